/*
 * Keeps a picture's pixel rows in one of several kinds of storage: a single heap block, several
 * smaller blocks, a file mapped one row at a time, a platform bitmap, or a table of rows that may
 * belong to other bitmaps. Allocate goes through AllocateWith and AllocateStorage, which chooses
 * the storage against MemoryThreshold and falls back from one block to fragments to a file. Reads
 * and writes go through Scanline, LockRow or ScanlineToRead, which turn a row number into a
 * pointer. Bit 2 of AccessMode marks a write, which is counted by NoteWrite and makes shared or
 * lent rows be copied first. Every step that replaces the rows tells TQxBitmapWatch, so a caller
 * holding a watch can see that row pointers it took are stale.
 */
#include "imaging/foundation/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <cstring>
#include <limits>

#include "imaging/foundation/bitmap_watch.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/pixel_convert.h"
#include "imaging/foundation/temp_storage.h"
#include "platform/base/exceptions.h"
#include "platform/base/numeric.h"
#include "platform/base/parallel.h"
#include "platform/base/streams.h"
#include "platform/base/system.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/change_defer.h"

// At -1 each new bitmap derives its threshold from physical memory; any other value is copied as
// the threshold by the constructor, so a change affects only bitmaps made afterwards.
int64_t QxMemoryThresholdOverride = -1;
// When the single block and the fragments both fail, AllocateStorage tries a file only while this
// is true.
bool QxFileFallback = true;
// When false, a failed single block goes straight to the file fallback without trying fragments.
bool QxAllowFragments = true;

namespace {

constexpr int64_t kDefaultThreshold = 33554432;  // 32 MB
// AllocateFragments stops once a fragment would fall below this size, but only after the first try
// with four fragments.
constexpr int64_t kFragmentFloor = 10485760;      // 10 MB

// Rounds width times bits up to a whole number of Align-bit units and returns bytes. For example,
// 10 pixels at 24 bits with Align 32 gives (240+31)>>5 = 8 words, which is 32 bytes; with Align 16
// it gives 15 units of 2 bytes, which is 30. Callers pass only multiples of 8.
int64_t RowBytes64(int64_t Width, int64_t Bits, int64_t Align) {
  if (Align == 32) return ((Width * Bits + 31) >> 5) << 2;
  return ((Width * Bits + Align - 1) / Align) * (Align / 8);
}

// The one-block store: 0 heap, 1 zero-filled, 2 hybrid (zero-filled when Zeroed).
void* AllocBlock(uint8_t Kind, size_t Size, bool Zeroed) {
  // Zeroed reaches only the hybrid allocator; the other two kinds take no such flag, and any kind
  // above 1 counts as hybrid.
  switch (Kind) {
    case 0:
      return std::malloc(Size);
    case 1:
      return QxGlobalAlloc(Size);
    default:
      return QxAllocHybrid(Size, Zeroed);
  }
}

// The Kind passed must be the one the block was allocated with. This is why memoryRawKind_ is kept
// apart from AllocatorKind, which may change after allocation. A null pointer is ignored.
void FreeBlock(uint8_t Kind, void* P) {
  if (!P) return;
  switch (Kind) {
    case 0:
      std::free(P);
      break;
    case 1:
      QxGlobalFree(P);
      break;
    default:
      QxFreeHybrid(P);
      break;
  }
}

// Little-endian field writer and checked reader of the raw stream.
struct RawWriter {
  // Fields collect here and are written with one WriteBuffer. Put appends each value's in-memory
  // bytes, so an int32_t adds 4 bytes and a double adds 8.
  std::vector<uint8_t> bytes;
  template <typename T>
  void Put(T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    bytes.insert(bytes.end(), b, b + sizeof(T));
  }
};

template <typename T>
bool ReadValue(TStream* S, T& v) {
  // True only when exactly sizeof(T) bytes were read.
  return S->Read(&v, sizeof(T)) == static_cast<int64_t>(sizeof(T));
}

}  // namespace

// ---------------------------------------------------------------- construction

