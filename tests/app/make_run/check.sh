#!/bin/sh
# `make run` builds the program and what it needs beside it, never a test suite or a benchmark: the build
# steps its recipe asks for are listed from the build tree and looked through.
# Usage: check.sh <source dir> <build dir>
set -eu
src=$1
build=$2
recipe=$(make -s -n -C "$src" run BUILD_DIR="$build" JOBS=1 2>/dev/null)
builds=$(printf '%s\n' "$recipe" | grep -E '^cmake --build ' || true)
[ -n "$builds" ] || { echo "make run builds nothing:"; printf '%s\n' "$recipe"; exit 1; }
# The targets each build line names; a line with none builds them all.
targets=$(printf '%s\n' "$builds" | awk '{
  n = 0
  for (i = 1; i <= NF; ++i) if ($i == "--target" || $i == "-t") { while (++i <= NF && $i !~ /^-/) { print $i; ++n } --i }
  if (n == 0) print "all"
}')
steps=$(ninja -C "$build" -t commands $targets)
others=$(printf '%s\n' "$steps" | grep -oE -- '-o (tests|bench|fuzz)/[^ ]*' || true)
if [ -n "$others" ]; then
  echo "make run (building: $targets) also builds $(printf '%s\n' "$others" | wc -l) files of tests or benchmarks:"
  printf '%s\n' "$others" | head -20
  exit 1
fi
printf '%s\n' "$steps" | grep -qE -- '-o app/quorvel( |$)' || { echo "make run does not link app/quorvel"; exit 1; }
printf '%s\n' "$steps" | grep -q 'copy_directory .*/app/Languages' || { echo "make run leaves out the language files"; exit 1; }
[ "$(printf '%s\n' "$recipe" | tail -n 1)" = "$build/app/quorvel" ] || { echo "make run does not start the program"; exit 1; }
echo "make run builds: $targets"
