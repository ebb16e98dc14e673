// Objects files whose few compressed bytes carry a polyline of millions of points or a text of millions of
// characters: they open and paint at the cost of what shows, on both drawing roads and at several zooms.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <cairo.h>

#include "imaging/foundation/canvas.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/text_control.h"
#include "platform/base/streams.h"
#include "platform/graphics/antialias.h"
#include "platform/graphics/color.h"
#include "platform/graphics/draw_work.h"
#include "tests/imaging/io/io_test_util.h"
#include "vect_fixture.h"

namespace {

namespace fs = std::filesystem;
using K = TQxVObjectKind;

struct TLongCase {
  const char* Name;
  std::function<void(TQxVObject&)> Make;
  int64_t PeakMB;  // what loading, painting, hit-testing and saving may add to the process's peak
};

// Points that repeat the one before, or that run back and forth beyond one side of the picture.
void RepeatedPoints(TQxVObject& o, int32_t N, TPoint A, TPoint B, TPoint Ends) {
  o.Kind = K::qvkPolyline;
  o.Points.push_back(Ends);
  for (int32_t i = 0; i < N; ++i) o.Points.push_back(i % 2 ? A : B);
  o.Points.push_back(TPoint(Ends.X + 40, Ends.Y + 30));
  o.PointBounds = TRect(-2000, 0, 100, 100);
}

// Characters beyond ASCII, repeated to Count bytes; each is stored in the code page of the font's character set.
std::string Repeated(const std::string& Unit, size_t Count) {
  std::string t;
  while (t.size() < Count) t += Unit;
  return t;
}
TQxLogFont InCharset(uint8_t Charset) {
  TQxLogFont f;
  f.FaceName = "DejaVu Sans";
  f.Height = -13;
  f.CharSet = Charset;
  return f;
}

// Text objects and labels of millions of characters beyond ASCII, in each code page a stored text may take.
const TLongCase kForeignTextCases[] = {
    {"text object, 2M accented characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkText, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 60;
       o.Text = Repeated("\u00e4\u00f6\u00fc\u00e9\u00f1 \u00df\u00c5", 4000000);
       o.Font = InCharset(0);
       o.TextAlign = 2;
       o.BrushStyle = TBrushStyle::bsSolid;
     },
     60},
    {"text object, 2M Cyrillic characters, to the right",
     [](TQxVObject& o) {
       o.Kind = K::qvkText, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 60;
       o.Text = Repeated("\u0416\u0438\u0437\u043d\u044c ", 4000000);
       o.Font = InCharset(204);
       o.TextAlign = 1;
     },
     60},
    {"text along a path, 20M accented characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkText, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       o.Text = Repeated("\u00e4\u00f6\u00fc\u00e9\u00f1 \u00df\u00c5", 40000000);
       o.Font = InCharset(0);
       // A zigzag whose length spaces the characters a few pixels apart: most lie far outside the picture.
       for (int i = 0; i <= 1000; ++i) o.TextPath.push_back(TQxDPoint{double(i % 2) * 400, double(i) * 20});
     },
     200},
    {"labelled line, 2M Greek characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkLabelledLine, o.x1 = 10, o.y1 = 150, o.x2 = 290, o.y2 = 60;
       o.Text = Repeated("\u03b1\u03b2\u03b3 \u03b4\u03ad\u03bb\u03c4\u03b1 ", 4000000);
       o.Font = InCharset(161);
       o.LabelFrame = 1;
       o.LabelBrushStyle = TBrushStyle::bsSolid;
     },
     60},
};

