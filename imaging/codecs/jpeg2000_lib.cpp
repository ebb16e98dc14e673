#include "imaging/codecs/jpeg2000_lib.h"

#include <openjpeg.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include "platform/base/parallel.h"
#include "platform/base/streams.h"
#include "platform/base/system.h"

// The library calls back into plain C functions; every C++ exception is caught inside them and turned
// into the library's own failure value, so nothing unwinds through its frames.
namespace {

void Quiet(const char*, void*) {}

std::atomic<int32_t> GThreads{0};

// Threads of the library's own for one codec.
int32_t CodecThreads() {
  const int32_t forced = GThreads.load();
  return forced > 0 ? forced : ProcessorCount();
}

// Tasks run at once through ParallelBands.
int32_t BandThreads() {
  const int32_t forced = GThreads.load();
  return forced > 0 ? forced : ParallelBandThreads();
}

struct CodecDeleter {
  void operator()(opj_codec_t* C) const { opj_destroy_codec(C); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* S) const { opj_stream_destroy(S); }
};
struct ImageDeleter {
  void operator()(opj_image_t* I) const { opj_image_destroy(I); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using StreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

void Silence(opj_codec_t* C) {
  opj_set_info_handler(C, Quiet, nullptr);
  opj_set_warning_handler(C, Quiet, nullptr);
  opj_set_error_handler(C, Quiet, nullptr);
}

// ---- reading straight from the caller's stream ----

struct ReadBridge {
  TStream* Stream;
  int64_t Base;  // caller's position at the start: the library's offset 0
  int64_t End;
};

OPJ_SIZE_T BridgeRead(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* B = static_cast<ReadBridge*>(User);
  try {
    const int64_t pos = B->Stream->Position();
    const int64_t avail = B->End - pos;
    if (avail <= 0) return static_cast<OPJ_SIZE_T>(-1);
    const int64_t want = std::min<int64_t>(avail, static_cast<int64_t>(std::min<OPJ_SIZE_T>(Count, INT64_MAX)));
    const int64_t got = B->Stream->Read(Buffer, want);
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
  } catch (...) {
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

OPJ_OFF_T BridgeSkip(OPJ_OFF_T Count, void* User) {
  auto* B = static_cast<ReadBridge*>(User);
  try {
    const int64_t pos = B->Stream->Position();
    const int64_t target = pos + Count;
    if (target < B->Base || target > B->End) {
      B->Stream->Seek(target < B->Base ? B->Base : B->End, TSeekOrigin::soBeginning);
      return -1;
    }
    B->Stream->Seek(target, TSeekOrigin::soBeginning);
    return Count;
  } catch (...) {
    return -1;
  }
}

OPJ_BOOL BridgeSeek(OPJ_OFF_T Offset, void* User) {
  auto* B = static_cast<ReadBridge*>(User);
  try {
    if (Offset < 0 || Offset > B->End - B->Base) return OPJ_FALSE;
    B->Stream->Seek(B->Base + Offset, TSeekOrigin::soBeginning);
    return OPJ_TRUE;
  } catch (...) {
    return OPJ_FALSE;
  }
}

// ---- writing into memory, handed to the caller's stream only when the whole encoding succeeded ----

struct WriteBridge {
  std::vector<uint8_t> Data;
  size_t Pos = 0;
};

OPJ_SIZE_T BridgeWrite(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* B = static_cast<WriteBridge*>(User);
  try {
    if (B->Pos + Count > B->Data.size()) B->Data.resize(B->Pos + Count);
    std::memcpy(B->Data.data() + B->Pos, Buffer, Count);
    B->Pos += Count;
    return Count;
  } catch (...) {
    return static_cast<OPJ_SIZE_T>(-1);
  }
}

OPJ_OFF_T BridgeWriteSkip(OPJ_OFF_T Count, void* User) {
  auto* B = static_cast<WriteBridge*>(User);
  const int64_t target = static_cast<int64_t>(B->Pos) + Count;
  if (target < 0) return -1;
  B->Pos = static_cast<size_t>(target);
  return Count;
}

OPJ_BOOL BridgeWriteSeek(OPJ_OFF_T Offset, void* User) {
  auto* B = static_cast<WriteBridge*>(User);
  if (Offset < 0) return OPJ_FALSE;
  B->Pos = static_cast<size_t>(Offset);
  return OPJ_TRUE;
}

int64_t CeilDiv(int64_t A, int64_t B) { return (A + B - 1) / B; }

int32_t ClampToInt(int64_t V) {
  return static_cast<int32_t>(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX));
}

// The image's size, colour space and components, without their samples.
bool ConvertImageShape(const opj_image_t& Src, TQxJ2kImage& Image) {
  if (Src.x1 <= Src.x0 || Src.y1 <= Src.y0 || Src.numcomps == 0 || !Src.comps) return false;
  const int64_t w = int64_t(Src.x1) - Src.x0, h = int64_t(Src.y1) - Src.y0;
  if (w > INT32_MAX || h > INT32_MAX) return false;
  Image.Width = static_cast<int32_t>(w);
  Image.Height = static_cast<int32_t>(h);
  switch (Src.color_space) {
    case OPJ_CLRSPC_GRAY: Image.ColorSpace = TQxJ2kColorSpace::Gray; break;
    case OPJ_CLRSPC_SRGB: Image.ColorSpace = TQxJ2kColorSpace::RGB; break;
    case OPJ_CLRSPC_SYCC: Image.ColorSpace = TQxJ2kColorSpace::YCbCr; break;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED: Image.ColorSpace = TQxJ2kColorSpace::Unknown; break;
    default: Image.ColorSpace = TQxJ2kColorSpace::Other; break;
  }
  Image.Components.clear();
  Image.Components.resize(Src.numcomps);
  int32_t colour = 0;
  for (OPJ_UINT32 i = 0; i < Src.numcomps; ++i) {
    const opj_image_comp_t& c = Src.comps[i];
    TQxJ2kComponent& d = Image.Components[i];
    if (c.w == 0 || c.h == 0 || c.w > INT32_MAX || c.h > INT32_MAX || c.dx == 0 || c.dy == 0) return false;
    d.Width = static_cast<int32_t>(c.w);
    d.Height = static_cast<int32_t>(c.h);
    d.Precision = static_cast<int32_t>(c.prec);
    d.Signed = c.sgnd != 0;
    d.HStep = ClampToInt(c.dx);
    d.VStep = ClampToInt(c.dy);
    d.Left = ClampToInt(int64_t(c.x0) * c.dx - Src.x0);
    d.Top = ClampToInt(int64_t(c.y0) * c.dy - Src.y0);
    d.Type = c.alpha ? QxJ2kTypeOpacity : colour++;
  }
  return true;
}

bool ConvertImage(const opj_image_t& Src, TQxJ2kImage& Image) {
  if (!ConvertImageShape(Src, Image)) return false;
  for (OPJ_UINT32 i = 0; i < Src.numcomps; ++i) {
    if (!Src.comps[i].data) return false;
    Image.Components[i].External = Src.comps[i].data;
  }
  return true;
}

// Zeroed memory for decoded samples, its pages taken in on every core: taking hundreds of megabytes of
// fresh pages in one thread costs more than decoding into them.
struct PageBlock {
  void* Data = nullptr;
  size_t Size = 0;
  explicit PageBlock(size_t Bytes) : Size(std::max<size_t>(Bytes, 1)) {
    Data = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Data == MAP_FAILED) throw std::bad_alloc();
    madvise(Data, Size, MADV_HUGEPAGE);
    constexpr size_t Chunk = size_t(2) << 20;
    const int32_t chunks = int32_t(std::min<size_t>((Size + Chunk - 1) / Chunk, INT32_MAX));
    ParallelBands(0, chunks, 1, [&](int32_t First, int32_t Last) {
      for (int32_t c = First; c < Last; ++c) {
        const size_t at = size_t(c) * Chunk;
        std::memset(static_cast<uint8_t*>(Data) + at, 0, std::min(Chunk, Size - at));
      }
    });
  }
  ~PageBlock() { munmap(Data, Size); }
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;
};

// True when the JP2 header at the stream's position holds a box that remaps the code stream's components
// (palette, component mapping, channel definition): the library applies those only when decoding whole.
bool RemapsComponents(TStream& S, int64_t Base, int64_t End) {
  auto box = [&](int64_t At, uint64_t& Length, uint32_t& Type, int64_t& Body) {
    uint8_t h[16];
    if (At + 8 > End) return false;
    S.Seek(At, TSeekOrigin::soBeginning);
    if (S.Read(h, 8) != 8) return false;
    Length = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    Type = uint32_t(h[4]) << 24 | uint32_t(h[5]) << 16 | uint32_t(h[6]) << 8 | h[7];
    Body = At + 8;
    if (Length == 1) {
      if (At + 16 > End || S.Read(h + 8, 8) != 8) return false;
      Length = 0;
      for (int i = 8; i < 16; ++i) Length = Length << 8 | h[i];
      Body = At + 16;
    } else if (Length == 0) {
      Length = uint64_t(End - At);
    }
    return Length >= uint64_t(Body - At) && Length <= uint64_t(End - At);
  };
  constexpr uint32_t Jp2h = 0x6A703268, Jp2c = 0x6A703263, Pclr = 0x70636C72, Cmap = 0x636D6170, Cdef = 0x63646566;
  uint64_t length = 0;
  uint32_t type = 0;
  int64_t body = 0;
  for (int64_t at = Base; box(at, length, type, body) && type != Jp2c; at += int64_t(length)) {
    if (type != Jp2h) continue;
    const int64_t end = at + int64_t(length);
    for (int64_t in = body; in < end && box(in, length, type, body); in += int64_t(length))
      if (type == Pclr || type == Cmap || type == Cdef) return true;
    return false;
  }
  // Unreadable boxes: the whole-picture road, which judges them itself.
  return true;
}

// Where the code stream lies: the stream from Base, or the contents of a JP2 file's code-stream box. False when
// no such box is reached.
bool CodestreamSpan(TStream& S, TQxJ2kContainer Container, int64_t Base, int64_t End, int64_t& Begin,
                    int64_t& Finish) {
  if (Container == TQxJ2kContainer::Codestream) {
    Begin = Base, Finish = End;
    return true;
  }
  for (int64_t at = Base; at + 8 <= End;) {
    uint8_t h[16];
    S.Seek(at, TSeekOrigin::soBeginning);
    if (S.Read(h, 8) != 8) return false;
    uint64_t length = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
    int64_t header = 8;
    if (length == 1) {
      if (at + 16 > End || S.Read(h + 8, 8) != 8) return false;
      length = 0;
      for (int i = 8; i < 16; ++i) length = length << 8 | h[i];
      header = 16;
    } else if (length == 0) {
      length = uint64_t(End - at);
    }
    if (length < uint64_t(header)) return false;
    if (std::memcmp(h + 4, "jp2c", 4) == 0) {
      // A code stream stated longer than the file holds what the file has.
      Begin = at + header, Finish = at + int64_t(std::min(length, uint64_t(End - at)));
      return true;
    }
    if (length > uint64_t(End - at)) return false;
    at += int64_t(length);
  }
  return false;
}

// What the library's header read holds for every tile: some kilobytes of its own and one more for each
// component.
constexpr int64_t HeaderPerTile = 10 << 10, HeaderPerTileComponent = 1 << 10;

// Tiles below this many pixels are decoded on one thread of their codec.
constexpr int64_t SmallTilePixels = 256 * 256;

// True when the code stream's size marker states a picture its bytes can hold, read before the library sees
// the header, which it answers with state for every tile and component: no more tiles than the bytes hold
// (every tile has at least one tile-part, a start-of-tile segment and a start-of-data marker of 14 bytes
// together), a header whose cost stays within a budget that grows with the bytes, and no more pixels than
// MaxPixels nor samples than the sample budget of Length allow.
bool HeaderFitsTheData(TStream& S, TQxJ2kContainer Container, int64_t Base, int64_t End, int64_t Length,
                       int64_t MaxPixels, int64_t& TilePixels) {
  int64_t begin = 0, finish = 0;
  if (!CodestreamSpan(S, Container, Base, End, begin, finish)) return false;
  const int64_t bytes = finish - begin;
  uint8_t head[6];
  S.Seek(begin, TSeekOrigin::soBeginning);
  if (bytes < 6 || S.Read(head, 6) != 6) return false;
  if (head[0] != 0xFF || head[1] != 0x4F || head[2] != 0xFF || head[3] != 0x51) return false;
  // The marker's length: 38 bytes and 3 for each component.
  const int64_t lsiz = int64_t(head[4]) << 8 | head[5];
  if (lsiz < 41 || 4 + lsiz > bytes) return false;
  std::vector<uint8_t> m(size_t(4 + lsiz));
  S.Seek(begin, TSeekOrigin::soBeginning);
  if (S.Read(m.data(), int64_t(m.size())) != int64_t(m.size())) return false;
  auto at = [&](int I) { return uint32_t(m[I]) << 24 | uint32_t(m[I + 1]) << 16 | uint32_t(m[I + 2]) << 8 | m[I + 3]; };
  const uint32_t xsiz = at(8), ysiz = at(12), xosiz = at(16), yosiz = at(20), xtsiz = at(24), ytsiz = at(28),
                 xtosiz = at(32), ytosiz = at(36);
  const int64_t comps = int64_t(m[40]) << 8 | m[41];
  if (comps == 0 || lsiz != 38 + 3 * comps) return false;
  if (xtsiz == 0 || ytsiz == 0 || xtosiz >= xsiz || ytosiz >= ysiz || xosiz >= xsiz || yosiz >= ysiz) return false;
  // Each factor is below 2^32: the product fits 64 unsigned bits.
  const uint64_t tiles = (uint64_t(xsiz - xtosiz) + xtsiz - 1) / xtsiz * ((uint64_t(ysiz - ytosiz) + ytsiz - 1) / ytsiz);
  if (tiles > uint64_t(bytes / 14)) return false;
  // Real files spend 26 bytes or more on a tile (a blank one at one resolution), some 500 header bytes for each
  // of their bytes; a crafted header states its tiles in 14 bytes each, or many components for each.
  constexpr int64_t HeaderFloor = 64 << 20, HeaderPerByte = 1 << 10;
  const int64_t budget = std::max<int64_t>(HeaderFloor, std::min<int64_t>(bytes, INT64_MAX / HeaderPerByte) * HeaderPerByte);
  if (tiles > uint64_t(budget / (HeaderPerTile + HeaderPerTileComponent * comps))) return false;
  // The picture and its samples, as the library will find them.
  const int64_t w = int64_t(xsiz) - xosiz, h = int64_t(ysiz) - yosiz;
  if (w > INT32_MAX || h > INT32_MAX || w * h > MaxPixels) return false;
  TilePixels = int64_t(std::min<uint32_t>(xtsiz, xsiz - xtosiz)) * std::min<uint32_t>(ytsiz, ysiz - ytosiz);
  const int64_t sampleBudget = QxJ2kSampleBudget(Length);
  int64_t samples = 0;
  for (int64_t i = 0; i < comps && samples <= sampleBudget; ++i) {
    const uint8_t dx = m[size_t(43 + 3 * i)], dy = m[size_t(44 + 3 * i)];
    if (dx == 0 || dy == 0) return false;
    samples += (CeilDiv(xsiz, dx) - CeilDiv(xosiz, dx)) * (CeilDiv(ysiz, dy) - CeilDiv(yosiz, dy));
  }
  return samples <= sampleBudget;
}

// Reading from bytes in memory, one position per reader.
struct MemoryBridge {
  const uint8_t* Data;
  int64_t Size, Pos;
};

OPJ_SIZE_T MemoryRead(void* Buffer, OPJ_SIZE_T Count, void* User) {
  auto* B = static_cast<MemoryBridge*>(User);
  const int64_t n = std::min<int64_t>(B->Size - B->Pos, int64_t(std::min<OPJ_SIZE_T>(Count, INT64_MAX)));
  if (n <= 0) return static_cast<OPJ_SIZE_T>(-1);
  std::memcpy(Buffer, B->Data + B->Pos, size_t(n));
  B->Pos += n;
  return OPJ_SIZE_T(n);
}

OPJ_OFF_T MemorySkip(OPJ_OFF_T Count, void* User) {
  auto* B = static_cast<MemoryBridge*>(User);
  const int64_t target = B->Pos + Count;
  B->Pos = std::clamp<int64_t>(target, 0, B->Size);
  return target == B->Pos ? Count : -1;
}

OPJ_BOOL MemorySeek(OPJ_OFF_T Offset, void* User) {
  auto* B = static_cast<MemoryBridge*>(User);
  if (Offset < 0 || Offset > B->Size) return OPJ_FALSE;
  B->Pos = Offset;
  return OPJ_TRUE;
}

// Where a picture of several tiles is decoded to, one tile at a time: the library's road for a whole
// picture of many tiles spends far longer putting the tiles together than decoding them.
struct TileTarget {
  int32_t W = 0, H = 0;  // at the decoded level
  int32_t Reduce = 0;
  OPJ_UINT32 FullW = 0, FullH = 0;
  std::vector<int32_t*> Planes;
  std::vector<uint8_t*> Planes8;  // set in place of Planes for a component held narrow
  std::vector<size_t> Bytes;  // the library's bytes a sample in a tile's data
  std::vector<bool> Signed;
};

// Decodes every tile the codec's stream still holds into Target; Expected is how many those are. For
// components on the image grid from its origin only.
bool DecodeTiles(opj_codec_t* Codec, opj_stream_t* Stream, const TileTarget& T, int32_t Expected) {
  const int64_t step = int64_t(1) << T.Reduce;
  const OPJ_UINT32 n = OPJ_UINT32(T.Planes.size());
  std::vector<bool> seen;
  int32_t left = Expected;
  std::vector<uint8_t> buf;
  for (;;) {
    OPJ_UINT32 index = 0, size = 0, comps = 0;
    OPJ_INT32 tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
    OPJ_BOOL more = OPJ_FALSE;
    if (!opj_read_tile_header(Codec, Stream, &index, &size, &tx0, &ty0, &tx1, &ty1, &comps, &more)) return false;
    if (!more) break;
    if (index >= seen.size()) seen.resize(size_t(index) + 1, false);
    if (seen[index] || left <= 0 || comps != n || tx0 < 0 || ty0 < 0 || tx1 <= tx0 || ty1 <= ty0 ||
        OPJ_UINT32(tx1) > T.FullW || OPJ_UINT32(ty1) > T.FullH)
      return false;
    const int32_t x0 = int32_t(CeilDiv(tx0, step)), y0 = int32_t(CeilDiv(ty0, step));
    const int32_t cols = int32_t(CeilDiv(tx1, step)) - x0, rows = int32_t(CeilDiv(ty1, step)) - y0;
    size_t expect = 0;
    for (OPJ_UINT32 i = 0; i < n; ++i) expect += size_t(cols) * size_t(rows) * T.Bytes[i];
    // A tile at the picture's right or bottom edge may shrink to no column or row at a reduced level: it is
    // read all the same and gives no samples.
    if (expect != size || cols < 0 || rows < 0) return false;
    buf.resize(std::max<size_t>(size, 1));
    if (!opj_decode_tile_data(Codec, index, buf.data(), size, Stream)) return false;
    seen[index] = true;
    --left;
    const uint8_t* p = buf.data();
    for (OPJ_UINT32 i = 0; i < n; ++i) {
      const bool sgnd = T.Signed[i];
      if (T.Planes8[i]) {
        for (int32_t r = 0; r < rows; ++r, p += size_t(cols))
          std::memcpy(T.Planes8[i] + size_t(y0 + r) * size_t(T.W) + size_t(x0), p, size_t(cols));
        continue;
      }
      for (int32_t r = 0; r < rows; ++r) {
        int32_t* d = T.Planes[i] + size_t(y0 + r) * size_t(T.W) + size_t(x0);
        if (T.Bytes[i] == 1) {
          if (sgnd)
            for (int32_t x = 0; x < cols; ++x) d[x] = int8_t(p[x]);
          else
            for (int32_t x = 0; x < cols; ++x) d[x] = p[x];
        } else if (T.Bytes[i] == 2) {
          if (sgnd)
            for (int32_t x = 0; x < cols; ++x) d[x] = reinterpret_cast<const int16_t*>(p)[x];
          else
            for (int32_t x = 0; x < cols; ++x) d[x] = reinterpret_cast<const uint16_t*>(p)[x];
        } else {
          std::memcpy(d, p, size_t(cols) * 4);
        }
        p += size_t(cols) * T.Bytes[i];
      }
    }
  }
  // Every sample was written by exactly one tile: each tile is counted once.
  return left == 0 && opj_end_decompress(Codec, Stream);
}

// Sets Image up for the picture of Header at Reduce levels down, its samples in one block of memory; with
// Narrow, components of 8 bits or fewer take one byte a sample.
bool PrepareTiledImage(const opj_image_t& Header, int32_t Reduce, bool Narrow, TQxJ2kImage& Image, TileTarget& T) {
  const int64_t step = int64_t(1) << Reduce;
  T.W = int32_t(CeilDiv(Header.x1, step)), T.H = int32_t(CeilDiv(Header.y1, step));
  T.Reduce = Reduce, T.FullW = Header.x1, T.FullH = Header.y1;
  const OPJ_UINT32 n = Header.numcomps;
  opj_image_t shape = Header;
  shape.x1 = static_cast<OPJ_UINT32>(T.W);
  shape.y1 = static_cast<OPJ_UINT32>(T.H);
  if (!ConvertImageShape(shape, Image)) return false;
  Image.FullWidth = int32_t(Header.x1), Image.FullHeight = int32_t(Header.y1);
  const size_t plane = size_t(T.W) * size_t(T.H);
  size_t total = 0;
  for (OPJ_UINT32 i = 0; i < n; ++i) {
    const TQxJ2kComponent& c = Image.Components[i];
    T.Bytes.push_back(c.Precision <= 8 ? 1 : c.Precision <= 16 ? 2 : 4);
    T.Signed.push_back(c.Signed);
    total += plane * (Narrow && T.Bytes[i] == 1 ? 1 : sizeof(int32_t));
  }
  auto block = std::make_shared<PageBlock>(total);
  // The int32 planes first, so that every one stays aligned.
  auto* base = static_cast<uint8_t*>(block->Data);
  for (int pass = 0; pass < 2; ++pass)
    for (OPJ_UINT32 i = 0; i < n; ++i) {
      TQxJ2kComponent& c = Image.Components[i];
      const bool narrow = Narrow && T.Bytes[i] == 1;
      if (narrow != (pass == 1)) continue;
      c.Width = T.W, c.Height = T.H, c.Left = c.Top = 0, c.HStep = c.VStep = 1;
      if (narrow) {
        c.External8 = base;
        base += plane;
      } else {
        c.External = reinterpret_cast<int32_t*>(base);
        base += plane * sizeof(int32_t);
      }
    }
  for (OPJ_UINT32 i = 0; i < n; ++i) {
    TQxJ2kComponent& c = Image.Components[i];
    T.Planes.push_back(const_cast<int32_t*>(c.External));
    T.Planes8.push_back(const_cast<uint8_t*>(c.External8));
  }
  Image.Keep = block;
  return true;
}

// Bands of tile rows decoded at once, each by a codec of its own reading the same bytes: the tiles of a
// preview's reduced level are small, and a single codec spends most of its time between them.
bool DecodeTileRowsAtOnce(const uint8_t* Data, int64_t Size, TQxJ2kContainer Container, const opj_codestream_info_v2_t& Grid,
                          const TileTarget& T, int32_t Bands, int32_t Threads) {
  std::atomic<bool> failed{false};
  ParallelBands(0, Bands, 1, [&](int32_t First, int32_t Last) {
    for (int32_t b = First; b < Last && !failed; ++b) {
      const int64_t r0 = int64_t(Grid.th) * b / Bands, r1 = int64_t(Grid.th) * (b + 1) / Bands;
      MemoryBridge bridge{Data, Size, 0};
      CodecPtr codec(opj_create_decompress(Container == TQxJ2kContainer::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
      StreamPtr stream(opj_stream_create(1 << 16, OPJ_TRUE));
      opj_dparameters_t params;
      opj_set_default_decoder_parameters(&params);
      opj_image_t* raw = nullptr;
      bool ok = codec && stream;
      if (ok) {
        Silence(codec.get());
        opj_stream_set_user_data(stream.get(), &bridge, nullptr);
        opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(Size));
        opj_stream_set_read_function(stream.get(), MemoryRead);
        opj_stream_set_skip_function(stream.get(), MemorySkip);
        opj_stream_set_seek_function(stream.get(), MemorySeek);
        ok = opj_setup_decoder(codec.get(), &params) && opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);
        // Fewer bands than cores: each band's blocks share the cores left over.
        if (ok && Threads > Bands) opj_codec_set_threads(codec.get(), Threads / Bands);
        ok = ok && opj_read_header(stream.get(), codec.get(), &raw);
      }
      ImagePtr img(raw);
      const int64_t y0 = std::max<int64_t>(0, int64_t(Grid.ty0) + r0 * Grid.tdy);
      const int64_t y1 = std::min<int64_t>(T.FullH, int64_t(Grid.ty0) + r1 * Grid.tdy);
      ok = ok && img && img->x1 == T.FullW && img->y1 == T.FullH && y1 > y0 &&
           (T.Reduce == 0 || opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(T.Reduce))) &&
           opj_set_decode_area(codec.get(), img.get(), 0, OPJ_INT32(y0), OPJ_INT32(T.FullW), OPJ_INT32(y1)) &&
           DecodeTiles(codec.get(), stream.get(), T, int32_t(int64_t(Grid.tw) * (r1 - r0)));
      if (!ok) failed = true;
    }
  });
  return !failed;
}

struct EncodeOptions {
  double Rate = 1.0;
  OPJ_PROG_ORDER Order = OPJ_PROG_UNKNOWN;
};

EncodeOptions ParseOptions(const std::string& Text) {
  EncodeOptions o;
  std::istringstream in(Text);
  std::string word;
  while (in >> word) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    if (key == "rate") {
      double v = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), v);
      if (r.ec == std::errc()) o.Rate = v;
    } else if (key == "prg") {
      if (value == "lrcp") o.Order = OPJ_LRCP;
      else if (value == "rlcp") o.Order = OPJ_RLCP;
      else if (value == "rpcl") o.Order = OPJ_RPCL;
      else if (value == "pcrl") o.Order = OPJ_PCRL;
      else if (value == "cprl") o.Order = OPJ_CPRL;
    }
  }
  return o;
}

}  // namespace

