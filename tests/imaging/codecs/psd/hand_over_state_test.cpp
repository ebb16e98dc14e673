// What a view shows once an asynchronous load has ended: the resolution of the picture it shows (also while
// what the worker left for the GUI thread is still to run, and when a later load superseded it), never
// written from the worker; and a layered PSD's layers, which neither hide a later picture nor let a
// handler's layer slip under a mask.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/threads.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"

using namespace qvio;

namespace {

void Pattern(TQxBitmap* B, int32_t W, int32_t H, int Seed) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = static_cast<uint8_t*>(B->Scanline(y));
    for (int32_t x = 0; x < W; ++x) {
      r[3 * x] = uint8_t(Seed * 40 + x * 3);
      r[3 * x + 1] = uint8_t(Seed * 70 + y * 5);
      r[3 * x + 2] = uint8_t(Seed * 90 + x + y);
    }
  }
}

std::vector<uint8_t> Png(int Dpi, int Seed, int W, int H) {
  TQxBitmap b;
  Pattern(&b, W, H, Seed);
  TQuillotIO w(&b);
  w.Params->SetDpiX(Dpi);
  w.Params->SetDpiY(Dpi);
  TMemoryStream s;
  w.SavePngStream(s);
  return BytesOf(s);
}

struct TShown {
  std::unique_ptr<TForm> Form;
  TQuillotView* View;
  TShown() {
    Headless::Use();
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 200, 200);
    View = new TQuillotView(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 100, 100);
    Form->Show();
    Application->ProcessMessages();
  }
  ~TShown() {
    Form.reset();
    Application->ProcessMessages();
  }
};

int ReadBackDpi(std::vector<uint8_t> Bytes) {
  TQxBitmap back;
  TQuillotIO r(&back);
  r.LoadFromBuffer(Bytes.data(), int32_t(Bytes.size()), qxffPNG);
  return r.Aborting ? -1 : r.Params->DpiX;
}

}  // namespace

// The view's layers change on the GUI thread after the worker left but before what it left there ran: the
// parameters keep the file's resolution, and a save through the component writes it.
TEST(ResolutionAfterALoad, ALayerChangeBeforeTheViewTakesItKeepsTheFilesResolution) {
  const auto png = Png(200, 3, 40, 30);
  const char* acts[] = {"adds a layer", "adds a layer and goes back to the first", "changes the storage"};
  for (int act = 0; act < 3; ++act) {
    SCOPED_TRACE(acts[act]);
    TShown s;
    TQuillotView* V = s.View;
    V->SetDpi(96, 96);
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(V);
    io.AsyncMode = true;
    io.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));
    if (act == 0) V->AddLayer();
    if (act == 1) {
      V->AddLayer();
      V->SetCurrentLayer(0);
    }
    if (act == 2) V->SetLegacyBitmap(!V->LegacyBitmap());
    io.WaitThreads(false);
    Application->ProcessMessages();
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(V->DpiX(), 200);
    EXPECT_EQ(io.Params->DpiX, 200);
    EXPECT_EQ(io.Params->DpiY, 200);
    TMemoryStream out;
    io.AsyncMode = false;
    io.SaveToStream(out, qxffPNG);
    EXPECT_EQ(ReadBackDpi(BytesOf(out)), 200) << "written by a save through the component";
    io.SetAttachedQuillot(nullptr);
  }
}

// A load through one component whose picture a later one (another component, asked while the first is still
// reading) replaced before it ended: the view keeps the shown picture's resolution. (A later load in place
// would wait for the earlier one to end first, so the later one is asked on a worker too.)
TEST(ResolutionAfterALoad, ASupersededLoadLeavesTheShownPicturesResolution) {
  const auto early = Png(200, 3, 40, 30), late = Png(72, 5, 20, 10);
  TShown s;
  TQuillotView* V = s.View;
  TQuillotIO a(static_cast<TComponent*>(nullptr)), b(static_cast<TComponent*>(nullptr));
  a.SetAttachedQuillot(V);
  b.SetAttachedQuillot(V);
  a.AsyncMode = true;
  b.AsyncMode = true;
  THeldStream held(early, int64_t(early.size()) - 14);
  a.LoadFromStreamAs(held, qxffPNG);
  ASSERT_TRUE(qvtest::WaitUntil([&] { return held.Reached.load(); }));
  b.LoadFromBuffer(late.data(), int32_t(late.size()), qxffPNG);
  b.WaitThreads(false);
  held.Released = true;
  a.WaitThreads(false);
  Application->ProcessMessages();
  EXPECT_EQ(V->CurrentBitmap()->Width(), 20) << "the later picture is shown";
  EXPECT_EQ(V->DpiX(), 72);
  EXPECT_EQ(V->DpiY(), 72);
  EXPECT_EQ(b.Params->DpiX, 72);
  a.SetAttachedQuillot(nullptr);
  b.SetAttachedQuillot(nullptr);
}

