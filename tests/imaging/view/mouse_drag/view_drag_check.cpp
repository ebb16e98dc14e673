// A view in a real window: a rectangle selection is dragged with the mouse (xdotool) and the selection
// mask is read back; the window is saved as a PNG for people to look at.
// Usage: view_drag_check OUTPUT.png. Exit codes: 0 pass, 1 a wrong selection, 2 no display.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/mask.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"
#include "platform/ui/backend.h"
#include "platform/ui/forms.h"
#include "tests/wait_until.h"

namespace fs = std::filesystem;

namespace {

// Passes everything to the real back end and notes the windows the display has shown (exposed), so
// that the pointer goes there only once the window is on the screen.
class TExposeWatch : public TUiBackend {
 public:
  explicit TExposeWatch(std::unique_ptr<TUiBackend> Real) : FReal(std::move(Real)) {}
  std::vector<uintptr_t> Exposed;
  bool WasExposed(uintptr_t W) const {
    for (uintptr_t E : Exposed)
      if (E == W) return true;
    return false;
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
  void SetWindowOwner(uintptr_t W, uintptr_t O, bool Modal) override { FReal->SetWindowOwner(W, O, Modal); }
  void Present(uintptr_t W, const TBitmap& BB, const TRect& Dirty) override { FReal->Present(W, BB, Dirty); }
  bool NextEvent(TUiEvent& E, int32_t T) override {
    const bool Got = FReal->NextEvent(E, T);
    if (Got && E.Type == TUiEvent::Kind::Expose && !WasExposed(E.Window)) Exposed.push_back(E.Window);
    return Got;
  }
  void Wake() override { FReal->Wake(); }
  void SetCursor(TCursor S, const HCURSOR& C) override { FReal->SetCursor(S, C); }
  void CaptureMouse(bool On) override { FReal->CaptureMouse(On); }
  TRect ScreenRect() const override { return FReal->ScreenRect(); }
  std::vector<TRect> MonitorRects() const override { return FReal->MonitorRects(); }
  std::vector<TRect> MonitorWorkAreas() const override { return FReal->MonitorWorkAreas(); }
  bool ReadWindowPixels(uintptr_t W, TBitmap& Out) override { return FReal->ReadWindowPixels(W, Out); }

 private:
  std::unique_ptr<TUiBackend> FReal;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  TExposeWatch* watch = nullptr;
  {
    std::string err;
    auto real = CreateSdlBackend(err);
    if (!real) {
      std::printf("no window: %s\n", err.c_str());
      return 2;
    }
    auto owned = std::make_unique<TExposeWatch>(std::move(real));
    watch = owned.get();
    Application->SetBackend(std::move(owned));
  }
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(50, 50, 500, 400);
  auto* view = new TQuillotView(form.get());
  view->SetBorderStyle(TBorderStyle::bsNone);
  view->SetCenter(false);
  view->SetParent(form.get());
  view->SetBounds(0, 0, 400, 300);
  view->CurrentBitmap()->Allocate(300, 200, TQxPixelFormat::qx24RGB);
  view->CurrentBitmap()->Fill(TColor(0x805030));
  view->SetMouseInteract({TQxMouseInteractItems::miSelect});
  form->Show();
  view->UpdateView();
  // The pointer goes to the window once the display shows it (a window manager, if any, has placed it).
  const auto pump = [] { Application->ProcessMessages(); };
  if (!qvtest::WaitUntil([&] { return form->BackendWindow() && watch->WasExposed(form->BackendWindow()); }, pump)) {
    std::printf("the window never showed\n");
    return 1;
  }
  const TPoint a = view->ClientToScreen(TPoint(40, 30)), b = view->ClientToScreen(TPoint(160, 110));
  const fs::path done = fs::path(argv[1]).replace_extension(".done");
  fs::remove(done);
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "(xdotool mousemove %d %d; sleep 0.2; xdotool mousedown 1; sleep 0.1; for i in 1 2 3 4 5 6 7 8 9 10; do "
                "xdotool mousemove %d %d; sleep 0.05; done; xdotool mousemove %d %d; sleep 0.2; xdotool mouseup 1; "
                "sleep 0.2; touch '%s') >/dev/null 2>&1 &",
                a.X, a.Y, (a.X + b.X) / 2, (a.Y + b.Y) / 2, b.X, b.Y, done.string().c_str());
  std::printf("dragging from (%d, %d) to (%d, %d) on the screen\n", a.X, a.Y, b.X, b.Y);
  std::system(cmd);
  // The drag is over once the view has taken the button's release and the pointer's steps have all run.
  bool released = false;
  view->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { released = true; };
  const bool over = qvtest::WaitUntil([&] { return released && fs::exists(done); }, pump);
  view->OnMouseUp = nullptr;
  pump();  // the selection's repaint, for the picture saved below
  if (!over) std::printf("the view never took the button's release\n");
  fs::remove(done);
  TQxMask* m = view->SelectionMask();
  std::printf("selected %d, box (%d, %d) - (%d, %d)\n", view->Selected() ? 1 : 0, m->X1, m->Y1, m->X2, m->Y2);
  TBitmap shown;
  if (Application->Backend()->ReadWindowPixels(form->BackendWindow(), shown)) {
    TQxBitmap out(shown.Width(), shown.Height(), TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < shown.Height(); ++y) {
      const uint8_t* s = static_cast<const uint8_t*>(shown.ScanLine(y));
      uint8_t* d = out.Scanline(y);
      for (int32_t x = 0; x < shown.Width(); ++x)
        for (int c = 0; c < 3; ++c) d[x * 3 + c] = s[x * 4 + c];
    }
    TQuillotIO io(&out);
    io.SaveToFile(argv[1]);
  }
  // The drag ends one pixel short of the pointer's end: the rectangle's right and bottom edges are
  // exclusive.
  const bool ok = over && view->Selected() && m->X1 == 40 && m->Y1 == 30 && m->X2 == 159 && m->Y2 == 109 &&
                  m->IsSelected(100, 70) && !m->IsSelected(160, 70) && !m->IsSelected(100, 29);
  form.reset();
  return ok ? 0 : 1;
}
