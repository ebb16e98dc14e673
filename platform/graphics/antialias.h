#pragma once
// Anti-aliased, semi-transparent drawing on a canvas's bitmap (cairo underneath), in the manner of a
// retained graphics object: pens and brushes with ARGB colours, float coordinates, paths, a world
// transform. Pixels outside the canvas's clip region are left alone; the viewport origin applies.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/types.h"
#include "platform/graphics/color.h"

class TCanvas;

using TARGB = uint32_t;  // alpha in the top byte, then red, green, blue
constexpr TARGB MakeARGB(uint8_t A, uint8_t R, uint8_t G, uint8_t B) {
  return (static_cast<TARGB>(A) << 24) | (static_cast<TARGB>(R) << 16) | (static_cast<TARGB>(G) << 8) | B;
}
// A TColor (system colours resolved) with the given alpha.
TARGB ColorToARGB(TColor Color, uint8_t Alpha);

// Smoothing modes: 0 default, 1 high speed, 2 high quality, 3 none, 4 anti-alias.
constexpr int AASmoothingDefault = 0, AASmoothingHighSpeed = 1, AASmoothingHighQuality = 2, AASmoothingNone = 3,
              AASmoothingAntiAlias = 4;
// Dash styles: solid, dash, dot, dash-dot, dash-dot-dot.
constexpr int AADashSolid = 0, AADashDash = 1, AADashDot = 2, AADashDashDot = 3, AADashDashDotDot = 4;
// Line joins: miter, bevel, round, clipped miter.
constexpr int AAJoinMiter = 0, AAJoinBevel = 1, AAJoinRound = 2, AAJoinMiterClipped = 3;
// Line caps: flat, round, square.
constexpr int AACapFlat = 0, AACapRound = 1, AACapSquare = 2;
// Hatch styles: horizontal, vertical, forward diagonal, backward diagonal, cross, diagonal cross.
constexpr int AAHatchHorizontal = 0, AAHatchVertical = 1, AAHatchForwardDiagonal = 2, AAHatchBackwardDiagonal = 3,
              AAHatchCross = 4, AAHatchDiagonalCross = 5;

struct TAAPen {
  TARGB Color = 0xFF000000;
  float Width = 1.0f;
  int DashStyle = AADashSolid;
  int LineJoin = AAJoinMiter;
  int LineCap = AACapFlat;
};

struct TAABrush {
  TARGB Color = 0xFFFFFFFF;
  bool Hatched = false;
  int HatchStyle = AAHatchHorizontal;
  TARGB HatchBack = 0;
};

class TAAPath {
 public:
  // Adds an elliptical arc of the box (X, Y, W, H) from Start by Sweep degrees (clockwise on screen).
  void AddArc(double X, double Y, double W, double H, double Start, double Sweep);
  void AddLine(double X1, double Y1, double X2, double Y2);
  void CloseFigure();

 private:
  friend class TAAGraphics;
  struct Item {
    int Kind;  // 0 arc, 1 line, 2 close
    double A[6];
  };
  std::vector<Item> FItems;
};

// Pieces past which a figure near the clip box is drawn a strip of rows at a time (same pixels, a cost that
// follows what each strip shows). Tests lower it to draw small figures that way, or raise it to draw long
// ones whole.
size_t AALongOutlinePieces();
void SetAALongOutlinePieces(size_t Pieces);
// Pieces of a long outline that go to cairo together (neighbouring runs overlap where they meet). Tests
// lower it to cut small figures into several runs.
size_t AALongOutlineRun();
void SetAALongOutlineRun(size_t Pieces);
// Pieces past which a dashed figure's trips back and forth over one line are folded into what they cover;
// a figure of fewer is folded only where its trips are long enough to cost cairo much drawn whole (cairo
// draws the others whole, to the pixel). Tests lower it to fold small figures.
size_t AAFoldPieces();
void SetAAFoldPieces(size_t Pieces);
// Device pixels of such trips past which a figure of fewer pieces is folded. Tests raise it (with the pieces)
// to keep a figure off the fold.
double AAFoldLength();
void SetAAFoldLength(double Pixels);

// The 2 x 3 matrix of the world transform: (x, y) -> (M11 x + M21 y + DX, M12 x + M22 y + DY).
struct TAAMatrix {
  float M11 = 1, M12 = 0, M21 = 0, M22 = 1, DX = 0, DY = 0;
};

class TAAGraphics {
 public:
  explicit TAAGraphics(TCanvas* Canvas);
  ~TAAGraphics();
  TAAGraphics(const TAAGraphics&) = delete;
  TAAGraphics& operator=(const TAAGraphics&) = delete;

  TCanvas* Canvas() const { return FCanvas; }
  int SmoothingMode() const { return FSmoothing; }
  void SetSmoothingMode(int Mode) { FSmoothing = Mode; }

  // Positions are doubles: whole numbers anywhere in the 32-bit range (and past it, by the viewport origin)
  // stay exact, where a float would move one near its ends by up to 128 pixels.
  void DrawLine(const TAAPen& Pen, double X1, double Y1, double X2, double Y2);
  void DrawLines(const TAAPen& Pen, const TPoint* Points, int Count);
  void DrawRectangle(const TAAPen& Pen, double X, double Y, double W, double H);
  void FillRectangle(const TAABrush& Brush, double X, double Y, double W, double H);
  void DrawEllipse(const TAAPen& Pen, double X, double Y, double W, double H);
  void FillEllipse(const TAABrush& Brush, double X, double Y, double W, double H);
  void DrawPolygon(const TAAPen& Pen, const TPoint* Points, int Count);
  // FillMode ALTERNATE or WINDING.
  void FillPolygon(const TAABrush& Brush, const TPoint* Points, int Count, int FillMode);
  void DrawArc(const TAAPen& Pen, double X, double Y, double W, double H, double Start, double Sweep);
  void DrawPath(const TAAPen& Pen, const TAAPath& Path);
  void FillPath(const TAABrush& Brush, const TAAPath& Path);

  TAAMatrix Transform() const { return FMatrix; }
  void SetTransform(const TAAMatrix& M) { FMatrix = M; }
  void ResetTransform() { FMatrix = TAAMatrix(); }
  // Each prepends to the transform, so it acts on coordinates before the existing one.
  void RotateTransform(float Degrees);
  void TranslateTransform(float DX, float DY);
  void ScaleTransform(float SX, float SY);
  void Flush() {}

 private:
  struct Impl;
  template <typename F>
  void Paint(F&& Build, const TAAPen* Pen, const TAABrush* Brush, int FillMode);
  TCanvas* FCanvas;
  int FSmoothing = AASmoothingDefault;
  TAAMatrix FMatrix;
};
