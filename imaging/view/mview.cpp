// The thumbnail view: construction, settings, entries, storing pictures, frame playing, owned components
// and messages. Layout, selection and input are in mview_layout.cpp, painting in mview_paint.cpp and
// loading in thumb_loader.cpp.
#include "imaging/view/mview.h"
#include "imaging/view/mview_internal.h"

#include <algorithm>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/kernels/color_ops.h"
#include "imaging/foundation/resample.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/geometry.h"
#include "imaging/processing/proc.h"
#include "platform/ui/forms.h"

// One instance shared by every view, created on first use; its entries stay null until something
// assigns them, and each caller here checks the entry it needs before calling it.
TQxMViewHooks& QxMViewHooks() {
  static TQxMViewHooks h;
  return h;
}

// Position 0 copies the view's top font, 1 the bottom font and any other value the info font. Each
// text keeps its own font object, assigned once here, and takes the view's background at creation
// as its fill colour. With a null view, the defaults stay.
TQxMText::TQxMText(TQuillotMView* AView, uint8_t APosition) : Font(std::make_unique<TFont>()), View(AView),
                                                               Position(APosition) {
  if (AView) {
    TFont* src = APosition == 0 ? AView->TopTextFont() : APosition == 1 ? AView->BottomTextFont() : AView->InfoTextFont();
    if (src) Font->Assign(*src);
    FillColor = AView->Background();
  }
}

// ============================================================ construction

TQuillotMView::TQuillotMView(TComponent* AOwner) : TQxView(AOwner) {
  FTopTextFont = std::make_unique<TFont>();
  FBottomTextFont = std::make_unique<TFont>();
  FInfoTextFont = std::make_unique<TFont>();
  // Keeps the current position and gives the control a default size of 180 by 90.
  SetBounds(Left(), Top(), 180, 90);
  FVertScrollParams = std::make_unique<TQxScrollBarParams>();
  FHorzScrollParams = std::make_unique<TQxScrollBarParams>();
  // The store takes its cache size from FImageCacheSize; ClearImages builds a new store the same
  // way.
  FImageStore = std::make_unique<TQxVirtualImageList>("ILIST", UseTempFiles);
  FImageStore->CacheSize = FImageCacheSize;
  FDisplayCache = std::make_unique<TQxVirtualImageList>("ICACHE", UseTempFiles);
  FWallPaper = std::make_unique<TPicture>();
  // Thumbnails cast their shadow down and to the right.
  FSoftShadow = std::make_unique<TQxVSoftShadow>();
  FSoftShadow->OffsetX = FSoftShadow->OffsetY = 3;
  FTransitions = std::make_unique<TQxTransitionEffects>(this);
  // Raw pointer: the destructor frees it, unless a synchronous read still using it takes it over.
  FSyncIO = new TQuillotIO(this);
  FStarter = std::make_unique<TQxStarter>(this);
}

TQuillotMView::~TQuillotMView() {
  // Components reading into the selected picture end their work before it goes.
  NotifyDestroying();
  // Set before the entries are deleted, so DeleteImage skips moving the selection for each removed
  // entry.
  FDestroying = true;
  DeselectAll();
  StopLoading();
  // The loader ends first, so nothing new starts; then every running load is waited for (outside the
  // lock, because its finish step takes it). Their pictures are dropped: a view going away receives none.
  FStarter->Terminate();
  std::unique_ptr<TQxStarter> starter;
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    starter = std::move(FStarter);
  }
  starter.reset();
  std::vector<std::unique_ptr<TRunningLoad>> running;
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    running.swap(FRunningLoads);
  }
  running.clear();
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    FLoadResults.clear();
    FPendingLoads.clear();
    FLookAheadList.clear();
  }
  // Timer id 1 is the only timer PlayStep sets.
  if (FPlayTimer && HandleAllocated()) KillTimer(Handle(), 1);
  FreeMultiFileIO();
  if (FMIO && QxMViewHooks().FreeMIO) QxMViewHooks().FreeMIO(FMIO);
  FMIO = nullptr;
  delete FProc;
  FProc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    // Deleting from the end avoids shifting the indexes still to be deleted.
    for (int32_t i = ImageCount() - 1; i >= 0; --i) DeleteImage(i);
  }
  FTransitions.reset();
  FImageStore.reset();
  FDisplayCache.reset();
  QxDrawDibClose(FDrawDib);
  FDrawDib = nullptr;
  // HandOverSyncReader returns true when a synchronous load is reading with this reader and takes
  // it over; only otherwise is it freed here.
  if (!HandOverSyncReader(FSyncIO)) delete FSyncIO;
  FSyncIO = nullptr;
}

