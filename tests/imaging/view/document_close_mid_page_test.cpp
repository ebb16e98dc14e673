// A multi-page document closed while a page of it is being written on the component's worker, and a close
// asked from a call that worker waits for on the GUI thread. Each row runs in a child process, where a hang
// ends at a deadline. The files written are judged by outside readers where they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include "imaging/io/quillot_io.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/emf_maker.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/scanner_test_device.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

// Set as a worker thread armed for it ends: its work has unwound by then.
std::atomic<bool> GArmedEnded{false};
struct TThreadEnd {
  bool Armed = false;
  ~TThreadEnd() {
    if (Armed) GArmedEnded = true;
  }
};
thread_local TThreadEnd tlEnd;

size_t Entries(const std::string& Folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Folder)) ++n;
  return n;
}

// The pages of a written document, by its own page marks and by the outside readers installed.
void ExpectDocumentOf(const std::string& File, bool Pdf, size_t Pages) {
  ASSERT_TRUE(std::filesystem::exists(File)) << "no document was written";
  const std::vector<uint8_t> bytes = ReadFile(File);
  const std::string text(bytes.begin(), bytes.end()), mark = Pdf ? "/Type /Page" : "%%Page: ";
  size_t n = 0;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    if (text[at + mark.size()] != 's') ++n;
  EXPECT_EQ(n, Pages) << File;
  const std::string count = std::to_string(Pages);
  if (Pdf) {
    if (HaveTool("qpdf")) {
      EXPECT_EQ(Shell("qpdf --check '" + File + "' && test \"$(qpdf --show-npages '" + File + "')\" = " + count), 0)
          << File;
    }
    // This reader takes no document without pages, as a close with no page added writes it too.
    if (Pages > 0 && HaveTool("pdfinfo")) {
      EXPECT_EQ(Shell("pdfinfo '" + File + "' | grep -Eq '^Pages: +" + count + "$'"), 0) << File;
    }
    return;
  }
  std::string tail = text.substr(text.size() - std::min<size_t>(text.size(), 20));
  std::erase(tail, '\r');
  EXPECT_TRUE(tail.ends_with("\n%%Trailer\n%%EOF\n")) << "the trailer does not end the file: " << tail;
  // The header counts the pages, and they are numbered one after another.
  EXPECT_NE(text.find("%%Pages: " + count + " "), std::string::npos) << "the header miscounts the pages";
  size_t at = 0;
  for (size_t k = 1; k <= Pages && at != std::string::npos; ++k)
    at = text.find("%%Page: " + std::to_string(k) + " " + std::to_string(k) + "\r\n", at);
  EXPECT_NE(at, std::string::npos) << "the pages are not numbered 1 to " << Pages;
  if (HaveTool("gs")) {
    EXPECT_EQ(Shell("out=$(gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox '" + File +
                    "' 2>&1) && test \"$(printf '%s\\n' \"$out\" | grep -c '^%%BoundingBox')\" = " + count),
              0)
        << File;
  }
}

// How the document goes while its page is under way on the worker, from that page's first progress report:
// the component freed from a call the worker waits for on the GUI thread, the document closed by the handler on
// the worker, the component freed there, or the component freed on a thread of the caller's.
enum class TRoad { FreedFromServedCall, ClosedOnWorker, FreedOnWorker, FreedOnCallersThread };
const char* const kRoad[] = {"FreedFromServedCall", "ClosedOnWorker", "FreedOnWorker", "FreedOnCallersThread"};

struct TCutRow {
  bool Pdf;
  TRoad Road;
  int Whole;  // pages added (in place) before the one under way
};

class DocumentClosedMidPage : public ::testing::TestWithParam<TCutRow> {};

// The pages already whole are written, with the trailer after them; the page under way is left out and says
// so where a caller can still read it. A caller's thread freeing the component waits for that page instead.
// With no page whole, the file the document was to replace stays.
TEST_P(DocumentClosedMidPage, KeepsThePagesAlreadyWhole) {
  const TCutRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir dir;
        const std::string file = dir / (row.Pdf ? "doc.pdf" : "doc.ps");
        // A file the document replaces: kept as it was when no page of the document was whole.
        const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
        WriteFile(file, old);
        auto picture = MakeRGB(300, 200);
        auto* io = new TQuillotIO(picture.get());
        auto add = [&] { row.Pdf ? io->AddPdfPage() : io->AddPsPage(); };
        ASSERT_TRUE(row.Pdf ? io->OpenPdfDocument(file) : io->OpenPsDocument(file));
        for (int n = 0; n < row.Whole; ++n) add();
        ASSERT_FALSE(io->Aborting) << io->Params->WriteError;
        io->AsyncMode = true;
        std::atomic<bool> asked{false}, done{false};
        bool closeFailed = false;
        std::string closeSaid;
        GArmedEnded = false;
        io->OnProgress = [&](TObject*, int32_t) {
          if (TThread::IsMainThread() || asked.exchange(true)) return;
          tlEnd.Armed = true;
          switch (row.Road) {
            case TRoad::FreedFromServedCall:
              TThread::Synchronize([&] { delete io; });
              break;
            case TRoad::ClosedOnWorker:
              row.Pdf ? io->ClosePdfDocument() : io->ClosePsDocument();
              closeFailed = io->Aborting;
              closeSaid = io->Params->WriteError;
              break;
            case TRoad::FreedOnWorker:
              delete io;
              break;
            case TRoad::FreedOnCallersThread:
              std::thread([&] {
                delete io;
                done = true;
              }).detach();
              break;
          }
        };
        add();
        while (!GArmedEnded || (row.Road == TRoad::FreedOnCallersThread && !done)) Application->ProcessMessages();
        ASSERT_TRUE(asked) << "the page reported no progress";
        if (row.Road == TRoad::ClosedOnWorker) {
          EXPECT_TRUE(closeFailed) << "the close said nothing of the page it left out";
          EXPECT_NE(closeSaid.find("left out"), std::string::npos) << closeSaid;
          io->WaitThreads(false);
          EXPECT_TRUE(io->Aborting) << "the page left out reported success";
          EXPECT_EQ(io->Params->WriteError, closeSaid);
          io->OnProgress = nullptr;
          delete io;
        }
        const size_t pages = size_t(row.Whole) + (row.Road == TRoad::FreedOnCallersThread ? 1 : 0);
        if (pages == 0)
          EXPECT_EQ(ReadFile(file), old) << "a document without a whole page replaced the file";
        else
          ExpectDocumentOf(file, row.Pdf, pages);
        EXPECT_EQ(Entries(dir.Path), 1u) << "a scratch file was left behind";
      },
      std::string(row.Pdf ? "PDF " : "PS ") + kRoad[int(row.Road)] + " " + std::to_string(row.Whole));
}

std::vector<TCutRow> CutRows() {
  std::vector<TCutRow> rows;
  for (bool pdf : {false, true})
    for (TRoad road : {TRoad::FreedFromServedCall, TRoad::ClosedOnWorker, TRoad::FreedOnWorker, TRoad::FreedOnCallersThread})
      for (int whole : {0, 1, 2}) rows.push_back({pdf, road, whole});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, DocumentClosedMidPage, ::testing::ValuesIn(CutRows()),
                         [](const ::testing::TestParamInfo<TCutRow>& I) {
                           return std::string(I.param.Pdf ? "Pdf_" : "Ps_") + kRoad[int(I.param.Road)] + "_" +
                                  std::to_string(I.param.Whole);
                         });

