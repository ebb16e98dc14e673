// The per-format load and save members of TQuillotIO and the dispatchers above them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <exception>
#include <utility>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/foundation/mask.h"
#include "imaging/foundation/qx_streams.h"
#include "imaging/foundation/services.h"
#include "imaging/foundation/temp_storage.h"
#include "imaging/foundation/view_base.h"
#include "imaging/io/bmp_codec.h"
#include "imaging/io/gif_composition.h"
#include "imaging/io/io_init.h"
#include "imaging/io/io_reasons.h"
#include "imaging/io/url_download.h"
#include "imaging/io/jpeg.h"
#include "imaging/io/png_codec.h"
#include "imaging/io/ps_pdf.h"
#include "imaging/io/pnm_codec.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/quillot_io_internal.h"
#include "imaging/io/url_download.h"
#include "imaging/io/raw_pixels.h"
#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/numeric.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"

namespace {

// Why a load or save failed whose progress handler freed the view the picture is in, or freed or changed the
// picture itself (its layer removed, the image control holding it freed, its rows reallocated), the component
// staying.
std::string LostText(const std::shared_ptr<std::atomic<int>>& Lost, bool Writing, bool Stream) {
  const int what = Lost ? Lost->load() : qxlOwner;
  const char* who = what == qxlPicture          ? "The picture was freed"
                    : what == qxlPictureChanged ? "The picture was changed"
                    : what == qxlSelectionChanged ? "The selection was changed"
                                                : "The view was freed";
  return std::string(who) + " while the " + (Stream ? "stream" : "file") + " was being " +
         (Writing ? "written" : "read");
}
constexpr const char* kFormatWentWaiting =
    "The format was unregistered while the load waited for the loads asked before it";

TQxRGB IoColorToRGB(TColor c) { return TQxRGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)}; }
TColor IoRGBToColor(TQxRGB c) { return TColor(c.r | (c.g << 8) | (c.b << 16)); }

bool ExtIn(const std::string& e, std::initializer_list<const char*> list) {
  for (const char* x : list)
    if (e == x) return true;
  return false;
}

// The 12-byte block some stream members put in front of the image: tag, 0, reserved, data length.
struct TStreamHeader {
  uint8_t Bytes[12] = {0};
  bool Read(TStream& S) { return S.Read(Bytes, 12) == 12; }
  bool Is(const char* Tag) const { return std::memcmp(Bytes, Tag, 4) == 0 && Bytes[4] == 0; }
  uint32_t Length() const {
    return uint32_t(Bytes[8]) | (uint32_t(Bytes[9]) << 8) | (uint32_t(Bytes[10]) << 16) | (uint32_t(Bytes[11]) << 24);
  }
};

// A TIFF without the page a load asks for fails before the load touches the picture shown or its
// parameters: true, with the reason in Params, when the page is missing.
bool TiffPageMissing(TStream& S, bool BaseAtPosition, TIOParamsVals& Params, int32_t& Pages) {
  std::string why;
  if (!QxCodecServices.TiffHasPage ||
      QxCodecServices.TiffHasPage(&S, BaseAtPosition, Params.TiffImageIndex, Params.TiffSubImageIndex, Pages, why))
    return false;
  Params.ReadError = why;
  return true;
}

void WriteStreamHeader(TStream& S, int64_t HeaderPos, const char* Tag) {
  int64_t end = S.Position();
  uint8_t h[12] = {0};
  std::memcpy(h, Tag, std::min<size_t>(4, std::strlen(Tag)));
  uint32_t len = static_cast<uint32_t>(end - HeaderPos - 12);
  h[8] = uint8_t(len);
  h[9] = uint8_t(len >> 8);
  h[10] = uint8_t(len >> 16);
  h[11] = uint8_t(len >> 24);
  S.SetPosition(HeaderPos);
  S.WriteBuffer(h, 12);
  S.SetPosition(end);
}

}  // namespace

// ============================================================ generic member bodies

void TQuillotIO::LoadBody(TStream& Stream, TQxFileFormatId Format, const std::string& FileName, TLoadSteps Steps,
                          const TLoadCodec& Codec) {
  const TIOKept kept(*this);
  TQxProgressInfo pr;
  TQxBitmap* target = nullptr;
  std::unique_ptr<TQxBitmap> alphaAside;
  uint64_t WritesBefore = 0;
  const auto putAlphaBack = [&] {
    if (alphaAside && !pr.Gone() && WorkTarget() == target && target->WriteCount() == WritesBefore) {
      target->RestoreAlphaChannel(std::move(alphaAside));
      WritesBefore = target->WriteCount();
    }
  };
  try {
    // The file's resolution goes into the view with the picture: a load that fails with nothing shown
    // leaves the view's own.
    TForViewHeld ForView(*this);
    Aborting = false;
    pr = MakeProgress();
    if (Steps.PngBackground) Params->PngBackground = IoColorToRGB(Background());
    // The earlier picture's transparency is set aside, not dropped, until the file gives a picture: a load that
    // fails with the picture untouched puts it back.
    target = WorkTarget();
    if (!Steps.KeepAlpha) {
      if (target->HasAlphaChannel()) alphaAside = target->SetAlphaChannel(nullptr);
      else target->RemoveAlphaChannel(false, 0xFFFFFF);
    }
    std::unique_ptr<TQxMask> mask;
    WritesBefore = target->WriteCount();
    // The background a reader met in the file goes with the picture: a load that fails and leaves the picture
    // as it was leaves the background too.
    const TColor BackgroundBefore = FOwnBackground;
    struct TBackgroundKept {
      TQuillotIO& IO;
      const TIOKept& Kept;
      const TQxProgressInfo& Pr;
      TColor Before;
      uint64_t Writes;
      int Unwinding = std::uncaught_exceptions();
      ~TBackgroundKept() {
        // A handler that freed the picture (or the component) leaves nothing of it to read.
        if (Kept.Gone() || Pr.Gone()) return;
        const bool failed = IO.Aborting || std::uncaught_exceptions() > Unwinding;
        if (failed && IO.WorkTarget() && IO.WorkTarget()->WriteCount() == Writes)
          IO.FOwnBackground = Before;
      }
    } backgroundKept{*this, kept, pr, BackgroundBefore, WritesBefore};
    Codec(Stream, pr, mask);
    QxRaiseIfLost(pr);
    // A handler run as the picture went into the view (a layered hand-over in place) may have freed the
    // component: nothing is left to tell.
    if (kept.Gone()) return;
    // A reader that stops without saying why still leaves a reason, never an empty one a caller could not tell
    // from success.
    if (Aborting && Params->ReadError.empty()) Params->ReadError = kQxNotReadWholeText;
    if (mask) WorkTarget()->GetAlphaChannel()->AlphaFromMask(mask.get());
    if (Steps.DefaultDpi) ApplyDefaultDpi();
    if (Steps.Adjust && AutoAdjustDPI) AdjustDPI();
    // Named even when the load aborts: the picture shown is then what the file held as far as it went
    // (a cut JPEG), and callers tell such a file by its type. A file without the page asked for fails
    // before anything is touched, above.
    Params->FileName = FileName;
    Params->FileType = Format;
    if (Steps.ViewDpi) UpdateViewDPI();
    if (Steps.PngBackground) SetBackground(IoRGBToColor(Params->PngBackground));
    if (Aborting) {
      putAlphaBack();
      backgroundKept.Writes = WritesBefore;
    }
    UpdateViewAfterLoad(WritesBefore);
    // The view's image-change handler may have freed the view, and this component with it.
    if (kept.Gone()) return;
  } catch (...) {
    if (kept.Gone()) throw;
    putAlphaBack();
    Aborting = true;
    if (pr.Gone()) Params->ReadError = LostText(pr.Lost, false, FileName.empty());
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

std::unique_ptr<TQxWideFileStream> TQuillotIO::OpenForLoad(const std::string& FileName) {
  try {
    return std::make_unique<TQxWideFileStream>(FileName, kOpenRead);
  } catch (...) {
    DoFinishWork();
    throw;
  }
}

void TQuillotIO::LoadFileMember(const std::string& FileName, TQxFileFormatId Format, TLoadSteps Steps,
                                const TLoadCodec& Codec) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, FileName, Format, Steps, Codec] { LoadFileMember(FileName, Format, Steps, Codec); }, true, &inPlace)) return;
  Aborting = true;
  if (!MakeConsistentBitmap({})) {
    DoFinishWork();
    return;
  }
  Params->ResetInfo();
  const std::unique_ptr<TQxWideFileStream> f = OpenForLoad(FileName);
  LoadBody(*f, Format, FileName, Steps, Codec);
}

void TQuillotIO::LoadStreamMember(TStream& Stream, TQxFileFormatId Format, TLoadSteps Steps,
                                  const TLoadCodec& Codec) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, &Stream, Format, Steps, Codec] { LoadStreamMember(Stream, Format, Steps, Codec); }, true, &inPlace)) return;
  Aborting = false;
  if (!MakeConsistentBitmap({})) {
    DoFinishWork();
    return;
  }
  Params->ResetInfo();
  LoadBody(Stream, Format, std::string(), Steps, Codec);
}

