#pragma once
// zlib's compress for the targets that wrap inflated records themselves: what a writer stores.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> FuzzDeflate(const uint8_t* P, size_t N, int Level = Z_DEFAULT_COMPRESSION) {
  uLongf n = compressBound(uLong(N));
  std::vector<uint8_t> out(n);
  if (compress2(out.data(), &n, P, uLong(N), Level) != Z_OK) return {};
  out.resize(n);
  return out;
}
