// The vector-objects stream ("QXV", versions '1' to 'R') and the image-plus-objects container, and their
// place in the I/O component's load dispatch and detection.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <zlib.h>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/services.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/zstreams.h"
#include "imaging/vector/vect.h"
#include "imaging/view/layer.h"
#include "platform/base/codepage.h"
#include "platform/base/streams.h"
#include "platform/base/threads.h"

namespace {

constexpr char kFirstVersion = '1', kLastVersion = 'R';
constexpr int kMaxGroupDepth = 32;
// Inflated object data larger than this is taken for a damaged stream.
constexpr int64_t kMaxObjectData = int64_t(512) << 20;
// The smallest object record of any version (no handle, empty name): checked against what remains.
constexpr int64_t kMinRecordSize = 40;
constexpr const char* kPicturesTooLarge = "The pictures of the vector objects hold more pixels than allowed";
constexpr const char* kTooManyObjects = "The vector-objects file holds more objects than a view can take";
constexpr const char* kTooManyToSave = "The view holds more objects than a vector-objects file can take";
constexpr const char* kStatesMoreThanHeld = "The vector-objects file states more object data than it holds";
constexpr const char* kObjectDataTooLarge = "The object data of the vector-objects file inflate past the size allowed";

// How many containers' layers this thread is reading: a layer stored as a container would otherwise read
// a container inside itself without end. Only the layer reading counts, not the handlers a load calls.
thread_local int32_t GContainerLayersOpen = 0;

// How many loads through a component this thread is putting into a view: those note their own stamp, given
// when they were handed over. A load the caller makes straight on the view is noted as shown when it ends.
thread_local int32_t GComponentLoadsOpen = 0;

struct EBadVect : std::runtime_error {
  EBadVect() : std::runtime_error("damaged vector-objects stream") {}
};
// A count or a length that asks for more bytes than the inflated object data hold.
struct EShortVect : EBadVect {};

// ---- writing ----
void W8(TStream* S, uint8_t V) { S->WriteBuffer(&V, 1); }
void W32(TStream* S, int32_t V) { S->WriteBuffer(&V, 4); }
void WD(TStream* S, double V) { S->WriteBuffer(&V, 8); }
void WStr(TStream* S, const std::string& Raw) {
  W32(S, int32_t(Raw.size()));
  if (!Raw.empty()) S->WriteBuffer(Raw.data(), int64_t(Raw.size()));
}
void WFont(TStream* S, const std::optional<TQxLogFont>& F) {
  if (!F) {
    W8(S, 0);
    return;
  }
  W8(S, 1);
  uint8_t b[QxLogFontSize];
  QxLogFontToBytes(*F, b);
  S->WriteBuffer(b, QxLogFontSize);
}

}  // namespace

// ---- reading the inflated object data, every count checked against what is left ----
struct TQxVectReader {
  const uint8_t* P;
  int64_t N;
  int64_t Pos = 0;
  int64_t Left() const { return N - Pos; }
  void Need(int64_t C) const {
    if (C < 0 || C > Left()) throw EShortVect();
  }
  void Get(void* D, int64_t C) {
    Need(C);
    std::memcpy(D, P + Pos, size_t(C));
    Pos += C;
  }
  uint8_t U8() {
    uint8_t v;
    Get(&v, 1);
    return v;
  }
  bool B() { return U8() != 0; }
  int32_t I32() {
    int32_t v;
    Get(&v, 4);
    return v;
  }
  double D() {
    double v;
    Get(&v, 8);
    if (!std::isfinite(v)) v = 0;
    return v;
  }
  std::string Str() {
    const int32_t n = I32();
    Need(n);
    std::string s(reinterpret_cast<const char*>(P + Pos), size_t(n));
    Pos += n;
    return s;
  }
  std::optional<TQxLogFont> Font() {
    if (!B()) return std::nullopt;
    uint8_t b[QxLogFontSize];
    Get(b, QxLogFontSize);
    return QxLogFontFromBytes(b);
  }
};

namespace {
using TReader = TQxVectReader;

// A stream over a TReader's bytes, for custom objects that read their own data.
class TReaderStream : public TStream {
 public:
  explicit TReaderStream(TReader& R) : FR(R) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t c = std::max<int64_t>(0, std::min(Count, FR.Left()));
    if (c > 0) FR.Get(Buffer, c);
    return c;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    int64_t p = Origin == TSeekOrigin::soBeginning ? Offset : Origin == TSeekOrigin::soCurrent ? FR.Pos + Offset
                                                                                                : FR.N + Offset;
    FR.Pos = std::clamp<int64_t>(p, 0, FR.N);
    return FR.Pos;
  }

 private:
  TReader& FR;
};

// What inflating a block gives: all of it, a damaged block, or more than the limit.
enum class TInflated { Whole, Damaged, TooLarge };

// Inflated bytes in a block grown by realloc: large blocks move by remapping, not copying, and the room
// is never cleared before zlib writes it.
struct TInflatedBytes {
  uint8_t* P = nullptr;
  int64_t N = 0;
  TInflatedBytes() = default;
  TInflatedBytes(const TInflatedBytes&) = delete;
  TInflatedBytes& operator=(const TInflatedBytes&) = delete;
  ~TInflatedBytes() { std::free(P); }
  bool Grow(int64_t Room) {
    void* q = std::realloc(P, size_t(std::max<int64_t>(Room, 1)));
    if (!q) return false;
    P = static_cast<uint8_t*>(q);
    return true;
  }
};

// Inflates a whole zlib block into Out; Whole only when it ends properly (checksum included) within the
// limit. The room doubles as it fills, never past what N compressed bytes can carry (deflate's longest
// output is 1032 bytes for each input byte) nor past the limit, so that its cost follows the bytes given.
TInflated InflateAll(const uint8_t* In, size_t N, TInflatedBytes& Out, int64_t Limit) {
  Out.N = 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return TInflated::Damaged;
  z.next_in = const_cast<Bytef*>(In);
  z.avail_in = uInt(N);
  const int64_t most = std::min<int64_t>(Limit, int64_t(N) * 1032 + 64);
  int64_t room = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (Out.N == room) {
      if (room >= most) {
        // Full: one more byte tells a block that ends here from one that would pass the limit.
        uint8_t probe;
        z.next_out = &probe;
        z.avail_out = 1;
        rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0) rc = Z_MEM_ERROR;
        break;
      }
      const int64_t next = std::min<int64_t>(most, std::max<int64_t>(65536, room * 2));
      if (!Out.Grow(next)) {
        rc = Z_MEM_ERROR;
        break;
      }
      room = next;
    }
    z.next_out = Out.P + Out.N;
    z.avail_out = uInt(std::min<int64_t>(room - Out.N, UINT32_MAX));
    const uInt before = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    Out.N += before - z.avail_out;
    if (rc == Z_BUF_ERROR) break;  // the input ended before the block did
  }
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return TInflated::Whole;
  return rc == Z_MEM_ERROR && Out.N >= Limit ? TInflated::TooLarge : TInflated::Damaged;
}

int32_t ReadI32(TStream* S) {
  int32_t v;
  if (S->Read(&v, 4) != 4) throw EBadVect();
  return v;
}

bool IsKindByte(uint8_t K) { return K <= uint8_t(TQxVObjectKind::qvkCustom); }

