#pragma once
// TQuillotIO: the component through which every picture is opened and saved.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/foundation/types.h"
#include "imaging/io/file_formats.h"
#include "imaging/io/params.h"
#include "platform/base/lists.h"
#include "platform/base/replace_file.h"
#include "platform/graphics/change_defer.h"
#include "platform/graphics/color.h"
#include "platform/ui/component.h"

class TStream;
class TBitmap;
class TFont;
class TQxBitmap;
class TQxMask;
class TQxView;
class TQxPictureMutex;
class TQxDirectShow;
class TQxWideFileStream;
struct TQxPsDocument;
struct TQxPdfDocument;
struct TQxGifComposition;
class TQvFileReplacement;
class TQxTWainParams;
class TImage;

// Page settings of a print preview, kept for callers; margins (four), position and size codes, width
// and height (-1: automatic) and gamma.
class TIOPrintPreviewParams {
 public:
  double MarginTop = 1.0, MarginLeft = 1.0, MarginRight = 1.0, MarginBottom = 1.0;
  int32_t Position = 4;
  int32_t Size = 1;
  double Width = -1.0, Height = -1.0;
  double Gamma = 1.0;
};

// One plug-in library of further formats; the list starts empty and nothing here adds to it. Freeing the
// plug-ins unregisters each one's format, drops its lock and unloads its library.
struct TQxIOPlugin {
  std::string LibraryName;
  std::string FormatName;
  std::string Extensions;
  TQxFileFormatId FormatId = 0;      // registered for the plug-in; 0 = none
  void* Library = nullptr;           // the loaded library's handle (dlopen)
  std::unique_ptr<std::mutex> Lock;  // serialises calls into the library; nil when it needs none
};
std::vector<TQxIOPlugin>& QxIOPlugins();
void QxFreeIOPlugins();
class TQxWia;
class TQxMetafile;
class TQuillotIO;
class TQxLoadRoad;
struct TQxPsDocument;
struct TQxPdfDocument;

// Messages posted to the attached view's window when an event must reach the main thread.
inline constexpr uint32_t QX_WM_USER = 0x0400;
inline constexpr uint32_t QX_WM_IOREFRESH = QX_WM_USER + 7000;
inline constexpr uint32_t QX_WM_CAPTUREFRAME = QX_WM_USER + 7001;
inline constexpr uint32_t QX_WM_CAPTUREEVENT = QX_WM_USER + 7002;
inline constexpr uint32_t QX_WM_IOPROGRESS = QX_WM_USER + 7003;
inline constexpr uint32_t QX_WM_IOFINISH = QX_WM_USER + 7004;

// The result flag of a component's loads and saves, which readers and writers take as their abort flag.
// A finish event run later on another thread (a worker's, posted to the view) reads there the result of
// its own load, even when loads that ended after it changed the flag, until that thread writes the flag.
// Only this flag is carried so: the parameters the event reads (the reason in ReadError, FileName,
// FileType) are the component's current ones (see TQuillotIO::OnFinishWork).
class TQxIOResultFlag : public std::atomic<bool> {
 public:
  TQxIOResultFlag();
  TQxIOResultFlag(const TQxIOResultFlag&) = delete;
  TQxIOResultFlag& operator=(const TQxIOResultFlag&) = delete;
  bool operator=(bool Value) noexcept {
    store(Value);
    return Value;
  }
  operator bool() const noexcept { return load(); }
  bool load(std::memory_order Order = std::memory_order_seq_cst) const noexcept;
  void store(bool Value, std::memory_order Order = std::memory_order_seq_cst) noexcept;
  // Tells this flag apart from every other, those freed since included.
  uint64_t Serial() const { return FSerial; }
  // Runs Fn on this thread with the flag of serial Serial reading Value.
  static void Present(uint64_t Serial, bool Value, const std::function<void()>& Fn);
  // Runs Fn on this thread as a progress or finish handler of the work whose result the flag of serial Serial
  // carries: what Fn asks of that flag's component leaves the work's result alone.
  static void RunHandler(uint64_t Serial, const std::function<void()>& Fn);
  // A handler run by RunHandler for the flag of serial Serial is running on this thread, for the innermost work
  // of that flag's component on this thread: a work such a handler began (TQxWorkMark) is not in it.
  static bool InHandler(uint64_t Serial);
  // How often the flag was written, on any thread: tells whether anybody wrote it since.
  uint64_t Stores() const { return FStores.load(); }

 private:
  const uint64_t FSerial;
  std::atomic<uint64_t> FStores{0};
};

// A work of the component whose result the flag of serial Serial carries runs on this thread for as long as this
// lives: a handler of an outer work it runs inside is not one of this work's.
class TQxWorkMark {
 public:
  explicit TQxWorkMark(uint64_t Serial);
  ~TQxWorkMark();
  TQxWorkMark(const TQxWorkMark&) = delete;
  TQxWorkMark& operator=(const TQxWorkMark&) = delete;

 private:
  uint64_t FSerial;
};

// How PSD layer records are taken, fixed when the file was read.
// The layers above a view's first, noted by a load that replaces them (see TQxIOViewHooks::SetLayersAside).
// They stay in the view, for its handlers to act on; the load takes those still there as its picture goes in.
// Refused, the layer that was current is again, unless a later load showed its picture meanwhile: that
// picture is what the view shows then, and they are let go.
class TQxLayersAside {
 public:
  virtual ~TQxLayersAside() = default;
  // The file's picture goes in now: the noted layers go for good and the first layer is blanked for it.
  // Under the view's picture lock.
  virtual void Take() = 0;
  virtual bool Taken() const = 0;
};

struct TQxPsdLayerTake {
  bool LoadLayers = false;
  bool Replace = true;
  bool UseExifThumbnail = false;
  int32_t Width = 0, Height = 0;
  // The load's stamp: a view that shows a later load's picture by the time the layers' pictures go in
  // keeps it.
  uint64_t Stamp = 0;
  // For a replacing load: the view's layers set aside, taken once the file's pictures go in.
  TQxLayersAside* Aside = nullptr;
  // Set when the file's pictures went into the view.
  bool* In = nullptr;
};

