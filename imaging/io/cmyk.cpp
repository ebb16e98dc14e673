#include "imaging/io/cmyk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <mutex>
#include <atomic>
#include <vector>

#include <lcms2.h>

#include "imaging/foundation/icc.h"
#include "imaging/io/params.h"

TQxColorRowConverter QxColorRowConverter = QxConvertColorRow;
bool QxColorManagement = false;
bool QxUseCMYKProfile = true;
std::atomic<void (*)()> QxCMYKBeforeClaimHook{nullptr};

namespace {

// A prepared printer profile: built whole before it is published and never changed afterwards, so
// conversions on any thread use it without a lock. A replaced one is freed once no conversion on another
// thread is reading it.
struct TCMYKState {
  static constexpr int32_t kNodes = 17;  // grid points per ink
  // Strides of the four inks in Grid, in uint16 units (3 channels a node, black innermost).
  static constexpr uint32_t kStrideK = 3, kStrideY = 3 * kNodes, kStrideM = 3 * kNodes * kNodes,
                            kStrideC = 3 * kNodes * kNodes * kNodes;
  TQxICC Cmyk;
  cmsHTRANSFORM ToCMYK = nullptr;  // BGR bytes -> stored (complemented) CMYK bytes
  // The profile's CMYK -> sRGB mapping sampled on a 17^4 grid of inks, blue, green, red with 8
  // fractional bits; pixels are interpolated between the five corners of their simplex.
  std::vector<uint16_t> Grid;
  uint32_t Offset[4][256];  // per stored byte: the grid offset of its cell, per ink
  uint32_t Frac[256];       // per stored byte: position inside the cell, 0..255

  ~TCMYKState() {
    if (ToCMYK) cmsDeleteTransform(ToCMYK);
  }

