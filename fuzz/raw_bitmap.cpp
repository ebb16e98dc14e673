// The raw bitmap stream reader on arbitrary bytes, into memory and into a platform bitmap's storage (a view's
// own, which keeps 16-bit gray as 8-bit).
#include <cstddef>
#include <cstdint>

#include "imaging/foundation/bitmap.h"
#include "platform/base/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TMemoryStream s;
  if (Size) s.WriteBuffer(Data, int64_t(Size));
  for (int platform = 0; platform < 2; ++platform) {
    s.SetPosition(0);
    TQxBitmap b;
    b.MemoryThreshold = INT64_MAX;
    if (platform) b.SetLocation(TQxLocation::qxTBitmap);
    if (b.LoadRawFromStream(&s) && !b.IsEmpty()) {
      // Touch every row so a wrong layout shows.
      volatile uint8_t sink = 0;
      for (int32_t y = 0; y < b.Height(); ++y) sink = uint8_t(sink ^ b.Scanline(y)[b.RowLen() - 1]);
      TMemoryStream out;
      b.SaveRawToStream(&out);
    }
  }
  return 0;
}
