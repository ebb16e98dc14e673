// Frames of video files and capture devices. TQxDirectShow opens a media file (or a Video4Linux2 capture
// device), seeks by frame or by media time and copies the current frame into a TQxBitmap; the work is
// done by the FFmpeg libraries.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/io/capture_audio.h"
#include "platform/base/types.h"
#include "platform/ui/component.h"

class TBitmap;
class TCanvas;
class TQxBitmap;
class TQxView;
class TQxV4L2Capture;
class TQxCaptureWriter;

// A 128-bit identifier of a video format, in the usual field layout.
struct TQxGUID {
  uint32_t D1;
  uint16_t D2, D3;
  uint8_t D4[8];
  friend bool operator==(const TQxGUID&, const TQxGUID&) = default;
};

// The identifier of a four-character video format code.
TQxGUID QxFourCCGUID(const char (&Code)[5]);
// The name of a video format identifier ("RGB24", "MJPG", ...); empty for one outside the table.
std::string QxMediaSubtypeName(const TQxGUID& Subtype);
// The names of the video standards in Mask, separated by single blanks ("" for none).
std::string QxVideoStandardNames(uint32_t Mask);

// Sends the media libraries' messages to the debug log instead of stderr (once per process).
void QxRouteMediaLog();

// How long AvgTimePerFrame waits for the frames of a device that states no rate, and how old the frames
// it measures may be (1000 ms); tests shorten it.
void QxSetFrameTimeBound(std::chrono::milliseconds Bound);

// Whether the file starts as one of the video containers opened for frames (AVI, MPEG, ASF, QuickTime/MP4):
// a cheap look at its first bytes, so that other files never reach the media libraries.
bool QxLooksLikeVideo(const std::string& FileName);

struct AVFormatContext;
// Opens a video file for the media libraries: the file protocol and the video containers only. False when
// they do not take it.
bool QxOpenMediaInput(AVFormatContext** Fmt, const std::string& FileName);

// One capture format of a device.
class TQxVideoFormat : public TObject {
 public:
  std::string ClassName() const override { return "TQxVideoFormat"; }
  std::string FormatName;
  int32_t BitRate = 0;
  std::string VideoStandards;
  int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0, WidthGranularity = 0, HeightGranularity = 0;
};

// Messages to the view window: a new frame, a graph event (lParam: the TQxDirectShow).
inline constexpr uint32_t QX_DSHOW_NEWFRAME = 0x0400 + 7001;
inline constexpr uint32_t QX_DSHOW_EVENT = 0x0400 + 7002;

class TQxDirectShow : public TObject {
 public:
  TQxDirectShow();
  ~TQxDirectShow() override;
  std::string ClassName() const override { return "TQxDirectShow"; }

