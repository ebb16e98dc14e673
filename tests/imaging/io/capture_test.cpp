// Video capture: what the library says when there is no device, the tables and objects that need no
// hardware, and the device's calls answered by stand-ins where no device can be had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/capture.h"
#include "imaging/io/capture_audio.h"

extern "C" {
#include <libavutil/frame.h>
}
#include "imaging/io/media_frames.h"
#include "imaging/io/quillot_io.h"
#include "io_test_util.h"
#include "platform/base/threads.h"
#include "tests/wait_until.h"

TEST(Capture, NoDeviceIsReportedClearly) {
  const std::string dir = qvio::TempDir();
  EXPECT_TRUE(QxCaptureDevices(dir).empty());
  EXPECT_TRUE(QxCaptureDevices(dir + "/missing").empty());

  TQxDirectShow ds;
  ds.VideoCaptureDevice = dir + "/video0";
  ds.GrabFrames = true;
  ds.Connect();
  EXPECT_FALSE(ds.Connected());
  EXPECT_EQ(ds.LastError(), "No video capture device: " + dir + "/video0 does not exist");
  // Nothing to grab, run or list, and nothing breaks.
  TQxBitmap B;
  EXPECT_FALSE(ds.GrabFrame(&B, false));
  ds.Run();
  EXPECT_EQ(ds.State(), 0);
  ds.FillVideoFormats();
  EXPECT_TRUE(ds.VideoFormats.empty());
  ds.FillCrossbarInputs();
  EXPECT_TRUE(ds.CrossbarInputs.empty());
  int32_t w = -1, h = -1;
  std::string name = "x";
  ds.GetVideoFormat(w, h, name);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(name, "x");

  // A file that is no device.
  qvio::WriteText(dir + "/video1", "not a device");
  TQxV4L2Capture cap;
  EXPECT_FALSE(cap.Open(dir + "/video1"));
  EXPECT_NE(cap.Error().find("is not a video capture device"), std::string::npos) << cap.Error();
  EXPECT_FALSE(cap.Grab(B));
  EXPECT_EQ(cap.Error(), "No video capture device is open");
  EXPECT_TRUE(QxCaptureDevices(dir).empty());

  // With no device named, the first one there is; on a machine without any the library says so.
  if (QxCaptureDevices().empty()) {
    TQxDirectShow any;
    any.Connect();
    EXPECT_FALSE(any.Connected());
    EXPECT_EQ(any.LastError(), "No video capture device is present");
  }
  qvio::Shell("rm -rf " + dir);
}

TEST(Capture, FormatAndStandardNames) {
  struct Case {
    uint32_t Format;
    const char* Name;
  };
  const Case cases[] = {{V4L2_PIX_FMT_YUYV, "YUY2"},  {V4L2_PIX_FMT_MJPEG, "MJPG"},  {V4L2_PIX_FMT_BGR24, "RGB24"},
                        {V4L2_PIX_FMT_UYVY, "UYVY"},  {V4L2_PIX_FMT_YVU410, "YVU9"}, {V4L2_PIX_FMT_RGB565, "RGB565"},
                        {V4L2_PIX_FMT_XBGR32, "RGB32"}, {V4L2_PIX_FMT_H264, ""}};
  for (const Case& c : cases) EXPECT_EQ(QxV4L2FormatName(c.Format), c.Name) << c.Name;
  EXPECT_EQ(QxV4L2StandardMask(V4L2_STD_NTSC_M | V4L2_STD_PAL_B), 0x11u);
  EXPECT_EQ(QxVideoStandardNames(QxV4L2StandardMask(V4L2_STD_NTSC_M | V4L2_STD_PAL_B)), "NTSC_M PAL_B");
  EXPECT_EQ(QxVideoStandardNames(QxV4L2StandardMask(V4L2_STD_SECAM_LC | V4L2_STD_PAL_Nc)), "SECAM_L1 PAL_N_COMBO");
  EXPECT_EQ(QxV4L2StandardMask(0), 0u);
}

TEST(Capture, TheComponentKeepsOneCaptureObject) {
  TQuillotIO IO;
  TQxDirectShow* ds = IO.GetDShowParams();
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(ds, IO.GetDShowParams());
  EXPECT_TRUE(TQxDirectShow::IsAlive(ds));
  // Without a view nothing is told of frames.
  EXPECT_EQ(ds->NotifyWindow(), nullptr);
  IO.RebindDShowWindow();
  EXPECT_EQ(ds->NotifyWindow(), nullptr);
  {
    TQxDirectShow gone;
    const void* p = &gone;
    EXPECT_TRUE(TQxDirectShow::IsAlive(p));
  }
}

