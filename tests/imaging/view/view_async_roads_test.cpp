// The GUI thread's own roads into a view's picture while a worker loads into it: a bitmap replaced or linked
// meanwhile, selections and mouse work that read the picture, views linked in a chain.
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
  TGateOnServe() : FThread([] { TThread::Synchronize([] { GGoOn = true; }); }) {}
  ~TGateOnServe() {
    TThread::ServeUntil([] { return GGoOn.load(); });
    FThread.join();
  }

 private:
  std::thread FThread;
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
