#pragma once
// Dragging a control with the mouse inside its form: the source holds the mouse, and every
// control under the pointer is asked (CM_DRAG) whether it takes the drop, then given it.

#include <cstdint>
#include <functional>

#include "platform/base/types.h"
#include "platform/ui/messages.h"

class TControl;

inline constexpr uint32_t CM_DRAG = CM_BASE + 41;

// dmDragEnd goes to the source once a drag that began is over (dropped or cancelled); its Target
// is the control it ended over (or none) and Accept tells whether it was dropped there.
// dmDragFindSite asks a control under the pointer of a dock drag whether it is the dock site the
// control would go to (Accept); the site found hears the drag itself (enter, move, then leave or
// the drop) and answers the drop with Accept when the control docked there.
enum class TDragMessage : uint8_t { dmDragEnter, dmDragLeave, dmDragMove, dmDragDrop, dmDragEnd, dmDragFindSite };
enum class TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };

// What CM_DRAG carries (LParam points at it): Pos is in the target's client coordinates; a target
// that takes the drop sets Accept.
struct TDragRec {
  TDragMessage Msg = TDragMessage::dmDragMove;
  TControl* Source = nullptr;
  TControl* Target = nullptr;
  TPoint Pos;
  bool Accept = false;
  // A dock drag: the source would be docked into the target.
  bool Dock = false;
};

// How far the pointer moves before a drag that is not immediate begins.
inline constexpr int32_t kDefaultDragThreshold = 5;

// Starts dragging Source (which holds the mouse from now on until the left button is released
// or Escape is pressed). Not immediate: the drag begins once the pointer moved Threshold pixels
// (the default when negative); a release before that ends nothing but the wait.
void BeginDrag(TControl* Source, bool Immediate, int32_t Threshold = -1);
// The source hears OnStartDrag (OnStartDock) once the drag begins, and OnEndDrag (OnEndDock) once
// it is over; a drop target hears OnDragOver and OnDragDrop through CM_DRAG.
// Starts dragging Source to dock it somewhere (not immediate). Targets are looked for on every
// shown form, topmost first: from the control under the pointer up to its form, the first that
// answers dmDragFindSite is the target; the source and its own children are passed over. OnEnd runs
// once the drag that began is let go (not when it is cancelled), with whether it was let go over a
// target that takes it and the pointer's place. OnEndDock names the site only when the control
// docked there (the site it came from may have kept it).
void BeginDockDrag(TControl* Source, int32_t Threshold,
                   std::function<void(bool Dropped, const TPoint& Screen)> OnEnd);
// A left press (or double press) on a control whose DragMode is dmAutomatic: the press is held and the control's drag
// (or dock drag, by its DragKind) waits for the pointer to move past the threshold; a release
// before that hands the control its press and release, an ordinary click. False when nothing was
// begun (a drag runs already, or the held press is being handed back): the control takes the press.
bool BeginAutoDrag(TControl* Source, const TMessage& Press);
// How a control whose DragKind is dkDock starts its dock drag (TControl::BeginDrag, automatic
// drags): the library that docks and floats controls puts its own here. Without one, the dock drag
// that ends over no dock site leaves the control where it is.
using TDockDragStarter = void (*)(TControl* Control, int32_t Threshold);
void SetDockDragStarter(TDockDragStarter Starter);
TDockDragStarter DockDragStarter();
// The pointer a running drag shows (the source's DragCursor over a target that takes it, crNoDrop
// elsewhere); false when no drag decides it (none running, or a dock drag).
bool DragCursorShown(int16_t& Cursor);
// Whether a drag (begun, not just waiting) is running, and of what.
bool Dragging();
TControl* DragSource();
// Ends the drag without a drop.
void CancelDrag();
// The mouse capture went to Capture (nil: released). A drag whose source loses it is cancelled.
void DragCaptureChanged(TControl* Capture);
// A control being freed leaves the drag: as its target it is dropped from it, as its source the
// drag ends without a word.
void DragControlDestroyed(TControl* C);
// The state as a control's CM_DRAG handler maps it.
inline TDragState DragStateOf(TDragMessage M) {
  return M == TDragMessage::dmDragEnter   ? TDragState::dsDragEnter
         : M == TDragMessage::dmDragLeave ? TDragState::dsDragLeave
                                          : TDragState::dsDragMove;
}
