// Progress handlers that free the component doing the work, the view it works on, or both: every road that
// calls such a handler (plain loads and saves in each format, layers files written and read, pages of
// PostScript and PDF documents, the picture operations on the whole picture or a selection, the reflection's
// colour and wave steps) stops there without touching what was freed, says it failed, leaks nothing, and
// leaves the file on disk as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/reflection.h"
#include "imaging/codecs/codecs.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/processing/proc.h"
#include "imaging/view/view.h"
#include "platform/ui/forms.h"
#include "tests/imaging/io/io_test_util.h"
#include "tests/wait_until.h"

namespace {

// Document: a page added to an open PostScript or PDF document (Format 1: on a worker, the handler running
// on the view's thread). Selected*: the operation on a selection, which works on a copy of it.
enum class TRoad {
  Load, Save, LayersSave, LayersLoad, Document, Gray, Dither,
  Wave, ReflectionWave, Resample, Rotate, SelectedGray, SelectedFill, SelectedTransparent, SelectedWave
};
enum class TFrees { View, Component, Both };

void Paint(TQxBitmap* B, int32_t Seed, int32_t W = 64, int32_t H = 48) {
  B->Allocate(W, H, TQxPixelFormat::qx24RGB);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      B->SetPixel24(x, y, TQxRGB{uint8_t(x * 4 + Seed), uint8_t(y * 5), uint8_t(Seed * 3 + x + y)});
}

// A view holding a painted base layer and a second layer.
TQuillotView* MakeView(int32_t Seed, int32_t W = 64, int32_t H = 48) {
  auto* V = new TQuillotView(nullptr);
  Paint(V->GetLayer(0)->Bitmap, Seed, W, H);
  V->AddLayer();
  Paint(V->GetLayer(1)->Bitmap, Seed + 7);
  V->SetCurrentLayer(0);
  return V;
}

// Frees what the row asks for at the first report it hears of.
struct TFreer {
  TQuillotView* View;
  TComponent* Component;
  TFrees What;
  bool Fired = false;
  void Fire() {
    if (Fired) return;
    Fired = true;
    if (What != TFrees::View) delete Component;
    if (What != TFrees::Component) delete View;
  }
};

size_t Entries(const std::string& Dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Dir)) ++n;
  return n;
}

struct TRow {
  std::string Name;
  TRoad Road;
  std::string Ext;
  int32_t Format;
  TFrees What;
};

