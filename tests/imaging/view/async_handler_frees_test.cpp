// A handler that runs on an I/O worker and frees what the work belongs to: the component, the caller's bitmap
// with it, or the view on no window. Each row runs in a child process, where a hang ends at a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/quillot_io.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

enum class TRoad { BitmapLoad, BitmapSave, ViewLoad, ViewSave };
// When the handler frees: the first progress call, one between 0 and 100, the one at 100, the finish event.
enum class TWhen { FirstProgress, MidProgress, FullProgress, Finish };
// What it frees: the component; the component and then the caller's bitmap; the view, whose own component
// does the work; the view, with a component of the caller's attached to it.
enum class TFrees { Component, ComponentAndBitmap, ViewWithItsComponent, ViewOnly };

struct TRow {
  TRoad Road;
  TWhen When;
  TFrees Frees;
};

std::string NameOf(const TRow& R) {
  const char* road[] = {"BitmapLoad", "BitmapSave", "ViewLoad", "ViewSave"};
  const char* when[] = {"FirstProgress", "MidProgress", "FullProgress", "Finish"};
  const char* frees[] = {"Component", "ComponentAndBitmap", "ViewWithItsComponent", "ViewOnly"};
  return std::string(road[int(R.Road)]) + "_" + when[int(R.When)] + "_" + frees[int(R.Frees)];
}

// Set on the worker thread that ran the handler, as that thread ends: the work has unwound by then.
std::atomic<bool> GWorkerEnded{false};
struct TThreadEnd {
  ~TThreadEnd() { GWorkerEnded = true; }
};
thread_local TThreadEnd tlThreadEnd;

class AsyncHandlerFrees : public ::testing::TestWithParam<TRow> {};

TEST_P(AsyncHandlerFrees, TheWorkEndsAndNothingIsHeardOfItAgain) {
  const TRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir d;
        const std::string source = d / "a.png";
        TQuillotIO(MakeRGB(300, 200).get()).SaveToFile(source);
        const bool viewRoad = row.Road == TRoad::ViewLoad || row.Road == TRoad::ViewSave;
        const bool load = row.Road == TRoad::BitmapLoad || row.Road == TRoad::ViewLoad;
        auto* bitmap = new TQxBitmap();
        if (!load) bitmap->AssignFrom(MakeRGB(300, 200).get());
        TQuillotView* view = nullptr;
        TQuillotIO* io;
        if (viewRoad) {
          view = MakeView(300, 200, 100, 100).release();
          if (!load) view->CurrentBitmap()->AssignFrom(bitmap);
          if (row.Frees == TFrees::ViewWithItsComponent) {
            io = view->GetIO();
          } else {
            io = new TQuillotIO(static_cast<TComponent*>(nullptr));
            io->SetAttachedQuillot(view);
          }
        } else {
          io = new TQuillotIO(bitmap);
        }
        io->AsyncMode = true;
        // Freeing: the component's going may still end the queued call, whose events then come in it.
        std::atomic<bool> freeing{false}, freed{false}, freedOnWorker{false}, asked{false};
        std::atomic<int> heardAfter{0};
        const std::thread::id main = std::this_thread::get_id();
        auto free = [&] {
          // Both calls are asked first: the second waits its turn behind this one.
          qvtest::WaitUntil([&] { return asked.load(); });
          freeing = true;
          freedOnWorker = std::this_thread::get_id() != main;
          if (freedOnWorker) (void)&tlThreadEnd;  // its end is the worker's end
          switch (row.Frees) {
            case TFrees::Component:
              delete io;
              break;
            case TFrees::ComponentAndBitmap:
              delete io;
              delete bitmap;
              bitmap = nullptr;
              break;
            case TFrees::ViewWithItsComponent:
            case TFrees::ViewOnly:
              delete view;
              view = nullptr;
              break;
          }
          freed = true;
        };
        io->OnProgress = [&](TObject*, int32_t Per) {
          if (freeing) {
            if (freed) ++heardAfter;
            return;
          }
          static std::atomic<bool> first{true};
          const bool isFirst = first.exchange(false);
          if ((row.When == TWhen::FirstProgress && isFirst) ||
              (row.When == TWhen::MidProgress && Per > 0 && Per < 100) ||
              (row.When == TWhen::FullProgress && Per == 100))
            free();
        };
        io->OnFinishWork = [&](TObject*) {
          if (freeing) {
            if (freed) ++heardAfter;
          } else if (row.When == TWhen::Finish) {
            free();
          }
        };
        // A second call waits its turn behind the one whose handler frees.
        for (int i = 0; i < 2; ++i) {
          if (load) {
            io->LoadFromFile(source);
          } else {
            io->SaveToFile(d / ("out" + std::to_string(i) + ".png"));
          }
        }
        asked = true;
        ASSERT_TRUE(qvtest::WaitUntil([&] { return freed.load(); }, [] { Application->ProcessMessages(); }));
        if (freedOnWorker) {
          ASSERT_TRUE(qvtest::WaitUntil([] { return GWorkerEnded.load(); }));
        }
        // What either worker put aside for the view's thread finds the component gone.
        Application->ProcessMessages();
        // What was not freed stays whole and usable.
        if (row.Frees != TFrees::ViewOnly) {
          EXPECT_EQ(heardAfter, 0);
        } else {
          EXPECT_EQ(io->AttachedQuillot(), nullptr);
          io->WaitThreads(false);
          delete io;
        }
        if (view) {
          EXPECT_EQ(view->CurrentBitmap()->Width(), 300);
          delete view;
        }
        delete bitmap;
      },
      NameOf(row));
}

