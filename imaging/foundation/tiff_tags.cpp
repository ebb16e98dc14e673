#include "imaging/foundation/tiff_tags.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <set>
#include <type_traits>

#include "imaging/foundation/helpers.h"
#include "imaging/foundation/qx_streams.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"

namespace {

TQxEXIFMakerNoteDeviceInfo Row(const char* Sig, size_t Len, uint8_t Base, uint8_t Kind, uint8_t Order) {
  TQxEXIFMakerNoteDeviceInfo d;
  d.Signature.assign(Sig, Len);
  d.OffsetBase = Base;
  d.HeaderKind = Kind;
  d.ByteOrder = Order;
  return d;
}

}  // namespace

const TQxEXIFMakerNoteDeviceInfo QxMakerNoteDevices[9] = {
    Row("", 0, 0, 0, 0),
    Row("SONY CAM \0\0\0", 12, 0, 0, 0),
    Row("SONY DSC \0\0\0", 12, 0, 0, 0),
    Row("Nikon\0\x02\x10\0\0", 10, 1, 1, 1),
    Row("QVC\0\0\0", 6, 0, 0, 3),
    Row("EPSON\0\x01\0", 8, 0, 0, 0),
    Row("Nikon\0\x01\0", 8, 0, 0, 0),
    Row("Panasonic\0\0\0", 12, 0, 0, 0),
    Row("FUJIFILM", 8, 1, 2, 2),
};

TQxTagsHandler::TQxTagsHandler() : FTagStream(std::make_unique<TMemoryStream>()) {}

TQxTagsHandler::~TQxTagsHandler() = default;

void TQxTagsHandler::Clear() {
  FEntries.clear();
  FEntryCount = 0;
  FRawNote.clear();
  FDevice = TQxEXIFMakerNoteDeviceInfo{};
  FTagStream->Clear();
}

void TQxTagsHandler::AssignFrom(const TQxTagsHandler& Source) {
  if (&Source == this) return;
  Clear();
  int64_t n = Source.FTagStream->Size();
  if (n > 0) FTagStream->WriteBuffer(Source.FTagStream->Memory(), n);
  IndexEntries();
  FRawNote = Source.FRawNote;
  FDevice = Source.FDevice;
}

void TQxTagsHandler::SetRawData(std::vector<uint8_t> Block) { FRawNote = std::move(Block); }

void TQxTagsHandler::IndexEntries() {
  FEntries.clear();
  FEntryCount = 0;
  int64_t size = FTagStream->Size();
  if (size < 2) return;
  const auto* p = static_cast<const uint8_t*>(FTagStream->Memory());
  uint16_t count = static_cast<uint16_t>(p[0] | (p[1] << 8));
  // The stream may be shorter than its count says: index only what it holds.
  int64_t fit = (size - 2) / 12;
  count = static_cast<uint16_t>(std::min<int64_t>(count, fit));
  FEntries.assign(p + 2, p + 2 + static_cast<size_t>(count) * 12);
  FEntryCount = count;
}

namespace {

uint32_t TypeSize(uint16_t Type) {
  switch (Type) {
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED and types past 12
  }
}

uint16_t Get16(const uint8_t* P, bool Le) { return Le ? uint16_t(P[0] | P[1] << 8) : uint16_t(P[0] << 8 | P[1]); }
uint32_t Get32(const uint8_t* P, bool Le) {
  return Le ? uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24
            : uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | uint32_t(P[3]);
}
void Put16(uint8_t* P, uint32_t V, bool Le) {
  P[Le ? 0 : 1] = uint8_t(V);
  P[Le ? 1 : 0] = uint8_t(V >> 8);
}
void Put32(uint8_t* P, uint32_t V, bool Le) {
  for (int i = 0; i < 4; ++i) P[Le ? i : 3 - i] = uint8_t(V >> (8 * i));
}

// Values of a type whose elements are 2, 4 or 8 bytes (two 4-byte halves), turned from one byte order to
// the other; bytes stay as they are.
void SwapElements(uint8_t* P, uint16_t Type, uint32_t Count) {
  const uint32_t size = TypeSize(Type);
  if (size == 1) return;
  const uint32_t unit = (Type == 5 || Type == 10) ? 4 : size;
  const uint64_t n = uint64_t(Count) * size / unit;
  for (uint64_t i = 0; i < n; ++i) std::reverse(P + i * unit, P + (i + 1) * unit);
}

}  // namespace

void TQxTagsHandler::IdentifyDevice() {
  FDevice = QxMakerNoteDevices[0];
  for (int r = 1; r < 9; ++r) {
    const std::string& sig = QxMakerNoteDevices[r].Signature;
    const size_t n = std::min(FRawNote.size(), sig.size());
    if (n > 0 && std::memcmp(FRawNote.data(), sig.data(), n) == 0) {
      FDevice = QxMakerNoteDevices[r];
      return;
    }
  }
}

void TQxTagsHandler::LoadFromStream(TStream& Stream, int64_t Size, bool LittleEndian) {
  const int64_t at = Stream.Position();
  std::vector<uint8_t> note(size_t(std::max<int64_t>(0, std::min(Size, Stream.Size() - at))));
  if (!note.empty() && Stream.Read(note.data(), int64_t(note.size())) != int64_t(note.size())) note.clear();
  LoadFromBuffer(note.data(), int64_t(note.size()), at, LittleEndian);
}

