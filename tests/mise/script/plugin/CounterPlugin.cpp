// A plug-in for the host's tests. It keeps what it sees in the host's named values, so the
// counts outlive its own unloading: "plugin.init", "plugin.update" and "plugin.release" count the
// calls; "plugin.vm" is 1 when the VM handed over is the one whose address the test stored in
// "vm"; "plugin.read" is the first byte of "plugin.txt" read through the reader factory (-1 when
// it does not open); the writer factory writes "written.txt"; the allocator's block is grown at
// every update and freed at release.
#include "mise/com/IMemoryAllocator.h"
#include "mise/io/IFileIO.h"
#include "mise/script/IScriptAPI.h"
#include "mise/script/ScriptExtendPlugin.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

Mise::IScriptAPI* counterHost = nullptr;
Mise::IMemoryAllocator* counterAllocator = nullptr;
char* counterBlock = nullptr;
std::size_t counterBlockSize = 0;

void CounterAdd(const char* name) {
    int n = 0;
    counterHost->GetValue(name, &n);
    counterHost->SetValue(name, n + 1);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
init_instance(void* host, HSQUIRRELVM vm, Mise::FileIOFactory reader, Mise::FileIOFactory writer,
              Mise::IGraphics*, Mise::IMemoryAllocator* allocator, Mise::IScriptAPI* api) {
    counterHost = api;
    counterAllocator = allocator;
    CounterAdd("plugin.init");
    int expected = 0;
    api->GetValue("vm", &expected);
    api->SetValue("plugin.vm", host && int(reinterpret_cast<std::uintptr_t>(vm)) == expected);

    int first = -1;
    if (std::unique_ptr<Mise::IFileIO> in{reader("plugin.txt")}) {
        unsigned char byte = 0;
        if (in->Read(&byte, 1)) first = byte;
    }
    api->SetValue("plugin.read", first);
    if (std::unique_ptr<Mise::IFileIO> out{writer("written.txt")}) out->Write("from plugin", 11);

    counterBlockSize = 16;
    counterBlock = static_cast<char*>(allocator->Alloc(counterBlockSize));
    std::memset(counterBlock, 'a', counterBlockSize);
    return 1;
}

extern "C" __attribute__((visibility("default"))) void update_frame() {
    CounterAdd("plugin.update");
    counterBlock = static_cast<char*>(counterAllocator->Realloc(counterBlock, counterBlockSize * 2));
    std::memset(counterBlock + counterBlockSize, 'b', counterBlockSize);
    counterBlockSize *= 2;
}

extern "C" __attribute__((visibility("default"))) void release_instance() {
    CounterAdd("plugin.release");
    counterAllocator->Free(counterBlock);
    counterBlock = nullptr;
}
