// The GUI thread's own roads into a view's picture while a worker loads into it: a bitmap replaced or linked
// meanwhile, selections and mouse work that read the picture, views linked in a chain.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "gated_load_fixture.h"
#include "platform/base/threads.h"

namespace {

using ViewAsyncRoads = GatedLoadTest;

// Opens the gate from the GUI thread's next serving of waiting threads: only a GUI thread that waits for the
// workers lets the half-done load go on; one that does not leaves it half done until the test waits.
class TGateOnServe {
 public:
  TGateOnServe() : FThread([] { GGoOnWhenServed = true; }) {}
  ~TGateOnServe() {
    TThread::ServeUntil([] { return GGoOn.load(); });
    FThread.join();
  }

 private:
  std::thread FThread;
};

// A view with no window: a load's progress events run on its worker, the last once the picture is in the view;
// its image change and finish events run on the view's thread.
std::unique_ptr<TQuillotView> WindowlessView(bool Legacy, TColor Colour) {
  auto v = std::make_unique<TQuillotView>(nullptr);
  v->SetLegacyBitmap(Legacy);
  v->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
  v->CurrentBitmap()->Fill(Colour);
  return v;
}

// Holds a component's worker in its last progress event (on the worker for a windowless view), after its
// picture went into the view's bitmap, until the GUI thread next serves what the worker queued (a wait for the
// workers) or this goes. The flags are relaxed: nothing the test does orders what the GUI thread does next before
// what the worker does after, so the thread sanitizer sees any access to the picture made without the lock.
class TParkAfterHandOver {
 public:
  explicit TParkAfterHandOver(TQuillotIO& IO) : FIO(IO) {
    FHandedOver.store(false, std::memory_order_relaxed);
    FGo.store(false, std::memory_order_relaxed);
    FEnded.store(false, std::memory_order_relaxed);
    IO.OnProgress = [](TObject*, int32_t Percent) {
      if (Percent < 100) return;
      FHandedOver.store(true, std::memory_order_relaxed);
      Application->Queue([] { FGo.store(true, std::memory_order_relaxed); });
      while (!FGo.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      FEnded.store(true, std::memory_order_relaxed);
    };
  }
  ~TParkAfterHandOver() {
    if (FHandedOver.load(std::memory_order_relaxed))
      qvtest::WaitUntil([] { return FGo.load(std::memory_order_relaxed); }, [] { Application->ProcessMessages(); });
    FIO.WaitThreads(false);
    FIO.OnProgress = nullptr;
  }
  TParkAfterHandOver(const TParkAfterHandOver&) = delete;
  TParkAfterHandOver& operator=(const TParkAfterHandOver&) = delete;
  bool WaitHandedOver() const {
    return qvtest::WaitUntil([] { return FHandedOver.load(std::memory_order_relaxed); });
  }
  // The parked load has left its finish event.
  static bool Ended() { return FEnded.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<bool> FHandedOver{false}, FGo{false}, FEnded{false};
  TQuillotIO& FIO;
};

}  // namespace

// A view's bitmap replaced while a load asked on it (or on the view showing its bitmap) is half done: the
// load ends where it was asked, and the bitmap put in keeps its own picture: the caller's, or the main view's
// when the loading view is linked to it. (The old bitmap was freed while the worker still wrote it, and the
// picture then went into the new one.)
TEST_F(ViewAsyncRoads, ALoadAskedBeforeTheBitmapIsReplacedLeavesTheNewOneAlone) {
  enum class Road { AttachOwn, AttachMainOfLinkedLoad, LinkToLoading };
  struct Row {
    const char* Name;
    Road R;
  };
  const Row rows[] = {
      {"an external bitmap, load through the view's own component", Road::AttachOwn},
      {"an external bitmap on the main view, load through the linked view's component", Road::AttachMainOfLinkedLoad},
      {"the view linked to another while its own component loads", Road::LinkToLoading},
  };
  for (const bool legacy : {false, true})
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.Name) + (legacy ? ", platform storage" : ", memory storage"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* a = ShownView(*form, legacy, clRed);
      TQuillotView* b = ShownView(*form, legacy, clBlue);
      b->SetBounds(320, 0, 300, 200);
      if (r.R == Road::AttachMainOfLinkedLoad) a->SetLinkedView(b, 0);
      TQuillotIO& io = *(r.R == Road::AttachOwn ? a : b)->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      TQxBitmap ext(40, 30, TQxPixelFormat::qx24RGB);
      ext.Fill(clGreen);
      {
        const TGateOnServe gate;
        if (r.R == Road::LinkToLoading)
          a->SetLinkedView(b, 0);
        else
          a->AttachExternalBitmap(&ext);
      }
      io.WaitThreads(false);
      Application->ProcessMessages();
      if (r.R == Road::LinkToLoading) {
        EXPECT_TRUE(Holds(a->CurrentBitmap(), 30, 70, clRed));
        EXPECT_EQ(b->CurrentBitmap(), a->CurrentBitmap());
      } else {
        EXPECT_TRUE(Holds(&ext, 40, 30, clGreen));
        EXPECT_EQ(a->CurrentBitmap(), &ext);
      }
      a->PaintView();
      a->SetLinkedView(nullptr, 0);
      a->AttachExternalBitmap(nullptr);
      delete b;
      delete a;
    }
}

// Selections and merges made on the GUI thread while loads of changing sizes go in, through the view's own component or
// the linked view's, in either storage: each road reads the picture's size or pixels (the layer's place on
// the screen too) while a worker may be resizing it. (They read with no lock: a platform bitmap's rows were
// rebuilt under the worker, and the wand walked pixels of a freed size; the outline's points, placed through
// the layer, left the picture torn: one load's size with another's pixels; a merge wrote the component's
// resolution while the worker read it.)
TEST_F(ViewAsyncRoads, SelectionsAndMergesMadeWhileLoadsGoInLeaveAWholePicture) {
  using TRoad = std::function<void(TQuillotView*)>;
  struct Row {
    const char* Name;
    TRoad Go;
  };
  const Row roads[] = {
      {"a rectangle", [](TQuillotView* v) { v->SelectRect(2, 2, 40, 40, 0); }},
      {"a wand", [](TQuillotView* v) { v->MagicWandSelect(5, 5, false); }},
      {"a polygon point", [](TQuillotView* v) { v->AddSelectionPoint(3, 3); }},
      {"a move", [](TQuillotView* v) {
         v->SelectRect(2, 2, 40, 40, 0);
         v->MoveSelection(0, 1, 1, true);
       }},
      {"a grip dragged", [](TQuillotView* v) {
         v->SelectRect(2, 2, 40, 40, 0);
         v->ResizeSelectionByGrip(3, 60, 50, true);
       }},
      {"a stored selection loaded", [](TQuillotView* v) {
         v->SelectRect(2, 2, 40, 40, 0);
         TMemoryStream stored;
         v->SaveSelectionToStream(&stored);
         stored.SetPosition(0);
         v->LoadSelectionFromStream(&stored, 2);
       }},
      {"the layers merged", [](TQuillotView* v) { v->MergeAllLayers(); }},
  };
  GGoOn = true;
  for (const bool legacy : {false, true})
    for (const bool throughLinked : {false, true})
      for (const TQxSelectionBase base : {TQxSelectionBase::qxsbClientArea, TQxSelectionBase::qxsbBitmap})
        for (const Row& r : roads) {
          SCOPED_TRACE(std::string(r.Name) + (legacy ? ", platform storage" : ", memory storage") +
                       (throughLinked ? ", linked view's load" : ", own load") +
                       (base == TQxSelectionBase::qxsbBitmap ? ", bitmap base" : ", client base"));
          TQuillotView* a = ShownView(*form, legacy, clRed);
          TQuillotView* b = ShownView(*form, legacy, clBlue);
          b->SetBounds(320, 0, 300, 200);
          a->SetLinkedView(b, 0);
          a->SetSelectionBase(base);
          TQuillotIO& io = *(throughLinked ? b : a)->GetIO();
          io.AsyncMode = true;
          for (int i = 0; i < 4; ++i)
            io.LoadFromFileAs(WriteGated(dir / ("s" + std::to_string(i) + ".qgt"), 200 + 90 * i, 150 + 70 * (i % 3),
                                         i % 2 ? clGreen : kNewColour),
                              kGated);
          // At least one round, however fast the loads go.
          do {
            r.Go(a);
            r.Go(b);
            Application->ProcessMessages();
          } while (io.PendingWorkers() > 0);
          io.WaitThreads(false);
          EXPECT_TRUE(Holds(a->CurrentBitmap(), 470, 150, clGreen));
          a->SetLinkedView(nullptr, 0);
          delete b;
          delete a;
        }
}

// Three views in a chain (x links a, a links b) show x's bitmap in all three; a load through the component of
// either end waits for the lock of the view at the other end, which may be painting that bitmap, before it
// puts its picture in. (The worker took only the locks of its view's direct neighbours.)
TEST_F(ViewAsyncRoads, ALoadIntoAChainOfLinkedViewsWaitsForEveryViewOfIt) {
  struct Row {
    const char* Name;
    int Loads, Holds;  // indexes into {x, a, b}
  };
  const Row rows[] = {
      {"through the head's component, the tail painting", 0, 2},
      {"through the tail's component, the head painting", 2, 0},
  };
  for (const bool legacy : {false, true})
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.Name) + (legacy ? ", platform storage" : ", memory storage"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* x = ShownView(*form, legacy, clRed);
      TQuillotView* a = ShownView(*form, legacy, clBlue);
      TQuillotView* b = ShownView(*form, legacy, clBlue);
      a->SetBounds(320, 0, 300, 200);
      b->SetBounds(0, 220, 300, 200);
      x->SetLinkedView(a, 0);
      a->SetLinkedView(b, 0);
      TQuillotView* views[] = {x, a, b};
      ASSERT_EQ(b->CurrentBitmap(), x->CurrentBitmap());
      TQuillotIO& io = *views[r.Loads]->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      TQxPictureMutex& held = views[r.Holds]->PictureLock();
      TQxPictureMutex& loading = views[r.Loads]->PictureLock();
      {
        const TQxPictureHold paint(*views[r.Holds]);
        const uint64_t refusals = held.Refusals(), changes = loading.Changes();
        GGoOn = true;
        // The worker either tries the held lock or puts its picture in without it.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return held.Refusals() != refusals || loading.Changes() != changes; }));
        EXPECT_EQ(loading.Changes(), changes) << "the picture went in while a view of the chain painted it";
      }
      io.WaitThreads(false);
      Application->ProcessMessages();
      for (TQuillotView* v : views) EXPECT_TRUE(Holds(v->CurrentBitmap(), 64, 48, kNewColour));
      a->SetLinkedView(nullptr, 0);
      x->SetLinkedView(nullptr, 0);
      delete b;
      delete a;
      delete x;
    }
}

