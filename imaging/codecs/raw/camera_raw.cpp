// Camera-raw reader: the entry, the probe, the working record's reading helpers and camera identification.
#include "imaging/codecs/raw/camera_raw.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cstring>
#include <sys/mman.h>

#include "imaging/codecs/raw/camera_raw_internal.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/kernels/color_ops.h"
#include "imaging/foundation/metadata.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/io_init.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/jpeg_metadata.h"
#include "imaging/io/params.h"
#include "platform/base/parallel.h"
#include "platform/base/streams.h"

// ---- reading ------------------------------------------------------------------------------------------

void TQxRawPages::Release() {
  // A block from mmap has to be returned with munmap and one from calloc with free; Mapped records
  // which. The fields are reset afterwards, so a second Release goes down the free path with a
  // null pointer and does nothing.
  if (Mapped) munmap(Memory, Bytes);
  else std::free(Memory);
  Memory = nullptr;
  Bytes = 0;
  Mapped = false;
}

// Releases any earlier block first, so its contents are lost. Requests of 8 MiB or more try an
// anonymous private mapping; smaller requests, or a failed mapping, use calloc. Either way the
// block starts zeroed, and a failed calloc raises std::bad_alloc.
void TQxRawPages::Allocate(size_t Size, bool Touch) {
  Release();
  // Even a zero request gets a usable 8-byte block, which is one pixel cell of four 16-bit
  // channels.
  Size = std::max<size_t>(Size, 8);
  // Touching is split into 2 MiB bands, the size also given to the huge-page advice below.
  constexpr size_t kHuge = size_t(2) << 20;
  if (Size >= (size_t(8) << 20)) {
    void* m = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      // The advice's result is ignored: the mapping is usable whether or not huge pages are
      // granted.
      madvise(m, Size, MADV_HUGEPAGE);
      Memory = m;
      Bytes = Size;
      Mapped = true;
      // The kernel clears each page at its first touch: touching them from every core spreads that work.
      auto* base = static_cast<volatile uint8_t*>(m);
      // With Touch false the pages stay untouched and are cleared wherever they are first written.
      // Band count rounds up: a 9 MiB block gives 5 bands, and the last one is cut at Size by the
      // min below.
      if (Touch)
        ParallelBands(0, int32_t((Size + kHuge - 1) / kHuge), 1, [&](int32_t First, int32_t Last) {
        // One store every 4096 bytes; the volatile pointer keeps the compiler from dropping stores
        // of a value nobody reads.
        for (size_t at = size_t(First) * kHuge; at < std::min(Size, size_t(Last) * kHuge); at += 4096) base[at] = 0;
      });
    }
  }
  // Reached for blocks under 8 MiB, or when mmap failed and Memory is still null.
  if (!Memory) {
    Memory = std::calloc(Size, 1);
    if (!Memory) throw std::bad_alloc();
    Bytes = Size;
  }
}

// Each cell is four uint16_t channels, so 8 bytes. Pixels views the block as such cells. For
// example, 3000 x 2000 cells need 48,000,000 bytes, which takes the mmap path. A count below 1 is
// treated as 1.
void TQxRawContext::AllocateStore(int64_t Cells, bool Touch) {
  Store.Allocate(size_t(std::max<int64_t>(Cells, 1)) * 8, Touch);
  Pixels = reinterpret_cast<uint16_t(*)[4]>(Store.Memory);
}

bool TQxRawContext::ReadOne(uint8_t& B) { return Stream->Read(&B, 1) == 1; }

// A short or failed read zero-fills the rest of Buffer and adds the shortfall to PastEnd. Callers
// such as Get2 and Get4 therefore see zeros past the end of the file, never stale bytes. A
// negative result from the stream counts as nothing read. The return value is the number of bytes
// actually read.
int64_t TQxRawContext::Read(void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  const int64_t n = std::max<int64_t>(Stream->Read(Buffer, Count), 0);
  if (n < Count) {
    std::memset(static_cast<uint8_t*>(Buffer) + n, 0, size_t(Count - n));
    PastEnd += Count - n;
  }
  return n;
}

