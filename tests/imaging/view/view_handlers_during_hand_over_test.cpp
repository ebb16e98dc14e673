// A caller's handler that runs while a load is handed over into a view (the platform bitmap's change handler,
// the component's progress handler) and hands its news to the GUI thread (Synchronize, Queue) while the GUI
// thread reads the view's size, asks a getter or updates the view: nothing waits for good, the handlers still
// hear of every hand-over, and the view ends with the last file's picture.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gated_load_fixture.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/change_defer.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

using ViewHandlersDuringHandOver = GatedLoadTest;
[[maybe_unused]] auto* kUnusedHolds = &Holds;
[[maybe_unused]] auto* kUnusedWriteGated = &WriteGated;

// Ends the test program with the row's name when it is still running after a deadline only a hang reaches:
// a deadlock between a worker and the GUI thread cannot be undone from inside.
class THangWatch {
 public:
  explicit THangWatch(std::string What) {
    FDog = std::async(std::launch::async, [f = FDone.get_future(), What] {
      if (f.wait_for(qvtest::kHangDeadline) == std::future_status::ready) return;
      std::fprintf(stderr, "hang: %s\n", What.c_str());
      std::abort();
    });
  }
  ~THangWatch() { FDone.set_value(); }

 private:
  std::promise<void> FDone;
  std::future<void> FDog;
};

enum class THandler { BitmapChange, Progress };
enum class TReply { Synchronize, Queue, Nothing };
enum class TGuiAsk { Width, IsImageEmpty, UpdateView };

TEST_F(ViewHandlersDuringHandOver, NoCallersHandlerRunsUnderTheHandOversLocks) {
  // Sizes that change every load, so that each hand-over re-lays the platform bitmap.
  const std::vector<std::pair<int32_t, int32_t>> sizes{{640, 480}, {333, 700}, {801, 257}};
  std::vector<std::string> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    files.push_back(dir / ("h" + std::to_string(i) + ".png"));
    TQuillotIO(qvio::MakeRGB(sizes[i].first, sizes[i].second).get()).SaveToFile(files.back());
  }
  std::vector<uint8_t> expected;
  {
    TQxBitmap b;
    TQuillotIO io(&b);
    io.LoadFromFile(files.back());
    expected = qvio::RgbOf(b);
  }
  constexpr int kLoads = 6;
  const char* const handlerNames[] = {"the platform bitmap's OnChange",
                                      "the component's OnProgress (a view on no window)"};
  const char* const replyNames[] = {"Synchronize", "Queue", "nothing"};
  const char* const askNames[] = {"CurrentBitmap()->Width()", "IsImageEmpty()", "UpdateView()"};
  for (const bool platform : {true, false})
    for (const THandler handler : {THandler::BitmapChange, THandler::Progress})
      for (const TReply reply : {TReply::Synchronize, TReply::Queue, TReply::Nothing})
        for (const TGuiAsk ask : {TGuiAsk::Width, TGuiAsk::IsImageEmpty, TGuiAsk::UpdateView}) {
          // Memory storage has no platform bitmap to listen to (the view hands none out).
          if (!platform && handler == THandler::BitmapChange) continue;
          const std::string row = std::string(handlerNames[int(handler)]) + " replying by " +
                                  replyNames[int(reply)] + ", the GUI thread asking " + askNames[int(ask)] + ", " +
                                  (platform ? "platform storage" : "memory storage");
          SCOPED_TRACE(row);
          const THangWatch watch(row);
          // A view on a window hears the component's progress on the GUI thread: the progress rows use one on
          // none, whose handler runs on the worker.
          std::unique_ptr<TQuillotView> v(handler == THandler::Progress ? new TQuillotView(nullptr)
                                                                        : ShownView(*form, platform, clBlue));
          v->SetLegacyBitmap(platform);
          {
            const TQxPictureHold picture(*v);
            if (!platform) v->CurrentBitmap()->SetLocation(TQxLocation::qxMemory);
            v->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
            v->CurrentBitmap()->Fill(clBlue);
          }
          v->UpdateView();
          std::atomic<int> heardOnWorker{0}, served{0};
          const std::function<void()> hear = [&] {
            if (TThread::IsMainThread()) return;
            ++heardOnWorker;
            if (reply == TReply::Synchronize) TThread::Synchronize([&] { ++served; });
            if (reply == TReply::Queue) Application->Queue([&] { ++served; });
          };
          TQuillotIO& io = *v->GetIO();
          io.AsyncMode = true;
          if (handler == THandler::BitmapChange)
            v->GetTBitmap()->OnChange = [&](TGraphic*) { hear(); };
          else
            io.OnProgress = [&](TObject*, int32_t) { hear(); };
          for (int k = 0; k < kLoads; ++k) io.LoadFromFile(files[size_t(k % 2 ? 1 : 0)]);
          io.LoadFromFile(files.back());
          int64_t asked = 0;
          while (io.PendingWorkers() > 0) {
            switch (ask) {
              case TGuiAsk::Width: asked += v->CurrentBitmap()->Width(); break;
              case TGuiAsk::IsImageEmpty: asked += v->IsImageEmpty(); break;
              case TGuiAsk::UpdateView: v->UpdateView(); break;
            }
            Application->ProcessMessages();
          }
          io.WaitThreads(false);
          Application->ProcessMessages();
          if (handler == THandler::BitmapChange) v->GetTBitmap()->OnChange = nullptr;
          io.OnProgress = nullptr;
          EXPECT_FALSE(io.Aborting);
          // Every platform bitmap hand-over is heard, on the worker that made it.
          EXPECT_GE(heardOnWorker.load(), handler == THandler::BitmapChange ? kLoads + 1 : 1) << asked;
          if (reply != TReply::Nothing) {
            EXPECT_EQ(served.load(), heardOnWorker.load());
          }
          EXPECT_EQ(v->CurrentBitmap()->Width(), sizes.back().first);
          EXPECT_TRUE(qvio::RgbOf(*v->CurrentBitmap()) == expected);
        }
}