// Always returns true. Without a main form canvas it just repaints. With one, it repaints only
// when realizing returns a positive value.
bool TQuillotMView::HandlePaletteChanged() {
  TCustomForm* main = Application ? Application->MainForm() : nullptr;
  TCanvas* c = main ? main->Canvas() : nullptr;
  if (c) {
    if (QxDrawDibRealize(FDrawDib, c, false) > 0) Invalidate();
  } else {
    Invalidate();
  }
  return true;
}

// ============================================================ settings

void TQuillotMView::SetIntProp(int32_t& Field, int32_t Value) {
  Field = Value;
  UpdateView();
}

void TQuillotMView::SetThumbWidth(int32_t Value) {
  // Clamped to at least 1. Ready-drawn display thumbnails are dropped because they were drawn for
  // the old box.
  FThumbWidth = std::max(Value, 1);
  ClearDisplayThumbnails();
  UpdateView();
}

void TQuillotMView::SetThumbHeight(int32_t Value) {
  FThumbHeight = std::max(Value, 1);
  ClearDisplayThumbnails();
  UpdateView();
}

// Borders are clamped to zero or more. Gaps, grid width and selection width pass through
// unclamped, so negative values reach the layout.
void TQuillotMView::SetHorizBorder(int32_t Value) { SetIntProp(FHorizBorder, std::max(Value, 0)); }
void TQuillotMView::SetVertBorder(int32_t Value) { SetIntProp(FVertBorder, std::max(Value, 0)); }
void TQuillotMView::SetBottomGap(int32_t Value) { SetIntProp(FBottomGap, Value); }
void TQuillotMView::SetUpperGap(int32_t Value) { SetIntProp(FUpperGap, Value); }
void TQuillotMView::SetGridWidth(int32_t Value) { SetIntProp(FGridWidth, Value); }
void TQuillotMView::SetSelectionWidth(int32_t Value) { SetIntProp(FSelectionWidth, Value); }

void TQuillotMView::SetVisibleSelection(bool Value) {
  FVisibleSelection = Value;
  UpdateView();
}

void TQuillotMView::SetDisplayMode(TQxMDisplayMode Value) {
  // While playing, the mode is only remembered; SetPlaying(false) applies it once FPlaying is
  // false.
  if (FPlaying) {
    FSavedDisplayMode = Value;
    return;
  }
  FDisplayMode = Value;
  UpdateView();
}

void TQuillotMView::SetSelectionColor(TColor Value) {
  FSelectionColor = Value;
  UpdateView();
}

void TQuillotMView::SetRemoveCorrupted(bool Value) {
  FRemoveCorrupted = Value;
  UpdateView();
}

void TQuillotMView::SetDrawImageBackground(bool Value) {
  FDrawImageBackground = Value;
  UpdateView();
}

// Unlike most setters this does not redraw. The lock is taken because the store is used under
// FLock.
void TQuillotMView::SetImageCacheSize(int32_t Value) {
  FImageCacheSize = Value;
  std::lock_guard<std::recursive_mutex> l(FLock);
  FImageStore->CacheSize = Value;
}

void TQuillotMView::SetStyle(TQxMStyle Value) {
  // Setters with this check skip the redraw when nothing changes; the others redraw on every call.
  if (Value == FStyle) return;
  FStyle = Value;
  UpdateView();
}

void TQuillotMView::SetSelectionStyle(TQxSStyle Value) {
  if (Value == FSelectionStyle) return;
  FSelectionStyle = Value;
  UpdateView();
}

