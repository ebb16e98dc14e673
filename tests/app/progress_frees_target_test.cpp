// Progress handlers that free the picture a work writes while the view and the component stay: the layer
// holding it removed, cleared, merged, replaced by other layers, read over from a layers file, swapped for
// a caller's bitmap or for a linked main view's picture; or the image control the component is attached to
// freed. The work stops there with a reason instead of writing freed memory or reporting a picture that
// shows nowhere. A handler that frees some other layer lets the work end as usual. So do handlers that keep
// the bitmap but give it other rows (a new size or format, an undo, a nested work), and, for work on the
// selection, handlers that make another layer current or drop the selection.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/files.h"
#include "platform/base/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/ext_ctrls.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

void Paint(TQxBitmap* B, int32_t Seed, int32_t W, int32_t H) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      B->SetPixel24(x, y, TQxRGB{uint8_t(x * 4 + Seed), uint8_t(y * 5), uint8_t(Seed * 3 + x + y)});
}

bool SameRows(TQxBitmap* A, TQxBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height()) return false;
  for (int32_t y = 0; y < A->Height(); ++y)
    if (std::memcmp(A->Scanline(y), B->Scanline(y), size_t(A->Width()) * 3) != 0) return false;
  return true;
}

// What a work does: a load or save through the view's own component (of a file or a stream), or a
// picture operation.
enum class TWork { Load, Save, LoadStream, SaveStream, Gray, Resample, Wave, Rotate, Fill, Transparent };

bool IsIO(TWork W) { return W == TWork::Load || W == TWork::Save || W == TWork::LoadStream || W == TWork::SaveStream; }
bool IsLoad(TWork W) { return W == TWork::Load || W == TWork::LoadStream; }
bool IsSave(TWork W) { return W == TWork::Save || W == TWork::SaveStream; }
bool IsStream(TWork W) { return W == TWork::LoadStream || W == TWork::SaveStream; }

// What the work raised and the reason the component gives, as a caller sees them.
constexpr const char* kFreedRaise = "The work stopped: its progress handler freed the picture it was writing";
constexpr const char* kChangedRaise = "The work stopped: its progress handler changed the picture it was writing";
std::string Reason(const char* Who, TWork W) {
  return std::string(Who) + " while the " + (IsStream(W) ? "stream" : "file") + " was being " +
         (IsLoad(W) ? "read" : "written");
}
// A save into a caller's stream, which cannot be put back, says how far it got and why it stopped.
void ExpectReason(const std::string& Why, const char* Who, const std::string& Raised, TWork W) {
  if (W == TWork::SaveStream) {
    EXPECT_EQ(Why.rfind("Writing to the stream stopped after ", 0), 0u) << Why;
    EXPECT_TRUE(Why.size() > Raised.size() && Why.substr(Why.size() - Raised.size() - 2) == ": " + Raised) << Why;
  } else {
    EXPECT_EQ(Why, Reason(Who, W));
  }
}

struct TWorkKind {
  std::string Name;
  TWork Work;
  std::string Ext;
};

std::vector<TWorkKind> WorkKinds() {
  return {{"LoadPng", TWork::Load, "png"}, {"LoadJpg", TWork::Load, "jpg"}, {"LoadBmp", TWork::Load, "bmp"},
          {"LoadTif", TWork::Load, "tif"}, {"LoadGif", TWork::Load, "gif"}, {"SavePng", TWork::Save, "png"},
          {"SaveJpg", TWork::Save, "jpg"}, {"Gray", TWork::Gray, ""},       {"Resample", TWork::Resample, ""},
          {"Wave", TWork::Wave, ""},       {"Rotate", TWork::Rotate, ""},
          {"LoadPngStream", TWork::LoadStream, "png"}, {"SaveJpgStream", TWork::SaveStream, "jpg"}};
}

// Writes a 400 x 300 picture of the work's format, for a load to read.
std::string WritePicture(const qvio::ScopedTempDir& Dir, const std::string& Ext) {
  const std::string file = Dir / ("in." + Ext);
  TQxBitmap B;
  Paint(&B, 10, 400, 300);
  TQuillotIO writer(&B);
  writer.SaveToFile(file);
  EXPECT_FALSE(writer.Aborting) << Ext;
  return file;
}

