/*
 * Writes captured frames and sound blocks into an AVI or ASF file through the libavformat,
 * libavcodec, libswscale and libswresample libraries. Prepare checks the name, makes a hidden
 * temporary file beside the target and opens the output context. PrepareAudio can then choose a
 * sound encoder. The first Write opens the video encoder and the sound encoder and writes the
 * header. WriteAudio resamples blocks into a FIFO that EncodeAudio drains in encoder-sized blocks,
 * and Finish flushes both encoders, writes the trailer and renames the temporary file to the
 * target. Every public call takes one recursive mutex. Fail keeps the first error and makes later
 * writes return false.
 */
#include "imaging/io/capture_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/capture_audio.h"
#include "imaging/io/media_frames.h"

namespace {

// The unit of every Time argument, 100 nanoseconds. For example, a Time of 400000 is 0.04 s, which
// is pts 1 in a 1/25 time base.
constexpr AVRational kMediaTime{1, 10000000};

// The suffix from the last dot, dot included, in lower case. For example, "/a.b/clip.AVI" gives
// ".avi". "/a.b/clip" gives "" because its dot lies before the last slash.
std::string LowerExtension(const std::string& Name) {
  const size_t Slash = Name.find_last_of('/');
  const size_t Dot = Name.find_last_of('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return {};
  std::string E = Name.substr(Dot);
  for (char& C : E) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return E;
}

// The permission bits a new file gets, read without changing the process's mask (other threads may be
// creating files meanwhile).
mode_t ProcessUmask() {
  // The Umask line of the process status holds the mask in octal. When that file or line is
  // missing, the usual 022 is taken.
  std::ifstream Status("/proc/self/status");
  std::string Key;
  while (Status >> Key) {
    if (Key == "Umask:") {
      std::string V;
      Status >> V;
      return static_cast<mode_t>(std::strtoul(V.c_str(), nullptr, 8));
    }
  }
  return 022;
}

// The encoder of one track of a file: the one named, else the default; it must code that kind of track and
// the container must be able to store what it codes. Nil, with the reason in Error, when not.
const AVCodec* TrackEncoder(const AVOutputFormat* Format, const std::string& Name, AVCodecID Default, AVMediaType Type,
                            const std::string& FileName, std::string& Error) {
  const bool Video = Type == AVMEDIA_TYPE_VIDEO;
  const AVCodec* Enc = Name.empty() ? avcodec_find_encoder(Default) : avcodec_find_encoder_by_name(Name.c_str());
  // A name that finds an encoder of the other kind, such as an audio encoder named for video,
  // counts as missing.
  if (!Enc || Enc->type != Type) {
    Error = std::string(Video ? "No video encoder " : "No audio encoder ") +
            (Name.empty() ? std::string(avcodec_get_name(Default)) : Name) + " is available for " + FileName;
    return nullptr;
  }
  // 1 means the container surely stores the codec. Both 0 (no) and a negative value (unknown) are
  // refused.
  if (avformat_query_codec(Format, Enc->id, FF_COMPLIANCE_NORMAL) != 1) {
    Error = std::string(Video ? "Video" : "Sound") + " of the " + Enc->name + " encoder cannot be stored in " +
            LowerExtension(FileName) + " files";
    return nullptr;
  }
  return Enc;
}

// A stream of the file for what an opened encoder codes, in the encoder's time base; nil when out of memory.
AVStream* NewStream(AVFormatContext* Oc, const AVCodecContext* E) {
  // The parameters are copied from the encoder context, so this must follow avcodec_open2. The
  // muxer may still change time_base when the header is written, which is why Drain rescales each
  // packet.
  AVStream* St = avformat_new_stream(Oc, nullptr);
  if (!St || avcodec_parameters_from_context(St->codecpar, E) < 0) return nullptr;
  St->time_base = E->time_base;
  return St;
}

}  // namespace

// Owns every library object of one open file. The video members are filled by OpenEncoder and the
// sound members by OpenAudioEncoder.
struct TQxCaptureWriter::TImpl {
  AVFormatContext* Oc = nullptr;
  const AVCodec* Codec = nullptr;
  AVCodecContext* Enc = nullptr;
  AVStream* St = nullptr;
  AVFrame* Frame = nullptr;
  AVPacket* Pkt = nullptr;
  SwsContext* ToEnc = nullptr;
  SwsContext* Resize = nullptr;
  std::vector<uint8_t> Bgr;  // the frame in blue-green-red rows at the encoded size
  int32_t BgrStride = 0;
  int32_t SrcW = 0, SrcH = 0;  // the first frame's size: later frames are scaled to it
  // Set once avformat_write_header succeeded. Until then WriteAudio holds back sound, and Finish
  // uses it to tell whether a sound-only file got any block.
  bool HeaderWritten = false;
  // The sound track.
  const AVCodec* ACodec = nullptr;
  AVCodecContext* AEnc = nullptr;
  AVStream* ASt = nullptr;
  AVAudioFifo* Fifo = nullptr;
  AVFrame* AFrame = nullptr;
  AVPacket* APkt = nullptr;
  TQxSoundConverter Convert;
  int64_t ANext = -1;  // the time of the next sample, in samples

