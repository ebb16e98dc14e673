// Reads arbitrary bytes as an HD Photo file, in native and in 24-bit pixel formats, and probes them; a native
// reading also goes into a platform bitmap's storage (a view's own, which keeps 16-bit gray as 8-bit).
#include "fuzz/io_common.inc"
#include "imaging/codecs/hdp.h"
#include "imaging/codecs/tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (QxRegisterHdpCodec(), true);
  (void)registered;
  FuzzInput in(data, size);
  IsHDPStream(&in.Stream);
  TQxBitmap bitmap;
  TIOParamsVals params;
  params.NativePixelFormat = size & 1;
  ReadHDPStream(&in.Stream, &bitmap, params, in.Progress, false);
  if (params.NativePixelFormat) {
    FuzzInput again(data, size);
    TQxBitmap platform;
    platform.SetLocation(TQxLocation::qxTBitmap);
    TIOParamsVals p2;
    p2.NativePixelFormat = 1;
    ReadHDPStream(&again.Stream, &platform, p2, again.Progress, false);
  }
  return 0;
}