namespace {
// Each bitmap counts its writes from a start of its own, far from every other bitmap's.
uint64_t FirstWriteCount() {
  // One counter is shared by every bitmap, and relaxed ordering is enough because only distinct
  // values matter. The first bitmap starts at 1<<32 and the second at 2<<32, so each bitmap has
  // 2^32 writes before it reaches the next one's range.
  static std::atomic<uint64_t> bitmaps{0};
  return (bitmaps.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}
}  // namespace

// fileBuffer_ exists from the start, so AllocateFile and MapRow always find one unless
// MoveStorageTo has given it away.
TQxBitmap::TQxBitmap() : fileBuffer_(std::make_unique<TQxFileBuffer>()), writes_(FirstWriteCount()) {
  if (QxMemoryThresholdOverride == -1) {
    // Physical memory does not change while the program runs; asking once keeps temporaries cheap.
    static const int64_t physical = PhysicalMemory(false);
    // Trunc drops the fraction: 13,000,000,000 physical bytes gives a threshold of 10,000,000,000.
    // If PhysicalMemory reports 0, the threshold becomes the 32 MB default.
    MemoryThreshold = static_cast<int64_t>(Trunc(static_cast<double>(physical) / 1.3));
    if (MemoryThreshold == 0) MemoryThreshold = kDefaultThreshold;
  } else {
    MemoryThreshold = QxMemoryThresholdOverride;
  }
}

// Delegates first so MemoryThreshold is set before Allocate compares sizes against it. If Allocate
// fails, the bitmap is left with zero sizes.
TQxBitmap::TQxBitmap(int32_t AWidth, int32_t AHeight, TQxPixelFormat AFormat) : TQxBitmap() {
  Allocate(AWidth, AHeight, AFormat);
}

namespace {
// The bitmaps watched now, few and short-lived; a bitmap going looks them up only while any exist, and one
// whose rows change only while a storage watch exists (across a progress handler's call).
struct TWatchEntry {
  // Compared only by address and never dereferenced here; it is set to null once that bitmap is
  // freed.
  const TQxBitmap* Bitmap;
  // A weak pointer, so the list does not keep a watch's state alive. The destructor finds its own
  // entry by locking this pointer and comparing.
  std::weak_ptr<std::atomic<int>> State;
  // True when the watch wants to hear that the rows moved, not only that the bitmap was freed.
  bool Storage;
};
std::mutex WatchesLock;
std::vector<TWatchEntry> Watches;
// Read without the lock as a quick test, so a bitmap that nobody watches never takes WatchesLock.
std::atomic<int32_t> WatchCount{0};
std::atomic<int32_t> StorageWatchCount{0};
}  // namespace

// With a null bitmap nothing is registered and FState stays empty, so the destructor does nothing.
// A new watch starts as kKept.
TQxBitmapWatch::TQxBitmapWatch(const TQxBitmap* Bitmap, bool Storage) {
  if (!Bitmap) return;
  FState = std::make_shared<std::atomic<int>>(kKept);
  const std::lock_guard<std::mutex> l(WatchesLock);
  Watches.push_back({Bitmap, FState, Storage});
  ++WatchCount;
  if (Storage) ++StorageWatchCount;
}

TQxBitmapWatch::~TQxBitmapWatch() {
  if (!FState) return;
  const std::lock_guard<std::mutex> l(WatchesLock);
  // An entry whose bitmap was freed still matches here, because BitmapFreed clears only its Bitmap
  // field.
  for (auto it = Watches.begin(); it != Watches.end(); ++it)
    if (it->State.lock() == FState) {
      if (it->Storage) --StorageWatchCount;
      Watches.erase(it);
      --WatchCount;
      break;
    }
}

// Overwrites any state with kFreed, including kReplaced, so a watcher sees that the bitmap itself
// is gone.
void TQxBitmapWatch::BitmapFreed(const TQxBitmap* Bitmap) {
  if (WatchCount.load() == 0) return;
  const std::lock_guard<std::mutex> l(WatchesLock);
  // Its watches stay listed (their owners drop them) but no longer match: a bitmap made later at the same
  // address is not taken for this one.
  for (auto& w : Watches)
    if (w.Bitmap == Bitmap) {
      if (const auto g = w.State.lock()) g->store(kFreed);
      w.Bitmap = nullptr;
    }
}

void TQxBitmapWatch::StorageReplaced(const TQxBitmap* Bitmap) {
  if (StorageWatchCount.load() == 0) return;
  const std::lock_guard<std::mutex> l(WatchesLock);
  for (auto& w : Watches)
    if (w.Storage && w.Bitmap == Bitmap)
      if (const auto g = w.State.lock()) {
        // Moves kKept to kReplaced only; a watch that already reads kReplaced or kFreed keeps that
        // value.
        int kept = kKept;
        g->compare_exchange_strong(kept, kReplaced);
      }
}

TQxBitmap::~TQxBitmap() {
  // Runs before FreeImage: the watches' Bitmap fields are cleared first, so the StorageReplaced
  // call inside FreeImage no longer matches them and watchers see kFreed.
  TQxBitmapWatch::BitmapFreed(this);
  try {
    // Errors while freeing are swallowed, so the destructor never throws.
    FreeImage(true);
  } catch (...) {
  }
}

std::unique_ptr<TQxBitmap> TQxBitmap::CreateAlpha(int32_t AWidth, int32_t AHeight, TQxLocation ALocation,
                                                  bool Filled) {
  // isAlphaChannel_ is set before allocation, so GetAlphaChannel on the result returns null. A
  // platform-bitmap location becomes memory, so a channel is never held in a platform bitmap.
  auto a = std::make_unique<TQxBitmap>();
  a->isAlphaChannel_ = true;
  a->location_ = ALocation == TQxLocation::qxTBitmap ? TQxLocation::qxMemory : ALocation;
  // The fill writes every byte, so the storage is not zeroed before it.
  a->AllocateUninitialised(AWidth, AHeight, TQxPixelFormat::qx8g);
  if (Filled) {
    a->Fill(255);
  } else if (!a->MapsRows() && a->rowLength_ > AWidth) {
    // Row padding as a filled channel has it.
    const size_t Pad = size_t(a->rowLength_ - AWidth);
    // Only rows held in memory are padded here; file rows have no StorageRow. For example, a width
    // of 10 with a rowLength_ of 12 sets 2 bytes per row to 255.
    for (int32_t y = 0; y < a->height_; ++y) std::memset(a->StorageRow(y) + AWidth, 255, Pad);
  }
  return a;
}

// ---------------------------------------------------------------- size and format

bool TQxBitmap::PlatformLayoutMayHaveMoved() const {
  // A change in the global layout epoch since this bitmap last read its layout means the platform
  // bitmap may have been resized, so sizes are read again. Acquire pairs with the store that
  // records laidEpoch_.
  return laidEpoch_.load(std::memory_order_acquire) != BitmapLayoutEpoch();
}

// This getter and the ones below re-read the layout only for platform-bitmap storage; for other
// storage they return the fields as they are.
int32_t TQxBitmap::BitCount() {
  if (location_ == TQxLocation::qxTBitmap && PlatformLayoutMayHaveMoved()) SyncFromTBitmap();
  return bitsPerPixel_;
}
int32_t TQxBitmap::Height() {
  if (location_ == TQxLocation::qxTBitmap && PlatformLayoutMayHaveMoved()) SyncFromTBitmap();
  return height_;
}
int32_t TQxBitmap::Width() {
  if (location_ == TQxLocation::qxTBitmap && PlatformLayoutMayHaveMoved()) SyncFromTBitmap();
  return width_;
}
TQxPixelFormat TQxBitmap::PixelFormat() {
  if (location_ == TQxLocation::qxTBitmap && PlatformLayoutMayHaveMoved()) SyncFromTBitmap();
  return format_;
}

// A platform bitmap holds 16-bit gray as 8-bit gray; gray16Held_ records that 16 bits were asked
// for, so the requested format is reported.
TQxPixelFormat TQxBitmap::AllocatedFormat() {
  const TQxPixelFormat f = PixelFormat();
  return gray16Held_ && f == TQxPixelFormat::qx8g ? TQxPixelFormat::qx16g : f;
}

int32_t TQxBitmap::RowLen() {
  if (location_ == TQxLocation::qxTBitmap && PlatformLayoutMayHaveMoved()) SyncFromTBitmap();
  return rowLength_;
}
int32_t TQxBitmap::GetChannelCount() {
  if (location_ == TQxLocation::qxTBitmap && PlatformLayoutMayHaveMoved()) SyncFromTBitmap();
  return channelCount_;
}

// Reads the fields without syncing. A rowLength_ of 0 also marks a row too long for int32, as set
// by SetFormatFields.
bool TQxBitmap::IsEmpty() { return width_ == 0 || height_ == 0 || rowLength_ == 0 || bitsPerPixel_ == 0; }

void TQxBitmap::SetFormatFields(TQxPixelFormat AFormat) {
  format_ = AFormat;
  gray16Held_ = false;
  int idx = static_cast<int>(AFormat);
  // An unknown format takes entry 0's bits and channels, while format_ keeps the value given.
  if (idx < 0 || idx >= QxPixelFormatCount) idx = 0;
  bitsPerPixel_ = QxPixelFormatBits[idx];
  channelCount_ = QxPixelFormatChannels[idx];
  int64_t rl = RowBytes64(width_, bitsPerPixel_, rowAlignment_);
  // A row longer than INT32_MAX is stored as 0, which AllocateStorage and AllocateRowTable treat
  // as failure. For example, 1,000,000,000 pixels at 24 bits makes 3,000,000,000 bytes, so the
  // length becomes 0.
  rowLength_ = rl > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int32_t>(rl);
}

// ---------------------------------------------------------------- storage

bool TQxBitmap::Allocate(int32_t AWidth, int32_t AHeight, TQxPixelFormat AFormat) {
  // Initialise true: new storage is cleared, unlike AllocateUninitialised, which is for callers
  // that write every pixel.
  return AllocateWith(AWidth, AHeight, AFormat, true);
}

bool TQxBitmap::AllocateUninitialised(int32_t AWidth, int32_t AHeight, TQxPixelFormat AFormat) {
  return AllocateWith(AWidth, AHeight, AFormat, false);
}

bool TQxBitmap::AllocateWith(int32_t AWidth, int32_t AHeight, TQxPixelFormat AFormat, bool Initialise) {
  // A size read on another thread waits for the new layout rather than laying it out from a platform bitmap
  // half resized; the platform bitmap's handler hears of it once the lock is let go.
  const TBitmapChangesHeld changes;
  const std::lock_guard<std::recursive_mutex> shape(shapeLock_);
  // Counted even when the early return below changes nothing.
  NoteWrite();
  // Lent or borrowed rows are not reused: the caller is about to write them.
  if (!Reallocate && AWidth == width_ && AHeight == height_ && AFormat == format_ && !IsEmpty() && !table_ &&
      !lent_.load(std::memory_order_acquire)) {
    // Asked for what it holds: a platform bitmap once allocated as 16-bit gray is 8-bit gray again.
    gray16Held_ = false;
    // Returns with the existing pixels in place: a request for the same size does not clear them,
    // even with Initialise.
    return true;
  }
  // FreeImage would free the caller's platform bitmap, so only the extras are dropped and the
  // bitmap is resized by AllocateStorage.
  if (location_ == TQxLocation::qxTBitmap && vclBitmapNotOwned_) {
    // The caller's TBitmap is reused; only the alpha channel goes.
    alpha_.reset();
    palette_.clear();
  } else {
    FreeImage(true);
  }
  // The caller's platform bitmap is resized in place: its rows move all the same.
  TQxBitmapWatch::StorageReplaced(this);
  width_ = AWidth;
  height_ = AHeight;
  format_ = AFormat;
  bool ok = AllocateStorage(Initialise);
  // On failure every size field is zeroed so IsEmpty holds; format_ keeps the requested format.
  if (!ok) {
    width_ = 0;
    height_ = 0;
    rowLength_ = 0;
    bitsPerPixel_ = 0;
    channelCount_ = 0;
    palette_.clear();
  }
  // Cleared whether or not the allocation worked; the flag forces one new allocation even when the
  // size is unchanged.
  Reallocate = false;
  return ok;
}

bool TQxBitmap::AllocateStorage(bool Initialise) {
  // Any row table is dropped, and with it the holds on rows borrowed from other bitmaps.
  TQxBitmapWatch::StorageReplaced(this);
  table_.reset();
  if (width_ < 1 || height_ < 1 || format_ == TQxPixelFormat::qxInvalid ||
      static_cast<int>(TQxPixelFormat(format_)) >= QxPixelFormatCount)
    return false;
  // Zero-filled so that an unset palette reads as black rather than stale memory.
  if (format_ == TQxPixelFormat::qx8p) palette_.assign(256, TQxRGB{0, 0, 0});
  SetFormatFields(format_);
  if (rowLength_ == 0) return false;
  // Computed in 64 bits: for example, 40,000 bytes per row times 60,000 rows is 2,400,000,000
  // bytes, which is past int32.
  const uint64_t size = static_cast<uint64_t>(rowLength_) * static_cast<uint64_t>(height_);

  // The threshold moves the location: a file smaller than it goes to memory, and memory larger
  // than it goes to a file. A size exactly equal stays where it is, and a platform bitmap is never
  // moved.
  if (location_ == TQxLocation::qxFile && static_cast<int64_t>(size) < MemoryThreshold)
    location_ = TQxLocation::qxMemory;
  else if (location_ == TQxLocation::qxMemory && static_cast<int64_t>(size) > MemoryThreshold)
    location_ = TQxLocation::qxFile;

  if (location_ == TQxLocation::qxFile) {
    // A file that cannot be made falls back to memory.
    if (!AllocateFile(size)) location_ = TQxLocation::qxMemory;
  }
  if (location_ == TQxLocation::qxMemory) {
    // The order is one block, then fragments if allowed, then a file if allowed; when every step
    // fails the allocation fails.
    if (!AllocateMemoryBlock(size, Initialise)) {
      if (!(QxAllowFragments && AllocateFragments())) {
        if (!QxFileFallback) return false;
        location_ = TQxLocation::qxFile;
        if (!AllocateFile(size)) return false;
      }
    } else if (!Initialise) {
      // The caller writes every pixel, not the bytes that pad a row (nor the unused bits of a packed last
      // byte): they read as zero, as in a filled block.
      const size_t From = static_cast<size_t>((static_cast<int64_t>(width_) * bitsPerPixel_) / 8);
      if (From < static_cast<size_t>(rowLength_)) {
        const size_t Pad = static_cast<size_t>(rowLength_) - From;
        // Runs in bands of 256 rows. Only the single block is cleared here; fragments and files
        // are not.
        ParallelBands(0, height_, 256, [&](int32_t First, int32_t Last) {
          for (int32_t y = First; y < Last; ++y) std::memset(StorageRow(y) + From, 0, Pad);
        });
      }
    }
  }
  if (location_ == TQxLocation::qxTBitmap) {
    if (!AllocateTBitmap(size, Initialise)) return false;
  }
  // The new pixels are not known to be opaque.
  Opaque = false;
  return true;
}

bool TQxBitmap::AllocateMemoryBlock(uint64_t Size, bool Initialise) {
  // The 128 extra bytes leave room to move the start up to a 64-byte boundary, which loses at most
  // 63 bytes. The check keeps the addition from overflowing size_t.
  if (Size > std::numeric_limits<size_t>::max() - 128) return false;
  void* raw = AllocBlock(AllocatorKind, static_cast<size_t>(Size) + 128, Initialise);
  if (!raw) return false;
  memoryRaw_ = raw;
  memoryRawKind_ = AllocatorKind;
  uintptr_t p = reinterpret_cast<uintptr_t>(raw);
  // For example, a raw address of 4104 rounds up to 4160, the next multiple of 64.
  memoryAligned_ = reinterpret_cast<uint8_t*>((p + 63) & ~uintptr_t(63));
  memoryNotOwned_ = false;
  return true;
}

// Tries 4, 8, 16 and more fragments of ceil(height/count) rows each, all from QxGlobalAlloc
// whatever AllocatorKind says. For example, with 1000 rows of 100,000 bytes, 4 fragments take 25
// MB each, 8 take 12.5 MB, and 16 take 6.3 MB, which is below the floor, so it gives up. It also
// stops once count reaches the height.
bool TQxBitmap::AllocateFragments() {
  int64_t count = 4;
  while (count < height_) {
    int64_t rows = (height_ + count - 1) / count;
    int64_t fragSize = static_cast<int64_t>(rowLength_) * rows;
    // The first try, with four fragments, is made even when it falls below the floor.
    if (fragSize < kFragmentFloor && count > 4) return false;
    std::vector<uint8_t*> frags(static_cast<size_t>(count), nullptr);
    bool ok = true;
    for (auto& f : frags) {
      f = static_cast<uint8_t*>(QxGlobalAlloc(static_cast<size_t>(fragSize)));
      if (!f) {
        ok = false;
        break;
      }
    }
    // Each try is all or nothing: a partly allocated set is freed before the count doubles.
    if (ok) {
      fragments_ = std::move(frags);
      rowsPerFragment_ = static_cast<int32_t>(rows);
      return true;
    }
    for (auto& f : frags) {
      void* v = f;
      QxGlobalFree(v);
    }
    count *= 2;
  }
  return false;
}

bool TQxBitmap::AllocateFile(uint64_t Size) {
  if (!fileBuffer_) fileBuffer_ = std::make_unique<TQxFileBuffer>();
  try {
    // An exception from the file buffer counts as failure, so AllocateStorage can fall back.
    return fileBuffer_->AllocateFile("IMG", true, static_cast<int64_t>(Size));
  } catch (...) {
    return false;
  }
}

void TQxBitmap::FreeImage(bool FreeAlpha) {
  NoteWrite();
  // Every road that gives up or replaces the rows passes here (or moves them out below).
  TQxBitmapWatch::StorageReplaced(this);
  if (FreeAlpha) alpha_.reset();
  palette_.clear();
  // Mapped and locked rows are released before the file buffer is closed.
  ReleaseMappedRows();
  if (fileBuffer_) fileBuffer_->Close();
  // A lent block goes when its last borrower lets it go.
  if (blockHold_)
    blockHold_.reset();
  else if (memoryRaw_ && !memoryNotOwned_)
    FreeBlock(memoryRawKind_, memoryRaw_);
  lent_.store(false, std::memory_order_release);
  table_.reset();
  memoryRaw_ = nullptr;
  memoryAligned_ = nullptr;
  FreeVclBitmap();
  for (auto& f : fragments_) {
    void* v = f;
    QxGlobalFree(v);
  }
  fragments_.clear();
  rowsPerFragment_ = 0;
  // location_, format_ and rowAlignment_ are kept, so the next Allocate starts from the same
  // location and layout.
  width_ = height_ = rowLength_ = bitsPerPixel_ = channelCount_ = 0;
  gray16Held_ = false;
  Opaque = false;
  vclBitmapNotOwned_ = false;
  memoryNotOwned_ = false;
}

// The buffer is never freed by this bitmap. With a null buffer, only the optional free happens.
// With AOrigin 0, Scanline(0) is the last row in the buffer, because memory rows are placed
// bottom-up; with AOrigin 1 it is the first row.
void TQxBitmap::AttachMemory(void* Buffer, int32_t AWidth, int32_t AHeight, TQxPixelFormat AFormat, bool FreeOld,
                             uint8_t AOrigin) {
  NoteWrite();
  TQxBitmapWatch::StorageReplaced(this);
  if (FreeOld) FreeImage(true);
  if (!Buffer) return;
  table_.reset();
  blockHold_.reset();
  lent_.store(false, std::memory_order_release);
  width_ = AWidth;
  height_ = AHeight;
  SetFormatFields(AFormat);
  location_ = TQxLocation::qxMemory;
  memoryNotOwned_ = true;
  memoryRaw_ = Buffer;
  memoryAligned_ = static_cast<uint8_t*>(Buffer);
  Origin = AOrigin;
  if (format_ == TQxPixelFormat::qx8p && palette_.empty()) palette_.assign(256, TQxRGB{0, 0, 0});
}

void TQxBitmap::DescribeRowsMadeOnDemand(int32_t AWidth, int32_t AHeight, TQxPixelFormat AFormat) {
  FreeImage(true);
  // Without an allocated file MapRow returns null, so IsEmpty is false while Scanline returns no
  // row.
  location_ = TQxLocation::qxFile;  // no file behind it: the base Scanline has no rows to give
  width_ = std::max(AWidth, 0);
  height_ = std::max(AHeight, 0);
  SetFormatFields(AFormat);
  Reallocate = false;
}

// Hands every field to Dest and leaves this bitmap empty, with a fresh file buffer and Reallocate
// set, so its next Allocate allocates even at the same size. scoped_lock takes both shape locks
// together, so a move in the opposite direction on another thread cannot deadlock against this
// one. location_ stays as it was.
void TQxBitmap::MoveStorageTo(TQxBitmap* Dest) {
  NoteWrite();
  if (Dest) Dest->NoteWrite();
  if (!Dest || Dest == this) return;
  // Freeing Dest's platform bitmap tells no handler under the locks.
  const TBitmapChangesHeld changes;
  const std::scoped_lock shape(shapeLock_, Dest->shapeLock_);
  TQxBitmapWatch::StorageReplaced(this);
  ForgetLaidLayout();
  Dest->FreeImage(true);
  Dest->ForgetLaidLayout();
  Dest->width_ = width_;
  Dest->height_ = height_;
  Dest->bitsPerPixel_ = bitsPerPixel_;
  Dest->channelCount_ = channelCount_;
  Dest->rowLength_ = rowLength_;
  Dest->format_ = format_;
  Dest->gray16Held_ = gray16Held_;
  Dest->palette_ = std::move(palette_);
  Dest->alpha_ = std::move(alpha_);
  Dest->isAlphaChannel_ = isAlphaChannel_;
  Dest->memoryRaw_ = memoryRaw_;
  Dest->memoryAligned_ = memoryAligned_;
  Dest->memoryRawKind_ = memoryRawKind_;
  Dest->vclBitmap_ = vclBitmap_;
  Dest->vclRowTable_ = std::move(vclRowTable_);
  Dest->location_ = location_;
  Dest->Opaque = Opaque;
  Dest->vclBitmapNotOwned_ = vclBitmapNotOwned_;
  Dest->memoryNotOwned_ = memoryNotOwned_;
  Dest->fragments_ = std::move(fragments_);
  Dest->rowsPerFragment_ = rowsPerFragment_;
  Dest->table_ = std::move(table_);
  Dest->blockHold_ = std::move(blockHold_);
  // The lent flag goes with the block it describes.
  Dest->lent_.store(lent_.load(std::memory_order_acquire), std::memory_order_release);
  lent_.store(false, std::memory_order_release);
  Dest->Origin = Origin;
  // The mapped row belongs to the file buffer, which moves to Dest below.
  Dest->mappedRow_ = mappedRow_;
  Dest->mappedRowIndex_ = mappedRowIndex_;
  Dest->mappedAccess_ = mappedAccess_;
  Dest->fileBuffer_ = std::move(fileBuffer_);
  Dest->lockedBuffers_ = std::move(lockedBuffers_);
  Dest->lockedRows_ = std::move(lockedRows_);
  Dest->BWConversion = BWConversion;
  Dest->rowAlignment_ = rowAlignment_;
  Dest->AllocatorKind = AllocatorKind;

  width_ = height_ = bitsPerPixel_ = channelCount_ = rowLength_ = 0;
  format_ = TQxPixelFormat::qxInvalid;
  gray16Held_ = false;
  palette_.clear();
  alpha_.reset();
  memoryRaw_ = nullptr;
  memoryAligned_ = nullptr;
  vclBitmap_ = nullptr;
  vclRowTable_.clear();
  fragments_.clear();
  rowsPerFragment_ = 0;
  mappedRow_ = nullptr;
  mappedRowIndex_ = -1;
  // A fresh buffer, so this bitmap can allocate a file again.
  fileBuffer_ = std::make_unique<TQxFileBuffer>();
  lockedBuffers_.clear();
  lockedRows_.clear();
  Opaque = false;
  vclBitmapNotOwned_ = false;
  memoryNotOwned_ = false;
  Origin = 0;
  // Forces the next Allocate to build storage even if it asks for the old size.
  Reallocate = true;
}

// Copies the rows that overlap, up to the shorter row length, through Scanline on both sides, so
// each bitmap's Origin and AccessMode apply.
void TQxBitmap::CopyRowsFrom(TQxBitmap* Source) {
  const int32_t rows = std::min(height_, Source->height_);
  const int32_t len = std::min(rowLength_, Source->rowLength_);
  if (len <= 0) return;
  if (Source->format_ == TQxPixelFormat::qx16g && format_ == TQxPixelFormat::qx8g) {
    // A platform bitmap holds 16-bit gray as 8-bit gray: the words' high bytes are kept, as the readers keep
    // them.
    const int32_t w = std::min(width_, Source->width_);
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* src = Source->Scanline(y);
      uint8_t* dst = Scanline(y);
      for (int32_t x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, src + 2 * size_t(x), 2);
        dst[x] = uint8_t(v >> 8);
      }
    }
    return;
  }
  if (location_ == TQxLocation::qxFile && Source->location_ == TQxLocation::qxFile) {
    // Two mapped rows of different bitmaps may be alive at once.
    for (int32_t y = 0; y < rows; ++y) std::memcpy(Scanline(y), Source->Scanline(y), static_cast<size_t>(len));
    return;
  }
  for (int32_t y = 0; y < rows; ++y) std::memcpy(Scanline(y), Source->Scanline(y), static_cast<size_t>(len));
}