TBrushStyle BrushOf(uint8_t V) { return V <= uint8_t(TBrushStyle::bsDiagCross) ? TBrushStyle(V) : TBrushStyle::bsSolid; }
TPenStyle PenOf(uint8_t V) { return V <= uint8_t(TPenStyle::psAlternate) ? TPenStyle(V) : TPenStyle::psSolid; }

std::string TextToFile(const std::string& Utf8, const std::optional<TQxLogFont>& F) {
  return Utf8ToCodePage(Utf8, QxCodePageOfCharset(F ? F->CharSet : 0));
}
std::string TextFromFile(const std::string& Raw, const std::optional<TQxLogFont>& F) {
  return CodePageToUtf8(Raw, QxCodePageOfCharset(F ? F->CharSet : 0));
}

}  // namespace

// The parts of a view that a load replaces, kept aside so that a bad stream leaves the view as it was.
struct TQxVectSavedState {
  std::vector<TQxVObject> Objects;
  std::vector<int32_t> Order, Selection;
  double MeasureScale = 1;
};

// ---------------------------------------------------------------- writing

void TQuillotVect::WriteObjectRecord(TStream* S, int32_t Handle) {
  if (Handle == QxHandleNone) {
    for (int32_t h : FOrder) WriteObjectRecord(S, h);
    return;
  }
  TQxVObject* rp = ObjectRecord(Handle);
  if (!rp) return;
  const TQxVObject& r = *rp;
  const auto k = r.Kind;
  W32(S, Handle);
  W32(S, r.x1), W32(S, r.y1), W32(S, r.x2), W32(S, r.y2);
  W8(S, uint8_t(k));
  W8(S, r.KeepAspect);
  W8(S, r.BlendOperation);
  W8(S, r.SoftShadow.Enabled);
  WD(S, r.SoftShadow.Radius);
  W32(S, r.SoftShadow.OffsetX), W32(S, r.SoftShadow.OffsetY);
  W32(S, r.SoftShadow.Intensity);
  S->WriteBuffer(&r.SoftShadow.ShadowColor, 3);
  WStr(S, FTextAsIs ? r.Name.value_or("") : Utf8ToCodePage(r.Name.value_or(""), 1252));
  W32(S, r.Tag);
  W32(S, r.PenColor);
  W8(S, uint8_t(r.PenStyle));
  W32(S, r.PenWidth);
  W32(S, r.BrushColor);
  W8(S, uint8_t(r.BrushStyle));
  W8(S, r.Flags);
  W32(S, r.Transparency);
  W8(S, r.Highlight);
  W8(S, r.TextQuality);
  {
    const int32_t m = r.OwnedUserData.empty() ? 0 : int32_t(r.OwnedUserData.size());
    W32(S, m);
    if (m > 0) S->WriteBuffer(r.OwnedUserData.data(), m);
  }
  if (k == TQxVObjectKind::qvkLabelledLine) {
    W32(S, r.LabelColor);
    W8(S, uint8_t(r.LabelBrushStyle));
    W8(S, r.LabelAtEnd);
    W8(S, r.LabelFrame);
  }
  if (k == TQxVObjectKind::qvkLine || k == TQxVObjectKind::qvkLabelledLine) {
    W8(S, r.StartShape), W8(S, r.EndShape);
    W32(S, r.EndShapeWidth), W32(S, r.EndShapeLength);
  }
  if (k == TQxVObjectKind::qvkArc) WD(S, r.StartAngle), WD(S, r.EndAngle);
  if (k == TQxVObjectKind::qvkBitmap) {
    W32(S, r.BitmapIndex);
    W8(S, r.BitmapFrame);
    // A bitmap's font is not stored, so its caption is read back in the default code page: write it so.
    WStr(S, FTextAsIs ? r.Text.value_or("") : TextToFile(r.Text.value_or(""), std::nullopt));
  }
  if (k == TQxVObjectKind::qvkText || k == TQxVObjectKind::qvkLabelledLine || k == TQxVObjectKind::qvkCustom) {
    W8(S, r.TextAlign);
    W8(S, r.AutoSize);
    WStr(S, FTextAsIs ? r.Text.value_or("") : TextToFile(r.Text.value_or(""), r.Font));
    WFont(S, r.Font);
    W32(S, int32_t(r.TextPath.size()));
    if (!r.TextPath.empty()) {
      for (const auto& p : r.TextPath) WD(S, p.X), WD(S, p.Y);
      W32(S, r.CharAngle);
    }
  }
  if (k == TQxVObjectKind::qvkMemo) {
    // The memo's text is the editor's own 8-bit text.
    // Bound to the text itself (both arms lvalues): a memo may hold millions of characters, not to be copied.
    static const std::string kNoText;
    const std::string& t = r.Text ? *r.Text : kNoText;
    WStr(S, t);
    WFont(S, r.Font);
    const bool hasIdx = r.CharFormatIndexes.has_value();
    W8(S, hasIdx);
    if (hasIdx) {
      // One index per character: those held are written as they lie, a character past them gets format 0.
      const std::vector<int32_t>& idx = *r.CharFormatIndexes;
      const size_t held = std::min(idx.size(), t.size());
      if (held > 0) S->WriteBuffer(idx.data(), int64_t(held) * 4);
      static const int32_t kZeros[4096] = {};
      for (size_t left = t.size() - held; left > 0;) {
        const size_t n = std::min<size_t>(left, 4096);
        S->WriteBuffer(kZeros, int64_t(n) * 4);
        left -= n;
      }
    }
    const int32_t f = r.CharFormats ? int32_t(r.CharFormats->size()) : 0;
    W32(S, f);
    for (int32_t i = 0; i < f; ++i) S->WriteBuffer(&(*r.CharFormats)[size_t(i)], sizeof(TQxCharFormat));
    W8(S, r.UniformFormat);
    W8(S, r.AutoSize);
    W32(S, r.LineSpacing);
    W32(S, r.MemoFrameColor);
    W8(S, uint8_t(r.MemoFrameStyle));
    W8(S, r.TextAlign);
    W32(S, r.FixedCharHeight);
    W8(S, r.MemoBitmap);
    if (r.MemoBitmap) {
      W32(S, r.BitmapIndex);
      W8(S, r.BitmapFrame);
    }
    for (double m : r.MemoMargins) WD(S, m);
    W8(S, uint8_t(r.CharBackStyle));
  }
  W8(S, r.Editable);
  if (k == TQxVObjectKind::qvkRuler) {
    W8(S, uint8_t(r.RulerUnit));
    W8(S, r.RulerStyle);
    WFont(S, r.Font);
  }
  if (k == TQxVObjectKind::qvkPolyline) {
    W32(S, int32_t(r.Points.size()));
    // As the reader takes them: x then y, 32 bits each, in the structure's own order.
    if (!r.Points.empty()) S->WriteBuffer(r.Points.data(), int64_t(r.Points.size()) * 8);
    W32(S, r.PointBounds.Left), W32(S, r.PointBounds.Top), W32(S, r.PointBounds.Right),
        W32(S, r.PointBounds.Bottom);
    W8(S, r.Closed);
  }
  if (k == TQxVObjectKind::qvkAngle) {
    for (const auto& p : r.AnglePoints) W32(S, p.X), W32(S, p.Y);
    WFont(S, r.Font);
  }
  if (k == TQxVObjectKind::qvkCustom) {
    const std::string name = r.Custom ? QxCustomObjectClassName(*r.Custom) : std::string();
    W8(S, !name.empty());
    if (!name.empty()) {
      WStr(S, name);
      r.Custom->SaveToStream(*S);
    }
  }
}

