// Handlers that free or change what a road still holds once they have run: a member that calls another
// member (whose finish report and event run the handlers) and goes on; a load in place whose wait for the
// earlier loads runs their handlers; a video loaded as a file; a picture downloaded from an address. Each
// road stops without touching what went, says it failed, and leaves the rest as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/view/view.h"
#include "tests/imaging/view/gated_load_fixture.h"

namespace {

void PaintRows(TQxBitmap* B, int32_t W, int32_t H) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) B->SetPixel24(x, y, TQxRGB{uint8_t(x * 3), uint8_t(y * 5), uint8_t(x + y)});
}

bool SameBitmap(TQxBitmap* A, TQxBitmap* B) {
  if (A->Width() != B->Width() || A->Height() != B->Height()) return false;
  for (int32_t y = 0; y < A->Height(); ++y)
    if (std::memcmp(A->Scanline(y), B->Scanline(y), size_t(A->Width()) * 3) != 0) return false;
  return true;
}

// ------------------------------------------------------------------ members calling members

// The member asked for, and the one it calls on the way: Resample reads into a bitmap of its own through
// ResampleInto, ImageResize clears a picture of one pixel, CropToOpaque crops through CropToRect.
enum class TMember { Resample, ImageResize, CropToOpaque };
// Where the handler frees: at the inner member's finish report, or in its finish event.
enum class TWhen { Report100, FinishEvent };
// What goes: the view with its own component working; or, with a component of its own attached to the view,
// the view, that component, or both; or only the layer whose picture the view's own component works on.
enum class TGoes { ViewOfOwn, View, Component, Both, Layer };

struct TMemberRow {
  std::string Name;
  TMember Member;
  TWhen When;
  TGoes Goes;
};

std::vector<TMemberRow> MemberRows() {
  std::vector<TMemberRow> rows;
  for (const auto& [mn, m] : std::vector<std::pair<std::string, TMember>>{
           {"Resample", TMember::Resample}, {"ImageResize", TMember::ImageResize}, {"CropToOpaque", TMember::CropToOpaque}})
    for (const auto& [wn, w] : std::vector<std::pair<std::string, TWhen>>{{"Report100", TWhen::Report100},
                                                                           {"FinishEvent", TWhen::FinishEvent}})
      for (const auto& [gn, g] : std::vector<std::pair<std::string, TGoes>>{{"ViewOfOwn", TGoes::ViewOfOwn},
                                                                             {"View", TGoes::View},
                                                                             {"Component", TGoes::Component},
                                                                             {"Both", TGoes::Both},
                                                                             {"Layer", TGoes::Layer}})
        rows.push_back({mn + "_" + wn + "_Frees" + gn, m, w, g});
  return rows;
}

class ProgressFreesOwnerInnerMember : public testing::TestWithParam<TMemberRow> {};

}  // namespace

