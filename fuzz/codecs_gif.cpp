// Reads arbitrary bytes as a GIF: parameters only, the first and the second frame with and without mask,
// natively and converted, the first frames in turn as an animation reads them, the last frame; then counts and drops frames
// of the same bytes on disk, writes the file back and reads the rewritten file again.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/io_common.inc"
#include "imaging/codecs/codecs.h"
#include "imaging/codecs/gif.h"
#include "imaging/foundation/services.h"
#include "platform/base/files.h"

namespace {

constexpr const char* kPrefix = "fuzz_gif_";

// A folder of this run's own in the system's temporary directory ($TMPDIR first), named after the process
// and removed at exit. The file in it lives only while one input is written back; a run that crashed in
// between leaves its folder to the next run, which removes the folders of processes that are gone.
struct RunFolder {
  std::string Path;
  RunFolder() {
    const std::string dir = TempDirectory();
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.compare(0, std::strlen(kPrefix), kPrefix) != 0) continue;
        const long pid = std::strtol(n.c_str() + std::strlen(kPrefix), nullptr, 10);
        if (pid <= 0 || pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ec;
        std::filesystem::remove_all(dir + n, ec);
      }
      closedir(d);
    }
    std::string name = dir + kPrefix + std::to_string(getpid()) + "_XXXXXX";
    if (mkdtemp(name.data())) Path = name;
  }
  ~RunFolder() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (QxRegisterGifCodec(), true);
  (void)registered;
  static RunFolder folder;
  // One picture for every round: a frame of the size of the last one reuses its storage.
  TQxBitmap bitmap;
  // The most frames a read found: the last round asks for the last of them, as a preview's choice may.
  int32_t found = 0;
  for (int round = 0; round < 7; ++round) {
    if (round == 6 && found <= 4) break;
    FuzzInput in(data, size);
    TIOParamsVals params;
    // The limit of the other readers' targets: a few bytes may state a huge frame.
    params.MaxPixels = int64_t(1) << 22;
    params.GifImageIndex = round == 6 ? found - 1 : round >= 4 ? round - 4 : round / 2;
    params.NativePixelFormat = uint8_t(round & 1);
    TQxMask* mask = nullptr;
    int32_t frames = 0;
    try {
      // The last round takes the transparency into the picture's alpha channel, as a one-frame load does.
      // And the last one reads bare indexes, as an animation's frames are read to be composed.
      if (round == 4)
        ReadGifStreamAlpha(&in.Stream, &bitmap, frames, params, in.Progress);
      else if (round == 5) {
        // Frames in turn with one record, as an animation is composed: each read starts where the last
        // frame ended.
        TQxGifFrameIndexes look;
        for (int32_t i = 0; i < 4 && !in.Progress.Aborting(); ++i) {
          params.SetAllImageIndexes(i);
          in.Stream.SetPosition(0);
          ReadGifStreamIndexes(&in.Stream, &bitmap, frames, params, in.Progress, look);
          if (i + 1 >= frames) break;
        }
      }
      else
        ReadGifStream(&in.Stream, &bitmap, frames, params, in.Progress, round == 3, mask, round == 2);
    } catch (const Exception&) {
    }
    found = std::max(found, frames);
    delete mask;
  }
  if (folder.Path.empty()) return 0;
  const std::string name = folder.Path + "/frames.gif";
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (written) {
    // Count, drop the first frame and write the file back, then walk the rewritten file.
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
