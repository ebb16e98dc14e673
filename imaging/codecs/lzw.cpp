/*
 * GIF and TIFF LZW coding, each format with its own decoder and encoder, and an entry layer that
 * the I/O unit reaches through untyped hooks. A GIF image's sub-blocks are gathered into one
 * buffer, and TGifDecoder reads its codes low bit first into TGifPixelSink, which places the bytes
 * in rows, interlaced or not. The two encoders share TLzwDictionary for the greedy search of
 * (prefix, byte) pairs; the GIF one writes codes low bit first in length-prefixed packets, the
 * TIFF one writes them high bit first. The TIFF decoder and encoder keep their state between calls
 * in a caller-held void pointer, created on the first call and freed by a call with null Data.
 */
#include "imaging/codecs/lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/io_init.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"

namespace {

// Widest code of both formats, and also the shift that packs a byte above a prefix code in a
// dictionary key: prefixes stay below 4096, so distinct pairs give distinct keys.
constexpr int32_t kMaxBits = 12;
constexpr int32_t kGifTableSize = 4096;
// Probe table size. 5003 is prime, so stepping by any displacement from 1 to 5003 visits every
// slot, and fewer than 4096 entries always leave an empty one.
constexpr int32_t kHashSize = 5003;
// Data bytes per GIF packet, so the one-byte length in front of each packet fits.
constexpr int32_t kPacketSize = 254;

// ================================================================== GIF decoder

// Where decoded bytes land: row by row, or in the four interlace passes; bytes past the last row are dropped.
// Each row's storage is asked of the target when its first byte arrives and handed back when it is full.
class TGifPixelSink {
 public:
  // A non-positive width or height makes height_ 0, so Put drops every byte and never asks the
  // target for a row.
  TGifPixelSink(TQxGifRowTarget& Target, int32_t Width, int32_t Height, bool Interlaced)
      : target_(Target), width_(Width), height_(Width > 0 && Height > 0 ? Height : 0), interlaced_(Interlaced) {}

  void Put(uint8_t Value) {
    if (row_ >= height_) return;
    if (col_ == 0) cur_ = target_.Row(row_);
    cur_[col_] = Value;
    if (++col_ < width_) return;
    col_ = 0;
    target_.RowDone(row_, width_);
    if (!interlaced_) {
      ++row_;
      return;
    }
    // Interlaced rows go in four passes. For Height 10: rows 0 and 8, then 4, then 2 and 6, then
    // 1, 3, 5, 7, 9. The loop below skips any pass whose start row is past the picture, and after
    // pass 3 row_ stays at or past height_, so any later bytes are dropped.
    row_ += step_;
    while (row_ >= height_ && pass_ < 3) {
      ++pass_;
      static constexpr int32_t kStart[4] = {0, 4, 2, 1};
      static constexpr int32_t kStep[4] = {8, 8, 4, 2};
      row_ = kStart[pass_];
      step_ = kStep[pass_];
    }
  }

  // Hands back the row the data ended in, as far as it reached.
  void Finish() {
    // A row cut short is reported with the number of bytes it got.
    if (row_ < height_ && col_ > 0) target_.RowDone(row_, col_);
    col_ = 0;
  }

 private:
  TQxGifRowTarget& target_;
  uint8_t* cur_ = nullptr;
  int32_t width_, height_;
  bool interlaced_;
  int32_t row_ = 0, col_ = 0, pass_ = 0, step_ = 8;
};

// Decodes the gathered GIF data. Run resets its read position, stack and table on entry, so it can
// run once to check the codes and again to emit them.
class TGifDecoder {
 public:
  TGifDecoder(const std::vector<uint8_t>& Data, int32_t MinCodeSize, TGifPixelSink& Sink)
      : data_(Data), totalBits_(static_cast<int64_t>(Data.size()) * 8), m_(MinCodeSize), sink_(Sink) {}

