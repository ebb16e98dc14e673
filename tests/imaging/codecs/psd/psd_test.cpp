#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/codecs/codecs.h"
#include "imaging/codecs/psd.h"
#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/icc.h"
#include "imaging/foundation/view_base.h"
#include "imaging/foundation/metadata.h"
#include "imaging/io/params.h"
#include "imaging/io/quillot_io.h"
#include "imaging/view/layer.h"
#include "imaging/view/psd_layers_io.h"
#include "platform/base/exceptions.h"
#include "platform/base/lists.h"
#include "tests/imaging/io/io_test_util.h"

using namespace qvio;
using PF = TQxPixelFormat;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v >> 16); Put16(b, v & 0xFFFF); }
void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t Get32(const Bytes& b, size_t at) { return uint32_t(Get16(b, at)) << 16 | Get16(b, at + 2); }

Bytes Header(int channels, int h, int w, int depth, int mode) {
  Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Put16(b, channels);
  Put32(b, h);
  Put32(b, w);
  Put16(b, depth);
  Put16(b, mode);
  return b;
}

Bytes Resource(int id, const Bytes& data) {
  Bytes b = {'8', 'B', 'I', 'M'};
  Put16(b, id);
  Put16(b, 0);
  Put32(b, uint32_t(data.size()));
  Append(b, data);
  if (data.size() & 1) b.push_back(0);
  return b;
}

// A raw (uncompressed) layer channel: compression 0, then the rows.
Bytes RawChannel(const Bytes& rows) {
  Bytes b;
  Put16(b, 0);
  Append(b, rows);
  return b;
}

struct LayerSpec {
  int top, left, bottom, right;
  std::vector<std::pair<int, Bytes>> channels;  // id, channel data (compression word included)
  std::string name;
  uint8_t flags = 0;
  uint8_t opacity = 255;
  int mtop = 0, mleft = 0, mbottom = 0, mright = 0;
  bool mask = false;
};

Bytes LayerSection(const std::vector<LayerSpec>& layers, int countSign = 1) {
  Bytes info;
  Put16(info, uint16_t(int16_t(countSign * int(layers.size()))));
  for (const auto& l : layers) {
    Put32(info, l.top); Put32(info, l.left); Put32(info, l.bottom); Put32(info, l.right);
    Put16(info, uint16_t(l.channels.size()));
    for (const auto& [id, data] : l.channels) {
      Put16(info, uint16_t(int16_t(id)));
      Put32(info, uint32_t(data.size()));
    }
    Append(info, {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', l.opacity, 0, l.flags, 0});
    Bytes extra;
    if (l.mask) {
      Put32(extra, 20);
      Put32(extra, l.mtop); Put32(extra, l.mleft); Put32(extra, l.mbottom); Put32(extra, l.mright);
      Append(extra, {0, 0, 0, 0});
    } else {
      Put32(extra, 0);
    }
    Put32(extra, 0);
    extra.push_back(uint8_t(l.name.size()));
    extra.insert(extra.end(), l.name.begin(), l.name.end());
    while (extra.size() % 4) extra.push_back(0);
    Put32(info, uint32_t(extra.size()));
    Append(info, extra);
  }
  for (const auto& l : layers)
    for (const auto& ch : l.channels) Append(info, ch.second);
  Bytes sec;
  Put32(sec, uint32_t(info.size()));
  Append(sec, info);
  Put32(sec, 0);
  Bytes out;
  Put32(out, uint32_t(sec.size()));
  Append(out, sec);
  return out;
}

// A whole file: header, colour map, resources, layer section and raw merged planes.
Bytes File(const Bytes& header, const Bytes& colorMap, const Bytes& resources, const Bytes& layers,
           const std::vector<Bytes>& planes) {
  Bytes f = header;
  Put32(f, uint32_t(colorMap.size()));
  Append(f, colorMap);
  Put32(f, uint32_t(resources.size()));
  Append(f, resources);
  if (layers.empty()) Put32(f, 0); else Append(f, layers);
  Put16(f, 0);
  for (const auto& p : planes) Append(f, p);
  return f;
}

struct ReadResult {
  bool aborted;
  std::unique_ptr<TQxBitmap> bitmap;
  std::unique_ptr<TIOParamsVals> params;
  std::vector<std::unique_ptr<TQxLayer>> layers;
};

ReadResult Read(const Bytes& file, bool loadLayers = false, bool withList = false, bool native = false) {
  ReadResult r;
  r.bitmap = std::make_unique<TQxBitmap>();
  r.params = std::make_unique<TIOParamsVals>();
  r.params->NativePixelFormat = native;
  TList list;
  TestProgress pr;
  auto s = StreamOf(file);
  ReadPsdStream(s.get(), r.bitmap.get(), *r.params, pr.Info, loadLayers, withList ? &list : nullptr);
  r.aborted = pr.Aborting;
  for (int32_t i = 0; i < list.Count(); ++i) r.layers.emplace_back(static_cast<TQxLayer*>(list.Items(i)));
  return r;
}

Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }

// A 3 x 2 RGB file with three layers (10 + i filled 2 x 1 each) and merged planes 1, 2, 3.
Bytes ThreeLayerFile() {
  std::vector<LayerSpec> ls;
  for (int i = 0; i < 3; ++i) {
    LayerSpec l{0, i, 1, i + 2, {}, "L" + std::to_string(i)};
    l.channels = {{-1, RawChannel(Fill(2, 255))}, {0, RawChannel(Fill(2, uint8_t(10 + i)))},
                  {1, RawChannel(Fill(2, 0))}, {2, RawChannel(Fill(2, 0))}};
    ls.push_back(l);
  }
  return File(Header(3, 2, 3, 8, 3), {}, {}, LayerSection(ls), {Fill(6, 1), Fill(6, 2), Fill(6, 3)});
}

}  // namespace

// ---- PackBits ----------------------------------------------------------------------------------------

TEST(PsdPackBits, DecodesHeadersAndStaysInBounds) {
  struct Case { Bytes packed; int destLen; Bytes want; };
  const Case cases[] = {
      {{0x80}, 4, {}},                              // -128 is no operation
      {{0xFF, 7}, 4, {7, 7}},                       // -1: the byte twice
      {{2, 5, 6, 7}, 4, {5, 6, 7}},                 // 2: three literals
      {{0x80, 0xFD, 9, 1, 1, 2}, 8, {9, 9, 9, 9, 1, 2}},
      {{10, 1, 2}, 8, {1, 2}},                      // literal longer than the packed data
      {{0x81, 4}, 3, {4, 4, 4}},                    // run longer than the row
      {{0xFE}, 3, {}},                              // run without its byte
  };
  for (const auto& c : cases) {
    Bytes dest(size_t(c.destLen) + 4, 0xEE);
    const int32_t n = QxUnpackBitsRow(c.packed.data(), int32_t(c.packed.size()), dest.data(), c.destLen);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + n), c.want);
    for (size_t i = size_t(c.destLen); i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xEE) << "wrote past the row";
  }
}

