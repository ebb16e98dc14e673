#include "imaging/io/capture_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "imaging/io/dvd_source.h"
#include "imaging/io/media_frames.h"
#include "platform/base/threads.h"

namespace {

constexpr AVRational kMediaTime{1, 10000000};

void Quiet(const char*, int, const char*, int, const char*, ...) {}

// The device layers once per process, with ALSA's complaints about missing cards kept off stderr.
void RegisterDevices() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    QxRouteMediaLog();
    snd_lib_error_set_handler(Quiet);
    avdevice_register_all();
  });
}

// "<layer>:<name>" split; a name without a known layer is an ALSA device (whose names hold colons).
std::pair<std::string, std::string> SplitDevice(const std::string& Device) {
  const size_t Colon = Device.find(':');
  if (Colon != std::string::npos) {
    const std::string Layer = Device.substr(0, Colon);
    for (const char* Known : {"alsa", "pulse", "oss", "lavfi"})
      if (Layer == Known) return {Layer, Device.substr(Colon + 1)};
  }
  return {"alsa", Device};
}

// A decoder for sound stream K of Fmt; nullptr when the libraries have none.
AVCodecContext* AudioDecoderFor(AVFormatContext* Fmt, int K, const AVCodec* Codec) {
  AVCodecContext* Dec = avcodec_alloc_context3(Codec);
  if (!Dec || avcodec_parameters_to_context(Dec, Fmt->streams[K]->codecpar) < 0 || avcodec_open2(Dec, Codec, nullptr) < 0) {
    avcodec_free_context(&Dec);
    return nullptr;
  }
  Dec->pkt_timebase = Fmt->streams[K]->time_base;
  return Dec;
}

// A decoder for the best audio stream of Fmt; -1 when there is none.
int OpenAudioDecoder(AVFormatContext* Fmt, AVCodecContext** Dec) {
  const AVCodec* Codec = nullptr;
  const int Stream = av_find_best_stream(Fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &Codec, 0);
  if (Stream < 0 || !Codec || !(*Dec = AudioDecoderFor(Fmt, Stream, Codec))) return -1;
  return Stream;
}

// The probe itself stops after 5 MB; a joined recording's silent part may be far longer. A file of known size
// ends, so it is searched as far as it holds (a file still being written up to the size it had when opened);
// an endless source (a pipe, a device) gets some minutes of broadcast picture, so it is not read forever.
constexpr int64_t kSoundSearchBytes = int64_t(256) << 20;
constexpr int64_t kSoundSearchPackets = 4000000;

TQxSoundSearchBudget SearchBudgetOf(AVFormatContext* Fmt) {
  const bool Seekable = Fmt->pb && (Fmt->pb->seekable & AVIO_SEEKABLE_NORMAL);
  return QxSoundSearchBudget(Seekable, Seekable ? avio_size(Fmt->pb) : -1);
}

