// PSD layers through the I/O component: a layered view saved to ".psd" keeps every layer (read back by
// Pillow), loads back into a view layer by layer, and a single layer's transparency becomes the alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <sstream>
#include <stdexcept>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/base/threads.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"

using namespace qvio;

namespace {

struct Registered {
  Registered() { QxRegisterFurtherCodecs(); }
} registered;

// Fills B (24-bit) with a pattern of its own per Seed and, when Alpha >= 0, an alpha ramp from Alpha.
void Paint(TQxBitmap* B, int32_t W, int32_t H, int Seed, int Alpha) {
  ASSERT_TRUE(B->Allocate(W, H, TQxPixelFormat::qx24RGB));
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = static_cast<uint8_t*>(B->Scanline(y));
    for (int32_t x = 0; x < W; ++x) {
      r[3 * x] = uint8_t(Seed * 40 + x * 3);
      r[3 * x + 1] = uint8_t(Seed * 70 + y * 5);
      r[3 * x + 2] = uint8_t(Seed * 90 + x + y);
    }
  }
  if (Alpha < 0) return;
  TQxBitmap* a = B->GetAlphaChannel();
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* r = static_cast<uint8_t*>(a->Scanline(y));
    for (int32_t x = 0; x < W; ++x) r[x] = uint8_t(Alpha + x * 7 + y);
  }
}

// Red, green, blue, alpha bytes of a layer's bitmap (alpha 255 without a channel).
std::vector<uint8_t> Rgba(TQxBitmap* B) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < B->Height(); ++y) {
    const uint8_t* r = static_cast<const uint8_t*>(B->Scanline(y));
    const uint8_t* a = B->HasAlphaChannel() ? static_cast<const uint8_t*>(B->GetAlphaChannel()->Scanline(y)) : nullptr;
    for (int32_t x = 0; x < B->Width(); ++x) v.insert(v.end(), {r[3 * x + 2], r[3 * x + 1], r[3 * x], a ? a[x] : uint8_t(255)});
  }
  return v;
}

struct TOutsideLayer {
  int X, Y, W, H;
  std::vector<uint8_t> Rgba;
};

// The layers of a PSD file as ImageMagick reads them (its frame 0 is the merged image).
std::vector<TOutsideLayer> MagickLayers(const std::string& Path, std::vector<uint8_t>* Merged = nullptr) {
  std::vector<TOutsideLayer> v;
  const std::string Geo = Path + ".geo";
  if (Shell("identify -format '%s %X %Y %w %h\\n' '" + Path + "' > '" + Geo + "'") != 0) return v;
  std::ifstream f(Geo);
  int S;
  TOutsideLayer l;
  while (f >> S >> l.X >> l.Y >> l.W >> l.H) {
    const std::string Px = Path + "." + std::to_string(S);
    Shell("convert '" + Path + "[" + std::to_string(S) + "]' -depth 8 rgba:'" + Px + "'");
    l.Rgba = ReadFile(Px);
    if (S == 0) {
      if (Merged) *Merged = l.Rgba;
    } else {
      v.push_back(l);
    }
  }
  return v;
}

// A 40x30 base and two translucent layers of odd sizes placed over it.
void BuildLayeredView(TQuillotView& V) {
  Paint(V.GetLayer(0)->Bitmap, 40, 30, 1, -1);
  struct {
    int X, Y, W, H, Alpha;
  } Spec[] = {{5, 6, 20, 10, 20}, {12, 3, 9, 14, 60}};
  for (int i = 0; i < 2; ++i) {
    TQxLayer* l = V.GetLayer(V.AddLayer());
    Paint(l->Bitmap, Spec[i].W, Spec[i].H, i + 2, Spec[i].Alpha);
    l->PosX = Spec[i].X;
    l->PosY = Spec[i].Y;
  }
  V.Update();
}

// Pillow's reading of a PSD: the merged image as RGB bytes into Out/merged, and per layer a line
// "x0 y0 x1 y1 mode" on stdout with its RGBA bytes into Out/layerN. Pillow 9.4 keeps the offsets of layer
// pixels relative to the layer block it copies into memory (so it misplaces every file's layers); such an
// offset is moved to the file's own before decoding, found by the PackBits compression word that precedes
// each channel's row table.
constexpr const char* kPillowLayers = R"PY(
import struct, sys
from PIL import Image
path, out = sys.argv[1], sys.argv[2]
d = open(path, 'rb').read()
im = Image.open(path)
open(out + '/merged', 'wb').write(im.convert('RGB').tobytes())
p = 26
p += 4 + struct.unpack('>I', d[p:p + 4])[0]
p += 4 + struct.unpack('>I', d[p:p + 4])[0]
block = p + 8
def file_offset(off, rows):
    for o in (off, off + block):
        if o >= 2 * rows + 2 and d[o - 2 * rows - 2:o - 2 * rows] == b'\x00\x01':
            return o
    return off
layers = []
for name, mode, bbox, tile in im.layers:
    rows = bbox[3] - bbox[1]
    layers.append((name, mode, bbox, [(t[0], t[1], file_offset(t[2], rows), t[3]) for t in tile]))
im.layers = layers
lines = []
# Backwards: Pillow opens on frame 1 showing the merged image, and seeking to the frame it is on does nothing.
for i in reversed(range(len(layers))):
    name, mode, bbox, tile = layers[i]
    im.seek(i + 1)
    im.load()
    w, h = bbox[2] - bbox[0], bbox[3] - bbox[1]
    layer = im if im.size == (w, h) else im.crop(bbox)
    open(out + '/layer%d' % i, 'wb').write(layer.convert('RGBA').tobytes())
    lines.insert(0, '%d %d %d %d %s' % (bbox[0], bbox[1], bbox[2], bbox[3], mode))
print('\n'.join(lines))
)PY";

// A view on a shown form (headless), whose I/O workers hand the view's changes to the GUI thread.
TQuillotView* ShownView(std::unique_ptr<TForm>& Form) {
  Headless::Use();
  Form = std::make_unique<TForm>(nullptr);
  Form->SetBounds(0, 0, 200, 200);
  auto* V = new TQuillotView(Form.get());
  V->SetParent(Form.get());
  V->SetBounds(0, 0, 100, 100);
  Form->Show();
  Application->ProcessMessages();
  return V;
}


// A reader that holds its worker until the test lets it go.
// HeldHandOver set: the worker hands the main thread HeldMethod (queued), to run in a wait for it.
std::atomic<bool> HeldReading{false}, HeldRelease{false}, HeldHandOver{false};
std::function<void()> HeldMethod;
bool ProbeHeld(TStream& S, int32_t) { return NextBytesAre(S, "QHLD"); }
void ReadHeld(TStream&, TQxBitmap& B, TIOParamsVals&, TQxProgressInfo&, bool) {
  HeldReading = true;
  EXPECT_TRUE(qvtest::WaitUntil([] {
    if (HeldHandOver.exchange(false)) Application->Queue(HeldMethod);
    return HeldRelease.load();
  }));
  B.Allocate(8, 8, TQxPixelFormat::qx24RGB);
}

}  // namespace

TEST(PsdLayersThroughIO, ViewSavesEveryLayerAndLoadsThemBack) {
  if (!HaveTool("identify")) GTEST_SKIP() << "ImageMagick is needed to read the layers back";
  const std::string Dir = TempDir();
  TQuillotView V(nullptr);
  BuildLayeredView(V);
  const std::string File = Dir + "/layers.psd";
  V.GetIO()->SaveToFile(File);
  ASSERT_FALSE(V.GetIO()->Aborting);

  // Every layer, at its place, with its pixels.
  std::vector<uint8_t> Merged;
  auto Outside = MagickLayers(File, &Merged);
  ASSERT_EQ(Outside.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    TQxLayer* l = V.GetLayer(i);
    EXPECT_EQ(Outside[size_t(i)].X, l->PosX) << i;
    EXPECT_EQ(Outside[size_t(i)].Y, l->PosY) << i;
    EXPECT_EQ(Outside[size_t(i)].W, l->Bitmap->Width()) << i;
    EXPECT_EQ(Outside[size_t(i)].Rgba, Rgba(l->Bitmap)) << "layer " << i;
  }
  // The merged image is all layers composed: the base where nothing lies over it.
  ASSERT_EQ(Merged.size(), size_t(40 * 30 * 4));
  const auto Base = Rgba(V.GetLayer(0)->Bitmap);
  EXPECT_TRUE(std::equal(Merged.begin(), Merged.begin() + 40 * 4, Base.begin()));

  // Back into a view of its own, replacing what it had.
  TQuillotView W(nullptr);
  Paint(W.GetLayer(0)->Bitmap, 7, 7, 5, -1);
  W.GetLayer(W.AddLayer());
  W.GetIO()->Params->PsdLoadLayers = 1;
  W.GetIO()->LoadFromFile(File);
  ASSERT_FALSE(W.GetIO()->Aborting);
  ASSERT_EQ(W.LayerCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(W.GetLayer(i)->PosX, V.GetLayer(i)->PosX) << i;
    EXPECT_EQ(W.GetLayer(i)->PosY, V.GetLayer(i)->PosY) << i;
    EXPECT_EQ(Rgba(W.GetLayer(i)->Bitmap), Rgba(V.GetLayer(i)->Bitmap)) << "layer " << i;
  }
  // Appended instead: a fourth to sixth layer.
  W.GetIO()->Params->PsdReplaceLayers = 0;
  W.GetIO()->LoadFromFile(File);
  EXPECT_EQ(W.LayerCount(), 6);
  Shell("rm -rf " + Dir);
}