// What the I/O component needs of the image view (subsystem 4, which stands above this library). The view
// unit fills these at its start-up; unset members do nothing.
struct TQxIOViewHooks {
  // True for a TQuillotView (and its descendants).
  bool (*IsQuillotView)(TQxView* View) = nullptr;
  void (*IncUpdateLock)(TQxView* View) = nullptr;
  void (*DecUpdateLock)(TQxView* View) = nullptr;
  // The view's own UpdateView, called on the main thread.
  void (*UpdateView)(TQxView* View) = nullptr;
  // True when the view has a parent window (posting is possible).
  bool (*HasParent)(TQxView* View) = nullptr;
  // True when the view has a handler for its image change (read on the view's thread).
  bool (*HearsImageChange)(TQxView* View) = nullptr;
  // Posts a message to the view's window, creating the window on the main thread first when needed.
  void (*PostToView)(TQxView* View, uint32_t Msg, uintptr_t WParam, intptr_t LParam) = nullptr;
  TColor (*GetBackground)(TQxView* View) = nullptr;
  // PSD layers. SetLayersAside makes a TQuillotView's first layer current before a load (of Stamp) that
  // replaces its layers, noting those above it; they stay unless the load takes them or a later load shows its
  // picture first. Null when a callback run by the change freed the view.
  std::unique_ptr<TQxLayersAside> (*SetLayersAside)(TQxView* View, uint64_t Stamp) = nullptr;
  // Takes the layer records a PSD load read (TQxLayer objects, freed here) into the view, or a single
  // layer's transparency into Bitmap's alpha channel; with neither, only frees them.
  void (*TakePsdLayers)(TQxView* View, TList& Records, TQxBitmap* Bitmap, const TQxPsdLayerTake& How) = nullptr;
  // For a PSD save: Merged receives all layers of a TQuillotView composed (in layer 0's pixel format) and
  // Layers its layer list, or with Copies copies of its layers that the caller frees with TakePsdLayers;
  // false when View is no TQuillotView.
  bool (*PsdSaveLayers)(TQxView* View, TQxBitmap& Merged, TList& Layers, bool Copies) = nullptr;
  // Runs Work (taking it) on the view's own thread and waits for it, when called from another thread and the
  // view has a window to paint, and says so; otherwise leaves Work alone and returns false, for the caller to
  // run it in place (never waiting for its own thread then).
  bool (*RunOnViewThread)(TQxView* View, std::function<void()>& Work) = nullptr;
  // On the view's thread: lets the loads asked so far into the view and the views sharing its picture, through
  // any component, end where they were asked; false when what ran meanwhile freed the view.
  bool (*SettleLoads)(TQxView* View) = nullptr;
};
TQxIOViewHooks& QxIOViewHooks();

// The further codecs (subsystem 6) plug their per-format load and save members in here by format id; a
// format without an entry reports failure through Aborting.
struct TQxIOFormatHandler {
  // Loads from the stream's position; returns the page or frame count (1 for single images).
  std::function<int32_t(TQuillotIO& IO, TStream& Stream)> LoadStream;
  std::function<void(TQuillotIO& IO, TStream& Stream)> SaveStream;
  std::function<void(TQuillotIO& IO, TStream& Stream)> ReadParams;
};
TQxIOFormatHandler& QxIOFormatHandler(TQxFileFormatId FormatId);

using TQxAcquireBitmapEvent = std::function<void(TObject* Sender, TQxBitmap* ABitmap, bool& Handled)>;
using TQxDoPreviewsEvent = std::function<void(TObject* Sender, bool& Handled)>;
using TQxIOPreviewEvent = std::function<void(TObject* Sender, TObject* PreviewForm)>;

enum class TIOPreviewsParamsItems : uint8_t { ioppDefaultLockPreview, ioppApplyButton };
using TIOPreviewsParams = TSetOf<TIOPreviewsParamsItems>;
enum class TQxDialogsMeasureUnit : uint8_t { qxduInches, qxduCm, qxduPixels };

class TQuillotIO : public TComponent {
 public:
  explicit TQuillotIO(TComponent* AOwner = nullptr);
  // A component without owner that works on Bitmap (not owned).
  explicit TQuillotIO(TQxBitmap* Bitmap);
  ~TQuillotIO() override;
  std::string ClassName() const override { return "TQuillotIO"; }

  // ---- attachment
  TQxView* AttachedQuillot() const { return FAttachedQuillot; }
  // Expires with the component: work handed to another thread checks it before touching the component.
  std::weak_ptr<bool> AliveToken() const { return FAlive; }
  // Changes whenever the component is attached anew or its view starts to go.
  uint64_t AttachSerial() const { return FAttachSerial.load(); }
  // Whether the view attached at serial Attached has started to go since (work read for it was stopped by
  // that going, or was still to run): such work sends that view nothing, no finish event either.
  bool ViewWentAway(uint64_t Attached) const {
    const uint64_t gone = FGoneAt.load();
    return gone != 0 && (gone == Attached || gone == Attached + 1);
  }
  // On a worker loading into a view: Work is put aside to run on the view's thread once this worker has left
  // the component (WaitThreads and the message loop run it, in the order put aside), so whatever handler it
  // runs may wait for the workers, start the next load or free the component, and never runs while the
  // caller's thread reads the view. For a view on no window PendingWorkers counts it until it has run. True
  // when put aside; otherwise (off a worker, or with no application to serve it) the caller runs Work in place.
  bool RunAfterWorker(TQxView* View, std::function<void()> Work);
  // Whether View (the attached view) has a window; on a worker, as its view's thread found when the load
  // began, so that every step of one load takes the same road while the view is given a parent or loses it.
  bool ViewHasWindow(TQxView* View) const;
  // For a hand-over that changes the view itself (its layers): on a worker, Work is put aside as above
  // whether or not the view has a window, since the view's thread reads it meanwhile; what the same work
  // puts aside through RunAfterWorker afterwards (its finish event) then follows it. True when put aside
  // (false only off a worker, or with no application to serve it): the caller then runs Work in place.
  bool HandOverAfterWorker(TQxView* View, std::function<void()> Work);
  // For what writes the attached view's own state (its resolution): on a worker, Work is put aside as above
  // whether or not the view has a window (a worker never writes the view), and runs only while the view is
  // still attached and no load asked later has shown its picture in it. Elsewhere Work runs in place.
  void RunForView(std::function<void()> Work);
  // Around the read of a load, on a worker or in place: what RunForView leaves for the view meanwhile (the
  // file's resolution, set as the reader meets it) is held, to go with the picture. A load that hands its
  // picture over through HandOverAfterWorker, where the view may still refuse it, takes it along (Take).
  // When the scope ends with nothing taken it goes on as usual (queued on a worker, run in place) if the load
  // succeeded or showed what it read; a load that failed with the picture left as it was drops it, so the
  // view keeps its own resolution.
  class TForViewHeld {
   public:
    explicit TForViewHeld(TQuillotIO& IO);
    ~TForViewHeld();
    TForViewHeld(const TForViewHeld&) = delete;
    TForViewHeld& operator=(const TForViewHeld&) = delete;
    // What the hand-over does with it on the view's thread: Hold as it begins (the handlers it runs may serve
    // what the load left for the view after it, which waits too), Run once the view took the picture, Refuse
    // when it did not, which drops that and what the load leaves for the view after it.
    struct TWork {
      std::vector<std::function<void()>> Works;
      std::shared_ptr<std::atomic<bool>> Refused;
      void Hold() const { Refuse(); }
      void Run();
      void Refuse() const;
    };
    std::shared_ptr<TWork> Take();
    // What is held goes on now: to the scope of a larger load through the same component if any, else
    // queued on a worker or run in place.
    void Release();

