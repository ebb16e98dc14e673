// Layers: the list and the current layer, layer mapping, the layer record, flattening and merging.
#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "imaging/foundation/pixel_convert.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "platform/base/exceptions.h"
#include "platform/base/streams.h"
#include "tests/imaging/io/io_test_util.h"
#include "view_fixture.h"

namespace {

// A layer of its own (not in a view's list) holding a W x H qx24RGB picture of one colour.
std::unique_ptr<TQxLayer> SolidLayer(int32_t W, int32_t H, TQxRGB C, int32_t Alpha = -1) {
  auto b = new TQxBitmap(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) reinterpret_cast<TQxRGB*>(b->Scanline(y))[x] = C;
  if (Alpha >= 0) b->GetAlphaChannel()->Fill(Alpha);
  return std::make_unique<TQxLayer>(nullptr, b, true);
}

uint8_t AlphaAt(TQxBitmap* B, int32_t X, int32_t Y) { return B->GetAlphaChannel()->Scanline(Y)[X]; }

}  // namespace

TEST(ViewLayers, RemoveKeepsOneLayerAndMovesTheCurrentOne) {
  auto v = MakeView(20, 10, 50, 50);
  v->RemoveLayer(0);
  EXPECT_EQ(v->LayerCount(), 1);

  TQxBitmap* base = v->CurrentBitmap();
  const int32_t top = v->AddLayer();
  EXPECT_EQ(top, 1);
  EXPECT_EQ(v->CurrentLayerIndex(), 1);
  TQxBitmap* upper = v->CurrentBitmap();
  EXPECT_NE(upper, base);
  EXPECT_EQ(upper->Width(), 20);
  EXPECT_EQ(upper->Height(), 10);
  EXPECT_EQ(upper->PixelFormat(), TQxPixelFormat::qx24RGB);

  v->RemoveLayer(0);
  EXPECT_EQ(v->LayerCount(), 1);
  EXPECT_EQ(v->CurrentLayerIndex(), 0);
  EXPECT_EQ(v->CurrentBitmap(), upper);
  EXPECT_EQ(v->GetLayer(0)->Bitmap, upper);
  EXPECT_THROW(v->GetLayer(1), EListError);
}

TEST(ViewLayers, RemovingALayerTakesItsMaskAndKeepsTheLayerAbove) {
  auto v = MakeView(20, 10, 50, 50);
  v->AddLayer();                      // 1
  v->AddLayer();                      // 2: the mask of 1
  v->GetLayer(2)->IsMask = true;
  v->AddLayer();                      // 3
  TQxLayer* above = v->GetLayer(3);
  ASSERT_EQ(v->CurrentLayerIndex(), 3);
  v->RemoveLayer(1);
  EXPECT_EQ(v->LayerCount(), 2);
  EXPECT_EQ(v->CurrentLayerIndex(), 1);
  EXPECT_EQ(v->CurrentLayer(), above);
}

TEST(ViewLayers, CurrentLayerFallsBackToTheNearestSelectableBelow) {
  auto v = MakeView(20, 10, 50, 50);
  v->AddLayer();
  v->AddLayer();
  v->AddLayer();
  v->GetLayer(2)->Selectable = false;
  v->GetLayer(1)->Selectable = false;
  v->SetCurrentLayer(0);
  v->SetCurrentLayer(2);
  EXPECT_EQ(v->CurrentLayerIndex(), 0);
  v->SetCurrentLayer(7);  // ignored
  EXPECT_EQ(v->CurrentLayerIndex(), 0);
  v->RespectSelectable = false;
  v->SetCurrentLayer(2);
  EXPECT_EQ(v->CurrentLayerIndex(), 2);
}

TEST(ViewLayers, AddedLayerIsClearedWithTheBackground) {
  auto v = MakeView(4, 3, 50, 50);
  v->SetBackground(0x00336699);
  v->CurrentBitmap()->GetAlphaChannel();
  v->AddLayer();
  const TQxRGB p = Px(v->CurrentBitmap(), 3, 2);
  EXPECT_EQ(p, (TQxRGB{0x33, 0x66, 0x99}));
  EXPECT_FALSE(v->CurrentBitmap()->HasAlphaChannel());
}

TEST(ViewLayers, RotationAngleDropsWholeTurns) {
  TQxLayer l(nullptr, nullptr, false);
  const std::pair<double, double> cases[] = {{360, 0}, {-720, 0}, {360.5, 360.5}, {370, 370}, {45, 45}};
  for (auto [in, out] : cases) {
    l.SetRotationAngle(in);
    EXPECT_DOUBLE_EQ(l.RotationAngle, out) << in;
  }
}

