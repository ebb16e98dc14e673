// Loads on workers and the finish handlers of loads: into a view on a window or on none, one load after
// another, and handlers that load again, wait, or free the view or the component.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/ui/forms.h"
#include "tests/wait_until.h"
#include "vect_file_fixture.h"

namespace {

using K = TQxVObjectKind;

// A vector view with a 50x40 picture on a shown form, which owns it.
TQuillotVect* ShownViewOn(TForm& Form) {
  Form.SetBounds(0, 0, 200, 200);
  auto* W = new TQuillotVect(&Form);
  W->SetParent(&Form);
  W->SetBounds(0, 0, 100, 100);
  Form.Show();
  Application->ProcessMessages();
  MakePicture(*W, 50, 40);
  return W;
}

// A box, and a second layer of 12 x 8 over the picture.
void AddBoxAndLayer(TQuillotVect& V) {
  V.AddObjectCopy(Shape(K::qvkBox, 20, 9));
  V.AddLayer();
  V.CurrentBitmap()->Allocate(12, 8, TQxPixelFormat::qx24RGB);
}

// The objects file of V once a box is added to it.
std::vector<uint8_t> ObjectsFileWithABox(TQuillotVect& V) {
  V.AddObjectCopy(Shape(K::qvkBox, 20, 9));
  TMemoryStream s;
  V.SaveObjectsToStream(&s);
  return Bytes(s);
}

// Aborts the run saying Hang unless Done is set within a minute, so that a hang fails the run instead of
// stalling it.
std::future<void> Watchdog(std::promise<void>& Done, const char* Hang) {
  return std::async(std::launch::async, [f = Done.get_future(), Hang] {
    if (f.wait_for(std::chrono::seconds(60)) == std::future_status::ready) return;
    std::fputs(Hang, stderr);
    std::abort();
  });
}

}  // namespace

// In asynchronous mode the worker reads an objects file or a container, and an attached view on a window
// changes on its own thread before the load ends, from bytes of its own; layers stored as PNG are read there
// too, at once, not by another worker from bytes gone by then.
TEST_F(VectTest, AsynchronousLoadsChangeTheViewOnItsOwnThread) {
  V->AddObjectCopy(Shape(K::qvkBox, 20, 9));
  for (uint32_t color : {0x0000FFu, 0x00FF00u}) {
    V->AddLayer();
    V->CurrentBitmap()->Allocate(12, 8, TQxPixelFormat::qx24RGB);
    V->CurrentBitmap()->Fill(double(color));
  }
  auto Form = std::make_unique<TForm>(nullptr);
  TQuillotVect* W = ShownViewOn(*Form);
  W->GetIO()->AsyncMode = true;
  struct Case {
    int32_t Format, LayerStorage;
  };
  for (const Case& c : {Case{qxffVect, 0}, Case{qxffLayersAndObjects, -1}, Case{qxffLayersAndObjects, qxffPNG}}) {
    SCOPED_TRACE(testing::Message() << c.Format << "/" << c.LayerStorage);
    W->ClearAllObjects();
    TMemoryStream s;
    if (c.Format == qxffVect)
      V->SaveObjectsToStream(&s);
    else
      V->SaveAllToStream(&s, c.LayerStorage);
    std::vector<uint8_t> bytes = Bytes(s);
    W->GetIO()->LoadFromBuffer(bytes.data(), int32_t(bytes.size()), c.Format);
    std::fill(bytes.begin(), bytes.end(), 0);
    W->GetIO()->WaitThreads(false);
    // In by the time the workers are done: the objects went in on the GUI thread while the worker waited.
    ASSERT_FALSE(W->GetIO()->Aborting) << W->GetIO()->Params->ReadError;
    ASSERT_EQ(W->ObjectCount(), 1);
    EXPECT_EQ(W->ObjectRecord(W->DrawingOrder()[0])->Kind, K::qvkBox);
    if (c.Format == qxffVect) continue;
    ASSERT_EQ(W->LayerCount(), 3);
    for (int32_t i : {1, 2}) {
      TQxBitmap* b = W->GetLayer(i)->Bitmap;
      ASSERT_EQ(b->Width(), 12);
      EXPECT_EQ(b->GetPixel24(5, 5).r, i == 1 ? 255 : 0);
      EXPECT_EQ(b->GetPixel24(5, 5).g, i == 2 ? 255 : 0);
    }
  }
  Form.reset();
  Application->ProcessMessages();
}

