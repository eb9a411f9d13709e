// The document library's script host: one instance per `libmise` table (the process-wide one the
// shell binds at boot, and one per table scripts make with CreateEnv). It puts the document
// functions into its table, keeps the loaded documents with their players and advances and draws
// them every frame. Documents always live in the lists of the root instance (the first one in the
// VM's service list); each names the instance whose Update advances it.
#pragma once

#include "mise/script/IScriptAPI.h"
#include "mise/script/MiseHolder.h"
#include "mise/script/ScriptExtendPlugin.h"
#include "mise/script/ScriptUtility.h"
#include "sqrat/Object.h"
#include "sqrat/ServiceList.h"
#include "sqrat/Table.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Mise {

class ScriptAPI : public IScriptAPI {
public:
    static ScriptAPI& Instance();

    ScriptAPI() = default;
    ~ScriptAPI() override;
    ScriptAPI(const ScriptAPI&) = delete;
    ScriptAPI& operator=(const ScriptAPI&) = delete;

    // Once per update on the game thread, after the engine's.
    int Update() override;
    // Inside the render lock, around the engine's render function.
    int PrepareDraw() override;
    int Draw(float x, float y) override;
    int AddPending(std::shared_ptr<MiseHolder> holder) override;
    int GetValue(const char* name, int* value) override;
    int SetValue(const char* name, int value) override;
    bool BindNamed(HSQUIRRELVM vm, const char* name) override;

    // Puts `focus` and the document functions into the table, binds each function to the table
    // as its environment, ties the instance to the table's VM and registers it in that VM's
    // service list. A bound instance is closed first.
    bool Bind(Sqrat::Table table);
    // At shut-down, while the VM is open: empties the table, releases child environments, lets
    // go of every document, leaves the service list and forgets the VM.
    void Release();
    // Lets go of plug-ins and searches; returns at once when no VM is held.
    void Close();

    // The instance a native runs for: with useEnvironment, the one named by its `this` table's
    // `_libmise_api_instance`; otherwise (or without one) the root instance of the VM.
    static ScriptAPI* FromEnv(HSQUIRRELVM vm, bool useEnvironment);
    // Bound, and to the VM that vm's thread belongs to.
    bool BelongsTo(HSQUIRRELVM vm) const;

    // The console log level of this instance's table, -1..6.
    int GetLogLevel() const { return m_logLevel; }
    void SetLogLevel(int level);
    // Open file searches by id; ids start at 1 and are never given twice.
    int AddSearch(std::unique_ptr<FileSearch> search);
    FileSearch* GetSearch(int id);
    bool CloseSearch(int id);

    // The documents of this instance's lists, for those who watch them go.
    std::vector<std::weak_ptr<MiseHolder>> ActiveDocuments() const;
    std::size_t PendingCount() const;

    // Folders LoadPlugin searches, in order, each inside the executable's directory; those of
    // the root instance serve every environment of its VM.
    std::vector<std::string> pluginFolders;
    // What LoadPlugin's table holds in its slot `instance`: the plug-in is kept while it lives.
    struct PluginHolder {
        std::weak_ptr<ScriptExtendPlugin> plugin;
        std::shared_ptr<void> life = std::make_shared<char>();
    };
    // The plug-ins this instance updates, in load order.
    std::vector<std::shared_ptr<ScriptExtendPlugin>> ActivePlugins() const;
    // The VM the API is bound to; the shell clears it before Close at shut-down.
    HSQUIRRELVM vm = nullptr;

private:
    struct Natives;
    using HolderList = std::vector<std::shared_ptr<MiseHolder>>;

    void Unlink();
    // Lets go of the bound table; an environment's table owns the instance, not the reverse.
    void DropTable();
    void ClearDocuments(ScriptAPI& root);
    // Empties the plug-in list; the plug-ins are released and unloaded outside the lock.
    void ClearPlugins();
    void UpdatePlugins();
    void DropUnwantedPlugins();
    // Makes an environment table with an instance of its own, remembered as a child.
    Sqrat::Table CreateEnv();

    std::recursive_mutex m_apiLock;
    Sqrat::Table m_table;
    std::vector<std::weak_ptr<ScriptAPI>> m_children; // made by CreateEnv, owned by their tables
    bool m_tableHeldByScript = false;
    std::map<std::string, int> m_values;
    int m_logLevel = 5;
    std::map<int, std::unique_ptr<FileSearch>> m_searches;
    int m_lastSearch = 0;
    HolderList m_active;
    HolderList m_pending;
    mutable std::recursive_mutex m_documentLock;
    bool m_clearDocuments = false;
    std::vector<std::shared_ptr<ScriptExtendPlugin>> m_plugins;
    mutable std::recursive_mutex m_pluginLock;
    bool m_clearPlugins = false;

    Sqrat::ServiceNode m_node;
    HSQUIRRELVM m_linkedVM = nullptr;
};

} // namespace Mise