TEST(ViewLayers, LayerMappingFollowsZoomPositionAndDisplaySize) {
  auto v = MakeView(100, 100, 400, 400);
  v->SetCenter(false);
  v->SetZoom(200);
  v->AddLayer();
  TQxLayer* l = v->CurrentLayer();
  l->PosX = 10;
  l->PosY = 5;
  l->Width = 50;  // the 100-column bitmap shown 50 columns wide
  v->UpdateView();
  EXPECT_EQ(l->LayerToClientX(0), 20);
  EXPECT_EQ(l->LayerToClientX(40), 60);
  EXPECT_EQ(l->LayerToClientY(10), 30);
  EXPECT_EQ(l->ClientToLayerX(60), 40);
  EXPECT_EQ(l->ClientToLayerY(30), 10);
}

TEST(ViewLayers, LayerRecordRoundTripsAndRefusesTruncation) {
  auto src = SolidLayer(3, 2, TQxRGB{1, 2, 3}, 77);
  src->Name = "reflection";
  src->PosX = -12;
  src->PosY = 7;
  src->Opacity = 128;
  src->Locked = true;
  src->BlendOperation = 5;
  src->RotationCenterX = 0.25;
  src->SetRotationAngle(30);
  src->Aux.Rate = 3.5;
  int payload = 0;
  src->UserData = &payload;
  TMemoryStream s;
  src->WriteToStream(&s, true);
  int32_t len = 0;
  s.Seek(0, TSeekOrigin::soBeginning);
  s.ReadBuffer(&len, 4);
  EXPECT_EQ(len, s.Size());
  EXPECT_GT(len, 123 + 10);

  auto dst = SolidLayer(1, 1, TQxRGB{0, 0, 0});
  s.Seek(0, TSeekOrigin::soBeginning);
  dst->ReadFromStream(&s);
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(dst->LayerId, src->LayerId);
  EXPECT_EQ(dst->Name, "reflection");
  EXPECT_EQ(dst->PosX, -12);
  EXPECT_EQ(dst->PosY, 7);
  EXPECT_EQ(dst->Opacity, 128);
  EXPECT_TRUE(dst->Locked);
  EXPECT_EQ(dst->BlendOperation, 5);
  EXPECT_DOUBLE_EQ(dst->RotationAngle, 30);
  EXPECT_DOUBLE_EQ(dst->RotationCenterX, 0.25);
  EXPECT_DOUBLE_EQ(dst->Aux.Rate, 3.5);
  EXPECT_EQ(dst->UserData, &payload);  // the full pointer comes back, not 32 bits of it
  EXPECT_EQ(dst->Bitmap->Width(), 3);
  EXPECT_EQ(Px(dst->Bitmap, 2, 1), (TQxRGB{1, 2, 3}));
  EXPECT_EQ(AlphaAt(dst->Bitmap, 2, 1), 77);

  // Cut short: the reader refuses it instead of reading past the record.
  TMemoryStream cut;
  s.Seek(0, TSeekOrigin::soBeginning);
  cut.CopyFrom(&s, 60);
  cut.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_THROW(dst->ReadFromStream(&cut), EReadError);
}

TEST(ViewLayers, DrawLayersToWidensForANegativePosition) {
  auto v = MakeView(30, 20, 100, 100);
  v->CurrentBitmap()->Fill(0x0000FF);  // red
  v->AddLayer();
  TQxLayer* l = v->CurrentLayer();
  l->Bitmap->Allocate(10, 10, TQxPixelFormat::qx24RGB);
  l->Bitmap->Fill(0xFF0000);  // blue
  l->PosX = -20;
  l->PosY = 5;
  TQxBitmap target;
  target.Allocate(1, 1, TQxPixelFormat::qx24RGB);
  v->DrawLayersTo(&target);
  EXPECT_EQ(target.Width(), 50);
  EXPECT_EQ(target.Height(), 20);
  EXPECT_EQ(Px(&target, 20, 0), (TQxRGB{0, 0, 255}));   // layer 0 starts 20 pixels in
  EXPECT_EQ(Px(&target, 49, 19), (TQxRGB{0, 0, 255}));
  EXPECT_EQ(Px(&target, 0, 5), (TQxRGB{255, 0, 0}));     // the layer at the left edge
  EXPECT_EQ(Px(&target, 9, 14), (TQxRGB{255, 0, 0}));
  // The view's geometry is back as it was.
  EXPECT_DOUBLE_EQ(v->ZoomX(), 100);
  EXPECT_EQ(v->ImageWidth(), 30);
  EXPECT_EQ(v->ImageLeft(), 35);
}