// A view on no window has no thread of its own to hand the file to: the worker loads it in place, and the
// wait for the workers ends (it once waited for itself). A watchdog turns a hang into a failure.
TEST_F(VectTest, AsynchronousLoadIntoAViewOnNoWindowEnds) {
  V->AddObjectCopy(Shape(K::qvkBox, 20, 9));
  std::promise<void> done;
  auto watchdog = Watchdog(done, "asynchronous load into a view on no window hangs\n");
  for (int32_t format : {int32_t(qxffVect), int32_t(qxffLayersAndObjects)}) {
    SCOPED_TRACE(format);
    TMemoryStream s;
    if (format == qxffVect)
      V->SaveObjectsToStream(&s);
    else
      V->SaveAllToStream(&s, -1);
    std::vector<uint8_t> bytes = Bytes(s);
    auto W = std::make_unique<TQuillotVect>(nullptr);
    MakePicture(*W, 50, 40);
    W->GetIO()->AsyncMode = true;
    W->GetIO()->LoadFromBuffer(bytes.data(), int32_t(bytes.size()), format);
    W->GetIO()->WaitThreads(false);
    EXPECT_FALSE(W->GetIO()->Aborting) << W->GetIO()->Params->ReadError;
    ASSERT_EQ(W->ObjectCount(), 1);
    EXPECT_EQ(W->ObjectRecord(W->DrawingOrder()[0])->Kind, K::qvkBox);
    W.reset();
  }
  done.set_value();
}

// A load has ended, in the view it was asked for, once the workers are done: the view going or the component
// moving on afterwards changes nothing of what the load said, once.
TEST_F(VectTest, AsynchronousLoadEndsInItsViewBeforeTheComponentMovesOn) {
  const std::vector<uint8_t> bytes = ObjectsFileWithABox(*V);
  for (bool deleteView : {false, true}) {
    SCOPED_TRACE(deleteView);
    auto Form = std::make_unique<TForm>(nullptr);
    TQuillotVect* W = ShownViewOn(*Form);
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(W);
    io.AsyncMode = true;
    int32_t finishes = 0;
    io.OnFinishWork = [&](TObject*) { ++finishes; };
    io.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), qxffVect);
    io.WaitThreads(false);
    EXPECT_EQ(W->ObjectCount(), 1);
    if (deleteView)
      delete W;
    else
      io.SetAttachedQuillot(nullptr);
    Application->ProcessMessages();
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
    if (!deleteView) {
      EXPECT_EQ(W->ObjectCount(), 1);
    }
  }
  Application->ProcessMessages();
}

