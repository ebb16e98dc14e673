// Saving what the view shows: the layers merged (band by band as a writer takes rows, or whole), the
// background applied where the format cannot carry the alpha channel, and each file written to a scratch
// file first so that a failed save leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/reflection.h"
#include "imaging/codecs/psd.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/io/file_formats.h"
#include "imaging/foundation/utils.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/merged_rows.h"
#include "imaging/view/view.h"
#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/lists.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"

namespace {

// With the alpha channel removed the layers were already blended onto the background when built; the
// view shows them without alpha, and so must the file: merging with their alpha would fade them twice.
// Their alpha channels are set aside for the merge (no copies of the layers) and put back afterwards.
class TAlphaAside {
 public:
  TAlphaAside(TQuillotView* View, bool Active) {
    if (!Active) return;
    for (int32_t i = 0; i < View->LayerCount(); ++i) {
      TQxBitmap* B = View->GetLayer(i)->Bitmap;
      if (B->HasAlphaChannel()) FAside.emplace_back(B, B->SetAlphaChannel(nullptr));
    }
  }
  // A destructor must not throw: a layer resized meanwhile gets its channel fitted, not an exception.
  ~TAlphaAside() {
    for (auto& [B, A] : FAside) B->RestoreAlphaChannel(std::move(A));
  }
  TAlphaAside(const TAlphaAside&) = delete;
  TAlphaAside& operator=(const TAlphaAside&) = delete;

 private:
  std::vector<std::pair<TQxBitmap*, std::unique_ptr<TQxBitmap>>> FAside;
};

// A layer over a bitmap it does not own, placed at the origin at the bitmap's own size.
std::unique_ptr<TQxLayer> WrapBitmap(TQxBitmap* B) {
  auto L = std::make_unique<TQxLayer>(nullptr, B, true);
  L->OwnsBitmap = false;
  return L;
}

// The view's layers merged in index order into layer 0 of a new view, which writes the files. Layer 0
// and the accumulated result are read where they are, never copied.
std::unique_ptr<TQuillotView> MergeForSave(TQuillotView* View, bool RemoveAlpha) {
  auto Temp = std::make_unique<TQuillotView>(nullptr);
  TQxBitmap* Dest = Temp->GetLayer(0)->Bitmap;
  const int32_t Count = View->LayerCount();
  if (Count < 2) {
    Dest->AssignFrom(View->GetLayer(0)->Bitmap);
    if (RemoveAlpha) Dest->RemoveAlphaChannel(false);
    return Temp;
  }
  TAlphaAside Aside(View, RemoveAlpha);
  TQxBitmap Spare;
  TQxBitmap* Acc = View->GetLayer(0)->Bitmap;
  for (int32_t i = 1; i < Count; ++i) {
    // The last merge lands in the temporary view; earlier ones alternate between it and a spare.
    TQxBitmap* Out = ((Count - 1 - i) % 2 == 0) ? Dest : &Spare;
    auto Base = WrapBitmap(Acc);
    QxMergeLayers(Base.get(), View->GetLayer(i), nullptr, Out, TResampleFilter::rfNone, 0, false);
    Acc = Out;
  }
  return Temp;
}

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
    File = Folder + "/new" + Ext;
    Fd.Fd = ::open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd.Fd < 0) {
      const int Err = errno;
      File.clear();
      errno = Err;
      return false;
    }
    Copy = Folder + "/earlier" + Ext;
    return true;
  }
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

// What a name that exists but is no file is, for the message that refuses it.
std::string NotAFile(mode_t Mode) {
  if (S_ISDIR(Mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(Mode)) return SaveErrorTexts.IsAPipe;
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) return SaveErrorTexts.IsADevice;
  return SaveErrorTexts.NotARegularFile;
}

