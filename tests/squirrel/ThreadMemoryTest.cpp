// A thread costs about the memory it uses, in every build: scripts that make threads by the
// thousand (a coroutine per actor, a chain of threads each holding the one before) must not take
// the machine's memory, and a sanitizer build must be able to run them too.
#include "tests/squirrel/SquirrelFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The process's resident memory in KiB, from its own status; -1 when it cannot be read.
long ResidentKiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

using ThreadMemory = SquirrelApi;

// Two thousand threads, each run once and each holding the one made before it, kept to the end
// and then let go all at once. Every hundred threads the process's resident memory is looked at
// against what it was before the first: growth beyond what the threads' own objects and stacks
// take stops the test there, long before a cost per thread in megabytes could take the machine's
// memory.
TEST_F(ThreadMemory, ThousandsOfThreadsCostWhatTheyUse) {
    ASSERT_TRUE(Run("::head <- null;\n"
                    "::first <- null;\n"
                    "function More(n) {\n"
                    "  for (local i = 0; i < n; i++) {\n"
                    "    local before = ::head;\n"
                    "    local t = newthread(function(x) { return before == null ? x : x + 1; });\n"
                    "    if (t.call(i) < i) throw \"the thread did not run\";\n"
                    "    if (::first == null) ::first = t.weakref();\n"
                    "    ::head = t;\n"
                    "  }\n"
                    "}\n"))
        << LastError();
    const long start = ResidentKiB();
    ASSERT_GT(start, 0);
    // A thread's objects, its first stack pages and the allocator's own bookkeeping (a sanitizer
    // build's red zones included) come to a few tens of KiB; a page of slack a thread on top, and
    // a fixed allowance for the allocator's arenas and the table growth.
    const long kPerThreadKiB = 64;
    const long kSlackKiB = 16 * 1024;
    for (int made = 100; made <= 2000; made += 100) {
        ASSERT_TRUE(Run("More(100);")) << LastError();
        const long grown = ResidentKiB() - start;
        ASSERT_LE(grown, made * kPerThreadKiB + kSlackKiB)
            << made << " threads took " << grown << " KiB";
    }
    // The chain goes with its head, the first thread made with it (a table slot holding a weak
    // reference reads as what it refers to, null once that is gone).
    ASSERT_TRUE(Run("::head = null;\n"
                    "if (::first != null) throw \"the chain is still held\";\n"))
        << LastError();
}

} // namespace
