// The I/O component's metafile members: WMF and EMF drawn into the work bitmap at their own size or a
// requested one, with an alpha channel where the metafile drew nothing.
#include <algorithm>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/dib_bitmap.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/io_init.h"
#include "imaging/io/metafile.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/files.h"
#include "platform/base/streams.h"

namespace {

// The colour no drawing is expected to hit: red 3, green 2, blue 1.
constexpr TColor MetafileKeyColor = 66051;

// Allocates a 24-bit DIB of W by H and paints it one solid colour; it returns false when the
// allocation fails or the DIB has no canvas, so callers never draw into a missing DC.
bool FillDib(TQxDibbitmap& Dib, int32_t W, int32_t H, TColor Color) {
  if (!Dib.AllocateDIB(W, H, 24) || !Dib.DC()) return false;
  TCanvas* c = Dib.DC();
  c->Brush()->SetStyle(TBrushStyle::bsSolid);
  c->Brush()->SetColor(Color);
  c->FillRect(TRect(0, 0, W, H));
  return true;
}

}  // namespace

// Sizing rules: a Width or Height of 0 does nothing, a positive value sets that side, and a
// negative one is derived from the other side by the metafile's aspect ratio. With both
// non-positive, the natural size is kept.
void TQuillotIO::RenderMetafile(TQxMetafile& Metafile, int32_t Width, int32_t Height, bool WithAlpha) {
  const TWorkRun run(*this);
  Aborting = false;
  const int32_t mw = Metafile.Width(), mh = Metafile.Height();
  if (mw == 0 || mh == 0) {
    Aborting = true;
    // An error already in ReadError, such as the one an import stores from a failed load, is kept;
    // only an empty one gets the metafile's own message or the generic text.
    if (Params->ReadError.empty()) Params->ReadError = Metafile.Error().empty() ? "The metafile is empty" : Metafile.Error();
    return;
  }
  // A zero side returns without setting Aborting or an error.
  if (Width == 0 || Height == 0 || !MakeConsistentBitmap({})) return;
  Params->ResetInfo();
  int64_t w = mw, h = mh;
  if (Width > 0 || Height > 0) {
    if (Width >= 1 && Height >= 1) {
      w = Width;
      h = Height;
    } else if (Width < 0) {
      // Example: a 400 by 300 metafile with Width -1 and Height 150 gives w = 150 * 400 / 300 =
      // 200; the 64-bit product cannot overflow.
      w = static_cast<int64_t>(Height) * mw / mh;
      h = Height;
    } else {
      // Width 200 and Height -1 on the same metafile give h = 300 * 200 / 400 = 150.
      h = static_cast<int64_t>(mh) * Width / mw;
      w = Width;
    }
  }
  const int64_t maxSide = std::max(1, QxMetafileMaxSize);
  // The longer side is cut to the limit and the other scaled in proportion: under a limit of 4000,
  // 8000 by 2000 becomes 4000 by 1000.
  if (w > maxSide || h > maxSide) {
    if (w >= h) {
      h = h * maxSide / w;
      w = maxSide;
    } else {
      w = w * maxSide / h;
      h = maxSide;
    }
  }
  // Integer division can round a thin side to 0 (10000 by 1 under a limit of 4000 gives h = 0), so
  // both sides are raised to at least 1.
  w = std::max<int64_t>(w, 1);
  h = std::max<int64_t>(h, 1);
  Metafile.SetWidth(static_cast<int32_t>(w));
  Metafile.SetHeight(static_cast<int32_t>(h));
  const TRect dest(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));

  TQxDibbitmap dib;
  // Filled with the background first, so whatever the metafile leaves blank shows Background().
  if (!FillDib(dib, dest.Right, dest.Bottom, Background())) {
    Aborting = true;
    Params->ReadError = "Not enough memory for the metafile's picture";
    return;
  }
  Params->FileName.clear();
  Params->FileType = Metafile.Enhanced() ? qxffEMF : qxffWMF;
  Params->BitsPerSample = 8;
  Params->SamplesPerPixel = 3;
  // Params describe the rendered picture, not the file: its size is the drawn size.
  Params->Width = Params->OriginalWidth = dest.Right;
  Params->Height = Params->OriginalHeight = dest.Bottom;
  Params->SetDpiX(QxDefaultDpiX);
  Params->SetDpiY(QxDefaultDpiY);
  Params->FreeColorMap();
  UpdateViewDPI();
  // A damaged record stops the drawing; what was drawn before it is kept, and the load reports failure.
  bool ok = Metafile.Play(*dib.DC(), dest);
  WorkTarget()->CopyFromDib(&dib);
  WorkTarget()->RemoveAlphaChannel(false, 0xFFFFFF);
  if (WithAlpha) {
    TQxDibbitmap key;
    // Alpha comes from a second playback on a DIB filled with the key colour. If that DIB cannot
    // be allocated, the image stays without alpha and no error is given.
    if (FillDib(key, dest.Right, dest.Bottom, MetafileKeyColor)) {
      // Play comes before the && so the second pass draws even after the first failed; a failure
      // in either pass marks the load damaged.
      ok = Metafile.Play(*key.DC(), dest) && ok;
      TQxBitmap* alpha = WorkTarget()->GetAlphaChannel();
      for (int32_t y = 0; y < dest.Bottom; ++y) {
        const uint8_t* row = key.Scanline(y);
        uint8_t* a = alpha->Scanline(y);
        for (int32_t x = 0; x < dest.Right; ++x) {
          const uint8_t* px = row + 3 * x;
          // A pixel whose bytes still read blue 1, green 2, red 3 was not drawn on and becomes
          // transparent; every other pixel is opaque.
          a[x] = px[0] == 1 && px[1] == 2 && px[2] == 3 ? 0 : 255;
        }
      }
      WorkTarget()->UpdateOpaqueFlag();
    }
  }
  if (!ok) {
    Aborting = true;
    Params->ReadError = "The metafile is damaged: a record reaches past the end of the file";
  }
  // Runs on failure too, so the part drawn before a damaged record is shown.
  UpdateView();
}