// What the worker parked in the served call is doing: a load, a page of the component's other document, a
// page of this document, or a load with a page of this document queued behind it.
enum class TServed { Load, OtherDocumentPage, ThisDocumentPage, LoadThenPageQueued };
const char* const kServed[] = {"Load", "OtherDocumentPage", "ThisDocumentPage", "LoadThenPageQueued"};

struct TServedRow {
  bool Pdf;
  TServed Served;
};

class DocumentCloseInServedCall : public ::testing::TestWithParam<TServedRow> {};

// The close goes on, writing every page, unless it would wait for a page of that document held back by the
// call it runs in: refused then with its reason, the document stays open and a later close writes every page.
TEST_P(DocumentCloseInServedCall, IsRefusedOnlyForAPageOfThatDocument) {
  const TServedRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir dir;
        const std::string file = dir / (row.Pdf ? "doc.pdf" : "doc.ps"), other = dir / (row.Pdf ? "other.ps" : "other.pdf"),
                          image = dir / "image.png";
        TQuillotIO(MakeRGB(300, 200).get()).SaveToFile(image);
        auto picture = MakeRGB(300, 200);
        TQuillotIO io(picture.get());
        auto open = [&](bool Pdf, const std::string& F) { return Pdf ? io.OpenPdfDocument(F) : io.OpenPsDocument(F); };
        auto add = [&](bool Pdf) { Pdf ? io.AddPdfPage() : io.AddPsPage(); };
        auto close = [&](bool Pdf) { Pdf ? io.ClosePdfDocument() : io.ClosePsDocument(); };
        ASSERT_TRUE(open(row.Pdf, file));
        add(row.Pdf);
        if (row.Served == TServed::OtherDocumentPage) {
          ASSERT_TRUE(open(!row.Pdf, other));
          add(!row.Pdf);
        }
        io.AsyncMode = true;
        std::atomic<bool> asked{false}, ran{false};
        bool refused = true, stillOpenAdds = false;
        std::string reason;
        io.OnProgress = [&](TObject*, int32_t) {
          if (TThread::IsMainThread() || asked.exchange(true)) return;
          TThread::Synchronize([&] {
            close(row.Pdf);
            refused = io.Aborting;
            reason = io.Params->WriteError;
            ran = true;
          });
        };
        switch (row.Served) {
          case TServed::Load: io.LoadFromFile(image); break;
          case TServed::OtherDocumentPage: add(!row.Pdf); break;
          case TServed::ThisDocumentPage: add(row.Pdf); break;
          case TServed::LoadThenPageQueued:
            io.LoadFromFile(image);
            add(row.Pdf);
            break;
        }
        while (!ran) Application->ProcessMessages();
        io.WaitThreads(false);
        io.OnProgress = nullptr;
        const bool mustRefuse = row.Served == TServed::ThisDocumentPage || row.Served == TServed::LoadThenPageQueued;
        EXPECT_EQ(refused, mustRefuse) << reason;
        if (mustRefuse) {
          EXPECT_NE(reason.find("not closed"), std::string::npos) << reason;
          EXPECT_FALSE(std::filesystem::exists(file)) << "the document was put in place though its close was refused";
          stillOpenAdds = true;
        } else {
          // The worker's own work ended as it would have: the close's result was not taken for its own.
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          ExpectDocumentOf(file, row.Pdf, 1);
        }
        if (stillOpenAdds) {
          close(row.Pdf);
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          ExpectDocumentOf(file, row.Pdf, 2);
        }
        if (row.Served == TServed::OtherDocumentPage) {
          close(!row.Pdf);
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          ExpectDocumentOf(other, !row.Pdf, 2);
        }
      },
      std::string(row.Pdf ? "PDF " : "PS ") + kServed[int(row.Served)]);
}

std::vector<TServedRow> ServedRows() {
  std::vector<TServedRow> rows;
  for (bool pdf : {false, true})
    for (TServed s : {TServed::Load, TServed::OtherDocumentPage, TServed::ThisDocumentPage, TServed::LoadThenPageQueued})
      rows.push_back({pdf, s});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, DocumentCloseInServedCall, ::testing::ValuesIn(ServedRows()),
                         [](const ::testing::TestParamInfo<TServedRow>& I) {
                           return std::string(I.param.Pdf ? "Pdf_" : "Ps_") + kServed[int(I.param.Served)];
                         });

// Pages asked on the caller's thread while the first page's handler, on the worker, closes the document and
// opens another again and again: what marks a page of the open document is taken whole on either side (under
// the address checker a torn copy read freed memory), and the last document opened closes whole.
TEST(DocumentPagesAsked, WhileTheWorkerReopensTheDocument) {
  for (const bool pdf : {false, true})
    ExpectReturnsInChild(
        [pdf] {
          ScopedTempDir dir;
          const std::string file = dir / (pdf ? "a.pdf" : "a.ps"), other = dir / (pdf ? "b.pdf" : "b.ps");
          auto picture = MakeRGB(300, 200);
          TQuillotIO io(picture.get());
          ASSERT_TRUE(pdf ? io.OpenPdfDocument(file) : io.OpenPsDocument(file));
          io.AsyncMode = true;
          std::atomic<bool> asked{false}, reopening{false}, done{false};
          io.OnProgress = [&](TObject*, int32_t) {
            if (TThread::IsMainThread() || asked.exchange(true)) return;
            reopening = true;
            for (int n = 0; n < 200; ++n) {
              pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
              (void)(pdf ? io.OpenPdfDocument(other) : io.OpenPsDocument(other));
            }
            done = true;
          };
          pdf ? io.AddPdfPage() : io.AddPsPage();
          while (!reopening) std::this_thread::yield();
          while (!done) pdf ? io.AddPdfPage() : io.AddPsPage();
          io.WaitThreads(false);
          io.OnProgress = nullptr;
          // The pages asked may all have gone into documents closed since: one more makes the last one whole.
          pdf ? io.AddPdfPage() : io.AddPsPage();
          pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          EXPECT_TRUE(std::filesystem::exists(other));
        },
        pdf ? "PDF" : "PS");
}

// How a page fails while it is written: its progress handler cancels it, its progress handler raises, or the
// file cannot grow (PostScript: as the page goes in; PDF, which gathers its pages in memory: at the close).
enum class TFail { Cancelled, Raises, WriteError };
const char* const kFail[] = {"Cancelled", "Raises", "WriteError"};

struct TFailRow {
  bool Pdf;
  TFail Fail;
  int Whole;      // pages whole before the one that fails
  bool Async;     // the page written on a worker
  bool Nested;    // the handler adds a page (which goes in whole) inside the failing one before it fails
  int After = 0;  // pages added after it
};

class DocumentPageFails : public ::testing::TestWithParam<TFailRow> {};

// Largest file in Folder other than Except: a document's scratch file, into which its pages go.
uintmax_t ScratchSize(const std::string& Folder, const std::string& Except) {
  uintmax_t size = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Folder))
    if (e.is_regular_file() && e.path() != Except) size = std::max(size, e.file_size());
  return size;
}

// Files may not grow past a size while this lives (a full disk): writes past it fail rather than end the
// process.
struct TFileSizeLimit {
  rlimit Was{};
  explicit TFileSizeLimit(uintmax_t Size) {
    signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &Was);
    rlimit r = Was;
    r.rlim_cur = rlim_t(Size);
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~TFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &Was); }
};

