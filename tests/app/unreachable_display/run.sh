#!/bin/sh
# The program started with DISPLAY naming a display it cannot use: it stops with status 1 and says which
# display it could not reach and why, instead of that there is no display server. Servers that take the
# connection and then stay silent, or promise more than they send, must not hold it up: it runs under a
# limit only a hang reaches. Usage: run.sh QUORVEL
exe="$1"
here=$(dirname "$0")
dir=$(mktemp -d) || exit 1
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
fail=0

# Runs the program on display $1 and checks that its message holds $2 (a fixed string).
check() {
  DISPLAY="$1" QV_BACKEND=sdl WAYLAND_DISPLAY= timeout -k 5 300 "$exe" >"$dir/out" 2>&1 </dev/null
  rc=$?
  cat "$dir/out"
  [ $rc -eq 1 ] || { echo "FAIL: $1: exit status $rc, not 1"; fail=1; }
  grep -qF "cannot reach the display \"$1\": $2" "$dir/out" || { echo "FAIL: $1: the message does not say: $2"; fail=1; }
  if grep -q "no display server\|failed: Success" "$dir/out"; then echo "FAIL: $1: a wrong reason"; fail=1; fi
  if LC_ALL=C grep -q "$(printf '[\001-\010\016-\037\033]')" "$dir/out"; then echo "FAIL: $1: control characters"; fail=1; fi
}

# Starts a fake server on the socket $1 ($2 and $3 its mode and reason) and waits until it listens.
serve() {
  /usr/bin/python3 "$here/fake_server.py" "$@" &
  server=$!
  while [ ! -S "$1" ]; do kill -0 "$server" 2>/dev/null || { echo "FAIL: the fake server did not start"; exit 1; }; sleep 0.1; done
}
stop() { kill "$server"; wait "$server" 2>/dev/null; server=; rm -f "$1"; }

n=4711
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null ||
  grep -qi ":$(printf %04X $((6000 + n))) " /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
  n=$((n + 1))
done
check ":$n" "connecting to /tmp/.X11-unix/X$n failed: No such file or directory"
check "localhost:99999" "the display number 99999 is past the last TCP port"
check "host::0" "\"host::number\" names a DECnet display"
check "[::1]:$n" "connecting to ::1 port $((6000 + n)) failed:"

if [ -x /usr/bin/python3 ]; then
  # Servers on a display named by its socket's path ("path:number").
  serve "$dir/X:0" silent
  check "$dir/X:0" "the server took the connection but did not answer"
  stop "$dir/X:0"
  serve "$dir/X:0" short
  check "$dir/X:0" "the server refused the connection: hello"
  stop "$dir/X:0"
  serve "$dir/X:0" refuse '\x1b[31mred\x00\x9b\x07 no\nentry\n'
  check "$dir/X:0" "the server refused the connection: ?[31mred??? no entry"
  stop "$dir/X:0"
  # A path of 107 bytes fits a file socket's name but not an abstract one's.
  name=$(printf "%$((107 - ${#dir} - 3))s" "" | tr ' ' 'x')
  serve "$dir/$name:0" refuse "refused by the test"
  check "$dir/$name:0" "the server refused the connection: refused by the test"
  stop "$dir/$name:0"
else
  echo "no /usr/bin/python3: the fake servers are not tried"
fi
exit $fail
