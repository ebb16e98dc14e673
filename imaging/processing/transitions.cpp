/*
 * Plays a timed transition from one picture to another, or a pan and zoom over a source picture,
 * into a 24-bit frame bitmap that is copied to the view's paint canvas at its top left. Start or
 * StartPanZoom stops any running transition, sizes the frame, copies the pictures, caches their
 * row addresses and enables a 1 ms timer. Each TimerStep raises the step event, paints the frame
 * for the current step (0..1024) through PaintFrame, shows it, raises the paint event and then
 * derives the next step from the elapsed ticks. Stop disables the timer, shrinks the three bitmaps
 * to one pixel, clears the row tables and releases the paint lock taken at start. A handler may
 * free the view and this object with it, so every path that calls one checks a TControlWatch
 * before touching members again.
 */
#include "imaging/processing/transitions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/kernels/alpha_rows.h"
#include "imaging/foundation/utils.h"
#include "imaging/foundation/view_base.h"
#include "imaging/processing/transition_procs.h"
#include "platform/base/clock.h"
#include "platform/base/exceptions.h"
#include "platform/base/numeric.h"
#include "platform/graphics/bitmap.h"
#include "platform/ui/timer.h"

// Null unless set; PaintPanZoom calls it, when a view exists, to clear a clipped frame instead of
// filling it with the view's background colour.
void (*QxPaintViewBackgroundHook)(TQxView* View, TCanvas* Canvas) = nullptr;

namespace {

// The resting state of each picture while nothing runs, so the three bitmap accessors never return
// null.
std::unique_ptr<TBitmap> OnePixel() {
  auto b = std::make_unique<TBitmap>();
  b->SetWidth(1);
  b->SetHeight(1);
  b->SetPixelFormat(TPixelFormat::pf24bit);
  return b;
}

// Cuts a picture back to 1 x 1 when a transition stops.
void Shrink(TBitmap* B) {
  B->SetWidth(1);
  B->SetHeight(1);
}

constexpr TColor kLineColor = 0x0000FF;  // red

}  // namespace

int32_t QxTransitionStepAt(TQxTransitionTiming Timing, uint32_t Elapsed, int32_t Duration) {
  // T is the fraction of Duration elapsed, with a Duration below 1 taken as 1; linear timing with
  // 250 of 1000 ms gives step 256.
  long double T = static_cast<long double>(Elapsed) / std::max(Duration, 1);
  long double S;
  switch (Timing) {
    // At T = 1 this gives exp(2.282) / 10 * 1024, about 1003, so an exponential run ends a little
    // short of 1024.
    case TQxTransitionTiming::qxtmExponential: S = std::exp(T * 5 - 2.718L) / 10 * 1024; break;
    case TQxTransitionTiming::qxtmLogarithmic:
      // Ln 0 is minus infinity and the curve is negative for the first moments: those steps are 0.
      S = T > 0 ? (std::log(T * 10) + 2.718L) / 5 * 1024 : 0;
      break;
    default: S = T * 1024; break;
  }
  // The negated test also turns a NaN into 0; otherwise the step is truncated and capped, so the
  // result is always 0..1024 (logarithmic timing at T = 1 gives about 1028, capped to 1024).
  if (!(S > 0)) return 0;
  return static_cast<int32_t>(std::min<long double>(std::trunc(S), 1024));
}

TQxTransitionEffects::TQxTransitionEffects(TQxView* AView) : view_(AView) {
  // The pictures start at 1 x 1 so that the accessors and PaintFrame's size checks always have a
  // bitmap to look at.
  fromBitmap_ = OnePixel();
  toBitmap_ = OnePixel();
  frameBitmap_ = OnePixel();
  // Held here rather than by the view, so that neither frees it under the other.
  timer_ = new TTimer(nullptr);
  timer_->SetEnabled(false);
  timer_->SetOnTimer([this](TObject* Sender) { TimerStep(Sender); });
  // The step comes from elapsed ticks rather than from a count of timer events, so late or missed
  // ticks only lower the frame rate, not the duration.
  timer_->SetInterval(1);
}

TQxTransitionEffects::~TQxTransitionEffects() {
  delete timer_;
  timer_ = nullptr;
}

