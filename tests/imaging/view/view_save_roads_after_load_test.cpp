// Saves asked once an asynchronous load's worker has read its file, before the message loop hands what it
// read to the view: every road a caller saves by (another component attached to the view, the text picture,
// the view's own layers file, the vector view's container and objects file) writes what the load brought,
// and an edit made after the save is not overwritten later by the hand-over.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"
#include "platform/ui/forms.h"
#include "tests/wait_until.h"

#include "gated_load_fixture.h"

namespace {

using ViewSaveAfterLoad = GatedLoadTest;

std::vector<uint8_t> BytesOf(TMemoryStream& S) {
  const auto* p = static_cast<const uint8_t*>(S.Memory());
  return std::vector<uint8_t>(p, p + S.Size());
}

TQxVObject Box() {
  TQxVObject o;
  o.Kind = TQxVObjectKind::qvkBox;
  o.x2 = 20;
  o.y2 = 9;
  return o;
}

// A vector view made only to write or read files: on no window, so it loads and saves in place.
struct TPlainVect : TQuillotVect {
  TPlainVect() : TQuillotVect(nullptr) {}
};

// What a test loads: a 64 x 48 picture, a colour per pixel, in each kind of file whose load hands over to the
// view's thread; the container and the objects file hold one box.
struct TLoaded {
  mutable TQxBitmap Pic{64, 48, TQxPixelFormat::qx24RGB};
  std::string Psd;
  std::vector<uint8_t> Layers, FourLayers, Container, Objects;

  explicit TLoaded(const std::string& Dir) {
    QxRegisterFurtherCodecs();  // the PSD reader and writer
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) Pic.SetPixel24(x, y, TQxRGB{uint8_t(4 * x), uint8_t(5 * y), uint8_t(x + y)});
    Psd = Dir + "/in.psd";
    {
      TQuillotIO w(&Pic);
      w.SaveToFile(Psd);
      EXPECT_FALSE(w.Aborting);
    }
    TPlainVect src;
    src.GetQxBitmap()->CopyFrom(&Pic);
    src.AddObjectCopy(Box());
    TMemoryStream l, c, o;
    src.SaveLayersToStream(&l, -2);
    src.SaveAllToStream(&c, qxffPNG);
    src.SaveObjectsToStream(&o);
    Layers = BytesOf(l);
    Container = BytesOf(c);
    Objects = BytesOf(o);
    for (int i = 0; i < 3; ++i) {
      src.AddLayer();
      src.CurrentBitmap()->Allocate(8 + i, 6, TQxPixelFormat::qx24RGB);
      src.CurrentBitmap()->Fill(clBlue);
    }
    TMemoryStream four;
    src.SaveLayersToStream(&four, -2);
    FourLayers = BytesOf(four);
  }

  bool Same(TQxBitmap* B) const {
    if (B->Width() != 64 || B->Height() != 48) return false;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const TQxRGB a = B->GetPixel24(x, y), b = Pic.GetPixel24(x, y);
        if (a.r != b.r || a.g != b.g || a.b != b.b) return false;
      }
    return true;
  }
};

enum class TKind { PsdLayers, LayersFile, Container, Objects };
const char* const kKinds[] = {"layered PSD", "layers file", "container", "objects file"};

// Starts an asynchronous load of Kind through IO and returns once its worker has read the file: what it read
// waits for the message loop.
void LoadAndLeaveTheHandOver(TQuillotIO& IO, TKind Kind, const TLoaded& L, const std::vector<uint8_t>* Layers = nullptr) {
  IO.AsyncMode = true;
  switch (Kind) {
    case TKind::PsdLayers:
      IO.Params->PsdLoadLayers = 1;
      IO.Params->PsdReplaceLayers = 1;
      IO.LoadFromFile(L.Psd);
      break;
    case TKind::LayersFile: {
      const std::vector<uint8_t>& b = Layers ? *Layers : L.Layers;
      IO.LoadFromBuffer(b.data(), int32_t(b.size()), qxffLayers);
      break;
    }
    case TKind::Container: IO.LoadFromBuffer(L.Container.data(), int32_t(L.Container.size()), qxffLayersAndObjects); break;
    case TKind::Objects: IO.LoadFromBuffer(L.Objects.data(), int32_t(L.Objects.size()), qxffVect); break;
  }
  ASSERT_TRUE(qvtest::WaitUntil([&] { return IO.PendingWorkers() == 0; }));
}