  ~TImpl() {
    av_audio_fifo_free(Fifo);
    av_frame_free(&AFrame);
    av_packet_free(&APkt);
    avcodec_free_context(&AEnc);
    sws_freeContext(ToEnc);
    sws_freeContext(Resize);
    av_packet_free(&Pkt);
    av_frame_free(&Frame);
    avcodec_free_context(&Enc);
    if (Oc) {
      // The output context does not close an I/O context opened with avio_open2, so it is closed
      // first. After Finish, avio_closep has already nulled pb and this call does nothing.
      avio_closep(&Oc->pb);
      avformat_free_context(Oc);
    }
  }
};

TQxCaptureWriter::TQxCaptureWriter() = default;
// Destroying the writer without Finish deletes the temporary file.
TQxCaptureWriter::~TQxCaptureWriter() { Abandon(); }

bool TQxCaptureWriter::Prepared() const { return F != nullptr; }

// Only the first reason is kept. It returns false so callers can write "return Fail(...)".
bool TQxCaptureWriter::Fail(const std::string& Why) {
  if (!FFailed) FError = Why;
  FFailed = true;
  return false;
}

// The file is closed before the temporary file is unlinked. After a successful Finish, FTempName
// is empty, so the renamed file stays.
void TQxCaptureWriter::Abandon() {
  std::lock_guard<std::recursive_mutex> Lock(FLock);
  F.reset();
  if (!FTempName.empty()) ::unlink(FTempName.c_str());
  FTempName.clear();
}

bool TQxCaptureWriter::Prepare(const std::string& FileName, const std::string& Codec, int32_t RateNum, int32_t RateDen,
                               bool Video) {
  // Abandon takes the same lock itself, so any earlier file of this writer is closed and deleted
  // first.
  Abandon();
  std::lock_guard<std::recursive_mutex> Lock(FLock);
  FError.clear();
  FFailed = false;
  FFrames = 0;
  FAudioSamples = 0;
  FEncodedRate = 0;
  FAudioCodecName.clear();
  FLastPts = -1;
  FEncW = FEncH = 0;
  FFileName = FileName;
  QxRouteMediaLog();
  const std::string Ext = LowerExtension(FileName);
  // Other extensions are refused even when the libraries could write them. For example, "clip.mp4"
  // fails here.
  if (Ext != ".avi" && Ext != ".asf") {
    FError = "Capture files are written as .avi or .asf: " + FileName;
    return false;
  }
  // The extension without its dot, "avi" or "asf", is the short name of the container.
  const AVOutputFormat* Format = av_guess_format(Ext.substr(1).c_str(), nullptr, nullptr);
  if (!Format) {
    FError = "The media libraries cannot write " + Ext + " files";
    return false;
  }
  // Sound alone takes no video encoder.
  const AVCodec* Enc = nullptr;
  if (Video) {
    // By default, AVI stores uncompressed frames, and ASF uses the container's own default video
    // codec.
    Enc = TrackEncoder(Format, Codec, Ext == ".avi" ? AV_CODEC_ID_RAWVIDEO : Format->video_codec,
                       AVMEDIA_TYPE_VIDEO, FileName, FError);
    if (!Enc) return false;
  }
  // Stays empty for a file of sound alone.
  FCodecName = Enc ? Enc->name : "";
  // A rate of 1 to 1000 frames per second; anything else takes 25.
  if (RateNum <= 0 || RateDen <= 0 || RateNum > int64_t(RateDen) * 1000) RateNum = 25, RateDen = 1;
  FRateNum = RateNum;
  FRateDen = RateDen;

  const size_t Slash = FileName.find_last_of('/');
  // For example, "clip.avi" gives ".", "/clip.avi" gives "/" and "/tmp/clip.avi" gives "/tmp".
  const std::string Dir = Slash == std::string::npos ? "." : Slash == 0 ? "/" : FileName.substr(0, Slash);
  const std::string Base = Slash == std::string::npos ? FileName : FileName.substr(Slash + 1);
  struct stat St;
  // A name ending in a slash has an empty Base. A name that is an existing folder is refused too.
  if (Base.empty() || (::stat(FileName.c_str(), &St) == 0 && S_ISDIR(St.st_mode))) {
    FError = "Not a file name: " + FileName;
    return false;
  }
  if (::stat(Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode)) {
    FError = "The folder of " + FileName + " does not exist";
    return false;
  }
  // The hidden name sits in the target's folder, so the rename in Finish stays on one file system.
  // mkstemp replaces the six X's and creates the file with mode 0600, which fchmod widens to what
  // a plain create would give.
  std::string Temp = Dir + "/." + Base + ".XXXXXX";
  const int Fd = ::mkstemp(Temp.data());
  if (Fd < 0) {
    FError = "The folder of " + FileName + " cannot be written: " + std::strerror(errno);
    return false;
  }
  ::fchmod(Fd, 0666 & ~ProcessUmask());
  ::close(Fd);
  // Set only once mkstemp has made the file, so Abandon deletes only a file made here.
  FTempName = Temp;

  auto I = std::make_unique<TImpl>();
  I->Codec = Enc;
  if (avformat_alloc_output_context2(&I->Oc, Format, nullptr, nullptr) < 0 || !I->Oc) {
    Abandon();
    FError = "The media libraries cannot write " + Ext + " files";
    return false;
  }
  // The file protocol only, by name, so that no part of the name is taken for another protocol.
  AVDictionary* Options = nullptr;
  av_dict_set(&Options, "protocol_whitelist", "file", 0);
  // The "file:" prefix makes the name be read by the file protocol alone.
  const int Opened = avio_open2(&I->Oc->pb, ("file:" + Temp).c_str(), AVIO_FLAG_WRITE, nullptr, &Options);
  av_dict_free(&Options);
  if (Opened < 0) {
    Abandon();
    FError = "The folder of " + FileName + " cannot be written";
    return false;
  }
  // F is set only after every step succeeded, so Prepared is true only for a usable file.
  F = std::move(I);
  return true;
}

// Runs at the first frame, whose size it needs. The order is the video encoder and stream, then
// the sound encoder and stream, then the header, frame buffers and converter. Both streams must
// exist before the header is written.
bool TQxCaptureWriter::OpenEncoder(int32_t W, int32_t H) {
  const AVCodec* C = F->Codec;
  // Uncompressed video (an encoder that takes any format) keeps the frames' own 24-bit colour.
  // Otherwise the encoder's format that loses least of them (full colour resolution where it has one).
  AVPixelFormat Pix = AV_PIX_FMT_BGR24;
  // An encoder without a format list is taken to accept the frames' own BGR24.
  if (C->pix_fmts) {
    int Loss = 0;
    Pix = avcodec_find_best_pix_fmt_of_list(C->pix_fmts, AV_PIX_FMT_BGR24, 0, &Loss);
    if (Pix == AV_PIX_FMT_NONE) Pix = C->pix_fmts[0];
  }
  // Encoders of subsampled colour may refuse odd sizes: such frames are encoded one pixel wider or taller,
  // the last column or row repeated, rather than losing a row of the picture.
  for (int Try = 0; Try < 2; ++Try) {
    // For example, 641x481 is tried as is, then as 642x482. For 640x480, the second try has the
    // same size and the loop stops at the next line.
    const int32_t EW = Try == 0 ? W : (W + 1) & ~1, EH = Try == 0 ? H : (H + 1) & ~1;
    if (Try == 1 && EW == W && EH == H) break;
    avcodec_free_context(&F->Enc);
    F->Enc = avcodec_alloc_context3(C);
    if (!F->Enc) return Fail("Not enough memory for the video encoder");
    AVCodecContext* E = F->Enc;
    E->width = EW;
    E->height = EH;
    E->pix_fmt = Pix;
    // The time base is the inverse of the frame rate, so pts counts frame slots. For example,
    // 30000/1001 gives 1001/30000.
    E->time_base = AVRational{FRateDen, FRateNum};
    E->framerate = AVRational{FRateNum, FRateDen};
    E->sample_aspect_ratio = AVRational{1, 1};
    if (C->id != AV_CODEC_ID_RAWVIDEO) {
      // A fixed, high quality rather than a bit rate that depends on the picture size.
      E->flags |= AV_CODEC_FLAG_QSCALE;
      // A fixed quantiser of 2, given as a lambda.
      E->global_quality = FF_QP2LAMBDA * 2;
      E->gop_size = 12;
      E->max_b_frames = 0;
    }
    if (F->Oc->oformat->flags & AVFMT_GLOBALHEADER) E->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(E, C, nullptr) == 0) {
      FEncW = EW;
      FEncH = EH;
      break;
    }
    // Freed on failure, so a null Enc after the loop means both tries were refused.
    avcodec_free_context(&F->Enc);
  }
  if (!F->Enc) return Fail("The " + FCodecName + " encoder does not take frames of " + std::to_string(W) + "x" + std::to_string(H));
  F->St = NewStream(F->Oc, F->Enc);
  if (!F->St) return Fail("Not enough memory for the video stream");
  F->St->avg_frame_rate = F->Enc->framerate;
  // A file with a sound track gets its audio stream here, after the video stream and before the
  // header.
  if (F->ACodec && !OpenAudioEncoder()) return false;
  if (avformat_write_header(F->Oc, nullptr) < 0) return Fail("Writing the start of " + FFileName + " failed");
  F->HeaderWritten = true;
  F->Frame = av_frame_alloc();
  F->Pkt = av_packet_alloc();
  if (!F->Frame || !F->Pkt) return Fail("Not enough memory for the video encoder");
  F->Frame->format = F->Enc->pix_fmt;
  F->Frame->width = FEncW;
  F->Frame->height = FEncH;
  if (av_frame_get_buffer(F->Frame, 0) < 0) return Fail("Not enough memory for the video encoder");
  // The same size on both sides: only the pixel format changes.
  F->ToEnc = sws_getContext(FEncW, FEncH, AV_PIX_FMT_BGR24, FEncW, FEncH, F->Enc->pix_fmt, SWS_BICUBIC | SWS_ACCURATE_RND,
                            nullptr, nullptr, nullptr);
  if (!F->ToEnc) return Fail("The frames cannot be converted for the " + FCodecName + " encoder");
  F->SrcW = W;
  F->SrcH = H;
  // The scaler's vector code may write past a row's end: rows are 64-byte aligned with room after the last.
  F->BgrStride = (FEncW * 3 + 63) & ~63;
  F->Bgr.assign(static_cast<size_t>(F->BgrStride) * FEncH + 64, 0);
  return true;
}

