#pragma once
// Texts of the main window's status bar.

#include <cstdint>
#include <functional>
#include <string>

#include "controls/kv_controls.h"

// A file name shortened to Width pixels as desktop programs show one: whole when it fits; else the
// file's own name whole and the folder cut in its middle ("/home/ann/…/holiday/photo.png"); when even
// "…/name" is too wide, the name itself is cut in its middle, keeping its end (the extension).
// Measure gives a text's width in pixels.
std::string ShortenPathToFit(const std::string& Path, int32_t Width,
                             const std::function<int32_t(const std::string&)>& Measure);

// A status pane that shows its caption, a file name, shortened to its width; the caption itself keeps
// the whole name.
class TKvPathStatusPane : public TKvStatusPane {
 public:
  using TKvStatusPane::TKvStatusPane;
  std::string ClassName() const override { return "TKvPathStatusPane"; }
  // The text the pane shows for its caption at its present width.
  std::string ShownText();

 protected:
  void DrawPaneText(const std::string& Text) override;
};
