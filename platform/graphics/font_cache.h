#pragma once
// What the text routines keep of the fonts they were asked for.
#include <cstddef>

// The faces matched by font name, and the fallback faces by font and character, that are kept for reuse
// (the ones used last, a bounded number of them).
struct TFontCacheSizes {
  size_t Faces = 0, Fallbacks = 0;
};
TFontCacheSizes FontCacheSizes();
