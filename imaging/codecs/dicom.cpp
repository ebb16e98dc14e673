// The DICOM reader: data set parsing, frame location and the native, RLE and JPEG pixel paths.
#include "imaging/codecs/dicom.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/codecs/jpeg2000_lib.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/dicom_tags.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/kernels/dib.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/params.h"
#include "imaging/io/io_init.h"
#include "platform/base/numeric.h"
#include "platform/base/streams.h"

namespace {


// Compared exactly with the transfer syntax read from element (0002,0010). A match turns
// LittleEndian off, and from then on that byte order governs every tag, length and value outside
// group 2.
const std::string kBigEndianSyntax = "1.2.840.10008.1.2.2";

// Holds the state of one read. ParseDataSet fills the image fields from group 0x0028 elements as
// they stream past, and DecodeFrame and the decoders read those fields once the pixel data is
// reached. Abort goes through Progress, whose aborting state ReadDicomStream checks afterwards to
// tell a failed load.
struct TDICOMContext {
  TIOParamsVals* Params = nullptr;
  TQxBitmap* Bitmap = nullptr;
  TQxProgressInfo Progress;
  // Wraps the caller's stream. Every position used below, including ValueStart and the item
  // positions, comes from this wrapper and is compared with StreamSize, which is read from it
  // once.
  std::unique_ptr<TQxBufferedReadStream> Stream;
  int64_t StreamSize = 0;
  bool NoPreamble = false;
  // Starts true and flips only when the transfer syntax equals kBigEndianSyntax. Group 2 stays
  // little-endian either way.
  bool LittleEndian = true;
  std::string TransferSyntax;
  int32_t SamplesPerPixel = 1;
  std::string Photometric;
  int32_t PlanarConfiguration = 0;
  // ImageElement keeps this at least 1, so FrameCount - 1 is always a usable last frame index.
  int32_t FrameCount = 1;
  int32_t PixelRepresentation = 0;
  int32_t Columns = 0, Rows = 0;
  int32_t BitsAllocated = 0, BitsStored = 0;
  // Whole bytes of the wider of BitsAllocated and BitsStored, recomputed whenever either is set.
  // For example, 16 allocated and 12 stored gives 2.
  int32_t BytesPerSample = 0;
  std::string PixelVR;  // the value representation of the pixel data element
  // Once filled, each table has 2^BitsAllocated entries, at most 65536. A table that was never
  // filled makes LutEntry return 0.
  std::vector<uint16_t> RedLUT, GreenLUT, BlueLUT;
  // -1 marks an absent window, and TGrayMap windows only when neither value is -1. The rescale
  // defaults leave samples unchanged.
  double WindowCenter = -1, WindowWidth = -1;
  double RescaleIntercept = 0, RescaleSlope = 1;
  // A frame went to its decoder: the bitmap may hold a picture of an earlier load, so its being empty or
  // not says nothing.
  bool FrameDecoded = false;

