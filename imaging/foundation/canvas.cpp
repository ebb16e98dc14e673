/*
 * Wraps a TCanvas so that each shape is drawn one of two ways: when the process-wide anti-aliased
 * layer is enabled and the caller asked for it, shapes go to a TAAGraphics with the anti-aliased
 * pen and brush held by TQxPen and TQxBrush, and otherwise each call goes straight to the canvas.
 * The layer's state is a switch, a loaded flag, an availability flag and a use count, all written
 * under one mutex. Pens, brushes and canvases read that state when they are built, and brushes
 * read it again on each change. Text always goes through the canvas itself, and where the canvas
 * has an OnChanging handler, points and text are copied before the canvas reads them. The file
 * also keeps a mutex-guarded list of four built-in PNG images.
 */
#include "imaging/foundation/canvas.h"
#include "imaging/foundation/geometry_helpers.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "imaging/foundation/utils.h"
#include "platform/base/exceptions.h"
#include "platform/base/numeric.h"

// ---------------------------------------------------------------- process-wide state

namespace {
// Views come and go on I/O workers too (scratch views reading vector files).
std::atomic<bool> GSwitch = true;
// Set by GdiPlusLoad, and cleared again when the use count drops back to zero.
std::atomic<bool> GLoaded = false;
// Left untouched by GdiPlusInitDefaults, so a library marked missing stays missing after a reset.
std::atomic<bool> GAvailable = true;
std::atomic<int32_t> GUseCount = 0;
std::mutex GUseLock;
}  // namespace

// Resets the switch, loaded flag and count together; users counted before this call are forgotten.
void GdiPlusInitDefaults() {
  std::lock_guard<std::mutex> l(GUseLock);
  GSwitch = true;
  GLoaded = false;
  GUseCount = 0;
}

// The count rises even when nothing loads (switch off or library missing), so each Load needs a
// matching Unload.
void GdiPlusLoad() {
  std::lock_guard<std::mutex> l(GUseLock);
  ++GUseCount;
  // A missing library is no error: drawing then goes through the canvas alone.
  if (!GLoaded && GSwitch && GAvailable) GLoaded = true;
}

void GdiPlusUnload() {
  std::lock_guard<std::mutex> l(GUseLock);
  --GUseCount;
  // With two Loads and one Unload the count is 1, so the library stays loaded until the second
  // Unload.
  if (GLoaded && GUseCount == 0) GLoaded = false;
}

bool GdiPlusLoaded() { return GLoaded; }
// True only while the switch is on and the library is loaded.
bool GdiPlusEnabled() { return GSwitch && GLoaded; }
int32_t GdiPlusUseCount() { return GUseCount; }
void GdiPlusSetLibraryAvailable(bool Available) { GAvailable = Available; }

// ---------------------------------------------------------------- TQxPen

TQxPen::TQxPen(TPen* APen)
    : FPen(APen), FColor(APen->Color()), FWidth(static_cast<float>(APen->Width())), FStyle(APen->Style()),
      FMode(APen->Mode()) {
  // The anti-aliased pen is built only if the layer is enabled now; if the layer loads later,
  // GdiPlusPen stays nil, because the setters only edit an existing pen.
  if (GdiPlusEnabled()) RecreateGdiPlusPen();
}

TQxPen::~TQxPen() = default;

TARGB TQxPen::GdiPlusColor() const {
  // Transparency is clamped before use: 300 gives alpha 255 and -5 gives alpha 0.
  return QxTColorToARGB(FColor, FStyle == TPenStyle::psClear ? 0 : static_cast<uint8_t>(std::clamp(FTransparency, 0, 255)));
}

static int DashOfStyle(TPenStyle S) {
  int V = static_cast<int>(S);
  // Styles whose ordinal is past psDashDotDot fall back to a solid dash.
  return V <= static_cast<int>(TPenStyle::psDashDotDot) ? V : AADashSolid;
}

void TQxPen::RecreateGdiPlusPen() {
  FGdiPen = std::make_unique<TAAPen>();
  FGdiPen->Color = GdiPlusColor();
  FGdiPen->Width = FWidth;
  // psClear is drawn with a solid dash but is invisible through alpha 0; psInsideFrame draws
  // solid.
  FGdiPen->DashStyle = FStyle == TPenStyle::psClear || FStyle == TPenStyle::psInsideFrame ? AADashSolid : DashOfStyle(FStyle);
  FGdiPen->LineJoin = FLineJoin;
  FGdiPen->LineCap = FLineCap;
}