// Runs the work; what it raised, empty when it did not.
std::string RunWork(TWork Work, TQuillotIO* IO, TQuillotProc* Proc, const std::string& File) {
  try {
    switch (Work) {
      case TWork::Load: IO->LoadFromFile(File); break;
      case TWork::Save: IO->SaveToFile(File); break;
      case TWork::LoadStream: {
        TQxWideFileStream f(File, fmOpenRead);
        IO->LoadPngStream(f);
        break;
      }
      case TWork::SaveStream: {
        TMemoryStream m;
        IO->SaveJpegStream(m);
        break;
      }
      case TWork::Gray: Proc->ConvertToGray(); break;
      case TWork::Resample: Proc->Resample(200, 150, TResampleFilter::rfTriangle); break;
      case TWork::Wave: Proc->Wave(6, 40, 0, false); break;
      case TWork::Rotate: Proc->Rotate(30, 1, 2, clBlack); break;
      case TWork::Fill: Proc->Fill(TQxRGB{1, 2, 3}); break;
      case TWork::Transparent: Proc->SetTransparentColors(TQxRGB{0, 0, 0}, TQxRGB{128, 128, 128}, 0); break;
    }
  } catch (const std::exception& E) {
    return E.what()[0] ? E.what() : "?";
  }
  return {};
}

// A layer road run by the handler while the work writes layer 1 of two.
enum class TRoad { None, RemoveOther, Remove, Clear, Merge, Adopt, LayersFile, Attach, Link, RemoveMainsLayer };

struct TLayerRow {
  std::string Name;
  TRoad Road;
  TWorkKind Kind;
};

std::vector<TLayerRow> LayerRows() {
  std::vector<TLayerRow> rows;
  for (const auto& [name, road] : std::vector<std::pair<std::string, TRoad>>{
           {"Nothing", TRoad::None}, {"RemovesAnotherLayer", TRoad::RemoveOther},
           {"RemovesTheLayer", TRoad::Remove}, {"ClearsLayers", TRoad::Clear}, {"MergesLayers", TRoad::Merge},
           {"AdoptsLayers", TRoad::Adopt}, {"LoadsLayersFile", TRoad::LayersFile},
           {"AttachesABitmap", TRoad::Attach}, {"LinksToAMainView", TRoad::Link},
           {"RemovesTheShownLayerOfItsMainView", TRoad::RemoveMainsLayer}})
    for (const TWorkKind& k : WorkKinds()) rows.push_back({k.Name + "_" + name, road, k});
  return rows;
}

class ProgressFreesTargetLayer : public testing::TestWithParam<TLayerRow> {
 protected:
  static void SetUpTestSuite() { QxRegisterFurtherCodecs(); }
};

}  // namespace