void TQxTagsHandler::LoadFromBuffer(const uint8_t* Data, int64_t Size, int64_t Position, bool LittleEndian) {
  Clear();
  if (!Data || Size <= 1) return;
  FRawNote.assign(Data, Data + Size);
  IdentifyDevice();
  const uint8_t* d = FRawNote.data();
  int64_t pos = int64_t(FDevice.Signature.size()), base = 0;
  if (FDevice.HeaderKind == 1) {
    if (pos + 8 > Size) return;
    base = pos;
    std::memcpy(FDevice.EmbeddedHeader, d + pos, 8);
    pos += 8;
  } else if (FDevice.HeaderKind == 2) {
    if (pos + 4 > Size) return;
    pos = pos + int64_t(Get32(d + pos, true)) - 8;
  }
  bool le = LittleEndian;
  switch (FDevice.ByteOrder) {
    case 1: le = FDevice.EmbeddedHeader[0] == 'I' && FDevice.EmbeddedHeader[1] == 'I'; break;
    case 2: le = true; break;
    case 3: le = false; break;
    default: break;
  }
  // A note that holds no readable directory keeps its raw bytes: it is written back as it came.
  if (pos < 0 || pos + 2 > Size) return;
  uint32_t n = Get16(d + pos, le);
  // A note in the other byte order than its EXIF block (as some writers leave it) shows by its count.
  if (FDevice.ByteOrder == 0 && (n > 256 || pos + 2 + int64_t(n) * 12 > Size)) {
    const uint32_t other = Get16(d + pos, !le);
    if (other <= 256 && pos + 2 + int64_t(other) * 12 <= Size) {
      le = !le;
      n = other;
    }
  }
  pos += 2;
  if (n > 256 || Size < int64_t(n) * 12 || pos + int64_t(n) * 12 > Size) return;
  std::vector<uint8_t> stream(2 + size_t(n) * 12);
  Put16(stream.data(), n, true);
  // The entries' data together holds no more than the note does: entries that point at one region (up to
  // 256 of them) would otherwise copy it once each. An entry whose data was copied already (the same bytes
  // read the same way) shares that copy; beyond the note's own size the data is dropped as if it lay outside.
  int64_t budget = Size;
  struct TCopied {
    int64_t Offset;
    uint64_t Bytes;
    uint32_t Unit;
    uint32_t Value;
  };
  std::vector<TCopied> copied;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t e[12];
    std::memcpy(e, d + pos + int64_t(i) * 12, 12);
    const uint16_t tag = Get16(e, le), type = Get16(e + 2, le);
    uint32_t count = Get32(e + 4, le), value = Get32(e + 8, le);
    const uint64_t bytes = uint64_t(count) * TypeSize(type);
    const size_t slot = 2 + size_t(i) * 12;
    Put16(stream.data() + slot, tag, true);
    Put16(stream.data() + slot + 2, type, true);
    if (bytes > 4) {
      // Where the data lies inside the note.
      const int64_t off = FDevice.OffsetBase == 0 ? int64_t(value) - Position : int64_t(value) + base;
      // How the bytes are turned: elements of this size are reversed when the note is big-endian.
      const uint32_t unit = le ? 1 : (type == 5 || type == 10) ? 4 : TypeSize(type);
      const auto same = std::find_if(copied.begin(), copied.end(), [&](const TCopied& C) {
        return C.Offset == off && C.Bytes == bytes && C.Unit == unit;
      });
      if (off < 0 || off >= Size || uint64_t(Size - off) < bytes) {
        count = value = 0;
      } else if (same != copied.end()) {
        value = same->Value;
      } else if (uint64_t(budget) < bytes) {
        count = value = 0;
      } else {
        budget -= int64_t(bytes);
        value = uint32_t(stream.size());
        stream.insert(stream.end(), d + off, d + off + bytes);
        SwapElements(stream.data() + value, le ? 0 : type, le ? 0 : count);
        copied.push_back({off, bytes, unit, value});
      }
      Put32(stream.data() + slot + 4, count, true);
      Put32(stream.data() + slot + 8, value, true);
    } else {
      uint8_t* out = stream.data() + slot;
      Put32(out + 4, count, true);
      // An inline value keeps its bytes; its elements turn little-endian.
      std::memcpy(out + 8, e + 8, 4);
      if (!le) SwapElements(out + 8, type, count);
    }
  }
  FTagStream->Clear();
  FTagStream->WriteBuffer(stream.data(), int64_t(stream.size()));
  IndexEntries();
}

int64_t TQxTagsHandler::SaveToStream(TStream& Stream) {
  const int64_t P = Stream.Position();
  const int64_t size = FTagStream->Size();
  const auto* ts = static_cast<const uint8_t*>(FTagStream->Memory());
  if (FEntryCount == 0 || size < 2) {
    if (FRawNote.empty() || FRawNote.size() > 65000) return 0;
    Stream.WriteBuffer(FRawNote.data(), int64_t(FRawNote.size()));
    return int64_t(FRawNote.size());
  }
  std::vector<uint8_t> out(FDevice.Signature.begin(), FDevice.Signature.end());
  bool le = true;
  int64_t ifdStart = int64_t(out.size());
  if (FDevice.HeaderKind == 1) {
    uint8_t h[8];
    std::memcpy(h, FDevice.EmbeddedHeader, 8);
    le = h[0] == 'I' && h[1] == 'I';
    Put32(h + 4, 8, le);
    out.insert(out.end(), h, h + 8);
    ifdStart = int64_t(out.size());
  } else if (FDevice.HeaderKind == 2) {
    // The reader's layout: a little-endian offset of the directory from the note's start follows the
    // signature; data offsets count from the note's start.
    const uint32_t ifd = uint32_t(out.size() + 4);
    uint8_t v[4];
    Put32(v, ifd, true);
    out.insert(out.end(), v, v + 4);
    ifdStart = int64_t(out.size());
  }
  const uint32_t n = FEntryCount;
  out.resize(size_t(ifdStart) + 2 + size_t(n) * 12 + 4, 0);
  Put16(out.data() + ifdStart, n, le);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = FEntries.data() + size_t(i) * 12;
    const uint16_t tag = Get16(e, true), type = Get16(e + 2, true);
    const uint32_t count = Get32(e + 4, true), value = Get32(e + 8, true);
    const uint64_t bytes = uint64_t(count) * TypeSize(type);
    uint8_t* slot = out.data() + ifdStart + 2 + size_t(i) * 12;
    Put16(slot, tag, le);
    Put16(slot + 2, type, le);
    Put32(slot + 4, count, le);
    if (bytes > 4) {
      if (out.size() > 65000 || bytes > 65000) return 0;
      const int64_t D = int64_t(out.size());
      if (uint64_t(size) >= uint64_t(value) + bytes) out.insert(out.end(), ts + value, ts + value + bytes);
      else out.resize(out.size() + size_t(bytes), 0);
      if (!le) SwapElements(out.data() + D, type, count);
      if (out.size() & 1) out.push_back(0);
      // Offset base 0 counts from the TIFF structure's start; base 1 from the embedded header, or from the
      // note's start for devices without one.
      int64_t where = D;
      if (FDevice.OffsetBase == 0) where = P + D;
      else if (FDevice.HeaderKind == 1) where = D - int64_t(FDevice.Signature.size());
      slot = out.data() + ifdStart + 2 + size_t(i) * 12;
      Put32(slot + 8, uint32_t(where), le);
    } else {
      std::memcpy(slot + 8, e + 8, 4);
      if (!le) SwapElements(slot + 8, type, count);
    }
  }
  if (out.size() > 65000) return 0;
  Stream.WriteBuffer(out.data(), int64_t(out.size()));
  return int64_t(out.size());
}

// ---------------------------------------------------------------- the page editor