bool AnyLayerIs(TPlainVect& V, const TLoaded& L) {
  for (int32_t i = 0; i < V.LayerCount(); ++i)
    if (L.Same(V.GetLayer(i)->Bitmap)) return true;
  return false;
}

}  // namespace

TEST_F(ViewSaveAfterLoad, EverySaveRoadWritesWhatTheLoadAskedBeforeItBrought) {
  const TLoaded loaded(dir.Path);
  enum class TRoad { OtherToFile, OtherToStream, OtherAsText, LayersToStream, LayersToFile, ContainerToStream, ObjectsToStream,
                     OtherToFileOnWorker, OtherToStreamOnWorker };
  const char* const roads[] = {"the other component to a file", "the other component to a stream", "the other component as text",
                               "the view's layers to a stream", "the view's layers to a file", "the container",
                               "the objects file", "the other component to a file on its worker",
                               "the other component to a stream on its worker"};
  for (const TRoad road : {TRoad::OtherToFile, TRoad::OtherToStream, TRoad::OtherAsText, TRoad::LayersToStream,
                           TRoad::LayersToFile, TRoad::ContainerToStream, TRoad::ObjectsToStream, TRoad::OtherToFileOnWorker,
                           TRoad::OtherToStreamOnWorker})
    for (const TKind kind : {TKind::PsdLayers, TKind::LayersFile, TKind::Container, TKind::Objects})
      for (const bool ownLoads : {true, false}) {
        // The objects file changes no picture; the objects file saved holds no picture.
        const bool picture = kind != TKind::Objects && road != TRoad::ObjectsToStream;
        const bool objects = (kind == TKind::Container || kind == TKind::Objects) &&
                             (road == TRoad::ContainerToStream || road == TRoad::ObjectsToStream);
        if (!picture && !objects) continue;
        SCOPED_TRACE(testing::Message() << roads[int(road)] << ", " << kKinds[int(kind)] << " loaded through "
                                        << (ownLoads ? "the view's own component" : "a caller's"));
        auto* v = ShownView<TQuillotVect>(*form, false, clRed);
        Application->ProcessMessages();
        std::unique_ptr<TQuillotIO> callers = AsyncComponent(v);
        TQuillotIO& loader = ownLoads ? *v->GetIO() : *callers;
        TQuillotIO& saver = ownLoads ? *callers : *v->GetIO();
        const bool onWorker = road == TRoad::OtherToFileOnWorker || road == TRoad::OtherToStreamOnWorker;
        saver.AsyncMode = onWorker;
        LoadAndLeaveTheHandOver(loader, kind, loaded);
        if (HasFatalFailure()) return;

        const std::string file = dir / "out.bin", png = dir / "out.png", text = dir / "out.txt";
        TMemoryStream out;
        TPlainVect back;
        TQxBitmap pic;
        TQuillotIO reader(&pic);
        switch (road) {
          case TRoad::OtherToFile:
          case TRoad::OtherToFileOnWorker:
            saver.SaveToFile(png);
            saver.WaitThreads(false);
            ASSERT_FALSE(saver.Aborting) << saver.Params->WriteError;
            reader.LoadFromFile(png);
            break;
          case TRoad::OtherToStream:
          case TRoad::OtherToStreamOnWorker:
            saver.SaveToStream(out, qxffPNG);
            saver.WaitThreads(false);
            ASSERT_FALSE(saver.Aborting) << saver.Params->WriteError;
            out.SetPosition(0);
            reader.LoadFromStream(out);
            break;
          case TRoad::OtherAsText: saver.SaveToText(text, qxffBMP, 3); break;
          case TRoad::LayersToStream:
            v->SaveLayersToStream(&out, qxffPNG);
            out.SetPosition(0);
            ASSERT_TRUE(back.LoadLayersFromStream(&out));
            break;
          case TRoad::LayersToFile:
            v->SaveLayersToFile(file, -1);
            ASSERT_TRUE(back.LoadLayersFromFile(file));
            break;
          case TRoad::ContainerToStream:
            v->SaveAllToStream(&out, -1);
            out.SetPosition(0);
            ASSERT_TRUE(back.LoadAllFromStream(&out));
            break;
          case TRoad::ObjectsToStream:
            v->SaveObjectsToStream(&out);
            out.SetPosition(0);
            ASSERT_TRUE(back.LoadObjectsFromStream(&out));
            break;
        }
        if (road == TRoad::OtherAsText) {
          // A line of one character a pixel, a line a row.
          std::ifstream in(text);
          std::vector<std::string> lines;
          for (std::string s; std::getline(in, s);) lines.push_back(s);
          EXPECT_EQ(lines.size(), 48u);
          EXPECT_EQ(lines.empty() ? 0u : lines[0].size(), 64u);
        } else if (road == TRoad::OtherToFile || road == TRoad::OtherToStream || onWorker) {
          ASSERT_FALSE(reader.Aborting);
          EXPECT_TRUE(loaded.Same(&pic)) << "saved " << pic.Width() << "x" << pic.Height();
        } else {
          if (picture) {
            EXPECT_TRUE(AnyLayerIs(back, loaded)) << back.LayerCount() << " layers saved";
          }
          if (objects) {
            EXPECT_EQ(back.ObjectCount(), 1);
          }
        }
        // The caller's edit after the save stays once the message loop has run.
        if (picture) v->CurrentBitmap()->Fill(clLime);
        if (objects) v->AddObjectCopy(Box());
        Application->ProcessMessages();
        if (picture) {
          EXPECT_TRUE(Holds(v->CurrentBitmap(), 64, 48, clLime));
        }
        if (objects) {
          EXPECT_EQ(v->ObjectCount(), 2);
        }
        callers.reset();
        delete v;
        Application->ProcessMessages();
        std::filesystem::remove(file);
        std::filesystem::remove(png);
        std::filesystem::remove(text);
      }
}

