// DirectoryWatchDog through scripts: changes in a temporary folder reach the handlers as frame
// tasks of the System's update, in order, with `this` the engine table; handlers are read when
// the task runs; a destroyed or re-initialised watcher stops promptly and reports nothing more.
#include "engine/script/DirectoryWatchDog.h"
#include "engine/system/System.h"
#include "sqrat/sqrat.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

void Touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

void Append(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Records every handler call as "Kind:name" in ::log; `this` must be the engine table.
const char* kHandlers = R"nut(
::log <- [];
::Record <- function(kind) {
    return function(name) {
        ::log.append(kind + ":" + name + (this == ::tarn ? "" : " (wrong this)"));
    };
};
::Watch <- function(path) {
    local w = tarn.DirectoryWatchDog();
    w.Added = Record("A"); w.Removed = Record("R"); w.Modifed = Record("M");
    w.OldName = Record("O"); w.NewName = Record("N");
    w.Init(path);
    return w;
};
)nut";

class WatchDogScript : public ::testing::Test {
protected:
    WatchDogScript() {
        vm = sq_open(1024);
        sq_setprintfunc(vm, Quiet, Quiet);
        tarn = Sqrat::Table(vm);
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        system = Tarn::System::Create();
        // Binding registers the engine classes, the watcher among them.
        system->BindScriptTable(tarn);
        EXPECT_EQ(Run(kHandlers), "");
        EXPECT_EQ(::mkdir(dir.File("sub").c_str(), 0755), 0);
    }
    ~WatchDogScript() override {
        tarn.Release();
        system->Shutdown();
        sq_close(vm);
        system.reset();
    }

    std::string Run(const std::string& src) {
        Sqrat::Script script(vm);
        std::string err;
        if (!script.CompileString(src, err, "test")) return "compile: " + err;
        if (!script.Run(err)) return err;
        return "";
    }
    std::string Quote(const std::string& path) { return "\"" + path + "\""; }

    std::vector<std::string> Log() {
        std::vector<std::string> out;
        Sqrat::Array log(Sqrat::RootTable(vm).GetSlot("log"));
        for (SQInteger i = 0; i < log.GetSize(); ++i)
            out.push_back(log.GetValue<std::string>(i));
        return out;
    }
    // Runs updates until the log holds n entries or two seconds passed; returns the log.
    std::vector<std::string> UpdateUntil(std::size_t n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Log().size() < n && std::chrono::steady_clock::now() < end) {
            system->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Log();
    }

    TestSupport::TempDir dir;
    HSQUIRRELVM vm;
    Sqrat::Table tarn;
    std::shared_ptr<Tarn::System> system;
};

TEST_F(WatchDogScript, ChangesReachTheHandlersAsFrameTasksInOrder) {
    ASSERT_EQ(Run("::w <- Watch(" + Quote(dir.Path()) + ");"), "");
    Touch(dir.File("a.txt"));
    Append(dir.File("a.txt"), "data");
    ASSERT_EQ(std::rename(dir.File("a.txt").c_str(), dir.File("b.txt").c_str()), 0);
    Touch(dir.File("sub/c.txt"));
    ASSERT_EQ(::unlink(dir.File("b.txt").c_str()), 0);
    // Nothing runs outside an update.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(UpdateUntil(6), (std::vector<std::string>{"A:a.txt", "M:a.txt", "O:a.txt", "N:b.txt",
                                                        "A:sub\\c.txt", "R:b.txt"}));
}

TEST_F(WatchDogScript, HandlersAreReadWhenTheTaskRuns) {
    ASSERT_EQ(Run("::w <- Watch(" + Quote(dir.Path()) + ");"), "");
    Touch(dir.File("one"));
    // The change is queued before the handler is replaced; the new handler answers it, and a
    // property that holds no closure drops its changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Run("w.Added = Record(\"new\"); w.Removed = 42;"), "");
    ASSERT_EQ(::unlink(dir.File("one").c_str()), 0);
    Touch(dir.File("two"));
    EXPECT_EQ(UpdateUntil(2), (std::vector<std::string>{"new:one", "new:two"}));
}