  // True on success; false when the caller must restore the stream position. Without Emit only the codes
  // are checked: nothing reaches the sink.
  bool Run(bool Emit = true) {
    emit_ = Emit;
    bitPos_ = 0;
    sp_ = 0;
    // For a minimum code size of 8: Clear is 256, EOI 257, the first free entry 258, and codes
    // start 9 bits wide.
    clear_ = 1 << m_;
    eoi_ = clear_ + 1;
    Reset();
    int32_t code = 0;
    bool fresh = true;  // the cleared state: the next code starts a new string without a table entry
    // Data with no whole code decodes to nothing and still succeeds.
    if (!ReadCode(code)) return true;
    for (;;) {
      if (code == eoi_) return true;
      if (code == clear_) {
        Reset();
        do {
          if (!ReadCode(code)) return true;
        } while (code == clear_);
        // EOI straight after Clear succeeds only when less than a whole byte of data follows it.
        if (code == eoi_) return !DataRemains();
        fresh = true;
      }
      if (fresh) {
        // A first code beyond the table is read as byte 0 instead of failing.
        if (code >= next_) code = 0;
        first_ = static_cast<uint8_t>(code);
        if (emit_) sink_.Put(first_);
        prev_ = code;
        fresh = false;
      } else if (code < next_) {
        Unwind(code);
        AddEntry(prev_, first_);
        Flush();
        prev_ = code;
      } else if (code == next_) {
        AddEntry(prev_, first_);  // first_ still holds the first byte of the previous string
        Unwind(code);
        Flush();
        prev_ = code;
      } else {
        return false;
      }
      // Stops once fewer bits remain than the current code width.
      if (Exhausted()) return true;
      // A full table without a Clear code goes on with the table as it stands ("deferred clear").
      if (!ReadCode(code)) return true;
    }
  }

 private:
  void Reset() {
    // limit_ is the entry count at which the code width grows.
    width_ = m_ + 1;
    limit_ = 1 << width_;
    next_ = clear_ + 2;
    full_ = false;
  }

  bool Exhausted() const { return totalBits_ - bitPos_ < width_; }
  // A whole unread byte after the current code; fewer bits are padding.
  bool DataRemains() const { return totalBits_ - bitPos_ >= 8; }

  // Gathers three bytes little-endian from the code's first byte, taking bytes past the end as
  // zero. A 12-bit code at bit offset 7 spans 19 bits, so three bytes always cover it. For bitPos_
  // 13 and width 9, the bytes start at 1 and the shift is 5.
  bool ReadCode(int32_t& Code) {
    if (Exhausted()) return false;
    const int64_t byte = bitPos_ >> 3;
    uint32_t v = 0;
    const int64_t n = static_cast<int64_t>(data_.size());
    for (int i = 2; i >= 0; --i) v = (v << 8) | (byte + i < n ? data_[static_cast<size_t>(byte + i)] : 0u);
    Code = static_cast<int32_t>((v >> (bitPos_ & 7)) & ((1u << width_) - 1));
    bitPos_ += width_;
    return true;
  }

  // Pushes the string of Code, last byte first; first_ becomes its first byte.
  void Unwind(int32_t Code) {
    // In the checking pass no strings are built, so first_ is not updated there.
    if (!emit_) return;
    // Follows prefixes down to a literal code below clear_, and sp_ keeps the stack within its
    // size.
    while (Code > clear_ - 1 && sp_ < kGifTableSize) {
      stack_[sp_++] = suffix_[Code];
      Code = prefix_[Code];
    }
    first_ = static_cast<uint8_t>(Code);
    if (sp_ < kGifTableSize) stack_[sp_++] = first_;
  }

  void Flush() {
    while (sp_ > 0) sink_.Put(stack_[--sp_]);
  }

  // When next_ reaches limit_ the codes grow a bit; for example, entry 511 makes next_ 512 and the
  // width 10. At 12 bits the table is marked full, and later entries are ignored until a Clear.
  void AddEntry(int32_t Prefix, uint8_t Suffix) {
    if (full_) return;
    prefix_[next_] = static_cast<int16_t>(Prefix);
    suffix_[next_] = Suffix;
    ++next_;
    if (next_ >= limit_) {
      if (width_ < kMaxBits) {
        ++width_;
        limit_ <<= 1;
      } else {
        full_ = true;
      }
    }
  }

