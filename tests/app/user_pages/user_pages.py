#!/usr/bin/env python3
"""The save options pages as a user meets them, in a real window under a window manager (openbox), driven
through the X server's test extension (xdotool).

  user_pages.py QUORVEL HELPER OUTDIR

Checked:
  - each format's page shows its own colour count: a BMP saved at 256 colours, then Save As PNG, its save
    options opened (with Alt+A) and confirmed untouched: the page showed full colour, and the PNG, read with
    Pillow, keeps the fading alpha;
  - Save As proposes the opened picture itself: Enter, then Enter on the replace question, leaves it as it
    was and the save dialog open;
  - a typed name's extension chooses the type shown, and a name of no file clears the preview (looked at);
  - a PNG called .jpg opens as its preview shows it, with no error;
  - in German: the title, a save to an unknown type (its box captioned "Fehler"), the JPEG save options
    (Alt+E; the result flattened onto the background as the saved JPEG is, read with Pillow) and the
    replace question's buttons (looked at).
Screenshots go to OUTDIR. Exit 0 pass, 1 fail.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image

sys.dont_write_bytecode = True  # nothing written beside the sources
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "user_run"))
import xsession  # noqa: E402
from xsession import check, click, fade_values as faded, fail, gone, key, new_window, save_shot, settle, \
    type_text, windows, xdo  # noqa: E402
from user_run import file_dialog, focus, open_menu, quit_program, shot, start, wait_file  # noqa: E402

QUORVEL, HELPER, OUT = sys.argv[1], sys.argv[2], sys.argv[3]


def picture(path, w, h):
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 255) // w, (y * 255) // h, (x + 2 * y) % 256)
    img.save(path)


def open_file(pid, wid, path):
    settle(file_dialog(pid, wid, "o", "open"))
    type_text(path)
    key("Return")
    focus(wid)


def save_dialog(pid, wid, name):
    """The save dialog, NAME typed in its name field."""
    dlg = file_dialog(pid, wid, "s", "save")
    settle(dlg)
    key("ctrl+a")
    # The dialog follows the typed name's type as it is typed: taken in, it is followed.
    type_text(name)
    return dlg


def save_through_options(pid, wid, path, opener, shot, steps=()):
    """Save As PATH with its save options opened by OPENER (keys, or a point of the dialog to click),
    STEPS keyed in on them, a screenshot SHOT taken, both confirmed; True when the file was written."""
    dlg = save_dialog(pid, wid, path)
    before = windows(pid)
    if isinstance(opener, tuple):
        click(dlg, *opener)
    else:
        key(opener)
    opts = new_window(pid, before, timeout=120)
    if not check(opts is not None, f"the save options of {os.path.basename(path)} did not open"):
        return False
    focus(opts)
    settle(opts)
    for k in steps:
        key(k)
    save_shot(opts, shot)
    key("Return")
    gone(pid, opts)
    focus(dlg)
    key("Return")
    return check(wait_file(path), f"{os.path.basename(path)} was not written")


def main():
    xsession.configure(OUT, shot, appear=0.3)
    xsession.fresh_out()
    advanced = tuple(int(v) for v in subprocess.run([HELPER, "savelayout"], capture_output=True, text=True,
                                                    check=True).stdout.split()[1:3])
    wm = xsession.start_openbox()
    if wm is None:
        raise SystemExit("openbox did not start")
    work, pics = xsession.scratch_program(QUORVEL, "qv_user_pages_")
    try:
        first = os.path.join(pics, "first.png")
        picture(first, 200, 120)
        p, wid = start(work)
        blank = settle(wid)
        open_file(p.pid, wid, first)
        settle(wid, changed_from=blank)

        # 256 colours on the BMP page (from the compression to the colours), then the PNG page confirmed
        # untouched: it shows the PNG's own full colour and the fade stays.
        bmp = os.path.join(pics, "result.bmp")
        if save_through_options(p.pid, wid, bmp, advanced, "bmp_page_256.png", ("Tab", "Home", "Down", "Down")):
            check(Image.open(bmp).mode == "P", f"result.bmp is {Image.open(bmp).mode}, not 256 colours")
        png = os.path.join(pics, "result.png")
        if save_through_options(p.pid, wid, png, "alt+a", "png_page_after_bmp_256.png"):
            n = faded(png)
            print(f"result.png: {Image.open(png).mode}, {n} partial alpha values")
            check(n >= 50, f"result.png lost the fade ({n} partial alpha values)")

        # The opened picture proposed: Enter, Enter on the question, and it is still the picture.
        original = open(first, "rb").read()
        dlg = file_dialog(p.pid, wid, "s", "save")
        settle(dlg)
        base = windows(p.pid)
        key("Return")
        q = new_window(p.pid, base, timeout=120)
        if check(q is not None, "no replace question for the opened picture"):
            save_shot(q, "replace_opened_picture_question.png")
            key("Return")
            check(gone(p.pid, q), "Enter did not answer the replace question")
            xsession.taken()  # a save, were one made, is written by the time the program is idle
            check(open(first, "rb").read() == original, "two Enters replaced the opened picture")
            check(dlg in windows(p.pid), "the save dialog closed after No")
        # A typed extension chooses the type, and a name of no file clears the preview.
        focus(dlg)
        key("ctrl+a")
        type_text("typed.tif")
        save_shot(dlg, "typed_extension_chooses_the_type.png")
        key("Escape")
        gone(p.pid, dlg)
        focus(wid)

        # A PNG called .jpg opens by its content.
        disguised = os.path.join(pics, "photo.jpg")
        Image.open(first).transpose(Image.FLIP_LEFT_RIGHT).save(disguised, format="PNG")
        shown = settle(wid)
        base = windows(p.pid)
        open_file(p.pid, wid, disguised)
        # The picture changing shows the open was handled; any box it raised is up by then.
        opened = settle(wid, changed_from=shown)
        extra = [w for w in windows(p.pid) if w not in base]
        check(not extra, "opening a PNG called .jpg showed a box")
        for w in extra:
            save_shot(w, "png_called_jpg_box.png")
            focus(w)
            key("Return")
        focus(wid)
        if opened is not None:
            opened.save(os.path.join(xsession._out, "png_called_jpg_opened.png"))

        # German.
        focus(wid)
        english = settle(wid)
        open_menu(p.pid, wid, 1)
        key("Down")
        key("Return")
        settle(wid, changed_from=english)
        xsession.framed_shot(wid, "german_main_window_framed.png")
        title = xdo("getwindowname", wid).strip()
        check("Kostenlose Version" in title, f"the German title is {title!r}")
        # A save to an unknown type.
        dlg = save_dialog(p.pid, wid, os.path.join(pics, "unknown.xyz"))
        base = windows(p.pid)
        key("Return")
        box = new_window(p.pid, base, timeout=120)
        if check(box is not None, "no box for a save to an unknown type"):
            save_shot(box, "german_unknown_type_error.png")
            name = xdo("getwindowname", box).strip()
            check(name == "Fehler", f"the error box is captioned {name!r}")
            key("Return")
            gone(p.pid, box)
        focus(wid)
        # The JPEG save options, and the JPEG they describe.
        jpg = os.path.join(pics, "german.jpg")
        if save_through_options(p.pid, wid, jpg, "alt+e", "german_jpeg_parameters_preview.png"):
            img = Image.open(jpg).convert("RGB")
            w, h = img.size
            far = img.getpixel((w // 2, h - 2))
            check(min(far) > 230, f"german.jpg's far reflection is {far}, not flattened onto white")
        # The replace question over the opened picture, with its German buttons.
        dlg = file_dialog(p.pid, wid, "s", "save")
        settle(dlg)
        base = windows(p.pid)
        key("Return")
        q = new_window(p.pid, base, timeout=120)
        if check(q is not None, "no German replace question"):
            save_shot(q, "german_replace_question.png")
            key("Escape")
            gone(p.pid, q)
        focus(dlg)
        key("Escape")
        gone(p.pid, dlg)
        quit_program(p, wid)
    finally:
        xsession.end_started()
        xsession.stop(wm)
        shutil.rmtree(work, ignore_errors=True)
    return xsession.verdict("run of the save options pages")


if __name__ == "__main__":
    sys.exit(main())