TEST(PsdLayersThroughIO, SingleLayerTransparencyBecomesTheAlphaChannel) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is needed to read the file";
  const std::string Dir = TempDir();
  // The view library starts with its first view, as in the program.
  TQuillotView Started(nullptr);
  // A file of one translucent layer over an opaque merged image, as image editors write them.
  TQxBitmap Merged;
  Paint(&Merged, 12, 8, 3, -1);
  TQxLayer Layer(nullptr, nullptr, false);
  Paint(Layer.Bitmap, 12, 8, 3, 30);
  TList Layers;
  Layers.Add(&Layer);
  TIOParamsVals Params;
  TQxProgressInfo Progress;
  {
    TQxWideFileStream F(Dir + "/one.psd", fmCreate);
    QxCodecServices.WritePsdStream(&F, Params, Progress, &Merged, &Layers);
  }
  const auto Want = Rgba(Layer.Bitmap);
  auto Outside = MagickLayers(Dir + "/one.psd");
  ASSERT_EQ(Outside.size(), 1u);
  EXPECT_EQ(Outside[0].Rgba, Want) << "the outside reader sees one translucent layer";
  // A plain bitmap, no view: the one layer's alpha comes with the picture.
  TQxBitmap B;
  TQuillotIO IO(&B);
  IO.LoadFromFile(Dir + "/one.psd");
  ASSERT_FALSE(IO.Aborting);
  ASSERT_TRUE(B.HasAlphaChannel());
  EXPECT_EQ(Rgba(&B), Want);
  Shell("rm -rf " + Dir);
}

// Pillow takes a layer's channels in red, green, blue, alpha order whatever their ids say, and skips a byte
// after a channel that ends on an odd offset: the file is written so that such a reader gets every layer.
TEST(PsdLayersThroughIO, PillowReadsEveryLayerOfASavedView) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow (python3-pil) is needed to read the layers back";
  ScopedTempDir Dir;
  TQuillotView V(nullptr);
  BuildLayeredView(V);
  // A 2x1 layer: two different reds and alphas pack to an odd number of bytes.
  TQxLayer* Odd = V.GetLayer(V.AddLayer());
  Paint(Odd->Bitmap, 2, 1, 4, 90);
  Odd->PosX = 30;
  Odd->PosY = 20;
  V.Update();
  const std::string File = Dir / "layers.psd";
  V.GetIO()->SaveToFile(File);
  ASSERT_FALSE(V.GetIO()->Aborting);
  WriteText(Dir / "read.py", kPillowLayers);
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + (Dir / "read.py") + "' '" + File + "' '" + Dir.Path + "' > '" +
                         (Dir / "layers.txt") + "'").c_str()),
            0);
  std::ifstream List(Dir / "layers.txt");
  int X0, Y0, X1, Y1, N = 0;
  std::string Mode;
  while (List >> X0 >> Y0 >> X1 >> Y1 >> Mode) {
    ASSERT_LT(N, 4);
    TQxLayer* l = V.GetLayer(N);
    EXPECT_EQ(X0, l->PosX) << N;
    EXPECT_EQ(Y0, l->PosY) << N;
    EXPECT_EQ(X1 - X0, l->Bitmap->Width()) << N;
    EXPECT_EQ(Y1 - Y0, l->Bitmap->Height()) << N;
    EXPECT_EQ(Mode, "RGBA") << N;
    EXPECT_EQ(ReadFile(Dir / ("layer" + std::to_string(N))), Rgba(l->Bitmap)) << "layer " << N;
    ++N;
  }
  EXPECT_EQ(N, 4);
  // The merged image as our own reader has it.
  TQxBitmap Merged;
  TQuillotIO IO(&Merged);
  IO.LoadFromFile(File);
  ASSERT_FALSE(IO.Aborting);
  EXPECT_EQ(ReadFile(Dir / "merged"), RgbOf(Merged));
}

// A PSD the reader refuses leaves the layered picture as it was, in either mode; appended layers leave the
// current picture and its alpha as they were.
TEST(PsdLayersThroughIO, RefusedFilesAndAppendedLayersLeaveTheViewAlone) {
  const std::string Dir = TempDir();
  TQuillotView V(nullptr);
  BuildLayeredView(V);
  const std::string Good = Dir + "/layers.psd", Bad = Dir + "/bad.psd";
  V.GetIO()->SaveToFile(Good);
  ASSERT_FALSE(V.GetIO()->Aborting);
  std::vector<uint8_t> Bytes = ReadFile(Good);
  Bytes.resize(Bytes.size() / 3);  // cut inside the layers
  WriteFile(Bad, Bytes);

  TQuillotView W(nullptr);
  BuildLayeredView(W);
  W.GetLayer(0)->Bitmap->GetAlphaChannel()->Fill(77);
  std::vector<std::vector<uint8_t>> Before;
  for (int i = 0; i < W.LayerCount(); ++i) Before.push_back(Rgba(W.GetLayer(i)->Bitmap));
  W.GetIO()->Params->PsdLoadLayers = 1;
  for (int Replace : {1, 0}) {
    SCOPED_TRACE(Replace ? "replace" : "append");
    W.GetIO()->Params->PsdReplaceLayers = uint8_t(Replace);
    W.GetIO()->LoadFromFile(Bad);
    EXPECT_TRUE(W.GetIO()->Aborting);
    ASSERT_EQ(W.LayerCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Rgba(W.GetLayer(i)->Bitmap), Before[size_t(i)]) << "layer " << i;
  }
  W.SetCurrentLayer(0);
  W.GetIO()->LoadFromFile(Good);  // append
  ASSERT_FALSE(W.GetIO()->Aborting);
  EXPECT_EQ(W.LayerCount(), 6);
  EXPECT_EQ(Rgba(W.GetLayer(0)->Bitmap), Before[0]);
  Shell("rm -rf " + Dir);
}

// A save asked once the load's worker has left, but before the view's thread has taken in the layers it read,
// writes those layers, not the ones the view had.
TEST(PsdLayersThroughIO, ASaveAskedBeforeTheReadLayersAreInWritesThem) {
  const std::string Dir = TempDir();
  const std::string File = Dir + "/layers.psd", Again = Dir + "/again.psd";
  std::unique_ptr<TForm> Form;
  TQuillotView* V = ShownView(Form);
  BuildLayeredView(*V);
  V->GetIO()->SaveToFile(File);
  ASSERT_FALSE(V->GetIO()->Aborting);
  while (V->LayerCount() > 1) V->RemoveLayer(V->LayerCount() - 1);
  V->GetIO()->AsyncMode = true;
  V->GetIO()->Params->PsdLoadLayers = 1;
  V->GetIO()->LoadFromFile(File);
  // No message is handled meanwhile: the layers wait for the view's thread.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return V->GetIO()->PendingWorkers() == 0; }));
  V->GetIO()->SaveToFile(Again);
  V->GetIO()->WaitThreads(false);
  ASSERT_FALSE(V->GetIO()->Aborting);
  EXPECT_EQ(V->LayerCount(), 3);
  TQuillotView Saved(nullptr);
  Saved.GetIO()->Params->PsdLoadLayers = 1;
  Saved.GetIO()->LoadFromFile(Again);
  EXPECT_EQ(Saved.LayerCount(), 3);
  Form.reset();
  Application->ProcessMessages();
  Shell("rm -rf " + Dir);
}

// With a view on a window and asynchronous mode, the worker reads the file and the view's layers change on
// the GUI thread, before the load ends: a caller who waits for the workers finds them in, a save asked next
// writes them, and an edit made then is not overwritten later. A save composes and copies the layers on the
// calling thread, so the worker's writer never touches the view's own layers.
TEST(PsdLayersThroughIO, AsynchronousLoadsAndSavesLeaveTheLayersToTheGuiThread) {
  const std::string Dir = TempDir();
  const std::string File = Dir + "/layers.psd", Again = Dir + "/again.psd";
  std::unique_ptr<TForm> Form;
  TQuillotView* V = ShownView(Form);
  BuildLayeredView(*V);
  // The layers as they are: layer 0 has no alpha channel of its own.
  ASSERT_FALSE(V->GetLayer(0)->Bitmap->HasAlphaChannel());
  V->GetIO()->AsyncMode = true;
  V->GetIO()->SaveToFile(File);
  V->GetIO()->WaitThreads(false);
  ASSERT_FALSE(V->GetIO()->Aborting);
  EXPECT_FALSE(V->GetLayer(0)->Bitmap->HasAlphaChannel());  // the writer worked on copies

  TQuillotView Plain(nullptr);
  Plain.GetIO()->Params->PsdLoadLayers = 1;
  Plain.GetIO()->LoadFromFile(File);
  ASSERT_EQ(Plain.LayerCount(), 3);

  Paint(V->GetLayer(0)->Bitmap, 40, 30, 6, -1);
  while (V->LayerCount() > 1) V->RemoveLayer(V->LayerCount() - 1);
  const auto Base = Rgba(V->GetLayer(0)->Bitmap);
  V->GetIO()->Params->PsdLoadLayers = 1;
  V->GetIO()->LoadFromFile(File);
  // Asked before the load ended: it writes what the load put in.
  V->GetIO()->SaveToFile(Again);
  V->GetIO()->WaitThreads(false);
  ASSERT_FALSE(V->GetIO()->Aborting);
  ASSERT_EQ(V->LayerCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Rgba(V->GetLayer(i)->Bitmap), Rgba(Plain.GetLayer(i)->Bitmap)) << i;
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), V->GetIO()->Params->Width);
  TQuillotView Saved(nullptr);
  Saved.GetIO()->Params->PsdLoadLayers = 1;
  Saved.GetIO()->LoadFromFile(Again);
  ASSERT_EQ(Saved.LayerCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Rgba(Saved.GetLayer(i)->Bitmap), Rgba(Plain.GetLayer(i)->Bitmap)) << i;
  // An edit made once the workers are done stays through the messages that follow.
  V->GetLayer(0)->Bitmap->Fill(0x123456);
  const auto Edited = Rgba(V->GetLayer(0)->Bitmap);
  Application->ProcessMessages();
  ASSERT_EQ(V->LayerCount(), 3);
  EXPECT_EQ(Rgba(V->GetLayer(0)->Bitmap), Edited);
  Form.reset();
  Application->ProcessMessages();
  Shell("rm -rf " + Dir);
}