  // ---- configuration, before Connect
  std::string SourceMediaFile;
  // A capture device such as "/dev/video0" (or its card's name, as VideoInputs gives it), used when no media
  // file is set; empty takes the first capture device there is.
  std::string VideoCaptureDevice;
  // False: no video device is opened, and the sound of AudioCaptureDevice alone is captured (into the
  // capture file when one is set). Used when no media file is set.
  bool CaptureVideo = true;
  bool GrabFrames = false;
  // Frames of more pixels than this are refused (the picture readers' limit).
  int64_t MaxPixels = int64_t(1) << 30;
  // The capture output file: a running file or device writes every frame it takes to it, at the time it
  // was taken. Its extension, ".avi" or ".asf" in any case, chooses the container; VideoCompressor names
  // the video encoder ("" is uncompressed 24-bit colour in AVI and the container's usual codec in ASF).
  // Connect fails, with LastError saying why, when the file cannot be written; Run starts writing (a new
  // file after a Stop), Pause holds it, Stop and Disconnect complete it. The file appears under its name
  // only once complete; when completing fails LastError says why and nothing is left behind.
  std::string CaptureOutputFile;
  std::string VideoCompressor;
  // Sound. AudioCaptureDevice names an audio capture device ("alsa:default", "pulse:default",
  // "lavfi:sine"...; see capture_audio.h and AudioInputs); Connect fails, with LastError saying why, when
  // it cannot be opened. While a capture file is written its sound goes into the file beside the picture,
  // encoded by AudioCompressor ("" is 16-bit PCM in AVI and the container's usual codec in ASF). A media
  // file captured without such a device brings its own sound track when AudioCompressor names an encoder
  // (the sound at the times of the frames written; without one the file holds the picture alone). With
  // RenderAudio a running media file plays its sound track on AudioRenderDevice, and a running capture
  // device (or sound alone) the sound of AudioCaptureDevice.
  // A DVD to play instead of a file or device: a DVD folder (holding VIDEO_TS), an image or a drive,
  // "default" for the system's drive. Connect then sets RenderVideo and plays the disc's program from its
  // first-play chain, its sound on AudioRenderDevice as a file's with RenderAudio, and the subpictures
  // (subtitles) of the stream its navigator selects over the picture; on failure LastError says why ("No
  // DVD drive is present ..." without a drive).
  std::string DvdPath;
  // The clock a playing file keeps time by: 0 the default and 2 to 6 the system's steady clock (a capture
  // device's frames keep the device's own time, and no renderer or sound device here offers a clock of its
  // own), 1 and above 6 none, so that frames go out as fast as they are decoded. A file that falls behind
  // its clock by more than ClockErrorTolerance milliseconds (when >= 0) follows the clock from there on
  // instead of hurrying to catch up.
  uint8_t ReferenceClock = 0;
  int32_t ClockErrorTolerance = -1;
  std::string AudioCaptureDevice;
  std::string AudioCompressor;
  bool RenderAudio = false;
  std::string AudioRenderDevice = "default";
  // Whether a sound track is being played.
  bool PlayingAudio() const { return FAudioPlayer.Playing(); }
  // Whether a capture file is open, and the frames written to the current or last one.
  bool Capturing() const;
  int64_t CapturedFrames() const;
  // The sound written to the current or last capture file so far, 100-nanosecond units.
  int64_t CapturedSound() const;

  // Opens the file or the device; on failure Connected stays false and LastError says why ("No video
  // capture device: ..." when there is none).
  void Connect();
  void Disconnect();
  bool Connected() const;
  std::string LastError() const { return FLastError; }

  // 0 stopped, 1 paused, 2 running. A running capture device with GrabFrames and a notification view, or
  // with a capture file, takes frames on a thread of its own and posts the frame message to the view for
  // each one while PostFrames is set; otherwise frames are taken on request. Run on a running graph (also
  // one whose file has played out) does nothing.
  void Run();
  void Pause();
  void Stop();
  int32_t State() const { return FState; }

  // 0 none, 1 frame, 2 byte, 3 sample, 4 field, 5 media time (100-nanosecond units); only frame and
  // media time are offered by files, other indexes change nothing.
  void SetTimeFormat(int32_t Index);
  int32_t GetTimeFormat() const { return FTimeFormat; }
  int64_t Duration();
  int64_t Position();
  // Seeks to Value in the current time format; the frame found there becomes the current one.
  void SetPosition(int64_t Value);

  void GetVideoFormat(int32_t& Width, int32_t& Height, std::string& FormatName);
  // 100-nanosecond units. When the file or device does not state its frame rate, the time between two
  // frames is measured: from the positions of a playing file, from the frames a running device sent in
  // the last second (waiting a second at most for two of them), otherwise by decoding on from the current
  // frame (which stays the current one) or taking two frames from the device within a second. A device's
  // frames are measured by the times the device gave them; where it gives none, by when they arrived,
  // leaving out frames it had queued while nobody read (they arrive back to back). 0 when there are not
  // two frames to measure; for a device LastError then says the time cannot be known.
  int64_t AvgTimePerFrame();
  // The current frame into Bitmap as 24-bit RGB. With RenderVideo the frame shown replaces Bitmap's
  // pixels and, with KeepSize, is resampled back to Bitmap's former size; then, with GrabFrames (or
  // without RenderVideo), CopySampleTo takes the frame at its own size. False when there is no frame.
  bool GrabFrame(TQxBitmap* Bitmap, bool KeepSize);
  // A sample into Bitmap, which becomes qx24RGB of the frame's size (moved to memory first when it lives in
  // the temporary file). Buffer, when given, is a sample as a grabber hands it over: a bottom-up 24-bit
  // DIB of the connected frame size, rows padded to 4 bytes, Size bytes long; false, with LastError
  // saying so, when it is shorter than one frame. Without Buffer the current frame is taken.
  bool CopySampleTo(const uint8_t* Buffer, size_t Size, TQxBitmap* Bitmap);

