// The library's message table: its rows, the English fallback, and the row the system locale chooses.
#include <gtest/gtest.h>

#include "imaging/dialogs/dialogs_init.h"
#include "imaging/dialogs/message_table.h"

namespace {

using L = TMsgLanguage;

class MessageTableTest : public ::testing::Test {
 protected:
  void SetUp() override { QxRegisterDialogs(); }
  void TearDown() override { QxSetThreadLocale(0x0409); }
};

TEST_F(MessageTableTest, EveryRowHoldsItsTextsInUtf8) {
  // Rows 1..21 are full, Polish lacks only 123; msSystem and msUser rows are never stored.
  for (uint8_t row = 1; row <= 21; ++row)
    for (uint8_t i = 0; i < QxMessageCount; ++i) {
      bool hole = row == static_cast<uint8_t>(L::msPolish) && i == 123;
      EXPECT_EQ(QxStoredMessage(row, i).empty(), hole) << "row " << int(row) << " index " << int(i);
    }
  for (uint8_t i = 0; i < QxMessageCount; ++i) {
    EXPECT_TRUE(QxStoredMessage(0, i).empty());
    EXPECT_TRUE(QxStoredMessage(22, i).empty());
  }
  // The English row, every entry as the library's documentation lists it.
  const char* const english[QxMessageCount] = {
      "Preview", "Original", "Result", "OK", "Cancel", "Lock preview", "Copy Result to Original",
      "Contrast", "Brightness", "Hue", "Saturation", "Value", "Base color", "New color",
      "Luminosity", "Red", "Green", "Blue", "Filter values", "Presets", "Divisor", "Load", "Save",
      "Equalization", "Threshold", "Equalize", "Histogram", "Gray", "Light", "Left", "Top", "Width",
      "Height", "Color", "Original image quantity", "Lens", "Refraction", "Parameters Preview",
      "Quality", "DCT method", "Smoothing factor", "Gray scale", "Optimal Huffman", "Original size",
      "Compressed size", "Advanced", "Progressive", "Compression", "Image index", "Photometric",
      "Scanned document info", "Name", "Description", "Page name", "Page number", "of",
      "Horiz. Position (inch)", "Vert. Position (inch)", "Colors", "Transparent",
      "Transparent color", "Interlaced", "Background", "Horiz. Position", "Vert. Position",
      "Delay time", "Filter", "Wave", "Amplitude", "Wave length", "Phase", "Reflective",
      "User filter", "Morphing filters", "Window size", "Maximum", "Minimum", "Opening", "Closing",
      "Rotate", "Flip", "Horizontal", "Vertical", "Frequency domain image",
      "Select the region to clean", "Clear", "Reset", "Animate", "Load filter", "Save filter",
      "Bump map", "Print", "Margins", "inches", "Right", "Bottom", "Position", "Size", "Normal",
      "Fit to page", "Stretch to page", "Specified size", "Gamma correction", "Value",
      "Print Setup", "Left Margin", "Top Margin", "Right Margin", "Bottom Margin", "Location/size",
      "Top Left", "Top Center", "Top Right", "Center Left", "Center", "Center Right", "Bottom Left",
      "Bottom Center", "Bottom Right", "Close", "Apply", "Measure Units", "Units", "Rate",
      "All graphics", "Video for Windows", "File", "Mem",
      "Automatically updates your preview with the changes you have selected", "Print All",
      "Print Selected", "Common Graphic Files", "All Files", "HSV", "HSL", "RGB", "FFT", "Sharpen",
      "Channels", "pixel", "frames", "bit", "byte", "dpi", "KB", "Fit",
  };
  for (uint8_t i = 0; i < QxMessageCount; ++i) EXPECT_EQ(QxMessageText(i, L::msEnglish), english[i]) << int(i);

  // The documented entries of the other rows: per index the Italian, German and Dutch texts.
  struct Telling {
    uint8_t Index;
    const char *Italian, *German, *Dutch;
  };
  const Telling telling[] = {
      {0, "Anteprima", "Vorschau", "Voorbeeld"},
      {4, "Annulla", "Abbrechen", "Annuleren"},
      {5, "Blocca anteprima", "Automatische Vorschau", "Voorbeeld op slot"},
      {37, "Anteprima parametri", "Parameter-Vorschau", "Parameters Voorbeeld"},
      {131, "File grafici comuni", "Allgemeine Bilddateien", "Common Graphic Files"},
      {132, "Tutti", "Alle Dateien", "All Files"}};
  for (const Telling& t : telling) {
    EXPECT_EQ(QxMessageText(t.Index, L::msItalian), t.Italian) << int(t.Index);
    EXPECT_EQ(QxMessageText(t.Index, L::msGerman), t.German) << int(t.Index);
    EXPECT_EQ(QxMessageText(t.Index, L::msDutch), t.Dutch) << int(t.Index);
  }

  struct Case {
    uint8_t Index;
    L Lang;
    const char* Text;
  };
  const Case cases[] = {
      // Further documented examples.
      {0, L::msSpanish, "Vista Previa"},  {0, L::msFinnish, "Esikatselu"},   {3, L::msSpanish, "Aceptar"},
      {3, L::msTurkish, "Tamam"},         {43, L::msSwedish, "Originalstorlek"},
      {132, L::msFinnish, "Kaikki tiedostot"}, {132, L::msSpanish, "All Files"},
      {131, L::msSpanish, "Common Graphic Files"},
      // Rows in other scripts come back as the same characters.
      {0, L::msRussian, "Просмотр"},      {5, L::msRussian, "Автопросмотр"},  {0, L::msJapanese, "プレビュー"},
      {0, L::msChinese, "预览"},          {0, L::msChineseTraditional, "預覽"}, {0, L::msGreek, "Προεπισκόπηση"},
      {0, L::msKorean, "미리 보기"},
      // msUser is filled by nothing and reads in English; so does Polish where it has no text.
      {0, L::msUser, "Preview"},          {123, L::msUser, "Rate"},           {123, L::msPolish, "Rate"},
      {0, L::msPolish, "Podgląd"}};
  for (const Case& c : cases) EXPECT_EQ(QxMessageText(c.Index, c.Lang), c.Text) << int(c.Index);
  // Out of range: nothing, not a read past the row.
  EXPECT_EQ(QxMessageText(146, L::msEnglish), "");
}

TEST_F(MessageTableTest, SystemLanguageFollowsTheLocale) {
  struct Case {
    uint32_t Locale;
    const char* Text;  // message 0
  };
  const Case cases[] = {
      {0x0407, "Vorschau"}, {0x0410, "Anteprima"}, {0x0413, "Voorbeeld"}, {0x0415, "Podgląd"},
      {0x0409, "Preview"},  {0x0401, "Preview"} /* Arabic: no row */,   {0x040D, "Preview"} /* Hebrew */,
      {0x0000, "Preview"},  {(0x01 << 10) | 0x04, "預覽"},           {(0x02 << 10) | 0x04, "预览"},
      {(0x03 << 10) | 0x04, "Preview"}, {(0x04 << 10) | 0x04, "Preview"}, {(0x05 << 10) | 0x04, "Preview"}};
  for (const Case& c : cases) {
    QxSetThreadLocale(c.Locale);
    EXPECT_EQ(QxMessageText(0, L::msSystem), c.Text) << std::hex << c.Locale;
  }
  // The Polish row has no text at 123: msSystem reads English there too rather than an empty label.
  QxSetThreadLocale(0x0415);
  EXPECT_EQ(QxMessageText(123, L::msSystem), "Rate");
}

TEST_F(MessageTableTest, PosixLocaleNamesGiveTheirLanguage) {
  struct Case {
    const char* Name;
    L Lang;
  };
  const Case cases[] = {{"de_DE.UTF-8", L::msGerman},           {"it_IT", L::msItalian},
                        {"nl_BE.utf8@euro", L::msDutch},        {"pt_BR.UTF-8", L::msPortuguese},
                        {"zh_TW.UTF-8", L::msChineseTraditional}, {"zh_CN.GB18030", L::msChinese},
                        {"zh_HK", L::msEnglish},                {"fa_IR", L::msFarsi},
                        {"C", L::msEnglish},                    {"POSIX", L::msEnglish},
                        {"", L::msEnglish},                     {"ar_EG.UTF-8", L::msEnglish}};
  for (const Case& c : cases)
    EXPECT_EQ(QxSystemMessageLanguage(QxLocaleFromPosixName(c.Name)), c.Lang) << c.Name;
}

TEST_F(MessageTableTest, FillingAgainLeavesTheTableAsItIs) {
  QxStoreMessage(1, 0, "Changed");
  QxFillMessageTables();
  EXPECT_EQ(QxMessageText(0, L::msEnglish), "Changed");
  QxStoreMessage(1, 0, "Preview");
  // Places outside the table are ignored.
  QxStoreMessage(23, 0, "x");
  QxStoreMessage(1, 146, "x");
  EXPECT_EQ(QxMessageText(0, L::msEnglish), "Preview");
}

// The size unit of a filled row is its plural; the user's row, filled by the caller, keeps the word it holds,
// and reads in English only while it holds none.
TEST_F(MessageTableTest, BytesWordOfTheUsersRowIsItsOwn) {
  EXPECT_EQ(QxBytesText(L::msEnglish), "bytes");
  EXPECT_EQ(QxBytesText(L::msGerman), "Byte");
  EXPECT_EQ(QxBytesText(L::msUser), "bytes");
  QxStoreMessage(uint8_t(L::msUser), 142, "tavut");
  EXPECT_EQ(QxBytesText(L::msUser), "tavut");
  QxStoreMessage(uint8_t(L::msUser), 142, "");
  EXPECT_EQ(QxBytesText(L::msUser), "bytes");
}

}  // namespace
