// A video file playing in a view: the frames reach the view in order through the frame messages, and the
// player draws its latest frame where the view asks. Videos are written by ffmpeg at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>
#include <dvdnav/dvdnav.h>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/dvd_source.h"
#include "imaging/io/media_frames.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/view.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/forms.h"
#include "tests/wait_until.h"

namespace {

constexpr int kW = 64, kH = 48, kFrames = 10;

std::vector<uint8_t> RowsOf(TQxBitmap& B) {
  std::vector<uint8_t> V;
  for (int32_t Y = 0; Y < B.Height(); ++Y) V.insert(V.end(), B.Scanline(Y), B.Scanline(Y) + B.Width() * 3);
  return V;
}

// A 64x48 clip of kFrames frames and all its frames as raw BGR rows, written into Dir.
void WriteClip(const std::filesystem::path& Dir, std::string& Avi, std::string& Raw) {
  std::filesystem::create_directories(Dir);
  Avi = (Dir / "clip.avi").string();
  Raw = (Dir / "all.raw").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=0.4 -c:v rawvideo "
                         "-pix_fmt bgr24 " + Avi + " && ffmpeg -loglevel error -y -i " + Avi +
                         " -f rawvideo -pix_fmt bgr24 " + Raw).c_str()),
            0);
}

// A shown headless form of W x H filled by a view.
std::unique_ptr<TForm> ShownView(int W, int H, TQuillotView*& View) {
  Headless::Use();
  auto Form = std::make_unique<TForm>(nullptr);
  Form->SetBounds(0, 0, W, H);
  View = new TQuillotView(Form.get());
  View->SetParent(Form.get());
  View->SetBounds(0, 0, W, H);
  Form->Show();
  return Form;
}

// The clip's frames as raw rows (from WriteClip's Raw), and which of them some rows are (-1: none).
struct TClipFrames {
  std::vector<uint8_t> All;
  explicit TClipFrames(const std::string& Raw) {
    std::ifstream F(Raw, std::ios::binary);
    All.assign(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
  }
  int IndexOf(const std::vector<uint8_t>& Rows) const {
    for (int K = 0; K < kFrames; ++K)
      if (std::memcmp(Rows.data(), All.data() + size_t(K) * kW * kH * 3, Rows.size()) == 0) return K;
    return -1;
  }
};

}  // namespace

