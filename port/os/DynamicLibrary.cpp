#include "port/os/DynamicLibrary.h"

#include <dlfcn.h>

namespace port::os {

bool DynamicLibrary::Open(const std::string& path) {
    Close();
    if (path.find('/') == std::string::npos) return false;
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_handle != nullptr;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!m_handle || !name) return nullptr;
    return dlsym(m_handle, name);
}

void DynamicLibrary::Close() {
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
}

void* DynamicLibrary::HostModule() {
    // The program stays loaded for the whole run, so the one handle is never closed.
    static void* const host = dlopen(nullptr, RTLD_NOW);
    return host;
}

} // namespace port::os
