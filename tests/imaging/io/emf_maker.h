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

// A geometric pen 262,147 units wide, dashed 50 on and 25 off, selected as object 1.
inline void WideDashedPen(Bytes& b, uint32_t& n) {
  b.w32(95), b.w32(60), b.w32(1), b.w32(0), b.w32(0), b.w32(0), b.w32(0);
  b.w32(0x10000 | 7), b.w32(262147), b.w32(0), b.w32(0x0000FF), b.w32(0), b.w32(2), b.w32(50), b.w32(25);
  b.w32(37), b.w32(12), b.w32(1);
  n += 2;
}

// Three runs of Bézier curves zigzagging over the 16-bit range, stroked with the wide dashed pen: every
// dash covers the whole picture, and there are tens of thousands of them.
inline std::vector<uint8_t> WideDashedPenEmf(int W, int H) {
  return MakeEmf(W, H, [](Bytes& b, uint32_t& n) {
    WideDashedPen(b, n);
    for (int run = 0; run < 3; ++run, ++n) {
      const int points = 1 + 3 * 12;
      b.w32(88), b.w32(28 + 4 * points), b.w32(0), b.w32(0), b.w32(0), b.w32(0), b.w32(points);
      for (int i = 0; i < points; ++i) {
        const int s = (i / 2 + run) % 2 ? 1 : -1;
        b.w16(s * 30000 + 100 * i), b.w16(((i % 3) - 1) * 30000 + run * 500);
      }
    }
  });
}

// Figures of a metafile reaching 2^24 units past a small picture: a polyline with the wide dashed pen,
// then a filled polygon round the picture and, with a dashed cosmetic pen, a polyline, an ellipse, a pie
// and a chord through it.
inline std::vector<uint8_t> FarFiguresEmf(int W, int H) {
  return MakeEmf(W, H, [W, H](Bytes& b, uint32_t& n) {
    const int32_t F = 1 << 24, cx = W / 2, cy = H / 2;
    auto poly = [&](uint32_t Type, std::initializer_list<std::pair<int32_t, int32_t>> P) {
      b.w32(Type), b.w32(uint32_t(28 + 8 * P.size())), b.w32(0), b.w32(0), b.w32(0), b.w32(0), b.w32(uint32_t(P.size()));
      for (auto [x, y] : P) b.w32(uint32_t(x)), b.w32(uint32_t(y));
      ++n;
    };
    WideDashedPen(b, n);
    poly(4, {{cx, cy}, {F, cy + 9}, {-F, -F}});
    // A red brush, and a black cosmetic pen dashed by the canvas.
    b.w32(39), b.w32(24), b.w32(2), b.w32(0), b.w32(0x0000FF), b.w32(0);
    b.w32(37), b.w32(12), b.w32(2);
    b.w32(38), b.w32(28), b.w32(3), b.w32(1), b.w32(1), b.w32(0), b.w32(0);
    b.w32(37), b.w32(12), b.w32(3);
    n += 4;
    poly(3, {{-F, -F}, {F, -F + 7}, {F, F}, {-F + 5, F}});
    poly(4, {{-F, cy - F / 3}, {F, cy + F / 3 + 1}, {cx, F}});
    b.w32(42), b.w32(24), b.w32(cx - F), b.w32(cy / 2), b.w32(cx + F), b.w32(cy / 2 + 2 * F), ++n;
    b.w32(47), b.w32(40), b.w32(cx - F), b.w32(cy - F), b.w32(cx + F), b.w32(cy + F), b.w32(cx + F), b.w32(cy),
        b.w32(cx - 7), b.w32(cy - F), ++n;
    b.w32(46), b.w32(40), b.w32(cx - F), b.w32(cy - F + 5), b.w32(cx + F), b.w32(cy + F), b.w32(cx), b.w32(cy - F),
        b.w32(cx - F), b.w32(cy + 3), ++n;
  });
}

}  // namespace qvemf
