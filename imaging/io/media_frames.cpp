#include "imaging/io/media_frames.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/capture.h"
#include "imaging/io/capture_audio.h"
#include "imaging/io/capture_writer.h"
#include "imaging/io/dvd_source.h"
#include "imaging/io/io_init.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/canvas.h"
#include <set>

// ---- Format names ----------------------------------------------------------------------------------------

TQxGUID QxFourCCGUID(const char (&Code)[5]) {
  uint32_t D1 = static_cast<uint8_t>(Code[0]) | static_cast<uint8_t>(Code[1]) << 8 | static_cast<uint8_t>(Code[2]) << 16 |
                static_cast<uint32_t>(static_cast<uint8_t>(Code[3])) << 24;
  return TQxGUID{D1, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

namespace {

struct TSubtype {
  const char* Name;
  TQxGUID Guid;
};

constexpr TQxGUID RgbGuid(uint32_t D1) { return TQxGUID{D1, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}}; }

const std::vector<TSubtype>& Subtypes() {
  static const std::vector<TSubtype> Table = [] {
    std::vector<TSubtype> T;
    for (const char* C : {"CLPL", "YUYV", "IYUV", "YVU9", "Y411", "Y41P", "YUY2", "YVYU", "UYVY", "Y211", "YV12", "CLJR",
                          "IF09", "CPLA", "MJPG", "TVMJ", "WAKE", "CFCC", "IJPG", "Plum", "DVCS", "DVSD", "MDVF"}) {
      char Code[5] = {C[0], C[1], C[2], C[3], 0};
      T.push_back({C, QxFourCCGUID(Code)});
    }
    const char* Rgb[] = {"RGB1", "RGB4", "RGB8", "RGB565", "RGB555", "RGB24", "RGB32"};
    for (uint32_t I = 0; I < 7; ++I) T.push_back({Rgb[I], RgbGuid(0xE436EB78 + I)});
    T.push_back({"ARGB1555", TQxGUID{0x297C55AF, 0xE209, 0x4CB3, {0xB7, 0x57, 0xC7, 0x6D, 0x6B, 0x9C, 0x88, 0xA8}}});
    T.push_back({"ARGB4444", TQxGUID{0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}}});
    T.push_back({"ARGB32", TQxGUID{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}}});
    for (const char* C : {"AYUV", "AI44", "IA44"}) {
      char Code[5] = {C[0], C[1], C[2], C[3], 0};
      T.push_back({C, QxFourCCGUID(Code)});
    }
    return T;
  }();
  return Table;
}

}  // namespace

std::string QxMediaSubtypeName(const TQxGUID& Subtype) {
  for (const TSubtype& S : Subtypes())
    if (S.Guid == Subtype) return S.Name;
  return {};
}

std::string QxVideoStandardNames(uint32_t Mask) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {0, "None"},          {0x1, "NTSC_M"},      {0x2, "NTSC_M_J"},     {0x4, "NTSC_433"},   {0x10, "PAL_B"},
      {0x20, "PAL_D"},      {0x80, "PAL_H"},      {0x100, "PAL_I"},      {0x200, "PAL_M"},    {0x400, "PAL_N"},
      {0x800, "PAL_60"},    {0x1000, "SECAM_B"},  {0x2000, "SECAM_D"},   {0x4000, "SECAM_G"}, {0x8000, "SECAM_H"},
      {0x10000, "SECAM_K"}, {0x20000, "SECAM_K1"}, {0x40000, "SECAM_L"}, {0x80000, "SECAM_L1"}, {0x100000, "PAL_N_COMBO"}};
  std::string S;
  for (auto [Bit, Name] : kNames)
    if (Bit & Mask) S += std::string(Name) + " ";
  if (!S.empty()) S.pop_back();
  return S;
}

// ---- The decoder ---------------------------------------------------------------------------------------

namespace {
constexpr AVRational kMediaTime{1, 10000000};  // 100-nanosecond units

// The containers a picture program opens as video: AVI, MPEG program and transport streams, ASF (WMV) and
// QuickTime/MP4. Playlists, concatenation lists and the like are refused, however the file is named:
// following them would fetch addresses (or other files) just because a file was selected.
constexpr const char* kMediaContainers = "avi,mpeg,mpegts,asf,mov,mp4";

std::atomic<int64_t> GFrameTimeBoundMs{1000};
// The steps between frames a measure of a device's frame time takes.
constexpr size_t kStepsWanted = 3;
constexpr const char* kTooFew = "it states no frame rate and sends too few frames";

// The steps between the frames of a device, fed one by one as they were read: by the device's own times
// between two frames that have them; else by when they arrived. A frame the device had queued while nobody
// read arrived when it was read, not when it was made; but it was made between the frames waited for on
// either side of it, so the step between two frames waited for with K queued frames read between them is
// a (K + 1)th of their distance (a frame dropped meanwhile lengthens that one step). Frames queued before
// the first one waited for make no step. Paced holds the steps between reads, for a reader that never
// waits, slower than the device, whose frames come as fast as it reads them.
struct TFrameSteps {
  using Duration = std::chrono::steady_clock::duration;
  std::vector<int64_t> Steps, Paced;
  // Whether a frame after the first had to be waited for (the device had made none before the first).
  bool Waited = false;

  void Add(int64_t Own, bool Queued, Duration Arrived) {
    auto Units = [](Duration D) { return std::chrono::duration_cast<std::chrono::nanoseconds>(D).count() / 100; };
    if (FRead > 0) {
      Waited |= !Queued;
      if (Own != INT64_MIN && FPrevOwn != INT64_MIN && Own > FPrevOwn) Steps.push_back(Own - FPrevOwn);
      if (Own == INT64_MIN && FPrevOwn == INT64_MIN && Arrived > FPrevArrived) Paced.push_back(Units(Arrived - FPrevArrived));
    }
    if (Own != INT64_MIN) {
      FHaveWaitedFor = false;
    } else if (Queued) {
      ++FQueuedSince;
    } else {
      if (FHaveWaitedFor && Arrived > FWaitedFor) Steps.push_back(Units(Arrived - FWaitedFor) / (FQueuedSince + 1));
      FHaveWaitedFor = true, FWaitedFor = Arrived, FQueuedSince = 0;
    }
    ++FRead, FPrevOwn = Own, FPrevArrived = Arrived;
  }

 private:
  int64_t FRead = 0, FPrevOwn = INT64_MIN, FQueuedSince = 0;
  Duration FPrevArrived{}, FWaitedFor{};
  bool FHaveWaitedFor = false;
};

// The lower median: a frame the device dropped lengthens one step, a late reader two.
int64_t LowerMedian(std::vector<int64_t>& Steps) {
  std::sort(Steps.begin(), Steps.end());
  return Steps[(Steps.size() - 1) / 2];
}

}  // namespace

void QxSetFrameTimeBound(std::chrono::milliseconds Bound) { GFrameTimeBoundMs = std::max<int64_t>(Bound.count(), 0); }

// The media libraries write their complaints to stderr; ours go to the debug log, when there is one.
void QxRouteMediaLog() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    av_log_set_callback([](void*, int Level, const char* Fmt, va_list Args) {
      if (Level > AV_LOG_ERROR || QxDebugLogFile.empty()) return;
      char Line[512];
      std::vsnprintf(Line, sizeof Line, Fmt, Args);
      std::string S(Line);
      while (!S.empty() && (S.back() == '\n' || S.back() == '\r')) S.pop_back();
      try {
        QxDebugLog("media: " + S);
      } catch (...) {
        // Nothing leaves a C callback.
      }
    });
  });
}

bool QxOpenMediaInput(AVFormatContext** Fmt, const std::string& FileName) {
  QxRouteMediaLog();
  AVDictionary* Options = nullptr;
  av_dict_set(&Options, "protocol_whitelist", "file", 0);
  av_dict_set(&Options, "format_whitelist", kMediaContainers, 0);
  // The file protocol by name, so that a file name with a colon is never taken for another protocol.
  const int Opened = avformat_open_input(Fmt, ("file:" + FileName).c_str(), nullptr, &Options);
  av_dict_free(&Options);
  return Opened >= 0;
}

