// The layers file: its byte layout, round trips of every field and pixel, older versions, detection, the
// road through the I/O component, and damaged files.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/io/file_formats.h"
#include "imaging/io/quillot_io.h"
#include "imaging/io/zstreams.h"
#include "imaging/vector/vect.h"
#include "platform/base/large_blocks.h"
#include "platform/base/streams.h"
#include "tests/huge_allocations.h"
#include "tests/imaging/io/io_test_util.h"
#include "view_fixture.h"

namespace {

int32_t I32(const TMemoryStream& S, int64_t At) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(S.Memory()) + At, 4);
  return v;
}
int64_t I64(const TMemoryStream& S, int64_t At) {
  int64_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(S.Memory()) + At, 8);
  return v;
}
// Where the bitmap offset field of record K sits in a version 6 file.
int64_t OffsetField(const TMemoryStream& S, int32_t K) {
  int64_t at = 25;
  for (int32_t k = 0;; ++k) {
    const int64_t n = I32(S, at + 38), u = I32(S, at + 42 + n);
    if (k == K) return at + 49 + n + u;
    at += 57 + n + u;
  }
}

// A base picture and a named, translucent, positioned second layer with user data, not selectable.
std::unique_ptr<TQuillotView> TwoLayers() {
  auto v = MakeView(30, 20, 60, 40);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) v->CurrentBitmap()->SetPixel24(x, y, TQxRGB{uint8_t(x), uint8_t(y), 77});
  v->AddLayer();
  TQxLayer* l = v->CurrentLayer();
  l->Bitmap->Allocate(7, 5, TQxPixelFormat::qx24RGB);
  l->Bitmap->Fill(0x123456);
  l->Bitmap->SetAlpha(3, 2, 40);
  l->PosX = -4;
  l->PosY = 9;
  l->Opacity = 200;
  l->Name = "Schatten";
  l->Aux.Rate = 3.5;
  l->Aux.Source = 0;
  l->BlendOperation = 5;
  l->IsMask = false;
  l->DimOutside = true;
  l->Visible = false;
  l->UserData = std::malloc(3);
  std::memcpy(l->UserData, "abc", 3);
  l->UserDataLen = 3;
  l->Selectable = false;
  v->SetCurrentLayer(0);
  return v;
}

}  // namespace

TEST(LayersFile, OneLayerUncompressedLaysOutHeaderRecordAndBitmap) {
  auto v = MakeView(4, 3, 10, 10);
  v->CurrentLayer()->Name = "ab";
  TMemoryStream s;
  v->SaveLayersToStream(&s, -2);
  ASSERT_GE(s.Size(), 25 + 57 + 2 + 4);
  EXPECT_EQ(std::memcmp(s.Memory(), "QUILLOTLAYERS", 13), 0);
  EXPECT_EQ(I32(s, 13), 6);
  EXPECT_EQ(I32(s, 17), -2);
  EXPECT_EQ(I32(s, 21), 1);
  const int64_t recordEnd = 25 + 57 + 2;
  EXPECT_EQ(I64(s, recordEnd - 8), recordEnd);  // the bitmap follows the only record
  EXPECT_EQ(int64_t(I32(s, recordEnd)) + recordEnd + 4, s.Size());
  s.SetPosition(0);
  EXPECT_TRUE(QxIsLayersStream(&s));
  EXPECT_EQ(s.Position(), 0);
}

TEST(LayersFile, EveryFieldAndPixelSurvivesBothCompressions) {
  for (int32_t compression : {-1, -2, int32_t(qxffPNG)}) {
    auto src = TwoLayers();
    TMemoryStream s;
    src->SaveLayersToStream(&s, compression);
    EXPECT_EQ(src->CurrentLayerIndex(), 0) << "the current layer is put back";
    EXPECT_TRUE(src->RespectSelectable);

    auto dst = MakeView(5, 5, 60, 40);
    dst->AddLayer();
    dst->AddLayer();  // more layers than the file: the extra ones go
    s.SetPosition(0);
    ASSERT_TRUE(dst->LoadLayersFromStream(&s)) << compression;
    ASSERT_EQ(dst->LayerCount(), 2);
    EXPECT_EQ(dst->CurrentLayerIndex(), 1) << "the last layer read stays current";
    TQxBitmap* b0 = dst->GetLayer(0)->Bitmap;
    ASSERT_EQ(b0->Width(), 30) << compression;
    EXPECT_EQ(b0->GetPixel24(29, 19), (TQxRGB{29, 19, 77}));
    const TQxLayer* l = dst->GetLayer(1);
    EXPECT_EQ(l->PosX, -4);
    EXPECT_EQ(l->PosY, 9);
    EXPECT_EQ(l->Opacity, 200);
    EXPECT_EQ(l->Name, "Schatten");
    EXPECT_EQ(l->Aux.Rate, 3.5);
    EXPECT_EQ(l->Aux.Source, 0);
    EXPECT_EQ(l->BlendOperation, 5);
    EXPECT_TRUE(l->DimOutside);
    EXPECT_FALSE(l->Visible);
    EXPECT_FALSE(l->Selectable);
    ASSERT_EQ(l->UserDataLen, 3);
    EXPECT_EQ(std::memcmp(l->UserData, "abc", 3), 0);
    ASSERT_EQ(l->Bitmap->Width(), 7);
    EXPECT_EQ(l->Bitmap->GetPixel24(6, 4), (TQxRGB{0x12, 0x34, 0x56}));
    EXPECT_EQ(l->Bitmap->GetAlpha(3, 2), 40) << compression;
    EXPECT_EQ(l->Bitmap->GetAlpha(0, 0), 255);
  }
}

TEST(LayersFile, TiffIsStoredAsPng) {
  auto v = TwoLayers();
  TMemoryStream s;
  v->SaveLayersToStream(&s, qxffTIFF);
  EXPECT_EQ(I32(s, 17), qxffPNG);
  const int64_t first = I64(s, 25 + 57 - 8);  // layer 0 has no name and no user data
  ASSERT_GT(first, 0);
  ASSERT_LT(first + 8, s.Size());
  EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(s.Memory()) + first, "\x89PNG", 4), 0);
}

TEST(LayersFile, WrongMagicAndVersionZeroChangeNothing) {
  auto v = TwoLayers();
  TMemoryStream s;
  v->SaveLayersToStream(&s, -2);
  for (int32_t version : {0, -3}) {
    std::memcpy(static_cast<uint8_t*>(s.Memory()) + 13, &version, 4);
    s.SetPosition(0);
    EXPECT_FALSE(QxIsLayersStream(&s));
    EXPECT_FALSE(v->LoadLayersFromStream(&s));
    EXPECT_EQ(v->LayerCount(), 2);
  }
  static_cast<uint8_t*>(s.Memory())[0] = 'X';
  s.SetPosition(0);
  EXPECT_FALSE(v->LoadLayersFromStream(&s));
  EXPECT_EQ(v->LayerCount(), 2);
}

