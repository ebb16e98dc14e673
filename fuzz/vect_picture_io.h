#pragma once
// Opening objects as a picture through a bare I/O component (no vector view): the objects become a picture
// of their extent, which the pixel limit holds to a size drawn in well under the fuzzer's memory limit.
#include "imaging/foundation/bitmap.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"

inline void LoadObjectsAsPicture(TStream& S, bool Container) {
  static TQxBitmap* image = new TQxBitmap(4, 4, TQxPixelFormat::qx24RGB);
  static TQuillotIO* io = [] {
    QxVectInstallFileHooks();
    auto* c = new TQuillotIO(image);
    c->Params->MaxPixels = int64_t(1) << 20;
    return c;
  }();
  try {
    io->LoadFromStreamAs(S, Container ? qxffLayersAndObjects : qxffVect);
  } catch (...) {
  }
}
