// Message boxes, the colour dialog and the file chooser.
#include "platform/ui/dialogs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "platform/ui/clipboard.h"
#include "platform/ui/item_list.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_ctrls.h"
#include "platform/ui/ui_internal.h"

// Set, it is asked first by MessageBox (with the full flags) and by MessageDlg (with only the icon
// bits as flags). A non-zero return is taken as the answer and no box is shown. Zero falls through
// to the built-in box.
std::function<int32_t(const std::string&, const std::string&, uint32_t)> MessageBoxHook;

namespace {

// A push button for the layer's own dialogs.
class TDlgButton : public TCustomControl {
 public:
  // 75 by 23 is the button slot size that both the message box and the file chooser lay out.
  explicit TDlgButton(TComponent* AOwner) : TCustomControl(AOwner) {
    SetTabStop(true);
    SetBounds(0, 0, 75, 23);
    SetColor(clBtnFace);
  }
  std::string ClassName() const override { return "TDlgButton"; }
  // A result other than mrNone is handed to the parent form on Click, which ends its modal loop.
  // With mrNone, closing is left to an OnClick handler, as with the file chooser's Open button.
  TModalResult ModalResult = mrNone;
  // The Default button answers Enter while focus is on no TDlgButton (see Active).
  bool Default = false;
  // Answers Escape through CM_DIALOGKEY. The file chooser's Layout also puts the Cancel button on
  // the lower row.
  bool Cancel = false;
  // A tool button (the parent folder's) leaves the keyboard where it was.
  bool TakesFocus = true;
  // The parent-folder button sets TakesFocus false, so clicking it does not pull focus out of the
  // name field or the list.
  bool FocusOnClick() const override { return TakesFocus; }

  // The base Click runs first. The modal result is then set on the enclosing form, if any, so a
  // button inside a form closes that form.
  void Click() override {
    TCustomControl::Click();
    if (ModalResult != mrNone)
      if (TCustomForm* f = GetParentForm(this)) f->SetModalResult(ModalResult);
  }