// A view of two layers merged while a load goes through the component of a view showing its bitmap (linked
// to it, or further down a chain): clearing the layers relinks that view, which waits for its load, whose
// worker needs the merging view's picture. The load ends first, in the picture it was asked into, and the
// merge keeps it. A watchdog turns a hang into a failure.
TEST_F(ViewAsyncRoads, AMergeWhileAViewShowingItsBitmapLoadsEnds) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return;
    std::fputs("a merge while a linked view loads hangs\n", stderr);
    std::abort();
  });
  for (const bool legacy : {false, true})
    for (const int loads : {1, 2}) {  // through the linked view's component, or the chain's third view's
      SCOPED_TRACE(std::string(loads == 1 ? "linked view" : "third view of a chain") +
                   (legacy ? ", platform storage" : ", memory storage"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* m = ShownView(*form, legacy, clRed);
      TQuillotView* l = ShownView(*form, legacy, clBlue);
      TQuillotView* t = ShownView(*form, legacy, clBlue);
      l->SetBounds(320, 0, 300, 200);
      t->SetBounds(0, 220, 300, 200);
      m->AddLayer();
      ASSERT_EQ(m->CurrentLayerIndex(), 1);
      m->SetLinkedView(l, 0);
      l->SetLinkedView(t, 0);
      TQuillotView* views[] = {m, l, t};
      TQuillotIO& io = *views[loads]->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      {
        const TGateOnServe gate;
        m->MergeAllLayers();
      }
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_EQ(m->LayerCount(), 1);
      l->SetLinkedView(nullptr, 0);
      m->SetLinkedView(nullptr, 0);
      delete t;
      delete l;
      delete m;
    }
  done.set_value();
}

// Two main views over one linked view, linked in either order, then one of them makes its own bitmap shown
// again by a layer change: a load through any of the three components puts its picture in only while it
// holds the lock of every view showing the bitmap it loads into. (The linked view kept the locks of the main
// view that linked it last, not of the one whose bitmap it showed: a load through its component wrote that
// bitmap while that view painted it.)
TEST_F(ViewAsyncRoads, ALoadHoldsTheLockOfTheMainViewWhoseBitmapTheLinkedViewShows) {
  const char* names[] = {"first main view", "second main view", "linked view"};
  for (const bool legacy : {false, true})
    for (const bool aFirst : {true, false})
      for (const int relinks : {0, 1})
        for (const int loads : {0, 1, 2})
          for (int holds = 0; holds < 3; ++holds) {
            GHalfWritten = false;
            GGoOn = false;
            TQuillotView* a = ShownView(*form, legacy, clRed);
            TQuillotView* b = ShownView(*form, legacy, clGreen);
            TQuillotView* l = ShownView(*form, legacy, clBlue);
            l->SetBounds(320, 0, 300, 200);
            TQuillotView* views[] = {a, b, l};
            views[aFirst ? 0 : 1]->SetLinkedView(l, 0);
            views[aFirst ? 1 : 0]->SetLinkedView(l, 0);
            views[relinks]->AddLayer();
            ASSERT_EQ(l->CurrentBitmap(), views[relinks]->CurrentBitmap());
            TQxBitmap* target = views[loads]->CurrentBitmap();
            if (views[holds]->CurrentBitmap() != target) {
              a->SetLinkedView(nullptr, 0);
              b->SetLinkedView(nullptr, 0);
              delete l;
              delete b;
              delete a;
              continue;
            }
            SCOPED_TRACE(std::string(aFirst ? "a then b linked" : "b then a linked") + ", " + names[relinks] +
                         "'s layer added, load through the " + names[loads] + "'s component, the " + names[holds] +
                         " painting" + (legacy ? ", platform storage" : ", memory storage"));
            TQuillotIO& io = *views[loads]->GetIO();
            io.AsyncMode = true;
            io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
            ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
            TQxPictureMutex& held = views[holds]->PictureLock();
            TQxPictureMutex& loading = views[loads]->PictureLock();
            {
              const TQxPictureHold paint(*views[holds]);
              const uint64_t refusals = held.Refusals(), changes = loading.Changes();
              GGoOn = true;
              ASSERT_TRUE(
                  qvtest::WaitUntil([&] { return held.Refusals() != refusals || loading.Changes() != changes; }));
              EXPECT_EQ(loading.Changes(), changes) << "the picture went in while a view showing it painted it";
            }
            io.WaitThreads(false);
            Application->ProcessMessages();
            EXPECT_TRUE(Holds(target, 64, 48, kNewColour));
            a->SetLinkedView(nullptr, 0);
            b->SetLinkedView(nullptr, 0);
            delete l;
            delete b;
            delete a;
          }
}

// A component the caller owns, attached to a view, loads into it; meanwhile the bitmap that view shows is
// replaced (an external bitmap put in, the view linked to a main view, the main view it is linked to given a
// layer or an external bitmap) or the main view's layers merged. The load ends first, in the bitmap it was
// asked into: the bitmap put in keeps its own picture. (Only the view's own component was waited for: the
// load went on into the caller's bitmap or the main view's new layer.)
TEST_F(ViewAsyncRoads, ALoadThroughAnyComponentAttachedToAViewEndsBeforeItsBitmapIsReplaced) {
  enum class Road { AttachToView, LinkView, MainAddsLayer, AttachToMain, MainMerges };
  struct Row {
    const char* Name;
    Road R;
  };
  const Row rows[] = {
      {"an external bitmap put in the view", Road::AttachToView},
      {"the view linked to a main view", Road::LinkView},
      {"a layer added to the main view the view is linked to", Road::MainAddsLayer},
      {"an external bitmap put in the main view the view is linked to", Road::AttachToMain},
      {"the layers of the main view the view is linked to merged", Road::MainMerges},
  };
  for (const bool legacy : {false, true})
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.Name) + (legacy ? ", platform storage" : ", memory storage"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* m = ShownView(*form, legacy, clRed);
      TQuillotView* v = ShownView(*form, legacy, clBlue);
      v->SetBounds(320, 0, 300, 200);
      if (r.R == Road::MainMerges) m->AddLayer();
      if (r.R != Road::AttachToView && r.R != Road::LinkView) m->SetLinkedView(v, 0);
      auto io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
      io->SetAttachedQuillot(v);
      io->AsyncMode = true;
      // A merge's load smaller than the lower layer: the merge shows whether it went in before or after.
      const bool small = r.R == Road::MainMerges;
      io->LoadFromFileAs(WriteGated(dir / "p.qgt", small ? 20 : 64, small ? 16 : 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      TQxBitmap ext(40, 30, TQxPixelFormat::qx24RGB);
      ext.Fill(clGreen);
      {
        const TGateOnServe gate;
        switch (r.R) {
          case Road::AttachToView: v->AttachExternalBitmap(&ext); break;
          case Road::LinkView: m->SetLinkedView(v, 0); break;
          case Road::MainAddsLayer: m->AddLayer(); break;
          case Road::AttachToMain: m->AttachExternalBitmap(&ext); break;
          case Road::MainMerges: m->MergeAllLayers(); break;
        }
      }
      io->WaitThreads(false);
      Application->ProcessMessages();
      switch (r.R) {
        case Road::AttachToView:
        case Road::AttachToMain:
          EXPECT_TRUE(Holds(&ext, 40, 30, clGreen));
          break;
        case Road::LinkView:
          EXPECT_TRUE(Holds(m->CurrentBitmap(), 30, 70, clRed));
          break;
        case Road::MainAddsLayer:
          EXPECT_TRUE(Holds(m->GetLayer(0)->Bitmap, 64, 48, kNewColour));
          EXPECT_EQ(m->CurrentBitmap()->Width(), 30);
          break;
        case Road::MainMerges: {
          // The load went into the upper layer, and the merge shows the lower one beside it.
          EXPECT_EQ(m->LayerCount(), 1);
          EXPECT_EQ(m->CurrentBitmap()->Width(), 30);
          EXPECT_EQ(m->CurrentBitmap()->Height(), 70);
          const TQxRGB in = m->CurrentBitmap()->GetPixel24(5, 5), out = m->CurrentBitmap()->GetPixel24(5, 60);
          const TQxRGB loaded = PixelOf(kNewColour), red = PixelOf(clRed);
          EXPECT_TRUE(in.r == loaded.r && in.g == loaded.g && in.b == loaded.b);
          EXPECT_TRUE(out.r == red.r && out.g == red.g && out.b == red.b);
          break;
        }
      }
      EXPECT_EQ(v->CurrentBitmap(), r.R == Road::AttachToView ? &ext : m->CurrentBitmap());
      io.reset();
      m->SetLinkedView(nullptr, 0);
      m->AttachExternalBitmap(nullptr);
      v->AttachExternalBitmap(nullptr);
      delete v;
      delete m;
    }
}

// A view of two layers merged while a component the caller attached to it loads: a bitmap-change callback
// told of the merge before the component (registered first) or after it waits for the load, which goes in
// over the merge. (The component learnt of the merged bitmap only after such a callback: the load went into
// the upper layer's bitmap the merge had freed.)
TEST_F(ViewAsyncRoads, ALoadIntoAMergedViewGoesInOverTheMergeWhicheverCallbackWaitsForIt) {
  for (const bool legacy : {false, true})
    for (const bool callbackFirst : {true, false}) {
      SCOPED_TRACE(std::string(callbackFirst ? "callback registered before the component" : "callback after") +
                   (legacy ? ", platform storage" : ", memory storage"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* m = ShownView(*form, legacy, clRed);
      m->AddLayer();
      auto io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
      struct Ctx {
        TQuillotIO* IO;
        bool Armed = false, Ran = false;
      } ctx{io.get()};
      auto waitForLoad = [](void* Data, TQxView*, bool Destroying) {
        auto* c = static_cast<Ctx*>(Data);
        if (Destroying || !c->Armed || c->Ran) return;
        c->Ran = true;
        GGoOn = true;
        c->IO->WaitThreads(false);
      };
      if (callbackFirst) m->AddBitmapChangeCallback(waitForLoad, &ctx);
      io->SetAttachedQuillot(m);
      if (!callbackFirst) m->AddBitmapChangeCallback(waitForLoad, &ctx);
      io->AsyncMode = true;
      io->LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      ctx.Armed = true;
      m->MergeAllLayers();
      ctx.Armed = false;
      EXPECT_TRUE(ctx.Ran);
      GGoOn = true;
      io->WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_EQ(m->LayerCount(), 1);
      EXPECT_TRUE(Holds(m->CurrentBitmap(), 64, 48, kNewColour));
      io.reset();
      delete m;
    }
}

// The current layer of a view removed (or all its layers cleared or replaced) while a load runs into it, through
// any component loading into the view's picture: the view's own or a caller's, on the view or on the view linked
// to it. The load ends first, in the layer it was asked into, and the layer then goes: the picture left is
// the one the road leaves (the base layer as it was, the layer put in, the base blanked), whichever component
// loaded and whichever callback waits for it. (Through the view's components the load went into the base
// layer, destroying its picture; through the linked view's it went into the layer removed; clearing left
// the load's size or the picture's by whether a callback waited.)
TEST_F(ViewAsyncRoads, ALoadIntoALayerThatGoesEndsThereFirst) {
  enum class Road { Remove, Clear, Replace };
  enum class Who { ViewsOwn, CallersOnView, LinkedViewsOwn, CallersOnLinkedView };
  enum class Waits { Nobody, LinkedCallback, OwnCallbackFirst };
  const std::pair<Who, const char*> whos[] = {{Who::ViewsOwn, "the view's component"},
                                              {Who::CallersOnView, "a caller's component on the view"},
                                              {Who::LinkedViewsOwn, "the linked view's component"},
                                              {Who::CallersOnLinkedView, "a caller's component on the linked view"}};
  const std::pair<Road, const char*> roads[] = {
      {Road::Remove, "the layer removed"}, {Road::Clear, "the layers cleared"}, {Road::Replace, "the layers replaced"}};
  for (const bool legacy : {false, true})
    for (const auto& who : whos)
      for (const Waits waits : {Waits::Nobody, Waits::LinkedCallback, Waits::OwnCallbackFirst})
        for (const auto& road : roads) {
          SCOPED_TRACE(std::string(road.second) + ", " + who.second +
                       (waits == Waits::LinkedCallback     ? ", the linked view's callback waits"
                        : waits == Waits::OwnCallbackFirst ? ", the view's callback waits"
                                                           : "") +
                       (legacy ? ", platform storage" : ", memory storage"));
          GHalfWritten = false;
          GGoOn = false;
          TQuillotView* m = ShownView(*form, legacy, clRed);
          TQuillotView* l = ShownView(*form, legacy, clBlue);
          l->SetBounds(320, 0, 300, 200);
          m->AddLayer();
          m->CurrentBitmap()->Allocate(20, 10, TQxPixelFormat::qx24RGB);
          m->CurrentBitmap()->Fill(clGreen);
          m->SetLinkedView(l, 0);
          std::unique_ptr<TQuillotIO> own;
          struct Ctx {
            TQuillotIO* IO = nullptr;
            bool Armed = false, Ran = false;
          } ctx;
          auto waitForLoad = [](void* Data, TQxView*, bool Destroying) {
            auto* c = static_cast<Ctx*>(Data);
            if (Destroying || !c->Armed || c->Ran) return;
            c->Ran = true;
            GGoOn = true;
            c->IO->WaitThreads(false);
          };
          if (waits == Waits::OwnCallbackFirst) m->AddBitmapChangeCallback(waitForLoad, &ctx);
          if (waits == Waits::LinkedCallback) l->AddBitmapChangeCallback(waitForLoad, &ctx);
          TQuillotView* on = who.first == Who::ViewsOwn || who.first == Who::CallersOnView ? m : l;
          if (who.first == Who::CallersOnView || who.first == Who::CallersOnLinkedView) {
            own = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
            own->SetAttachedQuillot(on);
          }
          TQuillotIO& io = own ? *own : *on->GetIO();
          ctx.IO = &io;
          io.AsyncMode = true;
          io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
          ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
          TQxLayer* fresh = new TQxLayer(m, nullptr, false);
          fresh->Bitmap->Allocate(40, 30, TQxPixelFormat::qx24RGB);
          fresh->Bitmap->Fill(clYellow);
          TQxBitmap* put = fresh->Bitmap;
          ctx.Armed = true;
          {
            const TGateOnServe gate;
            switch (road.first) {
              case Road::Remove: m->RemoveLayer(1); break;
              case Road::Clear: m->ClearLayers(); break;
              case Road::Replace: {
                std::vector<TQxLayer*> layers{fresh};
                fresh = nullptr;
                m->AdoptLayers(layers, true);
                break;
              }
            }
          }
          ctx.Armed = false;
          delete fresh;
          EXPECT_EQ(ctx.Ran, waits != Waits::Nobody);
          io.WaitThreads(false);
          Application->ProcessMessages();
          EXPECT_FALSE(io.Aborting);
          EXPECT_EQ(m->LayerCount(), 1);
          switch (road.first) {
            case Road::Remove: EXPECT_TRUE(Holds(m->CurrentBitmap(), 30, 70, clRed)); break;
            case Road::Clear:
              EXPECT_EQ(m->CurrentBitmap()->Width(), 30);
              EXPECT_EQ(m->CurrentBitmap()->Height(), 70);
              EXPECT_FALSE(Holds(m->CurrentBitmap(), 30, 70, clRed));
              break;
            case Road::Replace:
              EXPECT_EQ(m->CurrentBitmap(), put);
              EXPECT_TRUE(Holds(put, 40, 30, clYellow));
              break;
          }
          EXPECT_EQ(l->CurrentBitmap(), m->CurrentBitmap());
          own.reset();
          m->SetLinkedView(nullptr, 0);
          delete l;
          delete m;
        }
}

// Opens the gate at the N-th read of a container, then lets the load it held end before reading on: a load
// asked before the container ends in the middle of it, unless the container waited for it first.
struct TGateAtRead : TMemoryStream {
  int Reads = 0, At = 0;
  TQuillotIO* Loading = nullptr;
  int64_t Read(void* Buffer, int64_t Count) override {
    if (++Reads == At && !GGoOn) {
      GGoOn = true;
      qvtest::WaitUntil([this] { return Loading->PendingWorkers() == 0; });
    }
    return TMemoryStream::Read(Buffer, Count);
  }
};

// A layers file or a container loaded while a load asked earlier runs into the view (through the view's own
// component or a caller's, into the base or an upper layer), straight on the view or through the view's own
// component or a caller's: the view then holds the file's layers, and the load says it went in. Straight on
// the view the earlier load ends first, wherever in the file's read it would end, and its resolution stands.
// Through a component the file goes in at once and the earlier load, ending later, is turned away. (Through
// a component the earlier load went in over the file's last layer; a container did not wait, and an earlier
// load that ended in its objects part went into its current layer.)
TEST_F(ViewAsyncRoads, ALayersFileLoadedWhileALoadRunsHasTheLastWord) {
  const std::string file = dir / "two.lyr", container = dir / "two.all";
  TLayerRoad::WriteFiles(*form, file, container);
  const std::string gated = WriteGated(dir / "p.qgt", 64, 48, kNewColour, 150);
  // Where the reads of the container fall: the check of its parts, its layers, its objects (the last ones).
  int reads = 0;
  {
    TGateAtRead s;
    s.LoadFromFile(container);
    auto* v = ShownView<TQuillotVect>(*form, false, clRed);
    ASSERT_TRUE(v->LoadAllFromStream(&s));
    reads = s.Reads;
    delete v;
  }
  ASSERT_GT(reads, 8);
  enum class Road { Straight, ViewsComponent, CallersComponent, Container };
  struct Row {
    Road R;
    const char* Name;
    int At;  // for a container read from a stream: the read at which the earlier load goes on; 0: from a file
  };
  const Row rows[] = {{Road::Straight, "straight on the view", 0},
                      {Road::ViewsComponent, "through the view's component", 0},
                      {Road::CallersComponent, "through another caller's component", 0},
                      {Road::Container, "a container from a file", 0},
                      {Road::Container, "a container, going on at its first read", 1},
                      {Road::Container, "a container, going on in its layers", reads / 2},
                      {Road::Container, "a container, going on in its objects", reads - 2},
                      {Road::Container, "a container, going on at its last read", reads}};
  for (const Row& row : rows)
    for (const bool legacy : {false, true})
      for (const bool callers : {false, true})
        for (const int current : {0, 1}) {
          SCOPED_TRACE(std::string(row.Name) + (row.At ? " (read " + std::to_string(row.At) + ")" : "") +
                       ", earlier load " + (callers ? "through a caller's component" : "through the view's component") +
                       ", into layer " + std::to_string(current) + (legacy ? ", platform storage" : ", memory storage"));
          const Road road = row.R;
          const bool straight = road == Road::Straight || road == Road::Container;
          GHalfWritten = false;
          GGoOn = false;
          TQuillotView* m =
              road == Road::Container ? ShownView<TQuillotVect>(*form, legacy, clRed) : ShownView(*form, legacy, clRed);
          m->SetDpi(300, 300);
          if (current == 1) {
            m->AddLayer();
            m->CurrentBitmap()->Allocate(20, 10, TQxPixelFormat::qx24RGB);
            m->CurrentBitmap()->Fill(clGreen);
          }
          std::unique_ptr<TQuillotIO> own, other;
          if (callers) {
            own = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
            own->SetAttachedQuillot(m);
          }
          TQuillotIO& io = callers ? *own : *m->GetIO();
          io.AsyncMode = true;
          io.LoadFromFileAs(gated, kGated);
          ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
          bool loaded = false;
          if (straight) {
            const TGateOnServe gate;
            if (road == Road::Straight) {
              loaded = m->LoadLayersFromFile(file);
            } else if (row.At == 0) {
              loaded = static_cast<TQuillotVect*>(m)->LoadAllFromFile(container);
            } else {
              TGateAtRead s;
              s.LoadFromFile(container);
              s.At = row.At;
              s.Loading = &io;
              loaded = static_cast<TQuillotVect*>(m)->LoadAllFromStream(&s);
            }
          } else {
            TQuillotIO* layersIO = m->GetIO();
            if (road == Road::CallersComponent) {
              other = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
              other->SetAttachedQuillot(m);
              layersIO = other.get();
            }
            layersIO->LoadFromFile(file);
            loaded = !layersIO->Aborting;
            GGoOn = true;
          }
          io.WaitThreads(false);
          Application->ProcessMessages();
          EXPECT_TRUE(loaded);
          ASSERT_EQ(m->LayerCount(), 2);
          EXPECT_TRUE(Holds(m->GetLayer(0)->Bitmap, 30, 70, clYellow));
          EXPECT_TRUE(Holds(m->GetLayer(1)->Bitmap, 10, 10, clPurple));
          if (straight) {
            // It ended first and went in: it says so, and its resolution stands.
            EXPECT_FALSE(io.Aborting);
            EXPECT_EQ(m->DpiX(), 150) << "the earlier load did not end before the file went in";
          }
          own.reset();
          other.reset();
          delete m;
        }
}

// A main view freed while a load runs into its bitmap, through a component attached to it or to the view
// linked to it (the linked view's own or a caller's): the load stops and says so, and the linked view is left
// with a bitmap of its own, not the half-done picture. (Through the linked view's components the load ended
// in the freed bitmap and reported success.)
TEST_F(ViewAsyncRoads, ALoadIntoAMainViewFreedMeanwhileSaysItDidNotGoIn) {
  enum class Who { CallersOnMain, LinkedViewsOwn, CallersOnLinkedView };
  const std::pair<Who, const char*> whos[] = {{Who::CallersOnMain, "a caller's component on the main view"},
                                              {Who::LinkedViewsOwn, "the linked view's component"},
                                              {Who::CallersOnLinkedView, "a caller's component on the linked view"}};
  for (const bool legacy : {false, true})
    for (const auto& who : whos) {
      SCOPED_TRACE(std::string(who.second) + (legacy ? ", platform storage" : ", memory storage"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* m = ShownView(*form, legacy, clRed);
      TQuillotView* l = ShownView(*form, legacy, clBlue);
      l->SetBounds(320, 0, 300, 200);
      m->AddLayer();
      m->SetLinkedView(l, 0);
      std::unique_ptr<TQuillotIO> own;
      if (who.first != Who::LinkedViewsOwn) {
        own = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
        own->SetAttachedQuillot(who.first == Who::CallersOnMain ? m : l);
      }
      TQuillotIO& io = own ? *own : *l->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      {
        const TGateOnServe gate;
        delete m;
      }
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_TRUE(io.Aborting);
      EXPECT_FALSE(io.Params->ReadError.empty());
      EXPECT_NE(l->CurrentBitmap()->Width(), 64);
      l->PaintView();
      own.reset();
      delete l;
    }
}

// A view of two layers merged while a caller's component on the view showing its bitmap loads; that load's
// finish handler, run while the merge waits for it, starts a second load through a component the merge had
// already waited for (the linked view's own, another caller's on it, the merging view's own). The merge waits
// only for the loads asked before it: the second load goes in after it, over the merged picture. (It waited
// once: relinking the view under the hold waited for the second load, whose worker needed the hold.) A
// watchdog turns a hang into a failure.
TEST_F(ViewAsyncRoads, AMergeLetsALoadAFinishHandlerStartedGoInAfterIt) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return;
    std::fputs("a merge waits under its hold for a load a finish handler started\n", stderr);
    std::abort();
  });
  enum class Second { LinkedOwn, EarlierCallers, MainOwn };
  for (const bool legacy : {false, true})
    for (const Second second : {Second::LinkedOwn, Second::EarlierCallers, Second::MainOwn}) {
      SCOPED_TRACE(std::string(second == Second::LinkedOwn        ? "the linked view's component"
                               : second == Second::EarlierCallers ? "a caller's component waited before"
                                                                  : "the merging view's component") +
                   (legacy ? ", platform storage" : ", memory storage"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* m = ShownView(*form, legacy, clRed);
      TQuillotView* l = ShownView(*form, legacy, clBlue);
      l->SetBounds(320, 0, 300, 200);
      m->AddLayer();
      m->SetLinkedView(l, 0);
      auto earlier = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
      earlier->SetAttachedQuillot(l);
      auto first = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
      first->SetAttachedQuillot(l);
      TQuillotIO* next = second == Second::LinkedOwn        ? l->GetIO()
                         : second == Second::EarlierCallers ? earlier.get()
                                                            : m->GetIO();
      next->AsyncMode = true;
      first->AsyncMode = true;
      const std::string secondFile = WriteGated(dir / "q.qgt", 50, 40, clGreen);
      std::thread opener;
      bool started = false;
      // A component attached to a view tells the view's handler.
      first->OnFinishWork = [](TObject*) {};
      l->SetOnFinishWork([&](TObject*) {
        if (started) return;
        started = true;
        GHalfWritten = false;
        GGoOn = false;
        next->LoadFromFileAs(secondFile, kGated);
        // Only a GUI thread that waits for the workers lets the second load go on.
        opener = std::thread([] { GGoOnWhenServed = true; });
      });
      first->LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      {
        const TGateOnServe gate;
        m->MergeAllLayers();
      }
      EXPECT_TRUE(started);
      TThread::ServeUntil([] { return GGoOn.load(); });
      if (opener.joinable()) opener.join();
      next->WaitThreads(false);
      Application->ProcessMessages();
      // The second load went in over the merged picture, in the view and in the view showing its bitmap.
      EXPECT_EQ(m->LayerCount(), 1);
      EXPECT_FALSE(next->Aborting);
      EXPECT_TRUE(Holds(m->CurrentBitmap(), 50, 40, clGreen));
      EXPECT_EQ(l->CurrentBitmap(), m->CurrentBitmap());
      first.reset();
      earlier.reset();
      m->SetLinkedView(nullptr, 0);
      delete l;
      delete m;
    }
  done.set_value();
}

// A layer's bitmap sized, rotated or cropped to its opaque part, cleared, blanked or given another picture,
// a layer added over it (the load follows the new one, which is cleared), or the view's storage switched, on
// the GUI thread while a load through the view's component hands its picture over into that bitmap: each
// road rewrites the bitmap under the view's picture lock, as the worker does, and the picture comes out
// whole, the load's or the road's. (They rewrote it with no lock: a data race with the hand-over, seen by
// the thread sanitizer; the old platform bitmap was freed under the worker.)
TEST_F(ViewAsyncRoads, ALayerRewrittenWhileALoadHandsOverStaysWhole) {
  struct Row {
    const char* Name;
    std::function<void(TQuillotView*, bool)> Go;
  };
  const Row rows[] = {
      {"sized", [](TQuillotView* m, bool) {
         m->GetLayer(1)->Width = 20;
         m->GetLayer(1)->Height = 10;
         m->ApplyLayerSizes(1);
       }},
      {"rotated", [](TQuillotView* m, bool) {
         m->GetLayer(1)->SetRotationAngle(30);
         m->ApplyLayerRotations(1);
       }},
      {"cropped", [](TQuillotView* m, bool) { m->CropLayersToOpaque(1); }},
      {"storage switched", [](TQuillotView* m, bool Legacy) { m->SetLegacyBitmap(!Legacy); }},
      {"cleared", [](TQuillotView* m, bool) { m->ClearImage(); }},
      {"blanked", [](TQuillotView* m, bool) { m->ResetToBlank(); }},
      {"given a platform bitmap's picture", [](TQuillotView* m, bool) {
         TBitmap b;
         b.SetPixelFormat(TPixelFormat::pf24bit);
         b.SetSize(40, 30);
         m->AssignFrom(&b);
       }},
      {"given another view's picture", [](TQuillotView* m, bool) {
         TQuillotView other(nullptr);
         other.CurrentBitmap()->Allocate(40, 30, TQxPixelFormat::qx24RGB);
         m->AssignFrom(&other);
       }},
      {"a layer added over it", [](TQuillotView* m, bool) { m->AddLayer(); }},
      {"a layers file read into it", [](TQuillotView* m, bool) {
         TQuillotView source(nullptr);
         source.CurrentBitmap()->Allocate(40, 30, TQxPixelFormat::qx24RGB);
         source.AddLayer();
         TMemoryStream file;
         source.SaveLayersToStream(&file, -1);
         file.SetPosition(0);
         m->LoadLayersFromStream(&file);
       }},
  };
  for (const bool legacy : {false, true})
    for (const Row& r : rows)
      for (const int delay : {0, 1, 5}) {  // how long the worker has had when the road runs, in milliseconds
        SCOPED_TRACE(std::string(r.Name) + (legacy ? ", platform storage" : ", memory storage") + ", after " +
                     std::to_string(delay) + " ms");
        GHalfWritten = false;
        GGoOn = false;
        TQuillotView* m = ShownView(*form, legacy, clRed);
        m->AddLayer();
        TQuillotIO& io = *m->GetIO();
        io.AsyncMode = true;
        io.LoadFromFileAs(WriteGated(dir / "p.qgt", 160, 120), kGated);
        ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
        GGoOn = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        r.Go(m, legacy);
        io.WaitThreads(false);
        Application->ProcessMessages();
        ASSERT_EQ(m->LayerCount(), std::string(r.Name) == "a layer added over it" ? 3 : 2);
        if (std::string(r.Name) == "a layers file read into it") m->SetCurrentLayer(1);
        TQxBitmap* b = m->GetLayer(m->LayerCount() - 1)->Bitmap;
        EXPECT_EQ(b, m->CurrentBitmap());
        ASSERT_GT(b->Width(), 0);
        ASSERT_GT(b->Height(), 0);
        // Every row of the picture readable at its size.
        const TQxRGB corner = b->GetPixel24(b->Width() - 1, b->Height() - 1);
        (void)corner;
        delete m;
      }
}

// A finish handler that asks for the next load each time (a slide show) while the layers go, a layers file
// is loaded or a bitmap is put in: the road waits for the loads asked before it, not for every load the
// handler goes on asking for, and returns. (It waited until the handler stopped: for ever in a slide show.)
TEST_F(ViewAsyncRoads, ALayerRoadEndsWhileAHandlerAsksForTheNextLoadEachTime) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(300)) == std::future_status::ready) return;
    std::fputs("a layer road under a slide show hangs\n", stderr);
    std::abort();
  });
  GGoOn = true;
  const std::string file = dir / "two.lyr";
  TLayerRoad::WriteFiles(*form, file, dir / "two.all");
  const std::string pic = WriteGated(dir / "p.qgt", 64, 48);
  // The container road runs no wait, so no handler runs inside it.
  for (const bool legacy : {false, true})
    for (int road = 0; road < kContainerRoad; ++road)
      for (const bool callers : {false, true}) {
        SCOPED_TRACE(std::string(kLayerRoads[road]) + (callers ? ", a caller's component" : ", the view's component") +
                     (legacy ? ", platform storage" : ", memory storage"));
        TQuillotView* m = ShownView(*form, legacy, clRed);
        m->AddLayer();
        std::unique_ptr<TQuillotIO> own;
        if (callers) {
          own = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          own->SetAttachedQuillot(m);
        }
        TQuillotIO& io = callers ? *own : *m->GetIO();
        io.AsyncMode = true;
        // The show ends by itself after many loads, so that a road that waits for all of them still returns.
        constexpr int kShow = 200;
        int loads = 0, inside = 0;
        bool inRoad = false;
        const TNotifyEvent next = [&](TObject*) {
          ++loads;
          if (inRoad) ++inside;
          if (loads < kShow) io.LoadFromFileAs(pic, kGated);
        };
        // A caller's component tells its end through the view it loads into: the view's handler runs then.
        if (callers) io.OnFinishWork = next;
        m->SetOnFinishWork(next);
        io.LoadFromFileAs(pic, kGated);
        TLayerRoad run{*form, legacy, file};
        run.Ready(road);
        inRoad = true;
        run.Run(m, road);
        inRoad = false;
        // The show went on inside the road (the handler ran there and asked for the next load; a merge
        // leaves a caller's component on the merging view going) ...
        if (road != 5 || !callers) {
          EXPECT_GE(inside, 1);
        }
        // ... and the road did not wait for it to end.
        EXPECT_LE(inside, 4);
        loads = kShow;
        io.WaitThreads(false);
        Application->ProcessMessages();
        run.End(m);
        if (callers) io.OnFinishWork = nullptr;
        m->SetOnFinishWork(nullptr);
        own.reset();
        delete m;
      }
  done.set_value();
}

