// Reads arbitrary bytes as a PNG, natively and converted, and natively into a platform bitmap's storage
// (a view's own, which keeps 16-bit gray as 8-bit), and probes them.
#include "fuzz/io_common.inc"
#include "imaging/io/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int pass = 0; pass < 3; ++pass) {
    const bool native = pass > 0;
    FuzzInput in(data, size);
    IsPngStream(in.Stream);
    TQxBitmap bitmap;
    if (pass == 2) bitmap.SetLocation(TQxLocation::qxTBitmap);
    TIOParamsVals params;
    params.NativePixelFormat = uint8_t(native);
    ReadPngStream(in.Stream, bitmap, params, in.Progress, false);
  }
  return 0;
}