namespace {

constexpr int kMaxSubDepth = 4;

// SubIFDs (330) and the raw-data directory of some cameras (33424) hold the full picture of files whose
// first page is only a preview: carried like the EXIF directories, or a rewrite would lose that picture.
bool IsSubDirectory(uint16_t Tag) {
  return Tag == 34665 || Tag == 34853 || Tag == 40965 || Tag == 330 || Tag == 33424;
}

// The page editor's type sizes: an IFD pointer (13) is four bytes, like a LONG.
uint32_t PageTypeSize(uint16_t Type) { return Type == 13 ? 4 : TypeSize(Type); }

uint64_t EntryBytes(const TQxTIFFEntry& E) { return uint64_t(E.Count) * PageTypeSize(E.Type); }

// Reads exactly Count bytes at Offset of a stream of Size bytes; false when the stream does not hold them.
bool ReadAt(TStream& S, int64_t Size, int64_t Offset, void* Buffer, int64_t Count) {
  if (Offset < 0 || Count < 0 || Offset > Size || Count > Size - Offset) return false;
  S.SetPosition(Offset);
  return Count == 0 || S.Read(Buffer, Count) == Count;
}

TQxTIFFEntry CopyOf(const TQxTIFFEntry& E);

std::unique_ptr<TQxTIFFIFD> CopyOfIFD(const TQxTIFFIFD& D) {
  auto c = std::make_unique<TQxTIFFIFD>();
  for (const auto& s : D.Entries) c->Entries.push_back(CopyOf(s));
  for (const auto& f : D.Chained) c->Chained.push_back(CopyOfIFD(*f));
  return c;
}

TQxTIFFEntry CopyOf(const TQxTIFFEntry& E) {
  TQxTIFFEntry c;
  c.Tag = E.Tag;
  c.Type = E.Type;
  c.Count = E.Count;
  std::memcpy(c.Value, E.Value, 4);
  c.Data = E.Data;
  c.Blocks = E.Blocks;
  for (const auto& d : E.Subs) c.Subs.push_back(CopyOfIFD(*d));
  return c;
}

void WriteAt(TStream& S, int64_t At, const void* Data, int64_t Count) {
  S.SetPosition(At);
  if (Count > 0) S.WriteBuffer(Data, Count);
}

void PadEven(TStream& S, int64_t& Pos) {
  if (Pos & 1) {
    const uint8_t z = 0;
    WriteAt(S, Pos, &z, 1);
    ++Pos;
  }
}

thread_local uint64_t EntriesLookedAt = 0;

// The entries of Tag in a directory sorted by tag, [first, last): a search of the sorted list.
std::pair<size_t, size_t> TagRange(const TQxTIFFIFD& IFD, uint16_t Tag) {
  const auto r = std::equal_range(IFD.Entries.begin(), IFD.Entries.end(), Tag, [](const auto& A, const auto& B) {
    if constexpr (std::is_same_v<std::decay_t<decltype(A)>, uint16_t>)
      return A < B.Tag;
    else
      return A.Tag < B;
  });
  for (size_t n = IFD.Entries.size(); n; n >>= 1) EntriesLookedAt += 2;
  return {size_t(r.first - IFD.Entries.begin()), size_t(r.second - IFD.Entries.begin())};
}

// Each offset of the entries of a data-offset tag, in order, with the length its partner states for it, as
// the reading loads them: the partner's entries give their values one after another, and an offsets entry
// those do not reach takes the first partner entry's value at its own index (files with one counts entry
// for several). Fn(entry index, value index, offset, stated length) returns false to stop. Every check of
// where data lies goes through here, so that it sees the pairs the reading and the rewrite use. A Fn taking
// a fifth argument learns whether any count stood for the offset (false: the stated length is a mere 0).
template <class F>
void EachOffset(const TQxTIFFHandler& H, const TQxTIFFIFD& IFD, uint16_t Tag, F&& Fn) {
  const auto [i0, i1] = TagRange(IFD, Tag);
  const auto [c0, c1] = TagRange(IFD, H.OffsetTagPair(Tag));
  EntriesLookedAt += (i1 - i0) + (c1 - c0);
  size_t c = c0;  // the next count is value v of entry c
  uint32_t v = 0;
  for (size_t i = i0; i < i1; ++i) {
    while (c < c1 && v >= IFD.Entries[c].Count) ++c, v = 0;
    const bool own = c < c1;
    for (uint32_t k = 0; k < IFD.Entries[i].Count; ++k) {
      int64_t stated = 0;
      bool counted = false;
      if (own) {
        while (c < c1 && v >= IFD.Entries[c].Count) ++c, v = 0;
        if (c < c1) stated = H.GetValue(IFD, int32_t(c), v++), counted = true;
      } else if (c0 < c1) {
        stated = H.GetValue(IFD, int32_t(c0), k);
        counted = k < IFD.Entries[c0].Count;
      }
      const int64_t off = H.GetValue(IFD, int32_t(i), k);
      if constexpr (std::is_invocable_v<F, size_t, uint32_t, int64_t, int64_t, bool>) {
        if (!Fn(i, k, off, stated, counted)) return;
      } else {
        if (!Fn(i, k, off, stated)) return;
      }
    }
  }
}

// The first interchange data of a directory sorted by tag: the first offset of the 513 entries and the
// length paired with it, the block a rewrite puts its strip into. False when no 513 entry has an offset.
bool FirstInterchange(const TQxTIFFHandler& H, const TQxTIFFIFD& IFD, int64_t& From, int64_t& Length) {
  bool found = false;
  EachOffset(H, IFD, 513, [&](size_t, uint32_t, int64_t Off, int64_t Stated) {
    From = Off, Length = Stated, found = true;
    return false;
  });
  return found;
}


// The bytes each uncompressed strip or tile holds, as readers size it by the picture's rows and samples;
// 0 when the data is compressed or its size cannot be told. Looked up once per directory, not per strip.
struct TPlainChunks {
  int64_t Bytes = 0, Rows = 0, Length = 0;  // per row (per tile when Rows is 0), rows per strip, rows
  TPlainChunks(const TQxTIFFHandler& H, const TQxTIFFIFD& IFD, uint16_t Tag) {
    auto value = [&](uint16_t T, int64_t Default) -> int64_t {
      const int32_t i = TQxTIFFHandler::FindTagInIFD(IFD, T);
      return i < 0 || IFD.Entries[size_t(i)].Count == 0 ? Default : H.GetValue(IFD, i, 0);
    };
    const int64_t W = value(256, 0), L = value(257, 0), Spp = value(277, 1), Bps = value(258, 1);
    if (value(259, 1) != 1 || W <= 0 || L <= 0 || Spp <= 0 || Bps <= 0) return;
    // Values of at most 32 bits multiplied by at most three: wide enough.
    const __int128 PerPixel = __int128(Bps) * (value(284, 1) == 2 ? 1 : Spp);
    __int128 B;
    if (Tag == 324) {
      const int64_t TW = value(322, 0), TL = value(323, 0);
      if (TW <= 0 || TL <= 0) return;
      B = (TW * PerPixel + 7) / 8 * TL;
    } else {
      Rows = value(278, L);
      if (Rows <= 0 || Rows > L) Rows = L;
      Length = L;
      B = (W * PerPixel + 7) / 8;
    }
    Bytes = B > INT64_MAX / (Rows ? Rows : 1) ? 0 : int64_t(B);
  }
  int64_t Of(uint32_t K) const {
    if (Rows == 0) return Bytes;
    const int64_t First = int64_t(K % uint64_t((Length + Rows - 1) / Rows)) * Rows;
    return Bytes * std::min(Rows, Length - First);
  }
};

// What WriteIFD gives a directory in its 16-bit count: its own entries and, for interchange data without
// strips, a strip offset and its byte count in place of the stale counts. The strip goes into the first
// block of the first 513 entry that has one; a block of no bytes has no scan to point at, and gets none.
bool AddsStrip(const TQxTIFFIFD& IFD) {
  bool strips = false, jpeg = false, first = true;
  for (const auto& e : IFD.Entries) {
    strips = strips || e.Tag == 273;
    if (e.Tag == 513 && !e.Blocks.empty() && first) {
      first = false;
      jpeg = !e.Blocks[0].empty();
    }
  }
  EntriesLookedAt += IFD.Entries.size();
  return jpeg && !strips;
}
size_t EntriesWritten(const TQxTIFFIFD& IFD) {
  if (!AddsStrip(IFD)) return IFD.Entries.size();
  const size_t stale = size_t(std::count_if(IFD.Entries.begin(), IFD.Entries.end(),
                                            [](const TQxTIFFEntry& E) { return E.Tag == 279; }));
  return IFD.Entries.size() + 2 - stale;
}

// True when every directory written for IFD (its sub-directories and their chains too) has room in its count.
bool FitsItsCount(const TQxTIFFIFD& IFD) {
  if (EntriesWritten(IFD) > 0xFFFF) return false;
  for (const auto& e : IFD.Entries)
    for (const auto& d : e.Subs) {
      if (!FitsItsCount(*d)) return false;
      for (const auto& f : d->Chained)
        if (!FitsItsCount(*f)) return false;
    }
  return true;
}

}  // namespace