// A main view freed while a load goes into its bitmap through a view showing it (linked to it, or the third
// view of a chain): the load's finish handler, run while the going view stops that load, asks for another
// one into the same view. The view's stop holds until it is gone: that load is refused, says so, and never
// reports success with its picture shown nowhere. (It ran into the going view's bitmap and reported success.)
TEST_F(ViewAsyncRoads, ALoadAskedWhileAMainViewGoesIsRefused) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return;
    std::fputs("a main view freed under a finish handler that loads hangs\n", stderr);
    std::abort();
  });
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  for (const bool legacy : {false, true})
    for (const bool third : {false, true})
      for (const bool callers : {false, true}) {
        SCOPED_TRACE(std::string(third ? "the chain's third view" : "the linked view") +
                     (callers ? ", a caller's component" : ", the view's component") +
                     (legacy ? ", platform storage" : ", memory storage"));
        GHalfWritten = false;
        GGoOn = false;
        TQuillotView* m = ShownView(*form, legacy, clRed);
        TQuillotView* l = ShownView(*form, legacy, clBlue);
        TQuillotView* t = ShownView(*form, legacy, clBlue);
        l->SetBounds(320, 0, 300, 200);
        t->SetBounds(0, 220, 300, 200);
        m->SetLinkedView(l, 0);
        l->SetLinkedView(t, 0);
        TQuillotView* loading = third ? t : l;
        std::unique_ptr<TQuillotIO> own;
        if (callers) {
          own = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          own->SetAttachedQuillot(loading);
        }
        TQuillotIO& io = callers ? *own : *loading->GetIO();
        io.AsyncMode = true;
        bool going = false, asked = false;
        int succeeded = 0;
        const TNotifyEvent next = [&](TObject*) {
          if (!io.Aborting) ++succeeded;
          if (!going || asked) return;
          asked = true;
          io.LoadFromFileAs(second, kGated);
        };
        if (callers) io.OnFinishWork = next;
        loading->SetOnFinishWork(next);
        io.LoadFromFileAs(first, kGated);
        ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
        going = true;
        {
          const TGateOnServe gate;
          delete m;
        }
        going = false;
        io.WaitThreads(false);
        Application->ProcessMessages();
        EXPECT_TRUE(asked);
        EXPECT_EQ(succeeded, 0);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.Params->ReadError, "The load was stopped before it began");
        EXPECT_NE(loading->CurrentBitmap()->Width(), 50);
        // The stop ends with the view: the next load goes in.
        io.LoadFromFileAs(second, kGated);
        io.WaitThreads(false);
        Application->ProcessMessages();
        EXPECT_FALSE(io.Aborting);
        EXPECT_TRUE(Holds(loading->CurrentBitmap(), 50, 40, clGreen));
        if (callers) io.OnFinishWork = nullptr;
        loading->SetOnFinishWork(nullptr);
        own.reset();
        l->SetLinkedView(nullptr, 0);
        delete t;
        delete l;
      }
  done.set_value();
}

