#pragma once
// The capture output file: frames taken from a playing video or a capture device, encoded and written to
// an AVI or ASF file by the media libraries. The file is written under a temporary name beside the target
// and takes the target's name only when it has been finished whole, so a failed capture never leaves a
// partial file that looks like a good one.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TQxBitmap;
struct AVFrame;
struct AVCodecContext;
struct AVPacket;
struct AVStream;

class TQxCaptureWriter {
 public:
  TQxCaptureWriter();
  ~TQxCaptureWriter();  // an unfinished file is thrown away
  TQxCaptureWriter(const TQxCaptureWriter&) = delete;
  TQxCaptureWriter& operator=(const TQxCaptureWriter&) = delete;

  // Checks that FileName can be written and claims its temporary file: the extension (".avi" or ".asf",
  // in any case) chooses the container, Codec names the encoder ("" takes uncompressed 24-bit colour for
  // AVI and the container's usual codec for ASF), FrameRate (frames per second, num/den) the time base.
  // False, with Error saying why, when the container or encoder is missing, the encoder does not fit the
  // container, or the folder cannot be written.
  // Without Video the file holds sound alone (PrepareAudio must follow; Codec and the rate are not used).
  bool Prepare(const std::string& FileName, const std::string& Codec, int32_t RateNum, int32_t RateDen,
               bool Video = true);
  // After Prepare, before the first frame: the file gets a sound track of SampleRate and Channels, encoded
  // by Codec ("" takes 16-bit PCM for AVI and the container's usual codec for ASF). False, with Error
  // saying why, when the encoder is missing, does not fit the container or does not take that sound.
  bool PrepareAudio(const std::string& Codec, int32_t SampleRate, int32_t Channels);
  // Encodes a block of sound that arrived Time after the capture started (100-nanosecond units); the
  // track runs on without gaps from the first block written after the first video frame (sound before it
  // has no picture to go with and is left out), or in a file of sound alone from the first block. Safe to
  // call from another thread than Write. With KeepTime the block goes at its Time instead: the track
  // starts with the picture, a gap before the block is filled with silence and sound for a time already
  // written is left out (the sound of a file follows its picture across seeks).
  bool WriteAudio(const AVFrame* Frame, int64_t Time, bool KeepTime = false);
  int64_t AudioSamples() const { return FAudioSamples; }
  // The length of the sound encoded so far, 100-nanosecond units (all of it once Finish has run).
  int64_t AudioTime() const;
  // While *Running is false, silence that fills a gap before a block (KeepTime) stops where it got to, so
  // that stopping a capture never waits for a long gap to be written.
  void SetRunningFlag(const std::atomic<bool>* Running) { FRunning = Running; }
  // Encodes one frame (24-bit colour; any size, frames of another size than the first are scaled to it)
  // taken Time after the capture started (100-nanosecond units). A frame that falls in the same frame
  // slot as the one before is skipped. False once writing failed; later frames are then ignored.
  bool Write(TQxBitmap& Frame, int64_t Time);
  // Flushes the encoder, completes the file and gives it its name. False, with Error saying why and no
  // file left behind, when nothing was captured or writing failed.
  bool Finish();
  void Abandon();

  bool Prepared() const;
  const std::string& Error() const { return FError; }
  const std::string& FileName() const { return FFileName; }
  int64_t Frames() const { return FFrames; }
  // The size frames are encoded at: the first frame's, made even when the encoder takes only even sizes.
  int32_t EncodedWidth() const { return FEncW; }
  int32_t EncodedHeight() const { return FEncH; }

 private:
  bool Fail(const std::string& Why);
  bool OpenEncoder(int32_t W, int32_t H);
  bool Send(bool Flush);
  bool OpenAudioEncoder();
  bool Drain(AVCodecContext* Enc, AVPacket* Pkt, AVStream* St, bool Flush, const char* What);
  bool EncodeAudio(bool Flush);
  bool WriteSilence(int64_t Samples);
  std::recursive_mutex FLock;  // the video and the sound arrive on threads of their own
  std::string FAudioCodecName;
  int32_t FAudioRate = 0, FAudioChannels = 0;
  std::atomic<int64_t> FAudioSamples{0};
  std::atomic<int32_t> FEncodedRate{0};  // the sound encoder's rate, which AudioSamples counts in
  const std::atomic<bool>* FRunning = nullptr;

  struct TImpl;
  std::unique_ptr<TImpl> F;
  std::string FError, FFileName, FTempName, FCodecName;
  int32_t FRateNum = 25, FRateDen = 1;
  int32_t FEncW = 0, FEncH = 0;
  std::atomic<int64_t> FFrames{0};  // read by the caller while the capture thread writes
  int64_t FLastPts = -1;
  bool FFailed = false;
};
