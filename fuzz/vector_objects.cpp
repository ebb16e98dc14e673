// The vector-objects stream and the layers-and-objects container from arbitrary bytes: loaded into a view
// that keeps a few objects of its own (a refused stream must leave them whole), then drawn; opened by the
// view's own I/O component; or opened by a bare I/O component as a picture.
#include <cstddef>
#include <cstdint>

#include "fuzz/vect_picture_io.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TQuillotVect* view = [] {
    auto* v = new TQuillotVect(nullptr);
    v->OffscreenMode = true;
    v->GetQxBitmap()->Allocate(64, 48, TQxPixelFormat::qx24RGB);
    return v;
  }();
  TMemoryStream s;
  if (Size > 1) s.WriteBuffer(Data + 1, int64_t(Size - 1));
  s.SetPosition(0);
  const bool all = Size > 0 && (Data[0] & 1);
  if (Size > 0 && (Data[0] & 4)) {
    LoadObjectsAsPicture(s, all);
    return 0;
  }
  if (Size > 0 && (Data[0] & 8)) {
    // Through the view's own I/O component: a file that fails or passes the pixel limit must leave the
    // view whole either way.
    static bool limited = [] {
      QxVectInstallFileHooks();
      view->GetIO()->Params->MaxPixels = int64_t(1) << 20;
      return true;
    }();
    (void)limited;
    try {
      view->GetIO()->LoadFromStreamAs(s, all ? qxffLayersAndObjects : qxffVect);
    } catch (...) {
    }
    TQxBitmap b(40, 30, TQxPixelFormat::qx24RGB);
    view->DrawObjectsIntoBitmap(&b, false, -3);
    view->ClearAllObjects();
    return 0;
  }
  bool ok = false;
  try {
    ok = all ? view->LoadAllFromStream(&s) : view->LoadObjectsFromStream(&s);
  } catch (...) {
    // The layers part may raise on damaged compressed data; the view stays usable.
  }
  if (ok) {
    // What was read must draw and save without trouble.
    TQxBitmap b(40, 30, TQxPixelFormat::qx24RGB);
    view->DrawObjectsIntoBitmap(&b, (Data[0] & 2) != 0, -3);
    TMemoryStream out;
    view->SaveObjectsToStream(&out);
    view->ClearAllObjects();
  }
  return 0;
}