// A view of one layer is saved as a layered file too: its one layer is in the file beside the merged image.
TEST(PsdLayersThroughIO, AViewOfOneLayerSavesItsLayer) {
  TQuillotView V(nullptr);
  Paint(V.GetLayer(0)->Bitmap, 16, 12, 4, 90);
  TMemoryStream S;
  V.GetIO()->SaveToStream(S, qxffPSD);
  ASSERT_FALSE(V.GetIO()->Aborting);
  S.SetPosition(0);
  TQxBitmap Merged;
  TIOParamsVals P;
  std::atomic<bool> Aborting{false};
  TQxProgressInfo Progress;
  Progress.AbortFlag = &Aborting;
  TList Records;
  QxCodecServices.ReadPsdStream(&S, &Merged, P, Progress, true, &Records);
  ASSERT_FALSE(Aborting);
  ASSERT_EQ(Records.Count(), 1);
  auto* L = static_cast<TQxLayer*>(Records[0]);
  EXPECT_EQ(Rgba(L->Bitmap), Rgba(V.GetLayer(0)->Bitmap));
  delete L;
}

// With AutoAdjustDPI the picture read is made square in its pixels before it reaches the view, also when a
// worker reads it for a windowed view; layers appended to a view leave the view's own picture alone.
TEST(PsdLayersThroughIO, AdjustedResolutionReachesTheViewAndSparesAppendedLayers) {
  const std::string Dir = TempDir();
  const std::string Flat = Dir + "/flat.psd", Layered = Dir + "/layered.psd";
  {
    TQxBitmap Pic;
    Paint(&Pic, 64, 48, 3, -1);
    TQuillotIO W(&Pic);
    W.Params->SetDpiX(144);
    W.Params->SetDpiY(72);
    W.SaveToFile(Flat);
    ASSERT_FALSE(W.Aborting);
    TQuillotView L(nullptr);
    BuildLayeredView(L);
    L.GetIO()->Params->SetDpiX(144);
    L.GetIO()->Params->SetDpiY(72);
    L.GetIO()->SaveToFile(Layered);
    ASSERT_FALSE(L.GetIO()->Aborting);
  }
  std::unique_ptr<TForm> Form;
  TQuillotView* V = ShownView(Form);
  TQuillotIO* IO = V->GetIO();
  IO->AutoAdjustDPI = true;
  for (const bool Async : {false, true}) {
    SCOPED_TRACE(Async ? "on a worker" : "on the caller's thread");
    Paint(V->GetLayer(0)->Bitmap, 10, 10, 5, -1);
    IO->AsyncMode = Async;
    IO->Params->PsdLoadLayers = 0;
    IO->LoadFromFile(Flat);
    IO->WaitThreads(false);
    Application->ProcessMessages();
    ASSERT_FALSE(IO->Aborting);
    EXPECT_EQ(IO->Params->Width, 64);
    EXPECT_EQ(IO->Params->Height, 96);
    EXPECT_EQ(IO->Params->DpiY, 144);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 64);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 96);

    // Appended layers: the view's own picture keeps its size and pixels.
    Paint(V->GetLayer(0)->Bitmap, 40, 30, 6, -1);
    while (V->LayerCount() > 1) V->RemoveLayer(V->LayerCount() - 1);
    const auto Base = Rgba(V->GetLayer(0)->Bitmap);
    IO->Params->PsdLoadLayers = 1;
    IO->Params->PsdReplaceLayers = 0;
    IO->LoadFromFile(Layered);
    IO->WaitThreads(false);
    Application->ProcessMessages();
    ASSERT_FALSE(IO->Aborting);
    EXPECT_EQ(V->LayerCount(), 4);
    EXPECT_EQ(Rgba(V->GetLayer(0)->Bitmap), Base);
    while (V->LayerCount() > 1) V->RemoveLayer(V->LayerCount() - 1);
  }
  Form.reset();
  Application->ProcessMessages();
  Shell("rm -rf " + Dir);
}

// A PSD read by a worker for a windowed view arrives through the GUI queue; a load asked for later that
// shows its picture first (on a worker or on the caller's thread) keeps it, and the parameters agree.
TEST(PsdLayersThroughIO, ALaterLoadThatFinishesFirstIsNotCoveredByTheHandOver) {
  ScopedTempDir Dir;
  const std::string Psd = Dir.Path + "/early.psd", Png = Dir.Path + "/late.png";
  {
    TQxBitmap Pic;
    Paint(&Pic, 64, 48, 3, -1);
    TQuillotIO W(&Pic);
    W.SaveToFile(Psd);
    ASSERT_FALSE(W.Aborting);
    Paint(&Pic, 30, 70, 5, -1);
    W.SaveToFile(Png);
    ASSERT_FALSE(W.Aborting);
  }
  std::unique_ptr<TForm> Form;
  TQuillotView* V = ShownView(Form);
  TQuillotIO* IO = V->GetIO();
  for (const bool LaterAsync : {true, false}) {
    SCOPED_TRACE(LaterAsync ? "later load on a worker" : "later load on the caller's thread");
    IO->AsyncMode = true;
    IO->Params->PsdLoadLayers = 0;
    IO->LoadFromFile(Psd);
    IO->WaitThreads(false);  // read; its picture waits in the GUI queue
    IO->AsyncMode = LaterAsync;
    IO->LoadFromFile(Png);
    IO->WaitThreads(false);
    Application->ProcessMessages();
    ASSERT_FALSE(IO->Aborting);
    EXPECT_EQ(IO->Params->Width, 30);
    EXPECT_EQ(IO->Params->Height, 70);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 30);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 70);
  }
  // Alone, the hand-over still brings its picture.
  IO->AsyncMode = true;
  IO->LoadFromFile(Psd);
  IO->WaitThreads(false);
  Application->ProcessMessages();
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 64);
  EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 48);
  Form.reset();
  Application->ProcessMessages();
}

// The order of loads belongs to the view: a later load through another component attached to the same
// view is not covered by the hand-over either.
TEST(PsdLayersThroughIO, ALaterLoadThroughAnotherComponentIsNotCoveredByTheHandOver) {
  ScopedTempDir Dir;
  const std::string Psd = Dir.Path + "/early.psd", Png = Dir.Path + "/late.png";
  {
    TQxBitmap Pic;
    Paint(&Pic, 64, 48, 3, -1);
    TQuillotIO W(&Pic);
    W.SaveToFile(Psd);
    Paint(&Pic, 30, 70, 5, -1);
    W.SaveToFile(Png);
    ASSERT_FALSE(W.Aborting);
  }
  std::unique_ptr<TForm> Form;
  TQuillotView* V = ShownView(Form);
  TQuillotIO* IO = V->GetIO();
  TQuillotIO Other(static_cast<TComponent*>(nullptr));
  Other.SetAttachedQuillot(V);
  for (const bool LaterAsync : {false, true}) {
    SCOPED_TRACE(LaterAsync ? "later load on a worker" : "later load on the caller's thread");
    IO->AsyncMode = true;
    IO->Params->PsdLoadLayers = 0;
    IO->LoadFromFile(Psd);
    IO->WaitThreads(false);  // read; its picture waits in the GUI queue
    Other.AsyncMode = LaterAsync;
    Other.LoadFromFile(Png);
    Other.WaitThreads(false);
    ASSERT_FALSE(Other.Aborting);
    Application->ProcessMessages();
    EXPECT_EQ(Other.Params->Width, 30);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 30);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 70);
  }
  Other.SetAttachedQuillot(nullptr);
  Form.reset();
  Application->ProcessMessages();
}

// A later load that fails: one that left the picture as it was does not drop the PSD's picture still on
// its way, so the view shows what the parameters describe; one that put what it read into the view (a
// file cut among its rows) has the last word, and the parameters describe it.
TEST(PsdLayersThroughIO, AFailedLaterLoadKeepsViewAndParametersTogether) {
  ScopedTempDir Dir;
  const std::string Psd = Dir.Path + "/early.psd", Png = Dir.Path + "/whole.png";
  const std::string Head = Dir.Path + "/head.png", Rows = Dir.Path + "/rows.png";
  {
    TQxBitmap Pic;
    Paint(&Pic, 64, 48, 3, -1);
    TQuillotIO W(&Pic);
    W.SaveToFile(Psd);
    Paint(&Pic, 300, 700, 5, -1);
    W.Params->PngCompression = 0;
    W.SaveToFile(Png);
    ASSERT_FALSE(W.Aborting);
  }
  const std::vector<uint8_t> Whole = ReadFile(Png);
  ASSERT_GT(Whole.size(), 2000u);
  WriteFile(Head, std::vector<uint8_t>(Whole.begin(), Whole.begin() + 60));
  WriteFile(Rows, std::vector<uint8_t>(Whole.begin(), Whole.begin() + Whole.size() / 2));
  struct Case {
    const char* Name;
    std::string File;
    bool FailedFirst;
    int32_t W, H;
  };
  const Case Cases[] = {
      {"header only, after the PSD was read", Head, false, 64, 48},
      {"header only, before the PSD load", Head, true, 64, 48},
      {"cut among its rows, after the PSD was read", Rows, false, 300, 700},
  };
  std::unique_ptr<TForm> Form;
  TQuillotView* V = ShownView(Form);
  TQuillotIO* IO = V->GetIO();
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    V->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
    auto Fail = [&] {
      IO->AsyncMode = false;
      IO->LoadFromFile(c.File);
      EXPECT_TRUE(IO->Aborting);
    };
    if (c.FailedFirst) Fail();
    IO->AsyncMode = true;
    IO->Params->PsdLoadLayers = 0;
    IO->LoadFromFile(Psd);
    IO->WaitThreads(false);
    ASSERT_FALSE(IO->Aborting);
    if (!c.FailedFirst) Fail();
    Application->ProcessMessages();
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), c.W);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), c.H);
    EXPECT_EQ(IO->Params->Width, c.W);
    EXPECT_EQ(IO->Params->Height, c.H);
  }
  Form.reset();
  Application->ProcessMessages();
}