const TLongCase kLongCases[] = {
    {"polyline, 1M points on one spot",
     [](TQxVObject& o) {
       o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       RepeatedPoints(o, 1000000, TPoint(50, 50), TPoint(50, 50), TPoint(0, 0));
     },
     300},
    {"polyline, 1M points back and forth across the picture",
     [](TQxVObject& o) {
       o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       RepeatedPoints(o, 1000000, TPoint(5, 95), TPoint(95, 5), TPoint(0, 0));
       o.Closed = true;
       o.BrushStyle = TBrushStyle::bsSolid;
     },
     300},
    {"dotted polyline, 4M points on one spot",
     [](TQxVObject& o) {
       o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       RepeatedPoints(o, 4000000, TPoint(60, 20), TPoint(60, 20), TPoint(0, 0));
       o.PenStyle = TPenStyle::psDot;
     },
     900},
    {"filled polygon, 1M points beyond the left edge",
     [](TQxVObject& o) {
       o.x1 = -4000, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       RepeatedPoints(o, 1000000, TPoint(-1900, 10), TPoint(-1500, 90), TPoint(0, 0));
       o.Closed = true;
       o.BrushStyle = TBrushStyle::bsSolid;
       o.PenWidth = 3;
     },
     300},
    {"text object, 2M characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkText, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 60;
       o.Text = std::string(2000000, 'a');
       o.TextAlign = 2;
       o.BrushStyle = TBrushStyle::bsSolid;
     },
     60},
    {"text object, 20M characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkText, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 60;
       o.Text = std::string(20000000, 'a');
       o.TextAlign = 1;
     },
     400},
    {"text along a path, 2M characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkText, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       o.Text = std::string(2000000, 'a');
       // A zigzag whose length spaces the characters a few pixels apart: most lie far outside the picture.
       for (int i = 0; i <= 1000; ++i) o.TextPath.push_back(TQxDPoint{double(i % 2) * 400, double(i) * 20});
     },
     300},
    {"text along a path, 20M characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkText, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       o.Text = std::string(20000000, 'a');
       for (int i = 0; i <= 1000; ++i) o.TextPath.push_back(TQxDPoint{double(i % 2) * 400, double(i) * 20});
     },
     200},
    {"labelled line, 2M characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkLabelledLine, o.x1 = 10, o.y1 = 150, o.x2 = 290, o.y2 = 60;
       o.Text = std::string(2000000, 'a');
       o.LabelFrame = 1;
       o.LabelBrushStyle = TBrushStyle::bsSolid;
     },
     60},
    {"memo, 20M characters",
     [](TQxVObject& o) {
       o.Kind = K::qvkMemo, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       std::string t;
       while (t.size() < 20000000) t += "many words in a memo ";
       o.Text = std::move(t);
       o.UniformFormat = true;
       o.TextAlign = 3;
     },
     400},
    {"memo, 20M letters whose lines all land on one row",
     [](TQxVObject& o) {
       o.Kind = K::qvkMemo, o.x1 = 10, o.y1 = 10, o.x2 = 60, o.y2 = 190;
       o.Text = std::string(20000000, 'm');
       o.UniformFormat = true;
       o.FixedCharHeight = -536870912;
     },
     400},
    {"memo, 20M characters whose spacing below none sends the lines up",
     [](TQxVObject& o) {
       o.Kind = K::qvkMemo, o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
       std::string t;
       while (t.size() < 20000000) t += "many words in a memo ";
       o.Text = std::move(t);
       o.UniformFormat = true;
       o.FixedCharHeight = 4;
       o.LineSpacing = -6;
     },
     400},
};

class VectLongRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    SetTestFontMode(true);
    QxVectInstallFileHooks();
    Dir = fs::temp_directory_path() / ("qv_vect_long_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    SetTestFontMode(false);
    GdiPlusSetLibraryAvailable(true);
    fs::remove_all(Dir);
  }
  std::string Write(const TLongCase& C) {
    TQuillotVect src(nullptr);
    TQxVObject o;
    C.Make(o);
    src.AddObjectCopy(o);
    TMemoryStream s;
    src.SaveObjectsToStream(&s);
    const std::string path = (Dir / "long.qxv").string();
    s.SaveToFile(path);
    return path;
  }
  fs::path Dir;
};

}  // namespace

// Opens the file as a picture and in a view, paints it on both drawing roads at several zooms, hit-tests
// and saves it; false when the object did not load.
static bool OpenPaintHitTestAndSave(const std::string& path) {
  // Each zoom on its own antialiasing: the cost of a paint turns on what the zoom leaves showing, and
  // both settings are met on each road.
  static constexpr std::pair<double, bool> kPaints[] = {{100.0, true}, {50.0, false}, {200.0, true}, {37.5, false}};
  {
    // As a picture of the objects' extent.
    TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
    TQuillotIO bare(&plain);
    bare.LoadFromFile(path);
  }
  TQuillotVect view(nullptr);
  view.OffscreenMode = true;
  view.SetBounds(0, 0, 300, 200);
  MakePicture(view, 300, 200);
  view.GetIO()->LoadFromFile(path);
  if (view.ObjectCount() != 1) return false;
  QvDrawWork() = {};
  for (bool layer : {true, false}) {
    GdiPlusSetLibraryAvailable(layer);
    for (const auto& [zoom, aa] : kPaints) {
      view.SetObjAntialias(aa);
      view.SetZoom(zoom);
      TBitmap back(300, 200, TPixelFormat::pf24bit);
      view.PaintObjects(&back);
    }
  }
  double d = 0;
  view.FindObjectAt(150, 100, false, d);
  TMemoryStream saved;
  view.SaveObjectsToStream(&saved);
  return true;
}