TEST(ViewVideo, AFilePlaysInTheViewFrameByFrame) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is needed to write the video";
  const auto Dir = std::filesystem::temp_directory_path() / ("qv_video_" + std::to_string(getpid()));
  std::string Avi, Raw;
  WriteClip(Dir, Avi, Raw);
  const TClipFrames Clip(Raw);
  ASSERT_EQ(Clip.All.size(), size_t(kW * kH * 3 * kFrames));
  auto FrameIndex = [&](const std::vector<uint8_t>& Rows) { return Clip.IndexOf(Rows); };

  TQuillotView* View = nullptr;
  auto Form = ShownView(200, 160, View);
  Application->ProcessMessages();

  TQxDirectShow* Player = View->GetIO()->GetDShowParams();
  Player->SourceMediaFile = Avi;
  Player->RenderVideo = true;
  // What plays is captured to a file as well.
  const std::string Captured = (Dir / "captured.avi").string();
  Player->CaptureOutputFile = Captured;
  Player->Connect();
  ASSERT_TRUE(Player->Connected()) << Player->LastError();
  int32_t NW = 0, NH = 0;
  ASSERT_TRUE(Player->GetNativeVideoSize(NW, NH));
  EXPECT_EQ(NW, kW);
  EXPECT_EQ(NH, kH);

  std::vector<int> Shown;
  bool Ended = false;
  View->OnDShowNewFrame = [&](TObject*) {
    TQxBitmap Frame;
    ASSERT_TRUE(Player->GrabFrame(&Frame, false));
    Shown.push_back(FrameIndex(RowsOf(Frame)));
    View->GetLayer(0)->Bitmap->AssignFrom(&Frame);
    View->Update();
  };
  View->OnDShowEvent = [&](TObject*) { Ended = true; };
  // A busy machine shows only the latest of the frames that arrived while the view was busy: the video is
  // played again from its start until the view has been shown enough of its frames. Every play shows
  // its frames in order and ends on the last.
  std::set<int> Distinct;
  const auto Deadline = std::chrono::steady_clock::now() + qvtest::kHangDeadline;
  for (int Play = 0; Distinct.size() < 5u && std::chrono::steady_clock::now() < Deadline; ++Play) {
    SCOPED_TRACE(testing::Message() << "play " << Play);
    if (Play > 0) {
      Player->Stop();
      Player->SetPosition(0);
    }
    Shown.clear();
    Ended = false;
    Player->Run();
    qvtest::WaitUntil([&] { return Ended; }, [] { Application->ProcessMessages(); });
    ASSERT_TRUE(Ended) << "the end of the video was not reported";
    ASSERT_FALSE(Shown.empty());
    for (size_t I = 0; I < Shown.size(); ++I) {
      EXPECT_GE(Shown[I], 0) << "frame " << I << " is none of the video's";
      if (I > 0) {
        // A frame message queued while the view was busy may show the same latest frame again.
        EXPECT_GE(Shown[I], Shown[I - 1]) << "frames out of order";
      }
    }
    EXPECT_EQ(Shown.back(), kFrames - 1);
    if (HasFailure()) break;
    Distinct.insert(Shown.begin(), Shown.end());
  }
  EXPECT_GE(Distinct.size(), 5u) << "the video did not move";
  View->ZoomToFit();
  Application->ProcessMessages();
  ASSERT_TRUE(Headless::SaveWindowPng(Form.get(), "view_video.png"));  // beside the test binary

  // The player draws its latest frame twice as large where it is told.
  TBitmap Target(2 * kW, 2 * kH, TPixelFormat::pf24bit);
  Player->SetVideoPosition(TRect(0, 0, kW, kH), TRect(0, 0, 2 * kW, 2 * kH));
  Player->RepaintVideo(Target.Canvas());
  TQxBitmap Last;
  ASSERT_TRUE(Player->GrabFrame(&Last, false));
  for (int Y : {0, 10, 47}) {
    for (int X : {0, 33, 63}) {
      const uint8_t* S = Last.Scanline(Y) + 3 * X;
      const TColor C = Target.Canvas()->Pixels(2 * X + 1, 2 * Y + 1);
      EXPECT_EQ(C, TColor(S[2] | S[1] << 8 | S[0] << 16)) << X << "," << Y;
    }
  }
  Player->Disconnect();
  // The capture holds every frame of the video, the last one as the view showed it.
  EXPECT_EQ(Player->LastError(), "");
  EXPECT_EQ(Player->CapturedFrames(), kFrames);
  TQxBitmap Back;
  TQuillotIO Reader(&Back);
  ASSERT_EQ(Reader.OpenMediaFile(Captured), kFrames);
  Reader.LoadMediaFrame(kFrames - 1);
  EXPECT_EQ(RowsOf(Back), RowsOf(Last));
  Reader.CloseMediaFile();
  Form.reset();
  std::filesystem::remove_all(Dir);
}

