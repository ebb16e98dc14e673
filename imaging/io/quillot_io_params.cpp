// Parameter-only reads, memory buffers, text export and image counts of TQuillotIO.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/io/bmp_codec.h"
#include "imaging/io/io_init.h"
#include "imaging/io/io_reasons.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/png_codec.h"
#include "imaging/io/pnm_codec.h"
#include "imaging/io/quillot_io.h"
#include "platform/base/numeric.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"

namespace {
// Read access, with writes by others denied while the stream is open.
constexpr uint16_t kOpenRead = fmOpenRead | fmShareDenyWrite;
}

// Routes a parameter-only read to the reader for Format. The pixel target is the work bitmap when
// one exists; otherwise it is a local scratch bitmap dropped on return. Codecs reached through
// QxCodecServices are optional, and an unset entry gives the same no-codec error a full load
// gives.
void TQuillotIO::ReadParamsBody(TStream& Stream, TQxFileFormatId Format) {
  TQxProgressInfo pr = MakeProgress(false);
  std::unique_ptr<TQxMask> mask;
  TQxBitmap scratch;
  TQxBitmap& bmp = WorkTarget() ? *WorkTarget() : scratch;
  // A codec its caller never registered: the reason a load of the same file gives.
  auto NoCodec = [this] {
    Params->ReadError = kQxNoCodecText;
    Aborting = true;
  };
  switch (Format) {
    case qxffJPEG:
      ReadJpegStream(&Stream, nullptr, &bmp, *Params, pr, true, false, true, false, true, true, -1,
                     Params->NativePixelFormat != 0);
      break;
    case qxffBMP:
      // The BMP reader takes its size as int32, so the stream size is capped: a 3 GB stream passes
      // 2147483647.
      ReadBmpStream(Stream, bmp, static_cast<int32_t>(std::min<int64_t>(Stream.Size(), 0x7FFFFFFF)), *Params, pr,
                    true, false, mask, true);
      break;
    case qxffICO: ReadIcoStream(Stream, bmp, *Params, true, pr, mask, true); break;
    case qxffCUR: ReadCurStream(Stream, bmp, *Params, true, pr, mask, true); break;
    case qxffPNG: ReadPngStream(Stream, bmp, *Params, pr, true); break;
    case qxffPXM: ReadPxmStream(Stream, bmp, *Params, true, pr); break;
    case qxffWBMP: ReadWbmpStream(Stream, bmp, *Params, true, pr); break;
    case qxffWMF:
    case qxffEMF: ReadMetafileParams(Stream); break;
    case qxffTIFF:
      if (QxCodecServices.ReadTiffStream) {
        int32_t pages = 0;
        TQxMask* m = nullptr;
        QxCodecServices.ReadTiffStream(&bmp, &Stream, pages, *Params, pr, true, m, true, true, false);
        // A mask the reader may allocate is of no use to a parameter read and is freed at once.
        delete m;
      } else {
        NoCodec();
      }
      break;
    case qxffGIF:
      if (QxCodecServices.ReadGifStream) {
        int32_t frames = 0;
        TQxMask* m = nullptr;
        QxCodecServices.ReadGifStream(&Stream, &bmp, frames, *Params, pr, true, m, true);
        delete m;
      } else {
        NoCodec();
      }
      break;
    case qxffPCX:
      if (QxCodecServices.ReadPcxStream)
        QxCodecServices.ReadPcxStream(&Stream, &bmp, *Params, Stream.Size(), pr, true);
      else
        NoCodec();
      break;
    case qxffTGA:
      if (QxCodecServices.ReadTgaStream) {
        TQxMask* m = nullptr;
        QxCodecServices.ReadTgaStream(&Stream, &bmp, *Params, pr, true, m, true);
        delete m;
      } else {
        NoCodec();
      }
      break;
    case qxffJP2:
    case qxffJ2K:
      if (QxCodecServices.ReadJpeg2000Stream)
        QxCodecServices.ReadJpeg2000Stream(&Stream, &bmp, *Params, pr, true);
      else
        NoCodec();
      break;
    case qxffDCX:
      if (QxCodecServices.ReadDcxStream)
        QxCodecServices.ReadDcxStream(&Stream, &bmp, *Params, pr, true);
      else
        NoCodec();
      break;
    case qxffRAW:
      if (QxCodecServices.ReadCameraRawStream)
        QxCodecServices.ReadCameraRawStream(&Stream, &bmp, *Params, pr, true);
      else
        NoCodec();
      break;
    case qxffHDP:
      if (QxCodecServices.ReadHDPStream)
        QxCodecServices.ReadHDPStream(&Stream, &bmp, *Params, pr, true);
      else
        NoCodec();
      break;
    case qxffPSD:
      if (QxCodecServices.ReadPsdStream)
        QxCodecServices.ReadPsdStream(&Stream, nullptr, *Params, pr, false, nullptr);
      else
        NoCodec();
      break;
    case qxffDICOM:
      if (QxCodecServices.ReadDicomStream)
        QxCodecServices.ReadDicomStream(&Stream, *Params, &bmp, pr, true);
      else
        NoCodec();
      break;
    default: {
      // For formats without a case above, a registered handler's ReadParams comes first. Otherwise
      // a non-built-in format's ReadRoutine is used, and a built-in format without one reports
      // QxNoReaderText.
      TQxIOFormatHandler& h = QxIOFormatHandler(Format);
      if (h.ReadParams) {
        h.ReadParams(*this, Stream);
      } else if (TQxFileFormatInfo* e = QxFileFormatByType(Format)) {
        if (!e->IsBuiltIn && e->ReadRoutine) e->ReadRoutine(Stream, bmp, *Params, pr, true);
        else if (e->IsBuiltIn) {
          // No reader for it in this library yet.
          Params->ReadError = QxNoReaderText(Format);
          Aborting = true;
        }
      } else {
        // The same reason a load gives, not an empty one left by ResetInfo.
        Params->ReadError = kQxUnknownFormatText;
        Aborting = true;
      }
      break;
    }
  }
}

