#pragma once
// What the text layout shares with the text control's painting and keeps between paints: how it holds
// places and sizes, and where the lines of a drawing-only text begin.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "imaging/vector/text_control.h"
#include "platform/base/codepage.h"

namespace qx_text_layout {

// Positions of one layout run stay within 2^30 pixels, so that sums of two of them fit 32 bits.
inline constexpr int64_t kHeldPos = int64_t(1) << 30;
inline int32_t Held(int64_t V) { return static_cast<int32_t>(std::clamp(V, -kHeldPos, kHeldPos)); }
inline double HeldF(double V) { return std::isnan(V) ? 0.0 : std::clamp(V, -double(kHeldPos), double(kHeldPos)); }

// A place or size worked out with the zoom, which a caller may give as anything: held within 2^30 pixels
// (one that is not a number at 0) before it becomes an integer.
inline int32_t ZoomedPx(double V) { return Held(static_cast<int64_t>(std::trunc(HeldF(V)))); }

// Heights come from stored memos and pasted blocks; the canvas is given only what a font can be.
inline int32_t FontHeightFor(double Height) { return QxZoomedFontHeight(Height, 1.0); }

// The glyph of one 8-bit character as the canvas draws it.
inline std::string GlyphText(char C) {
  const uint8_t Code = static_cast<uint8_t>(C);
  if (Code < 31 || Code == 127) return " ";
  return Code < 0x80 ? std::string(1, C) : CodePageToUtf8(std::string_view(&C, 1));
}

}  // namespace qx_text_layout

// A line's start as a layout reaches it: all the lines after it read of the lines before. Every value but
// Base, Cell and the counts is the layout's own (they do not depend on what shows), so a layout of the same
// text, formats and sizes may begin there.
struct TQxTextLineBegin {
  int32_t Start = 0;  // its first character (at least the third: the two before are read back)
  int32_t Top = 0, Tallest = 0, Cell = 0, H = 0, L = 0, D = 0, PrevX = 0;
  int32_t W1 = 0, X1 = 0, Y1 = 0, W2 = 0, X2 = 0, Y2 = 0;  // the two characters before it, as cached
  char C1 = 0, C2 = 0;                                       // and their codes
  int32_t Measured = 0, LFs = 0;
  int64_t Base = INT64_MIN;  // the lowest baseline of the lines before it, from the text area's top
};

struct TQxTextLayoutMemory {
  // What the lines' places follow: the text and formats (where they lie and how many), the formats'
  // fonts and alignments, the sizes, margins and spacing, and the measurer.
  struct TKey {
    const char* Text = nullptr;
    int64_t Length = -1;
    const void* Formats = nullptr;
    const void* Indexes = nullptr;
    size_t FormatCount = 0, IndexCount = 0;
    uint64_t Fonts = 0;
    int32_t W = 0, H = 0, Spacing = 0, Fixed = 0;  // H: where the text area begins
    double Margins[4] = {0, 0, 0, 0};
    bool Uniform = false;
    const void* Measurer = nullptr;
    // The text's characters and format indexes themselves: a caller may write them in place, keeping their
    // address and length, and nothing else tells a paint that they changed.
    uint64_t Content = 0;
    bool operator==(const TKey& O) const;
  };
  // Line starts at least kApart characters apart, in order, under their key. A paint may lay the text out
  // at more than one size (a zoomed view draws it at two scales): a few keys are kept, the one used least
  // lately given again.
  static constexpr int32_t kApart = 4096;
  static constexpr size_t kKeys = 4;
  // A long line in one format whose rest was counted: where the count began (and the advance there), where
  // the line ends and its advance there, and its advance every kApart characters on the way (all from the
  // line's start).
  struct TCounted {
    int32_t From = 0, End = 0;
    int64_t FromAdv = 0, Adv = 0;
    std::vector<std::pair<int32_t, int64_t>> Marks;
  };
  struct TLines {
    TKey Key;
    std::vector<TQxTextLineBegin> Lines;
    std::map<int32_t, TCounted> Counted;  // by the line's start
    uint64_t Used = 0;
    const TCounted* CountedFrom(int32_t Start, int32_t From, int64_t FromAdv) const {
      const auto It = Counted.find(Start);
      return It != Counted.end() && It->second.From == From && It->second.FromAdv == FromAdv ? &It->second : nullptr;
    }
  };
  std::vector<TLines> Sets;
  uint64_t Uses = 0;
  TLines& For(const TKey& Key);
};

// The key of a layout of T in a box W wide whose text area begins Top below it, measured by Measurer (the
// box's height moves no line but by that top).
// Whole: the digest of T's whole buffer (QxDigestWholeText), when T's text ends at its first NUL.
TQxTextLayoutMemory::TKey QxTextLayoutKey(const TQxTextControl& T, int32_t W, int32_t Top, const void* Measurer,
                                          const uint64_t* Whole = nullptr);

// The digest of a whole buffer, taken in the same pass that finds where its text ends (its first NUL: End).
uint64_t QxDigestWholeText(const std::string& Buffer, size_t& End);

// The formats whose cells bound the height of every line of T (which has formats of its own): of each face
// its characters use, those of the smallest and the largest height, in Keys. Past KnownFaces names, names go
// by the face they draw with, as FaceOf (a format's key) tells it: false when it cannot tell.
bool QxFormatsBoundingCells(const TQxTextControl& T, size_t KnownFaces, const std::function<std::string(int32_t)>& FaceOf,
                            std::vector<int32_t>& Keys);

// The tallest cell of the default size of each face whose fonts Zoom makes smaller than a pixel (they draw
// in that size), 0 when none does; past a few hundred names, names go by the face they draw with. The
// canvas's font is left as it was.
int32_t QxTallestDefaultCell(const TQxTextControl& T, double Zoom, TCanvas* C, TQxTextMeasurer* Meas);

// How many of each code the Length characters from P hold.
void QxCountCodes(const char* P, int32_t Length, std::array<int64_t, 256>& Count);
// The advance of Length characters from P whose widths by code are Widths (codes below 31 and 127 as a
// space), summed by the count of each code.
int64_t QxCountedAdvance(const char* P, int32_t Length, const int32_t* Widths);
// The places the caches hold up to Furthest and the caret's, zoomed as the glyphs were.
void QxZoomCachedPlaces(TQxTextControl& T, int32_t Furthest, double Zoom);
