// Loads on a worker into a view that is shown and painted meanwhile, and components that move on while they
// load: the view shows the picture it had until the load ends, then the whole new one, and a picture goes
// into the view, bitmap or image it was asked for.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <cstring>
#include <thread>

#include "imaging/codecs/codecs.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"
#include "view_fixture.h"

#include "gated_load_fixture.h"

namespace {
using ViewAsyncLoad = GatedLoadTest;
}  // namespace

// While the worker is half way through the file, the view is painted, updated and zoomed on the GUI thread:
// it shows the picture it had, whole; once the load ends, the new picture, whole, in every storage and for
// a larger or a smaller picture. (On the view's bitmap itself the worker raced the layer sync of each paint.)
TEST_F(ViewAsyncLoad, AShownViewKeepsItsPictureUntilTheLoadEnds) {
  struct Row {
    bool Legacy;
    int32_t W, H;
  };
  for (const Row r : {Row{true, 400, 300}, Row{true, 9, 5}, Row{false, 400, 300}, Row{false, 9, 5}}) {
    SCOPED_TRACE(testing::Message() << (r.Legacy ? "legacy storage " : "memory storage ") << r.W << "x" << r.H);
    GHalfWritten = false;
    GGoOn = false;
    TQuillotView* v = ShownView(*form, r.Legacy, clRed);
    const std::string file = WriteGated(dir / "p.qgt", r.W, r.H);
    v->GetIO()->AsyncMode = true;
    v->GetIO()->LoadFromFileAs(file, kGated);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    for (double zoom : {50.0, 200.0, 100.0}) {
      v->SetZoom(zoom);
      v->UpdateView();
      form->Repaint();
      Application->ProcessMessages();
    }
    EXPECT_TRUE(Holds(v->CurrentBitmap(), 30, 70, clRed));
    EXPECT_TRUE(Holds(v->GetLayer(0)->Bitmap, 30, 70, clRed));
    GGoOn = true;
    v->GetIO()->WaitThreads(false);
    EXPECT_FALSE(v->GetIO()->Aborting);
    EXPECT_TRUE(Holds(v->CurrentBitmap(), r.W, r.H, kNewColour));
    Application->ProcessMessages();
    v->UpdateView();
    EXPECT_EQ(v->ImageWidth(), r.W);
    EXPECT_EQ(v->ImageHeight(), r.H);
    delete v;
  }
}

// Which of two pictures, each of one colour, the last painted frame of V shows over its background: 1 or 2,
// 0 for neither, -1 for a frame that mixes them or shows any other pixel (a picture not whole).
int FrameShows(TQuillotView* V, TColor Background, TColor One, TColor Two) {
  TBitmap* frame = V->BackBufferBitmap();
  const TQxRGB bg = PixelOf(Background), a = PixelOf(One), b = PixelOf(Two);
  auto same = [](const TQxRGB& P, const TQxRGB& Q) { return P.r == Q.r && P.g == Q.g && P.b == Q.b; };
  bool sawA = false, sawB = false;
  for (int32_t y = 0; y < frame->Height(); ++y) {
    const auto* row = static_cast<const TQxRGB*>(frame->ScanLine(y));
    for (int32_t x = 0; x < frame->Width(); ++x) {
      if (same(row[x], a)) sawA = true;
      else if (same(row[x], b)) sawB = true;
      else if (!same(row[x], bg)) return -1;
    }
  }
  if (sawA && sawB) return -1;
  return sawA ? 1 : sawB ? 2 : 0;
}

// Loads one after another into a shown view painted all the while, held half way at first; every frame
// painted meanwhile shows the picture before the load or the loaded one, whole (a worker writing into the
// shown picture tears them), and each picture arrives whole.
TEST_F(ViewAsyncLoad, LoadsIntoAViewPaintedMeanwhileArriveWhole) {
  const TColor colours[2] = {clLime, clBlue};
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "legacy storage" : "memory storage");
    TQuillotView* v = ShownView(*form, legacy, clRed);
    v->SetBackgroundStyle(TQxBackgroundStyle::qxbsSolid);
    v->SetBackground(clWhite);
    v->GetIO()->AsyncMode = true;
    const std::string big = WriteGated(dir / "big.qgt", 900, 700, colours[0]),
                      small = WriteGated(dir / "small.qgt", 3, 2, colours[1]);
    TColor before = clRed;
    int frames = 0, torn = 0;
    for (int round = 0; round < 8; ++round) {
      const bool isBig = round % 2 == 0;
      const TColor after = colours[isBig ? 0 : 1];
      GHalfWritten = false;
      GGoOn = false;
      v->GetIO()->LoadFromFileAs(isBig ? big : small, kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      qvtest::WaitUntil([&] { return v->GetIO()->PendingWorkers() == 0; },
                        [&] {
                          v->SetZoom(round % 3 == 0 ? 33.0 : 150.0);
                          v->Invalidate();
                          form->Repaint();
                          ++frames;
                          if (FrameShows(v, clWhite, before, after) < 1) ++torn;
                          GGoOn = true;
                          Application->ProcessMessages();
                        });
      v->GetIO()->WaitThreads(false);
      ASSERT_TRUE(Holds(v->CurrentBitmap(), isBig ? 900 : 3, isBig ? 700 : 2, after)) << round;
      before = after;
    }
    EXPECT_EQ(torn, 0) << "of " << frames << " frames";
    delete v;
  }
}