// A finish handler of a load on a worker into a view on a window runs once that worker has left: it may wait
// for the workers, start the next load and wait for it (a slide show: that picture is in when the wait
// returns), or free the view or the component loading into it. A watchdog turns a hang into a failure.
TEST_F(VectTest, AFinishHandlerMayWaitLoadOnOrFreeWhatLoaded) {
  V->AddObjectCopy(Shape(K::qvkBox, 20, 9));
  TMemoryStream s1;
  V->SaveObjectsToStream(&s1);
  V->AddObjectCopy(Shape(K::qvkLine, 12, 12));
  TMemoryStream s2;
  V->SaveObjectsToStream(&s2);
  const std::vector<uint8_t> one = Bytes(s1), two = Bytes(s2);
  std::promise<void> done;
  auto watchdog = Watchdog(done, "a finish handler of an asynchronous vector load hangs\n");
  enum Act { Wait, NextAndWait, FreeView, FreeComponent, FreeViewOfComponent };
  for (Act act : {Wait, NextAndWait, FreeView, FreeComponent, FreeViewOfComponent}) {
    SCOPED_TRACE(int(act));
    auto Form = std::make_unique<TForm>(nullptr);
    TQuillotVect* W = ShownViewOn(*Form);
    // The view's own component, or one of the caller's attached to it.
    TQuillotIO* io = W->GetIO();
    if (act == FreeComponent || act == FreeViewOfComponent) {
      io = new TQuillotIO(static_cast<TComponent*>(nullptr));
      io->SetAttachedQuillot(W);
    }
    io->AsyncMode = true;
    int32_t calls = 0, objectsAfterWait = -1;
    bool viewGone = false, ioGone = false;
    io->OnFinishWork = [&](TObject*) {
      if (++calls != 1) return;
      switch (act) {
        case Wait: io->WaitThreads(false); break;
        case NextAndWait:
          io->LoadFromBuffer(two.data(), int32_t(two.size()), qxffVect);
          io->WaitThreads(false);
          objectsAfterWait = W->ObjectCount();
          break;
        // The handler goes on after the free: it runs as a copy, not from what was freed.
        case FreeView:
          delete W;
          viewGone = true;
          break;
        case FreeComponent:
          delete io;
          ioGone = true;
          break;
        case FreeViewOfComponent:
          delete W;
          viewGone = true;
          break;
      }
    };
    const bool viewsOwn = io == W->GetIO();
    if (viewsOwn) W->SetOnFinishWork(io->OnFinishWork);
    io->LoadFromBuffer(one.data(), int32_t(one.size()), qxffVect);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return calls >= 1; }, [] { Application->ProcessMessages(); }));
    if (!ioGone && !(viewGone && viewsOwn)) io->WaitThreads(false);
    Application->ProcessMessages();
    if (act == NextAndWait) {
      EXPECT_EQ(objectsAfterWait, 2);
      EXPECT_EQ(calls, 2);
    } else {
      EXPECT_EQ(calls, 1);
    }
    if (!viewGone) {
      EXPECT_EQ(W->ObjectCount(), act == NextAndWait ? 2 : 1);
    }
    if (act == FreeViewOfComponent) delete io;
    Form.reset();
    Application->ProcessMessages();
  }
  done.set_value();
}

// A component freed while the finish event of its last load still waits for the view's thread runs it as it
// goes, once; a load its handler asks for then is refused, so the freeing ends.
TEST_F(VectTest, AComponentFreedBeforeItsFinishEventRunsItOnceAndRefusesTheNextLoad) {
  const std::vector<uint8_t> bytes = ObjectsFileWithABox(*V);
  std::promise<void> done;
  auto watchdog = Watchdog(done, "freeing a component whose finish handler loads again hangs\n");
  auto Form = std::make_unique<TForm>(nullptr);
  TQuillotVect* W = ShownViewOn(*Form);
  auto* io = new TQuillotIO(static_cast<TComponent*>(nullptr));
  io->SetAttachedQuillot(W);
  io->AsyncMode = true;
  int32_t calls = 0;
  bool refused = false;
  io->OnFinishWork = [&](TObject*) {
    ++calls;
    io->LoadFromBuffer(bytes.data(), int32_t(bytes.size()), qxffVect);
    refused = io->Aborting;
  };
  io->LoadFromBuffer(bytes.data(), int32_t(bytes.size()), qxffVect);
  // No message is handled meanwhile: the finish event waits for the view's thread.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return io->PendingWorkers() == 0; }));
  EXPECT_EQ(calls, 0);
  delete io;
  Application->ProcessMessages();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(refused);
  EXPECT_EQ(W->ObjectCount(), 1);
  Form.reset();
  Application->ProcessMessages();
  done.set_value();
}

