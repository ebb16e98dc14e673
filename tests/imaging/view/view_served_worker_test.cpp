// Work asked on the GUI thread from inside a call an I/O worker waits for there (its handler, run on the
// worker, hands it over through Synchronize) while that worker loads into a view. The worker cannot end
// before the call returns: whatever would wait for it must not, or both wait for ever. Each row runs in a
// child process, where a hang ends at a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

// Whose worker loads, and through which component the load in place is asked: the view's own for both; a
// caller's component attached to the view beside the view's own; a main view's worker and the load asked
// through the view linked to it (showing its bitmap); the linked view's worker and the load through the main
// view's component.
enum class TWho { SameComponent, OtherComponent, LinkedFromMain, LinkedFromLinked };
const char* const kWho[] = {"SameComponent", "OtherComponent", "LinkedFromMain", "LinkedFromLinked"};

// A format of the registry's own: four bytes, a 50 x 40 picture.
constexpr TQxFileFormatId kServedFormat = 9283;
bool ProbeServed(TStream& S, int32_t) { return NextBytesAre(S, "QSW1"); }
void ReadServed(TStream& S, TQxBitmap& B, TIOParamsVals& P, TQxProgressInfo&, bool ParamsOnly) {
  char magic[4];
  S.ReadBuffer(magic, 4);
  P.Width = 50;
  P.Height = 40;
  if (ParamsOnly) return;
  B.Allocate(50, 40, TQxPixelFormat::qx24RGB);
  B.Fill(clGreen);
}

// The pictures: the view starts 30 x 70, the worker loads 300 x 200, the load in place asks for 50 x 40 (a
// video's frames are 40 x 30; the video is written where ffmpeg is at hand).
struct TFiles {
  ScopedTempDir Dir;
  std::string Worker = Dir / "worker.png", InPlace = Dir / "inplace.png", Layers = Dir / "layers.qxl",
              Registered = Dir / "inplace.qsw", Video = Dir / "v.avi";
  TRegisteredFormat Format{kServedFormat, "QSW", ProbeServed, ReadServed};
  TFiles() {
    TQuillotIO(MakeRGB(300, 200).get()).SaveToFile(Worker);
    TQuillotIO(MakeRGB(50, 40).get()).SaveToFile(InPlace);
    TFileStream(Registered, fmCreate).WriteBuffer("QSW1", 4);
  }
  bool MakeVideo() const {
    return std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=green:size=40x30:rate=25:duration=0.08 "
                        "-c:v rawvideo -pix_fmt bgr24 '" + Video + "' >/dev/null 2>&1").c_str()) == 0;
  }
};

// Views on no window: the worker's progress handler runs on the worker itself.
struct TViews {
  std::unique_ptr<TQuillotView> Main = MakeView(30, 70, 100, 100);
  std::unique_ptr<TQuillotView> Linked;
  std::unique_ptr<TQuillotIO> Caller;
  TQuillotIO* WorkerIO = nullptr;
  TQuillotIO* InPlaceIO = nullptr;
  TQuillotView* Shown = nullptr;  // the view whose picture both write

  explicit TViews(TWho Who) {
    Shown = Main.get();
    switch (Who) {
      case TWho::SameComponent: WorkerIO = InPlaceIO = Main->GetIO(); break;
      case TWho::OtherComponent:
        Caller = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
        Caller->SetAttachedQuillot(Main.get());
        WorkerIO = Caller.get();
        InPlaceIO = Main->GetIO();
        break;
      case TWho::LinkedFromMain:
      case TWho::LinkedFromLinked:
        Linked = MakeView(10, 10, 100, 100);
        Main->SetLinkedView(Linked.get(), 0);
        WorkerIO = Who == TWho::LinkedFromMain ? Main->GetIO() : Linked->GetIO();
        InPlaceIO = Who == TWho::LinkedFromMain ? Linked->GetIO() : Main->GetIO();
        break;
    }
    WorkerIO->AsyncMode = true;
  }
  ~TViews() {
    if (Linked && Main) Main->SetLinkedView(nullptr, 0);
    if (Caller) Caller->SetAttachedQuillot(nullptr);
  }
};

// Set as the worker thread that ran the handler ends: its work has unwound by then.
std::atomic<bool> GWorkerEnded{false};
struct TThreadEnd {
  bool Armed = false;
  ~TThreadEnd() {
    if (Armed) GWorkerEnded = true;
  }
};
thread_local TThreadEnd tlThreadEnd;