TEST_F(WatchDogScript, AHandlerSetOnAFinishedScriptThreadStillRuns) {
    ASSERT_EQ(Run("::w <- Watch(" + Quote(dir.Path()) +
                  ");"
                  "local t = ::newthread(function() { ::w.Added = ::Record(\"T\"); });"
                  "t.call(); t = null; collectgarbage();"),
              "");
    Touch(dir.File("f"));
    EXPECT_EQ(UpdateUntil(1), (std::vector<std::string>{"T:f"}));
}

TEST_F(WatchDogScript, AFailingHandlerDoesNotStopTheOthers) {
    ASSERT_EQ(Run("::w <- Watch(" + Quote(dir.Path()) +
                  ");"
                  "w.Added = function(name) { throw \"bad \" + name; };"),
              "");
    Touch(dir.File("x"));
    Append(dir.File("x"), "1");
    EXPECT_EQ(UpdateUntil(1), (std::vector<std::string>{"M:x"}));
}

TEST_F(WatchDogScript, ADestroyedWatcherReportsNothingAndStopsAtOnce) {
    ASSERT_EQ(Run("::w <- Watch(" + Quote(dir.Path()) + ");"), "");
    Touch(dir.File("late"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The watcher thread is waiting on the file system; dropping the instance must wake it.
    ASSERT_EQ(Run("::w = null;"), "");
    for (int i = 0; i < 5; ++i)
        system->Update();
    Touch(dir.File("later"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    system->Update();
    EXPECT_TRUE(Log().empty());
}

TEST_F(WatchDogScript, AHandlerMayDropItsOwnWatcher) {
    ASSERT_EQ(Run("::w <- Watch(" + Quote(dir.Path()) +
                  ");"
                  "w.Added = function(name) { ::log.append(\"gone:\" + name); ::w = null; };"),
              "");
    Touch(dir.File("p"));
    Touch(dir.File("q"));
    // Both changes may be queued before the first handler runs; the second finds no watcher.
    EXPECT_EQ(UpdateUntil(1), (std::vector<std::string>{"gone:p"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    system->Update();
    EXPECT_EQ(Log(), (std::vector<std::string>{"gone:p"}));
}

TEST_F(WatchDogScript, InitAgainMovesTheWatchAndMissingPathsStayIdle) {
    TestSupport::TempDir second;
    ASSERT_EQ(Run("::w <- Watch(" + Quote(dir.Path()) +
                  ");"
                  "w.Init(" +
                  Quote(dir.File("missing")) +
                  ");"
                  "::idle <- Watch(" +
                  Quote(dir.File("missing")) +
                  ");"
                  "w.Init(" +
                  Quote(second.Path()) + ");"),
              "");
    Touch(dir.File("old-folder"));
    Touch(second.File("new-folder"));
    EXPECT_EQ(UpdateUntil(1), (std::vector<std::string>{"A:new-folder"}));
    // Give a wrongly kept first watch time to report too.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    system->Update();
    EXPECT_EQ(Log(), (std::vector<std::string>{"A:new-folder"}));
}

TEST_F(WatchDogScript, WrongArgumentsAreScriptErrors) {
    EXPECT_NE(Run("tarn.DirectoryWatchDog(1);"), "");
    EXPECT_NE(Run("tarn.DirectoryWatchDog().Init();"), "");
    EXPECT_NE(Run("tarn.DirectoryWatchDog().Init(3);"), "");
    EXPECT_EQ(Run("::p <- tarn.DirectoryWatchDog(); ::before <- p.Added;"), "");
    EXPECT_EQ(Sqrat::RootTable(vm).GetSlot("before").GetType(), OT_NULL);
}

} // namespace
