// A file format whose reader stops half way through the picture until the test lets it go on, and the
// form and views the asynchronous-load tests share.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"
#include "view_fixture.h"

namespace {

// A reader that sizes the picture, writes its first half, and waits there for the test to let it go on. The
// file holds the size and, when written with them, the colour (kNewColour otherwise) and the resolution.
constexpr TQxFileFormatId kGated = 9183;
std::atomic<bool> GHalfWritten{false}, GGoOn{false};
// Set: the reader goes on once the GUI thread serves its Synchronize, that is inside a wait for its worker
// (or in the message loop).
std::atomic<bool> GGoOnWhenServed{false};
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
  int32_t dpi = 0;
  if (Stream.Size() - Stream.Position() >= int64_t(sizeof dpi)) Stream.ReadBuffer(&dpi, sizeof dpi);
  Params.Width = size[0];
  Params.Height = size[1];
  if (dpi > 0) {
    Params.SetDpiX(dpi);
    Params.SetDpiY(dpi);
  }
  if (ParamsOnly) return;
  GReader = std::this_thread::get_id();
  Bitmap.Allocate(size[0], size[1], TQxPixelFormat::qx24RGB);
  const TQxRGB c = PixelOf(TColor(colour));
  for (int32_t y = 0; y < size[1]; ++y) {
    if (y == size[1] / 2) {
      GHalfWritten = true;
      qvtest::WaitUntil([] {
        if (GGoOnWhenServed.exchange(false)) TThread::Synchronize([] { GGoOn = true; });
        return GGoOn.load();
      });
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

std::string WriteGated(const std::string& Name, int32_t W, int32_t H, TColor Colour = kNewColour, int32_t Dpi = 0) {
  TFileStream f(Name, fmCreate);
  const int32_t size[4] = {W, H, int32_t(Colour), Dpi};
  f.WriteBuffer(size, Dpi > 0 ? sizeof size : sizeof size - sizeof Dpi);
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

template <class View = TQuillotView>
View* ShownView(TForm& Form, bool Legacy, TColor Colour) {
  auto* v = new View(&Form);
  v->SetParent(&Form);
  v->SetBounds(0, 0, 300, 200);
  v->SetLegacyBitmap(Legacy);
  v->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
  v->CurrentBitmap()->Fill(Colour);
  v->UpdateView();
  return v;
}

// A caller's component attached to V beside the view's own, loading on workers.
inline std::unique_ptr<TQuillotIO> AsyncComponent(TQuillotView* V) {
  auto io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
  io->SetAttachedQuillot(V);
  io->AsyncMode = true;
  return io;
}

// Handler runs at the first finish event of V's loads only; Ran tells whether it has.
inline void OnFirstFinish(TQuillotView* V, bool& Ran, std::function<void()> Handler) {
  Ran = false;
  V->SetOnFinishWork([&Ran, Handler = std::move(Handler)](TObject*) {
    if (Ran) return;
    Ran = true;
    Handler();
  });
}

// A shown view with a red base and a blue 30 x 70 upper layer, current: what the layer roads start from.
template <class View = TQuillotView>
View* ShownViewWithUpperLayer(TForm& Form, bool Legacy) {
  View* v = ShownView<View>(Form, Legacy, clRed);
  v->AddLayer();
  v->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
  v->CurrentBitmap()->Fill(clBlue);
  return v;
}

// The roads that replace or free a view's layers, by their number in Run. The container road needs a vector
// view.
constexpr const char* kLayerRoads[] = {"layers cleared",         "current layer removed", "layers file loaded",
                                       "layers replaced",        "external bitmap put in", "layers merged",
                                       "linked to a main view", "container loaded"};
constexpr int kContainerRoad = 7;

// Runs one of those roads on a view that has an upper layer. What a road puts in (the files read, the
// external bitmap, the main view linked to it) stays until End, once the caller has checked what it left.
struct TLayerRoad {
  TForm& Form;
  bool Legacy;
  std::string LayersFile, Container;
  TQxBitmap Ext{40, 30, TQxPixelFormat::qx24RGB};
  std::unique_ptr<TQuillotView> Main;
  int Road = -1;

  // Made before the road when a caller counts what runs inside it: the main view a road links.
  void Ready(int R) {
    if (R == 6 && !Main) Main.reset(ShownView(Form, Legacy, clYellow));
  }
  void Run(TQuillotView* M, int R) {
    Ready(R);
    Road = R;
    switch (R) {
      case 0: M->ClearLayers(); break;
      case 1: M->RemoveLayer(1); break;
      case 2: EXPECT_TRUE(M->LoadLayersFromFile(LayersFile)); break;
      case 3: {
        std::vector<TQxLayer*> put{new TQxLayer(M, nullptr, false)};
        M->AdoptLayers(put, true);
        break;
      }
      case 4: M->AttachExternalBitmap(&Ext); break;
      case 5: M->MergeAllLayers(); break;
      case 6:
        Main->SetLinkedView(M, 0);
        EXPECT_EQ(M->CurrentBitmap(), Main->CurrentBitmap());
        break;
      case kContainerRoad: {
        auto* v = dynamic_cast<TQuillotVect*>(M);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->LoadAllFromFile(Container));
        break;
      }
    }
  }
  void End(TQuillotView* M) {
    if (Road == 4) M->AttachExternalBitmap(nullptr);
    if (Main) Main->SetLinkedView(nullptr, 0);
    Main.reset();
  }
  // The layers file (and the container holding it) the roads read: a yellow 30 x 70 base and a purple
  // 10 x 10 layer over it.
  static void WriteFiles(TForm& Form, const std::string& LayersFile, const std::string& Container) {
    auto* s = ShownView<TQuillotVect>(Form, false, clYellow);
    s->AddLayer();
    s->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
    s->CurrentBitmap()->Fill(clPurple);
    s->SaveLayersToFile(LayersFile, -2);
    TMemoryStream all;
    s->SaveAllToStream(&all, -2);
    all.SaveToFile(Container);
    delete s;
  }
};

class GatedLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    GHalfWritten = false;
    GGoOn = false;
    GGoOnWhenServed = false;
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
