/*
 * Provides a counting sink stream, a read-ahead reader over another stream, a file stream that
 * opens or creates by mode, and small helpers for checked writes, bounded copies and
 * length-prefixed strings. TQxBufferedReadStream keeps its own absolute position and one buffer,
 * and moves the source to that position before every source read, so the source's own position is
 * not relied on between calls. QxReadAnsiString reads back the layout QxWriteAnsiString writes,
 * and checks the stored length against what the stream still holds.
 */
#include "imaging/foundation/qx_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/strings.h"

// ---- TNulStream ----

int64_t TNulStream::ReadBytes(void*, int64_t Count) {
  // Reads put nothing into Buffer; like a write they only advance the position and grow the size,
  // so any positive Count is reported as fully read.
  if (Count <= 0) return 0;
  FPosition += Count;
  if (FPosition > FSize) FSize = FPosition;
  return Count;
}

int64_t TNulStream::WriteBytes(const void*, int64_t Count) {
  if (Count <= 0) return 0;
  FPosition += Count;
  if (FPosition > FSize) FSize = FPosition;
  return Count;
}

int64_t TNulStream::SeekPosition(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case TSeekOrigin::soBeginning: FPosition = Offset; break;
    case TSeekOrigin::soCurrent: FPosition += Offset; break;
    case TSeekOrigin::soEnd: FPosition = FSize; break;
  }
  // A seek before 0 stops at 0; a seek past the end grows the size, so a gap skipped before
  // writing is counted. Example: size 10, position 8, soCurrent +5 gives position 13 and size 13.
  if (FPosition < 0) FPosition = 0;
  if (FPosition > FSize) FSize = FPosition;
  return FPosition;
}

void TNulStream::SetSize(int64_t NewSize) {
  FSize = NewSize < 0 ? 0 : NewSize;
  // Shrinking below the position pulls the position back to the new end.
  if (FPosition > FSize) FPosition = FSize;
}

// ---- TQxBufferedReadStream ----

TQxBufferedReadStream::TQxBufferedReadStream(TStream* Source, int32_t BufferSize, bool Relative) : FSource(Source) {
  // The source's current position becomes the starting position; with Relative it is also FBase,
  // from which outside positions and the size are measured.
  int64_t Pos = Source->Position();
  FBase = Relative ? Pos : 0;
  FSourceSize = Source->Size();
  FPosition = Pos;
  // SetBufferSize allocates the buffer and fills it, so construction already reads the source from
  // the starting position.
  SetBufferSize(BufferSize);
}

TQxBufferedReadStream::~TQxBufferedReadStream() = default;

void TQxBufferedReadStream::SetBufferSize(int32_t Size) {
  // A size below 1 is raised to 1; resizing drops what the old buffer held and refills it from
  // FPosition.
  if (Size < 1) Size = 1;
  FBuffer.reset(new uint8_t[static_cast<size_t>(Size)]);
  FBufferSize = Size;
  FillBuffer();
}

void TQxBufferedReadStream::FillBuffer() {
  FSource->SetPosition(FPosition);
  // Keep how much really arrived: bytes past it are not the source's.
  int64_t N = FSource->Read(FBuffer.get(), FBufferSize);
  // A failed or negative read counts as 0 bytes filled, which ReadBytes takes as the source
  // running dry.
  FFilled = N > 0 ? static_cast<int32_t>(N) : 0;
  // FFilledAt lets SeekPosition tell whether a target still lies among the buffered bytes.
  FFilledAt = FPosition;
  FIndex = 0;
}