void TQxPen::SetColor(TColor Value) {
  FColor = Value;
  // The pen setters update the existing anti-aliased pen in place and never create one.
  if (FGdiPen) FGdiPen->Color = GdiPlusColor();
  FPen->SetColor(Value);
}

void TQxPen::SetTransparency(int32_t Value) {
  FTransparency = Value;
  if (FGdiPen) FGdiPen->Color = GdiPlusColor();
}

void TQxPen::SetWidth(float Value) {
  FWidth = Value;
  // The anti-aliased pen takes the fractional width too.
  if (FGdiPen) FGdiPen->Width = Value;
  // A width of 2.7 stays 2.7 on the anti-aliased pen, while the wrapped pen gets 2.
  FPen->SetWidth(static_cast<int32_t>(Trunc(Value)));
}

void TQxPen::SetStyle(TPenStyle Value) {
  FStyle = Value;
  if (FGdiPen) {
    // The colour follows the style both ways, so that a pen leaving psClear is visible again.
    FGdiPen->Color = GdiPlusColor();
    FGdiPen->DashStyle =
        Value == TPenStyle::psClear || Value == TPenStyle::psInsideFrame ? AADashSolid : DashOfStyle(Value);
  }
  FPen->SetStyle(Value);
}

void TQxPen::SetMode(TPenMode Value) {
  FMode = Value;
  // Only the wrapped pen has a mode; the anti-aliased pen ignores it.
  FPen->SetMode(Value);
}

void TQxPen::SetLineCap(uint8_t Value) {
  FLineCap = Value;
  if (FGdiPen) FGdiPen->LineCap = Value;
}

void TQxPen::SetLineJoin(uint8_t Value) {
  FLineJoin = Value;
  if (FGdiPen) FGdiPen->LineJoin = Value;
}

// ---------------------------------------------------------------- TQxBrush

TQxBrush::TQxBrush(TBrush* ABrush) : FBrush(ABrush), FColor(ABrush->Color()), FStyle(ABrush->Style()) {
  // Unlike the pen, each brush setter rebuilds the whole anti-aliased brush whenever the layer is
  // enabled at that moment.
  if (GdiPlusEnabled()) RecreateGdiPlusBrush();
}

TQxBrush::~TQxBrush() = default;

TARGB TQxBrush::GdiPlusColor() const {
  return QxTColorToARGB(FColor, FStyle == TBrushStyle::bsClear ? 0 : static_cast<uint8_t>(std::clamp(FTransparency, 0, 255)));
}

void TQxBrush::RecreateGdiPlusBrush() {
  FGdiBrush = std::make_unique<TAABrush>();
  FGdiBrush->Color = GdiPlusColor();
  // Only styles other than solid and clear are hatched, and only hatched brushes use the hatch
  // background and its transparency.
  if (FStyle != TBrushStyle::bsSolid && FStyle != TBrushStyle::bsClear) {
    FGdiBrush->Hatched = true;
    FGdiBrush->HatchStyle = static_cast<int>(FStyle) - 2;
    FGdiBrush->HatchBack =
        QxTColorToARGB(FHatchBackground, static_cast<uint8_t>(std::clamp(FHatchBackgroundTransparency, 0, 255)));
  }
}

void TQxBrush::SetColor(TColor Value) {
  FColor = Value;
  if (GdiPlusEnabled()) RecreateGdiPlusBrush();
  FBrush->SetColor(Value);
}

void TQxBrush::SetTransparency(int32_t Value) {
  FTransparency = Value;
  if (GdiPlusEnabled()) RecreateGdiPlusBrush();
}

void TQxBrush::SetStyle(TBrushStyle Value) {
  FStyle = Value;
  if (GdiPlusEnabled()) RecreateGdiPlusBrush();
  FBrush->SetStyle(Value);
}

void TQxBrush::SetHatchBackground(TColor Value) {
  FHatchBackground = Value;
  if (GdiPlusEnabled()) RecreateGdiPlusBrush();
}

void TQxBrush::SetHatchBackgroundTransparency(int32_t Value) {
  FHatchBackgroundTransparency = Value;
  if (GdiPlusEnabled()) RecreateGdiPlusBrush();
}

// ---------------------------------------------------------------- TQxCanvas