bool QxLooksLikeVideo(const std::string& FileName) {
  FILE* F = std::fopen(FileName.c_str(), "rb");
  if (!F) return false;
  uint8_t H[380] = {};
  const size_t N = std::fread(H, 1, sizeof H, F);
  std::fclose(F);
  if (N < 12) return false;
  auto Is = [&](size_t At, const char* Text) { return At + std::strlen(Text) <= N && std::memcmp(H + At, Text, std::strlen(Text)) == 0; };
  if (Is(0, "RIFF") && (Is(8, "AVI ") || Is(8, "AVIX"))) return true;
  static const uint8_t kAsf[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
  if (std::memcmp(H, kAsf, 8) == 0) return true;
  // MPEG program stream pack header or a bare sequence header.
  if (H[0] == 0 && H[1] == 0 && H[2] == 1 && (H[3] == 0xBA || H[3] == 0xB3)) return true;
  // Transport stream: the sync byte every 188 bytes.
  if (N >= 377 && H[0] == 0x47 && H[188] == 0x47 && H[376] == 0x47) return true;
  // QuickTime/MP4 atoms.
  for (const char* Atom : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"})
    if (Is(4, Atom)) return true;
  return false;
}

struct TQxDirectShow::TImpl {
  AVFormatContext* Fmt = nullptr;
  AVCodecContext* Dec = nullptr;
  AVFrame* Frame = nullptr;
  AVFrame* Next = nullptr;
  AVPacket* Pkt = nullptr;
  SwsContext* Sws = nullptr;
  std::unique_ptr<TQxDvdSource> Dvd;  // the disc behind a custom byte stream, freed after the demuxer
  int Stream = -1;
  AVRational Tb{1, 1};
  AVRational Rate{0, 1};
  int64_t Start = 0;
  bool HaveFrame = false;
  bool Drained = false;
  // The stream's first packet, read ahead at open and given to the decoder first.
  AVPacket* Held = nullptr;
  // A disc's picture packets read ahead in search of the subpictures that go with the current frame, and
  // whether the stream ended meanwhile.
  std::deque<AVPacket*> Ahead;
  bool AheadEnded = false;
  void DropAhead() {
    for (AVPacket*& P : Ahead) av_packet_free(&P);
    Ahead.clear();
    AheadEnded = false;
  }
  // A palette comes from the demuxer once, with the stream's first packet: it is kept and given again
  // with the first packet after every seek, or frames decoded from there lose the file's colours.
  std::vector<uint8_t> Palette;
  bool PaletteDue = false;

  // A disc's subpictures (subtitles): those of the stream the navigator shows, decoded as their packets go
  // by, each with the stretch of the stream's time it is shown in, in the order they come.
  struct TSubpicture {
    int64_t Start = 0, End = INT64_MAX;  // the video stream's time base
    bool Forced = false;
    bool Gathered = false;  // read before the place a seek landed at
    struct TPart {
      int X, Y, W, H;
      std::vector<uint32_t> Argb;   // W x H
      std::vector<uint8_t> Pixels;  // the subpicture's own pixel values (0 to 3), which a highlight recolours
    };
    std::vector<TPart> Parts;
  };
  AVCodecContext* SubDec = nullptr;
  uint32_t SubClut[16] = {};
  bool SubClutSet = false;
  std::vector<TSubpicture> Subpictures;
  // What the navigator shows (the subpicture stream, the highlighted button) from the time of the packet
  // read when it changed, oldest first: the picture is read ahead of the frame drawn, and the frame is
  // drawn as the disc stood at its own time.
  struct TNavState {
    int64_t At = 0;  // the video stream's time base
    int32_t Shown = -1;
    bool HaveLit = false;
    TQxDvdSource::THighlight Lit;
  };
  std::deque<TNavState> NavStates;
  void NoteNavState(const AVPacket* P) {
    if (!Dvd) return;
    TNavState S;
    const int64_t Own = P->dts != AV_NOPTS_VALUE ? P->dts : P->pts;
    S.At = Own != AV_NOPTS_VALUE ? av_rescale_q(Own, Fmt->streams[P->stream_index]->time_base, Tb)
                                 : NavStates.empty() ? Start : NavStates.back().At;
    S.Shown = Dvd->SubpictureStream();
    S.HaveLit = Dvd->Highlight(S.Lit);
    if (!NavStates.empty()) {
      const TNavState& B = NavStates.back();
      if (B.Shown == S.Shown && B.HaveLit == S.HaveLit && (!S.HaveLit || (B.Lit.Left == S.Lit.Left && B.Lit.Top == S.Lit.Top &&
          B.Lit.Right == S.Lit.Right && B.Lit.Bottom == S.Lit.Bottom && B.Lit.Palette == S.Lit.Palette)))
        return;
    }
    if (NavStates.size() >= 256) NavStates.pop_front();
    NavStates.push_back(S);
  }
  // The state at Ts: the last one noted by then, else the first one noted; nullptr before any.
  const TNavState* NavStateAt(int64_t Ts) const {
    for (auto It = NavStates.rbegin(); It != NavStates.rend(); ++It)
      if (It->At <= Ts) return &*It;
    return NavStates.empty() ? nullptr : &NavStates.front();
  }

  ~TImpl() {
    avcodec_free_context(&SubDec);
    sws_freeContext(Sws);
    av_packet_free(&Held);
    DropAhead();
    av_packet_free(&Pkt);
    av_frame_free(&Frame);
    av_frame_free(&Next);
    avcodec_free_context(&Dec);
    avformat_close_input(&Fmt);
  }

  AVStream* St() const { return Fmt->streams[Stream]; }
  int64_t TsOf(const AVFrame* Fr) const {
    int64_t T = Fr->best_effort_timestamp != AV_NOPTS_VALUE ? Fr->best_effort_timestamp : Fr->pts;
    return T == AV_NOPTS_VALUE ? Start : T;
  }
  bool HaveRate() const { return Rate.num > 0 && Rate.den > 0; }
  // Timestamp in the stream's time base of frame Index.
  int64_t TsOfFrame(int64_t Index) const { return Start + av_rescale_q(Index, av_inv_q(Rate), Tb); }
  int64_t FrameOfTs(int64_t Ts) const { return av_rescale_q_rnd(Ts - Start, Tb, av_inv_q(Rate), AV_ROUND_NEAR_INF); }

  // Reads ahead to the stream's first packet and keeps its palette, if it has one.
  void HoldFirstPacket() {
    AVPacket* P = av_packet_alloc();
    for (int N = 0; P && N < 4096 && av_read_frame(Fmt, P) >= 0; ++N) {
      if (P->stream_index == Stream) {
        size_t Size = 0;
        const uint8_t* Pal = av_packet_get_side_data(P, AV_PKT_DATA_PALETTE, &Size);
        if (Pal && Size == AVPALETTE_SIZE) Palette.assign(Pal, Pal + Size);
        Held = P;
        return;
      }
      av_packet_unref(P);
    }
    av_packet_free(&P);
  }

  void Send(AVPacket* P) {
    if (PaletteDue && !av_packet_get_side_data(P, AV_PKT_DATA_PALETTE, nullptr))
      if (uint8_t* Pal = av_packet_new_side_data(P, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE))
        std::memcpy(Pal, Palette.data(), AVPALETTE_SIZE);
    PaletteDue = false;
    avcodec_send_packet(Dec, P);
  }

  // Decodes the next frame of the video stream into Frame; false at the end, where Frame keeps the last
  // frame there was (the decoder empties the frame it is given even when it has none to give).
  bool DecodeNext() {
    if (!Next) Next = av_frame_alloc();
    if (!Next) return false;
    for (;;) {
      int R = avcodec_receive_frame(Dec, Next);
      if (R == 0) {
        av_frame_unref(Frame);
        av_frame_move_ref(Frame, Next);
        HaveFrame = true;
        return true;
      }
      if (R != AVERROR(EAGAIN) || Drained) return false;
      if (Held) {
        Send(Held);
        av_packet_free(&Held);
        continue;
      }
      if (!Ahead.empty()) {
        Send(Ahead.front());
        av_packet_free(&Ahead.front());
        Ahead.pop_front();
        continue;
      }
      if (AheadEnded) {
        Drained = true;
        avcodec_send_packet(Dec, nullptr);
        continue;
      }
      R = av_read_frame(Fmt, Pkt);
      if (R < 0) {
        Drained = true;
        avcodec_send_packet(Dec, nullptr);
        continue;
      }
      NoteNavState(Pkt);
      if (Pkt->stream_index == Stream) Send(Pkt);
      else if (Dvd) Subpicture(Pkt);
      av_packet_unref(Pkt);
    }
  }

  // A colour of the disc's table (0x00YYCrCb) as 0x00RRGGBB.
  static uint32_t ClutRgb(uint32_t E) {
    const double Y = 1.164 * (int((E >> 16) & 0xFF) - 16), Cr = int((E >> 8) & 0xFF) - 128, Cb = int(E & 0xFF) - 128;
    auto Byte = [](double V) { return uint32_t(std::clamp(static_cast<int>(std::lround(V)), 0, 255)); };
    return Byte(Y + 1.596 * Cr) << 16 | Byte(Y - 0.813 * Cr - 0.391 * Cb) << 8 | Byte(Y + 2.018 * Cb);
  }

  // A subpicture decoder with the disc's colours (16 colours of 0x00YYCrCb, as RGB for the decoder).
  bool OpenSubpictureDecoder(const uint32_t (&Clut)[16]) {
    avcodec_free_context(&SubDec);
    const AVCodec* Codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!Codec || !(SubDec = avcodec_alloc_context3(Codec))) return false;
    std::string Colours;
    for (int I = 0; I < 16; ++I) {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "%06x", ClutRgb(Clut[I]));
      Colours += (I ? "," : "") + std::string(Hex);
    }
    AVDictionary* Options = nullptr;
    av_dict_set(&Options, "palette", Colours.c_str(), 0);
    const bool Opened = avcodec_open2(SubDec, Codec, &Options) >= 0;
    av_dict_free(&Options);
    if (!Opened) avcodec_free_context(&SubDec);
    return Opened;
  }

  void Subpicture(AVPacket* P) {
    const AVStream* S = Fmt->streams[P->stream_index];
    const int32_t Shown = Dvd->SubpictureStream();
    if (S->codecpar->codec_id != AV_CODEC_ID_DVD_SUBTITLE || Shown < 0 || (S->id & 0xE0) != 0x20 ||
        (S->id & 0x1F) != (Shown & 0x1F) || P->pts == AV_NOPTS_VALUE)
      return;
    uint32_t Clut[16];
    const bool HaveClut = Dvd->SubpictureColours(Clut);
    if (!SubDec || (HaveClut && (!SubClutSet || std::memcmp(Clut, SubClut, sizeof Clut) != 0))) {
      if (HaveClut) std::memcpy(SubClut, Clut, sizeof Clut);
      SubClutSet = HaveClut;
      if (!OpenSubpictureDecoder(SubClut)) return;
    }
    AVSubtitle Sub{};
    int Got = 0;
    if (avcodec_decode_subtitle2(SubDec, &Sub, &Got, P) < 0 || !Got) return;
    TSubpicture Pic;
    const int64_t At = av_rescale_q(P->pts, S->time_base, Tb);
    Pic.Start = At + av_rescale_q(Sub.start_display_time, AVRational{1, 1000}, Tb);
    // A picture without an end stays until the next one.
    if (Sub.end_display_time > Sub.start_display_time && Sub.end_display_time != UINT32_MAX)
      Pic.End = At + av_rescale_q(Sub.end_display_time, AVRational{1, 1000}, Tb);
    const int FrameW = Dec->width, FrameH = Dec->height;
    for (unsigned R = 0; R < Sub.num_rects; ++R) {
      const AVSubtitleRect* Rect = Sub.rects[R];
      if (Rect->type != SUBTITLE_BITMAP || Rect->w <= 0 || Rect->h <= 0 || !Rect->data[0] || !Rect->data[1]) continue;
      // Parts are clipped to the frame: a disc's coordinates are not to be trusted.
      const int X0 = std::max(Rect->x, 0), Y0 = std::max(Rect->y, 0);
      const int X1 = std::min<int64_t>(int64_t(Rect->x) + Rect->w, FrameW), Y1 = std::min<int64_t>(int64_t(Rect->y) + Rect->h, FrameH);
      if (X1 <= X0 || Y1 <= Y0) continue;
      if (Rect->flags & AV_SUBTITLE_FLAG_FORCED) Pic.Forced = true;
      TSubpicture::TPart Part{X0, Y0, X1 - X0, Y1 - Y0, {}, {}};
      Part.Argb.resize(size_t(Part.W) * Part.H);
      Part.Pixels.resize(size_t(Part.W) * Part.H);
      const auto* Pal = reinterpret_cast<const uint32_t*>(Rect->data[1]);
      const int Colours = std::clamp(Rect->nb_colors, 0, 256);
      for (int Y = Y0; Y < Y1; ++Y)
        for (int X = X0; X < X1; ++X) {
          const uint8_t Index = Rect->data[0][size_t(Y - Rect->y) * Rect->linesize[0] + (X - Rect->x)];
          Part.Argb[size_t(Y - Y0) * Part.W + (X - X0)] = Index < Colours ? Pal[Index] : 0;
          Part.Pixels[size_t(Y - Y0) * Part.W + (X - X0)] = Index & 3;
        }
      Pic.Parts.push_back(std::move(Part));
    }
    avsubtitle_free(&Sub);
    // One gathered before the place a seek landed at, read again, is kept as it is.
    for (const TSubpicture& Old : Subpictures)
      if (Old.Gathered && Old.Start == Pic.Start) return;
    // The picture before ends where this one starts; those long over are let go.
    if (!Subpictures.empty() && Subpictures.back().End > Pic.Start) Subpictures.back().End = Pic.Start;
    const int64_t Now = HaveFrame ? TsOf(Frame) : Start;
    Subpictures.erase(std::remove_if(Subpictures.begin(), Subpictures.end(), [&](const TSubpicture& Old) { return Old.End <= Now; }),
                      Subpictures.end());
    if (Subpictures.size() >= 64) Subpictures.erase(Subpictures.begin());
    Subpictures.push_back(std::move(Pic));
  }

  // Reads on a second past Ts, keeping the picture's packets for the decoder, so that a subpicture muxed
  // after the frame it goes with (a menu's buttons over its still picture) is there when the frame is.
  void ReadSubpicturesAhead(int64_t Ts) {
    while (NavStates.size() >= 2 && NavStates[1].At <= Ts) NavStates.pop_front();
    const int64_t Horizon = Ts + av_rescale_q(1, AVRational{1, 1}, Tb);
    while (!AheadEnded && Ahead.size() < 512) {
      AVPacket* P = av_packet_alloc();
      if (!P) return;
      if (av_read_frame(Fmt, P) < 0) {
        av_packet_free(&P);
        AheadEnded = true;
        return;
      }
      NoteNavState(P);
      const int64_t Own = P->pts != AV_NOPTS_VALUE ? P->pts : P->dts;
      const bool Beyond = Own != AV_NOPTS_VALUE && av_rescale_q(Own, Fmt->streams[P->stream_index]->time_base, Tb) > Horizon;
      if (P->stream_index == Stream) {
        Ahead.push_back(P);
      } else {
        Subpicture(P);
        av_packet_free(&P);
      }
      if (Beyond) return;
    }
  }

  // Lays the subpictures shown at Ts over Rgb (blue-green-red rows of Stride bytes, W x H); a menu's
  // highlighted button takes its highlight colours.
  void DrawSubpictures(int64_t Ts, uint8_t* Rgb, int Stride, int W, int H) const {
    if (!Dvd) return;
    const TNavState* Nav = NavStateAt(Ts);
    const int32_t Shown = Nav ? Nav->Shown : Dvd->SubpictureStream();
    if (Shown < 0) return;
    TQxDvdSource::THighlight Lit;
    uint32_t LitArgb[4] = {};
    const bool HaveLit = Nav ? (Lit = Nav->Lit, Nav->HaveLit) : Dvd->Highlight(Lit);
    if (HaveLit && SubClutSet)
      for (int I = 0; I < 4; ++I)
        LitArgb[I] = ((Lit.Palette >> (4 * I)) & 0xF) * 17 << 24 | ClutRgb(SubClut[(Lit.Palette >> (16 + 4 * I)) & 0xF]);
    else
      Lit = {};
    for (const TSubpicture& Pic : Subpictures) {
      if (Ts < Pic.Start || Ts >= Pic.End || ((Shown & 0x80) && !Pic.Forced)) continue;
      for (const TSubpicture::TPart& Part : Pic.Parts)
        for (int Y = 0; Y < Part.H && Part.Y + Y < H; ++Y)
          for (int X = 0; X < Part.W && Part.X + X < W; ++X) {
            const int Px = Part.X + X, Py = Part.Y + Y;
            const bool InLit = Px >= Lit.Left && Px <= Lit.Right && Py >= Lit.Top && Py <= Lit.Bottom;
            const uint32_t C = InLit ? LitArgb[Part.Pixels[size_t(Y) * Part.W + X]] : Part.Argb[size_t(Y) * Part.W + X];
            const unsigned A = C >> 24;
            if (!A) continue;
            uint8_t* D = Rgb + size_t(Part.Y + Y) * Stride + size_t(Part.X + X) * 3;
            const unsigned Rgb3[3] = {C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF};  // blue, green, red
            for (int K = 0; K < 3; ++K) D[K] = uint8_t((D[K] * (255 - A) + Rgb3[K] * A + 127) / 255);
          }
    }
  }

  // The subpictures of a disc shown at Target, gathered from the packets of up to 10 s before it: a seek
  // lands at a picture that may come after the one a subtitle shown at Target was muxed with.
  std::vector<TSubpicture> SubpicturesAt(int64_t Target) {
    Subpictures.clear();
    HaveFrame = false;  // none is let go as over
    std::vector<TSubpicture> Due;
    const int64_t From = std::max(Target - av_rescale_q(10, AVRational{1, 1}, Tb), Start);
    if (av_seek_frame(Fmt, Stream, From, AVSEEK_FLAG_BACKWARD) < 0 && (From != Start || av_seek_frame(Fmt, Stream, 0, AVSEEK_FLAG_BYTE) < 0))
      return Due;
    for (int N = 0; N < 100000 && av_read_frame(Fmt, Pkt) >= 0; ++N) {
      const int64_t Own = Pkt->dts != AV_NOPTS_VALUE ? Pkt->dts : Pkt->pts;
      const bool Past = Pkt->stream_index == Stream && Own != AV_NOPTS_VALUE &&
                        av_rescale_q(Own, Fmt->streams[Pkt->stream_index]->time_base, Tb) > Target;
      if (Pkt->stream_index != Stream) Subpicture(Pkt);
      av_packet_unref(Pkt);
      if (Past) break;
    }
    for (TSubpicture& Pic : Subpictures)
      if (Pic.Start <= Target && Target < Pic.End) {
        Pic.Gathered = true;
        Due.push_back(std::move(Pic));
      }
    Subpictures.clear();
    return Due;
  }

  // Positions at the first frame whose time reaches Target (the stream's time base), or the last frame.
  void SeekTo(int64_t Target) {
    const int64_t Half = HaveRate() ? av_rescale_q(1, av_inv_q(Rate), Tb) / 2 : 0;
    // Near ahead of the current frame decoding on is cheaper than a seek.
    bool Forward = HaveFrame && TsOf(Frame) <= Target && Target - TsOf(Frame) <= av_rescale_q(2, AVRational{1, 1}, Tb);
    bool Got = false;  // Frame holds a frame decoded after the seek, not yet looked at
    if (!Forward) {
      std::vector<TSubpicture> Due;
      if (Dvd) Due = SubpicturesAt(Target);
      // A demuxer that finds its place by timestamps alone (a program stream) may land after the key frame
      // before Target and decode from the next one: earlier places are tried, the stream's start last.
      const int64_t Second = av_rescale_q(1, AVRational{1, 1}, Tb);
      for (int Try = 0; Try < 5; ++Try) {
        if (Try < 4) av_seek_frame(Fmt, Stream, Target - (Try ? Second << (Try - 1) : 0), AVSEEK_FLAG_BACKWARD);
        else av_seek_frame(Fmt, Stream, 0, AVSEEK_FLAG_BYTE);
        avcodec_flush_buffers(Dec);
        av_packet_free(&Held);
        DropAhead();
        Subpictures.clear();
        NavStates.clear();
        PaletteDue = !Palette.empty();
        Drained = false;
        HaveFrame = false;
        Got = DecodeNext();
        if (!Got || TsOf(Frame) <= Target + Half) break;
      }
      // In the order they are shown, each ending where the next starts, as when played on; those read again
      // from where the seek landed are not taken twice.
      for (TSubpicture& Pic : Due)
        if (std::none_of(Subpictures.begin(), Subpictures.end(), [&](const TSubpicture& Read) { return Read.Start == Pic.Start; }))
          Subpictures.push_back(std::move(Pic));
      std::stable_sort(Subpictures.begin(), Subpictures.end(), [](const TSubpicture& A, const TSubpicture& B) { return A.Start < B.Start; });
      for (size_t I = 1; I < Subpictures.size(); ++I) Subpictures[I - 1].End = std::min(Subpictures[I - 1].End, Subpictures[I].Start);
    } else if (TsOf(Frame) >= Target - Half) {
      return;
    }
    AVFrame* Last = av_frame_alloc();
    bool HaveLast = false;
    while (Got || DecodeNext()) {
      Got = false;
      if (TsOf(Frame) >= Target - Half) {
        av_frame_free(&Last);
        return;
      }
      av_frame_unref(Last);
      av_frame_ref(Last, Frame);
      HaveLast = true;
    }
    // Past the end: the last frame there was.
    if (HaveLast) {
      av_frame_unref(Frame);
      av_frame_move_ref(Frame, Last);
      HaveFrame = true;
    }
    av_frame_free(&Last);
  }
};