 protected:
  // A button acts as the default when it has focus, or when it is marked Default and the focused
  // control is not a TDlgButton. Tabbing onto another button therefore moves the Enter role to it,
  // and tabbing back into an edit returns the role to the Default button.
  bool Active() const {
    if (Focused()) return true;
    return Default && !dynamic_cast<TDlgButton*>(TUiCore::Focus);
  }
  // The active button gets a one-pixel window-frame border, and its face is drawn inside it. While
  // pressed, the caption shifts one pixel right and down. Focus adds a dotted rectangle 3 pixels
  // inside the face.
  void Paint() override {
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    // FDown is shown only while the control still holds the mouse capture.
    bool down = FDown && MouseCapture();
    if (Active()) {
      TBrush frame;
      frame.SetColor(clWindowFrame);
      FrameRect(c, r, frame);
      InflateRect(r, -1, -1);
    }
    DrawButtonFace(c, r, down, Enabled());
    c->Font()->Assign(*Font());
    SetBkMode(c, TRANSPARENT);
    SetTextColor(c, Enabled() ? clBtnText : clGrayText);
    TRect tr = r;
    if (down) OffsetRect(tr, 1, 1);
    DrawText(c, Caption(), tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (Focused()) {
      TRect fr = r;
      InflateRect(fr, -3, -3);
      DrawFocusRect(c, fr);
    }
  }
  // Only the left button sets the pressed look. Invalidate repaints the face at once.
  void MouseDown(TMouseButton B, TShiftState S, int32_t X, int32_t Y) override {
    if (B == TMouseButton::mbLeft) {
      FDown = true;
      Invalidate();
    }
    TCustomControl::MouseDown(B, S, X, Y);
  }
  // Any button's release clears the flag, so the pressed look cannot stay stuck.
  void MouseUp(TMouseButton B, TShiftState S, int32_t X, int32_t Y) override {
    FDown = false;
    Invalidate();
    TCustomControl::MouseUp(B, S, X, Y);
  }
  void KeyDown(uint16_t& Key, TShiftState Shift) override {
    TCustomControl::KeyDown(Key, Shift);
    // Space clicks the button. Key is zeroed so later handlers treat the key as used.
    if (Key == VK_SPACE) {
      Key = 0;
      Click();
    }
  }
  void Dispatch(TMessage& M) override {
    switch (M.Msg) {
      case WM_GETDLGCODE:
        // Tells dialog navigation this is a push button, and whether it currently acts as the
        // default.
        M.Result = DLGC_BUTTON | (Active() ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
        return;
      case CM_DIALOGKEY:
        // Enter clicks only the active button. Escape clicks any button flagged Cancel. Both also
        // need CanFocus, so a hidden or disabled button never answers.
        if (((M.WParam == VK_RETURN && Active()) || (M.WParam == VK_ESCAPE && Cancel)) && CanFocus()) {
          Click();
          M.Result = 1;
          return;
        }
        break;
      case CM_DIALOGCHAR:
        // An accelerator character that matches the &-marked letter of the caption clicks the
        // button.
        if (IsAccel(static_cast<uint32_t>(M.WParam), Caption()) && CanFocus()) {
          Click();
          M.Result = 1;
          return;
        }
        break;
      case WM_CHAR:
        // On a button a plain letter is an accelerator, as with Alt: Y and N answer a question box.
        if (M.WParam > ' ')
          if (TCustomForm* f = GetParentForm(this))
            if (f->Perform(CM_DIALOGCHAR, M.WParam, M.LParam) != 0) return;
        break;
      case WM_SETFOCUS:
      case WM_KILLFOCUS:
      // The default frame and the focus rectangle both depend on focus, so any focus change
      // repaints.
      case CM_FOCUSCHANGED: Invalidate(); break;
    }
    TCustomControl::Dispatch(M);
  }

 private:
  // Set by a left press and cleared by any release. Paint reads it together with the mouse
  // capture.
  bool FDown = false;
};

// ---- message box ----

struct TButtonSpec {
  // The caption may carry an & accelerator mark. Result becomes the button's ModalResult.
  std::string Caption;
  TModalResult Result;
};

// Text with a line break put into each word that is wider than Width, where the word meets that width
// (between whole UTF-8 characters, at least one to a line).
std::string BreakLongWords(TCanvas* C, const std::string& Text, int32_t Width) {
  // Whitespace is copied unchanged, so DrawText's own word wrapping still sees the original spaces
  // and breaks.
  std::string Out;
  size_t i = 0;
  while (i < Text.size()) {
    if (Text[i] == ' ' || Text[i] == '\n' || Text[i] == '\r' || Text[i] == '\t') {
      Out += Text[i++];
      continue;
    }
    // End moves to the next whitespace byte, so Word is one run of non-space bytes.
    size_t End = i;
    while (End < Text.size() && Text[End] != ' ' && Text[End] != '\n' && Text[End] != '\r' && Text[End] != '\t') ++End;
    const std::string Word = Text.substr(i, End - i);
    // A word that fits is left whole, so ordinary text is unchanged.
    if (C->TextWidth(Word) <= Width) {
      Out += Word;
    } else {
      // The word is built one character at a time: a lead byte plus its 10xxxxxx continuation
      // bytes. The line is flushed before the character that would pass Width. For example, if
      // Width fits ten characters, a 25-character path becomes lines of 10, 10 and 5. Because of
      // the non-empty check, a single character wider than Width still gets its own line.
      std::string Line;
      for (size_t k = 0; k < Word.size();) {
        size_t Next = k + 1;
        while (Next < Word.size() && (uint8_t(Word[Next]) & 0xC0) == 0x80) ++Next;
        const std::string Ch = Word.substr(k, Next - k);
        if (!Line.empty() && C->TextWidth(Line + Ch) > Width) {
          Out += Line + '\n';
          Line.clear();
        }
        Line += Ch;
        k = Next;
      }
      Out += Line;
    }
    i = End;
  }
  return Out;
}

// Does all its sizing in the constructor from the text, the icon and the buttons. Paint only draws
// the laid-out text and an icon made of shapes. The buttons end the modal loop through their
// ModalResult.
class TMessageForm : public TForm {
 public:
  TMessageForm(const std::string& Text, const std::string& Title, uint32_t Icon, std::vector<TButtonSpec> Buttons,
               int32_t DefaultIndex)
      : TForm(nullptr), FText(Text), FWhole(Text), FIcon(Icon) {
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetKeyPreview(true);
    SetPosition(TPosition::poScreenCenter);
    SetCaption(Title);
    TCanvas* c = Canvas();
    c->Font()->Assign(*Font());
    // The icon takes 32 pixels plus a 12-pixel gap before the text.
    int32_t iconW = FIcon ? 32 + 12 : 0;
    int32_t n = static_cast<int32_t>(Buttons.size());
    // For example, three buttons need 3*75 + 2*8 = 241 pixels.
    int32_t buttonsW = n * 75 + (n - 1) * 8;
    // The box stays within the work area with its frame: lines wrap at word boundaries, a word longer
    // than a line (a path) is broken where it meets the edge, and a text too tall for 360 pixels takes
    // the width the work area has.
    const TRect Work = Screen->WorkAreaRect();
    const int32_t Chrome = 2 * GetSystemMetrics(SM_CXDLGFRAME) + 16;
    const int32_t MaxTextW = std::max<int32_t>(60, Work.Width() - Chrome - 24 - iconW);
    // 63 is the fixed height around the text: 12 above it, 16 below it, a 23-pixel button row and
    // 12 below the buttons. The floors of 60 and 13 keep a tiny work area from giving a negative
    // size.
    const int32_t MaxTextH = std::max<int32_t>(13, Work.Height() - Chrome - GetSystemMetrics(SM_CYCAPTION) - 63);
    TRect tr;
    // At most two tries: first 360 pixels (less if the work area is narrower), then the full
    // available width. The loop stops at the first width whose height fits. When MaxTextW is below
    // 360, both tries use the same width.
    for (int32_t Width : {std::min<int32_t>(360, MaxTextW), MaxTextW}) {
      FText = BreakLongWords(c, Text, Width);
      tr = Rect(0, 0, Width, 0);
      // DT_CALCRECT only measures: tr comes back with the wrapped text's width and height, and
      // nothing is drawn.
      DrawText(c, FText, tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
      if (tr.Height() <= MaxTextH) break;
    }
    // Still too tall: the lines that fit are shown and end in an ellipsis; Ctrl+C copies the whole text.
    if (tr.Height() > MaxTextH) {
      const int32_t Width = tr.Width();
      // Binary search over byte lengths for the longest prefix that, followed by a line break and
      // an ellipsis, still fits MaxTextH. Mid rounds up so the range always shrinks, then steps
      // back onto a UTF-8 lead byte. If that reaches Lo, no shorter cut is possible and the search
      // ends.
      size_t Lo = 0, Hi = FText.size();
      while (Lo < Hi) {
        size_t Mid = Lo + (Hi - Lo + 1) / 2;
        while (Mid > Lo && (uint8_t(FText[Mid]) & 0xC0) == 0x80) --Mid;
        if (Mid == Lo) break;
        TRect r = Rect(0, 0, Width, 0);
        DrawText(c, FText.substr(0, Mid) + "\n\u2026", r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        if (r.Height() <= MaxTextH) Lo = Mid;
        else Hi = Mid - 1;
      }
      while (Lo > 0 && (uint8_t(FText[Lo]) & 0xC0) == 0x80) --Lo;
      FText = FText.substr(0, Lo) + "\n\u2026";
      tr = Rect(0, 0, Width, 0);
      DrawText(c, FText, tr, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    }
    // The width stays between 60 and the work area's allowance.
    int32_t textW = std::clamp<int32_t>(tr.Width(), 60, std::max(60, MaxTextW));
    // The text area is at least as tall as the 32-pixel icon, or one 13-pixel line without an
    // icon.
    int32_t textH = std::clamp<int32_t>(tr.Height(), FIcon ? 32 : 13, std::max(FIcon ? 32 : 13, MaxTextH));
    // The box is as wide as the wider of the text row and the button row, each with 12-pixel
    // margins.
    int32_t w = std::max(12 + iconW + textW + 12, buttonsW + 24);
    // For example, with textH 32 the client height is 12 + 32 + 16 + 23 + 12 = 95.
    int32_t h = 12 + textH + 16 + 23 + 12;
    SetClientSize(w, h);
    FTextRect = Bounds(12 + iconW, 12, textW, textH);
    // Centres the button row. For example, w 300 with buttonsW 241 gives x = 29.
    int32_t x = (w - buttonsW) / 2;
    bool hasCancel = false;
    // Whether any button gives mrCancel. This decides which button Escape answers.
    for (auto& b : Buttons) hasCancel = hasCancel || b.Result == mrCancel;
    for (int32_t i = 0; i < n; ++i) {
      auto* b = new TDlgButton(this);
      b->SetParent(this);
      b->SetCaption(Buttons[static_cast<size_t>(i)].Caption);
      b->ModalResult = Buttons[static_cast<size_t>(i)].Result;
      b->SetBounds(x, h - 12 - 23, 75, 23);
      b->Default = i == DefaultIndex;
      // Escape answers Cancel, else No, or the only button there is.
      b->Cancel = Buttons[static_cast<size_t>(i)].Result == mrCancel ||
                  (!hasCancel && (n == 1 || Buttons[static_cast<size_t>(i)].Result == mrNo));
      // The default button starts with focus, so Enter and Space both answer it.
      if (b->Default) SetActiveControl(b);
      x += 75 + 8;
    }
  }

 protected:
  // Key preview is on, so the form sees Ctrl+C or Ctrl+Insert before the focused button. It copies
  // FWhole, not the possibly shortened text on screen.
  void KeyDown(uint16_t& Key, TShiftState Shift) override {
    if ((Key == 'C' || Key == VK_INSERT) && Shift.Contains(ssCtrl)) {
      Clipboard()->SetAsText(FWhole);
      Key = 0;
      return;
    }
    TForm::KeyDown(Key, Shift);
  }
  void Paint() override {
    TCanvas* c = Canvas();
    c->Font()->Assign(*Font());
    SetBkMode(c, TRANSPARENT);
    SetTextColor(c, clWindowText);
    TRect tr = FTextRect;
    DrawText(c, FText, tr, DT_WORDBREAK | DT_NOPREFIX);
    if (!FIcon) return;
    TRect ir = Bounds(12, 12, 32, 32);
    // Error draws a red circle with X. Warning draws a yellow triangle with a black !. Question
    // draws a blue circle with ?, and any other icon a blue circle with i.
    TColor col = FIcon == MB_ICONERROR ? clRed : FIcon == MB_ICONWARNING ? clYellow : clBlue;
    c->Brush()->SetColor(col);
    c->Pen()->SetColor(clBlack);
    if (FIcon == MB_ICONWARNING) {
      // The triangle spans the same 32-pixel box as the circle. Its glyph is moved 4 pixels down
      // into the wider lower part.
      TPoint tri[3] = {Point(28, 12), Point(43, 42), Point(13, 42)};
      c->Polygon(tri, 3);
    } else {
      c->Ellipse(ir.Left, ir.Top, ir.Right, ir.Bottom);
    }
    const char* glyph = FIcon == MB_ICONERROR ? "X" : FIcon == MB_ICONQUESTION ? "?" : FIcon == MB_ICONWARNING ? "!" : "i";
    SetTextColor(c, FIcon == MB_ICONWARNING ? clBlack : clWhite);
    TRect gr = ir;
    if (FIcon == MB_ICONWARNING) OffsetRect(gr, 0, 4);
    DrawText(c, glyph, gr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }

 private:
  // The text as shown, with breaks inside long words and possibly cut to end in an ellipsis.
  std::string FText;
  // The text as given, for Ctrl+C, where the box shows only its beginning.
  std::string FWhole;
  // The icon bits (flags & 0xF0). 0 means no icon and no space reserved for one.
  uint32_t FIcon;
  // Where the constructor placed the text. Paint draws into exactly this rectangle.
  TRect FTextRect;
};

// The form lives on the stack. ShowModal returns the ModalResult of the button that closed it.
int32_t RunMessageForm(const std::string& Text, const std::string& Title, uint32_t Icon, std::vector<TButtonSpec> B,
                       int32_t Def) {
  TMessageForm f(Text, Title, Icon, std::move(B), Def);
  return f.ShowModal();
}

// A result with no matching ID, such as mrNone, counts as IDCANCEL.
int32_t IdOf(TModalResult R) {
  switch (R) {
    case mrOk: return IDOK;
    case mrCancel: return IDCANCEL;
    case mrAbort: return IDABORT;
    case mrRetry: return IDRETRY;
    case mrIgnore: return IDIGNORE;
    case mrYes: return IDYES;
    case mrNo: return IDNO;
    default: return IDCANCEL;
  }
}

}  // namespace

// Button captions shared by MessageBox and MessageDlg. A change affects every box shown
// afterwards.
TMessageBoxTexts MessageBoxTexts;

// Device and inode identify the file itself, so two paths to the same file give equal identities.
// An empty path or a failed stat gives a value-initialised identity.
TFileIdentity FileIdentityOf(const std::string& Path) {
  struct stat st {};
  if (Path.empty() || ::stat(Path.c_str(), &st) != 0) return {};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

int32_t MessageBox(HWND, const std::string& Text, const std::string& Caption, uint32_t Flags) {
  if (MessageBoxHook) {
    int32_t r = MessageBoxHook(Text, Caption, Flags);
    if (r != 0) return r;
  }
  std::vector<TButtonSpec> b;
  const TMessageBoxTexts& t = MessageBoxTexts;
  // The low four bits choose the button set. Any value not listed gets a single OK.
  switch (Flags & 0xF) {
    case MB_OKCANCEL: b = {{t.OK, mrOk}, {t.Cancel, mrCancel}}; break;
    case MB_ABORTRETRYIGNORE: b = {{t.Abort, mrAbort}, {t.Retry, mrRetry}, {t.Ignore, mrIgnore}}; break;
    case MB_YESNOCANCEL: b = {{t.Yes, mrYes}, {t.No, mrNo}, {t.Cancel, mrCancel}}; break;
    case MB_YESNO: b = {{t.Yes, mrYes}, {t.No, mrNo}}; break;
    case MB_RETRYCANCEL: b = {{t.Retry, mrRetry}, {t.Cancel, mrCancel}}; break;
    default: b = {{t.OK, mrOk}}; break;
  }
  // DEFBUTTON3 is tested first. The result is clamped to the last button, so MB_YESNO |
  // MB_DEFBUTTON3 gives index 1 (No).
  int32_t def = (Flags & MB_DEFBUTTON3) ? 2 : (Flags & MB_DEFBUTTON2) ? 1 : 0;
  def = std::min<int32_t>(def, static_cast<int32_t>(b.size()) - 1);
  // Bits 0xF0 select the icon drawn by TMessageForm::Paint.
  TModalResult r = RunMessageForm(Text, Caption, Flags & 0xF0, std::move(b), def);
  return IdOf(r);
}

// Unlike MessageBox, it returns the modal result itself, not an ID. A hook's non-zero answer is
// returned as is.
int32_t MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int32_t) {
  // Both tables are indexed by the dialog type's value, so they follow the enum's order of five
  // kinds.
  static const char* kTitles[] = {"Warning", "Error", "Information", "Confirm", ""};
  static const uint32_t kIcons[] = {MB_ICONWARNING, MB_ICONERROR, MB_ICONINFORMATION, MB_ICONQUESTION, 0};
  const TMessageBoxTexts& t = MessageBoxTexts;
  const TButtonSpec kSpecs[] = {{t.Yes, mrYes},       {t.No, mrNo},         {t.OK, mrOk},
                                {t.Cancel, mrCancel}, {t.Abort, mrAbort},   {t.Retry, mrRetry},
                                {t.Ignore, mrIgnore}, {"&All", mrAll},      {"N&o to All", mrNoToAll},
                                {"Yes to &All", mrYesToAll}, {"&Help", mrNone}};
  // Only the custom kind takes the application title, and only when that title is non-empty.
  // Otherwise the title comes from the table.
  std::string title = Application && !Application->Title().empty() && DlgType == TMsgDlgType::mtCustom
                          ? Application->Title()
                          : kTitles[static_cast<int>(DlgType)];
  uint32_t icon = kIcons[static_cast<int>(DlgType)];
  if (MessageBoxHook) {
    int32_t r = MessageBoxHook(Msg, title, icon);
    if (r != 0) return r;
  }
  std::vector<TButtonSpec> b;
  // kSpecs is indexed by the button enum up to mbHelp. The buttons therefore appear in enum order,
  // whatever order the set was built in. Help carries mrNone, so clicking it does not close the
  // box.
  for (int i = 0; i <= static_cast<int>(TMsgDlgBtn::mbHelp); ++i)
    if (Buttons.Contains(static_cast<TMsgDlgBtn>(i))) b.push_back(kSpecs[i]);
  // An empty set still gets OK, so the box can always be answered.
  if (b.empty()) b.push_back({t.OK, mrOk});
  // The first OK or Yes becomes the default. Otherwise it is the first button.
  int32_t def = 0;
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i].Result == mrOk || b[i].Result == mrYes) {
      def = static_cast<int32_t>(i);
      break;
    }
  return RunMessageForm(Msg, title, icon, std::move(b), def);
}

void ShowMessage(const std::string& Msg) {
  // With no application title, the caption falls back to "Message".
  MessageBox(0, Msg, Application && !Application->Title().empty() ? Application->Title() : "Message", MB_OK);
}

// ---- colour dialog --------------------------------------------------------------------------

namespace {
// 48 basic colours, eight to a row.
const TColor kBasic[48] = {
    0x8080FF, 0x80FFFF, 0x80FF80, 0x80FF00, 0xFFFF80, 0xFF8000, 0xC080FF, 0xFF80FF, 0x0000FF, 0x00FFFF, 0x00FF80,
    0x40FF00, 0xFFFF00, 0xC08000, 0xC08080, 0xFF00FF, 0x404080, 0x4080FF, 0x00FF00, 0x808000, 0x804000, 0xFF8080,
    0x400080, 0x8000FF, 0x000080, 0x0080FF, 0x008000, 0x408000, 0xFF0000, 0xA00000, 0x800080, 0xFF0080, 0x000040,
    0x004080, 0x004000, 0x404000, 0x800000, 0x400000, 0x400040, 0x800040, 0x000000, 0x008080, 0x408080, 0x808080,
    0x808040, 0xC0C0C0, 0x400040, 0xFFFFFF};

// An 8 by 6 grid of kBasic swatches, 24 by 20 pixels each. Index marks the current one. Arrows and
// clicks move it and fire OnClick, and a double click also fires OnChoose.
class TColorGrid : public TCustomControl {
 public:
  explicit TColorGrid(TComponent* O) : TCustomControl(O) {
    SetTabStop(true);
    SetBounds(8, 8, 8 * 24, 6 * 20);
  }
  // An index into kBasic, from 0 to 47.
  int32_t Index = 0;
  // Fired only by a double click, after OnClick has already updated the choice.
  TNotifyEvent OnChoose;

 protected:
  void Paint() override {
    TCanvas* c = Canvas();
    TBrush bg;
    bg.SetColor(clBtnFace);
    FillRect(c, ClientRect(), bg);
    for (int i = 0; i < 48; ++i) {
      TRect r = Cell(i);
      TRect e = r;
      InflateRect(e, -2, -2);
      DrawEdge(c, e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      TBrush b;
      b.SetColor(kBasic[i]);
      FillRect(c, e, b);
      // Only the current cell gets a black frame. It also gets a focus rectangle when the grid has
      // focus.
      if (i == Index) {
        TBrush f;
        f.SetColor(clBlack);
        FrameRect(c, r, f);
        if (Focused()) {
          TRect fr = r;
          InflateRect(fr, -1, -1);
          DrawFocusRect(c, fr);
        }
      }
    }
  }
  void KeyDown(uint16_t& Key, TShiftState S) override {
    TCustomControl::KeyDown(Key, S);
    int32_t i = Index;
    switch (Key) {
      // The arrows wrap around the grid. Left from 0 goes to 47. Up adds 40, which is -8 mod 48,
      // so index 3 in the top row goes to 43 in the bottom row. Right from 47 goes to 0.
      case VK_LEFT: i = (i + 47) % 48; break;
      case VK_RIGHT: i = (i + 1) % 48; break;
      case VK_UP: i = (i + 40) % 48; break;
      case VK_DOWN: i = (i + 8) % 48; break;
      default: return;
    }
    Key = 0;
    Index = i;
    Invalidate();
    // Click fires OnClick, which is how TColorForm picks up the new colour.
    Click();
  }
  void MouseDown(TMouseButton B, TShiftState S, int32_t X, int32_t Y) override {
    TCustomControl::MouseDown(B, S, X, Y);
    for (int i = 0; i < 48; ++i)
      if (PtInRect(Cell(i), Point(X, Y))) {
        Index = i;
        Invalidate();
        Click();
        // A double click reports the choice first, then accepts it.
        if (S.Contains(ssDouble) && OnChoose) OnChoose(this);
      }
  }
  void Dispatch(TMessage& M) override {
    if (M.Msg == WM_GETDLGCODE) {
      // Asking for arrow keys keeps dialog navigation from using them to move focus.
      M.Result = DLGC_WANTARROWS;
      return;
    }
    if (M.Msg == WM_SETFOCUS || M.Msg == WM_KILLFOCUS) Invalidate();
    TCustomControl::Dispatch(M);
  }

 private:
  // Row-major cells. For example, index 10 is column 2, row 1, giving Bounds(48, 20, 24, 20).
  TRect Cell(int i) const { return Bounds((i % 8) * 24, (i / 8) * 20, 24, 20); }
};

class TColorForm : public TForm {
 public:
  explicit TColorForm(TColor Initial) : TForm(nullptr) {
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetPosition(TPosition::poScreenCenter);
    SetCaption(ColorDialogTexts.Caption);
    // 208 by 207: the grid, a gap, a 40-pixel swatch, a gap, the button row and a margin.
    SetClientSize(8 * 24 + 16, 6 * 20 + 8 + 40 + 8 + 23 + 8);
    Grid = new TColorGrid(this);
    Grid->SetParent(this);
    // The match is made on RGB values. If no basic colour matches, Index stays 0, but Chosen keeps
    // the initial colour, so OK without touching the grid returns it unchanged.
    for (int i = 0; i < 48; ++i)
      if (kBasic[i] == ColorToRGB(Initial)) Grid->Index = i;
    Chosen = ColorToRGB(Initial);
    // Every grid move replaces Chosen and repaints the swatch.
    Grid->OnClick = [this](TObject*) {
      Chosen = kBasic[Grid->Index];
      Invalidate();
    };
    // A double-clicked swatch closes the form as OK.
    Grid->OnChoose = [this](TObject*) { SetModalResult(mrOk); };
    auto* ok = new TDlgButton(this);
    ok->SetParent(this);
    ok->SetCaption(ColorDialogTexts.OK);
    ok->ModalResult = mrOk;
    ok->Default = true;
    // OK and Cancel are right-aligned at the bottom with 8-pixel gaps.
    ok->SetBounds(ClientWidth() - 8 - 75 - 8 - 75, ClientHeight() - 8 - 23, 75, 23);
    auto* cancel = new TDlgButton(this);
    cancel->SetParent(this);
    cancel->SetCaption(ColorDialogTexts.Cancel);
    cancel->ModalResult = mrCancel;
    cancel->Cancel = true;
    cancel->SetBounds(ClientWidth() - 8 - 75, ClientHeight() - 8 - 23, 75, 23);
    SetActiveControl(Grid);
  }
  TColorGrid* Grid;
  // RGB colour shown in the swatch and copied out by Execute on OK.
  TColor Chosen;

 protected:
  // The swatch is 60 by 40 pixels, below the grid.
  void Paint() override {
    TBrush b;
    b.SetColor(Chosen);
    TRect r = Bounds(8, 8 + 6 * 20 + 8, 60, 40);
    DrawEdge(Canvas(), r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(Canvas(), r, b);
  }
};
}  // namespace

TColorDialogTexts ColorDialogTexts;

TColorDialog::TColorDialog(TComponent* AOwner) : TComponent(AOwner) {}

// OnShow runs before the modal loop starts and OnClose after it ends. FColor changes only on OK.
bool TColorDialog::Execute() {
  TColorForm f(FColor);
  if (OnShow) OnShow(this);
  TModalResult r = f.ShowModal();
  if (OnClose) OnClose(this);
  if (r != mrOk) return false;
  FColor = f.Chosen;
  return true;
}

// ---- file chooser ---------------------------------------------------------------------------

namespace fs = std::filesystem;

namespace {
// Case-insensitive match: '*' takes any run, '?' any single character. Runs of stars count as one,
// and a trailing star matches the rest at once. For example, "*.txt" against "Notes.TXT" tries
// each suffix until ".TXT" matches ".txt". The mask "*" matches every name.
bool WildMatch(const char* p, const char* s) {
  while (*p) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      for (; *s; ++s)
        if (WildMatch(p, s)) return true;
      return false;
    }
    if (!*s) return false;
    if (*p != '?' && std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*s)))
      return false;
    ++p;
    ++s;
  }
  return *s == 0;
}

// The chooser in its modal loop. RunFileChooser restores the previous value when it ends, so
// nested choosers unwind in order.
TFileChooser* gActiveChooser = nullptr;
}  // namespace

// A view onto the chooser's entries. The selection lives in the chooser, and the list only reads
// and requests it.
class TFileChooserList : public TItemList {
 public:
  TFileChooserList(TComponent* O, TFileChooser* C) : TItemList(O), FChooser(C) { SetTabStop(true); }
  int32_t ItemCount() const override { return static_cast<int32_t>(FChooser->Entries().size()); }
  std::string ItemText(int32_t I) const override { return FChooser->Entries()[static_cast<size_t>(I)]; }
  int32_t Highlighted() const override { return FChooser->SelectedIndex(); }