  void Abort() const { Progress.Abort(); }
  bool IsPalette() const { return QxUpperText(QxTrimText(Photometric)) == "PALETTE COLOR"; }
  bool IsMonochrome1() const { return QxUpperText(QxTrimText(Photometric)) == "MONOCHROME1"; }
};

uint16_t Swap16(uint16_t V) { return uint16_t((V >> 8) | (V << 8)); }

// Reads two bytes in the given order into the low 16 bits. On a short read, V is left as it was
// and false is returned.
bool ReadU16(TStream& S, bool Big, uint32_t& V) {
  uint8_t b[2];
  if (S.Read(b, 2) != 2) return false;
  V = Big ? (uint32_t(b[0]) << 8 | b[1]) : (uint32_t(b[1]) << 8 | b[0]);
  return true;
}

// Four-byte counterpart of ReadU16. The bytes 01 02 03 04 give 0x01020304 big-endian and
// 0x04030201 little-endian.
bool ReadU32(TStream& S, bool Big, uint32_t& V) {
  uint8_t b[4];
  if (S.Read(b, 4) != 4) return false;
  V = Big ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
          : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
  return true;
}

// Group and element of the next tag in the data set's byte order (group 2 is always little-endian).
bool ReadTag(TDICOMContext& C, uint16_t& Group, uint16_t& Element) {
  uint8_t h[4];
  if (C.Stream->Read(h, 4) != 4) return false;
  Group = uint16_t(h[0] | h[1] << 8);
  Element = uint16_t(h[2] | h[3] << 8);
  // The bytes are first taken little-endian and then swapped for big-endian data sets. For
  // example, 00 28 00 10 reads as 0x2800 and 0x1000, which become group 0x0028, element 0x0010.
  if (Group != 2 && !C.LittleEndian) {
    Group = Swap16(Group);
    Element = Swap16(Element);
  }
  return true;
}

std::string TextOf(const uint8_t* Data, int64_t Length) {
  if (!Data || Length <= 0) return std::string();
  // A value padded or cut by a NUL ends there; a value without one uses its whole Length.
  const auto* end = static_cast<const uint8_t*>(std::memchr(Data, 0, size_t(Length)));
  return std::string(reinterpret_cast<const char*>(Data), end ? size_t(end - Data) : size_t(Length));
}

// A decimal string's first value; -1 when it is not a finite number.
double FirstDecimal(const std::string& Text) {
  // Multi-valued strings are split on the backslash and only the first value is parsed, so "40\80"
  // yields 40. Text that does not parse also yields -1, the same as an absent value.
  const std::string first = QxTrimText(Text.substr(0, Text.find('\\')));
  const double v = double(QxParseFloat(first, -1.0L));
  return std::isfinite(v) ? v : -1.0;
}

void ReportRow(TDICOMContext& C, int64_t Done, int64_t Total, int32_t& Last) {
  if (!C.Progress.Assigned() || Total <= 0) return;
  // Only a change of whole percent is passed on. A 480-row picture therefore reports at most a
  // hundred times rather than once per row.
  const int32_t per = int32_t(Trunc(double(Done) / double(Total) * 100.0));
  if (per != Last) {
    Last = per;
    C.Progress.Report(per);
  }
}

// Runs when the pixel data is reached or the data set ends, so the numbers are those of the
// elements read before that point. BitsPerSample takes the stored bit count, not the allocated
// one.
void SetParams(TDICOMContext& C) {
  TIOParamsVals& p = *C.Params;
  p.Width = p.OriginalWidth = C.Columns;
  p.Height = p.OriginalHeight = C.Rows;
  p.BitsPerSample = C.BitsStored;
  p.SamplesPerPixel = C.SamplesPerPixel;
  p.SetImageCount(C.FrameCount);
}

uint16_t LutEntry(const std::vector<uint16_t>& Lut, int64_t Index) {
  // An index out of range, including any index into an empty table, reads as 0 rather than
  // failing.
  return Index >= 0 && Index < int64_t(Lut.size()) ? Lut[size_t(Index)] : 0;
}

// ---- gray steps ------------------------------------------------------------------------------------

// Rescale and window of one stored sample, kept finite whatever the file's numbers.
struct TGrayMap {
  // Lo and Hi are the window's truncated edges. Top is the full-scale value, 255 or 65535.
  double Slope, Intercept, Center, Width, Lo = 0, Hi = 0, Top;
  bool Window;
  TGrayMap(const TDICOMContext& C, double ATop)
      : Slope(std::isfinite(C.RescaleSlope) ? C.RescaleSlope : 1.0),
        Intercept(std::isfinite(C.RescaleIntercept) ? C.RescaleIntercept : 0.0),
        Center(C.WindowCenter),
        Width(C.WindowWidth),
        Top(ATop),
        Window(C.WindowCenter != -1 && C.WindowWidth != -1) {
    // For example, center 40 and width 400 give Lo = Trunc(40 - 0.5 - 199.5) = -160 and Hi =
    // Trunc(239.5) = 239.
    if (Window) {
      Lo = Bounded(Center - 0.5 - (Width - 1) / 2);
      Hi = Bounded(Center - 0.5 + (Width - 1) / 2);
    }
  }
  // Truncated and kept where a 64-bit integer holds it.
  static double Bounded(double V) {
    // The negated test also catches NaN, which ends at the lower bound.
    if (!(V > -1e15)) return -1e15;
    return V > 1e15 ? 1e15 : double(Trunc(V));
  }
  // Rescales first, then applies the window's linear ramp. With center 40, width 400 and top 255,
  // a rescaled 39.5 sits at the middle of the ramp and maps to 127.5. Values at or below Lo become
  // 0, and values at or above Hi become Top.
  double Map(double S) const {
    double x = S * Slope + Intercept;
    if (Window) {
      if (x <= Lo) x = 0;
      else if (x >= Hi) x = Top;
      else x = ((x - (Center - 0.5)) / (Width - 1) + 0.5) * Top;
    }
    // Clamped again because an unwindowed rescale with a very large slope can overflow to any
    // magnitude, including infinity.
    if (!(x > -1e15)) x = -1e15;
    if (x > 1e15) x = 1e15;
    return x;
  }
};

// Rescale, window and stretch to the full range, then the MONOCHROME1 complement. The offset that lifts
// negative values is the image's, found before any sample is stored, and nothing wraps.
template <typename T>
void GraySteps(TDICOMContext& C, TQxBitmap* B, int32_t SamplesPerRow, bool Signed) {
  constexpr double top = sizeof(T) == 1 ? 255.0 : 65535.0;
  const int32_t h = B->Height();
  if (h <= 0 || SamplesPerRow <= 0) return;
  const TGrayMap map(C, top);
  // Signedness follows Signed. An 8-bit 0xFF reads as -1 when signed and as 255 otherwise.
  auto sampleOf = [&](T v) -> double {
    if constexpr (sizeof(T) == 1) return Signed ? double(int8_t(v)) : double(v);
    else return Signed ? double(int16_t(v)) : double(v);
  };
  // The first pass finds the range of mapped values over the whole image. Each sample is later
  // scaled against that range, not against its own row's range.
  double xmin = 1e300, xmax = -1e300;
  for (int32_t y = 0; y < h; ++y) {
    const T* p = reinterpret_cast<const T*>(B->Scanline(y));
    for (int32_t i = 0; i < SamplesPerRow; ++i) {
      const double x = map.Map(sampleOf(p[i]));
      xmin = std::min(xmin, x);
      xmax = std::max(xmax, x);
    }
  }
  // f lifts the lowest mapped value to 0. For example, mapped values from -10 to 90 give f = 10,
  // tmin = 0 and tmax = 100. A sample mapped to 40 then becomes t = 50 and Trunc(50 / 100 * 255) =
  // 127 in 8 bits, or 128 after the MONOCHROME1 complement.
  const double f = xmin < 0 ? -xmin : 0.0;
  const int64_t tmin = Trunc(xmin + f), tmax = Trunc(xmax + f);
  const bool mono1 = C.IsMonochrome1();
  for (int32_t y = 0; y < h; ++y) {
    T* p = reinterpret_cast<T*>(B->Scanline(y));
    for (int32_t i = 0; i < SamplesPerRow; ++i) {
      // The second pass maps each sample again instead of keeping the first pass's results, and
      // overwrites it in place.
      const int64_t t = Trunc(map.Map(sampleOf(p[i])) + f);
      // An image of one value keeps it rather than dividing by zero.
      int64_t v = tmax > tmin ? Trunc(double(t - tmin) / double(tmax - tmin) * top) : std::clamp<int64_t>(t, 0, int64_t(top));
      // The complement swaps 0 and full scale, so paths that call GraySteps need no separate
      // Complement8.
      if (mono1) v = int64_t(top) - v;
      p[i] = T(v);
    }
  }
}

// Steps every byte of a row, so a 24-bit bitmap counts three samples per pixel. Bitmaps in other
// formats are left alone.
void GraySteps8(TDICOMContext& C, TQxBitmap* B) {
  int32_t perRow = 0;
  if (B->PixelFormat() == TQxPixelFormat::qx8g) perRow = B->Width();
  else if (B->PixelFormat() == TQxPixelFormat::qx24RGB) perRow = B->Width() * 3;
  if (perRow > 0) GraySteps<uint8_t>(C, B, perRow, C.PixelRepresentation == 1);
}

// Only 16-bit gray bitmaps are stepped; the RGB48 output of the 16-bit palette path is not.
void GraySteps16(TDICOMContext& C, TQxBitmap* B) {
  if (B->PixelFormat() == TQxPixelFormat::qx16g) GraySteps<uint16_t>(C, B, B->Width(), C.PixelRepresentation == 1);
}

// Used where 8-bit gray samples skip GraySteps, namely native data of 8 or fewer bits, so the
// MONOCHROME1 inversion still happens there. Any other photometric leaves the bitmap untouched.
void Complement8(TDICOMContext& C, TQxBitmap* B) {
  if (!C.IsMonochrome1()) return;
  const int32_t w = B->Width(), h = B->Height();
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = B->Scanline(y);
    for (int32_t x = 0; x < w; ++x) p[x] = uint8_t(255 - p[x]);
  }
}

// ---- native pixel data -----------------------------------------------------------------------------

// Bytes one native frame takes.
int64_t NativeFrameBytes(const TDICOMContext& C) {
  // Packed 12-in-12 data stores two samples in three bytes, so an odd pixel count rounds up: 5
  // pixels take (15 + 1) / 2 = 8 bytes.
  const int64_t pixels = int64_t(C.Columns) * C.Rows;
  if (C.SamplesPerPixel == 1 && C.BitsStored == 12 && C.BitsAllocated == 12 && !C.IsPalette())
    return (pixels * 3 + 1) / 2;
  return pixels * C.SamplesPerPixel * C.BytesPerSample;
}

// A failed allocation becomes an abort, and every caller returns before writing any row.
bool AllocateOrAbort(TDICOMContext& C, TQxPixelFormat F) {
  if (C.Bitmap->Allocate(C.Columns, C.Rows, F)) return true;
  C.Abort();
  return false;
}

