/*
 * Connects the system JPEG library to the program's streams and bitmaps for reading, writing,
 * marker preparation and quick scans, and gives a thin wrapper set to callers that drive the
 * library themselves. Library errors never unwind through library frames: each call runs inside
 * Guard, JpegErrorExit longjmps back to Guard's setjmp, and the caller turns that into a false
 * result, the abort flag or an EQxJpegException. The source and destination managers each own a
 * kBufferSize buffer over a TStream. ReadJpegStream finds the start marker, may gather the ICC
 * profile, decodes rows into the bitmap, then collects markers and loads EXIF, IPTC and XMP.
 * QxPrepareJpegMarkers refreshes the marker list that WriteJpegStream writes after the library's
 * header.
 */
#include "imaging/io/jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/icc.h"
#include "imaging/foundation/metadata.h"
#include "imaging/io/cmyk.h"
#include "imaging/io/jpeg_metadata.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"

#include "imaging/foundation/view_base.h"

namespace {

// Size of the source and destination buffers; SourceFill also needs at least two bytes of it for
// the end marker it inserts.
constexpr size_t kBufferSize = 65536;
// A 1 GiB cap for the library's memory manager, set on each decode as max_memory_to_use.
constexpr long kLibraryMemoryBudget = 1L << 30;
// The first scan codes every 8x8 block with at least one bit.
constexpr double kMaxPixelsPerHuffmanByte = 64 * 8;

// ---- messages ---------------------------------------------------------------------------------------

struct TMessage {
  // Matched against kLibraryNames entries by string comparison; Text is what QxJpegMessageText
  // returns.
  const char* Name;
  const char* Text;
};

// Keyed by the library's symbolic names, so that a library whose numbering differs still finds the text.
const TMessage kMessages[] = {
#include "imaging/io/jpeg_messages.inc"
};

#undef JERROR_H
#undef JMESSAGE
// jerror.h is read a second time with JMESSAGE redefined to stringize each code's name, so
// kLibraryNames[i] is the symbolic name of message code i in the library actually built against.
// Undefining JERROR_H lets the header's body be seen again.
#define JMESSAGE(code, string) #code,
// Defined because the header's message strings refer to these two macros; only the code names are
// kept, so their values do not matter.
#define JCOPYRIGHT_SHORT ""
#define JVERSION ""
const char* const kLibraryNames[] = {
#include <jerror.h>
};
#undef JMESSAGE

// ---- error manager ---------------------------------------------------------------------------------

struct TJpegError {
  // First member, so the err pointer the library hands back can be cast to the whole TJpegError.
  jpeg_error_mgr Pub;
  // The caller's abort flag, raised on a library error; it may be null, as in the thin interface
  // or after ReadJpegStream clears it before finishing.
  std::atomic<bool>* Aborting;
  // Set by Guard before each library call; JpegErrorExit jumps back here.
  jmp_buf Jump;
  long HitMarker = 0;  // warnings that entropy data stopped at a marker before its blocks were complete
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<TJpegError*>(cinfo->err);
  if (e->Aborting) e->Aborting->store(true);
  // Back to the C++ frame that made the call; no library frame ever sees an exception, and no error
  // (too few scanlines included) returns into the library.
  longjmp(e->Jump, 1);
}

// Level -1 is a warning in the library's convention, and higher levels are trace messages, which
// are dropped. Warnings are only counted; the premature-end-of-data-segment warning is also
// counted apart, for the row loop's early stop.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;
  cinfo->err->num_warnings++;
  if (cinfo->err->msg_code == JWRN_HIT_MARKER) ++reinterpret_cast<TJpegError*>(cinfo->err)->HitMarker;
}

// Nothing is printed or formatted; callers turn msg_code into text through QxJpegMessageText.
void JpegOutputMessage(j_common_ptr) {}
void JpegFormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }

// Clears the warning count and last code, which the readers copy into the params afterwards.
void JpegResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

// Starts from the library's defaults and replaces every routine that would print or exit the
// process. It must run before any create call, because the library reports errors through err from
// creation on.
void InitError(TJpegError& e, std::atomic<bool>* aborting) {
  jpeg_std_error(&e.Pub);
  e.Pub.error_exit = JpegErrorExit;
  e.Pub.emit_message = JpegEmitMessage;
  e.Pub.output_message = JpegOutputMessage;
  e.Pub.format_message = JpegFormatMessage;
  e.Pub.reset_error_mgr = JpegResetErrorMgr;
  e.Aborting = aborting;
}

// Runs one library call; false when the library left through its error exit. The callable must hold
// nothing that needs destroying, since a library error leaves it by longjmp.
// Kept out of line so that setjmp lives in a frame of its own, whose only locals are its arguments.
template <class F>
[[gnu::noinline]] bool Guard(TJpegError& e, F&& f) {
  // Nonzero only when JpegErrorExit longjmps back, meaning f did not finish.
  if (setjmp(e.Jump)) return false;
  f();
  return true;
}

// ---- stream source -----------------------------------------------------------------------------------

struct TJpegSource {
  // First member, for the same cast back from cinfo->src.
  jpeg_source_mgr Pub;
  TStream* Stream;
  bool StartOfFile;
  bool HitEnd;  // the data ran out and an end-of-image marker was put in its place
  long WarningsAtEnd;  // the library's warning count when that happened
  std::atomic<bool>* Aborting;
  // kBufferSize bytes, allocated with the source and freed by JpegFreeStreamSource.
  JOCTET* Buffer;
};

// Lets SourceFill tell a stream that is empty from the start apart from one that ran out later.
void SourceInit(j_decompress_ptr cinfo) { reinterpret_cast<TJpegSource*>(cinfo->src)->StartOfFile = true; }

// Never suspends, always returning TRUE. When the stream ends or fails, it supplies the two bytes
// FF D9 so the library ends the image with its own warning. Running dry at the very first fill
// raises the abort flag. WarningsAtEnd is recorded at the first end only, so ReadJpegStream can
// tell whether the library warned again afterwards while making data up.
boolean SourceFill(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<TJpegSource*>(cinfo->src);
  int64_t n = 0;
  try {
    n = s->Stream->Read(s->Buffer, kBufferSize);
  } catch (...) {
    n = 0;  // a failing stream ends the data like its end does
  }
  if (n <= 0) {
    if (s->StartOfFile && s->Aborting) s->Aborting->store(true);
    if (!s->HitEnd) s->WarningsAtEnd = cinfo->err->num_warnings;
    s->HitEnd = true;
    s->Buffer[0] = 0xFF;
    s->Buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->Pub.next_input_byte = s->Buffer;
  s->Pub.bytes_in_buffer = size_t(n);
  s->StartOfFile = false;
  return TRUE;
}

// Skips across refills; past the end each refill gives the two-byte end marker, so n shrinks by at
// least two per pass and the loop ends.
void SourceSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* s = reinterpret_cast<TJpegSource*>(cinfo->src);
  size_t n = size_t(count);
  while (n > s->Pub.bytes_in_buffer) {
    n -= s->Pub.bytes_in_buffer;
    SourceFill(cinfo);
  }
  s->Pub.next_input_byte += n;
  s->Pub.bytes_in_buffer -= n;
}

