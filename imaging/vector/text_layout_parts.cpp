// What the layout of a drawing-only text works out apart from its lines: the formats that bound every line's
// height, and the key under which its paints keep where its lines begin.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>

#include "imaging/vector/text_layout_parts.h"
#include "platform/base/tight_loop.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/draw_work.h"

namespace {
uint64_t Mixed(uint64_t H, uint64_t V) {
  H ^= V + 0x9E3779B97F4A7C15ull + (H << 6) + (H >> 2);
  H ^= H >> 31;
  return H * 0xBF58476D1CE4E5B9ull;
}
// What a format's characters lay out by: its font's name, height and style, and its alignment.
uint64_t FontOf(uint64_t H, const TQxCharFormat& F) {
  for (size_t I = 0; I <= F.FontName[0]; ++I) H = Mixed(H, F.FontName[I]);
  return Mixed(Mixed(Mixed(H, uint32_t(F.FontHeight)), F.FontStyle), F.Alignment);
}
// Digests keyed per run: the key words are drawn once a run, so two texts made to give one digest cannot be
// written ahead into a file or a program. Each step multiplies two words, each XORed with a key word, to 128
// bits and folds the halves: a change of any bit of either word moves the product by a multiple of the other
// word plus its key, which nobody outside the run knows, so no change can be placed to cancel another.
uint64_t Avalanche(uint64_t V) {
  V ^= V >> 30, V *= 0xBF58476D1CE4E5B9ull;
  V ^= V >> 27, V *= 0x94D049BB133111EBull;
  return V ^ (V >> 31);
}
constexpr size_t kKeyWords = 34;  // text 0-15, indexes 16-31, the two joined 32-33
const uint64_t* RunKey() {
  static const std::array<uint64_t, kKeyWords> Key = [] {
    std::random_device R;
    uint64_t S = (uint64_t(R()) << 32) ^ R() ^ uint64_t(reinterpret_cast<uintptr_t>(&R));
    std::array<uint64_t, kKeyWords> K{};
    for (uint64_t& W : K) {
      S += 0x9E3779B97F4A7C15ull;
      W = Avalanche(S ^ (uint64_t(R()) << 32) ^ R());
    }
    return K;
  }();
  return Key.data();
}
inline uint64_t Fold(uint64_t A, uint64_t B) {
  const unsigned __int128 P = static_cast<unsigned __int128>(A) * B;
  return static_cast<uint64_t>(P) ^ static_cast<uint64_t>(P >> 64);
}
// The state S of one lane after the words A and B, under the key words K[0] and K[1].
inline uint64_t Lane(uint64_t S, uint64_t A, uint64_t B, const uint64_t* K) { return Fold(A ^ K[0] ^ S, B ^ K[1]); }
// Four lanes ended in one value with the count of what they read.
inline uint64_t Ended(const uint64_t* S, uint64_t Size, const uint64_t* K) {
  return Avalanche(Fold(S[0] ^ K[0], S[1] ^ K[1] ^ Size) ^ Fold(S[2] ^ K[2], S[3] ^ K[3] ^ (Size << 1)) ^ Size);
}
// Nonzero when the word holds a zero byte.
inline uint64_t ZeroBytes(uint64_t V) { return (V - 0x0101010101010101ull) & ~V & 0x8080808080808080ull; }
// One step of the four lanes S over the eight words W, under the key words K[0-7].
inline void Step(uint64_t* S, const uint64_t* W, const uint64_t* K) {
  S[0] = Lane(S[0], W[0], W[1], K), S[1] = Lane(S[1], W[2], W[3], K + 2);
  S[2] = Lane(S[2], W[4], W[5], K + 4), S[3] = Lane(S[3], W[6], W[7], K + 6);
}
// Size bytes from P at the memory's pace, eight words a step in four lanes (key words 0-11); FindNul: Nul
// takes the first zero byte's place (Size when none).
template <bool FindNul>
uint64_t Digest(const void* Data, size_t Size, size_t* Nul) {
  const auto* P = static_cast<const unsigned char*>(Data);
  const uint64_t* K = RunKey();
  uint64_t S[4] = {K[8], K[9], K[10], K[11]};
  size_t I = 0, Zero = Size;
  for (; I + 64 <= Size; I += 64) {
    uint64_t W[8];
    std::memcpy(W, P + I, sizeof W);
    if constexpr (FindNul)
      if (Zero == Size && (ZeroBytes(W[0]) | ZeroBytes(W[1]) | ZeroBytes(W[2]) | ZeroBytes(W[3]) | ZeroBytes(W[4]) |
                           ZeroBytes(W[5]) | ZeroBytes(W[6]) | ZeroBytes(W[7])))
        Zero = I + static_cast<size_t>(static_cast<const unsigned char*>(std::memchr(P + I, 0, 64)) - (P + I));
    Step(S, W, K);
  }
  if (I < Size) {
    // The last bytes, zero-filled to a block: the count ends the digest, so the fill is not read as text.
    uint64_t W[8] = {};
    std::memcpy(W, P + I, Size - I);
    if constexpr (FindNul)
      if (Zero == Size)
        if (const void* Z = std::memchr(P + I, 0, Size - I)) Zero = static_cast<size_t>(static_cast<const unsigned char*>(Z) - P);
    Step(S, W, K);
  }
  if constexpr (FindNul) *Nul = Zero;
  return Ended(S, Size, K + 12);
}
// Format indexes from P (key words 16-31), sixteen a step as words in four lanes, every block alike: the pass
// is bound by the memory, so skipping blocks of one index would save nothing, and a choice per block that
// follows the formats costs more than it saves when their runs are irregular.
uint64_t IndexesDigest(const int32_t* P, size_t Count) {
  const uint64_t* K = RunKey() + 16;
  uint64_t S[4] = {K[8], K[9], K[10], K[11]};
  size_t I = 0;
  for (; I + 16 <= Count; I += 16) {
    uint64_t W[8];
    std::memcpy(W, P + I, sizeof W);
    Step(S, W, K);
  }
  if (I < Count) {
    uint64_t W[8] = {};
    std::memcpy(W, P + I, (Count - I) * sizeof(int32_t));
    Step(S, W, K);
  }
  return Ended(S, Count, K + 12);
}
}  // namespace

