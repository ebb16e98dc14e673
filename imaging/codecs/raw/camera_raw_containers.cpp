// Camera-raw containers: TIFF directories with their maker notes, CIFF heaps, the Rollei and Foveon
// headers, small file tests of the camera table, and the CIFF metadata-and-preview reader.
#include <algorithm>
#include <cstring>
#include <set>

#include "imaging/codecs/raw/camera_raw_internal.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/tiff_tags.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/params.h"
#include "platform/base/streams.h"

namespace {

// Directory walks and heaps are bounded: a damaged file must not make the parsers loop or recurse for ever.
constexpr int32_t kMaxDirectories = 64;
// kMaxSubDirectories caps how many sub-directory offsets one entry's array may list. kMaxCiffDepth
// caps how deep parse_ciff_heap and TCiffWalk::Walk recurse into nested heaps. kMaxEntries caps
// the 16-bit entry count read for a sub-directory, a maker note or an EXIF directory.
constexpr int32_t kMaxSubDirectories = 16;
constexpr int32_t kMaxCiffDepth = 8;
constexpr int32_t kMaxEntries = 4096;

// Is is an exact match, so a maker or model compared with it must carry every character, trailing
// spaces included. StartsWith compares only the prefix's length, so "ABC CORP" starts with "ABC".
bool Is(const char* Text, const char* What) { return std::strcmp(Text, What) == 0; }
bool StartsWith(const char* Text, const char* Prefix) { return std::strncmp(Text, Prefix, std::strlen(Prefix)) == 0; }

// Gives the four-byte value field of a TIFF entry. For type 3 with a count of 1 or 2, the first
// 16-bit word in the current byte order is the value, and the second is read only to keep the
// entry twelve bytes long. Any other type or count gives the field as one 32-bit word, which for
// larger data is an offset. In big-endian order, the bytes 0B B8 00 00 of a type 3 entry give
// 3000.
uint32_t EntryValue(TQxRawContext& C, uint16_t Type, uint32_t Count) {
  if (Type == 3 && Count < 3) {
    const uint16_t v = C.Get2();
    C.Get2();
    return v;
  }
  return C.Get4();
}

// A zero denominator gives a zero gain instead of a division by zero.
float Ratio(double A, double B) { return B != 0 ? float(A / B) : 0.0f; }

// Reads one directory at the current position in twelve-byte steps. Tag, type, count and value
// field are all consumed before the switch, so a case that seeks must put the position back.
// Offsets in the field are relative to Base, the file offset of the TIFF header. The loop stops at
// the capped entry count, at the end of the file, or as soon as C.Spend() refuses.
void parse_sub_directory(TQxRawContext& C, int32_t Base) {
  const int32_t entries = std::min<int32_t>(C.Get2(), kMaxEntries);
  for (int32_t i = 0; i < entries && C.Tell() < C.FileSize && C.Spend(); ++i) {
    const uint16_t tag = C.Get2(), type = C.Get2();
    const uint32_t count = C.Get4();
    const uint32_t value = EntryValue(C, type, count);
    switch (tag) {
      case 0x0100: C.SensorWidth = int32_t(value); break;
      case 0x0101: C.SensorHeight = int32_t(value); break;
      case 0x0103: C.StripCompression = int32_t(value); break;
      case 0x0106: C.KodakColorFormat = int32_t(value); break;
      // With one strip, the field is the data offset itself. With several, it points from Base at
      // the array of strip offsets, of which only the first word is taken, and the position is put
      // back so the next entry is read from its own slot.
      case 0x0111:
        if (count == 1) {
          C.SensorDataOffset = int32_t(value);
        } else {
          const int64_t save = C.Tell();
          C.Seek(int64_t(Base) + value);
          C.SensorDataOffset = int32_t(C.Get4());
          C.Seek(save);
        }
        break;
      // The offset is kept as given, not rebased to Base, together with the count, for whichever
      // loader reads the curve later.
      case 0x0123:
        C.ToneCurveOffset = int32_t(value);
        C.ToneCurveCount = int32_t(count);
        break;
      case 0x9102:  // a rational: how many bits per photosite the coding spends
        if (type == 5 && count == 1) {
          const int64_t save = C.Tell();
          C.Seek(int64_t(Base) + value);
          const uint32_t num = C.Get4(), den = C.Get4();
          C.Seek(save);
          // The bits are kept in hundredths, rounded to nearest: 12/5 gives (1200 + 2) / 5 = 240.
          // The product is formed in 64 bits so a large numerator cannot overflow. The result is
          // capped at 10000, and a zero denominator gives 0.
          C.CompressedBitsPerPixel = den ? int32_t(std::min<uint64_t>((uint64_t(num) * 100 + den / 2) / den, 10000)) : 0;
        }
        break;
    }
  }
}

void parse_maker_note(TQxRawContext& C) {
  // The byte order is saved here and restored at the end, because the first kind of note carries
  // its own order and switches to it.
  const uint16_t savedOrder = C.ByteOrder;
  uint8_t buf[10];
  // Ten header bytes decide the layout. After the first marker, the note holds a whole TIFF
  // header: base is its position, the order comes from its first two bytes, and the skip reaches
  // its first directory, whose offset counts from base and of which eight bytes are already read.
  // After the second marker, the directory begins at byte 8. Otherwise, the note is a bare
  // directory and the stream steps back to its start. Outside the first case, base stays 0, so
  // offsets are file positions.
  C.Read(buf, 10);
  int64_t base = 0;
  if (std::memcmp(buf, "Nikon\0", 6) == 0) {
    base = C.Tell();
    uint8_t o[2];
    C.Read(o, 2);
    C.ByteOrder = uint16_t(o[0] | o[1] << 8);
    C.Get2();
    const uint32_t offset = C.Get4();
    C.Skip(int64_t(offset) - 8);
  } else if (std::memcmp(buf, "OLYMP\0", 6) == 0) {
    C.Skip(-2);
  } else {
    C.Skip(-10);
  }
  const int32_t entries = std::min<int32_t>(C.Get2(), kMaxEntries);
  for (int32_t i = 0; i < entries && C.Tell() < C.FileSize && C.Spend(); ++i) {
    const uint16_t tag = C.Get2(), type = C.Get2();
    // The count is not needed here: it is read and dropped to reach the value field.
    C.Get4();
    uint32_t value;
    // Unlike EntryValue, a type 3 entry yields its first word whatever its count; the second word
    // keeps the entry at twelve bytes.
    if (type == 3) {
      value = C.Get2();
      C.Get2();
    } else {
      value = C.Get4();
    }
    // Every case may seek; restoring after the switch keeps the next entry in its twelve-byte
    // slot.
    const int64_t save = C.Tell();
    switch (tag) {
      case 0x000C: {
        C.Seek(base + value);
        // There are two rationals at base plus the field: red is the first numerator over its
        // denominator, blue the second.
        const double a = C.Get4(), b = C.Get4();
        C.CameraRedGain = Ratio(a, b);
        const double c = C.Get4(), d = C.Get4();
        C.CameraBlueGain = Ratio(c, d);
        break;
      }
      // The tone curve lies a fixed distance into the entry's data, 2112 or 2 bytes, measured from
      // base.
      case 0x008C: C.ToneCurveOffset = int32_t(base + value + 2112); break;
      case 0x0096: C.ToneCurveOffset = int32_t(base + value + 2); break;
      case 0x0097:
        // The layout depends on the exact model string. The first model keeps two 16-bit gains 72
        // bytes in, in 256ths, so 512 gives 2.0. The next two keep four words 10 or 20 bytes in.
        // For both, red is the first word over the second. Blue is the fourth over the third for
        // the first of the two, but the third over the fourth for the other.
        if (Is(C.Model, "NIKON D100 ")) {
          C.Seek(base + value + 72);
          C.CameraRedGain = C.Get2() / 256.0f;
          C.CameraBlueGain = C.Get2() / 256.0f;
        } else if (Is(C.Model, "NIKON D2H") || Is(C.Model, "NIKON D70")) {
          const bool d2h = Is(C.Model, "NIKON D2H");
          C.Seek(base + value + (d2h ? 10 : 20));
          const double a = C.Get2(), b = C.Get2(), c = C.Get2(), d = C.Get2();
          C.CameraRedGain = Ratio(a, b);
          C.CameraBlueGain = d2h ? Ratio(d, c) : Ratio(c, d);
        }
        break;
      // These two tags give the gains directly in 256ths: 384 is a gain of 1.5.
      case 0x1017: C.CameraRedGain = value / 256.0f; break;
      case 0x1018: C.CameraBlueGain = value / 256.0f; break;
    }
    C.Seek(save);
  }
  C.ByteOrder = savedOrder;
}

// Walks the EXIF directory, taking each entry's field as a 32-bit offset from Base whatever its
// type. Only the maker note is followed, and only for the two maker prefixes checked. C.Maker is
// filled only by the main directory walk, so the check depends on that entry being read before
// this directory is entered.
void parse_exif_directory(TQxRawContext& C, int32_t Base) {
  const int32_t entries = std::min<int32_t>(C.Get2(), kMaxEntries);
  for (int32_t i = 0; i < entries && C.Tell() < C.FileSize && C.Spend(); ++i) {
    const uint16_t tag = C.Get2();
    C.Get2();
    C.Get4();
    const uint32_t value = C.Get4();
    const int64_t save = C.Tell();
    C.Seek(int64_t(Base) + value);
    if (tag == 0x927C && (StartsWith(C.Maker, "NIKON") || StartsWith(C.Maker, "OLYMPUS"))) parse_maker_note(C);
    C.Seek(save);
  }
}

// The gains of a CIFF white-balance record: red over a first word, blue over a third.
void ReadCiffGains(TQxRawContext& C, int64_t At) {
  C.Seek(At);
  const uint16_t r = C.Get2();
  if (r) C.CameraRedGain = float(C.Get2()) / r;
  else C.CameraRedGain = 0;
  C.CameraBlueGain = C.Get2();
  // A zero fourth word leaves the blue gain as the third word undivided, whereas a zero first word
  // sets the red gain to 0.
  const uint16_t t = C.Get2();
  if (t) C.CameraBlueGain /= t;
}

// The masks that the white-sample block's words are stored under.
constexpr uint16_t kWhiteSampleMask[2] = {0x5A5A, 0xA5A5};

// The block must open with a skipped word, the fixed 32-bit check value, a nonzero word and a
// depth of 10 or 12 bits; otherwise WhiteSamples keeps its values. The samples then follow packed
// most significant bit first in 16-bit words. Each word is unmasked with the two masks in turn,
// and each sample is scaled to 14 bits.
void read_canon_white_samples(TQxRawContext& C) {
  C.Get2();
  if (C.Get4() != 0x80008) return;
  if (C.Get4() == 0) return;
  const int32_t bits = C.Get2();
  if (bits != 10 && bits != 12) return;
  uint32_t buffer = 0;
  int32_t valid = 0, words = 0;
  for (auto& row : C.WhiteSamples)
    for (uint16_t& s : row) {
      if (valid < bits) {
        // A word is taken only when fewer than bits remain, so at most 16 + bits - 1 bits are live
        // and the 32-bit buffer never loses one. With 12 bits: the first word gives one sample and
        // leaves 4. The second makes 20, gives one and leaves 8. The third makes 24, enough for
        // two.
        const uint16_t w = C.Get2() ^ kWhiteSampleMask[words++ & 1];
        buffer = buffer << 16 | w;
        valid += 16;
      }
      // A sample of b bits moves up by 14 - b, so a 10-bit 1023 becomes 16368.
      s = uint16_t(((buffer >> (valid - bits)) & ((1u << bits) - 1)) << (14 - bits));
      valid -= bits;
    }
}

}  // namespace