  const std::vector<uint8_t>& data_;
  int64_t totalBits_;
  int64_t bitPos_ = 0;
  bool emit_ = true;
  int32_t m_;
  TGifPixelSink& sink_;
  int32_t clear_ = 0, eoi_ = 0, width_ = 0, limit_ = 0, next_ = 0;
  bool full_ = false;
  int32_t prev_ = 0;
  uint8_t first_ = 0;
  // Entry n's string is entry prefix_[n]'s string followed by suffix_[n]; codes below clear_ stand
  // for their own byte.
  int16_t prefix_[kGifTableSize] = {};
  uint8_t suffix_[kGifTableSize] = {};
  uint8_t stack_[kGifTableSize] = {};
  int32_t sp_ = 0;
};

// ================================================================== shared encoder core

// The open-addressing dictionary of (prefix, byte) pairs shared by both encoders.
class TLzwDictionary {
 public:
  TLzwDictionary() { Clear(); }
  // Only keys_ mark slots used, so codes_ needs no reset.
  void Clear() {
    std::fill(std::begin(keys_), std::end(keys_), -1);
  }
  // The slot that holds Key or the empty slot where it belongs.
  int32_t Find(int32_t Byte, int32_t Prefix, int32_t Key) const {
    // Byte shifted by 4, xor a 12-bit prefix, stays below 4096 and so inside the table. Probing
    // steps back by disp and wraps at 0.
    int32_t slot = (Byte << 4) ^ Prefix;
    const int32_t disp = slot == 0 ? 1 : kHashSize - slot;
    while (keys_[slot] != -1 && keys_[slot] != Key) {
      slot -= disp;
      if (slot < 0) slot += kHashSize;
    }
    return slot;
  }
  bool Has(int32_t Slot) const { return keys_[Slot] != -1; }
  uint16_t Code(int32_t Slot) const { return codes_[Slot]; }
  void Put(int32_t Slot, int32_t Key, int32_t Code) {
    keys_[Slot] = Key;
    codes_[Slot] = static_cast<uint16_t>(Code);
  }

 private:
  // Filled with -1 by the constructor's Clear before any lookup.
  int32_t keys_[kHashSize];
  uint16_t codes_[kHashSize] = {};
};

// ================================================================== GIF encoder

class TGifEncoder {
 public:
  // For MinCodeSize 8: Clear 256, EOI 257, first free code 258, width 9, and maxCode_ 511.
  TGifEncoder(TStream* Stream, int32_t MinCodeSize) : stream_(Stream), initWidth_(MinCodeSize + 1) {
    clear_ = 1 << MinCodeSize;
    eoi_ = clear_ + 1;
    free_ = clear_ + 2;
    width_ = initWidth_;
    maxCode_ = (1 << width_) - 1;
  }

  void Start() { Output(clear_); }

  // Greedy matching: the current string grows while (prefix, byte) is in the dictionary. Otherwise
  // the string's code is written, the byte starts a new string, and the pair gets the next free
  // code.
  void Add(int32_t C) {
    C &= clear_ - 1;  // an index beyond the code size would spill into the neighbouring codes
    if (prefix_ < 0) {
      prefix_ = C;
      return;
    }
    const int32_t key = (C << kMaxBits) + prefix_;
    const int32_t slot = dict_.Find(C, prefix_, key);
    if (dict_.Has(slot)) {
      prefix_ = dict_.Code(slot);
      return;
    }
    Output(prefix_);
    prefix_ = C;
    // Once 4096 codes are used, a Clear is written in place of a new entry and the dictionary
    // starts again from clear_ + 2.
    if (free_ < kGifTableSize) {
      dict_.Put(slot, key, free_++);
    } else {
      dict_.Clear();
      free_ = clear_ + 2;
      clearFlag_ = true;
      Output(clear_);
    }
  }

