// Text through fontconfig, FreeType and cairo: faces matched by name, glyphs rendered to a coverage
// mask and composited onto the canvas in its text colour, clipped like every other drawing.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <fribidi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "platform/base/codepage.h"
#include "platform/graphics/draw_work.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/device.h"
#include "platform/graphics/font_cache.h"

using qvgfx::TDevice;

namespace {

std::atomic<bool> GTestFont{false};
std::atomic<bool> GLongLines{true};

struct TFaceKey {
  std::string Name;
  bool Bold, Italic;
  bool operator<(const TFaceKey& O) const { return std::tie(Name, Bold, Italic) < std::tie(O.Name, O.Bold, O.Italic); }
};

// A matched face and the characters it has, so that missing ones can be drawn from another face.
struct TFaceEntry {
  cairo_font_face_t* Face = nullptr;
  FcCharSet* Chars = nullptr;  // nil: unknown, every character is taken as present
  std::string Id;              // the installed face (file, index, bold, italic): fonts of one Id measure alike
};

// The last few entries used, each looked up by key: memos and files may name any number of fonts, and a
// cache of every one met would keep them all for the life of the process.
template <typename K, typename V>
class TRecentlyUsed {
 public:
  TRecentlyUsed(size_t Most, void (*Release)(V&)) : FMost(Most), FRelease(Release) {}
  void SetMost(size_t Most) {
    FMost = std::max<size_t>(Most, 1);
    while (FOrder.size() > FMost) Drop();
  }
  V* Find(const K& Key) {
    const auto It = FAt.find(Key);
    if (It == FAt.end()) return nullptr;
    FOrder.splice(FOrder.begin(), FOrder, It->second);
    return &It->second->second;
  }
  V& Add(const K& Key, V Value) {
    if (FOrder.size() >= FMost) Drop();
    FOrder.emplace_front(Key, Value);
    FAt[Key] = FOrder.begin();
    return FOrder.front().second;
  }
  size_t Size() const { return FOrder.size(); }