// Composing the layers into a bitmap leaves the places the last paint gave them on screen: hit tests made
// before the next paint find the layers where they are shown. (They kept the places of the full-size
// composition.)
TEST(ViewLayers, DrawLayersToLeavesTheLayersWhereTheyAreShown) {
  for (const double zoom : {50.0, 200.0})
    for (const int32_t angle : {0, 30}) {
      SCOPED_TRACE("zoom " + std::to_string(int(zoom)) + ", angle " + std::to_string(angle));
      auto v = MakeView(60, 40, 200, 160);
      v->SetZoom(zoom);
      v->AddLayer();
      TQxLayer* l = v->CurrentLayer();
      l->Bitmap->Allocate(16, 12, TQxPixelFormat::qx24RGB);
      l->Bitmap->Fill(0xFF0000);
      l->PosX = 30;
      l->PosY = 20;
      if (angle) l->SetRotationAngle(angle);
      v->UpdateView();
      v->PaintView();
      const TRect shown = l->DrawnRect;
      TPoint outline[4];
      std::copy(l->Outline, l->Outline + 4, outline);
      std::vector<int32_t> hits;
      std::vector<bool> inside;
      for (int32_t y = 0; y < 160; y += 4)
        for (int32_t x = 0; x < 200; x += 4) {
          hits.push_back(v->LayerAt(x, y, false));
          inside.push_back(v->IsPointInLayer(x, y, 1));
        }
      TQxBitmap target;
      target.Allocate(1, 1, TQxPixelFormat::qx24RGB);
      v->DrawLayersTo(&target);
      EXPECT_EQ(l->DrawnRect, shown);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(l->Outline[k], outline[k]) << "corner " << k;
      size_t i = 0, moved = 0;
      for (int32_t y = 0; y < 160; y += 4)
        for (int32_t x = 0; x < 200; x += 4, ++i)
          moved += v->LayerAt(x, y, false) != hits[i] || v->IsPointInLayer(x, y, 1) != inside[i];
      EXPECT_EQ(moved, 0u) << "points whose hit changed";
    }
}

TEST(ViewLayers, MergeAllLayersFlattensIntoLayerZero) {
  auto v = MakeView(8, 8, 40, 40);
  v->CurrentBitmap()->Fill(0x000000);
  v->AddLayer();
  v->CurrentBitmap()->Fill(0xFFFFFF);
  v->CurrentLayer()->PosX = 4;
  v->MergeAllLayers();
  EXPECT_EQ(v->LayerCount(), 1);
  EXPECT_EQ(v->CurrentBitmap()->Width(), 12);
  EXPECT_EQ(Px(v->CurrentBitmap(), 0, 0), (TQxRGB{0, 0, 0}));
  EXPECT_EQ(Px(v->CurrentBitmap(), 11, 7), (TQxRGB{255, 255, 255}));
}

// ---- QxMergeLayers ----

TEST(MergeLayers, OffsetOpaqueLayersLeaveUncoveredPixelsTransparent) {
  auto a = SolidLayer(20, 10, TQxRGB{10, 20, 30});
  auto b = SolidLayer(20, 10, TQxRGB{200, 100, 50});
  b->PosX = 10;
  b->PosY = 5;
  TQxBitmap d;
  QxMergeLayers(a.get(), b.get(), nullptr, &d, TResampleFilter::rfNone, 0x00010203, false);
  ASSERT_EQ(d.Width(), 30);
  ASSERT_EQ(d.Height(), 15);
  ASSERT_TRUE(d.HasAlphaChannel());
  EXPECT_EQ(Px(&d, 25, 2), (TQxRGB{1, 2, 3}));  // neither: the background colour
  EXPECT_EQ(AlphaAt(&d, 25, 2), 0);
  EXPECT_EQ(Px(&d, 2, 2), (TQxRGB{10, 20, 30}));
  EXPECT_EQ(Px(&d, 15, 7), (TQxRGB{200, 100, 50}));
  EXPECT_EQ(AlphaAt(&d, 15, 7), 255);
  // Column 2 is covered by layer 1 only, whose rows end at 9.
  EXPECT_EQ(Px(&d, 2, 12), (TQxRGB{1, 2, 3}));
  EXPECT_EQ(AlphaAt(&d, 2, 12), 0);
}

TEST(MergeLayers, OpaqueResultLosesItsAlphaChannel) {
  struct Case {
    int32_t Opacity2;
    TQxRGB Expect;
  } cases[] = {{255, TQxRGB{9, 9, 9}}, {0, TQxRGB{1, 1, 1}}};
  for (const Case& c : cases) {
    auto a = SolidLayer(6, 4, TQxRGB{1, 1, 1});
    auto b = SolidLayer(6, 4, TQxRGB{9, 9, 9});
    b->Opacity = c.Opacity2;
    TQxBitmap d;
    QxMergeLayers(a.get(), b.get(), nullptr, &d, TResampleFilter::rfNone, 0, false);
    EXPECT_FALSE(d.HasAlphaChannel()) << c.Opacity2;
    EXPECT_EQ(Px(&d, 5, 3), c.Expect) << c.Opacity2;
  }
}

