// A view given another view's bitmap to show without a link, while loads into that bitmap run on workers: the
// showing view's paint, zoom, layer sync and update read and re-lay the bitmap under its own picture lock, which
// those loads take too for as long as it shows the bitmap, and no longer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gated_load_fixture.h"
#include "imaging/foundation/view_base.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

using ViewShownElsewhere = GatedLoadTest;

enum class TStorage { Platform, Memory, File };
const char* const kStorageNames[] = {"platform storage", "memory storage", "file storage"};

TQuillotView* StoredView(TForm& Form, TStorage S, TColor Colour) {
  TQuillotView* v = ShownView(Form, S == TStorage::Platform, Colour);
  if (S == TStorage::Memory) {
    const TQxPictureHold picture(*v);
    v->CurrentBitmap()->SetLocation(TQxLocation::qxMemory);
  }
  return v;
}

// What a user does to a view on the GUI thread: paints it, zooms it, lets it update.
void Use(TQuillotView* V, int Round) {
  V->PaintView();
  V->SetZoom(Round % 2 ? 150 : 60);
  V->UpdateView();
}

// PNG files of the test's pattern at sizes that change every load, so each hand-over re-lays the rows.
struct TPictures {
  std::vector<std::string> Files;
  std::vector<std::pair<int32_t, int32_t>> Sizes{{640, 480}, {333, 700}, {801, 257}};
  explicit TPictures(const qvio::ScopedTempDir& Dir) {
    for (size_t i = 0; i < Sizes.size(); ++i) {
      Files.push_back(Dir / ("p" + std::to_string(i) + ".png"));
      TQuillotIO(qvio::MakeRGB(Sizes[i].first, Sizes[i].second).get()).SaveToFile(Files.back());
    }
  }
  // The last file's pixels, read into a bare bitmap by a component attached to no view.
  std::vector<uint8_t> Last() const {
    TQxBitmap b;
    TQuillotIO io(&b);
    io.LoadFromFile(Files.back());
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(b.Width(), Sizes.back().first);
    return qvio::RgbOf(b);
  }
};

}  // namespace

// The owner's loads go in whole while the views showing its bitmap (given without a link) are painted, zoomed
// and updated: each load's picture is the file's, the last one stays, no load is refused. The shower linked to a
// third view before or after it was given the bitmap, given its own bitmap back or freed or switched to another
// layer half way, two showers. (The shower re-laid the platform bitmap's size and rows under its own lock only
// while the owner's worker handed its picture over: the owner kept its old 30 x 70 picture or the heap was
// corrupted.)
TEST_F(ViewShownElsewhere, TheOwnersLoadsGoInWholeWhileShowersPaintItsBitmap) {
  enum class TShape { Plain, LinkedBefore, LinkedAfter, OwnBack, Freed, LayerSwitched, TwoShowers };
  const char* const names[] = {"one shower",
                               "a view linked to the shower before",
                               "a view linked to the shower after",
                               "the shower given its own bitmap back half way",
                               "the shower freed half way",
                               "the shower switched to another layer and back half way",
                               "two showers"};
  const TPictures pictures(dir);
  const std::vector<uint8_t> expected = pictures.Last();
  for (const TStorage storage : {TStorage::Platform, TStorage::Memory, TStorage::File})
    for (const TShape shape : {TShape::Plain, TShape::LinkedBefore, TShape::LinkedAfter, TShape::OwnBack,
                               TShape::Freed, TShape::LayerSwitched, TShape::TwoShowers}) {
      SCOPED_TRACE(std::string(names[int(shape)]) + ", " + kStorageNames[int(storage)]);
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* owner = StoredView(*form, storage, clBlue);
      owner->SetBounds(320, 0, 300, 200);
      std::vector<TQuillotView*> showers{StoredView(*form, storage, clRed)};
      if (shape == TShape::TwoShowers) showers.push_back(StoredView(*form, storage, clGreen));
      TQuillotView* linked = nullptr;
      if (shape == TShape::LinkedBefore || shape == TShape::LinkedAfter) linked = StoredView(*form, storage, clYellow);
      if (shape == TShape::LinkedBefore) showers[0]->SetLinkedView(linked, 0);
      TQxBitmap* shared = owner->CurrentBitmap();
      for (TQuillotView* s : showers) s->AttachExternalBitmap(shared);
      if (shape == TShape::LinkedAfter) showers[0]->SetLinkedView(linked, 0);
      if (linked) {
        EXPECT_EQ(linked->CurrentBitmap(), shared);
      }

      TQuillotIO& io = *owner->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "g.qgt", 64, 48), kGated);
      for (const std::string& f : pictures.Files) io.LoadFromFile(f);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      switch (shape) {
        case TShape::OwnBack: showers[0]->AttachExternalBitmap(nullptr); break;
        case TShape::Freed:
          delete showers[0];
          showers.clear();
          break;
        case TShape::LayerSwitched: showers[0]->AddLayer(); break;
        default: break;
      }
      GGoOn = true;
      int round = 0;
      do {
        for (TQuillotView* s : showers) Use(s, round);
        if (linked) Use(linked, round);
        if (shape == TShape::LayerSwitched && round == 3) showers[0]->SetCurrentLayer(0);
        Application->ProcessMessages();
        ++round;
      } while (io.PendingWorkers() > 0);
      io.WaitThreads(false);
      Application->ProcessMessages();

      EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
      EXPECT_EQ(owner->CurrentBitmap(), shared);
      EXPECT_TRUE(qvio::RgbOf(*shared) == expected) << "the owner's picture is not the last file's";
      if (shape == TShape::LayerSwitched) {
        EXPECT_EQ(showers[0]->GetLayer(0)->Bitmap, shared);
      }
      if (linked) showers[0]->SetLinkedView(nullptr, 0);
      for (TQuillotView* s : showers) {
        s->AttachExternalBitmap(nullptr);
        delete s;
      }
      delete linked;
      delete owner;
    }
}