void TQuillotIO::ReadParamsFromFile(const std::string& FileName) {
  const TWorkRun run(*this);
  try {
    // Any exception, including one from format detection, leaves FileType 0.
    ReadParamsFromFileAs(FileName, QxFindFileFormat(FileName, true));
  } catch (...) {
    Params->FileType = 0;
  }
}

void TQuillotIO::ReadParamsFromFileAs(const std::string& FileName, int32_t FileType) {
  const TWorkRun run(*this);
  Params->FileType = FileType;
  try {
    Params->ResetInfo();
    // Set while the file opens so a failure to open leaves it set; it is cleared only once the
    // buffered stream exists.
    Aborting = true;
    TQxWideFileStream f(FileName, kOpenRead);
    TQxBufferedReadStream b(&f, 8192, QxBufferedReadRelative);
    Aborting = false;
    ReadParamsBody(b, FileType);
  } catch (...) {
    Params->FileType = 0;
  }
  // A thrown or a flagged failure alike ends with FileType 0, which marks the read as failed.
  if (Aborting) Params->FileType = 0;
  // FileName and DoFinishWork are set after success and failure alike.
  Params->FileName = FileName;
  DoFinishWork();
}

void TQuillotIO::ReadParamsFromStream(TStream& Stream) {
  const TWorkRun run(*this);
  try {
    ReadParamsFromStreamAs(Stream, QxFindStreamFormat(Stream));
  } catch (...) {
    Params->FileType = 0;
  }
}

void TQuillotIO::ReadParamsFromStreamAs(TStream& Stream, int32_t FileType) {
  const TWorkRun run(*this);
  Params->FileType = FileType;
  try {
    // No file is opened here, so Aborting is cleared first, and FileName is left alone.
    Aborting = false;
    Params->ResetInfo();
    TQxBufferedReadStream b(&Stream, 8192, QxBufferedReadRelative);
    ReadParamsBody(b, FileType);
  } catch (...) {
    Params->FileType = 0;
  }
  if (Aborting) Params->FileType = 0;
  DoFinishWork();
}

