// A load that fails and leaves the picture as it was leaves the rest of what shows it as it was too: its
// transparency, the component's background, the view's resolution, and no image change is told. One that fails after it
// replaced the picture (rows of a file cut short kept) tells it, with the file's state.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/services.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

void Put32(std::vector<uint8_t>& V, uint32_t X) {
  for (int s = 24; s >= 0; s -= 8) V.push_back(uint8_t(X >> s));
}
void Chunk(std::vector<uint8_t>& Png, const char* Type, const std::vector<uint8_t>& Data) {
  Put32(Png, uint32_t(Data.size()));
  const size_t at = Png.size();
  Png.insert(Png.end(), Type, Type + 4);
  Png.insert(Png.end(), Data.begin(), Data.end());
  Put32(Png, uint32_t(crc32(0, Png.data() + at, uInt(Png.size() - at))));
}

// An RGB PNG, W x H, with a background chunk (10, 200, 30) and 300 dpi, whose rows are noise. Cut: the
// file ends half-way through its image data.
std::vector<uint8_t> PngWithState(uint32_t W, uint32_t H, bool Cut) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32(ihdr, W);
  Put32(ihdr, H);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  std::vector<uint8_t> phys;
  Put32(phys, 11811);
  Put32(phys, 11811);
  phys.push_back(1);
  Chunk(png, "pHYs", phys);
  Chunk(png, "bKGD", {0, 10, 0, 200, 0, 30});
  // A picture too large to be what this little data codes is refused after the header; a small one is whole.
  const uint32_t rows = std::min<uint32_t>(H, 64), rowBytes = std::min<uint32_t>(W, 64) * 3 + 1;
  // Noise, so that half the compressed data holds about half the rows.
  std::vector<uint8_t> raw(size_t(rows) * rowBytes);
  uint32_t seed = 7;
  for (uint8_t& b : raw) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  for (uint32_t y = 0; y < rows; ++y) raw[size_t(y) * rowBytes] = 0;
  uLongf n = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(n);
  compress(z.data(), &n, raw.data(), uLong(raw.size()));
  z.resize(n);
  if (Cut) {
    z.resize(z.size() / 2);
    Put32(png, uint32_t(z.size() * 2));
    png.insert(png.end(), {'I', 'D', 'A', 'T'});
    png.insert(png.end(), z.begin(), z.end());
    return png;
  }
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