// A load into the owner's bitmap through a component on the view showing it (the shower's own or a caller's),
// half done when the owner loads in place: the load in place, asked later, lets it end first and has the last
// word. (It wrote the bitmap while the worker's load was under way, which then covered it with its own.)
TEST_F(ViewShownElsewhere, TheOwnersLoadInPlaceLetsALoadThroughTheShowerEndFirst) {
  const TPictures pictures(dir);
  const std::vector<uint8_t> expected = pictures.Last();
  for (const TStorage storage : {TStorage::Platform, TStorage::Memory, TStorage::File})
    for (const bool showersOwn : {true, false}) {
      SCOPED_TRACE(std::string(showersOwn ? "the shower's own component, " : "a caller's component, ") +
                   kStorageNames[int(storage)]);
      GHalfWritten = false;
      GGoOn = false;
      GGoOnWhenServed = false;
      TQuillotView* owner = StoredView(*form, storage, clBlue);
      TQuillotView* shower = StoredView(*form, storage, clRed);
      TQxBitmap* shared = owner->CurrentBitmap();
      shower->AttachExternalBitmap(shared);
      std::unique_ptr<TQuillotIO> callers = showersOwn ? nullptr : AsyncComponent(shower);
      TQuillotIO& worker = showersOwn ? *shower->GetIO() : *callers;
      worker.AsyncMode = true;
      worker.LoadFromFileAs(WriteGated(dir / "g.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      // The worker goes on only once the GUI thread waits for it.
      GGoOnWhenServed = true;
      TQuillotIO& inPlace = *owner->GetIO();
      inPlace.AsyncMode = false;
      inPlace.LoadFromFile(pictures.Files.back());
      GGoOn = true;
      worker.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_FALSE(inPlace.Aborting) << inPlace.Params->ReadError;
      EXPECT_TRUE(qvio::RgbOf(*shared) == expected) << "the owner's picture is not the last file's";
      callers.reset();
      shower->AttachExternalBitmap(nullptr);
      delete shower;
      delete owner;
    }
}

// Guard: a view that showed the owner's bitmap and no longer does (its own bitmap given back, or the layer that
// showed it removed or cleared away) loads into its own picture while a road of the owner is under way, from a
// finish handler that road's wait runs: its load goes in and is not refused as if it wrote the owner's picture.
TEST_F(ViewShownElsewhere, AViewThatNoLongerShowsTheBitmapIsNotHeldBackByTheOwnersRoads) {
  enum class TLeave { OwnBack, LayerRemoved, LayersCleared };
  const char* const names[] = {"its own bitmap given back", "the showing layer removed", "the layers cleared"};
  for (const TStorage storage : {TStorage::Platform, TStorage::Memory, TStorage::File})
    for (const TLeave leave : {TLeave::OwnBack, TLeave::LayerRemoved, TLeave::LayersCleared}) {
      SCOPED_TRACE(std::string(names[int(leave)]) + ", " + kStorageNames[int(storage)]);
      GHalfWritten = false;
      GGoOn = false;
      GGoOnWhenServed = false;
      TQuillotView* owner = StoredView(*form, storage, clBlue);
      TQuillotView* former = StoredView(*form, storage, clRed);
      if (leave != TLeave::OwnBack) former->AddLayer();
      former->AttachExternalBitmap(owner->CurrentBitmap());
      switch (leave) {
        case TLeave::OwnBack: former->AttachExternalBitmap(nullptr); break;
        case TLeave::LayerRemoved: former->RemoveLayer(1); break;
        case TLeave::LayersCleared: former->ClearLayers(); break;
      }
      ASSERT_NE(former->CurrentBitmap(), owner->CurrentBitmap());
      TQuillotIO& io = *owner->GetIO();
      io.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "g.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      GGoOnWhenServed = true;
      bool ran = false;
      TQuillotIO& formers = *former->GetIO();
      formers.AsyncMode = true;
      OnFirstFinish(owner, ran, [&] {
        formers.LoadFromFileAs(WriteGated(dir / "h.qgt", 50, 40, clGreen), kGated);
        formers.WaitThreads(false);
      });
      // The owner's road: its layers go once the loads asked before it have ended.
      owner->ClearLayers();
      GGoOn = true;
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_TRUE(ran);
      EXPECT_FALSE(formers.Aborting) << formers.Params->ReadError;
      EXPECT_TRUE(Holds(former->CurrentBitmap(), 50, 40, clGreen));
      owner->SetOnFinishWork(nullptr);
      delete former;
      delete owner;
    }
}

namespace {

// Parks a windowless view's worker in each progress event at 100 % (the last one comes once its picture went
// into the view's bitmap) until the GUI thread next serves what the worker queued. The flags are relaxed:
// nothing but the view's picture lock orders what the GUI thread reads meanwhile after what the worker wrote,
// so the thread sanitizer sees a read made without it every time.
class TParkEachHandOver {
 public:
  explicit TParkEachHandOver(TQuillotIO& IO) : FIO(IO) {
    FParked.store(0, std::memory_order_relaxed);
    FReleased.store(0, std::memory_order_relaxed);
    IO.OnProgress = [](TObject*, int32_t Percent) {
      if (Percent < 100) return;
      const int n = FParked.load(std::memory_order_relaxed) + 1;
      FParked.store(n, std::memory_order_relaxed);
      Application->Queue([n] { FReleased.store(n, std::memory_order_relaxed); });
      while (FReleased.load(std::memory_order_relaxed) < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  ~TParkEachHandOver() {
    qvtest::WaitUntil([] { return FReleased.load(std::memory_order_relaxed) >= FParked.load(std::memory_order_relaxed); },
                      [] { Application->ProcessMessages(); });
    FIO.WaitThreads(false);
    FIO.OnProgress = nullptr;
  }
  TParkEachHandOver(const TParkEachHandOver&) = delete;
  TParkEachHandOver& operator=(const TParkEachHandOver&) = delete;
  static int Parked() { return FParked.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<int> FParked{0}, FReleased{0};
  TQuillotIO& FIO;
};

std::unique_ptr<TQuillotView> WindowlessStoredView(TStorage S, TColor Colour) {
  auto v = std::make_unique<TQuillotView>(nullptr);
  v->SetLegacyBitmap(S == TStorage::Platform);
  {
    const TQxPictureHold picture(*v);
    if (S == TStorage::Memory) v->CurrentBitmap()->SetLocation(TQxLocation::qxMemory);
    v->CurrentBitmap()->Allocate(30, 70, TQxPixelFormat::qx24RGB);
    v->CurrentBitmap()->Fill(Colour);
  }
  v->UpdateView();
  return v;
}

}  // namespace

namespace {

struct TAsk {
  const char* Name;
  std::function<int64_t(TQuillotView*)> Ask;
};

// Each ask on the owner, on a view given the owner's bitmap without a link and on a view linked to that one, in
// each storage mode, while six loads queued on the owner's component hand their pictures over into that bitmap;
// asked without a pause, so that a call also meets a hand-over under way, and while each worker is parked just
// after its hand-over. The loads must go in whole: the owner's picture is the last file's, none is refused.
void AskDuringHandOvers(const qvio::ScopedTempDir& dir, const std::vector<TAsk>& asks) {
  enum class TRole { Owner, Shower, Linked };
  const char* const roles[] = {"the owner", "a view showing its bitmap", "a view linked to that one"};
  const TPictures pictures(dir);
  const std::vector<uint8_t> expected = pictures.Last();
  for (const TStorage storage : {TStorage::Platform, TStorage::Memory, TStorage::File})
    for (const TRole role : {TRole::Owner, TRole::Shower, TRole::Linked})
      for (const TAsk& ask : asks) {
        SCOPED_TRACE(std::string(ask.Name) + " on " + roles[int(role)] + ", " + kStorageNames[int(storage)]);
        auto owner = WindowlessStoredView(storage, clBlue);
        auto shower = WindowlessStoredView(storage, clRed);
        auto linked = WindowlessStoredView(storage, clYellow);
        TQxBitmap* shared = owner->CurrentBitmap();
        shower->AttachExternalBitmap(shared);
        shower->SetLinkedView(linked.get(), 0);
        ASSERT_EQ(linked->CurrentBitmap(), shared);
        TQuillotView* asked = role == TRole::Owner ? owner.get() : role == TRole::Shower ? shower.get() : linked.get();
        TQuillotIO& io = *owner->GetIO();
        io.AsyncMode = true;
        {
          const TParkEachHandOver park(io);
          for (int round = 0; round < 2; ++round)
            for (const std::string& f : pictures.Files) io.LoadFromFile(f);
          int64_t answers = 0;
          // Asked without a pause, so that a call also meets a hand-over under way.
          const auto until = std::chrono::steady_clock::now() + qvtest::kHangDeadline;
          while (io.PendingWorkers() > 0 && std::chrono::steady_clock::now() < until) {
            answers += ask.Ask(asked);
            Application->ProcessMessages();
          }
          EXPECT_EQ(io.PendingWorkers(), 0) << "hang";
          EXPECT_GE(TParkEachHandOver::Parked(), 6);
          (void)answers;
        }
        Application->ProcessMessages();
        EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
        EXPECT_EQ(owner->CurrentBitmap(), shared);
        EXPECT_TRUE(qvio::RgbOf(*shared) == expected) << "the owner's picture is not the last file's";
        shower->SetLinkedView(nullptr, 0);
        shower->AttachExternalBitmap(nullptr);
      }
}

}  // namespace

// What a caller asks of a view on the GUI thread without holding its picture (is it empty, which layer is under
// a point, where a layer lies on the client, its grips, whether the picture has an alpha channel) while a load
// queued on the owner's component hands its picture over into the bitmap that view shows: the owner itself, a
// view given the owner's bitmap without a link, a view linked to that one. Each hand-over also meets the call
// while its worker is parked just after it. The loads go in whole: the owner's picture is the last file's and
// no load is refused. (The calls read the bitmap's size with no lock, and a platform bitmap lays its width and
// rows out again when its size is read: the worker's copy then wrote past the rows or the picture came out
// wrong, and the thread sanitizer saw the race in every row.)
TEST_F(ViewShownElsewhere, TheCallersQuestionsWaitForAHandOverIntoTheBitmapTheViewShows) {
  AskDuringHandOvers(dir, {
      {"IsImageEmpty", [](TQuillotView* v) { return int64_t(v->IsImageEmpty()); }},
      {"LayerAt", [](TQuillotView* v) { return int64_t(v->LayerAt(0, 0, false)); }},
      {"a layer's place and size",
       [](TQuillotView* v) { return int64_t(v->GetLayer(0)->LayerToClientX(5)) + v->GetLayer(0)->DisplayWidth(); }},
      {"LayerGripRects",
       [](TQuillotView* v) {
         TRect r[9];
         v->LayerGripRects(0, r);
         return int64_t(r[8].Left);
       }},
      {"HasAlphaChannel", [](TQuillotView* v) { return int64_t(v->HasAlphaChannel()); }},
  });
}

// What a caller reads straight from the bitmap a view shows, with no picture hold of its own (the current
// bitmap's size and format, a layer's bitmap's size), while loads hand their pictures over into that bitmap; and
// its rows read under the view's picture hold, the road for anything past the size. (A platform bitmap laid its
// width and rows out again whenever its size was read: the worker's copy then went past the rows, or the
// thread sanitizer saw the read race the copy.)
TEST_F(ViewShownElsewhere, TheCallersOwnReadsOfTheBitmapNeverReLayItUnderAHandOver) {
  AskDuringHandOvers(dir, {
      {"CurrentBitmap()->Width()", [](TQuillotView* v) { return int64_t(v->CurrentBitmap()->Width()); }},
      {"CurrentBitmap()->Height()", [](TQuillotView* v) { return int64_t(v->CurrentBitmap()->Height()); }},
      {"CurrentBitmap()->PixelFormat()", [](TQuillotView* v) { return int64_t(v->CurrentBitmap()->PixelFormat()); }},
      {"a layer's bitmap's size",
       [](TQuillotView* v) { return int64_t(v->GetLayer(0)->Bitmap->Width()) + v->GetLayer(0)->Bitmap->Height(); }},
      {"a row under the view's hold",
       [](TQuillotView* v) {
         const TQxPictureHold picture(*v);
         TQxBitmap* b = v->CurrentBitmap();
         const int32_t h = b->Height();
         return h > 0 ? int64_t(b->ScanlineToRead(h - 1)[0]) : int64_t(0);
       }},
  });
}

// The same getters asked from a progress handler, which runs on the worker, while a second component's worker
// hands its loads over into the same bitmap and the GUI thread updates both views: each handler asks the view
// the other component's loads write. The loads go in whole. (Off the GUI thread the getters took no lock, so a
// platform bitmap's size read there re-laid its rows under the other worker's copy.)
TEST_F(ViewShownElsewhere, GettersAskedFromAWorkersHandlerWaitForAnotherWorkersHandOver) {
  const std::vector<TAsk> asks = {
      {"IsImageEmpty", [](TQuillotView* v) { return int64_t(v->IsImageEmpty()); }},
      {"HasAlphaChannel", [](TQuillotView* v) { return int64_t(v->HasAlphaChannel()); }},
      {"LayerAt", [](TQuillotView* v) { return int64_t(v->LayerAt(0, 0, false)); }},
      {"a layer's size",
       [](TQuillotView* v) { return int64_t(v->GetLayer(0)->DisplayWidth()) + v->GetLayer(0)->DisplayHeight(); }},
  };
  const TPictures pictures(dir);
  std::vector<std::vector<uint8_t>> files;
  for (const std::string& f : pictures.Files) {
    TQxBitmap b;
    TQuillotIO io(&b);
    io.LoadFromFile(f);
    files.push_back(qvio::RgbOf(b));
  }
  for (const TStorage storage : {TStorage::Platform, TStorage::Memory, TStorage::File})
    for (const TAsk& ask : asks) {
      SCOPED_TRACE(std::string(ask.Name) + ", " + kStorageNames[int(storage)]);
      auto owner = WindowlessStoredView(storage, clBlue);
      auto shower = WindowlessStoredView(storage, clRed);
      TQxBitmap* shared = owner->CurrentBitmap();
      shower->AttachExternalBitmap(shared);
      TQuillotIO& io = *owner->GetIO();
      io.AsyncMode = true;
      auto other = AsyncComponent(owner.get());
      std::atomic<int> onWorker{0};
      std::atomic<int64_t> answers{0};
      io.OnProgress = [&](TObject*, int32_t) {
        onWorker += !TThread::IsMainThread();
        answers += ask.Ask(shower.get());
      };
      other->OnProgress = [&](TObject*, int32_t) { answers += ask.Ask(owner.get()); };
      for (int k = 0; k < 4; ++k)
        for (size_t f = 0; f < pictures.Files.size(); ++f) {
          io.LoadFromFile(pictures.Files[f]);
          other->LoadFromFile(pictures.Files[(f + 1) % pictures.Files.size()]);
        }
      const auto until = std::chrono::steady_clock::now() + qvtest::kHangDeadline;
      while ((io.PendingWorkers() > 0 || other->PendingWorkers() > 0) && std::chrono::steady_clock::now() < until) {
        shower->UpdateView();
        owner->UpdateView();
        Application->ProcessMessages();
      }
      EXPECT_EQ(io.PendingWorkers() + other->PendingWorkers(), 0) << "hang";
      io.WaitThreads(false);
      other->WaitThreads(false);
      io.OnProgress = nullptr;
      other->OnProgress = nullptr;
      Application->ProcessMessages();
      EXPECT_GT(onWorker.load(), 0);
      EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
      EXPECT_FALSE(other->Aborting) << other->Params->ReadError;
      EXPECT_EQ(owner->CurrentBitmap(), shared);
      const std::vector<uint8_t> got = qvio::RgbOf(*shared);
      EXPECT_TRUE(std::find(files.begin(), files.end(), got) != files.end()) << "the picture is no file's";
      other.reset();
      shower->AttachExternalBitmap(nullptr);
    }
}

// A caller that changes the view's platform bitmap itself (size, pixel format, a copy of another) reads the
// change back from the view's bitmap at once: the size read still learns it.
TEST_F(ViewShownElsewhere, AChangeMadeToThePlatformBitmapIsReadBackAtOnce) {
  struct TChange {
    const char* Name;
    std::function<void(TBitmap*)> Make;
    int32_t Width, Height;
    TQxPixelFormat Format;
  };
  const TChange changes[] = {
      {"SetSize", [](TBitmap* b) { b->SetSize(41, 17); }, 41, 17, TQxPixelFormat::qx24RGB},
      {"SetPixelFormat", [](TBitmap* b) { b->SetPixelFormat(TPixelFormat::pf32bit); }, 30, 70,
       TQxPixelFormat::qx32RGB},
      {"Assign", [](TBitmap* b) { b->Assign(TBitmap(9, 5, TPixelFormat::pf1bit)); }, 9, 5, TQxPixelFormat::qx1g},
  };
  for (const TChange& c : changes) {
    SCOPED_TRACE(c.Name);
    auto v = WindowlessStoredView(TStorage::Platform, clBlue);
    c.Make(v->GetTBitmap());
    EXPECT_EQ(v->CurrentBitmap()->Width(), c.Width);
    EXPECT_EQ(v->CurrentBitmap()->Height(), c.Height);
    EXPECT_EQ(v->CurrentBitmap()->PixelFormat(), c.Format);
    // The rows follow too.
    TQxBitmap* b = v->CurrentBitmap();
    EXPECT_EQ(b->Scanline(0), v->GetTBitmap()->ScanLine(0));
  }
  // A colour table alone, once the layout was read: gray is 8-bit gray, any other is a palette.
  auto v = WindowlessStoredView(TStorage::Platform, clBlue);
  v->GetTBitmap()->SetPixelFormat(TPixelFormat::pf8bit);
  EXPECT_EQ(v->CurrentBitmap()->PixelFormat(), TQxPixelFormat::qx8p);
  std::vector<TRGBQuad> gray(256);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  v->GetTBitmap()->SetColorTable(gray);
  EXPECT_EQ(v->CurrentBitmap()->PixelFormat(), TQxPixelFormat::qx8g);
}

// The owner's loads take the lock of a view given its bitmap for as long as any place of that view holds the
// bitmap (its current bitmap or a layer's), however many places do: layers added above it, one removed between,
// the bitmap made current and not again, and no longer once the last layer holding it goes, the view takes its
// own bitmap back or is freed.
TEST_F(ViewShownElsewhere, TheOwnersLoadsTakeAShowersLockWhileAnyPlaceOfItHoldsTheBitmap) {
  auto owner = WindowlessStoredView(TStorage::Platform, clBlue);
  auto shower = WindowlessStoredView(TStorage::Platform, clRed);
  const std::shared_ptr<TQxPictureMutex> lock = shower->PictureLockShared();
  const auto takes = [&] {
    const TQxView::TChainLocks& list = owner->ChainLocks();
    return list && std::find(list->begin(), list->end(), lock) != list->end();
  };
  TQxBitmap* shared = owner->CurrentBitmap();
  struct TStep {
    const char* Name;
    std::function<void()> Do;
    bool Takes;
  };
  const TStep steps[] = {
      {"given the bitmap", [&] { shower->AttachExternalBitmap(shared); }, true},
      {"a layer added above it", [&] { shower->AddLayer(); }, true},
      {"another layer added", [&] { shower->AddLayer(); }, true},
      {"the layer between removed", [&] { shower->RemoveLayer(1); }, true},
      {"its layer made current", [&] { shower->SetCurrentLayer(0); }, true},
      {"the top layer made current", [&] { shower->SetCurrentLayer(1); }, true},
      {"its layer removed", [&] { shower->RemoveLayer(0); }, false},
      {"given the bitmap again", [&] { shower->AttachExternalBitmap(shared); }, true},
      {"given its own back", [&] { shower->AttachExternalBitmap(nullptr); }, false},
      {"given the bitmap, then freed",
       [&] {
         shower->AttachExternalBitmap(shared);
         ASSERT_TRUE(takes());
         shower.reset();
       },
       false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Do();
    if (shower) shower->UpdateView();
    EXPECT_EQ(takes(), step.Takes);
  }
}
