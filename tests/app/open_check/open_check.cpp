// The main window in a real window opens a 6000 x 4000 JPEG, then a 6000 x 4000 PNG over it. Every frame
// the window is handed meanwhile is kept; each frame the view composes is checked to show either no
// picture, the picture opened before, or the finished reflection of the new one (the picture on top, the
// mirror under it, faded to nothing at its far end), never one halfway built. While a picture loads the
// status bar must show how far the reading is, and the whole bar of every frame must match a bar drawn
// apart with plain panes: the path shortened to the pane (the file's name whole, the folder cut in its
// middle), worked out by the check itself, and a figure or none beside it. The frames are saved as PNGs
// for people to look at, and the time from the open call to the finished frame on the screen is printed
// beside decoding the file alone (for information: speed is measured by the benchmarks).
// Usage: open_check OUTPUT_DIR. Exit codes: 0 pass, 1 a wrong frame or no progress shown, 2 no display.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "controls/kv_status.h"
#include "app/memory_policy.h"
#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"
#include "tests/app/shown_pictures.h"
#include "platform/base/clock.h"
#include "platform/ui/backend.h"
#include "platform/ui/forms.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::time_point A, Clock::time_point B) { return std::chrono::duration<double, std::milli>(B - A).count(); }

// Passes everything to the real back end and keeps a copy of each frame the window is handed, in room
// taken before the frames come (so that keeping them costs the program under test no fresh memory).
class TRecordingBackend : public TUiBackend {
 public:
  explicit TRecordingBackend(std::unique_ptr<TUiBackend> Real) : FReal(std::move(Real)) {}
  struct Frame {
    Clock::time_point At;
    int32_t Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
  };
  std::vector<Frame> Frames;  // Frames[0, Count) hold the frames kept since the last Start
  size_t Count = 0;
  bool Recording = false;

  void Start(int32_t Width, int32_t Height, size_t Room) {
    if (Frames.size() < Room) Frames.resize(Room);
    for (Frame& F : Frames) F.Pixels.assign(size_t(Width) * size_t(Height), 0);
    Count = 0;
    Recording = true;
  }
  std::string Name() const override { return FReal->Name(); }
  uintptr_t CreateWindow(TCustomForm* Form, const TRect& R, bool Popup, bool Resizable) override {
    return FReal->CreateWindow(Form, R, Popup, Resizable);
  }
  void DestroyWindow(uintptr_t W) override { FReal->DestroyWindow(W); }
  void ShowWindow(uintptr_t W, bool Show) override { FReal->ShowWindow(W, Show); }
  void SetWindowBounds(uintptr_t W, const TRect& R) override { FReal->SetWindowBounds(W, R); }
  void SetWindowTitle(uintptr_t W, const std::string& T) override { FReal->SetWindowTitle(W, T); }
  void SetMinimumSize(uintptr_t W, int32_t X, int32_t Y) override { FReal->SetMinimumSize(W, X, Y); }
  void RaiseWindow(uintptr_t W) override { FReal->RaiseWindow(W); }
  void Present(uintptr_t W, const TBitmap& BB, const TRect& Dirty) override {
    FReal->Present(W, BB, Dirty);
    if (!Recording || Count >= Frames.size() || BB.PixelFormat() != TPixelFormat::pf32bit) return;
    Frame& F = Frames[Count];
    if (F.Pixels.size() < size_t(BB.Width()) * size_t(BB.Height())) return;
    F.At = Clock::now();
    F.Width = BB.Width();
    F.Height = BB.Height();
    for (int32_t y = 0; y < BB.Height(); ++y)
      std::memcpy(F.Pixels.data() + size_t(y) * size_t(BB.Width()), BB.ScanLine(y), size_t(BB.Width()) * 4);
    ++Count;
  }
  bool NextEvent(TUiEvent& E, int32_t T) override { return FReal->NextEvent(E, T); }
  void Wake() override { FReal->Wake(); }
  void SetCursor(TCursor S, const HCURSOR& C) override { FReal->SetCursor(S, C); }
  void CaptureMouse(bool On) override { FReal->CaptureMouse(On); }
  TRect ScreenRect() const override { return FReal->ScreenRect(); }
  bool ReadWindowPixels(uintptr_t W, TBitmap& Out) override { return FReal->ReadWindowPixels(W, Out); }