// A version-2 record has 43 bytes: the fields that came later keep the values a new layer has.
TEST(LayersFile, VersionTwoLeavesLaterFieldsAlone) {
  auto v = TwoLayers();
  TMemoryStream s;
  v->SaveLayersToStream(&s, -2);
  // Rebuild the file as version 2: the same header, records cut to their version-2 fields.
  TMemoryStream old;
  auto put = [&](const void* p, int64_t n) { old.WriteBuffer(p, n); };
  put("QUILLOTLAYERS", 13);
  const int32_t two = 2, raw = -2, count = 2;
  put(&two, 4);
  put(&raw, 4);
  put(&count, 4);
  std::vector<int64_t> fixups;
  auto record = [&](const TQxLayer* l) {
    const uint8_t vis = l->Visible, box = l->ShowBox, clip = l->ClipToBase, locked = l->Locked;
    put(&vis, 1);
    put(&box, 1);
    put(&l->Opacity, 4);
    put(&l->PosX, 4);
    put(&l->PosY, 4);
    put(&clip, 1);
    put(&locked, 1);
    put(&l->Aux.Flag, 1);
    put(&l->Aux.Rate, 8);
    put(&l->Aux.Style, 1);
    put(&l->BlendOperation, 1);
    put(&l->Width, 4);
    put(&l->Height, 4);
    fixups.push_back(old.Position());
    const int64_t zero = 0;
    put(&zero, 8);
  };
  record(v->GetLayer(0));
  record(v->GetLayer(1));
  EXPECT_EQ(old.Position(), 25 + 2 * 43);
  for (int i = 0; i < 2; ++i) {
    TMemoryStream bits;
    v->GetLayer(i)->Bitmap->SaveRawToStream(&bits);
    const int64_t at = old.Position();
    old.SetPosition(fixups[size_t(i)]);
    put(&at, 8);
    old.SetPosition(at);
    const int32_t len = int32_t(bits.Size());
    put(&len, 4);
    put(bits.Memory(), len);
  }
  auto dst = MakeView(5, 5, 60, 40);
  old.SetPosition(0);
  ASSERT_TRUE(dst->LoadLayersFromStream(&old));
  const TQxLayer* l = dst->GetLayer(1);
  EXPECT_EQ(l->PosX, -4);
  EXPECT_EQ(l->Aux.Rate, 3.5);
  EXPECT_EQ(l->Name, "");
  EXPECT_EQ(l->Aux.Source, 1);
  EXPECT_TRUE(l->Selectable);
  EXPECT_FALSE(l->DimOutside);
  EXPECT_EQ(l->Bitmap->GetPixel24(0, 0), (TQxRGB{0x12, 0x34, 0x56}));
}

// A file cut short anywhere after its header (at every record and bitmap boundary and inside each), or whose
// layer count, name or user data length, or bitmap offset points past its end, is refused straight on the
// view and, for what points past its layers, inside a container: the layers stay as they were and the view's
// component says why. An offset whose high word is set leaves that layer's bitmap unread, as files stored
// with such offsets load. (Such files loaded as read, with the layers past the damage left blank.)
TEST(LayersFile, AFileCutShortOrPointingPastItsEndIsRefused) {
  auto src = TwoLayers();
  src->AddLayer();
  src->CurrentBitmap()->Fill(0xABCDEF);
  auto pixels = [](TQxBitmap* b) {
    std::vector<uint8_t> v{uint8_t(b->Width()), uint8_t(b->Height())};
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) {
        const TQxRGB c = b->GetPixel24(x, y);
        v.insert(v.end(), {c.r, c.g, c.b});
      }
    return v;
  };
  // Three layers to load into, and what they held.
  auto fill = [&](TQuillotView& V, std::vector<std::vector<uint8_t>>& Before) {
    V.CurrentBitmap()->Fill(0x0000FF);
    V.AddLayer();
    V.CurrentBitmap()->Fill(0x00FF00);
    V.CurrentLayer()->Name = "kept";
    V.AddLayer();
    V.CurrentBitmap()->Fill(0x102030);
    for (int32_t i = 0; i < 3; ++i) Before.push_back(pixels(V.GetLayer(i)->Bitmap));
  };
  auto kept = [&](TQuillotView& V, const std::vector<std::vector<uint8_t>>& Before) {
    ASSERT_EQ(V.LayerCount(), 3);
    EXPECT_EQ(V.GetLayer(1)->Name, "kept");
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pixels(V.GetLayer(i)->Bitmap), Before[size_t(i)]) << "layer " << i;
  };
  for (int32_t compression : {-2, -1, int32_t(qxffPNG)}) {
    TMemoryStream whole;
    src->SaveLayersToStream(&whole, compression);
    const auto* bytes = static_cast<const uint8_t*>(whole.Memory());
    struct Case {
      std::string Name;
      std::vector<uint8_t> Bytes;
      bool InContainer;
    };
    std::vector<Case> cases;
    // Cut right where the last layer's picture starts, a file format's layers read as a file whose last layer
    // was stored with no bytes (an empty one), which loads.
    const int64_t lastStart = compression >= 0 ? I64(whole, OffsetField(whole, 2)) : -1;
    for (int64_t cut = 25; cut < whole.Size(); ++cut)
      if (cut != lastStart)
        cases.push_back({"cut to " + std::to_string(cut) + " of " + std::to_string(whole.Size()) + " bytes",
                         {bytes, bytes + cut}, false});
    // In a container the objects follow the layers: only what points past them both is told there.
    auto patched = [&](const char* Name, int64_t At, int64_t Value, size_t Size, bool InContainer) {
      std::vector<uint8_t> b(bytes, bytes + whole.Size());
      std::memcpy(b.data() + At, &Value, Size);
      cases.push_back({Name, b, InContainer});
    };
    patched("a layer count far beyond the records", 21, 1 << 30, 4, false);
    patched("layer 1's name longer than the file", 25 + 57 + 38, 1 << 28, 4, true);
    patched("layer 1's user data longer than the file", 25 + 57 + 42 + 8, 1 << 29, 4, true);
    patched("layer 1's bitmap at the file's end", OffsetField(whole, 1), whole.Size(), 8, false);
    patched("layer 2's bitmap past the file's end", OffsetField(whole, 2), whole.Size() + 100000, 8, true);
    patched("layer 2's bitmap in the header", OffsetField(whole, 2), 0, 8, false);
    for (const bool container : {false, true})
      for (const Case& c : cases) {
        if (container && !c.InContainer) continue;
        SCOPED_TRACE(testing::Message() << c.Name << ", compression " << compression
                                        << (container ? ", in a container" : ", straight"));
        std::vector<std::vector<uint8_t>> before;
        TMemoryStream in;
        if (!container) {
          auto dst = MakeView(9, 6, 60, 40);
          fill(*dst, before);
          in.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
          in.SetPosition(0);
          EXPECT_FALSE(dst->LoadLayersFromStream(&in));
          EXPECT_EQ(dst->GetIO()->Params->ReadError, "The layers file is damaged or cut short");
          kept(*dst, before);
          continue;
        }
        // The objects follow the layers; the layers' offsets count from the container's start.
        TQuillotVect dst(nullptr);
        dst.OffscreenMode = true;
        dst.CurrentBitmap()->Allocate(9, 6, TQxPixelFormat::qx24RGB);
        fill(dst, before);
        std::vector<uint8_t> layers = c.Bytes;
        for (int32_t k = 0; k < 3; ++k) {
          int64_t o;
          std::memcpy(&o, layers.data() + OffsetField(whole, k), 8);
          if (o > 0 && o < whole.Size()) o += 4;
          std::memcpy(layers.data() + OffsetField(whole, k), &o, 8);
        }
        const int32_t objectsAt = 4 + int32_t(layers.size());
        in.WriteBuffer(&objectsAt, 4);
        in.WriteBuffer(layers.data(), int64_t(layers.size()));
        TQuillotVect(nullptr).SaveObjectsToStream(&in);
        in.SetPosition(0);
        EXPECT_FALSE(dst.LoadAllFromStream(&in));
        kept(dst, before);
      }
  }
  // The high word of layer 1's offset set: the file loads, that layer as adding a layer makes it.
  TMemoryStream s;
  src->SaveLayersToStream(&s, -2);
  const uint32_t high = 3;
  std::memcpy(static_cast<uint8_t*>(s.Memory()) + OffsetField(s, 1) + 4, &high, 4);
  std::vector<std::vector<uint8_t>> before;
  auto dst = MakeView(9, 6, 60, 40);
  fill(*dst, before);
  s.SetPosition(0);
  EXPECT_TRUE(dst->LoadLayersFromStream(&s));
  ASSERT_EQ(dst->LayerCount(), 3);
  EXPECT_EQ(dst->GetLayer(1)->Bitmap->Width(), 30);
  EXPECT_EQ(dst->GetLayer(2)->Bitmap->GetPixel24(0, 0), (TQxRGB{0xAB, 0xCD, 0xEF}));
}