TEST_P(ProgressFreesTargetLayer, TheWorkStopsWithAReasonOrEndsAsUsual) {
  const TLayerRow& row = GetParam();
  const TWork work = row.Kind.Work;
  const bool io = IsIO(work);
  qvio::ScopedTempDir dir;
  const std::string file = IsLoad(work) ? WritePicture(dir, row.Kind.Ext) : dir / ("out." + row.Kind.Ext);
  std::string layersFile;
  if (row.Road == TRoad::LayersFile) {
    layersFile = dir / "other.lyr";
    auto* other = new TQuillotView(nullptr);
    Paint(other->GetLayer(0)->Bitmap, 70, 50, 40);
    other->SaveLayersToFile(layersFile, -1);
    delete other;
  }

  auto* V = new TQuillotView(nullptr);
  Paint(V->GetLayer(0)->Bitmap, 40, 320, 240);
  V->AddLayer();
  Paint(V->GetLayer(1)->Bitmap, 47, 320, 240);
  V->SetCurrentLayer(1);
  TQxBitmap base;
  base.AssignFrom(V->GetLayer(0)->Bitmap);
  TQxBitmap external;
  Paint(&external, 90, 30, 20);
  auto* main = row.Road == TRoad::Link || row.Road == TRoad::RemoveMainsLayer ? new TQuillotView(nullptr) : nullptr;
  if (main) Paint(main->GetLayer(0)->Bitmap, 80, 60, 50);
  if (row.Road == TRoad::RemoveMainsLayer) {
    // The view shows (and the work writes) its main view's second layer.
    main->AddLayer();
    Paint(main->GetLayer(1)->Bitmap, 85, 320, 240);
    main->SetCurrentLayer(1);
    main->SetLinkedView(V, 0);
  }

  bool fired = false;
  const auto act = [&] {
    if (fired) return;
    fired = true;
    switch (row.Road) {
      case TRoad::None: break;
      case TRoad::RemoveOther: V->RemoveLayer(0); break;
      case TRoad::Remove: V->RemoveLayer(1); break;
      case TRoad::Clear: V->ClearLayers(); break;
      case TRoad::Merge: V->MergeAllLayers(); break;
      case TRoad::Adopt: {
        std::vector<TQxLayer*> layers{new TQxLayer(V, nullptr, false)};
        V->AdoptLayers(layers, true);
        break;
      }
      case TRoad::LayersFile: V->LoadLayersFromFile(layersFile); break;
      case TRoad::Attach: V->AttachExternalBitmap(&external); break;
      case TRoad::Link: main->SetLinkedView(V, 0); break;
      case TRoad::RemoveMainsLayer: main->RemoveLayer(1); break;
    }
  };
  if (io) V->GetIO()->OnProgress = [&](TObject*, int32_t) { act(); };
  else V->SetOnProgress([&](TObject*, int32_t) { act(); });

  const std::string raised = RunWork(work, V->GetIO(), V->GetProc(), file);
  ASSERT_TRUE(fired) << "no progress was reported";
  const bool freed = row.Road != TRoad::None && row.Road != TRoad::RemoveOther;
  if (freed) {
    EXPECT_EQ(raised, kFreedRaise) << "the work went on as if its picture were still there";
    if (io) {
      EXPECT_TRUE(V->GetIO()->Aborting);
      ExpectReason(IsLoad(work) ? V->GetIO()->Params->ReadError : V->GetIO()->Params->WriteError,
                   "The picture was freed", kFreedRaise, work);
    }
    if (work == TWork::Save) {
      EXPECT_FALSE(FileExists(file)) << "a file was written from a freed picture";
    }
  } else {
    EXPECT_EQ(raised, "");
    if (io) {
      EXPECT_FALSE(V->GetIO()->Aborting);
    }
    // The layer written is still there (now the only other one when the base went) and holds the result.
    TQxBitmap* written = V->CurrentBitmap();
    if (IsLoad(work)) {
      EXPECT_EQ(written->Width(), 400);
      EXPECT_EQ(written->Height(), 300);
    } else if (work == TWork::Resample) {
      EXPECT_EQ(written->Width(), 200);
      EXPECT_EQ(written->Height(), 150);
    } else if (work == TWork::Save) {
      EXPECT_TRUE(FileExists(file));
    }
  }
  // A layer the road kept never takes the work's picture.
  if (row.Road == TRoad::Remove || row.Road == TRoad::RemoveMainsLayer) {
    ASSERT_EQ(V->LayerCount(), row.Road == TRoad::Remove ? 1 : 2);
    EXPECT_TRUE(SameRows(V->GetLayer(0)->Bitmap, &base)) << "the work wrote into the layer left";
  }
  if (row.Road == TRoad::Attach) {
    TQxBitmap painted;
    Paint(&painted, 90, 30, 20);
    EXPECT_TRUE(SameRows(&external, &painted)) << "the work wrote into the bitmap put in";
  }
  if (main && freed) {
    TQxBitmap painted;
    Paint(&painted, 80, 60, 50);
    EXPECT_TRUE(SameRows(main->GetLayer(0)->Bitmap, &painted)) << "the work wrote into the main view's picture";
  }
  V->GetIO()->OnProgress = nullptr;
  V->SetOnProgress(nullptr);
  delete main;
  delete V;
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgressFreesTargetLayer, testing::ValuesIn(LayerRows()),
                         [](const testing::TestParamInfo<TLayerRow>& Info) { return Info.param.Name; });

