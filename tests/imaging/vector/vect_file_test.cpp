// The objects stream and the container: round trips of every kind, files of the older versions made here
// from the stored layouts, damaged streams, and the I/O component's loads.
#include <zlib.h>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "platform/base/streams.h"
#include "tests/huge_allocations.h"
#include "tests/imaging/io/io_test_util.h"
#include "vect_file_fixture.h"

namespace {

using K = TQxVObjectKind;

// A picture with an alpha channel and a few distinct pixels.
std::unique_ptr<TQxBitmap> SmallPicture(uint8_t Seed, bool Alpha) {
  auto b = std::make_unique<TQxBitmap>(6, 4, TQxPixelFormat::qx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) b->SetPixel24(x, y, TQxRGB{uint8_t(Seed + x * 20), uint8_t(y * 50), uint8_t(Seed)});
  if (Alpha)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) b->GetAlphaChannel()->SetPixel8(x, y, uint8_t(x < 3 ? 0 : 255));
  return b;
}

TQxCharFormat Format(const char* Face, int32_t Height, uint8_t Style, TColor Color) {
  TQxCharFormat f;
  QxSetCharFormatFontName(f, Face);
  f.FontHeight = Height;
  f.FontStyle = Style;
  f.FontColor = Color;
  f.UseCount = 1;
  return f;
}

// One object of every kind, each with fields away from the template's defaults.
void AddEveryKind(TQuillotVect& V) {
  TQxVObject t;
  t.PenColor = 0x123456;
  t.PenWidth = 3;
  t.PenStyle = TPenStyle::psDash;
  t.BrushColor = 0x00AA00;
  t.BrushStyle = TBrushStyle::bsSolid;
  t.Transparency = 200;
  t.Name = "n\xC3\xA9";  // é survives code page 1252
  t.Tag = 77;
  t.Flags = qvoSelectable | qvoVisible;
  t.Editable = false;
  t.KeepAspect = true;
  t.BlendOperation = 3;
  t.TextQuality = 5;
  t.SoftShadow = TQxVSoftShadow{true, 4.5, 3, -2, 60, TQxRGB{1, 2, 3}};
  t.Font = TQxLogFont{-14, 0, 300, 300, 700, 1, 0, 1, 0, 0, 0, 4, 0, "Liberation Sans"};
  auto add = [&](K kind, std::function<void(TQxVObject&)> f) {
    TQxVObject o;
    o.x1 = 10, o.y1 = 20, o.x2 = 60, o.y2 = 50;
    o.PenColor = t.PenColor, o.PenWidth = t.PenWidth, o.PenStyle = t.PenStyle, o.BrushColor = t.BrushColor;
    o.BrushStyle = t.BrushStyle, o.Transparency = t.Transparency, o.Name = t.Name, o.Tag = t.Tag;
    o.Flags = t.Flags, o.Editable = t.Editable, o.KeepAspect = t.KeepAspect, o.BlendOperation = t.BlendOperation;
    o.TextQuality = t.TextQuality, o.SoftShadow = t.SoftShadow;
    o.Kind = kind;
    if (f) f(o);
    const int32_t h = V.AddObjectCopy(o);
    TQxVObject* r = V.ObjectRecord(h);
    r->OwnedUserData = {uint8_t(h), 9, 8};
    r->UserDataLength = 3;
    return h;
  };
  add(K::qvkLine, [](TQxVObject& o) { o.StartShape = 1, o.EndShape = 2, o.EndShapeWidth = 7, o.EndShapeLength = 9; });
  add(K::qvkBox, nullptr);
  add(K::qvkEllipse, nullptr);
  add(K::qvkArc, [](TQxVObject& o) { o.StartAngle = 0.25, o.EndAngle = 2.5; });
  const int32_t hb = add(K::qvkBitmap, [](TQxVObject& o) { o.BitmapFrame = true, o.Text = "pic"; });
  auto pic = SmallPicture(40, true);
  V.SetObjBitmap(hb, pic.get());
  add(K::qvkText, [&](TQxVObject& o) {
    o.Text = "Gr\xC3\xBC\xC3\x9F" "e";
    o.Font = t.Font;
    o.TextAlign = 2;
    o.AutoSize = true;
    o.TextPath = {{0, 0.5}, {0.5, 0}, {1, 0.5}};
    o.CharAngle = 450;
  });
  add(K::qvkRuler, [&](TQxVObject& o) {
    o.RulerUnit = TQxUnits::qxuCENTIMETERS;
    o.RulerStyle = 0;
    o.Font = t.Font;
  });
  add(K::qvkPolyline, [](TQxVObject& o) {
    o.Points = {{0, 0}, {10, 5}, {3, 9}};
    o.PointBounds = TRect(0, 0, 10, 9);
    o.Closed = true;
  });
  add(K::qvkAngle, [&](TQxVObject& o) {
    o.AnglePoints[0] = {0, 0}, o.AnglePoints[1] = {10, 0}, o.AnglePoints[2] = {10, 10};
    o.Font = t.Font;
  });
  const int32_t hm = add(K::qvkMemo, [&](TQxVObject& o) {
    o.Text = "ab\ncd";
    o.Font = t.Font;
    o.CharFormatIndexes = std::vector<int32_t>{0, 1, 0, 1, 1};
    o.CharFormats = std::vector<TQxCharFormat>{Format("Arial", -12, 1, 0xFF), Format("Times", -20, 2, 0xFF00)};
    o.UniformFormat = false;
    o.AutoSize = true;
    o.LineSpacing = 2;
    o.MemoFrameColor = 0x777777;
    o.MemoFrameStyle = TPenStyle::psDot;
    o.TextAlign = 3;
    o.FixedCharHeight = 11;
    o.MemoBitmap = true;
    o.BitmapFrame = true;
    o.MemoMargins[0] = 1.5, o.MemoMargins[3] = 7.25;
    o.CharBackStyle = TBrushStyle::bsCross;
  });
  V.SetObjBitmap(hm, pic.get());  // the same picture: one shared slot
  add(K::qvkLabelledLine, [&](TQxVObject& o) {
    o.Text = "label";
    o.Font = t.Font;
    o.LabelColor = 0xABCDEF;
    o.LabelBrushStyle = TBrushStyle::bsHorizontal;
    o.LabelAtEnd = 0;
    o.LabelFrame = 3;
    o.StartShape = 2;
  });
}

void ExpectSameViews(TQuillotVect& A, TQuillotVect& B) {
  ASSERT_EQ(A.ObjectCount(), B.ObjectCount());
  for (int32_t i = 0; i < A.ObjectCount(); ++i) {
    SCOPED_TRACE(i);
    ExpectSameObject(A, *A.ObjectRecord(A.DrawingOrder()[size_t(i)]), B, *B.ObjectRecord(B.DrawingOrder()[size_t(i)]));
  }
}

// ---- a writer of the stored layouts of every version, independent of the view's own ----
struct TOldWriter {
  char V;
  std::vector<uint8_t> Out;
  void B(uint8_t x) { Out.push_back(x); }
  void I(int32_t x) {
    uint8_t b[4];
    std::memcpy(b, &x, 4);
    Out.insert(Out.end(), b, b + 4);
  }
  void D(double x) {
    uint8_t b[8];
    std::memcpy(b, &x, 8);
    Out.insert(Out.end(), b, b + 8);
  }
  void S(const std::string& s) {
    I(int32_t(s.size()));
    Out.insert(Out.end(), s.begin(), s.end());
  }
  void Font(int32_t Height) {
    B(1);
    uint8_t f[60] = {};
    std::memcpy(f, &Height, 4);
    int32_t w = 400;
    std::memcpy(f + 16, &w, 4);
    std::memcpy(f + 28, "Arial", 5);
    Out.insert(Out.end(), f, f + 60);
  }
  // The common head of a record, as far as the version stores it.
  void Head(K Kind, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    if (V >= '<') I(0);
    I(X1), I(Y1), I(X2), I(Y2);
    B(uint8_t(Kind));
    if (V >= 'M') B(0);
    if (V >= 'R') B(0);
    if (V > '<') {
      B(0), D(3.0), I(0), I(0);
      if (V >= 'O') I(100), B(0), B(0), B(0);
    }
    S("nm");
    I(5);              // tag
    I(0x0000FF);       // pen colour
    B(0), I(2);        // pen style, width
    I(0xFFFFFF), B(1);  // brush colour, clear
    B(15);             // flags
    if (V >= '=') I(128);
    if (V >= '@') B(0);
    if (V >= 'Q') B(0);
    if (V >= 'I') I(0);
  }
  void Line() {
    Head(K::qvkLine, 1, 2, 30, 40);
    B(1), B(2), I(10), I(20);
    if (V >= 'J') B(1);
  }
  void Text() {
    Head(K::qvkText, 5, 5, 80, 25);
    if (V >= '4') B(1);
    if (V >= '9') B(0);
    S("caf\xE9");  // code page 1252
    Font(-12);
    if (V >= '?') I(0);
    if (V >= 'J') B(1);
  }
  void Ruler(TQxUnits Unit = TQxUnits::qxuMILLIMETERS, uint8_t Style = 1) {
    Head(K::qvkRuler, 0, 0, 100, 0);
    if (V >= 'J') B(1);
    if (V >= '5') {
      B(uint8_t(Unit)), B(Style);
      if (V >= 'A') Font(-9);
    }
  }
  void Polyline() {
    Head(K::qvkPolyline, 0, 0, 20, 10);
    if (V >= 'J') B(1);
    if (V >= '8') {
      I(3), I(0), I(0), I(20), I(0), I(20), I(10);
      I(0), I(0), I(20), I(10);
      if (V >= ';') B(1);
    }
  }
  void Angle() {
    Head(K::qvkAngle, 0, 0, 20, 20);
    if (V >= 'J') B(1);
    if (V >= ':') I(0), I(0), I(10), I(0), I(10), I(10);
    if (V >= 'K') Font(-11);
  }
  void Memo() {
    Head(K::qvkMemo, 0, 0, 50, 30);
    S("hi");
    Font(-10);
    if (V >= 'C') B(1);
    I(0), I(0);
    I(1);
    TQxCharFormat f = Format("Arial", -10, 0, 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&f);
    Out.insert(Out.end(), p, p + sizeof f);
    B(1), B(0), I(0), I(0xFFFFFF), B(0), B(0), I(0);
    if (V >= 'I') B(0);
    if (V >= 'H') D(0), D(0), D(0), D(0);
    if (V >= 'L') B(0);
    if (V >= 'J') B(1);
  }
  void Group() {
    // A group holding two lines.
    Head(K::qvkNone, 0, 0, 0, 0);
    I(2);
    if (V >= 'J') B(1);
    Line();
    Line();
  }
};

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& In) {
  uLongf n = compressBound(uLong(In.size()));
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress(out.data(), &n, In.data(), uLong(In.size())), Z_OK);
  out.resize(n);
  return out;
}