// A view with no window: the worker leaves the view's resolution to the GUI thread as well (the view is read
// there meanwhile), where a wait for the workers gives it.
TEST(ResolutionAfterALoad, AViewWithoutAWindowIsNotWrittenFromTheWorker) {
  const auto png = Png(200, 3, 400, 300);
  TQuillotView V(nullptr);
  V.SetDpi(96, 96);
  TQuillotIO io(static_cast<TComponent*>(nullptr));
  io.SetAttachedQuillot(&V);
  io.AsyncMode = true;
  io.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
  int64_t read = 0;
  while (io.PendingWorkers() > 0) read += V.DpiX();
  EXPECT_EQ(V.DpiX(), 96) << "written before the GUI thread took it";
  io.WaitThreads(false);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(V.DpiX(), 200);
  EXPECT_EQ(V.DpiY(), 200);
  EXPECT_GE(read, 0);
  io.SetAttachedQuillot(nullptr);
}

namespace {

uint32_t Px(TQxBitmap* B, int32_t x, int32_t y) {
  const TQxRGB c = B->GetPixel24(x, y);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// A 40x30 base and two layers over it; or (Masked) one, and a mask on it hiding its left half.
std::vector<uint8_t> LayeredPsd(bool Masked) {
  TQuillotView O(nullptr);
  Pattern(O.GetLayer(0)->Bitmap, 40, 30, 1);
  for (int i = 0; i < (Masked ? 1 : 2); ++i) {
    TQxLayer* l = O.GetLayer(O.AddLayer());
    Pattern(l->Bitmap, Masked ? 40 : 20, Masked ? 30 : 10, i + 2);
    l->PosX = Masked ? 0 : 5 + i;
    l->PosY = Masked ? 0 : 6;
  }
  if (Masked) {
    TQxLayer* m = O.GetLayer(O.AddLayer());
    m->IsMask = true;
    m->Visible = false;
    m->Bitmap->Allocate(40, 30, TQxPixelFormat::qx8g);
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) static_cast<uint8_t*>(m->Bitmap->Scanline(y))[x] = x < 20 ? 0 : 255;
  }
  TMemoryStream s;
  O.GetIO()->SavePsdStream(s);
  return BytesOf(s);
}

}  // namespace

