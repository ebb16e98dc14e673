/*
 * Keeps the process-wide list of format entries (built-in ones, created on first use, and ones
 * callers register at run time) and finds a file's or stream's format from its content. Every
 * lookup by id, index or extension walks the list in order, so the first match wins; built-in
 * entries come first, so they answer before an added entry of the same id or extension.
 * QxFindStreamFormat tries a fixed chain of signature checks and service probes, then each entry's
 * probe routine, and puts the stream position back. QxFindFileFormat runs that detection on an
 * opened file and reconciles the result with the file's extension.
 */
#include "imaging/io/file_formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imaging/foundation/helpers.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/io/bmp_codec.h"
#include "imaging/io/io_init.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/png_codec.h"
#include "imaging/io/pnm_codec.h"
#include "imaging/io/raw_pixels.h"
#include "platform/base/streams.h"

namespace {

using TRegistry = std::vector<std::unique_ptr<TQxFileFormatInfo>>;

// Declared ahead because Registry's initializer, above the definitions, already calls AddBuiltIns.
void AddBuiltIns(TRegistry& List);
void AddHdp(TRegistry& List);

// Filled with the built-in entries on first use, so lookups work before the library start-up ran. Filled
// once, whole, before any thread sees it: the first lookups may be two loads' workers at once.
TRegistry& Registry() {
  // A function-local static is initialized exactly once, and the language makes concurrent first
  // callers wait for that initializer to finish; this is what gives the whole-fill rule above.
  static TRegistry list = [] {
    TRegistry l;
    AddBuiltIns(l);
    return l;
  }();
  return list;
}

// Goes through unsigned char because std::tolower on a negative char value is undefined; used so
// that extension matching ignores case.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits on ';' and drops empty pieces, so "TIF;;TIFF" gives two items and "" gives none. The loop
// runs while start <= size so that a last piece with no trailing ';' is still taken: "GIF" finds
// no ';', p becomes 3, "GIF" is pushed, and start becomes 4 and ends the loop.
std::vector<std::string> SplitExtensions(const std::string& List) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= List.size()) {
    size_t p = List.find(';', start);
    if (p == std::string::npos) p = List.size();
    if (p > start) out.push_back(List.substr(start, p - start));
    start = p + 1;
  }
  return out;
}

// Built-in entries get the stub routines only as capability markers: a non-null ReadRoutine or
// WriteRoutine says the format can be read or written. Every built-in entry gets the stub probe,
// which answers no, so the generic probe loop in QxFindStreamFormat passes over it.
void AddBuiltIn(TRegistry& List, TQxFileFormatId Id, const char* Name, const char* Ext, bool Read, bool Write,
                uint16_t Pages) {
  auto e = std::make_unique<TQxFileFormatInfo>();
  e->FormatId = Id;
  e->DisplayName = Name;
  e->ExtensionList = Ext;
  e->IsBuiltIn = 1;
  e->PreviewPages = Pages;
  e->ReadRoutine = Read ? &QxStubReadFormat : nullptr;
  e->WriteRoutine = Write ? &QxStubWriteFormat : nullptr;
  e->ProbeRoutine = &QxStubTryFormat;
  List.push_back(std::move(e));
}

// Reads exactly N bytes from the position; a short read is no match.
bool ReadExact(TStream& S, void* Buf, int64_t N) { return S.Read(Buf, N) == N; }

// The first Len bytes cut at the first zero byte.
std::string CutAtZero(const uint8_t* B, size_t Len) {
  // Stops at Len when no zero byte comes, so comparing 5 bytes with "JFIF" matches only when the
  // fifth byte is zero.
  size_t n = 0;
  while (n < Len && B[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(B), n);
}

// Adapts a stream reference to the pointer form that the service probes take.
bool Probe(bool (*Fn)(TStream*), TStream& S) { return QxProbe(Fn, &S); }

}  // namespace

void QxStubReadFormat(TStream&, TQxBitmap&, TIOParamsVals&, TQxProgressInfo&, bool) {}
void QxStubWriteFormat(TStream&, TQxBitmap&, TIOParamsVals&, TQxProgressInfo&) {}
// Always false, so a built-in entry never claims a stream in the generic probe pass.
bool QxStubTryFormat(TStream&, int32_t) { return false; }

bool QxKeepsRowsWhenCut(TQxFileFormatId FormatId) { return FormatId == qxffJPEG || FormatId == qxffPNG; }

// Clears before refilling, so a second start-up leaves one copy of each built-in entry and drops
// any entries that callers had added.
void QxInitFileFormats() {
  TRegistry& r = Registry();
  r.clear();
  AddBuiltIns(r);
}