// A media file's sound track decoded block by block, one block decoded ahead.
struct TSoundDecoder {
  AVFormatContext* Fmt = nullptr;  // not owned
  AVCodecContext* Dec = nullptr;
  AVPacket* Pkt = nullptr;
  AVFrame* Block = nullptr;
  int Stream = -1;
  bool Pending = false;  // Block is decoded and not yet handed over
  bool Ended = false;    // the demuxer has run out; the decoder is being drained
  TSoundDecoder() = default;
  TSoundDecoder(const TSoundDecoder&) = delete;
  TSoundDecoder& operator=(const TSoundDecoder&) = delete;
  ~TSoundDecoder() {
    av_frame_free(&Block);
    av_packet_free(&Pkt);
    avcodec_free_context(&Dec);
  }
  // The decoder of In's sound track (its streams probed already), with its rate and channels known; false
  // when there is no sound track that decodes, or once Stopped says so.
  bool Open(AVFormatContext* In, const std::function<bool()>& Stopped = {}) {
    Fmt = In;
    Pkt = av_packet_alloc();
    Block = av_frame_alloc();
    if (!Pkt || !Block) return false;
    if ((Stream = OpenAudioDecoder(Fmt, &Dec)) >= 0) return true;
    return Search(Stopped);
  }
  // A sound stream that starts well after the picture (recordings joined end to end) has had none of its
  // blocks read by the probe, and its header says no rate: the first block decoded says it. Every sound
  // stream is looked at, since one the file declares may never come; the first whose block arrives is the
  // track, and that block is kept for the first read.
  bool Search(const std::function<bool()>& Stopped) {
    std::vector<std::pair<int, AVCodecContext*>> Candidates;
    for (unsigned K = 0; K < Fmt->nb_streams; ++K)
      if (Fmt->streams[K]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        if (const AVCodec* Codec = avcodec_find_decoder(Fmt->streams[K]->codecpar->codec_id))
          if (AVCodecContext* C = AudioDecoderFor(Fmt, int(K), Codec)) Candidates.emplace_back(int(K), C);
    int Found = -1;
    auto Receive = [&](size_t K) {
      if (avcodec_receive_frame(Candidates[K].second, Block) != 0) return false;
      if (Block->sample_rate > 0 && Block->ch_layout.nb_channels > 0) return true;
      av_frame_unref(Block);
      return false;
    };
    const TQxSoundSearchBudget Budget = SearchBudgetOf(Fmt);
    int64_t Bytes = 0, Packets = 0;
    while (Found < 0 && !Candidates.empty() && Bytes < Budget.Bytes && Packets < Budget.Packets &&
           !(Stopped && Stopped())) {
      if (av_read_frame(Fmt, Pkt) < 0) {
        Ended = true;
        for (size_t K = 0; Found < 0 && K < Candidates.size(); ++K) {
          avcodec_send_packet(Candidates[K].second, nullptr);
          if (Receive(K)) Found = int(K);
        }
        break;
      }
      Bytes += Pkt->size;
      ++Packets;
      for (size_t K = 0; K < Candidates.size(); ++K)
        if (Candidates[K].first == Pkt->stream_index && avcodec_send_packet(Candidates[K].second, Pkt) >= 0 && Receive(K))
          Found = int(K);
      av_packet_unref(Pkt);
    }
    for (size_t K = 0; K < Candidates.size(); ++K)
      if (int(K) != Found) avcodec_free_context(&Candidates[K].second);
    if (Found < 0) return false;
    Stream = Candidates[Found].first;
    Dec = Candidates[Found].second;
    Pending = true;
    Dec->sample_rate = Block->sample_rate;
    return Dec->ch_layout.nb_channels > 0 || av_channel_layout_copy(&Dec->ch_layout, &Block->ch_layout) >= 0;
  }
  // Decodes the next block into Block unless one is pending; false once the track has ended, or once Stopped
  // says so (asked for every packet read, so a long stretch without sound does not hold a stop up).
  bool Fill(const std::function<bool()>& Stopped = {}) {
    while (!Pending) {
      if (Stopped && Stopped()) return false;
      const int R = avcodec_receive_frame(Dec, Block);
      if (R == 0) {
        Pending = true;
        break;
      }
      if (R != AVERROR(EAGAIN) || Ended) return false;
      if (av_read_frame(Fmt, Pkt) < 0) {
        Ended = true;
        avcodec_send_packet(Dec, nullptr);
        continue;
      }
      if (Pkt->stream_index == Stream) avcodec_send_packet(Dec, Pkt);
      av_packet_unref(Pkt);
    }
    return true;
  }
  // The pending block is handed over.
  void Take() {
    av_frame_unref(Block);
    Pending = false;
  }
  // After a seek: what was decoded ahead belongs to the old place.
  void Restart() {
    avcodec_flush_buffers(Dec);
    Take();
    Ended = false;
  }
};

}  // namespace

TQxSoundSearchBudget QxSoundSearchBudget(bool Seekable, int64_t Size) {
  if (!Seekable || Size <= 0) return {kSoundSearchBytes, kSoundSearchPackets};
  // Every packet holds at least a byte of the file, so the file's size bounds both.
  return {std::max(kSoundSearchBytes, Size), std::max(kSoundSearchPackets, Size)};
}

