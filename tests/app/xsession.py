"""What the real-window runs of the program share: failures counted, xdotool driven with a timeout, the
windows of a process found and their places read, pictures of a window or of the screen taken, compared and
waited for until they settle, keys, text and clicks sent, the window manager started and stopped, and the
program's scratch folder laid out.

A run sets its own way of taking a window's picture once, with configure(); the rest is called as it
stands.

Input waits until the program has taken it: after the keys or the click, a ping is set as a property on the
program's window, behind the input in the program's queue, and the program answers it once it has handled
all before it and has nothing left to do (a test hook, on while QV_TEST_PING is set, as this module sets it
for the programs the run starts).
"""
import io
import os
import shutil
import subprocess
import tempfile
import time

from PIL import Image, ImageChops

failures = []
started = []

os.environ["QV_TEST_PING"] = "1"

# How long new windows and settles are waited for at the most, a pause before a new window is handed on,
# and the screenshots; see configure(). The pace of keys, text, moves and clicks is taken and unused:
# input waits until the program has taken it.
_pace = {"key": 0.0, "type": 0.0, "move": 0.0, "click": 0.0, "appear": 0.0, "new_window": 120.0, "settle": 120.0}
# Sanitized builds run the program many times slower: every wait here lasts this many times longer, so that
# only a hang reaches it there too (the test registration sets it for those builds).
SLOWDOWN = max(1.0, float(os.environ.get("QV_TEST_SLOWDOWN") or 1))


def _deadline(seconds):
    return time.time() + seconds * SLOWDOWN
_shot = None
_out = None


def configure(out, shot, **pace):
    """OUT: where save_shot writes. SHOT(wid): the window's picture, or None while it cannot be read.
    PACE: seconds before a new window is handed on (appear), and how long new_window and settle wait at the
    most (key, type, move and click are accepted and unused)."""
    global _shot, _out
    unknown = set(pace) - set(_pace)
    if unknown:
        raise ValueError(f"unknown pace {sorted(unknown)}")
    _pace.update(pace)
    _shot, _out = shot, out


def fail(text):
    print("FAIL:", text, flush=True)
    failures.append(text)


def check(cond, text):
    if not cond:
        fail(text)
    return cond


def tool(name, *args):
    """What the X tool NAME prints, or nothing when it hangs for two minutes."""
    try:
        return subprocess.run([name, *[str(a) for a in args]], capture_output=True, text=True,
                              timeout=120).stdout
    except subprocess.TimeoutExpired:
        return ""


def xdo(*args):
    return tool("xdotool", *args)


def windows(pid):
    return [w for w in xdo("search", "--onlyvisible", "--pid", pid).split() if w]


def xprop(*args):
    return tool("xprop", *args)


def gone(pid, wid, timeout=120.0):
    """Whether the window went within TIMEOUT seconds."""
    end = _deadline(timeout)
    while time.time() < end:
        if wid not in windows(pid):
            return True
        time.sleep(0.1)
    return False