bool TQxCaptureWriter::Send(bool Flush) { return Drain(F->Enc, F->Pkt, F->St, Flush, "video"); }

// Moves every packet the encoder has ready into the file. EAGAIN means the encoder wants more
// input. EOF after a flush means it is empty.
bool TQxCaptureWriter::Drain(AVCodecContext* Enc, AVPacket* Pkt, AVStream* St, bool Flush, const char* What) {
  for (;;) {
    const int R = avcodec_receive_packet(Enc, Pkt);
    if (R == AVERROR(EAGAIN) || (Flush && R == AVERROR_EOF)) return true;
    if (R < 0) return Fail(std::string("Encoding the ") + What + " for " + FFileName + " failed");
    av_packet_rescale_ts(Pkt, Enc->time_base, St->time_base);
    Pkt->stream_index = St->index;
    const int W = av_interleaved_write_frame(F->Oc, Pkt);
    // The I/O error is checked as well, because a write that reaches only the buffer may still
    // report success.
    if (W < 0 || F->Oc->pb->error < 0) {
      av_packet_unref(Pkt);
      // A container may refuse a packet itself (an AVI, a gap of too many frame slots): no disk at fault.
      if (F->Oc->pb->error < 0 || W == AVERROR(ENOSPC) || W == AVERROR(EIO))
        return Fail("Writing " + FFileName + " failed (is the disk full?)");
      return Fail("Writing " + FFileName + " failed: its format does not take the " + What + " at this time");
    }
  }
}

