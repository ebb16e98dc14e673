// Components: ownership, names, free notification and the loading bracket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/base/threads.h"
#include "platform/ui/component.h"
#include "platform/ui/forms.h"

namespace {

struct TTracked : TComponent {
  TTracked(TComponent* Owner, std::vector<std::string>* Log, std::string Id)
      : TComponent(Owner), FLog(Log), FId(std::move(Id)) {}
  ~TTracked() override { FLog->push_back("free " + FId); }
  void Notification(TComponent* C, TOperation Op) override {
    TComponent::Notification(C, Op);
    if (Op == opRemove) FLog->push_back(FId + " hears " + C->Name() + " go");
  }
  void Loaded() override {
    TComponent::Loaded();
    FLog->push_back("loaded " + FId);
  }
  std::vector<std::string>* FLog;
  std::string FId;
};

TEST(Component, OwnerFreesWhatItOwnsLastFirstAndSiblingsHearOfAFreedOne) {
  std::vector<std::string> log;
  {
    TTracked owner(nullptr, &log, "owner");
    auto* a = new TTracked(&owner, &log, "a");
    a->SetName("A");
    auto* b = new TTracked(&owner, &log, "b");
    b->SetName("B");
    auto* c = new TTracked(&owner, &log, "c");
    c->SetName("C");
    EXPECT_EQ(owner.ComponentCount(), 3);
    EXPECT_EQ(owner.FindComponent("a"), a);  // names compare without case
    EXPECT_EQ(owner.FindComponent("zz"), nullptr);
    EXPECT_EQ(c->ComponentIndex(), 2);
    EXPECT_THROW(b->SetName("A"), EComponentError);
    // Freeing one while the owner lives: the owner and the siblings hear of it.
    delete b;
    EXPECT_EQ(log, (std::vector<std::string>{"free b", "a hears B go", "c hears B go", "owner hears B go"}));
    EXPECT_EQ(owner.ComponentCount(), 2);
    log.clear();
  }
  EXPECT_EQ(log, (std::vector<std::string>{"free owner", "free c", "free a"}));
}

TEST(Component, FreeNotificationReachesComponentsOfOtherOwners) {
  std::vector<std::string> log;
  TTracked watcher(nullptr, &log, "watcher");
  auto* other = std::make_unique<TTracked>(nullptr, &log, "other").release();
  other->SetName("Other");
  other->FreeNotification(&watcher);
  delete other;
  EXPECT_EQ(log, (std::vector<std::string>{"free other", "watcher hears Other go"}));
  // Removing the request before the end silences it.
  log.clear();
  auto* again = new TTracked(nullptr, &log, "again");
  again->FreeNotification(&watcher);
  again->RemoveFreeNotification(&watcher);
  delete again;
  EXPECT_EQ(log, (std::vector<std::string>{"free again"}));
}

TEST(Component, LoaderKeepsLoadingStateUntilTheEndThenCallsLoadedInOrder) {
  std::vector<std::string> log;
  TTracked form(nullptr, &log, "form");
  bool loadingSeen = false;
  {
    TComponentLoader l;
    l.Add(&form);
    auto* c = l.Add(new TTracked(&form, &log, "c"));
    loadingSeen = c->ComponentState().Contains(csLoading);
    EXPECT_TRUE(log.empty());
  }
  EXPECT_TRUE(loadingSeen);
  EXPECT_EQ(log, (std::vector<std::string>{"loaded form", "loaded c"}));
  EXPECT_FALSE(form.ComponentState().Contains(csLoading));
}

struct alignas(64) TWideComponent : TComponent {
  using TComponent::TComponent;
  char Pad[64] = {};
};

struct TRaisesAsItIsMade : TComponent {
  explicit TRaisesAsItIsMade(TComponent* Owner) : TComponent(Owner) { throw std::runtime_error("made badly"); }
};

// Every way a caller can make a component with new: each is freed on another thread with its owner hearing of it
// on the GUI thread, and a constructor that raises inside a nothrow new leaves nothing behind (LeakSanitizer).
TEST(Component, EveryNewACallerWritesMakesOneThatCanBeFreedElsewhere) {
  struct TWay {
    const char* Name;
    std::size_t Align;
    std::function<TComponent*(TComponent*)> Make;
  };
  const TWay ways[] = {
      {"new", alignof(TComponent), [](TComponent* O) { return new TComponent(O); }},
      {"new (std::nothrow)", alignof(TComponent), [](TComponent* O) { return new (std::nothrow) TComponent(O); }},
      {"aligned new", 64, [](TComponent* O) { return new TWideComponent(O); }},
      {"aligned new (std::nothrow)", 64, [](TComponent* O) { return new (std::nothrow) TWideComponent(O); }},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.Name);
    TComponent owner(nullptr);
    TComponent* const c = way.Make(&owner);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c) % way.Align, 0u);
    std::thread([c] { delete c; }).join();
    EXPECT_FALSE(owner.Owns(c));
    Application->ProcessMessages();
    EXPECT_EQ(owner.ComponentCount(), 0);
  }
  TComponent owner(nullptr);
  EXPECT_THROW(new (std::nothrow) TRaisesAsItIsMade(&owner), std::runtime_error);
  EXPECT_THROW(new TRaisesAsItIsMade(&owner), std::runtime_error);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

// Frees itself on another thread once its owner begins to free it (a worker ending as its owner goes), and
// lets the owner go on only after it has left the owner's list.
struct TLeavesAsItsOwnerFreesIt : TComponent {
  explicit TLeavesAsItsOwnerFreesIt(TComponent* Owner) : TComponent(Owner), Home(Owner) {}
  ~TLeavesAsItsOwnerFreesIt() override {
    LeaveOwnerElsewhere();
    ++Freed;
    // Freed on its thread, it stays here until the owner's free has passed it.
    if (!TThread::IsMainThread())
      while (!OwnerDone) std::this_thread::yield();
  }
  void BeforeDestruction() override {
    TComponent* const home = Home;
    Freeing = std::thread([this] { delete this; });
    while (home->Owns(this)) std::this_thread::yield();
  }
  TComponent* Home;
  static inline std::atomic<int> Freed{0};
  static inline std::atomic<bool> OwnerDone{false};
  static inline std::thread Freeing;
};

// The owner's free of everything it owns (the program's end, or a component freed) skips one that left
// meanwhile: it is freed once.
TEST(Component, OwnerFreeingAllSkipsOneThatLeftMeanwhile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool programEnd : {true, false}) {
    const auto child = [programEnd] {
      // Only a hang reaches this.
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::minutes(2));
        std::_Exit(2);
      }).detach();
      if (programEnd) {
        new TLeavesAsItsOwnerFreesIt(Application);
        DoneApplication();
      } else {
        auto* owner = new TComponent(nullptr);
        new TLeavesAsItsOwnerFreesIt(owner);
        delete owner;
      }
      TLeavesAsItsOwnerFreesIt::OwnerDone = true;
      TLeavesAsItsOwnerFreesIt::Freeing.join();
      // What the free left for the GUI runs, as it would before the program ends.
      Application->ProcessMessages();
      const int freed = TLeavesAsItsOwnerFreesIt::Freed;
      std::fprintf(stderr, "freed %d times\n", freed);
      std::_Exit(freed == 1 ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << (programEnd ? "program end" : "owner freed");
  }
}

}  // namespace