// Writes through Write into a scratch file and puts it in place only when the writer succeeded, so a save
// that fails midway leaves the old file as it was; a file nobody may write, or a name that is no file (a
// folder, a device, a pipe), is refused before any work. The scratch file lies beside the file and
// replaces it, taking over its mode and, where allowed, its owner. Where the folder takes no new files, or
// the file has further names (hard links, which a replacement would leave with the old picture), the
// finished output is written into the file itself; the scratch file then lies in the temporary folder
// unless the file's own folder takes it.
void WriteReplacing(const std::string& FileName, const std::function<bool(const std::string&)>& Write) {
  const std::string Prefix = SaveErrorText(SaveErrorTexts.CannotSave, FileName) + ": ";
  const std::string& Swapped = SaveErrorTexts.ScratchReplaced;
  const std::string Target = FollowLinks(FileName);
  struct stat Old {};
  const bool Exists = ::stat(Target.c_str(), &Old) == 0;
  if (Exists && !S_ISREG(Old.st_mode)) throw Exception(Prefix + NotAFile(Old.st_mode));
  if (Exists) {
    if (const int Err = RefusesWriting(Target, Old)) throw Exception(Prefix + std::strerror(Err));
  }
  std::string Dir = ExtractFileDir(Target);
  if (Dir.empty()) Dir = ".";
  const bool FolderOpen = QvFolderTakesNewFiles(Dir);
  const bool InPlace = Exists && (!FolderOpen || Old.st_nlink > 1);
  const std::string ScratchDir = InPlace && !FolderOpen ? TempFolder() : Dir;
  TScratch S;
  if (!S.Make(ScratchDir, Target, ExtractFileExt(FileName))) {
    const int Err = errno;
    if (ScratchDir != Dir)
      throw Exception(Prefix + SaveErrorText(SaveErrorTexts.NoScratchFile, ScratchDir) + " (" + std::strerror(Err) + ")");
    throw Exception(CannotSave(FileName, Dir, "", std::strerror(Err)));
  }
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
    throw Exception(CannotSave(FileName, ScratchDir, S.File, Why));
  }
  if (!Done) {
    const int Err = WhyWritingStopped(S.Fd.Fd);
    throw Exception(CannotSave(FileName, ScratchDir, "", Err ? std::strerror(Err) : ""));
  }
  if (!S.StillOurs()) throw Exception(Prefix + Swapped);
  if (InPlace) {
    RewriteInPlace(FileName, Target, S);
    return;
  }
  // The scratch file was made private; the file takes the permissions it had, or a new file's. Set through
  // the descriptor, on the file we created whatever its name now leads to.
  const int Fd = S.Fd.Fd;
  (void)!::fchmod(Fd, Exists ? Old.st_mode & 07777 : NewFileMode());
  if (Exists) {
    // Another owner takes privileges; the group alone may be kept by its members.
    if (::fchown(Fd, Old.st_uid, Old.st_gid) != 0) (void)!::fchown(Fd, uid_t(-1), Old.st_gid);
    // The set-id bits fall when the owner changes; put them back now that it is settled.
    (void)!::fchmod(Fd, Old.st_mode & 07777);
  }
  // The content is on the disk before the file's name is given to it, and the folder's entries after: a
  // crash then leaves under that name the old file or the whole new one, never a partial or empty one.
  if (::fsync(Fd) != 0) {
    const int Err = errno;
    throw Exception(CannotSave(FileName, Dir, "", std::strerror(Err)));
  }
  if (!S.StillOurs()) throw Exception(Prefix + Swapped);
  if (::rename(S.File.c_str(), Target.c_str()) != 0) {
    const int Err = errno;
    throw Exception(CannotSave(FileName, Dir, "", std::strerror(Err)));
  }
  S.File.clear();
  (void)SyncFolder(Dir);
}

bool SaveThroughIO(TQuillotIO* IO, const std::string& FileName) {
  IO->Aborting = false;
  IO->SaveToFile(FileName);
  // A name no writer takes writes nothing; that is a failure the user must hear of.
  return !IO->Aborting;
}

// A PSD file of the given layers with Merged as its composite. The writer converts layers in place and
// gives each an alpha channel, so a layer it would change is handed over as a copy.
bool WritePsdOfLayers(const std::vector<TQxLayer*>& Source, TQxBitmap* Merged, TIOParamsVals& Params,
                      const std::string& FileName) {
  std::vector<std::unique_ptr<TQxLayer>> Copies;
  TList Layers;
  for (TQxLayer* L : Source) {
    if (L->Bitmap->PixelFormat() == TQxPixelFormat::qx24RGB && L->Bitmap->HasAlphaChannel()) {
      Layers.Add(L);
      continue;
    }
    auto C = std::make_unique<TQxLayer>(nullptr, nullptr, false);
    C->CopyPropertiesFrom(L);
    C->Bitmap->AssignFrom(L->Bitmap);
    Layers.Add(C.get());
    Copies.push_back(std::move(C));
  }
  std::atomic<bool> Abort{false};
  TQxProgressInfo Progress;
  Progress.AbortFlag = &Abort;
  {
    TFileStream Stream(FileName, fmCreate);
    WritePsdStream(&Stream, Params, Progress, Merged, &Layers);
  }
  return !Abort.load();
}