bool TQxTextLayoutMemory::TKey::operator==(const TKey& O) const {
  return Text == O.Text && Length == O.Length && Formats == O.Formats && Indexes == O.Indexes && FormatCount == O.FormatCount &&
         IndexCount == O.IndexCount && Fonts == O.Fonts && W == O.W && H == O.H && Spacing == O.Spacing && Fixed == O.Fixed &&
         std::memcmp(Margins, O.Margins, sizeof Margins) == 0 && Uniform == O.Uniform && Measurer == O.Measurer &&
         Content == O.Content;
}

TQxTextLayoutMemory::TLines& TQxTextLayoutMemory::For(const TKey& Key) {
  TLines* Got = nullptr;
  for (TLines& L : Sets)
    if (L.Key == Key) Got = &L;
  if (!Got) {
    if (Sets.size() < kKeys) {
      Got = &Sets.emplace_back();
    } else {
      Got = &Sets.front();
      for (TLines& L : Sets)
        if (L.Used < Got->Used) Got = &L;
    }
    Got->Key = Key, Got->Lines.clear(), Got->Counted.clear();
  }
  Got->Used = ++Uses;
  return *Got;
}

TQxTextLayoutMemory::TKey QxTextLayoutKey(const TQxTextControl& T, int32_t W, int32_t Top, const void* Measurer,
                                          const uint64_t* Whole) {
  TQxTextLayoutMemory::TKey K;
  K.Text = T.TextBuffer.data(), K.Length = T.TextLength;
  K.Formats = T.CharFormats.data(), K.FormatCount = T.CharFormats.size();
  K.Indexes = T.CharFormatIndexes.data(), K.IndexCount = T.CharFormatIndexes.size();
  uint64_t Fonts = 0;
  for (const char C : T.DefaultFont.Name()) Fonts = Mixed(Fonts, uint8_t(C));
  Fonts = Mixed(Mixed(Mixed(Fonts, uint32_t(T.DefaultFont.Height())), QxCharFormatStyleBits(T.DefaultFont.Style())), T.Alignment);
  Fonts = FontOf(Fonts, T.TypingFormat);
  for (const TQxCharFormat& F : T.CharFormats) Fonts = FontOf(Fonts, F);
  K.Fonts = Fonts;
  K.W = W, K.H = Top, K.Spacing = T.LineSpacing, K.Fixed = T.FixedCharHeight;
  std::copy(T.Margins, T.Margins + 4, K.Margins);
  K.Uniform = T.UniformFormat;
  K.Measurer = Measurer;
  // The canvas's measures follow the font mode too (a measurer gives other widths in the other mode).
  K.Fonts = Mixed(K.Fonts, TestFontMode() ? 1 : 0);
  // The text as its length cuts it (in the key): the lender's digest of the whole buffer holds as much.
  const size_t Chars = static_cast<size_t>(std::clamp<int64_t>(T.TextLength, 0, int64_t(T.TextBuffer.size())));
  const size_t Indexes = std::min(T.CharFormatIndexes.size(), Chars);
  const uint64_t Text = Whole ? *Whole : Digest<false>(T.TextBuffer.data(), Chars, nullptr);
  K.Content = Avalanche(Fold(IndexesDigest(T.CharFormatIndexes.data(), Indexes) ^ RunKey()[32], Text ^ RunKey()[33]) ^ Text);
  return K;
}

