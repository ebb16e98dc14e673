// Roads into a view's picture run by a finish handler inside another road (on another view, or on the same
// one), loads asked while a main view goes, and the GUI thread's own loads while a worker hands its picture
// over into the same bitmap.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gated_load_fixture.h"
#include "imaging/codecs/codecs.h"
#include "imaging/foundation/services.h"

namespace {

using ViewNestedRoads = GatedLoadTest;

// The layered-file reader, present while this lives; the services it found come back after.
struct TLayeredFileReader {
  decltype(QxCodecServices.IsPsdStream) Is = QxCodecServices.IsPsdStream;
  decltype(QxCodecServices.ReadPsdStream) Read = QxCodecServices.ReadPsdStream;
  decltype(QxCodecServices.WritePsdStream) Write = QxCodecServices.WritePsdStream;
  TLayeredFileReader() { QxRegisterPsdCodec(); }
  ~TLayeredFileReader() {
    QxCodecServices.IsPsdStream = Is;
    QxCodecServices.ReadPsdStream = Read;
    QxCodecServices.WritePsdStream = Write;
  }
};

}  // namespace

// A finish handler run by a road on one view asks a load into another view's current upper layer, then runs a
// road on that view (the layer removed, the layers cleared or read from a file, a bitmap put in). The load was
// asked before that road: it ends in the layer it was asked into, and the road has the last word. (The load
// went in after everything, over the base layer, the file's layer or the caller's own bitmap, and reported
// success.)
TEST_F(ViewNestedRoads, ARoadRunByAHandlerOnAnotherViewHasTheLastWordOverALoadAskedBeforeIt) {
  GGoOn = true;
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  const std::string file = dir / "two.lyr";
  TLayerRoad::WriteFiles(*form, file, dir / "two.all");
  enum class Outer { Clear, Merge, Attach, RemoveCurrent };
  enum class Inner { RemoveCurrent, Clear, LayersFile, Attach };
  for (const bool legacy : {false, true})
    for (const Outer outer : {Outer::Clear, Outer::Merge, Outer::Attach, Outer::RemoveCurrent})
      for (const Inner inner : {Inner::RemoveCurrent, Inner::Clear, Inner::LayersFile, Inner::Attach}) {
        SCOPED_TRACE("outer " + std::to_string(int(outer)) + ", inner " + std::to_string(int(inner)) +
                     (legacy ? ", platform" : ", memory"));
        TQuillotView* a = ShownView(*form, legacy, clRed);
        a->AddLayer();
        TQuillotView* b = ShownView(*form, legacy, clRed);
        b->SetBounds(320, 0, 300, 200);
        b->AddLayer();
        b->CurrentBitmap()->Allocate(20, 10, TQxPixelFormat::qx24RGB);
        b->CurrentBitmap()->Fill(clBlue);
        TQuillotIO& ioa = *a->GetIO();
        TQuillotIO& iob = *b->GetIO();
        ioa.AsyncMode = iob.AsyncMode = true;
        TQxBitmap bext(40, 30, TQxPixelFormat::qx24RGB);
        bext.Fill(clPurple);
        bool ran = false;
        a->SetOnFinishWork([&](TObject*) {
          if (ran) return;
          ran = true;
          iob.LoadFromFileAs(second, kGated);  // into b's layer 1, current
          switch (inner) {
            case Inner::RemoveCurrent: b->RemoveLayer(1); break;
            case Inner::Clear: b->ClearLayers(); break;
            case Inner::LayersFile: b->LoadLayersFromFile(file); break;
            case Inner::Attach: b->AttachExternalBitmap(&bext); break;
          }
        });
        ioa.LoadFromFileAs(first, kGated);
        TQxBitmap ext(40, 30, TQxPixelFormat::qx24RGB);
        ext.Fill(clYellow);
        switch (outer) {
          case Outer::Clear: a->ClearLayers(); break;
          case Outer::Merge: a->MergeAllLayers(); break;
          case Outer::Attach: a->AttachExternalBitmap(&ext); break;
          case Outer::RemoveCurrent: a->RemoveLayer(1); break;
        }
        EXPECT_TRUE(ran);
        iob.WaitThreads(false);
        ioa.WaitThreads(false);
        Application->ProcessMessages();
        EXPECT_FALSE(Holds(b->CurrentBitmap(), 50, 40, clGreen)) << "the load went in after the road";
        switch (inner) {
          case Inner::RemoveCurrent: EXPECT_TRUE(Holds(b->CurrentBitmap(), 30, 70, clRed)); break;
          case Inner::Clear:
            EXPECT_EQ(b->LayerCount(), 1);
            EXPECT_TRUE(Holds(b->CurrentBitmap(), 30, 70, b->Background()));
            break;
          case Inner::LayersFile:
            ASSERT_EQ(b->LayerCount(), 2);
            EXPECT_TRUE(Holds(b->GetLayer(1)->Bitmap, 10, 10, clPurple));
            break;
          case Inner::Attach: EXPECT_TRUE(Holds(&bext, 40, 30, clPurple)); break;
        }
        a->SetOnFinishWork(nullptr);
        if (inner == Inner::Attach) b->AttachExternalBitmap(nullptr);
        if (outer == Outer::Attach) a->AttachExternalBitmap(nullptr);
        delete b;
        delete a;
      }
}

