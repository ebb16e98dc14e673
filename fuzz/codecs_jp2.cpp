// Reads arbitrary bytes as JPEG 2000 (JP2 file or code stream) and probes them.
#include "fuzz/io_common.inc"
#include "imaging/codecs/jpeg2000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (QxRegisterJpeg2000Codec(), true);
  (void)registered;
  FuzzInput in(data, size);
  IsJP2Stream(&in.Stream);
  IsJ2KStream(&in.Stream);
  TQxBitmap bitmap;
  TIOParamsVals params;
  // The limit of the other readers' targets: a few bytes may state a huge picture, and decoding it
  // would take the run's time.
  params.MaxPixels = int64_t(1) << 22;
  ReadJpeg2000Stream(&in.Stream, &bitmap, params, in.Progress, false);
  // A picture that decodes is read again as a preview would, at a reduced level.
  if (!in.Progress.Aborting() && in.Stream.Seek(0, TSeekOrigin::soBeginning) == 0) {
    TIOParamsVals fit;
    fit.MaxPixels = params.MaxPixels;
    fit.JpegScale = 0, fit.Width = 40, fit.Height = 30;
    ReadJpeg2000Stream(&in.Stream, &bitmap, fit, in.Progress, false);
  }
  return 0;
}