std::vector<TRow> AllRows() {
  std::vector<TRow> rows;
  for (TRoad road : {TRoad::BitmapLoad, TRoad::BitmapSave, TRoad::ViewLoad, TRoad::ViewSave})
    for (TWhen when : {TWhen::FirstProgress, TWhen::MidProgress, TWhen::FullProgress, TWhen::Finish}) {
      const bool viewRoad = road == TRoad::ViewLoad || road == TRoad::ViewSave;
      for (TFrees frees : viewRoad ? std::vector<TFrees>{TFrees::Component, TFrees::ViewWithItsComponent, TFrees::ViewOnly}
                                   : std::vector<TFrees>{TFrees::Component, TFrees::ComponentAndBitmap})
        rows.push_back({road, when, frees});
    }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, AsyncHandlerFrees, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<TRow>& I) { return NameOf(I.param); });

// The handler frees the component in the second call, once the first call has ended; on a view on no window
// the first call's finish was put aside and is served on the view's thread meanwhile. Its handler there either
// waits for the workers (the second call runs inside that wait) or returns at once, the second call then
// starting as the serve ends: that order is a race, so the row makes many tries.
enum class TFirstFinish { Waits, Returns };

struct TSecondRow {
  TRoad Road;
  TWhen When;
  TFirstFinish First;
};

std::string NameOf(const TSecondRow& R) {
  const char* road[] = {"BitmapLoad", "BitmapSave", "ViewLoad", "ViewSave"};
  const char* when[] = {"FirstProgress", "MidProgress", "FullProgress", "Finish"};
  const char* first[] = {"FirstFinishWaits", "FirstFinishReturns"};
  return std::string(road[int(R.Road)]) + "_" + when[int(R.When)] + "_" + first[int(R.First)];
}

class AsyncHandlerFreesInSecondCall : public ::testing::TestWithParam<TSecondRow> {};

