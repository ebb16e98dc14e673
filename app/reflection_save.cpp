// Saving what the view shows: the layers merged (band by band as a writer takes rows, or whole), the
// background applied where the format cannot carry the alpha channel, and each file written to a scratch
// file first so that a failed save leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/reflection.h"
#include "imaging/codecs/psd.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/helpers.h"
#include "imaging/io/file_formats.h"
#include "imaging/foundation/utils.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/merged_rows.h"
#include "imaging/view/view.h"
#include "platform/base/exceptions.h"
#include "platform/base/files.h"
#include "platform/base/lists.h"
#include "platform/base/replace_file.h"
#include "platform/base/streams.h"
#include "platform/base/strings.h"

namespace {

// With the alpha channel removed the layers were already blended onto the background when built; the
// view shows them without alpha, and so must the file: merging with their alpha would fade them twice.
// Their alpha channels are set aside for the merge (no copies of the layers) and put back afterwards.
class TAlphaAside {
 public:
  TAlphaAside(TQuillotView* View, bool Active) {
    if (!Active) return;
    for (int32_t i = 0; i < View->LayerCount(); ++i) {
      TQxBitmap* B = View->GetLayer(i)->Bitmap;
      if (B->HasAlphaChannel()) FAside.emplace_back(B, B->SetAlphaChannel(nullptr));
    }
  }
  // A destructor must not throw: a layer resized meanwhile gets its channel fitted, not an exception.
  ~TAlphaAside() {
    for (auto& [B, A] : FAside) B->RestoreAlphaChannel(std::move(A));
  }
  TAlphaAside(const TAlphaAside&) = delete;
  TAlphaAside& operator=(const TAlphaAside&) = delete;

 private:
  std::vector<std::pair<TQxBitmap*, std::unique_ptr<TQxBitmap>>> FAside;
};

// A layer over a bitmap it does not own, placed at the origin at the bitmap's own size.
std::unique_ptr<TQxLayer> WrapBitmap(TQxBitmap* B) {
  auto L = std::make_unique<TQxLayer>(nullptr, B, true);
  L->OwnsBitmap = false;
  return L;
}

// One save's percentage, made of its stages in the order they run: each has a part of 0..100 by its
// weight (about its time on a large picture) and reports its own 0..100 within that part. What the
// caller hears never goes down, though a stage or a writer may start again from 0, and each figure once:
// a stage's many small steps often land on the same one.
class TSaveStages {
 public:
  TSaveStages(const TSaveProgress& Out, int32_t TotalWeight) : FOut(Out), FTotal(std::max(TotalWeight, 1)) {}
  // The next stage's reporter; nothing when nobody listens.
  TSaveProgress Next(int32_t Weight) {
    if (!FOut) return nullptr;
    const int64_t From = FDone;
    FDone += Weight;
    return [this, From, Weight](int32_t Per) {
      const int32_t At = int32_t((From * 100 + int64_t(Weight) * std::clamp(Per, 0, 100)) / FTotal);
      if (At < FLast || (At == FLast && FTold)) return;
      FLast = At;
      FTold = true;
      FOut(At);
    };
  }
  // Every file is written: the bar is full, whatever the last writer's final figure was.
  void Done() {
    if (FOut && FLast < 100) FOut(FLast = 100);
  }
  // A library routine's progress record for the next stage.
  TQxProgressInfo Info(int32_t Weight) {
    TQxProgressInfo I;
    if (TSaveProgress R = Next(Weight)) I.OnProgress = [R](TObject*, int32_t Per) { R(Per); };
    return I;
  }

