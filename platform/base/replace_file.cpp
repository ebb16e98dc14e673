// Replacing a file by a new one written beside it: all or nothing, keeping the file's links, mode and owner.
#include "platform/base/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/exceptions.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"

TSaveErrorTexts SaveErrorTexts;

std::string SaveErrorText(const std::string& Pattern, const std::string& What) {
  const size_t At = Pattern.find("%s");
  if (At == std::string::npos) return Pattern;
  return Pattern.substr(0, At) + What + Pattern.substr(At + 2);
}

bool (*QvFolderTakesNewFiles)(const std::string& Folder) = [](const std::string& Folder) {
  return ::access(Folder.c_str(), W_OK) == 0;
};

int (*QvReserveFileSpace)(int Fd, int64_t Length) = [](int Fd, int64_t Length) {
  while (::fallocate(Fd, FALLOC_FL_KEEP_SIZE, 0, off_t(Length)) != 0)
    if (errno != EINTR) return errno;
  return 0;
};

ssize_t (*QvWriteFile)(int Fd, const void* Data, size_t Size) = ::write;

namespace {

// The folder for scratch files of a file whose own folder takes no new files.
std::string TempFolder() {
  const char* T = std::getenv("TMPDIR");
  return T && *T ? T : "/tmp";
}

// The permissions of a file created now: what the process's file mode mask leaves of 0666. Read from the
// process's status, since setting the mask to learn it would race with other threads creating files.
mode_t NewFileMode() {
  if (FILE* F = std::fopen("/proc/self/status", "re")) {
    char Line[256];
    while (std::fgets(Line, sizeof Line, F)) {
      if (std::strncmp(Line, "Umask:", 6) != 0) continue;
      std::fclose(F);
      return 0666 & ~mode_t(std::strtoul(Line + 6, nullptr, 8));
    }
    std::fclose(F);
  }
  const mode_t Mask = ::umask(022);
  ::umask(Mask);
  return 0666 & ~Mask;
}

// Why the existing file Target may not be replaced, as an error number, or 0. The system's own answer
// counts (permissions, access lists, a read-only mount), but it says yes to the superuser for any file;
// so a file that nobody may write is refused whoever saves: that is the mark a user puts on a file to
// keep it, and replacing the file through its folder would wipe it out unasked.
int RefusesWriting(const std::string& Target, const struct stat& St) {
  if (::faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
  return (St.st_mode & 0222) == 0 ? EACCES : 0;
}

// The file a name stands for: symbolic links are followed (a chain of them too, each relative to its own
// folder), so that a save replaces what the link points at and the link stays a link. A link to a file not
// there yet names the file to create.
std::string FollowLinks(const std::string& FileName) {
  std::string Name = FileName;
  for (int Hops = 0; Hops < 40; ++Hops) {
    struct stat St {};
    if (::lstat(Name.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) return Name;
    std::string To(size_t(St.st_size > 0 ? St.st_size : 4096) + 1, '\0');
    const ssize_t N = ::readlink(Name.c_str(), To.data(), To.size());
    if (N <= 0 || size_t(N) >= To.size()) return Name;
    To.resize(size_t(N));
    Name = To[0] == '/' ? To : ExtractFilePath(Name) + To;
  }
  return Name;
}

struct TFd {
  int Fd = -1;
  explicit TFd(int F = -1) : Fd(F) {}
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// The permissions a file created in Folder by any program gets: the process's mask, or the folder's default
// access list, applied to 0666. Learnt from a nameless file made there, which the system treats as any other.
mode_t NewFileMode(const std::string& Folder) {
  TFd Probe(::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  struct stat St {};
  if (Probe.Fd >= 0 && ::fstat(Probe.Fd, &St) == 0) return St.st_mode & 07777;
  return NewFileMode();
}

// The files of one save: a folder made for it alone (mkdtemp: new, 0700, under a name nobody can know in
// advance), the writer's output in it, and while a file is rewritten in place a copy of its old content.
// Nobody but us and the superuser can put anything at a name in that folder, so the writers, which open
// their output by name, write where we mean them to; the output file is still held open as created, and
// used only while its name leads to it. Whatever is left here is removed on the way out, save a copy of
// the old content that could not be put back.
struct TScratch {
  std::string Folder, File, Copy;
  TFd Fd;
  bool KeepCopy = false;
  TScratch() = default;
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  ~TScratch() {
    if (!File.empty()) ::unlink(File.c_str());
    if (!Copy.empty() && !KeepCopy) ::unlink(Copy.c_str());
    if (!Folder.empty()) ::rmdir(Folder.c_str());
  }
  // Makes the folder in Dir, named after the file Target (hidden), and the empty output file in it with
  // the extension Ext of the name the user chose (a link may lead to a file named otherwise), so that the
  // writer chosen by extension writes the format asked for; false with errno set.
  bool Make(const std::string& Dir, const std::string& Target, const std::string& Ext) {
    if (!MakeFolder(Dir, Target)) return false;
    File = Folder + "/" + Entry("new", Ext);
    Fd.Fd = ::open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd.Fd < 0) {
      const int Err = errno;
      File.clear();
      errno = Err;
      return false;
    }
    Copy = Folder + "/" + Entry("earlier", Ext);
    return true;
  }
  // The same output file kept nameless until Name gives it one, where the file system allows: output
  // written over a long while leaves nothing behind when the process ends before it is put in place.
  bool MakeNameless(const std::string& Dir, const std::string& Target, const std::string& Ext) {
    if (!Make(Dir, Target, Ext)) return false;
    TFd Nameless(::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (Nameless.Fd < 0) return true;
    std::swap(Fd.Fd, Nameless.Fd);
    ::unlink(File.c_str());
    ::rmdir(Folder.c_str());
    File.clear();
    Folder.clear();
    LaterDir = Dir;
    LaterTarget = Target;
    LaterExt = Ext;
    return true;
  }
  // Gives a nameless output file its name in a new folder; false with errno set.
  bool Name() {
    if (LaterDir.empty()) return true;
    if (!MakeFolder(LaterDir, LaterTarget)) return false;
    const std::string Path = Folder + "/" + Entry("new", LaterExt);
    const std::string Self = "/proc/self/fd/" + std::to_string(Fd.Fd);
    if (::linkat(AT_FDCWD, Self.c_str(), AT_FDCWD, Path.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(Fd.Fd, "", AT_FDCWD, Path.c_str(), AT_EMPTY_PATH) != 0)
      return false;
    File = Path;
    Copy = Folder + "/" + Entry("earlier", LaterExt);
    LaterDir.clear();
    return true;
  }
  std::string LaterDir, LaterTarget, LaterExt;

 private:
  // A scratch file's name in its folder: the word and the extension the writers choose by, or the extension
  // alone where both would pass the longest name a folder takes (the extension fits, as it did in the user's
  // name); the copy then has no extension, which nothing chooses by.
  static std::string Entry(const std::string& Word, const std::string& Ext) {
    if (Word.size() + Ext.size() <= 255) return Word + Ext;
    return Word == "new" ? Ext : Word;
  }
  bool MakeFolder(const std::string& Dir, const std::string& Target) {
    std::string Name = ExtractFileName(Target);
    // Room for the mark in a name of at most 255 bytes; a cut never splits a character.
    if (Name.size() > 200) {
      size_t Cut = 200;
      while (Cut > 0 && (static_cast<unsigned char>(Name[Cut]) & 0xC0) == 0x80) --Cut;
      Name.resize(Cut);
    }
    std::string Path = IncludeTrailingPathDelimiter(Dir.empty() ? "." : Dir) + "." + Name + ".saving-XXXXXX";
    if (!::mkdtemp(Path.data())) return false;
    Folder = Path;
    return true;
  }

 public:
  // The output's name still leads to the file created for it.
  bool StillOurs() const {
    struct stat Held {}, Named {};
    return ::fstat(Fd.Fd, &Held) == 0 && ::lstat(File.c_str(), &Named) == 0 && S_ISREG(Named.st_mode) &&
           Held.st_dev == Named.st_dev && Held.st_ino == Named.st_ino;
  }
};

// Makes a folder's entries lasting: a name given or taken survives a crash. False with errno set; a file
// system that cannot sync a folder (EINVAL) keeps its entries by other means.
bool SyncFolder(const std::string& Dir) {
  TFd D(::open(Dir.empty() ? "." : Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return D.Fd >= 0 && (::fsync(D.Fd) == 0 || errno == EINVAL);
}

// The writers stop at a failed write without passing on its error number. The system's answer to one more
// write at the end of the output is the reason (a full disk, a quota, a failing device); 0 when it takes it.
int WhyWritingStopped(int Fd) {
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return errno;
  static const char Zeros[65536] = {};
  const ssize_t N = ::pwrite(Fd, Zeros, sizeof Zeros, St.st_size);
  const int Err = N == ssize_t(sizeof Zeros) ? 0 : N < 0 ? errno : ENOSPC;
  (void)!::ftruncate(Fd, St.st_size);
  return Err;
}

// Copies the whole of From over To from its start through Write; false with errno set when a call fails.
bool CopyContent(int From, int To, ssize_t (*Write)(int, const void*, size_t)) {
  if (::lseek(From, 0, SEEK_SET) != 0 || ::lseek(To, 0, SEEK_SET) != 0) return false;
  std::vector<char> Buf(1 << 20);
  for (;;) {
    const ssize_t N = ::read(From, Buf.data(), Buf.size());
    if (N == 0) return true;
    if (N < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t Done = 0; Done < N;) {
      const ssize_t W = Write(To, Buf.data() + Done, size_t(N - Done));
      if (W > 0) {
        Done += W;
      } else if (W == 0) {
        errno = ENOSPC;
        return false;
      } else if (errno != EINTR) {
        return false;
      }
    }
  }
}

// Rewrites the existing file Target with the finished output held by S, in place: the same file, so its
// mode, owner and every name linked to it stay. All or nothing, a crash included: room for the new content
// is reserved before anything is touched, and a copy of the old content is kept in S's folder and synced
// before the first byte is overwritten; it is put back when writing fails and removed only once the new
// content is written and synced. Where no copy can be kept the file is not touched. Raises Exception
// naming FileName when the file was not rewritten.
void RewriteInPlace(const std::string& FileName, const std::string& Target, TScratch& S) {
  const std::string Prefix = SaveErrorText(SaveErrorTexts.CannotSave, FileName) + ": ";
  auto Reason = [](int Err) { return std::string(std::strerror(Err)); };
  struct stat New {};
  if (::fstat(S.Fd.Fd, &New) != 0) throw Exception(Prefix + Reason(errno));
  // Read too, for the copy: a file that may be written but not read cannot be rewritten safely.
  TFd Out(::open(Target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (Out.Fd < 0 && errno == EACCES)
    throw Exception(Prefix + SaveErrorText(SaveErrorTexts.NotReadable, Reason(EACCES)));
  struct stat Old {};
  if (Out.Fd < 0 || ::fstat(Out.Fd, &Old) != 0) throw Exception(Prefix + Reason(errno));
  if (!S_ISREG(Old.st_mode)) throw Exception(Prefix + SaveErrorTexts.NotARegularFile);

  const int Reserved = New.st_size > 0 ? QvReserveFileSpace(Out.Fd, int64_t(New.st_size)) : 0;
  if (Reserved != 0 && Reserved != EOPNOTSUPP && Reserved != ENOSYS)
    throw Exception(Prefix + SaveErrorText(SaveErrorTexts.LeftAsItWas, Reason(Reserved)));
  // Room reserved beyond the file's end stays taken until it is given back: a save that stops short
  // cuts the file at its end as it then stands, which frees what lies beyond, so the disk has the room
  // it had before. (Punching a hole there would not do: some file systems ignore holes past the end.)
  struct TGiveBack {
    int Fd;
    bool On;
    ~TGiveBack() {
      struct stat Now {};
      if (On && ::fstat(Fd, &Now) == 0) (void)!::ftruncate(Fd, Now.st_size);
    }
  } GiveBack{Out.Fd, Reserved == 0 && New.st_size > 0};

  // The copy's name and its folder's are synced too: after a crash the copy is there to be found.
  TFd Kept(::open(S.Copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (Kept.Fd < 0 || !CopyContent(Out.Fd, Kept.Fd, QvWriteFile) || ::fsync(Kept.Fd) != 0 ||
      !SyncFolder(S.Folder) || !SyncFolder(ExtractFileDir(S.Folder))) {
    const int Err = errno;
    throw Exception(Prefix + SaveErrorText(SaveErrorTexts.NoCopyKept, Reason(Err)));
  }

  const bool Ok = CopyContent(S.Fd.Fd, Out.Fd, QvWriteFile) && ::ftruncate(Out.Fd, New.st_size) == 0 &&
                  ::fdatasync(Out.Fd) == 0;
  if (Ok) {
    GiveBack.On = false;
    return;
  }
  const int Err = errno;
  const bool Restored = CopyContent(Kept.Fd, Out.Fd, QvWriteFile) && ::ftruncate(Out.Fd, Old.st_size) == 0 &&
                        ::fdatasync(Out.Fd) == 0;
  if (!Restored) {
    S.KeepCopy = true;
    throw Exception(Prefix + SaveErrorText(SaveErrorText(SaveErrorTexts.MayBeIncomplete, Reason(Err)), S.Copy));
  }
  throw Exception(Prefix + SaveErrorText(SaveErrorTexts.LeftAsItWas, Reason(Err)));
}

// Why FileName could not be written, in words about the file the user chose: the scratch file written
// first is ours, and its name means nothing to the user. Dir is the folder the scratch file was to lie in.
std::string CannotSave(const std::string& FileName, const std::string& Dir, const std::string& Temp,
                       const std::string& Reason) {
  if (access(Dir.c_str(), W_OK) != 0) {
    const int Err = errno;
    return SaveErrorText(SaveErrorTexts.CannotSave, FileName) + ": " +
           SaveErrorText(SaveErrorTexts.FolderNotWritable, Dir) + " (" + std::strerror(Err) + ")";
  }
  std::string Why = Temp.empty() ? Reason : StringReplace(Reason, Temp, FileName, rfReplaceAll);
  return SaveErrorText(SaveErrorTexts.CannotSave, FileName) + (Why.empty() ? std::string() : ": " + Why);
}

// The names of the extended attributes of the file Path.
std::vector<std::string> AttributeNames(const std::string& Path) {
  for (int Tries = 0; Tries < 4; ++Tries) {
    const ssize_t Size = ::listxattr(Path.c_str(), nullptr, 0);
    if (Size <= 0) return {};
    std::string List(size_t(Size), '\0');
    const ssize_t Got = ::listxattr(Path.c_str(), List.data(), List.size());
    if (Got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (Got <= 0) return {};
    std::vector<std::string> Names;
    for (size_t At = 0; At < size_t(Got);) {
      const size_t End = List.find('\0', At);
      if (End == std::string::npos || End >= size_t(Got)) break;
      if (End > At) Names.push_back(List.substr(At, End - At));
      At = End + 1;
    }
    return Names;
  }
  return {};
}

// The replacement Fd takes the extended attributes of the file Old it replaces: its access list, labels, the
// marks users and other programs put on it. An access list the folder's default gave the new file goes when
// the old file had none. Capabilities are not carried over: they are for programs, and a rewrite drops them.
// What the system refuses us (another's labels, privileged names) is left as the new file has it.
void TakeAttributes(const std::string& Old, int Fd) {
  static const char* const AccessList = "system.posix_acl_access";
  const std::vector<std::string> Names = AttributeNames(Old);
  bool OldHasAccessList = false;
  for (const std::string& Name : Names) {
    if (Name == "security.capability") continue;
    OldHasAccessList |= Name == AccessList;
    const ssize_t Size = ::getxattr(Old.c_str(), Name.c_str(), nullptr, 0);
    if (Size < 0) continue;
    std::string Value(size_t(Size), '\0');
    const ssize_t Got = ::getxattr(Old.c_str(), Name.c_str(), Value.data(), Value.size());
    if (Got < 0) continue;
    (void)!::fsetxattr(Fd, Name.c_str(), Value.data(), size_t(Got), 0);
  }
  if (!OldHasAccessList) (void)!::fremovexattr(Fd, AccessList);
}

// What a name that exists but is no file is, for the message that refuses it.
std::string NotAFile(mode_t Mode) {
  if (S_ISDIR(Mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(Mode)) return SaveErrorTexts.IsAPipe;
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) return SaveErrorTexts.IsADevice;
  return SaveErrorTexts.NotARegularFile;
}

}  // namespace

TQvFileMark::TQvFileMark(const std::string& FileName) {
  struct stat St {};
  if (::stat(FileName.c_str(), &St) == 0) *this = TQvFileMark(St);
}

TQvFileMark::TQvFileMark(const struct stat& St)
    : Existed(true),
      Device(St.st_dev),
      Inode(St.st_ino),
      Size(St.st_size),
      ModifiedSec(St.st_mtim.tv_sec),
      ModifiedNsec(St.st_mtim.tv_nsec),
      ChangedSec(St.st_ctim.tv_sec),
      ChangedNsec(St.st_ctim.tv_nsec) {}

bool TQvFileMark::Matches(const TQvFileMark& Now, bool Status) const {
  return Existed && Now.Existed && Now.Device == Device && Now.Inode == Inode && Now.Size == Size &&
         Now.ModifiedSec == ModifiedSec && Now.ModifiedNsec == ModifiedNsec &&
         (!Status || (Now.ChangedSec == ChangedSec && Now.ChangedNsec == ChangedNsec));
}

bool TQvFileMark::Unchanged(const std::string& FileName) const { return Existed && Matches(TQvFileMark(FileName), false); }

bool TQvFileMark::Unrewritten(const std::string& FileName) const { return Existed && Matches(TQvFileMark(FileName), true); }

std::string TQvFileMark::Untouched(const std::string& FileName, const std::string& Why) const {
  return Unchanged(FileName) ? SaveErrorText(SaveErrorTexts.LeftAsItWas, Why) : Why;
}

// A replacement's state from its start to its commit.
struct TQvFileReplacement::TState {
  std::string FileName, Prefix, Target, Dir, ScratchDir;
  bool FolderOpen = false;
  TQvFileMark Old;  // the file that was there to be replaced, if any
  TScratch S;
  // Why the save failed, saying that the file there is left as it was when the one found at the start is
  // still there, unchanged: the scratch file is all that was written. A file removed, replaced or changed
  // meanwhile by another hand is no longer the user's old file.
  std::string Untouched(const std::string& Why) const { return Old.Untouched(Target, Why); }
};

// The file's checks are made at the start, before any work, and again at the commit, since time passes
// between them: the file may have come, gone or changed its links meanwhile.
namespace {
struct TTargetState {
  bool Exists = false;
  struct stat Old {};
};
TTargetState CheckTarget(const std::string& Prefix, const std::string& Target) {
  TTargetState T;
  T.Exists = ::stat(Target.c_str(), &T.Old) == 0;
  // A name that cannot be looked up (a loop of links, a folder we may not search) is no new file to create.
  if (const int Err = T.Exists ? 0 : errno; Err != 0 && Err != ENOENT) throw Exception(Prefix + std::strerror(Err));
  if (T.Exists && !S_ISREG(T.Old.st_mode)) throw Exception(Prefix + NotAFile(T.Old.st_mode));
  if (T.Exists) {
    if (const int Err = RefusesWriting(Target, T.Old)) throw Exception(Prefix + std::strerror(Err));
  }
  return T;
}
// A replacement would belong to us: a file of another owner that we may only write keeps its owner (and, in a
// shared sticky folder, its name, which we may not rename over) by being written in place.
bool WrittenInPlace(const TTargetState& T, bool FolderOpen) {
  const bool Foreign = T.Exists && ::geteuid() != 0 && T.Old.st_uid != ::geteuid();
  return T.Exists && (!FolderOpen || T.Old.st_nlink > 1 || Foreign);
}
}  // namespace

// The scratch file lies beside the file and replaces it, taking over its mode and, where allowed, its owner.
// Where the folder takes no new files, the file belongs to another owner, or it has further names (hard links,
// which a replacement would leave with the old picture), the finished output is written into the file itself;
// the scratch file then lies in the temporary folder unless the file's own folder takes it.
TQvFileReplacement::TQvFileReplacement(const std::string& FileName, bool Nameless) : F(std::make_unique<TState>()) {
  F->FileName = FileName;
  F->Prefix = SaveErrorText(SaveErrorTexts.CannotSave, FileName) + ": ";
  F->Target = FollowLinks(FileName);
  const TTargetState T = CheckTarget(F->Prefix, F->Target);
  if (T.Exists) F->Old = TQvFileMark(T.Old);
  F->Dir = ExtractFileDir(F->Target);
  if (F->Dir.empty()) F->Dir = ".";
  F->FolderOpen = QvFolderTakesNewFiles(F->Dir);
  F->ScratchDir = WrittenInPlace(T, F->FolderOpen) && !F->FolderOpen ? TempFolder() : F->Dir;
  const std::string Ext = ExtractFileExt(FileName);
  if (!(Nameless ? F->S.MakeNameless(F->ScratchDir, F->Target, Ext) : F->S.Make(F->ScratchDir, F->Target, Ext))) {
    const int Err = errno;
    if (F->ScratchDir != F->Dir)
      throw Exception(F->Untouched(F->Prefix + SaveErrorText(SaveErrorTexts.NoScratchFile, F->ScratchDir) + " (" +
                                   std::strerror(Err) + ")"));
    throw Exception(F->Untouched(CannotSave(FileName, F->Dir, "", std::strerror(Err))));
  }
}

TQvFileReplacement::~TQvFileReplacement() = default;

const std::string& TQvFileReplacement::ScratchName() const { return F->S.File; }

int TQvFileReplacement::ScratchHandle() const { return F->S.Fd.Fd; }

void TQvFileReplacement::Finish(const std::function<bool(const std::string&)>& Write) {
  TScratch& S = F->S;
  bool Done = false;
  try {
    Done = Write(S.File);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& E) {
    std::string Why = E.what();
    if (const int Err = WhyWritingStopped(S.Fd.Fd)) {
      if (Why.find(std::strerror(Err)) == std::string::npos) Why += std::string(" (") + std::strerror(Err) + ")";
    }
    throw Exception(F->Untouched(CannotSave(F->FileName, F->ScratchDir, S.File, Why)));
  }
  if (!Done) {
    const int Err = WhyWritingStopped(S.Fd.Fd);
    throw Exception(F->Untouched(CannotSave(F->FileName, F->ScratchDir, "", Err ? std::strerror(Err) : "")));
  }
}

void TQvFileReplacement::Commit() {
  TScratch& S = F->S;
  const std::string& Swapped = SaveErrorTexts.ScratchReplaced;
  const std::string &FileName = F->FileName, &Prefix = F->Prefix, &Target = F->Target, &Dir = F->Dir;
  if (!S.Name()) {
    const int Err = errno;
    throw Exception(F->Untouched(CannotSave(FileName, F->ScratchDir, "", std::strerror(Err))));
  }
  if (!S.StillOurs()) throw Exception(Prefix + Swapped);
  // The name may have become a link, or a link to elsewhere, since the start: the file goes where it leads
  // now, and the link stays a link. A folder on another disk than the scratch file cannot take it by
  // renaming, so the file there is rewritten in place.
  if (std::string Now = FollowLinks(FileName); Now != Target) {
    F->Target = std::move(Now);
    std::string NowDir = ExtractFileDir(F->Target);
    if (NowDir.empty()) NowDir = ".";
    if (NowDir != Dir) {
      struct stat Folder {}, Ours {};
      F->FolderOpen = QvFolderTakesNewFiles(NowDir) && ::stat(NowDir.c_str(), &Folder) == 0 &&
                      ::fstat(S.Fd.Fd, &Ours) == 0 && Folder.st_dev == Ours.st_dev;
      F->Dir = std::move(NowDir);
    }
  }
  const TTargetState T = CheckTarget(Prefix, Target);
  if (WrittenInPlace(T, F->FolderOpen)) {
    RewriteInPlace(FileName, Target, S);
    return;
  }
  // The scratch file was made private; the file takes the permissions it had, or those of any file made in
  // its folder (whose default access list, if any, the scratch file took from its folder); a replacement takes
  // the old file's owner where allowed, and its extended attributes. Set through the descriptor, on the file
  // we created whatever its name now leads to.
  const int Fd = S.Fd.Fd;
  (void)!::fchmod(Fd, T.Exists ? T.Old.st_mode & 07777 : NewFileMode(S.Folder));
  if (T.Exists) {
    // Another owner takes privileges; the group alone may be kept by its members.
    if (::fchown(Fd, T.Old.st_uid, T.Old.st_gid) != 0) (void)!::fchown(Fd, uid_t(-1), T.Old.st_gid);
    // The set-id bits fall when the owner changes; put them back now that it is settled.
    (void)!::fchmod(Fd, T.Old.st_mode & 07777);
    TakeAttributes(Target, Fd);
  }
  // The content is on the disk before the file's name is given to it, and the folder's entries after: a
  // crash then leaves under that name the old file or the whole new one, never a partial or empty one.
  if (::fsync(Fd) != 0) {
    const int Err = errno;
    throw Exception(F->Untouched(CannotSave(FileName, Dir, "", std::strerror(Err))));
  }
  if (!S.StillOurs()) throw Exception(Prefix + Swapped);
  if (::rename(S.File.c_str(), Target.c_str()) != 0) {
    const int Err = errno;
    throw Exception(F->Untouched(CannotSave(FileName, Dir, "", std::strerror(Err))));
  }
  S.File.clear();
  (void)SyncFolder(Dir);
}

// Writes through Write into a scratch file and puts it in place only when the writer succeeded, so a save
// that fails midway leaves the old file as it was; a file nobody may write, or a name that is no file (a
// folder, a device, a pipe), is refused before any work.
void WriteReplacing(const std::string& FileName, const std::function<bool(const std::string&)>& Write) {
  TQvFileReplacement R(FileName);
  R.Finish(Write);
  R.Commit();
}

namespace {

// Names that stand for something other than stored content: devices, pipes and sockets, and whatever the
// system's own folders show (a descriptor's file through /dev/stdout or /proc/self/fd, a kernel setting).
// Those are written through as they stand; a replacement would cut another's descriptor off its file.
bool WrittenAsItStands(const std::string& FileName) {
  struct stat St;
  if (::stat(FileName.c_str(), &St) == 0 &&
      (S_ISCHR(St.st_mode) || S_ISBLK(St.st_mode) || S_ISFIFO(St.st_mode) || S_ISSOCK(St.st_mode)))
    return true;
  const size_t Slash = FileName.find_last_of('/');
  const std::string Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : FileName.substr(0, Slash);
  char* Real = ::realpath(Folder.c_str(), nullptr);
  if (!Real) return false;
  const std::string R = Real;
  std::free(Real);
  for (const char* System : {"/dev", "/proc", "/sys"}) {
    const size_t N = std::strlen(System);
    if (R.compare(0, N, System) == 0 && (R.size() == N || R[N] == '/')) return true;
  }
  return false;
}

}  // namespace

void WriteWholeFile(const std::string& FileName, const void* Data, size_t Size) {
  const auto Put = [&](const std::string& Name) {
    TFileStream F(Name, fmCreate);
    if (Size > 0) F.WriteBuffer(Data, static_cast<int64_t>(Size));
    return true;
  };
  if (WrittenAsItStands(FileName)) {
    Put(FileName);
    return;
  }
  // Callers of the whole-file writers know one failure: the file could not be created as asked.
  try {
    WriteReplacing(FileName, Put);
  } catch (const EAbort&) {
    throw;
  } catch (const EFCreateError&) {
    throw;
  } catch (const Exception& E) {
    throw EFCreateError(E.Message());
  }
}