// The tuner's sound is routed through the V4L2 calls a TV card answers; a stand-in device answers them
// here, as no card can be had.
TEST(Capture, TunerSoundIsRouted) {
  struct Device {
    bool Tuner = true;
    uint32_t AudioSet = 0b110;  // the tuner input's audio inputs
    int Current = 1;            // the video input in use
    bool RefuseRoute = false, HasMute = true;
    int Routed = -1, Muted = -1;
  };
  auto Ioctl = [](Device& D) {
    return [&D](unsigned long Request, void* Arg) -> int {
      errno = EINVAL;
      switch (Request) {
        case VIDIOC_G_TUNER:
          return D.Tuner ? 0 : -1;
        case VIDIOC_ENUMINPUT: {
          auto* In = static_cast<v4l2_input*>(Arg);
          if (In->index > 1) return -1;
          In->type = In->index == 1 && D.Tuner ? V4L2_INPUT_TYPE_TUNER : V4L2_INPUT_TYPE_CAMERA;
          In->audioset = In->index == 1 ? D.AudioSet : 0b1;
          return 0;
        }
        case VIDIOC_G_INPUT:
          *static_cast<int*>(Arg) = D.Current;
          return 0;
        case VIDIOC_ENUMAUDIO:
          return static_cast<v4l2_audio*>(Arg)->index < 3 ? 0 : -1;
        case VIDIOC_S_AUDIO:
          if (D.RefuseRoute) return -1;
          D.Routed = static_cast<int>(static_cast<v4l2_audio*>(Arg)->index);
          return 0;
        case VIDIOC_S_CTRL: {
          auto* C = static_cast<v4l2_control*>(Arg);
          if (C->id != V4L2_CID_AUDIO_MUTE || !D.HasMute) return -1;
          D.Muted = C->value;
          return 0;
        }
        default:
          return -1;
      }
    };
  };
  struct Case {
    const char* What;
    Device D;
    const char* Error;  // "" when routed
    int Routed;
  };
  Device Plain, NoTuner, Silent, Elsewhere, Refusing, NoMute;
  NoTuner.Tuner = false;
  Silent.AudioSet = 0;
  Elsewhere.Current = 0;
  Refusing.RefuseRoute = true;
  NoMute.HasMute = false;
  const Case Cases[] = {
      {"routed", Plain, "", 2},
      {"no mute control", NoMute, "", 2},
      {"no tuner", NoTuner, "No TV tuner on the capture device", -1},
      {"tuner without sound", Silent, "The TV tuner has no sound input", -1},
      {"other input", Elsewhere, "The TV tuner is not the capture device's video input, so its sound cannot be routed", -1},
      {"refused", Refusing, "The capture device refused to route the TV tuner's sound", -1},
  };
  for (Case C : Cases) {
    std::string Error;
    EXPECT_EQ(QxRouteTunerAudio(Ioctl(C.D), Error), C.Error[0] == 0) << C.What;
    EXPECT_EQ(Error, C.Error) << C.What;
    EXPECT_EQ(C.D.Routed, C.Routed) << C.What;
    if (C.Routed >= 0 && C.D.HasMute) {
      EXPECT_EQ(C.D.Muted, 0) << C.What;
    }
  }
  TQxDirectShow Unconnected;
  EXPECT_FALSE(Unconnected.RouteTunerAudio());
  EXPECT_EQ(Unconnected.LastError(), "No TV tuner: no capture device is connected");
}

