// Arbitrary bytes through the I/O component's stream loaders with every codec registered: detection by
// content along the whole chain, then the reader it picks, natively and converted.
#include <algorithm>

#include "fuzz/io_common.inc"
#include "imaging/codecs/codecs.h"
#include "imaging/io/quillot_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    QxRegisterFurtherCodecs();
    return true;
  }();
  (void)registered;
  int32_t frames = 0;
  for (int round = 0; round < 3; ++round) {
    // The third round asks for an animation's last frame, composed over all before it, when it has many.
    if (round == 2 && frames <= 2) break;
    FuzzInput in(data, size);
    TQxBitmap target;
    TQuillotIO io(&target);
    // Sizes that a fuzzer's few bytes may claim stay within what the sanitizers can allocate.
    io.Params->MaxPixels = int64_t(1) << 22;
    io.Params->NativePixelFormat = uint8_t(round & 1);
    // The second round asks for an animation's second frame, composed over the first.
    io.Params->GifImageIndex = round == 2 ? frames - 1 : round;
    try {
      io.LoadFromStream(in.Stream);
    } catch (const Exception&) {
      // A reader's clear refusal.
    }
    frames = std::max(frames, io.Params->GifImageCount);
  }
  return 0;
}
