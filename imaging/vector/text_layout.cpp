// Layout and painting of the formatted text: lines, alignment, justification, zoom, caret.
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <unordered_map>

#include "imaging/foundation/canvas.h"
#include "imaging/vector/text_control.h"
#include "imaging/vector/text_layout_parts.h"
#include "platform/base/codepage.h"
#include "platform/base/numeric.h"
#include "platform/base/tight_loop.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/draw_work.h"

namespace {

using qx_text_layout::FontHeightFor;
using qx_text_layout::GlyphText;
using qx_text_layout::Held;
using qx_text_layout::HeldF;
using qx_text_layout::kHeldPos;
using qx_text_layout::ZoomedPx;

TColor Complement(TColor C) { return (ColorToRGB(C) ^ 0xFFFFFF) & 0xFFFFFF; }

}  // namespace

int32_t QxZoomedFontHeight(double Height, double Zoom) {
  const double H = Height * Zoom;
  if (std::isnan(H)) return 0;
  return static_cast<int32_t>(std::trunc(std::clamp(H, -32767.0, 32767.0)));
}

namespace {
std::atomic<bool> WalksLongLines{true};
std::atomic<bool> LeavesSettledLines{true};
}  // namespace

void QxSetTextLayoutWalksLongLines(bool Walks) { WalksLongLines = Walks; }
void QxSetTextLayoutLeavesSettledLines(bool Leaves) { LeavesSettledLines = Leaves; }

namespace {
std::atomic<TQxTextMeasurer*> DrawingMeasurer{nullptr};
}  // namespace

TQxTextMeasurer* QxSetDrawingTextMeasurer(TQxTextMeasurer* Measurer) { return DrawingMeasurer.exchange(Measurer); }

// The working values of one layout run.
struct TQxTextControl::TLayoutRun {
  TQxTextControl& T;
  TCanvas* C;
  TQxTextMeasurer* Meas;
  int32_t X, Y, W, H;
  double Zoom;
  int32_t L0 = 0, T0 = 0, Wp = 0, Hp = 0;
  TRect Clip;
  // The horizontal part of the canvas that glyphs can reach: the clip rectangle within the canvas's own.
  int64_t VisLeft = 0, VisRight = 0;
  // The lowest row that can show, and the tallest line so far (a glyph's ink may reach above its line).
  int64_t VisTop = 0, VisBottom = 0;
  int32_t TallestLine = 0;
  // The tallest font cell: a fixed character height below it leaves glyphs taller than their lines. It
  // starts from a bound read off every format (twice the largest font height; no format is measured) so a
  // large font further down counts before its line is reached, and grows by the cells measured.
  int32_t TallestCell = 0;
  // Where the line being drawn ends (its break, LF or the text's end), and whether a glyph of it already
  // lay past the right of what shows.
  int32_t LineEnd = 0;
  bool PastRight = false;
  enum { Measuring, Drawing } Pass = Measuring;
  int32_t N = 0, LineStart = 0, LineTop = 0, LineHeight = 0, MaxLeading = 0, MaxDescent = 0;
  int32_t Break = -1;
  double Stretch = 1.0;
  int32_t A = 0, M = 0, E = 0;
  int32_t DrawOff = 0;  // where the drawing pass of the line began (its alignment's offset)
  int32_t Measured = 0, Drawn = 0, LFsDrawn = 0;
  int32_t LastHeight = 0, LastLeading = 0, LastDescent = 0;
  int32_t Furthest = 0;  // highest index whose position this run wrote
  bool Ended = false;
  struct TGlyph {
    int32_t X, Y;
    char Ch;
    int32_t Index;
    int32_t Line;  // where its line starts: lines may share a baseline (negative spacing)
    int32_t Key;   // its format, as SelectFormat takes it
    bool Sel;      // drawn in the selection's colours
    bool SameDrawing(const TGlyph& O) const { return X == O.X && Y == O.Y && Ch == O.Ch && Key == O.Key && Sel == O.Sel; }
  };
  // The glyphs of the line being drawn: they are drawn when it ends (zoomed, if the zoom is not 100 %).
  std::vector<TGlyph> Pending;

  // What a line's layout reads of the lines before it, where it starts: two lines that start with the same
  // and go on with the same characters lay out and draw the same.
  struct TLineStart {
    int32_t Start = -1;
    bool Valid = false;
    int32_t Top = 0, Tallest = 0, Cell = 0, H = 0, L = 0, D = 0, PrevX = 0;
    int32_t W1 = 0, X1 = 0, Y1 = 0, W2 = 0, X2 = 0, Y2 = 0;  // the two characters before it, as cached
    bool SameAs(const TLineStart& O) const {
      return Valid && O.Valid && Top == O.Top && Tallest == O.Tallest && Cell == O.Cell && H == O.H && L == O.L && D == O.D &&
             PrevX == O.PrevX && W1 == O.W1 && X1 == O.X1 && Y1 == O.Y1 && W2 == O.W2 && X2 == O.X2 && Y2 == O.Y2;
    }
  };
  TLineStart LineBegun;  // the line being laid out
  // What the paints of this text keep between them (nil: nothing), and the lowest baseline of the lines
  // laid out or passed so far (from the text area's top, unzoomed).
  TQxTextLayoutMemory::TLines* Memory = nullptr;
  int64_t SeenBase = INT64_MIN;

  // Lines that draw again what lines just before drew. A series of drawings repeated over the same pixels
  // moves each 8-bit channel of each pixel by a map that never turns an order round (a glyph's coverage
  // blends toward its colour, a cell sets its colour, the clip leaves it alone), so the values the channel
  // takes after each repetition only climb or only fall: after 255 repetitions none moves any more. A text
  // whose lines stack on one spot (a line height of none) draws each series that often and passes over
  // the rest of it, drawing at the end only the part of a series it passed over last. A repetition that
  // leaves every pixel it can reach as it found it has settled them at once: each one after it does the
  // same to the same pixels, so the series passes from there. What is kept to find a series is bounded by
  // the glyphs that show (a line that places none is not kept), not by a count of lines.
  struct TLineDrawing {
    std::vector<TGlyph> G;
    uint64_t Hash = 0;
    int64_t Number = 0;
    TLineStart From;
  };
  static constexpr int64_t kSettlingRounds = 255;
  static constexpr size_t kRecentLines = size_t(1) << 16, kRecentGlyphs = size_t(1) << 16;
  bool Settles = false;
  std::deque<TLineDrawing> Recent;  // the last lines drawn or passed over, with glyphs
  size_t RecentGlyphs = 0;
  std::unordered_map<uint64_t, int64_t> LastWith;  // the latest of Recent with a drawing's hash
  int64_t LinesSeen = 0, Period = 0, Streak = 0, Passed = 0;
  bool Passing = false;
  // The pixels the glyphs can reach, as the series' repetition SnapshotOf began (-1: none taken), read at
  // whole repetitions 1, 2, 4, 8 ... of a series; the pixels read stay within a few per glyph drawn.
  std::vector<TColor> Snapshot;
  int64_t SnapshotOf = -1, GlyphsDrawn = 0, PixelsRead = 0;
  bool ReadReach(std::vector<TColor>& Into) {
    // The rows the last repetition's glyphs can reach: their baselines, and twice the tallest of their
    // fonts (at least a default size) above and below, zoomed.
    int64_t Low = INT64_MAX, High = INT64_MIN, Font = 64;
    for (size_t L = Recent.size() - static_cast<size_t>(Period); L < Recent.size(); ++L)
      for (const TGlyph& G : Recent[L].G) {
        std::string Name;
        int32_t Height;
        TFontStyles Style;
        TColor Color, Back;
        TBrushStyle BrushStyle;
        FormatValuesOf(G.Key, Name, Height, Style, Color, Back, BrushStyle);
        Font = std::max<int64_t>(Font, std::abs(int64_t(FontHeightFor(Height))));
        const int64_t Gy = Zoom == 1.0 ? G.Y : Y + int64_t(ZoomedPx((int64_t(G.Y) - Y) * Zoom));
        Low = std::min(Low, Gy), High = std::max(High, Gy);
      }
    const int64_t Reach = 2 * int64_t(ZoomedPx(std::ceil(Font * std::max(Zoom, 1.0)))) + 16;
    const int64_t Top = std::max(VisTop, Low - Reach), Bottom = std::min(VisBottom, High + Reach + 1);
    const int64_t W = VisRight - VisLeft, Hh = Bottom - Top;
    if (W <= 0 || Hh <= 0) {
      Into.clear();
      return true;
    }
    if (W * Hh > 256 * GlyphsDrawn + (int64_t(1) << 18) - PixelsRead || W * Hh > (int64_t(1) << 22)) return false;
    PixelsRead += W * Hh;
    Into.resize(static_cast<size_t>(W * Hh));
    size_t I = 0;
    for (int64_t Py = Top; Py < Bottom; ++Py)
      for (int64_t Px = VisLeft; Px < VisRight; ++Px) Into[I++] = static_cast<TColor>(GetPixel(C->Handle(), int32_t(Px), int32_t(Py)));
    return true;
  }
  // At the start of a whole repetition (Reps of them drawn): whether the last one changed no pixel.
  bool RepetitionChangedNothing(int64_t Reps) {
    bool Same = false;
    std::vector<TColor> Now;
    const bool Take = (Reps & (Reps - 1)) == 0;
    if (SnapshotOf == Reps - 1 || Take) {
      if (!ReadReach(Now)) return false;
      Same = SnapshotOf == Reps - 1 && Now == Snapshot;
    }
    if (Take) Snapshot.swap(Now), SnapshotOf = Reps;
    return Same;
  }

  // A drawing-only layout measures each line in a tight loop that makes the same sums (breaks, heights,
  // ends) as steps through its characters, without placing glyphs; in drawing, it steps through the first
  // characters of a line one at a time, and the glyphs of a longer line that lie far left of what shows are
  // passed the same way. A line wholly above what shows passes over its drawing, which could leave no pixel.
  // A text of millions of characters on few lines, or of millions of lines above the view, then costs a sum
  // per character, not a layout step.
  static constexpr int32_t kSteppedChars = 4096;
  bool Walkable = false;
  bool SkipsUnseen = false;   // whether lines above what shows may pass over their drawing
  bool FreshDrawing = false;  // the drawing pass of the line has just begun
  // Where the drawing pass puts the last character of the line (the LF, or the one before its break), and
  // of the line before: the alignment of a line holding only a space reads it, as if every line were drawn.
  static constexpr int32_t kNoPlace = INT32_MIN;
  int32_t LineLastX = kNoPlace, PrevLastX = kNoPlace;
  int32_t MaxFontHeight = 0;  // the largest font height of any format: what a glyph can reach besides its cell
  int32_t WalkFrom = -1, WalkEnd = -1, WalkSpace = -1;  // the line's walked part and its last space
  // What the walk has measured of each font (a value below 0 is not measured yet). Formats that differ only
  // in colours, background or alignment measure alike, so they share their font's measures: a list of many
  // formats of few fonts is measured once per font. The first few thousand fonts met are kept for the run;
  // past them, the few met last are kept too, so that text switching among a few such fonts is not measured
  // again at each switch.
  struct TFormatMeasures {
    std::array<int32_t, 256> W;
    int32_t H = -1, Lead = 0, Desc = 0;
    TFormatMeasures() { W.fill(-1); }
  };
  static constexpr size_t kKnownFonts = 4096;
  std::vector<std::unique_ptr<TFormatMeasures>> Fonts;
  std::unordered_map<std::string, TFormatMeasures*> FontNamed;
  // The measures of each format's font by its key + 2 (the uniform and the typing format first); nil: not
  // looked up yet, or a font past those kept.
  std::vector<TFormatMeasures*> Known;
  // The fonts past those kept met last, each slot given again to the one met least lately; a format's hint
  // names the slot its font was in and the slot's use then, so a slot given again is not read as its font.
  struct TRecentFont {
    std::string Font;
    TFormatMeasures M;
    uint64_t Use = 0, Met = 0;
  };
  static constexpr size_t kRecentFonts = 64;
  std::vector<TRecentFont> PastFonts;  // (reserved whole: the walk holds pointers into it)
  struct TRecentHint {
    uint32_t Slot = 0;
    uint64_t Use = 0;
  };
  std::vector<TRecentHint> RecentHints;
  uint64_t RecentUses = 0, RecentMet = 0;

  TLayoutRun(TQxTextControl& AT, TCanvas* AC, int32_t AX, int32_t AY, int32_t AW, int32_t AH)
      : T(AT), C(AC),
        Meas(AT.Measurer                        ? AT.Measurer
             : AT.DrawOnly && DrawingMeasurer.load() ? DrawingMeasurer.load()
                                                 : QxCanvasTextMeasurer()), X(AX), Y(AY), W(AW), H(AH), Zoom(AT.Zoom) {
    if (T.DrawOnly && T.FixedCharHeight != 0) {
      int64_t Most = std::llabs(int64_t(T.DefaultFont.Height()));
      if (!T.UniformFormat) {
        Most = std::max<int64_t>(Most, std::llabs(int64_t(FontHeightFor(T.TypingFormat.FontHeight))));
        for (const TQxCharFormat& F : T.CharFormats) Most = std::max<int64_t>(Most, std::llabs(int64_t(FontHeightFor(F.FontHeight))));
      }
      TallestCell = static_cast<int32_t>(std::min<int64_t>(2 * Most, 0xFFFF));
    }
    Settles = T.DrawOnly && !T.CollectText && LeavesSettledLines;
    if (T.DrawOnly && !T.CollectText && WalksLongLines) {
      Walkable = true;
      // A control that grows to its text reads every line's place.
      SkipsUnseen = !(T.AutoHeight && T.Parent()) && Zoom > 0 && std::isfinite(Zoom);
      int64_t Most = std::llabs(int64_t(T.DefaultFont.Height()));
      if (!T.UniformFormat) {
        Most = std::max<int64_t>(Most, std::abs(FontHeightFor(T.TypingFormat.FontHeight)));
        for (const TQxCharFormat& F : T.CharFormats) Most = std::max<int64_t>(Most, std::abs(FontHeightFor(F.FontHeight)));
      }
      MaxFontHeight = static_cast<int32_t>(std::min<int64_t>(Most, INT32_MAX));
    }
  }