// A PSD without layers read on a worker into a windowed view (its layers not asked for, asked for to replace
// the view's or to add to them): when the workers are waited for, the view holds the PSD the parameters
// describe, with no message loop run, a converter that then saves writes the PSD's picture, and the message
// loop leaves it so.
TEST(PsdLayersThroughIO, AFinishedLoadIsInThePictureWhenTheWorkersAreWaitedFor) {
  ScopedTempDir Dir;
  const std::string Psd = Dir.Path + "/in.psd", Out = Dir.Path + "/converted.png";
  TQxBitmap Pic;
  Paint(&Pic, 64, 48, 3, -1);
  {
    TQuillotIO W(&Pic);
    W.SaveToFile(Psd);
    ASSERT_FALSE(W.Aborting);
  }
  std::unique_ptr<TForm> Form;
  TQuillotView* V = ShownView(Form);
  TQuillotIO* IO = V->GetIO();
  struct Case {
    int LoadLayers, Replace;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{1, 0}}) {
    SCOPED_TRACE("layers " + std::to_string(c.LoadLayers) + " replace " + std::to_string(c.Replace));
    Paint(V->GetLayer(0)->Bitmap, 30, 70, 5, -1);
    Application->ProcessMessages();
    IO->AsyncMode = true;
    IO->Params->PsdLoadLayers = c.LoadLayers;
    IO->Params->PsdReplaceLayers = c.Replace;
    IO->LoadFromFile(Psd);
    IO->WaitThreads(false);
    ASSERT_FALSE(IO->Aborting);
    EXPECT_EQ(IO->Params->Width, 64);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 64);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 48);
    IO->AsyncMode = false;
    IO->SaveToFile(Out);
    ASSERT_FALSE(IO->Aborting);
    TQxBitmap Back;
    TQuillotIO R(&Back);
    R.LoadFromFile(Out);
    ASSERT_FALSE(R.Aborting);
    EXPECT_EQ(Rgba(&Back), Rgba(&Pic));
    Application->ProcessMessages();
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 64);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Height(), 48);
    EXPECT_EQ(V->LayerCount(), 1);
  }
  Form.reset();
  Application->ProcessMessages();
}

// A component showing in a view, waited for while its worker hands the main thread a method that frees
// it: with a PSD hand-over of its own still queued (which holds on to the component's token), or while the
// view goes and waits for the component's reader. Nothing of the freed component is touched again. A method
// run while the view goes may instead move the component to another view: it stays attached there.
TEST(PsdLayersThroughIO, AMethodRunWhileWaitingMayFreeTheComponentShowingInTheView) {
  enum class TCase { HandOverQueued, ViewGoes, ViewGoesComponentMoves };
  for (const TCase c : {TCase::HandOverQueued, TCase::ViewGoes, TCase::ViewGoesComponentMoves}) {
    ExpectReturnsInChild(
        [c] {
          const TRegisteredFormat held(9314, "QHL", ProbeHeld, ReadHeld);
          ScopedTempDir Dir;
          const std::string Psd = Dir.Path + "/a.psd", Held = Dir.Path + "/held.qhl";
          {
            TQxBitmap Pic;
            Paint(&Pic, 64, 48, 3, -1);
            TQuillotIO W(&Pic);
            W.SaveToFile(Psd);
            ASSERT_FALSE(W.Aborting);
            std::ofstream(Held) << "QHLD and more";
          }
          std::unique_ptr<TForm> Form, Second;
          TQuillotView* V = ShownView(Form);
          TQuillotView* V2 = ShownView(Second);
          auto* io = new TQuillotIO(static_cast<TComponent*>(nullptr));
          io->SetAttachedQuillot(V);
          io->AsyncMode = true;
          if (c == TCase::HandOverQueued) {
            io->Params->PsdLoadLayers = 1;
            io->Params->PsdReplaceLayers = 1;
            io->LoadFromFile(Psd);
            io->WaitThreads(false);  // read; the layers wait in the GUI queue
            ASSERT_FALSE(io->Aborting);
          }
          io->LoadFromFile(Held);
          ASSERT_TRUE(qvtest::WaitUntil([] { return HeldReading.load(); }));
          std::atomic<bool> served{false};
          HeldMethod = [&] {
            HeldRelease = true;
            if (c == TCase::ViewGoesComponentMoves)
              io->SetAttachedQuillot(V2);
            else
              delete io;
            served = true;
          };
          HeldHandOver = true;
          if (c == TCase::HandOverQueued)
            io->WaitThreads(false);
          else
            Form.reset();
          EXPECT_TRUE(served);
          Application->ProcessMessages();  // a hand-over left behind finds its component gone
          if (c == TCase::ViewGoesComponentMoves) {
            EXPECT_EQ(io->AttachedQuillot(), V2);
            delete io;  // leaves the second view
          }
          Form.reset();
          Second.reset();  // tells no freed component that it goes
          Application->ProcessMessages();
        },
        c == TCase::HandOverQueued ? "a PSD hand-over queued"
        : c == TCase::ViewGoes     ? "the view goes"
                                   : "the view goes and the component moves to another");
  }
}

// A view goes while its component still has layered loads: waiting their turn behind the load whose finish
// handler frees the view, running (held part way; another view's handler frees it), maybe with one more
// waiting, or read with their layers waiting for the view's thread (the caller frees it). The view's going
// stops them, and they send the view being freed nothing: its handler runs only for the load that finished.
// Through the view's own component or one of the caller's.
TEST(PsdLayersThroughIO, LoadsStoppedByTheirViewsGoingSendItNothing) {
  std::vector<uint8_t> psd;
  {
    std::unique_ptr<TForm> Form;
    TQuillotView* V = ShownView(Form);
    BuildLayeredView(*V);
    TMemoryStream s;
    V->GetIO()->SavePsdStream(s);
    ASSERT_FALSE(V->GetIO()->Aborting);
    psd = BytesOf(s);
  }
  enum class Pending { QueuedBehindTheFinished, Running, RunningAndQueued, ReadForTheViewsThread };
  for (const bool own : {true, false})
    for (const Pending pending : {Pending::QueuedBehindTheFinished, Pending::Running, Pending::RunningAndQueued,
                                  Pending::ReadForTheViewsThread}) {
      SCOPED_TRACE(testing::Message() << (own ? "own component" : "caller's") << ", pending " << int(pending));
      std::unique_ptr<TForm> Form, Second;
      TQuillotView* v = ShownView(Form);
      TQuillotView* elsewhere = ShownView(Second);
      std::unique_ptr<TQuillotIO> callers;
      if (!own) {
        callers = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
        callers->SetAttachedQuillot(v);
      }
      TQuillotIO& io = own ? *v->GetIO() : *callers;
      io.AsyncMode = true;
      io.Params->PsdLoadLayers = 1;
      io.Params->PsdReplaceLayers = 1;
      elsewhere->GetIO()->AsyncMode = true;
      THeldStream held(psd, int64_t(psd.size()) / 2);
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
      auto load = [&] { io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD); };
      if (pending == Pending::QueuedBehindTheFinished) {
        for (int i = 0; i < 3; ++i) load();
      } else if (pending == Pending::ReadForTheViewsThread) {
        load();
        // No message is handled meanwhile: the layers wait for the view's thread.
        ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));
        freeV();
      } else {
        io.LoadFromStreamAs(held, qxffPSD);
        if (pending == Pending::RunningAndQueued) load();
        elsewhere->SetOnFinishWork([&](TObject*) {
          if (!freed) freeV();
        });
        elsewhere->GetIO()->LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
      }
      ASSERT_TRUE(qvtest::WaitUntil([&] { return freed; }, [] { Application->ProcessMessages(); }));
      // The view's own component went with it.
      if (callers) callers->WaitThreads(false);
      elsewhere->GetIO()->WaitThreads(false);
      for (int i = 0; i < 5; ++i) Application->ProcessMessages();
      EXPECT_EQ(calls, pending == Pending::QueuedBehindTheFinished ? 1 : 0);
      held.Released = true;
      callers.reset();
      Form.reset();
      Second.reset();
      Application->ProcessMessages();
    }
}

