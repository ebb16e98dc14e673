// TQuillotIO's GIF load: frames walked without decoding, the composition of animated frames on one canvas
// (kept between loads of one file), and the checks a frame passes before the picture is touched.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <exception>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/temp_storage.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/gif_composition.h"
#include "imaging/io/io_init.h"
#include "imaging/io/io_reasons.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/quillot_io_internal.h"
#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/numeric.h"
#include "platform/base/streams.h"

namespace {

// A walk over the blocks of the GIF at S's position (left there) that decodes nothing: Probe learns what
// it can of frame Index, Count the number of frames. False when there is no reader or the walk fails.
bool WalkGif(TStream& S, int32_t Index, TIOParamsVals& Probe, int32_t& Count) {
  Count = 0;
  if (!QxCodecServices.ReadGifStream) return false;
  const int64_t At = S.Position();
  Probe.GifImageIndex = Index;
  TQxBitmap Unused;
  TQxMask* Mask = nullptr;
  std::atomic<bool> Abort{false};
  TQxProgressInfo Pr;
  Pr.AbortFlag = &Abort;
  QxCodecServices.ReadGifStream(&S, &Unused, Count, Probe, Pr, true, Mask, true);
  delete Mask;
  S.SetPosition(At);
  return !Abort.load();
}

// The number of frames of the GIF at S's position (left there), -1 when the walk fails.
int32_t GifFramesIn(TStream& S) {
  TIOParamsVals Probe;
  int32_t Count;
  return WalkGif(S, -1, Probe, Count) ? Count : -1;
}

// As many pixels a byte as the GIF reader lets a frame's data code (above what LZW can code a byte).
constexpr double kGifPixelsPerByte = 3072;
// Any logical screen up to this many pixels is drawn whole, whatever the file's size: 2^25 holds an 8K
// screen (7680 x 4320), and its canvas with alpha costs at most 128 MB. Small animations (a sprite or a
// cursor on a full screen, a hundred bytes) are common and must keep their screen.
constexpr int64_t kGifFreeScreenPixels = int64_t(1) << 25;

// True when frame Index of the file reads as 0 pixels wide or high.
bool GifFrameEmpty(TStream& S, int32_t Index) {
  TIOParamsVals Probe;
  int32_t Count;
  return WalkGif(S, Index, Probe, Count) && (Probe.Width == 0 || Probe.Height == 0);
}

// A GIF without the frame a load asks for fails before the load touches the picture shown or its
// parameters: true, with the reason in Params, when the frame is missing. The frames are counted by a walk
// over the blocks that decodes nothing (or taken from a composition kept of the same file); a file that
// walk cannot finish is left to the load to report.
bool GifFrameMissing(TStream& S, TIOParamsVals& Params, int32_t& Frames, const TQxGifComposition* Kept) {
  const int32_t Wanted = Params.GifImageIndex;
  if (Wanted <= 0) return false;
  const int32_t Count = Kept ? Kept->Frames : GifFramesIn(S);
  if (Count < 0 || Count > Wanted) return false;
  Frames = Count;
  Params.ReadError = "The GIF file holds " + std::to_string(Count) + (Count == 1 ? " image" : " images") +
                     "; image " + std::to_string(Wanted) + " (counted from 0) is not in it";
  return true;
}

// Whether a canvas of W x H may be drawn for a GIF whose frames hold CodedBytes of coded data: any screen up
// to kGifFreeScreenPixels, a larger one only by as many pixels as that data could code.
bool GifScreenCovered(int64_t W, int64_t H, int64_t CodedBytes) {
  const int64_t pixels = W * H;
  return pixels <= kGifFreeScreenPixels || double(pixels - kGifFreeScreenPixels) <= double(CodedBytes) * kGifPixelsPerByte;
}

// Widens W x H to the canvas frames 0..Last of Look need (a frame that is not empty takes it to at least the
// screen and its own size), up to the first frame that would take it past what may be drawn or whose own
// coded data cannot cover the size it states (the codec refuses that frame): the composition stops there.
// So the canvas is allocated once, not copied at every frame that grows it, and never for a size stated
// by a frame that will not be drawn.
void GifCanvasReach(const TQxGifFrameIndexes& Look, TIOParamsVals& Pa, int32_t Last, int32_t& W, int32_t& H) {
  const int32_t n = int32_t(std::min<size_t>(Look.Sizes.size(), size_t(std::max(Last, 0)) + 1));
  for (int32_t k = 0; k < n; ++k) {
    const int32_t fw = int32_t(Look.Sizes[size_t(k)] & 0xFFFF), fh = int32_t(Look.Sizes[size_t(k)] >> 16);
    if (fw == 0 || fh == 0) continue;
    if (size_t(k) >= Look.SizesData.size() || !QxPictureFits(Pa, fw, fh, Look.SizesData[size_t(k)], kGifPixelsPerByte))
      return;
    const int32_t w = std::max({W, int32_t(Pa.GifWinWidth), fw}), h = std::max({H, int32_t(Pa.GifWinHeight), fh});
    if (!GifScreenCovered(w, h, Look.AllDataBytes) || !QxPictureFits(Pa, w, h, -1, -1)) return;
    W = w;
    H = h;
  }
}

// The kept composition K when a load of frame Target of the file Name (empty: no file) can go on from it.
bool GifKeptServes(const TQxGifComposition* K, const std::string& Name, int32_t Target) {
  return K && !Name.empty() && K->FileName == Name && K->Frame < Target && K->Mark.Unrewritten(Name);
}

}  // namespace