  // The caches by character index: they hold a window from T.CacheFrom on, and a drawing-only layout keeps
  // the few entries outside it that a line's end, its break and the next line's start read back.
  struct TKeptEntry {
    int32_t I = -1;
    uint16_t W = 0, H = 0;
    uint8_t L = 0, D = 0;
    int32_t X = -1, Y = -1;
  };
  std::vector<TKeptEntry> Kept;
  TKeptEntry Nowhere;  // an entry neither holds: reads as not measured, writes are lost
  bool InWindow(int32_t I) const { return I >= T.CacheFrom && static_cast<size_t>(I - T.CacheFrom) < T.CacheX.size(); }
  TKeptEntry* KeptAt(int32_t I) {
    for (TKeptEntry& E : Kept)
      if (E.I == I) return &E;
    return nullptr;
  }
  TKeptEntry& Outside(int32_t I) {
    if (TKeptEntry* E = KeptAt(I)) return *E;
    Nowhere = {};
    return Nowhere;
  }
  bool Has(int32_t I) { return InWindow(I) || KeptAt(I); }
  size_t At(int32_t I) const { return static_cast<size_t>(I - T.CacheFrom); }
  uint16_t& CacheW(int32_t I) { return InWindow(I) ? T.CacheWidth[At(I)] : Outside(I).W; }
  uint16_t& CacheH(int32_t I) { return InWindow(I) ? T.CacheHeight[At(I)] : Outside(I).H; }
  uint8_t& CacheL(int32_t I) { return InWindow(I) ? T.CacheLeading[At(I)] : Outside(I).L; }
  uint8_t& CacheD(int32_t I) { return InWindow(I) ? T.CacheDescent[At(I)] : Outside(I).D; }
  int32_t& CacheXAt(int32_t I) { return InWindow(I) ? T.CacheX[At(I)] : Outside(I).X; }
  int32_t& CacheYAt(int32_t I) { return InWindow(I) ? T.CacheY[At(I)] : Outside(I).Y; }
  TKeptEntry EntryAt(int32_t I) { return {I, CacheW(I), CacheH(I), CacheL(I), CacheD(I), CacheXAt(I), CacheYAt(I)}; }

  // A line longer than the window is walked and drawn through a window that moves along it: memory
  // follows the part laid out at once, not the line's length.
  static constexpr int32_t kWindow = 1 << 16;
  // The window starts anew at From (what it holds from there on stays); the entries of Keep outside it are
  // kept aside, every other one is let go.
  void MoveWindow(int32_t From, std::initializer_list<int32_t> Keep) {
    std::vector<TKeptEntry> Next;
    for (const int32_t I : Keep) {
      if (I < 0 || !Has(I)) continue;
      bool Twice = false;
      for (const TKeptEntry& E : Next) Twice |= E.I == I;
      if (!Twice) Next.push_back(EntryAt(I));
    }
    const int64_t Drop = int64_t(From) - T.CacheFrom;
    if (Drop >= 0 && Drop <= static_cast<int64_t>(T.CacheX.size())) {
      const auto Erase = [Drop](auto& V) { V.erase(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(Drop)); };
      Erase(T.CacheHeight), Erase(T.CacheWidth), Erase(T.CacheLeading), Erase(T.CacheDescent), Erase(T.CacheX), Erase(T.CacheY);
    } else {
      T.CacheHeight.clear(), T.CacheWidth.clear(), T.CacheLeading.clear(), T.CacheDescent.clear(), T.CacheX.clear(), T.CacheY.clear();
    }
    T.CacheFrom = From;
    T.ResizeCaches(std::max(T.CacheX.size(), static_cast<size_t>(std::clamp(T.TextLength + 1 - From, 0, 64))));
    Kept.clear();
    for (const TKeptEntry& E : Next) {
      if (InWindow(E.I))
        Restore(E);
      else
        Kept.push_back(E);
    }
  }
  void Restore(const TKeptEntry& E) {
    const size_t I = At(E.I);
    T.CacheWidth[I] = E.W, T.CacheHeight[I] = E.H, T.CacheLeading[I] = E.L, T.CacheDescent[I] = E.D, T.CacheX[I] = E.X, T.CacheY[I] = E.Y;
  }
  // Makes the window reach character I; an entry kept aside that it now covers comes back into it.
  void Reach(int32_t I) {
    const size_t Had = T.CacheX.size();
    T.ReachCaches(I);
    if (Kept.empty() || T.CacheX.size() == Had) return;
    for (size_t K = 0; K < Kept.size();) {
      if (InWindow(Kept[K].I)) {
        Restore(Kept[K]);
        Kept.erase(Kept.begin() + static_cast<std::ptrdiff_t>(K));
      } else {
        ++K;
      }
    }
  }
  // The caches start again at From with no entry kept aside.
  void RestartCaches(int32_t From) {
    Kept.clear();
    T.CacheFrom = From;
    T.CacheHeight.clear(), T.CacheWidth.clear(), T.CacheLeading.clear(), T.CacheDescent.clear(), T.CacheX.clear(), T.CacheY.clear();
    T.ResizeCaches(static_cast<size_t>(std::min(T.TextLength + 1 - From, 64)));
  }

  bool Text() const { return T.TextLength > 0; }
  char CharAt(int32_t I) const { return I >= 0 && I < T.TextLength ? T.TextBuffer[I] : '\0'; }

  void FormatValues(int32_t I, std::string& Name, int32_t& Height, TFontStyles& Style, TColor& Color, TColor& Back,
                    TBrushStyle& BrushStyle) const {
    FormatValuesOf(FormatKey(I), Name, Height, Style, Color, Back, BrushStyle);
  }
  // Of a format by its key: -2 the uniform one, -1 the typing format, else the index of a character format.
  void FormatValuesOf(int32_t Key, std::string& Name, int32_t& Height, TFontStyles& Style, TColor& Color, TColor& Back,
                      TBrushStyle& BrushStyle) const {
    if (Key == -2) {
      Name = T.DefaultFont.Name();
      Height = T.DefaultFont.Height();
      Style = T.DefaultFont.Style();
      Color = T.DefaultFont.Color();
      Back = T.DefaultBrush.Color();
      BrushStyle = T.DefaultBrush.Style();
      return;
    }
    const bool Own = Key >= 0;
    const TQxCharFormat& F = Own ? T.CharFormats[static_cast<size_t>(Key)] : T.TypingFormat;
    if (Own) {
      const size_t K = static_cast<size_t>(Key);
      if (Names.size() <= K) Names.resize(T.CharFormats.size());
      if (Names[K].empty()) Names[K] = QxCharFormatFontName(F);
      Name = Names[K];
    } else {
      Name = QxCharFormatFontName(F);
    }
    Height = F.FontHeight;
    Style = QxCharFormatStyles(F.FontStyle);
    Color = F.FontColor;
    Back = F.BackColor;
    BrushStyle = static_cast<TBrushStyle>(F.BrushStyle);
  }

  // The format last put on the canvas (its index; -2 the uniform one, -1 the typing format of a text
  // without formats; kNoneSelected none yet): runs of characters in one format select it once.
  static constexpr int32_t kNoneSelected = INT32_MIN + 1;
  int32_t Selected = kNoneSelected;
  mutable std::vector<std::string> Names;  // font names by format index, converted once per run

  int32_t FormatKey(int32_t I) const {
    return T.UniformFormat ? -2 : I >= 0 && I < T.TextLength && !T.CharFormats.empty() ? T.FormatIndexAt(I) : -1;
  }

  void SelectFormat(int32_t I) { SelectKey(FormatKey(I)); }
  void SelectKey(int32_t Key) {
    if (Key == Selected) return;
    Selected = Key;
    std::string Name;
    int32_t Height;
    TFontStyles Style;
    TColor Color, Back;
    TBrushStyle BrushStyle;
    FormatValuesOf(Key, Name, Height, Style, Color, Back, BrushStyle);
    TFont* F = C->Font();
    if (F->Name() != Name) F->SetName(Name);
    Height = FontHeightFor(Height);
    if (F->Height() != Height) F->SetHeight(Height);
    if (F->Style() != Style) F->SetStyle(Style);
    if (!T.KeepColors) {
      if (F->Color() != Color) F->SetColor(Color);
      if (C->Brush()->Color() != Back) C->Brush()->SetColor(Back);
    }
    if (C->Brush()->Style() != BrushStyle) C->Brush()->SetStyle(BrushStyle);
    if (T.DrawOnly && T.FixedCharHeight != 0) {
      int32_t Hh, Lead, Desc;
      Meas->FontMetrics(C, Hh, Lead, Desc);
      TallestCell = std::max(TallestCell, Hh);
    }
  }

  // The widths the measurer gave in the format selected last (its key in WidthsOf): a long line in one
  // format asks the measurer once per character code, not once per character.
  std::array<int32_t, 256> Widths;
  int32_t WidthsOf = INT32_MIN;
  bool HaveMetrics = false;
  int32_t Cell = 0, CellLeading = 0, CellDescent = 0;
  void SameFormatAsWidths() {
    if (WidthsOf == Selected) return;
    Widths.fill(-1);
    HaveMetrics = false;
    WidthsOf = Selected;
  }

  void MeasureChar(int32_t I) {
    SelectFormat(I);
    if (CacheW(I) == 0) {
      char Ch = CharAt(I);
      const uint8_t Code = static_cast<uint8_t>(Ch);
      if (Code < 31 || Code == 127) Ch = ' ';
      SameFormatAsWidths();
      int32_t& W = Widths[static_cast<uint8_t>(Ch)];
      // Every character advances at least a pixel: a font that gives none (a size of a pixel or less)
      // would stack a whole text on one spot of a line that never breaks, every glyph of it drawn there.
      if (W < 0) W = std::clamp(Meas->CharWidth(C, Ch), 1, 0xFFFF);
      CacheW(I) = static_cast<uint16_t>(W);
    }
    if (CacheH(I) == 0) {
      int32_t Hh, Lead, Desc;
      if (T.FixedCharHeight != 0) {
        Hh = T.FixedCharHeight;
        Lead = Desc = 0;
      } else {
        SameFormatAsWidths();
        if (!HaveMetrics) Meas->FontMetrics(C, Cell, CellLeading, CellDescent);
        HaveMetrics = true;
        Hh = Cell, Lead = CellLeading, Desc = CellDescent;
      }
      CacheH(I) = static_cast<uint16_t>(std::clamp(Hh, 0, 0xFFFF));
      CacheL(I) = static_cast<uint8_t>(std::clamp(Lead, 0, 0xFF));
      CacheD(I) = static_cast<uint8_t>(std::clamp(Desc, 0, 0xFF));
    }
    if (Pass == Measuring) {
      LastHeight = CacheH(I);
      LastLeading = CacheL(I);
      LastDescent = CacheD(I);
      LineHeight = std::max(LineHeight, LastHeight);
      MaxLeading = std::max(MaxLeading, LastLeading);
      MaxDescent = std::max(MaxDescent, LastDescent);
    }
  }

  // The width MeasureChar gives character J, where the window may not hold it: from what the walk measured
  // of its format, else measured as MeasureChar measures it (the format selected before is selected again).
  int32_t WidthOf(int32_t J) {
    uint8_t Code = static_cast<uint8_t>(CharAt(J));
    if (Code < 31 || Code == 127) Code = ' ';
    const int32_t Key = FormatKey(J);
    if (TFormatMeasures* F = KnownFor(Key); F && F->W[Code] >= 0) return F->W[Code];
    const int32_t Was = Selected;
    SelectKey(Key);
    SameFormatAsWidths();
    int32_t& W = Widths[Code];
    if (W < 0) W = std::clamp(Meas->CharWidth(C, static_cast<char>(Code)), 1, 0xFFFF);
    const int32_t Width = W;
    if (Was != kNoneSelected) SelectKey(Was);
    return Width;
  }