const int32_t* TQxJ2kComponent::Row(int32_t Y, int32_t* Scratch) const {
  if (!External8) return Data() + size_t(Y) * size_t(Width);
  const uint8_t* s = External8 + size_t(Y) * size_t(Width);
  if (Signed)
    for (int32_t x = 0; x < Width; ++x) Scratch[x] = int8_t(s[x]);
  else
    for (int32_t x = 0; x < Width; ++x) Scratch[x] = s[x];
  return Scratch;
}

int32_t TQxJ2kImage::ComponentByType(int32_t Type) const {
  for (size_t i = 0; i < Components.size(); ++i)
    if (Components[i].Type == Type) return static_cast<int32_t>(i);
  return -1;
}

void QxJ2kSetThreads(int32_t Threads) { GThreads.store(std::max(Threads, 0)); }

int64_t QxJ2kSampleBudget(int64_t StreamBytes) {
  // Even a blank picture costs a few bytes per tile and resolution; a stream promising thousands of samples
  // for each of its bytes is refused before the library allocates for them.
  constexpr int64_t Floor = int64_t(1) << 24, Ceiling = int64_t(1) << 31, PerByte = 4096;
  if (StreamBytes < 0) StreamBytes = 0;
  const int64_t byData = StreamBytes > Ceiling / PerByte ? Ceiling : StreamBytes * PerByte;
  return std::clamp(byData, Floor, Ceiling);
}