namespace {
std::mutex LiveLock;
std::set<const void*>& Live() {
  static std::set<const void*> s;
  return s;
}
}  // namespace

TQxDirectShow::TQxDirectShow() {
  std::lock_guard<std::mutex> l(LiveLock);
  Live().insert(this);
}
TQxDirectShow::~TQxDirectShow() {
  {
    std::lock_guard<std::mutex> l(LiveLock);
    Live().erase(this);
  }
  Disconnect();
}

bool TQxDirectShow::IsAlive(const void* Object) {
  std::lock_guard<std::mutex> l(LiveLock);
  return Live().count(Object) != 0;
}

bool TQxDirectShow::Connected() const { return F != nullptr || FCapture != nullptr || FSoundOnly; }

void TQxDirectShow::Connect() {
  Disconnect();
  FLastError.clear();
  PostFrames = true;
  if (!DvdPath.empty()) {
    ConnectDvd();
    return;
  }
  if (SourceMediaFile.empty() && !CaptureVideo) {
    if (AudioCaptureDevice.empty()) {
      FLastError = "Nothing to capture: no video and no audio capture device";
      return;
    }
    FSoundOnly = OpenAudioCapture();
    if (FSoundOnly && !CaptureOutputFile.empty() && !PrepareCapture()) Disconnect();
    return;
  }
  if (SourceMediaFile.empty()) {
    std::string Dev = VideoCaptureDevice;
    if (Dev.empty()) {
      std::vector<TQxCaptureDeviceInfo> All = QxCaptureDevices();
      if (All.empty()) {
        FLastError = "No video capture device is present";
        return;
      }
      Dev = All.front().Path;
    } else if (Dev.front() != '/') {
      for (const TQxCaptureDeviceInfo& D : QxCaptureDevices())
        if (D.Name == Dev) {
          Dev = D.Path;
          break;
        }
    }
    auto C = std::make_unique<TQxV4L2Capture>();
    if (!C->Open(Dev)) {
      FLastError = C->Error();
      return;
    }
    FCapture = std::move(C);
    FillVideoFormats();
    FillCrossbarInputs();
    // The picture is there whatever becomes of the sound; LastError tells why it is not.
    if (FCapture->HasTuner()) RouteTunerAudio();
    if (!OpenAudioCapture() || (!CaptureOutputFile.empty() && !PrepareCapture())) Disconnect();
    return;
  }
  const std::string Url = SourceMediaFile;
  if (!QxLooksLikeVideo(Url)) {
    FLastError = "Not a video file: " + Url;
    return;
  }
  auto I = std::make_unique<TImpl>();
  if (!QxOpenMediaInput(&I->Fmt, Url)) {
    FLastError = "Cannot open " + Url;
    return;
  }
  if (!OpenVideoDecoder(*I, Url)) return;
  F = std::move(I);
  if (!OpenAudioCapture() || (!CaptureOutputFile.empty() && !PrepareCapture())) Disconnect();
}

