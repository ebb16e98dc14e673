/*
 * Tests the library's start-up sequence: registered start steps run once, in order, on the first
 * QxStaticInit, and their end steps run in reverse on the QxStaticFinal that brings the use count
 * back to zero. Tests also cover concurrent and racing starts, the empty codec hooks, and the
 * built-in foundation steps. Each test clears the registered steps so the next one starts from a
 * known state.
 */
#include "imaging/foundation/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/canvas.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/utils.h"
#include "platform/base/streams.h"

namespace {
// Start steps append "+N" and end steps append "-N", so the order of calls can be compared as one
// vector.
std::vector<std::string> GLog;

template <int N>
void Init() { GLog.push_back("+" + std::to_string(N)); }
template <int N>
void Final() { GLog.push_back("-" + std::to_string(N)); }

// The fold registers one Init/Final pair per index; the expected log below lists indices 0 through
// 10.
template <int... N>
void RegisterAll(std::integer_sequence<int, N...>) {
  (QxRegisterStartStep(static_cast<TQxStartStep>(N), &Init<N>, &Final<N>), ...);
}
}  // namespace

TEST(StaticInit, RunsStepsOnceInOrderAndEndsInReverse) {
  RegisterAll(std::make_integer_sequence<int, QxStartStepCount>());
  GLog.clear();
  // These values are ones the first start must overwrite (to 21 and -1), so the checks show that
  // the start reset them.
  QxGrayWeightRed = 1;
  QxMemoryThresholdOverride = 12345;
  QxStaticInit();
  // The second start only raises the use count; the log still shows each step once.
  QxStaticInit();
  EXPECT_EQ(QxStaticUseCount(), 2);
  EXPECT_EQ(GLog, (std::vector<std::string>{"+0", "+1", "+2", "+3", "+4", "+5", "+6", "+7", "+8", "+9", "+10"}));
  EXPECT_EQ(QxGrayWeightRed, 21);
  EXPECT_EQ(QxMemoryThresholdOverride, -1);
  EXPECT_EQ(QxWindowsVersionCode, 9);
  EXPECT_TRUE(QxUnicodeAPI);

  GLog.clear();
  // This only drops the count from 2 to 1, so no end step runs and the library stays started.
  QxStaticFinal();
  EXPECT_TRUE(GLog.empty());
  EXPECT_TRUE(QxStaticStarted());
  QxStaticFinal();
  EXPECT_EQ(GLog, (std::vector<std::string>{"-10", "-9", "-8", "-7", "-6", "-5", "-4", "-3", "-2", "-1", "-0"}));
  EXPECT_FALSE(QxStaticStarted());
  GLog.clear();
  // An end call past zero runs nothing.
  QxStaticFinal();
  EXPECT_TRUE(GLog.empty());
  QxClearStartSteps();
}

TEST(StaticInit, ConcurrentStartsRunTheStepsOnce) {
  QxClearStartSteps();
  QxStaticInit();  // the first call comes from one thread, as at program start
  static std::atomic<int> Runs{0};
  QxStaticFinal();
  QxRegisterStartStep(TQxStartStep::qxsIO, [] { ++Runs; }, nullptr);
  // The count was zero, so this start runs the new step; the eight threads only add to the count.
  QxStaticInit();
  std::vector<std::thread> T;
  for (int I = 0; I < 8; ++I) T.emplace_back([] { QxStaticInit(); });
  for (auto& Th : T) Th.join();
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(QxStaticUseCount(), 9);
  // Nine ends balance one start plus eight.
  for (int I = 0; I < 9; ++I) QxStaticFinal();
  EXPECT_EQ(QxStaticUseCount(), 0);
  QxClearStartSteps();
}

// Threads that start and end the library at once, the first start among them: every start is counted, and
// the start and end steps alternate.
TEST(StaticInit, RacingFirstStartsAndEndsBalance) {
  QxClearStartSteps();
  static std::atomic<int> Starts{0}, Ends{0};
  Starts = Ends = 0;
  QxRegisterStartStep(TQxStartStep::qxsIO, [] { ++Starts; }, [] { ++Ends; });
  std::vector<std::thread> T;
  for (int I = 0; I < 8; ++I)
    T.emplace_back([] {
      for (int K = 0; K < 300; ++K) {
        QxStaticInit();
        QxStaticFinal();
      }
    });
  for (auto& Th : T) Th.join();
  EXPECT_EQ(QxStaticUseCount(), 0);
  EXPECT_GE(Starts, 1);
  // Equal counts show each run of the start steps was matched by one run of the end steps.
  EXPECT_EQ(Starts, Ends);
  QxClearStartSteps();
}

// Without the codecs linked the hooks are empty and a real TIFF header is reported as no TIFF, with no
// pages; the same callers pass a stream to a hook once one is set.
TEST(Services, DefaultsReportNotAvailable) {
  EXPECT_EQ(QxCodecServices.IsTiffStream, nullptr);
  EXPECT_EQ(QxCodecServices.TiffPageCount, nullptr);
  EXPECT_EQ(QxCodecServices.ReadGifStream, nullptr);
  TMemoryStream tiff;
  const uint8_t header[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
  tiff.WriteBuffer(header, 8);
  tiff.SetPosition(0);
  // With empty hooks, QxProbe gives false and QxCount gives 0 even for a real TIFF header.
  EXPECT_FALSE(QxProbe(QxCodecServices.IsTiffStream, &tiff));
  EXPECT_EQ(QxCount(QxCodecServices.TiffPageCount, &tiff), 0);
  auto probe = [](TStream* S) { return S->Size() == 8; };
  auto count = [](TStream* S) { return int32_t(S->Size()) - 1; };
  EXPECT_TRUE(QxProbe(probe, &tiff));
  // The stream holds 8 bytes, so the count hook gives 8 - 1 = 7.
  EXPECT_EQ(QxCount(count, &tiff), 7);
  EXPECT_FALSE(QxProbe(probe, nullptr));
  EXPECT_EQ(QxCount(count, nullptr), 0);
}

TEST(StaticInit, BuiltInFoundationStepsRun) {
  QxClearStartSteps();
  QxStaticInit();
  // The first start fills four preset images, and the last end empties them.
  EXPECT_EQ(PresetImages().size(), 4u);
  EXPECT_FALSE(GdiPlusLoaded());
  EXPECT_EQ(GdiPlusUseCount(), 0);
  EXPECT_NE(QxCosineTable[0], QxCosineTable[128]);
  QxStaticFinal();
  EXPECT_TRUE(PresetImages().empty());
}