// With the alpha channel kept: the view's layers, and the merged picture as the composite.
bool SaveLayeredPsd(TQuillotView* View, TQxBitmap* Merged, TIOParamsVals& Params, const std::string& FileName) {
  std::vector<TQxLayer*> Layers;
  for (int32_t i = 0; i < View->LayerCount(); ++i) Layers.push_back(View->GetLayer(i));
  return WritePsdOfLayers(Layers, Merged, Params, FileName);
}

// With the alpha channel removed the picture is one flat layer: the merged picture, blended onto the
// background, is both the file's one layer and its composite. Picture may hand out its rows made on
// request (a band of the merge), so the layer takes a copy of them row by row.
bool SaveFlatPsd(TQxBitmap* Picture, TIOParamsVals& Params, const std::string& FileName) {
  TQxLayer Flat(nullptr, nullptr, false);
  TQxBitmap* B = Flat.Bitmap;
  if (!B->Allocate(Picture->Width(), Picture->Height(), Picture->PixelFormat())) return false;
  Picture->CopyPaletteTo(B);
  const size_t Bytes = (size_t(Picture->Width()) * size_t(Picture->BitCount()) + 7) / 8;
  for (int32_t y = 0; y < Picture->Height(); ++y) std::memcpy(B->Scanline(y), Picture->Scanline(y), Bytes);
  // Every pixel of a flattened picture is opaque; the writer needs the channel to store the layer's.
  B->GetAlphaChannel()->Fill(255);
  return WritePsdOfLayers({&Flat}, Picture, Params, FileName);
}

}  // namespace

namespace {

// Formats whose writers read the merged picture through its rows, in whatever order and as often as they
// need, and change nothing in it: they are written from the layers merged a band of rows at a time, with
// no merged copy held whole. GIF and ICO set a transparent colour in the picture's alpha channel first.
bool WrittenFromBands(int32_t Fmt) {
  switch (Fmt) {
    case 1: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 16:
      return true;
    default:
      return false;
  }
}

bool KeepsAlphaIn(int32_t Fmt, const TReflectionSettings& S) {
  return !S.RemoveAlpha && (Fmt == 1 || Fmt == 7 || Fmt == 16);
}
bool TransparentIn(int32_t Fmt) { return Fmt == 2 || Fmt == 6; }

}  // namespace

bool (*QvFolderTakesNewFiles)(const std::string& Folder) = [](const std::string& Folder) {
  return ::access(Folder.c_str(), W_OK) == 0;
};

int (*QvReserveFileSpace)(int Fd, int64_t Length) = [](int Fd, int64_t Length) {
  while (::fallocate(Fd, FALLOC_FL_KEEP_SIZE, 0, off_t(Length)) != 0)
    if (errno != EINTR) return errno;
  return 0;
};

ssize_t (*QvWriteFile)(int Fd, const void* Data, size_t Size) = ::write;

void SaveReflection(TQuillotView* View, const std::string& FileName, const TReflectionSettings& S,
                    const TSaveProgress& Progress) {
  SaveReflections(View, {FileName}, S, Progress);
}

