// Layout, zoom tables, coordinate maps, origin limits, zoom setters, fitting, wheel and smooth scroll.
#include <limits>
#include <utility>
#include <vector>

#include "view_fixture.h"

// A 100 x 100 picture in a 400 x 300 client is centred at (400 - 100) / 2 = 150 and (300 - 100) /
// 2 = 100, and its largest origin is 0 on both axes.
TEST(ViewLayout, SmallImageIsCentredAndCannotScroll) {
  auto v = MakeView(100, 100, 400, 300);
  EXPECT_EQ(v->ImageLeft(), 150);
  EXPECT_EQ(v->ImageTop(), 100);
  int32_t mx = -1, my = -1;
  v->GetMaxViewOrigin(mx, my);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(my, 0);
  EXPECT_FALSE(v->IsScrollable());
}

// For 1000 x 500 in 400 x 300, the largest origin is 1000 - 400 + 1 = 601 across and 500 - 300 + 1
// = 201 down.
TEST(ViewLayout, LargestOriginCountsTheExtraPixelOnceTheImageOverflows) {
  auto v = MakeView(1000, 500, 400, 300);
  int32_t mx = 0, my = 0;
  v->GetMaxViewOrigin(mx, my);
  EXPECT_EQ(mx, 601);
  EXPECT_EQ(my, 201);

  // Origins are clamped to 0 .. largest origin.
  v->SetViewOrigin(-5, 10000);
  // -5 is raised to 0 and 10000 lowered to 201; each axis is clamped on its own.
  EXPECT_EQ(v->ViewOriginX(), 0);
  EXPECT_EQ(v->ViewOriginY(), 201);
  v->SetViewOrigin(700, 50);
  EXPECT_EQ(v->ViewOriginX(), 601);
  EXPECT_EQ(v->ViewOriginY(), 50);
}

TEST(ViewLayout, ApplyZoomKeepsTheBitmapPointUnderTheClientCentre) {
  auto v = MakeView(1000, 500, 400, 300);
  v->SetViewOrigin(100, 50);
  // At 100 % with origin (100, 50), the client centre (200, 150) shows bitmap point (300, 200). At
  // 200 % that point lies at (600, 400), so the origin becomes (600 - 200, 400 - 150) = (400,
  // 250).
  v->ApplyZoom(200);
  EXPECT_EQ(v->ViewOriginX(), 400);
  EXPECT_EQ(v->ViewOriginY(), 250);
  EXPECT_DOUBLE_EQ(v->ScaleX(), 2.0);
  EXPECT_DOUBLE_EQ(v->InvScaleY(), 0.5);
}

TEST(ViewZoomTables, FractionalZoomMapsEveryScreenColumnToABitmapColumn) {
  // 4 columns at 150 %: screen columns 0..5 show bitmap columns 0,0,1,2,2,3; the columns start at 0,2,3,5.
  auto v = MakeView(4, 4, 40, 40);
  v->SetZoom(150);
  ASSERT_EQ(v->ZoomedWidth(), 6);
  ASSERT_EQ(v->DestWidth(), 6);
  const int32_t l = v->ImageLeft();
  const std::vector<int32_t> cols = {0, 0, 1, 2, 2, 3};
  // Screen column d shows bitmap column floor(d * 100 / 150): for example, d = 4 gives 2.67, so
  // column 2.
  for (int32_t d = 0; d < 6; ++d) EXPECT_EQ(v->ScreenToBitmapX(l + d), cols[size_t(d)]) << "d=" << d;
  const std::vector<int32_t> starts = {0, 2, 3, 5};
  // Bitmap column c starts at screen column ceil(c * 1.5): c = 1 gives 1.5, so 2, and c = 3 gives
  // 4.5, so 5.
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(v->BitmapToScreenX(c), l + starts[size_t(c)]) << "c=" << c;
  // Outside the drawn area the formulas extrapolate.
  EXPECT_EQ(v->ScreenToBitmapX(l - 3), -2);
}