TEST_F(VectLongRecordsTest, OpenPaintHitTestAndSaveAtTheCostOfWhatShows) {
  for (const TLongCase& C : kLongCases) {
    const std::string path = Write(C);
    EXPECT_LT(fs::file_size(path), 200000u) << C.Name;
    // Both roads in one child: its peak is the larger of theirs.
    qvio::ExpectPeakGrowthBelow(C.PeakMB, [&] {
      if (!OpenPaintHitTestAndSave(path)) return false;
      const TQvDrawWork& W = QvDrawWork();
      return W.PathLength < 4e6 && W.Glyphs < 2000000 && W.TextOuts < 100000;
    }, C.Name);
  }
}

// The same for text beyond ASCII, with the fixed test face and with the machine's fonts (a fallback face
// and the font library's own measuring): the characters are measured once each kind and drawn where they
// show, not one by one along the whole line.
TEST_F(VectLongRecordsTest, ForeignTextOpensAndPaintsAtTheCostOfWhatShows) {
  for (const bool MachineFonts : {false, true}) {
    if (MachineFonts && MatchFontFile("DejaVu Sans").find("DejaVuSans") == std::string::npos) {
      std::fprintf(stderr, "no DejaVu Sans: the machine's fonts are left out\n");
      continue;
    }
    SetTestFontMode(!MachineFonts);
    for (const TLongCase& C : kForeignTextCases) {
      const std::string path = Write(C);
      const std::string what = std::string(C.Name) + (MachineFonts ? ", machine fonts" : ", test face");
      EXPECT_LT(fs::file_size(path), 200000u) << what;
      qvio::ExpectPeakGrowthBelow(C.PeakMB, [&] {
        if (!OpenPaintHitTestAndSave(path)) return false;
        const TQvDrawWork& W = QvDrawWork();
        std::fprintf(stderr, "%s: %lld characters measured or drawn one at a time\n", what.c_str(),
                     static_cast<long long>(W.CharsMeasured));
        return W.CharsMeasured < 100000 && W.TextOuts < 100000;
      }, what);
    }
  }
}

// A figure that runs back and forth between two points a million times draws what it draws running there
// and back twice: the same segments, turning the same way at each end, and the fill its edges leave.
TEST_F(VectLongRecordsTest, BackAndForthDrawsAsTwoRoundTrips) {
  for (const bool Closed : {false, true})
    for (const int32_t Width : {1, 6})
      for (const bool Aa : {false, true}) {
        SCOPED_TRACE(testing::Message() << (Closed ? "closed" : "open") << ", width " << Width << (Aa ? ", smooth" : ""));
        auto Paint = [&](int32_t Trips) {
          TQxVObject o;
          o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
          RepeatedPoints(o, 2 * Trips, TPoint(15, 85), TPoint(90, 20), TPoint(3, 40));
          o.Closed = Closed;
          o.PenWidth = Width;
          o.BrushStyle = TBrushStyle::bsSolid;
          o.BrushColor = 0x2080E0;
          TQuillotVect view(nullptr);
          view.OffscreenMode = true;
          view.SetBounds(0, 0, 300, 200);
          MakePicture(view, 300, 200);
          view.AddObjectCopy(o);
          view.SetObjAntialias(Aa);
          auto B = std::make_unique<TBitmap>(300, 200, TPixelFormat::pf24bit);
          view.PaintObjects(B.get());
          return B;
        };
        const auto Want = Paint(2), Got = Paint(500000);
        int32_t Differ = 0, Drawn = 0;
        for (int32_t Y = 0; Y < 200; ++Y)
          for (int32_t X = 0; X < 300; ++X) {
            Differ += Want->Canvas()->Pixels(X, Y) != Got->Canvas()->Pixels(X, Y);
            Drawn += Want->Canvas()->Pixels(X, Y) != clWhite;
          }
        EXPECT_EQ(Differ, 0);
        EXPECT_GT(Drawn, 100);
      }
}