// A component that moves on while it loads (to another view, to a caller's bitmap, to none) first lets the
// load end where it was asked: the first view then holds the whole new picture, its finish event says so,
// whatever is attached next is left alone, and the first view can go at once.
TEST_F(ViewAsyncLoad, ALoadEndsWhereItWasAskedWhenTheComponentMovesOn) {
  enum class Move { OtherView, CallersBitmap, BitmapNoAttach, NoView };
  for (const Move m : {Move::OtherView, Move::CallersBitmap, Move::BitmapNoAttach, Move::NoView}) {
    SCOPED_TRACE(int(m));
    GHalfWritten = false;
    GGoOn = false;
    TQuillotView* first = ShownView(*form, true, clRed);
    TQuillotView* second = ShownView(*form, true, clBlue);
    TQxBitmap mine(5, 4, TQxPixelFormat::qx24RGB);
    mine.Fill(clLime);
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(first);
    io.AsyncMode = true;
    // The finish event of a load on a worker is posted to the view loaded into and reaches its handler.
    int finishes = 0;
    io.OnFinishWork = [&](TObject*) { ++finishes; };
    first->SetOnFinishWork(io.OnFinishWork);
    io.LoadFromFileAs(WriteGated(dir / "m.qgt", 64, 48), kGated);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    // Let the reader go on only once the GUI thread serves another thread: that is, while it waits.
    std::thread release([] { GGoOnWhenServed = true; });
    switch (m) {
      case Move::OtherView: io.SetAttachedQuillot(second); break;
      case Move::CallersBitmap: io.AttachQxBitmap(&mine); break;
      case Move::BitmapNoAttach: io.SetBitmapNoAttach(&mine); break;
      case Move::NoView: io.SetAttachedQuillot(nullptr); break;
    }
    const bool arrived = Holds(first->CurrentBitmap(), 64, 48, kNewColour);
    io.WaitThreads(false);
    release.join();
    Application->ProcessMessages();
    EXPECT_TRUE(arrived);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(Holds(second->CurrentBitmap(), 30, 70, clBlue));
    EXPECT_TRUE(Holds(&mine, 5, 4, clLime));
    delete first;
    delete second;
    Application->ProcessMessages();
  }
}

// WaitThreads(true) stops the loads still waiting for their turn as well as the running one: none of them
// reaches the view afterwards, and each still ends with its finish event.
TEST_F(ViewAsyncLoad, AnAbortingWaitStopsEveryQueuedLoad) {
  TQuillotView* v = ShownView(*form, true, clRed);
  TQuillotIO io(static_cast<TComponent*>(nullptr));
  io.SetAttachedQuillot(v);
  io.AsyncMode = true;
  int finishes = 0;
  io.OnFinishWork = [&](TObject*) { ++finishes; };
  v->SetOnFinishWork(io.OnFinishWork);
  io.LoadFromFileAs(WriteGated(dir / "a.qgt", 64, 48), kGated);
  const std::string later = WriteGated(dir / "later.qgt", 20, 10);
  for (int i = 0; i < 3; ++i) io.LoadFromFileAs(later, kGated);
  ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
  std::thread release([] { GGoOnWhenServed = true; });
  io.WaitThreads(true);
  release.join();
  Application->ProcessMessages();
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(finishes, 4);
  EXPECT_FALSE(v->CurrentBitmap()->Width() == 20 && v->CurrentBitmap()->Height() == 10);
}

// A save asked after a load on the same component writes the loaded picture, whole, never the one before.
TEST_F(ViewAsyncLoad, ASaveAskedAfterALoadWritesTheLoadedPicture) {
  TQuillotView* v = ShownView(*form, true, clRed);
  v->GetIO()->AsyncMode = true;
  v->GetIO()->LoadFromFileAs(WriteGated(dir / "s.qgt", 64, 48), kGated);
  ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
  const std::string saved = dir / "saved.png";
  v->GetIO()->SaveToFile(saved);
  std::thread release([] { GGoOnWhenServed = true; });
  v->GetIO()->WaitThreads(false);
  release.join();
  EXPECT_FALSE(v->GetIO()->Aborting);
  TQxBitmap back;
  TQuillotIO reader(&back);
  reader.LoadFromFile(saved);
  ASSERT_FALSE(reader.Aborting);
  EXPECT_TRUE(Holds(&back, 64, 48, kNewColour));
  delete v;
}

// A finish handler that starts the next load and waits for it gets control back with that picture in the
// view, whole, also when it runs on the view's thread while the first load's worker may still be ending; on
// the raster road and on the vector road, whose pictures go in on the view's thread. A watchdog turns a hang
// into a failure.
TEST_F(ViewAsyncLoad, AFinishHandlerThatWaitsForItsNextLoadFindsItIn) {
  GGoOn = true;
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    std::fputs("a finish handler that waits for its next load hangs\n", stderr);
    std::abort();
  });
  // Two objects files: one box, then the box and a line.
  std::vector<uint8_t> oneObject, twoObjects;
  {
    TQuillotVect src(nullptr);
    src.GetQxBitmap()->Allocate(50, 40, TQxPixelFormat::qx24RGB);
    for (std::vector<uint8_t>* out : {&oneObject, &twoObjects}) {
      TQxVObject o;
      o.Kind = out == &oneObject ? TQxVObjectKind::qvkBox : TQxVObjectKind::qvkLine;
      o.x2 = 20, o.y2 = 9;
      src.AddObjectCopy(o);
      TMemoryStream s;
      src.SaveObjectsToStream(&s);
      out->resize(size_t(s.Size()));
      s.SetPosition(0);
      s.ReadBuffer(out->data(), int32_t(out->size()));
    }
  }
  for (const bool vector : {false, true}) {
    SCOPED_TRACE(vector ? "vector" : "raster");
    TQuillotView* v;
    if (vector) {
      auto* w = new TQuillotVect(form.get());
      w->SetParent(form.get());
      w->SetBounds(0, 0, 300, 200);
      w->GetQxBitmap()->Allocate(50, 40, TQxPixelFormat::qx24RGB);
      w->UpdateView();
      v = w;
    } else {
      v = ShownView(*form, true, clRed);
    }
    const std::string first = WriteGated(dir / "first.qgt", 40, 30), next = WriteGated(dir / "next.qgt", 70, 20);
    v->GetIO()->AsyncMode = true;
    int calls = 0;
    bool nextIn = false;
    auto load = [&](bool Second) {
      if (!vector) {
        v->GetIO()->LoadFromFileAs(Second ? next : first, kGated);
        return;
      }
      const std::vector<uint8_t>& b = Second ? twoObjects : oneObject;
      v->GetIO()->LoadFromBuffer(b.data(), int32_t(b.size()), qxffVect);
    };
    v->SetOnFinishWork([&](TObject*) {
      if (++calls != 1) return;
      load(true);
      v->GetIO()->WaitThreads(false);
      nextIn = vector ? static_cast<TQuillotVect*>(v)->ObjectCount() == 2 : Holds(v->CurrentBitmap(), 70, 20, kNewColour);
    });
    load(false);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return calls >= 1; }, [] { Application->ProcessMessages(); }));
    v->GetIO()->WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_TRUE(nextIn);
    EXPECT_EQ(calls, 2);
    delete v;
  }
  done.set_value();
}

