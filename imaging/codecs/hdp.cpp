/*
 * Reads and writes pictures through a reader and writer pair: HD Photo goes through the coding
 * service's decoder and encoder, while TIFF, GIF, JPEG, BMP, PNG and ICO go through the library's
 * own codecs. The reader copies the rest of the stream into memory at Open, then serves frames by
 * index from ReadFrame. FrameWidth and FrameHeight describe the last frame ReadFrame delivered.
 * The writer takes one frame per Open: the library's formats are written at once in WriteFrame,
 * while HD Photo rows wait in the encoder until Close commits them. The entry functions wrap this
 * pair for HD Photo and are registered in the shared codec services table.
 */
#include "imaging/codecs/hdp.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/codecs/gif.h"
#include "imaging/codecs/hdp_jxr.h"
#include "imaging/codecs/tiff.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/bmp_codec.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/jpeg_metadata.h"
#include "imaging/io/params.h"
#include "imaging/io/png_codec.h"
#include "platform/base/exceptions.h"
#include "platform/base/numeric.h"
#include "platform/base/streams.h"

namespace {

// Larger files than this are not taken into memory for decoding.
constexpr int64_t kMaxFileBytes = int64_t(1) << 31;

// Throws for a value a switch has no case for; being noreturn, it lets those switches leave a
// variable unset on that path.
[[noreturn]] void AssertionFailure() { throw Exception("Assertion failure"); }

// The rest of the stream from its position, or false when it cannot be had.
bool ReadRest(TStream* Stream, std::vector<uint8_t>& Data) {
  Data.clear();
  try {
    // With a known size the remainder is read in one buffer, e.g. size 1000 at position 100 gives
    // want 900; an unknown size leaves want at -1 and falls to the chunked loop.
    const int64_t pos = Stream->Position();
    int64_t want = Stream->SizeKnown() ? Stream->Size() - pos : -1;
    // A remainder over 2 GiB is refused before anything is allocated.
    if (want > kMaxFileBytes) return false;
    if (want >= 0) {
      Data.resize(size_t(want));
      int64_t got = 0;
      while (got < want) {
        const int64_t n = Stream->Read(Data.data() + got, want - got);
        // A short or failed read ends the loop, and the vector shrinks to what arrived, so a
        // truncated stream still returns true with fewer bytes.
        if (n <= 0) break;
        got += n;
      }
      Data.resize(size_t(got));
      return true;
    }
    // Unknown size: 64 KiB chunks are appended until Read returns 0 or less, with the limit
    // checked before each append.
    uint8_t chunk[65536];
    for (;;) {
      const int64_t n = Stream->Read(chunk, sizeof chunk);
      if (n <= 0) return true;
      if (int64_t(Data.size()) + n > kMaxFileBytes) return false;
      Data.insert(Data.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    // A failed allocation becomes a false return with an empty vector instead of an exception.
    Data.clear();
    return false;
  }
}

// The formats the reader and writer serve: HD Photo through its coding service, the others through the
// library's own codecs. The writer has no ICO.
bool OwnFormat(int32_t FormatId, bool Writing) {
  // Both Open methods use this to refuse other formats before touching the stream.
  switch (FormatId) {
    case qxffTIFF:
    case qxffGIF:
    case qxffJPEG:
    case qxffBMP:
    case qxffPNG:
    case qxffHDP: return true;
    case qxffICO: return !Writing;
    default: return false;
  }
}

void ReportProgress(TQxProgressInfo& Progress, int32_t Per) {
  // A progress record with no receiver is skipped.
  if (Progress.Assigned()) Progress.Report(Per);
}

}  // namespace

// The static local is initialised once, on the first call, and the language makes that
// initialisation thread-safe.
bool WicAvailable() {
  // Asked once; every later call gets the first answer.
  static const bool available = QxHdpServiceAvailable();
  return available;
}

// Converts the double to the kind VarType names. R4 narrows to float, and BOOL maps any nonzero
// value to 1. UI1 and UI2 truncate toward zero, then wrap to 8 or 16 bits, e.g. 300.7 as UI1
// becomes 300, then 44. Any other VarType throws before the encoder sees the option.
void QxWicWriteOption(TQxHdpEncoder& Encoder, const char* Name, double Value, uint16_t VarType) {
  TQxHdpOption o;
  o.Name = Name;
  switch (VarType) {
    case QxVT_R4:
      o.Kind = TQxHdpOptionKind::Float;
      o.Value = static_cast<float>(Value);
      break;
    case QxVT_BOOL:
      o.Kind = TQxHdpOptionKind::Bool;
      o.Value = Value != 0 ? 1 : 0;
      break;
    case QxVT_UI1:
      o.Kind = TQxHdpOptionKind::Byte;
      o.Value = static_cast<uint8_t>(static_cast<int64_t>(Value));
      break;
    case QxVT_UI2:
      o.Kind = TQxHdpOptionKind::Word;
      o.Value = static_cast<uint16_t>(static_cast<int64_t>(Value));
      break;
    default: AssertionFailure();
  }
  Encoder.WriteOption(o);
}

// ---------------------------------------------------------------- reader

TQxWICReader::TQxWICReader() : FDpiX(QxDefaultDpiX), FDpiY(QxDefaultDpiY) { FReady = WicAvailable(); }

TQxWICReader::~TQxWICReader() { Close(); }

// Drops the decoder and the in-memory file and clears the frame state; FStream, FStartPosition and
// the DPI values keep what they held.
void TQxWICReader::Close() {
  FDecoder.reset();
  FFormat = 0;
  FData.clear();
  FFrames = 0;
  FHaveFrame = false;
}

// FReady was taken at construction; the service must still answer yes now.
bool TQxWICReader::IsReady() const { return FReady && WicAvailable(); }

bool TQxWICReader::Open(TStream* Stream, int32_t FormatId) {
  // Closing first means a failed Open leaves no decoder, data or frame count from an earlier file.
  Close();
  if (!Stream || !OwnFormat(FormatId, false)) return false;
  if (FormatId == qxffHDP && !IsReady()) return false;
  FStream = Stream;
  // Kept so ReadFrame can go back to the file's start to read its EXIF tags.
  FStartPosition = Stream->Position();
  std::vector<uint8_t> data;
  if (!ReadRest(Stream, data)) return false;
  if (FormatId != qxffHDP) {
    // The library's own codec must take the file's first frame, as a decoder would on opening it.
    FData = std::move(data);
    FFormat = FormatId;
    TIOParamsVals p;
    // Only a limit other than INT64_MAX is handed to the codec; INT64_MAX leaves the parameters'
    // own default.
    if (FPixelLimit != INT64_MAX) p.MaxPixels = FPixelLimit;
    // This parameters-only read of frame 0 fills FFrames, the frame size and the DPI. If the codec
    // rejects the file, Open fails and Close drops the copy.
    if (!ReadOwnFrame(0, nullptr, p, true)) {
      Close();
      return false;
    }
    return true;
  }
  auto dec = std::make_unique<TQxHdpDecoder>();
  // The decoder takes the bytes, and it is kept only when it opens them.
  if (!dec->Open(std::move(data), FPixelLimit)) return false;
  FDecoder = std::move(dec);
  return true;
}

int32_t TQxWICReader::FrameCount() const {
  // For the library's formats, this is the count from the last successful ReadOwnFrame. For HD
  // Photo, the decoder's unsigned count is clamped to INT32_MAX.
  if (FFormat) return FFrames;
  if (!IsReady() || !FDecoder) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(FDecoder->FrameCount(), INT32_MAX));
}

int32_t TQxWICReader::FrameWidth() const {
  // Zero until a ReadFrame has succeeded, and again after Close or a failed ReadFrame.
  if (!FHaveFrame) return 0;
  return FFormat ? FFrameWidth : FDecoder->Width();
}
int32_t TQxWICReader::FrameHeight() const {
  if (!FHaveFrame) return 0;
  return FFormat ? FFrameHeight : FDecoder->Height();
}

bool TQxWICReader::ReadOwnFrame(int32_t Index, TQxBitmap* Bitmap, TIOParamsVals& P, bool ParamsOnly) {
  // Each call decodes from the start of a new memory stream over the copy, so frames can be read
  // in any order. Codec failures reach this function only through the private abort flag or an
  // exception, and both turn into false. The reader's fields change only on success.
  TQxMemStream ms(FData.data(), int64_t(FData.size()));
  std::atomic<bool> failed{false};
  TQxProgressInfo pr;
  pr.AbortFlag = &failed;
  TQxBitmap scratch;
  // Open passes no bitmap; its decode goes into a scratch bitmap that is thrown away on return.
  TQxBitmap* b = Bitmap ? Bitmap : &scratch;
  P.SetAllImageIndexes(Index);
  // Starts at 1 for single-frame formats; the TIFF, GIF and ICO paths overwrite it with the file's
  // count.
  int32_t frames = 1;
  try {
    switch (FFormat) {
      case qxffTIFF:
      case qxffGIF: {
        TQxMask* mask = nullptr;
        if (FFormat == qxffTIFF)
          ReadTiffStream(b, &ms, frames, P, pr, ParamsOnly, mask, true, false, false);
        else
          ReadGifStream(&ms, b, frames, P, pr, ParamsOnly, mask, false);
        // Taking ownership frees the mask on every path, including a failed or parameters-only
        // read.
        std::unique_ptr<TQxMask> own(mask);
        if (own && !ParamsOnly && !failed) b->AlphaFromMask(own.get());
        // A frame past the last is no frame.
        if (Index >= frames) failed = true;
        break;
      }
      case qxffJPEG:
        ReadJpegStream(&ms, nullptr, b, P, pr, ParamsOnly, false, true, true, false, true, -1,
                       P.NativePixelFormat != 0);
        // JPEG, BMP and PNG hold one frame, so any Index above 0 fails even though the codec read
        // frame 0.
        if (Index > 0) failed = true;
        break;
      case qxffBMP: {
        std::unique_ptr<TQxMask> mask;
        ReadBmpStream(ms, *b, 0, P, pr, ParamsOnly, false, mask, false);
        if (mask && !ParamsOnly && !failed) b->AlphaFromMask(mask.get());
        if (Index > 0) failed = true;
        break;
      }
      case qxffICO: {
        // ICO counts its images first, then rewinds the memory stream so its reader starts at the
        // beginning.
        frames = IcoImageCountStream(ms);
        ms.SetPosition(0);
        if (Index >= frames) {
          failed = true;
          break;
        }
        std::unique_ptr<TQxMask> mask;
        ReadIcoStream(ms, *b, P, ParamsOnly, pr, mask, false);
        if (mask && !ParamsOnly && !failed) b->AlphaFromMask(mask.get());
        break;
      }
      case qxffPNG:
        ReadPngStream(ms, *b, P, pr, ParamsOnly);
        if (Index > 0) failed = true;
        break;
      default: failed = true;
    }
  } catch (...) {
    // Any exception from a codec counts as a failed read, never as a thrown one.
    failed = true;
  }
  if (failed) return false;
  // A codec reporting 0 frames still counts as one.
  FFrames = std::max(frames, 1);
  FFrameWidth = P.OriginalWidth > 0 ? P.OriginalWidth : P.Width;
  FFrameHeight = P.OriginalHeight > 0 ? P.OriginalHeight : P.Height;
  // A DPI is taken only when positive; otherwise the previous value or the default stays.
  if (P.DpiX > 0) FDpiX = P.DpiX;
  if (P.DpiY > 0) FDpiY = P.DpiY;
  return true;
}

bool TQxWICReader::CopyFrameTo(TQxBitmap* Bitmap, bool Native, bool Thumbnail) {
  using F = TQxHdpPixelFormat;
  using P = TQxPixelFormat;
  F want = F::BGR24;
  P fmt = P::qx24RGB;
  // Black and white always stays 1-bit. Gray8, Gray16, RGB48 and CMYK keep their layout only when
  // Native, and everything else decodes as BGR24 into qx24RGB; e.g. Gray16 read non-natively
  // arrives as 24-bit RGB.
  switch (FDecoder->SourceFormat()) {
    case F::BlackWhite: want = F::BlackWhite; fmt = P::qx1g; break;
    case F::Gray8: if (Native) { want = F::Gray8; fmt = P::qx8g; } break;
    case F::Gray16: if (Native) { want = F::Gray16; fmt = P::qx16g; } break;
    case F::RGB48: if (Native) { want = F::RGB48; fmt = P::qxRGB48; } break;
    case F::CMYK32: if (Native) { want = F::CMYK32; fmt = P::qxCMYK; } break;
    default: break;
  }
  std::vector<uint8_t> pixels, alpha;
  size_t stride = 0;
  // The thumbnail is the frame decoded at a sixteenth of its size, which the coding holds natively.
  const int32_t reduce = Thumbnail ? 4 : 0;
  if (!FDecoder->CopyPixels(want, pixels, stride, &alpha, reduce)) return false;
  // Sized with the same reduction as the decode, so the bitmap matches the buffer row for row.
  const int32_t W = TQxHdpDecoder::ReducedSize(FDecoder->Width(), reduce),
                H = TQxHdpDecoder::ReducedSize(FDecoder->Height(), reduce);
  if (!Bitmap->Allocate(W, H, fmt)) return false;
  // A frame with alpha keeps it as the alpha channel.
  if (!alpha.empty()) {
    TQxBitmap* a = Bitmap->GetAlphaChannel();
    // The alpha buffer is packed at W bytes a row, with no padding.
    for (int32_t y = 0; y < H; ++y) std::memcpy(a->Scanline(y), alpha.data() + size_t(y) * size_t(W), size_t(W));
    Bitmap->Opaque = false;
    a->Opaque = false;
  }
  // Copying the smaller of the two row lengths keeps the copy inside both the bitmap row and the
  // decoder row.
  const size_t rowLen = std::min<size_t>(size_t(Bitmap->RowLen()), stride);
  // A platform bitmap's storage holds 16-bit gray as 8-bit gray: the words' high bytes are kept.
  const bool gray8 = fmt == P::qx16g && Bitmap->PixelFormat() == P::qx8g;
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* dst = Bitmap->Scanline(y);
    const uint8_t* src = pixels.data() + size_t(y) * stride;
    if (gray8) {
      for (size_t x = 0; x < size_t(W); ++x) dst[x] = src[2 * x + 1];
      continue;
    }
    std::memcpy(dst, src, rowLen);
    // The bitmap keeps CMYK as the complement of the ink.
    if (fmt == P::qxCMYK)
      for (size_t i = 0; i < size_t(W) * 4; ++i) dst[i] = uint8_t(255 - dst[i]);
  }
  return true;
}