// A finish handler run while a layer road waits for the loads into the view asks for another load through a
// second component attached to the view, not yet waited for: that load is asked after the road began, so the
// road does not wait for it and it goes in after the road, over what the road left current. (It ran inside
// the road's wait into the layer about to go: its picture showed nowhere and it reported success.)
TEST_F(ViewAsyncRoads, ALoadAskedDuringALayerRoadGoesInAfterIt) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return;
    std::fputs("a layer road with a load asked inside it hangs\n", stderr);
    std::abort();
  });
  GGoOn = true;
  const std::string file = dir / "two.lyr";
  TLayerRoad::WriteFiles(*form, file, dir / "two.all");
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  // The container road runs no wait, so no handler of it asks.
  for (const bool legacy : {false, true})
    for (int road = 0; road < kContainerRoad; ++road) {
      SCOPED_TRACE(std::string(kLayerRoads[road]) + (legacy ? ", platform storage" : ", memory storage"));
      TQuillotView* m = ShownViewWithUpperLayer(*form, legacy);
      TQuillotIO& io = *m->GetIO();
      auto other = AsyncComponent(m);
      io.AsyncMode = true;
      bool asked = false;
      // Both components tell their ends through the view.
      m->SetOnFinishWork([&](TObject*) {
        if (asked) return;
        asked = true;
        other->LoadFromFileAs(second, kGated);
      });
      io.LoadFromFileAs(first, kGated);
      TLayerRoad run{*form, legacy, file};
      run.Run(m, road);
      EXPECT_TRUE(asked);
      other->WaitThreads(false);
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_FALSE(other->Aborting);
      EXPECT_TRUE(Holds(m->CurrentBitmap(), 50, 40, clGreen));
      m->SetOnFinishWork(nullptr);
      other.reset();
      run.End(m);
      delete m;
    }
  done.set_value();
}