TEST(MergeLayers, TranslucentOverTranslucentFollowsTheOverOperator) {
  auto a = SolidLayer(4, 4, TQxRGB{0, 100, 200}, 200);
  auto b = SolidLayer(4, 4, TQxRGB{255, 50, 0}, 255);
  b->Opacity = 64;
  TQxBitmap d;
  QxMergeLayers(a.get(), b.get(), nullptr, &d, TResampleFilter::rfNone, 0, false);
  const double a1 = 200 / 255.0, a2 = 64 / 255.0, t = (1 - a2) * a1, A = a2 + t;
  auto ch = [&](double p2, double p1) { return uint8_t(std::nearbyint((p2 * a2 + p1 * t) / A)); };
  EXPECT_EQ(Px(&d, 1, 1), (TQxRGB{ch(255, 0), ch(50, 100), ch(0, 200)}));
  EXPECT_EQ(AlphaAt(&d, 1, 1), uint8_t(std::nearbyint(A * 255)));
}

TEST(MergeLayers, BlendOperationAndMaskLayer) {
  auto a = SolidLayer(4, 2, TQxRGB{40, 80, 120});
  auto b = SolidLayer(4, 2, TQxRGB{100, 100, 100});
  b->BlendOperation = 3;
  auto m = std::make_unique<TQxLayer>(nullptr, new TQxBitmap(2, 2, TQxPixelFormat::qx8g), true);
  m->Bitmap->Fill(255);
  m->PosX = 2;  // covers columns 2 and 3 only
  TQxBitmap d;
  QxMergeLayers(a.get(), b.get(), m.get(), &d, TResampleFilter::rfNone, 0, false);
  TQxRGB blended{40, 80, 120};
  QxBlendPixel(TQxRGB{100, 100, 100}, blended, 3, 0);
  EXPECT_EQ(Px(&d, 3, 0), blended);
  EXPECT_EQ(Px(&d, 0, 0), (TQxRGB{40, 80, 120}));  // no mask there: layer 2 is hidden
  EXPECT_FALSE(d.HasAlphaChannel());
}

TEST(MergeLayers, NegativePositionsShiftBothLayers) {
  auto a = SolidLayer(4, 4, TQxRGB{1, 1, 1});
  auto b = SolidLayer(4, 4, TQxRGB{2, 2, 2});
  b->PosX = -3;
  TQxBitmap d;
  QxMergeLayers(a.get(), b.get(), nullptr, &d, TResampleFilter::rfNone, 0, false);
  EXPECT_EQ(d.Width(), 7);
  EXPECT_EQ(Px(&d, 0, 0), (TQxRGB{2, 2, 2}));
  EXPECT_EQ(Px(&d, 6, 0), (TQxRGB{1, 1, 1}));
  EXPECT_EQ(Px(&d, 3, 0), (TQxRGB{2, 2, 2}));
}