 private:
  std::unique_ptr<TUiBackend> FReal;
};

struct Rgb {
  int r, g, b;
};

Rgb At(TQxBitmap* B, int32_t X, int32_t Y) {
  const uint8_t* p = B->Scanline(Y) + X * 3;
  return {p[2], p[1], p[0]};
}

std::vector<Rgb> GBoard;  // the chessboard's colours, read from the view's margin
bool Near(Rgb a, Rgb b, int Tol) { return std::abs(a.r - b.r) <= Tol && std::abs(a.g - b.g) <= Tol && std::abs(a.b - b.b) <= Tol; }
bool Chessboard(Rgb c, int Tol = 0) {
  for (Rgb b : GBoard)
    if (Near(b, c, Tol)) return true;
  return false;
}

// A photo-like picture with fine detail (so that decoding has real work), colourful everywhere (never near
// the chessboard's grays); Tint sets the two files apart.
std::string WritePicture(const fs::path& Dir, const char* Ext, int Tint) {
  const std::string Name = (Dir / (std::string("picture_6000x4000.") + Ext)).string();
  TQuillot Q(nullptr);
  TQxBitmap* B = Q.CurrentBitmap();
  B->Allocate(6000, 4000, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < 4000; ++y) {
    uint8_t* R = B->Scanline(y);
    uint32_t n = uint32_t(y) * 2654435761u;
    for (int32_t x = 0; x < 6000; ++x) {
      n = n * 1664525u + 1013904223u;
      const int32_t Noise = int32_t(n >> 28);
      R[x * 3] = uint8_t(30 + Tint + (x / 200) % 20 + Noise);
      R[x * 3 + 1] = uint8_t(20 + (y / 25) % 60 + Noise);
      R[x * 3 + 2] = uint8_t(200 - (x + y) / 80 % 60 + Noise);
    }
  }
  Q.UpdateView();
  Q.GetIO()->Params->JpegQuality = 90;
  Q.GetIO()->SaveToFile(Name);
  return Name;
}

void SavePng(const TRecordingBackend::Frame& Shown, const std::string& Name) {
  SaveShownPicture(
      Shown.Width, Shown.Height, [&](int32_t y) { return Shown.Pixels.data() + size_t(y) * size_t(Shown.Width); },
      Name);
}

// A part of the client area (R, client coordinates) in a frame, to tell whether it changed; the back
// buffer holds the menu bar above the client area.
std::vector<uint32_t> PartPixels(const TRecordingBackend::Frame& Frame, int32_t ClientHeight, TRect R) {
  OffsetRect(R, 0, Frame.Height - ClientHeight);
  std::vector<uint32_t> Out;
  for (int32_t y = std::max(0, R.Top); y < std::min(Frame.Height, R.Bottom); ++y)
    for (int32_t x = std::max(0, R.Left); x < std::min(Frame.Width, R.Right); ++x)
      Out.push_back(Frame.Pixels[size_t(y) * size_t(Frame.Width) + size_t(x)] & 0xFFFFFFu);
  return Out;
}

// Saves the part R of a frame (client coordinates) as a PNG.
void SavePart(const TRecordingBackend::Frame& Shown, int32_t ClientHeight, TRect R, const std::string& Name) {
  OffsetRect(R, 0, Shown.Height - ClientHeight);
  SaveShownPicture(
      R.Width(), R.Height(),
      [&](int32_t y) { return Shown.Pixels.data() + size_t(R.Top + y) * size_t(Shown.Width) + size_t(R.Left); }, Name);
}

