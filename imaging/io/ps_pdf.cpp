/*
 * Writes bitmaps as PostScript level 2 or PDF documents, one picture per page. For PostScript,
 * PsWriteHeader writes the comment header and records where the page count sits and where the next
 * page goes. PsWritePage gathers each page's operators in memory and its ASCII85 text in a string,
 * then rewrites the count in place and appends the page. PsTakeBackLastPage cuts the last page
 * off, and PsWriteTrailer closes the file. For PDF, PdfCreateDocument builds the catalog and
 * shared resources, each PdfAddImagePage appends an image, a content stream and a page, and
 * PdfWriteDocument writes the whole object list at the end. Both document types carry a Torn flag,
 * set while a page is half added, and a take-back refuses to run while it is set.
 */
#include "imaging/io/ps_pdf.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/pdf_objects.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/io/io_init.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"

namespace {

// Formats the current local time with strftime; the formats passed here are well under the 64-byte
// buffer.
std::string LocalTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), format, &tm);
  return buf;
}

// Every line ends in CR LF, so any byte count over these lines must add 2 per line, as dataBytes
// does for the operator line.
void PutLine(TStream& s, const std::string& t) {
  const std::string l = t + "\r\n";
  s.WriteBuffer(l.data(), int64_t(l.size()));
}

// Bytes in a packed 1-bit row, rounded up: w = 10 gives 1 + 1 = 2.
int32_t RowBytes1(int32_t w) { return w / 8 + (w % 8 ? 1 : 0); }

// With factor = 100 / h this reports a percentage: h = 200 and row 50 give trunc(25.0) = 25.
// Nothing is reported when no handler is assigned.
void Report(TQxProgressInfo& p, int32_t row, double factor) {
  if (p.Assigned()) p.Report(int32_t(std::trunc(row * factor)));
}

// ASCII85 text of a block: the characters and how many of them are digits.
void Ascii85(const std::vector<uint8_t>& in, std::string& out, int64_t& digits) {
  // The buffer is sized for the worst case, and only the n characters actually produced are
  // appended, so successive blocks join into one text in out.
  std::string buf(static_cast<size_t>(QxAscii85MaxLength(static_cast<int64_t>(in.size()))), 0);
  const uint8_t* src = in.data();
  char* dest = buf.data();
  const int64_t n = QxAscii85Encode(src, int64_t(in.size()), dest, digits);
  out.append(buf.data(), size_t(n));
}

std::vector<uint8_t> RunLength(const uint8_t* data, size_t n) {
  // Sized for the worst case first, then shrunk to the length the encoder returns.
  std::vector<uint8_t> out(static_cast<size_t>(QxRunLengthMaxLength(static_cast<int64_t>(n))));
  out.resize(size_t(QxRunLengthEncode(data, int64_t(n), out.data())));
  return out;
}

// The rows of a 1-bit picture through one of the plugged-in CCITT coders; false when that coder is missing.
bool CcittRows(TQxBitmap* b, bool g4, TQxProgressInfo& progress, std::vector<uint8_t>& out) {
  auto coder = g4 ? QxCodecServices.CCITTEncodeG4 : QxCodecServices.CCITTEncodeG3_2D;
  if (!coder) return false;
  // The coder needs an abort flag; without one in Progress, a local flag that nothing sets stands
  // in.
  std::atomic<bool> local{false};
  std::atomic<bool>& aborting = progress.AbortFlag ? *progress.AbortFlag : local;
  TMemoryStream ms;
  void* ref = nullptr;
  int32_t bits = 0;
  uint8_t pending = 0;
  const int32_t w = b->Width();
  // ref, bits and pending carry the coder's state from one row to the next, so all rows must go
  // through the same variables in order.
  for (int32_t y = 0; y < b->Height(); ++y) coder(b->Scanline(y), w, &ms, 1, aborting, ref, bits, pending);
  // A null row tells the coder to flush its closing code.
  coder(nullptr, w, &ms, 1, aborting, ref, bits, pending);
  // The coder hands back the bits of a last partial byte; they end the closing code.
  if (bits > 0) ms.WriteBuffer(&pending, 1);
  const auto* p = static_cast<const uint8_t*>(ms.Memory());
  out.assign(p, p + ms.Size());
  while (out.size() % 4) out.push_back(0);
  return true;
}