// 0x4949 means little-endian and any other value means big-endian. Bytes 34 12 give 0x1234 in the
// first case and 0x3412 in the second.
uint16_t TQxRawContext::Sget2(const uint8_t* s) const {
  return ByteOrder == 0x4949 ? uint16_t(s[0] | s[1] << 8) : uint16_t(s[0] << 8 | s[1]);
}
uint32_t TQxRawContext::Sget4(const uint8_t* s) const {
  return ByteOrder == 0x4949 ? uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24
                             : uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | uint32_t(s[3]);
}
uint16_t TQxRawContext::Get2() {
  uint8_t s[2];
  Read(s, 2);
  return Sget2(s);
}
uint32_t TQxRawContext::Get4() {
  uint8_t s[4];
  Read(s, 4);
  return Sget4(s);
}
// The target is clamped to 0..max(FileSize, stream size). A negative offset lands at 0, and an
// offset past the end lands at the end, where further reads give zeros.
void TQxRawContext::Seek(int64_t Position) {
  Stream->Seek(std::clamp<int64_t>(Position, 0, std::max<int64_t>(FileSize, Stream->Size())), TSeekOrigin::soBeginning);
}
// Relative to the current position; a negative Count moves back, still clamped by Seek.
void TQxRawContext::Skip(int64_t Count) { Seek(Tell() + Count); }
int64_t TQxRawContext::Tell() { return Stream->Position(); }

// Fields are taken to be 64 bytes: strncpy copies at most 63 characters and the last byte is
// forced to the terminator.
void TQxRawContext::SetText(char* Field, const char* Text) {
  std::strncpy(Field, Text, 63);
  Field[63] = 0;
}
void TQxRawContext::ReadText(char* Field) {
  Read(Field, 64);
  Field[63] = 0;  // a longer text is cut at 63 characters
}

// Rows map onto 0..50 of the progress range. For 2000 rows the factor is 0.025, so row 1000
// reports 25. A count of zero or less gives factor 0, so every report is 0.
void TQxRawContext::StartProgress(int32_t Rows) {
  Progress.Factor = Rows > 0 ? 100.0 / Rows / 2 : 0;
}
void TQxRawContext::ReportRow(int32_t Row) {
  if (Progress.Assigned()) Progress.Report(int32_t(Row * Progress.Factor));
}

// ---- identification -------------------------------------------------------------------------------------

void QxRawPrepareContext(TQxRawContext& C) {
  // Clears the bit reader and the decoder tables. Both entry points run this on a fresh context
  // before identify_camera.
  C.BitBuffer = 0;
  C.BitCount = 0;
  C.LeafCounter = 0;
  std::fill(std::begin(C.KodakRoots), std::end(C.KodakRoots), 0);
}

namespace {

bool StartsWith(const char* Text, const char* Prefix) { return std::strncmp(Text, Prefix, std::strlen(Prefix)) == 0; }

// One row of kSizeTable; a file matches it only when its size equals Size exactly.
struct TSizeRow {
  int64_t Size;
  const char* Maker;
  const char* Model;
};
// Headerless files known by their size alone.
const TSizeRow kSizeTable[] = {
    {62464, "Kodak", "DC20"},        {124928, "Kodak", "DC20"},       {2465792, "NIKON", "E950"},
    {2940928, "NIKON", "E2100"},     {4771840, "NIKON", "E990"},      {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},     {787456, "Creative", "PC-CAM 600"}, {1976352, "Casio", "QV-2000UX"},
    {3217760, "Casio", "QV-3*00EX"}, {6218368, "Casio", "QV-5700"},   {7684000, "Casio", "QV-4000"},
    {9313536, "Casio", "EX-P600"},   {4841984, "Pentax", "Optio S"},  {6114240, "Pentax", "Optio S4"},
    {12582980, "Sinar", ""},
};

// The maker is set to Nucore and reading is little-endian. The 32-bit value at offset 10 is added
// to SensorDataOffset: that is 4096 on the BM path and 0 on the BR path. The next value is
// skipped, then width and height are read. A "B" model that says 2597 wide is widened to 2598,
// with the data offset moved back 4096.
void ReadNucoreHeader(TQxRawContext& C) {
  C.SetText(C.Maker, "Nucore");
  C.ByteOrder = 0x4949;
  C.Seek(10);
  C.SensorDataOffset += int32_t(C.Get4());
  C.Get4();
  C.SensorWidth = int32_t(C.Get4());
  C.SensorHeight = int32_t(C.Get4());
  if (C.Model[0] == 'B' && C.SensorWidth == 2597) {
    C.SensorWidth = 2598;
    C.SensorDataOffset -= 4096;
  }
}

// Records the reason and returns 1, the failure result of identify_camera.
int32_t NotSupported(TQxRawContext& C, const char* Why) {
  C.Error = Why;
  return 1;
}

}  // namespace