void TQuillotVect::RefuseSaveOfTooManyObjects() const {
  // More objects than a file may bring would be written only to be refused on reading back.
  if (!FTextAsIs && FOrder.size() > size_t(FileObjectsBound)) throw EWriteError(kTooManyToSave);
}

void TQuillotVect::SaveObjectsToStream(TStream* S) {
  if (!SettleBeforeSave()) throw Exception("The view was freed while the save waited for the loads asked before it");
  WriteObjectsToStream(S);
}

void TQuillotVect::WriteObjectsToStream(TStream* S) {
  RefuseSaveOfTooManyObjects();
  PackSharedBitmaps();
  const int64_t start = S->Position();
  S->WriteBuffer("QXV", 3);
  W8(S, uint8_t(kLastVersion));
  W32(S, 0);
  WD(S, MeasureScale);
  W32(S, int32_t(FBitmaps.size()));
  for (int32_t i = 0; i < int32_t(FBitmaps.size()); ++i) {
    int32_t c = FBitmaps[size_t(i)].RefCount;
    if (FTemplate.BitmapIndex == i) --c;  // the template is not saved
    TQxBitmap* b = FBitmaps[size_t(i)].Bitmap.get();
    // A picture that could not be read stays empty; it is stored as no picture at all.
    if (!b || b->Width() <= 0 || b->Height() <= 0) c = std::min(c, 0);
    W32(S, c);
    if (c > 0) {
      TQuillotIO io(b);
      io.SavePngStream(*S);
    }
  }
  {
    TZCompressionStream z(*S, 2);
    W32(&z, int32_t(FOrder.size()));
    WriteObjectRecord(&z, QxHandleNone);
    z.Finish();
  }
  const int64_t end = S->Position();
  S->SetPosition(start + 4);
  W32(S, int32_t(end - start));
  S->SetPosition(end);
}

// ---------------------------------------------------------------- reading

void TQuillotVect::ReadRecordInto(TQxVectReader& R, char v, bool WithBitmaps, int Depth) {
  TQxVObject o;
  if (v >= '<') R.I32();
  o.x1 = R.I32(), o.y1 = R.I32(), o.x2 = R.I32(), o.y2 = R.I32();
  const uint8_t kb = R.U8();
  if (!IsKindByte(kb)) throw EBadVect();
  o.Kind = TQxVObjectKind(kb);
  const auto k = o.Kind;
  o.KeepAspect = v >= 'M' ? R.B() : false;
  o.BlendOperation = v >= 'R' ? R.U8() : 0;
  if (v <= '<') {
    o.SoftShadow = TQxVSoftShadow{};
    o.SoftShadow.OffsetX = o.SoftShadow.OffsetY = 2;
  } else {
    o.SoftShadow.Enabled = R.B();
    o.SoftShadow.Radius = R.D();
    o.SoftShadow.OffsetX = R.I32();
    o.SoftShadow.OffsetY = R.I32();
    if (v >= 'O') {
      o.SoftShadow.Intensity = R.I32();
      R.Get(&o.SoftShadow.ShadowColor, 3);
    }
  }
  o.Name = FTextAsIs ? R.Str() : CodePageToUtf8(R.Str(), 1252);
  o.Tag = R.I32();
  o.PenColor = R.I32();
  o.PenStyle = PenOf(R.U8());
  o.PenWidth = R.I32();
  o.BrushColor = R.I32();
  o.BrushStyle = BrushOf(R.U8());
  o.Flags = R.U8();
  o.Transparency = v >= '=' ? R.I32() : 255;
  o.Highlight = v >= '@' ? R.B() : false;
  o.TextQuality = v >= 'Q' ? R.U8() : 0;
  std::vector<uint8_t> user;
  if (v >= 'I') {
    const int32_t m = R.I32();
    R.Need(m);
    user.assign(R.P + R.Pos, R.P + R.Pos + m);
    R.Pos += m;
  }
  int32_t groupCount = 0;
  if (k == TQxVObjectKind::qvkNone) {
    groupCount = R.I32();
    if (Depth >= kMaxGroupDepth) throw EBadVect();
    if (groupCount < 0 || groupCount > R.Left() / kMinRecordSize) throw EShortVect();
  }
  if (k == TQxVObjectKind::qvkLabelledLine) {
    o.LabelColor = R.I32();
    o.LabelBrushStyle = BrushOf(R.U8());
    o.LabelAtEnd = R.U8();
    if (v >= 'P') o.LabelFrame = R.U8();
  }
  if (k == TQxVObjectKind::qvkLine || k == TQxVObjectKind::qvkLabelledLine) {
    o.StartShape = R.U8(), o.EndShape = R.U8();
    o.EndShapeWidth = R.I32(), o.EndShapeLength = R.I32();
  }
  if (k == TQxVObjectKind::qvkArc) o.StartAngle = R.D(), o.EndAngle = R.D();
  int32_t bitmapIndex = -1;
  std::string rawText;
  bool haveText = false;
  if (k == TQxVObjectKind::qvkBitmap) {
    bitmapIndex = R.I32();
    if (v >= 'B') o.BitmapFrame = R.B();
    if (v >= 'F') rawText = R.Str(), haveText = true;
  }
  if (k == TQxVObjectKind::qvkText || k == TQxVObjectKind::qvkLabelledLine || k == TQxVObjectKind::qvkCustom) {
    if (v >= '4') o.TextAlign = R.U8();
    if (v >= '9') o.AutoSize = R.B();
    rawText = R.Str(), haveText = true;
    o.Font = R.Font();
    o.CharAngle = -10;
    if (v >= '?') {
      const int32_t c = R.I32();
      if (c < 0 || c > R.Left() / 16) throw EShortVect();
      if (c > 0) {
        o.TextPath.resize(size_t(c));
        for (auto& p : o.TextPath) p.X = R.D(), p.Y = R.D();
        o.CharAngle = R.I32();
      }
    }
  }
  if (haveText) o.Text = FTextAsIs ? std::move(rawText) : TextFromFile(rawText, o.Font);
  if (k == TQxVObjectKind::qvkMemo) {
    o.Text = R.Str();
    o.Font = R.Font();
    const bool hasIdx = v < 'C' ? true : R.B();
    if (hasIdx) {
      const int64_t n = int64_t(o.Text->size());
      R.Need(n * 4);
      std::vector<int32_t> idx{}; idx.resize(size_t(n));
      for (auto& i : idx) i = R.I32();
      o.CharFormatIndexes = std::move(idx);
    }
    const int32_t f = R.I32();
    if (f < 0 || f > R.Left() / int64_t(sizeof(TQxCharFormat))) throw EShortVect();
    std::vector<TQxCharFormat> fmts{}; fmts.resize(size_t(f));
    for (auto& fm : fmts) R.Get(&fm, sizeof(TQxCharFormat));
    // Indexes that point past the list would make the editor read outside it.
    if (o.CharFormatIndexes)
      for (int32_t& i : *o.CharFormatIndexes)
        if (i < 0 || i >= f) {
          if (f == 0) throw EBadVect();
          i = 0;
        }
    if (hasIdx || f > 0) o.CharFormats = std::move(fmts);
    o.UniformFormat = R.B();
    o.AutoSize = R.B();
    o.LineSpacing = R.I32();
    o.MemoFrameColor = R.I32();
    o.MemoFrameStyle = PenOf(R.U8());
    o.TextAlign = R.U8();
    o.FixedCharHeight = R.I32();
    if (v >= 'I') {
      o.MemoBitmap = R.B();
      if (o.MemoBitmap) {
        bitmapIndex = R.I32();
        if (v >= 'B') o.BitmapFrame = R.B();
      }
    }
    if (v >= 'H')
      for (double& m : o.MemoMargins) m = R.D();
    o.CharBackStyle = v >= 'L' ? BrushOf(R.U8()) : TBrushStyle(0);
  }
  o.Editable = v >= 'J' ? R.B() : true;
  auto fallbackFont = [&](int32_t Height) {
    TQxLogFont f = FTemplate.Font.value_or(TQxLogFont{});
    f.Height = Height;
    f.FaceName = "Arial";
    return f;
  };
  if (k == TQxVObjectKind::qvkRuler) {
    if (v >= '5') {
      const uint8_t u = R.U8();
      o.RulerUnit = u < QxUnitCount ? TQxUnits(u) : TQxUnits::qxuPIXELS;
      o.RulerStyle = R.U8();
      if (v >= 'A') o.Font = R.Font();
    } else {
      o.RulerUnit = FMUnit;
      o.RulerStyle = 2;
    }
    if (!o.Font) o.Font = fallbackFont(12);
  }
  if (k == TQxVObjectKind::qvkPolyline) {
    if (v >= '8') {
      const int32_t p = R.I32();
      if (p < 0 || p > R.Left() / 8) throw EShortVect();
      // The points lie as the structure holds them (x then y, 32 bits each): a figure of millions is copied
      // straight into place at once, not through a block or a value at a time.
      static_assert(sizeof(TPoint) == 8 && std::is_trivially_copyable_v<TPoint>);
      o.Points.resize(size_t(p));
      if (p > 0) R.Get(o.Points.data(), int64_t(p) * 8);
      o.PointBounds.Left = R.I32(), o.PointBounds.Top = R.I32(), o.PointBounds.Right = R.I32(),
      o.PointBounds.Bottom = R.I32();
      o.Closed = v >= ';' ? R.B() : false;
    }
  }
  if (k == TQxVObjectKind::qvkAngle) {
    if (v >= ':')
      for (auto& p : o.AnglePoints) p.X = R.I32(), p.Y = R.I32();
    if (v >= 'K') o.Font = R.Font();
    if (!o.Font) o.Font = fallbackFont(10);
  }
  if (k == TQxVObjectKind::qvkCustom && v >= 'N') {
    if (R.B()) {
      const std::string name = R.Str();
      auto inst = QxCreateCustomObject(name);
      // Without its class the instance's data cannot be skipped: the stream cannot be read further.
      if (!inst) throw EBadVect();
      inst->Owner = this;
      inst->Created();
      TReaderStream rs(R);
      if (!inst->LoadFromStream(rs)) throw EBadVect();
      o.Custom = std::move(inst);
    }
  }
  if (k == TQxVObjectKind::qvkNone) {
    for (int32_t i = 0; i < groupCount; ++i) ReadRecordInto(R, v, WithBitmaps, Depth + 1);
    return;
  }
  // Our own undo snapshots hold what the view held; a file is held to what a view can sensibly take.
  if (!FTextAsIs && FObjects.size() >= size_t(FileObjectsBound)) {
    GetIO()->Params->ReadError = kTooManyObjects;
    throw EBadVect();
  }
  // The bitmap index is given after the copy, so the slot counts one reference per object using it.
  const int32_t h = AddObjectFrom(o, true);
  TQxVObject& n = FObjects[size_t(h)];
  n.OwnedUserData = std::move(user);
  n.UserDataLength = int32_t(n.OwnedUserData.size());
  if (WithBitmaps && (k == TQxVObjectKind::qvkBitmap || (k == TQxVObjectKind::qvkMemo && n.MemoBitmap)) &&
      bitmapIndex >= 0 && bitmapIndex < int32_t(FBitmaps.size()) && FBitmaps[size_t(bitmapIndex)].Bitmap) {
    n.BitmapIndex = bitmapIndex;
    ++FBitmaps[size_t(bitmapIndex)].RefCount;
  }
}