// The page that fails is left out and says so; the document keeps every page whole and is written at its
// close, numbered and counted as the pages it holds. With no page whole the file stays as it was. A page that
// stopped part-way into the file (or a file that could not be written) still fails the document, leaving
// the file as it was.
TEST_P(DocumentPageFails, IsLeftOutAndTheWholePagesAreWritten) {
  const TFailRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir dir;
        const std::string file = dir / (row.Pdf ? "doc.pdf" : "doc.ps");
        const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
        WriteFile(file, old);
        auto picture = MakeRGB(300, 200);
        TQuillotIO io(picture.get());
        auto add = [&] { row.Pdf ? io.AddPdfPage() : io.AddPsPage(); };
        ASSERT_TRUE(row.Pdf ? io.OpenPdfDocument(file) : io.OpenPsDocument(file));
        for (int n = 0; n < row.Whole; ++n) add();
        ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
        std::optional<TFileSizeLimit> limit;
        // A few hundred bytes of the page go in, and then the file is full.
        if (row.Fail == TFail::WriteError && !row.Pdf) limit.emplace(ScratchSize(dir.Path, file) + 500);
        std::atomic<int> reports{0};
        io.OnProgress = [&](TObject*, int32_t) {
          if (reports++ != 0) return;
          if (row.Nested) add();
          if (row.Fail == TFail::Cancelled) io.Aborting = true;
          if (row.Fail == TFail::Raises) throw std::runtime_error("the handler raised");
        };
        io.AsyncMode = row.Async;
        bool raised = false;
        try {
          add();
        } catch (const std::exception&) {
          raised = true;
        }
        io.WaitThreads(false);
        limit.reset();
        io.OnProgress = nullptr;
        io.AsyncMode = false;
        ASSERT_GT(reports.load(), 0) << "the page reported no progress";
        const bool pageFails = !(row.Pdf && row.Fail == TFail::WriteError);
        EXPECT_EQ(raised, pageFails && row.Fail != TFail::Cancelled && !row.Async) << "what stopped the page";
        EXPECT_EQ(bool(io.Aborting), pageFails) << io.Params->WriteError;
        if (pageFails && row.Fail != TFail::WriteError) {
          EXPECT_NE(io.Params->WriteError.find("left out"), std::string::npos) << io.Params->WriteError;
        }
        for (int n = 0; n < row.After; ++n) add();
        ASSERT_FALSE(row.After && io.Aborting) << io.Params->WriteError;
        if (row.Fail == TFail::WriteError && row.Pdf) limit.emplace(old.size());
        row.Pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
        limit.reset();
        const size_t pages = size_t(row.Whole + row.Nested + row.After);
        if (row.Fail == TFail::WriteError || pages == 0) {
          EXPECT_TRUE(io.Aborting) << "the close reported success for a document it did not write";
          EXPECT_NE(io.Params->WriteError.find("left as it was"), std::string::npos) << io.Params->WriteError;
          EXPECT_EQ(ReadFile(file), old) << "the file was replaced";
        } else {
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          EXPECT_EQ(io.Params->WriteError, "");
          ExpectDocumentOf(file, row.Pdf, pages);
        }
        EXPECT_EQ(Entries(dir.Path), 1u) << "a scratch file was left behind";
      },
      std::string(row.Pdf ? "PDF " : "PS ") + kFail[int(row.Fail)] + " " + std::to_string(row.Whole));
}

std::vector<TFailRow> FailRows() {
  std::vector<TFailRow> rows;
  for (bool pdf : {false, true})
    for (TFail fail : {TFail::Cancelled, TFail::Raises, TFail::WriteError})
      for (bool async : {false, true}) {
        for (int whole : {0, 1, 2}) rows.push_back({pdf, fail, whole, async, false});
        // The page the handler added inside goes in whole before the failing one, which alone is taken back,
        // and the page added next is numbered after the kept ones.
        if (fail != TFail::WriteError) rows.push_back({pdf, fail, 1, async, true, 1});
      }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, DocumentPageFails, ::testing::ValuesIn(FailRows()),
                         [](const ::testing::TestParamInfo<TFailRow>& I) {
                           const TFailRow& r = I.param;
                           return std::string(r.Pdf ? "Pdf_" : "Ps_") + kFail[int(r.Fail)] +
                                  (r.Async ? "_Async_" : "_") + std::to_string(r.Whole) +
                                  (r.Nested ? "_NestedThenOneMore" : "");
                         });

// A component with a PostScript and a PDF document open, a page in each (the PostScript one cancelled by its
// handler, when asked: that document then has no page whole), and a picture on disk to load.
struct TTwoDocuments {
  ScopedTempDir dir;
  const std::string ps = dir / "doc.ps", pdf = dir / "doc.pdf", image = dir / "image.png";
  std::unique_ptr<TQxBitmap> picture = MakeRGB(300, 200);
  TQuillotIO io{picture.get()};

  void Open(int32_t ImageWidth, int32_t ImageHeight, bool PsPageCancelled = false) {
    TQuillotIO(MakeRGB(ImageWidth, ImageHeight).get()).SaveToFile(image);
    ASSERT_TRUE(io.OpenPsDocument(ps));
    if (PsPageCancelled) io.OnProgress = [this](TObject*, int32_t) { io.Aborting = true; };
    io.AddPsPage();
    io.OnProgress = nullptr;
    ASSERT_TRUE(io.OpenPdfDocument(pdf));
    io.AddPdfPage();
    ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
  }
};

// What the worker parked in a served call is doing, and the document calls the call makes there, in order.
enum class TWork { PsPage, PdfPage, Load, CancelledPdfPage };
struct TCallsRow {
  const char* Name;
  TWork Work;
  // The documents closed, in order (true: the PDF one). A close of the document whose page is under way is
  // refused; with a load, the PS document's only page was cancelled, and its close fails with nothing to write.
  std::vector<bool> Closes;
};

class DocumentCallsInOneServedCall : public ::testing::TestWithParam<TCallsRow> {};