TQxCanvas::TQxCanvas(TCanvas* ACanvas, bool AntiAlias, bool UseGdiPlus) : FCanvas(ACanvas) {
  FPen = std::make_unique<TQxPen>(ACanvas->Pen());
  FBrush = std::make_unique<TQxBrush>(ACanvas->Brush());
  // The anti-aliased road is taken only if it was requested and the layer is enabled at
  // construction.
  FUseGdiPlus = UseGdiPlus && GdiPlusEnabled();
  if (FUseGdiPlus) {
    // The anti-aliased road needs a canvas with an allocated handle; without one the constructor
    // raises instead of falling back to the plain road.
    if (!ACanvas->HandleAllocated()) {
      FBrush.reset();
      FPen.reset();
      throw Exception("Cannot create TQxCanvas. GdipCreateFromHDC failed.");
    }
    FGraphics = std::make_unique<TAAGraphics>(ACanvas);
  }
  // Through SetSmoothingMode's minus one, anti-aliasing gives mode 4 and high speed gives mode 1.
  SetSmoothingMode(AntiAlias ? 5 : 2);
}

TQxCanvas::~TQxCanvas() = default;

void TQxCanvas::SetSmoothingMode(int32_t Value) {
  if (FUseGdiPlus) FGraphics->SetSmoothingMode(Value - 1);
}

void TQxCanvas::MoveTo(int32_t X, int32_t Y) {
  // On the plain road, LineTo does not update FX and FY, so PenPos then returns the last MoveTo or
  // SetPenPos point.
  FX = X;
  FY = Y;
  if (!FUseGdiPlus) FCanvas->MoveTo(X, Y);
}

void TQxCanvas::SetPenPos(const TPoint& Value) {
  FX = Value.X;
  FY = Value.Y;
  if (!FUseGdiPlus) FCanvas->SetPenPos(Value);
}

void TQxCanvas::LineTo(int32_t X, int32_t Y) {
  if (FUseGdiPlus) {
    // The line starts at the stored position, which is then moved to the end point, as a canvas
    // LineTo would do.
    FGraphics->DrawLine(*FPen->GdiPlusPen(), double(FX), double(FY), double(X), double(Y));
    FX = X;
    FY = Y;
  } else {
    FCanvas->LineTo(X, Y);
  }
}

void TQxCanvas::DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (FUseGdiPlus) {
    FGraphics->DrawLine(*FPen->GdiPlusPen(), double(X1), double(Y1), double(X2), double(Y2));
  } else {
    TPoint P[2] = {{X1, Y1}, {X2, Y2}};
    // On the plain road the segment is drawn as a two-point polygon.
    FCanvas->Polygon(P, 2);
  }
}

void TQxCanvas::FillRect(const TRect& Rect) {
  if (!FUseGdiPlus) {
    FCanvas->FillRect(Rect);
    return;
  }
  int32_t X1 = Rect.Left, Y1 = Rect.Top, X2 = Rect.Right, Y2 = Rect.Bottom;
  QxOrderCorners(X1, Y1, X2, Y2);
  // Corners are ordered first, so a reversed rect draws the same: (15,30,10,20) becomes X 10, Y
  // 20, W 4, H 9.
  FGraphics->FillRectangle(*FBrush->GdiPlusBrush(), double(X1), double(Y1), double(X2) - X1 - 1, double(Y2) - Y1 - 1);
}

void TQxCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  if (!FUseGdiPlus) {
    FCanvas->Rectangle(X1, Y1, X2, Y2);
    return;
  }
  QxOrderCorners(X1, Y1, X2, Y2);
  // Corners may lie at the two ends of the coordinate range: sizes are worked out wider than int32.
  double X = double(X1), Y = double(Y1), W = double(X2) - X1 - 1, H = double(Y2) - Y1 - 1;
  FGraphics->FillRectangle(*FBrush->GdiPlusBrush(), X, Y, W, H);
  FGraphics->DrawRectangle(*FPen->GdiPlusPen(), X, Y, W, H);
}

