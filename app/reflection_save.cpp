// Saving what the view shows: the layers merged (band by band as a writer takes rows, or whole), the
// background applied where the format cannot carry the alpha channel, and each file written to a scratch
// file first so that a failed save leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The view's layers merged in index order into layer 0 of a new view, which writes the files. Layer 0
// and the accumulated result are read where they are, never copied.
std::unique_ptr<TQuillotView> MergeForSave(TQuillotView* View, bool RemoveAlpha) {
  auto Temp = std::make_unique<TQuillotView>(nullptr);
  TQxBitmap* Dest = Temp->GetLayer(0)->Bitmap;
  const int32_t Count = View->LayerCount();
  if (Count < 2) {
    Dest->AssignFrom(View->GetLayer(0)->Bitmap);
    if (RemoveAlpha) Dest->RemoveAlphaChannel(false);
    return Temp;
  }
  TAlphaAside Aside(View, RemoveAlpha);
  TQxBitmap Spare;
  TQxBitmap* Acc = View->GetLayer(0)->Bitmap;
  for (int32_t i = 1; i < Count; ++i) {
    // The last merge lands in the temporary view; earlier ones alternate between it and a spare.
    TQxBitmap* Out = ((Count - 1 - i) % 2 == 0) ? Dest : &Spare;
    auto Base = WrapBitmap(Acc);
    QxMergeLayers(Base.get(), View->GetLayer(i), nullptr, Out, TResampleFilter::rfNone, 0, false);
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
  if (Progress) IO.OnProgress = [&Progress](TObject*, int32_t Per) { Progress(Per); };
  for (const std::string& Name : FileNames) {
    const int32_t Fmt = SaveFilterIndexOf(Name);
    if (!KeepsAlphaIn(Fmt, S)) continue;
    if (Fmt != 16) {
      SaveThroughIO(&IO, Name);
      continue;
    }
    WriteReplacing(Name, [&](const std::string& To) { return SaveLayeredPsd(View, &Merged, *IO.Params, To, Progress); });
  }
  for (const std::string& Name : FileNames) {
    if (KeepsAlphaIn(SaveFilterIndexOf(Name), S)) continue;
    Merged.FlattenOnto(S.Background);
    const bool Psd = SaveFilterIndexOf(Name) == 16;
    if (!Psd) {
      SaveThroughIO(&IO, Name);
      continue;
    }
    WriteReplacing(Name, [&](const std::string& To) { return SaveFlatPsd(&Merged, *IO.Params, To, Progress); });
  }
}

void SaveReflectionsFromWholeMerge(TQuillotView* View, const std::vector<std::string>& FileNames,
                                   const TReflectionSettings& S, const TSaveProgress& Progress) {
  if (FileNames.empty()) return;
  auto Temp = MergeForSave(View, S.RemoveAlpha);
  Temp->SetCurrentLayer(0);
  Temp->SetBackground(S.Background);
  TQxBitmap* Merged = Temp->GetLayer(0)->Bitmap;
  TQuillotIO* IO = Temp->GetIO();
  IO->Params->AssignParams(*View->GetIO()->Params);
  if (Progress) IO->OnProgress = [&Progress](TObject*, int32_t Per) { Progress(Per); };

  // One merge serves every file: first the files that keep the alpha channel, then the picture is
  // blended onto the background once for the rest, and last GIF and ICO, whose transparent colour
  // changes the picture's alpha channel.
  for (const std::string& Name : FileNames) {
    const int32_t Fmt = SaveFilterIndexOf(Name);
    if (!KeepsAlphaIn(Fmt, S)) continue;
    if (Fmt != 16) {
      SaveThroughIO(IO, Name);
      continue;
    }
    WriteReplacing(Name, [&](const std::string& To) { return SaveLayeredPsd(View, Merged, *IO->Params, To, Progress); });
  }
  bool Flattened = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& Name : FileNames) {
      const int32_t Fmt = SaveFilterIndexOf(Name);
      if (KeepsAlphaIn(Fmt, S) || TransparentIn(Fmt) != (pass == 1)) continue;
      if (!Flattened) {
        Temp->RemoveAlphaChannel(true);
        Flattened = true;
      }
      if (TransparentIn(Fmt)) {
        const TQxRGB Bg = QxTColorToRGB(S.Background);
        Temp->GetProc()->SetTransparentColors(Bg, Bg, 0);
      }
      if (Fmt != 16) {
        SaveThroughIO(IO, Name);
        continue;
      }
      WriteReplacing(Name, [&](const std::string& To) { return SaveFlatPsd(Merged, *IO->Params, To, Progress); });
    }
  }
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