void TQuillotIO::LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t FileType) {
  const TWorkRun run(*this);
  // A null or empty block sets Aborting and returns without DoFinishWork.
  if (!Buffer || BufferSize <= 0) {
    Aborting = true;
    return;
  }
  // The load goes to a worker only when the call comes from outside the IO thread, in async mode,
  // on a component that does not own its bitmap.
  if (!IsInsideIOThread() && !FOwnsBitmap && AsyncMode) {
    // The worker outlives this call: it reads from its own copy of the block, kept alive until it ends.
    auto data = std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(Buffer),
                                                       static_cast<const uint8_t*>(Buffer) + BufferSize);
    RunAsync(
        [this, data, FileType] {
          TQxMemStream s(data->data(), static_cast<int64_t>(data->size()));
          if (FileType != 0)
            LoadFromStreamAs(s, FileType);
          else
            LoadFromStream(s);
        },
        true);
    return;
  }
  // On this thread the load ends before the call returns, so the caller's block only has to live
  // until then.
  TQxMemStream s(Buffer, BufferSize);
  if (FileType != 0)
    LoadFromStreamAs(s, FileType);
  else
    LoadFromStream(s);
}

// Always synchronous, unlike LoadFromBuffer; a FileType of 0 lets the stream's content choose the
// format.
void TQuillotIO::ReadParamsFromBuffer(const void* Buffer, int32_t BufferSize, int32_t FileType) {
  const TWorkRun run(*this);
  if (!Buffer || BufferSize <= 0) {
    Aborting = true;
    return;
  }
  TQxMemStream s(Buffer, BufferSize);
  if (FileType != 0)
    ReadParamsFromStreamAs(s, FileType);
  else
    ReadParamsFromStream(s);
}

// TextFormat 0 writes a Pascal byte-array constant, 1 a list of C hex bytes and 2 Base64, all
// three of the bytes SaveToStream produces for FileType. TextFormat 3 writes a character picture
// of the current image.
void TQuillotIO::SaveToText(const std::string& FileName, int32_t FileType, uint8_t TextFormat) {
  const TWorkRun run(*this);
  // The save below may run a finish handler that frees the component.
  const std::weak_ptr<bool> alive = FAlive;
  // Gathered first and put in place whole: a write that fails midway leaves the old file as it was.
  TMemoryStream out;
  const std::string eol = "\n";
  auto line = [&](const std::string& s) {
    std::string t = s + eol;
    out.WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
  };
  std::string ident = FileName;
  // Only the first dot becomes an underscore: "logo.png" gives the identifiers logo_png and
  // logo_png_Size.
  if (size_t dot = ident.find('.'); dot != std::string::npos) ident[dot] = '_';
  const std::string sizeName = ident + "_Size";
  auto hex2 = [](uint8_t b) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return std::string(buf);
  };
  if (TextFormat <= 2) {
    TMemoryStream ms;
    SaveToStream(ms, FileType);
    // If the save's handler freed the component, nothing more is done and no file is written.
    if (!StillAlive(alive)) return;
    const int64_t S = ms.Size();
    const auto* d = static_cast<const uint8_t*>(ms.Memory());
    if (TextFormat == 0) {
      line("const");
      line("  " + sizeName + " = " + std::to_string(S) + ";");
      line("  " + ident + " : array [0.." + sizeName + "-1] of byte = (");
      std::string cur;
      // An empty stream still closes the constant.
      for (int64_t i = 0; i + 1 < S; ++i) {
        cur += "$" + hex2(d[i]) + ",";
        if (cur.size() > 70) {
          line("    " + cur);
          cur.clear();
        }
      }
      line("    " + cur + (S > 0 ? "$" + hex2(d[S - 1]) : std::string()) + ");");
    } else if (TextFormat == 1) {
      line("\\\\ Size=" + std::to_string(S));
      std::string cur;
      // Each "0xXX," entry is 5 characters, so lines here hold 15 bytes; the last byte has no
      // comma, and S = 0 writes only the size line.
      for (int64_t i = 0; i + 1 < S; ++i) {
        cur += "0x" + hex2(d[i]) + ",";
        if (cur.size() > 70) {
          line(cur);
          cur.clear();
        }
      }
      if (S > 0) line(cur + "0x" + hex2(d[S - 1]));
      else if (!cur.empty()) line(cur);
    } else {
      std::string text;
      ms.SetPosition(0);
      // Base64 in lines of 76 characters; a final newline is added when the encoder leaves none.
      QxBase64EncodeStream(&ms, text, 76);
      out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      if (!text.empty() && text.back() != '\n') line("");
    }
  } else if (TextFormat == 3) {
    // Drawn from the picture here and now, in either mode: the loads asked before it end first (a worker of
    // this component among them), or the text would show the picture they are about to replace.
    if (!SettleBeforeSave()) return;
    if (MakeConsistentBitmap({TQxPixelFormat::qx24RGB})) {
      static const char kChars[] = "W@#*+:., ";
      const int32_t w = WorkTarget()->Width(), h = WorkTarget()->Height();
      std::string row;
      for (int32_t y = 0; y < h; ++y) {
        row.assign(static_cast<size_t>(w), ' ');
        const uint8_t* p = WorkTarget()->Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          // Bytes 2, 1 and 0 are weighted 21, 71 and 8 percent, then mapped onto nine characters
          // from dense to blank. Black gives index 0, 'W'; white gives 255 / 255 * 9 = 9, capped
          // at 8, a space; 128 gives index 4, '+'.
          int32_t g = (p[x * 3 + 2] * 21 + p[x * 3 + 1] * 71 + p[x * 3] * 8) / 100;
          int32_t idx = std::min<int32_t>(8, static_cast<int32_t>(Trunc(g / 255.0 * 9)));
          row[static_cast<size_t>(x)] = kChars[idx];
        }
        line(row);
      }
    }
  }
  // The text is written to the path WriteReplacing passes in, which then takes the place of
  // FileName.
  WriteReplacing(FileName, [&out](const std::string& To) {
    TQxWideFileStream f(To, fmCreate);
    f.WriteBuffer(out.Memory(), out.Size());
    return true;
  });
  Params->FileName = FileName;
}