// Each call says what it did to the call's caller, and the parked worker goes on with its own result: a page
// under way goes in whole (or, cancelled by its handler at an earlier report, stays cancelled), a load ends
// loaded.
TEST_P(DocumentCallsInOneServedCall, LeaveTheWorkerItsOwnResult) {
  const TCallsRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        TTwoDocuments docs;
        const bool load = row.Work == TWork::Load, cancelled = row.Work == TWork::CancelledPdfPage;
        const bool pdfPage = row.Work == TWork::PdfPage || cancelled;
        ASSERT_NO_FATAL_FAILURE(docs.Open(64, 48, load));
        TQuillotIO& io = docs.io;
        const std::string &ps = docs.ps, &pdf = docs.pdf, &image = docs.image;
        const auto& picture = docs.picture;
        struct TSaid {
          bool Failed;
          std::string Why;
        };
        std::vector<TSaid> said;
        io.AsyncMode = true;
        std::atomic<int> reports{0};
        std::atomic<bool> ran{false};
        io.OnProgress = [&](TObject*, int32_t) {
          if (TThread::IsMainThread()) return;
          const int n = reports++;
          if (cancelled && n == 0) io.Aborting = true;
          if (n != (cancelled ? 1 : 0)) return;
          TThread::Synchronize([&] {
            for (const bool pdfClose : row.Closes) {
              pdfClose ? io.ClosePdfDocument() : io.ClosePsDocument();
              said.push_back({io.Aborting, io.Params->WriteError});
            }
            ran = true;
          });
        };
        if (load)
          io.LoadFromFile(image);
        else
          pdfPage ? io.AddPdfPage() : io.AddPsPage();
        while (!ran) Application->ProcessMessages();
        io.WaitThreads(false);
        io.OnProgress = nullptr;
        // What each call said to its caller: a refusal, the empty document, or a close that wrote the file.
        for (const TSaid& s : said) {
          const bool refused = s.Why.find("not closed") != std::string::npos;
          const bool empty = s.Why.find("left out") != std::string::npos;
          EXPECT_EQ(s.Failed, refused || empty) << s.Why;
        }
        // What the worker's own work came to.
        if (cancelled) {
          EXPECT_TRUE(io.Aborting) << "the page cancelled by its handler went on as if it was not";
          EXPECT_NE(io.Params->WriteError.find("left out"), std::string::npos) << io.Params->WriteError;
        } else {
          EXPECT_FALSE(io.Aborting) << io.Params->ReadError << io.Params->WriteError;
          EXPECT_EQ(io.Params->ReadError + io.Params->WriteError, "");
        }
        if (load) {
          EXPECT_EQ(picture->Width(), 64) << "the load did not go in";
          EXPECT_FALSE(std::filesystem::exists(ps)) << "a document of no page was written";
          ExpectDocumentOf(pdf, true, 1);
          return;
        }
        // The other document closed with its page; the one whose page was under way stayed open, and its
        // close now writes that page too (unless it was cancelled).
        ExpectDocumentOf(pdfPage ? ps : pdf, !pdfPage, 1);
        ASSERT_FALSE(std::filesystem::exists(pdfPage ? pdf : ps)) << "the refused close wrote the document";
        pdfPage ? io.ClosePdfDocument() : io.ClosePsDocument();
        EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
        ExpectDocumentOf(pdfPage ? pdf : ps, pdfPage, cancelled ? 1 : 2);
      },
      row.Name);
}

INSTANTIATE_TEST_SUITE_P(Rows, DocumentCallsInOneServedCall,
                         ::testing::Values(TCallsRow{"PsPage_PsRefusedThenPdfCloses", TWork::PsPage, {false, true}},
                                           TCallsRow{"PsPage_PdfClosesThenPsRefused", TWork::PsPage, {true, false}},
                                           TCallsRow{"PdfPage_PdfRefusedThenPsCloses", TWork::PdfPage, {true, false}},
                                           TCallsRow{"PdfPage_PsClosesThenPdfRefused", TWork::PdfPage, {false, true}},
                                           TCallsRow{"Load_EmptyPsThenPdf", TWork::Load, {false, true}},
                                           TCallsRow{"Load_PdfThenEmptyPs", TWork::Load, {true, false}},
                                           TCallsRow{"CancelledPdfPage_PsCloses", TWork::CancelledPdfPage, {false}}),
                         [](const ::testing::TestParamInfo<TCallsRow>& I) { return std::string(I.param.Name); });

// A handler that stops the work between two document calls it makes on the GUI thread (inside one call the
// worker waits for, or between two such calls): the work stops, as a stop asked before the first call does.
// (The second call handed the worker the result kept at the first, from before the stop: a cancelled load
// went in whole, a cancelled PS page went into the document.)
enum class TStopAt { BetweenCallsOfOneServedCall, BetweenTwoServedCalls, BeforeTheCalls };
struct TStopRow {
  const char* Name;
  bool Load;  // else a PS page under way
  TStopAt At;
};
class DocumentCallsAroundAStop : public ::testing::TestWithParam<TStopRow> {};

TEST_P(DocumentCallsAroundAStop, StopTheWork) {
  const TStopRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        TTwoDocuments docs;
        ASSERT_NO_FATAL_FAILURE(docs.Open(600, 400));
        TQuillotIO& io = docs.io;
        const std::string &ps = docs.ps, &image = docs.image;
        io.AsyncMode = true;
        std::atomic<bool> asked{false}, ran{false};
        io.OnProgress = [&](TObject*, int32_t) {
          if (TThread::IsMainThread() || asked.exchange(true)) return;
          if (row.At == TStopAt::BeforeTheCalls) io.Aborting = true;
          if (row.At == TStopAt::BetweenTwoServedCalls) {
            TThread::Synchronize([&] { io.ClosePdfDocument(); });
            io.Aborting = true;
            TThread::Synchronize([&] {
              io.ClosePsDocument();
              ran = true;
            });
            return;
          }
          TThread::Synchronize([&] {
            io.ClosePdfDocument();
            if (row.At == TStopAt::BetweenCallsOfOneServedCall) io.Aborting = true;
            io.ClosePsDocument();
            ran = true;
          });
        };
        row.Load ? io.LoadFromFile(image) : io.AddPsPage();
        while (!ran) Application->ProcessMessages();
        io.WaitThreads(false);
        io.OnProgress = nullptr;
        EXPECT_TRUE(io.Aborting) << "the work its handler stopped went on";
        if (row.Load) return;
        io.AsyncMode = false;
        io.ClosePsDocument();
        ExpectDocumentOf(ps, false, 1);
      },
      row.Name);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DocumentCallsAroundAStop,
    ::testing::Values(TStopRow{"Load_BetweenCallsOfOneServedCall", true, TStopAt::BetweenCallsOfOneServedCall},
                      TStopRow{"Load_BetweenTwoServedCalls", true, TStopAt::BetweenTwoServedCalls},
                      TStopRow{"Load_BeforeTheCalls", true, TStopAt::BeforeTheCalls},
                      TStopRow{"PsPage_BetweenCallsOfOneServedCall", false, TStopAt::BetweenCallsOfOneServedCall},
                      TStopRow{"PsPage_BetweenTwoServedCalls", false, TStopAt::BetweenTwoServedCalls},
                      TStopRow{"PsPage_BeforeTheCalls", false, TStopAt::BeforeTheCalls}),
    [](const ::testing::TestParamInfo<TStopRow>& I) { return std::string(I.param.Name); });

// A document with no page whole closed, or opened over, by a progress or finish handler of another work of
// the same component: the work goes on with its own result (its file written, its picture loaded, its page in), and
// the call tells its caller alone, by its result and DocumentCloseError. The document's file stays as it was.
enum class TOuter { Save, Load, OtherDocumentPage };
const char* const kOuter[] = {"Save", "Load", "OtherDocumentPage"};
struct TNestedRow {
  bool EmptyPdf;  // the document with no page whole is the PDF one, else the PostScript one
  TOuter Outer;
  bool Async;        // the work runs on a worker, its handler there
  bool OpenOver;     // the handler opens a new document over it, else closes it
  bool PageLeftOut;  // a page of it was asked and left out, else none was asked
  bool InFinish;     // the call is made by the work's finish handler, else by its progress handler
};

class EmptyDocumentCallInAHandler : public ::testing::TestWithParam<TNestedRow> {};

