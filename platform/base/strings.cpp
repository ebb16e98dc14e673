/*
 * Holds an ordered list of strings, each paired with an untyped object pointer, together with the
 * number, comparison and path helpers used around it. TStrings keeps its items in FItems and
 * brackets every edit with Changing and Changed. BeginUpdate and EndUpdate nest through
 * FUpdateCount, so a batch such as SetText, Assign or AddStrings on a TStringList reports a single
 * change when the outermost EndUpdate runs. TStringList raises OnChanging and OnChange only while
 * no update is open. In sorted mode it sends Add and IndexOf through the binary search in Find and
 * refuses positional edits. Float parsing and formatting both follow the global DecimalSeparator.
 */
#include "platform/base/strings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/replace_file.h"
#include "platform/base/streams.h"

// Process-wide setting read by TextToFloat when parsing and by WithSeparator when formatting, so
// changing it affects every later conversion.
char DecimalSeparator = '.';

// ---- TStrings -----------------------------------------------------------------------------------

void TStrings::CheckIndex(int32_t Index, int32_t Limit) const {
  // Limit is exclusive. Insert passes Count()+1 so that appending at the end is a valid position.
  if (Index < 0 || Index >= Limit) throw EStringListError(Format("List index out of bounds (%d)", Index));
}

int TStrings::CompareStrings(const std::string& A, const std::string& B) const {
  // CompareStr orders by raw bytes, while CompareText folds only ASCII letters. Every search,
  // IndexOfName and sort in the list follows this flag.
  return FCaseSensitive ? CompareStr(A, B) : CompareText(A, B);
}

const std::string& TStrings::Strings(int32_t Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)].FString;
}

void TStrings::SetStrings(int32_t Index, const std::string& S) {
  CheckIndex(Index, Count());
  Changing();
  FItems[static_cast<size_t>(Index)].FString = S;
  Changed();
}

void* TStrings::Objects(int32_t Index) const {
  CheckIndex(Index, Count());
  return FItems[static_cast<size_t>(Index)].FObject;
}

void TStrings::SetObjects(int32_t Index, void* Obj) {
  CheckIndex(Index, Count());
  Changing();
  FItems[static_cast<size_t>(Index)].FObject = Obj;
  Changed();
}

// Performs no bounds check, so callers must pass a position from 0 to Count(). Insert checks the
// position itself, and sorted Add gets it from Find.
void TStrings::InsertItem(int32_t Index, const std::string& S, void* Obj) {
  Changing();
  FItems.insert(FItems.begin() + Index, TStringItem{S, Obj});
  Changed();
}

int32_t TStrings::Add(const std::string& S) {
  int32_t I = Count();
  Insert(I, S);
  return I;
}

// The object is stored only after Add has returned and notified listeners. A listener inside Add
// therefore sees the new item with a null object, and setting the object fires no further change.
int32_t TStrings::AddObject(const std::string& S, void* Obj) {
  int32_t I = Add(S);
  FItems[static_cast<size_t>(I)].FObject = Obj;
  return I;
}

void TStrings::Insert(int32_t Index, const std::string& S) {
  CheckIndex(Index, Count() + 1);
  InsertItem(Index, S, nullptr);
}

// As with AddObject, listeners notified by Insert see the item before its object is attached.
void TStrings::InsertObject(int32_t Index, const std::string& S, void* Obj) {
  Insert(Index, S);
  FItems[static_cast<size_t>(Index)].FObject = Obj;
}

void TStrings::Delete(int32_t Index) {
  CheckIndex(Index, Count());
  Changing();
  FItems.erase(FItems.begin() + Index);
  Changed();
}

void TStrings::Clear() {
  if (FItems.empty()) return;
  Changing();
  FItems.clear();
  Changed();
}

void TStrings::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1, Count());
  CheckIndex(Index2, Count());
  Changing();
  std::swap(FItems[static_cast<size_t>(Index1)], FItems[static_cast<size_t>(Index2)]);
  Changed();
}

// Both indexes are checked against Count(), because NewIndex is a position in the list after
// removal. Example: Move(0,2) on [a,b,c] erases a to give [b,c], then inserts it at 2, giving
// [b,c,a].
void TStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  CheckIndex(CurIndex, Count());
  CheckIndex(NewIndex, Count());
  Changing();
  // Copied by value, since erasing the element invalidates any reference to it.
  TStringItem Item = FItems[static_cast<size_t>(CurIndex)];
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, Item);
  Changed();
}

