// The end of a component's work: its last progress report, then its finish event. Each handler runs as a
// copy, since either may free the component and the handlers with it; a progress handler that freed it takes
// the finish event with it.
#pragma once

#include <memory>

#include "imaging/foundation/types.h"
#include "platform/ui/component.h"

inline void QxReportFinish(TObject* Sender, const std::weak_ptr<bool>& Alive, const TQxProgressEvent& OnProgress,
                           const TNotifyEvent& OnFinishWork) {
  if (OnProgress) {
    const TQxProgressEvent handler = OnProgress;
    handler(Sender, 100);
    if (Alive.expired()) return;
  }
  if (OnFinishWork) {
    const TNotifyEvent handler = OnFinishWork;
    handler(Sender);
  }
}
