// What a save leaves in Aborting and WriteError when it is asked while an earlier save of the same component
// still runs on a worker, or has ended with a reason of its own; and what a load asked after a failed one
// leaves in Aborting and ReadError.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/io/file_formats.h"
#include "imaging/io/io_reasons.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"
#include "view_fixture.h"

using namespace qvio;

namespace {

// The component works for a caller's bitmap, or for a view on no window.
enum class TOwner { CallerBitmap, ViewOnNoWindow };
// The earlier save: one that failed and was waited for; one that fails, asked just before; one the caller
// stops from its progress handler once the second save has been asked.
enum class TEarlier { FailedWaited, FailingPending, StoppedPending };
// The second save: a good one, the same run in place (the caller turned AsyncMode off), an extension no
// format has, a format that is read only.
enum class TSecond { Good, GoodInPlace, UnknownExtension, NoWriter };

struct TRow {
  TOwner Owner;
  TEarlier Earlier;
  TSecond Second;
};

std::string NameOf(const TRow& R) {
  const char* owner[] = {"CallerBitmap", "ViewOnNoWindow"};
  const char* earlier[] = {"FailedWaited", "FailingPending", "StoppedPending"};
  const char* second[] = {"Good", "GoodInPlace", "UnknownExtension", "NoWriter"};
  return std::string(owner[int(R.Owner)]) + "_" + earlier[int(R.Earlier)] + "_" + second[int(R.Second)];
}

class AsyncSaveResult : public ::testing::TestWithParam<TRow> {};

TEST_P(AsyncSaveResult, WhatStandsIsTheLaterSavesOwn) {
  const TRow row = GetParam();
  ScopedTempDir d;
  auto bitmap = MakeRGB(300, 200);
  std::unique_ptr<TQuillotView> view;
  std::unique_ptr<TQuillotIO> io;
  if (row.Owner == TOwner::ViewOnNoWindow) {
    view = MakeView(300, 200, 100, 100);
    view->CurrentBitmap()->AssignFrom(bitmap.get());
    io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
    io->SetAttachedQuillot(view.get());
  } else {
    io = std::make_unique<TQuillotIO>(bitmap.get());
  }
  io->AsyncMode = true;
  std::atomic<bool> asked{false}, stopped{false};
  if (row.Earlier == TEarlier::StoppedPending) {
    // Runs on the worker: the earlier save holds its turn until the second has been asked.
    io->OnProgress = [&](TObject*, int32_t) {
      if (!stopped.exchange(true) && qvtest::WaitUntil([&] { return asked.load(); })) io->Aborting = true;
    };
  }
  const std::string missing = d / "no-such-folder/x.png";
  io->SaveToFile(row.Earlier == TEarlier::StoppedPending ? d / "stopped.png" : missing);
  if (row.Earlier == TEarlier::FailedWaited) {
    io->WaitThreads(false);
    ASSERT_NE(io->Params->WriteError, "");
  }
  const std::string target = d / (row.Second == TSecond::NoWriter           ? "n.cur"
                                   : row.Second == TSecond::UnknownExtension ? "n.qqqzz"
                                                                             : "ok.png");
  if (row.Second == TSecond::GoodInPlace) {
    // Run in place, the save comes after the earlier one: that one may be stopped before it is waited for.
    asked = true;
    io->AsyncMode = false;
    io->SaveToFile(target);
    EXPECT_EQ(io->Params->WriteError, "");
    EXPECT_FALSE(io->Aborting);
    io->AsyncMode = true;
  } else {
    io->SaveToFile(target);
    asked = true;
  }
  if (row.Earlier == TEarlier::FailedWaited && row.Second == TSecond::Good) {
    // Nothing else runs: what the caller reads at once is not the earlier save's reason.
    EXPECT_EQ(io->Params->WriteError, "");
  }
  io->WaitThreads(false);
  Application->ProcessMessages();
  switch (row.Second) {
    case TSecond::Good:
    case TSecond::GoodInPlace:
      EXPECT_EQ(io->Params->WriteError, "");
      EXPECT_FALSE(io->Aborting);
      EXPECT_TRUE(std::filesystem::exists(target));
      break;
    case TSecond::UnknownExtension:
      EXPECT_EQ(io->Params->WriteError, kQxUnknownFormatText);
      EXPECT_TRUE(io->Aborting);
      break;
    case TSecond::NoWriter:
      EXPECT_EQ(io->Params->WriteError, kQxNoWriterText);
      EXPECT_TRUE(io->Aborting);
      break;
  }
  io->OnProgress = nullptr;
}

std::vector<TRow> AllRows() {
  std::vector<TRow> rows;
  for (TOwner owner : {TOwner::CallerBitmap, TOwner::ViewOnNoWindow})
    for (TEarlier earlier : {TEarlier::FailedWaited, TEarlier::FailingPending, TEarlier::StoppedPending})
      for (TSecond second : {TSecond::Good, TSecond::GoodInPlace, TSecond::UnknownExtension, TSecond::NoWriter})
        rows.push_back({owner, earlier, second});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, AsyncSaveResult, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<TRow>& I) { return NameOf(I.param); });