void DecodeNative(TDICOMContext& C) {
  TQxBufferedReadStream& s = *C.Stream;
  const int64_t w = C.Columns, h = C.Rows, pixels = w * h;
  if (w <= 0 || h <= 0) {
    C.Abort();
    return;
  }
  // Two bytes short are tolerated: some writers drop an odd last byte.
  const int64_t avail = C.StreamSize + 2 - s.Position();
  // A rough guard based on stored bits, applied before a layout is chosen. Each branch below
  // checks its own exact byte count again.
  if (pixels * (int64_t(C.SamplesPerPixel) * C.BitsStored / 8) > avail) {
    C.Abort();
    return;
  }
  const bool palette = C.IsPalette();
  // Scales samples of fewer than 8 bits up to 8 bits: 6 stored bits give shift 2, so 63 becomes
  // 252. With 0 stored bits the shift is 8, and the gray path then writes 0.
  const int32_t shift = 8 - C.BitsStored;
  int32_t last = -1;
  std::vector<uint8_t> buf;
  // Big-endian 16-bit words holding 8-bit samples keep each word's two bytes the other way round.
  const bool swapWords = !C.LittleEndian && C.BitsAllocated == 8 && C.PixelVR == "OW";
  std::vector<uint8_t> frame;
  int64_t frameAt = 0;
  // The whole frame is read at once and each byte pair exchanged. Its size is limited by the bytes
  // left and rounded up to even, so 5 samples read 6 bytes.
  if (swapWords) {
    const int64_t bytes = std::clamp<int64_t>(pixels * C.SamplesPerPixel, 0, std::max<int64_t>(avail, 0));
    frame.assign(size_t(bytes + 1) & ~size_t(1), 0);
    s.Read(frame.data(), int64_t(frame.size()));
    for (size_t i = 0; i + 1 < frame.size(); i += 2) std::swap(frame[i], frame[i + 1]);
  }
  // Each call leaves exactly Bytes bytes in buf, taken either from the stream or from the swapped
  // frame. The buffer is zeroed first, so a short file gives zero samples rather than stale ones
  // from the previous row.
  auto readRow = [&](int64_t Bytes) {
    buf.assign(size_t(Bytes), 0);
    if (!swapWords) {
      s.Read(buf.data(), Bytes);
      return;
    }
    const int64_t n = std::clamp<int64_t>(int64_t(frame.size()) - frameAt, 0, Bytes);
    if (n > 0) std::memcpy(buf.data(), frame.data() + frameAt, size_t(n));
    frameAt += Bytes;
  };

  // Handles single samples of 8 or fewer bits, stored one per byte or in the low byte of a 16-bit
  // word (step 2).
  if (C.SamplesPerPixel == 1 && C.BitsStored <= 8) {
    const int64_t step = C.BitsAllocated == 16 ? 2 : 1;
    // States the exact need: the high byte of the last word may be missing, so w*h words need
    // 2*w*h - 1 bytes.
    if (pixels * step - (step - 1) > avail) return C.Abort();
    if (!AllocateOrAbort(C, palette ? TQxPixelFormat::qx24RGB : TQxPixelFormat::qx8g)) return;
    for (int32_t y = 0; y < h; ++y) {
      readRow(w * step);
      uint8_t* d = C.Bitmap->Scanline(y);
      for (int64_t x = 0; x < w; ++x) {
        // A sample in a 16-bit word is its low byte, which big-endian words store second.
        const uint8_t b = buf[size_t(x * step + (step == 2 && !C.LittleEndian ? 1 : 0))];
        if (palette) {
          // The palette index is the byte shifted like gray samples; with 8 stored bits it is the
          // byte itself.
          const int64_t idx = shift >= 0 ? int64_t(b) << shift : b;
          // Table entries are 16-bit, and dividing by 257 maps 65535 to 255 and 0x8080 to 128.
          // Pixels are written blue, green, red.
          d[3 * x] = uint8_t(LutEntry(C.BlueLUT, idx) / 257);
          d[3 * x + 1] = uint8_t(LutEntry(C.GreenLUT, idx) / 257);
          d[3 * x + 2] = uint8_t(LutEntry(C.RedLUT, idx) / 257);
        } else {
          d[x] = uint8_t(shift >= 0 && shift < 8 ? b << shift : 0);
        }
      }
      ReportRow(C, y, h, last);
    }
    if (!palette) Complement8(C, C.Bitmap);
    return;
  }

  // Handles packed 12-bit gray. It is widened to 16-bit storage and then goes through the 16-bit
  // gray steps.
  if (C.SamplesPerPixel == 1 && C.BitsStored == 12 && C.BitsAllocated == 12 && !palette) {
    if ((pixels * 3 + 1) / 2 > avail) return C.Abort();
    if (!AllocateOrAbort(C, TQxPixelFormat::qx16g)) return;
    uint8_t trio[3] = {0, 0, 0};
    int32_t half = 0;  // which sample of the current three bytes comes next
    for (int32_t y = 0; y < h; ++y) {
      auto* d = reinterpret_cast<uint16_t*>(C.Bitmap->Scanline(y));
      for (int64_t x = 0; x < w; ++x) {
        // Every other sample reads three new bytes. For example, 34 12 AB give 0x234 from the
        // first byte plus the second byte's low nibble, and 0xAB1 from that byte's high nibble
        // plus the third byte. half carries across rows, so with an odd width a triple is finished
        // in the next row.
        if (half == 0) {
          // Zeroed first so that a short read yields zero samples.
          std::memset(trio, 0, 3);
          s.Read(trio, 3);
          d[x] = uint16_t(trio[0] + 256 * (trio[1] & 15));
        } else {
          d[x] = uint16_t((trio[1] >> 4) + 16 * trio[2]);
        }
        half ^= 1;
      }
      ReportRow(C, y, h, last);
    }
    GraySteps16(C, C.Bitmap);
    return;
  }

  // Handles 9- to 16-bit samples, two bytes each in the data set's byte order. With a palette, the
  // value indexes the tables directly and the result is 16-bit RGB.
  if (C.SamplesPerPixel == 1 && C.BitsStored >= 9 && C.BitsStored <= 16) {
    if (pixels * 2 > avail) return C.Abort();
    if (!AllocateOrAbort(C, palette ? TQxPixelFormat::qxRGB48 : TQxPixelFormat::qx16g)) return;
    for (int32_t y = 0; y < h; ++y) {
      readRow(w * 2);
      uint8_t* d = C.Bitmap->Scanline(y);
      for (int64_t x = 0; x < w; ++x) {
        const uint8_t* q = &buf[size_t(2 * x)];
        const uint16_t v = C.LittleEndian ? uint16_t(q[0] | q[1] << 8) : uint16_t(q[0] << 8 | q[1]);
        if (palette) {
          // 16-bit palette entries fill the pixel in the order of TQxRGB48's fields, red first,
          // unlike the 8-bit paths, which write blue first.
          const TQxRGB48 px{LutEntry(C.RedLUT, v), LutEntry(C.GreenLUT, v), LutEntry(C.BlueLUT, v)};
          std::memcpy(d + 6 * x, &px, 6);
        } else {
          std::memcpy(d + 2 * x, &v, 2);
        }
      }
      ReportRow(C, y, h, last);
    }
    if (!palette) GraySteps16(C, C.Bitmap);
    return;
  }

  // Handles three 8-bit samples per pixel, either interleaved or, with planar configuration 1, as
  // three whole planes one after another.
  if (C.SamplesPerPixel == 3 && C.BitsStored <= 8) {
    if (pixels * 3 > avail) return C.Abort();
    if (!AllocateOrAbort(C, TQxPixelFormat::qx24RGB)) return;
    auto scale = [&](uint8_t b) { return uint8_t(shift >= 0 && shift < 8 ? b << shift : 0); };
    // In planar data, plane 0 goes to byte 2 of each pixel and plane 2 to byte 0, the same
    // reversal as the interleaved branch. Progress counts all three passes as 3*h rows.
    if (C.PlanarConfiguration == 1) {
      for (int32_t plane = 0; plane < 3; ++plane) {
        for (int32_t y = 0; y < h; ++y) {
          readRow(w);
          uint8_t* d = C.Bitmap->Scanline(y) + (2 - plane);
          for (int64_t x = 0; x < w; ++x) d[3 * x] = scale(buf[size_t(x)]);
          ReportRow(C, int64_t(plane) * h + y, 3 * h, last);
        }
      }
    } else {
      for (int32_t y = 0; y < h; ++y) {
        readRow(w * 3);
        uint8_t* d = C.Bitmap->Scanline(y);
        for (int64_t x = 0; x < w; ++x) {
          // The file's first, second and third samples become the bitmap's third, second and first
          // bytes.
          d[3 * x] = scale(buf[size_t(3 * x + 2)]);
          d[3 * x + 1] = scale(buf[size_t(3 * x + 1)]);
          d[3 * x + 2] = scale(buf[size_t(3 * x)]);
        }
        ReportRow(C, y, h, last);
      }
    }
    return;
  }
  // A layout this reader does not decode is a failed load, not an empty picture.
  C.Abort();
}