// The disc plays through the renderer, as the navigator's program chains lead it.
void TQxDirectShow::ConnectDvd() {
  RenderVideo = true;
  auto I = std::make_unique<TImpl>();
  I->Dvd = std::make_unique<TQxDvdSource>();
  if (!QxOpenDvdInput(*I->Dvd, DvdPath, &I->Fmt, FLastError)) return;
  if (!OpenVideoDecoder(*I, DvdPath)) return;
  F = std::move(I);
  if (!OpenAudioCapture() || (!CaptureOutputFile.empty() && !PrepareCapture())) Disconnect();
}

bool TQxDirectShow::OpenVideoDecoder(TImpl& Into, const std::string& Url) {
  TImpl* I = &Into;
  if (avformat_find_stream_info(I->Fmt, nullptr) < 0) {
    FLastError = "No stream information in " + Url;
    return false;
  }
  const AVCodec* Codec = nullptr;
  I->Stream = av_find_best_stream(I->Fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &Codec, 0);
  if (I->Stream < 0 || !Codec) {
    FLastError = "No video stream that can be decoded in " + Url;
    return false;
  }
  I->Dec = avcodec_alloc_context3(Codec);
  if (!I->Dec || avcodec_parameters_to_context(I->Dec, I->St()->codecpar) < 0 || avcodec_open2(I->Dec, Codec, nullptr) < 0) {
    FLastError = "Cannot decode the video of " + Url;
    return false;
  }
  if (static_cast<int64_t>(I->Dec->width) * I->Dec->height > MaxPixels) {
    FLastError = "The video's frames are larger than allowed: " + Url;
    return false;
  }
  I->Frame = av_frame_alloc();
  I->Pkt = av_packet_alloc();
  I->Tb = I->St()->time_base;
  // The rate the container or the stream's own headers state; the libraries' guess from a few timestamps
  // (which is 1 frame a second for a video of changing rate) is no statement.
  I->Rate = I->St()->avg_frame_rate.num > 0 ? I->St()->avg_frame_rate : I->Dec->framerate;
  I->Start = I->St()->start_time != AV_NOPTS_VALUE ? I->St()->start_time : 0;
  I->HoldFirstPacket();
  return true;
}

