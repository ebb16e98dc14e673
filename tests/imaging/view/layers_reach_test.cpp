// A layer's place and display size cost a few bytes, but the flattened picture covers them all: every road
// that flattens holds that picture to the pixel limit of the view's loads and refuses past it with a reason,
// keeping what it had. The limit here is small, so that a road that still grows the canvas stays cheap.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/merged_rows.h"
#include "platform/base/exceptions.h"
#include "platform/base/lists.h"
#include "view_fixture.h"

namespace {

constexpr int64_t kLimit = 4096;

// A 20 x 10 base under a filled 4 x 4 layer, the view's loads held to kLimit pixels.
std::unique_ptr<TQuillotView> BaseAndLayer(bool Legacy = false) {
  auto v = MakeView(20, 10, 40, 40);
  v->GetIO()->Params->MaxPixels = kLimit;
  v->CurrentBitmap()->Fill(0x102030);
  v->SetLegacyBitmap(Legacy);
  TQxLayer* l = v->GetLayer(v->AddLayer());
  l->Bitmap->Allocate(4, 4, TQxPixelFormat::qx24RGB);
  l->Bitmap->Fill(0xA0B0C0);
  v->SetCurrentLayer(0);
  return v;
}

std::string TempPath(const char* Ext) {
  return std::filesystem::temp_directory_path() / ("flat_" + std::to_string(getpid()) + Ext);
}

struct Outcome {
  bool Refused = false;
  std::string Why;
};

// The file of the view's layers, flattened by a component with no view, whose bitmap keeps its 3 x 3 picture
// when the load is refused.
Outcome ThroughComponent(TQuillotView& V) {
  const std::string path = TempPath(".lyr");
  V.SaveLayersToFile(path, -1);
  TQxBitmap target(3, 3, TQxPixelFormat::qx24RGB);
  TQuillotIO io(&target);
  io.Params->MaxPixels = kLimit;
  io.LoadFromFile(path);
  std::filesystem::remove(path);
  Outcome o{io.Aborting.load(), io.Params->ReadError};
  if (o.Refused) {
    EXPECT_EQ(target.Width() * 10 + target.Height(), 33) << "a refused load keeps the bitmap";
  }
  return o;
}

Outcome Merged(TQuillotView& V) {
  try {
    V.MergeAllLayers();
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(V.LayerCount(), 2) << "a refused merge keeps the layers";
    EXPECT_EQ(V.GetLayer(0)->Bitmap->Width(), 20);
    EXPECT_EQ(V.GetLayer(0)->Bitmap->Height(), 10);
    return {true, e.what()};
  }
  return {};
}

Outcome Drawn(TQuillotView& V) {
  TQxBitmap target(20, 10, TQxPixelFormat::qx24RGB);
  try {
    V.DrawLayersTo(&target);
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(target.Width() * 100 + target.Height(), 2010) << "a refused flatten keeps the target";
    return {true, e.what()};
  }
  return {};
}

// The composite paint draws into the view's buffer only: a layer far off is clipped, not refused.
Outcome Painted(TQuillotView& V) {
  const TQxRGB base = Px(V.GetLayer(0)->Bitmap, 0, 0);
  V.PaintView();
  // The base shows in the buffer, wherever the view places it.
  TQxBitmap* buffer = V.BackBuffer();
  bool shown = false;
  for (int32_t x = 0; x < buffer->Width() && !shown; ++x)
    for (int32_t y = 0; y < buffer->Height() && !shown; ++y) shown = Px(buffer, x, y) == base;
  EXPECT_TRUE(shown);
  return {};
}

}  // namespace