TEST_P(EmptyDocumentCallInAHandler, LeavesTheWorkItsOwnResult) {
  const TNestedRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir dir;
        const bool kind = row.EmptyPdf;
        const std::string empty = dir / (kind ? "empty.pdf" : "empty.ps"), fresh = dir / (kind ? "new.pdf" : "new.ps"),
                          other = dir / (kind ? "other.ps" : "other.pdf"), saved = dir / "saved.pdf",
                          image = dir / "image.png";
        const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
        WriteFile(empty, old);
        TQuillotIO(MakeRGB(64, 48).get()).SaveToFile(image);
        auto picture = MakeRGB(300, 200);
        TQuillotIO io(picture.get());
        auto open = [&](bool Pdf, const std::string& F) { return Pdf ? io.OpenPdfDocument(F) : io.OpenPsDocument(F); };
        auto add = [&](bool Pdf) { Pdf ? io.AddPdfPage() : io.AddPsPage(); };
        auto close = [&](bool Pdf) { return Pdf ? io.ClosePdfDocument() : io.ClosePsDocument(); };
        ASSERT_TRUE(open(kind, empty));
        if (row.PageLeftOut) {
          io.OnProgress = [&](TObject*, int32_t) { io.Aborting = true; };
          add(kind);
          io.OnProgress = nullptr;
          ASSERT_TRUE(io.Aborting) << "the page was not left out";
        }
        if (row.Outer == TOuter::OtherDocumentPage) {
          ASSERT_TRUE(open(!kind, other));
          add(!kind);
          ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
        }
        io.AsyncMode = row.Async;
        std::atomic<bool> called{false};
        bool result = false;
        std::string said;
        auto call = [&] {
          // On the thread the work runs on: a worker's handlers run there.
          if (row.Async == TThread::IsMainThread() || called.exchange(true)) return;
          result = row.OpenOver ? open(kind, fresh) : close(kind);
          said = io.DocumentCloseError();
        };
        if (row.InFinish)
          io.OnFinishWork = [&](TObject*) { call(); };
        else
          io.OnProgress = [&](TObject*, int32_t) { call(); };
        // A load leaves what the last save said; a save says its own.
        const std::string saidBefore = row.Outer == TOuter::Load ? io.Params->WriteError : "";
        switch (row.Outer) {
          case TOuter::Save: io.SaveToFile(saved); break;
          case TOuter::Load: io.LoadFromFile(image); break;
          case TOuter::OtherDocumentPage: add(!kind); break;
        }
        io.WaitThreads(false);
        io.OnProgress = nullptr;
        io.OnFinishWork = nullptr;
        io.AsyncMode = false;
        ASSERT_TRUE(called) << "the handler was not called";
        // The work's own result, as its caller reads it.
        EXPECT_FALSE(io.Aborting) << io.Params->ReadError << io.Params->WriteError;
        EXPECT_EQ(io.Params->ReadError, "");
        EXPECT_EQ(io.Params->WriteError, saidBefore);
        switch (row.Outer) {
          case TOuter::Save: ExpectDocumentOf(saved, true, 1); break;
          case TOuter::Load: EXPECT_EQ(picture->Width(), 64) << "the load did not go in"; break;
          case TOuter::OtherDocumentPage:
            EXPECT_TRUE(close(!kind)) << io.DocumentCloseError();
            ExpectDocumentOf(other, !kind, 2);
            break;
        }
        // The call's own.
        EXPECT_EQ(ReadFile(empty), old) << "a document of no page replaced the file";
        if (row.OpenOver) {
          EXPECT_TRUE(result) << "the new document did not open";
          // Dropping a document no page was asked of is no failure; one whose pages were all left out is.
          EXPECT_EQ(said.find("nothing to write") != std::string::npos, row.PageLeftOut) << said;
          EXPECT_FALSE(close(kind)) << "the new document, with no page, was written";
          EXPECT_FALSE(std::filesystem::exists(fresh));
        } else {
          EXPECT_FALSE(result) << "the close reported success for a document it did not write";
          EXPECT_NE(said.find("nothing to write"), std::string::npos) << said;
          EXPECT_NE(said.find("left as it was"), std::string::npos) << said;
        }
        EXPECT_EQ(Entries(dir.Path), row.Outer == TOuter::Load ? 2u : 3u) << "a scratch file was left behind";
      },
      std::string(row.EmptyPdf ? "PDF " : "PS ") + kOuter[int(row.Outer)]);
}

std::vector<TNestedRow> NestedRows() {
  std::vector<TNestedRow> rows;
  for (bool pdf : {false, true})
    for (TOuter outer : {TOuter::Save, TOuter::Load, TOuter::OtherDocumentPage})
      for (bool async : {false, true})
        for (bool openOver : {false, true})
          for (bool leftOut : {false, true})
            for (bool inFinish : {false, true}) rows.push_back({pdf, outer, async, openOver, leftOut, inFinish});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, EmptyDocumentCallInAHandler, ::testing::ValuesIn(NestedRows()),
                         [](const ::testing::TestParamInfo<TNestedRow>& I) {
                           const TNestedRow& r = I.param;
                           return std::string(r.EmptyPdf ? "EmptyPdf_" : "EmptyPs_") + kOuter[int(r.Outer)] +
                                  (r.Async ? "_Async" : "_Sync") + (r.OpenOver ? "_OpenOver" : "_Close") +
                                  (r.PageLeftOut ? "_PageLeftOut" : "_NoPageAsked") + (r.InFinish ? "_InFinish" : "");
                         });

// A work that goes in whole says nothing, though a page its handler added inside it was left out and said so:
// the handler lets the work go on, and the work's WriteError is its own.
enum class TWhole { PsPage, PdfPage, FileSave, StreamSave };
const char* const kWhole[] = {"PsPage", "PdfPage", "FileSave", "StreamSave"};

class WorkAroundALeftOutPage : public ::testing::TestWithParam<TWhole> {};

TEST_P(WorkAroundALeftOutPage, SaysNothingOfIt) {
  const TWhole outer = GetParam();
  ExpectReturnsInChild(
      [outer] {
        TTwoDocuments docs;
        ASSERT_NO_FATAL_FAILURE(docs.Open(64, 48));
        TQuillotIO& io = docs.io;
        const std::string saved = docs.dir / "saved.pdf";
        int depth = 0;
        std::string nestedSaid;
        io.OnProgress = [&](TObject*, int32_t) {
          if (depth == 1) io.Aborting = true;  // the nested page is cancelled
          if (depth != 0 || !nestedSaid.empty()) return;
          ++depth;
          io.AddPsPage();
          --depth;
          nestedSaid = io.Params->WriteError;
          io.Aborting = false;  // the work goes on
        };
        TMemoryStream stream;
        switch (outer) {
          case TWhole::PsPage: io.AddPsPage(); break;
          case TWhole::PdfPage: io.AddPdfPage(); break;
          case TWhole::FileSave: io.SaveToFile(saved); break;
          case TWhole::StreamSave: io.SavePdfStream(stream); break;
        }
        io.OnProgress = nullptr;
        ASSERT_NE(nestedSaid.find("left out"), std::string::npos) << "the nested page was not left out: " << nestedSaid;
        EXPECT_FALSE(io.Aborting);
        EXPECT_EQ(io.Params->WriteError, "") << "the whole work kept what the page left out said";
        EXPECT_TRUE(io.ClosePsDocument()) << io.DocumentCloseError();
        EXPECT_TRUE(io.ClosePdfDocument()) << io.DocumentCloseError();
        ExpectDocumentOf(docs.ps, false, outer == TWhole::PsPage ? 2 : 1);
        ExpectDocumentOf(docs.pdf, true, outer == TWhole::PdfPage ? 2 : 1);
        if (outer == TWhole::FileSave) ExpectDocumentOf(saved, true, 1);
        if (outer == TWhole::StreamSave) {
          EXPECT_GT(stream.Size(), 0);
        }
      },
      kWhole[int(outer)]);
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkAroundALeftOutPage,
                         ::testing::Values(TWhole::PsPage, TWhole::PdfPage, TWhole::FileSave, TWhole::StreamSave),
                         [](const ::testing::TestParamInfo<TWhole>& I) { return std::string(kWhole[int(I.param)]); });


