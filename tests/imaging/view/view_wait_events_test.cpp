// What a wait for a view's loads leaves done: the image change heard before the finish event, none lost to a
// window made again, no other thread's handler run inside the wait, and a failed load that leaves the view's
// resolution as it was.
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gated_load_fixture.h"
#include "imaging/codecs/codecs.h"
#include "imaging/foundation/services.h"
#include "platform/base/threads.h"

namespace {

using ViewWaitEvents = GatedLoadTest;

// The order in which the events of one load ran: 0 for one that has not.
struct TEventOrder {
  int Seq = 0, Change = 0, Finish = 0, Changes = 0, Finishes = 0;
  void Reset() { *this = {}; }
};
TEventOrder GOrder;

void Pump(int Turns = 20) {
  for (int i = 0; i < Turns; ++i) Application->ProcessMessages();
}

// After WaitThreads the image change has run, once and before the finish event, for a view with a window or
// without, its handler set before the load began or while it ran.
TEST_F(ViewWaitEvents, AWaitReturnsWithTheImageChangeHeardBeforeTheFinish) {
  for (const bool windowed : {false, true})
    for (const bool handlerLate : {false, true}) {
      SCOPED_TRACE(std::string(windowed ? "window" : "no window") + (handlerLate ? ", handler set late" : ""));
      GOrder.Reset();
      GHalfWritten = false;
      GGoOn = false;
      std::unique_ptr<TQuillotView> m;
      if (windowed) {
        m.reset(ShownView(*form, false, clRed));
        m->HandleNeeded();
      } else {
        m = std::make_unique<TQuillotView>(nullptr);
        m->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
      }
      const TNotifyEvent change = [](TObject*) {
        GOrder.Change = ++GOrder.Seq;
        ++GOrder.Changes;
      };
      if (!handlerLate) m->OnImageChange = change;
      m->SetOnFinishWork([](TObject*) {
        GOrder.Finish = ++GOrder.Seq;
        ++GOrder.Finishes;
      });
      TQuillotIO& io = *m->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "a.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      if (handlerLate) m->OnImageChange = change;
      GGoOn = true;
      io.WaitThreads(false);
      EXPECT_EQ(io.PendingWorkers(), 0);
      EXPECT_EQ(GOrder.Changes, 1);
      EXPECT_EQ(GOrder.Finishes, 1);
      EXPECT_LT(GOrder.Change, GOrder.Finish);
      EXPECT_TRUE(Holds(m->CurrentBitmap(), 64, 48, kNewColour));
      Pump();
      EXPECT_EQ(GOrder.Changes, 1) << "heard twice";
      EXPECT_EQ(GOrder.Finishes, 1);
    }
}

// A caller polling PendingWorkers without a wait sees the load over only once the view heard of it.
TEST_F(ViewWaitEvents, PendingWorkersCountsTheImageChangeOfAViewWithNoWindow) {
  GOrder.Reset();
  GGoOn = true;
  auto m = std::make_unique<TQuillotView>(nullptr);
  TQuillotIO& io = *m->GetIO();
  io.AsyncMode = true;
  io.LoadFromFileAs(WriteGated(dir / "a.qgt", 64, 48), kGated);
  m->OnImageChange = [](TObject*) { ++GOrder.Changes; };
  ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }, [] { Application->ProcessMessages(); }));
  EXPECT_EQ(GOrder.Changes, 1);
}

// An image change left for a view whose window is made again, or goes, before the message loop turns still
// reaches its handler, once.
TEST_F(ViewWaitEvents, AnImageChangeOutlivesTheWindowItWasLeftFor) {
  const char* ways[] = {"view's window made again", "form's window made again", "view taken off the form"};
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(ways[way]);
    GOrder.Reset();
    GGoOn = true;
    TQuillotView* m = ShownView(*form, false, clRed);
    m->HandleNeeded();
    m->OnImageChange = [](TObject*) { ++GOrder.Changes; };
    m->SetOnFinishWork([](TObject*) { ++GOrder.Finishes; });
    TQuillotIO& io = *m->GetIO();
    io.AsyncMode = true;
    io.LoadFromFileAs(WriteGated(dir / "a.qgt", 64, 48), kGated);
    // The worker has left what it had for the view, with nothing served yet.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));
    if (way == 0)
      m->RecreateWnd();
    else if (way == 1)
      form->RecreateWnd();
    else
      m->SetParent(nullptr);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GOrder.Changes > 0 && GOrder.Finishes > 0; },
                                  [] { Application->ProcessMessages(); }));
    Pump();
    EXPECT_EQ(GOrder.Changes, 1);
    EXPECT_EQ(GOrder.Finishes, 1);
    EXPECT_TRUE(Holds(m->CurrentBitmap(), 64, 48, kNewColour));
    delete m;
  }
}

