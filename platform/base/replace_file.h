#pragma once
// Replacing a file by a new one written beside it, so that a save that fails leaves the old file as it was.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The words of a failed save, in the applied language; "%s" stands for a file name, a folder or a type.
struct TSaveErrorTexts {
  std::string CannotSave = "Cannot save \"%s\"";
  std::string FolderNotWritable = "the folder \"%s\" cannot be written";
  std::string NoExtension = "the name has no extension to tell its file type";
  std::string UnknownType = "the file type \"%s\" is unknown";
  // Why a file was not rewritten; "%s" is the system's reason, and in MayBeIncomplete then the copy's name.
  std::string NotReadable =
      "it cannot be read, so no copy of it could be kept while it is rewritten (%s); the file is left as it was";
  std::string NoCopyKept = "no copy of the file could be kept while it is rewritten (%s); the file is left as it was";
  std::string LeftAsItWas = "%s; the file is left as it was";
  std::string MayBeIncomplete = "%s; the file may be incomplete, its earlier content is kept in \"%s\"";
  // What a name that is no file stands for.
  std::string NotARegularFile = "it is not a regular file";
  std::string IsAPipe = "it is a pipe, not a file";
  std::string IsADevice = "it is a device, not a file";
  std::string ScratchReplaced =
      "the scratch file was replaced by another while the picture was written; nothing was saved";
  std::string NoScratchFile = "no scratch file could be made in \"%s\"";
};
extern TSaveErrorTexts SaveErrorTexts;
// Pattern with its first "%s" replaced by What.
std::string SaveErrorText(const std::string& Pattern, const std::string& What);

// What stood at a name (where its links lead) at one moment: whether it is still that same file,
// unchanged, tells whether a failed save may say that the file is left as it was.
struct stat;
class TQvFileMark {
 public:
  TQvFileMark() = default;
  explicit TQvFileMark(const std::string& FileName);
  explicit TQvFileMark(const struct stat& St);
  // The same file (device and inode) of the same size and modification time is at FileName now. Metadata
  // alone (its mode, owner, links) may have changed: the content is what a failed save speaks of.
  bool Unchanged(const std::string& FileName) const;
  // Unchanged, and nothing at all was done to the file since (its status change time is the same, which no
  // tool can set back): a rewrite that kept the size and set the modification time back is seen too, as
  // is another file that took the same inode. What was read from the file may be trusted while this holds.
  bool Unrewritten(const std::string& FileName) const;
  // Why, followed by SaveErrorTexts.LeftAsItWas when the file is Unchanged.
  std::string Untouched(const std::string& FileName, const std::string& Why) const;

 private:
  // Now is this mark, its status change time too when Status.
  bool Matches(const TQvFileMark& Now, bool Status) const;
  bool Existed = false;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0, ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;
};

// Whether a folder takes new files, asked before a save writes its scratch file beside the file; where it
// does not, a writable file is written in place once the whole output is ready. Replaceable, since for
// the superuser every folder does.
extern bool (*QvFolderTakesNewFiles)(const std::string& Folder);
// A file rewritten in place first has room for its new content reserved: 0, or the error number (a file
// system that cannot reserve lets the save go on); every write of the rewrite, the kept copy of the old
// content included, goes through the write call. Both replaceable, to stand in for a full or failing disk.
extern int (*QvReserveFileSpace)(int Fd, int64_t Length);
extern ssize_t (*QvWriteFile)(int Fd, const void* Data, size_t Size);

// Writes through Write into a scratch file and puts it in place only when Write returned true: a save that
// fails midway leaves the old file as it was. Write gets the scratch file's name (which carries FileName's
// extension); it may create or truncate that file by name. A symbolic link is followed and stays a link;
// the file's mode and, where allowed, its owner are kept; a file with further names (hard links), or in a
// folder that takes no new files, is rewritten in place once the whole output is ready. A file nobody may
// write, or a name that is no file (a folder, a device, a pipe), is refused before Write is called. Raises
// Exception naming FileName, with the reason in the words of SaveErrorTexts, when the file was not replaced;
// EAbort passes through as it is.
void WriteReplacing(const std::string& FileName, const std::function<bool(const std::string&)>& Write);

// Writes Size bytes as the whole content of FileName, through WriteReplacing where the name is a file or
// nothing yet, so a write that fails leaves the old content; a device, a pipe or a socket has no content to
// lose and is written as it stands, as is a name in the system's own folders (/dev, /proc, /sys). Raises
// EFCreateError with WriteReplacing's words.
void WriteWholeFile(const std::string& FileName, const void* Data, size_t Size);

// The same replacement spread over time, for output written piece by piece (a document whose pages come
// one by one): the scratch file is made at once, where WriteReplacing would make it, so the output gathers
// in the file that is finally put in place, and the disk never holds a second copy of it. The constructor
// refuses what WriteReplacing refuses, raising Exception; Finish runs the last writer and Commit puts the
// file in place, both raising as WriteReplacing does. A replacement never committed removes its scratch
// file and leaves the old file as it was. A Nameless scratch file (where the file system allows) has no
// name until the commit, so a process that ends before it leaves nothing behind; it is written through
// its handle, and ScratchName is empty until then.
class TQvFileReplacement {
 public:
  explicit TQvFileReplacement(const std::string& FileName, bool Nameless = false);
  ~TQvFileReplacement();
  TQvFileReplacement(const TQvFileReplacement&) = delete;
  TQvFileReplacement& operator=(const TQvFileReplacement&) = delete;
  // The scratch file's name (with FileName's extension), for writers that open their output by name.
  const std::string& ScratchName() const;
  // The scratch file's open handle, read and write.
  int ScratchHandle() const;
  // Runs Write on the scratch file's name; a failure is told in words about FileName, with the system's
  // reason for a write that stopped.
  void Finish(const std::function<bool(const std::string&)>& Write);
  void Commit();

 private:
  struct TState;
  std::unique_ptr<TState> F;
};