TEST(PsdPackBits, EncodesRunsOfFourOrMoreAndRoundTrips) {
  Bytes out;
  const Bytes row = {1, 1, 1, 1, 1, 2, 3, 4};
  QxPackBitsRow(row.data(), 8, out);
  EXPECT_EQ(out, (Bytes{0xFC, 1, 2, 2, 3, 4}));

  std::mt19937 rng(7);
  for (int len : {0, 1, 3, 127, 128, 129, 300, 1000}) {
    for (int kind = 0; kind < 3; ++kind) {
      Bytes r(static_cast<size_t>(len));
      for (auto& v : r) v = kind == 0 ? uint8_t(rng()) : kind == 1 ? 9 : uint8_t(rng() % 3);
      out.clear();
      QxPackBitsRow(r.data(), len, out);
      EXPECT_LE(out.size(), size_t(len + (len + 127) / 128));
      for (size_t i = 0; i < out.size();) {
        ASSERT_NE(out[i], 0x80) << "encoder wrote -128";
        i += int8_t(out[i]) >= 0 ? size_t(out[i]) + 2 : 2;
      }
      Bytes back(static_cast<size_t>(len));
      EXPECT_EQ(QxUnpackBitsRow(out.data(), int32_t(out.size()), back.data(), len), len);
      EXPECT_EQ(back, r) << len << " " << kind;
    }
  }
}

// ---- probe -------------------------------------------------------------------------------------------

TEST(PsdProbe, ChecksHeaderFieldsAndRestoresPosition) {
  EXPECT_TRUE(IsPsdStream(StreamOf(Header(3, 1, 1, 8, 3)).get()));
  struct Case { size_t at; uint8_t value; };
  const Case bad[] = {{0, 'X'}, {5, 2}, {13, 0}, {13, 25}, {23, 0}, {23, 17}, {25, 10}};
  for (const auto& c : bad) {
    Bytes h = Header(3, 1, 1, 8, 3);
    h[c.at] = c.value;
    EXPECT_FALSE(IsPsdStream(StreamOf(h).get())) << c.at;
  }
  Bytes padded = {0, 0};
  Append(padded, Header(1, 1, 1, 8, 1));
  auto s = StreamOf(padded);
  s->SetPosition(2);
  EXPECT_TRUE(IsPsdStream(s.get()));
  EXPECT_EQ(s->Position(), 2);
  EXPECT_FALSE(IsPsdStream(StreamOf(Bytes(25, 0)).get()));
}

// ---- reading hand-made files --------------------------------------------------------------------------

TEST(PsdRead, RgbWithFourthChannelGivesAlpha) {
  Bytes res = Resource(1005, {0, 150, 0x80, 0, 0, 1, 0, 1, 0, 72, 0, 0, 0, 1, 0, 1});
  auto r = Read(File(Header(4, 1, 2, 8, 3), {}, res, {}, {{10, 20}, {30, 40}, {50, 60}, {0, 200}}));
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.bitmap->PixelFormat(), PF::qx24RGB);
  EXPECT_EQ(RgbOf(*r.bitmap), (Bytes{10, 30, 50, 20, 40, 60}));
  EXPECT_EQ(AlphaOf(*r.bitmap), (Bytes{0, 200}));
  EXPECT_EQ(r.params->Width, 2);
  EXPECT_EQ(r.params->SamplesPerPixel, 4);
  EXPECT_EQ(r.params->DpiX, 150);  // 150.5 rounds half to even
  EXPECT_EQ(r.params->DpiY, 72);

  // Read again into the same bitmap from a file without alpha: the old alpha must not survive.
  TestProgress pr;
  auto s = StreamOf(File(Header(3, 1, 2, 8, 3), {}, {}, {}, {{1, 2}, {3, 4}, {5, 6}}));
  ReadPsdStream(s.get(), r.bitmap.get(), *r.params, pr.Info, false, nullptr);
  ASSERT_FALSE(pr.Aborting);
  EXPECT_EQ(RgbOf(*r.bitmap), (Bytes{1, 3, 5, 2, 4, 6}));
  EXPECT_EQ(AlphaOf(*r.bitmap), (Bytes{255, 255}));
}

TEST(PsdRead, IndexedTransparencyIndexGivesAlpha) {
  Bytes cmap(768);
  for (int i = 0; i < 256; ++i) {
    cmap[size_t(i)] = uint8_t(i);
    cmap[size_t(256 + i)] = uint8_t(255 - i);
    cmap[size_t(512 + i)] = 7;
  }
  auto r = Read(File(Header(1, 1, 4, 8, 2), cmap, Resource(1047, {0, 5}), {}, {{5, 1, 5, 200}}), false, false,
                true);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bitmap->PixelFormat(), PF::qx8p);
  EXPECT_EQ(AlphaOf(*r.bitmap), (Bytes{0, 255, 0, 255}));
  EXPECT_EQ(RgbOf(*r.bitmap), (Bytes{5, 250, 7, 1, 254, 7, 5, 250, 7, 200, 55, 7}));
}

TEST(PsdRead, BitmapModeRowsAreComplemented) {
  // 10 pixels: bits 1100000001 of "ink" in the file's sense (1 = black).
  auto r = Read(File(Header(1, 1, 10, 1, 0), {}, {}, {}, {{0xC0, 0x40}}));
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.bitmap->PixelFormat(), PF::qx1g);
  const Bytes rgb = RgbOf(*r.bitmap);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(rgb[size_t(x) * 3], (x < 2 || x == 9) ? 0 : 255) << x;
}

TEST(PsdRead, SixteenBitGrayNativeOrConverted) {
  const Bytes file = File(Header(1, 1, 2, 16, 1), {}, {}, {}, {{0x12, 0x34, 0xFF, 0x00}});
  auto native = Read(file, false, false, true);
  ASSERT_EQ(native.bitmap->PixelFormat(), PF::qx16g);
  const auto* w = reinterpret_cast<const uint16_t*>(native.bitmap->Scanline(0));
  EXPECT_EQ(w[0], 0x1234);
  EXPECT_EQ(w[1], 0xFF00);
  auto rgb = Read(file);
  EXPECT_EQ(rgb.bitmap->PixelFormat(), PF::qx24RGB);
  EXPECT_EQ(RgbOf(*rgb.bitmap)[3], 0xFF);
}