void TQuillotMView::SetEnableMultiSelect(bool Value) {
  if (Value == FEnableMultiSelect) return;
  FEnableMultiSelect = Value;
  UpdateView();
}

void TQuillotMView::SetThumbnailsBorderWidth(int32_t Value) {
  if (Value == FThumbnailsBorderWidth) return;
  FThumbnailsBorderWidth = Value;
  UpdateView();
}

void TQuillotMView::SetThumbnailsBorderColor(TColor Value) {
  if (Value == FThumbnailsBorderColor) return;
  FThumbnailsBorderColor = Value;
  UpdateView();
}

void TQuillotMView::SetThumbnailsInternalBorder(bool Value) {
  if (Value == FThumbnailsInternalBorder) return;
  FThumbnailsInternalBorder = Value;
  UpdateView();
}

void TQuillotMView::SetThumbnailsInternalBorderColor(TColor Value) {
  if (Value == FThumbnailsInternalBorderColor) return;
  FThumbnailsInternalBorderColor = Value;
  UpdateView();
}

void TQuillotMView::SetWallPaper(const TPicture* Value) {
  FWallPaper->Assign(Value);
  UpdateView();
}

void TQuillotMView::SetWallPaperStyle(TQxWallPaperStyle Value) {
  if (Value == FWallPaperStyle) return;
  FWallPaperStyle = Value;
  UpdateView();
}

void TQuillotMView::SetEnableAlphaChannel(bool Value) {
  FEnableAlphaChannel = Value;
  UpdateView();
}

void TQuillotMView::SetBackgroundStyle(TQxBackgroundStyle Value) {
  FBackgroundStyle = Value;
  UpdateView();
}

void TQuillotMView::SetThumbnailsBackgroundStyle(TQxBackgroundStyle Value) {
  FThumbnailsBackgroundStyle = Value;
  UpdateView();
}

void TQuillotMView::SetBackground(TColor Value) {
  TQxView::SetBackground(Value);
  UpdateView();
}

// Does not redraw; the new chessboard shows at the next paint.
void TQuillotMView::SetChessboardStyle(int32_t Size, TBrushStyle BrushStyle) {
  ChessSize = Size;
  ChessBrushStyle = BrushStyle;
}

void TQuillotMView::SetFillThumbnail(bool Value) {
  FillThumbnail = Value;
  UpdateView();
}

void TQuillotMView::SetOnProgress(TQxProgressEvent Value) {
  FOnProgress = std::move(Value);
  // Handlers are passed on to components that already exist. GetMIO and GetProc hand over the
  // current handlers when they create one, so setting handlers before or after creation gives the
  // same result.
  if (FMIO && QxMViewHooks().SetEvents) QxMViewHooks().SetEvents(FMIO, FOnProgress, FOnFinishWork);
  if (FProc) FProc->OnProgress = FOnProgress;
}

void TQuillotMView::SetOnFinishWork(TNotifyEvent Value) {
  FOnFinishWork = std::move(Value);
  if (FMIO && QxMViewHooks().SetEvents) QxMViewHooks().SetEvents(FMIO, FOnProgress, FOnFinishWork);
  if (FProc) FProc->OnFinishWork = FOnFinishWork;
}

// ============================================================ paint locks and notification

void TQuillotMView::IncPaintLock() { ++FPaintLock; }

int32_t TQuillotMView::DecPaintLockAndUpdate() {
  // The count never goes below zero. The view updates whenever the count ends at zero, including a
  // call made while it was already zero. Example: 2 → 1, no update; 1 → 0, update.
  if (FPaintLock > 0) --FPaintLock;
  if (FPaintLock == 0) UpdateView();
  return FPaintLock;
}

int32_t TQuillotMView::DecPaintLock() {
  if (FPaintLock > 0) --FPaintLock;
  return FPaintLock;
}

void TQuillotMView::NotifyBitmapChange() {
  TQxView::NotifyBitmapChange();
  // Anything reading LastChangeKind during the base notification sees the kind set just before,
  // such as 1 from InsertImage. After it the kind reads 0, so a later plain notification reports
  // no change.
  LastChangeKind = 0;
}

