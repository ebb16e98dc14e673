#pragma once
// Docking controls into dock sites and floating them in forms of their own: the steps a dock site
// (the page control) is asked to take, a dock drag that ends in one or the other, and the small
// form that holds a floating control.

#include <cstdint>
#include <functional>
#include <string>

#include "controls/kv_utils.h"
#include "platform/ui/controls.h"
#include "platform/ui/drag.h"
#include "platform/ui/forms.h"
#include "platform/ui/published.h"

// A control about to dock: whether the site takes it (CanDock, preset) and where it would go.
using TKvGetSiteInfoEvent = std::function<void(TObject* Sender, TControl* DockClient, TRect& InfluenceRect,
                                               const TPoint& MousePos, bool& CanDock)>;
// A dock drag over the site: Accept is preset to whether the site takes the control.
using TKvDockOverEvent =
    std::function<void(TObject* Sender, TControl* DockClient, int32_t X, int32_t Y, TDragState State, bool& Accept)>;
// A control dropped on the site has docked there; (X, Y) is the drop point in the site's client area.
using TKvDockDropEvent = std::function<void(TObject* Sender, TControl* DockClient, int32_t X, int32_t Y)>;
// A control docked in the site is about to leave it for NewTarget (nil: to float); clearing Allow
// keeps it where it is.
using TKvUnDockEvent = std::function<void(TObject* Sender, TControl* Client, TWinControl* NewTarget, bool& Allow)>;

// What a dock site does when a control docks into it or has left it.
class IKvDockSite {
 public:
  virtual ~IKvDockSite() = default;
  // Puts Client where this site keeps its docked controls.
  virtual void DoAddDockClient(TControl* Client, const TRect& ARect) = 0;
  // Client has left this site (docked elsewhere or floating); nil when it was freed on its way.
  virtual void DoRemoveDockClient(TControl* Client) = 0;
  // Client was to leave this site (CM_UNDOCKCLIENT), but the site it was going to refused it: it
  // stays as it was.
  virtual void UndockCancelled(TControl* Client) = 0;
};

// The form a floating control lives in: a grab strip along its top drags the control away to dock
// it; it goes once the control has left.
class TKvDockForm : public TForm, public IKvDockSite {
 public:
  static constexpr int32_t kGrabHeight = 14;
  explicit TKvDockForm(TComponent* AOwner);
  std::string ClassName() const override { return "TKvDockForm"; }
  // The floating control (its one child), or nil.
  TControl* Client() const { return ControlCount() > 0 ? Controls(0) : nullptr; }
  void DoAddDockClient(TControl* Client, const TRect& ARect) override;
  void DoRemoveDockClient(TControl* Client) override;
  void UndockCancelled(TControl* Client) override;

 protected:
  void Paint() override;
  void AdjustClientRect(TRect& Rect) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
  void Dispatch(TMessage& Message) override;

 private:
  // The control that was let go to dock elsewhere, until it has left or come back.
  TControlWatch FUndocking;
};

// The dock site Control is docked into: the control it was docked through (a page control holds
// it on a sheet of its own), its floating form, or nil when it is not docked anywhere.
TWinControl* KvHostDockSite(const TControl* Control);
// Whether Control floats in a form of its own.
bool KvFloating(const TControl* Control);

// How dock site Site takes part in a dock drag (R, the message of the drag):
// - asked whether it is the site (dmDragFindSite), it takes a control that is not docked in it
//   already and does not hold the site, unless GetSiteInfo says otherwise; the influence rectangle
//   offered is the site's window on the screen;
// - once it is, DockOver hears the drag enter, move over it and leave it (when the pointer leaves
//   or the drag ends without a drop here), Accept preset to whether it takes the control;
// - on the drop the control docks here (unless its old site keeps it), DockDrop hears it, and
//   R.Accept tells whether it docked.
void KvDockSiteDrag(TWinControl* Site, TDragRec& R, const TKvGetSiteInfoEvent& GetSiteInfo,
                    const TKvDockOverEvent& DockOver, const TKvDockDropEvent& DockDrop);

// Undocks Control from where it is and docks it into Site (CM_DOCKCLIENT; Site decides where it
// goes). ScreenDockRect is the rectangle the drag showed (empty: none). When Site refuses (throws),
// the control stays docked where it was and the exception goes on; when the old site keeps it
// (CM_UNDOCKCLIENT answers non-zero), nothing happens.
void KvManualDock(TControl* Control, TWinControl* Site, const TRect& ScreenDockRect = TRect());
// Undocks Control and floats it in a form of its own at ScreenRect (a form floats as itself); nil
// when its site keeps it.
TCustomForm* KvManualFloat(TControl* Control, const TRect& ScreenRect);
// Drags Control to dock it (not immediate; Threshold -1 the default): dropped on a dock site that
// takes it, it docks there; anywhere else it floats where the pointer was let go.
void KvBeginDockDrag(TControl* Control, int32_t Threshold = -1);
// Makes KvBeginDockDrag the way every control whose DragKind is dkDock starts its dock drag.
void KvInstallDockDrag();

// Publishes the drag members of class T: DragCursor, DragKind, DragMode (defaults crDrag, dkDrag,
// dmManual) and the drag and dock events; Events only: OnDragDrop and OnDragOver alone.
template <class T>
void KvRegisterDragMembers(bool EventsOnly = false) {
  KvInstallDockDrag();
  for (const char* n : {"OnDragDrop", "OnDragOver"}) RegisterOtherProperty<T>(n, TTypeKind::tkMethod);
  if (EventsOnly) return;
  for (const char* n : {"OnEndDock", "OnEndDrag", "OnStartDock", "OnStartDrag"})
    RegisterOtherProperty<T>(n, TTypeKind::tkMethod);
  // Cursors are integers of the class library, as Cursor is.
  RegisterIntegerProperty<T>("DragCursor", [](T* c, int64_t v) { c->SetDragCursor(static_cast<TCursor>(v)); },
                             [](const T* c) { return int64_t(c->DragCursor()); });
  KvRegisterOrdProperty<T>(
      "DragKind", TTypeKind::tkEnumeration,
      [](T* c, int64_t v) {
        if (v >= 0 && v <= 1) c->SetDragKind(static_cast<TDragKind>(v));
      },
      [](const T* c) { return int64_t(c->DragKind()); });
  KvRegisterOrdProperty<T>(
      "DragMode", TTypeKind::tkEnumeration,
      [](T* c, int64_t v) {
        if (v >= 0 && v <= 1) c->SetDragMode(static_cast<TDragMode>(v));
      },
      [](const T* c) { return int64_t(c->DragMode()); });
}

// A dock site is sent CM_DOCKCLIENT (WParam the control, LParam points at the screen dock
// rectangle; it docks the control through DoAddDockClient) and CM_UNDOCKCLIENT (WParam the control,
// LParam the site it goes to or nil, before it leaves; a non-zero result keeps it). A control's parent hears of its text and visibility changes through
// CM_DOCKNOTIFICATION (WParam the control, LParam CM_TEXTCHANGED or CM_VISIBLECHANGED).
