/*
 * Draws captions on a graphic control with layered borders, embossed or shadowed text, blinking, a
 * hover colour, and rotation either as a flat turn or letter by letter along an arc. A link label
 * built on it opens an address through an external opener. Setters store a field and then refit
 * the bounds through AdjustLabelBounds, invalidate, or do both. Paint draws the borders, fills the
 * interior unless transparent, and hands off to DrawLabelText or PaintCaptionOnArc. Both send
 * every colour pass through DrawStyledPasses, whose last pass takes its colour from FBlink.
 * GrowForFrame and FrameInterior keep the fitted size and the painted interior in step.
 */
#include "controls/kv_labels.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "controls/kv_fonts.h"
#include "controls/kv_panels.h"
#include "controls/kv_text.h"
#include "platform/base/numeric.h"
#include "platform/base/strings.h"
#include "platform/ui/published.h"

extern char** environ;

// When set, KvOpenURL hands the command to this function and returns its result instead of
// starting a process.
std::function<bool(const std::vector<std::string>& Command)> KvOpenURLHook;

// The opener's name comes first, followed by the trimmed address as one argument.
std::vector<std::string> KvOpenURLCommand(const std::string& Address) { return {"xdg-open", Trim(Address)}; }

bool KvOpenURL(const std::string& Address) {
  // A blank or whitespace-only address fails without running anything.
  if (Trim(Address).empty()) return false;
  std::vector<std::string> cmd = KvOpenURLCommand(Address);
  if (KvOpenURLHook) return KvOpenURLHook(cmd);
  // An argument vector, never a shell line: the address cannot inject commands.
  std::vector<char*> argv;
  for (std::string& a : cmd) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks argv[0] up on PATH and passes the current environment. A true result means
  // only that the opener started, not that the address opened.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // Reaped in the background so no zombie stays behind and the GUI never waits for the browser.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

namespace {

// Rounds to the nearest whole pixel through Round.
int32_t N(double X) { return static_cast<int32_t>(Round(X)); }

constexpr double kPi = std::numbers::pi;

// How far a border style grows an auto-sized label on one side.
int32_t GrowthOf(TFrameStyleEx S, int32_t BevelWidth) {
  // Example: an fsFlat outer border over an fsStatus inner border with BevelWidth 3 grows each
  // framed side by 1 + 3, plus the border width added by the caller. Styles not listed grow by 2.
  switch (S) {
    case TFrameStyleEx::fsNone:
    case TFrameStyleEx::fsFlatBold:
    case TFrameStyleEx::fsFlatRounded: return 0;
    case TFrameStyleEx::fsFlat: return 1;
    case TFrameStyleEx::fsStatus:
    case TFrameStyleEx::fsPopup: return BevelWidth;
    default: return 2;
  }
}

// The code points of a UTF-8 text, each as its own string.
std::vector<std::string> Characters(const std::string& S) {
  // The length comes from the lead byte: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
  // anything else four. substr stops at the end of the text, so a cut final sequence yields a
  // shorter piece. Example: "aé" gives "a" and the two-byte "é".
  std::vector<std::string> out;
  for (size_t i = 0; i < S.size();) {
    unsigned char c = static_cast<unsigned char>(S[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    out.push_back(S.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

// ---- Label ------------------------------------------------------------------------------------------

TKvLabel::TKvLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  RegisterKvLabelsProperties();
  FControlStyle.Include(csOpaque);
  FControlStyle.Include(csReplicatable);
  // Starts at 65 by 17. Auto-size is switched on through the base setter, which skips this class's
  // AdjustLabelBounds.
  SetBounds(0, 0, 65, 17);
  TGraphicControl::SetAutoSize(true);
  // While FIgnoreParentColor is set, CMParentColorChanged returns early, so the colour writes
  // below trigger no parent-colour handling.
  FIgnoreParentColor = true;
  SetColor(clBtnFace);
  SetParentColor(true);
  FIgnoreParentColor = false;
  // Hands the initial font colour to FBlink; its Current() later supplies the face colour in
  // DrawStyledPasses.
  FBlink.Take(Font()->Color());
}

TKvLabel::~TKvLabel() {
}

// Each generated setter ignores a write of the current value, and After runs only on a real
// change. ShowAccelChar and WordWrap change the measured text, so they refit the bounds too.
#define KV_LABEL_SETTER(Name, Type, Field, After) \
  void TKvLabel::Set##Name(Type v) {              \
    if (Field == v) return;                       \
    Field = v;                                    \
    After;                                        \
  }

KV_LABEL_SETTER(Alignment, TAlignment, FAlignment, Invalidate())
KV_LABEL_SETTER(Layout, TTextLayout, FLayout, Invalidate())
KV_LABEL_SETTER(ShowAccelChar, bool, FShowAccelChar, AdjustLabelBounds(); Invalidate())
KV_LABEL_SETTER(WordWrap, bool, FWordWrap, AdjustLabelBounds(); Invalidate())
KV_LABEL_SETTER(CenterPoint, TCenterPoint, FCenterPoint, Invalidate())
KV_LABEL_SETTER(TextStyle, TTextStyle, FTextStyle, Invalidate())
KV_LABEL_SETTER(LightTextStyle, bool, FLightTextStyle, Invalidate())
KV_LABEL_SETTER(HighlightColor, TColor, FHighlightColor, Invalidate())
KV_LABEL_SETTER(ShadowColor, TColor, FShadowColor, Invalidate())
KV_LABEL_SETTER(ShadowDepth, int32_t, FShadowDepth, Invalidate())
KV_LABEL_SETTER(TextMargin, int32_t, FTextMargin, Invalidate())
KV_LABEL_SETTER(BorderInner, TFrameStyleEx, FBorderInner, Invalidate())
KV_LABEL_SETTER(BorderOuter, TFrameStyleEx, FBorderOuter, Invalidate())
KV_LABEL_SETTER(BorderSides, TSides, FBorderSides, Invalidate())
KV_LABEL_SETTER(BorderWidth, int32_t, FBorderWidth, Invalidate())
KV_LABEL_SETTER(BevelWidth, int32_t, FBevelWidth, Invalidate())
KV_LABEL_SETTER(BorderColor, TColor, FBorderColor, Invalidate())
KV_LABEL_SETTER(BorderHighlight, TColor, FBorderHighlight, Invalidate())
KV_LABEL_SETTER(BorderShadow, TColor, FBorderShadow, Invalidate())
KV_LABEL_SETTER(FlatColor, TColor, FFlatColor, Invalidate())
KV_LABEL_SETTER(FlatColorAdjustment, int32_t, FFlatColorAdjustment, Invalidate())
KV_LABEL_SETTER(FlyByColor, TColor, FFlyByColor, Invalidate())

#undef KV_LABEL_SETTER

void TKvLabel::SetTransparent(bool v) {
  if (FTransparent == v) return;
  FTransparent = v;
  // csOpaque is cleared while transparent, so the label no longer claims to cover what lies behind
  // it.
  if (v) FControlStyle.Exclude(csOpaque);
  else FControlStyle.Include(csOpaque);
  Invalidate();
}

void TKvLabel::SetAutoSize(bool Value) {
  if (AutoSize() == Value) return;
  TGraphicControl::SetAutoSize(Value);
  // Switching auto-size on fits the label to its caption at once; switching it off leaves the
  // bounds as they are.
  AdjustLabelBounds();
}

void TKvLabel::SetCondenseCaption(TKvCondenseCaption v) {
  if (FCondenseCaption == v) return;
  FCondenseCaption = v;
  // A condensed caption fits the label, so the label stops fitting the caption.
  if (v != TKvCondenseCaption::ccNone) SetAutoSize(false);
  Invalidate();
}

void TKvLabel::SetAngle(int32_t v) {
  // The early return compares the raw value, so 360 while the angle is 0 still runs and normalises
  // to 0. Examples: -370 gives -10, then 350; 725 gives 5.
  if (v == FAngle) return;
  // Every angle lands in 0..359, also far below -360.
  FAngle = ((v % 360) + 360) % 360;
  bool loading = ComponentState().Contains(csLoading);
  // Outside loading, a non-zero angle on a font that is not TrueType switches the font to a fixed
  // face name.
  if (!loading && v != 0 && !KvFontIsTrueType(*Font())) Font()->SetName("Verdana");
  // A non-zero angle with no rotation turns on a flat rotation, so setting Angle alone is enough
  // to turn the text.
  if (FAngle != 0 && FRotation == TRotation::roNone) FRotation = TRotation::roFlat;
  AdjustLabelBounds();
  Repaint();
}

void TKvLabel::SetRotation(TRotation v) {
  if (FRotation == v) return;
  if (!ComponentState().Contains(csLoading) && v != TRotation::roNone && !KvFontIsTrueType(*Font()))
    Font()->SetName("Verdana");
  FRotation = v;
  // Any rotation except roCurve resets the angle to 0, so for a flat turn Rotation must be set
  // before Angle. A flat turn also resets the centre point to cpCenter.
  if (v != TRotation::roCurve) FAngle = 0;
  if (v == TRotation::roFlat) FCenterPoint = TCenterPoint::cpCenter;
  AdjustLabelBounds();
  Invalidate();
}

void TKvLabel::SetBlinking(bool v) {
  // Repaints only when FBlink reports a change.
  if (FBlink.SetBlinking(v)) Repaint();
}

void TKvLabel::SetBlinkColor(TColor v) {
  if (FBlink.BlinkColor() == v) return;
  FBlink.SetBlinkColor(v);
  Invalidate();
}

uint16_t TKvLabel::BlinkIntervalOff() const { return FBlink.IntervalOff(); }
uint16_t TKvLabel::BlinkIntervalOn() const { return FBlink.IntervalOn(); }
void TKvLabel::SetBlinkIntervalOff(uint16_t v) { FBlink.SetIntervalOff(v); }
void TKvLabel::SetBlinkIntervalOn(uint16_t v) { FBlink.SetIntervalOn(v); }

void TKvLabel::ShowBlinkState(bool On) {
  // Called from Dispatch when FBlink answers a message. Repaint draws at once instead of waiting
  // for an invalidation.
  FBlink.Show(On);
  Repaint();
}

void TKvLabel::SetFlyByEnabled(bool v) {
  if (FFlyByEnabled == v) return;
  FFlyByEnabled = v;
  // Disabling fly-by while the hover colour is showing restores the remembered font colour.
  if (!v && FFontFromFlyBy) {
    FFontFromFlyBy = false;
    Font()->SetColor(FRememberedColor);
  }
  Invalidate();
}

TRect TKvLabel::FrameInterior(TRect R, bool WithBorderWidth) const {
  // With WithBorderWidth, the plain border width comes off every edge first; KvShrinkByFrame then
  // removes the outer and inner frames on the chosen sides.
  if (WithBorderWidth) InflateRect(R, -FBorderWidth, -FBorderWidth);
  return KvShrinkByFrame(R, FBorderOuter, FBorderInner, FBorderSides, FBevelWidth);
}

TRect TKvLabel::GrowForFrame(TRect R) const {
  // Example: an fsFlat outer border (1), BorderWidth 2 and an fsNone inner border (0) give 3 per
  // side. A 60 by 14 text framed on all four sides then grows to 66 by 20.
  int32_t side = GrowthOf(FBorderOuter, FBevelWidth) + FBorderWidth + GrowthOf(FBorderInner, FBevelWidth);
  int32_t w = R.Right, h = R.Bottom;
  if (FBorderSides.Contains(TSide::sdLeft)) w += side;
  if (FBorderSides.Contains(TSide::sdRight)) w += side;
  if (FBorderSides.Contains(TSide::sdTop)) h += side;
  if (FBorderSides.Contains(TSide::sdBottom)) h += side;
  // An unturned shadow adds its full depth to both extents.
  if (FRotation == TRotation::roNone && FTextStyle == TTextStyle::tsShadow) {
    w += FShadowDepth;
    h += FShadowDepth;
  }
  if (FRotation == TRotation::roFlat && FAngle != 0 && FAngle != 180) {
    if (FTextStyle == TTextStyle::tsShadow) {
      w += FShadowDepth / 2;
      h += FShadowDepth / 2;
    }
    // The bounding box of the turned extent: |cos| and |sin| of the whole angle, so that every
    // quadrant measures alike.
    double a = FAngle * kPi / 180.0;
    // Example: 60 by 20 at 90 degrees gives cos 0 and sin 1, so width and height swap to 20 by 60.
    // At 45 degrees both become N(0.7071 × 80) = 57.
    double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
    int32_t nw = N(c * w + s * h), nh = N(s * w + c * h);
    w = nw;
    h = nh;
  }
  // R's width and height go into Right and Bottom, so callers pass a rectangle at the origin, as
  // AdjustLabelBounds does.
  return Rect(R.Left, R.Top, w, h);
}

TAlignment TKvLabel::EffectiveAlignment() const {
  // Right-to-left alignment swaps left and right and keeps centre.
  if (!UseRightToLeftAlignment() || FAlignment == taCenter) return FAlignment;
  return FAlignment == taLeftJustify ? taRightJustify : taLeftJustify;
}

uint32_t TKvLabel::TextFlags() const {
  // AdjustLabelBounds measures with the same wrap, prefix and ellipsis flags, but without
  // alignment or reading order.
  uint32_t f = KvAlignmentFlag(EffectiveAlignment()) | DT_EXPANDTABS;
  if (UseRightToLeftReading()) f |= DT_RTLREADING;
  if (FWordWrap) f |= DT_WORDBREAK;
  if (!FShowAccelChar) f |= DT_NOPREFIX;
  if (FCondenseCaption == TKvCondenseCaption::ccAtEnd) f |= DT_END_ELLIPSIS;
  else if (FCondenseCaption == TKvCondenseCaption::ccWithinPath) f |= DT_PATH_ELLIPSIS;
  return f;
}

void TKvLabel::AdjustLabelBounds() {
  // Does nothing while reading or loading, because Loaded calls it afterwards, and nothing when
  // auto-size is off.
  if (ComponentState().Contains(csReading) || ComponentState().Contains(csLoading) || !AutoSize()) return;
  // The text is measured in the interior of the current client area moved to the origin, so the
  // current width bounds word wrapping.
  TRect r = FrameInterior(ClientRect(), true);
  OffsetRect(r, -r.Left, -r.Top);
  std::string text = Caption();
  // An empty caption, or a lone "&" that prefix processing would hide, gets a trailing space so
  // the label keeps one line's height.
  if (text.empty() || (FShowAccelChar && text == "&")) text += ' ';
  uint32_t flags = DT_EXPANDTABS | (FWordWrap ? DT_WORDBREAK : 0) | (!FShowAccelChar ? DT_NOPREFIX : 0);
  if (FCondenseCaption == TKvCondenseCaption::ccAtEnd) flags |= DT_END_ELLIPSIS;
  else if (FCondenseCaption == TKvCondenseCaption::ccWithinPath) flags |= DT_PATH_ELLIPSIS;
  KvCalcTextRect(*Font(), text, r, flags);
  TRect e = GrowForFrame(Rect(0, 0, r.Width(), r.Height()));
  int32_t left = Left();
  // A right-justified label keeps its right edge. Example: Left 10, Width 100 and a new width of
  // 80 give Left 30.
  if (EffectiveAlignment() == taRightJustify) left += Width() - e.Right;
  SetBounds(left, Top(), e.Right, e.Bottom);
}

TPoint TKvLabel::RotationOrigin() const {
  int32_t b = FBorderWidth, w = Width(), h = Height();
  // A flat turn always pivots at the centre. For the other modes, most points sit inside the
  // border width.
  if (FRotation == TRotation::roFlat) return Point(w / 2, h / 2);
  switch (FCenterPoint) {
    case TCenterPoint::cpUpperLeft: return Point(b, b);
    case TCenterPoint::cpUpperCenter: return Point(w / 2, b);
    case TCenterPoint::cpUpperRight: return Point(w, b);
    case TCenterPoint::cpLeftCenter: return Point(b, h / 2);
    case TCenterPoint::cpCenter: return Point(w / 2, h / 2);
    case TCenterPoint::cpRightCenter: return Point(w - b, h / 2);
    case TCenterPoint::cpLowerLeft: return Point(b, h - b);
    case TCenterPoint::cpLowerCenter: return Point(w / 2, h - b);
    case TCenterPoint::cpLowerRight: return Point(w - b, h - b);
  }
  return Point(w / 2, h / 2);
}

TPoint TKvLabel::ArcRadii() const {
  // a is twice the border width. An edge-centre point uses half the span across that edge and the
  // full span along it. Example: 200 by 100 with no border gives radii 100 and 100 at
  // cpLowerCenter, and 100 and 50 at cpCenter.
  int32_t a = 2 * FBorderWidth, w = Width(), h = Height();
  switch (FCenterPoint) {
    case TCenterPoint::cpUpperCenter:
    case TCenterPoint::cpLowerCenter: return Point(w / 2 - a, h - a);
    case TCenterPoint::cpLeftCenter:
    case TCenterPoint::cpRightCenter: return Point(w - a, h / 2 - a);
    case TCenterPoint::cpCenter: return Point(w / 2 - a, h / 2 - a);
    default: return Point(w - a, h - a);
  }
}

void TKvLabel::Paint() {
  TCanvas* C = Canvas();
  TColor parent = Parent() ? Parent()->Color() : Color();
  // KvPaintLayeredBorders draws the frames and returns the interior. The parent's colour is passed
  // along, falling back to the label's own colour when there is no parent.
  TRect r = KvPaintLayeredBorders(C, Rect(0, 0, Width(), Height()), FBorderOuter, FBorderInner, FBorderWidth,
                                  FBorderSides, FBevelWidth, FBorderColor, FBorderHighlight, FBorderShadow,
                                  FFlatColor, FFlatColorAdjustment, Color(), parent, FTransparent);
  if (!FTransparent) {
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
    C->Brush()->SetColor(Color());
    C->FillRect(r);
  }
  // A clear brush keeps each text pass from painting a background over the earlier ones; the solid
  // style is restored afterwards.
  C->Brush()->SetStyle(TBrushStyle::bsClear);
  if (FRotation == TRotation::roCurve) PaintCaptionOnArc();
  else DrawLabelText();
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
}

void TKvLabel::DrawStyledPasses(const std::function<void(int32_t, int32_t, TColor)>& Draw, int32_t ShadowOffset) {
  // Disabled text is drawn engraved, with the highlight one pixel down-right and the shadow on
  // top, ignoring the text style and FBlink.
  if (!Enabled()) {
    Draw(1, 1, clBtnHighlight);
    Draw(0, 0, clBtnShadow);
    return;
  }
  if (FTextStyle == TTextStyle::tsRaised || FTextStyle == TTextStyle::tsRecessed) {
    bool raised = FTextStyle == TTextStyle::tsRaised;
    // Raised text draws the shadow below-right and the highlight above-left; recessed text swaps
    // the two colours. LightTextStyle keeps only the highlight pass in both styles.
    if (!raised || !FLightTextStyle) Draw(1, 1, raised ? FShadowColor : FHighlightColor);
    if (raised || !FLightTextStyle) Draw(-1, -1, raised ? FHighlightColor : FShadowColor);
  } else if (FTextStyle == TTextStyle::tsShadow) {
    Draw(ShadowOffset, ShadowOffset, FShadowColor);
  }
  // The face pass comes last so that it sits above the other passes.
  Draw(0, 0, FBlink.Current());
}

void TKvLabel::PlaceForLayout(TRect& R, uint32_t Flags) {
  if (FLayout != TTextLayout::tlTop) {
    TRect m = R;
    int32_t h = KvCalcTextRect(*Font(), Caption(), m, Flags);
    // Example: a 50-pixel box with 14-pixel text leaves 36, so centred text moves down 18 and
    // bottom-aligned text moves down 36.
    int32_t free = R.Height() - h;
    OffsetRect(R, 0, FLayout == TTextLayout::tlBottom ? free : free / 2);
  }
  // The shadow lies right of and below the face, so right-aligned text moves left, and
  // bottom-aligned text moves up, by the depth.
  if (FTextStyle == TTextStyle::tsShadow) {
    if (Flags & DT_RIGHT) OffsetRect(R, -FShadowDepth, 0);
    if (FLayout == TTextLayout::tlBottom) OffsetRect(R, 0, -FShadowDepth);
  }
}

void TKvLabel::DrawLabelText() {
  TCanvas* C = Canvas();
  TRect r = FrameInterior(ClientRect(), true);
  // TextMargin shrinks the interior on all four sides.
  InflateRect(r, -FTextMargin, -FTextMargin);
  uint32_t flags = TextFlags();
  C->Font()->Assign(*Font());
  if (FRotation == TRotation::roNone) {
    TRect placed = r;
    PlaceForLayout(placed, flags);
    DrawStyledPasses(
        [&](int32_t dx, int32_t dy, TColor color) {
          TRect p = placed;
          OffsetRect(p, dx, dy);
          KvDrawTextColored(C, Caption(), p, flags, color);
        },
        FShadowDepth);
    return;
  }
  // For turned text, s is half the shadow depth and is added to the measured extents. q, a quarter
  // of the line height, nudges the anchor along the direction a, which is the angle plus 90
  // degrees.
  int32_t s = FTextStyle == TTextStyle::tsShadow ? FShadowDepth / 2 : 0;
  int32_t pp = C->TextHeight("Pp");
  int32_t tw = C->TextWidth(Caption()) + s;
  int32_t th = pp + s;
  double q = pp / 4.0;
  double a = (FAngle + 90) * kPi / 180.0;
  TPoint p = RotationOrigin();
  uint32_t align = TA_BASELINE | TA_LEFT;
  const TAlignment effective = EffectiveAlignment();
  // Only the four right angles follow Alignment; any other angle anchors the baseline centre near
  // the rotation origin. Example at 90 degrees: a is 180 degrees and cos is -1, so with a 16-pixel
  // line the anchor moves right by 4.
  switch (FAngle) {
    case 0:
      align = TA_TOP | TA_LEFT;
      if (effective == taCenter) align = TA_TOP | TA_CENTER;
      else if (effective == taRightJustify) p.X = r.Right - tw - s;
      else p.X = r.Left + s;
      p.Y -= th / 2;
      break;
    case 90:
      p.X -= N(std::cos(a) * q);
      if (effective == taCenter) p.Y = r.Bottom - (r.Bottom - tw) / 2;
      else if (effective == taRightJustify) p.Y = r.Top + tw + s;
      else p.Y = r.Bottom - s;
      break;
    case 180:
      if (effective == taCenter) p.X = r.Right - (r.Right - tw) / 2;
      else if (effective == taRightJustify) p.X = r.Left + tw;
      else p.X = r.Right - s;
      p.Y -= th / 4;
      break;
    case 270:
      p.X -= N(std::cos(a) * q);
      if (effective == taCenter) p.Y = (r.Bottom - tw) / 2;
      else if (effective == taRightJustify) p.Y = r.Bottom - tw - s;
      else p.Y = r.Top + s;
      break;
    default:
      p.X -= N(std::cos(a) * q);
      p.Y += N(std::sin(a) * q);
      align = TA_BASELINE | TA_CENTER;
      break;
  }
  std::unique_ptr<TFont> turned = KvCreateRotatedFont(*Font(), FAngle);
  C->Font()->Assign(*turned);
  uint32_t old = SetTextAlign(C, align);
  // The anchor moves up-left by s so that the shadow pass, drawn at +s, lands on the computed
  // point and the face sits above-left of it.
  if (FTextStyle == TTextStyle::tsShadow && Enabled()) p = Point(p.X - s, p.Y - s);
  DrawStyledPasses(
      [&](int32_t dx, int32_t dy, TColor color) {
        C->Font()->SetColor(color);
        C->TextRect(r, p.X + dx, p.Y + dy, Caption());
      },
      s);
  // The previous text alignment is put back.
  SetTextAlign(C, old);
}

void TKvLabel::PaintCaptionOnArc() {
  TCanvas* C = Canvas();
  TPoint o = RotationOrigin();
  TPoint radii = ArcRadii();
  // The step along the arc divides by the horizontal radius: a label too small for one has no arc.
  if (radii.X <= 0) return;
  C->Font()->Assign(*Font());
  // r walks the arc starting at Angle, in radians. Each character is placed on an ellipse whose
  // radii are the arc radii less one text height.
  double r = FAngle * kPi / 180.0;
  int32_t h = C->TextHeight("Yy");
  // The step is roughly one character's width divided by the horizontal radius. Example: a "w" 8
  // pixels wide and a radius of 100 give 0.1 radian, about 5.7 degrees per character.
  double step = (C->TextWidth("w") + 2) / static_cast<double>(radii.X);
  uint32_t old = SetTextAlign(C, TA_BASELINE | TA_CENTER);
  for (const std::string& ch : Characters(Caption())) {
    // At r = 0 the character sits straight above the origin. As r decreases, sin turns negative
    // and x grows, so the text runs clockwise.
    int32_t x = o.X - N(std::sin(r) * (radii.X - h));
    int32_t y = o.Y - N(std::cos(r) * (radii.Y - h));
    std::unique_ptr<TFont> turned = KvCreateRotatedFont(*Font(), 0);
    // Orientation is in tenths of a degree: r × 1800 / π, so 0.1 radian gives N(57.3) = 57.
    turned->SetOrientation(N(r * 1800.0 / kPi));
    C->Font()->Assign(*turned);
    DrawStyledPasses(
        [&](int32_t dx, int32_t dy, TColor color) {
          C->Font()->SetColor(color);
          C->TextOut(x + dx, y + dy, ch);
        },
        FShadowDepth);
    r -= step;
  }
  SetTextAlign(C, old);
}

void TKvLabel::Loaded() {
  TGraphicControl::Loaded();
  // Angle and Rotation may arrive in either order while loading, so the promotion to a flat turn
  // and the font check run again once everything is read.
  if (FAngle != 0 && FRotation == TRotation::roNone) FRotation = TRotation::roFlat;
  if (FRotation != TRotation::roNone && !KvFontIsTrueType(*Font())) Font()->SetName("Verdana");
  FBlink.Take(Font()->Color());
  AdjustLabelBounds();
}

void TKvLabel::Dispatch(TMessage& M) {
  // FBlink sees every message first; a message it answers never reaches the base.
  if (FBlink.Answer(M, [this](bool On) { ShowBlinkState(On); })) return;
  TGraphicControl::Dispatch(M);
}

void TKvLabel::CMMouseEnter(TMessage& Message) {
  TGraphicControl::CMMouseEnter(Message);
  // The base runs even at design time; the event and the hover colour do not.
  if (ComponentState().Contains(csDesigning)) return;
  if (OnMouseEnter) OnMouseEnter(this);
  // The font colour is remembered once per hover. The guard keeps a repeated enter from
  // remembering the hover colour itself.
  if (FFlyByEnabled && !FFontFromFlyBy) {
    FRememberedColor = Font()->Color();
    FFontFromFlyBy = true;
    Font()->SetColor(FFlyByColor);
  }
}

void TKvLabel::CMMouseLeave(TMessage& Message) {
  TGraphicControl::CMMouseLeave(Message);
  if (OnMouseLeave) OnMouseLeave(this);
  // Only a colour set by the hover is undone. Unlike enter, leave has no design-time check.
  if (FFlyByEnabled && FFontFromFlyBy) {
    FFontFromFlyBy = false;
    Font()->SetColor(FRememberedColor);
  }
}

void TKvLabel::CMTextChanged(TMessage& Message) {
  TGraphicControl::CMTextChanged(Message);
  // A new caption refits the bounds and repaints at once.
  AdjustLabelBounds();
  Repaint();
}

void TKvLabel::CMFontChanged(TMessage& Message) {
  TGraphicControl::CMFontChanged(Message);
  // Skipped while loading; Loaded does the same work once.
  if (ComponentState().Contains(csLoading)) return;
  // While blinking, FBlink keeps its colour; otherwise it follows the new font colour.
  if (!FBlink.Blinking()) FBlink.Take(Font()->Color());
  // A font that is not TrueType sets the angle to 0 but leaves the rotation mode as it was.
  if (!KvFontIsTrueType(*Font())) FAngle = 0;
  AdjustLabelBounds();
  Invalidate();
}

void TKvLabel::CMParentColorChanged(TMessage& Message) {
  // Set only during construction, around the colour writes.
  if (FIgnoreParentColor) return;
  TGraphicControl::CMParentColorChanged(Message);
  Invalidate();
}

// ---- Link label -------------------------------------------------------------------------------------

TKvURLLabel::TKvURLLabel(TComponent* AOwner) : TKvLabel(AOwner) {
  // A link label starts with plain text, underlined, in the highlight colour.
  FTextStyle = TTextStyle::tsNormal;
  TFontStyles st = Font()->Style();
  st.Include(TFontStyle::fsUnderline);
  Font()->SetStyle(st);
  Font()->SetColor(clHighlight);
  // The hand cursor slot is filled once from the stock hand cursor, so every link label uses the
  // same entry.
  if (Screen && !Screen->HasCursor(crKvHandPoint)) Screen->SetCursors(crKvHandPoint, Screen->Cursors(crHandPoint));
  SetCursor(crKvHandPoint);
}

void TKvURLLabel::SetURL(const std::string& v) { FURL = v; }

// The visited flag picks which of the two colours the font gets, and each setter below reapplies
// it.
void TKvURLLabel::ApplyLinkColor() { Font()->SetColor(FVisited ? FVisitedColor : FUnvisitedColor); }

void TKvURLLabel::SetVisited(bool v) {
  FVisited = v;
  ApplyLinkColor();
  Invalidate();
}

void TKvURLLabel::SetUnvisitedColor(TColor v) {
  FUnvisitedColor = v;
  ApplyLinkColor();
  Invalidate();
}

void TKvURLLabel::SetVisitedColor(TColor v) {
  FVisitedColor = v;
  ApplyLinkColor();
  Invalidate();
}

void TKvURLLabel::Click() {
  TKvLabel::Click();
  // A blank address opens the caption itself.
  std::string target = Trim(FURL).empty() ? Caption() : FURL;
  // A blank address and a blank caption open nothing. The label is marked visited only when the
  // opener started.
  if (Trim(target).empty()) return;
  if (KvOpenURL(target)) SetVisited(true);
}

// ---- Published properties ---------------------------------------------------------------------------

void RegisterKvLabelsProperties() {
  // Runs once per process.
  static bool done = false;
  if (done) return;
  done = true;
  KvRegisterFrameLinkProperty<TKvLabel>();
  RegisterStringProperty<TKvURLLabel>("URL", [](TKvURLLabel* c, const std::string& v) { c->SetURL(v); },
                                      [](const TKvURLLabel* c) { return c->URL(); });
  RegisterIntegerProperty<TKvLabel>("Angle", [](TKvLabel* c, int64_t v) { c->SetAngle(int32_t(v)); },
                                    [](const TKvLabel* c) { return int64_t(c->Angle()); });
  RegisterIntegerProperty<TKvLabel>("ShadowDepth", [](TKvLabel* c, int64_t v) { c->SetShadowDepth(int32_t(v)); },
                                    [](const TKvLabel* c) { return int64_t(c->ShadowDepth()); });
  RegisterIntegerProperty<TKvLabel>("TextMargin", [](TKvLabel* c, int64_t v) { c->SetTextMargin(int32_t(v)); },
                                    [](const TKvLabel* c) { return int64_t(c->TextMargin()); });
  for (const char* n : {"Alignment", "Layout", "Rotation", "CenterPoint", "TextStyle", "LightTextStyle",
                        "CondenseCaption", "BorderInner", "BorderOuter", "Blinking", "FlyByEnabled",
                        "WordWrap", "ShowAccelChar"})
    RegisterOtherProperty<TKvLabel>(n, TTypeKind::tkEnumeration);
  KvRegisterTransparentProperty<TKvLabel>();
  RegisterOtherProperty<TKvURLLabel>("Visited", TTypeKind::tkEnumeration);
  // Older forms stored a FrameSides set: read and dropped.
  KvRegisterObsoleteProperty<TKvLabel>("FrameSides", [](TKvLabel*, const std::string&) {});
}

// ---- Frame controller -------------------------------------------------------------------------------

void TKvLabel::Notification(TComponent* AComponent, TOperation Operation) {
  TGraphicControl::Notification(AComponent, Operation);
  // Lets the frame link drop a removed controller.
  if (Operation == TOperation::opRemove) FFrameLink.Removed(AComponent);
}

void TKvLabel::ApplyFrameController() {
  // Hands the label's border fields, together with the frame link, to
  // KvApplyLayeredBorderSettings.
  KvApplyLayeredBorderSettings(this, FFrameLink,
                               {FBorderOuter, FBorderSides, FFlatColor, FFlatColorAdjustment, FBorderHighlight,
                                FBorderShadow});
}