namespace {

struct TImageRow {
  std::string Name;
  TWorkKind Kind;
  bool Frees;
};

std::vector<TImageRow> ImageRows() {
  std::vector<TImageRow> rows;
  std::vector<TWorkKind> kinds = WorkKinds();
  for (const std::string ext : {"pcx", "tga", "ppm"}) kinds.push_back({"Load" + ext, TWork::Load, ext});
  for (const TWorkKind& k : kinds)
    for (const bool frees : {false, true}) rows.push_back({k.Name + (frees ? "_FreesTheImage" : "_Nothing"), k, frees});
  return rows;
}

class ProgressFreesTargetImage : public testing::TestWithParam<TImageRow> {
 protected:
  static void SetUpTestSuite() { QxRegisterFurtherCodecs(); }
};

}  // namespace

// A component attached to an image control whose handler frees the control: its bitmap went with it.
TEST_P(ProgressFreesTargetImage, TheWorkStopsWithAReasonOrEndsAsUsual) {
  const TImageRow& row = GetParam();
  const TWork work = row.Kind.Work;
  const bool isIO = IsIO(work);
  qvio::ScopedTempDir dir;
  const std::string file = IsLoad(work) ? WritePicture(dir, row.Kind.Ext) : dir / ("out." + row.Kind.Ext);

  auto* image = new TImage(nullptr);
  {
    TQxBitmap painted;
    Paint(&painted, 30, 320, 240);
    TBitmap* tb = image->Picture()->Bitmap();
    tb->SetPixelFormat(TPixelFormat::pf24bit);
    tb->SetSize(320, 240);
    TQxBitmap wrap;
    wrap.AttachTBitmap(tb, true);
    for (int32_t y = 0; y < 240; ++y) std::memcpy(wrap.Scanline(y), painted.Scanline(y), 320 * 3);
  }
  std::unique_ptr<TQuillotIO> io(isIO ? new TQuillotIO(static_cast<TComponent*>(nullptr)) : nullptr);
  std::unique_ptr<TQuillotProc> proc(isIO ? nullptr : new TQuillotProc(static_cast<TComponent*>(nullptr)));
  bool fired = false;
  const TQxProgressEvent handler = [&](TObject*, int32_t) {
    if (fired) return;
    fired = true;
    if (row.Frees) {
      delete image;
      image = nullptr;
    }
  };
  if (io) {
    io->SetAttachedTImage(image);
    io->OnProgress = handler;
  } else {
    proc->SetAttachedTImage(image);
    proc->OnProgress = handler;
  }

  const std::string raised = RunWork(work, io.get(), proc.get(), file);
  ASSERT_TRUE(fired) << "no progress was reported";
  if (row.Frees) {
    EXPECT_EQ(raised, kFreedRaise) << "the work went on as if its picture were still there";
    if (io) {
      EXPECT_TRUE(io->Aborting);
      ExpectReason(IsLoad(work) ? io->Params->ReadError : io->Params->WriteError, "The picture was freed", kFreedRaise,
                   work);
    }
    if (work == TWork::Save) {
      EXPECT_FALSE(FileExists(file)) << "a file was written from a freed picture";
    }
  } else {
    EXPECT_EQ(raised, "");
    ASSERT_NE(image, nullptr);
    TBitmap* shown = image->Picture()->Bitmap();
    if (IsLoad(work)) {
      EXPECT_FALSE(io->Aborting);
      EXPECT_EQ(shown->Width(), 400);
      EXPECT_EQ(shown->Height(), 300);
    } else if (work == TWork::Resample) {
      EXPECT_EQ(shown->Width(), 200);
      EXPECT_EQ(shown->Height(), 150);
    } else if (work == TWork::Save) {
      EXPECT_TRUE(FileExists(file));
    }
  }
  io.reset();
  proc.reset();
  delete image;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProgressFreesTargetImage, testing::ValuesIn(ImageRows()),
                         [](const testing::TestParamInfo<TImageRow>& Info) { return Info.param.Name; });