// Moves the rows aside, allocates them at the new location and copies them back. The threshold in
// AllocateStorage may send the allocation back to the old location; in that case, as when
// allocation fails, the old storage returns and the new one is freed by Dest->FreeImage in
// MoveStorageTo.
void TQxBitmap::SetLocation(TQxLocation ALocation) {
  if (ALocation == location_) return;
  // A row table becomes one owned block first, so the move carries a block and not borrowed rows.
  MakeRowsOwn();
  Reallocate = true;
  TQxBitmap tmp;
  const TQxLocation old = location_;
  const uint8_t oldOrigin = Origin;
  MoveStorageTo(&tmp);
  location_ = ALocation;
  const bool allocated = Allocate(tmp.width_, tmp.height_, tmp.format_);
  if (location_ == old || (!allocated && tmp.width_ > 0)) {
    // Nowhere else to go: keep the storage as it was.
    tmp.MoveStorageTo(this);
    location_ = old;
    return;
  }
  Origin = oldOrigin;
  tmp.Origin = oldOrigin;
  // The source is read and the destination written, so mapped rows are read from one file and
  // written to the other, and the writes are counted.
  const uint8_t srcMode = tmp.AccessMode, dstMode = AccessMode;
  tmp.AccessMode = 1;
  AccessMode = 2;
  CopyRowsFrom(&tmp);
  tmp.AccessMode = srcMode;
  AccessMode = dstMode;
  // Allocate gave an 8-bit palette format 256 black entries; those that the old palette has are
  // copied over them.
  const size_t n = std::min(palette_.size(), tmp.palette_.size());
  std::copy_n(tmp.palette_.begin(), n, palette_.begin());
  UpdateVclPalette();
  isAlphaChannel_ = tmp.isAlphaChannel_;
  alpha_ = std::move(tmp.alpha_);
  Opaque = false;
}

