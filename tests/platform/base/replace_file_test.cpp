// A save spread over time: the file is put where its name leads when the save ends, not where it led at
// the start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/inifiles.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"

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

// An access list in the system's stored form: a version, then (tag, permissions, id) entries.
std::string AccessList(std::initializer_list<std::array<uint32_t, 3>> Entries) {
  std::string V;
  auto Put32 = [&](uint32_t X) { V.append(reinterpret_cast<const char*>(&X), 4); };
  auto Put16 = [&](uint16_t X) { V.append(reinterpret_cast<const char*>(&X), 2); };
  Put32(2);
  for (const auto& E : Entries) {
    Put16(uint16_t(E[0]));
    Put16(uint16_t(E[1]));
    Put32(E[2]);
  }
  return V;
}
enum : uint32_t { kOwner = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20, kAny = 0xFFFFFFFF };

// An attribute's value, or "-" when the file has none.
std::string Attribute(const fs::path& P, const char* Name) {
  char V[4096];
  const ssize_t N = ::getxattr(P.c_str(), Name, V, sizeof V);
  return N < 0 ? "-" : std::string(V, size_t(N));
}

mode_t ModeOf(const fs::path& P) {
  struct stat St {};
  ::stat(P.c_str(), &St);
  return St.st_mode & 07777;
}

// A save keeps what belongs to the file, not its content: a replaced file keeps its access list and the
// attributes users and programs put on it, and gains no access list it did not have; a new file gets what a
// file created there by any program gets (the process's mask, or the folder's default access list) — on the
// road that replaces the file and the one that names the output late.
TEST(FileReplacement, AttributesAndAccessListsAreThoseOfTheFileOrItsFolder) {
  const std::string Acl = AccessList({{kOwner, 6, kAny}, {kUser, 6, 65534}, {kGroupObj, 4, kAny}, {kMask, 6, kAny},
                                      {kOther, 4, kAny}});
  const std::string Default = AccessList({{kOwner, 6, kAny}, {kUser, 6, 65534}, {kGroupObj, 5, kAny},
                                          {kMask, 7, kAny}, {kOther, 0, kAny}});
  struct TCase {
    const char* What;
    bool Existed, OldAcl, FolderDefault;
  } Cases[] = {{"old file with an access list and marks", true, true, false},
               {"old file with marks in a folder with a default list", true, false, true},
               {"old file with an access list in a folder with a default list", true, true, true},
               {"new file in a folder with a default list", false, false, true},
               {"new file in a plain folder", false, false, false}};
  for (const bool Nameless : {false, true})
    for (const TCase& C : Cases) {
      SCOPED_TRACE(std::string(C.What) + (Nameless ? ", nameless" : ""));
      ScratchDir D;
      const fs::path Folder = D.Path / "in", File = Folder / "photo.jpg", Plain = Folder / "plain.jpg";
      fs::create_directories(Folder);
      if (C.FolderDefault &&
          ::setxattr(Folder.c_str(), "system.posix_acl_default", Default.data(), Default.size(), 0) != 0)
        GTEST_SKIP() << "this file system keeps no access lists";
      if (C.Existed) {
        Put(File, "old");
        ::chmod(File.c_str(), 0640);
        ASSERT_EQ(::setxattr(File.c_str(), "user.rating", "5", 1, 0), 0);
        ASSERT_EQ(::setxattr(File.c_str(), "user.tags", "sea\0sky", 7, 0), 0);
        if (C.OldAcl) {
          ASSERT_EQ(::setxattr(File.c_str(), "system.posix_acl_access", Acl.data(), Acl.size(), 0), 0);
        }
      }
      // What any program gets creating a file there.
      ::close(::open(Plain.c_str(), O_CREAT | O_WRONLY, 0666));
      const std::string OldAcl = Attribute(File, "system.posix_acl_access");
      const mode_t OldMode = ModeOf(File);
      TQvFileReplacement R(File.string(), Nameless);
      ASSERT_EQ(::write(R.ScratchHandle(), "new", 3), 3);
      R.Finish([](const std::string&) { return true; });
      R.Commit();
      EXPECT_EQ(Read(File), "new");
      if (C.Existed) {
        EXPECT_EQ(ModeOf(File), OldMode);
        EXPECT_EQ(Attribute(File, "system.posix_acl_access"), OldAcl);
        EXPECT_EQ(Attribute(File, "user.rating"), "5");
        EXPECT_EQ(Attribute(File, "user.tags"), std::string("sea\0sky", 7));
      } else {
        EXPECT_EQ(ModeOf(File), ModeOf(Plain));
        EXPECT_EQ(Attribute(File, "system.posix_acl_access"), Attribute(Plain, "system.posix_acl_access"));
      }
    }
}

