// The layers file: every layer of a view with its properties and pixels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/services.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/io_reasons.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/zstreams.h"
#include "imaging/view/view.h"
#include "imaging/view/view_internal.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"
#include "platform/base/system.h"
#include "platform/base/threads.h"
#include "platform/graphics/bitmap.h"

namespace {

constexpr char kMagic[13] = {'Q', 'U', 'I', 'L', 'L', 'O', 'T', 'L', 'A', 'Y', 'E', 'R', 'S'};
constexpr int32_t kVersion = 6;
constexpr int32_t kHeaderSize = 25;


// Inflates a raw layer bitmap from Packed into Plain, never past the length its header states; false when
// the header is no raw bitmap or states more than MaxPixels pixels.
bool InflateRawBitmap(TStream& Packed, TMemoryStream& Plain, int64_t MaxPixels, bool& TooLarge) {
  TooLarge = false;
  TZDecompressionStream z(Packed);
  std::vector<uint8_t> chunk(1 << 16);
  int64_t want = 0, pixels = -1;
  do {
    want = TQxBitmap::RawStreamLength(static_cast<const uint8_t*>(Plain.Memory()), Plain.Size(), pixels);
    TooLarge = pixels > MaxPixels;
    if (want < 0 || TooLarge) return false;
    while (Plain.Size() < want) {
      const int64_t got = z.Read(chunk.data(), std::min<int64_t>(int64_t(chunk.size()), want - Plain.Size()));
      if (got <= 0) return true;  // short: the raw reader refuses it
      Plain.WriteBuffer(chunk.data(), got);
    }
  } while (pixels < 0);
  return true;
}

// Reads of a record leave the field as it was when the stream ends early; Ok turns false then.
struct RecordReader {
  TStream* S;
  bool Ok = true;
  template <typename T>
  void Get(T& Field) {
    T v;
    if (Ok && S->Read(&v, sizeof(T)) == int64_t(sizeof(T)))
      Field = v;
    else
      Ok = false;
  }
  void GetBool(bool& Field) {
    uint8_t v = Field ? 1 : 0;
    Get(v);
    Field = v != 0;
  }
  int64_t Left() { return S->Size() - S->Position(); }
};

// Reads a layer bitmap stored in a file format into Target through a component of its own: one with no
// handlers and no view, whose settings no other load of the view is using meanwhile. False when it is not
// read; TooLarge then when the picture it states passes Limit.
bool LoadStoredLayer(TStream& Stream, int32_t Format, TQxBitmap* Target, int64_t Limit, bool NativeGray,
                     bool& TooLarge) {
  TooLarge = false;
  TQuillotIO io(Target);
  io.SetNativePixelFormat(NativeGray);
  io.Params->MaxPixels = Limit;
  // A stored 32-bit BMP holds the layer's alpha, or 255 where the view's writer kept none.
  io.Params->BmpAlphaChannel = 1;
  io.LoadFromStreamAs(Stream, Format);
  if (!io.Aborting) return true;
  // A reader refusing a picture over the limit may give no reason of its own: what it stated tells.
  TooLarge = int64_t(io.Params->Width) * io.Params->Height > Limit;
  return false;
}

// Where each layer's bitmap lies, read from the records alone.
enum class TSpan : uint8_t {
  Stored,  // bytes of its own to read
  None,    // no bitmap in the file: no bytes (an empty layer) or an offset with its high word set, which
           // stored files carry; the layer stays as adding a layer makes it
};

// Checks the records from the stream's position (just past the header) and the order of the bitmaps they
// point at; Spans gets each layer's kind. The bitmaps follow the records one after another in layer order,
// each with bytes of its own: raw ones with their stated length inside the layers' End; a file format's may
// have none (the writer of an empty layer stores nothing). False for a file cut short or whose records
// point outside or back. The position is restored.
bool ScanLayers(TStream* Stream, int32_t Version, int32_t Compression, int32_t Count, int64_t End,
                std::vector<TSpan>& Spans) {
  Spans.clear();
  if (Count < 1) return false;  // the saver always writes the base layer
  const int64_t start = Stream->Position(), size = Stream->Size();
  struct Back {
    TStream* S;
    int64_t At;
    ~Back() { S->SetPosition(At); }
  } back{Stream, start};
  if (End < 0 || End > size) End = size;
  const int64_t fixed = Version >= 3 ? 38 : 35;  // bytes of a record before its name or its bitmap offset
  std::vector<int64_t> offsets;
  for (int32_t k = 0; k < Count; ++k) {
    if (size - Stream->Position() < fixed) return false;
    Stream->SetPosition(Stream->Position() + fixed);
    if (Version >= 3) {
      for (int i = 0; i < 2; ++i) {  // name, then user data: a length and its bytes
        int32_t n = 0;
        if (Stream->Read(&n, 4) != 4 || n < 0 || n > size - Stream->Position()) return false;
        Stream->SetPosition(Stream->Position() + n);
      }
      const int64_t flags = 1 + (Version >= 4 ? 1 : 0) + (Version >= 6 ? 1 : 0);
      if (size - Stream->Position() < flags) return false;
      Stream->SetPosition(Stream->Position() + flags);
    }
    int64_t offset = -1;
    if (Stream->Read(&offset, 8) != 8) return false;
    offsets.push_back(offset);
  }
  const bool raw = Compression == -1 || Compression == -2;
  int64_t from = Stream->Position();  // where the next bitmap may start
  Spans.assign(size_t(Count), TSpan::Stored);
  for (int32_t k = 0; k < Count; ++k) {
    const int64_t offset = offsets[size_t(k)];
    if (offset >= (int64_t(1) << 32)) {
      Spans[size_t(k)] = TSpan::None;
      continue;
    }
    if (offset < from || offset > End) return false;
    if (raw) {
      int32_t len = 0;
      Stream->SetPosition(offset);
      if (End - offset < 4 || Stream->Read(&len, 4) != 4 || len <= 0 || len > End - offset - 4) return false;
      from = offset + 4 + len;
    } else {
      from = offset;
    }
  }
  if (!raw) {
    // A file format's bitmap runs up to the next one's: one with no bytes is a layer stored empty.
    int64_t next = End;
    for (int32_t k = Count - 1; k >= 0; --k) {
      if (Spans[size_t(k)] != TSpan::Stored) continue;
      if (offsets[size_t(k)] >= next) Spans[size_t(k)] = TSpan::None;
      next = offsets[size_t(k)];
    }
  }
  return true;
}

}  // namespace