void parse_tiff_directories(TQxRawContext& C, int32_t Base) {
  // Base is the file offset of the TIFF header. Its first two bytes set the byte order for every
  // later read, and the next word is skipped.
  C.Seek(Base);
  uint8_t o[2];
  C.Read(o, 2);
  C.ByteOrder = uint16_t(o[0] | o[1] << 8);
  C.Get2();
  int32_t width = 0, height = 0;
  uint32_t stripOffset = 0, firstStrip = 0;
  std::set<int64_t> seen;
  // Each pass reads a next-directory offset. The first comes from the header. Later ones come from
  // the word after the last entry, where a complete entry walk leaves the stream. At most
  // kMaxDirectories are walked, and the set of visited positions ends a chain that points back
  // into itself.
  for (int32_t dirs = 0; dirs < kMaxDirectories; ++dirs) {
    const uint32_t next = C.Get4();
    if (next == 0) break;
    const int64_t at = int64_t(next) + Base;
    if (at >= C.FileSize || !seen.insert(at).second) break;  // past the end, or a loop
    C.Seek(at);
    const int32_t entries = C.Get2();
    for (int32_t i = 0; i < entries && C.Tell() < C.FileSize && C.Spend(); ++i) {
      const uint16_t tag = C.Get2(), type = C.Get2();
      uint32_t count = C.Get4();
      const uint32_t value = EntryValue(C, type, count);
      const int64_t save = C.Tell();
      // The stream is put where the field would point if it were an offset, so text and array
      // cases read from there at once. Cases that use the value as a number ignore the position,
      // and save restores the entry walk.
      C.Seek(int64_t(value) + Base);
      switch (tag) {
        case 0x0011: C.CameraRedGain = value / 256.0f; break;
        case 0x0012: C.CameraBlueGain = value / 256.0f; break;
        case 0x0100: width = int32_t(value); break;
        case 0x0101: height = int32_t(value); break;
        case 0x010F: C.ReadText(C.Maker); break;
        case 0x0110: C.ReadText(C.Model); break;
        case 0x0111:
          // stripOffset keeps the field itself and firstStrip the first word it points at. Which
          // one becomes the data offset is chosen by maker after the walk.
          stripOffset = value;
          firstStrip = C.Get4();
          break;
        case 0x0112: {
          // The orientation 1 to 8 is turned into the internal code through the table: 6 gives
          // map[5] = 6 and 5 gives map[4] = 4. The mask keeps any value inside the table; 0 wraps
          // to index 7 and gives 5.
          static const int32_t map[8] = {0, 1, 3, 2, 4, 6, 7, 5};
          C.Orientation = map[(value - 1) & 7];
          break;
        }
        case 0x0123:
          C.ToneCurveOffset = int32_t(value);
          C.ToneCurveCount = int32_t(count);
          break;
        case 0x0131: {
          char software[64];
          C.ReadText(software);
          // A software name with the prefix checked clears the maker, so the maker tests after the
          // walk see none.
          if (StartsWith(software, "Adobe")) C.Maker[0] = 0;
          break;
        }
        case 0x0144:
          // The maker is set to the name given, and the sensor size to the width and height seen
          // so far in the walk, so it depends on those entries coming first. With several offsets,
          // the first word of the array at the field's position is the data offset; with one, it
          // is the field itself.
          C.SetText(C.Maker, "Leaf");
          C.SensorWidth = width;
          C.SensorHeight = height;
          C.SensorDataOffset = count > 1 ? int32_t(C.Get4()) : int32_t(value);
          break;
        case 0x014A:
          // Files of the maker named follow at most two sub-directories, others at most
          // kMaxSubDirectories. With several, the field points from Base at an array of offsets,
          // each read and followed in turn. With one, the seek above has already put the stream at
          // the directory itself.
          if (count > 2 && Is(C.Maker, "Kodak")) count = 2;
          if (count > 1) {
            count = std::min<uint32_t>(count, kMaxSubDirectories);
            for (uint32_t k = 0; k < count; ++k) {
              C.Seek(int64_t(Base) + value + 4 * k);
              C.Seek(int64_t(Base) + C.Get4());
              parse_sub_directory(C, Base);
            }
          } else {
            parse_sub_directory(C, Base);
          }
          break;
        case 0x827D: C.ReadText(C.ModelExtra); break;
        case 0x8769: parse_exif_directory(C, Base); break;
      }
      C.Seek(save);
    }
  }
  // The settings after the walk use the last width and height seen in any directory. For the first
  // maker, the name is cut to seven characters, the height is rounded up to even (1535 gives
  // 1536), and the data starts at the first strip word. The second maker takes the strip field
  // itself, except for the model named. A file with no maker and a size of 680 by 680 gets the
  // maker and model below.
  if (StartsWith(C.Maker, "OLYMPUS")) {
    C.Maker[7] = 0;
    C.SensorWidth = width;
    C.SensorHeight = (height + 1) & ~1;
    C.SensorDataOffset = int32_t(firstStrip);
  }
  if (Is(C.Maker, "Canon") && !Is(C.Model, "EOS D2000C")) C.SensorDataOffset = int32_t(stripOffset);
  if (!C.Maker[0] && width == 680 && height == 680) {
    C.SetText(C.Maker, "Imacon");
    C.SetText(C.Model, "Ixpress");
  }
}