uint64_t QxDigestWholeText(const std::string& Buffer, size_t& End) { return Digest<true>(Buffer.data(), Buffer.size(), &End); }

bool QxFormatsBoundingCells(const TQxTextControl& T, size_t KnownFaces, const std::function<std::string(int32_t)>& FaceOf,
                            std::vector<int32_t>& Keys) {
  using qx_text_layout::FontHeightFor;
  // The formats the characters take (as FormatIndexAt takes them: one missing or pointing nowhere is the
  // first).
  const size_t Count = T.CharFormats.size();
  std::vector<uint8_t> Used(Count, 0);
  const int32_t* Formats = T.CharFormatIndexes.data();
  const int32_t Indexed = static_cast<int32_t>(std::min<size_t>(T.CharFormatIndexes.size(), size_t(T.TextLength)));
  for (int32_t I = 0; I < Indexed; ++I) {
    const int32_t F = Formats[I];
    Used[F >= 0 && static_cast<size_t>(F) < Count ? static_cast<size_t>(F) : 0] = 1;
  }
  if (Indexed < T.TextLength) Used[0] = 1;
  struct TFace {
    int32_t Least, Most;          // the formats of the face with the smallest and the largest height
    int32_t LeastSize, MostSize;  // those heights, without their sign
  };
  std::unordered_map<std::string, TFace> Faces;
  std::unordered_map<std::string, TFace> ByFace;          // past those, by the face drawn with
  std::unordered_map<std::string, std::string> FaceNamed;  // the face each name there draws with
  const auto Widen = [](TFace& Ends, int32_t K, int32_t Size) {
    if (Size < Ends.LeastSize) Ends.Least = K, Ends.LeastSize = Size;
    if (Size > Ends.MostSize) Ends.Most = K, Ends.MostSize = Size;
  };
  for (int32_t K = 0; K < static_cast<int32_t>(Count); ++K) {
    if (!Used[static_cast<size_t>(K)]) continue;
    const TQxCharFormat& F = T.CharFormats[static_cast<size_t>(K)];
    const int32_t H = FontHeightFor(F.FontHeight);
    // Character heights (negative), cell heights (positive) and the default height (none) size apart.
    std::string Face(reinterpret_cast<const char*>(F.FontName), size_t(F.FontName[0]) + 1);
    Face += char(F.FontStyle);
    Face += char(H < 0 ? 0 : H == 0 ? 1 : 2);
    const int32_t Size = std::abs(H);
    if (const auto It = Faces.find(Face); It != Faces.end()) {
      Widen(It->second, K, Size);
      continue;
    }
    if (Faces.size() < KnownFaces) {
      Faces.try_emplace(std::move(Face), TFace{K, K, Size, Size});
      continue;
    }
    // Past those, names go by the face they draw with (installed faces are few): each face's smallest
    // and largest heights still bound its cells, whatever the names.
    const size_t NameBytes = size_t(F.FontName[0]) + 1;
    auto [Named, First] = FaceNamed.try_emplace(Face.substr(0, NameBytes));
    if (First) Named->second = FaceOf(K);
    if (Named->second.empty()) return false;
    std::string Drawn = Named->second + Face.substr(NameBytes);
    const auto [It, New] = ByFace.try_emplace(std::move(Drawn), TFace{K, K, Size, Size});
    if (!New) Widen(It->second, K, Size);
  }
  for (const auto* Set : {&Faces, &ByFace})
  for (const auto& [Face, Ends] : *Set) {
    Keys.push_back(Ends.Least);
    if (Ends.Most != Ends.Least) Keys.push_back(Ends.Most);
  }
  std::sort(Keys.begin(), Keys.end());
  return true;
}

