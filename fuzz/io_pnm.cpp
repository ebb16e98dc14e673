// Reads arbitrary bytes as PBM/PGM/PPM, natively and converted, and natively into a platform bitmap's
// storage (a view's own, which keeps 16-bit gray as 8-bit), and probes them.
#include "fuzz/io_common.inc"
#include "imaging/io/pnm_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int pass = 0; pass < 3; ++pass) {
    const bool native = pass > 0;
    FuzzInput in(data, size);
    IsPxmStream(in.Stream);
    TQxBitmap bitmap;
    if (pass == 2) bitmap.SetLocation(TQxLocation::qxTBitmap);
    TIOParamsVals params;
    params.NativePixelFormat = uint8_t(native);
    ReadPxmStream(in.Stream, bitmap, params, false, in.Progress);
    if (!in.Aborting && !bitmap.IsEmpty() && bitmap.Width() * int64_t(bitmap.Height()) < 100000) {
      TMemoryStream out;
      WritePxmStream(out, bitmap, params, in.Progress);
    }
  }
  return 0;
}