  bool Build(const void* Data, int32_t Length) {
    Cmyk.LoadFromBuffer(Data, Length);
    if (!Cmyk.IsValid()) return false;
    cmsHPROFILE p = cmsOpenProfileFromMem(Data, cmsUInt32Number(Length));
    if (!p) return false;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Without the one-pixel cache a transform may be shared by threads.
    ToCMYK = cmsCreateTransform(srgb, TYPE_BGR_8, p, TYPE_CMYK_8_REV, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    // The grid is sampled through the unoptimised pipeline: the most exact values, once.
    cmsHTRANSFORM toRGB = cmsCreateTransform(p, TYPE_CMYK_16, srgb, TYPE_BGR_16, INTENT_PERCEPTUAL,
                                             cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
    cmsCloseProfile(p);
    cmsCloseProfile(srgb);
    if (!ToCMYK || !toRGB) {
      if (toRGB) cmsDeleteTransform(toRGB);
      return false;
    }
    constexpr int32_t nodes = kNodes * kNodes * kNodes * kNodes;
    std::vector<uint16_t> in(size_t(nodes) * 4);
    size_t q = 0;
    for (int32_t c = 0; c < kNodes; ++c)
      for (int32_t m = 0; m < kNodes; ++m)
        for (int32_t y = 0; y < kNodes; ++y)
          for (int32_t k = 0; k < kNodes; ++k)
            for (int32_t ink : {c, m, y, k}) in[q++] = uint16_t((ink * 65535 + (kNodes - 1) / 2) / (kNodes - 1));
    Grid.resize(size_t(nodes) * 3);
    cmsDoTransform(toRGB, in.data(), Grid.data(), cmsUInt32Number(nodes));
    cmsDeleteTransform(toRGB);
    for (auto& v : Grid) v = uint16_t((uint32_t(v) * 65280u + 32767u) / 65535u);
    const uint32_t strides[4] = {kStrideC, kStrideM, kStrideY, kStrideK};
    for (int32_t b = 0; b < 256; ++b) {
      const int32_t pos = (255 - b) * (kNodes - 1);  // ink in grid units x 255
      int32_t cell = pos / 255, frac = pos % 255;
      if (cell == kNodes - 1) cell = kNodes - 2, frac = 255;  // full ink: the far corner of the last cell
      for (int i = 0; i < 4; ++i) Offset[i][b] = uint32_t(cell) * strides[i];
      Frac[b] = uint32_t(frac);
    }
    return true;
  }

  // Stored CMYK bytes (4 a pixel, or Step apart) to BGR bytes.
  void ToRGB(const uint8_t* s, int32_t Step, uint8_t* d, int32_t Count, bool Inks) const {
    const uint16_t* g = Grid.data();
    for (int32_t i = 0; i < Count; ++i, s += Step, d += 3) {
      uint8_t c = s[0], m = s[1], y = s[2], k = s[3];
      if (Inks) c = uint8_t(~c), m = uint8_t(~m), y = uint8_t(~y), k = uint8_t(~k);
      const uint16_t* p0 = g + Offset[0][c] + Offset[1][m] + Offset[2][y] + Offset[3][k];
      // Position and stride packed in one key, sorted by position (largest first) without branches.
      uint32_t a = Frac[c] << 16 | kStrideC, b = Frac[m] << 16 | kStrideM, e = Frac[y] << 16 | kStrideY,
               f = Frac[k] << 16 | kStrideK;
      auto order = [](uint32_t& hi, uint32_t& lo) {
        const uint32_t t = std::max(hi, lo);
        lo = std::min(hi, lo);
        hi = t;
      };
      order(a, b), order(e, f), order(a, e), order(b, f), order(b, e);
      const uint16_t* p1 = p0 + (a & 0xFFFF);
      const uint16_t* p2 = p1 + (b & 0xFFFF);
      const uint16_t* p3 = p2 + (e & 0xFFFF);
      const uint16_t* p4 = p3 + (f & 0xFFFF);
      const uint32_t fa = a >> 16, fb = b >> 16, fe = e >> 16, ff = f >> 16;
      const uint32_t w0 = 255 - fa, w1 = fa - fb, w2 = fb - fe, w3 = fe - ff, w4 = ff;
      for (int ch = 0; ch < 3; ++ch)
        d[ch] = uint8_t((p0[ch] * w0 + p1[ch] * w1 + p2[ch] * w2 + p3[ch] * w3 + p4[ch] * w4 + 255 * 128) /
                        (255 * 256));
    }
  }
};

// A thread's claim on the profile it is converting with. A replaced profile is freed once no thread
// claims it; a thread's claim lives in a slot of its own, so a conversion takes no lock.
struct THazardSlot {
  std::atomic<const TCMYKState*> Held{nullptr};
  std::atomic<bool> Taken{false};
  THazardSlot* Next = nullptr;
};

struct SharedProfiles {
  std::mutex Lock;  // held while a profile is prepared or replaced: other threads wait for it
  std::atomic<const TCMYKState*> Current{nullptr};
  std::unique_ptr<TCMYKState> Owned;                // the one Current points to
  std::vector<std::unique_ptr<TCMYKState>> Retired;  // replaced, still claimed by a conversion
  // The installed printer profile is tried once; a profile given later still replaces it. Read without
  // the lock, so that a machine with no profile converts every pixel by the arithmetic at full speed.
  std::atomic<bool> TriedInstalled{false};
  std::atomic<THazardSlot*> Slots{nullptr};  // never shrinks; slots of ended threads are taken again

  THazardSlot* TakeSlot() {
    for (THazardSlot* h = Slots.load(std::memory_order_acquire); h; h = h->Next) {
      bool free = false;
      if (!h->Taken.load(std::memory_order_relaxed) && h->Taken.compare_exchange_strong(free, true)) return h;
    }
    auto* h = new THazardSlot;
    h->Taken.store(true, std::memory_order_relaxed);
    THazardSlot* head = Slots.load(std::memory_order_relaxed);
    do h->Next = head;
    while (!Slots.compare_exchange_weak(head, h, std::memory_order_acq_rel));
    return h;
  }
  bool Claimed(const TCMYKState* P) const {
    for (THazardSlot* h = Slots.load(std::memory_order_acquire); h; h = h->Next)
      if (h->Held.load(std::memory_order_seq_cst) == P) return true;
    return false;
  }
  // Caller holds the lock: frees the retired profiles no conversion claims any more.
  void FreeUnclaimed() {
    std::erase_if(Retired, [this](const std::unique_ptr<TCMYKState>& r) { return !Claimed(r.get()); });
  }
  // Caller holds the lock.
  void Publish(std::unique_ptr<TCMYKState> Next) {
    Current.store(Next.get(), std::memory_order_seq_cst);
    if (Owned) Retired.push_back(std::move(Owned));
    Owned = std::move(Next);
    FreeUnclaimed();
  }
};


// Never destroyed: threads may still give their slots back while the program ends.
SharedProfiles& Shared() {
  static SharedProfiles* s = new SharedProfiles;
  return *s;
}

// This thread's slot, given back when the thread ends.
struct TThreadSlot {
  THazardSlot* Slot = nullptr;
  int32_t Depth = 0;  // nested claims reuse the outer one
  ~TThreadSlot() {
    if (!Slot) return;
    Slot->Held.store(nullptr, std::memory_order_release);
    Slot->Taken.store(false, std::memory_order_release);
  }
};
thread_local TThreadSlot tSlot;

// Caller holds the lock.
bool SetProfileLocked(SharedProfiles& s, const void* Data, int32_t Length) {
  if (!Data || Length <= 0) return false;
  auto state = std::make_unique<TCMYKState>();
  if (!state->Build(Data, Length)) return false;
  s.Publish(std::move(state));
  return true;
}

// The profile in use while the claim lives: a replacement frees it only after the claim ends. Nil when
// conversions use the arithmetic.
class TProfileClaim {
 public:
  TProfileClaim() {
    if (!QxUseCMYKProfile) return;
    auto& s = Shared();
    if (!s.Current.load(std::memory_order_acquire) && !QxInitCMYKProfiles()) return;
    TThreadSlot& t = tSlot;
    if (t.Depth > 0) {
      FProfile = t.Slot->Held.load(std::memory_order_relaxed);
      ++t.Depth;
      return;
    }
    if (!t.Slot) t.Slot = s.TakeSlot();
    const TCMYKState* p = s.Current.load(std::memory_order_acquire);
    while (p) {
      if (auto hook = QxCMYKBeforeClaimHook.load(std::memory_order_relaxed)) hook();
      // A replacement that came before the claim may already have freed p: it is claimed only once
      // Current is seen unchanged after the mark.
      t.Slot->Held.store(p, std::memory_order_seq_cst);
      const TCMYKState* q = s.Current.load(std::memory_order_seq_cst);
      if (q == p) break;
      p = q;
    }
    if (!p) {
      t.Slot->Held.store(nullptr, std::memory_order_release);
      return;
    }
    FProfile = p;
    t.Depth = 1;
  }
  ~TProfileClaim() {
    if (!FProfile) return;
    TThreadSlot& t = tSlot;
    if (--t.Depth == 0) t.Slot->Held.store(nullptr, std::memory_order_release);
  }
  TProfileClaim(const TProfileClaim&) = delete;
  TProfileClaim& operator=(const TProfileClaim&) = delete;
  const TCMYKState* get() const { return FProfile; }

 private:
  const TCMYKState* FProfile = nullptr;
};

int32_t Clamp255(int32_t v) { return std::clamp(v, 0, 255); }

// sRGB <-> CIE L*a*b* with the library's byte layout (l = L* x 255 / 100, a and b signed).
TQxCIELab RGBToLab(TQxRGB c) {
  auto lin = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double R = lin(c.r), G = lin(c.g), B = lin(c.b);
  const double X = (0.412453 * R + 0.35758 * G + 0.180423 * B) / 0.95047;
  const double Y = 0.212671 * R + 0.71516 * G + 0.072169 * B;
  const double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 1.088883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  const double L = Y <= 0.008856 ? 903.3 * Y : 116.0 * f(Y) - 16.0;
  const double a = 500.0 * (f(X) - f(Y)), b = 200.0 * (f(Y) - f(Z));
  TQxCIELab r;
  r.l = uint8_t(Clamp255(int32_t(std::trunc(L * 255.0 / 100.0))));
  r.a = int8_t(std::clamp(std::trunc(a), -128.0, 127.0));
  r.b = int8_t(std::clamp(std::trunc(b), -128.0, 127.0));
  return r;
}

TQxRGB LabToRGB(TQxCIELab c) {
  const double L = c.l * 100.0 / 255.0;
  double fy = (L + 16.0) / 116.0, fx = fy + c.a / 500.0, fz = fy - c.b / 200.0;
  auto inv = [](double f) {
    const double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
  };
  const double X = inv(fx) * 0.95047, Y = inv(fy), Z = inv(fz) * 1.08883;
  double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                   0.0557 * X - 0.204 * Y + 1.057 * Z};
  uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    double v = rgb[i];
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    out[i] = uint8_t(std::clamp(std::nearbyint(v * 255.0), 0.0, 255.0));
  }
  return TQxRGB{out[2], out[1], out[0]};
}

TQxRGB YCbCrToRGB(int32_t Y, int32_t Cb, int32_t Cr) {
  const int32_t r = int32_t(std::trunc(Y + 1.402 * (Cr - 128)));
  const int32_t g = int32_t(std::trunc(Y - 0.34414 * (Cb - 128) - 0.71414 * (Cr - 128)));
  const int32_t b = int32_t(std::trunc(Y + 1.772 * (Cb - 128)));
  return TQxRGB{uint8_t(Clamp255(b)), uint8_t(Clamp255(g)), uint8_t(Clamp255(r))};
}

}  // namespace