// ---- encapsulated pixel data -----------------------------------------------------------------------

enum class TLayout : uint8_t { None, Palette8, Gray8, Gray16, RGB8 };

// Lists the layouts the encapsulated decoders accept. The tests mirror DecodeNative's branches,
// minus its packed 12-bit case.
TLayout LayoutOf(const TDICOMContext& C) {
  if (C.SamplesPerPixel == 1 && C.BitsStored <= 8) return C.IsPalette() ? TLayout::Palette8 : TLayout::Gray8;
  if (C.SamplesPerPixel == 1 && C.BitsStored >= 9 && C.BitsStored <= 16) return TLayout::Gray16;
  if (C.SamplesPerPixel == 3 && C.BitsStored <= 8) return TLayout::RGB8;
  return TLayout::None;
}

// The fragment holds a 64-byte header (a segment count and 15 offsets) followed by the segments.
// There is one segment per 8-bit plane, two for 16-bit gray (high bytes, then low bytes) and three
// for colour.
void DecodeRLE(TDICOMContext& C, int64_t FragmentLength) {
  TQxBufferedReadStream& s = *C.Stream;
  const int64_t w = C.Columns, h = C.Rows, plane = w * h;
  const TLayout layout = LayoutOf(C);
  if (w <= 0 || h <= 0 || layout == TLayout::None || FragmentLength < 64) return C.Abort();
  const int32_t segments = layout == TLayout::RGB8 ? 3 : layout == TLayout::Gray16 ? 2 : 1;
  // start is the fragment's first byte, from which the header offsets count.
  const int64_t start = s.Position();
  uint32_t count = 0, offsets[15];
  if (!ReadU32(s, false, count)) return C.Abort();
  for (uint32_t& o : offsets)
    if (!ReadU32(s, false, o)) return C.Abort();
  // Extra segments are ignored; fewer segments than needed means an abort.
  if (count < uint32_t(segments)) return C.Abort();
  // A PackBits pair yields at most 128 bytes: a picture the fragment cannot fill is refused unallocated.
  if (plane * segments > 64 * FragmentLength + 256) return C.Abort();
  // All planes are unpacked into one buffer, plane i at i * plane bytes, before the bitmap is
  // allocated.
  std::vector<uint8_t> work(size_t(plane * segments), 0);
  for (int32_t i = 0; i < segments; ++i) {
    // An offset inside the 64-byte header or past the fragment aborts.
    if (offsets[i] < 64 || int64_t(offsets[i]) >= FragmentLength) return C.Abort();
    s.SetPosition(start + offsets[i]);
    QxDicomUnpackRLE(&s, work.data() + size_t(i * plane), plane);
  }
  const TQxPixelFormat fmt = layout == TLayout::Gray8   ? TQxPixelFormat::qx8g
                             : layout == TLayout::Gray16 ? TQxPixelFormat::qx16g
                                                         : TQxPixelFormat::qx24RGB;
  if (!AllocateOrAbort(C, fmt)) return;
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* d = C.Bitmap->Scanline(int32_t(y));
    const uint8_t* a = work.data() + size_t(y * w);
    for (int64_t x = 0; x < w; ++x) {
      switch (layout) {
        case TLayout::Palette8:
          d[3 * x] = uint8_t(LutEntry(C.BlueLUT, a[x]) / 257);
          d[3 * x + 1] = uint8_t(LutEntry(C.GreenLUT, a[x]) / 257);
          d[3 * x + 2] = uint8_t(LutEntry(C.RedLUT, a[x]) / 257);
          break;
        case TLayout::Gray8: d[x] = a[x]; break;
        case TLayout::Gray16: {
          // The first segment holds the high bytes and the second the low bytes of the same pixel,
          // plane bytes further on.
          const uint16_t v = uint16_t(a[x] << 8 | a[x + plane]);
          std::memcpy(d + 2 * x, &v, 2);
          break;
        }
        default:
          // Colour planes one, two and three are written to bytes 2, 1 and 0 of each pixel.
          d[3 * x] = a[x + 2 * plane];
          d[3 * x + 1] = a[x + plane];
          d[3 * x + 2] = a[x];
          break;
      }
    }
  }
  // Palette output is already RGB and takes no gray steps.
  if (layout == TLayout::Gray16) GraySteps16(C, C.Bitmap);
  else if (layout != TLayout::Palette8) GraySteps8(C, C.Bitmap);
}

void DecodeLosslessJpeg(TDICOMContext& C, int64_t FragmentLength) {
  TQxBufferedReadStream& s = *C.Stream;
  // A length of 0 means the value is not wrapped in items, and the decoder may then use the rest
  // of the stream.
  if (FragmentLength == 0) FragmentLength = C.StreamSize - s.Position();
  const int64_t w = C.Columns, h = C.Rows;
  TLayout layout = LayoutOf(C);
  // Palette indexes come out as gray levels here.
  if (layout == TLayout::Palette8) layout = TLayout::Gray8;
  if (w <= 0 || h <= 0 || layout == TLayout::None) return C.Abort();
  const int32_t spp = layout == TLayout::RGB8 ? 3 : 1;
  // For example, a 512 by 512 gray picture needs 262144 samples, so any fragment shorter than
  // 32760 bytes is refused before a buffer is sized.
  const int64_t samples = w * h * spp;
  // Every sample takes at least one bit of code.
  if (samples > 8 * FragmentLength + 64) return C.Abort();
  std::vector<uint8_t> out8;
  std::vector<uint16_t> out16;
  // Only one of the two buffers is sized, and the empty one is passed to the decoder as null.
  if (layout == TLayout::Gray16) out16.resize(size_t(samples));
  else out8.resize(size_t(samples));
  const bool ok = QxDicomLosslessJpeg(&s, out16.empty() ? nullptr : out16.data(), out8.empty() ? nullptr : out8.data(),
                                      FragmentLength, int32_t(w), int32_t(h), spp, C.Progress.OnProgress,
                                      C.Progress.Sender);
  if (!ok) return C.Abort();
  const TQxPixelFormat fmt = layout == TLayout::Gray8   ? TQxPixelFormat::qx8g
                             : layout == TLayout::Gray16 ? TQxPixelFormat::qx16g
                                                         : TQxPixelFormat::qx24RGB;
  if (!AllocateOrAbort(C, fmt)) return;
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* d = C.Bitmap->Scanline(int32_t(y));
    if (layout == TLayout::Gray16) {
      std::memcpy(d, out16.data() + size_t(y * w), size_t(w) * 2);
    } else if (layout == TLayout::Gray8) {
      std::memcpy(d, out8.data() + size_t(y * w), size_t(w));
    } else {
      // Colour samples arrive interleaved in file order and are written in reverse, as the other
      // paths do.
      const uint8_t* q = out8.data() + size_t(y * w * 3);
      for (int64_t x = 0; x < w; ++x) {
        d[3 * x] = q[3 * x + 2];
        d[3 * x + 1] = q[3 * x + 1];
        d[3 * x + 2] = q[3 * x];
      }
    }
  }
  if (layout == TLayout::Gray16) GraySteps16(C, C.Bitmap);
  else if (layout == TLayout::Gray8) GraySteps8(C, C.Bitmap);
}

