// The frames of an animation shown one after another in a thumbnail view, as
// the open dialog's preview of all frames and the frame browser show them: each
// is drawn on what the one before left.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs_fixture.h"
#include "imaging/view/mview.h"

using namespace qvdlg;

namespace {

// Top-down red, green, blue bytes of a picture.
std::vector<uint8_t> Rgb(TQxBitmap &B) {
  TQxBitmap c;
  c.AssignFrom(&B);
  if (c.PixelFormat() != TQxPixelFormat::qx24RGB)
    c.SetPixelFormat(TQxPixelFormat::qx24RGB);
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < c.Height(); ++y) {
    auto *p = reinterpret_cast<const TQxRGB *>(c.Scanline(y));
    for (int32_t x = 0; x < c.Width(); ++x)
      out.insert(out.end(), {p[x].r, p[x].g, p[x].b});
  }
  return out;
}

std::vector<uint8_t> ReadAll(const std::string &Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

} // namespace

// Showing every frame of a long animation composes each frame once, not every
// frame before it again for each: the loads report one step a frame drawn, and
// showing all frames in turn reports a few times as many steps as there are
// frames (it was frames^2 / 2). Frames shown out of turn (back to an early one,
// forward past some) read the same. Every frame is the picture a plain load of
// it gives, and where Pillow shows a colour, that colour. The animations,
// written by Pillow, mix what composing meets: every disposal method,
// transparent frames, interlaced ones, frames of their own size and place.
// (Pillow restores a frame to be restored to what came before its own
// predecessor: frames after one are not compared with it.)
TEST_F(DialogsTest, FramesShownInTurnAreEachComposedOnce) {
  if (!HavePillow())
    GTEST_SKIP() << "Pillow is not installed";
  for (const int methods : {3, 4}) {
    SCOPED_TRACE(std::to_string(methods) + " disposal methods");
    const std::string path =
        (Dir / ("anim" + std::to_string(methods) + ".gif")).string();
    const int frames = 60;
    ASSERT_EQ(
        std::system(("/usr/bin/python3 -c \"from PIL import Image, ImageDraw\n"
                     "fr=[]\nn=" +
                     std::to_string(frames) +
                     "\n"
                     "for k in range(n):\n"
                     "  im=Image.new('RGBA',(48,32),(0,0,0,0) if k%4==1 else "
                     "(20,40,60,255))\n"
                     "  d=ImageDraw.Draw(im)\n"
                     "  "
                     "d.rectangle([k%40,k%24,k%40+7,k%24+5],fill=((k*37)%256,("
                     "k*91)%256,200,255))\n"
                     "  "
                     "d.ellipse([(k*3)%40,2,(k*3)%40+8,12],fill=(250,(k*11)%"
                     "256,0,255))\n"
                     "  fr.append(im)\n"
                     "fr[0].save('" +
                     path +
                     "',save_all=True,append_images=fr[1:],duration=20,loop=0,"
                     "disposal=[k%" +
                     std::to_string(methods) +
                     " for k in range(n)],transparency=0,interlace=True)\n"
                     "for k in range(n):\n"
                     "  im=Image.open('" +
                     path +
                     "'); im.seek(k)\n"
                     "  open('" +
                     (Dir / "f").string() +
                     "%d'%k,'wb').write(im.convert('RGBA').tobytes())\""
                     " >/dev/null 2>&1")
                        .c_str()),
        0);
    TForm form(nullptr);
    form.SetBounds(0, 0, 500, 400);
    auto *view = new TQuillotMView(&form);
    view->SetParent(&form);
    view->SetBounds(0, 0, 400, 300);
    form.Show();
    Application->ProcessMessages();
    view->FillFromMultiImageFile(path);
    ASSERT_EQ(view->ImageCount(), frames);
    int64_t steps = 0;
    view->OnIOProgress = [&](TObject *, int32_t) { ++steps; };
    // In turn, then back to an early frame and on past a few.
    std::vector<int32_t> order;
    for (int32_t k = 0; k < frames; ++k)
      order.push_back(k);
    for (int32_t k : {5, 6, 30, 31, 58})
      order.push_back(k);
    int64_t inTurn = 0;
    for (size_t n = 0; n < order.size(); ++n) {
      const int32_t k = order[n];
      SCOPED_TRACE("frame " + std::to_string(k));
      if (n > 0)
        view->DeleteImage(k), view->InsertImage(k),
            view->SetImageFileName(k, path + "::" + std::to_string(k));
      TQxBitmap *shown = view->LockImageBitmap(k);
      ASSERT_NE(shown, nullptr);
      if (n + 1 == size_t(frames))
        inTurn = steps;
      TQuillotIO plain;
      plain.Params->GifImageIndex = k;
      plain.LoadFromFile(path);
      ASSERT_FALSE(plain.Aborting) << plain.Params->ReadError;
      const auto want = Rgb(*plain.WorkBitmap());
      ASSERT_EQ(shown->Width(), plain.WorkBitmap()->Width());
      ASSERT_EQ(shown->Height(), plain.WorkBitmap()->Height());
      EXPECT_EQ(Rgb(*shown), want);
      const auto pil = ReadAll((Dir / "f").string() + std::to_string(k));
      ASSERT_EQ(pil.size(), size_t(48) * 32 * 4);
      int bad = 0;
      for (size_t i = 0; i < size_t(48) * 32 && (methods < 4 || k < 3); ++i)
        if (pil[4 * i + 3] == 255)
          bad += want[3 * i] != pil[4 * i] ||
                 want[3 * i + 1] != pil[4 * i + 1] ||
                 want[3 * i + 2] != pil[4 * i + 2];
      EXPECT_EQ(bad, 0);
    }
    EXPECT_LE(inTurn, 3 * frames);
  }
}
