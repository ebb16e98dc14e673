// Loading a layers file from arbitrary bytes into a view without a window, directly and through the I/O
// component, which checks the file whole before the view's layers are touched; into a plain view and into
// one whose base keeps its rows in a platform bitmap.
#include <cstddef>
#include <cstdint>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/types.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"
#include "platform/base/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The second view keeps its base's rows in a platform bitmap, which a failed load must give back.
  static TQuillotView* views[2] = {nullptr, nullptr};
  if (!views[0]) {
    for (int i = 0; i < 2; ++i) {
      auto* v = new TQuillotView(nullptr);
      v->OffscreenMode = true;
      // The layers together stay within this budget, whatever the records state, as a caller may set it.
      v->GetIO()->Params->MaxPixels = int64_t(1) << 25;
      if (i == 1) {
        v->GetQxBitmap()->Allocate(8, 6, TQxPixelFormat::qx24RGB);
        v->SetLegacyBitmap(true);
      }
      views[i] = v;
    }
  }
  TMemoryStream s;
  if (Size) s.WriteBuffer(Data, int64_t(Size));
  // A load may have given the second view's base storage of another kind: it gets a platform bitmap again.
  if (views[1]->LayerCount() > 0 && !views[1]->GetLayer(0)->Bitmap->HeldTBitmap()) {
    views[1]->SetCurrentLayer(0);
    TQxBitmap* b = views[1]->GetQxBitmap();
    if (b->Width() < 1 || b->Height() < 1) b->Allocate(8, 6, TQxPixelFormat::qx24RGB);
    b->SetLocation(TQxLocation::qxTBitmap);
  }
  for (TQuillotView* view : views) {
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
  }
  return 0;
}
