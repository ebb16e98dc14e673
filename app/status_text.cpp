#include "app/status_text.h"

#include <vector>

#include "platform/graphics/canvas.h"

namespace {

const char* const Ellipsis = "\xE2\x80\xA6";  // U+2026

// The code point a UTF-8 sequence holds (a malformed one gives a value that extends nothing).
char32_t Value(const std::string& Bytes) {
  const auto b0 = static_cast<unsigned char>(Bytes[0]);
  if (Bytes.size() == 1) return b0 < 0x80 ? b0 : 0xFFFD;
  char32_t c = b0 & (0x7Fu >> Bytes.size());
  for (size_t i = 1; i < Bytes.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(Bytes[i]) & 0x3Fu);
  return c;
}

// Bytes a sequence starting at S[I] takes: a lead byte's length when all its continuation bytes follow,
// else the one byte alone, so that a stray byte (a name in an old 8-bit encoding) takes no letter with it.
size_t SequenceLength(const std::string& S, size_t I) {
  const auto c = static_cast<unsigned char>(S[I]);
  size_t n = 1;
  if (c >= 0xF0 && c <= 0xF4) n = 4;
  else if (c >= 0xE0 && c < 0xF0) n = 3;
  else if (c >= 0xC2 && c < 0xE0) n = 2;
  if (I + n > S.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(S[I + k]) & 0xC0) != 0x80) return 1;
  return n;
}

bool IsMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F) ||
         // variation selectors, the tags that end a subdivision flag, a Hangul syllable's vowel and final
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0xE0020 && c <= 0xE007F) ||
         (c >= 0x1160 && c <= 0x11FF);
}

bool IsRegional(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

// The text as the characters a reader sees, so that a cut never splits one: an accent written as a mark
// after its letter, emoji joined into one, a variation or skin tone after its emoji, a flag's two letters.
std::vector<std::string> Characters(const std::string& S) {
  std::vector<std::string> Out;
  char32_t Prev = 0;
  bool LoneRegional = false;  // the last character is one regional indicator, waiting for its pair
  for (size_t i = 0; i < S.size();) {
    const size_t n = SequenceLength(S, i);
    const std::string Bytes = S.substr(i, n);
    i += n;
    const char32_t C = Value(Bytes);
    const bool Joins = !Out.empty() && (IsMark(C) || C == 0x200D || Prev == 0x200D || C == 0xFE0E ||
                                        C == 0xFE0F || (C >= 0x1F3FB && C <= 0x1F3FF) ||
                                        (IsRegional(C) && LoneRegional));
    if (Joins) Out.back() += Bytes;
    else Out.push_back(Bytes);
    LoneRegional = IsRegional(C) && !Joins;
    Prev = C;
  }
  return Out;
}

std::string Join(const std::vector<std::string>& Cs, size_t From, size_t To) {
  std::string S;
  for (size_t i = From; i < To; ++i) S += Cs[i];
  return S;
}

// Middle of Text cut to fit: the first Keep / 2 and the last Keep - Keep / 2 characters around the
// ellipsis, with the largest Keep that fits (0 when none does). Suffix follows the text whole.
std::string CutMiddle(const std::string& Text, const std::string& Suffix, int32_t Width,
                      const std::function<int32_t(const std::string&)>& Measure, bool KeepEnd) {
  const std::vector<std::string> Cs = Characters(Text);
  auto Make = [&](size_t Keep) {
    // A name keeps more of its end, where its extension is.
    const size_t Head = KeepEnd ? Keep / 3 : Keep / 2;
    return Join(Cs, 0, Head) + Ellipsis + Join(Cs, Cs.size() - (Keep - Head), Cs.size()) + Suffix;
  };
  size_t Lo = 0, Hi = Cs.size() == 0 ? 0 : Cs.size() - 1;
  while (Lo < Hi) {
    const size_t Mid = (Lo + Hi + 1) / 2;
    if (Measure(Make(Mid)) <= Width) Lo = Mid;
    else Hi = Mid - 1;
  }
  return Make(Lo);
}

}  // namespace

std::string ShortenPathToFit(const std::string& Path, int32_t Width,
                             const std::function<int32_t(const std::string&)>& Measure) {
  if (Measure(Path) <= Width) return Path;
  const size_t Slash = Path.find_last_of('/');
  const std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  const std::string Folder = Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
  if (!Folder.empty() && Measure(std::string(Ellipsis) + "/" + Name) <= Width)
    return CutMiddle(Folder, "/" + Name, Width, Measure, false);
  return CutMiddle(Name, "", Width, Measure, true);
}

std::string TKvPathStatusPane::ShownText() {
  TCanvas* C = Canvas();
  C->Font()->Assign(*Font());
  const TRect R = TextRect();
  // The text starts CaptionOffset + 1 in and keeps as much room from the right edge.
  const int32_t Room = R.Width() - 2 * (CaptionOffset() + 1);
  return ShortenPathToFit(Caption(), Room, [C](const std::string& S) { return C->TextWidth(S); });
}

void TKvPathStatusPane::DrawPaneText(const std::string& Text) {
  TKvStatusPane::DrawPaneText(Text == Caption() ? ShownText() : Text);
}