void TQxBitmap::SetRowAlignment(int32_t Bits) {
  if (Bits == rowAlignment_) return;
  // An alignment below 8 bits or not a multiple of 8 is ignored.
  if (Bits < 8 || Bits % 8 != 0) return;
  Reallocate = true;
  if (IsEmpty() && location_ != TQxLocation::qxTBitmap) {
    // Nothing laid out yet: the next allocation uses the new alignment wherever it lands.
    rowAlignment_ = Bits;
    return;
  }
  // Only memory storage is laid out again now; a file or platform bitmap keeps its layout until
  // the next allocation, which Reallocate forces.
  if (location_ != TQxLocation::qxMemory) return;
  MakeRowsOwn();
  TQxBitmap tmp;
  MoveStorageTo(&tmp);
  rowAlignment_ = Bits;
  Allocate(tmp.width_, tmp.height_, tmp.format_);
  Origin = tmp.Origin;
  CopyRowsFrom(&tmp);
  palette_ = tmp.palette_;
  // The alpha channel is copied into a channel newly made at this bitmap's location.
  if (tmp.alpha_) GetAlphaChannel()->AssignFrom(tmp.alpha_.get());
  Opaque = tmp.Opaque;
}

// ---------------------------------------------------------------- rows

uint8_t* TQxBitmap::StorageRow(int32_t Row) {
  // Table rows are bounds-checked. For fragments, Row / rowsPerFragment_ picks the fragment: with
  // 250 rows each, row 612 is row 112 of fragment 2.
  if (table_) return Row < 0 || Row >= height_ ? nullptr : table_->rows[size_t(Row)];
  if (!fragments_.empty()) {
    return fragments_[static_cast<size_t>(Row / rowsPerFragment_)] +
           static_cast<int64_t>(Row % rowsPerFragment_) * rowLength_;
  }
  switch (location_) {
    case TQxLocation::qxMemory:
      if (!memoryAligned_) return nullptr;
      // Rows are stored bottom-up: with a height of 100 and a rowLength_ of 32, row 0 is at offset
      // 3168 and row 99 at offset 0.
      return memoryAligned_ + static_cast<int64_t>(rowLength_) * (height_ - Row - 1);
    case TQxLocation::qxTBitmap:
      if (Row < 0 || static_cast<size_t>(Row) >= vclRowTable_.size()) return nullptr;
      return vclRowTable_[static_cast<size_t>(Row)];
    case TQxLocation::qxFile:
      break;
  }
  // File rows have no fixed address; they are reached only by mapping.
  return nullptr;
}

uint8_t* TQxBitmap::MapRow(int32_t Row) {
  // Maps rowLength_ bytes at Row times rowLength_, so the file holds rows in index order. Row has
  // already been flipped for Origin by Scanline.
  if (!fileBuffer_ || !fileBuffer_->IsAllocated()) return nullptr;
  return static_cast<uint8_t*>(
      fileBuffer_->Map(AccessMode, rowLength_, static_cast<int64_t>(Row) * static_cast<int64_t>(rowLength_)));
}

void TQxBitmap::ReleaseRow(uint8_t* Buffer, int32_t) {
  if (Buffer && fileBuffer_) fileBuffer_->Unmap(Buffer);
}

// The pointer stays valid only until the next Scanline call on a file-backed bitmap maps another
// row or another access mode. Origin 1 flips the index, and a write to a borrowed table row copies
// it first through OwnRow.
uint8_t* TQxBitmap::Scanline(int32_t Row) {
  if (AccessMode & 2) NoteWrite();
  if (Origin == 1) Row = height_ - Row - 1;
  if (table_) {
    if (Row < 0 || Row >= height_) return nullptr;
    if ((AccessMode & 2) && !table_->own[size_t(Row)]) return OwnRow(Row);
    return table_->rows[size_t(Row)];
  }
  // A write to a block other bitmaps have borrowed goes to a copy, which StopLending makes.
  if ((AccessMode & 2) && lent_.load(std::memory_order_acquire)) StopLending();
  if (MapsRows()) {
    // The row already mapped the same way is handed out again: pixel-by-pixel readers ask for one row
    // many times, and each mapping reads the row from the file.
    if (mappedRow_ && mappedRowIndex_ == Row && mappedAccess_ == AccessMode) return mappedRow_;
    if (mappedRow_) {
      ReleaseRow(mappedRow_, mappedRowIndex_);
      mappedRow_ = nullptr;
      mappedRowIndex_ = -1;
    }
    mappedRow_ = MapRow(Row);
    mappedRowIndex_ = mappedRow_ ? Row : -1;
    mappedAccess_ = AccessMode;
    return mappedRow_;
  }
  return StorageRow(Row);
}