bool QxIsLayersStream(TStream* Stream) {
  if (!Stream) return false;
  const int64_t pos = Stream->Position();
  uint8_t h[kHeaderSize];
  const bool whole = Stream->Read(h, kHeaderSize) == kHeaderSize;
  Stream->SetPosition(pos);
  if (!whole || std::memcmp(h, kMagic, sizeof(kMagic)) != 0) return false;
  int32_t version;
  std::memcpy(&version, h + 13, 4);
  return version > 0;
}

bool QxLayersStreamIsWhole(TStream* Stream, int64_t MaxPixels, std::string* Reason) {
  // A layer bitmap that turns out to be a layers file again would be checked inside itself without end:
  // a layers file inside one is not whole.
  static thread_local bool checking = false;
  std::string why;
  struct Tell {
    std::string& Why;
    std::string* To;
    ~Tell() {
      if (To) *To = Why;
    }
  } tell{why, Reason};
  why = "The layers file is damaged or cut short";
  if (!Stream || checking) return false;
  checking = true;
  struct Done {
    ~Done() { checking = false; }
  } done;
  const int64_t start = Stream->Position();
  struct Back {
    TStream* S;
    int64_t At;
    ~Back() { S->SetPosition(At); }
  } back{Stream, start};
  uint8_t h[kHeaderSize];
  if (Stream->Read(h, kHeaderSize) != kHeaderSize || std::memcmp(h, kMagic, sizeof(kMagic)) != 0) return false;
  int32_t version, compression, count;
  std::memcpy(&version, h + 13, 4);
  std::memcpy(&compression, h + 17, 4);
  std::memcpy(&count, h + 21, 4);
  if (version < 1) return false;
  std::vector<TSpan> spans;
  if (!ScanLayers(Stream, version, compression, count, -1, spans)) return false;
  int64_t pixels = 0, last = 0;  // last: the pixels of the layer before, which one with no bitmap takes
  for (int32_t k = 0; k < count; ++k) {
    int64_t offset = -1;
    {
      // The offset field ends the record: the records were checked whole above.
      const int64_t fixed = version >= 3 ? 38 : 35;
      Stream->SetPosition(Stream->Position() + fixed);
      if (version >= 3) {
        for (int i = 0; i < 2; ++i) {
          int32_t n = 0;
          Stream->Read(&n, 4);
          Stream->SetPosition(Stream->Position() + n);
        }
        Stream->SetPosition(Stream->Position() + 1 + (version >= 4 ? 1 : 0) + (version >= 6 ? 1 : 0));
      }
      Stream->Read(&offset, 8);
    }
    const int64_t next = Stream->Position();
    if (spans[size_t(k)] != TSpan::Stored) {
      // As adding a layer makes it: the size of the one before (the base keeps the view's own).
      pixels += last;
      if (pixels > MaxPixels) {
        why = "The layers of the layers file hold more pixels than allowed";
        return false;
      }
      continue;
    }
    Stream->SetPosition(offset);
    // The bitmap is read as the loader will read it: one that fails here would leave its layer blank.
    TQxBitmap scratch;
    if (compression == -1 || compression == -2) {
      int32_t len = 0;
      Stream->Read(&len, 4);
      TMemoryStream packed;
      packed.SetSize(len);
      Stream->ReadBuffer(packed.Memory(), len);
      packed.SetPosition(0);
      try {
        if (compression == -1) {
          TMemoryStream plain;
          bool tooLarge = false;
          if (!InflateRawBitmap(packed, plain, MaxPixels - pixels, tooLarge)) {
            why = "The layers of the layers file hold more pixels than allowed, or one is damaged";
            return false;
          }
          plain.SetPosition(0);
          if (!scratch.LoadRawFromStream(&plain)) return false;
        } else if (!scratch.LoadRawFromStream(&packed)) {
          return false;
        }
      } catch (...) {
        return false;  // damaged deflated data
      }
    } else {
      if (compression == qxffVect || compression == qxffLayers || compression == qxffLayersAndObjects) return false;
      bool tooLarge = false, read = false;
      try {
        read = LoadStoredLayer(*Stream, compression, &scratch, MaxPixels - pixels, false, tooLarge);
      } catch (...) {
        return false;
      }
      if (tooLarge) why = "The layers of the layers file hold more pixels than allowed";
      if (!read) return false;
    }
    last = int64_t(scratch.Width()) * scratch.Height();
    // Counted as the loader counts: each layer's own bitmap against what the ones before it left.
    pixels += int64_t(scratch.Width()) * scratch.Height();
    if (pixels > MaxPixels) {
      why = "The layers of the layers file hold more pixels than allowed";
      return false;
    }
    Stream->SetPosition(next);
  }
  why.clear();
  return true;
}