void TQuillotIO::ConvertForSave(TSaveConvert Convert) {
  // Nothing is read without a conversion: pages on workers read the work bitmap only under their lock.
  if (Convert == TSaveConvert::None) return;
  const TQxPixelFormat f = WorkTarget()->PixelFormat();
  bool keep = true;
  switch (Convert) {
    case TSaveConvert::None: break;
    case TSaveConvert::To24:
    case TSaveConvert::PxmStream: keep = f == TQxPixelFormat::qx24RGB || f == TQxPixelFormat::qx1g; break;
    case TSaveConvert::Pxm:
      keep = f == TQxPixelFormat::qx24RGB || f == TQxPixelFormat::qx1g || f == TQxPixelFormat::qxRGB48;
      break;
  }
  // On a worker saving a view's picture this is the save's own copy (TakeSaveCopy): the view keeps its format.
  if (!keep) WorkTarget()->SetPixelFormat(TQxPixelFormat::qx24RGB);
}

void TQuillotIO::SaveFileMember(const std::string& FileName, TQxFileFormatId Format, TSaveConvert Convert,
                                const TSaveCodec& Codec) {
  const TWorkRun run(*this);
  if (RunAsync([this, FileName, Format, Convert, Codec] { SaveFileMember(FileName, Format, Convert, Codec); }))
    return;
  Aborting = true;
  if (!MakeConsistentBitmap({})) {
    DoFinishWork();
    return;
  }
  const TIOKept kept(*this);
  try {
    TakeSaveCopy();
    ConvertForSave(Convert);
    if (WriteFileReplacing(FileName, Codec)) {
      Params->FileName = FileName;
      Params->FileType = Format;
    }
  } catch (...) {
    if (kept.Gone()) throw;
    Aborting = true;
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

bool TQuillotIO::WriteFileReplacing(const std::string& FileName, const TSaveCodec& Codec) {
  // The caller may read the field while a worker runs this: it is written only when there is a reason to drop
  // (the caller cleared it already when nothing else ran).
  if (!Params->WriteError.empty()) Params->WriteError.clear();
  std::exception_ptr WriterError;
  bool Started = false;
  std::shared_ptr<std::atomic<int>> lost;
  const TIOKept kept(*this);
  try {
    WriteReplacing(FileName, [&](const std::string& To) {
      Started = true;
      TQxWideFileStream f(To, fmCreate);
      Aborting = false;
      TQxProgressInfo pr = MakeProgress();
      lost = pr.Lost;
      try {
        Codec(f, pr);
        // A writer that stopped without raising when a progress handler freed the component or its view.
        QxRaiseIfLost(pr);
      } catch (...) {
        WriterError = std::current_exception();
        throw;
      }
      return !Aborting;
    });
  } catch (const EQxWorkFreed&) {
    // The scratch file is gone and the old file stands; a component freed meanwhile is not touched.
    if (kept.Gone()) throw;
    Aborting = true;
    Params->WriteError = LostText(lost, true, false);
    throw;
  } catch (const EAbort&) {
    if (kept.Gone()) throw;
    Aborting = true;
    throw;
  } catch (const std::exception& E) {
    if (kept.Gone()) throw;
    Aborting = true;
    Params->WriteError = E.what();
    if (WriterError) std::rethrow_exception(WriterError);
    // Refused before anything was written: the file could not be created, as it always said.
    if (!Started) throw EFCreateError(E.what());
    return false;
  }
  // Written whole: what a work its handler ran said is not this save's.
  if (!Aborting && !Params->WriteError.empty()) Params->WriteError.clear();
  return true;
}

void TQuillotIO::SaveStreamMember(TStream& Stream, TSaveConvert Convert, const TSaveCodec& Codec) {
  const TWorkRun run(*this);
  if (RunAsync([this, &Stream, Convert, Codec] { SaveStreamMember(Stream, Convert, Codec); })) return;
  auto Finish = [&] { DoFinishWork(); };
  Aborting = false;
  // The caller may read the field while a worker runs this: it was cleared already when nothing else ran.
  if (!Params->WriteError.empty()) Params->WriteError.clear();
  if (!MakeConsistentBitmap({})) {
    Finish();
    return;
  }
  // A caller's stream cannot be put back: a save that stops short says how much of it was written.
  int64_t Start = -1;
  try {
    Start = Stream.Position();
  } catch (const Exception&) {
  }
  auto SayHowFar = [&](const std::string& Why) {
    std::string Text = "Writing to the stream stopped";
    try {
      if (Start >= 0) Text += " after " + std::to_string(Stream.Position() - Start) + " bytes";
    } catch (const Exception&) {
    }
    Params->WriteError = Why.empty() ? Text : Text + ": " + Why;
  };
  const TIOKept kept(*this);
  try {
    FWriteErrorSaid = false;
    TakeSaveCopy();
    ConvertForSave(Convert);
    TQxProgressInfo pr = MakeProgress();
    Codec(Stream, pr);
    QxRaiseIfLost(pr);
  } catch (const std::exception& E) {
    if (kept.Gone()) throw;
    Aborting = true;
    if (!std::exchange(FWriteErrorSaid, false)) SayHowFar(E.what());
    Finish();
    throw;
  } catch (...) {
    if (kept.Gone()) throw;
    Aborting = true;
    if (!std::exchange(FWriteErrorSaid, false)) SayHowFar("");
    Finish();
    throw;
  }
  // A writer that said why it stopped (also by raising) keeps its reason. One that went in whole says
  // nothing: what a work its handler ran said (a page left out inside it) is not its own.
  if (Aborting) {
    if (!std::exchange(FWriteErrorSaid, false)) SayHowFar("");
  } else {
    FWriteErrorSaid = false;
    if (!Params->WriteError.empty()) Params->WriteError.clear();
  }
  Finish();
}

int32_t TQuillotIO::LoadStreamByHandler(TStream& Stream, TQxFileFormatId Format) {
  const TWorkRun run(*this);
  TQxIOFormatHandler& h = QxIOFormatHandler(Format);
  if (!h.LoadStream) {
    // The codec of this format is not part of the library yet.
    Aborting = true;
    Params->ReadError = QxNoReaderText(Format);
    DoFinishWork();
    return 0;
  }
  return h.LoadStream(*this, Stream);
}

int32_t TQuillotIO::LoadFileByHandler(const std::string& FileName, TQxFileFormatId Format) {
  const TWorkRun run(*this);
  TQxIOFormatHandler& h = QxIOFormatHandler(Format);
  if (!h.LoadStream) {
    Aborting = true;
    Params->ReadError = QxNoReaderText(Format);
    DoFinishWork();
    return 0;
  }
  TQxWideFileStream f(FileName, kOpenRead);
  // A view the file goes into may be freed by its callbacks, and the component with it when it is its own.
  const std::weak_ptr<bool> alive = FAlive;
  int32_t n = h.LoadStream(*this, f);
  if (!StillAlive(alive)) return n;
  if (!Aborting) {
    Params->FileName = FileName;
    Params->FileType = Format;
  }
  return n;
}

void TQuillotIO::SaveStreamByHandler(TStream& Stream, TQxFileFormatId Format, TSaveConvert Convert) {
  const TWorkRun run(*this);
  TQxIOFormatHandler& h = QxIOFormatHandler(Format);
  if (!h.SaveStream) {
    Aborting = true;
    Params->WriteError = kQxNoWriterText;
    DoFinishWork();
    return;
  }
  SaveStreamMember(Stream, Convert, [this, &h](TStream& S, TQxProgressInfo&) { h.SaveStream(*this, S); });
}

void TQuillotIO::SaveFileByHandler(const std::string& FileName, TQxFileFormatId Format, TSaveConvert Convert) {
  const TWorkRun run(*this);
  TQxIOFormatHandler& h = QxIOFormatHandler(Format);
  if (!h.SaveStream) {
    // No file is touched when there is no writer.
    Aborting = true;
    Params->WriteError = kQxNoWriterText;
    DoFinishWork();
    return;
  }
  SaveFileMember(FileName, Format, Convert, [this, &h](TStream& S, TQxProgressInfo&) { h.SaveStream(*this, S); });
}

// ============================================================ per-format members

void TQuillotIO::LoadPngFile(const std::string& FileName) {
  TLoadSteps s;
  s.PngBackground = true;
  LoadFileMember(FileName, qxffPNG, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadPngStream(S, *WorkTarget(), *Params, P, false);
  });
}
void TQuillotIO::LoadPngStream(TStream& Stream) {
  TLoadSteps s;
  s.PngBackground = true;
  LoadStreamMember(Stream, qxffPNG, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadPngStream(S, *WorkTarget(), *Params, P, false);
  });
}

void TQuillotIO::LoadBmpFile(const std::string& FileName) {
  LoadFileMember(FileName, qxffBMP, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadBmpStream(S, *WorkTarget(), 0, *Params, P, false, false, M, !Params->BmpAlphaChannel);
  });
}
void TQuillotIO::LoadBmpStream(TStream& Stream) {
  LoadStreamMember(Stream, qxffBMP, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadBmpStream(S, *WorkTarget(), 0, *Params, P, false, false, M, !Params->BmpAlphaChannel);
  });
}

void TQuillotIO::LoadIcoFile(const std::string& FileName) {
  LoadFileMember(FileName, qxffICO, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadIcoStream(S, *WorkTarget(), *Params, false, P, M, false);
  });
}
void TQuillotIO::LoadIcoStream(TStream& Stream) {
  LoadStreamMember(Stream, qxffICO, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadIcoStream(S, *WorkTarget(), *Params, false, P, M, false);
  });
}