// The same with ends far outside the picture, where the figure is cut to what shows: dashed, dotted and
// solid pens, opaque and see-through, open and closed. Each segment's length is a whole number of every
// dash pattern's lengths, so that each way round starts its dashes alike and two round trips are all of it;
// the stretches handed to cairo are a few round trips' worth, not every one's.
TEST_F(VectLongRecordsTest, BackAndForthPastThePictureDrawsAsTwoRoundTrips) {
  constexpr int32_t W = 80, H = 60;
  const struct {
    const char* Name;
    TPoint A, B;
  } kLines[] = {
      {"along a row, from inside to far left", TPoint(70, 27), TPoint(70 - 1427616, 27)},
      {"along a row, far left to far right", TPoint(-1000008, 50), TPoint(1000008, 50)},
      {"slanted, far above to far below", TPoint(30 - 324000, 20 - 432000), TPoint(30 + 324000, 20 + 432000)},
  };
  const struct {
    TPenStyle Style;
    int32_t Width;
  } kPens[] = {{TPenStyle::psDash, 1}, {TPenStyle::psDashDot, 2}, {TPenStyle::psSolid, 3}};
  for (const auto& L : kLines)
    for (const auto& Pen : kPens)
      for (const int32_t Alpha : {255, 128})
        for (const bool Closed : {false, true})
          for (const bool Aa : {true, false}) {
            SCOPED_TRACE(testing::Message() << L.Name << ", pen style " << int(Pen.Style) << " width " << Pen.Width
                                            << ", opacity " << Alpha << (Closed ? ", closed" : "") << (Aa ? ", smooth" : ""));
            auto Paint = [&](int32_t Trips, double& Path) {
              TQxVObject o;
              o.Kind = K::qvkPolyline;
              o.x1 = 0, o.y1 = 0, o.x2 = W - 1, o.y2 = H - 1;
              o.PointBounds = TRect(0, 0, W - 1, H - 1);
              for (int32_t i = 0; i < 2 * Trips; ++i) o.Points.push_back(i % 2 ? L.B : L.A);
              o.Closed = Closed;
              o.PenStyle = Pen.Style, o.PenWidth = Pen.Width, o.PenColor = 0x2040E0, o.Transparency = Alpha;
              TQuillotVect view(nullptr);
              view.OffscreenMode = true;
              view.SetBounds(0, 0, W, H);
              MakePicture(view, W, H);
              view.AddObjectCopy(o);
              view.SetObjAntialias(Aa);
              auto B = std::make_unique<TBitmap>(W, H, TPixelFormat::pf24bit);
              QvDrawWork() = {};
              view.PaintObjects(B.get());
              Path = QvDrawWork().PathLength;
              return B;
            };
            double WantPath = 0, GotPath = 0;
            const auto Want = Paint(2, WantPath), Got = Paint(20000, GotPath);
            int32_t Differ = 0, Drawn = 0;
            for (int32_t Y = 0; Y < H; ++Y)
              for (int32_t X = 0; X < W; ++X) {
                Differ += Want->Canvas()->Pixels(X, Y) != Got->Canvas()->Pixels(X, Y);
                Drawn += Want->Canvas()->Pixels(X, Y) != clWhite;
              }
            EXPECT_EQ(Differ, 0);
            EXPECT_GT(Drawn, 10);
            EXPECT_LE(GotPath, 8 * WantPath + 1000);
          }
}

// A polyline of a million points wandering over the picture, crossing every pixel many times (a walk of
// a thousand steps gone round again and again, so that the file stays small): each paint hands cairo a
// few thousand pieces at a time, whatever the pen, instead of the whole figure for every strip of rows.
TEST_F(VectLongRecordsTest, WanderingPolylinePaintsAtTheCostOfItsPieces) {
  const struct {
    const char* Name;
    int32_t Width;
    TPenStyle Style;
  } kPens[] = {{"solid", 1, TPenStyle::psSolid}, {"wide", 9, TPenStyle::psSolid}, {"dotted", 1, TPenStyle::psDot}};
  std::vector<TPoint> Walk;
  uint32_t R = 12345;
  int32_t X = 140, Y = 90;
  for (int32_t i = 0; i < 997; ++i) {
    R = R * 1103515245u + 12345u;
    X = std::clamp(X + int32_t(R >> 28) % 9 - 4, 0, 280);
    Y = std::clamp(Y + int32_t(R >> 24) % 9 - 4, 0, 180);
    Walk.push_back(TPoint(X, Y));
  }
  for (const auto& Pen : kPens) {
    const TLongCase C{Pen.Name, [&](TQxVObject& o) {
                        o.Kind = K::qvkPolyline;
                        o.x1 = 10, o.y1 = 10, o.x2 = 290, o.y2 = 190;
                        while (o.Points.size() < 1000000) o.Points.insert(o.Points.end(), Walk.begin(), Walk.end());
                        o.PointBounds = TRect(0, 0, 280, 180);
                        o.PenWidth = Pen.Width;
                        o.PenStyle = Pen.Style;
                      }, 300};
    const std::string path = Write(C);
    EXPECT_LT(fs::file_size(path), 200000u) << C.Name;
    qvio::ExpectPeakGrowthBelow(C.PeakMB, [&] {
      TQuillotVect view(nullptr);
      view.OffscreenMode = true;
      view.SetBounds(0, 0, 300, 200);
      MakePicture(view, 300, 200);
      view.GetIO()->LoadFromFile(path);
      if (view.ObjectCount() != 1) return false;
      QvDrawWork() = {};
      view.SetObjAntialias(true);
      TBitmap back(300, 200, TPixelFormat::pf24bit);
      view.PaintObjects(&back);
      int32_t Drawn = 0;
      for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x) Drawn += back.Canvas()->Pixels(x, y) != clWhite;
      return Drawn > 2000 && QvDrawWork().LongestStroke <= int64_t(3 * AALongOutlineRun());
    }, C.Name);
  }
}

