#include "imaging/io/dvd_source.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include <dvdnav/dvdnav.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/io/media_frames.h"

namespace {

constexpr int kBlock = DVD_VIDEO_LB_LEN;

// The navigator's messages go nowhere: a disc that cannot be read says so through Open.
void Log(void*, dvdnav_logger_level_t, const char*, va_list) {}
const dvdnav_logger_cb kLogger{Log};

TQxDvdNavCopy& NavCopyStandIn() {
  static TQxDvdNavCopy Copy;
  return Copy;
}

// A copy of the navigator From, or nullptr when it cannot be made.
dvdnav_t* CopyNav(dvdnav_t* From) {
  dvdnav_t* Copy = nullptr;
  if (const TQxDvdNavCopy& StandIn = NavCopyStandIn()) return StandIn(From);
  return dvdnav_dup(&Copy, From) == DVDNAV_STATUS_OK ? Copy : nullptr;
}

}  // namespace

void QxSetDvdNavCopy(TQxDvdNavCopy Copy) { NavCopyStandIn() = std::move(Copy); }

struct TQxDvdSource::TImpl {
  dvdnav_t* Root = nullptr;  // the navigator as opened, closed after its copies
  dvdnav_t* Nav = nullptr;   // the one that plays: Root, or a copy of a snapshot
  AVIOContext* Io = nullptr;
  uint8_t Block[kBlock];
  bool Ended = false;
  bool Started = false;  // a block of a program chain has been read
  int Used = kBlock;      // bytes of Block already read
  int32_t Spu = -1;       // the subpicture stream to show (0x80: forced pictures only)
  uint32_t Clut[16] = {};
  bool HaveClut = false;
  TQxDvdSource::THighlight Lit;
  bool HaveLit = false;

  // The disc's commands (a cell's, a program chain's) change the navigator as it plays, and a seek does not
  // undo them. So that a seek gives what playing from the start gives, the navigator is copied wherever its
  // state changed while it played on from the start, and a seek goes on from the copy made last before the
  // place it lands: sectors before Frontier have been played through from the start, and each snapshot holds
  // the navigator as it stood from its sector until the next one's.
  struct TSnapshot {
    uint32_t Sector;
    dvdnav_t* Nav;
  };
  static constexpr size_t kMaxSnapshots = 256;
  std::vector<TSnapshot> Snapshots;
  uint32_t Frontier = 0;
  bool OnPath = true;    // Nav plays on from the start without a jump past Frontier
  bool Changed = true;   // the navigator told of a change since the last block
  int Holds = -1;        // the snapshot whose state Nav holds, -1 when not known

  // Notes the block just read at Sector: snapshots are taken where the state changed on the way from the start.
  void Played(uint32_t Sector) {
    if (Changed) {
      Holds = -1;
      for (size_t K = 0; K < Snapshots.size(); ++K)
        if (Snapshots[K].Sector == Sector) Holds = int(K);
    }
    if (OnPath && Sector >= Frontier) {
      dvdnav_t* Copy = nullptr;
      if (Changed && Snapshots.size() < kMaxSnapshots && (Copy = CopyNav(Nav))) {
        Snapshots.push_back({Sector, Copy});
        Holds = int(Snapshots.size()) - 1;
      }
      // Without room for its snapshot a change ends the stretch that seeks can go back into.
      if (!Changed || Copy) Frontier = Sector + 1;
      else OnPath = false;
    }
    Changed = false;
  }
  // The snapshot whose state holds at Sector.
  int SnapshotAt(uint32_t Sector) const {
    int K = 0;
    while (K + 1 < int(Snapshots.size()) && Snapshots[K + 1].Sector <= Sector) ++K;
    return K;
  }
  bool Restore(int K) {
    dvdnav_t* Copy = K >= 0 && K < int(Snapshots.size()) ? CopyNav(Snapshots[K].Nav) : nullptr;
    if (!Copy) return false;
    if (Nav != Root) dvdnav_free_dup(Nav);
    Nav = Copy;
    Holds = K;
    return true;
  }
  // The sector of the block read last.
  uint32_t Sector() const {
    uint32_t Pos = 0, Len = 0;
    return dvdnav_get_position(Nav, &Pos, &Len) == DVDNAV_STATUS_OK ? Pos : 0;
  }