int32_t TQuillotVect::ReadObjectRecord(TStream* Stream, char Version, bool WithBitmaps) {
  // Reads one record from a stream holding object records (for instance the inflated object data).
  const int64_t pos = Stream->Position();
  const int64_t size = Stream->Size();
  if (size - pos <= 0) return QxHandleNone2;
  std::vector<uint8_t> buf(size_t(size - pos));
  Stream->ReadBuffer(buf.data(), int64_t(buf.size()));
  TReader r{buf.data(), int64_t(buf.size())};
  const size_t before = FObjects.size();
  try {
    ReadRecordInto(r, Version, WithBitmaps, 0);
  } catch (...) {
    Stream->SetPosition(pos);
    throw;
  }
  Stream->SetPosition(pos + r.Pos);
  return FObjects.size() > before ? int32_t(FObjects.size()) - 1 : QxHandleNone2;
}

bool TQuillotVect::IsVectObjectsStream(TStream* Stream) {
  if (!Stream) return false;
  const int64_t p = Stream->Position();
  char h[4];
  bool ok = false;
  try {
    ok = Stream->Read(h, 4) == 4 && std::memcmp(h, "QXV", 3) == 0 && h[3] > '0' && h[3] <= kLastVersion;
  } catch (...) {
    ok = false;
  }
  Stream->SetPosition(p);
  return ok;
}

