// Choosing a palette of at most N colours for a picture and mapping colours to it: an exact table, the
// picture's own palette, a gray ramp, a variance-based median cut or a NeuQuant network.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/foundation/types.h"

class TQxBitmap;

// -1 automatic (median cut below 128 colours, else NeuQuant), 1 median cut, anything else NeuQuant.
extern int32_t QxQuantizerMethod;
// -1 sampling factor from the picture size, else a quality 0..100.
extern int32_t QxQuantizerSampling;

// Where a long colour reduction tells how far it is: Info's handler gets From..To as the work goes on, never
// going back, and an abort flag set meanwhile ends the work early (the palette is then of no use). Without
// Info nothing is reported.
struct TQxQuantizerProgress {
  const TQxProgressInfo* Info = nullptr;
  int32_t From = 0, To = 0;
};

struct TQxMedianCutState;
struct TQxNeuQuantState;
struct TQxMedianCutDeleter {
  void operator()(TQxMedianCutState* P) const;
};
struct TQxNeuQuantDeleter {
  void operator()(TQxNeuQuantState* P) const;
};
using TQxMedianCutPtr = std::unique_ptr<TQxMedianCutState, TQxMedianCutDeleter>;
using TQxNeuQuantPtr = std::unique_ptr<TQxNeuQuantState, TQxNeuQuantDeleter>;

// Palette receives at most N entries; the caller provides N.
TQxMedianCutPtr MedianCutCreate(TQxBitmap* Bitmap, TQxRGB* Palette, int32_t N,
                                const TQxQuantizerProgress& Progress = {});
int32_t MedianCutMapColor(TQxMedianCutState* State, TQxRGB Color);
int32_t MedianCutColorsProduced(TQxMedianCutState* State);
void MedianCutFree(TQxMedianCutPtr& State);

// How the network's learning walks the picture: the step chosen for the picture (where another step covers
// the picture better than the usual one, the network learns with both and keeps what fits the picture best),
// or always the usual step of 499 pixels (491, 487 or 503 where the pixel count calls for them), for
// comparison.
enum class TQxNeuQuantWalk { Chosen, Usual };
TQxNeuQuantPtr NeuQuantCreate(TQxBitmap* Bitmap, TQxRGB* Palette, int32_t Sampling, int32_t N,
                              TQxNeuQuantWalk Walk = TQxNeuQuantWalk::Chosen, const TQxQuantizerProgress& Progress = {});
int32_t NeuQuantMapColor(TQxNeuQuantState* State, TQxRGB Color);
void NeuQuantFree(TQxNeuQuantPtr& State);

// The distinct colours of a qx24RGB picture in order of first appearance (copied to the front of Palette),
// or empty when it has more than N.
std::vector<TQxRGB> QxExactColorTable(TQxBitmap* Bitmap, int32_t N, TQxRGB* Palette,
                                      const TQxQuantizerProgress& Progress = {});
int32_t QxFindRGB(const std::vector<TQxRGB>& Table, TQxRGB Color);

// Packed colours (24 bits) to small numbers by open addressing: a lookup is a hash and a compare or two,
// for the per-pixel lookups of a picture's few colours.
class TQxColourIndex {
 public:
  // Room for Count colours.
  explicit TQxColourIndex(size_t Count = 0);
  // The number Key was put with, -1 when it was not.
  int32_t Find(uint32_t Key) const {
    const size_t i = Slot(Key);
    return keys_[i] == Key ? values_[i] : -1;
  }
  // Puts Key with Value unless it is there already; false when it was there (its number kept).
  bool Put(uint32_t Key, int32_t Value);
  size_t Count() const { return count_; }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  size_t Slot(uint32_t Key) const {
    size_t i = size_t((Key * 2654435761u) >> 8) & mask_;
    while (keys_[i] != kEmpty && keys_[i] != Key) i = (i + 1) & mask_;
    return i;
  }
  std::vector<uint32_t> keys_;
  std::vector<int32_t> values_;
  size_t mask_ = 0, count_ = 0;
};

class TQxQuantizer {
 public:
  TQxQuantizer(TQxBitmap* Bitmap, TQxRGB* Palette, int32_t N,
               const TQxQuantizerProgress& Progress = {});  // CreateForBitmap
  ~TQxQuantizer();
  TQxQuantizer(const TQxQuantizer&) = delete;
  TQxQuantizer& operator=(const TQxQuantizer&) = delete;

  // The palette index of Colour; -1 when an exact table lacks it, the palette length when a copied
  // source palette lacks it.
  int32_t RGBIndex(TQxRGB Color);
  int32_t Method() const { return method_; }
  bool Gray() const { return gray_; }
  bool HasExactTable() const { return !exact_.empty(); }

 private:
  int32_t method_ = 0;
  TQxMedianCutPtr medianCut_;
  TQxNeuQuantPtr neuQuant_;
  bool gray_ = false;
  std::vector<TQxRGB> exact_;
  TQxColourIndex exactIndex_;
  // What the network gave for colours met before (a picture repeats its colours): the same answer without
  // the search. Key | 1 << 24 per entry, 0 when empty.
  std::vector<uint32_t> mappedKeys_;
  std::vector<int16_t> mappedIndexes_;
  int32_t count_ = 0;
  TQxBitmap* bitmap_ = nullptr;
};