// While the GUI thread waits for a view's workers (WaitThreads, or the view going), another thread's
// Synchronize waits for the message loop; the waited worker's own is served.
TEST_F(ViewWaitEvents, AWaitServesOnlyTheSynchronizeOfTheWorkersItWaitsFor) {
  for (const bool freeView : {false, true}) {
    SCOPED_TRACE(freeView ? "view freed" : "WaitThreads");
    GHalfWritten = false;
    GGoOn = false;
    auto m = std::unique_ptr<TQuillotView>(ShownView(*form, false, clRed));
    TQuillotIO& io = *m->GetIO();
    io.AsyncMode = true;
    io.LoadFromFileAs(WriteGated(dir / "a.qgt", 64, 48), kGated);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    std::atomic<bool> foreignAsked{false}, foreignRan{false};
    std::thread foreign([&] {
      foreignAsked = true;
      TThread::Synchronize([&] { foreignRan = true; });
    });
    ASSERT_TRUE(qvtest::WaitUntil([&] { return foreignAsked.load(); }));
    // The reader goes on through its own Synchronize, served by the wait.
    GGoOnWhenServed = true;
    if (freeView)
      m.reset();
    else
      io.WaitThreads(false);
    EXPECT_TRUE(GGoOn);
    EXPECT_FALSE(foreignRan) << "another thread's handler ran inside the wait";
    ASSERT_TRUE(qvtest::WaitUntil([&] { return foreignRan.load(); }, [] { Application->ProcessMessages(); }));
    foreign.join();
  }
}

// A reader of its own that takes the resolution from the file's head, then stops where the file is cut.
constexpr TQxFileFormatId kCutDpi = 9185;
void ReadCutDpi(TStream& Stream, TQxBitmap& Bitmap, TIOParamsVals& Params, TQxProgressInfo& Progress, bool ParamsOnly) {
  int32_t head[3] = {0, 0, 0};
  Stream.ReadBuffer(head, sizeof head);
  Params.Width = head[0];
  Params.Height = head[1];
  Params.SetDpiX(head[2]);
  Params.SetDpiY(head[2]);
  if (ParamsOnly) return;
  std::vector<uint8_t> pixels(size_t(head[0]) * size_t(head[1]) * 3);
  if (Stream.Read(pixels.data(), int64_t(pixels.size())) != int64_t(pixels.size())) {
    Progress.Abort();
    return;
  }
  Bitmap.Allocate(head[0], head[1], TQxPixelFormat::qx24RGB);
  Bitmap.Fill(clGreen);
}
struct TCutDpiFormat {
  TCutDpiFormat() {
    auto e = std::make_unique<TQxFileFormatInfo>();
    e->FormatId = kCutDpi;
    e->DisplayName = "Cut resolution";
    e->ExtensionList = "QCD";
    e->ReadRoutine = ReadCutDpi;
    QxRegisterFileFormat(std::move(e));
  }
  ~TCutDpiFormat() { QxUnregisterAddedFileFormat(kCutDpi); }
};

// The layered-file reader, present while this lives.
struct TPsdReader {
  decltype(QxCodecServices.IsPsdStream) Is = QxCodecServices.IsPsdStream;
  decltype(QxCodecServices.ReadPsdStream) Read = QxCodecServices.ReadPsdStream;
  decltype(QxCodecServices.WritePsdStream) Write = QxCodecServices.WritePsdStream;
  TPsdReader() { QxRegisterPsdCodec(); }
  ~TPsdReader() {
    QxCodecServices.IsPsdStream = Is;
    QxCodecServices.ReadPsdStream = Read;
    QxCodecServices.WritePsdStream = Write;
  }
};

