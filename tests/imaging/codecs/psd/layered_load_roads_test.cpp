// Layered files (a layers file, a container of layers and objects, a layered PSD) put into a view by a
// component: whose component tells of the load, on which thread the view changes, and a refused container
// that leaves the view as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"

namespace {

struct Registered {
  Registered() { QxRegisterFurtherCodecs(); }
} GRegistered;

struct TLook {
  int32_t W, H;
  TColor Colour;
};
// A base and two layers, each of a size and colour of its own.
constexpr TLook kFileLooks[] = {{12, 8, 0x1E1EC8}, {6, 5, 0x1EC81E}, {4, 7, 0xC81E1E}};
// What the view holds before a file goes in.
constexpr TLook kViewLooks[] = {{20, 10, 0x102030}, {9, 9, 0x405060}, {3, 5, 0x708090}};

void Build(TQuillotView& V, const TLook (&Looks)[3]) {
  for (int32_t k = 0; k < 3; ++k) {
    if (k > 0) V.AddLayer();
    V.CurrentBitmap()->Allocate(Looks[k].W, Looks[k].H, TQxPixelFormat::qx24RGB);
    V.CurrentBitmap()->Fill(Looks[k].Colour);
  }
  V.SetCurrentLayer(0);
}

// Whether layer K of V is Look, size and every pixel.
bool Holds(TQuillotView& V, int32_t K, const TLook& Look) {
  TQxBitmap* b = V.GetLayer(K)->Bitmap;
  if (b->Width() != Look.W || b->Height() != Look.H) return false;
  const TQxRGB want{uint8_t(Look.Colour >> 16), uint8_t(Look.Colour >> 8), uint8_t(Look.Colour)};
  for (int32_t y = 0; y < b->Height(); ++y)
    for (int32_t x = 0; x < b->Width(); ++x) {
      const TQxRGB p = b->GetPixel24(x, y);
      if (p.r != want.r || p.g != want.g || p.b != want.b) return false;
    }
  return true;
}

enum class TKind { Layers, Container, Psd };
const char* Name(TKind K) { return K == TKind::Layers ? "layers file" : K == TKind::Container ? "container" : "PSD"; }
int32_t Format(TKind K) {
  return K == TKind::Layers ? qxffLayers : K == TKind::Container ? qxffLayersAndObjects : qxffPSD;
}

// The file's three layers as a file of Kind.
std::vector<uint8_t> FileOf(TKind Kind, int32_t Storage = -2) {
  TQuillotVect src(nullptr);
  src.OffscreenMode = true;
  Build(src, kFileLooks);
  TMemoryStream s;
  if (Kind == TKind::Layers)
    src.SaveLayersToStream(&s, Storage);
  else if (Kind == TKind::Container)
    src.SaveAllToStream(&s, Storage);
  else
    src.GetIO()->SaveToStream(s, qxffPSD);
  return qvio::BytesOf(s);
}

std::vector<uint8_t> Png(int32_t W, int32_t H) {
  TQxBitmap b;
  b.Allocate(W, H, TQxPixelFormat::qx24RGB);
  b.Fill(0x808080);
  TQuillotIO w(&b);
  TMemoryStream s;
  w.SavePngStream(s);
  return qvio::BytesOf(s);
}

// A view on no window, or on a shown form (headless).
struct TPlace {
  std::unique_ptr<TForm> Form;
  TQuillotVect* View;
  std::unique_ptr<TQuillotVect> Own;
  explicit TPlace(bool Shown) {
    Headless::Use();
    if (!Shown) {
      Own = std::make_unique<TQuillotVect>(nullptr);
      Own->OffscreenMode = true;
      View = Own.get();
      return;
    }
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(0, 0, 200, 200);
    View = new TQuillotVect(Form.get());
    View->SetParent(Form.get());
    View->SetBounds(0, 0, 100, 100);
    Form->Show();
    Application->ProcessMessages();
  }
  ~TPlace() {
    Own.reset();
    Form.reset();
    Application->ProcessMessages();
  }
};

// Where layer K's bitmap offset field lies in a version-6 layers file that starts at Start.
int64_t OffsetField(const TMemoryStream& S, int64_t Start, int32_t K) {
  const auto* m = static_cast<const uint8_t*>(S.Memory());
  int64_t at = Start + 25;
  for (int32_t k = 0;; ++k) {
    int32_t n, u;
    std::memcpy(&n, m + at + 38, 4);
    std::memcpy(&u, m + at + 42 + n, 4);
    if (k == K) return at + 49 + n + u;
    at += 57 + n + u;
  }
}

}  // namespace