void TQxCanvas::Ellipse(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2) {
  if (!FUseGdiPlus) {
    FCanvas->Ellipse(AX1, AY1, AX2, AY2);
    return;
  }
  // Worked out wider than int32: corners may lie at the two ends of its range.
  int64_t X1 = AX1, Y1 = AY1, X2 = AX2, Y2 = AY2;
  // A 1-pixel pen draws the box as given.
  if (FPen->Width() != 1) {
    // Very small boxes grow so that a wide outline stays visible.
    int64_t E = Round(FPen->Width() / 2.0);
    if (X2 < X1) X1 += E;
    // Example with width 6, so E is 3: X1 10 and X2 12 gives X2 13 here, then X1 7 below, so the
    // width passed on is 5.
    if (X1 <= X2 && X2 - X1 - 1 <= E) X2 = X1 + E;
    if (X2 < X1 && X1 - X2 - 1 <= E) X2 = X1 - E;
    if (Y2 < Y1) Y1 += E;
    if (Y1 <= Y2 && Y2 - Y1 - 1 <= E) Y2 = Y1 + E;
    if (Y2 < Y1 && Y1 - Y2 - 1 <= E) Y2 = Y1 - E;
    if (X1 == X2 - E) X1 -= E;
    if (Y1 == Y2 - E) Y1 -= E;
    if (X1 == X2) {
      X1 -= E + 1;
      Y2 -= E + 1;
    }
    if (Y1 == Y2) {
      Y1 -= E + 1;
      Y2 -= E + 1;
    }
    if (X2 < X1) {
      X1 -= E;
      X2 -= E - 1;
    }
  }
  double X = double(X1), Y = double(Y1), W = double(X2 - X1 - 1), H = double(Y2 - Y1 - 1);
  FGraphics->FillEllipse(*FBrush->GdiPlusBrush(), X, Y, W, H);
  FGraphics->DrawEllipse(*FPen->GdiPlusPen(), X, Y, W, H);
}

// The caller's points go on as they are: a figure may hold millions, and neither road keeps or changes them.
// The plain canvas calls its OnChanging handler before it reads them, and a handler may free what they live in
// (a view clearing its objects, the record with them): then the canvas draws a copy taken before.
void TQxCanvas::Polygon(const TPoint* Points, int32_t High) {
  // A nil array or a High below zero (no points) draws nothing.
  if (!Points || High < 0) return;
  if (!FUseGdiPlus) {
    if (FCanvas->OnChanging) {
      // The copy is taken before the canvas runs OnChanging, so it outlives anything the handler
      // frees.
      const std::vector<TPoint> Own(Points, Points + High + 1);
      FCanvas->Polygon(Own.data(), High + 1);
    } else {
      FCanvas->Polygon(Points, High + 1);
    }
    return;
  }
  // The outline is drawn first, then the fill with the alternate fill rule.
  FGraphics->DrawPolygon(*FPen->GdiPlusPen(), Points, High + 1);
  FGraphics->FillPolygon(*FBrush->GdiPlusBrush(), Points, High + 1, ALTERNATE);
}

void TQxCanvas::Polyline(const TPoint* Points, int32_t High) {
  if (!Points || High < 0) return;
  if (!FUseGdiPlus) {
    if (FCanvas->OnChanging) {
      const std::vector<TPoint> Own(Points, Points + High + 1);
      FCanvas->Polyline(Own.data(), High + 1);
    } else {
      FCanvas->Polyline(Points, High + 1);
    }
    return;
  }
  FGraphics->DrawLines(*FPen->GdiPlusPen(), Points, High + 1);
}

