/*
 * Converts text between the single-byte code pages 1250 to 1254 and UTF-8, and between UTF-8 and
 * UTF-16. Each code page is a 128-entry table of code points for bytes 0x80 to 0xFF, and both
 * code-page directions build a per-call lookup from it. Every UTF-8 reader goes through NextUtf8,
 * which always advances by at least one byte, so broken input becomes one replacement per bad byte
 * and never stops a loop.
 */
#include "platform/base/codepage.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/base/tight_loop.h"

namespace qv_codepage {
extern const uint16_t Cp1250[128];
extern const uint16_t Cp1251[128];
extern const uint16_t Cp1252[128];
extern const uint16_t Cp1253[128];
extern const uint16_t Cp1254[128];
}  // namespace qv_codepage

namespace {

const uint16_t* TableOf(uint32_t CodePage) {
  switch (CodePage) {
    case 1250: return qv_codepage::Cp1250;
    case 1251: return qv_codepage::Cp1251;
    case 1253: return qv_codepage::Cp1253;
    case 1254: return qv_codepage::Cp1254;
    // Any other number, 1252 included, reads with the 1252 table.
    default: return qv_codepage::Cp1252;
  }
}

// Picks 1 to 4 bytes by range; for example 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& R, uint32_t C) {
  if (C < 0x80) {
    R += static_cast<char>(C);
  } else if (C < 0x800) {
    R += static_cast<char>(0xC0 | (C >> 6));
    R += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    R += static_cast<char>(0xE0 | (C >> 12));
    R += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    R += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    R += static_cast<char>(0xF0 | (C >> 18));
    R += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    R += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    R += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Lies above every code point (at most 0x10FFFF), so it cannot be mistaken for one.
constexpr uint32_t Invalid = 0xFFFFFFFFu;

// Decodes one code point at I (advancing I); Invalid for a broken sequence (I advances by one).
QV_TIGHT_LOOP uint32_t NextUtf8(std::string_view S, size_t& I) {
  unsigned char B = static_cast<unsigned char>(S[I]);
  if (B < 0x80) {
    ++I;
    return B;
  }
  int N;
  uint32_t C, Min;
  if ((B & 0xE0) == 0xC0) {
    N = 1;
    C = B & 0x1F;
    // Min rejects overlong forms: C0 80 would decode to 0, below 0x80, and is refused.
    Min = 0x80;
  } else if ((B & 0xF0) == 0xE0) {
    N = 2;
    C = B & 0x0F;
    Min = 0x800;
  } else if ((B & 0xF8) == 0xF0) {
    N = 3;
    C = B & 0x07;
    Min = 0x10000;
  } else {
    ++I;
    return Invalid;
  }
  // The N continuation bytes must lie inside S: at I = 3 with N = 2, S needs at least 6 bytes.
  if (I + static_cast<size_t>(N) >= S.size()) {
    ++I;
    return Invalid;
  }
  for (int K = 1; K <= N; ++K) {
    unsigned char X = static_cast<unsigned char>(S[I + static_cast<size_t>(K)]);
    if ((X & 0xC0) != 0x80) {
      ++I;
      return Invalid;
    }
    C = (C << 6) | (X & 0x3F);
  }
  // Overlong forms, values past Unicode and surrogate halves all count as broken.
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) {
    ++I;
    return Invalid;
  }
  I += static_cast<size_t>(N) + 1;
  return C;
}

}  // namespace

// Accepts the same range TableOf distinguishes.
bool IsSupportedCodePage(uint32_t CodePage) { return CodePage >= 1250 && CodePage <= 1254; }

namespace {
// Plain ASCII reads the same in every code page and in UTF-8: a text of millions of characters is then
// taken whole rather than a character at a time.
bool IsAscii(std::string_view Text) {
  const auto* B = reinterpret_cast<const unsigned char*>(Text.data());
  unsigned char Any = 0;
  // ORs every byte with no branch per byte; any byte of 0x80 or more leaves the top bit set.
  for (size_t I = 0, N = Text.size(); I < N; ++I) Any |= B[I];
  return Any < 0x80;
}
}  // namespace

