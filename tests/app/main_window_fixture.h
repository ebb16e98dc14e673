// The main window's test fixture, shared by the files that test it headless: a form of its own whose
// options and language files live in a fresh temporary directory, and helpers that write its pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/io/quillot_io.h"
#include "imaging/vector/vect.h"
#include "imaging/view/view.h"
#include "platform/base/streams.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/backends/headless/headless.h"
#include "platform/ui/timer.h"

namespace fs = std::filesystem;

// Not in an unnamed namespace: every file's tests of the suite must share this one fixture class.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Headless::Use();
    UseTestUiClock(true);
    std::string tmplPath = (std::filesystem::temp_directory_path() / "quorvel_app_XXXXXX").string();
    char* tmpl = tmplPath.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    fs::create_directories(Dir / "Languages");
  }
  void TearDown() override {
    RunFileDialog = [](TOpenFileNameData& D) { return RunFileChooser(D); };
    MessageBoxHook = nullptr;
    Application->ProcessMessages();
    UseTestUiClock(false);
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // A form as start-up makes it, then pointed at the test's own directory for options and languages.
  std::unique_ptr<TFrmQuorvel> NewForm() {
    auto F = std::make_unique<TFrmQuorvel>(Application);
    F->DoCreate();
    AppDir = Dir.string() + "/";
    return F;
  }
  std::string WritePicture(const char* Name, int32_t W, int32_t H) {
    TQuillot Q(nullptr);
    TQxBitmap* B = Q.CurrentBitmap();
    B->Allocate(W, H, TQxPixelFormat::qx24RGB);
    for (int32_t y = 0; y < H; ++y) {
      auto* P = reinterpret_cast<TQxRGB*>(B->Scanline(y));
      for (int32_t x = 0; x < W; ++x) P[x] = TQxRGB{uint8_t(x * 9), uint8_t(y * 13), 200};
    }
    Q.UpdateView();
    std::string path = (Dir / Name).string();
    Q.GetIO()->SaveToFile(path);
    return path;
  }
  // A file of vector objects: one box of 29 x 10 pixels at (2, 3).
  std::string WriteDrawing(const char* Name) {
    TQuillotVect W(nullptr);
    TQxVObject box;
    box.Kind = TQxVObjectKind::qvkBox;
    box.x1 = 2, box.y1 = 3, box.x2 = 30, box.y2 = 12;
    box.PenColor = 0x0000FF;
    box.BrushColor = 0x00FF00;
    box.BrushStyle = TBrushStyle::bsSolid;
    W.AddObjectCopy(box);
    TMemoryStream s;
    W.SaveObjectsToStream(&s);
    const std::string Path = (Dir / Name).string();
    s.SaveToFile(Path);
    return Path;
  }
  void AnswerDialogWith(const std::string& Name) {
    RunFileDialog = [Name](TOpenFileNameData& D) {
      D.FileName = Name;
      return true;
    };
  }
  void WriteFile(const fs::path& P, const std::string& Text) { std::ofstream(P, std::ios::binary) << Text; }
  std::vector<std::string> Lines(const fs::path& P) {
    std::ifstream in(P);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (!l.empty()) out.push_back(l);
    }
    return out;
  }
  void CopyLanguage(const char* Name) {
    fs::copy_file(fs::path(QV_SOURCE_DIR) / "app/Languages" / Name, Dir / "Languages" / Name,
                  fs::copy_options::overwrite_existing);
  }
  fs::path Dir;
};