void TQxCanvas::Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4) {
  if (!FUseGdiPlus) {
    FCanvas->Arc(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    return;
  }
  // The corner sums are taken in 64 bits: X1 and X2 both near 2e9 would overflow int32.
  const int32_t CX = int32_t((int64_t(X1) + X2) / 2), CY = int32_t((int64_t(Y1) + Y2) / 2);
  const long double ToDeg = 180.0L / M_PIl;
  // The arc starts at the negated angle of (X4,Y4) about the centre and sweeps the angle at the
  // centre between (X3,Y3) and (X4,Y4), both turned into degrees.
  long double Start = -QxPointAngle(CX, CY, X4, Y4) * ToDeg;
  long double Sweep = QxAngleAtVertex(X3, Y3, CX, CY, X4, Y4) * ToDeg;
  // Here the box is one wider than the corner span (+1), unlike Rectangle and Ellipse, which use
  // -1.
  FGraphics->DrawArc(*FPen->GdiPlusPen(), double(X1), double(Y1), double(X2) - X1 + 1, double(Y2) - Y1 + 1,
                     double(Start), double(Sweep));
}

void TQxCanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t W, int32_t H) {
  if (!FUseGdiPlus) {
    FCanvas->RoundRect(X1, Y1, X2, Y2, W, H);
    return;
  }
  QxOrderCorners(X1, Y1, X2, Y2);
  const int64_t Wd = int64_t(X2) - X1, Ht = int64_t(Y2) - Y1;
  // Corner sizes are capped at the box: in a box 100 wide, a W of 150 becomes 100.
  if (W > Wd) W = int32_t(Wd);
  if (H > Ht) H = int32_t(Ht);
  double FW = double(W), FH = double(H);
  TAAPath P;
  // The four quarter arcs go clockwise from the top-left corner, and the path joins them with
  // straight edges.
  P.AddArc(double(X1), double(Y1), FW, FH, 180, 90);
  P.AddArc(static_cast<double>(X1 + Wd - W), double(Y1), FW, FH, 270, 90);
  P.AddArc(static_cast<double>(X1 + Wd - W), static_cast<double>(Y1 + Ht - H), FW, FH, 0, 90);
  P.AddArc(double(X1), static_cast<double>(Y1 + Ht - H), FW, FH, 90, 90);
  // Closes the left edge from the bottom arc's top up to the middle of the top-left arc.
  P.AddLine(double(X1), static_cast<double>(Y1 + Ht - H), double(X1), double(Y1) + FH / 2);
  FGraphics->FillPath(*FBrush->GdiPlusBrush(), P);
  FGraphics->DrawPath(*FPen->GdiPlusPen(), P);
}

// The canvas calls its OnChanging handler before it reads the text, and the handler may free what the text lives
// in (a view clearing its objects, the record with them): then the canvas draws a copy taken before.
void TQxCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
  // Text takes the same road whether or not the anti-aliased layer is in use.
  if (FCanvas->OnChanging) {
    const std::string Own(Text);
    FCanvas->TextOut(X, Y, Own);
  } else {
    FCanvas->TextOut(X, Y, Text);
  }
}

void TQxCanvas::TextRect(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text) {
  if (FCanvas->OnChanging) {
    const std::string Own(Text);
    FCanvas->TextRect(Rect, X, Y, Own);
  } else {
    FCanvas->TextRect(Rect, X, Y, Text);
  }
}

void TQxCanvas::ClippedTextOut(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text) {
  FCanvas->RequiredState();
  // Right-to-left text on a right-to-left surface starts past its own width.
  if ((FCanvas->TextFlags() & ETO_RTLREADING) && FCanvas->CanvasOrientation() == TCanvasOrientation::coRightToLeft)
    X += FCanvas->TextWidth(Text) + 1;
  // ETO_CLIPPED is added to the canvas's own flags, so Rect always clips.
  ExtTextOut(FCanvas, X, Y, FCanvas->TextFlags() | ETO_CLIPPED, &Rect, Text);
}

// ---------------------------------------------------------------- preset images

namespace {
#include "imaging/foundation/presets/preset_images.inc"

std::mutex GPresetLock;
std::vector<std::unique_ptr<TQxPresetImage>>& PresetList() {
  // The list is allocated once and never destroyed, so PresetImages can still be read during
  // static destruction.
  static auto* L = new std::vector<std::unique_ptr<TQxPresetImage>>();
  return *L;
}
}  // namespace

void PresetImagesInit() {
  std::lock_guard<std::mutex> G(GPresetLock);
  auto& L = PresetList();
  // A second Init keeps the existing entries rather than adding duplicates.
  if (!L.empty()) return;
  auto Add = [&L](const uint8_t* Data, size_t Size, TRect R) {
    auto P = std::make_unique<TQxPresetImage>();
    P->DataSize = static_cast<int32_t>(Size);
    // Each entry points at the static image bytes and does not own them.
    P->Data = Data;
    P->FileFormat = qxffPNG;
    P->Rect = R;
    L.push_back(std::move(P));
  };
  Add(kPreset1, sizeof kPreset1, TRect(18, 29, 140, 119));
  Add(kPreset2, sizeof kPreset2, TRect(13, 1, 95, 98));
  Add(kPreset3, sizeof kPreset3, TRect(30, 14, 147, 92));
  Add(kPreset4, sizeof kPreset4, TRect(17, 17, 131, 131));
}

void PresetImagesFree() {
  std::lock_guard<std::mutex> G(GPresetLock);
  // A later PresetImagesInit builds the list again.
  PresetList().clear();
}

// Every call returns the same list object, which is empty before Init and after Free.
const std::vector<std::unique_ptr<TQxPresetImage>>& PresetImages() { return PresetList(); }