// A frame handler still running when the video's last frames arrive (a slow paint): those frames are not
// queued, yet the view is told of the latest once the handler returns, and before the end of the video.
TEST(ViewVideo, TheLastFrameIsShownWhenItArrivesDuringASlowFrameHandler) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is needed to write the video";
  const auto Dir = std::filesystem::temp_directory_path() / ("qv_video_slow_" + std::to_string(getpid()));
  std::string Avi, Raw;
  WriteClip(Dir, Avi, Raw);
  const TClipFrames Clip(Raw);
  ASSERT_EQ(Clip.All.size(), size_t(kW * kH * 3 * kFrames));
  auto FrameIndex = [&](const std::vector<uint8_t>& Rows) { return Clip.IndexOf(Rows); };
  TQuillotView* View = nullptr;
  auto Form = ShownView(200, 160, View);
  Application->ProcessMessages();
  TQxDirectShow* Player = View->GetIO()->GetDShowParams();
  Player->SourceMediaFile = Avi;
  Player->RenderVideo = true;
  Player->Connect();
  ASSERT_TRUE(Player->Connected()) << Player->LastError();
  std::vector<int> Shown;
  bool Ended = false;
  View->OnDShowNewFrame = [&](TObject*) {
    TQxBitmap Frame;
    ASSERT_TRUE(Player->GrabFrame(&Frame, false));
    Shown.push_back(FrameIndex(RowsOf(Frame)));
    // The first frame's handler lasts until the player has made its last frame the latest.
    if (Shown.size() == 1) {
      ASSERT_TRUE(qvtest::WaitUntil([&] {
        TQxBitmap Latest;
        return Player->GrabFrame(&Latest, false) && FrameIndex(RowsOf(Latest)) == kFrames - 1;
      }));
    }
  };
  View->OnDShowEvent = [&](TObject*) { Ended = true; };
  Player->Run();
  ASSERT_TRUE(qvtest::WaitUntil([&] { return Ended; }, [] { Application->ProcessMessages(); }));
  ASSERT_FALSE(Shown.empty());
  EXPECT_EQ(Shown.back(), kFrames - 1) << "frames shown: " << Shown.size();
  Player->Disconnect();
  Form.reset();
  std::filesystem::remove_all(Dir);
}

// A frame handler that frees the view (closing a preview, say) takes the player with it: nothing of the
// player is touched afterwards, and the form goes on without its view.
TEST(ViewVideo, AFrameHandlerThatFreesTheView) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is needed to write the video";
  const auto Dir = std::filesystem::temp_directory_path() / ("qv_video_free_" + std::to_string(getpid()));
  std::string Avi, Raw;
  WriteClip(Dir, Avi, Raw);
  TQuillotView* View = nullptr;
  auto Form = ShownView(200, 160, View);
  Application->ProcessMessages();
  TQxDirectShow* Player = View->GetIO()->GetDShowParams();
  Player->SourceMediaFile = Avi;
  Player->RenderVideo = true;
  Player->Connect();
  ASSERT_TRUE(Player->Connected()) << Player->LastError();
  bool Freed = false;
  View->OnDShowNewFrame = [&](TObject*) {
    if (Freed) return;
    Freed = true;
    // Nothing of this handler is touched after the delete: it goes with the view.
    TQuillotView* Gone = View;
    View = nullptr;
    delete Gone;
  };
  Player->Run();
  qvtest::WaitUntil([&] { return Freed; }, [] { Application->ProcessMessages(); });
  ASSERT_TRUE(Freed) << "no frame was reported";
  Application->ProcessMessages();
  EXPECT_EQ(Form->ControlCount(), 0);
  Form.reset();
  std::filesystem::remove_all(Dir);
}