// Each row run apart, so that a sanitizer names the row it stops in.
TEST_P(ProgressFreesOwnerInnerMember, TheOuterMemberStopsThere) {
  const TMemberRow& row = GetParam();
  auto* V = new TQuillotView(nullptr);
  if (row.Goes == TGoes::Layer) {
    V->GetLayer(0)->Bitmap->Allocate(8, 8, TQxPixelFormat::qx24RGB);
    V->GetLayer(0)->Bitmap->Fill(clBlue);
    V->SetCurrentLayer(V->AddLayer());
  }
  TQxBitmap* picture = V->CurrentBitmap();
  if (row.Member == TMember::ImageResize) {
    PaintRows(picture, 1, 1);
  } else {
    PaintRows(picture, 64, 48);
  }
  if (row.Member == TMember::CropToOpaque) {
    // Opaque only inside, so that there is something to crop.
    TQxBitmap* a = picture->GetAlphaChannel();
    a->Fill(0);
    for (int32_t y = 10; y < 30; ++y) std::memset(a->Scanline(y) + 8, 255, 20);
    a->Opaque = false;
  }
  TQxBitmap original;
  original.AssignFrom(picture);
  TQuillotProc* separate =
      row.Goes == TGoes::ViewOfOwn || row.Goes == TGoes::Layer ? nullptr : new TQuillotProc(nullptr);
  if (separate) separate->SetAttachedQuillot(V);
  TQuillotProc* p = separate ? separate : V->GetProc();
  p->SetAutoUndo(true);

  bool fired = false;
  auto fire = [&, V, separate] {
    if (fired) return;
    fired = true;
    if (row.Goes == TGoes::Layer) {
      V->RemoveLayer(1);
      return;
    }
    if (row.Goes == TGoes::Component || row.Goes == TGoes::Both) delete separate;
    if (row.Goes != TGoes::Component) delete V;
  };
  if (row.When == TWhen::Report100)
    p->OnProgress = [fire, F = &fired](TObject*, int32_t Per) mutable {
      if (Per == 100 && !*F) fire();
    };
  else
    p->OnFinishWork = [fire](TObject*) mutable { fire(); };

  bool freedRaised = false;
  try {
    switch (row.Member) {
      case TMember::Resample: p->Resample(40, 30, TResampleFilter::rfTriangle); break;
      case TMember::ImageResize: p->ImageResize(50, 40, 0, 0, 255); break;
      case TMember::CropToOpaque: p->CropToOpaque(); break;
    }
  } catch (const EQxWorkFreed&) {
    freedRaised = true;
  }
  ASSERT_TRUE(fired) << "the inner member's handlers did not run";
  EXPECT_TRUE(freedRaised) << "the member went on after its handlers freed what it works on";
  if (row.Goes == TGoes::View) {
    // The component stays as it was set, ready for other work.
    EXPECT_TRUE(separate->AutoUndo());
    separate->OnProgress = nullptr;
    separate->OnFinishWork = nullptr;
    delete separate;
  }
  if (row.Goes == TGoes::Layer) {
    // The layer under it stays as it was.
    ASSERT_EQ(V->LayerCount(), 1);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 8);
    EXPECT_EQ(V->GetLayer(0)->Bitmap->GetPixel24(3, 3).b, 255);
    delete V;
  }
  if (row.Goes == TGoes::Component) {
    // A resample cut short writes nothing: the view keeps its whole picture.
    if (row.Member == TMember::Resample) {
      EXPECT_TRUE(SameBitmap(V->GetLayer(0)->Bitmap, &original));
    }
    delete V;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgressFreesOwnerInnerMember, testing::ValuesIn(MemberRows()),
                         [](const testing::TestParamInfo<TMemberRow>& Info) { return Info.param.Name; });