// Two components load into one view: the earlier-asked one is held half way while the later-asked one ends;
// once the earlier one ends too, the later-asked picture stays, as on the layer and vector roads.
TEST_F(ViewAsyncLoad, OfTwoComponentsLoadingIntoOneViewTheLaterAskedHasTheLastWord) {
  TQuillotView* v = ShownView(*form, true, clRed);
  TQxBitmap late(20, 10, TQxPixelFormat::qx24RGB);
  late.Fill(clBlue);
  const std::string lateFile = dir / "late.bmp";
  {
    TQuillotIO writer(&late);
    writer.SaveToFile(lateFile);
  }
  TQuillotIO& early = *v->GetIO();
  TQuillotIO second(static_cast<TComponent*>(nullptr));
  second.SetAttachedQuillot(v);
  early.AsyncMode = second.AsyncMode = true;
  early.LoadFromFileAs(WriteGated(dir / "early.qgt", 64, 48), kGated);
  ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
  second.LoadFromFile(lateFile);
  second.WaitThreads(false);
  GGoOn = true;
  early.WaitThreads(false);
  Application->ProcessMessages();
  EXPECT_TRUE(Holds(v->CurrentBitmap(), 20, 10, clBlue));
  second.SetAttachedQuillot(nullptr);
  delete v;
}

// A save on a worker that must convert the picture (8-bit grey to 24 bits for JPEG) converts a copy:
// the view, painted and zoomed meanwhile, keeps its picture and its format, and the file holds the picture.
TEST_F(ViewAsyncLoad, ASaveThatConvertsLeavesTheViewsPictureAlone) {
  struct Row {
    bool Legacy;
    const char* Name;
    int32_t StreamFormat;  // 0: saved to the file
  };
  for (const Row& r : {Row{true, "g.jpg", 0}, Row{false, "g.jpg", 0}, Row{false, "g.jpg", qxffJPEG}}) {
    const bool toStream = r.StreamFormat != 0;
    SCOPED_TRACE(testing::Message() << r.Legacy << " " << r.Name << " " << r.StreamFormat);
    auto* v = new TQuillotView(form.get());
    v->SetParent(form.get());
    v->SetBounds(0, 0, 300, 200);
    v->SetLegacyBitmap(r.Legacy);
    v->CurrentBitmap()->Allocate(300, 200, TQxPixelFormat::qx8g);
    v->CurrentBitmap()->Fill(0x808080);
    v->UpdateView();
    Application->ProcessMessages();
    const TQxPixelFormat format = v->CurrentBitmap()->PixelFormat();
    v->GetIO()->AsyncMode = true;
    const std::string name = dir / r.Name;
    TMemoryStream stream;
    if (toStream)
      v->GetIO()->SaveToStream(stream, r.StreamFormat);
    else
      v->GetIO()->SaveToFile(name);
    qvtest::WaitUntil([&] { return v->GetIO()->PendingWorkers() == 0; }, [&] {
      v->SetZoom(v->ZoomX() > 100 ? 33.0 : 150.0);
      v->Invalidate();
      form->Repaint();
      Application->ProcessMessages();
    });
    v->GetIO()->WaitThreads(false);
    EXPECT_FALSE(v->GetIO()->Aborting) << v->GetIO()->Params->WriteError;
    EXPECT_EQ(v->CurrentBitmap()->PixelFormat(), format);
    EXPECT_EQ(v->CurrentBitmap()->Width(), 300);
    TQxBitmap back;
    TQuillotIO reader(&back);
    if (toStream) {
      stream.SetPosition(0);
      reader.LoadFromStream(stream);
    } else {
      reader.LoadFromFile(name);
    }
    ASSERT_FALSE(reader.Aborting);
    ASSERT_EQ(back.Width(), 300);
    back.SetPixelFormat(TQxPixelFormat::qx24RGB);
    EXPECT_NEAR(back.GetPixel24(150, 100).g, 128, 3);
    delete v;
  }
}

// A paint handler that waits for a load into its view (for the workers, by polling them while the message
// loop runs, or for a flag its finish handler sets), or moves the component elsewhere, while the load is
// about to put its picture in: the load ends while the handler waits, in the view it was asked into, with
// one finish event and one image-change event that sees the new picture. A watchdog turns a hang into a
// failure.
TEST_F(ViewAsyncLoad, APaintHandlerMayWaitForTheLoadOrMoveTheComponent) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    std::fputs("a paint handler waiting for a load hangs\n", stderr);
    std::abort();
  });
  enum class Way { WaitThreads, PollWorkers, FinishFlag, Move };
  for (const Way way : {Way::WaitThreads, Way::Move, Way::PollWorkers, Way::FinishFlag}) {
    SCOPED_TRACE(int(way));
    GHalfWritten = false;
    GGoOn = false;
    TQuillotView* v = ShownView(*form, true, clRed);
    TQuillotView* other = ShownView(*form, true, clBlue);
    v->SetBackgroundStyle(TQxBackgroundStyle::qxbsSolid);
    v->SetBackground(clWhite);
    // Drawn through the view's zoom tables, made for the picture before the load.
    v->SetZoom(250);
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(v);
    io.AsyncMode = true;
    int32_t finishes = 0;
    bool finished = false;
    // The finish event of a load on a worker is posted to the view loaded into and reaches its handler.
    io.OnFinishWork = [&](TObject*) {
      ++finishes;
      finished = true;
    };
    v->SetOnFinishWork(io.OnFinishWork);
    std::vector<int32_t> changes;  // the picture's width at each image-change event
    v->OnImageChange = [&](TObject*) { changes.push_back(v->CurrentBitmap()->Width()); };
    io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    bool once = false, inWhenWaited = false;
    v->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&, bool&) {
      if (once) return;
      once = true;
      GGoOn = true;
      switch (way) {
        case Way::WaitThreads: io.WaitThreads(false); break;
        case Way::PollWorkers:
          while (io.PendingWorkers() > 0) Application->ProcessMessages();
          break;
        case Way::FinishFlag:
          while (!finished) Application->ProcessMessages();
          break;
        case Way::Move: io.SetAttachedQuillot(other); break;
      }
      inWhenWaited = Holds(v->CurrentBitmap(), 64, 48, kNewColour);
    };
    // Composed anew, with the handler.
    v->UpdateView();
    form->Repaint();
    ASSERT_TRUE(once);
    // The picture went in while the handler waited, in the middle of the paint: the frame shows it whole,
    // composed again (the old picture's geometry would read past the new one's rows).
    EXPECT_EQ(FrameShows(v, clWhite, clRed, kNewColour), 2);
    Application->ProcessMessages();
    v->OnDrawBackground = nullptr;
    io.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_TRUE(inWhenWaited);
    EXPECT_TRUE(Holds(v->CurrentBitmap(), 64, 48, kNewColour));
    EXPECT_TRUE(Holds(other->CurrentBitmap(), 30, 70, clBlue));
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(changes, std::vector<int32_t>{64});
    v->OnImageChange = nullptr;
    io.SetAttachedQuillot(nullptr);
    delete other;
    delete v;
  }
  done.set_value();
}