TEST(ViewZoomTables, ScrolledIntegerZoomMapsBothWays) {
  auto v = MakeView(1000, 500, 400, 300);
  v->SetZoom(200);
  v->SetViewOrigin(100, 40);
  // The extents and zoom tables are rebuilt here after the origin moves, before SourceLeft and the
  // maps are read.
  v->UpdateViewExtents();
  v->BuildZoomTables();
  // The first source column is the origin divided by the zoom factor: 100 / 2 = 50 across and 40 /
  // 2 = 20 down.
  EXPECT_EQ(v->SourceLeft(), 50);
  EXPECT_EQ(v->SourceTop(), 20);
  // For example, x = 7 gives (7 + 100) / 2 = 53.
  for (int32_t x : {0, 1, 7, 399}) EXPECT_EQ(v->ScreenToBitmapX(x), (x + 100) / 2) << x;
  for (int32_t y : {0, 3, 299}) EXPECT_EQ(v->ScreenToBitmapY(y), (y + 40) / 2) << y;
  for (int32_t c : {50, 51, 120}) EXPECT_EQ(v->BitmapToScreenX(c), c * 2 - 100) << c;
}

TEST(ViewZoomTables, ReducedZoomSkipsColumns) {
  auto v = MakeView(400, 200, 300, 300);
  v->SetZoom(50);
  ASSERT_EQ(v->ZoomedWidth(), 200);
  const int32_t l = v->ImageLeft();
  // The 200-pixel zoomed width is centred in 300: (300 - 200) / 2 = 50.
  EXPECT_EQ(l, 50);
  for (int32_t d : {0, 1, 99, 199}) EXPECT_EQ(v->ScreenToBitmapX(l + d), 2 * d) << d;
  // Bitmap columns 10 and 11 both land on screen column 5, since 11 * 0.5 = 5.5 rounds down;
  // screen column 5 shows bitmap column 10.
  EXPECT_EQ(v->BitmapToScreenX(10), l + 5);
  EXPECT_EQ(v->BitmapToScreenX(11), l + 5);
}

TEST(ViewZoom, InvalidOrUnchangedZoomOnlyAnnouncesTheRequest) {
  auto v = MakeView(200, 100, 100, 100);
  std::vector<std::pair<int32_t, double>> changing;
  int changes = 0;
  v->OnViewChanging = [&](TObject*, int32_t c, double z) { changing.emplace_back(c, z); };
  v->OnViewChange = [&](TObject*, int32_t) { ++changes; };
  // A negative or zero zoom, or the zoom already in use, each fire OnViewChanging once with kind 2
  // and the requested value. The zoom stays at 100 and OnViewChange never fires.
  for (double z : {-5.0, 0.0, 100.0}) {
    changing.clear();
    v->SetZoom(z);
    EXPECT_DOUBLE_EQ(v->ZoomX(), 100);
    ASSERT_EQ(changing.size(), 1u) << z;
    EXPECT_EQ(changing[0].first, 2);
    EXPECT_DOUBLE_EQ(changing[0].second, z);
  }
  EXPECT_EQ(changes, 0);
  // Only a real change, here to 50 %, fires OnViewChange, and it fires once.
  v->SetZoom(50);
  EXPECT_DOUBLE_EQ(v->ZoomY(), 50);
  EXPECT_EQ(changes, 1);
}

TEST(ViewZoom, AZoomTheNewPictureCannotTakeIsLoweredAndAnnounced) {
  auto v = MakeView(10, 10, 100, 100);
  std::vector<std::pair<int32_t, double>> changing;
  std::vector<int32_t> changes;
  v->OnViewChanging = [&](TObject*, int32_t c, double z) { changing.emplace_back(c, z); };
  v->OnViewChange = [&](TObject*, int32_t c) { changes.push_back(c); };
  // A request beyond the largest zoom is announced as the zoom that is used.
  v->SetZoom(1e7);
  ASSERT_EQ(changing.size(), 1u);
  EXPECT_DOUBLE_EQ(changing[0].second, TQuillotView::MaxZoom);
  EXPECT_DOUBLE_EQ(v->ZoomX(), TQuillotView::MaxZoom);
  // A far wider picture cannot be shown that large: the zoom comes down with both events.
  changing.clear();
  changes.clear();
  // At 100000 pixels wide, the zoom must keep the zoomed width at MaxZoomedSize, so it drops to
  // MaxZoomedSize * 100 / 100000 on both axes. OnViewChanging reports kind 2 with that value, and
  // OnViewChange reports kind 1.
  v->CurrentBitmap()->Allocate(100000, 10, TQxPixelFormat::qx24RGB);
  v->UpdateView();
  const double lowered = TQuillotView::MaxZoomedSize * 100.0 / 100000;
  EXPECT_DOUBLE_EQ(v->ZoomX(), lowered);
  EXPECT_DOUBLE_EQ(v->ZoomY(), lowered);
  ASSERT_EQ(changing.size(), 1u);
  EXPECT_EQ(changing[0].first, 2);
  EXPECT_DOUBLE_EQ(changing[0].second, lowered);
  EXPECT_EQ(changes, std::vector<int32_t>{1});
  // Updating again changes nothing and says nothing.
  v->UpdateView();
  EXPECT_EQ(changes.size(), 1u);
}