  int32_t LineOffset(int32_t End) {
    Stretch = 1.0;
    int32_t Align;
    if (T.UniformFormat)
      Align = T.Alignment;
    else if (End - 1 >= T.TextLength)
      Align = T.TypingFormat.Alignment;
    else
      Align = T.CharFormats.empty() ? T.TypingFormat.Alignment : T.CharFormats[T.FormatIndexAt(std::max(End - 1, 0))].Alignment;
    if (Align == 0 || Align > 3) return 0;
    int32_t K = End - 1;
    const bool EndsInLF = CharAt(K) == '\n' && K < T.TextLength;
    if (K >= T.TextLength) --K;
    if (CharAt(K) == '\n') --K;
    if (CharAt(K) == ' ') --K;
    if (K < 0) K = 0;
    if (!Has(K)) K = std::max(K, T.CacheFrom);
    // The previous line's last character holds where its drawing pass put it, which a drawing-only layout
    // may not have walked to: the run keeps that place.
    const int32_t Xk = K == LineStart - 1 && PrevLastX != kNoPlace ? PrevLastX : CacheXAt(K), Wk = CacheW(K);
    if (Align == 3) {
      const bool LastLine = K + 2 >= T.TextLength;
      const int64_t Span = int64_t(Xk) + Wk + 1;
      if (!LastLine && !EndsInLF && Span != 0) Stretch = static_cast<double>(Wp) / static_cast<double>(Span);
    }
    return AlignedStart(Align, Xk, Wk);
  }
  // Where a line starts whose last character drawn lies at Xk and is Wk wide (a justified line at 0).
  QV_TIGHT_LOOP int32_t AlignedStart(int32_t Align, int32_t Xk, int32_t Wk) const {
    // Worked out wide: margins from files place the line and the character up to 2^30 pixels out.
    return Align == 1 ? Held(int64_t(Wp) - Xk - Wk - 1) : Align == 2 ? Held((int64_t(Wp) - Xk - Wk) / 2) : 0;
  }

  void BreakLine() {
    int32_t K = N;
    while (K > LineStart && CharAt(K) != ' ') {
      // The walked part's last space is known: its other characters need no look.
      if (K - 1 >= WalkFrom && K - 1 < WalkEnd) {
        K = WalkSpace >= 0 ? WalkSpace : std::max(WalkFrom - 1, LineStart);
        continue;
      }
      --K;
    }
    Break = K == LineStart ? N : K + 1;
    LineEnd = Break;
    LineSpan = -1;
    PastRight = false;
    Pass = Drawing;
    N = LineStart;
    A = M = DrawOff = LineOffset(Break);
    E = 0;
    BeginDrawing();
  }

  // The drawing pass starts with the line measured: where the character it ends on lands, the LF that ends
  // the line or stands at its break (the pass steps over it), else the one before the break.
  void BeginDrawing() {
    ++QvDrawWork().LineSteps;
    FreshDrawing = true;
    LineLastX = kNoPlace;
    int32_t Last;
    int64_t Sum;  // the widths before Last, as the measuring pass placed it
    if (Break >= 0) {
      if (Break <= LineStart) return;
      const int32_t P = Break - 1;
      Sum = int64_t(CacheXAt(P)) - L0;
      if (EndsAtLF(Break)) {
        Last = Break;
        Sum += CacheW(P);
      } else {
        Last = P;
      }
    } else if (EndsAtLF(LineEnd)) {
      Last = LineEnd;
      Sum = int64_t(CacheXAt(LineEnd)) - L0;
    } else {
      return;
    }
    // The pass adds the widths to the offset, held within 2^30 (the offset is never below -2^30 and the
    // widths are positive: the sum is held once).
    LineLastX = (Last == LineStart ? M : Held(Trunc(Held(int64_t(M) + Sum) * Stretch))) + L0;
  }
  bool EndsAtLF(int32_t I) const { return I >= 0 && I < T.TextLength && T.TextBuffer[I] == '\n'; }

  // Whether nothing the line draws can reach down into what shows: its baseline lies above the top of it
  // by more than any of its cells, zoomed.
  bool LineAboveView() const { return AboveView(LineTop, LineHeight, MaxLeading, TallestLine); }
  // The top of the line in the control: its margin and the lines before, each held within 2^30.
  int32_t LineY() const { return Held(int64_t(T0) + LineTop); }
  QV_TIGHT_LOOP bool AboveView(int32_t Top, int32_t Height, int32_t Leading, int32_t Tallest) const {
    const int32_t Most = Tallest > Height ? (Tallest > TallestCell ? Tallest : TallestCell) : (Height > TallestCell ? Height : TallestCell);
    const double Base = Y + (double(T0) + Top + Height - Leading) * Zoom, Reach = (2.0 * Most + 4) * (Zoom < 1.0 ? 1.0 : Zoom);
    return Base + Reach < VisTop;
  }
  // Whether nothing the line draws can reach up into what shows: its baseline lies below the bottom of it by
  // more than its cells, zoomed. Lines below the view are laid out only while later ones may come back up.
  bool LineBelowView() const {
    const int32_t Most = LineHeight > TallestCell ? LineHeight : TallestCell;
    const double Base = Y + (double(T0) + LineTop + LineHeight - MaxLeading) * Zoom, Reach = (2.0 * Most + 4) * (Zoom < 1.0 ? 1.0 : Zoom);
    return Base - Reach > VisBottom;
  }
  // The least and the most height a line can have: that of the lowest and the tallest cell any format
  // gives (every line holds a character, an LF at least), or the fixed height. Unknown until measured.
  int32_t LowestLine = 0, HighestLine = 0xFFFF;
  // Only a spacing below none lets a line come back up past lines before it. A cell's height follows its
  // face (name and style) and grows with the font's height, so of each face the text uses only the smallest
  // and the largest height are measured, once per layout: a list of many formats, or of many faces the text
  // does not use, costs a pass over it, never a measure each. Names in use past the few thousand a run keeps
  // apart are taken together by the installed face they draw with, when the measurer can tell it; when it
  // cannot, no bound holds.
  void BoundLineHeights() {
    if (T.LineSpacing >= 0) return;
    if (T.FixedCharHeight != 0) {
      LowestLine = HighestLine = std::clamp(T.FixedCharHeight, 0, 0xFFFF);
      return;
    }
    const bool Own = !T.UniformFormat && !T.CharFormats.empty();
    std::vector<int32_t> Keys;
    if (Own) {
      const auto FaceOf = [&](int32_t K) {
        SelectKey(K);
        return Meas->FaceOf(C);
      };
      if (!QxFormatsBoundingCells(T, kKnownFonts, FaceOf, Keys)) return;  // not known: no bound, every line is laid out
    } else {
      Keys.push_back(T.UniformFormat ? -2 : -1);
    }
    if (Keys.empty()) return;
    // Measured into the fonts the walk reads (as MeasureChar measures a cell), while the run keeps them.
    int32_t Low = 0xFFFF, High = 0;
    for (const int32_t K : Keys) {
      TFormatMeasures* F = KnownFor(K);
      if (!F) return;
      if (F->H < 0) {
        SelectKey(K);
        int32_t Hh, Lead, Desc;
        Meas->FontMetrics(C, Hh, Lead, Desc);
        F->H = std::clamp(Hh, 0, 0xFFFF), F->Lead = std::clamp(Lead, 0, 0xFF), F->Desc = std::clamp(Desc, 0, 0xFF);
      }
      Low = std::min(Low, F->H), High = std::max(High, F->H);
    }
    LowestLine = Low, HighestLine = High;
  }
  // A font the zoom makes smaller than a pixel is drawn in the default size of its face, whose glyphs reach
  // further than the font's own cells: what shows is bounded by the tallest such cell too.
  void BoundDefaultCells() {
    if (Zoom == 1.0) return;
    const int32_t Cell = QxTallestDefaultCell(T, Zoom, C, Meas);
    TallestCell = std::max(TallestCell, Cell);
    MaxFontHeight = std::max(MaxFontHeight, Cell);
  }
  // Whether no line from Top on can show (after lines as tall as Tallest): they lie below what shows and no
  // line can come back up, or above it and no line can go down. A glyph reaches its line's height below
  // its top to its baseline, and twice its cell past that.
  QV_TIGHT_LOOP bool NoneShowFrom(int32_t Top, int32_t Tallest) const {
    const double Zr = Zoom < 1.0 ? 1.0 : Zoom, At = Y + (double(T0) + Top) * Zoom;
    const int32_t Most = Tallest < TallestCell ? TallestCell : Tallest;
    const int32_t Up = Most < HighestLine ? HighestLine : Most;
    return (int64_t(T.LineSpacing) + LowestLine >= 0 && At - (2.0 * Most + 4) * Zr > VisBottom) ||
           (int64_t(T.LineSpacing) + HighestLine <= 0 && At + (3.0 * Up + 4) * Zr < VisTop);
  }

  void EndPass() {
    if (Pass == Measuring) {
      // An LF ends its line where it stands (the pass has stepped over it).
      LineEnd = N > LineStart && N - 1 < T.TextLength && CharAt(N - 1) == '\n' ? N - 1 : N;
      PastRight = false;
      LineSpan = M;
      const int32_t Off = LineOffset(N);
      Pass = Drawing;
      N = LineStart;
      A = M = DrawOff = Off;
      E = 0;
      BeginDrawing();
      return;
    }
    EndLineDrawing();
    PrevLastX = LineLastX;
    if (T.CollectText) T.CollectedText += '\n';
    TallestLine = std::max(TallestLine, LineHeight);
    SeenBase = std::max<int64_t>(SeenBase, int64_t(LineTop) + LineHeight - MaxLeading);
    LineTop = Held(int64_t(LineTop) + LineHeight + T.LineSpacing);
    // A drawing-only control stops where its lines leave what shows: none below can leave a pixel.
    if (T.DrawOnly && NoneShowFrom(LineTop, TallestLine)) Ended = true;
    LineStart = N;
    // The caches keep what the next line's alignment may read: a few characters back.
    if (Walkable) {
      T.DropCachesBefore(LineStart - 4);
      // Entries kept aside before the lines a new line reads back are let go.
      for (size_t K = 0; K < Kept.size();) {
        if (Kept[K].I < LineStart - 4)
          Kept.erase(Kept.begin() + static_cast<std::ptrdiff_t>(K));
        else
          ++K;
      }
    }
    WalkFrom = WalkEnd = WalkSpace = -1;
    Pass = Measuring;
    LineHeight = LastHeight;
    MaxLeading = LastLeading;
    MaxDescent = LastDescent;
    Break = -1;
    A = M = E = 0;
    Stretch = 1.0;
    LineBegun = TakeLineStart();
    if (!Ended && LineBegun.Valid && WouldRemember(N)) {
      const TLineStart& B = LineBegun;
      Remember({N, LineTop, TallestLine, TallestCell, LastHeight, LastLeading, LastDescent, PrevLastX, B.W1, B.X1, B.Y1, B.W2, B.X2,
                B.Y2, CharAt(N - 1), CharAt(N - 2), Measured, LFsDrawn, SeenBase});
    }
    if (Passing && SkipsUnseen && !Ended) PassRepeatedText();
  }

  void SetCaret(int32_t CX, int32_t CY, int32_t CH) {
    T.CaretX = CX;
    T.CaretY = CY;
    T.CaretHeight = CH;
  }

  void EmitGlyph(int32_t GX, int32_t GY, char Ch, int32_t Index) {
    ++QvDrawWork().Glyphs;
    if (Zoom != 1.0) {
      if (T.DrawOnly && !Pending.empty() && Pending.back().Line == LineStart) {
        // Past the right of what shows, only the first glyph is kept: the spaces up to it are drawn.
        const double Reach = (std::abs(double(C->Font()->Height())) + CacheW(Index) + 8) * std::max(Zoom, 1.0);
        const auto Out = [&](int32_t Gx) { return X + (double(Gx) - X) * Zoom > VisRight + Reach; };
        if (Out(Pending.back().X) && Out(GX)) return;
      }
    } else {
      // A glyph wholly outside the text area leaves no pixel; long texts skip the work.
      const int32_t Top = GY - CacheH(Index);
      if (Top >= Clip.Bottom || GX >= Clip.Right || GX + CacheW(Index) < Clip.Left) return;
    }
    Pending.push_back({GX, GY, Ch, Index, LineStart, FormatKey(Index), Index >= T.SelStart && Index < T.SelEnd});
    int64_t& Most = QvDrawWork().GlyphsHeld;
    Most = std::max(Most, static_cast<int64_t>(Pending.size() + RecentGlyphs));
  }

  // Draws the glyphs of one line, as placed by the layout at 100 %, zoomed otherwise.
  void DrawGlyphs(const std::vector<TGlyph>& G) {
    GlyphsDrawn += static_cast<int64_t>(G.size());
    if (Zoom != 1.0) {
      DrawZoomed(G);
      return;
    }
    for (const TGlyph& Gl : G) {
      SelectFormat(Gl.Index);
      const TColor SaveFont = C->Font()->Color(), SaveBrush = C->Brush()->Color();
      const TBrushStyle SaveStyle = C->Brush()->Style();
      if (Gl.Sel) {
        C->Brush()->SetColor(Complement(SaveBrush));
        C->Font()->SetColor(Complement(SaveFont));
        C->Brush()->SetStyle(TBrushStyle::bsSolid);
      }
      C->RequiredState();
      ExtTextOut(C->Handle(), Gl.X, Gl.Y, C->TextFlags() | ETO_CLIPPED, &Clip, GlyphText(Gl.Ch));
      if (Gl.Sel) {
        C->Brush()->SetColor(SaveBrush);
        C->Font()->SetColor(SaveFont);
        C->Brush()->SetStyle(SaveStyle);
      }
    }
  }