void TQuillotIO::LoadCurFile(const std::string& FileName) {
  LoadFileMember(FileName, qxffCUR, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadCurStream(S, *WorkTarget(), *Params, false, P, M, false);
  });
}
void TQuillotIO::LoadCurStream(TStream& Stream) {
  LoadStreamMember(Stream, qxffCUR, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadCurStream(S, *WorkTarget(), *Params, false, P, M, false);
  });
}

void TQuillotIO::LoadPxmFile(const std::string& FileName) {
  TLoadSteps s;
  s.ViewDpi = false;
  LoadFileMember(FileName, qxffPXM, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadPxmStream(S, *WorkTarget(), *Params, false, P);
  });
}
void TQuillotIO::LoadPxmStream(TStream& Stream) {
  TLoadSteps s;
  s.ViewDpi = false;
  LoadStreamMember(Stream, qxffPXM, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadPxmStream(S, *WorkTarget(), *Params, false, P);
  });
}

void TQuillotIO::LoadWbmpFile(const std::string& FileName) {
  TLoadSteps s;
  s.Adjust = false;
  s.ViewDpi = false;
  LoadFileMember(FileName, qxffWBMP, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadWbmpStream(S, *WorkTarget(), *Params, false, P);
  });
}
void TQuillotIO::LoadWbmpStream(TStream& Stream) {
  TLoadSteps s;
  s.Adjust = false;
  s.ViewDpi = false;
  LoadStreamMember(Stream, qxffWBMP, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadWbmpStream(S, *WorkTarget(), *Params, false, P);
  });
}

void TQuillotIO::LoadRawBitmapFile(const std::string& FileName) {
  if (FileName.empty()) return;
  TLoadSteps s;
  s.DefaultDpi = s.Adjust = s.ViewDpi = false;
  LoadFileMember(FileName, qxffRawBitmap, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadRawPixelStream(S, *WorkTarget(), *Params, P);
  });
}
void TQuillotIO::LoadRawBitmapStream(TStream& Stream) {
  TLoadSteps s;
  s.DefaultDpi = s.Adjust = s.ViewDpi = false;
  LoadStreamMember(Stream, qxffRawBitmap, s, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    ReadRawPixelStream(S, *WorkTarget(), *Params, P);
  });
}

void TQuillotIO::LoadJpegFile(const std::string& FileName) {
  LoadFileMember(FileName, qxffJPEG, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    TQxBufferedReadStream b(&S, 8192, true);
    ReadJpegStream(&b, nullptr, WorkTarget(), *Params, P, false, false, true, false, true, true, -1,
                   Params->NativePixelFormat != 0);
  });
}
void TQuillotIO::LoadJpegStream(TStream& Stream) {
  LoadStreamMember(Stream, qxffJPEG, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    const int64_t hp = S.Position();
    TStreamHeader h;
    const bool tagged = h.Read(S) && h.Is("JFIF");
    if (!tagged) S.SetPosition(hp);
    ReadJpegStream(&S, nullptr, WorkTarget(), *Params, P, false, false, true, false, true, true, -1,
                   Params->NativePixelFormat != 0);
    if (tagged) S.SetPosition(hp + 12 + h.Length());
  });
}

// Formats whose codecs come with the further-codecs library (reached through QxCodecServices).

int32_t TQuillotIO::LoadTiffStream(TStream& Stream) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, &Stream] { LoadTiffStream(Stream); }, true, &inPlace)) return -1;
  int32_t pages = 0;
  {
    const int64_t hp = Stream.Position();
    TStreamHeader h;
    const bool tiff = !StreamHeaders || (h.Read(Stream) && h.Is("TIFF"));
    // The base the reader takes: a relative buffered read counts offsets from the TIFF's own start.
    const bool missing = tiff && TiffPageMissing(Stream, !StreamHeaders || QxBufferedReadRelative, *Params, pages);
    Stream.SetPosition(hp);
    if (missing) {
      Aborting = true;
      DoFinishWork();
      return pages;
    }
  }
  LoadStreamMember(Stream, qxffTIFF, {}, [this, &pages](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    int64_t hp = S.Position();
    uint32_t len = 0;
    if (StreamHeaders) {
      TStreamHeader h;
      if (!h.Read(S) || !h.Is("TIFF")) {
        Params->ReadError = kQxWrongStreamHeaderText;
        P.Abort();
        return;
      }
      len = h.Length();
    }
    if (!Have(QxCodecServices.ReadTiffStream, P, Params->ReadError)) return;
    TQxBufferedReadStream b(&S, 8192, QxBufferedReadRelative);
    TQxMask* mask = nullptr;
    QxCodecServices.ReadTiffStream(WorkTarget(), &b, pages, *Params, P, false, mask, !StreamHeaders, false, false);
    M.reset(mask);
    if (StreamHeaders) S.SetPosition(hp + 12 + len);
  });
  return pages;
}
int32_t TQuillotIO::LoadTiffFile(const std::string& FileName) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, FileName] { LoadTiffFile(FileName); }, true, &inPlace)) return -1;
  int32_t pages = 0;
  std::unique_ptr<TQxWideFileStream> probe;
  try {
    probe = std::make_unique<TQxWideFileStream>(FileName, kOpenRead);
  } catch (...) {
    // The load below meets the same failure and reports it.
  }
  if (probe && TiffPageMissing(*probe, true, *Params, pages)) {
    Aborting = true;
    DoFinishWork();
    return pages;
  }
  probe.reset();
  LoadFileMember(FileName, qxffTIFF, {}, [this, &pages](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    if (!Have(QxCodecServices.ReadTiffStream, P, Params->ReadError)) return;
    TQxBufferedReadStream b(&S, 8192, QxBufferedReadRelative);
    TQxMask* mask = nullptr;
    QxCodecServices.ReadTiffStream(WorkTarget(), &b, pages, *Params, P, false, mask, true, false, false);
    M.reset(mask);
  });
  return pages;
}

void TQuillotIO::LoadPcxStream(TStream& Stream) {
  LoadStreamMember(Stream, qxffPCX, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    if (!Have(QxCodecServices.ReadPcxStream, P, Params->ReadError)) return;
    int64_t size = S.Size();
    int64_t hp = S.Position();
    int64_t after = -1;
    if (StreamHeaders) {
      TStreamHeader h;
      if (!h.Read(S) || std::memcmp(h.Bytes, "PCX", 3) != 0) {
        Params->ReadError = kQxWrongStreamHeaderText;
        P.Abort();
        return;
      }
      if (h.Is("PCX2")) {
        size = h.Length();
        after = hp + 12 + size;
      } else {
        S.SetPosition(hp + 4);
      }
    }
    QxCodecServices.ReadPcxStream(&S, WorkTarget(), *Params, size, P, false);
    if (after >= 0) S.SetPosition(after);
  });
}
void TQuillotIO::LoadPcxFile(const std::string& FileName) {
  LoadFileMember(FileName, qxffPCX, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    if (Have(QxCodecServices.ReadPcxStream, P, Params->ReadError)) QxCodecServices.ReadPcxStream(&S, WorkTarget(), *Params, S.Size(), P, false);
  });
}

#define QX_SIMPLE_LOAD(NAME, FORMAT, STEPS, CALL)                                                          \
  void TQuillotIO::Load##NAME##File(const std::string& FileName) {                                         \
    LoadFileMember(FileName, FORMAT, STEPS, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) { \
      (void)M;                                                                                             \
      CALL;                                                                                                \
    });                                                                                                    \
  }                                                                                                        \
  void TQuillotIO::Load##NAME##Stream(TStream& Stream) {                                                   \
    LoadStreamMember(Stream, FORMAT, STEPS, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) { \
      (void)M;                                                                                             \
      CALL;                                                                                                \
    });                                                                                                    \
  }

namespace {
TQuillotIO::TLoadSteps NoDpiSteps() {
  TQuillotIO::TLoadSteps s;
  s.DefaultDpi = s.Adjust = s.ViewDpi = false;
  return s;
}
}  // namespace

void TQuillotIO::LoadTgaFile(const std::string& FileName) {
  LoadFileMember(FileName, qxffTGA, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadTgaBody(S, P, M);
  });
}
// A Targa stream leaves the view's resolution as it is.
void TQuillotIO::LoadTgaStream(TStream& Stream) {
  TLoadSteps steps;
  steps.ViewDpi = false;
  LoadStreamMember(Stream, qxffTGA, steps, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
    ReadTgaBody(S, P, M);
  });
}
void TQuillotIO::ReadTgaBody(TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M) {
  if (!Have(QxCodecServices.ReadTgaStream, P, Params->ReadError)) return;
  TQxMask* mask = nullptr;
  QxCodecServices.ReadTgaStream(&S, WorkTarget(), *Params, P, false, mask, false);
  M.reset(mask);
}
QX_SIMPLE_LOAD(Jp2, qxffJP2, {}, {
  if (Have(QxCodecServices.ReadJpeg2000Stream, P, Params->ReadError)) QxCodecServices.ReadJpeg2000Stream(&S, WorkTarget(), *Params, P, false);
})
QX_SIMPLE_LOAD(J2k, qxffJ2K, {}, {
  if (Have(QxCodecServices.ReadJpeg2000Stream, P, Params->ReadError)) QxCodecServices.ReadJpeg2000Stream(&S, WorkTarget(), *Params, P, false);
})
QX_SIMPLE_LOAD(Dcx, qxffDCX, {}, {
  if (Have(QxCodecServices.ReadDcxStream, P, Params->ReadError)) QxCodecServices.ReadDcxStream(&S, WorkTarget(), *Params, P, false);
})
QX_SIMPLE_LOAD(Hdp, qxffHDP, {}, {
  if (Have(QxCodecServices.ReadHDPStream, P, Params->ReadError)) QxCodecServices.ReadHDPStream(&S, WorkTarget(), *Params, P, false);
})
QX_SIMPLE_LOAD(Dicom, qxffDICOM, NoDpiSteps(), {
  if (Have(QxCodecServices.ReadDicomStream, P, Params->ReadError)) QxCodecServices.ReadDicomStream(&S, *Params, WorkTarget(), P, false);
})
namespace {
// The PSD member adjusts the resolution itself: a view's picture is not what was read until it arrives. For a
// view the file is read aside and the picture's transparency goes only when the file's picture comes; without
// one the file is read into the picture, whose transparency is set aside as for any other format.
TQuillotIO::TLoadSteps PsdSteps(TQxView* Attached) {
  TQuillotIO::TLoadSteps s;
  const auto& Hooks = QxIOViewHooks();
  s.KeepAlpha = Attached && Hooks.IsQuillotView && Hooks.IsQuillotView(Attached);
  s.Adjust = false;
  return s;
}
}  // namespace

