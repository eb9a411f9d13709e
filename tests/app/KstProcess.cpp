#include "tests/app/KstProcess.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TreeFolders.h"
#include "tools/lib/PackageWriter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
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

int FreeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

KstProcess::KstProcess(const std::string& exe, const std::string& runtimeDir,
                       const std::string& errFile) {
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
    std::vector<char*> envp;
    for (auto& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string arg0 = exe;
    char* argv[] = {arg0.data(), nullptr};
    // Run from elsewhere: the program must find its data beside itself.
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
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
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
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

bool KstProcess::WaitUntilItHandlesTermination(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && Running()) {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigCgt:", 0) != 0) continue;
            unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ull << (SIGTERM - 1))) return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

namespace {

// Whether /proc/net/udp lists a socket bound to `port` (local address column, "ADDR:PORT" in hex).
bool UdpPortBound(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        if (!(fields >> slot >> local)) continue;
        const auto colon = local.find(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
    return false;
}

} // namespace

bool KstProcess::WaitUntilUdpPortOpens(int port, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end && Running()) {
        if (UdpPortBound(port)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace AppTest
