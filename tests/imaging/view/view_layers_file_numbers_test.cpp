// Numbers a layers file states that no layer can have, and sizes and places that make a mask's scale
// degenerate: refused with a reason and nothing kept, or drawn as the layer they describe.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"
#include "view_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A base picture and a second layer, in a container-capable view so that every road can be written.
void FillSource(TQuillotVect& V) {
  V.OffscreenMode = true;
  V.SetBounds(0, 0, 30, 20);
  V.CurrentBitmap()->Allocate(6, 4, TQxPixelFormat::qx24RGB);
  V.CurrentBitmap()->Fill(0x204060);
  V.AddLayer();
  V.CurrentBitmap()->Allocate(3, 2, TQxPixelFormat::qx24RGB);
  V.CurrentBitmap()->Fill(0x0000FF);
  V.SetCurrentLayer(0);
}

}  // namespace

// A raw bitmap's display range stated as a NaN or an infinity fails the load on every road with a reason,
// and the view keeps the layers it had.
TEST(LayersFileNumbers, ANonFiniteDisplayRangeFailsTheLoadOnEveryRoadAndKeepsTheLayers) {
  const std::string damaged = "The layers file is damaged or cut short";
  struct Row {
    const char* Name;
    int32_t Compression;
    void (*Set)(TQuillotVect&);
    const std::string* Why;
  };
  const Row rows[] = {
      {"layer 1's raw display range from NaN", -2,
       [](TQuillotVect& V) { V.GetLayer(1)->Bitmap->RangeLow = kNaN; }, &damaged},
      {"layer 1's raw display range to +inf, deflated", -1,
       [](TQuillotVect& V) { V.GetLayer(1)->Bitmap->RangeHigh = kInf; }, &damaged},
  };
  for (const Row& row : rows) {
    TQuillotVect src(nullptr);
    FillSource(src);
    row.Set(src);
    for (const char* road : {"straight", "through the component", "in a container"}) {
      SCOPED_TRACE(testing::Message() << row.Name << ", " << road);
      const std::string r = road;
      TQuillotVect dst(nullptr);
      dst.OffscreenMode = true;
      dst.CurrentBitmap()->Allocate(9, 5, TQxPixelFormat::qx24RGB);
      dst.AddLayer();
      dst.CurrentLayer()->Name = "kept";
      TMemoryStream file;
      if (r == "in a container") {
        src.SaveAllToStream(&file, row.Compression);
        file.SetPosition(0);
        EXPECT_FALSE(dst.LoadAllFromStream(&file));
      } else {
        src.SaveLayersToStream(&file, row.Compression);
        file.SetPosition(0);
        if (r == "straight") {
          EXPECT_FALSE(dst.LoadLayersFromStream(&file));
        } else {
          dst.GetIO()->LoadFromStreamAs(file, qxffLayers);
          EXPECT_TRUE(dst.GetIO()->Aborting);
        }
        EXPECT_EQ(dst.GetIO()->Params->ReadError, *row.Why);
      }
      ASSERT_EQ(dst.LayerCount(), 2);
      EXPECT_EQ(dst.GetLayer(1)->Name, "kept");
      EXPECT_EQ(dst.GetLayer(0)->Bitmap->Width(), 9);
      EXPECT_EQ(dst.GetLayer(0)->Aux.Rate, 2.0);
    }
  }
}

// A magnifier rate a caller set to a NaN or an infinity is saved as it is and loads back on every road: the
// view's own file, and the undo of its layers that reads it, must open again; the lens shows only at a
// finite rate of one or more, so painting such a layer is harmless.
TEST(LayersFileNumbers, ANonFiniteMagnifierRateLoadsBackOnEveryRoadAndPaints) {
  struct Row {
    const char* Name;
    int32_t Compression, Layer;
    double Rate;
  };
  const Row rows[] = {
      {"the base's rate NaN", -2, 0, kNaN},
      {"layer 1's rate +inf, deflated", -1, 1, kInf},
      {"layer 1's rate -inf, stored as PNG", int32_t(qxffPNG), 1, -kInf},
  };
  for (const Row& row : rows) {
    TQuillotVect src(nullptr);
    FillSource(src);
    src.GetLayer(row.Layer)->Aux.Rate = row.Rate;
    src.GetLayer(row.Layer)->Aux.Flag = 1;  // a magnifier
    for (const char* road : {"straight", "through the component", "in a container"}) {
      SCOPED_TRACE(testing::Message() << row.Name << ", " << road);
      const std::string r = road;
      TQuillotVect dst(nullptr);
      dst.OffscreenMode = true;
      dst.SetBounds(0, 0, 30, 20);
      TMemoryStream file;
      if (r == "in a container") {
        src.SaveAllToStream(&file, row.Compression);
        file.SetPosition(0);
        EXPECT_TRUE(dst.LoadAllFromStream(&file));
      } else {
        src.SaveLayersToStream(&file, row.Compression);
        file.SetPosition(0);
        if (r == "straight") {
          EXPECT_TRUE(dst.LoadLayersFromStream(&file));
        } else {
          dst.GetIO()->LoadFromStreamAs(file, qxffLayers);
          EXPECT_FALSE(dst.GetIO()->Aborting) << dst.GetIO()->Params->ReadError;
        }
      }
      ASSERT_EQ(dst.LayerCount(), 2);
      const double got = dst.GetLayer(row.Layer)->Aux.Rate;
      EXPECT_TRUE(std::isnan(row.Rate) ? std::isnan(got) : got == row.Rate) << got;
      for (double zoom : {100.0, 37.0, 400.0}) {
        dst.SetZoom(zoom);
        dst.UpdateView();
        dst.PaintView();
      }
    }
  }
}

