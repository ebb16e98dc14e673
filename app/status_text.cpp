#include "app/status_text.h"

#include <vector>

#include "platform/graphics/canvas.h"

namespace {

const char* const Ellipsis = "\xE2\x80\xA6";  // U+2026

// The text's code points, so that a cut never splits a character.
std::vector<std::string> CodePoints(const std::string& S) {
  std::vector<std::string> Out;
  for (size_t i = 0; i < S.size();) {
    size_t n = 1;
    const auto c = static_cast<unsigned char>(S[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    if (i + n > S.size()) n = S.size() - i;
    Out.push_back(S.substr(i, n));
    i += n;
  }
  return Out;
}

std::string Join(const std::vector<std::string>& Cs, size_t From, size_t To) {
  std::string S;
  for (size_t i = From; i < To; ++i) S += Cs[i];
  return S;
}

// Middle of Text cut to fit: the first Keep / 2 and the last Keep - Keep / 2 code points around the
// ellipsis, with the largest Keep that fits (0 when none does). Suffix follows the text whole.
std::string CutMiddle(const std::string& Text, const std::string& Suffix, int32_t Width,
                      const std::function<int32_t(const std::string&)>& Measure, bool KeepEnd) {
  const std::vector<std::string> Cs = CodePoints(Text);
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
