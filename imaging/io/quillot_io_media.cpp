// The I/O component's frames of video files: any video the media libraries read, and AVI files through
// the same road.
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/media_frames.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/numeric.h"

namespace {

constexpr const char* kFrameVideoChanged =
    "The video was closed or replaced while the frame waited for the loads asked before it";

// The bits a pixel of an AVI file's video frames as the file stores them (its bitmap header's bit count),
// 0 when the file does not say. Only a local AVI file is opened.
int32_t AviSourceBitCount(const std::string& FileName) {
  AVFormatContext* fc = nullptr;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&fc, FileName.c_str(), av_find_input_format("avi"), &opts);
  av_dict_free(&opts);
  if (opened < 0) return 0;
  int32_t bits = 0;
  // The pixel layout of raw frames is known only once a frame has been looked at.
  avformat_find_stream_info(fc, nullptr);
  const int s = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (s >= 0) {
    const AVCodecParameters* p = fc->streams[s]->codecpar;
    const auto fmt = AVPixelFormat(p->format);
    if (fmt == AV_PIX_FMT_MONOWHITE || fmt == AV_PIX_FMT_MONOBLACK) {
      bits = 1;
    } else if (p->bits_per_coded_sample > 0) {
      bits = p->bits_per_coded_sample;
      // 16-bit frames of five bits a channel.
      if (bits == 16 && (fmt == AV_PIX_FMT_RGB555LE || fmt == AV_PIX_FMT_RGB555BE)) bits = 15;
    } else if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(fmt)) {
      bits = av_get_bits_per_pixel(d);
    }
  }
  avformat_close_input(&fc);
  return bits;
}

// Whether a 24-bit frame holds only black and white, which a 1-bit picture keeps as they are.
bool OnlyBlackAndWhite(TQxBitmap& B) {
  for (int32_t y = 0; y < B.Height(); ++y) {
    const uint8_t* p = B.ScanlineToRead(y);
    for (int32_t i = 0; i < B.Width() * 3; i += 3)
      if ((p[i] != 0 && p[i] != 255) || p[i + 1] != p[i] || p[i + 2] != p[i]) return false;
  }
  return true;
}

}  // namespace

int32_t TQuillotIO::OpenMediaFile(const std::string& FileName) {
  const TWorkRun run(*this);
  CloseMediaFile();
  ++FMediaOpens;
  Aborting = true;
  FMedia = std::make_unique<TQxDirectShow>();
  FMedia->SourceMediaFile = FileName;
  FMedia->GrabFrames = true;
  FMedia->MaxPixels = Params->MaxPixels;
  FMedia->Connect();
  FMedia->Pause();
  FMedia->SetTimeFormat(5);
  const int64_t D = FMedia->Duration();
  // A video without a duration stays open (and Aborting set) until the next open or close.
  if (D == 0) return 0;
  FMedia->SetTimeFormat(1);
  int64_t Frames = FMedia->Duration();
  const int64_t A = FMedia->AvgTimePerFrame();
  FMediaStep = 1;
  if (Frames == D) {
    // The frame format was refused: step through media time instead.
    FMedia->SetTimeFormat(5);
    if (A != 0) {
      Frames = D / A;
      FMediaStep = A;
    }
  }
  if (Frames <= 0) return 0;
  FMediaFrames = static_cast<int32_t>(std::min<int64_t>(Frames, INT32_MAX));
  FMediaDelay = static_cast<double>(D) / 10000000.0 / static_cast<double>(Frames) * 1000.0;
  Aborting = false;
  Params->MediaFileFrameCount = FMediaFrames;
  Params->FileType = 0;
  Params->FileName = FileName;
  int32_t W = 0, H = 0;
  std::string Name;
  FMedia->GetVideoFormat(W, H, Name);
  Params->Width = Params->OriginalWidth = W;
  Params->Height = Params->OriginalHeight = H;
  return FMediaFrames;
}

