/*
 * Builds the stored classes, expected bytes and Squirrel VMs that the model tests run against.
 * Each StaticBinder describes one class's stored values on its first call and returns the same
 * object from then on; the classes' Save and Load go through it. The byte writers append to the
 * caller's buffer, so a test composes a record by calling them in the order the bytes appear.
 * Scripts run through RunScript, whichever fixture owns the VM.
 */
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
    // The second argument is the alias, the place where NamedLayout passes its row's Alias(). It
    // has the form MSVC gives run-time type names and spells the class with a leading C, unlike
    // the plain name before it.
    static Mise::Binder<TestResource> binder("TestResource", ".?AVCTestResource@@",
                                             [](Mise::TMemBinder<TestResource>& t) {
                                                 // The values shared by all resources have to be
                                                 // added here as well; payload alone would leave them
                                                 // out of the record.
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

// Takes the variadic signature sq_setprintfunc expects and drops its arguments, so neither script
// output nor VM errors reach the test log.
void QuietPrint(HSQUIRRELVM, const SQChar*, ...) {}

void DocumentHead(Bytes& out, const std::string& stName, std::int32_t screenWidth) {
    out.Raw("MSE1").U32(1).U32(0);
    const std::pair<const char*, std::int32_t> schema[] = {
        {"autostart", 2},    {"canvasA", 0},         {"canvasB", 0},
        {"canvasG", 0},      {"canvasR", 0},         {"loop", 2},
        {"marginBottom", 0}, {"marginLeft", 0},      {"marginRight", 0},
        {"marginTop", 0},    {"offsetX", 1},         {"offsetY", 1},
        {"resolutionMs", 0}, {"screenHeight", 0},    {"screenWidth", 0},
        {"stName", 3},       {"templateLayerID", 0}, {"use_external_script", 2},
        {"visible", 2}};
    // The count comes from the table, here 19, so adding a row keeps the two in step.
    out.U8(1).U32(std::uint32_t(std::size(schema)));
    for (const auto& [name, code] : schema)
        out.Entry(name, code);
    // Values follow in schema order, not grouped by meaning: autostart 0, the four canvas channels
    // 255, loop 1. Code 2 is written as one byte, 0 as four bytes, 1 as a float and 3 as a string.
    out.U8(0).U32(255).U32(255).U32(255).U32(255).U8(1);
    out.U32(128).U32(128).U32(128).U32(128).F32(0.0f).F32(0.0f);
    // resolutionMs, screenHeight, screenWidth, stName, templateLayerID, use_external_script and
    // visible close the record. Moving a schema row means moving its value too.
    out.U32(16).U32(720).I32(screenWidth).Str(stName).I32(-1).U8(0).U8(1);
}

void ScriptSchema(Bytes& out) {
    out.U8(1).U32(2).Entry("compiled", 2).Entry("filePath", 3);
}

void LayerSchema(Bytes& out) {
    const std::pair<const char*, std::int32_t> schema[] = {{"debugOnly", 2},
                                                           {"dst_x", 1},
                                                           {"dst_y", 1},
                                                           {"dst_z", 1},
                                                           {"expand", 2},
                                                           {"layerID", 0},
                                                           {"ox", 1},
                                                           {"oy", 1},
                                                           {"oz", 1},
                                                           {"parentID", 0},
                                                           {"prev_x", 1},
                                                           {"prev_y", 1},
                                                           {"prev_z", 1},
                                                           {"resourceID", 0},
                                                           {"sampling_filter", 0},
                                                           {"stName", 3},
                                                           {"useKeyTimeline", 2},
                                                           {"visible", 2}};
    out.U8(1).U32(std::uint32_t(std::size(schema)));
    for (const auto& [name, code] : schema)
        out.Entry(name, code);
}

VMTest::VMTest() {
    // Binders are registered before the VM exists, so a derived test can use both from its first
    // line.
    RegisterAll();
    vm = sq_open(1024);
    sq_setprintfunc(vm, QuietPrint, QuietPrint);
}

VMTest::~VMTest() {
    sq_close(vm);
}

std::string RunScript(HSQUIRRELVM vm, const std::string& src) {
    Sqrat::Script script(vm);
    std::string err;
    // The prefix tells a compile error from a run-time one, which is returned as it is.
    if (!script.CompileString(src, err, "test")) return "compile: " + err;
    if (!script.Run(err)) return err;
    return "";
}

ScopedVM::ScopedVM() : vm(sq_open(1024)) {
    sq_setprintfunc(vm, QuietPrint, QuietPrint);
}

ScopedVM::~ScopedVM() {
    sq_close(vm);
}

std::string VMTest::Run(const std::string& src) {
    return RunScript(vm, src);
}

// Compiles without running. A failure is recorded but does not stop the test, so callers may get
// an empty or partial vector.
std::vector<std::uint8_t> VMTest::Bytecode(const std::string& src) {
    std::vector<std::uint8_t> out;
    const SQInteger top = sq_gettop(vm);
    if (SQ_FAILED(sq_compilebuffer(vm, src.data(), SQInteger(src.size()), "compiled", SQTrue))) {
        sq_settop(vm, top);
        ADD_FAILURE() << "does not compile: " << src;
        return out;
    }
    // The VM hands over the closure in pieces, so each is appended. Returning the full size
    // reports the piece as written.
    auto write = [](SQUserPointer up, SQUserPointer data, SQInteger size) -> SQInteger {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(up);
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
        return size;
    };
    if (SQ_FAILED(sq_writeclosure(vm, write, &out))) ADD_FAILURE() << "cannot write " << src;
    // Drops the compiled closure, leaving the stack as deep as it was on entry.
    sq_settop(vm, top);
    return out;
}

} // namespace ModelTest