std::vector<std::string> QxAudioCaptureDevices() {
  RegisterDevices();
  std::vector<std::string> Out;
  void** Hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &Hints) != 0 || !Hints) return Out;
  for (void** H = Hints; *H; ++H) {
    char* Name = snd_device_name_get_hint(*H, "NAME");
    char* Io = snd_device_name_get_hint(*H, "IOID");
    // No IOID means both ways.
    if (Name && (!Io || std::strcmp(Io, "Output") != 0)) Out.push_back(std::string("alsa:") + Name);
    free(Name);
    free(Io);
  }
  snd_device_name_free_hint(Hints);
  return Out;
}

struct TQxSoundConverter::TImpl {
  SwrContext* Swr = nullptr;
  int InFormat = -1, InRate = 0;
  AVChannelLayout InLayout{};
  ~TImpl() {
    swr_free(&Swr);
    av_channel_layout_uninit(&InLayout);
  }
};

TQxSoundConverter::TQxSoundConverter() : F(std::make_unique<TImpl>()) {}
TQxSoundConverter::~TQxSoundConverter() = default;

SwrContext* TQxSoundConverter::For(const AVFrame* In, const AVChannelLayout& OutLayout, int OutFormat, int OutRate) {
  if (!In || (F->Swr && F->InFormat == In->format && F->InRate == In->sample_rate &&
              av_channel_layout_compare(&F->InLayout, &In->ch_layout) == 0))
    return F->Swr;
  swr_free(&F->Swr);
  // The 5.x libraries take the layouts as writable, though they do not write them.
  if (swr_alloc_set_opts2(&F->Swr, const_cast<AVChannelLayout*>(&OutLayout), static_cast<AVSampleFormat>(OutFormat), OutRate,
                          const_cast<AVChannelLayout*>(&In->ch_layout),
                          static_cast<AVSampleFormat>(In->format), In->sample_rate, 0, nullptr) < 0 ||
      swr_init(F->Swr) < 0) {
    swr_free(&F->Swr);
    return nullptr;
  }
  F->InFormat = In->format;
  F->InRate = In->sample_rate;
  av_channel_layout_uninit(&F->InLayout);
  av_channel_layout_copy(&F->InLayout, &In->ch_layout);
  return F->Swr;
}

// ---- Capture ---------------------------------------------------------------------------------------------

struct TQxAudioSource::TImpl {
  AVFormatContext* Fmt = nullptr;
  TSoundDecoder Sound;  // reads Fmt; keeps no hold on it once freed
  // Asked by the media libraries inside every blocking read: true ends the read. A live source that
  // cannot seek may keep a read going for minutes, and a Stop must not wait for it.
  std::function<bool()> Interrupted;
  static int OnInterrupt(void* P) {
    const auto* I = static_cast<const TImpl*>(P);
    return I->Interrupted && I->Interrupted() ? 1 : 0;
  }
  ~TImpl() { avformat_close_input(&Fmt); }
};

TQxAudioSource::TQxAudioSource() = default;
TQxAudioSource::~TQxAudioSource() { Close(); }
// Under the lock: a Close from OnAudio frees the source on the reading thread.
bool TQxAudioSource::IsOpen() const {
  std::lock_guard<std::mutex> Lock(FOpenLock);
  return F != nullptr;
}
int32_t TQxAudioSource::SampleRate() const {
  std::lock_guard<std::mutex> Lock(FOpenLock);
  return F ? F->Sound.Dec->sample_rate : 0;
}
int32_t TQxAudioSource::Channels() const {
  std::lock_guard<std::mutex> Lock(FOpenLock);
  return F ? F->Sound.Dec->ch_layout.nb_channels : 0;
}

bool TQxAudioSource::Open(const std::string& Device) {
  const auto [Layer, Name] = SplitDevice(Device);
  return OpenThrough(Layer, Name);
}

