// A component attached to a view freed on another thread than the view's: by its progress handler on its own
// worker, or by a caller on a thread of its own, while the GUI thread goes on zooming the view, switching its
// layers (which tells the components of the new bitmap), changing its layers (which waits for their loads) or
// attaching other components. The component leaves the view's registrations there; the GUI thread must never
// call into it once it has gone, nor read the list while it changes. Each row runs in a child process; the
// thread sanitizer fails it on a race, a plain build on a freed component touched.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "imaging/io/quillot_io.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

enum class TFreedBy { WorkersHandler, CallersThread };
const char* const kFreedBy[] = {"WorkersHandler", "CallersThread"};
// What the GUI thread does to the view meanwhile, each time round.
enum class TGuiDoes { SwitchLayers, ChangeLayers, AttachOthers };
const char* const kGuiDoes[] = {"SwitchLayers", "ChangeLayers", "AttachOthers"};

class ComponentFreedElsewhere : public ::testing::TestWithParam<std::tuple<TFreedBy, TGuiDoes>> {};

TEST_P(ComponentFreedElsewhere, LeavesTheViewWhileItsThreadGoesOn) {
  const TFreedBy by = std::get<0>(GetParam());
  const TGuiDoes does = std::get<1>(GetParam());
  ExpectReturnsInChild(
      [by, does] {
        ScopedTempDir dir;
        const std::string file = dir / "big.png";
        TQuillotIO(MakeRGB(600, 400).get()).SaveToFile(file);
        auto view = MakeView(30, 70, 100, 100);
        view->AddLayer();
        TQuillotIO other(static_cast<TComponent*>(nullptr));
        const int32_t registered = view->BitmapChangeCallbackCount();
        // Several rounds: each frees a component while the GUI thread is busy with the view.
        for (int round = 0; round < 8; ++round) {
          auto* io = new TQuillotIO(static_cast<TComponent*>(nullptr));
          io->SetAttachedQuillot(view.get());
          std::atomic<bool> freed{false};
          std::thread caller;
          if (by == TFreedBy::WorkersHandler) {
            io->AsyncMode = true;
            io->OnProgress = [io, &freed](TObject*, int32_t) {
              if (TThread::IsMainThread() || freed) return;
              delete io;
              freed = true;
            };
            io->LoadFromFile(file);
          } else {
            caller = std::thread([io, &freed] {
              delete io;
              freed = true;
            });
          }
          int k = 0;
          for (int after = 0; after < 50; after += freed ? 1 : 0, ++k) {
            view->SetZoom(k % 2 ? 50 : 100);
            switch (does) {
              case TGuiDoes::SwitchLayers: view->SetCurrentLayer(k % 2); break;
              case TGuiDoes::ChangeLayers: view->RemoveLayer(view->AddLayer()); break;
              case TGuiDoes::AttachOthers:
                other.SetAttachedQuillot(view.get());
                other.SetAttachedQuillot(nullptr);
                break;
            }
            Application->ProcessMessages();
          }
          if (caller.joinable()) caller.join();
          view->SetCurrentLayer(0);
          // Only the view's own registration is left.
          EXPECT_EQ(view->BitmapChangeCallbackCount(), registered) << "round " << round;
        }
        EXPECT_EQ(view->LayerCount(), 2);
      },
      std::string(kFreedBy[int(by)]) + " " + kGuiDoes[int(does)]);
}

INSTANTIATE_TEST_SUITE_P(Rows, ComponentFreedElsewhere,
                         ::testing::Combine(::testing::Values(TFreedBy::WorkersHandler, TFreedBy::CallersThread),
                                            ::testing::Values(TGuiDoes::SwitchLayers, TGuiDoes::ChangeLayers,
                                                              TGuiDoes::AttachOthers)),
                         [](const ::testing::TestParamInfo<std::tuple<TFreedBy, TGuiDoes>>& I) {
                           return std::string(kFreedBy[int(std::get<0>(I.param))]) + "_" +
                                  kGuiDoes[int(std::get<1>(I.param))];
                         });

}  // namespace