// A GIF whose one frame is far larger than its data could code, refused after its header: its screen's
// background is entry 1 of its colour table, (10, 200, 30).
std::vector<uint8_t> GifRefused() {
  return {'G', 'I', 'F', '8', '9', 'a', 0x60, 0xEA, 0x60, 0xEA, 0x80, 1, 0, 0, 0, 0, 10, 200, 30,
          0x2C, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
}

// A registered format whose reader takes 300 dpi from the file's head and gives up before the pixels.
constexpr TQxFileFormatId kHeadOnly = 9187;
void ReadHeadOnly(TStream& Stream, TQxBitmap&, TIOParamsVals& Params, TQxProgressInfo& Progress, bool) {
  char head[4];
  Stream.ReadBuffer(head, 4);
  Params.SetDpiX(300);
  Params.SetDpiY(300);
  Progress.Abort();
}
bool ProbeHeadOnly(TStream& Stream, int32_t) {
  char head[4] = {};
  const int64_t at = Stream.Position();
  const bool is = Stream.Read(head, 4) == 4 && std::memcmp(head, "QHO1", 4) == 0;
  Stream.SetPosition(at);
  return is;
}
struct THeadOnlyFormat {
  THeadOnlyFormat() {
    auto e = std::make_unique<TQxFileFormatInfo>();
    e->FormatId = kHeadOnly;
    e->DisplayName = "Head only";
    e->ExtensionList = "QHO";
    e->ReadRoutine = ReadHeadOnly;
    e->ProbeRoutine = ProbeHeadOnly;
    QxRegisterFileFormat(std::move(e));
  }
  ~THeadOnlyFormat() { QxUnregisterAddedFileFormat(kHeadOnly); }
};

// A 3000 x 3000 RGB PSD, refused after its header: its pixel data is a few bytes.
std::vector<uint8_t> PsdRefused() {
  return {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0x0B, 0xB8, 0, 0, 0x0B, 0xB8, 0, 8, 0, 3,
          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
}

enum class TKind { Refused, Cut, GifRefused, RegisteredRefused, PsdRefused };

// The GIF and PSD readers, present while this lives.
struct TGifReader {
  TQxCodecServices Before = QxCodecServices;
  TGifReader() {
    QxRegisterGifCodec();
    QxRegisterPsdCodec();
  }
  ~TGifReader() { QxCodecServices = Before; }
};
// The member roads of a registered format are LoadFromFileAs and LoadFromStreamAs.
enum class TRoad { MemberFile, MemberStream, LoadFromFile, LoadFromStream };

void Load(TQuillotIO& Io, TRoad Road, TKind Kind, const std::string& File, TMemoryStream& S) {
  const bool Gif = Kind == TKind::GifRefused;
  if (Kind == TKind::RegisteredRefused && Road == TRoad::MemberFile) return Io.LoadFromFileAs(File, kHeadOnly);
  if (Kind == TKind::RegisteredRefused && Road == TRoad::MemberStream) return Io.LoadFromStreamAs(S, kHeadOnly);
  if (Kind == TKind::PsdRefused && Road == TRoad::MemberFile) return Io.LoadPsdFile(File);
  if (Kind == TKind::PsdRefused && Road == TRoad::MemberStream) return Io.LoadPsdStream(S);
  switch (Road) {
    case TRoad::MemberFile: Gif ? void(Io.LoadGifFile(File)) : Io.LoadPngFile(File); break;
    case TRoad::MemberStream: Gif ? void(Io.LoadGifStream(S)) : Io.LoadPngStream(S); break;
    case TRoad::LoadFromFile: Io.LoadFromFile(File); break;
    case TRoad::LoadFromStream: Io.LoadFromStream(S); break;
  }
}

const char* kRoadNames[] = {"member file", "member stream", "LoadFromFile", "LoadFromStream"};

struct TCase {
  TKind Kind;
  TRoad Road;
  bool Async;
  std::string Name() const {
    const char* kinds[] = {"PNG refused after its header", "PNG cut short", "GIF refused after its header",
                           "registered format refused after its header", "PSD refused after its header"};
    return std::string(kinds[int(Kind)]) + ", " +
           kRoadNames[int(Road)] + (Async ? ", async" : ", in place");
  }
};

std::vector<TCase> Cases() {
  std::vector<TCase> out;
  for (TKind k : {TKind::Refused, TKind::Cut, TKind::GifRefused, TKind::RegisteredRefused, TKind::PsdRefused})
    for (TRoad r : {TRoad::MemberFile, TRoad::MemberStream, TRoad::LoadFromFile, TRoad::LoadFromStream})
      for (bool a : {false, true}) out.push_back({k, r, a});
  return out;
}

std::vector<uint8_t> FileOf(TKind Kind) {
  if (Kind == TKind::GifRefused) return GifRefused();
  if (Kind == TKind::RegisteredRefused) return {'Q', 'H', 'O', '1', 0, 0, 0, 0};
  if (Kind == TKind::PsdRefused) return PsdRefused();
  return Kind == TKind::Refused ? PngWithState(40000, 40000, false) : PngWithState(40, 30, true);
}

const char* FileNameOf(TKind Kind) {
  const char* names[] = {"x.png", "x.png", "x.gif", "x.qho", "x.psd"};
  return names[int(Kind)];
}

// The case's file written to a folder of its own, and the same bytes in a stream.
struct TCaseInput {
  ScopedTempDir Dir;
  std::string File;
  TMemoryStream Stream;
  explicit TCaseInput(TKind Kind) : File(Dir / FileNameOf(Kind)) {
    const std::vector<uint8_t> bytes = FileOf(Kind);
    WriteFile(File, bytes);
    Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    Stream.SetPosition(0);
  }
};

TEST(FailedLoadViewState, ComponentBackgroundFollowsOnlyAPictureShown) {
  const TGifReader gif;
  const THeadOnlyFormat headOnly;
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name());
    TCaseInput in(c.Kind);
    auto bitmap = MakeRGB(20, 10);
    bitmap->GetAlphaChannel()->Fill(77);
    TQuillotIO io(bitmap.get());
    io.AsyncMode = c.Async;
    io.SetBackground(TColor(0x123456));
    Load(io, c.Road, c.Kind, in.File, in.Stream);
    io.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_TRUE(io.Aborting) << io.Params->ReadError;
    if (c.Kind != TKind::Cut) {
      EXPECT_EQ(bitmap->Width(), 20);
      EXPECT_EQ(bitmap->HasAlphaChannel() ? bitmap->GetAlpha(19, 9) : -1, 77);
      EXPECT_EQ(io.Background(), TColor(0x123456));
    } else {
      EXPECT_EQ(bitmap->Width(), 40);
      EXPECT_FALSE(bitmap->HasAlphaChannel());
      EXPECT_EQ(io.Background(), TColor(10 | (200 << 8) | (30 << 16)));
    }
  }
}