// Linear scan returning the first match under the current case mode, or -1.
int32_t TStrings::IndexOf(const std::string& S) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (CompareStrings(FItems[static_cast<size_t>(I)].FString, S) == 0) return I;
  return -1;
}

int32_t TStrings::IndexOfObject(void* Obj) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (FItems[static_cast<size_t>(I)].FObject == Obj) return I;
  return -1;
}

void TStrings::AddStrings(const TStrings& Other) {
  BeginUpdate();
  std::vector<TStringItem> Copy = Other.FItems;  // Other may be this list
  for (const TStringItem& It : Copy) AddObject(It.FString, It.FObject);
  EndUpdate();
}

// Copies the delimiter, quote, name/value and line-break settings, but not the case mode.
// Self-assignment returns early, since Clear would otherwise empty the source.
void TStrings::Assign(const TStrings& Other) {
  if (this == &Other) return;
  BeginUpdate();
  Clear();
  FNameValueSeparator = Other.FNameValueSeparator;
  FDelimiter = Other.FDelimiter;
  FQuoteChar = Other.FQuoteChar;
  FStrictDelimiter = Other.FStrictDelimiter;
  FLineBreak = Other.FLineBreak;
  AddStrings(Other);
  EndUpdate();
}

// Compares strings byte for byte whatever the case mode, and ignores the objects.
bool TStrings::Equals(const TStrings& Other) const {
  if (Count() != Other.Count()) return false;
  for (int32_t I = 0; I < Count(); ++I)
    if (FItems[static_cast<size_t>(I)].FString != Other.FItems[static_cast<size_t>(I)].FString) return false;
  return true;
}

// Empty when there is no separator or when it is the first character: "=x" gives "", "a=b" gives
// "a".
std::string TStrings::Names(int32_t Index) const {
  const std::string& S = Strings(Index);
  size_t P = S.find(FNameValueSeparator);
  return P == std::string::npos || P == 0 ? std::string() : S.substr(0, P);
}

// Everything after the first separator, so "a=b=c" gives "b=c".
std::string TStrings::ValueFromIndex(int32_t Index) const {
  const std::string& S = Strings(Index);
  size_t P = S.find(FNameValueSeparator);
  return P == std::string::npos ? std::string() : S.substr(P + 1);
}

// Unlike Names, a line starting with the separator matches an empty Name, since the empty prefix
// is compared.
int32_t TStrings::IndexOfName(const std::string& Name) const {
  for (int32_t I = 0; I < Count(); ++I) {
    const std::string& S = FItems[static_cast<size_t>(I)].FString;
    size_t P = S.find(FNameValueSeparator);
    if (P != std::string::npos && CompareStrings(S.substr(0, P), Name) == 0) return I;
  }
  return -1;
}

std::string TStrings::Values(const std::string& Name) const {
  int32_t I = IndexOfName(Name);
  return I < 0 ? std::string() : ValueFromIndex(I);
}

// An empty Value removes the entry rather than storing "Name=". An existing entry is rewritten in
// place, and a new one is appended.
void TStrings::SetValues(const std::string& Name, const std::string& Value) {
  int32_t I = IndexOfName(Name);
  if (Value.empty()) {
    if (I >= 0) Delete(I);
    return;
  }
  std::string Line = Name + FNameValueSeparator + Value;
  if (I < 0)
    Add(Line);
  else
    SetStrings(I, Line);
}

// Every item is followed by FLineBreak, including the last, so ["a","b"] with "\n" gives "a\nb\n".
std::string TStrings::Text() const {
  std::string R;
  for (const TStringItem& It : FItems) {
    R += It.FString;
    R += FLineBreak;
  }
  return R;
}

// Splits on CR, LF or CRLF. A trailing break adds no empty item, so "a\n" gives one line, and
// empty input leaves the list empty. LF followed by CR counts as two breaks: "a\n\rb" gives "a",
// "", "b".
void TStrings::SetText(std::string_view Value) {
  BeginUpdate();
  Clear();
  size_t I = 0;
  while (I < Value.size()) {
    size_t J = I;
    while (J < Value.size() && Value[J] != '\r' && Value[J] != '\n') ++J;
    Add(std::string(Value.substr(I, J - I)));
    if (J < Value.size() && Value[J] == '\r') ++J;
    if (J < Value.size() && Value[J] == '\n') ++J;
    I = J;
  }
  EndUpdate();
}