TEST(LayersReach, EveryFlattenHoldsTheCoveredPictureToTheLimit) {
  struct Row {
    const char* Name;
    std::function<void(TQxLayer&)> Place;
    std::function<Outcome(TQuillotView&)> Road;
    bool Legacy;
    bool Refused;
  };
  auto at = [](int32_t X, int32_t Y) {
    return [X, Y](TQxLayer& L) {
      L.PosX = X;
      L.PosY = Y;
    };
  };
  auto shown = [](int32_t W, int32_t H) {
    return [W, H](TQxLayer& L) {
      L.Width = W;
      L.Height = H;
    };
  };
  const Row rows[] = {
      {"file, a layer far right", at(100000, 0), ThroughComponent, false, true},
      {"file, a layer far above", at(0, -100000), ThroughComponent, false, true},
      {"file, a layer at the end of the integer range", at(INT32_MAX - 1, 0), ThroughComponent, false, true},
      {"file, a layer below the start of the integer range", at(0, INT32_MIN), ThroughComponent, false, true},
      {"file, a large display size", shown(100000, 4), ThroughComponent, false, true},
      {"file, a layer within the limit", at(40, -5), ThroughComponent, false, false},
      {"merge, a layer moved by a caller", at(-3000, 0), Merged, false, true},
      {"merge, a layer resized by a caller", shown(3000, 3000), Merged, false, true},
      {"merge, over a platform-bitmap base", at(0, 3000), Merged, true, true},
      {"merge, a layer within the limit", at(40, 40), Merged, false, false},
      {"flatten to a bitmap, a layer moved", at(INT32_MAX - 1, INT32_MAX - 1), Drawn, false, true},
      {"paint, a layer at the end of the integer range", at(INT32_MAX - 1, INT32_MAX - 1), Painted, false, false},
      {"paint, a layer far above", at(0, -100000), Painted, false, false},
      {"flatten to a bitmap, clipped to the base", [](TQxLayer& L) { L.PosX = 100000; L.ClipToBase = true; },
       Drawn, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    auto v = BaseAndLayer(r.Legacy);
    r.Place(*v->GetLayer(1));
    const Outcome o = r.Road(*v);
    EXPECT_EQ(o.Refused, r.Refused) << o.Why;
    if (r.Refused) {
      EXPECT_NE(o.Why.find("reach"), std::string::npos) << o.Why;
    }
    if (r.Legacy) {
      EXPECT_NE(v->GetLayer(0)->Bitmap->HeldTBitmap(), nullptr) << "the base keeps its platform bitmap";
    }
  }
}

// A base already past the limit flattens as before: the limit bounds what the layers' places add.
TEST(LayersReach, ABaseLargerThanTheLimitStillFlattens) {
  auto v = MakeView(100, 100, 40, 40);
  v->GetIO()->Params->MaxPixels = kLimit;
  TQxLayer* l = v->GetLayer(v->AddLayer());
  l->Bitmap->Allocate(4, 4, TQxPixelFormat::qx24RGB);
  l->PosX = 96;
  v->MergeAllLayers();
  EXPECT_EQ(v->LayerCount(), 1);
  EXPECT_EQ(v->GetLayer(0)->Bitmap->Width(), 100);
}

// A save that writes the layers beside their flattened picture (the layered picture format's writer takes
// both from the view) flattens them too: past the limit it is refused with the reason, before any writing.
TEST(LayersReach, TheLayersTakenForALayeredSaveAreHeldToTheLimit) {
  for (const int32_t x : {3000, 2}) {
    SCOPED_TRACE(x);
    auto v = BaseAndLayer();
    v->GetLayer(1)->PosX = x;
    TQxBitmap merged;
    TList layers;
    std::string why;
    bool took = false;
    try {
      took = QxIOViewHooks().PsdSaveLayers(v.get(), merged, layers, true);
    } catch (const EInvalidOperation& e) {
      why = e.what();
    }
    for (int32_t i = 0; i < layers.Count(); ++i) delete static_cast<TQxLayer*>(layers[i]);
    EXPECT_EQ(took, x == 2);
    EXPECT_EQ(why.find("reach") != std::string::npos, x != 2) << why;
    if (took) {
      EXPECT_EQ(merged.Width(), 20);
    }
    EXPECT_EQ(v->LayerCount(), 2);
  }
}

// The free merge of two layers (and its banded form, which a save pulls rows from) allocates the picture
// covering both: places past the integer range, which wrapped and dropped a layer, are refused.
TEST(LayersReach, MergingTwoLayersRefusesAPictureItCannotHold) {
  struct Row {
    const char* Name;
    int32_t X1, X2, MaskX;
    bool Banded, Refused;
  };
  const Row rows[] = {
      {"second layer at the end of the integer range", 0, INT32_MAX - 1, 0, false, true},
      {"second layer at the start of the integer range", 0, INT32_MIN, 0, false, true},
      {"both shifted past the end", -5, INT32_MAX - 2, 0, false, true},
      {"a mask shifted past the end", -5, 0, INT32_MAX - 2, false, true},
      {"banded, second layer at the end of the integer range", 0, INT32_MAX - 1, 0, true, true},
      {"within reach", -5, 30, 0, false, false},
      {"banded, within reach", 0, 30, 0, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TQxLayer a(nullptr, nullptr, false), b(nullptr, nullptr, false), m(nullptr, nullptr, false);
    a.Bitmap->Allocate(20, 10, TQxPixelFormat::qx24RGB);
    b.Bitmap->Allocate(4, 4, TQxPixelFormat::qx24RGB);
    m.Bitmap->Allocate(4, 4, TQxPixelFormat::qx8g);
    a.PosX = r.X1;
    b.PosX = r.X2;
    m.PosX = r.MaskX;
    TQxBitmap out;
    bool refused = false;
    try {
      if (r.Banded) {
        TQxMergedRows rows(&a, &b, TResampleFilter::rfNone, 0);
        EXPECT_EQ(rows.Width(), 34);
      } else {
        QxMergeLayers(&a, &b, &m, &out, TResampleFilter::rfNone, 0, false, nullptr);
        EXPECT_EQ(out.Width(), 39);
      }
    } catch (const EInvalidOperation&) {
      refused = true;
      EXPECT_TRUE(out.IsEmpty()) << "nothing is made";
    }
    EXPECT_EQ(refused, r.Refused);
  }
}
