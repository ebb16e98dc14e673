// Drawing outside a paint, the idle loop, image lists and TImage; controls freed on a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/base/exceptions.h"
#include "platform/base/threads.h"
#include "platform/ui/ext_ctrls.h"
#include "platform/ui/imglist.h"
#include "tests/platform/ui/ui_fixture.h"
#include "tests/wait_until.h"

namespace {

TEST_F(UiTest, DrawingOnACanvasOutsideAPaintIsShown) {
  TForm f(nullptr);
  f.SetColor(clWhite);
  auto* p = new TProbe(&f, clWhite);
  p->SetParent(&f);
  p->SetBounds(10, 10, 40, 40);
  ShowAt(&f, 100, 100);
  TBrush b;
  b.SetColor(clRed);
  FillRect(p->Canvas(), Rect(0, 0, 100, 100), b);  // clipped to p
  Application->ProcessMessages();
  EXPECT_EQ(Headless::PixelAt(&f, 12, 12), clRed);
  EXPECT_EQ(Headless::PixelAt(&f, 55, 12), clWhite);
}

// A worker makes, watches and frees controls of its own (views that read a file do) while the GUI thread
// watches, focuses and frees its own: each side's watches follow its own controls, and neither touches the
// other's state unlocked (a data-race build reports nothing).
TEST_F(UiTest, ControlsFreedOnAWorkerLeaveTheGuiThreadsStateAlone) {
  TForm f(nullptr);
  ShowAt(&f, 100, 100);
  auto* stays = new TProbe(&f);
  stays->SetParent(&f);
  std::atomic<bool> done{false};
  bool workerWatchesCleared = true;
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i) {
      auto* c = new TProbe(nullptr);
      TControlWatch w(c);
      delete c;
      workerWatchesCleared = workerWatchesCleared && !w;
    }
    done = true;
  });
  int rounds = 0;
  while (!done || rounds < 10) {
    TControlWatch kept(stays);
    auto* gone = new TProbe(&f);
    gone->SetParent(&f);
    gone->SetFocus();
    TControlWatch w(gone);
    delete gone;
    EXPECT_FALSE(w);
    EXPECT_EQ(kept.Get(), stays);
    ++rounds;
  }
  worker.join();
  EXPECT_TRUE(workerWatchesCleared);
}

// A thread's Synchronize runs its method on the GUI thread, in the message loop, and returns once it has
// run there; what the method raises reaches the thread that asked. A thread whose OnTerminate goes
// through Synchronize is waited for on the GUI thread without either waiting for the other.
TEST_F(UiTest, SynchronizedMethodsRunInTheGuiThreadsMessageLoop) {
  std::atomic<int> Returned{0};
  std::thread::id RanOn;
  std::string Caught;
  std::thread Worker([&] {
    TThread::Synchronize([&] { RanOn = std::this_thread::get_id(); });
    ++Returned;
    try {
      TThread::Synchronize([] { throw EInvalidOperation("raised on the GUI thread"); });
    } catch (const std::exception& E) {
      Caught = E.what();
    }
    ++Returned;
  });
  const bool Both = qvtest::WaitUntil([&] { return Returned == 2; }, [] { Application->ProcessMessages(); });
  Worker.join();
  ASSERT_TRUE(Both);
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_EQ(Caught, "raised on the GUI thread");

  struct TQuick : TThread {
    TQuick() : TThread(true) {}
    void Execute() override {}
  } Quick;
  bool EndedOnGui = false;
  Quick.OnTerminate = [&](TThread*) { EndedOnGui = TThread::IsMainThread(); };
  Quick.Start();
  Quick.WaitFor();
  EXPECT_TRUE(EndedOnGui);
}

TEST_F(UiTest, IdleLoopBlocksUntilTheNextTimer) {
  UseTestUiClock(false);  // the real clock: HandleMessage must wait, not spin
  TTimer t(nullptr);
  int ticks = 0, idles = 0;
  t.SetInterval(120);
  t.SetOnTimer([&](TObject*) { ++ticks; });
  Application->OnIdle = [&](TObject*, bool&) { ++idles; };
  while (ticks == 0) Application->HandleMessage();
  Application->OnIdle = nullptr;
  EXPECT_LE(idles, 3);
}

TEST(ImageList, CutsWideStripsKeepsAlphaAndMasksAColour) {
  TImageList il(nullptr);
  il.SetWidth(2);
  il.SetHeight(2);
  TBitmap strip(4, 2, TPixelFormat::pf24bit);
  strip.Canvas()->Brush()->SetColor(clLime);
  strip.Canvas()->FillRect(Rect(0, 0, 4, 2));
  strip.Canvas()->SetPixels(3, 1, clFuchsia);
  EXPECT_EQ(il.AddMasked(&strip, clFuchsia), 0);
  EXPECT_EQ(il.Count(), 2);
  TBitmap dst(4, 4, TPixelFormat::pf24bit);
  dst.Canvas()->Brush()->SetColor(clBlue);
  dst.Canvas()->FillRect(Rect(0, 0, 4, 4));
  il.Draw(dst.Canvas(), 1, 1, 1);
  EXPECT_EQ(dst.Canvas()->Pixels(1, 1), clLime);
  EXPECT_EQ(dst.Canvas()->Pixels(2, 2), clBlue);  // the masked pixel leaves the background
  EXPECT_EQ(dst.Canvas()->Pixels(3, 3), clBlue);  // outside the picture
  TBitmap out;
  ASSERT_TRUE(il.GetBitmap(1, &out));
  EXPECT_EQ(static_cast<const uint8_t*>(out.ScanLine(1))[1 * 4 + 3], 0);
  EXPECT_FALSE(il.GetBitmap(2, &out));
}

TEST(Image, DestinationRectangleFollowsStretchCentreAndProportion) {
  TImage img(nullptr);
  img.SetBounds(0, 0, 100, 50);
  TBitmap pic(20, 20, TPixelFormat::pf24bit);
  img.Picture()->SetGraphic(&pic);
  EXPECT_EQ(img.DestRect(), Rect(0, 0, 20, 20));
  img.SetCenter(true);
  EXPECT_EQ(img.DestRect(), Rect(40, 15, 60, 35));
  img.SetStretch(true);
  img.SetProportional(true);
  EXPECT_EQ(img.DestRect(), Rect(25, 0, 75, 50));
  img.SetProportional(false);
  EXPECT_EQ(img.DestRect(), Rect(0, 0, 100, 50));
}

}  // namespace