// A layered PSD's hand-over dropped for a later picture shown meanwhile (loaded by a handler at once, or by
// another component's worker it lets finish): the view shows the later picture over what it showed before,
// not the blank layers made for the file.
TEST(PsdHandOver, ADroppedHandOverLeavesTheLaterPictureInSight) {
  const auto psd = LayeredPsd(false);
  const auto png = Png(96, 5, 20, 10);
  TQxBitmap later;
  {
    TQuillotIO r(&later);
    r.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
  }
  for (const bool byWorker : {false, true})
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(testing::Message() << (byWorker ? "a worker's" : "a handler's") << " load"
                                      << (replace ? ", replacing" : ""));
      TShown s;
      TQuillotView* v = s.View;
      v->SetBackground(0x00446688);
      Pattern(v->CurrentBitmap(), 40, 30, 9);
      v->Update();
      TQxBitmap before;
      before.AssignFrom(v->CurrentBitmap());
      TQuillotIO io(static_cast<TComponent*>(nullptr)), other(static_cast<TComponent*>(nullptr));
      io.SetAttachedQuillot(v);
      other.SetAttachedQuillot(v);
      io.AsyncMode = true;
      io.Params->PsdLoadLayers = 1;
      io.Params->PsdReplaceLayers = replace;
      other.AsyncMode = byWorker;
      THeldStream held(png, int64_t(png.size()) / 2);
      io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
      if (byWorker) {
        other.LoadFromStreamAs(held, qxffPNG);
        ASSERT_TRUE(qvtest::WaitUntil([&] { return held.Reached.load(); }));
      }
      ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));
      bool armed = true;
      v->AddBitmapChangeCallback(
          [&](void*, TQxView*, bool Destroying) {
            if (Destroying || !armed || v->CurrentLayerIndex() == 0) return;
            armed = false;
            if (!byWorker) {
              other.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
            } else {
              held.Released = true;
              other.WaitThreads(false);
            }
          },
          nullptr);
      io.WaitThreads(false);
      held.Released = true;
      other.WaitThreads(false);
      Application->ProcessMessages();
      ASSERT_FALSE(armed);
      EXPECT_FALSE(io.Aborting);
      EXPECT_FALSE(other.Aborting);
      v->SyncLayers();
      TQxBitmap shown(40, 30, TQxPixelFormat::qx24RGB);
      shown.Fill(v->Background());
      v->DrawLayersTo(&shown);
      // Around the later picture: the view's first layer, also when the refused load was to replace it.
      int32_t asLater = 0, around = 0;
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
          if (x < 20 && y < 10)
            asLater += Px(&shown, x, y) == Px(&later, x, y);
          else
            around += Px(&shown, x, y) == Px(&before, x, y);
        }
      EXPECT_EQ(asLater, 20 * 10) << "pixels of the later picture in sight";
      EXPECT_EQ(around, 40 * 30 - 20 * 10) << "pixels of what lies around it in sight";
      EXPECT_EQ(v->LayerCount(), 2) << "the first layer and the later picture's";
      io.SetAttachedQuillot(nullptr);
      other.SetAttachedQuillot(nullptr);
    }
}

// A handler adds a layer of its own as the PSD's layers go in: each of the file's masks stays on the file's
// layer it masked, as a load with no handler reads them.
TEST(PsdHandOver, AHandlersLayerNeverLandsUnderAMask) {
  const auto psd = LayeredPsd(true);
  std::vector<std::string> want;  // each layer's role, in order, as read with no handler
  {
    TQuillotView R(nullptr);
    R.GetIO()->Params->PsdLoadLayers = 1;
    R.GetIO()->LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
    for (int32_t i = 0; i < R.LayerCount(); ++i) want.push_back(R.GetLayer(i)->IsMask ? "mask" : "layer");
    ASSERT_EQ(want, (std::vector<std::string>{"layer", "layer", "mask"}));
  }
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "replacing" : "appending");
    TShown s;
    TQuillotView* v = s.View;
    Pattern(v->CurrentBitmap(), 40, 30, 9);
    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(v);
    io.AsyncMode = true;
    io.Params->PsdLoadLayers = 1;
    io.Params->PsdReplaceLayers = replace;
    io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
    ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));
    bool armed = true;
    TQxLayer* own = nullptr;
    v->AddBitmapChangeCallback(
        [&](void*, TQxView*, bool Destroying) {
          if (Destroying || !armed || v->CurrentLayerIndex() == 0) return;
          armed = false;
          own = v->GetLayer(v->AddLayer());
          Pattern(own->Bitmap, 40, 30, 6);
        },
        nullptr);
    io.WaitThreads(false);
    Application->ProcessMessages();
    ASSERT_FALSE(armed);
    v->SyncLayers();
    std::vector<std::string> got;
    for (int32_t i = 0; i < v->LayerCount(); ++i) {
      TQxLayer* l = v->GetLayer(i);
      if (l == own) continue;
      got.push_back(l->IsMask ? "mask" : "layer");
      if (l->IsMask) {
        ASSERT_GT(i, 0);
        EXPECT_NE(v->GetLayer(i - 1), own) << "the file's mask masks the handler's layer";
      }
    }
    if (!replace) got.erase(got.begin());  // the view's own first layer
    EXPECT_EQ(got, want);
  }
}

namespace {

// A 24x20 base, a hidden 7x7 "mid" and a 6x5 "top" over it; Current is the layer made current.
void ThreeLayers(TQuillotView* V, int32_t Current) {
  Pattern(V->CurrentBitmap(), 24, 20, 9);
  for (const bool mid : {true, false}) {
    TQxLayer* l = V->GetLayer(V->AddLayer());
    Pattern(l->Bitmap, mid ? 7 : 6, mid ? 7 : 5, mid ? 4 : 8);
    l->Name = mid ? "mid" : "top";
    l->Visible = !mid;
  }
  V->SetCurrentLayer(Current);
  V->SyncLayers();
}

}  // namespace