bool TQuillotVect::LoadObjectsFromStream(TStream* S) {
  if (!S) return false;
  char h[4];
  if (S->Read(h, 4) != 4 || std::memcmp(h, "QXV", 3) != 0 || h[3] < kFirstVersion || h[3] > kLastVersion)
    return false;
  const char v = h[3];
  const int64_t start = S->Position() - 4;
  const int64_t streamSize = S->Size();

  CancelInteraction();
  // Everything that a load replaces is set aside and put back when the stream turns out to be bad.
  TQxVectSavedState saved;
  saved.Objects.swap(FObjects);
  ++FObjectsChange;
  saved.Order.swap(FOrder);
  saved.Selection.swap(FSelection);
  saved.MeasureScale = MeasureScale;
  std::vector<TSlot> savedBitmaps;
  savedBitmaps.swap(FBitmaps);
  const int32_t savedTemplateIndex = FTemplate.BitmapIndex;
  FTemplate.BitmapIndex = -1;
  const bool savedShare = FShareBitmaps;
  FShareBitmaps = true;

  bool ok = false;
  try {
    const int32_t total = ReadI32(S);
    if (total < 8 || start + total > streamSize) throw EBadVect();
    const int64_t end = start + total;
    // Lengths are measured by this factor: one that is not a finite positive number measures nothing
    // sensible (and sends the ruler's ticks out of range), so the default of 1 stands in for it.
    double scale;
    if (v == '1') {
      scale = double(ReadI32(S));
    } else if (S->Read(&scale, 8) != 8) {
      throw EBadVect();
    }
    MeasureScale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
    const int32_t slots = ReadI32(S);
    if (slots < 0 || slots > (end - S->Position()) / 4) throw EBadVect();
    FBitmaps.resize(size_t(slots));
    // Every picture of the stream counts against one budget, as the layers of a file do.
    int64_t pixelsLeft = FObjectPixelsLeft >= 0 ? FObjectPixelsLeft : LoadPixelBudget();
    for (int32_t i = 0; i < slots; ++i) {
      const int32_t c = ReadI32(S);
      if (c <= 0) continue;
      auto b = std::make_unique<TQxBitmap>();
      {
        TQuillotIO io(b.get());
        io.Params->MaxPixels = pixelsLeft;
        if (v > '2')
          io.LoadPngStream(*S);
        else
          io.LoadBmpStream(*S);
        if (io.Aborting) {
          // Past the budget the file is refused; a picture merely damaged leaves its slot empty.
          const int64_t w = io.Params->Width, h = io.Params->Height;
          if (w > 0 && h > 0 && w * h > pixelsLeft) {
            GetIO()->Params->ReadError = kPicturesTooLarge;
            throw EBadVect();
          }
          b->FreeImage(true);
        }
        pixelsLeft -= int64_t(b->Width()) * b->Height();
      }
      if (S->Position() > end) throw EBadVect();
      if (v >= '7' && v <= '<') {
        const int32_t L = ReadI32(S);
        if (L < 0 || L > end - S->Position()) throw EBadVect();
        std::vector<uint8_t> packed{};
        packed.resize(size_t(L));
        if (L > 0) S->ReadBuffer(packed.data(), L);
        if (b->Width() > 0 && b->Height() > 0) {
          TQxBitmap* a = b->GetAlphaChannel();
          const int64_t rl = a->RowLen();
          TInflatedBytes rows;
          if (InflateAll(packed.data(), packed.size(), rows, rl * a->Height()) != TInflated::Whole ||
              rows.N < rl * a->Height())
            throw EBadVect();
          for (int32_t y = a->Height() - 1, k = 0; y >= 0; --y, ++k)
            std::memcpy(a->Scanline(y), rows.P + int64_t(k) * rl, size_t(rl));
        }
      }
      FBitmaps[size_t(i)].Bitmap = std::move(b);
    }
    // The objects: inflated at once (bounded), then read with every count checked against what is left.
    const int64_t packedLen = end - S->Position();
    if (packedLen < 0) throw EBadVect();
    std::vector<uint8_t> packed{};
    packed.resize(size_t(packedLen));
    if (packedLen > 0) S->ReadBuffer(packed.data(), packedLen);
    TInflatedBytes data;
    switch (InflateAll(packed.data(), packed.size(), data, kMaxObjectData)) {
      case TInflated::Whole: break;
      case TInflated::TooLarge: GetIO()->Params->ReadError = kObjectDataTooLarge; throw EBadVect();
      default: throw EBadVect();
    }
    TReader r{data.P, data.N};
    const int32_t count = r.I32();
    if (count < 0 || count > r.Left() / kMinRecordSize) throw EShortVect();
    if (!FTextAsIs && count > FileObjectsBound) {
      GetIO()->Params->ReadError = kTooManyObjects;
      throw EBadVect();
    }
    for (int32_t i = 0; i < count; ++i) ReadRecordInto(r, v, true, 0);
    // Slots no object uses are of no further use.
    for (auto& s : FBitmaps)
      if (s.RefCount == 0) s.Bitmap.reset();
    S->SetPosition(end);
    ok = true;
  } catch (const EShortVect&) {
    GetIO()->Params->ReadError = kStatesMoreThanHeld;
    ok = false;
  } catch (...) {
    ok = false;
  }
  FShareBitmaps = savedShare;
  if (!ok) {
    FObjects.swap(saved.Objects);
    ++FObjectsChange;
    FOrder.swap(saved.Order);
    FSelection.swap(saved.Selection);
    FBitmaps.swap(savedBitmaps);
    MeasureScale = saved.MeasureScale;
    FTemplate.BitmapIndex = savedTemplateIndex;
    return false;
  }
  // The old records go with `saved`: a record looked up again by its handle would be a loaded one.
  ++FObjectsStore;
  // The template keeps its bitmap: it goes into a slot of the new table.
  if (savedTemplateIndex >= 0 && savedTemplateIndex < int32_t(savedBitmaps.size()) &&
      savedBitmaps[size_t(savedTemplateIndex)].Bitmap) {
    const int32_t slot = NewSharedBitmapSlot();
    FBitmaps[size_t(slot)].Bitmap = std::move(savedBitmaps[size_t(savedTemplateIndex)].Bitmap);
    FBitmaps[size_t(slot)].RefCount = 1;
    FTemplate.BitmapIndex = slot;
  }
  FSelection.clear();
  RecomputeUnitScales();
  // A component's load handed over before this one, still queued, must not cover it (for a container, the
  // objects come last, so this notes the whole of it).
  if (GComponentLoadsOpen == 0) NoteLoadShown(QxNextLoadStamp());
  // The old objects are gone now: as after ClearAllObjects.
  DoVectorialChanged();
  UpdateView();
  return true;
}

bool TQuillotVect::LoadObjectsFromFile(const std::string& FileName) {
  if (FileName.empty()) return false;
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    return LoadObjectsFromStream(&f);
  } catch (const Exception&) {
    return false;
  }
}

void TQuillotVect::ObjectsExtent(TRect& Rect) {
  int32_t r = 0, b = 0;
  bool any = false;
  for (int32_t h : FOrder) {
    const TQxVObject& o = FObjects[size_t(h)];
    r = any ? std::max({r, o.x1, o.x2}) : std::max(o.x1, o.x2);
    b = any ? std::max({b, o.y1, o.y2}) : std::max(o.y1, o.y2);
    any = true;
  }
  // Saturated: a coordinate at the top of the range must not wrap to a small extent.
  auto past = [](int32_t v) { return v == INT32_MAX ? v : v + 1; };
  Rect = any ? TRect(0, 0, past(r), past(b)) : TRect(0, 0, 0, 0);
}

// ---------------------------------------------------------------- the container

void TQuillotVect::SaveAllToStream(TStream* S, int32_t LayersCompression) {
  if (!SettleBeforeSave()) throw Exception("The view was freed while the save waited for the loads asked before it");
  WriteAllToStream(S, LayersCompression);
}

void TQuillotVect::WriteAllToStream(TStream* S, int32_t LayersCompression) {
  RefuseSaveOfTooManyObjects();  // before the layers are written
  const int64_t start = S->Position();
  W32(S, 0);
  WriteLayersToStream(S, LayersCompression);
  const int64_t p = S->Position();
  S->SetPosition(start);
  W32(S, int32_t(p));
  S->SetPosition(p);
  WriteObjectsToStream(S);
}

bool TQuillotVect::IsVectAllStream(TStream* S) {
  if (!S) return false;
  const int64_t p = S->Position();
  bool ok = false;
  try {
    int32_t off;
    if (S->Read(&off, 4) == 4 && off >= 4 && off <= S->Size() && QxIsLayersStream(S)) {
      S->SetPosition(off);
      ok = IsVectObjectsStream(S);
    }
  } catch (...) {
    ok = false;
  }
  S->SetPosition(p);
  return ok;
}

bool TQuillotVect::LoadAllFromStream(TStream* S) {
  if (!S) return false;
  // A component's load puts the container in at once and turns the loads asked before it away by its stamp.
  if (GComponentLoadsOpen > 0) return ReadAllFromStream(S);
  // Straight on the view, as a layers file: the loads asked earlier end first, and the whole of it (its
  // layers, its objects, the layers put back when either part is bad) is one road, so that none of them
  // puts its picture into a layer of the container midway.
  return LayersRoad([&] { return ReadAllFromStream(S); });
}