def geometry(wid):
    """The window's client area on the screen, (x, y, width, height); zeros when it cannot be read."""
    info = {}
    for line in tool("xwininfo", "-id", wid).splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            info[k.strip()] = v.strip()
    try:
        return tuple(int(info[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    except (KeyError, ValueError):
        return (0, 0, 0, 0)


def frame_extents(wid):
    """The frame a window manager drew round the window: left, right, top, bottom."""
    ext = xprop("-id", wid, "_NET_FRAME_EXTENTS").split("=", 1)[-1].replace(" ", "").split(",")
    try:
        return tuple(int(v) for v in ext) if len(ext) == 4 else (0, 0, 0, 0)
    except ValueError:
        return (0, 0, 0, 0)


def root_shot():
    """The whole screen, or None when it cannot be read."""
    try:
        r = subprocess.run(["import", "-window", "root", "png:-"], capture_output=True, timeout=120)
        return Image.open(io.BytesIO(r.stdout)).convert("RGB")
    except (subprocess.TimeoutExpired, OSError):
        return None


def screen_shot(wid):
    """What the screen shows where the window is (other windows over it included)."""
    x, y, w, h = geometry(wid)
    img = root_shot()
    return img.crop((x, y, x + w, y + h)) if img is not None and w > 0 else None


def framed_shot(wid, name):
    """Saves the window with the frame the window manager drew round it."""
    left, right, top, bottom = frame_extents(wid)
    x, y, w, h = geometry(wid)
    img = root_shot()
    if img is not None:
        img.crop((x - left, y - top, x + w + right, y + h + bottom)).save(os.path.join(_out, name))


def _managing():
    """Whether a window manager runs: the root names its check window, and that window, still there,
    names itself (a manager that died leaves the root's property behind, naming a window gone)."""
    wid = xprop("-root", "_NET_SUPPORTING_WM_CHECK").split("window id #")[-1].strip().split(",")[0].strip()
    if not wid.startswith("0x"):
        return False
    own = xprop("-id", wid, "_NET_SUPPORTING_WM_CHECK").split("window id #")[-1].strip().split(",")[0].strip()
    return own.startswith("0x") and int(own, 16) == int(wid, 16)


def start_openbox(attempts=4, timeout=120.0):
    """Starts the window manager and waits until it manages the screen; returns it, or None when it did
    not. An openbox that exits while starting (seen on a busy machine) is started again, up to ATTEMPTS
    times in all; one that neither manages nor exits within TIMEOUT seconds is taken as hung."""
    for n in range(1, attempts + 1):
        with tempfile.TemporaryFile() as err:
            wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=err)
            end = _deadline(timeout)
            while wm.poll() is None and not _managing() and time.time() < end:
                time.sleep(0.05)
            if wm.poll() is None and _managing():
                return wm
            if wm.poll() is None:
                print(f"openbox neither managed the screen nor exited within {timeout:.0f} s", flush=True)
                stop(wm)
                return None
            err.seek(0)
            said = err.read().decode(errors="replace").strip()
            print(f"openbox exited with status {wm.returncode} while starting (attempt {n} of {attempts})"
                  + (f": {said}" if said else ""), flush=True)
    return None


def stop(proc):
    """Ends a helper process (the window manager), by force when it does not go."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def new_window(pid, before, timeout=None):
    end = _deadline(_pace["new_window"] if timeout is None else timeout)
    while time.time() < end:
        for w in windows(pid):
            if w not in before:
                # Handed on once its program has drawn it and is idle; a pause for windows of others.
                owner = _program_of(w)
                if owner is None or not ping(w, lambda: owner.poll() is None):
                    time.sleep(_pace["appear"])
                return w
        time.sleep(0.1)
    return None


def until(cond, timeout=120.0):
    """Waits until COND() holds, looked at every twentieth of a second; whether it came to hold."""
    end = _deadline(timeout)
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.05)
    return cond()


def same(a, b):
    return a is not None and b is not None and a.size == b.size and ImageChops.difference(a, b).getbbox() is None


_pings = [0]


def ping(wid, alive=None, timeout=120.0, pid=None):
    """Sets a ping on the program's window and waits until the program answers it: it has then handled all
    input sent before and painted what that changed. When the window goes first (the input closed it), the
    ping is set again on another window of the program, so that the wait still covers that input. False
    when it did not answer (no window of it is left, the program ended as ALIVE() tells, or the time ran
    out)."""
    if pid is None:
        pid = xdo("getwindowpid", wid).strip() or None
    end = _deadline(timeout)
    while time.time() < end:
        _pings[0] += 1
        value = f"{os.getpid()}-{_pings[0]}"
        tool("xprop", "-id", wid, "-f", "_QV_TEST_PING", "8s", "-set", "_QV_TEST_PING", value)
        while time.time() < end:
            answer = subprocess.run(["xprop", "-id", str(wid), "_QV_TEST_PONG"], capture_output=True, text=True,
                                    timeout=120)
            if answer.returncode != 0:  # the window is gone
                break
            if f'"{value}"' in answer.stdout:
                return True
            if alive is not None and not alive():
                return False
            time.sleep(0.01)
        else:
            return False
        rest = [w for w in windows(pid) if w != str(wid)] if pid is not None else []
        if not rest or (alive is not None and not alive()):
            return False
        wid = rest[0]
    return False


def taken():
    """Waits until each program the run started, while it runs, has taken the input sent so far."""
    for p in started:
        if p.poll() is not None:
            continue
        ws = windows(p.pid)
        if ws:
            ping(ws[0], lambda: p.poll() is None)


def _program_of(wid):
    """The running process the run started that owns the window, or None."""
    pid = xdo("getwindowpid", wid).strip()
    for p in started:
        if str(p.pid) == pid and p.poll() is None:
            return p
    return None


def settle(wid, changed_from=None):
    """Waits until the window shows, with its program idle, the same picture twice in a row (and, when
    given, another picture than changed_from); returns it. A window of a program the run did not start
    is looked at a quarter of a second apart."""
    end = _deadline(_pace["settle"])
    last = None
    owner = _program_of(wid)
    while time.time() < end:
        if owner is None or not ping(wid, lambda: owner.poll() is None, max(0.0, end - time.time())):
            time.sleep(0.25)
        now = _shot(wid)
        if same(now, last) and (changed_from is None or not same(now, changed_from)):
            return now
        if changed_from is not None and same(now, changed_from):
            time.sleep(0.02)  # the change may come from work done apart from the program's loop
        last = now
    fail(f"window {wid} did not settle" + (" on a new picture" if changed_from is not None else ""))
    return last


def save_shot(wid, name, changed_from=None):
    img = settle(wid, changed_from)
    if img is not None:
        img.save(os.path.join(_out, name))
    return img


def key(*keys):
    xdo("key", "--delay", 60, *keys)
    taken()


def type_text(text):
    xdo("type", "--delay", 25, text)
    taken()


def point(wid, x, y):
    xdo("mousemove", "--window", wid, x, y)
    taken()


def click(wid, x, y, button=1):
    xdo("mousemove", "--window", wid, x, y)
    xdo("click", button)
    taken()


def fresh_out():
    """The screenshot folder, emptied of an earlier run's pictures."""
    os.makedirs(_out, exist_ok=True)
    for f in os.listdir(_out):
        os.remove(os.path.join(_out, f))


def layout_of(*command):
    """The helper's "Name X Y" lines as a table of points."""
    layout = {}
    for line in subprocess.run(list(command), capture_output=True, text=True, check=True).stdout.splitlines():
        name, x, y = line.split()
        layout[name] = (int(x), int(y))
    return layout


def scratch_program(quorvel, prefix):
    """A scratch folder holding the program, its language files, options that choose English whatever the
    machine's locale, and an empty pictures folder. Returns the folder and the pictures folder."""
    work = tempfile.mkdtemp(prefix=prefix)
    shutil.copy(quorvel, os.path.join(work, "quorvel"))
    shutil.copytree(os.path.join(os.path.dirname(quorvel), "Languages"), os.path.join(work, "Languages"))
    with open(os.path.join(work, "Options.ini"), "w") as f:
        f.write("[LANGUAGE]\nDefault=0\n")
    pics = os.path.join(work, "pictures")
    os.mkdir(pics)
    return work, pics


def launch(workdir, stderr=None, **env):
    """Starts the program in WORKDIR in a real window, with ENV over the environment and its standard error
    into STDERR when given; returns the process and its first window, or None for the window when none
    appeared within two minutes."""
    env = dict(os.environ, QV_BACKEND="sdl", **env)
    p = subprocess.Popen([os.path.join(workdir, "quorvel")], cwd=workdir, env=env, stderr=stderr)
    started.append(p)
    end = _deadline(120)
    while time.time() < end and not windows(p.pid):
        time.sleep(0.1)
    ws = windows(p.pid)
    return p, (ws[0] if ws else None)


def end_started():
    for q in started:
        if q.poll() is None:
            q.kill()
            q.wait()


def fade_values(path):
    """How many distinct alpha values between 0 and 255 the picture holds, as Pillow reads it."""
    img = Image.open(path)
    if "A" not in img.getbands():
        return 0
    return sum(1 for v, n in enumerate(img.getchannel("A").histogram()) if n and 0 < v < 255)


def verdict(what):
    """Prints how the run went; returns the exit status."""
    print("screenshots in", _out)
    if failures:
        print(f"{len(failures)} failures")
        return 1
    print(f"the {what} went as expected")
    return 0