// ============================================================ entries

TQxMViewEntry* TQuillotMView::Entry(int32_t Index) const {
  // Returns null outside 0..ImageCount()-1. Entries are held by unique_ptr, so inserting into the
  // vector moves only the pointers. An entry's address therefore holds until that entry is
  // deleted.
  if (Index < 0 || Index >= ImageCount()) return nullptr;
  return FEntries[size_t(Index)].get();
}

int32_t TQuillotMView::IndexOfSerial(uint64_t Serial, int32_t Hint) const {
  // Tries the hint first, then scans. Example: an insertion at 0 moves serial 42 from index 5 to
  // 6; hint 5 fails and the scan returns 6. Returns -1 once the entry is gone.
  if (TQxMViewEntry* e = Entry(Hint); e && e->Serial == Serial) return Hint;
  for (int32_t i = 0; i < ImageCount(); ++i)
    if (FEntries[size_t(i)]->Serial == Serial) return i;
  return -1;
}

void TQuillotMView::InsertImage(int32_t Index) {
  // Playing stops first, since PlayStep indexes the entries by FPlayIndex.
  SetPlaying(false);
  auto e = std::make_unique<TQxMViewEntry>();
  e->Owner = this;
  e->Background = Background();
  e->TopText = std::make_unique<TQxMText>(this, 0);
  e->BottomText = std::make_unique<TQxMText>(this, 1);
  e->InfoText = std::make_unique<TQxMText>(this, 2);
  int32_t pos;
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    // Serials start at 1 and only grow, so a deleted entry's serial is never given out again.
    e->Serial = FNextSerial++;
    ++FEntriesChanged;
    // Any out-of-range index, including -1, appends. Example: with 3 entries, Index 7 lands at 3.
    if (Index >= 0 && Index < ImageCount()) {
      pos = Index;
      FEntries.insert(FEntries.begin() + Index, std::move(e));
    } else {
      pos = ImageCount();
      FEntries.push_back(std::move(e));
    }
  }
  LastChangeKind = 1;
  LastChangeIndex = pos;
  NotifyBitmapChange();
  Relayout(false);
}

void TQuillotMView::DeleteEntryPictures(TQxMViewEntry* E) {
  // FLock is recursive, so DeleteImage can call this while already holding it.
  std::lock_guard<std::recursive_mutex> l(FLock);
  if (E->StoreImage) FImageStore->DeleteImage(E->StoreImage);
  if (E->CacheImage) FDisplayCache->DeleteImage(E->CacheImage);
  E->StoreImage = nullptr;
  E->CacheImage = nullptr;
}

bool TQuillotMView::DeleteImage(int32_t Index) {
  SetPlaying(false);
  if (Index < 0 || Index >= ImageCount()) return false;
  // The entry's load is cancelled while the index still names it.
  CancelLoad(Index);
  // Captured before DeselectAll so the selection can be restored next to the removed entry.
  const int32_t saved = FSelectedImage;
  DeselectAll();
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    DeleteEntryPictures(FEntries[size_t(Index)].get());
    FEntries.erase(FEntries.begin() + Index);
    ++FEntriesChanged;
  }
  if (!FDestroying) {
    // Example with 5 entries: deleting selected index 4 selects 3, the new last entry. Deleting 1
    // while 3 is selected selects 2, the same picture. Deleting the selected 2 keeps index 2, now
    // the following entry.
    if (saved == Index && Index == ImageCount()) {
      ChangeSelection(ImageCount() - 1);
    } else if (Index < saved) {
      ChangeSelection(saved - 1);
    } else {
      ChangeSelection(saved);
    }
  }
  LastChangeKind = 2;
  LastChangeIndex = Index;
  NotifyBitmapChange();
  return true;
}