TEST(ViewZoom, AxisSettersChangeOneAxis) {
  auto v = MakeView(200, 100, 100, 100);
  v->SetZoomX(200);
  EXPECT_DOUBLE_EQ(v->ZoomX(), 200);
  EXPECT_DOUBLE_EQ(v->ZoomY(), 100);
  v->SetZoomY(25);
  EXPECT_DOUBLE_EQ(v->ZoomX(), 200);
  EXPECT_DOUBLE_EQ(v->ZoomY(), 25);
  // 200 pixels at 200 % give 400, and 100 pixels at 25 % give 25.
  EXPECT_EQ(v->ZoomedWidth(), 400);
  EXPECT_EQ(v->ZoomedHeight(), 25);
}

// One row of automatic zoom: the picture size, which of the fit, shrink and stretch switches are
// on, and the zoom expected on both axes.
struct AutoZoomCase {
  int32_t W, H;
  bool Fit, Shrink, Stretch;
  double Zoom;
};

TEST(ViewZoom, AutomaticZoomTable) {
  const AutoZoomCase cases[] = {
      {2000, 1000, false, true, false, 25},   // wider than the client: shrink, width decides
      {2000, 1000, false, false, true, 100},  // stretch alone never reduces
      {100, 50, false, false, true, 500},     // smaller: stretched until the width fills
      {100, 50, false, true, false, 100},     // shrink alone never enlarges
      {1, 1, true, false, false, 100},        // a 1 x 1 picture stays at 100 %
      {200, 1000, true, false, false, 50},    // taller: the height decides
  };
  for (const AutoZoomCase& c : cases) {
    // Each picture is laid out in a 500 x 500 client, so where the switches allow it the zoom is
    // min(500 / W, 500 / H) * 100. For example, 2000 x 1000 gives min(25, 50) = 25.
    auto v = MakeView(c.W, c.H, 500, 500);
    v->SetAutoFit(c.Fit);
    v->SetAutoShrink(c.Shrink);
    v->SetAutoStretch(c.Stretch);
    v->UpdateView();
    EXPECT_DOUBLE_EQ(v->ZoomX(), c.Zoom) << c.W << "x" << c.H;
    EXPECT_DOUBLE_EQ(v->ZoomY(), c.Zoom);
  }
}

TEST(ViewZoom, FitZoomUsesTheOuterSizeLessTheBorder) {
  auto v = MakeView(1000, 500, 400, 300);
  EXPECT_DOUBLE_EQ(v->GetFitZoom(), 40);  // min(400 / 10, 300 / 5)
  v->ZoomToFit();
  EXPECT_DOUBLE_EQ(v->ZoomX(), 40);
  EXPECT_EQ(v->ZoomedWidth(), 400);
  // The zoomed height 500 * 0.4 = 200 is centred in 300: (300 - 200) / 2 = 50.
  EXPECT_EQ(v->ImageTop(), 50);
}

TEST(ViewWheel, DefaultWheelZoomsByEightPercentAndNotWhileFitting) {
  auto v = MakeView(200, 100, 100, 100);
  // A positive delta of 120 zooms out by 8 % of the current zoom, and a negative one zooms in: 100
  // becomes 92 or 108, and 200 becomes 184.
  v->ApplyWheel(120, 50, 50, false);
  EXPECT_DOUBLE_EQ(v->ZoomX(), 92);
  v->SetZoom(100);
  v->ApplyWheel(-120, 50, 50, false);
  EXPECT_DOUBLE_EQ(v->ZoomX(), 108);
  v->SetZoom(200);
  v->ApplyWheel(120, 50, 50, false);
  EXPECT_DOUBLE_EQ(v->ZoomX(), 184);

  double asked = 0;
  v->OnZoomOut = [&](TObject*, double& z) {
    asked = z;
    z = 150;
  };
  // OnZoomOut receives the zoom the wheel proposes, 169 here, and the value it writes back, 150,
  // is the one applied.
  v->ApplyWheel(120, 50, 50, false);
  EXPECT_DOUBLE_EQ(asked, 184 - 15);
  EXPECT_DOUBLE_EQ(v->ZoomX(), 150);

  v->SetAutoFit(true);
  // With AutoFit on, the wheel leaves the zoom unchanged.
  v->ApplyWheel(120, 50, 50, false);
  EXPECT_DOUBLE_EQ(v->ZoomX(), 150);
}

