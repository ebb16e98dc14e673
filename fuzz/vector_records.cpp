// The object records of the vector-objects stream as they lie inflated: the target wraps them itself (header,
// an optional picture slot, the zlib part with its checksum, and for a container the layers before them), so
// that every record value is reached; a mutation of the compressed part would only fail its checksum.
// What loads is drawn at a zoom the input picks (memos through the text control), saved, and opened as a
// picture through the I/O component.
//
// Input: a flags byte, a version byte, then the records (int32 count, the records of that version).
//   flags bit 0: a layers-and-objects container; bit 1: opened as a picture by a bare I/O component;
//   bit 2: antialiased; bits 3-5: the zoom; bit 6: a picture in slot 0; bit 7: a repeat comes before the
//   records: uint16 offset, uint16 length, uint32 times: that part of the records stands that many times
//   (up to 32 MB in all), so that a small input states a polyline of millions of points or a text of
//   millions of characters, as a small compressed file does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/deflate.h"
#include "fuzz/vect_picture_io.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "platform/base/streams.h"

namespace {

constexpr double kZooms[8] = {1.0, 0.01, 0.25, 0.5, 2.0, 3.7, 16.0, 400.0};

void Put(std::vector<uint8_t>& Out, const void* P, size_t N) {
  const uint8_t* b = static_cast<const uint8_t*>(P);
  Out.insert(Out.end(), b, b + N);
}
void Put32(std::vector<uint8_t>& Out, int32_t V) { Put(Out, &V, 4); }

// A small picture for slot 0 as the writers store it: PNG, or BMP for versions '1' and '2'.
const std::vector<uint8_t>& Picture(bool Bmp) {
  static std::vector<uint8_t> png, bmp;
  if (png.empty()) {
    TQxBitmap b(3, 2, TQxPixelFormat::qx24RGB);
    b.Fill(0x3366CC);
    TQuillotIO io(&b);
    TMemoryStream m, n;
    io.SavePngStream(m);
    png.assign(static_cast<const uint8_t*>(m.Memory()), static_cast<const uint8_t*>(m.Memory()) + m.Size());
    io.SaveBmpStream(n);
    bmp.assign(static_cast<const uint8_t*>(n.Memory()), static_cast<const uint8_t*>(n.Memory()) + n.Size());
  }
  return Bmp ? bmp : png;
}

// The layers part of a container: a small picture and one layer over it, as the view writes them.
const std::vector<uint8_t>& Layers() {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) {
    TQuillotView v(nullptr);
    v.GetQxBitmap()->Allocate(6, 4, TQxPixelFormat::qx24RGB);
    v.GetQxBitmap()->Fill(0xFFFFFF);
    v.AddLayer();
    TMemoryStream m;
    v.SaveLayersToStream(&m, -2);
    bytes.assign(static_cast<const uint8_t*>(m.Memory()), static_cast<const uint8_t*>(m.Memory()) + m.Size());
  }
  return bytes;
}

// Z: the records deflated.
std::vector<uint8_t> Wrap(char V, bool Slot, const std::vector<uint8_t>& Z) {
  std::vector<uint8_t> s = {'Q', 'X', 'V', uint8_t(V)};
  Put32(s, 0);  // total length, patched below
  if (V == '1') {
    Put32(s, 1);
  } else {
    const double scale = 1.0;
    Put(s, &scale, 8);
  }
  Put32(s, Slot ? 1 : 0);
  if (Slot) {
    Put32(s, 1);
    const auto& pic = Picture(V <= '2');
    Put(s, pic.data(), pic.size());
    if (V >= '7' && V <= '<') {
      // The alpha rows of the 3 x 2 picture, 4 bytes each.
      const uint8_t rows[8] = {255, 128, 0, 0, 64, 255, 32, 0};
      const auto z = FuzzDeflate(rows, sizeof rows);
      Put32(s, int32_t(z.size()));
      Put(s, z.data(), z.size());
    }
  }
  Put(s, Z.data(), Z.size());
  const int32_t total = int32_t(s.size());
  std::memcpy(s.data() + 4, &total, 4);
  return s;
}

// The records with their repeated part standing as many times as asked, deflated: the repeats are deflated
// once, not written out and deflated whole for every input.
std::vector<uint8_t> DeflateRepeated(const uint8_t* Spec, const uint8_t* Records, size_t N) {
  uint16_t off, len;
  uint32_t times;
  std::memcpy(&off, Spec, 2);
  std::memcpy(&len, Spec + 2, 2);
  std::memcpy(&times, Spec + 4, 4);
  constexpr size_t kMost = size_t(32) << 20;
  if (off > N) off = uint16_t(N);
  if (len > N - off) len = uint16_t(N - off);
  const size_t n = len > 0 ? std::min<size_t>(times, kMost / len) : 0;
  return FuzzDeflateRepeated(Records, off, Records + off, len, n, Records + off + len, N - off - len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 2) return 0;
  const uint8_t flags = Data[0];
  const char v = char('1' + Data[1] % ('R' - '1' + 1));
  const bool all = flags & 1, picture = flags & 2, aa = flags & 4, slot = flags & 64;
  std::vector<uint8_t> deflated;
  if (flags & 128) {
    if (Size < 10) return 0;
    deflated = DeflateRepeated(Data + 2, Data + 10, Size - 10);
  } else {
    deflated = FuzzDeflate(Data + 2, Size - 2);
  }
  const double zoom = kZooms[(flags >> 3) & 7];
  std::vector<uint8_t> bytes;
  if (all) {
    const auto& layers = Layers();
    Put32(bytes, int32_t(4 + layers.size()));
    Put(bytes, layers.data(), layers.size());
  }
  const auto objects = Wrap(v, slot, deflated);
  Put(bytes, objects.data(), objects.size());
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);

  if (picture) {
    LoadObjectsAsPicture(s, all);
    return 0;
  }

  static TQuillotVect* view = [] {
    auto* w = new TQuillotVect(nullptr);
    w->OffscreenMode = true;
    w->SetBounds(0, 0, 80, 60);
    w->GetIO()->Params->MaxPixels = int64_t(1) << 20;
    return w;
  }();
  view->GetQxBitmap()->Allocate(64, 48, TQxPixelFormat::qx24RGB);
  // The zoom is set before the load: the view then draws the objects once, as the load paints it, rather
  // than again at each change of zoom.
  view->SetZoom(zoom * 100);
  bool ok = false;
  try {
    ok = all ? view->LoadAllFromStream(&s) : view->LoadObjectsFromStream(&s);
  } catch (...) {
    // The layers part may raise on damaged compressed data; the view stays usable.
  }
  if (ok) {
    TQxBitmap b(40, 30, TQxPixelFormat::qx24RGB);
    view->DrawObjectsIntoBitmap(&b, aa, -3);
    TMemoryStream out;
    view->SaveObjectsToStream(&out);
    view->ClearAllObjects();
  }
  return 0;
}