bool TQxAudioSource::OpenThrough(const std::string& Layer, const std::string& Name) {
  if (OnReader()) {
    FError = "The audio capture device cannot be opened from its own sound handler";
    return false;
  }
  Close();
  FError.clear();
  // A Stop or Close from another thread, from here on, ends the opening.
  const uint64_t Ticket = FStops.load();
  const std::function<bool()> Stopped = [this, Ticket] { return FStops.load() != Ticket; };
  RegisterDevices();
  const std::string Device = Layer + ":" + Name;
  const AVInputFormat* Input = av_find_input_format(Layer.c_str());
  if (!Input) {
    FError = "No audio capture through " + Layer + " in the media libraries";
    return false;
  }
  auto I = std::make_unique<TImpl>();
  I->Interrupted = Stopped;
  if (!(I->Fmt = avformat_alloc_context())) {
    FError = "Not enough memory for audio capture";
    return false;
  }
  I->Fmt->interrupt_callback = {&TImpl::OnInterrupt, I.get()};
  if (avformat_open_input(&I->Fmt, Name.c_str(), Input, nullptr) < 0) {
    FError = Stopped() ? "Stopped before the audio capture device " + Device + " was opened"
                       : "No audio capture device: " + Device + " cannot be opened";
    return false;
  }
  // A source whose header says no rate (its sound starts after the probe) gets it from its first decoded
  // block, as a file's sound track does; that block is the first one handed over.
  if (avformat_find_stream_info(I->Fmt, nullptr) < 0 || !I->Sound.Open(I->Fmt, Stopped) ||
      I->Sound.Dec->sample_rate <= 0 || I->Sound.Dec->ch_layout.nb_channels <= 0 || Stopped()) {
    FError = Stopped() ? "Stopped before the sound of the audio capture device " + Device + " was found"
             : I->Sound.Pkt && I->Sound.Block ? "The audio capture device " + Device + " gives no sound the libraries decode"
                                              : "Not enough memory for audio capture";
    return false;
  }
  std::lock_guard<std::mutex> Lock(FOpenLock);
  if (Stopped()) {
    FError = "Stopped before the audio capture device " + Device + " was opened";
    return false;
  }
  // From now on a Stop ends the read under way (a live source may send bytes for ever and no sound).
  I->Interrupted = [this] { return !FRunning; };
  F = std::move(I);
  return true;
}

void TQxAudioSource::Close() {
  Stop();
  // From OnAudio the reading thread is still in the source: it closes the source when its read has ended.
  if (OnReader()) {
    FCloseAfterRead = true;
    return;
  }
  std::lock_guard<std::mutex> Lock(FOpenLock);
  F.reset();
}

void TQxAudioSource::Start() {
  // From OnAudio after a Stop there: the reading thread simply goes on.
  if (OnReader()) {
    if (F && !FRunning) {
      FCloseAfterRead = false;
      FRunning = true;
    }
    return;
  }
  if (FRunning) return;
  // A read that ended, or a Close from its handler, is finished before the source is looked at.
  JoinReader();
  if (!F) return;
  // A read a Stop cut short left its error on the input; the source itself is still there.
  if (F->Fmt && F->Fmt->pb) {
    F->Fmt->pb->error = 0;
    F->Fmt->pb->eof_reached = 0;
  }
  FRunning = true;
  FReadEnded = false;
  FThread = std::thread([this] { Read(); });
}

void TQxAudioSource::Stop() {
  ++FStops;
  FRunning = false;
  // From OnAudio, on the reading thread itself, the read ends when the handler returns.
  if (!OnReader()) JoinReader();
}

void TQxAudioSource::JoinReader() {
  if (!FThread.joinable()) return;
  // OnAudio may wait in Synchronize for this thread: what it waits for runs here meanwhile.
  TThread::ServeUntil([this] { return FReadEnded.load(); });
  FThread.join();
}

void TQxAudioSource::Read() {
  FReader = std::this_thread::get_id();
  ReadBlocks();
  FReader = std::thread::id();
  if (FCloseAfterRead.exchange(false)) {
    std::lock_guard<std::mutex> Lock(FOpenLock);
    F.reset();
  }
  FReadEnded = true;
}