// Runs Served on the GUI thread from the worker's first progress call, through Synchronize (or, nested, from
// inside a call served there for another thread that the first one waits on), then lets the worker's load
// end (Frees: Served frees the worker's component or its view, and only the worker's end is waited for).
// Returns once Served has run and the load has ended; the row's watchdog ends a hang.
void FromTheWorkersHandler(TViews& V, const std::string& File, bool Nested, const std::function<void()>& Served,
                           int& Finishes, bool Frees = false) {
  std::atomic<bool> asked{false}, ran{false};
  const std::function<void()> run = [&] {
    Served();
    ran = true;
  };
  const std::function<void()> call = [&] {
    if (!Nested) return run();
    std::thread other([&] { TThread::Synchronize(run); });
    while (!ran) Application->ProcessMessages();
    other.join();
  };
  GWorkerEnded = false;
  V.WorkerIO->OnProgress = [&](TObject*, int32_t) {
    if (TThread::IsMainThread() || asked.exchange(true)) return;
    tlThreadEnd.Armed = true;
    TThread::Synchronize(call);
  };
  Finishes = 0;
  V.WorkerIO->OnFinishWork = [&Finishes](TObject*) { ++Finishes; };
  V.WorkerIO->LoadFromFile(File);
  while (!ran) Application->ProcessMessages();
  if (Frees) {
    while (!GWorkerEnded) Application->ProcessMessages();
    Application->ProcessMessages();
    return;
  }
  V.WorkerIO->WaitThreads(false);
  Application->ProcessMessages();
  V.WorkerIO->OnProgress = nullptr;
  V.WorkerIO->OnFinishWork = nullptr;
}

enum class TRoad { File, Stream, PngMember, LayersFile, RegistryFile, RegistryStream, MediaFrame, AviFrame };
const char* const kRoad[] = {"LoadFromFile",   "LoadFromStream", "LoadPngFile",    "LoadLayersFromFile",
                             "RegistryFile",   "RegistryStream", "LoadMediaFrame", "LoadAviFrame"};

struct TRow {
  TWho Who;
  TRoad Road;
  bool Nested;
};

class LoadInPlaceFromServedWorker : public ::testing::TestWithParam<TRow> {};

// Refused with its reason, the view's picture as it was; the worker's load then ends as it would have.
TEST_P(LoadInPlaceFromServedWorker, IsRefusedAndTheWorkersLoadEnds) {
  const TRow row = GetParam();
  const std::string what = std::string(kWho[int(row.Who)]) + " " + kRoad[int(row.Road)] + (row.Nested ? " nested" : "");
  ExpectReturnsInChild(
      [row] {
        TFiles files;
        TViews v(row.Who);
        if (row.Road == TRoad::LayersFile) {
          auto src = MakeView(50, 40, 100, 100);
          src->SaveLayersToFile(files.Layers, -2);
        }
        if (row.Road == TRoad::MediaFrame || row.Road == TRoad::AviFrame) {
          if (!files.MakeVideo()) return;  // no ffmpeg: nothing to show
          if (row.Road == TRoad::MediaFrame) {
            ASSERT_GT(v.InPlaceIO->OpenMediaFile(files.Video), 0);
          } else {
            ASSERT_GT(v.InPlaceIO->OpenAviFile(files.Video), 0);
          }
        }
        bool refused = false, loaded = true;
        std::string reason;
        int32_t w = 0, h = 0, layers = 0;
        int finishes = 0;
        FromTheWorkersHandler(
            v, files.Worker, row.Nested,
            [&] {
              TQuillotIO* io = v.InPlaceIO;
              io->AsyncMode = false;
              switch (row.Road) {
                case TRoad::File: io->LoadFromFile(files.InPlace); break;
                case TRoad::Stream: {
                  TMemoryStream s;
                  s.LoadFromFile(files.InPlace);
                  s.SetPosition(0);
                  io->LoadFromStream(s);
                  break;
                }
                case TRoad::PngMember: io->LoadPngFile(files.InPlace); break;
                case TRoad::LayersFile: loaded = v.Main->LoadLayersFromFile(files.Layers); break;
                case TRoad::RegistryFile: io->LoadFromFile(files.Registered); break;
                case TRoad::RegistryStream: {
                  TMemoryStream s;
                  s.LoadFromFile(files.Registered);
                  s.SetPosition(0);
                  io->LoadFromStream(s);
                  break;
                }
                case TRoad::MediaFrame: io->LoadMediaFrame(0); break;
                case TRoad::AviFrame: io->LoadAviFrame(0); break;
              }
              io->AsyncMode = row.Who == TWho::SameComponent;
              refused = io->Aborting;
              reason = io->Params->ReadError;
              w = v.Shown->CurrentBitmap()->Width();
              h = v.Shown->CurrentBitmap()->Height();
              layers = v.Shown->LayerCount();
            },
            finishes);
        if (row.Road == TRoad::LayersFile) {
          EXPECT_FALSE(loaded);
        } else {
          EXPECT_TRUE(refused);
          EXPECT_NE(reason.find("waiting for this one"), std::string::npos) << reason;
        }
        EXPECT_EQ(w, 30);
        EXPECT_EQ(h, 70);
        EXPECT_EQ(layers, 1);
        // The worker's own load: ended, told, shown.
        EXPECT_FALSE(v.WorkerIO->Aborting) << v.WorkerIO->Params->ReadError;
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(v.Shown->CurrentBitmap()->Width(), 300);
        EXPECT_EQ(v.Shown->CurrentBitmap()->Height(), 200);
        if (v.Linked) {
          EXPECT_EQ(v.Linked->CurrentBitmap(), v.Main->CurrentBitmap());
        }
      },
      what);
}