// The same calls from the handlers a view runs for the component's worker on the view's thread, after the
// work or posted from it, or from a call the worker's handler waits for there: the work's caller still reads
// the work's own result.
enum class TViewRoad { FinishNoWindow, FinishOnWindow, ProgressOnWindow, ServedProgressNoWindow };
const char* const kViewRoad[] = {"FinishNoWindow", "FinishOnWindow", "ProgressOnWindow", "ServedProgressNoWindow"};

struct TViewRow {
  TViewRoad Road;
  bool EmptyPdf;
  bool OpenOver;
  bool Load;  // the work is a load, else a save
};

class EmptyDocumentCallInAViewHandler : public ::testing::TestWithParam<TViewRow> {};

TEST_P(EmptyDocumentCallInAViewHandler, LeavesTheWorkItsOwnResult) {
  const TViewRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        Headless::Use();
        ScopedTempDir dir;
        const bool kind = row.EmptyPdf;
        const std::string empty = dir / (kind ? "empty.pdf" : "empty.ps"), fresh = dir / (kind ? "new.pdf" : "new.ps"),
                          saved = dir / "saved.png", image = dir / "image.png";
        const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
        WriteFile(empty, old);
        TQuillotIO(MakeRGB(64, 48).get()).SaveToFile(image);
        std::unique_ptr<TForm> form;
        std::unique_ptr<TQuillotView> bare;
        TQuillotView* view = nullptr;
        if (row.Road == TViewRoad::FinishNoWindow || row.Road == TViewRoad::ServedProgressNoWindow) {
          bare = MakeView(300, 200, 100, 100);
          view = bare.get();
        } else {
          form = std::make_unique<TForm>(nullptr);
          view = new TQuillotView(form.get());
          view->SetParent(form.get());
          form->SetBounds(0, 0, 400, 300);
          form->Show();
          Application->ProcessMessages();
        }
        view->CurrentBitmap()->AssignFrom(MakeRGB(300, 200).get());
        TQuillotIO io(static_cast<TComponent*>(nullptr));
        io.SetAttachedQuillot(view);
        auto open = [&](const std::string& F) { return kind ? io.OpenPdfDocument(F) : io.OpenPsDocument(F); };
        ASSERT_TRUE(open(empty));
        // A page asked and left out: a close or an open over the document reports it.
        io.OnProgress = [&](TObject*, int32_t) { io.Aborting = true; };
        kind ? io.AddPdfPage() : io.AddPsPage();
        ASSERT_TRUE(io.Aborting) << "the page was not left out";
        io.OnProgress = nullptr;
        std::atomic<bool> called{false};
        bool onMain = false, result = false;
        std::string said;
        auto call = [&] {
          if (called.exchange(true)) return;
          onMain = TThread::IsMainThread();
          result = row.OpenOver ? open(fresh) : (kind ? io.ClosePdfDocument() : io.ClosePsDocument());
          said = io.DocumentCloseError();
        };
        // The component posts progress and reports its finish only with handlers of its own.
        io.OnProgress = [&](TObject*, int32_t) {
          if (row.Road == TViewRoad::ServedProgressNoWindow && !TThread::IsMainThread()) TThread::Synchronize(call);
        };
        io.OnFinishWork = [&](TObject*) {
          if (row.Road == TViewRoad::FinishNoWindow) call();
        };
        if (row.Road == TViewRoad::FinishOnWindow) view->SetOnFinishWork([&](TObject*) { call(); });
        if (row.Road == TViewRoad::ProgressOnWindow) view->SetOnProgress([&](TObject*, int32_t) { call(); });
        const std::string saidBefore = row.Load ? io.Params->WriteError : "";
        io.AsyncMode = true;
        if (row.Load)
          io.LoadFromFile(image);
        else
          io.SaveToFile(saved);
        // Only a hang reaches this deadline.
        for (int i = 0; i < 60000 && !called; ++i) {
          Application->ProcessMessages();
          if (!called) usleep(1000);
        }
        ASSERT_TRUE(called) << "the handler was not called";
        io.WaitThreads(false);
        Application->ProcessMessages();
        io.OnProgress = nullptr;
        io.OnFinishWork = nullptr;
        view->SetOnProgress(nullptr);
        view->SetOnFinishWork(nullptr);
        io.AsyncMode = false;
        EXPECT_TRUE(onMain) << "the handler did not run on the view's thread";
        // The work's own result, as its caller reads it.
        EXPECT_FALSE(io.Aborting) << io.Params->ReadError << io.Params->WriteError;
        EXPECT_EQ(io.Params->ReadError, "");
        EXPECT_EQ(io.Params->WriteError, saidBefore);
        if (row.Load) {
          EXPECT_EQ(view->CurrentBitmap()->Width(), 64) << "the load did not go in";
        } else {
          auto back = MakeRGB(1, 1);
          TQuillotIO reader(back.get());
          reader.LoadFromFile(saved);
          EXPECT_FALSE(reader.Aborting) << reader.Params->ReadError;
          EXPECT_EQ(back->Width(), 300);
          EXPECT_EQ(back->Height(), 200);
        }
        // The call's own.
        EXPECT_EQ(ReadFile(empty), old) << "a document of no page replaced the file";
        EXPECT_NE(said.find("nothing to write"), std::string::npos) << said;
        if (row.OpenOver) {
          EXPECT_TRUE(result) << "the new document did not open";
          EXPECT_FALSE(kind ? io.ClosePdfDocument() : io.ClosePsDocument()) << "the new document, with no page, was written";
          EXPECT_FALSE(std::filesystem::exists(fresh));
        } else {
          EXPECT_FALSE(result) << "the close reported success for a document it did not write";
        }
        io.SetAttachedQuillot(nullptr);
        EXPECT_EQ(Entries(dir.Path), row.Load ? 2u : 3u) << "a scratch file was left behind";
      },
      std::string(kViewRoad[int(row.Road)]) + (row.EmptyPdf ? " PDF" : " PS"));
}

std::vector<TViewRow> ViewRows() {
  std::vector<TViewRow> rows;
  for (TViewRoad road : {TViewRoad::FinishNoWindow, TViewRoad::FinishOnWindow, TViewRoad::ProgressOnWindow,
                         TViewRoad::ServedProgressNoWindow})
    for (bool pdf : {false, true})
      for (bool openOver : {false, true})
        for (bool load : {false, true}) rows.push_back({road, pdf, openOver, load});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, EmptyDocumentCallInAViewHandler, ::testing::ValuesIn(ViewRows()),
                         [](const ::testing::TestParamInfo<TViewRow>& I) {
                           const TViewRow& r = I.param;
                           return std::string(kViewRoad[int(r.Road)]) + (r.EmptyPdf ? "_EmptyPdf" : "_EmptyPs") +
                                  (r.OpenOver ? "_OpenOver" : "_Close") + (r.Load ? "_Load" : "_Save");
                         });