// A save asked after a load writes the loaded picture also when a paint handler waits for the workers
// while the load is about to put its picture in; to a file and to a stream.
TEST_F(ViewAsyncLoad, ASaveAfterALoadAPaintHandlerWaitsForWritesTheLoadedPicture) {
  for (const bool toStream : {false, true}) {
    SCOPED_TRACE(toStream ? "stream" : "file");
    GHalfWritten = false;
    GGoOn = false;
    TQuillotView* v = ShownView(*form, true, clRed);
    TQuillotIO& io = *v->GetIO();
    io.AsyncMode = true;
    io.LoadFromFileAs(WriteGated(dir / "h.qgt", 64, 48), kGated);
    const std::string saved = dir / "held.png";
    TMemoryStream stream;
    if (toStream)
      io.SavePngStream(stream);
    else
      io.SavePngFile(saved);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    bool once = false;
    v->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&, bool&) {
      if (once) return;
      once = true;
      GGoOn = true;
      io.WaitThreads(false);
    };
    v->Invalidate();
    form->Repaint();
    Application->ProcessMessages();
    ASSERT_TRUE(once);
    v->OnDrawBackground = nullptr;
    io.WaitThreads(false);
    EXPECT_FALSE(io.Aborting);
    TQxBitmap back;
    TQuillotIO reader(&back);
    if (toStream) {
      stream.SetPosition(0);
      reader.LoadPngStream(stream);
    } else {
      reader.LoadFromFile(saved);
    }
    ASSERT_FALSE(reader.Aborting);
    EXPECT_TRUE(Holds(&back, 64, 48, kNewColour));
    delete v;
  }
}

// A view goes while its component still has loads: waiting their turn behind the load whose finish handler
// frees the view, running (held part way; another view's handler frees it), maybe with one more waiting, or
// read and waiting for the view's thread (the caller frees it). The view's going stops them, and they send
// the view being freed nothing: its handler runs only for the load that finished. On the raster and vector
// roads (whose worker only reads the file's bytes: it is never held), through the view's own component or
// one of the caller's.
TEST_F(ViewAsyncLoad, LoadsStoppedByTheirViewsGoingSendItNothing) {
  std::vector<uint8_t> objects, picture;
  {
    TQuillotVect src(nullptr);
    src.GetQxBitmap()->Allocate(50, 40, TQxPixelFormat::qx24RGB);
    TQxVObject o;
    o.Kind = TQxVObjectKind::qvkBox;
    o.x2 = 20, o.y2 = 9;
    src.AddObjectCopy(o);
    TMemoryStream s;
    src.SaveObjectsToStream(&s);
    objects = qvio::BytesOf(s);
    TQxBitmap b(200, 100, TQxPixelFormat::qx24RGB);
    b.Fill(clLime);
    TQuillotIO w(&b);
    TMemoryStream p;
    w.SaveBmpStream(p);
    picture = qvio::BytesOf(p);
  }
  enum class Pending { QueuedBehindTheFinished, Running, RunningAndQueued, ReadForTheViewsThread };
  for (const bool vector : {false, true})
    for (const bool own : {true, false})
      for (const Pending pending : {Pending::QueuedBehindTheFinished, Pending::Running, Pending::RunningAndQueued,
                                    Pending::ReadForTheViewsThread}) {
        if (vector && (pending == Pending::Running || pending == Pending::RunningAndQueued)) continue;
        SCOPED_TRACE(testing::Message() << (vector ? "vector" : "raster") << (own ? ", own component" : ", caller's")
                                        << ", pending " << int(pending));
        auto shown = [&](TColor Colour) -> TQuillotView* {
          if (!vector) return ShownView(*form, true, Colour);
          auto* w = new TQuillotVect(form.get());
          w->SetParent(form.get());
          w->SetBounds(0, 0, 300, 200);
          w->GetQxBitmap()->Allocate(50, 40, TQxPixelFormat::qx24RGB);
          w->UpdateView();
          return w;
        };
        TQuillotView* v = shown(clRed);
        TQuillotView* elsewhere = shown(clBlue);
        std::unique_ptr<TQuillotIO> callers;
        if (!own) {
          callers = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          callers->SetAttachedQuillot(v);
        }
        TQuillotIO& io = own ? *v->GetIO() : *callers;
        io.AsyncMode = true;
        elsewhere->GetIO()->AsyncMode = true;
        const std::vector<uint8_t>& bytes = vector ? objects : picture;
        const int32_t format = vector ? qxffVect : qxffBMP;
        qvio::THeldStream held(bytes, int64_t(bytes.size()) / 2);
        int calls = 0;
        bool freed = false;
        auto freeV = [&] {
          freed = true;
          if (pending == Pending::QueuedBehindTheFinished || pending == Pending::ReadForTheViewsThread) {
            delete v;
            return;
          }
          ASSERT_TRUE(qvtest::WaitUntil([&] { return held.Reached.load(); }));
          // The held load goes on once the view's going waits for it.
          std::thread release([&] { held.ReleaseWhenServed = true; });
          delete v;
          release.join();
        };
        const TNotifyEvent finished = [&](TObject*) {
          ++calls;
          if (pending == Pending::QueuedBehindTheFinished && !freed) freeV();
        };
        io.OnFinishWork = finished;
        v->SetOnFinishWork(finished);
        if (pending == Pending::QueuedBehindTheFinished) {
          io.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), format);
          io.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), format);
          io.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), format);
        } else if (pending == Pending::ReadForTheViewsThread) {
          io.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), format);
          // No message is handled meanwhile: what the worker leaves for the view's thread waits.
          ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));
          freeV();
        } else {
          io.LoadFromStreamAs(held, format);
          if (pending == Pending::RunningAndQueued) io.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), format);
          elsewhere->SetOnFinishWork([&](TObject*) {
            if (!freed) freeV();
          });
          elsewhere->GetIO()->LoadFromBuffer(bytes.data(), int32_t(bytes.size()), format);
        }
        ASSERT_TRUE(qvtest::WaitUntil([&] { return freed; }, [] { Application->ProcessMessages(); }));
        // The view's own component went with it.
        if (callers) callers->WaitThreads(false);
        elsewhere->GetIO()->WaitThreads(false);
        for (int i = 0; i < 5; ++i) Application->ProcessMessages();
        EXPECT_EQ(calls, pending == Pending::QueuedBehindTheFinished ? 1 : 0);
        held.Released = true;
        delete elsewhere;
      }
}