// Whether the JPEG stream at the position names its colour transform itself (a JFIF or Adobe segment
// before the frame); the position is kept.
bool JpegNamesColourTransform(TStream& S) {
  // Walks the marker segments after SOI, skipping each by its length, until the first frame or
  // scan header. The walk is capped at 512 segments.
  const int64_t at = S.Position();
  bool named = false;
  uint8_t m[4];
  if (S.Read(m, 2) == 2 && m[0] == 0xFF && m[1] == 0xD8) {
    // Segments up to the first frame header; a few hundred of them at most.
    for (int32_t n = 0; n < 512 && S.Read(m, 4) == 4 && m[0] == 0xFF; ++n) {
      const int32_t len = m[2] << 8 | m[3];
      // The 0xC0 to 0xCF range, except 0xC4, 0xC8 and 0xCC, holds the frame headers, and 0xDA
      // starts the scan. Either ends the search, as does a length below 2.
      if ((m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC) || m[1] == 0xDA || len < 2)
        break;
      if (m[1] == 0xE0 || m[1] == 0xEE) {
        char id[5] = {};
        // The identifier includes its closing zero: APP0 must give all five bytes of "JFIF" plus
        // NUL, while APP14 is matched on the five letters "Adobe". A segment shorter than 7 bytes
        // reads fewer bytes and cannot match.
        const int64_t got = S.Read(id, std::min<int32_t>(5, len - 2));
        if ((m[1] == 0xE0 && got == 5 && std::memcmp(id, "JFIF", 5) == 0) ||
            (m[1] == 0xEE && got >= 5 && std::memcmp(id, "Adobe", 5) == 0)) {
          named = true;
          break;
        }
        // Skips the rest of the segment, past the bytes already read.
        S.Seek(int64_t(len - 2) - got, TSeekOrigin::soCurrent);
      } else {
        S.Seek(len - 2, TSeekOrigin::soCurrent);
      }
    }
  }
  // The position is restored on every exit, so the JPEG reader starts at the stream's beginning.
  S.SetPosition(at);
  return named;
}

void DecodeJpegBaseline(TDICOMContext& C) {
  // The JPEG reader receives its own parameter set, sharing only the owner, instead of the DICOM
  // one.
  TIOParamsVals tmp(C.Params->Owner);
  // The data set's RGB says the components were coded untransformed; a stream that names no transform
  // itself would otherwise be taken as YCbCr.
  const bool rgb = C.SamplesPerPixel == 3 && QxUpperText(QxTrimText(C.Photometric)) == "RGB" &&
                   !JpegNamesColourTransform(*C.Stream);
  ReadJpegStream(C.Stream.get(), nullptr, C.Bitmap, tmp, C.Progress, false, rgb, false, false, false, false, -1,
                 true);
  // Stops when the reader aborted or produced nothing. FrameDecoded is already set, so an empty
  // bitmap then fails the load in ReadDicomStream.
  if (C.Progress.Aborting() || C.Bitmap->IsEmpty()) return;
  // Untransformed components come out in the file's red, green, blue order.
  if (rgb && C.Bitmap->PixelFormat() == TQxPixelFormat::qx24RGB)
    for (int32_t y = 0; y < C.Bitmap->Height(); ++y) QxSwapRB(C.Bitmap->Scanline(y), C.Bitmap->Width());
  // One-sample data that came out as 8-bit gray takes rescale, window and stretch like native
  // data.
  if (C.SamplesPerPixel == 1 && C.Bitmap->PixelFormat() == TQxPixelFormat::qx8g) GraySteps8(C, C.Bitmap);
}

// Gray code streams are read here rather than through the JPEG 2000 reader, whose 8-bit output drops the
// samples' signedness. The stored bits are what Pixel Representation and Bits Stored say, as viewers take
// them, whatever signedness the code stream declares: encoders mark two's-complement samples unsigned. More
// than 8 bits keep their 16 bits and take the 16-bit gray steps.
void DecodeJpeg2000Gray(TDICOMContext& C, TStream& S) {
  uint8_t b[4] = {};
  const int64_t at = S.Position();
  // A bare code stream opens with the markers FF 4F FF 51; anything else is decoded as a JP2 file.
  const bool raw = S.Read(b, 4) == 4 && b[0] == 0xFF && b[1] == 0x4F && b[2] == 0xFF && b[3] == 0x51;
  S.Seek(at, TSeekOrigin::soBeginning);
  TQxJ2kImage img;
  // MaxPixels bounds the decode itself.
  if (!QxJ2kDecode(S, raw ? TQxJ2kContainer::Codestream : TQxJ2kContainer::JP2, img, C.Params->MaxPixels) ||
      img.Components.empty())
    return C.Abort();
  const TQxJ2kComponent& c = img.Components[0];
  const bool wide = c.Precision > 8 || C.BitsStored > 8;
  // Only a component that covers the whole image from its origin, with 1 to 16 bits of precision,
  // is accepted.
  if (c.Precision < 1 || c.Precision > 16 || c.Width != img.Width || c.Height != img.Height || c.Left != 0 ||
      c.Top != 0 || !C.Bitmap->Allocate(img.Width, img.Height, wide ? TQxPixelFormat::qx16g : TQxPixelFormat::qx8g))
    return C.Abort();
  // Bits Stored rules when it fits the chosen width. The component's precision is used only when
  // Bits Stored is 0, negative or too wide.
  const int32_t stored = C.BitsStored >= 1 && C.BitsStored <= (wide ? 16 : 8) ? C.BitsStored : c.Precision;
  const bool sgnd = C.PixelRepresentation == 1;
  const uint32_t bits = (uint32_t(1) << stored) - 1, sign = uint32_t(1) << (stored - 1);
  // The low Bits Stored bits of the sample, sign-extended when the data set says signed.
  auto value = [&](int32_t Q) {
    // For example, with 12 stored bits and signed data, 0xFFF masks to 0xFFF, has bit 0x800 set,
    // and becomes 4095 - 4095 - 1 = -1. It is stored as 0xFFFF and read back as -1 by GraySteps.
    const uint32_t v = uint32_t(Q) & bits;
    return sgnd && (v & sign) ? int32_t(v) - int32_t(bits) - 1 : int32_t(v);
  };
  for (int32_t y = 0; y < img.Height; ++y) {
    const int32_t* q = c.Data() + size_t(y) * size_t(c.Width);
    if (wide) {
      auto* d = reinterpret_cast<uint16_t*>(C.Bitmap->Scanline(y));
      for (int32_t x = 0; x < img.Width; ++x) d[x] = uint16_t(value(q[x]));
    } else {
      uint8_t* d = C.Bitmap->Scanline(y);
      for (int32_t x = 0; x < img.Width; ++x) d[x] = uint8_t(value(q[x]));
    }
  }
  // The signedness passed here is the data set's, matching the sign extension above.
  if (wide) GraySteps<uint16_t>(C, C.Bitmap, img.Width, sgnd);
  else GraySteps<uint8_t>(C, C.Bitmap, img.Width, sgnd);
}

void DecodeJpeg2000(TDICOMContext& C, TStream& S) {
  // Without the JPEG 2000 codec registered, the library reads no JPEG 2000 at all.
  if (!QxCodecServices.ReadJpeg2000Stream) return C.Abort();
  if (C.SamplesPerPixel == 1) return DecodeJpeg2000Gray(C, S);
  // Colour: the decoder undoes the code stream's own component transform (the reversible one of YBR_RCT,
  // the irreversible one of YBR_ICT), so the samples arrive as RGB whatever the data set names.
  TIOParamsVals tmp(C.Params->Owner);
  tmp.MaxPixels = C.Params->MaxPixels;
  // S is either the stream positioned at the fragment or the gathered frame. MaxPixels is copied
  // so the temporary set keeps the caller's limit.
  QxCodecServices.ReadJpeg2000Stream(&S, C.Bitmap, tmp, C.Progress, false);
}