// Unlike Scanline, this does not flip the index for Origin. Each lock is a separate mapping kept
// until UnlockRow, so several locked rows can be alive together; the cached Scanline row is
// released first.
uint8_t* TQxBitmap::LockRow(int32_t Row) {
  if (AccessMode & 2) NoteWrite();
  if (table_) {
    if (Row < 0 || Row >= height_) return nullptr;
    if ((AccessMode & 2) && !table_->own[size_t(Row)]) return OwnRow(Row);
    return table_->rows[size_t(Row)];
  }
  if ((AccessMode & 2) && lent_.load(std::memory_order_acquire)) StopLending();
  if (MapsRows()) {
    if (mappedRow_) {
      ReleaseRow(mappedRow_, mappedRowIndex_);
      mappedRow_ = nullptr;
      mappedRowIndex_ = -1;
    }
    uint8_t* buf = MapRow(Row);
    if (buf) {
      lockedBuffers_.push_back(buf);
      lockedRows_.push_back(Row);
    }
    return buf;
  }
  return StorageRow(Row);
}

void TQxBitmap::UnlockRow(int32_t Row) {
  // Locks on memory, table or platform rows hold nothing, so there is nothing to release.
  if (location_ != TQxLocation::qxFile) return;
  // A copy of the row mapped since the lock would hide (or, written back later, undo) what the lock wrote.
  if (mappedRow_ && mappedRowIndex_ == Row) {
    ReleaseRow(mappedRow_, mappedRowIndex_);
    mappedRow_ = nullptr;
    mappedRowIndex_ = -1;
  }
  // Releases only the first lock found for that row.
  for (size_t i = 0; i < lockedRows_.size(); ++i) {
    if (lockedRows_[i] == Row) {
      ReleaseRow(lockedBuffers_[i], Row);
      lockedBuffers_.erase(lockedBuffers_.begin() + static_cast<ptrdiff_t>(i));
      lockedRows_.erase(lockedRows_.begin() + static_cast<ptrdiff_t>(i));
      return;
    }
  }
}

void TQxBitmap::ReleaseMappedRows() {
  if (mappedRow_) ReleaseRow(mappedRow_, mappedRowIndex_);
  mappedRow_ = nullptr;
  mappedRowIndex_ = -1;
  // Locks are released in the reverse order they were taken.
  for (size_t i = lockedBuffers_.size(); i-- > 0;) ReleaseRow(lockedBuffers_[i], lockedRows_[i]);
  lockedBuffers_.clear();
  lockedRows_.clear();
}

// ---------------------------------------------------------------- rows lent by other bitmaps

const uint8_t* TQxBitmap::ScanlineToRead(int32_t Row) {
  // Read as it lies, without counting a write; a row mapped from the file goes through Scanline.
  if (table_ || lent_.load(std::memory_order_acquire) || !MapsRows()) {
    if (Origin == 1) Row = height_ - Row - 1;
    return StorageRow(Row);
  }
  return Scanline(Row);
}

// Every row starts as a null pointer that this bitmap does not own; Scanline gives null for
// reading it, and the first write gives a zero-filled row.
bool TQxBitmap::AllocateRowTable(int32_t AWidth, int32_t AHeight, TQxPixelFormat AFormat) {
  NoteWrite();
  // A caller's platform bitmap is let go, not resized: the rows live in the table from now on.
  FreeImage(true);
  if (AWidth < 1 || AHeight < 1 || AFormat == TQxPixelFormat::qxInvalid ||
      static_cast<int>(AFormat) >= QxPixelFormatCount)
    return false;
  width_ = AWidth;
  height_ = AHeight;
  SetFormatFields(AFormat);
  if (rowLength_ == 0) {
    width_ = height_ = 0;
    return false;
  }
  location_ = TQxLocation::qxMemory;
  // Scanline still flips when Origin is 1; with 0, table index and row number are the same.
  Origin = 0;
  if (format_ == TQxPixelFormat::qx8p) palette_.assign(256, TQxRGB{0, 0, 0});
  table_ = std::make_unique<TRowTable>();
  table_->rows.assign(size_t(AHeight), nullptr);
  table_->own.assign(size_t(AHeight), 0);
  table_->single.resize(size_t(AHeight));
  // Counts rows not yet owned; OwnRow and OwnRows take one off for each row they take.
  table_->notOwn.store(AHeight);
  Reallocate = false;
  Opaque = false;
  return true;
}

// Only an owned single memory block can be lent, not fragments, a file, a table or an attached
// buffer.
bool TQxBitmap::CanLendRows() const {
  return !table_ && location_ == TQxLocation::qxMemory && fragments_.empty() && memoryRaw_ && memoryAligned_ &&
         !memoryNotOwned_;
}

bool TQxBitmap::LendRow(int32_t Row, TQxBitmap* Lender, int32_t LenderRow) {
  NoteWrite();
  if (!table_ || Row < 0 || Row >= height_ || !Lender || Lender == this || !Lender->CanLendRows() ||
      Lender->format_ != format_ || Lender->width_ != width_ || Lender->rowLength_ != rowLength_ ||
      LenderRow < 0 || LenderRow >= Lender->height_)
    return false;
  // On the first loan the lender's block is wrapped so that whoever lets go last frees it with the
  // kind it was allocated with; from then on FreeImage drops only the lender's reference.
  if (!Lender->blockHold_) {
    const uint8_t Kind = Lender->memoryRawKind_;
    Lender->blockHold_ = std::shared_ptr<void>(Lender->memoryRaw_, [Kind](void* P) { FreeBlock(Kind, P); });
  }
  // Set so the lender's next write copies the block first, in StopLending.
  Lender->lent_.store(true, std::memory_order_release);
  table_->Hold(Lender->blockHold_);
  table_->Disown(Row);
  // LenderRow is counted as in the lender's Scanline, with its Origin flip applied.
  table_->rows[size_t(Row)] = Lender->StorageRow(Lender->Origin == 1 ? Lender->height_ - 1 - LenderRow : LenderRow);
  return true;
}

// One shared buffer may back many rows; a write to any of them copies that row first through
// OwnRow.
void TQxBitmap::ShareRow(int32_t Row, const std::shared_ptr<uint8_t[]>& Shared) {
  NoteWrite();
  if (!table_ || Row < 0 || Row >= height_ || !Shared) return;
  table_->Hold(Shared);
  table_->Disown(Row);
  table_->rows[size_t(Row)] = Shared.get();
}

// Rows First to Last-1, clamped to the picture, get one new block; for example, First -5 and Last
// 10 with a height of 8 give rows 0 to 7. Unlike OwnRow, no content is copied; only the bytes past
// the pixels are zeroed. An empty range returns true.
bool TQxBitmap::OwnRows(int32_t First, int32_t Last) {
  NoteWrite();
  if (!table_) return false;
  First = std::max(First, 0);
  Last = std::min<int32_t>(Last, height_);
  if (First >= Last) return true;
  const size_t Len = size_t(rowLength_), N = size_t(Last - First);
  uint8_t* Raw = static_cast<uint8_t*>(AllocBlock(AllocatorKind, Len * N, false));
  if (!Raw) return false;
  const uint8_t Kind = AllocatorKind;
  // Every row taken anew: nothing lent or shared before is needed any longer.
  if (First == 0 && Last == height_) table_->holds.clear();
  table_->Hold(std::shared_ptr<void>(Raw, [Kind](void* P) { FreeBlock(Kind, P); }));
  // The bytes past the pixels read as zero, as in a block of the bitmap's own.
  const size_t From = static_cast<size_t>((static_cast<int64_t>(width_) * bitsPerPixel_) / 8);
  for (int32_t y = First; y < Last; ++y) {
    table_->Disown(y);
    uint8_t* R = Raw + Len * size_t(y - First);
    if (From < Len) std::memset(R + From, 0, Len - From);
    table_->rows[size_t(y)] = R;
    table_->own[size_t(y)] = 1;
    table_->notOwn.fetch_sub(1, std::memory_order_relaxed);
  }
  return true;
}

// Repeats the pattern over UsedBytes and leaves the rest zero. For example, RowBytes 12, UsedBytes
// 9 and a 3-byte pattern give three copies of the pattern, then 3 zero bytes. A PatternLength of 0
// leaves the row all zero.
std::shared_ptr<uint8_t[]> TQxBitmap::MakeConstantRow(int32_t RowBytes, int32_t UsedBytes, const uint8_t* Pattern,
                                                      int32_t PatternLength) {
  RowBytes = std::max(RowBytes, 1);
  UsedBytes = std::clamp(UsedBytes, 0, RowBytes);
  std::shared_ptr<uint8_t[]> R(new uint8_t[size_t(RowBytes)]);
  std::memset(R.get(), 0, size_t(RowBytes));
  if (PatternLength == 1)
    std::memset(R.get(), Pattern[0], size_t(UsedBytes));
  else if (PatternLength > 1)
    for (int32_t i = 0; i < UsedBytes; ++i) R[size_t(i)] = Pattern[i % PatternLength];
  return R;
}

// Copies the borrowed row so a write sees what reads saw; a null row becomes zeros. The copy is
// owned through single[Row].
uint8_t* TQxBitmap::OwnRow(int32_t Row) {
  auto P = std::make_unique_for_overwrite<uint8_t[]>(size_t(rowLength_));
  const uint8_t* From = table_->rows[size_t(Row)];
  if (From)
    std::memcpy(P.get(), From, size_t(rowLength_));
  else
    std::memset(P.get(), 0, size_t(rowLength_));
  uint8_t* R = P.get();
  table_->single[size_t(Row)] = std::move(P);
  table_->rows[size_t(Row)] = R;
  table_->own[size_t(Row)] = 1;
  table_->notOwn.fetch_sub(1, std::memory_order_relaxed);
  return R;
}

