#include "engine/script/DirectoryWatchDog.h"

#include "engine/system/ISystem.h"
#include "engine/system/UpdateSignal.h"
#include "platform/files/DiskPath.h"
#include "port/os/DirectoryWatch.h"
#include "port/os/ThreadStart.h"
#include "sqrat/SharedPoolAllocator.h"
#include "sqrat/sqrat.h"

#include <utility>
#include <vector>

namespace Tarn {

DirectoryWatchDog::DirectoryWatchDog(HSQUIRRELVM vm)
    : Object(vm), m_link(std::make_shared<Link>(Link{this})) {}

DirectoryWatchDog::~DirectoryWatchDog() {
    // Tasks still queued find the link gone and do nothing.
    m_link.reset();
    if (system)
        for (Sqrat::Object& handler : m_handlers)
            system->ReleaseScriptObject(handler);
    Stop();
}

void DirectoryWatchDog::Stop() {
    if (m_watch) m_watch->Stop();
    if (m_thread.joinable()) m_thread.join();
    m_watch.reset();
}

void DirectoryWatchDog::Init(const std::string& path) {
    Stop();
    if (!system) return;
    auto watch = std::make_shared<port::os::DirectoryWatch>();
    if (!watch->Open(VL4::ToDiskPath(path).Bytes())) return;
    // Without its thread the watcher stays idle, as for a path that is no folder.
    m_thread = port::os::StartThreadOrSay("the watcher of " + path, "it watches nothing",
                                          &DirectoryWatchDog::Watch, watch, system,
                                          std::weak_ptr<Link>(m_link));
    if (m_thread.joinable()) m_watch = std::move(watch);
}

// The watcher thread: waits for changes and queues one one-shot frame task per change, in the
// order they happened. It ends when the watch is stopped or the watched folder goes away.
void DirectoryWatchDog::Watch(std::shared_ptr<port::os::DirectoryWatch> watch, ISystem* system,
                              std::weak_ptr<Link> link) {
    std::vector<port::os::DirectoryChange> changes;
    bool alive = true;
    while (alive) {
        changes.clear();
        alive = watch->Wait(changes);
        for (const auto& change : changes) {
            // Scripts see data paths: '\' separated, in code page 932.
            std::string name = change.name;
            for (char& c : name)
                if (c == '/') c = '\\';
            name = VL4::FromDiskPath(VL4::DiskPath(name));
            const auto handler = static_cast<Handler>(static_cast<int>(change.action) - 1);
            ConnectOneShotTask(system->GetUpdateSignal(), [link, handler, name] {
                if (auto alive = link.lock()) alive->owner->Dispatch(handler, name);
            });
        }
    }
}

void DirectoryWatchDog::Dispatch(Handler handler, const std::string& name) {
    // The handler is read now, so one set after the change still applies. The local copy keeps
    // the closure alive even when calling it lets go of this watcher.
    Sqrat::Object closure = m_handlers[handler];
    if (closure.GetType() != OT_CLOSURE || !system) return;
    // An unbound System (after Shutdown) calls no script.
    Sqrat::Object environment = system->GetScriptTable();
    if (environment.IsNull()) return;
    // The System's own VM, not whichever script thread happened to set the handler.
    HSQUIRRELVM vm = system->GetVM();
    if (!vm) return;
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, closure.GetObject());
    sq_pushobject(vm, environment.GetObject());
    sq_pushstring(vm, name.data(), static_cast<SQInteger>(name.size()));
    // A failing handler is reported by the VM's error handler; the other tasks still run.
    sq_call(vm, 2, SQFalse, SQTrue);
    sq_settop(vm, top);
}

void RegisterDirectoryWatchDog(Sqrat::TableBase& table) {
    using W = DirectoryWatchDog;
    Sqrat::Class<W, Sqrat::SharedPoolAllocator<W>> c(table.GetVM(), "DirectoryWatchDog");
    c.Doc("watches a folder tree on the disk and calls a handler for each change, in the update "
          "after it");
    c.SquirrelFunc("constructor", &Sqrat::SharedPoolAllocator<W>::ConstructNoArgs,
                   "() makes an idle watcher")
        .Func("Init", &W::Init,
              "(path) watches the folder tree at path (ends an earlier watch); a path that is no "
              "folder leaves it idle")
        .Prop("Added", &W::GetHandler<W::Added>, &W::SetHandler<W::Added>,
              "handler(path) for a file made")
        .Prop("Removed", &W::GetHandler<W::Removed>, &W::SetHandler<W::Removed>,
              "handler(path) for a file deleted")
        .Prop("OldName", &W::GetHandler<W::OldName>, &W::SetHandler<W::OldName>,
              "handler(path) for a file's name before a rename")
        .Prop("NewName", &W::GetHandler<W::NewName>, &W::SetHandler<W::NewName>,
              "handler(path) for its name after a rename")
        .Prop("Modifed", &W::GetHandler<W::Modifed>, &W::SetHandler<W::Modifed>,
              "handler(path) for a file written");
    table.Bind("DirectoryWatchDog", c);
}

} // namespace Tarn