TEST(ViewWheel, ScrollActionMovesTheOrigin) {
  auto v = MakeView(1000, 1000, 200, 100);
  // WheelAction 1 makes the wheel scroll instead of zoom.
  v->WheelParams()->WheelAction = 1;
  v->ApplyWheel(-120, 0, 0, false);  // towards the user: down by 8 % of the client height
  EXPECT_EQ(v->ViewOriginY(), 8);
  v->ApplyWheel(-120, 0, 0, true);  // Ctrl: horizontally
  // With Ctrl, the step is 8 % of the client width 200, that is 16.
  EXPECT_EQ(v->ViewOriginX(), 16);
}

TEST(ViewScroll, SmoothScrollHalvesToEvenAndStopsWhenAStepDoesNotMove) {
  auto v = MakeView(1000, 300, 400, 300);
  // Each step moves by the remaining distance divided by 8, rounded half to even. So 100 / 8 =
  // 12.5 gives 12, 88 / 8 = 11 gives 23, and 52 / 8 = 6.5 gives 6. At 96 the remaining 4 / 8 = 0.5
  // rounds to 0, so scrolling stops there.
  v->SmoothScrollTo(100, 0);
  std::vector<int32_t> seen{v->ViewOriginX()};
  while (v->SmoothScrolling() && seen.size() < 100) {
    v->SmoothScrollStep();
    // Only positions that differ from the last one are recorded, so a step that does not move adds
    // nothing.
    if (v->ViewOriginX() != seen.back()) seen.push_back(v->ViewOriginX());
  }
  const std::vector<int32_t> expected = {12, 23, 33, 41, 48, 54, 60, 65, 69, 73, 76, 79,
                                         82, 84, 86, 88, 90, 91, 92, 93, 94, 95, 96};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(v->SmoothScrolling());
}

TEST(ViewScroll, ScrollRequestsByKind) {
  auto v = MakeView(1000, 1000, 200, 100);
  // Kind 3 moves down one line, 1 pixel here; kind 5 moves a page, the client height of 100. Kind
  // 1 goes to the largest origin and kind 2 back to 0.
  v->ScrollVertical(3, 0);
  EXPECT_EQ(v->ViewOriginY(), 1);
  v->ScrollVertical(5, 0);
  EXPECT_EQ(v->ViewOriginY(), 101);
  v->ScrollVertical(1, 0);
  int32_t mx = 0, my = 0;
  v->GetMaxViewOrigin(mx, my);
  EXPECT_EQ(v->ViewOriginY(), my);
  v->ScrollVertical(2, 0);
  EXPECT_EQ(v->ViewOriginY(), 0);
  // With LineAmount 10, a horizontal line step moves 10 pixels; kind 0 then sets the origin to the
  // given position, 55.
  v->HorzScrollParams()->LineAmount = 10;
  v->ScrollHorizontal(3, 0);
  EXPECT_EQ(v->ViewOriginX(), 10);
  v->ScrollHorizontal(0, 55);
  EXPECT_EQ(v->ViewOriginX(), 55);
}

TEST(ViewUpdate, LockedUpdateDoesNothingButClearsTheChangeKind) {
  auto v = MakeView(100, 100, 400, 300);
  v->IncUpdateLock();
  v->CurrentBitmap()->Allocate(300, 100, TQxPixelFormat::qx24RGB);
  v->ChangeKind = 2;
  // Under the lock, UpdateView only clears ChangeKind: the layout still reflects the old 100-wide
  // picture at left 150.
  v->UpdateView();
  EXPECT_EQ(v->ChangeKind, 0);
  EXPECT_EQ(v->ImageLeft(), 150);
  // Releasing the lock with an update lays out the 300-wide picture at (400 - 300) / 2 = 50.
  v->DecUpdateLockAndUpdate();
  EXPECT_EQ(v->ImageLeft(), 50);
  // A further DecUpdateLock leaves the count at 0 rather than below it.
  v->DecUpdateLock();
  EXPECT_EQ(v->UpdateLock(), 0);
}

TEST(ViewUpdate, PaintLockCountsDownToZeroOnly) {
  auto v = MakeView(10, 10, 40, 40);
  v->IncPaintLock();
  v->IncPaintLock();
  EXPECT_EQ(v->DecPaintLock(), 1);
  EXPECT_EQ(v->DecPaintLockAndUpdate(), 0);
  // At zero, DecPaintLock returns 0 again instead of going negative.
  EXPECT_EQ(v->DecPaintLock(), 0);
}