  // The button highlighted by the navigation pack just read, in the colours of its selected state.
  void ReadHighlight() {
    HaveLit = false;
    pci_t* Pci = dvdnav_get_current_nav_pci(Nav);
    int32_t Button = 0;
    if (!Pci || (Pci->hli.hl_gi.hli_ss & 3) == 0 || (Pci->hli.hl_gi.btn_ns & 0x3F) == 0 ||
        dvdnav_get_current_highlight(Nav, &Button) != DVDNAV_STATUS_OK || Button <= 0)
      return;
    dvdnav_highlight_area_t Area{};
    if (dvdnav_get_highlight_area(Pci, Button, 0, &Area) != DVDNAV_STATUS_OK || Area.ex < Area.sx || Area.ey < Area.sy) return;
    Lit = {Area.sx, Area.sy, Area.ex, Area.ey, Area.palette};
    HaveLit = true;
  }
  ~TImpl() {
    if (Io) av_freep(&Io->buffer);
    avio_context_free(&Io);
    if (Nav && Nav != Root) dvdnav_free_dup(Nav);
    for (TSnapshot& S : Snapshots) dvdnav_free_dup(S.Nav);
    if (Root) dvdnav_close(Root);
  }

  // The next block of the program stream; false at the end of the disc's playback.
  bool Next() {
    // A disc whose program never reaches a picture (stills and jumps only) ends rather than loops.
    for (int Events = 0; !Ended && Events < 100000; ++Events) {
      // The stream ends with the program chain it plays: going on would let the navigator run the disc's
      // closing commands and stop, after which it can no longer seek.
      uint32_t Pos = 0, Length = 0;
      if (Started && dvdnav_get_position(Nav, &Pos, &Length) == DVDNAV_STATUS_OK && Length > 0 && Pos + 1 >= Length) break;
      int32_t Event = 0, Len = 0;
      uint8_t* Buf = Block;
      if (dvdnav_get_next_block(Nav, Buf, &Event, &Len) != DVDNAV_STATUS_OK) break;
      switch (Event) {
        case DVDNAV_BLOCK_OK:
        case DVDNAV_NAV_PACKET:
          if (Event == DVDNAV_NAV_PACKET) ReadHighlight();
          // Navigation packs stay in the stream (the demuxer passes over them), so that byte offsets and
          // sectors agree.
          if (Len == kBlock) {
            Started = true;
            Played(Sector());
            return true;
          }
          break;
        case DVDNAV_NOP:
          break;
        case DVDNAV_STILL_FRAME:
          dvdnav_still_skip(Nav);
          break;
        case DVDNAV_WAIT:
          dvdnav_wait_skip(Nav);
          break;
        case DVDNAV_STOP:
          Ended = true;
          break;
        case DVDNAV_SPU_STREAM_CHANGE: {
          // The picture is shown as it is coded (not unsqueezed), so the widescreen stream is the one.
          dvdnav_spu_stream_change_event_t Change;
          std::memcpy(&Change, Buf, sizeof Change);
          Spu = Change.physical_wide;
          break;
        }
        case DVDNAV_SPU_CLUT_CHANGE:
          if (Len >= int32_t(sizeof Clut)) {
            std::memcpy(Clut, Buf, sizeof Clut);
            HaveClut = true;
          }
          break;
        default:
          break;
      }
      if (Event != DVDNAV_BLOCK_OK && Event != DVDNAV_NAV_PACKET && Event != DVDNAV_NOP) Changed = true;
    }
    Ended = true;
    return false;
  }

  static int Read(void* Opaque, uint8_t* Out, int Size) {
    auto* I = static_cast<TImpl*>(Opaque);
    int Done = 0;
    while (Done < Size) {
      if (I->Used == kBlock) {
        if (!I->Next()) break;
        I->Used = 0;
      }
      const int N = std::min(Size - Done, kBlock - I->Used);
      std::memcpy(Out + Done, I->Block + I->Used, N);
      I->Used += N;
      Done += N;
    }
    return Done > 0 ? Done : AVERROR_EOF;
  }

  // Searches for Sector and reads the block there. What the navigator tells on landing is where it stands,
  // not a change of its state.
  bool Land(int64_t Sector) {
    OnPath = false;
    if (dvdnav_sector_search(Nav, Sector, SEEK_SET) != DVDNAV_STATUS_OK) return false;
    Changed = false;
    const int WasHolds = Holds;
    if (!Next()) return false;
    Holds = WasHolds;
    return true;
  }

  // Byte offsets within the playing program chain: sector and place in it.
  static int64_t Seek(void* Opaque, int64_t Offset, int Whence) {
    auto* I = static_cast<TImpl*>(Opaque);
    uint32_t Pos = 0, Len = 0;
    if (dvdnav_get_position(I->Nav, &Pos, &Len) != DVDNAV_STATUS_OK) return -1;
    if (Whence == AVSEEK_SIZE) return int64_t(Len) * kBlock;
    if (Whence != SEEK_SET || Offset < 0 || Offset > int64_t(Len) * kBlock) return -1;
    I->Ended = false;
    I->Used = kBlock;
    if (Offset == int64_t(Len) * kBlock) {
      I->Ended = true;  // at the end: nothing more to read
      return Offset;
    }
    // The navigator lands at the start of the stretch of blocks that holds the sector (or the next one);
    // where it lands tells which snapshot holds there, and with another one the seek is made again from it.
    // Past Frontier the navigator goes on from where playing from the start got to; so it does where no
    // snapshot could be made, or restored.
    if (!I->Land(Offset / kBlock)) return -1;
    bool Rewound = true;
    if (!I->Snapshots.empty()) {
      const int K = I->SnapshotAt(std::min(I->Sector(), I->Frontier));
      if (K != I->Holds && (Rewound = I->Restore(K)) && !I->Land(Offset / kBlock)) return -1;
    }
    I->OnPath = Rewound && I->Sector() < I->Frontier;
    I->Used = static_cast<int>(Offset % kBlock);
    return Offset;
  }
};