// The text picture is drawn on the caller's thread in either mode: a worker of the same component still
// reading the picture ends first (it goes on only once a wait serves it).
TEST_F(ViewSaveAfterLoad, TheTextPictureWaitsForTheComponentsOwnWorker) {
  TQuillotView* v = ShownView(*form, false, clRed);
  Application->ProcessMessages();
  TQuillotIO& io = *v->GetIO();
  io.AsyncMode = true;
  GHalfWritten = false;
  GGoOn = false;
  io.LoadFromFileAs(WriteGated(dir / "p.qgt", 64, 48), kGated);
  ASSERT_TRUE(qvtest::WaitUntil([] { return GHalfWritten.load(); }));
  GGoOnWhenServed = true;
  const std::string text = dir / "out.txt";
  io.SaveToText(text, qxffBMP, 3);
  GGoOn = true;
  io.WaitThreads(false);
  std::ifstream in(text);
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  ASSERT_EQ(lines.size(), 48u);
  EXPECT_EQ(lines[0].size(), 64u);
  in.close();
  delete v;
  Application->ProcessMessages();
  std::filesystem::remove(text);
}

// The view's layers written with a picture format save each layer through the view's component. A layered
// load waiting for the message loop goes in before the first layer is written, and a handler that adds a
// layer while they are written fails the save: the count written always matches the layers that follow.
TEST_F(ViewSaveAfterLoad, TheLayersWrittenAreTheOnesCounted) {
  const TLoaded loaded(dir.Path);
  // A layers file of four layers loaded, through the view's own component or a caller's.
  for (const bool ownLoads : {true, false}) {
    SCOPED_TRACE(ownLoads ? "the view's own component loads" : "a caller's component loads");
    auto* v = ShownView<TQuillotVect>(*form, false, clRed);
    Application->ProcessMessages();
    std::unique_ptr<TQuillotIO> callers = AsyncComponent(v);
    LoadAndLeaveTheHandOver(ownLoads ? *v->GetIO() : *callers, TKind::LayersFile, loaded, &loaded.FourLayers);
    if (HasFatalFailure()) return;
    TMemoryStream out;
    v->SaveLayersToStream(&out, qxffPNG);
    out.SetPosition(0);
    TPlainVect back;
    ASSERT_TRUE(back.LoadLayersFromStream(&out));
    EXPECT_EQ(back.LayerCount(), 4);
    EXPECT_TRUE(loaded.Same(back.GetLayer(0)->Bitmap));
    callers.reset();
    delete v;
    Application->ProcessMessages();
  }
  // A layer added by a handler run as a layer becomes current, raw and through a picture format.
  for (const int32_t compression : {-2, -1, int32_t(qxffPNG)}) {
    SCOPED_TRACE(compression);
    TQuillotView* v = ShownView(*form, false, clRed);
    v->AddLayer();
    v->CurrentBitmap()->Allocate(5, 5, TQxPixelFormat::qx24RGB);
    v->CurrentBitmap()->Fill(clBlue);
    struct TAdder {
      TQuillotView* V;
      bool Armed = true;
    } adder{v};
    v->AddBitmapChangeCallback(
        [](void* Data, TQxView*, bool Destroying) {
          auto* a = static_cast<TAdder*>(Data);
          if (Destroying || !a->Armed) return;
          a->Armed = false;
          a->V->AddLayer();
        },
        &adder);
    TMemoryStream out;
    EXPECT_THROW(v->SaveLayersToStream(&out, compression), Exception);
    adder.Armed = false;
    delete v;
    Application->ProcessMessages();
  }
}