// A drawing handler that changes the picture on every call (it waits for a load it asks into its own view,
// or adds a layer) still lets each paint finish its frame, from the picture as it stands once the handler
// has changed it a few times, and the view does not ask itself for more paints.
TEST_F(ViewAsyncLoad, AHandlerThatChangesThePictureOnEveryCallStillGetsFrames) {
  GGoOn = true;
  const std::string a = WriteGated(dir / "a.qgt", 64, 48), b = WriteGated(dir / "b.qgt", 64, 48, clGreen);
  enum class Handler { Background, Box, Grip };
  for (const Handler handler : {Handler::Background, Handler::Box, Handler::Grip})
    for (const bool load : {true, false}) {
      SCOPED_TRACE(testing::Message() << "handler " << int(handler) << (load ? ", load waited" : ", layer added"));
      TQuillotView* v = ShownView(*form, false, clRed);
      v->AddLayer();
      v->CurrentBitmap()->Allocate(20, 10, TQxPixelFormat::qx24RGB);
      v->SetMouseInteract({TQxMouseInteractItems::miMoveLayers, TQxMouseInteractItems::miResizeLayers});
      TQuillotIO& io = *v->GetIO();
      io.AsyncMode = true;
      // Past the cap the handler changes nothing: a view that keeps asking itself for paints ends there.
      int calls = 0, frames = 0;
      constexpr int kCap = 200;
      auto change = [&] {
        if (++calls > kCap) return;
        if (load) {
          io.LoadFromFileAs(calls % 2 ? a : b, kGated);
          io.WaitThreads(false);
        } else {
          const int32_t current = v->CurrentLayerIndex();
          v->AddLayer();
          v->SetCurrentLayer(current);
        }
      };
      // Only the frames finished while the handler still changes the picture count.
      v->OnDrawBackBuffer = [&](TObject*) { frames += calls < kCap; };
      switch (handler) {
        case Handler::Background: v->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&, bool&) { change(); }; break;
        case Handler::Box: v->OnDrawLayerBox = [&](TObject*, TBitmap*, int32_t) { change(); }; break;
        case Handler::Grip:
          v->OnDrawLayerGrip = [&](TObject*, TBitmap*, int32_t, int32_t, const TRect&) { change(); };
          break;
      }
      constexpr int kRounds = 4;
      for (int i = 0; i < kRounds; ++i) {
        v->UpdateView();
        v->Invalidate();
        form->Repaint();
        Application->ProcessMessages();
      }
      EXPECT_GE(frames, kRounds);
      if (!load) {
        EXPECT_LT(calls, kCap);
        // (Each load asks for a paint of its own picture, as any load into a shown view does.)
        const int callsBefore = calls;
        for (int i = 0; i < 3; ++i) Application->ProcessMessages();
        EXPECT_EQ(calls, callsBefore) << "the view painted itself again";
      }
      v->OnDrawBackground = nullptr;
      v->OnDrawLayerBox = nullptr;
      v->OnDrawLayerGrip = nullptr;
      v->OnDrawBackBuffer = nullptr;
      io.WaitThreads(false);
      delete v;
    }
}