std::vector<TRow> Rows() {
  std::vector<TRow> roads;
  for (const auto& [ext, format] : std::vector<std::pair<std::string, int32_t>>{
           {"png", qxffPNG}, {"jpg", qxffJPEG}, {"bmp", qxffBMP}}) {
    roads.push_back({"Load_" + ext, TRoad::Load, ext, format, {}});
    roads.push_back({"Save_" + ext, TRoad::Save, ext, format, {}});
    roads.push_back({"LayersSave_" + ext, TRoad::LayersSave, "lyr", format, {}});
    // Through the view's own component, whose finish report frees.
    roads.push_back({"LayersLoad_" + ext, TRoad::LayersLoad, "lyr", format, {}});
  }
  // Every other format's reader and writer, each reporting as it goes.
  for (const std::string ext : {"tif", "gif", "pcx", "dcx", "tga", "ppm", "psd", "jp2", "j2k", "hdp", "ico", "wbmp",
                                "ps", "pdf"}) {
    roads.push_back({"Load_" + ext, TRoad::Load, ext, 0, {}});
    roads.push_back({"Save_" + ext, TRoad::Save, ext, 0, {}});
  }
  for (const char* ext : {"ps", "pdf"}) std::erase_if(roads, [&](const TRow& r) {
      return r.Road == TRoad::Load && r.Ext == ext;  // written only
    });
  for (const std::string ext : {"ps", "pdf"}) {
    roads.push_back({"Document_" + ext, TRoad::Document, ext, 0, {}});
    roads.push_back({"DocumentAsync_" + ext, TRoad::Document, ext, 1, {}});
  }
  // TIFF's other compressions (Format: the compression asked for), JPEG pieces among them.
  for (const auto& [name, compression] : std::vector<std::pair<std::string, int32_t>>{
           {"Lzw", 5}, {"Jpeg", 7}, {"PackBits", 8}, {"Deflate", 9}}) {
    roads.push_back({"Load_tif" + name, TRoad::Load, "tif", compression, {}});
    roads.push_back({"Save_tif" + name, TRoad::Save, "tif", compression, {}});
  }
  roads.push_back({"ReflectionGray", TRoad::Gray, "", 0, {}});
  roads.push_back({"ReflectionDither", TRoad::Dither, "", 0, {}});
  // The picture operations, those whose helper threads write the picture among them (Format: the filter or
  // the kind of turn).
  roads.push_back({"Wave", TRoad::Wave, "", 0, {}});
  roads.push_back({"ReflectionWave", TRoad::ReflectionWave, "", 0, {}});
  for (const auto& [name, filter] : std::vector<std::pair<std::string, TResampleFilter>>{
           {"Nearest", TResampleFilter::rfNone}, {"Triangle", TResampleFilter::rfTriangle},
           {"Lanczos", TResampleFilter::rfLanczos3}, {"Bicubic", TResampleFilter::rfBicubic},
           {"FastLinear", TResampleFilter::rfFastLinear}})
    roads.push_back({"Resample" + name, TRoad::Resample, "", int32_t(filter), {}});
  for (const auto& [name, kind] : std::vector<std::pair<std::string, int32_t>>{
           {"Shear", 0}, {"Interpolated", 1}, {"Nearest", 2}})
    roads.push_back({"Rotate" + name, TRoad::Rotate, "", kind, {}});
  roads.push_back({"SelectedGray", TRoad::SelectedGray, "", 0, {}});
  roads.push_back({"SelectedFill", TRoad::SelectedFill, "", 0, {}});
  roads.push_back({"SelectedTransparent", TRoad::SelectedTransparent, "", 0, {}});
  roads.push_back({"SelectedWave", TRoad::SelectedWave, "", 0, {}});
  std::vector<TRow> rows;
  for (const TRow& r : roads)
    for (const auto& [name, what] : std::vector<std::pair<std::string, TFrees>>{
             {"View", TFrees::View}, {"Component", TFrees::Component}, {"Both", TFrees::Both}}) {
      TRow row = r;
      row.Name += "_Frees" + name;
      row.What = what;
      rows.push_back(row);
    }
  return rows;
}

class ProgressFreesOwner : public testing::TestWithParam<TRow> {
 protected:
  static void SetUpTestSuite() { QxRegisterFurtherCodecs(); }
};

}  // namespace