// A box or grip handler over a layer drawn through a mask (the next layer, or the whole one outside the
// base) replaces or removes that layer: it waits for a layered load into its own view, loads one at once,
// or takes the layers away. The layer's own alpha is put back before any handler runs, so nothing touches
// the freed layer, a handler reads the layer's own alpha, and the loaded layers keep the file's.
TEST(PsdLayersThroughIO, BoxAndGripHandlersMayReplaceAMaskedLayer) {
  std::vector<uint8_t> psd;
  std::vector<std::vector<uint8_t>> want;
  {
    std::unique_ptr<TForm> Form;
    TQuillotView* V = ShownView(Form);
    BuildLayeredView(*V);
    TMemoryStream s;
    V->GetIO()->SavePsdStream(s);
    ASSERT_FALSE(V->GetIO()->Aborting);
    psd = BytesOf(s);
    TQuillotView* R = ShownView(Form);
    R->GetIO()->Params->PsdLoadLayers = 1;
    R->GetIO()->LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
    ASSERT_EQ(R->LayerCount(), 3);
    for (int32_t i = 0; i < 3; ++i) want.push_back(Rgba(R->GetLayer(i)->Bitmap));
  }
  enum class Act { AsyncLoadWaited, SyncLoad, ClearLayers, RemoveLayer };
  for (const bool grip : {false, true})
    for (const Act act : {Act::AsyncLoadWaited, Act::SyncLoad, Act::ClearLayers, Act::RemoveLayer})
      for (const bool fading : {false, true}) {
        SCOPED_TRACE(testing::Message() << (grip ? "grip" : "box") << " handler, act " << int(act)
                                        << (fading ? ", fading" : ", mask layer"));
        std::unique_ptr<TForm> Form;
        TQuillotView* v = ShownView(Form);
        v->CurrentBitmap()->Allocate(90, 80, TQxPixelFormat::qx24RGB);
        v->CurrentBitmap()->Fill(clRed);
        TQxLayer* l = v->GetLayer(v->AddLayer());
        l->Bitmap->Allocate(50, 40, TQxPixelFormat::qx24RGB);
        l->Bitmap->Fill(clBlue);
        l->Bitmap->GetAlphaChannel()->Fill(200);
        l->PosX = l->PosY = 10;
        if (fading) {
          v->OutsideBaseMode = 1;
        } else {
          TQxLayer* m = v->GetLayer(v->AddLayer());
          m->IsMask = true;
          m->Bitmap->Allocate(50, 40, TQxPixelFormat::qx8g);
          m->Bitmap->Fill(100);
          m->PosX = m->PosY = 10;
        }
        v->SetCurrentLayer(1);
        v->SetMouseInteract({TQxMouseInteractItems::miMoveLayers, TQxMouseInteractItems::miResizeLayers});
        TQuillotIO& io = *v->GetIO();
        io.AsyncMode = act == Act::AsyncLoadWaited;
        io.Params->PsdLoadLayers = 1;
        int calls = 0, alphaSeen = -1;
        auto handle = [&] {
          if (++calls != 1) return;
          alphaSeen = *static_cast<const uint8_t*>(v->CurrentBitmap()->GetAlphaChannel()->Scanline(0));
          switch (act) {
            case Act::AsyncLoadWaited:
              io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
              io.WaitThreads(false);
              break;
            case Act::SyncLoad:
              io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
              break;
            case Act::ClearLayers:
              v->ClearLayers();
              break;
            case Act::RemoveLayer:
              v->RemoveLayer(1);
              break;
          }
        };
        if (grip)
          v->OnDrawLayerGrip = [&](TObject*, TBitmap*, int32_t, int32_t, const TRect&) { handle(); };
        else
          v->OnDrawLayerBox = [&](TObject*, TBitmap*, int32_t) { handle(); };
        v->UpdateView();
        v->PaintView();
        EXPECT_GE(calls, 1);
        EXPECT_EQ(alphaSeen, 200);
        if (act == Act::AsyncLoadWaited || act == Act::SyncLoad) {
          EXPECT_FALSE(io.Aborting);
          ASSERT_EQ(v->LayerCount(), 3);
          for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Rgba(v->GetLayer(i)->Bitmap), want[size_t(i)]) << "layer " << i;
        }
        v->OnDrawLayerBox = nullptr;
        v->OnDrawLayerGrip = nullptr;
        v->InvalidateRectNoErase(TRect(0, 0, 100, 100));
        v->PaintView();
        Form.reset();
        Application->ProcessMessages();
      }
}

// A layered save composes the layers for the merged image; a view-changing handler that runs meanwhile (the
// view fitted to its window) may change the layers, wait for a layered load into the view, or free the view.
// The file holds one picture, the one the view held when the save was asked: its merged image and its layers
// are those of the same view saved with no handler, on the caller's road and on a worker's.
TEST(PsdLayersThroughIO, ALayeredSaveWritesThePictureAskedWhateverAHandlerDoesMeanwhile) {
  ScopedTempDir Dir;
  std::vector<uint8_t> other;  // a file of two layers, for the load the handler waits for
  {
    TQuillotView O(nullptr);
    Paint(O.GetLayer(0)->Bitmap, 24, 20, 7, -1);
    Paint(O.GetLayer(O.AddLayer())->Bitmap, 6, 5, 8, 30);
    TMemoryStream s;
    O.GetIO()->SavePsdStream(s);
    ASSERT_FALSE(O.GetIO()->Aborting);
    other = BytesOf(s);
  }
  // The merged image as a flat load reads it, then each layer as a layered load reads it.
  auto picture = [](const std::string& File) {
    const std::vector<uint8_t> saved = ReadFile(File);
    std::vector<std::vector<uint8_t>> v;
    TQxBitmap merged;
    TQuillotIO flat(&merged);
    flat.LoadFromBuffer(saved.data(), int32_t(saved.size()), qxffPSD);
    EXPECT_FALSE(flat.Aborting);
    v.push_back(Rgba(&merged));
    TQuillotView back(nullptr);
    back.GetIO()->Params->PsdLoadLayers = 1;
    back.GetIO()->LoadFromBuffer(saved.data(), int32_t(saved.size()), qxffPSD);
    EXPECT_FALSE(back.GetIO()->Aborting);
    for (int32_t i = 0; i < back.LayerCount(); ++i) v.push_back(Rgba(back.GetLayer(i)->Bitmap));
    return v;
  };
  enum class Act { None, ClearLayers, AddLayer, LayeredLoadWaited, FreeView };
  for (const bool worker : {false, true}) {
    std::vector<std::vector<uint8_t>> want;
    for (const Act act : {Act::None, Act::ClearLayers, Act::AddLayer, Act::LayeredLoadWaited, Act::FreeView}) {
      SCOPED_TRACE(testing::Message() << (worker ? "worker" : "caller's thread") << ", act " << int(act));
      std::unique_ptr<TForm> Form;
      TQuillotView* v = ShownView(Form);
      BuildLayeredView(*v);
      v->SetAutoFit(true);
      v->UpdateView();
      TQuillotIO io(static_cast<TComponent*>(nullptr));
      io.SetAttachedQuillot(v);
      io.AsyncMode = worker;
      TQuillotIO loader(static_cast<TComponent*>(nullptr));
      loader.SetAttachedQuillot(v);
      loader.AsyncMode = true;
      loader.Params->PsdLoadLayers = 1;
      bool armed = true;
      v->OnViewChanging = [&](TObject*, int32_t, double) {
        if (!armed) return;
        armed = false;
        switch (act) {
          case Act::None: break;
          case Act::ClearLayers: v->ClearLayers(); break;
          case Act::AddLayer: Paint(v->GetLayer(v->AddLayer())->Bitmap, 9, 9, 9, 40); break;
          case Act::LayeredLoadWaited:
            loader.LoadFromBuffer(other.data(), int32_t(other.size()), qxffPSD);
            loader.WaitThreads(false);
            break;
          case Act::FreeView: delete v; break;
        }
      };
      const std::string File = Dir / "saved.psd";
      io.SaveToFile(File);
      io.WaitThreads(false);
      EXPECT_FALSE(io.Aborting);
      if (armed || act != Act::FreeView) {
        v->OnViewChanging = nullptr;
        loader.WaitThreads(false);
      }
      Application->ProcessMessages();
      if (act == Act::None) {
        want = picture(File);
        ASSERT_EQ(want.size(), 4u);  // the merged image and three layers
      } else {
        EXPECT_TRUE(picture(File) == want);
      }
      Form.reset();
      Application->ProcessMessages();
    }
  }
}