// Every road a save can be handed to a worker by: once an earlier save has failed and nothing else runs, the
// caller reads no reason right after asking the next one (its worker has not begun yet), nor after it ends
// well. With the earlier save still running, what stands at the end is the later one's.
constexpr TQxFileFormatId kOwnWriter = 9183;
void WriteOwn(TStream& Stream, TQxBitmap& Bitmap, TIOParamsVals&, TQxProgressInfo&) {
  const int32_t head[2] = {Bitmap.Width(), Bitmap.Height()};
  Stream.WriteBuffer(head, sizeof head);
}
// Its reader gives a picture of the size written.
void ReadOwn(TStream& Stream, TQxBitmap& Bitmap, TIOParamsVals&, TQxProgressInfo& Progress, bool) {
  int32_t head[2] = {0, 0};
  if (Stream.Read(head, sizeof head) != int64_t(sizeof head) || !Bitmap.Allocate(head[0], head[1], TQxPixelFormat::qx24RGB)) {
    Progress.Abort();
  }
}
struct TOwnWriterFormat {
  TOwnWriterFormat() {
    auto e = std::make_unique<TQxFileFormatInfo>();
    e->FormatId = kOwnWriter;
    e->DisplayName = "Own writer";
    e->ExtensionList = "QOW";
    e->WriteRoutine = WriteOwn;
    e->ReadRoutine = ReadOwn;
    QxRegisterFileFormat(std::move(e));
  }
  ~TOwnWriterFormat() { QxUnregisterAddedFileFormat(kOwnWriter); }
};

TEST(AsyncSaveResultEveryRoad, NoEarlierReasonIsReadAsTheLaterSaves) {
  enum class TRoad { SaveToFile, MemberFile, StreamBuiltIn, StreamRegistered, MemberStream, PdfPage, PsPage };
  const char* names[] = {"SaveToFile", "SavePngFile", "SaveToStream PNG", "SaveToStream registered",
                         "SavePngStream", "AddPdfPage", "AddPsPage"};
  const TOwnWriterFormat own;
  for (const TRoad road : {TRoad::SaveToFile, TRoad::MemberFile, TRoad::StreamBuiltIn, TRoad::StreamRegistered,
                           TRoad::MemberStream, TRoad::PdfPage, TRoad::PsPage})
    for (const TOwner owner : {TOwner::CallerBitmap, TOwner::ViewOnNoWindow})
      for (const bool earlierWaited : {true, false}) {
        SCOPED_TRACE(std::string(names[int(road)]) + (owner == TOwner::CallerBitmap ? ", caller's bitmap" : ", view") +
                     (earlierWaited ? ", earlier save ended" : ", earlier save still running"));
        ScopedTempDir d;
        auto bitmap = MakeRGB(300, 200);
        std::unique_ptr<TQuillotView> view;
        std::unique_ptr<TQuillotIO> io;
        if (owner == TOwner::ViewOnNoWindow) {
          view = MakeView(300, 200, 100, 100);
          view->CurrentBitmap()->AssignFrom(bitmap.get());
          io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          io->SetAttachedQuillot(view.get());
        } else {
          io = std::make_unique<TQuillotIO>(bitmap.get());
        }
        io->AsyncMode = true;
        const bool document = road == TRoad::PdfPage || road == TRoad::PsPage;
        const std::string docFile = d / (road == TRoad::PdfPage ? "doc.pdf" : "doc.ps");
        if (road == TRoad::PdfPage) {
          ASSERT_TRUE(io->OpenPdfDocument(docFile));
        }
        if (road == TRoad::PsPage) {
          ASSERT_TRUE(io->OpenPsDocument(docFile));
        }
        io->SaveToFile(d / "no-such-folder/x.png");
        if (earlierWaited) {
          io->WaitThreads(false);
          ASSERT_NE(io->Params->WriteError, "");
        }
        TMemoryStream out;
        const std::string file = d / "ok.png";
        switch (road) {
          case TRoad::SaveToFile: io->SaveToFile(file); break;
          case TRoad::MemberFile: io->SavePngFile(file); break;
          case TRoad::StreamBuiltIn: io->SaveToStream(out, qxffPNG); break;
          case TRoad::StreamRegistered: io->SaveToStream(out, kOwnWriter); break;
          case TRoad::MemberStream: io->SavePngStream(out); break;
          case TRoad::PdfPage: io->AddPdfPage(); break;
          case TRoad::PsPage: io->AddPsPage(); break;
        }
        if (earlierWaited) {
          EXPECT_EQ(io->Params->WriteError, "") << "read at once";
        }
        io->WaitThreads(false);
        Application->ProcessMessages();
        EXPECT_EQ(io->Params->WriteError, "");
        EXPECT_FALSE(io->Aborting);
        if (road == TRoad::PdfPage) io->ClosePdfDocument();
        if (road == TRoad::PsPage) io->ClosePsDocument();
        if (document) {
          EXPECT_EQ(io->Params->WriteError, "");
          EXPECT_TRUE(std::filesystem::exists(docFile));
        } else {
          EXPECT_TRUE(road == TRoad::SaveToFile || road == TRoad::MemberFile ? std::filesystem::exists(file)
                                                                              : out.Size() > 0);
        }
      }
}

