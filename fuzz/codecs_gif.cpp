// Reads arbitrary bytes as a GIF: parameters only, the first and the second frame with and without mask,
// natively and converted; then counts and drops frames of the same bytes as a file.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz/io_common.inc"
#include "imaging/codecs/codecs.h"
#include "imaging/codecs/gif.h"

namespace {

// The bytes "on disk" live in an anonymous memory file reached by its /proc name, so that nothing is left
// behind however the run ends.
struct MemoryFile {
  int Fd = memfd_create("frames.gif", 0);
  std::string Name = "/proc/self/fd/" + std::to_string(Fd);
  bool Hold(const uint8_t* Data, size_t Size) {
    if (Fd < 0 || ftruncate(Fd, 0) != 0 || lseek(Fd, 0, SEEK_SET) != 0) return false;
    return Size == 0 || write(Fd, Data, Size) == static_cast<ssize_t>(Size);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (QxRegisterGifCodec(), true);
  (void)registered;
  static MemoryFile file;
  // One picture for every round: a frame of the size of the last one reuses its storage.
  TQxBitmap bitmap;
  for (int round = 0; round < 4; ++round) {
    FuzzInput in(data, size);
    TIOParamsVals params;
    // The limit of the other readers' targets: a few bytes may state a huge frame.
    params.MaxPixels = int64_t(1) << 22;
    params.GifImageIndex = round / 2;
    params.NativePixelFormat = uint8_t(round & 1);
    TQxMask* mask = nullptr;
    int32_t frames = 0;
    try {
      ReadGifStream(&in.Stream, &bitmap, frames, params, in.Progress, round == 3, mask, round == 2);
    } catch (const Exception&) {
    }
    delete mask;
  }
  if (file.Hold(data, size)) {
    try {
      GifRemoveFrame(file.Name.c_str(), -1, false);
    } catch (const Exception&) {
    }
    // The walk that drops a frame runs in full; writing its result back then fails (a memory file has no
    // folder to write the new content in beside it), which the unit tests cover on disk.
    try {
      GifRemoveFrame(file.Name.c_str(), 0, true);
    } catch (const Exception&) {
    }
  }
  return 0;
}