 private:
  TSaveProgress FOut;
  int64_t FTotal, FDone = 0;
  int32_t FLast = 0;
  bool FTold = false;  // FLast was told
};

// Weights of the stages in tenths of a second on a 48-megapixel result: merging the layers 0.6 s,
// blending onto the background 0.3 s, marking the transparent colour 0.3 s, and each writer its own time
// there (a GIF's colour reduction makes it the longest).
constexpr int32_t kMergeWeight = 6, kFlattenWeight = 3, kTransparentWeight = 3;
int32_t WriterWeight(int32_t Fmt) {
  switch (Fmt) {
    case 2: return 90;   // GIF
    case 3: return 3;    // JPEG
    case 5: case 6: case 10: return 5;  // BMP, ICO, WBMP
    case 8: return 4;    // TGA
    case 9: return 3;    // PNM
    case 1: return 5;    // TIFF
    case 4: return 7;    // PCX
    case 7: return 10;   // PNG
    case 11: return 40;  // JP2
    case 12: return 35;  // J2K
    case 13: return 23;  // PostScript
    case 14: return 20;  // PDF
    case 15: return 28;  // DCX
    case 16: return 20;  // PSD
    default: return 10;
  }
}

// The view's layers merged in index order into layer 0 of a new view, which writes the files. Layer 0
// and the accumulated result are read where they are, never copied.
std::unique_ptr<TQuillotView> MergeForSave(TQuillotView* View, bool RemoveAlpha, const TQxProgressInfo* Progress = nullptr) {
  auto Temp = std::make_unique<TQuillotView>(nullptr);
  TQxBitmap* Dest = Temp->GetLayer(0)->Bitmap;
  const int32_t Count = View->LayerCount();
  if (Count < 2) {
    Dest->AssignFrom(View->GetLayer(0)->Bitmap);
    if (RemoveAlpha) Dest->RemoveAlphaChannel(false);
    if (Progress) Progress->Report(100);
    return Temp;
  }
  TAlphaAside Aside(View, RemoveAlpha);
  TQxBitmap Spare;
  TQxBitmap* Acc = View->GetLayer(0)->Bitmap;
  for (int32_t i = 1; i < Count; ++i) {
    // The last merge lands in the temporary view; earlier ones alternate between it and a spare.
    TQxBitmap* Out = ((Count - 1 - i) % 2 == 0) ? Dest : &Spare;
    auto Base = WrapBitmap(Acc);
    // Each merge has an equal part of the stage.
    TQxProgressInfo Part;
    if (Progress && Progress->Assigned())
      Part.OnProgress = [Progress, i, Count](TObject*, int32_t Per) {
        Progress->Report(((i - 1) * 100 + Per) / (Count - 1));
      };
    QxMergeLayers(Base.get(), View->GetLayer(i), nullptr, Out, TResampleFilter::rfNone, 0, false, &Part);
    Acc = Out;
  }
  return Temp;
}

// The component replaces the file itself, all or nothing; its reason for a failed save names the file.
void SaveThroughIO(TQuillotIO* IO, const std::string& FileName) {
  IO->Aborting = false;
  IO->Params->WriteError.clear();
  auto Failed = [&](const std::string& Else) {
    const std::string& Why = IO->Params->WriteError;
    throw Exception(!Why.empty() ? Why : SaveErrorText(SaveErrorTexts.CannotSave, FileName) + (Else.empty() ? "" : ": " + Else));
  };
  try {
    IO->SaveToFile(FileName);
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& E) {
    Failed(E.what());
  }
  // A name no writer takes writes nothing; that is a failure the user must hear of.
  if (IO->Aborting) Failed("");
}

// A PSD file of the given layers with Merged as its composite. The writer converts layers in place and
// gives each an alpha channel, so a layer it would change is handed over as a copy.
bool WritePsdOfLayers(const std::vector<TQxLayer*>& Source, TQxBitmap* Merged, TIOParamsVals& Params,
                      const std::string& FileName, const TSaveProgress& Report) {
  std::vector<std::unique_ptr<TQxLayer>> Copies;
  TList Layers;
  for (TQxLayer* L : Source) {
    if (L->Bitmap->PixelFormat() == TQxPixelFormat::qx24RGB && L->Bitmap->HasAlphaChannel()) {
      Layers.Add(L);
      continue;
    }
    auto C = std::make_unique<TQxLayer>(nullptr, nullptr, false);
    C->CopyPropertiesFrom(L);
    C->Bitmap->AssignFrom(L->Bitmap);
    Layers.Add(C.get());
    Copies.push_back(std::move(C));
  }
  std::atomic<bool> Abort{false};
  TQxProgressInfo Progress;
  Progress.AbortFlag = &Abort;
  if (Report) Progress.OnProgress = [&Report](TObject*, int32_t Per) { Report(Per); };
  {
    TFileStream Stream(FileName, fmCreate);
    WritePsdStream(&Stream, Params, Progress, Merged, &Layers);
  }
  return !Abort.load();
}

// With the alpha channel kept: the view's layers, and the merged picture as the composite.
bool SaveLayeredPsd(TQuillotView* View, TQxBitmap* Merged, TIOParamsVals& Params, const std::string& FileName,
                    const TSaveProgress& Report) {
  std::vector<TQxLayer*> Layers;
  for (int32_t i = 0; i < View->LayerCount(); ++i) Layers.push_back(View->GetLayer(i));
  return WritePsdOfLayers(Layers, Merged, Params, FileName, Report);
}

// With the alpha channel removed the picture is one flat layer: the merged picture, blended onto the
// background, is both the file's one layer and its composite. Picture may hand out its rows made on
// request (a band of the merge), so the layer takes a copy of them row by row.
bool SaveFlatPsd(TQxBitmap* Picture, TIOParamsVals& Params, const std::string& FileName,
                 const TSaveProgress& Report) {
  TQxLayer Flat(nullptr, nullptr, false);
  TQxBitmap* B = Flat.Bitmap;
  if (!B->Allocate(Picture->Width(), Picture->Height(), Picture->PixelFormat())) return false;
  Picture->CopyPaletteTo(B);
  const size_t Bytes = (size_t(Picture->Width()) * size_t(Picture->BitCount()) + 7) / 8;
  for (int32_t y = 0; y < Picture->Height(); ++y) std::memcpy(B->Scanline(y), Picture->Scanline(y), Bytes);
  // Every pixel of a flattened picture is opaque; the writer needs the channel to store the layer's.
  B->GetAlphaChannel()->Fill(255);
  return WritePsdOfLayers({&Flat}, Picture, Params, FileName, Report);
}

}  // namespace

