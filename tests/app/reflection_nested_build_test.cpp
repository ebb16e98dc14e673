// Reflections of two pairs of pictures, one built from inside the other: a callback told of a change a step
// of one build makes runs a whole build on the other pair. Each pair's build runs whole.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/reflection.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

struct TPair {
  std::unique_ptr<TQuillot> Source = std::make_unique<TQuillot>(nullptr);
  std::unique_ptr<TQuillot> View = std::make_unique<TQuillot>(nullptr);
  int32_t Layer = -1;

  TPair(int32_t W, int32_t H, int Seed) {
    TQxBitmap* B = Source->CurrentBitmap();
    B->Allocate(W, H, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < H; ++y) {
      auto* P = reinterpret_cast<TQxRGB*>(B->Scanline(y));
      for (int32_t x = 0; x < W; ++x) P[x] = TQxRGB{uint8_t(x * 7 + Seed), uint8_t(y * 11), uint8_t(x + y * Seed)};
    }
    TQxBitmap* A = B->GetAlphaChannel();
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) A->SetPixel8(x, y, uint8_t(255 - x - y));
    Source->UpdateView();
    View->ResetToBlank();
    ResetLayers(View.get());
    Layer = AddReflectionLayer(View.get());
  }
  void Build(const TReflectionSettings& S) { BuildReflection(View.get(), Source.get(), S, Layer); }
  // Every layer's place, size, colours and alpha.
  std::vector<std::vector<uint8_t>> Result() {
    std::vector<std::vector<uint8_t>> v;
    View->SyncLayers();
    for (int32_t i = 0; i < View->LayerCount(); ++i) {
      TQxLayer* L = View->GetLayer(i);
      TQxBitmap* B = L->Bitmap;
      v.push_back({uint8_t(L->PosX), uint8_t(L->PosY), uint8_t(L->Width), uint8_t(L->Height),
                   uint8_t(B->Width()), uint8_t(B->Height())});
      TQxBitmap rgb;
      rgb.AssignFrom(B);
      if (rgb.PixelFormat() != TQxPixelFormat::qx24RGB) rgb.SetPixelFormat(TQxPixelFormat::qx24RGB);
      v.push_back(qvio::RgbOf(rgb));
      v.push_back(B->HasAlphaChannel() ? qvio::AlphaOf(*B) : std::vector<uint8_t>{});
    }
    return v;
  }
};

}  // namespace

// The other pair's build starts at the first or the last change the outer build tells of, with
// the alpha channel kept or removed, in colour with a wave or in gray: both reflections come out as each
// does when built alone.
TEST(ReflectionSteps, ABuildOfAnotherPairRunFromAStepsCallbackRunsWhole) {
  TReflectionSettings Outer, Inner;
  Outer.Side = qxSideRight;
  Outer.WaveOn = true;
  Outer.TranBegin = 10;
  Inner.Side = qxSideBottom;
  Inner.ColorMode = qxGray;
  Inner.Space = 3;
  for (const bool RemoveAlpha : {false, true}) {
    Outer.RemoveAlpha = Inner.RemoveAlpha = RemoveAlpha;
    TPair AloneA(30, 20, 3), AloneB(17, 25, 5);
    AloneA.Build(Outer);
    AloneB.Build(Inner);
    const auto WantA = AloneA.Result(), WantB = AloneB.Result();
    // How many changes the outer build tells of.
    int32_t Told = 0;
    {
      TPair A(30, 20, 3);
      A.View->AddBitmapChangeCallback([&](void*, TQxView*, bool Destroying) { Told += !Destroying; }, nullptr);
      A.Build(Outer);
    }
    ASSERT_GE(Told, 2);
    for (const int32_t At : {1, Told}) {
      SCOPED_TRACE(testing::Message() << (RemoveAlpha ? "alpha removed" : "alpha kept") << ", at change " << At
                                      << " of " << Told);
      TPair A(30, 20, 3), B(17, 25, 5);
      int32_t Seen = 0;
      A.View->AddBitmapChangeCallback(
          [&](void*, TQxView*, bool Destroying) {
            if (!Destroying && ++Seen == At) B.Build(Inner);
          },
          nullptr);
      A.Build(Outer);
      EXPECT_EQ(Seen, Told);
      EXPECT_TRUE(A.Result() == WantA) << "the outer build";
      EXPECT_TRUE(B.Result() == WantB) << "the build run from its callback";
    }
  }
}