namespace {

// A stand-in camera behind the V4L2 calls: frames of 6x4 pixels sent as blue-green-red rows padded by 2
// bytes, frame K made at (K + 1) * Period by the steady clock (none at all when Period is 0), Frames of
// them (-1 no end). Of the frames made and not read it keeps the newest Queue (-1 all), as a driver with
// that many buffers does; with Stamps each frame carries the time it was made. It notes each wait asked
// for, and how many frames it has made up to the last one it sent.
struct Camera {
  std::chrono::milliseconds Period{20};
  int Frames = -1;
  int Queue = -1;
  bool Stamps = false;
  // Makes each frame a period after it is asked for, so none ever waits in a queue however late the reader is.
  bool OnDemand = false;
  // With OnDemand: this many frames wait ready from the start, queued before anybody read.
  int Backlog = 0;
  // A clock of the camera's own, on which frames are made and read frames arrive: it moves on only as the
  // reader waits for a frame or works on one (once the last frame is sent, it stands), so nothing the reader
  // sees hangs on the machine's load.
  bool OwnClock = false;
  // With OwnClock: the reader's work on frame K (as sent) before it looks for the next one.
  std::function<std::chrono::milliseconds(int K)> Work;
  // With OwnClock: frames made together, Burst of them every Burst periods.
  int Burst = 1;
  bool DropsSecond = false;                 // frame 1 is never delivered
  std::chrono::milliseconds ReadTakes{0};  // a reader slower than the device
  bool StatesRate = true, TakesColour = true;
  int Short = 0;  // bytes missing from each frame
  struct TWait {
    int TimeoutMs;
    std::chrono::steady_clock::duration Slept;  // how long the call slept before it answered
  };
  struct TLog {
    std::mutex Lock;
    std::vector<TWait> Waits;
    int Sent = 0;
    // With OwnClock: the camera's clock, and its time when the reader last looked and found no frame ready.
    std::chrono::milliseconds Clock{0}, LastFoundNone{0};
  };
  std::shared_ptr<TLog> Log = std::make_shared<TLog>();
  static constexpr uint32_t W = 6, H = 4, Stride = W * 3 + 2;
  // Byte C of pixel (X, Y) in frame K.
  static uint8_t Value(uint32_t X, uint32_t Y, int C, int K) { return uint8_t(X * 40 + Y * 9 + C * 3 + K); }
};

class CameraPort : public TQxV4L2Port {
 public:
  explicit CameraPort(const Camera& C) : FC(C) {}
  int Ioctl(unsigned long Request, void* Arg) override {
    errno = EINVAL;
    switch (Request) {
      case VIDIOC_G_FMT:
      case VIDIOC_S_FMT: {
        auto& Pix = static_cast<v4l2_format*>(Arg)->fmt.pix;
        if (Request == VIDIOC_G_FMT || !FC.TakesColour) Pix.pixelformat = V4L2_PIX_FMT_YUYV;
        Pix.width = Camera::W;
        Pix.height = Camera::H;
        Pix.bytesperline = Pix.pixelformat == V4L2_PIX_FMT_BGR24 ? Camera::Stride : Camera::W * 2;
        Pix.sizeimage = Pix.bytesperline * Camera::H;
        return 0;
      }
      case VIDIOC_G_PARM:
        if (!FC.StatesRate) return -1;
        static_cast<v4l2_streamparm*>(Arg)->parm.capture.timeperframe = {1, 50};
        return 0;
      case VIDIOC_ENUM_FMT:
        if (static_cast<v4l2_fmtdesc*>(Arg)->index > 0) return -1;
        static_cast<v4l2_fmtdesc*>(Arg)->pixelformat = V4L2_PIX_FMT_YUYV;
        return 0;
      default:
        return -1;
    }
  }
  int Wait(int TimeoutMs) override {
    const auto Called = std::chrono::steady_clock::now();
    const int Ready = Answer(TimeoutMs);
    std::lock_guard<std::mutex> L(FC.Log->Lock);
    FC.Log->Waits.push_back({TimeoutMs, std::chrono::steady_clock::now() - Called});
    return Ready;
  }
  int64_t FrameTime() override {
    // Frame FSent - 1 was made at FSent periods, in 100-nanosecond units.
    return FC.Stamps ? int64_t(FSent) * std::chrono::duration_cast<std::chrono::microseconds>(FC.Period).count() * 10
                     : INT64_MIN;
  }
  // Asked by whoever measures, too, while the reader moves the clock on.
  std::chrono::steady_clock::time_point Now() override {
    return FC.OwnClock ? FStart + std::chrono::milliseconds(FNow.load()) : std::chrono::steady_clock::now();
  }
  int AnswerByOwnClock(int TimeoutMs) {
    // A real pause all the same, so that a reader that never waits does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::chrono::milliseconds Clock(FNow.load());
    if (FSent > 0 && FWorked != FSent && FC.Work) Clock += FC.Work(FSent - 1);
    FWorked = FSent;
    auto MadeAt = [this](int K) { return FC.Period * ((K / FC.Burst + 1) * FC.Burst); };
    int Made = 0;
    while (Made != FC.Frames && MadeAt(Made) <= Clock) ++Made;
    if (FC.Queue >= 0 && Made - FSent > FC.Queue) FSent = Made - FC.Queue;
    int Ready = 1;
    if (FSent >= Made) {
      std::lock_guard<std::mutex> L(FC.Log->Lock);
      FC.Log->LastFoundNone = Clock;
    }
    if (FSent == FC.Frames) {
      // Sent them all: nothing more comes, and the clock stands.
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(TimeoutMs), std::chrono::milliseconds(50)));
      Ready = 0;
    } else if (FSent >= Made && MadeAt(FSent) > Clock + std::chrono::milliseconds(TimeoutMs)) {
      Clock += std::chrono::milliseconds(TimeoutMs);
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(TimeoutMs), std::chrono::milliseconds(50)));
      Ready = 0;
    } else if (FSent >= Made) {
      Clock = MadeAt(FSent);
    }
    FNow = Clock.count();
    std::lock_guard<std::mutex> L(FC.Log->Lock);
    FC.Log->Clock = Clock;
    return Ready;
  }
  int Answer(int TimeoutMs) {
    if (FC.OwnClock) return AnswerByOwnClock(TimeoutMs);
    const auto Now = std::chrono::steady_clock::now();
    if (FC.OnDemand && FSent != FC.Frames) {
      if (FSent < FC.Backlog) return 1;
      if (TimeoutMs <= 0 || FC.Period > std::chrono::milliseconds(TimeoutMs)) return 0;
      std::this_thread::sleep_for(FC.Period);
      return 1;
    }
    if (FC.Period.count() > 0) {
      // The frames made by now; the oldest of those nobody read are dropped when more than Queue wait.
      int Made = int((Now - FStart) / FC.Period);
      if (FC.Frames >= 0) Made = std::min(Made, FC.Frames);
      if (FC.Queue >= 0 && Made - FSent > FC.Queue) FSent = Made - FC.Queue;
    }
    if (FC.Period.count() == 0 || FSent == FC.Frames) {
      // No frame comes: said after a short nap rather than the whole wait asked for.
      std::this_thread::sleep_for(std::min(std::chrono::milliseconds(TimeoutMs), std::chrono::milliseconds(50)));
      return 0;
    }
    const auto Limit = Now + std::chrono::milliseconds(TimeoutMs);
    const auto Next = FStart + FC.Period * (FSent + 1);
    if (Next <= Now) return 1;
    if (Next > Limit) {
      std::this_thread::sleep_until(Limit);
      return 0;
    }
    std::this_thread::sleep_until(Next);
    return 1;
  }
  long Read(void* Buffer, size_t Size) override {
    if (FC.DropsSecond && FSent == 1) ++FSent;
    if (FC.ReadTakes.count() > 0) std::this_thread::sleep_for(FC.ReadTakes);
    const size_t N = size_t(Camera::Stride) * Camera::H - FC.Short;
    if (Size < N) return -1;
    auto* B = static_cast<uint8_t*>(Buffer);
    std::memset(B, 0xEE, N);
    for (uint32_t Y = 0; Y < Camera::H; ++Y)
      for (uint32_t X = 0; X < Camera::W; ++X)
        for (int C = 0; C < 3; ++C)
          if (size_t At = Y * Camera::Stride + X * 3 + C; At < N) B[At] = Camera::Value(X, Y, C, FSent);
    ++FSent;
    std::lock_guard<std::mutex> L(FC.Log->Lock);
    FC.Log->Sent = FSent;
    return long(N);
  }

 private:
  const Camera& FC;
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  int FSent = 0;
  // With OwnClock: the time on the camera's clock (milliseconds), and the frames sent when the reader's work
  // was last added.
  std::atomic<int64_t> FNow{0};
  int FWorked = 0;
};

