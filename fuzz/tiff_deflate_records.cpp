// A Deflate-compressed TIFF page from its fields and its rows as they lie inflated: the target writes the
// directory and deflates each strip or tile itself, so that every row value reaches the predictor and the
// per-photometric conversion; a mutation of a compressed strip would only fail zlib's checksum.
//
// Input (12 bytes, then the inflated data of the strips or tiles one after another):
//   [0] flags: bit 0 compression 8 (else 32946); bit 1 fill order 2; bit 2 tiles; bit 3 planes apart;
//       bit 4 native pixel format; bit 5 big-endian file; bit 6 alpha ignored; bit 7 floating-point samples
//   [1] photometric  [2] bits per sample  [3] samples per pixel (low 3 bits)  [4] predictor (low 2 bits)
//   [5] extra samples: 0 none, else one of value [5] - 1
//   [6..7] width  [8..9] height (16 bits, little-endian)
//   [10..11] strips: rows per strip (0: no such tag); tiles: [10] and [11] the tile's width and length in 16s
// Each strip or tile takes the bytes its rows hold from the data in turn (the last ones what is left).
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/deflate.h"
#include "fuzz/io_common.inc"
#include "imaging/codecs/tiff.h"
#include "imaging/foundation/utils.h"

namespace {

class TTiffBuilder {
 public:
  explicit TTiffBuilder(bool Big) : big_(Big) {}

  void Short(uint16_t Tag, std::vector<uint32_t> Values) { entries_.push_back({Tag, 3, std::move(Values)}); }
  void Long(uint16_t Tag, std::vector<uint32_t> Values) { entries_.push_back({Tag, 4, std::move(Values)}); }

  // Header, the pieces, the directory with its out-of-line values; 273/324 get the pieces' offsets and
  // 279/325 their sizes.
  std::vector<uint8_t> Build(const std::vector<std::vector<uint8_t>>& Pieces, bool Tiles) {
    out_.clear();
    out_.push_back(big_ ? 'M' : 'I');
    out_.push_back(big_ ? 'M' : 'I');
    Put16(42);
    Put32(0);  // directory offset, patched below
    std::vector<uint32_t> offsets, sizes;
    for (const auto& p : Pieces) {
      offsets.push_back(uint32_t(out_.size()));
      sizes.push_back(uint32_t(p.size()));
      out_.insert(out_.end(), p.begin(), p.end());
    }
    Long(Tiles ? 324 : 273, offsets);
    Long(Tiles ? 325 : 279, sizes);
    std::sort(entries_.begin(), entries_.end(), [](const Entry& A, const Entry& B) { return A.Tag < B.Tag; });
    if (out_.size() & 1) out_.push_back(0);
    const uint32_t dir = uint32_t(out_.size());
    Patch32(4, dir);
    Put16(uint16_t(entries_.size()));
    std::vector<std::pair<size_t, const Entry*>> later;
    for (const Entry& e : entries_) {
      Put16(e.Tag);
      Put16(e.Type);
      Put32(uint32_t(e.Values.size()));
      const size_t bytes = e.Values.size() * (e.Type == 3 ? 2 : 4);
      if (bytes <= 4) {
        const size_t at = out_.size();
        PutValues(e);
        out_.resize(at + 4, 0);
      } else {
        later.push_back({out_.size(), &e});
        Put32(0);
      }
    }
    Put32(0);  // no next page
    for (const auto& [at, e] : later) {
      Patch32(at, uint32_t(out_.size()));
      PutValues(*e);
    }
    return out_;
  }

