// Plug-ins as scripts load them through `libmise`: only from data/plugin beside the program, by a
// plain name; updated every pass of their host, released once and unloaded when scripts let go.
// The counter plug-in keeps its counts in the host's named values (see plugin/CounterPlugin.cpp).
#include "tests/mise/script/ScriptHostFixture.h"

#include "port/os/Executable.h"
#include "tests/support/TreeFolders.h"

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace ScriptPluginTest {
namespace {

std::string PluginFile(const std::string& name) {
    return port::os::ExecutableFolder() + "/data/plugin/" + name + ".so";
}

// Whether the loader still holds the library (asking does not load it).
bool PluginLoaded(const std::string& name) {
    void* handle = dlopen(PluginFile(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

class Plugins : public ScriptHostTest::ScriptHost {
protected:
    Plugins() {
        api.pluginFolders.push_back("data/plugin");
        api.SetValue("vm", int(reinterpret_cast<std::uintptr_t>(vm)));
        std::ofstream(folder.File("plugin.txt")) << "Z";
    }
    int Value(const char* name) {
        int value = 0;
        return api.GetValue(name, &value) == 0 ? value : 0;
    }
};

TEST_F(Plugins, LoadedFromThePluginFolderUpdatedEveryPassAndUnloadedWhenItsTableGoes) {
    ASSERT_FALSE(PluginLoaded("counter"));
    ASSERT_EQ(Run("p <- libmise.LoadPlugin(\"counter\"); "
                  "assert(typeof p == \"table\" && p.instance != null);"),
              "");
    EXPECT_TRUE(PluginLoaded("counter"));
    EXPECT_EQ(api.ActivePlugins().size(), 1u);
    // Everything init_instance was handed works: the calling VM, the factories, the host.
    EXPECT_EQ(Value("plugin.init"), 1);
    EXPECT_EQ(Value("plugin.vm"), 1);
    EXPECT_EQ(Value("plugin.read"), 'Z');
    std::stringstream written;
    written << std::ifstream(folder.File("written.txt")).rdbuf();
    EXPECT_EQ(written.str(), "from plugin");

    for (int pass = 0; pass < 3; ++pass) api.Update();
    EXPECT_EQ(Value("plugin.update"), 3);
    EXPECT_EQ(Value("plugin.release"), 0);

    // Still kept while the script holds the table in another name.
    ASSERT_EQ(Run("q <- p; delete p;"), "");
    api.Update();
    EXPECT_TRUE(PluginLoaded("counter"));
    ASSERT_EQ(Run("delete q;"), "");
    EXPECT_TRUE(PluginLoaded("counter")); // let go at the host's next pass
    api.Update();
    EXPECT_EQ(Value("plugin.update"), 5);
    EXPECT_EQ(Value("plugin.release"), 1);
    EXPECT_FALSE(PluginLoaded("counter"));
    EXPECT_TRUE(api.ActivePlugins().empty());
    api.Update();
    EXPECT_EQ(Value("plugin.update"), 5);
}

TEST_F(Plugins, AnEnvironmentLoadsFromTheRootsFolderAndKeepsItsPluginsItself) {
    ASSERT_EQ(Run("e <- libmise.CreateEnv(); p <- e.LoadPlugin(\"counter\"); "
                  "n <- e.LoadPlugin(\"native\"); r <- PluginRepeat(\"ab\", 2);"),
              "");
    EXPECT_EQ(Global<std::string>("r"), "abab");
    EXPECT_TRUE(PluginLoaded("counter"));
    EXPECT_TRUE(PluginLoaded("native"));
    // They are the environment's: its passes let go of those whose tables went.
    EXPECT_TRUE(api.ActivePlugins().empty());
    ASSERT_EQ(Run("delete p;"), "");
    api.Update();
    EXPECT_TRUE(PluginLoaded("counter"));
    ASSERT_EQ(Run("e.Update();"), "");
    EXPECT_FALSE(PluginLoaded("counter"));
    ASSERT_EQ(Run("delete n; e.Update();"), "");
    EXPECT_FALSE(PluginLoaded("native"));
}

TEST_F(Plugins, ClearPluginReleasesAndUnloadsAtTheNextUpdateWithoutAnotherUpdateFrame) {
    ASSERT_EQ(Run("p <- libmise.LoadPlugin(\"counter\"); e <- libmise.LoadPlugin(\"empty\");"), "");
    api.Update();
    ASSERT_EQ(Run("libmise.ClearPlugin();"), "");
    EXPECT_EQ(api.ActivePlugins().size(), 2u);
    api.Update();
    EXPECT_EQ(Value("plugin.update"), 1);
    EXPECT_EQ(Value("plugin.release"), 1);
    EXPECT_TRUE(api.ActivePlugins().empty());
    EXPECT_FALSE(PluginLoaded("counter"));
    EXPECT_FALSE(PluginLoaded("empty"));
    // The tables outlive their plug-ins harmlessly.
    EXPECT_EQ(Run("assert(p.instance != null); p = null;"), "");
    api.Update();
}

TEST_F(Plugins, ReleaseAtShutDownCallsReleaseOnceAndTheUnloadingComesLater) {
    ASSERT_EQ(Run("p <- libmise.LoadPlugin(\"counter\");"), "");
    api.Update();
    api.Release();
    EXPECT_EQ(Value("plugin.release"), 1);
    EXPECT_TRUE(PluginLoaded("counter"));
    ASSERT_EQ(Run("delete p;"), "");
    api.Update();
    EXPECT_EQ(Value("plugin.update"), 1);
    EXPECT_EQ(Value("plugin.release"), 1);
    EXPECT_FALSE(PluginLoaded("counter"));
}

TEST_F(Plugins, BindingABoundInstanceAgainLetsGoOfItsPlugins) {
    ASSERT_EQ(Run("p <- libmise.LoadPlugin(\"counter\");"), "");
    api.Bind(Sqrat::Table(vm));
    EXPECT_EQ(Value("plugin.release"), 1);
    EXPECT_FALSE(PluginLoaded("counter"));
}

TEST_F(Plugins, APluginWithoutExportsLoadsAndIsNeverCalled) {
    ASSERT_EQ(Run("p <- libmise.LoadPlugin(\"empty\"); assert(\"instance\" in p);"), "");
    EXPECT_TRUE(PluginLoaded("empty"));
    api.Update();
    EXPECT_EQ(api.ActivePlugins().size(), 1u);
    ASSERT_EQ(Run("delete p;"), "");
    api.Update();
    EXPECT_FALSE(PluginLoaded("empty"));
}

TEST_F(Plugins, NamesThatCouldReachAnotherLibraryAreRefused) {
    const std::string absolute = port::os::ExecutableFolder() + "/data/plugin/counter";
    const std::string names[] = {
        "",
        "missing",
        "../plugin/counter", // the file exists
        "plugin/counter",
        "data/plugin/counter",
        "..\\\\plugin\\\\counter",
        absolute,
        absolute + ".so",
        "counter.so",
        "libc.so.6", // what the system's search path would find
        "coun ter",
        "counter\\n",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string error = Run("libmise.LoadPlugin(\"" + name + "\");");
        EXPECT_NE(error.find("Faild to load plugin. ["), std::string::npos) << error;
    }
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"libmise.LoadPlugin()", "Faild to load plugin. Invalid arguments."},
        {"libmise.LoadPlugin(\"counter\", 1)", "Faild to load plugin. Invalid arguments."},
        {"libmise.LoadPlugin(5)", "Faild to load plugin. []"},
        // An environment searches the root's folders, and nothing beyond them.
        {"libmise.CreateEnv().LoadPlugin(\"libc.so.6\")", "Faild to load plugin. [libc.so.6]"},
        {"libmise.CreateEnv().LoadPlugin(\"../plugin/counter\")",
         "Faild to load plugin. [../plugin/counter]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string error = Run(std::string(c.call) + ";");
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_TRUE(api.ActivePlugins().empty());
    EXPECT_EQ(Value("plugin.init"), 0);
    EXPECT_FALSE(PluginLoaded("counter"));
}

TEST_F(Plugins, APluginAddsScriptFunctionsThroughTheProgramsVm) {
    ASSERT_EQ(Run("p <- libmise.LoadPlugin(\"native\"); r <- PluginRepeat(\"ab\", 3);"), "");
    EXPECT_EQ(Global<std::string>("r"), "ababab");
    // The parameter check the plug-in asked for, and its own error.
    EXPECT_NE(Run("PluginRepeat(\"ab\");"), "");
    EXPECT_NE(Run("PluginRepeat(3, 3);"), "");
    const std::string error = Run("PluginRepeat(\"ab\", -1);");
    EXPECT_NE(error.find("PluginRepeat: negative count"), std::string::npos) << error;

    // Its VM calls go to the program's VM: the library holds no VM function of its own, nor
    // depends on a library that does (a handle's look-up stays inside those).
    void* handle = dlopen(PluginFile("native").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dlsym(handle, "sq_newclosure"), nullptr);
    EXPECT_EQ(dlsym(handle, "sq_pushstring"), nullptr);
    EXPECT_NE(dlsym(handle, "init_instance"), nullptr);
    dlclose(handle);

    // Its function goes with it, before its code is unloaded.
    ASSERT_EQ(Run("delete p;"), "");
    api.Update();
    EXPECT_FALSE(PluginLoaded("native"));
    EXPECT_EQ(Run("assert(!(\"PluginRepeat\" in getroottable()));"), "");
}

// A plug-in may call any function of the VM's C API, even one this program never calls itself:
// every function the VM's headers declare is among the program's exports.
TEST(PluginExports, EveryFunctionOfTheVmsCApiIsExported) {
    KST_SKIP_WITHOUT_TREES();
    const std::string source = TestSupport::SourceTree();
    const std::regex declaration(R"(SQUIRREL_API[^;(]*?\b(sq\w+)\s*\()");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(source + "/squirrel/include")) {
        std::stringstream text;
        text << std::ifstream(entry.path()).rdbuf();
        const std::string header = text.str();
        for (std::sregex_iterator it(header.begin(), header.end(), declaration), end; it != end;
             ++it)
            names.insert((*it)[1]);
    }
    ASSERT_TRUE(names.count("sq_open") && names.count("sqstd_register_iolib"));
    for (const std::string& name : names)
        EXPECT_NE(dlsym(RTLD_DEFAULT, name.c_str()), nullptr) << name;
}

} // namespace
} // namespace ScriptPluginTest
