#pragma once
// One TIFF directory held in memory: the EXIF maker note of a camera.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TMemoryStream;
class TStream;

// How a maker note of one camera family is laid out.
struct TQxEXIFMakerNoteDeviceInfo {
  std::string Signature;  // the bytes a maker note starts with
  uint8_t OffsetBase = 0;
  uint8_t HeaderKind = 0;
  uint8_t EmbeddedHeader[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t ByteOrder = 0;
};

// The known maker-note layouts: row 0 is the default, rows 1.. are tried in order by their signatures.
extern const TQxEXIFMakerNoteDeviceInfo QxMakerNoteDevices[9];

class TQxTagsHandler {
 public:
  TQxTagsHandler();
  ~TQxTagsHandler();
  TQxTagsHandler(const TQxTagsHandler&) = delete;
  TQxTagsHandler& operator=(const TQxTagsHandler&) = delete;

  void Clear();
  void AssignFrom(const TQxTagsHandler& Source);
  // Takes the block over (empty = no raw note).
  void SetRawData(std::vector<uint8_t> Block);
  // Copies the entries of the tag stream into the entry table; a short stream gives the entries it holds.
  void IndexEntries();
  // The device row whose signature starts the raw note (row 0 when none does).
  void IdentifyDevice();
  // Reads the Size bytes of a note at the stream's position, position 0 being the start of the TIFF structure
  // that holds it; LittleEndian is that structure's byte order. The entries go to the tag stream with their
  // data, offsets made positions in it. A note whose directory cannot be read keeps its raw bytes only.
  void LoadFromStream(TStream& Stream, int64_t Size, bool LittleEndian);
  // The same for a note already in memory that stood at Position of its TIFF structure.
  void LoadFromBuffer(const uint8_t* Data, int64_t Size, int64_t Position, bool LittleEndian);
  // Writes the note at the stream's position, its data offsets counted as its device counts them, position 0
  // being the start of the TIFF structure being written; returns the bytes written (0 and the position
  // unchanged when it would pass 65000 bytes). A note without entries is written as its raw bytes.
  int64_t SaveToStream(TStream& Stream);

  // The normalised form: 16-bit count, 12-byte little-endian entries, then the out-of-line data.
  TMemoryStream& TagStream() { return *FTagStream; }
  const std::vector<uint8_t>& RawNote() const { return FRawNote; }
  const TQxEXIFMakerNoteDeviceInfo& Device() const { return FDevice; }
  TQxEXIFMakerNoteDeviceInfo& Device() { return FDevice; }
  uint16_t EntryCount() const { return FEntryCount; }
  const std::vector<uint8_t>& Entries() const { return FEntries; }

 private:
  std::vector<uint8_t> FRawNote;
  TQxEXIFMakerNoteDeviceInfo FDevice;
  std::unique_ptr<TMemoryStream> FTagStream;
  std::vector<uint8_t> FEntries;
  uint16_t FEntryCount = 0;
};

class TStream;

// One directory of the page editor: entries with their data held in memory, in the file's byte order.
struct TQxTIFFIFD;
struct TQxTIFFEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Value[4] = {0, 0, 0, 0};           // an inline value as stored
  std::vector<uint8_t> Data;                  // data of more than four bytes
  // The directories a sub-directory tag points at (ExifIFD, GPSInfo, Interoperability: one; SubIFDs and
  // the maker's raw-data directory: one or more), in the order of its pointers.
  std::vector<std::unique_ptr<TQxTIFFIFD>> Subs;
  std::vector<std::vector<uint8_t>> Blocks;   // strip, tile or image data a data-offset tag points at
};
struct TQxTIFFIFD {
  std::vector<TQxTIFFEntry> Entries;
  // A sub-directory's followers through its next-directory field, in order (a SubIFD chain: the first
  // directory a pointer names holds the rest). Kept flat, not linked, so that a long chain costs no depth.
  // Pages have none: they are the handler's own list.
  std::vector<std::unique_ptr<TQxTIFFIFD>> Chained;
};

// A whole TIFF-structured file (pages with all their data) in memory, for copying tags into a page and
// writing the file again. Version 444 is an HD Photo container, whose image and alpha data are carried too.
class TQxTIFFHandler {
 public:
  TQxTIFFHandler();
  ~TQxTIFFHandler();
  TQxTIFFHandler(const TQxTIFFHandler&) = delete;
  TQxTIFFHandler& operator=(const TQxTIFFHandler&) = delete;

