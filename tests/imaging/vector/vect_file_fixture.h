#pragma once
// Helpers of the objects-file tests, loaded at once or on workers: records of a kind, the bytes of a stream
// and loads of them.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "vect_fixture.h"

inline TQxVObject Shape(TQxVObjectKind Kind, int32_t X2, int32_t Y2) {
  TQxVObject o;
  o.Kind = Kind;
  o.x2 = X2, o.y2 = Y2;
  return o;
}

inline std::vector<uint8_t> Bytes(TMemoryStream& S) {
  std::vector<uint8_t> b(size_t(S.Size()));
  S.SetPosition(0);
  if (!b.empty()) S.ReadBuffer(b.data(), int64_t(b.size()));
  return b;
}

inline void LoadInto(TQuillotIO& IO, const std::vector<uint8_t>& B, int32_t Format) {
  TMemoryStream s;
  s.WriteBuffer(B.data(), int64_t(B.size()));
  s.SetPosition(0);
  IO.LoadFromStreamAs(s, Format);
}

// A picture of W x H in one colour.
inline std::unique_ptr<TQxBitmap> Plain(int32_t W, int32_t H, uint32_t Color) {
  auto b = std::make_unique<TQxBitmap>(W, H, TQxPixelFormat::qx24RGB);
  b->Fill(double(Color));
  return b;
}

// A container of a 10 x 10 picture and a 14 x 10 layer at x 20, stored raw: its layers merge into 34 x 10.
inline void SaveSpreadContainer(TMemoryStream& All) {
  TQuillotVect src(nullptr);
  MakePicture(src, 10, 10);
  src.AddLayer();
  src.CurrentBitmap()->Allocate(14, 10, TQxPixelFormat::qx24RGB);
  src.CurrentLayer()->PosX = 20;
  src.SaveAllToStream(&All, -1);
}