void TQuillotMView::ClearImages() {
  // A deselect handler, or what other threads hand this one while the loads stop, may free the view.
  TControlWatch self(this);
  // Each step after a possible handler checks the watch, because the view may already be freed.
  DeselectAllAndUpdate();
  if (!self) return;
  StopLoading();
  if (!self) return;
  for (int32_t i = ImageCount() - 1; i >= 0; --i) DeleteImage(i);
  {
    std::lock_guard<std::recursive_mutex> l(FLock);
    // The stores are replaced rather than emptied, and results not yet collected are dropped, so
    // nothing from before the clear gets stored.
    FImageStore = std::make_unique<TQxVirtualImageList>("ILIST", UseTempFiles);
    FImageStore->CacheSize = FImageCacheSize;
    FDisplayCache = std::make_unique<TQxVirtualImageList>("ICACHE", UseTempFiles);
    FLoadResults.clear();
    // Paints or loads that let handlers run compare this counter afterwards and see that their
    // indexes no longer hold.
    ++FEntriesChanged;
  }
  FreeMultiFileIO();
  UpdateView();
}

void TQuillotMView::FillFromMultiImageFile(const std::string& FileName) {
  TControlWatch self(this);
  ClearImages();
  if (!self) return;  // freed by what ran while its loads stopped
  // One entry per frame, named "file::i". A count of zero or less leaves the view empty. The paint
  // lock collapses the per-entry updates into one at the end.
  const int32_t n = QxImageCount(FileName);
  IncPaintLock();
  for (int32_t i = 0; i < n; ++i) {
    InsertImage(i);
    SetImageFileName(i, FileName + "::" + std::to_string(i));
  }
  DecPaintLockAndUpdate();
}

void TQuillotMView::SetImageFileName(int32_t Index, const std::string& Name) {
  TQxMViewEntry* e = Entry(Index);
  if (!e) return;
  std::lock_guard<std::recursive_mutex> l(FLock);
  e->FileName = Name;
  // A former ID no longer applies to the entry once it gets a file name.
  e->ImageID = -1;
}

std::string TQuillotMView::GetImageFileName(int32_t Index) const {
  TQxMViewEntry* e = Entry(Index);
  return e ? e->FileName : std::string();
}

void TQuillotMView::SetImageID(int32_t Index, int32_t ID) {
  TQxMViewEntry* e = Entry(Index);
  if (!e) return;
  std::lock_guard<std::recursive_mutex> l(FLock);
  e->ImageID = ID;
}

void TQuillotMView::SetFrameDelay(int32_t Index, int32_t Milliseconds) {
  // Unlocked and unclamped; PlayStep waits at least 10 ms per frame regardless.
  if (TQxMViewEntry* e = Entry(Index)) e->FrameDelay = Milliseconds;
}

int32_t TQuillotMView::ImageRow(int32_t Index) const {
  TQxMViewEntry* e = Entry(Index);
  // An invalid index gives 0, the same as the first row or column.
  return e ? e->Row : 0;
}

int32_t TQuillotMView::ImageColumn(int32_t Index) const {
  TQxMViewEntry* e = Entry(Index);
  return e ? e->Column : 0;
}

void TQuillotMView::SetImageSourceWidth(int32_t Index, int32_t Value) {
  TQxMViewEntry* e = Entry(Index);
  if (!e) return;
  std::lock_guard<std::recursive_mutex> l(FLock);
  // Ignored until the entry has a stored picture.
  if (e->StoreImage) FImageStore->SetSourceWidth(e->StoreImage, Value);
}

void TQuillotMView::SetImageSourceHeight(int32_t Index, int32_t Value) {
  TQxMViewEntry* e = Entry(Index);
  if (!e) return;
  std::lock_guard<std::recursive_mutex> l(FLock);
  if (e->StoreImage) FImageStore->SetSourceHeight(e->StoreImage, Value);
}

TQuillotMView::TLoadSettings TQuillotMView::CurrentLoadSettings() const {
  // A snapshot taken on the GUI thread; loads read this copy instead of the live fields.
  TLoadSettings s;
  s.StoreType = StoreType;
  s.ThumbWidth = FThumbWidth;
  s.ThumbHeight = FThumbHeight;
  s.EnlargeSmallImages = EnlargeSmallImages;
  s.Filter = ThumbnailResampleFilter;
  s.UseEmbeddedThumbnails = UseEmbeddedThumbnails;
  s.AutoOrient = AutoOrient;
  return s;
}