void parse_ciff_heap(TQxRawContext& C, int32_t Offset, int32_t Length, int32_t Depth) {
  // Parses one heap of Length bytes at Offset. Its last four bytes give the record table's offset
  // from Offset. The table holds a 16-bit count, then ten-byte records of type, length and data
  // offset from Offset. Records are taken in table order. wbi, the white-balance index, is local
  // to one heap: record 0x102A sets it for the records after it, and each nested heap starts with
  // none.
  if (Depth > kMaxCiffDepth) return;
  C.Seek(int64_t(Offset) + Length - 4);
  const int64_t table = int64_t(C.Get4()) + Offset;
  if (table >= C.FileSize) return;
  C.Seek(table);
  const int32_t records = C.Get2();
  int32_t wbi = -1;
  static const int32_t remap[6] = {1, 2, 3, 4, 5, 1};
  static const int32_t remap10d[10] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
  for (int32_t i = 0; i < records && C.Tell() < C.FileSize && C.Spend(); ++i) {
    const uint16_t type = C.Get2();
    const uint32_t length = C.Get4();
    const int64_t a = int64_t(Offset) + C.Get4();
    const int64_t save = C.Tell();
    switch (type) {
      case 0x080A:
        // Maker and model are two strings one after the other; the model starts one byte past the
        // maker's terminating zero.
        C.Seek(a);
        C.ReadText(C.Maker);
        C.Seek(a + int64_t(std::strlen(C.Maker)) + 1);
        C.ReadText(C.Model);
        break;
      case 0x102A:
        C.Seek(a + 14);
        wbi = C.Get2();
        // For the two models named, an index of 6 is read as 7.
        if ((Is(C.Model, "Canon EOS DIGITAL REBEL") || Is(C.Model, "Canon EOS 300D DIGITAL")) && wbi == 6) wbi = 7;
        break;
      case 0x102C:
        // The two models named keep four 16-bit white samples 120 bytes in, stored in the order
        // [0][1], [0][0], [1][0], [1][1], each moved up four bits. For other models, an index of 6
        // with a zero word 100 bytes in becomes 15, which later makes record 0x1030 read the
        // packed white samples; otherwise the gains are read from there.
        if (Is(C.Model, "Canon PowerShot G1") || Is(C.Model, "Canon PowerShot Pro90 IS")) {
          C.Seek(a + 120);
          C.WhiteSamples[0][1] = uint16_t(C.Get2() << 4);
          C.WhiteSamples[0][0] = uint16_t(C.Get2() << 4);
          C.WhiteSamples[1][0] = uint16_t(C.Get2() << 4);
          C.WhiteSamples[1][1] = uint16_t(C.Get2() << 4);
        } else {
          C.Seek(a + 100);
          if (wbi == 6 && C.Get4() == 0) wbi = 15;
          else ReadCiffGains(C, a + 100);
        }
        break;
      case 0x0032:
        // The model named keeps its gains 72 bytes in. Other models read them only if no red gain
        // is set yet, from the set the index picks: index 2 gives remap[2] = 3, the record 80 + 24
        // = 104 bytes in.
        if (Is(C.Model, "Canon EOS D30")) {
          ReadCiffGains(C, a + 72);
        } else if (C.CameraRedGain == 0) {
          // An index outside the table (none recorded yet) reads the first set.
          ReadCiffGains(C, a + 80 + (wbi >= 0 && wbi < 6 ? 8 * remap[wbi] : 0));
        }
        break;
      case 0x10A9: {
        // The model named first maps the index through its own table, so 3 gives 4, and an index
        // outside that table gives 0. The record is then read at eight bytes per index plus 2,
        // with the index held to 0..255 so that -1 reads the first set. Red is the first word over
        // the second, blue the fourth over the third.
        if (Is(C.Model, "Canon EOS 10D")) wbi = wbi >= 0 && wbi < 10 ? remap10d[wbi] : 0;
        C.Seek(a + 8 * std::clamp(wbi, 0, 255) + 2);
        const double a1 = C.Get2(), a2 = C.Get2(), a3 = C.Get2(), a4 = C.Get2();
        C.CameraRedGain = Ratio(a1, a2);
        C.CameraBlueGain = Ratio(a4, a3);
        break;
      }
      case 0x1030:
        // Only an index above 14, which the 0x102C case sets as 15, makes this record's white
        // samples be read.
        if (wbi > 14) {
          C.Seek(a);
          read_canon_white_samples(C);
        }
        break;
      case 0x1031:
        C.Seek(a + 2);
        C.SensorWidth = C.Get2();
        C.SensorHeight = C.Get2();
        break;
      case 0x1810: {
        C.Seek(a + 12);
        const uint32_t rot = C.Get4();
        // Rotations other than 90, 180 and 270 leave the orientation unchanged.
        if (rot == 90) C.Orientation = 6;
        else if (rot == 180) C.Orientation = 3;
        else if (rot == 270) C.Orientation = 5;
        break;
      }
      case 0x1835:
        C.Seek(a);
        // The tree set, capped at 2, is built at once, so the Huffman trees are in the context
        // before the loader runs.
        C.CanonTreeSet = int32_t(std::min<uint32_t>(C.Get4(), 2));
        build_canon_trees(C, C.CanonTreeSet);
        break;
      default:
        // Types whose high byte is 0x28 or 0x30 hold nested heaps. One is followed, a level
        // deeper, only when its offset lies inside the file and both offset and length fit in 32
        // bits.
        if ((type >> 8) == 0x28 || (type >> 8) == 0x30)
          if (a < C.FileSize && length <= uint32_t(INT32_MAX) && a <= INT32_MAX)
            parse_ciff_heap(C, int32_t(a), int32_t(length), Depth + 1);
        break;
    }
    C.Seek(save);
  }
  // For the model named, an index of 0 marks the red gain as -1, which gains_known_before_loading
  // treats as gains not known ahead when camera balance is used.
  if (wbi == 0 && Is(C.Model, "Canon EOS D30")) C.CameraRedGain = -1;
}

