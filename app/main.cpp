#include "app/AppState.h"
#include "app/Boot.h"
#include "app/MainWindow.h"
#include "app/QuitRequest.h"
#include "platform/files/FailureReport.h"
#include "platform/files/PackageKey.h"
#include "platform/files/PackageSet.h"
#include "port/os/Executable.h"
#include "port/os/InstanceLock.h"
#include "port/os/LeakCheck.h"
#include "port/os/MessageBox.h"
#include "port/os/MessageQueue.h"
#include "port/os/StandardDescriptors.h"
#include "port/os/ThreadStart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char kClassName[] = "kst_trial";
const char kTitle[] = "Kestrel \x91\xcc\x8c\xb1\x94\xc5"; // "Kestrel 体験版" in CP932

// Every way out of main is the start of the end: what runs after it (the exit handlers, the
// loader's clean-up, a flush into a pipe nobody reads) comes under the grace time. A sanitizer
// build's leak check, which would run among the exit handlers and takes its time on a busy
// machine, is made here instead, outside the grace time: it is the build's work, not the game's.
struct EndGuard {
    ~EndGuard() {
        QuitRequest::Request(QuitRequest::kAskedToEnd);
        // Lines held back in the last moments of a game (one that ends within its first seconds,
        // too) are counted before the end, not lost with it.
        VL4::ReportHeldBackLines();
        QuitRequest::OutsideTheGrace(port::os::CheckForLeaksInsteadOfAtExit);
    }
};

// Releases the window and the desktop session on every way out of main, under the grace time.
struct SessionGuard {
    ~SessionGuard() {
        QuitRequest::Request(QuitRequest::kAskedToEnd);
        GetAppState().window.reset();
        port::os::Shutdown();
    }
};

constexpr int kCannotStart = 1;

int CannotStart(const std::string& what) {
    std::fprintf(stderr, "kst: %s\n", what.c_str());
    return kCannotStart;
}

// Runs before the libraries' and the program's own set-up, which take a while: a termination
// signal from the first instant waits for main to take it, instead of killing the program.
// Standard descriptors a launcher closed lead nowhere before the first file is opened.
void HoldTerminationSignals(int, char**, char**) {
    port::os::OpenClosedStandardDescriptors();
    QuitRequest::HoldSignalsUntilInstalled();
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const kHoldTerminationSignals)(
    int, char**, char**) = HoldTerminationSignals;

// The exit code is 0 on every path the game ends by, and on the refusals that are the game's
// own (a second copy, a start from a CD-ROM). A start that cannot go on (its folder, its package
// or the key that opens it, no window, no device, no thread it needs, no lock on its folder)
// ends with kCannotStart and one line saying what could not be made and why: a launcher or a
// script's && must not take a game that never ran for one that did.
int main() {
    std::string whyNot;
    // From here on a termination request ends the program with code 0, whatever it is doing.
    if (!QuitRequest::InstallForProcess(&whyNot))
        return CannotStart("the thread that watches over the program's end could not be started (" +
                           whyNot + ")");
    EndGuard end;
    std::string exe = port::os::ExecutablePath();
    if (exe.empty() && errno == ENAMETOOLONG) {
        // The system cannot say where the game is, so nothing of it can be found or locked: the
        // message for a start from a CD-ROM drive would send the user the wrong way.
        VL4::ReportFailure("the game folder",
                           VL4::OpenFailure("cannot be found: its path is too long for the "
                                            "file system",
                                            ENAMETOOLONG));
        return kCannotStart;
    }
    // One copy per game folder, held until the process ends; a copy started later finds it
    // free again. Copies in other folders (the two sides of a network match on one machine)
    // run side by side.
    switch (port::os::InstanceLock::Acquire(port::os::ExecutableFolder(), &whyNot)) {
    case port::os::InstanceLock::Result::Acquired:
        break;
    case port::os::InstanceLock::Result::AlreadyRunning:
        port::os::ShowMessageBox("Error", "ゲームが既に起動しています。",
                                 port::os::MessageIcon::Error);
        return 0;
    case port::os::InstanceLock::Result::Unavailable:
        // Unguarded, two copies could play on one folder and overwrite each other's saves.
        return CannotStart("the game folder could not be locked against a second copy (" + whyNot +
                           ")");
    }

    if (exe.size() < 3 || port::os::IsOnCdRom(exe)) {
        port::os::ShowMessageBox("HDDから起動して下さい",
                                 "本ソフトウェアの起動にはインストール作業が必要です。\n"
                                 "詳しくは製品に付属のドキュメントをお読みください。",
                                 port::os::MessageIcon::Error);
        return 0;
    }

    // Data and settings are found beside the executable.
    if (chdir(port::os::ExecutableFolder().c_str()) != 0) {
        const int error = errno;
        VL4::ReportFailure("the game folder",
                           std::string("cannot be entered (") + std::strerror(error) + ")");
        return kCannotStart;
    }

    // The set lives until main returns; its destructor closes the archives.
    VL4::PackageSet packages;
    const std::vector<std::string>& archives = PackageArchiveNames();
    std::vector<bool> mounted;
    std::vector<std::string> refused;
    std::string keyRefused;
    bool haveKey = false;
    auto mount = [&] {
        auto key = VL4::BuildPackageKey(VL4::PackageKeyFileName, &keyRefused);
        haveKey = key != nullptr;
        mounted = packages.MountAll(archives, key, &refused);
    };
    SessionGuard session;
    {
        // Both archives are read while the desktop session starts; the window opens only once
        // the main one is known good.
        std::jthread mounting = port::os::StartThreadOrSay<std::jthread>(
            "the package mounting thread", "the packages are read on this thread", mount);
        if (!mounting.joinable()) mount();
        if (!StartDesktopSession(kClassName, &whyNot))
            return CannotStart("the window could not be made: " + whyNot);
    }
    // Without the key every archive is refused for that one reason, said once; the second
    // archive is optional, so only one that is there but refused is worth a line.
    if (!haveKey)
        VL4::ReportFailure(VL4::PackageKeyFileName,
                           keyRefused + "; no package archive can be read without this key file");
    for (std::size_t i = 0; haveKey && i < archives.size(); ++i)
        if (!mounted[i] && (i == 0 || access(archives[i].c_str(), F_OK) == 0))
            VL4::ReportFailure(archives[i], refused[i]);
    if (!mounted[0]) return kCannotStart; // the second archive is optional
    packages.SetCurrent();
    if (QuitRequest::IsRequested()) return 0;

    if (!CreateMainWindow(1280, 720, kClassName, kTitle, &whyNot))
        return CannotStart("the window could not be made: " + whyNot);
    QuitRequest::WatchWindow();
    if (QuitRequest::IsRequested()) return 0;
    if (!Boot()) {
        // Boot said what it could not make or find.
        Shutdown();
        return kCannotStart;
    }
    PumpMessages();
    Shutdown();
    return 0;
}