// The same on one view: a road removes the current layer; its wait's handler makes another layer current,
// asks a load into it through a second component and removes that layer too. The load ends in the layer it
// was asked into, which goes: the picture the first load showed stays. (It went into the layer left current,
// over the first load's picture, and the base layer stayed.)
TEST_F(ViewNestedRoads, ARoadRunByAHandlerOnTheSameViewLetsALoadAskedBeforeItEndInItsLayer) {
  GGoOn = true;
  const std::string first = WriteGated(dir / "p.qgt", 64, 48), second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "platform" : "memory");
    TQuillotView* m = ShownView(*form, legacy, clRed);
    m->AddLayer();
    m->CurrentBitmap()->Allocate(20, 10, TQxPixelFormat::qx24RGB);
    m->CurrentBitmap()->Fill(clBlue);
    m->AddLayer();
    m->CurrentBitmap()->Allocate(20, 10, TQxPixelFormat::qx24RGB);
    TQuillotIO& io = *m->GetIO();
    io.AsyncMode = true;
    auto other = AsyncComponent(m);
    bool ran;
    OnFirstFinish(m, ran, [&] {
      m->SetCurrentLayer(1);
      other->LoadFromFileAs(second, kGated);
      m->RemoveLayer(1);
    });
    io.LoadFromFileAs(first, kGated);
    m->RemoveLayer(2);
    other->WaitThreads(false);
    io.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_TRUE(ran);
    ASSERT_EQ(m->LayerCount(), 2);
    EXPECT_TRUE(Holds(m->GetLayer(0)->Bitmap, 30, 70, clRed));
    EXPECT_TRUE(Holds(m->GetLayer(1)->Bitmap, 64, 48, kNewColour)) << "the load went into a layer it was not asked into";
    m->SetOnFinishWork(nullptr);
    other.reset();
    delete m;
  }
}

// A main view freed gives the view linked to it a bitmap of its own again; a bitmap-change callback of that
// view, run then, asks a load into it (through its own component, waited for or not). The view no longer shows
// the going view's bitmap: the load goes in. (It was refused until the main view's destructor ended, and the
// linked view was left empty.)
TEST_F(ViewNestedRoads, ALoadIntoAViewThatAMainViewGoingUnlinkedGoesIn) {
  GGoOn = true;
  const std::string second = WriteGated(dir / "q.qgt", 50, 40, clGreen);
  for (const bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "sync");
    TQuillotView* m = ShownView(*form, false, clRed);
    TQuillotView* l = ShownView(*form, false, clBlue);
    l->SetBounds(320, 0, 300, 200);
    m->SetLinkedView(l, 0);
    TQuillotIO& io = *l->GetIO();
    io.AsyncMode = async;
    struct Ctx {
      TQuillotView* L;
      TQuillotIO* IO;
      std::string File;
      bool Armed = false, Asked = false, Own = false, Failed = true;
    } ctx{l, &io, second};
    void* handle = l->AddBitmapChangeCallback(
        [](void* D, TQxView*, bool Destroying) {
          auto* c = static_cast<Ctx*>(D);
          if (Destroying || !c->Armed || c->Asked) return;
          c->Own = !c->L->IsLinkedView();
          c->Asked = true;
          c->IO->LoadFromFileAs(c->File, kGated);
          c->Failed = c->IO->Aborting;
        },
        &ctx);
    ctx.Armed = true;
    delete m;
    ctx.Armed = false;
    io.WaitThreads(false);
    Application->ProcessMessages();
    ASSERT_TRUE(ctx.Asked);
    EXPECT_TRUE(ctx.Own);
    EXPECT_FALSE(ctx.Failed) << io.Params->ReadError;
    EXPECT_TRUE(Holds(l->CurrentBitmap(), 50, 40, clGreen));
    l->RemoveBitmapChangeCallback(handle);
    delete l;
  }
}

