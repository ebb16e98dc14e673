// A layers file put into a shown view by a component: the view's own, or a caller's, synchronously or on a
// worker. Each load ends with its finish event, and a load through a caller's component shares nothing with
// a load the view's own component runs meanwhile.
#include <atomic>
#include <memory>
#include <string>

// The shared fixture carries helpers for the gated reader that these tests do not need.
#pragma GCC diagnostic ignored "-Wunused-function"
#include "gated_load_fixture.h"
#include "platform/base/threads.h"

namespace {

using LayersFileRoads = GatedLoadTest;

// Every load of a layers file, whole or cut short, tells its caller once that it ended: a caller that waits
// for the event after an asynchronous load must not wait for ever exactly when the load worked.
TEST_F(LayersFileRoads, EveryLoadEndsWithOneFinishEvent) {
  TMemoryStream whole, cut;
  {
    TQuillotView* s = ShownView(*form, false, clYellow);
    s->AddLayer();
    s->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
    s->CurrentBitmap()->Fill(clPurple);
    s->SaveLayersToStream(&whole, -2);
    delete s;
  }
  cut.WriteBuffer(whole.Memory(), whole.Size() - 10);
  static int finishes;
  for (const bool async : {false, true})
    for (const bool callers : {false, true})
      for (TMemoryStream* file : {&whole, &cut}) {
        const bool good = file == &whole;
        SCOPED_TRACE(testing::Message() << (async ? "on a worker" : "on the calling thread") << ", "
                                        << (callers ? "a caller's component" : "the view's own") << ", "
                                        << (good ? "whole" : "cut short"));
        TQuillotView* v = ShownView(*form, false, clRed);
        finishes = 0;
        std::unique_ptr<TQuillotIO> own;
        // A worker's event may reach the view's handler or the component's: one of them hears it, once.
        v->SetOnFinishWork([](TObject*) { ++finishes; });
        if (callers) {
          own = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          own->SetAttachedQuillot(v);
          own->OnFinishWork = [](TObject*) { ++finishes; };
        }
        TQuillotIO& io = callers ? *own : *v->GetIO();
        io.AsyncMode = async;
        io.LoadFromBuffer(file->Memory(), int32_t(file->Size()), qxffLayers);
        io.WaitThreads(false);
        EXPECT_TRUE(qvtest::WaitUntil([] { return finishes > 0; }, [] { Application->ProcessMessages(); }));
        Application->ProcessMessages();
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(bool(io.Aborting), !good) << io.Params->ReadError;
        ASSERT_EQ(v->LayerCount(), good ? 2 : 1);
        if (good) {
          EXPECT_TRUE(Holds(v->GetLayer(1)->Bitmap, 10, 10, clPurple));
        }
        if (own) own->SetAttachedQuillot(nullptr);
        own.reset();
        delete v;
      }
}

// A caller's component reads a layers file whose layers a file format stores into a view; a callback run as
// its second layer becomes current starts the view's own component on a load of its own, on a worker. The
// caller's load reads its layers against its own limit and reason, and the view's own load against its own.
TEST_F(LayersFileRoads, ACallersLoadAndTheViewsOwnLoadShareNoComponent) {
  static TMemoryStream file;
  file.Clear();
  {
    TQuillotView* s = ShownView(*form, false, clBlue);
    s->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
    s->CurrentBitmap()->Fill(clBlue);
    s->AddLayer();
    // Busy enough a picture that the worker's reading of it overlaps the caller's.
    s->CurrentBitmap()->Allocate(1200, 1200, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < 1200; ++y) {
      uint8_t* r = s->CurrentBitmap()->Scanline(y);
      for (int32_t x = 0; x < 3600; ++x) r[x] = uint8_t((x * 7919 + y * 104729) >> 3);
    }
    s->SaveLayersToStream(&file, qxffPNG);
    delete s;
  }
  static TQuillotView* m;
  static bool started;
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    m = ShownView(*form, false, clRed);
    started = false;
    TQuillotIO callers(static_cast<TComponent*>(nullptr));
    callers.SetAttachedQuillot(m);
    callers.Params->MaxPixels = 100 + 1200 * 1200;  // exactly what the file holds
    m->AddBitmapChangeCallback(
        [](void*, TQxView*, bool Destroying) {
          if (Destroying || started || m->CurrentLayerIndex() != 1) return;
          started = true;
          TQuillotIO* io = m->GetIO();
          io->AsyncMode = true;
          io->LoadFromBuffer(file.Memory(), int32_t(file.Size()), qxffLayers);
        },
        nullptr);
    file.SetPosition(0);
    callers.LoadFromStreamAs(file, qxffLayers);
    EXPECT_TRUE(started);
    EXPECT_FALSE(callers.Aborting) << callers.Params->ReadError;
    TQuillotIO& io = *m->GetIO();
    io.WaitThreads(false);
    Application->ProcessMessages();
    EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
    EXPECT_EQ(io.Params->MaxPixels, QxDefaultMaxPixels);
    ASSERT_EQ(m->LayerCount(), 2);
    EXPECT_EQ(m->GetLayer(1)->Bitmap->Width(), 1200);
    callers.SetAttachedQuillot(nullptr);
    delete m;
  }
}

}  // namespace