bool TQxCaptureWriter::Write(TQxBitmap& Frame, int64_t Time) {
  std::lock_guard<std::recursive_mutex> Lock(FLock);
  if (!F || FFailed) return false;
  const int32_t W = Frame.Width(), H = Frame.Height();
  // A frame that is not 24-bit, or a call on a file of sound alone, returns false without marking
  // the capture failed.
  if (W <= 0 || H <= 0 || Frame.PixelFormat() != TQxPixelFormat::qx24RGB || !F->Codec) return false;
  if (!F->Enc && !OpenEncoder(W, H)) return false;
  // Negative times count as 0, and the value is rounded to the nearest slot. For example, at 25
  // fps a Time of 1,000,000 is slot 2.5, which rounds to 3.
  const int64_t Pts = av_rescale_q_rnd(std::max<int64_t>(Time, 0), kMediaTime, F->Enc->time_base, AV_ROUND_NEAR_INF);
  // A frame that goes back in time is dropped as well. For example, at 25 fps, Times 450000 and
  // 550000 both fall in slot 1, so the second is skipped.
  if (Pts <= FLastPts) return true;  // still the slot of the frame before

  // The frame at the first frame's size, in rows of the encoded size.
  TQxBitmap& B = Frame;
  uint8_t* Dst = F->Bgr.data();
  // Same size as the first frame: rows are copied straight into the padded buffer.
  if (W == F->SrcW && H == F->SrcH) {
    for (int32_t Y = 0; Y < H; ++Y) std::memcpy(Dst + static_cast<size_t>(Y) * F->BgrStride, B.ScanlineToRead(Y), size_t(W) * 3);
  } else {
    // The source is copied into 64-byte-aligned rows with slack after them, for the scaler's wide
    // reads.
    const int SrcStride = (W * 3 + 63) & ~63;
    std::vector<uint8_t> Src(static_cast<size_t>(SrcStride) * H + 64);
    for (int32_t Y = 0; Y < H; ++Y) std::memcpy(Src.data() + static_cast<size_t>(Y) * SrcStride, B.ScanlineToRead(Y), size_t(W) * 3);
    // The cached context is reused while the incoming size stays the same.
    F->Resize = sws_getCachedContext(F->Resize, W, H, AV_PIX_FMT_BGR24, F->SrcW, F->SrcH, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    if (!F->Resize) return true;  // a frame that cannot be scaled is left out
    const uint8_t* SrcPlanes[4] = {Src.data(), nullptr, nullptr, nullptr};
    const int SrcStrides[4] = {SrcStride, 0, 0, 0};
    uint8_t* DstPlanes[4] = {Dst, nullptr, nullptr, nullptr};
    const int DstStrides[4] = {F->BgrStride, 0, 0, 0};
    sws_scale(F->Resize, SrcPlanes, SrcStrides, 0, H, DstPlanes, DstStrides);
  }
  // The padding of an odd size repeats the last column and row.
  if (FEncW > F->SrcW)
    for (int32_t Y = 0; Y < F->SrcH; ++Y) {
      uint8_t* R = Dst + static_cast<size_t>(Y) * F->BgrStride;
      std::memcpy(R + size_t(F->SrcW) * 3, R + size_t(F->SrcW - 1) * 3, 3);
    }
  // The extra row is the one added by OpenEncoder's rounding up to an even height.
  if (FEncH > F->SrcH)
    std::memcpy(Dst + static_cast<size_t>(F->SrcH) * F->BgrStride, Dst + static_cast<size_t>(F->SrcH - 1) * F->BgrStride,
                size_t(FEncW) * 3);

  // The encoder may still hold the previous frame's buffers. In that case this gives the frame new
  // ones rather than overwriting them.
  if (av_frame_make_writable(F->Frame) < 0) return Fail("Not enough memory for the video encoder");
  const uint8_t* Planes[4] = {Dst, nullptr, nullptr, nullptr};
  const int Strides[4] = {F->BgrStride, 0, 0, 0};
  // The padded height is converted, so the repeated row reaches the encoder.
  sws_scale(F->ToEnc, Planes, Strides, 0, FEncH, F->Frame->data, F->Frame->linesize);
  F->Frame->pts = Pts;
  F->Frame->quality = F->Enc->global_quality;
  if (avcodec_send_frame(F->Enc, F->Frame) < 0) return Fail("Encoding the video for " + FFileName + " failed");
  if (!Send(false)) return false;
  // Updated only after the frame was accepted, so a failed frame does not claim its slot.
  FLastPts = Pts;
  ++FFrames;
  return true;
}

// Checks that something was captured, flushes the sound and then the video, writes the trailer,
// flushes and closes the file, and only then renames it.
bool TQxCaptureWriter::Finish() {
  std::lock_guard<std::recursive_mutex> Lock(FLock);
  if (!F) {
    if (FError.empty()) FError = "No capture file is open";
    return false;
  }
  // A video file that never got a frame has no encoder and no header.
  if (!FFailed && F->Codec && !F->Enc) Fail("No frame was captured for " + FFileName);
  if (!FFailed && !F->Codec && !F->HeaderWritten) Fail("No sound was captured for " + FFileName);
  // This covers the sound track of a video file too, since AEnc exists once OpenEncoder has run.
  if (!FFailed && F->AEnc && !EncodeAudio(true)) Fail("Encoding the sound for " + FFileName + " failed");
  if (!FFailed) {
    if (F->Enc) avcodec_send_frame(F->Enc, nullptr);
    // The trailer is written only after the video encoder was drained. A failed drain has already
    // recorded its reason.
    if ((!F->Enc || Send(true)) && av_write_trailer(F->Oc) < 0) Fail("Completing " + FFileName + " failed");
    if (!FFailed) {
      // Buffered bytes are pushed out first, so that a full disk is reported as a write failure
      // rather than a close failure.
      avio_flush(F->Oc->pb);
      if (F->Oc->pb->error < 0) Fail("Writing " + FFileName + " failed (is the disk full?)");
      else if (avio_closep(&F->Oc->pb) < 0) Fail("Closing " + FFileName + " failed");
    }
  }
  if (FFailed) {
    Abandon();
    return false;
  }
  // The file is closed before the rename. The rename replaces an existing file of the target name.
  F.reset();
  if (std::rename(FTempName.c_str(), FFileName.c_str()) != 0) {
    const int E = errno;
    Abandon();
    // errno is saved before Abandon, whose unlink may change it.
    return Fail("The capture could not be saved as " + FFileName + ": " + std::strerror(E));
  }
  FTempName.clear();
  return true;
}

// ---- The sound track --------------------------------------------------------------------------------------

bool TQxCaptureWriter::PrepareAudio(const std::string& Codec, int32_t SampleRate, int32_t Channels) {
  // Must come before the first frame, because OpenEncoder writes the header with whatever streams
  // exist.
  std::lock_guard<std::recursive_mutex> Lock(FLock);
  if (!F) {
    if (FError.empty()) FError = "No capture file is open";
    return false;
  }
  if (F->Enc) {
    FError = "The sound track must be set before the first frame";
    return false;
  }
  // Only 1 to 768000 Hz and 1 to 8 channels are accepted.
  if (SampleRate <= 0 || SampleRate > 768000 || Channels <= 0 || Channels > 8) {
    FError = "No sound of " + std::to_string(Channels) + " channels at " + std::to_string(SampleRate) + " Hz is captured";
    return false;
  }
  const AVOutputFormat* Format = F->Oc->oformat;
  const bool Avi = LowerExtension(FFileName) == ".avi";
  const AVCodec* Enc = TrackEncoder(Format, Codec, Avi ? AV_CODEC_ID_PCM_S16LE : Format->audio_codec,
                                     AVMEDIA_TYPE_AUDIO, FFileName, FError);
  if (!Enc) return false;
  // A non-null ACodec is what later makes OpenEncoder or WriteAudio open the sound encoder.
  F->ACodec = Enc;
  FAudioCodecName = Enc->name;
  FAudioRate = SampleRate;
  FAudioChannels = Channels;
  return true;
}

// Counts in the encoder's rate, which can differ from the captured one. For example, 96000 samples
// at 48000 Hz is 20,000,000. The result is 0 until the sound encoder is open.
int64_t TQxCaptureWriter::AudioTime() const {
  const int32_t Rate = FEncodedRate;
  return Rate > 0 ? FAudioSamples * 10000000 / Rate : 0;
}

bool TQxCaptureWriter::OpenAudioEncoder() {
  const AVCodec* C = F->ACodec;
  F->AEnc = avcodec_alloc_context3(C);
  if (!F->AEnc) return Fail("Not enough memory for the audio encoder");
  AVCodecContext* E = F->AEnc;
  // The encoder's own rate nearest the sound's, its first sample format, and at most two channels for
  // encoders other than PCM.
  int Rate = FAudioRate;
  // The nearest supported rate wins, and a tie keeps the earlier one. For example, among 32000,
  // 44100 and 48000, sound at 47000 Hz is encoded at 48000.
  if (C->supported_samplerates) {
    Rate = C->supported_samplerates[0];
    for (const int* R = C->supported_samplerates; *R; ++R)
      if (std::abs(*R - FAudioRate) < std::abs(Rate - FAudioRate)) Rate = *R;
  }
  const bool Pcm = C->id == AV_CODEC_ID_PCM_S16LE || C->id == AV_CODEC_ID_PCM_U8;
  E->sample_rate = Rate;
  FEncodedRate = Rate;
  E->sample_fmt = C->sample_fmts ? C->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  // Only the two PCM ids keep every channel. For example, 6 channels become 2 for any other
  // encoder, and the converter is asked for that layout.
  av_channel_layout_default(&E->ch_layout, Pcm ? FAudioChannels : std::min(FAudioChannels, 2));
  // The time base is 1/rate, so pts counts samples, as ANext does.
  E->time_base = AVRational{1, Rate};
  if (!Pcm) E->bit_rate = 64000 * E->ch_layout.nb_channels;
  if (F->Oc->oformat->flags & AVFMT_GLOBALHEADER) E->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(E, C, nullptr) < 0) return Fail("The " + FAudioCodecName + " encoder does not take the captured sound");
  F->ASt = NewStream(F->Oc, E);
  if (!F->ASt) return Fail("Not enough memory for the sound track");
  // The FIFO starts with room for 4096 samples and grows as blocks are written.
  F->Fifo = av_audio_fifo_alloc(E->sample_fmt, E->ch_layout.nb_channels, 4096);
  F->AFrame = av_frame_alloc();
  F->APkt = av_packet_alloc();
  if (!F->Fifo || !F->AFrame || !F->APkt) return Fail("Not enough memory for the audio encoder");
  return true;
}