TEST(FailedLoadViewState, ViewHearsOfAndTakesOnlyAPictureShown) {
  const TGifReader gif;
  const THeadOnlyFormat headOnly;
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name());
    TCaseInput in(c.Kind);
    auto view = MakeView(20, 10, 100, 100);
    view->SetDpi(72, 72);
    view->CurrentBitmap()->GetAlphaChannel()->Fill(77);
    int changes = 0;
    view->OnImageChange = [&](TObject*) { ++changes; };
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(view.get());
    io.AsyncMode = c.Async;
    Load(io, c.Road, c.Kind, in.File, in.Stream);
    io.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_TRUE(io.Aborting) << io.Params->ReadError;
    if (c.Kind != TKind::Cut) {
      EXPECT_EQ(view->CurrentBitmap()->Width(), 20);
      EXPECT_EQ(view->CurrentBitmap()->HasAlphaChannel() ? view->CurrentBitmap()->GetAlpha(19, 9) : -1, 77);
      EXPECT_EQ(changes, 0);
      EXPECT_EQ(view->DpiX(), 72);
    } else {
      EXPECT_EQ(view->CurrentBitmap()->Width(), 40);
      EXPECT_FALSE(view->CurrentBitmap()->HasAlphaChannel());
      EXPECT_EQ(changes, 1);
      EXPECT_EQ(view->DpiX(), 300);
    }
    view->OnImageChange = nullptr;
  }
}

// An image control's picture: a refused load leaves its transparency; one that replaced the picture takes the file's.
TEST(FailedLoadViewState, ImageControlKeepsItsPictureUnlessOneIsShown) {
  const TGifReader gif;
  const THeadOnlyFormat headOnly;
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name());
    TCaseInput in(c.Kind);
    TImage image(nullptr);
    image.Picture()->Bitmap()->SetPixelFormat(TPixelFormat::pf24bit);
    image.Picture()->Bitmap()->SetSize(20, 10);
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedTImage(&image);
    io.WorkBitmap()->GetAlphaChannel()->Fill(77);
    io.AsyncMode = c.Async;
    Load(io, c.Road, c.Kind, in.File, in.Stream);
    io.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_TRUE(io.Aborting) << io.Params->ReadError;
    TQxBitmap* shown = io.WorkBitmap();
    if (c.Kind != TKind::Cut) {
      EXPECT_EQ(image.Picture()->Bitmap()->Width(), 20);
      EXPECT_EQ(shown->HasAlphaChannel() ? shown->GetAlpha(19, 9) : -1, 77);
    } else {
      EXPECT_EQ(image.Picture()->Bitmap()->Width(), 40);
      EXPECT_FALSE(shown->HasAlphaChannel());
    }
  }
}

}  // namespace
