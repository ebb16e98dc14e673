// A layers file whose layers a file format stores, with every codec registered: a layer with no picture and
// a writer that fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/exceptions.h"
#include "platform/base/streams.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/imaging/view/view_fixture.h"

namespace {

// Reads the layers saved in S back into a fresh offscreen view: straight (0), through the view's component
// (1), or as a container (2).
bool LoadByRoad(TQuillotVect& Dst, TMemoryStream& S, int Road) {
  Dst.OffscreenMode = true;
  Dst.CurrentBitmap()->Allocate(3, 3, TQxPixelFormat::qx24RGB);
  S.SetPosition(0);
  if (Road == 0) return Dst.LoadLayersFromStream(&S);
  if (Road == 1) {
    Dst.GetIO()->LoadFromStreamAs(S, qxffLayers);
    return !Dst.GetIO()->Aborting;
  }
  return Dst.LoadAllFromStream(&S);
}

struct Registered {
  Registered() { QxRegisterFurtherCodecs(); }
} GRegistered;

struct TLayerLook {
  int32_t W, H;
  uint8_t R, G, B;
};
// A base and two layers, each of a size and colour of its own.
constexpr TLayerLook kLooks[] = {{12, 8, 200, 30, 30}, {6, 5, 30, 200, 30}, {4, 7, 30, 30, 200}};

// Partial alpha values, the ends and their neighbours: a store that rounds, scales or thresholds shows.
constexpr uint8_t kAlphas[] = {0, 1, 128, 254, 255};
uint8_t AlphaAt(int32_t K, int32_t X, int32_t Y) { return kAlphas[size_t(X + 3 * Y + K) % std::size(kAlphas)]; }

// With Alpha every layer gets an alpha channel of kAlphas spread over its pixels.
void BuildLooks(TQuillotVect& V, bool Alpha = false) {
  V.OffscreenMode = true;
  for (size_t k = 0; k < std::size(kLooks); ++k) {
    if (k > 0) V.AddLayer();
    const TLayerLook& l = kLooks[k];
    TQxBitmap* b = V.CurrentBitmap();
    b->Allocate(l.W, l.H, TQxPixelFormat::qx24RGB);
    b->Fill(TColor(l.R | l.G << 8 | l.B << 16));
    if (!Alpha) {
      b->RemoveAlphaChannel();
      continue;
    }
    TQxBitmap* a = b->GetAlphaChannel();
    for (int32_t y = 0; y < l.H; ++y)
      for (int32_t x = 0; x < l.W; ++x) a->Scanline(y)[x] = AlphaAt(int32_t(k), x, y);
    a->UpdateOpaqueFlag();
  }
  V.SetCurrentLayer(0);
}

// Pixels of B whose alpha is not what BuildLooks gave layer K (255 everywhere without Alpha; no alpha channel
// reads as 255); -1 when the size differs.
int OffAlpha(TQxBitmap* B, int32_t K, bool Alpha) {
  const TLayerLook& l = kLooks[K];
  if (B->Width() != l.W || B->Height() != l.H) return -1;
  int off = 0;
  for (int32_t y = 0; y < l.H; ++y)
    for (int32_t x = 0; x < l.W; ++x) {
      const uint8_t got = B->HasAlphaChannel() ? B->GetAlphaChannel()->Scanline(y)[x] : 255;
      off += got != (Alpha ? AlphaAt(K, x, y) : 255);
    }
  return off;
}

// Pixels of B further than Tolerance from Look's colour in any channel; -1 when the size differs. With
// Opaque, only the pixels it accepts count.
int OffLook(TQxBitmap* B, const TLayerLook& Look, int Tolerance, bool (*Opaque)(int32_t, int32_t) = nullptr) {
  if (B->Width() != Look.W || B->Height() != Look.H) return -1;
  TQxBitmap copy;
  TQxBitmap& c = B->PixelFormat() == TQxPixelFormat::qx24RGB ? *B : copy;
  if (&c == &copy) {
    copy.AssignFrom(B);
    copy.ConvertPixelFormat(TQxPixelFormat::qx24RGB);
  }
  int off = 0;
  for (int32_t y = 0; y < c.Height(); ++y)
    for (int32_t x = 0; x < c.Width(); ++x) {
      if (Opaque && !Opaque(x, y)) continue;
      const TQxRGB p = c.GetPixel24(x, y);
      off += std::abs(p.r - Look.R) > Tolerance || std::abs(p.g - Look.G) > Tolerance ||
             std::abs(p.b - Look.B) > Tolerance;
    }
  return off;
}

int64_t BitmapOffset(const TMemoryStream& S, int32_t K) {
  // Version 6 records: 38 fixed bytes, name, user data, three flags, then the offset.
  const auto* m = static_cast<const uint8_t*>(S.Memory());
  int64_t at = 25;
  for (int32_t k = 0;; ++k) {
    int32_t n, u;
    std::memcpy(&n, m + at + 38, 4);
    std::memcpy(&u, m + at + 42 + n, 4);
    if (k == K) {
      int64_t off;
      std::memcpy(&off, m + at + 49 + n + u, 8);
      return off;
    }
    at += 57 + n + u;
  }
}

// A view of a 9 x 6 base, an empty layer and, when Middle, a 4 x 4 green layer above it: saved in every format
// the layers go through, it loads back on every road, the empty layer holding no other layer's picture. (A
// writer that gave up on the empty picture once let the save succeed while the file then failed to load, or
// gave the empty layer the next layer's picture.)
TEST(LayersFileStorage, AnEmptyLayerIsSavedSoThatTheFileLoads) {
  const int32_t formats[] = {qxffJPEG, qxffGIF, qxffPCX, qxffTGA, qxffBMP, qxffPNG, qxffTIFF};
  for (const int32_t format : formats)
    for (const bool middle : {false, true})
      for (const int road : {0, 1, 2}) {  // straight, through the view's component, in a container
        SCOPED_TRACE(testing::Message() << "format " << format << (middle ? ", empty middle layer" : ", empty last layer")
                                        << ", road " << road);
        TQuillotVect src(nullptr);
        src.OffscreenMode = true;
        src.CurrentBitmap()->Allocate(9, 6, TQxPixelFormat::qx24RGB);
        src.CurrentBitmap()->Fill(0x0000FF);
        src.AddLayer();
        src.CurrentBitmap()->FreeImage(true);
        if (middle) {
          src.AddLayer();
          src.CurrentBitmap()->Allocate(4, 4, TQxPixelFormat::qx24RGB);
          src.CurrentBitmap()->Fill(0x00FF00);
        }
        TMemoryStream s;
        if (road == 2)
          ASSERT_NO_THROW(src.SaveAllToStream(&s, format));
        else
          ASSERT_NO_THROW(src.SaveLayersToStream(&s, format));
        EXPECT_FALSE(src.GetIO()->Aborting) << src.GetIO()->Params->WriteError;
        TQuillotVect dst(nullptr);
        const bool ok = LoadByRoad(dst, s, road);
        EXPECT_TRUE(ok) << dst.GetIO()->Params->ReadError;
        if (dst.LayerCount() != (middle ? 3 : 2)) {
          ADD_FAILURE() << dst.LayerCount() << " layers";
          continue;
        }
        EXPECT_EQ(dst.GetLayer(0)->Bitmap->Width(), 9);
        EXPECT_NE(dst.GetLayer(1)->Bitmap->Width(), 4);
        if (middle) {
          TQxBitmap* top = dst.GetLayer(2)->Bitmap;
          if (top->Width() != 4) {
            ADD_FAILURE() << "the top layer is " << top->Width() << " wide";
            continue;
          }
          EXPECT_GT(top->GetPixel24(1, 1).g, 200);
          EXPECT_LT(top->GetPixel24(1, 1).r, 60);
        }
      }
}

// Every storage of a layers file, on every road, for layers with and without an alpha channel: each layer
// reads back its own picture, never the view's layers merged (a writer that keeps layers, PSD, once stored the
// whole view in each layer, so every layer read back the same composite), and the storages that hold alpha
// give each layer its own alpha back byte for byte (PSD once stored the colour alone, so a layer came back
// opaque). ImageMagick reads each stored PSD as the layer it holds, its alpha as transparency.
TEST(LayersFileStorage, EachLayerKeepsItsOwnPicture) {
  qvio::ScopedTempDir dir;
  const bool magick = qvio::HaveTool("identify");
  struct TStorage {
    int32_t Format;
    bool KeepsAlpha;  // formats with no alpha, or one level of it, keep the colour of opaque pixels alone
    bool BmpAlpha = false;  // the view's component writes BMP alpha (a stored BMP once read back opaque)
  };
  const TStorage storages[] = {{qxffPSD, true}, {qxffPNG, true},  {qxffTIFF, true}, {qxffBMP, false},
                               {qxffBMP, true, true}, {qxffTGA, true}, {qxffPCX, false}, {qxffGIF, false},
                               {qxffJPEG, false}, {-1, true}, {-2, true}};
  for (const TStorage& storage : storages)
    for (const bool alpha : {false, true})
      for (const int road : {0, 1, 2}) {  // straight, through the view's component, in a container
        SCOPED_TRACE(testing::Message() << "storage " << storage.Format << (storage.BmpAlpha ? " with BMP alpha" : "")
                                        << (alpha ? ", alpha" : ", no alpha") << ", road " << road);
        TQuillotVect src(nullptr);
        BuildLooks(src, alpha);
        src.GetIO()->Params->BmpAlphaChannel = storage.BmpAlpha ? 1 : 0;
        TMemoryStream s;
        if (road == 2)
          ASSERT_NO_THROW(src.SaveAllToStream(&s, storage.Format));
        else
          ASSERT_NO_THROW(src.SaveLayersToStream(&s, storage.Format));
        TQuillotVect dst(nullptr);
        const bool ok = LoadByRoad(dst, s, road);
        ASSERT_TRUE(ok) << dst.GetIO()->Params->ReadError;
        ASSERT_EQ(dst.LayerCount(), 3);
        const int tolerance = storage.Format == qxffJPEG ? 24 : 0;
        for (int32_t k = 0; k < 3; ++k) {
          TQxBitmap* b = dst.GetLayer(k)->Bitmap;
          // A format that keeps no alpha, or one level of it, may give up the colour under transparency.
          static constexpr bool (*kOpaque[])(int32_t, int32_t) = {
              [](int32_t x, int32_t y) { return AlphaAt(0, x, y) == 255; },
              [](int32_t x, int32_t y) { return AlphaAt(1, x, y) == 255; },
              [](int32_t x, int32_t y) { return AlphaAt(2, x, y) == 255; }};
          EXPECT_EQ(OffLook(b, kLooks[k], tolerance, alpha && !storage.KeepsAlpha ? kOpaque[k] : nullptr), 0) << "layer " << k << " reads back " << b->Width() << " x "
                                                         << b->Height();
          if (storage.KeepsAlpha || !alpha) {
            EXPECT_EQ(OffAlpha(b, k, alpha), 0) << "alpha of layer " << k;
          }
        }
        if (storage.Format != qxffPSD || road != 0) continue;
        if (!magick) {
          std::printf("ImageMagick is missing: the stored PSD files are not read by an outside reader\n");
          continue;
        }
        for (int32_t k = 0; k < 3; ++k) {
          const int64_t from = BitmapOffset(s, k), to = k < 2 ? BitmapOffset(s, k + 1) : s.Size();
          const std::string file = dir / ("layer" + std::to_string(k) + ".psd");
          {
            std::ofstream f(file, std::ios::binary);
            f.write(static_cast<const char*>(s.Memory()) + from, to - from);
          }
          // A stored layer with alpha holds the picture twice: merged, with its alpha as an extra channel, and
          // as the file's one layer; one without is the merged picture alone, as before.
          const std::string out = file + ".rgba";
          EXPECT_EQ(qvio::Shell("test \"$(identify '" + file + "' | wc -l)\" = " + (alpha ? "2" : "1")), 0)
              << "frames of stored layer " << k;
          for (const int frame : alpha ? std::vector<int>{0, 1} : std::vector<int>{0}) {
            std::vector<uint8_t> rgba;
            if (qvio::Shell("convert '" + file + "[" + std::to_string(frame) + "]' -depth 8 rgba:'" + out + "'") == 0)
              rgba = qvio::ReadFile(out);
            const TLayerLook& l = kLooks[k];
            if (rgba.size() != size_t(l.W) * l.H * 4) {
              ADD_FAILURE() << "stored layer " << k << ", frame " << frame << " holds " << rgba.size() << " bytes";
              continue;
            }
            int offColour = 0, offAlpha = 0;
            for (int32_t i = 0; i < l.W * l.H; ++i) {
              const uint8_t* p = &rgba[size_t(i) * 4];
              const uint8_t want = alpha ? AlphaAt(k, i % l.W, i / l.W) : 255;
              offAlpha += p[3] != want;
              // The reader takes the merged colour of a partly transparent pixel as composed over white.
              if (frame == 1 || want == 255) offColour += p[0] != l.R || p[1] != l.G || p[2] != l.B;
            }
            EXPECT_EQ(offColour, 0) << "stored layer " << k << ", frame " << frame;
            EXPECT_EQ(offAlpha, 0) << "alpha of stored layer " << k << ", frame " << frame;
          }
        }
      }
}

// A layer of every pixel format a PSD holds, with alpha of every kind, stored as PSD: it reads back its own
// colours (as true colour, like every PSD layer read) and its alpha byte for byte, bilevel and indexed layers
// too, whose files have no alpha channel of their own.
TEST(LayersFileStorage, APsdLayerOfEveryPixelFormatKeepsItsAlpha) {
  using PF = TQxPixelFormat;
  const PF formats[] = {PF::qx24RGB, PF::qx32RGB, PF::qx8g, PF::qx16g, PF::qxRGB48, PF::qxCMYK, PF::qx8p, PF::qx1g};
  enum TAlphaKind { kNone, kOpaque, kOneIndex, kPartial };
  constexpr int32_t W = 7, H = 5;
  for (const PF format : formats)
    for (const TAlphaKind kind : {kNone, kOpaque, kOneIndex, kPartial}) {
      SCOPED_TRACE(testing::Message() << "pixel format " << int(format) << ", alpha kind " << int(kind));
      TQuillotVect src(nullptr);
      src.OffscreenMode = true;
      src.CurrentBitmap()->Allocate(9, 6, TQxPixelFormat::qx24RGB);
      src.CurrentBitmap()->Fill(0x123456);
      src.AddLayer();
      TQxBitmap* b = src.CurrentBitmap();
      b->Allocate(W, H, PF::qx24RGB);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          uint8_t* p = static_cast<uint8_t*>(b->Scanline(y)) + 3 * x;
          // Two colours in a bilevel picture; a few in an indexed one.
          const bool dark = (x + y) % 2 == 0;
          p[0] = dark ? 0 : 255, p[1] = dark ? 0 : uint8_t(40 * x), p[2] = dark ? 0 : uint8_t(50 * y);
        }
      b->RemoveAlphaChannel();
      b->SetPixelFormat(format);
      if (kind != kNone) {
        TQxBitmap* a = b->GetAlphaChannel();
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x)
            a->Scanline(y)[x] = kind == kOpaque    ? 255
                                : kind == kPartial ? AlphaAt(0, x, y)
                                                   : ((x + y) % 2 == 0 ? 0 : 255);  // the dark pixels
        a->UpdateOpaqueFlag();
      }
      TQxBitmap want;
      want.AssignFrom(b);
      want.SetPixelFormat(PF::qx24RGB);
      TMemoryStream s;
      ASSERT_NO_THROW(src.SaveLayersToStream(&s, qxffPSD));
      TQuillotVect dst(nullptr);
      dst.OffscreenMode = true;
      s.SetPosition(0);
      ASSERT_TRUE(dst.LoadLayersFromStream(&s)) << dst.GetIO()->Params->ReadError;
      ASSERT_EQ(dst.LayerCount(), 2);
      TQxBitmap got;
      got.AssignFrom(dst.GetLayer(1)->Bitmap);
      ASSERT_EQ(got.Width(), W);
      ASSERT_EQ(got.Height(), H);
      got.SetPixelFormat(PF::qx24RGB);
      int offColour = 0, offAlpha = 0;
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const TQxRGB g = got.GetPixel24(x, y), w = want.GetPixel24(x, y);
          offColour += g.r != w.r || g.g != w.g || g.b != w.b;
          const uint8_t ga = got.HasAlphaChannel() ? got.GetAlphaChannel()->Scanline(y)[x] : 255;
          const uint8_t wa = b->HasAlphaChannel() ? b->GetAlphaChannel()->Scanline(y)[x] : 255;
          offAlpha += ga != wa;
        }
      EXPECT_EQ(offColour, 0);
      EXPECT_EQ(offAlpha, 0);
    }
}

// A layer with a picture that its format's writer cannot store fails the save, rather than leave a file
// that does not load.
TEST(LayersFileStorage, AWriterThatFailsOnALayerFailsTheSave) {
  auto v = MakeView(9, 6, 20, 20);
  v->AddLayer();
  constexpr int32_t kNoSuchFormat = 29871;
  TMemoryStream s;
  EXPECT_THROW(v->SaveLayersToStream(&s, kNoSuchFormat), Exception);
  // The view is as it was.
  EXPECT_EQ(v->LayerCount(), 2);
  EXPECT_EQ(v->CurrentLayerIndex(), 1);
}

}  // namespace