  bool LoadFromFile(const std::string& FileName);
  // The TIFF must start at the stream's position 0; false for a header without "II" or "MM" and for a file
  // whose directories and data, each read once, would take more bytes than the stream holds.
  bool ReadFromStream(TStream& Stream);
  // True when the last reading left out what the file holds: the entries of a directory after one whose data
  // is as large as the file, directories chained behind a sub-directory past what the file's size allows,
  // sub-directories too deep to follow, given by pointers of an odd type or named a second time (shared by
  // two pages, say), or strips and tiles without a byte count. Written back, the file would lose them.
  bool ReadInPart() const { return FInPart; }
  bool BigEndian() const { return FBigEndian; }
  uint16_t Version() const { return FVersion; }
  int32_t PageCount() const { return int32_t(FPages.size()); }
  TQxTIFFIFD* Page(int32_t Index) { return Index >= 0 && Index < PageCount() ? FPages[size_t(Index)].get() : nullptr; }

  // The entry index of Tag in a page or directory, −1 when missing.
  int32_t FindTag(int32_t PageIndex, uint16_t Tag) const;
  static int32_t FindTagInIFD(const TQxTIFFIFD& IFD, uint16_t Tag);
  // How many entries the editor's searches and passes over directories have looked at on this thread so far:
  // the cost of a read, counted.
  static uint64_t EntriesSearched();
  // Value I of an entry: bytes, shorts and longs as unsigned numbers; other types 0.
  int64_t GetValue(const TQxTIFFIFD& IFD, int32_t EntryIndex, uint32_t I) const;
  int64_t GetTagValue(const TQxTIFFIFD& IFD, uint16_t Tag, uint32_t I) const;
  // Replaces Tag with one value of Type (LONG, SHORT, BYTE and their signed forms, FLOAT, DOUBLE, RATIONAL);
  // ASCII stores the value's text with its terminator. A value the type cannot hold (NaN included), or a type
  // outside these, leaves the directory as it was and gives false.
  bool SetTagValue(TQxTIFFIFD& IFD, uint16_t Tag, double Value, uint16_t Type);
  // The text form: ASCII stores Text; other types take the number it reads as, under the same checks.
  bool SetTagValue(TQxTIFFIFD& IFD, uint16_t Tag, const std::string& Text, uint16_t Type);
  void DeleteTag(TQxTIFFIFD& IFD, int32_t EntryIndex);
  void DeletePage(int32_t PageIndex);
  void ClearPages();
  static void SortIFD(TQxTIFFIFD& IFD);
  // Copies an entry of Source's page into a page of this file, replacing one of the same tag; nothing when an
  // index is out of range or the two files differ in byte order.
  void CopyTag(int32_t SourcePage, int32_t SourceEntryIndex, const TQxTIFFHandler& Source, int32_t DestPage);
  // Writes the file at the stream's position (which must be 0): every page, or only PageIndex when it names one.
  // False, with nothing written (no file created), when there is no page or a directory would need more
  // entries than its 16-bit count can say.
  bool WriteStream(TStream& Stream, int32_t PageIndex);
  // The same into a file, written beside it and put in place whole: a write that fails leaves the file as it
  // was (raising Exception).
  bool WriteFile(const std::string& FileName, int32_t PageIndex);

  // The byte-count partner of a data-offset tag, 0 for other tags.
  uint16_t OffsetTagPair(uint16_t Tag) const;

 private:
  bool ReadIFD(TStream& Stream, TQxTIFFIFD& IFD, int Depth);
  void ReadChained(TStream& Stream, TQxTIFFIFD& Head, int Depth);
  bool StripsInsideInterchange(const TQxTIFFIFD& IFD, bool OnlyItsTail) const;
  int64_t TileBytesInsideInterchange(const TQxTIFFIFD& IFD, int64_t FileSize) const;
  // Charges Bytes against what the reading may still load; false (and the reading fails) past it.
  bool Spend(uint64_t Bytes);
  // The pages a write takes, none when one of them (or a directory under it) is past its count.
  std::vector<TQxTIFFIFD*> PagesToWrite(int32_t PageIndex) const;
  // Writes the directory at DataPos and its data after it; returns the place of its next-directory field.
  int64_t WriteIFD(TStream& Stream, TQxTIFFIFD& IFD, int64_t& DataPos);

  bool FBigEndian = false;
  uint16_t FVersion = 42;
  std::vector<std::unique_ptr<TQxTIFFIFD>> FPages;
  // While reading: the directories read so far (each is read once) and the bytes still allowed.
  std::set<int64_t> FReadDirs;
  // The places of the page chain, found before any directory is read: a sub-directory pointer that meets
  // one is dropped, so that no page is taken out of the chain by being read as something else first.
  std::set<int64_t> FPageDirs;
  // Chains behind sub-directories, followed once every page and every directory they name is read, so that a
  // chain that runs into a directory some pointer names stops there and the pointer keeps it.
  struct TChainStart {
    TQxTIFFIFD* Head;
    int64_t Field;
    int Depth;
  };
  std::vector<TChainStart> FChains;
  int64_t FBudget = 0;
  // What tiles read a second time inside interchange data may still be let off, over the whole read.
  int64_t FCredit = 0;
  bool FOverBudget = false;
  bool FInPart = false;
  // The size of the stream being read, asked once per read.
  int64_t FStreamSize = 0;
};