// The pixels of R (client coordinates) in a window picture Width x Height whose client area is
// ClientHeight high at its bottom; Row(y) gives the picture's row y.
template <class RowFn>
std::vector<uint32_t> BarPixels(int32_t Width, int32_t Height, RowFn Row, int32_t ClientHeight, TRect R) {
  OffsetRect(R, 0, Height - ClientHeight);
  std::vector<uint32_t> Out;
  for (int32_t y = std::max(0, R.Top); y < std::min(Height, R.Bottom); ++y)
    for (int32_t x = std::max(0, R.Left); x < std::min(Width, R.Right); ++x)
      Out.push_back(static_cast<const uint32_t*>(Row(y))[x] & 0xFFFFFFu);
  return Out;
}

// What a pane Room pixels wide must show of Path: the path whole when it fits, else the file's name
// whole after the folder cut in its middle, both ends of the folder kept evenly, as much as fits.
// Worked out here on its own, from the widths of whole texts, so that the bar is checked against it.
// The folder is cut between characters, never inside one: a user's folder may be named "zoë", its accent
// a mark of its own after the e, or hold an emoji of several code points or a flag.
std::string ExpectedPathText(const std::string& Path, int32_t Room,
                             const std::function<int32_t(const std::string&)>& Width) {
  if (Width(Path) <= Room) return Path;
  const size_t Slash = Path.rfind('/');
  const std::string Folder = Path.substr(0, Slash), Name = Path.substr(Slash);
  // The folder's code points with their byte offsets (UTF-8 continuation bytes are 10xxxxxx).
  std::vector<std::pair<size_t, uint32_t>> Points;
  for (size_t i = 0; i < Folder.size(); ++i) {
    const auto b = static_cast<unsigned char>(Folder[i]);
    if ((b & 0xC0) == 0x80 && !Points.empty()) {
      Points.back().second = (Points.back().second << 6) | (b & 0x3F);
      continue;
    }
    Points.push_back({i, b >= 0xF0 ? b & 0x07u : b >= 0xE0 ? b & 0x0Fu : b >= 0xC0 ? b & 0x1Fu : b});
  }
  // A character starts at each code point but one that extends the one before: a combining mark, a
  // joiner or what follows it, a variation selector, a skin tone, a flag's second letter.
  auto InRange = [](uint32_t c, uint32_t Lo, uint32_t Hi) { return c >= Lo && c <= Hi; };
  std::vector<size_t> Starts;
  size_t FlagLetters = 0;  // flag letters in a row so far, each starting a character or ending a pair
  for (size_t k = 0; k < Points.size(); ++k) {
    const uint32_t c = Points[k].second, p = k ? Points[k - 1].second : 0;
    bool Extends = InRange(c, 0x300, 0x36F) || InRange(c, 0x1AB0, 0x1AFF) || InRange(c, 0x1DC0, 0x1DFF) ||
                   InRange(c, 0x20D0, 0x20FF) || InRange(c, 0xFE20, 0xFE2F) || c == 0x200D || p == 0x200D ||
                   c == 0xFE0E || c == 0xFE0F || InRange(c, 0x1F3FB, 0x1F3FF);
    if (InRange(c, 0x1F1E6, 0x1F1FF) && !Extends) {
      Extends = FlagLetters % 2 == 1;
      ++FlagLetters;
    } else {
      FlagLetters = 0;
    }
    if (k == 0 || !Extends) Starts.push_back(Points[k].first);
  }
  const size_t Chars = Starts.size();
  if (Chars == 0) return Path;
  auto From = [&](size_t Char) { return Char < Chars ? Starts[Char] : Folder.size(); };
  for (size_t Keep = Chars - 1;; --Keep) {
    const size_t Head = Keep / 2, Tail = Keep - Head;
    const std::string T = Folder.substr(0, From(Head)) + "\xE2\x80\xA6" + Folder.substr(From(Chars - Tail)) + Name;
    if (Width(T) <= Room || Keep == 0) return T;
  }
}

