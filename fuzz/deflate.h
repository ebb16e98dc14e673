#pragma once
// zlib's compress for the targets that wrap inflated records themselves: what a writer stores.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint8_t> FuzzDeflate(const uint8_t* P, size_t N, int Level = Z_DEFAULT_COMPRESSION) {
  uLongf n = compressBound(uLong(N));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, P, uLong(N), Level) != Z_OK) return {};
  out.resize(n);
  return out;
}

// The zlib stream of Head, then Part Times times, then Tail, as compress makes of them written out, without
// deflating every repeat: a stretch of repeats deflated once and ended with a full flush stands on its own (it
// refers to nothing before it), so its bytes stand again for each such stretch; the checksum is combined.
inline std::vector<uint8_t> FuzzDeflateRepeated(const uint8_t* Head, size_t HeadN, const uint8_t* Part, size_t PartN,
                                                size_t Times, const uint8_t* Tail, size_t TailN) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<uint8_t> out = {0x78, 0x9C};
  auto Feed = [&](const uint8_t* P, size_t N, int Flush) {
    z.next_in = const_cast<Bytef*>(P);
    z.avail_in = uInt(N);
    uint8_t buf[16384];
    do {
      z.next_out = buf;
      z.avail_out = sizeof buf;
      deflate(&z, Flush);
      out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (z.avail_out == 0 || z.avail_in > 0);
  };
  Feed(Head, HeadN, Z_FULL_FLUSH);
  uLong adler = adler32(adler32(0, nullptr, 0), Head, uInt(HeadN));
  if (PartN > 0 && Times > 0) {
    // About 64 KB of repeats in a stretch.
    const size_t k = std::min(Times, std::max<size_t>(1, (size_t(1) << 16) / PartN));
    std::vector<uint8_t> stretch(k * PartN);
    for (size_t i = 0; i < k; ++i) std::memcpy(stretch.data() + i * PartN, Part, PartN);
    const size_t at = out.size();
    Feed(stretch.data(), stretch.size(), Z_FULL_FLUSH);
    const std::vector<uint8_t> bytes(out.begin() + std::ptrdiff_t(at), out.end());
    const uLong one = adler32(adler32(0, nullptr, 0), stretch.data(), uInt(stretch.size()));
    adler = adler32_combine(adler, one, z_off_t(stretch.size()));
    for (size_t done = k; done + k <= Times; done += k) {
      out.insert(out.end(), bytes.begin(), bytes.end());
      adler = adler32_combine(adler, one, z_off_t(stretch.size()));
    }
    const size_t rest = Times % k;
    if (rest > 0) {
      Feed(stretch.data(), rest * PartN, Z_FULL_FLUSH);
      adler = adler32_combine(adler, adler32(adler32(0, nullptr, 0), stretch.data(), uInt(rest * PartN)), z_off_t(rest * PartN));
    }
  }
  Feed(Tail, TailN, Z_FINISH);
  deflateEnd(&z);
  adler = adler32_combine(adler, adler32(adler32(0, nullptr, 0), Tail, uInt(TailN)), z_off_t(TailN));
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(adler >> s));
  return out;
}