// A name may carry an extension up to the longest a folder takes: the scratch files beside it are named
// to fit, for a replacement and for a file rewritten in place (a second name linked to it).
TEST(FileReplacement, AnExtensionAsLongAsANameMayBeSaved) {
  for (const bool Linked : {false, true})
    for (const size_t Ext : {size_t(250), size_t(253)}) {
      SCOPED_TRACE(std::to_string(Ext) + (Linked ? ", linked" : ""));
      ScratchDir D;
      const fs::path File = D.Path / ("a." + std::string(Ext, 'x'));
      Put(File, "old");
      if (Linked) fs::create_hard_link(File, D.Path / "other");
      WriteReplacing(File.string(), [](const std::string& To) {
        Put(To, "new");
        return true;
      });
      EXPECT_EQ(Read(File), "new");
      if (Linked) {
        EXPECT_EQ(Read(D.Path / "other"), "new");
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(D.Path), fs::directory_iterator()), Linked ? 2 : 1);
    }
}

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

// The writers that put a whole content under a name: one that fails midway (the file size limit reached
// in a child) leaves the file as it was and no scratch file beside it; one that succeeds replaces the
// content; a device is still written.
TEST(FileReplacement, WholeFileWritersThatFailLeaveTheFileAsItWas) {
  const std::string Big(20000, 'n');
  struct Case {
    const char* Name;
    std::function<void(const std::string&, const std::string&)> Write;
  };
  const Case Cases[] = {
      {"WriteFileBytes", [](const std::string& F, const std::string& T) { WriteFileBytes(F, T); }},
      {"TMemoryStream::SaveToFile",
       [](const std::string& F, const std::string& T) {
         TMemoryStream M;
         M.WriteBuffer(T.data(), static_cast<int64_t>(T.size()));
         M.SaveToFile(F);
       }},
      {"TStringList::SaveToFile",
       [](const std::string& F, const std::string& T) {
         TStringList L;
         L.Add(T);
         L.SaveToFile(F);
       }},
      {"TIniFile",
       [](const std::string& F, const std::string& T) {
         TIniFile Ini(F);
         Ini.WriteString("a", "b", T);
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    ScratchDir D;
    const fs::path File = D.Path / "settings.ini";
    C.Write(File.string(), "old");
    const std::string Before = Read(File);
    ASSERT_NE(Before.find("old"), std::string::npos);
    const pid_t Pid = fork();
    if (Pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit R{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &R);
      int Code = 0;
      try {
        C.Write(File.string(), Big);
      } catch (const EFCreateError&) {
        Code = 1;
      } catch (const EIniFileException&) {
        Code = 1;
      } catch (...) {
        Code = 2;
      }
      _exit(Code);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 1) << "the failed write is not reported as the writer's own error";
    EXPECT_EQ(Read(File), Before);
    EXPECT_EQ(std::distance(fs::directory_iterator(D.Path), fs::directory_iterator()), 1) << "a scratch file is left";
    C.Write(File.string(), "new");
    const std::string After = Read(File);
    EXPECT_NE(After.find("new"), std::string::npos);
    EXPECT_EQ(After.find("old"), std::string::npos);
    C.Write("/dev/null", "to a device");
    // A descriptor's name (as /dev/stdout is) writes the file the descriptor holds; replacing it would
    // leave the descriptor on a file nobody sees.
    const fs::path Held = D.Path / "held.log";
    Put(Held, "earlier");
    const int Fd = ::open(Held.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(Fd, 0);
    C.Write("/proc/self/fd/" + std::to_string(Fd), "through");
    struct stat ByFd, ByName;
    ASSERT_EQ(::fstat(Fd, &ByFd), 0);
    ASSERT_EQ(::stat(Held.c_str(), &ByName), 0);
    ::close(Fd);
    EXPECT_EQ(ByFd.st_ino, ByName.st_ino) << "the file was replaced under its descriptor";
    EXPECT_NE(Read(Held).find("through"), std::string::npos);
  }
}