// A clip played into a view by an I/O component of its own (not the view's). Attached to another view while
// it plays, the player follows the component to it, and the first view can go. Closing the form while it
// plays frees the view; the player goes on, no longer names the view and posts nothing more to it (posts
// into a freed view are seen under AddressSanitizer, and the window changed while the player reads it under
// ThreadSanitizer).
TEST(ViewVideo, ClosingTheFormWhileAnotherComponentPlaysIntoItsView) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is needed to write the video";
  const auto Dir = std::filesystem::temp_directory_path() / ("qv_video_close_" + std::to_string(getpid()));
  std::filesystem::create_directories(Dir);
  const std::string Avi = (Dir / "long.avi").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25:duration=4 -c:v rawvideo "
                         "-pix_fmt bgr24 " + Avi).c_str()),
            0);
  for (bool Reattached : {false, true}) {
    SCOPED_TRACE(Reattached ? "attached to another view while playing" : "playing in its first view");
    TQuillotView* First = nullptr;
    auto Form = ShownView(200, 160, First);
    auto* Second = new TQuillotView(Form.get());
    Second->SetParent(Form.get());
    Second->SetBounds(0, 0, 100, 80);
    Application->ProcessMessages();
    TQuillotIO IO(static_cast<TComponent*>(nullptr));
    IO.SetAttachedQuillot(First);
    TQxDirectShow* Player = IO.GetDShowParams();
    EXPECT_EQ(Player->NotifyWindow(), First);
    Player->SourceMediaFile = Avi;
    Player->RenderVideo = true;
    Player->Connect();
    ASSERT_TRUE(Player->Connected()) << Player->LastError();
    int FirstFrames = 0, SecondFrames = 0;
    First->OnDShowNewFrame = [&](TObject*) { ++FirstFrames; };
    Second->OnDShowNewFrame = [&](TObject*) { ++SecondFrames; };
    Player->Run();
    const auto Pump = [] { Application->ProcessMessages(); };
    ASSERT_TRUE(qvtest::WaitUntil([&] { return FirstFrames > 0; }, Pump));
    if (Reattached) {
      IO.SetAttachedQuillot(Second);
      ASSERT_EQ(Player->NotifyWindow(), Second);
      delete First;
      ASSERT_TRUE(qvtest::WaitUntil([&] { return SecondFrames > 0; }, Pump));
    }
    Form.reset();
    EXPECT_EQ(Player->NotifyWindow(), nullptr);
    // Five frames further on (or the clip's end), each of which the player would have told the view of.
    const int64_t Further = std::min(Player->Position() + 5 * 400000, Player->Duration() - 400000);
    EXPECT_TRUE(qvtest::WaitUntil([&] { return Player->Position() >= Further; }, Pump));
    Player->Disconnect();
    Application->ProcessMessages();
  }
  std::filesystem::remove_all(Dir);
}

// With no frame handler at all, the view's own paint shows the playing video where its current layer is,
// scaled as the layer is zoomed, and paints only around it.
TEST(ViewVideo, TheViewsPaintShowsTheRenderedVideo) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is needed to write the video";
  const auto Dir = std::filesystem::temp_directory_path() / ("qv_render_" + std::to_string(getpid()));
  std::string Avi, Raw;
  WriteClip(Dir, Avi, Raw);

  TQuillotView* View = nullptr;
  auto Form = ShownView(200, 160, View);
  // The layer is the video's size and black, so every video pixel on screen came from the player.
  View->GetLayer(0)->Bitmap->Allocate(kW, kH, TQxPixelFormat::qx24RGB);
  View->GetLayer(0)->Bitmap->Fill(TColor(0));
  View->SetZoom(200);
  View->Update();
  Application->ProcessMessages();

  TQxDirectShow* Player = View->GetIO()->GetDShowParams();
  Player->SourceMediaFile = Avi;
  Player->RenderVideo = true;
  Player->Connect();
  ASSERT_TRUE(Player->Connected()) << Player->LastError();
  bool Ended = false;
  int Painted = 0;
  View->OnDShowNewFrame = [&](TObject*) {
    View->Invalidate();
    ++Painted;
  };
  View->OnDShowEvent = [&](TObject*) { Ended = true; };
  Player->Run();
  qvtest::WaitUntil([&] { return Ended; }, [] { Application->ProcessMessages(); });
  ASSERT_TRUE(Ended);
  ASSERT_GT(Painted, 0);
  View->Invalidate();
  Application->ProcessMessages();
  View->Invalidate();  // the first paint placed the video; the second draws it there
  Application->ProcessMessages();
  ASSERT_TRUE(Headless::SaveWindowPng(Form.get(), "view_video_rendered.png"));

  const TQxLayerScreenMap M = View->GetLayer(0)->ScreenMap;
  ASSERT_EQ(M.W, 2 * kW);
  ASSERT_EQ(M.H, 2 * kH);
  TQxBitmap Last;
  ASSERT_TRUE(Player->GrabFrame(&Last, false));
  EXPECT_EQ(RowsOf(Last).size(), size_t(kW * kH * 3));
  // The view's client area inside the form's.
  const TPoint O(View->ClientOrigin().X - Form->ClientOrigin().X, View->ClientOrigin().Y - Form->ClientOrigin().Y);
  int Same = 0, Checked = 0;
  for (int Y = 1; Y < kH; Y += 7) {
    for (int X = 1; X < kW; X += 9) {
      const uint8_t* S = Last.Scanline(Y) + 3 * X;
      const TColor Want = TColor(S[2] | S[1] << 8 | S[0] << 16);
      const TColor Got = Headless::PixelAt(Form.get(), O.X + M.X + 2 * X + 1, O.Y + M.Y + 2 * Y + 1) & 0xFFFFFF;
      ++Checked;
      if (Got == Want) ++Same;
    }
  }
  EXPECT_EQ(Same, Checked) << "the window does not show the video's last frame";
  Player->Disconnect();
  Form.reset();
  std::filesystem::remove_all(Dir);
}