void TQxAudioSource::ReadBlocks() {
  TSoundDecoder& S = F->Sound;
  // The block that told the rate, when the header did not.
  if (S.Pending && FRunning) {
    if (OnAudio) OnAudio(S.Block);
    S.Take();
  }
  while (FRunning && !S.Ended) {
    const int R = av_read_frame(F->Fmt, S.Pkt);
    if (R == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (R < 0) break;  // the device went away, or a generated source ended
    if (S.Pkt->stream_index == S.Stream && avcodec_send_packet(S.Dec, S.Pkt) == 0)
      while (avcodec_receive_frame(S.Dec, S.Block) == 0) {
        if (OnAudio) OnAudio(S.Block);
        av_frame_unref(S.Block);
      }
    av_packet_unref(S.Pkt);
  }
  FRunning = false;
}

// ---- Output ----------------------------------------------------------------------------------------------

struct TQxAudioOutput::TImpl {
  AVFormatContext* Oc = nullptr;
  TQxSoundConverter Convert;
  AVPacket* Pkt = nullptr;
  AVChannelLayout Layout{};
  int32_t Rate = 0;
  int64_t Pts = 0;
  bool HeaderWritten = false;
  ~TImpl() {
    av_packet_free(&Pkt);
    av_channel_layout_uninit(&Layout);
    avformat_free_context(Oc);
  }
};

TQxAudioOutput::TQxAudioOutput() = default;
TQxAudioOutput::~TQxAudioOutput() { Close(); }

bool TQxAudioOutput::Open(const std::string& Device, int32_t SampleRate, int32_t Channels) {
  Close();
  FError.clear();
  RegisterDevices();
  if (SampleRate <= 0 || SampleRate > 768000 || Channels <= 0 || Channels > 8) {
    FError = "No sound of " + std::to_string(Channels) + " channels at " + std::to_string(SampleRate) + " Hz is played";
    return false;
  }
  const auto [Layer, Name] = SplitDevice(Device);
  auto I = std::make_unique<TImpl>();
  if (avformat_alloc_output_context2(&I->Oc, nullptr, Layer.c_str(), Name.c_str()) < 0 || !I->Oc ||
      !(I->Oc->oformat->flags & AVFMT_NOFILE)) {
    FError = "No audio output through " + Layer + " in the media libraries";
    return false;
  }
  AVStream* St = avformat_new_stream(I->Oc, nullptr);
  I->Pkt = av_packet_alloc();
  if (!St || !I->Pkt) {
    FError = "Not enough memory for the audio output";
    return false;
  }
  av_channel_layout_default(&I->Layout, Channels);
  St->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  St->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  St->codecpar->sample_rate = SampleRate;
  av_channel_layout_copy(&St->codecpar->ch_layout, &I->Layout);
  St->time_base = AVRational{1, SampleRate};
  if (avformat_write_header(I->Oc, nullptr) < 0) {
    FError = "No audio output: " + Device + " cannot be opened";
    return false;
  }
  I->HeaderWritten = true;
  I->Rate = SampleRate;
  F = std::move(I);
  return true;
}

bool TQxAudioOutput::Write(const AVFrame* Frame) {
  if (!F) return false;
  const int Channels = F->Layout.nb_channels;
  SwrContext* Swr = F->Convert.For(Frame, F->Layout, AV_SAMPLE_FMT_S16, F->Rate);
  if (!Swr) {
    if (!Frame) return true;
    FError = "The sound cannot be converted for the audio output";
    return false;
  }
  const int InSamples = Frame ? Frame->nb_samples : 0;
  const int Room = swr_get_out_samples(Swr, InSamples);
  if (Room <= 0) return true;
  if (av_new_packet(F->Pkt, Room * Channels * 2) < 0) {
    FError = "Not enough memory for the audio output";
    return false;
  }
  uint8_t* Out[1] = {F->Pkt->data};
  const int Got = swr_convert(Swr, Out, Room, Frame ? const_cast<const uint8_t**>(Frame->extended_data) : nullptr, InSamples);
  if (Got <= 0) {
    av_packet_unref(F->Pkt);
    return Got == 0;
  }
  av_shrink_packet(F->Pkt, Got * Channels * 2);
  return SendPacket(Got);
}

bool TQxAudioOutput::WriteSilence(int32_t Samples) {
  if (!F || Samples <= 0) return F != nullptr;
  if (av_new_packet(F->Pkt, Samples * F->Layout.nb_channels * 2) < 0) {
    FError = "Not enough memory for the audio output";
    return false;
  }
  std::memset(F->Pkt->data, 0, F->Pkt->size);
  return SendPacket(Samples);
}

bool TQxAudioOutput::SendPacket(int32_t Samples) {
  F->Pkt->pts = F->Pkt->dts = F->Pts;
  F->Pkt->duration = Samples;
  F->Pts += Samples;
  const int R = av_write_frame(F->Oc, F->Pkt);
  av_packet_unref(F->Pkt);
  if (R < 0) {
    FError = "Playing the sound failed";
    return false;
  }
  return true;
}

void TQxAudioOutput::Close() {
  if (!F) return;
  Write(nullptr);  // what the converter still holds
  if (F->HeaderWritten) av_write_trailer(F->Oc);
  F.reset();
}

// ---- A file's sound track ---------------------------------------------------------------------------------

struct TQxSoundTrack::TImpl : TSoundDecoder {
  AVFormatContext* Owned = nullptr;  // the demuxer the decoder reads
  AVRational Tb{1, 1};
  int64_t From = 0;      // blocks ending before this are passed over (media time)
  int64_t NextTime = 0;  // where a block without a time of its own starts
  // The pending block's start and end.
  int64_t BlockTime() const {
    const int64_t Ts = Block->best_effort_timestamp != AV_NOPTS_VALUE ? Block->best_effort_timestamp : Block->pts;
    return Ts == AV_NOPTS_VALUE ? NextTime : av_rescale_q(Ts, Tb, kMediaTime);
  }
  int64_t BlockEnd(int64_t Time) const {
    return Time + av_rescale_q(Block->nb_samples, AVRational{1, std::max(Block->sample_rate, 1)}, kMediaTime);
  }
  void Drop(int64_t End) {
    NextTime = End;
    Take();
  }
  ~TImpl() { avformat_close_input(&Owned); }
};

TQxSoundTrack::TQxSoundTrack() = default;
TQxSoundTrack::~TQxSoundTrack() = default;
int32_t TQxSoundTrack::SampleRate() const { return F ? F->Dec->sample_rate : 0; }
int32_t TQxSoundTrack::Channels() const { return F ? F->Dec->ch_layout.nb_channels : 0; }

bool TQxSoundTrack::Open(const std::string& FileName) {
  F.reset();
  auto I = std::make_unique<TImpl>();
  if (!QxOpenMediaInput(&I->Owned, FileName) || avformat_find_stream_info(I->Owned, nullptr) < 0 || !I->Open(I->Owned))
    return false;
  I->Tb = I->Fmt->streams[I->Stream]->time_base;
  F = std::move(I);
  return true;
}

void TQxSoundTrack::Seek(int64_t Time) {
  if (!F) return;
  // Before the first block some demuxers find nothing to seek to: the track then starts over. So it does at
  // the start of the file, where a later part of a joined file, on a clock of its own, may lie lower.
  int64_t Start = INT64_MIN;
  for (unsigned K = 0; K < F->Fmt->nb_streams; ++K)
    if (F->Fmt->streams[K]->start_time != AV_NOPTS_VALUE)
      Start = std::max(Start, av_rescale_q(F->Fmt->streams[K]->start_time, F->Fmt->streams[K]->time_base, kMediaTime));
  // Only containers whose clock may start over (transport and program streams) go to their first byte; in
  // others a byte seek lands on the header and loses or shifts the first blocks.
  const bool restarts = F->Fmt->iformat && (F->Fmt->iformat->flags & AVFMT_TS_DISCONT);
  if ((restarts && Time <= Start) ||
      av_seek_frame(F->Fmt, F->Stream, av_rescale_q(Time, kMediaTime, F->Tb), AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame(F->Fmt, F->Stream, 0, AVSEEK_FLAG_BYTE);
  F->Restart();
  F->From = F->NextTime = Time;
}

bool TQxSoundTrack::ReadUntil(int64_t Until, const std::function<void(const AVFrame* Block, int64_t Time)>& Out) {
  if (!F) return false;
  while (F->Fill()) {
    const int64_t Time = F->BlockTime();
    if (Time >= Until) return true;
    const int64_t End = F->BlockEnd(Time);
    if (End > F->From) {
      Out(F->Block, Time);
      F->From = INT64_MIN;
    }
    F->Drop(End);
  }
  return false;
}

int64_t TQxSoundTrack::NextBlockTime() {
  if (!F) return INT64_MAX;
  // Blocks that end before where a seek went are passed over, as ReadUntil would.
  while (F->Fill()) {
    const int64_t Time = F->BlockTime(), End = F->BlockEnd(Time);
    if (End > F->From) {
      // Only up to where the seek went: a later part of the file on a clock of its own may lie lower.
      F->From = INT64_MIN;
      return Time;
    }
    F->Drop(End);
  }
  return INT64_MAX;
}

bool TQxSoundTrack::ReadBlock(const std::function<void(const AVFrame* Block, int64_t Time)>& Out) {
  if (NextBlockTime() == INT64_MAX) return false;
  const int64_t Time = F->BlockTime();
  Out(F->Block, Time);
  F->Drop(F->BlockEnd(Time));
  return true;
}

TQxAudioPlayer::~TQxAudioPlayer() { Stop(); }

bool TQxAudioPlayer::HasAudio(const std::string& FileName) {
  AVFormatContext* Fmt = nullptr;
  if (!QxOpenMediaInput(&Fmt, FileName)) return false;
  bool Has = false;
  {
    // As the player opens it: a sound stream whose header says no rate counts once a block of it decodes.
    TSoundDecoder Sound;
    Has = avformat_find_stream_info(Fmt, nullptr) >= 0 && Sound.Open(Fmt);
  }
  avformat_close_input(&Fmt);
  return Has;
}

struct TQxAudioPlayer::TInput {
  std::unique_ptr<TQxDvdSource> Dvd;  // the disc behind a DVD's byte stream, freed after the demuxer
  AVFormatContext* Fmt = nullptr;
  TSoundDecoder Sound;
  ~TInput() { avformat_close_input(&Fmt); }
};

uint64_t TQxAudioPlayer::StopForStart() {
  // The ticket is taken before the old thread is joined: a Stop from another thread during the join counts
  // against this Start, and so does another Start's.
  const uint64_t Ticket = ++FStops;
  SetError({});
  std::lock_guard<std::mutex> Lock(FThreadLock);
  if (FThread.joinable()) FThread.join();
  return Ticket;
}

void TQxAudioPlayer::SetError(std::string Error) {
  std::lock_guard<std::mutex> Lock(FErrorLock);
  FError = std::move(Error);
}

std::string TQxAudioPlayer::Error() const {
  std::lock_guard<std::mutex> Lock(FErrorLock);
  return FError;
}

bool TQxAudioPlayer::Start(const std::string& FileName, const std::string& Device, int64_t Start) {
  const uint64_t Ticket = StopForStart();
  auto In = std::make_shared<TInput>();
  if (!QxOpenMediaInput(&In->Fmt, FileName)) {
    SetError("No sound track that can be decoded in " + FileName);
    return false;
  }
  return Play(In, FileName, Device, Start, Ticket);
}

bool TQxAudioPlayer::StartDvd(const std::string& DvdPath, const std::string& Device, int64_t Start) {
  const uint64_t Ticket = StopForStart();
  auto In = std::make_shared<TInput>();
  In->Dvd = std::make_unique<TQxDvdSource>();
  std::string Err;
  if (!QxOpenDvdInput(*In->Dvd, DvdPath, &In->Fmt, Err)) {
    SetError(std::move(Err));
    return false;
  }
  return Play(In, DvdPath, Device, Start, Ticket);
}

bool TQxAudioPlayer::Play(const std::shared_ptr<TInput>& In, const std::string& Name, const std::string& Device,
                          int64_t Start, uint64_t Ticket) {
  // A Stop from any thread, from the moment Start began, ends the search and the playing.
  const std::function<bool()> Stopped = [this, Ticket] { return FStops.load() != Ticket; };
  TSoundDecoder& Sound = In->Sound;
  if (avformat_find_stream_info(In->Fmt, nullptr) < 0 || !Sound.Open(In->Fmt, Stopped)) {
    SetError(Stopped() ? "Stopped before the sound of " + Name + " was found" : "No sound track that can be decoded in " + Name);
    return false;
  }
  auto Out = std::make_shared<TQxAudioOutput>();
  if (!Out->Open(Device, Sound.Dec->sample_rate, Sound.Dec->ch_layout.nb_channels)) {
    SetError(Out->Error());
    return false;
  }
  // Start counts on the picture's time line, as the media object's positions do: from its picture's first
  // time (a file without a picture: from its sound's).
  const AVStream* St = In->Fmt->streams[Sound.Stream];
  const AVRational Tb = St->time_base;
  const AVCodec* VideoCodec = nullptr;
  const int Video = av_find_best_stream(In->Fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &VideoCodec, 0);
  const AVStream* Clock = Video >= 0 && In->Fmt->streams[Video]->start_time != AV_NOPTS_VALUE ? In->Fmt->streams[Video] : St;
  const int64_t Origin = Clock->start_time != AV_NOPTS_VALUE ? av_rescale_q(Clock->start_time, Clock->time_base, kMediaTime) : 0;
  const int64_t Target = Origin + std::max<int64_t>(Start, 0);
  if (Start > 0) {
    // Before the sound's first block a demuxer may find nothing to seek to: the track then starts over.
    if (av_seek_frame(In->Fmt, Sound.Stream, av_rescale_q(Target, kMediaTime, Tb), AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(In->Fmt, Sound.Stream, 0, AVSEEK_FLAG_BYTE);
    Sound.Restart();
  }
  std::lock_guard<std::mutex> Lock(FThreadLock);
  if (Stopped()) {
    SetError("Stopped before the sound of " + Name + " played");
    return false;
  }
  // A thread another Start left here holds an older ticket, so it is ending: a joinable thread is never
  // overwritten.
  if (FThread.joinable()) FThread.join();
  FRunning = true;
  FThread = std::thread([this, In, Out, Target, Tb, Stopped] {
    TSoundDecoder& Sound = In->Sound;
    const int32_t Rate = Sound.Dec->sample_rate;
    bool First = true, Ok = true;
    while (Ok && Sound.Fill(Stopped)) {
      const AVFrame* Block = Sound.Block;
      const bool Timed = Block->pts != AV_NOPTS_VALUE;
      const int64_t Time = Timed ? av_rescale_q(Block->pts, Tb, kMediaTime) : Target;
      const int64_t End = Time + av_rescale_q(Block->nb_samples, AVRational{1, std::max(Block->sample_rate, 1)}, kMediaTime);
      // Blocks that end before the starting time are passed over.
      if (End > Target) {
        // Silence up to where the sound begins, in blocks, so that a Stop ends it too.
        if (First)
          for (int64_t Left = av_rescale_q(Time - Target, kMediaTime, AVRational{1, Rate}); Ok && Left > 0 && !Stopped();) {
            const int32_t Part = int32_t(std::min<int64_t>(Left, 4096));
            Ok = Out->WriteSilence(Part);
            Left -= Part;
          }
        First = false;
        Ok = Ok && Out->Write(Block);
      }
      Sound.Take();
    }
    Out->Close();
    FRunning = false;
  });
  return true;
}

void TQxAudioPlayer::Stop() {
  ++FStops;
  std::lock_guard<std::mutex> Lock(FThreadLock);
  if (FThread.joinable()) FThread.join();
}

void TQxAudioPlayer::Wait() {
  std::lock_guard<std::mutex> Lock(FThreadLock);
  if (FThread.joinable()) FThread.join();
}
