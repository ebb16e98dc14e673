// Loading a layers file from arbitrary bytes into a view without a window, directly and through the I/O
// component, which checks the file whole before the view's layers are touched.
#include <cstddef>
#include <cstdint>

#include "imaging/foundation/types.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"
#include "platform/base/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TQuillotView* view = [] {
    auto* v = new TQuillotView(nullptr);
    v->OffscreenMode = true;
    // The layers together stay within this budget, whatever the records state, as a caller may set it.
    v->GetIO()->Params->MaxPixels = int64_t(1) << 25;
    return v;
  }();
  TMemoryStream s;
  if (Size) s.WriteBuffer(Data, int64_t(Size));
  s.SetPosition(0);
  try {
    view->GetIO()->LoadFromStreamAs(s, qxffLayers);
  } catch (...) {
    // Damaged compressed data raises; the view stays usable.
  }
  s.SetPosition(0);
  try {
    view->LoadLayersFromStream(&s);
  } catch (...) {
  }
  return 0;
}