bool QxJ2kDecode(TStream& Stream, TQxJ2kContainer Container, TQxJ2kImage& Image, int64_t MaxPixels,
                 int32_t FitWidth, int32_t FitHeight, bool Narrow) {
  // A stream that cannot tell its size is taken into memory first: the library needs the length.
  std::unique_ptr<TMemoryStream> copy;
  TStream* src = &Stream;
  try {
    if (!Stream.SizeKnown()) {
      copy = std::make_unique<TMemoryStream>();
      std::vector<uint8_t> chunk(1 << 16);
      for (;;) {
        const int64_t got = Stream.Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (got <= 0) break;
        copy->WriteBuffer(chunk.data(), got);
      }
      copy->SetPosition(0);
      src = copy.get();
    }
  } catch (...) {
    return false;
  }

  ReadBridge bridge{src, 0, 0};
  try {
    bridge.Base = src->Position();
    bridge.End = src->Size();
  } catch (...) {
    return false;
  }
  if (bridge.End <= bridge.Base) return false;
  const int64_t length = bridge.End - bridge.Base;

  CodecPtr codec(opj_create_decompress(Container == TQxJ2kContainer::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return false;
  Silence(codec.get());
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  if (!opj_setup_decoder(codec.get(), &params)) return false;
  // A truncated stream is a failure, not a partly decoded picture.
  opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

  StreamPtr stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &bridge, nullptr);
  opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(length));
  opj_stream_set_read_function(stream.get(), BridgeRead);
  opj_stream_set_skip_function(stream.get(), BridgeSkip);
  opj_stream_set_seek_function(stream.get(), BridgeSeek);

  int64_t tilePixels = 0;
  try {
    const bool fits = HeaderFitsTheData(*src, Container, bridge.Base, bridge.End, length, MaxPixels, tilePixels);
    src->Seek(bridge.Base, TSeekOrigin::soBeginning);
    if (!fits) return false;
  } catch (...) {
    return false;
  }
  // Code blocks are decoded on every core where a tile holds enough of them; the threads of a codec meet
  // after every tile, which on small tiles costs more than it gains, so those are decoded on the caller's
  // thread alone. The library falls back to that where it has no threads.
  const int32_t codecThreads = tilePixels < SmallTilePixels ? 0 : CodecThreads();
  if (codecThreads > 0) opj_codec_set_threads(codec.get(), codecThreads);
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) {
    if (raw) opj_image_destroy(raw);
    return false;
  }
  ImagePtr img(raw);
  if (!img || img->numcomps == 0 || img->x1 <= img->x0 || img->y1 <= img->y0) return false;
  int64_t samples = 0;
  for (OPJ_UINT32 i = 0; i < img->numcomps; ++i) {
    const opj_image_comp_t& c = img->comps[i];
    if (c.dx == 0 || c.dy == 0) return false;
    const int64_t cw = CeilDiv(img->x1, c.dx) - CeilDiv(img->x0, c.dx);
    const int64_t ch = CeilDiv(img->y1, c.dy) - CeilDiv(img->y0, c.dy);
    samples += cw * ch;
  }
  const int64_t w = int64_t(img->x1) - img->x0, h = int64_t(img->y1) - img->y0;
  if (w > INT32_MAX || h > INT32_MAX || w * h > MaxPixels || samples > QxJ2kSampleBudget(length)) return false;

  // Levels left out for a preview: only for components on the image grid from its origin, where every
  // level's size is the full size halved and rounded up.
  int32_t reduce = 0;
  bool onGrid = FitWidth > 0 && FitHeight > 0 && img->x0 == 0 && img->y0 == 0;
  for (OPJ_UINT32 i = 0; onGrid && i < img->numcomps; ++i) onGrid = img->comps[i].dx == 1 && img->comps[i].dy == 1;
  if (onGrid) {
    int32_t levels = 0;
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
      levels = INT32_MAX;
      if (info->m_default_tile_info.tccp_info)
        for (OPJ_UINT32 i = 0; i < info->nbcomps; ++i)
          levels = std::min<int32_t>(levels, int32_t(info->m_default_tile_info.tccp_info[i].numresolutions) - 1);
      else
        levels = 0;
      opj_destroy_cstr_info(&info);
    }
    while (reduce < levels && CeilDiv(w, int64_t(1) << (reduce + 1)) >= FitWidth &&
           CeilDiv(h, int64_t(1) << (reduce + 1)) >= FitHeight)
      ++reduce;
    if (reduce > 0 && !opj_set_decoded_resolution_factor(codec.get(), OPJ_UINT32(reduce))) reduce = 0;
  }

  int32_t tiles = 1;
  opj_codestream_info_v2_t grid{};
  if (opj_codestream_info_v2_t* info = opj_get_cstr_info(codec.get())) {
    tiles = int32_t(std::min<int64_t>(int64_t(info->tw) * info->th, INT32_MAX));
    grid.tx0 = info->tx0, grid.ty0 = info->ty0, grid.tdx = info->tdx, grid.tdy = info->tdy;
    grid.tw = info->tw, grid.th = info->th;
    opj_destroy_cstr_info(&info);
  }
  bool byTiles = tiles > 1 && img->x0 == 0 && img->y0 == 0;
  for (OPJ_UINT32 i = 0; byTiles && i < img->numcomps; ++i) byTiles = img->comps[i].dx == 1 && img->comps[i].dy == 1;
  if (byTiles && Container == TQxJ2kContainer::JP2) {
    try {
      const int64_t at = src->Position();
      byTiles = !RemapsComponents(*src, bridge.Base, bridge.End);
      src->Seek(at, TSeekOrigin::soBeginning);
    } catch (...) {
      return false;
    }
  }
  if (byTiles) {
    try {
      TileTarget target;
      if (!PrepareTiledImage(*img, reduce, Narrow, Image, target)) return false;
      // Every band's codec holds the whole header again, and while it decodes about as much once more for every
      // tile and component: bands are added only while those copies stay within a budget, so that the cores
      // never multiply a header's cost. The budget is half of what the library's own tools hold for the
      // samples (32 bits each), so that the copies, our samples and the bitmap they become never take more than
      // those tools would for the whole picture, and never below a floor for small pictures.
      constexpr int64_t CopiesFloor = 16 << 20;
      const int64_t header = int64_t(tiles) * (HeaderPerTile + HeaderPerTileComponent * int64_t(img->numcomps));
      const int64_t held = int64_t(target.W) * target.H * int64_t(target.Planes.size()) * int64_t(sizeof(int32_t));
      const int64_t copies = std::max(CopiesFloor, held / 2);
      const int32_t bands = int32_t(std::min<int64_t>({BandThreads(), grid.th, 1 + copies / (2 * header)}));
      if (bands <= 1 || grid.tdy == 0) return DecodeTiles(codec.get(), stream.get(), target, tiles);
      // The bands read the header themselves.
      codec.reset();
      stream.reset();
      // Every band's codec reads the bytes from memory.
      std::vector<uint8_t> copy;
      const uint8_t* data = nullptr;
      if (auto* m = dynamic_cast<TCustomMemoryStream*>(src); m && m->Memory()) {
        data = static_cast<const uint8_t*>(m->Memory()) + bridge.Base;
      } else {
        copy.resize(size_t(length));
        src->Seek(bridge.Base, TSeekOrigin::soBeginning);
        for (int64_t got = 0, n = 0; got < length; got += n)
          if ((n = src->Read(copy.data() + got, length - got)) <= 0) return false;
        data = copy.data();
      }
      return DecodeTileRowsAtOnce(data, length, Container, grid, target, bands, codecThreads);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  if (!opj_decode(codec.get(), stream.get(), img.get())) return false;
  if (!opj_end_decompress(codec.get(), stream.get())) return false;
  // A palette may have widened the picture after the check above.
  samples = 0;
  for (OPJ_UINT32 i = 0; i < img->numcomps; ++i) samples += int64_t(img->comps[i].w) * img->comps[i].h;
  if (samples > QxJ2kSampleBudget(length)) return false;
  try {
    if (!ConvertImage(*img, Image)) return false;
    Image.FullWidth = Image.Width, Image.FullHeight = Image.Height;
    if (reduce > 0) {
      Image.Width = Image.Components[0].Width, Image.Height = Image.Components[0].Height;
      for (TQxJ2kComponent& c : Image.Components)
        if (c.Width != Image.Width || c.Height != Image.Height) return false;
    }
    Image.Keep = std::shared_ptr<opj_image_t>(img.release(), ImageDeleter());
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

// What every codec of one encoding shares.
struct EncodeSetup {
  int32_t Width = 0, Height = 0;
  OPJ_COLOR_SPACE Space = OPJ_CLRSPC_UNSPECIFIED;
  std::vector<opj_image_cmptparm_t> Parms;  // at the picture's size and origin
  std::vector<OPJ_UINT32> Alpha;
  std::vector<size_t> SampleBytes;  // the library's own sample sizes for a tile's data
  opj_cparameters_t Params;
  int32_t TileW = 0, TileH = 0;
  // The most a tile holds of the picture: a tile may be larger than a short or narrow picture.
  int32_t TileCols = 0, BandRows = 0;
};

// The shape of the region (X, Y, W, H) of the picture, without samples.
ImagePtr RegionImage(const EncodeSetup& S, int32_t X, int32_t Y, int32_t W, int32_t H) {
  std::vector<opj_image_cmptparm_t> parms = S.Parms;
  for (opj_image_cmptparm_t& p : parms) {
    p.x0 = static_cast<OPJ_UINT32>(X);
    p.y0 = static_cast<OPJ_UINT32>(Y);
    p.w = static_cast<OPJ_UINT32>(W);
    p.h = static_cast<OPJ_UINT32>(H);
  }
  ImagePtr img(opj_image_tile_create(static_cast<OPJ_UINT32>(parms.size()), parms.data(), S.Space));
  if (!img) return img;
  img->x0 = static_cast<OPJ_UINT32>(X);
  img->y0 = static_cast<OPJ_UINT32>(Y);
  img->x1 = static_cast<OPJ_UINT32>(X + W);
  img->y1 = static_cast<OPJ_UINT32>(Y + H);
  for (size_t i = 0; i < parms.size(); ++i) img->comps[i].alpha = S.Alpha[i];
  return img;
}

CodecPtr StartCodec(const EncodeSetup& S, opj_cparameters_t Params, opj_image_t* Img, TQxJ2kContainer Container,
                    int32_t Threads, opj_stream_t* Stream) {
  CodecPtr codec(opj_create_compress(Container == TQxJ2kContainer::JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return codec;
  Silence(codec.get());
  if (!opj_setup_encoder(codec.get(), &Params, Img) || (Threads > 1 && !opj_codec_set_threads(codec.get(), Threads)) ||
      !opj_start_compress(codec.get(), Img, Stream))
    codec.reset();
  return codec;
}

StreamPtr WriteStream(WriteBridge& Out) {
  StreamPtr stream(opj_stream_create(1 << 20, OPJ_FALSE));
  if (!stream) return stream;
  opj_stream_set_user_data(stream.get(), &Out, nullptr);
  opj_stream_set_write_function(stream.get(), BridgeWrite);
  opj_stream_set_skip_function(stream.get(), BridgeWriteSkip);
  opj_stream_set_seek_function(stream.get(), BridgeWriteSeek);
  return stream;
}

// Copies rows x columns of every component from the band planes (Width samples a row) into Tile, in the
// library's layout: component after component, row after row. Returns the bytes written.
size_t CopyTile(const EncodeSetup& S, const std::vector<std::vector<uint8_t>>& Band, int32_t X, int32_t Cols,
                int32_t Rows, uint8_t* Tile) {
  uint8_t* d = Tile;
  for (size_t i = 0; i < Band.size(); ++i) {
    const size_t bytes = S.SampleBytes[i], rowBytes = size_t(Cols) * bytes;
    const uint8_t* s = Band[i].data() + size_t(X) * bytes;
    for (int32_t r = 0; r < Rows; ++r, d += rowBytes, s += size_t(S.Width) * bytes) std::memcpy(d, s, rowBytes);
  }
  return size_t(d - Tile);
}

uint32_t Get32(const uint8_t* P) { return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3]; }
void Put32(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V >> 24), P[1] = uint8_t(V >> 16), P[2] = uint8_t(V >> 8), P[3] = uint8_t(V);
}

// The tile-parts of a code stream of one tile, numbered Index: everything between the main header and the
// end marker. False when the stream is not laid out as the library writes it.
bool TileParts(const std::vector<uint8_t>& Cs, uint32_t Index, std::vector<uint8_t>& Parts) {
  const size_t n = Cs.size();
  if (n < 4 || Cs[0] != 0xFF || Cs[1] != 0x4F) return false;
  size_t at = 2;
  // Main header segments up to the first tile-part.
  while (at + 4 <= n && !(Cs[at] == 0xFF && Cs[at + 1] == 0x90)) {
    if (Cs[at] != 0xFF) return false;
    at += 2 + (size_t(Cs[at + 2]) << 8 | Cs[at + 3]);
  }
  const size_t first = at;
  while (at + 12 <= n && Cs[at] == 0xFF && Cs[at + 1] == 0x90) {
    const uint32_t length = Get32(&Cs[at + 6]);
    if (length < 14 || at + length > n) return false;
    at += length;
  }
  if (at + 2 != n || Cs[at] != 0xFF || Cs[at + 1] != 0xD9 || at == first || Index > 0xFFFF) return false;
  Parts.assign(Cs.begin() + std::ptrdiff_t(first), Cs.begin() + std::ptrdiff_t(at));
  for (size_t p = 0; p < Parts.size(); p += Get32(&Parts[p + 6])) {
    Parts[p + 4] = uint8_t(Index >> 8);
    Parts[p + 5] = uint8_t(Index);
  }
  return true;
}

// Where the code stream lies in what a codec wrote: the whole of it, or the contents of the JP2 file's
// code-stream box. Box is where that box starts (or npos).
bool FindCodestream(const std::vector<uint8_t>& Data, TQxJ2kContainer Container, size_t& Begin, size_t& End,
                    size_t& Box) {
  Box = std::string::npos;
  if (Container == TQxJ2kContainer::Codestream) {
    Begin = 0, End = Data.size();
    return true;
  }
  size_t at = 0;
  while (at + 8 <= Data.size()) {
    uint64_t length = Get32(&Data[at]);
    size_t header = 8;
    if (length == 1) {
      if (at + 16 > Data.size()) return false;
      length = uint64_t(Get32(&Data[at + 8])) << 32 | Get32(&Data[at + 12]);
      header = 16;
    } else if (length == 0) {
      length = Data.size() - at;
    }
    if (length < header || length > Data.size() - at) return false;
    if (std::memcmp(&Data[at + 4], "jp2c", 4) == 0) {
      if (header != 8) return false;
      Box = at, Begin = at + header, End = at + size_t(length);
      return true;
    }
    at += size_t(length);
  }
  return false;
}

// Whether every sample of a band of Count samples a plane lies in its component's range. The library takes
// the low bits of anything wider and codes a value the component cannot hold, which reads back as another.
bool BandFits(const EncodeSetup& S, uint8_t* const* Planes, size_t Count) {
  auto fits = [Count](const auto* V, uint32_t Prec, bool Signed) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(V)>>;
    // Signed samples come sign-extended: moved up by half the range, those in range fill the low bits only.
    const T half = Signed ? T(1u << (Prec - 1)) : T(0);
    unsigned any = 0;
    for (size_t k = 0; k < Count; ++k) any |= T(V[k] + half);
    return any >> Prec == 0;
  };
  for (size_t i = 0; i < S.Parms.size(); ++i) {
    const uint32_t prec = S.Parms[i].prec;
    const bool sgnd = S.Parms[i].sgnd != 0;
    if (prec == 8 || prec == 16) continue;  // every byte or word is a sample of the full depth
    if (!(prec < 8 ? fits(Planes[i], prec, sgnd) : fits(reinterpret_cast<const uint16_t*>(Planes[i]), prec, sgnd)))
      return false;
  }
  return true;
}

// A started codec of the whole picture, writing into Out.
struct WholeCodec {
  ImagePtr Img;
  StreamPtr Stream;
  CodecPtr Codec;
  WholeCodec(const EncodeSetup& S, TQxJ2kContainer Container, int32_t Threads, WriteBridge& Out)
      : Img(RegionImage(S, 0, 0, S.Width, S.Height)), Stream(WriteStream(Out)) {
    if (Img && Stream) Codec = StartCodec(S, S.Params, Img.get(), Container, Threads, Stream.get());
  }
};

// One codec for the whole picture, its tiles coded in turn; the library's threads share each tile's blocks.
bool EncodeInTurn(const EncodeSetup& S, const TQxJ2kEncodeSource& Source, TQxJ2kContainer Container,
                  WriteBridge& Out) {
  const int32_t W = S.Width, H = S.Height;
  WholeCodec whole(S, Container, CodecThreads(), Out);
  if (!whole.Codec) return false;
  std::vector<std::vector<uint8_t>> band(S.Parms.size());
  std::vector<uint8_t*> planes(band.size());
  size_t tileBytes = 0;
  for (size_t i = 0; i < band.size(); ++i) {
    band[i].resize(size_t(W) * size_t(S.BandRows) * S.SampleBytes[i]);
    planes[i] = band[i].data();
    tileBytes += size_t(S.TileCols) * size_t(S.BandRows) * S.SampleBytes[i];
  }
  std::vector<uint8_t> tile(tileBytes);
  OPJ_UINT32 index = 0;
  for (int32_t y0 = 0; y0 < H; y0 += S.TileH) {
    const int32_t rows = std::min(S.TileH, H - y0);
    Source.Fill(y0, rows, planes.data());
    if (!BandFits(S, planes.data(), size_t(rows) * size_t(W))) return false;
    for (int32_t x0 = 0; x0 < W; x0 += S.TileW) {
      const size_t bytes = CopyTile(S, band, x0, std::min(S.TileW, W - x0), rows, tile.data());
      if (!opj_write_tile(whole.Codec.get(), index++, tile.data(), static_cast<OPJ_UINT32>(bytes),
                          whole.Stream.get()))
        return false;
    }
    if (Source.Coded) Source.Coded(y0 + rows);
  }
  return opj_end_compress(whole.Codec.get(), whole.Stream.get());
}

// Every tile coded at once by a codec of its own on every core, the tile-parts put in order behind the
// container and main header of a codec of the whole picture that codes no tile. The tiles come out as
// the whole picture's codec would code them: the same parameters on the same grid.
bool EncodeTilesAtOnce(const EncodeSetup& S, const TQxJ2kEncodeSource& Source, TQxJ2kContainer Container,
                       WriteBridge& Out) {
  const int32_t W = S.Width, H = S.Height;
  {
    WholeCodec whole(S, Container, 1, Out);
    if (!whole.Codec || !opj_end_compress(whole.Codec.get(), whole.Stream.get())) return false;
  }
  size_t begin = 0, end = 0, box = 0;
  if (!FindCodestream(Out.Data, Container, begin, end, box) || end - begin < 4 || Out.Data[end - 2] != 0xFF ||
      Out.Data[end - 1] != 0xD9)
    return false;
  const std::vector<uint8_t> tail(Out.Data.begin() + std::ptrdiff_t(end), Out.Data.end());
  Out.Data.resize(end - 2);

  const int32_t across = int32_t(CeilDiv(W, S.TileW)), down = int32_t(CeilDiv(H, S.TileH));
  size_t bandBytes = 0, tileBytes = 0;
  for (size_t b : S.SampleBytes) {
    bandBytes += size_t(W) * size_t(S.BandRows) * b;
    tileBytes += size_t(S.TileCols) * size_t(S.BandRows) * b;
  }
  // Bands in hand at once: enough tiles that every core has the next one ready while the oldest band's
  // last tiles finish, within a memory budget.
  const int32_t threads = std::clamp(CodecThreads(), 1, 16);
  constexpr size_t Budget = size_t(256) << 20;
  const int32_t window = std::clamp<int32_t>(
      std::max<int32_t>(2, int32_t(CeilDiv(4 * threads, across))), 1,
      int32_t(std::clamp<size_t>(Budget / bandBytes, 1, size_t(down))));

  struct Shared {
    std::mutex Lock;
    std::condition_variable Work, Done;
    std::deque<std::pair<int32_t, int32_t>> Jobs;  // band, tile column
    std::vector<int32_t> Left;                     // tiles of each band not yet coded
    bool Failed = false, Quit = false;
  } sh;
  sh.Left.assign(size_t(down), 0);
  std::vector<std::vector<std::vector<uint8_t>>> bands(size_t(window), std::vector<std::vector<uint8_t>>(S.Parms.size()));
  for (auto& band : bands)
    for (size_t i = 0; i < band.size(); ++i) band[i].resize(size_t(W) * size_t(S.BandRows) * S.SampleBytes[i]);
  std::vector<std::vector<uint8_t>> parts(size_t(window) * size_t(across));

  // Fewer tiles than cores: each tile's blocks share the cores left over.
  const int32_t codecThreads = std::max(1, threads / std::min(threads, down * across));
  // Codes the tile in its own code stream on the tile's own grid position and keeps its tile-parts.
  auto codeTile = [&](int32_t Band, int32_t Tx, std::vector<uint8_t>& Tile) {
    const int32_t x0 = Tx * S.TileW, y0 = Band * S.TileH;
    const int32_t cols = std::min(S.TileW, W - x0), rows = std::min(S.TileH, H - y0);
    opj_cparameters_t cp = S.Params;
    cp.cp_tx0 = x0;
    cp.cp_ty0 = y0;
    WriteBridge cs;
    ImagePtr img = RegionImage(S, x0, y0, cols, rows);
    StreamPtr stream = WriteStream(cs);
    if (!img || !stream) return false;
    CodecPtr codec = StartCodec(S, cp, img.get(), TQxJ2kContainer::Codestream, codecThreads, stream.get());
    if (!codec) return false;
    const size_t bytes = CopyTile(S, bands[size_t(Band % window)], x0, cols, rows, Tile.data());
    if (!opj_write_tile(codec.get(), 0, Tile.data(), static_cast<OPJ_UINT32>(bytes), stream.get()) ||
        !opj_end_compress(codec.get(), stream.get()))
      return false;
    codec.reset();
    stream.reset();
    return TileParts(cs.Data, uint32_t(Band * across + Tx), parts[size_t(Band % window) * across + Tx]);
  };
  auto worker = [&] {
    std::vector<uint8_t> tile;
    for (;;) {
      std::pair<int32_t, int32_t> job;
      {
        std::unique_lock<std::mutex> lock(sh.Lock);
        sh.Work.wait(lock, [&] { return sh.Quit || !sh.Jobs.empty(); });
        if (sh.Quit) return;
        job = sh.Jobs.front();
        sh.Jobs.pop_front();
      }
      bool ok = false;
      try {
        tile.resize(tileBytes);
        ok = codeTile(job.first, job.second, tile);
      } catch (...) {
      }
      {
        std::lock_guard<std::mutex> lock(sh.Lock);
        if (!ok) sh.Failed = true;
        --sh.Left[size_t(job.first)];
      }
      sh.Done.notify_one();
    }
  };
  struct Workers {
    Shared& S;
    std::vector<std::thread> Threads;
    ~Workers() {
      {
        std::lock_guard<std::mutex> lock(S.Lock);
        S.Quit = true;
      }
      S.Work.notify_all();
      for (std::thread& t : Threads) t.join();
    }
  } workers{sh, {}};
  const int32_t count = std::min(threads, down * across);
  for (int32_t t = 0; t < count; ++t) workers.Threads.emplace_back(worker);

  std::vector<uint8_t*> planes(S.Parms.size());
  // Bands are converted here, on the calling thread, while the workers code the bands before them.
  auto handOver = [&](int32_t Band) {
    const int32_t y0 = Band * S.TileH;
    for (size_t i = 0; i < planes.size(); ++i) planes[i] = bands[size_t(Band % window)][i].data();
    const int32_t rows = std::min(S.TileH, H - y0);
    Source.Fill(y0, rows, planes.data());
    if (!BandFits(S, planes.data(), size_t(rows) * size_t(W))) return false;
    {
      std::lock_guard<std::mutex> lock(sh.Lock);
      sh.Left[size_t(Band)] = across;
      for (int32_t tx = 0; tx < across; ++tx) sh.Jobs.emplace_back(Band, tx);
    }
    sh.Work.notify_all();
    return true;
  };
  int32_t next = 0, done = 0;
  // Puts the coded bands at the front in order behind the header and reports them; with Wait, waits for the
  // first. Reporting between the bands handed over lets an abort be seen before the window is full.
  auto collect = [&](bool Wait) {
    for (; done < next; ++done, Wait = false) {
      {
        std::unique_lock<std::mutex> lock(sh.Lock);
        if (Wait) sh.Done.wait(lock, [&] { return sh.Failed || sh.Left[size_t(done)] == 0; });
        if (sh.Failed) return false;
        if (sh.Left[size_t(done)] != 0) return true;
      }
      for (int32_t tx = 0; tx < across; ++tx) {
        std::vector<uint8_t>& p = parts[size_t(done % window) * across + tx];
        Out.Data.insert(Out.Data.end(), p.begin(), p.end());
        std::vector<uint8_t>().swap(p);
      }
      if (Source.Coded) Source.Coded(std::min(H, (done + 1) * S.TileH));
    }
    return true;
  };
  while (done < down) {
    if (next < down && next < done + window) {
      if (!handOver(next++) || !collect(false)) return false;
    } else if (!collect(true)) {
      return false;
    }
  }
  Out.Data.push_back(0xFF);
  Out.Data.push_back(0xD9);
  if (box != std::string::npos) {
    const uint64_t length = Out.Data.size() - box;
    if (length > UINT32_MAX) return false;
    Put32(&Out.Data[box], uint32_t(length));
  }
  Out.Data.insert(Out.Data.end(), tail.begin(), tail.end());
  return true;
}

}  // namespace

bool QxJ2kEncode(TStream& Stream, const TQxJ2kEncodeSource& Source, TQxJ2kContainer Container,
                 const std::string& Options) {
  const size_t n = Source.Components.size();
  const int32_t W = Source.Width, H = Source.Height;
  if (W <= 0 || H <= 0 || n == 0 || n > 16384 || !Source.Fill) return false;
  EncodeSetup S;
  S.Width = W;
  S.Height = H;
  S.Parms.resize(n);
  S.Alpha.resize(n);
  S.SampleBytes.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t prec = Source.Components[i].Precision;
    if (prec < 1 || prec > 16) return false;
    opj_image_cmptparm_t& p = S.Parms[i];
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(W);
    p.h = static_cast<OPJ_UINT32>(H);
    p.prec = static_cast<OPJ_UINT32>(prec);
    p.sgnd = Source.Components[i].Signed ? 1 : 0;
    S.Alpha[i] = Source.Components[i].Type == QxJ2kTypeOpacity ? 1 : 0;
    S.SampleBytes[i] = prec <= 8 ? 1 : 2;
  }
  if (Source.ColorSpace == TQxJ2kColorSpace::Gray) S.Space = OPJ_CLRSPC_GRAY;
  else if (Source.ColorSpace == TQxJ2kColorSpace::RGB) S.Space = OPJ_CLRSPC_SRGB;
  else if (Source.ColorSpace == TQxJ2kColorSpace::YCbCr) S.Space = OPJ_CLRSPC_SYCC;

  const EncodeOptions o = ParseOptions(Options);
  opj_cparameters_t& cp = S.Params;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.cp_disto_alloc = 1;
  // The rate is a fraction of the uncompressed size, the library's figure its inverse; 1 or more (or no
  // number at all) puts no limit on the size and codes losslessly.
  const bool lossless = !(std::isfinite(o.Rate) && o.Rate < 1.0);
  if (!lossless) {
    // The library works out the size as if every component had the first one's depth: the figure is
    // scaled so the limit is the asked fraction of the true size. It codes anything at 1 or below
    // losslessly, so a limit beyond its reach (a shallow first component) is held to the most it can meet.
    double depths = 0;
    for (const auto& k : Source.Components) depths += k.Precision;
    const double figure = double(n) * Source.Components[0].Precision / (std::max(o.Rate, 1e-6) * depths);
    cp.tcp_rates[0] = std::max(static_cast<float>(figure), std::nextafter(1.0f, 2.0f));
  }
  if (o.Order != OPJ_PROG_UNKNOWN) cp.prog_order = o.Order;
  // The colour transform joins the first three components sample for sample, which the code stream allows
  // only for components of one depth and sign: others are coded each on its own.
  const auto& c = Source.Components;
  auto same = [&](size_t i) { return c[i].Precision == c[0].Precision && c[i].Signed == c[0].Signed; };
  cp.tcp_mct = n >= 3 && same(1) && same(2) ? 1 : 0;
  const bool tiled = W > QxJ2kTileSize || H > QxJ2kTileSize;
  S.TileW = tiled ? QxJ2kTileSize : W;
  S.TileH = tiled ? QxJ2kTileSize : H;
  S.TileCols = std::min(S.TileW, W);
  S.BandRows = std::min(S.TileH, H);
  if (tiled) {
    cp.tile_size_on = OPJ_TRUE;
    cp.cp_tx0 = cp.cp_ty0 = 0;
    cp.cp_tdx = S.TileW;
    cp.cp_tdy = S.TileH;
  }
  // Small pictures cannot carry the default number of decomposition levels.
  int32_t side = std::min(W, H), levels = 0;
  while (side > 1 && levels < cp.numresolution - 1) {
    side >>= 1;
    ++levels;
  }
  cp.numresolution = levels + 1;

  WriteBridge out;
  try {
    // Lossless output is rarely larger than half the input; reserving keeps the growing buffer from copying.
    size_t rawBytes = 0;
    for (size_t b : S.SampleBytes) rawBytes += size_t(W) * size_t(H) * b;
    out.Data.reserve(rawBytes / 2 + 4096);
    // A size limit is met tile by tile against a budget that counts the main header once per picture,
    // which only the codec of the whole picture knows: limited sizes code their tiles in turn.
    const bool ok = tiled && lossless ? EncodeTilesAtOnce(S, Source, Container, out)
                                      : EncodeInTurn(S, Source, Container, out);
    if (!ok || out.Data.empty()) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  try {
    Stream.WriteBuffer(out.Data.data(), static_cast<int64_t>(out.Data.size()));
  } catch (...) {
    return false;
  }
  return true;
}

bool QxJ2kEncode(TStream& Stream, const TQxJ2kImage& Image, TQxJ2kContainer Container, const std::string& Options) {
  const size_t pixels = size_t(std::max(Image.Width, 0)) * size_t(std::max(Image.Height, 0));
  TQxJ2kEncodeSource src;
  src.Width = Image.Width;
  src.Height = Image.Height;
  src.ColorSpace = Image.ColorSpace;
  for (const TQxJ2kComponent& c : Image.Components) {
    if (c.Width != Image.Width || c.Height != Image.Height || (!c.External && c.Samples.size() != pixels) ||
        c.Precision < 1 || c.Precision > 16)
      return false;
    // Samples are narrowed to bytes or words below, where a value past the depth could no longer be told.
    const int32_t low = c.Signed ? -(1 << (c.Precision - 1)) : 0, high = low + (1 << c.Precision) - 1;
    const auto [least, most] = std::minmax_element(c.Data(), c.Data() + pixels);
    if (pixels > 0 && (*least < low || *most > high)) return false;
    src.Components.push_back({c.Precision, c.Type, c.Signed});
  }
  src.Fill = [&](int32_t Y, int32_t Rows, uint8_t* const* Planes) {
    const size_t at = size_t(Y) * size_t(Image.Width), count = size_t(Rows) * size_t(Image.Width);
    for (size_t i = 0; i < Image.Components.size(); ++i) {
      const TQxJ2kComponent& c = Image.Components[i];
      const int32_t* v = c.Data() + at;
      if (c.Precision <= 8)
        for (size_t k = 0; k < count; ++k) Planes[i][k] = static_cast<uint8_t>(v[k]);
      else
        for (size_t k = 0; k < count; ++k) reinterpret_cast<uint16_t*>(Planes[i])[k] = static_cast<uint16_t>(v[k]);
    }
  };
  return QxJ2kEncode(Stream, src, Container, Options);
}