// Puts the camera at /standin/video0 while it lives.
struct StandIn {
  explicit StandIn(const Camera& C) {
    QxSetV4L2StandIn([&C](const std::string& Path) -> std::unique_ptr<TQxV4L2Port> {
      return Path == "/standin/video0" ? std::make_unique<CameraPort>(C) : nullptr;
    });
  }
  ~StandIn() { QxSetV4L2StandIn(nullptr); }
};

}  // namespace

// Frames come from the device through the read path, unpadded, in blue-green-red order; what the device
// does wrong is said. A stand-in camera takes the device's place, as no camera can be had here.
TEST(Capture, FramesAreReadFromTheDevice) {
  Camera Cam;
  StandIn Put(Cam);
  TQxV4L2Capture Dev;
  ASSERT_TRUE(Dev.Open("/standin/video0")) << Dev.Error();
  TQxBitmap B;
  for (int K = 0; K < 2; ++K) {
    ASSERT_TRUE(Dev.Grab(B, 1000)) << Dev.Error();
    ASSERT_EQ(B.Width(), 6);
    ASSERT_EQ(B.Height(), 4);
    ASSERT_EQ(B.PixelFormat(), TQxPixelFormat::qx24RGB);
    for (uint32_t Y = 0; Y < 4; ++Y)
      for (uint32_t X = 0; X < 6; ++X)
        for (int C = 0; C < 3; ++C) ASSERT_EQ(B.ScanlineToRead(Y)[X * 3 + C], Camera::Value(X, Y, C, K)) << X << "," << Y;
  }
  int32_t Num = 0, Den = 0;
  Dev.FrameRate(Num, Den);
  EXPECT_EQ(Num, 50);
  EXPECT_EQ(Den, 1);

  struct Case {
    const char* What;
    Camera Cam;
    const char* Error;
  };
  Camera Grey, Cut, Silent;
  Grey.TakesColour = false;
  Cut.Short = Camera::Stride;
  Silent.Period = std::chrono::milliseconds(0);
  for (const Case& C : {Case{"no colour", Grey, "The capture device's frames cannot be converted to colour pictures"},
                        Case{"short frame", Cut, "The capture device sent a short frame"},
                        Case{"no frame", Silent, "The capture device sent no frame in time"}}) {
    StandIn Other(C.Cam);
    TQxV4L2Capture D;
    ASSERT_TRUE(D.Open("/standin/video0"));
    EXPECT_FALSE(D.Grab(B, 50)) << C.What;
    EXPECT_EQ(D.Error(), C.Error) << C.What;
  }
}

// The media object on a device: the frame shown keeps the bitmap's size with KeepSize, and the time per
// frame of a running device that states no rate is measured from the frames it sends, or said to be
// unknown when it sends none. A device that queues frames while nobody reads hands them over back to back
// when it runs: by their own times they are 20 ms apart; without times they are passed over.
TEST(Capture, RunningDeviceFramesAndTimes) {
  TQxView View(nullptr);
  // The media object on the stand-in, showing its frames in View.
  auto Open = [&View](TQxDirectShow& Ds) {
    Ds.VideoCaptureDevice = "/standin/video0";
    Ds.RenderVideo = true;
    Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
    Ds.Connect();
    return Ds.Connected();
  };
  Camera Cam;
  Cam.StatesRate = false;
  // Room for every frame made while nobody reads, so that a reader held up by a busy machine loses none and
  // each step between two frames read is one period.
  Cam.Queue = 1000;
  Cam.Stamps = true;
  StandIn Put(Cam);
  TQxDirectShow Ds;
  ASSERT_TRUE(Open(Ds)) << Ds.LastError();
  ASSERT_EQ(Ds.VideoFormats.size(), 1u);
  EXPECT_EQ(Ds.VideoFormats[0]->FormatName, "YUY2");

  TQxBitmap Kept(3, 2, TQxPixelFormat::qx24RGB);
  ASSERT_TRUE(Ds.GrabFrame(&Kept, true)) << Ds.LastError();
  EXPECT_EQ(Kept.Width(), 3);
  EXPECT_EQ(Kept.Height(), 2);
  // Nearest-pixel resampling of a picture whose bytes grow along X and Y keeps them growing.
  EXPECT_LT(Kept.ScanlineToRead(0)[0], Kept.ScanlineToRead(0)[6]);
  EXPECT_LT(Kept.ScanlineToRead(0)[0], Kept.ScanlineToRead(1)[0]);
  TQxBitmap Whole(3, 2, TQxPixelFormat::qx24RGB);
  ASSERT_TRUE(Ds.GrabFrame(&Whole, false));
  EXPECT_EQ(Whole.Width(), 6);

  // Nobody reads for a while: the device holds the frames made meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Ds.Run();
  EXPECT_EQ(Ds.AvgTimePerFrame(), 200000) << Ds.LastError();
  Ds.Disconnect();

  // Without times of their own, frames queued before the measure tell nothing; this device stops once it
  // has made them, so there is nothing else to measure.
  Camera Queued;
  Queued.StatesRate = false;
  Queued.Queue = 4;
  Queued.Frames = 6;
  StandIn Second(Queued);
  TQxDirectShow Held;
  ASSERT_TRUE(Open(Held)) << Held.LastError();
  ASSERT_TRUE(Held.GrabFrame(&Whole, false)) << Held.LastError();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Held.Run();
  EXPECT_EQ(Held.AvgTimePerFrame(), 0);
  EXPECT_EQ(Held.LastError(),
            "The time per frame of the capture device cannot be known: it states no frame rate and sends too few frames");
  Held.Disconnect();

  Camera Quiet;
  Quiet.StatesRate = false;
  Quiet.Period = std::chrono::milliseconds(0);
  StandIn Other(Quiet);
  TQxDirectShow Mute;
  ASSERT_TRUE(Open(Mute)) << Mute.LastError();
  Mute.Run();
  EXPECT_EQ(Mute.AvgTimePerFrame(), 0);
  EXPECT_EQ(Mute.LastError(),
            "The time per frame of the capture device cannot be known: it states no frame rate and sends too few frames");
  Mute.Disconnect();

  // A device that sent frames and then stopped: what it sent before tells nothing of it now. The wait is
  // shortened, so that the frames are old without sleeping for seconds.
  struct ShortBound {
    ShortBound() { QxSetFrameTimeBound(std::chrono::milliseconds(100)); }
    ~ShortBound() { QxSetFrameTimeBound(std::chrono::milliseconds(1000)); }
  } Short;
  Camera Stopped;
  Stopped.StatesRate = false;
  Stopped.Frames = 16;
  StandIn Third(Stopped);
  TQxDirectShow Gone;
  ASSERT_TRUE(Open(Gone)) << Gone.LastError();
  Gone.Run();
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto Sent = [&Stopped] {
    std::lock_guard<std::mutex> L(Stopped.Log->Lock);
    return Stopped.Log->Sent;
  };
  while (Sent() < 16 && std::chrono::steady_clock::now() < Until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Sent(), 16);
  // Long enough for the last frame to be older than the bound however late this thread gets here.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(Gone.AvgTimePerFrame(), 0);
  EXPECT_EQ(Gone.LastError(),
            "The time per frame of the capture device cannot be known: it states no frame rate and sends too few frames");
}