void TQuillotIO::LoadPsdFile(const std::string& FileName) {
  LoadFileMember(FileName, qxffPSD, PsdSteps(FAttachedQuillot), [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) { ReadPsdBody(S, P); });
}
void TQuillotIO::LoadPsdStream(TStream& Stream) {
  LoadStreamMember(Stream, qxffPSD, PsdSteps(FAttachedQuillot), [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) { ReadPsdBody(S, P); });
}

// The merged image into the work bitmap and, as asked, the file's layers into the attached view; a single
// layer's transparency becomes the picture's alpha channel.
void TQuillotIO::ReadPsdBody(TStream& S, TQxProgressInfo& P) {
  if (!Have(QxCodecServices.ReadPsdStream, P, Params->ReadError)) return;
  const auto& Hooks = QxIOViewHooks();
  TQxView* View = FAttachedQuillot && Hooks.IsQuillotView && Hooks.IsQuillotView(FAttachedQuillot) ? FAttachedQuillot : nullptr;
  // The records are layer objects of the view library: without it they are not asked for.
  const bool WithRecords = Hooks.TakePsdLayers != nullptr;
  TQxPsdLayerTake How;
  How.LoadLayers = Params->PsdLoadLayers != 0;
  How.Replace = Params->PsdReplaceLayers != 0;
  How.UseExifThumbnail = Params->UseExifThumbnail;
  if (!View) {
    // Layers have nowhere to go without a view: the merged image is the picture (asking the reader for the
    // layers would make it skip the merged image and leave the earlier picture in place).
    How.LoadLayers = false;
    // Set aside already by the load (PsdSteps): a removal here would count as a change to the picture.
    if (WorkTarget()->HasAlphaChannel()) WorkTarget()->RemoveAlphaChannel(false, 0xFFFFFF);
    TList Records;
    QxCodecServices.ReadPsdStream(&S, WorkTarget(), *Params, P, How.LoadLayers, WithRecords ? &Records : nullptr);
    if (WithRecords) Hooks.TakePsdLayers(nullptr, Records, P.Aborting() ? nullptr : WorkTarget(), How);
    if (!P.Aborting()) AdjustReadDPI(WorkTarget());
    return;
  }
  // A view's picture and layers change only once the whole file has been read, and on the view's own
  // thread, where it paints them.
  struct TRead {
    TQxBitmap Merged;
    TList Records;
    TRead() = default;
    TRead(const TRead&) = delete;
    TRead& operator=(const TRead&) = delete;
    // What no hand-over took (a handler raised before it): the layer records still go.
    ~TRead() {
      const auto& H = QxIOViewHooks();
      if (Records.Count() > 0 && H.TakePsdLayers) H.TakePsdLayers(nullptr, Records, nullptr, TQxPsdLayerTake{});
    }
  };
  auto Got = std::make_shared<TRead>();
  // The file's resolution goes into the view with its picture: a view that refuses the picture keeps its own.
  TForViewHeld ForView(*this);
  QxCodecServices.ReadPsdStream(&S, &Got->Merged, *Params, P, How.LoadLayers, WithRecords ? &Got->Records : nullptr);
  How.Width = Params->Width;
  How.Height = Params->Height;
  if (P.Aborting()) {
    if (WithRecords) Hooks.TakePsdLayers(nullptr, Got->Records, nullptr, How);
    return;
  }
  // Layers read into the view leave the current picture as it is; otherwise the merged image is it, made
  // whole here, where it is still the load's own: a single layer's transparency, then the resolution.
  const bool IntoLayers = How.LoadLayers && Got->Records.Count() > 0;
  if (!IntoLayers) {
    if (WithRecords) Hooks.TakePsdLayers(nullptr, Got->Records, &Got->Merged, How);
    AdjustReadDPI(&Got->Merged);
  }
  // No layers to hand over: the picture is in place when the load ends, as every other format's is, so that
  // a caller who waits for the workers finds what the parameters describe. Replacing the view's layers waits
  // for the view's thread, which puts it in once the view takes the load: one refused on the way leaves the
  // layer that was current its own picture.
  if (!IntoLayers && !(How.LoadLayers && How.Replace)) {
    if (!Got->Merged.IsEmpty()) {
      WorkTarget()->RemoveAlphaChannel(false, 0xFFFFFF);
      WorkTarget()->AssignFrom(&Got->Merged);
    }
    return;
  }
  // A later load that showed its picture before this one arrives has the last word.
  const uint64_t Stamp = CurrentLoadStamp();
  How.Stamp = Stamp;
  // The attachment the file was read for: a view detached and attached again, or a new one at a freed one's
  // address, is another.
  const uint64_t Attached = AttachSerial();
  const std::shared_ptr<TForViewHeld::TWork> Dpi = ForView.Take();
  std::function<void()> Hand = [this, Alive = FAlive, View, Got, How, WithRecords, IntoLayers, Stamp, Attached, Dpi] {
    const auto& H = QxIOViewHooks();
    // Dropped when the component or the view is gone or moved on, or a later load has shown its picture; the
    // view's change handlers, run as its layers are cleared, may free either. A load whose view went or was
    // left never got its picture in: it failed, and says why. One a later load overtook has nothing to say.
    auto drop = [&](bool ViewLost) {
      Dpi->Refuse();
      if (WithRecords) H.TakePsdLayers(nullptr, Got->Records, nullptr, How);
      if (!ViewLost || !*Alive) return;
      Aborting = true;
      Params->ReadError = "The view was gone or detached before the file could go into it";
    };
    auto lost = [&] { return AttachSerial() != Attached || ViewWentAway(Attached) || FAttachedQuillot != View; };
    if (!*Alive || lost()) return drop(true);
    Dpi->Hold();
    if (View->ShownLoadStamp() > Stamp) return drop(false);
    // A handler that raises before the file's pictures are in refuses the load as one that detaches does: the
    // view keeps its layers (the one that was current is again as the unwinding lets the noted ones go, the
    // ones made for the file go in PutPsdLayers) and its resolution.
    const TControlWatch watched(View);
    const int32_t dpiX = View->DpiX(), dpiY = View->DpiY();
    bool in = false;
    try {
    // Replacing, the view's layers are noted, not cleared, until the file's pictures go in: a load
    // refused on the way (by what the callbacks of the change did) leaves them as the callbacks left them.
    std::unique_ptr<TQxLayersAside> aside;
    if (How.LoadLayers && How.Replace && H.SetLayersAside) {
      const TControlWatch view(View);
      aside = H.SetLayersAside(View, Stamp);
      if (!*Alive) return drop(true);
      if (!view || lost()) return drop(true);
      if (View->ShownLoadStamp() > Stamp) return drop(false);
    }
    Dpi->Run();
    if (!*Alive || lost()) return drop(true);
    if (!IntoLayers && WorkTarget() && !Got->Merged.IsEmpty()) {
      // A worker of another component may be putting its picture into the same bitmap.
      const TQxPictureHold picture(*View);
      if (View->ShownLoadStamp() > Stamp) return;
      if (aside) aside->Take();
      WorkTarget()->RemoveAlphaChannel(false, 0xFFFFFF);
      WorkTarget()->AssignFrom(&Got->Merged);
      View->PictureLock().NoteChange();
      View->NoteLoadShown(Stamp);
      in = true;
    }
    // The layers' pictures go in under the picture lock, with the stamp checked there, once the layers are
    // added; the callbacks run meanwhile may free the view.
    const TControlWatch view(View);
    if (WithRecords && IntoLayers) {
      TQxPsdLayerTake how = How;
      how.Aside = aside.get();
      how.In = &in;
      H.TakePsdLayers(View, Got->Records, WorkTarget(), how);
    }
    // Not taken (a later picture came first, or the view went): the view's own layers go back now.
    aside.reset();
    if (view) {
      View->NoteLoadShown(Stamp);
    } else if (!in && *Alive) {
      // Freed by a handler before the file's pictures went in.
      Aborting = true;
      Params->ReadError = "The view was gone or detached before the file could go into it";
    }
    } catch (...) {
      if (in) throw;
      Dpi->Refuse();
      if (watched && View->DpiX() != dpiX) View->SetDpiX(dpiX);
      if (watched && View->DpiY() != dpiY) View->SetDpiY(dpiY);
      if (*Alive) {
        Aborting = true;
        Params->ReadError = "A handler of the view raised before the file could go into it";
      }
      throw;
    }
  };
  if (!HandOverAfterWorker(View, Hand)) Hand();
}

