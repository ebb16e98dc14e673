#include "controls/kv_docking.h"

#include "controls/kv_page_control.h"
#include "controls/kv_painters.h"
#include "controls/kv_panels.h"
#include "platform/ui/drag.h"

// ---- floating form -----------------------------------------------------------------------------

TKvDockForm::TKvDockForm(TComponent* AOwner) : TForm(AOwner) {
  SetColor(clBtnFace);
  SetBorderIcons({});
}

void TKvDockForm::AdjustClientRect(TRect& Rect) {
  TForm::AdjustClientRect(Rect);
  Rect.Top += kGrabHeight;
}

void TKvDockForm::Paint() {
  TForm::Paint();
  // The grab strip: the floating control's caption on the caption colour.
  TCanvas* C = Canvas();
  const TRect strip(0, 0, ClientWidth(), kGrabHeight);
  C->Brush()->SetStyle(TBrushStyle::bsSolid);
  C->Brush()->SetColor(clActiveCaption);
  C->FillRect(strip);
  if (TControl* c = Client()) {
    C->Brush()->SetStyle(TBrushStyle::bsClear);
    C->Font()->Assign(*Font());
    C->Font()->SetColor(clCaptionText);
    const std::string& t = c->Caption();
    C->TextOut(3, 0, t.substr(0, t.find_first_of("\r\n")));
    C->Brush()->SetStyle(TBrushStyle::bsSolid);
  }
}

void TKvDockForm::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TForm::MouseDown(Button, Shift, X, Y);
  if (Button == TMouseButton::mbLeft && Y < kGrabHeight)
    if (TControl* c = Client()) KvBeginDockDrag(c);
}

void TKvDockForm::Dispatch(TMessage& M) {
  switch (M.Msg) {
    case CM_UNDOCKCLIENT:
      FUndocking.Set(reinterpret_cast<TControl*>(M.WParam));
      FUndocking.Get()->SetAlign(TAlign::alNone);
      M.Result = 0;
      return;
    case CM_DOCKCLIENT:
      DoAddDockClient(reinterpret_cast<TControl*>(M.WParam), *reinterpret_cast<const TRect*>(M.LParam));
      M.Result = 0;
      return;
    case CM_DOCKNOTIFICATION:
      if (reinterpret_cast<TControl*>(M.WParam) == Client() && M.LParam == CM_TEXTCHANGED) Invalidate();
      return;
    case CM_CONTROLCHANGE:
      TForm::Dispatch(M);
      // The floating control was freed (or taken away): the form has nothing left to hold.
      // A control on its way to another site may still come back: the form waits for the end.
      if (M.LParam == 0 && ControlCount() == 0 && !ComponentState().Contains(csDestroying) &&
          reinterpret_cast<TControl*>(M.WParam) != FUndocking.Get())
        Release();
      return;
  }
  TForm::Dispatch(M);
}

void TKvDockForm::DoAddDockClient(TControl* Client, const TRect&) {
  Client->SetParent(this);
  Client->SetAlign(TAlign::alClient);
  Client->SetVisible(true);
}

void TKvDockForm::UndockCancelled(TControl* Client) {
  FUndocking.Set(nullptr);
  if (Client->Parent() == this) Client->SetAlign(TAlign::alClient);
}

void TKvDockForm::DoRemoveDockClient(TControl*) {
  FUndocking.Set(nullptr);
  // Empty, the form has nothing left to hold.
  if (ControlCount() == 0) Release();
}

// ---- docking -----------------------------------------------------------------------------------

TWinControl* KvHostDockSite(const TControl* Control) {
  if (!Control) return nullptr;
  TWinControl* p = Control->Parent();
  if (auto* f = dynamic_cast<TKvDockForm*>(p)) return f;
  if (auto* s = dynamic_cast<TKvTabSheet*>(p); s && s->DockSheet() && s->PageControl()) return s->PageControl();
  if (auto* panel = dynamic_cast<TKvCustomPanel*>(p); panel && panel->IsDockClient(Control)) return panel;
  return nullptr;
}