// A device that states no rate, asked while no frames are taken on a thread: two frames are taken, and
// the waits for them share the one second the measure may take: each asks for no more than the last one
// asked for, less what that one slept.
TEST(Capture, FrameTimeOfAnIdleDeviceIsBounded) {
  struct Case {
    const char* What;
    int Frames;
    bool Stamps;
    int64_t Time;  // -1: some time above 0
    const char* Error;
    bool Drops = false, SlowReader = false;
  };
  const char* Late = "The time per frame of the capture device cannot be known: The capture device sent no frame in time";
  const char* Few = "The time per frame of the capture device cannot be known: it states no frame rate and sends too few frames";
  for (const Case& C : {Case{"no frames", 0, false, 0, Late}, Case{"one frame", 1, false, 0, Few},
                        Case{"frames with times", -1, true, 200000, ""}, Case{"frames", -1, false, -1, ""},
                        Case{"frames with times, one dropped", -1, true, 200000, "", true},
                        Case{"frames read slower than made", -1, false, -1, "", false, true}}) {
    // Frames without times of their own are timed by their arrival, which a reader late on a busy machine
    // cannot see for a frame that was already waiting: that camera makes each frame only once asked.
    SCOPED_TRACE(C.What);
    Camera Cam;
    Cam.StatesRate = false;
    Cam.Frames = C.Frames;
    Cam.Stamps = C.Stamps;
    Cam.OnDemand = C.Frames < 0 && !C.Stamps && !C.SlowReader;
    Cam.DropsSecond = C.Drops;
    if (C.SlowReader) Cam.ReadTakes = std::chrono::milliseconds(25);
    StandIn Put(Cam);
    TQxDirectShow Ds;
    Ds.VideoCaptureDevice = "/standin/video0";
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.Run();
    const int64_t Time = Ds.AvgTimePerFrame();
    if (C.Time < 0) EXPECT_GT(Time, 0);
    else EXPECT_EQ(Time, C.Time);
    EXPECT_EQ(Ds.LastError(), C.Error);
    std::lock_guard<std::mutex> L(Cam.Log->Lock);
    std::vector<Camera::TWait> Asked;
    for (const Camera::TWait& W : Cam.Log->Waits)
      if (W.TimeoutMs > 0) Asked.push_back(W);
    ASSERT_FALSE(Asked.empty());
    EXPECT_LE(Asked[0].TimeoutMs, 1000);
    for (size_t K = 1; K < Asked.size(); ++K)
      EXPECT_LE(Asked[K].TimeoutMs,
                Asked[K - 1].TimeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(Asked[K - 1].Slept).count())
          << "wait " << K;
  }
}