// A polyline of a million points whose wide pen covers the whole picture by one of its lines, or by the
// round corner between two of them: the picture takes the pen's colour once, as cairo lays a stroke
// covering a pixel fully (a see-through pen too, not once for each stretch of the figure near the
// picture), and not a piece of the figure goes to cairo.
TEST_F(VectLongRecordsTest, WidePenCoveringThePictureLaysItsColourOnce) {
  constexpr int32_t W = 40, H = 30;
  constexpr TColor kBack = 0x30A050, kPen = 0x2040E0;
  // The pen's colour over the back as cairo lays it at full coverage, for each opacity.
  auto Laid = [](int32_t Alpha) {
    cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
    cairo_t* Cr = cairo_create(S);
    cairo_set_source_rgb(Cr, (kBack & 0xFF) / 255.0, ((kBack >> 8) & 0xFF) / 255.0, ((kBack >> 16) & 0xFF) / 255.0);
    cairo_paint(Cr);
    cairo_set_source_rgba(Cr, (kPen & 0xFF) / 255.0, ((kPen >> 8) & 0xFF) / 255.0, ((kPen >> 16) & 0xFF) / 255.0,
                          Alpha / 255.0);
    cairo_set_line_width(Cr, 20);
    cairo_move_to(Cr, -10, 2), cairo_line_to(Cr, 14, 2);
    cairo_stroke(Cr);
    cairo_surface_flush(S);
    const uint32_t P = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(S))[cairo_image_surface_get_stride(S) / 4 + 1];
    cairo_destroy(Cr);
    cairo_surface_destroy(S);
    return TColor(PixelToColorRef(P & 0xFFFFFF));
  };
  const struct {
    const char* Name;
    std::vector<TPoint> Near;  // the points near the picture, after the far zigzag
  } kCovers[] = {
      {"a line across", {TPoint(-300, 15), TPoint(340, 15)}},
      {"a round corner", {TPoint(20, -400), TPoint(20, 15), TPoint(420, 15)}},
  };
  for (const auto& Cover : kCovers)
    for (const int32_t Alpha : {255, 128})
      for (const bool Closed : {false, true}) {
        SCOPED_TRACE(testing::Message() << Cover.Name << ", opacity " << Alpha << (Closed ? ", closed" : ""));
        const TLongCase C{Cover.Name, [&](TQxVObject& o) {
                            o.Kind = K::qvkPolyline;
                            // The box is the picture's (the file opens as a picture of it); the points
                            // keep their places, far outside it on two sides in turn: none is left out.
                            o.x1 = 0, o.y1 = 0, o.x2 = W - 1, o.y2 = H - 1;
                            o.PointBounds = TRect(0, 0, W - 1, H - 1);
                            for (int32_t i = 0; i < 1000000; ++i) o.Points.push_back(i % 2 ? TPoint(0, 50000) : TPoint(-50000, 0));
                            o.Points.insert(o.Points.end(), Cover.Near.begin(), Cover.Near.end());
                            o.Points.push_back(TPoint(0, 50000));
                            o.PenWidth = 118, o.PenColor = kPen, o.Transparency = Alpha, o.Closed = Closed;
                          }, 300};
        const std::string path = Write(C);
        EXPECT_LT(fs::file_size(path), 200000u);
        const TColor want = Laid(Alpha);
        TQuillotVect view(nullptr);
        view.OffscreenMode = true;
        view.SetBounds(0, 0, W, H);
        MakePicture(view, W, H);
        view.GetIO()->LoadFromFile(path);
        ASSERT_EQ(view.ObjectCount(), 1);
        for (const bool aa : {true, false}) {
          view.SetObjAntialias(aa);
          TBitmap back(W, H, TPixelFormat::pf24bit);
          back.Canvas()->Brush()->SetColor(kBack);
          back.Canvas()->FillRect(TRect(0, 0, W, H));
          QvDrawWork() = {};
          view.PaintObjects(&back);
          int32_t Differ = 0;
          for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) Differ += back.Canvas()->Pixels(x, y) != want;
          EXPECT_EQ(Differ, 0) << (aa ? "smooth" : "plain");
          EXPECT_EQ(QvDrawWork().PathLength, 0) << (aa ? "smooth" : "plain");
          EXPECT_LE(QvDrawWork().SurfacePixels, 2 * W * H) << (aa ? "smooth" : "plain");
        }
      }
}