// Each road and what its handler frees, run apart so that a sanitizer names the row it stops in.
TEST_P(ProgressFreesOwner, TheRoadStopsAndLeavesTheFileAsItWas) {
  const TRow& row = GetParam();
  const TFrees what = row.What;
  qvio::ScopedTempDir dir;
  const std::string file = dir / ("picture." + row.Ext);
  // The file the road reads, or the one a save must leave as it was.
  const bool document = row.Road == TRoad::Document, async = document && row.Format == 1;
  if (row.Road == TRoad::Load || row.Road == TRoad::Save || document) {
    TQxBitmap B;
    Paint(&B, row.Road == TRoad::Save ? 90 : 10);
    TQuillotIO writer(&B);
    if (row.Ext == "tif") writer.Params->TiffCompression = uint8_t(row.Format);
    writer.SaveToFile(file);
    ASSERT_FALSE(writer.Aborting);
  } else if (row.Road == TRoad::LayersSave || row.Road == TRoad::LayersLoad) {
    TQuillotView* other = MakeView(row.Road == TRoad::LayersSave ? 90 : 10);
    other->SaveLayersToFile(file, row.Format);
    delete other;
  }
  const std::vector<uint8_t> before = row.Ext.empty() ? std::vector<uint8_t>{} : qvio::ReadFile(file);
  const size_t entriesBefore = Entries(dir.Path);

  // Large enough for the wave to share its rows among helper threads.
  const bool operation = row.Road >= TRoad::Wave;
  TQuillotView* V = operation ? MakeView(40, 320, 240) : MakeView(40);
  if (row.Road >= TRoad::SelectedGray) V->SelectRect(20, 10, 300, 200, 0);
  // A worker's reports reach the handler through the view's messages, on a view in a window.
  const auto form = async ? std::make_unique<TForm>(nullptr) : nullptr;
  if (form) V->SetParent(form.get());
  TQxBitmap original;
  original.AssignFrom(V->GetLayer(0)->Bitmap);
  const bool standalone = row.Road == TRoad::Load || row.Road == TRoad::Save || document;
  TQuillotIO* io = standalone ? new TQuillotIO(static_cast<TComponent*>(nullptr)) : nullptr;
  if (io) io->SetAttachedQuillot(V);
  if (io) io->AsyncMode = async;
  TComponent* component = io ? static_cast<TComponent*>(io)
                          : (row.Road == TRoad::Gray || row.Road == TRoad::Dither || operation)
                              ? static_cast<TComponent*>(V->GetProc())
                              : static_cast<TComponent*>(V->GetIO());
  TFreer freer{V, component, what};
  const TQxProgressEvent handler = [f = &freer](TObject*, int32_t) {
    TFreer* F = f;  // read before the closure may go with the component
    F->Fire();
  };
  // What a component still there tells of the work: each finish event's result.
  std::vector<bool> finishedFailed;
  if (io) {
    if (row.Ext == "tif") io->Params->TiffCompression = uint8_t(row.Format);
    io->OnProgress = handler;
    io->OnFinishWork = [&finishedFailed, io](TObject*) { finishedFailed.push_back(io->Aborting); };
    if (async) V->SetOnProgress(handler);
  } else {
    V->SetOnProgress(handler);
  }

  bool raised = false;
  try {
    switch (row.Road) {
      case TRoad::Load: io->LoadFromFile(file); break;
      case TRoad::Save: io->SaveToFile(file); break;
      case TRoad::LayersSave: V->SaveLayersToFile(file, row.Format); break;
      case TRoad::LayersLoad: V->GetIO()->LoadFromFile(file); break;
      case TRoad::Gray: ApplyColorMode(V, qxGray, 0); break;
      case TRoad::Dither: ApplyColorMode(V, qxBlackWhite, 0); break;
      case TRoad::Wave: V->GetProc()->Wave(6, 40, 0, false); break;
      case TRoad::ReflectionWave: ApplyWave(V, 6, 40, true, 0, 0); break;
      case TRoad::Resample: V->GetProc()->Resample(200, 150, TResampleFilter(row.Format)); break;
      case TRoad::Rotate:
        V->GetProc()->Rotate(30, row.Format == 2 ? 0 : 1, row.Format == 1 ? 2 : 0, clBlack);
        break;
      case TRoad::Document:
        ASSERT_TRUE(row.Ext == "pdf" ? io->OpenPdfDocument(file) : io->OpenPsDocument(file));
        row.Ext == "pdf" ? io->AddPdfPage() : io->AddPsPage();
        if (async) {
          ASSERT_TRUE(qvtest::WaitUntil([&] { return freer.Fired; }, [] { Application->ProcessMessages(); }));
        }
        break;
      case TRoad::SelectedGray: V->GetProc()->ConvertToGray(); break;
      case TRoad::SelectedFill: V->GetProc()->Fill(TQxRGB{1, 2, 3}); break;
      case TRoad::SelectedTransparent:
        V->GetProc()->SetTransparentColors(TQxRGB{0, 0, 0}, TQxRGB{255, 255, 255}, 0);
        break;
      case TRoad::SelectedWave: V->GetProc()->Wave(6, 40, 0, false); break;
    }
  } catch (const std::exception&) {
    raised = true;
  }
  const bool componentLeft = what == TFrees::View && io;
  // The document a component still there holds is closed: one whose page was cut short leaves the file.
  if (document && componentLeft) row.Ext == "pdf" ? io->ClosePdfDocument() : io->ClosePsDocument();
  ASSERT_TRUE(freer.Fired) << "no progress was reported";
  // A layers file read whole before the finish report frees anything has loaded; every other road is
  // cut short, and says so by raising (the component that would hold its result may be gone).
  // A page written on a worker is not cut short by a handler on the view's thread: it goes in whole, or not
  // at all.
  if (row.Road != TRoad::LayersLoad && !async) {
    EXPECT_TRUE(raised) << "the road went on as if nothing happened";
  }
  if (componentLeft && !async) {
    EXPECT_TRUE(io->Aborting);
    EXPECT_FALSE((row.Road == TRoad::Load ? io->Params->ReadError : io->Params->WriteError).empty())
        << "the failure gave no reason";
    for (bool failed : finishedFailed) {
      EXPECT_TRUE(failed) << "a finish event reported success";
    }
  }
  if (row.Road == TRoad::Save || row.Road == TRoad::LayersSave || (document && !async)) {
    EXPECT_EQ(qvio::ReadFile(file), before) << "the old file was replaced";
    EXPECT_EQ(Entries(dir.Path), entriesBefore) << "a scratch file was left behind";
  }
  if (async) {
    const std::vector<uint8_t> after = qvio::ReadFile(file);
    const std::string tail(after.end() - std::min<size_t>(after.size(), 16), after.end());
    EXPECT_TRUE(after == before || tail.find("%%EOF") != std::string::npos) << "a document cut short replaced the file";
    EXPECT_EQ(Entries(dir.Path), entriesBefore) << "a scratch file was left behind";
  }
  // A view whose component alone was freed keeps a whole picture: the one it had (a picture operation
  // cut short writes its result at the end, or not at all).
  if (what == TFrees::Component && operation) {
    TQxBitmap* B = V->GetLayer(0)->Bitmap;
    ASSERT_EQ(B->Width(), original.Width());
    ASSERT_EQ(B->Height(), original.Height());
    for (int32_t y = 0; y < B->Height(); ++y)
      ASSERT_EQ(std::memcmp(B->Scanline(y), original.Scanline(y), size_t(B->Width()) * 3), 0)
          << "row " << y << " was changed";
  }
  if (componentLeft) delete io;
  if (what == TFrees::Component) delete V;
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgressFreesOwner, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<TRow>& Info) { return Info.param.Name; });

