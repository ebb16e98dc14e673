// A picture with 1,000 vector objects: painting the view (drawn directly, and every object translucent
// text or shadowed so that each goes through the work bitmap), and writing and reading the objects stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/vector/text_control.h"
#include "imaging/vector/text_layout_parts.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"
#include "platform/ui/backends/headless/headless.h"

namespace {

std::unique_ptr<TQuillotVect> MakeView(int Count, bool Composited) {
  Headless::Use();
  auto v = std::make_unique<TQuillotVect>(nullptr);
  v->OffscreenMode = true;
  v->SetBounds(0, 0, 800, 600);
  v->GetQxBitmap()->Allocate(800, 600, TQxPixelFormat::qx24RGB);
  v->GetQxBitmap()->Fill(double(0xFFFFFF));
  const TQxVObjectKind kinds[] = {TQxVObjectKind::qvkLine, TQxVObjectKind::qvkBox, TQxVObjectKind::qvkEllipse,
                                  TQxVObjectKind::qvkText, TQxVObjectKind::qvkPolyline};
  for (int i = 0; i < Count; ++i) {
    TQxVObject o;
    o.Kind = kinds[i % 5];
    o.x1 = (i * 37) % 760, o.y1 = (i * 53) % 560;
    o.x2 = o.x1 + 10 + i % 30, o.y2 = o.y1 + 8 + i % 25;
    o.PenColor = TColor(i * 0x010203 & 0xFFFFFF);
    o.BrushStyle = i % 2 ? TBrushStyle::bsSolid : TBrushStyle::bsClear;
    o.BrushColor = 0x80C0FF;
    o.Text = "text";
    o.Font = TQxLogFont{-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
    if (o.Kind == TQxVObjectKind::qvkPolyline) {
      o.Points = {{0, 0}, {5, 9}, {10, 2}, {15, 8}};
      o.PointBounds = TRect(0, 0, 15, 9);
    }
    if (Composited) o.SoftShadow.Enabled = true, o.SoftShadow.OffsetX = o.SoftShadow.OffsetY = 3;
    v->AddObjectCopy(o);
  }
  return v;
}

void BM_PaintObjects(benchmark::State& State) {
  auto v = MakeView(int(State.range(0)), State.range(1) != 0);
  for (auto _ : State) {
    v->UpdateView();
    v->PaintView();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_PaintObjects)->Args({1000, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);

// Shadowed, blended objects spanning a tall picture with alpha (61 x 12801), drawn into it: with alpha the
// objects are also drawn over black and over white to learn what they cover.
void BM_DrawShadowedIntoTallPicture(benchmark::State& State) {
  Headless::Use();
  TQuillotVect v(nullptr);
  v.OffscreenMode = true;
  const TQxVObjectKind kinds[] = {TQxVObjectKind::qvkEllipse, TQxVObjectKind::qvkBox, TQxVObjectKind::qvkLine};
  for (int i = 0; i < 3; ++i) {
    TQxVObject o;
    o.Kind = kinds[i], o.x1 = 10 - i * 10, o.y1 = 20, o.x2 = 60, o.y2 = 12800, o.PenWidth = 3;
    o.BrushStyle = TBrushStyle::bsSolid, o.BrushColor = 0x40C080, o.Transparency = 200;
    o.BlendOperation = uint8_t(i + 1);
    o.SoftShadow.Enabled = true, o.SoftShadow.Radius = 4.5, o.SoftShadow.OffsetX = 3, o.SoftShadow.OffsetY = -2;
    v.AddObjectCopy(o);
  }
  TQxBitmap b(61, 12801, TQxPixelFormat::qx24RGB);
  for (auto _ : State) {
    State.PauseTiming();
    b.Fill(double(0xE0E0E0));
    b.GetAlphaChannel()->Fill(State.range(0));
    State.ResumeTiming();
    v.DrawObjectsIntoBitmap(&b, true, QxHandleNone);
  }
}
BENCHMARK(BM_DrawShadowedIntoTallPicture)->Arg(0)->Arg(255)->Unit(benchmark::kMillisecond);

// One 180-pixel ruler with ticks, in millimetres and in microns, at 300 dpi: each paint of the view.
void BM_PaintRuler(benchmark::State& State) {
  Headless::Use();
  TQuillotVect v(nullptr);
  v.OffscreenMode = true;
  v.SetBounds(0, 0, 240, 120);
  v.GetQxBitmap()->Allocate(240, 120, TQxPixelFormat::qx24RGB);
  v.GetQxBitmap()->Fill(double(0xFFFFFF));
  v.SetDpiX(300);
  v.SetDpiY(300);
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkRuler;
  o.x1 = 20, o.y1 = 60, o.x2 = 200, o.y2 = 60;
  o.RulerStyle = 0;
  o.RulerUnit = State.range(0) ? TQxUnits::qxuMICRONS : TQxUnits::qxuMILLIMETERS;
  v.AddObjectCopy(o);
  for (auto _ : State) {
    v.UpdateView();
    v.PaintView();
  }
}
BENCHMARK(BM_PaintRuler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A memo of 20 million characters in short lines: one paint of the view showing its top (0) or its end (1),
// in each zoom. Lines of a fixed 14 pixels put the text's end 10 pixels above the box's bottom, in view.
void BM_PaintLongMemo(benchmark::State& State) {
  Headless::Use();
  const double Zoom = double(State.range(1));
  TQuillotVect v(nullptr);
  v.OffscreenMode = true;
  v.SetBounds(0, 0, 300, 200);
  v.GetQxBitmap()->Allocate(int32_t(300 * 100 / Zoom), int32_t(200 * 100 / Zoom), TQxPixelFormat::qx24RGB);
  v.GetQxBitmap()->Fill(double(0xFFFFFF));
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkMemo;
  std::string t;
  while (t.size() < 20000000) t += "a short line\n";
  const int32_t Lines = int32_t(t.size() / 13);
  o.Text = std::move(t);
  o.UniformFormat = true;
  o.FixedCharHeight = 14;
  o.Font = TQxLogFont{-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  const int32_t Tall = Lines * 14 + 10;
  o.x1 = 10, o.x2 = 140;
  o.y1 = State.range(0) ? 90 - Tall : 10;
  o.y2 = o.y1 + Tall;
  v.AddObjectCopy(o);
  v.SetZoom(Zoom);
  for (auto _ : State) {
    v.UpdateView();
    v.PaintView();
  }
}
BENCHMARK(BM_PaintLongMemo)->ArgsProduct({{0, 1}, {50, 100, 200}})->Unit(benchmark::kMillisecond);

// Two formats alternating every Runs characters, or (Runs -1) after runs of 12 to 40 at random, as bold or
// coloured words fall in a text.
std::vector<int32_t> AlternatingFormats(size_t Count, int64_t Runs) {
  std::vector<int32_t> Idx(Count);
  std::mt19937 Random(7);
  int32_t Format = 0;
  for (size_t I = 0; I < Count; Format ^= 1) {
    const size_t N = Runs > 0 ? size_t(Runs) : 12 + Random() % 29;
    for (const size_t End = std::min(Count, I + N); I < End; ++I) Idx[I] = Format;
  }
  return Idx;
}

// A memo of 30 million characters in short lines, aligned left (0) or right (1), uniform (runs 0) or in two
// formats of one height alternating every 1, 3 or 700 characters or at random (-1; their indexes are read every
// paint): the first paint of a view showing its end (each iteration a new view; making it is not timed), and the
// later paints of one view.
void BM_PaintLongMemoFirstAndLater(benchmark::State& State) {
  Headless::Use();
  std::string t;
  while (t.size() < 30000000) t += "a short line\n";
  const int32_t Lines = int32_t(t.size() / 13);
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkMemo;
  o.Text = std::move(t);
  o.TextAlign = uint8_t(State.range(0));
  o.UniformFormat = State.range(1) == 0;
  o.Font = TQxLogFont{-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  if (const int64_t Runs = State.range(1); Runs != 0) {
    TQxCharFormat F{};
    QxSetCharFormatFontName(F, "DejaVu Sans");
    F.FontHeight = -12, F.Alignment = o.TextAlign;
    o.CharFormats = std::vector<TQxCharFormat>{F, F};
    o.CharFormats->back().FontColor = 0x2080F0;
    o.CharFormatIndexes = AlternatingFormats(o.Text->size(), Runs);
  }
  o.FixedCharHeight = 14;
  const int32_t Tall = Lines * 14 + 10;
  o.x1 = 10, o.x2 = 280, o.y1 = 90 - Tall, o.y2 = o.y1 + Tall;
  const bool First = State.range(2) == 0;
  std::unique_ptr<TQuillotVect> v;
  const auto Make = [&] {
    v = std::make_unique<TQuillotVect>(nullptr);
    v->OffscreenMode = true;
    v->SetBounds(0, 0, 300, 200);
    v->GetQxBitmap()->Allocate(300, 200, TQxPixelFormat::qx24RGB);
    v->GetQxBitmap()->Fill(double(0xFFFFFF));
    v->AddObjectCopy(o);
    v->UpdateView();
  };
  Make();
  if (!First) v->PaintView();
  for (auto _ : State) {
    if (First) {
      State.PauseTiming();
      Make();
      State.ResumeTiming();
    } else {
      v->UpdateView();
    }
    v->PaintView();
  }
}
BENCHMARK(BM_PaintLongMemoFirstAndLater)
    ->ArgsProduct({{0, 1}, {0, 700}, {0, 1}})
    ->Args({0, 1, 1})
    ->Args({0, 3, 1})
    ->Args({1, 1, 1})
    ->Args({1, 3, 1})
    ->Args({0, -1, 1})
    ->Args({1, -1, 1})
    ->ArgNames({"align", "runs", "later"})
    ->Unit(benchmark::kMillisecond);

// The key a memo's kept layout is found by, which reads its 30 million characters and their format indexes on
// every paint: uniform (runs 0), or two formats alternating every 1, 3, 16, 17 or 700 characters or at random (-1).
void BM_MemoLayoutKey(benchmark::State& State) {
  TQxTextControl T(nullptr);
  T.DrawOnly = true;
  while (T.TextBuffer.size() < 30000000) T.TextBuffer += "a short line\n";
  T.TextLength = int32_t(T.TextBuffer.size());
  if (const int64_t Runs = State.range(0); Runs != 0) {
    T.CharFormats.resize(2);
    T.CharFormatIndexes = AlternatingFormats(T.TextBuffer.size(), Runs);
  }
  for (auto _ : State) benchmark::DoNotOptimize(QxTextLayoutKey(T, 300, 0, nullptr).Content);
}
BENCHMARK(BM_MemoLayoutKey)->ArgName("runs")->Arg(0)->Arg(1)->Arg(3)->Arg(16)->Arg(17)->Arg(700)->Arg(-1)->Unit(benchmark::kMillisecond);

// A right-aligned line of 4 million characters in two formats whose end shows: the later paints of one view.
void BM_PaintTwoFormatLongLine(benchmark::State& State) {
  Headless::Use();
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkMemo;
  std::string t;
  while (t.size() < 4000000) t += "many words in a memo ";
  o.Text = std::move(t);
  o.TextAlign = 1;
  o.UniformFormat = false;
  TQxCharFormat F{};
  QxSetCharFormatFontName(F, "DejaVu Sans");
  F.FontHeight = -12, F.Alignment = 1;
  o.CharFormats = std::vector<TQxCharFormat>{F, F};
  o.CharFormats->back().FontColor = 0x2080F0;
  std::vector<int32_t> Idx(o.Text->size());
  for (size_t I = 0; I < Idx.size(); ++I) Idx[I] = (I / 700) % 2;
  o.CharFormatIndexes = std::move(Idx);
  constexpr int32_t Wide = 1 << 27;
  o.x1 = 250 - Wide, o.x2 = 250, o.y1 = 10, o.y2 = 190;
  TQuillotVect v(nullptr);
  v.OffscreenMode = true;
  v.SetBounds(0, 0, 300, 200);
  v.GetQxBitmap()->Allocate(300, 200, TQxPixelFormat::qx24RGB);
  v.GetQxBitmap()->Fill(double(0xFFFFFF));
  v.AddObjectCopy(o);
  v.UpdateView();
  v.PaintView();
  for (auto _ : State) {
    v.UpdateView();
    v.PaintView();
  }
}
BENCHMARK(BM_PaintTwoFormatLongLine)->Unit(benchmark::kMillisecond);

void BM_SaveObjects(benchmark::State& State) {
  auto v = MakeView(1000, false);
  for (auto _ : State) {
    TMemoryStream s;
    v->SaveObjectsToStream(&s);
    benchmark::DoNotOptimize(s.Size());
  }
}
BENCHMARK(BM_SaveObjects)->Unit(benchmark::kMillisecond);

void BM_LoadObjects(benchmark::State& State) {
  auto v = MakeView(1000, false);
  TMemoryStream s;
  v->SaveObjectsToStream(&s);
  for (auto _ : State) {
    s.SetPosition(0);
    benchmark::DoNotOptimize(v->LoadObjectsFromStream(&s));
  }
}
BENCHMARK(BM_LoadObjects)->Unit(benchmark::kMillisecond);

// A file of one dashed polyline of 2,000,000 points going back and forth across the picture: read (arg 0),
// and read and painted (arg 1), as opening it does.
void BM_OpenLongPolyline(benchmark::State& State) {
  auto v = MakeView(0, false);
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkPolyline;
  o.x1 = -20, o.y1 = 40, o.x2 = 820, o.y2 = 560;
  o.PenStyle = TPenStyle::psDash;
  for (int32_t i = 0; i < 2000000; ++i) o.Points.push_back(i % 2 ? TPoint(1000 + i % 7, 1000) : TPoint(0, i % 5));
  o.PointBounds = TRect(0, 0, 1006, 1000);
  v->AddObjectCopy(o);
  TMemoryStream s;
  v->SaveObjectsToStream(&s);
  for (auto _ : State) {
    s.SetPosition(0);
    benchmark::DoNotOptimize(v->LoadObjectsFromStream(&s));
    if (State.range(0)) {
      v->UpdateView();
      v->PaintView();
    }
  }
}
BENCHMARK(BM_OpenLongPolyline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A file of one polyline of 4,000,000 points running back and forth between two points far past the picture,
// drawn with a dotted pen over a million pixels wide: read (arg 0), and read and drawn into a small picture
// (arg 1). Every point is read, placed and walked by the drawing before anything shows.
void BM_OpenFarRetracedPolyline(benchmark::State& State) {
  Headless::Use();
  TQuillotVect v(nullptr);
  v.OffscreenMode = true;
  v.SetBounds(0, 0, 80, 60);
  v.GetQxBitmap()->Allocate(64, 48, TQxPixelFormat::qx24RGB);
  v.GetQxBitmap()->Fill(double(0xFFFFFF));
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkPolyline;
  o.x1 = 2, o.y1 = 2, o.x2 = 60, o.y2 = 40;
  o.PenStyle = TPenStyle::psDot;
  o.PenWidth = 1114113;
  o.BrushStyle = TBrushStyle::bsClear;
  o.Points.reserve(4000000);
  for (int32_t i = 0; i < 4000000; ++i) o.Points.push_back(i % 2 ? TPoint(50, 0) : TPoint(50, 1048576));
  o.PointBounds = TRect(0, 0, 12800, 6656);
  v.AddObjectCopy(o);
  TMemoryStream s;
  v.SaveObjectsToStream(&s);
  v.ClearAllObjects();
  TQxBitmap b(40, 30, TQxPixelFormat::qx24RGB);
  for (auto _ : State) {
    s.SetPosition(0);
    benchmark::DoNotOptimize(v.LoadObjectsFromStream(&s));
    if (State.range(0)) v.DrawObjectsIntoBitmap(&b, false, -3);
    State.PauseTiming();
    v.ClearAllObjects();
    State.ResumeTiming();
  }
}
BENCHMARK(BM_OpenFarRetracedPolyline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Saving a memo of 8,000,000 characters in one format each.
void BM_SaveLongMemo(benchmark::State& State) {
  auto v = MakeView(0, false);
  TQxVObject m;
  m.Kind = TQxVObjectKind::qvkMemo;
  m.x1 = 2, m.y1 = 2, m.x2 = 200, m.y2 = 100;
  m.Text = std::string(8000000, 'a');
  m.CharFormatIndexes = std::vector<int32_t>(m.Text->size(), 0);
  m.CharFormats = std::vector<TQxCharFormat>(1);
  m.UniformFormat = false;
  v->AddObjectCopy(m);
  for (auto _ : State) {
    TMemoryStream s;
    v->SaveObjectsToStream(&s);
    benchmark::DoNotOptimize(s.Size());
  }
}
BENCHMARK(BM_SaveLongMemo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