// The thumbnail a picture is stored as, or nil when it is stored as it is. Background loads convert
// other formats to 24 bits and filter them; the synchronous road copies them in their own format.
std::unique_ptr<TQxBitmap> TQuillotMView::ReduceForStore(TQxBitmap* B, bool Background, const TLoadSettings& S) {
  const int32_t bw = B->Width(), bh = B->Height();
  if (S.StoreType == TQxStoreType::qxtNormal) return nullptr;
  // Example: an 80×60 picture with a 100×100 box and EnlargeSmallImages off is stored unreduced.
  if (!S.EnlargeSmallImages && bw <= S.ThumbWidth && bh <= S.ThumbHeight) return nullptr;
  int32_t tw = S.ThumbWidth, th = S.ThumbHeight;
  // A zero width or height skips fitting and keeps the full box size.
  if (bw != 0 && bh != 0) QxFitSize(bw, bh, S.ThumbWidth, S.ThumbHeight, tw, th);
  if (tw == bw && th == bh) return nullptr;
  auto t = std::make_unique<TQxBitmap>();
  t->SetLocation(TQxLocation::qxMemory);
  t->Allocate(tw, th, TQxPixelFormat::qx24RGB);
  // On the synchronous road, transparent pixels are filled with gray in B itself, before
  // resampling.
  if (!Background && B->HasAlphaChannel()) QxFillTransparent(B, 0x808080);
  const TQxPixelFormat f = B->PixelFormat();
  // 1-bit pictures become gray in the 24-bit thumbnail on either road.
  if (f == TQxPixelFormat::qx1g) {
    QxResample1BitToGray(B, 0, 0, bw - 1, bh - 1, t.get());
  } else if (Background) {
    // B is converted in place, and only when a filter will run.
    if (f != TQxPixelFormat::qx24RGB && S.Filter != TResampleFilter::rfNone)
      B->ConvertPixelFormat(TQxPixelFormat::qx24RGB);
    if (S.Filter != TResampleFilter::rfNone) {
      QxResample(B, t.get(), S.Filter);
    } else {
      // Without a filter, the thumbnail is reallocated in the source format with its palette and
      // stretched nearest-neighbour.
      t->Allocate(tw, th, B->PixelFormat());
      B->CopyPaletteTo(t.get());
      QxStretchNearest(B, t.get());
    }
  } else if (f == TQxPixelFormat::qx24RGB) {
    if (S.Filter == TResampleFilter::rfNone)
      QxStretchNearest(B, t.get());
    else
      QxResample(B, t.get(), S.Filter);
  } else {
    // Non-24-bit formats on the synchronous road keep their format and use nearest-neighbour
    // whatever the filter.
    t->Allocate(tw, th, f);
    B->CopyPaletteTo(t.get());
    QxStretchNearest(B, t.get());
  }
  if (B->HasAlphaChannel()) {
    TQxBitmap* a = B->GetAlphaChannel();
    TQxBitmap* ta = t->GetAlphaChannel();
    ta->Allocate(tw, th, TQxPixelFormat::qx8g);
    // Alpha is resampled on its own; with no filter chosen it still uses fast linear. The Opaque
    // flag is copied across.
    const TResampleFilter af =
        S.Filter == TResampleFilter::rfNone ? TResampleFilter::rfFastLinear : S.Filter;
    QxResampleGray8(a, ta, af);
    ta->Opaque = a->Opaque;
  }
  return t;
}

void TQuillotMView::StorePicture(int32_t Index, TQxBitmap* Bitmap) {
  TQxMViewEntry* e = Entry(Index);
  if (!e || !Bitmap) return;
  std::lock_guard<std::recursive_mutex> l(FLock);
  // The cached display thumbnail is dropped with the old picture so it is not drawn again.
  if (e->StoreImage) FImageStore->DeleteImage(e->StoreImage);
  if (e->CacheImage) FDisplayCache->DeleteImage(e->CacheImage);
  e->StoreImage = nullptr;
  e->CacheImage = nullptr;
  e->StoreImage = FImageStore->AddImage(Bitmap);
  if (Index == FSelectedImage) {
    // Clears the cached selected bitmap so GetQxBitmap locks the new picture.
    FSelectedBitmap = nullptr;
    NotifyBitmapChange();
  }
}