namespace {

// What a handler does to the written bitmap that keeps it but gives it other rows.
enum class TRestore { Allocate, Assign, Undo, NestedResample, PixelFormat, Location };

struct TRestoreRow {
  std::string Name;
  TRestore Act;
  TWorkKind Kind;
};

std::vector<TRestoreRow> RestoreRows() {
  const std::vector<TWorkKind> kinds{
      {"LoadPng", TWork::Load, "png"}, {"LoadJpg", TWork::Load, "jpg"}, {"LoadBmp", TWork::Load, "bmp"},
      {"LoadTif", TWork::Load, "tif"}, {"SavePng", TWork::Save, "png"}, {"Gray", TWork::Gray, ""},
      {"Resample", TWork::Resample, ""}, {"Wave", TWork::Wave, ""},     {"Rotate", TWork::Rotate, ""}};
  std::vector<TRestoreRow> rows;
  for (const auto& [name, act] : std::vector<std::pair<std::string, TRestore>>{
           {"Allocates", TRestore::Allocate}, {"AssignsASmallerOne", TRestore::Assign},
           {"Undoes", TRestore::Undo}, {"ResamplesItToo", TRestore::NestedResample},
           {"ChangesItsFormat", TRestore::PixelFormat}, {"MovesItsRowsToMemory", TRestore::Location}})
    for (const TWorkKind& k : kinds) rows.push_back({k.Name + "_" + name, act, k});
  return rows;
}

class ProgressRestoresTarget : public testing::TestWithParam<TRestoreRow> {
 protected:
  static void SetUpTestSuite() { QxRegisterFurtherCodecs(); }
};

}  // namespace

// The written bitmap stays, its rows do not: the work stops rather than write through the old ones.
TEST_P(ProgressRestoresTarget, TheWorkStopsWithAReason) {
  const TRestoreRow& row = GetParam();
  const TWork work = row.Kind.Work;
  qvio::ScopedTempDir dir;
  const std::string file = IsLoad(work) ? WritePicture(dir, row.Kind.Ext) : dir / ("out." + row.Kind.Ext);

  auto* V = new TQuillotView(nullptr);
  Paint(V->GetLayer(0)->Bitmap, 40, 320, 240);
  V->AddLayer();
  V->SetCurrentLayer(1);
  // The undo goes back to a 16 x 12 picture, the work's own snapshot left out.
  Paint(V->CurrentBitmap(), 47, 16, 12);
  V->GetProc()->SaveUndo();
  V->GetProc()->SetAutoUndo(false);
  Paint(V->CurrentBitmap(), 47, 320, 240);
  TQxBitmap base;
  base.AssignFrom(V->GetLayer(0)->Bitmap);

  bool fired = false;
  const auto act = [&] {
    if (fired) return;
    fired = true;
    TQxBitmap* b = V->CurrentBitmap();
    switch (row.Act) {
      case TRestore::Allocate: b->Allocate(8, 8, TQxPixelFormat::qx24RGB); break;
      case TRestore::Assign: {
        TQxBitmap small;
        Paint(&small, 1, 8, 8);
        b->AssignFrom(&small);
        break;
      }
      case TRestore::Undo: V->GetProc()->Undo(); break;
      case TRestore::NestedResample: TQuillotProc::CreateForBitmap(b)->Resample(8, 6, TResampleFilter::rfTriangle); break;
      case TRestore::PixelFormat: b->SetPixelFormat(TQxPixelFormat::qx8g); break;
      case TRestore::Location:
        // A layer's rows live in its platform bitmap.
        ASSERT_EQ(b->Location(), TQxLocation::qxTBitmap);
        b->SetLocation(TQxLocation::qxMemory);
        break;
    }
  };
  if (IsIO(work)) V->GetIO()->OnProgress = [&](TObject*, int32_t) { act(); };
  else V->SetOnProgress([&](TObject*, int32_t) { act(); });

  const std::string raised = RunWork(work, V->GetIO(), V->GetProc(), file);
  ASSERT_TRUE(fired) << "no progress was reported";
  EXPECT_EQ(raised, kChangedRaise) << "the work went on writing rows that are gone";
  if (IsIO(work)) {
    EXPECT_TRUE(V->GetIO()->Aborting);
    ExpectReason(IsLoad(work) ? V->GetIO()->Params->ReadError : V->GetIO()->Params->WriteError,
                 "The picture was changed", kChangedRaise, work);
  }
  if (IsSave(work)) {
    EXPECT_FALSE(FileExists(file)) << "a file was written from rows that are gone";
  }
  ASSERT_EQ(V->LayerCount(), 2);
  EXPECT_TRUE(SameRows(V->GetLayer(0)->Bitmap, &base)) << "the work wrote into the other layer";
  V->GetIO()->OnProgress = nullptr;
  V->SetOnProgress(nullptr);
  delete V;
}