// Every pair of alpha values, over colours that put the weighted mean near half steps, gives exactly what
// the over operator computed in double precision and rounded half to even gives.
TEST(MergeLayers, EveryAlphaPairMatchesTheOverOperatorExactly) {
  constexpr int32_t N = 256;
  auto a = std::make_unique<TQxLayer>(nullptr, new TQxBitmap(N, N, TQxPixelFormat::qx24RGB), true);
  auto b = std::make_unique<TQxLayer>(nullptr, new TQxBitmap(N, N, TQxPixelFormat::qx24RGB), true);
  for (int32_t y = 0; y < N; ++y)
    for (int32_t x = 0; x < N; ++x) {
      a->Bitmap->SetPixel24(x, y, TQxRGB{uint8_t(x), uint8_t(255 - y), uint8_t(x * 3 + y)});
      b->Bitmap->SetPixel24(x, y, TQxRGB{uint8_t(y), uint8_t(x ^ y), uint8_t(7 * x + 1)});
      a->Bitmap->GetAlphaChannel()->SetPixel8(x, y, uint8_t(x));
      b->Bitmap->GetAlphaChannel()->SetPixel8(x, y, uint8_t(y));
    }
  TQxBitmap d;
  QxMergeLayers(a.get(), b.get(), nullptr, &d, TResampleFilter::rfNone, 0, false);
  ASSERT_TRUE(d.HasAlphaChannel());
  int32_t wrong = 0;
  for (int32_t y = 0; y < N; ++y)
    for (int32_t x = 0; x < N; ++x) {
      const TQxRGB p1 = a->Bitmap->GetPixel24(x, y), p2 = b->Bitmap->GetPixel24(x, y);
      const double f1 = x / 255.0, f2 = y / 255.0, t = (1 - f2) * f1, A = f2 + t;
      auto ch = [&](uint8_t c2, uint8_t c1) {
        return A == 0 ? c2 : uint8_t(std::clamp(std::nearbyint((c2 * f2 + c1 * t) / A), 0.0, 255.0));
      };
      const TQxRGB want{ch(p2.b, p1.b), ch(p2.g, p1.g), ch(p2.r, p1.r)};
      if (!(Px(&d, x, y) == want) || AlphaAt(&d, x, y) != uint8_t(std::nearbyint(A * 255))) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// Layers in formats other than 24-bit and 1-bit are read as what they show, not as 1-bit rows.
TEST(MergeLayers, GrayAndWideLayersAreConvertedFirst) {
  const TQxPixelFormat Formats[] = {TQxPixelFormat::qx8g, TQxPixelFormat::qx16g, TQxPixelFormat::qxRGB48};
  for (TQxPixelFormat F : Formats) {
    auto a = SolidLayer(4, 2, TQxRGB{0, 0, 0});
    auto b = std::make_unique<TQxLayer>(nullptr, new TQxBitmap(2, 2, TQxPixelFormat::qx24RGB), true);
    b->Bitmap->Fill(0x808080);
    b->Bitmap->SetPixelFormat(F);
    b->PosX = 2;
    TQxBitmap d;
    QxMergeLayers(a.get(), b.get(), nullptr, &d, TResampleFilter::rfNone, 0, false);
    const TQxRGB got = Px(&d, 3, 1);
    EXPECT_NEAR(got.r, 128, 1) << int(F);
    EXPECT_EQ(got.r, got.g) << int(F);
    EXPECT_EQ(got.g, got.b) << int(F);
  }
}

// Attaching a caller's bitmap and detaching it again: the layer's own bitmap is freed when replaced (the
// leak checker of the sanitizer build sees one that is not), the caller's is never freed by the view.
TEST(ViewLayers, AttachAndDetachExternalBitmaps) {
  auto v = MakeView(40, 30, 100, 100);
  v->AttachExternalBitmap(nullptr);  // frees the layer's own 40 x 30 picture
  EXPECT_EQ(v->CurrentBitmap()->Width(), 0);
  EXPECT_TRUE(v->CurrentLayer()->OwnsBitmap);
  TQxBitmap mine;
  mine.Allocate(7, 5, TQxPixelFormat::qx24RGB);
  v->AttachExternalBitmap(&mine);
  EXPECT_EQ(v->CurrentBitmap(), &mine);
  EXPECT_FALSE(v->CurrentLayer()->OwnsBitmap);
  v->AttachExternalBitmap(nullptr);
  EXPECT_NE(v->CurrentBitmap(), &mine);
  EXPECT_EQ(mine.Width(), 7);
  v.reset();
  EXPECT_EQ(mine.Height(), 5);
}

// Detaching frees the layer's own picture; the view's I/O and processing components must follow to the new
// one (the sanitizer build sees a use of the freed bitmap otherwise).
TEST(ViewLayers, DetachingTellsTheViewsComponents) {
  auto v = MakeView(40, 30, 100, 100);
  TQuillotIO* io = v->GetIO();
  TQuillotProc* proc = v->GetProc();
  v->AttachExternalBitmap(nullptr);
  EXPECT_EQ(io->WorkBitmap(), v->CurrentBitmap());
  EXPECT_EQ(proc->WorkBitmap(), v->CurrentBitmap());
  TQxBitmap src(6, 4, TQxPixelFormat::qx24RGB);
  src.Fill(0x204060);
  TMemoryStream bmp;
  TQuillotIO writer;
  writer.AttachQxBitmap(&src);
  writer.SaveToStream(bmp, qxffBMP);
  bmp.SetPosition(0);
  io->LoadFromStream(bmp);
  EXPECT_EQ(v->CurrentBitmap()->Width(), 6);
  proc->Flip(0);
}

// A linked view shows the main view's current bitmap object itself: whatever takes that bitmap away from the
// main view (removing, clearing, replacing or freeing the shown layer) hands the linked view the new one
// before anything reads the old one.
TEST(ViewLayers, LinkedViewFollowsTheShownBitmapWhenItGoes) {
  struct Case {
    const char* Name;
    std::function<void(TQuillotView*, TQxBitmap* Outside)> Act;
  };
  const Case cases[] = {
      {"remove the shown layer", [](TQuillotView* V, TQxBitmap*) { V->RemoveLayer(1); }},
      {"clear the layers", [](TQuillotView* V, TQxBitmap*) { V->ClearLayers(); }},
      {"replace by an outside bitmap", [](TQuillotView* V, TQxBitmap* Outside) { V->AttachExternalBitmap(Outside); }},
      {"free the shown bitmap", [](TQuillotView* V, TQxBitmap*) { V->AttachExternalBitmap(nullptr); }},
      {"replace every layer",
       [](TQuillotView* V, TQxBitmap*) {
         std::vector<TQxLayer*> fresh{new TQxLayer(nullptr, new TQxBitmap(8, 6, TQxPixelFormat::qx24RGB), true)};
         V->AdoptLayers(fresh, true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto main = MakeView(40, 30, 80, 60);
    auto linked = MakeView(1, 1, 40, 30);
    TQxBitmap outside(12, 9, TQxPixelFormat::qx24RGB);
    main->AddLayer();
    main->CurrentBitmap()->Allocate(16, 12, TQxPixelFormat::qx24RGB);
    main->SetLinkedView(linked.get(), 2);
    ASSERT_EQ(linked->CurrentBitmap(), main->CurrentBitmap());
    c.Act(main.get(), &outside);
    EXPECT_EQ(linked->CurrentBitmap(), main->CurrentBitmap());
    linked->SyncLayers();
    EXPECT_EQ(linked->ImageWidth(), main->CurrentBitmap()->Width());
    linked->UpdateView();
    linked->PaintView();
    main->SetLinkedView(nullptr, 0);
    EXPECT_NE(linked->CurrentBitmap(), main->CurrentBitmap());
  }
}

// The linked view's own current layer may change after the link (a layer added to it): the layer that
// shows the main view's bitmap is the one that follows it and is given its own bitmap back on unlink,
// and the linked view's added layer keeps its bitmap throughout.
TEST(ViewLayers, LinkedViewFollowsWithTheLayerThatShowsTheBitmap) {
  auto main = MakeView(40, 30, 80, 60);
  auto linked = MakeView(1, 1, 40, 30);
  main->AddLayer();
  main->CurrentBitmap()->Allocate(16, 12, TQxPixelFormat::qx24RGB);
  main->SetLinkedView(linked.get(), 2);
  linked->AddLayer();
  TQxBitmap* own = linked->CurrentBitmap();
  ASSERT_NE(own, main->CurrentBitmap());
  main->RemoveLayer(1);  // frees the bitmap the link showed
  main->SetCurrentLayer(0);
  linked->SyncLayers();
  EXPECT_EQ(linked->GetLayer(0)->Bitmap, main->CurrentBitmap());
  EXPECT_EQ(linked->GetLayer(1)->Bitmap, own);
  linked->UpdateView();
  linked->PaintView();
  main->SetLinkedView(nullptr, 0);
  linked->SyncLayers();
  EXPECT_NE(linked->GetLayer(0)->Bitmap, main->CurrentBitmap());
  EXPECT_TRUE(linked->GetLayer(0)->OwnsBitmap);
  EXPECT_EQ(linked->GetLayer(1)->Bitmap, own);
  main.reset();
  linked->UpdateView();
  linked->PaintView();
}

// A link that would close a ring of views (a view linked to itself, or to a view whose links lead back to
// it) is refused and the links stay as they were: each view's update updates the view it links, so a ring
// would update round it without end.
TEST(ViewLayers, ALinkThatClosesARingOfViewsIsRefused) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    std::fputs("a ring of linked views updates without end\n", stderr);
    std::abort();
  });
  struct Case {
    const char* Name;
    std::vector<std::pair<int, int>> Links;  // made in order; the last one closes the ring
    int Before;                              // what the last link's view linked before it (-1: nothing)
  };
  const Case cases[] = {
      {"a view to itself", {{0, 0}}, -1},
      {"two views to each other", {{0, 1}, {1, 0}}, -1},
      {"the first of two made last", {{1, 0}, {0, 1}}, -1},
      {"three views round", {{0, 1}, {1, 2}, {2, 0}}, -1},
      {"a linked view relinked into the ring", {{0, 1}, {1, 2}, {2, 3}, {2, 0}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::unique_ptr<TQuillotView>> views;
    for (int i = 0; i < 4; ++i) views.push_back(MakeView(40 + i, 30, 80, 60));
    auto at = [&](int i) { return i < 0 ? nullptr : views[size_t(i)].get(); };
    for (size_t k = 0; k + 1 < c.Links.size(); ++k) at(c.Links[k].first)->SetLinkedView(at(c.Links[k].second), 0);
    std::vector<TQuillotView*> before;
    for (auto& v : views) before.push_back(v->LinkedView());
    const auto [from, to] = c.Links.back();
    at(from)->SetLinkedView(at(to), 0);
    for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(views[i]->LinkedView(), before[i]) << "view " << i;
    EXPECT_EQ(at(from)->LinkedView(), at(c.Before));
    // The views still update and paint, and the link they keep still shows the main view's picture.
    for (auto& v : views) {
      v->UpdateView();
      v->PaintView();
      if (v->LinkedView()) {
        EXPECT_EQ(v->LinkedView()->CurrentBitmap(), v->CurrentBitmap());
      }
    }
    for (auto& v : views) v->SetLinkedView(nullptr, 0);
  }
  done.set_value();
}

// A view freed while a component of its own or another's reads a picture into it on a worker: the view
// says it goes before it frees anything, and the component stops its reader and waits for it there.
TEST(ViewLayers, AViewFreedWhileAComponentLoadsIntoItWaitsForTheWorker) {
  qvio::ScopedTempDir Dir;
  const std::string File = Dir.Path + "/pic.png";
  {
    TQxBitmap B(160, 120, TQxPixelFormat::qx24RGB);
    B.Fill(0x336699);
    TQuillotIO W(&B);
    W.SaveToFile(File);
    ASSERT_FALSE(W.Aborting);
  }
  auto* V = new TQuillotView(nullptr);
  std::atomic<bool> going{false}, reading{false};
  // Registered before the component's, so it hears first that the view goes.
  V->AddBitmapChangeCallback([&going](void*, TQxView*, bool Destroying) { going = going || Destroying; }, nullptr);
  TQuillotIO IO(static_cast<TComponent*>(nullptr));
  IO.SetAttachedQuillot(V);
  IO.AsyncMode = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The worker holds in its first progress report until the view is going.
  IO.OnProgress = [&](TObject*, int32_t) {
    reading = true;
    while (!going && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  IO.LoadFromFile(File);
  while (!reading && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(reading);
  delete V;
  EXPECT_EQ(IO.PendingWorkers(), 0);
  IO.WaitThreads(false);
  EXPECT_EQ(IO.AttachedQuillot(), nullptr);
  EXPECT_TRUE(IO.Aborting);
}

// A view that follows its linked view's rectangle, zooms round a point or takes the linked view's wheel runs
// handlers of both views; one of them may free either view. The road ends there, and the view left behind
// is unlinked, holds no lock and still updates.
TEST(ViewLayers, AHandlerMayFreeEitherLinkedViewWhileTheyFollowEachOther) {
  enum class Road { Follow, ZoomAroundPoint, Wheel };
  struct Row {
    const char* Name;
    Road By;
    bool FreesMain;  // else the linked view
  };
  const Row rows[] = {
      {"following: linked view's handler frees the main view", Road::Follow, true},
      {"following: linked view's handler frees itself", Road::Follow, false},
      {"zoom round a point: main view's handler frees the linked view", Road::ZoomAroundPoint, false},
      {"zoom round a point: main view's handler frees itself", Road::ZoomAroundPoint, true},
      {"linked wheel: zoom handler frees the linked view", Road::Wheel, false},
      {"linked wheel: zoom handler frees the main view", Road::Wheel, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    TQuillotView* v = MakeView(400, 300, 300, 200).release();
    TQuillotView* b = MakeView(10, 10, 100, 80).release();
    v->SetLinkedView(b, 1);
    v->SetZoom(200);
    v->PaintView();
    bool armed = false, ran = false;
    auto drop = [&] {
      if (!armed || ran) return;
      ran = true;
      TQuillotView*& gone = r.FreesMain ? v : b;
      delete gone;
      gone = nullptr;
    };
    switch (r.By) {
      case Road::Follow:
        // A ratio of its own: the follow's reset of it updates the linked view, running its handler.
        b->SetSelectionRatio(1.5);
        b->OnViewChanging = [&](TObject*, int32_t, double) { drop(); };
        break;
      case Road::ZoomAroundPoint:
        v->OnViewChanging = [&](TObject*, int32_t, double) { drop(); };
        break;
      case Road::Wheel:
        v->OnZoomIn = [&](TObject*, double&) { drop(); };
        v->OnZoomOut = v->OnZoomIn;
        break;
    }
    armed = true;
    bool handled = false;
    switch (r.By) {
      case Road::Follow: v->SetViewOrigin(50, 40); break;
      case Road::ZoomAroundPoint: v->ZoomAroundPoint(50, 50, 250, false); break;
      case Road::Wheel: v->ZoomFromLinkedWheel(b, TShiftState(), 120, TPoint{20, 20}, handled); break;
    }
    EXPECT_TRUE(ran);
    TQuillotView* left = v ? v : b;
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(r.FreesMain ? v : b, nullptr);
    EXPECT_EQ(left->LinkedView(), nullptr);
    EXPECT_EQ(left->PaintLock(), 0);
    EXPECT_EQ(left->UpdateLock(), 0);
    left->OnViewChanging = nullptr;
    left->OnZoomIn = left->OnZoomOut = nullptr;
    left->SetZoom(150);
    left->UpdateView();
    left->PaintView();
    delete left;
  }
}

// A handler told of the bitmap change an added layer makes may change the layers, put a picture into the
// new layer (on its own thread or through a worker) or free the view. The layers it leaves keep their
// pictures and alpha, the new layer starts as the background colour unless the handler put something in
// it, and nothing is cleared behind the handler's back. In memory, in a temporary file and in a platform
// bitmap.
TEST(ViewLayers, AHandlerRunWhileALayerIsAddedLeavesEveryPictureItKept) {
  qvio::ScopedTempDir Dir;
  const std::string Png = Dir / "blue.png";
  {
    TQxBitmap B(16, 8, TQxPixelFormat::qx24RGB);
    B.Fill(0xFF0000);  // blue
    TQuillotIO W(&B);
    W.SaveToFile(Png);
    ASSERT_FALSE(W.Aborting);
  }
  enum class Act { MakesBaseCurrent, RemovesTheNew, RemovesTheOneBelow, AddsAnother, Loads, LoadsOnAWorker, FreesView };
  struct Row {
    const char* Name;
    Act By;
  };
  const Row rows[] = {
      {"makes the base layer current", Act::MakesBaseCurrent},
      {"removes the new layer", Act::RemovesTheNew},
      {"removes the layer below it", Act::RemovesTheOneBelow},
      {"adds another layer", Act::AddsAnother},
      {"loads a picture into the view", Act::Loads},
      {"loads a picture on a worker and waits", Act::LoadsOnAWorker},
      {"frees the view", Act::FreesView},
  };
  enum class Storage { Memory, File, Platform };
  const TColor Background = 0x00336699;
  const TQxRGB BackgroundPx{0x33, 0x66, 0x99};
  auto Pixels = [](TQxBitmap* B) {
    std::vector<uint8_t> v = qvio::RgbOf(*B);
    if (B->HasAlphaChannel()) {
      const std::vector<uint8_t> a = qvio::AlphaOf(*B);
      v.insert(v.end(), a.begin(), a.end());
    }
    return v;
  };
  for (const Storage s : {Storage::Memory, Storage::File, Storage::Platform})
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.Name << ", storage " << int(s));
      TQuillotView* v = MakeView(20, 10, 50, 50).release();
      v->SetLegacyBitmap(s == Storage::Platform);
      if (s == Storage::File) v->CurrentBitmap()->SetLocation(TQxLocation::qxFile);
      v->SetBackground(Background);
      v->CurrentBitmap()->Fill(0x0000FF);
      v->CurrentBitmap()->GetAlphaChannel()->Fill(77);
      TQxLayer* base = v->GetLayer(0);
      TQxLayer* below = v->GetLayer(v->AddLayer());
      below->Bitmap->Fill(0x00FF00);
      const std::vector<uint8_t> baseWas = Pixels(base->Bitmap), belowWas = Pixels(below->Bitmap);
      TQuillotIO loader(static_cast<TComponent*>(nullptr));
      loader.SetAttachedQuillot(v);
      loader.AsyncMode = r.By == Act::LoadsOnAWorker;
      bool armed = true, freed = false;
      TQxLayer* added = nullptr;
      v->AddBitmapChangeCallback(
          [&](void*, TQxView*, bool Destroying) {
            if (Destroying || !armed) return;
            armed = false;
            added = v->CurrentLayer();
            switch (r.By) {
              case Act::MakesBaseCurrent: v->SetCurrentLayer(0); break;
              case Act::RemovesTheNew: v->RemoveLayer(2); break;
              case Act::RemovesTheOneBelow: v->RemoveLayer(1); break;
              case Act::AddsAnother: v->AddLayer(); break;
              case Act::Loads:
              case Act::LoadsOnAWorker:
                loader.LoadFromFile(Png);
                loader.WaitThreads(false);
                EXPECT_FALSE(loader.Aborting);
                break;
              case Act::FreesView:
                freed = true;
                delete v;
                break;
            }
          },
          nullptr);
      v->AddLayer();
      ASSERT_FALSE(armed);
      if (freed) {
        EXPECT_EQ(loader.AttachedQuillot(), nullptr);
        continue;
      }
      v->SyncLayers();
      EXPECT_EQ(Pixels(base->Bitmap), baseWas) << "the base layer";
      if (r.By != Act::RemovesTheOneBelow) {
        EXPECT_EQ(Pixels(below->Bitmap), belowWas) << "the layer below";
      }
      const auto layers = v->LayerList();
      const bool kept = std::find(layers.begin(), layers.end(), added) != layers.end();
      EXPECT_EQ(kept, r.By != Act::RemovesTheNew);
      if (kept) {
        TQxBitmap* b = added->Bitmap;
        EXPECT_FALSE(b->HasAlphaChannel());
        const bool loaded = r.By == Act::Loads || r.By == Act::LoadsOnAWorker;
        ASSERT_EQ(b->Width(), loaded ? 16 : 20);
        ASSERT_EQ(b->Height(), loaded ? 8 : 10);
        const TQxRGB want = loaded ? TQxRGB{0xFF, 0, 0} : BackgroundPx;
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{b->Width() - 1, b->Height() - 1}}) {
          EXPECT_EQ(Px(b, x, y), want) << "the new layer at " << x << "," << y;
        }
      }
      loader.SetAttachedQuillot(nullptr);
      delete v;
    }
}

// A bitmap-change callback that frees the view as its picture moves into or out of a platform bitmap: the
// change ends there and nothing lays out or repaints the freed view (seen under AddressSanitizer).
TEST(ViewLayers, ACallbackThatFreesTheViewEndsAStorageChange) {
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "into a platform bitmap" : "out of a platform bitmap");
    TQuillotView* v = MakeView(30, 20, 60, 40).release();
    v->SetLegacyBitmap(!legacy);
    bool freed = false;
    struct Ctx {
      TQuillotView* V;
      bool& Freed;
    } ctx{v, freed};
    v->AddBitmapChangeCallback(
        [](void* D, TQxView*, bool Destroying) {
          auto* c = static_cast<Ctx*>(D);
          if (Destroying || c->Freed) return;
          c->Freed = true;
          delete c->V;
        },
        &ctx);
    v->SetLegacyBitmap(legacy);
    EXPECT_TRUE(freed);
  }
}