// A layered PSD read on a worker for a windowed view goes into the view's layers on the GUI thread. The
// bitmap-change handlers run as it adds them, and other components load into the same view: a handler may
// add, remove or free, or load a picture through another component (at once, or on a worker it waits for or
// lets run). The layers the PSD's pictures go into are the ones it added, whatever the list became; a
// picture loaded after the PSD was asked for keeps the layer it went into; the view's own layers keep theirs;
// and a freed view is left alone. In every storage the view's bitmaps can have.
TEST(PsdLayersThroughIO, TheLayersHandedOverAreTheOnesAddedWhateverRunsMeanwhile) {
  std::vector<uint8_t> psd, png;
  std::vector<std::vector<uint8_t>> want;  // each layer as a layered load reads the file
  {
    TQuillotView O(nullptr);
    BuildLayeredView(O);
    TMemoryStream s;
    O.GetIO()->SavePsdStream(s);
    ASSERT_FALSE(O.GetIO()->Aborting);
    psd = BytesOf(s);
    TQuillotView R(nullptr);
    R.GetIO()->Params->PsdLoadLayers = 1;
    R.GetIO()->LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
    ASSERT_EQ(R.LayerCount(), 3);
    for (int32_t i = 0; i < 3; ++i) want.push_back(Rgba(R.GetLayer(i)->Bitmap));
    TQxBitmap later;
    Paint(&later, 16, 8, 6, -1);
    TQuillotIO w(&later);
    TMemoryStream p;
    w.SavePngStream(p);
    ASSERT_FALSE(w.Aborting);
    png = BytesOf(p);
  }
  TQxBitmap laterPic;
  {
    TQuillotIO r(&laterPic);
    r.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
  }
  const std::vector<uint8_t> later = Rgba(&laterPic);
  enum class Act { AddsItsOwn, RemovesBelow, RemovesTheNew, FreesView, LoadsLater, LaterWorkerWaited,
                   EarlierWorkerWaited, LaterWorkerRuns };
  struct Row {
    const char* Name;
    Act By;
    bool Replace;
  };
  const Row rows[] = {
      {"adds and paints a layer of its own", Act::AddsItsOwn, false},
      {"removes the view's layer below", Act::RemovesBelow, false},
      {"removes the layer just added", Act::RemovesTheNew, false},
      {"removes the layer just added, replacing", Act::RemovesTheNew, true},
      {"frees the view", Act::FreesView, false},
      {"frees the view, replacing", Act::FreesView, true},
      {"loads a later picture at once", Act::LoadsLater, false},
      {"loads a later picture at once, replacing", Act::LoadsLater, true},
      {"lets a later load's worker finish", Act::LaterWorkerWaited, false},
      {"lets an earlier load's worker finish", Act::EarlierWorkerWaited, false},
      {"lets a later load's worker run on", Act::LaterWorkerRuns, false},
      {"lets a later load's worker run on, replacing", Act::LaterWorkerRuns, true},
  };
  const TColor Background = 0x00446688;
  // One row; its assertions end only the row.
  auto run = [&](const Row& r, int storage) {
    std::unique_ptr<TForm> Form;
    TQuillotView* v = ShownView(Form);
    v->SetLegacyBitmap(storage == 0);
    if (storage == 2) v->CurrentBitmap()->SetLocation(TQxLocation::qxFile);
    v->SetBackground(Background);
    Paint(v->CurrentBitmap(), 24, 20, 9, -1);
    TQxLayer* base = v->GetLayer(0);
    TQxLayer* below = v->GetLayer(v->AddLayer());
    Paint(below->Bitmap, 6, 5, 8, 40);
    const std::vector<uint8_t> baseWas = Rgba(base->Bitmap), belowWas = Rgba(below->Bitmap);
    // Layers are told by their ids: a new one may well be made where a removed one was.
    const TQxLayerId baseId = base->LayerId, belowId = below->LayerId;
    TQxLayerId addedId{}, ownId{};

    TQuillotIO io(static_cast<TComponent*>(nullptr));
    io.SetAttachedQuillot(v);
    io.AsyncMode = true;
    io.Params->PsdLoadLayers = 1;
    io.Params->PsdReplaceLayers = r.Replace ? 1 : 0;
    TQuillotIO other(static_cast<TComponent*>(nullptr));
    other.SetAttachedQuillot(v);
    other.AsyncMode = r.By != Act::LoadsLater;
    THeldStream held(png, int64_t(png.size()) / 2);
    const bool worker = r.By == Act::LaterWorkerWaited || r.By == Act::EarlierWorkerWaited ||
                        r.By == Act::LaterWorkerRuns;
    if (r.By == Act::EarlierWorkerWaited) other.LoadFromStreamAs(held, qxffPNG);
    io.LoadFromBuffer(psd.data(), int32_t(psd.size()), qxffPSD);
    if (worker && r.By != Act::EarlierWorkerWaited) other.LoadFromStreamAs(held, qxffPNG);
    if (worker) {
      ASSERT_TRUE(qvtest::WaitUntil([&] { return held.Reached.load(); }));
    }
    // No message is handled meanwhile: the layers wait for the view's thread.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return io.PendingWorkers() == 0; }));

    bool armed = true, freed = false;
    TQxLayer* own = nullptr;
    std::vector<uint8_t> ownWas;
    v->AddBitmapChangeCallback(
        [&](void*, TQxView*, bool Destroying) {
          // Once, as the hand-over makes the first layer it added current.
          if (Destroying || !armed) return;
          TQxLayer* now = v->CurrentLayer();
          if (now->LayerId == baseId || now->LayerId == belowId) return;
          armed = false;
          addedId = now->LayerId;
          switch (r.By) {
            case Act::AddsItsOwn:
              own = v->GetLayer(v->AddLayer());
              Paint(own->Bitmap, 7, 9, 2, 50);
              ownWas = Rgba(own->Bitmap);
              ownId = own->LayerId;
              break;
            case Act::RemovesBelow: v->RemoveLayer(1); break;
            case Act::RemovesTheNew: v->RemoveLayer(v->CurrentLayerIndex()); break;
            case Act::FreesView:
              freed = true;
              Form.reset();
              break;
            case Act::LoadsLater: other.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG); break;
            case Act::LaterWorkerWaited:
            case Act::EarlierWorkerWaited:
              held.Released = true;
              other.WaitThreads(false);
              break;
            case Act::LaterWorkerRuns: held.Released = true; break;
          }
        },
        nullptr);
    EXPECT_NO_THROW(io.WaitThreads(false));
    held.Released = true;
    other.WaitThreads(false);
    ASSERT_FALSE(armed);
    // The file went into no view: the load failed, and says why.
    EXPECT_EQ(io.Aborting, freed);
    if (freed) {
      EXPECT_NE(io.Params->ReadError.find("view was gone"), std::string::npos) << io.Params->ReadError;
    }
    EXPECT_FALSE(other.Aborting);
    if (freed) {
      EXPECT_EQ(io.AttachedQuillot(), nullptr);
      EXPECT_EQ(other.AttachedQuillot(), nullptr);
      Application->ProcessMessages();
      return;
    }
    Application->ProcessMessages();
    v->SyncLayers();
    const std::vector<TQxLayer*> layers = v->LayerList();
    auto find = [&](const TQxLayerId& Id) -> TQxLayer* {
      for (TQxLayer* l : layers)
        if (l->LayerId == Id) return l;
      return nullptr;
    };
    // The PSD's layers: all but the view's own (layer 0 is the PSD's first when it replaces).
    std::vector<TQxLayer*> fromFile;
    for (TQxLayer* l : layers)
      if (l->LayerId != ownId && l->LayerId != belowId && (r.Replace || l->LayerId != baseId)) fromFile.push_back(l);
    if (r.By == Act::LaterWorkerRuns) {
      // Whenever the worker's picture went in, it is whole in one layer; every other layer of the file holds
      // the file's picture. The file's pictures dropped for the later one, the view shows the later picture:
      // no layer made for the file is left over it.
      int32_t holding = 0, ofFile = 0;
      for (TQxLayer* l : layers) holding += Rgba(l->Bitmap) == later;
      EXPECT_EQ(holding, 1);
      for (size_t i = 0; i < fromFile.size(); ++i) {
        const std::vector<uint8_t> got = Rgba(fromFile[i]->Bitmap);
        ofFile += i < want.size() && got == want[i];
        EXPECT_TRUE(got == later || (i < want.size() && got == want[i])) << i;
      }
      if (ofFile == 0) {
        EXPECT_EQ(fromFile.size(), 1u) << "layers made for the file left over the later picture";
        TQxBitmap shown(v->GetLayer(0)->Bitmap->Width(), v->GetLayer(0)->Bitmap->Height(), TQxPixelFormat::qx24RGB);
        shown.Fill(Background);
        v->DrawLayersTo(&shown);
        int32_t asLater = 0;
        for (int32_t y = 0; y < laterPic.Height(); ++y)
          for (int32_t x = 0; x < laterPic.Width(); ++x) {
            const TQxRGB a = shown.GetPixel24(x, y), b = laterPic.GetPixel24(x, y);
            asLater += a.r == b.r && a.g == b.g && a.b == b.b;
          }
        EXPECT_EQ(asLater, laterPic.Width() * laterPic.Height()) << "the later picture is what the view shows";
      }
      if (!r.Replace) {
        ASSERT_TRUE(find(baseId) && find(belowId));
        EXPECT_TRUE(Rgba(base->Bitmap) == baseWas || Rgba(base->Bitmap) == later);
        EXPECT_TRUE(Rgba(below->Bitmap) == belowWas || Rgba(below->Bitmap) == later);
      }
      return;
    }
    if (!r.Replace) {
      ASSERT_TRUE(find(baseId));
      EXPECT_EQ(Rgba(base->Bitmap), baseWas) << "the view's base layer";
      if (r.By != Act::RemovesBelow) {
        ASSERT_TRUE(find(belowId));
        EXPECT_EQ(Rgba(below->Bitmap), belowWas) << "the view's layer below";
      }
    }
    if (own) {
      ASSERT_TRUE(find(ownId));
      EXPECT_EQ(Rgba(own->Bitmap), ownWas) << "the handler's own layer";
    }
    if (r.By == Act::LoadsLater || r.By == Act::LaterWorkerWaited) {
      TQxLayer* added = find(addedId);
      ASSERT_TRUE(added);
      EXPECT_EQ(Rgba(added->Bitmap), later) << "the later load's picture";
      return;
    }
    // The file's layers, in order; the one the handler removed is missing.
    std::vector<std::vector<uint8_t>> expected = want;
    // The layers are all in before the handler runs, the last made current: that is the one it removes.
    if (r.By == Act::RemovesTheNew) expected.pop_back();
    ASSERT_EQ(fromFile.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(Rgba(fromFile[i]->Bitmap), expected[i]) << "file layer " << i;
    }
  };
  for (const int storage : {0, 1, 2})  // platform bitmap, memory, temporary file
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.Name << ", storage " << storage);
      run(r, storage);
    }
}