// Records that point where no bitmap of theirs can be (before the bitmaps, onto another layer's, at a
// negative place), a layer count below one and a raw length that is none are damage on every road: the
// view keeps its layers and hears why. An offset whose high word is set leaves its layer unread on every
// road, as stored files hold such offsets.
TEST(LayersFile, RecordsPointingWhereNoBitmapOfTheirsCanBeAreRefusedOnEveryRoad) {
  auto src = TwoLayers();
  src->AddLayer();
  src->CurrentBitmap()->Fill(0xABCDEF);
  for (int32_t compression : {-2, -1, int32_t(qxffPNG)}) {
    TMemoryStream whole;
    src->SaveLayersToStream(&whole, compression);
    const bool raw = compression < 0;
    const int64_t at1 = I64(whole, OffsetField(whole, 1));
    struct Case {
      const char* Name;
      int64_t At, Value;
      size_t Size;
      bool RawOnly;
    } cases[] = {
        {"a layer count of -1", 21, -1, 4, false},
        {"a layer count of 0", 21, 0, 4, false},
        {"layer 2's bitmap at -8", OffsetField(whole, 2), -8, 8, false},
        {"layer 2's bitmap inside the records", OffsetField(whole, 2), 30, 8, false},
        {"layer 2's bitmap at layer 1's", OffsetField(whole, 2), at1, 8, true},
        {"layer 1's raw length -5", at1, -5, 4, true},
        {"layer 1's raw length 0", at1, 0, 4, true},
        {"layer 1's offset with its high word set", OffsetField(whole, 1) + 4, 3, 4, false},
    };
    for (const Case& c : cases) {
      if (c.RawOnly && !raw) continue;
      const bool loads = c.At == OffsetField(whole, 1) + 4;
      TMemoryStream in;
      in.WriteBuffer(whole.Memory(), whole.Size());
      std::memcpy(static_cast<uint8_t*>(in.Memory()) + c.At, &c.Value, c.Size);
      for (const bool component : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.Name << ", compression " << compression
                                        << (component ? ", through the component" : ", straight"));
        auto dst = MakeView(9, 6, 60, 40);
        dst->AddLayer();
        dst->CurrentLayer()->Name = "kept";
        dst->AddLayer();
        in.SetPosition(0);
        bool ok;
        if (component) {
          dst->GetIO()->LoadFromStreamAs(in, qxffLayers);
          ok = !dst->GetIO()->Aborting;
        } else {
          ok = dst->LoadLayersFromStream(&in);
        }
        EXPECT_EQ(ok, loads);
        ASSERT_EQ(dst->LayerCount(), 3);
        if (!loads) {
          EXPECT_EQ(dst->GetIO()->Params->ReadError, "The layers file is damaged or cut short");
          EXPECT_EQ(dst->GetLayer(1)->Name, "kept");
          EXPECT_EQ(dst->GetLayer(0)->Bitmap->Width(), 9);
          continue;
        }
        // Layer 1 as adding a layer makes it: the base's size; layer 2 its own picture.
        EXPECT_EQ(dst->GetLayer(1)->Name, "Schatten");
        EXPECT_EQ(dst->GetLayer(1)->Bitmap->Width(), 30);
        EXPECT_EQ(dst->GetLayer(2)->Bitmap->GetPixel24(0, 0), (TQxRGB{0xAB, 0xCD, 0xEF}));
      }
    }
  }
}

// A layer a file format stores that passes the pixel limit is refused for that, not reported as damage.
TEST(LayersFile, AFileFormatsLayerOverThePixelLimitSaysSo) {
  auto src = TwoLayers();
  TMemoryStream file;
  src->SaveLayersToStream(&file, qxffPNG);
  for (const bool component : {false, true}) {
    SCOPED_TRACE(component ? "through the component" : "straight");
    auto dst = MakeView(9, 6, 60, 40);
    dst->GetIO()->Params->MaxPixels = 30 * 20 + 7 * 5 - 1;
    file.SetPosition(0);
    if (component) {
      dst->GetIO()->LoadFromStreamAs(file, qxffLayers);
      EXPECT_TRUE(dst->GetIO()->Aborting);
      EXPECT_EQ(dst->GetIO()->Params->ReadError, "The layers of the layers file hold more pixels than allowed");
    } else {
      EXPECT_FALSE(dst->LoadLayersFromStream(&file));
      EXPECT_EQ(dst->GetIO()->Params->ReadError, "A layer would pass the pixel limit");
    }
    EXPECT_EQ(dst->LayerCount(), 1);
    EXPECT_EQ(dst->GetLayer(0)->Bitmap->Width(), 9);
  }
}

// A compressed layer bitmap is inflated no further than its raw header says, and one stating more pixels
// than the view's reader allows is not loaded.
TEST(LayersFile, CompressedLayersStopAtTheirStatedSizeAndThePixelLimit) {
  auto v = MakeView(4, 3, 10, 10);
  v->CurrentBitmap()->Fill(0x405060);
  TMemoryStream s;
  v->SaveLayersToStream(&s, -1);
  const int64_t at = I64(s, 25 + 57 - 8);
  const int32_t len = I32(s, at);
  ASSERT_EQ(at + 4 + len, s.Size());
  uint8_t* raw = nullptr;
  int32_t rawLen = 0;
  ZDecompressBuffer(static_cast<const uint8_t*>(s.Memory()) + at + 4, len, raw, 0, rawLen);
  // The same pixels followed by 64 MB of zeros, which only a reader ignoring the header would inflate.
  std::vector<uint8_t> bomb(raw, raw + rawLen);
  delete[] raw;
  bomb.resize(bomb.size() + (64 << 20));
  TMemoryStream file;
  file.WriteBuffer(s.Memory(), at);
  TMemoryStream packed;
  {
    TZCompressionStream z(packed, 3);
    z.Write(bomb.data(), int64_t(bomb.size()));
  }
  const int32_t packedLen = int32_t(packed.Size());
  file.WriteBuffer(&packedLen, 4);
  file.WriteBuffer(packed.Memory(), packed.Size());
  for (int64_t limit : {QxDefaultMaxPixels, int64_t(11)}) {
    SCOPED_TRACE(limit);
    auto dst = MakeView(5, 5, 10, 10);
    dst->GetIO()->Params->MaxPixels = limit;
    file.SetPosition(0);
    // A layer the limit refuses fails the load: it is not reported as read.
    EXPECT_EQ(dst->LoadLayersFromStream(&file), limit != 11);
    TQxBitmap* b = dst->GetLayer(0)->Bitmap;
    if (limit == 11) {
      EXPECT_NE(b->Width(), 4);
    } else {
      ASSERT_EQ(b->Width(), 4);
      EXPECT_EQ(b->GetPixel24(3, 2), (TQxRGB{0x40, 0x50, 0x60}));
    }
  }
}