bool QxSetCMYKProfile(const void* Data, int32_t Length) {
  auto& s = Shared();
  std::lock_guard<std::mutex> guard(s.Lock);
  return SetProfileLocked(s, Data, Length);
}

std::vector<std::string>& QxInstalledCMYKProfilePaths() {
  // CMYK output profiles of the system's printing packages.
  static std::vector<std::string> paths{"/usr/share/color/icc/ghostscript/default_cmyk.icc",
                                        "/usr/share/color/icc/ghostscript/ps_cmyk.icc"};
  return paths;
}

bool QxInitCMYKProfiles() {
  auto& s = Shared();
  if (s.Current.load(std::memory_order_acquire)) return true;
  if (s.TriedInstalled.load(std::memory_order_acquire)) return false;
  // A thread that arrives while another prepares the profile waits for it instead of falling back.
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.Current.load(std::memory_order_acquire)) return true;
  if (s.TriedInstalled.load(std::memory_order_relaxed)) return false;
  bool found = false;
  for (const std::string& Path : QxInstalledCMYKProfilePaths()) {
    std::ifstream f(Path, std::ios::binary);
    if (!f) continue;
    std::vector<char> Data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (Data.size() < 128 || Data.size() > (64u << 20)) continue;
    // A printer profile of CMYK colours.
    if (std::memcmp(Data.data() + 12, "prtr", 4) != 0 || std::memcmp(Data.data() + 16, "CMYK", 4) != 0) continue;
    if ((found = SetProfileLocked(s, Data.data(), int32_t(Data.size())))) break;
  }
  s.TriedInstalled.store(true, std::memory_order_release);
  return found;
}