void SaveReflections(TQuillotView* View, const std::vector<std::string>& FileNames, const TReflectionSettings& S,
                     const TSaveProgress& Progress) {
  if (FileNames.empty()) return;
  // A name no writer takes is refused before any work, with the reason in words.
  for (const std::string& Name : FileNames) {
    const std::string Ext = QxLowerFileExtW(Name, false);
    const TQxFileFormatInfo* Info = Ext.empty() ? nullptr : QxFileFormatByExtension(Ext);
    if (!Info || !Info->WriteRoutine)
      throw Exception(SaveErrorText(SaveErrorTexts.CannotSave, Name) + ": " +
                      (Ext.empty() ? SaveErrorTexts.NoExtension
                                   : SaveErrorText(SaveErrorTexts.UnknownType, "." + Ext)));
  }
  bool Bands = View->LayerCount() == 2;
  for (const std::string& Name : FileNames) Bands = Bands && WrittenFromBands(SaveFilterIndexOf(Name));
  if (!Bands) {
    SaveReflectionsFromWholeMerge(View, FileNames, S, Progress);
    return;
  }
  // The merge is made again for each file, a band at a time as the writer asks for rows; first for the
  // files that keep the alpha channel, then blended onto the background for the rest.
  TAlphaAside Aside(View, S.RemoveAlpha);
  auto Base = WrapBitmap(View->GetLayer(0)->Bitmap);
  TQxMergedRows Merged(Base.get(), View->GetLayer(1), TResampleFilter::rfNone, 0);
  TQuillotIO IO(&Merged);
  IO.Params->AssignParams(*View->GetIO()->Params);
  if (Progress) IO.OnProgress = [&Progress](TObject*, int32_t Per) { Progress(Per); };
  for (const std::string& Name : FileNames) {
    const int32_t Fmt = SaveFilterIndexOf(Name);
    if (!KeepsAlphaIn(Fmt, S)) continue;
    WriteReplacing(Name, [&](const std::string& To) {
      return Fmt == 16 ? SaveLayeredPsd(View, &Merged, *IO.Params, To) : SaveThroughIO(&IO, To);
    });
  }
  for (const std::string& Name : FileNames) {
    if (KeepsAlphaIn(SaveFilterIndexOf(Name), S)) continue;
    Merged.FlattenOnto(S.Background);
    const bool Psd = SaveFilterIndexOf(Name) == 16;
    WriteReplacing(Name, [&](const std::string& To) {
      return Psd ? SaveFlatPsd(&Merged, *IO.Params, To) : SaveThroughIO(&IO, To);
    });
  }
}

void SaveReflectionsFromWholeMerge(TQuillotView* View, const std::vector<std::string>& FileNames,
                                   const TReflectionSettings& S, const TSaveProgress& Progress) {
  if (FileNames.empty()) return;
  auto Temp = MergeForSave(View, S.RemoveAlpha);
  Temp->SetCurrentLayer(0);
  Temp->SetBackground(S.Background);
  TQxBitmap* Merged = Temp->GetLayer(0)->Bitmap;
  TQuillotIO* IO = Temp->GetIO();
  IO->Params->AssignParams(*View->GetIO()->Params);
  if (Progress) IO->OnProgress = [&Progress](TObject*, int32_t Per) { Progress(Per); };

  // One merge serves every file: first the files that keep the alpha channel, then the picture is
  // blended onto the background once for the rest, and last GIF and ICO, whose transparent colour
  // changes the picture's alpha channel.
  for (const std::string& Name : FileNames) {
    const int32_t Fmt = SaveFilterIndexOf(Name);
    if (!KeepsAlphaIn(Fmt, S)) continue;
    WriteReplacing(Name, [&](const std::string& To) {
      return Fmt == 16 ? SaveLayeredPsd(View, Merged, *IO->Params, To) : SaveThroughIO(IO, To);
    });
  }
  bool Flattened = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& Name : FileNames) {
      const int32_t Fmt = SaveFilterIndexOf(Name);
      if (KeepsAlphaIn(Fmt, S) || TransparentIn(Fmt) != (pass == 1)) continue;
      if (!Flattened) {
        Temp->RemoveAlphaChannel(true);
        Flattened = true;
      }
      if (TransparentIn(Fmt)) {
        const TQxRGB Bg = QxTColorToRGB(S.Background);
        Temp->GetProc()->SetTransparentColors(Bg, Bg, 0);
      }
      WriteReplacing(Name, [&](const std::string& To) {
        return Fmt == 16 ? SaveFlatPsd(Merged, *IO->Params, To) : SaveThroughIO(IO, To);
      });
    }
  }
}

std::unique_ptr<TQuillotView> PictureAsSaved(TQuillotView* View, const std::string& FileName,
                                             const TReflectionSettings& S) {
  const int32_t Fmt = SaveFilterIndexOf(FileName);
  auto Temp = MergeForSave(View, S.RemoveAlpha);
  Temp->SetCurrentLayer(0);
  Temp->SetBackground(S.Background);
  if (KeepsAlphaIn(Fmt, S)) return Temp;
  Temp->RemoveAlphaChannel(true);
  if (TransparentIn(Fmt)) {
    const TQxRGB Bg = QxTColorToRGB(S.Background);
    Temp->GetProc()->SetTransparentColors(Bg, Bg, 0);
  }
  return Temp;
}