namespace {

// A registered format of the caller's own, whose writer reports progress half way.
constexpr TQxFileFormatId kPlugFormat = 9183;
void PlugWrite(TStream& S, TQxBitmap&, TIOParamsVals&, TQxProgressInfo& P) {
  const char data[16] = "plug-in-picture";
  S.WriteBuffer(data, 16);
  P.Report(50);
  S.WriteBuffer(data, 16);
}
struct TPlugFormat {
  TPlugFormat() {
    auto e = std::make_unique<TQxFileFormatInfo>();
    e->FormatId = kPlugFormat;
    e->DisplayName = "Plug-in picture";
    e->ExtensionList = "QPLG";
    e->WriteRoutine = PlugWrite;
    QxRegisterFileFormat(std::move(e));
  }
  ~TPlugFormat() { QxUnregisterAddedFileFormat(kPlugFormat); }
};

// How the handler frees: simply; and then raises an error of its own; through a second load it starts on the same
// component, whose own report frees; or the main view whose picture the attached linked view shows.
enum class THow { Frees, ThenRaises, NestedLoad, MainOfLinked };

struct TCase {
  std::string Name;
  THow How;
  std::string Ext;  // "qplg": the registered format above; "": the reflection's gray step
  bool Save;
  TFrees What;  // for MainOfLinked: what goes is always the main view
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (const std::string ext : {"png", "jpg", "bmp", "qplg"})
    for (const bool save : {false, true}) {
      if (ext == "qplg" && !save) continue;
      for (const auto& [name, what] : std::vector<std::pair<std::string, TFrees>>{
               {"View", TFrees::View}, {"Component", TFrees::Component}, {"Both", TFrees::Both}})
        cases.push_back({std::string(save ? "Save_" : "Load_") + ext + "_Frees" + name + "ThenRaises",
                         THow::ThenRaises, ext, save, what});
    }
  // The registered format's save is a road of its own.
  for (const auto& [name, what] : std::vector<std::pair<std::string, TFrees>>{
           {"View", TFrees::View}, {"Component", TFrees::Component}, {"Both", TFrees::Both}})
    cases.push_back({"Save_qplg_Frees" + name, THow::Frees, "qplg", true, what});
  for (const std::string ext : {"png", "jpg", "bmp"})
    cases.push_back({"NestedLoad_" + ext + "_FreesComponent", THow::NestedLoad, ext, false, TFrees::Component});
  for (const std::string ext : {"png", "jpg"})
    for (const bool save : {false, true})
      cases.push_back({std::string(save ? "Save_" : "Load_") + ext + "_FreesMainOfLinked", THow::MainOfLinked, ext,
                       save, TFrees::View});
  cases.push_back({"Gray_FreesMainOfLinked", THow::MainOfLinked, "", false, TFrees::View});
  return cases;
}

class ProgressFreesOwnerOtherways : public testing::TestWithParam<TCase> {};

}  // namespace