// A caller's component that puts a layered file into a view tells that load's size; the view's own
// component still tells of the picture it loaded itself. A load straight on the view is the view's own.
TEST(LayeredLoadRoads, ACallersLoadTellsItsSizeThroughItsOwnComponent) {
  const std::vector<uint8_t> png = Png(64, 48);
  for (const TKind kind : {TKind::Layers, TKind::Container})
    for (const int road : {0, 1, 2}) {  // a caller's component, the same on a worker, straight on the view
      SCOPED_TRACE(testing::Message() << Name(kind) << ", road " << road);
      const std::vector<uint8_t> file = FileOf(kind);
      TPlace place(false);
      TQuillotVect& v = *place.View;
      v.GetIO()->LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
      ASSERT_EQ(v.GetIO()->Params->Width, 64);
      if (road == 2) {
        auto s = qvio::StreamOf(file);
        ASSERT_TRUE(kind == TKind::Layers ? v.LoadLayersFromStream(s.get()) : v.LoadAllFromStream(s.get()));
        EXPECT_EQ(v.GetIO()->Params->Width, 12);
        EXPECT_EQ(v.GetIO()->Params->Height, 8);
        continue;
      }
      TQuillotIO callers(static_cast<TComponent*>(nullptr));
      callers.SetAttachedQuillot(&v);
      callers.AsyncMode = road == 1;
      callers.LoadFromBuffer(file.data(), int32_t(file.size()), Format(kind));
      callers.WaitThreads(false);
      EXPECT_FALSE(callers.Aborting) << callers.Params->ReadError;
      EXPECT_EQ(v.LayerCount(), 3);
      EXPECT_EQ(callers.Params->Width, 12);
      EXPECT_EQ(callers.Params->Height, 8);
      EXPECT_EQ(v.GetIO()->Params->Width, 64) << "the view's own component tells another file's size";
      EXPECT_EQ(v.GetIO()->Params->Height, 48);
      EXPECT_EQ(v.GetIO()->Params->ReadError, "");
      callers.SetAttachedQuillot(nullptr);
    }
}

// A load on a worker puts its layers into the view on the view's own thread, whether or not the view has a
// window: every change of its layers, and the load's finish event after them, run there once the worker
// has left.
TEST(LayeredLoadRoads, AWorkersLayersGoInOnTheViewsThread) {
  static std::atomic<int> offThread, changes, finishes, finishedOff;
  static std::atomic<int32_t> layersAtFinish;
  static TQuillotVect* view;
  for (const TKind kind : {TKind::Layers, TKind::Container, TKind::Psd})
    for (const bool shown : {false, true}) {
      SCOPED_TRACE(testing::Message() << Name(kind) << (shown ? ", shown view" : ", view on no window"));
      const std::vector<uint8_t> file = FileOf(kind);
      TPlace place(shown);
      view = place.View;
      offThread = changes = finishes = finishedOff = 0;
      layersAtFinish = -1;
      view->AddBitmapChangeCallback(
          [](void*, TQxView*, bool Destroying) {
            if (Destroying) return;
            ++changes;
            if (!TThread::IsMainThread()) ++offThread;
          },
          nullptr);
      TQuillotIO& io = *view->GetIO();
      io.Params->PsdLoadLayers = 1;
      io.Params->PsdReplaceLayers = 1;
      // Copied into the view's component too: the event reaches one of them.
      view->SetOnFinishWork([](TObject*) {
        ++finishes;
        if (!TThread::IsMainThread()) ++finishedOff;
        layersAtFinish = view->LayerCount();
      });
      io.AsyncMode = true;
      io.LoadFromBuffer(file.data(), int32_t(file.size()), Format(kind));
      // The view's thread looks at the layers meanwhile, as a paint would, and runs its messages.
      int64_t looked = 0;
      while (io.PendingWorkers() > 0) {
        for (int32_t k = 0; k < view->LayerCount(); ++k) looked += view->GetLayer(k)->Bitmap->Width();
        Application->ProcessMessages();
      }
      // On no window, no worker left means the load is over: its layers are in (on a window, the
      // message loop finishes the load after the worker, as it shows it).
      if (!shown) {
        EXPECT_EQ(view->LayerCount(), 3) << "no worker was left, yet the file's layers were not in";
      }
      io.WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_GE(looked, 0);
      EXPECT_FALSE(io.Aborting) << io.Params->ReadError;
      ASSERT_EQ(view->LayerCount(), 3);
      for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(Holds(*view, k, kFileLooks[k])) << "layer " << k;
      EXPECT_GT(changes.load(), 0);
      EXPECT_EQ(offThread.load(), 0) << "the worker changed the view's layers";
      EXPECT_EQ(finishes.load(), 1);
      EXPECT_EQ(finishedOff.load(), 0);
      EXPECT_EQ(layersAtFinish.load(), 3) << "the finish event came before the layers";
      view->SetOnFinishWork(nullptr);
    }
}