TEST(LayersFile, TheIOComponentFlattensAFileWithoutAView) {
  auto v = TwoLayers();
  v->GetLayer(1)->Visible = true;
  v->GetLayer(1)->Opacity = 255;
  v->GetLayer(1)->PosX = 2;
  v->GetLayer(1)->BlendOperation = 0;
  const std::string path = std::filesystem::temp_directory_path() / ("layers_" + std::to_string(getpid()) + ".lyr");
  v->SaveLayersToFile(path, -1);
  TQxBitmap target;
  TQuillotIO io(&target);
  io.LoadFromFile(path);
  EXPECT_FALSE(io.Aborting.load());
  EXPECT_EQ(io.Params->FileType, qxffLayers);
  ASSERT_EQ(target.Width(), 30);
  // The second layer over the base at full alpha and opacity: its own colour.
  EXPECT_EQ(target.GetPixel24(3, 10), (TQxRGB{0x12, 0x34, 0x56}));
  EXPECT_EQ(target.GetPixel24(20, 2), (TQxRGB{20, 2, 77}));

  // Attached to a view, the view takes the layers themselves.
  auto w = MakeView(5, 5, 60, 40);
  w->GetIO()->LoadFromFile(path);
  EXPECT_EQ(w->LayerCount(), 2);
  std::filesystem::remove(path);
}

// Through the I/O component a layers file that is cut short or refused fails and leaves the view's layers
// as they were; a whole file still loads. The files are written raw, deflated and as PNG.
TEST(LayersFile, ADamagedFileThroughTheComponentFailsAndKeepsTheLayers) {
  auto src = TwoLayers();
  src->AddLayer();
  src->CurrentBitmap()->Fill(0xABCDEF);
  const std::string path = std::filesystem::temp_directory_path() / ("damaged_" + std::to_string(getpid()) + ".lyr");
  auto pixels = [](TQxBitmap* b) {
    std::vector<uint8_t> v{uint8_t(b->Width()), uint8_t(b->Height())};
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) {
        const TQxRGB c = b->GetPixel24(x, y);
        v.insert(v.end(), {c.r, c.g, c.b});
      }
    return v;
  };
  for (int32_t compression : {-2, -1, int32_t(qxffPNG)}) {
    TMemoryStream whole;
    src->SaveLayersToStream(&whole, compression);
    const auto* bytes = static_cast<const uint8_t*>(whole.Memory());
    std::vector<uint8_t> versionZero(bytes, bytes + whole.Size());
    std::memset(versionZero.data() + 13, 0, 4);
    struct Case {
      const char* Name;
      std::vector<uint8_t> Bytes;
    };
    std::vector<uint8_t> noLayers(bytes, bytes + 25);
    std::memset(noLayers.data() + 21, 0, 4);
    std::vector<Case> cases = {
        {"cut to 40 bytes", {bytes, bytes + 40}},
        {"cut inside the last bitmap", {bytes, bytes + whole.Size() - 10}},
        {"version 0", versionZero},
        {"a header of no layers", noLayers},
    };
    // Damage inside a stored bitmap of a file that is all there: the layer could not be read.
    auto damaged = [&](const char* Name, int32_t Layer, bool Tail, int64_t Count, uint8_t With, bool Flip) {
      std::vector<uint8_t> b(bytes, bytes + whole.Size());
      const int64_t at = I64(whole, OffsetField(whole, Layer)), len = I32(whole, at);
      const int64_t from = Tail ? at + 4 + len - Count : at + 4;
      for (int64_t i = from; i < from + Count; ++i) b[size_t(i)] = Flip ? uint8_t(~b[size_t(i)]) : With;
      cases.push_back({Name, b});
    };
    if (compression == -2) damaged("the head of layer 1's raw stream flipped", 1, false, 12, 0, true);
    if (compression == -1) {
      damaged("the head of layer 1's deflated data corrupted", 1, false, 2, 0, false);
      damaged("the tail of layer 2's deflated data garbage", 2, true, 16, 0xA5, false);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << ", compression " << compression);
      {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(c.Bytes.data()), std::streamsize(c.Bytes.size()));
      }
      auto dst = TwoLayers();
      dst->AddLayer();
      dst->CurrentBitmap()->Fill(0x102030);
      std::vector<std::vector<uint8_t>> before;
      for (int32_t i = 0; i < 3; ++i) before.push_back(pixels(dst->GetLayer(i)->Bitmap));
      dst->GetIO()->Params->FileType = 0;
      dst->GetIO()->LoadFromFile(path);
      EXPECT_TRUE(dst->GetIO()->Aborting.load());
      EXPECT_NE(dst->GetIO()->Params->FileType, qxffLayers);
      ASSERT_EQ(dst->LayerCount(), 3);
      EXPECT_EQ(dst->GetLayer(1)->Name, "Schatten");
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pixels(dst->GetLayer(i)->Bitmap), before[size_t(i)]) << "layer " << i;
    }
    {
      std::ofstream f(path, std::ios::binary);
      f.write(static_cast<const char*>(whole.Memory()), std::streamsize(whole.Size()));
    }
    auto dst = MakeView(5, 5, 60, 40);
    dst->GetIO()->LoadFromFile(path);
    EXPECT_FALSE(dst->GetIO()->Aborting.load()) << compression;
    EXPECT_EQ(dst->GetIO()->Params->FileType, qxffLayers);
    ASSERT_EQ(dst->LayerCount(), 3) << compression;
    EXPECT_EQ(dst->GetLayer(2)->Bitmap->GetPixel24(0, 0), (TQxRGB{0xAB, 0xCD, 0xEF})) << compression;
  }
  std::filesystem::remove(path);
}

namespace {

// Loads Path through the I/O component of a fresh view in a child process, so that a file claiming too much
// cannot take the memory of this one. Growth is how much the child's peak memory rose during the load, -1
// where the system cannot say.
struct ChildLoad {
  bool Aborting = false;
  int64_t Growth = -1;
  int32_t Layers = 0;
  char Error[200] = {};
};
// The load runs on a view of Layers layers, each Side x Side and filled, so that they are resident.
ChildLoad LoadInChild(const std::string& Path, int64_t MaxPixels, int32_t Side = 5, int32_t Layers = 1) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ChildLoad r;
    auto v = MakeView(Side, Side, 20, 20);
    v->CurrentBitmap()->Fill(0x405060);
    for (int32_t i = 1; i < Layers; ++i) {
      v->AddLayer();
      v->CurrentBitmap()->Fill(0x102030 * i);
    }
    v->GetIO()->Params->MaxPixels = MaxPixels;
    // Blocks this process took over and keeps for reuse go back first: the load would take them unseen.
    ReleaseCachedLargeBlocks();
    const int64_t before = qvio::PeakResidentSinceReset(true);
    v->GetIO()->LoadFromFile(Path);
    const int64_t after = qvio::PeakResidentSinceReset(false);
    r.Aborting = v->GetIO()->Aborting;
    r.Growth = before < 0 || after < 0 ? -1 : after - before;
    r.Layers = v->LayerCount();
    std::snprintf(r.Error, sizeof r.Error, "%s", v->GetIO()->Params->ReadError.c_str());
    const bool sent = write(fds[1], &r, sizeof r) == ssize_t(sizeof r);
    _exit(sent ? 0 : 1);
  }
  close(fds[1]);
  ChildLoad r;
  const bool got = pid > 0 && read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (!got) r.Growth = -2;  // the child died (out of memory, say)
  return r;
}

}  // namespace

