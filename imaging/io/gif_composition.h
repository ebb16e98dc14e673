#pragma once
// What composing a GIF file's frames up to one of them leaves, for the I/O component to draw the next frame
// of the same file on instead of composing every frame from the first again.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/services.h"
#include "imaging/io/params.h"
#include "platform/base/replace_file.h"

struct TQxGifComposition {
  // The file, as it stood when its frames were read.
  std::string FileName;
  TQvFileMark Mark;
  int32_t Frame = -1;   // the last frame drawn
  int32_t Frames = 0;   // the file's frame count
  TQxBitmap Canvas;     // with its alpha channel; at least Width x Height
  int32_t Width = 0, Height = 0;  // what the frames drawn so far reached: the picture shown
  TQxGifFrameIndexes Look;        // where the next frame starts, and every frame's size
  TQxTextList Comments;
  TQxRGB Background{};
  TQxPixelFormat ShownFormat = TQxPixelFormat::qxInvalid;  // the format of the last frame drawn
  // What the last frame's disposal needs: its rectangle, and under "restore" what it covered (columns
  // UX..UX+UW-1 of rows UY..UY+UH-1).
  int32_t PrevDisposal = 0;
  int32_t PX = 0, PY = 0, PW = 0, PH = 0;
  std::vector<TQxRGB> Under;
  std::vector<uint8_t> UnderAlpha;
  int32_t UX = 0, UY = 0, UW = 0, UH = 0;
  bool HaveUnder = false;
};