// Each case run apart, as above.
TEST_P(ProgressFreesOwnerOtherways, TheRoadFailsAndLeavesTheFileAsItWas) {
  const TCase& c = GetParam();
  TPlugFormat plug;
  qvio::ScopedTempDir dir;
  const std::string file = dir / ("picture." + c.Ext);
  const std::string second = dir / ("second." + c.Ext);
  if (c.Ext == "qplg") {
    qvio::WriteFile(file, std::vector<uint8_t>{'o', 'l', 'd'});
  } else if (!c.Ext.empty()) {
    for (const std::string& f : {file, second}) {
      TQxBitmap B;
      Paint(&B, f == file ? 10 : 20);
      TQuillotIO writer(&B);
      writer.SaveToFile(f);
      ASSERT_FALSE(writer.Aborting);
    }
  }
  const std::vector<uint8_t> before = c.Ext.empty() ? std::vector<uint8_t>{} : qvio::ReadFile(file);
  const size_t entriesBefore = Entries(dir.Path);

  // Linked views need a window to be shown in.
  auto form = std::make_unique<TForm>(nullptr);
  TQuillotView* V = MakeView(40);
  TQuillotView* linked = nullptr;
  if (c.How == THow::MainOfLinked) {
    linked = new TQuillotView(nullptr);
    V->SetParent(form.get());
    linked->SetParent(form.get());
    V->SetLinkedView(linked, 0);
  }
  TQxView* attachTo = linked ? linked : V;
  TQuillotProc* proc = c.Ext.empty() ? new TQuillotProc(nullptr) : nullptr;
  TQuillotIO* io = proc ? nullptr : new TQuillotIO(static_cast<TComponent*>(nullptr));
  TComponent* component = io ? static_cast<TComponent*>(io) : static_cast<TComponent*>(proc);
  if (io) io->SetAttachedQuillot(attachTo);
  if (proc) proc->SetAttachedQuillot(attachTo);
  TFreer freer{V, component, c.What};
  int32_t reports = 0;
  const TQxProgressEvent handler = [f = &freer, How = c.How, io, second, n = &reports](TObject*, int32_t) {
    TFreer* F = f;  // read before the closure may go with the component
    if (F->Fired) return;
    if (How == THow::NestedLoad && ++*n == 1) {
      io->LoadFromFile(second);
      return;
    }
    F->Fire();
    if (How == THow::ThenRaises) throw std::runtime_error("the handler's own error");
  };
  if (io) io->OnProgress = handler;
  if (proc) proc->OnProgress = handler;

  bool raised = false;
  try {
    if (proc)
      proc->ConvertToGray();
    else if (c.Save)
      io->SaveToFile(file);
    else
      io->LoadFromFile(file);
  } catch (const std::exception&) {
    raised = true;
  }
  ASSERT_TRUE(freer.Fired) << "no progress was reported";
  EXPECT_TRUE(raised) << "the road went on as if nothing happened";
  const bool componentLeft = c.What == TFrees::View;
  if (componentLeft && io) {
    EXPECT_TRUE(io->Aborting);
    EXPECT_FALSE((c.Save ? io->Params->WriteError : io->Params->ReadError).empty()) << "the failure gave no reason";
  }
  if (c.Save) {
    EXPECT_EQ(qvio::ReadFile(file), before) << "the old file was replaced";
    EXPECT_EQ(Entries(dir.Path), entriesBefore) << "a scratch file was left behind";
  }
  if (componentLeft) delete component;
  if (c.What == TFrees::Component) delete V;
  delete linked;
}