void TQxTransitionEffects::PrepareFrame(int32_t W, int32_t H) {
  // Throws before any member changes, so a refused start leaves the previous state as it was.
  if (W <= 0 || H <= 0) throw EInvalidOperation("A transition needs a frame of at least one pixel");
  FrameWidth = W;
  FrameHeight = H;
  frameBitmap_->SetSizeUninitialised(W, H, TPixelFormat::pf24bit);
}

// Caches ScanLine addresses for each row of the three pictures; this has to run after every
// resize, because addresses taken before a resize no longer point into the current pixels. For a
// pan and zoom the from and to tables hold one row only, since those pictures stay 1 x 1.
void TQxTransitionEffects::BuildRowTables() {
  auto Rows = [](TBitmap* B, std::vector<uint8_t*>& Out) {
    Out.resize(static_cast<size_t>(B->Height()));
    for (int32_t Y = 0; Y < B->Height(); ++Y) Out[static_cast<size_t>(Y)] = static_cast<uint8_t*>(B->ScanLine(Y));
  };
  Rows(fromBitmap_.get(), fromRows_);
  Rows(toBitmap_.get(), toRows_);
  Rows(frameBitmap_.get(), frameRows_);
}

// Step starts at 0 so the first tick paints step 0, and RandomDrawn at 0 so the random kinds count
// their points afresh; the paint lock taken here is released by Stop.
void TQxTransitionEffects::BeginRunning(int32_t ADuration, TQxTransitionTiming ATiming, bool AUpdateOnStop) {
  Step = 0;
  RandomDrawn = 0;
  Duration = std::max(ADuration, 1);
  Timing = ATiming;
  UpdateOnStop = AUpdateOnStop;
  StartTick = GetTickCount();
  if (view_) view_->IncPaintLock();
  running_ = true;
  timer_->SetEnabled(true);
}

bool TQxTransitionEffects::StopBeforeRestart() {
  // Nothing running: nothing to stop. Otherwise the result is false only when a view existed and
  // Stop's handlers freed it, and then the caller must return without touching members.
  if (!running_) return true;
  TControlWatch view(view_);
  const bool hasView = view_ != nullptr;
  Stop();
  return !hasView || view;
}

void TQxTransitionEffects::Start(TQxTransitionType Kind, const TBitmap& From, const TBitmap& To, int32_t ADuration,
                                 TQxTransitionTiming ATiming, bool AUpdateOnStop) {
  // Pan and zoom needs the source picture that only StartPanZoom takes.
  if (!QxValidTransitionType(Kind) || Kind == TQxTransitionType::qxttPanZoom)
    throw EInvalidOperation("Unknown transition kind " + std::to_string(static_cast<int>(Kind)));
  if (!StopBeforeRestart()) return;
  // The frame takes the size of From. A larger To is cut to that size, and a smaller one sits at
  // the top left over the background; with From 800 x 600 and To 400 x 300, three quarters of the
  // to picture is background.
  int32_t W = From.Width(), H = From.Height();
  PrepareFrame(W, H);
  TColor Back = view_ ? view_->Background() : clBlack;
  // Both pictures on a canvas of the frame's size, the rest in the view's background.
  for (auto [Dest, Src] : {std::pair<TBitmap*, const TBitmap*>{fromBitmap_.get(), &From}, {toBitmap_.get(), &To}}) {
    Dest->SetSizeUninitialised(W, H, TPixelFormat::pf24bit);
    if (Src->Width() < W || Src->Height() < H) {
      Dest->Canvas()->Brush()->SetStyle(TBrushStyle::bsSolid);
      Dest->Canvas()->Brush()->SetColor(Back);
      Dest->Canvas()->FillRect(TRect(0, 0, W, H));
    }
    Dest->Canvas()->Draw(0, 0, Src);
  }
  // The row tables are built only after both pictures have their final size.
  BuildRowTables();
  TransitionType = Kind;
  BeginRunning(ADuration, ATiming, AUpdateOnStop);
}