namespace {
// The order here is the lookup order for ids and extensions. The Raw Bitmap entry has an empty
// extension list, so no extension lookup ever finds it. The entries for PostScript and PDF have no
// read routine, and those for cursor, DICOM, metafiles and camera RAW have no write routine.
void AddBuiltIns(TRegistry& List) {
  AddBuiltIn(List, qxffTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, 8);
  AddBuiltIn(List, qxffGIF, "CompuServe Bitmap", "GIF", true, true, 16);
  AddBuiltIn(List, qxffJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, 4);
  AddBuiltIn(List, qxffPCX, "PaintBrush", "PCX", true, true, 64);
  AddBuiltIn(List, qxffBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, 32);
  AddBuiltIn(List, qxffRawBitmap, "Raw Bitmap", "", true, true, 0);
  AddBuiltIn(List, qxffICO, "Windows Icon", "ICO", true, true, 0);
  AddBuiltIn(List, qxffCUR, "Windows Cursor", "CUR", true, false, 0);
  AddBuiltIn(List, qxffPNG, "Portable Network Graphics", "PNG", true, true, 128);
  AddBuiltIn(List, qxffDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", true, false, 0);
  AddBuiltIn(List, qxffWMF, "Windows Metafile", "WMF", true, false, 0);
  AddBuiltIn(List, qxffEMF, "Enhanced Windows Metafile", "EMF", true, false, 0);
  AddBuiltIn(List, qxffTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, 256);
  AddBuiltIn(List, qxffPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0);
  AddBuiltIn(List, qxffWBMP, "Wireless Bitmap", "WBMP", true, true, 0);
  AddBuiltIn(List, qxffJP2, "JPEG2000", "JP2", true, true, 512);
  AddBuiltIn(List, qxffJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, 512);
  AddBuiltIn(List, qxffPS, "PostScript Level 2", "PS;EPS", false, true, 0);
  AddBuiltIn(List, qxffPDF, "Adobe PDF", "PDF", false, true, 0);
  AddBuiltIn(List, qxffDCX, "Multipage PCX", "DCX", true, true, 0);
  AddBuiltIn(List, qxffRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true, false, 0);
  AddBuiltIn(List, qxffPSD, "Photoshop PSD", "PSD", true, true, 0);
  AddBuiltIn(List, qxffVect, "Vectorial objects", "QXV", true, true, 0);
  AddBuiltIn(List, qxffLayers, "Layers", "LYR", true, true, 0);
  AddBuiltIn(List, qxffLayersAndObjects, "Layers and objects", "ALL", true, true, 0);
  AddHdp(List);
}

// HD Photo is built in once its codec says it can work; the codec may register after the registry's first use.
void AddHdp(TRegistry& List) {
  // Both the hook's presence and its answer are checked, so a codec service that was never
  // installed counts as unavailable.
  if (QxCodecServices.WicAvailable && QxCodecServices.WicAvailable())
    AddBuiltIn(List, qxffHDP, "Microsoft HD Photo", "WDP;HDP", true, true, 0);
}
}  // namespace

void QxAddLateBuiltIns() {
  TRegistry& r = Registry();
  // An entry of the id (built in, or a caller's own) is kept as it is.
  if (std::any_of(r.begin(), r.end(), [](const auto& e) { return e->FormatId == qxffHDP; })) return;
  // Built into a side list first, so that AddHdp does not need to know where in the registry the
  // entry belongs.
  TRegistry late;
  AddHdp(late);
  // After the other built-in entries, before those callers added.
  auto at = std::find_if(r.rbegin(), r.rend(), [](const auto& e) { return e->IsBuiltIn; }).base();
  // insert returns the new element; stepping past it keeps any further late entries in order after
  // it.
  for (auto& e : late) at = std::next(r.insert(at, std::move(e)));
}

void QxFreeFileFormats() { Registry().clear(); }

// The returned index stays valid only until an entry is removed, or inserted in front of it by
// QxAddLateBuiltIns.
int32_t QxRegisterFileFormat(std::unique_ptr<TQxFileFormatInfo> Entry) {
  Registry().push_back(std::move(Entry));
  return static_cast<int32_t>(Registry().size()) - 1;
}

// Removes only the first entry of the id, which is the built-in one when both exist; a second call
// removes the next one.
void QxUnregisterFileFormat(TQxFileFormatId FormatId) {
  auto& r = Registry();
  auto it = std::find_if(r.begin(), r.end(), [&](const auto& e) { return e->FormatId == FormatId; });
  if (it != r.end()) r.erase(it);
}

void QxUnregisterAddedFileFormat(TQxFileFormatId FormatId) {
  auto& r = Registry();
  // Searches from the back so that the most recently added entry goes; std::next(it).base() turns
  // the reverse iterator into the forward iterator of the same element.
  auto it = std::find_if(r.rbegin(), r.rend(), [&](const auto& e) { return e->FormatId == FormatId && !e->IsBuiltIn; });
  if (it != r.rend()) r.erase(std::next(it).base());
}

int32_t QxFileFormatCount() { return static_cast<int32_t>(Registry().size()); }

// Out-of-range indices, negative ones included, give nullptr instead of touching the vector.
TQxFileFormatInfo* QxFileFormatAt(int32_t Index) {
  if (Index < 0 || Index >= QxFileFormatCount()) return nullptr;
  return Registry()[static_cast<size_t>(Index)].get();
}

TQxFileFormatInfo* QxFileFormatByType(TQxFileFormatId FormatId) {
  for (auto& e : Registry())
    if (e->FormatId == FormatId) return e.get();
  return nullptr;
}

// Index counts the non-empty pieces of ExtensionList as stored (upper case). For TIFF, 0 gives
// "TIF" and 5 gives "XIF"; 6 or more, a negative index or an unknown id gives an empty string.
std::string QxFileFormatExtension(TQxFileFormatId FormatId, int32_t Index) {
  TQxFileFormatInfo* e = QxFileFormatByType(FormatId);
  if (!e || Index < 0) return {};
  auto list = SplitExtensions(e->ExtensionList);
  return Index < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(Index)] : std::string();
}