// An item is quoted when it holds the quote character or the delimiter, or, in non-strict mode,
// any byte up to space. Embedded quotes are doubled. With ',' and '"', ["a b","x"] becomes "\"a
// b\",x".
std::string TStrings::DelimitedText() const {
  std::string R;
  bool First = true;
  for (const TStringItem& It : FItems) {
    if (!First) R += FDelimiter;
    First = false;
    const std::string& S = It.FString;
    // A list holding only one empty string is quoted so that the result is not the empty text,
    // which would parse back as no items.
    bool NeedQuote = S.empty() && Count() == 1;
    for (char C : S)
      if (C == FQuoteChar || C == FDelimiter || (!FStrictDelimiter && static_cast<unsigned char>(C) <= ' '))
        NeedQuote = true;
    if (!NeedQuote) {
      R += S;
      continue;
    }
    R += FQuoteChar;
    for (char C : S) {
      if (C == FQuoteChar) R += C;
      R += C;
    }
    R += FQuoteChar;
  }
  return R;
}

// Inverse of DelimitedText. In non-strict mode, blanks are skipped around items and also split
// unquoted items, so "a b" gives "a","b". An empty field between delimiters yields "", so "a,,b"
// gives "a","","b".
void TStrings::SetDelimitedText(std::string_view Value) {
  BeginUpdate();
  Clear();
  size_t I = 0;
  auto IsBlank = [&](char C) { return !FStrictDelimiter && static_cast<unsigned char>(C) <= ' '; };
  while (I < Value.size() && IsBlank(Value[I])) ++I;
  while (I < Value.size()) {
    std::string Item;
    // Quoted item: a doubled quote stands for one quote character, and an unterminated quote takes
    // the rest of the text. Text right after the closing quote starts a new item.
    if (Value[I] == FQuoteChar) {
      ++I;
      while (I < Value.size()) {
        if (Value[I] == FQuoteChar) {
          if (I + 1 < Value.size() && Value[I + 1] == FQuoteChar) {
            Item += FQuoteChar;
            I += 2;
            continue;
          }
          ++I;
          break;
        }
        Item += Value[I++];
      }
    } else {
      while (I < Value.size() && Value[I] != FDelimiter && !IsBlank(Value[I])) Item += Value[I++];
    }
    Add(Item);
    while (I < Value.size() && IsBlank(Value[I])) ++I;
    if (I < Value.size() && Value[I] == FDelimiter) {
      ++I;
      while (I < Value.size() && IsBlank(Value[I])) ++I;
      // A delimiter at the end of the text adds one empty item, so "a," gives "a","".
      if (I == Value.size()) Add("");
    }
  }
  EndUpdate();
}

// Formats a copy held in a default-constructed TStrings, so this list's own delimiter, quote and
// strict settings are not used.
std::string TStrings::CommaText() const {
  TStrings Tmp;
  Tmp.FItems = FItems;
  return Tmp.DelimitedText();
}

void TStrings::SetCommaText(std::string_view Value) {
  // Forces comma, double quote and non-strict parsing for this call only, then restores this
  // list's settings.
  char D = FDelimiter, Q = FQuoteChar;
  bool S = FStrictDelimiter;
  FDelimiter = ',';
  FQuoteChar = '"';
  FStrictDelimiter = false;
  SetDelimitedText(Value);
  FDelimiter = D;
  FQuoteChar = Q;
  FStrictDelimiter = S;
}

void TStrings::LoadFromStream(TStream* Stream) {
  // Reads from the current position to the end of the stream. A negative remainder is treated as
  // empty.
  int64_t Size = Stream->Size() - Stream->Position();
  std::string Buf(static_cast<size_t>(Size > 0 ? Size : 0), '\0');
  if (Size > 0) Stream->ReadBuffer(Buf.data(), Size);
  std::string_view V(Buf);
  // A leading UTF-8 byte order mark is dropped. All other bytes are passed to SetText unchanged.
  if (V.size() >= 3 && V.substr(0, 3) == "\xEF\xBB\xBF") V.remove_prefix(3);
  SetText(V);
}

void TStrings::SaveToStream(TStream* Stream) const {
  std::string T = Text();
  Stream->WriteBuffer(T.data(), static_cast<int64_t>(T.size()));
}

void TStrings::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&F);
}

void TStrings::SaveToFile(const std::string& FileName) const {
  // Builds the whole text in memory first, then writes it to the file in a single WriteWholeFile
  // call.
  TMemoryStream M;
  SaveToStream(&M);
  WriteWholeFile(FileName, M.Memory(), static_cast<size_t>(M.Size()));
}

