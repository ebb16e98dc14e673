/*
 * Weighted sums of source pixels for resampling. Each output pixel of a 24-bit row is the sum of
 * its contributors' bytes times their weights, divided by the contributors' total. A row of bytes
 * can also be added into an int32 accumulator row with a single weight. On x86 each entry point
 * checks the processor once, uses a vector version when it is supported and falls back to the
 * plain loop otherwise, with the same integer results.
 */
#include "imaging/foundation/kernels/resample_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_RESAMPLE_X86 1
#endif

namespace {

// Division truncates toward zero before the clamp to 0..255: a sum of -300 over 256 gives -1,
// hence 0, and 70000 over 256 gives 273, hence 255.
inline uint8_t ClampDiv(int32_t Sum, int32_t Total) {
  const int32_t v = Sum / Total;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

#if defined(QX_RESAMPLE_X86)
// Two contributors at a time: the two pixels' bytes are interleaved and multiplied with their weights in
// one step. The integer sums equal the plain ones.
__attribute__((target("sse4.1"))) void ContributeRow24Sse41(const uint8_t* S, const TQxRowContributors& C,
                                                            uint8_t* D) {
  const int32_t* const start = C.Start;
  const int32_t* const off = C.Offset;
  const int32_t* const weight = C.Weight;
  const int32_t* const total = C.Total;
  const __m128i zero = _mm_setzero_si128();
  for (int32_t i = 0; i < C.Count; ++i) {
    int32_t e = start[i];
    const int32_t e1 = start[i + 1];
    __m128i acc = zero;
    // Contributors are taken in pairs; an odd one left over is added in scalar code after the
    // loop.
    for (; e + 1 < e1; e += 2) {
      uint32_t p0, p1;
      // Four bytes are loaded per pixel; the fourth ends up in lane 3 of the sum, which is never
      // written to D.
      std::memcpy(&p0, S + off[e], 4);
      std::memcpy(&p1, S + off[e + 1], 4);
      // The interleave gives 16-bit lanes p0[0], p1[0], p0[1], p1[1], ...; madd then yields w0 *
      // p0[c] + w1 * p1[c] in 32-bit lane c.
      const __m128i px = _mm_cvtepu8_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p0)), _mm_cvtsi32_si128(int(p1))));
      // Each weight is cut to 16 bits here, so the result matches the plain loop only when the
      // weights fit; QxContributeRow24 takes this path only when C.ShortWeights is set.
      const __m128i wt = _mm_set1_epi32(int32_t(uint32_t(uint16_t(weight[e])) | uint32_t(weight[e + 1]) << 16));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(px, wt));
    }
    int32_t sum[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum), acc);
    if (e < e1) {
      const uint8_t* p = S + off[e];
      const int32_t w = weight[e];
      sum[0] += w * p[0];
      sum[1] += w * p[1];
      sum[2] += w * p[2];
    }
    int32_t t = total[i];
    // A zero total divides by 256 instead, so there is no division by zero.
    if (t == 0) t = 256;
    D[3 * i] = ClampDiv(sum[0], t);
    D[3 * i + 1] = ClampDiv(sum[1], t);
    D[3 * i + 2] = ClampDiv(sum[2], t);
  }
}

bool HasSse41() {
  // The processor check runs on the first call only; the static keeps its answer.
  static const bool Has = __builtin_cpu_supports("sse4.1");
  return Has;
}
#endif

}  // namespace

void QxContributeRow24Plain(const uint8_t* S, const TQxRowContributors& C, uint8_t* D) {
  for (int32_t i = 0; i < C.Count; ++i) {
    int32_t sum[3] = {};
    for (int32_t e = C.Start[i]; e < C.Start[i + 1]; ++e) {
      const uint8_t* p = S + C.Offset[e];
      for (int c = 0; c < 3; ++c) sum[c] += C.Weight[e] * p[c];
    }
    const int32_t t = C.Total[i] == 0 ? 256 : C.Total[i];
    for (int c = 0; c < 3; ++c) D[3 * i + c] = ClampDiv(sum[c], t);
  }
}

void QxContributeRow24(const uint8_t* S, const TQxRowContributors& C, uint8_t* D) {
#if defined(QX_RESAMPLE_X86)
  if (C.ShortWeights && HasSse41()) {
    ContributeRow24Sse41(S, C, D);
    return;
  }
#endif
  QxContributeRow24Plain(S, C, D);
}

// N counts bytes (channel values), not pixels.
void QxAccumulateRowPlain(int32_t* Acc, const uint8_t* S, int32_t W, int32_t N) {
  for (int32_t x = 0; x < N; ++x) Acc[x] += W * S[x];
}

#if defined(QX_RESAMPLE_X86)
namespace {
// The plain loop, which the compiler vectorises for AVX2 when the processor has it.
__attribute__((target("avx2"))) void AccumulateRowAvx2(int32_t* __restrict Acc, const uint8_t* __restrict S,
                                                       int32_t W, int32_t N) {
  for (int32_t x = 0; x < N; ++x) Acc[x] += W * S[x];
}

bool HasAvx2() {
  static const bool Has = __builtin_cpu_supports("avx2");
  return Has;
}
}  // namespace
#endif

void QxAccumulateRow(int32_t* __restrict Acc, const uint8_t* __restrict S, int32_t W, int32_t N) {
#if defined(QX_RESAMPLE_X86)
  if (HasAvx2()) {
    AccumulateRowAvx2(Acc, S, W, N);
    return;
  }
#endif
  // Same loop as QxAccumulateRowPlain.
  for (int32_t x = 0; x < N; ++x) Acc[x] += W * S[x];
}