bool TQxDirectShow::OpenAudioCapture() {
  if (AudioCaptureDevice.empty()) return true;
  auto A = std::make_unique<TQxAudioSource>();
  if (!A->Open(AudioCaptureDevice)) {
    FLastError = A->Error();
    return false;
  }
  FAudioSource = std::move(A);
  return true;
}

void TQxDirectShow::Disconnect() {
  StopGrabbing();
  FinishCapture();
  F.reset();
  FCapture.reset();
  FAudioSource.reset();
  FSoundOnly = false;
  CrossbarInputs.clear();
  FState = 0;
}

bool TQxDirectShow::Capturing() const { return FWriter && FWriter->Prepared(); }
int64_t TQxDirectShow::CapturedFrames() const { return FWriter ? FWriter->Frames() : 0; }
int64_t TQxDirectShow::CapturedSound() const { return FWriter ? FWriter->AudioTime() : 0; }

bool TQxDirectShow::PrepareCapture() {
  int32_t Num = 25, Den = 1;
  if (F && F->HaveRate()) Num = F->Rate.num, Den = F->Rate.den;
  if (FCapture) FCapture->FrameRate(Num, Den);
  FWriter = std::make_unique<TQxCaptureWriter>();
  FWriter->SetRunningFlag(&FGrabbing);
  // A media file's own sound goes along through the audio compressor, as a device's sound does.
  FFileSound.reset();
  FFileSoundNext = INT64_MIN;
  if (F && !FCapture && !F->Dvd && !FAudioSource && !AudioCompressor.empty()) {
    auto Track = std::make_unique<TQxSoundTrack>();
    if (Track->Open(SourceMediaFile)) FFileSound = std::move(Track);
  }
  if (!FWriter->Prepare(CaptureOutputFile, VideoCompressor, Num, Den, !FSoundOnly) ||
      (FAudioSource && !FWriter->PrepareAudio(AudioCompressor, FAudioSource->SampleRate(), FAudioSource->Channels())) ||
      (FFileSound && !FWriter->PrepareAudio(AudioCompressor, FFileSound->SampleRate(), FFileSound->Channels()))) {
    FLastError = FWriter->Error();
    FWriter->Abandon();
    FFileSound.reset();
    return false;
  }
  FCaptureElapsed = 0;
  FHaveCaptureStart = false;
  FCaptureSeeked = false;
  return true;
}

void TQxDirectShow::FinishCapture() {
  try {
    if (Capturing() && !FWriter->Finish()) FLastError = FWriter->Error();
  } catch (...) {
    // Runs from the destructor too: the unfinished file is thrown away with the writer.
  }
  FFileSound.reset();
}

namespace {
// A jump of a file's own times past this (100-nanosecond units) while it plays on is a break in its clock.
constexpr int64_t kCaptureBreak = 50000000;
}  // namespace

bool TQxDirectShow::FileSoundRunsOn(int64_t Until, int64_t Picture) {
  if (!FFileSound || FFileSoundNext == INT64_MIN) return false;
  // The sound after the frame before is written as far as it goes on without jumping with the picture (a
  // short tail of it may outlast the picture before a break). A gap of the sound's own, after which it goes
  // on well before the picture's new time, is the file's and is kept.
  const int64_t FrameTime = F->HaveRate() ? av_rescale_q(1, av_inv_q(F->Rate), kMediaTime) : 400000;
  const int64_t Along = std::max<int64_t>(4 * FrameTime, 10000000);
  const int64_t Origin = FSoundOrigin;
  int64_t End = FFileSoundNext;
  for (;;) {
    const int64_t Next = FFileSound->NextBlockTime();
    if (Next > End + FrameTime && (Next == INT64_MAX || Next >= Picture - Along)) return false;
    if (Next > Until) return true;
    FFileSound->ReadUntil(Next + 1, [&](const AVFrame* Block, int64_t BlockTime) {
      FWriter->WriteAudio(Block, BlockTime - Origin, true);
      FSoundEnd = BlockTime + av_rescale_q(Block->nb_samples, AVRational{1, std::max(Block->sample_rate, 1)}, kMediaTime);
      End = std::max(End, FSoundEnd);
      FSoundHeldSince = INT64_MIN;
    });
  }
}

void TQxDirectShow::CaptureFrame(TQxBitmap& Frame) {
  int64_t Time = 0;
  bool Seeked = false;
  if (F && !FCapture) {
    const int64_t Ts = F->TsOf(F->Frame);
    if (!FHaveCaptureStart) {
      FCaptureStartTs = FCapturePrevTs = Ts;
      FHaveCaptureStart = true;
    }
    // The file's own times jumping far ahead while it plays on (a broadcast's clock starting over, a
    // damaged stream) make no gap in what is shown: the capture goes on one frame after the frame before,
    // and the sound after the jump with it, read on without a seek. A seek keeps its place in the file.
    // Where the file's sound runs on across the jump, the picture only holds a frame (a slideshow, a
    // variable rate) and the gap is captured as the file has it.
    const int64_t Step = F->HaveRate() ? std::max<int64_t>(av_rescale_q(1, av_inv_q(F->Rate), F->Tb), 1)
                                       : av_rescale_q(400000, kMediaTime, F->Tb);
    const int64_t Break = std::max(av_rescale_q(kCaptureBreak, kMediaTime, F->Tb), 4 * Step);
    Seeked = FCaptureSeeked.exchange(false);
    // Times going back a frame or more without a seek (recordings joined end to end) are a break as well:
    // frames written at times already passed would be lost. The sound read on under the old clock keeps its
    // place; the first block nearer the new clock than the old one goes on with the picture.
    const bool Back = !Seeked && Ts <= FCapturePrevTs - Step;
    if (Back || (!Seeked && Ts - FCapturePrevTs > Break && !FileSoundRunsOn(av_rescale_q(FCapturePrevTs + Break, F->Tb, kMediaTime), av_rescale_q(Ts, F->Tb, kMediaTime)))) {
      FCaptureStartTs += Ts - FCapturePrevTs - Step;
      FSoundNewOrigin = av_rescale_q(FCaptureStartTs, F->Tb, kMediaTime);
      FSoundSwitchBelow = INT64_MIN;
      if (Back) FSoundSwitchBelow = av_rescale_q(FCapturePrevTs + (Ts - FCapturePrevTs) / 2, F->Tb, kMediaTime);
      else FSoundOrigin = FSoundNewOrigin;
      if (FFileSoundNext != INT64_MIN) FFileSoundNext = av_rescale_q(Ts, F->Tb, kMediaTime);
    }
    FCapturePrevTs = Ts;
    // Frames before the first one written (a seek backwards) fall before the start and are skipped.
    if (Ts < FCaptureStartTs) return;
    Time = av_rescale_q(Ts - FCaptureStartTs, F->Tb, kMediaTime);
  } else {
    Time = FCaptureElapsed +
           std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - FRunStart).count() / 100;
  }
  if (!FWriter->Write(Frame, Time) || !FFileSound) return;
  // The file's sound up to the next frame follows the frame, timed by the clock the picture keeps, so that
  // the sound written at each frame is the file's sound there; after a seek it is read on from the frame.
  // Frames further apart without a seek (a held frame) have the file's sound between them read on.
  const int64_t FrameTime = F->HaveRate() ? av_rescale_q(1, av_inv_q(F->Rate), kMediaTime) : 400000;
  const int64_t At = av_rescale_q(F->TsOf(F->Frame), F->Tb, kMediaTime);
  if (FFileSoundNext == INT64_MIN || At < FFileSoundNext - FrameTime || (Seeked && At > FFileSoundNext + FrameTime)) {
    FFileSound->Seek(At);
    FSoundOrigin = av_rescale_q(FCaptureStartTs, F->Tb, kMediaTime);
    FSoundSwitchBelow = FSoundEnd = FSoundHeldSince = INT64_MIN;
  }
  // Block by block, each read once, so that every pass makes progress.
  for (int64_t Next; (Next = FFileSound->NextBlockTime()) != INT64_MAX;) {
    if (Next < FSoundSwitchBelow) {
      FSoundOrigin = FSoundNewOrigin;
      FSoundSwitchBelow = INT64_MIN;
    } else if (FSoundEnd != INT64_MIN && Next < FSoundEnd - 2 * FrameTime) {
      // The sound's clock went back further than jitter before the picture's did (the next recording's sound
      // comes first in the file): it waits for the picture to follow. Where the picture runs on past the
      // sound before (or for a second), it goes on at the times it has, the stretch the file has twice heard
      // once.
      if (FSoundHeldSince == INT64_MIN) FSoundHeldSince = Time;
      if (At <= FSoundEnd + FrameTime && Time < FSoundHeldSince + std::max<int64_t>(4 * FrameTime, 10000000)) break;
    }
    if (Next - FSoundOrigin >= Time + FrameTime) break;
    FFileSound->ReadBlock([&](const AVFrame* Block, int64_t BlockTime) {
      FWriter->WriteAudio(Block, BlockTime - FSoundOrigin, true);
      FSoundEnd = BlockTime + av_rescale_q(Block->nb_samples, AVRational{1, std::max(Block->sample_rate, 1)}, kMediaTime);
    });
    FSoundHeldSince = INT64_MIN;
  }
  FFileSoundNext = At + FrameTime;
}


