// The photo-like picture the program's benchmarks work on: smooth areas and fine detail, so that the
// encoders have real work.
#pragma once

#include <cstdint>

#include "imaging/foundation/bitmap.h"

inline void FillBenchPhoto(TQxBitmap* B, int32_t W, int32_t H) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* R = B->Scanline(y);
    uint32_t n = uint32_t(y) * 2654435761u;
    for (int32_t x = 0; x < W; ++x) {
      n = n * 1664525u + 1013904223u;
      const int32_t noise = int32_t(n >> 28);
      R[x * 3] = uint8_t((x / 24 + noise) & 255);
      R[x * 3 + 1] = uint8_t((y / 16 + (x * y >> 14) + noise) & 255);
      R[x * 3 + 2] = uint8_t((128 + (x - y) / 40 + noise) & 255);
    }
  }
}