// A device that states no rate and had queued more frames than a driver usually holds before the measure
// began: every one of them is passed over, however many, running or idle and on every call, and the time is
// that of the frames made afterwards (each at least a period after the last, as the camera makes them once
// asked). A reader slower than the device never catches up with its queue: the pace of its reads is what it
// gets, not nothing.
TEST(Capture, FrameTimePassesOverEveryFrameQueuedBeforeTheMeasure) {
  struct Case {
    const char* What;
    int Backlog;
    bool SlowReader, Running;
  };
  for (const Case& C : {Case{"12 queued, idle", 12, false, false}, Case{"16 queued, idle", 16, false, false},
                        Case{"12 queued, running", 12, false, true}, Case{"16 queued, running", 16, false, true},
                        Case{"read slower than made, idle", 0, true, false},
                        Case{"read slower than made, running", 0, true, true}}) {
    SCOPED_TRACE(C.What);
    Camera Cam;
    Cam.StatesRate = false;
    Cam.OnDemand = !C.SlowReader;
    Cam.Backlog = C.Backlog;
    if (C.SlowReader) Cam.ReadTakes = std::chrono::milliseconds(25);
    StandIn Put(Cam);
    TQxView View(nullptr);
    TQxDirectShow Ds;
    Ds.VideoCaptureDevice = "/standin/video0";
    if (C.Running) {
      Ds.RenderVideo = true;
      Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
    }
    Ds.Connect();
    ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
    // The slow reader's first frame is made before it first looks, so that it never has to wait for one.
    if (C.SlowReader) std::this_thread::sleep_until(std::chrono::steady_clock::now() + 2 * Cam.Period);
    Ds.Run();
    for (int Call = 0; Call < 2; ++Call) {
      SCOPED_TRACE(Call);
      const int64_t Time = Ds.AvgTimePerFrame();
      EXPECT_EQ(Ds.LastError(), "");
      if (C.SlowReader) {
        EXPECT_GT(Time, 0);
      } else {
        EXPECT_GE(Time, 200000);
        EXPECT_LE(Time, 10000000);  // within the one second a measure takes at most
      }
    }
    Ds.Disconnect();
  }
}

// A reader held up (once, several times, past the queue), one whose work alternates short and long so
// that it waits for every other frame, a device that sends its frames in pairs, and a reader that keeps up
// at first and falls behind later, all on the camera's own clock: the frames queued meanwhile came back to
// back and arrived when read rather than when made, yet the time per frame is the device's, running or
// idle, on every call. A reader that reads only queued frames of late goes by its own pace.
TEST(Capture, FrameTimeIsNotShortenedByFramesQueuedWhileTheReaderWasHeldUp) {
  using ms = std::chrono::milliseconds;
  // The reader held up for Count periods after reading At frames.
  struct TStall {
    int At, Count;
  };
  auto Stalls = [](std::vector<TStall> List) {
    return [List](int K) {
      for (const TStall& S : List)
        if (K == S.At - 1) return ms(20 * S.Count);
      return ms(0);
    };
  };
  struct Case {
    const char* What;
    std::function<ms(int)> Work;
    int Burst, Frames;
    bool Stamps, RunningOnly;
    int64_t Expected;
  };
  const Case Cases[] = {
      {"no stall", Stalls({}), 1, 16, false, false, 200000},
      {"one stall of 40 ms", Stalls({{1, 2}}), 1, 16, false, false, 200000},
      {"several stalls", Stalls({{1, 2}, {5, 3}, {11, 2}}), 1, 16, false, false, 200000},
      {"a stall past the queue", Stalls({{1, 10}}), 1, 16, false, false, 200000},
      {"one stall, frames with times", Stalls({{1, 2}}), 1, 16, true, false, 200000},
      {"work of 30 and 4 ms in turn", [](int K) { return ms(K % 2 ? 4 : 30); }, 1, 16, false, false, 200000},
      {"frames in pairs", Stalls({}), 2, 16, false, false, 200000},
      {"frames in pairs, work of 30 and 4 ms in turn", [](int K) { return ms(K % 2 ? 4 : 30); }, 2, 16, false, false, 200000},
      {"a reader falling behind to 26 ms", [](int K) { return ms(K < 4 ? 0 : 26); }, 1, -1, false, true, 260000},
  };
  for (const Case& C : Cases)
    for (bool Running : {false, true}) {
      if (C.RunningOnly && !Running) continue;
      SCOPED_TRACE(testing::Message() << C.What << (Running ? ", running" : ", idle"));
      Camera Cam;
      Cam.StatesRate = false;
      Cam.OwnClock = true;
      Cam.Queue = 4;
      Cam.Work = C.Work;
      Cam.Burst = C.Burst;
      Cam.Frames = C.Frames;
      Cam.Stamps = C.Stamps;
      StandIn Put(Cam);
      TQxView View(nullptr);
      TQxDirectShow Ds;
      Ds.VideoCaptureDevice = "/standin/video0";
      if (Running) {
        Ds.RenderVideo = true;
        Ds.SetNotifyWindow(&View, QX_DSHOW_NEWFRAME, QX_DSHOW_EVENT);
      }
      Ds.Connect();
      ASSERT_TRUE(Ds.Connected()) << Ds.LastError();
      Ds.Run();
      // A running device is measured once it has sent all its frames, so what the measure sees is fixed;
      // one that never stops, once its reader has found a frame ready at every look for longer than the
      // measure looks back (a second by the camera's clock, which stands while the reader is held up).
      if (Running) {
        ASSERT_TRUE(qvtest::WaitUntil([&] {
          std::lock_guard<std::mutex> L(Cam.Log->Lock);
          if (C.Frames >= 0) return Cam.Log->Sent == C.Frames;
          return Cam.Log->Sent >= 40 && Cam.Log->Clock - Cam.Log->LastFoundNone > std::chrono::seconds(1);
        }));
      }
      for (int Call = 0; Call < 2; ++Call) {
        SCOPED_TRACE(Call);
        EXPECT_EQ(Ds.AvgTimePerFrame(), C.Expected);
        EXPECT_EQ(Ds.LastError(), "");
      }
      Ds.Disconnect();
    }
}