// Two loads on workers one after the other into a view on a window: the later one has the last word, also
// after a container whose layers the view's own component reads; each ends with a finish event that tells
// its own result.
TEST_F(VectTest, TheLaterOfTwoAsynchronousLoadsHasTheLastWord) {
  auto bytesOf = [](TQuillotVect& Src, bool All) {
    TMemoryStream s;
    if (All)
      Src.SaveAllToStream(&s, qxffPNG);
    else
      Src.SaveObjectsToStream(&s);
    return Bytes(s);
  };
  V->AddObjectCopy(Shape(K::qvkLine, 20, 9));
  V->AddLayer();
  V->CurrentBitmap()->Allocate(12, 8, TQxPixelFormat::qx24RGB);
  const std::vector<uint8_t> container = bytesOf(*V, true);
  TQuillotVect second(nullptr);
  MakePicture(second, 30, 20);
  second.AddObjectCopy(Shape(K::qvkBox, 10, 10));
  second.AddObjectCopy(Shape(K::qvkBox, 12, 12));
  const std::vector<uint8_t> objects = bytesOf(second, false), otherContainer = bytesOf(second, true);
  const std::vector<uint8_t> refused(64, 0x5A);
  struct Row {
    const char* Name;
    const std::vector<uint8_t>& Later;
    int32_t Format;
    bool Fails;
    int32_t Objects;  // what the view holds at the end
  };
  for (const Row& r : {Row{"objects file", objects, qxffVect, false, 2},
                       Row{"container", otherContainer, qxffLayersAndObjects, false, 2},
                       Row{"refused file", refused, qxffVect, true, 1}}) {
    SCOPED_TRACE(r.Name);
    auto Form = std::make_unique<TForm>(nullptr);
    TQuillotVect* W = ShownViewOn(*Form);
    std::vector<bool> results;
    W->SetOnFinishWork([&](TObject*) { results.push_back(W->GetIO()->Aborting); });
    W->GetIO()->AsyncMode = true;
    W->GetIO()->LoadFromBuffer(container.data(), int32_t(container.size()), qxffLayersAndObjects);
    W->GetIO()->LoadFromBuffer(r.Later.data(), int32_t(r.Later.size()), r.Format);
    W->GetIO()->WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_EQ(results, (std::vector<bool>{false, r.Fails}));
    ASSERT_EQ(W->ObjectCount(), r.Objects);
    EXPECT_EQ(W->ObjectRecord(W->DrawingOrder()[0])->Kind, r.Fails ? K::qvkLine : K::qvkBox);
    Form.reset();
    Application->ProcessMessages();
  }
}