void TQxDirectShow::SetNotifyWindow(TQxView* Window, uint32_t FrameMessage, uint32_t EventMessage) {
  std::lock_guard<std::mutex> l(FNotifyLock);
  FNotifyWindow = Window;
  FFrameMessage = FrameMessage;
  FEventMessage = EventMessage;
}

TQxView* TQxDirectShow::NotifyWindow() const {
  std::lock_guard<std::mutex> l(FNotifyLock);
  return FNotifyWindow;
}

void TQxDirectShow::Notify(bool Frame) {
  auto& Hooks = QxIOViewHooks();
  if (!Hooks.PostToView) return;
  if (Frame && !PostFrames) {
    // Noted before PostFrames is read again: the view sets PostFrames before it looks for a held frame, so one
    // of the two tells it.
    FFrameHeldBack = true;
    if (!PostFrames) return;
  }
  // Posting only queues the message; the lock keeps the window from going meanwhile, and the held frame and
  // this message in the order they are told.
  std::lock_guard<std::mutex> l(FNotifyLock);
  if (!FNotifyWindow) return;
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  if (FFrameHeldBack.exchange(false) && !Frame) Hooks.PostToView(FNotifyWindow, FFrameMessage, 0, self);
  Hooks.PostToView(FNotifyWindow, Frame ? FFrameMessage : FEventMessage, 0, self);
}

void TQxDirectShow::ResumeFramePosts() {
  PostFrames = true;
  auto& Hooks = QxIOViewHooks();
  std::lock_guard<std::mutex> l(FNotifyLock);
  if (FFrameHeldBack.exchange(false) && Hooks.PostToView && FNotifyWindow)
    Hooks.PostToView(FNotifyWindow, FFrameMessage, 0, reinterpret_cast<intptr_t>(this));
}


void TQxDirectShow::Run() {
  // A running graph goes on as it runs, also once its picture has played out: its sound thread may still be
  // calling the sound callback, and the file's sound must not start over.
  if (!Connected() || FState == 2) return;
  // After a Stop the capture starts again, into a new file.
  if (!CaptureOutputFile.empty() && !Capturing() && !PrepareCapture()) return;
  FState = 2;
  const bool Show = (GrabFrames || RenderVideo) && NotifyWindow();
  if (FGrabber.joinable()) FGrabber.join();
  FRunStart = std::chrono::steady_clock::now();
  StartAudio();
  if ((!Show && !Capturing()) || FSoundOnly) return;
  FGrabbing = true;
  if (!FCapture) {
    FGrabber = std::thread([this] { PlayFile(); });
    return;
  }
  {
    std::lock_guard<std::mutex> l(FLatestLock);
    FArrivals.clear();
    FReaderWaited = false;
  }
  FGrabber = std::thread([this] {
    // Waiting for the first frame tells nothing of the reader's pace: the device had made none yet.
    bool ReadOne = false;
    while (FGrabbing) {
      auto B = std::make_unique<TQxBitmap>();
      const bool Grabbed = FCapture->Grab(*B, 500);
      if (!FCapture->LastFrameQueued() && ReadOne) {
        std::lock_guard<std::mutex> l(FLatestLock);
        FReaderWaited = true;
        FLastWait = FCapture->Now();
      }
      if (!Grabbed) {
        if (FCapture->Error().find("in time") != std::string::npos) continue;
        // The device went away or failed: the view hears of it once.
        Notify(false);
        break;
      }
      ReadOne = true;
      const TArrival Arrived{FCapture->LastFrameArrived(), FCapture->LastFrameTime(), FCapture->LastFrameQueued()};
      if (Capturing()) CaptureFrame(*B);
      {
        std::lock_guard<std::mutex> l(FLatestLock);
        FLatest = std::move(B);
        FArrivals.push_back(Arrived);
        if (FArrivals.size() > 16) FArrivals.pop_front();
      }
      Notify(true);
    }
    FGrabbing = false;
  });
}
void TQxDirectShow::StartAudio() {
  // A capture device's sound is heard on the output device with RenderAudio (a file plays its own track).
  const bool Write = Capturing(), Hear = RenderAudio && FAudioSource && !F;
  if (Hear) {
    FAudioOut = std::make_unique<TQxAudioOutput>();
    if (!FAudioOut->Open(AudioRenderDevice, FAudioSource->SampleRate(), FAudioSource->Channels())) {
      FLastError = FAudioOut->Error();
      FAudioOut.reset();
    }
  }
  if (FAudioSource && (Write || FAudioOut)) {
    FAudioSource->OnAudio = [this, Write, Out = FAudioOut.get()](const AVFrame* Block) {
      const auto Now = std::chrono::steady_clock::now();
      if (Write)
        FWriter->WriteAudio(Block, FCaptureElapsed + std::chrono::duration_cast<std::chrono::nanoseconds>(Now - FRunStart).count() / 100);
      if (Out) Out->Write(Block);
    };
    FAudioSource->Start();
  }
  // A DVD plays its sound as a file with RenderAudio does.
  const bool Dvd = !DvdPath.empty();
  if ((RenderAudio || Dvd) && F && !FAudioPlayer.Playing()) {
    int64_t From = 0;
    {
      std::lock_guard<std::mutex> Decoding(FDecodeLock);
      if (F->HaveFrame) From = av_rescale_q(F->TsOf(F->Frame) - F->Start, F->Tb, kMediaTime);
    }
    // The picture plays on without sound when there is no sound to play; LastError says why.
    const bool Playing = Dvd ? FAudioPlayer.StartDvd(DvdPath, AudioRenderDevice, From)
                             : FAudioPlayer.Start(SourceMediaFile, AudioRenderDevice, From);
    if (!Playing) FLastError = FAudioPlayer.Error();
  }
}

void TQxDirectShow::StopGrabbing() {
  if (FAudioSource) FAudioSource->Stop();
  FAudioOut.reset();
  FAudioPlayer.Stop();
  const bool WasRunning = FGrabber.joinable();
  FGrabbing = false;
  if (FGrabber.joinable()) FGrabber.join();
  // A capture from a device resumes where it paused, without a gap in its times.
  if (WasRunning)
    FCaptureElapsed +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - FRunStart).count() / 100;
}

void TQxDirectShow::Pause() {
  if (!Connected()) return;
  StopGrabbing();
  FState = 1;
}
void TQxDirectShow::Stop() {
  if (!Connected()) return;
  StopGrabbing();
  FinishCapture();
  FState = 0;
}

void TQxDirectShow::SetTimeFormat(int32_t Index) {
  if (Index == 1 || Index == 5) FTimeFormat = Index;
}

int64_t TQxDirectShow::Duration() {
  std::lock_guard<std::mutex> Decoding(FDecodeLock);
  if (!F) return 0;
  AVStream* S = F->St();
  int64_t Media = 0;
  if (S->duration != AV_NOPTS_VALUE && S->duration > 0) Media = av_rescale_q(S->duration, F->Tb, kMediaTime);
  else if (F->Fmt->duration != AV_NOPTS_VALUE && F->Fmt->duration > 0)
    Media = av_rescale_q(F->Fmt->duration, AV_TIME_BASE_Q, kMediaTime);
  // A disc's title says its length; the demuxer could only guess it from the bit rate.
  if (F->Dvd && F->Dvd->TitleDuration() > 0) Media = F->Dvd->TitleDuration();
  if (FTimeFormat == 5) return Media;
  if (S->nb_frames > 0) return S->nb_frames;
  if (!F->HaveRate()) return Media;  // the frame format is not offered without a rate
  return av_rescale_q_rnd(Media, kMediaTime, av_inv_q(F->Rate), AV_ROUND_NEAR_INF);
}

int64_t TQxDirectShow::Position() {
  std::lock_guard<std::mutex> Decoding(FDecodeLock);
  if (!F || !F->HaveFrame) return 0;
  int64_t Ts = F->TsOf(F->Frame);
  if (FTimeFormat == 1 && F->HaveRate()) return F->FrameOfTs(Ts);
  return av_rescale_q(Ts - F->Start, F->Tb, kMediaTime);
}