// A main view freed while a load through the linked view's component runs; that load's finish handler, run
// as the going view stops it, loads a layers file straight into the linked view, which still shows the going
// view's bitmap. The load is refused: it says so and the linked view is left as it was. (It reported success
// and the file's base went into the going view's bitmap.)
TEST_F(ViewNestedRoads, ALayersFileLoadedIntoAViewShowingAGoingViewsBitmapIsRefused) {
  const std::string file = dir / "two.lyr";
  TLayerRoad::WriteFiles(*form, file, dir / "two.all");
  const std::string first = WriteGated(dir / "p.qgt", 64, 48);
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "platform" : "memory");
    GHalfWritten = false;
    GGoOn = false;
    TQuillotView* m = ShownView(*form, legacy, clRed);
    TQuillotView* l = ShownView(*form, legacy, clBlue);
    l->SetBounds(320, 0, 300, 200);
    m->SetLinkedView(l, 0);
    TQuillotIO& io = *l->GetIO();
    io.AsyncMode = true;
    bool going = false, asked = false, result = true;
    l->SetOnFinishWork([&](TObject*) {
      if (!going || asked) return;
      asked = true;
      result = l->LoadLayersFromFile(file);
    });
    io.LoadFromFileAs(first, kGated);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    going = true;
    GGoOn = true;
    delete m;
    going = false;
    io.WaitThreads(false);
    Application->ProcessMessages();
    ASSERT_TRUE(asked);
    EXPECT_FALSE(result);
    EXPECT_EQ(l->LayerCount(), 1);
    // Once it shows a bitmap of its own, the file loads whole.
    EXPECT_TRUE(l->LoadLayersFromFile(file));
    ASSERT_EQ(l->LayerCount(), 2);
    EXPECT_TRUE(Holds(l->GetLayer(0)->Bitmap, 30, 70, clYellow));
    EXPECT_TRUE(Holds(l->GetLayer(1)->Bitmap, 10, 10, clPurple));
    l->SetOnFinishWork(nullptr);
    delete l;
  }
}