TEST_P(AsyncHandlerFreesInSecondCall, TheWorkEndsAndNothingIsHeardOfItAgain) {
  const TSecondRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir d;
        const std::string source = d / "a.png";
        TQuillotIO(MakeRGB(300, 200).get()).SaveToFile(source);
        const bool viewRoad = row.Road == TRoad::ViewLoad || row.Road == TRoad::ViewSave;
        const bool load = row.Road == TRoad::BitmapLoad || row.Road == TRoad::ViewLoad;
        const int tries = row.First == TFirstFinish::Returns ? 100 : 1;
        for (int t = 0; t < tries && !::testing::Test::HasFailure(); ++t) {
          auto bitmap = std::make_unique<TQxBitmap>();
          if (!load) bitmap->AssignFrom(MakeRGB(300, 200).get());
          std::unique_ptr<TQuillotView> view;
          TQuillotIO* io;
          if (viewRoad) {
            view = MakeView(300, 200, 100, 100);
            if (!load) view->CurrentBitmap()->AssignFrom(bitmap.get());
            io = new TQuillotIO(static_cast<TComponent*>(nullptr));
            io->SetAttachedQuillot(view.get());
          } else {
            io = new TQuillotIO(bitmap.get());
          }
          io->AsyncMode = true;
          GWorkerEnded = false;
          std::atomic<bool> firstEnded{false}, freeing{false}, freed{false}, freedOnWorker{false};
          std::atomic<int> heardAfter{0};
          const std::thread::id main = std::this_thread::get_id();
          auto free = [&] {
            freeing = true;
            freedOnWorker = std::this_thread::get_id() != main;
            if (freedOnWorker) (void)&tlThreadEnd;
            delete io;
            freed = true;
          };
          io->OnProgress = [&](TObject*, int32_t Per) {
            if (freeing) {
              if (freed) ++heardAfter;
              return;
            }
            if (!firstEnded) return;  // the first call's
            if ((row.When == TWhen::FirstProgress) || (row.When == TWhen::MidProgress && Per > 0 && Per < 100) ||
                (row.When == TWhen::FullProgress && Per == 100))
              free();
          };
          io->OnFinishWork = [&](TObject*) {
            if (freeing) {
              if (freed) ++heardAfter;
            } else if (!firstEnded) {
              firstEnded = true;
              // Nothing of the component is touched after the wait: the second call may have freed it.
              if (row.First == TFirstFinish::Waits) io->WaitThreads(false);
            } else if (row.When == TWhen::Finish) {
              free();
            }
          };
          for (int i = 0; i < 2; ++i) {
            if (load) {
              io->LoadFromFile(source);
            } else {
              io->SaveToFile(d / ("out" + std::to_string(i) + ".png"));
            }
          }
          ASSERT_TRUE(qvtest::WaitUntil([&] { return freed.load(); }, [] { Application->ProcessMessages(); }));
          if (freedOnWorker) {
            ASSERT_TRUE(qvtest::WaitUntil([] { return GWorkerEnded.load(); }));
          }
          Application->ProcessMessages();
          EXPECT_EQ(heardAfter, 0);
          if (view) {
            EXPECT_EQ(view->CurrentBitmap()->Width(), 300);
          }
        }
      },
      NameOf(row));
}

std::vector<TSecondRow> SecondCallRows() {
  std::vector<TSecondRow> rows;
  for (TRoad road : {TRoad::BitmapLoad, TRoad::BitmapSave, TRoad::ViewLoad, TRoad::ViewSave})
    for (TWhen when : {TWhen::FirstProgress, TWhen::MidProgress, TWhen::FullProgress, TWhen::Finish}) {
      // A caller's bitmap has its finish on the worker: nothing is put aside to wait inside.
      const bool viewRoad = road == TRoad::ViewLoad || road == TRoad::ViewSave;
      if (viewRoad) rows.push_back({road, when, TFirstFinish::Waits});
      rows.push_back({road, when, TFirstFinish::Returns});
    }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, AsyncHandlerFreesInSecondCall, ::testing::ValuesIn(SecondCallRows()),
                         [](const ::testing::TestParamInfo<TSecondRow>& I) { return NameOf(I.param); });

}  // namespace