 private:
  struct Entry {
    uint16_t Tag, Type;
    std::vector<uint32_t> Values;
  };
  void Put16(uint16_t V) {
    const uint8_t b[2] = {uint8_t(big_ ? V >> 8 : V), uint8_t(big_ ? V : V >> 8)};
    out_.insert(out_.end(), b, b + 2);
  }
  void Put32(uint32_t V) {
    const size_t at = out_.size();
    out_.resize(at + 4);
    Patch32(at, V);
  }
  void Patch32(size_t At, uint32_t V) {
    for (int i = 0; i < 4; ++i) out_[At + size_t(i)] = uint8_t(V >> (big_ ? 24 - 8 * i : 8 * i));
  }
  void PutValues(const Entry& E) {
    for (uint32_t v : E.Values) E.Type == 3 ? Put16(uint16_t(v)) : Put32(v);
  }
  bool big_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> out_;
};

// More pieces than this are not written: the directory still states the page's size.
constexpr int64_t kMaxPieces = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 12) return 0;
  const uint8_t flags = Data[0];
  const bool tiles = flags & 4, planes = flags & 8, big = flags & 32;
  const uint32_t photometric = Data[1], bps = Data[2], spp = Data[3] & 7, predictor = Data[4] & 3;
  const uint32_t width = uint32_t(Data[6] | Data[7] << 8), height = uint32_t(Data[8] | Data[9] << 8);
  const uint32_t rps = uint32_t(Data[10] | Data[11] << 8);
  const uint32_t tw = uint32_t(Data[10]) * 16, tl = uint32_t(Data[11]) * 16;

  TTiffBuilder t(big);
  t.Long(256, {width});
  t.Long(257, {height});
  t.Short(258, std::vector<uint32_t>(std::max(spp, 1u), bps));
  t.Short(259, {(flags & 1) ? 8u : 32946u});
  t.Short(262, {photometric});
  if (flags & 2) t.Short(266, {2});
  t.Short(277, {spp});
  t.Short(284, {planes ? 2u : 1u});
  if (predictor) t.Short(317, {predictor});
  if (Data[5]) t.Short(338, {uint32_t(Data[5] - 1)});
  if (flags & 128) t.Short(339, std::vector<uint32_t>(std::max(spp, 1u), 3));
  if (photometric == 3 && bps >= 1 && bps <= 8) {
    std::vector<uint32_t> map(3u << bps);
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint32_t(i * 40503u);
    t.Short(320, map);
  }

  // The rows each piece holds as stored: the data is cut in turn at those sizes.
  const int64_t perPixel = planes ? 1 : std::max<int64_t>(spp, 1);
  int64_t pieceW = width, pieceH = rps ? rps : height, count;
  if (tiles) {
    pieceW = tw, pieceH = tl;
    t.Long(322, {tw});
    t.Long(323, {tl});
    count = (tw && tl) ? ((width + tw - 1) / tw) * ((height + tl - 1) / tl) : 1;
  } else {
    if (rps) t.Long(278, {rps});
    count = pieceH ? (height + pieceH - 1) / pieceH : 1;
  }
  if (planes) count *= std::max<int64_t>(spp, 1);
  count = std::clamp<int64_t>(count, 1, kMaxPieces);
  const int64_t pieceBytes = (pieceW * bps * perPixel + 7) / 8 * pieceH;
  std::vector<std::vector<uint8_t>> pieces;
  const uint8_t* p = Data + 12;
  size_t left = Size - 12;
  for (int64_t i = 0; i < count; ++i) {
    const size_t n = i + 1 == count ? left : size_t(std::min<int64_t>(pieceBytes, int64_t(left)));
    pieces.push_back(FuzzDeflate(p, n));
    if (flags & 2)
      for (uint8_t& b : pieces.back()) QxReverseBits8(b);
    p += n, left -= n;
  }
  const std::vector<uint8_t> file = t.Build(pieces, tiles);

  for (int pass = 0; pass < 2; ++pass) {
    FuzzInput in(file.data(), file.size());
    TQxBitmap bitmap;
    TIOParamsVals params;
    params.NativePixelFormat = uint8_t(pass == 0 ? (flags & 16) != 0 : (flags & 16) == 0);
    int32_t pages = 0;
    TQxMask* mask = nullptr;
    ReadTiffStream(&bitmap, &in.Stream, pages, params, in.Progress, false, mask, false, flags & 64, false);
    delete mask;
  }
  return 0;
}
