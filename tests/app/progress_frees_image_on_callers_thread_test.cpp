// A component attached to an image control, run on a thread of the caller's own: a progress handler there
// that frees the control stops the work with the reason the GUI thread gives (the picture was freed), not
// as if the picture had only been changed. Loads and saves of files and streams, and picture operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "platform/base/files.h"
#include "platform/base/streams.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/ext_ctrls.h"
#include "tests/imaging/io/io_test_util.h"

namespace {

// Fills B as a 24-bit W by H picture whose pixels depend on x, y and Seed. The uint8_t casts wrap
// each channel modulo 256: with Seed 10 at x=70, red is (280+10)%256 = 34.
void Paint(TQxBitmap* B, int32_t Seed, int32_t W, int32_t H) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      B->SetPixel24(x, y, TQxRGB{uint8_t(x * 4 + Seed), uint8_t(y * 5), uint8_t(Seed * 3 + x + y)});
}

// The whole message the work must raise on the caller's thread; it is compared exactly, so this
// text and the library's message must stay in step.
constexpr const char* kFreedRaise = "The work stopped: its progress handler freed the picture it was writing";

enum class TWork { Load, Save, LoadStream, SaveStream, Gray, Resample, Rotate };

TEST(ProgressFreesImageOnCallersThread, TheReasonIsThatThePictureWasFreed) {
  QxRegisterFurtherCodecs();
  const struct {
    const char* Name;
    TWork Work;
  } rows[] = {{"LoadFromFile", TWork::Load},       {"SaveToFile", TWork::Save}, {"LoadPngStream", TWork::LoadStream},
              {"SavePngStream", TWork::SaveStream}, {"ConvertToGray", TWork::Gray}, {"Resample", TWork::Resample},
              {"Rotate", TWork::Rotate}};
  // Each row builds its own folder, control and component, so a control freed in one row never
  // reaches the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const TWork work = row.Work;
    const bool isIO = work == TWork::Load || work == TWork::Save || work == TWork::LoadStream || work == TWork::SaveStream;
    const bool load = work == TWork::Load || work == TWork::LoadStream;
    qvio::ScopedTempDir dir;
    const std::string file = dir / (load ? "in.png" : "out.png");
    // A load needs a real PNG on disk. It is written here on the test's thread by a plain writer,
    // and the assert checks that the writing did not abort.
    if (load) {
      TQxBitmap source;
      Paint(&source, 10, 400, 300);
      TQuillotIO writer(&source);
      writer.SaveToFile(file);
      ASSERT_FALSE(writer.Aborting);
    }
    auto* image = new TImage(nullptr);
    {
      TBitmap* tb = image->Picture()->Bitmap();
      tb->SetPixelFormat(TPixelFormat::pf24bit);
      // This 320 by 240 picture is what the save rows and the picture operations work on.
      tb->SetSize(320, 240);
    }
    // Only one of io and proc is made, and the later branches test io to tell which.
    std::unique_ptr<TQuillotIO> io(isIO ? new TQuillotIO(static_cast<TComponent*>(nullptr)) : nullptr);
    std::unique_ptr<TQuillotProc> proc(isIO ? nullptr : new TQuillotProc(static_cast<TComponent*>(nullptr)));
    bool fired = false;
    // Frees the control once, at the first report below 100, so it is gone before the work ends.
    // Setting image to null turns the final delete into a no-op on a null pointer.
    const TQxProgressEvent handler = [&](TObject*, int32_t Per) {
      if (fired || Per >= 100) return;
      fired = true;
      delete image;
      image = nullptr;
    };
    if (io) {
      io->SetAttachedTImage(image);
      io->OnProgress = handler;
    } else {
      proc->SetAttachedTImage(image);
      proc->SetAutoUndo(false);
      proc->OnProgress = handler;
    }
    std::string raised;
    TMemoryStream out;
    // An exception escaping a std::thread function calls std::terminate, so it is caught inside
    // and its text is kept for the check.
    std::thread([&] {
      try {
        switch (work) {
          case TWork::Load: io->LoadFromFile(file); break;
          case TWork::Save: io->SaveToFile(file); break;
          case TWork::LoadStream: {
            TQxWideFileStream f(file, fmOpenRead);
            io->LoadPngStream(f);
            break;
          }
          case TWork::SaveStream: io->SavePngStream(out); break;
          case TWork::Gray: proc->ConvertToGray(); break;
          case TWork::Resample: proc->Resample(200, 150, TResampleFilter::rfTriangle); break;
          case TWork::Rotate: proc->Rotate(30, 1, 2, clBlack); break;
        }
      } catch (const std::exception& E) {
        raised = E.what();
      }
    }).join();
    // Without a report the handler never freed anything, so the other checks would prove nothing.
    ASSERT_TRUE(fired) << "no progress was reported";
    EXPECT_EQ(raised, kFreedRaise);
    if (io) {
      EXPECT_TRUE(io->Aborting);
      // A load keeps its reason in ReadError and a save keeps it in WriteError.
      const std::string why = load ? io->Params->ReadError : io->Params->WriteError;
      EXPECT_NE(why.find("freed the picture"), why.find("The picture was freed") == std::string::npos ? std::string::npos : 0) << why;
      EXPECT_EQ(why.find("changed"), std::string::npos) << why;
    }
    if (work == TWork::Save) {
      // A save stopped by the freeing must leave no output file behind.
      EXPECT_FALSE(FileExists(file)) << "a file was written from a freed picture";
    }
    // The components go first; the delete after them frees the control only in a row where the
    // handler never ran.
    io.reset();
    proc.reset();
    delete image;
  }
}

}  // namespace