void TQxDirectShow::SetPosition(int64_t Value) {
  if (!F) return;
  // A seek while a file plays stops the playing thread first: the decoder is not shared.
  if (!FCapture && FGrabber.joinable()) {
    StopGrabbing();
    FState = 1;
  }
  Value = std::max<int64_t>(Value, 0);
  FCaptureSeeked = true;
  int64_t Target = FTimeFormat == 1 && F->HaveRate() ? F->TsOfFrame(Value) : F->Start + av_rescale_q(Value, kMediaTime, F->Tb);
  F->SeekTo(Target);
}

void TQxDirectShow::GetVideoFormat(int32_t& Width, int32_t& Height, std::string& FormatName) {
  if (FCapture) {
    FCapture->CurrentFormat(Width, Height, FormatName);
    return;
  }
  std::lock_guard<std::mutex> Decoding(FDecodeLock);
  if (!F) return;
  Width = F->Dec->width;
  Height = F->Dec->height;
  uint32_t Tag = F->St()->codecpar->codec_tag;
  char Code[5] = {static_cast<char>(Tag & 0xFF), static_cast<char>((Tag >> 8) & 0xFF), static_cast<char>((Tag >> 16) & 0xFF),
                  static_cast<char>(Tag >> 24), 0};
  FormatName = Tag ? QxMediaSubtypeName(QxFourCCGUID(Code)) : std::string();
}

int64_t TQxDirectShow::AvgTimePerFrame() {
  if (FCapture) {
    int32_t Num = 0, Den = 0;
    FCapture->FrameRate(Num, Den);
    if (Num > 0 && Den > 0) return av_rescale(10000000, Den, Num);
    return MeasureFrameTime();
  }
  {
    std::lock_guard<std::mutex> Decoding(FDecodeLock);
    if (!F) return 0;
    if (F->HaveRate()) return av_rescale_q(1, av_inv_q(F->Rate), kMediaTime);
  }
  return MeasureFrameTime();
}