  void Finish() {
    if (prefix_ >= 0) Output(prefix_);
    Output(eoi_);
  }

 private:
  // Low bit first: each code goes above the bits still pending, and whole bytes leave from the
  // bottom. The width is checked after the write, so the code written when free_ reaches 512 is
  // still 9 bits, the one the decoder reads before it widens.
  void Output(int32_t Code) {
    acc_ |= static_cast<uint32_t>(Code) << bits_;
    bits_ += width_;
    while (bits_ >= 8) {
      Byte(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
    if (clearFlag_) {
      width_ = initWidth_;
      maxCode_ = (1 << width_) - 1;
      clearFlag_ = false;
    } else if (free_ > maxCode_) {
      ++width_;
      // At 12 bits maxCode_ becomes 4096, which free_ never exceeds, so the width stays at 12
      // until a Clear.
      maxCode_ = width_ == kMaxBits ? kGifTableSize : (1 << width_) - 1;
    }
    // EOI also sends the last partial byte and the open packet.
    if (Code == eoi_) {
      if (bits_ > 0) Byte(static_cast<uint8_t>(acc_));
      acc_ = 0;
      bits_ = 0;
      FlushPacket();
    }
  }

  void Byte(uint8_t B) {
    packet_[count_++] = B;
    if (count_ == kPacketSize) FlushPacket();
  }

  // Writes one length byte, then the packet's bytes.
  void FlushPacket() {
    if (count_ == 0) return;
    const uint8_t n = static_cast<uint8_t>(count_);
    stream_->WriteBuffer(&n, 1);
    stream_->WriteBuffer(packet_, count_);
    count_ = 0;
  }

  TStream* stream_;
  int32_t initWidth_, width_ = 0, maxCode_ = 0, clear_ = 0, eoi_ = 0, free_ = 0;
  bool clearFlag_ = false;
  int32_t prefix_ = -1;
  TLzwDictionary dict_;
  uint32_t acc_ = 0;
  int32_t bits_ = 0;
  uint8_t packet_[kPacketSize] = {};
  int32_t count_ = 0;
};

// ================================================================== TIFF decoder

constexpr int32_t kTiffClear = 256;
constexpr int32_t kTiffEoi = 257;
// 4096 codes plus one spare slot. Strings of up to kInline bytes stay inside their entry; longer
// ones get heap storage.
constexpr int32_t kTiffTableSize = 4097;
constexpr int32_t kInline = 32;

// Str points into this entry's own Inline or Heap, so entries must not be moved or copied.
struct TTiffEntry {
  const uint8_t* Str = nullptr;  // Inline or Heap
  int32_t Len = 0;
  uint8_t Inline[kInline] = {};
  std::unique_ptr<uint8_t[]> Heap;
};

// Decoder state kept between TiffLzwDecode calls. Out[0, Fill) holds decoded bytes, and its first
// HandedOut bytes were returned by the previous call.
struct TTiffDecodeState {
  std::vector<uint8_t> Out;
  int64_t Fill = 0;
  int64_t HandedOut = 0;
  const uint8_t* Data = nullptr;
  int64_t DataLen = 0;
  int64_t BitPos = 0;
  int32_t Width = 9;
  int32_t Prev = -1;
  int32_t Next = 258;
  bool Failed = false;
  int32_t FillOrder = 1;
  TTiffEntry Table[kTiffTableSize];

  // The 256 literal entries are set up once; ClearTable never touches them.
  TTiffDecodeState() {
    for (int32_t i = 0; i < 256; ++i) {
      Table[i].Inline[0] = static_cast<uint8_t>(i);
      Table[i].Str = Table[i].Inline;
      Table[i].Len = 1;
    }
  }

  void ClearTable() {
    for (int32_t i = 256; i < kTiffTableSize; ++i) {
      Table[i].Heap.reset();
      Table[i].Str = nullptr;
      Table[i].Len = 0;
    }
    Next = 258;
    Width = 9;
    Prev = -1;  // the old string's entry is gone; the next code starts afresh
  }

  // Swaps nibbles, then bit pairs, then single bits, so 0x01 becomes 0x80. This serves FillOrder
  // 2.
  static uint8_t Reverse(uint8_t B) {
    B = static_cast<uint8_t>((B & 0xF0) >> 4 | (B & 0x0F) << 4);
    B = static_cast<uint8_t>((B & 0xCC) >> 2 | (B & 0x33) << 2);
    return static_cast<uint8_t>((B & 0xAA) >> 1 | (B & 0x55) << 1);
  }

  // False at the end of the strip.
  bool ReadCode(int32_t& Code) {
    // No partial code is read at the end of the strip.
    if (BitPos + Width > DataLen * 8) return false;
    const int64_t byte = BitPos >> 3;
    uint32_t v = 0;
    // Gathers four bytes high byte first. The code is cut from the top: a left shift by the bit
    // offset, then a right shift by 32 - Width. For BitPos 9 and width 9, the bytes start at 1,
    // with a shift left by 1 and right by 23.
    for (int i = 0; i < 4; ++i) {
      uint8_t b = byte + i < DataLen ? Data[byte + i] : 0;
      if (FillOrder == 2) b = Reverse(b);
      v = (v << 8) | b;
    }
    Code = static_cast<int32_t>((v << (BitPos & 7)) >> (32 - Width));
    BitPos += Width;
    return true;
  }

  void Write(int32_t Code) {
    const TTiffEntry& e = Table[Code];
    const int64_t need = Fill + e.Len;
    // Keeps 1024 bytes spare so most strings need no regrowth.
    if (need >= static_cast<int64_t>(Out.size())) Out.resize(static_cast<size_t>(need + 1024));
    uint8_t* dst = Out.data() + Fill;
    if (e.Len <= 4) {
      for (int32_t i = 0; i < e.Len; ++i) dst[i] = e.Str[i];
    } else {
      std::memcpy(dst, e.Str, static_cast<size_t>(e.Len));
    }
    Fill = need;
  }

  // The string of Base followed by Last; false when the table would pass its last entry.
  bool AddEntry(int32_t Base, uint8_t Last) {
    // With Failed set, every later call returns nullptr.
    if (Next >= kTiffTableSize - 1) {
      Failed = true;
      return false;
    }
    const TTiffEntry& b = Table[Base];
    TTiffEntry& e = Table[Next];
    e.Len = b.Len + 1;
    uint8_t* dst;
    if (e.Len <= kInline) {
      e.Heap.reset();
      dst = e.Inline;
    } else {
      e.Heap.reset(new uint8_t[static_cast<size_t>(e.Len)]);
      dst = e.Heap.get();
    }
    std::memcpy(dst, b.Str, static_cast<size_t>(b.Len));
    dst[b.Len] = Last;
    e.Str = dst;
    ++Next;
    // The width grows one code before each power of two (Next 511, 1023, 2047), the usual TIFF
    // early change, matching the encoder's free_ >= maxCode_ test.
    if (Next == 511) Width = 10;
    else if (Next == 1023) Width = 11;
    else if (Next == 2047) Width = 12;
    return true;
  }

  // Decodes until RowBytes bytes are there, the strip ends or EOI; false on failure.
  bool Decode(int32_t RowBytes) {
    int32_t code = 0;
    // A string may carry Fill past RowBytes; the caller keeps that surplus for the next row.
    while (Fill < RowBytes) {
      if (!ReadCode(code)) return true;
      if (code == kTiffClear) {
        ClearTable();
        do {
          if (!ReadCode(code)) return true;
        } while (code == kTiffClear);
        if (code == kTiffEoi) return true;
        // After a Clear the first code must already be in the table.
        if (code >= Next) {
          Failed = true;
          return false;
        }
        Write(code);
        Prev = code;
        continue;
      }
      if (code == kTiffEoi) return true;
      if (Prev < 0) {
        // A strip that does not start with Clear: its first code starts a string without an entry.
        if (code >= Next) {
          Failed = true;
          return false;
        }
        Write(code);
        Prev = code;
        continue;
      }
      if (code < Next) {
        Write(code);
        // Written first: the new entry is Prev's string plus this string's first byte.
        if (!AddEntry(Prev, Table[code].Str[0])) return false;
      } else if (code == Next) {
        // The entry must exist before Write reads it.
        if (!AddEntry(Prev, Table[Prev].Str[0])) return false;
        Write(code);
      } else {
        // A code beyond Next ends the decoding: what came is kept, and the caller zero-fills the
        // rest.
        return true;
      }
      Prev = code;
    }
    return true;
  }
};

// ================================================================== TIFF encoder

class TTiffEncoder {
 public:
  // Writes 9- to 12-bit codes high bit first, in chunks of up to 254 bytes with no length prefix.
  explicit TTiffEncoder(TStream* Stream) : stream_(Stream) {}

  void Start() { Output(kTiffClear); }

  void Add(const uint8_t* Data, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
      const int32_t c = Data[i];
      if (prefix_ < 0) {
        prefix_ = c;
        continue;
      }
      const int32_t key = (c << kMaxBits) + prefix_;
      const int32_t slot = dict_.Find(c, prefix_, key);
      if (dict_.Has(slot)) {
        prefix_ = dict_.Code(slot);
        continue;
      }
      Output(prefix_);
      prefix_ = c;
      // Clears before free_ reaches 4094, so no code needs more than 12 bits and the decoder's
      // table stays below its last entry.
      if (free_ < 4094) {
        dict_.Put(slot, key, free_++);
      } else {
        dict_.Clear();
        free_ = 258;
        clearFlag_ = true;
        Output(kTiffClear);
      }
    }
  }

  void Finish() {
    if (prefix_ >= 0) Output(prefix_);
    Output(kTiffEoi);
  }

 private:
  void Output(int32_t Code) {
    // The code goes just below the bits still pending at the top of the accumulator; bytes leave
    // from the top.
    acc_ |= static_cast<uint32_t>(Code) << (32 - bits_ - width_);
    bits_ += width_;
    while (bits_ >= 8) {
      Byte(static_cast<uint8_t>(acc_ >> 24));
      acc_ <<= 8;
      bits_ -= 8;
    }
    if (clearFlag_) {
      width_ = 9;
      maxCode_ = 511;
      clearFlag_ = false;
    } else if (free_ >= maxCode_ && width_ < kMaxBits) {
      ++width_;
      maxCode_ = (1 << width_) - 1;
    }
    if (Code == kTiffEoi) {
      // The last partial byte leaves with its unused low bits as zero.
      if (bits_ > 0) Byte(static_cast<uint8_t>(acc_ >> 24));
      acc_ = 0;
      bits_ = 0;
      FlushChunk();
    }
  }

  void Byte(uint8_t B) {
    chunk_[count_++] = B;
    if (count_ == kPacketSize) FlushChunk();
  }

  void FlushChunk() {
    if (count_ > 0) stream_->WriteBuffer(chunk_, count_);
    count_ = 0;
  }

  TStream* stream_;
  int32_t width_ = 9, maxCode_ = 511, free_ = 258;
  bool clearFlag_ = false;
  int32_t prefix_ = -1;
  TLzwDictionary dict_;
  uint32_t acc_ = 0;
  int32_t bits_ = 0;
  uint8_t chunk_[kPacketSize] = {};
  int32_t count_ = 0;
};

template <class Proc>
Proc Pick(TQxLzwHook Own, TQxLzwHook Global) {
  // The I/O unit stores every coder under one untyped shape; this unit knows the real one.
  return reinterpret_cast<Proc>(Own ? Own : Global);
}

}  // namespace

// ================================================================== entries

bool GifLzwDecodeRows(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, TQxGifRowTarget& Target) {
  // Kept so that every failure leaves the stream where it was.
  const int64_t start = Stream->Position();
  uint8_t m = 0;
  // Up to 11: the first codes are then 12 bits wide, which encoders that ignore the palette's size write.
  if (Stream->Read(&m, 1) != 1 || m < 2 || m > kMaxBits - 1) {
    Stream->SetPosition(start);
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t chunk[255];
  // Sub-blocks are gathered until a zero-length block or a short read; a short block keeps the
  // bytes it got.
  for (;;) {
    uint8_t n = 0;
    if (Stream->Read(&n, 1) != 1 || n == 0) break;
    const int64_t got = Stream->Read(chunk, n);
    if (got > 0) data.insert(data.end(), chunk, chunk + got);
    if (got < n) break;
  }
  TGifPixelSink sink(Target, Width, Height, Interlaced);
  // About 24 KB of tables: kept off the caller's stack, which may be a worker thread's.
  auto dec = std::make_unique<TGifDecoder>(data, m, sink);
  // Checked first, data that does not decode never reaches the target's rows; the check costs a second
  // walk over the codes, which a target that can undo its rows is spared.
  const bool check = Target.CheckFirst();
  // Begin runs only after a successful check, and empty data then succeeds with no row touched.
  if ((check && !data.empty() && !dec->Run(false)) || !Target.Begin()) {
    Stream->SetPosition(start);
    return false;
  }
  if (data.empty()) return true;
  if (!dec->Run()) {
    // The emitting pass failed after rows were written, so the target is told to drop them.
    Target.Abandon();
    Stream->SetPosition(start);
    return false;
  }
  // Hands back a row the data ended in.
  sink.Finish();
  return true;
}

void GifLzwDecode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Buffer) {
  struct Whole : TQxGifRowTarget {
    uint8_t* Buffer;
    int32_t Width;
    uint8_t* Row(int32_t Y) override { return Buffer + static_cast<int64_t>(Y) * Width; }
    void RowDone(int32_t, int32_t) override {}
  } whole;
  whole.Buffer = Buffer;
  whole.Width = Width;
  // With no Buffer the height is 0, so the codes are still read from the stream but no byte is
  // stored.
  GifLzwDecodeRows(Stream, Buffer ? Height : 0, Width, Interlaced, whole);
}

void GifLzwEncode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                  int32_t BitsPerPixel) {
  GifLzwEncodeReporting(Stream, Height, Width, Interlaced, Buffer, BitsPerPixel, nullptr);
}