    TQuillotIO& IO;
    // A handler run inside the scope (the view's image change) may free the component.
    std::weak_ptr<bool> Alive;
    std::vector<std::function<void()>> Works;
    TForViewHeld* Outer = nullptr;
    bool Linked = false;  // RunForView looks here
    bool On = false;      // still holding: nothing taken yet
    bool Shown = false;   // the load showed its picture (ShowView)
    int Unwinding = 0;    // exceptions in flight when the scope began
  };
  // A worker's load is stamped when it is handed over, one on the calling thread when it shows its
  // picture; the attached view keeps the order (TQxView::NoteLoadShown), so loads through other
  // components into the same view count too. Format handlers that hand a picture over use it.
  uint64_t CurrentLoadStamp();
  void SetAttachedQuillot(TQxView* View);
  void AttachQxBitmap(TQxBitmap* Bitmap);
  // An image control whose picture's bitmap becomes the work bitmap (wrapped, not copied); nil empties
  // the wrapper. Only one of AttachedQuillot and AttachedTImage is set at a time.
  TImage* AttachedTImage() const { return FAttachedTImage; }
  void SetAttachedTImage(TImage* Image);
  TIOPrintPreviewParams* PrintPreviewParams() const { return FPrintPreviewParams.get(); }
  // As AttachQxBitmap without touching view attachments.
  void SetBitmapNoAttach(TQxBitmap* Bitmap);
  // The bitmap loads write: on a worker loading into a view, the load's own until it hands the picture over.
  TQxBitmap* WorkBitmap() const { return WorkTarget(); }
  bool OwnsBitmap() const { return FOwnsBitmap; }

  // ---- properties
  TColor Background() const;
  void SetBackground(TColor Value);
  bool NativePixelFormat() const;
  void SetNativePixelFormat(bool Value);
  TMsgLanguage MsgLanguage = TMsgLanguage::msSystem;
  TIOPreviewsParams PreviewsParams;
  bool SimplifiedParamsDialogs = true;
  bool StreamHeaders = false;
  TQxDialogsMeasureUnit DialogsMeasureUnit = TQxDialogsMeasureUnit::qxduInches;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  uint8_t BilevelMode = 1;
  // Loads and saves run on a worker. A load into a view on no window of a layers file, a container, an objects
  // file or a layered PSD is complete only once WaitThreads or the message loop has run its hand-over into the view;
  // its finish event follows there (see PendingWorkers).
  bool AsyncMode = false;
  // Loading a frame of a GIF file keeps what composing the frames up to it left (a copy of the canvas), so
  // that loading a later frame of the same unchanged file next draws only the frames between: for a caller
  // that shows an animation's frames one after another.
  bool KeepGifComposition = false;
  // The font of the save-parameters dialog; setting copies the font given.
  TFont* PreviewFont() const { return FPreviewFont.get(); }
  void SetPreviewFont(const TFont* Value);
  uint32_t AcquireState = 0;
  // Used by LoadFromURL; empty for a direct connection.
  std::string ProxyAddress, ProxyUser, ProxyPassword;

  // ---- events
  TQxProgressEvent OnProgress;
  // Run on the worker itself, or, with a view in a window attached, posted to the view and run later on its
  // thread. A posted event reads its own load's result in Aborting only (see TQxIOResultFlag); everything
  // else it reads is the component's as it stands when the event runs, which is the last load's: Params with
  // ReadError, FileName and FileType, and the picture. So when a load starts before the previous one's
  // posted event has run, that event reads the later load's reason and file name beside its own Aborting; a
  // caller that needs each load's own reason lets each event run before it starts the next load.
  TNotifyEvent OnFinishWork;
  TQxAcquireBitmapEvent OnAcquireBitmap;
  TQxIOPreviewEvent OnIOPreview;
  TQxDoPreviewsEvent OnDoPreviews;

  // While above 0, loads end without OnFinishWork: they are parts of a larger load (the layers of a layers
  // file read through this component), which tells the caller once, when it ends.
  int32_t QuietFinishes = 0;
  // While above 0, a save writes the work bitmap alone, never the attached view's layers: the view is
  // writing each layer's own picture (a layers file whose layers a format such as PSD stores).
  int32_t WorkBitmapOnlySaves = 0;

  // ---- state
  std::unique_ptr<TIOParamsVals> Params;
  // The result channel of every load and save.
  TQxIOResultFlag Aborting;

  // ---- the overridable load and save interface
  virtual void AcquireBitmapEvent(TQxBitmap* ABitmap, bool& Handled);
  virtual void LoadFromFile(const std::string& FileName);
  // Downloads an http or https address and loads what arrived, its format found from the content.
  virtual void LoadFromURL(const std::string& URL);

  // ---- frames of video files
  // Opens a video for frame access; the frame count, or 0 (Aborting set) when it has none.
  int32_t OpenMediaFile(const std::string& FileName);
  // Grabs frame Index of the open video into the bitmap; an index outside the video changes nothing.
  void LoadMediaFrame(int32_t Index);
  void CloseMediaFile();
  bool IsMediaFileOpen() const { return FMedia != nullptr; }

