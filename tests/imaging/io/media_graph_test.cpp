// The media object beyond single frames: a file playing on its own thread while it is asked where it is,
// samples copied into bitmaps, frame sizes kept, frame times measured, the name lists, audio, discs and the
// tuner. Media is written at test time by ffmpeg (and dvdauthor) and checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/media_frames.h"
#include "imaging/io/quillot_io.h"
#include "io_test_util.h"

namespace {

class MediaGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qvio::HaveTool("ffmpeg") || !qvio::HaveTool("ffprobe")) return;
    Dir = qvio::TempDir();
    // Many small frames at a high rate, so that the play thread decodes often.
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=250:duration=1.6 -c:v rawvideo -pix_fmt bgr24 " +
                Dir + "/fast.avi");
    qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v rawvideo -pix_fmt bgr24 " +
                Dir + "/clip.avi");
  }
  static void TearDownTestSuite() {
    if (!Dir.empty()) qvio::Shell("rm -rf " + Dir);
    Dir.clear();
  }
  void SetUp() override {
    if (!qvio::HaveTool("ffmpeg") || !qvio::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  static inline std::string Dir;
};

}  // namespace

// The position of a playing file is asked for over and over while the play thread decodes: it never goes
// backwards and never leaves the file, not even when the thread has run out of frames.
TEST_F(MediaGraph, PositionWhilePlayingIsConsistent) {
  TQxView View(nullptr);
  for (int Round = 0; Round < 3; ++Round) {
    TQxDirectShow Ds;
    Ds.SourceMediaFile = Dir + "/fast.avi";
    Ds.RenderVideo = true;
    Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.SetTimeFormat(1);
    const int64_t Frames = Ds.Duration();
    ASSERT_EQ(Frames, 400);
    Ds.SetPosition(1);
    Ds.Run();
    int64_t Last = Ds.Position(), Reads = 0;
    ASSERT_EQ(Last, 1);
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Last < Frames - 1 && std::chrono::steady_clock::now() < Until) {
      const int64_t P = Ds.Position();
      ++Reads;
      ASSERT_GE(P, Last) << "after " << Reads << " reads";
      ASSERT_LT(P, Frames);
      Last = P;
    }
    EXPECT_EQ(Last, Frames - 1);
    // Once the play thread has run out of frames the last one stays the current one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Ds.Position(), Frames - 1);
    Ds.Disconnect();
  }
}