void TQxTransitionEffects::StartPanZoom(TQxBitmap* Source, const TRect& StartRect, const TRect& EndRect,
                                        int32_t AFrameWidth, int32_t AFrameHeight, int32_t ADuration,
                                        TQxTransitionTiming ATiming, bool AUpdateOnStop) {
  // PanZoomSource is kept as a bare pointer and used on every tick, so the caller has to keep it
  // alive until the transition stops.
  if (!Source || Source->Width() <= 0 || Source->Height() <= 0)
    throw EInvalidOperation("A pan and zoom needs a picture to move over");
  if (!StopBeforeRestart()) return;
  PrepareFrame(AFrameWidth, AFrameHeight);
  // Only the frame is sized here; the from and to pictures remain 1 x 1.
  BuildRowTables();
  PanZoomSource = Source;
  PanZoomStart = StartRect;
  PanZoomEnd = EndRect;
  TransitionType = TQxTransitionType::qxttPanZoom;
  BeginRunning(ADuration, ATiming, AUpdateOnStop);
}

void TQxTransitionEffects::Stop() {
  // A second call, or one made before any start, does nothing.
  if (!running_ || TransitionType == TQxTransitionType::qxttNone) return;
  // The timer is disabled and running_ cleared before any handler runs, so a tick or handler
  // re-entering this object sees the transition as stopped.
  timer_->SetEnabled(false);
  running_ = false;
  Shrink(frameBitmap_.get());
  Shrink(fromBitmap_.get());
  Shrink(toBitmap_.get());
  // The row tables pointed into the pictures just released.
  fromRows_.clear();
  toRows_.clear();
  frameRows_.clear();
  if (view_) {
    // The paint's handlers may free the view, and this transition with it.
    TControlWatch view(view_);
    view_->DecPaintLock();
    // The view is updated only after its paint lock is released.
    if (UpdateOnStop) view_->Update();
    if (!view) return;
  }
  // The stop event gets view_ as its sender, which is null for a player without a view.
  if (OnTransitionStop) OnTransitionStop(view_);
}

void TQxTransitionEffects::ShowOnView(TBitmap* B) {
  if (!view_) return;
  // Without a view nothing is shown, though frames are still painted and the paint event still
  // raised.
  BitBlt(view_->GetPaintCanvas()->Handle(), 0, 0, FrameWidth, FrameHeight, B->Canvas()->Handle(), 0, 0, SRCCOPY);
}

void TQxTransitionEffects::TimerStep(TObject*) {
  if (!running_) return;
  // A handler may free the view, and this transition with it: the step ends there.
  TControlWatch view(view_);
  const bool hasView = view_ != nullptr;
  auto viewGone = [&] { return hasView && !view; };
  // The step painted on each tick is the one computed at the end of the previous tick, so the
  // first frame is always step 0.
  if (OnTransitionStep) OnTransitionStep(view_, Step);
  if (viewGone()) return;
  // The handler may have stopped the transition (and released its pictures) or started another.
  if (!running_) return;
  PaintFrame(Step);
  ShowOnView(frameBitmap_.get());
  if (OnTransitionPaint) OnTransitionPaint(view_, frameBitmap_.get(), this, Step);
  if (viewGone() || !running_) return;
  // Unsigned subtraction keeps Elapsed correct across a wrap of the tick counter.
  uint32_t Elapsed = GetTickCount() - StartTick;
  // With Duration 1000, the first tick at 1000 ms or later ends the run.
  if (Elapsed >= static_cast<uint32_t>(Duration)) {
    // Transitions other than pan and zoom finish on the whole to picture, reported as step 1024; a
    // pan and zoom ends on its last painted frame.
    if (UpdateOnStop && TransitionType != TQxTransitionType::qxttPanZoom) {
      ShowOnView(toBitmap_.get());
      if (OnTransitionPaint) OnTransitionPaint(view_, toBitmap_.get(), this, 1024);
      if (viewGone()) return;
    }
    Stop();
    if (viewGone()) return;
  }
  // After Stop this value stays unused until BeginRunning resets Step.
  Step = QxTransitionStepAt(Timing, Elapsed, Duration);
}

