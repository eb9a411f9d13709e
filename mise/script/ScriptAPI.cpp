#include "mise/script/ScriptAPI.h"

#include <typeinfo>
#include <utility>

namespace Mise {

ScriptAPI& ScriptAPI::Instance() {
    static ScriptAPI instance;
    return instance;
}

ScriptAPI::~ScriptAPI() {
    // A VM still linked here was closed without Release; its list is gone with it.
    table_.GetVM() = nullptr;
    sq_resetobject(&table_.GetObject());
}

void ScriptAPI::Bind(Sqrat::Table table) {
    Unlink();
    table_ = std::move(table);
    vm = table_.GetVM();
    if (!vm) return;
    node_.object = this;
    node_.type = &typeid(ScriptAPI);
    Sqrat::AppendService(vm, &node_);
    linkedVM_ = vm;
}

void ScriptAPI::Update() {}

void ScriptAPI::PrepareDraw() {}

void ScriptAPI::Draw(float, float) {}

void ScriptAPI::Release() {
    if (!vm) return;
    Unlink();
    table_.Release();
    vm = nullptr;
}

void ScriptAPI::Close() {
    if (!vm) return;
    Unlink();
    table_.Release();
    vm = nullptr;
}

void ScriptAPI::Unlink() {
    if (linkedVM_) Sqrat::RemoveService(linkedVM_, this, typeid(ScriptAPI));
    linkedVM_ = nullptr;
}

} // namespace Mise