TQxTIFFHandler::TQxTIFFHandler() = default;
TQxTIFFHandler::~TQxTIFFHandler() = default;

uint16_t TQxTIFFHandler::OffsetTagPair(uint16_t Tag) const {
  switch (Tag) {
    case 273: return 279;
    case 324: return 325;
    case 513: return 514;
    case 48320: return FVersion == 444 ? 48321 : 0;
    case 48322: return FVersion == 444 ? 48323 : 0;
    default: return 0;
  }
}

bool TQxTIFFHandler::LoadFromFile(const std::string& FileName) {
  try {
    TQxWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    return ReadFromStream(f);
  } catch (const std::exception&) {
    return false;
  }
}

bool TQxTIFFHandler::ReadFromStream(TStream& Stream) {
  ClearPages();
  FInPart = false;
  uint8_t h[8];
  if (Stream.Read(h, 8) != 8) return false;
  if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
  FBigEndian = h[0] == 'M';
  const bool le = !FBigEndian;
  FVersion = Get16(h + 2, le);
  int64_t at = Get32(h + 4, le);
  // The size is asked once: on a file each asking costs seeks, and a page may have a block per byte. The
  // editor never writes the stream it reads, so the size holds for the whole read.
  FStreamSize = Stream.Size();
  // Every directory is read once and the whole load is bounded by the file: overlapping strips or
  // directories that point back at each other cannot make a small file expand.
  FReadDirs.clear();
  FBudget = FStreamSize;
  FCredit = FStreamSize;
  FOverBudget = false;
  // The page chain first, as the loop below will walk it: pages come before anything that points at them.
  // It stops where that loop stops (a loop, a directory the file does not hold) or where the directories'
  // entries alone would take more than the file holds (the read then fails anyway).
  FPageDirs.clear();
  for (int64_t p = at, cost = 0; p > 0 && p < FStreamSize && FPageDirs.insert(p).second;) {
    uint8_t c[2], n[4];
    if (!ReadAt(Stream, FStreamSize, p, c, 2)) break;
    const int64_t len = 2 + 12 * int64_t(Get16(c, le));
    cost += len;
    if (cost > FStreamSize || !ReadAt(Stream, FStreamSize, p + len, n, 4)) break;
    p = Get32(n, le);
  }
  FChains.clear();
  while (at > 0 && at < FStreamSize) {
    auto page = std::make_unique<TQxTIFFIFD>();
    Stream.SetPosition(at);
    const size_t mark = FChains.size();
    if (!ReadIFD(Stream, *page, 0)) {
      FChains.resize(mark);
      break;
    }
    const int64_t next = Stream.Position();
    FPages.push_back(std::move(page));
    uint8_t n[4];
    if (!ReadAt(Stream, FStreamSize, next, n, 4)) break;
    at = Get32(n, le);
  }
  // The chains last, each directory of them read once like the rest; ones met while following them join
  // the end of the list. What they cannot afford only ends the chains, and the reading is marked partial:
  // the pages are read already.
  for (size_t k = 0; k < FChains.size() && !FOverBudget; ++k) {
    const TChainStart c = FChains[k];
    Stream.SetPosition(c.Field);
    ReadChained(Stream, *c.Head, c.Depth);
    if (FOverBudget) {
      FOverBudget = false;
      break;
    }
  }
  FChains.clear();
  FReadDirs.clear();
  FPageDirs.clear();
  if (FOverBudget) {
    ClearPages();
    return false;
  }
  return true;
}

bool TQxTIFFHandler::Spend(uint64_t Bytes) {
  if (FOverBudget || Bytes > uint64_t(FBudget)) {
    FOverBudget = true;
    return false;
  }
  FBudget -= int64_t(Bytes);
  return true;
}

// True when the page has strips and interchange data, and every strip lies inside that data; with
// OnlyItsTail, when it has one strip and that runs on to the end of the data (the strip a rewrite adds).
// The data is the first 513 offset with its paired length, and each strip takes its paired count: the
// block the rewrite puts its strip into, and the lengths the reading gives them. A strip of no bytes (as
// the reading holds it) lies anywhere and nowhere: a rewrite may place it at the data's start, and the
// next reading must judge the page as the first did.
bool TQxTIFFHandler::StripsInsideInterchange(const TQxTIFFIFD& IFD, bool OnlyItsTail) const {
  int64_t from = 0, len = 0;
  const auto [s0, s1] = TagRange(IFD, 273);
  // Interchange data of no bytes holds no strip.
  if (s0 == s1 || !FirstInterchange(*this, IFD, from, len) || len <= 0) return false;
  const int64_t to = from + len;
  uint64_t strips = 0;
  bool inside = true;
  EachOffset(*this, IFD, 273, [&](size_t, uint32_t, int64_t Off, int64_t Stated) {
    ++strips;
    if (OnlyItsTail) {
      inside = strips == 1 && Off >= from && Off + Stated == to;
    } else {
      const int64_t held = std::clamp<int64_t>(Stated, 0, std::max<int64_t>(0, FStreamSize - Off));
      inside = held == 0 || (Off >= from && Off + held <= to);
    }
    return inside;
  });
  return inside && (!OnlyItsTail || strips == 1);
}

