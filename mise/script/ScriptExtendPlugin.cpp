#include "mise/script/ScriptExtendPlugin.h"

#include "mise/com/DefaultMemoryAllocator.h"
#include "mise/graphics/IGraphics.h"
#include "port/os/Executable.h"

#include <algorithm>

namespace Mise {

namespace {

bool IsPluginNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The address an export has as a function of the given type; null when it is absent.
template <class F> F Export(const port::os::DynamicLibrary& module, const char* name) {
    return reinterpret_cast<F>(module.Symbol(name));
}

// A copy of the installed factory, or, when none is installed, the plain disk streams the
// library itself falls back to: a plug-in always gets one it can call.
FileIOFactory ReadyFactory(const FileIOFactory& installed, IFileIO* (*fallback)(const char*)) {
    return installed ? installed : FileIOFactory(fallback);
}

} // namespace

ScriptExtendPlugin::~ScriptExtendPlugin() {
    ReleaseInstance();
    m_module.Close();
}

std::string ScriptExtendPlugin::PathFor(const std::string& folder, const std::string& name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsPluginNameChar)) return {};
    const std::string path = FolderPath(folder);
    return path.empty() ? path : path + "/" + name + ".so";
}

std::string ScriptExtendPlugin::FolderPath(const std::string& folder) {
    const std::string exe = port::os::ExecutableFolder();
    if (exe.empty()) return {};
    std::string sub = folder;
    std::replace(sub.begin(), sub.end(), '\\', '/');
    return exe + (exe.back() == '/' ? "" : "/") + sub;
}

bool ScriptExtendPlugin::Load(HSQUIRRELVM vm, const std::string& path, IScriptAPI* api) {
    if (!m_module.Open(path)) return false;
    m_init = Export<PluginInitInstance>(m_module, "init_instance");
    m_update = Export<PluginUpdateFrame>(m_module, "update_frame");
    m_release = Export<PluginReleaseInstance>(m_module, "release_instance");
    if (m_init)
        m_init(port::os::DynamicLibrary::HostModule(), vm,
               ReadyFactory(GetFileReaderFactory(), &OpenFileReader),
               ReadyFactory(GetFileWriterFactory(), &OpenFileWriter), *GetGraphicsInstancePtr(),
               GetDefaultMemoryAllocator(), api);
    return true;
}

void ScriptExtendPlugin::UpdateFrame() {
    if (m_module.IsOpen() && m_update) m_update();
}

void ScriptExtendPlugin::ReleaseInstance() {
    PluginReleaseInstance release = m_release;
    // A released plug-in is not called again, although it stays loaded until it is dropped.
    m_release = nullptr;
    m_update = nullptr;
    if (m_module.IsOpen() && release) release();
}

} // namespace Mise