void TQxTransitionEffects::PaintFrame(int32_t S) {
  // Once stopped, the pictures are released to one pixel while the frame size stays: nothing to paint.
  auto Holds = [this](const TBitmap* B) { return B->Width() == FrameWidth && B->Height() == FrameHeight; };
  // A frame bitmap whose size no longer matches FrameWidth and FrameHeight is not painted.
  if (!running_ || FrameWidth <= 0 || FrameHeight <= 0 || !Holds(frameBitmap_.get())) return;
  // Pan and zoom does not check the from and to pictures, which stay 1 x 1 for it.
  if (TransitionType != TQxTransitionType::qxttPanZoom && (!Holds(fromBitmap_.get()) || !Holds(toBitmap_.get())))
    return;
  // Rebuilds the row tables when their length no longer matches the frame height.
  if (frameRows_.size() != static_cast<size_t>(FrameHeight)) BuildRowTables();
  S = std::clamp(S, 0, 1024);
  int Kind = static_cast<int>(TransitionType);
  // The order of the tests matters: kinds 17..24 and 25..26 lie inside 5..30 and have to be caught
  // before PaintBlit's range.
  if (Kind >= 1 && Kind <= 4) PaintRows(S);
  else if (Kind >= 17 && Kind <= 24) PaintRows(S);
  else if (Kind == 25 || Kind == 26) PaintRandom(S);
  else if (Kind >= 5 && Kind <= 30) PaintBlit(S);
  else if (Kind == 213) PaintPanZoom(S);
  else if (Kind >= 31 && Kind <= 212) PaintTable(S);
}

// The kinds that write every pixel of the frame through the row tables.
void TQxTransitionEffects::PaintRows(int32_t S) {
  const int32_t W = FrameWidth, H = FrameHeight;
  // Each row is 3 bytes per pixel, stored blue, green, red, which is why BackRow is filled in that
  // order.
  const size_t RowLen = static_cast<size_t>(W) * 3;
  int Kind = static_cast<int>(TransitionType);
  if (Kind <= 4) {
    // A row of the background colour stands in for a picture, so every mode is one blend of two rows.
    TQxRGB Back = QxTColorToRGB(view_ ? view_->Background() : clBlack);
    std::vector<uint8_t> BackRow(RowLen);
    for (size_t I = 0; I < RowLen; I += 3) {
      BackRow[I] = Back.b;
      BackRow[I + 1] = Back.g;
      BackRow[I + 2] = Back.r;
    }
    // Mode 1 blends from into to, mode 2 from into background, mode 3 background into to. Kind 4
    // runs mode 2 over the first half of the steps and mode 3 over the second, at double speed: S
    // = 768 gives mode 3 with Sx = 512.
    int32_t Mode = Kind, Sx = S;
    if (Kind == 4) {
      Mode = S < 512 ? 2 : 3;
      Sx = S < 512 ? 2 * S : 2 * (S - 512);
    }
    // The two weights always sum to 1024.
    const uint32_t A = static_cast<uint32_t>(1024 - Sx), B = static_cast<uint32_t>(Sx);
    for (int32_t Y = 0; Y < H; ++Y) {
      const uint8_t* F = Mode == 3 ? BackRow.data() : fromRows_[static_cast<size_t>(Y)];
      const uint8_t* T = Mode == 2 ? BackRow.data() : toRows_[static_cast<size_t>(Y)];
      uint8_t* D = frameRows_[static_cast<size_t>(Y)];
      QxMixRows(D, F, T, RowLen, A, B);
    }
    return;
  }
  const bool Horizontal = Kind <= 20;
  const int32_t L = Horizontal ? W : H;
  // C is the number of columns (or rows) taken from the first source: it grows with S for kinds
  // 17, 18, 21 and 22 and shrinks for the others. With W = 400 and S = 256, C is 100 for kind 17
  // and 300 for kind 19.
  const int32_t C = Kind == 17 || Kind == 18 || Kind == 21 || Kind == 22 ? static_cast<int32_t>((static_cast<int64_t>(S) * L) >> 10)
                                                                         : static_cast<int32_t>((static_cast<int64_t>(1024 - S) * L) >> 10);
  auto Px = [](const uint8_t* Row, int32_t X) { return Row + static_cast<size_t>(X) * 3; };
  if (Horizontal) {
    for (int32_t Y = 0; Y < H; ++Y) {
      const uint8_t* F = fromRows_[static_cast<size_t>(Y)];
      const uint8_t* T = toRows_[static_cast<size_t>(Y)];
      uint8_t* D = frameRows_[static_cast<size_t>(Y)];
      const uint8_t *First, *Second;
      switch (Kind) {
        case 17: First = Px(T, W - C); Second = F; break;
        case 18: First = T; Second = F; break;
        case 19: First = Px(F, W - C); Second = T; break;
        default: First = F; Second = T; break;  // 20
      }
      // Each row is C pixels of First followed by W - C pixels of Second, which fills all W
      // pixels.
      std::memcpy(D, First, static_cast<size_t>(C) * 3);
      std::memcpy(D + static_cast<size_t>(C) * 3, Second, static_cast<size_t>(W - C) * 3);
    }
    return;
  }
  for (int32_t Y = 0; Y < H; ++Y) {
    const uint8_t* Src;
    switch (Kind) {
      // The top C rows are the bottom C rows of the to picture, and the from picture follows,
      // moved down by C rows.
      case 21: Src = Y < C ? toRows_[static_cast<size_t>(H - C + Y)] : fromRows_[static_cast<size_t>(Y - C)]; break;
      case 22: Src = Y < C ? toRows_[static_cast<size_t>(Y)] : fromRows_[static_cast<size_t>(Y - C)]; break;
      case 23: Src = Y < C ? fromRows_[static_cast<size_t>(H - C + Y)] : toRows_[static_cast<size_t>(Y - C)]; break;
      default: Src = Y < C ? fromRows_[static_cast<size_t>(H - C + Y)] : toRows_[static_cast<size_t>(Y)]; break;  // 24
    }
    std::memcpy(frameRows_[static_cast<size_t>(Y)], Src, RowLen);
  }
}

