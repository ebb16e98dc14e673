#include "imaging/io/capture.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <mutex>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/media_frames.h"

namespace {

// ioctl through the conversion library, retried when a signal interrupts it.
int Xioctl(int Fd, unsigned long Request, void* Arg) {
  int r;
  do {
    r = v4l2_ioctl(Fd, Request, Arg);
  } while (r == -1 && errno == EINTR);
  return r;
}

// Stops at the first NUL or after N bytes, so a name that fills its whole fixed field, with no
// terminator, still ends inside the field.
std::string Text(const uint8_t* S, size_t N) {
  size_t n = 0;
  while (n < N && S[n]) ++n;
  return std::string(reinterpret_cast<const char*>(S), n);
}

bool IsCaptureDevice(const v4l2_capability& Cap) {
  // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone while capabilities covers
  // the whole driver, so a driver's non-capture node is not mistaken for a capture one.
  const uint32_t caps = (Cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? Cap.device_caps : Cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

// Opens Path when it is a video capture device: asked directly first, so that other files are turned
// away before the conversion library takes the descriptor. -1 otherwise, Cap filled on success.
int OpenCaptureDevice(const std::string& Path, v4l2_capability& Cap) {
  struct stat st;
  // Only character devices go on to open, so an ordinary file under a matching name is turned away
  // before any ioctl.
  if (::stat(Path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
  // O_NONBLOCK makes a read with no finished frame fail with EAGAIN instead of blocking; Grab
  // waits with select and then retries.
  const int fd = ::open(Path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int r;
  do {
    r = ::ioctl(fd, VIDIOC_QUERYCAP, &Cap);
  } while (r == -1 && errno == EINTR);
  if (r != 0 || !IsCaptureDevice(Cap)) {
    ::close(fd);
    return -1;
  }
  // On success the library owns the descriptor and v4l2_close releases it; on failure the raw
  // descriptor is closed here so it does not leak.
  const int v = v4l2_fd_open(fd, 0);
  if (v < 0) ::close(fd);
  return v;
}

// A device of the system, through the conversion library.
class TDevicePort : public TQxV4L2Port {
 public:
  explicit TDevicePort(int Fd) : FFd(Fd) {}
  // The port owns its descriptor, so destroying it (Close, or a reopen) closes the device.
  ~TDevicePort() override { v4l2_close(FFd); }
  int Ioctl(unsigned long Request, void* Arg) override { return Xioctl(FFd, Request, Arg); }
  int Wait(int TimeoutMs) override {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(FFd, &set);
    // Splits milliseconds into seconds and microseconds, e.g. 1500 gives {1, 500000}.
    timeval tv{TimeoutMs / 1000, (TimeoutMs % 1000) * 1000};
    return select(FFd + 1, &set, nullptr, nullptr, &tv);
  }
  long Read(void* Buffer, size_t Size) override { return v4l2_read(FFd, Buffer, Size); }

 private:
  int FFd;
};

std::mutex StandInLock;
// Built on first call, so it exists before any use whatever the order of static initialisation;
// every reader and writer holds StandInLock.
TQxV4L2StandIn& StandIn() {
  static TQxV4L2StandIn Maker;
  return Maker;
}

}  // namespace

void QxSetV4L2StandIn(TQxV4L2StandIn Maker) {
  std::lock_guard<std::mutex> Lock(StandInLock);
  StandIn() = std::move(Maker);
}

std::vector<TQxCaptureDeviceInfo> QxCaptureDevices(const std::string& Dir) {
  std::vector<std::string> paths;
  if (DIR* d = opendir(Dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "video", 5) == 0) paths.push_back(Dir + "/" + e->d_name);
    closedir(d);
  }
  // A plain string sort, so "/dev/video10" comes before "/dev/video2".
  std::sort(paths.begin(), paths.end());
  std::vector<TQxCaptureDeviceInfo> out;
  for (const std::string& p : paths) {
    v4l2_capability cap{};
    const int fd = OpenCaptureDevice(p, cap);
    if (fd < 0) continue;
    out.push_back({p, Text(cap.card, sizeof cap.card), Text(cap.driver, sizeof cap.driver),
                   Text(cap.bus_info, sizeof cap.bus_info)});
    // The descriptor is needed only for the capability query.
    v4l2_close(fd);
  }
  return out;
}

std::string QxV4L2FormatName(uint32_t PixelFormat) {
  switch (PixelFormat) {
    // Several V4L2 codes share one name: BGR24 and RGB24 both give "RGB24", BGR32 and XBGR32 both
    // give "RGB32".
    case V4L2_PIX_FMT_YUYV: return "YUY2";
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24: return "RGB24";
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32: return "RGB32";
    case V4L2_PIX_FMT_ABGR32: return "ARGB32";
    case V4L2_PIX_FMT_RGB565: return "RGB565";
    case V4L2_PIX_FMT_RGB555: return "RGB555";
    case V4L2_PIX_FMT_YUV420: return "IYUV";
    default: break;
  }
  // An unlisted format's four code bytes, least significant first, make a NUL-terminated
  // four-character code that is looked up as a media subtype.
  const char code[5] = {static_cast<char>(PixelFormat & 0xFF), static_cast<char>((PixelFormat >> 8) & 0xFF),
                        static_cast<char>((PixelFormat >> 16) & 0xFF), static_cast<char>((PixelFormat >> 24) & 0xFF), 0};
  return QxMediaSubtypeName(QxFourCCGUID(code));
}

uint32_t QxV4L2StandardMask(uint64_t Standards) {
  // Each V4L2 standard bit present sets its mask bit, and standards missing from the table are
  // dropped, e.g. PAL_B | PAL_I gives 0x10 | 0x100 = 0x110.
  static const std::pair<uint64_t, uint32_t> map[] = {
      {V4L2_STD_NTSC_M, 0x1},        {V4L2_STD_NTSC_M_JP, 0x2},     {V4L2_STD_NTSC_443, 0x4},
      {V4L2_STD_PAL_B, 0x10},        {V4L2_STD_PAL_D, 0x20},        {V4L2_STD_PAL_H, 0x80},
      {V4L2_STD_PAL_I, 0x100},       {V4L2_STD_PAL_M, 0x200},       {V4L2_STD_PAL_N, 0x400},
      {V4L2_STD_PAL_60, 0x800},      {V4L2_STD_SECAM_B, 0x1000},    {V4L2_STD_SECAM_D, 0x2000},
      {V4L2_STD_SECAM_G, 0x4000},    {V4L2_STD_SECAM_H, 0x8000},    {V4L2_STD_SECAM_K, 0x10000},
      {V4L2_STD_SECAM_K1, 0x20000},  {V4L2_STD_SECAM_L, 0x40000},   {V4L2_STD_SECAM_LC, 0x80000},
      {V4L2_STD_PAL_Nc, 0x100000}};
  uint32_t m = 0;
  for (auto [v4l, mask] : map)
    if (Standards & v4l) m |= mask;
  return m;
}

TQxV4L2Capture::~TQxV4L2Capture() { Close(); }

bool TQxV4L2Capture::Open(const std::string& Path) {
  // Closing first drops any earlier port and the stored RGB setting, so a reopened object starts
  // afresh.
  Close();
  FError.clear();
  {
    std::lock_guard<std::mutex> Lock(StandInLock);
    // The maker runs while StandInLock is held, so it must not call QxSetV4L2StandIn. When it
    // gives nullptr, the path goes on to the system's devices.
    if (StandIn() && (FPort = StandIn()(Path))) return true;
  }
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0) {
    FError = "No video capture device: " + Path + " does not exist";
    return false;
  }
  v4l2_capability cap{};
  // Cleared so that only open's own failures (EACCES, EBUSY) produce the "cannot be opened"
  // message; every other failure reads as "not a video capture device".
  errno = 0;
  const int Fd = OpenCaptureDevice(Path, cap);
  if (Fd < 0) {
    FError = errno == EACCES || errno == EBUSY
                 ? "The video capture device " + Path + " cannot be opened: " + std::strerror(errno)
                 : Path + " is not a video capture device";
    return false;
  }
  FPort = std::make_unique<TDevicePort>(Fd);
  return true;
}

void TQxV4L2Capture::Close() {
  FPort.reset();
  FRgbSet = false;
}

void TQxV4L2Capture::Formats(std::vector<std::unique_ptr<TQxVideoFormat>>& Out) {
  Out.clear();
  if (!FPort) return;
  std::string standards;
  v4l2_std_id std = 0;
  // When the device reports no video standard, the call fails and every entry gets an empty
  // standards string.
  if (FPort->Ioctl(VIDIOC_G_STD, &std) == 0) standards = QxVideoStandardNames(QxV4L2StandardMask(std));
  // A device may list thousands of sizes; a few hundred entries are plenty for a chooser.
  constexpr size_t MaxEntries = 512;
  // Format indexes rise until VIDIOC_ENUM_FMT fails, with at most 256 formats and MaxEntries
  // entries in all.
  for (uint32_t i = 0; i < 256 && Out.size() < MaxEntries; ++i) {
    v4l2_fmtdesc fd{};
    fd.index = i;
    fd.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (FPort->Ioctl(VIDIOC_ENUM_FMT, &fd) != 0) break;
    const std::string name = QxV4L2FormatName(fd.pixelformat);
    auto add = [&](int32_t MinW, int32_t MinH, int32_t MaxW, int32_t MaxH, int32_t GW, int32_t GH) {
      auto f = std::make_unique<TQxVideoFormat>();
      f->FormatName = name;
      f->VideoStandards = standards;
      f->MinWidth = MinW, f->MinHeight = MinH, f->MaxWidth = MaxW, f->MaxHeight = MaxH;
      f->WidthGranularity = GW, f->HeightGranularity = GH;
      Out.push_back(std::move(f));
    };
    bool any = false;
    for (uint32_t k = 0; k < 1024 && Out.size() < MaxEntries; ++k) {
      v4l2_frmsizeenum fs{};
      fs.index = k;
      fs.pixel_format = fd.pixelformat;
      if (FPort->Ioctl(VIDIOC_ENUM_FRAMESIZES, &fs) != 0) break;
      any = true;
      // A discrete size gives one entry with min equal to max and granularity 0. A stepwise or
      // continuous range is a single entry at index 0 in V4L2, so the loop ends after it.
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        add(fs.discrete.width, fs.discrete.height, fs.discrete.width, fs.discrete.height, 0, 0);
      } else {
        add(fs.stepwise.min_width, fs.stepwise.min_height, fs.stepwise.max_width, fs.stepwise.max_height,
            fs.stepwise.step_width, fs.stepwise.step_height);
        break;
      }
    }
    // No size came back at index 0, so the format gets the currently set size as its single entry.
    if (!any) {
      // No size list: the size set now is the one offered.
      v4l2_format f{};
      f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (FPort->Ioctl(VIDIOC_G_FMT, &f) == 0) add(f.fmt.pix.width, f.fmt.pix.height, f.fmt.pix.width, f.fmt.pix.height, 0, 0);
    }
  }
}

bool TQxV4L2Capture::CurrentFormat(int32_t& Width, int32_t& Height, std::string& Name) {
  if (!FPort) return false;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (FPort->Ioctl(VIDIOC_G_FMT, &f) != 0) return false;
  Width = static_cast<int32_t>(f.fmt.pix.width);
  Height = static_cast<int32_t>(f.fmt.pix.height);
  Name = QxV4L2FormatName(f.fmt.pix.pixelformat);
  return true;
}

void TQxV4L2Capture::Inputs(std::vector<std::string>& Out) {
  Out.clear();
  if (!FPort) return;
  for (uint32_t i = 0; i < 64; ++i) {
    v4l2_input in{};
    in.index = i;
    if (FPort->Ioctl(VIDIOC_ENUMINPUT, &in) != 0) break;
    Out.push_back(Text(in.name, sizeof in.name));
  }
}

void TQxV4L2Capture::FrameRate(int32_t& Num, int32_t& Den) {
  if (!FPort) return;
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (FPort->Ioctl(VIDIOC_G_PARM, &p) != 0) return;
  // The device gives the time per frame; the rate is its inverse.
  const v4l2_fract t = p.parm.capture.timeperframe;
  // Zero or out-of-range values leave Num and Den unchanged; e.g. a timeperframe of 1/30 gives Num
  // 30, Den 1.
  if (t.numerator == 0 || t.denominator == 0 || t.denominator > INT32_MAX || t.numerator > INT32_MAX) return;
  Num = static_cast<int32_t>(t.denominator);
  Den = static_cast<int32_t>(t.numerator);
}

bool TQxV4L2Capture::SetRgbFormat() {
  // Set once per open; Close clears the flag. FPort must be open, which Grab checks before
  // calling.
  if (FRgbSet) return true;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (FPort->Ioctl(VIDIOC_G_FMT, &f) != 0) {
    FError = "The capture device does not report its format";
    return false;
  }
  // The conversion library turns whatever the device sends into blue-green-red rows.
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
  f.fmt.pix.field = V4L2_FIELD_ANY;
  // The reply may carry another format; anything but BGR24 means the library cannot convert this
  // device's frames.
  if (FPort->Ioctl(VIDIOC_S_FMT, &f) != 0 || f.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24) {
    FError = "The capture device's frames cannot be converted to colour pictures";
    return false;
  }
  FWidth = f.fmt.pix.width;
  FHeight = f.fmt.pix.height;
  // A stride reported too small or as 0 is raised to width*3: 640 wide gives 1920, and the image
  // size becomes at least 1920*480 = 921600 for 480 rows.
  FBytesPerLine = std::max<uint32_t>(f.fmt.pix.bytesperline, FWidth * 3);
  FSizeImage = std::max<uint32_t>(f.fmt.pix.sizeimage, FBytesPerLine * FHeight);
  if (FWidth == 0 || FHeight == 0 || FWidth > 16384 || FHeight > 16384) {
    FError = "The capture device reports a frame size this library does not take";
    return false;
  }
  FRgbSet = true;
  return true;
}

bool TQxV4L2Capture::Grab(TQxBitmap& Bitmap, int TimeoutMs) {
  if (!FPort) {
    FError = "No video capture device is open";
    return false;
  }
  if (!SetRgbFormat()) return false;
  // Sized to the full image, so one read can hold a whole frame.
  std::vector<uint8_t> buf(FSizeImage);
  // Reset before waiting, so a failed Grab leaves no time from an earlier frame.
  FLastTime = INT64_MIN;
  FLastQueued = false;
  for (bool First = true;; First = false) {
    // A look without waiting first: a frame ready already was queued while nobody read.
    int r = First ? FPort->Wait(0) : 0;
    if (First) FLastQueued = r > 0;
    if (r <= 0) r = FPort->Wait(TimeoutMs);
    if (r == -1 && errno == EINTR) continue;
    if (r <= 0) {
      FError = r == 0 ? "The capture device sent no frame in time" : std::string("Waiting for a frame failed: ") + std::strerror(errno);
      return false;
    }
    const ssize_t n = FPort->Read(buf.data(), buf.size());
    // select can report the device ready before a whole frame can be read; the loop goes back to
    // waiting.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // The least a frame may hold: every row but the last at full stride, plus the last row's
    // pixels. At 640x480 with stride 1920 that is 1920*479 + 1920 = 921600. A negative n also
    // fails here.
    if (n < static_cast<ssize_t>(static_cast<size_t>(FBytesPerLine) * (FHeight - 1) + FWidth * 3)) {
      FError = n < 0 ? std::string("Reading a frame failed: ") + std::strerror(errno) : "The capture device sent a short frame";
      return false;
    }
    // TDevicePort does not override FrameTime, so a system device gives INT64_MIN here.
    FLastTime = FPort->FrameTime();
    FLastArrived = FPort->Now();
    break;
  }
  if (!Bitmap.Allocate(static_cast<int32_t>(FWidth), static_cast<int32_t>(FHeight), TQxPixelFormat::qx24RGB)) {
    FError = "Not enough memory for the frame";
    return false;
  }
  // Only width*3 bytes of each row are copied, which drops any padding the stride adds.
  for (uint32_t y = 0; y < FHeight; ++y)
    std::memcpy(Bitmap.Scanline(static_cast<int32_t>(y)), buf.data() + static_cast<size_t>(y) * FBytesPerLine, FWidth * 3);
  return true;
}

// ---- TV tuner sound ---------------------------------------------------------------------------------------

bool QxRouteTunerAudio(const TQxV4L2Ioctl& Ioctl, std::string& Error) {
  // The zeroed struct asks for tuner index 0.
  v4l2_tuner Tuner{};
  if (Ioctl(VIDIOC_G_TUNER, &Tuner) != 0) {
    Error = "No TV tuner on the capture device";
    return false;
  }
  // The video input the tuner feeds, and the audio inputs that go with it.
  bool Found = false;
  v4l2_input TunerInput{};
  // When several inputs are tuners, the last one listed is used.
  for (uint32_t I = 0; I < 64; ++I) {
    v4l2_input In{};
    In.index = I;
    if (Ioctl(VIDIOC_ENUMINPUT, &In) != 0) break;
    if (In.type == V4L2_INPUT_TYPE_TUNER) {
      TunerInput = In;
      Found = true;
    }
  }
  // audioset is a bit mask of the audio input indexes that belong to this video input.
  if (!Found || TunerInput.audioset == 0) {
    Error = "The TV tuner has no sound input";
    return false;
  }
  int Current = -1;
  // Sound follows the selected video input, so routing is refused unless the tuner's input is the
  // current one.
  if (Ioctl(VIDIOC_G_INPUT, &Current) != 0 || Current != static_cast<int>(TunerInput.index)) {
    Error = "The TV tuner is not the capture device's video input, so its sound cannot be routed";
    return false;
  }
  int Last = -1;
  for (uint32_t I = 0; I < 32; ++I) {
    v4l2_audio A{};
    A.index = I;
    if (Ioctl(VIDIOC_ENUMAUDIO, &A) != 0) break;
    // E.g. audioset 0b0110 with audio inputs 0 to 3 listed gives Last = 2.
    if (TunerInput.audioset & (1u << A.index)) Last = static_cast<int>(A.index);
  }
  if (Last < 0) {
    Error = "The TV tuner has no sound input";
    return false;
  }
  v4l2_audio Route{};
  Route.index = static_cast<uint32_t>(Last);
  if (Ioctl(VIDIOC_S_AUDIO, &Route) != 0) {
    Error = "The capture device refused to route the TV tuner's sound";
    return false;
  }
  // A device without a mute control plays its sound as it is.
  v4l2_control Mute{};
  Mute.id = V4L2_CID_AUDIO_MUTE;
  Mute.value = 0;
  // EINVAL means the device has no mute control, which counts as success; any other error fails.
  if (Ioctl(VIDIOC_S_CTRL, &Mute) != 0 && errno != EINVAL) {
    Error = "The capture device refused to unmute the TV tuner's sound";
    return false;
  }
  return true;
}

bool TQxV4L2Capture::HasTuner() {
  v4l2_tuner Tuner{};
  // With no port the check stops at FPort and no ioctl is made.
  return FPort && FPort->Ioctl(VIDIOC_G_TUNER, &Tuner) == 0;
}

bool TQxV4L2Capture::RouteTunerAudio() {
  if (!FPort) {
    FError = "No video capture device is open";
    return false;
  }
  // The lambda uses FPort, which is checked just above, so the routing runs on whichever port is
  // open.
  return QxRouteTunerAudio([this](unsigned long Request, void* Arg) { return FPort->Ioctl(Request, Arg); }, FError);
}
