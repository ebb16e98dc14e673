// Reads arbitrary bytes as a GIF: parameters only, the first and the second frame with and without mask,
// natively and converted; then counts and drops frames of the same bytes on disk.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/io_common.inc"
#include "imaging/codecs/codecs.h"
#include "imaging/codecs/gif.h"
#include "platform/base/files.h"

namespace {

// A folder of this run's own in the system's temporary directory ($TMPDIR first), removed at exit.
struct RunFolder {
  std::string Path;
  RunFolder() {
    std::string name = TempDirectory() + "fuzz_gif_XXXXXX";
    if (mkdtemp(name.data())) Path = name;
  }
  ~RunFolder() {
    if (!Path.empty()) rmdir(Path.c_str());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (QxRegisterGifCodec(), true);
  (void)registered;
  static RunFolder folder;
  for (int round = 0; round < 4; ++round) {
    FuzzInput in(data, size);
    TQxBitmap bitmap;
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
  if (folder.Path.empty()) return 0;
  const std::string name = folder.Path + "/frames.gif";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (written) {
    try {
      GifRemoveFrame(name.c_str(), -1, false);
      GifRemoveFrame(name.c_str(), 0, true);
      GifRemoveFrame(name.c_str(), -1, false);
    } catch (const Exception&) {
    }
  }
  std::remove(name.c_str());
  return 0;
}