// A few bytes of records cannot make the loader build many large layers: records pointing at one empty
// bitmap (each added layer would keep the size of the one before) or all at one stored bitmap are refused
// through the I/O component before their layers are made, and so are layers that together hold more
// pixels than the component's budget.
TEST(LayersFile, AFileClaimingMorePixelsThanItHoldsIsRefusedCheaply) {
  auto src = MakeView(2000, 2000, 20, 20);
  src->CurrentBitmap()->Fill(0x336699);
  for (int i = 0; i < 99; ++i) {
    src->AddLayer();
    src->CurrentBitmap()->Allocate(1, 1, TQxPixelFormat::qx24RGB);
  }
  TMemoryStream whole;
  src->SaveLayersToStream(&whole, -1);
  src.reset();
  const auto* bytes = static_cast<const uint8_t*>(whole.Memory());
  auto pointed = [&](int64_t At, bool AppendEmpty) {
    std::vector<uint8_t> b(bytes, bytes + whole.Size());
    if (AppendEmpty) {
      At = int64_t(b.size());
      b.insert(b.end(), 4, 0);  // a bitmap of length 0
    }
    for (int32_t k = 1; k < 100; ++k) std::memcpy(b.data() + OffsetField(whole, k), &At, 8);
    return b;
  };
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
    int64_t MaxPixels;
    const char* Why;
  } cases[] = {
      {"99 records at one empty bitmap", pointed(0, true), QxDefaultMaxPixels, "damaged"},
      {"99 records at layer 0's bitmap", pointed(I64(whole, OffsetField(whole, 0)), false), QxDefaultMaxPixels,
       "damaged"},
      {"more pixels than the budget", {bytes, bytes + whole.Size()}, 2000 * 2000 + 50, "pixels"},
  };
  const std::string path = std::filesystem::temp_directory_path() / ("claims_" + std::to_string(getpid()) + ".lyr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(c.Bytes.data()), std::streamsize(c.Bytes.size()));
    }
    const ChildLoad r = LoadInChild(path, c.MaxPixels);
    ASSERT_NE(r.Growth, -2) << "the load did not come back";
    EXPECT_TRUE(r.Aborting);
    EXPECT_NE(std::string(r.Error).find(c.Why), std::string::npos) << r.Error;
    // Layer 0 alone is 12 MB; a hundred layers of its size would be 1.2 GB.
    if (r.Growth >= 0) {
      EXPECT_LT(r.Growth, int64_t(160) << 20) << "peak memory grew by " << (r.Growth >> 20) << " MB";
    }
  }
  std::filesystem::remove(path);
}

// A layer bitmap "stored" in a format that turns out to be this very layers file again must not load the
// file inside itself without end.
TEST(LayersFile, ALayerThatPointsBackAtTheFileEndsTheLoad) {
  auto v = MakeView(4, 3, 10, 10);
  TMemoryStream s;
  v->SaveLayersToStream(&s, -2);
  auto* m = static_cast<uint8_t*>(s.Memory());
  for (int32_t compression : {0, int32_t(qxffLayers)}) {
    std::memcpy(m + 17, &compression, 4);
    const int64_t zero = 0;
    std::memcpy(m + 25 + 57 - 8, &zero, 8);  // the bitmap offset points at the file's start
    auto dst = MakeView(5, 5, 10, 10);
    s.SetPosition(0);
    // The load ends: a record pointing back into the header is damage, whatever the format.
    EXPECT_FALSE(dst->LoadLayersFromStream(&s));
    EXPECT_EQ(dst->GetIO()->Params->ReadError, "The layers file is damaged or cut short");
    EXPECT_EQ(dst->LayerCount(), 1);
    EXPECT_EQ(dst->GetLayer(0)->Bitmap->Width(), 5);
  }
}

// The processing component's undo keeps a view's layers as a layers file: undoing puts every layer back.
TEST(LayersFile, UndoOfAllLayersRestoresThem) {
  auto v = TwoLayers();
  TQuillotProc* proc = v->GetProc();
  proc->SetAutoUndo(false);
  proc->SaveUndo(TQxUndoSource::qxuObjectsAndLayers);
  v->AddLayer();
  v->GetLayer(1)->PosX = 50;
  v->GetLayer(0)->Bitmap->Fill(0);
  proc->Undo();
  ASSERT_EQ(v->LayerCount(), 2);
  EXPECT_EQ(v->GetLayer(1)->PosX, -4);
  EXPECT_EQ(v->GetLayer(1)->Name, "Schatten");
  EXPECT_EQ(v->GetLayer(0)->Bitmap->GetPixel24(29, 19), (TQxRGB{29, 19, 77}));
}

namespace {

// A 1000 x 1000 base and a 10 x 10 second layer.
std::unique_ptr<TQuillotView> LargeBaseSmallLayer() {
  auto v = MakeView(1000, 1000, 20, 20);
  v->CurrentBitmap()->Fill(0x224466);
  v->AddLayer();
  v->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
  v->CurrentBitmap()->Fill(0x88AACC);
  v->SetCurrentLayer(0);
  return v;
}

}  // namespace

// The undo of every layer is the view's own snapshot: a pixel limit on its I/O component holds back no
// layer of it, whatever the size of the layer before.
TEST(LayersFile, UndoOfAllLayersIsNotHeldToThePixelLimit) {
  auto v = LargeBaseSmallLayer();
  v->GetIO()->Params->MaxPixels = 1500000;
  TQuillotProc* proc = v->GetProc();
  proc->SetAutoUndo(false);
  proc->SaveUndo(TQxUndoSource::qxuObjectsAndLayers);
  v->GetLayer(1)->PosX = 50;
  proc->Undo();
  ASSERT_EQ(v->LayerCount(), 2);
  EXPECT_EQ(v->GetLayer(1)->PosX, 0);
  EXPECT_EQ(v->GetLayer(1)->Bitmap->Width(), 10);
  EXPECT_EQ(v->GetLayer(1)->Bitmap->GetPixel24(9, 9), (TQxRGB{0x88, 0xAA, 0xCC}));
}