namespace {

// ------------------------------------------------------------------ loads in place waiting

// A registered format of the caller's own, read through the registry's road.
constexpr TQxFileFormatId kWaitPlug = 9283;
void ReadWaitPlug(TStream&, TQxBitmap& Bitmap, TIOParamsVals& Params, TQxProgressInfo&, bool ParamsOnly) {
  Params.Width = 12;
  Params.Height = 9;
  if (ParamsOnly) return;
  Bitmap.Allocate(12, 9, TQxPixelFormat::qx24RGB);
  Bitmap.Fill(clBlue);
}
void RegisterWaitPlug() {
  auto e = std::make_unique<TQxFileFormatInfo>();
  e->FormatId = kWaitPlug;
  e->DisplayName = "Wait plug-in";
  e->ExtensionList = "QWPL";
  e->ReadRoutine = ReadWaitPlug;
  QxRegisterFileFormat(std::move(e));
}

// What is asked of a second component attached to the view while the view's own loads a picture
// asynchronously: the load in place waits for that one, whose finish handler does something to it.
enum class TAsk { MediaFrame, AviFrame, AviFile, PlugInFile, PlugInStream };
enum class TDoes { ClosesTheVideo, OpensAShorterVideo, FreesTheComponent, UnregistersTheFormat, FreesTheView };

struct TWaitRow {
  std::string Name;
  TAsk Ask;
  TDoes Does;
};

std::vector<TWaitRow> WaitRows() {
  return {
      {"MediaFrame_ClosesTheVideo", TAsk::MediaFrame, TDoes::ClosesTheVideo},
      {"MediaFrame_OpensAShorterVideo", TAsk::MediaFrame, TDoes::OpensAShorterVideo},
      {"MediaFrame_FreesTheComponent", TAsk::MediaFrame, TDoes::FreesTheComponent},
      {"AviFrame_ClosesTheVideo", TAsk::AviFrame, TDoes::ClosesTheVideo},
      {"AviFrame_OpensAShorterVideo", TAsk::AviFrame, TDoes::OpensAShorterVideo},
      {"AviFrame_FreesTheComponent", TAsk::AviFrame, TDoes::FreesTheComponent},
      {"AviFile_FreesTheView", TAsk::AviFile, TDoes::FreesTheView},
      {"AviFile_FreesTheComponent", TAsk::AviFile, TDoes::FreesTheComponent},
      {"PlugInFile_UnregistersTheFormat", TAsk::PlugInFile, TDoes::UnregistersTheFormat},
      {"PlugInStream_UnregistersTheFormat", TAsk::PlugInStream, TDoes::UnregistersTheFormat},
  };
}

bool MakeVideo(const std::string& Name, const char* Duration) {
  return std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=green:size=40x30:rate=25:duration=" +
                      std::string(Duration) + " -c:v rawvideo -pix_fmt bgr24 '" + Name + "' >/dev/null 2>&1")
                         .c_str()) == 0;
}

class ProgressFreesOwnerInPlaceWait : public GatedLoadTest, public testing::WithParamInterface<TWaitRow> {};

}  // namespace

