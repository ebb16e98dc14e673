#pragma once
// Sound for the media object: audio capture devices read through the media libraries' device layer, and
// audio played to an output device (a file's sound track, or any decoded sound).
//
// A device is named "<layer>:<name>": "alsa:default", "alsa:hw:1,0", "pulse:default", "oss:/dev/dsp", or
// "lavfi:<filter graph>" for a generated source; a name without a layer is an ALSA device.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;
struct SwrContext;
struct AVChannelLayout;

// Converts sound to one channel layout, sample format and rate, following the input's changes of layout,
// format or rate.
class TQxSoundConverter {
 public:
  TQxSoundConverter();
  ~TQxSoundConverter();
  TQxSoundConverter(const TQxSoundConverter&) = delete;
  TQxSoundConverter& operator=(const TQxSoundConverter&) = delete;
  // The converter for In (nullptr: the one there is, to drain it); nullptr when the libraries cannot
  // convert it.
  SwrContext* For(const AVFrame* In, const AVChannelLayout& OutLayout, int OutFormat, int OutRate);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// The audio capture devices there are, as "alsa:<name>" (ALSA's own list, which takes in the sound
// server's devices when one is configured).
std::vector<std::string> QxAudioCaptureDevices();

// How much a search for a sound stream that starts after the probe reads at most: packet bytes, and packets
// (for streams of tiny packets). A seekable input of known Size (bytes) is read as far as it holds; any other
// input (a pipe, a device) stops after a fixed amount, so an endless one is not read forever.
struct TQxSoundSearchBudget {
  int64_t Bytes;
  int64_t Packets;
};
TQxSoundSearchBudget QxSoundSearchBudget(bool Seekable, int64_t Size);

// One audio capture device, read on a thread of its own; every decoded block of sound goes to OnAudio.
class TQxAudioSource {
 public:
  TQxAudioSource();
  ~TQxAudioSource();
  TQxAudioSource(const TQxAudioSource&) = delete;
  TQxAudioSource& operator=(const TQxAudioSource&) = delete;

  // False, with Error saying why, when the device cannot be opened or gives no sound. A Stop or Close from
  // another thread ends an opening that is still looking for the sound, with false.
  bool Open(const std::string& Device);
  // Opens Name through the media libraries' input Layer ("alsa", "pulse", ... or any demuxer they have: a
  // recorded stream stands in for a device in tests).
  bool OpenThrough(const std::string& Layer, const std::string& Name);
  void Close();
  bool IsOpen() const;
  const std::string& Error() const { return FError; }
  int32_t SampleRate() const;
  int32_t Channels() const;

  // Start reads until Stop; OnAudio runs on the reading thread. From OnAudio, Stop and Start take effect when
  // it returns, Close closes once the read has ended, and an Open is refused.
  std::function<void(const AVFrame* Frame)> OnAudio;
  void Start();
  void Stop();

 private:
  void Read();
  void ReadBlocks();
  void JoinReader();
  struct TImpl;
  std::unique_ptr<TImpl> F;
  std::string FError;
  bool OnReader() const { return FReader.load() == std::this_thread::get_id(); }
  std::thread FThread;
  std::atomic<std::thread::id> FReader{};  // the reading thread while it reads: set by the thread itself
  std::atomic<bool> FCloseAfterRead{false};
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FReadEnded{true};  // Read has returned
  std::atomic<uint64_t> FStops{0};  // Stops so far: an opening goes on only while none came after it began
  mutable std::mutex FOpenLock;             // F, which a Close from another thread may free while an opening ends
};

// An audio output device that takes decoded sound of any layout and rate.
class TQxAudioOutput {
 public:
  TQxAudioOutput();
  ~TQxAudioOutput();
  TQxAudioOutput(const TQxAudioOutput&) = delete;
  TQxAudioOutput& operator=(const TQxAudioOutput&) = delete;

  // Opens Device for sound of SampleRate and Channels. False, with Error saying why, when it cannot.
  bool Open(const std::string& Device, int32_t SampleRate, int32_t Channels);
  // Plays one block (blocks while the device is full). False once the device failed.
  bool Write(const AVFrame* Frame);
  // Plays Samples of silence (at the device's rate).
  bool WriteSilence(int32_t Samples);
  // Plays what is queued and closes the device.
  void Close();
  const std::string& Error() const { return FError; }

 private:
  struct TImpl;
  // Stamps the packet holding Samples samples, writes it and lets it go.
  bool SendPacket(int32_t Samples);

  std::unique_ptr<TImpl> F;
  std::string FError;
};

// The sound track of a media file decoded block by block alongside its picture, for a capture file.
class TQxSoundTrack {
 public:
  TQxSoundTrack();
  ~TQxSoundTrack();
  TQxSoundTrack(const TQxSoundTrack&) = delete;
  TQxSoundTrack& operator=(const TQxSoundTrack&) = delete;

  // False when the file has no sound track the libraries decode.
  bool Open(const std::string& FileName);
  int32_t SampleRate() const;
  int32_t Channels() const;
  // Times are the file's own timestamps in 100-nanosecond units, the clock its picture keeps as well (the
  // sound may start before or after the picture).
  // Goes to Time; blocks that end before it are passed over.
  void Seek(int64_t Time);
  // Hands each block that starts before Until to Out with its start time, in order; false once the track
  // has ended.
  bool ReadUntil(int64_t Until, const std::function<void(const AVFrame* Block, int64_t Time)>& Out);
  // The start of the block ReadUntil hands out next, decoded ahead and kept for it; INT64_MAX once the track
  // has ended.
  int64_t NextBlockTime();
  // Hands the block NextBlockTime tells of to Out with its start time; false once the track has ended.
  bool ReadBlock(const std::function<void(const AVFrame* Block, int64_t Time)>& Out);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// The sound track of a media file played to an output device from a given time, on a thread of its own.
class TQxAudioPlayer {
 public:
  TQxAudioPlayer() = default;
  ~TQxAudioPlayer();
  TQxAudioPlayer(const TQxAudioPlayer&) = delete;
  TQxAudioPlayer& operator=(const TQxAudioPlayer&) = delete;

  // Whether the file has a sound track the libraries decode.
  static bool HasAudio(const std::string& FileName);
  // Starts playing from Start (100-nanosecond units from the start of the file's picture, as the media
  // object's positions count), with silence up to where the sound begins. False, with Error saying why, when
  // the file has no sound track, the device cannot be opened, or a Stop came first.
  bool Start(const std::string& FileName, const std::string& Device, int64_t Start);
  // The same for the sound of the title a DVD plays (a DVD folder, an image or a drive).
  bool StartDvd(const std::string& DvdPath, const std::string& Device, int64_t Start);
  // Stops at once; Wait lets the sound run out first.
  void Stop();
  void Wait();
  bool Playing() const { return FRunning; }
  std::string Error() const;

 private:
  struct TInput;
  bool Play(const std::shared_ptr<TInput>& In, const std::string& Name, const std::string& Device, int64_t Start,
            uint64_t Ticket);
  uint64_t StopForStart();
  void SetError(std::string Error);
  std::mutex FThreadLock;  // FThread, which Stop may join from another thread
  std::thread FThread;
  std::atomic<bool> FRunning{false};
  std::atomic<uint64_t> FStops{0};  // Stops so far: a Start goes on only while none came after it began
  mutable std::mutex FErrorLock;     // FError, which Starts on other threads set
  std::string FError;
};