void KvDockSiteDrag(TWinControl* Site, TDragRec& R, const TKvGetSiteInfoEvent& GetSiteInfo,
                    const TKvDockOverEvent& DockOver, const TKvDockDropEvent& DockDrop) {
  TControl* client = R.Source;
  R.Accept = false;
  if (!client) return;
  const TPoint tl = Site->ClientToScreen(TPoint(0, 0));
  const TRect window = Rect(tl.X, tl.Y, tl.X + Site->Width(), tl.Y + Site->Height());
  // Every event may free the site (and with it the events themselves): a site gone takes nothing.
  TControlWatch site(Site);
  auto* w = dynamic_cast<TWinControl*>(client);
  bool canDock = KvHostDockSite(client) != Site && !(w && w->ContainsControl(Site));
  switch (R.Msg) {
    case TDragMessage::dmDragFindSite: {
      TRect influence = window;
      if (GetSiteInfo) GetSiteInfo(Site, client, influence, Site->ClientToScreen(R.Pos), canDock);
      R.Accept = site && canDock;
      return;
    }
    case TDragMessage::dmDragEnter:
    case TDragMessage::dmDragMove:
    case TDragMessage::dmDragLeave: {
      bool accept = canDock;
      if (DockOver) DockOver(Site, client, R.Pos.X, R.Pos.Y, DragStateOf(R.Msg), accept);
      R.Accept = site && canDock && accept && R.Msg != TDragMessage::dmDragLeave;
      return;
    }
    case TDragMessage::dmDragDrop: {
      // The old site's OnUnDock handler may keep the control, or free this site or the control with
      // its old site.
      TControlWatch watched(client);
      KvManualDock(client, Site, window);
      R.Accept = site && watched && KvHostDockSite(client) == Site;
      if (R.Accept && DockDrop) DockDrop(Site, client, R.Pos.X, R.Pos.Y);
      return;
    }
    default: return;
  }
}

bool KvFloating(const TControl* Control) {
  if (dynamic_cast<const TKvDockForm*>(Control->Parent())) return true;
  auto* f = dynamic_cast<const TCustomForm*>(Control);
  return f && !f->Parent() && f->Visible();
}

namespace {

void RemovedFrom(TWinControl* OldHost, TControl* Control) {
  if (!OldHost || KvHostDockSite(Control) == OldHost) return;
  if (auto* site = dynamic_cast<IKvDockSite*>(OldHost)) site->DoRemoveDockClient(Control);
}

// The control OldSite let go was freed on its way: the site forgets it (a floating form goes).
void LostFrom(const TControlWatch& OldSite) {
  if (auto* site = dynamic_cast<IKvDockSite*>(OldSite.Get())) site->DoRemoveDockClient(nullptr);
}

// Where a control was before its old site let it go, to put it back when the move fails.
class TDockPlace {
 public:
  explicit TDockPlace(TControl* C)
      : FParent(C->Parent()), FParentWatch(C->Parent()), FBounds(C->BoundsRect()), FAlign(C->Align()),
        FVisible(C->Visible()) {}
  // Puts C back as it was; false when its old parent is gone.
  bool Restore(TControl* C) {
    if (C->Parent() != FParent && (FParentWatch || !FParent))
      C->SetParent(static_cast<TWinControl*>(FParentWatch.Get()));
    if (C->Parent() != FParent) return false;
    C->SetAlign(FAlign);
    C->SetBoundsRect(FBounds);
    C->SetVisible(FVisible);
    return true;
  }

 private:
  TWinControl* FParent;
  TControlWatch FParentWatch;
  TRect FBounds;
  TAlign FAlign;
  bool FVisible;
};

// A move that failed part way: the control goes back where it was and its old site takes it back;
// one that cannot go back, or was freed on the way, is let go by the old site for good. Whatever
// happens here, the failure that got us here is the one that goes on.
void MoveFailed(const TControlWatch& Control, TDockPlace& Place, const TControlWatch& OldSite) {
  bool back = false;
  if (Control) {
    try {
      back = Place.Restore(Control.Get());
    } catch (...) {
    }
  }
  if (!OldSite) return;
  auto* old = static_cast<TWinControl*>(OldSite.Get());
  if (!Control) LostFrom(OldSite);
  else if (!back) RemovedFrom(old, Control.Get());
  else if (auto* site = dynamic_cast<IKvDockSite*>(old)) site->UndockCancelled(Control.Get());
}

}  // namespace