INSTANTIATE_TEST_SUITE_P(Acts, ProgressRestoresTarget, testing::ValuesIn(RestoreRows()),
                         [](const testing::TestParamInfo<TRestoreRow>& Info) { return Info.param.Name; });

namespace {

// What a handler does to the layer or selection a work on the selection began with.
enum class TMove { SwitchLayer, PopSelection, Deselect };

struct TMoveRow {
  std::string Name;
  TMove Act;
  TWork Work;
  bool Selected;
};

std::vector<TMoveRow> MoveRows() {
  std::vector<TMoveRow> rows;
  for (const auto& [name, act] : std::vector<std::pair<std::string, TMove>>{
           {"MakesTheOtherLayerCurrent", TMove::SwitchLayer}, {"PopsTheSelection", TMove::PopSelection},
           {"Deselects", TMove::Deselect}})
    for (const auto& [kind, w] : std::vector<std::pair<std::string, TWork>>{
             {"Gray", TWork::Gray}, {"Wave", TWork::Wave}, {"Fill", TWork::Fill},
             {"SetTransparentColors", TWork::Transparent}})
      for (const bool selected : {false, true})
        rows.push_back({kind + (selected ? "InASelection_" : "_") + name, act, w, selected});
  return rows;
}

class ProgressMovesSelectionWork : public testing::TestWithParam<TMoveRow> {};

}  // namespace

// The work goes back into the layer it began on through the selection it began with, or stops; it never
// writes another layer nor reads a selection that is gone.
TEST_P(ProgressMovesSelectionWork, TheWorkStopsOrKeepsItsLayer) {
  const TMoveRow& row = GetParam();
  auto* V = new TQuillotView(nullptr);
  Paint(V->GetLayer(0)->Bitmap, 40, 320, 240);
  V->AddLayer();
  Paint(V->GetLayer(1)->Bitmap, 47, 320, 240);
  V->SetCurrentLayer(1);
  if (row.Selected) V->SelectRect(10, 10, 200, 200, 0);
  TQxBitmap base, painted;
  base.AssignFrom(V->GetLayer(0)->Bitmap);
  painted.AssignFrom(V->GetLayer(1)->Bitmap);

  bool fired = false;
  V->SetOnProgress([&](TObject*, int32_t) {
    if (fired) return;
    fired = true;
    switch (row.Act) {
      case TMove::SwitchLayer: V->SetCurrentLayer(0); break;
      case TMove::PopSelection:
        V->PushSelection();
        V->PopSelection(true, 2);
        break;
      case TMove::Deselect: V->Deselect(); break;
    }
  });
  const std::string raised = RunWork(row.Work, nullptr, V->GetProc(), "");
  ASSERT_TRUE(fired) << "no progress was reported";
  // Without a selection, dropping it leaves the work what it began with.
  const bool moved = row.Act == TMove::SwitchLayer || row.Selected;
  if (moved) {
    // Another layer made current changes the picture written; a selection dropped or rebuilt (even the same
    // one) leaves the picture alone.
    EXPECT_EQ(raised, row.Act == TMove::SwitchLayer
                          ? kChangedRaise
                          : "The work stopped: its progress handler changed the selection it was writing through");
  } else {
    EXPECT_EQ(raised, "");
    if (row.Work != TWork::Transparent) {
      EXPECT_FALSE(SameRows(V->GetLayer(1)->Bitmap, &painted)) << "the work did not end";
    }
  }
  ASSERT_EQ(V->LayerCount(), 2);
  EXPECT_TRUE(SameRows(V->GetLayer(0)->Bitmap, &base)) << "the work wrote into the layer made current";
  EXPECT_EQ(V->GetLayer(1)->Bitmap->Width(), 320);
  V->SetOnProgress(nullptr);
  delete V;
}

INSTANTIATE_TEST_SUITE_P(Acts, ProgressMovesSelectionWork, testing::ValuesIn(MoveRows()),
                         [](const testing::TestParamInfo<TMoveRow>& Info) { return Info.param.Name; });