INSTANTIATE_TEST_SUITE_P(Roads, ProgressFreesOwnerOtherways, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TCase>& Info) { return Info.param.Name; });

// A page's progress handler that closes its document, or opens another in its place, on a component that
// stays: the page cut short leaves the file as it was, says so, and writes nothing into the next document.
// A page's finish handler that frees the component: the page went in whole, and the document the component
// closes as it goes replaces the file.
TEST(ProgressClosesDocument, ThePageCutShortLeavesTheFileAsItWas) {
  // What the page's progress handler does at its first report. The last rows also close the document opened
  // there: given a whole page at the next report, it must be written as any other; closed at once with no
  // page, it is not written, and its close says so to its caller alone.
  enum class TWay { Closes, Reopens, FinishFrees, ClosesReopensCloses, ReopensAddsCloses };
  struct TCase {
    TWay Way;
    const char* Name;
  };
  for (const bool pdf : {false, true})
    for (const TCase c : {TCase{TWay::Closes, "closed"}, TCase{TWay::Reopens, "another opened"},
                          TCase{TWay::FinishFrees, "freed at the finish"},
                          TCase{TWay::ClosesReopensCloses, "closed, another opened and closed"},
                          TCase{TWay::ReopensAddsCloses, "another opened, given a page and closed"}}) {
      const TWay way = c.Way;
      SCOPED_TRACE(std::string(pdf ? "PDF, " : "PostScript, ") + c.Name);
      qvio::ScopedTempDir dir;
      const std::string ext = pdf ? ".pdf" : ".ps";
      const std::string file = dir / ("picture" + ext), next = dir / ("next" + ext);
      TQxBitmap B;
      Paint(&B, 90);
      TQuillotIO(&B).SaveToFile(file);
      const std::vector<uint8_t> before = qvio::ReadFile(file);
      Paint(&B, 40);
      auto* io = new TQuillotIO(&B);
      bool fired = false, inner = false;
      int step = 0;
      std::string closeSaid;
      auto open = [&](const std::string& File) { return pdf ? io->OpenPdfDocument(File) : io->OpenPsDocument(File); };
      auto close = [&] { pdf ? io->ClosePdfDocument() : io->ClosePsDocument(); };
      auto add = [&] { pdf ? io->AddPdfPage() : io->AddPsPage(); };
      if (way == TWay::FinishFrees) {
        io->OnFinishWork = [io, f = &fired](TObject*) {
          bool* F = f;  // read before the closure goes with the component
          *F = true;
          delete io;
        };
      } else {
        io->OnProgress = [&](TObject*, int32_t) {
          if (inner) return;
          const int at = ++step;
          if (at == 1) {
            fired = true;
            if (way == TWay::Reopens || way == TWay::ReopensAddsCloses)
              ASSERT_TRUE(open(next));
            else
              close();
            EXPECT_TRUE(io->Aborting) << "the close of a document cut short reported success";
            closeSaid = io->Params->WriteError;
            if (way == TWay::ClosesReopensCloses) {
              ASSERT_TRUE(open(next));
              EXPECT_FALSE(pdf ? io->ClosePdfDocument() : io->ClosePsDocument()) << "a document of no page was written";
              EXPECT_NE(io->DocumentCloseError().find("nothing to write"), std::string::npos) << io->DocumentCloseError();
            }
            if (way == TWay::ReopensAddsCloses) {
              inner = true;
              add();
              inner = false;
            }
          } else if (at == 2 && way == TWay::ReopensAddsCloses) {
            close();
            EXPECT_FALSE(io->Aborting) << "a document closed whole failed: " << io->Params->WriteError;
          }
        };
      }
      ASSERT_TRUE(open(file));
      add();
      ASSERT_TRUE(fired);
      ASSERT_GE(step, way == TWay::ReopensAddsCloses ? 2 : 0) << "too few reports to reach the last close";
      // How many pages a document written holds.
      auto pages = [pdf](const std::string& File) {
        const std::vector<uint8_t> written = qvio::ReadFile(File);
        const std::string text(written.begin(), written.end()), mark = pdf ? "/Type /Page" : "%%Page: ";
        size_t n = 0;
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
          if (text[at + mark.size()] != 's') ++n;
        return n;
      };
      if (way == TWay::FinishFrees) {
        EXPECT_EQ(pages(file), 1u);
      } else {
        EXPECT_EQ(qvio::ReadFile(file), before) << "the old file was replaced";
        // The page cut short says so with what the close said.
        EXPECT_TRUE(io->Aborting);
        EXPECT_EQ(io->Params->WriteError, closeSaid);
      }
      if (way == TWay::ReopensAddsCloses) {
        EXPECT_EQ(pages(next), 1u);
      }
      if (way == TWay::ClosesReopensCloses) {
        EXPECT_FALSE(std::filesystem::exists(next));
      }
      if (way == TWay::Reopens) {
        // The next document has no page yet: one added now is its first and only one.
        io->OnProgress = nullptr;
        add();
        close();
        EXPECT_FALSE(io->Aborting) << io->Params->WriteError;
        EXPECT_EQ(pages(next), 1u);
      }
      EXPECT_EQ(Entries(dir.Path), way == TWay::Closes || way == TWay::FinishFrees || way == TWay::ClosesReopensCloses ? 1u : 2u)
          << "a scratch file was left behind, or a document closed whole was not written";
      if (way != TWay::FinishFrees) delete io;
    }
}

