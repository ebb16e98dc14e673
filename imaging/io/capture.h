#pragma once
// Video capture devices through Video4Linux2: which devices there are, the formats each offers, and
// single frames taken from one, converted to 24-bit colour by the V4L2 conversion library.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TQxBitmap;
class TQxVideoFormat;

struct TQxCaptureDeviceInfo {
  std::string Path;     // "/dev/video0"
  std::string Name;     // the card's name
  std::string Driver;
  std::string BusInfo;
};

// The video capture devices under Dir, in name order; empty when there are none.
std::vector<TQxCaptureDeviceInfo> QxCaptureDevices(const std::string& Dir = "/dev");
// The media-subtype name of a V4L2 pixel format ("YUY2" for YUYV, "MJPG", "RGB24", ...); empty when
// the table has no name for it.
std::string QxV4L2FormatName(uint32_t PixelFormat);
// A V4L2 video standard set as the bit mask of the video standard names (QxVideoStandardNames).
uint32_t QxV4L2StandardMask(uint64_t Standards);

// An ioctl on one V4L2 device: the device's own, or a stand-in where no device can be had.
using TQxV4L2Ioctl = std::function<int(unsigned long Request, void* Arg)>;
// Routes a TV tuner's sound to the device's sound output: of the audio inputs that belong to the tuner's
// video input the last is selected, and the sound is unmuted where the device has a mute control. False,
// with Error saying why, when the device has no tuner, the tuner no sound, the tuner is not the video
// input in use (a device's sound follows its video input), or the device refuses.
bool QxRouteTunerAudio(const TQxV4L2Ioctl& Ioctl, std::string& Error);

// The calls made on an open V4L2 device: the device's own, or a stand-in where no device can be had.
class TQxV4L2Port {
 public:
  virtual ~TQxV4L2Port() = default;
  virtual int Ioctl(unsigned long Request, void* Arg) = 0;
  // >0 a frame is ready, 0 none came within TimeoutMs, <0 waiting failed (errno says why).
  virtual int Wait(int TimeoutMs) = 0;
  // One frame into Buffer; the bytes read, or -1 with errno set.
  virtual long Read(void* Buffer, size_t Size) = 0;
  // The device's own time of the frame Read gave last, in 100-nanosecond units on a clock of the device's;
  // INT64_MIN when the device gives none (the read path of the system's devices gives none).
  virtual int64_t FrameTime() { return INT64_MIN; }
  // The reader's clock, by which a frame's arrival is timed; a stand-in may keep a clock of its own.
  virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
};
// Stand-in devices: while a maker is set, opening a path asks it first, and a port it gives takes the
// device's place; nullptr (and an empty maker) leaves the path to the system's devices.
using TQxV4L2StandIn = std::function<std::unique_ptr<TQxV4L2Port>(const std::string& Path)>;
void QxSetV4L2StandIn(TQxV4L2StandIn Maker);

class TQxV4L2Capture {
 public:
  TQxV4L2Capture() = default;
  ~TQxV4L2Capture();
  TQxV4L2Capture(const TQxV4L2Capture&) = delete;
  TQxV4L2Capture& operator=(const TQxV4L2Capture&) = delete;

  // False, with Error saying why, when Path is missing or is not a video capture device.
  bool Open(const std::string& Path);
  void Close();
  bool IsOpen() const { return FPort != nullptr; }
  const std::string& Error() const { return FError; }

  // One entry per pixel format and frame size the device offers.
  void Formats(std::vector<std::unique_ptr<TQxVideoFormat>>& Out);
  // The format frames arrive in.
  bool CurrentFormat(int32_t& Width, int32_t& Height, std::string& Name);
  // The names of the device's video inputs, in the device's order.
  void Inputs(std::vector<std::string>& Out);
  // Frames per second as Num/Den; both left as they were when the device does not say.
  void FrameRate(int32_t& Num, int32_t& Den);
  // Whether the device has a TV tuner, and its sound routed as QxRouteTunerAudio does.
  bool HasTuner();
  bool RouteTunerAudio();
  // Waits at most TimeoutMs for a frame and copies it into Bitmap as qx24RGB.
  bool Grab(TQxBitmap& Bitmap, int TimeoutMs = 5000);
  // Of the frame Grab took last: the device's own time of it (INT64_MIN when the device gives none), and
  // whether it was ready before Grab began waiting, queued by a device that nobody read for a while (so
  // that when Grab returned tells nothing of when it was taken).
  int64_t LastFrameTime() const { return FLastTime; }
  bool LastFrameQueued() const { return FLastQueued; }
  // When the frame Grab gave last arrived, by the device's reader clock.
  std::chrono::steady_clock::time_point LastFrameArrived() const { return FLastArrived; }
  // The time now on that clock (the port's, which any thread may ask while another grabs).
  std::chrono::steady_clock::time_point Now() const { return FPort ? FPort->Now() : std::chrono::steady_clock::now(); }

 private:
  bool SetRgbFormat();
  std::unique_ptr<TQxV4L2Port> FPort;
  std::string FError;
  bool FRgbSet = false;
  int64_t FLastTime = INT64_MIN;
  bool FLastQueued = false;
  std::chrono::steady_clock::time_point FLastArrived;
  uint32_t FWidth = 0, FHeight = 0, FBytesPerLine = 0, FSizeImage = 0;
};
