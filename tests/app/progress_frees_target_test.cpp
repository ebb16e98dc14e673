// Progress handlers that free the picture a work writes while the view and the component stay: the layer
// holding it removed, cleared, merged, replaced by other layers, read over from a layers file, swapped for
// a caller's bitmap or for a linked main view's picture; or the image control the component is attached to
// freed. The work stops there with a reason instead of writing freed memory or reporting a picture that
// shows nowhere. A handler that frees some other layer lets the work end as usual.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/files.h"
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

// What a work does: a load or save through the view's own component, or a picture operation.
enum class TWork { Load, Save, Gray, Resample, Wave, Rotate };

struct TWorkKind {
  std::string Name;
  TWork Work;
  std::string Ext;
};

std::vector<TWorkKind> WorkKinds() {
  return {{"LoadPng", TWork::Load, "png"}, {"LoadJpg", TWork::Load, "jpg"}, {"LoadBmp", TWork::Load, "bmp"},
          {"LoadTif", TWork::Load, "tif"}, {"LoadGif", TWork::Load, "gif"}, {"SavePng", TWork::Save, "png"},
          {"SaveJpg", TWork::Save, "jpg"}, {"Gray", TWork::Gray, ""},       {"Resample", TWork::Resample, ""},
          {"Wave", TWork::Wave, ""},       {"Rotate", TWork::Rotate, ""}};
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

// Runs the work; true when it raised.
bool RunWork(TWork Work, TQuillotIO* IO, TQuillotProc* Proc, const std::string& File) {
  try {
    switch (Work) {
      case TWork::Load: IO->LoadFromFile(File); break;
      case TWork::Save: IO->SaveToFile(File); break;
      case TWork::Gray: Proc->ConvertToGray(); break;
      case TWork::Resample: Proc->Resample(200, 150, TResampleFilter::rfTriangle); break;
      case TWork::Wave: Proc->Wave(6, 40, 0, false); break;
      case TWork::Rotate: Proc->Rotate(30, 1, 2, clBlack); break;
    }
  } catch (const std::exception&) {
    return true;
  }
  return false;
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
  const bool io = work == TWork::Load || work == TWork::Save;
  qvio::ScopedTempDir dir;
  const std::string file = work == TWork::Load ? WritePicture(dir, row.Kind.Ext) : dir / ("out." + row.Kind.Ext);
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

  const bool raised = RunWork(work, V->GetIO(), V->GetProc(), file);
  ASSERT_TRUE(fired) << "no progress was reported";
  const bool freed = row.Road != TRoad::None && row.Road != TRoad::RemoveOther;
  if (freed) {
    EXPECT_TRUE(raised) << "the work went on as if its picture were still there";
    if (io) {
      EXPECT_TRUE(V->GetIO()->Aborting);
      const std::string& why = work == TWork::Load ? V->GetIO()->Params->ReadError : V->GetIO()->Params->WriteError;
      EXPECT_FALSE(why.empty()) << "the failure gave no reason";
    }
    if (work == TWork::Save) {
      EXPECT_FALSE(FileExists(file)) << "a file was written from a freed picture";
    }
  } else {
    EXPECT_FALSE(raised);
    if (io) {
      EXPECT_FALSE(V->GetIO()->Aborting);
    }
    // The layer written is still there (now the only other one when the base went) and holds the result.
    TQxBitmap* written = V->CurrentBitmap();
    if (work == TWork::Load) {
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
  const bool isIO = work == TWork::Load || work == TWork::Save;
  qvio::ScopedTempDir dir;
  const std::string file = work == TWork::Load ? WritePicture(dir, row.Kind.Ext) : dir / ("out." + row.Kind.Ext);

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

  const bool raised = RunWork(work, io.get(), proc.get(), file);
  ASSERT_TRUE(fired) << "no progress was reported";
  if (row.Frees) {
    EXPECT_TRUE(raised) << "the work went on as if its picture were still there";
    if (io) {
      EXPECT_TRUE(io->Aborting);
      EXPECT_FALSE((work == TWork::Load ? io->Params->ReadError : io->Params->WriteError).empty())
          << "the failure gave no reason";
    }
    if (work == TWork::Save) {
      EXPECT_FALSE(FileExists(file)) << "a file was written from a freed picture";
    }
  } else {
    EXPECT_FALSE(raised);
    ASSERT_NE(image, nullptr);
    TBitmap* shown = image->Picture()->Bitmap();
    if (work == TWork::Load) {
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