namespace {

// Formats whose writers read the merged picture through its rows, in whatever order and as often as they
// need, and change nothing in it: they are written from the layers merged a band of rows at a time, with
// no merged copy held whole. GIF and ICO set a transparent colour in the picture's alpha channel first.
bool WrittenFromBands(int32_t Fmt) {
  switch (Fmt) {
    case 1: case 3: case 4: case 5: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 16:
      return true;
    default:
      return false;
  }
}

bool KeepsAlphaIn(int32_t Fmt, const TReflectionSettings& S) {
  return !S.RemoveAlpha && (Fmt == 1 || Fmt == 7 || Fmt == 16);
}
bool TransparentIn(int32_t Fmt) { return Fmt == 2 || Fmt == 6; }

}  // namespace


void SaveReflection(TQuillotView* View, const std::string& FileName, const TReflectionSettings& S,
                    const TSaveProgress& Progress) {
  SaveReflections(View, {FileName}, S, Progress);
}

void SaveReflections(TQuillotView* View, const std::vector<std::string>& FileNames, const TReflectionSettings& S,
                     const TSaveProgress& Progress) {
  if (FileNames.empty()) return;
  // A name no writer takes is refused before any work, with the reason in words.
  for (const std::string& Name : FileNames) {
    const std::string Ext = QxLowerFileExtW(Name, false);
    const TQxFileFormatInfo* Info = Ext.empty() ? nullptr : QxFileFormatByExtension(Ext);
    if (!Info || !Info->WriteRoutine)
      throw Exception(SaveErrorText(SaveErrorTexts.CannotSave, Name) + ": " +
                      (Ext.empty() ? SaveErrorTexts.NoExtension
                                   : SaveErrorText(SaveErrorTexts.UnknownType, "." + Ext)));
  }
  bool Bands = View->LayerCount() == 2;
  for (const std::string& Name : FileNames) Bands = Bands && WrittenFromBands(SaveFilterIndexOf(Name));
  if (!Bands) {
    SaveReflectionsFromWholeMerge(View, FileNames, S, Progress);
    return;
  }
  // The merge is made again for each file, a band at a time as the writer asks for rows; first for the
  // files that keep the alpha channel, then blended onto the background for the rest.
  TAlphaAside Aside(View, S.RemoveAlpha);
  auto Base = WrapBitmap(View->GetLayer(0)->Bitmap);
  TQxMergedRows Merged(Base.get(), View->GetLayer(1), TResampleFilter::rfNone, 0);
  TQuillotIO IO(&Merged);
  IO.Params->AssignParams(*View->GetIO()->Params);
  // Each file's writer merges the rows it takes: its part of the percentage covers the merge too.
  int32_t Weights = 0;
  for (const std::string& Name : FileNames) Weights += WriterWeight(SaveFilterIndexOf(Name));
  TSaveStages Stages(Progress, Weights);
  auto Write = [&](const std::string& Name) {
    const int32_t Fmt = SaveFilterIndexOf(Name);
    const TSaveProgress Report = Stages.Next(WriterWeight(Fmt));
    IO.OnProgress = nullptr;
    // The handler keeps its own copy: the IO outlives this file's Report.
    if (Report) IO.OnProgress = [Report](TObject*, int32_t Per) { Report(Per); };
    if (Fmt != 16)
      SaveThroughIO(&IO, Name);
    else if (KeepsAlphaIn(Fmt, S))
      WriteReplacing(Name, [&](const std::string& To) { return SaveLayeredPsd(View, &Merged, *IO.Params, To, Report); });
    else
      WriteReplacing(Name, [&](const std::string& To) { return SaveFlatPsd(&Merged, *IO.Params, To, Report); });
    IO.OnProgress = nullptr;
  };
  for (const std::string& Name : FileNames)
    if (KeepsAlphaIn(SaveFilterIndexOf(Name), S)) Write(Name);
  for (const std::string& Name : FileNames) {
    if (KeepsAlphaIn(SaveFilterIndexOf(Name), S)) continue;
    Merged.FlattenOnto(S.Background);
    Write(Name);
  }
  Stages.Done();
}