// A replacing load refused by what a handler does as the hand-over makes the first layer current: the view
// keeps its layers, the current one, its resolution, and the bitmap objects a caller holds; the load says why.
TEST(PsdLayersThroughIO, ARefusedReplacingHandOverKeepsTheViewsLayers) {
  std::vector<uint8_t> layered, png;
  {
    TQuillotView O(nullptr);
    BuildLayeredView(O);
    O.SetDpi(300, 300);
    TMemoryStream s;
    O.GetIO()->SavePsdStream(s);
    ASSERT_FALSE(O.GetIO()->Aborting);
    layered = BytesOf(s);
    TQxBitmap later;
    Paint(&later, 16, 8, 6, -1);
    TQuillotIO w(&later);
    TMemoryStream p;
    w.SavePngStream(p);
    png = BytesOf(p);
  }
  // Header, no colour mode data, resources or layer records: the merged picture only.
  std::vector<uint8_t> flat = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  auto u32 = [&](uint32_t v) { for (int s = 24; s >= 0; s -= 8) flat.push_back(uint8_t(v >> s)); };
  for (uint32_t v : {12u, 16u}) u32(v);
  flat.insert(flat.end(), {0, 8, 0, 3});
  for (int i = 0; i < 3; ++i) u32(0);
  flat.insert(flat.end(), {0, 0});
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16 * 12; ++i) flat.push_back(uint8_t(50 * c + i));

  // What the view shows: its layers composed over its background, at the first layer's size.
  auto composed = [](TQuillotView* x) {
    x->SyncLayers();
    TQxBitmap* b0 = x->GetLayer(0)->Bitmap;
    TQxBitmap shown(b0->Width(), b0->Height(), TQxPixelFormat::qx24RGB);
    shown.Fill(x->Background());
    x->DrawLayersTo(&shown);
    return Rgba(&shown);
  };
  // A later load's file alone in a view: what the view shows once that load overtook the refused one.
  std::vector<uint8_t> laterPng, laterLayered;
  {
    TQuillotView R(nullptr);
    R.GetIO()->LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG);
    laterPng = composed(&R);
    TQuillotView L(nullptr);
    L.GetIO()->Params->PsdLoadLayers = 1;
    L.GetIO()->Params->PsdReplaceLayers = 1;
    L.GetIO()->LoadFromBuffer(layered.data(), int32_t(layered.size()), qxffPSD);
    ASSERT_EQ(L.LayerCount(), 3);
    laterLayered = composed(&L);
  }

  // Later: a later load through another component, in place, at the first change (a picture, or layers
  // replacing the view's). At2: at the second change, as the layers made for the file are added.
  enum class Act { Detaches, FreesComponent, LoadsLater, LoadsLaterLayered, FreesView, FreesViewAt2, RaisesAt1,
                   RaisesAt2 };
  // Covered: an opaque upper layer over all of the first.
  enum class Kind { TwoLayers, External, Empty, Covered };
  // One row; its assertions end only the row.
  auto run = [&](Act act, bool async, bool isFlat, Kind kind) {
    TQxBitmap mine;  // outlives the view showing it
    std::unique_ptr<TForm> Form;
    TQuillotView* v = ShownView(Form);
    if (kind == Kind::External) {
      Paint(&mine, 24, 20, 9, -1);
      v->AttachExternalBitmap(&mine);
    } else if (kind == Kind::TwoLayers || kind == Kind::Covered) {
      Paint(v->CurrentBitmap(), 24, 20, 9, -1);
    }
    if (kind != Kind::Empty) {
      TQxLayer* top = v->GetLayer(v->AddLayer());
      if (kind == Kind::Covered)
        Paint(top->Bitmap, 24, 20, 5, -1);
      else
        Paint(top->Bitmap, 6, 5, 8, 40);
      top->Name = "top";
    }
    v->SetDpi(72, 72);
    v->SyncLayers();
    std::vector<TQxLayerId> ids;
    std::vector<std::vector<uint8_t>> pixels;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (TQxLayer* l : v->LayerList()) {
      ids.push_back(l->LayerId);
      pixels.push_back(Rgba(l->Bitmap));
      sizes.emplace_back(l->Bitmap->Width(), l->Bitmap->Height());
    }
    TQxBitmap* base = v->GetLayer(0)->Bitmap;
    v->SetCurrentLayer(0);
    TBitmap* platform = v->GetTBitmap();
    const int32_t last = v->LayerCount() - 1;
    v->SetCurrentLayer(last);

    auto io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
    io->SetAttachedQuillot(v);
    io->AsyncMode = async;
    io->Params->PsdLoadLayers = 1;
    io->Params->PsdReplaceLayers = 1;
    TQuillotIO other(static_cast<TComponent*>(nullptr));
    other.SetAttachedQuillot(v);
    TControlWatch alive(v);
    bool armed = true;
    const bool at2 = act == Act::FreesViewAt2 || act == Act::RaisesAt2;
    v->AddBitmapChangeCallback(
        [&](void*, TQxView*, bool Destroying) {
          if (Destroying || !armed) return;
          // The second change makes a layer made for the file current.
          if (at2 && std::find(ids.begin(), ids.end(), v->CurrentLayer()->LayerId) != ids.end()) return;
          armed = false;
          switch (act) {
            case Act::Detaches: io->SetAttachedQuillot(nullptr); break;
            case Act::FreesComponent: io.reset(); break;
            case Act::LoadsLater: other.LoadFromBuffer(png.data(), int32_t(png.size()), qxffPNG); break;
            case Act::LoadsLaterLayered:
              other.Params->PsdLoadLayers = 1;
              other.Params->PsdReplaceLayers = 1;
              other.LoadFromBuffer(layered.data(), int32_t(layered.size()), qxffPSD);
              break;
            case Act::FreesView:
            case Act::FreesViewAt2: Form.reset(); break;
            case Act::RaisesAt1:
            case Act::RaisesAt2: throw std::runtime_error("handler");
          }
        },
        nullptr);
    const std::vector<uint8_t>& file = isFlat ? flat : layered;
    bool raised = false;
    try {
      io->LoadFromBuffer(file.data(), int32_t(file.size()), qxffPSD);
      if (io) io->WaitThreads(false);
      Application->ProcessMessages();
    } catch (const std::runtime_error&) {
      raised = true;
    }
    Application->ProcessMessages();
    ASSERT_FALSE(armed);
    if (act == Act::RaisesAt1 || act == Act::RaisesAt2) {
      EXPECT_TRUE(raised);
      EXPECT_TRUE(io->Aborting);
      EXPECT_NE(io->Params->ReadError.find("raised"), std::string::npos) << io->Params->ReadError;
    }
    const bool later = act == Act::LoadsLater || act == Act::LoadsLaterLayered;
    if (later && async) {
      // The later load overtook this one: the view is as that load left it, its picture in sight.
      EXPECT_FALSE(other.Aborting) << other.Params->ReadError;
      EXPECT_FALSE(io->Aborting) << io->Params->ReadError;
      const bool pic = act == Act::LoadsLater;
      EXPECT_EQ(v->LayerCount(), pic ? 1 : 3);
      EXPECT_EQ(composed(v), pic ? laterPng : laterLayered);
      EXPECT_EQ(v->GetLayer(0)->Bitmap, base);
      io.reset();
      other.SetAttachedQuillot(nullptr);
      return;
    }
    if (later) {
      // In place the later load is the one turned away (the picture is being replaced); the file goes in,
      // into the first layer's own bitmap objects.
      EXPECT_TRUE(other.Aborting);
      EXPECT_FALSE(io->Aborting) << io->Params->ReadError;
      v->SyncLayers();
      EXPECT_EQ(v->LayerCount(), isFlat ? 1 : 3);
      EXPECT_EQ(v->GetLayer(0)->Bitmap, base);
      v->SetCurrentLayer(0);
      EXPECT_EQ(v->GetTBitmap(), platform);
      EXPECT_EQ(base->Width(), isFlat ? 16 : 40);
      if (act == Act::LoadsLater) {
        EXPECT_EQ(v->DpiX(), isFlat ? 72 : 300);
      }
      io.reset();
      other.SetAttachedQuillot(nullptr);
      return;
    }
    if (act == Act::Detaches || act == Act::FreesView || act == Act::FreesViewAt2) {
      EXPECT_TRUE(io->Aborting);
      EXPECT_NE(io->Params->ReadError.find("view was gone"), std::string::npos) << io->Params->ReadError;
    }
    if (act == Act::FreesView || act == Act::FreesViewAt2) {
      EXPECT_FALSE(alive);
      return;
    }
    ASSERT_TRUE(alive);
    v->SyncLayers();
    ASSERT_EQ(v->LayerCount(), int32_t(ids.size()));
    for (int32_t i = 0; i < v->LayerCount(); ++i) {
      EXPECT_EQ(v->GetLayer(i)->LayerId, ids[size_t(i)]) << i;
      EXPECT_EQ(Rgba(v->GetLayer(i)->Bitmap), pixels[size_t(i)]) << i;
      EXPECT_EQ(v->GetLayer(i)->Bitmap->Width(), sizes[size_t(i)].first) << i;
      EXPECT_EQ(v->GetLayer(i)->Bitmap->Height(), sizes[size_t(i)].second) << i;
    }
    if (kind != Kind::Empty) {
      EXPECT_EQ(v->GetLayer(1)->Name, "top");
    }
    EXPECT_EQ(v->CurrentLayer()->LayerId, ids.back());
    EXPECT_EQ(v->GetLayer(0)->Bitmap, base);
    if (kind == Kind::External) {
      EXPECT_EQ(base, &mine);
    }
    // Read through what the caller held: still the view's, and alive.
    v->SetCurrentLayer(0);
    EXPECT_EQ(v->GetTBitmap(), platform);
    if (platform) {
      EXPECT_EQ(platform->Width(), base->Width());
    }
    EXPECT_EQ(base->Width(), kind != Kind::Empty ? 24 : 0);
    EXPECT_EQ(v->DpiX(), 72);
    if (Form) {
      io.reset();
      other.SetAttachedQuillot(nullptr);
    }
  };
  for (const Act act : {Act::Detaches, Act::FreesComponent, Act::LoadsLater, Act::LoadsLaterLayered, Act::FreesView,
                        Act::FreesViewAt2, Act::RaisesAt1, Act::RaisesAt2})
    for (const bool async : {true, false})
      for (const bool isFlat : {false, true})
        for (const Kind kind : {Kind::TwoLayers, Kind::External, Kind::Empty, Kind::Covered}) {
          // A file without layer records adds no layers: there is no second change.
          if (isFlat && (act == Act::FreesViewAt2 || act == Act::RaisesAt2)) continue;
          SCOPED_TRACE(testing::Message() << "act " << int(act) << (async ? ", async" : ", in place")
                                          << (isFlat ? ", no layer records" : ", layered") << ", view " << int(kind));
          run(act, async, isFlat, kind);
        }
}

