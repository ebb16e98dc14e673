// The layers file with its layers' raw bitmaps deflated (compression -1), from the records as they lie
// inflated: the input is a layers file of uncompressed raw bitmaps (compression -2) whose blocks the target
// deflates itself, so that every field of a raw bitmap is reached behind the compression. The result is
// loaded through the I/O component, into a view directly, and into a view whose base keeps its rows in a
// platform bitmap; what loads is painted at a zoom the input picks.
//
// Input: a flags byte (bits 0-2: the zoom; bit 3: keep the blocks as they are, compression -2), then the
// layers file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/deflate.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/types.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/view.h"
#include "platform/base/streams.h"

namespace {

constexpr double kZooms[8] = {100, 1, 25, 50, 200, 370, 1600, 40000};
constexpr size_t kHeader = 25;  // magic, version, compression, count

template <typename T>
bool At(const uint8_t* P, size_t N, size_t Pos, T& V) {
  if (Pos > N || N - Pos < sizeof(T)) return false;
  std::memcpy(&V, P + Pos, sizeof(T));
  return true;
}

// The file with every raw block deflated, the records' offsets moved to the new blocks; a record or block
// that does not parse is left as it stands.
std::vector<uint8_t> Deflated(const uint8_t* P, size_t N) {
  std::vector<uint8_t> out(P, P + N);
  int32_t version = 0, compression = 0, count = 0;
  if (!At(P, N, 13, version) || !At(P, N, 17, compression) || !At(P, N, 21, count) || compression != -2)
    return out;
  const int32_t minus1 = -1;
  std::memcpy(out.data() + 17, &minus1, 4);
  size_t pos = kHeader;
  for (int32_t k = 0; k < count && k < 64; ++k) {
    pos += 36 + (version >= 3 ? 1 : 0);
    if (version >= 3) {
      int32_t n = 0, u = 0;
      pos += 2;
      if (!At(P, N, pos, n) || n < 0) break;
      pos += 4 + size_t(n);
      if (!At(P, N, pos, u) || u < 0) break;
      pos += 4 + size_t(u) + 1;
    }
    if (version >= 4) ++pos;
    if (version >= 6) ++pos;
    int64_t offset = -1;
    if (!At(P, N, pos, offset)) break;
    const size_t field = pos;
    pos += 8;
    int32_t len = 0;
    if (offset < 0 || uint64_t(offset) >= N || !At(P, N, size_t(offset), len) || len <= 0 ||
        size_t(len) > N - size_t(offset) - 4)
      continue;
    const std::vector<uint8_t> z = FuzzDeflate(P + offset + 4, size_t(len), 2);
    if (z.empty()) continue;
    const size_t zn = z.size();
    const int64_t at = int64_t(out.size());
    const int32_t zlen = int32_t(zn);
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(&zlen), reinterpret_cast<const uint8_t*>(&zlen) + 4);
    out.insert(out.end(), z.begin(), z.begin() + zn);
    std::memcpy(out.data() + field, &at, 8);
  }
  return out;
}

TQuillotView* NewView(bool Legacy) {
  auto* v = new TQuillotView(nullptr);
  v->OffscreenMode = true;
  v->SetBounds(0, 0, 64, 48);
  // The layers together stay within this budget, whatever the records state, as a caller may set it.
  v->GetIO()->Params->MaxPixels = int64_t(1) << 22;
  v->GetQxBitmap()->Allocate(8, 6, TQxPixelFormat::qx24RGB);
  if (Legacy) v->SetLegacyBitmap(true);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1) return 0;
  static TQuillotView* view = NewView(false);
  static TQuillotView* legacy = NewView(true);
  const uint8_t flags = Data[0];
  const std::vector<uint8_t> file = (flags & 8) ? std::vector<uint8_t>(Data + 1, Data + Size) : Deflated(Data + 1, Size - 1);
  TMemoryStream s;
  if (!file.empty()) s.WriteBuffer(file.data(), int64_t(file.size()));
  // A load may have given the second view's base storage of another kind: it gets a platform bitmap again.
  if (legacy->LayerCount() > 0 && !legacy->GetLayer(0)->Bitmap->HeldTBitmap()) {
    legacy->SetCurrentLayer(0);
    TQxBitmap* b = legacy->GetQxBitmap();
    if (b->Width() < 1 || b->Height() < 1) b->Allocate(8, 6, TQxPixelFormat::qx24RGB);
    b->SetLocation(TQxLocation::qxTBitmap);
  }
  for (TQuillotView* v : {view, legacy}) {
    s.SetPosition(0);
    try {
      v->GetIO()->LoadFromStreamAs(s, qxffLayers);
    } catch (...) {
      // Damaged compressed data raises; the view stays usable.
    }
    s.SetPosition(0);
    try {
      v->LoadLayersFromStream(&s);
    } catch (...) {
    }
    v->SetZoom(kZooms[flags & 7]);
    v->UpdateView();
    v->PaintView();
    v->SetZoom(100);
  }
  return 0;
}