// Copies only the RowBytes1 bytes of each scanline, so any padding past them is dropped and rows
// come out tightly packed. Reports use y, not y + 1.
std::vector<uint8_t> Rows1(TQxBitmap* b, TQxProgressInfo& progress, double factor) {
  const int32_t r = RowBytes1(b->Width());
  std::vector<uint8_t> out;
  out.reserve(size_t(r) * b->Height());
  for (int32_t y = 0; y < b->Height(); ++y) {
    const uint8_t* row = b->Scanline(y);
    out.insert(out.end(), row, row + r);
    Report(progress, y, factor);
  }
  return out;
}

// Rows of RowBytes bytes each through the TIFF LZW coder (PDF's LZWDecode reads the same code), one strip;
// false when no coder is registered.
bool Lzw(const TIOParamsVals& params, const std::vector<uint8_t>& rows, size_t rowBytes, std::vector<uint8_t>& out) {
  using TEncode = void (*)(const uint8_t* Data, int32_t Count, TStream* Stream, void*& State);
  // A hook in the parameters takes precedence over the globally registered one.
  TQxLzwHook hook = params.TiffLzwCompress ? params.TiffLzwCompress : QxTiffLzwEncodeHook;
  // A zero row length would loop forever below, since at would never advance. The coder takes an
  // int32_t count, hence the upper bound.
  if (!hook || rowBytes == 0 || rowBytes > size_t(INT32_MAX)) return false;
  const auto encode = reinterpret_cast<TEncode>(hook);
  TMemoryStream ms;
  void* state = nullptr;
  // Only whole rows are fed; a tail shorter than rowBytes is not encoded.
  for (size_t at = 0; at + rowBytes <= rows.size(); at += rowBytes) encode(rows.data() + at, int32_t(rowBytes), &ms, state);
  // A null call flushes the coder's last code.
  encode(nullptr, 0, &ms, state);
  const auto* p = static_cast<const uint8_t*>(ms.Memory());
  out.assign(p, p + ms.Size());
  return true;
}

std::vector<uint8_t> Jpeg(TQxBitmap* b, TIOParamsVals& params, TQxProgressInfo& progress) {
  TMemoryStream ms;
  WriteJpegStream(&ms, b, params, progress);
  const auto* p = static_cast<const uint8_t*>(ms.Memory());
  return std::vector<uint8_t>(p, p + ms.Size());
}

// Sets BitsPerSample and SamplesPerPixel from the bitmap; true for a 1-bit picture.
bool OneBit(TQxBitmap* b, TIOParamsVals& params) {
  // Anything other than qx1g is treated as 8 bits by 3 samples, per the header's qx1g or qx24RGB
  // precondition.
  const bool one = b->PixelFormat() == TQxPixelFormat::qx1g;
  params.BitsPerSample = one ? 1 : 8;
  params.SamplesPerPixel = one ? 1 : 3;
  return one;
}

}  // namespace

// ---- PostScript -------------------------------------------------------------------------------------------

std::unique_ptr<TQxPsDocument> PsWriteHeader(TStream* Stream, TIOParamsVals& Params) {
  auto doc = std::make_unique<TQxPsDocument>();
  PutLine(*Stream, "%!PS-Adobe-3.0");
  PutLine(*Stream, "%%Title: " + Params.PsTitle);
  PutLine(*Stream, "%%CreationDate: " + LocalTime("%a %b %d %H:%M:%S %Y"));
  PutLine(*Stream, "%%DocumentData: Clean7Bit");
  PutLine(*Stream, "%%LanguageLevel: 2");
  // The count line is written as 15 bytes ("%%Pages: " plus six characters), so each page can
  // rewrite it in place without moving anything after it.
  doc->PagesLinePos = Stream->Position();
  PutLine(*Stream, "%%Pages: 0     ");
  PutLine(*Stream, "%%BoundingBox: 0 0 " + std::to_string(Params.PsPaperWidth - 1) + " " +
                       std::to_string(Params.PsPaperHeight - 1));
  PutLine(*Stream, "%%EndComments");
  // The first page starts right after the header.
  doc->NextPagePos = Stream->Position();
  return doc;
}