void SourceTerm(j_decompress_ptr) {}

}  // namespace

// Creates the source on first use and reuses it afterwards, so one decompressor can read a tables
// stream and then the image stream. Each call resets the end and start-of-file state and empties
// the buffer, so the next read goes to the new stream. cinfo->src must be null or a source made
// here, since it is cast to TJpegSource.
void JpegSetStreamSourceManager(j_decompress_ptr cinfo, TStream* Stream, std::atomic<bool>* Aborting) {
  auto* s = reinterpret_cast<TJpegSource*>(cinfo->src);
  if (!s) {
    s = new TJpegSource{};
    s->Buffer = new JOCTET[kBufferSize];
    cinfo->src = &s->Pub;
  }
  s->Stream = Stream;
  s->Aborting = Aborting;
  s->StartOfFile = true;
  s->HitEnd = false;
  s->WarningsAtEnd = 0;
  s->Pub.init_source = SourceInit;
  s->Pub.fill_input_buffer = SourceFill;
  s->Pub.skip_input_data = SourceSkip;
  s->Pub.resync_to_restart = jpeg_resync_to_restart;
  s->Pub.term_source = SourceTerm;
  s->Pub.bytes_in_buffer = 0;
  s->Pub.next_input_byte = nullptr;
}

// The source was made with new here, so it is freed here, before jpeg_destroy_decompress. src is
// reset, so a second call does nothing.
void JpegFreeStreamSource(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<TJpegSource*>(cinfo->src);
  if (!s) return;
  delete[] s->Buffer;
  delete s;
  cinfo->src = nullptr;
}

namespace {

// ---- stream destination --------------------------------------------------------------------------------

struct TJpegDest {
  jpeg_destination_mgr Pub;
  TStream* Stream;
  std::atomic<bool>* Aborting;
  JOCTET* Buffer;
};

// A short write or a throwing stream raises the abort flag and returns false. DestEmpty and
// DestTerm ignore that result, so the failure reaches WriteJpegStream through the flag, which it
// checks after each row.
bool WriteOut(TJpegDest* d, size_t n) {
  int64_t done = 0;
  try {
    done = d->Stream->Write(d->Buffer, int64_t(n));
  } catch (...) {
    done = -1;
  }
  if (done != int64_t(n)) {
    if (d->Aborting) d->Aborting->store(true);
    return false;
  }
  return true;
}

// The buffer is allocated on first use and kept for later images through the same destination.
void DestInit(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
  if (!d->Buffer) d->Buffer = new JOCTET[kBufferSize];
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = kBufferSize;
}

// The library calls this only when the buffer is full, so the whole kBufferSize is written,
// whatever free_in_buffer says.
boolean DestEmpty(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
  WriteOut(d, kBufferSize);
  d->Pub.next_output_byte = d->Buffer;
  d->Pub.free_in_buffer = kBufferSize;
  return TRUE;
}

// Flushes the partly filled tail, kBufferSize minus free_in_buffer bytes: with 1000 bytes free,
// 64536 go out.
void DestTerm(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
  const size_t n = kBufferSize - d->Pub.free_in_buffer;
  if (n > 0) WriteOut(d, n);
}

}  // namespace

// The same reuse rule as the source: created once, then only retargeted; the buffer comes later,
// in DestInit.
void JpegSetStreamDest(j_compress_ptr cinfo, TStream* Stream, std::atomic<bool>* Aborting) {
  auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
  if (!d) {
    d = new TJpegDest{};
    cinfo->dest = &d->Pub;
  }
  d->Stream = Stream;
  d->Aborting = Aborting;
  d->Pub.init_destination = DestInit;
  d->Pub.empty_output_buffer = DestEmpty;
  d->Pub.term_destination = DestTerm;
}

void JpegFreeStreamDest(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<TJpegDest*>(cinfo->dest);
  if (!d) return;
  delete[] d->Buffer;
  delete d;
  cinfo->dest = nullptr;
}

// Maps a code to its symbolic name from the library's own jerror.h, then looks that name up in
// kMessages. Codes outside the table and names without a text give "Corrupted".
std::string QxJpegMessageText(int32_t Code) {
  if (Code < 0 || size_t(Code) >= std::size(kLibraryNames)) return "Corrupted";
  const char* name = kLibraryNames[Code];
  for (const auto& m : kMessages)
    if (std::strcmp(m.Name, name) == 0) return m.Text;
  return "Corrupted";
}

// ---- scanners ------------------------------------------------------------------------------------------

namespace {

// Byte-wise reading over a stream through a block buffer.
class TByteReader {
 public:
  // Reads blocks from the stream's current position, so the stream ends up ahead of what was
  // consumed; every user here keeps its position with TPositionKeeper.
  explicit TByteReader(TStream* s) : FStream(s) {}
  bool Byte(uint8_t& b) {
    if (FIndex >= FFilled && !Fill()) return false;
    b = FBuf[FIndex++];
    ++FConsumed;
    return true;
  }
  bool Word(uint32_t& w) {
    uint8_t a, b;
    if (!Byte(a) || !Byte(b)) return false;
    w = uint32_t(a) << 8 | b;
    return true;
  }
  bool Skip(uint64_t n) {
    while (n > 0) {
      if (FIndex >= FFilled && !Fill()) return false;
      const uint64_t k = std::min<uint64_t>(n, FFilled - FIndex);
      FIndex += size_t(k);
      FConsumed += k;
      n -= k;
    }
    return true;
  }
  bool Bytes(uint8_t* p, size_t n) {
    while (n > 0) {
      if (FIndex >= FFilled && !Fill()) return false;
      const size_t k = std::min(n, FFilled - FIndex);
      std::memcpy(p, FBuf + FIndex, k);
      FIndex += k;
      FConsumed += k;
      p += k;
      n -= k;
    }
    return true;
  }
  // Bytes handed out or skipped since construction, not bytes read from the stream.
  uint64_t Consumed() const { return FConsumed; }

 private:
  // A throwing stream and an ended one both stop reading; after that, Byte, Skip and Bytes return
  // false.
  bool Fill() {
    int64_t n = 0;
    try {
      n = FStream->Read(FBuf, sizeof(FBuf));
    } catch (...) {
      n = 0;
    }
    FIndex = 0;
    FFilled = n > 0 ? size_t(n) : 0;
    return FFilled > 0;
  }
  TStream* FStream;
  uint8_t FBuf[8192];
  size_t FIndex = 0, FFilled = 0;
  uint64_t FConsumed = 0;
};

// Restores a stream's position when it goes out of scope.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TStream* s) : FStream(s), FPos(s->Position()) {}
  // Seek failures are swallowed, because a destructor must not throw.
  ~TPositionKeeper() {
    try {
      FStream->SetPosition(FPos);
    } catch (...) {
    }
  }
  int64_t Start() const { return FPos; }