  // ---- scanners and capture devices
  // The scanner settings, owned by the component.
  TQxTWainParams* TWainParams() const { return FTWainParams.get(); }
  // The scanner device manager, created on first use.
  virtual TQxWia* GetWIAParams();
  // The capture object, created on first use and bound to the attached view's window.
  virtual TQxDirectShow* GetDShowParams();
  // Binds the capture object to the view's window again when the window changed.
  void RebindDShowWindow();
  // Scans a picture from a scanner (a device name from GetWIAParams()->Devices()) into the work bitmap
  // through DoAcquireBitmap. Options are the device's option names and values. False (Aborting set,
  // Params->ReadError saying why) when no picture came.
  bool Acquire(const std::string& Device, const std::vector<std::pair<std::string, std::string>>& Options = {});
  // The same for AVI files, as LoadFromFile uses them.
  int32_t OpenAviFile(const std::string& FileName);
  void LoadAviFrame(int32_t Index);
  void CloseAviFile();
  virtual void LoadFromFileDetected(const std::string& FileName);
  virtual void SaveToFile(const std::string& FileName);
  virtual void SaveToText(const std::string& FileName, int32_t FileType, uint8_t TextFormat);
  virtual void LoadFromFileAs(const std::string& FileName, int32_t FileType);
  virtual void LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t FileType);
  virtual void ReadParamsFromBuffer(const void* Buffer, int32_t BufferSize, int32_t FileType);
  virtual void ReadParamsFromFile(const std::string& FileName);
  virtual void ReadParamsFromFileAs(const std::string& FileName, int32_t FileType);
  virtual void ReadParamsFromStream(TStream& Stream);
  virtual void ReadParamsFromStreamAs(TStream& Stream, int32_t FileType);
  virtual void LoadFromStream(TStream& Stream);
  virtual void LoadFromStreamAs(TStream& Stream, int32_t FileType);
  virtual void SaveToStream(TStream& Stream, int32_t FileType);

  // ---- per-format members
  int32_t LoadTiffFile(const std::string& FileName);
  int32_t LoadTiffStream(TStream& Stream);
  int32_t LoadGifFile(const std::string& FileName);
  int32_t LoadGifStream(TStream& Stream);
  void LoadJpegFile(const std::string& FileName);
  void LoadJpegStream(TStream& Stream);
  void LoadPcxFile(const std::string& FileName);
  void LoadPcxStream(TStream& Stream);
  void LoadBmpFile(const std::string& FileName);
  void LoadBmpStream(TStream& Stream);
  void LoadIcoFile(const std::string& FileName);
  void LoadIcoStream(TStream& Stream);
  void LoadCurFile(const std::string& FileName);
  void LoadCurStream(TStream& Stream);
  void LoadPngFile(const std::string& FileName);
  void LoadPngStream(TStream& Stream);
  void ImportMetafile(const std::string& FileName, int32_t Width, int32_t Height, bool WithAlpha);
  void ImportMetafileStream(TStream& Stream, int32_t Width, int32_t Height, bool WithAlpha);
  // Draws a loaded metafile into the work bitmap: its own size for -1, a given side keeps the aspect.
  void RenderMetafile(TQxMetafile& Metafile, int32_t Width, int32_t Height, bool WithAlpha);
  // Only the parameters of the metafile at the stream's position.
  void ReadMetafileParams(TStream& Stream);
  void LoadTgaFile(const std::string& FileName);
  void LoadTgaStream(TStream& Stream);
  void LoadPxmFile(const std::string& FileName);
  void LoadPxmStream(TStream& Stream);
  void LoadJp2File(const std::string& FileName);
  void LoadJp2Stream(TStream& Stream);
  void LoadJ2kFile(const std::string& FileName);
  void LoadJ2kStream(TStream& Stream);
  void LoadWbmpFile(const std::string& FileName);
  void LoadWbmpStream(TStream& Stream);
  void LoadDcxFile(const std::string& FileName);
  void LoadDcxStream(TStream& Stream);
  void LoadRawFile(const std::string& FileName);
  void LoadRawStream(TStream& Stream);
  void LoadRawBitmapFile(const std::string& FileName);
  void LoadRawBitmapStream(TStream& Stream);
  void LoadPsdFile(const std::string& FileName);
  void LoadPsdStream(TStream& Stream);
  void LoadVectorFile(const std::string& FileName, int32_t FormatId);
  void LoadVectorStream(TStream& Stream, int32_t FormatId);
  void LoadDicomFile(const std::string& FileName);
  void LoadDicomStream(TStream& Stream);
  void LoadHdpFile(const std::string& FileName);
  void LoadHdpStream(TStream& Stream);

  void SaveTiffFile(const std::string& FileName);
  void SaveTiffStream(TStream& Stream);
  void SaveGifFile(const std::string& FileName);
  void SaveGifStream(TStream& Stream);
  void SaveJpegFile(const std::string& FileName);
  void SaveJpegStream(TStream& Stream);
  void SavePcxFile(const std::string& FileName);
  void SavePcxStream(TStream& Stream);
  void SaveDcxFile(const std::string& FileName);
  void SaveDcxStream(TStream& Stream);
  void SaveBmpFile(const std::string& FileName);
  void SaveBmpStream(TStream& Stream);
  void SavePngFile(const std::string& FileName);
  void SavePngStream(TStream& Stream);
  void SaveTgaFile(const std::string& FileName);
  void SaveTgaStream(TStream& Stream);
  void SavePxmFile(const std::string& FileName);
  void SavePxmStream(TStream& Stream);
  void SaveIcoFile(const std::string& FileName);
  void SaveIcoStream(TStream& Stream);
  void SaveWbmpFile(const std::string& FileName);
  void SaveWbmpStream(TStream& Stream);
  void SaveJp2File(const std::string& FileName);
  void SaveJp2Stream(TStream& Stream);
  void SaveJ2kFile(const std::string& FileName);
  void SaveJ2kStream(TStream& Stream);
  void SavePsFile(const std::string& FileName);
  void SavePsStream(TStream& Stream);
  void SavePdfFile(const std::string& FileName);
  void SavePdfStream(TStream& Stream);
  // A PostScript or PDF document left open between saves: each Add…Page writes the current picture as its
  // next page; closing, or freeing the component, writes the trailer and closes the file. Opening a new
  // one closes the one open before. Open… is false when the file cannot be created. The pages gather in a
  // scratch file that vanishes with the process, and the file is replaced only by a close that writes the
  // whole document: a page that failed, a close that runs out of room, or a process that ends first
  // leaves the old file as it was. A document with no page whole (none added, every one refused or left
  // out) is never written: its close fails and the file stays. A close is false when it left the file as
  // it was (or was refused); DocumentCloseError says why, or names the page a close cut short ("" after a
  // document written whole). A close from a progress or finish handler of another work of the component
  // leaves that work's Aborting and Params->WriteError alone; elsewhere it sets them too. Opening over a
  // document no page was added to drops it quietly. A page goes into the document open when it was added,
  // or nowhere (no finish event) when that one was closed first; its finish event runs before the next
  // page starts, so Aborting and Params->WriteError are its own.
  bool OpenPsDocument(const std::string& FileName);
  void AddPsPage();
  bool ClosePsDocument();
  bool OpenPdfDocument(const std::string& FileName);
  void AddPdfPage();
  bool ClosePdfDocument();
  std::string DocumentCloseError() const;
  void SavePsdFile(const std::string& FileName);
  void SavePsdStream(TStream& Stream);
  void SaveHdpFile(const std::string& FileName);
  void SaveHdpStream(TStream& Stream);

  // ---- workers
  // Waits for every worker, finish events and all. Called on the view's thread inside a road on the attached
  // view (from a handler its wait runs), it waits for the loads asked before the road: those asked since go
  // in once the road has ended, where it leaves the picture.
  void WaitThreads(bool Abort);
  // Waits, as WaitThreads, only for the work asked so far, finish events and all: loads a handler run
  // meanwhile asks for are left going, so a handler that asks for the next load each time cannot keep it.
  // On a thread that runs a call one of those workers waits for (its Synchronize), that worker and those after
  // it cannot end: the wait stops before them and says so (false; see WaitsCutForServed).
  bool WaitThreadsAskedSoFar();
  // How many waits on this thread stopped short of a worker whose Synchronize call the thread was running,
  // asked at the wait depth the caller is at (not those of handlers a wait ran): a caller that needed them
  // ended compares the count before and after.
  static uint64_t WaitsCutForServed();
  bool IsInsideIOThread();
  // Background reads started and not yet ended. A load into a view on no window ends on the view's thread
  // with what only that thread may do and what a caller's handler hears: the layers it hands over, the finish
  // event when the component has a finish handler, the view's image change when the view has a handler for it
  // (each as set when the load began). Until WaitThreads or the message loop has run those, they are counted
  // here too, so a caller that polls this must also pump messages (or call WaitThreads). A load that leaves
  // none of them (no handlers, no layers) is over when its worker is, as for a view on a window, whose
  // hand-overs and events run in the message loop uncounted.
  int32_t PendingWorkers();
  // A worker under way, or what one left for the GUI thread that a wait would run now.
  bool HasWork();

  // ---- services
  bool MakeConsistentBitmap(TQxPixelFormatSet Allowed);
  void UpdateView();
  virtual void UpdateViewDPI();
  void ApplyDefaultDpi();
  void AdjustDPI();
  virtual void DoAcquireBitmap(TQxBitmap* ABitmap, TIOParamsVals*& OutParams);
  virtual void ResetAcquire() { AcquireState = 0; }
  virtual void DoFinishWork();
  virtual TBitmap* GetTBitmap();
  virtual void DoProgress(TObject* Sender, int32_t per);
  // True when DoProgress hands the handler to the view's thread instead of calling it here.
  bool PostsProgress();
  virtual bool DoPreviews(uint16_t PageSet);
  void SetBilevelConversion(uint8_t Value);
  // The progress record every member builds: callback = DoProgress, sender = this, abort = Aborting.
  TQxProgressInfo MakeProgress(bool WithCallback = true);

  // Which after-load steps a per-format member runs.
  struct TLoadSteps {
    bool DefaultDpi = true;
    bool Adjust = true;
    bool ViewDpi = true;
    bool PngBackground = false;
    // The codec's member settles the picture's alpha channel itself.
    bool KeepAlpha = false;
  };

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  static void HandleViewChange(void* Data, TQxView* View, bool Destroying);
  void SetWorkBitmap(TQxBitmap* Bitmap);
  void DetachView();
  // Starts Work on a worker when the call must run asynchronously; true when handed over. The workers of a
  // component run one at a time, in the order the calls were made. A Load reading into an attached view
  // decodes into a bitmap of its own, which goes into the view's when the load shows its picture.
  // Held across a load that runs in place on the view's thread into an attached view: the loads asked
  // before it into the view's picture, through any component, end first; those asked meanwhile go in after
  // it, for it writes the picture without the lock.
  class TInPlaceLoad {
   public:
    TInPlaceLoad() = default;
    ~TInPlaceLoad();
    TInPlaceLoad(const TInPlaceLoad&) = delete;
    TInPlaceLoad& operator=(const TInPlaceLoad&) = delete;

   private:
    friend class TQuillotIO;
    TQuillotIO* FIO = nullptr;
    std::weak_ptr<bool> FAlive;
    std::unique_ptr<TQxLoadRoad> FRoad;
    // A load in place waiting for the earlier loads may be followed by one a handler run by that wait asks
    // for through the same component: that one puts these back when it ends.
    TInPlaceLoad* FOuter = nullptr;
    uint64_t FOuterStamp = 0;
    bool FSettling = false;
  };
  // Held by every work of the component (a load, a save, a page, a scan, a frame, a parameter read, through any
  // member) from its first step to its last, on the thread it runs on: the work is marked there (TQxWorkMark),
  // so a handler of an outer work it runs inside is not one of its own; and a work asked from a call one of the
  // component's workers waits for (its handler's Synchronize) keeps that worker's result aside, to hand it back
  // once the handler returns: what the work writes is its own caller's. Works nested in it hold one too.
  class TWorkRun {
   public:
    explicit TWorkRun(TQuillotIO& IO);
    ~TWorkRun();
    TWorkRun(const TWorkRun&) = delete;
    TWorkRun& operator=(const TWorkRun&) = delete;

   private:
    TQuillotIO& FIO;
    std::weak_ptr<bool> FAlive;
    TQxWorkMark FMark;
    bool FServed = false;
  };
  // Works asked from such a call and under way now (on the thread that runs it): the outermost keeps the
  // worker's result, and what those inside it write is theirs.
  int32_t FServedWorks = 0;
  // InPlace: for a Load, armed when the load runs in place into an attached view. True also when a load was
  // refused (Aborting and the reason set, no event).
  bool RunAsync(std::function<void()> Work, bool Load = false, TInPlaceLoad* InPlace = nullptr);
  bool HandToWorker(std::function<void()> Work, bool Load, TInPlaceLoad* InPlace);
  bool BeginInPlace(TInPlaceLoad& Load);
  // The stamp of the load running in place (0: none); nested members of it run in it.
  uint64_t FInPlaceStamp = 0;
  int32_t FInPlaceDepth = 0;
  TInPlaceLoad* FInPlaceLoad = nullptr;
  // Its writes are done (its finish event is due): the loads it holds back may go in.
  void EndInPlaceWrites();
  TQxBitmap* WorkTarget() const;
  // On a worker saving the picture of an attached view: the rest of the save reads (and converts) a copy of
  // its own, taken under the view's picture lock, so the view, painted meanwhile, is neither read while it
  // changes nor converted.
  void TakeSaveCopy();
  // On a loading worker: puts what the load wrote into the view's bitmap, under the view's picture lock;
  // false when the load was refused instead (Aborting and the reason set).
  bool HandOver();
  // The picture locks held over the attached view's bitmap: its own and, in a chain of linked views, every
  // view's of the chain.
  // A caller's handler of the platform bitmap (its OnChange) hears of what changed under them once they are
  // let go: one that waits for the view's thread would otherwise wait for good while that thread asks for them.
  struct TPictureLocks {
    TBitmapChangesHeld Changes;  // first: it goes last, after the locks
    std::shared_ptr<TQxPictureMutex> Own;
    std::shared_ptr<const std::vector<std::shared_ptr<TQxPictureMutex>>> Chain;  // the view's list, as read
    std::vector<std::unique_lock<TQxPictureMutex>> Held;
    void NoteChange() const;
  };
  // Takes them: Moved when the attachment changed from Attached meanwhile.
  enum class TPictureLock { Locked, Moved };
  TPictureLock LockPicture(TPictureLocks& Locks, uint64_t Attached);
  // Waits for the workers before the component's bitmap or view changes, so that every load asked for goes
  // where it was asked; false when what ran meanwhile freed the component.
  bool SettleBeforeAttach();
  // Before a save run on this thread: waits for the loads asked before it into the component's view (through
  // any component, with the hand-overs they left for this thread), then for the component's own workers. False
  // when the component went meanwhile, or its view was freed or changed (the save then refused, with a reason).
  // Without OwnWork the component's own workers are left to run (an asynchronous save queued behind them).
  bool SettleBeforeSave(bool OwnWork = true);
  // WaitThreads, false when a method run meanwhile freed the component: the caller then touches nothing of it.
  bool WaitThreadsKept(bool Abort);
  static bool StillAlive(const std::weak_ptr<bool>& Alive);
  bool OnWorker();

  // Generic bodies shared by the members.
  using TLoadCodec = std::function<void(TStream& Stream, TQxProgressInfo& Progress, std::unique_ptr<TQxMask>& Mask)>;
  using TSaveCodec = std::function<void(TStream& Stream, TQxProgressInfo& Progress)>;
  enum class TSaveConvert : uint8_t { None, To24, Pxm, PxmStream };
  void LoadFileMember(const std::string& FileName, TQxFileFormatId Format, TLoadSteps Steps, const TLoadCodec& Codec);
  // The file opened for reading; one that cannot be opened still ends the load (an asynchronous caller waits
  // for the finish event) before the error passes.
  std::unique_ptr<TQxWideFileStream> OpenForLoad(const std::string& FileName);
  void LoadStreamMember(TStream& Stream, TQxFileFormatId Format, TLoadSteps Steps, const TLoadCodec& Codec);
  void LoadBody(TStream& Stream, TQxFileFormatId Format, const std::string& FileName, TLoadSteps Steps,
                const TLoadCodec& Codec);
  void SaveFileMember(const std::string& FileName, TQxFileFormatId Format, TSaveConvert Convert,
                      const TSaveCodec& Codec);
  void SaveStreamMember(TStream& Stream, TSaveConvert Convert, const TSaveCodec& Codec);
  // Writes the file through Codec beside FileName and puts it in place only when the codec succeeded;
  // false (Aborting set, Params->WriteError saying why) when the file was left as it was. A writer's own
  // exception passes after that, and so does a file that cannot be created (EFCreateError).
  bool WriteFileReplacing(const std::string& FileName, const TSaveCodec& Codec);
  void ConvertForSave(TSaveConvert Convert);
  // AdjustDPI on a bitmap of the load's own, the parameters as for the work bitmap.
  void AdjustDPIOf(TQxBitmap* Bitmap);
  void AdjustReadDPI(TQxBitmap* Bitmap);
  // Formats whose codecs come with a later library: reached through QxIOFormatHandler.
  int32_t LoadFileByHandler(const std::string& FileName, TQxFileFormatId Format);
  int32_t LoadStreamByHandler(TStream& Stream, TQxFileFormatId Format);
  void SaveFileByHandler(const std::string& FileName, TQxFileFormatId Format, TSaveConvert Convert);
  void SaveStreamByHandler(TStream& Stream, TQxFileFormatId Format, TSaveConvert Convert);
  void ReadTgaBody(TStream& S, TQxProgressInfo& P, std::unique_ptr<TQxMask>& M);
  void ReadPsdBody(TStream& Stream, TQxProgressInfo& Progress);
  struct TPsdLayersTaken;
  std::shared_ptr<TPsdLayersTaken> TakePsdLayersForWorker();
  void WritePsdBody(TStream& Stream, TQxProgressInfo& Progress, TPsdLayersTaken* Taken);
  bool LoadBuiltInFile(const std::string& FileName, TQxFileFormatId Format, bool WithExtras);
  bool LoadBuiltInStream(TStream& Stream, TQxFileFormatId Format, bool WithExtras);
  bool SaveBuiltInFile(const std::string& FileName, TQxFileFormatId Format);
  bool SaveBuiltInStream(TStream& Stream, TQxFileFormatId Format);
  void RegistryLoadFile(const std::string& FileName, TQxFileFormatInfo* Entry, bool AsFileAs);
  void RegistryLoadStream(TStream& Stream, TQxFileFormatInfo* Entry, bool AsStreamAs);
  // LoadAviFrame; false when the frame was refused (no finish event, Aborting and the reason set) or the
  // component was freed meanwhile.
  bool LoadAviFrameKept(int32_t Index);
  void ReadParamsBody(TStream& Stream, TQxFileFormatId Format);

  // The open video of the frame members and the open AVI file, with their frame counts and steps.
  std::unique_ptr<TQxDirectShow> FMedia, FAvi;
  std::unique_ptr<TQxTWainParams> FTWainParams;
  std::unique_ptr<TIOPrintPreviewParams> FPrintPreviewParams;
  TImage* FAttachedTImage = nullptr;
  std::unique_ptr<TQxWia> FWia;
  // A PostScript document's pages gather in the scratch file that its close puts in place.
  std::unique_ptr<TQvFileReplacement> FPsReplacement;
  std::unique_ptr<TQxPsDocument> FPsDocument;
  std::unique_ptr<TStream> FPsStream;
  std::unique_ptr<TQxPdfDocument> FPdfDocument;
  std::unique_ptr<TStream> FPdfStream;
  // The files the open documents replace at their close, what stood there at the open, whether a page of them
  // stopped part-way into the document (Failed: the file is not replaced), and whether a page was left out.
  std::string FPsFileName, FPdfFileName;
  TQvFileMark FPsOld, FPdfOld;
  bool FPsFailed = false, FPdfFailed = false, FPsLeftOut = false, FPdfLeftOut = false;
  // Whether a page was asked of the open document at all.
  std::atomic<bool> FPsAsked{false}, FPdfAsked{false};
  // A page being written as the document closes is left out: the document ends with the pages whole before
  // it, and the close says so. With no page whole, the file stays as it was. Reopening: an open closes it.
  bool CloseDocument(bool Pdf, bool Reopening = false);
  // What the last close said, under its own lock: a close may run on a worker.
  mutable std::mutex FCloseSaidLock;
  std::string FCloseSaid;
  void SayClose(const std::string& Said);
  // A progress or finish handler of this component runs on this thread.
  bool InOwnHandler() const;
  // Work handed to the view's thread finds the component gone when this is false.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  // Pages of the multi-page documents are written whole with their finish event, one at a time, and never
  // after the close. Recursive: a page's finish handler may add a page or close the document. Shared: a
  // page's progress handler may free the component, and the page still unlocks it as it unwinds.
  std::shared_ptr<std::recursive_mutex> FDocumentLock = std::make_shared<std::recursive_mutex>();
  // The page whose writer runs now (the innermost, when a handler adds one inside it; each links to the
  // one it is inside), or none. A close of a page's document meanwhile (its progress handler closing the
  // document, opening another, or freeing the component) cuts the page short: the document is written with
  // the pages already whole, and what the page writes into goes to the page, which drops it as it ends.
  struct TDocumentPage;
  TDocumentPage* FPageWriting = nullptr;
  // The outermost page being written into that document, or none.
  TDocumentPage* PageWritingInto(bool Pdf, uint64_t Document) const;
  void CutPagesOf(bool Pdf, uint64_t Document, const std::string& Said);
  // Set by a writer that gave its own reason for stopping, which the save then keeps.
  bool FWriteErrorSaid = false;
  // Which document is open (0: none), so that a page added on a worker finds whether its own still is.
  std::atomic<uint64_t> FPsOpen{0}, FPdfOpen{0};
  // Made at each open and held by every page of that document handed to a worker until the worker is done
  // with it: more than one holder means a page of the open document is queued or under way. A page may be
  // asked on one thread while a handler on the worker closes or reopens the document: taken and set whole.
  std::atomic<std::shared_ptr<int>> FPsPagesAsked, FPdfPagesAsked;
  void AddDocumentPage(bool Pdf, uint64_t Document);
  std::unique_ptr<TQxDirectShow> FDShow;
  // What the last GIF load left to go on from (KeepGifComposition), and the file the load under way reads.
  std::unique_ptr<TQxGifComposition> FGifKept;
  std::string FGifFileName;
  TQvFileMark FGifFileMark;
  int32_t FMediaFrames = 0, FAviFrames = 0;
  // Counted at each open and close: a frame asked of one video is never grabbed from another.
  uint64_t FMediaOpens = 0, FAviOpens = 0;
  int32_t FAviBitCount = 0;  // bits a pixel of the open AVI's frames as stored, 0 when unknown
  int64_t FMediaStep = 1;
  double FMediaDelay = 0;

  TBitmap* FVclBitmap = nullptr;
  TQxBitmap* FWorkBitmap = nullptr;
  bool FOwnsBitmap = true;
  TQxView* FAttachedQuillot = nullptr;
  void* FChangeHandle = nullptr;
  // One a registration with the view; its callbacks and writer wait hold it. A call counts itself in while it
  // runs and touches nothing of the component once Detached is set. No lock is held across a call: the view
  // may hold its picture lock around it, and the call takes that lock itself. Leaving off the view's thread
  // sets Detached and waits for the calls in progress to end; on the view's thread it only sets it (a call
  // up the stack may be the one leaving). FLeftView: the destructor, off the view's thread, left the view early.
  // The view and the component may go at once on two threads: whichever comes first takes both free
  // notifications and the registration away under Lock and sets Unlinked; the other then reaches nothing of it.
  struct TViewTie {
    std::atomic<bool> Detached{false};
    std::atomic<int32_t> InCall{0};
    std::mutex Lock;
    bool Unlinked = false;
  };
  // The view's side of that: the view (its free notifications still whole) is going.
  static void ViewLeavesTie(TViewTie& Tie, TQxView* View, TComponent* Component);
  // A call of the view's to the component, counted in for its length; false once the component has left.
  class TViewCall {
   public:
    explicit TViewCall(TViewTie& Tie) : FTie(Tie) {
      FTie.InCall.fetch_add(1);
      FEntered = !FTie.Detached.load();
    }
    ~TViewCall() {
      if (FTie.InCall.fetch_sub(1) == 1) FTie.InCall.notify_all();
    }
    TViewCall(const TViewCall&) = delete;
    TViewCall& operator=(const TViewCall&) = delete;
    explicit operator bool() const { return FEntered; }

   private:
    TViewTie& FTie;
    bool FEntered;
  };
  std::shared_ptr<TViewTie> FViewTie;
  bool FLeftView = false;
  // Changes with every attachment (and when the attached view starts to go): a hand-over run on the view's
  // thread checks that the attachment it was read for still stands.
  std::atomic<uint64_t> FAttachSerial{0};
  // The serial the attached view's going gave (on the view's thread): the loads that going stops, and
  // those still waiting their turn, send that view nothing.
  std::atomic<uint64_t> FGoneAt{0};
  TColor FOwnBackground = 0;
  std::unique_ptr<TFont> FPreviewFont;

  std::mutex FThreadLock;
  std::condition_variable FThreadsDone;
  std::vector<std::thread::id> FThreadList;
  // The workers under way: their tickets and TThread::CurrentSerial, whose queued calls a wait for them runs.
  std::vector<std::pair<uint64_t, uint64_t>> FThreadSerials;
  // Each worker's thread and a mark set when the component went from a call that worker waited for on the
  // view's thread: the worker then touches nothing of it again. By ticket; under FThreadLock.
  struct TWorkerMark {
    uint64_t Ticket;
    std::thread::id Id;
    std::shared_ptr<std::atomic<bool>> Gone;
  };
  std::vector<TWorkerMark> FWorkerMarks;
  // The first ticket of a worker whose Synchronize call this thread runs now, or UINT64_MAX. Under FThreadLock.
  uint64_t ServedTicketLocked() const;
  // Freed from such a call: that worker leaves the bookkeeping now, as one freeing it on its own thread does.
  void LeaveServedWorkers();
  // Those of workers that have left while calls they queued had not run yet: a wait serves them too, before
  // what those workers put aside (their finish events).
  std::vector<std::pair<uint64_t, uint64_t>> FLeftSerials;
  int32_t FPendingThreads = 0;
  // Turns of the workers: each takes the next ticket and runs when the turn reaches it; WaitThreads(true)
  // cancels every ticket given before it.
  std::condition_variable FTurnChanged;
  uint64_t FNextTicket = 0, FTurn = 0, FCancelBelow = 0;
  // The load stamp of each ticket given and not yet ended, in ticket order.
  std::deque<std::pair<uint64_t, uint64_t>> FTicketStamps;
  // Waits on this component for every worker under way: its loads asked during a road go in at once.
  std::atomic<int32_t> FWaitsForAll{0};
  // A load asked while a road runs waits here before it puts its picture in, until the road has ended;
  // false when a wait for every worker came meanwhile (the component going or moving, the work stopped):
  // the load is refused then, for the road would replace what it put in.
  bool AwaitRoad();
  // WaitThreads whole: also what a road under way holds back.
  void WaitAll(bool Abort);
  // Tickets whose worker could not be started.
  std::vector<uint64_t> FLostTickets;
  // What workers put aside for the component's thread (RunAfterWorker), with the ticket of the worker that
  // did: it runs once that worker has left. Under FThreadLock.
  struct TAfterWorker {
    uint64_t Ticket;
    std::function<void()> Run;
    bool Counted = false;  // a hand-over into a view on no window: PendingWorkers counts it until it has run
    bool Change = false;   // the image change of a view on no window that no handler heard when the load began
  };
  std::deque<TAfterWorker> FAfterWorkers;
  // Those hand-overs put aside or running. Under FThreadLock.
  int32_t FHandOversLeft = 0;
  // Workers under way alone, what the component's own waits go by.
  int32_t WorkersRunning();
  // The calling thread runs a call one of the component's workers may be waiting for: that worker cannot be
  // waited for here.
  bool ServingOwnWorker();
  // A load in place refused on the view's thread because it would have waited for a worker whose call that
  // thread was running (see BeginInPlace); a refusal of this component's own, while its worker waits, is
  // undone for that worker once its handler returns, unless the result was written again meanwhile.
  // A document's close is refused the same way (Write: the reason goes where a save's does).
  void RefuseForServedWorker(bool Write = false,
                             const char* Reason = "A load into the view was waiting for this one to return");
  // A close of a document asked from such a call: that worker (a page it writes holds the document lock) and
  // those after it end only once the call returns. Refused when a page of that document is among them, for
  // the close would wait for it; the document stays open as it was; true then.
  bool RefuseCloseForServedWorker(bool Pdf, uint64_t Open);
  // A close that goes on in such a call: what it says is for the call's caller, and the worker gets its own
  // result back once the call returns, as after a refusal.
  void KeepResultForServedWorker();
  void HandBackResultToServedWorker();
  // Runs a progress or finish handler on a worker: what calls it makes on the view's thread (refused, or works
  // of their own) say to the handler; the worker gets its own result back once it returns.
  void RunWorkerHandler(const std::function<void()>& Handler);
  std::atomic<uint64_t> FServedRefusals{0};
  uint64_t FRefusalStore = 0;
  // The worker's own result, kept for it while its progress or finish handler runs: by the first call there that
  // writes the result for its caller. A later call in the same handler finds the earlier one's result, which
  // is no worker's. Null while no worker's handler runs.
  struct TServedResult {
    bool Kept = false;
    bool Aborting = false;
    std::string ReadError, WriteError;
  };
  std::atomic<TServedResult*> FServedResult{nullptr};
  // Set as the component, freed from such a call, lets that worker go: it stays parked in its call until the
  // destructor returns, and may hold the document lock meanwhile.
  bool FServedLeft = false;
  // What of it runs on the component's thread now, and how many waits for the workers those runs are in:
  // a worker's turn comes once what earlier workers put aside has run (so loads end in the order asked),
  // or while what runs waits for it.
  int32_t FAfterWorkersRunning = 0, FWaitsInAfterWorkers = 0;
  bool EarlierPutAside(uint64_t Ticket) const;
  // Whether anything put aside by workers is still to run.
  bool HasPutAside();
  // Set as the component starts to go: loads asked from then on (by a handler it runs) are refused.
  bool FGoing = false;
  // Runs, on the component's thread, what has been put aside by workers that have left; false when that
  // freed the component.
  bool ServeAfterWorkers(uint64_t Below = UINT64_MAX);
  void WaitWorkers(bool Abort, uint64_t Before);
  // The next ticket's turn, under FThreadLock.
  void PassTurn();
  // Under FThreadLock, for the worker holding Ticket (on it, or for it while it waits for this thread): it leaves
  // the component's bookkeeping and passes its turn.
  void LeaveWorkers(uint64_t Ticket);
  // Set as a handler on one of the component's workers frees it (LeaveOwnWorker): the calls still waiting
  // their turn end unheard. Under FThreadLock.
  bool FFreedOnWorker = false;
  // The destructor on one of the component's own workers: that worker leaves as if its work had ended.
  void LeaveOwnWorker();
  // Off the view's thread: leaves the view's registrations once, after the calls in progress there.
  void LeaveView();
  // Held on the view's thread while it serves what workers put aside, and by a destructor on a worker as it
  // marks the component gone. Shared: the queued serve holds it past the component.
  std::shared_ptr<std::recursive_mutex> FServeGate = std::make_shared<std::recursive_mutex>();
  // The waits for the workers on the GUI thread that are inside the component now. One freed on another thread
  // (by its worker's handler, during such a wait) goes only once they have left, which they do as soon as
  // they see Freeing. Shared: a wait also leaves after what it ran freed the component on the GUI thread.
  struct TGuiWaits {
    std::mutex Lock;
    std::condition_variable Left;
    int32_t Count = 0;
    std::atomic<bool> Freeing{false};
  };
  std::shared_ptr<TGuiWaits> FGuiWaits = std::make_shared<TGuiWaits>();

 public:
  // Held on the GUI thread, keeps the component whole as a wait inside it does: a free begun on another
  // thread goes on only once the hold is let go. Taken where the component cannot be leaving (its owner's
  // list still has it); false when it is already being freed.
  class TGuiHold {
   public:
    TGuiHold() = default;
    TGuiHold(const TGuiHold&) = delete;
    TGuiHold& operator=(const TGuiHold&) = delete;
    ~TGuiHold();
    bool Take(TQuillotIO& IO);

   private:
    std::shared_ptr<TGuiWaits> FWaits;
  };

 private:
  // Off the GUI thread, once the workers have ended: lets the GUI's waits leave before anything goes.
  void LetGuiWaitsLeave();
  // UpdateView at the end of a load: a load that failed and left the picture as it was (no write since
  // WritesBefore) shows nothing, so an earlier load's picture still on its way is not dropped for it.
  void UpdateViewAfterLoad(uint64_t WritesBefore);
  void ShowView(bool Shown);
};

