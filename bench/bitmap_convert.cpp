// 24-bit to 8-bit gray and to 1-bit ordered dither of a 6000 x 4000 picture, beside a memcpy of its
// bytes. Counter "x_memcpy" is the conversion's time over the copy's (goal: at most 2).
// SizeReadPerPixel: a 3000 x 2000 pass that asks Width() at every pixel, as loops written the plain way do,
// on platform (0) and memory (1) storage, on one and three threads sharing the bitmap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "imaging/foundation/bitmap.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000;

std::unique_ptr<TQxBitmap> NewBitmap(TQxPixelFormat f) {
  auto b = std::make_unique<TQxBitmap>();
  // Setting the threshold to its largest value before Allocate puts it in force for this
  // allocation, for the source and for every destination alike.
  b->MemoryThreshold = INT64_MAX;
  b->Allocate(kW, kH, f);
  return b;
}

// The source is built once on first use and shared by every benchmark here. Each byte of every
// row, RowLen of them, comes from the top 8 bits of a linear congruential step seeded with 777, so
// the conversions see noise rather than runs.
TQxBitmap& Source() {
  static std::unique_ptr<TQxBitmap> src = [] {
    auto b = NewBitmap(TQxPixelFormat::qx24RGB);
    uint32_t seed = 777;
    for (int32_t y = 0; y < kH; ++y) {
      uint8_t* r = b->Scanline(y);
      for (int32_t i = 0; i < b->RowLen(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        r[i] = uint8_t(seed >> 24);
      }
    }
    return b;
  }();
  return *src;
}

// The memcpy baseline is timed once and cached, so every conversion's x_memcpy is divided by the
// same number.
double MemcpySeconds() {
  static const double secs = [] {
    TQxBitmap& src = Source();
    const size_t bytes = size_t(src.RowLen()) * kH;
    std::vector<uint8_t> dst(bytes, 1);
    // Copying RowLen * kH bytes from this address in one call relies on the rows lying back to
    // back in memory, with row kH - 1 at the lowest address.
    const uint8_t* from = src.Scanline(kH - 1);  // one block, bottom row first
    double best = 1e9;
    // Taking the fastest of 7 copies leaves out runs slowed by other work on the machine.
    for (int i = 0; i < 7; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(dst.data(), from, bytes);
      benchmark::DoNotOptimize(dst.data());
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }();
  return secs;
}

// The destination is allocated once, outside the loop, so each iteration times only ConvertFrom.
// The best time is divided by the copy's time: a 30 ms conversion against a 10 ms copy gives
// x_memcpy = 3.
void Run(benchmark::State& state, TQxPixelFormat to, uint8_t bw) {
  TQxBitmap& src = Source();
  auto dst = NewBitmap(to);
  dst->BWConversion = bw;
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    dst->ConvertFrom(&src);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(dst->Scanline(0));
  }
  state.counters["x_memcpy"] = best / MemcpySeconds();
}

void BM_Memcpy(benchmark::State& state) {
  TQxBitmap& src = Source();
  const size_t bytes = size_t(src.RowLen()) * kH;
  std::vector<uint8_t> dst(bytes, 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.Scanline(kH - 1), bytes);
    benchmark::DoNotOptimize(dst.data());
  }
}
void BM_To8Gray(benchmark::State& s) { Run(s, TQxPixelFormat::qx8g, 1); }
void BM_To1BitOrdered(benchmark::State& s) { Run(s, TQxPixelFormat::qx1g, 0); }

}  // namespace

// range(0) chooses the storage and range(1) the thread count. Width() sits in the inner loop's
// condition, so it is asked once per pixel: 6,000,000 times a pass.
void BM_SizeReadPerPixel(benchmark::State& state) {
  TQxBitmap b;
  b.SetLocation(state.range(0) == 0 ? TQxLocation::qxTBitmap : TQxLocation::qxMemory);
  b.Allocate(3000, 2000, TQxPixelFormat::qx24RGB);
  b.Fill(0x102030);
  const int threads = int(state.range(1));
  const auto pass = [&b] {
    uint32_t sum = 0;
    for (int32_t y = 0; y < b.Height(); ++y) {
      const uint8_t* p = b.ScanlineToRead(y);
      for (int32_t x = 0; x < b.Width(); ++x) sum += p[x * 3];
    }
    benchmark::DoNotOptimize(sum);
  };
  for (auto _ : state) {
    std::vector<std::thread> others;
    // The calling thread runs one pass itself, so only threads - 1 extra threads are started, and
    // all of them read the same bitmap.
    for (int t = 1; t < threads; ++t) others.emplace_back(pass);
    pass();
    for (auto& t : others) t.join();
  }
}

// Real time is used because with three threads, the CPU time of the calling thread alone would
// leave out the other passes.
BENCHMARK(BM_SizeReadPerPixel)->Args({0, 1})->Args({1, 1})->Args({0, 3})->Args({1, 3})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_To8Gray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_To1BitOrdered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