void TStrings::BeginUpdate() { ++FUpdateCount; }

void TStrings::EndUpdate() {
  // An unmatched EndUpdate is ignored. Changed fires when the outermost update closes, even if
  // nothing was edited inside it.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

// ---- TStringList --------------------------------------------------------------------------------

void TStringList::Changing() {
  // Callbacks are suppressed inside BeginUpdate/EndUpdate. EndUpdate reports the batch through
  // Changed once the count is back to zero.
  if (FUpdateCount == 0 && OnChanging) OnChanging(this);
}

void TStringList::Changed() {
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

// Binary search over a list ordered by CompareStrings. Index receives the match, or the position
// where S would be inserted to keep the order.
bool TStringList::Find(const std::string& S, int32_t& Index) const {
  int32_t L = 0, H = Count() - 1;
  bool Found = false;
  while (L <= H) {
    int32_t I = L + (H - L) / 2;
    int C = CompareStrings(FItems[static_cast<size_t>(I)].FString, S);
    if (C < 0) {
      L = I + 1;
    } else {
      H = I - 1;
      if (C == 0) {
        Found = true;
        // Without dupAccept, the first match found ends the search, which need not be the leftmost
        // duplicate. With dupAccept it keeps narrowing leftwards, so ["a","b","b","c"] finding "b"
        // gives Index 1.
        if (FDuplicates != TDuplicates::dupAccept) L = I;
      }
    }
  }
  Index = L;
  return Found;
}

// On a sorted list, a new string goes to the insertion point from Find. An accepted duplicate goes
// in before the existing equal ones. dupIgnore returns the existing index without adding, and
// dupError throws.
int32_t TStringList::Add(const std::string& S) {
  if (!FSorted) return TStrings::Add(S);
  int32_t I;
  if (Find(S, I)) {
    if (FDuplicates == TDuplicates::dupIgnore) return I;
    if (FDuplicates == TDuplicates::dupError) throw EStringListError("String list does not allow duplicates");
  }
  InsertItem(I, S, nullptr);
  return I;
}

void TStringList::Insert(int32_t Index, const std::string& S) {
  // Positional inserts and overwrites could break the order that Find relies on, so a sorted list
  // rejects them.
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  TStrings::Insert(Index, S);
}

void TStringList::SetStrings(int32_t Index, const std::string& S) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  TStrings::SetStrings(Index, S);
}

int32_t TStringList::IndexOf(const std::string& S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int32_t I;
  // Binary search, valid only because the sorted list is kept in CompareStrings order.
  return Find(S, I) ? I : -1;
}

void TStringList::Sort() {
  CustomSort([](TStringList* List, int32_t A, int32_t B) {
    return List->CompareStrings(List->FItems[static_cast<size_t>(A)].FString,
                                List->FItems[static_cast<size_t>(B)].FString);
  });
}

void TStringList::CustomSort(const std::function<int(TStringList*, int32_t, int32_t)>& Compare) {
  // Fewer than two items: nothing to do and no notifications.
  if (Count() < 2) return;
  Changing();
  // Sort a permutation, so the comparer sees the list as it stands.
  std::vector<int32_t> Order(static_cast<size_t>(Count()));
  for (int32_t I = 0; I < Count(); ++I) Order[static_cast<size_t>(I)] = I;
  // stable_sort keeps equal items in their current order. Compare receives indexes into the
  // unsorted FItems, which stays untouched until the final swap.
  std::stable_sort(Order.begin(), Order.end(), [&](int32_t A, int32_t B) { return Compare(this, A, B) < 0; });
  std::vector<TStringItem> Sorted;
  Sorted.reserve(FItems.size());
  for (int32_t I : Order) Sorted.push_back(FItems[static_cast<size_t>(I)]);
  FItems.swap(Sorted);
  Changed();
}

void TStringList::SetSorted(bool Value) {
  if (FSorted == Value) return;
  // Sorts before the flag is set, so that Sort's positional work is not refused. Turning sorting
  // off leaves the current order.
  if (Value) Sort();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (FCaseSensitive == Value) return;
  FCaseSensitive = Value;
  // A sorted list is re-sorted, because the case mode changes the order Find depends on.
  if (FSorted) Sort();
}

// ---- string helpers -----------------------------------------------------------------------------

std::string IntToStr(int64_t Value) { return std::to_string(Value); }

std::string IntToHex(uint64_t Value, int Digits) {
  char Buf[32];
  // Digits is clamped to 0..16 and acts as a minimum width with uppercase letters: IntToHex(255,4)
  // gives "00FF".
  std::snprintf(Buf, sizeof Buf, "%0*llX", Digits < 0 ? 0 : (Digits > 16 ? 16 : Digits),
                static_cast<unsigned long long>(Value));
  return Buf;
}

// Accepts surrounding blanks, an optional sign, and a "$" or "0x" hex prefix. Fails on an empty
// string, a missing digit after the prefix, any stray character, or a value outside int64.
bool TryStrToInt64(std::string_view S, int64_t& Value) {
  std::string T = Trim(S);
  if (T.empty()) return false;
  size_t I = 0;
  bool Neg = false;
  if (T[I] == '+' || T[I] == '-') {
    Neg = T[I] == '-';
    ++I;
  }
  int Base = 10;
  if (I < T.size() && T[I] == '$') {
    Base = 16;
    ++I;
  } else if (I + 1 < T.size() && T[I] == '0' && (T[I + 1] == 'x' || T[I + 1] == 'X')) {
    Base = 16;
    I += 2;
  }
  if (I >= T.size()) return false;
  uint64_t Acc = 0;
  // A negative result may reach magnitude INT64_MAX+1, so that INT64_MIN itself parses.
  const uint64_t Limit = Neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; I < T.size(); ++I) {
    int D;
    char C = T[I];
    if (C >= '0' && C <= '9')
      D = C - '0';
    else if (Base == 16 && C >= 'a' && C <= 'f')
      D = C - 'a' + 10;
    else if (Base == 16 && C >= 'A' && C <= 'F')
      D = C - 'A' + 10;
    else
      return false;
    // Checks that Acc*Base+D stays within Limit without overflowing. For base 10, with Acc
    // 922337203685477580 and D 8: a positive value gives (Limit-8)/10 = 922337203685477579, which
    // is smaller than Acc, so the string is rejected; a negative one gives 922337203685477580,
    // which is accepted.
    if (Acc > (Limit - uint64_t(D)) / uint64_t(Base)) return false;
    Acc = Acc * uint64_t(Base) + uint64_t(D);
  }
  // The negation is done in unsigned arithmetic, so a magnitude of 2^63 maps to INT64_MIN without
  // signed overflow.
  Value = Neg ? static_cast<int64_t>(0 - Acc) : static_cast<int64_t>(Acc);
  return true;
}