// Header, no bitmap slots, then the deflated records.
std::vector<uint8_t> OldStream(char Version, const std::function<void(TOldWriter&)>& Records, int32_t Count,
                               double Scale = 2.0) {
  TOldWriter rec{Version, {}};
  rec.I(Count);
  Records(rec);
  TOldWriter h{Version, {}};
  h.Out = {'Q', 'X', 'V', uint8_t(Version)};
  h.I(0);
  if (Version == '1') h.I(int32_t(Scale));
  else h.D(Scale);
  h.I(0);
  auto z = Deflate(rec.Out);
  h.Out.insert(h.Out.end(), z.begin(), z.end());
  const int32_t total = int32_t(h.Out.size());
  std::memcpy(h.Out.data() + 4, &total, 4);
  return h.Out;
}

bool LoadBytes(TQuillotVect& V, const std::vector<uint8_t>& Bytes) {
  TMemoryStream s;
  if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  s.SetPosition(0);
  return V.LoadObjectsFromStream(&s);
}

}  // namespace

TEST_F(VectTest, EveryKindSurvivesTheObjectsStream) {
  AddEveryKind(*V);
  V->SetMeasureScale(2.5);
  TMemoryStream s;
  V->SaveObjectsToStream(&s);
  TQuillotVect W(nullptr);
  s.SetPosition(0);
  ASSERT_TRUE(TQuillotVect::IsVectObjectsStream(&s));
  ASSERT_TRUE(W.LoadObjectsFromStream(&s));
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(W.MeasureScale, 2.5);
  ExpectSameViews(*V, W);
  // The bitmap and the memo share one picture: one slot with two references, as before.
  const int32_t hb = W.DrawingOrder()[4], hm = W.DrawingOrder()[9];
  EXPECT_EQ(W.ObjectRecord(hb)->BitmapIndex, W.ObjectRecord(hm)->BitmapIndex);
  EXPECT_EQ(W.SharedBitmapRefCount(W.ObjectRecord(hb)->BitmapIndex), 2);
  // The alpha channel travels with the picture.
  TQxBitmap* p = W.SharedBitmap(W.ObjectRecord(hb)->BitmapIndex);
  ASSERT_TRUE(p && p->HasAlphaChannel());
  EXPECT_EQ(p->GetAlpha(0, 0), 0);
  EXPECT_EQ(p->GetAlpha(5, 3), 255);
}

// A memo holds one format index per character in its file: indexes it holds are written as they are, a
// character past them (fewer held than characters, by more than a block) reads back in format 0, and
// indexes past the text are not written.
TEST_F(VectTest, MemoFormatIndexesAreWrittenOnePerCharacter) {
  const struct {
    size_t Chars, Held;
  } kCases[] = {{5, 5}, {5, 3}, {5, 9}, {9000, 0}, {9000, 7}, {9000, 9000}, {0, 4}};
  for (const auto& C : kCases) {
    SCOPED_TRACE(testing::Message() << C.Chars << " characters, " << C.Held << " indexes");
    TQuillotVect A(nullptr);
    TQxVObject m;
    m.Kind = TQxVObjectKind::qvkMemo;
    m.x1 = 1, m.y1 = 1, m.x2 = 40, m.y2 = 30;
    m.Text = std::string(C.Chars, 'x');
    std::vector<int32_t> held(C.Held);
    for (size_t i = 0; i < C.Held; ++i) held[i] = int32_t(1 + i % 2);
    m.CharFormatIndexes = held;
    m.CharFormats = std::vector<TQxCharFormat>{Format("Arial", -12, 0, 0), Format("Times", -14, 1, 0xFF),
                                               Format("Arial", -9, 2, 0xFF00)};
    m.UniformFormat = false;
    A.AddObjectCopy(m);
    TMemoryStream s;
    A.SaveObjectsToStream(&s);
    s.SetPosition(0);
    TQuillotVect B(nullptr);
    ASSERT_TRUE(B.LoadObjectsFromStream(&s));
    EXPECT_EQ(s.Position(), s.Size());
    ASSERT_EQ(B.ObjectCount(), 1);
    const TQxVObject* r = B.ObjectRecord(B.DrawingOrder()[0]);
    ASSERT_TRUE(r && r->Text && r->CharFormatIndexes);
    EXPECT_EQ(*r->Text, *m.Text);
    std::vector<int32_t> want(C.Chars, 0);
    for (size_t i = 0; i < std::min(C.Chars, C.Held); ++i) want[i] = held[i];
    EXPECT_EQ(*r->CharFormatIndexes, want);
  }
}

TEST_F(VectTest, EveryKindSurvivesTheContainerWithItsLayers) {
  AddEveryKind(*V);
  V->GetQxBitmap()->SetPixel24(3, 4, TQxRGB{9, 8, 7});
  TMemoryStream s;
  V->SaveAllToStream(&s, -1);
  s.SetPosition(0);
  ASSERT_TRUE(TQuillotVect::IsVectAllStream(&s));
  EXPECT_FALSE(TQuillotVect::IsVectObjectsStream(&s));
  TQuillotVect W(nullptr);
  ASSERT_TRUE(W.LoadAllFromStream(&s));
  ExpectSameViews(*V, W);
  EXPECT_EQ(W.GetQxBitmap()->Width(), 200);
  EXPECT_EQ(W.GetQxBitmap()->GetPixel24(3, 4), (TQxRGB{9, 8, 7}));
}

TEST_F(VectTest, EmptyViewWritesHeaderTemplateSlotAndZeroCount) {
  TMemoryStream s;
  V->SaveObjectsToStream(&s);
  const uint8_t* d = static_cast<const uint8_t*>(s.Memory());
  ASSERT_GE(s.Size(), 24);
  EXPECT_EQ(std::memcmp(d, "QXVR", 4), 0);
  int32_t total, slots, count;
  std::memcpy(&total, d + 4, 4);
  EXPECT_EQ(total, s.Size());
  std::memcpy(&slots, d + 16, 4);
  EXPECT_EQ(slots, 1);  // only the template's picture
  std::memcpy(&count, d + 20, 4);
  EXPECT_EQ(count, 0);  // written without an image
  std::vector<uint8_t> out(16);
  uLongf n = 16;
  ASSERT_EQ(uncompress(out.data(), &n, d + 24, uLong(s.Size() - 24)), Z_OK);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(out.data(), "\0\0\0\0", 4), 0);
}

// Every version letter the reader takes, written here from the stored layouts; the fields a version
// lacks take their stated defaults.
TEST_F(VectTest, ReadsEveryOlderVersion) {
  for (char v = '1'; v <= 'R'; ++v) {
    SCOPED_TRACE(std::string(1, v));
    auto bytes = OldStream(v, [](TOldWriter& w) {
      w.Line();
      w.Text();
      w.Ruler();
      w.Polyline();
      w.Angle();
      w.Memo();
      w.Group();
    }, 7);
    TQuillotVect W(nullptr);
    ASSERT_TRUE(LoadBytes(W, bytes));
    ASSERT_EQ(W.ObjectCount(), 8);  // the group adds its two lines, not itself
    EXPECT_EQ(W.MeasureScale, 2.0);
    const TQxVObject& line = *W.ObjectRecord(0);
    EXPECT_EQ(line.Kind, K::qvkLine);
    EXPECT_EQ(line.x2, 30);
    EXPECT_EQ(line.EndShape, 2);
    EXPECT_EQ(line.Transparency, v >= '=' ? 128 : 255);
    EXPECT_EQ(line.SoftShadow.OffsetX, v <= '<' ? 2 : 0);
    EXPECT_EQ(line.Name.value_or(""), "nm");
    const TQxVObject& text = *W.ObjectRecord(1);
    EXPECT_EQ(text.Text.value_or(""), "caf\xC3\xA9");
    EXPECT_EQ(text.TextAlign, v >= '4' ? 1 : 0);
    EXPECT_EQ(text.CharAngle, -10);
    const TQxVObject& ruler = *W.ObjectRecord(2);
    EXPECT_EQ(ruler.RulerStyle, v >= '5' ? 1 : 2);
    ASSERT_TRUE(ruler.Font.has_value());
    EXPECT_EQ(ruler.Font->Height, v >= 'A' ? -9 : 12);
    const TQxVObject& poly = *W.ObjectRecord(3);
    EXPECT_EQ(poly.Points.size(), v >= '8' ? 3u : 0u);
    EXPECT_EQ(poly.Closed, v >= ';');
    const TQxVObject& angle = *W.ObjectRecord(4);
    EXPECT_EQ(angle.AnglePoints[1], v >= ':' ? TPoint(10, 0) : TPoint(50, 0));
    EXPECT_EQ(angle.Font->Height, v >= 'K' ? -11 : 10);
    const TQxVObject& memo = *W.ObjectRecord(5);
    EXPECT_EQ(memo.Text.value_or(""), "hi");
    ASSERT_TRUE(memo.CharFormats.has_value());
    EXPECT_EQ(memo.CharFormats->size(), 1u);
    EXPECT_EQ(W.ObjectRecord(6)->Kind, K::qvkLine);
    EXPECT_EQ(W.ObjectRecord(7)->Kind, K::qvkLine);
  }
}