void parse_rollei_header(TQxRawContext& C) {
  // The header is a run of 128-byte text records of the form KEY=value. Keys keep their padding
  // spaces, so the width key is "X  ". Values lose trailing CR, LF and spaces and are read as
  // integers, 0 when not numeric. The walk ends at a record beginning EOHD, at the end of the
  // file, or after 4096 records.
  C.Seek(0);
  int32_t tx = 0, ty = 0;
  for (int32_t n = 0; n < 4096 && C.Tell() < C.FileSize; ++n) {
    char rec[129] = {};
    C.Read(rec, 128);
    const std::string line(rec, strnlen(rec, 128));
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    std::string val = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    while (!val.empty() && (val.back() == '\r' || val.back() == '\n' || val.back() == ' ')) val.pop_back();
    const int32_t v = QxTextToIntDef(val, 0);
    if (key == "HDR") C.SensorDataOffset = v;
    else if (key == "X  ") C.SensorWidth = v;
    else if (key == "Y  ") C.SensorHeight = v;
    else if (key == "TX ") tx = v;
    else if (key == "TY ") ty = v;
    if (line.compare(0, 4, "EOHD") == 0) break;
  }
  // The data starts TX*TY*2 bytes past HDR: HDR 1024 with TX 160 and TY 120 gives 1024 + 38400 =
  // 39424. The sum is formed in 64 bits and held to 0..INT32_MAX.
  C.SensorDataOffset = int32_t(std::clamp<int64_t>(int64_t(C.SensorDataOffset) + int64_t(tx) * ty * 2, 0, INT32_MAX));
  C.SetText(C.Maker, "Rollei");
  C.SetText(C.Model, "d530flex");
}