bool TQuillotVect::ReadAllFromStream(TStream* S) {
  const int64_t p = S->Position();
  int32_t off;
  if (S->Read(&off, 4) != 4 || off < p + 4 || off > S->Size()) {
    S->SetPosition(p);
    return false;
  }
  // The objects are checked first, so that a bad objects part leaves the layers alone too.
  if (!QxIsLayersStream(S)) {
    S->SetPosition(p);
    return false;
  }
  {
    S->SetPosition(off);
    if (!IsVectObjectsStream(S)) {
      S->SetPosition(p);
      return false;
    }
  }
  // Saving the layers as they were makes each current, and the file's layers go in after: a callback told on
  // the way (which may load into the current bitmap) would see its work overwritten. It hears once, where the
  // load ended.
  return TQxQuietChanges(this).Around([&] { return LoadAllQuietly(S, p, off); });
}

bool TQuillotVect::LoadAllQuietly(TStream* S, int64_t p, int32_t off) {
  // A callback run as layers become current may free the view: the load ends there, putting nothing back.
  const TControlWatch self(this);
  // Taken first: saving the layers ends the selection's outline.
  TMemoryStream selection;
  SaveSelectionToStream(&selection);
  // All or nothing: the layers as they were come back when either part turns out bad further in.
  TMemoryStream before;
  try {
    WriteLayersToStream(&before, -2);
  } catch (const Exception&) {
    if (!self) return false;
    throw;
  }
  // The layer that was current is current again when the layers as they were come back, and the selection
  // (cleared as the file's layers go in) with it.
  const int32_t current = CurrentLayerIndex();
  // The file's layers tell the view's own component their size as they go in; the layers put back are no
  // load of that component, so the size it told before comes back by hand.
  struct TSize {
    int32_t W, H, OW, OH;
  };
  const TIOParamsVals& own = *GetIO()->Params;
  const TSize told{own.Width, own.Height, own.OriginalWidth, own.OriginalHeight};
  auto restore = [&] {
    before.SetPosition(0);
    {
      // Our own copy of what was: no budget of a file holds it back, and it is no load the view's own
      // component tells of.
      TQxLayersBudget none(this, TQxLayersBudget::None);
      const TQxCallersLoad quiet(this);
      try {
        ReadLayersFromStream(&before);
      } catch (const Exception&) {
      }
    }
    if (self && current >= 0 && current < LayerCount()) SetCurrentLayer(current);
    if (self) {
      selection.SetPosition(0);
      LoadSelectionFromStream(&selection, 0);
    }
    if (self) {
      TIOParamsVals& now = *GetIO()->Params;
      now.Width = told.W, now.Height = told.H, now.OriginalWidth = told.OW, now.OriginalHeight = told.OH;
    }
    S->SetPosition(p);
    return false;
  };
  S->SetPosition(p + 4);
  bool layers = false;
  {
    struct TOpen {
      TOpen() { ++GContainerLayersOpen; }
      ~TOpen() { --GContainerLayersOpen; }
    } open;
    try {
      layers = ReadLayersFromStream(S, nullptr, off);
    } catch (const Exception&) {
      layers = false;
    }
  }
  if (!self) return false;
  if (!layers) return restore();
  // The objects' pictures get what the layers left of the budget.
  int64_t held = 0;
  for (int32_t i = 0; i < LayerCount(); ++i)
    if (TQxBitmap* b = GetLayer(i)->Bitmap) held += int64_t(b->Width()) * b->Height();
  struct TObjectsBudget {
    int64_t& Left;
    const int64_t Was;
    TObjectsBudget(int64_t& L, int64_t V) : Left(L), Was(L) { Left = V; }
    ~TObjectsBudget() { Left = Was; }
  } budget(FObjectPixelsLeft, std::max<int64_t>(0, LoadPixelBudget() - held));
  S->SetPosition(off);
  if (!LoadObjectsFromStream(S)) return restore();
  return true;
}

bool TQuillotVect::LoadAllFromFile(const std::string& FileName) {
  if (FileName.empty()) return false;
  try {
    TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    return LoadAllFromStream(&f);
  } catch (const Exception&) {
    return false;
  }
}

namespace {

struct TTextAsIs {
  bool& Flag;
  const bool Before;
  explicit TTextAsIs(bool& F) : Flag(F), Before(F) { Flag = true; }
  ~TTextAsIs() { Flag = Before; }
};

}  // namespace

void TQuillotVect::SaveObjectsAsIs(TStream* Stream) {
  TTextAsIs keep(FTextAsIs);
  WriteObjectsToStream(Stream);
}

bool TQuillotVect::LoadObjectsAsIs(TStream* Stream) {
  TTextAsIs keep(FTextAsIs);
  TQxLayersBudget none(this, TQxLayersBudget::None);  // an undo snapshot of our own
  return LoadObjectsFromStream(Stream);
}

void TQuillotVect::ProcSaveObjects(TStream* Stream) {
  TTextAsIs keep(FTextAsIs);
  WriteObjectsToStream(Stream);
}

void TQuillotVect::ProcSaveAll(TStream* Stream) {
  TTextAsIs keep(FTextAsIs);
  WriteAllToStream(Stream, -1);
}

void TQuillotVect::ProcLoadObjects(TStream* Stream) {
  TTextAsIs keep(FTextAsIs);
  TQxLayersBudget none(this, TQxLayersBudget::None);  // an undo snapshot of our own
  Stream->SetPosition(0);
  LoadObjectsFromStream(Stream);
}

void TQuillotVect::ProcLoadAll(TStream* Stream) {
  TTextAsIs keep(FTextAsIs);
  TQxLayersBudget none(this, TQxLayersBudget::None);  // an undo snapshot of our own
  Stream->SetPosition(0);
  LoadAllFromStream(Stream);
}

// ---------------------------------------------------------------- the I/O component's side