// A memo line of hundreds of thousands of characters, and a memo of a few such lines, in a box that holds
// them or that wraps them into rows of over a hundred thousand characters, in each alignment and at two
// zooms, seen at the memo's top, in the middle of its lines, at their right end and below them: a paint
// keeps the measures and places of the characters near what shows, not of whole lines, and draws what the
// layout that steps through every character and keeps them all draws.
TEST_F(VectLongRecordsTest, LongMemoLinesKeepWhatShowsAndDrawAsWhenKeptWhole) {
  // Letters met first far along a line, past what a layout keeps at once.
  std::string One;
  while (One.size() < 450000) One += "many words in a memo ";
  One += "QUIZ JINX VEXT ";
  while (One.size() < 600000) One += "many words in a memo ";
  const std::string Part = One.substr(300000);
  const std::string Lines = Part + "\n" + Part + "\nshort\n" + Part;
  struct TClip {
    const char* Name;
    double Across;  // how much of the box lies left of the view
    int32_t Above;  // picture pixels of the memo above the view
  };
  const TClip Clips[] = {{"top", 0, 0}, {"middle", 0.5, 30}, {"right end", 1, 30}, {"below", 0, 3000}};
  int64_t Ink = 0;
  for (const std::string* Text : {static_cast<const std::string*>(&One), &Lines})
    for (const int32_t BoxW : {1 << 26, 1000000})
      for (const uint8_t Align : {0, 1, 2, 3})
        for (const double Zoom : {100.0, 50.0})
          for (const TClip& Clip : Clips) {
            SCOPED_TRACE(testing::Message() << (Text == &One ? "one line" : "lines") << ", box " << BoxW << ", align "
                                            << int(Align) << ", zoom " << Zoom << ", " << Clip.Name);
            const double Z = Zoom / 100;
            const int32_t X1 = int32_t(10 - Clip.Across * BoxW + (Clip.Across == 1 ? 250 / Z : 0)), Y1 = 10 - Clip.Above;
            // Stored and read back as objects over a picture (a box this wide is no picture of its own).
            TMemoryStream Stored;
            {
              TQuillotVect src(nullptr);
              TQxVObject o;
              o.Kind = K::qvkMemo, o.x1 = X1, o.y1 = Y1, o.x2 = X1 + BoxW, o.y2 = Y1 + 10000;
              o.Text = *Text;
              o.UniformFormat = true;
              o.TextAlign = Align;
              o.CharBackStyle = TBrushStyle::bsSolid;
              o.BrushColor = 0x00E0FF;
              o.PenColor = 0x802010;
              src.AddObjectCopy(o);
              src.SaveObjectsToStream(&Stored);
            }
            TBitmap Stepped(300, 200, TPixelFormat::pf24bit), Walked(300, 200, TPixelFormat::pf24bit);
            int64_t Held[2] = {};
            for (const bool Walks : {false, true}) {
              QxSetTextLayoutWalksLongLines(Walks);
              TQuillotVect view(nullptr);
              view.OffscreenMode = true;
              view.SetBounds(0, 0, 300, 200);
              MakePicture(view, int32_t(300 / Z), int32_t(200 / Z));
              view.SetZoom(Zoom);
              Stored.SetPosition(0);
              ASSERT_TRUE(view.LoadObjectsFromStream(&Stored));
              ASSERT_EQ(view.ObjectCount(), 1);
              QvDrawWork() = {};
              view.PaintObjects(Walks ? &Walked : &Stepped);
              Held[Walks] = QvDrawWork().CharEntriesHeld;
            }
            QxSetTextLayoutWalksLongLines(true);
            // The whole road keeps a whole line (the case states what it should); the walk what shows.
            EXPECT_GE(Held[0], 300000);
            EXPECT_LT(Held[1], 150000);
            for (int32_t Y = 0; Y < 200; ++Y)
              for (int32_t X = 0; X < 300; ++X) {
                const TColor S = Stepped.Canvas()->Pixels(X, Y);
                ASSERT_EQ(Walked.Canvas()->Pixels(X, Y), S) << X << "," << Y;
                Ink += S == TColor(0x802010);
              }
          }
  EXPECT_GT(Ink, 100000);
}