// A linked view shows the main view's bitmap itself, and each view reads and rewrites it under its own picture
// lock (it composes, zooms or scrolls under it). A load on a worker through either view's component writes
// that one bitmap: it puts its picture in only while neither view holds its lock, in memory and in platform
// storage; and with loads through both components while both views are painted, zoomed and scrolled, each
// view shows a whole picture and no worker and no paint waits on the other for good.
TEST_F(ViewAsyncLoad, ALoadThroughEitherViewOfALinkedPairWaitsForBothViewsPaints) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(120)) == std::future_status::ready) return;
    std::fputs("loads into a linked pair hang\n", stderr);
    std::abort();
  });
  for (const bool legacy : {false, true})
    for (const bool throughLinked : {false, true}) {
      SCOPED_TRACE(std::string(legacy ? "platform storage" : "memory") +
                   (throughLinked ? ", the linked view's component" : ", the main view's component"));
      GHalfWritten = false;
      GGoOn = false;
      TQuillotView* a = ShownView(*form, legacy, clRed);
      auto* b = new TQuillotView(form.get());
      b->SetParent(form.get());
      b->SetBounds(320, 0, 300, 200);
      a->SetLinkedView(b, 0);
      b->UpdateView();
      b->PaintView();
      ASSERT_EQ(b->CurrentBitmap(), a->CurrentBitmap());
      TQuillotIO& io = *(throughLinked ? b : a)->GetIO();
      TQuillotIO& other = *(throughLinked ? a : b)->GetIO();
      io.AsyncMode = true;
      other.AsyncMode = true;
      io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
      ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
      // The main view holds its lock, then the linked view too, then only the linked view: each time the
      // worker is seen refused by the view that holds it, and the picture is not in.
      auto refusedBy = [&](TQuillotView* Holder, uint64_t Before) {
        return qvtest::WaitUntil([&] { return Holder->PictureLock().Refusals() > Before || io.PendingWorkers() == 0; });
      };
      auto heldA = std::make_unique<TQxPictureHold>(*a);
      uint64_t before = a->PictureLock().Refusals();
      GGoOn = true;
      ASSERT_TRUE(refusedBy(a, before));
      EXPECT_TRUE(Holds(a->CurrentBitmap(), 30, 70, clRed)) << "the picture went in under the main view's paint";
      auto heldB = std::make_unique<TQxPictureHold>(*b);
      before = b->PictureLock().Refusals();
      heldA.reset();
      ASSERT_TRUE(refusedBy(b, before));
      EXPECT_TRUE(Holds(a->CurrentBitmap(), 30, 70, clRed)) << "the picture went in under the linked view's paint";
      heldB.reset();
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_TRUE(Holds(a->CurrentBitmap(), 64, 48, kNewColour));
      b->PaintView();
      EXPECT_EQ(b->CurrentBitmap(), a->CurrentBitmap());

      // A save through the same component reads that bitmap only while neither view holds its lock.
      for (TQuillotView* holder : {a, b}) {
        SCOPED_TRACE(holder == a ? "a save while the main view holds its lock" : "a save while the linked view holds it");
        const std::string saved = dir / (holder == a ? "sa.png" : "sb.png");
        {
          const TQxPictureHold held(*holder);
          const uint64_t refused = holder->PictureLock().Refusals();
          io.SaveToFile(saved);
          ASSERT_TRUE(refusedBy(holder, refused));
          EXPECT_GT(io.PendingWorkers(), 0) << "the picture was read for a save under a view's paint";
        }
        io.WaitThreads(false);
        EXPECT_FALSE(io.Aborting);
        TQxBitmap back;
        TQuillotIO reader(&back);
        reader.LoadFromFile(saved);
        EXPECT_TRUE(Holds(&back, 64, 48, kNewColour));
      }

      // Both components load pictures of changing sizes; the last of each is the same size.
      for (int i = 0; i < 6; ++i) {
        io.LoadFromFileAs(WriteGated(dir / ("s" + std::to_string(i) + ".qgt"), 200 + 90 * i, 150 + 70 * i), kGated);
        other.LoadFromFileAs(WriteGated(dir / ("o" + std::to_string(i) + ".qgt"), 650 - 80 * (5 - i),
                                        500 - 60 * (5 - i)),
                             kGated);
      }
      for (int paints = 0; io.PendingWorkers() > 0 || other.PendingWorkers() > 0; ++paints) {
        TQuillotView* v = paints % 2 ? a : b;
        v->SetZoom(paints % 4 < 2 ? 37.0 : 61.0);
        v->SetViewOrigin(paints % 3, paints % 5);
        v->Invalidate();
        v->PaintView();
        Application->ProcessMessages();
      }
      io.WaitThreads(false);
      other.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_TRUE(Holds(a->CurrentBitmap(), 650, 500, kNewColour))
          << a->CurrentBitmap()->Width() << " x " << a->CurrentBitmap()->Height() << ", "
          << int(a->CurrentBitmap()->GetPixel24(0, 0).r) << " " << int(a->CurrentBitmap()->GetPixel24(0, 0).g)
          << " " << int(a->CurrentBitmap()->GetPixel24(0, 0).b);
      a->PaintView();
      b->PaintView();
      EXPECT_EQ(b->CurrentBitmap(), a->CurrentBitmap());
      a->SetLinkedView(nullptr, 0);
      delete b;
      delete a;
    }
  done.set_value();
}