// The after-load resolution step of the PSD member, on the bitmap that holds what was read.
void TQuillotIO::AdjustReadDPI(TQxBitmap* Bitmap) {
  if (!AutoAdjustDPI) return;
  ApplyDefaultDpi();  // as the other members do before adjusting
  if (Bitmap == WorkTarget())
    AdjustDPI();
  else
    AdjustDPIOf(Bitmap);
}

void TQuillotIO::LoadRawFile(const std::string& FileName) {
  const TWorkRun run(*this);
  std::unique_ptr<TQxWideFileStream> f;
  f = std::make_unique<TQxWideFileStream>(FileName, kOpenRead);
  LoadRawStream(*f);
  Params->FileName = FileName;
}
void TQuillotIO::LoadRawStream(TStream& Stream) {
  const TWorkRun run(*this);
  const int32_t id = QxFileTypeByExtension("RAW");
  if (id != qxffRAW && id != 0) {
    LoadFromStreamAs(Stream, id);
    return;
  }
  LoadStreamMember(Stream, qxffRAW, {}, [this](TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>&) {
    if (Have(QxCodecServices.ReadCameraRawStream, P, Params->ReadError))
      QxCodecServices.ReadCameraRawStream(&S, WorkTarget(), *Params, P, false);
  });
}

void TQuillotIO::LoadVectorFile(const std::string& FileName, int32_t FormatId) {
  const TWorkRun run(*this);
  const std::weak_ptr<bool> alive = FAlive;
  LoadFileByHandler(FileName, FormatId);
  if (StillAlive(alive) && !Aborting) Params->FileType = FormatId;
}
void TQuillotIO::LoadVectorStream(TStream& Stream, int32_t FormatId) {
  const TWorkRun run(*this);
  // Without a reader for the file the load fails; it never reports success with nothing loaded. The view the
  // file goes into may be freed by its callbacks, and the component with it when it is its own.
  const std::weak_ptr<bool> alive = FAlive;
  LoadStreamByHandler(Stream, FormatId);
  if (!StillAlive(alive)) return;
  // The objects readers name the type themselves when the load ends, which for a view on a window comes
  // later, on its own thread.
  if (!Aborting && FormatId != qxffVect && FormatId != qxffLayersAndObjects) Params->FileType = FormatId;
}

// ---- savers

namespace {

// An 8-bit alpha channel goes to the writer as it stands, also one whose rows come one at a time: the
// writer reads a picture row and its alpha row from their own bitmaps, each row once per pass. Other
// channels become a mask first. Either way the pixels are looked at, as the opaque flag may be stale.
void WritePngWithAlpha(TStream& S, TQxBitmap& Bitmap, TIOParamsVals& Params, TQxProgressInfo& P) {
  TQxBitmap* A = Bitmap.HasAlphaChannel() ? Bitmap.GetAlphaChannel() : nullptr;
  if (A && A->PixelFormat() == TQxPixelFormat::qx8g) {
    WritePngStream(S, Bitmap, Params, P, nullptr, A);
    return;
  }
  std::unique_ptr<TQxMask> m;
  if (A) {
    m = std::make_unique<TQxMask>();
    QxMaskFromBitmap(A, m.get());
    m->UpdateFull();
  }
  WritePngStream(S, Bitmap, Params, P, m.get());
}

}  // namespace

void TQuillotIO::SavePngFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffPNG, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    WritePngWithAlpha(S, *WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SavePngStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    WritePngWithAlpha(S, *WorkTarget(), *Params, P);
  });
}

void TQuillotIO::SaveBmpFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffBMP, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    WriteBmpStream(S, *WorkTarget(), *Params, Params->BmpAlphaChannel != 0, P);
  });
}
void TQuillotIO::SaveBmpStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    WriteBmpStream(S, *WorkTarget(), *Params, Params->BmpAlphaChannel != 0, P);
  });
}

void TQuillotIO::SavePxmFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffPXM, TSaveConvert::Pxm,
                 [this](TStream& S, TQxProgressInfo& P) { WritePxmStream(S, *WorkTarget(), *Params, P); });
}
void TQuillotIO::SavePxmStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::PxmStream,
                   [this](TStream& S, TQxProgressInfo& P) { WritePxmStream(S, *WorkTarget(), *Params, P); });
}

void TQuillotIO::SaveWbmpFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffWBMP, TSaveConvert::To24,
                 [this](TStream& S, TQxProgressInfo& P) { WriteWbmpStream(S, *WorkTarget(), P); });
}
void TQuillotIO::SaveWbmpStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24,
                   [this](TStream& S, TQxProgressInfo& P) { WriteWbmpStream(S, *WorkTarget(), P); });
}

namespace {
void IcoSizesOf(const TIOParamsVals& P, std::vector<TQxIcoSize>& sizes, std::vector<int32_t>& bits) {
  for (int i = 0; i < 16 && P.IcoSizes[i][0] > 0; ++i) {
    sizes.push_back({P.IcoSizes[i][0], P.IcoSizes[i][1]});
    bits.push_back(P.IcoBitCounts[i]);
  }
}
}  // namespace

void TQuillotIO::SaveIcoFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffICO, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    std::vector<TQxIcoSize> sizes;
    std::vector<int32_t> bits;
    IcoSizesOf(*Params, sizes, bits);
    WriteIcoStream(S, *WorkTarget(), *Params, P, sizes, bits);
  });
}
void TQuillotIO::SaveIcoStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    std::vector<TQxIcoSize> sizes;
    std::vector<int32_t> bits;
    IcoSizesOf(*Params, sizes, bits);
    WriteIcoStream(S, *WorkTarget(), *Params, P, sizes, bits);
  });
}

void TQuillotIO::SaveJpegFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffJPEG, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    QxPrepareJpegMarkers(*Params);
    WriteJpegStream(&S, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SaveJpegStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    const int64_t hp = S.Position();
    if (StreamHeaders) {
      uint8_t z[12] = {0};
      S.WriteBuffer(z, 12);
    }
    QxPrepareJpegMarkers(*Params);
    WriteJpegStream(&S, WorkTarget(), *Params, P);
    if (StreamHeaders) WriteStreamHeader(S, hp, "JFIF");
  });
}

void TQuillotIO::SaveTiffFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffTIFF, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteTiffStream, P, Params->WriteError)) QxCodecServices.WriteTiffStream(&S, 0, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SaveTiffStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    const int64_t hp = S.Position();
    if (StreamHeaders) {
      uint8_t z[12] = {0};
      S.WriteBuffer(z, 12);
    }
    if (Have(QxCodecServices.WriteTiffStream, P, Params->WriteError)) QxCodecServices.WriteTiffStream(&S, 0, WorkTarget(), *Params, P);
    if (StreamHeaders) WriteStreamHeader(S, hp, "TIFF");
  });
}
void TQuillotIO::SaveGifFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffGIF, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteGifStream, P, Params->WriteError)) QxCodecServices.WriteGifStream(&S, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SaveGifStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteGifStream, P, Params->WriteError)) QxCodecServices.WriteGifStream(&S, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SavePcxFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffPCX, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WritePcxStream, P, Params->WriteError)) QxCodecServices.WritePcxStream(&S, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SavePcxStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    const int64_t hp = S.Position();
    if (StreamHeaders) {
      uint8_t z[12] = {0};
      S.WriteBuffer(z, 12);
    }
    if (Have(QxCodecServices.WritePcxStream, P, Params->WriteError)) QxCodecServices.WritePcxStream(&S, WorkTarget(), *Params, P);
    if (StreamHeaders && !Aborting) WriteStreamHeader(S, hp, "PCX2");
  });
}
void TQuillotIO::SaveDcxFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffDCX, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.InsertDcxPage, P, Params->WriteError)) QxCodecServices.InsertDcxPage(&S, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SaveDcxStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    S.SetSize(0);
    if (Have(QxCodecServices.InsertDcxPage, P, Params->WriteError)) QxCodecServices.InsertDcxPage(&S, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SaveTgaFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffTGA, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    if (!Have(QxCodecServices.WriteTgaStream, P, Params->WriteError)) return;
    std::unique_ptr<TQxMask> m;
    if (WorkTarget()->HasAlphaChannel()) {
      m = std::make_unique<TQxMask>();
      QxMaskFromBitmap(WorkTarget()->GetAlphaChannel(), m.get());
      m->UpdateFull();  // the opaque flag may be stale: look at the pixels
    }
    QxCodecServices.WriteTgaStream(&S, WorkTarget(), *Params, P, m.get());
  });
}
void TQuillotIO::SaveTgaStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    if (!Have(QxCodecServices.WriteTgaStream, P, Params->WriteError)) return;
    std::unique_ptr<TQxMask> m;
    if (WorkTarget()->HasAlphaChannel()) {
      m = std::make_unique<TQxMask>();
      QxMaskFromBitmap(WorkTarget()->GetAlphaChannel(), m.get());
      m->UpdateFull();  // the opaque flag may be stale: look at the pixels
    }
    QxCodecServices.WriteTgaStream(&S, WorkTarget(), *Params, P, m.get());
  });
}
void TQuillotIO::SaveJp2File(const std::string& FileName) {
  SaveFileMember(FileName, qxffJP2, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteJpeg2000Stream, P, Params->WriteError)) QxCodecServices.WriteJpeg2000Stream(&S, WorkTarget(), *Params, P, 0);
  });
}
void TQuillotIO::SaveJp2Stream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteJpeg2000Stream, P, Params->WriteError)) QxCodecServices.WriteJpeg2000Stream(&S, WorkTarget(), *Params, P, 0);
  });
}
void TQuillotIO::SaveJ2kFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffJ2K, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteJpeg2000Stream, P, Params->WriteError)) QxCodecServices.WriteJpeg2000Stream(&S, WorkTarget(), *Params, P, 1);
  });
}
void TQuillotIO::SaveJ2kStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteJpeg2000Stream, P, Params->WriteError)) QxCodecServices.WriteJpeg2000Stream(&S, WorkTarget(), *Params, P, 1);
  });
}
void TQuillotIO::SavePsFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffPS, TSaveConvert::To24,
                 [this](TStream& S, TQxProgressInfo& P) { WritePsStream(&S, WorkTarget(), *Params, P); });
}
void TQuillotIO::SavePsStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24,
                   [this](TStream& S, TQxProgressInfo& P) { WritePsStream(&S, WorkTarget(), *Params, P); });
}
void TQuillotIO::SavePdfFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffPDF, TSaveConvert::To24,
                 [this](TStream& S, TQxProgressInfo& P) { WritePdfStream(&S, WorkTarget(), *Params, P); });
}
void TQuillotIO::SavePdfStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::To24,
                   [this](TStream& S, TQxProgressInfo& P) { WritePdfStream(&S, WorkTarget(), *Params, P); });
}