TEST_F(VectTest, OldBitmapSlotsWithBmpAndSeparateAlpha) {
  auto pic = SmallPicture(100, false);
  for (char v : {'2', '8'}) {
    SCOPED_TRACE(std::string(1, v));
    TMemoryStream img;
    {
      TQuillotIO io(pic.get());
      if (v == '2') io.SaveBmpStream(img);
      else io.SavePngStream(img);
    }
    TOldWriter rec{v, {}};
    rec.I(1);
    rec.Head(K::qvkBitmap, 0, 0, 11, 7);
    rec.I(0);  // slot
    if (v >= 'B') rec.B(0);
    if (v >= 'F') rec.S("");
    TOldWriter h{v, {}};
    h.Out = {'Q', 'X', 'V', uint8_t(v)};
    h.I(0), h.D(1.0), h.I(1), h.I(1);
    const uint8_t* p = static_cast<const uint8_t*>(img.Memory());
    h.Out.insert(h.Out.end(), p, p + img.Size());
    if (v == '8') {
      // Alpha rows, bottom row first.
      std::vector<uint8_t> rows;
      TQxBitmap a(6, 4, TQxPixelFormat::qx8g);
      for (int y = 3; y >= 0; --y)
        for (int x = 0; x < a.RowLen(); ++x) rows.push_back(uint8_t(y * 10 + x));
      auto z = Deflate(rows);
      h.I(int32_t(z.size()));
      h.Out.insert(h.Out.end(), z.begin(), z.end());
    }
    auto z = Deflate(rec.Out);
    h.Out.insert(h.Out.end(), z.begin(), z.end());
    const int32_t total = int32_t(h.Out.size());
    std::memcpy(h.Out.data() + 4, &total, 4);
    TQuillotVect W(nullptr);
    ASSERT_TRUE(LoadBytes(W, h.Out));
    ASSERT_EQ(W.ObjectCount(), 1);
    TQxBitmap* b = W.SharedBitmap(W.ObjectRecord(0)->BitmapIndex);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 6);
    EXPECT_EQ(b->GetPixel24(2, 1), pic->GetPixel24(2, 1));
    if (v == '8') {
      ASSERT_TRUE(b->HasAlphaChannel());
      EXPECT_EQ(b->GetAlpha(2, 1), 12);
    }
  }
}

TEST_F(VectTest, VersionOneKeepsTheScaleAsAnInteger) {
  auto bytes = OldStream('1', [](TOldWriter& w) { w.Line(); }, 1, 3.0);
  ASSERT_TRUE(LoadBytes(*V, bytes));
  EXPECT_EQ(V->MeasureScale, 3.0);
}

// A bad stream says so and leaves the objects as they were.
TEST_F(VectTest, DamagedStreamsFailAndKeepTheView) {
  AddEveryKind(*V);
  TMemoryStream good;
  V->SaveObjectsToStream(&good);
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(good.Memory()),
                             static_cast<const uint8_t*>(good.Memory()) + good.Size());
  struct Case {
    const char* What;
    std::function<std::vector<uint8_t>()> Make;
    const char* Why = nullptr;  // the reason the load gives, where it names one
  };
  const char* kStatesMore = "The vector-objects file states more object data than it holds";
  const auto hugeCount = OldStream('R', [](TOldWriter& w) { w.Line(); }, 1000000);
  const auto hugeGroup = OldStream('R', [](TOldWriter& w) {
    w.Head(K::qvkNone, 0, 0, 0, 0);
    w.I(1 << 30);
  }, 1);
  const auto deepGroups = OldStream('R', [](TOldWriter& w) {
    for (int i = 0; i < 100; ++i) {
      w.Head(K::qvkNone, 0, 0, 0, 0);
      w.I(1);
      w.B(1);
    }
    w.Line();
  }, 1);
  const auto hugeString = OldStream('R', [](TOldWriter& w) {
    w.I(0), w.I(0), w.I(0), w.I(0), w.I(0), w.B(1), w.B(0), w.B(0), w.B(0), w.D(3), w.I(0), w.I(0), w.I(0);
    w.B(0), w.B(0), w.B(0);
    w.I(0x7FFFFFF0);
  }, 1);
  const auto badKind = OldStream('R', [](TOldWriter& w) { w.Head(K(200), 0, 0, 1, 1); }, 1);
  const auto hugePoints = OldStream('R', [](TOldWriter& w) {
    w.Head(K::qvkPolyline, 0, 0, 9, 9);
    w.B(1);
    w.I(1 << 28), w.I(1), w.I(2);
  }, 1);
  const auto unknownClass = OldStream('R', [](TOldWriter& w) {
    w.Head(K::qvkCustom, 0, 0, 5, 5);
    w.B(0), w.B(0), w.S(""), w.B(0), w.I(0), w.B(1);
    w.B(1), w.S("NoSuchClass");
  }, 1);
  const Case cases[] = {
      {"truncated", [&] { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size()) / 2); }},
      {"total beyond end",
       [&] {
         auto b = bytes;
         int32_t t = int32_t(b.size()) + 100;
         std::memcpy(b.data() + 4, &t, 4);
         return b;
       }},
      {"garbage objects",
       [&] {
         auto b = bytes;
         for (size_t i = b.size() - 20; i < b.size(); ++i) b[i] ^= 0x5A;
         return b;
       }},
      {"object count beyond data", [&] { return hugeCount; }, kStatesMore},
      {"group count beyond data", [&] { return hugeGroup; }, kStatesMore},
      {"groups nested too deep", [&] { return deepGroups; }},
      {"string length beyond data", [&] { return hugeString; }, kStatesMore},
      {"point count beyond data", [&] { return hugePoints; }, kStatesMore},
      {"unknown kind", [&] { return badKind; }},
      {"custom class not registered", [&] { return unknownClass; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    V->GetIO()->Params->ReadError.clear();
    EXPECT_FALSE(LoadBytes(*V, c.Make()));
    if (c.Why) {
      EXPECT_EQ(V->GetIO()->Params->ReadError, c.Why);
    }
    ASSERT_EQ(V->ObjectCount(), 11);
    EXPECT_EQ(V->ObjectRecord(0)->Kind, K::qvkLine);
    EXPECT_EQ(V->SharedBitmapRefCount(V->ObjectRecord(4)->BitmapIndex), 2);
  }
  // A foreign magic or a version out of range: refused at once.
  for (const char* head : {"QXW1", "QXV0", "QXVS"}) {
    std::vector<uint8_t> b(bytes);
    std::memcpy(b.data(), head, 4);
    EXPECT_FALSE(LoadBytes(*V, b)) << head;
    TMemoryStream s;
    s.WriteBuffer(b.data(), int64_t(b.size()));
    s.SetPosition(0);
    EXPECT_FALSE(TQuillotVect::IsVectObjectsStream(&s)) << head;
  }
}

TEST_F(VectTest, ContainerProbeAndBadContainers) {
  // A plain layers file is no container: its first int32 is larger than the file.
  TMemoryStream layers;
  V->SaveLayersToStream(&layers, -1);
  layers.SetPosition(0);
  EXPECT_FALSE(TQuillotVect::IsVectAllStream(&layers));
  TQuillotVect W(nullptr);
  EXPECT_FALSE(W.LoadAllFromStream(&layers));
  // A container whose objects part is damaged changes neither the layers nor the objects.
  AddEveryKind(*V);
  TMemoryStream s;
  V->SaveAllToStream(&s, -1);
  uint8_t* d = static_cast<uint8_t*>(s.Memory());
  int32_t off;
  std::memcpy(&off, d, 4);
  d[off + 3] = 'Z';
  MakePicture(W, 7, 5);
  s.SetPosition(0);
  EXPECT_FALSE(W.LoadAllFromStream(&s));
  EXPECT_EQ(W.GetQxBitmap()->Width(), 7);
  EXPECT_EQ(W.ObjectCount(), 0);
  // An objects part that passes the probe and fails further in (its length runs past the end) takes
  // back the layers already read.
  d[off + 3] = 'R';
  const int32_t huge = 0x7FFFFFF0;
  std::memcpy(d + off + 4, &huge, 4);
  s.SetPosition(0);
  ASSERT_TRUE(TQuillotVect::IsVectAllStream(&s));
  s.SetPosition(0);
  EXPECT_FALSE(W.LoadAllFromStream(&s));
  EXPECT_EQ(W.GetQxBitmap()->Width(), 7);
  EXPECT_EQ(W.GetQxBitmap()->Height(), 5);
  EXPECT_EQ(W.ObjectCount(), 0);
  // Taking back is not held to the pixel limit: a large base and a small layer both come back.
  TQuillotVect L(nullptr);
  MakePicture(L, 1000, 1000);
  L.AddLayer();
  L.CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
  L.GetIO()->Params->MaxPixels = 1500000;
  s.SetPosition(0);
  EXPECT_FALSE(L.LoadAllFromStream(&s));
  ASSERT_EQ(L.LayerCount(), 2);
  EXPECT_EQ(L.GetLayer(0)->Bitmap->Width(), 1000);
  EXPECT_EQ(L.GetLayer(1)->Bitmap->Width(), 10);
}

// A container's layers flatten into one picture as wide as they reach: a layer placed far off is refused
// by the pixel limit before the merge, one near by is merged.
TEST_F(VectTest, ContainerLayersReachingPastThePixelLimitAreRefused) {
  for (int32_t pos : {-2000000000, 2000000000, 30}) {
    SCOPED_TRACE(pos);
    TQuillotVect src(nullptr);
    MakePicture(src, 10, 10);
    src.AddLayer();
    src.CurrentBitmap()->Allocate(4, 4, TQxPixelFormat::qx24RGB);
    src.GetLayer(1)->PosX = pos;
    TMemoryStream s;
    src.SaveAllToStream(&s, -1);
    s.SetPosition(0);
    TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
    TQuillotIO bare(&plain);
    bare.LoadFromStreamAs(s, qxffLayersAndObjects);
    EXPECT_EQ(bare.Aborting, pos != 30);
    EXPECT_EQ(plain.Width(), pos == 30 ? 34 : 4);
  }
}