 private:
  TStream* FStream;
  int64_t FPos;
};

}  // namespace

// Looks for FF D8 FF. With Scan, any of the first 150 offsets from the current position can match,
// and the absolute position is returned: a 20-byte prefix gives p+20. Without Scan, only offset 0
// is tried, and a match returns 0. The stream position is always restored.
int64_t JpegFindSOI(TStream* Stream, bool Scan) {
  if (!Stream) return -1;
  TPositionKeeper keep(Stream);
  const int64_t p = keep.Start();
  uint8_t buf[152];
  Stream->SetPosition(p);
  const int64_t n = Stream->Read(buf, Scan ? 152 : 3);
  const int64_t tries = Scan ? 150 : 1;
  for (int64_t i = 0; i < tries && i + 3 <= n; ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return Scan ? p + i : 0;
  return -1;
}

// Counts bytes from the current position through the end-of-image byte by walking marker segments.
// The lengths of markers C0 to CF and DA to FE are skipped; every other byte is stepped over
// singly, so entropy data after a scan header is scanned until FF D9 turns up. A stream that ends
// first gives the bytes read so far, and the result is capped at INT32_MAX.
int32_t JpegStreamLength(TStream* Stream) {
  if (!Stream) return 0;
  TPositionKeeper keep(Stream);
  TByteReader r(Stream);
  uint8_t b, c;
  while (r.Byte(b)) {
    if (b != 0xFF) continue;
    if (!r.Byte(c)) break;
    if ((c >= 0xC0 && c <= 0xCF) || (c >= 0xDA && c <= 0xFE)) {
      uint32_t len;
      if (!r.Word(len)) break;
      // A length below 2 would step backwards; it is taken as an empty segment.
      if (len > 2 && !r.Skip(len - 2)) break;
    } else if (c == 0xD9) {
      break;
    }
  }
  return int32_t(std::min<uint64_t>(r.Consumed(), INT32_MAX));
}

// Collects APP2 "ICC_PROFILE" chunks that come before the first frame header or end marker. The
// 12-byte signature includes its ending zero; byte 12 is the 1-based sequence number and byte 13
// the chunk count. A profile sent as seq 1 to 3 of count 3 is joined 1, 2, 3 whatever the file
// order.
void ReadJpegICCProfile(TStream* Stream, TIOParamsVals& Params) {
  if (!Stream) return;
  TPositionKeeper keep(Stream);
  TByteReader r(Stream);
  std::vector<std::vector<uint8_t>> chunks(256);
  std::vector<bool> present(256, false);
  int32_t announced = -1, seen = 0;
  bool consistent = true;
  uint8_t b, c;
  while (r.Byte(b)) {
    if (b != 0xFF) continue;
    if (!r.Byte(c)) break;
    // Stuffed zero bytes, other bytes up to BF, RSTn, SOI and fill FF carry no length and are
    // passed over.
    if (c <= 0xBF || (c >= 0xD0 && c <= 0xD8) || c == 0xFF) continue;
    // Every marker with a length except APP2 is skipped by that length; only SOFn and EOI stop the
    // search.
    const bool skip = c == 0xC4 || c == 0xC8 || c == 0xCC || (c >= 0xDA && c <= 0xE1) || (c >= 0xE3 && c <= 0xFE);
    if (!skip && c != 0xE2) break;  // a start of frame or the end of the image
    uint32_t len;
    if (!r.Word(len)) break;
    if (len < 2) continue;  // no body; never step backwards
    if (skip) {
      if (!r.Skip(len - 2)) break;
      continue;
    }
    std::vector<uint8_t> data(len - 2);
    if (!r.Bytes(data.data(), data.size())) break;
    if (data.size() < 12 || std::memcmp(data.data(), "ICC_PROFILE", 12) != 0) continue;
    // A chunk needs its 14-byte header; a repeated sequence number or a changing count spoils the profile.
    if (data.size() < 14) {
      consistent = false;
      continue;
    }
    const uint8_t seq = data[12], count = data[13];
    if (seq == 0 || seq > count || (announced >= 0 && count != announced) || present[seq - 1]) {
      consistent = false;
      continue;
    }
    announced = count;
    present[seq - 1] = true;
    chunks[seq - 1].assign(data.begin() + 14, data.end());
    // Stops as soon as the announced count is reached, without reading further segments.
    if (++seen == announced) break;
  }
  // Only a complete set of chunks makes a profile; a gap would leave bytes of the profile unknown.
  if (!consistent || announced <= 0 || seen != announced) return;
  std::vector<uint8_t> profile;
  for (int32_t i = 0; i < announced; ++i) profile.insert(profile.end(), chunks[i].begin(), chunks[i].end());
  if (profile.empty() || profile.size() > INT32_MAX) return;
  // Loaded only when the params have an input ICC object to take it.
  if (TQxICC* icc = Params.GetInputICC()) icc->LoadFromBuffer(profile.data(), int32_t(profile.size()));
}

// ---- decoding -----------------------------------------------------------------------------------------------

namespace {

// Turns a row count into a whole percentage and reports only when it changes. With 1000 rows the
// factor is 0.1, so counts 1 to 9 report 0 once and count 10 reports 1.
void Report(TQxProgressInfo& Progress, int64_t counter, double factor, int32_t& last) {
  if (!Progress.Assigned()) return;
  const int32_t per = int32_t(std::trunc(double(counter) * factor));
  if (per != last) {
    last = per;
    Progress.Report(per);
  }
}

// Also used by QxPrepareJpegMarkers to find the block to replace on save.
bool IsApp1Exif(const TQxMarkerList& m, int32_t i) {
  return m.MarkerType(i) == 0xE1 && QxIsEXIFHeader(m.MarkerData(i), m.MarkerLength(i));
}

}  // namespace

// Returns the number of rows delivered, and 0 for a parameter read or an early failure. Failures
// show up through Progress's abort flag, not the return value. A failing tables stream throws
// EQxJpegException, and an exception from a progress handler is passed on once the library state
// is freed.
int32_t ReadJpegStream(TStream* Stream, TStream* TablesStream, TQxBitmap* Bitmap, TIOParamsVals& Params,
                       TQxProgressInfo& Progress, bool ParamsOnly, bool KeepYCbCr, bool ReadMetadata,
                       bool ComplementCMYK, bool DropAppliedProfile, bool ReadICC, int32_t MaxLines,
                       bool NativeFormat) {
  if (!Stream) {
    Progress.Abort();
    return 0;
  }
  // When the EXIF thumbnail is wanted, a parameter-only pass with metadata reads the EXIF block.
  // If that block holds a thumbnail, it becomes the bitmap and the full image is never decoded.
  // Otherwise the caller's requested width and height are put back and the normal decode runs.
  if (Params.JpegUseExifThumbnail) {
    if (Params.ExifThumbnail) Params.ExifThumbnail->FreeImage(true);
    Params.SetUseExifThumbnail(0);
    Params.JpegUseExifThumbnail = 0;  // the pass below must not come back here
    const int32_t w = Params.Width, h = Params.Height;
    const int64_t start = Stream->Position();
    ReadJpegStream(Stream, TablesStream, Bitmap, Params, Progress, true, KeepYCbCr, true, ComplementCMYK,
                   DropAppliedProfile, false, -1, Params.NativePixelFormat != 0);
    // Back to where this call began, so that data in front of the image stays skipped.
    Stream->SetPosition(start);
    Params.SetUseExifThumbnail(1);
    if (Params.ExifThumbnail && !Params.ExifThumbnail->IsEmpty()) {
      if (Bitmap) Bitmap->AssignFrom(Params.ExifThumbnail.get());
      return 0;
    }
    Params.Width = w;
    Params.Height = h;
    Params.OriginalWidth = w;
    Params.OriginalHeight = h;
  }

  // Cleared here and set again only if the library reports warnings.
  Params.JpegWarningCount = 0;
  Params.JpegWarningCode = 0;
  // Up to 150 bytes in front of the start marker are skipped; if no marker is found, the read
  // aborts.
  const int64_t soi = JpegFindSOI(Stream, true);
  if (soi < 0) {
    Progress.Abort();
    return 0;
  }
  Stream->SetPosition(soi);
  // The ICC scan restores the position, so decoding still starts at the marker.
  if (ReadICC) ReadJpegICCProfile(Stream, Params);
  // Colour-managed rows go through QxColorRowConverter, which decides the BGR path in the row
  // loop.
  const bool managed = Params.InputICC != nullptr && QxColorManagement;
  if (!Params.JpegMarkers) Params.JpegMarkers = std::make_unique<TQxMarkerList>();

  // Zeroed so src starts null and JpegSetStreamSourceManager creates a source. Creation runs under
  // Guard because the library can already report errors there.
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  TJpegError err;
  InitError(err, Progress.AbortFlag);
  cinfo.err = &err.Pub;
  int32_t delivered = 0;
  bool created = Guard(err, [&] { jpeg_create_decompress(&cinfo); });
  std::vector<uint8_t> work;
  bool tablesFailed = false;
  int tablesCode = 0;
  bool jfifUnitCm = false;
  int32_t jfifX = 0, jfifY = 0;
  bool colorConverted = false;

  // Every step that can stop early lives in this lambda. Returning from it falls through to the
  // common marker collection and cleanup below, so no early exit skips freeing the library state.
  auto decode = [&]() {
    if (!created || Progress.Aborting()) return;
    // A separate tables stream is read first with no image required, which loads its tables into
    // the decompressor; the same decompressor then reads the image stream.
    if (TablesStream && TablesStream != Stream) {
      JpegSetStreamSourceManager(&cinfo, TablesStream, Progress.AbortFlag);
      if (!Guard(err, [&] { jpeg_read_header(&cinfo, FALSE); })) {
        tablesFailed = true;
        tablesCode = err.Pub.msg_code;
        return;
      }
    }
    JpegSetStreamSourceManager(&cinfo, Stream, Progress.AbortFlag);
    if (Progress.Aborting()) return;
    // The library's own buffers (whole-image coefficients of progressive files) get a budget: beyond it the
    // decode fails cleanly instead of a small file claiming gigabytes.
    cinfo.mem->max_memory_to_use = kLibraryMemoryBudget;
    // Comments and all sixteen APPn markers are kept whole, up to 65535 bytes each, so they can be
    // listed after the decode.
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
    if (!Guard(err, [&] { jpeg_read_header(&cinfo, TRUE); })) {
      Progress.Abort();
      return;
    }
    if (Progress.Aborting()) return;

    Params.SetImageCount(1);
    Params.BitsPerSample = 8;
    // The stream's colour space sets both the reported JpegColorSpace code and the library's
    // output. Three-component images come out in BGR byte order to fill 24-bit rows directly, and
    // YCCK is converted by the library to CMYK.
    J_COLOR_SPACE out = cinfo.jpeg_color_space;
    switch (cinfo.jpeg_color_space) {
      case JCS_GRAYSCALE:
        Params.JpegColorSpace = 1;
        Params.SamplesPerPixel = 1;
        out = JCS_GRAYSCALE;
        break;
      case JCS_RGB:
        Params.JpegColorSpace = 0;
        Params.SamplesPerPixel = 3;
        out = JCS_EXT_BGR;
        break;
      case JCS_YCbCr:
        Params.JpegColorSpace = 2;
        Params.SamplesPerPixel = 3;
        out = JCS_EXT_BGR;
        break;
      case JCS_CMYK:
        Params.JpegColorSpace = 3;
        Params.SamplesPerPixel = 4;
        out = JCS_CMYK;
        break;
      case JCS_YCCK:
        Params.JpegColorSpace = 4;
        Params.SamplesPerPixel = 4;
        out = JCS_CMYK;
        break;
      default:
        break;
    }
    // Raw components: no colour conversion at all; an RGB-coded stream stays RGB. Four components do not
    // fit the three-byte rows a raw read fills: they take the ink conversion.
    if (KeepYCbCr && cinfo.num_components != 4) out = cinfo.jpeg_color_space;
    cinfo.out_color_space = out;
    switch (Params.JpegDCTMethod) {
      case 0: cinfo.dct_method = JDCT_ISLOW; break;
      case 1: cinfo.dct_method = JDCT_IFAST; break;
      case 2: cinfo.dct_method = JDCT_FLOAT; break;
      default: break;
    }
    jfifX = cinfo.X_density;
    jfifY = cinfo.Y_density;
    // Unit 2 is dots per centimetre; it is converted to per inch and truncated, so 118 becomes 299
    // (299.72). Units 0 to 2 are stored as DPI, and other units leave the DPI untouched.
    if (cinfo.density_unit == 2) {
      jfifUnitCm = true;
      jfifX = int32_t(std::trunc(cinfo.X_density * 2.54));
      jfifY = int32_t(std::trunc(cinfo.Y_density * 2.54));
    }
    if (cinfo.density_unit <= 2) {
      Params.SetDpiX(jfifX);
      Params.SetDpiY(jfifY);
    }
    Params.FreeColorMap();
    Params.JpegProgressive = jpeg_has_multiple_scans(&cinfo) ? 1 : 0;
    Params.OriginalWidth = int32_t(cinfo.image_width);
    Params.OriginalHeight = int32_t(cinfo.image_height);

    // JpegScale 1 to 4 picks 1/1, 1/2, 1/4 or 1/8. Scale 0 picks the largest reduction that keeps
    // both sides at least the requested Width x Height. For 4000x3000 with 900x600 requested, 1/8
    // gives 500x375, too small, while 1/4 gives 1000x750, so scale_denom is 4. Without a request
    // there is no scaling.
    cinfo.scale_num = 1;
    switch (Params.JpegScale) {
      case 1: cinfo.scale_denom = 1; break;
      case 2: cinfo.scale_denom = 2; break;
      case 3: cinfo.scale_denom = 4; break;
      case 4: cinfo.scale_denom = 8; break;
      case 0: {
        cinfo.scale_denom = 1;
        if (Params.Width > 0 && Params.Height > 0)
          for (int n = 3; n >= 0; --n)
            if (int64_t(cinfo.image_width >> n) >= Params.Width && int64_t(cinfo.image_height >> n) >= Params.Height) {
              cinfo.scale_denom = 1u << n;
              break;
            }
        break;
      }
      default: break;
    }
    Params.JpegScaleUsed = int32_t(cinfo.scale_denom);
    // A parameter read reports the full stored size, not the scaled size.
    if (ParamsOnly) {
      Params.Width = int32_t(cinfo.image_width);
      Params.Height = int32_t(cinfo.image_height);
      return;
    }
    if (!Guard(err, [&] { jpeg_start_decompress(&cinfo); })) {
      Progress.Abort();
      return;
    }
    if (Progress.Aborting()) return;
    const int32_t ow = int32_t(cinfo.output_width), oh = int32_t(cinfo.output_height);
    Params.Width = ow;
    Params.Height = oh;
    // Every 8x8 block of the first component costs at least one bit of Huffman data; arithmetic coding can
    // cost less, so only the pixel limit bounds it.
    const int64_t dataBytes = Stream->SizeKnown() && !cinfo.arith_code ? std::max<int64_t>(0, Stream->Size() - soi) : -1;
    if (!QxPictureFits(Params, ow, oh, -1, -1) ||
        !QxPictureFits(Params, cinfo.image_width, cinfo.image_height, dataBytes, kMaxPixelsPerHuffmanByte) ) {
      Progress.Abort();
      return;
    }
    // Four bytes per pixel covers the widest row the library writes here, CMYK.
    work.resize(size_t(ow) * 4);
    if (!Bitmap) {
      Progress.Abort();
      return;
    }
    // Without NativeFormat every picture goes into 24-bit RGB. With it, grey stays 8-bit grey,
    // CMYK stays CMYK, YCCK still goes to 24-bit RGB, and JCS_UNKNOWN allocates nothing and reads
    // no rows from the library.
    TQxPixelFormat fmt = TQxPixelFormat::qx24RGB;
    bool allocate = true;
    if (NativeFormat) {
      switch (out) {
        case JCS_GRAYSCALE: fmt = TQxPixelFormat::qx8g; break;
        case JCS_CMYK: fmt = cinfo.jpeg_color_space == JCS_YCCK ? TQxPixelFormat::qx24RGB : TQxPixelFormat::qxCMYK; break;
        case JCS_UNKNOWN: allocate = false; break;
        default: break;
      }
    }
    if (allocate && !Bitmap->Allocate(ow, oh, fmt)) {
      Progress.Abort();
      return;
    }
    // A negative MaxLines means every row of the bitmap.
    if (MaxLines < 0) MaxLines = Bitmap->Height();
    // 0 for an empty output keeps the division away from zero.
    const double factor = oh > 0 ? 100.0 / oh : 0;
    int32_t last = -1;
    const bool to24 = Bitmap->PixelFormat() == TQxPixelFormat::qx24RGB;
    const auto* src = reinterpret_cast<const TJpegSource*>(cinfo.src);
    // Taken before any row, so only markers hit while reading rows stop the loop.
    const long hitMarkerBeforeRows = err.HitMarker;
    // A single scan whose data is not there at all (the file ends with the scan's header) gives rows the
    // library makes up entirely.
    const bool noScanData = !jpeg_has_multiple_scans(&cinfo) && src->Pub.bytes_in_buffer == 0 &&
                            src->Stream->Position() >= src->Stream->Size();
    // One scanline per call. It goes straight into the bitmap row unless it needs widening or
    // conversion, and then it lands in work first: grey into a non-grey bitmap, BGR under colour
    // management, or CMYK into a 24-bit bitmap.
    while (int32_t(cinfo.output_scanline) < oh && delivered < MaxLines) {
      uint8_t* row = Bitmap->Scanline(delivered);
      JSAMPROW target = row;
      bool viaWork = false;
      switch (out) {
        case JCS_GRAYSCALE:
          viaWork = Bitmap->PixelFormat() != TQxPixelFormat::qx8g;
          break;
        case JCS_EXT_BGR:
          viaWork = managed;
          break;
        case JCS_CMYK:
          viaWork = to24;
          break;
        default:
          break;
      }
      if (viaWork) target = work.data();
      JDIMENSION got = 1;
      if (out != JCS_UNKNOWN) {
        if (!Guard(err, [&] { got = jpeg_read_scanlines(&cinfo, &target, 1); })) {
          Progress.Abort();
          break;
        }
      }
      if (viaWork) {
        switch (out) {
          case JCS_GRAYSCALE:
            // Each grey value is copied into all three bytes of its pixel.
            for (int32_t x = 0; x < ow; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = work[x];
            break;
          case JCS_EXT_BGR:
            QxColorRowConverter(work.data(), TQxColorLayout::qxclBGR, row, TQxColorLayout::qxclBGR, ow, &Params);
            colorConverted = true;
            break;
          case JCS_CMYK:
            if (Progress.Aborting()) break;
            // Each ink byte is inverted first (255 - v) when ComplementCMYK is set.
            if (ComplementCMYK)
              for (int32_t x = 0; x < ow * 4; ++x) work[x] = uint8_t(255 - work[x]);
            QxColorRowConverter(work.data(), TQxColorLayout::qxclCMYK, row, TQxColorLayout::qxclBGR, ow, &Params);
            colorConverted = true;
            break;
          default:
            break;
        }
      }
      delivered += int32_t(got);
      Report(Progress, delivered, factor, last);
      if (Progress.Aborting()) break;
      // The entropy data stopped at a marker while blocks were still wanted (the library warned so) and no
      // restart marker can bring it back: the rest would only be filler, and a few hundred bytes claiming
      // a huge picture must not keep the decoder busy for minutes. Other warnings (stray bytes before a
      // marker) leave every row decodable, and the last rows may come after the end marker was read.
      if (cinfo.unread_marker != 0 && err.HitMarker > hitMarkerBeforeRows &&
          (cinfo.restart_interval == 0 || cinfo.unread_marker == JPEG_EOI) && !jpeg_has_multiple_scans(&cinfo)) {
        Progress.Abort();
        break;
      }
    }
    // Fewer rows than wanted marks the load incomplete, even when the library reported no error.
    if (delivered < MaxLines) Progress.Abort();
    // Data that ran out inside the image was made up by the library (with a warning): not a whole load.
    if (src->HitEnd && err.Pub.num_warnings > src->WarningsAtEnd) Progress.Abort();
    // A file cut short keeps the rows it holds, the rest black, for a caller that shows what there is; a
    // picture of which no row could be read is no picture.
    if (allocate && (delivered == 0 || noScanData) && Progress.Aborting()) Bitmap->FreeImage(true);
  };
  try {
    // Any exception from the progress handler is caught so the library state can be freed before
    // it is passed on.
    decode();
  } catch (...) {
    // A progress handler that raised (one that freed the component or its view among them): the library's
    // state goes, and nothing of the caller's is touched again.
    if (created) {
      JpegFreeStreamSource(&cinfo);
      jpeg_destroy_decompress(&cinfo);
    }
    throw;
  }

  // Markers are collected whatever happened above.
  TQxMarkerList& markers = *Params.JpegMarkers;
  markers.Clear();
  if (created) {
    // The first APP0 is left out of the list; its density was already read from the header into
    // jfifX and jfifY. Later APP0 markers are kept.
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
      if (m->marker == JPEG_APP0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      markers.AddMarker(uint8_t(m->marker), m->data, m->data_length);
    }
  }
  (void)colorConverted;
  // When the profile's transform was ready, it is freed and every APP2 marker is removed, walking
  // from the end so indices stay valid.
  if (DropAppliedProfile && managed && Params.InputICC->IsTransformReady()) {
    Params.InputICC->FreeTransform();
    for (int32_t i = markers.Count() - 1; i >= 0; --i)
      if (markers.MarkerType(i) == 0xE2) markers.Delete(i);
  }
  // Finishing runs only after a complete image read. The abort pointer is cleared first, so an
  // error while finishing no longer raises the caller's flag once the rows are all delivered.
  if (created && !Progress.Aborting() && !ParamsOnly && !tablesFailed) {
    err.Aborting = nullptr;
    Guard(err, [&] { jpeg_finish_decompress(&cinfo); });
  }
  if (created) {
    if (err.Pub.num_warnings != 0) {
      Params.JpegWarningCount = int32_t(err.Pub.num_warnings);
      Params.JpegWarningCode = err.Pub.msg_code;
    }
    JpegFreeStreamSource(&cinfo);
    jpeg_destroy_decompress(&cinfo);
  }
  // Thrown only after the library state has been freed above.
  if (tablesFailed) throw EQxJpegException(QxJpegMessageText(tablesCode));

  if (ReadMetadata) {
    // The first APP13 that the IPTC object accepts is loaded; any later ones are ignored.
    for (int32_t i = 0; i < markers.Count(); ++i)
      if (markers.MarkerType(i) == 0xED && Params.IPTC &&
          Params.IPTC->LoadFromBuffer(markers.MarkerData(i), markers.MarkerLength(i)))
        break;
    for (int32_t i = 0; i < markers.Count(); ++i) {
      if (markers.MarkerType(i) != 0xE1 || !QxLoadEXIFFromBuffer(markers.MarkerData(i), markers.MarkerLength(i), Params))
        continue;
      // The JFIF resolution stands unless it gave only an aspect ratio; then the EXIF one, in inches.
      const double f = Params.ExifResolutionUnit == 3 ? 2.54 : 1.0;
      if (jfifX <= 1 && jfifY <= 1 && !jfifUnitCm && Params.ExifXResolution > 0 && Params.ExifYResolution > 0) {
        Params.SetDpiX(QxTruncDpi(Params.ExifXResolution * f));
        Params.SetDpiY(QxTruncDpi(Params.ExifYResolution * f));
      } else {
        Params.SetDpiX(jfifX);
        Params.SetDpiY(jfifY);
      }
      // Only decoded pixels are turned; a parameter read leaves the orientation to report, and an aborted
      // load is not worth a second copy.
      if (Params.JpegAutoOrient && !ParamsOnly && Bitmap && !Progress.Aborting()) {
        QxApplyExifOrientation(Bitmap, Params.ExifOrientation);
        Params.SetExifOrientation(1);
        Params.Width = Bitmap->Width();
        Params.Height = Bitmap->Height();
      }
      break;
    }
    // Only the first APP1 holding an XMP packet is loaded.
    for (int32_t i = 0; i < markers.Count(); ++i)
      if (markers.MarkerType(i) == 0xE1 && QxFindXMP(markers.MarkerData(i), markers.MarkerLength(i))) {
        QxLoadXMPFromBuffer(markers.MarkerData(i), markers.MarkerLength(i), Params);
        break;
      }
  }
  (void)IsApp1Exif;
  return ParamsOnly ? 0 : delivered;
}

// ---- encoding -------------------------------------------------------------------------------------------

void WriteJpegStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress) {
  // Encodes the bitmap as one JPEG image into Stream. A missing stream or an empty bitmap only
  // raises the abort flag; a library error throws EQxJpegException once the library state is
  // freed.
  if (!Stream || !Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) {
    Progress.Abort();
    return;
  }
  std::unique_ptr<TQxBitmap> copy;
  TQxBitmap* bmp = Bitmap;
  // Any other pixel format is converted on a copy, so the caller's bitmap stays as it is and every
  // row handed on is BGR bytes.
  if (Bitmap->PixelFormat() != TQxPixelFormat::qx24RGB) {
    copy = std::make_unique<TQxBitmap>();
    copy->AssignFrom(Bitmap);
    copy->SetPixelFormat(TQxPixelFormat::qx24RGB);
    bmp = copy.get();
  }
  const int32_t w = bmp->Width(), h = bmp->Height();

  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  TJpegError err;
  InitError(err, Progress.AbortFlag);
  cinfo.err = &err.Pub;
  if (!Guard(err, [&] { jpeg_create_compress(&cinfo); }))
    throw EQxJpegException(QxJpegMessageText(err.Pub.msg_code));
  JpegSetStreamDest(&cinfo, Stream, Progress.AbortFlag);
  // Frees the destination before destroying the compressor; every exit after creation goes through
  // it.
  auto cleanup = [&] {
    JpegFreeStreamDest(&cinfo);
    jpeg_destroy_compress(&cinfo);
  };
  if (Progress.Aborting()) {
    cleanup();
    return;
  }

  J_COLOR_SPACE fileSpace = JCS_RGB;
  bool cmykInput = false;
  // Uses the same codes as the reader: 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK, anything else RGB. For 3
  // and 4, each BGR row is converted into four-byte CMYK in buffer.
  switch (Params.JpegColorSpace) {
    case 1: fileSpace = JCS_GRAYSCALE; break;
    case 2: fileSpace = JCS_YCbCr; break;
    case 3: fileSpace = JCS_CMYK; cmykInput = true; break;
    case 4: fileSpace = JCS_YCCK; cmykInput = true; break;
    default: fileSpace = JCS_RGB; break;
  }
  TQxMarkerList* markers = Params.JpegMarkers.get();
  std::vector<uint8_t> buffer(cmykInput ? size_t(w) * 4 : 0);
  const double factor = 100.0 / h;
  int32_t last = -1;

  // All settings run under one Guard, since the library can raise errors in any of them.
  // jpeg_set_colorspace follows jpeg_set_defaults, which would otherwise override it.
  // jpeg_set_quality forces baseline, keeping table values to 8 bits.
  bool ok = Guard(err, [&] {
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = cmykInput ? 4 : 3;
    cinfo.in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, fileSpace);
    cinfo.density_unit = 1;
    // A DPI of zero uses the default; the value is clamped to 1..65535 to fit the 16-bit density
    // fields.
    cinfo.X_density = UINT16(std::clamp(Params.DpiX != 0 ? Params.DpiX : QxDefaultDpiX, 1, 65535));
    cinfo.Y_density = UINT16(std::clamp(Params.DpiY != 0 ? Params.DpiY : QxDefaultDpiY, 1, 65535));
    switch (Params.JpegDCTMethod) {
      case 0: cinfo.dct_method = JDCT_ISLOW; break;
      case 1: cinfo.dct_method = JDCT_IFAST; break;
      case 2: cinfo.dct_method = JDCT_FLOAT; break;
      default: break;
    }
    cinfo.optimize_coding = Params.JpegOptimalHuffman ? TRUE : FALSE;
    cinfo.smoothing_factor = std::clamp(Params.JpegSmooth, 0, 100);
    jpeg_set_quality(&cinfo, std::clamp(Params.JpegQuality, 1, 100), TRUE);
    if (fileSpace == JCS_YCbCr) {
      // Only the luma factors change, and chroma stays 1x1: 0 gives 2x1 (4:2:2), 1 gives 2x2
      // (4:2:0), 2 gives 1x1 (4:4:4). Other values keep the library's defaults.
      switch (Params.JpegSubsampling) {
        case 0: cinfo.comp_info[0].h_samp_factor = 2; cinfo.comp_info[0].v_samp_factor = 1; break;
        case 1: cinfo.comp_info[0].h_samp_factor = 2; cinfo.comp_info[0].v_samp_factor = 2; break;
        case 2: cinfo.comp_info[0].h_samp_factor = 1; cinfo.comp_info[0].v_samp_factor = 1; break;
        default: break;
      }
      for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (cmykInput) cinfo.write_Adobe_marker = TRUE;
    if (Params.JpegProgressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
  });
  // Written after start_compress and before the first scanline, the window in which the library
  // accepts extra markers; the list is sorted first.
  if (ok && markers) {
    markers->Sort();
    for (int32_t i = 0; ok && i < markers->Count(); ++i) {
      if (markers->MarkerType(i) == 0xEE) continue;  // the library writes its own Adobe marker
      const uint8_t code = markers->MarkerType(i);
      const uint8_t* data = markers->MarkerData(i);
      const unsigned len = markers->MarkerLength(i);
      ok = Guard(err, [&] { jpeg_write_marker(&cinfo, code, data, len); });
    }
  }
  try {
    while (ok && int32_t(cinfo.next_scanline) < h) {
      uint8_t* row = bmp->Scanline(int32_t(cinfo.next_scanline));
      JSAMPROW src = row;
      if (cmykInput) {
        QxColorRowConverter(row, TQxColorLayout::qxclBGR, buffer.data(), TQxColorLayout::qxclCMYK, w, nullptr);
        src = buffer.data();
      }
      ok = Guard(err, [&] { jpeg_write_scanlines(&cinfo, &src, 1); });
      Report(Progress, cinfo.next_scanline, factor, last);
      if (Progress.Aborting()) break;
    }
  } catch (...) {
    // A progress handler that raised: the library's state goes with the write.
    cleanup();
    throw;
  }
  // Skipped when aborted: the stream is then left without an end marker, and the call returns
  // without throwing.
  if (ok && !Progress.Aborting()) ok = Guard(err, [&] { jpeg_finish_compress(&cinfo); });
  const int code = err.Pub.msg_code;
  cleanup();
  if (!ok) throw EQxJpegException(QxJpegMessageText(code));
}

// ---- markers on save ------------------------------------------------------------------------------------

namespace {

void PutBE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Writes DpiX/DpiY into the Photoshop resolution resource of an APP13 body, every read inside the body.
void PatchResolution(uint8_t* d, size_t n, int32_t dpiX, int32_t dpiY) {
  // After the 6-byte "8BIM" type and 0x03ED id, the code reads a two-byte name length and skips
  // the name, then a four-byte size. The 16-byte body is rewritten only when both the size and the
  // buffer hold 16 bytes. Each resolution is written in 16.16 fixed point followed by two words of
  // 1, so 300 dpi becomes 0x012C0000.
  static const uint8_t sig[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  const uint8_t* f = std::search(d, d + n, sig, sig + 6);
  if (f == d + n) return;
  size_t p = size_t(f - d) + 6;
  if (p + 2 > n) return;
  const size_t nameLen = size_t(d[p]) << 8 | d[p + 1];
  p += 2 + nameLen;
  if (p + 4 > n) return;
  const uint32_t size = uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 | uint32_t(d[p + 2]) << 8 | d[p + 3];
  p += 4;
  if (size < 16 || p + 16 > n) return;
  PutBE32(d + p, uint32_t(dpiX) << 16);
  PutBE16(d + p + 4, 1);
  PutBE16(d + p + 6, 1);
  PutBE32(d + p + 8, uint32_t(dpiY) << 16);
  PutBE16(d + p + 12, 1);
  PutBE16(d + p + 14, 1);
}

}  // namespace

// Brings the marker list in line with Params before a save. The APP13 resolution is patched, and
// the IPTC block replaces or removes APP13 when IPTC changed, or when the list is empty and IPTC
// has records. EXIF is rebuilt into a new APP1 at the end, and the XMP APP1 is replaced. A block
// longer than MaxMarkerLength is not written, and the old marker stays.
void QxPrepareJpegMarkers(TIOParamsVals& Params) {
  if (!Params.JpegMarkers) Params.JpegMarkers = std::make_unique<TQxMarkerList>();
  TQxMarkerList& m = *Params.JpegMarkers;

  int32_t app13 = m.IndexOf(0xED);
  if (app13 >= 0) PatchResolution(m.MarkerData(app13), m.MarkerLength(app13), Params.DpiX, Params.DpiY);

  if (Params.IPTC && (Params.IPTC->Modified() || (Params.IPTC->Count() > 0 && m.Count() == 0))) {
    std::vector<uint8_t> block;
    Params.IPTC->SaveToBuffer(block, true);
    if (block.empty()) {
      if (app13 >= 0) m.Delete(app13);
    } else if (block.size() <= TQxMarkerList::MaxMarkerLength) {
      if (app13 >= 0) m.SetMarker(app13, 0xED, block.data(), block.size());
      else m.AddMarker(0xED, block.data(), block.size());
    }
  }

  if (Params.ExifHasData) {
    int32_t old = -1;
    for (int32_t i = 0; i < m.Count() && old < 0; ++i)
      if (IsApp1Exif(m, i)) old = i;
    std::vector<uint8_t> block;
    if (QxSaveEXIFToBuffer(Params, block, true)) {
      if (block.size() <= TQxMarkerList::MaxMarkerLength) {
        if (old >= 0) m.Delete(old);
        m.AddMarker(0xE1, block.data(), block.size());
      }
    } else if (old >= 0 && m.MarkerLength(old) > 6) {
      // The file's own block goes back out; its orientation must say what the pixels now are.
      QxSetExifOrientationTag(m.MarkerData(old) + 6, m.MarkerLength(old) - 6u,
                              Params.ExifOrientation > 0 ? Params.ExifOrientation : 1);
    }
  }

  std::vector<uint8_t> xmp;
  if (!Params.XmpPacket.empty()) QxSaveXMPToBuffer(Params, xmp);
  // An empty packet also passes this test, so with no XMP in Params an existing XMP marker is
  // removed.
  if (xmp.size() <= TQxMarkerList::MaxMarkerLength) {
    for (int32_t i = 0; i < m.Count(); ++i)
      if (m.MarkerType(i) == 0xE1 && QxFindXMP(m.MarkerData(i), m.MarkerLength(i))) {
        m.Delete(i);
        break;
      }
    if (!xmp.empty()) m.AddMarker(0xE1, xmp.data(), xmp.size());
  }
}

// ---- thin decoder interface ---------------------------------------------------------------------------------

struct TQxJpegErrorManager {
  TJpegError Error;
};

namespace {

TJpegError& ErrorOf(jpeg_decompress_struct* c) { return *reinterpret_cast<TJpegError*>(c->err); }

// Runs a library call for a caller outside this file; a library error becomes an exception here.
template <class F>
void Thin(jpeg_decompress_struct* c, F&& f) {
  // The context's err must be a TJpegError, as JpegCreateErrorManager sets it. The throw happens
  // after Guard has returned, outside the frame the longjmp targeted.
  TJpegError& e = ErrorOf(c);
  if (!Guard(e, std::forward<F>(f))) throw EQxJpegException(QxJpegMessageText(e.Pub.msg_code));
}

}  // namespace

// Zeroed so src, dest and err start null; JpegCreateErrorManager must attach an error manager
// before JpegCreateDecompress.
jpeg_decompress_struct* JpegAllocDecompress() {
  auto* c = new jpeg_decompress_struct;
  std::memset(c, 0, sizeof(*c));
  return c;
}

// Frees only the struct; JpegDestroyDecompress must come first.
void JpegFreeDecompress(jpeg_decompress_struct* Context) { delete Context; }

TQxJpegErrorManager* JpegCreateErrorManager(jpeg_decompress_struct* Context) {
  auto* m = new TQxJpegErrorManager;
  // No abort flag is attached: these callers learn of errors only through exceptions.
  InitError(m->Error, nullptr);
  if (Context) Context->err = &m->Error.Pub;
  return m;
}

void JpegFreeErrorManager(TQxJpegErrorManager* Manager) { delete Manager; }

void JpegCreateDecompress(jpeg_decompress_struct* Context) {
  Thin(Context, [&] { jpeg_create_decompress(Context); });
}

void JpegDestroyDecompress(jpeg_decompress_struct* Context) {
  JpegFreeStreamSource(Context);
  jpeg_destroy_decompress(Context);
}

void JpegSetStreamSource(jpeg_decompress_struct* Context, TStream* Source) {
  JpegSetStreamSourceManager(Context, Source, nullptr);
}

void JpegSetFillRoutine(jpeg_decompress_struct* Context, TQxJpegFillRoutine Routine) {
  // Replaces the fill routine of the source made by JpegSetStreamSource, so the caller supplies
  // the data; the cast requires TQxJpegFillRoutine to have the library's calling shape.
  if (Context->src) Context->src->fill_input_buffer = reinterpret_cast<boolean (*)(j_decompress_ptr)>(Routine);
}

// Points the source at caller memory, which must stay alive as long as the library reads from it.
void JpegSetSourceBuffer(jpeg_decompress_struct* Context, const uint8_t* Data, size_t Length) {
  if (!Context->src) return;
  Context->src->next_input_byte = Data;
  Context->src->bytes_in_buffer = Length;
}

int32_t JpegReadHeader(jpeg_decompress_struct* Context, bool ImageRequired) {
  int result = 0;
  Thin(Context, [&] { result = jpeg_read_header(Context, ImageRequired ? TRUE : FALSE); });
  return result;
}

bool JpegStartDecompress(jpeg_decompress_struct* Context) {
  boolean result = FALSE;
  Thin(Context, [&] { result = jpeg_start_decompress(Context); });
  return result != FALSE;
}

// Output sizes are meaningful only after JpegStartDecompress has run.
int32_t JpegOutputWidth(jpeg_decompress_struct* Context) { return int32_t(Context->output_width); }
int32_t JpegOutputHeight(jpeg_decompress_struct* Context) { return int32_t(Context->output_height); }
int32_t JpegOutputComponents(jpeg_decompress_struct* Context) { return Context->output_components; }
int32_t JpegOutputScanline(jpeg_decompress_struct* Context) { return int32_t(Context->output_scanline); }

// Pool is one of the library's pool ids; the rows are freed with that pool, not by the caller.
uint8_t** JpegAllocSampleRows(jpeg_decompress_struct* Context, int32_t Pool, uint32_t RowLength, uint32_t Rows) {
  JSAMPARRAY rows = nullptr;
  Thin(Context, [&] {
    rows = (*Context->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(Context), Pool, RowLength, Rows);
  });
  return rows;
}

uint32_t JpegReadScanlines(jpeg_decompress_struct* Context, uint8_t** Rows, uint32_t Count) {
  JDIMENSION n = 0;
  Thin(Context, [&] { n = jpeg_read_scanlines(Context, Rows, Count); });
  return n;
}

bool JpegFinishDecompress(jpeg_decompress_struct* Context) {
  boolean result = FALSE;
  Thin(Context, [&] { result = jpeg_finish_decompress(Context); });
  return result != FALSE;
}