int32_t QxTallestDefaultCell(const TQxTextControl& T, double Zoom, TCanvas* C, TQxTextMeasurer* Meas) {
  using qx_text_layout::FontHeightFor;
  const auto Vanishes = [&](double Height) { return FontHeightFor(Height) != 0 && QxZoomedFontHeight(Height, Zoom) == 0; };
  struct TFace {
    std::string Name;
    TFontStyles Style;
  };
  std::vector<TFace> Faces;
  if (Vanishes(T.DefaultFont.Height())) Faces.push_back({T.DefaultFont.Name(), T.DefaultFont.Style()});
  if (!T.UniformFormat) {
    if (Vanishes(T.TypingFormat.FontHeight))
      Faces.push_back({QxCharFormatFontName(T.TypingFormat), QxCharFormatStyles(T.TypingFormat.FontStyle)});
    for (const TQxCharFormat& F : T.CharFormats)
      if (Vanishes(F.FontHeight)) Faces.push_back({QxCharFormatFontName(F), QxCharFormatStyles(F.FontStyle)});
  }
  if (Faces.empty()) return 0;
  TFont* F = C->Font();
  const std::string WasName = F->Name();
  const TFontStyles WasStyle = F->Style();
  const int32_t WasHeight = F->Height();
  std::unordered_map<std::string, bool> Met;
  int32_t Cell = 0;
  for (const TFace& Fc : Faces) {
    std::string Face = Fc.Name + '\0' + char(QxCharFormatStyleBits(Fc.Style));
    if (Met.count(Face)) continue;
    if (F->Name() != Fc.Name) F->SetName(Fc.Name);
    if (F->Style() != Fc.Style) F->SetStyle(Fc.Style);
    F->SetHeight(0);
    if (Met.size() >= 256) {
      if (const std::string Drawn = Meas->FaceOf(C); !Drawn.empty()) Face = '\1' + Drawn + Face.substr(Fc.Name.size());
      if (Met.count(Face)) continue;
    }
    Met.emplace(std::move(Face), true);
    int32_t Hh, Lead, Desc;
    Meas->FontMetrics(C, Hh, Lead, Desc);
    Cell = std::max(Cell, std::clamp(Hh, 0, 0xFFFF));
  }
  if (F->Name() != WasName) F->SetName(WasName);
  if (F->Style() != WasStyle) F->SetStyle(WasStyle);
  F->SetHeight(WasHeight);
  return Cell;
}

QV_TIGHT_LOOP void QxCountCodes(const char* P, int32_t Length, std::array<int64_t, 256>& Count) {
  Count.fill(0);
  const uint8_t* B = reinterpret_cast<const uint8_t*>(P);
  int64_t* Into = Count.data();
  for (int32_t I = 0; I < Length; ++I) ++Into[B[I]];
}

int64_t QxCountedAdvance(const char* P, int32_t Length, const int32_t* Widths) {
  std::array<int64_t, 256> Count;
  QxCountCodes(P, Length, Count);
  QvDrawWork().CharsScanned += Length;
  int64_t Sum = 0;
  for (int32_t Code = 0; Code < 256; ++Code)
    if (Count[static_cast<size_t>(Code)] != 0)
      Sum += Count[static_cast<size_t>(Code)] * Widths[Code < 31 || Code == 127 ? uint8_t(' ') : static_cast<size_t>(Code)];
  return Sum;
}

void QxZoomCachedPlaces(TQxTextControl& T, int32_t Furthest, double Zoom) {
  using qx_text_layout::ZoomedPx;
  const size_t Last = std::min(static_cast<size_t>(std::max(Furthest + 1 - T.CacheFrom, 0)), T.CacheX.size());
  for (size_t I = 0; I < Last; ++I) {
    if (T.CacheX[I] != -1) T.CacheX[I] = ZoomedPx(T.CacheX[I] * Zoom);
    if (T.CacheY[I] != -1) T.CacheY[I] = ZoomedPx(T.CacheY[I] * Zoom);
  }
  T.CaretX = ZoomedPx(T.CaretX * Zoom);
  T.CaretY = ZoomedPx(T.CaretY * Zoom);
  T.CaretHeight = ZoomedPx(T.CaretHeight * Zoom);
}