// The fuzz seeds that state a polyline or polygon of millions of points, in the objects file and in the
// inflated records the records target wraps (a repeated part stands for the points), open with every point
// they state and are drawn: a seed its reader refuses reaches no drawing at all.
TEST_F(VectLongRecordsTest, SeedsStatingLongFiguresOpenAndDraw) {
  struct TSeed {
    const char* Name;
    bool Records;  // inflated records with a repeated part, or an objects file behind a flags byte
    size_t Points;
  } seeds[] = {
      {"vector_objects/stated_huge_polyline_0.qxv", false, 1000000},
      {"vector_objects/stated_huge_polyline_beyond_edge.qxv", false, 1000000},
      {"vector_objects/stated_huge_dotted_polygon_0.qxv", false, 4000000},
      {"vector_records/huge_polyline_0", true, 1000000},
      {"vector_records/huge_polyline_1", true, 1000000},
      {"vector_records/huge_polyline_beyond_edge", true, 1000000},
      {"vector_records/huge_dotted_polygon_0", true, 4000000},
      {"vector_records/huge_dotted_polygon_1", true, 4000000},
  };
  auto put32 = [](std::vector<uint8_t>& Out, uint32_t V) {
    for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(V >> (8 * i)));
  };
  for (const TSeed& seed : seeds) {
    SCOPED_TRACE(seed.Name);
    TMemoryStream in;
    in.LoadFromFile(std::string(QV_SOURCE_DIR) + "/fuzz/corpus/" + seed.Name);
    const uint8_t* p = static_cast<const uint8_t*>(in.Memory());
    const size_t n = size_t(in.Size());
    ASSERT_GT(n, 10u);
    const bool aa = seed.Records ? (p[0] & 4) != 0 : (p[0] & 2) != 0;
    std::vector<uint8_t> file(p + 1, p + n);
    if (seed.Records) {
      // Flags, version, the repeat (offset, length, times), the records; then wrapped as a version 'R' file.
      ASSERT_EQ(p[0] & 0xC3, 0x80);
      ASSERT_EQ(p[1], 'R' - '1');
      uint16_t off, len;
      uint32_t times;
      std::memcpy(&off, p + 2, 2), std::memcpy(&len, p + 4, 2), std::memcpy(&times, p + 6, 4);
      const uint8_t* r = p + 10;
      ASSERT_LE(size_t(off) + len, n - 10);
      std::vector<uint8_t> records(r, r + off);
      for (uint32_t i = 0; i < times; ++i) records.insert(records.end(), r + off, r + off + len);
      records.insert(records.end(), r + off + len, p + n);
      uLongf zn = compressBound(uLong(records.size()));
      std::vector<uint8_t> z(zn);
      ASSERT_EQ(compress2(z.data(), &zn, records.data(), uLong(records.size()), 1), Z_OK);
      file = {'Q', 'X', 'V', 'R'};
      put32(file, 0);
      const double scale = 1.0;
      file.insert(file.end(), reinterpret_cast<const uint8_t*>(&scale), reinterpret_cast<const uint8_t*>(&scale) + 8);
      put32(file, 0);
      file.insert(file.end(), z.begin(), z.begin() + ptrdiff_t(zn));
      const uint32_t total = uint32_t(file.size());
      std::memcpy(file.data() + 4, &total, 4);
    }
    TMemoryStream s;
    s.WriteBuffer(file.data(), int64_t(file.size()));
    s.SetPosition(0);
    TQuillotVect view(nullptr);
    view.OffscreenMode = true;
    view.SetBounds(0, 0, 80, 60);
    view.GetQxBitmap()->Allocate(64, 48, TQxPixelFormat::qx24RGB);
    ASSERT_TRUE(view.LoadObjectsFromStream(&s));
    ASSERT_EQ(view.ObjectCount(), 1);
    EXPECT_EQ(view.ObjectRecord(view.DrawingOrder()[0])->Points.size(), seed.Points);
    // Drawn: the figure's points are placed on the picture, every one of them.
    TQxBitmap b(40, 30, TQxPixelFormat::qx24RGB);
    view.DrawObjectsIntoBitmap(&b, aa, -3);
    EXPECT_EQ(view.ObjectRecord(view.DrawingOrder()[0])->ScreenPoints.size(), seed.Points);
  }
}