void PsWritePage(TQxPsDocument* State, TStream* Stream, TQxBitmap* Bitmap, TQxProgressInfo& Progress,
                 TIOParamsVals& Params) {
  // Invalid input aborts the progress and writes nothing.
  if (!State || !Stream || !Bitmap || Bitmap->IsEmpty()) {
    Progress.Abort();
    return;
  }
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  int32_t fw = 0, fh = 0;
  // fw and fh are the size on paper to which the picture is scaled.
  QxFitSize(w, h, Params.PsPaperWidth, Params.PsPaperHeight, fw, fh);
  const bool one = OneBit(Bitmap, Params);
  const double factor = 100.0 / h;

  // The page goes into the stream only once its data is gathered: a progress handler may add a page of its
  // own meanwhile, which then goes in whole, before this one, instead of over its head.
  TMemoryStream head;
  // Lines written through Stream go to head until Stream is restored below.
  TStream* const Out = Stream;
  Stream = &head;
  // Moving the origin to the top edge and scaling by -fh makes image row 0 land at the top, so the
  // picture hangs from the top-left corner.
  PutLine(*Stream, "0 " + std::to_string(Params.PsPaperHeight) + " translate");
  PutLine(*Stream, std::to_string(fw) + " -" + std::to_string(fh) + " scale");
  PutLine(*Stream, std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(Params.BitsPerSample));
  PutLine(*Stream, "[ " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 ]");

  std::string data;
  data.reserve(1 << 20);
  int64_t digits = 0;
  std::string operatorLine;
  if (one) {
    // Every compression writes its data: without its coder (or for DCT, which has none for 1 bit) a
    // picture falls back to RunLength.
    std::vector<uint8_t> ccitt;
    const int32_t c = Params.PsCompression;
    // PS compression 1 selects G4 and 2 selects G3 2D. Any other value, or a missing coder, takes
    // the RunLength branch.
    const bool useCcitt = (c == 1 || c == 2) && CcittRows(Bitmap, c == 1, Progress, ccitt);
    if (useCcitt) {
      // K -1 is pure two-dimensional coding (G4) and K 1 is mixed one- and two-dimensional coding,
      // matching the coder chosen in CcittRows.
      PutLine(*Stream, "currentfile /ASCII85Decode filter << /K " + std::string(c == 1 ? "-1" : "1") +
                           " /BlackIs1 true /Columns " + std::to_string(w) + " /Rows " + std::to_string(h) +
                           " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >>"
                           " /CCITTFaxDecode filter");
      Ascii85(ccitt, data, digits);
    } else {
      PutLine(*Stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
      const auto rows = Rows1(Bitmap, Progress, factor);
      Ascii85(RunLength(rows.data(), rows.size()), data, digits);
    }
    operatorLine = "image";
  } else if (Params.PsCompression == 3) {
    PutLine(*Stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    // false 3: one data source carrying three interleaved components for colorimage.
    PutLine(*Stream, "false 3");
    Ascii85(Jpeg(Bitmap, Params, Progress), data, digits);
    operatorLine = "colorimage";
  } else {
    // One string buffer of w bytes per channel, which the read procedures fill a row at a time.
    for (const char* s : {"rstr", "gstr", "bstr"}) PutLine(*Stream, std::string("/") + s + " " + std::to_string(w) + " string def");
    // Each procedure opens its own filter chain on currentfile, so each channel's row must be
    // encoded as its own block, in the order red, green, blue.
    for (const char* s : {"rstr", "gstr", "bstr"})
      PutLine(*Stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                           " readstring pop}");
    PutLine(*Stream, "true 3");
    std::vector<uint8_t> channel(static_cast<size_t>(w));
    // The scanline bytes are blue, green and red, so offset 2 is red. Per row, red, green and blue
    // are each RunLength-encoded and then ASCII85-encoded as a separate block. An abort stops the
    // loop between rows.
    for (int32_t y = 0; y < h && !Progress.Aborting(); ++y) {
      const uint8_t* row = Bitmap->Scanline(y);
      for (int c : {2, 1, 0}) {
        for (int32_t x = 0; x < w; ++x) channel[x] = row[3 * x + c];
        Ascii85(RunLength(channel.data(), channel.size()), data, digits);
      }
      Report(Progress, y + 1, factor);
    }
    operatorLine = "colorimage";
  }
  // The count covers every byte between this comment and %%EndData: the operator line and the data
  // with its line breaks and end markers.
  const size_t dataBytes = operatorLine.size() + 2 + data.size();
  Stream = Out;
  // From here on a failed write leaves part of the page in the stream.
  State->Torn = true;
  const int64_t start = State->NextPagePos;
  char line[16] = {};
  // Re-reads the count from the stream rather than from State, so pages written meanwhile by a
  // handler are counted.
  Stream->SetPosition(State->PagesLinePos);
  Stream->Read(line, 15);
  int32_t count = 1;
  {
    // The six characters after "%%Pages: " hold the count: "%%Pages: 3     " parses as 3, so this
    // page is 4. Text that does not parse counts as 1, making this page 2.
    std::string field(line + 9, line + 15);
    field.erase(0, field.find_first_not_of(' '));
    try {
      count = std::stoi(field);
    } catch (...) {
      count = 1;
    }
  }
  const int32_t page = count + 1;
  char pages[32];
  // "%%%%" prints as "%%", and %-6d left-aligns the number in six places, giving exactly 15 bytes.
  // The clamp keeps the number within six digits so it never overruns the CR LF.
  std::snprintf(pages, sizeof(pages), "%%%%Pages: %-6d", std::clamp(page, 0, 999999));
  Stream->SetPosition(State->PagesLinePos);
  Stream->WriteBuffer(pages, 15);
  Stream->SetPosition(State->NextPagePos);
  PutLine(*Stream, "%%Page: " + std::to_string(page) + " " + std::to_string(page));
  Stream->WriteBuffer(head.Memory(), head.Size());

  PutLine(*Stream, "%%BeginData:      " + std::to_string(dataBytes) + " ASCII Bytes");
  PutLine(*Stream, operatorLine);
  Stream->WriteBuffer(data.data(), int64_t(data.size()));
  PutLine(*Stream, "%%EndData");
  PutLine(*Stream, "showpage");
  // State is updated only after the whole page is in, and Torn is then cleared.
  State->NextPagePos = Stream->Position();
  State->LastPagePos = start;
  State->LastPageNumber = page;
  ++State->WholePages;
  State->Torn = false;
}

bool PsTakeBackLastPage(TQxPsDocument* State, TStream* Stream) {
  // LastPagePos is reset to -1 after a take-back, so only one page can be taken back until another
  // is written.
  if (!State || !Stream || State->Torn || State->LastPagePos < 0) return false;
  State->Torn = true;
  char pages[32];
  std::snprintf(pages, sizeof(pages), "%%%%Pages: %-6d", std::clamp(State->LastPageNumber - 1, 0, 999999));
  Stream->SetPosition(State->PagesLinePos);
  Stream->WriteBuffer(pages, 15);
  // Truncates at the start of the last page, which drops it together with anything written after
  // it.
  Stream->SetSize(State->LastPagePos);
  // The caller's next write goes after the pages kept, never over the header just rewritten.
  Stream->SetPosition(State->LastPagePos);
  State->NextPagePos = State->LastPagePos;
  State->LastPagePos = -1;
  --State->WholePages;
  State->Torn = false;
  return true;
}

void PsWriteTrailer(std::unique_ptr<TQxPsDocument> State, TStream* Stream) {
  if (!State || !Stream) return;
  // After a take-back this is the truncation point, so the trailer replaces the page that was
  // removed.
  Stream->SetPosition(State->NextPagePos);
  PutLine(*Stream, "%%Trailer");
  PutLine(*Stream, "%%EOF");
}

// A one-page PostScript file: header, page, trailer, in the required order.
void WritePsStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress) {
  auto doc = PsWriteHeader(Stream, Params);
  PsWritePage(doc.get(), Stream, Bitmap, Progress, Params);
  PsWriteTrailer(std::move(doc), Stream);
}

// ---- PDF ------------------------------------------------------------------------------------------------------

TQxPdfDocument::TQxPdfDocument() = default;

TQxPdfDocument::~TQxPdfDocument() {
  // Pages, Images and Contents point into Objects, so deleting Objects frees every one of them
  // exactly once.
  for (auto* o : Objects) delete o;
}

std::unique_ptr<TQxPdfDocument> PdfCreateDocument() {
  auto doc = std::make_unique<TQxPdfDocument>();
  doc->Catalog = QxPDFAddCatalog(doc->Objects);
  // Resources shared by every page: a ProcSet of /PDF and /ImageB, and an XObject dictionary that
  // starts empty and gains one name per picture.
  auto* res = new TQxPDFDictionaryObject();
  auto* procs = new TQxPDFArrayObject();
  procs->Add(new TQxPDFNameObject("PDF"));
  procs->Add(new TQxPDFNameObject("ImageB"));
  res->Add("ProcSet", procs);
  res->Add("XObject", new TQxPDFDictionaryObject());
  res->OwnedElsewhere = true;
  QxPDFAddObject(doc->Objects, res);
  doc->Resources = res;
  return doc;
}

void PdfAddImagePage(TQxPdfDocument* Document, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress) {
  // Invalid input aborts the progress and adds nothing.
  if (!Document || !Bitmap || Bitmap->IsEmpty()) {
    Progress.Abort();
    return;
  }
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const double factor = 100.0 / h;
  auto image = std::make_unique<TQxPDFStreamObject>();
  TQxPDFDictionaryObject& dict = *image->Dictionary;
  if (OneBit(Bitmap, Params)) {
    // DCT has no 1-bit form, so 4 becomes G3 2D; the change is also visible to the caller through
    // Params.
    if (Params.PdfCompression == 4) Params.PdfCompression = 3;
    std::vector<uint8_t> ccitt;
    const int32_t c = Params.PdfCompression;
    // PDF compression 2 selects G4 (K -1) and 3 selects G3 2D (K 1). A missing coder falls through
    // to the row branch below.
    if ((c == 2 || c == 3) && CcittRows(Bitmap, c == 2, Progress, ccitt)) {
      image->Data = std::move(ccitt);
      dict.Add("Filter", new TQxPDFNameObject("CCITTFaxDecode"));
      auto* parms = new TQxPDFDictionaryObject();
      parms->Add("K", new TQxPDFNumericObject(c == 2 ? -1 : 1));
      parms->Add("BlackIs1", new TQxPDFBooleanObject(true));
      parms->Add("Columns", new TQxPDFNumericObject(w));
      parms->Add("Rows", new TQxPDFNumericObject(h));
      parms->Add("EndOfLine", new TQxPDFBooleanObject(false));
      parms->Add("Uncompressed", new TQxPDFBooleanObject(true));
      parms->Add("EncodedByteAlign", new TQxPDFBooleanObject(false));
      parms->Add("EndOfBlock", new TQxPDFBooleanObject(false));
      dict.Add("DecodeParms", parms);
    } else {
      // RunLength, LZW through the TIFF coder, or, without a coder for what was asked, the rows
      // uncompressed rather than not at all.
      const auto rows = Rows1(Bitmap, Progress, factor);
      if (c == 1) {
        image->Data = RunLength(rows.data(), rows.size());
        auto* filters = new TQxPDFArrayObject();
        filters->Add(new TQxPDFNameObject("RunLengthDecode"));
        dict.Add("Filter", filters);
      } else if (c == 5 && Lzw(Params, rows, size_t(RowBytes1(w)), image->Data)) {
        dict.Add("Filter", new TQxPDFNameObject("LZWDecode"));
      } else {
        image->Data = rows;
        // Without an LZW coder the rows go uncompressed, and the parameter says so.
        if (c == 5) Params.PdfCompression = 0;
      }
    }
    dict.Add("ColorSpace", new TQxPDFNameObject("DeviceGray"));
    dict.Add("BitsPerComponent", new TQxPDFNumericObject(1));
  } else {
    if (Params.PdfCompression == 4) {
      image->Data = Jpeg(Bitmap, Params, Progress);
      dict.Add("Filter", new TQxPDFNameObject("DCTDecode"));
      dict.Add("ColorSpace", new TQxPDFNameObject(Params.JpegColorSpace == 1 ? "DeviceGray" : "DeviceRGB"));
    } else {
      // Reorders each pixel from the scanline's blue-green-red into RGB: bytes (10, 20, 30) become
      // (30, 20, 10), in tight rows of w * 3 bytes.
      image->Data.resize(size_t(w) * 3 * h);
      uint8_t* d = image->Data.data();
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = Bitmap->Scanline(y);
        for (int32_t x = 0; x < w; ++x, d += 3) {
          d[0] = row[3 * x + 2];
          d[1] = row[3 * x + 1];
          d[2] = row[3 * x];
        }
        Report(Progress, y, factor);
      }
      if (Params.PdfCompression == 5) {
        std::vector<uint8_t> packed;
        if (Lzw(Params, image->Data, size_t(w) * 3, packed)) {
          image->Data = std::move(packed);
          dict.Add("Filter", new TQxPDFNameObject("LZWDecode"));
        } else {
          Params.PdfCompression = 0;  // written uncompressed: no LZW coder
        }
      }
      dict.Add("ColorSpace", new TQxPDFNameObject("DeviceRGB"));
    }
    dict.Add("BitsPerComponent", new TQxPDFNumericObject(8));
  }
  // From here on the page goes into the lists, which a failure part-way leaves torn.
  Document->Torn = true;
  // Type and Subtype go to the front of the dictionary, ahead of the entries added during
  // encoding.
  dict.Insert(0, "Type", new TQxPDFNameObject("XObject"));
  dict.Insert(1, "Subtype", new TQxPDFNameObject("Image"));
  dict.Add("Width", new TQxPDFNumericObject(w));
  dict.Add("Height", new TQxPDFNumericObject(h));
  TQxPDFStreamObject* img = image.release();
  QxPDFAddObject(Document->Objects, img);
  Document->Images.push_back(img);
  // k is the picture's 1-based position, which gives its resource name /lmk. PdfTakeBackLastPage
  // rebuilds the same name from the count.
  const size_t k = Document->Images.size();

  int32_t fw = 0, fh = 0;
  QxFitSize(w, h, Params.PdfPaperWidth, Params.PdfPaperHeight, fw, fh);
  // PDF's origin is at the bottom-left, so the picture is raised by PaperHeight - fh to touch the
  // top edge: height 842 and fh 600 place it from y = 242 to y = 842. q and Q keep the matrix
  // change local to this page.
  const std::string content = "q\n" + std::to_string(fw) + " 0 0 " + std::to_string(fh) + " 0 " +
                              std::to_string(Params.PdfPaperHeight - fh) + " cm\n/lm" + std::to_string(k) +
                              " Do\nQ";
  TQxPDFStreamObject* contents = TQxPDFStreamObject::CreateWithData(content.data(), content.size()).release();
  QxPDFAddObject(Document->Objects, contents);
  Document->Contents.push_back(contents);
  // Points the name at the image object, generation 0.
  if (auto* xobjects = dynamic_cast<TQxPDFDictionaryObject*>(Document->Resources->Find("XObject")))
    xobjects->Add("lm" + std::to_string(k), new TQxPDFRefObject(img->ObjectNumber, 0));
  auto* box = new TQxPDFArrayObject();
  box->Add(new TQxPDFNumericObject(0));
  box->Add(new TQxPDFNumericObject(0));
  box->Add(new TQxPDFNumericObject(Params.PdfPaperWidth));
  box->Add(new TQxPDFNumericObject(Params.PdfPaperHeight));
  // PdfTakeBackLastPage expects this to leave the page dictionary as the last object, right after
  // the content stream.
  QxPDFAddPage(Document->Objects, Document->Pages, Document->Resources, contents->ObjectNumber, box);
  Document->Torn = false;
}