// A view showing another view's bitmap adds a layer sized after it, or reads a layers file whose layers are
// stored raw, while a load through the other view's component hands its picture over into that bitmap: the
// view reads and writes it under the picture lock, as the worker does. (It read the bitmap's size and wrote
// the file's base into it with no lock: a data race with the hand-over, seen by the thread sanitizer.) The
// worker is held just after its hand-over, so the road meets it there every time.
TEST_F(ViewAsyncRoads, AViewShowingAnotherOnesBitmapWritesItUnderTheLockWhileALoadHandsOver) {
  std::string files[2];
  for (const int32_t compression : {-1, -2}) {
    TQuillotView source(nullptr);
    source.CurrentBitmap()->Allocate(40, 30, TQxPixelFormat::qx24RGB);
    source.AddLayer();
    files[-1 - compression] = dir / ("raw" + std::to_string(-compression) + ".lyr");
    source.SaveLayersToFile(files[-1 - compression], compression);
  }
  GGoOn = true;
  const std::string picture = WriteGated(dir / "p.qgt", 160, 120);
  const char* names[] = {"a layer added", "a deflated layers file read", "a raw layers file read"};
  for (const bool legacy : {false, true})
    for (int road = 0; road < 3; ++road) {
      SCOPED_TRACE(std::string(names[road]) + (legacy ? ", platform storage" : ", memory storage"));
      auto m = WindowlessView(legacy, clRed), l = WindowlessView(legacy, clBlue);
      m->SetLinkedView(l.get(), 0);
      TQuillotIO& io = *m->GetIO();
      io.AsyncMode = true;
      {
        // The road runs while the worker, its picture handed over, has not yet left.
        const TParkAfterHandOver park(io);
        io.LoadFromFileAs(picture, kGated);
        ASSERT_TRUE(park.WaitHandedOver());
        if (road == 0)
          l->AddLayer();
        else
          EXPECT_TRUE(l->LoadLayersFromFile(files[road - 1]));
      }
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_EQ(l->LayerCount(), 2);
      TQxBitmap* b = m->CurrentBitmap();
      ASSERT_GT(b->Width(), 0);
      ASSERT_GT(b->Height(), 0);
      const TQxRGB corner = b->GetPixel24(b->Width() - 1, b->Height() - 1);
      (void)corner;
      m->SetLinkedView(nullptr, 0);
    }
}