// Each layer counts at its own size against the limit of the component doing the load: a file within it
// loads through the view's own component or through another one attached to the view, and the last layer
// cannot pass what the ones before it left.
TEST(LayersFile, TheLayersCountAtTheirOwnSizeAgainstTheLoadingComponentsLimit) {
  const std::string path = std::filesystem::temp_directory_path() / ("budget_" + std::to_string(getpid()) + ".lyr");
  auto write = [&](TQuillotView& V, int32_t Compression) {
    TMemoryStream s;
    V.SaveLayersToStream(&s, Compression);
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(s.Memory()), std::streamsize(s.Size()));
  };
  auto threeLayers = [] {
    auto v = MakeView(5, 5, 20, 20);
    v->AddLayer();
    v->AddLayer();
    return v;
  };
  {
    SCOPED_TRACE("a large base and a small layer, just within the limit");
    auto src = LargeBaseSmallLayer();
    write(*src, -1);
    auto dst = threeLayers();
    dst->GetIO()->Params->MaxPixels = 1000 * 1000 + 100;
    dst->GetIO()->LoadFromFile(path);
    EXPECT_FALSE(dst->GetIO()->Aborting.load()) << dst->GetIO()->Params->ReadError;
    EXPECT_EQ(dst->LayerCount(), 2);
    if (dst->LayerCount() > 1) {
      EXPECT_EQ(dst->GetLayer(1)->Bitmap->Width(), 10);
    }
  }
  {
    SCOPED_TRACE("two large layers through another component of the default limit");
    auto src = MakeView(1000, 1000, 20, 20);
    src->AddLayer();
    write(*src, -1);
    auto dst = threeLayers();
    dst->GetIO()->Params->MaxPixels = 1500000;
    TQuillotIO other;
    other.SetAttachedQuillot(dst.get());
    other.LoadFromFile(path);
    EXPECT_FALSE(other.Aborting.load()) << other.Params->ReadError;
    EXPECT_EQ(dst->LayerCount(), 2);
    if (dst->LayerCount() > 1) {
      EXPECT_EQ(dst->GetLayer(1)->Bitmap->Width(), 1000);
    }
  }
  // 360,000 + 100 + 1,000,000 pixels against 1,200,000: the last layer alone is within the limit.
  auto src = MakeView(600, 600, 20, 20);
  src->AddLayer();
  src->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
  src->AddLayer();
  src->CurrentBitmap()->Allocate(1000, 1000, TQxPixelFormat::qx24RGB);
  for (int32_t compression : {-2, -1, int32_t(qxffPNG)}) {
    SCOPED_TRACE(compression);
    TMemoryStream s;
    src->SaveLayersToStream(&s, compression);
    auto dst = MakeView(5, 5, 20, 20);
    dst->GetIO()->Params->MaxPixels = 1200000;
    s.SetPosition(0);
    EXPECT_FALSE(dst->LoadLayersFromStream(&s));
    int64_t held = 0;
    for (int32_t i = 0; i < dst->LayerCount(); ++i)
      held += int64_t(dst->GetLayer(i)->Bitmap->Width()) * dst->GetLayer(i)->Bitmap->Height();
    EXPECT_LE(held, 1200000);
  }
  std::filesystem::remove(path);
}

// A large base under smaller layers: each layer read is made at its own size, not first as large as the
// one before it, so the load peaks at the layers themselves and what reading one of them holds besides
// (a raw layer's stream is read whole before its rows).
TEST(LayersFile, LoadingPeaksAtTheLayersThemselves) {
  const int32_t sides[] = {3000, 1000, 1000, 1000};
  auto src = MakeView(sides[0], sides[0], 20, 20);
  for (size_t i = 1; i < std::size(sides); ++i) {
    src->AddLayer();
    src->CurrentBitmap()->Allocate(sides[i], sides[i], TQxPixelFormat::qx24RGB);
  }
  int64_t layers = 0, largest = 0;
  for (int32_t i = 0; i < src->LayerCount(); ++i) {
    src->GetLayer(i)->Bitmap->Fill(0x102030 * (i + 1));
    layers += int64_t(sides[i]) * sides[i] * 3;
    largest = std::max(largest, int64_t(sides[i]) * sides[i] * 3);
  }
  qvio::ScopedTempDir dir;
  const std::string path = dir / "large.lyr";
  for (int32_t compression : {int32_t(qxffPNG), -2}) {
    SCOPED_TRACE(compression);
    src->SaveLayersToFile(path, compression);
    const ChildLoad r = LoadInChild(path, QxDefaultMaxPixels);
    ASSERT_NE(r.Growth, -2) << "the load did not come back";
    EXPECT_FALSE(r.Aborting) << r.Error;
    EXPECT_EQ(r.Layers, 4);
    if (r.Growth < 0 || !PeakMemoryIsMeasurable) continue;
    const int64_t bound = layers + (compression == -2 ? largest : 0) + (int64_t(4) << 20);
    EXPECT_LT(r.Growth, bound) << "peak memory grew by " << (r.Growth >> 20) << " MB against " << (bound >> 20);
  }
}

// The view's own layers are set aside while a file is read, so that a failed load can put them back, but
// not copied: a small file loaded over large layers costs about what the file holds.
TEST(LayersFile, LoadingOverLargeLayersCopiesNone) {
  auto src = MakeView(10, 10, 20, 20);
  src->CurrentBitmap()->Fill(0x336699);
  qvio::ScopedTempDir dir;
  const std::string path = dir / "small.lyr";
  src->SaveLayersToFile(path, -2);
  const int32_t side = 3000;  // 27 MB a layer
  const ChildLoad r = LoadInChild(path, QxDefaultMaxPixels, side, 3);
  ASSERT_NE(r.Growth, -2) << "the load did not come back";
  EXPECT_FALSE(r.Aborting) << r.Error;
  EXPECT_EQ(r.Layers, 1);
  if (r.Growth < 0 || !PeakMemoryIsMeasurable) GTEST_SKIP() << "peak memory cannot be measured here";
  EXPECT_LT(r.Growth, int64_t(side) * side * 3 / 4) << "peak memory grew by " << (r.Growth >> 20) << " MB";
}

// Straight on the view, not through the component: a load that fails (false or an exception) leaves every
// layer with its pixels and fields as they were.
TEST(LayersFile, AFailedLoadStraightOnTheViewKeepsTheLayers) {
  auto src = TwoLayers();
  src->AddLayer();
  src->CurrentBitmap()->Fill(0xABCDEF);
  const std::string path = std::filesystem::temp_directory_path() / ("failed_" + std::to_string(getpid()) + ".lyr");
  auto pixels = [](TQxBitmap* b) {
    std::vector<uint8_t> v{uint8_t(b->Width()), uint8_t(b->Height())};
    for (int32_t y = 0; y < b->Height(); ++y)
      for (int32_t x = 0; x < b->Width(); ++x) {
        const TQxRGB c = b->GetPixel24(x, y);
        v.insert(v.end(), {c.r, c.g, c.b});
      }
    return v;
  };
  int32_t failures = 0;
  for (int32_t compression : {-1, int32_t(qxffPNG)}) {
    TMemoryStream whole;
    src->SaveLayersToStream(&whole, compression);
    const auto* bytes = static_cast<const uint8_t*>(whole.Memory());
    std::vector<uint8_t> garbled(bytes, bytes + whole.Size());
    const int64_t at = I64(whole, OffsetField(whole, 2));
    for (int64_t i = at + 4; i < at + 20 && i < whole.Size(); ++i) garbled[size_t(i)] = 0xA5;
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"cut inside the last bitmap", {bytes, bytes + whole.Size() - 10}},
        {"the last bitmap garbled", garbled},
    };
    for (const auto& [name, data] : cases) {
      SCOPED_TRACE(testing::Message() << name << ", compression " << compression);
      {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
      }
      auto dst = TwoLayers();
      dst->AddLayer();
      dst->CurrentBitmap()->Fill(0x102030);
      dst->GetLayer(2)->Name = "third";
      dst->SetCurrentLayer(2);
      std::vector<std::vector<uint8_t>> before;
      for (int32_t i = 0; i < 3; ++i) before.push_back(pixels(dst->GetLayer(i)->Bitmap));
      bool loaded = true;
      try {
        loaded = dst->LoadLayersFromFile(path);
      } catch (const Exception&) {
        loaded = false;
      }
      if (loaded) continue;  // what the reader could not tell from good data
      ++failures;
      ASSERT_EQ(dst->LayerCount(), 3);
      EXPECT_EQ(dst->CurrentLayerIndex(), 2);
      EXPECT_EQ(dst->GetLayer(1)->Name, "Schatten");
      EXPECT_EQ(dst->GetLayer(1)->UserDataLen, 3);
      EXPECT_EQ(dst->GetLayer(2)->Name, "third");
      for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(pixels(dst->GetLayer(i)->Bitmap), before[size_t(i)]) << "layer " << i;
      dst->UpdateView();
      dst->PaintView();
    }
  }
  EXPECT_GE(failures, 2);
  std::filesystem::remove(path);
}