bool PdfTakeBackLastPage(TQxPdfDocument* Document) {
  if (!Document || Document->Torn || Document->Pages.empty() || Document->Images.empty() ||
      Document->Contents.empty())
    return false;
  // A page's picture, content and page dictionary are the last objects added, in that order: a page a
  // handler added while this one was gathered went in before them.
  std::vector<TQxPDFObject*>& objects = Document->Objects;
  const size_t n = objects.size();
  // Refuses unless the last three objects are this page's picture, content and page, in that
  // order.
  if (n < 3 || objects[n - 1] != Document->Pages.back() || objects[n - 2] != Document->Contents.back() ||
      objects[n - 3] != Document->Images.back())
    return false;
  // Removes the /lmN entry, where N is the current image count, the same name it was given when
  // added.
  if (auto* xobjects = dynamic_cast<TQxPDFDictionaryObject*>(Document->Resources->Find("XObject"))) {
    const std::string name = "lm" + std::to_string(Document->Images.size());
    auto& entries = xobjects->Entries;
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& E) { return E.Key == name; });
    if (e != entries.end()) {
      delete e->Value;
      entries.erase(e);
    }
  }
  // Deletes those three objects, then drops them and their list entries.
  for (size_t k = n - 3; k < n; ++k) delete objects[k];
  objects.resize(n - 3);
  Document->Pages.pop_back();
  Document->Contents.pop_back();
  Document->Images.pop_back();
  return true;
}