QV_TIGHT_LOOP std::string CodePageToUtf8(std::string_view Text, uint32_t CodePage) {
  // Empty text also returns here, as an empty string.
  if (IsAscii(Text)) return std::string(Text);
  const uint16_t* T = TableOf(CodePage);
  // Each byte's UTF-8 form worked out once: long texts are then copied, not encoded, byte by byte.
  std::string Enc[128];
  for (int K = 0; K < 128; ++K) AppendUtf8(Enc[K], T[K]);
  // The first pass sizes the output exactly, so the second writes into it without growing it.
  size_t N = 0;
  for (char Ch : Text) {
    const unsigned char B = static_cast<unsigned char>(Ch);
    N += B < 0x80 ? 1 : Enc[B - 0x80].size();
  }
  std::string R(N, '\0');
  char* Out = R.data();
  for (char Ch : Text) {
    const unsigned char B = static_cast<unsigned char>(Ch);
    if (B < 0x80) {
      *Out++ = Ch;
    } else {
      const std::string& E = Enc[B - 0x80];
      Out = std::copy(E.begin(), E.end(), Out);
    }
  }
  return R;
}

QV_TIGHT_LOOP std::string Utf8ToCodePage(std::string_view Text, uint32_t CodePage, char Replacement) {
  if (IsAscii(Text)) return std::string(Text);
  const uint16_t* T = TableOf(CodePage);
  // The byte of each character of the code page's upper half by its code point, 0 for none (the first byte
  // of a character listed twice wins, as before): one look-up a character, however long the text.
  std::vector<uint8_t> Back(0x10000, 0);
  // Filling from 127 down writes the lowest byte last, so it wins for a code point listed twice.
  for (int K = 127; K >= 0; --K) Back[T[K]] = static_cast<uint8_t>(0x80 + K);
  std::string R;
  R.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    // Characters below 0x80 are copied before any lookup, so Back is only consulted from 0x80 up.
    uint32_t C = NextUtf8(Text, I);
    if (C < 0x80) {
      R += static_cast<char>(C);
      continue;
    }
    char Out = Replacement;
    // Broken bytes, characters beyond 0xFFFF and those the code page lacks each become one
    // Replacement.
    if (C != Invalid && C < 0x10000 && Back[C] != 0) Out = static_cast<char>(Back[C]);
    R += Out;
  }
  return R;
}

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string R;
  // Each UTF-8 byte yields at most one UTF-16 unit, so the byte count is always enough.
  R.reserve(Text.size());
  size_t I = 0;
  while (I < Text.size()) {
    uint32_t C = NextUtf8(Text, I);
    // Each broken byte becomes U+FFFD.
    if (C == Invalid) C = 0xFFFD;
    if (C >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
      C -= 0x10000;
      R += static_cast<char16_t>(0xD800 | (C >> 10));
      R += static_cast<char16_t>(0xDC00 | (C & 0x3FF));
    } else {
      R += static_cast<char16_t>(C);
    }
  }
  return R;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  std::string R;
  R.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    uint32_t C = Text[I];
    // A high surrogate joins the low one that follows it, and both units are consumed.
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 && Text[I + 1] <= 0xDFFF) {
      C = 0x10000 + ((C - 0xD800) << 10) + (Text[I + 1] - 0xDC00u);
      ++I;
    } else if (C >= 0xD800 && C <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD.
      C = 0xFFFD;
    }
    AppendUtf8(R, C);
  }
  return R;
}

std::string Utf16BytesToUtf8(const void* Data, size_t ByteCount, bool BigEndian) {
  const auto* P = static_cast<const unsigned char*>(Data);
  std::u16string W;
  W.reserve(ByteCount / 2);
  // An odd trailing byte is dropped.
  for (size_t I = 0; I + 1 < ByteCount; I += 2)
    W += static_cast<char16_t>(BigEndian ? (P[I] << 8) | P[I + 1] : P[I] | (P[I + 1] << 8));
  return Utf16ToUtf8(W);
}

// Empty text counts as valid.
bool IsValidUtf8(std::string_view Text) {
  size_t I = 0;
  while (I < Text.size())
    if (NextUtf8(Text, I) == Invalid) return false;
  return true;
}