// A container refused part way (its objects cut short or damaged, or a layer's bytes damaged) leaves the view
// as it was: its layers, their pictures and the layer that was current, straight and through a component.
TEST(LayeredLoadRoads, ARefusedContainerLeavesTheViewAsItWas) {
  enum class TDamage { ObjectsCut, ObjectsGarbled, LayerGarbled };
  for (const TDamage damage : {TDamage::ObjectsCut, TDamage::ObjectsGarbled, TDamage::LayerGarbled})
    for (const bool callers : {false, true}) {
      SCOPED_TRACE(testing::Message() << "damage " << int(damage) << (callers ? ", through a component" : ", straight"));
      std::vector<uint8_t> file = FileOf(TKind::Container, -1);
      TMemoryStream whole;
      whole.WriteBuffer(file.data(), int64_t(file.size()));
      int32_t objects;
      std::memcpy(&objects, file.data(), 4);
      if (damage == TDamage::ObjectsCut) {
        file.resize(file.size() - 3);
      } else if (damage == TDamage::ObjectsGarbled) {
        // The objects' deflated records, past the header and the one empty slot.
        for (size_t i = size_t(objects) + 24; i < file.size(); ++i) file[i] = 0xA5;
      } else {
        int64_t at;
        std::memcpy(&at, static_cast<const uint8_t*>(whole.Memory()) + OffsetField(whole, 4, 2), 8);
        for (int64_t i = at + 6; i < at + 12; ++i) file[size_t(i)] = 0xA5;  // inside the deflated bitmap
      }
      TPlace place(false);
      TQuillotVect& v = *place.View;
      Build(v, kViewLooks);
      v.SetCurrentLayer(1);
      v.SetSelectionBase(TQxSelectionBase::qxsbBitmap);
      v.SelectRect(1, 2, 5, 6, 0);
      ASSERT_TRUE(v.Selected());
      TMemoryStream selection;
      v.SaveSelectionToStream(&selection);
      TIOParamsVals& own = *v.GetIO()->Params;
      own.Width = 64, own.Height = 48, own.OriginalWidth = 640, own.OriginalHeight = 480;
      auto s = qvio::StreamOf(file);
      if (callers) {
        TQuillotIO io(static_cast<TComponent*>(nullptr));
        io.SetAttachedQuillot(&v);
        io.LoadFromStreamAs(*s, qxffLayersAndObjects);
        EXPECT_TRUE(io.Aborting);
        io.SetAttachedQuillot(nullptr);
      } else {
        bool loaded = true;
        try {
          loaded = v.LoadAllFromStream(s.get());
        } catch (const Exception&) {
          loaded = false;
        }
        EXPECT_FALSE(loaded);
      }
      ASSERT_EQ(v.LayerCount(), 3);
      EXPECT_EQ(v.CurrentLayerIndex(), 1);
      for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(Holds(v, k, kViewLooks[k])) << "layer " << k;
      EXPECT_TRUE(v.Selected()) << "the selection was lost";
      TMemoryStream after;
      v.SaveSelectionToStream(&after);
      EXPECT_EQ(qvio::BytesOf(after), qvio::BytesOf(selection)) << "the selection or its mask changed";
      // The view's own component still tells the size of what it loaded last, not the refused file's.
      EXPECT_EQ(own.Width, 64);
      EXPECT_EQ(own.Height, 48);
      EXPECT_EQ(own.OriginalWidth, 640);
      EXPECT_EQ(own.OriginalHeight, 480);
    }
}