void GifLzwEncodeReporting(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                           int32_t BitsPerPixel, const std::function<bool(int32_t RowsDone)>& RowDone) {
  // The code size written is clamped to 2..8; for example, BitsPerPixel 1 writes 2.
  const int32_t m = std::clamp(BitsPerPixel, 2, 8);
  const uint8_t mb = static_cast<uint8_t>(m);
  Stream->WriteBuffer(&mb, 1);
  auto enc = std::make_unique<TGifEncoder>(Stream, m);
  enc->Start();
  if (Buffer && Width > 0 && Height > 0) {
    int32_t done = 0;
    auto row = [&](int32_t y) {
      const uint8_t* p = Buffer + static_cast<int64_t>(y) * Width;
      for (int32_t x = 0; x < Width; ++x) enc->Add(p[x]);
      // A callback returning false stops adding rows, but Finish and the terminator below are
      // still written.
      return !RowDone || RowDone(++done);
    };
    if (!Interlaced) {
      for (int32_t y = 0; y < Height; ++y)
        if (!row(y)) break;
    } else {
      static constexpr int32_t kStart[4] = {0, 4, 2, 1};
      static constexpr int32_t kStep[4] = {8, 8, 4, 2};
      bool on = true;
      for (int pass = 0; pass < 4 && on; ++pass)
        for (int32_t y = kStart[pass]; y < Height && on; y += kStep[pass]) on = row(y);
    }
  }
  enc->Finish();
  // The zero-length block that ends the image data.
  const uint8_t zero = 0;
  Stream->WriteBuffer(&zero, 1);
}

