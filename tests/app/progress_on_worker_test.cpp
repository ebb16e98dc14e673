// Progress handlers that run on the thread writing the picture when that is not the GUI thread: an
// asynchronous load or save of a component attached to a caller's bitmap (its worker calls the handler), and
// a processing component the caller runs on a thread of its own. A handler there that reallocates or frees
// the bitmap stops the work with the same raise and reason as on the GUI thread, leaving the bitmap as the
// handler made it; a handler that touches nothing lets the work end as usual.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/base/files.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

void Paint(TQxBitmap* B, int32_t Seed, int32_t W, int32_t H) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      B->SetPixel24(x, y, TQxRGB{uint8_t(x * 4 + Seed), uint8_t(y * 5), uint8_t(Seed * 3 + x + y)});
}

bool SameRows(TQxBitmap* A, TQxBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height() || A->PixelFormat() != B->PixelFormat()) return false;
  for (int32_t y = 0; y < A->Height(); ++y)
    if (std::memcmp(A->Scanline(y), B->Scanline(y), size_t(A->Width()) * 3) != 0) return false;
  return true;
}

constexpr const char* kFreedRaise = "The work stopped: its progress handler freed the picture it was writing";
constexpr const char* kChangedRaise = "The work stopped: its progress handler changed the picture it was writing";

// ResampleInto writes the caller's bitmap from a source of its own (the handler acts on the destination);
// ResampleIntoHere does so on the test's own (GUI) thread.
enum class TWork { Load, Save, Gray, Resample, Wave, Rotate, Fill, Transparent, ResampleInto, ResampleIntoHere };
// What the handler does to the bitmap the work writes, once, while the work is under way.
enum class TAct { Nothing, Reallocate, Free };

struct TRow {
  std::string Name;
  TWork Work;
  std::string Ext;
  TAct Act;
};

std::vector<TRow> Rows() {
  std::vector<TRow> rows;
  const std::vector<std::pair<std::string, TAct>> acts{
      {"Nothing", TAct::Nothing}, {"Reallocates", TAct::Reallocate}, {"Frees", TAct::Free}};
  for (const auto& [act, a] : acts) {
    for (const char* ext : {"png", "jpg", "bmp", "tif", "gif"}) {
      rows.push_back({std::string("AsyncLoad_") + ext + "_" + act, TWork::Load, ext, a});
      rows.push_back({std::string("AsyncSave_") + ext + "_" + act, TWork::Save, ext, a});
    }
    for (const auto& [name, w] : std::vector<std::pair<std::string, TWork>>{
             {"Gray", TWork::Gray}, {"Resample", TWork::Resample}, {"Wave", TWork::Wave}, {"Rotate", TWork::Rotate},
             {"Fill", TWork::Fill}, {"Transparent", TWork::Transparent}, {"ResampleInto", TWork::ResampleInto}})
      rows.push_back({"ThreadProc_" + name + "_" + act, w, "", a});
    rows.push_back({"GuiProc_ResampleInto_" + act, TWork::ResampleIntoHere, "", a});
  }
  return rows;
}

std::string RunProc(TWork Work, TQuillotProc* Proc, TQxBitmap* Dest) {
  try {
    switch (Work) {
      case TWork::Gray: Proc->ConvertToGray(); break;
      case TWork::Resample: Proc->Resample(200, 150, TResampleFilter::rfTriangle); break;
      case TWork::ResampleInto:
      case TWork::ResampleIntoHere: Proc->ResampleInto(Dest, 200, 150, TResampleFilter::rfTriangle); break;
      case TWork::Wave: Proc->Wave(6, 40, 0, false); break;
      case TWork::Rotate: Proc->Rotate(30, 1, 2, clBlack); break;
      case TWork::Fill: Proc->Fill(TQxRGB{1, 2, 3}); break;
      case TWork::Transparent: Proc->SetTransparentColors(TQxRGB{0, 0, 0}, TQxRGB{128, 128, 128}, 0); break;
      default: break;
    }
  } catch (const std::exception& E) {
    return E.what()[0] ? E.what() : "?";
  }
  return {};
}

class ProgressOnWorker : public testing::TestWithParam<TRow> {};

}  // namespace

