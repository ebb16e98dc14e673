#!/usr/bin/env python3
"""Copies of the program side by side under a window manager (openbox) on a virtual X server.

  desktop_copies.py QUORVEL HELPER OUTDIR

Checked, with the windows' places as the X server has them (xwininfo):
  - the first copy opens where a single copy opens; a second copy opens one cascade step down and right of
    it, and so do its open dialog and about box beside the first copy's; every window is whole on the
    screen, its frame included;
  - a copy killed while it runs leaves its place free: the next copy opens there;
  - once the first copy ends, the next copy started opens where the first did.
A screenshot of both copies with their open dialogs goes to OUTDIR. Exit 0 pass, 1 fail.
"""
import os
import shutil
import signal
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import xsession  # noqa: E402
from xsession import check, click, fail, frame_extents, geometry, gone, key, new_window, windows, \
    xdo  # noqa: E402

QUORVEL, HELPER, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
STEP = 30
SCREEN = (1280, 1024)


def whole_on_screen(wid, what):
    x, y, w, h = geometry(wid)
    left, right, top, bottom = frame_extents(wid)
    check(x - left >= 0 and y - top >= 0 and x + w + right <= SCREEN[0] and y + h + bottom <= SCREEN[1],
          f"{what} at {x},{y} {w}x{h} (frame {left},{right},{top},{bottom}) is not whole on the screen")


def place(wid):
    return geometry(wid)[:2]


def open_dialog(p, wid, at):
    xdo("windowactivate", "--sync", wid)
    before = windows(p.pid)
    click(wid, *at)
    dlg = new_window(p.pid, before)
    if dlg is not None:
        xsession.settle(dlg)
    return dlg


def about_box(p, wid):
    """The about box through the Help menu: F10, Right twice, Down opens it, A."""
    xdo("windowactivate", "--sync", wid)
    before = windows(p.pid)
    for k in ("F10", "Right", "Right", "Down", "a"):
        key(k)
    return new_window(p.pid, before)


def close(p, wid, what):
    xdo("windowactivate", "--sync", wid)
    key("alt+F4")
    try:
        rc = p.wait(timeout=120)
        check(rc == 0, f"{what} ended with status {rc}")
    except Exception:  # noqa: BLE001 - a hang is a failure, not a stop
        fail(f"{what} did not end on Alt+F4")


def main():
    xsession.configure(OUT, xsession.screen_shot)
    xsession.fresh_out()
    layout = xsession.layout_of(HELPER)
    wm = xsession.start_openbox()
    if wm is None:
        raise SystemExit("openbox did not start")
    work, _ = xsession.scratch_program(QUORVEL, "qv_desktop_copies_")
    # The copies' numbers are kept in a folder of this run's own.
    run_dir = tempfile.mkdtemp(prefix="qv_copies_run_")
    os.chmod(run_dir, 0o700)
    try:
        def launch(what):
            p, wid = xsession.launch(work, XDG_RUNTIME_DIR=run_dir)
            if wid is None:
                raise SystemExit(f"{what}: the main window did not appear")
            xsession.ping(wid, lambda: p.poll() is None)  # shown and placed, its first events handled
            whole_on_screen(wid, f"{what}'s main window")
            return p, wid

        a, wa = launch("the first copy")
        b, wb = launch("the second copy")
        (ax, ay), (bx, by) = place(wa), place(wb)
        print(f"main windows at {ax},{ay} and {bx},{by}", flush=True)
        check((bx - ax, by - ay) == (STEP, STEP),
              f"the second copy's main window is at {bx},{by}, not a step from the first at {ax},{ay}")

        # The open dialogs, both up at once.
        da = open_dialog(a, wa, layout["BtnOpen"])
        db = open_dialog(b, wb, layout["BtnOpen"])
        if check(da is not None and db is not None, "an open dialog did not appear"):
            whole_on_screen(da, "the first copy's open dialog")
            whole_on_screen(db, "the second copy's open dialog")
            (dax, day), (dbx, dby) = place(da), place(db)
            print(f"open dialogs at {dax},{day} and {dbx},{dby}", flush=True)
            check((dbx - dax, dby - day) == (STEP, STEP),
                  f"the second copy's open dialog is at {dbx},{dby}, not a step from the first's at {dax},{day}")
            img = xsession.root_shot()
            if img is not None:
                img.save(os.path.join(OUT, "two_copies_with_open_dialogs.png"))
        for p, d in ((b, db), (a, da)):
            if d is not None:
                xdo("windowactivate", "--sync", d)
                key("Escape")
                check(gone(p.pid, d), "Escape did not close an open dialog")

        # The about boxes, centred on the screen by each copy.
        ba, bb = about_box(a, wa), about_box(b, wb)
        if check(ba is not None and bb is not None, "an about box did not appear"):
            (ax2, ay2), (bx2, by2) = place(ba), place(bb)
            check((bx2 - ax2, by2 - ay2) == (STEP, STEP),
                  f"the second copy's about box is at {bx2},{by2}, not a step from the first's at {ax2},{ay2}")
            whole_on_screen(bb, "the second copy's about box")
        for p, box in ((b, bb), (a, ba)):
            if box is not None:
                xdo("windowactivate", "--sync", box)
                key("Escape")
                gone(p.pid, box)

        # The second copy killed: the next copy opens in its place.
        os.kill(b.pid, signal.SIGKILL)
        b.wait()
        c, wc = launch("the copy after a killed one")
        check(place(wc) == (bx, by), f"the copy after a killed one opened at {place(wc)}, not at {bx},{by}")

        # The first copy ends: the next one takes its place, beside the copy still running.
        close(a, wa, "the first copy")
        d, wd = launch("the copy after the first ended")
        check(place(wd) == (ax, ay), f"the copy after the first ended opened at {place(wd)}, not at {ax},{ay}")
        close(c, wc, "the third copy")
        close(d, wd, "the fourth copy")
    finally:
        xsession.end_started()
        xsession.stop(wm)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(run_dir, ignore_errors=True)
    return xsession.verdict("copies' run")


if __name__ == "__main__":
    sys.exit(main())
