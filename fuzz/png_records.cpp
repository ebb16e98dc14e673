// A PNG from its header fields, palette, transparency and filtered rows as they lie inflated: the target
// writes the chunks with their checksums and deflates the rows itself, so that every row and palette value
// reaches the reader's conversions (bit depths, colour types, palettes, transparency, interlacing); a
// mutation of the compressed or checksummed bytes would only be refused.
//
// Input: [0] flags: bit 0 native pixel format; bit 1 interlaced; bit 2 into a platform bitmap's storage;
//   bit 3 the rows in several IDAT chunks; bit 4 a transparency chunk; bit 5 background, resolution and text
//   chunks; bit 6 the palette after the transparency chunk; bit 7 the parameters only
//   [1] bit depth  [2] colour type  [3..4] width  [5..6] height (16 bits, little-endian)
//   [7..8] palette entries n (little-endian), then 3n bytes; with bit 4, [a] transparency bytes m, then m bytes;
//   the rest: the filtered rows, each with its filter byte.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/deflate.h"
#include "fuzz/io_common.inc"
#include "imaging/io/png_codec.h"

namespace {

void Put32BE(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 3; i >= 0; --i) Out.push_back(uint8_t(V >> (8 * i)));
}

void Chunk(std::vector<uint8_t>& Out, const char* Type, const uint8_t* P, size_t N) {
  Put32BE(Out, uint32_t(N));
  const size_t at = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  if (N) Out.insert(Out.end(), P, P + N);
  Put32BE(Out, uint32_t(crc32(0, Out.data() + at, uInt(N + 4))));
}
void Chunk(std::vector<uint8_t>& Out, const char* Type, const std::vector<uint8_t>& P) {
  Chunk(Out, Type, P.data(), P.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 9) return 0;
  const uint8_t flags = Data[0];
  const uint32_t width = uint32_t(Data[3] | Data[4] << 8), height = uint32_t(Data[5] | Data[6] << 8);
  size_t at = 9;
  const size_t entries = size_t(Data[7] | Data[8] << 8);
  const size_t plteBytes = std::min(entries * 3, Size - at);
  const std::vector<uint8_t> plte(Data + at, Data + at + plteBytes);
  at += plteBytes;
  std::vector<uint8_t> trns;
  if ((flags & 16) && at < Size) {
    const size_t stated = Data[at++];
    const size_t n = std::min(stated, Size - at);
    trns.assign(Data + at, Data + at + n);
    at += n;
  }

  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Put32BE(ihdr, width);
  Put32BE(ihdr, height);
  ihdr.insert(ihdr.end(), {Data[1], Data[2], 0, 0, uint8_t((flags & 2) ? 1 : 0)});
  Chunk(file, "IHDR", ihdr);
  if (flags & 32) {
    const uint8_t bkgd[6] = {0, 200, 1, 44, 0, 7};
    const size_t bkgdBytes = Data[2] == 3 ? 1 : (Data[2] & 2) ? 6 : 2;
    Chunk(file, "bKGD", bkgd, bkgdBytes);
    const uint8_t phys[9] = {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
    Chunk(file, "pHYs", phys, sizeof phys);
    const char text[] = "Comment\0made from records";
    Chunk(file, "tEXt", reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
    std::vector<uint8_t> ztxt = {'T', 'i', 't', 'l', 'e', 0, 0};
    const auto z = FuzzDeflate(Data + at, std::min<size_t>(Size - at, 64));
    ztxt.insert(ztxt.end(), z.begin(), z.end());
    Chunk(file, "zTXt", ztxt);
  }
  if (!(flags & 64) && entries) Chunk(file, "PLTE", plte);
  if (flags & 16) Chunk(file, "tRNS", trns);
  if ((flags & 64) && entries) Chunk(file, "PLTE", plte);
  const auto idat = FuzzDeflate(Data + at, Size - at);
  if (flags & 8) {
    // In pieces of a few bytes, as some writers stream them.
    for (size_t i = 0; i < idat.size(); i += 7) Chunk(file, "IDAT", idat.data() + i, std::min<size_t>(7, idat.size() - i));
  } else {
    Chunk(file, "IDAT", idat);
  }
  Chunk(file, "IEND", nullptr, 0);

  FuzzInput in(file.data(), file.size());
  IsPngStream(in.Stream);
  TQxBitmap bitmap;
  if (flags & 4) bitmap.SetLocation(TQxLocation::qxTBitmap);
  TIOParamsVals params;
  params.NativePixelFormat = uint8_t(flags & 1);
  ReadPngStream(in.Stream, bitmap, params, in.Progress, flags & 128);
  return 0;
}