int32_t QxFileTypeByExtension(const std::string& Extension) {
  // The extension is lowercased before lookup; an unknown one gives 0.
  TQxFileFormatInfo* e = QxFileFormatByExtension(QxLowerText(Extension));
  return e ? e->FormatId : 0;
}

int32_t QxIcoFileImageCount(const std::string& FileName) {
  try {
    // Any exception while opening or reading counts as 0 images.
    TQxWideFileStream f(FileName, kOpenRead);
    return IcoImageCountStream(f);
  } catch (...) {
    return 0;
  }
}

int32_t QxGifFileFrameCount(const std::string& FileName) {
  try {
    auto& cs = QxCodecServices;
    // The value GifRemoveFrame returns serves as the frame count, with negatives taken as 0;
    // without the GIF codec the count is 0.
    return cs.GifRemoveFrame ? std::max(0, cs.GifRemoveFrame(FileName.c_str(), -1, false)) : 0;
  } catch (...) {
    return 0;
  }
}

int32_t QxTiffFilePageCount(const std::string& FileName) {
  try {
    TQxWideFileStream f(FileName, kOpenRead);
    // Negative counts are returned as 0.
    return std::max(0, QxCount(QxCodecServices.TiffPageCount, &f));
  } catch (...) {
    return 0;
  }
}

int32_t QxDcxFilePageCount(const std::string& FileName) {
  try {
    TQxWideFileStream f(FileName, kOpenRead);
    return std::max(0, QxCount(QxCodecServices.DcxPageCount, &f));
  } catch (...) {
    return 0;
  }
}

int32_t QxImageCount(const std::string& FileName) {
  TQxFileFormatInfo* e = QxFileFormatByExtension(QxLowerFileExtW(FileName, true));
  // By extension: formats that can hold several images ask their reader, and any other known
  // format except AVI counts as 1.
  if (e && e->FormatId != 0 && e->FormatId != qxffAVI) {
    auto& cs = QxCodecServices;
    switch (e->FormatId) {
      case qxffICO: return QxIcoFileImageCount(FileName);
      case qxffTIFF: return QxTiffFilePageCount(FileName);
      case qxffDCX: return QxDcxFilePageCount(FileName);
      case qxffGIF: return QxGifFileFrameCount(FileName);
      case qxffDICOM: return cs.DicomFrameCount ? cs.DicomFrameCount(FileName.c_str()) : 0;
      case qxffHDP: return cs.HDPFrameCount ? cs.HDPFrameCount(FileName.c_str()) : 0;
      default: return 1;
    }
  }
  // Anything else is taken for a video: its frame count, 0 when the media libraries cannot read it.
  TQuillotIO Video;
  // A temporary component opens the file as media and closes it before the count is returned.
  const int32_t N = Video.OpenMediaFile(FileName);
  Video.CloseMediaFile();
  return N;
}