// A handler run by the save's wait (the load's picture going in tells the view) frees the view: the view's own
// saves raise and write nothing, through whichever component the load came.
TEST_F(ViewSaveAfterLoad, AViewFreedWhileItsSaveWaitsWritesNothing) {
  const std::string png = dir / "in.png";
  {
    TQxBitmap pic(40, 20, TQxPixelFormat::qx24RGB);
    pic.Fill(clBlue);
    TQuillotIO w(&pic);
    w.SaveToFile(png);
  }
  enum class TRoad { LayersToStream, LayersToFile, ContainerToStream, ObjectsToStream };
  for (const TRoad road : {TRoad::LayersToStream, TRoad::LayersToFile, TRoad::ContainerToStream, TRoad::ObjectsToStream})
    for (const bool ownLoads : {true, false}) {
      SCOPED_TRACE(testing::Message() << "road " << int(road) << (ownLoads ? ", the view's own component loads" : ", a caller's"));
      auto* v = ShownView<TQuillotVect>(*form, false, clRed);
      Application->ProcessMessages();
      std::unique_ptr<TQuillotIO> callers = AsyncComponent(v);
      TQuillotIO& loader = ownLoads ? *v->GetIO() : *callers;
      bool inSave = false, ranInSave = false;
      v->OnImageChange = [&](TObject*) {
        if (ranInSave || !inSave) return;
        ranInSave = true;
        delete v;
      };
      loader.AsyncMode = true;
      loader.LoadFromFile(png);
      ASSERT_TRUE(qvtest::WaitUntil([&] { return loader.PendingWorkers() == 0; }));
      const std::string file = dir / "out.layers";
      TMemoryStream out;
      inSave = true;
      switch (road) {
        case TRoad::LayersToStream: EXPECT_THROW(v->SaveLayersToStream(&out, qxffPNG), Exception); break;
        case TRoad::LayersToFile: EXPECT_THROW(v->SaveLayersToFile(file, -1), Exception); break;
        case TRoad::ContainerToStream: EXPECT_THROW(v->SaveAllToStream(&out, -1), Exception); break;
        case TRoad::ObjectsToStream: EXPECT_THROW(v->SaveObjectsToStream(&out), Exception); break;
      }
      inSave = false;
      EXPECT_TRUE(ranInSave);
      EXPECT_EQ(out.Size(), 0);
      EXPECT_FALSE(std::filesystem::exists(file));
      callers.reset();
      if (!ranInSave) delete v;
      Application->ProcessMessages();
    }
}