// Copying "the last object" into its own view copies it and leaves the source its picture; the picture
// slots count exactly their users.
TEST_F(VectTest, CopyingTheLastObjectIntoItsOwnViewKeepsItsPicture) {
  auto pic = SmallPicture(40, false);
  TQxVObject o;
  o.Kind = K::qvkBitmap;
  o.x2 = 20, o.y2 = 10;
  const int32_t src = V->AddObjectCopy(o);
  V->SetObjBitmap(src, pic.get());
  const int32_t slot = V->ObjectRecord(src)->BitmapIndex;
  ASSERT_GE(slot, 0);
  const int32_t copy = V->CopyObjectTo(QxHandleLast, V.get());
  ASSERT_NE(copy, src);
  EXPECT_EQ(V->ObjectRecord(src)->BitmapIndex, slot);
  EXPECT_EQ(V->SharedBitmapRefCount(slot), 1);
  const int32_t other = V->ObjectRecord(copy)->BitmapIndex;
  ASSERT_GE(other, 0);
  EXPECT_NE(other, slot);
  EXPECT_EQ(V->SharedBitmapRefCount(other), 1);
  EXPECT_EQ(V->SharedBitmap(other)->Width(), 6);
}

// A record read from a stream owns its user data: a new length resizes that block, so the block always
// holds what the length states.
TEST_F(VectTest, UserDataLengthOfARecordReadFromAStream) {
  TQxVObject o;
  o.Kind = K::qvkBox;
  const int32_t h = V->AddObjectCopy(o);
  uint8_t data[4] = {1, 2, 3, 4};
  V->SetObjUserData(h, data);
  V->SetObjUserDataLen(h, 4);
  TMemoryStream s;
  V->SaveObjectsToStream(&s);
  s.SetPosition(0);
  TQuillotVect W(nullptr);
  ASSERT_TRUE(W.LoadObjectsFromStream(&s));
  const int32_t r = W.DrawingOrder()[0];
  for (int32_t len : {4096, 2, 0}) {
    W.SetObjUserDataLen(r, len);
    const TQxVObject* rec = W.ObjectRecord(r);
    EXPECT_EQ(rec->UserDataLength, len);
    EXPECT_EQ(int64_t(rec->OwnedUserData.size()), len);
    if (len > 0) {
      EXPECT_EQ(rec->OwnedUserData[1], 2);
    }
  }
}

// A refused container leaves the stream where it was, also when its offset is sound but no layers follow.
TEST_F(VectTest, RefusedContainerLeavesTheStreamPosition) {
  TMemoryStream s;
  const char head[4] = {'j', 'u', 'n', 'k'};
  s.WriteBuffer(head, 4);
  const int32_t off = 12;
  s.WriteBuffer(&off, 4);
  s.WriteBuffer("not layers, long enough to read a header from", 46);
  s.SetPosition(4);
  TQuillotVect W(nullptr);
  EXPECT_FALSE(W.LoadAllFromStream(&s));
  EXPECT_EQ(s.Position(), 4);
}

// Through the I/O component: an attached vector view takes the objects; without one the objects are
// drawn into a picture of their extent; a stream that is not one fails and says so.
TEST_F(VectTest, IOComponentLoadsObjectsAndContainers) {
  TQxVObject box;
  box.Kind = K::qvkBox;
  box.x1 = 2, box.y1 = 3, box.x2 = 20, box.y2 = 9;
  box.PenColor = 0x0000FF;
  box.BrushColor = 0x00FF00;
  box.BrushStyle = TBrushStyle::bsSolid;
  V->AddObjectCopy(box);
  TMemoryStream s;
  V->SaveObjectsToStream(&s);

  TQuillotVect W(nullptr);
  MakePicture(W, 50, 50);
  TQuillotIO* io = W.GetIO();
  s.SetPosition(0);
  EXPECT_EQ(QxFindStreamFormat(s), qxffVect);
  s.SetPosition(0);
  io->LoadFromStreamAs(s, qxffVect);
  EXPECT_FALSE(io->Aborting);
  EXPECT_EQ(W.ObjectCount(), 1);
  EXPECT_EQ(W.GetQxBitmap()->Width(), 21);  // the objects' extent
  EXPECT_EQ(W.GetQxBitmap()->GetAlpha(0, 0), 0);
  // The facts of the loaded picture, as any reader leaves them: its size, 24 bits, the view's resolution.
  auto facts = [](TQuillotIO& IO) {
    const TIOParamsVals& p = *IO.Params;
    return std::vector<int32_t>{p.OriginalWidth, p.OriginalHeight, p.Width, p.Height, p.SamplesPerPixel * p.BitsPerSample,
                                p.DpiX};
  };
  EXPECT_EQ(facts(*io), (std::vector<int32_t>{21, 10, 21, 10, 24, 300}));
  // Reading only the facts gives the same without touching the view.
  TQuillotIO reader;
  s.SetPosition(0);
  reader.ReadParamsFromStreamAs(s, qxffVect);
  EXPECT_FALSE(reader.Aborting);
  EXPECT_EQ(facts(reader), (std::vector<int32_t>{21, 10, 21, 10, 24, 300}));

  TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
  TQuillotIO bare(&plain);
  s.SetPosition(0);
  bare.LoadFromStreamAs(s, qxffVect);
  ASSERT_FALSE(bare.Aborting);
  EXPECT_EQ(plain.Width(), 21);
  EXPECT_EQ(facts(bare), (std::vector<int32_t>{21, 10, 21, 10, 24, 300}));
  const TQxRGB fill = plain.GetPixel24(10, 6);  // the box's fill, drawn in
  EXPECT_LE(fill.r + fill.b, 4);
  EXPECT_GE(fill.g, 0xF8);
  // What the objects cover is opaque, the rest of their extent stays transparent, and the smoothed
  // outline is as opaque as it covers its pixels, in its own colour, not the ground's.
  ASSERT_TRUE(plain.HasAlphaChannel());
  EXPECT_EQ(plain.GetAlpha(10, 6), 255);
  EXPECT_EQ(plain.GetAlpha(0, 0), 0);
  EXPECT_EQ(plain.GetAlpha(10, 0), 0);
  EXPECT_GT(plain.GetAlpha(2, 3), 128);
  EXPECT_GT(plain.GetAlpha(20, 9), 64);
  EXPECT_LT(plain.GetAlpha(1, 8), 64);
  const TQxRGB edge = plain.GetPixel24(2, 5);
  EXPECT_GT(plain.GetAlpha(2, 5), 200);
  EXPECT_GT(edge.r, 2 * std::max(edge.g, edge.b));

  TMemoryStream all;
  V->SaveAllToStream(&all, -1);
  all.SetPosition(0);
  EXPECT_EQ(QxFindStreamFormat(all), qxffLayersAndObjects);
  all.SetPosition(0);
  TQuillotVect X(nullptr);
  X.GetIO()->LoadFromStreamAs(all, qxffLayersAndObjects);
  EXPECT_FALSE(X.GetIO()->Aborting);
  EXPECT_EQ(X.ObjectCount(), 1);
  EXPECT_EQ(X.GetQxBitmap()->Width(), 200);
  EXPECT_EQ(facts(*X.GetIO()), (std::vector<int32_t>{200, 150, 200, 150, 24, 300}));
  all.SetPosition(0);
  reader.ReadParamsFromStreamAs(all, qxffLayersAndObjects);
  EXPECT_EQ(facts(reader), (std::vector<int32_t>{200, 150, 200, 150, 24, 300}));

  TMemoryStream junk;
  junk.WriteBuffer("QXVE not really", 15);
  junk.SetPosition(0);
  io->LoadFromStreamAs(junk, qxffVect);
  EXPECT_TRUE(io->Aborting);
  EXPECT_FALSE(io->Params->ReadError.empty());
  EXPECT_EQ(W.ObjectCount(), 1);
}

// Every field of a record, the drawing cache aside; the bitmap is compared by the picture it names, a
// custom instance by its state.
void ExpectIdenticalRecords(TQuillotVect& A, const TQxVObject& a, TQuillotVect& B, const TQxVObject& b) {
  ExpectSameObject(A, a, B, b);
  EXPECT_EQ(a.UserDataPtr() == nullptr, b.UserDataPtr() == nullptr);
  EXPECT_EQ(a.UserDataLength, b.UserDataLength);
  if (a.UserDataLength > 0) {
    EXPECT_NE(a.UserDataPtr(), b.UserDataPtr()) << "an owned block is copied, not shared";
    EXPECT_EQ(0, std::memcmp(a.UserDataPtr(), b.UserDataPtr(), size_t(a.UserDataLength)));
  } else {
    EXPECT_EQ(a.UserData, b.UserData) << "a caller's block is handed on";
  }
  EXPECT_EQ(a.StartShape, b.StartShape);
  EXPECT_EQ(a.EndShape, b.EndShape);
  EXPECT_EQ(a.EndShapeWidth, b.EndShapeWidth);
  EXPECT_EQ(a.EndShapeLength, b.EndShapeLength);
  EXPECT_EQ(a.LabelColor, b.LabelColor);
  EXPECT_EQ(a.LabelBrushStyle, b.LabelBrushStyle);
  EXPECT_EQ(a.LabelAtEnd, b.LabelAtEnd);
  EXPECT_EQ(a.LabelFrame, b.LabelFrame);
  EXPECT_EQ(a.LabelBox, b.LabelBox);
  EXPECT_EQ(a.StartAngle, b.StartAngle);
  EXPECT_EQ(a.EndAngle, b.EndAngle);
  EXPECT_EQ(A.SharedBitmap(a.BitmapIndex) == nullptr, B.SharedBitmap(b.BitmapIndex) == nullptr);
  EXPECT_EQ(a.BitmapFrame, b.BitmapFrame);
  EXPECT_EQ(a.Text, b.Text);
  EXPECT_EQ(a.Font, b.Font);
  EXPECT_EQ(a.TextPath, b.TextPath);
  EXPECT_EQ(a.CharAngle, b.CharAngle);
  ExpectSameMemoFields(a, b);
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.RulerUnit, b.RulerUnit);
  EXPECT_EQ(a.RulerStyle, b.RulerStyle);
  EXPECT_EQ(a.Points, b.Points);
  EXPECT_EQ(a.PointBounds, b.PointBounds);
  EXPECT_EQ(a.Closed, b.Closed);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.AnglePoints[i], b.AnglePoints[i]);
  EXPECT_EQ(a.EditStartRect, b.EditStartRect);
  EXPECT_EQ(a.DrawnExtent, b.DrawnExtent);
  EXPECT_EQ(a.DrawnMargin, b.DrawnMargin);
  ASSERT_EQ(a.Custom == nullptr, b.Custom == nullptr);
  if (a.Custom) {
    EXPECT_NE(a.Custom.get(), b.Custom.get());
    EXPECT_EQ(b.Custom->Owner, &B);
  }
}