bool TQuillotView::SettleBeforeSave() {
  // The loads asked before the save into this view's picture, through any component, end first: their
  // hand-overs to this thread would replace the layers saved, or change them while they are written. A save
  // asked while layers are read in writes what stands (the road has waited already).
  if (FLoadingLayers || !TThread::IsMainThread()) return true;
  return SettleBeforeLayersGo();
}

void TQuillotView::SaveLayersToStream(TStream* Stream, int32_t Compression) {
  if (!SettleBeforeSave()) throw Exception("The view was freed while the save waited for the loads asked before it");
  WriteLayersToStream(Stream, Compression);
}

void TQuillotView::WriteLayersToStream(TStream* Stream, int32_t Compression) {
  const int32_t savedCurrent = FCurrentLayerIndex;
  const bool savedRespect = RespectSelectable;
  RespectSelectable = false;
  // A callback run as a layer becomes current (or a handler of the component writing it) may free the view:
  // the save stops there and raises, rather than write the rest from freed layers.
  TControlWatch self(this);
  auto stopIfFreed = [&self] {
    if (!self) throw Exception("The view was freed while its layers were being written");
  };
  struct Restore {
    TQuillotView* V;
    const TControlWatch& Self;
    int32_t Current;
    bool Respect;
    ~Restore() {
      if (!Self) return;
      try {
        V->SetCurrentLayer(Current);
      } catch (...) {
      }
      if (Self) V->RespectSelectable = Respect;
    }
  } restore{this, self, savedCurrent, savedRespect};

  // TIFF would keep only what its writer supports of a layer; PNG keeps colour and alpha.
  if (Compression == qxffTIFF) Compression = qxffPNG;
  Stream->WriteBuffer(kMagic, sizeof(kMagic));
  QxViewPut<int32_t>(Stream, kVersion);
  QxViewPut<int32_t>(Stream, Compression);
  // The layers as they stand now are the ones written: a handler run on the way (a layer made current, a
  // component's save of one) that adds or removes layers fails the save rather than leave a file whose count
  // and places do not match.
  const int32_t count = LayerCount();
  QxViewPut<int32_t>(Stream, count);

  std::vector<int64_t> offsetFields;
  offsetFields.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const TQxLayer* L = FLayers[size_t(i)];
    QxViewPutBool(Stream, L->Visible);
    QxViewPutBool(Stream, L->ShowBox);
    QxViewPut<int32_t>(Stream, L->Opacity);
    QxViewPut<int32_t>(Stream, L->PosX);
    QxViewPut<int32_t>(Stream, L->PosY);
    QxViewPutBool(Stream, L->ClipToBase);
    QxViewPutBool(Stream, L->Locked);
    QxViewPut<uint8_t>(Stream, L->Aux.Flag);
    QxViewPut<double>(Stream, L->Aux.Rate);
    QxViewPut<uint8_t>(Stream, L->Aux.Style);
    QxViewPut<uint8_t>(Stream, L->Aux.Source);
    QxViewPut<uint8_t>(Stream, L->BlendOperation);
    QxViewPut<int32_t>(Stream, L->Width);
    QxViewPut<int32_t>(Stream, L->Height);
    QxViewPut<uint8_t>(Stream, uint8_t(L->ResampleFilter));
    QxViewPutBool(Stream, L->UseResampleFilter);
    QxViewPut<int32_t>(Stream, int32_t(L->Name.size()));
    if (!L->Name.empty()) Stream->WriteBuffer(L->Name.data(), int64_t(L->Name.size()));
    const int32_t u = L->UserData ? std::max(L->UserDataLen, 0) : 0;
    QxViewPut<int32_t>(Stream, u);
    if (u > 0) Stream->WriteBuffer(L->UserData, u);
    QxViewPutBool(Stream, L->IsMask);
    QxViewPutBool(Stream, L->Selectable);
    QxViewPutBool(Stream, L->DimOutside);
    offsetFields.push_back(Stream->Position());
    QxViewPut<int64_t>(Stream, 0);  // patched when the bitmap's place is known
  }

  auto stopIfLayersChanged = [&] {
    if (LayerCount() != count) throw Exception("The view's layers changed while they were being written");
  };
  for (int32_t i = 0; i < count; ++i) {
    const int64_t at = Stream->Position();
    Stream->SetPosition(offsetFields[size_t(i)]);
    QxViewPut<int64_t>(Stream, at);
    Stream->SetPosition(at);
    SetCurrentLayer(i);
    stopIfFreed();
    stopIfLayersChanged();
    TQxBitmap* B = CurrentBitmap();
    if (Compression == -1 || Compression == -2) {
      TMemoryStream tmp;
      int64_t guess = int64_t(B->Height()) * B->RowLen() / 2;
      if (B->HasAlphaChannel()) guess += int64_t(B->GetAlphaChannel()->Height()) * B->GetAlphaChannel()->RowLen();
      try {
        if (guess > 0 && guess < PhysicalMemory(true)) tmp.SetSize(guess);
      } catch (...) {
      }
      tmp.SetPosition(0);
      if (Compression == -1) {
        TZCompressionStream z(tmp, 2);
        B->SaveRawToStream(&z);
        z.Finish();
      } else {
        B->SaveRawToStream(&tmp);
      }
      const int64_t used = tmp.Position();
      QxViewPut<int32_t>(Stream, int32_t(used));
      if (used > 0) Stream->WriteBuffer(tmp.Memory(), used);
    } else {
      TQuillotIO* io = GetIO();
      TIOParamsVals& p = *io->Params;
      if (B->PixelFormat() == TQxPixelFormat::qx1g) {
        p.BitsPerSample = 1;
        p.SamplesPerPixel = 1;
      } else if (B->PixelFormat() == TQxPixelFormat::qx8g) {
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 1;
        p.JpegColorSpace = 1;
      } else {
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 3;
        p.JpegColorSpace = 2;
      }
      // The layer is written here and now: a worker would write it after the next layer's bytes.
      const bool async = io->AsyncMode;
      io->AsyncMode = false;
      const bool empty = B->Width() <= 0 || B->Height() <= 0;
      bool failed = false;
      // The current layer's own picture: a writer that keeps layers (PSD) would otherwise store the whole
      // view, merged, in every layer.
      const std::weak_ptr<bool> ioAlive = io->AliveToken();
      ++io->WorkBitmapOnlySaves;
      struct TOnly {
        TQuillotIO* Io;
        const std::weak_ptr<bool>& Alive;
        ~TOnly() {
          if (!Alive.expired()) --Io->WorkBitmapOnlySaves;
        }
      } only{io, ioAlive};
      // A progress handler may free the view's component alone: the view stays, the save fails.
      const TIOKept ioKept(*io);
      auto stopIfComponentFreed = [&] {
        if (ioKept.Gone()) throw Exception("The view's component was freed while its layers were being written");
      };
      try {
        io->SaveToStream(*Stream, Compression);
      } catch (...) {
        stopIfFreed();
        stopIfComponentFreed();
        io->AsyncMode = async;
        // No format holds a picture of no size; its writer giving up on one is no failure of the save.
        if (!empty) throw;
        failed = true;
      }
      stopIfFreed();
      stopIfComponentFreed();
      io->AsyncMode = async;
      stopIfLayersChanged();
      failed = failed || io->Aborting;
      const int64_t written = Stream->Seek(0, TSeekOrigin::soEnd) - at;
      if (empty && (failed || written <= 0)) {
        // Stored as no bytes, which the reader takes as a layer with no picture of its own (as adding a layer
        // makes it), as files have always held such layers. The save as a whole went well.
        if (written > 0) Stream->SetSize(at);
        Stream->SetPosition(at);
        io->Aborting = false;
        io->Params->WriteError.clear();
      } else if (failed || written <= 0) {
        // A layer the reader could not find again: the save fails rather than leave a file that will not load.
        const std::string why = io->Params->WriteError;
        throw Exception("Layer " + std::to_string(i) + " could not be written" + (why.empty() ? "" : ": " + why));
      }
    }
    Stream->Seek(0, TSeekOrigin::soEnd);
  }
}