bool TryStrToInt(std::string_view S, int32_t& Value) {
  int64_t V;
  // Parses at 64 bits, then rejects values outside the int32 range instead of truncating them.
  if (!TryStrToInt64(S, V) || V < INT32_MIN || V > INT32_MAX) return false;
  Value = static_cast<int32_t>(V);
  return true;
}

int32_t StrToInt(std::string_view S) {
  int32_t V;
  if (!TryStrToInt(S, V)) throw EConvertError(Format("'%s' is not a valid integer value", std::string(S).c_str()));
  return V;
}

int32_t StrToIntDef(std::string_view S, int32_t Default) {
  int32_t V;
  return TryStrToInt(S, V) ? V : Default;
}

int64_t StrToInt64Def(std::string_view S, int64_t Default) {
  int64_t V;
  return TryStrToInt64(S, V) ? V : Default;
}

// Only digits, signs, exponent letters and the current DecimalSeparator are allowed, so words like
// "inf" and hex floats are rejected. With separator ',', "1,5" gives 1.5 and "1.5" fails. A second
// separator also fails.
bool TextToFloat(std::string_view S, long double& Value) {
  std::string T = Trim(S);
  if (T.empty()) return false;
  // Accept only digits, sign, exponent and the program's separator; strtold uses '.' always.
  std::string C;
  bool SeenSep = false;
  for (size_t I = 0; I < T.size(); ++I) {
    char Ch = T[I];
    if (Ch == DecimalSeparator) {
      if (SeenSep) return false;
      SeenSep = true;
      C += '.';
    } else if ((Ch >= '0' && Ch <= '9') || Ch == '+' || Ch == '-' || Ch == 'e' || Ch == 'E') {
      C += Ch;
    } else {
      return false;
    }
  }
  errno = 0;
  char* End = nullptr;
  long double V = std::strtold(C.c_str(), &End);
  // Rejects partial parses such as "1e", where End stops at 'e'. Also rejects range errors, which
  // covers overflow and underflow, and non-finite results.
  if (End == C.c_str() || *End != '\0' || errno == ERANGE || !std::isfinite(V)) return false;
  Value = V;
  return true;
}

