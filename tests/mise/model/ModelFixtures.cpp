#include "tests/mise/model/ModelFixtures.h"

#include "sqrat/Script.h"

#include <cstdarg>

namespace ModelTest {

Mise::Binder<TestLayout>& TestLayout::StaticBinder() {
    static Mise::Binder<TestLayout> binder("TestLayout", nullptr,
                                           [](Mise::TMemBinder<TestLayout>& t) {
                                               t.AddValue("text", &TestLayout::text);
                                               t.AddValue("number", &TestLayout::number);
                                           });
    return binder;
}

Mise::Binder<NotALayout>& NotALayout::StaticBinder() {
    static Mise::Binder<NotALayout> binder(
        "NotALayout", nullptr,
        [](Mise::TMemBinder<NotALayout>& t) { t.AddValue("number", &NotALayout::number); });
    return binder;
}

Mise::Binder<TestResource>& TestResource::StaticBinder() {
    static Mise::Binder<TestResource> binder("TestResource", ".?AVCTestResource@@",
                                             [](Mise::TMemBinder<TestResource>& t) {
                                                 Mise::Resource::RegisterResourceValues(t);
                                                 t.AddValue("payload", &TestResource::payload);
                                             });
    return binder;
}

Mise::HRESULT TestResource::RegisterClass(HSQUIRRELVM vm) {
    if (!vm) return port::d3d9::E_INVALIDARG;
    Mise::SqratEx::FlexibleClass<TestResource, Mise::SqratEx::MiseResourceAllocator<TestResource>>(
        vm, "TestResource")
        .Var("payload", &TestResource::payload)
        .Var("stName", &Mise::Resource::stName);
    return 0;
}

Mise::Binder<TestInfo>& TestInfo::StaticBinder() {
    static Mise::Binder<TestInfo> binder("TestInfo", nullptr, [](Mise::TMemBinder<TestInfo>& t) {
        Mise::ResourceInfo::RegisterInfoValues(t);
    });
    return binder;
}

void QuietPrint(HSQUIRRELVM, const SQChar*, ...) {}

VMTest::VMTest() {
    RegisterAll();
    vm = sq_open(1024);
    sq_setprintfunc(vm, QuietPrint, QuietPrint);
}

VMTest::~VMTest() {
    sq_close(vm);
}

std::string VMTest::Run(const std::string& src) {
    Sqrat::Script script(vm);
    std::string err;
    if (!script.CompileString(src, err, "test")) return "compile: " + err;
    if (!script.Run(err)) return err;
    return "";
}

std::vector<std::uint8_t> VMTest::Bytecode(const std::string& src) {
    std::vector<std::uint8_t> out;
    const SQInteger top = sq_gettop(vm);
    if (SQ_FAILED(sq_compilebuffer(vm, src.data(), SQInteger(src.size()), "compiled", SQTrue))) {
        sq_settop(vm, top);
        ADD_FAILURE() << "does not compile: " << src;
        return out;
    }
    auto write = [](SQUserPointer up, SQUserPointer data, SQInteger size) -> SQInteger {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(up);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
        return size;
    };
    if (SQ_FAILED(sq_writeclosure(vm, write, &out))) ADD_FAILURE() << "cannot write " << src;
    sq_settop(vm, top);
    return out;
}

} // namespace ModelTest
