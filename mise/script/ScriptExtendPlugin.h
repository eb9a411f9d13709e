#pragma once
// One plug-in a script loaded: a shared library beside the executable that may export
// `init_instance`, `update_frame` and `release_instance` (C linkage, each optional). Plug-ins are
// built with the host's compiler and standard library: the file factories travel by value.
#include "mise/io/IFileIO.h"
#include "port/os/DynamicLibrary.h"
#include "squirrel/include/squirrel.h"

#include <memory>
#include <string>

namespace Mise {

class IGraphics;
class IMemoryAllocator;
class IScriptAPI;

// Called once right after loading with the host program's handle, the calling VM, copies of the
// reader and writer factories, the document graphics (null without a back end), the library's
// allocator and the calling script host. Every pointer stays valid until release_instance.
// The result is not looked at.
using PluginInitInstance = int (*)(void* host, HSQUIRRELVM vm, FileIOFactory reader,
                                   FileIOFactory writer, IGraphics* graphics,
                                   IMemoryAllocator* allocator, IScriptAPI* api);
// Once per update pass of the host that loaded it.
using PluginUpdateFrame = void (*)();
// Once, before the library is unloaded.
using PluginReleaseInstance = void (*)();

class ScriptExtendPlugin {
public:
    ScriptExtendPlugin() = default;
    // Releases the plug-in when that has not happened yet, then unloads it.
    virtual ~ScriptExtendPlugin();
    ScriptExtendPlugin(const ScriptExtendPlugin&) = delete;
    ScriptExtendPlugin& operator=(const ScriptExtendPlugin&) = delete;

    // Where a plug-in of that name lives in a folder of the executable's directory:
    // EXE_DIR/FOLDER/NAME.so. Empty unless the name is made only of ASCII letters, digits, '_'
    // and '-', so that no name can reach another folder or a library the system would search.
    static std::string PathFor(const std::string& folder, const std::string& name);
    // EXE_DIR/FOLDER, backslashes read as '/'; empty when the executable's directory is unknown.
    static std::string FolderPath(const std::string& folder);

    // Loads the library at path, finds its exports and runs init_instance when it has one.
    // False, with nothing loaded, when the library does not load.
    bool Load(HSQUIRRELVM vm, const std::string& path, IScriptAPI* api);
    bool IsLoaded() const { return m_module.IsOpen(); }
    // update_frame, when the plug-in is loaded and has one.
    void UpdateFrame();
    // release_instance, at most once; the library stays loaded.
    void ReleaseInstance();

    // Ties the plug-in's life to what a script holds: it is wanted while that object lives.
    void Watch(const std::shared_ptr<void>& object) { m_watched = object; }
    bool IsWanted() const { return !m_watched.expired(); }

private:
    port::os::DynamicLibrary m_module;
    PluginInitInstance m_init = nullptr;
    PluginReleaseInstance m_release = nullptr;
    PluginUpdateFrame m_update = nullptr;
    std::weak_ptr<void> m_watched;
};

} // namespace Mise