// A handler of a replacing layered load's first or second change makes the user's top layer current and loads
// a later picture into it (only an asynchronous load lets one in meanwhile): the load gives way, and the later
// picture stays in that layer and in sight, whether the handler then detaches the loading component or not.
TEST(PsdHandOver, ALaterPictureInAUsersUpperLayerOutlivesTheLoadGivingWay) {
  const auto psd = LayeredPsd(false);
  const auto png = Png(96, 5, 16, 8);
  TQxBitmap later;
  {
    TQuillotIO r(&later);
    r.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
  }
  for (const int at : {1, 2})
    for (const bool detach : {false, true}) {
      SCOPED_TRACE(testing::Message() << "at change " << at << (detach ? ", then detaches" : ""));
      TShown s;
      TQuillotView* v = s.View;
      ThreeLayers(v, 2);
      TQuillotIO io(static_cast<TComponent*>(nullptr)), other(static_cast<TComponent*>(nullptr));
      io.SetAttachedQuillot(v);
      other.SetAttachedQuillot(v);
      io.AsyncMode = true;
      io.Params->PsdLoadLayers = 1;
      io.Params->PsdReplaceLayers = 1;
      int changes = 0;
      v->AddBitmapChangeCallback(
          [&](void*, TQxView*, bool Destroying) {
            if (Destroying || ++changes != at) return;
            v->SetCurrentLayer(2);
            other.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
            if (detach) io.SetAttachedQuillot(nullptr);
          },
          nullptr);
      io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
      io.WaitThreads(false);
      Application->ProcessMessages();
      ASSERT_GE(changes, at);
      EXPECT_FALSE(other.Aborting);
      v->SyncLayers();
      const TQxLayer* holder = nullptr;
      for (TQxLayer* l : v->LayerList())
        if (l->Name == "top") holder = l;
      EXPECT_NE(holder, nullptr) << "the layer the later picture went into is gone";
      if (holder) {
        EXPECT_EQ(holder->Bitmap->Width(), 16);
        EXPECT_EQ(holder->Bitmap->Height(), 8);
      }
      TQxBitmap shown(24, 20, TQxPixelFormat::qx24RGB);
      shown.Fill(v->Background());
      v->DrawLayersTo(&shown);
      int32_t asLater = 0;
      for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 16; ++x) asLater += Px(&shown, x, y) == Px(&later, x, y);
      EXPECT_EQ(asLater, 16 * 8) << "pixels of the later picture in sight";
      io.SetAttachedQuillot(nullptr);
      other.SetAttachedQuillot(nullptr);
    }
}

// A handler raising at a replacing layered load's first or second change refuses it: the layer the user had
// current is current again, whichever layer the load made current meanwhile.
TEST(PsdHandOver, ARefusalByAHandlerGivesBackTheUsersCurrentLayer) {
  const auto psd = LayeredPsd(false);
  for (const int at : {1, 2})
    for (const bool async : {true, false})
      for (const int32_t current : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "raises at change " << at << (async ? ", async" : ", in place")
                                        << ", current " << current);
        TShown s;
        TQuillotView* v = s.View;
        ThreeLayers(v, current);
        TQuillotIO io(static_cast<TComponent*>(nullptr));
        io.SetAttachedQuillot(v);
        io.AsyncMode = async;
        io.Params->PsdLoadLayers = 1;
        io.Params->PsdReplaceLayers = 1;
        int changes = 0;
        v->AddBitmapChangeCallback(
            [&](void*, TQxView*, bool Destroying) {
              if (!Destroying && ++changes == at) throw std::runtime_error("handler");
            },
            nullptr);
        bool raised = false;
        try {
          io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
          io.WaitThreads(false);
          Application->ProcessMessages();
        } catch (const std::runtime_error&) {
          raised = true;
        }
        Application->ProcessMessages();
        EXPECT_TRUE(raised || io.Aborting);
        v->SyncLayers();
        ASSERT_EQ(v->LayerCount(), 3);
        EXPECT_EQ(v->CurrentLayerIndex(), current);
        EXPECT_EQ(v->CurrentLayer()->Name, current == 1 ? "mid" : "top");
        io.SetAttachedQuillot(nullptr);
      }
}