// The bytes of the page's tiles when each lies inside its interchange data as read (the first 513 offset
// with its paired length, cut at the file's end) and no two overlap; 0 otherwise.
int64_t TQxTIFFHandler::TileBytesInsideInterchange(const TQxTIFFIFD& IFD, int64_t FileSize) const {
  int64_t from = 0, len = 0;
  if (!FirstInterchange(*this, IFD, from, len)) return 0;
  const int64_t to = std::min(FileSize, from + len);
  std::vector<std::pair<int64_t, int64_t>> spans;
  bool inside = true;
  EachOffset(*this, IFD, 324, [&](size_t, uint32_t, int64_t Off, int64_t Stated) {
    inside = Off >= from && Stated >= 0 && Off + Stated <= to;
    if (inside) spans.emplace_back(Off, Off + Stated);
    return inside;
  });
  if (!inside) return 0;
  std::sort(spans.begin(), spans.end());
  int64_t total = 0;
  for (size_t k = 0; k < spans.size(); ++k) {
    if (k > 0 && spans[k].first < spans[k - 1].second) return 0;
    total += spans[k].second - spans[k].first;
  }
  return total;
}

// Reads the directory at the stream's position; leaves the stream at its next-directory field.
bool TQxTIFFHandler::ReadIFD(TStream& Stream, TQxTIFFIFD& IFD, int Depth) {
  const bool le = !FBigEndian;
  const int64_t start = Stream.Position();
  if (!FReadDirs.insert(start).second) return false;
  uint8_t c[2];
  if (!ReadAt(Stream, FStreamSize, start, c, 2)) return false;
  const uint32_t count = Get16(c, le);
  std::vector<uint8_t> raw(size_t(count) * 12);
  if (!Spend(2 + raw.size()) || !ReadAt(Stream, FStreamSize, start + 2, raw.data(), int64_t(raw.size()))) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = raw.data() + size_t(i) * 12;
    TQxTIFFEntry e;
    e.Tag = Get16(r, le);
    e.Type = Get16(r + 2, le);
    e.Count = Get32(r + 4, le);
    std::memcpy(e.Value, r + 8, 4);
    const uint64_t bytes = EntryBytes(e);
    if (bytes > 4) {
      // Data as large as the file cannot be real: the rest of the directory is dropped with it, and the
      // reading is marked as partial, so that no rewrite takes the cut directory for the whole.
      if (bytes >= uint64_t(FStreamSize)) {
        FInPart = true;
        break;
      }
      if (!Spend(bytes)) return false;
      e.Data.resize(size_t(bytes));
      if (!ReadAt(Stream, FStreamSize, Get32(e.Value, le), e.Data.data(), int64_t(bytes))) continue;
    }
    if (IsSubDirectory(e.Tag) && e.Count >= 1) {
      // Too deep to follow, or pointers of a type no directory offset has: they could only be written back
      // as they stood, into nothing. The directories they name are left out, and the reading says so.
      const uint32_t unit = PageTypeSize(e.Type);
      if (Depth >= kMaxSubDepth || (unit != 2 && unit != 4)) {
        FInPart = true;
        continue;
      }
      const uint8_t* at = bytes <= 4 ? e.Value : e.Data.data();
      std::vector<uint8_t> kept;
      for (uint32_t k = 0; k < e.Count; ++k) {
        const uint8_t* p = at + size_t(k) * unit;
        const int64_t subAt = unit == 2 ? Get16(p, le) : Get32(p, le);
        // A second pointer to a directory already read (a loop or a shared copy) is dropped, and so is one
        // to a page: the page stays in the chain. The rewrite would lose what the pointer gave its
        // directory (a second page's EXIF directory shared with the first), so the reading is partial.
        if (FReadDirs.count(subAt) || FPageDirs.count(subAt)) {
          FInPart = true;
          continue;
        }
        auto sub = std::make_unique<TQxTIFFIFD>();
        Stream.SetPosition(subAt);
        const size_t mark = FChains.size();
        if (ReadIFD(Stream, *sub, Depth + 1)) {
          FChains.push_back({sub.get(), Stream.Position(), Depth + 1});
          e.Subs.push_back(std::move(sub));
          kept.insert(kept.end(), p, p + unit);
        } else {
          FChains.resize(mark);  // chains of a directory not kept
        }
        if (FOverBudget) return false;
      }
      // A pointer to no directory the file holds (past its end, say) is dropped: written back as it stood,
      // it would point into whatever the rewritten file holds there, and that file could then be refused.
      if (e.Subs.empty()) continue;
      // The entry keeps the offsets it was read with for those it carries, one for each directory; a write
      // gives new ones.
      e.Count = uint32_t(e.Subs.size());
      if (kept.size() <= 4) {
        std::memset(e.Value, 0, 4);
        std::memcpy(e.Value, kept.data(), kept.size());
        e.Data.clear();
      } else {
        e.Data = std::move(kept);
      }
    }
    IFD.Entries.push_back(std::move(e));
  }
  // Entries of one tag side by side, in the file's order among themselves: the passes below walk the
  // directory or search it, where a search per entry would cost the square of a directory that may hold
  // 65,535 strip entries.
  SortIFD(IFD);
  // An old-style JPEG page whose strips lie inside its interchange data (the scan of the same JPEG) keeps
  // that data only, and the strips go before any block is loaded: read twice, they would count twice
  // against the file's size. Strips outside it (interchange data of tables only) are the picture: kept.
  // Other pages with interchange data lose only the strip a rewrite gave them (the scan to the end of that
  // data), which the next rewrite gives them again; strips of their own are kept.
  const bool oldJpeg = GetTagValue(IFD, 259, 0) == 6;
  if (StripsInsideInterchange(IFD, !oldJpeg)) {
    EntriesLookedAt += IFD.Entries.size();
    IFD.Entries.erase(std::remove_if(IFD.Entries.begin(), IFD.Entries.end(),
                                     [oldJpeg](const TQxTIFFEntry& E) {
                                       return E.Tag == 273 || (oldJpeg && E.Tag >= 519 && E.Tag <= 521);
                                     }),
                      IFD.Entries.end());
  }
  // A tiled old-style JPEG page from an old scanner has its tiles as slices of the scan inside its
  // interchange data, so their bytes are read twice. Slices that do not overlap one another still read
  // each byte of the file at most twice: they are not charged again, or the page would be refused.
  // The credit is at most what this page's interchange block is charged below, and over the whole read at
  // most the file's size, so many pages pointing at the same bytes cannot make the read grow with their number.
  if (oldJpeg) {
    const int64_t credit = std::min(TileBytesInsideInterchange(IFD, FStreamSize), FCredit);
    FCredit -= credit;
    FBudget += credit;
  }
  // The data that offset tags point at, sized by their partners. The entries of a partner give their
  // counts one after another, and each offsets entry takes as many as it has offsets: a second entry of a
  // tag reads its own data with counts of its own, as the rewrite writes them. An entry the counts do not
  // reach takes the first counts entry's, as files with one counts entry for several entries have it.
  std::vector<uint16_t> recount;  // tags whose counts do not describe the blocks read
  EntriesLookedAt += IFD.Entries.size();
  for (size_t i = 0; i < IFD.Entries.size();) {
    const uint16_t tag = IFD.Entries[i].Tag;
    if (!OffsetTagPair(tag)) {
      ++i;
      continue;
    }
    // Not a structured binding: the walk's lambda captures the first index.
    const std::pair<size_t, size_t> own = TagRange(IFD, tag), counts = TagRange(IFD, OffsetTagPair(tag));
    const size_t i0 = own.first, i1 = own.second;
    bool exact = counts.first < counts.second, afforded = true;
    // Held aside until the tag's entries are all read: the walk reads their offsets as they stand.
    std::vector<std::vector<std::vector<uint8_t>>> blocks(i1 - i0);
    const TPlainChunks plain(*this, IFD, tag);
    uint32_t chunk = 0;
    EachOffset(*this, IFD, tag, [&](size_t E, uint32_t, int64_t Off, int64_t Stated, bool Counted) {
      // A strip, tile or interchange block no byte count stands for is held as no bytes: the rewrite would
      // drop its data. So would it a strip or tile held as empty, or shorter than its uncompressed
      // rows (stated so, or cut at the file's end), which readers take whole all the same: written back,
      // its count would say so.
      const bool pixels = tag == 273 || tag == 324;
      if (!Counted && (pixels || tag == 513)) FInPart = true;
      const int64_t len = std::clamp<int64_t>(Stated, 0, std::max<int64_t>(0, FStreamSize - Off));
      if (!Spend(uint64_t(len))) return afforded = false;
      std::vector<uint8_t> block(static_cast<size_t>(len));
      if (!ReadAt(Stream, FStreamSize, Off, block.data(), len)) block.clear();
      if (pixels && (block.empty() || int64_t(block.size()) < plain.Of(chunk))) FInPart = true;
      ++chunk;
      // Blocks cut at the file's end or unreadable are held shorter than their byte counts say.
      exact = exact && int64_t(block.size()) == Stated;
      blocks[E - i0].push_back(std::move(block));
      return true;
    });
    if (!afforded) return false;
    for (size_t j = i0; j < i1; ++j) {
      TQxTIFFEntry& e = IFD.Entries[j];
      e.Blocks = std::move(blocks[j - i0]);
      e.Type = 4;
      e.Data.clear();
    }
    if (!exact) recount.push_back(tag);
    i = i1;
  }
  // Where the counts do not describe the blocks, they follow the blocks, so that a rewritten file describes
  // the data it carries: one entry of the partner for all the tag's entries, in their order, in place of
  // every counts entry it had (one left behind would be read first next time). One entry per tag, not per
  // offsets entry: a directory read in full keeps within its count.
  if (!recount.empty()) {
    std::vector<TQxTIFFEntry> counts;
    for (uint16_t tag : recount) {
      const auto [o0, o1] = TagRange(IFD, tag);
      TQxTIFFEntry n;
      n.Tag = OffsetTagPair(tag);
      n.Type = 4;
      std::vector<uint8_t> v;
      for (size_t o = o0; o < o1; ++o)
        for (const auto& b : IFD.Entries[o].Blocks) {
          v.resize(v.size() + 4);
          Put32(v.data() + v.size() - 4, uint32_t(b.size()), !FBigEndian);
        }
      if (v.empty()) continue;
      n.Count = uint32_t(v.size() / 4);
      if (v.size() > 4)
        n.Data = std::move(v);
      else
        std::memcpy(n.Value, v.data(), 4);
      counts.push_back(std::move(n));
    }
    EntriesLookedAt += IFD.Entries.size();
    IFD.Entries.erase(std::remove_if(IFD.Entries.begin(), IFD.Entries.end(),
                                     [&counts](const TQxTIFFEntry& E) {
                                       return std::any_of(counts.begin(), counts.end(),
                                                          [&E](const TQxTIFFEntry& C) { return C.Tag == E.Tag; });
                                     }),
                      IFD.Entries.end());
    for (auto& n : counts) IFD.Entries.push_back(std::move(n));
    SortIFD(IFD);
  }
  Stream.SetPosition(start + 2 + int64_t(raw.size()));
  return true;
}