 private:
  void Drop() {
    FRelease(FOrder.back().second);
    FAt.erase(FOrder.back().first);
    FOrder.pop_back();
  }
  size_t FMost;
  void (*FRelease)(V&);
  std::list<std::pair<K, V>> FOrder;  // the one used last first
  std::map<K, typename std::list<std::pair<K, V>>::iterator> FAt;
};

std::mutex GFaceLock;
// Faces matched by name, the ones used last: well above the fonts one paint goes through, so that repainting
// a text of thousands of names matches none again. An entry is small (its face is the one shared by every
// name resolving to the same file) and is let go only when no font made from it still holds it (each takes
// its own references).
TRecentlyUsed<TFaceKey, TFaceEntry>& FaceCache() {
  static auto* M = new TRecentlyUsed<TFaceKey, TFaceEntry>(kFontCacheFaces, [](TFaceEntry& E) {
    if (E.Face) cairo_font_face_destroy(E.Face);
    if (E.Chars) FcCharSetDestroy(E.Chars);
  });
  return *M;
}
// Faces by font file, shared by every font drawn or falling back to them: as many as the machine has font
// files.
std::map<std::string, cairo_font_face_t*>& FileFaceCache() {
  static auto* M = new std::map<std::string, cairo_font_face_t*>();
  return *M;
}
// The fallback face of (font, character), the ones asked for last; nil where no installed face has the
// character. The faces belong to the cache by file.
TRecentlyUsed<std::pair<TFaceKey, uint32_t>, cairo_font_face_t*>& FallbackCache() {
  static auto* M =
      new TRecentlyUsed<std::pair<TFaceKey, uint32_t>, cairo_font_face_t*>(kFontCacheFallbacks, [](cairo_font_face_t*&) {});
  return *M;
}

FcPattern* MatchPattern(const std::string& Name, bool Bold, bool Italic, FcCharSet* Need = nullptr) {
  FcPattern* P = FcPatternCreate();
  FcPatternAddString(P, FC_FAMILY, reinterpret_cast<const FcChar8*>(Name.c_str()));
  FcPatternAddInteger(P, FC_WEIGHT, Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(P, FC_SLANT, Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (Need) FcPatternAddCharSet(P, FC_CHARSET, Need);
  FcConfigSubstitute(nullptr, P, FcMatchPattern);
  FcDefaultSubstitute(P);
  FcResult R;
  FcPattern* M = FcFontMatch(nullptr, P, &R);
  FcPatternDestroy(P);
  return M;
}

TFaceKey KeyOf(const TFont& F) {
  return TFaceKey{F.Name(), F.Style().Contains(TFontStyle::fsBold), F.Style().Contains(TFontStyle::fsItalic)};
}

// The face by file of a match (to the font key K asked for), made the first time the file is met.
std::string FileFaceId(FcPattern* M, const char* File, const TFaceKey& K) {
  int Index = 0;
  FcPatternGetInteger(M, FC_INDEX, 0, &Index);
  return std::string(File) + "#" + std::to_string(Index) + (K.Bold ? "b" : "") + (K.Italic ? "i" : "");
}
cairo_font_face_t* SharedFace(const std::string& Id, FcPattern* M) {
  auto& Files = FileFaceCache();
  auto It = Files.find(Id);
  if (It == Files.end()) It = Files.emplace(Id, cairo_ft_font_face_create_for_pattern(M)).first;
  return It->second;
}

// The face of F, with references of the caller's own (see Release).
TFaceEntry FaceFor(const TFont& F) {
  TFaceKey K = KeyOf(F);
  std::lock_guard<std::mutex> G(GFaceLock);
  const auto Held = [](const TFaceEntry& E) {
    cairo_font_face_reference(E.Face);
    if (E.Chars) FcCharSetCopy(E.Chars);
    return E;
  };
  if (const TFaceEntry* Known = FaceCache().Find(K)) return Held(*Known);
  ++QvDrawWork().FacesMatched;
  FcPattern* M = MatchPattern(K.Name, K.Bold, K.Italic);
  TFaceEntry E;
  FcChar8* File = nullptr;
  if (M && FcPatternGetString(M, FC_FILE, 0, &File) == FcResultMatch && File) {
    E.Id = FileFaceId(M, reinterpret_cast<const char*>(File), K);
    E.Face = cairo_font_face_reference(SharedFace(E.Id, M));
    FcCharSet* Cs = nullptr;
    if (FcPatternGetCharSet(M, FC_CHARSET, 0, &Cs) == FcResultMatch && Cs) E.Chars = FcCharSetCopy(Cs);
  } else {
    // No installed face: the library's own sans-serif.
    E.Id = std::string("*sans-serif#") + (K.Bold ? "b" : "") + (K.Italic ? "i" : "");
    auto& Files = FileFaceCache();
    auto It = Files.find(E.Id);
    if (It == Files.end())
      It = Files
               .emplace(E.Id, cairo_toy_font_face_create("sans-serif", K.Italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                                         K.Bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL))
               .first;
    E.Face = cairo_font_face_reference(It->second);
  }
  if (M) FcPatternDestroy(M);
  return Held(FaceCache().Add(K, E));
}
void Release(TFaceEntry& E) {
  if (E.Face) cairo_font_face_destroy(E.Face);
  if (E.Chars) FcCharSetDestroy(E.Chars);
  E = {};
}

// An installed face, as close to F as fontconfig finds, that has character Cp; nil when none has it.
cairo_font_face_t* FallbackFaceFor(const TFont& F, uint32_t Cp) {
  TFaceKey K = KeyOf(F);
  std::lock_guard<std::mutex> G(GFaceLock);
  auto Key = std::make_pair(K, Cp);
  if (cairo_font_face_t** Known = FallbackCache().Find(Key)) return *Known;
  ++QvDrawWork().FacesMatched;
  FcCharSet* Need = FcCharSetCreate();
  FcCharSetAddChar(Need, Cp);
  FcPattern* M = MatchPattern(K.Name, K.Bold, K.Italic, Need);
  FcCharSetDestroy(Need);
  cairo_font_face_t* Face = nullptr;
  FcCharSet* Has = nullptr;
  FcChar8* File = nullptr;
  if (M && FcPatternGetCharSet(M, FC_CHARSET, 0, &Has) == FcResultMatch && Has && FcCharSetHasChar(Has, Cp) &&
      FcPatternGetString(M, FC_FILE, 0, &File) == FcResultMatch && File) {
    Face = SharedFace(FileFaceId(M, reinterpret_cast<const char*>(File), K), M);
  }
  if (M) FcPatternDestroy(M);
  FallbackCache().Add(Key, Face);
  return Face;
}

// The code point at B[I] (of N bytes), I moved past it. Each malformed sequence (a stray or cut byte, an
// overlong form, a surrogate, a lead beyond U+10FFFF) is U+FFFD, one for each maximal bad part.
uint32_t Utf8Next(const unsigned char* B, size_t N, size_t& I) {
  const unsigned char C = B[I];
  if (C < 0x80) {
    ++I;
    return C;
  }
  if (C >= 0xC2 && C <= 0xDF && I + 1 < N && (B[I + 1] & 0xC0) == 0x80) {  // most often met: two bytes
    I += 2;
    return (uint32_t{C} & 0x1F) << 6 | (B[I - 1] & 0x3F);
  }
  size_t Len = 0;
  unsigned char Lo = 0x80, Hi = 0xBF;  // the second byte's range
  if (C >= 0xC2 && C <= 0xDF) Len = 2;
  else if (C >= 0xE0 && C <= 0xEF) Len = 3, Lo = C == 0xE0 ? 0xA0 : 0x80, Hi = C == 0xED ? 0x9F : 0xBF;
  else if (C >= 0xF0 && C <= 0xF4) Len = 4, Lo = C == 0xF0 ? 0x90 : 0x80, Hi = C == 0xF4 ? 0x8F : 0xBF;
  size_t K = 1;
  while (Len > 1 && K < Len && I + K < N) {
    const unsigned char X = B[I + K];
    if (K == 1 ? (X < Lo || X > Hi) : (X < 0x80 || X > 0xBF)) break;
    ++K;
  }
  if (Len == 0 || K != Len) {
    I += K;
    return 0xFFFD;
  }
  uint32_t Cp = C & (0x7F >> Len);
  for (size_t J = 1; J < Len; ++J) Cp = (Cp << 6) | (B[I + J] & 0x3F);
  I += Len;
  return Cp;
}

// Writes code point Cp as UTF-8 and a closing zero into Out; returns the bytes written before the zero.
size_t Utf8Put(uint32_t Cp, char Out[5]) {
  size_t N = 0;
  if (Cp < 0x80) {
    Out[N++] = static_cast<char>(Cp);
  } else if (Cp < 0x800) {
    Out[N++] = static_cast<char>(0xC0 | (Cp >> 6));
    Out[N++] = static_cast<char>(0x80 | (Cp & 0x3F));
  } else if (Cp < 0x10000) {
    Out[N++] = static_cast<char>(0xE0 | (Cp >> 12));
    Out[N++] = static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out[N++] = static_cast<char>(0x80 | (Cp & 0x3F));
  } else {
    Out[N++] = static_cast<char>(0xF0 | (Cp >> 18));
    Out[N++] = static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
    Out[N++] = static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
    Out[N++] = static_cast<char>(0x80 | (Cp & 0x3F));
  }
  Out[N] = 0;
  return N;
}

// Text as the font library may be handed it: each malformed sequence becomes U+FFFD (see Utf8Next).
// Handed malformed text, the library puts the scaled font in an error state for good, and the font
// at that size then measures and draws nothing. Every text entry below (Width, ExtTextOut,
// GetGlyphBlackBox, DrawText) passes through here or walks the text with Utf8Next, so what reaches the
// library and the bidirectional algorithm further in is valid.
std::string ValidUtf8(const std::string& S) {
  if (std::all_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; })) return S;
  std::string R;
  R.reserve(S.size() + 8);
  const auto* B = reinterpret_cast<const unsigned char*>(S.data());
  char Buf[5];
  for (size_t I = 0, N = S.size(); I < N;) R.append(Buf, Utf8Put(Utf8Next(B, N, I), Buf));
  return R;
}

// Whether a character stands for itself wherever it is in a left-to-right line: it neither reads from
// the right, nor turns the direction of what follows, nor takes a joined form from its neighbours. Only
// lines of such characters are drawn one character at a time from the text as it is stored.
bool StandsAlone(uint32_t Cp) {
  if (Cp < 0x590) return true;
  if (Cp <= 0x8FF) return false;  // Hebrew, Arabic, Syriac, Thaana, N'Ko and their neighbours
  if ((Cp >= 0x200E && Cp <= 0x200F) || (Cp >= 0x202A && Cp <= 0x202E) || (Cp >= 0x2066 && Cp <= 0x2069))
    return false;  // direction marks, embeddings and isolates
  if ((Cp >= 0xFB1D && Cp <= 0xFDFF) || (Cp >= 0xFE70 && Cp <= 0xFEFF)) return false;  // presentation forms
  if ((Cp >= 0x10800 && Cp <= 0x10FFF) || (Cp >= 0x1E800 && Cp <= 0x1EFFF)) return false;
  return !FRIBIDI_IS_RTL(fribidi_get_bidi_type(Cp));
}

// The code point of one UTF-8 character (as split by Chars); malformed input gives U+FFFD.
uint32_t CodePointOf(const std::string& Ch) {
  if (Ch.empty()) return 0xFFFD;
  auto B = [&](size_t I) { return static_cast<uint32_t>(static_cast<unsigned char>(Ch[I])); };
  uint32_t C = B(0);
  if (C < 0x80) return C;
  size_t N = C >= 0xF0 ? 4 : C >= 0xE0 ? 3 : C >= 0xC0 ? 2 : 0;
  if (N == 0 || Ch.size() < N) return 0xFFFD;
  uint32_t Cp = C & (0x7F >> N);
  for (size_t I = 1; I < N; ++I) Cp = (Cp << 6) | (B(I) & 0x3F);
  return Cp;
}

std::vector<std::string> Chars(const std::string& S);
struct TVisualLine;
TVisualLine VisualLine(const std::vector<std::string>& Cs, bool Rtl);
bool HasJoiningScript(const std::string& S);

// A font prepared for measuring and drawing; characters its face lacks come from another installed face.
class TTextFont {
 public:
  explicit TTextFont(const TFont& F) : FFont(F) {
    int32_t H = F.Height();
    FTest = GTestFont.load();
    if (FTest) {
      int32_t Cell = static_cast<int32_t>(std::clamp<int64_t>(std::llabs(H == 0 ? 13 : int64_t{H}), 1, INT32_MAX));
      FAscent = static_cast<int32_t>((int64_t{Cell} * 8 + 5) / 10);
      FDescent = Cell - FAscent;
      FAdvance = std::max(1, static_cast<int32_t>((int64_t{Cell} * 6 + 5) / 10));
      FEm = Cell;
      return;
    }
    FFace = FaceFor(F);
    cairo_font_face_t* Face = FFace.Face;
    FChars = FFace.Chars;
    bool NoAA = F.Quality() == TFontQuality::fqNonAntialiased || F.Quality() == TFontQuality::fqDraft;
    FNoAA = NoAA;
    double Em = 13;
    if (H < 0) {
      Em = -static_cast<double>(H);
    } else if (H > 0) {
      // A cell height: scale so that ascent plus descent fill it.
      cairo_font_extents_t E = Extents(Face, 100.0);
      double Cell = E.ascent + E.descent;
      Em = Cell > 0 ? H * 100.0 / Cell : H;
    }
    FEm = Em;
    FScaled = ScaledFont(Face, Em, NoAA);
    cairo_font_extents_t E;
    cairo_scaled_font_extents(FScaled, &E);
    FAscent = static_cast<int32_t>(std::ceil(E.ascent - 1e-6));
    FDescent = static_cast<int32_t>(std::ceil(E.descent - 1e-6));
  }
  ~TTextFont() {
    if (FScaled) cairo_scaled_font_destroy(FScaled);
    for (auto& [Face, Sf] : FFallbacks) cairo_scaled_font_destroy(Sf);
    Release(FFace);
  }
  TTextFont(const TTextFont&) = delete;
  TTextFont& operator=(const TTextFont&) = delete;