// A recording whose sound starts after its picture (a picture-only stream joined before one with a tone):
// its header says no rate after the probe. Read as a capture source, the rate comes from the first decoded
// block, and that block is handed over with the rest.
TEST(Capture, ASourceWhoseHeaderHasNoRateTakesItFromTheFirstBlock) {
  if (!qvio::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to write the recording";
  const std::string Dir = qvio::TempDir();
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -c:v mpeg2video "
                        "-muxdelay 0 -muxpreload 0 " + Dir + "/mute-0.ts"), 0);
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -f lavfi -i "
                        "sine=frequency=1000:sample_rate=44100:duration=1 -c:v mpeg2video -c:a mp2 -muxdelay 0 "
                        "-muxpreload 0 " + Dir + "/mute-1.ts"), 0);
  ASSERT_EQ(qvio::Shell("cat " + Dir + "/mute-0.ts " + Dir + "/mute-1.ts > " + Dir + "/mute.ts"), 0);
  TQxAudioSource Source;
  ASSERT_TRUE(Source.OpenThrough("mpegts", Dir + "/mute.ts")) << Source.Error();
  EXPECT_EQ(Source.SampleRate(), 44100);
  EXPECT_EQ(Source.Channels(), 1);
  std::mutex M;
  int64_t Samples = 0;
  bool OtherRate = false;
  Source.OnAudio = [&](const AVFrame* Block) {
    std::lock_guard<std::mutex> L(M);
    Samples += Block->nb_samples;
    OtherRate |= Block->sample_rate != 44100;
  };
  Source.Start();
  // The recording ends by itself; the deadline only catches a hang.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard<std::mutex> L(M);
      if (Samples >= 44100 - 1152) break;
    }
    if (std::chrono::steady_clock::now() > Deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Source.Close();
  EXPECT_GE(Samples, 44100 - 1152);  // the whole second of tone, the first block included
  EXPECT_FALSE(OtherRate);
  std::error_code Ec;
  std::filesystem::remove_all(Dir, Ec);
}

// A handler that hands each block to the main thread through Synchronize: a Stop on the main thread waits
// for the reader and runs meanwhile what the reader waits for.
TEST(Capture, StoppingASourceWhoseHandlerSynchronizesEnds) {
  if (!qvio::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to write the recording";
  qvio::ExpectReturnsInChild(
      [] {
        qvio::ScopedTempDir Dir;
        ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=1 "
                              "-c:a mp2 -muxdelay 0 -muxpreload 0 " + (Dir / "tone.ts")), 0);
        TQxAudioSource Source;
        ASSERT_TRUE(Source.OpenThrough("mpegts", Dir / "tone.ts")) << Source.Error();
        std::atomic<int> Blocks{0}, Served{0};
        Source.OnAudio = [&](const AVFrame*) {
          ++Blocks;
          TThread::Synchronize([&] { Served += TThread::IsMainThread() ? 1 : 0; });
        };
        Source.Start();
        // Nothing here serves Synchronize, so the reader waits in it when the Stop comes.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return Blocks >= 1; }));
        Source.Stop();
        EXPECT_GE(Served, 1);
        Source.Close();
      },
      "stopping the source");
}

