// A load or a save run in place from a call the component's worker waits for on the main thread (its progress or
// finish handler's Synchronize): each work's result is its own. The call reads the in-place work's result as it
// returns; the worker's caller reads the worker's after WaitThreads, a failure included.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/threads.h"
#include "tests/imaging/io/io_test_util.h"

using namespace qvio;

namespace {

enum class TServedWork { Load, Save };
enum class THandler { Progress, Finish };
struct TServedRow {
  TServedWork Work;
  bool WorkerFails;  // the worker's save was stopped by its handler at its first report; else it goes in and the
                     // served work fails
  THandler Handler;
};

class WorkInPlaceInServedCall : public ::testing::TestWithParam<TServedRow> {};

TEST_P(WorkInPlaceInServedCall, KeepsEachWorksResultItsOwn) {
  const TServedRow row = GetParam();
  ExpectReturnsInChild(
      [row] {
        ScopedTempDir dir;
        const std::string good = dir / "good.png", bad = dir / "bad.png", missing = dir / "no/such.png";
        const std::string saved = dir / "saved.png", served = dir / "served.png";
        TQuillotIO(MakeRGB(32, 24).get()).SaveToFile(good);
        // A PNG cut short in its pixel data.
        std::vector<uint8_t> cut = ReadFile(good);
        cut.resize(cut.size() / 2);
        WriteFile(bad, cut);
        // What the worker's stopped save and the failing served works say on their own.
        std::string workerSaid, loadSaid, saveSaid;
        {
          const std::unique_ptr<TQxBitmap> own = MakeRGB(64, 48);
          TQuillotIO alone(own.get());
          alone.OnProgress = [&](TObject*, int32_t) { alone.Aborting = true; };
          alone.SaveToFile(saved);
          alone.OnProgress = nullptr;
          workerSaid = alone.Params->WriteError;
          ASSERT_TRUE(alone.Aborting && !workerSaid.empty());
          ASSERT_FALSE(std::filesystem::exists(saved));
          alone.LoadFromFile(bad);
          loadSaid = alone.Params->ReadError;
          ASSERT_TRUE(alone.Aborting && !loadSaid.empty());
          try {
            alone.SaveToFile(missing);
          } catch (const std::exception&) {
          }
          saveSaid = alone.Params->WriteError;
          ASSERT_TRUE(alone.Aborting && !saveSaid.empty());
        }
        const std::unique_ptr<TQxBitmap> picture = MakeRGB(64, 48);
        TQuillotIO io(picture.get());
        io.Params->FileName.clear();
        bool ran = false, failed = false, threw = false;
        std::string readError, writeError;
        int32_t width = 0;
        // The served work fails where the worker goes in, and goes in where the worker failed.
        auto call = [&] {
          io.AsyncMode = false;
          try {
            if (row.Work == TServedWork::Load)
              io.LoadFromFile(row.WorkerFails ? good : bad);
            else
              io.SaveToFile(row.WorkerFails ? served : missing);
          } catch (const std::exception&) {
            threw = true;
          }
          io.AsyncMode = true;
          failed = io.Aborting;
          readError = io.Params->ReadError;
          writeError = io.Params->WriteError;
          width = picture->Width();
          ran = true;
        };
        std::atomic<bool> asked{false};
        auto onWorker = [&] {
          if (TThread::IsMainThread() || asked.exchange(true)) return;
          TThread::Synchronize(call);
        };
        bool stopped = false;
        io.OnProgress = [&](TObject*, int32_t Percent) {
          if (TThread::IsMainThread()) return;
          if (row.WorkerFails && !std::exchange(stopped, true)) {
            io.Aborting = true;
            return;
          }
          // The report the save's end gives, once its file is named or its failure said: a load in place changes
          // the picture, which the writer must be done with.
          if (row.Handler == THandler::Progress && Percent == 100 &&
              (io.Params->FileName == saved || !io.Params->WriteError.empty()))
            onWorker();
        };
        if (row.Handler == THandler::Finish) io.OnFinishWork = [&](TObject*) { onWorker(); };
        io.AsyncMode = true;
        io.SaveToFile(saved);
        io.WaitThreads(false);
        io.OnProgress = nullptr;
        io.OnFinishWork = nullptr;
        io.AsyncMode = false;
        ASSERT_TRUE(ran) << "the handler's call did not run";
        // What the served work told the call, as it returned.
        if (row.WorkerFails) {
          EXPECT_FALSE(failed) << readError << writeError;
          EXPECT_FALSE(threw);
          if (row.Work == TServedWork::Load) {
            EXPECT_EQ(readError, "");
            EXPECT_EQ(width, 32) << "the load did not go in";
          } else {
            EXPECT_EQ(writeError, "");
            EXPECT_TRUE(std::filesystem::exists(served));
          }
        } else {
          EXPECT_TRUE(failed) << "the served work's failure did not reach its caller";
          if (row.Work == TServedWork::Load) {
            EXPECT_EQ(readError, loadSaid);
          } else {
            EXPECT_TRUE(threw);
            EXPECT_EQ(writeError, saveSaid);
          }
        }
        // What the worker's caller reads: the worker's own result, whatever the served work said.
        EXPECT_EQ(bool(io.Aborting), row.WorkerFails) << "the worker's caller read the served work's result";
        EXPECT_EQ(io.Params->WriteError, row.WorkerFails ? workerSaid : "");
        EXPECT_EQ(io.Params->ReadError, "");
        EXPECT_EQ(std::filesystem::exists(saved), !row.WorkerFails);
      },
      std::string(row.Work == TServedWork::Load ? "load" : "save") + (row.WorkerFails ? " worker fails " : " worker goes in ") +
          (row.Handler == THandler::Finish ? "finish" : "progress"));
}

std::vector<TServedRow> ServedRows() {
  std::vector<TServedRow> rows;
  for (TServedWork w : {TServedWork::Load, TServedWork::Save})
    for (bool fails : {true, false})
      for (THandler h : {THandler::Progress, THandler::Finish}) rows.push_back({w, fails, h});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkInPlaceInServedCall, ::testing::ValuesIn(ServedRows()),
                         [](const ::testing::TestParamInfo<TServedRow>& I) {
                           const TServedRow& r = I.param;
                           return std::string(r.Work == TServedWork::Load ? "Load" : "Save") +
                                  (r.WorkerFails ? "_WorkerFailed_" : "_WorkerGoesIn_") +
                                  (r.Handler == THandler::Finish ? "FinishHandler" : "ProgressHandler");
                         });

}  // namespace