void TQuillotIO::SavePsdFile(const std::string& FileName) {
  auto Taken = TakePsdLayersForWorker();
  SaveFileMember(FileName, qxffPSD, TSaveConvert::None,
                 [this, Taken](TStream& S, TQxProgressInfo& P) { WritePsdBody(S, P, Taken.get()); });
}
void TQuillotIO::SavePsdStream(TStream& Stream) {
  auto Taken = TakePsdLayersForWorker();
  SaveStreamMember(Stream, TSaveConvert::None,
                   [this, Taken](TStream& S, TQxProgressInfo& P) { WritePsdBody(S, P, Taken.get()); });
}

struct TQuillotIO::TPsdLayersTaken {
  TQxBitmap Merged;
  TList Layers;
  ~TPsdLayersTaken() {
    if (QxIOViewHooks().TakePsdLayers) QxIOViewHooks().TakePsdLayers(nullptr, Layers, nullptr, TQxPsdLayerTake{});
  }
};

// A save that goes to a worker composes and copies the view's layers here, on the caller's thread: the
// worker never draws the view's layers while the view paints them.
std::shared_ptr<TQuillotIO::TPsdLayersTaken> TQuillotIO::TakePsdLayersForWorker() {
  const auto& Hooks = QxIOViewHooks();
  if (IsInsideIOThread() || FOwnsBitmap || !AsyncMode || !FAttachedQuillot || !Hooks.PsdSaveLayers ||
      WorkBitmapOnlySaves > 0)
    return nullptr;
  // Loads asked before it are still to come, or what they left for this thread: the layers are taken at the
  // save's turn (WritePsdBody).
  if (PendingWorkers() > 0 || HasPutAside()) return nullptr;
  auto Taken = std::make_shared<TPsdLayersTaken>();
  if (!Hooks.PsdSaveLayers(FAttachedQuillot, Taken->Merged, Taken->Layers, true)) return nullptr;
  return Taken;
}

// A layered view is saved whole: every layer, beside all of them composed as the merged image.
void TQuillotIO::WritePsdBody(TStream& S, TQxProgressInfo& P, TPsdLayersTaken* Taken) {
  if (!Have(QxCodecServices.WritePsdStream, P, Params->WriteError)) return;
  if (Taken) {
    QxCodecServices.WritePsdStream(&S, *Params, P, &Taken->Merged, &Taken->Layers);
    return;
  }
  // A picture saved as its own (a layer of a layers file, or with no layered view) keeps its transparency.
  auto WriteOwnPicture = [&] {
    if (Have(QxCodecServices.WritePsdPicture, P, Params->WriteError))
      QxCodecServices.WritePsdPicture(&S, *Params, P, WorkTarget());
  };
  if (WorkBitmapOnlySaves > 0) {
    WriteOwnPicture();
    return;
  }
  const auto& Hooks = QxIOViewHooks();
  if (OnWorker() && FAttachedQuillot && Hooks.PsdSaveLayers) {
    // Copies taken on the view's thread, where it paints, once the loads before this save are in.
    TPsdLayersTaken Own;
    bool Took = false;
    std::function<void()> Take = [&] { Took = Hooks.PsdSaveLayers(FAttachedQuillot, Own.Merged, Own.Layers, true); };
    if (!Hooks.RunOnViewThread || !Hooks.RunOnViewThread(FAttachedQuillot, Take)) Take();
    if (Took) {
      QxCodecServices.WritePsdStream(&S, *Params, P, &Own.Merged, &Own.Layers);
      return;
    }
  }
  TQxBitmap Merged;
  TList Layers;
  if (FAttachedQuillot && Hooks.PsdSaveLayers && Hooks.PsdSaveLayers(FAttachedQuillot, Merged, Layers, false)) {
    QxCodecServices.WritePsdStream(&S, *Params, P, &Merged, &Layers);
    return;
  }
  WriteOwnPicture();
}
void TQuillotIO::SaveHdpFile(const std::string& FileName) {
  SaveFileMember(FileName, qxffHDP, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteHDPStream, P, Params->WriteError)) QxCodecServices.WriteHDPStream(&S, WorkTarget(), *Params, P);
  });
}
void TQuillotIO::SaveHdpStream(TStream& Stream) {
  SaveStreamMember(Stream, TSaveConvert::None, [this](TStream& S, TQxProgressInfo& P) {
    if (Have(QxCodecServices.WriteHDPStream, P, Params->WriteError)) QxCodecServices.WriteHDPStream(&S, WorkTarget(), *Params, P);
  });
}

// ============================================================ dispatchers

bool TQuillotIO::LoadBuiltInFile(const std::string& FileName, TQxFileFormatId Format, bool WithExtras) {
  switch (Format) {
    case qxffTIFF: LoadTiffFile(FileName); return true;
    case qxffGIF: LoadGifFile(FileName); return true;
    case qxffJPEG: LoadJpegFile(FileName); return true;
    case qxffPCX: LoadPcxFile(FileName); return true;
    case qxffBMP: LoadBmpFile(FileName); return true;
    case qxffICO: LoadIcoFile(FileName); return true;
    case qxffCUR: LoadCurFile(FileName); return true;
    case qxffPNG: LoadPngFile(FileName); return true;
    case qxffWMF:
    case qxffEMF: ImportMetafile(FileName, -1, -1, true); return true;
    case qxffTGA: LoadTgaFile(FileName); return true;
    case qxffPXM: LoadPxmFile(FileName); return true;
    case qxffJP2: LoadJp2File(FileName); return true;
    case qxffJ2K: LoadJ2kFile(FileName); return true;
    case qxffWBMP: LoadWbmpFile(FileName); return true;
    case qxffDCX: LoadDcxFile(FileName); return true;
    case qxffRAW: LoadRawFile(FileName); return true;
    case qxffPSD: LoadPsdFile(FileName); return true;
    case qxffVect:
    case qxffLayers:
    case qxffLayersAndObjects: LoadVectorFile(FileName, Format); return true;
    case qxffDICOM: LoadDicomFile(FileName); return true;
    case qxffHDP: LoadHdpFile(FileName); return true;
    case qxffRawBitmap:
      if (!WithExtras) return false;
      LoadRawBitmapFile(FileName);
      return true;
    default: return false;
  }
}

bool TQuillotIO::LoadBuiltInStream(TStream& Stream, TQxFileFormatId Format, bool WithExtras) {
  switch (Format) {
    case qxffTIFF: LoadTiffStream(Stream); return true;
    case qxffGIF: LoadGifStream(Stream); return true;
    case qxffJPEG: LoadJpegStream(Stream); return true;
    case qxffPCX: LoadPcxStream(Stream); return true;
    case qxffBMP: LoadBmpStream(Stream); return true;
    case qxffICO: LoadIcoStream(Stream); return true;
    case qxffCUR: LoadCurStream(Stream); return true;
    case qxffPNG: LoadPngStream(Stream); return true;
    case qxffWMF:
    case qxffEMF:
      if (WithExtras) return false;
      ImportMetafileStream(Stream, -1, -1, true);
      return true;
    case qxffTGA: LoadTgaStream(Stream); return true;
    case qxffPXM: LoadPxmStream(Stream); return true;
    case qxffJP2: LoadJp2Stream(Stream); return true;
    case qxffJ2K: LoadJ2kStream(Stream); return true;
    case qxffDCX: LoadDcxStream(Stream); return true;
    case qxffRAW: LoadRawStream(Stream); return true;
    case qxffPSD: LoadPsdStream(Stream); return true;
    case qxffVect:
    case qxffLayers:
    case qxffLayersAndObjects: LoadVectorStream(Stream, Format); return true;
    case qxffDICOM: LoadDicomStream(Stream); return true;
    case qxffHDP: LoadHdpStream(Stream); return true;
    case qxffWBMP:
      if (!WithExtras) return false;
      LoadWbmpStream(Stream);
      return true;
    case qxffRawBitmap:
      if (!WithExtras) return false;
      LoadRawBitmapStream(Stream);
      return true;
    default: return false;
  }
}