TEST_P(ProgressFreesOwnerInPlaceWait, TheLoadLooksAgainAfterTheWait) {
  const TWaitRow& row = GetParam();
  GGoOn = true;
  const std::string first = WriteGated(dir / "p.qgt", 64, 48);
  const std::string video = dir / "v.avi", shorter = dir / "s.avi", plug = dir / "p.qwpl";
  const bool videoRow = row.Ask == TAsk::MediaFrame || row.Ask == TAsk::AviFrame || row.Ask == TAsk::AviFile;
  if (videoRow && (!MakeVideo(video, "0.2") || !MakeVideo(shorter, "0.04"))) GTEST_SKIP() << "ffmpeg is needed";
  qvio::WriteFile(plug, std::vector<uint8_t>{'p', 'l', 'u', 'g'});
  RegisterWaitPlug();
  struct TUnregister {
    ~TUnregister() { QxUnregisterAddedFileFormat(kWaitPlug); }
  } unregister;

  TQuillotView* m = ShownView(*form, false, clRed);
  TQuillotIO& own = *m->GetIO();
  auto* c = new TQuillotIO(static_cast<TComponent*>(nullptr));
  c->SetAttachedQuillot(m);
  c->AsyncMode = false;
  own.AsyncMode = true;
  if (row.Ask == TAsk::MediaFrame) {
    ASSERT_EQ(c->OpenMediaFile(video), 5);
  }
  if (row.Ask == TAsk::AviFrame) {
    ASSERT_EQ(c->OpenAviFile(video), 5);
  }
  std::vector<bool> finishedFailed;
  c->OnFinishWork = [&finishedFailed, c](TObject*) { finishedFailed.push_back(c->Aborting); };
  const std::string nameBefore = c->Params->FileName;

  bool ran = false, viewGone = false, componentGone = false;
  m->SetOnFinishWork([&](TObject*) {
    if (ran) return;
    ran = true;
    switch (row.Does) {
      case TDoes::ClosesTheVideo:
        if (row.Ask == TAsk::MediaFrame) c->CloseMediaFile();
        else c->CloseAviFile();
        break;
      case TDoes::OpensAShorterVideo:
        if (row.Ask == TAsk::MediaFrame) c->OpenMediaFile(shorter);
        else c->OpenAviFile(shorter);
        break;
      case TDoes::FreesTheComponent:
        delete c;
        componentGone = true;
        break;
      case TDoes::UnregistersTheFormat: QxUnregisterAddedFileFormat(kWaitPlug); break;
      case TDoes::FreesTheView:
        viewGone = true;
        delete m;
        break;
    }
  });
  own.LoadFromFileAs(first, kGated);
  TFileStream stream(plug, fmOpenRead);
  switch (row.Ask) {
    case TAsk::MediaFrame: c->LoadMediaFrame(3); break;
    case TAsk::AviFrame: c->LoadAviFrame(3); break;
    case TAsk::AviFile: c->LoadFromFile(video); break;
    case TAsk::PlugInFile: c->LoadFromFile(plug); break;
    case TAsk::PlugInStream: c->LoadFromStreamAs(stream, kWaitPlug); break;
  }
  ASSERT_TRUE(ran) << "the wait ran no handler";
  if (!componentGone) {
    EXPECT_TRUE(c->Aborting) << "the load went on with what the handler changed";
    EXPECT_FALSE(c->Params->ReadError.empty()) << "the failure gave no reason";
    for (bool failed : finishedFailed) EXPECT_TRUE(failed) << "a finish event reported success";
    // The component still names what it named: nothing of the refused file was shown.
    if (row.Ask == TAsk::AviFile) {
      EXPECT_EQ(c->Params->FileName, nameBefore);
    }
  }
  if (!viewGone) {
    own.WaitThreads(false);
    Application->ProcessMessages();
    // The view shows the load it waited for, not a frame of another video or of none.
    EXPECT_TRUE(Holds(m->CurrentBitmap(), 64, 48, kNewColour));
    m->SetOnFinishWork(nullptr);
  }
  if (!componentGone) delete c;
  if (!viewGone) delete m;
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgressFreesOwnerInPlaceWait, testing::ValuesIn(WaitRows()),
                         [](const testing::TestParamInfo<TWaitRow>& Info) { return Info.param.Name; });

// A video loaded as a file ends with the frame's finish report and event; a handler there may free the
// component the file road would name the file in.
TEST(ProgressFreesOwnerVideoFile, AFinishHandlerFreesTheComponent) {
  qvio::ScopedTempDir dir;
  const std::string video = dir / "v.avi";
  if (!MakeVideo(video, "0.2")) GTEST_SKIP() << "ffmpeg is needed";
  for (const bool atReport : {true, false}) {
    SCOPED_TRACE(atReport ? "finish report" : "finish event");
    TQxBitmap B;
    auto* io = new TQuillotIO(&B);
    bool fired = false;
    auto fire = [&fired, io] {
      if (fired) return;
      fired = true;
      delete io;
    };
    if (atReport)
      io->OnProgress = [fire](TObject*, int32_t Per) mutable {
        if (Per == 100) fire();
      };
    else
      io->OnFinishWork = [fire](TObject*) mutable { fire(); };
    io->LoadFromFile(video);
    ASSERT_TRUE(fired);
    // The frame was loaded before the handler ran.
    EXPECT_EQ(B.Width(), 40);
  }
}