// Taken before work whose handlers may free the component: Gone() tells afterwards that they did, and that
// nothing of it may be touched (its own closing steps, already under way when taken, still have it).
class TIOKept {
 public:
  explicit TIOKept(const TQuillotIO& IO) : FAlive(IO.AliveToken()) {
    const std::shared_ptr<bool> p = FAlive.lock();
    FGoing = !p || !*p;
  }
  bool Gone() const {
    if (FGoing) return false;
    const std::shared_ptr<bool> p = FAlive.lock();
    return !p || !*p;
  }

 private:
  std::weak_ptr<bool> FAlive;
  bool FGoing = false;
};

// Held, on the view's thread, across a road that replaces or frees a view's bitmaps (layers cleared,
// removed, replaced or read from a file, a bitmap put in or linked, layers merged). The road waits only for
// the loads asked into the view (or a view sharing its picture) before it began; loads asked into them
// meanwhile (by a finish handler the wait runs) put their picture in once it has ended, into the bitmap it
// leaves current. Loads into other views are not held. A road on the same views held inside it (run by such
// a handler) waits for the loads asked before it in turn, which end where they were asked into.
class TQxView;
class TQxPictureMutex;
class TQxLoadRoad {
 public:
  // InPlace: a load that runs on the view's thread and writes the picture without its lock.
  explicit TQxLoadRoad(TQxView& View, bool InPlace = false);
  ~TQxLoadRoad();
  TQxLoadRoad(const TQxLoadRoad&) = delete;
  TQxLoadRoad& operator=(const TQxLoadRoad&) = delete;
  // The stamp from which loads asked into View wait for the road under way on it; UINT64_MAX with none.
  static uint64_t AskedFrom(TQxView* View);
  // On the view's thread: a load asked now into View would write a picture that a road under way on it is
  // still to replace (asked by a handler its wait runs, or inside a load running in place).
  static bool AskedWithin(TQxView* View);
  // A load running in place into View's picture is under way (a worker reads that picture only after it).
  static bool InPlaceUnderWay(TQxView* View);
  // The start this road marked on its views; 0 when it marked none (a step of another road).
  uint64_t From() const { return FFrom; }
  // No road begun after it on this thread is still under way.
  bool Innermost() const;
  // Sets the depth on the views it marked (a load in place settling first, then writing).
  void MarkDepth(int32_t Depth);