// A load on a worker into a view on no window whose view is freed, left, or freed and followed by another at
// the same address before the load's layers could go in says that it failed, and why; the other view is
// left alone. A load that tells of success has its layers in the view.
TEST(LayeredLoadRoads, ALoadWhoseViewWentBeforeItsLayersWentInFails) {
  enum class TFate { Freed, Detached, AnotherAtTheSameAddress };
  enum class TFile { Layers, Container, Objects, Psd };
  static std::atomic<int> finishes, finishedFailed;
  for (const TFile kind : {TFile::Layers, TFile::Container, TFile::Objects, TFile::Psd})
    for (const TFate fate : {TFate::Freed, TFate::Detached, TFate::AnotherAtTheSameAddress}) {
      SCOPED_TRACE(testing::Message() << "file " << int(kind) << ", fate " << int(fate));
      Headless::Use();
      std::vector<uint8_t> file;
      int32_t format;
      if (kind == TFile::Objects) {
        TQuillotVect src(nullptr);
        src.OffscreenMode = true;
        Build(src, kFileLooks);
        TMemoryStream o;
        src.SaveObjectsToStream(&o);
        file = qvio::BytesOf(o), format = qxffVect;
      } else {
        const TKind k = kind == TFile::Layers ? TKind::Layers : kind == TFile::Container ? TKind::Container : TKind::Psd;
        file = FileOf(k), format = Format(k);
      }
      // One place for both views, so that the second is where the first was.
      alignas(TQuillotVect) static unsigned char room[sizeof(TQuillotVect)];
      auto* v = new (room) TQuillotVect(nullptr);
      v->OffscreenMode = true;
      Build(*v, kViewLooks);
      finishes = finishedFailed = 0;
      auto io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
      TQuillotIO* ioPtr = io.get();
      io->OnFinishWork = [ioPtr](TObject*) {
        ++finishes;
        if (ioPtr->Aborting) ++finishedFailed;
      };
      io->SetAttachedQuillot(v);
      io->Params->PsdLoadLayers = 1;
      io->Params->PsdReplaceLayers = 1;
      io->AsyncMode = true;
      io->LoadFromBuffer(file.data(), int32_t(file.size()), format);
      // The worker has left (asked from a thread of its own, where what it put aside for this one is not
      // counted); its layers wait for this thread.
      ASSERT_TRUE(qvtest::WaitUntil([&] {
        bool busy = true;
        std::thread([&] { busy = io->HasWork(); }).join();
        return !busy;
      }));
      TQuillotVect* other = nullptr;
      if (fate == TFate::Detached) {
        io->SetAttachedQuillot(nullptr);
      } else {
        v->~TQuillotVect();
        v = nullptr;
        if (fate == TFate::AnotherAtTheSameAddress) {
          other = new (room) TQuillotVect(nullptr);
          other->OffscreenMode = true;
          Build(*other, kViewLooks);
          io->SetAttachedQuillot(other);
        }
      }
      io->WaitThreads(false);
      Application->ProcessMessages();
      if (v) {
        // Left while the layers waited: either they went in first, and the load says so, or it failed.
        if (!io->Aborting && kind != TFile::Objects) {
          ASSERT_EQ(v->LayerCount(), 3);
          for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(Holds(*v, k, kFileLooks[k])) << "layer " << k;
        }
      }
      if (!v || (kind != TFile::Objects && (v->LayerCount() != 3 || !Holds(*v, 0, kFileLooks[0])))) {
        EXPECT_TRUE(io->Aborting) << "the load told of success, yet its layers went nowhere";
        EXPECT_NE(io->Params->ReadError, "");
      }
      if (finishes > 0) {
        EXPECT_EQ(finishedFailed.load(), io->Aborting ? finishes.load() : 0) << "the finish event told otherwise";
      }
      if (other) {
        ASSERT_EQ(other->LayerCount(), 3);
        for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(Holds(*other, k, kViewLooks[k])) << "the other view's layer " << k;
        io->SetAttachedQuillot(nullptr);
        other->~TQuillotVect();
      } else if (v) {
        v->~TQuillotVect();
      }
      io.reset();
      Application->ProcessMessages();
    }
}

// A container stores its layers as the caller asks, as a layers file saved straight does (TIFF as PNG), and
// reads back through a component.
TEST(LayeredLoadRoads, AContainerStoresItsLayersAsAsked) {
  for (const int32_t storage : {-1, -2, int32_t(qxffPNG), int32_t(qxffTIFF), int32_t(qxffPSD)}) {
    SCOPED_TRACE(storage);
    const std::vector<uint8_t> layers = FileOf(TKind::Layers, storage), all = FileOf(TKind::Container, storage);
    int32_t straight, contained;
    std::memcpy(&straight, layers.data() + 17, 4);
    std::memcpy(&contained, all.data() + 4 + 17, 4);
    EXPECT_EQ(contained, straight);
    EXPECT_EQ(straight, storage == qxffTIFF ? int32_t(qxffPNG) : storage);
    TPlace place(false);
    TQuillotVect& v = *place.View;
    v.GetIO()->LoadFromBuffer(all.data(), int32_t(all.size()), qxffLayersAndObjects);
    EXPECT_FALSE(v.GetIO()->Aborting) << v.GetIO()->Params->ReadError;
    ASSERT_EQ(v.LayerCount(), 3);
    for (int32_t k = 0; k < 3; ++k) EXPECT_TRUE(Holds(v, k, kFileLooks[k])) << "layer " << k;
  }
}