namespace {

// ------------------------------------------------------------------ a picture from an address

const char* kPictureServer = R"PY(
import http.server, os, sys
root = sys.argv[1]
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        with open(os.path.join(root, self.path.lstrip('/')), 'rb') as f: b = f.read()
        self.send_response(200); self.send_header('Content-Type', 'image/png')
        self.send_header('Content-Length', str(len(b))); self.end_headers(); self.wfile.write(b)
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";

// How the download's handler acts at its first report: frees the view, the component, or both; or raises an
// error of its own.
enum class TUrlDoes { FreesView, FreesComponent, FreesBoth, Raises };

struct TUrlRow {
  std::string Name;
  TUrlDoes Does;
};

class ProgressFreesOwnerUrl : public testing::TestWithParam<TUrlRow> {
 protected:
  void SetUp() override {
    if (!qvio::HaveTool("python3")) GTEST_SKIP() << "python3 is needed for the local server";
    qvio::WriteText(dir / "server.py", kPictureServer);
    TQxBitmap B;
    PaintRows(&B, 300, 200);
    TQuillotIO writer(&B);
    writer.SaveToFile(dir / "p.png");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execlp("python3", "python3", (dir / "server.py").c_str(), dir.Path.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string port;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') port += ch;
    close(out[0]);
    ASSERT_FALSE(port.empty()) << "the local server did not start";
    url = "http://127.0.0.1:" + port + "/p.png";
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  qvio::ScopedTempDir dir;
  std::string url;
  pid_t pid = -1;
};

}  // namespace

TEST_P(ProgressFreesOwnerUrl, TheDownloadStopsAndSaysWhy) {
  const TUrlDoes does = GetParam().Does;
  auto* V = new TQuillotView(nullptr);
  PaintRows(V->GetLayer(0)->Bitmap, 20, 20);
  auto* io = new TQuillotIO(static_cast<TComponent*>(nullptr));
  io->SetAttachedQuillot(V);
  io->AsyncMode = false;
  std::vector<bool> finishedFailed;
  io->OnFinishWork = [&finishedFailed, io](TObject*) { finishedFailed.push_back(io->Aborting); };
  bool fired = false;
  io->OnProgress = [&fired, does, io, V](TObject*, int32_t) {
    if (fired) return;
    fired = true;
    switch (does) {
      case TUrlDoes::FreesView: delete V; break;
      case TUrlDoes::FreesComponent: delete io; break;
      case TUrlDoes::FreesBoth:
        delete io;
        delete V;
        break;
      case TUrlDoes::Raises: throw std::runtime_error("the handler's own error");
    }
  };
  bool freedRaised = false, ownRaised = false;
  try {
    io->LoadFromFile(url);
  } catch (const EQxWorkFreed&) {
    freedRaised = true;
  } catch (const std::runtime_error& e) {
    ownRaised = std::string(e.what()) == "the handler's own error";
  }
  ASSERT_TRUE(fired) << "the download reported no progress";
  if (does == TUrlDoes::Raises) {
    EXPECT_TRUE(ownRaised) << "the handler's error did not reach the caller";
  } else {
    EXPECT_TRUE(freedRaised) << "the load went on as if nothing happened";
  }
  const bool componentLeft = does == TUrlDoes::FreesView || does == TUrlDoes::Raises;
  if (componentLeft) {
    EXPECT_TRUE(io->Aborting);
    // The reason a file's load gives when its view went.
    if (does == TUrlDoes::FreesView) {
      EXPECT_EQ(io->Params->ReadError, "The view was freed while the file was being read");
    }
    for (bool failed : finishedFailed) EXPECT_TRUE(failed) << "a finish event reported success";
    io->OnProgress = nullptr;
    delete io;
  }
  if (does == TUrlDoes::FreesComponent || does == TUrlDoes::Raises) {
    // Nothing arrived whole: the view keeps its picture.
    EXPECT_EQ(V->GetLayer(0)->Bitmap->Width(), 20);
    delete V;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgressFreesOwnerUrl,
                         testing::Values(TUrlRow{"FreesView", TUrlDoes::FreesView},
                                         TUrlRow{"FreesComponent", TUrlDoes::FreesComponent},
                                         TUrlRow{"FreesBoth", TUrlDoes::FreesBoth},
                                         TUrlRow{"Raises", TUrlDoes::Raises}),
                         [](const testing::TestParamInfo<TUrlRow>& Info) { return Info.param.Name; });