// The base layer's pixels set aside during a load go back into the same bitmap object (and the same
// platform bitmap, when one holds them) with their alpha channel when the load fails after reading the
// base; a good load leaves its picture there.
TEST(LayersFile, TheBaseKeepsItsBitmapObjectsThroughALoad) {
  auto src = MakeView(12, 9, 20, 20);
  src->CurrentBitmap()->Fill(0x0000FF);
  src->AddLayer();
  TMemoryStream whole;
  src->SaveLayersToStream(&whole, -2);
  for (const bool legacy : {true, false}) {
    SCOPED_TRACE(legacy ? "rows in a platform bitmap" : "rows in the library's storage");
    for (const bool cut : {true, false}) {
      SCOPED_TRACE(cut ? "the second layer passes the pixel limit" : "within the limit");
      auto dst = TwoLayers();
      dst->SetCurrentLayer(0);
      dst->SetLegacyBitmap(legacy);
      TQxBitmap* base = dst->GetLayer(0)->Bitmap;
      base->SetAlpha(2, 3, 77);
      const TBitmap* held = base->HeldTBitmap();
      ASSERT_EQ(held != nullptr, legacy);
      dst->SetCurrentLayer(1);
      if (cut) dst->GetIO()->Params->MaxPixels = 12 * 9 + 50;
      TMemoryStream s;
      s.WriteBuffer(whole.Memory(), whole.Size());
      s.SetPosition(0);
      EXPECT_EQ(dst->LoadLayersFromStream(&s), !cut);
      EXPECT_EQ(dst->GetLayer(0)->Bitmap, base);
      EXPECT_EQ(base->HeldTBitmap(), held);
      if (cut) {
        EXPECT_EQ(base->Width(), 30);
        EXPECT_EQ(base->Height(), 20);
        EXPECT_EQ(base->GetPixel24(5, 4).g, 4);
        EXPECT_EQ(base->GetAlpha(2, 3), 77);
      } else {
        EXPECT_EQ(base->Width(), 12);
        EXPECT_EQ(base->GetPixel24(5, 4).r, 255);
        if (held) {
          EXPECT_EQ(held->Width(), 12);
        }
      }
      dst->UpdateView();
      dst->PaintView();
    }
  }
}

// Layers files loaded one after another into a view whose base keeps its rows in a platform bitmap: a
// file with an empty base, one whose base gets a platform bitmap of its own, then one refused after it read
// the base. The rollback puts the base's rows back into the platform bitmap the base held, which it owns
// meanwhile (reading the base used to free it under the rows set aside).
TEST(LayersFile, ALoadRefusedAfterTheBaseGivesTheBaseItsPlatformBitmapBack) {
  qvio::ScopedTempDir dir;
  auto save = [&](int32_t W, int32_t H, uint32_t Color, int32_t W2, int32_t H2, const std::string& Name) {
    auto v = MakeView(12, 9, 20, 20);
    if (W > 0)
      v->CurrentBitmap()->Allocate(W, H, TQxPixelFormat::qx24RGB), v->CurrentBitmap()->Fill(Color);
    else
      v->CurrentBitmap()->FreeImage(true);
    v->AddLayer();
    v->CurrentBitmap()->Allocate(W2, H2, TQxPixelFormat::qx24RGB);
    v->SaveLayersToFile(dir / Name, -2);
    return dir / Name;
  };
  const std::string empty = save(0, 0, 0, 3, 2, "empty.lyr");
  const std::string good = save(12, 9, 0x0000FF, 12, 9, "good.lyr");  // red base
  const std::string cut = save(12, 9, 0x00FF00, 100, 100, "cut.lyr");  // green base, a second layer past the limit
  if (const char* seeds = std::getenv("QV_LAYERS_SEED_DIR")) {
    for (const char* n : {"empty.lyr", "good.lyr", "cut.lyr"})
      std::filesystem::copy_file(dir / n, std::string(seeds) + "/base_given_back_" + n,
                                 std::filesystem::copy_options::overwrite_existing);
  }
  auto dst = TwoLayers();
  dst->SetCurrentLayer(0);
  dst->SetLegacyBitmap(true);
  dst->GetIO()->Params->MaxPixels = 12 * 9 * 2 + 50;
  TQxBitmap* base = dst->GetLayer(0)->Bitmap;
  EXPECT_TRUE(dst->LoadLayersFromFile(empty));
  EXPECT_EQ(base->Width(), 0);
  for (const std::string& path : {good, cut, cut, good}) {
    SCOPED_TRACE(path);
    const TBitmap* held = base->HeldTBitmap();
    EXPECT_EQ(dst->LoadLayersFromFile(path), path == good);
    ASSERT_EQ(dst->GetLayer(0)->Bitmap, base);
    ASSERT_NE(base->HeldTBitmap(), nullptr);
    if (held) {
      EXPECT_EQ(base->HeldTBitmap(), held);
    }
    EXPECT_EQ(base->Width(), 12);
    EXPECT_EQ(base->GetPixel24(5, 4).r, 255);
    EXPECT_EQ(base->GetPixel24(5, 4).g, 0);
    EXPECT_EQ(dst->LayerCount(), 2);
    dst->UpdateView();
    dst->PaintView();
  }
}

// Saving over the file in place, when the disk fills midway (a child process whose files may not grow past
// 4 KB): the layers file written over itself and a picture exported as text each leave the file byte for
// byte as it was, and nothing beside it. Each wrote into the file itself before, leaving a 4 KB fragment.
TEST(LayersFile, AWriterThatFailsMidwayLeavesTheFileAsItWas) {
  struct Case {
    const char* Name;
    std::function<void(const std::string&)> Write;
  };
  auto randomView = [] {
    auto v = MakeView(200, 100, 100, 100);
    uint32_t seed = 7;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200 * 3; ++x) v->CurrentBitmap()->Scanline(y)[x] = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    return v;
  };
  const Case Cases[] = {
      {"a layers file", [&](const std::string& F) { randomView()->SaveLayersToFile(F, -1); }},
      {"a picture as text", [&](const std::string& F) {
         auto v = randomView();
         TQuillotIO io(v->CurrentBitmap());
         io.SaveToText(F, 0, 3);
       }},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("layers_midway_" + std::to_string(getpid()));
    std::filesystem::create_directory(dir);
    const std::string f = dir / "target";
    // The file as it was: a whole save of the same kind, bigger than the limit.
    C.Write(f);
    std::ifstream in(f, std::ios::binary);
    const std::vector<char> before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_GT(before.size(), 4096u);
    const pid_t pid = fork();
    if (pid == 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit r{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &r);
      int code = 0;
      try {
        C.Write(f);
      } catch (const std::exception&) {
        code = 1;
      }
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed write is not reported";
    std::ifstream again(f, std::ios::binary);
    const std::vector<char> after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == before) << "the file went from " << before.size() << " to " << after.size() << " bytes";
    size_t names = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) ++names, (void)e;
    EXPECT_EQ(names, 1u) << "a scratch file is left beside the file";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// A bitmap-change callback frees the view at the change a layers file's load tells (once, at its end): one
