#!/bin/sh
# Runs one test suite (the program and its arguments) for CTest. The leak checker of the
# sanitizer build stops every thread at exit through a tracer of its own, and that tracer now
# and then dies of a segmentation fault inside the sanitizer runtime, after every test has
# passed and before any leak is looked for. Only that crash, recognised by both of the
# runtime's lines, runs the suite once more; a leak report, a failed test or any other crash
# fails as it is.
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
"$@" >"$out" 2>&1
status=$?
cat "$out"
if [ "$status" -ne 0 ] && grep -q '^Tracer caught signal' "$out" &&
   grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
   ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$out"; then
  echo "run-suite: the leak checker's own tracer crashed; running the suite once more"
  "$@"
  exit $?
fi
exit "$status"