void parse_foveon(TQxRawContext& C) {
  // The file's last four bytes give, little-endian, the offset of a directory. The scan moves four
  // bytes at a time from there to the marker word; a file without it returns with no size set.
  C.ByteOrder = 0x4949;
  C.Seek(C.FileSize - 4);
  const int64_t d = C.Get4();
  C.Seek(d);
  for (;;) {
    if (C.Tell() + 4 > C.FileSize) return;
    if (C.Get4() == 0x464D4143) break;
  }
  // After the marker come an offset b, and at b + 8 a count. Skipping 8 bytes per counted item and
  // 24 more reaches the start of the string area, which ends at the directory d. Only an area of
  // at most 4 MiB ahead of d is read.
  int64_t b = C.Get4();
  C.Seek(b + 8);
  b += 8 * int64_t(C.Get4()) + 24;
  if (d > b && d - b <= (int64_t(1) << 22)) {
    const int64_t n = (d - b) / 2;
    std::vector<uint8_t> raw(size_t(n) * 2);
    C.Seek(b);
    C.Read(raw.data(), int64_t(raw.size()));
    std::string text(size_t(n), '\0');
    for (int64_t i = 0; i < n; ++i) text[size_t(i)] = char(raw[size_t(2 * i)]);  // the low byte of each character
    text.push_back('\0');
    // The strings split at zero characters. A name CAMMANUF or CAMMODEL takes the string that
    // follows it as the maker or model.
    std::vector<std::string> parts;
    for (size_t p = 0; p < text.size();) {
      const size_t z = text.find('\0', p);
      parts.push_back(text.substr(p, z - p));
      p = z + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (parts[i] == "CAMMANUF") C.SetText(C.Maker, parts[i + 1].c_str());
      if (parts[i] == "CAMMODEL") C.SetText(C.Model, parts[i + 1].c_str());
    }
  }
  // The sensor size is read at the fixed offset 248 whether or not the string area was read.
  C.Seek(248);
  C.SensorWidth = int32_t(C.Get4());
  C.SensorHeight = int32_t(C.Get4());
}

