// A component freed on another thread than the GUI's while things it is tied to change on the GUI thread.
// - It has an owner (a form, the view whose own component it is, a multi-picture view beside its readers, a
//   plain component): it leaves the owner's list without walking it or telling the siblings on its own thread,
//   and without waiting for the GUI, which may be inserting and removing siblings, waiting for the very thread
//   that frees it (served or plainly joined), waiting in another component, or freeing the owner.
// - It is attached to a view that the GUI frees meanwhile, either going first: neither reaches the other half
//   freed.
// Each row runs in a child process; the thread sanitizer fails it on a race, a plain build on a component
// touched after it went or freed twice, and a deadline on a wait that never ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/io/quillot_io.h"
#include "imaging/view/mview.h"
#include "platform/base/threads.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

enum class TOwnerIs { Form, ViewsOwn, MultiView, PlainComponent };
const char* const kOwnerIs[] = {"Form", "ViewsOwn", "MultiView", "PlainComponent"};
// The thread that frees it: the component's own worker (in a handler), the GUI called from there, a thread the
// GUI waits for serving it, a std::thread the GUI joins, a std::async whose result the GUI gets.
enum class TFreedBy { WorkersHandler, ServedCall, CallersThread, JoinedStdThread, AsyncGet };
const char* const kFreedBy[] = {"WorkersHandler", "ServedCall", "CallersThread", "JoinedStdThread", "AsyncGet"};
// What the GUI thread does meanwhile.
enum class TGuiDoes { ChangesSiblings, WaitsForTheFreeingThread, FreesTheOwner, WaitsInAnotherComponent };
const char* const kGuiDoes[] = {"ChangesSiblings", "WaitsForTheFreeingThread", "FreesTheOwner",
                                "WaitsInAnotherComponent"};
using TRow = std::tuple<TOwnerIs, TFreedBy, TGuiDoes>;

// A caller's thread the GUI can wait for the way it waits for threads (serving their calls meanwhile).
class TFreeingThread : public TThread {
 public:
  TFreeingThread(TQuillotIO* IO, std::atomic<bool>& Freed) : TThread(true), FIO(IO), FFreed(Freed) {}

 protected:
  void Execute() override {
    delete FIO;
    FFreed = true;
  }

 private:
  TQuillotIO* FIO;
  std::atomic<bool>& FFreed;
};

std::vector<TRow> Rows() {
  using O = TOwnerIs;
  using B = TFreedBy;
  using G = TGuiDoes;
  std::vector<TRow> rows;
  for (O o : {O::Form, O::ViewsOwn, O::MultiView})
    for (B b : {B::WorkersHandler, B::ServedCall, B::CallersThread})
      for (G g : {G::ChangesSiblings, G::WaitsForTheFreeingThread}) rows.emplace_back(o, b, g);
  // Joined without being served (a pool's threads, a future): the free must not wait for the GUI.
  for (O o : {O::Form, O::ViewsOwn, O::MultiView, O::PlainComponent})
    for (B b : {B::JoinedStdThread, B::AsyncGet}) rows.emplace_back(o, b, G::WaitsForTheFreeingThread);
  // The owner goes on the GUI while the free is under way: the component is freed once.
  for (O o : {O::Form, O::ViewsOwn, O::MultiView, O::PlainComponent})
    for (B b : {B::WorkersHandler, B::CallersThread, B::JoinedStdThread}) rows.emplace_back(o, b, G::FreesTheOwner);
  // Another component's wait serves only that component's workers; its worker waits for the free here.
  for (O o : {O::Form, O::ViewsOwn, O::PlainComponent})
    for (B b : {B::WorkersHandler, B::CallersThread, B::JoinedStdThread})
      rows.emplace_back(o, b, G::WaitsInAnotherComponent);
  return rows;
}

class OwnedComponentFreedElsewhere : public ::testing::TestWithParam<TRow> {};

