// Objects files whose few bytes state figures and text far past any canvas: they open through the I/O
// component, as a picture and into a view that shows them as the open dialog's preview does, at the cost of
// what shows.
#include <filesystem>
#include <functional>

#include "imaging/io/quillot_io.h"
#include "platform/base/streams.h"
#include "platform/graphics/draw_work.h"
#include "vect_fixture.h"

namespace {

namespace fs = std::filesystem;
using K = TQxVObjectKind;

struct TFarCase {
  const char* Name;
  std::function<void(TQxVObject&)> Make;
};

const TFarCase kFarCases[] = {
    {"filled ellipse to the end of the range",
     [](TQxVObject& o) {
       o.Kind = K::qvkEllipse;
       o.x1 = INT32_MIN, o.y1 = INT32_MIN, o.x2 = 10, o.y2 = 10;
       o.BrushStyle = TBrushStyle::bsSolid;
     }},
    {"filled ellipse from -1e8",
     [](TQxVObject& o) {
       o.Kind = K::qvkEllipse;
       o.x1 = -100000000, o.y1 = -100000000, o.x2 = 250, o.y2 = 190;
       o.BrushStyle = TBrushStyle::bsSolid;
     }},
    {"dotted box",
     [](TQxVObject& o) {
       o.Kind = K::qvkBox;
       o.x1 = -5000000, o.y1 = -5000000, o.x2 = 20, o.y2 = 30;
       o.PenStyle = TPenStyle::psDot;
     }},
    {"memo in a dotted frame",
     [](TQxVObject& o) {
       o.Kind = K::qvkMemo;
       o.x1 = -5000000, o.y1 = -5000000, o.x2 = 40, o.y2 = 30;
       o.Text = "memo";
       o.MemoFrameStyle = TPenStyle::psDot;
     }},
    // A justified memo 2^29 pixels wide whose negative left margin ends its first line two pixels into the
    // text area: each following character lands hundreds of millions of pixels further out.
    {"justified memo",
     [](TQxVObject& o) {
       o.Kind = K::qvkMemo;
       o.x1 = 250 - (1 << 29), o.y1 = 0, o.x2 = 250, o.y2 = 120;
       o.Text = std::string(31000, 'a');
       TQxLogFont f;
       f.Height = -30000;  // characters 18,000 pixels wide with the test font
       f.FaceName = "Arial";
       o.Font = f;
       o.TextAlign = 3;
       o.UniformFormat = true;
       const int32_t N = ((1 << 29) - 4) / 18000;
       o.MemoMargins[0] = -100.0 * 18000 * N / (1 << 29);
       o.MemoMargins[2] = -o.MemoMargins[0];
     }},
};

class VectFarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    SetTestFontMode(true);
    QxVectInstallFileHooks();
    Dir = fs::temp_directory_path() / ("qv_vect_far_" + std::to_string(::getpid()));
    fs::create_directories(Dir);
  }
  void TearDown() override {
    SetTestFontMode(false);
    fs::remove_all(Dir);
  }
  // The objects file of one object, as the view writes it.
  std::string Write(const TFarCase& C) {
    TQuillotVect src(nullptr);
    TQxVObject o;
    C.Make(o);
    src.AddObjectCopy(o);
    TMemoryStream s;
    src.SaveObjectsToStream(&s);
    const std::string path = (Dir / "far.qxv").string();
    s.SaveToFile(path);
    return path;
  }
  fs::path Dir;
};

// Work a few drawings may take on a 300 x 200 picture: what the picture shows and a glyph or two per
// character, with room to spare.
void ExpectBoundedWork(const char* Name, const char* Road) {
  const TQvDrawWork& W = QvDrawWork();
  EXPECT_LT(W.PathLength, 2e6) << Name << " " << Road;
  EXPECT_LT(W.Glyphs, 1000000) << Name << " " << Road;
  EXPECT_LT(W.TextOuts, 1000000) << Name << " " << Road;
}

}  // namespace

TEST_F(VectFarTest, FarFiguresAndTextOpenAtTheCostOfWhatShows) {
  for (const TFarCase& C : kFarCases) {
    const std::string path = Write(C);
    EXPECT_LT(fs::file_size(path), 1000u) << C.Name;

    // As a picture of the objects' extent: refused by the pixel limit, or drawn.
    TQxBitmap plain(4, 4, TQxPixelFormat::qx24RGB);
    TQuillotIO bare(&plain);
    QvDrawWork() = {};
    bare.LoadFromFile(path);
    ExpectBoundedWork(C.Name, "picture");

    // Into a view the size of the preview, drawn at the zooms the preview uses.
    TQuillotVect view(nullptr);
    view.OffscreenMode = true;
    view.SetBounds(0, 0, 300, 200);
    MakePicture(view, 300, 200);
    QvDrawWork() = {};
    view.GetIO()->LoadFromFile(path);
    ASSERT_EQ(view.ObjectCount(), 1) << C.Name;
    for (double zoom : {100.0, 50.0, 37.5, 200.0}) {
      view.SetZoom(zoom);
      TBitmap back(300, 200, TPixelFormat::pf24bit);
      view.PaintObjects(&back);
    }
    ExpectBoundedWork(C.Name, "view");
  }
}