void SaveReflectionsFromWholeMerge(TQuillotView* View, const std::vector<std::string>& FileNames,
                                   const TReflectionSettings& S, const TSaveProgress& Progress) {
  if (FileNames.empty()) return;
  // The work before the writers (merge, background, transparent colour) has its part of the
  // percentage too: on a large picture it takes a second or more.
  int32_t Weights = kMergeWeight;
  bool AnyFlat = false;
  for (const std::string& Name : FileNames) {
    const int32_t Fmt = SaveFilterIndexOf(Name);
    Weights += WriterWeight(Fmt) + (TransparentIn(Fmt) ? kTransparentWeight : 0);
    AnyFlat = AnyFlat || !KeepsAlphaIn(Fmt, S);
  }
  if (AnyFlat) Weights += kFlattenWeight;
  TSaveStages Stages(Progress, Weights);
  const TQxProgressInfo Merging = Stages.Info(kMergeWeight);
  auto Temp = MergeForSave(View, S.RemoveAlpha, &Merging);
  Temp->SetCurrentLayer(0);
  Temp->SetBackground(S.Background);
  TQxBitmap* Merged = Temp->GetLayer(0)->Bitmap;
  TQuillotIO* IO = Temp->GetIO();
  IO->Params->AssignParams(*View->GetIO()->Params);
  auto Write = [&](const std::string& Name) {
    const int32_t Fmt = SaveFilterIndexOf(Name);
    const TSaveProgress Report = Stages.Next(WriterWeight(Fmt));
    IO->OnProgress = nullptr;
    // The handler keeps its own copy: the IO outlives this file's Report.
    if (Report) IO->OnProgress = [Report](TObject*, int32_t Per) { Report(Per); };
    if (Fmt != 16)
      SaveThroughIO(IO, Name);
    else if (KeepsAlphaIn(Fmt, S))
      WriteReplacing(Name, [&](const std::string& To) { return SaveLayeredPsd(View, Merged, *IO->Params, To, Report); });
    else
      WriteReplacing(Name, [&](const std::string& To) { return SaveFlatPsd(Merged, *IO->Params, To, Report); });
    IO->OnProgress = nullptr;
  };

  // One merge serves every file: first the files that keep the alpha channel, then the picture is
  // blended onto the background once for the rest, and last GIF and ICO, whose transparent colour
  // changes the picture's alpha channel.
  for (const std::string& Name : FileNames)
    if (KeepsAlphaIn(SaveFilterIndexOf(Name), S)) Write(Name);
  bool Flattened = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& Name : FileNames) {
      const int32_t Fmt = SaveFilterIndexOf(Name);
      if (KeepsAlphaIn(Fmt, S) || TransparentIn(Fmt) != (pass == 1)) continue;
      if (!Flattened) {
        // As the view blends its current layer onto its background.
        const TQxProgressInfo Flattening = Stages.Info(kFlattenWeight);
        Merged->RemoveAlphaChannel(true, S.Background, &Flattening);
        Flattened = true;
      }
      if (TransparentIn(Fmt)) {
        const TQxRGB Bg = QxTColorToRGB(S.Background);
        Temp->GetProc()->OnProgress = Stages.Info(kTransparentWeight).OnProgress;
        Temp->GetProc()->SetTransparentColors(Bg, Bg, 0);
        Temp->GetProc()->OnProgress = nullptr;
      }
      Write(Name);
    }
  }
  Stages.Done();
}

std::unique_ptr<TQuillotView> PictureAsSaved(TQuillotView* View, const std::string& FileName,
                                             const TReflectionSettings& S) {
  const int32_t Fmt = SaveFilterIndexOf(FileName);
  auto Temp = MergeForSave(View, S.RemoveAlpha);
  Temp->SetCurrentLayer(0);
  Temp->SetBackground(S.Background);
  if (KeepsAlphaIn(Fmt, S)) return Temp;
  Temp->RemoveAlphaChannel(true);
  if (TransparentIn(Fmt)) {
    const TQxRGB Bg = QxTColorToRGB(S.Background);
    Temp->GetProc()->SetTransparentColors(Bg, Bg, 0);
  }
  return Temp;
}