// A mask layer whose file gives it no pixels, or puts it 2^32 pixels from its layer, covers nothing of
// that layer: the layer shows nowhere through it (in fading mode, outside the base, at the fading level),
// as the merge has it. Its scale was a 0/0, or an index that wrapped into the mask.
TEST(LayersFileNumbers, AMaskWithNoPixelsOrFarAwayCoversNothingOfItsLayer) {
  struct Row {
    const char* Name;
    int32_t MaskW, MaskH;            // the mask's bitmap
    int32_t ShownW, ShownH;          // its display size (0: the bitmap's)
    int32_t MaskX, MaskY, LayerX, LayerY;
  };
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const Row rows[] = {
      {"no pixels, shown at its own size", 0, 0, 0, 0, 0, 0, 16, 2},
      {"no pixels, shown at 4 x 3", 0, 0, 4, 3, 0, 0, 16, 2},
      {"2 x 2, 2^32 - 1 to the right of and below the layer", 2, 2, 0, 0, kMax, kMax, kMin, kMin},
  };
  for (const Row& row : rows)
    for (const uint8_t mode : {uint8_t(0), uint8_t(1)}) {
      SCOPED_TRACE(testing::Message() << row.Name << (mode ? ", fading outside the base" : ""));
      // The file: a black base, a white 8 x 4 layer and its mask, all white where it has pixels.
      auto src = MakeView(20, 10, 20, 10);
      src->AddLayer();
      src->CurrentBitmap()->Allocate(8, 4, TQxPixelFormat::qx24RGB);
      src->CurrentBitmap()->Fill(0xFFFFFF);
      src->CurrentLayer()->PosX = row.LayerX;
      src->CurrentLayer()->PosY = row.LayerY;
      src->AddLayer();
      TQxLayer* mask = src->CurrentLayer();
      if (row.MaskW > 0) {
        mask->Bitmap->Allocate(row.MaskW, row.MaskH, TQxPixelFormat::qx8g);
        mask->Bitmap->Fill(255);
      } else {
        mask->Bitmap->FreeImage(true);
      }
      mask->IsMask = true;
      mask->Width = row.ShownW;
      mask->Height = row.ShownH;
      mask->PosX = row.MaskX;
      mask->PosY = row.MaskY;
      TMemoryStream file;
      src->SaveLayersToStream(&file, -2);

      auto v = MakeView(20, 10, 20, 10);
      file.SetPosition(0);
      ASSERT_TRUE(v->LoadLayersFromStream(&file)) << v->GetIO()->Params->ReadError;
      ASSERT_EQ(v->LayerCount(), 3);
      ASSERT_EQ(v->GetLayer(2)->Bitmap->Width(), row.MaskW);
      // The view composes while its current layer has pixels: the masked layer is the one worked on.
      v->SetCurrentLayer(1);
      v->OutsideBaseMode = mode;
      v->UpdateView();
      v->PaintView();
      TQxLayer* l = v->GetLayer(1);
      ASSERT_NE(l->MaskCache, nullptr);
      const bool far = row.LayerX == kMin;
      // Column 0 lies on the base (unless the layer lies far off it), column 7 past its right edge.
      EXPECT_EQ(l->MaskCache->Scanline(0)[0], mode && far ? 60 : 0);
      EXPECT_EQ(l->MaskCache->Scanline(3)[7], mode ? 60 : 0);
      if (!far) {
        EXPECT_EQ(Px(v->BackBuffer(), 17, 3), (TQxRGB{0, 0, 0}));  // the base shows, not the layer
      }
    }
}
