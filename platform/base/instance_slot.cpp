#include "platform/base/instance_slot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A folder we may keep lock files in: ours, a real folder (no link), writable by nobody else.
bool SafeDir(const std::string& Dir) {
  if (mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(Dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0022) == 0;
}

}  // namespace

TInstanceSlot::TInstanceSlot(const std::string& Dir, int32_t MaxSlots) {
  if (Dir.empty() || !SafeDir(Dir)) return;
  for (int32_t i = 0; i < MaxSlots; ++i) {
    const std::string name = Dir + "/copy-" + std::to_string(i) + ".lock";
    // The lock, not the file, says the number is taken: files of ended copies stay and are reused.
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      FFd = fd;
      FIndex = i;
      return;
    }
    close(fd);
  }
}

TInstanceSlot::~TInstanceSlot() {
  if (FFd >= 0) close(FFd);
}

std::string InstanceSlotDir(const std::string& Program) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run == '/') return std::string(run) + "/" + Program;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  return base + "/" + Program + "-" + std::to_string(geteuid());
}