TEST(PsdRead, LabAndCmykChannelsLandInTheirBytes) {
  auto lab = Read(File(Header(3, 1, 1, 8, 9), {}, {}, {}, {{200}, {128}, {130}}), false, false, true);
  ASSERT_EQ(lab.bitmap->PixelFormat(), PF::qxCIELab);
  EXPECT_EQ(lab.bitmap->Scanline(0)[0], 200);
  EXPECT_EQ(lab.bitmap->Scanline(0)[1], 0);
  EXPECT_EQ(lab.bitmap->Scanline(0)[2], 2);
  auto cmyk = Read(File(Header(4, 1, 1, 16, 4), {}, {}, {}, {{1, 9}, {2, 9}, {3, 9}, {4, 9}}), false, false, true);
  ASSERT_EQ(cmyk.bitmap->PixelFormat(), PF::qxCMYK);
  EXPECT_EQ(Bytes(cmyk.bitmap->Scanline(0), cmyk.bitmap->Scanline(0) + 4), (Bytes{1, 2, 3, 4}));
}

TEST(PsdRead, LayersOnlyWhenAskedUnlessThereIsJustOne) {
  const Bytes file = ThreeLayerFile();
  auto noLayers = Read(file, false, true);
  ASSERT_FALSE(noLayers.aborted);
  EXPECT_TRUE(noLayers.layers.empty());
  EXPECT_EQ(RgbOf(*noLayers.bitmap), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));

  auto layers = Read(file, true, true);
  ASSERT_FALSE(layers.aborted);
  ASSERT_EQ(layers.layers.size(), 3u);
  EXPECT_TRUE(layers.bitmap->IsEmpty()) << "the merged bitmap stays untouched";
  for (int i = 0; i < 3; ++i) {
    TQxLayer* l = layers.layers[size_t(i)].get();
    EXPECT_EQ(l->Name, "L" + std::to_string(i));
    EXPECT_EQ(l->PosX, i);
    ASSERT_EQ(l->Bitmap->Width(), 2);
    EXPECT_EQ(RgbOf(*l->Bitmap)[0], 10 + i);
  }

  std::vector<LayerSpec> one = {{0, 0, 1, 1, {{-1, RawChannel({7})}, {0, RawChannel({4})}}, "gray"}};
  auto single = Read(File(Header(1, 1, 1, 8, 1), {}, {}, LayerSection(one), {{99}}), false, true);
  ASSERT_EQ(single.layers.size(), 1u);
  EXPECT_EQ(AlphaOf(*single.layers[0]->Bitmap), (Bytes{7}));
  EXPECT_EQ(RgbOf(*single.bitmap)[0], 99) << "the merged picture is read too";
}

TEST(PsdRead, MaskLayersGroupMarkersAndUndecodableChannels) {
  LayerSpec masked{1, 2, 3, 4, {{0, RawChannel({1, 2, 3, 4})}, {-2, RawChannel({50, 60, 70})}}, "masked"};
  masked.mask = true;
  masked.mtop = 5; masked.mleft = 6; masked.mbottom = 6; masked.mright = 9;
  masked.flags = 2;
  masked.opacity = 128;
  LayerSpec group{0, 0, 0, 0, {{-2, Bytes{0, 0}}}, "group"};
  group.mask = true;
  // A channel compressed in a way not read: its bytes are skipped, the next channel still decodes.
  LayerSpec zipped{0, 0, 1, 2, {{0, Bytes{0, 2, 0xAA, 0xBB, 0xCC}}, {-1, RawChannel({9, 8})}}, "zip"};
  LayerSpec plain{0, 0, 1, 1, {{0, RawChannel({77})}}, "plain"};
  auto r = Read(File(Header(1, 1, 1, 8, 1), {}, {}, LayerSection({masked, group, zipped, plain}, -1), {{0}}),
                true, true, true);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.layers.size(), 4u);
  TQxLayer* l = r.layers[0].get();
  EXPECT_FALSE(l->Visible);
  EXPECT_EQ(l->Opacity, 128);
  EXPECT_EQ(Bytes(l->Bitmap->Scanline(1), l->Bitmap->Scanline(1) + 2), (Bytes{3, 4}));
  TQxLayer* m = r.layers[1].get();
  EXPECT_TRUE(m->IsMask);
  EXPECT_FALSE(m->Visible);
  EXPECT_EQ(m->PosX, 6);
  EXPECT_EQ(m->PosY, 5);
  ASSERT_EQ(m->Bitmap->Width(), 3);
  EXPECT_EQ(Bytes(m->Bitmap->Scanline(0), m->Bitmap->Scanline(0) + 3), (Bytes{50, 60, 70}));
  EXPECT_EQ(r.layers[2]->Name, "zip");
  EXPECT_EQ(AlphaOf(*r.layers[2]->Bitmap), (Bytes{9, 8}));
  EXPECT_EQ(r.layers[3]->Name, "plain");
  EXPECT_TRUE(r.layers[3]->ClipToBase);
}

TEST(PsdRead, BadAndTruncatedFilesAbortCleanly) {
  const Bytes good = File(Header(3, 2, 2, 8, 3), {}, {}, {}, {Fill(4, 1), Fill(4, 2), Fill(4, 3)});
  ASSERT_FALSE(Read(good).aborted);
  // Sizes the data cannot fill are refused before anything is allocated.
  for (uint32_t side : {100000u, 0x7FFFFFFFu, 0x80000000u})
    for (int comp : {0, 1}) {
      Bytes huge = Header(24, 1, 1, 16, 3);
      for (int i = 0; i < 4; ++i) huge[14 + size_t(i)] = huge[18 + size_t(i)] = uint8_t(side >> (24 - 8 * i));
      Append(huge, Bytes(12, 0));
      Put16(huge, comp);
      Append(huge, Bytes(64, 0));
      EXPECT_TRUE(Read(huge).aborted) << side << " " << comp;
    }
  LayerSpec wide{0, 0, 0x7FFFFFFF, 0x7FFFFFFF, {{0, RawChannel({1, 2, 3})}, {-1, Bytes{0, 1, 0, 0}}}, "wide"};
  auto w = Read(File(Header(1, 1, 1, 8, 1), {}, {}, LayerSection({wide}), {{3}}), true, true);
  EXPECT_FALSE(w.aborted);
  EXPECT_TRUE(w.layers.empty());
  Bytes zip = File(Header(3, 2, 2, 8, 3), {}, {}, {}, {});
  zip[zip.size() - 1] = 2;
  EXPECT_TRUE(Read(zip).aborted);
  EXPECT_FALSE(Read(File(Header(1, 1, 1, 8, 7), {}, {}, {}, {{1}})).aborted);
  EXPECT_TRUE(Read(File(Header(1, 1, 1, 16, 7), {}, {}, {}, {{1, 2}})).aborted) << "nothing decodable";
  for (size_t cut = 0; cut < good.size(); ++cut) {
    auto r = Read(Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut)));
    EXPECT_TRUE(r.aborted) << cut;
  }
  // A broken layer section gives up the layers, not the picture.
  Bytes layers = LayerSection({{0, 0, 1, 1, {{0, RawChannel({5})}}, "x"}});
  layers[4 + 4 + 2 + 16] = 0x7F;  // channel count far beyond any mode
  auto r = Read(File(Header(1, 1, 1, 8, 1), {}, {}, layers, {{42}}), true, true);
  EXPECT_FALSE(r.aborted);
  EXPECT_TRUE(r.layers.empty());
  EXPECT_EQ(RgbOf(*r.bitmap)[0], 42);
}