double StrToFloat(std::string_view S) {
  long double V;
  if (!TextToFloat(S, V))
    throw EConvertError(Format("'%s' is not a valid floating point value", std::string(S).c_str()));
  return static_cast<double>(V);
}

double StrToFloatDef(std::string_view S, double Default) {
  long double V;
  return TextToFloat(S, V) ? static_cast<double>(V) : Default;
}

// Replaces every '.' that printf produced with the program's separator.
static std::string WithSeparator(std::string S) {
  if (DecimalSeparator != '.')
    for (char& C : S)
      if (C == '.') C = DecimalSeparator;
  return S;
}

std::string FloatToStr(long double Value) { return FloatToStrF(Value, TFloatFormat::ffGeneral, 15, 0); }

// NaN and infinities are spelled out. Precision counts significant digits and is clamped to 1..18.
std::string FloatToStrF(long double Value, TFloatFormat Fmt, int Precision, int Digits) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  if (Precision < 1) Precision = 1;
  if (Precision > 18) Precision = 18;
  char Buf[128];
  switch (Fmt) {
    case TFloatFormat::ffGeneral: {
      // Plain notation unless the exponent is below -5 or at least Precision.
      std::snprintf(Buf, sizeof Buf, "%.*Le", Precision - 1, Value);
      const char* E = std::strchr(Buf, 'e');
      int Exp = E ? std::atoi(E + 1) : 0;
      // Zero, whether positive or negative, returns "0" before any exponent rules apply.
      if (Value == 0) return "0";
      if (Exp < -5 || Exp >= Precision) {
        std::string M(Buf, E ? static_cast<size_t>(E - Buf) : std::strlen(Buf));
        if (M.find('.') != std::string::npos) {
          while (!M.empty() && M.back() == '0') M.pop_back();
          if (!M.empty() && M.back() == '.') M.pop_back();
        }
        char EB[32];
        // At least two exponent digits, so the example above becomes "1.23E+05" once trailing
        // mantissa zeros are trimmed.
        std::snprintf(EB, sizeof EB, "E%c%02d", Exp < 0 ? '-' : '+', Exp < 0 ? -Exp : Exp);
        return WithSeparator(M + EB);
      }
      // Decimals needed to show Precision significant digits. 0.5 at Precision 15 has Exp -1, so
      // it gives 15 decimals, which trim to "0.5".
      int Dec = Precision - 1 - Exp;
      if (Dec < 0) Dec = 0;
      std::snprintf(Buf, sizeof Buf, "%.*Lf", Dec, Value);
      std::string R(Buf);
      if (R.find('.') != std::string::npos) {
        while (!R.empty() && R.back() == '0') R.pop_back();
        if (!R.empty() && R.back() == '.') R.pop_back();
      }
      // A negative value that prints as zero is shown without its sign.
      if (R == "-0") R = "0";
      return WithSeparator(R);
    }
    case TFloatFormat::ffExponent: {
      // No trimming here. With Precision 3 and Digits 2, 1234.5 gives "1.23E+03". Digits sets the
      // exponent width, clamped to 1..4.
      std::snprintf(Buf, sizeof Buf, "%.*Le", Precision - 1, Value);
      std::string R(Buf);
      size_t E = R.find('e');
      int Exp = std::atoi(R.c_str() + E + 1);
      char EB[32];
      std::snprintf(EB, sizeof EB, "E%c%0*d", Exp < 0 ? '-' : '+', Digits < 1 ? 1 : (Digits > 4 ? 4 : Digits),
                    Exp < 0 ? -Exp : Exp);
      return WithSeparator(R.substr(0, E) + EB);
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    // All three formats print Digits decimals, clamped to 0..18, with no thousands separators or
    // currency symbol added.
    case TFloatFormat::ffCurrency: {
      if (Digits < 0) Digits = 0;
      if (Digits > 18) Digits = 18;
      std::snprintf(Buf, sizeof Buf, "%.*Lf", Digits, Value);
      return WithSeparator(Buf);
    }
  }
  // Reached only for a format value that none of the cases handle.
  return {};
}

// "true" and "false" in any case, or any integer that TryStrToInt64 accepts, where nonzero means
// true: "-1" gives true, "0x0" gives false.
bool StrToBoolDef(std::string_view S, bool Default) {
  if (SameText(S, "true")) return true;
  if (SameText(S, "false")) return false;
  int64_t V;
  if (TryStrToInt64(S, V)) return V != 0;
  return Default;
}