void PdfWriteTrailer(std::unique_ptr<TQxPdfDocument> Document, TStream* Stream, TIOParamsVals& Params) {
  // A null document writes nothing; the document is freed on return either way.
  if (Document) PdfWriteDocument(*Document, Stream, Params);
}

void PdfWriteDocument(TQxPdfDocument& Doc, TStream* Stream, TIOParamsVals& Params) {
  if (!Stream) return;
  TQxPdfDocument* const Document = &Doc;
  // The page tree goes into Objects only at write time, so pages can be added or taken back until
  // then. Each call also adds another Info object, so the document should be written once.
  QxPDFAddPages(Document->Objects, Document->Pages);
  auto* info = new TQxPDFDictionaryObject();
  const std::pair<const char*, const std::string*> texts[] = {
      {"Title", &Params.PdfTitle},     {"Author", &Params.PdfAuthor},   {"Subject", &Params.PdfSubject},
      {"Keywords", &Params.PdfKeywords}, {"Creator", &Params.PdfCreator}, {"Producer", &Params.PdfProducer}};
  // Empty texts leave their key out of the Info dictionary.
  for (const auto& [key, text] : texts)
    if (!text->empty()) info->Add(key, new TQxPDFStringObject(*text));
  // A PDF date: "D:" followed by year, month, day, hour, minute and second.
  info->Add("CreationDate", new TQxPDFStringObject("D:" + LocalTime("%Y%m%d%H%M%S")));
  QxPDFAddObject(Document->Objects, info);
  QxPDFWriteHeader(*Stream);
  QxPDFWriteObjects(*Stream, Document->Objects);
  QxPDFWriteTrailer(*Stream, Document->Objects, *info);
}

// A one-page PDF: create, add the page, write.
void WritePdfStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress) {
  auto doc = PdfCreateDocument();
  PdfAddImagePage(doc.get(), Bitmap, Params, Progress);
  PdfWriteTrailer(std::move(doc), Stream, Params);
}
