#pragma once
// PostScript level 2 and PDF 1.4 writers: one picture per page, fitted to the paper from its top-left corner.

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/foundation/types.h"

class TStream;
class TQxBitmap;
class TIOParamsVals;
class TQxPDFObject;
class TQxPDFDictionaryObject;
class TQxPDFStreamObject;

// A PostScript document between its header and its trailer.
struct TQxPsDocument {
  int64_t PagesLinePos = 0;  // where the "%%Pages: " line starts
  int64_t NextPagePos = 0;   // where the next page (or the trailer) goes
  int32_t WholePages = 0;    // pages written whole so far
  // The page written last (where it begins and its number), which PsTakeBackLastPage may take out again.
  int64_t LastPagePos = -1;
  int32_t LastPageNumber = 0;
  // A page stopped part-way into the stream (a write failed): the stream holds part of it.
  bool Torn = false;
};

// The bitmap must be qx1g or qx24RGB (the I/O component converts others first).
void WritePsStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress);
std::unique_ptr<TQxPsDocument> PsWriteHeader(TStream* Stream, TIOParamsVals& Params);
void PsWritePage(TQxPsDocument* State, TStream* Stream, TQxBitmap* Bitmap, TQxProgressInfo& Progress,
                 TIOParamsVals& Params);
// Takes the page written last out again (one cancelled as it was written): the document ends where that page
// began and counts one page fewer, and the stream is left at that end. False when there is no such page or the
// stream is torn.
bool PsTakeBackLastPage(TQxPsDocument* State, TStream* Stream);
// Writes the trailer and frees State (nullptr: nothing).
void PsWriteTrailer(std::unique_ptr<TQxPsDocument> State, TStream* Stream);

// A PDF document being built; written whole by PdfWriteTrailer.
struct TQxPdfDocument {
  TQxPdfDocument();
  ~TQxPdfDocument();
  TQxPdfDocument(const TQxPdfDocument&) = delete;
  TQxPdfDocument& operator=(const TQxPdfDocument&) = delete;
  std::vector<TQxPDFObject*> Objects;  // every indirect object; owned
  std::vector<TQxPDFDictionaryObject*> Pages;
  std::vector<TQxPDFStreamObject*> Images;
  std::vector<TQxPDFStreamObject*> Contents;
  TQxPDFDictionaryObject* Resources = nullptr;
  TQxPDFDictionaryObject* Catalog = nullptr;
  // A page stopped part-way into the lists: they no longer make a document.
  bool Torn = false;
};

void WritePdfStream(TStream* Stream, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress);
std::unique_ptr<TQxPdfDocument> PdfCreateDocument();
void PdfAddImagePage(TQxPdfDocument* Document, TQxBitmap* Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress);
// Takes the page added last out again, with its picture; false when there is none or the document is torn.
bool PdfTakeBackLastPage(TQxPdfDocument* Document);
// Writes the whole file and frees the document (nullptr: nothing).
void PdfWriteTrailer(std::unique_ptr<TQxPdfDocument> Document, TStream* Stream, TIOParamsVals& Params);
// The same, the document left to its owner: it takes no more pages worth writing, only to be dropped.
void PdfWriteDocument(TQxPdfDocument& Document, TStream* Stream, TIOParamsVals& Params);