// A handler that frees its component and makes another, which may land at the freed one's address: the new
// component's own close is no call from a handler of its.
TEST(DocumentCloseByANewComponent, InTheFreedOnesPlaceItClosesAtTopLevel) {
  ExpectReturnsInChild(
      [] {
        ScopedTempDir dir;
        const std::string empty = dir / "empty.pdf", saved = dir / "saved.png";
        const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
        WriteFile(empty, old);
        auto picture = MakeRGB(30, 20);
        auto* first = new TQuillotIO(picture.get());
        bool ran = false, result = true, aborting = false;
        std::string writeError, said;
        first->OnProgress = [&](TObject*, int32_t) {
          if (ran) return;
          ran = true;
          delete first;
          auto* fresh = new TQuillotIO(picture.get());
          ASSERT_TRUE(fresh->OpenPdfDocument(empty));
          result = fresh->ClosePdfDocument();
          aborting = fresh->Aborting;
          writeError = fresh->Params->WriteError;
          said = fresh->DocumentCloseError();
          delete fresh;
        };
        // The save stops: its component is gone.
        EXPECT_THROW(first->SaveToFile(saved), std::exception);
        ASSERT_TRUE(ran);
        EXPECT_FALSE(result);
        EXPECT_TRUE(aborting) << "a top-level close of no page did not report failure";
        EXPECT_EQ(writeError, said);
        EXPECT_NE(said.find("nothing to write"), std::string::npos) << said;
        EXPECT_EQ(ReadFile(empty), old);
      },
      "a new component in the freed one's place");
}

}  // namespace

// Each document call made while the component's worker writes a page of a document: from a call that worker
// waits for on the GUI thread (its progress or finish handler's Synchronize), or at top level. The call acts on
// the other document or on the one the page goes into. A call that would have to wait for the parked page is
// refused with its reason (the page and its document are held until the call returns); every other call goes
// in. The worker's page is in its document either way, and nothing hangs.
enum class TDocCall { Open, OpenNoneOpen, Close, CloseNoneOpen, AddPage, AddPageInPlace };
const char* const kDocCall[] = {"Open", "OpenNoneOpen", "Close", "CloseNoneOpen", "AddPage", "AddPageInPlace"};
enum class TFrom { ProgressServed, FinishServed, TopLevel };
const char* const kFrom[] = {"ProgressServed", "FinishServed", "TopLevel"};

struct TDocCallRow {
  TDocCall Call;
  bool Pdf;           // the document the call acts on
  bool SameDocument;  // the worker's page goes into it, else into the other one
  TFrom From;
};

class DocumentCallWhileWorkerWritesAPage : public ::testing::TestWithParam<TDocCallRow> {};

TEST_P(DocumentCallWhileWorkerWritesAPage, GoesInOrIsRefusedWithoutAHang) {
  const TDocCallRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        TTwoDocuments docs;
        ASSERT_NO_FATAL_FAILURE(docs.Open(64, 48));
        TQuillotIO& io = docs.io;
        const bool d = row.Pdf, w = row.SameDocument ? d : !d;
        const std::string file = d ? docs.pdf : docs.ps, workerFile = w ? docs.pdf : docs.ps;
        const std::string fresh = docs.dir / (d ? "new.pdf" : "new.ps");
        auto open = [&](bool Pdf, const std::string& F) { return Pdf ? io.OpenPdfDocument(F) : io.OpenPsDocument(F); };
        auto add = [&](bool Pdf) { Pdf ? io.AddPdfPage() : io.AddPsPage(); };
        auto close = [&](bool Pdf) { return Pdf ? io.ClosePdfDocument() : io.ClosePsDocument(); };
        const bool noneOpen = row.Call == TDocCall::OpenNoneOpen || row.Call == TDocCall::CloseNoneOpen;
        if (noneOpen) {
          ASSERT_TRUE(close(d)) << io.DocumentCloseError();
        }
        bool result = false, failed = false;
        std::string why, closeSaid;
        std::atomic<bool> started{false}, ran{false};
        auto call = [&] {
          switch (row.Call) {
            case TDocCall::Open:
            case TDocCall::OpenNoneOpen: result = open(d, fresh); break;
            case TDocCall::Close:
            case TDocCall::CloseNoneOpen: result = close(d); break;
            case TDocCall::AddPage: add(d); break;
            case TDocCall::AddPageInPlace:
              io.AsyncMode = false;
              add(d);
              io.AsyncMode = true;
              break;
          }
          failed = io.Aborting;
          why = io.Params->WriteError;
          closeSaid = io.DocumentCloseError();
          ran = true;
        };
        io.AsyncMode = true;
        auto onWorker = [&] {
          if (TThread::IsMainThread() || started.exchange(true)) return;
          if (row.From != TFrom::TopLevel) TThread::Synchronize(call);
        };
        if (row.From == TFrom::FinishServed)
          io.OnFinishWork = [&](TObject*) { onWorker(); };
        else
          io.OnProgress = [&](TObject*, int32_t) { onWorker(); };
        add(w);
        if (row.From == TFrom::TopLevel) {
          while (!started) std::this_thread::yield();
          call();
        }
        while (!ran) Application->ProcessMessages();
        io.WaitThreads(false);
        io.OnProgress = nullptr;
        io.OnFinishWork = nullptr;
        io.AsyncMode = false;
        const bool served = row.From != TFrom::TopLevel;
        const bool refused = served && (row.Call == TDocCall::AddPageInPlace ||
                                        (row.SameDocument && (row.Call == TDocCall::Open || row.Call == TDocCall::Close)));
        // What the call told its caller.
        switch (row.Call) {
          case TDocCall::Open:
          case TDocCall::OpenNoneOpen:
          case TDocCall::Close:
          case TDocCall::CloseNoneOpen:
            EXPECT_EQ(result, !refused) << closeSaid;
            if (refused) {
              EXPECT_NE(closeSaid.find("not closed"), std::string::npos) << closeSaid;
            }
            break;
          case TDocCall::AddPageInPlace:
            EXPECT_EQ(failed, refused) << why;
            if (refused) {
              EXPECT_NE(why.find("not added"), std::string::npos) << why;
            }
            break;
          case TDocCall::AddPage: break;
        }
        // The worker's caller reads the worker's own result (its page went in), not what the call said inside
        // the handler, whether the worker was parked in its progress handler or in its finish handler.
        if (served) {
          EXPECT_FALSE(io.Aborting) << "the worker read the call's result: " << io.Params->WriteError;
          EXPECT_EQ(io.Params->WriteError, "");
        }
        // The documents: one page each before the work, the worker's page, and what the call added.
        const bool opened = (row.Call == TDocCall::Open || row.Call == TDocCall::OpenNoneOpen) && !refused;
        const int added = row.Call == TDocCall::AddPage || (row.Call == TDocCall::AddPageInPlace && !refused);
        if (opened) {
          add(d);
          EXPECT_TRUE(close(d)) << io.DocumentCloseError();
          ExpectDocumentOf(fresh, d, 1);
        }
        for (const bool doc : {false, true}) (void)close(doc);
        ExpectDocumentOf(workerFile, w, 2 + (row.SameDocument ? added : 0));
        if (!row.SameDocument) {
          ExpectDocumentOf(file, d, 1 + added);
        }
        EXPECT_EQ(Entries(docs.dir.Path), opened ? 4u : 3u) << "a scratch file was left behind";
      },
      std::string(kDocCall[int(row.Call)]) + (row.Pdf ? " PDF " : " PS ") + (row.SameDocument ? "same " : "other ") +
          kFrom[int(row.From)]);
}