std::string BoolToStr(bool Value, bool UseBoolStrs) {
  if (UseBoolStrs) return Value ? "True" : "False";
  // The numeric form of true is "-1".
  return Value ? "-1" : "0";
}

// Two passes. The first, on a copy, measures the output, because a va_list can be walked only
// once. The second fills a buffer one byte longer to hold the terminator, which is then cut off. A
// formatting error gives an empty string.
std::string FormatV(const char* Fmt, va_list Args) {
  va_list Copy;
  va_copy(Copy, Args);
  int N = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  if (N < 0) return {};
  std::string R(static_cast<size_t>(N) + 1, '\0');
  std::vsnprintf(R.data(), R.size(), Fmt, Args);
  R.resize(static_cast<size_t>(N));
  return R;
}

std::string Format(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string R = FormatV(Fmt, Args);
  va_end(Args);
  return R;
}

// ASCII letters only. Bytes of 0x80 and above are left unchanged, so the length is always
// preserved.
std::string UpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return R;
}

std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return R;
}

// Treats every control byte and space as trimmable. The unsigned cast keeps bytes of 0x80 and
// above from counting as blanks.
static bool IsTrimmed(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string Trim(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && IsTrimmed(S[B])) ++B;
  while (E > B && IsTrimmed(S[E - 1])) --E;
  return std::string(S.substr(B, E - B));
}

std::string TrimLeft(std::string_view S) {
  size_t B = 0;
  while (B < S.size() && IsTrimmed(S[B])) ++B;
  return std::string(S.substr(B));
}

std::string TrimRight(std::string_view S) {
  size_t E = S.size();
  while (E > 0 && IsTrimmed(S[E - 1])) --E;
  return std::string(S.substr(0, E));
}