// A load that runs in place on the GUI thread (a component not in asynchronous mode) into a view's picture,
// while another component's load has handed its picture over into the same bitmap and not yet ended: the two
// components on one view, or on a view and the view showing its bitmap, either of them the view's own. The
// load in place lets the one asked before it end first and then writes, so its picture is the one shown.
// (It wrote the bitmap with no lock while the worker's load was still under way: a data race with the
// hand-over, seen by the thread sanitizer.)
TEST_F(ViewAsyncRoads, ALoadInPlaceLetsAWorkersLoadIntoTheSamePictureEndFirst) {
  GGoOn = true;
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  // A video's frames are loads in place too; the video is written at test time where ffmpeg is at hand.
  const std::string video = dir / "v.avi";
  const bool haveVideo = std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=green:size=40x30:rate=25:duration=0.08 "
                                      "-c:v rawvideo -pix_fmt bgr24 '" + video + "' >/dev/null 2>&1").c_str()) == 0;
  enum class Shape { OneView, WorkerOnMain, WorkerOnLinked };
  const char* shapes[] = {"one view", "worker on the main view, in place on the linked one",
                          "worker on the linked view, in place on the main one"};
  enum class Source { File, Stream, MediaFrame, AviFrame };
  const char* sources[] = {", from a file", ", from a stream", ", a media file's frame", ", a video's frame"};
  for (const bool legacy : {false, true})
    for (const Shape shape : {Shape::OneView, Shape::WorkerOnMain, Shape::WorkerOnLinked})
      for (const bool workerOwn : {true, false})
        for (const Source source : {Source::File, Source::Stream, Source::MediaFrame, Source::AviFrame}) {
          const bool frame = source == Source::MediaFrame || source == Source::AviFrame;
          if (frame && !haveVideo) continue;
          SCOPED_TRACE(std::string(shapes[int(shape)]) + (workerOwn ? ", worker's component the view's own" :
                                                                      ", in-place component the view's own") +
                       sources[int(source)] + (legacy ? ", platform" : ", memory"));
          auto m = WindowlessView(legacy, clRed), l = WindowlessView(legacy, clBlue);
          if (shape != Shape::OneView) m->SetLinkedView(l.get(), 0);
          TQuillotView* workerView = shape == Shape::WorkerOnLinked ? l.get() : m.get();
          TQuillotView* inPlaceView = shape == Shape::WorkerOnMain ? l.get() : m.get();
          auto callers = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          TQuillotIO& worker = workerOwn ? *workerView->GetIO() : *callers;
          TQuillotIO& inPlace = workerOwn ? *callers : *inPlaceView->GetIO();
          callers->SetAttachedQuillot(workerOwn ? inPlaceView : workerView);
          worker.AsyncMode = true;
          inPlace.AsyncMode = false;
          bool workerEndedFirst = false;
          {
            const TParkAfterHandOver park(worker);
            if (source == Source::MediaFrame) {
              ASSERT_GT(inPlace.OpenMediaFile(video), 0);
            } else if (source == Source::AviFrame) {
              ASSERT_GT(inPlace.OpenAviFile(video), 0);
            }
            worker.LoadFromFileAs(first, kGated);
            ASSERT_TRUE(park.WaitHandedOver());
            inPlace.OnFinishWork = [&](TObject*) { workerEndedFirst = TParkAfterHandOver::Ended(); };
            switch (source) {
              case Source::File: inPlace.LoadFromFileAs(second, kGated); break;
              case Source::Stream: {
                TFileStream f(second, fmOpenRead);
                inPlace.LoadFromStreamAs(f, kGated);
                break;
              }
              // A media file's frame has no finish event: the worker's load has ended by its return.
              case Source::MediaFrame:
                inPlace.LoadMediaFrame(0);
                workerEndedFirst = TParkAfterHandOver::Ended();
                inPlace.CloseMediaFile();
                break;
              case Source::AviFrame:
                inPlace.LoadAviFrame(0);
                inPlace.CloseAviFile();
                break;
            }
            inPlace.OnFinishWork = nullptr;
          }
          worker.WaitThreads(false);
          Application->ProcessMessages();
          EXPECT_TRUE(workerEndedFirst) << "the load in place wrote while the worker's load was under way";
          EXPECT_FALSE(inPlace.Aborting) << inPlace.Params->ReadError;
          if (frame) {
            EXPECT_EQ(inPlaceView->CurrentBitmap()->Width(), 40);
            EXPECT_EQ(inPlaceView->CurrentBitmap()->Height(), 30);
          } else {
            EXPECT_TRUE(Holds(inPlaceView->CurrentBitmap(), 50, 40, clGreen));
          }
          callers.reset();
          m->SetLinkedView(nullptr, 0);
        }
}

// A progress handler of a load in place asks for a load through the other component on the view, on a worker:
// asked later, it goes in after the load in place has written its picture, and its picture is the one shown.
// (It went in while the load in place still wrote, or was dropped as older when the load in place noted its
// picture at its end.)
TEST_F(ViewAsyncRoads, ALoadAskedWhileALoadInPlaceRunsGoesInAfterIt) {
  GGoOn = true;
  const std::string second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  const std::string bmp = dir / "b.bmp";
  {
    TQxBitmap b(120, 90, TQxPixelFormat::qx24RGB);
    b.Fill(clYellow);
    TQuillotIO w(&b);
    w.SaveBmpFile(bmp);
  }
  for (const bool legacy : {false, true})
    for (const bool inPlaceOwn : {true, false}) {
      SCOPED_TRACE(std::string(inPlaceOwn ? "in place through the view's own component" : "in place through a caller's") +
                   (legacy ? ", platform" : ", memory"));
      TQuillotView* m = ShownView(*form, legacy, clRed);
      auto callers = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
      callers->SetAttachedQuillot(m);
      TQuillotIO& inPlace = inPlaceOwn ? *m->GetIO() : *callers;
      TQuillotIO& worker = inPlaceOwn ? *callers : *m->GetIO();
      inPlace.AsyncMode = false;
      worker.AsyncMode = true;
      bool asked = false;
      inPlace.OnProgress = [&](TObject*, int32_t) {
        if (asked) return;
        asked = true;
        worker.LoadFromFileAs(second, kGated);
      };
      inPlace.LoadFromFile(bmp);
      inPlace.OnProgress = nullptr;
      ASSERT_TRUE(asked);
      EXPECT_FALSE(inPlace.Aborting) << inPlace.Params->ReadError;
      worker.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_FALSE(worker.Aborting) << worker.Params->ReadError;
      EXPECT_TRUE(Holds(m->CurrentBitmap(), 50, 40, clGreen));
      callers.reset();
      delete m;
    }
}

// The finish handler of a load in place asks for the next load through the other component on the view, in
// place or on a worker: the first load's picture is in by then, so the next one goes in over it.
TEST_F(ViewAsyncRoads, ALoadAskedByTheFinishHandlerOfALoadInPlaceGoesIn) {
  GGoOn = true;
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  for (const bool legacy : {false, true})
    for (const bool nextInPlace : {true, false}) {
      SCOPED_TRACE(std::string(nextInPlace ? "next in place" : "next on a worker") + (legacy ? ", platform" : ", memory"));
      TQuillotView* m = ShownView(*form, legacy, clRed);
      TQuillotIO& io = *m->GetIO();
      TQuillotIO other(static_cast<TComponent*>(nullptr));
      other.SetAttachedQuillot(m);
      other.AsyncMode = !nextInPlace;
      bool asked = false;
      io.OnFinishWork = [&](TObject*) {
        if (asked) return;
        asked = true;
        other.LoadFromFileAs(second, kGated);
      };
      io.LoadFromFileAs(first, kGated);
      ASSERT_TRUE(asked);
      other.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_FALSE(other.Aborting) << other.Params->ReadError;
      EXPECT_TRUE(Holds(m->CurrentBitmap(), 50, 40, clGreen));
      io.OnFinishWork = nullptr;
      other.SetAttachedQuillot(nullptr);
      delete m;
    }
}

// A layers file loaded on a worker into a shown view (the caller's buffer, in asynchronous mode) goes into the
// view on the view's own thread, where its bitmap-change callbacks run, while a load asked before it through
// a caller's component is held half way; that earlier load, ending later, is turned away. (The worker put the
// layers in itself, running the view's callbacks on its own thread.)
TEST_F(ViewAsyncRoads, ALayersFileLoadedOnAWorkerGoesInOnTheViewsThread) {
  TMemoryStream bytes;
  {
    TQuillotView* s = ShownView(*form, false, clYellow);
    s->AddLayer();
    s->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
    s->CurrentBitmap()->Fill(clPurple);
    s->SaveLayersToStream(&bytes, -2);
    delete s;
  }
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "a load asked before it held half way" : "alone");
    GHalfWritten = false;
    GGoOn = false;
    TQuillotView* m = ShownView(*form, false, clRed);
    static std::thread::id gui;
    static std::atomic<int> offThread;
    gui = std::this_thread::get_id();
    offThread = 0;
    m->AddBitmapChangeCallback(
        [](void*, TQxView*, bool) {
          if (std::this_thread::get_id() != gui) ++offThread;
        },
        nullptr);
    TQuillotIO callers(static_cast<TComponent*>(nullptr));
    callers.SetAttachedQuillot(m);
    callers.AsyncMode = true;
    if (earlier) {
      callers.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    }
    TQuillotIO& io = *m->GetIO();
    io.AsyncMode = true;
    io.LoadFromBuffer(bytes.Memory(), int32_t(bytes.Size()), qxffLayers);
    io.WaitThreads(false);
    GGoOn = true;
    callers.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_EQ(offThread.load(), 0);
    EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
    ASSERT_EQ(m->LayerCount(), 2);
    EXPECT_TRUE(Holds(m->GetLayer(0)->Bitmap, 30, 70, clYellow));
    EXPECT_TRUE(Holds(m->GetLayer(1)->Bitmap, 10, 10, clPurple));
    callers.SetAttachedQuillot(nullptr);
    delete m;
  }
}