// Whichever road a load takes (the view's own component or another one, at once or on a worker, into a
// view on a window or on none, or into a plain picture), it ends naming the file's type, or none when the
// file is refused; layers stored as PNG and read by the view's own component do not leave theirs.
TEST_F(VectTest, EveryRoadEndsWithTheSameFileType) {
  AddBoxAndLayer(*V);
  auto Form = std::make_unique<TForm>(nullptr);
  TQuillotVect* Shown = ShownViewOn(*Form);
  enum Road { Own, Separate, Bare, AsyncShown, AsyncNoWindow };
  for (int32_t format : {int32_t(qxffVect), int32_t(qxffLayersAndObjects)}) {
    TMemoryStream s;
    if (format == qxffVect)
      V->SaveObjectsToStream(&s);
    else
      V->SaveAllToStream(&s, qxffPNG);
    const std::vector<uint8_t> good = Bytes(s);
    std::vector<uint8_t> bad = good;
    for (size_t i = bad.size() - 6; i < bad.size(); ++i) bad[i] ^= 0x5A;  // the objects' zlib data ends here
    for (bool refused : {false, true}) {
      for (Road road : {Own, Separate, Bare, AsyncShown, AsyncNoWindow}) {
        SCOPED_TRACE(testing::Message() << format << (refused ? " refused" : " good") << " road " << int(road));
        TQuillotVect Hidden(nullptr);
        MakePicture(Hidden, 50, 40);
        TQuillotVect& W = road == AsyncShown ? *Shown : Hidden;
        TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
        TQuillotIO separate(static_cast<TComponent*>(nullptr)), bare(&plain);
        if (road == Separate) separate.SetAttachedQuillot(&W);
        TQuillotIO& io = road == Separate ? separate : road == Bare ? bare : *W.GetIO();
        io.AsyncMode = road == AsyncShown || road == AsyncNoWindow;
        io.Params->FileType = qxffJPEG;
        const std::vector<uint8_t>& b = refused ? bad : good;
        io.LoadFromBuffer(b.data(), int32_t(b.size()), format);
        io.WaitThreads(false);
        Application->ProcessMessages();
        io.WaitThreads(false);
        EXPECT_EQ(io.Aborting, refused) << io.Params->ReadError;
        EXPECT_EQ(io.Params->FileType, refused ? 0 : format);
        io.AsyncMode = false;
      }
      // The facts alone: a refused file says why, as a load of it does.
      TQuillotIO facts;
      facts.Params->FileType = qxffJPEG;
      TMemoryStream m;
      const std::vector<uint8_t>& b = refused ? bad : good;
      m.WriteBuffer(b.data(), int64_t(b.size()));
      m.SetPosition(0);
      facts.ReadParamsFromStreamAs(m, format);
      EXPECT_EQ(facts.Aborting, refused);
      EXPECT_EQ(facts.Params->FileType, refused ? 0 : format);
      EXPECT_EQ(facts.Params->ReadError.empty(), !refused) << facts.Params->ReadError;
    }
  }
  Form.reset();
  Application->ProcessMessages();
}

// A container loaded from the finish handler of another container's load is read like any other: only the
// reading of a container's layers keeps a container out.
TEST_F(VectTest, ContainerLoadsFromTheFinishHandlerOfAnother) {
  V->AddObjectCopy(Shape(K::qvkBox, 20, 9));
  // Two layers: stored as PNG, the view's own component reads each of them, and its caller's handler is
  // told once, when the whole file is in.
  V->AddLayer();
  V->CurrentBitmap()->Allocate(12, 8, TQxPixelFormat::qx24RGB);
  for (int32_t layers : {-1, int32_t(qxffPNG)})
  for (bool bareRoad : {false, true}) {
    SCOPED_TRACE(testing::Message() << "layers " << layers << " bare " << bareRoad);
    TMemoryStream s;
    V->SaveAllToStream(&s, layers);
    const std::vector<uint8_t> all = Bytes(s);
    TQuillotVect First(nullptr), Second(nullptr);
    TQxBitmap plain1(4, 4, TQxPixelFormat::qx24RGB), plain2(4, 4, TQxPixelFormat::qx24RGB);
    TQuillotIO bare1(&plain1), bare2(&plain2);
    TQuillotIO& outer = bareRoad ? bare1 : *First.GetIO();
    TQuillotIO& inner = bareRoad ? bare2 : *Second.GetIO();
    int32_t finishes = 0;
    outer.OnFinishWork = [&](TObject*) {
      if (++finishes == 1) LoadInto(inner, all, qxffLayersAndObjects);
    };
    LoadInto(outer, all, qxffLayersAndObjects);
    ASSERT_EQ(finishes, 1);
    EXPECT_FALSE(outer.Aborting);
    EXPECT_FALSE(inner.Aborting) << inner.Params->ReadError;
    if (!bareRoad) {
      EXPECT_EQ(Second.ObjectCount(), 1);
    } else {
      EXPECT_EQ(plain2.Width(), 200);
    }
  }
}