// The directories chained after a sub-directory just read (the stream at its next-directory field), under
// the same rules as every directory: each read once, never a page, within the budget.
void TQxTIFFHandler::ReadChained(TStream& Stream, TQxTIFFIFD& Head, int Depth) {
  const bool le = !FBigEndian;
  int64_t field = Stream.Position();
  for (;;) {
    uint8_t n[4];
    if (!ReadAt(Stream, FStreamSize, field, n, 4)) return;
    const int64_t at = Get32(n, le);
    if (at <= 0 || at >= FStreamSize) return;
    // A directory read already (shared with another chain or a page) is held there only: written back,
    // this chain would end before it.
    if (FReadDirs.count(at) || FPageDirs.count(at)) {
      FInPart = true;
      return;
    }
    // A stale link into other data ends the chain: it must not cost the file its reading.
    uint8_t c[2];
    if (!ReadAt(Stream, FStreamSize, at, c, 2) || at + 2 + int64_t(Get16(c, le)) * 12 + 4 > FStreamSize) return;
    auto next = std::make_unique<TQxTIFFIFD>();
    Stream.SetPosition(at);
    const size_t mark = FChains.size();
    // A directory the budget cannot take is left out, and the reading says so: written back without it,
    // the file would lose it.
    if (!ReadIFD(Stream, *next, Depth) || FOverBudget) {
      FChains.resize(mark);
      FInPart = true;
      return;
    }
    field = Stream.Position();
    Head.Chained.push_back(std::move(next));
  }
}

int32_t TQxTIFFHandler::FindTag(int32_t PageIndex, uint16_t Tag) const {
  if (PageIndex < 0 || PageIndex >= PageCount()) return -1;
  return FindTagInIFD(*FPages[size_t(PageIndex)], Tag);
}

uint64_t TQxTIFFHandler::EntriesSearched() { return EntriesLookedAt; }

int32_t TQxTIFFHandler::FindTagInIFD(const TQxTIFFIFD& IFD, uint16_t Tag) {
  for (size_t i = 0; i < IFD.Entries.size(); ++i)
    if (IFD.Entries[i].Tag == Tag) {
      EntriesLookedAt += i + 1;
      return int32_t(i);
    }
  EntriesLookedAt += IFD.Entries.size();
  return -1;
}

int64_t TQxTIFFHandler::GetValue(const TQxTIFFIFD& IFD, int32_t EntryIndex, uint32_t I) const {
  if (EntryIndex < 0 || size_t(EntryIndex) >= IFD.Entries.size()) return 0;
  const TQxTIFFEntry& e = IFD.Entries[size_t(EntryIndex)];
  if (I >= e.Count) return 0;
  const bool le = !FBigEndian;
  const uint32_t size = PageTypeSize(e.Type);
  const uint8_t* p = EntryBytes(e) <= 4 ? e.Value : (e.Data.size() >= uint64_t(I + 1) * size ? e.Data.data() : nullptr);
  if (!p) return 0;
  p += size_t(I) * size;
  switch (e.Type) {
    case 1:
    case 2:
    case 7: return p[0];
    case 6: return int8_t(p[0]);
    case 3:
    case 8: return Get16(p, le);
    case 4:
    case 9:
    case 13: return Get32(p, le);
    default: return 0;
  }
}

