// Plug-ins as scripts load them through `libmise`: only from data/plugin beside the program, by a
// plain name; updated every pass of their host, released once and unloaded when scripts let go.
// The counter plug-in keeps its counts in the host's named values (see plugin/CounterPlugin.cpp).
#include "tests/mise/script/ScriptHostFixture.h"

#include "port/os/Executable.h"

#include <cstdint>
#include <dlfcn.h>
#include <fstream>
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
        // An environment has no plug-in folders, and there is no search beyond them.
        {"libmise.CreateEnv().LoadPlugin(\"counter\")", "Faild to load plugin. [counter]"},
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

} // namespace
} // namespace ScriptPluginTest
