#include "mise/script/ScriptAPI.h"

#include "mise/model/ModelBinders.h"

#include <typeinfo>
#include <utility>

namespace Mise {

ScriptAPI& ScriptAPI::Instance() {
    static ScriptAPI instance;
    return instance;
}

ScriptAPI::~ScriptAPI() {
    // A VM still linked here was closed without Release; its list is gone with it.
    m_table.GetVM() = nullptr;
    sq_resetobject(&m_table.GetObject());
}

void ScriptAPI::Bind(Sqrat::Table table) {
    // Documents are read through this API: their classes must be known by class id first.
    RegisterModelBinders();
    Unlink();
    m_table = std::move(table);
    vm = m_table.GetVM();
    if (!vm) return;
    m_node.object = this;
    m_node.type = &typeid(ScriptAPI);
    Sqrat::AppendService(vm, &m_node);
    m_linkedVM = vm;
}

void ScriptAPI::Update() {}

void ScriptAPI::PrepareDraw() {}

void ScriptAPI::Draw(float, float) {}

void ScriptAPI::Release() {
    if (!vm) return;
    Unlink();
    m_table.Release();
    vm = nullptr;
}

void ScriptAPI::Close() {
    if (!vm) return;
    Unlink();
    m_table.Release();
    vm = nullptr;
}

void ScriptAPI::Unlink() {
    if (m_linkedVM) Sqrat::RemoveService(m_linkedVM, this, typeid(ScriptAPI));
    m_linkedVM = nullptr;
}

} // namespace Mise
