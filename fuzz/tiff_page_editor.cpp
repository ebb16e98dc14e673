// Reads arbitrary bytes as a TIFF-structured file into the page editor and writes it back: the editor reads
// every file it writes with the same data, a second rewrite gives the same bytes, and a file it refuses to
// write is left unwritten. Copies tags into a page in place as the HD Photo save does, where false must leave
// the file as it was. Reads the bytes as a maker note of every byte order and position and writes that back.
#include <sstream>
#include <string>

#include "fuzz/io_common.inc"
#include "imaging/codecs/codecs.h"
#include "imaging/codecs/tiff.h"
#include "imaging/foundation/tiff_tags.h"

namespace {

struct RegisterTiff {
  RegisterTiff() { QxRegisterTiffCodec(); }
};
static RegisterTiff registerTiff;

std::vector<uint8_t> BytesOf(TMemoryStream& S) {
  const auto* p = static_cast<const uint8_t*>(S.Memory());
  return std::vector<uint8_t>(p, p + S.Size());
}

// What a directory carries, offsets aside: each entry's tag with its data (the data blocks of an offset tag,
// those of no bytes left out), sub-directories and their chains in order. The byte counts follow the blocks
// and RowsPerStrip follows an added strip, so they are left out.
void Describe(const TQxTIFFHandler& H, const TQxTIFFIFD& D, std::ostringstream& O) {
  const bool hdp = H.Version() == 444;
  for (const auto& e : D.Entries) {
    if (e.Tag == 278 || e.Tag == 279 || e.Tag == 325 || e.Tag == 514 || (hdp && (e.Tag == 48321 || e.Tag == 48323)))
      continue;
    if (H.OffsetTagPair(e.Tag)) {
      std::string blocks;
      for (const auto& b : e.Blocks)
        if (!b.empty()) blocks += std::to_string(b.size()) + ":" + std::string(b.begin(), b.end()) + ";";
      if (!blocks.empty()) O << e.Tag << " blocks " << blocks << "\n";
      continue;
    }
    if (!e.Subs.empty()) {
      // Pointers are written as LONG (or IFD) whatever type they were read with.
      O << e.Tag << " n" << e.Count << " {\n";
      for (const auto& s : e.Subs) {
        Describe(H, *s, O);
        for (const auto& c : s->Chained) {
          O << "chained\n";
          Describe(H, *c, O);
        }
      }
      O << "}\n";
      continue;
    }
    O << e.Tag << " t" << e.Type << " n" << e.Count;
    if (e.Data.empty())
      O << " v" << std::string(e.Value, e.Value + 4);
    else
      O << " d" << std::string(e.Data.begin(), e.Data.end());
    O << "\n";
  }
}
std::string Describe(TQxTIFFHandler& H, int32_t PageIndex) {
  std::ostringstream o;
  for (int32_t p = 0; p < H.PageCount(); ++p)
    if (PageIndex < 0 || PageIndex >= H.PageCount() || p == PageIndex) {
      o << "page\n";
      Describe(H, *H.Page(p), o);
    }
  return o.str();
}

void PageEditor(const uint8_t* Data, size_t Size) {
  FuzzInput in(Data, Size);
  TQxTIFFHandler h;
  if (!h.ReadFromStream(in.Stream)) return;
  const int32_t index = int32_t(Size % 4) - 1;  // every page, or one that may be missing
  TMemoryStream out;
  if (!h.WriteStream(out, index)) {
    // A file it refuses to write (none with no page) it leaves unwritten.
    if (out.Size() != 0) __builtin_trap();
    return;
  }
  if (h.PageCount() == 0) __builtin_trap();
  TQxTIFFHandler back;
  out.SetPosition(0);
  if (!back.ReadFromStream(out)) __builtin_trap();
  // Everything it read, and nothing more, is in what it wrote; a whole reading stays whole.
  if (Describe(back, -1) != Describe(h, index)) __builtin_trap();
  if (back.ReadInPart() && !h.ReadInPart()) __builtin_trap();
  TMemoryStream again;
  if (!back.WriteStream(again, -1) || BytesOf(again) != BytesOf(out)) __builtin_trap();
}

// The tag copy in place, into page 0, 1 or 2: false keeps the file, true leaves one the editor reads with
// the pages it had.
void CopyInPlace(const uint8_t* Data, size_t Size) {
  FuzzInput in(Data, Size);
  TIOParamsVals p;
  p.ExifHasData = 1;
  p.ExifMake = "Camera";
  TQxTIFFHandler before;
  const bool read = before.ReadFromStream(in.Stream);
  in.Stream.SetPosition(0);
  const bool copied = CopyTiffExifTags(&in.Stream, &in.Stream, std::string(), std::string(), int32_t(Size % 3), p);
  const std::vector<uint8_t> now = BytesOf(in.Stream);
  if (!copied) {
    if (now != std::vector<uint8_t>(Data, Data + Size)) __builtin_trap();
    return;
  }
  TQxTIFFHandler after;
  in.Stream.SetPosition(0);
  if (!read || before.ReadInPart() || !after.ReadFromStream(in.Stream) || after.PageCount() != before.PageCount())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PageEditor(data, size);
  CopyInPlace(data, size);
  for (bool le : {true, false}) {
    TQxTagsHandler note;
    note.LoadFromBuffer(data, int64_t(size), int64_t(size % 977), le);
    TMemoryStream out;
    out.SetSize(int64_t(size % 31));
    out.SetPosition(out.Size());
    note.SaveToStream(out);
    TQxTagsHandler copy;
    copy.AssignFrom(note);
  }
  return 0;
}