int32_t QxFileFormatExtensionCount(TQxFileFormatId FormatId) {
  TQxFileFormatInfo* e = QxFileFormatByType(FormatId);
  return e ? static_cast<int32_t>(SplitExtensions(e->ExtensionList).size()) : 0;
}

// ".jpg", "JPG" and "jpg" all find the same entry: the input is lower-cased, one leading dot is
// dropped, and each stored piece is lower-cased before comparing. Only one dot is removed, so
// "..jpg" finds nothing, and "" or "." gives nullptr.
TQxFileFormatInfo* QxFileFormatByExtension(const std::string& Extension) {
  std::string ext = Lower(Extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  for (auto& e : Registry())
    for (const auto& x : SplitExtensions(e->ExtensionList))
      if (Lower(x) == ext) return e.get();
  return nullptr;
}

// Ties GIF's read and write capability to whether the LZW hooks are installed. The built-in entry
// starts with both marked, so this must be called after a codec sets or clears QxGifLzwDecodeHook
// or QxGifLzwEncodeHook.
void QxUpdateGifFormatCapability() {
  if (TQxFileFormatInfo* e = QxFileFormatByType(qxffGIF)) {
    e->ReadRoutine = QxGifLzwDecodeHook ? &QxStubReadFormat : nullptr;
    e->WriteRoutine = QxGifLzwEncodeHook ? &QxStubWriteFormat : nullptr;
  }
}

// A RIFF file whose form type at offset 8 is "AVI ". A short read or a throwing stream counts as
// no match, and the position is restored either way.
bool IsAviStream(TStream& Stream) {
  int64_t p = Stream.Position();
  uint8_t b[12];
  bool ok = false;
  try {
    ok = ReadExact(Stream, b, 12) && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
  } catch (...) {
    ok = false;
  }
  Stream.SetPosition(p);
  return ok;
}

TQxFileFormatId QxFindStreamFormat(TStream& Stream) {
  // A stream whose position cannot be read is reported as unknown (0) instead of throwing.
  int64_t P = 0;
  try {
    P = Stream.Position();
  } catch (...) {
    return 0;
  }
  TQxFileFormatId result = 0;
  auto& pr = QxCodecServices;
  try {
    const int64_t S = Stream.Size();
    uint8_t b[16];
    // Reads n bytes from P into b and rewinds, so every check starts at P whatever the one before
    // it consumed.
    auto head = [&](int64_t n) {
      Stream.SetPosition(P);
      bool ok = ReadExact(Stream, b, n);
      Stream.SetPosition(P);
      return ok;
    };
    // The cheap signature checks come first, and each size guard keeps the read inside the stream.
    // Order settles overlaps: the first check that matches wins. A stream that passes the TIFF
    // probe but also the raw-TIFF probe falls through, so it can end as camera RAW. The JPEG start
    // scan, which accepts FF D8 FF anywhere in the first 150 bytes, comes last in the chain.
    if (S > 12 && head(12) && CutAtZero(b, 5) == "JFIF")
      result = qxffJPEG;
    else if (S > 13 && head(3) && std::memcmp(b, "GIF", 3) == 0)
      result = qxffGIF;
    else if (S > 12 && head(5) && CutAtZero(b, 5) == "PCX2")
      result = qxffPCX;
    else if (S > 4 && head(4) && CutAtZero(b, 4) == "PCX")
      result = qxffPCX;
    else if (S > 14 && head(2) && b[0] == 0x42 && b[1] == 0x4D)
      result = qxffBMP;
    else if (S > 128 && head(2) && b[0] == 0x0A && b[1] <= 5)
      result = qxffPCX;
    else if (S > 12 && head(5) && CutAtZero(b, 5) == "TIFF")
      result = qxffTIFF;
    else if (Probe(pr.IsHDPStream, Stream))
      result = qxffHDP;
    else if (Probe(pr.IsTiffStream, Stream) && !Probe(pr.IsTiffRawStream, Stream))
      result = qxffTIFF;
    else if (S > 8 && IsPngStream(Stream))
      result = qxffPNG;
    else if (Probe(pr.IsDicomStream, Stream))
      result = qxffDICOM;
    else if (IsIcoStream(Stream))
      result = qxffICO;
    else if (IsCurStream(Stream))
      result = qxffCUR;
    else if (Probe(pr.IsTgaStream, Stream))
      result = qxffTGA;
    else if (IsPxmStream(Stream))
      result = qxffPXM;
    else if (Probe(pr.IsJP2Stream, Stream))
      result = qxffJP2;
    else if (Probe(pr.IsJ2KStream, Stream))
      result = qxffJ2K;
    else if (IsAviStream(Stream))
      result = qxffAVI;
    else if (Probe(pr.IsDcxStream, Stream))
      result = qxffDCX;
    else if (IsWmfStream(Stream))
      result = qxffWMF;
    else if (IsEmfStream(Stream))
      result = qxffEMF;
    else if (Probe(pr.IsPsdStream, Stream))
      result = qxffPSD;
    else if (Probe(pr.IsVectObjectsStream, Stream))
      result = qxffVect;
    else if (Probe(pr.QxIsLayersStream, Stream))
      result = qxffLayers;
    else if (Probe(pr.IsVectAllStream, Stream))
      result = qxffLayersAndObjects;
    else if ((Stream.SetPosition(P), JpegFindSOI(&Stream, true) >= 0))
      result = qxffJPEG;
    // Reached only when no fixed check matched. Each registered entry's probe gets the stream at
    // P, in list order, and the first true answer wins; the built-in entries' stub probes always
    // say no.
    if (result == 0) {
      for (int32_t i = 0; i < QxFileFormatCount() && result == 0; ++i) {
        TQxFileFormatInfo* e = QxFileFormatAt(i);
        if (!e->ProbeRoutine) continue;
        Stream.SetPosition(P);
        if (e->ProbeRoutine(Stream, e->FormatId)) result = e->FormatId;
      }
      Stream.SetPosition(P);
      // Camera RAW is tried last, after every registered probe has declined.
      if (result == 0 && Probe(pr.IsCameraRawStream, Stream)) result = qxffRAW;
    }
  } catch (...) {
    // Any exception from the stream or a probe makes the result unknown instead of escaping to the
    // caller.
    result = 0;
  }
  // Restored in its own try, so a failing seek cannot turn an already found format into an
  // exception.
  try {
    Stream.SetPosition(P);
  } catch (...) {
  }
  return result;
}

TQxFileFormatId QxFindFileFormat(const std::string& FileName, bool CheckExtension) {
  // An empty name or a missing file is unknown, and nothing is opened.
  if (FileName.empty() || !QxFileExistsW(FileName)) return 0;
  TQxFileFormatId result = 0;
  try {
    TQxWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    result = QxFindStreamFormat(f);
  } catch (...) {
    result = 0;
  }
  // The extension's entry is looked up whether or not content detection succeeded.
  TQxFileFormatInfo* entry = QxFileFormatByExtension(QxLowerFileExtW(FileName, true));
  // A TIFF result under an extension whose entry is camera RAW is reported as RAW.
  if (entry && entry->FormatId == qxffRAW && result == qxffTIFF) result = qxffRAW;
  // An added (not built-in) entry that owns the extension wins over whatever the content said,
  // even with CheckExtension off.
  if (entry && !entry->IsBuiltIn) return entry->FormatId;
  // With CheckExtension, the content must agree with the extension: an unknown extension or a
  // different format gives 0. A detected ICO or CUR is instead replaced by the extension's format,
  // so content read as ICO in a ".cur" file gives CUR.
  if (CheckExtension && result != 0) {
    if (!entry)
      result = 0;
    else if (result == qxffICO || result == qxffCUR)
      result = entry->FormatId;
    else if (entry->FormatId != result)
      result = 0;
  }
  return result;
}