// Merging the layers updates the view, which runs handlers: the view's own view-changing handler (fitted to
// its window) and a linked view's, updated with it. Such a handler may wait for a load into the view (the
// merge does not hold the picture lock the load needs), or free the view. The merge goes in whole first:
// the load's picture, whose finish came after, is what the view then shows, never overwritten by the
// merge of the picture it replaced, and a freed view ends the merge.
TEST_F(ViewAsyncLoad, AHandlerRunByAMergeMayWaitForALoadIntoTheView) {
  std::promise<void> done;
  auto watchdog = std::async(std::launch::async, [f = done.get_future()] {
    if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    std::fputs("a handler run by a merge waiting for a load hangs\n", stderr);
    std::abort();
  });
  // The view's view-changing handler, the linked view's, the view's background handler (run by the paint
  // that follows a linked view), and the bitmap-change callbacks of the view and of the linked view (run
  // when the merge makes the base layer current).
  enum class Who { Own, Linked, OwnPaint, OwnBitmap, LinkedBitmap };
  enum class Act { WaitForLoad, FreeView, FreeLinkedView, RelinkAndFreeLinkedView };
  struct Row {
    const char* Name;
    bool Linked, Legacy;
    int32_t Current;  // the layer current at the merge
    Who By;
    Act Does;
  };
  const Row rows[] = {
      {"own handler, memory, base current", false, false, 0, Who::Own, Act::WaitForLoad},
      {"linked view's handler, memory, base current", true, false, 0, Who::Linked, Act::WaitForLoad},
      {"own handler, platform storage, upper layer current", false, true, 1, Who::Own, Act::WaitForLoad},
      {"linked view's handler, memory, upper layer current", true, false, 1, Who::Linked, Act::WaitForLoad},
      {"linked view's handler, platform storage, upper layer current", true, true, 1, Who::Linked, Act::WaitForLoad},
      {"own paint handler, linked, upper layer current", true, false, 1, Who::OwnPaint, Act::WaitForLoad},
      {"own handler frees the view", false, false, 1, Who::Own, Act::FreeView},
      {"linked view's handler frees the view", true, false, 1, Who::Linked, Act::FreeView},
      {"own handler frees the linked view", true, false, 1, Who::Own, Act::FreeLinkedView},
      {"own paint handler frees the linked view", true, false, 1, Who::OwnPaint, Act::FreeLinkedView},
      {"own bitmap callback, memory", false, false, 1, Who::OwnBitmap, Act::WaitForLoad},
      {"own bitmap callback, platform storage, linked", true, true, 1, Who::OwnBitmap, Act::WaitForLoad},
      {"linked bitmap callback, memory", true, false, 1, Who::LinkedBitmap, Act::WaitForLoad},
      {"linked bitmap callback, platform storage", true, true, 1, Who::LinkedBitmap, Act::WaitForLoad},
      {"own bitmap callback frees the view", true, true, 1, Who::OwnBitmap, Act::FreeView},
      {"own bitmap callback frees the linked view", true, false, 1, Who::OwnBitmap, Act::FreeLinkedView},
      {"own bitmap callback links another view, frees the old", true, false, 1, Who::OwnBitmap,
       Act::RelinkAndFreeLinkedView},
      {"linked bitmap callback frees the linked view", true, false, 1, Who::LinkedBitmap, Act::FreeLinkedView},
      {"linked bitmap callback links another view, frees the old", true, true, 1, Who::LinkedBitmap,
       Act::RelinkAndFreeLinkedView},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    GHalfWritten = false;
    GGoOn = false;
    TQuillotView* v = ShownView(*form, r.Legacy, clRed);
    auto* b = new TQuillotView(form.get());
    b->SetParent(form.get());
    b->SetBounds(320, 0, 300, 200);
    auto* c = new TQuillotView(form.get());  // the view a handler links instead
    c->SetParent(form.get());
    c->SetBounds(640, 0, 200, 200);
    TQxLayer* l = v->GetLayer(v->AddLayer());
    l->Bitmap->Allocate(10, 10, TQxPixelFormat::qx24RGB);
    l->Bitmap->Fill(clBlue);
    v->SetCurrentLayer(r.Current);
    if (r.Linked) v->SetLinkedView(b, 0);
    if (r.By == Who::Own) v->SetAutoFit(true);
    v->UpdateView();
    v->PaintView();
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(v);
    io.AsyncMode = true;
    bool finished = false;
    io.OnFinishWork = [&](TObject*) { finished = true; };
    v->SetOnFinishWork(io.OnFinishWork);
    io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
    ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
    bool ran = false, viewFreed = false, armed = false;
    auto act = [&] {
      if (ran || !armed) return;
      ran = true;
      GGoOn = true;  // a view going waits for its load's worker
      switch (r.Does) {
        case Act::WaitForLoad:
          io.WaitThreads(false);
          Application->ProcessMessages();
          break;
        case Act::FreeView:
          viewFreed = true;
          delete v;
          break;
        case Act::FreeLinkedView:
          delete b;
          b = nullptr;
          break;
        case Act::RelinkAndFreeLinkedView:
          v->SetLinkedView(c, 0);
          delete b;
          b = nullptr;
          break;
      }
    };
    auto bitmapChanged = [](void* Act, TQxView*, bool Destroying) {
      if (!Destroying) (*static_cast<decltype(act)*>(Act))();
    };
    switch (r.By) {
      case Who::Own: v->OnViewChanging = [&](TObject*, int32_t, double) { act(); }; break;
      case Who::Linked: b->OnViewChanging = [&](TObject*, int32_t, double) { act(); }; break;
      case Who::OwnPaint: v->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&, bool&) { act(); }; break;
      case Who::OwnBitmap: v->AddBitmapChangeCallback(bitmapChanged, &act); break;
      case Who::LinkedBitmap: b->AddBitmapChangeCallback(bitmapChanged, &act); break;
    }
    armed = true;
    v->MergeAllLayers();
    EXPECT_TRUE(ran);
    GGoOn = true;
    io.WaitThreads(false);
    if (viewFreed) {
      if (b) {
        EXPECT_EQ(b->UpdateLock(), 0);
        b->OnViewChanging = nullptr;
      }
      delete b;
      delete c;
      continue;
    }
    EXPECT_EQ(io.PendingWorkers(), 0);
    Application->ProcessMessages();
    EXPECT_TRUE(finished);
    // The load ended after the merge went in: the view shows the loaded picture, alone.
    EXPECT_EQ(v->LayerCount(), 1);
    EXPECT_TRUE(Holds(v->CurrentBitmap(), 64, 48, kNewColour));
    const bool relinked = r.Does == Act::RelinkAndFreeLinkedView;
    TQuillotView* linked = relinked ? c : r.Linked ? b : nullptr;
    EXPECT_EQ(v->LinkedView(), linked);
    // The merge let go of every view it held still: each one updates again.
    EXPECT_EQ(v->UpdateLock(), 0);
    if (linked) {
      EXPECT_EQ(linked->CurrentBitmap(), v->CurrentBitmap());
      EXPECT_EQ(linked->UpdateLock(), 0);
    }
    v->OnViewChanging = nullptr;
    v->OnDrawBackground = nullptr;
    if (b) b->OnViewChanging = nullptr;
    io.SetAttachedQuillot(nullptr);
    if (r.Linked) v->SetLinkedView(nullptr, 0);
    delete b;
    delete c;
    delete v;
  }
  done.set_value();
}