 protected:
  void CreateParams(TCreateParams& P) override {
    TItemList::CreateParams(P);
    P.ExStyle |= WS_EX_CLIENTEDGE;
  }
  void MouseDown(TMouseButton B, TShiftState S, int32_t X, int32_t Y) override {
    TItemList::MouseDown(B, S, X, Y);
    // A click below the last row selects nothing. A double click on a row then accepts, which
    // enters a folder or chooses a file.
    int32_t i = ItemAt(Y);
    if (i < 0) return;
    FChooser->SelectIndex(i);
    if (S.Contains(ssDouble)) FChooser->Accept();
  }
  void Dispatch(TMessage& M) override {
    if (M.Msg == WM_GETDLGCODE) {
      // Arrow keys are kept so the chooser's KeyDown can move the selection.
      M.Result = DLGC_WANTARROWS;
      return;
    }
    if (M.Msg == WM_SETFOCUS || M.Msg == WM_KILLFOCUS) Invalidate();
    TItemList::Dispatch(M);
  }
  void Paint() override {
    TItemList::Paint();
    if (!Focused()) return;
    // The focus mark: around the chosen row, or the first row shown when no row is chosen (a name typed
    // in the save dialog), or inside the empty list, so that Tab visibly lands here. A chosen row scrolled
    // out of view takes its mark with it: another row framed would look chosen.
    TRect r = ClientRect();
    if (ItemCount() > 0) {
      // For example, with TopIndex 3 and row 5 chosen, the mark sits at y = 2 * kRowHeight.
      const int32_t i = Highlighted() >= 0 ? Highlighted() : TopIndex();
      const int32_t y = (i - TopIndex()) * kRowHeight;
      if (y < 0 || y >= ClientHeight()) return;
      r = Rect(0, y, ClientWidth(), y + kRowHeight);
    }
    InflateRect(r, -1, -1);
    SetTextColor(Canvas(), clWindowText);
    DrawFocusRect(Canvas(), r);
  }

