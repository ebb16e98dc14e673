// The reflection steps on a view that a bitmap-change callback frees while they make a layer current: every
// step, and every rebuild, stops there without touching the view again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/reflection.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

// Frees the view at the When-th bitmap change it tells of.
struct TFreeAt {
  TQuillotView* V;
  int When;
  int Count = 0;
  bool Freed = false;
  void Watch() {
    V->AddBitmapChangeCallback(
        [](void* D, TQxView*, bool Destroying) {
          auto* c = static_cast<TFreeAt*>(D);
          if (Destroying || c->Freed || ++c->Count != c->When) return;
          c->Freed = true;
          delete c->V;
        },
        this);
  }
};

void FillPicture(TQxBitmap* B) {
  B->Allocate(24, 16, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24; ++x) B->SetPixel24(x, y, TQxRGB{uint8_t(x * 9), uint8_t(y * 13), 40});
}

}  // namespace

TEST(ReflectionFreedView, EveryStepStopsWhereACallbackFreesTheView) {
  using TStep = std::function<void(TQuillotView* View, TQuillotView* Source, int32_t Layer)>;
  TReflectionSettings plain, wave, gray, bw, flat, flatWave;
  wave.WaveOn = true;
  gray.ColorMode = qxGray;
  bw.ColorMode = qxBlackWhite;
  flat.RemoveAlpha = true;
  flatWave.RemoveAlpha = true;
  flatWave.WaveOn = true;
  flatWave.Side = qxSideLeft;
  struct Row {
    std::string Name;
    TStep Step;
  };
  std::vector<Row> rows;
  for (const auto& [name, s] : std::vector<std::pair<std::string, TReflectionSettings>>{
           {"plain", plain}, {"wave", wave}, {"gray", gray}, {"black and white", bw}, {"flattened", flat},
           {"flattened wave on the left", flatWave}}) {
    rows.push_back({"build, " + name, [s](TQuillotView* V, TQuillotView* Src, int32_t L) { BuildReflection(V, Src, s, L); }});
    rows.push_back({"reflection redone, " + name,
                    [s](TQuillotView* V, TQuillotView* Src, int32_t L) { RedoReflectionLayer(V, Src, s, L); }});
    rows.push_back({"base redone, " + name, [s](TQuillotView* V, TQuillotView* Src, int32_t L) { RedoBaseLayer(V, Src, s, L); }});
    rows.push_back({"both redone, " + name, [s](TQuillotView* V, TQuillotView* Src, int32_t L) { RedoBothLayers(V, Src, s, L); }});
  }
  rows.push_back({"layers reset", [](TQuillotView* V, TQuillotView*, int32_t) { ResetLayers(V); }});
  rows.push_back({"reflection layer added", [](TQuillotView* V, TQuillotView*, int32_t) { AddReflectionLayer(V); }});
  rows.push_back({"steps one by one", [](TQuillotView* V, TQuillotView* Src, int32_t L) {
                    // Each step on a view freed by the one before would itself touch freed memory: the test
                    // runs them only while the view lives.
                    const TControlWatch alive(V);
                    const std::vector<std::function<void()>> steps = {
                        [&] { RestoreBaseLayer(V, Src); },
                        [&] { EnlargeCanvas(V, Src, qxSideBottom, 4); },
                        [&] { MirrorIntoLayer(V, Src, qxSideBottom, L); },
                        [&] { ApplyColorMode(V, qxGray, L); },
                        [&] { ApplyWave(V, 5, 20, true, L, 0); },
                        [&] { RampLayer(V, 255, 0, L, 100, qxSideBottom); },
                        [&] { FlattenBaseLayers(V, clWhite, L, false); },
                        [&] { FlattenReflectionLayer(V, clWhite, L, false); },
                    };
                    for (const auto& step : steps) {
                      if (!alive) return;
                      step();
                    }
                  }});
  for (const Row& r : rows) {
    // Started with either layer current, so that each step's own change of layer comes in both orders.
    int changes = 0;
    for (const bool fromBase : {false, true})
      for (int when = 1; when < 40; ++when) {
        SCOPED_TRACE(r.Name + (fromBase ? ", from the base" : ", from the reflection") + ", freed at change " +
                     std::to_string(when));
        TQuillot source(nullptr);
        FillPicture(source.CurrentBitmap());
        source.UpdateView();
        auto* view = new TQuillot(nullptr);
        view->ResetToBlank();
        ResetLayers(view);
        const int32_t layer = AddReflectionLayer(view);
        // A build first, so that the rebuilds find one to redo in part; with other settings, so they redo some.
        TReflectionSettings before;
        before.Side = qxSideTop;
        BuildReflection(view, &source, before, layer);
        view->SetCurrentLayer(fromBase ? 0 : layer);
        TFreeAt freeAt{view, when};
        freeAt.Watch();
        r.Step(view, &source, layer);
        if (freeAt.Freed) continue;
        // No change was left to free it at: every one has been tried.
        changes += freeAt.Count;
        delete view;
        break;
      }
    EXPECT_GE(changes, 1) << r.Name;
  }
}

// The hidden source view freed as the load makes its base layer current or moves its picture out of the
// platform bitmap: the load says it failed and touches the view no more.
TEST(ReflectionFreedView, ALoadStopsWhereACallbackFreesTheSource) {
  qvio::ScopedTempDir dir;
  const std::string file = dir / "p.bmp";
  {
    TQuillot writer(nullptr);
    FillPicture(writer.CurrentBitmap());
    writer.GetIO()->SaveToFile(file);
  }
  int changes = 0;
  for (int when = 1; when < 40; ++when) {
    SCOPED_TRACE("freed at change " + std::to_string(when));
    auto* source = new TQuillot(nullptr);
    source->AddLayer();
    TFreeAt freeAt{source, when};
    freeAt.Watch();
    const bool loaded = LoadSourceImage(source, file);
    if (freeAt.Freed) {
      EXPECT_FALSE(loaded);
      continue;
    }
    EXPECT_TRUE(loaded);
    changes = freeAt.Count;
    delete source;
    break;
  }
  EXPECT_GE(changes, 2);
}