// ---- writing ------------------------------------------------------------------------------------------

TEST(PsdWrite, HeaderAndRecordFields) {
  auto merged = MakeRGB(4, 3);
  auto layer = std::make_unique<TQxLayer>(nullptr, nullptr, false);
  layer->Bitmap->Allocate(2, 2, PF::qx24RGB);
  layer->Bitmap->Fill(0);
  layer->Visible = false;
  layer->Opacity = 128;
  layer->Name = "A";
  layer->PosX = 1;
  TList list;
  list.Add(layer.get());
  TIOParamsVals params;
  params.DpiX = 300;
  params.DpiY = 300;
  TestProgress pr;
  TMemoryStream s;
  WritePsdStream(&s, params, pr.Info, merged.get(), &list);
  ASSERT_FALSE(pr.Aborting);
  const Bytes f = BytesOf(s);
  EXPECT_EQ(Get16(f, 12), 3);  // channels
  EXPECT_EQ(Get16(f, 22), 8);  // depth
  EXPECT_EQ(Get16(f, 24), 3);  // RGB
  size_t p = 26 + 4 + Get32(f, 26);
  const size_t resEnd = p + 4 + Get32(f, p);
  EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(p + 4), f.begin() + std::ptrdiff_t(p + 10)),
            (Bytes{'8', 'B', 'I', 'M', 0x03, 0xED}));
  EXPECT_EQ(Get32(f, p + 4 + 12), 300u * 65536);
  p = resEnd + 4 + 4;  // section length, layer info length
  EXPECT_EQ(Get16(f, p), 1);
  p += 2;
  EXPECT_EQ(Get32(f, p + 4), 1u);   // left
  EXPECT_EQ(Get32(f, p + 12), 3u);  // right
  const int nch = Get16(f, p + 16);
  EXPECT_EQ(nch, 4);
  p += 18 + size_t(nch) * 6;
  EXPECT_EQ(f[p + 8], 128);  // opacity
  EXPECT_EQ(f[p + 10], 2);   // flags: hidden
  EXPECT_EQ(Get32(f, p + 12), 12u);
  EXPECT_EQ(Bytes(f.begin() + std::ptrdiff_t(p + 24), f.begin() + std::ptrdiff_t(p + 28)), (Bytes{1, 'A', 1, 1}));
  EXPECT_EQ(layer->Bitmap->HasAlphaChannel(), true);
  list.Clear();

  TQxBitmap f32(2, 2, PF::qx32f);
  TMemoryStream untouched;
  TestProgress pr2;
  WritePsdStream(&untouched, params, pr2.Info, &f32, nullptr);
  EXPECT_TRUE(pr2.Aborting);
  EXPECT_EQ(untouched.Size(), 0);
}

TEST(PsdWrite, LayersWithMaskReadBack) {
  auto merged = MakeRGB(6, 5);
  auto a = std::make_unique<TQxLayer>(nullptr, nullptr, false);
  a->Bitmap->AssignFrom(MakeRGB(3, 2).get());
  a->Bitmap->GetAlphaChannel()->Scanline(1)[2] = 17;
  a->PosX = 2;
  a->PosY = 1;
  a->Name = "Ünder";
  auto mask = std::make_unique<TQxLayer>(nullptr, nullptr, false);
  mask->IsMask = true;
  // The mask's row is lent by another bitmap, as a copied layer's rows are.
  TQxBitmap lender(2, 1, PF::qx8g);
  lender.Scanline(0)[0] = 11;
  lender.Scanline(0)[1] = 22;
  ASSERT_TRUE(mask->Bitmap->AllocateRowTable(2, 1, PF::qx8g));
  ASSERT_TRUE(mask->Bitmap->LendRow(0, &lender, 0));
  mask->Bitmap->GetAlphaChannel();
  mask->PosX = 4;
  mask->PosY = 3;
  auto b = std::make_unique<TQxLayer>(nullptr, nullptr, false);
  b->Bitmap->AssignFrom(MakeRGB(4, 4).get());
  b->Bitmap->SetPixelFormat(PF::qx8g);  // converted to the file's mode on writing
  b->Width = 2;                         // and resampled to its display size
  b->Height = 2;
  b->Opacity = 77;
  TList list;
  list.Add(a.get());
  list.Add(mask.get());
  list.Add(b.get());
  TIOParamsVals params;
  TestProgress pr;
  TMemoryStream s;
  // The mask is only read (from several threads): its borrowed row stays borrowed, nothing is written.
  const uint64_t maskWrites = mask->Bitmap->WriteCount();
  WritePsdStream(&s, params, pr.Info, merged.get(), &list);
  list.Clear();
  ASSERT_FALSE(pr.Aborting);
  EXPECT_EQ(mask->Bitmap->WriteCount(), maskWrites);
  EXPECT_EQ(mask->Bitmap->ScanlineToRead(0), lender.ScanlineToRead(0));
  EXPECT_EQ(b->Bitmap->PixelFormat(), PF::qx24RGB);
  EXPECT_EQ(b->Bitmap->Width(), 2);

  auto r = Read(BytesOf(s), true, true);
  ASSERT_FALSE(r.aborted);
  ASSERT_EQ(r.layers.size(), 3u);
  EXPECT_EQ(r.layers[0]->Name, "Ünder");
  EXPECT_EQ(r.layers[0]->PosX, 2);
  EXPECT_EQ(RgbOf(*r.layers[0]->Bitmap), RgbOf(*a->Bitmap));
  EXPECT_EQ(AlphaOf(*r.layers[0]->Bitmap), AlphaOf(*a->Bitmap));
  EXPECT_TRUE(r.layers[1]->IsMask);
  EXPECT_EQ(r.layers[1]->PosX, 4);
  EXPECT_EQ(Bytes(r.layers[1]->Bitmap->Scanline(0), r.layers[1]->Bitmap->Scanline(0) + 2), (Bytes{11, 22}));
  EXPECT_EQ(r.layers[2]->Opacity, 77);
  EXPECT_EQ(RgbOf(*r.layers[2]->Bitmap), RgbOf(*b->Bitmap));
  auto m = Read(BytesOf(s));
  EXPECT_EQ(RgbOf(*m.bitmap), RgbOf(*merged));
}