std::vector<TRow> LoadRows() {
  std::vector<TRow> rows;
  for (TWho who : {TWho::SameComponent, TWho::OtherComponent, TWho::LinkedFromMain, TWho::LinkedFromLinked})
    for (TRoad road : {TRoad::File, TRoad::Stream, TRoad::PngMember, TRoad::LayersFile, TRoad::RegistryFile,
                       TRoad::RegistryStream, TRoad::MediaFrame, TRoad::AviFrame})
      for (bool nested : {false, true})
        // A linked view's own layers replace none of its main view's: that load does not wait for the main one.
        if (!(who == TWho::LinkedFromMain && road == TRoad::LayersFile)) rows.push_back({who, road, nested});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadInPlaceFromServedWorker, ::testing::ValuesIn(LoadRows()),
                         [](const ::testing::TestParamInfo<TRow>& I) {
                           return std::string(kWho[int(I.param.Who)]) + "_" + kRoad[int(I.param.Road)] +
                                  (I.param.Nested ? "_Nested" : "");
                         });

// What else such a handler may do to the view that waits for the loads into it first: each goes on without
// waiting for the worker, whose picture then goes in after it, as a load asked later would. (An update, a zoom
// or a paint waits for no load.)
enum class TChange { LayerAddedAndRemoved, LayersCleared, ExternalBitmap, LayersMerged };
const char* const kChange[] = {"LayerAddedAndRemoved", "LayersCleared", "ExternalBitmap", "LayersMerged"};

class ViewChangeFromServedWorker : public ::testing::TestWithParam<std::tuple<TWho, TChange>> {};

TEST_P(ViewChangeFromServedWorker, GoesOnAndTheWorkersLoadEnds) {
  const TWho who = std::get<0>(GetParam());
  const TChange change = std::get<1>(GetParam());
  ExpectReturnsInChild(
      [who, change] {
        TFiles files;
        TViews v(who);
        TQxBitmap ext(40, 30, TQxPixelFormat::qx24RGB);
        TQuillotView* changed = v.Main.get();
        if (change == TChange::LayersCleared || change == TChange::LayersMerged) changed->AddLayer();
        int finishes = 0;
        FromTheWorkersHandler(
            v, files.Worker, false,
            [&] {
              switch (change) {
                case TChange::LayerAddedAndRemoved: changed->RemoveLayer(changed->AddLayer()); break;
                case TChange::LayersCleared: changed->ClearLayers(); break;
                case TChange::ExternalBitmap: changed->AttachExternalBitmap(&ext); break;
                case TChange::LayersMerged: changed->MergeAllLayers(); break;
              }
            },
            finishes);
        EXPECT_FALSE(v.WorkerIO->Aborting) << v.WorkerIO->Params->ReadError;
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(v.Shown->CurrentBitmap()->Width(), 300);
        EXPECT_EQ(v.Shown->CurrentBitmap()->Height(), 200);
        if (change == TChange::ExternalBitmap) changed->AttachExternalBitmap(nullptr);
      },
      std::string(kWho[int(who)]) + " " + kChange[int(change)]);
}

