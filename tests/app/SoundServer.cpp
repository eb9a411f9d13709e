/*
 * Runs a private pulseaudio process as a child and steers it with pactl commands sent through the
 * shell. The server, pactl and the game's environment meet at one socket, "native" in folder_, so
 * a server started again is found at the same address. Start spawns the process and polls it until
 * it answers. The other operations then go through Pactl and, for listings, Rows, or act on the
 * process by signals to pid_, which is -1 while there is none.
 */
#include "tests/app/SoundServer.h"

#include "tests/support/ToolCommand.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace AppTest {

namespace {

using namespace std::chrono_literals;

} // namespace

// The body runs before the members are destroyed, so the server is killed while folder_, with its
// socket and log, still exists.
SoundServer::~SoundServer() {
    Kill();
}

// pactl counts as much as the server itself, since Start can't tell that the server is up without
// it.
std::string SoundServer::Missing() {
    for (const char* program : {"pulseaudio", "pactl"})
        if (!TestSupport::IsOnPath(program))
            return std::string(program) +
                   " is not installed (scripts/install-deps.sh installs pulseaudio and "
                   "pulseaudio-utils)";
    return "";
}

std::vector<std::string> SoundServer::ClientEnvironment() const {
    return {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=unix:" + folder_.File("native")};
}

bool SoundServer::Start(bool withSink) {
    why_.clear();
    const std::string runtime = folder_.File("run");
    // On a second Start the folder is already there; mkdir then fails, and the result is ignored
    // for that reason.
    mkdir(runtime.c_str(), 0700);
    // A user-mode server of its own: no configuration of the machine's, no session bus, one null
    // sink or none, clients let in without a cookie. Root may run it in user mode too, with a
    // warning.
    std::vector<std::string> args = {"pulseaudio",          "-n",
                                     "--daemonize=no",      "--system=no",
                                     "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--disable-shm=yes",   "--realtime=no",
                                     "--high-priority=no",  "--log-target=stderr"};
    if (withSink) {
        args.push_back("-L");
        args.push_back(std::string("module-null-sink sink_name=") + kFirstSink);
    }
    args.push_back("-L");
    args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + folder_.File("native"));
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime, "PULSE_RUNTIME_PATH=" + runtime,
                                    "HOME=" + folder_.Path(), "PATH=/usr/bin:/bin"};
    // The pointers lead into the strings of args and env, so neither vector may change between
    // here and the spawn.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the log of an earlier server, so after a restart the text in why_ may hold
    // lines from both. The actions run in order: stderr can copy descriptor 1 only once the log is
    // open on it.
    posix_spawn_file_actions_addopen(&actions, 1, folder_.File("log").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, "pulseaudio", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        why_ = "pulseaudio could not be started";
        return false;
    }
    // It answers within a fraction of a second; a sanitizer run on a busy machine may slow it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        int status = -1;
        Pactl("info", &status);
        if (status == 0) return true;
        int exited = 0;
        // A server that exits early ends the wait at once. waitpid has reaped it by then, so pid_
        // is cleared lest a later signal reach another process given the same number.
        if (waitpid(pid_, &exited, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    why_ = "pulseaudio did not answer: " + TestSupport::ReadText(folder_.File("log"));
    Kill();
    return false;
}

// The ten seconds bound a call to a stopped server, which would otherwise wait on; it then ends
// with a status other than 0. The arguments reach the shell as they are, so callers quote names.
std::string SoundServer::Pactl(const std::string& args, int* status) {
    const TestSupport::ToolResult r = TestSupport::RunCommand(
        "PULSE_SERVER=" + TestSupport::ShellQuote("unix:" + folder_.File("native")) +
        " timeout 10 pactl " + args + " 2>/dev/null");
    if (status) *status = r.status;
    return r.out;
}

int SoundServer::Streams() {
    int status = -1;
    const std::string out = Pactl("list short sink-inputs", &status);
    if (status != 0) return -1;
    int lines = 0;
    for (char c : out)
        lines += c == '\n';
    return lines;
}

// A failed listing and an empty one both give no rows.
std::vector<std::vector<std::string>> SoundServer::Rows(const std::string& what) {
    std::vector<std::vector<std::string>> rows;
    int status = -1;
    std::istringstream lines(Pactl("list short " + what, &status));
    std::string line;
    while (status == 0 && std::getline(lines, line)) {
        std::vector<std::string> columns;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t'))
            columns.push_back(field);
        rows.push_back(columns);
    }
    return rows;
}

std::vector<std::string> SoundServer::StreamSinks() {
    std::map<std::string, std::string> names; // sink index -> name
    for (const auto& sink : Rows("sinks"))
        if (sink.size() > 1) names[sink[0]] = sink[1];
    std::vector<std::string> sinks;
    // A stream's second column is its sink's index: with the sink row "2, kst_headphones", a
    // stream row "5, 2" gives "kst_headphones". An index missing from the earlier sink listing is
    // returned as it is.
    for (const auto& input : Rows("sink-inputs"))
        if (input.size() > 1) sinks.push_back(names.count(input[1]) ? names[input[1]] : input[1]);
    return sinks;
}

bool SoundServer::AddSink(const std::string& name) {
    int status = -1;
    Pactl("load-module module-null-sink sink_name=" + TestSupport::ShellQuote(name), &status);
    return status == 0;
}

bool SoundServer::RemoveSink(const std::string& name) {
    // The module that made the sink carries its name among its arguments.
    for (const auto& module : Rows("modules")) {
        if (module.size() < 3 || module[1] != "module-null-sink" ||
            module[2].find("sink_name=" + name) == std::string::npos)
            continue;
        int status = -1;
        // Unloading goes by index: the row "7, module-null-sink, sink_name=kst_new_sink" leads to
        // "unload-module 7".
        Pactl("unload-module " + module[0], &status);
        return status == 0;
    }
    return false;
}

bool SoundServer::MakeDefault(const std::string& name) {
    int status = -1;
    Pactl("set-default-sink " + TestSupport::ShellQuote(name), &status);
    return status == 0;
}

void SoundServer::Stop() {
    // The check matters because kill with -1 would signal every process the user may signal.
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void SoundServer::Continue() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

void SoundServer::Kill() {
    TestSupport::KillChild(pid_);
}

} // namespace AppTest
