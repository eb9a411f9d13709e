#pragma once
// Shared libraries loaded at run time (the system loader's dlopen). A library is only ever
// loaded from a path: a bare name would let the loader search the system for it.

#include <string>

namespace port::os {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the library at path, resolving every symbol now and keeping them out of the global
    // namespace. False, with nothing loaded, when the path names no directory (no '/') or the
    // loader refuses it. A library already held is closed first.
    bool Open(const std::string& path);
    // The address of an exported symbol; null when it is absent or nothing is loaded.
    void* Symbol(const char* name) const;
    // Unloads the library (the loader keeps it while others hold it too).
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

    // A handle on the running program itself, for code that looks up the host's own exports.
    static void* HostModule();

private:
    void* m_handle = nullptr;
};

} // namespace port::os