namespace {

// How many pages a document written holds, by its own page marks, and whether outside readers take it whole
// with that many (where they are installed).
void ExpectWholeDocument(const std::string& File, bool Pdf, size_t Pages) {
  const std::vector<uint8_t> written = qvio::ReadFile(File);
  const std::string text(written.begin(), written.end()), mark = Pdf ? "/Type /Page" : "%%Page: ";
  size_t n = 0;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    if (text[at + mark.size()] != 's') ++n;
  EXPECT_EQ(n, Pages) << File;
  const std::string count = std::to_string(Pages);
  if (Pdf && qvio::HaveTool("pdfinfo")) {
    EXPECT_EQ(qvio::Shell("pdfinfo '" + File + "' | grep -Eq '^Pages: +" + count + "$'"), 0) << File;
  }
  if (qvio::HaveTool("gs")) {
    EXPECT_EQ(qvio::Shell("out=$(gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox '" + File +
                          "' 2>&1) && test \"$(printf '%s\\n' \"$out\" | grep -c '^%%BoundingBox')\" = " + count),
              0)
        << File;
  }
}

}  // namespace

// Pages nested through progress handlers: each page adds the next at its first report, the pages before the
// last going into the first document; the innermost of those closes that document, or opens another in its
// place, and then adds the last page into the new one; or it closes the other kind's document and adds the
// last page into the first. Every page of a document closed under it says so with what the close said, the
// file stays as it was, and every page of a document that stays open goes in whole.
TEST(ProgressClosesDocument, NestedPagesEachSayWhatBecameOfThem) {
  enum class TWay { ClosesIt, Reopens, ClosesTheOther };
  for (const bool pdf : {false, true})
    for (const int depth : {2, 3, 4})
      for (const TWay way : {TWay::ClosesIt, TWay::Reopens, TWay::ClosesTheOther}) {
        SCOPED_TRACE(std::string(pdf ? "PDF" : "PostScript") + ", " + std::to_string(depth) + " deep, " +
                     (way == TWay::ClosesIt ? "closes it" : way == TWay::Reopens ? "opens another" : "closes the other"));
        qvio::ScopedTempDir dir;
        const std::string ext = pdf ? ".pdf" : ".ps";
        const std::string file = dir / ("picture" + ext), next = dir / ("next" + ext),
                          other = dir / (pdf ? "other.ps" : "other.pdf");
        TQxBitmap B;
        Paint(&B, 90);
        TQuillotIO(&B).SaveToFile(file);
        const std::vector<uint8_t> before = qvio::ReadFile(file);
        Paint(&B, 40);
        TQuillotIO io(&B);
        auto open = [&](bool Pdf, const std::string& File) { return Pdf ? io.OpenPdfDocument(File) : io.OpenPsDocument(File); };
        auto close = [&](bool Pdf) { Pdf ? io.ClosePdfDocument() : io.ClosePsDocument(); };
        auto add = [&](bool Pdf) { Pdf ? io.AddPdfPage() : io.AddPsPage(); };
        if (way == TWay::ClosesTheOther) {
          ASSERT_TRUE(open(!pdf, other));
          add(!pdf);
          ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
        }
        // Per page (1 .. depth): whether it reported a failure as it ended, and why.
        std::vector<int> aborted(depth + 1, -1);
        std::vector<std::string> said(depth + 1);
        std::vector<bool> started(depth + 1, false);
        std::string closeSaid;
        bool closeFailed = false;
        int writing = 0;
        std::function<void(int)> page = [&](int N) {
          const int outer = writing;
          writing = N;
          add(pdf);
          writing = outer;
          aborted[N] = io.Aborting ? 1 : 0;
          said[N] = io.Params->WriteError;
        };
        io.OnProgress = [&](TObject*, int32_t) {
          const int n = writing;
          if (n < 1 || n >= depth || started[n]) return;
          started[n] = true;
          if (n < depth - 1) return page(n + 1);
          if (way == TWay::ClosesIt) {
            close(pdf);
            closeFailed = io.Aborting;
            closeSaid = io.Params->WriteError;
            ASSERT_TRUE(open(pdf, next));
          } else if (way == TWay::Reopens) {
            ASSERT_TRUE(open(pdf, next));
            closeFailed = io.Aborting;
            closeSaid = io.Params->WriteError;
          } else {
            close(!pdf);
            EXPECT_FALSE(io.Aborting) << "the other document, closed whole, failed: " << io.Params->WriteError;
          }
          page(depth);
        };
        ASSERT_TRUE(open(pdf, file));
        page(1);
        for (int n = 1; n < depth; ++n) ASSERT_TRUE(started[n]) << "page " << n << " reported no progress";
        io.OnProgress = nullptr;
        EXPECT_EQ(aborted[depth], 0) << "the last page: " << said[depth];
        if (way == TWay::ClosesTheOther) {
          for (int n = 1; n < depth; ++n) EXPECT_EQ(aborted[n], 0) << "page " << n << ": " << said[n];
          close(pdf);
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          ExpectWholeDocument(file, pdf, size_t(depth));
          ExpectWholeDocument(other, !pdf, 1);
        } else {
          EXPECT_TRUE(closeFailed) << "the close of a document cut short reported success";
          EXPECT_FALSE(closeSaid.empty());
          for (int n = 1; n < depth; ++n) {
            EXPECT_EQ(aborted[n], 1) << "page " << n << " of the document thrown away reported success";
            EXPECT_EQ(said[n], closeSaid) << "page " << n;
          }
          EXPECT_EQ(qvio::ReadFile(file), before) << "the old file was replaced";
          close(pdf);
          EXPECT_FALSE(io.Aborting) << io.Params->WriteError;
          ExpectWholeDocument(next, pdf, 1);
        }
        EXPECT_EQ(Entries(dir.Path), 2u) << "a scratch file was left behind, or a document was not written";
      }
}