 private:
  TFileChooser* FChooser;
};

namespace {
// "Files of type": a box that drops its list down in a window of its own.
class TTypeBox : public TCustomControl {
 public:
  TTypeBox(TComponent* O, TFileChooser* C) : TCustomControl(O), FChooser(C) {
    SetTabStop(true);
    SetColor(clWindow);
  }
  // OnCloseUp is cleared first, so closing the list while this control is being destroyed does not
  // call back into it.
  ~TTypeBox() override {
    if (FList) {
      FList->OnCloseUp = nullptr;
      FList->CloseUp();
      delete FList;
    }
  }
  // Type descriptions in filter order. Item i is type index i + 1.
  std::vector<std::string> Items;
  bool DroppedDown() const { return FList && FList->IsOpen(); }
  void SetDroppedDown(bool Value) {
    // Open requests are ignored with no items or while the box is not showing.
    if (Value == DroppedDown() || (Value && (Items.empty() || !Showing()))) return;
    if (!Value) {
      FList->CloseUp();
      return;
    }
    if (!FList) {
      FList = new TDropDownList();
      // The list is 0-based and the chooser's type index is 1-based.
      FList->OnPick = [this](int32_t I) { FChooser->SetTypeIndex(I + 1); };
      FList->OnCloseUp = [this] { Invalidate(); };
    }
    FList->Open(this, Items, FChooser->TypeIndex() - 1);
    Invalidate();
  }