// A status bar built apart from the program, with plain panes laid out as the main window's, to draw
// what the main window's bar must look like for given texts.
struct TReferenceBar {
  TForm* Form = nullptr;
  TKvStatusBar* Bar = nullptr;
  TKvStatusPane* Name = nullptr;
  TKvStatusPane* Work = nullptr;

  explicit TReferenceBar(TCustomForm* Like, int32_t BarHeight, int32_t WorkWidth) {
    Form = new TForm(nullptr);
    Form->SetColor(Like->Color());
    Form->Font()->Assign(*Like->Font());
    Form->SetBounds(0, 0, Like->Width(), BarHeight + 40);
    Form->SetClientWidth(Like->ClientWidth());
    Bar = new TKvStatusBar(Form);
    Bar->SetBounds(0, 40, Like->ClientWidth(), BarHeight);
    Bar->SetParent(Form);
    Bar->SetAlign(alBottom);
    Work = new TKvStatusPane(Form);
    Work->SetBounds(Like->ClientWidth() - WorkWidth, 0, WorkWidth, BarHeight - 4);
    Work->SetParent(Bar);
    Work->SetAlign(alRight);
    Name = new TKvStatusPane(Form);
    Name->SetBounds(0, 0, 400, BarHeight - 4);
    Name->SetParent(Bar);
    Name->SetAlign(alClient);
    Form->Show();
    Application->ProcessMessages();
  }
  ~TReferenceBar() { delete Form; }
  // The bar's pixels showing Text in the name's pane and Figure in the progress pane.
  std::vector<uint32_t> Draw(const std::string& Text, const std::string& Figure) {
    Name->SetCaption(Text);
    Work->SetCaption(Figure);
    Bar->Invalidate();
    Form->PaintNow();
    const TBitmap& B = *Form->BackBuffer();
    return BarPixels(B.Width(), B.Height(), [&](int32_t y) { return B.ScanLine(y); }, Form->ClientHeight(),
                     Bar->BoundsRect());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const fs::path Out = argv[1];
  fs::remove_all(Out);
  fs::create_directories(Out);
  KeepFreedBlocksForReuse();  // as the program does
  QxRegisterFurtherCodecs();
  std::unique_ptr<TRecordingBackend> Owned;
  {
    std::string Err;
    auto Real = CreateSdlBackend(Err);
    if (!Real) {
      std::printf("no window: %s\n", Err.c_str());
      return 2;
    }
    Owned = std::make_unique<TRecordingBackend>(std::move(Real));
  }
  TRecordingBackend* Rec = Owned.get();
  Application->SetBackend(std::move(Owned));

  // The pictures lie in a deep folder, as a user's may: its name must not push the progress out of the
  // window, whatever the path of the build tree.
  fs::path Deep = Out;
  // Letters beyond ASCII at both ends of the folder: the shortened path must not cut inside one.
  for (int i = 0; i < 5; ++i)
    Deep /= "pictures_of_zo\xC3\xAB_and_zoe\xCC\x88_in_a_folder_with_a_long_name_\xC3\xB6" + std::to_string(i);
  fs::create_directories(Deep);
  const std::string Files[2] = {WritePicture(Deep, "jpg", 0), WritePicture(Deep, "png", 50)};
  auto* F = Application->CreateForm<TFrmQuorvel>();
  const fs::path Scratch = fs::temp_directory_path() / ("qv_open_" + std::to_string(::getpid()));
  fs::create_directories(Scratch);
  AppDir = Scratch.string() + "/";
  F->Show();
  Application->ProcessMessages();
  F->TrackBarSize->SetPosition(0);  // the mirror as large as the picture, whatever Options.ini says

  TQuillot* V = F->QuillotDis;
  // The chessboard's colours, from the empty view.
  V->PaintView();
  for (int32_t y = 2; y < 40; ++y)
    for (int32_t x = 2; x < 40; ++x) {
      Rgb c = At(V->BackBuffer(), x, y);
      if (!Chessboard(c)) GBoard.push_back(c);
    }
  if (GBoard.empty() || GBoard.size() > 4) {
    std::printf("the empty view does not show a chessboard (%zu colours)\n", GBoard.size());
    return 1;
  }
  // The whole status bar, and the pane of the progress in it.
  const TRect Bar = F->KvStatusBar1->BoundsRect();
  TRect Work = F->KvStatusPane2->BoundsRect();
  OffsetRect(Work, Bar.Left, Bar.Top);
  // "100%" fits in the pane left of the size grip, and the pane lies right of the name's.
  const int32_t TextRight = Work.Left + F->KvStatusPane2->BorderWidth() + F->KvStatusPane2->CaptionOffset() + 2 +
                            F->KvStatusPane2->Canvas()->TextWidth("100%");
  if (Bar.Right > F->ClientWidth() || TextRight > Bar.Right - 13 ||
      Work.Left < Bar.Left + F->KvStatusPane1->BoundsRect().Right) {
    std::printf("the progress pane does not lie in the window, right of the name\n");
    return 1;
  }

  // No picture at all, or a finished reflection: picture over the top half, the mirror under it, and
  // its far end (at 100 % size, the fade reaches 0 at the last row) nearly the chessboard.
  auto Classify = [&](TQxBitmap* B, std::string& Why) -> int {
    if (V->ImageWidth() != 6000 || V->ImageHeight() != 8000) {
      bool Empty = true;
      for (int32_t y = 10; y < B->Height() - 10 && Empty; y += 37)
        for (int32_t x = 10; x < B->Width() - 10 && Empty; x += 41) Empty = Chessboard(At(B, x, y), 8);
      if (Empty) return 0;
      Why = "a picture of another size";
      return -1;
    }
    for (int32_t bx : {500, 3000, 5500}) {
      const int32_t x = V->BitmapToScreenX(bx);
      for (int32_t by : {300, 2000, 3700})
        if (Chessboard(At(B, x, V->BitmapToScreenY(by)), 8)) return Why = "the picture is missing", -1;
      if (Chessboard(At(B, x, V->BitmapToScreenY(4100)), 8)) return Why = "the mirror is missing under the picture", -1;
      if (!Chessboard(At(B, x, V->BitmapToScreenY(7990)), 24)) return Why = "the mirror is not faded", -1;
    }
    return 1;
  };
  // Which file a finished frame shows: their blue differs by 50.
  int Opening = 0;
  auto ShowsFile = [&](TQxBitmap* B, int Index) {
    const int Expected = 30 + (Index == 0 ? 0 : 50) + 2 + 7;  // blue at x = 500, noise averaged
    return std::abs(At(B, V->BitmapToScreenX(500), V->BitmapToScreenY(300)).b - Expected) <= 12;
  };
  int Composed = 0, Wrong = 0;
  bool Finished = false;
  V->OnDrawBackBuffer = [&](TObject*) {
    std::string Why;
    const int Kind = Classify(V->BackBuffer(), Why);
    if (Kind < 0) {
      ++Wrong;
      std::printf("  composed frame %d: WRONG: %s\n", Composed, Why.c_str());
    }
    Finished = Finished || (Kind == 1 && ShowsFile(V->BackBuffer(), Opening));
    ++Composed;
  };

  int Failures = 0, Shots = 0;
  // The status bar of every frame shown, checked whole at the end against a bar drawn apart.
  struct TBarShot {
    int Step;
    size_t Frame;
    bool Progress;  // the progress pane differs from the one shown after the open
    std::string File, Before;
    std::vector<uint32_t> Pixels;
  };
  std::vector<TBarShot> BarShots;
  // The JPEG once more at the end: an open in a program that has opened pictures before.
  for (int Step = 0; Step < 3; ++Step) {
    const int i = Step % 2;
    const std::string& File = Files[i];
    // Decoding alone, as a reference (the second run, so that both find the file in the page cache).
    TQuillot Alone(nullptr);
    double Decode = 0;
    for (int k = 0; k < 2; ++k) {
      const auto T0 = Clock::now();
      Alone.GetIO()->LoadFromFile(File);
      Decode = Ms(T0, Clock::now());
    }
    if (Alone.CurrentBitmap()->Width() != 6000 || Alone.CurrentBitmap()->Height() != 4000) {
      std::printf("%s did not decode alone\n", File.c_str());
      return 1;
    }
    Alone.CurrentBitmap()->FreeImage(true);

    Opening = i;
    Rec->Start(F->Width() + 64, F->Height() + 64, 64);
    Finished = false;
    Composed = 0;
    const int WrongBefore = Wrong;
    const std::string Before = F->KvStatusPane1->Caption();
    const auto T0 = Clock::now();
    {
      // The status bar shows progress only for an open that runs a while; each look at the clock finds
      // 60 ms gone, so the check sees it however fast this machine decodes.
      TTestClock Slow(GetTickCount64());
      Slow.StepOnEachRead(60);
      F->OpenFile(File);
    }
    const auto Returned = Clock::now();
    const auto Deadline = Clock::now() + std::chrono::seconds(120);
    while (!Finished && Clock::now() < Deadline) {
      Application->ProcessMessages();
      if (!Finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Application->ProcessMessages();
    Rec->Recording = false;
    // The first frame handed to the window after the view composed the finished picture.
    double Shown = -1;
    if (Rec->Count > 0 && Finished) Shown = Ms(T0, Rec->Frames[Rec->Count - 1].At);

    // Progress: frames before the last whose progress pane differs from the last one's (which shows the
    // name alone); the whole bar of the last frame is the one shown before the open began.
    int Progress = 0;
    const int32_t CH = F->ClientHeight();
    const std::vector<uint32_t> Last =
        Rec->Count == 0 ? std::vector<uint32_t>() : PartPixels(Rec->Frames[Rec->Count - 1], CH, Work);
    for (size_t k = 0; k < Rec->Count; ++k) {
      const TRecordingBackend::Frame& Fr = Rec->Frames[k];
      const bool InProgress = k + 1 < Rec->Count && PartPixels(Fr, CH, Work) != Last;
      BarShots.push_back({Step, k, InProgress, File, Before,
                          BarPixels(
                              Fr.Width, Fr.Height,
                              [&](int32_t y) { return Fr.Pixels.data() + size_t(y) * size_t(Fr.Width); }, CH, Bar)});
      if (InProgress) {
        if (Progress++ == 0)
          SavePart(Rec->Frames[k], CH, Bar,
                   (Out / ("status_bar_open_" + std::to_string(Step + 1) + ".png")).string());
      }
      if (Shots < 120) {
        char Name[96];
        std::snprintf(Name, sizeof Name, "open_%d_%s_frame_%02zu.png", Step + 1, i == 0 ? "jpeg" : "png", k);
        SavePng(Rec->Frames[k], (Out / Name).string());
        ++Shots;
      }
    }
    if (std::getenv("QV_OPEN_TIMELINE")) {
      std::printf("  open returned at %.0f ms; frames at", Ms(T0, Returned));
      for (size_t k = 0; k < Rec->Count; ++k) std::printf(" %.0f", Ms(T0, Rec->Frames[k].At));
      std::printf("\n");
    }
    std::printf("%s: %zu frames shown, %d composed by the view, %d wrong, %d showing progress; "
                "open to painted %.0f ms, decoding alone %.0f ms (%.2fx)\n",
                i == 0 ? "JPEG" : "PNG", Rec->Count, Composed, Wrong - WrongBefore, Progress, Shown, Decode,
                Decode > 0 ? Shown / Decode : 0.0);
    if (!Finished) {
      std::printf("  the finished picture never showed\n");
      ++Failures;
    }
    // The status bar shows the reading's progress in steps of 5 %, on a fast machine as on a slow one.
    if (Progress < 1) {
      std::printf("  the status bar showed no progress while the picture loaded\n");
      ++Failures;
    }
  }
  {
    // The whole bar, as drawn, against bars drawn apart showing what must show: the name's pane with
    // the path shortened to its width (the file's name whole), the progress pane with a figure or none.
    TReferenceBar Ref(F, Bar.Height(), F->KvStatusPane2->Width());
    const TRect RefBar = Ref.Bar->BoundsRect();
    if (RefBar.Width() != Bar.Width() || RefBar.Height() != Bar.Height() ||
        Ref.Name->BoundsRect() != F->KvStatusPane1->BoundsRect() ||
        Ref.Work->BoundsRect() != F->KvStatusPane2->BoundsRect()) {
      std::printf("the bar drawn apart is not laid out as the main window's\n");
      return 1;
    }
    TCanvas* C = Ref.Name->Canvas();
    auto Measure = [&](const std::string& T) {
      C->Font()->Assign(*Ref.Name->Font());
      return C->TextWidth(T);
    };
    // The text starts CaptionOffset + 1 into the pane's text area and keeps as much room at its right.
    const int32_t Room = Ref.Name->TextRect().Width() - 2 * (Ref.Name->CaptionOffset() + 1);
    std::map<std::pair<std::string, std::string>, std::vector<uint32_t>> Drawn;
    auto Expected = [&](const std::string& Path, const std::string& Figure) -> const std::vector<uint32_t>& {
      const auto Key = std::make_pair(ExpectedPathText(Path, Room, Measure), Figure);
      auto It = Drawn.find(Key);
      if (It == Drawn.end()) It = Drawn.emplace(Key, Ref.Draw(Key.first, Key.second)).first;
      return It->second;
    };
    auto SaveBar = [&](const std::vector<uint32_t>& P, const std::string& Name) {
      SaveShownPicture(
          Bar.Width(), Bar.Height(), [&](int32_t y) { return P.data() + size_t(y) * size_t(Bar.Width()); },
          (Out / Name).string());
    };
    const std::string Shown = ExpectedPathText(Files[0], Room, Measure);
    std::printf("the bar must show \"%s\" (%zu of %zu bytes of the path)\n", Shown.c_str(), Shown.size(),
                Files[0].size());
    if (Shown.find("\xE2\x80\xA6") == std::string::npos) {
      std::printf("  the path is short enough to show whole: the check would not see a shortening\n");
      ++Failures;
    }
    SaveBar(Expected(Files[0], ""), "status_bar_expected.png");
    int BadBars = 0;
    for (const TBarShot& S : BarShots) {
      bool Match = false;
      std::string Want;
      if (S.Progress) {
        for (int N = 0; N <= 100 && !Match; N += 5) Match = S.Pixels == Expected(S.File, std::to_string(N) + "%");
        Want = "the name and a figure";
      } else {
        const bool LastFrame = &S == &BarShots.back() || (&S + 1)->Step != S.Step;
        Match = S.Pixels == Expected(S.File, "") || (!LastFrame && S.Pixels == Expected(S.Before, ""));
        Want = LastFrame ? "the name alone" : "a name alone";
      }
      if (!Match && BadBars++ < 4) {
        char Name[64];
        std::snprintf(Name, sizeof Name, "status_bar_wrong_%d_%02zu.png", S.Step + 1, S.Frame);
        SaveBar(S.Pixels, Name);
        std::printf("  open %d, frame %zu: the status bar does not show %s as it must (%s)\n", S.Step + 1, S.Frame,
                    Want.c_str(), Name);
      }
    }
    if (BadBars > 0) {
      SaveBar(Expected(Files[0], "50%"), "status_bar_expected_50.png");
      std::printf("  %d of %zu frames show a wrong status bar\n", BadBars, BarShots.size());
      ++Failures;
    }
  }
  delete F;
  fs::remove_all(Scratch);
  return (Wrong == 0 && Failures == 0) ? 0 : 1;
}