void TQxWICReader::ReadFrame(int32_t Index, TQxBitmap* Bitmap, TIOParamsVals* Params, std::atomic<bool>* Aborting) {
  // ReadFrame reports failure only through Aborting, and FHaveFrame stays false on every failing
  // path.
  auto fail = [&] {
    if (Aborting) Aborting->store(true);
  };
  FHaveFrame = false;
  if (FFormat) {
    // The library's own codec fills the parameters itself; without them its defaults are read natively.
    TIOParamsVals own;
    own.NativePixelFormat = 1;
    TIOParamsVals& p = Params ? *Params : own;
    // An empty bitmap after a read that succeeded still counts as a failure.
    if (!Bitmap || Index < 0 || !ReadOwnFrame(Index, Bitmap, p, false) || Bitmap->IsEmpty()) {
      fail();
      return;
    }
    FHaveFrame = true;
    // Not native: every format but black and white comes as 24-bit RGB. Native: an indexed frame of more
    // than one bit comes as 24-bit RGB too; only a two-colour one keeps its indexes.
    const TQxPixelFormat got = Bitmap->PixelFormat();
    // Bits per sample times samples, with samples at least 1: 1×1 keeps a qx8p frame's indexes,
    // while 4×1 or 8×1 converts it to RGB.
    const bool twoColours = p.BitsPerSample * std::max(p.SamplesPerPixel, 1) <= 1;
    if (got != TQxPixelFormat::qx1g && got != TQxPixelFormat::qx24RGB &&
        ((Params && !Params->NativePixelFormat) || (got == TQxPixelFormat::qx8p && !twoColours)))
      Bitmap->SetPixelFormat(TQxPixelFormat::qx24RGB);
    // The parameters describe the frame as delivered.
    if (Params) {
      // At least one channel, so the division never divides by zero; e.g. 24 bits over 3 channels
      // gives 8 bits and 3 samples.
      const int32_t channels = std::max(1, Bitmap->GetChannelCount());
      Params->BitsPerSample = Bitmap->BitCount() / channels;
      Params->SamplesPerPixel = channels;
    }
    return;
  }
  if (!FDecoder) {
    fail();
    return;
  }
  if (Params) FDecoder->SetPixelLimit(Params->MaxPixels);
  if (!IsReady() || !FDecoder || !Bitmap || Index < 0 || !FDecoder->SelectFrame(uint32_t(Index))) {
    fail();
    return;
  }
  // A frame outside the parameters' size limits fails before any pixels are decoded.
  if (Params && !QxPictureFits(*Params, FDecoder->Width(), FDecoder->Height(), -1, -1)) {
    fail();
    return;
  }
  FHaveFrame = true;
  if (FDecoder->DpiX() > 0) FDpiX = FDecoder->DpiX();
  if (FDecoder->DpiY() > 0) FDpiY = FDecoder->DpiY();
  // With no parameters, the frame is delivered in its native layout.
  const bool native = !Params || Params->NativePixelFormat;
  if (!CopyFrameTo(Bitmap, native, Params && Params->UseExifThumbnail)) {
    fail();
    return;
  }
  if (!Params) return;
  // The EXIF pass reads the file from where Open found it. The stream position is restored
  // afterwards, so the caller sees it unchanged.
  const int64_t pos = FStream->Position();
  FStream->SetPosition(FStartPosition);
  QxLoadEXIFFromTIFFStream(*FStream, *Params);
  FStream->SetPosition(pos);
  const int32_t channels = std::max(1, Bitmap->GetChannelCount());
  Params->BitsPerSample = Bitmap->BitCount() / channels;
  Params->SamplesPerPixel = channels;
  // The original size is the full frame; Width and Height are what was delivered, smaller when the
  // thumbnail was asked for.
  Params->OriginalWidth = FDecoder->Width();
  Params->OriginalHeight = FDecoder->Height();
  Params->Width = Bitmap->Width();
  Params->Height = Bitmap->Height();
  Params->SetDpiX(QxTruncDpi(FDpiX));
  Params->SetDpiY(QxTruncDpi(FDpiY));
}