std::vector<TDocCallRow> DocCallRows() {
  std::vector<TDocCallRow> rows;
  for (TDocCall c : {TDocCall::Open, TDocCall::OpenNoneOpen, TDocCall::Close, TDocCall::CloseNoneOpen, TDocCall::AddPage,
                     TDocCall::AddPageInPlace})
    for (bool pdf : {false, true})
      for (bool same : {false, true})
        for (TFrom from : {TFrom::ProgressServed, TFrom::FinishServed, TFrom::TopLevel})
          // With no document open, the worker's page goes into the other one.
          if (!(same && (c == TDocCall::OpenNoneOpen || c == TDocCall::CloseNoneOpen))) rows.push_back({c, pdf, same, from});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, DocumentCallWhileWorkerWritesAPage, ::testing::ValuesIn(DocCallRows()),
                         [](const ::testing::TestParamInfo<TDocCallRow>& I) {
                           const TDocCallRow& r = I.param;
                           return std::string(kDocCall[int(r.Call)]) + (r.Pdf ? "_Pdf" : "_Ps") +
                                  (r.SameDocument ? "_SameDocument_" : "_OtherDocument_") + kFrom[int(r.From)];
                         });

// A work a progress or finish handler begins on the same component is a work of its own: a document close made
// inside it but outside its own handlers (from the view's image-change event, as the work shows its picture)
// tells that work's caller what it did, as it does when the work is begun at top level. The work's caller reads
// the close's failure, where it read the work as whole. Every kind of work that shows a picture, each by its own
// road into the component: a file load, a stream load, a metafile imported from a file or from a stream, a scan.
enum class TBegun { TopLevel, InProgressHandler, InFinishHandler };
const char* const kBegun[] = {"TopLevel", "InProgressHandler", "InFinishHandler"};
enum class TKind { LoadFile, LoadStream, MetafileFile, MetafileStream, Scan };
const char* const kKind[] = {"LoadFile", "LoadStream", "MetafileFile", "MetafileStream", "Scan"};
struct TBegunRow {
  TKind Kind;
  TBegun Begun;
  bool Pdf;
};

class WorkBegunInAHandler : public ::testing::TestWithParam<TBegunRow> {};

TEST_P(WorkBegunInAHandler, TellsTheCloseItRanAsAtTopLevel) {
  const TBegunRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir dir;
        const std::string empty = dir / (row.Pdf ? "empty.pdf" : "empty.ps"), image = dir / "image.png",
                          emf = dir / "image.emf", saved = dir / "saved.png";
        const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
        WriteFile(empty, old);
        TQuillotIO(MakeRGB(64, 48).get()).SaveToFile(image);
        const std::vector<uint8_t> metafile = qvemf::WideDashedPenEmf(64, 48);
        WriteFile(emf, metafile);
        std::optional<qvtest::TScannerTestDevice> scanner;
        if (row.Kind == TKind::Scan) scanner.emplace();
        const std::vector<std::pair<std::string, std::string>> scanOptions = {{"mode", "Color"}, {"resolution", "10"}};
        auto work = [&](TQuillotIO& io) {
          switch (row.Kind) {
            case TKind::LoadFile: io.LoadFromFile(image); break;
            case TKind::LoadStream: {
              const std::vector<uint8_t> bytes = ReadFile(image);
              TMemoryStream s;
              s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
              s.SetPosition(0);
              io.LoadFromStream(s);
              break;
            }
            case TKind::MetafileFile: io.ImportMetafile(emf, -1, -1, false); break;
            case TKind::MetafileStream: {
              TMemoryStream s;
              s.WriteBuffer(metafile.data(), int64_t(metafile.size()));
              s.SetPosition(0);
              io.ImportMetafileStream(s, -1, -1, false);
              break;
            }
            case TKind::Scan: io.Acquire("test:0", scanOptions); break;
          }
        };
        // The view holds a picture of the work's size: a save's last report comes before the work changes it.
        TQxBitmap sized;
        {
          TQuillotIO alone(&sized);
          work(alone);
          ASSERT_FALSE(alone.Aborting) << alone.Params->ReadError;
        }
        const int32_t W = sized.Width(), H = sized.Height();
        auto view = MakeView(W, H, 100, 100);
        TQuillotIO& io = *view->GetIO();
        ASSERT_TRUE(row.Pdf ? io.OpenPdfDocument(empty) : io.OpenPsDocument(empty));
        bool armed = false, called = false, closed = true;
        std::string closeSaid;
        view->OnImageChange = [&](TObject*) {
          if (!armed || std::exchange(called, true)) return;
          closed = row.Pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
          closeSaid = io.DocumentCloseError();
        };
        bool begun = false, failed = false;
        std::string why;
        auto run = [&] {
          if (std::exchange(begun, true)) return;
          armed = true;
          work(io);
          armed = false;
          failed = io.Aborting;
          why = io.Params->WriteError;
        };
        switch (row.Begun) {
          case TBegun::TopLevel: run(); break;
          case TBegun::InProgressHandler:
            // At the report the save's end gives, once its file is named: the writer is done with the picture
            // the work replaces.
            io.Params->FileName.clear();
            io.OnProgress = [&](TObject*, int32_t Percent) {
              if (Percent == 100 && io.Params->FileName == saved) run();
            };
            io.SaveToFile(saved);
            break;
          case TBegun::InFinishHandler:
            io.OnFinishWork = [&](TObject*) { run(); };
            io.SaveToFile(saved);
            break;
        }
        io.OnProgress = nullptr;
        io.OnFinishWork = nullptr;
        view->OnImageChange = nullptr;
        ASSERT_TRUE(begun && called) << "the work or its image change did not run";
        EXPECT_FALSE(closed) << "a document with no page was written";
        EXPECT_NE(closeSaid.find("nothing to write"), std::string::npos) << closeSaid;
        EXPECT_EQ(ReadFile(empty), old);
        EXPECT_EQ(view->CurrentBitmap()->Width(), W) << "the work did not go in";
        // What the work's caller read: the close made inside it, as at top level.
        EXPECT_TRUE(failed) << "the close inside the work was read as a success";
        EXPECT_EQ(why, closeSaid);
      },
      std::string(kKind[int(row.Kind)]) + (row.Pdf ? " PDF " : " PS ") + kBegun[int(row.Begun)]);
}

std::vector<TBegunRow> BegunRows() {
  std::vector<TBegunRow> rows;
  for (TKind k : {TKind::LoadFile, TKind::LoadStream, TKind::MetafileFile, TKind::MetafileStream, TKind::Scan})
    for (TBegun b : {TBegun::TopLevel, TBegun::InProgressHandler, TBegun::InFinishHandler})
      for (bool pdf : {false, true}) rows.push_back({k, b, pdf});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkBegunInAHandler, ::testing::ValuesIn(BegunRows()),
                         [](const ::testing::TestParamInfo<TBegunRow>& I) {
                           return std::string(kKind[int(I.param.Kind)]) + "_" + kBegun[int(I.param.Begun)] +
                                  (I.param.Pdf ? "_Pdf" : "_Ps");
                         });