  static uint64_t Mixed(uint64_t V) {
    V ^= V >> 33;
    V *= 0xFF51AFD7ED558CCDull;
    V ^= V >> 33;
    V *= 0xC4CEB9FE1A85EC53ull;
    return V ^ (V >> 33);
  }
  static uint64_t HashOf(const std::vector<TGlyph>& G) {
    uint64_t H = Mixed(G.size() + 0x9E3779B97F4A7C15ull);
    for (const TGlyph& Gl : G) {
      H = Mixed(H ^ (uint64_t(uint32_t(Gl.X)) | uint64_t(uint32_t(Gl.Y)) << 32));
      H = Mixed(H ^ (uint64_t(uint8_t(Gl.Ch)) | uint64_t(uint32_t(Gl.Key)) << 8 | uint64_t(Gl.Sel) << 40));
    }
    return H;
  }
  static bool SameDrawing(const std::vector<TGlyph>& A, const std::vector<TGlyph>& B) {
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I)
      if (!A[I].SameDrawing(B[I])) return false;
    return true;
  }
  const TLineDrawing* RecentLine(int64_t Number) const {
    if (Recent.empty() || Number < Recent.front().Number || Number > Recent.back().Number) return nullptr;
    return &Recent[static_cast<size_t>(Number - Recent.front().Number)];
  }

  // The series passed over ends: the lines passed over since its last whole repetition are drawn.
  void EndSeries() {
    if (Passing) {
      const size_t Part = static_cast<size_t>(Passed % Period);
      for (size_t I = Recent.size() - Part; I < Recent.size(); ++I) DrawGlyphs(Recent[I].G);
    }
    Passing = false;
    Period = Streak = Passed = 0;
  }

  // The line being drawn ends: its glyphs are drawn, unless they repeat a series drawn often enough.
  void EndLineDrawing() {
    if (Pending.empty()) return;
    if (!Settles) {
      DrawGlyphs(Pending);
      Pending.clear();
      return;
    }
    const uint64_t H = HashOf(Pending);
    const int64_t Number = LinesSeen++;
    const TLineDrawing* Back = Period > 0 ? RecentLine(Number - Period) : nullptr;
    if (!(Back && Back->Hash == H && SameDrawing(Back->G, Pending))) {
      EndSeries();
      const auto It = LastWith.find(H);
      const TLineDrawing* Like = It != LastWith.end() ? RecentLine(It->second) : nullptr;
      if (Like && SameDrawing(Like->G, Pending)) Period = Streak = Number - Like->Number;
      SnapshotOf = -1;
    }
    if (Period > 0) {
      // Passing starts at a whole repetition, after enough of them or after one that changed nothing.
      if (!Passing && Streak % Period == 0 && (Streak >= kSettlingRounds * Period || RepetitionChangedNothing(Streak / Period)))
        Passing = true;
      ++Streak;
    }
    if (Passing)
      ++Passed;
    else
      DrawGlyphs(Pending);
    RecentGlyphs += Pending.size();
    Recent.push_back({std::move(Pending), H, Number, LineBegun});
    LastWith[H] = Number;
    Pending = {};
    while (Recent.size() > kRecentLines || (RecentGlyphs > kRecentGlyphs && Recent.size() > 1)) {
      // A line the series still reads back ends the series first.
      if (Period > 0 && Recent.front().Number >= LinesSeen - Period) EndSeries();
      TLineDrawing& F = Recent.front();
      const auto It = LastWith.find(F.Hash);
      if (It != LastWith.end() && It->second == F.Number) LastWith.erase(It);
      RecentGlyphs -= F.G.size();
      if (Pending.capacity() == 0) Pending.swap(F.G);
      Recent.pop_front();
    }
    Pending.clear();
  }

  TLineStart TakeLineStart() {
    TLineStart S;
    S.Start = N;
    S.Valid = N - 2 >= 0 && Has(N - 2) && Has(N - 1);
    if (!S.Valid) return S;
    S.Top = LineTop, S.Tallest = TallestLine, S.Cell = TallestCell, S.H = LastHeight, S.L = LastLeading, S.D = LastDescent;
    S.PrevX = PrevLastX;
    const TKeptEntry E1 = EntryAt(N - 1), E2 = EntryAt(N - 2);
    S.W1 = E1.W, S.X1 = E1.X, S.Y1 = E1.Y;
    S.W2 = E2.W, S.X2 = E2.X, S.Y2 = E2.Y;
    return S;
  }

  // How many characters from From on repeat those Period before them, up to Stop (their formats too).
  QV_TIGHT_LOOP int32_t RepeatingFrom(int32_t From, int32_t Period, int32_t Stop) const {
    const char* Text = T.TextBuffer.data();
    int32_t I = From;
    while (I < Stop && Text[I] == Text[I - Period]) ++I;
    if (!T.UniformFormat && !T.CharFormats.empty()) {
      const int32_t* Formats = T.CharFormatIndexes.data();
      const int64_t Indexed = static_cast<int64_t>(T.CharFormatIndexes.size()), Count = static_cast<int64_t>(T.CharFormats.size());
      const auto Key = [&](int32_t J) {
        const int32_t F = J < Indexed ? Formats[J] : 0;
        return F >= 0 && F < Count ? F : 0;
      };
      const int32_t End = I;
      for (I = From; I < End && Key(I) == Key(I - Period); ++I) {
      }
    }
    return I - From;
  }

  // While a series of lines is passed over, the text from the line now begun may repeat the text of the
  // series' last repetition, begun as it was: its lines then lay out and draw as those did, and whole
  // repetitions of it are passed at once, all but the last two (whose ends may read past the repeating text).
  void PassRepeatedText() {
    const TLineDrawing* First = Passing ? RecentLine(LinesSeen - Period) : nullptr;
    if (!First || !First->From.SameAs(LineBegun)) return;
    const int32_t S1 = First->From.Start, P = N - S1;
    if (P <= 0) return;
    int32_t Stop = T.TextLength;
    for (const int32_t V : {T.SelStart, T.SelEnd, T.CaretIndex}) {
      if (V >= S1 - 2 && V < N) return;
      if (V >= N) Stop = std::min(Stop, V);
    }
    const int64_t K = RepeatingFrom(N, P, Stop) / P - 2;
    if (K < 1) return;
    const int32_t To = static_cast<int32_t>(N + K * P);
    const int64_t Lines = K * Period;
    Passed += Lines, Streak += Lines, LinesSeen += Lines;
    Measured += static_cast<int32_t>(std::min<int64_t>(K * P, INT32_MAX - int64_t(Measured)));
    // The series' last repetition stands for the ones passed: nothing older is read back.
    while (static_cast<int64_t>(Recent.size()) > Period) {
      RecentGlyphs -= Recent.front().G.size();
      Recent.pop_front();
    }
    LastWith.clear();
    for (TLineDrawing& L : Recent) L.Number += Lines, L.From.Start += static_cast<int32_t>(K * P), LastWith[L.Hash] = L.Number;
    // The caches start again at the two characters before the line, as the series left them.
    N = LineStart = To;
    Furthest = std::max(Furthest, To - 1);
    RestartCaches(To - 2);
    CacheW(To - 1) = static_cast<uint16_t>(LineBegun.W1), CacheXAt(To - 1) = LineBegun.X1, CacheYAt(To - 1) = LineBegun.Y1;
    CacheW(To - 2) = static_cast<uint16_t>(LineBegun.W2), CacheXAt(To - 2) = LineBegun.X2, CacheYAt(To - 2) = LineBegun.Y2;
    LineBegun.Start = To;
  }

  void DrawChar() {
    const int32_t Width = CacheW(N);
    // A stretched line may put a glyph past the 32-bit range; that far out it is off every canvas.
    const int32_t DX = static_cast<int32_t>(std::clamp<int64_t>(int64_t(X) + L0 + M, INT32_MIN / 2, INT32_MAX / 2));
    // The line's place from its margin and spacing (each held within 2^30) and the control's offset: summed
    // wide, then held, as a baseline that far out is off every canvas.
    const int64_t Top = int64_t(T0) + LineTop, WideBase = int64_t(Y) + Top + LineHeight - MaxLeading;
    const int32_t Base = Held(WideBase);
    if (A != M && E < M) {
      // The gap may be far wider than any canvas: only the spaces that can reach the visible part
      // are emitted, the same ones as when every pixel of the gap has its space.
      int64_t From = int64_t(X) + L0 + E, To = int64_t(X) + L0 + M;
      C->RequiredState();
      const int64_t Space = std::max(1, C->TextWidth(" "));
      const int64_t Reach = Space + std::abs(int64_t{C->Font()->Height()}) + Width + 4;
      if (Zoom == 1.0) {
        From = std::max(From, VisLeft - Reach);
        To = std::min(To, VisRight + Reach);
      } else {
        // A deferred space at Px lands at X + trunc((Px - X) x zoom).
        const double Z = Zoom, ReachZ = Reach * std::max(Z, 1.0);
        From = std::max<int64_t>(From, X + int64_t(HeldF(std::floor((VisLeft - ReachZ - X) / Z))) - 2);
        To = std::min<int64_t>(To, X + int64_t(HeldF(std::ceil((VisRight + ReachZ - X) / Z))) + 2);
      }
      // The spaces of one gap share their colours and leave no ink: a space every space width, and one at
      // the gap's last pixel, cover the same cells as one at every pixel.
      for (int64_t Px = From; Px < To; Px += Space) EmitGlyph(int32_t(std::min(Px, To - 1)), Base, ' ', N);
      if (From < To && (To - 1 - From) % Space != 0) EmitGlyph(int32_t(To - 1), Base, ' ', N);
    }
    EmitGlyph(DX, Base, CharAt(N), N);
    if (T.CollectText) {
      if (WideBase > int64_t(Y) + T0 + Hp) {
        Ended = true;
        return;
      }
      T.CollectedText += CharAt(N);
    }
    if (T.AutoHeight && T.Visible() && T.Parent() && WideBase + MaxDescent > int64_t(Y) + T0 + Hp) {
      // Grown from the control's own top: Y is where the part shown begins, above or inside the control.
      T.SetHeight(ZoomedPx((double(WideBase) - Y + MaxDescent + LineHeight) * Zoom));
      Ended = true;
      return;
    }
    ++Drawn;
    if (T.CaretIndex == N) SetCaret(M + L0, Held(Top), LineHeight);
    if (T.CaretIndex == N + 1) SetCaret(M + L0 + Width, Held(Top), LineHeight);
  }

  // What a format's characters measure by: its font's name, height (as the canvas takes it) and style.
  std::string FontOf(int32_t Key) const {
    std::string Name;
    int32_t Height;
    TFontStyles Style;
    TColor Color, Back;
    TBrushStyle BrushStyle;
    FormatValuesOf(Key, Name, Height, Style, Color, Back, BrushStyle);
    const int32_t Values[2] = {FontHeightFor(Height), static_cast<int32_t>(QxCharFormatStyleBits(Style))};
    Name += '\0';
    Name.append(reinterpret_cast<const char*>(Values), sizeof Values);
    return Name;
  }
  // The measures of format Key's font (nil for no format): looked up once per format, made once per font.
  TFormatMeasures* KnownFor(int32_t Key) {
    const int64_t At = int64_t(Key) + 2;
    if (At < 0) return nullptr;
    if (Known.empty()) Known.assign(T.UniformFormat ? 2 : T.CharFormats.size() + 2, nullptr);
    if (At >= static_cast<int64_t>(Known.size())) return nullptr;
    if (TFormatMeasures* F = Known[static_cast<size_t>(At)]) return F;
    if (TFormatMeasures* F = HintedFont(static_cast<size_t>(At))) return F;
    std::string Font = FontOf(Key);
    if (const auto It = FontNamed.find(Font); It != FontNamed.end()) return Known[static_cast<size_t>(At)] = It->second;
    if (Fonts.size() < kKnownFonts) {
      ++QvDrawWork().FontsMeasured;
      Fonts.push_back(std::make_unique<TFormatMeasures>());
      return Known[static_cast<size_t>(At)] = FontNamed[std::move(Font)] = Fonts.back().get();
    }
    return RecentFont(static_cast<size_t>(At), std::move(Font));
  }
  TFormatMeasures* HintedFont(size_t At) {
    if (At >= RecentHints.size()) return nullptr;
    const TRecentHint& Hint = RecentHints[At];
    if (Hint.Use == 0 || Hint.Slot >= PastFonts.size() || PastFonts[Hint.Slot].Use != Hint.Use) return nullptr;
    PastFonts[Hint.Slot].Met = ++RecentMet;
    return &PastFonts[Hint.Slot].M;
  }
  TFormatMeasures* RecentFont(size_t At, std::string Font) {
    if (RecentHints.empty()) RecentHints.resize(Known.size()), PastFonts.reserve(kRecentFonts);
    TRecentHint& Hint = RecentHints[At];
    size_t Slot = PastFonts.size();
    for (size_t I = 0; I < PastFonts.size(); ++I)
      if (PastFonts[I].Font == Font) Slot = I;
    if (Slot == PastFonts.size()) {
      ++QvDrawWork().FontsMeasured;
      if (PastFonts.size() < kRecentFonts) {
        PastFonts.emplace_back();
      } else {
        Slot = 0;
        for (size_t I = 1; I < PastFonts.size(); ++I)
          if (PastFonts[I].Met < PastFonts[Slot].Met) Slot = I;
        PastFonts[Slot].M = TFormatMeasures();
      }
      PastFonts[Slot].Font = std::move(Font);
      PastFonts[Slot].Use = ++RecentUses;
    }
    PastFonts[Slot].Met = ++RecentMet;
    Hint = {static_cast<uint32_t>(Slot), PastFonts[Slot].Use};
    return &PastFonts[Slot].M;
  }

  // In a text of one format the rest of a line that does not reach the line's width neither breaks it nor
  // changes its height, and its advance is all its alignment reads (a line not broken is never stretched):
  // the measuring walk stops once the line is long (or, left-aligned, past what shows) and the line goes on
  // at its LF (or the text's end), its advance summed from the count of each character code. StopAdv: the advance past which the walk may stop
  // (none: the largest value); OneKey: the one format's key; OneMaxWidth: its widest character.
  static constexpr int64_t kNoStop = INT64_MAX;
  int64_t StopAdv = kNoStop;
  int32_t OneKey = INT32_MIN, OneMaxWidth = -1;
  int32_t StopFailedOn = -1;  // the line whose rest was found to reach its width: walked whole
  int64_t LineSpan = -1;      // where the last glyph of a line not broken ends, from its start (-1: broken)
  // Whether a line in the one format ends so far left of what shows that none of its glyphs can reach it:
  // its drawing pass (just begun, from its alignment's offset M) would leave each out.
  bool LineLeftOfView() const {
    if (OneKey == INT32_MIN || LineSpan < 0) return false;
    const double Reach = (2.0 * std::max(MaxFontHeight, std::abs(C->Font()->Height())) + OneMaxWidth + 16) * std::max(Zoom, 1.0);
    return X + (double(L0) + double(M) + double(LineSpan)) * Zoom + Reach < double(VisLeft);
  }
  // Whether the text is in one format whose long lines may stop early (StopKey: that format's key); the stop
  // is planned only when a line first grows long, so a short memo measures only what it holds.
  int32_t StopKey = INT32_MIN;
  void MayStopEarly() {
    if (!Walkable || !SkipsUnseen || T.CollectText) return;
    const int32_t Key = T.UniformFormat ? -2 : T.CharFormats.empty() ? -1 : T.CharFormats.size() == 1 ? 0 : INT32_MIN;
    if (Key == INT32_MIN) return;
    StopKey = Key;
  }
  void PlanEarlyStop() {
    const int32_t Key = StopKey;
    StopKey = INT32_MIN;  // planned once, whatever comes of it
    if (Key == INT32_MIN) return;
    TFormatMeasures* F = KnownFor(Key);
    if (!F) return;
    // Every code measured at once: the count of a line's rest reads them, and the widest bounds a glyph's reach.
    const int32_t Was = Selected;
    SelectKey(Key);
    SameFormatAsWidths();
    int32_t Most = 1;
    for (int32_t Code = 0; Code < 256; ++Code) {
      const uint8_t K = Code < 31 || Code == 127 ? uint8_t(' ') : uint8_t(Code);
      int32_t& W = Widths[K];
      if (W < 0) W = std::clamp(Meas->CharWidth(C, static_cast<char>(K)), 1, 0xFFFF);
      F->W[K] = W;
      Most = std::max(Most, W);
    }
    if (Was != kNoneSelected) SelectKey(Was);
    OneKey = Key, OneMaxWidth = Most;
    // A glyph starting this far right of what shows leaves no pixel (the reach the drawing pass allows, and
    // more): in unzoomed pixels from the line's start.
    const double Z = Zoom, Reach = (2.0 * std::max(MaxFontHeight, std::abs(C->Font()->Height())) + Most + 16) * std::max(Z, 1.0);
    const double At = std::ceil((double(VisRight) + Reach - X) / Z) - L0 + 1;
    StopAdv = At < 0 ? 0 : At >= double(kHeldPos) ? kNoStop : int64_t(At);
  }
  // At a character N the walk reached with advance Adv (past StopAdv): whether the rest of the line up to its
  // LF or the text's end fits in the line's width, its widths summed by the count of each code (a plain scan,
  // no layout step). Then the walk stops: N moves to that end with Adv the whole line's advance, and the caches
  // start there (the drawing pass comes back to the line's start).
  bool StopEarly(int64_t& Adv) {
    // Every character is at least a pixel wide: a rest of Room characters or more reaches the width, so
    // neither the search for the LF nor the count goes further than that.
    const int64_t Room = Wp - Adv - 2;
    if (Room <= 0) {
      StopFailedOn = LineStart;
      return false;
    }
    const char* Text = T.TextBuffer.data();
    const int32_t Span = static_cast<int32_t>(std::min<int64_t>(Room, T.TextLength - N));
    // Counted a stretch at a time, none longer than what may still fit: a line that reaches its width is
    // given up at most a stretch past where the walk would have found its break. The count finds the LF
    // too: only the stretch holding it is searched, and counted again up to it.
    const TFormatMeasures* F = KnownFor(OneKey);
    int64_t Sum = 0;
    int32_t End = -1, From = N;
    std::array<int64_t, 256> Count;
    // A line counted by an earlier paint is not counted again; one counted now keeps its advance every few
    // thousand characters, where a later drawing pass may pass to.
    const TQxTextLayoutMemory::TCounted* Before = Memory ? Memory->CountedFrom(LineStart, N, Adv) : nullptr;
    std::vector<std::pair<int32_t, int64_t>> Marks;
    const int32_t Stretch1 = Memory ? TQxTextLayoutMemory::kApart : int32_t(1) << 16;
    // What was counted must still lie within this text and on from where this count begins.
    if (Before && (Before->End < N || Before->End > T.TextLength)) Memory->Counted.erase(LineStart), Before = nullptr;
    if (Before) End = Before->End, Sum = Before->Adv - Adv, From = N + Span;
    const auto Add = [&]() {
      for (int32_t Code = 0; Code < 256; ++Code)
        if (Count[static_cast<size_t>(Code)] != 0)
          Sum += Count[static_cast<size_t>(Code)] * F->W[Code < 31 || Code == 127 ? uint8_t(' ') : static_cast<size_t>(Code)];
    };
    while (!Before && From < N + Span && Adv + Sum + 2 < Wp) {
      const int32_t Part = static_cast<int32_t>(std::min<int64_t>({N + Span - From, Stretch1, Wp - Adv - 2 - Sum}));
      QxCountCodes(Text + From, Part, Count);
      QvDrawWork().CharsScanned += Part;
      if (Count[uint8_t('\n')] != 0) {
        End = static_cast<int32_t>(static_cast<const char*>(std::memchr(Text + From, '\n', static_cast<size_t>(Part))) - Text);
        QvDrawWork().CharsSearched += End - From + 1;
        QxCountCodes(Text + From, End - From, Count);
        QvDrawWork().CharsScanned += End - From;
        Add();
        break;
      }
      Add();
      From += Part;
      if (Memory) Marks.emplace_back(From, Adv + Sum);
    }
    // No LF within what may fit: the line reaches its width, unless the text ends first.
    if (!Before && End < 0 && From >= N + Span && N + Span >= T.TextLength) End = T.TextLength;
    // Every width is at least a pixel: the last character ends furthest, and a line breaks only where one
    // reaches the width.
    if (End < 0 || Adv + Sum + 2 >= Wp) {
      StopFailedOn = LineStart;
      return false;
    }
    if (Memory && !Before) Memory->Counted[LineStart] = {N, End, Adv, Adv + Sum, std::move(Marks)};
    const int32_t Counted = N;
    MoveWindow(End, {LineStart - 2, LineStart - 1, WalkSpace - 1, WalkSpace, End - 2, End - 1});
    N = End;
    Adv += Sum;
    // The line's alignment reads where its last two characters lie: those only counted are placed from its
    // end.
    int64_t At = Adv;
    for (int32_t I = End - 1; I >= std::max(End - 2, Counted); --I) {
      uint8_t Code = static_cast<uint8_t>(Text[I]);
      if (Code < 31 || Code == 127) Code = ' ';
      const int32_t Wi = F->W[Code];
      At -= Wi;
      if (InWindow(I) || I < LineStart) continue;
      TKeptEntry E;
      E.I = I, E.W = static_cast<uint16_t>(Wi), E.H = static_cast<uint16_t>(std::max(F->H, 0)), E.L = static_cast<uint8_t>(F->Lead);
      E.D = static_cast<uint8_t>(F->Desc), E.X = static_cast<int32_t>(At) + L0, E.Y = LineY();
      if (TKeptEntry* Old = KeptAt(I))
        *Old = E;
      else
        Kept.push_back(E);
    }
    return true;
  }
  int64_t CountedAdvance(const char* P, int32_t Length, const TFormatMeasures& F) { return QxCountedAdvance(P, Length, F.W.data()); }

  // The rest of a long line in the measuring pass, up to (not including) its LF, the text's end or the
  // character that does not fit, which the steps then take as they would have. Within the line the sums
  // stay below the line's width, so they need no holding. It runs once per character of texts of
  // millions: plain pointers, and no coverage counting in fuzzing builds.
  QV_TIGHT_LOOP void WalkRestOfLine() {
    WalkFrom = N;
    WalkSpace = -1;
    const char* Text = T.TextBuffer.data();
    const int32_t Len = T.TextLength;
    const int32_t* Formats = T.CharFormatIndexes.data();
    const int32_t FormatCount = static_cast<int32_t>(T.CharFormats.size());
    const int32_t Indexed = static_cast<int32_t>(std::min<size_t>(T.CharFormatIndexes.size(), INT32_MAX));
    const int32_t Fixed = T.UniformFormat ? -2 : FormatCount == 0 ? -1 : INT32_MIN;
    int32_t LastKey = INT32_MIN;
    TFormatMeasures* F = nullptr;
    int32_t* Wt = nullptr;
    int64_t Adv = A;
    const int32_t XAt = L0, YAt = LineY();
    int32_t Cached = -1;
    int32_t Base = T.CacheFrom;  // the caches' first character
    uint16_t *Wc = nullptr, *Hc = nullptr;
    uint8_t *Lc = nullptr, *Dc = nullptr;
    int32_t *Xc = nullptr, *Yc = nullptr;
    int32_t LH = LastHeight, LL = LastLeading, LD = LastDescent;
    int64_t Stop = StopFailedOn == LineStart ? kNoStop : StopAdv;
    int32_t StoppedAt = -1;  // where the walk stopped early, if it did
    while (N < Len) {
      const char Raw = Text[N];
      if (Raw == '\n') break;
      if (StopKey != INT32_MIN && N - WalkFrom >= kSteppedChars) {
        PlanEarlyStop();
        if (StopFailedOn != LineStart) Stop = StopAdv;
      }
      if (OneKey != INT32_MIN && StopFailedOn != LineStart && (Adv > Stop || N - WalkFrom >= kSteppedChars)) {
        StoppedAt = N;
        if (StopEarly(Adv)) break;
        StoppedAt = -1;
      }
      int32_t Key = Fixed;
      if (Key == INT32_MIN) {
        // As FormatIndexAt: a missing index or one that points nowhere is the first format.
        Key = N < Indexed ? Formats[N] : 0;
        if (Key < 0 || Key >= FormatCount) Key = 0;
      }
      if (Key != LastKey) {
        F = KnownFor(Key);
        Wt = F ? F->W.data() : nullptr;
        LastKey = Key;
      }
      if (N >= Cached) {
        // A long line is walked on past the window without filling it; the window then moves to the
        // character the walk stops at.
        if (N - T.CacheFrom >= kWindow) {
          LastHeight = LH, LastLeading = LL, LastDescent = LD;
          WalkFar(Adv);
          LH = LastHeight, LL = LastLeading, LD = LastDescent;
          Cached = -1;
          LastKey = INT32_MIN;
          continue;
        }
        Reach(N);
        Base = T.CacheFrom;
        Cached = static_cast<int32_t>(T.CacheX.size()) + Base;
        Wc = T.CacheWidth.data(), Hc = T.CacheHeight.data(), Lc = T.CacheLeading.data(), Dc = T.CacheDescent.data();
        Xc = T.CacheX.data(), Yc = T.CacheY.data();
      }
      const int32_t I = N - Base;
      uint8_t Code = static_cast<uint8_t>(Raw);
      if (Code < 31 || Code == 127) Code = ' ';
      bool Measure = !F;
      if (F) {
        if (Wt[Code] >= 0)
          Wc[I] = static_cast<uint16_t>(Wt[Code]);
        else
          Measure = true;
        if (F->H >= 0) {
          Hc[I] = static_cast<uint16_t>(F->H);
          Lc[I] = static_cast<uint8_t>(F->Lead);
          Dc[I] = static_cast<uint8_t>(F->Desc);
        } else {
          Measure = true;
        }
      }
      if (Measure) {
        // A code or format met first: measured as a step measures it.
        ++QvDrawWork().CharSteps;
        LastHeight = LH, LastLeading = LL, LastDescent = LD;
        MeasureChar(N);
        LH = LastHeight, LL = LastLeading, LD = LastDescent;
        if (F) Wt[Code] = Wc[I], F->H = Hc[I], F->Lead = Lc[I], F->Desc = Dc[I];
      } else if (Hc[I] != LH || Lc[I] != LL || Dc[I] != LD) {
        LH = Hc[I], LL = Lc[I], LD = Dc[I];
        if (LH > LineHeight) LineHeight = LH;
        if (LL > MaxLeading) MaxLeading = LL;
        if (LD > MaxDescent) MaxDescent = LD;
      }
      const int32_t Width = Wc[I];
      if (Adv + Width + 2 >= Wp) break;
      Xc[I] = static_cast<int32_t>(Adv) + XAt;
      Yc[I] = YAt;
      if (Raw == ' ') WalkSpace = N;
      Adv += Width;
      ++N;
    }
    LastHeight = LH, LastLeading = LL, LastDescent = LD;
    const int32_t Walked = (StoppedAt >= 0 ? StoppedAt : N) - WalkFrom;
    Measured += Walked;
    QvDrawWork().CharsWalked += Walked;
    if (N > WalkFrom) {
      // The step's sums after the last character walked (the measuring pass does not stretch).
      E = Held(Adv);
      A = M = Held(Adv);
    }
    WalkEnd = N;
    Furthest = std::max(Furthest, N);
  }

  // The walk past a full window: the same sums, with the last few characters (and the last space and the one
  // before it) kept in place of the caches. It stops where the walk stops, or at a character code or format
  // not measured yet; the window then starts four characters back, and holds what the walk would have left
  // there, with the line's start and its last space kept aside.
  QV_TIGHT_LOOP void WalkFar(int64_t& Adv) {
    const char* Text = T.TextBuffer.data();
    const int32_t Len = T.TextLength;
    const int32_t* Formats = T.CharFormatIndexes.data();
    const int32_t FormatCount = static_cast<int32_t>(T.CharFormats.size());
    const int32_t Indexed = static_cast<int32_t>(std::min<size_t>(T.CharFormatIndexes.size(), INT32_MAX));
    const int32_t Fixed = T.UniformFormat ? -2 : FormatCount == 0 ? -1 : INT32_MIN;
    TFormatMeasures* const* Table = Known.data();
    const int64_t KnownCount = static_cast<int64_t>(Known.size());
    const int32_t XAt = L0, YAt = LineY();
    TKeptEntry Ring[4];
    for (int32_t I = N - 4; I < N; ++I) Ring[I & 3] = EntryAt(I);
    TKeptEntry Space, BeforeSpace;
    const int32_t From = N;
    int32_t LH = LastHeight, LL = LastLeading, LD = LastDescent;
    int32_t LastKey = INT32_MIN;
    const TFormatMeasures* F = nullptr;
    const int64_t Stop = StopFailedOn == LineStart ? kNoStop : StopAdv;
    while (N < Len) {
      const char Raw = Text[N];
      if (Raw == '\n') break;
      int32_t Key = Fixed;
      if (Key == INT32_MIN) {
        Key = N < Indexed ? Formats[N] : 0;
        if (Key < 0 || Key >= FormatCount) Key = 0;
      }
      if (Key != LastKey) {
        F = int64_t(Key) + 2 < KnownCount ? Table[Key + 2] : nullptr;
        LastKey = Key;
        if (!F || F->H < 0) break;
      }
      uint8_t Code = static_cast<uint8_t>(Raw);
      if (Code < 31 || Code == 127) Code = ' ';
      const int32_t Width = F->W.data()[Code];
      if (Width < 0) break;
      if (F->H != LH || F->Lead != LL || F->Desc != LD) {
        LH = F->H, LL = F->Lead, LD = F->Desc;
        if (LH > LineHeight) LineHeight = LH;
        if (LL > MaxLeading) MaxLeading = LL;
        if (LD > MaxDescent) MaxDescent = LD;
      }
      if (Adv + Width + 2 >= Wp) break;
      if (Adv > Stop) break;  // the caller looks whether the line may stop here
      TKeptEntry& R = Ring[N & 3];
      R.I = N, R.W = static_cast<uint16_t>(Width), R.H = static_cast<uint16_t>(LH), R.L = static_cast<uint8_t>(LL);
      R.D = static_cast<uint8_t>(LD), R.X = static_cast<int32_t>(Adv) + XAt, R.Y = YAt;
      if (Raw == ' ') WalkSpace = N, Space = R, BeforeSpace = Ring[(N - 1) & 3];
      Adv += Width;
      ++N;
    }
    LastHeight = LH, LastLeading = LL, LastDescent = LD;
    std::vector<TKeptEntry> Aside;
    for (const int32_t I : {LineStart - 2, LineStart - 1})
      if (I >= 0 && I < N - 4 && Has(I)) Aside.push_back(EntryAt(I));
    if (WalkSpace >= From) {
      for (const TKeptEntry& E : {BeforeSpace, Space})
        if (E.I >= 0 && E.I < N - 4) Aside.push_back(E);
    } else if (WalkSpace >= 0) {
      for (const int32_t I : {WalkSpace - 1, WalkSpace})
        if (I >= 0 && I < N - 4 && Has(I)) Aside.push_back(EntryAt(I));
    }
    RestartCaches(N - 4);
    for (int32_t I = N - 4; I < N; ++I) Restore(Ring[I & 3]);
    for (const TKeptEntry& E : Aside) {
      bool Twice = false;
      for (const TKeptEntry& K : Kept) Twice |= K.I == E.I;
      if (!Twice && E.I < N - 4) Kept.push_back(E);
    }
  }

  // As Held (and Held of Trunc for a product), without a library call.
  QV_TIGHT_LOOP static int32_t HeldPos(int64_t V) { return static_cast<int32_t>(V < -kHeldPos ? -kHeldPos : V > kHeldPos ? kHeldPos : V); }
  QV_TIGHT_LOOP static int32_t HeldPos(double V) { return HeldPos(static_cast<int64_t>(V)); }

  // The format key of character I, as SelectFormat and the walk take it.
  QV_TIGHT_LOOP int32_t KeyAt(int32_t I) const {
    if (T.UniformFormat) return -2;
    if (T.CharFormats.empty()) return -1;
    int32_t Key = static_cast<size_t>(I) < T.CharFormatIndexes.size() ? T.CharFormatIndexes[static_cast<size_t>(I)] : 0;
    return Key < 0 || static_cast<size_t>(Key) >= T.CharFormats.size() ? 0 : Key;
  }
  QV_TIGHT_LOOP int32_t AlignOf(int32_t Key) const {
    return Key == -2 ? T.Alignment : Key == -1 ? T.TypingFormat.Alignment : T.CharFormats[static_cast<size_t>(Key)].Alignment;
  }

  // Line starts are kept for later paints a few thousand characters apart: those paints begin at the last one
  // above what they show, so what they lay out follows what shows and that stretch, not the text above.
  bool WouldRemember(int32_t S) const {
    return Memory && S >= 2 && S < T.TextLength &&
           (Memory->Lines.empty() || S >= int64_t(Memory->Lines.back().Start) + TQxTextLayoutMemory::kApart);
  }
  void Remember(const TQxTextLineBegin& B) {
    if (WouldRemember(B.Start)) Memory->Lines.push_back(B);
  }
  // Every line before a line start kept lies above what shows when the lowest baseline before it does, by
  // as much as the tallest line or cell before it reaches: its layout then begins there, as steps through
  // those lines would leave it (none of them draws).
  void BeginFromMemory() {
    const std::vector<TQxTextLineBegin>& Lines = Memory->Lines;
    const double Zr = Zoom < 1.0 ? 1.0 : Zoom;
    const auto Above = [&](const TQxTextLineBegin& B) {
      const int32_t Most = std::max({B.Tallest, B.Cell, TallestCell});
      return Y + (double(T0) + double(B.Base)) * Zoom + (2.0 * Most + 4) * Zr < VisTop;
    };
    size_t Lo = 0, Hi = Lines.size();
    while (Lo < Hi) {
      const size_t Mid = Lo + (Hi - Lo) / 2;
      if (Above(Lines[Mid]))
        Lo = Mid + 1;
      else
        Hi = Mid;
    }
    if (Lo == 0) return;
    const TQxTextLineBegin B = Lines[Lo - 1];
    const int32_t S = B.Start;
    if (S >= T.TextLength || CharAt(S - 1) != B.C1 || CharAt(S - 2) != B.C2) {
      Memory->Lines.clear(), Memory->Counted.clear();  // not this text's: it changed in place
      return;
    }
    // The caret and the selection stay where the steps would place them.
    if ((T.CaretIndex >= 1 && T.CaretIndex <= S) || (T.SelStart < T.SelEnd && T.SelStart < S)) return;
    N = LineStart = S;
    LineTop = B.Top, TallestLine = B.Tallest, TallestCell = std::max(TallestCell, B.Cell);
    LastHeight = LineHeight = B.H, LastLeading = MaxLeading = B.L, LastDescent = MaxDescent = B.D;
    PrevLastX = B.PrevX, Measured = B.Measured, LFsDrawn = B.LFs, SeenBase = B.Base;
    Furthest = std::max(Furthest, S - 1);
    RestartCaches(S - 2);
    CacheW(S - 1) = static_cast<uint16_t>(B.W1), CacheXAt(S - 1) = B.X1, CacheYAt(S - 1) = B.Y1;
    CacheW(S - 2) = static_cast<uint16_t>(B.W2), CacheXAt(S - 2) = B.X2, CacheYAt(S - 2) = B.Y2;
    LineBegun = TakeLineStart();
    Ended = NoneShowFrom(LineTop, TallestLine);
  }

  // Lines wholly above what shows, from the start of one (N) on, passed together: each is measured as the
  // walk measures it, broken as BreakLine breaks it, and ended as the steps end a line whose drawing is
  // passed over, with the sums those make (its height, its alignment and stretch, where its last character
  // lands, the next line's top and whether any line further on can show) and nothing more. It stops before
  // the first line that may reach what shows, or that it cannot take whole: one the text ends in, one
  // whose first character does not fit, one the caret ends, and one holding a character code or format not
  // measured yet (or past those it keeps), which the steps then measure. The caches hold no passed
  // character: they start again at the two characters before the line it stops at, all a line reads back.
  QV_TIGHT_LOOP void PassLinesAbove() {
    const char* Text = T.TextBuffer.data();
    const int32_t Len = T.TextLength;
    const int32_t* Formats = T.CharFormatIndexes.data();
    const int32_t FormatCount = static_cast<int32_t>(T.CharFormats.size());
    const int32_t Indexed = static_cast<int32_t>(std::min<size_t>(T.CharFormatIndexes.size(), INT32_MAX));
    const int32_t Fixed = T.UniformFormat ? -2 : FormatCount == 0 ? -1 : INT32_MIN;
    const int32_t Spacing = T.LineSpacing, Caret = T.CaretIndex;
    TFormatMeasures* const* Table = Known.data();
    const int64_t KnownCount = static_cast<int64_t>(Known.size());
    int32_t S = N;
    int32_t Top = LineTop, Tallest = TallestLine;
    // The last character measured: a line's height starts from it.
    int32_t LH = LastHeight, LL = LastLeading, LD = LastDescent;
    // Where the line before S puts its last character; the place and width the caches hold for the two
    // characters before S, and the top of the line they lie on.
    int32_t PrevX = PrevLastX;
    int32_t X1 = CacheXAt(S - 1), W1s = CacheW(S - 1), X2 = CacheXAt(S - 2), W2s = CacheW(S - 2), Y12 = CacheYAt(S - 1);
    int64_t Walked = 0, Base = SeenBase;
    int32_t Passed = 0, LFs = 0;
    bool NoneShow = false;
    bool Search = true;  // a line the search missed is walked, and so are those after it up to a short one
    const TFormatMeasures* F = nullptr;
    const int32_t* Wt = nullptr;  // plain pointers and sums: no library call per character
    // In one format with every code measured, a line whose length times the widest code stays below the
    // width cannot break, and all its successors read of it is its advance and its last two characters (its
    // alignment places it from them): it is found by its LF alone, and that advance is counted only when a
    // line reads it (the next is not such a line, or the pass ends). Lazy: the line passed so, not counted yet.
    const TFormatMeasures* One = nullptr;
    int32_t LazyS = -1, LazyI = -1;
    const auto Settle = [&]() {
      if (LazyS < 0) return;
      const int32_t A0 = static_cast<int32_t>(CountedAdvance(Text + LazyS, LazyI - LazyS, *One));
      const auto WidthAt = [&](int32_t J) {
        uint8_t Code = static_cast<uint8_t>(Text[J]);
        if (Code < 31 || Code == 127) Code = ' ';
        return One->W[Code];
      };
      const int32_t W1 = WidthAt(LazyI - 1);
      // Placed as the line's end places it: from its last character but a trailing space (it holds two).
      int32_t Off = 0;
      const int32_t Align = AlignOf(OneKey);
      if (Align >= 1 && Align <= 3) {
        const bool Trails = Text[LazyI - 1] == ' ';
        const int32_t Wk = Trails ? WidthAt(LazyI - 2) : W1;
        Off = AlignedStart(Align, L0 + A0 - W1 - (Trails ? Wk : 0), Wk);
      }
      PrevX = HeldPos(int64_t(Off) + A0) + L0;
      X1 = A0 + L0;
      X2 = L0 + A0 - W1, W2s = W1;
      LazyS = LazyI = -1;
    };
    while (!NoneShow) {
      int32_t I = S, Key = 0, LastKey = INT32_MIN;
      int64_t Adv = 0;
      int32_t W1 = 0, W2 = 0;                           // the widths of the last two characters walked
      int32_t Space = -1, SpaceAdv = 0, SpaceW = 0, BeforeSpaceW = 0;  // the last space, where it lies
      int32_t H = LH, L = LL, D = LD, Hm = LH, Lm = LL;
      int32_t WI = 0;  // the width of the character that does not fit
      bool Ready = true, Wraps = false, Found = false;
      if (!One) {
        if (StopKey != INT32_MIN && Walked >= kSteppedChars) PlanEarlyStop();
        if (OneKey != INT32_MIN) {
          const TFormatMeasures* O = KnownFor(OneKey);
          if (O && O->H >= 0 && O->W[uint8_t(' ')] >= 0 && int64_t(OneKey) + 2 < KnownCount && Table[OneKey + 2] == O) One = O;
        }
      }
      const int64_t Lim = One ? (int64_t(Wp) - 3) / OneMaxWidth : 0;
      if (One && Search) {
        const int32_t Span = static_cast<int32_t>(std::min<int64_t>(Lim + 1, Len - S));
        const void* Lf = Span > 0 ? std::memchr(Text + S, '\n', static_cast<size_t>(Span)) : nullptr;
        if (Lf) {
          I = static_cast<int32_t>(static_cast<const char*>(Lf) - Text);
          QvDrawWork().CharsSearched += I - S + 1;
          Found = true;
        } else {
          QvDrawWork().CharsSearched += std::max(Span, 0);
          Search = false;
        }
      }
      if (!(Found && I - S >= 2)) Settle();
      if (Found) {
        // Short lines are summed as they stand; the others when read.
        for (int32_t J = S; J < I && I - S < 2; ++J) {
          uint8_t Code = static_cast<uint8_t>(Text[J]);
          if (Code < 31 || Code == 127) Code = ' ';
          Adv += One->W[Code];
          W2 = W1, W1 = One->W[Code];
        }
      }
      for (; I < Len && !Found; ++I) {
        const char Raw = Text[I];
        if (Raw == '\n') break;
        Key = Fixed;
        if (Key == INT32_MIN) {
          Key = I < Indexed ? Formats[I] : 0;
          if (Key < 0 || Key >= FormatCount) Key = 0;
        }
        if (Key != LastKey) {
          LastKey = Key;
          F = int64_t(Key) + 2 < KnownCount ? Table[Key + 2] : nullptr;
          if (!F || F->H < 0) {
            Ready = false;
            break;
          }
          Wt = F->W.data();
          // A run of one format has one height.
          if (F->H != H || F->Lead != L || F->Desc != D) {
            H = F->H, L = F->Lead, D = F->Desc;
            if (H > Hm) Hm = H;
            if (L > Lm) Lm = L;
          }
        }
        uint8_t Code = static_cast<uint8_t>(Raw);
        if (Code < 31 || Code == 127) Code = ' ';
        const int32_t Width = Wt[Code];
        if (Width < 0) {
          Ready = false;
          break;
        }
        if (Adv + Width + 2 >= Wp) {
          WI = Width, Wraps = true;
          break;
        }
        if (Raw == ' ') Space = I, SpaceAdv = static_cast<int32_t>(Adv), SpaceW = Width, BeforeSpaceW = W1;
        Adv += Width;
        W2 = W1, W1 = Width;
      }
      if (!Found) QvDrawWork().CharsWalked += I - S;
      if (One && !Found && !Wraps && I - S <= Lim) Search = true;
      if (!Ready || I >= Len) break;
      const int32_t A0 = static_cast<int32_t>(Adv);  // the walked widths (below the line's width)
      int32_t End, K, Xk, Wk, Off, LastX, Next, N1X, N1W, N2X, N2W, TakenLFs, Taken;
      double Stretch1 = 1.0;
      if (Wraps) {
        // Broken after the last space past its first character, else before the character that does not fit.
        if (I == S) break;
        int32_t P, PX, PW, P2X, P2W;  // the break's last character and the one before it
        if (Text[I] == ' ') {
          End = I + 1, P = I, PX = A0, PW = WI, P2X = A0 - W1, P2W = W1;
        } else if (Space > S) {
          End = Space + 1, P = Space, PX = SpaceAdv, PW = SpaceW, P2X = SpaceAdv - BeforeSpaceW, P2W = BeforeSpaceW;
        } else {
          End = I, P = I - 1, PX = A0 - W1, PW = W1, P2X = A0 - W1 - W2, P2W = W2;
        }
        const bool AtLF = Text[End] == '\n';  // a space that does not fit before an LF: the break takes it
        if (AtLF && End + 1 >= Len) break;
        K = P;
        if (Text[K] == ' ') --K;
        if (K == S - 1)
          Xk = PrevX != kNoPlace ? PrevX : X1, Wk = W1s;
        else if (K == P)
          Xk = Held(int64_t(PX) + L0), Wk = PW;
        else
          Xk = Held(int64_t(P2X) + L0), Wk = P2W;
        const int32_t Align = AlignOf(Fixed == INT32_MIN ? KeyAt(End - 1) : Fixed);
        Off = 0;
        if (Align != 0 && Align <= 3) {
          const int64_t Span = int64_t(Xk) + Wk + 1;
          if (Align == 3 && !(K + 2 >= Len) && Span != 0) Stretch1 = static_cast<double>(Wp) / static_cast<double>(Span);
          Off = AlignedStart(Align, Xk, Wk);
        }
        const int64_t Sum = int64_t(PX) + (AtLF ? PW : 0);
        LastX = ((AtLF ? End : P) == S ? Off : HeldPos(HeldPos(int64_t(Off) + Sum) * Stretch1)) + L0;
        Next = AtLF ? End + 1 : End;
        if (AtLF) {
          // The LF the break takes is neither placed nor measured.
          N1X = -1, N1W = 0, N2X = PX + L0, N2W = PW;
        } else {
          N1X = PX + L0, N1W = PW;
          if (P - 1 >= S)
            N2X = P2X + L0, N2W = P2W;
          else
            N2X = X1, N2W = W1s;
        }
        TakenLFs = AtLF, Taken = I - S + 1;
      } else {
        // An LF ends the line: the text ends with it, or the caret after it.
        if (I + 1 >= Len || Caret == I + 1) break;
        Key = Fixed;
        if (Key == INT32_MIN) {
          Key = I < Indexed ? Formats[I] : 0;
          if (Key < 0 || Key >= FormatCount) Key = 0;
        }
        const TFormatMeasures* FL = int64_t(Key) + 2 < KnownCount ? Table[Key + 2] : nullptr;
        if (!FL || FL->H < 0 || FL->W.data()[uint8_t(' ')] < 0) break;
        H = FL->H, L = FL->Lead, D = FL->Desc;
        if (H > Hm) Hm = H;
        if (L > Lm) Lm = L;
        End = I;
        K = I - 1;
        if (Text[K] == ' ') --K;
        if (K == S - 1)
          Xk = PrevX != kNoPlace ? PrevX : X1, Wk = W1s;
        else if (K == S - 2)
          Xk = X2, Wk = W2s;
        else if (K == I - 1)
          Xk = L0 + A0 - W1, Wk = W1;
        else
          Xk = L0 + A0 - W1 - W2, Wk = W2;
        const int32_t Align = AlignOf(Key);
        Off = Align == 0 || Align > 3 ? 0 : AlignedStart(Align, Xk, Wk);
        LastX = (I == S ? Off : HeldPos(int64_t(Off) + A0)) + L0;
        Next = I + 1;
        N1X = A0 + L0, N1W = FL->W.data()[uint8_t(' ')];
        if (I > S)
          N2X = L0 + A0 - W1, N2W = W1;
        else
          N2X = X1, N2W = W1s;
        TakenLFs = 1, Taken = I - S;
      }
      if (!AboveView(Top, Hm, Lm, Tallest)) break;
      ++Passed;
      LFs += TakenLFs, Walked += Taken;
      PrevX = LastX;
      X1 = N1X, W1s = N1W, X2 = N2X, W2s = N2W, Y12 = Held(int64_t(T0) + Top);
      if (Hm > Tallest) Tallest = Hm;
      Base = std::max<int64_t>(Base, int64_t(Top) + Hm - Lm);
      Top = HeldPos(int64_t(Top) + Hm + Spacing);
      LH = H, LL = L, LD = D;
      if (Found && I - S >= 2) LazyS = S, LazyI = I;
      S = Next;
      NoneShow = NoneShowFrom(Top, Tallest);
      if (!NoneShow && WouldRemember(S)) {
        Settle();
        Remember({S, Top, Tallest, TallestCell, LH, LL, LD, PrevX, W1s, X1, Y12, W2s, X2, Y12, Text[S - 1], Text[S - 2],
                  static_cast<int32_t>(std::min<int64_t>(Measured + Walked, INT32_MAX)), LFsDrawn + LFs, Base});
      }
    }
    Settle();
    if (Passed == 0) return;
    N = LineStart = S;
    LineTop = Top;
    TallestLine = Tallest;
    LastHeight = LineHeight = LH;
    LastLeading = MaxLeading = LL;
    LastDescent = MaxDescent = LD;
    PrevLastX = PrevX;
    Measured += static_cast<int32_t>(Walked);
    LFsDrawn += LFs;
    SeenBase = Base;
    Furthest = std::max(Furthest, S - 1);
    Ended = NoneShow;
    RestartCaches(S - 2);
    CacheW(S - 1) = static_cast<uint16_t>(W1s), CacheXAt(S - 1) = X1, CacheYAt(S - 1) = Y12;
    CacheW(S - 2) = static_cast<uint16_t>(W2s), CacheXAt(S - 2) = X2, CacheYAt(S - 2) = Y12;
    LineBegun = TakeLineStart();
  }

  // In the drawing pass, the glyphs of the line that lie far left of what shows: each is one the steps
  // leave out too (the reach allowed is the largest any format has), with the same sums.
  QV_TIGHT_LOOP bool SkipLeft() {
    const double Z = Zoom, Zr = Zoom > 1.0 ? Zoom : 1.0, Left = double(VisLeft);
    const double FontNow = std::abs(double(C->Font()->Height()));
    const double FontReach = 2.0 * (FontNow > MaxFontHeight ? FontNow : double(MaxFontHeight));
    const uint16_t* Wc = T.CacheWidth.data();
    int32_t* Xc = T.CacheX.data();
    int32_t* Yc = T.CacheY.data();
    const int32_t Base = T.CacheFrom;  // the caches' first character
    const int64_t Size = static_cast<int64_t>(T.CacheX.size());
    const int32_t YAt = LineY(), Last = LineEnd - 1;
    // Past the window, widths come from what the walk measured of each format.
    const char* Text = T.TextBuffer.data();
    const int32_t* Formats = T.CharFormatIndexes.data();
    const int32_t FormatCount = static_cast<int32_t>(T.CharFormats.size());
    const int32_t Indexed = static_cast<int32_t>(std::min<size_t>(T.CharFormatIndexes.size(), INT32_MAX));
    const int32_t Fixed = T.UniformFormat ? -2 : FormatCount == 0 ? -1 : INT32_MIN;
    TFormatMeasures* const* Table = Known.data();
    const int64_t KnownCount = static_cast<int64_t>(Known.size());
    const int32_t From = N;
    // Held as the steps hold them, within 2^30.
    constexpr int64_t Bound = int64_t(1) << 30;
    int32_t Counted = 0;
    if (OneKey != INT32_MIN && Stretch == 1.0) {
      // A line in one format, not stretched (an aligned one placed from its end): stretches whose every glyph,
      // and the one after, end further left than the widest glyph reaches are passed at once, their advance
      // counted by code. The last few characters are stepped: the line's end reads their places back.
      const TFormatMeasures* F = KnownFor(OneKey);
      const double ReachMost = (FontReach + OneMaxWidth + 8) * Zr;
      const auto FarLeft = [&](int64_t Adv) { return X + (double(L0) + double(Adv) + OneMaxWidth) * Z < Left - ReachMost; };
      if (F && FarLeft(int64_t(M) + OneMaxWidth)) {
        int32_t Part = 1 << 16;
        const auto Line = Memory ? Memory->Counted.find(LineStart) : decltype(Memory->Counted.end()){};
        if (Memory && Line != Memory->Counted.end()) {
          // The line's advance where an earlier count kept it: the last such place far left is passed to.
          const auto& Marks = Line->second.Marks;
          for (size_t K = Marks.size(); K-- > 0;) {
            const int32_t To = Marks[K].first;
            const int64_t At = std::clamp<int64_t>(int64_t(DrawOff) + Marks[K].second, -Bound, Bound);
            if (To <= N || To > LineEnd - 8) continue;
            if (!FarLeft(At)) continue;
            Counted += To - N, N = To;
            A = M = E = int32_t(At);
            Part = TQxTextLayoutMemory::kApart;
            break;
          }
        }
        for (; Part >= 64;) {
          const int32_t Take = std::min(Part, LineEnd - 8 - N);
          if (Take < 64) break;
          const int64_t Sum = CountedAdvance(Text + N, Take, *F);
          if (!FarLeft(int64_t(M) + Sum)) {
            Part /= 2;
            continue;
          }
          N += Take, Counted += Take;
          A = M = E = int32_t(std::clamp<int64_t>(int64_t(A) + Sum, -Bound, Bound));
        }
      }
    }
    int32_t Next = -1;
    while (N < Last) {
      const int64_t I = int64_t(N) - Base;
      const int32_t Width = Next >= 0 ? Next : I >= 0 && I < Size && Wc[I] != 0 ? Wc[I] : WidthOf(N);
      const int32_t J = N + 1;
      if (I + 1 >= 0 && I + 1 < Size && Wc[I + 1] != 0) {
        Next = Wc[I + 1];
      } else {
        int32_t Key = Fixed;
        if (Key == INT32_MIN) {
          Key = J < Indexed ? Formats[J] : 0;
          if (Key < 0 || Key >= FormatCount) Key = 0;
        }
        const TFormatMeasures* F = int64_t(Key) + 2 < KnownCount ? Table[Key + 2] : nullptr;
        uint8_t Code = static_cast<uint8_t>(Text[J]);
        if (Code < 31 || Code == 127) Code = ' ';
        Next = F && F->W.data()[Code] >= 0 ? F->W.data()[Code] : WidthOf(J);
      }
      const double Reach = (FontReach + Width + 8) * Zr;
      const double NextEnd = X + (double(L0) + double(int64_t((double(A) + Width) * Stretch)) + Next) * Z;
      if (!(NextEnd < Left - Reach && X + (double(L0) + M + Width) * Z < Left - Reach)) break;
      if (I >= 0 && I < Size) {
        Xc[I] = M + L0;
        Yc[I] = YAt;
      } else if (N >= LineEnd - 4) {
        if (TKeptEntry* E = KeptAt(N)) E->X = M + L0, E->Y = YAt;
      }
      int64_t V = int64_t(A) + Width;
      A = int32_t(V < -Bound ? -Bound : V > Bound ? Bound : V);
      V = int64_t(M) + Width;
      E = int32_t(V < -Bound ? -Bound : V > Bound ? Bound : V);
      V = int64_t(A * Stretch);
      M = int32_t(V < -Bound ? -Bound : V > Bound ? Bound : V);
      ++N;
    }
    if (N > Furthest) Furthest = N;
    QvDrawWork().CharsWalked += N - From - Counted;
    return N != From;
  }

  void Run() {
    const double Ml = T.Margins[0], Mt = T.Margins[1], Mr = T.Margins[2], Mb = T.Margins[3];
    // Margins come from files: what they make of the area is held within 2^30 pixels.
    Wp = Held(Trunc(HeldF(W - W * Mr / 100 - W * Ml / 100))) - 2;
    Hp = Held(Trunc(HeldF(H - H * Mb / 100 - H * Mt / 100))) - 2;
    L0 = Held(Trunc(HeldF(W * Ml / 100))) + 1;
    T0 = Held(Trunc(HeldF(H * Mt / 100))) + 1;
    Clip = TRect(Held(int64_t(X) + L0), Held(int64_t(Y) + T0), ZoomedPx(Wp * Zoom + X + L0), ZoomedPx(Hp * Zoom + Y + T0));
    {
      const TRect CB = C->ClipRect();
      VisLeft = std::max(Clip.Left, CB.Left);
      VisRight = std::max<int64_t>(VisLeft, std::min(Clip.Right, CB.Right));
      VisTop = std::max(Clip.Top, CB.Top);
      VisBottom = std::min(Clip.Bottom, CB.Bottom);
    }
    if (T.CacheFrom != 0) {
      // A layout before this one let go of the text's start: the caches begin anew.
      T.CacheFrom = 0;
      T.ResizeCaches(0);
    }
    Kept.clear();
    T.GrowCaches();
    if (T.DrawOnly) BoundLineHeights();
    if (T.DrawOnly) BoundDefaultCells();
    MayStopEarly();
    if (Walkable && SkipsUnseen) {
      const TQxTextLayoutMemory::TKey Key =
          QxTextLayoutKey(T, W, T0, Meas, T.Lent.Length >= 0 && T.Lent.Length == T.TextLength ? &T.Lent.Digest : nullptr);
      if (!T.LayoutMemory) T.LayoutMemory = std::make_shared<TQxTextLayoutMemory>();
      Memory = &T.LayoutMemory->For(Key);
      BeginFromMemory();
    }

    while (!Ended) {
      if (FreshDrawing) {
        FreshDrawing = false;
        if (SkipsUnseen && (LineAboveView() || LineBelowView() || LineLeftOfView())) {
          // As the drawing pass ends: past the LF at its end or its break, at its break, or at the text's end.
          const int32_t End = Break >= 0 ? Break : LineEnd;
          if (!EndsAtLF(End)) {
            if (Break < 0) break;
            N = Break;
            EndPass();
            continue;
          }
          N = End + 1;
          ++LFsDrawn;
          if (N >= T.TextLength) break;
          EndPass();
          continue;
        }
      }
      if (SkipsUnseen && Pass == Measuring && N == LineStart && WalkFrom < 0 && Break < 0 && N - 2 >= 0 && Has(N - 2) &&
          N < T.TextLength) {
        PassLinesAbove();
        if (Ended) break;
      }
      if (Walkable && (N < T.CacheFrom || (Pass == Drawing && int64_t(N) - T.CacheFrom > kWindow))) {
        // The window moves to the character laid out now (a drawing pass going back to its line's start,
        // or on past a long stretch left out); what the line's end and break read back is kept.
        MoveWindow(N, {LineStart - 2, LineStart - 1, LineEnd - 3, LineEnd - 2, LineEnd - 1, LineEnd, Break - 3, Break - 2,
                       Break - 1, Break, WalkSpace - 1, WalkSpace});
      }
      Furthest = std::max(Furthest, N);
      Reach(N);
      CacheXAt(N) = M + L0;
      CacheYAt(N) = LineY();
      const char Ch = CharAt(N);
      if (N >= T.TextLength) {
        if (Pass == Drawing) break;
        EndPass();
        Break = -1;
        continue;
      }
      if (Ch == '\n') {
        MeasureChar(N);
        if (Walkable) {
          // An LF measures as a space of its format: lines passed together read that.
          if (TFormatMeasures* F = KnownFor(Selected)) F->W[' '] = CacheW(N), F->H = CacheH(N), F->Lead = CacheL(N), F->Desc = CacheD(N);
        }
        if (T.CaretIndex == N && N == 0) SetCaret(L0, T0, LineHeight);
        if (T.CaretIndex == N + 1) SetCaret(L0, Held(int64_t(T0) + LineTop + LineHeight), LineHeight);
        ++N;
        if (Pass == Drawing) {
          ++LFsDrawn;
          if (N >= T.TextLength) break;
        }
        EndPass();
        continue;
      }
      if (Walkable) {
        // Each line is measured by the walk from its start: the steps take only the character it stops at.
        if (Pass == Measuring && WalkFrom < 0) {
          WalkRestOfLine();
          continue;
        }
        if (Pass == Drawing && N - LineStart >= kSteppedChars && !PastRight && N != Break && SkipLeft()) continue;
      }
      ++QvDrawWork().CharSteps;
      if (Pass == Measuring) {
        ++Measured;
      } else if (N == Break) {
        EndPass();
        continue;
      }
      MeasureChar(N);
      const int32_t Width = CacheW(N);
      if (Pass == Measuring) {
        if (M + Width + 2 >= Wp) {
          BreakLine();
          if (Break == LineStart) break;
          continue;
        }
      } else if (T.DrawOnly && !T.CollectText) {
        // A drawing-only control draws only the glyphs that can show: past the first that lies beyond the
        // right of what shows (kept, as the spaces up to it are drawn), the line ends; and a glyph is left
        // out where it and the next both lie wholly left of it.
        const double Z = Zoom, Reach = (2.0 * std::abs(double(C->Font()->Height())) + Width + 8) * std::max(Z, 1.0);
        const double Start = X + (double(L0) + M) * Z;
        if (PastRight && LineEnd > N) {
          N = LineEnd;
          continue;
        }
        PastRight = Start > VisRight + Reach;
        const int32_t Next = N + 1 < LineEnd ? (InWindow(N + 1) && CacheW(N + 1) != 0 ? CacheW(N + 1) : WidthOf(N + 1)) : 0;
        const double NextEnd = X + (double(L0) + Trunc((double(A) + Width) * Stretch) + Next) * Z;
        if (!(NextEnd < VisLeft - Reach && X + (double(L0) + M + Width) * Z < VisLeft - Reach)) {
          DrawChar();
          if (Ended) break;
        }
      } else {
        DrawChar();
        if (Ended) break;
      }
      // Held within 2^30: a stretched line of wide characters would otherwise wrap round to the left.
      A = Held(int64_t(A) + Width);
      E = Held(int64_t(M) + Width);
      M = Held(Trunc(A * Stretch));
      ++N;
    }

    if (Measured == 0 && Drawn == 0) {
      SelectFormat(T.TextLength - 1);
      int32_t Hh, Lead, Desc;
      Meas->FontMetrics(C, Hh, Lead, Desc);
      SetCaret(L0, T0, Hh);
    }
    EndLineDrawing();
    EndSeries();
    if (Zoom != 1.0) QxZoomCachedPlaces(T, Furthest, Zoom);
    if (T.AutoHeight && T.Visible() && T.Parent() && T.CaretY + T.CaretHeight > ZoomedPx(Hp * Zoom))
      T.SetHeight(T.CaretY + T.CaretHeight + MaxDescent);
    const size_t Ci = static_cast<size_t>(std::clamp(T.CaretIndex, 0, T.TextLength));
    // A layout that moved its window along a long line writes only an entry it holds.
    if (Walkable ? Has(int32_t(Ci)) : int32_t(Ci) >= T.CacheFrom) {
      if (!Walkable) T.ReachCaches(int32_t(Ci));
      CacheXAt(int32_t(Ci)) = T.CaretX;
      CacheYAt(int32_t(Ci)) = T.CaretY;
    }
  }

  void DrawZoomed(const std::vector<TGlyph>& Deferred) {
    for (size_t G = 0; G < Deferred.size(); ++G) {
      const TGlyph& Gl = Deferred[G];
      SelectFormat(Gl.Index);
      std::string Name;
      int32_t Height;
      TFontStyles Style;
      TColor Color, Back;
      TBrushStyle BrushStyle;
      FormatValues(Gl.Index, Name, Height, Style, Color, Back, BrushStyle);
      C->Font()->SetHeight(QxZoomedFontHeight(Height, Zoom));
      Selected = kNoneSelected;
      const int32_t Gx = ZoomedPx((int64_t(Gl.X) - X) * Zoom), Gy = ZoomedPx((int64_t(Gl.Y) - Y) * Zoom);
      const bool Selected = Gl.Index >= T.SelStart && Gl.Index < T.SelEnd;
      const TColor SaveFont = C->Font()->Color(), SaveBrush = C->Brush()->Color();
      const TBrushStyle SaveStyle = C->Brush()->Style();
      if (Selected) {
        C->Brush()->SetColor(Complement(SaveBrush));
        C->Font()->SetColor(Complement(SaveFont));
        C->Brush()->SetStyle(TBrushStyle::bsSolid);
      }
      C->RequiredState();
      // Spaces and glyph share the line: a cell whose top is below the text area leaves no pixel. The cell
      // is the zoomed font's (a stored height of 0 still draws in the default size).
      int32_t CellH, Lead, Desc;
      Meas->FontMetrics(C, CellH, Lead, Desc);
      const bool Shows = Y + Gy - int64_t(std::max(CellH, 0)) - 4 < Clip.Bottom;
      if (Shows && G + 1 < Deferred.size() && Deferred[G + 1].Line == Gl.Line) {
        const int32_t SpaceW = Meas->CharWidth(C, ' ');
        const int64_t Next = X + int64_t(ZoomedPx((int64_t(Deferred[G + 1].X) - X) * Zoom));
        if (SpaceW > 0) {
          // Spaces wholly left of the visible part leave no pixel, nor do those past its right edge.
          const int64_t Reach = SpaceW + std::abs(int64_t{C->Font()->Height()}) + 4;
          int64_t Px = int64_t(X) + Gx;
          if (Px < VisLeft - Reach) Px += (VisLeft - Reach - Px) / SpaceW * SpaceW;
          const int64_t End = std::min<int64_t>(Next, VisRight + Reach);
          for (; Px < End; Px += SpaceW, ++QvDrawWork().Glyphs) ExtTextOut(C->Handle(), int32_t(Px), Y + Gy, C->TextFlags() | ETO_CLIPPED, &Clip, " ");
        }
      }
      if (Shows)
        ExtTextOut(C->Handle(), X + Gx, Y + Gy, C->TextFlags() | ETO_CLIPPED, &Clip, GlyphText(Gl.Ch));
      if (Selected) {
        C->Brush()->SetColor(SaveBrush);
        C->Font()->SetColor(SaveFont);
        C->Brush()->SetStyle(SaveStyle);
      }
    }
  }

};

void TQxTextControl::LayoutInFrame(TQxCanvas* QC, int32_t X, int32_t Y, int32_t W, int32_t H) {
  // A caller may give a shorter text without BeginEdit (also from the frame's canvas events): nothing is read
  // past the buffer.
  if (TextLength < 0 || size_t(TextLength) > TextBuffer.size()) TextLength = int32_t(std::min<size_t>(TextBuffer.size(), INT32_MAX));
  TCanvas* C = QC->Canvas();
  const uint32_t SavedAlign = SetTextAlign(C->Handle(), TA_BASELINE);
  TLayoutRun R(*this, C, X, Y, W, H);
  R.Run();
  SetTextAlign(C->Handle(), SavedAlign);
}