// The kinds that paint by copies, keeping the frame between ticks.
void TQxTransitionEffects::PaintBlit(int32_t S) {
  const int32_t W = FrameWidth, H = FrameHeight;
  const int Kind = static_cast<int>(TransitionType);
  TCanvas* C = frameBitmap_->Canvas();
  HDC DC = C->Handle();
  HDC From = fromBitmap_->Canvas()->Handle(), To = toBitmap_->Canvas()->Handle();
  // Kinds 5..27 and 29 add to the frame from the previous tick, so step 0 first lays down the
  // whole from picture; kinds 28 and 30 repaint the whole frame on each tick.
  const bool Keeps = Kind < 28 || Kind == 29;
  if (Keeps && S == 0) C->Draw(0, 0, fromBitmap_.get());
  auto Line = [&](int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    C->Pen()->SetColor(kLineColor);
    C->MoveTo(X1, Y1);
    C->LineTo(X2, Y2);
  };
  auto Sh = [&](int64_t V) { return static_cast<int32_t>(V >> 10); };
  const int32_t Hw = W >> 1, Hh = H >> 1;
  switch (Kind) {
    case 5:
    case 6: {
      // With W = 640 and S = 512, the left 320 columns show the to picture.
      int32_t X = Sh(static_cast<int64_t>(S) * W);
      BitBlt(DC, 0, 0, X, H, To, 0, 0, SRCCOPY);
      if (Kind == 6) Line(X, 0, X, H);
      break;
    }
    case 7:
    case 8: {
      // The uncovered right part starts at X and is Wd wide; these are rounded separately, so X +
      // Wd can differ from W by a pixel.
      int32_t X = QxNearest(static_cast<long double>(1024 - S) * W / 1024), Wd = QxNearest(static_cast<long double>(S) * W / 1024);
      BitBlt(DC, X, 0, Wd, H, To, X, 0, SRCCOPY);
      if (Kind == 8) Line(X, 0, X, H);
      break;
    }
    case 9:
    case 10: {
      int32_t Hd = QxNearest(static_cast<long double>(S) * H / 1024);
      BitBlt(DC, 0, 0, W, Hd, To, 0, 0, SRCCOPY);
      if (Kind == 10) Line(0, Hd, W, Hd);
      break;
    }
    case 11:
    case 12: {
      int32_t Y = QxNearest(static_cast<long double>(1024 - S) * H / 1024), Hd = QxNearest(static_cast<long double>(S) * H / 1024);
      BitBlt(DC, 0, Y, W, Hd, To, 0, Y, SRCCOPY);
      if (Kind == 12) Line(0, Y, W, Y);
      break;
    }
    case 13:
    case 14:
    case 15:
    case 16: {
      // The offset falls from the full picture size at step 0 to 0 at step 1024; the signs choose
      // the corner the picture enters from, up and left for kind 13.
      int32_t Dx = Sh(static_cast<int64_t>(1024 - S) * W), Dy = Sh(static_cast<int64_t>(1024 - S) * H);
      int32_t X = Kind == 13 || Kind == 15 ? -Dx : Dx, Y = Kind == 13 || Kind == 14 ? -Dy : Dy;
      C->Draw(X, Y, toBitmap_.get());
      break;
    }
    default: {  // 27..30: a centred rectangle of the to picture grows, or one of the from picture shrinks
      const bool Shrinks = Kind == 28 || Kind == 30;
      if (Shrinks) C->Draw(0, 0, toBitmap_.get());
      const int64_t D = Shrinks ? 1024 - S : S;
      // With W = 400 and S = 512, the rectangle is 200 wide and starts at X = 100, centred.
      const int32_t Wd = Sh(D * W), Hd = Sh(D * H), X = Hw - Sh(D * Hw), Y = Hh - Sh(D * Hh);
      HDC Src = Shrinks ? From : To;
      if (Kind == 27 || Kind == 28) {
        // Kinds 27 and 28 copy the same area of the source, while 29 and 30 stretch the whole
        // source into the rectangle.
        BitBlt(DC, X, Y, Wd, Hd, Src, X, Y, SRCCOPY);
      } else {
        SetStretchBltMode(DC, HALFTONE);
        StretchBlt(DC, X, Y, Wd, Hd, Src, 0, 0, W, H, SRCCOPY);
      }
      break;
    }
  }
}

