/*
 * Keeps 23 rows of 146 texts in a table built on first use. QxFillMessageTables splits rows 1 to
 * 21 from the row data once, under a mutex and a flag; QxClearMessageTables empties every entry
 * and lowers the flag, so a later fill runs again. Lookups turn a language into a row; msSystem
 * goes through the thread locale and QxSystemMessageLanguage. QxMessageText reads empty entries
 * from the English row, and QxBytesText keeps its own words and consults the table only for the
 * user row.
 */
#include "imaging/dialogs/message_table.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "imaging/dialogs/message_rows.h"

namespace {

using TRow = std::array<std::string, QxMessageCount>;
// A function-local static, so the table exists before its first use whatever the order of static
// initialisation.
std::array<TRow, QxMessageRows>& Table() {
  static std::array<TRow, QxMessageRows> t;
  return t;
}
// Raised only after every row is stored, and only under GFillLock.
std::atomic<bool> GFilled{false};
std::mutex GFillLock;

// Splits a row of the data (texts joined by '|') into its entries.
void StoreRow(uint8_t Row, const char* Data) {
  // Each '|' or the final zero ends an entry, so "a||b" gives "a", "" and "b". Entries past
  // QxMessageCount are dropped.
  uint8_t index = 0;
  std::string cur;
  for (const char* p = Data;; ++p) {
    if (*p == '|' || *p == 0) {
      if (index < QxMessageCount) QxStoreMessage(Row, index, cur);
      ++index;
      cur.clear();
      if (*p == 0) break;
    } else {
      cur += *p;
    }
  }
}

}  // namespace

void QxStoreMessage(uint8_t Row, uint8_t Index, const std::string& Text) {
  if (Row >= QxMessageRows || Index >= QxMessageCount) return;
  Table()[Row][Index] = Text;
}

std::string QxBytesText(TMsgLanguage Language) {
  // Message 142 is the singular unit; a size is counted in the plural. Rows as in the table, msUser English.
  static const char* const kBytes[QxMessageRows] = {
      "",      "bytes", "byte", "Byte", "bytes", "octets", "bytes", "byte", "байт", "bytes", "byte", "bajtów",
      "バイト", "bajtů", "tavua", "بایت",  "字节",   "位元組", "byte", "bayt", "바이트", "bájt", "bytes"};
  uint8_t row = static_cast<uint8_t>(Language);
  if (Language == TMsgLanguage::msSystem) row = static_cast<uint8_t>(QxSystemMessageLanguage(QxThreadLocale()));
  // Row 0, whose word is empty, and rows past the table read as English.
  if (row == 0 || row >= QxMessageRows) row = static_cast<uint8_t>(TMsgLanguage::msEnglish);
  // The user's row is filled by the caller, not by us: its own word for the unit stands, English without.
  if (row == static_cast<uint8_t>(TMsgLanguage::msUser)) {
    const std::string own = Table()[row][142];
    if (!own.empty()) return own;
  }
  return kBytes[row];
}

std::string QxStoredMessage(uint8_t Row, uint8_t Index) {
  if (Row >= QxMessageRows || Index >= QxMessageCount) return {};
  return Table()[Row][Index];
}

std::string QxMessageText(uint8_t Index, TMsgLanguage Language) {
  if (Index >= QxMessageCount) return {};
  uint8_t row = static_cast<uint8_t>(Language);
  if (Language == TMsgLanguage::msSystem) row = static_cast<uint8_t>(QxSystemMessageLanguage(QxThreadLocale()));
  // A row past the table reads as English; the empty-entry fallback below then applies as well.
  if (row >= QxMessageRows) row = static_cast<uint8_t>(TMsgLanguage::msEnglish);
  const std::string& s = Table()[row][Index];
  // An untranslated entry reads in English, whichever way the row was chosen.
  if (s.empty()) return Table()[static_cast<uint8_t>(TMsgLanguage::msEnglish)][Index];
  return s;
}

void QxFillMessageTables() {
  std::lock_guard<std::mutex> g(GFillLock);
  // A second fill returns here, leaving any entry stored since the first fill untouched.
  if (GFilled) return;
  const char* const* rows = QxMessageRowData();
  // The data's first string is row 1, so row r comes from rows[r - 1].
  for (uint8_t r = 1; r <= 21; ++r) StoreRow(r, rows[r - 1]);
  GFilled = true;
}

void QxClearMessageTables() {
  std::lock_guard<std::mutex> g(GFillLock);
  // Emptied under the same lock as the fill, so a fill and a clear never interleave.
  for (auto& row : Table())
    for (auto& e : row) e.clear();
  GFilled = false;
}

TMsgLanguage QxSystemMessageLanguage(uint32_t Locale) {
  // The low 10 bits pick the case and the rest is the sub value: 0x0407 gives 0x07 and 1, which is
  // msGerman. A locale of 0 falls to the default case, English.
  uint32_t primary = Locale & 0x3FF, sub = Locale >> 10;
  if (Locale == 0) primary = 0x09, sub = 0x01;
  using L = TMsgLanguage;
  switch (primary) {
    // 0x0404 gives msChineseTraditional and 0x0804 gives msChinese; any other sub value gives
    // English.
    case 0x04: return sub == 0x01 ? L::msChineseTraditional : sub == 0x02 ? L::msChinese : L::msEnglish;
    case 0x05: return L::msCzech;
    case 0x06: return L::msDanish;
    case 0x07: return L::msGerman;
    case 0x08: return L::msGreek;
    case 0x0A: return L::msSpanish;
    case 0x0B: return L::msFinnish;
    case 0x0C: return L::msFrench;
    case 0x0E: return L::msHungarian;
    case 0x10: return L::msItalian;
    case 0x11: return L::msJapanese;
    case 0x12: return L::msKorean;
    case 0x13: return L::msDutch;
    case 0x15: return L::msPolish;
    case 0x16: return L::msPortuguese;
    case 0x19: return L::msRussian;
    case 0x1D: return L::msSwedish;
    case 0x1F: return L::msTurkish;
    case 0x29: return L::msFarsi;
    default: return L::msEnglish;
  }
}