std::vector<std::tuple<TWho, TChange>> ChangeRows() {
  std::vector<std::tuple<TWho, TChange>> rows;
  for (TWho who : {TWho::SameComponent, TWho::OtherComponent, TWho::LinkedFromLinked})
    for (TChange change :
         {TChange::LayerAddedAndRemoved, TChange::LayersCleared, TChange::ExternalBitmap, TChange::LayersMerged})
      // A merge waits for the view's own loads and the linked views', not another component's on the view.
      if (!(who == TWho::OtherComponent && change == TChange::LayersMerged)) rows.emplace_back(who, change);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ViewChangeFromServedWorker, ::testing::ValuesIn(ChangeRows()),
                         [](const ::testing::TestParamInfo<std::tuple<TWho, TChange>>& I) {
                           return std::string(kWho[int(std::get<0>(I.param))]) + "_" +
                                  kChange[int(std::get<1>(I.param))];
                         });

// The waits of the component itself and of the view's going, asked from such a call: a wait for the workers
// waits up to that worker; moving the component to another view leaves it where its worker writes; freeing the
// component, or the view (with its own component, or with a caller's attached), lets the worker unwind
// touching neither.
enum class TGoes { WaitForWorkers, AttachElsewhere, ComponentFreed, ViewFreed };
const char* const kGoes[] = {"WaitForWorkers", "AttachElsewhere", "ComponentFreed", "ViewFreed"};

class GoingFromServedWorker : public ::testing::TestWithParam<std::tuple<TWho, TGoes>> {};

TEST_P(GoingFromServedWorker, NeitherWaitsForIt) {
  const TWho who = std::get<0>(GetParam());
  const TGoes goes = std::get<1>(GetParam());
  ExpectReturnsInChild(
      [who, goes] {
        TFiles files;
        TViews v(who);
        auto elsewhere = MakeView(30, 70, 100, 100);
        const bool frees = goes == TGoes::ComponentFreed || goes == TGoes::ViewFreed;
        int finishes = 0;
        FromTheWorkersHandler(
            v, files.Worker, false,
            [&] {
              switch (goes) {
                case TGoes::WaitForWorkers: v.WorkerIO->WaitThreads(false); break;
                case TGoes::AttachElsewhere: v.WorkerIO->SetAttachedQuillot(elsewhere.get()); break;
                case TGoes::ComponentFreed: v.Caller.reset(); break;
                case TGoes::ViewFreed: v.Main.reset(); break;
              }
            },
            finishes, frees);
        switch (goes) {
          case TGoes::WaitForWorkers:
          case TGoes::AttachElsewhere:
            EXPECT_EQ(v.WorkerIO->AttachedQuillot(), v.Main.get());
            EXPECT_FALSE(v.WorkerIO->Aborting) << v.WorkerIO->Params->ReadError;
            EXPECT_EQ(finishes, 1);
            EXPECT_EQ(v.Main->CurrentBitmap()->Width(), 300);
            EXPECT_EQ(elsewhere->CurrentBitmap()->Width(), 30);
            break;
          case TGoes::ComponentFreed:
            // Nothing of the lost load reaches the view, nor is it heard of.
            EXPECT_EQ(finishes, 0);
            EXPECT_EQ(v.Main->CurrentBitmap()->Width(), 30);
            EXPECT_EQ(v.Main->CurrentBitmap()->Height(), 70);
            break;
          case TGoes::ViewFreed:
            // A caller's component stays, on no view, its load stopped; the linked view's stays on it.
            if (who == TWho::LinkedFromLinked) {
              EXPECT_EQ(v.WorkerIO->AttachedQuillot(), v.Linked.get());
            } else if (v.Caller) {
              EXPECT_EQ(v.Caller->AttachedQuillot(), nullptr);
              EXPECT_TRUE(v.Caller->Aborting);
            } else {
              EXPECT_EQ(finishes, 0);
            }
            break;
        }
      },
      std::string(kWho[int(who)]) + " " + kGoes[int(goes)]);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GoingFromServedWorker,
    ::testing::Values(std::make_tuple(TWho::SameComponent, TGoes::WaitForWorkers),
                      std::make_tuple(TWho::OtherComponent, TGoes::WaitForWorkers),
                      std::make_tuple(TWho::SameComponent, TGoes::AttachElsewhere),
                      std::make_tuple(TWho::OtherComponent, TGoes::AttachElsewhere),
                      std::make_tuple(TWho::OtherComponent, TGoes::ComponentFreed),
                      std::make_tuple(TWho::SameComponent, TGoes::ViewFreed),
                      std::make_tuple(TWho::OtherComponent, TGoes::ViewFreed),
                      std::make_tuple(TWho::LinkedFromLinked, TGoes::ViewFreed)),
    [](const ::testing::TestParamInfo<std::tuple<TWho, TGoes>>& I) {
      return std::string(kWho[int(std::get<0>(I.param))]) + "_" + kGoes[int(std::get<1>(I.param))];
    });