// A worker's handler that runs on the worker (a windowless view's progress event) waits for the GUI thread, in
// Synchronize or for a call it queued there, while the GUI thread runs a load in place into the same view, which
// waits for that worker's load first: the wait runs what the worker waits for, so both end; a finish handler
// runs in that wait, on the GUI thread. A watchdog turns a hang into a failure. (A queued call was left to the
// message loop, and the two waited for each other.)
TEST_F(ViewAsyncRoads, ALoadInPlaceServesAWorkersHandlerWaitingForTheGuiThread) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return;
    std::fputs("a load in place waits for a worker that waits for the GUI thread\n", stderr);
    std::abort();
  });
  GGoOn = true;
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  for (const bool legacy : {false, true})
    for (const bool progress : {false, true})
      for (const bool workerOwn : {true, false})
        for (const bool queued : {false, true}) {
          SCOPED_TRACE(std::string(progress ? "progress handler" : "finish handler") +
                       (workerOwn ? ", worker's component the view's own" : ", in-place component the view's own") +
                       (queued ? ", waits for a call it queued" : ", waits in Synchronize") +
                       (legacy ? ", platform" : ", memory"));
          auto m = WindowlessView(legacy, clRed);
          auto callers = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          callers->SetAttachedQuillot(m.get());
          TQuillotIO& worker = workerOwn ? *m->GetIO() : *callers;
          TQuillotIO& inPlace = workerOwn ? *callers : *m->GetIO();
          worker.AsyncMode = true;
          inPlace.AsyncMode = false;
          std::atomic<bool> entered{false}, served{false};
          auto waitForGui = [&] {
            if (entered.exchange(true)) return;
            if (!queued || TThread::IsMainThread()) {
              TThread::Synchronize([&] { served = true; });
              return;
            }
            std::promise<void> ran;
            Application->Queue([&] {
              served = true;
              ran.set_value();
            });
            ran.get_future().wait();
          };
          if (progress)
            worker.OnProgress = [&](TObject*, int32_t) { waitForGui(); };
          else
            worker.OnFinishWork = [&](TObject*) { waitForGui(); };
          worker.LoadFromFileAs(first, kGated);
          if (progress) {
            ASSERT_TRUE(qvtest::WaitUntil([&] { return entered.load(); }));
          }
          inPlace.LoadFromFileAs(second, kGated);
          EXPECT_TRUE(entered.load());
          EXPECT_TRUE(served.load());
          EXPECT_FALSE(inPlace.Aborting) << inPlace.Params->ReadError;
          EXPECT_TRUE(Holds(m->CurrentBitmap(), 50, 40, clGreen));
          worker.WaitThreads(false);
          worker.OnProgress = nullptr;
          worker.OnFinishWork = nullptr;
          callers.reset();
        }
  done.set_value();
}

// An asynchronous load of an ordinary file (each family of readers, and one a caller registered) into a view
// on no window, through the view's own component or a caller's: the image change and finish events run on the
// view's thread, never on the worker while the caller reads the view, and the load counts as pending until
// they have run, whether WaitThreads or the message loop runs them. (They ran on the worker, or after the
// load no longer counted.)
TEST_F(ViewAsyncRoads, ALoadIntoAViewOnNoWindowReportsItsEndOnTheViewsThread) {
  GGoOn = true;
  struct TFile {
    const char* Name;
    std::string Path;
  } files[] = {{"BMP", dir / "a.bmp"}, {"PNG", dir / "a.png"}, {"JPEG", dir / "a.jpg"}, {"a caller's reader", ""}};
  {
    TQxBitmap b(64, 48, TQxPixelFormat::qx24RGB);
    b.Fill(kNewColour);
    TQuillotIO w(&b);
    w.SaveBmpFile(files[0].Path);
    w.SavePngFile(files[1].Path);
    w.SaveJpegFile(files[2].Path);
    files[3].Path = WriteGated(dir / "a.qgt", 64, 48);
  }
  static std::thread::id gui;
  static std::atomic<int> changes, finishes, offThread;
  gui = std::this_thread::get_id();
  for (const TFile& file : files)
    for (const bool legacy : {false, true})
      for (const bool own : {true, false})
        for (const bool messageLoop : {false, true}) {
          SCOPED_TRACE(std::string(file.Name) + (own ? ", the view's own component" : ", a caller's component") +
                       (messageLoop ? ", the message loop polled" : ", WaitThreads") + (legacy ? ", platform" : ", memory"));
          changes = finishes = offThread = 0;
          auto m = WindowlessView(legacy, clRed);
          TQuillotIO callers(static_cast<TComponent*>(nullptr));
          callers.SetAttachedQuillot(m.get());
          TQuillotIO& io = own ? *m->GetIO() : callers;
          m->OnImageChange = [](TObject*) {
            if (std::this_thread::get_id() != gui) ++offThread;
            ++changes;
          };
          const TNotifyEvent finish = [](TObject*) {
            if (std::this_thread::get_id() != gui) ++offThread;
            ++finishes;
          };
          if (own)
            m->SetOnFinishWork(finish);
          else
            callers.OnFinishWork = finish;
          io.AsyncMode = true;
          if (file.Path.ends_with(".qgt"))
            io.LoadFromFileAs(file.Path, kGated);
          else
            io.LoadFromFile(file.Path);
          if (messageLoop) {
            ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }, [] { Application->ProcessMessages(); }));
          } else {
            io.WaitThreads(false);
            EXPECT_EQ(io.PendingWorkers(), 0);
          }
          // Both have run by the time the load no longer counts.
          EXPECT_EQ(finishes.load(), 1);
          EXPECT_GE(changes.load(), 1);
          EXPECT_EQ(offThread.load(), 0) << "a handler ran on the worker";
          EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
          EXPECT_EQ(m->CurrentBitmap()->Width(), 64);
          EXPECT_EQ(m->CurrentBitmap()->Height(), 48);
          Application->ProcessMessages();
          m->OnImageChange = nullptr;
          m->SetOnFinishWork(nullptr);
          callers.SetAttachedQuillot(nullptr);
        }
}

// A load into a view whose form has no window yet, while the GUI thread makes the view's window: the worker
// reads whether there is a window to post its progress, refresh and image change to, and what it posts reaches
// the view's handlers on the GUI thread, before the window was made or after. (It read the handle as the GUI
// thread wrote it: a data race seen by the thread sanitizer.)
TEST_F(ViewAsyncRoads, AWorkerPostsToAViewWhoseWindowTheGuiThreadMakesMeanwhile) {
  for (const bool progress : {false, true})
    for (const bool showForm : {false, true}) {
      SCOPED_TRACE(std::string(progress ? "with" : "without") + " a progress handler, the window made by " +
                   (showForm ? "showing the form" : "the view asking for it"));
      GHalfWritten = false;
      GGoOn = false;
      TForm hidden(nullptr);
      hidden.SetBounds(0, 0, 400, 300);
      auto* v = new TQuillotView(&hidden);
      v->SetParent(&hidden);
      v->SetBounds(0, 0, 300, 200);
      ASSERT_FALSE(v->HandleAllocated());
      static std::thread::id gui;
      static std::atomic<int> changes, progresses, offThread;
      gui = std::this_thread::get_id();
      changes = progresses = offThread = 0;
      v->OnImageChange = [](TObject*) {
        if (std::this_thread::get_id() != gui) ++offThread;
        ++changes;
      };
      if (progress)
        v->SetOnProgress([](TObject*, int32_t) {
          if (std::this_thread::get_id() != gui) ++offThread;
          ++progresses;
        });
      TQuillotIO& io = *v->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      GGoOn = true;
      if (showForm)
        hidden.Show();
      else
        v->HandleNeeded();
      io.WaitThreads(false);
      ASSERT_TRUE(qvtest::WaitUntil([&] { return changes.load() > 0 && (progresses.load() > 0 || !progress); },
                                    [] { Application->ProcessMessages(); }));
      EXPECT_EQ(offThread.load(), 0);
      EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
      EXPECT_TRUE(Holds(v->CurrentBitmap(), 64, 48, kNewColour));
      delete v;
    }
}

// A worker's progress reports to a view on a window, still waiting in the message queue while the GUI thread
// makes the view's window again (once or twice) or frees the view: each report reaches the view's handler on
// the GUI thread as long as the view lives, and none runs once it is freed. (They were posted to the window
// of the moment, and a window made again never got them.)
TEST_F(ViewAsyncRoads, ProgressReportsOnTheirWayReachAViewWhoseWindowIsMadeAgain) {
  enum TMeanwhile { Nothing, MadeAgain, MadeTwice, ViewFreed };
  static std::thread::id gui;
  static std::atomic<int> heard, offThread, last;
  gui = std::this_thread::get_id();
  for (const TMeanwhile meanwhile : {Nothing, MadeAgain, MadeTwice, ViewFreed})
    for (const bool own : {true, false}) {
      SCOPED_TRACE(std::string(own ? "the view's own component" : "a caller's component") + ", the window " +
                   (meanwhile == Nothing     ? "left alone"
                    : meanwhile == MadeAgain ? "made again"
                    : meanwhile == MadeTwice ? "made again twice"
                                             : "freed with the view"));
      heard = offThread = 0;
      last = -1;
      GHalfWritten = false;
      GGoOn = true;
      TForm form(nullptr);
      form.SetBounds(0, 0, 400, 300);
      TQuillotView* v = ShownView(form, false, clRed);
      v->HandleNeeded();
      ASSERT_TRUE(v->HandleAllocated());
      const HWND first = v->Handle();
      const TQxProgressEvent count = [](TObject*, int32_t Percent) {
        if (std::this_thread::get_id() != gui) ++offThread;
        ++heard;
        last = Percent;
      };
      v->SetOnProgress(count);
      auto callers = AsyncComponent(v);
      callers->OnProgress = count;
      TQuillotIO& io = own ? *v->GetIO() : *callers;
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      // The worker's reports are posted; the wait runs only what the worker queued for it, not posted messages.
      io.WaitThreads(false);
      switch (meanwhile) {
        case Nothing: break;
        case MadeAgain:
          v->RecreateWnd();
          ASSERT_NE(v->Handle(), first);
          break;
        case MadeTwice:
          v->RecreateWnd();
          v->RecreateWnd();
          ASSERT_NE(v->Handle(), first);
          break;
        case ViewFreed:
          callers->SetAttachedQuillot(nullptr);
          delete v;
          v = nullptr;
          break;
      }
      Application->ProcessMessages();
      EXPECT_EQ(offThread.load(), 0);
      if (meanwhile == ViewFreed) {
        EXPECT_EQ(heard.load(), 0);
        continue;
      }
      EXPECT_GT(heard.load(), 0);
      EXPECT_EQ(last.load(), 100);
      EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
      EXPECT_TRUE(Holds(v->CurrentBitmap(), 64, 48, kNewColour));
      v->SetOnProgress(nullptr);
      callers->SetAttachedQuillot(nullptr);
    }
}