// Replaces the table with one owned block, copying each row in bands of 64, with null rows written
// as zeros. Table row y lands at StorageRow(y), so Scanline gives the same rows afterwards. The
// block is allocated before the table is taken, so a failure leaves the table as it was.
bool TQxBitmap::MakeRowsOwn() {
  NoteWrite();
  if (!table_) return true;
  TQxBitmapWatch::StorageReplaced(this);
  const uint64_t Size = static_cast<uint64_t>(rowLength_) * static_cast<uint64_t>(height_);
  void* Raw = AllocBlock(AllocatorKind, static_cast<size_t>(Size) + 128, false);
  if (!Raw) return false;
  std::unique_ptr<TRowTable> T = std::move(table_);
  memoryRaw_ = Raw;
  memoryRawKind_ = AllocatorKind;
  memoryAligned_ = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(Raw) + 63) & ~uintptr_t(63));
  memoryNotOwned_ = false;
  location_ = TQxLocation::qxMemory;
  ParallelBands(0, height_, 64, [&](int32_t First, int32_t Last) {
    for (int32_t y = First; y < Last; ++y) {
      const uint8_t* From = T->rows[size_t(y)];
      if (From)
        std::memcpy(StorageRow(y), From, size_t(rowLength_));
      else
        std::memset(StorageRow(y), 0, size_t(rowLength_));
    }
  });
  return true;
}

int32_t TQxBitmap::RowsNotOwn() const { return table_ ? table_->notOwn.load() : 0; }

// Borrowers' tables each hold a copy of blockHold_, so a count above one means a loan is still
// out.
bool TQxBitmap::IsLending() const { return blockHold_ && blockHold_.use_count() > 1; }

void TQxBitmap::StopLending() {
  std::lock_guard<std::mutex> Lock(lendMutex_);
  if (!lent_.load(std::memory_order_acquire)) return;
  // When no borrower is left, the block stays in place and only the flag is cleared; blockHold_
  // still frees it later.
  if (blockHold_ && blockHold_.use_count() > 1) {
    // The borrowers keep the block as it is; this bitmap writes into a copy.
    TQxBitmapWatch::StorageReplaced(this);
    const size_t Size = static_cast<size_t>(rowLength_) * static_cast<size_t>(height_);
    void* Raw = AllocBlock(memoryRawKind_, Size + 128, false);
    // A failed copy throws bad_alloc, because a write could otherwise reach rows the borrowers
    // still read.
    if (!Raw) throw std::bad_alloc();
    uint8_t* Aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(Raw) + 63) & ~uintptr_t(63));
    std::memcpy(Aligned, memoryAligned_, Size);
    blockHold_.reset();
    // With blockHold_ reset, FreeImage frees this copy directly with memoryRawKind_.
    memoryRaw_ = Raw;
    memoryAligned_ = Aligned;
  }
  lent_.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------- palette

TQxRGB* TQxBitmap::Palette() {
  // Counted as a write because callers may change entries through the pointer. Returns null when
  // there is no palette.
  NoteWrite();
  return palette_.empty() ? nullptr : palette_.data();
}
int32_t TQxBitmap::PaletteLength() { return static_cast<int32_t>(palette_.size()); }

TQxRGB TQxBitmap::PaletteColor(int32_t Index) {
  // An index outside the palette reads as black.
  if (Index < 0 || static_cast<size_t>(Index) >= palette_.size()) return TQxRGB{0, 0, 0};
  return palette_[static_cast<size_t>(Index)];
}

void TQxBitmap::SetPaletteColor(int32_t Index, TQxRGB Color) {
  NoteWrite();
  if (Index >= 0 && static_cast<size_t>(Index) < palette_.size()) palette_[static_cast<size_t>(Index)] = Color;
  // The platform palette is updated even when the index was out of range.
  UpdateVclPalette();
}

// Only another TQxBitmap can receive the palette; an empty source leaves the destination with no
// palette and PaletteColors set to 256.
void TQxBitmap::CopyPaletteTo(TQxBaseBitmap* Dest) {
  auto* d = dynamic_cast<TQxBitmap*>(Dest);
  if (!d || d == this) return;
  d->NoteWrite();
  d->palette_.clear();
  d->PaletteColors = 256;
  if (!palette_.empty()) {
    d->palette_ = palette_;
    d->PaletteColors = PaletteColors;
    d->UpdateVclPalette();
  }
}

// ---------------------------------------------------------------- alpha channel

TQxBitmap* TQxBitmap::GetAlphaChannel() {
  // An alpha channel has no channel of its own. Otherwise one is made on first request, at this
  // bitmap's size and location.
  if (isAlphaChannel_) return nullptr;
  if (!alpha_) {
    NoteWrite();
    alpha_ = CreateAlpha(width_, height_, location_);
  }
  return alpha_.get();
}

// Refuses a channel of another size and gives back the previous channel; a null Alpha removes the
// channel.
std::unique_ptr<TQxBitmap> TQxBitmap::SetAlphaChannel(std::unique_ptr<TQxBitmap> Alpha) {
  // Every reader of the channel (merging, drawing, the raw stream) takes it pixel for pixel.
  if (Alpha && (Alpha->width_ != width_ || Alpha->height_ != height_))
    throw EInvalidGraphicOperation("An alpha channel of " + std::to_string(Alpha->width_) + " x " +
                                   std::to_string(Alpha->height_) + " pixels cannot serve a picture of " +
                                   std::to_string(width_) + " x " + std::to_string(height_));
  NoteWrite();
  if (Alpha) Alpha->isAlphaChannel_ = true;
  std::unique_ptr<TQxBitmap> previous = std::move(alpha_);
  alpha_ = std::move(Alpha);
  return previous;
}

// Cannot throw: a channel of another size is resized, and it is dropped if it still does not fit.
std::unique_ptr<TQxBitmap> TQxBitmap::RestoreAlphaChannel(std::unique_ptr<TQxBitmap> Alpha) noexcept {
  if (Alpha && (Alpha->width_ != width_ || Alpha->height_ != height_)) {
    try {
      Alpha->ChangeWidth(width_);
      Alpha->ChangeHeight(height_);
    } catch (...) {
    }
    if (Alpha->width_ != width_ || Alpha->height_ != height_) Alpha.reset();
  }
  NoteWrite();
  if (Alpha) Alpha->isAlphaChannel_ = true;
  std::unique_ptr<TQxBitmap> previous = std::move(alpha_);
  alpha_ = std::move(Alpha);
  return previous;
}

// Blends only 24-bit RGB with a channel of the same size; in every other case the channel is
// simply dropped. The shift computes (v-bg)*a/256: for v 200, bg 0 and a 128 the result is 100,
// and for a 255 it is 199.
void TQxBitmap::RemoveAlphaChannel(bool Merge, TColor Background, const TQxProgressInfo* Progress) {
  NoteWrite();
  if (isAlphaChannel_ || !alpha_) return;
  if (Merge && format_ == TQxPixelFormat::qx24RGB && alpha_->width_ == width_ && alpha_->height_ == height_) {
    const TColor c = ColorToRGB(Background);
    const int32_t bg[3] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF};  // blue, green, red
    std::vector<uint8_t> arow(static_cast<size_t>(width_));
    for (int32_t y = 0; y < height_; ++y) {
      std::memcpy(arow.data(), alpha_->Scanline(y), arow.size());
      uint8_t* p = Scanline(y);
      for (int32_t x = 0; x < width_; ++x) {
        const int32_t a = arow[static_cast<size_t>(x)];
        for (int k = 0; k < 3; ++k) {
          const int32_t v = p[k];
          p[k] = static_cast<uint8_t>(bg[k] + (((v - bg[k]) * a * 1024) >> 18));
        }
        p += 3;
      }
      if (Progress && Progress->Assigned()) {
        // Reports only when the whole percentage changes; with a height of 300, rows 0 and 1
        // report nothing and row 2 reports 1.
        const int32_t Per = int32_t(int64_t(y + 1) * 100 / height_);
        if (Per != int32_t(int64_t(y) * 100 / height_)) Progress->Report(Per);
      }
    }
  }
  alpha_.reset();
}

void TQxBitmap::AlphaFromMask(TQxMask* Mask) {
  // Without a mask, every pixel at the current size becomes opaque.
  if (!Mask) {
    Fill(255);
    return;
  }
  TQxPixelFormat f;
  // Only 1-bit and 8-bit masks are taken; any other depth leaves the bitmap unchanged.
  if (Mask->BitsPerPixel() == 1)
    f = TQxPixelFormat::qx1g;
  else if (Mask->BitsPerPixel() == 8)
    f = TQxPixelFormat::qx8g;
  else
    return;
  if (!Allocate(Mask->Width(), Mask->Height(), f)) return;
  const int32_t len = std::min<int32_t>(rowLength_, Mask->RowLength());
  for (int32_t y = 0; y < height_; ++y) std::memcpy(Scanline(y), Mask->Scanline(y), static_cast<size_t>(len));
  Opaque = Mask->Full;
}