// Points or 8 x 8 boxes of the to picture scattered over the frame, only the increment since the last tick.
void TQxTransitionEffects::PaintRandom(int32_t S) {
  const int32_t W = FrameWidth, H = FrameHeight;
  if (TransitionType == TQxTransitionType::qxttRandomPoints) {
    if (S == 0) {
      for (int32_t Y = 0; Y < H; ++Y)
        std::memcpy(frameRows_[static_cast<size_t>(Y)], fromRows_[static_cast<size_t>(Y)], static_cast<size_t>(W) * 3);
      return;
    }
    // The target count per row grows with the square of S; with W = 400 it reaches about 2276
    // points at S = 1024. Only the difference from the last tick is drawn.
    int32_t N = QxNearest(static_cast<long double>(W) * S * (S / 180.0L) / 1024);
    int32_t D = N - RandomDrawn;
    RandomDrawn = N;
    for (int32_t Y = 0; Y < H; ++Y) {
      const uint8_t* T = toRows_[static_cast<size_t>(Y)];
      uint8_t* F = frameRows_[static_cast<size_t>(Y)];
      for (int32_t I = 0; I < D; ++I) {
        size_t X = static_cast<size_t>(QxTransitionRandom(W)) * 3;
        F[X] = T[X];
        F[X + 1] = T[X + 1];
        F[X + 2] = T[X + 2];
      }
    }
    return;
  }
  if (S == 0) {
    frameBitmap_->Canvas()->Draw(0, 0, fromBitmap_.get());
    return;
  }
  // The count here is of 8 x 8 boxes, from W * H / 64, on the same quadratic curve.
  int32_t N = QxNearest(static_cast<long double>(static_cast<int64_t>(W) * H / 64) * S * (S / 180.0L) / 1024);
  int32_t D = N - RandomDrawn;
  RandomDrawn = N;
  HDC DC = frameBitmap_->Canvas()->Handle(), To = toBitmap_->Canvas()->Handle();
  for (int32_t I = 0; I < D; ++I) {
    // Masking with ~7 snaps each box to a multiple of 8.
    int32_t X = QxTransitionRandom(W) & ~7;
    int32_t Y = QxTransitionRandom(H) & ~7;
    BitBlt(DC, X, Y, 8, 8, To, X, Y, SRCCOPY);
  }
}

