#!/bin/sh
# The program started with DISPLAY naming a display nothing listens on: it stops with status 1 and says
# which display it could not reach and why, instead of that there is no display server.
# Usage: run.sh QUORVEL
exe="$1"
n=4711
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null; do
  n=$((n + 1))
done
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
DISPLAY=":$n" QV_BACKEND=sdl WAYLAND_DISPLAY= "$exe" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
fail=0
[ $rc -eq 1 ] || { echo "FAIL: exit status $rc, not 1"; fail=1; }
grep -q "cannot reach the display \":$n\": connecting to /tmp/.X11-unix/X$n failed: No such file or directory" "$out" ||
  { echo "FAIL: the message does not name :$n and the reason"; fail=1; }
if grep -q "no display server" "$out"; then echo "FAIL: it says there is no display server"; fail=1; fi
exit $fail
