#!/bin/sh
# Runs one test suite (the googletest program and its arguments) for CTest.
#
# What the suite prints goes straight through to CTest as it comes. CTest stops a suite that
# runs past its time limit by killing the runner and every process under it (SIGKILL): output
# held back until the end would die with them, and a file meant to be removed at the end would
# stay behind. So the copies read below live in files removed as soon as they are open, and are
# reached through their descriptors (/dev/fd) while the runner lives.
#
# The leak checker of the sanitizer build stops every thread at exit through a tracer of its
# own, and that tracer now and then dies of a segmentation fault inside the sanitizer runtime,
# after every test has passed and before any leak is looked for. Only a run that passed every
# test it ran, by googletest's own result, and then ended in that crash (both of the runtime's
# lines, and no leak report) runs the suite once more. The lines alone prove nothing: tests
# print the output of the child processes they run, which can hold them.
dir=$(mktemp -d) || exit 1
exec 3<>"$dir/output" 4<>"$dir/result" 5<>"$dir/status"
rm -rf "$dir"
{
  "$@" --gtest_output=json:/dev/fd/4 2>&1
  echo "$?" >/dev/fd/5
} | tee /dev/fd/3
status=$(cat /dev/fd/5)
# googletest writes its result once every test has run; its first-level count of failed tests
# is the only field at that indentation.
if [ "$status" -ne 0 ] && grep -q '^  "failures": 0,$' /dev/fd/4 &&
   grep -q '^Tracer caught signal' /dev/fd/3 &&
   grep -q 'LeakSanitizer has encountered a fatal error' /dev/fd/3 &&
   ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' /dev/fd/3; then
  echo "run-suite: the leak checker's own tracer crashed; running the suite once more"
  exec 3>&- 4>&- 5>&-
  exec "$@"
fi
exit "$status"
