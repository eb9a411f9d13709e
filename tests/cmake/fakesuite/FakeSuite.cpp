// A test program that acts out the ways a suite can end, one suite for each, for the tests of
// how suites are registered and run (cmake/TestSuites.cmake). Each run adds a line to the file
// that KST_FAKE_SUITE_RUNS names, and only the first run acts: a run after it passes, as a
// flaky test or a crash that comes and goes would on a second try.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool FirstRun() {
    const char* path = std::getenv("KST_FAKE_SUITE_RUNS");
    if (!path) return true;
    std::ifstream in(path);
    const bool first = !in || in.peek() == std::char_traits<char>::eof();
    std::ofstream(path, std::ios::app) << "run\n";
    return first;
}

// What the sanitizer runtime prints when the leak checker's tracer dies, as a crashed child
// process leaves it in the output a test prints, or as the suite's own end.
void PrintTracerCrash() {
    std::fputs("Tracer caught signal 11: addr=0x1400000000 pc=0x7f20c3a1b2c4 sp=0x7f20b95fed50\n"
               "==4242==LeakSanitizer has encountered a fatal error.\n"
               "==4242==HINT: For debugging, try setting environment variable "
               "LSAN_OPTIONS=verbosity=1:log_threads=1\n"
               "==4242==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)\n",
               stderr);
}

// The sanitizer runtime's end of a process: after every test ran and the result was written.
void EndInTracerCrash() {
    PrintTracerCrash();
    _exit(1);
}

TEST(TracerLinesOfAChild, FailOnce) {
    if (!FirstRun()) return;
    PrintTracerCrash();
    ADD_FAILURE() << "the child process crashed";
}

TEST(TracerCrashAtExit, EndsAPassingRunOnce) {
    if (FirstRun()) std::atexit(EndInTracerCrash);
}

TEST(Hang, AfterPrinting) {
    std::fputs("the suite got this far\n", stderr);
    std::this_thread::sleep_for(std::chrono::minutes(10));
}

} // namespace