int64_t TQxTIFFHandler::GetTagValue(const TQxTIFFIFD& IFD, uint16_t Tag, uint32_t I) const {
  return GetValue(IFD, FindTagInIFD(IFD, Tag), I);
}

bool TQxTIFFHandler::SetTagValue(TQxTIFFIFD& IFD, uint16_t Tag, double Value, uint16_t Type) {
  // The range of each type, checked before any conversion (a double outside an integer's range has no
  // defined conversion).
  double lo, hi;
  switch (Type) {
    case 1: lo = 0, hi = 255; break;
    case 6: lo = -128, hi = 127; break;
    case 3: lo = 0, hi = 65535; break;
    case 8: lo = -32768, hi = 32767; break;
    case 4: lo = 0, hi = 4294967295.0; break;
    case 9: lo = -2147483648.0, hi = 2147483647.0; break;
    case 5: lo = 0, hi = 4294967295.0 / 10000; break;
    case 10: lo = -2147483648.0 / 10000, hi = 2147483647.0 / 10000; break;
    case 11: lo = -double(std::numeric_limits<float>::max()), hi = double(std::numeric_limits<float>::max()); break;
    case 12: lo = -std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::max(); break;
    case 2: {
      char t[32];
      std::snprintf(t, sizeof t, "%.15g", Value);
      return SetTagValue(IFD, Tag, std::string(t), Type);
    }
    default: return false;
  }
  if (!(Value >= lo && Value <= hi)) return false;
  DeleteTag(IFD, FindTagInIFD(IFD, Tag));
  const bool le = !FBigEndian;
  TQxTIFFEntry e;
  e.Tag = Tag;
  e.Type = Type;
  e.Count = 1;
  uint8_t b[8] = {0};
  switch (Type) {
    case 1: b[0] = uint8_t(Value); break;
    case 6: b[0] = uint8_t(int8_t(Value)); break;
    case 3: Put16(b, uint32_t(Value), le); break;
    case 8: Put16(b, uint32_t(uint16_t(int16_t(Value))), le); break;
    case 5: {
      const double v = std::trunc(Value * 10000);
      Put32(b, v > 4294967295.0 ? 0xFFFFFFFFu : uint32_t(v), le);
      Put32(b + 4, 10000, le);
      break;
    }
    case 10: {
      const double v = std::clamp(std::trunc(Value * 10000), -2147483648.0, 2147483647.0);
      Put32(b, uint32_t(int32_t(v)), le);
      Put32(b + 4, 10000, le);
      break;
    }
    case 11: {
      const float f = float(Value);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      Put32(b, u, le);
      break;
    }
    case 12: {
      uint64_t u;
      std::memcpy(&u, &Value, 8);
      Put32(b, uint32_t(le ? u : u >> 32), le);
      Put32(b + 4, uint32_t(le ? u >> 32 : u), le);
      break;
    }
    case 9: Put32(b, uint32_t(int32_t(Value)), le); break;
    default: Put32(b, uint32_t(Value), le); break;
  }
  if (TypeSize(Type) > 4)
    e.Data.assign(b, b + 8);
  else
    std::memcpy(e.Value, b, 4);
  IFD.Entries.push_back(std::move(e));
  return true;
}

bool TQxTIFFHandler::SetTagValue(TQxTIFFIFD& IFD, uint16_t Tag, const std::string& Text, uint16_t Type) {
  if (Type != 2) {
    const std::string t = QxTrimText(Text);
    char* end = nullptr;
    const double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    if (t.empty() || *end) return false;
    return SetTagValue(IFD, Tag, v, Type);
  }
  // The text up to its first NUL, then the terminator; count 1 and more than four bytes go out of line.
  const std::string text = Text.substr(0, Text.find('\0'));
  if (text.size() >= 0xFFFFFFFFu) return false;
  DeleteTag(IFD, FindTagInIFD(IFD, Tag));
  TQxTIFFEntry e;
  e.Tag = Tag;
  e.Type = 2;
  e.Count = uint32_t(text.size() + 1);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  if (bytes.size() > 4)
    e.Data = std::move(bytes);
  else
    std::memcpy(e.Value, bytes.data(), bytes.size());
  IFD.Entries.push_back(std::move(e));
  return true;
}

void TQxTIFFHandler::DeleteTag(TQxTIFFIFD& IFD, int32_t EntryIndex) {
  if (EntryIndex < 0 || size_t(EntryIndex) >= IFD.Entries.size()) return;
  IFD.Entries.erase(IFD.Entries.begin() + EntryIndex);
}

void TQxTIFFHandler::DeletePage(int32_t PageIndex) {
  if (PageIndex >= 0 && PageIndex < PageCount()) FPages.erase(FPages.begin() + PageIndex);
}

void TQxTIFFHandler::ClearPages() { FPages.clear(); }

void TQxTIFFHandler::SortIFD(TQxTIFFIFD& IFD) {
  std::stable_sort(IFD.Entries.begin(), IFD.Entries.end(),
                   [](const TQxTIFFEntry& A, const TQxTIFFEntry& B) { return A.Tag < B.Tag; });
}

void TQxTIFFHandler::CopyTag(int32_t SourcePage, int32_t SourceEntryIndex, const TQxTIFFHandler& Source,
                             int32_t DestPage) {
  if (SourcePage < 0 || SourcePage >= Source.PageCount() || DestPage < 0 || DestPage >= PageCount()) return;
  const TQxTIFFIFD& from = *Source.FPages[size_t(SourcePage)];
  if (SourceEntryIndex < 0 || size_t(SourceEntryIndex) >= from.Entries.size()) return;
  if (Source.FBigEndian != FBigEndian) return;
  TQxTIFFIFD& to = *FPages[size_t(DestPage)];
  const TQxTIFFEntry& e = from.Entries[size_t(SourceEntryIndex)];
  DeleteTag(to, FindTagInIFD(to, e.Tag));
  to.Entries.push_back(CopyOf(e));
}