// Call protocol: the first call, with State null, creates the state and binds Data, DataLen and
// FillOrder, which later calls do not change. Each call returns RowBytes bytes that stay valid
// until the next call, and a call with null Data frees the state.
uint8_t* TiffLzwDecode(const uint8_t* Data, int32_t RowBytes, void*& State, int32_t FillOrder, int64_t DataLen) {
  auto* st = static_cast<TTiffDecodeState*>(State);
  if (!Data) {
    delete st;
    State = nullptr;
    return nullptr;
  }
  if (!st) {
    st = new TTiffDecodeState;
    State = st;
    st->Data = Data;
    st->DataLen = std::max<int64_t>(DataLen, 0);
    st->FillOrder = FillOrder;
    st->Out.resize(static_cast<size_t>(std::max(RowBytes, 0)) + 1);
  }
  if (st->Failed) return nullptr;
  RowBytes = std::max(RowBytes, 0);
  // Surplus bytes decoded past the last row move to the front.
  if (st->Fill > st->HandedOut) {
    const int64_t surplus = st->Fill - st->HandedOut;
    std::memmove(st->Out.data(), st->Out.data() + st->HandedOut, static_cast<size_t>(surplus));
    st->Fill = surplus;
  } else {
    st->Fill = 0;
  }
  if (static_cast<int64_t>(st->Out.size()) <= RowBytes) st->Out.resize(static_cast<size_t>(RowBytes) + 1);
  if (!st->Decode(RowBytes)) return nullptr;
  // A strip that ends early hands out zeros, never the bytes of an earlier row.
  if (st->Fill < RowBytes) std::memset(st->Out.data() + st->Fill, 0, static_cast<size_t>(RowBytes - st->Fill));
  // Only this row counts as handed out; any bytes past it carry over.
  st->HandedOut = std::min<int64_t>(st->Fill, RowBytes);
  return st->Out.data();
}

