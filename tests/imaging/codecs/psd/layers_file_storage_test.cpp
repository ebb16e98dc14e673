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

struct Registered {
  Registered() { QxRegisterFurtherCodecs(); }
} GRegistered;

struct TLayerLook {
  int32_t W, H;
  uint8_t R, G, B;
};
// A base and two layers, each of a size and colour of its own.
constexpr TLayerLook kLooks[] = {{12, 8, 200, 30, 30}, {6, 5, 30, 200, 30}, {4, 7, 30, 30, 200}};

void BuildLooks(TQuillotVect& V) {
  V.OffscreenMode = true;
  for (size_t k = 0; k < std::size(kLooks); ++k) {
    if (k > 0) V.AddLayer();
    const TLayerLook& l = kLooks[k];
    V.CurrentBitmap()->Allocate(l.W, l.H, TQxPixelFormat::qx24RGB);
    V.CurrentBitmap()->Fill(TColor(l.R | l.G << 8 | l.B << 16));
  }
  V.SetCurrentLayer(0);
}

// Pixels of B further than Tolerance from Look's colour in any channel; -1 when the size differs.
int OffLook(TQxBitmap* B, const TLayerLook& Look, int Tolerance) {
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
        dst.OffscreenMode = true;
        dst.CurrentBitmap()->Allocate(3, 3, TQxPixelFormat::qx24RGB);
        s.SetPosition(0);
        bool ok = false;
        if (road == 0) {
          ok = dst.LoadLayersFromStream(&s);
        } else if (road == 1) {
          dst.GetIO()->LoadFromStreamAs(s, qxffLayers);
          ok = !dst.GetIO()->Aborting;
        } else {
          ok = dst.LoadAllFromStream(&s);
        }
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

// Every storage of a layers file, on every road: each layer reads back its own picture, never the view's
// layers merged (a writer that keeps layers, PSD, once stored the whole view in each layer, so every layer
// read back the same composite). ImageMagick reads each stored PSD as the layer it holds.
TEST(LayersFileStorage, EachLayerKeepsItsOwnPicture) {
  qvio::ScopedTempDir dir;
  const bool magick = qvio::HaveTool("identify");
  const int32_t storages[] = {qxffPSD, qxffPNG, qxffTIFF, qxffBMP, qxffTGA, qxffPCX, qxffGIF, qxffJPEG, -1, -2};
  for (const int32_t storage : storages)
    for (const int road : {0, 1, 2}) {  // straight, through the view's component, in a container
      SCOPED_TRACE(testing::Message() << "storage " << storage << ", road " << road);
      TQuillotVect src(nullptr);
      BuildLooks(src);
      TMemoryStream s;
      if (road == 2)
        ASSERT_NO_THROW(src.SaveAllToStream(&s, storage));
      else
        ASSERT_NO_THROW(src.SaveLayersToStream(&s, storage));
      TQuillotVect dst(nullptr);
      dst.OffscreenMode = true;
      dst.CurrentBitmap()->Allocate(3, 3, TQxPixelFormat::qx24RGB);
      s.SetPosition(0);
      bool ok = false;
      if (road == 0) {
        ok = dst.LoadLayersFromStream(&s);
      } else if (road == 1) {
        dst.GetIO()->LoadFromStreamAs(s, qxffLayers);
        ok = !dst.GetIO()->Aborting;
      } else {
        ok = dst.LoadAllFromStream(&s);
      }
      ASSERT_TRUE(ok) << dst.GetIO()->Params->ReadError;
      ASSERT_EQ(dst.LayerCount(), 3);
      const int tolerance = storage == qxffJPEG ? 24 : 0;
      for (int32_t k = 0; k < 3; ++k) {
        TQxBitmap* b = dst.GetLayer(k)->Bitmap;
        EXPECT_EQ(OffLook(b, kLooks[k], tolerance), 0) << "layer " << k << " reads back " << b->Width() << " x "
                                                       << b->Height();
      }
      if (storage != qxffPSD || road != 0) continue;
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
        const std::vector<uint8_t> rgb = qvio::MagickPixels(file, "RGB");
        const TLayerLook& l = kLooks[k];
        if (rgb.size() != size_t(l.W) * l.H * 3) {
          ADD_FAILURE() << "stored layer " << k << " holds " << rgb.size() << " bytes of pixels";
          continue;
        }
        int off = 0;
        for (size_t i = 0; i < rgb.size(); i += 3) off += rgb[i] != l.R || rgb[i + 1] != l.G || rgb[i + 2] != l.B;
        EXPECT_EQ(off, 0) << "stored layer " << k;
      }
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
