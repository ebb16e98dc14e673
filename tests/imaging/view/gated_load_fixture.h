// A file format whose reader stops half way through the picture until the test lets it go on, and the
// form and views the asynchronous-load tests share.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"
#include "view_fixture.h"

namespace {

// A reader that sizes the picture, writes its first half, and waits there for the test to let it go on. The
// file holds the size and, when written with one, the colour (kNewColour otherwise).
constexpr TQxFileFormatId kGated = 9183;
std::atomic<bool> GHalfWritten{false}, GGoOn{false};
std::atomic<std::thread::id> GReader{};  // the worker that read the gated file last
constexpr TColor kNewColour = 0x2040C0;

// The pixel a fill with C leaves.
TQxRGB PixelOf(TColor C) {
  TQxBitmap one(1, 1, TQxPixelFormat::qx24RGB);
  one.Fill(C);
  return one.GetPixel24(0, 0);
}

void ReadGated(TStream& Stream, TQxBitmap& Bitmap, TIOParamsVals& Params, TQxProgressInfo&, bool ParamsOnly) {
  int32_t size[2] = {0, 0};
  Stream.ReadBuffer(size, sizeof size);
  int32_t colour = int32_t(kNewColour);
  if (Stream.Size() - Stream.Position() >= int64_t(sizeof colour)) Stream.ReadBuffer(&colour, sizeof colour);
  Params.Width = size[0];
  Params.Height = size[1];
  if (ParamsOnly) return;
  GReader = std::this_thread::get_id();
  Bitmap.Allocate(size[0], size[1], TQxPixelFormat::qx24RGB);
  const TQxRGB c = PixelOf(TColor(colour));
  for (int32_t y = 0; y < size[1]; ++y) {
    if (y == size[1] / 2) {
      GHalfWritten = true;
      qvtest::WaitUntil([] { return GGoOn.load(); });
    }
    auto* row = reinterpret_cast<TQxRGB*>(Bitmap.Scanline(y));
    for (int32_t x = 0; x < size[0]; ++x) row[x] = c;
  }
}

struct TGatedFormat {
  TGatedFormat() {
    auto e = std::make_unique<TQxFileFormatInfo>();
    e->FormatId = kGated;
    e->DisplayName = "Gated";
    e->ExtensionList = "QGT";
    e->ReadRoutine = ReadGated;
    QxRegisterFileFormat(std::move(e));
  }
  ~TGatedFormat() { QxUnregisterAddedFileFormat(kGated); }
};

std::string WriteGated(const std::string& Name, int32_t W, int32_t H, TColor Colour = kNewColour) {
  TFileStream f(Name, fmCreate);
  const int32_t size[3] = {W, H, int32_t(Colour)};
  f.WriteBuffer(size, sizeof size);
  return Name;
}

// True when B is W x H and every pixel is C.
bool Holds(TQxBitmap* B, int32_t W, int32_t H, TColor C) {
  if (B->Width() != W || B->Height() != H) return false;
  const TQxRGB c = PixelOf(C);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const TQxRGB p = B->GetPixel24(x, y);
      if (p.r != c.r || p.g != c.g || p.b != c.b) return false;
    }
  return true;
}

TQuillotView* ShownView(TForm& Form, bool Legacy, TColor Colour) {
  auto* v = new TQuillotView(&Form);
  v->SetParent(&Form);
  v->SetBounds(0, 0, 300, 200);
  v->SetLegacyBitmap(Legacy);
  v->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
  v->CurrentBitmap()->Fill(Colour);
  v->UpdateView();
  return v;
}

class GatedLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    GHalfWritten = false;
    GGoOn = false;
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 700, 500);
    form->Show();
  }
  void TearDown() override {
    GGoOn = true;
    form.reset();
    Application->ProcessMessages();
  }
  TGatedFormat format;
  qvio::ScopedTempDir dir;
  std::unique_ptr<TForm> form;
};

}  // namespace