  // The names of the video capture devices (their cards' names, which VideoCaptureDevice takes as well as
  // a path), of the audio capture devices (as AudioCaptureDevice takes them), and of the video and audio
  // encoders a capture file can be written with; each list is made when it is first asked for.
  const std::vector<std::string>& VideoInputs();
  const std::vector<std::string>& AudioInputs();
  const std::vector<std::string>& VideoCodecs();
  const std::vector<std::string>& AudioCodecs();

  // Video shown in the notification view: RepaintVideo draws the latest frame, SetVideoPosition says which
  // part of the frame goes where. A running file or device with RenderVideo (or GrabFrames) and a view, or
  // with a capture file, plays on a thread of its own and posts the frame message for every frame.
  bool RenderVideo = false;
  void SetVideoPosition(const TRect& Source, const TRect& Destination);
  // The size of the video's frames; false when it is not known.
  bool GetNativeVideoSize(int32_t& Width, int32_t& Height);
  // Draws the latest frame on the view's window canvas (its origin and clip region apply) while paused or
  // running.
  void RepaintVideo(TCanvas* Target);

  // Formats a capture device offers (left empty for files).
  std::vector<std::unique_ptr<TQxVideoFormat>> VideoFormats;
  void FillVideoFormats();
  void ClearVideoFormats() { VideoFormats.clear(); }
  // The names of a capture device's video inputs ("Composite", "S-Video", "Television", ...); empty for
  // files.
  std::vector<std::string> CrossbarInputs;
  void FillCrossbarInputs();
  // Routes the capture device's TV tuner sound (Connect does it when the device has a tuner). False, with
  // LastError saying why, without a device or tuner or when the device refuses.
  bool RouteTunerAudio();

  // The view told about frames (FrameMessage) and capture events (EventMessage); lParam is this object.
  void SetNotifyWindow(TQxView* Window, uint32_t FrameMessage, uint32_t EventMessage);
  // Once SetNotifyWindow returns, no thread of the player posts to the window it replaced: a view that goes
  // sets nullptr first.
  TQxView* NotifyWindow() const;
  // Cleared by the view while it handles a frame message, so that frames arriving meanwhile are not queued.
  std::atomic<bool> PostFrames{true};
  // Sets PostFrames again; a frame that arrived while it was clear is told now, so that the view does not stay
  // on an earlier frame when the player pauses or stops.
  void ResumeFramePosts();
  // True while Object is a capture object that has not been destroyed: a posted message may outlive it.
  static bool IsAlive(const void* Object);

