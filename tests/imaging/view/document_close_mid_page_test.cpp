// A multi-page document closed while a page of it is being written on the component's worker, and a close
// asked from a call that worker waits for on the GUI thread. Each row runs in a child process, where a hang
// ends at a deadline. The files written are judged by outside readers where they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/quillot_io.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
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
          pdf ? io.ClosePdfDocument() : io.ClosePsDocument();
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          EXPECT_TRUE(std::filesystem::exists(other));
        },
        pdf ? "PDF" : "PS");
}

}  // namespace
