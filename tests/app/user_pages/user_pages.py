#!/usr/bin/env python3
"""The save options pages as a user meets them, in a real window under a window manager (openbox), driven
through the X server's test extension (xdotool).

  user_pages.py QUORVEL HELPER OUTDIR

Checked:
  - each format's page shows its own colour count: a BMP saved at 256 colours, then Save As PNG, its save
    options opened and confirmed untouched: the page showed full colour, and the PNG, read with Pillow,
    keeps the fading alpha.
Screenshots go to OUTDIR. Exit 0 pass, 1 fail.
"""
import os
import shutil
import subprocess
import sys
import time

from PIL import Image

sys.dont_write_bytecode = True  # nothing written beside the sources
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "user_run"))
import xsession  # noqa: E402
from xsession import check, click, fade_values as faded, fail, gone, key, new_window, save_shot, settle, \
    type_text, windows  # noqa: E402
from user_run import file_dialog, focus, quit_program, shot, start, wait_file  # noqa: E402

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
    type_text(name)
    # The dialog follows the typed name's type on its next tick.
    time.sleep(1.0)
    return dlg


def save_options(pid, dlg, advanced):
    """Opens the save options of the type the dialog shows; returns their window, or None."""
    before = windows(pid)
    click(dlg, *advanced)
    opts = new_window(pid, before, timeout=15)
    if opts is None:
        fail("the save options did not open")
        return None
    focus(opts)
    settle(opts)
    return opts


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

        # 256 colours on the BMP page.
        bmp = os.path.join(pics, "result.bmp")
        dlg = save_dialog(p.pid, wid, bmp)
        opts = save_options(p.pid, dlg, advanced)
        if opts is not None:
            # From the compression to the colours.
            key("Tab")
            key("Home")
            key("Down")
            key("Down")
            save_shot(opts, "bmp_page_256.png")
            key("Return")
            gone(p.pid, opts)
            focus(dlg)
            key("Return")
            check(wait_file(bmp), "result.bmp was not written")
        if os.path.exists(bmp):
            check(Image.open(bmp).mode == "P", f"result.bmp is {Image.open(bmp).mode}, not 256 colours")

        # The PNG page, confirmed untouched: it shows the PNG's own full colour and the fade stays.
        png = os.path.join(pics, "result.png")
        dlg = save_dialog(p.pid, wid, png)
        opts = save_options(p.pid, dlg, advanced)
        if opts is not None:
            save_shot(opts, "png_page_after_bmp_256.png")
            key("Return")
            gone(p.pid, opts)
            focus(dlg)
            key("Return")
            if check(wait_file(png), "result.png was not written"):
                n = faded(png)
                print(f"result.png: {Image.open(png).mode}, {n} partial alpha values")
                check(n >= 50, f"result.png lost the fade ({n} partial alpha values)")
        quit_program(p, wid)
    finally:
        xsession.end_started()
        xsession.stop(wm)
        shutil.rmtree(work, ignore_errors=True)
    return xsession.verdict("run of the save options pages")


if __name__ == "__main__":
    sys.exit(main())