std::vector<char> ReadAll(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A load of a file cut after its resolution was read fails and leaves the view as it was: picture, size,
// resolution and layers; on a worker or in place, into a view on a form or on none, by every road that reads
// the resolution as it goes.
TEST_F(ViewWaitEvents, AFailedLoadLeavesTheViewsResolution) {
  GGoOn = true;
  const TPsdReader psd;
  const TCutDpiFormat own;
  // The files whole, at 150 dpi.
  const std::string layered = dir / "l.psd", plain = dir / "p.psd", ownFile = dir / "o.qcd";
  for (const bool layers : {true, false}) {
    TQuillotView* s = ShownView(*form, false, clGreen);
    if (layers) {
      s->AddLayer();
      s->CurrentBitmap()->Allocate(200, 150, TQxPixelFormat::qx24RGB);
      s->CurrentBitmap()->Fill(clGreen);
    }
    s->GetIO()->Params->SetDpiX(150);
    s->GetIO()->Params->SetDpiY(150);
    s->GetIO()->SaveToFile(layers ? layered : plain);
    ASSERT_FALSE(s->GetIO()->Aborting);
    delete s;
  }
  {
    TFileStream f(ownFile, fmCreate);
    const int32_t head[3] = {20, 10, 150};
    f.WriteBuffer(head, sizeof head);
    const std::vector<uint8_t> pixels(20 * 10 * 3, 0x55);
    f.WriteBuffer(pixels.data(), int64_t(pixels.size()));
  }
  struct TRow {
    const char* Name;
    std::string File;
    int LoadLayers;  // -1: not a layered file
    bool Stream;
  };
  const TRow rows[] = {{"layered file, layers replaced", layered, 1, false},
                       {"layered file, merged image", layered, 0, false},
                       {"layered file from a stream", layered, 1, true},
                       {"one-layer layered file", plain, 0, false},
                       {"registered reader, file", ownFile, -1, false},
                       {"registered reader, stream", ownFile, -1, true}};
  int failedRows = 0;
  for (const TRow& row : rows) {
    const std::vector<char> all = ReadAll(row.File);
    for (const int pct : {30, 60})
      for (const bool async : {false, true})
        for (const bool shown : {true, false}) {
          SCOPED_TRACE(std::string(row.Name) + ", cut at " + std::to_string(pct) + "%" + (async ? ", worker" : ", in place") +
                       (shown ? ", on a form" : ", on no form"));
          const std::string cut = dir / ("c" + std::string(row.File.substr(row.File.size() - 4)));
          {
            std::ofstream o(cut, std::ios::binary);
            o.write(all.data(), std::streamsize(all.size() * size_t(pct) / 100));
          }
          std::unique_ptr<TQuillotView> m;
          if (shown) {
            m.reset(ShownView(*form, false, clRed));
          } else {
            m = std::make_unique<TQuillotView>(nullptr);
            m->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
            m->CurrentBitmap()->Fill(clRed);
          }
          m->SetDpi(72, 72);
          const int layersBefore = int(m->LayerCount());
          TQuillotIO& io = *m->GetIO();
          io.AsyncMode = async;
          if (row.LoadLayers >= 0) {
            io.Params->PsdLoadLayers = row.LoadLayers;
            io.Params->PsdReplaceLayers = 1;
          }
          std::unique_ptr<TFileStream> in;
          if (row.Stream) {
            in = std::make_unique<TFileStream>(cut, fmOpenRead);
            io.LoadFromStream(*in);
          } else {
            io.LoadFromFile(cut);
          }
          io.WaitThreads(false);
          Pump();
          ASSERT_TRUE(io.Aborting) << "the cut file loaded";
          ++failedRows;
          EXPECT_EQ(m->DpiX(), 72);
          EXPECT_EQ(m->DpiY(), 72);
          EXPECT_TRUE(Holds(m->CurrentBitmap(), 30, 70, clRed));
          EXPECT_EQ(int(m->LayerCount()), layersBefore);
          m.reset();
          in.reset();
          Pump();
        }
  }
  EXPECT_EQ(failedRows, int(std::size(rows)) * 8);
}

// The same file whole still gives the view its resolution, in place and on a worker.
TEST_F(ViewWaitEvents, AWholeFileGivesTheViewItsResolution) {
  GGoOn = true;
  const TCutDpiFormat own;
  const std::string ownFile = dir / "o.qcd";
  {
    TFileStream f(ownFile, fmCreate);
    const int32_t head[3] = {20, 10, 150};
    f.WriteBuffer(head, sizeof head);
    const std::vector<uint8_t> pixels(20 * 10 * 3, 0x55);
    f.WriteBuffer(pixels.data(), int64_t(pixels.size()));
  }
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "worker" : "in place");
    int dpiSeenAtChange = 0;
    std::unique_ptr<TQuillotView> m(ShownView(*form, false, clRed));
    m->SetDpi(72, 72);
    m->OnImageChange = [&](TObject*) { dpiSeenAtChange = m->DpiX(); };
    TQuillotIO& io = *m->GetIO();
    io.AsyncMode = async;
    io.LoadFromFile(ownFile);
    io.WaitThreads(false);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(m->DpiX(), 150);
    EXPECT_EQ(m->DpiY(), 150);
    // The view's handlers find the resolution with the picture.
    EXPECT_EQ(dpiSeenAtChange, 150);
    EXPECT_TRUE(Holds(m->CurrentBitmap(), 20, 10, clGreen));
  }
}

}  // namespace

