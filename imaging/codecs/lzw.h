#pragma once
// LZW coders of GIF (whole image per call, on the stream) and TIFF (state kept by the caller between calls).
// Codecs reach them only through the hooks of the I/O unit and the copies in TIOParamsVals; the typed
// accessors below pick the parameter object's coder first and the global hook when that is empty.

#include <cstdint>
#include <functional>

class TStream;
class TIOParamsVals;

// Decodes one GIF image from the minimum-code-size byte into Buffer (Width x Height indexes, row by row).
// Success leaves the stream after the image's block terminator; failure leaves it where it was.
using TQxGifLzwDecodeProc = void (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced,
                                     uint8_t* Buffer);
// Writes the minimum-code-size byte, the data sub-blocks and the zero-length terminator.
using TQxGifLzwEncodeProc = void (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced,
                                     const uint8_t* Buffer, int32_t BitsPerPixel);
// Hands out the next RowBytes bytes of a strip of DataLen bytes (nullptr on failure). State starts empty;
// a call with Data nullptr frees it and sets it to nullptr.
using TQxTiffLzwDecodeProc = uint8_t* (*)(const uint8_t* Data, int32_t RowBytes, void*& State, int32_t FillOrder,
                                          int64_t DataLen);
// Compresses Count bytes onto Stream; State starts empty; a call with Data nullptr ends the strip, frees the
// state and sets it to nullptr.
using TQxTiffLzwEncodeProc = void (*)(const uint8_t* Data, int32_t Count, TStream* Stream, void*& State);

void GifLzwDecode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* Buffer);

// Where GifLzwDecodeRows puts a picture's indexes, row by row.
struct TQxGifRowTarget {
  virtual ~TQxGifRowTarget() = default;
  // True when the codes are to be checked in a pass of their own before Begin, so that data which does not
  // decode leaves the target untouched; a target that can undo Begin cheaply answers false and is decoded
  // in one pass, with Abandon called when the data fails.
  virtual bool CheckFirst() { return true; }
  // Called once the data has been read (and, with CheckFirst, found to decode), before the first row; false
  // refuses the frame.
  virtual bool Begin() { return true; }
  // Undoes Begin and the rows written since, when data decoded in one pass turns out not to decode.
  virtual void Abandon() {}
  // Storage for the Width indexes of row Y, asked for when its first index arrives.
  virtual uint8_t* Row(int32_t Y) = 0;
  // Row Y holds Count indexes: Width, or fewer for the row the data ended in.
  virtual void RowDone(int32_t Y, int32_t Count) = 0;
};
// GifLzwDecode with the rows placed by the caller, so that a frame whose data ends early costs no more than
// the rows it reached. The stream is left as GifLzwDecode leaves it; false when the data cannot be decoded (the
// target is then never asked for a row, or, without CheckFirst, abandoned) or Begin refuses it.
bool GifLzwDecodeRows(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, TQxGifRowTarget& Target);
void GifLzwEncode(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                  int32_t BitsPerPixel);
// GifLzwEncode telling RowDone how many rows are coded after each row, so that a long coding can show how
// far it is; when RowDone answers false the coding ends there (the image is then cut short).
void GifLzwEncodeReporting(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* Buffer,
                           int32_t BitsPerPixel, const std::function<bool(int32_t RowsDone)>& RowDone);
uint8_t* TiffLzwDecode(const uint8_t* Data, int32_t RowBytes, void*& State, int32_t FillOrder, int64_t DataLen);
void TiffLzwEncode(const uint8_t* Data, int32_t Count, TStream* Stream, void*& State);

// The coder a codec uses for Params: its own field, else the global hook, else nullptr.
TQxGifLzwDecodeProc QxGifLzwDecoder(const TIOParamsVals& Params);
TQxGifLzwEncodeProc QxGifLzwEncoder(const TIOParamsVals& Params);
TQxTiffLzwDecodeProc QxTiffLzwDecoder(const TIOParamsVals& Params);
TQxTiffLzwEncodeProc QxTiffLzwEncoder(const TIOParamsVals& Params);