 private:
  void StopGrabbing();
  bool OpenAudioCapture();
  struct TImpl;
  void ConnectDvd();
  bool OpenVideoDecoder(TImpl& Into, const std::string& Url);
  void StartAudio();
  std::unique_ptr<TQxAudioSource> FAudioSource;
  bool FSoundOnly = false;  // connected to an audio capture device alone
  TQxAudioPlayer FAudioPlayer;
  std::unique_ptr<TQxAudioOutput> FAudioOut;  // where a capture device's sound is heard
  void PlayFile();
  bool PrepareCapture();
  void FinishCapture();
  // Writes a frame taken now (a device) or at its own time (a file) to the capture file.
  void CaptureFrame(TQxBitmap& Frame);
  std::unique_ptr<TQxCaptureWriter> FWriter;
  // A media file's own sound on its way into the capture file, and where it has been read to (the file's
  // own time, 100-nanosecond units; INT64_MIN before the first frame).
  std::unique_ptr<TQxSoundTrack> FFileSound;
  int64_t FFileSoundNext = INT64_MIN;
  // The file's time (100-nanosecond units) the sound being written is counted from. After the picture's times
  // went back (recordings joined end to end) the sound under the old clock keeps the old one until a block
  // starts below FSoundSwitchBelow, from where it takes FSoundNewOrigin.
  int64_t FSoundOrigin = 0, FSoundNewOrigin = 0, FSoundSwitchBelow = INT64_MIN;
  // Where the last block of sound written ends (the file's time), and the capture time from which the
  // sound has waited for the picture where its own clock went back first (INT64_MIN: it does not wait).
  int64_t FSoundEnd = INT64_MIN, FSoundHeldSince = INT64_MIN;
  int64_t FCaptureElapsed = 0;  // running time of the capture before the last Run, 100-nanosecond units
  std::chrono::steady_clock::time_point FRunStart;
  int64_t FCaptureStartTs = 0;
  bool FHaveCaptureStart = false;
  // The file's time of the last frame captured, and whether a seek came since (a jump then is no break).
  int64_t FCapturePrevTs = 0;
  std::atomic<bool> FCaptureSeeked{false};
  // Whether the file's sound being captured runs on from the last frame captured to Until without jumping
  // with the picture to its new time Picture (the file's times, 100-nanosecond units), writing it as it goes.
  bool FileSoundRunsOn(int64_t Until, int64_t Picture);
  bool CopyCurrentFrame(TQxBitmap* Bitmap);
  // The current frame as qx24RGB: the latest one while a thread takes frames, else the decoder's or the
  // device's.
  bool TakeFrame(TQxBitmap& Out);
  int64_t MeasureFrameTime();
  std::unique_ptr<std::vector<std::string>> FVideoInputs, FAudioInputs, FVideoCodecs, FAudioCodecs;
  TRect FVideoSource, FVideoDest;
  std::unique_ptr<TQxV4L2Capture> FCapture;
  // The window and its messages, under FNotifyLock: set on the GUI thread, posted to from the player's and
  // the grabber's threads, which hold the lock while they post.
  mutable std::mutex FNotifyLock;
  TQxView* FNotifyWindow = nullptr;
  uint32_t FFrameMessage = QX_DSHOW_NEWFRAME, FEventMessage = QX_DSHOW_EVENT;
  // Tells the window of a new frame (while PostFrames is set) or of an event, when there is a window. A frame
  // held back meanwhile is told before an event, which would otherwise come before the last frame.
  void Notify(bool Frame);
  std::atomic<bool> FFrameHeldBack{false};
  std::thread FGrabber;
  std::atomic<bool> FGrabbing{false};
  std::mutex FLatestLock;
  // Held by the play thread while it decodes, and by the questions about the decoder's state.
  mutable std::mutex FDecodeLock;
  std::unique_ptr<TQxBitmap> FLatest;
  // The latest frames of a running capture device (under FLatestLock), oldest first: when each arrived by
  // the device's reader clock (which also lets old ones go), its own time from the device (INT64_MIN: none)
  // and whether it had been queued before it was read.
  struct TArrival {
    std::chrono::steady_clock::time_point Arrived;
    int64_t DeviceTime;
    bool Queued;
  };
  std::deque<TArrival> FArrivals;
  // When the running device's reader last had to wait for a frame, once it had read its first, whether a
  // frame came or not, by the same clock (under FLatestLock): a reader that has not waited of late reads
  // slower than the device.
  bool FReaderWaited = false;
  std::chrono::steady_clock::time_point FLastWait;

  std::unique_ptr<TImpl> F;
  std::string FLastError;
  int32_t FState = 0;
  int32_t FTimeFormat = 5;
};