void TQuillotIO::RegistryLoadFile(const std::string& FileName, TQxFileFormatInfo* Entry, bool AsFileAs) {
  const TWorkRun run(*this);
  const TQxFileFormatId id = Entry->FormatId;
  // The parameters are the worker's from its turn on: it starts them afresh itself.
  TInPlaceLoad inPlace;
  if (Entry->ReadRoutine) {
    if (AsFileAs) {
      if (RunAsync([this, FileName, id] { LoadFromFileAs(FileName, id); }, true, &inPlace)) return;
    } else {
      if (RunAsync([this, FileName] { LoadFromFile(FileName); }, true, &inPlace)) return;
    }
    // Loads asked before this one into the view end first, and their handlers may unregister the format.
    Entry = QxFileFormatByType(id);
    if (!Entry) {
      Aborting = true;
      Params->ReadError = kFormatWentWaiting;
      return;
    }
  }
  Params->FileName.clear();
  Params->FileType = 0;
  Params->ResetInfo();
  if (!Entry->ReadRoutine) {
    Aborting = true;
    Params->ReadError = QxNoReaderText(Entry->FormatId);
    DoFinishWork();
    return;
  }
  Aborting = true;
  if (!MakeConsistentBitmap({})) {
    if (AsFileAs) DoFinishWork();
    return;
  }
  const std::unique_ptr<TQxWideFileStream> f = OpenForLoad(FileName);
  Aborting = false;
  TQxProgressInfo pr = MakeProgress();
  Params->FileName = FileName;
  Params->FileType = id;
  const uint64_t WritesBefore = WorkTarget()->WriteCount();
  const TIOKept kept(*this);
  {
    // The file's resolution goes into the view with the picture (LoadBody).
    TForViewHeld ForView(*this);
    try {
      Entry->ReadRoutine(*f, *WorkTarget(), *Params, pr, false);
      QxRaiseIfLost(pr);
    } catch (...) {
      if (kept.Gone()) throw;
      Aborting = true;
      // A progress handler freed the view the picture went into: the load ends here as failed.
      if (pr.Gone()) {
        Params->ReadError = LostText(pr.Lost, false, false);
        DoFinishWork();
        throw;
      }
      if (Params->ReadError.empty()) Params->ReadError = kQxNotReadWholeText;
      if (AsFileAs) {
        DoFinishWork();
        throw;
      }
    }
    // A reader that gives up without a word still leaves the caller a reason.
    if (Aborting && Params->ReadError.empty()) Params->ReadError = kQxNotReadWholeText;
    if (!Aborting || AsFileAs) {
      if (AutoAdjustDPI) AdjustDPI();
      UpdateViewDPI();
    }
    UpdateViewAfterLoad(WritesBefore);
    if (kept.Gone()) return;
  }
  DoFinishWork();
}

void TQuillotIO::RegistryLoadStream(TStream& Stream, TQxFileFormatInfo* Entry, bool AsStreamAs) {
  const TWorkRun run(*this);
  const TQxFileFormatId id = Entry->FormatId;
  TInPlaceLoad inPlace;
  if (AsStreamAs) {
    if (RunAsync([this, &Stream, id] { LoadFromStreamAs(Stream, id); }, true, &inPlace)) return;
  } else {
    if (RunAsync([this, &Stream] { LoadFromStream(Stream); }, true, &inPlace)) return;
  }
  // As for a file (RegistryLoadFile).
  Entry = QxFileFormatByType(id);
  if (!Entry) {
    Aborting = true;
    Params->ReadError = kFormatWentWaiting;
    return;
  }
  Params->ResetInfo();
  Params->FileName.clear();
  Params->FileType = 0;
  if (!Entry->ReadRoutine) {
    Aborting = true;
    Params->ReadError = QxNoReaderText(Entry->FormatId);
    DoFinishWork();
    return;
  }
  Aborting = false;
  TQxProgressInfo pr = MakeProgress();
  if (!MakeConsistentBitmap({})) {
    DoFinishWork();
    return;
  }
  Params->FileType = id;
  const uint64_t WritesBefore = WorkTarget()->WriteCount();
  const TIOKept kept(*this);
  {
    // The file's resolution goes into the view with the picture (LoadBody).
    TForViewHeld ForView(*this);
    try {
      Entry->ReadRoutine(Stream, *WorkTarget(), *Params, pr, false);
      QxRaiseIfLost(pr);
    } catch (const EQxWorkFreed&) {
      // A progress handler freed the component or the view the picture went into.
      if (kept.Gone()) throw;
      Aborting = true;
      Params->ReadError = LostText(pr.Lost, false, true);
      DoFinishWork();
      throw;
    }
    // A reader that gives up without a word still leaves the caller a reason.
    if (Aborting && Params->ReadError.empty()) Params->ReadError = kQxNotReadWholeText;
    if (AutoAdjustDPI) AdjustDPI();
    UpdateViewDPI();
    UpdateViewAfterLoad(WritesBefore);
    if (kept.Gone()) return;
  }
  DoFinishWork();
}

void TQuillotIO::LoadFromFile(const std::string& FileName) {
  const TWorkRun run(*this);
  if (!WorkTarget()) return;
  if (FileName.empty()) {
    Aborting = true;
    DoFinishWork();
    return;
  }
  if (QxURLKindW(FileName) != 0) {
    LoadFromURL(FileName);
    return;
  }
  const std::string ext = QxLowerFileExtW(FileName, true);
  if (ext == ".avi") {
    // A frame refused leaves the component naming the file it named before.
    const std::string nameBefore = Params->FileName;
    const int32_t typeBefore = Params->FileType;
    OpenAviFile(FileName);
    // The frame's handlers (those of the loads it waits for, its finish event) may free the component.
    const TIOKept kept(*this);
    const bool ran = Aborting || LoadAviFrameKept(Params->ImageIndex);
    if (kept.Gone()) return;
    CloseAviFile();
    Params->FileName = ran ? FileName : nameBefore;
    Params->FileType = ran ? qxffAVI : typeBefore;
    return;
  }
  TQxFileFormatInfo* e = QxFileFormatByExtension(ext);
  if (!e) {
    Aborting = true;
    Params->ReadError = kQxUnknownFormatText;
    DoFinishWork();
    return;
  }
  if (e->IsBuiltIn && LoadBuiltInFile(FileName, e->FormatId, false)) return;
  RegistryLoadFile(FileName, e, false);
}

void TQuillotIO::LoadFromURL(const std::string& URL) {
  const TWorkRun run(*this);
  TInPlaceLoad inPlace;
  if (RunAsync([this, URL] { LoadFromURL(URL); }, true, &inPlace)) return;
  TMemoryStream Data;
  std::string Ext;
  Aborting = false;
  // The handler may free the component or the view: the download stops there, as a read does.
  TQxProgressInfo pr = MakeProgress();
  const TIOKept kept(*this);
  bool Got = false;
  try {
    Got = QxDownloadURL(URL, Data, ProxyAddress, ProxyUser, ProxyPassword, pr.OnProgress, this, &Aborting, Ext);
    QxRaiseIfLost(pr);
  } catch (...) {
    if (kept.Gone()) throw;
    Aborting = true;
    if (pr.Gone()) Params->ReadError = LostText(pr.Lost, false, false);
    DoFinishWork();
    throw;
  }
  if (!Got || Aborting) {
    Aborting = true;
    DoFinishWork();
    return;
  }
  Data.Seek(0, TSeekOrigin::soBeginning);
  // A body that is no picture (an error page, say) still ends the work: an asynchronous caller waits
  // for OnFinishWork.
  if (!QxFileFormatByType(QxFindStreamFormat(Data))) {
    Aborting = true;
    Params->ReadError = kQxUnknownFormatText;
    DoFinishWork();
    return;
  }
  Data.Seek(0, TSeekOrigin::soBeginning);
  LoadFromStream(Data);
}

void TQuillotIO::LoadFromFileDetected(const std::string& FileName) {
  const TWorkRun run(*this);
  TQxFileFormatId id = QxFindFileFormat(FileName, false);
  if (id != 0)
    LoadFromFileAs(FileName, id);
  else
    LoadFromFile(FileName);
}

void TQuillotIO::LoadFromFileAs(const std::string& FileName, int32_t FileType) {
  const TWorkRun run(*this);
  TQxFileFormatInfo* e = QxFileFormatByType(FileType);
  if (!e) {
    // Nothing can read this id: say so instead of returning silently.
    Aborting = true;
    Params->ReadError = kQxUnknownFormatText;
    return;
  }
  if (e->IsBuiltIn) {
    if (!LoadBuiltInFile(FileName, FileType, true)) LoadFromFile(FileName);
    return;
  }
  RegistryLoadFile(FileName, e, true);
}

