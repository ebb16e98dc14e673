#pragma once
// The codec's own small view of the JPEG 2000 library: an image of whole components and two calls that
// move it through a TStream. Nothing of the library leaks past this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TStream;

enum class TQxJ2kColorSpace : uint8_t { Unknown = 0, Gray = 1, RGB = 2, YCbCr = 3, Other = 4 };

// Component types: colour channel n is n, opacity is QxJ2kTypeOpacity.
constexpr int32_t QxJ2kTypeOpacity = 0x8000;

struct TQxJ2kComponent {
  int32_t Width = 0, Height = 0;
  int32_t Precision = 8;
  bool Signed = false;
  // Offset of the first sample from the image's top-left corner, in image pixels.
  int32_t Left = 0, Top = 0;
  int32_t HStep = 1, VStep = 1;
  int32_t Type = 0;
  // Width x Height samples, row by row: a decoded picture's stay in the library's own storage (Image.Keep)
  // instead of being copied, so External points there; a picture to encode fills Samples.
  std::vector<int32_t> Samples;
  const int32_t* External = nullptr;
  const int32_t* Data() const { return External ? External : Samples.data(); }
  // Samples of 8 bits or fewer that a decode asked to hold narrow keep one byte each here, in place of
  // External (signed ones as int8_t): a large picture then costs a quarter of the memory.
  const uint8_t* External8 = nullptr;
  // Row Y of the samples; narrow ones are widened into Scratch, Width samples long.
  const int32_t* Row(int32_t Y, int32_t* Scratch) const;
};

struct TQxJ2kImage {
  int32_t Width = 0, Height = 0;
  // The picture's own size; larger than Width x Height when a reduced resolution level was decoded.
  int32_t FullWidth = 0, FullHeight = 0;
  TQxJ2kColorSpace ColorSpace = TQxJ2kColorSpace::Unknown;
  std::vector<TQxJ2kComponent> Components;
  std::shared_ptr<void> Keep;  // what External samples live in

  // Index of the component of that type, or -1.
  int32_t ComponentByType(int32_t Type) const;
};

enum class TQxJ2kContainer : uint8_t { JP2 = 0, Codestream = 1 };

// Decodes the picture at the stream's position. False for anything the library cannot decode in full
// (a truncated stream included), that is too large for the data the stream can hold, or that has more than
// MaxPixels pixels.
// With FitWidth and FitHeight, a picture whose components all lie on the image grid is decoded at the
// smallest resolution level that still covers that size (a preview needs no more).
// With Narrow, a picture decoded tile by tile may hold its components of 8 bits or fewer in External8; a
// caller that asks for it reads rows through TQxJ2kComponent::Row.
bool QxJ2kDecode(TStream& Stream, TQxJ2kContainer Container, TQxJ2kImage& Image, int64_t MaxPixels = INT64_MAX,
                 int32_t FitWidth = 0, int32_t FitHeight = 0, bool Narrow = false);

// A picture to encode, handed over in bands of rows so that no copy of it all is ever made. Every component
// is at the picture's size.
struct TQxJ2kEncodeSource {
  int32_t Width = 0, Height = 0;
  TQxJ2kColorSpace ColorSpace = TQxJ2kColorSpace::RGB;
  struct TComponent {
    int32_t Precision = 8;
    int32_t Type = 0;
    bool Signed = false;
  };
  std::vector<TComponent> Components;
  // Writes rows Y .. Y + Rows - 1 of every component into Planes[c], Width x Rows samples each, row by
  // row: a byte per sample for a precision up to 8, a uint16_t above, a signed sample sign-extended to the
  // byte or word (-1 of a 5-bit component is 0xFF). Called on the encoding thread, bands top to bottom. A
  // band holding a sample outside its component's range (unsigned: 0 .. 2^p - 1, signed: -2^(p-1) ..
  // 2^(p-1) - 1) ends the encoding there: it fails and writes nothing.
  std::function<void(int32_t Y, int32_t Rows, uint8_t* const* Planes)> Fill;
  // Told on the encoding thread how many rows from the top are coded, after every band.
  std::function<void(int32_t RowsDone)> Coded;
};

// Rows and columns of the tiles a larger picture is coded in: a lossless picture's tiles are coded at once on
// every core, each by a codec of its own. Larger tiles cost more to code (a tile's working set no longer
// stays in the caches) but less to decode at a reduced level for a preview.
constexpr int32_t QxJ2kTileSize = 512;

// Encodes Source with an option text of "rate=<fraction of the uncompressed size>" and "prg=lrcp|rlcp"
// words. The stream gets the whole result at its position, or nothing when encoding fails (false).
// The uncompressed size counts every component at its own depth. Where the first component is shallower
// than the components' mean depth, the coder cannot aim above the size of them all at the first one's
// depth: a larger limit gives a file of that size. A limited size is spent where it lowers the error most
// in sample steps, so a shallow component beside deep ones may be lost until they are near lossless.
bool QxJ2kEncode(TStream& Stream, const TQxJ2kEncodeSource& Source, TQxJ2kContainer Container,
                 const std::string& Options);

// The same for a picture held whole (every component at the image size). A sample outside its component's
// range fails before anything is coded.
bool QxJ2kEncode(TStream& Stream, const TQxJ2kImage& Image, TQxJ2kContainer Container, const std::string& Options);

// Largest number of samples a stream of the given remaining size may decode to.
int64_t QxJ2kSampleBudget(int64_t StreamBytes);

// The number of cores the coder plans its work for; 0 (the default) takes the cores the process may run on.
// Lets a caller (a test) see the work laid out as on a machine of that size.
void QxJ2kSetThreads(int32_t Threads);