void TQuillotMView::SetImageBitmap(int32_t Index, TQxBitmap* Bitmap) {
  if (!Bitmap || !Entry(Index)) return;
  std::lock_guard<std::recursive_mutex> l(FLock);
  std::unique_ptr<TQxBitmap> t = ReduceForStore(Bitmap, false, CurrentLoadSettings());
  StorePicture(Index, t ? t.get() : Bitmap);
  if (TQxMViewEntry* e = Entry(Index); e && e->StoreImage) {
    // The source size comes from the unreduced picture, so the store records the original
    // dimensions even for a thumbnail.
    e->StoreImage->SourceWidth = Bitmap->Width();
    e->StoreImage->SourceHeight = Bitmap->Height();
  }
}

void TQuillotMView::SetImageTBitmap(int32_t Index, TBitmap* Bitmap) {
  if (!Bitmap) return;
  TQxBitmap tmp;
  tmp.AttachTBitmap(Bitmap, false);
  SetImageBitmap(Index, &tmp);
}

TQxBitmap* TQuillotMView::GetQxBitmap() {
  if (FSelectedImage < 0) return nullptr;
  // Locked lazily and cached until StorePicture clears it.
  if (!FSelectedBitmap) FSelectedBitmap = LockImageBitmap(FSelectedImage);
  return FSelectedBitmap;
}

TBitmap* TQuillotMView::GetTBitmap() {
  TQxBitmap* b = GetQxBitmap();
  return b ? b->GetTBitmap() : nullptr;
}

// ============================================================ playing

void TQuillotMView::SetPlaying(bool On) {
  if (On == FPlaying) return;
  // The deselect, play-frame and paint handlers may free the view.
  TControlWatch self(this);
  // Starting saves the mode and selection, then deselects; stopping restores them after FPlaying
  // is false, so SetDisplayMode applies the mode.
  if (On) {
    FSavedDisplayMode = FDisplayMode;
    FSavedSelection = FSelectedImage;
    DeselectAllAndUpdate();
    if (!self) return;
  }
  FPlaying = On;
  // Shows the first frame when starting; when stopping it only kills the timer and returns.
  PlayStep();
  if (!self) return;
  if (!FPlaying) {
    SetDisplayMode(FSavedDisplayMode);
    if (self) SelectImage(FSavedSelection);
  }
}

void TQuillotMView::PlayStep() {
  if (FInPlayStep || FDestroying) return;
  // OnPlayFrame and the paint handlers may free the view: then nothing more of it is touched.
  TControlWatch self(this);
  FInPlayStep = true;
  // Clears the flag only if the view still exists, since the flag is a member of the view.
  struct TGuard {
    const TControlWatch& Self;
    bool& F;
    ~TGuard() {
      if (Self) F = false;
    }
  } guard{self, FInPlayStep};
  // The timer is killed at each step and set again at the end, so each frame waits for its own
  // delay.
  if (FPlayTimer != 0) {
    if (HandleAllocated()) KillTimer(Handle(), 1);
    FPlayTimer = 0;
  }
  if (!FPlaying) return;
  if (FDisplayMode != TQxMDisplayMode::mdSingle) {
    FDisplayMode = TQxMDisplayMode::mdSingle;
    UpdateView();
    if (!self) return;
  }
  // Pulls the index back after deletions. Example: 10 entries, index 12 → 9. With no entries it
  // becomes -1 and the step ends.
  FPlayIndex = std::min(FPlayIndex, ImageCount() - 1);
  if (ImageCount() == 0) return;
  if (FPlayIndex < 0) FPlayIndex = 0;
  if (OnPlayFrame) OnPlayFrame(this, FPlayIndex);
  if (!self) return;
  PaintView();
  if (!self) return;
  const int32_t shown = FPlayIndex;
  // After the last frame the index wraps to 0. Without PlayLoop, playing ends here and no timer is
  // set.
  if (FPlayIndex == ImageCount() - 1) {
    FPlayIndex = 0;
    NotifyBitmapChange();
    if (!PlayLoop) {
      FPlaying = false;
      return;
    }
  } else {
    ++FPlayIndex;
  }
  // Uses the delay of the frame just shown, at least 10 ms. Example: FrameDelay 0 gives 10.
  const int32_t delay = std::max(FEntries[size_t(shown)]->FrameDelay, 10);
  if (HasParentWindow()) FPlayTimer = SetTimer(Handle(), 1, uint32_t(delay));
}