// Every writable format through the I/O component and back, pixels exact.
TEST(PsdRoundTrip, EveryDepthThroughTheComponent) {
  QxRegisterPsdCodec();
  const std::string d = TempDir();
  auto base = MakeRGB(13, 7);
  for (PF fmt : {PF::qx1g, PF::qx8g, PF::qx8p, PF::qx24RGB, PF::qx32RGB, PF::qx16g, PF::qxRGB48, PF::qxCMYK,
                 PF::qxCIELab}) {
    TQxBitmap src;
    src.AssignFrom(base.get());
    src.SetPixelFormat(fmt);
    TQuillotIO w(&src);
    const std::string f = d + "/rt" + std::to_string(int(fmt)) + ".psd";
    w.SaveToFile(f);
    ASSERT_FALSE(w.Aborting) << int(fmt);
    TQuillotIO r;
    r.Params->NativePixelFormat = 1;
    r.LoadFromFile(f);
    ASSERT_FALSE(r.Aborting) << int(fmt);
    TQxBitmap* got = r.WorkBitmap();
    const PF want = fmt == PF::qx32RGB ? PF::qx24RGB : fmt;
    ASSERT_EQ(got->PixelFormat(), want) << int(fmt);
    EXPECT_EQ(RgbOf(*got), RgbOf(src)) << int(fmt);
    EXPECT_EQ(AlphaOf(*got), Bytes(13 * 7, 255)) << int(fmt);
    if (fmt != PF::qx32RGB && fmt != PF::qx1g) {
      for (int32_t y = 0; y < src.Height(); ++y)
        ASSERT_EQ(std::memcmp(got->Scanline(y), src.Scanline(y), size_t(src.BitCount() * src.Width() / 8)), 0)
            << int(fmt) << " row " << y;
    }
  }
}

TEST(PsdRoundTrip, MetadataResources) {
  TQxBitmap src;
  src.AssignFrom(MakeRGB(5, 4).get());
  TIOParamsVals params;
  params.DpiX = 240;
  params.DpiY = 120;
  params.XmpPacket = "<x:xmpmeta>psd</x:xmpmeta>";
  params.IPTC->AddRecord(2, 120, 5, "hello");
  params.ExifThumbnail = MakeRGB(8, 6);
  const uint8_t icc[4] = {1, 2, 3, 4};
  params.GetInputICC()->LoadFromBuffer(icc, 4);
  TestProgress pr;
  TMemoryStream s;
  WritePsdStream(&s, params, pr.Info, &src, nullptr);
  ASSERT_FALSE(pr.Aborting);
  auto r = Read(BytesOf(s));
  ASSERT_FALSE(r.aborted);
  EXPECT_EQ(r.params->DpiX, 240);
  EXPECT_EQ(r.params->DpiY, 120);
  EXPECT_EQ(r.params->XmpPacket, params.XmpPacket);
  const TQxIPTCInfoList& iptc = *r.params->IPTC;
  int found = 0;
  for (int32_t i = 0; i < iptc.Count(); ++i)
    if (iptc.DatasetNumber(i) == 120 && iptc.DataLength(i) == 5 && std::memcmp(iptc.Data(i), "hello", 5) == 0) ++found;
  EXPECT_EQ(found, 1);
  ASSERT_TRUE(r.params->ExifThumbnail);
  EXPECT_EQ(r.params->ExifThumbnail->Width(), 8);
  EXPECT_EQ(r.params->GetInputICC()->RawLength(), 4);

  // With the thumbnail asked for, it stands in for the picture.
  TQxBitmap b;
  TIOParamsVals p2;
  p2.UseExifThumbnail = 1;
  TestProgress pr2;
  s.SetPosition(0);
  ReadPsdStream(&s, &b, p2, pr2.Info, false, nullptr);
  EXPECT_FALSE(pr2.Aborting);
  EXPECT_EQ(b.Width(), 8);

  // The resources of an indexed picture with a transparent index, in the order they are written:
  // resolution, transparent index, IPTC, colour profile, thumbnail, XMP.
  TQxBitmap indexed(4, 1, TQxPixelFormat::qx8p);
  indexed.SetPaletteColor(1, TQxRGB{9, 9, 9});
  indexed.Scanline(0)[1] = 1;  // the one transparent pixel, and the only one of its index
  indexed.GetAlphaChannel()->Scanline(0)[1] = 0;
  TestProgress pr3;
  TMemoryStream s3;
  WritePsdStream(&s3, params, pr3.Info, &indexed, nullptr);
  ASSERT_FALSE(pr3.Aborting);
  const Bytes f = BytesOf(s3);
  auto be32 = [&](size_t At) { return uint32_t(f.at(At)) << 24 | f.at(At + 1) << 16 | f.at(At + 2) << 8 | f.at(At + 3); };
  size_t at = 26 + 4 + be32(26);  // past the header and the colour mode data
  const size_t end = at + 4 + be32(at);
  std::vector<int> ids;
  for (at += 4; at + 12 <= end && std::memcmp(&f[at], "8BIM", 4) == 0;) {
    ids.push_back(f[at + 4] << 8 | f[at + 5]);
    const size_t name = 1 + f[at + 6];
    const size_t sizeAt = at + 6 + name + (name & 1);
    const uint32_t n = be32(sizeAt);
    at = sizeAt + 4 + n + (n & 1);
  }
  EXPECT_EQ(ids, (std::vector<int>{1005, 1047, 1028, 1039, 1036, 1060}));
}

// ---- outside readers and writers ---------------------------------------------------------------------

TEST(PsdOutside, PillowReadsOurFiles) {
  if (!HavePillow()) GTEST_SKIP() << "Pillow on /usr/bin/python3 is not installed";
  const std::string d = TempDir();
  auto src = MakeRGB(19, 9);
  auto layer = std::make_unique<TQxLayer>(nullptr, nullptr, false);
  layer->Bitmap->AssignFrom(MakeRGB(5, 4).get());
  layer->Name = "top";
  TList list;
  list.Add(layer.get());
  TIOParamsVals params;
  TestProgress pr;
  TMemoryStream s;
  WritePsdStream(&s, params, pr.Info, src.get(), &list);
  list.Clear();
  ASSERT_FALSE(pr.Aborting);
  WriteFile(d + "/p.psd", BytesOf(s));
  int w = 0, h = 0;
  EXPECT_EQ(PillowPixels(d + "/p.psd", "RGB", &w, &h), RgbOf(*src));
  EXPECT_EQ(w, 19);
  EXPECT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + d +
                  "/p.psd'); assert [l[:3] for l in im.layers]==[('top','RGBA',(0,0,5,4))]\""),
            0);
  TQxBitmap gray;
  gray.AssignFrom(src.get());
  gray.SetPixelFormat(PF::qx8g);
  TMemoryStream g;
  WritePsdStream(&g, params, pr.Info, &gray, nullptr);
  WriteFile(d + "/g.psd", BytesOf(g));
  EXPECT_EQ(PillowPixels(d + "/g.psd", "RGB"), RgbOf(gray));
}