// A synchronous save asked once an asynchronous load's worker has read its file, before the message loop
// hands the picture to the view (a layered PSD, a layers file, a layers-and-objects container): what is
// saved is the loaded picture, never the one it replaces, and an edit made after the save is not overwritten
// by the hand-over. Through the view's own component and a caller's, to a file and to a stream.
TEST_F(ViewAsyncLoad, ASaveAskedBeforeTheHandOverWritesTheLoadedPicture) {
  enum class TKind { PsdLayers, LayersFile, Container };
  enum class TRoad { File, Stream };
  QxRegisterFurtherCodecs();  // the PSD reader and writer
  // The picture loaded: 64 x 48, a colour per pixel.
  TQxBitmap pic(64, 48, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) pic.SetPixel24(x, y, TQxRGB{uint8_t(4 * x), uint8_t(5 * y), uint8_t(x + y)});
  const std::string psd = dir / "in.psd";
  {
    TQuillotIO w(&pic);
    w.SaveToFile(psd);
    ASSERT_FALSE(w.Aborting);
  }
  auto layersOf = [&](bool Objects) {
    TQuillotVect src(nullptr);
    src.GetQxBitmap()->CopyFrom(&pic);
    TMemoryStream m;
    if (Objects) src.SaveAllToStream(&m, qxffPNG);
    else src.SaveLayersToStream(&m, -2);
    return std::vector<uint8_t>(static_cast<const uint8_t*>(m.Memory()), static_cast<const uint8_t*>(m.Memory()) + m.Size());
  };
  const std::vector<uint8_t> layers = layersOf(false), container = layersOf(true);
  auto same = [&](TQxBitmap& B) {
    if (B.Width() != 64 || B.Height() != 48) return false;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const TQxRGB a = B.GetPixel24(x, y), b = pic.GetPixel24(x, y);
        if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
      }
    return true;
  };
  for (const TKind kind : {TKind::PsdLayers, TKind::LayersFile, TKind::Container})
    for (const TRoad road : {TRoad::File, TRoad::Stream})
      for (const bool callers : {false, true}) {
        SCOPED_TRACE(testing::Message() << "kind " << int(kind) << (road == TRoad::File ? ", to a file" : ", to a stream")
                                        << (callers ? ", a caller's component" : ", the view's own component"));
        TQuillotView* v = kind == TKind::Container ? ShownView<TQuillotVect>(*form, false, clRed) : ShownView(*form, false, clRed);
        Application->ProcessMessages();
        std::unique_ptr<TQuillotIO> own = callers ? AsyncComponent(v) : nullptr;
        TQuillotIO& io = callers ? *own : *v->GetIO();
        io.AsyncMode = true;
        if (kind == TKind::PsdLayers) {
          io.Params->PsdLoadLayers = 1;
          io.Params->PsdReplaceLayers = 1;
          io.LoadFromFile(psd);
        } else {
          const std::vector<uint8_t>& b = kind == TKind::LayersFile ? layers : container;
          io.LoadFromBuffer(b.data(), int32_t(b.size()), kind == TKind::LayersFile ? qxffLayers : qxffLayersAndObjects);
        }
        // The worker has read the file; its hand-over waits for the message loop.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));
        io.AsyncMode = false;
        TQxBitmap back;
        TQuillotIO reader(&back);
        if (road == TRoad::File) {
          const std::string out = dir / "out.png";
          io.SaveToFile(out);
          ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
          reader.LoadFromFile(out);
        } else {
          TMemoryStream out;
          io.SaveToStream(out, qxffPNG);
          ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
          out.SetPosition(0);
          reader.LoadFromStream(out);
        }
        ASSERT_FALSE(reader.Aborting);
        EXPECT_TRUE(same(back)) << "saved " << back.Width() << "x" << back.Height();
        // The caller's edit after the save stays.
        v->CurrentBitmap()->Fill(clLime);
        Application->ProcessMessages();
        EXPECT_TRUE(Holds(v->CurrentBitmap(), 64, 48, clLime));
        own.reset();
        delete v;
        Application->ProcessMessages();
      }
}

// The save above runs what the load left for the view first. A handler there that frees the view ends the save: with
// the view's own component nothing of it is touched again; a caller's component refuses the save with a reason
// and writes no picture (no empty one in the file). To a file, to a stream and as text.
TEST_F(ViewAsyncLoad, AHandlerRunBeforeASaveMayFreeTheView) {
  const std::string png = dir / "in.png";
  {
    TQxBitmap pic(40, 20, TQxPixelFormat::qx24RGB);
    pic.Fill(clBlue);
    TQuillotIO w(&pic);
    w.SaveToFile(png);
  }
  enum TRoad { kFile, kStream, kText };
  for (const TRoad road : {kFile, kStream, kText})
    for (const bool callers : {false, true})
      for (const bool freeView : {false, true}) {
        SCOPED_TRACE(testing::Message() << "road " << int(road) << (callers ? ", a caller's component" : ", the view's own")
                                        << (freeView ? ", the view freed" : ""));
        TQuillotView* v = ShownView(*form, false, clRed);
        Application->ProcessMessages();
        std::unique_ptr<TQuillotIO> own = callers ? AsyncComponent(v) : nullptr;
        TQuillotIO* io = callers ? own.get() : v->GetIO();
        bool inSave = false, ranInSave = false, ran = false;
        // The load's picture going into the view (run by the save's wait) tells the view first.
        v->OnImageChange = [&](TObject*) {
          if (ran) return;
          ran = true;
          ranInSave = inSave;
          if (freeView) delete v;
        };
        io->AsyncMode = true;
        io->LoadFromFile(png);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return io->PendingWorkers() == 0; }));
        io->AsyncMode = false;
        inSave = true;
        TMemoryStream m;
        const std::string out = dir / (road == kText ? "out.txt" : "out.bmp");
        std::filesystem::remove(out);
        if (road == kStream) io->SaveToStream(m, qxffBMP);
        else if (road == kFile) io->SaveToFile(out);
        else io->SaveToText(out, qxffBMP, 0);
        inSave = false;
        EXPECT_TRUE(ranInSave);
        if (freeView && callers) {
          EXPECT_TRUE(io->Aborting);
          EXPECT_FALSE(io->Params->WriteError.empty());
          // A text save writes the empty constant of a save that wrote nothing.
          if (road != kText) {
            EXPECT_FALSE(std::filesystem::exists(out));
          }
          EXPECT_EQ(m.Size(), 0);
        } else if (!freeView) {
          EXPECT_FALSE(io->Aborting) << io->Params->WriteError;
          if (road != kText) {
            TQxBitmap back;
            TQuillotIO reader(&back);
            if (road == kStream) {
              m.SetPosition(0);
              reader.LoadFromStream(m);
            } else {
              reader.LoadFromFile(out);
            }
            EXPECT_TRUE(Holds(&back, 40, 20, clBlue));
          } else {
            EXPECT_GT(std::filesystem::file_size(out), 40u * 20u * 3u);
          }
        }
        own.reset();
        if (!freeView) {
          v->OnImageChange = nullptr;
          delete v;
        }
        Application->ProcessMessages();
      }
}