void KvManualDock(TControl* Control, TWinControl* Site, const TRect& ScreenDockRect) {
  if (!Control || !Site) return;
  TWinControl* old = KvHostDockSite(Control);
  if (old == Site) return;
  // What a failed dock puts back: the control's place as it was before its old site let it go.
  TDockPlace place(Control);
  // The old site's OnUnDock handler may free that site (with the control in it) or the new site.
  TControlWatch oldSite(old), control(Control), site(Site);
  if (old && old->Perform(CM_UNDOCKCLIENT, reinterpret_cast<uintptr_t>(Control), reinterpret_cast<intptr_t>(Site)))
    return;
  if (!control) return;
  if (!oldSite) old = nullptr;
  if (!site) {
    // Nowhere to go: the old site keeps its control as it was.
    if (auto* oldDockSite = dynamic_cast<IKvDockSite*>(old)) oldDockSite->UndockCancelled(Control);
    return;
  }
  TRect r = ScreenDockRect;
  try {
    Site->Perform(CM_DOCKCLIENT, reinterpret_cast<uintptr_t>(Control), reinterpret_cast<intptr_t>(&r));
  } catch (...) {
    MoveFailed(control, place, oldSite);
    throw;
  }
  // The new site's handlers may have freed the control on its way in.
  if (!control) LostFrom(oldSite);
  else if (oldSite) RemovedFrom(old, Control);
}

TCustomForm* KvManualFloat(TControl* Control, const TRect& ScreenRect) {
  if (!Control) return nullptr;
  TWinControl* old = KvHostDockSite(Control);
  TDockPlace place(Control);
  // The old site's OnUnDock handler may free that site, with the control in it.
  TControlWatch oldSite(old), control(Control);
  if (old && old->Perform(CM_UNDOCKCLIENT, reinterpret_cast<uintptr_t>(Control), 0)) return nullptr;
  if (!control) return nullptr;
  if (!oldSite) old = nullptr;
  TCustomForm* host = nullptr;
  TControlWatch newForm(nullptr);
  try {
    if (auto* f = dynamic_cast<TCustomForm*>(Control)) {
      // A form floats as itself.
      f->SetParent(nullptr);
      f->SetAlign(TAlign::alNone);
      f->SetBoundsRect(ScreenRect);
      f->Show();
      host = f;
    } else {
      auto* form = new TKvDockForm(Control->Owner());
      newForm.Set(form);
      const std::string& t = Control->Caption();
      form->SetCaption(t.substr(0, t.find_first_of("\r\n")));
      form->SetBounds(ScreenRect.Left, ScreenRect.Top, ScreenRect.Width(), ScreenRect.Height());
      form->SetClientSize(ScreenRect.Width(), ScreenRect.Height() + TKvDockForm::kGrabHeight);
      form->DoAddDockClient(Control, ScreenRect);
      form->Show();
      host = form;
    }
  } catch (...) {
    MoveFailed(control, place, oldSite);
    // The form made for it goes unless the control could not leave it.
    if (auto* form = static_cast<TCustomForm*>(newForm.Get())) {
      if (form->ControlCount() == 0) delete form;
      else form->Show();
    }
    throw;
  }
  if (!control) {
    LostFrom(oldSite);
    return nullptr;
  }
  if (oldSite) RemovedFrom(old, Control);
  return host;
}

void KvInstallDockDrag() {
  SetDockDragStarter([](TControl* Control, int32_t Threshold) { KvBeginDockDrag(Control, Threshold); });
}

void KvBeginDockDrag(TControl* Control, int32_t Threshold) {
  if (!Control) return;
  BeginDockDrag(Control, Threshold, [Control](bool Dropped, const TPoint& Screen) {
    if (Dropped) return;
    // Let go over no dock site that takes it: it floats there, as large as it was.
    const int32_t w = Control->Width(), h = Control->Height();
    KvManualFloat(Control, TRect(Screen.X, Screen.Y, Screen.X + w, Screen.Y + h));
  });
}