// A handler run as a replacing hand-over makes the first layer current finds the view's layers as they are:
// what it counts, saves, merges, clears, adds or removes is what the same action does with no load under
// way, and it stands when the load is refused. An accepted load replaces what is left of the view's own
// layers with the file's and keeps a layer the handler added.
TEST(PsdLayersThroughIO, AHandlerAtTheHandOverActsOnEveryLayer) {
  std::vector<uint8_t> layered;
  std::vector<std::vector<uint8_t>> want, wantFlat;  // each layer as a layered load reads the file
  // Header, no colour mode data, resources or layer records: the merged picture only.
  std::vector<uint8_t> flat = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  auto u32 = [&](uint32_t v) { for (int s = 24; s >= 0; s -= 8) flat.push_back(uint8_t(v >> s)); };
  for (uint32_t v : {12u, 16u}) u32(v);
  flat.insert(flat.end(), {0, 8, 0, 3});
  for (int i = 0; i < 3; ++i) u32(0);
  flat.insert(flat.end(), {0, 0});
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 16 * 12; ++i) flat.push_back(uint8_t(50 * c + i));
  {
    TQuillotView O(nullptr);
    BuildLayeredView(O);
    TMemoryStream s;
    O.GetIO()->SavePsdStream(s);
    ASSERT_FALSE(O.GetIO()->Aborting);
    layered = BytesOf(s);
    TQuillotView R(nullptr);
    R.GetIO()->Params->PsdLoadLayers = 1;
    R.GetIO()->LoadFromBuffer(layered.data(), int32_t(layered.size()), qxffPSD);
    ASSERT_EQ(R.LayerCount(), 3);
    for (int32_t i = 0; i < 3; ++i) want.push_back(Rgba(R.GetLayer(i)->Bitmap));
    TQuillotView F(nullptr);
    F.GetIO()->Params->PsdLoadLayers = 1;
    F.GetIO()->LoadFromBuffer(flat.data(), int32_t(flat.size()), qxffPSD);
    ASSERT_EQ(F.LayerCount(), 1);
    wantFlat.push_back(Rgba(F.GetLayer(0)->Bitmap));
  }
  enum class Act { Counts, Saves, Merges, Clears, Adds, Removes, MakesTopCurrent };
  struct Row {
    const char* Name;
    Act By;
    bool TopCurrentAgain;  // refused, the layer that was current is again
    bool Flat;             // a file without layer records
  };
  const Row rows[] = {
      {"counts", Act::Counts, true, false},
      {"saves the view", Act::Saves, true, false},
      {"merges all", Act::Merges, false, false},
      {"clears", Act::Clears, false, false},
      {"clears, no layer records", Act::Clears, false, true},
      {"adds a layer", Act::Adds, false, false},
      {"removes the top", Act::Removes, false, false},
      {"makes the top current", Act::MakesTopCurrent, true, false},
      {"makes the top current, no layer records", Act::MakesTopCurrent, true, true},
  };
  // A 24x20 base under a translucent 6x5 top off the origin, the top current.
  auto build = [](TQuillotView* v) {
    Paint(v->CurrentBitmap(), 24, 20, 9, -1);
    TQxLayer* top = v->GetLayer(v->AddLayer());
    Paint(top->Bitmap, 6, 5, 8, 40);
    top->PosX = 3;
    top->PosY = 4;
    top->Name = "top";
    v->SetDpi(72, 72);
    v->SyncLayers();
  };
  // The handler's action; the saved file's layers go to Saved.
  auto act = [](TQuillotView* v, TQuillotIO& Saver, Act By, std::vector<std::vector<uint8_t>>& Saved) {
    switch (By) {
      case Act::Counts: break;
      case Act::Saves: {
        TMemoryStream s;
        Saver.SavePsdStream(s);
        EXPECT_FALSE(Saver.Aborting) << Saver.Params->ReadError;
        TQuillotView r(nullptr);
        r.GetIO()->Params->PsdLoadLayers = 1;
        s.SetPosition(0);
        r.GetIO()->LoadPsdStream(s);
        for (TQxLayer* l : r.LayerList()) Saved.push_back(Rgba(l->Bitmap));
        break;
      }
      case Act::Merges: v->MergeAllLayers(); break;
      case Act::Clears: v->ClearLayers(); break;
      case Act::Adds: Paint(v->GetLayer(v->AddLayer())->Bitmap, 5, 7, 2, 50); break;
      case Act::Removes: v->RemoveLayer(1); break;
      case Act::MakesTopCurrent: v->SetCurrentLayer(1); break;
    }
  };
  auto pixels = [](TQuillotView* v) {
    v->SyncLayers();
    std::vector<std::vector<uint8_t>> p;
    for (TQxLayer* l : v->LayerList()) p.push_back(Rgba(l->Bitmap));
    return p;
  };
  for (const Row& r : rows)
    for (const bool refused : {true, false})
      for (const bool async : {true, false}) {
        SCOPED_TRACE(testing::Message() << r.Name << (refused ? ", refused" : ", accepted")
                                        << (async ? ", async" : ", in place"));
        // The same action on a view with no load under way, its first layer current as the hand-over makes it.
        std::vector<std::vector<uint8_t>> refSaved, saved;
        TQuillotView ref(nullptr);
        build(&ref);
        ref.SetCurrentLayer(0);
        act(&ref, *ref.GetIO(), r.By, refSaved);
        const std::vector<std::vector<uint8_t>> refAfter = pixels(&ref);

        std::unique_ptr<TForm> Form;
        TQuillotView* v = ShownView(Form);
        build(v);
        const TQxLayerId topId = v->GetLayer(1)->LayerId;
        TQuillotIO io(static_cast<TComponent*>(nullptr)), other(static_cast<TComponent*>(nullptr));
        io.SetAttachedQuillot(v);
        other.SetAttachedQuillot(v);
        io.AsyncMode = async;
        io.Params->PsdLoadLayers = 1;
        io.Params->PsdReplaceLayers = 1;
        bool armed = true;
        int32_t seen = -1;
        TQxLayerId addedId{};
        v->AddBitmapChangeCallback(
            [&](void*, TQxView*, bool Destroying) {
              if (Destroying || !armed || v->CurrentLayerIndex() != 0) return;
              armed = false;
              seen = v->LayerCount();
              act(v, other, r.By, saved);
              if (r.By == Act::Adds) addedId = v->CurrentLayer()->LayerId;
              if (refused) io.SetAttachedQuillot(nullptr);
            },
            nullptr);
        const std::vector<uint8_t>& file = r.Flat ? flat : layered;
        io.LoadFromBuffer(file.data(), int32_t(file.size()), qxffPSD);
        io.WaitThreads(false);
        Application->ProcessMessages();
        ASSERT_FALSE(armed);
        EXPECT_EQ(seen, 2) << "the layers the handler finds";
        EXPECT_TRUE(saved == refSaved) << "the handler saved " << saved.size() << " layers of " << refSaved.size();
        EXPECT_EQ(io.Aborting, refused) << io.Params->ReadError;
        v->SyncLayers();
        if (refused) {
          const auto after = pixels(v);
          EXPECT_TRUE(after == refAfter) << after.size() << " layers, the action alone leaves " << refAfter.size();
          if (r.TopCurrentAgain)
            EXPECT_EQ(v->CurrentLayer()->LayerId, topId);
          else
            EXPECT_EQ(v->CurrentLayerIndex(), ref.CurrentLayerIndex());
          EXPECT_EQ(v->DpiX(), 72);
        } else {
          // The file's layers in order, with the handler's own kept.
          std::vector<std::vector<uint8_t>> fromFile;
          bool addedKept = false;
          for (TQxLayer* l : v->LayerList()) {
            if (r.By == Act::Adds && l->LayerId == addedId)
              addedKept = true;
            else
              fromFile.push_back(Rgba(l->Bitmap));
          }
          EXPECT_TRUE(fromFile == (r.Flat ? wantFlat : want)) << fromFile.size() << " layers besides the handler's";
          EXPECT_EQ(addedKept, r.By == Act::Adds);
        }
        io.SetAttachedQuillot(nullptr);
        other.SetAttachedQuillot(nullptr);
      }
}