// The first call creates the encoder on Stream and writes Clear, and later calls ignore Stream. A
// call with null Data writes the pending code and EOI, then frees the encoder.
void TiffLzwEncode(const uint8_t* Data, int32_t Count, TStream* Stream, void*& State) {
  auto* st = static_cast<TTiffEncoder*>(State);
  if (!Data) {
    if (!st) return;
    std::unique_ptr<TTiffEncoder> owned(st);
    State = nullptr;
    owned->Finish();
    return;
  }
  if (!st) {
    st = new TTiffEncoder(Stream);
    State = st;
    st->Start();
  }
  st->Add(Data, std::max(Count, 0));
}

TQxGifLzwDecodeProc QxGifLzwDecoder(const TIOParamsVals& P) {
  return Pick<TQxGifLzwDecodeProc>(P.GifLzwDecompress, QxGifLzwDecodeHook);
}
TQxGifLzwEncodeProc QxGifLzwEncoder(const TIOParamsVals& P) {
  return Pick<TQxGifLzwEncodeProc>(P.GifLzwCompress, QxGifLzwEncodeHook);
}
TQxTiffLzwDecodeProc QxTiffLzwDecoder(const TIOParamsVals& P) {
  return Pick<TQxTiffLzwDecodeProc>(P.TiffLzwDecompress, QxTiffLzwDecodeHook);
}
TQxTiffLzwEncodeProc QxTiffLzwEncoder(const TIOParamsVals& P) {
  return Pick<TQxTiffLzwEncodeProc>(P.TiffLzwCompress, QxTiffLzwEncodeHook);
}

// Installs this unit's functions as the global hooks, then refreshes the GIF format's capability.
void QxRegisterLzwCoders() {
  QxGifLzwDecodeHook = reinterpret_cast<TQxLzwHook>(&GifLzwDecode);
  QxGifLzwEncodeHook = reinterpret_cast<TQxLzwHook>(&GifLzwEncode);
  QxTiffLzwDecodeHook = reinterpret_cast<TQxLzwHook>(&TiffLzwDecode);
  QxTiffLzwEncodeHook = reinterpret_cast<TQxLzwHook>(&TiffLzwEncode);
  QxUpdateGifFormatCapability();
}