bool TQuillotView::LoadLayersFromStream(TStream* Stream) {
  return LayersRoad([&] { return ReadLayersFromStream(Stream); });
}

bool TQuillotView::LayersRoad(const std::function<bool()>& Read) {
  // Loads asked earlier end first, in the bitmap they were asked into: the file's layers then stand. One
  // asked meanwhile goes in over them.
  // Into a view that goes, or shows the bitmap of one that goes, the file's layers would show nowhere.
  if (LoadsStopped()) return false;
  const TQxLoadRoad road(*this);
  const uint64_t cut = TQuillotIO::WaitsCutForServed();
  if (!FLoadingLayers && TThread::IsMainThread() && !SettleBeforeLayersGo()) return false;
  if (LoadsStopped()) return false;
  // A load into the view whose worker waits for this thread (a handler of it asked for this file here) ends
  // only after this returns, and its picture would then go in over the file's layers: the file is refused.
  if (TQuillotIO::WaitsCutForServed() != cut) return false;
  return Read();
}

bool TQuillotView::ReadLayersFromStream(TStream* Stream, std::string* Why, int64_t End) {
  // A layer bitmap stored in a format the I/O component detects as a layers file would load a layers
  // file inside this one, and so on without end: a view loads one layers file at a time.
  if (FLoadingLayers) return false;
  // The road makes each layer current as it reads it, sets the base's pixels aside and reads into it: a
  // callback told on the way (which may load into the current bitmap) would see its work overwritten. It
  // hears once, where the road ended.
  // A callback that frees the view then ends the load as one run on the way did.
  return TQxQuietChanges(this).Around([&] { return ReadLayersQuietly(Stream, Why, End); });
}

