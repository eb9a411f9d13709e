// The built kst as a child process, headless, in a folder of its own, with its stderr in a file.
#pragma once

#include "port/os/RunDelay.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace AppTest {

// Copies the built kst into folder (a game folder) and makes runtime/run (the user's runtime
// folder); false when the build did not say where kst is.
bool PrepareKst(const std::string& folder, const std::string& runtime);

// Writes the package archive `archive` holding the boot script data/script/boot.nut and the other
// files given (path in the package, bytes), signed with the tests' package key; false, with the
// reason in *error when given, when it cannot.
bool WriteBootPackage(const std::string& archive, const std::string& script,
                      const std::map<std::string, std::vector<std::uint8_t>>& files = {},
                      std::string* error = nullptr);

// The start of a boot script that answers in results.txt: Try_(f) writes one line for what f
// answered (its tostring, "null", or "error: " and the message).
std::string AnswersPrelude();

// A UDP port no one holds right now, for a server to take, outside the range the kernel gives
// out on its own and reserved for this test program while it lives, so that nobody else takes it
// first; 0 when none was found.
int FreeUdpPort();

// A socket of this process bound to UDP `port` on every address, as the engine binds (closed on
// exec); -1 when the port is taken.
int BindUdpPort(int port);

// Keeps CPU `cpu` busy at full weight while it lives: a neighbour that keeps a child on that CPU
// waiting, as other work on a loaded machine does.
class BusyCpu {
public:
    explicit BusyCpu(int cpu);
    ~BusyCpu();
    BusyCpu(const BusyCpu&) = delete;
    BusyCpu& operator=(const BusyCpu&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Every wait below counts its limit from its call, in the child's own time: time in which the
// child was ready to run but other processes held every CPU it may use does not count. So a
// limit holds the same on two cores busy with other tests as on an idle machine, and still
// catches a child that never ends, whether it sleeps or spins. A limit that should count from
// something the child showed (a line, a file) starts with a wait for that.
// Descriptors of the test's own that a child takes as its stdout and stderr (-1: the default;
// kClosed: the child starts with that descriptor closed, as some launchers start games).
struct StandardOutputs {
    static constexpr int kClosed = -2;
    int out = -1;
    int err = -1;
    int in = -1; // -1: /dev/null
};

// The environment a kst child runs in: this process's own, with no display, the offscreen video
// driver, silent audio and XDG_RUNTIME_DIR = runtimeDir; each NAME=VALUE of `environment` is
// added in place of the default of that name.
std::vector<std::string> KstEnvironment(const std::string& runtimeDir,
                                        const std::vector<std::string>& environment = {});

// The environment that preloads the shell tests' library into kst (tests/app/shim says what it
// gives the program), with what the sanitizers need to take a library loaded before theirs, and
// the shim's `setting` (NAME=VALUE); `asanOptions` are added to theirs, and further settings may
// be appended.
std::vector<std::string> ShimEnvironment(const std::string& setting,
                                         const std::string& asanOptions = "");

// Puts every thread of process `pid` (one of the user's own) on CPU `cpu` alone, at nice value
// `nice`; threads it starts later inherit both. False when a thread could not be moved.
bool KeepProcessOnCpu(pid_t pid, int cpu, int nice);

class KstProcess {
public:
    // Starts exe with no display, the offscreen video driver, silent audio and
    // XDG_RUNTIME_DIR = runtimeDir
    // (where the single-instance lock lives); stdin is empty, stderr goes to errFile and stdout
    // where the test's own goes, unless `outputs` names others. Each NAME=VALUE of `environment`
    // is added, in place of the default of that name; a NAME alone takes that name away.
    // `launcher`, when given, is a command (a program's path and its arguments) that starts exe
    // in turn, with exe's path as its last argument: prlimit or setpriv, to start it with limits
    // or as another user.
    KstProcess(const std::string& exe, const std::string& runtimeDir, const std::string& errFile,
               const std::vector<std::string>& environment = {},
               const StandardOutputs& outputs = {}, const std::vector<std::string>& launcher = {});
    // Kills a process still running.
    ~KstProcess();
    KstProcess(const KstProcess&) = delete;
    KstProcess& operator=(const KstProcess&) = delete;

    // The child's id while it has not been reaped; -1 once Wait has seen it end.
    pid_t Pid() const { return pid_; }

    // Sends sig to the child; false once it has been reaped. A reaped child's id is -1, and
    // kill(-1, sig) would signal every process of the user.
    bool Signal(int sig);

    // Waits for the exit; the exit code, or -1 for a signal or a timeout. The default limit
    // only catches a hang: sanitizer builds on a loaded machine start and end slowly.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(90));

    bool Running();

    // Puts every thread of the child on CPU `cpu` alone, at nice value `nice` (a lower weight
    // than a neighbour's, so a BusyCpu there keeps it waiting), as KeepProcessOnCpu.
    bool KeepOnCpu(int cpu, int nice);
    // Lets every thread of the child run on all the CPUs this process may use again. Its weight
    // stays: only a privileged process may raise it back.
    bool FreeCpus();

    // True once the program catches termination signals: it then turns a termination request
    // into an orderly end with exit code 0, instead of dying of the signal.
    bool WaitUntilItHandlesTermination(std::chrono::milliseconds limit = std::chrono::seconds(90));

    // True once no signal `sig` sent to the child waits to be taken: its handler has started.
    // Another of the same kind sent before that would be merged with it.
    bool WaitUntilSignalTaken(int sig, std::chrono::milliseconds limit = std::chrono::seconds(90));

    // True once a thread of the child sleeps in the kernel function `wait` (its wchan), such as
    // wait_for_partner, where opening a FIFO waits for the other side.
    bool WaitUntilAThreadWaitsIn(const std::string& wait,
                                 std::chrono::milliseconds limit = std::chrono::seconds(90));

    // True once the child itself holds UDP port `port`: a network game has opened its node.
    // A joining machine started after that meets a host that answers
    // within frames; started together, a slow host can outlast the joiner's fixed request window.
    bool WaitUntilUdpPortOpens(int port,
                               std::chrono::milliseconds limit = std::chrono::seconds(90));

    // True once shown() holds; false once the limit passed or the child ended without it.
    // shown() is asked once more after the end, for what the child left behind.
    bool WaitUntil(const std::function<bool()>& shown,
                   std::chrono::milliseconds limit = std::chrono::seconds(90));

    // True once the child's stderr holds `text`, as WaitUntil. A limit on what follows then
    // counts from that line, not from the start, which other processes may have slowed.
    bool WaitUntilStderrHas(const std::string& text,
                            std::chrono::milliseconds limit = std::chrono::seconds(90));

    // What the kernel has counted of each of the child's threads so far, by thread id.
    std::map<pid_t, port::os::SchedulerCounts> ThreadCounts() const;

    // What the child wrote to stderr so far.
    std::string Err() const;

private:
    pid_t pid_ = -1;
    std::string errFile_;
};

} // namespace AppTest
