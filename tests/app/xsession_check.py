"""The real-window runs' start of the window manager: an openbox that exits while starting is started
again, a check window left behind by one that died is not taken for a manager, and one that never starts
ends the wait instead of holding it. Run on a display of its own (with_xvfb.sh); 77 when a tool is
missing."""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

for t in ("openbox", "xprop"):
    if shutil.which(t) is None:
        print(f"{t} is missing: skipped")
        sys.exit(77)
try:
    import xsession
except ImportError as e:
    print(f"{e}: skipped")
    sys.exit(77)

FAKE = """#!/bin/sh
# Fails while the count in fails is above zero, then becomes the real openbox.
echo run >> "{dir}/runs"
n=$(cat "{dir}/fails")
if [ "$n" -gt 0 ]; then
  echo $((n - 1)) > "{dir}/fails"
  echo "cannot start now" >&2
  exit 1
fi
exec {real} "$@"
"""


def main():
    real = shutil.which("openbox")
    work = tempfile.mkdtemp(prefix="qv_xsession_")
    path = os.environ["PATH"]
    # A client that stays connected: without one the server starts afresh whenever the last client goes,
    # and drops what the root holds.
    holder = subprocess.Popen(["xprop", "-root", "-spy", "_NET_SUPPORTING_WM_CHECK"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    holder.stdout.readline()  # printed once it is connected
    try:
        fake = os.path.join(work, "openbox")
        with open(fake, "w") as f:
            f.write(FAKE.format(dir=work, real=real))
        os.chmod(fake, stat.S_IRWXU)
        os.environ["PATH"] = work + os.pathsep + path

        def arrange(fails):
            with open(os.path.join(work, "fails"), "w") as f:
                f.write(str(fails))
            with open(os.path.join(work, "runs"), "w"):
                pass

        def runs():
            with open(os.path.join(work, "runs")) as f:
                return len(f.read().split())

        def started(wm, what, tries):
            ok = xsession.check(wm is not None and wm.poll() is None, f"{what}: no openbox running")
            ok = ok and xsession.check(xsession._managing(), f"{what}: openbox does not manage the screen")
            xsession.check(runs() == tries, f"{what}: {runs()} starts, {tries} expected")
            return ok

        # Exits twice while starting, then runs.
        arrange(2)
        wm = xsession.start_openbox()
        started(wm, "after two failed starts", 3)
        # Killed, it leaves the root naming its check window, now gone.
        if wm is not None:
            wm.send_signal(signal.SIGKILL)
            wm.wait()
        xsession.check("window id" in xsession.xprop("-root", "_NET_SUPPORTING_WM_CHECK"),
                       "a killed openbox left no check window named on the root")
        xsession.check(not xsession._managing(), "a check window that is gone was taken for a manager")
        arrange(1)
        wm2 = xsession.start_openbox()
        started(wm2, "after a killed one", 2)
        xsession.stop(wm2)
        # Never starts: given up after the attempts, without waiting for a deadline.
        arrange(100)
        xsession.check(xsession.start_openbox(attempts=3) is None, "an openbox that cannot start was returned")
        xsession.check(runs() == 3, f"{runs()} starts of an openbox that cannot start, 3 expected")
    finally:
        os.environ["PATH"] = path
        xsession.stop(holder)
        shutil.rmtree(work, ignore_errors=True)
    if xsession.failures:
        print(f"{len(xsession.failures)} failures")
        return 1
    print("the window manager's start went as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