enum class TFree { LegacyOff, NewPicture, LayersLoad };
enum class TLate { Reads, SynchronizesThenReads, QueuesThenReads };

// The GUI thread frees or replaces the view's platform bitmap while a handler told of a hand-over after the
// locks are let go still runs on the worker with it as Sender: the handler reads a live bitmap (the sanitizer
// build sees any read of a freed one), nothing waits for good, and every handler is heard.
TEST_F(ViewHandlersDuringHandOver, TheGuiFreesTheBitmapWhileALateHandlerRuns) {
  const std::string f1 = dir / "f1.png", f2 = dir / "f2.png", layers = dir / "l.qxl";
  TQuillotIO(qvio::MakeRGB(640, 480).get()).SaveToFile(f1);
  TQuillotIO(qvio::MakeRGB(333, 700).get()).SaveToFile(f2);
  {
    std::unique_ptr<TQuillotView> source(ShownView(*form, false, clGreen));
    source->AddLayer();
    source->SaveLayersToFile(layers, -1);
  }
  const char* const freeNames[] = {"SetLegacyBitmap(false)", "FreeImage and a new picture under the picture hold",
                                   "a layers load"};
  const char* const lateNames[] = {"reads its Sender", "Synchronizes, then reads", "Queues, then reads"};
  for (const TFree road : {TFree::LegacyOff, TFree::NewPicture, TFree::LayersLoad})
    for (const TLate late : {TLate::Reads, TLate::SynchronizesThenReads, TLate::QueuesThenReads}) {
      const std::string row = std::string(freeNames[int(road)]) + " while a late handler " + lateNames[int(late)];
      SCOPED_TRACE(row);
      const THangWatch watch(row);
      std::unique_ptr<TQuillotView> v(ShownView(*form, true, clBlue));
      // A layers load on the GUI thread ends the loads first: its handler cannot be held up for the free.
      const bool handlerWaitsForTheFree = road != TFree::LayersLoad;
      std::atomic<bool> inHandler{false}, freed{false};
      std::atomic<int> heard{0}, served{0}, queued{0};
      std::atomic<int64_t> read{0};
      v->GetTBitmap()->OnChange = [&](TGraphic* Sender) {
        if (TThread::IsMainThread()) return;
        ++heard;
        if (handlerWaitsForTheFree && !freed.load()) {
          inHandler = true;
          while (!freed.load()) std::this_thread::yield();
        }
        if (late == TLate::SynchronizesThenReads) TThread::Synchronize([&] { ++served; });
        if (late == TLate::QueuesThenReads) {
          ++queued;
          Application->Queue([&] { ++served; });
        }
        auto* b = static_cast<TBitmap*>(Sender);
        read += b->Width() + b->Height() + int(b->PixelFormat());
      };
      TQuillotIO& io = *v->GetIO();
      io.AsyncMode = true;
      for (int k = 0; k < 4; ++k) io.LoadFromFile(k % 2 ? f1 : f2);
      while (io.PendingWorkers() > 0) {
        if (!freed && (inHandler || !handlerWaitsForTheFree)) {
          switch (road) {
            case TFree::LegacyOff: v->SetLegacyBitmap(false); break;
            case TFree::NewPicture: {
              const TQxPictureHold picture(*v);
              v->CurrentBitmap()->FreeImage(true);
              v->CurrentBitmap()->Allocate(20, 10, TQxPixelFormat::qx24RGB);
              break;
            }
            case TFree::LayersLoad: v->LoadLayersFromFile(layers); break;
          }
          freed = true;
        }
        Application->ProcessMessages();
      }
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_FALSE(io.Aborting);
      EXPECT_TRUE(freed.load());
      EXPECT_GE(heard.load(), 1);
      if (late == TLate::SynchronizesThenReads) {
        EXPECT_EQ(served.load(), heard.load());
      }
      if (late == TLate::QueuesThenReads) {
        EXPECT_EQ(served.load(), queued.load());
      }
    }
}

// A caller's own platform bitmap deleted on the GUI thread while its handler, told late on a worker, waits in
// Synchronize for the GUI thread: the delete waits for the handler and runs its call meanwhile; nothing waits
// for good, and the handler reads a live bitmap.
TEST_F(ViewHandlersDuringHandOver, ACallersBitmapDeletedWhileItsLateHandlerSynchronizes) {
  const THangWatch watch("a bitmap deleted while its late handler synchronizes");
  auto* bitmap = new TBitmap(2, 2);
  std::atomic<bool> inHandler{false}, deleting{false}, served{false}, handlerDone{false};
  std::atomic<int32_t> readWidth{0};
  bitmap->OnChange = [&](TGraphic* Sender) {
    if (TThread::IsMainThread()) return;
    inHandler = true;
    while (!deleting.load()) std::this_thread::yield();
    TThread::Synchronize([&] { served = true; });
    readWidth = static_cast<TBitmap*>(Sender)->Width();
    handlerDone = true;
  };
  std::thread worker([&] {
    const TBitmapChangesHeld span;
    bitmap->SetSize(4, 4);
  });
  ASSERT_TRUE(qvtest::WaitUntil([&] { return inHandler.load(); }));
  deleting = true;
  delete bitmap;
  EXPECT_TRUE(handlerDone.load());  // the delete waited for the handler
  worker.join();
  EXPECT_TRUE(served.load());
  EXPECT_EQ(readWidth.load(), 4);
}

}  // namespace