TEST_P(OwnedComponentFreedElsewhere, LeavesItsOwnerWithoutWaitingForTheGui) {
  const auto [owner_is, by, does] = GetParam();
  ExpectReturnsInChild(
      [owner_is, by, does] {
        ScopedTempDir dir;
        const std::string file = dir / "big.png";
        TQuillotIO(MakeRGB(600, 400).get()).SaveToFile(file);
        std::unique_ptr<TQuillotView> view;
        std::unique_ptr<TComponent> separate;
        auto owner = [&]() -> TComponent* { return owner_is == TOwnerIs::ViewsOwn ? view.get() : separate.get(); };
        int32_t owned = 0, registered = 0;
        auto make = [&] {
          view = MakeView(30, 70, 100, 100);
          if (owner_is == TOwnerIs::Form) separate = std::make_unique<TForm>(nullptr);
          else if (owner_is == TOwnerIs::MultiView) separate = std::make_unique<TQuillotMView>(nullptr);
          else if (owner_is == TOwnerIs::PlainComponent) separate = std::make_unique<TComponent>(nullptr);
          owned = owner()->ComponentCount();
          registered = view->BitmapChangeCallbackCount();
        };
        make();
        for (int round = 0; round < 8; ++round) {
          if (does == TGuiDoes::FreesTheOwner && round > 0) make();
          // The view makes its own component anew once the last one has gone.
          TQuillotIO* io = owner_is == TOwnerIs::ViewsOwn ? view->GetIO() : new TQuillotIO(owner());
          io->SetAttachedQuillot(view.get());
          std::atomic<bool> once{false}, freed{false};
          // The component whose wait the GUI is in: its worker goes on only once the free has returned.
          std::unique_ptr<TQxBitmap> otherPicture;
          std::unique_ptr<TQuillotIO> other;
          if (does == TGuiDoes::WaitsInAnotherComponent) {
            otherPicture = MakeRGB(10, 10);
            other = std::make_unique<TQuillotIO>(otherPicture.get());
            other->AsyncMode = true;
            other->OnProgress = [&freed](TObject*, int32_t) {
              if (!TThread::IsMainThread())
                while (!freed) std::this_thread::yield();
            };
            other->LoadFromFile(file);
          }
          std::unique_ptr<TFreeingThread> caller;
          std::thread plain;
          std::future<void> later;
          const auto free = [io, &freed] {
            delete io;
            freed = true;
          };
          if (by == TFreedBy::CallersThread) {
            caller = std::make_unique<TFreeingThread>(io, freed);
            caller->Start();
          } else if (by == TFreedBy::JoinedStdThread) {
            plain = std::thread(free);
          } else if (by == TFreedBy::AsyncGet) {
            later = std::async(std::launch::async, free);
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
          const auto joinFreeing = [&] {
            if (caller) caller->WaitFor();
            if (plain.joinable()) plain.join();
            if (later.valid()) later.get();
          };
          if (does == TGuiDoes::WaitsForTheFreeingThread) {
            // The view replaces its picture only once the component's loads have ended.
            if (by == TFreedBy::WorkersHandler || by == TFreedBy::ServedCall) view->RemoveLayer(view->AddLayer());
            else joinFreeing();
          } else if (does == TGuiDoes::WaitsInAnotherComponent) {
            other->WaitThreads(false);
          } else if (does == TGuiDoes::FreesTheOwner) {
            // Once the free is under way (the component has let its view go), the owner goes too.
            while (!freed && view->BitmapChangeCallbackCount() != registered) std::this_thread::yield();
            if (owner_is == TOwnerIs::ViewsOwn) view.reset();
            else separate.reset();
          }
          if (does == TGuiDoes::FreesTheOwner) {
            while (!freed) {
              Application->ProcessMessages();
              std::this_thread::yield();
            }
            joinFreeing();
            // What the free left for the GUI runs with the owner gone.
            Application->ProcessMessages();
            if (view) {
              EXPECT_EQ(view->BitmapChangeCallbackCount(), registered) << "round " << round;
            }
            continue;
          }
          for (int after = 0; after < 50; after += freed ? 1 : 0) {
            auto* sibling = new TComponent(owner());
            (void)owner()->ComponentCount();
            delete sibling;
            Application->ProcessMessages();
          }
          joinFreeing();
          if (other) other->WaitThreads(false);
          EXPECT_EQ(owner()->ComponentCount(), owned) << "round " << round;
          EXPECT_EQ(view->BitmapChangeCallbackCount(), registered) << "round " << round;
        }
      },
      std::string(kOwnerIs[int(owner_is)]) + " " + kFreedBy[int(by)] + " " + kGuiDoes[int(does)]);
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnedComponentFreedElsewhere, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<TRow>& I) {
                           return std::string(kOwnerIs[int(std::get<0>(I.param))]) + "_" +
                                  kFreedBy[int(std::get<1>(I.param))] + "_" + kGuiDoes[int(std::get<2>(I.param))];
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

// A sibling that follows one component (a field and a free-notification link), as a form's code does.
struct TFollower : TComponent {
  explicit TFollower(TComponent* Owner) : TComponent(Owner) {}
  void Follow(TComponent* C) {
    Followed = C;
    C->FreeNotification(this);
  }
  void Notification(TComponent* C, TOperation Op) override {
    TComponent::Notification(C, Op);
    if (Op == opRemove && C == Followed) Followed = nullptr;
  }
  TComponent* Followed = nullptr;
};

// The owner of a component freed on a worker hears of it later, on the GUI thread. A component made meanwhile
// (with no owner, another owner, or the same one) and tied to the freed one's siblings keeps its ties: the
// image it shows and the sibling that follows it still hear of it and tell it. The allocator hands the freed
// memory to the newcomer at once, which sanitizers' allocators hold back: a plain build shows it.
TEST(OwnedComponentFreedElsewhereNotice, ReachesNoComponentMadeSince) {
  ExpectReturnsInChild(
      [] {
        const char* const kNewcomerOwner[] = {"none", "another form", "the same form"};
        for (int round = 0; round < 30; ++round) {
          const int kind = round % 3;
          SCOPED_TRACE(std::string("round ") + std::to_string(round) + ", newcomer owned by " + kNewcomerOwner[kind]);
          auto form = std::make_unique<TForm>(nullptr);
          auto otherForm = std::make_unique<TForm>(nullptr);
          auto* image = new TImage(form.get());
          auto* follower = new TFollower(form.get());
          auto* gone = new TQuillotIO(form.get());
          std::thread([gone] { delete gone; }).join();
          TComponent* const newcomerOwner = kind == 0 ? nullptr : kind == 1 ? otherForm.get() : form.get();
          auto* made = new TQuillotIO(newcomerOwner);
          made->SetAttachedTImage(image);
          follower->Follow(made);
          // The owner hears of the freed one here.
          Application->ProcessMessages();
          EXPECT_EQ(follower->Followed, made) << "the follower was told the newcomer went";
          delete image;
          EXPECT_EQ(made->AttachedTImage(), nullptr) << "the newcomer was not told its image went";
          delete made;
          EXPECT_EQ(follower->Followed, nullptr) << "the follower was not told the newcomer went";
        }
      },
      "newcomer after a component freed elsewhere");
}

}  // namespace
