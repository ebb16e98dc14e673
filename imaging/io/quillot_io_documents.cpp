// The multi-page PostScript and PDF documents of TQuillotIO: their open, pages and close.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "imaging/foundation/qx_streams.h"
#include "imaging/io/ps_pdf.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/quillot_io_internal.h"
#include "platform/base/files.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"

namespace {
// Whether a document may later be written to FileName: a file that may be written, or a new name in a
// folder that takes files. Asked at the open, since the file itself is only touched at the close.
// Tells the documents opened apart, so that a page finds whether the one it was added to is still open.
std::atomic<uint64_t> DocumentsOpened{0};

bool DocumentTargetWritable(const std::string& FileName) {
  if (FileName.empty()) return false;
  struct stat st {};
  if (::stat(FileName.c_str(), &st) == 0) return !S_ISDIR(st.st_mode) && ::access(FileName.c_str(), W_OK) == 0;
  if (errno != ENOENT) return false;
  const size_t slash = FileName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : FileName.substr(0, slash);
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// The document lock for a close or an open. Freed from a call one of its workers waits for on this thread, the
// component let that worker go: parked in its call until the close returns, it may hold the lock, and touches
// nothing of the document until then (a page it writes is cut short, as when its own handler closes the
// document). Closed or opened from a call that worker waits for, with no page of that document anywhere near it,
// the same holds: the worker may hold the lock for a page of the other document, and is parked until the call
// returns. Waiting for the lock there would wait for the call itself.
class TDocumentHold {
 public:
  TDocumentHold(std::recursive_mutex& Lock, bool WorkerParked) : FLock(Lock, std::defer_lock) {
    if (WorkerParked) (void)FLock.try_lock();
    else FLock.lock();
  }

 private:
  std::unique_lock<std::recursive_mutex> FLock;
};

// A PostScript document's scratch file as its pages see it. Put in place while a page is still being
// written, the document cuts that page off: what it writes from then on goes nowhere, never into the file.
class TDocumentStream : public TStream {
 public:
  explicit TDocumentStream(int Handle) : FTarget(std::make_unique<THandleStream>(Handle)) {}
  void CutOff() { FTarget = std::make_unique<TNulStream>(); }
  int64_t Read(void* Buffer, int64_t Count) override { return FTarget->Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override { return FTarget->Write(Buffer, Count); }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FTarget->Seek(Offset, Origin); }
  int64_t Size() override { return FTarget->Size(); }
  void SetSize(int64_t NewSize) override { FTarget->SetSize(NewSize); }

 private:
  std::unique_ptr<TStream> FTarget;
};

constexpr const char* kPageLeftOut = "The document was closed while a page was being written: that page was left out";
constexpr const char* kEveryPageLeftOut = "Every page added to the document was left out: there was nothing to write";
constexpr const char* kNoPageWhole = "No page added to the document went in: there was nothing to write";
constexpr const char* kNoPageAdded = "No page was added to the document: there was nothing to write";
constexpr const char* kCloseRefused =
    "The document was not closed: a worker of the component was waiting for this call to return";
constexpr const char* kPageRefused =
    "The page was not added: a worker of the component, writing a page of a document, was waiting for this call "
    "to return";

}  // namespace

bool TQuillotIO::OpenPsDocument(const std::string& FileName) {
  CloseDocument(false, true);
  // The open one stays, its close refused (the reason is the close's).
  if (FPsOpen) return false;
  if (!DocumentTargetWritable(FileName)) return false;
  const TDocumentHold l(*FDocumentLock, FServedLeft || ServingOwnWorker());
  try {
    FPsReplacement = std::make_unique<TQvFileReplacement>(FileName, true);
    FPsStream = std::make_unique<TDocumentStream>(FPsReplacement->ScratchHandle());
    FPsDocument = PsWriteHeader(FPsStream.get(), *Params);
  } catch (const std::exception&) {
    FPsDocument.reset();
    FPsStream.reset();
    FPsReplacement.reset();
    return false;
  }
  FPsFileName = FileName;
  FPsOld = TQvFileMark(FileName);
  FPsFailed = false;
  FPsLeftOut = false;
  FPsAsked = false;
  FPsPagesAsked = std::make_shared<int>();
  FPsOpen = ++DocumentsOpened;
  return true;
}
void TQuillotIO::AddPsPage() {
  if (const uint64_t Document = FPsOpen) {
    FPsAsked = true;
    AddDocumentPage(false, Document);
  }
}
void TQuillotIO::AddPdfPage() {
  if (const uint64_t Document = FPdfOpen) {
    FPdfAsked = true;
    AddDocumentPage(true, Document);
  }
}

struct TQuillotIO::TDocumentPage {
  bool Pdf;
  // The document the page goes into: a close cuts the page short only when it closes that one.
  uint64_t Document;
  // The page whose handler added this one, if any; a close hands over to the outermost page of its document,
  // which ends last.
  TDocumentPage* Outer;
  // Set when its document was closed while it was written: what the close said, which the page's end keeps.
  bool Cut = false;
  std::string CloseSaid;
  // What a close made while the page was written handed over.
  std::unique_ptr<TQvFileReplacement> Replacement;
  std::unique_ptr<TStream> Stream;
  std::unique_ptr<TQxPsDocument> Ps;
  std::unique_ptr<TQxPdfDocument> PdfDocument;
};

// Pages of one document share its stream, the parameters' error text and the work bitmap: a page holds
// the document lock from its start through its finish event, so it writes whole, its finish handler reads
// its own result, and a close (which takes the lock) never frees the stream under it.
void TQuillotIO::AddDocumentPage(bool Pdf, uint64_t Document) {
  const TWorkRun run(*this);
  if (RunAsync([this, Pdf, Document, Asked = (Pdf ? FPdfPagesAsked : FPsPagesAsked).load()] {
        AddDocumentPage(Pdf, Document);
      }))
    return;
  // The lock is held through a copy, and what the page writes into is read once: a progress handler may
  // close the document or free the component while the page is written.
  const std::shared_ptr<std::recursive_mutex> Lock = FDocumentLock;
  std::unique_lock<std::recursive_mutex> Guard(*Lock, std::defer_lock);
  if (!Guard.try_lock()) {
    // Held by a page a worker parked in the call this one runs in is writing: that page ends only after this
    // call returns, and shares the picture and the stream this one would write. The caller is told, and may
    // add the page again once the call has returned; the documents keep every page that went in.
    if (ServingOwnWorker()) {
      RefuseForServedWorker(true, kPageRefused);
      return;
    }
    Guard.lock();
  }
  // Closed (by an earlier page's finish handler, say) since the page was added: it has nowhere to go.
  if ((Pdf ? FPdfOpen : FPsOpen) != Document) return;
  TDocumentPage Page{Pdf, Document, FPageWriting};
  TStream* const Stream = Pdf ? FPdfStream.get() : FPsStream.get();
  TQxPsDocument* const Ps = FPsDocument.get();
  TQxPdfDocument* const PdfDocument = FPdfDocument.get();
  SaveStreamMember(*Stream, TSaveConvert::None, [&](TStream&, TQxProgressInfo& P) {
    // The work bitmap is converted here, under the lock, where no other page is reading it.
    ConvertForSave(TSaveConvert::To24);
    const TIOKept kept(*this);
    struct TWriting {
      TQuillotIO* Self;
      TDocumentPage* Page;
      const TIOKept& Kept;
      ~TWriting() {
        if (!Kept.Gone()) Self->FPageWriting = Page->Outer;
      }
    } writing{this, &Page, kept};
    Page.Outer = FPageWriting;
    FPageWriting = &Page;
    // A page that fails is left out, and the document keeps the pages whole before it (and those a handler
    // added inside it). Only a page stopped part-way into the file leaves the document unfit to replace it.
    auto leaveOut = [&](bool WentIn, const std::string& Why) {
      // Closed under it, the close said what became of it.
      if (kept.Gone() || (Pdf ? FPdfOpen : FPsOpen) != Document) return;
      bool whole = Pdf ? !PdfDocument->Torn : !Ps->Torn;
      if (whole && WentIn) {
        try {
          whole = Pdf ? PdfTakeBackLastPage(PdfDocument) : PsTakeBackLastPage(Ps, Stream);
        } catch (...) {
          whole = false;
        }
      }
      if (!whole) {
        (Pdf ? FPdfFailed : FPsFailed) = true;
        return;
      }
      (Pdf ? FPdfLeftOut : FPsLeftOut) = true;
      Aborting = true;
      Params->WriteError = Why;
      FWriteErrorSaid = true;
    };
    const auto wholePages = [&] { return Pdf ? PdfDocument->Pages.size() : size_t(Ps->WholePages); };
    const size_t before = wholePages();
    // A writer that returns has put its page in last, or (an empty picture, refused before any progress
    // report) none: the pages a handler added inside it went in before.
    bool wentIn = false;
    try {
      if (Pdf)
        PdfAddImagePage(PdfDocument, WorkTarget(), *Params, P);
      else
        PsWritePage(Ps, Stream, WorkTarget(), P, *Params);
      wentIn = wholePages() != before;
      QxRaiseIfLost(P);
    } catch (const std::exception& E) {
      leaveOut(wentIn, std::string("The page was left out of the document: ") + E.what());
      throw;
    } catch (...) {
      leaveOut(wentIn, "The page was left out of the document");
      throw;
    }
    // A page cancelled part-way still went in, cut short; one refused before any of it was written (an
    // empty picture) did not.
    if (Aborting && wentIn) leaveOut(true, "The page was cancelled: it was left out of the document");
    // Its document closed under it: the page did not go in, for the reason the close gave.
    if (Page.Cut) {
      Aborting = true;
      Params->WriteError = Page.CloseSaid;
      FWriteErrorSaid = true;
    }
  });
}
TQuillotIO::TDocumentPage* TQuillotIO::PageWritingInto(bool Pdf, uint64_t Document) const {
  TDocumentPage* Found = nullptr;
  for (TDocumentPage* p = FPageWriting; p; p = p->Outer)
    if (p->Pdf == Pdf && p->Document == Document) Found = p;
  return Found;
}
// Pages nest through progress handlers, and any number of them may be writing into the document closed:
// each one is cut short and, as it ends, says what the close said.
void TQuillotIO::CutPagesOf(bool Pdf, uint64_t Document, const std::string& Said) {
  for (TDocumentPage* p = FPageWriting; p; p = p->Outer)
    if (p->Pdf == Pdf && p->Document == Document) {
      p->Cut = true;
      p->CloseSaid = Said;
    }
}
bool TQuillotIO::RefuseCloseForServedWorker(bool Pdf, uint64_t Open) {
  if (!Open || FGoing || !ServingOwnWorker()) return false;
  // The workers parked meanwhile are that one and those after it: only a page of this document among them
  // (queued, or written by it, perhaps inside a load) would have the close wait for the call it runs in.
  // Held here and by the component: a third holder is a page of this document.
  const std::shared_ptr<int> Asked = (Pdf ? FPdfPagesAsked : FPsPagesAsked).load();
  if (Asked.use_count() <= 2 && !PageWritingInto(Pdf, Open)) return false;
  SayClose(kCloseRefused);
  RefuseForServedWorker(true, kCloseRefused);
  return true;
}
bool TQuillotIO::ClosePsDocument() { return CloseDocument(false); }
void TQuillotIO::SayClose(const std::string& Said) {
  const std::lock_guard<std::mutex> g(FCloseSaidLock);
  FCloseSaid = Said;
}
std::string TQuillotIO::DocumentCloseError() const {
  const std::lock_guard<std::mutex> g(FCloseSaidLock);
  return FCloseSaid;
}
bool TQuillotIO::OpenPdfDocument(const std::string& FileName) {
  CloseDocument(true, true);
  if (FPdfOpen) return false;
  if (!DocumentTargetWritable(FileName)) return false;
  const TDocumentHold l(*FDocumentLock, FServedLeft || ServingOwnWorker());
  // The document is built in memory and written whole at the close; the stream only counts for the pages.
  FPdfStream = std::make_unique<TNulStream>();
  FPdfDocument = PdfCreateDocument();
  FPdfFileName = FileName;
  FPdfOld = TQvFileMark(FileName);
  FPdfFailed = false;
  FPdfLeftOut = false;
  FPdfAsked = false;
  FPdfPagesAsked = std::make_shared<int>();
  FPdfOpen = ++DocumentsOpened;
  return true;
}
bool TQuillotIO::ClosePdfDocument() { return CloseDocument(true); }

// What Aborting and WriteError say after the close is what the close did: a page refused or left out earlier
// does not make a close that replaced the file read as failed. A failed document says the file is left as it
// was only when the file found at the open is still there, unchanged. A close from a handler of another work
// of the component says it only by its result and DocumentCloseError: that work's flags are its own.
bool TQuillotIO::CloseDocument(bool Pdf, bool Reopening) {
  std::atomic<uint64_t>& Open = Pdf ? FPdfOpen : FPsOpen;
  if (RefuseCloseForServedWorker(Pdf, Open)) return false;
  // No page of the document is left to a worker parked in a call this one runs in: none is waited for (that
  // worker ends only after the call returns, also when no document is open).
  const bool serving = !FGoing && ServingOwnWorker(), parked = Open && serving;
  if (parked) KeepResultForServedWorker();
  // Pages still being added on workers go in first; what runs meanwhile may free the component.
  if (!serving && !IsInsideIOThread() && !WaitThreadsKept(false)) return false;
  const TDocumentHold l(*FDocumentLock, FServedLeft || serving);
  const uint64_t Document = Open;
  const bool held = Pdf ? FPdfDocument != nullptr : FPsDocument != nullptr;
  TDocumentPage* const Cut = held ? PageWritingInto(Pdf, Document) : nullptr;
  Open = 0;
  (Pdf ? FPdfPagesAsked : FPsPagesAsked).store(nullptr);
  std::unique_ptr<TStream>& stream = Pdf ? FPdfStream : FPsStream;
  std::string& fileName = Pdf ? FPdfFileName : FPsFileName;
  TQvFileMark& old = Pdf ? FPdfOld : FPsOld;
  bool& failed = Pdf ? FPdfFailed : FPsFailed;
  bool& leftOut = Pdf ? FPdfLeftOut : FPsLeftOut;
  const bool asked = (Pdf ? FPdfAsked : FPsAsked).exchange(false);
  // The file stays as it was unless the document is written whole; Said is the reason, or "" once written.
  bool written = false;
  std::string said;
  if (held && failed) {
    said = old.Untouched(fileName, "a page of the document could not be written");
  } else if (held && (Pdf ? FPdfDocument->Pages.empty() : FPsDocument->WholePages == 0)) {
    // No page is whole: the document would replace the file with nothing, so the file stays.
    said = old.Untouched(fileName, Cut ? kPageLeftOut : leftOut ? kEveryPageLeftOut : asked ? kNoPageWhole : kNoPageAdded);
  } else if (held) {
    try {
      if (Pdf) {
        WriteReplacing(fileName, [this, Cut](const std::string& To) {
          TQxWideFileStream f(To, fmCreate);
          // A page adds itself to the document only once it is whole: the pages cut short are not in it
          // yet, and still add into it, so it stays theirs to drop.
          if (Cut)
            PdfWriteDocument(*FPdfDocument, &f, *Params);
          else
            PdfWriteTrailer(std::move(FPdfDocument), &f, *Params);
          return true;
        });
      } else {
        FPsReplacement->Finish([this, Cut](const std::string&) {
          // A page goes into the stream only once it is whole, so the pages cut short have none of it there:
          // the trailer follows the last whole page. The state stays with them, for they still write.
          PsWriteTrailer(std::make_unique<TQxPsDocument>(*FPsDocument), FPsStream.get());
          FPsStream->SetSize(FPsStream->Position());
          static_cast<TDocumentStream&>(*FPsStream).CutOff();
          if (!Cut) FPsStream.reset();
          return true;
        });
        FPsReplacement->Commit();
      }
      written = true;
      if (Cut) said = kPageLeftOut;
    } catch (const std::exception& E) {
      // Also reached from the destructor: the failure is told, never thrown.
      said = E.what();
    }
  }
  if (held) {
    // An open over a document no page was asked of drops it: nothing the caller asked for was lost.
    const bool quiet = Reopening && !asked && !Cut;
    SayClose(quiet ? std::string() : said);
    // A page this close cuts short is the work around it, and ends with what the close said; any other work
    // whose handler closes the document goes on with its own result.
    if (!quiet && (Cut || !InOwnHandler())) {
      Aborting = !written || Cut != nullptr;
      Params->WriteError = said;
    }
  }
  // The pages cut short still write: the outermost, which ends last, drops what they write into as it
  // ends, with the scratch file of a document not put in place (the old file then stays as it was).
  if (Cut) {
    CutPagesOf(Pdf, Document, said);
    Cut->Stream = std::move(stream);
    if (Pdf) {
      Cut->PdfDocument = std::move(FPdfDocument);
    } else {
      Cut->Replacement = std::move(FPsReplacement);
      Cut->Ps = std::move(FPsDocument);
    }
  }
  if (Pdf) {
    FPdfDocument.reset();
  } else {
    FPsDocument.reset();
    FPsReplacement.reset();
  }
  stream.reset();
  fileName.clear();
  old = {};
  failed = false;
  leftOut = false;
  if (parked) HandBackResultToServedWorker();
  return !held || written;
}