// Before the header, a video file drops sound. A file of sound alone opens its encoder and writes
// its header at the first block.
bool TQxCaptureWriter::WriteAudio(const AVFrame* Frame, int64_t Time, bool KeepTime) {
  std::lock_guard<std::recursive_mutex> Lock(FLock);
  if (!F || FFailed || !F->ACodec || !Frame) return false;
  if (!F->HeaderWritten) {
    if (F->Codec) return true;  // no picture yet
    // Sound alone: the file starts with the first block.
    if (!OpenAudioEncoder()) return false;
    if (avformat_write_header(F->Oc, nullptr) < 0) return Fail("Writing the start of " + FFileName + " failed");
    F->HeaderWritten = true;
    F->ANext = 0;
  }
  AVCodecContext* E = F->AEnc;
  // Gives a resampler from this block's format to the encoder's format, layout and rate.
  SwrContext* Swr = F->Convert.For(Frame, E->ch_layout, E->sample_fmt, E->sample_rate);
  if (!Swr) return Fail("The captured sound cannot be converted for the " + FAudioCodecName + " encoder");
  // Where the converted samples start (the converter holds some of the sound before), and where the track
  // has been filled to.
  const int64_t At = av_rescale_q(Time, kMediaTime, E->time_base) - swr_get_delay(Swr, E->sample_rate);
  // The track's start is fixed at the first block. With KeepTime it starts at 0, with the picture.
  // Otherwise it starts at that block's time, so later blocks simply follow on.
  if (F->ANext < 0) F->ANext = KeepTime ? 0 : std::max<int64_t>(At, 0);
  int64_t Skip = 0;
  if (KeepTime) {
    // Filled is the sample up to which sound is queued. Slack is 10 ms, so drift smaller than that
    // is ignored; at 48000 Hz that is 480 samples.
    const int64_t Filled = F->ANext + av_audio_fifo_size(F->Fifo), Slack = E->sample_rate / 100;
    if (At > Filled + Slack && !WriteSilence(At - Filled)) return false;
    if (At < Filled - Slack) Skip = Filled - At;  // sound for a time already written
  }
  // The most samples this block can produce, including samples the resampler held back.
  const int Room = swr_get_out_samples(Swr, Frame->nb_samples);
  if (Room <= 0) return true;
  uint8_t** Planes = nullptr;
  if (av_samples_alloc_array_and_samples(&Planes, nullptr, E->ch_layout.nb_channels, Room, E->sample_fmt, 0) < 0)
    return Fail("Not enough memory for the audio encoder");
  const int Got = swr_convert(Swr, Planes, Room, const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
  bool Stored = true;
  // When the skip covers the whole block, nothing is stored.
  if (Got > Skip) {
    const bool Planar = av_sample_fmt_is_planar(E->sample_fmt);
    // For example, with packed 16-bit stereo, skipping 100 samples is 400 bytes into the one
    // plane. Planar formats skip 200 bytes in each plane.
    const int64_t Offset = Skip * av_get_bytes_per_sample(E->sample_fmt) * (Planar ? 1 : E->ch_layout.nb_channels);
    uint8_t* From[AV_NUM_DATA_POINTERS] = {};
    for (int C = 0; C < (Planar ? E->ch_layout.nb_channels : 1) && C < AV_NUM_DATA_POINTERS; ++C) From[C] = Planes[C] + Offset;
    const int N = Got - int(Skip);
    Stored = av_audio_fifo_write(F->Fifo, reinterpret_cast<void**>(From), N) == N;
  }
  av_freep(&Planes[0]);
  av_freep(&Planes);
  if (!Stored) return Fail("Not enough memory for the audio encoder");
  return EncodeAudio(false);
}

bool TQxCaptureWriter::WriteSilence(int64_t Samples) {
  AVCodecContext* E = F->AEnc;
  constexpr int Piece = 4096;
  uint8_t** Planes = nullptr;
  if (av_samples_alloc_array_and_samples(&Planes, nullptr, E->ch_layout.nb_channels, Piece, E->sample_fmt, 0) < 0)
    return Fail("Not enough memory for the audio encoder");
  av_samples_set_silence(Planes, 0, Piece, E->ch_layout.nb_channels, E->sample_fmt);
  bool Ok = true;
  // A piece at a time, so that a long gap never sits whole in memory.
  while (Ok && Samples > 0 && (!FRunning || *FRunning)) {
    const int N = int(std::min<int64_t>(Samples, Piece));
    Ok = av_audio_fifo_write(F->Fifo, reinterpret_cast<void**>(Planes), N) == N ? EncodeAudio(false) : Fail("Not enough memory for the audio encoder");
    Samples -= N;
  }
  av_freep(&Planes[0]);
  av_freep(&Planes);
  return Ok;
}

bool TQxCaptureWriter::EncodeAudio(bool Flush) {
  AVCodecContext* E = F->AEnc;
  // An encoder with a fixed frame size must get exactly that many samples per frame. Other
  // encoders get blocks of 1024.
  const bool Fixed = E->frame_size > 0 && !(F->ACodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
  const int Block = Fixed ? E->frame_size : 1024;
  // Without Flush only whole blocks are sent. With Flush the short remainder goes too.
  while (av_audio_fifo_size(F->Fifo) >= Block || (Flush && av_audio_fifo_size(F->Fifo) > 0)) {
    const int N = std::min(av_audio_fifo_size(F->Fifo), Block);
    // A short last block of an encoder that takes only whole blocks is filled with silence.
    const bool Pad = Fixed && N < Block && !(F->ACodec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
    AVFrame* A = F->AFrame;
    av_frame_unref(A);
    A->nb_samples = Pad ? Block : N;
    A->format = E->sample_fmt;
    A->sample_rate = E->sample_rate;
    if (av_channel_layout_copy(&A->ch_layout, &E->ch_layout) < 0 || av_frame_get_buffer(A, 0) < 0)
      return Fail("Not enough memory for the audio encoder");
    if (Pad) av_samples_set_silence(A->extended_data, 0, Block, E->ch_layout.nb_channels, E->sample_fmt);
    if (av_audio_fifo_read(F->Fifo, reinterpret_cast<void**>(A->extended_data), N) != N)
      return Fail("Encoding the sound for " + FFileName + " failed");
    // ANext and the sample count advance by the real samples only, not by the padding.
    A->pts = F->ANext;
    F->ANext += N;
    FAudioSamples += N;
    if (avcodec_send_frame(E, A) < 0 || !Drain(E, F->APkt, F->ASt, false, "sound")) return Fail("Encoding the sound for " + FFileName + " failed");
  }
  // The end-of-stream frame makes the encoder give up the packets it still holds. Drain then stops
  // at EOF.
  if (Flush) {
    avcodec_send_frame(E, nullptr);
    return Drain(E, F->APkt, F->ASt, true, "sound");
  }
  return true;
}