bool nikon_data_is_compressed(TQxRawContext& C) {
  // Data counts as compressed when the compression value is 34713. The model named is the
  // exception: its first 256 data bytes are checked, and any nonzero byte among bytes 15, 31, ...,
  // 255 marks it compressed.
  if (C.StripCompression != 34713) return false;
  if (!Is(C.Model, "D100")) return true;
  uint8_t t[256];
  C.Seek(C.SensorDataOffset);
  C.Read(t, 256);
  for (int32_t i = 15; i < 256; i += 16)
    if (t[i]) return true;
  return false;
}

bool is_coolpix990(TQxRawContext& C) {
  // Counts the byte values of a 2000-byte window at a fixed offset. The test holds when any of the
  // four values listed fills more than 400 bytes, a fifth of the window.
  uint8_t b[2000];
  int32_t count[256] = {};
  C.Seek(2383920);
  C.Read(b, 2000);
  for (uint8_t v : b) ++count[v];
  for (int32_t v : {0x00, 0x55, 0xAA, 0xFF})
    if (count[v] > 400) return true;
  return false;
}

bool is_coolpix2100(TQxRawContext& C) {
  // The first 1024 groups of 12 bytes must all have bits 0 and 1 set in bytes 1, 6, 8 and 11, and
  // bits 4 and 5 set in bytes 2, 4, 7 and 9; the first group that misses gives false.
  C.Seek(0);
  for (int32_t i = 0; i < 1024; ++i) {
    uint8_t t[12];
    C.Read(t, 12);
    if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3) return false;
  }
  return true;
}

