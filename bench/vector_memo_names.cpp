// Repainting a memo whose 5,000 words each name a font of their own (more names than a layout tells
// apart), with the machine's fonts: the first paint, outside the timing, searches every face; a repaint
// should search none of them again and cost what a memo of a few fonts costs. "Lacking" gives each word a
// character its face lacks, so that each name also takes a fallback face.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imaging/vector/text_control.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/backends/headless/headless.h"

namespace {

void Repaint(benchmark::State& State, bool Lacking) {
  Headless::Use();
  constexpr int32_t Names = 5000;
  std::vector<TQxCharFormat> Formats;
  std::string Text;
  std::vector<int32_t> Indexes;
  for (int32_t K = 0; K < Names; ++K) {
    TQxCharFormat F;
    QxSetCharFormatFontName(F, "Name " + std::to_string(K));
    F.FontHeight = -8;
    F.FontColor = 0x802010;
    Formats.push_back(F);
    // Code page text: these three bytes are three characters.
    const std::string Word = Lacking ? "\xE4\xB8\x80" : "ab";
    Text += Word;
    Indexes.insert(Indexes.end(), Word.size(), K);
    if (K % 40 == 39) Text += '\n', Indexes.push_back(K);
  }
  TQxTextControl T(nullptr);
  T.DrawOnly = true;
  T.TextBuffer = Text;
  T.TextLength = int32_t(Text.size());
  T.CharFormats = Formats;
  T.CharFormatIndexes = Indexes;
  T.SetUniformFormat(false);
  T.BeginEdit();
  TBitmap B(1200, 1400, TPixelFormat::pf24bit);
  const auto Paint = [&] {
    B.Canvas()->Brush()->SetColor(clWhite);
    B.Canvas()->FillRect(TRect(0, 0, 1200, 1400));
    T.LayoutAndDraw(B.Canvas(), 0, 0, 1200, 1 << 20);
  };
  Paint();
  for (auto _ : State) Paint();
}

}  // namespace

BENCHMARK_CAPTURE(Repaint, Latin, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(Repaint, Lacking, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