TEST(PsdOutside, ImageMagickFilesReadExactly) {
  if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick convert is not installed";
  const std::string d = TempDir();
  auto src = MakeRGB(23, 11);
  const Bytes rgb = RgbOf(*src);
  Bytes ppm;
  const std::string hdr = "P6\n23 11\n255\n";
  ppm.insert(ppm.end(), hdr.begin(), hdr.end());
  Append(ppm, rgb);
  WriteFile(d + "/in.ppm", ppm);
  QxRegisterPsdCodec();
  for (const char* opts : {"", "-compress None", "-type Grayscale", "-depth 16"}) {
    ASSERT_EQ(Shell("convert " + d + "/in.ppm " + std::string(opts) + " " + d + "/im.psd"), 0) << opts;
    TQuillotIO r;
    r.LoadFromFile(d + "/im.psd");
    ASSERT_FALSE(r.Aborting) << opts;
    const Bytes theirs = MagickPixels(d + "/im.psd", "RGB");
    EXPECT_EQ(RgbOf(*r.WorkBitmap()), theirs) << opts;
  }
  // A picture with transparency: ImageMagick adds one layer, which is read even unasked.
  ASSERT_EQ(Shell("convert " + d + "/in.ppm -alpha set -channel A -fx 'i/w' +channel " + d + "/a.psd"), 0);
  auto r = Read(ReadFile(d + "/a.psd"), false, true);
  ASSERT_FALSE(r.aborted);
  const Bytes rgba = MagickPixels(d + "/a.psd", "RGBA");
  ASSERT_EQ(rgba.size(), size_t(23 * 11 * 4));
  Bytes alpha;
  for (size_t i = 3; i < rgba.size(); i += 4) alpha.push_back(rgba[i]);
  EXPECT_EQ(AlphaOf(*r.bitmap), alpha);
  ASSERT_EQ(r.layers.size(), 1u);
  EXPECT_EQ(RgbOf(*r.layers[0]->Bitmap), rgb);
  EXPECT_EQ(AlphaOf(*r.layers[0]->Bitmap), alpha);

  // And our file through ImageMagick.
  TQuillotIO w(src.get());
  w.SaveToFile(d + "/ours.psd");
  ASSERT_FALSE(w.Aborting);
  EXPECT_EQ(MagickPixels(d + "/ours.psd", "RGB"), rgb);
}

