#pragma once
// Enhanced metafiles written record by record, for the tests of the metafile player and of the readers
// that open them.

#include <cstdint>
#include <cstring>
#include <vector>

namespace qvemf {

struct Bytes {
  std::vector<uint8_t> v;
  void w16(int x) { v.push_back(uint8_t(x)), v.push_back(uint8_t(x >> 8)); }
  void w32(uint32_t x) { w16(int(x & 0xFFFF)), w16(int(x >> 16)); }
  void f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    w32(u);
  }
  void set32(size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
  }
};

// An enhanced metafile of W x H pixels at 96 pixels per inch, its records written by Body, which counts
// them in its second argument.
template <typename F>
std::vector<uint8_t> MakeEmf(int W, int H, F&& Body) {
  Bytes b;
  b.w32(1), b.w32(88);
  b.w32(0), b.w32(0), b.w32(W - 1), b.w32(H - 1);                                  // bounds
  b.w32(0), b.w32(0), b.w32(uint32_t(W * 2540 / 96)), b.w32(uint32_t(H * 2540 / 96));  // frame
  b.w32(0x464D4520), b.w32(0x10000), b.w32(0), b.w32(0);                           // size and count later
  b.w16(4), b.w16(0), b.w32(0), b.w32(0), b.w32(0);
  b.w32(960), b.w32(960), b.w32(254), b.w32(254);                                   // 96 pixels per inch
  uint32_t records = 1;
  Body(b, records);
  b.w32(14), b.w32(20), b.w32(0), b.w32(16), b.w32(20);
  ++records;
  b.set32(48, uint32_t(b.v.size()));
  b.set32(52, records);
  return b.v;
}

// A picture of 2000 x 1500 pixels in under 1,000 bytes: a red pen 100,000 units wide strokes 24 ellipses,
// turned a hair so that each is outlined as a polygon of 1,024 sides, and one curve. Drawn segment by
// segment over every row the pen reaches, it costs tens of millions of rows.
inline std::vector<uint8_t> EnormousPenEmf() {
  return MakeEmf(2000, 1500, [](Bytes& b, uint32_t& n) {
    // EXTCREATEPEN: geometric, solid, 100,000 units wide, red; then selected.
    b.w32(95), b.w32(52), b.w32(1), b.w32(0), b.w32(0), b.w32(0), b.w32(0);
    b.w32(0x10000), b.w32(100000), b.w32(0), b.w32(0x0000FF), b.w32(0), b.w32(0);
    b.w32(37), b.w32(12), b.w32(1);
    // SETWORLDTRANSFORM
    b.w32(35), b.w32(32), b.f32(1), b.f32(1e-4f), b.f32(-1e-4f), b.f32(1), b.f32(0), b.f32(0);
    n += 3;
    for (int i = 0; i < 24; ++i, ++n) b.w32(42), b.w32(24), b.w32(10 + i), b.w32(10 + i), b.w32(1900 - i), b.w32(1400 - i);
    // POLYBEZIER16 of one curve.
    b.w32(88), b.w32(28 + 16), b.w32(0), b.w32(0), b.w32(2000), b.w32(1500), b.w32(4);
    b.w16(0), b.w16(0), b.w16(1900), b.w16(100), b.w16(100), b.w16(1400), b.w16(1999), b.w16(1499);
    ++n;
  });
}

}  // namespace qvemf
