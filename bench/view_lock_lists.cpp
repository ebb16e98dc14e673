// What keeping the views' lock lists costs as views come to show one bitmap and layers are added: N views each
// given the first view's bitmap without a link (Attach), then each given a bitmap of its own back (OwnBack); one
// view given L layers one by one (AddLayers); 20 updates of a view holding L layers (Update20). Each list a load
// takes follows who shows its bitmap, so attaching or giving back one view should cost about what the holders of
// that one bitmap number, and an update or a layer added about what the view's layers number.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/view/view.h"

namespace {

std::vector<std::unique_ptr<TQuillotView>> MakeViews(int64_t N) {
  std::vector<std::unique_ptr<TQuillotView>> views;
  for (int64_t i = 0; i < N; ++i) {
    auto v = std::make_unique<TQuillotView>(nullptr);
    v->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
    views.push_back(std::move(v));
  }
  return views;
}

void Attach(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto views = MakeViews(state.range(0));
    TQxBitmap* shared = views[0]->CurrentBitmap();
    state.ResumeTiming();
    for (size_t i = 1; i < views.size(); ++i) views[i]->AttachExternalBitmap(shared);
    state.PauseTiming();
    for (size_t i = 1; i < views.size(); ++i) views[i]->AttachExternalBitmap(nullptr);
    while (!views.empty()) views.pop_back();
    state.ResumeTiming();
  }
}

void OwnBack(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto views = MakeViews(state.range(0));
    TQxBitmap* shared = views[0]->CurrentBitmap();
    for (size_t i = 1; i < views.size(); ++i) views[i]->AttachExternalBitmap(shared);
    state.ResumeTiming();
    for (size_t i = 1; i < views.size(); ++i) views[i]->AttachExternalBitmap(nullptr);
    state.PauseTiming();
    while (!views.empty()) views.pop_back();
    state.ResumeTiming();
  }
}

void AddLayers(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto v = std::make_unique<TQuillotView>(nullptr);
    state.ResumeTiming();
    for (int64_t i = 0; i < state.range(0); ++i) v->AddLayer();
    state.PauseTiming();
    v.reset();
    state.ResumeTiming();
  }
}

void Update20(benchmark::State& state) {
  auto v = std::make_unique<TQuillotView>(nullptr);
  for (int64_t i = 0; i < state.range(0); ++i) v->AddLayer();
  for (auto _ : state)
    for (int i = 0; i < 20; ++i) v->UpdateView();
}

}  // namespace

BENCHMARK(Attach)->Arg(100)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnBack)->Arg(100)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(AddLayers)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(Update20)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
