// A layers file whose layers a file format stores, with every codec registered: a layer with no picture and
// a writer that fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imaging/codecs/codecs.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/exceptions.h"
#include "platform/base/streams.h"
#include "tests/imaging/view/view_fixture.h"

namespace {

struct Registered {
  Registered() { QxRegisterFurtherCodecs(); }
} GRegistered;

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