// ---------------------------------------------------------------- writer

TQxWICWriter::TQxWICWriter() : DpiX(QxDefaultDpiX), DpiY(QxDefaultDpiY) { FReady = WicAvailable(); }

TQxWICWriter::~TQxWICWriter() {
  // Close can commit a pending HD Photo frame and write it; anything it throws is swallowed so
  // destruction never throws.
  try {
    Close();
  } catch (...) {
  }
}

bool TQxWICWriter::Open(TStream* Stream, int32_t FormatId) {
  if (!Stream || !OwnFormat(FormatId, true)) return false;
  if (FormatId == qxffHDP && !FReady) return false;
  FStream = Stream;
  FStartPosition = Stream->Position();
  FFormat = FormatId;
  // Only HD Photo gets an encoder here; the other formats write nothing until WriteFrame.
  if (FormatId == qxffHDP) FEncoder = std::make_unique<TQxHdpEncoder>();
  FFramePending = false;
  return true;
}

bool TQxWICWriter::WriteFrame(TQxBitmap* Bitmap, TIOParamsVals* Params) {
  if (FFormat && FFormat != qxffHDP) {
    // One frame, written by the library's own writer at the place the writer was opened at.
    if (!Bitmap || Bitmap->IsEmpty() || FFramePending) return false;
    TIOParamsVals own;
    TIOParamsVals& p = Params ? *Params : own;
    std::atomic<bool> failed{false};
    TQxProgressInfo pr;
    pr.AbortFlag = &failed;
    // Every write starts at the position the writer was opened at.
    FStream->SetPosition(FStartPosition);
    switch (FFormat) {
      case qxffTIFF: WriteTiffStream(FStream, 0, Bitmap, p, pr); break;
      case qxffGIF: WriteGifStream(FStream, Bitmap, p, pr); break;
      case qxffJPEG: WriteJpegStream(FStream, Bitmap, p, pr); break;
      case qxffBMP: WriteBmpStream(*FStream, *Bitmap, p, Bitmap->HasAlphaChannel(), pr); break;
      case qxffPNG: WritePngStream(*FStream, *Bitmap, p, pr, nullptr, Bitmap->HasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr); break;
      default: failed = true;
    }
    // A successful write marks the frame pending, and Close reports that as written.
    FFramePending = !failed;
    return FFramePending;
  }
  if (!FEncoder || !Bitmap) return false;
  // Parameters override the writer's DPI, image quality and lossless fields; without them, the
  // fields already set on the writer are used.
  if (Params) {
    DpiX = Params->DpiX;
    DpiY = Params->DpiY;
    ImageQuality = Params->HdpImageQuality;
    Lossless = Params->HdpLossless != 0;
  }
  static const uint8_t kTiffCompression[7] = {0, 1, 2, 3, 4, 5, 6};
  TQxHdpEncoder& e = *FEncoder;
  // A negative quality value leaves that option unwritten.
  if (ImageQuality >= 0) QxWicWriteOption(e, "ImageQuality", ImageQuality, QxVT_R4);
  if (CompressionQuality >= 0) QxWicWriteOption(e, "CompressionQuality", CompressionQuality, QxVT_R4);
  QxWicWriteOption(e, "Lossless", Lossless, QxVT_BOOL);
  if (UseCodecOptions) {
    QxWicWriteOption(e, "UseCodecOptions", 1, QxVT_BOOL);
    QxWicWriteOption(e, "Quality", Quality, QxVT_UI1);
    QxWicWriteOption(e, "Overlap", Overlap, QxVT_UI1);
    QxWicWriteOption(e, "Subsampling", Subsampling, QxVT_UI1);
  }
  QxWicWriteOption(e, "HorizontalTileSlices", HorizontalTileSlices, QxVT_UI2);
  QxWicWriteOption(e, "VerticalTileSlices", VerticalTileSlices, QxVT_UI2);
  QxWicWriteOption(e, "FrequencyOrder", FrequencyOrder, QxVT_BOOL);
  // The method is clamped to 6, so the index stays inside the seven-entry table.
  QxWicWriteOption(e, "TiffCompressionMethod", kTiffCompression[std::min<uint8_t>(TiffCompressionMethod, 6)],
                   QxVT_UI1);

  const int32_t W = Bitmap->Width(), H = Bitmap->Height();
  e.SetSize(W, H);
  e.SetResolution(DpiX, DpiY);
  TQxHdpPixelFormat fmt;
  // Only these six layouts map to an encoder format; any other throws before a row is written.
  switch (Bitmap->PixelFormat()) {
    case TQxPixelFormat::qx1g: fmt = TQxHdpPixelFormat::BlackWhite; break;
    case TQxPixelFormat::qx8g: fmt = TQxHdpPixelFormat::Gray8; break;
    case TQxPixelFormat::qx16g: fmt = TQxHdpPixelFormat::Gray16; break;
    case TQxPixelFormat::qx24RGB: fmt = TQxHdpPixelFormat::BGR24; break;
    case TQxPixelFormat::qxCMYK: fmt = TQxHdpPixelFormat::CMYK32; break;
    case TQxPixelFormat::qxRGB48: fmt = TQxHdpPixelFormat::RGB48; break;
    default: AssertionFailure();
  }
  if (W <= 0 || H <= 0 || !e.SetPixelFormat(fmt)) return false;
  // Bytes per row are rounded up to whole bytes, e.g. width 10 at 1 bit gives (10+7)/8 = 2, and at
  // 24 bits gives 30.
  const size_t rowBytes = (size_t(W) * size_t(Bitmap->BitCount()) + 7) / 8;
  std::vector<uint8_t> ink;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Bitmap->Scanline(y);
    if (fmt == TQxHdpPixelFormat::CMYK32) {
      // The bitmap holds the ink's complement; the file holds the ink, as the reader expects.
      ink.assign(row, row + rowBytes);
      for (auto& b : ink) b = uint8_t(255 - b);
      row = ink.data();
    }
    e.WriteRow(row, rowBytes);
  }
  // The rows stay with the encoder until Close commits them.
  FFramePending = true;
  return true;
}

