// The document library's script API: the `libmise` table of one VM, the documents and plug-ins it
// owns, and their per-frame update and drawing. One instance per process.
#pragma once

#include "sqrat/ServiceList.h"
#include "sqrat/Table.h"

#include <string>
#include <vector>

namespace Mise {

class ScriptAPI {
public:
    static ScriptAPI& Instance();

    ScriptAPI() = default;
    ~ScriptAPI();
    ScriptAPI(const ScriptAPI&) = delete;
    ScriptAPI& operator=(const ScriptAPI&) = delete;

    // Binds the document functions into the table, ties the instance to the table's VM and
    // registers it in that VM's service list.
    void Bind(Sqrat::Table table);
    // Once per update on the game thread, after the engine's.
    void Update();
    void PrepareDraw();
    void Draw(float x, float y);
    // At shut-down, while the VM is open: lets go of the documents and the table, leaves the
    // service list and forgets the VM. Nothing when no VM is held.
    void Release();
    // Lets go of plug-ins and document lists; returns at once when no VM is held.
    void Close();

    // Folders LoadPlugin searches, in order.
    std::vector<std::string> pluginFolders;
    // The VM the API is bound to; the shell clears it before Close at shut-down.
    HSQUIRRELVM vm = nullptr;

private:
    void Unlink();

    Sqrat::Table m_table;
    Sqrat::ServiceNode m_node;
    HSQUIRRELVM m_linkedVM = nullptr;
};

} // namespace Mise
