/*
 * Streams that move bytes through one interface. TStream builds whole-buffer reads and writes,
 * sizing and copying on the virtual Read, Write and Seek of its subclasses. THandleStream does
 * these on a POSIX file descriptor, which TFileStream opens by name and closes. The memory streams
 * keep their bytes in one heap block, and a save to a file goes through WriteWholeFile, so a write
 * that fails leaves the old content.
 */
#include "platform/base/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/replace_file.h"
#include "platform/base/strings.h"

// A short read, the end of the data included, raises EReadError; a Count of zero or less asks for
// nothing.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError(SWriteError);
}

// Finds the size by seeking to the end, then returns to the position it started from.
int64_t TStream::Size() {
  int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t Result = Seek(0, TSeekOrigin::soEnd);
  Seek(Pos, TSeekOrigin::soBeginning);
  return Result;
}

void TStream::SetSize(int64_t) {}

// A Count of 0 copies all of Source from its start; any other Count copies from Source's current
// position. Chunks are at most 0xF000 bytes: 100000 bytes go as 61440 and then 38560. A short read
// or write raises, and the result is the Count asked for.
int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  const int64_t MaxBufSize = 0xF000;
  int64_t Result = Count;
  // At least one byte, so the buffer is never empty even when Count is not positive.
  std::vector<uint8_t> Buffer(static_cast<size_t>(Count > MaxBufSize ? MaxBufSize : (Count > 0 ? Count : 1)));
  while (Count > 0) {
    int64_t N = Count > MaxBufSize ? MaxBufSize : Count;
    Source->ReadBuffer(Buffer.data(), N);
    WriteBuffer(Buffer.data(), N);
    Count -= N;
  }
  return Result;
}

// ---- THandleStream ----

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
  // Loops until Count bytes, end of file or an error other than EINTR, and returns what it got, so
  // a short count stands for both the end and a failure.
  if (Count <= 0 || FHandle < 0) return 0;
  int64_t Done = 0;
  auto* P = static_cast<uint8_t*>(Buffer);
  while (Done < Count) {
    ssize_t N = ::read(FHandle, P + Done, static_cast<size_t>(Count - Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (N == 0) break;
    Done += N;
  }
  return Done;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FHandle < 0) return 0;
  int64_t Done = 0;
  auto* P = static_cast<const uint8_t*>(Buffer);
  while (Done < Count) {
    ssize_t N = ::write(FHandle, P + Done, static_cast<size_t>(Count - Done));
    if (N < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (N == 0) break;
    Done += N;
  }
  return Done;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int Whence = Origin == TSeekOrigin::soBeginning ? SEEK_SET : (Origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END);
  off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  return R < 0 ? -1 : static_cast<int64_t>(R);
}

// A position past the new end is moved to that end; a failed truncate raises EStreamError.
void THandleStream::SetSize(int64_t NewSize) {
  int64_t Pos = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) throw EStreamError(SWriteError);
  if (Pos > NewSize) Seek(NewSize, TSeekOrigin::soBeginning);
}

// ---- TFileStream ----

int FileOpenMode(const std::string& FileName, uint16_t Mode) {
  // fmCreate creates or truncates, with mode 0666 before the umask. Otherwise the low two bits
  // choose read, write or both, and 3 is refused; the share bits are only checked to be 0 to 4.
  if (Mode == fmCreate) return ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  unsigned Access = Mode & 3;
  unsigned Share = (Mode & 0xF0) >> 4;
  if (Access == 3 || Share > 4) {
    errno = EINVAL;
    return -1;
  }
  static const int Flags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  int Fd = ::open(FileName.c_str(), Flags[Access] | O_CLOEXEC);
  if (Fd >= 0) {
    // A directory opens read-only on POSIX; it is no file.
    struct stat St;
    if (::fstat(Fd, &St) == 0 && S_ISDIR(St.st_mode)) {
      ::close(Fd);
      errno = EISDIR;
      return -1;
    }
  }
  return Fd;
}

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : THandleStream(FileOpenMode(FileName, Mode)), FFileName(FileName) {
  if (FHandle < 0) {
    // errno is saved before Format and ExpandFileName can change it.
    int Err = errno;
    if (Mode == fmCreate) throw EFCreateError(Format(SFCreateError, ExpandFileName(FileName).c_str(), SysErrorMessage(Err).c_str()));
    throw EFOpenError(Format(SFOpenError, ExpandFileName(FileName).c_str(), SysErrorMessage(Err).c_str()));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- memory streams ----

void TCustomMemoryStream::SetPointer(void* Ptr, int64_t Size) {
  FMemory = Ptr;
  FSize = Size;
}

int64_t TCustomMemoryStream::Read(void* Buffer, int64_t Count) {
  // A position at or past the end reads nothing; otherwise it copies the smaller of the bytes left
  // and Count.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t N = FSize - FPosition;
  if (N > Count) N = Count;
  std::memcpy(Buffer, static_cast<uint8_t*>(FMemory) + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TCustomMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: FPosition = Offset; break;
    case TSeekOrigin::soCurrent: FPosition += Offset; break;
    case TSeekOrigin::soEnd: FPosition = FSize + Offset; break;
  }
  // Only a negative position is clamped to 0; one past the end stays, and Write zero-fills the
  // gap.
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream) {
  if (FSize > 0) Stream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName) {
  // A negative size is saved as an empty file.
  WriteWholeFile(FileName, FMemory, static_cast<size_t>(FSize > 0 ? FSize : 0));
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::SetCapacity(int64_t NewCapacity) {
  if (NewCapacity == FCapacity) return;
  if (NewCapacity <= 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    return;
  }
  // If realloc fails, the old block and capacity stay as they were before EOutOfMemory is raised.
  void* P = std::realloc(FMemory, static_cast<size_t>(NewCapacity));
  if (!P) throw EOutOfMemory("Out of memory");
  FMemory = P;
  FCapacity = NewCapacity;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  int64_t OldPos = FPosition;
  if (NewSize > FCapacity) {
    // Round up to 8 KB so that growing writes do not reallocate every time.
    int64_t Cap = (NewSize + 0x1FFF) & ~int64_t(0x1FFF);
    SetCapacity(Cap);
  }
  // Grown bytes read as zeros, never as stale memory.
  if (NewSize > FSize) std::memset(static_cast<uint8_t*>(FMemory) + FSize, 0, static_cast<size_t>(NewSize - FSize));
  FSize = NewSize;
  // The capacity is kept when the size shrinks.
  if (OldPos > NewSize) FPosition = NewSize;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || FPosition < 0) return 0;
  int64_t End = FPosition + Count;
  if (End > FSize) {
    if (End > FCapacity) {
      // Grows by at least a quarter before rounding: a capacity of 8192 and an end of 9000 give
      // 10240, then 16384.
      int64_t Cap = FCapacity + FCapacity / 4;
      if (Cap < End) Cap = End;
      Cap = (Cap + 0x1FFF) & ~int64_t(0x1FFF);
      SetCapacity(Cap);
    }
    // A position seeked past the end leaves a gap that reads as zeros.
    if (FPosition > FSize) std::memset(static_cast<uint8_t*>(FMemory) + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = End;
  }
  std::memcpy(static_cast<uint8_t*>(FMemory) + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition = End;
  return Count;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  // After a short read raises EReadError, the size stays set to the source's size.
  Stream->SetPosition(0);
  int64_t Count = Stream->Size();
  SetSize(Count);
  if (Count > 0) Stream->ReadBuffer(FMemory, Count);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  // The share bits only pass the range check; no lock is taken.
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&F);
}