bool TQuillotView::ReadLayersQuietly(TStream* Stream, std::string* Why, int64_t End) {
  // A bitmap-change callback (run as layers become current) may free the view: the load ends there.
  TControlWatch self(this);
  FLoadingLayers = true;
  struct Done {
    const TControlWatch& Self;
    bool& Flag;
    ~Done() {
      if (Self) Flag = false;
    }
  } done{self, FLoadingLayers};
  // Why a load failed goes to the caller's channel: the view's own component when there is none.
  // A caller's component tells its own reason; the view's own component is not its channel then.
  auto tell = [&](const char* Reason) {
    if (Why)
      *Why = Reason;
    else if (FCallersLoads == 0)
      GetIO()->Params->ReadError = Reason;
  };
  uint8_t h[kHeaderSize];
  if (!Stream || Stream->Read(h, kHeaderSize) != kHeaderSize || std::memcmp(h, kMagic, sizeof(kMagic)) != 0)
    return false;
  int32_t version, compression, count;
  std::memcpy(&version, h + 13, 4);
  std::memcpy(&compression, h + 17, 4);
  std::memcpy(&count, h + 21, 4);
  bool result = false;
  // A layer refused by the pixel limit or its reader keeps no bitmap of the file: the load fails.
  bool refused = false;
  // The file ends before what its records state, or a stored bitmap cannot be read: the load fails too,
  // rather than leave the layers past the damage blank.
  bool damaged = false;
  // A load that fails, or raises, leaves the view as it was: the layers above the base are set aside
  // rather than freed, and the base layer's fields and pixels kept, until the file was read whole. The
  // base's pixels are moved aside, never copied, so a load costs no second picture and cannot run out of
  // memory before anything is set aside; its bitmap object (and a platform bitmap holding its rows) stays
  // the layer's, since components and a linked view point at it.
  struct TAside {
    TQuillotView* V = nullptr;
    std::vector<TQxLayer*> Layers;
    int32_t Current = 0;
    TQxBitmap Base;                    // the base's storage, when it is the library's own
    TBitmap BaseRows;                  // the base's pixels, when a platform bitmap holds them
    TBitmap* Held = nullptr;           // that platform bitmap
    // Held, when it was the base bitmap's own: the load may replace the base's storage, which would free
    // it under the rows set aside, so it belongs to the aside until it goes back into the base.
    std::unique_ptr<TBitmap, TBitmapDispose> OwnedHeld;  // a handler told late may still run on it
    std::unique_ptr<TQxBitmap> BaseAlpha;
    bool BaseAside = false;
    bool Visible = true, ShowBox = true, ClipToBase = false, Locked = false, UseFilter = false, IsMask = false,
         Selectable = true, DimOutside = false;
    int32_t Opacity = 255, PosX = 0, PosY = 0, Width = 0, Height = 0, UserDataLen = 0;
    TQxLayerAux Aux;
    TQxBlendOperation Blend = 0;
    TResampleFilter Filter = TResampleFilter::rfNone;
    std::string Name;
    void* UserData = nullptr;
    TRect Drawn;
    // False when a callback freed the view; nothing is set aside then.
    bool Take(TQuillotView* View, const TControlWatch& Self) {
      View->SyncLayers();
      Current = View->FCurrentLayerIndex;
      View->SetCurrentLayer(0);
      if (!Self) return false;
      // Another component's worker may be putting a picture into the base's bitmap; no handler runs here.
      const TQxPictureHold picture(*View);
      TQxLayer* l = View->FLayers[0];
      Held = const_cast<TBitmap*>(l->Bitmap->HeldTBitmap());
      if (Held) {
        OwnedHeld.reset(l->Bitmap->ReleaseHeldTBitmap());
        BaseAlpha = l->Bitmap->SetAlphaChannel(nullptr);
        Held->SwapPixels(BaseRows);
        l->Bitmap->SyncFromTBitmap();
      } else {
        l->Bitmap->MoveStorageTo(&Base);
      }
      BaseAside = true;
      Visible = l->Visible, ShowBox = l->ShowBox, ClipToBase = l->ClipToBase, Locked = l->Locked;
      UseFilter = l->UseResampleFilter, IsMask = l->IsMask, Selectable = l->Selectable, DimOutside = l->DimOutside;
      Opacity = l->Opacity, PosX = l->PosX, PosY = l->PosY, Width = l->Width, Height = l->Height;
      Aux = l->Aux, Blend = l->BlendOperation, Filter = l->ResampleFilter, Name = l->Name, Drawn = l->DrawnRect;
      // The user data is handed back whole; the file's own, when it has some, takes its place.
      UserData = l->UserData, UserDataLen = l->UserDataLen;
      l->UserData = nullptr;
      l->UserDataLen = 0;
      Layers.assign(View->FLayers.begin() + 1, View->FLayers.end());
      View->FLayers.resize(1);
      V = View;
      return true;
    }
    // The view went: what was set aside goes too.
    void Drop() {
      for (TQxLayer* l : Layers) delete l;
      Layers.clear();
      if (UserDataLen > 0) std::free(UserData);
      UserData = nullptr;
      UserDataLen = 0;
      V = nullptr;
    }
    void GiveUserData(TQxLayer* l, bool Replace) {
      if (Replace || !l->UserData) {
        if (l->UserDataLen > 0) std::free(l->UserData);
        l->UserData = UserData;
        l->UserDataLen = UserDataLen;
      } else if (UserDataLen > 0) {
        std::free(UserData);
      }
      UserData = nullptr;
      UserDataLen = 0;
    }
    // The base's own pixels back into its bitmap; what the load left there goes.
    void PutBaseBack() {
      if (!BaseAside) return;
      BaseAside = false;
      // Another component's worker may be putting a picture into the base's bitmap.
      const TQxPictureHold picture(*V);
      TQxBitmap* b = V->FLayers[0]->Bitmap;
      if (!Held) {
        Base.MoveStorageTo(b);
        return;
      }
      Held->SwapPixels(BaseRows);
      if (b->HeldTBitmap() == Held)
        b->SyncFromTBitmap();
      else
        b->AttachTBitmap(Held, true);
      b->RestoreAlphaChannel(std::move(BaseAlpha));
      BaseRows.SetSize(0, 0);
      GiveHeldBack(b);
    }
    // The platform bitmap the aside owns becomes the base's own again when the base holds it.
    void GiveHeldBack(TQxBitmap* b) {
      if (OwnedHeld && b->HeldTBitmap() == Held) {
        b->AdoptHeldTBitmap();
        (void)OwnedHeld.release();
      }
    }
    // The file was read whole. BaseRead: the file gave the base its bitmap; otherwise it keeps its own.
    void Keep(bool BaseRead) {
      for (TQxLayer* l : Layers) delete l;
      Layers.clear();
      if (!BaseRead) PutBaseBack();
      // A base that read its bitmap into the same platform bitmap keeps it; otherwise the aside frees it.
      GiveHeldBack(V->FLayers[0]->Bitmap);
      GiveUserData(V->FLayers[0], false);
      V = nullptr;
    }
    void Restore(const TControlWatch& Self) {
      TQuillotView* View = V;
      View->SetCurrentLayer(0);
      if (!Self) {
        Drop();
        return;
      }
      View->SyncLayers();
      for (size_t i = 1; i < View->FLayers.size(); ++i) delete View->FLayers[i];
      View->FLayers.resize(1);
      TQxLayer* l = View->FLayers[0];
      PutBaseBack();
      l->FreeMaskCache();
      l->Visible = Visible, l->ShowBox = ShowBox, l->ClipToBase = ClipToBase, l->Locked = Locked;
      l->UseResampleFilter = UseFilter, l->IsMask = IsMask, l->Selectable = Selectable, l->DimOutside = DimOutside;
      l->Opacity = Opacity, l->PosX = PosX, l->PosY = PosY, l->Width = Width, l->Height = Height;
      l->Aux = Aux, l->BlendOperation = Blend, l->ResampleFilter = Filter, l->Name = Name, l->DrawnRect = Drawn;
      GiveUserData(l, true);
      V = nullptr;
      View->FLayers.insert(View->FLayers.end(), Layers.begin(), Layers.end());
      Layers.clear();
      View->FCurrentLayerIndex = -1;
      View->FCurrentBitmap = nullptr;
      View->SetCurrentLayer(Current < View->LayerCount() ? Current : 0);
    }
    const TControlWatch* Watch = nullptr;
    ~TAside() {
      if (!V) return;
      try {
        Restore(*Watch);
      } catch (...) {
      }
    }
  } aside;
  aside.Watch = &self;
  // Whether the file gave the base layer its bitmap.
  bool baseRead = false;
  // Records that point outside the file or back into it, or a file cut short before its bitmaps, are told
  // before any layer is touched.
  std::vector<TSpan> spans;
  const bool whole = version < 1 || ScanLayers(Stream, version, compression, count, End, spans);
  if (!whole) tell("The layers file is damaged or cut short");
  if (version >= 1 && whole) {
    if (!aside.Take(this, self)) return false;
    RecordReader r{Stream};
    // The layers as read stay within the pixel budget together, however many records a few bytes state:
    // each layer's bitmap is read against what the ones before it left.
    const int64_t budget = LoadPixelBudget();
    int64_t held = 0;
    bool within = true;
    // A layer (K > 0) whose bitmap is not read is what adding a layer makes: the size and format of the
    // one before, cleared.
    auto asAdded = [this](int32_t K) {
      TQxBitmap* before = FLayers[size_t(K - 1)]->Bitmap;
      if (!FCurrentBitmap->IsEmpty() || before->Width() <= 0 || before->Height() <= 0) return;
      FCurrentBitmap->Allocate(before->Width(), before->Height(), before->PixelFormat());
      ClearImage();
    };
    for (int32_t k = 0; k < count; ++k) {
      // A count larger than the data adds no layers past the stream's end.
      if (k > 0 && r.Left() <= 0) {
        damaged = true;
        break;
      }
      // An added layer starts empty: made as large as the one before it, it would hold a second large
      // layer's memory until its own bitmap replaced it.
      if (k > 0) {
        AppendLayer(false);
        if (!self) {
          aside.Drop();
          return false;
        }
      }
      const int64_t left = budget - held;
      TQxLayer* L = FLayers[size_t(k)];
      r.GetBool(L->Visible);
      r.GetBool(L->ShowBox);
      r.Get(L->Opacity);
      r.Get(L->PosX);
      r.Get(L->PosY);
      r.GetBool(L->ClipToBase);
      r.GetBool(L->Locked);
      r.Get(L->Aux.Flag);
      r.Get(L->Aux.Rate);
      r.Get(L->Aux.Style);
      if (version >= 3) r.Get(L->Aux.Source);
      r.Get(L->BlendOperation);
      r.Get(L->Width);
      r.Get(L->Height);
      if (version >= 3) {
        uint8_t filter = uint8_t(L->ResampleFilter);
        r.Get(filter);
        if (filter <= uint8_t(TResampleFilter::rfProjectWB)) L->ResampleFilter = TResampleFilter(filter);
        r.GetBool(L->UseResampleFilter);
        int32_t n = 0;
        r.Get(n);
        if (r.Ok && n > 0 && n <= r.Left()) {
          L->Name.assign(size_t(n), '\0');
          r.Ok = Stream->Read(L->Name.data(), n) == n;
        } else if (r.Ok && n == 0) {
          L->Name.clear();
        } else {
          r.Ok = false;
        }
        int32_t u = 0;
        r.Get(u);
        if (r.Ok && u > 0 && u <= r.Left()) {
          void* data = std::malloc(size_t(u));
          if (data && Stream->Read(data, u) == u) {
            if (L->UserDataLen > 0) std::free(L->UserData);
            L->UserData = data;
            L->UserDataLen = u;
          } else {
            std::free(data);
            r.Ok = false;
          }
        } else if (r.Ok && u != 0) {
          r.Ok = false;  // negative, or more than the file holds
        }
        r.GetBool(L->IsMask);
      }
      if (version >= 4) r.GetBool(L->Selectable);
      if (version >= 6) r.GetBool(L->DimOutside);
      L->DrawnRect = TRect();
      int64_t offset = -1;
      r.Get(offset);
      if (!r.Ok) {
        damaged = true;
        break;
      }
      const int64_t next = Stream->Position();
      SetCurrentLayer(k);
      if (!self) {
        aside.Drop();
        return false;
      }
      bool read = false;  // the reader gave the layer its bitmap (which may be empty)
      // A layer bitmap stored as a layers or objects file would load this file inside itself without end.
      const bool container = compression == qxffVect || compression == qxffLayers || compression == qxffLayersAndObjects;
      if (spans[size_t(k)] == TSpan::Stored && !container) {
        Stream->SetPosition(offset);
        if (compression == -1 || compression == -2) {
          int32_t len = 0;
          if (Stream->Read(&len, 4) != 4 || len > Stream->Size() - Stream->Position()) {
            damaged = true;
          } else if (len > 0) {
            TMemoryStream tmp;
            tmp.SetSize(len);
            Stream->ReadBuffer(tmp.Memory(), len);
            tmp.SetPosition(0);
            int64_t pixels = -1;
            if (compression == -2 &&
                TQxBitmap::RawStreamLength(static_cast<const uint8_t*>(tmp.Memory()), tmp.Size(), pixels) >= 0 &&
                pixels > left) {
              refused = true;
              tell("A layer would pass the pixel limit");
            } else if (compression == -1) {
              // The raw reader checks its counts against the stream's size, which an inflating stream
              // cannot tell: inflate into memory first, no more than the raw header says it holds.
              TMemoryStream plain;
              bool tooLarge = false;
              if (InflateRawBitmap(tmp, plain, left, tooLarge)) {
                plain.SetPosition(0);
                // A worker of a view whose bitmap this one shows may be handing its picture over into it.
                const TQxPictureHold picture(*this);
                read = CurrentBitmap()->LoadRawFromStream(&plain);
              }
              if (tooLarge) {
                refused = true;
                tell("A layer would pass the pixel limit");
              } else if (!read) {
                damaged = true;
              }
            } else {
              const TQxPictureHold picture(*this);
              read = CurrentBitmap()->LoadRawFromStream(&tmp);
              damaged = damaged || !read;
            }
          }
        } else {
          // Not through the view's own component: a load of its own may be running on it on a worker.
          bool native = L->IsMask;
          if (!native) WithOwnIO([&native](TQuillotIO& IO) { native = IO.NativePixelFormat(); });
          bool tooLarge = false;
          {
            // A worker of a view whose bitmap this one shows may be handing its picture over into it; the
            // component reading here runs no handler.
            const TQxPictureHold picture(*this);
            read = LoadStoredLayer(*Stream, compression, CurrentBitmap(), left, native, tooLarge);
          }
          // A layer its reader found cut short or unreadable is a damaged file; one over the pixel limit is
          // refused for that.
          if (tooLarge) {
            refused = true;
            tell("A layer would pass the pixel limit");
          } else if (!read) {
            damaged = true;
          }
        }
      }
      Stream->SetPosition(next);
      if (k == 0) {
        baseRead = read;
        // A base whose bitmap the file does not give keeps its own, which the layers after it may size.
        if (!read) aside.PutBaseBack();
      }
      if (k > 0 && !read) asAdded(k);  // and counts so
      {
        // A platform bitmap syncs as its size is read; a worker may be handing its picture over into it.
        const TQxPictureHold picture(*this);
        held += int64_t(CurrentBitmap()->Width()) * CurrentBitmap()->Height();
      }
      if (held > budget) {
        within = false;
        break;
      }
      if (damaged) break;
    }
    if (damaged && !refused) tell("The layers file is damaged or cut short");
    result = within && !refused && !damaged;
    if (result)
      aside.Keep(baseRead);
    else
      aside.Restore(self);
    if (!self) return false;
  }
  // The size read is told by the component that loaded the file: the view's own, unless a caller's did. A
  // load through that component asked during this road (held until it ends) writes the parameters on its
  // worker meanwhile, and they are its own from then on.
  // Kept whole meanwhile: another thread may be freeing it.
  if (FCallersLoads == 0 && !FLayers.empty() && FLayers[0]->Bitmap) {
    WithOwnIO([this](TQuillotIO& IO) {
      if (!IO.IsInsideIOThread() && IO.PendingWorkers() != 0) return;
      TIOParamsVals& p = *IO.Params;
      const TQxPictureHold picture(*this);
      p.Width = p.OriginalWidth = FLayers[0]->Bitmap->Width();
      p.Height = p.OriginalHeight = FLayers[0]->Bitmap->Height();
    });
  }
  UpdateView();
  return result;
}

int64_t TQuillotView::LoadPixelBudget() { return FLayersBudget >= 0 ? FLayersBudget : GetIO()->Params->MaxPixels; }

void TQuillotView::ProcLoadLayers(TStream* Stream) {
  TQxLayersBudget none(this, TQxLayersBudget::None);  // an undo snapshot of our own
  LoadLayersFromStream(Stream);
}

bool TQuillotView::LoadLayersFromFile(const std::string& FileName) {
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadLayersFromStream(&f);
}

void TQuillotView::SaveLayersToFile(const std::string& FileName, int32_t Compression) {
  if (!SettleBeforeSave()) throw Exception("The view was freed while the save waited for the loads asked before it");
  // Written beside the file and put in place whole: a save that fails midway leaves the old file as it was.
  WriteReplacing(FileName, [&](const std::string& To) {
    TFileStream f(To, fmCreate);
    WriteLayersToStream(&f, Compression);
    return true;
  });
}