void TQxBitmap::UpdateOpaqueFlag() {
  // Only bytes that hold pixels are checked, not row padding; a null row ends the scan.
  const int64_t bytes = (static_cast<int64_t>(width_) * bitsPerPixel_ + 7) / 8;
  Opaque = true;
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* p = ScanlineToRead(y);
    if (!p) break;
    for (int64_t i = 0; i < bytes; ++i)
      if (p[i] != 255) {
        Opaque = false;
        return;
      }
  }
}

uint8_t TQxBitmap::GetAlpha(int32_t X, int32_t Y) {
  // On a bitmap without a channel this creates one.
  TQxBitmap* t = isAlphaChannel_ ? this : GetAlphaChannel();
  return t->ScanlineToRead(Y)[X];
}

void TQxBitmap::SetAlpha(int32_t X, int32_t Y, uint8_t Value) {
  TQxBitmap* t = isAlphaChannel_ ? this : GetAlphaChannel();
  t->Scanline(Y)[X] = Value;
  // Both the channel and this bitmap lose Opaque; nothing here sets it back to true.
  if (Value != 255) {
    t->Opaque = false;
    Opaque = false;
  }
}

// ---------------------------------------------------------------- pixel access

uint8_t TQxBitmap::GetPixel8(int32_t X, int32_t Y) { return ScanlineToRead(Y)[X]; }
// This and the other setters clear Opaque for any value below full and never set it true; the CMYK
// and 24-bit setters leave it alone.
void TQxBitmap::SetPixel8(int32_t X, int32_t Y, uint8_t Value) {
  Scanline(Y)[X] = Value;
  if (Value != 255) Opaque = false;
}
uint16_t TQxBitmap::GetPixel16(int32_t X, int32_t Y) {
  uint16_t v;
  std::memcpy(&v, ScanlineToRead(Y) + 2 * static_cast<int64_t>(X), 2);
  return v;
}
void TQxBitmap::SetPixel16(int32_t X, int32_t Y, uint16_t Value) {
  std::memcpy(Scanline(Y) + 2 * static_cast<int64_t>(X), &Value, 2);
  if (Value != 65535) Opaque = false;
}
float TQxBitmap::GetPixelFloat(int32_t X, int32_t Y) {
  float v;
  std::memcpy(&v, ScanlineToRead(Y) + 4 * static_cast<int64_t>(X), 4);
  return v;
}
void TQxBitmap::SetPixelFloat(int32_t X, int32_t Y, float Value) {
  std::memcpy(Scanline(Y) + 4 * static_cast<int64_t>(X), &Value, 4);
  if (Value < 1.0f) Opaque = false;
}
TQxCMYK TQxBitmap::GetPixelCMYK(int32_t X, int32_t Y) {
  TQxCMYK v;
  std::memcpy(&v, ScanlineToRead(Y) + 4 * static_cast<int64_t>(X), 4);
  return v;
}
void TQxBitmap::SetPixelCMYK(int32_t X, int32_t Y, TQxCMYK Value) {
  std::memcpy(Scanline(Y) + 4 * static_cast<int64_t>(X), &Value, 4);
}
TQxRGB TQxBitmap::GetPixel24(int32_t X, int32_t Y) {
  TQxRGB v;
  std::memcpy(&v, ScanlineToRead(Y) + 3 * static_cast<int64_t>(X), 3);
  return v;
}
void TQxBitmap::SetPixel24(int32_t X, int32_t Y, TQxRGB Value) {
  std::memcpy(Scanline(Y) + 3 * static_cast<int64_t>(X), &Value, 3);
}
TQxRGB* TQxBitmap::PixelPtr24(int32_t X, int32_t Y) {
  return reinterpret_cast<TQxRGB*>(Scanline(Y) + 3 * static_cast<int64_t>(X));
}
TQxRGB48 TQxBitmap::GetPixel48(int32_t X, int32_t Y) {
  TQxRGB48 v;
  std::memcpy(&v, ScanlineToRead(Y) + 6 * static_cast<int64_t>(X), 6);
  return v;
}
void TQxBitmap::SetPixel48(int32_t X, int32_t Y, TQxRGB48 Value) {
  std::memcpy(Scanline(Y) + 6 * static_cast<int64_t>(X), &Value, 6);
  if (Value.r != 65535 || Value.g != 65535 || Value.b != 65535) Opaque = false;
}

TQxRGB TQxBitmap::GetPixelRGB(int32_t X, int32_t Y) {
  const int64_t x = X;
  switch (format_) {
    case TQxPixelFormat::qx1g: {
      const uint8_t* r = ScanlineToRead(Y);
      // Bits run from the most significant bit: x 10 reads byte 1 with mask 0x80>>2, which is
      // 0x20.
      uint8_t v = (r[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      return TQxRGB{v, v, v};
    }
    case TQxPixelFormat::qx8p:
      return PaletteColor(ScanlineToRead(Y)[x]);
    case TQxPixelFormat::qx8g: {
      uint8_t v = ScanlineToRead(Y)[x];
      return TQxRGB{v, v, v};
    }
    case TQxPixelFormat::qx16g: {
      uint8_t v = static_cast<uint8_t>(GetPixel16(X, Y) >> 8);
      return TQxRGB{v, v, v};
    }
    case TQxPixelFormat::qx24RGB:
      return GetPixel24(X, Y);
    case TQxPixelFormat::qx32f: {
      float f = GetPixelFloat(X, Y);
      // Trunc after scaling, then clamp: 0.5 gives 127, -0.2 gives 0 and 1.7 gives 255.
      uint8_t v = static_cast<uint8_t>(std::clamp<int64_t>(Trunc(static_cast<double>(f) * 255), 0, 255));
      return TQxRGB{v, v, v};
    }
    case TQxPixelFormat::qxCMYK:
      return QxPixelCMYKToRGB(GetPixelCMYK(X, Y));
    case TQxPixelFormat::qxRGB48: {
      TQxRGB48 p = GetPixel48(X, Y);
      // The 48-bit sample's b, g and r fields go into TQxRGB's members in that order, keeping only
      // the high byte of each.
      return TQxRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8), static_cast<uint8_t>(p.r >> 8)};
    }
    case TQxPixelFormat::qxCIELab: {
      TQxCIELab l;
      std::memcpy(&l, ScanlineToRead(Y) + 3 * x, 3);
      return QxPixelCIELabToRGB(l);
    }
    case TQxPixelFormat::qx32RGB: {
      const uint8_t* p = ScanlineToRead(Y) + 4 * x;
      return TQxRGB{p[0], p[1], p[2]};
    }
    default:
      return TQxRGB{0, 0, 0};
  }
}

// ---------------------------------------------------------------- raw bitmap stream

static const char kRawMagic[12] = {'T', 'Q', 'X', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};

// Writes a 12-byte magic, a version of 0, the palette count and 3 bytes per entry, then a 55-byte
// header ending with the row alignment. Rows follow at rowLength_ each, in Scanline order, then an
// alpha flag and, if it is set, 4-byte-aligned 8-bit alpha rows and an opaque byte.
void TQxBitmap::SaveRawToStream(TStream* Stream) {
  RawWriter w;
  w.bytes.insert(w.bytes.end(), kRawMagic, kRawMagic + 12);
  w.Put<int32_t>(0);
  w.Put<int32_t>(static_cast<int32_t>(palette_.size()));
  for (const TQxRGB& c : palette_) {
    w.Put<uint8_t>(c.b);
    w.Put<uint8_t>(c.g);
    w.Put<uint8_t>(c.r);
  }
  const int32_t h = Height();
  w.Put<int32_t>(Width());
  w.Put<int32_t>(h);
  w.Put<uint8_t>(static_cast<uint8_t>(TQxPixelFormat(format_)));
  w.Put<uint8_t>(Opaque ? 1 : 0);
  w.Put<int32_t>(PaletteColors);
  w.Put<double>(RangeLow);
  w.Put<double>(RangeHigh);
  for (int32_t o : ChannelOffsets) w.Put<int32_t>(o);
  w.Put<uint8_t>(AdjustColors ? 1 : 0);
  w.Put<int32_t>(Contrast);
  w.Put<int32_t>(rowAlignment_);
  Stream->WriteBuffer(w.bytes.data(), static_cast<int64_t>(w.bytes.size()));

  const int64_t rows = static_cast<int64_t>(rowLength_) * h;
  try {
    // Grows the stream once ahead of the rows; a stream that cannot be resized this way is written
    // as it is.
    if (Stream->Position() + rows > Stream->Size()) Stream->SetSize(Stream->Position() + rows);
  } catch (...) {
  }
  const uint8_t saveMode = AccessMode;
  AccessMode = 1;
  for (int32_t y = 0; y < h; ++y) Stream->WriteBuffer(Scanline(y), rowLength_);
  AccessMode = saveMode;

  const uint8_t hasAlpha = alpha_ ? 1 : 0;
  Stream->WriteBuffer(&hasAlpha, 1);
  if (alpha_) {
    // Alpha rows go out four-byte aligned whatever the channel's own alignment, as the reader takes them
    // (the stream states only the picture's alignment).
    // At the picture's size, which is what the reader takes: a channel resized on its own since it was
    // attached gives what overlaps, opaque elsewhere.
    const int64_t arowLen = RowBytes64(Width(), 8, 32);
    const int64_t arows = arowLen * h;
    try {
      if (Stream->Position() + arows > Stream->Size()) Stream->SetSize(Stream->Position() + arows);
    } catch (...) {
    }
    const uint8_t am = alpha_->AccessMode;
    alpha_->AccessMode = 1;
    std::vector<uint8_t> arow(static_cast<size_t>(std::max<int64_t>(arowLen, 1)), 0);
    const size_t acopy = static_cast<size_t>(std::min<int64_t>(std::min<int32_t>(Width(), alpha_->width_), alpha_->rowLength_));
    for (int32_t y = 0; y < h; ++y) {
      // Pixels beyond the channel's width or height go out as 255; the padding bytes stay zero
      // from the vector's initial fill.
      std::fill(arow.begin(), arow.begin() + Width(), uint8_t(255));
      if (y < alpha_->height_) std::memcpy(arow.data(), alpha_->Scanline(y), acopy);
      Stream->WriteBuffer(arow.data(), arowLen);
    }
    alpha_->AccessMode = am;
    const uint8_t ao = alpha_->Opaque ? 1 : 0;
    Stream->WriteBuffer(&ao, 1);
  }
}