int64_t TQxBufferedReadStream::ReadBytes(void* Buffer, int64_t Count) {
  FEndReached = false;
  // The request is cut to what the size taken at construction leaves, and FEndReached records the
  // cut. Example: size 100, position 95, Count 10 reads 5 and sets the flag.
  int64_t Left = FSourceSize - FPosition;
  if (Left < 0) Left = 0;
  if (Count > Left) {
    FEndReached = true;
    Count = Left;
  }
  if (Count <= 0) return 0;
  auto* Out = static_cast<uint8_t*>(Buffer);
  int64_t Done = 0;
  while (Done < Count) {
    if (FIndex >= FFilled && Count - Done >= FBufferSize) {
      // A block at least as large as the buffer goes straight to the caller: passing it through the
      // buffer would copy it a second time.
      FSource->SetPosition(FPosition);
      const int64_t N = FSource->Read(Out + Done, Count - Done);
      // The buffer is marked empty so the next small read refills from the new position instead of
      // reusing bytes from before the direct read.
      FIndex = FFilled = 0;
      if (N <= 0) {
        FEndReached = true;
        break;
      }
      FPosition += N;
      Done += N;
      continue;
    }
    if (FIndex >= FFilled) {
      FillBuffer();
      if (FFilled == 0) {
        // The source delivered less than its size promised.
        FEndReached = true;
        break;
      }
    }
    // At most what the buffer still holds is copied; the rest of a larger request is served by
    // further passes of the loop.
    int64_t N = std::min<int64_t>(Count - Done, FFilled - FIndex);
    std::memcpy(Out + Done, FBuffer.get() + FIndex, static_cast<size_t>(N));
    FIndex += static_cast<int32_t>(N);
    FPosition += N;
    Done += N;
  }
  return Done;
}

int64_t TQxBufferedReadStream::WriteBytes(const void*, int64_t) {
  throw Exception("TQxBufferedReadStream cannot write!");
}

void TQxBufferedReadStream::SetSize(int64_t) { throw Exception("TQxBufferedReadStream cannot write!"); }

int64_t TQxBufferedReadStream::SeekPosition(int64_t Offset, TSeekOrigin Origin) {
  FEndReached = false;
  int64_t Target;
  switch (Origin) {
    case TSeekOrigin::soBeginning: Target = FBase + Offset; break;
    case TSeekOrigin::soCurrent: Target = FPosition + Offset; break;
    case TSeekOrigin::soEnd: Target = FSourceSize - (Offset < 0 ? -Offset : Offset); break;
    default: Target = FPosition; break;
  }
  // Nothing lies before the logical start.
  if (Target < FBase) Target = FBase;
  // A target at or past the end is held at the end and sets FEndReached.
  if (Target >= FSourceSize) {
    Target = FSourceSize;
    FEndReached = true;
  }
  // A target outside what the buffer holds is filled by the next read, and the buffer is kept: a reader
  // that seeks away and back before reading (to a start it then resumes past) costs no read of the source.
  const int64_t NewIndex = Target - FFilledAt;
  FPosition = Target;
  // Setting FIndex to FFilled makes ReadBytes see an empty buffer and refill from the new
  // position.
  FIndex = NewIndex >= 0 && NewIndex < FFilled ? static_cast<int32_t>(NewIndex) : FFilled;
  // The returned position is relative to FBase, the same origin Size() uses.
  return FPosition - FBase;
}

// ---- TQxWideFileStream ----

int QxFileCreateW(const std::string& FileName) { return FileOpenMode(FileName, fmCreate); }

int QxFileOpenW(const std::string& FileName, uint16_t Mode) {
  // fmCreate is refused here, so creating goes only through QxFileCreateW.
  if (Mode == fmCreate) return -1;
  return FileOpenMode(FileName, Mode);
}

TQxWideFileStream::TQxWideFileStream(const std::string& FileName, uint16_t Mode)
    : THandleStream(Mode == fmCreate ? QxFileCreateW(FileName) : QxFileOpenW(FileName, Mode)) {
  if (FHandle < 0) {
    // errno is saved before ExpandFileName and the message formatting, whose own calls may change
    // it.
    int Err = errno;
    std::string Full = ExpandFileName(FileName);
    if (Mode == fmCreate) throw EFCreateError(Format(SFCreateError, Full.c_str(), SysErrorMessage(Err).c_str()));
    throw EFOpenError(Format(SFOpenError, Full.c_str(), SysErrorMessage(Err).c_str()));
  }
}