void TQuillotIO::LoadMediaFrame(int32_t Index) {
  const TWorkRun run(*this);
  if (!FMedia || !WorkTarget()) return;
  // Frames past the video would only repeat its last one.
  if (Index < 0 || Index >= FMediaFrames) return;
  // Into a view the frame is a load in place: the loads asked before it end first, those asked meanwhile wait.
  // Their handlers run meanwhile and may close the video or open another: the frame is then not grabbed.
  const uint64_t opens = FMediaOpens;
  TInPlaceLoad inPlace;
  if (BeginInPlace(inPlace)) return;
  if (FMediaOpens != opens || !FMedia || !WorkTarget()) {
    Aborting = true;
    Params->ReadError = kFrameVideoChanged;
    return;
  }
  Params->SetAllImageIndexes(Index);
  FMedia->SetPosition(static_cast<int64_t>(Index) * FMediaStep);
  if (!FMedia->GrabFrame(WorkTarget(), true)) {
    Aborting = true;
    return;
  }
  Params->MediaFileFrameDelay = static_cast<int32_t>(Round(FMediaDelay));
  UpdateView();
}

void TQuillotIO::CloseMediaFile() {
  FMedia.reset();
  FMediaFrames = 0;
  ++FMediaOpens;
}

int32_t TQuillotIO::OpenAviFile(const std::string& FileName) {
  const TWorkRun run(*this);
  Aborting = false;
  CloseAviFile();
  ++FAviOpens;
  Params->AviFrameCount = 0;
  Params->FileName = FileName;
  Params->FileType = 0;
  FAvi = std::make_unique<TQxDirectShow>();
  FAvi->SourceMediaFile = FileName;
  FAvi->MaxPixels = Params->MaxPixels;
  FAvi->Connect();
  FAvi->SetTimeFormat(1);
  const int64_t Frames = FAvi->Connected() ? FAvi->Duration() : 0;
  const int64_t A = FAvi->AvgTimePerFrame();
  if (Frames <= 0) {
    CloseAviFile();
    Aborting = true;
    return 0;
  }
  FAviFrames = static_cast<int32_t>(std::min<int64_t>(Frames, INT32_MAX));
  FAviBitCount = AviSourceBitCount(FileName);
  Params->AviFrameCount = FAviFrames;
  Params->AviFrameDelay = A > 0 ? static_cast<int32_t>(Trunc(1000.0 / (10000000.0 / static_cast<double>(A)))) : 0;
  return FAviFrames;
}

void TQuillotIO::LoadAviFrame(int32_t Index) { LoadAviFrameKept(Index); }

bool TQuillotIO::LoadAviFrameKept(int32_t Index) {
  const TWorkRun run(*this);
  // Into a view the frame is a load in place (see LoadMediaFrame); refused, it has no finish event.
  const uint64_t opens = FAviOpens;
  TInPlaceLoad inPlace;
  if (BeginInPlace(inPlace)) return false;
  if (FAviOpens != opens) {
    Aborting = true;
    Params->ReadError = kFrameVideoChanged;
    return false;
  }
  Aborting = false;
  if (MakeConsistentBitmap({}) && FAvi && Index >= 0 && Index < FAviFrames) {
    FAvi->SetPosition(Index);
    if (FAvi->GrabFrame(WorkTarget(), false)) {
      // The picture keeps a 1-bit source's depth where its palette is black and white (two other colours
      // stay colours); the parameters tell the source's own.
      switch (FAviBitCount) {
        case 1:
          if (OnlyBlackAndWhite(*WorkTarget())) WorkTarget()->SetPixelFormat(TQxPixelFormat::qx1g);
          Params->BitsPerSample = 1, Params->SamplesPerPixel = 1;
          break;
        case 4: Params->BitsPerSample = 4, Params->SamplesPerPixel = 1; break;
        case 8: Params->BitsPerSample = 8, Params->SamplesPerPixel = 1; break;
        case 15: Params->BitsPerSample = 5, Params->SamplesPerPixel = 3; break;
        default: Params->BitsPerSample = 8, Params->SamplesPerPixel = 3; break;
      }
      Params->FreeColorMap();
      Params->SetDpiX(QxDefaultDpiX);
      Params->SetDpiY(QxDefaultDpiY);
      Params->Width = Params->OriginalWidth = WorkTarget()->Width();
      Params->Height = Params->OriginalHeight = WorkTarget()->Height();
      // The view's image-change handler may free the view and this component with it.
      const TIOKept kept(*this);
      UpdateView();
      if (kept.Gone()) return true;
    } else {
      Aborting = true;
    }
  }
  DoFinishWork();
  return true;
}

void TQuillotIO::CloseAviFile() {
  FAvi.reset();
  FAviFrames = 0;
  FAviBitCount = 0;
  ++FAviOpens;
}