namespace {

bool ProbeObjects(TStream* S) { return TQuillotVect::IsVectObjectsStream(S); }
bool ProbeAll(TStream* S) { return TQuillotVect::IsVectAllStream(S); }

// Objects shown over a transparent picture of their extent, which is held to the reader's pixel limit like
// the size any other file states: the coordinates cost a few bytes, the picture all of them.
constexpr const char* kTooLarge = "The vector objects reach too far: their picture would pass the pixel limit";
constexpr const char* kNoPictureMemory = "There is not enough memory for the picture of the vector objects";

// Why the picture could not be made, or nullptr when it was.
const char* SizeToObjects(TQuillotVect& V, const TIOParamsVals& P) {
  TRect e;
  V.ObjectsExtent(e);
  TQxBitmap* b = V.GetQxBitmap();
  if (!b) return kNoPictureMemory;
  const int32_t w = std::max(1, e.Right), h = std::max(1, e.Bottom);
  if (!QxPictureFits(P, w, h, -1, -1)) return kTooLarge;
  b->Allocate(w, h, TQxPixelFormat::qx24RGB);
  if (b->Width() != w || b->Height() != h) return kNoPictureMemory;
  b->Fill(double(V.Background() & 0xFFFFFF));
  b->GetAlphaChannel()->Fill(0);
  return nullptr;
}

// The size of the picture the container's layers flatten into: every layer not clipped to the base
// widens it, as the merge does.
void MergedLayersSize(TQuillotView& V, int64_t& Width, int64_t& Height) {
  V.SyncLayers();
  const TQxLayer* l0 = V.GetLayer(0);
  int64_t right = int64_t(l0->PosX) + l0->DisplayWidth(), bottom = int64_t(l0->PosY) + l0->DisplayHeight();
  int64_t offX = 0, offY = 0;
  for (int32_t i = 0; i < V.LayerCount(); ++i) {
    const TQxLayer* l = V.GetLayer(i);
    if (l->ClipToBase) continue;
    right = std::max(right, int64_t(l->PosX) + l->DisplayWidth());
    bottom = std::max(bottom, int64_t(l->PosY) + l->DisplayHeight());
    offX = std::max(offX, -int64_t(l->PosX));
    offY = std::max(offY, -int64_t(l->PosY));
  }
  Width = right + offX;
  Height = bottom + offY;
}

// Whether that picture stays within the reader's pixel limit: a layer's place and size cost a few bytes.
bool MergedLayersFit(TQuillotView& V, const TIOParamsVals& P) {
  int64_t w = 0, h = 0;
  MergedLayersSize(V, w, h);
  return QxPictureFits(P, w, h, -1, -1);
}

// The facts of the picture a vector file gave, as a reader of any other format leaves them.
void TakePictureFacts(TQuillotIO& IO, TQuillotVect& V, int32_t Width, int32_t Height) {
  TIOParamsVals& p = *IO.Params;
  p.Width = p.OriginalWidth = Width;
  p.Height = p.OriginalHeight = Height;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.DpiX = V.DpiX();
  p.DpiY = V.DpiY();
}

const char* NotValid(bool All) { return All ? "Not a valid layers-and-objects file" : "Not a valid vector-objects file"; }

// Only the facts: the objects are read into a view of their own to learn their extent.
void ReadFactsThroughIO(TQuillotIO& IO, TStream& Stream, bool All) {
  TQuillotVect tmp(nullptr);
  // Read under the limit of the component asking, as a load would be.
  tmp.GetIO()->Params->MaxPixels = IO.Params->MaxPixels;
  const bool ok = All ? tmp.LoadAllFromStream(&Stream) : tmp.LoadObjectsFromStream(&Stream);
  if (!ok) {
    IO.Aborting = true;
    // The reason a load of the file would give.
    IO.Params->ReadError = tmp.GetIO()->Params->ReadError;
    if (IO.Params->ReadError.empty()) IO.Params->ReadError = NotValid(All);
    return;
  }
  if (All) {
    // The facts of the picture a load gives: the layers merged.
    int64_t w = 0, h = 0;
    MergedLayersSize(tmp, w, h);
    TakePictureFacts(IO, tmp, int32_t(std::clamp<int64_t>(w, 0, INT32_MAX)), int32_t(std::clamp<int64_t>(h, 0, INT32_MAX)));
  } else {
    TRect e;
    tmp.ObjectsExtent(e);
    TakePictureFacts(IO, tmp, std::max(1, e.Right), std::max(1, e.Bottom));
  }
}

constexpr const char* kLayersTooLarge = "The layers reach too far: their picture would pass the pixel limit";

int32_t FailLoad(TQuillotIO& IO, bool All, const char* Why) {
  IO.Aborting = true;
  IO.Params->FileType = 0;
  IO.Params->ReadError = Why ? Why : NotValid(All);
  IO.DoFinishWork();
  return 0;
}

// Whether a vector-objects stream reads and its picture stays within the pixel limit; the stream is left
// where it was. Learnt on a view of its own, so that a refused file leaves the caller's view untouched.
const char* ProbeObjectsStream(TStream& Stream, const TIOParamsVals& P, std::string& Why) {
  const int64_t start = Stream.Position();
  TQuillotVect probe(nullptr);
  probe.GetIO()->Params->MaxPixels = P.MaxPixels;
  const bool ok = probe.LoadObjectsFromStream(&Stream);
  Stream.SetPosition(start);
  if (!ok) {
    Why = probe.GetIO()->Params->ReadError;
    return Why.c_str();
  }
  TRect e;
  probe.ObjectsExtent(e);
  return QxPictureFits(P, std::max(1, e.Right), std::max(1, e.Bottom), -1, -1) ? nullptr : kTooLarge;
}

// The same for a container: every layer and the picture they merge into are held to the limit of the
// component doing the load. Why a layer was refused is kept in Why.
const char* ProbeAllStream(TStream& Stream, const TIOParamsVals& P, std::string& Why) {
  const int64_t start = Stream.Position();
  TQuillotVect probe(nullptr);
  TIOParamsVals& own = *probe.GetIO()->Params;
  own.MaxPixels = P.MaxPixels;
  const bool ok = probe.LoadAllFromStream(&Stream);
  Stream.SetPosition(start);
  if (!ok) {
    Why = own.ReadError;
    return Why.empty() ? "" : Why.c_str();
  }
  return MergedLayersFit(probe, P) ? nullptr : kLayersTooLarge;
}

// Why ReadIntoView refused a file: a reason, or none of its own (the format's general one).
struct TRefusal {
  const char* Why;
};

// The file into an attached vector view; a refused file leaves the view as it was. The view's own component
// is held to the loading one's limit only while the file is read: the finish event that follows may change
// that limit, or free the view.
std::optional<TRefusal> ReadIntoView(TQuillotIO& IO, TQuillotVect& V, TStream& Stream, bool All, std::string& why) {
  // Held to the loading component's limit, and telling through it alone: the view's own component keeps its
  // settings and what it says of its own loads (which may be running meanwhile).
  TQxLayersBudget limit(&V, IO.Params->MaxPixels);
  const TQxCallersLoad callers(&V);
  struct TComponentLoad {
    TComponentLoad() { ++GComponentLoadsOpen; }
    ~TComponentLoad() { --GComponentLoadsOpen; }
  } componentLoad;
  auto refuse = [](const char* Why) { return std::optional<TRefusal>(TRefusal{Why}); };
  if (All) {
    if (const char* refused = ProbeAllStream(Stream, *IO.Params, why)) return refuse(*refused ? refused : nullptr);
    if (!V.LoadAllFromStream(&Stream)) return refuse(nullptr);
  } else {
    if (const char* refused = ProbeObjectsStream(Stream, *IO.Params, why)) return refuse(*refused ? refused : nullptr);
    // The picture is remade for the new objects and may find no memory: the view as it was is kept aside
    // (texts as they are) to be put back whole.
    TMemoryStream objects;
    V.ProcSaveObjects(&objects);
    const std::vector<int32_t> selection = V.Selection();
    // A caller's own block is only pointed at, and no stream keeps a pointer: it is put back by hand.
    std::vector<void*> userData;
    for (int32_t h : V.DrawingOrder()) userData.push_back(V.ObjectRecord(h)->UserData);
    TQxBitmap picture;
    TQxBitmap* pic = V.GetQxBitmap();
    if (pic && !pic->IsEmpty()) {
      picture.AssignFrom(pic);
      if (picture.Width() != pic->Width() || picture.Height() != pic->Height())
        return refuse("There is not enough memory to keep the view's picture while the file is read");
    }
    if (!V.LoadObjectsFromStream(&Stream)) return refuse(nullptr);
    if (const char* why = SizeToObjects(V, *IO.Params)) {
      V.ProcLoadObjects(&objects);
      const std::vector<int32_t> order = V.DrawingOrder();
      for (size_t i = 0; i < order.size() && i < userData.size(); ++i) {
        TQxVObject* r = V.ObjectRecord(order[i]);
        if (r->OwnedUserData.empty()) r->UserData = userData[i];
      }
      for (int32_t h : selection) V.SelectObject(h);
      if (pic) pic->AssignFrom(&picture);
      V.UpdateView();
      return refuse(why);
    }
    V.UpdateView();
  }
  return std::nullopt;
}

// The file into an attached vector view, on the view's own thread. Stamp orders it among the loads shown in
// the view.
int32_t LoadIntoView(TQuillotIO& IO, TQuillotVect& V, TStream& Stream, bool All, uint64_t Stamp) {
  std::string why;
  // A callback run as the file goes in may free the view, and with it its own component, maybe this one.
  const TControlWatch view(&V);
  const std::weak_ptr<bool> io = IO.AliveToken();
  const std::optional<TRefusal> refused = ReadIntoView(IO, V, Stream, All, why);
  if (!view) {
    const std::shared_ptr<bool> p = io.lock();
    return p && *p ? FailLoad(IO, All, "The view was freed while the file went into it") : 0;
  }
  if (refused) return FailLoad(IO, All, refused->Why);
  V.NoteLoadShown(Stamp);
  // The facts of the picture the file gives, as on every other road: a container's layers merged.
  if (All) {
    int64_t w = 0, h = 0;
    MergedLayersSize(V, w, h);
    TakePictureFacts(IO, V, int32_t(std::clamp<int64_t>(w, 0, INT32_MAX)), int32_t(std::clamp<int64_t>(h, 0, INT32_MAX)));
  } else {
    TakePictureFacts(IO, V, V.GetQxBitmap()->Width(), V.GetQxBitmap()->Height());
  }
  // Named here, after the layers (which the view's own component may have read, naming their format).
  IO.Params->FileType = All ? qxffLayersAndObjects : qxffVect;
  // The load went in: what an earlier load of the component left in its result is not this one's.
  IO.Aborting = false;
  IO.DoFinishWork();
  return 1;
}

int32_t LoadThroughIO(TQuillotIO& IO, TStream& Stream, bool All) {
  auto fail = [&](const char* Why) { return FailLoad(IO, All, Why); };
  // A container met while a container's layers are read would be read inside itself without end.
  if (All && GContainerLayersOpen > 0) return fail(nullptr);
  if (auto* v = dynamic_cast<TQuillotVect*>(IO.AttachedQuillot())) {
    const TQxIOViewHooks& hooks = QxIOViewHooks();
    // A load on a worker is stamped when handed over; one on the calling thread when it shows.
    const uint64_t stamp = IO.CurrentLoadStamp();
    if (TThread::IsMainThread() || !hooks.RunOnViewThread) return LoadIntoView(IO, *v, Stream, All, stamp);
    // The worker only copies the bytes (the caller's buffer or download may be gone by then); they are
    // checked and go into the view on the view's own thread, where it paints, and where a view is built
    // to check them. The view waits for its component's workers before it goes, so it is whole here.
    auto bytes = std::make_shared<TMemoryStream>();
    const int64_t left = Stream.Size() - Stream.Position();
    if (left > 0) bytes->CopyFrom(&Stream, left);
    bytes->SetPosition(0);
    std::weak_ptr<bool> viewAlive = v->AliveToken(), ioAlive = IO.AliveToken();
    TQuillotIO* io = &IO;
    // The attachment the bytes were read for: a view detached and attached again is another.
    const uint64_t attached = IO.AttachSerial();
    // Runs once the worker has left the component, so the handlers it runs may wait for the workers.
    std::function<void()> work = [io, v, bytes, All, viewAlive, ioAlive, stamp, attached] {
      auto alive = [](const std::weak_ptr<bool>& W) {
        const std::shared_ptr<bool> p = W.lock();
        return p && *p;
      };
      if (!alive(ioAlive)) return;
      if (io->ViewWentAway(attached)) {
        // The view's going stopped this load: the view, being freed, hears nothing of it.
        io->Aborting = true;
        io->Params->FileType = 0;
        io->Params->ReadError = "The view was gone or detached before the file could go into it";
        return;
      }
      if (!alive(viewAlive) || io->AttachSerial() != attached || io->AttachedQuillot() != v) {
        FailLoad(*io, All, "The view was gone or detached before the file could go into it");
        return;
      }
      // A later load that showed its picture meanwhile has the last word: the view, and what the component
      // says of that later load, stay; the load still ends with its one finish event.
      if (v->ShownLoadStamp() > stamp) {
        io->DoFinishWork();
        return;
      }
      LoadIntoView(*io, *v, *bytes, All, stamp);
    };
    // With or without a window: the view's thread reads its layers and objects meanwhile.
    if (IO.HandOverAfterWorker(v, work)) return 1;
    return LoadIntoView(IO, *v, *bytes, All, stamp);
  }
  if (!IO.WorkBitmap()) return fail(nullptr);
  TQuillotVect tmp(nullptr);
  // The layers inside a container are held to this component's limit, not to the scratch view's own.
  tmp.GetIO()->Params->MaxPixels = IO.Params->MaxPixels;
  if (All) {
    if (!tmp.LoadAllFromStream(&Stream)) {
      const std::string why = tmp.GetIO()->Params->ReadError;
      return fail(why.empty() ? nullptr : why.c_str());
    }
    if (!MergedLayersFit(tmp, *IO.Params)) return fail(kLayersTooLarge);
    tmp.MergeAllLayers();
  } else {
    if (!tmp.LoadObjectsFromStream(&Stream)) {
      const std::string why = tmp.GetIO()->Params->ReadError;
      return fail(why.empty() ? nullptr : why.c_str());
    }
    if (const char* why = SizeToObjects(tmp, *IO.Params)) return fail(why);
  }
  tmp.DrawObjectsIntoImage(true);
  IO.WorkBitmap()->AssignFrom(tmp.GetQxBitmap());
  TakePictureFacts(IO, tmp, IO.WorkBitmap()->Width(), IO.WorkBitmap()->Height());
  IO.Params->FileType = All ? qxffLayersAndObjects : qxffVect;
  IO.DoFinishWork();
  return 1;
}

struct TFileHooks {
  TFileHooks() {
    QxCodecServices.IsVectObjectsStream = &ProbeObjects;
    QxCodecServices.IsVectAllStream = &ProbeAll;
    QxIOFormatHandler(qxffVect).LoadStream = [](TQuillotIO& IO, TStream& S) { return LoadThroughIO(IO, S, false); };
    QxIOFormatHandler(qxffLayersAndObjects).LoadStream = [](TQuillotIO& IO, TStream& S) {
      return LoadThroughIO(IO, S, true);
    };
    QxIOFormatHandler(qxffVect).ReadParams = [](TQuillotIO& IO, TStream& S) { ReadFactsThroughIO(IO, S, false); };
    QxIOFormatHandler(qxffLayersAndObjects).ReadParams = [](TQuillotIO& IO, TStream& S) {
      ReadFactsThroughIO(IO, S, true);
    };
  }
};

}  // namespace

void QxVectInstallFileHooks() { static TFileHooks hooks; }