// From the first Count bytes of a record, returns its total length, or -1 when the bytes are not
// this format. When too few bytes are present, it returns how many it needs: 20, then the full
// header. The length always counts alpha rows and both trailing bytes, so it is the longest the
// record can be. For example, no palette, a 10 x 2 picture at 24 bits and an alignment of 32 give
// 75 + (32+12)*2 + 2 = 165.
int64_t TQxBitmap::RawStreamLength(const uint8_t* Data, int64_t Count, int64_t& Pixels) {
  Pixels = -1;
  auto i32 = [Data](int64_t At) {
    int32_t v;
    std::memcpy(&v, Data + At, 4);
    return v;
  };
  if (Count < 20) return 20;
  if (std::memcmp(Data, kRawMagic, 12) != 0 || i32(12) < 0) return -1;
  const int32_t n = i32(16);
  if (n < 0 || n > 65536) return -1;
  const int64_t at = 20 + int64_t(n) * 3, header = at + 55;
  if (Count < header) return header;
  // Field offsets follow the header: width at +0, height at +4, format at +8, and alignment at
  // +51, after the opaque byte, PaletteColors, two doubles, four offsets, the adjust byte and the
  // contrast.
  const int32_t w = i32(at), h = i32(at + 4), align = i32(at + 51);
  const uint8_t fmt = Data[at + 8];
  if (w < 0 || h < 0 || fmt >= QxPixelFormatCount || align < 8 || align > 4096 || align % 8 != 0) return -1;
  Pixels = int64_t(w) * h;
  // Computed in 128 bits, so a huge width times height cannot overflow before it is clamped to
  // INT64_MAX.
  const __int128 length = header + __int128(RowBytes64(w, QxPixelFormatBits[fmt], align) + RowBytes64(w, 8, 32)) * h + 2;
  return int64_t(std::min<__int128>(length, INT64_MAX));
}

bool TQxBitmap::LoadRawFromStream(TStream* Stream) {
  char magic[12];
  if (Stream->Read(magic, 12) != 12 || std::memcmp(magic, kRawMagic, 12) != 0) return false;
  int32_t version = 0, n = 0;
  if (!ReadValue(Stream, version) || version < 0) return false;
  if (!ReadValue(Stream, n) || n < 0 || n > 65536) return false;
  auto remaining = [Stream]() -> int64_t {
    try {
      return Stream->Size() - Stream->Position();
    } catch (...) {
      return 0;
    }
  };
  // The palette and the 55-byte header must fit in what remains before either is read.
  if (remaining() < static_cast<int64_t>(n) * 3 + 55) return false;
  std::vector<TQxRGB> pal(static_cast<size_t>(n));
  if (n > 0 && Stream->Read(pal.data(), 3 * static_cast<int64_t>(n)) != 3 * static_cast<int64_t>(n)) return false;
  int32_t w = 0, h = 0, palColors = 0, contrast = 0, align = 0;
  uint8_t fmt = 0, opaque = 0, adjust = 0;
  double lo = 0, hi = 0;
  int32_t offsets[4];
  bool ok = ReadValue(Stream, w) && ReadValue(Stream, h) && ReadValue(Stream, fmt) && ReadValue(Stream, opaque) &&
            ReadValue(Stream, palColors) && ReadValue(Stream, lo) && ReadValue(Stream, hi);
  for (int32_t& o : offsets) ok = ok && ReadValue(Stream, o);
  ok = ok && ReadValue(Stream, adjust) && ReadValue(Stream, contrast) && ReadValue(Stream, align);
  if (!ok || w < 0 || h < 0 || fmt >= QxPixelFormatCount || align < 8 || align > 4096 || align % 8 != 0)
    return false;
  // A display range no sample can have marks a damaged record.
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  const int64_t srcRowLen = RowBytes64(w, QxPixelFormatBits[fmt], align);
  // A row past 2 GB is refused before it is multiplied by the height, which could then overflow.
  if (srcRowLen > std::numeric_limits<int32_t>::max()) return false;
  const int64_t pixelBytes = srcRowLen * h;
  // Every picture row and the alpha flag must remain before the bitmap is touched.
  if (remaining() < pixelBytes + 1) return false;
  // Format 0 counts as empty and reads no rows.
  const bool empty = w == 0 || h == 0 || fmt == 0;

  // Set before Allocate, so memory storage takes the writer's alignment; other storage may differ,
  // and keep copies the shorter row length.
  SetRowAlignment(align);
  if (empty) {
    FreeImage(true);
    format_ = static_cast<TQxPixelFormat>(fmt);
  } else if (!Allocate(w, h, static_cast<TQxPixelFormat>(fmt))) {
    return false;
  }
  Opaque = opaque != 0;
  PaletteColors = palColors;
  RangeLow = lo;
  RangeHigh = hi;
  std::copy(offsets, offsets + 4, ChannelOffsets);
  AdjustColors = adjust != 0;
  Contrast = contrast;
  // With no entries in the stream, the palette Allocate left stays as it is.
  if (n > 0) palette_ = std::move(pal);

  // The writer's rows may be laid out with another alignment than ours could take.
  // An empty picture (a zero size) reads no rows: no buffer as long as its stated width.
  std::vector<uint8_t> row(empty ? 1 : static_cast<size_t>(std::max<int64_t>(srcRowLen, 1)));
  const size_t keep = static_cast<size_t>(std::min<int64_t>(srcRowLen, rowLength_));
  // A platform bitmap's storage holds 16-bit gray as 8-bit gray: the words' high bytes are kept.
  const bool gray8 = fmt == uint8_t(TQxPixelFormat::qx16g) && format_ == TQxPixelFormat::qx8g;
  const uint8_t mode = AccessMode;
  AccessMode = 2;
  for (int32_t y = 0; y < h && !empty; ++y) {
    if (Stream->Read(row.data(), srcRowLen) != srcRowLen) {
      AccessMode = mode;
      return false;
    }
    uint8_t* dst = Scanline(y);
    if (gray8) {
      for (int32_t x = 0; x < w; ++x) {
        uint16_t v;
        std::memcpy(&v, row.data() + 2 * size_t(x), 2);
        dst[x] = uint8_t(v >> 8);
      }
    } else {
      std::memcpy(dst, row.data(), keep);
    }
  }
  AccessMode = mode;

  uint8_t hasAlpha = 0;
  if (!ReadValue(Stream, hasAlpha)) return false;
  // An alpha channel cannot hold one of its own, so a stream carrying alpha fails here.
  if (hasAlpha == 0 || isAlphaChannel_) {
    alpha_.reset();
    return hasAlpha == 0;
  }
  // Alpha rows are always 8-bit and 4-byte aligned, as SaveRawToStream writes them.
  const int64_t alphaRowLen = RowBytes64(w, 8, 32);
  if (remaining() < alphaRowLen * h + 1) return false;
  TQxBitmap* a = GetAlphaChannel();
  if (!a) return false;
  if (a->width_ != w || a->height_ != h) {
    // A failed reallocation is accepted only for an empty picture, which reads no rows.
    if (!a->Allocate(w, h, TQxPixelFormat::qx8g) && !empty) return false;
  }
  std::vector<uint8_t> arow(empty ? 1 : static_cast<size_t>(std::max<int64_t>(alphaRowLen, 1)));
  const size_t akeep = static_cast<size_t>(std::min<int64_t>(alphaRowLen, a->rowLength_));
  for (int32_t y = 0; y < h && !empty; ++y) {
    if (Stream->Read(arow.data(), alphaRowLen) != alphaRowLen) return false;
    std::memcpy(a->Scanline(y), arow.data(), akeep);
  }
  uint8_t ao = 0;
  if (!ReadValue(Stream, ao)) return false;
  a->Opaque = ao != 0;
  return true;
}