TEST_P(ProgressOnWorker, TheWorkStopsWithTheGuiThreadsReasonOrEndsAsUsual) {
  const TRow& row = GetParam();
  QxRegisterFurtherCodecs();
  qvio::ScopedTempDir dir;
  const std::string file = dir / ((row.Work == TWork::Load ? "in." : "out.") + row.Ext);
  if (row.Work == TWork::Load) {
    TQxBitmap source;
    Paint(&source, 10, 400, 300);
    TQuillotIO writer(&source);
    writer.SaveToFile(file);
    ASSERT_FALSE(writer.Aborting) << row.Ext;
  }

  // The caller's bitmap, heap-held so that the handler can free it.
  auto* B = new TQxBitmap();
  Paint(B, 3, row.Work == TWork::Load ? 20 : 400, row.Work == TWork::Load ? 10 : 300);
  TQxBitmap handlers;
  Paint(&handlers, 9, 2, 2);

  std::atomic<bool> acted{false};
  // Acts once, at the first report of the work under way: the finish report (100) comes after the work, and
  // how many reports come before depends on how the rows fall to the work's threads.
  const auto handler = [&](TObject*, int32_t Per) {
    if (Per <= 0 || Per >= 100 || row.Act == TAct::Nothing || acted.exchange(true)) return;
    if (row.Act == TAct::Reallocate) {
      Paint(B, 9, 2, 2);
    } else {
      delete B;
      B = nullptr;
    }
  };

  const bool freed = row.Act == TAct::Free, changed = row.Act == TAct::Reallocate;
  if (row.Work == TWork::Load || row.Work == TWork::Save) {
    auto io = std::make_unique<TQuillotIO>(B);
    io->AsyncMode = true;
    io->OnProgress = handler;
    if (row.Work == TWork::Load)
      io->LoadFromFile(file);
    else
      io->SaveToFile(file);
    io->WaitThreads(false);
    ASSERT_TRUE(acted || row.Act == TAct::Nothing) << "the work reported no progress under way";
    const std::string why = row.Work == TWork::Load ? io->Params->ReadError : io->Params->WriteError;
    const std::string doing = row.Work == TWork::Load ? "read" : "written";
    if (row.Act == TAct::Nothing) {
      EXPECT_FALSE(io->Aborting) << why;
      if (row.Work == TWork::Load) {
        EXPECT_EQ(B->Width(), 400);
        EXPECT_EQ(B->Height(), 300);
      } else {
        EXPECT_TRUE(FileExists(file));
      }
    } else {
      EXPECT_TRUE(io->Aborting) << "the work reported success over a picture its handler " << (freed ? "freed" : "changed");
      EXPECT_EQ(why, std::string(freed ? "The picture was freed" : "The picture was changed") + " while the file was being " + doing);
      if (row.Work == TWork::Save) {
        EXPECT_FALSE(FileExists(file)) << "a file was written from rows that are gone";
      }
    }
    io->OnProgress = nullptr;
  } else {
    const bool into = row.Work == TWork::ResampleInto || row.Work == TWork::ResampleIntoHere;
    TQxBitmap source;
    Paint(&source, 5, 400, 300);
    auto proc = TQuillotProc::CreateForBitmap(into ? &source : B);
    proc->SetAutoUndo(false);
    proc->OnProgress = handler;
    std::string raised;
    if (row.Work == TWork::ResampleIntoHere)
      raised = RunProc(row.Work, proc.get(), B);
    else
      std::thread([&] { raised = RunProc(row.Work, proc.get(), B); }).join();
    ASSERT_TRUE(acted || row.Act == TAct::Nothing) << "the work reported no progress under way";
    EXPECT_EQ(raised, freed ? kFreedRaise : changed ? kChangedRaise : "");
    if (row.Act == TAct::Nothing && row.Work != TWork::Rotate) {
      EXPECT_EQ(B->Width(), row.Work == TWork::Resample || into ? 200 : 400);
    }
  }
  if (changed) {
    EXPECT_TRUE(SameRows(B, &handlers)) << "the work wrote over the handler's picture";
  }
  delete B;
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgressOnWorker, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<TRow>& Info) { return Info.param.Name; });