int64_t TQxDirectShow::MeasureFrameTime() {
  using Clock = std::chrono::steady_clock;
  // A device is waited for this long at most, and frames that arrived longer ago than that tell nothing of
  // one that has stopped sending.
  const std::chrono::milliseconds Bound(GFrameTimeBoundMs.load());
  if (FCapture && FGrabber.joinable()) {
    // A running device: the frames it is sending, as they arrived. Taking frames here would steal them.
    // What arrived lately goes by the clock the arrivals are timed on, the reader's; how long this waits
    // goes by the caller's.
    const auto Until = Clock::now() + Bound;
    for (;;) {
      {
        std::lock_guard<std::mutex> l(FLatestLock);
        const auto Now = FCapture->Now();
        while (!FArrivals.empty() && Now - FArrivals.front().Arrived > Bound) FArrivals.pop_front();
        // The steps between the frames that arrived lately. Whether the reader had to wait goes by the
        // same span: one that kept up at first and fell behind later reads only queued frames now.
        TFrameSteps S;
        for (const TArrival& A : FArrivals) S.Add(A.DeviceTime, A.Queued, A.Arrived.time_since_epoch());
        const bool Last = !FGrabbing || Clock::now() >= Until, Waited = FReaderWaited && Now - FLastWait < Bound;
        if (S.Steps.size() >= kStepsWanted || (Last && !S.Steps.empty())) return LowerMedian(S.Steps);
        if (Last && !Waited && !S.Paced.empty()) return LowerMedian(S.Paced);
      }
      if (!FGrabbing || Clock::now() >= Until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FLastError = std::string("The time per frame of the capture device cannot be known: ") + kTooFew;
    return 0;
  }
  if (FGrabber.joinable()) {
    // A running graph: the position moves on by one frame.
    const int32_t Format = FTimeFormat;
    FTimeFormat = 5;
    const auto Until = Clock::now() + std::chrono::seconds(5);
    int64_t First = 0, Result = 0;
    while (FGrabbing && Clock::now() < Until) {
      const int64_t P = Position();
      if (First == 0) First = P;
      else if (P != First) {
        Result = P - First;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FTimeFormat = Format;
    return std::max<int64_t>(Result, 0);
  }
  if (FCapture) {
    // A device that does not say: the time between two frames taken one after the other, by the device's
    // own times or, where it gives none, by when they arrived; frames it had queued before are passed over.
    TQxBitmap Frame;
    const auto Until = Clock::now() + Bound;
    auto Left = [&Until] {
      return int(std::max<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Until - Clock::now()).count(), 0));
    };
    // The lower median of a few steps, so one dropped frame does not count double; a reader that never
    // has to wait is slower than the device, and only the pace of its reads tells anything.
    TFrameSteps S;
    bool Any = false;
    auto Unknown = [this](const std::string& Why) {
      FLastError = "The time per frame of the capture device cannot be known: " + Why;
      return int64_t(0);
    };
    for (;;) {
      if (!FCapture->Grab(Frame, Left())) {
        if (!S.Steps.empty()) return LowerMedian(S.Steps);
        // A device that sent frames, but too few to tell a step, did not fail to send.
        const bool Late = FCapture->Error().find("in time") != std::string::npos;
        return Unknown(Any && Late ? kTooFew : FCapture->Error());
      }
      Any = true;
      S.Add(FCapture->LastFrameTime(), FCapture->LastFrameQueued(), FCapture->LastFrameArrived().time_since_epoch());
      if (S.Steps.size() >= kStepsWanted) return LowerMedian(S.Steps);
      // A device that keeps queued frames coming faster than they are read is not waited for longer.
      if (Clock::now() >= Until) {
        if (!S.Steps.empty()) return LowerMedian(S.Steps);
        if (!S.Waited && !S.Paced.empty()) return LowerMedian(S.Paced);
        return Unknown(kTooFew);
      }
    }
  }
  std::lock_guard<std::mutex> Decoding(FDecodeLock);
  if (!F) return 0;
  // Decoding on to the next frame with a time of its own, then back to the frame that was current.
  const bool Had = F->HaveFrame;
  const int64_t Was = Had ? F->TsOf(F->Frame) : F->Start;
  if (!Had && !F->DecodeNext()) return 0;
  const int64_t First = F->TsOf(F->Frame);
  int64_t Step = 0;
  for (int I = 0; I < 64 && F->DecodeNext(); ++I) {
    if (F->TsOf(F->Frame) != First) {
      Step = F->TsOf(F->Frame) - First;
      break;
    }
  }
  F->SeekTo(Was);
  return Step > 0 ? av_rescale_q(Step, F->Tb, kMediaTime) : 0;
}

bool TQxDirectShow::TakeFrame(TQxBitmap& Out) {
  if (FGrabber.joinable()) {
    std::lock_guard<std::mutex> l(FLatestLock);
    if (!FLatest) return false;
    Out.AssignFrom(FLatest.get());
    return true;
  }
  if (FCapture) {
    if (FCapture->Grab(Out)) return true;
    FLastError = FCapture->Error();
    return false;
  }
  std::lock_guard<std::mutex> Decoding(FDecodeLock);
  if (!F) return false;
  if (!F->HaveFrame && !F->DecodeNext()) return false;
  return CopyCurrentFrame(&Out);
}

bool TQxDirectShow::GrabFrame(TQxBitmap* Bitmap, bool KeepSize) {
  if (!Bitmap || !Connected()) return false;
  bool Grabbed = false;
  if (RenderVideo) {
    TQxBitmap Shown;
    if (!TakeFrame(Shown)) return false;
    const int32_t W0 = Bitmap->Width(), H0 = Bitmap->Height();
    Bitmap->AssignFrom(&Shown);
    if (KeepSize && W0 > 0 && H0 > 0 && (W0 != Shown.Width() || H0 != Shown.Height()))
      TQuillotProc::CreateForBitmap(Bitmap)->Resample(W0, H0, TResampleFilter::rfNone);
    Grabbed = true;
  }
  // Without the renderer the sample is the frame there is to grab.
  if (GrabFrames || !RenderVideo) Grabbed = CopySampleTo(nullptr, 0, Bitmap);
  return Grabbed;
}

bool TQxDirectShow::CopySampleTo(const uint8_t* Buffer, size_t Size, TQxBitmap* Bitmap) {
  if (!Bitmap || !Connected()) return false;
  TQxBitmap Frame;
  int32_t W = 0, H = 0;
  size_t Stride = 0;
  if (Buffer) {
    if (!GetNativeVideoSize(W, H)) return false;
    Stride = ((static_cast<size_t>(W) * 24 + 31) / 32) * 4;
    if (Size / Stride < static_cast<size_t>(H)) {
      FLastError = "The sample is shorter than a frame of " + std::to_string(W) + "x" + std::to_string(H);
      return false;
    }
  } else {
    if (!TakeFrame(Frame)) return false;
    W = Frame.Width();
    H = Frame.Height();
  }
  if (Bitmap->Location() == TQxLocation::qxFile) Bitmap->SetLocation(TQxLocation::qxMemory);
  if ((Bitmap->Width() != W || Bitmap->Height() != H || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) &&
      !Bitmap->Allocate(W, H, TQxPixelFormat::qx24RGB)) {
    FLastError = "Not enough memory for the video frame";
    return false;
  }
  // The sample's rows run bottom-up.
  for (int32_t Y = 0; Y < H; ++Y)
    std::memcpy(Bitmap->Scanline(Y), Buffer ? Buffer + static_cast<size_t>(H - 1 - Y) * Stride : Frame.ScanlineToRead(Y),
                size_t(W) * 3);
  return true;
}

bool TQxDirectShow::CopyCurrentFrame(TQxBitmap* Bitmap) {
  AVFrame* Fr = F->Frame;
  const int W = Fr->width, H = Fr->height;
  if (W <= 0 || H <= 0) return false;
  // A stream may change its frame size midway: the limit holds for every frame.
  if (static_cast<int64_t>(W) * H > MaxPixels) {
    FLastError = "The video frame is larger than allowed";
    return false;
  }
  F->Sws = sws_getCachedContext(F->Sws, W, H, static_cast<AVPixelFormat>(Fr->format), W, H, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                nullptr, nullptr, nullptr);
  if (!F->Sws) return false;
  // The scaler's vector code may write past a row's end: rows are 64-byte aligned with room after the last.
  const int Stride = (W * 3 + 63) & ~63;
  std::vector<uint8_t> Rgb(static_cast<size_t>(Stride) * H + 64);
  uint8_t* Dst[4] = {Rgb.data(), nullptr, nullptr, nullptr};
  int DstStride[4] = {Stride, 0, 0, 0};
  sws_scale(F->Sws, Fr->data, Fr->linesize, 0, H, Dst, DstStride);
  if (F->Dvd) {
    F->ReadSubpicturesAhead(F->TsOf(Fr));
    F->DrawSubpictures(F->TsOf(Fr), Rgb.data(), Stride, W, H);
  }
  if ((Bitmap->Width() != W || Bitmap->Height() != H || Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) &&
      !Bitmap->Allocate(W, H, TQxPixelFormat::qx24RGB)) {
    FLastError = "Not enough memory for the video frame";
    return false;
  }
  for (int Y = 0; Y < H; ++Y) std::memcpy(Bitmap->Scanline(Y), Rgb.data() + static_cast<size_t>(Y) * Stride, size_t(W) * 3);
  return true;
}

// A media file plays on a thread of its own at its frame rate, from the current position to its end; each
// frame becomes the latest and the view is told of it.
void TQxDirectShow::PlayFile() {
  const double Delay = F->HaveRate() ? double(F->Rate.den) / double(F->Rate.num) : 0.04;
  auto Next = std::chrono::steady_clock::now();
  bool First = F->HaveFrame;
  while (FGrabbing) {
    auto B = std::make_unique<TQxBitmap>();
    {
      // The decoder's frame is read by Position and the other questions from the caller's thread.
      std::lock_guard<std::mutex> Decoding(FDecodeLock);
      if (!First && !F->DecodeNext()) {
        Notify(false);
        break;
      }
      First = false;
      if (!CopyCurrentFrame(B.get())) break;
      if (Capturing()) CaptureFrame(*B);
      // Made the latest before the decoder's frame can be asked for, so that the position told is always
      // that of the frame there is to grab.
      std::lock_guard<std::mutex> l(FLatestLock);
      FLatest = std::move(B);
    }
    Notify(true);
    // Without a reference clock frames go out as fast as they are decoded.
    if (ReferenceClock == 1 || ReferenceClock > 6) continue;
    Next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Delay));
    const auto Now = std::chrono::steady_clock::now();
    // Fallen behind by more than the tolerance: the clock is followed from here rather than caught up with.
    if (ClockErrorTolerance >= 0 && Now - Next > std::chrono::milliseconds(ClockErrorTolerance)) Next = Now;
    while (FGrabbing && std::chrono::steady_clock::now() < Next) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FGrabbing = false;
}

void TQxDirectShow::SetVideoPosition(const TRect& Source, const TRect& Destination) {
  FVideoSource = Source;
  FVideoDest = Destination;
}

bool TQxDirectShow::GetNativeVideoSize(int32_t& Width, int32_t& Height) {
  std::string Name;
  int32_t W = 0, H = 0;
  GetVideoFormat(W, H, Name);
  if (W <= 0 || H <= 0) return false;
  Width = W;
  Height = H;
  return true;
}

void TQxDirectShow::RepaintVideo(TCanvas* Target) {
  if (!Target || !RenderVideo || FState == 0) return;
  std::lock_guard<std::mutex> l(FLatestLock);
  if (!FLatest || FVideoDest.Width() <= 0 || FVideoDest.Height() <= 0) return;
  TRect Src = FVideoSource;
  if (Src.Width() <= 0 || Src.Height() <= 0) Src = TRect(0, 0, FLatest->Width(), FLatest->Height());
  // Scaled on a 24-bit bitmap of its own, then copied: the window's pixels may be of any format.
  TBitmap Scaled(FVideoDest.Width(), FVideoDest.Height(), TPixelFormat::pf24bit);
  FLatest->DrawScaledToTBitmap(&Scaled, 0, 0, FVideoDest.Width(), FVideoDest.Height(), Src.Left, Src.Top, Src.Width(),
                               Src.Height());
  BitBlt(Target, FVideoDest.Left, FVideoDest.Top, FVideoDest.Width(), FVideoDest.Height(), Scaled.Canvas(), 0, 0,
         SRCCOPY);
}

void TQxDirectShow::FillVideoFormats() {
  // Files report the one format in use, through GetVideoFormat.
  VideoFormats.clear();
  if (FCapture) FCapture->Formats(VideoFormats);
}

bool TQxDirectShow::RouteTunerAudio() {
  if (!FCapture) {
    FLastError = "No TV tuner: no capture device is connected";
    return false;
  }
  if (FCapture->RouteTunerAudio()) return true;
  FLastError = FCapture->Error();
  return false;
}

void TQxDirectShow::FillCrossbarInputs() {
  CrossbarInputs.clear();
  if (FCapture) FCapture->Inputs(CrossbarInputs);
}

// ---- Name lists ----------------------------------------------------------------------------------------

const std::vector<std::string>& TQxDirectShow::VideoInputs() {
  if (!FVideoInputs) {
    FVideoInputs = std::make_unique<std::vector<std::string>>();
    for (const TQxCaptureDeviceInfo& D : QxCaptureDevices()) FVideoInputs->push_back(D.Name);
  }
  return *FVideoInputs;
}

const std::vector<std::string>& TQxDirectShow::AudioInputs() {
  if (!FAudioInputs) FAudioInputs = std::make_unique<std::vector<std::string>>(QxAudioCaptureDevices());
  return *FAudioInputs;
}

namespace {
// The encoders of one kind whose streams an AVI or an ASF capture file takes, by name.
std::vector<std::string> CaptureEncoders(AVMediaType Type) {
  const AVOutputFormat* Avi = av_guess_format("avi", nullptr, nullptr);
  const AVOutputFormat* Asf = av_guess_format("asf", nullptr, nullptr);
  std::vector<std::string> Names;
  void* It = nullptr;
  while (const AVCodec* C = av_codec_iterate(&It)) {
    // Experimental encoders and those that need hardware are no choice to offer.
    if (!av_codec_is_encoder(C) || C->type != Type ||
        (C->capabilities & (AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID)))
      continue;
    if ((Avi && avformat_query_codec(Avi, C->id, FF_COMPLIANCE_NORMAL) == 1) ||
        (Asf && avformat_query_codec(Asf, C->id, FF_COMPLIANCE_NORMAL) == 1))
      Names.push_back(C->name);
  }
  std::sort(Names.begin(), Names.end());
  Names.erase(std::unique(Names.begin(), Names.end()), Names.end());
  return Names;
}
}  // namespace

const std::vector<std::string>& TQxDirectShow::VideoCodecs() {
  if (!FVideoCodecs) FVideoCodecs = std::make_unique<std::vector<std::string>>(CaptureEncoders(AVMEDIA_TYPE_VIDEO));
  return *FVideoCodecs;
}

const std::vector<std::string>& TQxDirectShow::AudioCodecs() {
  if (!FAudioCodecs) FAudioCodecs = std::make_unique<std::vector<std::string>>(CaptureEncoders(AVMEDIA_TYPE_AUDIO));
  return *FAudioCodecs;
}