// Resolutions the 16.16 field cannot hold do not wrap: the largest it holds, or the default for none; and an
// indexed picture names its transparent colour only when its alpha channel makes exactly one colour clear.
TEST(PsdWrite, ResolutionLimitsAndTheTransparentIndex) {
  struct Case {
    int32_t Dpi, Want;
  };
  for (const Case c : {Case{65535, 65535}, Case{65536, 65535}, Case{1000000, 65535}, Case{-72, QxDefaultDpiX},
                       Case{0, QxDefaultDpiX}}) {
    TQxBitmap src;
    src.AssignFrom(MakeRGB(3, 2).get());
    TIOParamsVals params;
    params.DpiX = c.Dpi;
    params.DpiY = 300;
    TestProgress pr;
    TMemoryStream s;
    WritePsdStream(&s, params, pr.Info, &src, nullptr);
    auto r = Read(BytesOf(s));
    ASSERT_FALSE(r.aborted);
    EXPECT_EQ(r.params->DpiX, c.Want) << c.Dpi;
    EXPECT_EQ(r.params->DpiY, 300) << c.Dpi;
  }
  // 4 x 1 indexed, colours 0, 3, 255, 3; palette entry i is gray i.
  auto indexed = [](bool Alpha) {
    auto b = std::make_unique<TQxBitmap>(4, 1, TQxPixelFormat::qx8p);
    for (int32_t i = 0; i < 256; ++i) b->SetPaletteColor(i, TQxRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
    const uint8_t idx[4] = {0, 3, 255, 3};
    std::memcpy(b->Scanline(0), idx, 4);
    if (Alpha) {
      const uint8_t a[4] = {255, 0, 255, 0};
      std::memcpy(b->GetAlphaChannel()->Scanline(0), a, 4);
    }
    return b;
  };
  for (bool alpha : {true, false}) {
    SCOPED_TRACE(alpha);
    auto b = indexed(alpha);
    TIOParamsVals params;
    TestProgress pr;
    TMemoryStream s;
    WritePsdStream(&s, params, pr.Info, b.get(), nullptr);
    auto r = Read(BytesOf(s), false, false, true);
    ASSERT_FALSE(r.aborted);
    ASSERT_EQ(r.bitmap->PixelFormat(), TQxPixelFormat::qx8p);
    const std::vector<uint8_t> want = alpha ? std::vector<uint8_t>{255, 0, 255, 0} : std::vector<uint8_t>{255, 255, 255, 255};
    std::vector<uint8_t> got(4, 255);
    if (r.bitmap->HasAlphaChannel()) std::memcpy(got.data(), r.bitmap->GetAlphaChannel()->Scanline(0), 4);
    EXPECT_EQ(got, want);
  }
}

// ---- a single layer's alpha, placed by the layer's position --------------------------------------------

namespace {

// A 4 x 3 RGB file whose one W x H layer lies at (X, Y) with alpha 10, 20, 30, ... row by row.
Bytes OneLayerAt(int32_t X, int32_t Y, int32_t W = 2, int32_t H = 2) {
  LayerSpec l{Y, X, int32_t(uint32_t(Y) + uint32_t(H)), int32_t(uint32_t(X) + uint32_t(W)), {}, "at"};
  Bytes alpha;
  for (int32_t i = 0; i < W * H; ++i) alpha.push_back(uint8_t(10 * (i + 1)));
  const size_t n = size_t(W) * size_t(H);
  l.channels = {{-1, RawChannel(alpha)}, {0, RawChannel(Fill(n, 1))}, {1, RawChannel(Fill(n, 2))},
                {2, RawChannel(Fill(n, 3))}};
  return File(Header(3, 3, 4, 8, 3), {}, {}, LayerSection({l}), {Fill(12, 7), Fill(12, 8), Fill(12, 9)});
}

struct AlphaRow {
  int32_t X, Y, W, H;
  std::vector<uint8_t> Want;  // 4 x 3, top-down
};

// Where the layer lies: 2 x 2 layers (alpha 10 20 / 30 40), layers of the picture's own size (10 .. 120) and
// larger ones (5 x 4: 10 .. 200), inside, off either side by one, at each border and just past it, and far off.
std::vector<AlphaRow> AlphaRows() {
  const std::vector<uint8_t> none(12, 0);
  const std::vector<uint8_t> whole = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  return {
      {0, 0, 2, 2, {10, 20, 0, 0, 30, 40, 0, 0, 0, 0, 0, 0}},
      {1, 1, 2, 2, {0, 0, 0, 0, 0, 10, 20, 0, 0, 30, 40, 0}},
      {3, 2, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}},
      {-1, -1, 2, 2, {40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-1, 1, 2, 2, {0, 0, 0, 0, 20, 0, 0, 0, 40, 0, 0, 0}},
      {2, -1, 2, 2, {0, 0, 30, 40, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 0, 2, 2, none},
      {0, 3, 2, 2, none},
      {-2, -2, 2, 2, none},
      {100000000, 0, 2, 2, none},
      {1000000000, 0, 2, 2, none},
      {0, 1000000000, 2, 2, none},
      {2000000000, 2000000000, 2, 2, none},
      {-2000000000, -2000000000, 2, 2, none},
      {-2000000000, 1, 2, 2, none},
      // The picture's size: ImageMagick merges the layer at its offset to these.
      {0, 0, 4, 3, whole},
      {-1, -1, 4, 3, {60, 70, 80, 0, 100, 110, 120, 0, 0, 0, 0, 0}},
      {1, 1, 4, 3, {0, 0, 0, 0, 0, 10, 20, 30, 0, 50, 60, 70}},
      {1, 0, 4, 3, {0, 10, 20, 30, 0, 50, 60, 70, 0, 90, 100, 110}},
      {0, -1, 4, 3, {50, 60, 70, 80, 90, 100, 110, 120, 0, 0, 0, 0}},
      {3, 2, 4, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10}},
      {-3, -2, 4, 3, {120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, 0, 4, 3, none},
      {0, 3, 4, 3, none},
      {-4, 0, 4, 3, none},
      {0, -3, 4, 3, none},
      {2000000000, -2000000000, 4, 3, none},
      // Larger than the picture.
      {0, 0, 5, 4, {10, 20, 30, 40, 60, 70, 80, 90, 110, 120, 130, 140}},
      {-1, -1, 5, 4, {70, 80, 90, 100, 120, 130, 140, 150, 170, 180, 190, 200}},
      {1, 1, 5, 4, {0, 0, 0, 0, 0, 10, 20, 30, 0, 60, 70, 80}},
      {-4, -3, 5, 4, {200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-5, 0, 5, 4, none},
      {0, -4, 5, 4, none},
  };
}

// A bitmap that already holds a 6 x 1 picture, which a load must replace.
void HoldEarlierPicture(TQxBitmap& b) {
  b.Allocate(6, 1, TQxPixelFormat::qx24RGB);
  std::memset(b.Scanline(0), 5, 18);
}

// Each row loaded into a bare bitmap holding an earlier picture, in a process of its own, which meets its
// peak-memory bound; WithView names whether the process has the view's hooks, as one that made a view has.
// Asking for layers changes nothing with no view to take them.
void ExpectAlphaRows(bool WithView) {
  for (const AlphaRow& r : AlphaRows())
    for (int loadLayers : {0, 1}) {
    const std::string what = std::to_string(r.W) + " x " + std::to_string(r.H) + " layer at (" + std::to_string(r.X) +
                             ", " + std::to_string(r.Y) + "), layers asked " + std::to_string(loadLayers);
    SCOPED_TRACE(what);
    const Bytes file = OneLayerAt(r.X, r.Y, r.W, r.H);
    ExpectPeakGrowthBelow(16, [&] {
      if (!WithView && QxIOViewHooks().IsQuillotView) {
        std::fprintf(stderr, "the process has a view's hooks\n");
        return false;
      }
      TQxBitmap b;
      HoldEarlierPicture(b);
      TQuillotIO io(&b);
      io.Params->PsdLoadLayers = loadLayers;
      auto s = StreamOf(file);
      io.LoadFromStreamAs(*s, qxffPSD);
      if (io.Aborting || b.Width() != 4 || b.Height() != 3) return false;
      if (RgbOf(b) != std::vector<uint8_t>{7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9,
                                           7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9, 7, 8, 9})
        return false;
      const std::vector<uint8_t> got = b.HasAlphaChannel() ? AlphaOf(b) : std::vector<uint8_t>{};
      if (got == r.Want) return true;
      std::string text = b.HasAlphaChannel() ? "alpha" : "no alpha";
      for (uint8_t a : got) text += " " + std::to_string(a);
      std::fprintf(stderr, "%s\n", text.c_str());
      return false;
    }, what);
  }
}

}  // namespace

// Loaded without layers, a file of one layer gives the picture that layer's alpha where the layer lies on it,
// and 0 elsewhere. The position is the file's word: one far off the picture (a 144-byte file once cost
// 10 GB and most of a minute to load) costs no more than one on it, and one left of or above the picture
// shows the part of the layer that falls on it. A layer of the picture's size is placed like any other.
TEST(PsdRead, ASingleLayersAlphaLiesWhereTheLayerDoes) {
  QxRegisterPsdCodec();
  QxInstallPsdLayerHooks();
  ExpectAlphaRows(true);
}

// The same in a process that never made a view: a bare bitmap still gets the layer's alpha (it once got none
// until some view had been made).
TEST(PsdRead, ASingleLayersAlphaWithNoViewInTheProcess) {
  QxRegisterPsdCodec();
  ExpectAlphaRows(false);
}

// A layered file loaded into a bare bitmap, layers asked or not, with or without a view's hooks in the process:
// the merged picture replaces the earlier one (with layers asked it once stayed, and the load said success).
TEST(PsdRead, ALayeredFileIntoABareBitmapGivesTheMergedPicture) {
  QxRegisterPsdCodec();
  const Bytes file = ThreeLayerFile();
  for (bool withView : {false, true})
    for (int loadLayers : {0, 1}) {
      const std::string what = std::string(withView ? "view hooks" : "no view") + ", layers asked " +
                               std::to_string(loadLayers);
      SCOPED_TRACE(what);
      ExpectPeakGrowthBelow(16, [&] {
        if (withView) QxInstallPsdLayerHooks();
        TQxBitmap b;
        HoldEarlierPicture(b);
        TQuillotIO io(&b);
        io.Params->PsdLoadLayers = loadLayers;
        auto s = StreamOf(file);
        io.LoadFromStreamAs(*s, qxffPSD);
        if (io.Aborting || b.Width() != 3 || b.Height() != 2) {
          std::fprintf(stderr, "aborting %d, %d x %d\n", int(io.Aborting), b.Width(), b.Height());
          return false;
        }
        return RgbOf(b) == Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
      }, what);
    }
}

// ---- a lone picture through the component ----------------------------------------------------------------

// A picture with alpha that the component saves as PSD with no layered view keeps its alpha, as file and as
// stream, for us and for ImageMagick (it once wrote the colours alone and called it a success); one whose
// alpha hides nothing is written byte for byte as the flat writer writes it.
TEST(PsdWrite, ALonePictureKeepsItsAlpha) {
  ScopedTempDir dir;
  const bool magick = HaveTool("convert");
  const std::vector<uint8_t> alphas = {0, 80, 160, 240, 255, 80, 0, 240};  // 4 x 2
  for (const PF format : {PF::qx24RGB, PF::qx8g, PF::qxRGB48, PF::qx8p, PF::qx1g})
    for (const int alphaKind : {0, 1, 2})  // none, all 255, partial
      for (const bool file : {false, true}) {
        SCOPED_TRACE(testing::Message() << "pixel format " << int(format) << ", alpha kind " << alphaKind
                                        << (file ? ", file" : ", stream"));
        TQxBitmap b;
        b.AssignFrom(MakeRGB(4, 2).get());
        if (format == PF::qx1g) {
          b.Fill(TColor(0xFFFFFF));
          b.SetPixel24(1, 0, TQxRGB{0, 0, 0});
        }
        b.SetPixelFormat(format);
        if (alphaKind > 0) {
          TQxBitmap* a = b.GetAlphaChannel();
          for (int32_t i = 0; i < 8; ++i) a->Scanline(i / 4)[i % 4] = alphaKind == 1 ? 255 : alphas[size_t(i)];
        }
        TQxBitmap want;
        want.AssignFrom(&b);
        TQuillotIO io(&b);
        std::vector<uint8_t> saved;
        const std::string path = dir / "lone.psd";
        if (file) {
          io.SaveToFile(path);
          saved = ReadFile(path);
        } else {
          TMemoryStream s;
          io.SaveToStream(s, qxffPSD);
          saved = BytesOf(s);
          WriteFile(path, saved);
        }
        ASSERT_FALSE(io.Aborting) << io.Params->WriteError;
        if (alphaKind < 2) {
          TMemoryStream flat;
          TestProgress pr;
          WritePsdStream(&flat, *io.Params, pr.Info, &want, nullptr);
          EXPECT_EQ(saved, BytesOf(flat)) << "an opaque picture is written as before";
        }
        TQxBitmap back;
        TQuillotIO in(&back);
        in.LoadFromFile(path);
        ASSERT_FALSE(in.Aborting) << in.Params->ReadError;
        const std::vector<uint8_t> wantAlpha = alphaKind == 2 ? alphas : std::vector<uint8_t>(8, 255);
        EXPECT_EQ(AlphaOf(back), wantAlpha);
        TQxBitmap rgb;
        rgb.AssignFrom(&want);
        rgb.SetPixelFormat(PF::qx24RGB);
        EXPECT_EQ(RgbOf(back), RgbOf(rgb));
        // This ImageMagick turns down every one-channel indexed PSD, its own included (see PsdOutside).
        if (!magick || (format == PF::qx8p && alphaKind < 2)) continue;
        const std::vector<uint8_t> seen = MagickPixels(path, "RGBA");
        if (seen.size() != 32u) {
          ADD_FAILURE() << "ImageMagick does not read the file";
          continue;
        }
        std::vector<uint8_t> seenAlpha;
        for (size_t i = 0; i < 8; ++i) seenAlpha.push_back(seen[4 * i + 3]);
        EXPECT_EQ(seenAlpha, wantAlpha) << "ImageMagick's alpha";
      }
  if (!magick) std::printf("ImageMagick is missing: the files are not read by an outside reader\n");
}

// ---- lengths past 32 bits ------------------------------------------------------------------------------

// Every length in the file has 32 bits: a part that would pass 4 GiB (the resources, a layer's record, its
// colour or transparency channel) stops the save with a reason and the abort flag, rather than write a length
// cut to 32 bits; a part a little smaller, or bytes past every length (the merged rows), are written.
TEST(PsdWrite, LengthsPastFourGigabytesAreRefused) {
  enum TPart { kResources, kRecord, kColour, kTransparency, kMerged };
  struct Row {
    bool Alpha;
    TPart Part;
    int64_t Leap;
    bool Refused;
  };
  constexpr int64_t k4G = int64_t(1) << 32;
  const Row rows[] = {{true, kResources, k4G, true},       {true, kRecord, k4G, true},
                      {true, kColour, k4G, true},          {true, kTransparency, k4G, true},
                      {true, kTransparency, k4G - 65536, false}, {true, kMerged, k4G, false},
                      {false, kResources, k4G, true},      {false, kMerged, k4G, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << (r.Alpha ? "alpha" : "opaque") << ", part " << int(r.Part) << ", leap "
                                    << r.Leap);
    TQxBitmap b;
    b.AssignFrom(MakeRGB(5, 3).get());
    if (r.Alpha) b.GetAlphaChannel()->Scanline(1)[2] = 100;
    // Where each part lies in the file written as usual.
    TMemoryStream plain;
    {
      TIOParamsVals p;
      TestProgress pr;
      TQxBitmap copy;
      copy.AssignFrom(&b);
      WritePsdPicture(&plain, p, pr.Info, &copy);
      ASSERT_FALSE(pr.Aborting);
    }
    const Bytes f = BytesOf(plain);
    size_t at = 26 + 4 + Get32(f, 26);
    const size_t resources = at + 4;
    at += 4 + Get32(f, at);
    const size_t section = at, merged = section + 4 + Get32(f, section);
    size_t record = 0, colour = 0, transparency = 0;
    if (r.Alpha) {
      record = section + 10;
      const uint16_t channels = Get16(f, record + 16);
      size_t data = record + 18 + 6 * size_t(channels) + 12;
      data += 4 + Get32(f, data);
      colour = data;
      transparency = data;
      for (uint16_t c = 0; c + 1 < channels; ++c) transparency += Get32(f, record + 18 + 6 * c + 2);
    }
    const size_t where[] = {resources + 6, record + 4, colour + 3, transparency + 3, merged + 3};
    TLeapStream s(int64_t(where[r.Part]), r.Leap);
    TIOParamsVals p;
    TestProgress pr;
    bool threw = false;
    try {
      WritePsdPicture(&s, p, pr.Info, &b);
    } catch (const EWriteError& e) {
      threw = true;
      EXPECT_NE(std::string(e.Message()).find("4 GB"), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(s.Leapt());
    EXPECT_EQ(threw, r.Refused);
    EXPECT_EQ(pr.Aborting.load(), r.Refused);
  }
}