// When RunAsync takes the work, the same call with the same arguments is queued and this one
// returns at once.
void TQuillotIO::ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, FileName, Width, Height, WithAlpha] { ImportMetafile(FileName, Width, Height, WithAlpha); }, true, &inPlace))
    return;
  TQxMetafile mf;
  try {
    TQxWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    mf.LoadFromStream(f);
  } catch (...) {
    // The work still ends with DoFinishWork before the exception leaves the call.
    DoFinishWork();
    throw;
  }
  // An empty metafile's load error is stored before rendering, and RenderMetafile only fills
  // ReadError when it is empty.
  if (mf.Empty()) Params->ReadError = mf.Error();
  // The view's image-change handler may free the view and this component with it.
  const TIOKept kept(*this);
  RenderMetafile(mf, Width, Height, WithAlpha);
  if (kept.Gone()) return;
  // Set after rendering, since RenderMetafile clears FileName.
  Params->FileName = FileName;
  DoFinishWork();
}

void TQuillotIO::ImportMetafileStream(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha) {
  const TWorkRun run(*this);
  TQxMetafile mf;
  // Unlike the file import, an exception here leaves without DoFinishWork.
  mf.LoadFromStream(Stream);
  if (mf.Empty()) Params->ReadError = mf.Error();
  // The view's image-change handler may free the view and this component with it.
  const TIOKept kept(*this);
  RenderMetafile(mf, Width, Height, WithAlpha);
  if (kept.Gone()) return;
  Params->FileName.clear();
  DoFinishWork();
}

// Reads only the header: type, natural size and default DPI, with nothing drawn. A failed load or
// a zero side sets Aborting and leaves Params as they were.
void TQuillotIO::ReadMetafileParams(TStream& Stream) {
  const TWorkRun run(*this);
  TQxMetafile mf;
  if (!mf.LoadFromStream(Stream) || mf.Width() == 0 || mf.Height() == 0) {
    Aborting = true;
    return;
  }
  Params->FileName.clear();
  Params->FileType = mf.Enhanced() ? qxffEMF : qxffWMF;
  Params->BitsPerSample = 8;
  Params->SamplesPerPixel = 3;
  Params->Width = Params->OriginalWidth = mf.Width();
  Params->Height = Params->OriginalHeight = mf.Height();
  Params->SetDpiX(QxDefaultDpiX);
  Params->SetDpiY(QxDefaultDpiY);
  Params->FreeColorMap();
}