// The fragments of frame Index of JPEG 2000 data whose items begin at First, one code stream put together in
// Frame. A single frame is every fragment; of several, the offset table (Offsets, from First) says where each
// begins, or where it is empty, a fragment that starts a code stream (or a JP2 file) does. False when the
// frame is not there.
bool GatherJpeg2000Frame(TDICOMContext& C, int64_t First, const std::vector<uint32_t>& Offsets, int32_t Index,
                         TMemoryStream& Frame) {
  // Items are listed until a tag that is not an item header. An item claiming more bytes than
  // remain makes the whole gather fail.
  TQxBufferedReadStream& s = *C.Stream;
  struct Item {
    int64_t Tag, Value, Length;
    bool Starts;
  };
  std::vector<Item> items;
  s.SetPosition(First);
  for (;;) {
    const int64_t tag = s.Position();
    uint16_t g = 0, e = 0;
    uint32_t len = 0;
    if (!ReadTag(C, g, e) || g != 0xFFFE || e != 0xE000 || !ReadU32(s, !C.LittleEndian, len)) break;
    if (len == 0xFFFFFFFFu || s.Position() + int64_t(len) > C.StreamSize) return false;
    uint8_t head[8] = {};
    const int64_t value = s.Position();
    // The first eight bytes decide whether an item starts a code stream (FF 4F FF 51) or a JP2
    // file (a 12-byte signature box).
    const bool got = len >= 8 && s.Read(head, 8) == 8;
    const bool starts = got && ((head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) ||
                                (head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 12 && head[4] == 'j' &&
                                 head[5] == 'P' && head[6] == ' ' && head[7] == ' '));
    items.push_back({tag, value, int64_t(len), starts});
    s.SetPosition(value + int64_t(len));
  }
  // With a single frame, begin 0 and end items.size() join every item.
  size_t begin = 0, end = items.size();
  if (C.FrameCount > 1) {
    if (size_t(Index) < Offsets.size()) {
      // Table offsets are matched against each item's tag position relative to First. An offset
      // that names no item yields items.size().
      auto itemAt = [&](uint32_t Offset) {
        size_t i = 0;
        while (i < items.size() && items[i].Tag - First != int64_t(Offset)) ++i;
        return i;
      };
      begin = itemAt(Offsets[size_t(Index)]);
      if (begin == items.size()) return false;
      // The next frame's offset bounds this frame; the last frame runs to the final item.
      if (size_t(Index) + 1 < Offsets.size()) end = itemAt(Offsets[size_t(Index) + 1]);
    } else {
      // Without a table entry, frames are counted by starting items. For example, frame 1 runs
      // from the second starting item up to the third, or to the last item when there is no third.
      int32_t seen = -1;
      begin = items.size();
      for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].Starts) continue;
        if (++seen == Index) begin = i;
        if (seen == Index + 1) {
          end = i;
          break;
        }
      }
      if (begin == items.size()) return false;
    }
  }
  if (begin >= end) return false;
  // Item lengths come from the file, so a failed allocation for a large total is reported as false
  // instead of escaping.
  try {
    std::vector<uint8_t> chunk;
    for (size_t i = begin; i < end; ++i) {
      chunk.resize(size_t(items[i].Length));
      s.SetPosition(items[i].Value);
      if (s.Read(chunk.data(), items[i].Length) != items[i].Length) return false;
      Frame.WriteBuffer(chunk.data(), items[i].Length);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Rewound so the decoder reads from the first byte.
  Frame.SetPosition(0);
  return true;
}

bool IsJpeg2000Syntax(const std::string& Ts) { return Ts == "1.2.840.10008.1.2.4.90" || Ts == "1.2.840.10008.1.2.4.91"; }

// Skips Count items of encapsulated data; false (abort) on anything but a well-formed item.
bool SkipItems(TDICOMContext& C, int32_t Count) {
  TQxBufferedReadStream& s = *C.Stream;
  for (int32_t i = 0; i < Count; ++i) {
    uint16_t g, e;
    uint32_t len;
    if (!ReadTag(C, g, e) || g != 0xFFFE || e != 0xE000 || !ReadU32(s, !C.LittleEndian, len)) return false;
    // An undefined length, or an item running past the stream, aborts, so the skip never leaves
    // the data.
    if (len == 0xFFFFFFFFu || s.Position() + int64_t(len) > C.StreamSize) return false;
    s.Seek(int64_t(len), TSeekOrigin::soCurrent);
  }
  return true;
}

void DecodeFrame(TDICOMContext& C, int64_t ValueStart) {
  TQxBufferedReadStream& s = *C.Stream;
  TIOParamsVals& p = *C.Params;
  // For example, ImageIndex 7 with 3 frames decodes frame 2, and a negative index decodes frame 0.
  // The clamped index is set back into Params.
  const int32_t index = std::max(0, std::min(p.ImageIndex, C.FrameCount - 1));
  p.SetAllImageIndexes(index);
  s.SetPosition(ValueStart);
  uint16_t g = 0, e = 0;
  const bool tagged = ReadTag(C, g, e);  // a value of under four bytes is native data
  int64_t fragment = 0;
  // Marks encapsulated pixel data. The first item is the offset table, tableLen is its length and
  // its entries are 32-bit offsets.
  if (tagged && g == 0xFFFE && e == 0xE000) {
    uint32_t tableLen;
    if (!ReadU32(s, !C.LittleEndian, tableLen) || tableLen == 0xFFFFFFFFu) return C.Abort();
    const int64_t tableStart = s.Position();
    if (tableStart + int64_t(tableLen) > C.StreamSize) return C.Abort();
    if (IsJpeg2000Syntax(C.TransferSyntax)) {
      // A frame's code stream may be split over several fragments.
      std::vector<uint32_t> offsets;
      // Reads at most one offset per frame and no more than the table holds, so an 8-byte table
      // for 5 frames gives 2 offsets.
      for (uint32_t i = 0; i + 4 <= tableLen && i / 4 < uint32_t(std::max(C.FrameCount, 1)); i += 4) {
        uint32_t offset;
        if (!ReadU32(s, !C.LittleEndian, offset)) return C.Abort();
        offsets.push_back(offset);
      }
      TMemoryStream frame;
      if (!GatherJpeg2000Frame(C, tableStart + tableLen, offsets, index, frame)) return C.Abort();
      // The size check runs after gathering and before the decoder, so an oversized picture aborts
      // undecoded.
      if (!QxPictureFits(*C.Params, C.Columns, C.Rows, -1, -1)) return C.Abort();
      C.FrameDecoded = true;
      return DecodeJpeg2000(C, frame);
    }
    // Offsets count from the first item after the table; a frame the table leaves out is found by items.
    if (tableLen > 0 && index < int64_t(tableLen / 4)) {
      uint32_t offset;
      // A table entry puts the frame's item at the table's end plus that offset. Without an entry,
      // index items are skipped from the table's end, one item per frame.
      s.SetPosition(tableStart + 4 * int64_t(index));
      if (!ReadU32(s, !C.LittleEndian, offset)) return C.Abort();
      s.SetPosition(tableStart + tableLen + offset);
    } else {
      s.SetPosition(tableStart + tableLen);
      if (!SkipItems(C, index)) return C.Abort();
    }
    uint32_t len;
    if (!ReadTag(C, g, e) || g != 0xFFFE || e != 0xE000 || !ReadU32(s, !C.LittleEndian, len) || len == 0xFFFFFFFFu)
      return C.Abort();
    // Only this item's length reaches the RLE and lossless JPEG decoders.
    fragment = len;
  } else {
    s.SetPosition(ValueStart);
    // A frame past the stream's end only needs to land at the end (and be refused there).
    const int64_t frame = NativeFrameBytes(C);
    const int64_t skip = index > 0 && frame > C.StreamSize / index ? C.StreamSize : int64_t(index) * frame;
    s.Seek(skip, TSeekOrigin::soCurrent);
  }
  // For native data fragment is 0, so this catches only a position already past the end.
  if (s.Position() + fragment > C.StreamSize) return C.Abort();
  if (!QxPictureFits(*C.Params, C.Columns, C.Rows, -1, -1)) return C.Abort();

  const std::string& ts = C.TransferSyntax;
  // Set before the decoder runs, so ReadDicomStream judges a decoder that produced nothing by the
  // bitmap being empty.
  C.FrameDecoded = true;
  // Any syntax not named here, including the uncompressed ones, goes to DecodeNative, and one
  // named syntax aborts outright.
  if (ts == "1.2.840.10008.1.2.4.50") DecodeJpegBaseline(C);
  else if (IsJpeg2000Syntax(ts)) DecodeJpeg2000(C, s);
  else if (ts == "1.2.840.10008.1.2.4.70" || ts == "1.2.840.10008.1.2.4.57") DecodeLosslessJpeg(C, fragment);
  else if (ts == "1.2.840.10008.1.2.4.100") C.Abort();
  else if (ts == "1.2.840.10008.1.2.5") DecodeRLE(C, fragment);
  else DecodeNative(C);
}

// ---- the data set ----------------------------------------------------------------------------------

bool IsLongLengthVR(const uint8_t* V) {
  // These VRs have two reserved bytes and a 32-bit length in explicit form.
  static const char* const kLong[] = {"OB", "OW", "SQ", "UN", "UT", "OD", "OF", "OL", "OV", "SV", "UC", "UR", "UV"};
  for (const char* l : kLong)
    if (V[0] == uint8_t(l[0]) && V[1] == uint8_t(l[1])) return true;
  return false;
}

// Two capitals where a VR would sit mark explicit VR. In implicit data those bytes belong to the
// length and are read as such.
bool IsCapital(uint8_t B) { return B >= 'A' && B <= 'Z'; }

void ImageElement(TDICOMContext& C, uint16_t Element, uint32_t Numeric, const uint8_t* Data, int64_t Length) {
  // Values above INT32_MAX are clamped so they cannot turn negative.
  const int32_t n = int32_t(std::min<uint32_t>(Numeric, 0x7FFFFFFF));
  auto bytesPerSample = [&] { C.BytesPerSample = (std::max(C.BitsAllocated, C.BitsStored) + 7) / 8; };
  switch (Element) {
    case 0x0002: C.SamplesPerPixel = n; break;
    case 0x0004: C.Photometric = TextOf(Data, Length); break;
    case 0x0006: C.PlanarConfiguration = n; break;
    case 0x0008:
      // The frame count is stored as text and parsed with a default of 1.
      C.FrameCount = QxTextToIntDef(QxTrimText(TextOf(Data, Length)), 1);
      // No frame or a negative count would index before the first frame.
      if (C.FrameCount < 1) C.FrameCount = 1;
      break;
    case 0x0010: C.Rows = n; break;
    case 0x0011: C.Columns = n; break;
    case 0x0100:
      C.BitsAllocated = n;
      if (C.BitsStored == 0) C.BitsStored = n;
      bytesPerSample();
      break;
    case 0x0101:
      C.BitsStored = n;
      if (C.BitsAllocated == 0) C.BitsAllocated = n;
      bytesPerSample();
      break;
    case 0x0103: C.PixelRepresentation = n; break;
    case 0x1050:
      C.WindowCenter = FirstDecimal(TextOf(Data, Length));
      // A center of 0 becomes the absent marker, so such a window is not applied.
      if (C.WindowCenter == 0) C.WindowCenter = -1;
      break;
    case 0x1051: C.WindowWidth = FirstDecimal(TextOf(Data, Length)); break;
    case 0x1052: C.RescaleIntercept = FirstDecimal(TextOf(Data, Length)); break;
    case 0x1053: C.RescaleSlope = FirstDecimal(TextOf(Data, Length)); break;
    case 0x1201:
    case 0x1202:
    case 0x1203: {
      if (!Data || Length <= 0) break;
      std::vector<uint16_t>& lut = Element == 0x1201 ? C.RedLUT : Element == 0x1202 ? C.GreenLUT : C.BlueLUT;
      // Sixteen bits index every table a sample can address.
      const int32_t bits = std::clamp(C.BitsAllocated, 0, 16);
      // The table size follows BitsAllocated as parsed so far: 8 gives 256 entries and 16 gives
      // 65536. Entries the value does not supply stay 0.
      lut.assign(size_t(1) << bits, 0);
      const int64_t have = std::min<int64_t>(Length / 2, int64_t(lut.size()));
      for (int64_t i = 0; i < have; ++i) {
        const uint8_t* q = Data + 2 * i;
        lut[size_t(i)] = C.LittleEndian ? uint16_t(q[0] | q[1] << 8) : uint16_t(q[0] << 8 | q[1]);
      }
      break;
    }
    default: break;
  }
}

// Walks the elements in stream order until the top-level pixel data or the stream's end. Every
// element goes to DicomTags, while the transfer syntax and group 0x0028 feed the context as they
// arrive.
void ParseDataSet(TDICOMContext& C, bool ParamsOnly) {
  TQxBufferedReadStream& s = *C.Stream;
  int64_t jpegAt = -1;
  int32_t depth = 0;  // nesting in sequences and items of undefined length
  bool pixelsReached = false;
  while (s.Position() < C.StreamSize) {
    uint16_t group, element;
    if (!ReadTag(C, group, element)) break;
    // This flag sets the byte order of lengths and values, which is always little-endian in group
    // 2.
    const bool big = !C.LittleEndian && group != 2;
    std::string vr = QxDicomDictionaryVR(group, element);
    uint8_t v[2];
    if (s.Read(v, 2) != 2) break;
    int64_t length;
    uint32_t u;
    // The element is read as explicit VR in group 2, or when the two bytes are capitals.
    if (group == 2 || (IsCapital(v[0]) && IsCapital(v[1]))) {
      // A dictionary VR of "xs" takes the file's own VR.
      if (vr == "xs") vr.assign(reinterpret_cast<const char*>(v), 2);
      if (vr == "!!") {
        s.Seek(-2, TSeekOrigin::soCurrent);
        if (!ReadU32(s, big, u)) break;
      } else if (IsLongLengthVR(v)) {
        s.Seek(2, TSeekOrigin::soCurrent);
        if (!ReadU32(s, big, u)) break;
      } else {
        if (!ReadU16(s, big, u)) break;
      }
    } else {
      // In implicit VR the two bytes were the first half of the length, so they are read again as
      // a 32-bit length.
      s.Seek(-2, TSeekOrigin::soCurrent);
      if (!ReadU32(s, big, u)) break;
    }
    // 0xFFFFFFFF means undefined length and is recorded as -1.
    length = u == 0xFFFFFFFFu ? -1 : int64_t(u);

    int32_t itemSize = 1;
    if (vr == "SS" || vr == "US") itemSize = 2;
    else if (vr == "UL" || vr == "SL" || vr == "FL") itemSize = 4;
    else if (vr == "FD") itemSize = 8;
    // For example, a US value of length 6 holds 3 items. Only a single item gets a numeric reading
    // below.
    const int64_t count = length > 0 ? length / itemSize : 0;
    const int64_t valueStart = s.Position();
    const bool topPixels = group == 0x7FE0 && element == 0x0010 && depth == 0;

    // Only pixel data at top level is treated as pixel data; inside a sequence it is an ordinary
    // element.
    if (topPixels) {
      C.PixelVR = IsCapital(v[0]) && IsCapital(v[1]) ? std::string(reinterpret_cast<const char*>(v), 2) : vr;
      uint8_t peek[4] = {0, 0, 0, 0};
      const bool four = s.Read(peek, 4) == 4;
      s.SetPosition(valueStart);
      // A value opening with FF D8 FF E0 is a JPEG stream placed directly in the element. Parsing
      // continues past it, and the frame is decoded at the end, once the later elements are known.
      if (four && peek[0] == 0xFF && peek[1] == 0xD8 && peek[2] == 0xFF && peek[3] == 0xE0) {
        jpegAt = valueStart;  // a JPEG stream placed straight into the value
      } else {
        SetParams(C);
        if (!ParamsOnly) DecodeFrame(C, valueStart);
        pixelsReached = true;
        // Nothing after the pixel data is parsed.
        break;
      }
    }

    uint32_t numeric = 0;
    uint8_t* data = nullptr;
    // Values of undefined or zero length, or ones as long as the stream, get no buffer, and AddTag
    // then receives null.
    if (length > 0 && length < C.StreamSize && length <= 0x7FFFFFFE) {
      // A single numeric item is read in the data set's byte order, then the position is rewound
      // so the raw bytes are read again into data.
      if (count == 1 && (itemSize == 1 || itemSize == 2 || itemSize == 4)) {
        uint8_t b = 0;
        if (itemSize == 1) {
          if (s.Read(&b, 1) == 1) numeric = b;
        } else if (itemSize == 2) {
          ReadU16(s, big, numeric);
        } else {
          ReadU32(s, big, numeric);
        }
        s.SetPosition(valueStart);
      }
      // Zero-filled, with one spare byte so that text values end in a terminator.
      data = new uint8_t[size_t(length) + 1]();
      s.Read(data, length);
      // The terminator goes after the last whole item: a 5-byte US value holds 2 items, so byte 4
      // becomes 0.
      data[size_t(count * itemSize)] = 0;
    }
    // Every element is recorded, items and delimiters included. Lengths above INT32_MAX are
    // capped, and -1 passes through.
    C.Params->DicomTags->AddTag(group, element, vr, data, int32_t(std::min<int64_t>(length, 0x7FFFFFFF)));

    // The two delimiter tags close the innermost undefined-length sequence or item; depth never
    // goes below 0.
    if (group == 0xFFFE && (element == 0xE00D || element == 0xE0DD)) {
      if (depth > 0) --depth;
    } else if (length < 0 && !topPixels) {
      ++depth;
    }
    // Only top-level elements outside group 0xFFFE feed the context, so values nested in sequences
    // never overwrite image fields.
    if (depth > 0 || (group == 0xFFFE)) continue;
    if (group == 2 && element == 0x0010) {
      // TextOf stops at a NUL, so a trailing padding zero is not part of the compared syntax.
      C.TransferSyntax = TextOf(data, length);
      if (C.TransferSyntax == kBigEndianSyntax) C.LittleEndian = false;
      // The rest of a deflated data set is one zlib stream: its elements cannot be read as they stand.
      if (QxTrimText(C.TransferSyntax) == "1.2.840.10008.1.2.1.99") {
        C.Params->ReadError = "Deflated DICOM files are not supported";
        C.Abort();
        return;
      }
    } else if (group == 0x0028) {
      ImageElement(C, element, numeric, data, length);
    }
  }
  // SetParams has already run in that case.
  if (pixelsReached) return;
  SetParams(C);
  // A directly placed JPEG is decoded only now, after every element has been seen.
  if (jpegAt >= 0 && !ParamsOnly) DecodeFrame(C, jpegAt);
}

}  // namespace