// A finish handler run while a layer road waits for the loads into the view asks for a load through the view's
// own component or a caller's: one that runs in place, or one on a worker that the handler then waits for
// whole; or a bitmap-change callback asks for it once the road changed the picture (also on the container
// road, which runs no wait). Either ends where the caller can see it: its picture and its file's resolution
// are in the view once everything has ended, or it failed, says why, and left the view's resolution alone.
// (The load in place wrote into the layer about to go and reported success; the whole wait let the worker's
// load in before the road, which then blanked or replaced it; the layers-file and container roads read their
// layers into the bitmap a callback's load had just gone into.)
TEST_F(ViewNestedRoads, ALoadAskedInsideALayerRoadEndsWhereTheCallerSeesIt) {
  GGoOn = true;
  const std::string file = dir / "two.lyr", container = dir / "two.all";
  TLayerRoad::WriteFiles(*form, file, container);
  const std::string first = WriteGated(dir / "p.qgt", 64, 48),
                    second = WriteGated(dir / "q.qgt", 50, 40, clGreen, 150);
  for (const bool legacy : {false, true})
    for (const bool inPlace : {true, false})
      for (const bool own : {true, false})
        for (const bool afterChange : {false, true})
          for (int road = 0; road <= kContainerRoad; ++road) {
            // No handler runs inside the container road: only its bitmap changes can ask.
            if (road == kContainerRoad && !afterChange) continue;
            SCOPED_TRACE(std::string(kLayerRoads[road]) + (inPlace ? ", in place" : ", on a worker waited for whole") +
                         (own ? ", view's own component" : ", caller's component") +
                         (afterChange ? ", asked once the road changed the picture" : ", asked by a handler its wait runs") +
                         (legacy ? ", platform" : ", memory"));
            TQuillotView* m = road == kContainerRoad ? ShownViewWithUpperLayer<TQuillotVect>(*form, legacy)
                                                     : ShownViewWithUpperLayer(*form, legacy);
            TQuillotIO& io = *m->GetIO();
            auto other = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
            other->SetAttachedQuillot(m);
            io.AsyncMode = true;
            TQuillotIO& asked = own ? io : *other;
            bool ran = false, failed = false;
            std::string why;
            std::function<void()> ask = [&] {
              if (ran) return;
              ran = true;
              asked.AsyncMode = !inPlace;
              asked.LoadFromFileAs(second, kGated);
              if (inPlace) {
                failed = asked.Aborting;
                why = asked.Params->ReadError;
              } else {
                // Read only once the load has ended, below: inside the road the wait may leave it going.
                asked.WaitThreads(false);
              }
              asked.AsyncMode = true;
            };
            struct TAskOnChange {
              std::function<void()>* Ask;
              bool Armed = false;
            } onChange{&ask};
            void* change = nullptr;
            if (afterChange) {
              change = m->AddBitmapChangeCallback(
                  [](void* D, TQxView*, bool Destroying) {
                    auto* c = static_cast<TAskOnChange*>(D);
                    if (!Destroying && c->Armed) (*c->Ask)();
                  },
                  &onChange);
              // The earlier load ends first: the road's change alone runs the callback.
              io.LoadFromFileAs(first, kGated);
              io.WaitThreads(false);
              Application->ProcessMessages();
              onChange.Armed = true;
            } else {
              m->SetOnFinishWork([&](TObject*) { ask(); });
              io.LoadFromFileAs(first, kGated);
            }
            const int32_t dpiBefore = m->DpiX();
            ASSERT_NE(dpiBefore, 150);
            TLayerRoad run{*form, legacy, file, container};
            run.Run(m, road);
            ASSERT_TRUE(ran);
            other->WaitThreads(false);
            io.WaitThreads(false);
            Application->ProcessMessages();
            if (!inPlace) {
              // The worker's load ends after the handler's wait.
              failed = asked.Aborting;
              why = asked.Params->ReadError;
            }
            if (inPlace && !afterChange) {
              // Asked before the road replaced the picture, it cannot wait for the road: it is refused.
              EXPECT_TRUE(failed) << "written into a picture the road then replaced";
              EXPECT_FALSE(why.empty()) << "failed without a reason";
              EXPECT_EQ(m->DpiX(), dpiBefore) << "a refused load's resolution went into the view";
            } else {
              // Asked once the road changed the picture, or held until the road ended: it goes in over what the
              // road left.
              EXPECT_FALSE(failed) << why;
              EXPECT_TRUE(Holds(m->CurrentBitmap(), 50, 40, clGreen)) << "not shown";
              EXPECT_EQ(m->DpiX(), 150);
            }
            if (change) m->RemoveBitmapChangeCallback(change);
            m->SetOnFinishWork(nullptr);
            other.reset();
            run.End(m);
            delete m;
          }
}

