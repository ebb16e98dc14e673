#pragma once
// A DVD as the media libraries' input: the disc's navigator (libdvdnav) plays it from its first-play
// program on, passing over still pictures and waits, and hands the program stream of the title that plays
// to the MPEG demuxer as one byte stream, seekable within the playing program chain.
#include <functional>
#include <memory>
#include <string>

struct AVIOContext;
struct AVFormatContext;
struct dvdnav_s;

class TQxDvdSource {
 public:
  TQxDvdSource();
  ~TQxDvdSource();
  TQxDvdSource(const TQxDvdSource&) = delete;
  TQxDvdSource& operator=(const TQxDvdSource&) = delete;

  // Path is a DVD folder (holding VIDEO_TS), an image file or a drive; "default" (in any case) is the
  // system's drive. False, with Error saying why, when there is no DVD there.
  bool Open(const std::string& Path);
  const std::string& Error() const { return FError; }
  // The byte stream; owned by this object.
  AVIOContext* Io() const;
  // The playing title and its length in 100-nanosecond units (0 when the disc does not say).
  int32_t Title() const;
  int64_t TitleDuration() const;
  // The subpicture stream the navigator plays, as the disc and the preferred language select it: its
  // physical (MPEG) number, with 0x80 added while the disc hides it (only its forced pictures show); -1
  // when the title has none. Follows the blocks read so far.
  int32_t SubpictureStream() const;
  // The subpictures' colour table as the navigator gives it: 16 entries of 0x00YYCrCb; false before it
  // has given one.
  bool SubpictureColours(uint32_t (&Table)[16]) const;
  // The highlighted button of the menu that plays: its rectangle (corners included) and its colours, 4
  // colour-table indexes in the high 16 bits and 4 opacities (0 to 15) in the low ones, for subpicture
  // pixels 0 to 3. False when no button is highlighted.
  struct THighlight {
    int32_t Left = 0, Top = 0, Right = -1, Bottom = -1;
    uint32_t Palette = 0;
  };
  bool Highlight(THighlight& Out) const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
  std::string FError;
};

// How a navigator is copied, so that a seek can go back to where the disc's commands left it: libdvdnav's
// own copy, or while a stand-in is set (a test's, to make copying fail) the stand-in, which gives a copy
// made by dvdnav_dup or nullptr; an empty one leaves it to the library again. Set while no disc is open.
using TQxDvdNavCopy = std::function<dvdnav_s*(dvdnav_s* From)>;
void QxSetDvdNavCopy(TQxDvdNavCopy Copy);

// Opens the disc at Path into Dvd and the program-stream demuxer over it into *Fmt (closed with
// avformat_close_input before Dvd goes). False, with Error saying why, when there is no DVD there.
bool QxOpenDvdInput(TQxDvdSource& Dvd, const std::string& Path, AVFormatContext** Fmt, std::string& Error);