  int32_t Ascent() const { return FAscent; }
  int32_t Descent() const { return FDescent; }
  int32_t Height() const { return FAscent + FDescent; }
  double Em() const { return FEm; }
  bool Test() const { return FTest; }
  cairo_scaled_font_t* Scaled() const { return FScaled; }
  const TFont& Font() const { return FFont; }

  int32_t Width(const std::string& Text) const {
    if (Text.empty()) return 0;
    double Long = 0;
    if (LongWidth(Text, Long)) return static_cast<int32_t>(std::lround(Long));
    const std::string S = ValidUtf8(Text);
    if (FTest) {
      QvDrawWork().CharsMeasured += CountChars(S);
      return FAdvance * CountChars(S);
    }
    if (HasJoiningScript(S)) return JoinedWidth(S);
    if (!Covers(S)) {
      double W = 0;
      for (double A : Advances(Chars(S))) W += A;
      return static_cast<int32_t>(std::lround(W));
    }
    QvDrawWork().CharsMeasured += CountChars(S);
    cairo_text_extents_t E;
    cairo_scaled_font_text_extents(FScaled, S.c_str(), &E);
    return static_cast<int32_t>(std::lround(E.x_advance));
  }
  // The advance of each character.
  std::vector<double> Advances(const std::vector<std::string>& Cs) const {
    QvDrawWork().CharsMeasured += static_cast<int64_t>(Cs.size());
    std::vector<double> A(Cs.size(), FAdvance);
    if (FTest) return A;
    for (size_t I = 0; I < Cs.size(); ++I) {
      cairo_text_extents_t E;
      cairo_scaled_font_text_extents(ScaledFor(Cs[I]), Cs[I].c_str(), &E);
      A[I] = E.x_advance;
    }
    return A;
  }
  // The scaled font that draws one character: the font's own, or a fallback face's that has it.
  cairo_scaled_font_t* ScaledFor(const std::string& Ch) const {
    return Ch.empty() ? FScaled : ScaledFor(CodePointOf(Ch));
  }
  cairo_scaled_font_t* ScaledFor(uint32_t Cp) const {
    if (!FChars || Cp < 0x80) return FScaled;
    if (FcCharSetHasChar(FChars, Cp)) return FScaled;
    cairo_font_face_t* Face = FallbackFaceFor(FFont, Cp);
    if (!Face) return FScaled;
    auto It = FFallbacks.find(Face);
    if (It == FFallbacks.end()) It = FFallbacks.emplace(Face, ScaledFont(Face, FEm, FNoAA)).first;
    return It->second;
  }
  // The width of text whose letters join: measured in the forms that are drawn.
  int32_t JoinedWidth(const std::string& S) const;
  // The advance of one ASCII character, measured once per font.
  double AsciiAdvance(unsigned char C) const {
    const auto U = C & 0x7F;
    if (!FAsciiKnown[U]) {
      FAscii[U] = Advances({std::string(1, static_cast<char>(U))})[0];
      FAsciiKnown[U] = true;
    }
    return FAscii[U];
  }
  // The advance of one character, measured once per font. A long line asks for the same few characters
  // millions of times: the last ones asked for stay at hand in slots before the map of all of them.
  double Advance(uint32_t Cp) const {
    if (Cp < 0x80) return AsciiAdvance(static_cast<unsigned char>(Cp));
    TSlot& S = FSlots[Cp % kSlots];
    if (S.Cp == Cp) return S.Advance;
    auto It = FAdvances.find(Cp);
    if (It == FAdvances.end()) {
      char Buf[5];
      It = FAdvances.emplace(Cp, Advances({std::string(Buf, Utf8Put(Cp, Buf))})[0]).first;
    }
    S = TSlot{Cp, It->second};
    return S.Advance;
  }
  // Whether Text is measured and drawn from the text as it is stored, one character at a time, and only
  // the characters that can show: a long line whose characters all stand alone. W is then its width,
  // summed from the advances of its distinct characters as the library sums them. The loops over a long
  // line go through plain pointers: they run over millions of characters.
  bool LongWidth(const std::string& Text, double& W) const {
    if (Text.size() <= kLongText || !GLongLines.load(std::memory_order_relaxed)) return false;
    const auto* B = reinterpret_cast<const unsigned char*>(Text.data());
    const TSlot* Slots = FSlots.data();
    const bool* Known = FAsciiKnown.data();
    const double* Ascii = FAscii.data();
    double Sum = 0;
    for (size_t I = 0, N = Text.size(); I < N;) {
      if (B[I] < 0x80) {
        Sum += Known[B[I]] ? Ascii[B[I]] : AsciiAdvance(B[I]);
        ++I;
        continue;
      }
      const uint32_t Cp = Utf8Next(B, N, I);
      const TSlot& S = Slots[Cp % kSlots];
      if (S.Cp == Cp) {
        Sum += S.Advance;
        continue;
      }
      if (!StandsAlone(Cp)) return false;
      Sum += Advance(Cp);
    }
    W = Sum;
    return true;
  }
  // Lines longer than this are measured and drawn by the characters that can show.
  static constexpr size_t kLongText = 1024;
  int32_t AveCharWidth() const { return FTest ? FAdvance : std::max(1, Width("x")); }
  int32_t TestAdvance() const { return FAdvance; }