struct TStamp : TQxVCustomObject {
  int32_t State = 0;
  std::unique_ptr<TQxVCustomObject> Clone() override {
    auto c = std::make_unique<TStamp>();
    c->State = State;
    return c;
  }
};

// Copies keep every field of every kind, into another view and into the same view: user data (owned bytes
// and a caller's pointer), a picture's caption and font, and the text of a custom object.
TEST_F(VectTest, CopiesKeepEveryField) {
  AddEveryKind(*V);
  TQxVObject c;
  c.Kind = K::qvkCustom;
  c.x2 = 30, c.y2 = 30;
  c.Text = "custom";
  c.TextPath = {{0, 0}, {1, 1}};
  auto stamp = std::make_unique<TStamp>();
  stamp->State = 42;
  c.Custom = std::move(stamp);
  V->AddObjectCopy(c);
  static int32_t callerBlock = 5;
  TQxVObject pointed;
  pointed.Kind = K::qvkEllipse;
  pointed.UserData = &callerBlock;
  pointed.LabelBox = TRect(1, 2, 3, 4);
  pointed.DrawnExtent = TRect(5, 6, 7, 8);
  V->AddObjectCopy(pointed);
  // A picture with a caption in a font of its own.
  const int32_t bmp = 4;
  ASSERT_EQ(V->ObjectRecord(bmp)->Kind, K::qvkBitmap);
  V->ObjectRecord(bmp)->Font = TQxLogFont{-9, 0, 0, 0, 400, 0, 0, 0, 161, 0, 0, 0, 0, "Serif"};

  const int32_t n = V->ObjectCount();
  TQuillotVect W(nullptr);
  V->CopyAllObjectsTo(&W);
  ASSERT_EQ(W.ObjectCount(), n);
  for (int32_t h = 0; h < n; ++h) {
    SCOPED_TRACE(h);
    ExpectIdenticalRecords(*V, *V->ObjectRecord(h), W, *W.ObjectRecord(h));
    const int32_t same = V->CopyObjectTo(h, V.get());
    ExpectIdenticalRecords(*V, *V->ObjectRecord(h), *V, *V->ObjectRecord(same));
  }
  EXPECT_EQ(static_cast<TStamp*>(W.ObjectRecord(n - 2)->Custom.get())->State, 42);
  EXPECT_EQ(W.ObjectRecord(bmp)->Text, "pic");

  // The copied owned block is the copy's own: freeing the source leaves it whole.
  V->ClearAllObjects();
  const TQxVObject& line = *W.ObjectRecord(0);
  ASSERT_EQ(line.UserDataLength, 3);
  EXPECT_EQ(static_cast<const uint8_t*>(line.UserDataPtr())[1], 9);
}

// A picture's caption goes through a file in the code page it is read back in, whatever font the record holds.
TEST_F(VectTest, PictureCaptionSurvivesAFileWithAGreekFont) {
  TQxVObject o;
  o.Kind = K::qvkBitmap;
  o.Text = "caf\xC3\xA9";
  o.Font = TQxLogFont{-9, 0, 0, 0, 400, 0, 0, 0, 161, 0, 0, 0, 0, "Serif"};
  V->AddObjectCopy(o);
  TMemoryStream s;
  V->SaveObjectsToStream(&s);
  s.SetPosition(0);
  TQuillotVect W(nullptr);
  ASSERT_TRUE(W.LoadObjectsFromStream(&s));
  EXPECT_EQ(W.ObjectRecord(0)->Text, "caf\xC3\xA9");
}

// Assigning through a plain view pointer still copies the objects; a plain view copies only the picture,
// and nil clears both.
TEST_F(VectTest, AssignFromThroughAViewPointerCopiesTheObjects) {
  AddEveryKind(*V);
  V->SetMeasureScale(2.5);
  TQuillotVect W(nullptr);
  TQuillotView* asView = &W;
  asView->AssignFrom(V.get());
  ASSERT_EQ(W.ObjectCount(), V->ObjectCount());
  for (int32_t h = 0; h < W.ObjectCount(); ++h) {
    const TQxVObject &a = *V->ObjectRecord(h), &b = *W.ObjectRecord(h);
    EXPECT_EQ(TRect(a.x1, a.y1, a.x2, a.y2), TRect(b.x1, b.y1, b.x2, b.y2)) << h;
    EXPECT_EQ(a.Kind, b.Kind) << h;
    EXPECT_EQ(a.PenColor, b.PenColor) << h;
  }
  EXPECT_EQ(W.MeasureScale, 2.5);
  EXPECT_EQ(W.GetQxBitmap()->Width(), 200);
  TQuillotView plain(nullptr);
  plain.CurrentBitmap()->Allocate(30, 20, TQxPixelFormat::qx24RGB);
  asView->AssignFrom(&plain);
  EXPECT_EQ(W.ObjectCount(), V->ObjectCount());
  EXPECT_EQ(W.GetQxBitmap()->Width(), 30);
  asView->Assign(static_cast<TPersistent*>(nullptr));
  EXPECT_EQ(W.ObjectCount(), 0);
}

// The template's font is the view canvas's, in face Arial, and its colour is the pen's.
TEST_F(VectTest, TemplateTakesTheCanvasFont) {
  TFont* canvasFont = V->Canvas()->Font();
  const TQxVObject* t = V->ObjectRecord(QxHandleTemplate);
  ASSERT_TRUE(t && t->Font);
  EXPECT_EQ(t->Font->FaceName, "Arial");
  EXPECT_EQ(t->Font->Height, canvasFont->Height());
  EXPECT_EQ(t->Font->Weight, canvasFont->Style().Contains(TFontStyle::fsBold) ? 700 : 400);
  EXPECT_EQ(t->PenColor, ColorToRGB(canvasFont->Color()));
}

// The picture of an objects file is as large as its objects reach: a line a few bytes long that reaches
// far is refused by the pixel limit like any reader's stated size, before anything is allocated, and an
// attached view keeps the objects it had.
TEST_F(VectTest, ObjectsReachingPastThePixelLimitAreRefused) {
  struct Case {
    int32_t X, Y;
    int64_t MaxPixels;
    bool Fits;
  } cases[] = {
      {99, 99, 10000, true},                   // 100 x 100: exactly the limit
      {100, 99, 10000, false},                 // one column more
      {INT32_MAX, INT32_MAX, QxDefaultMaxPixels, false},  // the top of the range does not wrap to a small extent
      {60000, 60000, QxDefaultMaxPixels, false},
  };
  for (const Case& c : cases) {
    TQuillotVect src(nullptr);
    TQxVObject line;
    line.Kind = K::qvkLine;
    line.x1 = 0, line.y1 = 0, line.x2 = c.X, line.y2 = c.Y;
    src.AddObjectCopy(line);
    TMemoryStream s;
    src.SaveObjectsToStream(&s);

    TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
    TQuillotIO bare(&plain);
    bare.Params->MaxPixels = c.MaxPixels;
    s.SetPosition(0);
    bare.LoadFromStreamAs(s, qxffVect);
    EXPECT_EQ(bare.Aborting, !c.Fits) << c.X;
    EXPECT_EQ(plain.Width(), c.Fits ? c.X + 1 : 4) << c.X;

    TQuillotVect W(nullptr);
    MakePicture(W, 30, 20);
    TQxVObject box;
    box.Kind = K::qvkBox;
    box.x1 = 1, box.y1 = 1, box.x2 = 5, box.y2 = 5;
    W.AddObjectCopy(box);
    W.GetIO()->Params->MaxPixels = c.MaxPixels;
    s.SetPosition(0);
    W.GetIO()->LoadFromStreamAs(s, qxffVect);
    EXPECT_EQ(W.GetIO()->Aborting, !c.Fits) << c.X;
    ASSERT_EQ(W.ObjectCount(), 1);
    if (!c.Fits) {
      EXPECT_FALSE(W.GetIO()->Params->ReadError.empty());
      EXPECT_EQ(W.GetQxBitmap()->Width(), 30);
      EXPECT_EQ(W.ObjectRecord(W.DrawingOrder()[0])->Kind, K::qvkBox);
    }
  }
}

// Object undo through the processing component restores every field and the shared pictures.
TEST_F(VectTest, SharedUndoRestoresObjectsExactly) {
  AddEveryKind(*V);
  TQuillotVect Before(nullptr);
  {
    TMemoryStream s;
    V->SaveObjectsToStream(&s);
    s.SetPosition(0);
    ASSERT_TRUE(Before.LoadObjectsFromStream(&s));
  }
  TQuillotProc* p = V->GetProc();
  p->SetUndoLimit(5);
  p->SaveUndo(TQxUndoSource::qxuObject);
  V->ObjectRecord(0)->x1 = 999;
  V->ObjectRecord(9)->CharFormats->clear();
  V->ClearAllObjects();
  EXPECT_EQ(V->ObjectCount(), 0);
  p->Undo();
  ExpectSameViews(Before, *V);
  // And with the layers.
  p->SaveUndo(TQxUndoSource::qxuObjectsAndLayers);
  V->GetQxBitmap()->Allocate(3, 3, TQxPixelFormat::qx24RGB);
  V->ClearAllObjects();
  p->Undo();
  EXPECT_EQ(V->GetQxBitmap()->Width(), 200);
  ExpectSameViews(Before, *V);
}