bool TQxWICWriter::Close() {
  // Close: the library's formats report whether a frame was written and forget the format; HD
  // Photo commits the pending frame and writes it.
  if (FFormat && FFormat != qxffHDP) {
    // The library's writers wrote the frame in WriteFrame: nothing waits to be committed.
    const bool written = FFramePending;
    FFramePending = false;
    FFormat = 0;
    return written;
  }
  if (!FEncoder) return false;
  // Moving the encoder out frees it on every return below, so a second Close finds none and
  // returns false.
  std::unique_ptr<TQxHdpEncoder> enc = std::move(FEncoder);
  if (!FFramePending) return false;
  FFramePending = false;
  std::vector<uint8_t> out;
  if (!enc->Commit(out)) return false;
  FStream->SetPosition(FStartPosition);
  // True only when every committed byte was written at the opened position.
  return FStream->Write(out.data(), int64_t(out.size())) == int64_t(out.size());
}

// ---------------------------------------------------------------- entries

void ReadHDPStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress, bool) {
  // The reader is scoped so its decoder and in-memory copy are freed before the final progress
  // report.
  ReportProgress(Progress, 0);
  {
    TQxWICReader reader;
    reader.SetPixelLimit(Params.MaxPixels);
    if (!reader.Open(Stream, qxffHDP)) {
      Progress.Abort();
    } else {
      // Params.ImageIndex picks the frame, and a failed read raises Progress's abort flag through
      // ReadFrame.
      reader.ReadFrame(Params.ImageIndex, Bitmap, &Params, Progress.AbortFlag);
    }
  }
  ReportProgress(Progress, 100);
}

void WriteHDPStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress) {
  if (!WicAvailable() || !Stream || !Bitmap) {
    Progress.Abort();
    return;
  }
  ReportProgress(Progress, 0);
  // Remembered so the tag pass starts where the container begins.
  const int64_t at = Stream->Position();
  bool ok = false;
  {
    TQxWICWriter writer;
    // Close runs only after WriteFrame succeeded, and its result decides ok; the writer's
    // destructor then finds nothing left to commit.
    if (writer.Open(Stream, qxffHDP) && writer.WriteFrame(Bitmap, &Params)) ok = writer.Close();
  }
  // A picture the encoder refused leaves nothing behind; say so rather than report a save.
  if (!ok) {
    Progress.Abort();
  } else {
    // The descriptive and EXIF tags go into the container's directory.
    Stream->SetPosition(at);
    // The stream is both the source and the destination of the tag copy.
    CopyTiffExifTags(Stream, Stream, std::string(), std::string(), 0, Params);
  }
  ReportProgress(Progress, 100);
}

int32_t HDPFrameCount(const char* FileName) {
  // Returns 0 when the service is missing, there is no name, or the file cannot be opened or
  // decoded; exceptions from opening the file are caught.
  if (!WicAvailable() || !FileName) return 0;
  try {
    TQxWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    TQxWICReader reader;
    if (!reader.Open(&f, qxffHDP)) return 0;
    return reader.FrameCount();
  } catch (const Exception&) {
    return 0;
  }
}

void QxRegisterHdpCodec() {
  // Registers the entry points in the shared table, through which the I/O side calls the HD Photo
  // codec.
  QxCodecServices.ReadHDPStream = &ReadHDPStream;
  QxCodecServices.WriteHDPStream = &WriteHDPStream;
  QxCodecServices.HDPFrameCount = &HDPFrameCount;
  QxCodecServices.WicAvailable = &WicAvailable;
  QxCodecServices.IsHDPStream = &IsHDPStream;
}