namespace {

// A view whose image-change handler frees it (and its component with it) while its load ends: the load goes
// no further and touches nothing of either, in place or on a worker, by the built-in and registered readers,
// from a file or a stream.
TEST_F(ViewWaitEvents, AnImageChangeHandlerMayFreeItsView) {
  GGoOn = true;
  const TCutDpiFormat own;
  const std::string png = dir / "p.png", ownFile = dir / "o.qcd";
  {
    TQuillotView* s = ShownView(*form, false, clGreen);
    s->GetIO()->SaveToFile(png);
    ASSERT_FALSE(s->GetIO()->Aborting);
    delete s;
    TFileStream f(ownFile, fmCreate);
    const int32_t head[3] = {20, 10, 150};
    f.WriteBuffer(head, sizeof head);
    const std::vector<uint8_t> pixels(20 * 10 * 3, 0x55);
    f.WriteBuffer(pixels.data(), int64_t(pixels.size()));
  }
  for (const std::string& file : {png, ownFile})
    for (const bool stream : {false, true})
      for (const bool async : {false, true})
        for (const bool shown : {true, false}) {
          SCOPED_TRACE(file.substr(file.size() - 3) + (stream ? ", stream" : ", file") +
                       (async ? ", worker" : ", in place") + (shown ? ", on a form" : ", on no form"));
          TQuillotView* m = shown ? ShownView(*form, false, clRed) : new TQuillotView(nullptr);
          bool freed = false;
          int finishes = 0;
          m->OnImageChange = [&](TObject*) {
            if (freed) return;
            freed = true;
            delete m;
          };
          TQuillotIO& io = *m->GetIO();
          io.OnFinishWork = [&](TObject*) { ++finishes; };
          io.AsyncMode = async;
          std::unique_ptr<TFileStream> in;
          if (stream) {
            in = std::make_unique<TFileStream>(file, fmOpenRead);
            if (file == ownFile)
              io.LoadFromStreamAs(*in, kCutDpi);
            else
              io.LoadFromStream(*in);
          } else {
            io.LoadFromFile(file);
          }
          // On a worker the change comes inside the wait, which the freed component leaves at once.
          if (async && !freed) io.WaitThreads(false);
          for (int i = 0; i < 200 && !freed; ++i) Pump(1);
          EXPECT_TRUE(freed) << "no image change came";
          if (!freed) delete m;
          EXPECT_EQ(finishes, 0) << "a freed component told of its finish";
          in.reset();
          Pump();
        }
}

}  // namespace
