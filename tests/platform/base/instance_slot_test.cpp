// The numbers of running copies: the lowest free one is taken, held until the holder ends, and let go
// when a holder is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/base/instance_slot.h"

namespace {

struct SlotDir {
  std::string Path = (std::filesystem::temp_directory_path() / ("qv_slots_" + std::to_string(getpid()))).string();
  ~SlotDir() { std::filesystem::remove_all(Path); }
};

TEST(InstanceSlot, CopiesTakeTheLowestFreeNumber) {
  SlotDir d;
  auto a = std::make_unique<TInstanceSlot>(d.Path);
  auto b = std::make_unique<TInstanceSlot>(d.Path);
  auto c = std::make_unique<TInstanceSlot>(d.Path);
  EXPECT_EQ(a->Index(), 0);
  EXPECT_EQ(b->Index(), 1);
  EXPECT_EQ(c->Index(), 2);
  // The second copy ends: the next copy takes its number, and the first keeps its own.
  b.reset();
  TInstanceSlot e(d.Path);
  EXPECT_EQ(e.Index(), 1);
  EXPECT_EQ(a->Index(), 0);
  // The folder is the user's alone.
  struct stat st {};
  ASSERT_EQ(stat(d.Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Every number held: none is given.
  TInstanceSlot full(d.Path, 3);
  EXPECT_EQ(full.Index(), -1);
}

TEST(InstanceSlot, AKilledCopyLeavesItsNumberFree) {
  SlotDir d;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TInstanceSlot s(d.Path);
    const char took = char('0' + s.Index());
    if (write(ready[1], &took, 1) != 1) _exit(1);
    pause();  // killed while it holds the number
    _exit(0);
  }
  char took = 0;
  ASSERT_EQ(read(ready[0], &took, 1), 1);
  EXPECT_EQ(took, '0');
  EXPECT_EQ(TInstanceSlot(d.Path).Index(), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(TInstanceSlot(d.Path).Index(), 0);
}

TEST(InstanceSlot, AFolderOthersCanWriteOrALinkIsNotUsed) {
  SlotDir d;
  ASSERT_TRUE(std::filesystem::create_directory(d.Path));
  chmod(d.Path.c_str(), 0777);
  EXPECT_EQ(TInstanceSlot(d.Path).Index(), -1);
  const std::string link = d.Path + "/link";
  const std::string target = d.Path + "/real";
  std::filesystem::create_directory(target);
  chmod(target.c_str(), 0700);
  std::filesystem::create_directory_symlink(target, link);
  EXPECT_EQ(TInstanceSlot(link).Index(), -1);
  EXPECT_EQ(TInstanceSlot(target).Index(), 0);
}

}  // namespace