void TQuillotIO::LoadFromStream(TStream& Stream) {
  const TWorkRun run(*this);
  const int64_t p = Stream.Position();
  TQxFileFormatId id = QxFindStreamFormat(Stream);
  TQxFileFormatInfo* e = QxFileFormatByType(id);
  if (!e) {
    Aborting = true;
    Params->ReadError = kQxUnknownFormatText;
    return;
  }
  Stream.SetPosition(p);
  if (e->IsBuiltIn) {
    LoadBuiltInStream(Stream, id, false);
    return;
  }
  RegistryLoadStream(Stream, e, false);
}

void TQuillotIO::LoadFromStreamAs(TStream& Stream, int32_t FileType) {
  const TWorkRun run(*this);
  if (FileType == 0) {
    LoadFromStream(Stream);
    return;
  }
  TQxFileFormatInfo* e = QxFileFormatByType(FileType);
  if (!e) {
    Aborting = true;
    Params->ReadError = kQxUnknownFormatText;
    return;
  }
  if (e->IsBuiltIn) {
    if (!LoadBuiltInStream(Stream, FileType, true)) {
      Aborting = true;
      Params->ReadError = QxNoReaderText(FileType);
    }
    return;
  }
  RegistryLoadStream(Stream, e, true);
}

bool TQuillotIO::SaveBuiltInFile(const std::string& FileName, TQxFileFormatId Format) {
  switch (Format) {
    case qxffJPEG: SaveJpegFile(FileName); return true;
    case qxffJP2: SaveJp2File(FileName); return true;
    case qxffJ2K: SaveJ2kFile(FileName); return true;
    case qxffPCX: SavePcxFile(FileName); return true;
    case qxffDCX: SaveDcxFile(FileName); return true;
    case qxffGIF: SaveGifFile(FileName); return true;
    case qxffTIFF: SaveTiffFile(FileName); return true;
    case qxffPNG: SavePngFile(FileName); return true;
    case qxffBMP: SaveBmpFile(FileName); return true;
    case qxffTGA: SaveTgaFile(FileName); return true;
    case qxffPXM: SavePxmFile(FileName); return true;
    case qxffICO: SaveIcoFile(FileName); return true;
    case qxffWBMP: SaveWbmpFile(FileName); return true;
    case qxffPS: SavePsFile(FileName); return true;
    case qxffPDF: SavePdfFile(FileName); return true;
    case qxffPSD: SavePsdFile(FileName); return true;
    case qxffHDP: SaveHdpFile(FileName); return true;
    default: return false;
  }
}

void TQuillotIO::SaveToFile(const std::string& FileName) {
  const TWorkRun run(*this);
  if (FileName.empty()) return;
  // While an earlier save of the component runs on a worker it still writes the result: this save, refused or
  // not, comes after it (on a worker of its own, or here once the workers have ended), so what stands
  // afterwards is this one's. Run here, it also comes after the loads asked before it into the view, through
  // any component, and the hand-overs they left for this thread. A handler the wait runs may free the component.
  if (!FOwnsBitmap && !IsInsideIOThread()) {
    if (!AsyncMode) {
      if (!SettleBeforeSave()) return;
    } else if (WorkersRunning() > 0 && RunAsync([this, FileName] { SaveToFile(FileName); })) {
      return;
    }
  }
  // A reason left by an earlier save must not be read as this one's.
  Params->WriteError.clear();
  const std::string e = QxLowerFileExtW(FileName, true);
  TQxFileFormatId id = 0;
  if (ExtIn(e, {".jpg", ".jpeg", ".jpe", ".jif"})) id = qxffJPEG;
  else if (e == ".jp2") id = qxffJP2;
  else if (ExtIn(e, {".j2k", ".jpc", ".j2c"})) id = qxffJ2K;
  else if (e == ".pcx") id = qxffPCX;
  else if (e == ".dcx") id = qxffDCX;
  else if (e == ".gif") id = qxffGIF;
  else if (ExtIn(e, {".tif", ".tiff", ".fax", ".g3f", ".g3n"})) id = qxffTIFF;
  else if (e == ".png") id = qxffPNG;
  else if (ExtIn(e, {".bmp", ".dib", ".rle"})) id = qxffBMP;
  else if (ExtIn(e, {".tga", ".targa", ".vda", ".icb", ".vst", ".win"})) id = qxffTGA;
  else if (ExtIn(e, {".pxm", ".pbm", ".pgm", ".ppm"})) id = qxffPXM;
  else if (e == ".ico") id = qxffICO;
  else if (e == ".wbmp") id = qxffWBMP;
  else if (ExtIn(e, {".ps", ".eps"})) id = qxffPS;
  else if (e == ".pdf") id = qxffPDF;
  else if (e == ".psd") id = qxffPSD;
  else if (ExtIn(e, {".hdp", ".wdp"})) id = qxffHDP;
  if (id != 0) {
    SaveBuiltInFile(FileName, id);
    return;
  }
  TQxFileFormatInfo* entry = QxFileFormatByExtension(e);
  if (!entry || !entry->WriteRoutine) {
    Aborting = true;
    Params->WriteError = entry ? kQxNoWriterText : kQxUnknownFormatText;
    return;
  }
  if (entry->IsBuiltIn) {
    // Built-in formats without a saver here (raw pixels, vector and layer files) write nothing.
    if (!SaveBuiltInFile(FileName, entry->FormatId)) {
      Aborting = true;
      Params->WriteError = kQxNoWriterText;
    }
    return;
  }
  if (RunAsync([this, FileName] { SaveToFile(FileName); })) return;
  Aborting = true;
  if (!MakeConsistentBitmap({})) {
    DoFinishWork();
    return;
  }
  const TQxFileFormatId fid = entry->FormatId;
  TQxWriteRoutine write = entry->WriteRoutine;
  const TIOKept kept(*this);
  try {
    TakeSaveCopy();
    ConvertForSave(TSaveConvert::To24);
    WriteFileReplacing(FileName, [&](TStream& f, TQxProgressInfo& pr) {
      Params->FileName = FileName;
      Params->FileType = fid;
      write(f, *WorkTarget(), *Params, pr);
    });
  } catch (...) {
    // A progress handler freed the component: nothing of it is touched again.
    if (kept.Gone()) throw;
    Params->FileName = FileName;
    Params->FileType = fid;
    DoFinishWork();
    throw;
  }
  Params->FileName = FileName;
  Params->FileType = fid;
  DoFinishWork();
}

bool TQuillotIO::SaveBuiltInStream(TStream& Stream, TQxFileFormatId Format) {
  switch (Format) {
    case qxffTIFF: SaveTiffStream(Stream); return true;
    case qxffGIF: SaveGifStream(Stream); return true;
    case qxffJPEG: SaveJpegStream(Stream); return true;
    case qxffPCX: SavePcxStream(Stream); return true;
    case qxffBMP: SaveBmpStream(Stream); return true;
    case qxffICO: SaveIcoStream(Stream); return true;
    case qxffPNG: SavePngStream(Stream); return true;
    case qxffTGA: SaveTgaStream(Stream); return true;
    case qxffPXM: SavePxmStream(Stream); return true;
    case qxffJP2: SaveJp2Stream(Stream); return true;
    case qxffJ2K: SaveJ2kStream(Stream); return true;
    case qxffWBMP: SaveWbmpStream(Stream); return true;
    case qxffPS: SavePsStream(Stream); return true;
    case qxffPDF: SavePdfStream(Stream); return true;
    case qxffDCX: SaveDcxStream(Stream); return true;
    case qxffPSD: SavePsdStream(Stream); return true;
    case qxffHDP: SaveHdpStream(Stream); return true;
    default: return false;
  }
}

void TQuillotIO::SaveToStream(TStream& Stream, int32_t FileType) {
  const TWorkRun run(*this);
  if (SaveBuiltInStream(Stream, FileType)) return;
  if (RunAsync([this, &Stream, FileType] { SaveToStream(Stream, FileType); })) return;
  // A reason left by an earlier save must not be read as this one's (on a worker it was cleared already when
  // nothing else ran, and the caller may be reading it).
  if (!Params->WriteError.empty()) Params->WriteError.clear();
  TQxFileFormatInfo* e = QxFileFormatByType(FileType);
  if (!e || !e->WriteRoutine || e->IsBuiltIn) {
    Aborting = true;
    Params->WriteError = e ? kQxNoWriterText : kQxUnknownFormatText;
    return;
  }
  Aborting = false;
  if (!MakeConsistentBitmap({})) {
    DoFinishWork();
    return;
  }
  TakeSaveCopy();
  ConvertForSave(TSaveConvert::To24);
  TQxProgressInfo pr = MakeProgress();
  Params->FileType = FileType;
  int64_t Start = -1;
  try {
    Start = Stream.Position();
  } catch (const Exception&) {
  }
  const TIOKept kept(*this);
  try {
    e->WriteRoutine(Stream, *WorkTarget(), *Params, pr);
    QxRaiseIfLost(pr);
  } catch (const EQxWorkFreed&) {
    if (kept.Gone()) throw;
    Aborting = true;
    Params->WriteError = LostText(pr.Lost, true, true);
    DoFinishWork();
    throw;
  }
  // A registered writer that gives up without a word still leaves the caller a reason.
  if (Aborting && Params->WriteError.empty()) {
    Params->WriteError = "Writing to the stream stopped";
    try {
      if (Start >= 0) Params->WriteError += " after " + std::to_string(Stream.Position() - Start) + " bytes";
    } catch (const Exception&) {
    }
  } else if (!Aborting && !Params->WriteError.empty()) {
    Params->WriteError.clear();
  }
  DoFinishWork();
}
