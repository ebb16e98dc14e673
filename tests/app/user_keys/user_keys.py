#!/usr/bin/env python3
"""The program's keyboard, tool bars and menus as a user meets them, in a real window driven by the X
server's test extension (xdotool).

  user_keys.py QUORVEL HELPER OUTDIR

Checked:
  - the tool bars are reached by Tab and Shift+Tab: the focused bar marks one button, the arrows move the
    mark (over the disabled Save As), Enter and Space press the marked button (the open dialog, the
    home-page message box), and Tab takes the mark away again;
  - the File menu: its Open picture is a folder with its tab, not a plain square, and Exit's shortcut
    stands in a column of its own at the right, apart from the caption;
  - with a drop-down open, the first Escape closes it and leaves its title selected, Right then moves
    along the bar and Down opens the next drop-down; the second Escape leaves the bar;
  - a tool button that opened a message box, the box closed with Enter while the pointer stayed on the
    button, loses its lit look once the pointer moves away.
Screenshots of what the user saw go to OUTDIR. Exit 0 pass, 1 fail.
"""
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written beside the sources
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, ".."))
sys.path.insert(0, os.path.join(here, "..", "user_run"))
import xsession  # noqa: E402
from xsession import check, click, gone, key, new_window, same, save_shot, settle, started, windows, \
    xdo  # noqa: E402
from user_run import focus, quit_program, shot  # noqa: E402

QUORVEL, HELPER, OUT = sys.argv[1], sys.argv[2], sys.argv[3]


def start(work):
    """The program without a desktop opener on its path, so the home page shows a message box."""
    env = dict(os.environ, QV_BACKEND="sdl", PATH=os.path.join(work, "nothing"))
    p = subprocess.Popen([os.path.join(work, "quorvel")], cwd=work, env=env)
    started.append(p)
    end = time.time() + 120
    while time.time() < end and not windows(p.pid):
        time.sleep(0.1)
    ws = windows(p.pid)
    if not ws:
        raise SystemExit("the main window did not appear")
    return p, ws[0]


def button_box(layout, name):
    (cx, cy), (w, h) = layout[name], layout[name + "Size"]
    return cx - w // 2, cy - h // 2, cx - w // 2 + w, cy - h // 2 + h


def crop(img, box):
    return img.crop(box) if img is not None else None


def dark_runs(img, y0, y1, x0, x1):
    """Runs of columns in [x0, x1) holding text-dark pixels between rows y0 and y1: (start, end) pairs."""
    px = img.load()
    cols = [any(sum(px[x, y]) < 250 for y in range(y0, y1)) for x in range(x0, x1)]
    runs, s = [], None
    for i, c in enumerate(cols + [False]):
        if c and s is None:
            s = i
        elif not c and s is not None:
            runs.append((x0 + s, x0 + i))
            s = None
    return runs


def tool_bars(p, wid, layout):
    """Tab and Shift+Tab reach the two bars; arrows, Enter and Space work the marked button."""
    xdo("mousemove", "--window", wid, 600, 300)
    rest = save_shot(wid, "keys_start.png")
    boxes = {n: button_box(layout, n) for n in ("BtnOpen", "BtnSaveAs", "BtnNewVer", "BtnFit", "BtnReal")}
    plain = {n: crop(rest, b) for n, b in boxes.items()}

    def marked_only(img, name, what):
        for n, b in boxes.items():
            if n == name:
                check(not same(crop(img, b), plain[n]), f"{what}: {n} shows no focus mark")
            else:
                check(same(crop(img, b), plain[n]), f"{what}: {n} does not look as at rest")

    # The window opens with the settings in the focus; Shift+Tab goes to the zoom bar, on Fit.
    key("shift+Tab")
    marked_only(save_shot(wid, "keys_zoom_bar_fit.png", changed_from=rest), "BtnFit", "Shift+Tab to the zoom bar")
    key("Right")
    now = save_shot(wid, "keys_zoom_bar_real.png", changed_from=rest)
    marked_only(now, "BtnReal", "Right on the zoom bar")
    # Shift+Tab again: the top bar, on Open; Right passes over the disabled Save As.
    key("shift+Tab")
    marked_only(save_shot(wid, "keys_top_bar_open.png", changed_from=now), "BtnOpen", "Shift+Tab to the top bar")
    key("Right")
    on_home = save_shot(wid, "keys_top_bar_home_page.png")
    marked_only(on_home, "BtnNewVer", "Right on the top bar")
    key("Left")
    settle(wid)
    # Enter presses Open: the open dialog comes; Escape closes it and the bar keeps the focus.
    before = windows(p.pid)
    key("Return")
    dlg = new_window(p.pid, before, timeout=120)
    if check(dlg is not None, "Enter on the marked Open button opened no dialog"):
        focus(dlg)
        settle(dlg)
        key("Escape")
        check(gone(p.pid, dlg), "the open dialog did not close on Escape")
    focus(wid)
    # Space presses the home-page button: its message box comes; Enter closes it.
    key("Right")
    before = windows(p.pid)
    key("space")
    box = new_window(p.pid, before, timeout=120)
    if check(box is not None, "Space on the marked home-page button showed no message box"):
        focus(box)
        save_shot(box, "keys_home_page_box.png")
        key("Return")
        check(gone(p.pid, box), "the message box did not close on Enter")
    focus(wid)
    after = save_shot(wid, "keys_top_bar_after_box.png")
    marked_only(after, "BtnNewVer", "after the box pressed by Space")
    # Tab leaves the top bar for the zoom bar, which comes back on the button marked last.
    key("Tab")
    again = save_shot(wid, "keys_zoom_bar_again.png", changed_from=after)
    marked_only(again, "BtnReal", "Tab to the zoom bar")
    # And on to the settings: no bar shows a mark.
    key("Tab")
    left = save_shot(wid, "keys_tab_to_settings.png", changed_from=again)
    for n, b in boxes.items():
        check(same(crop(left, b), plain[n]), f"Tab to the settings: {n} still shows a mark")


