#pragma once
// What the drawing routines did on the calling thread, counted so that the cost of a drawing can be
// checked without a clock.
#include <cstdint>

struct TQvDrawWork {
  int64_t TextOuts = 0;      // text outputs (ExtTextOut calls)
  int64_t Glyphs = 0;        // glyphs a text layout placed, drawn at once or kept for a zoomed drawing
  int64_t CharSteps = 0;     // characters a text layout stepped through one at a time
  int64_t CharsWalked = 0;   // characters a text layout passed in its tight loops (measured by sums, not placed)
  int64_t CharsScanned = 0;  // characters a text layout only counted by code (the unseen rest of a line)
  int64_t CharsSearched = 0; // characters a text layout searched for a line's end without counting them
  int64_t LineSteps = 0;     // lines a text layout measured and placed one at a time
  int64_t CharsMeasured = 0; // characters the text routines measured or drew one at a time with the font
  int64_t GlyphsHeld = 0;    // most glyphs a text layout held at once (placed, not drawn yet, or kept to compare)
  int64_t CharEntriesHeld = 0;  // most characters a text layout held measures and places of at once
  int64_t FontsMeasured = 0;    // fonts a text layout began measures of (it keeps a few thousand at most)
  int64_t FacesMatched = 0;     // installed faces searched for by font name, or for a character a face lacks
  double PathLength = 0;     // device pixels of path outline (lines and control polygons) given to cairo
  int64_t StrokeRows = 0;    // row spans built for wide pens by the integer rasteriser
  int64_t EllipseRows = 0;   // rows of ellipses (and their parts) built by the integer rasteriser
  int64_t PenVertices = 0;   // vertices of the pen polygons cairo strokes with, summed over strokes
  int64_t PolygonEdgeRows = 0;  // edge crossings the polygon scan worked out, one per edge per row it crosses
  int64_t SurfacePixels = 0;    // pixels of the surfaces anti-aliased figures are drawn on
  int64_t LongestStroke = 0;    // most pieces cairo was given in one stroke or fill (its time grows faster)
  int64_t PiecesKept = 0;       // pieces of anti-aliased figures kept in device space to be cut or drawn
  int64_t PieceRooms = 0;       // times a figure's kept pieces were given more room
  int64_t PieceRoom = 0;        // pieces of room given, summed
  int64_t StretchesHeld = 0;    // most stretches an outline cut to the clip box held at once
  int64_t FramePixels = 0;      // pixels bitmap frames set
  int64_t WorkPixels = 0;       // pixels of the work bitmap prepared for objects drawn on their own
  int64_t ShadowPixels = 0;     // pixels soft shadows of objects read, moved and laid, and blur taps summed
  int64_t RopPixels = 0;        // pixels fills and pattern blits set one at a time through a raster operation
  int64_t PixelRuleCalls = 0;   // pixels scaled drawings adjusted or blended through the per-pixel rule's calls
  int64_t LaidPixels = 0;       // pixels of the work bitmap laid onto the destinations of objects drawn on their own
};

// The calling thread's counts; reset them by assigning {}.
TQvDrawWork& QvDrawWork();
