#pragma once
// What the text routines keep of the fonts they were asked for.
#include <cstddef>

// The faces matched by font name, and the fallback faces by font and character, that are kept for reuse
// (the ones used last, a bounded number of them).
struct TFontCacheSizes {
  size_t Faces = 0, Fallbacks = 0;
};
TFontCacheSizes FontCacheSizes();
// How many of each are kept: more names than a memo's layout tells apart (4,096), so that a repaint
// matches none again.
constexpr size_t kFontCacheFaces = 16384, kFontCacheFallbacks = 16384;
// Keeps at most Faces names and Fallbacks fallbacks from now on (letting the ones used least lately go).
void SetFontCacheBounds(size_t Faces, size_t Fallbacks);
