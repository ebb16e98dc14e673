// The format registry is filled at its first use; a caller may use it (registering a format of its own)
// before the codecs register at start-up. The codecs that join the built-in formats then still do.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/services.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

constexpr TQxFileFormatId kOwn = 9377;
void ReadOwn(TStream&, TQxBitmap&, TIOParamsVals&, TQxProgressInfo&, bool) {}

}  // namespace

TEST(FormatRegistry, CodecsRegisteredAfterItsFirstUseJoinIt) {
  auto e = std::make_unique<TQxFileFormatInfo>();
  e->FormatId = kOwn;
  e->DisplayName = "Caller's own";
  e->ExtensionList = "QOWN";
  e->ReadRoutine = ReadOwn;
  QxRegisterFileFormat(std::move(e));
  QxRegisterFurtherCodecs();
  if (!QxCodecServices.WicAvailable || !QxCodecServices.WicAvailable()) GTEST_SKIP() << "no HD Photo codec";

  ASSERT_NE(QxFileFormatByType(qxffHDP), nullptr);
  EXPECT_EQ(QxFileTypeByExtension("HDP"), qxffHDP);
  EXPECT_EQ(QxFileTypeByExtension("WDP"), qxffHDP);
  // The caller's entry stays the last, after every built-in one.
  EXPECT_EQ(QxFileFormatAt(QxFileFormatCount() - 1)->FormatId, kOwn);
  EXPECT_TRUE(QxFileFormatByType(qxffHDP)->IsBuiltIn);

  // Written and read back by the file's name.
  qvio::ScopedTempDir dir;
  const std::string file = dir / "picture.hdp";
  TQxBitmap b(24, 16, TQxPixelFormat::qx24RGB);
  b.Fill(0x336699);
  TQuillotIO w(&b);
  w.SaveToFile(file);
  ASSERT_FALSE(w.Aborting) << w.Params->WriteError;
  TQxBitmap r;
  TQuillotIO io(&r);
  io.LoadFromFile(file);
  EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
  EXPECT_EQ(io.Params->FileType, qxffHDP);
  EXPECT_EQ(r.Width(), 24);
  EXPECT_EQ(r.Height(), 16);
  QxUnregisterAddedFileFormat(kOwn);
}