 private:
  bool FOn;
  uint64_t FFrom = 0;
  size_t FIndex = 0;
  // The picture locks of the views the road marked, each with the start and depth it had before.
  struct TMark {
    std::shared_ptr<TQxPictureMutex> Lock;
    uint64_t From;
    int32_t Depth;
  };
  std::vector<TMark> FMarked;
};

// Square pixels: a new bitmap resampled so that DpiX = DpiY (the caller owns it), or Bitmap itself.
TQxBitmap* QxAdjustDPI(TQxBitmap* Bitmap, TIOParamsVals& Params, bool Filtered);

// Image counts and extension lookup.
int32_t QxImageCount(const std::string& FileName);
int32_t QxIcoFileImageCount(const std::string& FileName);
// Frames, pages or images of a file of that format; 0 on any error (missing file, bad data, no codec).
int32_t QxGifFileFrameCount(const std::string& FileName);
int32_t QxTiffFilePageCount(const std::string& FileName);
int32_t QxDcxFilePageCount(const std::string& FileName);
// Runs the save-parameters dialog for DoPreviews (the dialogs library installs it; false while unset).
extern bool (*QxPreviewsDialogHook)(TQuillotIO& IO, uint16_t PageSet);
int32_t QxFileTypeByExtension(const std::string& Extension);
