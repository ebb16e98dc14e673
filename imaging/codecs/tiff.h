#pragma once
// TIFF files: reading a page (or only its parameters, or counting pages), writing a page as a new file or
// inserted into an existing one, and the probes that format detection and the camera-raw and HD Photo
// codecs use. EXIF blocks of JPEG and camera-raw files are TIFF structures too and come through here.

#include <cstdint>
#include <string>

class TStream;
class TQxBitmap;
class TQxMask;
class TIOParamsVals;
struct TQxProgressInfo;

// Reads page Params.TiffImageIndex (or its SubIFD Params.TiffSubImageIndex) into Bitmap. Bad data sets the
// abort flag of Progress; so does a page the file does not have, with Params.ReadError saying so. With
// BaseAtPosition the file's offsets count from the stream position at the call. A non-null AlphaMask
// afterwards holds the page's alpha channel (8 bits, 255 opaque); the caller frees it. ExifThumbnail reads
// the small thumbnail page of an EXIF block.
void ReadTiffStream(TQxBitmap* Bitmap, TStream* Stream, int32_t& PageCount, TIOParamsVals& Params,
                    TQxProgressInfo& Progress, bool ParamsOnly, TQxMask*& AlphaMask, bool BaseAtPosition,
                    bool IgnoreAlpha, bool ExifThumbnail);

// Writes one page: a new little-endian file at the stream position, or (InsertMode) a page inserted into
// the TIFF the stream holds, before page Params.TiffImageIndex (appended when past the end or negative).
// Bitmap nullptr writes a directory of tags only. Returns the pages of the file afterwards, 0 when insert
// mode refuses the stream. Params' BitsPerSample, SamplesPerPixel, TiffPhotometric and TiffCompression are
// rewritten to describe what was written.
int32_t WriteTiffStream(TStream* Stream, int32_t InsertMode, TQxBitmap* Bitmap, TIOParamsVals& Params,
                        TQxProgressInfo& Progress);

// Pages of the TIFF at the stream position.
int32_t TiffPageCount(TStream* Stream);
// Whether the TIFF at the stream position has page Page and, where SubImage is 0 or more, the sub-image the
// page lists at that place (offsets counted as ReadTiffStream counts them); PageCount is set to the pages
// counted and, when the page is missing, Why to what is missing. A stream that is no TIFF at all counts as
// having it: the reader refuses it. Restores the stream position.
bool TiffHasPage(TStream* Stream, bool BaseAtPosition, int32_t Page, int32_t SubImage, int32_t& PageCount,
                 std::string& Why);

// Probes; each restores the stream position.
bool IsTiffStream(TStream* Stream);
bool IsTiffRawStream(TStream* Stream);  // TIFF-based camera raw or DNG
bool IsHDPStream(TStream* Stream);
// Copies the descriptive, EXIF and GPS tags of Params into page PageIndex of the TIFF-structured file read from
// InStream (from its position) or from InFileName, and writes the whole file to OutStream (at InStream's
// position when it is the same stream) or to OutFileName. False, with nothing written, when no tag could be
// copied: a file that cannot be read, is read only in part (TQxTIFFHandler::ReadInPart) or has no pages, whose
// directories the tags would take past the 65,535 entries a count can say, another byte order than the tags'
// or no page PageIndex. OutFileName is written beside and put in place whole: a write that fails raises
// Exception and leaves the file (InFileName too, when it is the same) as it was.
bool CopyTiffExifTags(TStream* InStream, TStream* OutStream, const std::string& InFileName,
                      const std::string& OutFileName, int32_t PageIndex, TIOParamsVals& Params);

// PackBits coding of one row of Count bytes; returns the bytes written to Dest (at most Count + Count / 128 + 1).
int32_t TiffPackBitsEncode(const uint8_t* Row, int32_t Count, uint8_t* Dest);