// A stop the handler asks before the load it asks is refused stays asked: the worker's load ends stopped.
TEST(LoadInPlaceFromServedWorkerAfterStop, TheStopStands) {
  ExpectReturnsInChild(
      [] {
        TFiles files;
        TViews v(TWho::SameComponent);
        int finishes = 0;
        FromTheWorkersHandler(v, files.Worker, false,
                              [&] {
                                v.WorkerIO->Aborting = true;
                                v.InPlaceIO->AsyncMode = false;
                                v.InPlaceIO->LoadFromFile(files.InPlace);
                                v.InPlaceIO->AsyncMode = true;
                              },
                              finishes);
        // As a stop alone leaves it: the load reads as stopped (what it had read is kept), the refused one's
        // picture nowhere.
        EXPECT_TRUE(v.WorkerIO->Aborting);
        EXPECT_NE(v.Main->CurrentBitmap()->Width(), 50);
      },
      "stop then refused load");
}

}  // namespace

namespace {

// A document's close asked from such a call while the worker writes a page into it (holding the document
// lock): refused with its reason, the document left open with every page; reopening is refused with it. The
// page then ends whole, and a close once the worker has gone writes every page. Freeing the component there
// cuts that page short, as its own handler freeing it would: the page before it is written, that one left out.
enum class TDocAct { Close, Reopen, Free };
const char* const kDocAct[] = {"Close", "Reopen", "Free"};

struct TDocRow {
  bool Pdf;
  TDocAct Act;
  bool Nested;
};

class DocumentCloseFromServedWorker : public ::testing::TestWithParam<TDocRow> {};

size_t Occurrences(const std::string& Text, const std::string& What) {
  size_t n = 0;
  for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + 1)) ++n;
  return n;
}

TEST_P(DocumentCloseFromServedWorker, NeverWaitsForTheWorker) {
  const TDocRow row = GetParam();
  const std::string what =
      std::string(row.Pdf ? "PDF " : "PS ") + kDocAct[int(row.Act)] + (row.Nested ? " nested" : "");
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir dir;
        const std::string file = dir / (row.Pdf ? "doc.pdf" : "doc.ps"), other = dir / "other.doc";
        auto picture = MakeRGB(300, 200);
        auto* io = new TQuillotIO(picture.get());
        auto open = [&](const std::string& F) { return row.Pdf ? io->OpenPdfDocument(F) : io->OpenPsDocument(F); };
        auto add = [&] { row.Pdf ? io->AddPdfPage() : io->AddPsPage(); };
        auto close = [&] { row.Pdf ? io->ClosePdfDocument() : io->ClosePsDocument(); };
        ASSERT_TRUE(open(file));
        add();  // in place: no worker yet
        io->AsyncMode = true;
        std::atomic<bool> asked{false}, ran{false};
        bool refused = false, reopened = true;
        std::string reason;
        const std::function<void()> run = [&] {
          switch (row.Act) {
            case TDocAct::Close: close(); break;
            case TDocAct::Reopen: reopened = open(other); break;
            case TDocAct::Free: delete io; io = nullptr; break;
          }
          if (io) {
            refused = io->Aborting;
            reason = io->Params->WriteError;
          }
          ran = true;
        };
        const std::function<void()> call = [&] {
          if (!row.Nested) return run();
          std::thread t([&] { TThread::Synchronize(run); });
          while (!ran) Application->ProcessMessages();
          t.join();
        };
        GWorkerEnded = false;
        io->OnProgress = [&](TObject*, int32_t) {
          if (TThread::IsMainThread() || asked.exchange(true)) return;
          tlThreadEnd.Armed = true;
          TThread::Synchronize(call);
        };
        add();
        while (!ran) Application->ProcessMessages();
        if (row.Act == TDocAct::Free) {
          while (!GWorkerEnded) Application->ProcessMessages();
          // The page under way was left out; the one already whole was put in place.
          const auto bytes = ReadFile(file);
          const std::string text(bytes.begin(), bytes.end());
          EXPECT_NE(text.find(row.Pdf ? "/Count 1" : "%%Pages: 1"), std::string::npos);
          // A PDF page object: "/Type /Page" not followed by "s" (the page tree).
          EXPECT_EQ(row.Pdf ? Occurrences(text, "/Type /Page") - Occurrences(text, "/Type /Pages")
                            : Occurrences(text, "%%Page: "),
                    1u);
          if (row.Pdf && HaveTool("qpdf")) {
            EXPECT_EQ(Shell("test \"$(qpdf --show-npages '" + file + "')\" = 1"), 0);
          }
          return;
        }
        EXPECT_TRUE(refused);
        EXPECT_NE(reason.find("not closed"), std::string::npos) << reason;
        if (row.Act == TDocAct::Reopen) {
          EXPECT_FALSE(reopened);
          EXPECT_FALSE(std::filesystem::exists(other));
        }
        io->WaitThreads(false);
        // The page written while the close was refused went in whole.
        EXPECT_FALSE(io->Aborting) << io->Params->WriteError;
        close();
        EXPECT_FALSE(io->Aborting) << io->Params->WriteError;
        const auto bytes = ReadFile(file);
        const std::string text(bytes.begin(), bytes.end());
        if (row.Pdf) {
          EXPECT_NE(text.find("/Count 2"), std::string::npos);
        } else {
          EXPECT_EQ(Occurrences(text, "%%Page: "), 2u);
          EXPECT_GT(text.rfind("%%Trailer"), text.rfind("%%Page: "));
        }
        io->OnProgress = nullptr;
        delete io;
      },
      what);
}