TQxWideFileStream::~TQxWideFileStream() {
  // The stream opened this handle, so it closes it.
  if (FHandle >= 0) ::close(FHandle);
}

// ---- stream routines ----

void QxWriteChecked(TStream* Stream, bool& Aborting, const void* Buffer, int64_t Count) {
  if (Stream->Write(Buffer, Count) < Count) Aborting = true;
}

void QxWriteChecked(TStream* Stream, std::atomic<bool>& Aborting, const void* Buffer, int64_t Count) {
  if (Stream->Write(Buffer, Count) < Count) Aborting = true;
}

void QxWriteChecked(TStream* Stream, std::atomic<bool>* Aborting, const void* Buffer, int64_t Count) {
  if (Stream->Write(Buffer, Count) < Count && Aborting) *Aborting = true;
}

// Streams whose size cannot be asked (the compression streams) answer -1 here.
static int64_t KnownSize(TStream* S) {
  // A stream that reports its size as unknown is not asked for it, and a Size call that raises
  // Exception also counts as unknown.
  if (!S->SizeKnown()) return -1;
  try {
    return S->Size();
  } catch (const Exception&) {
    return -1;
  }
}

int64_t QxCopyStream(TStream* Dest, TStream* Source, int64_t Count) {
  // Count 0 rewinds Source and takes its whole size.
  if (Count == 0) {
    Source->SetPosition(0);
    Count = Source->Size();
  }
  int64_t Size = KnownSize(Source);
  if (Size >= 0) {
    // With a known size, Count is cut to the bytes after the current position and never below 0.
    // Example: size 100, position 90, Count 50 copies 10.
    int64_t Left = Size - Source->Position();
    Count = std::max<int64_t>(0, std::min(Count, Left));
  }
  if (Count <= 0) return 0;
  const int64_t MaxBuf = 0x2FFFF;
  // The buffer holds at most MaxBuf bytes, so larger copies run in chunks, each moved whole by
  // ReadBuffer and WriteBuffer.
  std::vector<uint8_t> Buf(static_cast<size_t>(std::min(Count, MaxBuf)));
  int64_t Left = Count;
  while (Left > 0) {
    int64_t N = std::min<int64_t>(Left, static_cast<int64_t>(Buf.size()));
    Source->ReadBuffer(Buf.data(), N);
    Dest->WriteBuffer(Buf.data(), N);
    Left -= N;
  }
  return Count;
}

void QxWriteAnsiString(TStream* Stream, const std::string& Text) {
  int32_t Len = static_cast<int32_t>(Text.size());
  // The length goes out least significant byte first, whatever the machine's byte order.
  uint8_t L[4] = {uint8_t(Len), uint8_t(Len >> 8), uint8_t(Len >> 16), uint8_t(Len >> 24)};
  Stream->WriteBuffer(L, 4);
  if (Len > 0) Stream->WriteBuffer(Text.data(), Len);
}

bool QxReadAnsiString(TStream* Stream, std::string& Text) {
  Text.clear();
  uint8_t L[4];
  if (Stream->Read(L, 4) != 4) return false;
  // Bytes 05 00 00 00 give length 5; a last byte of 0x80 or more makes the length negative.
  int32_t Len = static_cast<int32_t>(uint32_t(L[0]) | (uint32_t(L[1]) << 8) | (uint32_t(L[2]) << 16) |
                                     (uint32_t(L[3]) << 24));
  if (Len == 0) return true;
  if (Len < 0) return false;
  // A length beyond what the stream still holds is damage; never allocate for it.
  int64_t Size = KnownSize(Stream);
  if (Size >= 0 && Len > Size - Stream->Position()) return false;
  Text.resize(static_cast<size_t>(Len));
  int64_t Got = Stream->Read(Text.data(), Len);
  if (Got < Len) {
    Text.resize(static_cast<size_t>(Got > 0 ? Got : 0));
    return false;
  }
  return true;
}

void QxWriteLine(TStream* Stream, const std::string& Text) {
  if (!Text.empty()) Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  Stream->WriteBuffer("\r\n", 2);
}