  static int CountChars(const std::string& S) {
    int N = 0;
    for (unsigned char C : S)
      if ((C & 0xC0) != 0x80) ++N;
    return N;
  }

 private:
  static cairo_font_extents_t Extents(cairo_font_face_t* Face, double Size) {
    cairo_matrix_t FM, Id;
    cairo_matrix_init_scale(&FM, Size, Size);
    cairo_matrix_init_identity(&Id);
    cairo_font_options_t* O = cairo_font_options_create();
    cairo_scaled_font_t* SF = cairo_scaled_font_create(Face, &FM, &Id, O);
    cairo_font_extents_t E;
    cairo_scaled_font_extents(SF, &E);
    cairo_scaled_font_destroy(SF);
    cairo_font_options_destroy(O);
    return E;
  }
  // The largest size the font library renders: past it a font fails, and the failed font it makes is never
  // freed, so a size past it is not asked for. Turning the drawing can move the size by a rounding, hence
  // the room below the library's own bound.
  static constexpr double kLargestEm = 65535.25;
  // Scaled fonts are kept for reuse; the caller gets a reference of its own. A size past the largest gives a
  // failed font, which measures and draws nothing, as the library's own failed font does.
  static cairo_scaled_font_t* ScaledFont(cairo_font_face_t* Face, double Em, bool NoAA) {
    if (!(std::abs(Em) <= kLargestEm)) Em = 0;  // a font of no size fails without holding anything
    static std::mutex Lock;
    static auto* Cache = new std::map<std::tuple<cairo_font_face_t*, double, bool>, cairo_scaled_font_t*>();
    std::lock_guard<std::mutex> G(Lock);
    auto Key = std::make_tuple(Face, Em, NoAA);
    auto It = Cache->find(Key);
    if (It == Cache->end()) {
      if (Cache->size() >= 64) {
        for (auto& [K, V] : *Cache) cairo_scaled_font_destroy(V);
        Cache->clear();
      }
      cairo_font_options_t* O = cairo_font_options_create();
      cairo_font_options_set_hint_metrics(O, CAIRO_HINT_METRICS_ON);
      cairo_font_options_set_antialias(O, NoAA ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
      cairo_matrix_t FM, Id;
      cairo_matrix_init_scale(&FM, Em, Em);
      cairo_matrix_init_identity(&Id);
      It = Cache->emplace(Key, cairo_scaled_font_create(Face, &FM, &Id, O)).first;
      cairo_font_options_destroy(O);
    }
    return cairo_scaled_font_reference(It->second);
  }
  // Whether the font's own face has every character of S.
  bool Covers(const std::string& S) const {
    if (!FChars || std::all_of(S.begin(), S.end(), [](char C) { return static_cast<unsigned char>(C) < 0x80; }))
      return true;
    for (const std::string& Ch : Chars(S))
      if (static_cast<unsigned char>(Ch[0]) >= 0x80 && !FcCharSetHasChar(FChars, CodePointOf(Ch))) return false;
    return true;
  }
  const TFont& FFont;
  bool FTest = false;
  bool FNoAA = false;
  TFaceEntry FFace;             // held while the font lives: the cache may let its entry go meanwhile
  FcCharSet* FChars = nullptr;  // the face's
  cairo_scaled_font_t* FScaled = nullptr;
  mutable std::map<cairo_font_face_t*, cairo_scaled_font_t*> FFallbacks;
  mutable std::array<double, 128> FAscii{};
  mutable std::array<bool, 128> FAsciiKnown{};
  struct TSlot {
    uint32_t Cp = 0;  // no character below 0x80 is kept in a slot
    double Advance = 0;
  };
  static constexpr uint32_t kSlots = 256;
  mutable std::array<TSlot, kSlots> FSlots{};
  mutable std::unordered_map<uint32_t, double> FAdvances;
  int32_t FAscent = 0, FDescent = 0, FAdvance = 0;
  double FEm = 0;
};

// Splits UTF-8 text into its characters.
std::vector<std::string> Chars(const std::string& S) {
  std::vector<std::string> R;
  for (size_t I = 0; I < S.size();) {
    size_t N = 1;
    unsigned char C = static_cast<unsigned char>(S[I]);
    if (C >= 0xF0) N = 4;
    else if (C >= 0xE0) N = 3;
    else if (C >= 0xC0) N = 2;
    N = std::min(N, S.size() - I);
    R.push_back(S.substr(I, N));
    I += N;
  }
  return R;
}

// A line in the order its glyphs stand on the screen, left to right.
struct TVisualLine {
  std::vector<std::string> Cs;  // the characters, mirrored and joined as they are shown
  std::vector<size_t> Logical;  // Logical[v]: the logical index of the character shown at v
};

// Runs the bidirectional algorithm over one line: a right-to-left paragraph when Rtl, else a
// left-to-right one in which right-to-left letters still read from the right. Text of only
// left-to-right characters (every ASCII text of a left-to-right paragraph) stays as it is.
TVisualLine VisualLine(const std::vector<std::string>& Cs, bool Rtl) {
  TVisualLine V{Cs, std::vector<size_t>(Cs.size())};
  for (size_t I = 0; I < Cs.size(); ++I) V.Logical[I] = I;
  if (Cs.empty()) return V;
  if (!Rtl && std::all_of(Cs.begin(), Cs.end(), [](const std::string& C) { return static_cast<unsigned char>(C[0]) < 0x80; }))
    return V;
  const auto N = static_cast<FriBidiStrIndex>(Cs.size());
  std::vector<FriBidiChar> Str(Cs.size());
  for (size_t I = 0; I < Cs.size(); ++I) Str[I] = CodePointOf(Cs[I]);
  std::vector<FriBidiCharType> Types(Cs.size());
  std::vector<FriBidiBracketType> Brackets(Cs.size());
  std::vector<FriBidiLevel> Levels(Cs.size());
  std::vector<FriBidiArabicProp> Joins(Cs.size());
  std::vector<FriBidiStrIndex> Map(Cs.size());
  fribidi_get_bidi_types(Str.data(), N, Types.data());
  if (!Rtl && std::none_of(Types.begin(), Types.end(), [](FriBidiCharType T) { return FRIBIDI_IS_RTL(T); })) return V;
  fribidi_get_bracket_types(Str.data(), N, Types.data(), Brackets.data());
  FriBidiParType Base = Rtl ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
  if (!fribidi_get_par_embedding_levels_ex(Types.data(), Brackets.data(), N, &Base, Levels.data())) return V;
  fribidi_get_joining_types(Str.data(), N, Joins.data());
  fribidi_join_arabic(Types.data(), N, Levels.data(), Joins.data());
  fribidi_shape(FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC, Levels.data(), N, Joins.data(), Str.data());
  for (FriBidiStrIndex I = 0; I < N; ++I) Map[static_cast<size_t>(I)] = I;
  if (!fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, Types.data(), N, 0, Base, Levels.data(), nullptr, Map.data())) return V;
  for (size_t I = 0; I < Cs.size(); ++I) {
    const auto L = static_cast<size_t>(Map[I]);
    V.Logical[I] = L;
    // A character the shaping left alone keeps its own bytes; mirrored and joined forms are all in
    // the basic plane.
    if (Str[L] != CodePointOf(Cs[L]) && Str[L] < 0x10000) V.Cs[I] = Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(Str[L])));
    else V.Cs[I] = Cs[L];
  }
  return V;
}