namespace {

// The tool a DVD test needs that is missing, or nullptr.
const char* MissingDiscTool() {
  for (const char* Tool : {"ffmpeg", "spumux", "dvdauthor"})
    if (std::system(("command -v " + std::string(Tool) + " >/dev/null").c_str()) != 0) return Tool;
  return nullptr;
}

// A disc in a folder of its own, removed with this object: an 8 s title with a white box low on the left
// for German and one low on the right for English, from 0.2 s to 1.2 s, from 5.6 s to 6.4 s and from 7.0 s
// to 7.6 s. The title selects subtitle stream 1 and shows it; where its first cell ends, at 6.5 s (past
// what is read when the disc is opened), it hides it. Bare holds the picture from row 448 on as ffmpeg
// decodes it, without subtitles.
struct TSubtitleDisc {
  static constexpr int W = 720, BareTop = 448, BareH = 128;
  std::filesystem::path Dir = std::filesystem::temp_directory_path() / ("qv_dvdsub_" + std::to_string(getpid()));
  std::string D = Dir.string(), Path = D + "/disc";
  std::vector<uint8_t> Bare;
  ~TSubtitleDisc() { std::filesystem::remove_all(Dir); }
  bool Make() {
    std::filesystem::create_directories(Dir);
    struct Sub {
      const char* Lang;
      int X;
    };
    const Sub Subs[] = {{"de", 60}, {"en", 420}};
    std::string Make = "cd " + D + " && export VIDEO_FORMAT=PAL && ffmpeg -loglevel error -y -f lavfi -i "
                       "testsrc2=size=720x576:rate=25:duration=8 -target pal-dvd -an t.mpg";
    int Stream = 0;
    for (const Sub& S : Subs) {
      const std::string N = std::to_string(Stream);
      Make += " && ffmpeg -loglevel error -y -f lavfi -i color=c=white:s=240x80,format=rgba -frames:v 1 -vf pad=720:576:" +
              std::to_string(S.X) + ":440:color=black@0 " + S.Lang + ".png && echo '<subpictures><stream>";
      for (const char* Due : {"start=\"00:00:00.20\" end=\"00:00:01.20\"", "start=\"00:00:05.60\" end=\"00:00:06.40\"",
                              "start=\"00:00:07.00\" end=\"00:00:07.60\""})
        Make += std::string("<spu ") + Due + " image=\"" + D + "/" + S.Lang + ".png\"/>";
      Make += "</stream></subpictures>' > " + std::string(S.Lang) +
              ".xml && spumux -s " + N + " " + S.Lang + ".xml < t.mpg > s.mpg 2>/dev/null && mv s.mpg t.mpg";
      ++Stream;
    }
    Make += " && echo '<dvdauthor dest=\"disc\"><vmgm/><titleset><titles><subpicture lang=\"de\"/><subpicture lang=\"en\"/>"
            "<pgc><pre>subtitle=65;</pre><vob file=\"t.mpg\"><cell start=\"0\" end=\"6.5\">subtitle=1;</cell>"
            "<cell start=\"6.5\"/></vob></pgc></titles></titleset></dvdauthor>' > disc.xml && "
            "dvdauthor -x disc.xml 2>/dev/null && ffmpeg -loglevel error -y -i disc/VIDEO_TS/VTS_01_1.VOB -map 0:v "
            "-vf crop=720:128:0:448 -f rawvideo -pix_fmt bgr24 bare.raw";
    if (std::system(Make.c_str()) != 0) return false;
    std::ifstream RawFile(D + "/bare.raw", std::ios::binary);
    Bare.assign(std::istreambuf_iterator<char>(RawFile), std::istreambuf_iterator<char>());
    return Bare.size() >= size_t(W) * BareH * 3 * 200;
  }
  // Ds connected to the disc, its positions counted in frames; false when it does not connect.
  bool Play(TQxDirectShow& Ds) const {
    Ds.DvdPath = Path;
    Ds.Connect();
    EXPECT_TRUE(Ds.Connected()) << Ds.LastError();
    Ds.SetTimeFormat(1);
    return Ds.Connected();
  }
  // The mean difference of B from the bare frame K, and the mean brightness, over the box at X.
  std::pair<double, double> Box(TQxBitmap& B, int K, int X) const {
    double Diff = 0, Light = 0;
    int N = 0;
    for (int Y = 448; Y < 512; Y += 3)
      for (int Px = X + 8; Px < X + 232; Px += 3, ++N)
        for (int C = 0; C < 3; ++C) {
          const uint8_t V = B.ScanlineToRead(Y)[Px * 3 + C];
          Diff += std::abs(int(V) - int(Bare[(size_t(K) * BareH + Y - BareTop) * W * 3 + Px * 3 + C]));
          Light += V;
        }
    return {Diff / (3 * N), Light / (3 * N)};
  }
};

// Frame fitted in a view, saved as Png beside the test binary.
void Shoot(TQxBitmap& Frame, const char* Png) {
  TQuillotView* View = nullptr;
  auto Form = ShownView(400, 330, View);
  View->GetLayer(0)->Bitmap->AssignFrom(&Frame);
  View->Update();
  View->ZoomToFit();
  Application->ProcessMessages();
  EXPECT_TRUE(Headless::SaveWindowPng(Form.get(), Png));
}

}  // namespace