// A dashed retrace crossing the picture, of a length that starts each trip's dashes elsewhere (the dashes
// repeat only after many trips): it draws what the canvas draws of every point, and hands the canvas one
// round of the trips, not all of them. Against the canvas given the whole figure.
TEST_F(VectLongRecordsTest, DashedRetraceAcrossThePictureDrawsAsEveryTrip) {
  constexpr int32_t W = 80, H = 60;
  // The canvas strokes the whole figure as cairo does, not folding its trips (which it does for longer ones).
  struct TWhole {
    size_t Pieces = AAFoldPieces();
    double Length = AAFoldLength();
    TWhole() { SetAAFoldPieces(size_t(-1)), SetAAFoldLength(HUGE_VAL); }
    ~TWhole() { SetAAFoldPieces(Pieces), SetAAFoldLength(Length); }
  } Whole;
  const struct {
    const char* Name;
    TPoint A, B;
  } kLines[] = {
      {"along a row", TPoint(3, 30), TPoint(40, 30)},
      {"down a column", TPoint(50, 2), TPoint(50, 55)},
      {"slanted, 3-4-5", TPoint(10, 50), TPoint(46, 2)},
  };
  const struct {
    TPenStyle Style;
    int32_t Width;
  } kPens[] = {{TPenStyle::psDash, 1}, {TPenStyle::psDot, 1}, {TPenStyle::psDashDot, 3}, {TPenStyle::psDashDotDot, 2}};
  for (const auto& L : kLines)
    for (const auto& Pen : kPens)
      for (const bool Closed : {false, true})
        for (const bool Aa : {true, false}) {
          SCOPED_TRACE(testing::Message() << L.Name << ", pen style " << int(Pen.Style) << " width " << Pen.Width
                                          << (Closed ? ", closed" : "") << (Aa ? ", smooth" : ""));
          constexpr int32_t kPoints = 4001;
          std::vector<TPoint> Ps;
          for (int32_t i = 0; i < kPoints; ++i) Ps.push_back(i % 2 ? L.B : L.A);
          TQxVObject o;
          o.Kind = K::qvkPolyline;
          o.x1 = 0, o.y1 = 0, o.x2 = W - 1, o.y2 = H - 1;
          o.PointBounds = TRect(0, 0, W - 1, H - 1);
          o.Points = Ps;
          o.Closed = Closed;
          o.PenStyle = Pen.Style, o.PenWidth = Pen.Width, o.PenColor = 0x2040E0;
          TQuillotVect view(nullptr);
          view.OffscreenMode = true;
          view.SetBounds(0, 0, W, H);
          MakePicture(view, W, H);
          view.AddObjectCopy(o);
          view.SetObjAntialias(Aa);
          TBitmap Got(W, H, TPixelFormat::pf24bit), Want(W, H, TPixelFormat::pf24bit);
          QvDrawWork() = {};
          view.PaintObjects(&Got);
          const double GotPath = QvDrawWork().PathLength;
          Want.Canvas()->Brush()->SetColor(clWhite);
          Want.Canvas()->FillRect(TRect(0, 0, W, H));
          {
            TQxCanvas Q(Want.Canvas(), Aa, true);
            Q.Pen()->SetStyle(Pen.Style);
            Q.Pen()->SetWidth(float(Pen.Width));
            Q.Pen()->SetMode(TPenMode::pmCopy);
            Q.Pen()->SetColor(0x2040E0);
            Q.Pen()->SetLineJoin(2);
            Q.Brush()->SetStyle(TBrushStyle::bsClear);
            if (Closed) Q.Polygon(Ps.data(), kPoints - 1);
            else Q.Polyline(Ps.data(), kPoints - 1);
          }
          int32_t Differ = 0, Drawn = 0;
          for (int32_t Y = 0; Y < H; ++Y)
            for (int32_t X = 0; X < W; ++X) {
              Differ += Want.Canvas()->Pixels(X, Y) != Got.Canvas()->Pixels(X, Y);
              Drawn += Want.Canvas()->Pixels(X, Y) != clWhite;
            }
          EXPECT_EQ(Differ, 0) << "of " << Drawn;
          EXPECT_GT(Drawn, 10);
          // A round is at most 48 widths' trips.
          const double Trip = std::hypot(double(L.B.X) - L.A.X, double(L.B.Y) - L.A.Y);
          EXPECT_LE(GotPath, (2 * 48 * Pen.Width + 2) * Trip);
        }
}
