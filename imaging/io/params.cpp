/*
 * Holds the read and write settings and metadata of one image for a TQuillotIO owner in a single
 * TIOParamsVals record. Setters keep mirrored fields in step (per-format image indexes and counts,
 * orientation, resolution) and send DPI changes to an attached view on that view's thread.
 * SetDefaultParams restores format defaults, ResetInfo drops only what a read fills in, and
 * ResetExif puts EXIF fields back at the values the typed EXIF setters treat as absent, with
 * ExifTagsPresent listing which tags are set. AssignParams copies a whole record into this one,
 * and AssignCompression copies only the encoding settings. Free helpers build a format
 * description, check a picture against size limits and truncate DPI values.
 */
#include "imaging/io/params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <functional>

#include "imaging/foundation/annotations.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/dicom_tags.h"
#include "imaging/foundation/icc.h"
#include "imaging/foundation/metadata.h"
#include "imaging/foundation/tiff_tags.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/io_init.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/numeric.h"
#include "platform/graphics/bitmap.h"

namespace {

// Today at midnight as days since 30 December 1899.
double TodayDate() {
  // The date comes from local time, not UTC, and only year, month and day are used, so the result
  // is a whole day count with no time-of-day fraction.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1899-12-30 to the civil date (proleptic Gregorian).
  int y = local.tm_year + 1900, m = local.tm_mon + 1, d = local.tm_mday;
  // January and February count as the last two months of the previous year, so the leap day falls
  // at the end of the counted year and needs no special case.
  y -= m <= 2;
  // An era is a 400-year cycle of 146097 days; for negative years 399 is subtracted first so the
  // division rounds down instead of toward zero.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: for 1 January, m+9 is 10, (153*10+2)/5 is 306, and d-1
  // adds 0, giving 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 shifts the count so that 1 January 1970 is zero. Traced for 1970-01-01: y becomes 1969,
  // era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  const long days1970 = era * 146097L + static_cast<long>(doe) - 719468L;
  // 25569 is the number of days from 30 December 1899 to 1 January 1970, so 1970-01-01 returns
  // 25569.
  return static_cast<double>(days1970 + 25569L);
}

// Takes the string by value and upper-cases the copy byte by byte; the unsigned char cast keeps
// bytes above 127 out of the negative range that toupper does not accept.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The owned lists are built in the initializer list before the body runs, because SetDefaultParams
// clears JpegMarkers, DicomTags and IPTC and its ResetExif call clears ExifMakerNote. Owner is set
// first too, since SetDefaultParams reads it for the bitmap size and DPI. With a null AOwner the
// defaults leave size and DPI untouched.
TIOParamsVals::TIOParamsVals(TQuillotIO* AOwner)
    : Owner(AOwner),
      JpegMarkers(std::make_unique<TQxMarkerList>()),
      DicomTags(std::make_unique<TQxDICOMTags>()),
      IPTC(std::make_unique<TQxIPTCInfoList>()),
      ExifMakerNote(std::make_unique<TQxTagsHandler>()) {
  SetDefaultParams();
}

// Every owned object is released by its member's own destructor; nothing is freed by hand.
TIOParamsVals::~TIOParamsVals() = default;

// The general index and the five per-format indexes are written as one value. A field written
// directly drifts from the others until the next call here.
void TIOParamsVals::SetAllImageIndexes(int32_t Value) {
  ImageIndex = TiffImageIndex = DcxImageIndex = GifImageIndex = IcoImageIndex = CurImageIndex = Value;
}

// The general count and the four per-format counts are set together in the same way.
void TIOParamsVals::SetImageCount(int32_t Value) {
  ImageCount = TiffImageCount = AviFrameCount = GifImageCount = MediaFileFrameCount = Value;
}

// The general, TIFF and JPEG orientation flags are mirrored the same way.
void TIOParamsVals::SetAutoOrient(uint8_t Value) { AutoOrient = TiffAutoOrient = JpegAutoOrient = Value; }

void TIOParamsVals::SetUseExifThumbnail(uint8_t Value) { UseExifThumbnail = JpegUseExifThumbnail = Value; }

// TIFF and EXIF orientation are kept equal. This method and SetExifOrientation have the same
// effect and differ only in which field is written first.
void TIOParamsVals::SetTiffOrientation(int32_t Value) { TiffOrientation = ExifOrientation = Value; }

void TIOParamsVals::SetExifOrientation(int32_t Value) { ExifOrientation = TiffOrientation = Value; }

namespace {
// The attached image view takes the resolution too. A worker leaves that to the view's own thread, where it
// paints and where another load's hand-over sets it, once the worker has left; a view gone or left by then
// is not touched.
void PutDpiInView(TQuillotIO* Owner, bool X, int32_t Value) {
  // Nothing is sent when there is no owner or no attached view, or when the hook that recognises
  // the view is unset or rejects it.
  if (!Owner || !Owner->AttachedQuillot()) return;
  TQxView* v = Owner->AttachedQuillot();
  auto& h = QxIOViewHooks();
  if (!h.IsQuillotView || !h.IsQuillotView(v)) return;
  // v, X and Value are captured by value so that the call can run later on the view's thread.
  Owner->RunForView([v, X, Value, &h] {
    // Each lock hook is called only when set, and the increment and decrement are paired around
    // the single setter call.
    if (h.IncUpdateLock) h.IncUpdateLock(v);
    if (X)
      v->SetDpiX(Value);
    else
      v->SetDpiY(Value);
    if (h.DecUpdateLock) h.DecUpdateLock(v);
  });
}
}  // namespace

// DpiX and the EXIF X resolution are written from the same integer, then the value goes to the
// view. ResetExif or a later EXIF copy can change the EXIF field afterwards without touching DpiX.
void TIOParamsVals::SetDpiX(int32_t Value) {
  DpiX = Value;
  ExifXResolution = Value;
  PutDpiInView(Owner, true, Value);
}

void TIOParamsVals::SetDpiY(int32_t Value) {
  DpiY = Value;
  ExifYResolution = Value;
  PutDpiInView(Owner, false, Value);
}

// SetDpiX first stores the truncated integer in ExifXResolution, and the next line overwrites it
// with the full value; in the other order the fraction would be lost. Example: 299.7 gives DpiX
// 299 and ExifXResolution 299.7.
void TIOParamsVals::SetDpiXFloat(double Value) {
  SetDpiX(QxTruncDpi(Value));
  ExifXResolution = Value;
}

// Uses the same order as SetDpiXFloat, for the vertical resolution.
void TIOParamsVals::SetDpiYFloat(double Value) {
  SetDpiY(QxTruncDpi(Value));
  ExifYResolution = Value;
}

// Created empty on first use. FreeInputICC, ResetInfo, SetDefaultParams, or AssignParams from a
// source without one, releases it, and a pointer returned earlier is then invalid.
TQxICC* TIOParamsVals::GetInputICC() {
  if (!InputICC) InputICC = std::make_unique<TQxICC>();
  return InputICC.get();
}

TQxICC* TIOParamsVals::GetOutputICC() {
  if (!OutputICC) OutputICC = std::make_unique<TQxICC>();
  return OutputICC.get();
}

// sRGB is loaded only when the object is created. Changes a caller makes to the returned profile
// stay until it is freed, and the next call after that builds a fresh sRGB profile.
TQxICC* TIOParamsVals::GetDefaultICC() {
  if (!DefaultICC) {
    DefaultICC = std::make_unique<TQxICC>();
    DefaultICC->LoadSRGB();
  }
  return DefaultICC.get();
}

// Created on first request like the ICC profiles, with this record passed to its constructor.
TQxImagingAnnot* TIOParamsVals::GetImagingAnnot() {
  if (!ImagingAnnot) ImagingAnnot = std::make_unique<TQxImagingAnnot>(this);
  return ImagingAnnot.get();
}

void TIOParamsVals::FreeImagingAnnot() { ImagingAnnot.reset(); }
void TIOParamsVals::FreeInputICC() { InputICC.reset(); }

// shrink_to_fit asks the vector to release its storage as well as its contents. The count is
// zeroed so that ColorMapCount and the vector agree on an empty map.
void TIOParamsVals::FreeColorMap() {
  ColorMap.clear();
  ColorMap.shrink_to_fit();
  ColorMapCount = 0;
}

// A non-null Colors must hold at least Count entries. A null Colors yields Count black entries,
// and a Count of zero or less leaves the map empty with ColorMapCount 0. Example: Count 256 with
// null Colors gives 256 entries of {0,0,0}.
void TIOParamsVals::SetColorMap(const TQxRGB* Colors, int32_t Count) {
  FreeColorMap();
  if (Count <= 0) return;
  ColorMap.assign(static_cast<size_t>(Count), TQxRGB{0, 0, 0});
  if (Colors) std::copy(Colors, Colors + Count, ColorMap.begin());
  ColorMapCount = Count;
}

// Restores defaults format by format. MaxPixels is not touched, and Width and Height change only
// when the owner has a bitmap; otherwise they keep their last values.
void TIOParamsVals::SetDefaultParams() {
  // 1
  FreeColorMap();
  FileName.clear();
  FileType = 0;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  NativePixelFormat = 0;
  // 2
  if (Owner) {
    if (TBitmap* b = Owner->GetTBitmap()) {
      Width = b->Width();
      Height = b->Height();
    }
    // These writes also send the defaults to an attached view; without an owner, DpiX and DpiY
    // keep their previous values. ResetExif further down zeroes the EXIF resolutions set here, so
    // after defaults only DpiX and DpiY hold the default.
    SetDpiX(QxDefaultDpiX);
    SetDpiY(QxDefaultDpiY);
  }
  // 3
  ImageIndex = 0;
  ImageCount = 0;
  UseExifThumbnail = 0;
  IsResource = 0;
  AutoOrient = 0;
  // 4 GIF
  GifVersion = "GIF89a";
  // Sets ImageIndex again along with the five per-format indexes, so all six start at zero.
  SetAllImageIndexes(0);
  GifXPos = GifYPos = 0;
  GifDelayTime = 0;
  GifTransparent = 0;
  GifTranspColor = TQxRGB{0, 0, 0};
  GifInterlaced = 0;
  GifWinWidth = GifWinHeight = 0;
  GifRatio = 0;
  GifBackground = TQxRGB{0, 0, 0};
  GifLzwDecompress = QxGifLzwDecodeHook;
  GifLzwCompress = QxGifLzwEncodeHook;
  GifImageCount = 0;
  GifComments.clear();
  GifAction = 2;
  // 5 TIFF
  TiffCompression = 0;
  TiffSubImageIndex = -1;
  TiffPhotometric = 2;
  TiffPlanarConfig = 1;
  TiffXPos = TiffYPos = 0;
  TiffTileIndex = -1;
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TiffPageNumber = -1;
  TiffPageCount = -1;
  // This also sets ExifOrientation to 1, but the later ResetExif puts it back to 0. Defaults
  // therefore leave TIFF orientation at 1 and EXIF orientation at 0.
  SetTiffOrientation(1);
  TiffLzwDecompress = QxTiffLzwDecodeHook;
  TiffLzwCompress = QxTiffLzwEncodeHook;
  TiffAutoOrient = 0;
  TiffJpegQuality = 80;
  TiffJpegColorSpace = 2;
  TiffZipCompression = 1;
  TiffImageCount = 0;
  TiffFillOrder = 1;
  TiffLittleEndian = 1;
  // 6 JPEG
  JpegColorSpace = 2;
  JpegQuality = 80;
  JpegDCTMethod = 0;
  JpegSubsampling = 1;
  JpegOptimalHuffman = 0;
  JpegSmooth = 0;
  JpegProgressive = 0;
  JpegScale = 1;
  // Because the markers are cleared here, the loop in the later ResetExif call finds no EXIF
  // marker to delete.
  JpegMarkers->Clear();
  JpegScaleUsed = 1;
  JpegAutoOrient = 0;
  OriginalWidth = OriginalHeight = 0;
  SetUseExifThumbnail(0);
  // 7 JPEG 2000, BMP, PCX
  J2000ColorSpace = 1;
  J2000Rate = 1.0;
  J2000Progression = 0;
  BmpVersion = 1;
  BmpCompression = 0;
  BmpAlphaChannel = 0;
  PcxVersion = 5;
  PcxCompression = 1;
  // 8 icons
  IcoBackground = TQxRGB{255, 255, 255};
  // Every icon size slot is zeroed first, so only the first slot ends with a non-zero size and bit
  // count.
  for (auto& s : IcoSizes) s = {0, 0};
  IcoSizes[0] = {64, 64};
  IcoBitCounts.fill(0);
  IcoBitCounts[0] = 8;
  // 9 cursors
  CurXHotSpot = CurYHotSpot = 0;
  CurBackground = TQxRGB{255, 255, 255};
  // 10 PNG, DICOM, PSD, HD Photo
  PngInterlaced = 0;
  PngBackground = TQxRGB{0, 0, 0};
  PngFilter = 0;
  PngCompression = 5;
  PngTextKeys.clear();
  PngTextValues.clear();
  DicomTags->Clear();
  PsdLoadLayers = 0;
  PsdReplaceLayers = 1;
  HdpImageQuality = 0.9;
  HdpLossless = 0;
  // 11 TGA, AVI, IPTC, PNM comments
  TgaXPos = TgaYPos = 0;
  TgaCompressed = 1;
  TgaImageId.clear();
  TgaAuthor.clear();
  // The TGA date defaults to today's local date as a TodayDate day count, so defaults set on
  // different days differ.
  TgaDate = TodayDate();
  TgaJobName.clear();
  TgaBackground = TQxRGB{0, 0, 0};
  TgaAspectRatio = 1.0;
  TgaGamma = 2.2;
  TgaGrayscale = 0;
  AviFrameCount = 0;
  AviFrameDelay = 0;
  IPTC->Clear();
  PxmComments.clear();
  // 12
  ResetExif();
  // 13 PostScript, PDF
  PsPaperWidth = 595;
  PsPaperHeight = 842;
  PsCompression = 1;
  PsTitle = "No Title";
  PdfPaperWidth = 595;
  PdfPaperHeight = 842;
  PdfCompression = 2;
  PdfTitle.clear();
  PdfAuthor.clear();
  PdfSubject.clear();
  PdfKeywords.clear();
  PdfCreator.clear();
  PdfProducer.clear();
  // 14
  ImagingAnnot.reset();
  // Releasing these leaves them null, so the getters rebuild them on demand, with sRGB reloaded
  // for the default profile.
  InputICC.reset();
  DefaultICC.reset();
  OutputICC.reset();
  // 15 camera raw, raw pixels, XMP
  RawHalfSize = 0;
  RawGamma = 0.6;
  RawBright = 1.0;
  RawRedScale = 1.0;
  RawBlueScale = 1.0;
  RawFastInterpolation = 1;
  RawAutoWhiteBalance = 0;
  RawCameraWhiteBalance = 0;
  RawFourColors = 0;
  RawCamera.clear();
  RawUseExifThumbnail = 0;
  RawMatchPreviewColors = 0;
  RawBitmapBGR = 0;
  RawBitmapPlanar = 0;
  RawBitmapRowAlign = 8;
  RawBitmapDataOffset = 0;
  RawBitmapEncoding = 0;
  XmpPacket.clear();
}

// Clears only what a read fills in. Encoding settings, sizes, DpiX and DpiY, and the output and
// default profiles stay the same between loads.
void TIOParamsVals::ResetInfo() {
  // A load's worker finds the reason already cleared when it was asked, and only reads it then.
  if (!ReadError.empty()) ReadError.clear();
  IPTC->Clear();
  ImagingAnnot.reset();
  // Markers are cleared before ResetExif, so its search for the first EXIF marker runs over an
  // empty list.
  JpegMarkers->Clear();
  ResetExif();
  GifComments.clear();
  DicomTags->Clear();
  PngTextKeys.clear();
  PngTextValues.clear();
  TiffDocumentName.clear();
  TiffImageDescription.clear();
  TiffPageName.clear();
  TgaImageId.clear();
  TgaAuthor.clear();
  TgaJobName.clear();
  PxmComments.clear();
  XmpPacket.clear();
  // Only the input profile is released here; OutputICC and DefaultICC are kept.
  InputICC.reset();
}

// Each field that has a typed setter below is reset to that setter's absent value: -1 for most,
// -1000 for brightness, exposure bias and max aperture, and 0 for compressed bits per pixel and
// pixel dimensions. ExifTagsPresent is emptied too, so a reset record matches one whose setters
// were all given those values.
void TIOParamsVals::ResetExif() {
  ExifTagsPresent.clear();
  ExifHasData = 0;
  // Drops the thumbnail. AssignParams replaces it only when its source has one.
  ExifThumbnail.reset();
  ExifOrientation = 0;
  ExifImageDescription.clear();
  ExifMake.clear();
  ExifModel.clear();
  ExifXResolution = 0;
  ExifYResolution = 0;
  ExifResolutionUnit = 0;
  ExifSoftware.clear();
  ExifArtist.clear();
  ExifDateTime.clear();
  // Fixed-size arrays are filled with -1 in every slot.
  ExifWhitePoint.fill(-1);
  ExifPrimaryChromaticities.fill(-1);
  ExifYCbCrCoefficients.fill(-1);
  ExifYCbCrPositioning = -1;
  ExifReferenceBlackWhite.fill(-1);
  ExifCopyright.clear();
  ExifExposureTime = -1;
  ExifFNumber = -1;
  ExifExposureProgram = -1;
  ExifISOSpeedRatings = {0, 0};
  ExifVersion.clear();
  ExifDateTimeOriginal.clear();
  ExifDateTimeDigitized.clear();
  ExifCompressedBitsPerPixel = 0;
  ExifShutterSpeedValue = -1;
  ExifApertureValue = -1;
  ExifBrightnessValue = -1000;
  ExifExposureBiasValue = -1000;
  ExifMaxApertureValue = -1000;
  ExifSubjectDistance = -1;
  ExifMeteringMode = -1;
  ExifLightSource = -1;
  ExifFlash = -1;
  ExifFocalLength = -1;
  ExifSubsecTime.clear();
  ExifSubsecTimeOriginal.clear();
  ExifSubsecTimeDigitized.clear();
  ExifFlashPixVersion.clear();
  ExifColorSpace = -1;
  ExifPixelXDimension = 0;
  ExifPixelYDimension = 0;
  ExifRelatedSoundFile.clear();
  ExifFocalPlaneXResolution = -1;
  ExifFocalPlaneYResolution = -1;
  ExifFocalPlaneResolutionUnit = -1;
  ExifExposureIndex = -1;
  ExifSensingMethod = -1;
  ExifFileSource = -1;
  ExifSceneType = -1;
  ExifUserComment.clear();
  ExifUserCommentCode.clear();
  ExifMakerNote->Clear();
  ExifRating = -1;
  ExifXPTitle.clear();
  ExifXPComment.clear();
  ExifXPAuthor.clear();
  ExifXPKeywords.clear();
  ExifXPSubject.clear();
  ExifExposureMode = -1;
  ExifWhiteBalance = -1;
  ExifDigitalZoomRatio = -1;
  ExifFocalLengthIn35mmFilm = -1;
  ExifSceneCaptureType = -1;
  ExifGainControl = -1;
  ExifContrast = -1;
  ExifSaturation = -1;
  ExifSharpness = -1;
  ExifSubjectDistanceRange = -1;
  ExifImageUniqueID.clear();
  ExifGPSVersionID.clear();
  ExifGPSLatitudeRef.clear();
  ExifGPSLatitude.fill(0);
  ExifGPSLongitudeRef.clear();
  ExifGPSLongitude.fill(0);
  ExifGPSAltitudeRef.clear();
  ExifGPSAltitude = 0;
  ExifGPSTimeStamp.fill(0);
  ExifGPSSatellites.clear();
  ExifGPSStatus.clear();
  ExifGPSMeasureMode.clear();
  ExifGPSDOP = 0;
  ExifGPSSpeedRef.clear();
  ExifGPSSpeed = 0;
  ExifGPSTrackRef.clear();
  ExifGPSTrack = 0;
  ExifGPSImgDirectionRef.clear();
  ExifGPSImgDirection = 0;
  ExifGPSMapDatum.clear();
  ExifGPSDestLatitudeRef.clear();
  ExifGPSDestLatitude.fill(0);
  ExifGPSDestLongitudeRef.clear();
  ExifGPSDestLongitude.fill(0);
  ExifGPSDestBearingRef.clear();
  ExifGPSDestBearing = 0;
  ExifGPSDestDistanceRef.clear();
  ExifGPSDestDistance = 0;
  ExifGPSDateStamp.clear();
  // Only the first EXIF APP1 goes with the block; XMP and further EXIF markers stay.
  for (int32_t i = 0; i < JpegMarkers->Count(); ++i) {
    if (JpegMarkers->MarkerType(i) == 0xE1 &&
        QxIsEXIFHeader(JpegMarkers->MarkerData(i), JpegMarkers->MarkerLength(i))) {
      // Delete shifts later markers down, so the loop stops right after it, and at most one marker
      // is removed per call.
      JpegMarkers->Delete(i);
      break;
    }
  }
}

// A linear search keeps each tag at most once, in order of first addition, so RemoveExifTag needs
// to remove only one entry.
void TIOParamsVals::AddExifTag(int32_t Tag) {
  if (std::find(ExifTagsPresent.begin(), ExifTagsPresent.end(), Tag) == ExifTagsPresent.end())
    ExifTagsPresent.push_back(Tag);
}

void TIOParamsVals::RemoveExifTag(int32_t Tag) {
  auto it = std::find(ExifTagsPresent.begin(), ExifTagsPresent.end(), Tag);
  if (it != ExifTagsPresent.end()) ExifTagsPresent.erase(it);
}

// Stores V in every case, the absent value included, and decides presence by exact equality with
// Absent. Example: SetExifFNumber(2.8) stores 2.8 and lists its tag, SetExifFNumber(-1) stores -1
// and removes it, and -1.0000001 would count as present.
void TIOParamsVals::SetExifDouble(double& Field, double V, double Absent, int32_t Tag) {
  Field = V;
  if (V == Absent)
    RemoveExifTag(Tag);
  else
    AddExifTag(Tag);
}

// Integer form of SetExifDouble, with the same presence rule.
void TIOParamsVals::SetExifInt(int32_t& Field, int32_t V, int32_t Absent, int32_t Tag) {
  Field = V;
  if (V == Absent)
    RemoveExifTag(Tag);
  else
    AddExifTag(Tag);
}

// Each setter passes its field, its absent value and its tag number, and the absent values equal
// those ResetExif writes.
void TIOParamsVals::SetExifExposureTime(double V) { SetExifDouble(ExifExposureTime, V, -1.0, 0x829A); }
void TIOParamsVals::SetExifFNumber(double V) { SetExifDouble(ExifFNumber, V, -1.0, 0x829D); }
void TIOParamsVals::SetExifShutterSpeedValue(double V) { SetExifDouble(ExifShutterSpeedValue, V, -1.0, 0x9201); }
void TIOParamsVals::SetExifApertureValue(double V) { SetExifDouble(ExifApertureValue, V, -1.0, 0x9202); }
void TIOParamsVals::SetExifSubjectDistance(double V) { SetExifDouble(ExifSubjectDistance, V, -1.0, 0x9206); }
void TIOParamsVals::SetExifFocalLength(double V) { SetExifDouble(ExifFocalLength, V, -1.0, 0x920A); }
void TIOParamsVals::SetExifFocalPlaneXResolution(double V) {
  SetExifDouble(ExifFocalPlaneXResolution, V, -1.0, 0xA20E);
}
void TIOParamsVals::SetExifFocalPlaneYResolution(double V) {
  SetExifDouble(ExifFocalPlaneYResolution, V, -1.0, 0xA20F);
}
void TIOParamsVals::SetExifExposureIndex(double V) { SetExifDouble(ExifExposureIndex, V, -1.0, 0xA215); }
void TIOParamsVals::SetExifBrightnessValue(double V) { SetExifDouble(ExifBrightnessValue, V, -1000.0, 0x9203); }
void TIOParamsVals::SetExifExposureBiasValue(double V) {
  SetExifDouble(ExifExposureBiasValue, V, -1000.0, 0x9204);
}
void TIOParamsVals::SetExifMaxApertureValue(double V) { SetExifDouble(ExifMaxApertureValue, V, -1000.0, 0x9205); }
void TIOParamsVals::SetExifCompressedBitsPerPixel(double V) {
  SetExifDouble(ExifCompressedBitsPerPixel, V, 0.0, 0x9102);
}
void TIOParamsVals::SetExifExposureProgram(int32_t V) { SetExifInt(ExifExposureProgram, V, -1, 0x8822); }
void TIOParamsVals::SetExifMeteringMode(int32_t V) { SetExifInt(ExifMeteringMode, V, -1, 0x9207); }
void TIOParamsVals::SetExifLightSource(int32_t V) { SetExifInt(ExifLightSource, V, -1, 0x9208); }
void TIOParamsVals::SetExifFlash(int32_t V) { SetExifInt(ExifFlash, V, -1, 0x9209); }
void TIOParamsVals::SetExifColorSpace(int32_t V) { SetExifInt(ExifColorSpace, V, -1, 0xA001); }
void TIOParamsVals::SetExifFocalPlaneResolutionUnit(int32_t V) {
  SetExifInt(ExifFocalPlaneResolutionUnit, V, -1, 0xA210);
}
void TIOParamsVals::SetExifSensingMethod(int32_t V) { SetExifInt(ExifSensingMethod, V, -1, 0xA217); }
void TIOParamsVals::SetExifFileSource(int32_t V) { SetExifInt(ExifFileSource, V, -1, 0xA300); }
void TIOParamsVals::SetExifSceneType(int32_t V) { SetExifInt(ExifSceneType, V, -1, 0xA301); }
void TIOParamsVals::SetExifPixelXDimension(int32_t V) { SetExifInt(ExifPixelXDimension, V, 0, 0xA002); }
void TIOParamsVals::SetExifPixelYDimension(int32_t V) { SetExifInt(ExifPixelYDimension, V, 0, 0xA003); }

// Copies only the settings that shape how an image is encoded. File name, sizes, DPI, indexes and
// metadata of this record stay as they are. TIFF orientation goes through SetTiffOrientation so
// that EXIF orientation follows it.
void TIOParamsVals::AssignCompression(const TIOParamsVals& S) {
  BitsPerSample = S.BitsPerSample;
  SamplesPerPixel = S.SamplesPerPixel;
  TiffCompression = S.TiffCompression;
  TiffPhotometric = S.TiffPhotometric;
  TiffPlanarConfig = S.TiffPlanarConfig;
  SetTiffOrientation(S.TiffOrientation);
  TiffLzwDecompress = S.TiffLzwDecompress;
  TiffLzwCompress = S.TiffLzwCompress;
  TiffAutoOrient = S.TiffAutoOrient;
  TiffJpegQuality = S.TiffJpegQuality;
  TiffJpegColorSpace = S.TiffJpegColorSpace;
  TiffZipCompression = S.TiffZipCompression;
  TiffFillOrder = S.TiffFillOrder;
  GifInterlaced = S.GifInterlaced;
  GifLzwDecompress = S.GifLzwDecompress;
  GifLzwCompress = S.GifLzwCompress;
  JpegColorSpace = S.JpegColorSpace;
  JpegQuality = S.JpegQuality;
  JpegDCTMethod = S.JpegDCTMethod;
  JpegSubsampling = S.JpegSubsampling;
  JpegOptimalHuffman = S.JpegOptimalHuffman;
  JpegSmooth = S.JpegSmooth;
  JpegProgressive = S.JpegProgressive;
  J2000ColorSpace = S.J2000ColorSpace;
  J2000Rate = S.J2000Rate;
  J2000Progression = S.J2000Progression;
  PcxVersion = S.PcxVersion;
  PcxCompression = S.PcxCompression;
  BmpVersion = S.BmpVersion;
  BmpCompression = S.BmpCompression;
  BmpAlphaChannel = S.BmpAlphaChannel;
  PngInterlaced = S.PngInterlaced;
  PngFilter = S.PngFilter;
  PngCompression = S.PngCompression;
  TgaCompressed = S.TgaCompressed;
  TgaGrayscale = S.TgaGrayscale;
  PsCompression = S.PsCompression;
  PdfCompression = S.PdfCompression;
}

void TIOParamsVals::AssignParams(const TIOParamsVals& S) {
  // Without this guard, FreeColorMap below would empty the source's map before it is copied, and
  // the profile and annotation branches would copy objects onto themselves.
  if (&S == this) return;
  // 1
  FileName = S.FileName;
  FileType = S.FileType;
  BitsPerSample = S.BitsPerSample;
  SamplesPerPixel = S.SamplesPerPixel;
  Width = S.Width;
  Height = S.Height;
  // These calls also send the source's DPI to this record's attached view and write the EXIF
  // resolutions, which the EXIF block further down overwrites with the source's own values.
  SetDpiX(S.DpiX);
  SetDpiY(S.DpiY);
  NativePixelFormat = S.NativePixelFormat;
  MaxPixels = S.MaxPixels;
  // 2: a distinct copy of the colour map
  FreeColorMap();
  // The count is capped at the vector's size so that SetColorMap never reads past the source's
  // storage. Example: a ColorMapCount of 256 with 16 stored colours copies 16.
  if (S.ColorMapCount > 0) SetColorMap(S.ColorMap.data(), std::min<int32_t>(S.ColorMapCount, static_cast<int32_t>(S.ColorMap.size())));
  // 3: every remaining value field
  ImageCount = S.ImageCount;
  UseExifThumbnail = S.UseExifThumbnail;
  IsResource = S.IsResource;
  AutoOrient = S.AutoOrient;
  OriginalWidth = S.OriginalWidth;
  OriginalHeight = S.OriginalHeight;
  TiffCompression = S.TiffCompression;
  TiffSubImageIndex = S.TiffSubImageIndex;
  TiffPhotometric = S.TiffPhotometric;
  TiffPlanarConfig = S.TiffPlanarConfig;
  TiffXPos = S.TiffXPos;
  TiffYPos = S.TiffYPos;
  TiffTileIndex = S.TiffTileIndex;
  TiffDocumentName = S.TiffDocumentName;
  TiffImageDescription = S.TiffImageDescription;
  TiffPageName = S.TiffPageName;
  TiffPageNumber = S.TiffPageNumber;
  TiffPageCount = S.TiffPageCount;
  TiffLzwDecompress = S.TiffLzwDecompress;
  TiffLzwCompress = S.TiffLzwCompress;
  TiffAutoOrient = S.TiffAutoOrient;
  TiffJpegQuality = S.TiffJpegQuality;
  TiffJpegColorSpace = S.TiffJpegColorSpace;
  TiffZipCompression = S.TiffZipCompression;
  TiffImageCount = S.TiffImageCount;
  TiffFillOrder = S.TiffFillOrder;
  TiffLittleEndian = S.TiffLittleEndian;
  GifVersion = S.GifVersion;
  GifXPos = S.GifXPos;
  GifYPos = S.GifYPos;
  GifDelayTime = S.GifDelayTime;
  GifTransparent = S.GifTransparent;
  GifTranspColor = S.GifTranspColor;
  GifInterlaced = S.GifInterlaced;
  GifWinWidth = S.GifWinWidth;
  GifWinHeight = S.GifWinHeight;
  GifBackground = S.GifBackground;
  GifRatio = S.GifRatio;
  GifComments = S.GifComments;
  GifAction = S.GifAction;
  GifLzwDecompress = S.GifLzwDecompress;
  GifLzwCompress = S.GifLzwCompress;
  GifImageCount = S.GifImageCount;
  JpegColorSpace = S.JpegColorSpace;
  JpegQuality = S.JpegQuality;
  JpegDCTMethod = S.JpegDCTMethod;
  JpegSubsampling = S.JpegSubsampling;
  JpegOptimalHuffman = S.JpegOptimalHuffman;
  JpegSmooth = S.JpegSmooth;
  JpegProgressive = S.JpegProgressive;
  JpegScale = S.JpegScale;
  // Markers, DICOM tags, IPTC and the maker note are copied through AssignFrom into this record's
  // own list objects, so no list object is shared with the source.
  JpegMarkers->AssignFrom(S.JpegMarkers.get());
  JpegScaleUsed = S.JpegScaleUsed;
  JpegAutoOrient = S.JpegAutoOrient;
  J2000ColorSpace = S.J2000ColorSpace;
  J2000Rate = S.J2000Rate;
  J2000Progression = S.J2000Progression;
  PcxVersion = S.PcxVersion;
  PcxCompression = S.PcxCompression;
  BmpVersion = S.BmpVersion;
  BmpCompression = S.BmpCompression;
  BmpAlphaChannel = S.BmpAlphaChannel;
  IcoBackground = S.IcoBackground;
  CurXHotSpot = S.CurXHotSpot;
  CurYHotSpot = S.CurYHotSpot;
  CurBackground = S.CurBackground;
  PngInterlaced = S.PngInterlaced;
  PngBackground = S.PngBackground;
  PngFilter = S.PngFilter;
  PngCompression = S.PngCompression;
  PngTextKeys = S.PngTextKeys;
  PngTextValues = S.PngTextValues;
  DicomTags->AssignFrom(*S.DicomTags);
  TgaXPos = S.TgaXPos;
  TgaYPos = S.TgaYPos;
  TgaCompressed = S.TgaCompressed;
  TgaImageId = S.TgaImageId;
  TgaAuthor = S.TgaAuthor;
  TgaDate = S.TgaDate;
  TgaJobName = S.TgaJobName;
  TgaBackground = S.TgaBackground;
  TgaAspectRatio = S.TgaAspectRatio;
  TgaGamma = S.TgaGamma;
  TgaGrayscale = S.TgaGrayscale;
  IPTC->AssignFrom(S.IPTC.get());
  PxmComments = S.PxmComments;
  // EXIF block
  ExifTagsPresent = S.ExifTagsPresent;
  ExifHasData = S.ExifHasData;
  ExifImageDescription = S.ExifImageDescription;
  ExifMake = S.ExifMake;
  ExifModel = S.ExifModel;
  ExifXResolution = S.ExifXResolution;
  ExifYResolution = S.ExifYResolution;
  ExifResolutionUnit = S.ExifResolutionUnit;
  ExifSoftware = S.ExifSoftware;
  ExifArtist = S.ExifArtist;
  ExifDateTime = S.ExifDateTime;
  ExifWhitePoint = S.ExifWhitePoint;
  ExifPrimaryChromaticities = S.ExifPrimaryChromaticities;
  ExifYCbCrCoefficients = S.ExifYCbCrCoefficients;
  ExifYCbCrPositioning = S.ExifYCbCrPositioning;
  ExifReferenceBlackWhite = S.ExifReferenceBlackWhite;
  ExifCopyright = S.ExifCopyright;
  ExifExposureTime = S.ExifExposureTime;
  ExifFNumber = S.ExifFNumber;
  ExifExposureProgram = S.ExifExposureProgram;
  ExifISOSpeedRatings = S.ExifISOSpeedRatings;
  ExifVersion = S.ExifVersion;
  ExifDateTimeOriginal = S.ExifDateTimeOriginal;
  ExifDateTimeDigitized = S.ExifDateTimeDigitized;
  ExifCompressedBitsPerPixel = S.ExifCompressedBitsPerPixel;
  ExifShutterSpeedValue = S.ExifShutterSpeedValue;
  ExifApertureValue = S.ExifApertureValue;
  ExifBrightnessValue = S.ExifBrightnessValue;
  ExifExposureBiasValue = S.ExifExposureBiasValue;
  ExifMaxApertureValue = S.ExifMaxApertureValue;
  ExifSubjectDistance = S.ExifSubjectDistance;
  ExifMeteringMode = S.ExifMeteringMode;
  ExifLightSource = S.ExifLightSource;
  ExifFlash = S.ExifFlash;
  ExifFocalLength = S.ExifFocalLength;
  ExifSubsecTime = S.ExifSubsecTime;
  ExifSubsecTimeOriginal = S.ExifSubsecTimeOriginal;
  ExifSubsecTimeDigitized = S.ExifSubsecTimeDigitized;
  ExifFlashPixVersion = S.ExifFlashPixVersion;
  ExifColorSpace = S.ExifColorSpace;
  ExifPixelXDimension = S.ExifPixelXDimension;
  ExifPixelYDimension = S.ExifPixelYDimension;
  ExifRelatedSoundFile = S.ExifRelatedSoundFile;
  ExifFocalPlaneXResolution = S.ExifFocalPlaneXResolution;
  ExifFocalPlaneYResolution = S.ExifFocalPlaneYResolution;
  ExifFocalPlaneResolutionUnit = S.ExifFocalPlaneResolutionUnit;
  ExifExposureIndex = S.ExifExposureIndex;
  ExifSensingMethod = S.ExifSensingMethod;
  ExifFileSource = S.ExifFileSource;
  ExifSceneType = S.ExifSceneType;
  ExifUserComment = S.ExifUserComment;
  ExifUserCommentCode = S.ExifUserCommentCode;
  ExifMakerNote->AssignFrom(*S.ExifMakerNote);
  ExifRating = S.ExifRating;
  ExifXPTitle = S.ExifXPTitle;
  ExifXPComment = S.ExifXPComment;
  ExifXPAuthor = S.ExifXPAuthor;
  ExifXPKeywords = S.ExifXPKeywords;
  ExifXPSubject = S.ExifXPSubject;
  ExifExposureMode = S.ExifExposureMode;
  ExifWhiteBalance = S.ExifWhiteBalance;
  ExifDigitalZoomRatio = S.ExifDigitalZoomRatio;
  ExifFocalLengthIn35mmFilm = S.ExifFocalLengthIn35mmFilm;
  ExifSceneCaptureType = S.ExifSceneCaptureType;
  ExifGainControl = S.ExifGainControl;
  ExifContrast = S.ExifContrast;
  ExifSaturation = S.ExifSaturation;
  ExifSharpness = S.ExifSharpness;
  ExifSubjectDistanceRange = S.ExifSubjectDistanceRange;
  ExifImageUniqueID = S.ExifImageUniqueID;
  ExifGPSVersionID = S.ExifGPSVersionID;
  ExifGPSLatitudeRef = S.ExifGPSLatitudeRef;
  ExifGPSLatitude = S.ExifGPSLatitude;
  ExifGPSLongitudeRef = S.ExifGPSLongitudeRef;
  ExifGPSLongitude = S.ExifGPSLongitude;
  ExifGPSAltitudeRef = S.ExifGPSAltitudeRef;
  ExifGPSAltitude = S.ExifGPSAltitude;
  ExifGPSTimeStamp = S.ExifGPSTimeStamp;
  ExifGPSSatellites = S.ExifGPSSatellites;
  ExifGPSStatus = S.ExifGPSStatus;
  ExifGPSMeasureMode = S.ExifGPSMeasureMode;
  ExifGPSDOP = S.ExifGPSDOP;
  ExifGPSSpeedRef = S.ExifGPSSpeedRef;
  ExifGPSSpeed = S.ExifGPSSpeed;
  ExifGPSTrackRef = S.ExifGPSTrackRef;
  ExifGPSTrack = S.ExifGPSTrack;
  ExifGPSImgDirectionRef = S.ExifGPSImgDirectionRef;
  ExifGPSImgDirection = S.ExifGPSImgDirection;
  ExifGPSMapDatum = S.ExifGPSMapDatum;
  ExifGPSDestLatitudeRef = S.ExifGPSDestLatitudeRef;
  ExifGPSDestLatitude = S.ExifGPSDestLatitude;
  ExifGPSDestLongitudeRef = S.ExifGPSDestLongitudeRef;
  ExifGPSDestLongitude = S.ExifGPSDestLongitude;
  ExifGPSDestBearingRef = S.ExifGPSDestBearingRef;
  ExifGPSDestBearing = S.ExifGPSDestBearing;
  ExifGPSDestDistanceRef = S.ExifGPSDestDistanceRef;
  ExifGPSDestDistance = S.ExifGPSDestDistance;
  ExifGPSDateStamp = S.ExifGPSDateStamp;
  AviFrameCount = S.AviFrameCount;
  AviFrameDelay = S.AviFrameDelay;
  PsPaperWidth = S.PsPaperWidth;
  PsPaperHeight = S.PsPaperHeight;
  PsCompression = S.PsCompression;
  PsTitle = S.PsTitle;
  PdfPaperWidth = S.PdfPaperWidth;
  PdfPaperHeight = S.PdfPaperHeight;
  PdfCompression = S.PdfCompression;
  PdfTitle = S.PdfTitle;
  PdfAuthor = S.PdfAuthor;
  PdfSubject = S.PdfSubject;
  PdfKeywords = S.PdfKeywords;
  PdfCreator = S.PdfCreator;
  PdfProducer = S.PdfProducer;
  RawHalfSize = S.RawHalfSize;
  RawGamma = S.RawGamma;
  RawBright = S.RawBright;
  RawRedScale = S.RawRedScale;
  RawBlueScale = S.RawBlueScale;
  RawFastInterpolation = S.RawFastInterpolation;
  RawAutoWhiteBalance = S.RawAutoWhiteBalance;
  RawCameraWhiteBalance = S.RawCameraWhiteBalance;
  RawFourColors = S.RawFourColors;
  RawCamera = S.RawCamera;
  RawUseExifThumbnail = S.RawUseExifThumbnail;
  RawMatchPreviewColors = S.RawMatchPreviewColors;
  RawBitmapBGR = S.RawBitmapBGR;
  RawBitmapPlanar = S.RawBitmapPlanar;
  RawBitmapRowAlign = S.RawBitmapRowAlign;
  RawBitmapDataOffset = S.RawBitmapDataOffset;
  RawBitmapEncoding = S.RawBitmapEncoding;
  PsdLoadLayers = S.PsdLoadLayers;
  PsdReplaceLayers = S.PsdReplaceLayers;
  HdpImageQuality = S.HdpImageQuality;
  HdpLossless = S.HdpLossless;
  XmpPacket = S.XmpPacket;
  IcoSizes = S.IcoSizes;
  IcoBitCounts = S.IcoBitCounts;
  // 4: the six indexes end equal to the source's
  SetAllImageIndexes(S.TiffImageIndex);
  SetAllImageIndexes(S.GifImageIndex);
  SetAllImageIndexes(S.DcxImageIndex);
  SetAllImageIndexes(S.IcoImageIndex);
  SetAllImageIndexes(S.CurImageIndex);
  SetTiffOrientation(S.TiffOrientation);
  // Overrides the UseExifThumbnail copied earlier with the source's JPEG flag, and sets the JPEG
  // flag to the same value.
  SetUseExifThumbnail(S.JpegUseExifThumbnail);
  // 5
  if (S.ImagingAnnot)
    GetImagingAnnot()->AssignFrom(*S.ImagingAnnot);
  else
    ImagingAnnot.reset();
  // A source without the object makes this record release its own, so presence always matches the
  // source.
  if (S.InputICC)
    GetInputICC()->AssignFrom(S.InputICC.get());
  else
    InputICC.reset();
  // On a record without one, GetDefaultICC first loads sRGB, and AssignFrom then replaces it with
  // the source's profile.
  if (S.DefaultICC)
    GetDefaultICC()->AssignFrom(S.DefaultICC.get());
  else
    DefaultICC.reset();
  if (S.OutputICC)
    GetOutputICC()->AssignFrom(S.OutputICC.get());
  else
    OutputICC.reset();
  // 6: a source without thumbnail leaves ours
  if (S.ExifThumbnail) {
    // An empty thumbnail is created only when this record has none, then filled from the source.
    if (!ExifThumbnail) ExifThumbnail = std::make_unique<TQxBitmap>();
    ExifThumbnail->AssignFrom(S.ExifThumbnail.get());
  }
}

// Starts from the format's display name and its first extension upper-cased, then adds a suffix
// chosen by FileType from the current settings. Example: a TIFF with TiffCompression 5 gets " LZW"
// appended. An unknown FileType leaves the name part empty, but the switch can still add a suffix.
std::string TIOParamsVals::FileTypeStr() const {
  std::string s;
  if (TQxFileFormatInfo* e = QxFileFormatByType(FileType))
    s = e->DisplayName + " (" + Upper(QxFileFormatExtension(FileType, 0)) + ")";
  switch (FileType) {
    case qxffTIFF: {
      static const char* const w[] = {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                      " Group 4 Fax",  " LZW",     " Jpeg v.5",    " Jpeg",
                                      " PackBits RLE", " ZIP",     " Deflate"};
      // Only the upper bound is checked here, and compression values above 10 add no suffix.
      if (TiffCompression <= 10) s += w[TiffCompression];
      break;
    }
    case qxffGIF:
      if (GifInterlaced) s += " Interlaced";
      break;
    case qxffJPEG: {
      static const char* const w[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
      if (JpegColorSpace <= 4) s += w[JpegColorSpace];
      break;
    }
    case qxffPCX:
      if (PcxCompression == 0) s += " Uncompressed";
      break;
    case qxffBMP: {
      static const char* const w[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
      if (BmpVersion <= 3) s += w[BmpVersion];
      break;
    }
    case qxffPNG:
      if (PngInterlaced) s += " Interlaced";
      break;
    case qxffTGA:
      // TGA always gets one of two suffixes, whatever its settings.
      s += TgaCompressed ? " Compressed" : " Uncompressed";
      break;
    case qxffJP2:
    case qxffJ2K: {
      static const char* const w[] = {" Gray level", " RGB", " YCbCr"};
      if (J2000ColorSpace <= 2) s += w[J2000ColorSpace];
      break;
    }
    case qxffRAW:
      // The camera name is added even when empty, which gives " ()".
      s += " (" + RawCamera + ")";
      break;
    default:
      break;
  }
  return s;
}

// Rejects a zero, negative or above-int32 side first, then a pixel count above P.MaxPixels. A
// negative DataBytes or PixelsPerByte skips the data check and accepts. Otherwise the picture fits
// only when the data can hold all its pixels. Example: 1000 by 1000 is 1000000 pixels, and 100000
// bytes at 8 pixels per byte cover only 800000, so the result is false.
bool QxPictureFits(const TIOParamsVals& P, int64_t Width, int64_t Height, int64_t DataBytes, double PixelsPerByte) {
  if (Width <= 0 || Height <= 0 || Width > INT32_MAX || Height > INT32_MAX) return false;
  const int64_t pixels = Width * Height;  // both below 2^31: no overflow
  if (pixels > P.MaxPixels) return false;
  if (DataBytes < 0 || PixelsPerByte < 0) return true;
  // The comparison is done in double because PixelsPerByte can be fractional.
  return static_cast<double>(pixels) <= static_cast<double>(DataBytes) * PixelsPerByte;
}

// NaN gives 0. Other values are clamped to the int32 range, so infinities map to the limits, and
// then truncated toward zero. Example: 299.7 gives 299, -299.7 gives -299, and 1e12 gives
// INT32_MAX.
int32_t QxTruncDpi(double Value) {
  if (std::isnan(Value)) return 0;
  return static_cast<int32_t>(std::trunc(std::clamp<double>(Value, INT32_MIN, INT32_MAX)));
}