bool is_dimage_z2(TQxRawContext& C) {
  // True when any of the last 424 bytes is nonzero; n keeps the check within a file shorter than
  // that.
  uint8_t t[424];
  C.Seek(C.FileSize - 424);
  const int64_t n = std::min<int64_t>(C.FileSize, 424);
  C.Read(t, 424);
  for (int64_t i = 0; i < n; ++i)
    if (t[i]) return true;
  return false;
}

// ---- CIFF metadata and preview --------------------------------------------------------------------------

namespace {

// Walks the heaps over a buffered stream for QxReadCiffMetadata, filling a parameter set rather
// than a raw context. Text fields and pixel size go straight into P, and the two note records are
// kept in Note. Of the embedded JPEG previews, the smallest that decodes is remembered by position
// and length.
struct TCiffWalk {
  TQxBufferedReadStream& S;
  TIOParamsVals& P;
  bool Swap = false;
  int64_t Size = 0;
  int64_t PreviewAt = -1, PreviewLength = 0;
  // These start just below INT32_MAX, so the first preview that decodes wins; a later one replaces
  // it only if both its width and its height are smaller.
  int32_t BestW = 2147483646, BestH = 2147483646;
  // Counts records over every heap; once it is spent, each loop in Walk ends.
  int64_t Budget = 20000;
  int32_t Candidates = 0;  // records over all heaps: nested heaps must not multiply the work
  struct TNoteRecord {
    uint16_t Tag;
    uint32_t Size;
    std::vector<uint8_t> Data;
  };
  std::vector<TNoteRecord> Note;

  uint16_t U16() {
    // Reads go in file order and are swapped for a big-endian file; a short read gives 0.
    uint16_t v = 0;
    if (S.Read(&v, 2) != 2) return 0;
    return uint16_t(QxSwap16If(v, Swap));
  }
  uint32_t U32() {
    uint32_t v = 0;
    if (S.Read(&v, 4) != 4) return 0;
    return QxSwap32If(v, Swap);
  }
  std::string Text(int64_t Max) {
    // Stops after Max bytes, at a zero byte (which is consumed), or at the end of the stream.
    std::string t;
    uint8_t b;
    while (int64_t(t.size()) < Max && S.ReadByte(b) && b) t.push_back(char(b));
    return t;
  }

  void Walk(int64_t Base, int64_t Length, int32_t Depth) {
    // The heap must lie inside the file. Its last four bytes give the table's offset from Base,
    // and the table's count is capped at 256.
    if (Depth > kMaxCiffDepth || Base < 0 || Base + Length - 4 < 0 || Base + Length > Size) return;
    S.SetPosition(Base + Length - 4);
    const int64_t table = Base + U32();
    if (table >= Size) return;
    S.SetPosition(table);
    const int32_t count = std::min<int32_t>(U16(), 256);
    for (int32_t i = 0; i < count && --Budget >= 0; ++i) {
      // Each record is found by its index, because the cases move the stream.
      const int64_t rec = table + 2 + 10 * int64_t(i);
      S.SetPosition(rec);
      const uint16_t tag = U16();
      uint32_t size = U32();
      int64_t at = Base + U32();
      // Tags from 0x4000 up keep eight bytes of data inside the record itself, in place of its
      // size and offset fields.
      if (tag >= 0x4000) {
        size = 8;
        at = rec + 2;
      }
      // A record pointing past the end ends the whole heap, not only that record.
      if (at >= Size) return;
      S.SetPosition(at);
      switch (tag & 0x3FFF) {
        case 0x0805: P.ExifImageDescription = Text(size); break;
        case 0x080A:
          P.ExifMake = Text(size);
          P.ExifModel = Text(size);
          break;
        case 0x080B: P.ExifSoftware = Text(size); break;
        case 0x102A:
        // Both note records become SHORT entries, so their data is 2 * size bytes, capped at the
        // end of the file and at 64 KiB, while Size keeps the record's count. 0x102A is stored
        // under tag 4, 0x102D under tag 1.
        case 0x102D: {
          const int64_t n = std::min<int64_t>({int64_t(size) * 2, Size - at, 65536});
          TNoteRecord r{uint16_t((tag & 0x3FFF) == 0x102A ? 4 : 1), size, std::vector<uint8_t>(size_t(n))};
          S.Read(r.Data.data(), n);
          Note.push_back(std::move(r));
          break;
        }
        case 0x1810: {
          const uint32_t x = U32(), y = U32();
          P.SetExifPixelXDimension(int32_t(x));
          P.SetExifPixelYDimension(int32_t(y));
          break;
        }
        case 0x2007:
        case 0x2008: {
          if (++Candidates > 16) break;  // a camera stores one or two; more is a damaged heap
          // The candidate is copied out, at most to the end of the file, and decoded into a
          // scratch parameter set with an abort flag. An exception counts as a failed decode, and
          // only a success with a positive size can become the preview.
          const int64_t n = std::min<int64_t>(size, Size - at);
          std::vector<uint8_t> jpeg(size_t(std::max<int64_t>(n, 0)));
          S.Read(jpeg.data(), int64_t(jpeg.size()));
          TQxMemStream m(jpeg.data(), int64_t(jpeg.size()));
          TIOParamsVals p;
          std::atomic<bool> abort{false};
          TQxProgressInfo pr;
          pr.AbortFlag = &abort;
          try {
            ReadJpegStream(&m, nullptr, nullptr, p, pr, true, false, false, false, false, false, -1, false);
          } catch (const Exception&) {
            abort = true;
          }
          if (!abort && p.Width > 0 && p.Height > 0 && p.Width < BestW && p.Height < BestH) {
            BestW = p.Width;
            BestH = p.Height;
            PreviewAt = at;
            PreviewLength = n;
          }
          break;
        }
        case 0x2800: case 0x2807: case 0x3000: case 0x3002: case 0x3003: case 0x3004: case 0x300A: case 0x300B:
          // Nested heaps, one level deeper.
          Walk(at, size, Depth + 1);
          break;
      }
    }
  }
};

}  // namespace