TQxDvdSource::TQxDvdSource() = default;
TQxDvdSource::~TQxDvdSource() = default;

AVIOContext* TQxDvdSource::Io() const { return F ? F->Io : nullptr; }

bool TQxDvdSource::Open(const std::string& Path) {
  F.reset();
  FError.clear();
  std::string Lower = Path;
  std::transform(Lower.begin(), Lower.end(), Lower.begin(), [](unsigned char C) { return std::tolower(C); });
  const bool Default = Lower == "default";
  const std::string Where = Default ? "/dev/dvd" : Path;
  struct stat St;
  if (::stat(Where.c_str(), &St) != 0) {
    FError = Default ? "No DVD drive is present (" + Where + " does not exist)" : "No DVD: " + Where + " does not exist";
    return false;
  }
  auto I = std::make_unique<TImpl>();
  if (dvdnav_open2(&I->Root, nullptr, &kLogger, Where.c_str()) != DVDNAV_STATUS_OK || !I->Root) {
    I->Root = nullptr;
    FError = Default ? "No DVD in the drive " + Where : "No DVD: " + Where + " holds no DVD video";
    return false;
  }
  I->Nav = I->Root;
  dvdnav_set_readahead_flag(I->Nav, 1);
  // Positions count within the program chain that plays, as the seeking of the byte stream needs.
  dvdnav_set_PGC_positioning_flag(I->Nav, 1);
  dvdnav_menu_language_select(I->Nav, const_cast<char*>("en"));
  dvdnav_audio_language_select(I->Nav, const_cast<char*>("en"));
  dvdnav_spu_language_select(I->Nav, const_cast<char*>("en"));
  constexpr int kBuffer = 32 * kBlock;
  auto* Buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  if (Buffer) I->Io = avio_alloc_context(Buffer, kBuffer, 0, I.get(), &TImpl::Read, nullptr, &TImpl::Seek);
  if (!I->Io) {
    av_free(Buffer);
    FError = "Not enough memory for the DVD";
    return false;
  }
  // The first picture: a disc that plays none is no video.
  if (!I->Next()) {
    FError = "No DVD: " + Where + " plays no video";
    return false;
  }
  I->Used = 0;  // the first block is read first
  F = std::move(I);
  return true;
}

int32_t TQxDvdSource::Title() const {
  int32_t Title = 0, Part = 0;
  if (!F || dvdnav_current_title_info(F->Nav, &Title, &Part) != DVDNAV_STATUS_OK) return 0;
  return Title;
}

int64_t TQxDvdSource::TitleDuration() const {
  const int32_t T = Title();
  if (T <= 0) return 0;
  uint64_t* Times = nullptr;
  uint64_t Duration = 0;
  const uint32_t Chapters = dvdnav_describe_title_chapters(F->Nav, T, &Times, &Duration);
  free(Times);
  // 90 kHz ticks.
  return Chapters > 0 ? static_cast<int64_t>(Duration) * 1000 / 9 : 0;
}

int32_t TQxDvdSource::SubpictureStream() const {
  if (!F || F->Spu < 0) return -1;
  return F->Spu & 0x9F;
}

bool TQxDvdSource::SubpictureColours(uint32_t (&Table)[16]) const {
  if (!F || !F->HaveClut) return false;
  std::memcpy(Table, F->Clut, sizeof Table);
  return true;
}

bool TQxDvdSource::Highlight(THighlight& Out) const {
  if (!F || !F->HaveLit) return false;
  Out = F->Lit;
  return true;
}

bool QxOpenDvdInput(TQxDvdSource& Dvd, const std::string& Path, AVFormatContext** Fmt, std::string& Error) {
  if (!Dvd.Open(Path)) {
    Error = Dvd.Error();
    return false;
  }
  *Fmt = avformat_alloc_context();
  if (!*Fmt) {
    Error = "Not enough memory for the DVD";
    return false;
  }
  (*Fmt)->pb = Dvd.Io();
  (*Fmt)->flags |= AVFMT_FLAG_CUSTOM_IO;
  QxRouteMediaLog();
  // On failure the libraries free the context they were given.
  if (avformat_open_input(Fmt, "", av_find_input_format("mpeg"), nullptr) < 0) {
    Error = "No DVD: " + Path + " holds no program stream";
    return false;
  }
  return true;
}