std::vector<TDocRow> DocRows() {
  std::vector<TDocRow> rows;
  for (bool pdf : {false, true})
    for (TDocAct act : {TDocAct::Close, TDocAct::Reopen, TDocAct::Free})
      for (bool nested : {false, true}) rows.push_back({pdf, act, nested});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, DocumentCloseFromServedWorker, ::testing::ValuesIn(DocRows()),
                         [](const ::testing::TestParamInfo<TDocRow>& I) {
                           return std::string(I.param.Pdf ? "Pdf_" : "Ps_") + kDocAct[int(I.param.Act)] +
                                  (I.param.Nested ? "_Nested" : "");
                         });

}  // namespace

namespace {

// A load in place through a component on another view, asked from such a call, whose wait for its own earlier
// load runs that load's finish handler, which waits for the served worker (and stops short of it): the load
// waited for all it needed, and goes in.
class LoadInPlaceElsewhereFromServedWorker : public ::testing::TestWithParam<bool> {};

TEST_P(LoadInPlaceElsewhereFromServedWorker, GoesInThoughAHandlerItRanWaitedShort) {
  const bool nested = GetParam();
  ExpectReturnsInChild(
      [nested] {
        TFiles files;
        TViews v(TWho::SameComponent);
        auto elsewhere = MakeView(30, 70, 100, 100);
        TQuillotIO* io = elsewhere->GetIO();
        bool finished = false, refused = true;
        std::string reason;
        int finishes = 0;
        FromTheWorkersHandler(
            v, files.Worker, nested,
            [&] {
              // An earlier load of the other component ends on its worker; its finish event waits for this thread.
              GWorkerEnded = false;
              io->AsyncMode = true;
              io->OnProgress = [](TObject*, int32_t) {
                if (!TThread::IsMainThread()) tlThreadEnd.Armed = true;
              };
              io->OnFinishWork = [&](TObject*) {
                v.WorkerIO->WaitThreads(false);
                finished = true;
              };
              io->LoadFromFile(files.Worker);
              while (!GWorkerEnded) std::this_thread::yield();
              io->AsyncMode = false;
              io->LoadFromFile(files.InPlace);
              refused = io->Aborting;
              reason = io->Params->ReadError;
            },
            finishes);
        EXPECT_TRUE(finished);
        EXPECT_FALSE(refused) << reason;
        EXPECT_EQ(elsewhere->CurrentBitmap()->Width(), 50);
        EXPECT_EQ(elsewhere->CurrentBitmap()->Height(), 40);
        EXPECT_FALSE(v.WorkerIO->Aborting) << v.WorkerIO->Params->ReadError;
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(v.Main->CurrentBitmap()->Width(), 300);
        io->OnProgress = nullptr;
        io->OnFinishWork = nullptr;
      },
      nested ? "elsewhere nested" : "elsewhere");
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadInPlaceElsewhereFromServedWorker, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "Nested" : "Direct"; });

}  // namespace