// A container reports one size on every road, the size of the picture its layers merge into: loaded into a
// vector view by the view's own component or another, at once or on the view's thread.
TEST_F(VectTest, ContainerReportsItsMergedSizeIntoAVectorViewToo) {
  TMemoryStream all;
  SaveSpreadContainer(all);
  const std::vector<uint8_t> b = Bytes(all);
  auto Form = std::make_unique<TForm>(nullptr);
  TQuillotVect* Shown = ShownViewOn(*Form);
  for (int road = 0; road < 3; ++road) {
    SCOPED_TRACE(road);
    TQuillotVect Hidden(nullptr);
    TQuillotVect& W = road == 2 ? *Shown : Hidden;
    TQuillotIO separate(static_cast<TComponent*>(nullptr));
    separate.SetAttachedQuillot(&W);
    TQuillotIO& io = road == 1 ? separate : *W.GetIO();
    io.AsyncMode = road == 2;
    io.LoadFromBuffer(b.data(), int32_t(b.size()), qxffLayersAndObjects);
    io.WaitThreads(false);
    Application->ProcessMessages();
    io.WaitThreads(false);
    ASSERT_FALSE(io.Aborting) << io.Params->ReadError;
    EXPECT_EQ(W.LayerCount(), 2);
    EXPECT_EQ(io.Params->Width, 34);
    EXPECT_EQ(io.Params->OriginalWidth, 34);
    EXPECT_EQ(io.Params->Height, 10);
    io.AsyncMode = false;
  }
  Form.reset();
  Application->ProcessMessages();
}

// Two asynchronous loads on one component into a shown view, an objects file or a container and a PNG: the
// view ends as the same two loads made one after the other on the caller's thread leave it, and the
// component names the later file. A later load the caller makes straight on the view (objects, or a whole
// container) once the workers are done has the last word just the same.
TEST_F(VectTest, AsynchronousVectorLoadLeavesALaterLoadInTheView) {
  AddBoxAndLayer(*V);
  TMemoryStream objects, all, picture;
  V->SaveObjectsToStream(&objects);
  V->SaveAllToStream(&all, -1);
  {
    auto b = Plain(30, 70, 0x0000FF);
    TQuillotIO io(b.get());
    io.SavePngStream(picture);
  }
  // Two objects on three layers: told apart from the files above by their counts.
  V->AddObjectCopy(Shape(K::qvkBox, 5, 4));
  V->AddLayer();
  TMemoryStream objects2, all2;
  V->SaveObjectsToStream(&objects2);
  V->SaveAllToStream(&all2, -1);
  const std::vector<uint8_t> vect = Bytes(objects), container = Bytes(all), png = Bytes(picture);
  const std::vector<uint8_t> vect2 = Bytes(objects2), container2 = Bytes(all2);
  struct Case {
    const std::vector<uint8_t>* First;
    int32_t FirstFormat;
    const std::vector<uint8_t>* Second;
    int32_t SecondFormat;
    bool Direct = false;  // the second load is the caller's own, straight on the view
  };
  for (const Case& c : {Case{&container, qxffLayersAndObjects, &png, qxffPNG}, Case{&vect, qxffVect, &png, qxffPNG},
                        Case{&png, qxffPNG, &container, qxffLayersAndObjects}, Case{&png, qxffPNG, &vect, qxffVect},
                        Case{&container, qxffLayersAndObjects, &vect2, qxffVect, true},
                        Case{&container, qxffLayersAndObjects, &container2, qxffLayersAndObjects, true},
                        Case{&vect, qxffVect, &container2, qxffLayersAndObjects, true}}) {
    SCOPED_TRACE(testing::Message() << c.FirstFormat << " then " << c.SecondFormat << (c.Direct ? " straight" : ""));
    auto load = [](TQuillotVect& View, TQuillotIO& Io, const std::vector<uint8_t>& B, int32_t Format, bool Direct) {
      if (!Direct) {
        Io.LoadFromBuffer(B.data(), int32_t(B.size()), Format);
        return;
      }
      TMemoryStream s;
      s.WriteBuffer(B.data(), int64_t(B.size()));
      s.SetPosition(0);
      ASSERT_TRUE(Format == qxffVect ? View.LoadObjectsFromStream(&s) : View.LoadAllFromStream(&s));
    };
    // The same two loads, one after the other on this thread.
    TQuillotVect R(nullptr);
    MakePicture(R, 50, 40);
    load(R, *R.GetIO(), *c.First, c.FirstFormat, false);
    load(R, *R.GetIO(), *c.Second, c.SecondFormat, c.Direct);
    auto Form = std::make_unique<TForm>(nullptr);
    TQuillotVect* W = ShownViewOn(*Form);
    TQuillotIO& io = *W->GetIO();
    io.AsyncMode = true;
    load(*W, io, *c.First, c.FirstFormat, false);
    if (c.Direct) io.WaitThreads(false);
    load(*W, io, *c.Second, c.SecondFormat, c.Direct);
    io.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
    if (!c.Direct) {
      EXPECT_EQ(io.Params->FileType, c.SecondFormat);
    }
    EXPECT_EQ(W->ObjectCount(), R.ObjectCount());
    EXPECT_EQ(W->LayerCount(), R.LayerCount());
    EXPECT_EQ(W->GetQxBitmap()->Width(), R.GetQxBitmap()->Width());
    EXPECT_EQ(W->GetQxBitmap()->Height(), R.GetQxBitmap()->Height());
    if (c.SecondFormat == qxffPNG) {
      EXPECT_EQ(W->GetQxBitmap()->Width(), 30);
      EXPECT_EQ(W->GetQxBitmap()->Height(), 70);
    }
    io.AsyncMode = false;
    Form.reset();
    Application->ProcessMessages();
  }
}