// Arabic-script letters take joined forms when shown (UTF-8 lead bytes of U+0600..U+06FF).
bool HasJoiningScript(const std::string& S) {
  return std::any_of(S.begin(), S.end(), [](char C) {
    const auto B = static_cast<unsigned char>(C);
    return B >= 0xD8 && B <= 0xDB;
  });
}

int32_t TTextFont::JoinedWidth(const std::string& S) const {
  double W = 0;
  for (double A : Advances(VisualLine(Chars(S), false).Cs)) W += A;
  return static_cast<int32_t>(std::lround(W));
}

// Blends coverage C (0..255) of colour Col into device pixel (X, Y).
void BlendPixel(const TDevice& D, int32_t X, int32_t Y, COLORREF Col, uint32_t Native, int C) {
  if (C <= 0 || !D.Visible(X, Y)) return;
  int Bpp = D.S.Bpp;
  if (Bpp <= 8 || C >= 255) {
    if (C >= 128) D.S.Set(X, Y, Native);
    return;
  }
  COLORREF Old = D.Color(D.S.Get(X, Y));
  auto Mix = [C](int A, int B) { return static_cast<uint8_t>((A * (255 - C) + B * C + 127) / 255); };
  COLORREF New = RGB(Mix(GetRValue(Old), GetRValue(Col)), Mix(GetGValue(Old), GetGValue(Col)), Mix(GetBValue(Old), GetBValue(Col)));
  D.S.Set(X, Y, D.Native(New));
}

}  // namespace