// A finish handler run while a layer road waits asks for a load through a second component attached to the
// view, held until the road ends, then frees that component or moves it to another view: the wait for all its
// work refuses the held load. The view keeps its picture and its resolution, and the view the component moved
// to hears nothing of the load. (The refused file's resolution went into the view all the same.)
// The same refusal where a layered file's layers replace the view's on the view's thread: a bitmap-change
// callback run as the view's layers go frees the component or moves it. (The view took the file's
// resolution.)
TEST_F(ViewNestedRoads, AHeldLoadRefusedLeavesTheViewsResolutionAsItWas) {
  GGoOn = true;
  const std::string file = dir / "two.lyr";
  TLayerRoad::WriteFiles(*form, file, dir / "two.all");
  const std::string first = WriteGated(dir / "p.qgt", 64, 48),
                    second = WriteGated(dir / "q.qgt", 50, 40, clGreen, 150);
  const TLayeredFileReader layered;
  const std::string psd = dir / "l.psd";
  {
    TQuillotView* s = ShownView(*form, false, clGreen);
    s->AddLayer();
    s->CurrentBitmap()->Allocate(50, 40, TQxPixelFormat::qx24RGB);
    s->CurrentBitmap()->Fill(clGreen);
    s->GetIO()->Params->SetDpiX(150);
    s->GetIO()->Params->SetDpiY(150);
    s->GetIO()->SaveToFile(psd);
    ASSERT_FALSE(s->GetIO()->Aborting);
    delete s;
  }
  // Past the layer roads: the layered file replacing the view's layers.
  constexpr int kLayeredFile = kContainerRoad + 1;
  std::vector<int> roads;
  for (int road = 0; road < kContainerRoad; ++road) roads.push_back(road);
  roads.push_back(kLayeredFile);
  for (const bool legacy : {false, true})
    for (const bool freed : {true, false})
      for (const int road : roads) {
        const bool layeredFile = road > kContainerRoad;
        SCOPED_TRACE(std::string(layeredFile ? "layered file" : kLayerRoads[road]) +
                     (freed ? ", component freed" : ", component moved") + (legacy ? ", platform" : ", memory"));
        TQuillotView* m = ShownViewWithUpperLayer(*form, legacy);
        TQuillotView* elsewhere = ShownView(*form, legacy, clBlue);
        elsewhere->SetBounds(320, 0, 300, 200);
        TQuillotIO& io = *m->GetIO();
        io.AsyncMode = true;
        auto other = AsyncComponent(m);
        auto refuse = [&] {
          if (freed)
            other.reset();
          else
            other->SetAttachedQuillot(elsewhere);
        };
        bool ran = false;
        void* callback = nullptr;
        const int32_t dpiBefore = m->DpiX(), elsewhereBefore = elsewhere->DpiX();
        ASSERT_NE(dpiBefore, 150);
        ASSERT_NE(elsewhereBefore, 150);
        TLayerRoad run{*form, legacy, file};
        if (layeredFile) {
          callback = m->AddBitmapChangeCallback(
              [&](void*, TQxView*, bool Destroying) {
                if (Destroying || ran || !other) return;
                ran = true;
                refuse();
              },
              nullptr);
          other->Params->PsdLoadLayers = 1;
          other->Params->PsdReplaceLayers = 1;
          other->LoadFromFile(psd);
        } else {
          OnFirstFinish(m, ran, [&] {
            other->LoadFromFileAs(second, kGated);
            refuse();
          });
          io.LoadFromFileAs(first, kGated);
          run.Run(m, road);
        }
        if (other) other->WaitThreads(false);
        io.WaitThreads(false);
        Application->ProcessMessages();
        ASSERT_TRUE(ran);
        if (other) {
          EXPECT_TRUE(other->Aborting) << "reported success with its picture shown nowhere";
          EXPECT_FALSE(other->Params->ReadError.empty());
        }
        EXPECT_FALSE(Holds(m->CurrentBitmap(), 50, 40, clGreen));
        EXPECT_EQ(m->DpiX(), dpiBefore) << "a refused load's resolution went into the view";
        EXPECT_EQ(m->DpiY(), dpiBefore);
        EXPECT_FALSE(Holds(elsewhere->CurrentBitmap(), 50, 40, clGreen));
        EXPECT_EQ(elsewhere->DpiX(), elsewhereBefore);
        m->RemoveBitmapChangeCallback(callback);
        m->SetOnFinishWork(nullptr);
        other.reset();
        run.End(m);
        delete elsewhere;
        delete m;
      }
}
