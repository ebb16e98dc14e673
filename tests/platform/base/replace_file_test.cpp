// A save spread over time: the file is put where its name leads when the save ends, not where it led at
// the start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/exceptions.h"
#include "platform/base/replace_file.h"

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
  fs::path Path = fs::temp_directory_path() / ("qv_replace_" + std::to_string(getpid()));
  ScratchDir() { fs::create_directories(Path); }
  ~ScratchDir() { fs::remove_all(Path); }
};

std::string Read(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

void Put(const fs::path& P, const std::string& Text) { std::ofstream(P, std::ios::binary) << Text; }

// The document is opened on a plain file; before it is closed, the name is made a link to another file
// (beside it, or in a folder below). The save goes through the link, which stays.
TEST(FileReplacement, ANameThatBecameALinkMeanwhileIsFollowedAtTheCommit) {
  for (const bool nameless : {false, true})
    for (const std::string to : {"real.ps", "sub/real.ps"}) {
      SCOPED_TRACE(to + (nameless ? ", nameless" : ""));
      ScratchDir d;
      const fs::path doc = d.Path / "doc.ps", real = d.Path / to;
      Put(doc, "plain");
      fs::create_directories(real.parent_path());
      Put(real, "old");
      TQvFileReplacement r(doc.string(), nameless);
      const std::string text = "%!PS new";
      ASSERT_EQ(::write(r.ScratchHandle(), text.data(), text.size()), ssize_t(text.size()));
      r.Finish([](const std::string&) { return true; });
      fs::remove(doc);
      fs::create_symlink(to, doc);
      r.Commit();
      EXPECT_TRUE(fs::is_symlink(doc)) << "the link was replaced by a file";
      EXPECT_EQ(Read(real), text);
      EXPECT_EQ(fs::read_symlink(doc), to);
      // Nothing of the save is left beside the file.
      size_t left = 0;
      for (const auto& e : fs::recursive_directory_iterator(d.Path)) left += fs::is_regular_file(e.symlink_status()) ? 1 : 0;
      EXPECT_EQ(left, 1u);
    }
}

}  // namespace

// A writer that fails (by an exception or by saying so) leaves the file there as it was, and the message
// says so; where there was no file, there is nothing to keep and the message says nothing of it. Nor does it
// where the file was removed, replaced or rewritten by another hand while the save ran: what is there is not
// the file the user had. Nothing of the save is left beside it either way.
TEST(FileReplacement, AFailedWriteSaysWhetherAFileWasLeftAsItWas) {
  ScratchDir D;
  enum class Meanwhile { Nothing, Removed, Replaced, Rewritten };
  struct TCase {
    const char* What;
    bool Existed, Throws;
    Meanwhile Then;
  } Cases[] = {{"old file, writer throws", true, true, Meanwhile::Nothing},
               {"old file, writer fails", true, false, Meanwhile::Nothing},
               {"new file, writer throws", false, true, Meanwhile::Nothing},
               {"new file, writer fails", false, false, Meanwhile::Nothing},
               {"old file removed, writer fails", true, false, Meanwhile::Removed},
               {"old file replaced by another, writer throws", true, true, Meanwhile::Replaced},
               {"old file replaced by another, writer fails", true, false, Meanwhile::Replaced},
               {"old file rewritten, writer fails", true, false, Meanwhile::Rewritten},
               {"new name taken by another file, writer throws", false, true, Meanwhile::Replaced}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.What);
    const fs::path File = D.Path / "picture.png";
    fs::remove(File);
    if (C.Existed) Put(File, "the earlier picture");
    std::string Said;
    try {
      WriteReplacing(File.string(), [&](const std::string& To) {
        Put(To, "half a pict");
        if (C.Then == Meanwhile::Removed) fs::remove(File);
        if (C.Then == Meanwhile::Replaced) {
          fs::remove(File);
          Put(File, "another picture");
        }
        if (C.Then == Meanwhile::Rewritten) Put(File, "the earlier picture, changed");
        if (C.Throws) throw Exception("the disk is full");
        return false;
      });
    } catch (const Exception& E) {
      Said = E.what();
    }
    ASSERT_FALSE(Said.empty()) << "the failed write was taken";
    EXPECT_EQ(Said.rfind("Cannot save \"" + File.string() + "\"", 0), 0u) << Said;
    const std::string Kept = "; the file is left as it was";
    const bool SaysKept = Said.size() > Kept.size() && Said.compare(Said.size() - Kept.size(), Kept.size(), Kept) == 0;
    EXPECT_EQ(SaysKept, C.Existed && C.Then == Meanwhile::Nothing) << Said;
    if (C.Existed && C.Then == Meanwhile::Nothing) {
      EXPECT_EQ(Read(File), "the earlier picture");
    }
    const bool There = C.Then == Meanwhile::Nothing ? C.Existed : C.Then != Meanwhile::Removed;
    EXPECT_EQ(std::distance(fs::directory_iterator(D.Path), fs::directory_iterator()), There ? 1 : 0);
  }
}