// A file keeps texts in the font's code page, where "αβ 日" has no place; an undo snapshot is no file and
// gives every text and name back as it was, with and without the layers.
TEST_F(VectTest, UndoKeepsTextOutsideTheFontsCodePage) {
  const std::string text = "\xCE\xB1\xCE\xB2 \xE6\x97\xA5";  // αβ 日
  for (K kind : {K::qvkText, K::qvkLabelledLine}) {
    TQxVObject o;
    o.Kind = kind;
    o.x2 = 40, o.y2 = 20;
    o.Text = text;
    o.Name = text;
    o.Font = TQxLogFont{-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
    V->AddObjectCopy(o);
  }
  TQuillotProc* p = V->GetProc();
  for (TQxUndoSource src : {TQxUndoSource::qxuObject, TQxUndoSource::qxuObjectsAndLayers}) {
    p->SaveUndo(src);
    V->ClearAllObjects();
    p->Undo();
    ASSERT_EQ(V->ObjectCount(), 2);
    for (int32_t h : V->DrawingOrder()) {
      EXPECT_EQ(V->ObjectRecord(h)->Text.value_or(""), text) << int(V->ObjectRecord(h)->Kind);
      EXPECT_EQ(V->ObjectRecord(h)->Name.value_or(""), text);
    }
  }
  // The file itself still holds the code page's text, as other readers of it expect.
  TMemoryStream s;
  V->SaveObjectsToStream(&s);
  s.SetPosition(0);
  TQuillotVect back(nullptr);
  ASSERT_TRUE(back.LoadObjectsFromStream(&s));
  EXPECT_NE(back.ObjectRecord(back.DrawingOrder()[0])->Text.value_or(""), text);
}

// The separated undo list (the default mode) keeps texts and names as they are too, whether a snapshot is
// taken on request or before an edit.
TEST_F(VectTest, SeparatedUndoKeepsTextOutsideTheFontsCodePage) {
  const std::string text = "\xCE\xB1\xCE\xB2 \xE6\x97\xA5";  // αβ 日
  TQxVObject o;
  o.Kind = K::qvkText;
  o.x2 = 40, o.y2 = 20;
  o.Text = text;
  o.Name = text;
  o.Font = TQxLogFont{-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  V->AddObjectCopy(o);
  ASSERT_EQ(V->ObjUndoMode(), TQxVUndoMode::qxumSeparated);
  V->SetObjUndoLimit(2);
  V->SetObjAutoUndo(true);
  V->SaveObjUndo();
  V->ClearAllObjects();  // a snapshot before the edit
  ASSERT_EQ(V->ObjUndoCount(), 2);
  V->SetObjAutoUndo(false);
  for (int32_t i : {1, 0}) {
    SCOPED_TRACE(i);
    V->ClearAllObjects();
    ASSERT_TRUE(V->RestoreObjUndo(i));
    ASSERT_EQ(V->ObjectCount(), 1);
    EXPECT_EQ(V->ObjectRecord(0)->Text.value_or(""), text);
    EXPECT_EQ(V->ObjectRecord(0)->Name.value_or(""), text);
  }
}

// With no object at all, "the last object" names nothing: nothing is copied (not the template, whose kind-0
// record a file reads as a group header) and the other view still saves a file that loads.
TEST_F(VectTest, CopyingTheLastObjectOfAnEmptyViewCopiesNothing) {
  TQuillotVect W(nullptr);
  EXPECT_EQ(V->CopyObjectTo(QxHandleLast, &W), QxHandleNone);
  EXPECT_EQ(W.ObjectCount(), 0);
  TQxVObject box;
  box.Kind = K::qvkBox;
  box.x2 = 10, box.y2 = 10;
  W.AddObjectCopy(box);
  TMemoryStream s;
  W.SaveObjectsToStream(&s);
  s.SetPosition(0);
  TQuillotVect back(nullptr);
  ASSERT_TRUE(back.LoadObjectsFromStream(&s));
  EXPECT_EQ(back.ObjectCount(), 1);
  EXPECT_EQ(back.ObjectRecord(0)->Kind, K::qvkBox);
}

// A vector file refused by the pixel limit leaves the attached view exactly as it was: its texts beyond the
// file's code page and a caller's user-data pointer, which no file holds, included.
TEST_F(VectTest, RefusedObjectsFileLeavesTheViewAsItWas) {
  TQuillotVect src(nullptr);
  TQxVObject line;
  line.Kind = K::qvkLine;
  line.x2 = 500, line.y2 = 500;
  src.AddObjectCopy(line);
  TMemoryStream s;
  src.SaveObjectsToStream(&s);

  static int32_t callerBlock = 7;
  TQxVObject t;
  t.Kind = K::qvkText;
  t.x2 = 40, t.y2 = 20;
  t.Text = "\xCE\xB1\xCE\xB2 \xE6\x97\xA5";
  t.Name = "\xE6\x97\xA5";
  t.Font = TQxLogFont{-12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"};
  t.UserData = &callerBlock;
  V->AddObjectCopy(t);
  V->SelectObject(0);
  V->GetIO()->Params->MaxPixels = 10000;
  s.SetPosition(0);
  V->GetIO()->LoadFromStreamAs(s, qxffVect);
  EXPECT_TRUE(V->GetIO()->Aborting);
  ASSERT_EQ(V->ObjectCount(), 1);
  const TQxVObject& kept = *V->ObjectRecord(0);
  EXPECT_EQ(kept.Text.value_or(""), *t.Text);
  EXPECT_EQ(kept.Name.value_or(""), *t.Name);
  EXPECT_EQ(kept.UserData, &callerBlock);
  EXPECT_EQ(V->Selection(), std::vector<int32_t>{0});
  EXPECT_EQ(V->GetQxBitmap()->Width(), 200);
}

// The facts of a layers-and-objects container are those of the picture opening it gives: the layers merged.
TEST_F(VectTest, ContainerFactsAreThoseOfTheMergedPicture) {
  TMemoryStream all;
  SaveSpreadContainer(all);

  TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
  TQuillotIO bare(&plain);
  all.SetPosition(0);
  bare.LoadFromStreamAs(all, qxffLayersAndObjects);
  ASSERT_FALSE(bare.Aborting);
  EXPECT_EQ(plain.Width(), 34);
  EXPECT_EQ(plain.Height(), 10);
  TQuillotIO reader;
  all.SetPosition(0);
  reader.ReadParamsFromStreamAs(all, qxffLayersAndObjects);
  ASSERT_FALSE(reader.Aborting);
  EXPECT_EQ(reader.Params->Width, 34);
  EXPECT_EQ(reader.Params->Height, 10);
  EXPECT_EQ(reader.Params->OriginalWidth, 34);
}

// A container whose first layer passes the pixel limit of the component doing the load is refused on every
// road, whether its layers are stored raw or as PNG: the view stays exactly as it was, a bare component's
// picture too.
TEST_F(VectTest, ContainerPastThePixelLimitIsRefusedOnEveryRoad) {
  TQuillotVect src(nullptr);
  MakePicture(src, 2000, 1000);
  src.AddObjectCopy(Shape(K::qvkLine, 30, 30));
  src.AddObjectCopy(Shape(K::qvkLine, 30, 30));
  constexpr int64_t kLimit = int64_t(1) << 20;
  enum Road { ViewsOwn, SeparateOnView, Bare };
  for (int32_t storage : {-1, int32_t(qxffPNG)}) {
    TMemoryStream all;
    src.SaveAllToStream(&all, storage);
    for (Road road : {ViewsOwn, SeparateOnView, Bare}) {
      SCOPED_TRACE(testing::Message() << storage << "/" << int(road));
      TQuillotVect W(nullptr);
      MakePicture(W, 50, 40);
      W.AddObjectCopy(Shape(K::qvkBox, 10, 10));
      W.SelectObject(0);
      TQxBitmap plain(10, 10, TQxPixelFormat::qx24RGB);
      TQuillotIO separate(static_cast<TComponent*>(nullptr));
      TQuillotIO bare(&plain);
      TQuillotIO* io = road == ViewsOwn ? W.GetIO() : road == Bare ? &bare : &separate;
      if (road == SeparateOnView) separate.SetAttachedQuillot(&W);
      io->Params->MaxPixels = kLimit;
      all.SetPosition(0);
      io->LoadFromStreamAs(all, qxffLayersAndObjects);
      EXPECT_TRUE(io->Aborting);
      EXPECT_FALSE(io->Params->ReadError.empty());
      if (road == Bare) {
        EXPECT_EQ(plain.Width(), 10);
        continue;
      }
      EXPECT_EQ(W.LayerCount(), 1);
      EXPECT_EQ(W.GetLayer(0)->Bitmap->Width(), 50);
      EXPECT_EQ(W.GetLayer(0)->Bitmap->Height(), 40);
      ASSERT_EQ(W.ObjectCount(), 1);
      EXPECT_EQ(W.ObjectRecord(W.DrawingOrder()[0])->Kind, K::qvkBox);
      EXPECT_EQ(W.Selection(), std::vector<int32_t>{0});
    }
  }
}

// An objects file within the caller's raised pixel limit whose picture finds no memory fails saying so, and
// the view is put back as it was: its objects, their selection and its picture.
TEST_F(VectTest, ObjectsFileWhosePictureFindsNoMemoryLeavesTheViewAsItWas) {
  if (!HugeAllocationsFail) GTEST_SKIP() << "the sanitizer aborts on impossible allocations";
  TQuillotVect src(nullptr);
  src.AddObjectCopy(Shape(K::qvkLine, 8000000, 8000000));  // 192 TB of picture: no machine has it
  TMemoryStream s;
  src.SaveObjectsToStream(&s);
  TQuillotVect W(nullptr);
  MakePicture(W, 50, 40, 0x336699);
  W.AddObjectCopy(Shape(K::qvkBox, 10, 10));
  W.SelectObject(0);
  int callersBlock = 0;
  W.SetObjUserData(0, &callersBlock);
  W.GetIO()->Params->MaxPixels = int64_t(1) << 50;
  s.SetPosition(0);
  W.GetIO()->LoadFromStreamAs(s, qxffVect);
  EXPECT_TRUE(W.GetIO()->Aborting);
  EXPECT_NE(W.GetIO()->Params->ReadError.find("memory"), std::string::npos) << W.GetIO()->Params->ReadError;
  ASSERT_EQ(W.ObjectCount(), 1);
  EXPECT_EQ(W.ObjectRecord(W.DrawingOrder()[0])->Kind, K::qvkBox);
  EXPECT_EQ(W.Selection(), std::vector<int32_t>{0});
  EXPECT_EQ(W.ObjectRecord(0)->UserData, &callersBlock);
  ASSERT_EQ(W.GetQxBitmap()->Width(), 50);
  ASSERT_EQ(W.GetQxBitmap()->Height(), 40);
  EXPECT_EQ(W.GetQxBitmap()->GetPixel24(25, 20).b, 0x33);
  EXPECT_EQ(W.GetQxBitmap()->GetPixel24(25, 20).r, 0x99);
}

// A container whose layer is stored in no set format and reads as a container itself (a fuzzer's find) is
// not read inside itself without end: checked on views of their own, the nesting is refused.
TEST_F(VectTest, ContainerWhoseLayerIsAContainerEnds) {
  TMemoryStream in;
  in.LoadFromFile(std::string(QV_TEST_DATA_DIR) + "/layer_is_container.all");
  in.SetPosition(0);
  V->LoadAllFromStream(&in);
  in.SetPosition(0);
  V->GetIO()->LoadFromStreamAs(in, qxffLayersAndObjects);
  SUCCEED();
}

// A view assigned from itself stays as it is.
TEST_F(VectTest, AssigningAViewFromItselfChangesNothing) {
  AddEveryKind(*V);
  const int32_t n = V->ObjectCount();
  TQuillotView* asView = V.get();
  V->AssignFrom(asView);
  V->Assign(static_cast<TPersistent*>(V.get()));
  EXPECT_EQ(V->ObjectCount(), n);
  EXPECT_EQ(V->GetQxBitmap()->Width(), 200);
}

TEST_F(VectTest, SeparatedUndoKeepsTheNewestSnapshotsUpToTheLimit) {
  V->SetObjAutoUndo(true);
  V->SetObjUndoLimit(1);
  TQxVObject line;
  line.Kind = K::qvkLine;
  V->AddObjectCopy(line);
  V->SaveObjUndo();
  V->AddObjectCopy(line);
  V->SaveObjUndo();
  ASSERT_EQ(V->ObjUndoCount(), 1);
  V->ClearAllObjects();  // itself a snapshot of the two lines
  ASSERT_EQ(V->ObjUndoCount(), 1);
  ASSERT_TRUE(V->RestoreObjUndo(0));
  EXPECT_EQ(V->ObjectCount(), 2);
}

// Writes the fuzz target's seeds (a first byte choosing objects stream or container) when asked.
TEST_F(VectTest, WritesFuzzSeedsWhenAsked) {
  const char* dir = std::getenv("QV_VECT_SEED_DIR");
  if (!dir) GTEST_SKIP() << "QV_VECT_SEED_DIR not set";
  auto save = [&](const std::string& Name, uint8_t First, const uint8_t* P, size_t N) {
    FILE* f = std::fopen((std::string(dir) + "/" + Name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputc(First, f);
    std::fwrite(P, 1, N, f);
    std::fclose(f);
  };
  AddEveryKind(*V);
  TMemoryStream s, a;
  V->SaveObjectsToStream(&s);
  save("every_kind.qxv", 0, static_cast<const uint8_t*>(s.Memory()), size_t(s.Size()));
  V->SaveAllToStream(&a, -1);
  save("every_kind.all", 1, static_cast<const uint8_t*>(a.Memory()), size_t(a.Size()));
  for (char v : {'1', '5', '<', 'I', 'R'}) {
    auto b = OldStream(v, [](TOldWriter& w) {
      w.Line();
      w.Text();
      w.Memo();
      w.Group();
    }, 4);
    save(std::string("old_") + (v == '<' ? std::string("lt") : std::string(1, v)) + ".qxv", 0, b.data(), b.size());
  }
  // A tick ruler measured at a huge scale, opened as a picture and drawn after a plain load.
  for (double scale : {1e40, -1.46e48}) {
    auto b = OldStream('R', [](TOldWriter& w) { w.Ruler(TQxUnits::qxuPIXELS, 0); }, 1, scale);
    const std::string name = scale > 0 ? "ruler_scale_huge" : "ruler_scale_negative";
    save(name + "_picture.qxv", 4, b.data(), b.size());
    save(name + ".qxv", 2, b.data(), b.size());
  }
  // A memo of 4,200 faces whose lines take back part of their height, its text in formats past the first few
  // thousand: measured a font at a time, and stopped below the box.
  V->ClearAllObjects();
  TQxVObject m;
  m.Kind = TQxVObjectKind::qvkMemo;
  m.x1 = 2, m.y1 = 2, m.x2 = 36, m.y2 = 26;
  m.UniformFormat = false;
  m.LineSpacing = -2;
  std::vector<TQxCharFormat> formats(4200);
  for (size_t i = 0; i < formats.size(); ++i) {
    QxSetCharFormatFontName(formats[i], "F" + std::to_string(i));
    formats[i].FontHeight = -6 - int32_t(i % 5);
    formats[i].Alignment = uint8_t(i % 4);
  }
  std::string text;
  std::vector<int32_t> indexes;
  for (int32_t w = 0; text.size() < 1200; ++w) {
    const std::string word = w % 9 == 8 ? "line\n" : "word ";
    text += word;
    indexes.insert(indexes.end(), word.size(), 4199 - w % 200);
  }
  m.Text = text;
  m.CharFormats = formats;
  m.CharFormatIndexes = indexes;
  V->AddObjectCopy(m);
  TMemoryStream many;
  V->SaveObjectsToStream(&many);
  save("memo_many_faces.qxv", 0, static_cast<const uint8_t*>(many.Memory()), size_t(many.Size()));
}

// Seeds of the records target (fuzz/vector_records): a flags byte, the version, then the inflated records
// as the writer stores them (every kind) and as older versions did, on each road and at several zooms.
TEST_F(VectTest, WritesRecordFuzzSeedsWhenAsked) {
  const char* dir = std::getenv("QV_VECT_RECORD_SEED_DIR");
  if (!dir) GTEST_SKIP() << "QV_VECT_RECORD_SEED_DIR not set";
  auto save = [&](const std::string& Name, uint8_t Flags, char Version, const std::vector<uint8_t>& Records) {
    FILE* f = std::fopen((std::string(dir) + "/" + Name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputc(Flags, f);
    std::fputc(Version - '1', f);
    std::fwrite(Records.data(), 1, Records.size(), f);
    std::fclose(f);
  };
  AddEveryKind(*V);
  TMemoryStream s;
  const int32_t n = V->ObjectCount();
  s.WriteBuffer(&n, 4);
  V->WriteObjectRecord(&s, QxHandleNone);
  const std::vector<uint8_t> every(static_cast<const uint8_t*>(s.Memory()),
                                   static_cast<const uint8_t*>(s.Memory()) + s.Size());
  // flags: 1 container, 2 picture road, 4 antialiased, zoom in bits 3-5, 64 a picture in slot 0
  save("every_kind", 64, 'R', every);
  save("every_kind_zoom_in_aa", 64 | 4 | (6 << 3), 'R', every);
  save("every_kind_zoom_out", 1 << 3, 'R', every);
  save("every_kind_container", 1 | 64 | (5 << 3), 'R', every);
  save("every_kind_picture", 2 | 4 | 64, 'R', every);
  save("every_kind_container_picture", 1 | 2, 'R', every);
  for (char v : {'1', '5', '8', '<', 'I', 'R'}) {
    TOldWriter rec{v, {}};
    rec.I(7);
    rec.Line();
    rec.Text();
    rec.Ruler();
    rec.Polyline();
    rec.Angle();
    rec.Memo();
    rec.Group();
    save(std::string("old_") + (v == '<' ? std::string("lt") : std::string(1, v)), 64 | (4 << 3), v, rec.Out);
  }
}

// A container whose object picture cannot be read loads with that picture empty; saving afterwards
// stores no picture for the slot (it used to fail), and the result reads back.
TEST_F(VectTest, UnreadablePictureIsSavedAsNone) {
  TMemoryStream in;
  in.LoadFromFile(std::string(QV_TEST_DATA_DIR) + "/unreadable_picture.all");
  in.SetPosition(0);
  ASSERT_TRUE(V->LoadAllFromStream(&in));
  TMemoryStream out;
  ASSERT_NO_THROW(V->SaveObjectsToStream(&out));
  out.SetPosition(0);
  TQuillotVect W(nullptr);
  ASSERT_TRUE(W.LoadObjectsFromStream(&out));
  EXPECT_EQ(W.ObjectCount(), V->ObjectCount());
}

// A measure scale from a file that is not a finite positive number stands at the default of 1; a huge one
// is kept and the ruler still draws (a 95-byte file with a 1e40 tick ruler once crashed the program's load).
TEST_F(VectTest, MeasureScaleFromAFileIsFinitePositiveOrOne) {
  struct Case {
    char Version;
    double Stored, Read;
  } cases[] = {{'R', 1e40, 1e40},  {'R', -1.46e48, 1.0}, {'R', 0.0, 1.0},  {'R', NAN, 1.0},
               {'R', INFINITY, 1.0}, {'R', 2.5, 2.5},     {'1', -5.0, 1.0}, {'1', 0.0, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Version << " " << c.Stored);
    auto b = OldStream(c.Version, [](TOldWriter& w) { w.Ruler(TQxUnits::qxuPIXELS, 0); }, 1, c.Stored);
    TQuillotVect W(nullptr);
    ASSERT_TRUE(LoadBytes(W, b));
    EXPECT_EQ(W.MeasureScale, c.Read);
    // The program's road: the objects drawn into a plain picture.
    TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
    TQuillotIO bare(&plain);
    LoadInto(bare, b, qxffVect);
    EXPECT_FALSE(bare.Aborting) << bare.Params->ReadError;
    EXPECT_EQ(plain.Width(), 101);
  }
}

// The view's own undo snapshots are no file: restoring one is held to no pixel limit, whatever the limit of
// the view's own component.
TEST_F(VectTest, ObjectUndoRestoresPicturesPastTheComponentsLimit) {
  TQuillotVect W(nullptr);
  MakePicture(W, 50, 40);
  W.GetIO()->Params->MaxPixels = int64_t(1) << 20;
  for (uint32_t color : {0x0000FFu, 0x00FF00u}) {  // 800 x 700 each: together past the limit
    auto pic = Plain(800, 700, color);
    W.SetObjBitmap(W.AddObjectCopy(Shape(K::qvkBitmap, 10, 10)), pic.get());
  }
  W.SaveObjUndo();
  W.ClearAllObjects();
  ASSERT_TRUE(W.RestoreObjUndo(0));
  ASSERT_EQ(W.ObjectCount(), 2);
  for (int32_t h : W.DrawingOrder()) {
    TQxBitmap* b = W.SharedBitmap(W.ObjectRecord(h)->BitmapIndex);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 800);
    EXPECT_EQ(b->Height(), 700);
  }
  EXPECT_EQ(W.GetIO()->Params->MaxPixels, int64_t(1) << 20);
}

// The limit of the component doing the load counts every picture of the file: the pictures of the objects
// together, and with the container's layers, whether the file is loaded into a view or a plain picture, its
// facts read, or the view reads it itself under its own component's limit.
TEST_F(VectTest, PixelLimitCountsEveryPictureOfTheFile) {
  constexpr int64_t kLimit = int64_t(1) << 20;
  TQuillotVect objects(nullptr), container(nullptr);
  for (uint32_t color : {0x0000FFu, 0x00FF00u}) {  // 800 x 700 each: one fits, two do not
    TQxVObject o = Shape(K::qvkBitmap, 10, 10);
    auto pic = Plain(800, 700, color);
    objects.SetObjBitmap(objects.AddObjectCopy(o), pic.get());
  }
  MakePicture(container, 700, 700);
  {
    auto pic = Plain(800, 700, 0xFF0000);
    container.SetObjBitmap(container.AddObjectCopy(Shape(K::qvkBitmap, 10, 10)), pic.get());
  }
  TMemoryStream s1, s2;
  objects.SaveObjectsToStream(&s1);
  container.SaveAllToStream(&s2, -1);
  struct File {
    int32_t Format;
    std::vector<uint8_t> Bytes;
  } files[] = {{qxffVect, Bytes(s1)}, {qxffLayersAndObjects, Bytes(s2)}};
  enum Road { Own, Bare, Facts, Direct };
  for (const File& f : files) {
    for (Road road : {Own, Bare, Facts, Direct}) {
      for (int64_t limit : {kLimit, 2 * kLimit}) {
        SCOPED_TRACE(testing::Message() << f.Format << " road " << int(road) << " limit " << limit);
        const bool fits = limit > kLimit;
        TQuillotVect W(nullptr);
        MakePicture(W, 50, 40);
        W.AddObjectCopy(Shape(K::qvkBox, 10, 10));
        TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
        TQuillotIO bare(&plain), facts;
        TQuillotIO& io = road == Bare ? bare : road == Facts ? facts : *W.GetIO();
        io.Params->MaxPixels = limit;
        TMemoryStream s;
        s.WriteBuffer(f.Bytes.data(), int64_t(f.Bytes.size()));
        s.SetPosition(0);
        if (road == Direct) {
          const bool ok = f.Format == qxffVect ? W.LoadObjectsFromStream(&s) : W.LoadAllFromStream(&s);
          EXPECT_EQ(ok, fits);
        } else if (road == Facts) {
          io.ReadParamsFromStreamAs(s, f.Format);
          EXPECT_EQ(io.Aborting, !fits);
        } else {
          io.LoadFromStreamAs(s, f.Format);
          EXPECT_EQ(io.Aborting, !fits) << io.Params->ReadError;
          if (!fits) {
            EXPECT_FALSE(io.Params->ReadError.empty());
          }
        }
        if (road == Bare) continue;
        if (!fits) {
          // A refused file leaves the view as it was.
          ASSERT_EQ(W.ObjectCount(), 1);
          EXPECT_EQ(W.ObjectRecord(W.DrawingOrder()[0])->Kind, K::qvkBox);
        }
      }
    }
  }
}

// A record of no kind is a group header of the file format, never an object: adding one adds nothing, so a
// view with it and a line still saves a file that reads back the line.
TEST_F(VectTest, RecordOfNoKindIsNotAdded) {
  TQxVObject none;
  none.Kind = K::qvkNone;
  EXPECT_EQ(V->AddObjectCopy(none), QxHandleNone);
  EXPECT_EQ(V->ObjectCount(), 0);
  V->AddObjectCopy(Shape(K::qvkLine, 30, 30));
  TMemoryStream s;
  V->SaveObjectsToStream(&s);
  s.SetPosition(0);
  TQuillotVect W(nullptr);
  ASSERT_TRUE(W.LoadObjectsFromStream(&s));
  ASSERT_EQ(W.ObjectCount(), 1);
  EXPECT_EQ(W.ObjectRecord(0)->Kind, K::qvkLine);
}

// Adding objects one by one moves fewer than twice as many records as were added, however many there are
// (a fixed step of room made a file of 840,000 records take ten minutes to load).
TEST_F(VectTest, AddingManyObjectsMovesRecordsInProportionToTheirCount) {
  TQuillotVect W(nullptr);
  TQxVObject box;
  box.Kind = K::qvkBox;
  box.x2 = box.y2 = 3;
  const int32_t n = 20000;
  int64_t moved = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t cap = W.ArrayCapacity();
    W.AddObjectCopy(box);
    if (W.ArrayCapacity() != cap) moved += i;  // the records already there went to the new room
  }
  EXPECT_EQ(W.ObjectCount(), n);
  EXPECT_LE(moved, 2 * n);
}

// What the library saves it reads back: a view holding more objects than a file may bring refuses to save,
// on either road, writing nothing; one at the bound saves and reads back whole.
TEST_F(VectTest, SaveOfMoreObjectsThanAFileMayBringIsRefused) {
  struct Bound {
    int32_t Before;
    explicit Bound(int32_t N) : Before(TQuillotVect::FileObjectsBound) { TQuillotVect::FileObjectsBound = N; }
    ~Bound() { TQuillotVect::FileObjectsBound = Before; }
  } bound(5);
  TQxVObject box;
  box.Kind = K::qvkBox;
  box.x2 = box.y2 = 3;
  for (const int32_t n : {5, 6}) {
    SCOPED_TRACE(n);
    const bool fits = n <= 5;
    TQuillotVect V(nullptr);
    for (int32_t i = 0; i < n; ++i) V.AddObjectCopy(box);
    for (const bool all : {false, true}) {
      SCOPED_TRACE(all);
      TMemoryStream s;
      try {
        all ? V.SaveAllToStream(&s, -1) : V.SaveObjectsToStream(&s);
        EXPECT_TRUE(fits);
      } catch (const EWriteError& e) {
        EXPECT_FALSE(fits);
        EXPECT_EQ(std::string(e.what()), "The view holds more objects than a vector-objects file can take");
      }
      if (!fits) {
        EXPECT_EQ(s.Size(), 0);
        continue;
      }
      s.SetPosition(0);
      TQuillotVect W(nullptr);
      EXPECT_TRUE(all ? W.LoadAllFromStream(&s) : W.LoadObjectsFromStream(&s));
      EXPECT_EQ(W.ObjectCount(), n);
    }
  }
  // Our own undo snapshots are not files: they keep a view of any size.
  TQuillotVect V(nullptr);
  for (int32_t i = 0; i < 6; ++i) V.AddObjectCopy(box);
  TMemoryStream u;
  V.ProcSaveObjects(&u);
  u.SetPosition(0);
  TQuillotVect W(nullptr);
  W.ProcLoadObjects(&u);
  EXPECT_EQ(W.ObjectCount(), 6);
}

// A file whose few kilobytes of compressed records state more objects than a view can take is refused
// with its reason before a record is added, on the I/O component's roads; one within the bound opens.
TEST_F(VectTest, FloodOfRecordsIsRefusedWithAReason) {
  auto boxes = [](int32_t N) {
    return OldStream('1', [N](TOldWriter& w) {
      for (int32_t i = 0; i < N; ++i) w.Head(K::qvkBox, 0, 0, 2, 2);
    }, N);
  };
  qvio::ScopedTempDir dir;
  struct Case {
    int32_t Count;
    bool Opens;
  } cases[] = {{2000, true}, {TQuillotVect::MaxFileObjects + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Count);
    const auto bytes = boxes(c.Count);
    const std::string path = dir / "flood.qxv";
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    if (!c.Opens) {
      EXPECT_LT(bytes.size(), 200000u);
    }
    TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
    TQuillotIO bare(&plain);
    bare.LoadFromFile(path);
    EXPECT_EQ(bare.Aborting, !c.Opens);
    EXPECT_EQ(plain.Width(), c.Opens ? 3 : 4);
    if (!c.Opens) {
      EXPECT_EQ(bare.Params->ReadError, "The vector-objects file holds more objects than a view can take");
    }

    TQuillotVect W(nullptr);
    MakePicture(W, 30, 20);
    TQxVObject line;
    line.Kind = K::qvkLine;
    line.x2 = 5;
    W.AddObjectCopy(line);
    W.GetIO()->LoadFromFile(path);
    EXPECT_EQ(W.GetIO()->Aborting, !c.Opens);
    EXPECT_EQ(W.ObjectCount(), c.Opens ? c.Count : 1);
    if (!c.Opens) {
      EXPECT_EQ(W.ObjectRecord(0)->Kind, K::qvkLine);
    }
  }
}