void QxFreeCMYKProfiles() {
  auto& s = Shared();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Current.store(nullptr, std::memory_order_seq_cst);
  if (s.Owned) s.Retired.push_back(std::move(s.Owned));
  s.FreeUnclaimed();
  s.TriedInstalled.store(false, std::memory_order_release);
}

int32_t QxCMYKProfilesKept() {
  auto& s = Shared();
  std::lock_guard<std::mutex> guard(s.Lock);
  return int32_t(s.Retired.size()) + (s.Owned ? 1 : 0);
}

TQxRGB QxCMYK2RGB(TQxCMYK Color) {
  TProfileClaim claim;
  if (const TCMYKState* p = claim.get()) {
    TQxRGB out;
    p->ToRGB(reinterpret_cast<const uint8_t*>(&Color), 4, reinterpret_cast<uint8_t*>(&out), 1, false);
    return out;
  }
  return TQxRGB{uint8_t(Color.y * Color.k / 255), uint8_t(Color.m * Color.k / 255),
                uint8_t(Color.c * Color.k / 255)};
}

TQxCMYK QxRGB2CMYK(TQxRGB Color) {
  TProfileClaim claim;
  if (const TCMYKState* p = claim.get()) {
    TQxCMYK out;
    cmsDoTransform(p->ToCMYK, &Color, &out, 1);
    return out;
  }
  int32_t k = std::max({Color.r, Color.g, Color.b});
  if (k == 0) k = 1;
  return TQxCMYK{uint8_t(Color.r * 255 / k), uint8_t(Color.g * 255 / k), uint8_t(Color.b * 255 / k), uint8_t(k)};
}