// A separate component loading into a vector view: its finish handler may free the view, or set the limit
// of the view's own component, for an objects file, a container and a refused file alike. Nothing touches
// the view after it is freed (seen under AddressSanitizer), and the limit set stays.
TEST_F(VectTest, FinishHandlerOfASeparateComponentMayFreeTheViewOrSetItsLimit) {
  AddBoxAndLayer(*V);
  TMemoryStream objects, all;
  V->SaveObjectsToStream(&objects);
  V->SaveAllToStream(&all, qxffPNG);
  const std::vector<uint8_t> vect = Bytes(objects), container = Bytes(all);
  std::vector<uint8_t> bad = vect;
  for (size_t i = bad.size() - 6; i < bad.size(); ++i) bad[i] ^= 0x5A;  // the objects' zlib data ends here
  struct Case {
    const char* What;
    const std::vector<uint8_t>* File;
    int32_t Format;
  };
  for (const Case& c : {Case{"objects", &vect, qxffVect}, Case{"container", &container, qxffLayersAndObjects},
                        Case{"refused", &bad, qxffVect}}) {
    for (bool frees : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.What << (frees ? ", view freed" : ", limit set"));
      auto* W = new TQuillotVect(nullptr);
      MakePicture(*W, 50, 40);
      W->GetIO()->Params->MaxPixels = 1000000;
      TQuillotIO io(static_cast<TComponent*>(nullptr));
      io.SetAttachedQuillot(W);
      io.Params->MaxPixels = 2000000;
      int32_t finishes = 0;
      io.OnFinishWork = [&](TObject*) {
        ++finishes;
        if (frees) {
          delete W;
          W = nullptr;
        } else {
          W->GetIO()->Params->MaxPixels = 3000000;
        }
      };
      LoadInto(io, *c.File, c.Format);
      EXPECT_EQ(finishes, 1);
      EXPECT_EQ(io.AttachedQuillot(), W);
      if (W) {
        EXPECT_EQ(io.Aborting, c.File == &bad) << io.Params->ReadError;
        EXPECT_EQ(W->GetIO()->Params->MaxPixels, 3000000);
      }
      delete W;
    }
  }
}