// A DVD's subpictures are drawn over its picture: the subtitles of the stream the disc selects (its
// English one, of two) only while they are due and as the disc stands at the frame (it hides them from
// its second cell on, which the picture read ahead reaches before the frame is shown), and a menu's
// buttons with the highlighted one in its highlight colours. The discs are made by ffmpeg, spumux and dvdauthor; ffmpeg decodes the bare picture
// to compare with, and the view shows the frames for screenshots.
TEST(ViewVideo, DvdSubpicturesAreDrawnOverThePicture) {
  if (const char* Tool = MissingDiscTool()) GTEST_SKIP() << Tool << " is needed to make the disc";
  TSubtitleDisc Disc;
  ASSERT_TRUE(Disc.Make());
  const std::string& D = Disc.D;
  constexpr int W = TSubtitleDisc::W;
  auto Box = [&](TQxBitmap& B, int K, int X) { return Disc.Box(B, K, X); };

  TQxDirectShow Ds;
  ASSERT_TRUE(Disc.Play(Ds));
  TQxBitmap Frame;
  struct Case {
    int K;
    bool Shown;
  };
  for (const Case& C : {Case{2, false}, Case{15, true}, Case{40, false}, Case{88, false}, Case{138, false},
                        Case{150, true}, Case{180, false}}) {
    SCOPED_TRACE(C.K);
    Ds.SetPosition(C.K);
    ASSERT_TRUE(Ds.GrabFrame(&Frame, false));
    ASSERT_EQ(Frame.Width(), W);
    // German is never shown; English while it is due, as the box's own white.
    EXPECT_LT(Box(Frame, C.K, 60).first, 2.0);
    const auto [Diff, Light] = Box(Frame, C.K, 420);
    if (C.Shown) EXPECT_GT(Light, 235.0);
    else EXPECT_LT(Diff, 2.0);
    if (C.K == 15) Shoot(Frame, "view_dvd_subtitle.png");
  }
  Ds.Disconnect();

  // A menu of two buttons, the first highlighted: the buttons' subpicture is drawn, the highlighted one in
  // its highlight colour (red), the other in its own (white).
  std::string Menu = "cd " + D + " && export VIDEO_FORMAT=PAL && ffmpeg -loglevel error -y -f lavfi -i "
                     "color=c=0x204080:s=720x576:rate=25:duration=1 -aspect 4:3 -target pal-dvd -an bg.mpg";
  const char* Buttons = "between(Y\\,200\\,259)*(between(X\\,100\\,299)+between(X\\,400\\,599))";
  for (const auto& [Name, Rgb] : {std::pair<const char*, const char*>{"norm", "255:255:255"}, {"hl", "255:0:0"}, {"sel", "0:255:0"}}) {
    const std::string C(Rgb);
    const size_t A = C.find(':'), B = C.rfind(':');
    Menu += std::string(" && ffmpeg -loglevel error -y -f lavfi -i color=c=black:s=720x576,format=rgba -frames:v 1 -vf \"geq=r='") +
            C.substr(0, A) + "*" + Buttons + "':g='" + C.substr(A + 1, B - A - 1) + "*" + Buttons + "':b='" + C.substr(B + 1) +
            "*" + Buttons + "':a='255*" + Buttons + "'\" " + Name + ".png";
  }
  Menu += " && echo '<subpictures><stream><spu force=\"yes\" start=\"00:00:00.00\" image=\"" + D + "/norm.png\" highlight=\"" + D +
          "/hl.png\" select=\"" + D + "/sel.png\" autooutline=\"infer\" autoorder=\"rows\"/></stream></subpictures>' > menu.xml"
          " && spumux menu.xml < bg.mpg > menu.mpg 2>/dev/null && echo '<dvdauthor dest=\"menudisc\"><vmgm><fpc>jump menu 1;</fpc>"
          "<menus><pgc entry=\"title\"><button>jump title 1;</button><button>jump title 1;</button><vob file=\"menu.mpg\" "
          "pause=\"inf\"/></pgc></menus></vmgm><titleset><titles><pgc><vob file=\"bg.mpg\"/></pgc></titles></titleset>"
          "</dvdauthor>' > menu.xml && dvdauthor -x menu.xml 2>/dev/null";
  ASSERT_EQ(std::system(Menu.c_str()), 0);
  TQxDirectShow Nav;
  Nav.DvdPath = D + "/menudisc";
  Nav.Connect();
  ASSERT_TRUE(Nav.Connected()) << Nav.LastError();
  ASSERT_TRUE(Nav.GrabFrame(&Frame, false));
  auto Mean = [&](int X0, int Y0) {
    double Sum[3] = {};
    for (int Y = Y0; Y < Y0 + 40; ++Y)
      for (int X = X0; X < X0 + 160; ++X)
        for (int C = 0; C < 3; ++C) Sum[C] += Frame.ScanlineToRead(Y)[X * 3 + C];
    return std::array<double, 3>{Sum[2] / 6400, Sum[1] / 6400, Sum[0] / 6400};  // red, green, blue
  };
  const auto Lit = Mean(120, 210), Plain = Mean(420, 210), Back = Mean(300, 400);
  EXPECT_GT(Lit[0], 200.0);
  EXPECT_LT(Lit[1], 60.0);
  EXPECT_LT(Lit[2], 60.0);
  for (double V : Plain) EXPECT_GT(V, 220.0);
  EXPECT_LT(Back[0], 80.0);
  EXPECT_GT(Back[2], 100.0);
  Shoot(Frame, "view_dvd_menu.png");
  Nav.Disconnect();
}