int CompareStr(std::string_view A, std::string_view B) {
  int C = A.compare(B);
  return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

// Folds letters to uppercase, so punctuation between the cases orders differently from CompareStr.
// CompareText("a","_") is -1, while CompareStr gives 1. When one string is a prefix of the other,
// the shorter sorts first.
int CompareText(std::string_view A, std::string_view B) {
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    unsigned char X = static_cast<unsigned char>(A[I]), Y = static_cast<unsigned char>(B[I]);
    if (X >= 'a' && X <= 'z') X = static_cast<unsigned char>(X - 32);
    if (Y >= 'a' && Y <= 'z') Y = static_cast<unsigned char>(Y - 32);
    if (X != Y) return X < Y ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool SameText(std::string_view A, std::string_view B) { return A.size() == B.size() && CompareText(A, B) == 0; }

// 1-based: 0 means not found, and an empty Sub also gives 0.
int32_t Pos(std::string_view Sub, std::string_view S) {
  if (Sub.empty()) return 0;
  size_t P = S.find(Sub);
  return P == std::string_view::npos ? 0 : static_cast<int32_t>(P + 1);
}

// 1-based. An Index below 1 is raised to 1, and Count is clipped to what remains:
// Copy("hello",4,10) gives "lo", and Copy("hello",0,2) gives "he".
std::string Copy(std::string_view S, int64_t Index, int64_t Count) {
  if (Index < 1) Index = 1;
  if (Count <= 0 || Index > static_cast<int64_t>(S.size())) return {};
  int64_t Avail = static_cast<int64_t>(S.size()) - (Index - 1);
  return std::string(S.substr(static_cast<size_t>(Index - 1), static_cast<size_t>(Count < Avail ? Count : Avail)));
}

// Wraps in single quotes and doubles any inner one: it's becomes 'it''s'.
std::string QuotedStr(std::string_view S) {
  std::string R = "'";
  for (char C : S) {
    if (C == '\'') R += '\'';
    R += C;
  }
  return R + "'";
}

// Unquotes only when both ends are Quote, collapsing doubled quotes. 'it''s' gives it's, and any
// other input is returned unchanged.
std::string DequotedStr(std::string_view S, char Quote) {
  if (S.size() < 2 || S.front() != Quote || S.back() != Quote) return std::string(S);
  std::string R;
  for (size_t I = 1; I + 1 < S.size(); ++I) {
    R += S[I];
    if (S[I] == Quote && I + 2 < S.size() && S[I + 1] == Quote) ++I;
  }
  return R;
}

// Case-insensitive matching runs on uppercased copies. UpperCase keeps the length, so match
// positions index straight into S, and the unreplaced text keeps its case. An empty OldPattern
// returns S unchanged.
std::string StringReplace(std::string_view S, std::string_view OldPattern, std::string_view NewPattern,
                          uint8_t Flags) {
  if (OldPattern.empty()) return std::string(S);
  std::string Hay = (Flags & rfIgnoreCase) ? UpperCase(S) : std::string(S);
  std::string Pat = (Flags & rfIgnoreCase) ? UpperCase(OldPattern) : std::string(OldPattern);
  std::string R;
  size_t I = 0;
  while (I <= S.size()) {
    size_t P = Hay.find(Pat, I);
    if (P == std::string::npos) break;
    R.append(S.substr(I, P - I));
    R.append(NewPattern);
    I = P + Pat.size();
    // Without rfReplaceAll, only the first match is replaced.
    if (!(Flags & rfReplaceAll)) break;
  }
  if (I < S.size()) R.append(S.substr(I));
  return R;
}

// An empty Sub matches any S. Letters compare without regard to case.
bool StartsText(std::string_view Sub, std::string_view S) {
  return S.size() >= Sub.size() && SameText(S.substr(0, Sub.size()), Sub);
}

bool EndsText(std::string_view Sub, std::string_view S) {
  return S.size() >= Sub.size() && SameText(S.substr(S.size() - Sub.size()), Sub);
}

// ---- paths --------------------------------------------------------------------------------------

std::string ExtractFilePath(std::string_view FileName) {
  // Keeps the trailing slash: "/a/b.txt" gives "/a/". A name with no slash gives "".
  size_t P = FileName.rfind('/');
  return P == std::string_view::npos ? std::string() : std::string(FileName.substr(0, P + 1));
}

// Drops the trailing slash: "/a/b.txt" gives "/a". A file at the root gives "/".
std::string ExtractFileDir(std::string_view FileName) {
  size_t P = FileName.rfind('/');
  if (P == std::string_view::npos) return {};
  if (P == 0) return "/";
  return std::string(FileName.substr(0, P));
}

std::string ExtractFileName(std::string_view FileName) {
  size_t P = FileName.rfind('/');
  return std::string(P == std::string_view::npos ? FileName : FileName.substr(P + 1));
}

// The last dot must come after the last slash, so "/a.d/b" has no extension. "x.tar.gz" gives
// ".gz", and ".bashrc" gives the whole name.
std::string ExtractFileExt(std::string_view FileName) {
  size_t P = FileName.find_last_of("./");
  if (P == std::string_view::npos || FileName[P] != '.') return {};
  return std::string(FileName.substr(P));
}

// Extension is expected to include its dot. When the name has no extension, it is appended.
std::string ChangeFileExt(std::string_view FileName, std::string_view Extension) {
  size_t P = FileName.find_last_of("./");
  if (P == std::string_view::npos || FileName[P] != '.') return std::string(FileName) + std::string(Extension);
  return std::string(FileName.substr(0, P)) + std::string(Extension);
}

std::string IncludeTrailingPathDelimiter(std::string_view S) {
  std::string R(S);
  // An empty string becomes the delimiter alone.
  if (R.empty() || R.back() != PathDelim) R += PathDelim;
  return R;
}

std::string ExcludeTrailingPathDelimiter(std::string_view S) {
  std::string R(S);
  while (R.size() > 1 && R.back() == PathDelim) R.pop_back();
  return R;
}

// Purely textual: the path is not checked against the file system and links are not resolved.
// Relative names are joined to the working directory, or to "/" if getcwd fails. With /home as
// working directory, "a/./b/../c/" gives "/home/a/c/".
std::string ExpandFileName(std::string_view FileName) {
  std::string Full;
  if (!FileName.empty() && FileName[0] == '/') {
    Full = std::string(FileName);
  } else {
    char Buf[4096];
    const char* Cwd = ::getcwd(Buf, sizeof Buf);
    Full = std::string(Cwd ? Cwd : "/") + "/" + std::string(FileName);
  }
  std::vector<std::string> Parts;
  size_t I = 0;
  while (I <= Full.size()) {
    size_t J = Full.find('/', I);
    if (J == std::string::npos) J = Full.size();
    std::string Part = Full.substr(I, J - I);
    if (Part == "..") {
      // ".." at the root is dropped rather than going above it.
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    I = J + 1;
  }
  std::string R;
  for (const std::string& P : Parts) R += "/" + P;
  if (R.empty()) R = "/";
  // A trailing slash in the input is kept. A single "/" is excluded, since it already maps to "/".
  if (FileName.size() > 1 && FileName.back() == '/' && R != "/") R += '/';
  return R;
}