bool IsDicomStream(TStream* Stream) {
  if (!Stream) return false;
  int64_t pos = 0;
  bool result = false;
  try {
    pos = Stream->Position();
    // Skips the 128-byte preamble, then checks for the "DICM" magic.
    Stream->Seek(128, TSeekOrigin::soCurrent);
    uint8_t m[4];
    result = Stream->Read(m, 4) == 4 && std::memcmp(m, "DICM", 4) == 0;
  } catch (...) {
    result = false;
  }
  // The position is restored even when the read threw.
  try {
    Stream->SetPosition(pos);
  } catch (...) {
  }
  return result;
}

void ReadDicomStream(TStream* Stream, TIOParamsVals& Params, TQxBitmap* Bitmap, TQxProgressInfo& Progress,
                     bool ParamsOnly) {
  TDICOMContext c;
  c.Params = &Params;
  c.Progress = Progress;
  std::unique_ptr<TQxBitmap> temp;
  try {
    if (!Stream) {
      Progress.Abort();
      return;
    }
    // Without a bitmap only the parameters are read.
    if (!Bitmap) ParamsOnly = true;
    // A bitmap in platform storage is not written directly. Decoding goes into a temporary bitmap
    // that is copied in at the end.
    if (Bitmap && Bitmap->Location() == TQxLocation::qxTBitmap) {
      temp = std::make_unique<TQxBitmap>();
      c.Bitmap = temp.get();
    } else {
      c.Bitmap = Bitmap;
    }
    c.Stream = std::make_unique<TQxBufferedReadStream>(Stream, TQxBufferedReadStream::DefaultBufferSize,
                                                       QxBufferedReadRelative);
    c.StreamSize = c.Stream->Size();
    const int64_t start = c.Stream->Position();
    // Without the preamble and magic, parsing starts at the caller's position.
    c.Stream->Seek(128, TSeekOrigin::soCurrent);
    uint8_t magic[4];
    if (!(c.Stream->Read(magic, 4) == 4 && std::memcmp(magic, "DICM", 4) == 0)) {
      c.NoPreamble = true;
      c.Stream->SetPosition(start);
    }
    ParseDataSet(c, ParamsOnly);
    // A load that reached no frame, or whose frame left nothing, fails with this message. A load
    // already aborting keeps its ReadError as it was.
    if (!ParamsOnly && !Progress.Aborting() && (!c.FrameDecoded || c.Bitmap->IsEmpty())) {
      // A report, a structured document or a presentation state: nothing to show is a failed load.
      Params.ReadError = "The DICOM file holds no picture";
      Progress.Abort();
    }
    if (temp && !temp->IsEmpty()) {
      // Before the copy, any format other than 1-bit or 24-bit is converted to 24-bit.
      if (temp->PixelFormat() != TQxPixelFormat::qx1g && temp->PixelFormat() != TQxPixelFormat::qx24RGB)
        temp->SetPixelFormat(TQxPixelFormat::qx24RGB);
      Bitmap->AssignFrom(temp.get());
    }
  } catch (...) {
    // Bad data never escapes as an exception: the load fails through the abort flag.
    Progress.Abort();
  }
  // Runs even after an abort or exception, using the last FrameCount parsed, which is 1 when none
  // was.
  Params.SetImageCount(c.FrameCount);
}

int32_t DicomFrameCount(const char* FileName) {
  if (!FileName) return 0;
  try {
    TQxWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    TIOParamsVals params;
    // A private abort flag: any abort during the parse makes the result 0 frames.
    std::atomic<bool> aborting{false};
    TQxProgressInfo progress;
    progress.AbortFlag = &aborting;
    ReadDicomStream(&f, params, nullptr, progress, true);
    return aborting ? 0 : params.ImageCount;
  } catch (...) {
    return 0;
  }
}

// Makes the reader, the frame counter and the detector reachable through QxCodecServices.
// QxRegisterFurtherCodecs calls this once.
void QxRegisterDicomCodec() {
  QxCodecServices.ReadDicomStream = &ReadDicomStream;
  QxCodecServices.DicomFrameCount = &DicomFrameCount;
  QxCodecServices.IsDicomStream = &IsDicomStream;
}