// Seeking back on a disc gives what playing from the start gives: a player that has played on past the
// disc's command that hides the subtitles (the end of the first cell) and then seeks back shows the frames
// a fresh player shows there, subtitle and all (also where the seek lands at a picture after the subtitle's
// own packet, as at frames 15 and 150), and its stretch of the disc plays on as before.
TEST(ViewVideo, DvdSeekingBackGivesWhatPlayingFromTheStartGives) {
  if (const char* Tool = MissingDiscTool()) GTEST_SKIP() << Tool << " is needed to make the disc";
  TSubtitleDisc Disc;
  ASSERT_TRUE(Disc.Make());
  TQxBitmap Frame;
  auto Grab = [&](TQxDirectShow& Ds, int K) {
    Ds.SetPosition(K);
    EXPECT_EQ(Ds.Position(), K);
    EXPECT_TRUE(Ds.GrabFrame(&Frame, false));
    return RowsOf(Frame);
  };
  // A fresh player decodes on from the start, the frames asked for less than 2 s apart.
  TQxDirectShow Fresh;
  ASSERT_TRUE(Disc.Play(Fresh));
  std::map<int, std::vector<uint8_t>> Played;
  for (const int K : {2, 7, 15, 40, 70, 100, 130, 145, 150}) Played[K] = Grab(Fresh, K);
  Fresh.Disconnect();
  const int Back[] = {7, 145, 15, 150, 40, 2};

  TQxDirectShow Ds;
  ASSERT_TRUE(Disc.Play(Ds));
  // Decoded on frame by frame into the second cell: the subtitle due at 7.0 s is hidden there.
  for (const int K : {140, 160, 180}) Grab(Ds, K);
  EXPECT_LT(Disc.Box(Frame, 180, 420).first, 2.0);
  for (size_t I = 0; I < std::size(Back); ++I) {
    SCOPED_TRACE(Back[I]);
    EXPECT_TRUE(Grab(Ds, Back[I]) == Played[Back[I]]) << "not the frame a fresh player shows";
    // English as the box's own white where it is due (from 0.2 s to 1.2 s, from 5.6 s to 6.4 s), the
    // picture as ffmpeg decodes it elsewhere.
    const bool Shown = Back[I] != 40 && Back[I] != 2;
    const auto [Diff, Light] = Disc.Box(Frame, Back[I], 420);
    if (Shown) EXPECT_GT(Light, 235.0);
    else EXPECT_LT(Diff, 2.0);
    EXPECT_LT(Disc.Box(Frame, Back[I], 60).first, 2.0);
    if (Back[I] == 150) Shoot(Frame, "view_dvd_subtitle_seeked_back.png");
  }
  // Played on from there into the second cell, the disc hides the subtitles again.
  for (const int K : {40, 90, 140, 160, 180}) Grab(Ds, K);
  EXPECT_LT(Disc.Box(Frame, 180, 420).first, 2.0);
}

