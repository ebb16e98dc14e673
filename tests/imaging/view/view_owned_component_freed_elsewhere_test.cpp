// A component freed on another thread than the GUI's while things it is tied to change on the GUI thread.
// - It has an owner (a form, the view whose own component it is, a multi-picture view beside its readers):
//   it leaves the owner's list there, never walking the list or telling the siblings on its own thread,
//   while the GUI inserts and removes siblings or waits for the very thread that frees it.
// - It is attached to a view that the GUI frees meanwhile, either going first: neither reaches the other half
//   freed.
// Each row runs in a child process; the thread sanitizer fails it on a race, a plain build on a component
// touched after it went, and a deadline on a wait that is never served.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/quillot_io.h"
#include "imaging/view/mview.h"
#include "platform/base/threads.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

enum class TOwnerIs { Form, ViewsOwn, MultiView };
const char* const kOwnerIs[] = {"Form", "ViewsOwn", "MultiView"};
enum class TFreedBy { WorkersHandler, ServedCall, CallersThread };
const char* const kFreedBy[] = {"WorkersHandler", "ServedCall", "CallersThread"};
// What the GUI thread does meanwhile.
enum class TGuiDoes { ChangesSiblings, WaitsForTheFreeingThread };
const char* const kGuiDoes[] = {"ChangesSiblings", "WaitsForTheFreeingThread"};

// A caller's thread the GUI can wait for the way it waits for threads (serving their calls meanwhile).
class TFreeingThread : public TThread {
 public:
  explicit TFreeingThread(TQuillotIO* IO) : TThread(true), FIO(IO) {}

 protected:
  void Execute() override { delete FIO; }

 private:
  TQuillotIO* FIO;
};

class OwnedComponentFreedElsewhere : public ::testing::TestWithParam<std::tuple<TOwnerIs, TFreedBy, TGuiDoes>> {};

TEST_P(OwnedComponentFreedElsewhere, LeavesItsOwnerOnTheGuiThread) {
  const auto [owner_is, by, does] = GetParam();
  if (owner_is == TOwnerIs::ViewsOwn && by == TFreedBy::WorkersHandler && does == TGuiDoes::WaitsForTheFreeingThread)
    GTEST_SKIP() << "open: the view waits on its own component directly (not through its registration), and the "
                    "component's worker frees it during that wait";
  ExpectReturnsInChild(
      [owner_is, by, does] {
        ScopedTempDir dir;
        const std::string file = dir / "big.png";
        TQuillotIO(MakeRGB(600, 400).get()).SaveToFile(file);
        auto view = MakeView(30, 70, 100, 100);
        auto form = std::make_unique<TForm>(nullptr);
        auto mview = std::make_unique<TQuillotMView>(nullptr);
        TComponent* owner = owner_is == TOwnerIs::Form ? static_cast<TComponent*>(form.get())
                            : owner_is == TOwnerIs::ViewsOwn ? static_cast<TComponent*>(view.get())
                                                              : static_cast<TComponent*>(mview.get());
        const int32_t owned = owner->ComponentCount();
        const int32_t registered = view->BitmapChangeCallbackCount();
        for (int round = 0; round < 8; ++round) {
          // The view makes its own component anew once the last one has gone (it heard it go).
          TQuillotIO* io = owner_is == TOwnerIs::ViewsOwn ? view->GetIO() : new TQuillotIO(owner);
          io->SetAttachedQuillot(view.get());
          std::atomic<bool> once{false}, freed{false};
          std::unique_ptr<TFreeingThread> caller;
          if (by == TFreedBy::CallersThread) {
            caller = std::make_unique<TFreeingThread>(io);
            caller->OnTerminate = [&freed](TThread*) { freed = true; };
            caller->Start();
          } else {
            io->AsyncMode = true;
            io->OnProgress = [io, by, &once, &freed](TObject*, int32_t) {
              if (TThread::IsMainThread() || once.exchange(true)) return;
              if (by == TFreedBy::WorkersHandler) delete io;
              else TThread::Synchronize([io] { delete io; });
              freed = true;
            };
            io->LoadFromFile(file);
          }
          if (does == TGuiDoes::WaitsForTheFreeingThread) {
            // The view replaces its picture only once the component's loads have ended; a caller's thread is
            // waited for as any thread is.
            if (caller) caller->WaitFor();
            else view->RemoveLayer(view->AddLayer());
          }
          for (int after = 0; after < 50; after += freed ? 1 : 0) {
            auto* sibling = new TComponent(owner);
            (void)owner->ComponentCount();
            delete sibling;
            Application->ProcessMessages();
          }
          if (caller) caller->WaitFor();
          EXPECT_EQ(owner->ComponentCount(), owned) << "round " << round;
          EXPECT_EQ(view->BitmapChangeCallbackCount(), registered) << "round " << round;
        }
      },
      std::string(kOwnerIs[int(owner_is)]) + " " + kFreedBy[int(by)] + " " + kGuiDoes[int(does)]);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OwnedComponentFreedElsewhere,
    ::testing::Combine(::testing::Values(TOwnerIs::Form, TOwnerIs::ViewsOwn, TOwnerIs::MultiView),
                       ::testing::Values(TFreedBy::WorkersHandler, TFreedBy::ServedCall, TFreedBy::CallersThread),
                       ::testing::Values(TGuiDoes::ChangesSiblings, TGuiDoes::WaitsForTheFreeingThread)),
    [](const ::testing::TestParamInfo<std::tuple<TOwnerIs, TFreedBy, TGuiDoes>>& I) {
      return std::string(kOwnerIs[int(std::get<0>(I.param))]) + "_" + kFreedBy[int(std::get<1>(I.param))] + "_" +
             kGuiDoes[int(std::get<2>(I.param))];
    });

// Which of the two starts going first: the view (the component is freed while the view tells its components
// it goes), the component (the view is freed while the component leaves it), or both at one signal.
enum class TFirst { View, Component, Together };
const char* const kFirst[] = {"ViewFirst", "ComponentFirst", "Together"};

class ComponentAndViewGoTogether : public ::testing::TestWithParam<TFirst> {};

TEST_P(ComponentAndViewGoTogether, NeitherReachesTheOtherHalfFreed) {
  const TFirst first = GetParam();
  ExpectReturnsInChild(
      [first] {
        for (int round = 0; round < 20; ++round) {
          auto view = MakeView(30, 70, 100, 100);
          std::atomic<bool> go{false}, started{false};
          // Told before the component (registered first): the view is going from here on.
          void* watch = view->AddBitmapChangeCallback(
              [&](void*, TQxView*, bool Destroying) {
                if (!Destroying || first != TFirst::View) return;
                go = true;
                while (!started) std::this_thread::yield();
              },
              nullptr);
          (void)watch;
          auto* io = new TQuillotIO(static_cast<TComponent*>(nullptr));
          io->SetAttachedQuillot(view.get());
          std::thread caller([io, &go, &started] {
            while (!go) std::this_thread::yield();
            started = true;
            delete io;
          });
          if (first != TFirst::View) go = true;
          if (first == TFirst::Component)
            while (!started) std::this_thread::yield();
          view.reset();
          caller.join();
        }
      },
      kFirst[int(first)]);
}

INSTANTIATE_TEST_SUITE_P(Rows, ComponentAndViewGoTogether,
                         ::testing::Values(TFirst::View, TFirst::Component, TFirst::Together),
                         [](const ::testing::TestParamInfo<TFirst>& I) { return std::string(kFirst[int(I.param)]); });

}  // namespace