// ============================================================ owned components

TQuillotMIO* TQuillotMView::GetMIO() {
  // Created on first use through the hooks. Without a CreateMIO hook this stays null.
  if (!FMIO && QxMViewHooks().CreateMIO) {
    FMIO = QxMViewHooks().CreateMIO(this);
    if (FMIO && QxMViewHooks().SetEvents) QxMViewHooks().SetEvents(FMIO, FOnProgress, FOnFinishWork);
  }
  return FMIO;
}

TQuillotProc* TQuillotMView::GetProc() {
  if (!FProc) {
    FProc = new TQuillotProc(nullptr);
    FProc->SetAttachedQuillot(this);
    FProc->OnProgress = FOnProgress;
    FProc->OnFinishWork = FOnFinishWork;
  } else {
    // Later calls make sure something is selected, choosing entry 0 when nothing is. They attach
    // again when no selected bitmap is cached.
    if (FSelectedImage == -1) SelectImage(0);
    if (!FSelectedBitmap) FProc->SetAttachedQuillot(this);
  }
  return FProc;
}

void TQuillotMView::CopyParamsToMIO(int32_t Index, const TIOParamsVals& Params) {
  TQuillotMIO* mio = GetMIO();
  // Does nothing without a component or a FrameParams hook.
  if (!mio || !QxMViewHooks().FrameParams) return;
  if (TIOParamsVals* p = QxMViewHooks().FrameParams(mio, Index)) p->AssignParams(Params);
}

// ============================================================ messages

bool TQuillotMView::HasParentWindow() const {
  const TWinControl* p = Parent();
  if (!p) return false;
  // Needs a parent, plus either a parent form or a parent window handle.
  return GetParentForm(this) != nullptr || p->HandleAllocated();
}

void TQuillotMView::Dispatch(TMessage& Message) {
  switch (Message.Msg) {
    // Background loads post this, so storing happens on the GUI thread.
    case QX_WM_MVIEW_LOADED: CollectLoadedPictures(); return;
    // Answered here without the base handler, so the background is not erased before painting.
    case WM_ERASEBKGND: Message.Result = 0; return;
    // Any timer message advances playing; PlayStep sets only timer 1.
    case WM_TIMER: PlayStep(); return;
    case WM_LBUTTONDBLCLK: FDoubleClicked = true; break;
    default: break;
  }
  TQxView::Dispatch(Message);
}

void TQuillotMView::WMSize(TMessage& Message) {
  // The base handler may free the view, so the layout is only recomputed if the view still exists.
  TControlWatch self(this);
  TQxView::WMSize(Message);
  if (self) Relayout(false);
}

void TQuillotMView::WMSetFocus(TMessage& Message) {
  TControlWatch self(this);
  TQxView::WMSetFocus(Message);
  if (self) Invalidate();
}

void TQuillotMView::WMKillFocus(TMessage& Message) {
  TControlWatch self(this);
  TQxView::WMKillFocus(Message);
  if (self) Invalidate();
}

void TQuillotMView::CMWantSpecialKey(TMessage& Message) {
  TQxView::CMWantSpecialKey(Message);
  // 33 to 40 are the Windows key codes PageUp, PageDown, End, Home and the four arrows. A result
  // of 1 lets the view receive them as keys.
  if (Message.WParam >= 33 && Message.WParam <= 40) Message.Result = 1;
}

// The device context is ignored; PaintView does the drawing.
void TQuillotMView::PaintWindow(HDC) { PaintView(); }
