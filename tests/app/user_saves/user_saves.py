#!/usr/bin/env python3
"""Saves as a user makes them, in a real window driven through the X server's test extension (xdotool).

  user_saves.py QUORVEL HELPER OUTDIR

Checked:
  - Tab out of the picture: after a click on the picture, Tab and Shift+Tab each move the focus to another
    control (a focus mark is drawn);
  - a colour count chosen on one format's save options: a BMP saved at 256 colours, then a PNG and a TIFF
    saved plainly; read with Pillow, the BMP has a palette and the PNG and TIFF keep the fading alpha;
  - the proposed name: after a second picture in another folder is opened, Save As and Enter write that
    picture's own name with the type the list shows, never the earlier save's name;
  - the overwrite question: N answers No and the Enter after it does not overwrite, Escape means No, Y
    overwrites.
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
from xsession import check, click, fade_values as faded, fail, gone, key, new_window, same, save_shot, settle, \
    type_text, windows, xdo  # noqa: E402
from user_run import file_dialog, focus, quit_program, shot, start, wait_file  # noqa: E402

QUORVEL, HELPER, OUT = sys.argv[1], sys.argv[2], sys.argv[3]


def picture(path, w, h, seed):
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 255) // w, (y * 255 + seed) // h % 256, (seed * 40 + x + y) % 256)
    img.save(path)


def open_file(pid, wid, path):
    """Opens PATH through the File menu and the open dialog, its full path typed."""
    settle(file_dialog(pid, wid, "o", "open"))
    type_text(path)
    key("Return")
    focus(wid)


def save_dialog(pid, wid):
    dlg = file_dialog(pid, wid, "s", "save")
    settle(dlg)
    return dlg


def save_as(pid, wid, path):
    save_dialog(pid, wid)
    key("ctrl+a")
    type_text(path)
    key("Return")
    return check(wait_file(path), f"{os.path.basename(path)} was not written")


def main():
    xsession.configure(OUT, shot)
    xsession.fresh_out()
    layout = xsession.layout_of(HELPER, "layout")
    advanced = tuple(int(v) for v in subprocess.run([HELPER, "savelayout"], capture_output=True, text=True,
                                                    check=True).stdout.split()[1:3])
    work, pics = xsession.scratch_program(QUORVEL, "qv_user_saves_")
    try:
        first = os.path.join(pics, "first.png")
        picture(first, 200, 120, 0)
        other = os.path.join(work, "other")
        os.mkdir(other)
        second = os.path.join(other, "second.jpg")
        Image.open(first).transpose(Image.FLIP_LEFT_RIGHT).resize((160, 100)).save(second, quality=90)

        p, wid = start(work)
        blank = settle(wid)
        open_file(p.pid, wid, first)
        settle(wid, changed_from=blank)

        # Tab and Shift+Tab out of the picture.
        for keys, name in (("Tab", "focus_after_tab.png"), ("shift+Tab", "focus_after_shift_tab.png")):
            click(wid, *layout["QuillotDis"])
            xdo("mousemove", "--window", wid, 600, 40)
            in_view = save_shot(wid, "focus_in_view.png")
            key(keys)
            moved = save_shot(wid, name)
            check(not same(in_view, moved), f"{keys} from the picture moved the focus nowhere")

        # 256 colours on the BMP page, then plain PNG and TIFF saves.
        bmp = os.path.join(pics, "result.bmp")
        dlg = save_dialog(p.pid, wid)
        key("ctrl+a")
        type_text(bmp)
        before = windows(p.pid)
        click(dlg, *advanced)
        opts = new_window(p.pid, before, timeout=120)
        if opts is None:
            fail("the BMP save options did not open")
        else:
            focus(opts)
            settle(opts)
            # From the compression to the colours.
            key("Tab")
            key("Home")
            key("Down")
            key("Down")
            save_shot(opts, "save_options_bmp_256.png")
            key("Return")
            gone(p.pid, opts)
            focus(dlg)
            key("alt+n")
            key("Return")
            check(wait_file(bmp), "result.bmp was not written")
        png, tif = os.path.join(pics, "result.png"), os.path.join(pics, "result.tif")
        save_as(p.pid, wid, png)
        save_as(p.pid, wid, tif)
        if os.path.exists(bmp):
            check(Image.open(bmp).mode == "P", f"result.bmp is {Image.open(bmp).mode}, not 256 colours")
        for path in (png, tif):
            if os.path.exists(path):
                n = faded(path)
                print(f"{os.path.basename(path)}: {Image.open(path).mode}, {n} partial alpha values")
                check(n >= 50, f"{os.path.basename(path)} lost the fade ({n} partial alpha values)")

        # The second picture, in another folder: Save As proposes its own name, which exists.
        open_file(p.pid, wid, second)
        settle(wid)
        original = open(second, "rb").read()
        dlg = save_dialog(p.pid, wid)
        save_shot(dlg, "save_dialog_proposed_name.png")
        # Each question is the one window beside the main window and the chooser.
        base = windows(p.pid)
        key("Return")
        for answer, also in (("n", "Return"), ("Escape", None), ("y", None)):
            q = new_window(p.pid, base, timeout=120)
            if not check(q is not None, f"no overwrite question before {answer}"):
                break
            if answer == "n":
                save_shot(q, "overwrite_question.png")
            key(answer)
            check(gone(p.pid, q), f"{answer} did not answer the overwrite question")
            if also:
                # Enter after N is the chooser's again: it asks once more instead of writing.
                key(also)  # taken in, any save it made is written
                check(open(second, "rb").read() == original, f"{answer} then {also} overwrote second.jpg")
            elif answer == "Escape":
                check(open(second, "rb").read() == original, "Escape overwrote second.jpg")
                focus(dlg)
                key("Return")
        end = time.time() + 120
        while open(second, "rb").read() == original and time.time() < end:
            time.sleep(0.2)
        xsession.taken()  # the file being written is whole once the program is idle
        got = Image.open(second)
        check(got.size == (160, 200), f"Y did not overwrite second.jpg with its reflection (size {got.size})")
        check(sorted(os.listdir(other)) == ["second.jpg"], f"the other folder holds {sorted(os.listdir(other))}")
        quit_program(p, wid)
    finally:
        xsession.end_started()
        shutil.rmtree(work, ignore_errors=True)
    return xsession.verdict("user's saves")


if __name__ == "__main__":
    sys.exit(main())