void QxConvertColorRow(const void* Src, TQxColorLayout SrcLayout, void* Dest, TQxColorLayout DestLayout,
                       int32_t Count, TIOParamsVals* Params) {
  if (!Src || !Dest || Count <= 0) return;
  if (QxColorManagement && Params) {
    TQxICC* profile = Params->InputICC.get();
    if (Params->OutputICC && !(profile && profile->IsValid())) profile = Params->OutputICC.get();
    if (profile && profile->IsValid() && !profile->Applied()) {
      TQxICC* def = Params->GetDefaultICC();
      if (def && def->IsValid() &&
          profile->Transform(def, SrcLayout, DestLayout, 0, 0, Src, Dest, Count))
        return;
    }
  }
  const auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dest);
  using L = TQxColorLayout;
  switch (SrcLayout) {
    case L::qxclRGB:
      if (DestLayout != L::qxclBGR) return;
      for (int32_t i = 0; i < Count; ++i, s += 3, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
      return;
    case L::qxclBGR:
      switch (DestLayout) {
        case L::qxclBGR:
          std::memmove(d, s, size_t(Count) * 3);
          return;
        case L::qxclCMYK:
          if (TProfileClaim claim; const TCMYKState* p = claim.get()) {
            cmsDoTransform(p->ToCMYK, s, d, cmsUInt32Number(Count));
            return;
          }
          for (int32_t i = 0; i < Count; ++i, s += 3, d += 4) {
            const TQxCMYK c = QxRGB2CMYK(TQxRGB{s[0], s[1], s[2]});
            std::memcpy(d, &c, 4);
          }
          return;
        case L::qxclLab:
          for (int32_t i = 0; i < Count; ++i, s += 3, d += 3) {
            const TQxCIELab c = RGBToLab(TQxRGB{s[0], s[1], s[2]});
            std::memcpy(d, &c, 3);
          }
          return;
        case L::qxclGray:
          for (int32_t i = 0; i < Count; ++i, s += 3, ++d) *d = uint8_t((s[2] * 21 + s[1] * 71 + s[0] * 8) / 100);
          return;
        default:
          return;
      }
    default:
      break;
  }
  if (DestLayout != L::qxclBGR) return;
  // Whole rows through the profile: no per-pixel call, lock or allocation.
  if (SrcLayout == L::qxclCMYK || SrcLayout == L::qxclCMYKWide)
    if (TProfileClaim claim; const TCMYKState* p = claim.get()) {
      if (SrcLayout == L::qxclCMYK)
        p->ToRGB(s, 4, d, Count, false);
      else
        p->ToRGB(s, 6, d, Count, true);  // inks counted upwards: complemented as read
      return;
    }
  for (int32_t i = 0; i < Count; ++i, d += 3) {
    TQxRGB c{};
    switch (SrcLayout) {
      case L::qxclCMYK: {
        TQxCMYK k;
        std::memcpy(&k, s, 4);
        c = QxCMYK2RGB(k);
        s += 4;
        break;
      }
      case L::qxclCMYKWide:
        // Inks counted upwards: complemented into a local copy, so the caller's row stays as it was.
        c = QxCMYK2RGB(TQxCMYK{uint8_t(255 - s[0]), uint8_t(255 - s[1]), uint8_t(255 - s[2]), uint8_t(255 - s[3])});
        s += 6;
        break;
      case L::qxclLab: {
        TQxCIELab l;
        std::memcpy(&l, s, 3);
        c = LabToRGB(l);
        s += 3;
        break;
      }
      case L::qxclRGB48:
        c = TQxRGB{s[5], s[3], s[1]};
        s += 6;
        break;
      case L::qxclRGB48Swapped:
        c = TQxRGB{s[4], s[2], s[0]};
        s += 6;
        break;
      case L::qxclYCbCr:
        c = YCbCrToRGB(s[0], s[1], s[2]);
        s += 3;
        break;
      default:
        return;  // gray and others: nothing to do
    }
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
  }
}
