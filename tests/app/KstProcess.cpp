#include "tests/app/KstProcess.h"
#include "port/os/RunDelay.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/PackageWriter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace AppTest {

using namespace std::chrono_literals;

bool PrepareKst(const std::string& folder, const std::string& runtime) {
    const std::string build = TestSupport::BuildTree();
    if (build.empty()) return false;
    std::error_code ec;
    std::filesystem::copy_file(build + "/bin/kst", folder + "/kst", ec);
    return !ec && std::filesystem::create_directory(runtime + "/run", ec);
}

bool WriteBootPackage(const std::string& archive, const std::string& script,
                      const std::map<std::string, std::vector<std::uint8_t>>& files,
                      std::string* error) {
    Tools::PackageWriter writer;
    if (!writer.AddFile("data/script/boot.nut",
                        std::vector<std::uint8_t>(script.begin(), script.end()), error))
        return false;
    for (const auto& [name, bytes] : files)
        if (!writer.AddFile(name, bytes, error)) return false;
    return writer.Write(archive, TestSupport::TestPackageKey(), error);
}

std::string AnswersPrelude() {
    return "::results_ <- file(\"results.txt\", \"wb\");\n"
           "::Try_ <- function(f) {\n"
           "  local r;\n"
           "  try { r = f(); r = r == null ? \"null\" : r.tostring(); }\n"
           "  catch (e) { r = \"error: \" + e; }\n"
           "  foreach (c in r + \"\\n\") ::results_.writen(c, 'b');\n"
           "  ::results_.flush();\n"
           "};\n";
}

int BindUdpPort(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(std::uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int FreeUdpPort() {
    // Not from the kernel's own range: a socket that takes any free port (bound to port 0, or
    // sending before it binds), in this test or any other program, could be given that port
    // before the child opens it, and the test would talk to that socket. Below the range, a
    // port is taken only by a program that names it.
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int first = 10000;
    const int last = low > first + 1000 ? low - 1 : 65535;
    const int start = high < last && last == 65535 ? high + 1 : first;
    // Test programs running side by side reserve what they are given: a lock on a file named
    // after the port, whose descriptor stays open for the life of this process. A port this
    // process was given is locked as well, so it is never given twice.
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec) / "kst-udp-ports";
    std::filesystem::create_directories(folder, ec);
    const int span = last - start + 1;
    const int offset = int(std::random_device{}() % unsigned(span));
    for (int i = 0; i < span; ++i) {
        const int port = start + (offset + i) % span;
        const int reserved =
            open((folder / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (reserved < 0) return 0;
        if (flock(reserved, LOCK_EX | LOCK_NB) != 0) {
            close(reserved);
            continue;
        }
        if (const int fd = BindUdpPort(port); fd >= 0) {
            close(fd);
            return port;
        }
        // Held by a program that named it.
        close(reserved);
    }
    return 0;
}

BusyCpu::BusyCpu(int cpu)
    : thread_([this, cpu] {
          cpu_set_t one;
          CPU_ZERO(&one);
          CPU_SET(cpu, &one);
          pthread_setaffinity_np(pthread_self(), sizeof one, &one);
          while (!done_) {
          }
      }) {}

BusyCpu::~BusyCpu() {
    done_ = true;
    thread_.join();
}

namespace {

// Applies `change` to every thread of process `pid`, twice over, so that a thread started while
// the first round ran is caught by the second; false when a thread that still runs refused it.
bool ForEachThread(pid_t pid, const std::function<bool(pid_t)>& change) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int round = 0; round < 2; ++round) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
            const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
            if (!change(tid) && errno != ESRCH) return false;
        }
        if (ec) return false;
    }
    return true;
}

// Nanoseconds the main thread of process `pid` has spent ready to run while other threads held
// the CPUs it may use; 0 when the kernel does not say.
std::uint64_t TimeKeptWaiting(pid_t pid) {
    return port::os::RunDelayNanoseconds(pid, pid).value_or(0);
}

// The end of a limit counted in a child's own time: each time the child waited for a CPU moves
// the end on by as much. The main thread is the one counted: it runs the game's loop, so the
// child gets on exactly as fast as it does. Spinning for ever still uses up the limit, only at
// the share of the CPUs the child gets.
class ChildDeadline {
public:
    ChildDeadline(pid_t pid, std::chrono::milliseconds limit)
        : pid_(pid), end_(std::chrono::steady_clock::now() + limit), waited_(TimeKeptWaiting(pid)) {
    }

    bool Passed() {
        // A child that ended reads as 0: nothing more to add.
        const std::uint64_t waited = TimeKeptWaiting(pid_);
        if (waited > waited_) {
            end_ += std::chrono::nanoseconds(waited - waited_);
            waited_ = waited;
        }
        return std::chrono::steady_clock::now() > end_;
    }

private:
    pid_t pid_;
    std::chrono::steady_clock::time_point end_;
    std::uint64_t waited_;
};

} // namespace

std::vector<std::string> KstEnvironment(const std::string& runtimeDir,
                                        const std::vector<std::string>& environment) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        // No display, so no message box can wait for a click; the lock in our own folder.
        if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            var.rfind("XDG_RUNTIME_DIR=", 0) == 0 || var.rfind("SDL_", 0) == 0)
            continue;
        env.push_back(var);
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    for (const std::string& var : environment) {
        const std::string name = var.substr(0, var.find('=')) + "=";
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (var.find('=') != std::string::npos) env.push_back(var);
    }
    return env;
}