// The same for loads: once an earlier load has failed and nothing else runs, the caller does not read its
// reason right after asking the next one, on every road a load is handed to a worker by.
TEST(AsyncLoadResultEveryRoad, NoEarlierFailureIsReadAsTheLaterLoads) {
  enum class TRoad { LoadFromFile, MemberFile, LoadFromStream, MemberStream, FileAs, StreamAs, Buffer };
  const char* names[] = {"LoadFromFile", "LoadPngFile", "LoadFromStream", "LoadPngStream", "LoadFromFileAs",
                         "LoadFromStreamAs", "LoadFromBuffer"};
  const TOwnWriterFormat own;
  for (const TRoad road : {TRoad::LoadFromFile, TRoad::MemberFile, TRoad::LoadFromStream, TRoad::MemberStream,
                           TRoad::FileAs, TRoad::StreamAs, TRoad::Buffer})
    for (const TOwner owner : {TOwner::CallerBitmap, TOwner::ViewOnNoWindow}) {
      SCOPED_TRACE(std::string(names[int(road)]) + (owner == TOwner::CallerBitmap ? ", caller's bitmap" : ", view"));
      ScopedTempDir d;
      auto bitmap = MakeRGB(20, 10);
      std::unique_ptr<TQuillotView> view;
      std::unique_ptr<TQuillotIO> io;
      if (owner == TOwner::ViewOnNoWindow) {
        view = MakeView(20, 10, 100, 100);
        io = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
        io->SetAttachedQuillot(view.get());
      } else {
        io = std::make_unique<TQuillotIO>(bitmap.get());
      }
      // The good files: a PNG and the registered format, 30 x 40, written by the library.
      const bool registered = road == TRoad::FileAs || road == TRoad::StreamAs;
      const std::string good = d / (registered ? "good.qow" : "good.png");
      {
        auto picture = MakeRGB(30, 40);
        TQuillotIO writer(picture.get());
        if (registered) {
          TMemoryStream m;
          writer.SaveToStream(m, kOwnWriter);
          m.SaveToFile(good);
        } else {
          writer.SaveToFile(good);
        }
        ASSERT_FALSE(writer.Aborting) << writer.Params->WriteError;
      }
      const std::vector<uint8_t> bytes = ReadFile(good);
      // The earlier load: a PNG cut after its first 60 bytes, which fails.
      const std::string cut = d / "cut.png";
      {
        auto picture = MakeRGB(30, 40);
        TQuillotIO writer(picture.get());
        writer.SaveToFile(d / "whole.png");
        std::vector<uint8_t> head = ReadFile(d / "whole.png");
        head.resize(60);
        WriteFile(cut, head);
      }
      io->AsyncMode = true;
      io->LoadFromFile(cut);
      io->WaitThreads(false);
      ASSERT_TRUE(io->Aborting);
      ASSERT_NE(io->Params->ReadError, "");
      TMemoryStream in;
      in.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      in.SetPosition(0);
      switch (road) {
        case TRoad::LoadFromFile: io->LoadFromFile(good); break;
        case TRoad::MemberFile: io->LoadPngFile(good); break;
        case TRoad::LoadFromStream: io->LoadFromStream(in); break;
        case TRoad::MemberStream: io->LoadPngStream(in); break;
        case TRoad::FileAs: io->LoadFromFileAs(good, kOwnWriter); break;
        case TRoad::StreamAs: io->LoadFromStreamAs(in, kOwnWriter); break;
        case TRoad::Buffer: io->LoadFromBuffer(bytes.data(), int32_t(bytes.size()), 0); break;
      }
      // Aborting is not read here: a worker that has begun holds it true until it has read the file.
      EXPECT_EQ(io->Params->ReadError, "") << "read at once";
      io->WaitThreads(false);
      Application->ProcessMessages();
      EXPECT_EQ(io->Params->ReadError, "");
      EXPECT_FALSE(io->Aborting);
      TQxBitmap* shown = view ? view->CurrentBitmap() : bitmap.get();
      EXPECT_EQ(shown->Width(), 30);
      EXPECT_EQ(shown->Height(), 40);
    }
}

