#pragma once

#include "engine/system/Object.h"
#include "sqrat/Object.h"
#include "sqrat/Table.h"

#include <memory>
#include <string>
#include <thread>

namespace port::os {
class DirectoryWatch;
}

namespace Tarn {

// Script class DirectoryWatchDog: watches a folder tree on disk and calls the script's handler
// for each change, on the game thread, in the update after the change. One watcher thread per
// object waits on the file system and only ever queues frame tasks; script values are touched
// on the game thread alone.
class DirectoryWatchDog : public Object {
public:
    // Script property names, in the order of the change kinds 1 to 5 they answer.
    enum Handler { Added, Removed, Modifed, OldName, NewName, HandlerCount };

    explicit DirectoryWatchDog(HSQUIRRELVM vm);
    ~DirectoryWatchDog() override;
    DirectoryWatchDog(const DirectoryWatchDog&) = delete;
    DirectoryWatchDog& operator=(const DirectoryWatchDog&) = delete;

    // Stops any earlier watch, then watches the tree at path (a data path). A path that is not
    // a folder, or a VM without a System to deliver to, leaves the object idle; nothing is
    // reported. A watcher thread the machine refuses leaves it idle too, said on stderr.
    void Init(const std::string& path);

    template <int H> Sqrat::Object GetHandler() const { return m_handlers[H]; }
    template <int H> void SetHandler(Sqrat::Object handler) { m_handlers[H] = handler; }

    bool IsWatching() const { return m_thread.joinable(); }

private:
    // What a queued change task holds of its watcher: gone once the watcher is destroyed.
    struct Link {
        DirectoryWatchDog* owner;
    };

    void Stop();
    void Dispatch(Handler handler, const std::string& name);
    static void Watch(std::shared_ptr<port::os::DirectoryWatch> watch, ISystem* system,
                      std::weak_ptr<Link> link);

    Sqrat::Object m_handlers[HandlerCount];
    std::shared_ptr<Link> m_link;
    std::shared_ptr<port::os::DirectoryWatch> m_watch;
    std::thread m_thread;
};

// Binds DirectoryWatchDog with Init and its five handler properties into the table.
void RegisterDirectoryWatchDog(Sqrat::TableBase& table);

} // namespace Tarn