 protected:
  void CreateParams(TCreateParams& P) override {
    TCustomControl::CreateParams(P);
    P.ExStyle |= WS_EX_CLIENTEDGE;
  }
  // A 16-pixel button on the right holds a down arrow of four lines, 7, 5, 3 and 1 pixels wide.
  // The text area is highlighted only while focused and closed.
  void Paint() override {
    TCanvas* c = Canvas();
    TRect box = ClientRect();
    TRect btn = Rect(box.Right - 16, box.Top, box.Right, box.Bottom);
    TRect txt = Rect(box.Left, box.Top, btn.Left, box.Bottom);
    bool focus = Focused() && !DroppedDown();
    TBrush bg;
    bg.SetColor(clWindow);
    FillRect(c, box, bg);
    if (focus) {
      TRect hr = txt;
      InflateRect(hr, -1, -1);
      TBrush hb;
      hb.SetColor(clHighlight);
      FillRect(c, hr, hb);
    }
    TBrush face;
    face.SetColor(clBtnFace);
    FillRect(c, btn, face);
    TRect be = btn;
    DrawEdge(c, be, DroppedDown() ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    int32_t cx = (btn.Left + btn.Right) / 2, cy = (btn.Top + btn.Bottom) / 2 - 1;
    c->Pen()->SetColor(clBtnText);
    for (int32_t i = 0; i < 4; ++i) {
      c->MoveTo(cx - 3 + i, cy + i);
      c->LineTo(cx + 4 - i, cy + i);
    }
    c->Font()->Assign(*Font());
    SetBkMode(c, TRANSPARENT);
    SetTextColor(c, focus ? clHighlightText : clWindowText);
    int32_t i = FChooser->TypeIndex() - 1;
    if (i >= 0 && i < static_cast<int32_t>(Items.size())) {
      txt.Left += 3;
      DrawText(c, Items[static_cast<size_t>(i)], txt,
               DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
  }
  void KeyDown(uint16_t& Key, TShiftState S) override {
    TCustomControl::KeyDown(Key, S);
    int32_t n = static_cast<int32_t>(Items.size());
    if (n == 0 || Key == 0) return;
    // Alt+Down or F4 opens the list. Plain Up and Down step the type, clamped from 1 to n without
    // wrapping.
    if ((Key == VK_DOWN && S.Contains(ssAlt)) || Key == VK_F4) {
      SetDroppedDown(true);
      Key = 0;
    } else if (Key == VK_DOWN || Key == VK_UP) {
      int32_t i = FChooser->TypeIndex() + (Key == VK_DOWN ? 1 : -1);
      FChooser->SetTypeIndex(std::clamp(i, 1, n));
      Key = 0;
    }
  }
  void MouseDown(TMouseButton B, TShiftState S, int32_t X, int32_t Y) override {
    TCustomControl::MouseDown(B, S, X, Y);
    if (CanFocus() && !Focused()) SetFocus();
    // Each left click toggles the list.
    if (B == TMouseButton::mbLeft) SetDroppedDown(!DroppedDown());
  }
  void Dispatch(TMessage& M) override {
    switch (M.Msg) {
      // While open, it asks for every key, so Enter and Escape reach the list instead of the
      // dialog's buttons.
      case WM_GETDLGCODE: M.Result = DLGC_WANTARROWS | (DroppedDown() ? DLGC_WANTALLKEYS : 0); return;
      case CN_KEYDOWN:
      case CN_SYSKEYDOWN:
        // The open list's keys are its own: Escape closes it, not the chooser.
        if (DroppedDown()) {
          uint16_t key = static_cast<uint16_t>(M.WParam);
          // F4 and Alt+Up or Alt+Down close the list just as Escape does.
          if (key == VK_F4 || (M.Msg == CN_SYSKEYDOWN && (key == VK_UP || key == VK_DOWN))) key = VK_ESCAPE;
          if (FList->HandleKey(key)) {
            M.Result = 1;
            return;
          }
        }
        break;
      // Losing focus closes the list.
      case WM_KILLFOCUS: SetDroppedDown(false); Invalidate(); break;
      case WM_SETFOCUS: Invalidate(); break;
    }
    TCustomControl::Dispatch(M);
  }

 private:
  TFileChooser* FChooser;
  // Created on first open, owned here and deleted by the destructor.
  TDropDownList* FList = nullptr;
};
}  // namespace

// Button captions and error texts for every chooser shown afterwards.
TFileChooserTexts FileChooserTexts;

TFileChooser::TFileChooser(TComponent* AOwner, TOpenFileNameData& Data) : TForm(AOwner), FData(Data) {
  SetBorderStyle(TFormBorderStyle::bsSizeable);
  SetPosition(TPosition::poScreenCenter);
  SetCaption(!Data.Title.empty() ? Data.Title : Data.Save ? "Save As" : "Open");
  SetKeyPreview(true);
  // Filter: description|masks pairs.
  std::vector<std::string> parts;
  std::string cur;
  // The filter is split at '|'. For example, "Text|*.txt|All|*" gives two types. An unpaired last
  // description is dropped, and an empty filter gets one "All files" type matching "*".
  for (char ch : Data.Filter) {
    if (ch == '|') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  // After at least one '|', an empty last piece still counts, so a trailing '|' keeps its empty
  // mask.
  if (!cur.empty() || !parts.empty()) parts.push_back(cur);
  for (size_t i = 0; i + 1 < parts.size(); i += 2) FTypes.emplace_back(parts[i], parts[i + 1]);
  if (FTypes.empty()) FTypes.emplace_back("All files (*.*)", "*");
  // FilterIndex is 1-based. 0 or an out-of-range value is clamped into the list.
  FTypeIndex = std::clamp<int32_t>(Data.FilterIndex, 1, static_cast<int32_t>(FTypes.size()));

  FList = new TFileChooserList(this, this);
  FList->SetParent(this);
  FNameEdit = new TCustomEdit(this);
  FNameEdit->SetParent(this);
  auto* types = new TTypeBox(this, this);
  types->SetParent(this);
  for (auto& t : FTypes) types->Items.push_back(t.first);
  FTemplate = new TCustomControl(this);
  FTemplate->SetParent(this);
  FTemplate->SetVisible(Data.TemplateWidth > 0 || Data.TemplateHeight > 0);
  auto* ok = new TDlgButton(this);
  ok->SetParent(this);
  ok->SetCaption(Data.Save ? FileChooserTexts.Save : FileChooserTexts.Open);
  ok->Default = true;
  // The Open button has no ModalResult: Accept decides, and sets mrOk only when the name passes
  // its checks.
  ok->OnClick = [this](TObject*) { Accept(); };
  auto* cancel = new TDlgButton(this);
  cancel->SetParent(this);
  cancel->SetCaption(FileChooserTexts.Cancel);
  cancel->ModalResult = mrCancel;
  cancel->Cancel = true;
  // The way to the parent folder with the mouse (Backspace in the list does the same).
  auto* up = new TDlgButton(this);
  FUpButton = up;
  up->SetParent(this);
  up->SetCaption("\xE2\x86\x91");
  up->SetHint(FileChooserTexts.UpOneLevel);
  up->SetShowHint(true);
  up->SetTabStop(false);
  up->TakesFocus = false;
  // At the root, the parent path is the root itself, so the button only reloads.
  up->OnClick = [this](TObject*) { ChangeDirectory(fs::path(FDirectory).parent_path().string()); };
  // The name field comes first in tab order, then the buttons, the type box and the list.
  FNameEdit->SetTabOrder(0);
  ok->SetTabOrder(1);
  cancel->SetTabOrder(2);
  types->SetTabOrder(3);
  FList->SetTabOrder(4);
  int32_t w = 520 + std::max(0, Data.TemplateWidth), h = 340 + std::max(0, Data.TemplateHeight);
  SetClientSize(w, h);
  Layout();

  std::string initial = Data.FileName;
  std::string dir = Data.InitialDir;
  // A name containing '/' provides the start folder (unless InitialDir is set) and its last part
  // becomes the name. For example, "/tmp/a.txt" with no InitialDir starts in "/tmp" with "a.txt".
  if (!initial.empty() && initial.find('/') != std::string::npos) {
    fs::path p(initial);
    if (dir.empty()) dir = p.parent_path().string();
    initial = p.filename().string();
  }
  std::error_code ec;
  // A missing or unusable folder falls back to the process's current directory.
  if (dir.empty() || !fs::is_directory(dir, ec)) dir = fs::current_path(ec).string();
  FDirectory = dir;
  Reload();
  FNameEdit->SetText(initial);
  // Whatever the hook shows at the start, it shows of the proposed name.
  FToldNoFile = initial.empty() || !fs::is_regular_file(fs::path(FDirectory) / initial, ec);
  // A typed name of a file in the listed folder selects it, as a click on it would.
  FNameEdit->OnChange = [this](TObject*) { SelectTyped(); };
  SetActiveControl(FNameEdit);
  OnResize = [this](TObject*) { Layout(); };
}

// Clears the global only if it still points here.
TFileChooser::~TFileChooser() {
  if (gActiveChooser == this) gActiveChooser = nullptr;
}

void TFileChooser::Layout() {
  int32_t w = ClientWidth(), h = ClientHeight();
  TRect host = HostRect();
  int32_t lw = host.Right, hostBottom = host.Bottom;
  // Leaves 68 pixels for the two rows under the list. For example, host bottom 340 gives list
  // bottom 272, name row y1 = 280 and type row y2 = 309.
  int32_t listBottom = hostBottom - 8 - 23 - 6 - 23 - 8;
  FList->SetBounds(8, 28, std::max(40, lw - 16), std::max(40, listBottom - 28));
  FUpButton->SetBounds(std::max(8, lw - 8 - 24), 3, 24, 22);
  // A template width places the panel right of the list. Otherwise a template height places it
  // under the host area.
  if (FData.TemplateWidth > 0) FTemplate->SetBounds(lw, 28, std::max(0, w - 8 - lw), std::max(40, listBottom - 28));
  else if (FData.TemplateHeight > 0) FTemplate->SetBounds(8, hostBottom, w - 16, std::max(0, h - hostBottom));
  int32_t y1 = listBottom + 8, y2 = y1 + 23 + 6;
  FNameEdit->SetBounds(100, y1, std::max(40, lw - 100 - 8 - 75 - 8), 23);
  for (int32_t i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (c == FUpButton) continue;
    // The Cancel button sits on the type row and the other dialog buttons on the name row. The
    // parent-folder button is skipped because it is placed above.
    if (auto* b = dynamic_cast<TDlgButton*>(c)) b->SetBounds(lw - 8 - 75, b->Cancel ? y2 : y1, 75, 23);
    if (dynamic_cast<TTypeBox*>(c)) c->SetBounds(100, y2, std::max(40, lw - 100 - 8 - 75 - 8), 23);
  }
  Invalidate();
}

// The client area minus the template panel, never smaller than 200 by 120. For example, a
// 620-pixel width with TemplateWidth 100 leaves 512.
TRect TFileChooser::HostRect() const {
  int32_t w = ClientWidth(), h = ClientHeight();
  int32_t tw = FTemplate && FData.TemplateWidth > 0 ? FData.TemplateWidth + 8 : 0;
  int32_t th = FData.TemplateHeight > 0 ? FData.TemplateHeight : 0;
  return Rect(0, 0, std::max(200, w - tw), std::max(120, h - th));
}

void TFileChooser::Paint() {
  TCanvas* c = Canvas();
  c->Font()->Assign(*Font());
  SetBkMode(c, TRANSPARENT);
  SetTextColor(c, clWindowText);
  // The folder path runs along the top, shortened in the middle if long, and stops short of the
  // parent-folder button.
  TRect r = Rect(8, 6, HostRect().Right - 8 - 24 - 6, 24);
  DrawText(c, FDirectory, r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_PATH_ELLIPSIS);
  TRect l1 = Rect(8, FNameEdit->Top(), 96, FNameEdit->Top() + 23);
  DrawText(c, FNameLabel, l1, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  // The second label sits 29 pixels lower, level with the type box (23 for the row plus a 6-pixel
  // gap).
  TRect l2 = Rect(8, FNameEdit->Top() + 29, 96, FNameEdit->Top() + 29 + 23);
  DrawText(c, FTypeLabel, l2, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

// "*.txt; *.log" gives "*.txt" and "*.log": spaces are dropped, empty pieces skipped, and "*.*"
// becomes "*" so names without a dot also match. FTypeIndex must be from 1 to the number of types.
std::vector<std::string> TFileChooser::Masks() const {
  std::vector<std::string> m;
  std::string masks = FTypes[static_cast<size_t>(FTypeIndex - 1)].second, cur;
  for (char ch : masks) {
    if (ch == ';') {
      if (!cur.empty()) m.push_back(cur);
      cur.clear();
    } else if (ch != ' ') {
      cur += ch;
    }
  }
  if (!cur.empty()) m.push_back(cur);
  for (auto& s : m)
    if (s == "*.*") s = "*";
  return m;
}

// Names starting with a dot are skipped. Every folder is listed with a trailing '/', whatever the
// masks. Files must match a mask. Folders and files are sorted separately, folders first. The
// selection is reset and the list scrolled to the top.
void TFileChooser::Reload() {
  FEntries.clear();
  std::vector<std::string> dirs, files;
  std::error_code ec;
  auto masks = Masks();
  // An error opening or stepping the folder ends the scan, keeping whatever was read.
  for (fs::directory_iterator it(FDirectory, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code e2;
    if (it->is_directory(e2)) {
      dirs.push_back(name + "/");
    } else {
      for (auto& m : masks)
        if (WildMatch(m.c_str(), name.c_str())) {
          files.push_back(name);
          break;
        }
    }
  }
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  FEntries = dirs;
  FEntries.insert(FEntries.end(), files.begin(), files.end());
  FSelected = -1;
  if (FList) {
    FList->SetTopIndex(0);
    FList->ItemsChanged();
  }
  Invalidate();
}

// weakly_canonical turns ".." and similar parts into a plain path. A failure or a non-folder
// leaves everything unchanged and sends no notice.
void TFileChooser::ChangeDirectory(const std::string& Dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(Dir), ec);
  if (ec || !fs::is_directory(p, ec)) return;
  FDirectory = p.string();
  Reload();
  Notify(CDN_FOLDERCHANGE);
}

void TFileChooser::SelectIndex(int32_t Index) {
  // Only -1 through the last entry are accepted. Re-selecting the current entry sends no second
  // notice.
  if (Index < -1 || Index >= static_cast<int32_t>(FEntries.size()) || Index == FSelected) return;
  // FSelected is set before the name field changes, so the SelectTyped run by OnChange finds this
  // entry already chosen and sends no notice of its own.
  FSelected = Index;
  FToldNoFile = false;
  if (Index >= 0) {
    FList->EnsureVisible(Index);
    const std::string& e = FEntries[static_cast<size_t>(Index)];
    // Folder entries leave the typed name as it is.
    if (e.empty() || e.back() != '/') FNameEdit->SetText(e);
  }
  FList->Invalidate();
  Notify(CDN_SELCHANGE);
}

// Save mode only. If the extension typed in the name (for example ".png") is not in the current
// type's masks, the first type whose masks contain "*.png" becomes current. The comparison ignores
// case.
void TFileChooser::FollowTypedExtension() {
  if (!FData.Save) return;
  auto lower = [](std::string S) {
    for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return S;
  };
  const std::string ext = lower(fs::path(Spec()).extension().string());
  // Shorter than 2 means no extension, or only a dot.
  if (ext.size() < 2) return;
  auto names = [&](int32_t Index) {
    const std::string masks = lower(FTypes[static_cast<size_t>(Index - 1)].second) + ";";
    // The ";" added to both sides keeps ".p" from matching inside "*.png".
    return masks.find("*" + ext + ";") != std::string::npos;
  };
  const int32_t n = static_cast<int32_t>(FTypes.size());
  if (FTypeIndex < 1 || FTypeIndex > n || names(FTypeIndex)) return;
  for (int32_t i = 1; i <= n; ++i) {
    if (!names(i)) continue;
    // Without the type-change notice: its listeners would rewrite the name being typed. The hook hears
    // of the type by a notice of its own; the extension added to a name without one is this type's.
    FTypeIndex = i;
    const std::string& masks = FTypes[static_cast<size_t>(i - 1)].second;
    const std::string first = masks.substr(0, masks.find(';'));
    // DefaultExt is replaced only when it was already set and the type's first mask is a plain
    // "*.ext". For example, "*.jpg;*.jpeg" gives "jpg".
    if (!FData.DefaultExt.empty() && first.size() > 2 && first.compare(0, 2, "*.") == 0 &&
        first.find_first_of("*?", 2) == std::string::npos)
      FData.DefaultExt = first.substr(2);
    // The new masks change which files are listed.
    Reload();
    for (int32_t k = 0; k < ControlCount(); ++k)
      if (dynamic_cast<TTypeBox*>(Controls(k))) Controls(k)->Invalidate();
    Notify(CDN_TYPEFOLLOWED);
    return;
  }
}

// Called on every edit of the name. It may first switch the type, then keeps the list selection
// and the hook's notices in step with what the name points at.
void TFileChooser::SelectTyped() {
  FollowTypedExtension();
  std::string spec = Spec();
  if (spec.empty()) return;
  // A leading '/' means an absolute path. Anything else is relative to the listed folder, so
  // "sub/x" also lands outside it.
  fs::path p = spec[0] == '/' ? fs::path(spec) : fs::path(FDirectory) / spec;
  std::error_code ec;
  const bool file = fs::is_regular_file(p, ec);
  if (p.parent_path() != fs::path(FDirectory)) {
    // A file of another folder typed whole is the choice now, and the hook hears of it as of a pick in
    // the list; typing on past it (or taking it back) is heard of once more.
    const std::string typed = file ? p.string() : std::string();
    if (typed == FTypedFile) return;
    FTypedFile = typed;
    if (FSelected >= 0) {
      FSelected = -1;
      FList->Invalidate();
    }
    Notify(CDN_SELCHANGE);
    return;
  }
  // Coming back into the listed folder from a file elsewhere. If no file is named now, the hook is
  // told the choice is gone.
  if (!FTypedFile.empty()) {
    FTypedFile.clear();
    if (!file) {
      FToldNoFile = true;
      Notify(CDN_SELCHANGE);
    }
  }
  if (!file) {
    // A name that names no file leaves nothing chosen: the hook hears of it once, so that what it shows
    // of the file named before goes.
    if (FSelected < 0 && FToldNoFile) return;
    FSelected = -1;
    FToldNoFile = true;
    FList->Invalidate();
    Notify(CDN_SELCHANGE);
    return;
  }
  FToldNoFile = false;
  std::string name = p.filename().string();
  // The match is by exact name. Folder entries end in '/' and never match a file.
  for (int32_t i = 0; i < static_cast<int32_t>(FEntries.size()); ++i)
    if (FEntries[static_cast<size_t>(i)] == name && i != FSelected) {
      FSelected = i;
      FList->EnsureVisible(i);
      FList->Invalidate();
      Notify(CDN_SELCHANGE);
      return;
    }
}

std::string TFileChooser::Spec() const { return FNameEdit->Text(); }
void TFileChooser::SetSpec(const std::string& Text) { FNameEdit->SetText(Text); }

// The typed name wins over the selection, and a relative name is joined to the listed folder. An
// empty result means nothing is typed or chosen.
std::string TFileChooser::FilePath() const {
  std::string spec = Spec();
  if (spec.empty() && FSelected >= 0) spec = FEntries[static_cast<size_t>(FSelected)];
  if (spec.empty()) return {};
  if (spec[0] == '/') return spec;
  return (fs::path(FDirectory) / spec).string();
}

void TFileChooser::SetTypeIndex(int32_t Index) {
  // Out-of-range or unchanged indexes are ignored, so no needless reload or notice happens.
  if (Index < 1 || Index > static_cast<int32_t>(FTypes.size()) || Index == FTypeIndex) return;
  FTypeIndex = Index;
  Reload();
  for (int32_t i = 0; i < ControlCount(); ++i)
    if (dynamic_cast<TTypeBox*>(Controls(i))) Controls(i)->Invalidate();
  Notify(CDN_TYPECHANGE);
}

// True means the hook handled the message. A throwing hook is reported and also counts as handled,
// so Dispatch skips its own handling of that message.
bool TFileChooser::CallHook(TMessage& M) {
  if (!FData.Hook) return false;
  try {
    return FData.Hook(this, M);
  } catch (const std::exception& e) {
    // A failing hook is reported; the chooser goes on.
    Application->HandleException(this, e);
    return true;
  }
}

// The notice lives on the stack and is reachable through LParam only during the call. The return
// is whatever Result the hook leaves.
intptr_t TFileChooser::Notify(int32_t Code) {
  TOFNotify n;
  n.Chooser = this;
  n.Code = Code;
  TMessage m;
  m.Msg = WM_NOTIFY;
  m.LParam = reinterpret_cast<intptr_t>(&n);
  CallHook(m);
  return m.Result;
}

// Returns true and closes as OK only after every check passes. Entering a folder, a failed check,
// a declined overwrite or a hook veto returns false and leaves the chooser open.
bool TFileChooser::Accept() {
  std::string spec = Spec();
  if (spec.empty() && FSelected >= 0) {
    const std::string& e = FEntries[static_cast<size_t>(FSelected)];
    // Accepting a selected folder with no typed name enters that folder.
    if (!e.empty() && e.back() == '/') {
      ChangeDirectory((fs::path(FDirectory) / e).string());
      return false;
    }
    spec = e;
  }
  if (spec.empty()) return false;
  fs::path p = spec[0] == '/' ? fs::path(spec) : fs::path(FDirectory) / spec;
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    ChangeDirectory(p.string());
    FNameEdit->SetText("");
    return false;
  }
  // With DefaultExt "txt", "notes" becomes "notes.txt". A name that already has an extension is
  // left alone.
  if (!FData.DefaultExt.empty() && !p.has_extension()) p += "." + FData.DefaultExt;
  std::string path = p.string();
  if ((FData.Flags & OFN_PATHMUSTEXIST) || (FData.Flags & OFN_FILEMUSTEXIST) || FData.Save) {
    if (!fs::is_directory(p.parent_path(), ec)) {
      MessageBox(0, path + "\n" + FileChooserTexts.PathNotFound, Caption(), MB_OK | MB_ICONWARNING);
      return false;
    }
  }
  if (!FData.Save && (FData.Flags & OFN_FILEMUSTEXIST) && !fs::exists(p, ec)) {
    MessageBox(0, path + "\n" + FileChooserTexts.FileNotFound, Caption(), MB_OK | MB_ICONWARNING);
    return false;
  }
  if (FData.Save && (FData.Flags & OFN_OVERWRITEPROMPT) && fs::exists(p, ec)) {
    uint32_t ask = MB_YESNO | MB_ICONWARNING;
    // For the file the caller holds dear, No becomes the default, so Enter does not replace it.
    if (FData.CherishedFile.Known() && FileIdentityOf(path) == FData.CherishedFile) ask |= MB_DEFBUTTON2;
    if (MessageBox(0, path + " " + FileChooserTexts.Replace, Caption(), ask) != IDYES) return false;
  }
  std::string keep = FNameEdit->Text();
  // The full path is put in the field for CDN_FILEOK, so a hook reading the name sees it. This
  // text change also runs SelectTyped. A non-zero hook answer vetoes, and the typed text is
  // restored.
  FNameEdit->SetText(path);
  if (Notify(CDN_FILEOK) != 0) {
    FNameEdit->SetText(keep);
    return false;
  }
  // The caller's data is written only on success.
  FData.FileName = path;
  FData.FilterIndex = FTypeIndex;
  SetModalResult(mrOk);
  return true;
}

// Runs after the form's key preview. Arrows move the list selection from both the list and the
// name field.
void TFileChooser::KeyDown(uint16_t& Key, TShiftState Shift) {
  TForm::KeyDown(Key, Shift);
  if (Key == 0) return;
  bool inList = ActiveControl() == FList;
  bool inName = ActiveControl() == FNameEdit;
  if (!inList && !inName) return;
  int32_t n = static_cast<int32_t>(FEntries.size());
  switch (Key) {
    case VK_UP:
    case VK_DOWN:
      // With nothing selected, Down picks the first entry and Up also picks the first.
      if (n > 0) SelectIndex(std::clamp(FSelected + (Key == VK_DOWN ? 1 : -1), 0, n - 1));
      Key = 0;
      break;
    case VK_BACK:
      // In the name field, Backspace goes up a folder only once the field is empty. Otherwise it
      // edits the text.
      if (inList || Spec().empty()) {
        ChangeDirectory(fs::path(FDirectory).parent_path().string());
        Key = 0;
      }
      break;
    case VK_RETURN:
      if (inList) {
        // Enter in the list copies a file's name into the field, or clears it for a folder. Accept
        // then chooses the file or enters the folder.
        FNameEdit->SetText(FSelected >= 0 && FEntries[static_cast<size_t>(FSelected)].back() != '/'
                               ? FEntries[static_cast<size_t>(FSelected)]
                               : std::string());
        Accept();
        Key = 0;
      }
      break;
    default: break;
  }
}

void TFileChooser::Dispatch(TMessage& M) {
  // The hook sees every message first. For the CDM_ requests, LParam holds a string to fill or
  // read.
  if (CallHook(M)) return;
  std::string* out = reinterpret_cast<std::string*>(M.LParam);
  switch (M.Msg) {
    case CDM_GETFILEPATH:
      if (out) *out = FilePath();
      // Result is the length plus one, as for a text buffer with its terminator.
      M.Result = static_cast<intptr_t>(FilePath().size() + 1);
      return;
    case CDM_GETSPEC:
      if (out) *out = Spec();
      M.Result = static_cast<intptr_t>(Spec().size() + 1);
      return;
    case CDM_GETFOLDERPATH:
      if (out) *out = FDirectory;
      M.Result = static_cast<intptr_t>(FDirectory.size() + 1);
      return;
    case CDM_SETCONTROLTEXT:
      if (out) {
        switch (static_cast<int32_t>(M.WParam)) {
          case IDC_FILENAME_LABEL: FNameLabel = *out; break;
          case IDC_FILETYPE_LABEL: FTypeLabel = *out; break;
          case IDC_FILENAME_EDIT:
          case IDC_FILENAME_COMBO: FNameEdit->SetText(*out); break;
          default:
            // IDOK renames the buttons not flagged Cancel, and IDCANCEL renames the button flagged
            // Cancel.
            for (int32_t i = 0; i < ControlCount(); ++i)
              if (auto* b = dynamic_cast<TDlgButton*>(Controls(i)))
                if ((M.WParam == IDOK && !b->Cancel) || (M.WParam == IDCANCEL && b->Cancel)) b->SetCaption(*out);
        }
        Invalidate();
      }
      M.Result = 1;
      return;
    case CDM_SETDEFEXT:
      // The extension a typed name without one takes.
      if (out) FData.DefaultExt = !out->empty() && (*out)[0] == '.' ? out->substr(1) : *out;
      M.Result = 1;
      return;
    // Accepted and ignored.
    case CDM_HIDECONTROL: M.Result = 1; return;
    case CM_DIALOGCHAR:
      // The labels' Alt keys reach the fields they name.
      if (IsAccel(static_cast<uint32_t>(M.WParam), FNameLabel) && FNameEdit->CanFocus()) {
        FNameEdit->SetFocus();
        M.Result = 1;
        return;
      }
      if (IsAccel(static_cast<uint32_t>(M.WParam), FTypeLabel))
        for (int32_t i = 0; i < ControlCount(); ++i)
          if (auto* t = dynamic_cast<TTypeBox*>(Controls(i)); t && t->CanFocus()) {
            t->SetFocus();
            M.Result = 1;
            return;
          }
      TForm::Dispatch(M);
      return;
    default: TForm::Dispatch(M); return;
  }
}

// The guard runs on every exit, exceptions included. It sends the destroy messages so a hook hears
// them, restores the previous active chooser, then deletes the form.
bool RunFileChooser(TOpenFileNameData& Data) {
  auto* f = new TFileChooser(nullptr, Data);
  TFileChooser* prev = gActiveChooser;
  gActiveChooser = f;
  struct TFree {
    TFileChooser* F;
    TFileChooser* Prev;
    ~TFree() {
      F->Perform(WM_DESTROY, 0, 0);
      F->Perform(WM_NCDESTROY, 0, 0);
      gActiveChooser = Prev;
      F->BeforeDestruction();
      delete F;
    }
  } guard{f, prev};
  // Sent through Perform, so WM_INITDIALOG passes through Dispatch and reaches the hook.
  f->OnShow = [f](TObject*) { f->Perform(WM_INITDIALOG, 0, 0); };
  // Done once the window is up with the name field focused.
  f->OnActivate = [f](TObject*) {
    // OnActivate runs on every activation. The flag limits CDN_INITDONE to the first one.
    if (f->FInitDone) return;
    f->FInitDone = true;
    f->Notify(CDN_INITDONE);
  };
  // True only when Accept set mrOk.
  return f->ShowModal() == mrOk;
}

// The chooser in its modal loop, or null when none is running.
TFileChooser* ActiveFileChooser() { return gActiveChooser; }