void QxReadCiffMetadata(TQxBufferedReadStream& Stream, TIOParamsVals& Params) {
  // The first 14 bytes hold the byte order (II or MM), the 32-bit header length, and the name at
  // bytes 6 to 13; any other header leaves Params untouched. The root heap runs from the end of
  // the header to the end of the file.
  uint8_t h[14] = {};
  if (Stream.Read(h, 14) != 14) return;
  const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
  if ((!ii && !mm) || std::memcmp(h + 6, "HEAPCCDR", 8) != 0) return;
  TCiffWalk w{Stream, Params};
  w.Swap = mm;
  w.Size = Stream.Size();
  uint32_t hl;
  std::memcpy(&hl, h + 2, 4);
  hl = QxSwap32If(hl, mm);
  w.Walk(hl, w.Size - hl, 0);

  // The thumbnail is emptied on every call and filled only from the preview found. It stays empty
  // when PreviewAt is still -1 or when decoding the preview fails.
  if (!Params.ExifThumbnail) Params.ExifThumbnail = std::make_unique<TQxBitmap>();
  Params.ExifThumbnail->FreeImage(true);
  if (w.PreviewAt >= 1) {
    std::vector<uint8_t> jpeg(size_t(w.PreviewLength));
    Stream.SetPosition(w.PreviewAt);
    Stream.Read(jpeg.data(), w.PreviewLength);
    TQxMemStream m(jpeg.data(), int64_t(jpeg.size()));
    TIOParamsVals p;
    std::atomic<bool> abort{false};
    TQxProgressInfo pr;
    pr.AbortFlag = &abort;
    try {
      ReadJpegStream(&m, nullptr, Params.ExifThumbnail.get(), p, pr, false, false, false, false, false, false, -1,
                     false);
    } catch (const Exception&) {
      abort = true;
    }
    if (abort) Params.ExifThumbnail->FreeImage(true);
  }

  if (!Params.ExifMakerNote) Params.ExifMakerNote = std::make_unique<TQxTagsHandler>();
  // The note is rebuilt as one TIFF-style directory in the tag stream: a 16-bit count, twelve
  // bytes per entry (tag, type 3, count, data offset), then the data blocks in the same order.
  // dataAt starts right after the entries: with two records, the first block is at 2 + 24 = 26 and
  // the second at 26 plus the first block's length.
  TQxTagsHandler& note = *Params.ExifMakerNote;
  note.Clear();
  TMemoryStream& ts = note.TagStream();
  const uint16_t n = uint16_t(w.Note.size());
  ts.Write(&n, 2);
  uint32_t dataAt = 2 + 12 * uint32_t(n);
  for (const auto& r : w.Note) {
    const uint16_t type = 3;
    ts.Write(&r.Tag, 2);
    ts.Write(&type, 2);
    ts.Write(&r.Size, 4);
    ts.Write(&dataAt, 4);
    dataAt += uint32_t(r.Data.size());
  }
  for (const auto& r : w.Note)
    if (!r.Data.empty()) ts.Write(r.Data.data(), int64_t(r.Data.size()));
  note.IndexEntries();
}
