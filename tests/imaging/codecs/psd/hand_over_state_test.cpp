// What a view shows once an asynchronous load has ended: the resolution of the picture it shows (also while
// what the worker left for the GUI thread is still to run, and when a later load superseded it), never
// written from the worker; and a layered PSD's layers, which neither hide a later picture nor let a
// handler's layer slip under a mask.
#include <gtest/gtest.h>

#include <functional>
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

// A handler of a replacing layered load's first or second change (only an asynchronous load lets a later one
// in meanwhile) loads a later picture and changes the user's top layer, whether it then detaches the loading
// component or not: the load gives way, and the top layer stays as the handler left it, whatever it changed
// (pixels, alpha channel, palette, size, format or a setting); the later picture goes either into the top
// layer or into the first. The hidden layer nobody changed goes, as does the top when the handler only read
// it: they would hide the later picture.
TEST(PsdHandOver, ALaterPictureInAUsersUpperLayerOutlivesTheLoadGivingWay) {
  const auto psd = LayeredPsd(false);
  const auto png = Png(96, 5, 16, 8);
  TQxBitmap later, made;
  {
    TQuillotIO r(&later);
    r.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
  }
  Pattern(&made, 6, 5, 8);  // the top layer's picture
  using TLayerFn = std::function<void(TQuillotView*, TQxLayer*)>;
  struct Road {
    const char* What;
    TLayerFn Prepare;                      // on the top layer before the load; may be empty
    TLayerFn Change;                       // by the handler, after the later load; empty: that load goes into the top
    std::function<bool(TQxLayer*)> Shows;  // the change, on the top layer; empty: the top layer goes
  };
  const TQxRGB Colour{1, 2, 3};
  // The top layer's picture without an alpha channel, held in Where.
  auto Held = [](TQxLocation Where) -> TLayerFn {
    return [Where](TQuillotView*, TQxLayer* t) {
      t->Bitmap->RemoveAlphaChannel(false);
      t->Bitmap->SetLocation(Where);
      EXPECT_EQ(t->Bitmap->Location(), Where);
    };
  };
  const Road Roads[] = {
      {"the later picture goes into it", {}, {}, [](TQxLayer* t) { return t->Bitmap->Width() == 16 && t->Bitmap->Height() == 8; }},
      {"reads it and draws the view",
       {},
       [](TQuillotView* v, TQxLayer* t) {
         TQxBitmap shown(24, 20, TQxPixelFormat::qx24RGB);
         v->DrawLayersTo(&shown);
         t->Bitmap->GetPixel24(1, 1);
         t->Bitmap->GetAlpha(1, 1);
       },
       {}},
      {"a row of its picture",
       {},
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->Scanline(0)[0] ^= 0xFF; },
       [&made](TQxLayer* t) { return t->Bitmap->ScanlineToRead(0)[0] == uint8_t(made.ScanlineToRead(0)[0] ^ 0xFF); }},
      {"a row of its alpha channel",
       {},
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->GetAlphaChannel()->Scanline(0)[0] = 7; },
       [](TQxLayer* t) { return t->Bitmap->HasAlphaChannel() && t->Bitmap->GetAlpha(0, 0) == 7; }},
      {"its alpha channel filled",
       {},
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->GetAlphaChannel()->Fill(3); },
       [](TQxLayer* t) { return t->Bitmap->HasAlphaChannel() && t->Bitmap->GetAlpha(5, 4) == 3; }},
      {"a pixel's alpha",
       {},
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->SetAlpha(2, 1, 9); },
       [](TQxLayer* t) { return t->Bitmap->HasAlphaChannel() && t->Bitmap->GetAlpha(2, 1) == 9; }},
      {"its alpha channel removed",
       {},
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->RemoveAlphaChannel(false); },
       [](TQxLayer* t) { return !t->Bitmap->HasAlphaChannel(); }},
      {"a colour of its palette",
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->ConvertPixelFormat(TQxPixelFormat::qx8p); },
       [Colour](TQuillotView*, TQxLayer* t) { t->Bitmap->SetPaletteColor(0, Colour); },
       [Colour](TQxLayer* t) { return t->Bitmap->PaletteColor(0) == Colour; }},
      // The size alone, in the platform bitmap's storage and in memory: no alpha channel changes with it.
      {"its width", Held(TQxLocation::qxTBitmap), [](TQuillotView*, TQxLayer* t) { t->Bitmap->ChangeWidth(9); },
       [](TQxLayer* t) { return t->Bitmap->Width() == 9; }},
      {"its width, in memory", Held(TQxLocation::qxMemory),
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->ChangeWidth(9); }, [](TQxLayer* t) { return t->Bitmap->Width() == 9; }},
      {"its height", Held(TQxLocation::qxTBitmap), [](TQuillotView*, TQxLayer* t) { t->Bitmap->ChangeHeight(2); },
       [](TQxLayer* t) { return t->Bitmap->Height() == 2; }},
      {"its canvas grown", Held(TQxLocation::qxTBitmap),
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->ResizeCanvas(10, 8, 0, 255, 1, 1); },
       [](TQxLayer* t) { return t->Bitmap->Width() == 10 && t->Bitmap->Height() == 8; }},
      {"its canvas grown, in memory", Held(TQxLocation::qxMemory),
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->ResizeCanvas(10, 8, 0, 255, 1, 1); },
       [](TQxLayer* t) { return t->Bitmap->Width() == 10 && t->Bitmap->Height() == 8; }},
      {"its pixel format",
       {},
       [](TQuillotView*, TQxLayer* t) { t->Bitmap->ConvertPixelFormat(TQxPixelFormat::qx8g); },
       [](TQxLayer* t) { return t->Bitmap->PixelFormat() == TQxPixelFormat::qx8g; }},
      {"moved",
       {},
       [](TQuillotView*, TQxLayer* t) { t->PosX = 3, t->PosY = 2; },
       [](TQxLayer* t) { return t->PosX == 3 && t->PosY == 2; }},
      {"its opacity", {}, [](TQuillotView*, TQxLayer* t) { t->Opacity = 100; }, [](TQxLayer* t) { return t->Opacity == 100; }},
      {"hidden", {}, [](TQuillotView*, TQxLayer* t) { t->Visible = false; }, [](TQxLayer* t) { return !t->Visible; }},
      {"renamed", {}, [](TQuillotView*, TQxLayer* t) { t->Name = "sky"; }, [](TQxLayer* t) { return t->Name == "sky"; }},
      {"its display size",
       {},
       [](TQuillotView*, TQxLayer* t) { t->Width = 12, t->Height = 10; },
       [](TQxLayer* t) { return t->Width == 12 && t->Height == 10; }},
      {"rotated",
       {},
       [](TQuillotView*, TQxLayer* t) { t->RotationAngle = 30; },
       [](TQxLayer* t) { return t->RotationAngle == 30; }},
      {"locked", {}, [](TQuillotView*, TQxLayer* t) { t->Locked = true; }, [](TQxLayer* t) { return t->Locked; }},
      {"its blending",
       {},
       [](TQuillotView*, TQxLayer* t) { t->BlendOperation = 3; },
       [](TQxLayer* t) { return t->BlendOperation == 3; }},
  };
  for (const Road& R : Roads)
    for (const int at : {1, 2})
      for (const bool detach : {false, true}) {
        SCOPED_TRACE(testing::Message() << R.What << ", at change " << at << (detach ? ", then detaches" : ""));
        TShown s;
        TQuillotView* v = s.View;
        ThreeLayers(v, 2);
        const TQxLayerId mid = v->GetLayer(1)->LayerId, top = v->GetLayer(2)->LayerId;
        v->GetLayer(2)->Bitmap->GetAlphaChannel()->Fill(255);
        if (R.Prepare) R.Prepare(v, v->GetLayer(2));
        v->SyncLayers();
        auto Find = [v](const TQxLayerId& Id) -> TQxLayer* {
          for (TQxLayer* l : v->LayerList())
            if (l->LayerId == Id) return l;
          return nullptr;
        };
        TQuillotIO io(static_cast<TComponent*>(nullptr)), other(static_cast<TComponent*>(nullptr));
        io.SetAttachedQuillot(v);
        other.SetAttachedQuillot(v);
        io.AsyncMode = true;
        io.Params->PsdLoadLayers = 1;
        io.Params->PsdReplaceLayers = 1;
        int changes = 0;
        bool changed = false;
        v->AddBitmapChangeCallback(
            [&](void*, TQxView*, bool Destroying) {
              if (Destroying || ++changes != at) return;
              TQxLayer* t = Find(top);
              if (!t) return;
              int32_t into = 0;  // the layer the later picture goes into
              for (int32_t i = 0; i < v->LayerCount(); ++i)
                if (!R.Change && v->GetLayer(i) == t) into = i;
              v->SetCurrentLayer(into);
              other.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
              if (R.Change) {
                if (!(t = Find(top))) return;
                R.Change(v, t);
              }
              changed = true;
              if (detach) io.SetAttachedQuillot(nullptr);
            },
            nullptr);
        io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
        io.WaitThreads(false);
        Application->ProcessMessages();
        ASSERT_TRUE(changed) << "the handler found the top layer and changed it";
        EXPECT_FALSE(other.Aborting);
        v->SyncLayers();
        EXPECT_EQ(Find(mid), nullptr) << "the layer nobody changed stays over the later picture";
        TQxLayer* holder = Find(top);
        if (R.Shows) {
          EXPECT_NE(holder, nullptr) << "the layer the handler changed is gone";
          if (holder) {
            EXPECT_TRUE(R.Shows(holder)) << "the change is lost";
          }
        } else {
          EXPECT_EQ(holder, nullptr) << "the layer the handler only read stays over the later picture";
        }
        // The later picture: in sight when it went into the top, or when the top went; else in the first layer.
        int32_t asLater = 0;
        if (!R.Change || !R.Shows) {
          TQxBitmap shown(v->ImageWidth(), v->ImageHeight(), TQxPixelFormat::qx24RGB);
          shown.Fill(v->Background());
          v->DrawLayersTo(&shown);
          for (int32_t y = 0; y < 8 && y < shown.Height(); ++y)
            for (int32_t x = 0; x < 16 && x < shown.Width(); ++x) asLater += Px(&shown, x, y) == Px(&later, x, y);
        } else {
          TQxBitmap* first = v->GetLayer(0)->Bitmap;
          if (first->Width() == 16 && first->Height() == 8)
            for (int32_t y = 0; y < 8; ++y)
              for (int32_t x = 0; x < 16; ++x) asLater += Px(first, x, y) == Px(&later, x, y);
        }
        EXPECT_EQ(asLater, 16 * 8) << "pixels of the later picture";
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