KstProcess::KstProcess(const std::string& exe, const std::string& runtimeDir,
                       const std::string& errFile, const std::vector<std::string>& environment,
                       const StandardOutputs& outputs, const std::vector<std::string>& launcher)
    : errFile_(errFile) {
    std::vector<std::string> env = KstEnvironment(runtimeDir, environment);
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputs.err >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputs.err, 2);
    else if (outputs.err == StandardOutputs::kClosed)
        posix_spawn_file_actions_addclose(&actions, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outputs.out >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputs.out, 1);
    else if (outputs.out == StandardOutputs::kClosed)
        posix_spawn_file_actions_addclose(&actions, 1);
    if (outputs.in == StandardOutputs::kClosed)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = launcher;
    args.push_back(exe);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Run from elsewhere: the program must find its data beside itself.
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
}

KstProcess::~KstProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // A signal that lands in the wait ends it early; the child would be left behind.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

bool KstProcess::Signal(int sig) {
    return pid_ > 0 && kill(pid_, sig) == 0;
}

int KstProcess::Wait(std::chrono::milliseconds limit) {
    ChildDeadline deadline(pid_, limit);
    while (pid_ > 0) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (deadline.Passed()) return -1;
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

bool KstProcess::Running() {
    if (pid_ <= 0) return false;
    // Looks without reaping, so that Wait still finds the exit code of a program that ended.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}

bool KstProcess::KeepOnCpu(int cpu, int nice) {
    return pid_ > 0 && KeepProcessOnCpu(pid_, cpu, nice);
}

std::vector<std::string> ShimEnvironment(const std::string& setting,
                                         const std::string& asanOptions) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + TestSupport::BuildTree() + "/bin/process_shim.so",
            std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0" +
                asanOptions,
            setting};
}

bool KeepProcessOnCpu(pid_t pid, int cpu, int nice) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ForEachThread(pid, [&](pid_t tid) {
        // On Linux both act on the one thread a thread id names.
        return sched_setaffinity(tid, sizeof one, &one) == 0 &&
               setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
    });
}

bool KstProcess::FreeCpus() {
    cpu_set_t allowed;
    if (pid_ <= 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    return ForEachThread(
        pid_, [&](pid_t tid) { return sched_setaffinity(tid, sizeof allowed, &allowed) == 0; });
}

bool KstProcess::WaitUntil(const std::function<bool()>& shown, std::chrono::milliseconds limit) {
    ChildDeadline deadline(pid_, limit);
    while (Running()) {
        if (shown()) return true;
        if (deadline.Passed()) return false;
        std::this_thread::sleep_for(5ms);
    }
    return shown();
}

bool KstProcess::WaitUntilStderrHas(const std::string& text, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return Err().find(text) != std::string::npos; }, limit);
}

std::map<pid_t, port::os::SchedulerCounts> KstProcess::ThreadCounts() const {
    std::map<pid_t, port::os::SchedulerCounts> counts;
    if (pid_ <= 0) return counts;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", ec)) {
        const pid_t tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (const auto count = port::os::SchedulerCountsOf(pid_, tid)) counts[tid] = *count;
    }
    return counts;
}

std::string KstProcess::Err() const {
    return TestSupport::ReadText(errFile_);
}

namespace {

// The text of a file under /proc; empty once what it tells of has gone (a thread that ended).
std::string ReadProcFile(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[256];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// The signal set that line `field` (SigCgt, ShdPnd, ...) of /proc/PID/status shows; 0 when the
// file or the line is not there.
unsigned long long SignalSet(pid_t pid, const std::string& field) {
    const std::string status = ReadProcFile("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) return 0;
    return std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
}

unsigned long long SignalBit(int sig) {
    return 1ull << (sig - 1);
}

} // namespace

bool KstProcess::WaitUntilItHandlesTermination(std::chrono::milliseconds limit) {
    return WaitUntil([&] { return (SignalSet(pid_, "SigCgt") & SignalBit(SIGTERM)) != 0; }, limit);
}

bool KstProcess::WaitUntilSignalTaken(int sig, std::chrono::milliseconds limit) {
    // Sent to the process, a signal waits in the shared set until a thread takes it.
    return WaitUntil(
        [&] {
            return Running() &&
                   ((SignalSet(pid_, "ShdPnd") | SignalSet(pid_, "SigPnd")) & SignalBit(sig)) == 0;
        },
        limit);
}

bool KstProcess::WaitUntilAThreadWaitsIn(const std::string& wait, std::chrono::milliseconds limit) {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    return WaitUntil(
        [&] {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(tasks, ec))
                if (ReadProcFile(entry.path().string() + "/wchan") == wait) return true;
            return false;
        },
        limit);
}

namespace {

// The sockets /proc/net/udp lists as bound to `port` (local address column, "ADDR:PORT" in
// hex), by inode.
std::vector<std::string> UdpPortSockets(int port) {
    std::vector<std::string> inodes;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.push_back(inode);
    }
    return inodes;
}

// Whether process `pid` has one of the sockets `inodes` open.
bool HoldsSocket(pid_t pid, const std::vector<std::string>& inodes) {
    if (inodes.empty()) return false;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string target = std::filesystem::read_symlink(it->path(), ec).string();
        if (ec) {
            ec.clear();
            continue;
        }
        for (const std::string& inode : inodes)
            if (target == "socket:[" + inode + "]") return true;
    }
    return false;
}

} // namespace

bool KstProcess::WaitUntilUdpPortOpens(int port, std::chrono::milliseconds limit) {
    // Only the child's own socket: another program holding the port would answer in its place.
    return WaitUntil([&] { return Running() && HoldsSocket(pid_, UdpPortSockets(port)); }, limit);
}

} // namespace AppTest
