#!/usr/bin/env python3
"""The main window round long jobs and the save dialog, in a real window under a window manager (openbox),
driven through the X server's test extension (xdotool), with a 6000 x 4000 picture whose reflection makes
a 48 MP file.

  save_window.py QUORVEL HELPER OUTDIR

Checked:
  - keys and clicks made during a long save (the reflection as GIF) are not acted on after it: Right five
    times on the Size slider and a click on the "right" side button, sent while the save runs (the figure
    in the status bar shows it going on before and after them), leave the settings shown and the GIF as
    they were; a Right pressed once the program is idle again moves the slider, so the keys did reach it;
    the stored settings say the same at the end;
  - under the save dialog, after a format's save options were confirmed with Enter (GIF, JPEG, PNG, TIFF,
    BMP), the main window keeps its picture and settings: with the dialog moved off it, it shows what it
    shows with no save options taken, the picture's colours round the dialog.
Screenshots go to OUTDIR. Exit 0 pass, 1 fail.
"""
import os
import shutil
import subprocess
import sys

from PIL import Image, ImageChops

sys.dont_write_bytecode = True  # nothing written beside the sources
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "user_run"))
import xsession  # noqa: E402
from xsession import check, click, gone, key, new_window, same, settle, type_text, until, windows, xdo  # noqa: E402
from user_run import file_dialog, focus, quit_program, read_ini, screen_area, shot, start, wait_file  # noqa: E402

QUORVEL, HELPER, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
W, H = 6000, 4000