// read whole, and one whose last layer passes the pixel limit, so the view's own layers are put back; loaded
// straight, through the view's own component or a caller's, or as the layers of a container. The load ends
// there and says it did not go in, and nothing touches the freed view (or the component it owned). (It read
// the freed view's layers on; through a component it then read the freed view's own component, and a
// container put the old layers back into the freed view.)
TEST(LayersFile, ACallbackThatFreesTheViewEndsTheLoad) {
  qvio::ScopedTempDir dir;
  const std::string file = dir / "three.lyr", container = dir / "three.all";
  {
    TQuillotVect s(nullptr);
    s.CurrentBitmap()->Allocate(30, 20, TQxPixelFormat::qx24RGB);
    for (int32_t k = 0; k < 2; ++k) {
      s.AddLayer();
      s.CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
      s.CurrentBitmap()->Fill(0x00FF00);
    }
    s.SaveLayersToFile(file, -2);
    TMemoryStream all;
    s.SaveAllToStream(&all, -2);
    all.SaveToFile(container);
  }
  enum class Road { Straight, ViewsComponent, CallersComponent, Container, ContainerByViewsComponent,
                    ContainerByCallersComponent };
  for (const Road road : {Road::Straight, Road::ViewsComponent, Road::CallersComponent, Road::Container,
                          Road::ContainerByViewsComponent, Road::ContainerByCallersComponent})
    for (const bool refused : {false, true}) {
      int changes = 0;
      for (int when = 1; when < 80; ++when) {
        SCOPED_TRACE(testing::Message() << "road " << int(road) << (refused ? ", refused" : ", read whole")
                                        << ", freed at change " << when);
        TQuillotVect* v = new TQuillotVect(nullptr);
        v->OffscreenMode = true;
        v->CurrentBitmap()->Allocate(30, 20, TQxPixelFormat::qx24RGB);
        v->AddLayer();
        v->AddLayer();
        std::unique_ptr<TQuillotIO> callers;
        if (road == Road::CallersComponent || road == Road::ContainerByCallersComponent) {
          callers = std::make_unique<TQuillotIO>(static_cast<TComponent*>(nullptr));
          callers->SetAttachedQuillot(v);
        }
        TQuillotIO* io = callers ? callers.get() : v->GetIO();
        // Room for the base and one layer: the file's third is refused.
        if (refused) io->Params->MaxPixels = v->GetIO()->Params->MaxPixels = 30 * 20 + 150;
        struct Ctx {
          TQuillotView* V;
          int Count = 0, When;
          bool Freed = false;
        } ctx{v, 0, when};
        v->AddBitmapChangeCallback(
            [](void* D, TQxView*, bool Destroying) {
              auto* c = static_cast<Ctx*>(D);
              if (Destroying || c->Freed || ++c->Count != c->When) return;
              c->Freed = true;
              delete c->V;
            },
            &ctx);
        bool loaded = false;
        if (road == Road::Straight) {
          loaded = v->LoadLayersFromFile(file);
        } else if (road == Road::Container) {
          loaded = v->LoadAllFromFile(container);
        } else {
          io->LoadFromFile(road == Road::ViewsComponent || road == Road::CallersComponent ? file : container);
          // The view's own component went with the view.
          loaded = !ctx.Freed && !io->Aborting;
          if (ctx.Freed && callers) {
            EXPECT_TRUE(callers->Aborting);
          }
        }
        if (ctx.Freed) {
          EXPECT_FALSE(loaded);
          continue;
        }
        // No change was left to free it at: every one has been tried.
        EXPECT_EQ(loaded, !refused);
        EXPECT_EQ(v->LayerCount(), 3);
        changes = ctx.Count;
        callers.reset();
        delete v;
        break;
      }
      // A component checks the file first and refuses it before the view changes at all. Otherwise the
      // callbacks hear of the load once, where it ended: a callback run on the way could see its work undone.
      const bool checkedFirst = refused && road != Road::Straight && road != Road::Container;
      EXPECT_EQ(changes, checkedFirst ? 0 : 1) << "road " << int(road) << (refused ? ", refused" : "");
    }
}

// A bitmap-change callback frees the view at the first, second, ... change a save of its layers makes
// (to a stream or a file, stored raw, deflated or as PNG), or the view's finish handler frees it as a layer
// stored as PNG is written: the save raises there and writes nothing more, and a file saved over keeps what
// it held. (The save went on with the freed view's layers.)
TEST(LayersFile, ACallbackThatFreesTheViewEndsTheSave) {
  qvio::ScopedTempDir dir;
  const std::string file = dir / "old.lyr";
  struct Row {
    int32_t Compression;
    bool ByFinishHandler;
  };
  for (const Row row : {Row{-2, false}, Row{-1, false}, Row{qxffPNG, false}, Row{qxffPNG, true}})
    for (const bool toFile : {false, true}) {
      const int32_t compression = row.Compression;
      int changes = 0;
      for (int when = 1; when < 20; ++when) {
        SCOPED_TRACE(testing::Message() << "compression " << compression << (toFile ? ", to a file" : ", to a stream")
                                        << (row.ByFinishHandler ? ", by the finish handler" : "")
                                        << ", freed at change " << when);
        {
          std::ofstream f(file, std::ios::binary | std::ios::trunc);
          f << "old";
        }
        TQuillotView* v = MakeView(30, 20, 60, 40).release();
        for (int32_t k = 0; k < 2; ++k) {
          v->AddLayer();
          v->CurrentBitmap()->Allocate(10, 10, TQxPixelFormat::qx24RGB);
          v->CurrentBitmap()->Fill(0x00FF00);
        }
        struct Ctx {
          TQuillotView* V;
          int Count = 0, When;
          bool Freed = false;
        } ctx{v, 0, when};
        if (row.ByFinishHandler) {
          v->SetOnFinishWork([&ctx](TObject*) {
            if (ctx.Freed || ++ctx.Count != ctx.When) return;
            ctx.Freed = true;
            delete ctx.V;
          });
        } else {
          v->AddBitmapChangeCallback(
              [](void* D, TQxView*, bool Destroying) {
                auto* c = static_cast<Ctx*>(D);
                if (Destroying || c->Freed || ++c->Count != c->When) return;
                c->Freed = true;
                delete c->V;
              },
              &ctx);
        }
        TMemoryStream s;
        bool raised = false;
        try {
          if (toFile)
            v->SaveLayersToFile(file, compression);
          else
            v->SaveLayersToStream(&s, compression);
        } catch (const Exception&) {
          raised = true;
        }
        if (ctx.Freed) {
          EXPECT_TRUE(raised);
          if (toFile) {
            std::ifstream f(file, std::ios::binary);
            const std::string held((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            EXPECT_EQ(held, "old");
          }
          continue;
        }
        // No change was left to free it at: every one has been tried, and the save is whole.
        EXPECT_FALSE(raised);
        EXPECT_EQ(v->CurrentLayerIndex(), 2);
        auto back = MakeView(5, 5, 20, 20);
        if (toFile) {
          EXPECT_TRUE(back->LoadLayersFromFile(file));
        } else {
          s.SetPosition(0);
          EXPECT_TRUE(back->LoadLayersFromStream(&s));
        }
        EXPECT_EQ(back->LayerCount(), 3);
        changes = ctx.Count;
        delete v;
        break;
      }
      EXPECT_GE(changes, 2);
    }
}