// Repeated zooming in or out by every road stops where the zoom tables and zoomed sizes stay sound.
TEST(ViewZoom, EveryRoadStopsAtTheZoomBounds) {
  using Step = void (*)(TQuillotView&, bool In);
  // Four ways of zooming, each run 400 times in and then 800 times out, starting from the fitted
  // zoom of a 6000 x 4000 picture.
  const std::pair<const char*, Step> roads[] = {
      {"buttons", [](TQuillotView& v, bool In) { v.SetZoom(v.ZoomX() * (In ? 1.2 : 0.8)); }},
      {"wheel at cursor",
       [](TQuillotView& v, bool In) {
         v.WheelParams()->ZoomAtCursor = 1;
         v.WheelParams()->StepKind = 1;
         v.WheelParams()->StepSize = 50;
         v.ApplyWheel(In ? -120 : 120, 10, 10, false);
       }},
      {"about a point", [](TQuillotView& v, bool In) { v.ZoomAroundPoint(30, 20, v.ZoomX() * (In ? 3 : 0.25), false); }},
      {"axis setters",
       [](TQuillotView& v, bool In) {
         v.SetZoomX(v.ZoomX() * (In ? 4 : 0.2));
         v.SetZoomY(v.ZoomY() * (In ? 4 : 0.2));
       }},
  };
  for (const auto& [name, step] : roads) {
    auto v = MakeView(6000, 4000, 320, 240);
    v->ZoomToFit();
    for (int i = 0; i < 400; ++i) ASSERT_NO_THROW(step(*v, true)) << name;
    EXPECT_LE(v->ZoomedWidth(), TQuillotView::MaxZoomedSize) << name;
    // For a 6000-wide picture, zooming in stops within MaxZoomedSize yet above a million zoomed
    // pixels.
    EXPECT_GT(v->ZoomedWidth(), 1000000) << name;
    // One entry per zoomed pixel, and the client's width and a zoomed picture pixel beyond.
    EXPECT_LE(v->ColumnOfX().size(), size_t(TQuillotView::MaxZoomedSize) + 320 + 700 + 2) << name;
    EXPECT_GT(v->ScreenToBitmapX(319), 0) << name;
    for (int i = 0; i < 800; ++i) ASSERT_NO_THROW(step(*v, false)) << name;
    // Zooming out stops at MinZoom, with a zoomed width that is not negative.
    EXPECT_GE(v->ZoomX(), TQuillotView::MinZoom) << name;
    EXPECT_GE(v->ZoomedWidth(), 0) << name;
    // At the least zoom a side is still one pixel, so the zoomed and shown widths may each round up to 1.
    EXPECT_LE(v->XOfColumn().size(), size_t(2 * 6000 + 3 * 100 / TQuillotView::MinZoom + 4)) << name;
  }

  auto v = MakeView(6000, 4000, 320, 240);
  // A huge or infinite request sets the zoom to the largest a 6000-wide picture can take,
  // MaxZoomedSize * 100 / 6000, and a NaN request afterwards leaves it there.
  v->SetZoom(1e300);
  EXPECT_DOUBLE_EQ(v->ZoomX(), TQuillotView::MaxZoomedSize * 100.0 / 6000);
  v->SetZoom(std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(v->ZoomY(), TQuillotView::MaxZoomedSize * 100.0 / 6000);
  v->SetZoom(std::numeric_limits<double>::quiet_NaN());
  EXPECT_DOUBLE_EQ(v->ZoomX(), TQuillotView::MaxZoomedSize * 100.0 / 6000);
  // A tiny positive zoom is raised to MinZoom.
  v->ApplyZoom(1e-9);
  EXPECT_DOUBLE_EQ(v->ZoomX(), TQuillotView::MinZoom);

  // A zoom that suits a small picture is lowered when a large one takes its place.
  auto s = MakeView(10, 10, 320, 240);
  s->SetZoom(TQuillotView::MaxZoom);
  EXPECT_DOUBLE_EQ(s->ZoomX(), TQuillotView::MaxZoom);
  // Once a 60000-wide picture replaces the 10 x 10 one, UpdateView lowers the MaxZoom setting so
  // the zoomed width stays within MaxZoomedSize.
  s->CurrentBitmap()->Allocate(60000, 10, TQxPixelFormat::qx24RGB);
  s->UpdateView();
  EXPECT_LE(s->ZoomedWidth(), TQuillotView::MaxZoomedSize);
}
