// The reflection layer a bitmap-change callback changes the layers around as it is added: the index given
// back is the new layer's own, or -1 when it is gone, and it is the one locked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/reflection.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"

// Each row builds a fresh view holding a 12 x 9 picture and a layer named "below", then registers
// a bitmap-change callback that acts once, on the first change whose current layer is neither
// layer 0 nor "below". The test then calls AddReflectionLayer. Rows that remove the new layer or
// free the view expect -1. The others expect an in-range index whose layer carries the id the
// callback recorded and is locked, with every other layer from 1 up unlocked.
TEST(ReflectionLayerAdded, TheIndexGivenIsTheNewLayersWhateverACallbackDoes) {
  enum class Act { Nothing, RemovesIt, RemovesTheOneBelow, AddsItsOwn, FreesTheView };
  const struct {
    const char* Name;
    Act By;
  } rows[] = {{"nothing", Act::Nothing},
              {"removes the new layer", Act::RemovesIt},
              {"removes the layer below", Act::RemovesTheOneBelow},
              {"adds a layer of its own", Act::AddsItsOwn},
              {"frees the view", Act::FreesTheView}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    auto* view = new TQuillot(nullptr);
    // The unique_ptr owns the view so the FreesTheView row can delete it from inside the callback
    // through reset().
    std::unique_ptr<TQuillot> owned(view);
    view->CurrentBitmap()->Allocate(12, 9, TQxPixelFormat::qx24RGB);
    view->GetLayer(view->AddLayer())->Name = "below";
    const TQxLayerId belowId = view->GetLayer(1)->LayerId;
    bool armed = true;
    TQxLayerId newId{};
    view->AddBitmapChangeCallback(
        [&](void*, TQxView*, bool Destroying) {
          // Changes while "below" or layer 0 is current are skipped, so the single act lands on
          // the layer being added.
          if (Destroying || !armed || view->CurrentLayer()->LayerId == belowId || view->CurrentLayerIndex() == 0)
            return;
          armed = false;
          newId = view->CurrentLayer()->LayerId;
          switch (r.By) {
            case Act::Nothing: break;
            case Act::RemovesIt: view->RemoveLayer(view->CurrentLayerIndex()); break;
            case Act::RemovesTheOneBelow: view->RemoveLayer(1); break;
            case Act::AddsItsOwn: view->AddLayer(); break;
            case Act::FreesTheView: owned.reset(); break;
          }
        },
        nullptr);
    int32_t got = -2;
    ASSERT_NO_THROW(got = AddReflectionLayer(view));
    // A false flag shows the callback ran during the add.
    ASSERT_FALSE(armed);
    if (r.By == Act::RemovesIt || r.By == Act::FreesTheView) {
      EXPECT_EQ(got, -1);
      continue;
    }
    ASSERT_GE(got, 0);
    ASSERT_LT(got, view->LayerCount());
    EXPECT_EQ(view->GetLayer(got)->LayerId, newId);
    EXPECT_TRUE(view->GetLayer(got)->Locked);
    for (int32_t i = 1; i < view->LayerCount(); ++i)
      if (i != got) {
        EXPECT_FALSE(view->GetLayer(i)->Locked) << "layer " << i;
      }
  }
}