int32_t TQuillotIO::LoadGifStream(TStream& Stream) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, &Stream] { LoadGifStream(Stream); }, true, &inPlace)) return -1;
  // What the last load of this file kept is gone on from when this load asks for a later frame of it.
  std::unique_ptr<TQxGifComposition> kept = std::move(FGifKept);
  if (!GifKeptServes(kept.get(), FGifFileName, Params->GifImageIndex)) kept.reset();
  int32_t frames = 0;
  if (GifFrameMissing(Stream, *Params, frames, kept.get())) {
    Aborting = true;
    DoFinishWork();
    return frames;
  }
  TLoadSteps steps;
  steps.ViewDpi = false;
  // The picture's alpha channel stays until a frame is drawn: a refused load leaves the picture whole.
  steps.KeepAlpha = true;
  LoadStreamMember(Stream, qxffGIF, steps, [this, &frames, &kept](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    // Each bitmap counts its writes from a start of its own: the alpha channel the picture had is told
    // from one a load made, whatever address it has.
    auto alphaId = [this] {
      return WorkTarget()->HasAlphaChannel() ? WorkTarget()->GetAlphaChannel()->WriteCount() >> 32 : 0;
    };
    const uint64_t oldAlpha = alphaId();
    if (!Have(QxCodecServices.ReadGifStream, P, Params->ReadError)) return;
    TIOParamsVals& Pa = *Params;
    const int64_t start = S.Position();
    const int32_t target = Pa.GifImageIndex;
    if (target <= 0 && QxCodecServices.ReadGifStreamAlpha && GifFramesIn(S) == 1) {
      // Nothing to compose: the frame is read straight into the picture and its transparency straight
      // into the alpha channel, so the load holds the picture and little besides.
      Pa.SetAllImageIndexes(0);
      QxCodecServices.ReadGifStreamAlpha(&S, WorkTarget(), frames, Pa, P);
      ApplyDefaultDpi();
      // A frame cut short has no transparency; a refused one left the picture, its alpha channel with it.
      // (Only when there is one: the removal counts as a write, and a refused load wrote nothing.)
      if (Aborting && WorkTarget()->HasAlphaChannel() && (oldAlpha == 0 || alphaId() != oldAlpha))
        WorkTarget()->RemoveAlphaChannel();
      Pa.SetAllImageIndexes(target);
      const TQxRGB c = Pa.GifTransparent ? Pa.GifTranspColor : Pa.GifBackground;
      SetBackground(TColor(c.r | (c.g << 8) | (c.b << 16)));
      return;
    }
    // The frame asked for has no pixels: refused, as a lone empty frame is, before the picture is touched.
    const int32_t wanted = std::max(target, 0);
    const bool empty = kept ? size_t(wanted) < kept->Look.Sizes.size() &&
                                  (kept->Look.Sizes[size_t(wanted)] & 0xFFFF) * (kept->Look.Sizes[size_t(wanted)] >> 16) == 0
                            : GifFrameEmpty(S, wanted);
    if (empty) {
      Pa.ReadError = "The GIF file's image " + std::to_string(wanted) + " is empty (its width or height is 0)";
      P.Abort();
      return;
    }
    // The canvas (the logical screen, grown to any frame past it) is not backed by any data: past a size any
    // screen may have, it may grow only by as many pixels as the coded data of the file's frames could code
    // (a screen larger than its first frames is common); a larger one is refused rather than costing
    // gigabytes. Other bytes (extensions, padding past the trailer) cover nothing.
    TQxProgressInfo quiet;
    quiet.AbortFlag = P.AbortFlag;
    // The animation is drawn straight into the picture, each frame read beside it as bare palette indexes:
    // the load holds the picture, its alpha channel and one frame's indexes (and, under a frame that gives
    // back what it covered, that part of the picture as it was). The picture's storage is allocated once,
    // as large as the frames up to the one asked for take it; what they reached so far is st.Width x
    // st.Height of it.
    TQxBitmap& canvas = *WorkTarget();
    std::unique_ptr<TQxGifComposition> state = kept ? std::move(kept) : std::make_unique<TQxGifComposition>();
    TQxGifComposition& st = *state;
    bool started = false;  // the picture is the canvas
    TQxBitmap frame;
    // The picture loaded before is set aside until the composition is done, so that a canvas refused for
    // its size or for the memory, at any frame, leaves it as it was. A platform bitmap's storage is the
    // caller's and stays: a copy of its picture is kept instead, and drawn back.
    TQxBitmap shell;
    bool shelled = false, copied = false;
    const bool wasReallocate = canvas.Reallocate;
    auto refuse = [&](std::string Why) {
      Pa.ReadError = std::move(Why);
      P.Abort();
      if (!started) return;
      canvas.RemoveAlphaChannel();
      if (shelled) {
        shell.MoveStorageTo(&canvas);
        canvas.Reallocate = wasReallocate;
      } else if (copied) {
        canvas.AssignFrom(&shell);
        if (!shell.HasAlphaChannel()) canvas.RemoveAlphaChannel();
        shell.FreeImage(true);
      } else {
        canvas.FreeImage(true);
      }
      shelled = copied = false;
      started = false;
    };
    auto begin = [&] {
      shelled = canvas.Location() != TQxLocation::qxTBitmap && !canvas.IsEmpty();
      if (!shelled && !canvas.IsEmpty()) {
        shell.AssignFrom(&canvas);
        copied = !shell.IsEmpty();
      }
      if (shelled) {
        const uint8_t origin = canvas.Origin;
        canvas.MoveStorageTo(&shell);
        canvas.Origin = origin;
        canvas.Reallocate = wasReallocate;
      }
      canvas.RemoveAlphaChannel();
      started = true;
    };
    // Columns X0..X1-1 of rows Y0..Y1-1, clipped to W x H of the canvas, become the background colour with
    // alpha Alpha.
    auto fillBackground = [&canvas, &st](int64_t X0, int64_t Y0, int64_t X1, int64_t Y1, uint8_t Alpha, int64_t W,
                                         int64_t H) {
      X0 = std::max<int64_t>(X0, 0);
      Y0 = std::max<int64_t>(Y0, 0);
      X1 = std::min<int64_t>(X1, W);
      Y1 = std::min<int64_t>(Y1, H);
      if (X0 >= X1) return;
      TQxBitmap* a = canvas.GetAlphaChannel();
      for (int64_t y = Y0; y < Y1; ++y) {
        auto* row = reinterpret_cast<TQxRGB*>(canvas.Scanline(int32_t(y)));
        std::fill(row + X0, row + X1, st.Background);
        std::memset(a->Scanline(int32_t(y)) + X0, Alpha, size_t(X1 - X0));
      }
    };
    // One read-ahead serves every frame's read: each resumes where the last ended, within what it holds.
    std::unique_ptr<TQxBufferedReadStream> ahead;
    if (S.SizeKnown() && !dynamic_cast<TQxBufferedReadStream*>(&S)) ahead = std::make_unique<TQxBufferedReadStream>(&S, 16384);
    TStream& R = ahead ? *ahead : S;
    int32_t first = 0;
    if (state->Frame >= 0) {
      // Going on from a kept composition: the picture is its canvas, and its record reads the next frame
      // where the last load left off (the file was checked unchanged).
      begin();
      const uint8_t bw = canvas.BWConversion;
      canvas.AssignFrom(&st.Canvas);
      canvas.BWConversion = bw;
      if (canvas.IsEmpty() || !canvas.HasAlphaChannel()) {
        refuse("Not enough memory for the GIF file's screen of " + std::to_string(st.Width) + " x " +
               std::to_string(st.Height) + " pixels");
        return;
      }
      st.Canvas.FreeImage(true);
      int32_t w = st.Width, h = st.Height;
      GifCanvasReach(st.Look, Pa, target, w, h);
      if (w > canvas.Width() || h > canvas.Height())
        canvas.ResizeCanvas(std::max(w, canvas.Width()), std::max(h, canvas.Height()), 0, 0, 0, 0);
      st.Look.Stream = &R;
      Pa.GifComments = st.Comments;
      first = st.Frame + 1;
    }
    for (int32_t i = first;; ++i) {
      R.SetPosition(start);
      Pa.SetAllImageIndexes(i);
      frame.FreeImage(true);
      if (QxCodecServices.ReadGifStreamIndexes)
        QxCodecServices.ReadGifStreamIndexes(&R, &frame, frames, Pa, target <= 0 ? P : quiet, st.Look);
      else
        P.Abort();
      ApplyDefaultDpi();
      st.Background = Pa.GifBackground;
      // A frame refused for its size is not a cut file's last frame: nothing of the file is kept.
      if (Aborting && st.Look.TooLarge) {
        refuse(Pa.ReadError);
        break;
      }
      const bool last = Aborting || i + 1 >= frames || i >= target;
      if (frames > 1 && !Aborting && frame.Width() > 0) {
        const int32_t fw = frame.Width(), fh = frame.Height();
        const int32_t cw = started ? st.Width : 0, ch = started ? st.Height : 0;
        const int32_t W = std::max(int32_t(Pa.GifWinWidth), fw), H = std::max(int32_t(Pa.GifWinHeight), fh);
        const int64_t codedBytes = st.Look.AllDataBytes;
        if (!GifScreenCovered(std::max(W, cw), std::max(H, ch), codedBytes)) {
          refuse("The GIF file's screen of " + std::to_string(std::max(W, cw)) + " x " +
                 std::to_string(std::max(H, ch)) + " pixels is larger than its " + std::to_string(codedBytes) +
                 " bytes of image data could cover");
          break;
        }
        // Beyond that, the caller's pixel limit bounds the screen.
        if (!QxPictureFits(Pa, std::max(W, cw), std::max(H, ch), -1, -1)) {
          refuse("The GIF file's screen of " + std::to_string(W) + " x " + std::to_string(H) +
                 " pixels is larger than allowed");
          break;
        }
        if (started && st.PrevDisposal == 2 && st.PW > 0)
          fillBackground(st.PX, st.PY, int64_t(st.PX) + st.PW, int64_t(st.PY) + st.PH, 0, st.Width, st.Height);
        if (started && st.PrevDisposal == 3 && st.HaveUnder) {
          TQxBitmap* a = canvas.GetAlphaChannel();
          for (int32_t y = 0; y < st.UH; ++y) {
            std::copy_n(st.Under.data() + size_t(y) * size_t(st.UW), st.UW,
                        reinterpret_cast<TQxRGB*>(canvas.Scanline(st.UY + y)) + st.UX);
            std::memcpy(a->Scanline(st.UY + y) + st.UX, st.UnderAlpha.data() + size_t(y) * size_t(st.UW), size_t(st.UW));
          }
        }
        st.HaveUnder = false;
        st.Under = {};
        st.UnderAlpha = {};
        if (!started) {
          begin();
          int32_t pw = W, ph = H;
          GifCanvasReach(st.Look, Pa, target, pw, ph);
          if (!canvas.Allocate(pw, ph, TQxPixelFormat::qx24RGB)) {
            refuse("Not enough memory for the GIF file's screen of " + std::to_string(W) + " x " +
                   std::to_string(H) + " pixels");
            break;
          }
          fillBackground(0, 0, pw, ph, 0, pw, ph);
          st.Width = W;
          st.Height = H;
        }
        if (st.Width < W || st.Height < H) {
          // Pixels the canvas grows by are the background colour, opaque.
          const int32_t ow = st.Width, oh = st.Height;
          st.Width = std::max(W, ow);
          st.Height = std::max(H, oh);
          if (canvas.Width() < st.Width || canvas.Height() < st.Height)
            canvas.ResizeCanvas(std::max(st.Width, canvas.Width()), std::max(st.Height, canvas.Height()), 0, 255, 0, 0);
          fillBackground(ow, 0, st.Width, oh, 255, st.Width, st.Height);
          fillBackground(0, oh, st.Width, st.Height, 255, st.Width, st.Height);
        }
        TQxBitmap* canvasAlpha = canvas.GetAlphaChannel();
        // The frame's columns and rows that land on the canvas.
        const int32_t x0 = int32_t(std::clamp<int64_t>(-int64_t(Pa.GifXPos), 0, fw));
        const int32_t x1 = int32_t(std::clamp<int64_t>(int64_t(st.Width) - Pa.GifXPos, x0, fw));
        const int32_t y0 = int32_t(std::clamp<int64_t>(-int64_t(Pa.GifYPos), 0, fh));
        const int32_t y1 = int32_t(std::clamp<int64_t>(int64_t(st.Height) - Pa.GifYPos, y0, fh));
        if (Pa.GifAction == 3 && x1 > x0 && y1 > y0) {
          st.UX = Pa.GifXPos + x0, st.UY = Pa.GifYPos + y0, st.UW = x1 - x0, st.UH = y1 - y0;
          try {
            st.Under.resize(size_t(st.UW) * size_t(st.UH));
            st.UnderAlpha.resize(size_t(st.UW) * size_t(st.UH));
          } catch (const std::bad_alloc&) {
            refuse("Not enough memory for the GIF file's animation");
            break;
          }
          for (int32_t y = 0; y < st.UH; ++y) {
            std::copy_n(reinterpret_cast<const TQxRGB*>(canvas.Scanline(st.UY + y)) + st.UX, st.UW,
                        st.Under.data() + size_t(y) * size_t(st.UW));
            std::memcpy(st.UnderAlpha.data() + size_t(y) * size_t(st.UW), canvasAlpha->Scanline(st.UY + y) + st.UX,
                        size_t(st.UW));
          }
          st.HaveUnder = true;
        }
        // Transparency is all or nothing: an opaque pixel takes the frame's colour, a transparent one leaves
        // the canvas as it is.
        const int32_t trans = st.Look.TransIndex;
        for (int32_t y = y0; y < y1; ++y) {
          const int32_t cy = Pa.GifYPos + y;
          const uint8_t* src = frame.Scanline(y);
          auto* dst = reinterpret_cast<TQxRGB*>(canvas.Scanline(cy)) + Pa.GifXPos;
          uint8_t* dstA = canvasAlpha->Scanline(cy) + Pa.GifXPos;
          for (int32_t x = x0; x < x1; ++x) {
            if (src[x] == trans) continue;
            dst[x] = st.Look.Table[src[x]];
            dstA[x] = 255;
          }
        }
        canvasAlpha->Opaque = false;
        st.PX = Pa.GifXPos;
        st.PY = Pa.GifYPos;
        st.PW = fw;
        st.PH = fh;
        st.PrevDisposal = Pa.GifAction;
        Pa.GifAction = 2;
        Pa.GifXPos = Pa.GifYPos = 0;
        st.ShownFormat = st.Look.Format;
        st.Frame = i;
      } else if (!Aborting && last) {
        // A frame drawn on no canvas (a lone frame, an empty one) becomes the picture as it reads.
        frame.FreeImage(true);
        S.SetPosition(start);
        TQxMask* mask = nullptr;
        QxCodecServices.ReadGifStream(&S, &frame, frames, Pa, target <= 0 ? P : quiet, false, mask, false);
        std::unique_ptr<TQxMask> m(mask);
        ApplyDefaultDpi();
        if (m) frame.GetAlphaChannel()->AlphaFromMask(m.get());
        if (!Aborting && frames > 0) {
          WorkTarget()->AssignFrom(&frame);
          if (!frame.HasAlphaChannel()) WorkTarget()->RemoveAlphaChannel();
          started = false;
        }
      }
      if (Aborting) break;
      if (frames > 0) P.Factor = 100.0 / frames;
      if (target > 0 && P.Assigned()) P.Report(static_cast<int32_t>(Trunc(i * P.Factor)));
      if (last) break;
    }
    frame.FreeImage(true);
    if (started && !Aborting && KeepGifComposition && !FGifFileName.empty() && st.Frame + 1 < frames) {
      // Kept for a load of a later frame: the canvas as drawn, before it is cut to what the frames reached
      // and converted.
      st.FileName = FGifFileName;
      st.Mark = FGifFileMark;
      st.Frames = frames;
      st.Comments = Pa.GifComments;
      st.Canvas.AssignFrom(&canvas);
      if (!st.Canvas.IsEmpty()) FGifKept = std::move(state);
    }
    if (started && (canvas.Width() != st.Width || canvas.Height() != st.Height)) {
      // Cut to what the frames reached (a later one could not be read); the bytes that pad a row read 0, as
      // in a picture allocated at that size.
      canvas.ResizeCanvas(st.Width, st.Height, 0, 255, 0, 0);
      const size_t used = size_t(st.Width) * 3, pad = size_t(std::max(canvas.RowLen(), 0)) - std::min(used, size_t(canvas.RowLen()));
      for (int32_t y = 0; pad > 0 && y < canvas.Height(); ++y) std::memset(canvas.Scanline(y) + used, 0, pad);
    }
    if (started && st.ShownFormat != TQxPixelFormat::qx24RGB && st.ShownFormat != TQxPixelFormat::qxInvalid)
      canvas.SetPixelFormat(st.ShownFormat);
    Pa.SetAllImageIndexes(target);
    const TQxRGB bg = st.Background;
    SetBackground(Pa.GifTransparent ? TColor(Pa.GifTranspColor.r | (Pa.GifTranspColor.g << 8) | (Pa.GifTranspColor.b << 16))
                                    : TColor(bg.r | (bg.g << 8) | (bg.b << 16)));
  });
  return frames;
}
int32_t TQuillotIO::LoadGifFile(const std::string& FileName) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, FileName] { LoadGifFile(FileName); }, true, &inPlace)) return -1;
  // Marked before it is opened: a file put in its place between the two then fails the mark, so what is
  // read is never kept under a newer file's mark.
  const TQvFileMark mark = KeepGifComposition ? TQvFileMark(FileName) : TQvFileMark();
  std::unique_ptr<TQxWideFileStream> f;
  try {
    f = std::make_unique<TQxWideFileStream>(FileName, kOpenRead);
  } catch (...) {
    Aborting = true;
    throw;
  }
  // The file's composition may be kept and gone on from while the file stays as it is now.
  // Not when a progress handler freed the component.
  struct TNamed {
    TQuillotIO& IO;
    TIOKept Kept;
    ~TNamed() {
      if (!Kept.Gone()) IO.FGifFileName.clear();
    }
  } named{*this, TIOKept(*this)};
  if (KeepGifComposition) {
    FGifFileName = FileName;
    FGifFileMark = mark;
  }
  // Checked here too, so that a missing frame leaves the parameters' file name as it was.
  int32_t missing = 0;
  const TQxGifComposition* kept = GifKeptServes(FGifKept.get(), FGifFileName, Params->GifImageIndex) ? FGifKept.get() : nullptr;
  if (GifFrameMissing(*f, *Params, missing, kept)) {
    Aborting = true;
    DoFinishWork();
    return missing;
  }
  int32_t n = 0;
  try {
    n = LoadGifStream(*f);
  } catch (const EQxWorkFreed&) {
    // The stream read was this file's: the reason a handler's doing left says so.
    if (!named.Kept.Gone()) {
      std::string& why = Params->ReadError;
      const std::string stream = " stream was being read";
      if (why.size() >= stream.size() && why.compare(why.size() - stream.size(), stream.size(), stream) == 0)
        why.replace(why.size() - stream.size(), stream.size(), " file was being read");
    }
    throw;
  }
  Params->FileName = FileName;
  return n;
}