void TQxTransitionEffects::PaintPanZoom(int32_t S) {
  if (!PanZoomSource) return;
  const int32_t W = FrameWidth, H = FrameHeight;
  // Moves from the start value at step 0 to the end value at step 1024: from 0 to 200 at S = 512
  // gives 100.
  auto Lerp = [S](int32_t A, int32_t B) {
    return static_cast<int32_t>(Trunc(A - S * (static_cast<double>(A - B) / 1024)));
  };
  int32_t L = Lerp(PanZoomStart.Left, PanZoomEnd.Left), T = Lerp(PanZoomStart.Top, PanZoomEnd.Top);
  int32_t Sw = Lerp(PanZoomStart.Right, PanZoomEnd.Right) - L, Shh = Lerp(PanZoomStart.Bottom, PanZoomEnd.Bottom) - T;
  bool Clipped = false;
  // A rectangle that reaches past the source's top or left is cut at that edge, and its width and
  // height are capped at the source's size.
  if (L < 0) {
    Sw += L;
    L = 0;
    Clipped = true;
  }
  if (Sw > PanZoomSource->Width()) {
    Sw = PanZoomSource->Width();
    Clipped = true;
  }
  if (T < 0) {
    Shh += T;
    T = 0;
    Clipped = true;
  }
  if (Shh > PanZoomSource->Height()) {
    Shh = PanZoomSource->Height();
    Clipped = true;
  }
  TRect Dest(0, 0, W, H);
  if (Clipped) {
    Dest = TRect(0, 0, 0, 0);
    if (Sw != 0 && Shh != 0) {
      // A clipped rectangle is fitted whole, with its aspect kept, and centred: source 200 x 100
      // in a 400 x 300 frame gives scale 2 and a 400 x 200 destination at (0, 50).
      double Scale = static_cast<double>(Sw) / W > static_cast<double>(Shh) / H ? static_cast<double>(W) / Sw
                                                                                 : static_cast<double>(H) / Shh;
      int32_t Dw = static_cast<int32_t>(Round(Sw * Scale)), Dh = static_cast<int32_t>(Round(Shh * Scale));
      int32_t X = static_cast<int32_t>(Trunc(W / 2.0 - Dw / 2.0)), Y = static_cast<int32_t>(Trunc(H / 2.0 - Dh / 2.0));
      Dest = TRect(X, Y, X + Dw, Y + Dh);
    }
    // The frame is cleared first because the fitted picture may not cover it.
    TCanvas* C = frameBitmap_->Canvas();
    if (view_ && QxPaintViewBackgroundHook) {
      QxPaintViewBackgroundHook(view_, C);
    } else {
      C->Brush()->SetStyle(TBrushStyle::bsSolid);
      C->Brush()->SetColor(view_ ? view_->Background() : clBlack);
      C->FillRect(TRect(0, 0, W, H));
    }
  }
  if (Sw <= 0 || Shh <= 0 || Dest.Width() <= 0 || Dest.Height() <= 0) return;
  PanZoomSource->DrawScaledToTBitmap(frameBitmap_.get(), Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), L, T, Sw, Shh,
                                     255, TResampleFilter::rfNone);
}

void TQxTransitionEffects::PaintTable(int32_t S) {
  // Step 0 is the from picture as it is.
  if (S == 0) {
    frameBitmap_->Assign(*fromBitmap_);
    return;
  }
  // Table rows are indexed from 0, so a kind's row is its number minus 1.
  const TEffect& Row = QxTransitionRow(static_cast<int32_t>(TransitionType) - 1);
  if (!Row.DrawProc) return;
  TCanvas* C = frameBitmap_->Canvas();
  SetStretchBltMode(C->Handle(), HALFTONE);
  // The table's procedure takes progress as a percentage: S = 512 gives 50.
  Row.DrawProc(C, fromBitmap_.get(), toBitmap_.get(), TRect(0, 0, frameBitmap_->Width(), frameBitmap_->Height()), true,
               QxNearest(S / 1024.0L * 100));
}