def picture(path):
    """Saturated colours no chessboard or panel shows, with detail for the GIF's colour reduction."""
    red = Image.linear_gradient("L").resize((W, H))
    green = Image.effect_noise((W // 8, H // 8), 60).resize((W, H))
    blue = Image.linear_gradient("L").rotate(90).resize((W, H))
    Image.merge("RGB", (red, green, blue)).save(path, compress_level=1)


def geometry(wid):
    geo = dict(line.split("=", 1) for line in xdo("getwindowgeometry", "--shell", wid).split())
    return tuple(int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def outside(a, b, box):
    """How many pixels of A and B differ outside BOX (left, top, right, bottom; A's coordinates)."""
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > 8 else 0)
    diff.paste(0, box)
    return diff.histogram()[255]


def under_the_dialog(p, wid, pics, advanced, ext, reference=None):
    """Save As a file of type EXT, its save options opened and confirmed with Enter unless REFERENCE is
    None, the dialog then moved off the main window. Returns the screen there, which must show outside
    the dialog what the REFERENCE run (the same dialog, no save options taken) showed."""
    dlg = file_dialog(p.pid, wid, "s", "save")
    settle(dlg)
    key("ctrl+a")
    type_text(os.path.join(pics, "under." + ext))
    if reference is not None:
        base = windows(p.pid)
        click(dlg, *advanced)
        opts = new_window(p.pid, base, timeout=120)
        if check(opts is not None, f"the {ext} save options did not open"):
            focus(opts)
            settle(opts)
            key("Return")
            check(gone(p.pid, opts), f"the {ext} save options did not close on Enter")
        focus(dlg)
        settle(dlg)
    # Moved off the main window, the dialog uncovers it: what shows there is painted anew while the
    # dialog runs.
    x, y, w, h = geometry(wid)
    xdo("windowmove", "--sync", dlg, x + w * 2 // 3, y + h * 2 // 3)
    xsession.taken()
    settle(wid)
    during = screen_area(wid)
    name = f"after_{ext}_options" if reference is not None else "without_options"
    during.save(os.path.join(OUT, f"main_window_under_save_dialog_{name}.png"))
    # The dialog with its frame, and a margin for what a window manager draws round it.
    dx, dy, _, _ = geometry(dlg)
    box = (dx - x - 40, dy - y - 40, w, h)
    if reference is None:
        # The picture's own colours show round the dialog: no panel or chessboard is this saturated.
        rest = during.copy()
        rest.paste((128, 128, 128), box)
        vivid = sum(1 for r, g, b in rest.getdata() if max(r, g, b) - min(r, g, b) > 100)
        print(f"{vivid} pixels of the picture round the dialog")
        check(vivid > 2000, f"the main window shows {vivid} pixels of the picture round the save dialog")
    else:
        n = outside(reference, during, box)
        print(f"{ext}: {n} pixels round the dialog differ from the run without save options")
        check(n == 0, f"after the {ext} save options the main window under the save dialog changed in {n} pixels")
    key("Escape")
    gone(p.pid, dlg)
    focus(wid)
    return during


def progress_shown(wid, idle):
    """Whether the status bar's figure (empty while idle, as in IDLE) shows how far a long job is."""
    now = screen_area(wid)
    w, h = now.size
    figure = (w - 64, h - 40, w - 5, h - 20)
    return not same(now.crop(figure), idle.crop(figure))


def input_while_busy(wid, layout, tag, idle):
    """Right five times and a click on the "right" side button, not waited for, while the status bar shows
    the job going on before and after them; whether it did."""
    if not check(until(lambda: progress_shown(wid, idle), timeout=600), f"no progress shown during the {tag}"):
        return False
    # One run of the tool: the input goes in at once, well inside the job.
    xdo("windowfocus", "--sync", wid, "key", "--delay", 20, *["Right"] * 5, "mousemove", "--window", wid,
        *layout["BtnRight"], "click", "1", "mousemove", "--window", wid, 600, 40)
    busy = progress_shown(wid, idle)
    screen_area(wid).save(os.path.join(OUT, f"main_window_during_long_{tag}.png"))
    return check(busy, f"the {tag} ended before the input was sent: nothing was tried")


def busy_input(p, wid, pics, layout):
    """A save of the 48 MP reflection as GIF with keys and a click sent while it runs: the settings shown
    after it, and the file, are those before it."""
    tag = "save"
    focus(wid)
    # The Size slider takes the keys; the pointer rests away from the controls.
    click(wid, *layout["TrackBarSizeThumb"])
    xdo("mousemove", "--window", wid, 600, 40)
    idle = settle(wid)
    idle.save(os.path.join(OUT, f"main_window_before_long_{tag}.png"))
    idle_area = screen_area(wid)
    target = os.path.join(pics, "long.gif")
    dlg = file_dialog(p.pid, wid, "s", "save")
    settle(dlg)
    key("ctrl+a")
    type_text(target)
    xdo("key", "Return")  # not waited for: the program is busy until the job is done
    if not check(gone(p.pid, dlg), f"the {tag} dialog did not close on Enter"):
        return
    if not input_while_busy(wid, layout, tag, idle_area):
        return
    if not check(wait_file(target, timeout=600), "long.gif was not written"):
        return
    after = settle(wid)
    after.save(os.path.join(OUT, f"main_window_after_long_{tag}.png"))
    # The settings pane: side buttons, space, size, transparency and colour, as they were.
    lx, ty = layout["BtnLeft"]
    pane = (lx - 30, ty - 30, after.size[0], layout["RadioButtonH"][1] + 30)
    check(same(after.crop(pane), idle.crop(pane)), f"the settings changed after the {tag}: input made during it "
          "was acted on")
    got = Image.open(target)
    print(f"long.gif: {got.size}")
    check(got.size == (W, 2 * H), f"long.gif is {got.size}, not the bottom reflection at 100 % {(W, 2 * H)}")


def main():
    xsession.configure(OUT, shot, appear=0.3)
    xsession.fresh_out()
    layout = xsession.layout_of(HELPER, "layout")
    advanced = tuple(int(v) for v in subprocess.run([HELPER, "savelayout"], capture_output=True, text=True,
                                                    check=True).stdout.split()[1:3])
    wm = xsession.start_openbox()
    if wm is None:
        raise SystemExit("openbox did not start")
    work, pics = xsession.scratch_program(QUORVEL, "qv_save_window_")
    try:
        big = os.path.join(pics, "big.png")
        picture(big)
        p, wid = start(work)
        blank = settle(wid)
        settle(file_dialog(p.pid, wid, "o", "open"))
        type_text(big)
        key("Return")
        focus(wid)
        settle(wid, changed_from=blank)

        xdo("mousemove", "--window", wid, 600, 40)
        reference = under_the_dialog(p, wid, pics, advanced, "gif")
        for ext in ("gif", "jpg", "png", "tif", "bmp"):
            under_the_dialog(p, wid, pics, advanced, ext, reference)
        busy_input(p, wid, pics, layout)
        # The keys reach the slider once the program is idle.
        shown = settle(wid)
        key("Right")
        settle(wid, changed_from=shown).save(os.path.join(OUT, "main_window_right_after_long_save.png"))
        quit_program(p, wid)
        opts = read_ini(os.path.join(work, "Options.ini")).get("OPTIONS", {})
        print(f"Options.ini: Pos={opts.get('Pos')} Size={opts.get('Size')}")
        check(opts.get("Pos") == "4", f"the side stored is {opts.get('Pos')}, not bottom (4)")
        check(opts.get("Size") == "99", f"the size stored is {opts.get('Size')}, not 99 (one Right after the save)")
    finally:
        xsession.end_started()
        xsession.stop(wm)
        shutil.rmtree(work, ignore_errors=True)
    return xsession.verdict("run round a save")


if __name__ == "__main__":
    sys.exit(main())