// A save a finish handler asks while its component goes is refused, and says so where a save's reason is read,
// not leaving the earlier save's reason standing.
TEST(AsyncSaveRefusedWhileGoing, SaysWhyInWriteError) {
  ScopedTempDir d;
  auto view = MakeView(300, 200, 100, 100);
  view->CurrentBitmap()->AssignFrom(MakeRGB(300, 200).get());
  auto* io = new TQuillotIO(static_cast<TComponent*>(nullptr));
  io->SetAttachedQuillot(view.get());
  io->AsyncMode = true;
  int finishes = 0;
  bool refused = false;
  std::string said;
  const std::string ok = d / "ok.png";
  io->OnFinishWork = [&](TObject*) {
    if (finishes++ > 0) return;
    io->SaveToFile(ok);
    refused = io->Aborting;
    said = io->Params->WriteError;
  };
  io->SaveToFile(d / "no-such-folder/x.png");
  delete io;  // the earlier save's finish runs as it goes
  EXPECT_EQ(finishes, 1);
  EXPECT_TRUE(refused);
  EXPECT_NE(said.find("going"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(ok));
}


// A save run in place from a call a worker of the same component waits for (its progress or finish handler,
// on the worker, hands the save to the GUI thread through Synchronize, also inside a call served there for
// another thread) cannot wait for that worker: it saves, and the worker goes on. By SaveToFile, a save member
// and SaveToStream.
TEST(AsyncSaveInPlaceFromAWaitingWorker, SavesAndTheWorkerGoesOn) {
  enum class TRoad { File, Member, Stream };
  for (const TRoad road : {TRoad::File, TRoad::Member, TRoad::Stream})
    for (const bool nested : {false, true})
      for (const bool atFinish : {false, true}) {
        const std::string what = std::string(road == TRoad::File ? "SaveToFile" : road == TRoad::Member ? "SavePngFile" : "SaveToStream") +
                                 (nested ? ", inside another thread's served call" : ", Synchronize") +
                                 (atFinish ? ", finish handler" : ", progress handler");
        SCOPED_TRACE(what);
        ExpectReturnsInChild(
            [road, nested, atFinish] {
              ScopedTempDir d;
              // A caller's bitmap: both handlers run on the worker.
              auto bitmap = MakeRGB(300, 200);
              auto owned = std::make_unique<TQuillotIO>(bitmap.get());
              TQuillotIO* io = owned.get();
              io->AsyncMode = true;
              std::atomic<bool> asked{false}, saved{false};
              TMemoryStream out;
              const std::string file = d / "out.png";
              const std::function<void()> save = [&] {
                io->AsyncMode = false;
                if (road == TRoad::File)
                  io->SaveToFile(file);
                else if (road == TRoad::Member)
                  io->SavePngFile(file);
                else
                  io->SaveToStream(out, qxffPNG);
                io->AsyncMode = true;
                saved = true;
              };
              // The worker's call, served on the GUI thread: the save itself, or a wait that serves another
              // thread's Synchronize doing the save.
              const std::function<void()> served = [&] {
                if (!nested) return save();
                std::thread other([&] { TThread::Synchronize(save); });
                while (!saved) Application->ProcessMessages();
                other.join();
              };
              const auto handler = [&] {
                if (TThread::IsMainThread() || asked.exchange(true)) return;
                TThread::Synchronize(served);
              };
              io->OnProgress = [&](TObject*, int32_t) {
                if (!atFinish) handler();
              };
              io->OnFinishWork = [&](TObject*) {
                if (atFinish) handler();
              };
              io->SaveToFile(d / "first.png");
              while (!saved) Application->ProcessMessages();
              io->WaitThreads(false);
              EXPECT_FALSE(io->Aborting) << io->Params->WriteError;
              EXPECT_TRUE(road == TRoad::Stream ? out.Size() > 0 : std::filesystem::exists(file)) << "nothing saved";
            },
            what);
      }
}

}  // namespace