def open_file_menu(p, wid):
    """F10 selects the bar and Down opens File: its drop-down's window, or None (a failure)."""
    focus(wid)
    before = windows(p.pid)
    key("F10")
    key("Down")
    menu = new_window(p.pid, before, timeout=120)
    check(menu is not None, "F10 and Down opened no File menu")
    return menu


def file_menu(p, wid):
    """The File drop-down: a folder for Open, Exit's shortcut in a column of its own."""
    menu = open_file_menu(p, wid)
    if menu is None:
        return
    img = save_shot(menu, "keys_file_menu.png")
    key("Escape")
    key("Escape")
    gone(p.pid, menu)
    if img is None:
        return
    w, h = img.size
    px = img.load()
    # The folder's fill: its top rows (the tab) are narrower than its body.
    fill = [(x, y) for y in range(h) for x in range(min(w, 30)) if
            abs(px[x, y][0] - 240) < 12 and abs(px[x, y][1] - 200) < 12 and abs(px[x, y][2] - 96) < 12]
    if check(len(fill) > 20, "no Open picture in the File menu"):
        top = min(y for _, y in fill)
        bottom = max(y for _, y in fill)
        width = lambda row: len([1 for x, y in fill if y == row])  # noqa: E731
        check(width(top) * 2 < width(bottom),
              f"the Open picture is a plain block: its top row is {width(top)} wide, its bottom {width(bottom)}")
    # Exit is the last item: its caption at the left and its shortcut at the right, a wide gap between.
    runs = dark_runs(img, h - 22, h - 3, 30, w - 3)
    gaps = [b[0] - a[1] for a, b in zip(runs, runs[1:])]
    print("Exit row text runs:", runs, flush=True)
    if check(len(runs) >= 2, "the Exit item shows no caption and shortcut"):
        check(max(gaps) >= 16, f"Exit's shortcut stands right against its caption (gaps {gaps})")
        check(w - runs[-1][1] <= 30, f"Exit's shortcut does not end at the menu's right ({runs[-1][1]} of {w})")


def escape_in_menu(p, wid):
    """The first Escape keeps the bar, the second leaves it."""
    focus(wid)
    rest = settle(wid)
    bar = (0, 0, 300, 18)
    menu = open_file_menu(p, wid)
    if menu is None:
        return
    settle(menu)
    key("Escape")
    check(gone(p.pid, menu), "the first Escape did not close the File drop-down")
    focus(wid)
    kept = save_shot(wid, "keys_escape_once.png")
    check(not same(crop(kept, bar), crop(rest, bar)), "after the first Escape no bar title is selected")
    # Still in the bar: Right selects Languages, Down opens it.
    key("Right")
    moved = save_shot(wid, "keys_escape_then_right.png", changed_from=kept)
    check(not same(crop(moved, bar), crop(kept, bar)), "Right after the first Escape did not move along the bar")
    before = windows(p.pid)
    key("Down")
    lang = new_window(p.pid, before, timeout=120)
    if check(lang is not None, "Down after the first Escape opened no drop-down"):
        settle(lang)
        key("Escape")
        check(gone(p.pid, lang), "Escape did not close the Languages drop-down")
    focus(wid)
    selected = settle(wid)
    key("Escape")
    left = save_shot(wid, "keys_escape_twice.png", changed_from=selected)
    check(same(crop(left, bar), crop(rest, bar)), "after the second Escape a bar title is still selected")
    # The keyboard is back with the window: F10 and Down open File again.
    again = open_file_menu(p, wid)
    if again is not None:
        key("Escape")
        key("Escape")
        gone(p.pid, again)


def button_after_box_by_enter(p, wid, layout):
    """A click on the home-page button shows a message box; Enter closes it with the pointer still on
    the button, which is lit then; moved away, the pointer leaves the button at rest."""
    box_of = button_box(layout, "BtnNewVer")
    xdo("mousemove", "--window", wid, 600, 300)
    focus(wid)
    rest = settle(wid)
    before = windows(p.pid)
    click(wid, *layout["BtnNewVer"])
    box = new_window(p.pid, before, timeout=120)
    if not check(box is not None, "a click on the home-page button showed no message box"):
        return
    focus(box)
    settle(box)
    key("Return")
    check(gone(p.pid, box), "the message box did not close on Enter")
    lit = save_shot(wid, "keys_button_after_enter_pointer_on_it.png")
    check(not same(crop(lit, box_of), crop(rest, box_of)), "the button under the pointer is not lit after the box")
    xsession.point(wid, *layout["QuillotDis"])
    xdo("mousemove", "--window", wid, layout["QuillotDis"][0] + 20, layout["QuillotDis"][1])
    after = save_shot(wid, "keys_button_after_enter_pointer_away.png", changed_from=lit)
    check(same(crop(after, box_of), crop(rest, box_of)), "the button stays lit after the pointer left it")


def main():
    xsession.configure(OUT, shot)
    xsession.fresh_out()
    layout = xsession.layout_of(HELPER, "layout")
    work, _ = xsession.scratch_program(QUORVEL, "qv_user_keys_")
    try:
        p, wid = start(work)
        focus(wid)
        settle(wid)
        tool_bars(p, wid, layout)
        file_menu(p, wid)
        escape_in_menu(p, wid)
        button_after_box_by_enter(p, wid, layout)
        quit_program(p, wid)
    finally:
        xsession.end_started()
        shutil.rmtree(work, ignore_errors=True)
    return xsession.verdict("user's keys and menus")


if __name__ == "__main__":
    sys.exit(main())