// A load of an ordinary file into a view on no window, by a caller that polls PendingWorkers: what no handler
// hears (set when the load began) leaves nothing to pump for, and the load is over once its worker is; each
// event a handler hears counts until the message loop has run it on the GUI thread. (Every load stayed pending
// until pumped, so a caller polling without pumping waited for good.)
TEST_F(ViewAsyncRoads, ALoadIntoAViewOnNoWindowCountsOnlyTheEventsAHandlerHears) {
  const std::string bmp = dir / "a.bmp";
  {
    TQxBitmap b(64, 48, TQxPixelFormat::qx24RGB);
    b.Fill(kNewColour);
    TQuillotIO(&b).SaveBmpFile(bmp);
  }
  static std::thread::id gui;
  static std::atomic<int> changes, finishes, offThread;
  gui = std::this_thread::get_id();
  for (const bool own : {true, false})
    for (const bool hearsChange : {false, true})
      for (const bool hearsFinish : {false, true}) {
        SCOPED_TRACE(std::string(own ? "the view's own component" : "a caller's component") +
                     (hearsChange ? ", an image change handler" : "") + (hearsFinish ? ", a finish handler" : ""));
        changes = finishes = offThread = 0;
        auto m = WindowlessView(false, clRed);
        TQuillotIO callers(static_cast<TComponent*>(nullptr));
        callers.SetAttachedQuillot(m.get());
        TQuillotIO& io = own ? *m->GetIO() : callers;
        if (hearsChange)
          m->OnImageChange = [](TObject*) {
            if (std::this_thread::get_id() != gui) ++offThread;
            ++changes;
          };
        if (hearsFinish) {
          const TNotifyEvent finish = [](TObject*) {
            if (std::this_thread::get_id() != gui) ++offThread;
            ++finishes;
          };
          if (own)
            m->SetOnFinishWork(finish);
          else
            callers.OnFinishWork = finish;
        }
        io.AsyncMode = true;
        io.LoadFromFile(bmp);
        // Off the GUI thread HasWork tells the worker alone: nothing is pumped meanwhile.
        std::thread([&io] { qvtest::WaitUntil([&io] { return !io.HasWork(); }); }).join();
        EXPECT_EQ(io.PendingWorkers(), int(hearsChange) + int(hearsFinish));
        EXPECT_EQ(changes.load() + finishes.load(), 0) << "a handler ran with nothing pumped";
        ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }, [] { Application->ProcessMessages(); }));
        EXPECT_EQ(changes.load(), hearsChange ? 1 : 0);
        EXPECT_EQ(finishes.load(), hearsFinish ? 1 : 0);
        EXPECT_EQ(offThread.load(), 0) << "a handler ran on the worker";
        EXPECT_TRUE(Holds(m->CurrentBitmap(), 64, 48, kNewColour));
        Application->ProcessMessages();
        m->OnImageChange = nullptr;
        m->SetOnFinishWork(nullptr);
        callers.SetAttachedQuillot(nullptr);
      }
}

// While the GUI thread waits for a view's worker (freeing the view, or WaitThreads) it runs the calls that
// worker queued for it, and nothing another thread queued: a call of the caller's own thread or another view's
// worker waits for the message loop, so none of their handlers runs inside the destructor (one that frees the
// view again there freed it twice). The wait begins with the worker held, and lets it go from inside.
TEST_F(ViewAsyncRoads, AWaitForAViewsWorkersRunsNoCallOtherThreadsQueued) {
  const std::string bmp = dir / "b.bmp";
  {
    TQxBitmap b(64, 48, TQxPixelFormat::qx24RGB);
    b.Fill(kNewColour);
    TQuillotIO(&b).SaveBmpFile(bmp);
  }
  static std::atomic<bool> inside;
  static std::atomic<int> ranInside, ranOutside;
  static auto note = [] { ++(inside ? ranInside : ranOutside); };
  for (const bool otherWorker : {false, true})
    for (const bool destroy : {true, false}) {
      SCOPED_TRACE(std::string(otherWorker ? "queued by another view's worker" : "queued by a thread of the caller's") +
                   (destroy ? ", the view freed" : ", WaitThreads"));
      inside = false;
      ranInside = ranOutside = 0;
      GHalfWritten = false;
      GGoOn = false;
      auto a = WindowlessView(false, clRed);
      a->GetIO()->AsyncMode = true;
      a->GetIO()->LoadFromFileAs(WriteGated(dir / "a.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      auto b = WindowlessView(false, clBlue);
      std::atomic<bool> queued{false};
      if (otherWorker) {
        b->GetIO()->OnProgress = [&queued](TObject*, int32_t) {
          if (queued.exchange(true)) return;
          Application->Queue(note);
        };
        b->GetIO()->OnFinishWork = [](TObject*) { note(); };
        b->GetIO()->AsyncMode = true;
        b->GetIO()->LoadFromFile(bmp);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return queued.load(); }));
      } else {
        std::thread([] { Application->Queue(note); }).join();
      }
      {
        const TGateOnServe gate;
        inside = true;
        if (destroy)
          a.reset();
        else
          a->GetIO()->WaitThreads(false);
        inside = false;
      }
      EXPECT_EQ(ranInside.load(), 0) << "another thread's call ran inside the wait";
      ASSERT_TRUE(qvtest::WaitUntil([&] { return ranInside.load() + ranOutside.load() == (otherWorker ? 2 : 1); },
                                    [] { Application->ProcessMessages(); }));
      b->GetIO()->WaitThreads(false);
      b->GetIO()->OnProgress = nullptr;
    }
}

// The GUI thread gives a view on no window a parent and takes it away again while a load into it runs: the
// load keeps the road it took at its start whatever the view's parent is meanwhile (the worker read the parent
// as the GUI thread changed it, a data race seen by the thread sanitizer, and its steps could disagree), its
// image change and finish events run on the GUI thread, the finish once, and the picture goes in.
TEST_F(ViewAsyncRoads, ALoadWhileTheViewGainsAndLosesAParentReportsOnTheGuiThread) {
  static std::thread::id gui;
  static std::atomic<int> changes, finishes, offThread;
  gui = std::this_thread::get_id();
  changes = finishes = offThread = 0;
  auto m = WindowlessView(false, clRed);
  m->OnImageChange = [](TObject*) {
    if (std::this_thread::get_id() != gui) ++offThread;
    ++changes;
  };
  m->SetOnProgress([](TObject*, int32_t) {});
  m->SetOnFinishWork([](TObject*) {
    if (std::this_thread::get_id() != gui) ++offThread;
    ++finishes;
  });
  TQuillotIO& io = *m->GetIO();
  io.AsyncMode = true;
  io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
  ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
  GGoOn = true;
  for (int i = 0; i < 300; ++i) {
    m->SetParent(form.get());
    m->SetParent(nullptr);
  }
  io.WaitThreads(false);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }, [] { Application->ProcessMessages(); }));
  Application->ProcessMessages();
  EXPECT_EQ(finishes.load(), 1);
  EXPECT_GE(changes.load(), 1);
  EXPECT_EQ(offThread.load(), 0) << "a handler ran on the worker";
  EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
  EXPECT_TRUE(Holds(m->CurrentBitmap(), 64, 48, kNewColour));
}

// A finish handler of an earlier load asks for the next picture in place (a slide show), through the view's
// own component or a caller's, while a load in place through one of them is asked too. Whichever was asked
// last is the picture shown; the other either went in before it or, when the handler's was asked while the
// load in place still waited for the earlier load, is refused with a reason. (The handler's load was refused
// as if a road were about to replace the picture, while the load in place went on.)
TEST_F(ViewAsyncRoads, ALoadInPlaceAskedByAHandlerItsWaitRunsHasTheLastWord) {
  GGoOn = true;
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), outerFile = WriteGated(dir / "q.qgt", 50, 40, clGreen),
                    handlerFile = WriteGated(dir / "r.qgt", 20, 10, clYellow);
  for (const bool legacy : {false, true})
    for (const bool outerOwn : {true, false})
      for (const bool handlerOwn : {true, false})
        for (const bool handlerFirst : {true, false}) {
          SCOPED_TRACE(std::string(handlerFirst ? "handler's load asked first" : "handler's load asked while the other waits") +
                       (outerOwn ? ", load in place through the view's own component" : ", through a caller's") +
                       (handlerOwn ? ", handler's through the view's own" : ", handler's through a caller's") +
                       (legacy ? ", platform" : ", memory"));
          TQuillotView* m = ShownView(*form, legacy, clRed);
          TQuillotIO& io = *m->GetIO();
          auto b = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          auto c = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          b->SetAttachedQuillot(m);
          c->SetAttachedQuillot(m);
          TQuillotIO& outer = outerOwn ? io : *b;
          TQuillotIO& handlers = handlerOwn ? io : *c;
          b->AsyncMode = false;
          c->AsyncMode = false;
          io.AsyncMode = true;
          bool ran = false, handlerFailed = true;
          std::string handlerWhy;
          m->SetOnFinishWork([&](TObject*) {
            if (ran) return;
            ran = true;
            const bool async = handlers.AsyncMode;
            handlers.AsyncMode = false;
            handlers.LoadFromFileAs(handlerFile, kGated);
            handlerFailed = handlers.Aborting;
            handlerWhy = handlers.Params->ReadError;
            handlers.AsyncMode = async;
          });
          io.LoadFromFileAs(first, kGated);
          if (handlerFirst) {
            io.WaitThreads(false);
            ASSERT_TRUE(ran);
          }
          io.AsyncMode = false;
          outer.LoadFromFileAs(outerFile, kGated);
          const bool outerFailed = outer.Aborting;
          const std::string outerWhy = outer.Params->ReadError;
          io.AsyncMode = true;
          io.WaitThreads(false);
          Application->ProcessMessages();
          ASSERT_TRUE(ran);
          EXPECT_FALSE(handlerFailed) << handlerWhy;
          if (handlerFirst) {
            EXPECT_FALSE(outerFailed) << outerWhy;
            EXPECT_TRUE(Holds(m->CurrentBitmap(), 50, 40, clGreen)) << "the load asked last is not the one shown";
          } else {
            EXPECT_TRUE(outerFailed) << "reported success with its picture shown nowhere";
            EXPECT_FALSE(outerWhy.empty());
            EXPECT_TRUE(Holds(m->CurrentBitmap(), 20, 10, clYellow)) << "the load asked last is not the one shown";
          }
          m->SetOnFinishWork(nullptr);
          b.reset();
          c.reset();
          delete m;
        }
}