// Where the navigator cannot be copied (none of it, or nothing after the copy made at the start), a disc
// connects and seeks back and forth as it did before seeks could go back to what the disc's commands left:
// each frame asked for is the one ffmpeg decodes there.
TEST(ViewVideo, DvdSeeksWhereTheNavigatorCannotBeCopied) {
  if (const char* Tool = MissingDiscTool()) GTEST_SKIP() << Tool << " is needed to make the disc";
  TSubtitleDisc Disc;
  ASSERT_TRUE(Disc.Make());
  const std::unique_ptr<void, void (*)(void*)> Restore(&Disc, [](void*) { QxSetDvdNavCopy(nullptr); });
  for (const int Copies : {0, 1}) {
    SCOPED_TRACE(Copies);
    int Made = 0;
    QxSetDvdNavCopy([&](dvdnav_t* From) -> dvdnav_t* {
      dvdnav_t* Copy = nullptr;
      return Made++ < Copies && dvdnav_dup(&Copy, From) == DVDNAV_STATUS_OK ? Copy : nullptr;
    });
    TQxDirectShow Ds;
    ASSERT_TRUE(Disc.Play(Ds));
    TQxBitmap Frame;
    for (const int K : {140, 180, 7, 150, 40, 2}) {
      SCOPED_TRACE(K);
      Ds.SetPosition(K);
      EXPECT_EQ(Ds.Position(), K);
      ASSERT_TRUE(Ds.GrabFrame(&Frame, false));
      EXPECT_LT(Disc.Box(Frame, K, 60).first, 2.0);
    }
    Ds.Disconnect();
    EXPECT_GT(Made, Copies);
  }
}