// A live source that cannot seek and whose declared sound never comes: the search for it could read for
// minutes. A Stop from another thread ends the opening, which then says so.
TEST(Capture, AStopEndsTheOpeningOfASourceStillLookingForItsSound) {
  if (!qvio::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to write the recording";
  qvio::ScopedTempDir Dir;
  const std::string Ts = Dir.Path + "/both.ts", Fifo = Dir.Path + "/live";
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=32x24:rate=25:duration=2 -f lavfi -i "
                        "sine=frequency=1000:sample_rate=44100:duration=2 -c:v mpeg2video -c:a mp2 -muxdelay 0 "
                        "-muxpreload 0 " + Ts), 0);
  // The packets of every stream but the sound's: the sound is declared and never arrives.
  std::vector<uint8_t> Feed;
  {
    std::ifstream In(Ts, std::ios::binary);
    const std::vector<uint8_t> All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    ASSERT_EQ(All.size() % 188, 0u);
    std::vector<int> Pids;
    for (size_t K = 0; K + 188 <= All.size(); K += 188) {
      const int Pid = (All[K + 1] & 0x1F) << 8 | All[K + 2];
      if (Pid != 0x101) Feed.insert(Feed.end(), All.begin() + long(K), All.begin() + long(K + 188));
    }
    ASSERT_LT(Feed.size(), All.size());  // the sound's packets were there to drop
  }
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  // A read end of our own that reads nothing: the feeder never writes into a pipe without a reader, and
  // it need not wait for the opening to open the pipe.
  const int Keep = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(Keep, 0);
  const int Fd = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(Fd, 0);
  std::atomic<bool> StopFeeding{false};
  std::atomic<int64_t> Written{0};
  std::thread Feeder([&] {
    // About 90 KB a second, over and over, as a slow live source gives it; a full pipe is waited on (each
    // write is below the pipe's atomic size, so it goes whole or not at all).
    for (size_t At = 0; !StopFeeding;) {
      const size_t Len = 188 * 10;
      if (At + Len > Feed.size()) At = 0;
      const ssize_t N = write(Fd, Feed.data() + At, Len);
      if (N < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (N != ssize_t(Len)) break;
      At += Len;
      Written += int64_t(Len);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(Fd);
  });
  TQxAudioSource Source;
  std::atomic<bool> Done{false};
  bool Opened = true;
  std::thread Opener([&] {
    Opened = Source.OpenThrough("mpegts", Fifo);
    Done = true;
  });
  // Twice what the pipe holds has gone in: the opening has read and is looking.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (Written < 2 * 65536 && !Done && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Done) << Source.Error();
  Source.Stop();
  // The deadline only catches a hang: before a stop was heard, the search went on for many minutes.
  while (!Done && std::chrono::steady_clock::now() < Deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool EndedByStop = Done;
  StopFeeding = true;
  Feeder.join();  // its end closed: an opening still going sees the stream end
  Opener.join();
  close(Keep);
  EXPECT_TRUE(EndedByStop);
  EXPECT_FALSE(Opened);
  EXPECT_NE(Source.Error().find("Stopped"), std::string::npos) << Source.Error();
  EXPECT_FALSE(Source.IsOpen());
}

// A source fed live through a pipe is stopped while it reads and started again: the sound goes on.
TEST(Capture, ASourceStoppedWhileReadingGivesSoundAgainWhenStarted) {
  if (!qvio::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to write the recording";
  qvio::ScopedTempDir Dir;
  const std::string Ts = Dir.Path + "/tone.ts", Fifo = Dir.Path + "/live";
  ASSERT_EQ(qvio::Shell("ffmpeg -y -loglevel error -f lavfi -i sine=frequency=1000:sample_rate=44100:duration=4 "
                        "-c:a mp2 -muxdelay 0 -muxpreload 0 " + Ts), 0);
  std::ifstream In(Ts, std::ios::binary);
  const std::vector<uint8_t> Feed((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(Feed.size(), 188u * 10);
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const int Keep = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(Keep, 0);
  const int Fd = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(Fd, 0);
  std::atomic<bool> StopFeeding{false}, Padding{false};
  std::atomic<int64_t> Written{0};
  // Null packets of the transport stream (PID 0x1FFF).
  std::vector<uint8_t> Nulls(188 * 2, 0xFF);
  for (size_t K = 0; K < Nulls.size(); K += 188) {
    Nulls[K] = 0x47, Nulls[K + 1] = 0x1F, Nulls[K + 2] = 0xFF, Nulls[K + 3] = 0x10;
  }
  // Slowly and over and over, so that the reader mostly waits inside a read, where a Stop finds it.
  std::thread Feeder([&] {
    for (size_t At = 0; !StopFeeding;) {
      const size_t Len = 188 * 2;
      if (At + Len > Feed.size()) At = 0;
      const ssize_t N = write(Fd, Padding ? Nulls.data() : Feed.data() + At, Len);
      if (N < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (N != ssize_t(Len)) break;
      if (!Padding) At += Len;
      Written += int64_t(Len);
      std::this_thread::sleep_for(std::chrono::milliseconds(Padding ? 1 : 10));
    }
    close(Fd);
  });
  TQxAudioSource Source;
  std::atomic<int> Blocks{0};
  std::atomic<bool> StopInHandler{false}, CloseInHandler{false};
  Source.OnAudio = [&](const AVFrame*) {
    ++Blocks;
    if (StopInHandler) Source.Stop();
    if (CloseInHandler) {
      Source.Close();
      EXPECT_FALSE(Source.OpenThrough("mpegts", Fifo));  // not from its own handler
    }
  };
  const bool Opened = Source.OpenThrough("mpegts", Fifo);
  EXPECT_TRUE(Opened) << Source.Error();
  bool Again = false, PaddingStopped = false, HandlerStopped = false;
  if (Opened) {
    Source.Start();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Blocks >= 10; }));
    Source.Stop();
    const int Before = Blocks;
    Source.Start();
    Again = qvtest::WaitUntil([&] { return Blocks >= Before + 10; });
    // Only padding comes now, as from a live muxer whose input paused: bytes for ever and no sound. A Stop
    // still ends the read.
    Padding = true;
    const int64_t From = Written;
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Written >= From + 65536 * 2; }));
    std::atomic<bool> Stopped{false};
    std::thread Stopper([&] {
      Source.Stop();
      Stopped = true;
    });
    PaddingStopped = qvtest::WaitUntil([&] { return bool(Stopped); });
    if (!PaddingStopped) StopFeeding = true;  // the pipe's end lets the hung read go
    Stopper.join();
    // A handler may stop its own source.
    Padding = false;
    StopInHandler = true;
    const int AtStart = Blocks;
    Source.Start();
    HandlerStopped = qvtest::WaitUntil([&] { return Blocks > AtStart; });
    Source.Stop();
    // And close it: closed once its read has ended.
    StopInHandler = false;
    CloseInHandler = true;
    const int AtClose = Blocks;
    Source.Start();
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Blocks > AtClose; }));
    Source.Start();  // the owner starts it again at once: the close from the handler wins, and nothing reads
    Source.Stop();   // waits for the read to end
    EXPECT_FALSE(Source.IsOpen());
  }
  StopFeeding = true;
  Feeder.join();
  Source.Close();
  close(Keep);
  EXPECT_TRUE(Again) << "no sound after the source was started again";
  EXPECT_TRUE(PaddingStopped) << "a Stop waited on a source sending only padding";
  EXPECT_TRUE(HandlerStopped);
}
