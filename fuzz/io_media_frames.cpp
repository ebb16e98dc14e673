// Reads arbitrary bytes as a video file: opens it for frame access and grabs a few frames by index, and reads
// its sound track block by block as a capture does, from the start and from a time within it; and asks
// whether it has sound as the player does.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/foundation/bitmap.h"
#include "imaging/io/capture_audio.h"
#include "imaging/io/quillot_io.h"

namespace {
// The media reader opens files by name: one scratch file per process, in a folder of its own made with a
// name no other process can take, both removed when the run ends. The names are kept in plain storage so
// that they outlive every static object the exit handler may follow.
char GScratchDir[4096];
char GScratch[4096];
void RemoveScratch() {
  std::remove(GScratch);
  rmdir(GScratchDir);
}
const std::string& ScratchPath() {
  static const std::string Path = [] {
    const char* T = std::getenv("TMPDIR");
    std::snprintf(GScratchDir, sizeof GScratchDir, "%s/qv_fuzz_media_XXXXXX", T && *T ? T : "/tmp");
    if (!mkdtemp(GScratchDir)) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::snprintf(GScratch, sizeof GScratch, "%s/input.avi", GScratchDir);
    std::atexit(RemoveScratch);
    return std::string(GScratch);
  }();
  return Path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& Path = ScratchPath();
  if (FILE* F = std::fopen(Path.c_str(), "wb")) {
    std::fwrite(data, 1, size, F);
    std::fclose(F);
  }
  TQxBitmap B;
  TQuillotIO IO(&B);
  int32_t N = IO.OpenMediaFile(Path);
  for (int32_t K : {0, N / 2, N - 1}) IO.LoadMediaFrame(K);
  IO.CloseMediaFile();
  IO.LoadFromFile(Path);
  TQxAudioPlayer::HasAudio(Path);
  TQxSoundTrack Sound;
  if (Sound.Open(Path)) {
    int64_t Last = 0;
    for (const int64_t From : {int64_t(0), int64_t(10000000)}) {
      Sound.Seek(From);
      for (int K = 0; K < 200 && Sound.ReadBlock([&](const AVFrame*, int64_t Time) { Last = Time; }); ++K) {
      }
      Sound.Seek(Last / 2);
    }
  }
  return 0;
}