// Clears the fields that identification fills, reads the byte order, header length and first 32
// bytes, then picks a parser from the signature. It returns 0 with the stream at SensorDataOffset
// and the loader chosen, or 1 with Error set.
int32_t identify_camera(TQxRawContext& C) {
  C.SensorHeight = C.SensorWidth = C.Orientation = 0;
  C.Maker[0] = C.Model[0] = C.ModelExtra[0] = 0;
  std::memset(C.WhiteSamples, 0, sizeof(C.WhiteSamples));
  C.CameraRedGain = C.CameraBlueGain = 0;
  C.SensorDataOffset = C.ToneCurveOffset = C.StripCompression = C.SkipStuffedZero = 0;
  C.Error.clear();
  C.ParseBudget = 100000;

  // FileSize is taken before any Seek so that the clamp in Seek can use it.
  C.FileSize = C.Stream->Size();
  C.Seek(0);
  uint8_t order[2] = {0, 0};
  C.Read(order, 2);
  // The first two bytes are read little-endian, so "II" gives 0x4949 and "MM" gives 0x4D4D; any
  // other pair matches neither branch below.
  C.ByteOrder = uint16_t(order[0] | order[1] << 8);
  C.HeaderLength = int32_t(C.Get4());
  C.Seek(0);
  std::memset(C.Head, 0, sizeof(C.Head));
  C.Read(C.Head, 32);
  const uint8_t* head = C.Head;

  // The signature may start at any offset from 0 to 24 of the head.
  int32_t phaseAt = -1;
  for (int32_t i = 0; i + 8 <= 32 && phaseAt < 0; ++i)
    if (std::memcmp(head + i, "MMMMRawT", 8) == 0) phaseAt = i;

  if (phaseAt >= 0) {
    C.SetText(C.Maker, "Phase One");
    C.SensorDataOffset = phaseAt;
    C.Seek(phaseAt + 8);
    const uint32_t n = C.Get4();
    C.Skip(int64_t(n) + 136);
    C.SensorWidth = int32_t(C.Get4());
    C.Skip(12);
    C.SensorHeight = int32_t(C.Get4());
  } else if (C.ByteOrder == 0x4949 || C.ByteOrder == 0x4D4D) {
    if (std::memcmp(head + 6, "HEAPCCDR", 8) == 0) {
      C.SensorDataOffset = C.HeaderLength;
      // The heap length is clamped, so a header length beyond the file gives 0 rather than a
      // negative length.
      parse_ciff_heap(C, C.HeaderLength, int32_t(std::clamp<int64_t>(C.FileSize - C.HeaderLength, 0, INT32_MAX)));
    } else {
      parse_tiff_directories(C, 0);
      // A NIKON file that yielded no width loses its maker, so it is rejected as unknown further
      // down.
      if (StartsWith(C.Maker, "NIKON") && C.SensorWidth == 0) C.Maker[0] = 0;
    }
  } else if (head[0] == 0 && head[1] == 'M' && head[2] == 'R' && head[3] == 'M') {
    parse_tiff_directories(C, 48);
    C.SensorDataOffset = int32_t(C.Sget4(head + 4) + 8);
    C.SensorHeight = C.Sget2(head + 24);
    C.SensorWidth = C.Sget2(head + 26);
    C.Seek(12);
    const uint32_t n = C.Get4();
    C.Skip(int64_t(n) + 4);
    const uint32_t m = C.Get4();
    C.Skip(int64_t(m) + 12);
    const uint16_t a = C.Get2(), b = C.Get2(), c = C.Get2(), d = C.Get2();
    // A zero divisor leaves the gain "not recorded".
    C.CameraRedGain = b ? float(a) / b : 0;
    C.CameraBlueGain = c ? float(d) / c : 0;
  } else if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] == 0xE1 &&
             std::memcmp(head + 6, "Exif", 4) == 0) {
    // The big-endian APP1 length is at bytes 4 and 5; skipping it lands on the next segment. A
    // length of 0x1000 seeks to 4100. The TIFF directories are parsed only when no marker byte
    // follows.
    C.Seek(4);
    uint8_t l[2];
    C.Read(l, 2);
    C.Seek(4 + (l[0] << 8 | l[1]));
    if (C.GetC() != 0xFF) parse_tiff_directories(C, 12);
  } else if (head[0] == 'B' && head[1] == 'M') {
    C.SensorDataOffset = 4096;
    C.ByteOrder = 0x4949;
    C.Seek(38);
    const uint32_t a = C.Get4(), b = C.Get4();
    if (a == 2834 && b == 2834) {
      C.SetText(C.Model, "BMQ");
      ReadNucoreHeader(C);
    }
  } else if (head[0] == 'B' && head[1] == 'R') {
    C.SetText(C.Model, "RAW");
    ReadNucoreHeader(C);
  } else if (std::memcmp(head + 25, "ARECOYK", 7) == 0) {
    C.SetText(C.Maker, "CONTAX");
    C.SetText(C.Model, "N DIGITAL");
  } else if (std::memcmp(head, "FUJIFILM", 8) == 0) {
    C.Seek(84);
    uint8_t b[4];
    C.Read(b, 4);
    const uint32_t base = (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]) + 12;
    if (base < uint32_t(INT32_MAX)) parse_tiff_directories(C, int32_t(base));
    // Set after the directory parse, which may change ByteOrder, so the data offset at 100 is read
    // big-endian.
    C.ByteOrder = 0x4D4D;
    C.Seek(100);
    C.SensorDataOffset = int32_t(C.Get4());
  } else if (std::memcmp(head, "DSC-Image", 9) == 0) {
    parse_rollei_header(C);
  } else if (std::memcmp(head, "FOVb", 4) == 0) {
    parse_foveon(C);
  } else {
    // Matches on file size alone; if several rows had the same size, the last one would win.
    for (const TSizeRow& r : kSizeTable)
      if (r.Size == C.FileSize) {
        C.SetText(C.Maker, r.Maker);
        C.SetText(C.Model, r.Model);
      }
  }

  // A parser may have filled all 64 bytes, so each field is terminated again before string calls.
  C.Maker[63] = C.Model[63] = C.ModelExtra[63] = 0;
  // A maker containing a listed name is reduced to that name, for example "KONICA MINOLTA" becomes
  // "MINOLTA". A later name in the list wins over an earlier one.
  for (const char* name : {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"})
    if (std::strstr(C.Maker, name)) C.SetText(C.Maker, name);
  if (StartsWith(C.Maker, "KODAK")) C.Maker[16] = C.Model[16] = 0;
  for (char* t : {C.Maker, C.Model}) {
    size_t n = std::strlen(t);
    while (n > 0 && t[n - 1] == ' ') t[--n] = 0;
  }
  // A model that begins with the maker loses the maker and the one character after it. For
  // example, Maker "Canon" with Model "Canon EOS D30" leaves "EOS D30". The move of ml - mk bytes
  // includes the terminator. A model equal to the maker is cleared.
  const size_t mk = std::strlen(C.Maker);
  if (mk > 0 && std::strncmp(C.Model, C.Maker, mk) == 0) {
    const size_t ml = std::strlen(C.Model);
    if (ml > mk) std::memmove(C.Model, C.Model + mk + 1, ml - mk);  // keeps the terminator
    else C.Model[0] = 0;
  }
  if (!C.Maker[0]) return NotSupported(C, "Camera RAW: the file is not a camera raw file of a known camera");

  // These are defaults that QxApplyCameraTable may override for the identified camera.
  C.SensorLoader = nullptr;
  C.ImageHeight = C.SensorHeight;
  C.ImageWidth = C.SensorWidth;
  C.TopBorder = C.LeftBorder = 0;
  C.ColorCount = 3;
  C.CfaPattern = 0x94949494u;
  C.BlackLevel = 0;
  C.CmySensor = C.LayeredSensor = C.HasColorMatrix = 0;
  std::fill(std::begin(C.ChannelGains), std::end(C.ChannelGains), 1.0f);
  C.PixelAspectX = C.PixelAspectY = 1;
  C.WhiteLevel = 16384;

  C.MakerIsCanon = std::strcmp(C.Maker, "Canon") == 0;
  // A Canon file that is not a CIFF heap gets the Huffman loader and its own pattern. A CIFF file
  // with no width gets no loader here, and is rejected below unless the table supplies one.
  if (C.MakerIsCanon) {
    if (std::memcmp(head + 6, "HEAPCCDR", 8) != 0) {
      C.CfaPattern = 0x61616161u;
      C.SensorLoader = lossless_huffman_load_raw;
    } else if (C.SensorWidth) {
      C.SensorLoader = canon_compressed_load_raw;
    }
  }
  if (std::strcmp(C.Maker, "NIKON") == 0)
    C.SensorLoader = nikon_data_is_compressed(C) ? nikon_compressed_load_raw : nikon_packed12_load_raw;

  if (!QxApplyCameraTable(C)) {
    // Keeps a more specific Error that the table may already have set.
    if (C.Error.empty()) C.Error = std::string("Camera RAW: the data of the ") + C.Maker + " " + C.Model + " file is not supported";
    return 1;
  }

  if (!C.SensorLoader) return NotSupported(C, "Camera RAW: this camera's data coding is not supported");
  // Both image sides must be 1..65535.
  if (C.ImageHeight <= 0 || C.ImageWidth <= 0) return NotSupported(C, "Camera RAW: the file gives no picture size");
  if (C.ImageHeight > 65535 || C.ImageWidth > 65535)
    return NotSupported(C, "Camera RAW: the picture size in the file is out of range");
  // A sensor size the parsers left at zero falls back to the image size.
  if (!C.SensorHeight) C.SensorHeight = C.ImageHeight;
  if (!C.SensorWidth) C.SensorWidth = C.ImageWidth;
  if (C.SensorWidth < 0 || C.SensorHeight < 0 || C.SensorWidth > 65535 || C.SensorHeight > 65535)
    return NotSupported(C, "Camera RAW: the sensor size in the file is out of range");
  if (C.ColorCount == 4 && !C.HasColorMatrix) derive_cmyg_matrix(C);
  // The first and third matrix rows are scaled by the caller's red and blue factors.
  if (C.HasColorMatrix)
    for (int32_t c = 0; c < C.ColorCount; ++c) {
      C.ColorMatrix[0][c] *= C.RedScale;
      C.ColorMatrix[2][c] *= C.BlueScale;
    }
  // Each of the eight 4-bit entries of the pattern is examined. An entry of 9 gains bit 2 and
  // becomes 11; an entry of 6 gains bit 8 and becomes 14. The fourth channel takes the second
  // channel's gain, and each matrix row's second column is halved and copied into the fourth.
  if (C.SplitGreens && C.CfaPattern && C.ColorCount == 3) {
    for (int32_t i = 0; i < 32; i += 4) {
      const uint32_t g = (C.CfaPattern >> i) & 15;
      if (g == 9) C.CfaPattern |= 2u << i;
      if (g == 6) C.CfaPattern |= 8u << i;
    }
    C.ColorCount = 4;
    C.ChannelGains[3] = C.ChannelGains[1];
    if (C.HasColorMatrix)
      for (auto& row : C.ColorMatrix) row[3] = row[1] /= 2;
  }
  // Leaves the stream at the sensor data, where the chosen loader starts reading.
  C.Seek(C.SensorDataOffset);
  return 0;
}

// ---- the reader -------------------------------------------------------------------------------------------

namespace {

bool PreviewPresent(TIOParamsVals& Params) { return Params.ExifThumbnail && !Params.ExifThumbnail->IsEmpty(); }

// Returns void so callers can write "return Fail(...)"; it records the message and aborts the
// progress record.
void Fail(TIOParamsVals& Params, TQxProgressInfo& Progress, const std::string& Why) {
  Params.ReadError = Why;
  Progress.Abort();
}

// The fused passes after loading on a thread of their own, started with the loader: they take rows as the
// loader hands them on, or, from a loader that hands on none, the store once it is loaded.
class TOverlappedPasses {
 public:
  // The callback records how many rows are finished and wakes the worker. It is installed before
  // the thread starts, so no rows are missed.
  explicit TOverlappedPasses(TQxRawContext& C) : FC(C) {
    FC.RowsDecoded = [this](int32_t Rows) {
      {
        std::lock_guard<std::mutex> lock(FLock);
        FReady = Rows;
      }
      FChange.notify_all();
    };
    FWorker = std::thread([this] { Run(); });
  }
  // Left without Finish, the loader failed: passes that have not started have nothing to work on.
  ~TOverlappedPasses() {
    {
      // Setting FAbandoned before Stop lets a worker still waiting for its first rows return
      // without running any passes. A worker already inside the passes is released by FLoaded and
      // runs over whatever the store holds.
      std::lock_guard<std::mutex> lock(FLock);
      FAbandoned = true;
    }
    Stop();
  }
  // After the loader: waits for the passes and raises what they raised.
  void Finish() {
    // After Finish the thread is joined, so the destructor's own Stop returns at once.
    Stop();
    if (FError) std::rethrow_exception(FError);
  }

 private:
  // The worker waits until rows are handed on or loading is over. When loading ended with no rows
  // and the loader failed, it returns; when loading ended normally, it runs the passes over the
  // whole store.
  void Run() {
    try {
      {
        std::unique_lock<std::mutex> lock(FLock);
        FChange.wait(lock, [&] { return FReady >= 0 || FLoaded; });
        if (FReady < 0 && FAbandoned) return;
      }
      // A few threads keep up with the decoder; more would only take cores from it.
      balance_interpolate_convert(
          FC,
          [this](int32_t Row) {
            // Row waits until FReady > Row. For example, FReady = 100 releases rows 0 to 99;
            // FLoaded releases every row.
            std::unique_lock<std::mutex> lock(FLock);
            FChange.wait(lock, [&] { return FReady > Row || FLoaded; });
          },
          std::clamp(ParallelBandThreads() - 1, 1, 3));
    } catch (...) {
      // An exception escaping a std::thread would end the program, so it is kept and raised again
      // by Finish on the caller's thread.
      FError = std::current_exception();
    }
  }
  void Stop() {
    if (!FWorker.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FLoaded = true;
    }
    FChange.notify_all();
    FWorker.join();
    // Cleared after the join, so the context never calls into this object after it is gone.
    FC.RowsDecoded = nullptr;
  }

  TQxRawContext& FC;
  std::mutex FLock;
  std::condition_variable FChange;
  int32_t FReady = -1;  // rows handed on; -1 before the loader hands on any
  bool FLoaded = false;
  bool FAbandoned = false;
  std::exception_ptr FError;
  std::thread FWorker;
};

}  // namespace

void ReadCameraRawStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress,
                         bool ParamsOnly) {
  // Position 0 of the file is the stream's own 0, or where it stands now when reading from the position.
  const int64_t origin = QxBufferedReadRelative ? Stream->Position() : 0;
  // A first pass with the flag off reads only the parameters, which collects the EXIF thumbnail.
  // The flag is restored whether that pass returns or throws. When a thumbnail was found it
  // becomes the picture; otherwise the stream is rewound and fully decoded.
  if (Params.RawUseExifThumbnail) {
    if (Params.ExifThumbnail) Params.ExifThumbnail->FreeImage(true);
    Params.SetRawUseExifThumbnail(0);
    try {
      ReadCameraRawStream(Stream, Bitmap, Params, Progress, true);
    } catch (...) {
      Params.SetRawUseExifThumbnail(1);
      throw;
    }
    Params.SetRawUseExifThumbnail(1);
    if (PreviewPresent(Params)) {
      if (Bitmap) Bitmap->AssignFrom(Params.ExifThumbnail.get());
      return;
    }
    Stream->SetPosition(origin);
  }

  TQxBufferedReadStream buffered(Stream, 8192, QxBufferedReadRelative);
  // A negative result means no TIFF header was found, so the CIFF metadata reader is used instead.
  const int64_t tiffAt = QxFindTIFFHeader(buffered);
  if (tiffAt < 0) {
    buffered.SetPosition(0);
    QxReadCiffMetadata(buffered, Params);
  } else {
    buffered.SetPosition(tiffAt);
    bool ok = false;
    try {
      ok = QxLoadRawCameraEXIF(buffered, Params);
    } catch (const Exception&) {
      ok = false;  // a damaged EXIF block costs the metadata, not the picture
    }
    if (ok) {
      // Unit 3 is multiplied by 2.54, so 118.11 becomes 300. The clamp keeps the conversion to
      // int32_t in range.
      const double f = Params.ExifResolutionUnit == 3 ? 2.54 : 1.0;
      Params.SetDpiX(int32_t(std::clamp(Params.ExifXResolution * f, -2e9, 2e9)));
      Params.SetDpiY(int32_t(std::clamp(Params.ExifYResolution * f, -2e9, 2e9)));
    }
  }

  buffered.SetPosition(0);
  auto ctx = std::make_unique<TQxRawContext>();
  TQxRawContext& C = *ctx;
  QxRawPrepareContext(C);
  C.Gamma = float(Params.RawGamma);
  C.Brightness = float(Params.RawBright);
  C.RedScale = float(Params.RawRedScale);
  C.BlueScale = float(Params.RawBlueScale);
  C.SplitGreens = Params.RawFourColors ? 1 : 0;
  C.MonoDocument = 0;
  C.QuickInterpolate = Params.RawFastInterpolation ? 1 : 0;
  C.AutoBalance = Params.RawAutoWhiteBalance ? 1 : 0;
  C.CameraBalance = Params.RawCameraWhiteBalance ? 1 : 0;
  C.FujiSecondary = 0;
  if (Params.RawMatchPreviewColors && PreviewPresent(Params)) C.Brightness = 0.5f;
  C.DiagonalLayout = false;
  C.Progress = Progress;
  C.Stream = &buffered;
  C.Buffered = &buffered;

  try {
    if (identify_camera(C) != 0) return Fail(Params, Progress, C.Error);
    C.ToneTable.assign(65536, 0.0);
    Params.RawCamera = std::string(C.Maker) + " " + C.Model + " " + C.ModelExtra;
    Params.SetDpiX(QxDefaultDpiX);
    Params.SetDpiY(QxDefaultDpiY);
    Params.FreeColorMap();
    // The reported size is two less than the image in each direction, so 3000 becomes 2998.
    Params.Width = C.ImageWidth - 2;
    Params.Height = C.ImageHeight - 2;
    Params.OriginalWidth = Params.Width;
    Params.OriginalHeight = Params.Height;
    if (!ParamsOnly) {
      // The caller's pixel limit, and no more photosites than the file's bytes can code: a damaged size
      // field must not cost a large allocation and a long decode of nothing.
      if (!QxPictureFits(Params, C.ImageWidth, C.ImageHeight, C.FileSize, loader_pixels_per_byte(C)))
        return Fail(Params, Progress, "Camera RAW: the picture size in the file (" + std::to_string(C.ImageWidth) + " x " +
                                          std::to_string(C.ImageHeight) + ") is larger than its data or the pixel limit");
      C.HalfSize = Params.RawHalfSize && C.CfaPattern ? 1 : 0;
      // Halving rounds up: 3001 gives (3001 + 1) >> 1 = 1501. Without HalfSize the sizes are
      // unchanged.
      C.StoreHeight = (C.ImageHeight + C.HalfSize) >> C.HalfSize;
      C.StoreWidth = (C.ImageWidth + C.HalfSize) >> C.HalfSize;
      // Balance, demosaicing and colour can run as one pass over bands of rows, which may take the rows
      // straight from the loader; the store is then first written by that pass, on every core.
      auto fusable = [&] { return QxRawFusedPasses && !C.HalfSize && C.CfaPattern && !C.MonoDocument && !C.LayeredSensor; };
      C.DeferPlacement = fusable();
      // The store is touched on allocation unless both the passes and the loader defer placement;
      // in that case the fused pass writes it first.
      C.AllocateStore(int64_t(C.StoreHeight) * C.StoreWidth, !(C.DeferPlacement && loader_defers_placement(C)));
      C.PastEnd = 0;
      // The overlapped path needs the gains before loading, because the passes apply them as rows
      // arrive.
      if (C.DeferPlacement && gains_known_before_loading(C)) {
        // The fused passes take the rows the loader has finished while it decodes the rest.
        compute_channel_gains(C);
        C.EdgeTrim = 1;
        // If the loader throws, the destructor marks the work abandoned and joins the thread
        // before the exception reaches the handlers below.
        TOverlappedPasses overlapped(C);
        C.SensorLoader(C);
        overlapped.Finish();
        C.Progress.Report(70);
      } else {
        C.SensorLoader(C);
        // From here on the image size is the store's size, which is halved when HalfSize is set.
        C.ImageHeight = C.StoreHeight;
        C.ImageWidth = C.StoreWidth;
        // Evaluated again after the loader, from the fields as they stand then.
        const bool fused = fusable();
        if (!fused) place_pending_rows(C);
        if (C.LayeredSensor) foveon_interpolate(C);
        else if (fused) compute_channel_gains(C);
        else apply_channel_gains(C);
        C.Progress.Report(70);
        // HalfSize rules out the fused path, and a zero pattern makes the path below skip
        // vng_interpolate.
        if (C.HalfSize) C.CfaPattern = 0;
        C.EdgeTrim = 0;
        if (fused) {
          C.EdgeTrim = 1;
          balance_interpolate_convert(C);
        } else {
          if (C.CfaPattern && !C.MonoDocument) {
            C.EdgeTrim = 1;
            vng_interpolate(C);
          }
          convert_camera_colors(C);
        }
      }
      // Checked after decoding, so a file cut short fails instead of yielding a picture with
      // zero-filled rows.
      if (loader_ran_out_of_data(C))
        return Fail(Params, Progress, "Camera RAW: the file ends before the end of its sensor data");
      C.QuickInterpolate = 1;
      C.Progress.Report(85);
      Params.SetImageCount(1);
      write_ppm(C, Bitmap, Params, Params.NativePixelFormat != 0);
    }
  } catch (const EQxRawError& e) {
    return Fail(Params, Progress, std::string("Camera RAW") + e.Message());
  } catch (const EQxJpegException& e) {
    return Fail(Params, Progress, std::string("Camera RAW: ") + e.Message());
  }
  // Runs only when a picture was produced and a thumbnail exists to match it to.
  if (Params.RawMatchPreviewColors && PreviewPresent(Params) && Bitmap && !Bitmap->IsEmpty())
    QxMatchHistogram(Params.ExifThumbnail.get(), Bitmap);
  C.Progress.Report(100);
}

// Reads through the caller's stream without a buffer, and restores its position on both success
// and Exception.
bool IsCameraRawStream(TStream* Stream) {
  const int64_t p = Stream->Position();
  bool result = false;
  try {
    auto ctx = std::make_unique<TQxRawContext>();
    QxRawPrepareContext(*ctx);
    ctx->Stream = Stream;
    result = identify_camera(*ctx) == 0;
  } catch (const Exception&) {
    result = false;
  }
  Stream->SetPosition(p);
  return result;
}

// Makes the reader and the probe reachable through QxCodecServices.
void QxRegisterCameraRawCodec() {
  QxCodecServices.ReadCameraRawStream = &ReadCameraRawStream;
  QxCodecServices.IsCameraRawStream = &IsCameraRawStream;
}