int64_t TQxTIFFHandler::WriteIFD(TStream& Stream, TQxTIFFIFD& IFD, int64_t& DataPos) {
  const bool le = !FBigEndian;
  SortIFD(IFD);
  const int64_t start = DataPos;
  // An interchange-format JPEG without strip offsets gets one pointing at its scan: one entry, for the
  // first 513 that carries data, so that the directory holds exactly the entries it has room for.
  bool addStrip = AddsStrip(IFD);
  // Its byte count, the rest of that data from the scan on, goes with it in place of byte counts the page
  // kept from strips it no longer has (a stale count points past the data, and the file is then refused).
  // Being one strip, it is all the picture's rows.
  const bool stripCounts = addStrip;
  const int64_t rows = FindTagInIFD(IFD, 257) >= 0 ? GetTagValue(IFD, 257, 0) : -1;
  const bool oneStrip = addStrip && rows > 0 && rows <= 0xFFFFFFFF;
  const size_t n = EntriesWritten(IFD);
  DataPos = start + 2 + int64_t(n) * 12 + 4;
  struct TOut {
    uint16_t Tag, Type;
    uint32_t Count;
    uint8_t Value[4];
  };
  std::vector<TOut> out;
  // An entry's offsets: the one in its value, several in an array after the data written so far.
  auto putOffsets = [&](TOut& o, const std::vector<uint32_t>& where) {
    o.Count = uint32_t(where.size());
    if (where.size() == 1) {
      Put32(o.Value, where[0], le);
      return;
    }
    PadEven(Stream, DataPos);
    std::vector<uint8_t> arr(where.size() * 4);
    for (size_t k = 0; k < where.size(); ++k) Put32(arr.data() + 4 * k, where[k], le);
    Put32(o.Value, uint32_t(DataPos), le);
    WriteAt(Stream, DataPos, arr.data(), int64_t(arr.size()));
    DataPos += int64_t(arr.size());
  };
  for (TQxTIFFEntry& e : IFD.Entries) {
    if (stripCounts && e.Tag == 279) continue;
    TOut o{e.Tag, e.Type, e.Count, {0, 0, 0, 0}};
    if (e.Tag == 278 && oneStrip) {
      o.Type = e.Type == 3 && rows <= 0xFFFF ? 3 : 4;
      o.Count = 1;
      if (o.Type == 3)
        Put16(o.Value, uint32_t(rows), le);
      else
        Put32(o.Value, uint32_t(rows), le);
    } else if (!e.Subs.empty()) {
      std::vector<uint32_t> where;
      for (auto& d : e.Subs) {
        PadEven(Stream, DataPos);
        where.push_back(uint32_t(DataPos));
        int64_t field = WriteIFD(Stream, *d, DataPos);
        // Its chain follows, each directory's next field naming the one after it; the last keeps 0.
        for (auto& f : d->Chained) {
          PadEven(Stream, DataPos);
          uint8_t at[4];
          Put32(at, uint32_t(DataPos), le);
          WriteAt(Stream, field, at, 4);
          field = WriteIFD(Stream, *f, DataPos);
        }
      }
      o.Type = e.Type == 13 ? 13 : 4;
      putOffsets(o, where);
    } else if (OffsetTagPair(e.Tag) && !e.Blocks.empty()) {
      std::vector<uint32_t> where;
      for (const auto& b : e.Blocks) {
        where.push_back(uint32_t(DataPos));
        WriteAt(Stream, DataPos, b.data(), int64_t(b.size()));
        // One StripOffsets entry was reserved: it points into the first block.
        if (e.Tag == 513 && addStrip && where.size() == 1) {
          addStrip = false;
          size_t k = 0;
          while (k + 1 < b.size() && !(b[k] == 0xFF && b[k + 1] == 0xDA)) ++k;
          const size_t scan = k + 1 < b.size() ? k : b.size();
          TOut s{273, 4, 1, {0, 0, 0, 0}};
          Put32(s.Value, uint32_t(DataPos + int64_t(scan)), le);
          out.push_back(s);
          if (stripCounts) {
            TOut c{279, 4, 1, {0, 0, 0, 0}};
            Put32(c.Value, uint32_t(b.size() - scan), le);
            out.push_back(c);
          }
        }
        DataPos += int64_t(b.size());
      }
      o.Type = 4;
      putOffsets(o, where);
    } else if (EntryBytes(e) > 4) {
      PadEven(Stream, DataPos);
      Put32(o.Value, uint32_t(DataPos), le);
      WriteAt(Stream, DataPos, e.Data.data(), int64_t(e.Data.size()));
      DataPos += int64_t(e.Data.size());
    } else {
      std::memcpy(o.Value, e.Value, 4);
    }
    out.push_back(o);
  }
  std::stable_sort(out.begin(), out.end(), [](const TOut& A, const TOut& B) { return A.Tag < B.Tag; });
  std::vector<uint8_t> dir(2 + out.size() * 12 + 4, 0);
  Put16(dir.data(), uint32_t(out.size()), le);
  for (size_t k = 0; k < out.size(); ++k) {
    uint8_t* p = dir.data() + 2 + k * 12;
    Put16(p, out[k].Tag, le);
    Put16(p + 2, out[k].Type, le);
    Put32(p + 4, out[k].Count, le);
    std::memcpy(p + 8, out[k].Value, 4);
  }
  WriteAt(Stream, start, dir.data(), int64_t(dir.size()));
  return start + int64_t(dir.size()) - 4;
}

std::vector<TQxTIFFIFD*> TQxTIFFHandler::PagesToWrite(int32_t PageIndex) const {
  std::vector<TQxTIFFIFD*> pages;
  if (PageIndex >= 0 && PageIndex < PageCount())
    pages.push_back(FPages[size_t(PageIndex)].get());
  else
    for (auto& p : FPages) pages.push_back(p.get());
  // A count past 16 bits would be written cut, and the file read as other pages: refused before a byte is
  // written, so that a file rewritten in place is kept.
  for (const TQxTIFFIFD* p : pages)
    if (!FitsItsCount(*p)) return {};
  return pages;
}

bool TQxTIFFHandler::WriteStream(TStream& Stream, int32_t PageIndex) {
  const bool le = !FBigEndian;
  const int64_t base = Stream.Position();
  const std::vector<TQxTIFFIFD*> pages = PagesToWrite(PageIndex);
  // No page makes no TIFF: a header alone, written over a file read with no page, would be all that is left.
  if (pages.empty()) return false;
  uint8_t h[8] = {uint8_t(FBigEndian ? 'M' : 'I'), uint8_t(FBigEndian ? 'M' : 'I')};
  Put16(h + 2, FVersion, le);
  Put32(h + 4, uint32_t(base + 8), le);
  WriteAt(Stream, base, h, 8);
  int64_t pos = base + 8;
  for (size_t k = 0; k < pages.size(); ++k) {
    const int64_t nextField = WriteIFD(Stream, *pages[k], pos);
    PadEven(Stream, pos);
    // The next-directory field of this page: the next page's place, or 0 after the last.
    uint8_t next[4];
    Put32(next, k + 1 < pages.size() ? uint32_t(pos) : 0, le);
    WriteAt(Stream, nextField, next, 4);
  }
  Stream.SetPosition(pos);
  return true;
}

bool TQxTIFFHandler::WriteFile(const std::string& FileName, int32_t PageIndex) {
  if (PagesToWrite(PageIndex).empty()) return false;
  // Through a file beside it: the file a failed write was meant to replace (maybe the one read) stays whole.
  bool written = false;
  WriteReplacing(FileName, [&](const std::string& To) {
    TQxWideFileStream f(To, fmCreate);
    return written = WriteStream(f, PageIndex);
  });
  return written;
}