// fontconfig keeps a few bytes of its parsed configuration unreachable for the life of the process;
// the leak checker of sanitizer builds is told so (weak, so a program may give its own list).
extern "C" __attribute__((weak, used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

void SetTestFontMode(bool Enabled) { GTestFont = Enabled; }
void SetLongLineRoad(bool Enabled) { GLongLines = Enabled; }
bool TestFontMode() { return GTestFont; }

TFontCacheSizes FontCacheSizes() {
  std::lock_guard<std::mutex> G(GFaceLock);
  return {FaceCache().Size(), FallbackCache().Size()};
}
void SetFontCacheBounds(size_t Faces, size_t Fallbacks) {
  std::lock_guard<std::mutex> G(GFaceLock);
  FaceCache().SetMost(Faces);
  FallbackCache().SetMost(Fallbacks);
}

std::string FontFaceId(const TFont& F) {
  if (GTestFont) return "*test";  // every test font has the cells of its height
  TFaceEntry E = FaceFor(F);
  std::string Id = E.Id;
  Release(E);
  return Id;
}

std::string MatchFontFile(const std::string& Name, TFontStyles Style) {
  FcPattern* M = MatchPattern(Name, Style.Contains(TFontStyle::fsBold), Style.Contains(TFontStyle::fsItalic));
  if (!M) return {};
  FcChar8* File = nullptr;
  std::string R;
  if (FcPatternGetString(M, FC_FILE, 0, &File) == FcResultMatch && File) R = reinterpret_cast<const char*>(File);
  FcPatternDestroy(M);
  return R;
}

bool GetTextExtentPoint32(HDC DC, const std::string& Text, TSize* Size) {
  if (!DC || !Size) return false;
  TTextFont F(*DC->Font());
  *Size = TSize(F.Width(Text), F.Height());
  return true;
}

bool GetTextMetrics(HDC DC, TTextMetric* TM) {
  if (!DC || !TM) return false;
  TTextFont F(*DC->Font());
  TM->tmAscent = F.Ascent();
  TM->tmDescent = F.Descent();
  TM->tmHeight = F.Height();
  // In a wider type: the size of a font past the largest drawn can be far beyond its (empty) cell.
  TM->tmInternalLeading = static_cast<int32_t>(std::clamp<double>(F.Height() - std::round(F.Em()), 0, INT32_MAX));
  TM->tmExternalLeading = 0;
  TM->tmAveCharWidth = F.AveCharWidth();
  TM->tmMaxCharWidth = F.Test() ? F.TestAdvance() : std::max(F.AveCharWidth(), F.Width("W"));
  return true;
}

bool GetGlyphBlackBox(HDC DC, const std::string& Ch, TSize* Size) {
  if (!DC || !Size) return false;
  ++QvDrawWork().CharsMeasured;
  TTextFont F(*DC->Font());
  // The ink rectangle relative to the pen position on the baseline, y down.
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  if (F.Test()) {
    // The test face draws each character as a bar (see ExtTextOut).
    if (Ch != " " && Ch != "\t") {
      X1 = std::max(1, F.TestAdvance() - 1);
      Y0 = -(F.Ascent() - 1);
    }
  } else {
    const std::string Valid = ValidUtf8(Ch);
    cairo_text_extents_t E;
    cairo_scaled_font_text_extents(F.ScaledFor(Valid), Valid.c_str(), &E);
    X0 = E.x_bearing, Y0 = E.y_bearing, X1 = E.x_bearing + E.width, Y1 = E.y_bearing + E.height;
  }
  if (X1 <= X0 || Y1 <= Y0) {
    *Size = TSize(1, 1);
    return true;
  }
  // Turned as ExtTextOut turns the line: counter-clockwise on the screen.
  const double A = DC->Font()->Orientation() / 10.0 * M_PI / 180.0, C = std::cos(A), S = std::sin(A);
  double MinX = 1e300, MinY = 1e300, MaxX = -1e300, MaxY = -1e300;
  for (auto [U, V] : {std::pair<double, double>{X0, Y0}, {X1, Y0}, {X0, Y1}, {X1, Y1}}) {
    const double Px = U * C + V * S, Py = -U * S + V * C;
    MinX = std::min(MinX, Px), MaxX = std::max(MaxX, Px);
    MinY = std::min(MinY, Py), MaxY = std::max(MaxY, Py);
  }
  auto Span = [](double Lo, double Hi) {
    return std::max(1, static_cast<int32_t>(std::ceil(Hi - 1e-6) - std::floor(Lo + 1e-6)));
  };
  *Size = TSize(Span(MinX, MaxX), Span(MinY, MaxY));
  return true;
}

// Dx holds one advance for each character as drawn: a malformed sequence, drawn as one U+FFFD, is one.
bool ExtTextOut(HDC DC, int32_t X, int32_t Y, uint32_t Options, const TRect* R, const std::string& Text,
                const int32_t* Dx) {
  if (!DC) return false;
  ++QvDrawWork().TextOuts;
  DC->RequiredState();
  TDevice D(DC);
  if (!D.Valid()) return true;
  TCanvasState& St = D.St;
  if (St.TextAlign & TA_UPDATECP) {
    X = DC->PenPos().X;
    Y = DC->PenPos().Y;
  }
  if ((Options & ETO_OPAQUE) && R && !IsRectEmpty(*R)) {
    uint32_t BV = D.Native(St.BkColor);
    for (int32_t Yy = D.RowFrom(R->Top); Yy < D.RowTo(R->Bottom); ++Yy) D.FillSpan(D.DY(Yy), D.DX(R->Left), D.DX(R->Right), BV, R2_COPYPEN);
  }
  TTextFont F(*DC->Font());
  const bool Rtl = (Options & ETO_RTLREADING) || (St.TextAlign & TA_RTLREADING);
  // A long line of characters that stand alone (see LongWidth) is drawn as it is stored: its characters
  // are taken one by one from the text, and only those that can reach the bitmap are drawn (the others
  // would be measured and drawn by the million into a mask of a few pixels).
  double Total = 0;
  const bool Long = !Dx && !Rtl && F.LongWidth(Text, Total);
  // The characters in the order they stand on the screen; Dx follows the logical order.
  TVisualLine Line;
  std::vector<double> Adv;
  if (!Long) {
    Line = VisualLine(Chars(ValidUtf8(Text)), Rtl);
    Adv.resize(Line.Cs.size());
    if (Dx)
      for (size_t I = 0; I < Line.Cs.size(); ++I) Adv[I] = Dx[Line.Logical[I]];
    else
      Adv = F.Advances(Line.Cs);
    // Pen positions along the line, relative to the line start, are the running sums of the advances.
    for (double A : Adv) Total += A;
  }
  const std::vector<std::string>& Cs = Line.Cs;
  int32_t Width = static_cast<int32_t>(std::lround(Total));
  uint32_t HA = St.TextAlign & 6, VA = St.TextAlign & 24;
  double OX = HA == TA_CENTER ? -Width / 2.0 : HA == TA_RIGHT ? -Width : 0;
  if (HA == TA_CENTER) OX = -static_cast<double>(Width / 2);
  double Base = VA == TA_BASELINE ? 0 : VA == TA_BOTTOM ? -F.Descent() : F.Ascent();
  double Angle = DC->Font()->Orientation() / 10.0 * M_PI / 180.0;
  double Cs_ = std::cos(Angle), Sn = std::sin(Angle);
  int32_t RX = D.DX(X), RY = D.DY(Y);
  // Maps a point of the unrotated line box (relative to the reference point) to the device.
  auto Map = [&](double U, double V) { return std::pair<double, double>(RX + U * Cs_ + V * Sn, RY - U * Sn + V * Cs_); };
  double Top = Base - F.Ascent(), Bottom = Base + F.Descent();
  // Device bounding box of the line.
  double MinX = 1e300, MinY = 1e300, MaxX = -1e300, MaxY = -1e300;
  for (auto [U, V] : {std::pair<double, double>{OX, Top}, {OX + Width, Top}, {OX, Bottom}, {OX + Width, Bottom}}) {
    auto [Px, Py] = Map(U, V);
    MinX = std::min(MinX, Px);
    MinY = std::min(MinY, Py);
    MaxX = std::max(MaxX, Px);
    MaxY = std::max(MaxY, Py);
  }
  // Only the part of the line's box inside the bitmap is rendered.
  double BXd = std::max<double>(std::floor(MinX) - 2, D.Bounds.Left), BYd = std::max<double>(std::floor(MinY) - 2, D.Bounds.Top);
  double BRd = std::min<double>(std::ceil(MaxX) + 3, D.Bounds.Right), BBd = std::min<double>(std::ceil(MaxY) + 3, D.Bounds.Bottom);
  auto UpdatePosition = [&] {
    if (St.TextAlign & TA_UPDATECP) {
      auto [Ex, Ey] = Map(OX + Width, 0);
      TCanvasAccess::PenPos(DC) =
          TPoint(static_cast<int32_t>(std::lround(Ex)) - D.OrgX, static_cast<int32_t>(std::lround(Ey)) - D.OrgY);
    }
  };
  if (BRd <= BXd || BBd <= BYd) {
    UpdatePosition();
    return true;
  }
  int32_t BX = static_cast<int32_t>(BXd), BY = static_cast<int32_t>(BYd);
  int32_t BW = static_cast<int32_t>(BRd - BXd), BH = static_cast<int32_t>(BBd - BYd);
  TRect Clip(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  if ((Options & ETO_CLIPPED) && R) Clip = TRect(D.DX(R->Left), D.DY(R->Top), D.DX(R->Right), D.DY(R->Bottom));
  auto InClip = [&](int32_t Px, int32_t Py) { return PtInRect(Clip, TPoint(Px, Py)); };

  // Opaque background: the character cells.
  if (St.BkMode == OPAQUE && Width > 0) {
    uint32_t BV = D.Native(St.BkColor);
    for (int32_t Py = BY; Py < BY + BH; ++Py)
      for (int32_t Px = BX; Px < BX + BW; ++Px) {
        double Ux = Px - RX, Vy = Py - RY;
        double U = Ux * Cs_ - Vy * Sn, V = Ux * Sn + Vy * Cs_;
        if (U >= OX - 1e-9 && U < OX + Width - 1e-9 && V >= Top - 1e-9 && V < Bottom - 1e-9 && InClip(Px, Py) && D.Visible(Px, Py))
          D.S.Set(Px, Py, BV);
      }
  }

  // Coverage mask of the glyphs.
  cairo_surface_t* Mask = cairo_image_surface_create(CAIRO_FORMAT_A8, BW, BH);
  cairo_t* Cr = cairo_create(Mask);
  cairo_translate(Cr, RX - BX, RY - BY);
  cairo_rotate(Cr, -Angle);
  cairo_set_source_rgba(Cr, 0, 0, 0, 1);
  // Along the line, the part the mask covers: a character whose cell, with room for its ink to reach
  // past it, lies outside leaves no pixel.
  double ULo = -1e300, UHi = 1e300;
  if (Long) {
    ULo = 1e300, UHi = -1e300;
    for (auto [Px, Py] : {std::pair<double, double>{BXd, BYd}, {BRd, BYd}, {BXd, BBd}, {BRd, BBd}}) {
      const double U = (Px - RX) * Cs_ - (Py - RY) * Sn;
      ULo = std::min(ULo, U), UHi = std::max(UHi, U);
    }
    const double Reach = 2 * (F.Em() + F.Height()) + 8;
    ULo -= Reach, UHi += Reach;
  }
  if (F.Test()) cairo_set_antialias(Cr, CAIRO_ANTIALIAS_NONE);
  // One character (code point Cp, Ch as UTF-8) at pen position P; the pen then goes on to Next.
  const auto Show = [&](const char* Ch, uint32_t Cp, double P, double Next) {
    ++QvDrawWork().CharsMeasured;
    if (F.Test()) {
      if (Cp != ' ' && Cp != '\t') cairo_rectangle(Cr, OX + P, Top + 1, std::max(1.0, Next - P - 1), Base - Top - 1);
    } else {
      cairo_set_scaled_font(Cr, F.ScaledFor(Cp));
      cairo_move_to(Cr, OX + P, Base);
      cairo_show_text(Cr, Ch);
    }
  };
  if (!Long) {
    double P = 0;
    for (size_t I = 0; I < Cs.size(); ++I) {
      Show(Cs[I].c_str(), Cs[I].empty() ? 0 : CodePointOf(Cs[I]), P, P + Adv[I]);
      P += Adv[I];
    }
  } else {
    const auto* B = reinterpret_cast<const unsigned char*>(Text.data());
    const size_t N = Text.size();
    double P = 0;
    size_t I = 0;
    // Up to the first character that can show, only the pen moves.
    for (size_t J = 0; I < N; I = J) {
      const double A = F.Advance(Utf8Next(B, N, J));
      if (OX + P + A >= ULo) break;
      P += A;
    }
    // Characters that do not move the pen (combining marks) stack at one pen position. Each drawing of
    // a glyph at a spot raises the coverage of its pixels until they stay where they are; after 255
    // drawings of the same glyph there, no pixel of it can rise any more, whatever else was drawn in
    // between, so further ones are left out.
    constexpr int kSameGlyph = 255;
    std::map<uint32_t, int> AtPen;
    double PenAt = -1e300;
    while (I < N) {
      const uint32_t Cp = Utf8Next(B, N, I);
      const double Next = P + F.Advance(Cp);
      if (OX + Next < ULo || OX + P > UHi) {
        P = Next;
        if (OX + P > UHi) break;
        continue;
      }
      if (P != PenAt) AtPen.clear(), PenAt = P;
      if (F.Test() || ++AtPen[Cp] <= kSameGlyph) {
        char Ch[5];
        Utf8Put(Cp, Ch);
        Show(Ch, Cp, P, Next);
      }
      P = Next;
    }
  }
  if (F.Test()) cairo_fill(Cr);
  TFontStyles Sty = DC->Font()->Style();
  double Thick = std::max(1.0, std::round(F.Em() / 14.0));
  cairo_set_antialias(Cr, CAIRO_ANTIALIAS_NONE);
  if (Sty.Contains(TFontStyle::fsUnderline)) {
    cairo_rectangle(Cr, OX, Base + std::max(1.0, std::round(F.Descent() / 2.0)) - Thick / 2 + 0.5, Width, Thick);
    cairo_fill(Cr);
  }
  if (Sty.Contains(TFontStyle::fsStrikeOut)) {
    cairo_rectangle(Cr, OX, Base - std::round(F.Ascent() / 3.0), Width, Thick);
    cairo_fill(Cr);
  }
  cairo_destroy(Cr);
  cairo_surface_flush(Mask);
  const unsigned char* Data = cairo_image_surface_get_data(Mask);
  int Stride = cairo_image_surface_get_stride(Mask);
  uint32_t TV = D.Native(St.TextColor);
  for (int32_t J = 0; J < BH; ++J)
    for (int32_t I = 0; I < BW; ++I) {
      int C = Data[static_cast<int64_t>(J) * Stride + I];
      if (C && InClip(BX + I, BY + J)) BlendPixel(D, BX + I, BY + J, St.TextColor, TV, C);
    }
  cairo_surface_destroy(Mask);
  UpdatePosition();
  return true;
}

bool TextOut(HDC DC, int32_t X, int32_t Y, const std::string& Text) { return ExtTextOut(DC, X, Y, 0, nullptr, Text); }

void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
  Changing();
  RequiredState();
  ExtTextOut(this, X, Y, FTextFlags, nullptr, Text);
  // Saturated: text at the end of the coordinate range leaves the pen there.
  FPenPos = TPoint(int32_t(std::min<int64_t>(int64_t(X) + TextWidth(Text), INT32_MAX)), Y);
  Changed();
}

void TCanvas::TextRect(const TRect& R, int32_t X, int32_t Y, const std::string& Text) {
  Changing();
  RequiredState();
  uint32_t Options = ETO_CLIPPED | FTextFlags;
  if (FBrush.Style() != TBrushStyle::bsClear) Options |= ETO_OPAQUE;
  ExtTextOut(this, X, Y, Options, &R, Text);
  Changed();
}

int32_t TCanvas::TextHeight(const std::string&) { return TTextFont(*Font()).Height(); }

TSize TCanvas::TextExtent(const std::string& Text) {
  TSize S;
  GetTextExtentPoint32(this, Text, &S);
  return S;
}

// ---------------------------------------------------------------- DrawText

namespace {

struct TLine {
  std::string Text;
  int Prefix = -1;  // character index to underline
};

TLine StripPrefix(const std::string& S, uint32_t Format) {
  TLine L;
  if (Format & DT_NOPREFIX) {
    L.Text = S;
    return L;
  }
  int Index = 0;
  for (size_t I = 0; I < S.size(); ++I) {
    if (S[I] == '&' && I + 1 < S.size()) {
      ++I;
      if (S[I] != '&') L.Prefix = Index;
    }
    L.Text += S[I];
    if ((static_cast<unsigned char>(S[I]) & 0xC0) != 0x80) ++Index;
  }
  // A lone ampersand at the end stays.
  return L;
}

}  // namespace

int DrawText(HDC DC, const std::string& Text, TRect& R, uint32_t Format) {
  if (!DC) return 0;
  DC->RequiredState();
  TTextFont F(*DC->Font());
  int32_t LH = F.Height();
  std::string Src = ValidUtf8(Text);
  if (Format & DT_EXPANDTABS) {
    std::string T;
    for (char C : Src) T += C == '\t' ? std::string(8, ' ') : std::string(1, C);
    Src = T;
  }
  // Paragraphs, then word-broken lines.
  std::vector<std::string> Paras;
  if (Format & DT_SINGLELINE) {
    Paras.push_back(Src);
  } else {
    std::string Cur;
    for (size_t I = 0; I < Src.size(); ++I) {
      if (Src[I] == '\r') {
        if (I + 1 < Src.size() && Src[I + 1] == '\n') ++I;
        Paras.push_back(Cur);
        Cur.clear();
      } else if (Src[I] == '\n') {
        Paras.push_back(Cur);
        Cur.clear();
      } else {
        Cur += Src[I];
      }
    }
    Paras.push_back(Cur);
  }
  int32_t MaxW = R.Width();
  auto Measure = [&](const std::string& S) { return F.Width(StripPrefix(S, Format).Text); };
  std::vector<std::string> Lines;
  for (const std::string& P : Paras) {
    if (!(Format & DT_WORDBREAK) || (Format & DT_SINGLELINE) || Measure(P) <= MaxW) {
      Lines.push_back(P);
      continue;
    }
    std::string Cur;
    size_t I = 0;
    while (I < P.size()) {
      size_t J = P.find(' ', I);
      std::string Word = P.substr(I, J == std::string::npos ? std::string::npos : J - I);
      std::string Try = Cur.empty() ? Word : Cur + " " + Word;
      if (!Cur.empty() && Measure(Try) > MaxW) {
        Lines.push_back(Cur);
        Cur = Word;
      } else {
        Cur = Try;
      }
      if (J == std::string::npos) break;
      I = J + 1;
    }
    Lines.push_back(Cur);
  }
  // Ellipses shorten single lines that do not fit.
  if (Format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) {
    for (std::string& L : Lines) {
      if (Measure(L) <= MaxW) continue;
      std::vector<std::string> Cs = Chars(L);
      bool Path = Format & DT_PATH_ELLIPSIS;
      std::string Out;
      for (size_t Keep = Cs.size(); Keep-- > 0;) {
        std::string Head, Tail;
        if (Path) {
          size_t H = Keep / 2, T = Keep - H;
          for (size_t I = 0; I < H; ++I) Head += Cs[I];
          for (size_t I = Cs.size() - T; I < Cs.size(); ++I) Tail += Cs[I];
        } else {
          for (size_t I = 0; I < Keep; ++I) Head += Cs[I];
        }
        Out = Head + "..." + Tail;
        if (Measure(Out) <= MaxW || Keep == 0) break;
      }
      L = Out;
    }
  }
  int32_t Total = LH * static_cast<int32_t>(Lines.size());
  if (Format & DT_CALCRECT) {
    int32_t W = 0;
    for (const std::string& L : Lines) W = std::max(W, Measure(L));
    R.Right = R.Left + W;
    R.Bottom = R.Top + Total;
    return Total;
  }
  int32_t Y = R.Top;
  if (Format & DT_SINGLELINE) {
    if (Format & DT_VCENTER) Y = R.Top + (R.Height() - LH) / 2;
    else if (Format & DT_BOTTOM) Y = R.Bottom - LH;
  }
  uint32_t OldAlign = SetTextAlign(DC, TA_LEFT | TA_TOP);
  for (const std::string& Raw : Lines) {
    TLine L = StripPrefix(Raw, Format);
    int32_t W = F.Width(L.Text);
    int32_t X = R.Left;
    if (Format & DT_CENTER) X = TDevice::Held(R.Left + (int64_t(R.Right) - R.Left - W) / 2);
    else if (Format & DT_RIGHT) X = TDevice::Held(int64_t(R.Right) - W);
    const bool Rtl = Format & DT_RTLREADING;
    if (!(Format & DT_PREFIXONLY))
      ExtTextOut(DC, X, Y, ((Format & DT_NOCLIP) ? 0 : ETO_CLIPPED) | (Rtl ? ETO_RTLREADING : 0), &R, L.Text);
    if (L.Prefix >= 0 && !(Format & DT_HIDEPREFIX)) {
      // The underline goes under the marked character where it stands on the screen.
      const TVisualLine V = VisualLine(Chars(L.Text), Rtl);
      const auto Marked = static_cast<size_t>(L.Prefix);
      std::string Before, Ch;
      for (size_t I = 0; I < V.Cs.size(); ++I) {
        if (V.Logical[I] == Marked) {
          Ch = V.Cs[I];
          break;
        }
        Before += V.Cs[I];
      }
      int32_t X0 = X + F.Width(Before);
      int32_t X1 = X0 + (Ch.empty() ? 0 : F.Width(Ch));
      TDevice D(DC);
      if (D.Valid()) {
        uint32_t TV = D.Native(D.St.TextColor);
        int32_t UY = Y + F.Ascent() + 1;
        if ((Format & DT_NOCLIP) || (UY >= R.Top && UY < R.Bottom))
          D.FillSpan(D.DY(UY), D.DX(std::max(X0, (Format & DT_NOCLIP) ? X0 : R.Left)),
                     D.DX(std::min(X1, (Format & DT_NOCLIP) ? X1 : R.Right)), TV, R2_COPYPEN);
      }
    }
    Y += LH;
  }
  SetTextAlign(DC, OldAlign);
  return (Format & DT_SINGLELINE) && (Format & (DT_VCENTER | DT_BOTTOM)) ? Y - R.Top : Total;
}
