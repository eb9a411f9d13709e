#include "mise/model/Script.h"

#include "mise/binder/LocalScript.h"
#include "mise/binder/RecordIO.h"
#include "mise/binder/ReportedCall.h"
#include "mise/io/IFileIO.h"
#include "mise/model/ClassNames.h"
#include "mise/model/GamePath.h"
#include "platform/files/FailureReport.h"
#include "sqrat/Binding.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace Mise {
namespace {

constexpr const char* EntryNames[] = {"Init", "Update", "OnCreate", "Draw"};

// The blend modes of the graphics interface, as the scripts name them.
struct BlendConstant {
    const char* name;
    int value;
    const char* text;
};
constexpr BlendConstant BlendConstants[] = {
    {"BLEND_NORMAL", 0, "blend mode 0: the picture replaces what is below"},
    {"BLEND_ALPHA", 1, "blend mode 1: by the picture's alpha"},
    {"BLEND_ADD", 2, "blend mode 2: added"},
    {"BLEND_SUB", 3, "blend mode 3: subtracted"},
    {"BLEND_MULTI", 4, "blend mode 4: multiplied"},
    {"BLEND_INVERT", 5, "blend mode 5: what is below stays"},
};

// Generations by environment identity (the table object, not its contents). Game thread only.
std::map<const void*, int>& Generations() {
    static std::map<const void*, int> generations;
    return generations;
}

const void* Identity(const Sqrat::Object& env) {
    return env.GetObject()._unVal.pRefCounted;
}

// CompileFile(path, env) → bool.
SQInteger CompileFileNative(HSQUIRRELVM vm) {
    if (sq_gettop(vm) != 3) return Sqrat::detail::WrongCount(vm);
    bool compiled = false;
    const SQChar* path = nullptr;
    if (sq_gettype(vm, 2) == OT_STRING && SQ_SUCCEEDED(sq_getstring(vm, 2, &path)) &&
        sq_gettype(vm, 3) == OT_TABLE)
        compiled = CompileFile(path, Sqrat::Object::FromStack(vm, 3));
    sq_pushbool(vm, compiled ? SQTrue : SQFalse);
    return 1;
}

void DefineEnvironment(const Sqrat::Object& env) {
    HSQUIRRELVM vm = env.GetVM();
    for (const auto& [name, value, text] : BlendConstants) {
        Sqrat::detail::NewSlot(vm, env.GetObject(), name, false,
                               [&, v = value] { sq_pushinteger(vm, v); });
        Sqrat::Describe(env.GetObject(), name, text);
    }
    Sqrat::detail::NewSlot(vm, env.GetObject(), "CompileFile", false, [&] {
        Sqrat::NewGuardedNative(vm, &CompileFileNative, 0, "CompileFile");
    });
    Sqrat::Describe(env.GetObject(), "CompileFile",
                    "(path, table) -> bool: runs a script file of the packages with table as this");
}

// n bytes of code, read in pieces that grow as bytes arrive, so a damaged length costs no more
// memory than the stream really holds.
bool ReadCode(IFileIO* io, std::uint32_t n, std::vector<std::uint8_t>& out) {
    if (auto left = RemainingBytes(io); left && *left < n) {
        SkipToEnd(io);
        return false;
    }
    std::vector<std::uint8_t> code;
    constexpr std::uint32_t Chunk = 65536;
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t step = std::min(Chunk, n - done);
        code.resize(std::size_t(done) + step);
        if (!ReadExact(io, code.data() + done, step)) return false;
        done += step;
    }
    out = std::move(code);
    return true;
}

// A failing entry point is one line where the script stopped, in its own words; where no
// script line ran (a call with the wrong number of parameters), the script and the entry point.
void ReportFailure(const std::string& label, const char* entry,
                   const SqratEx::ScriptFailure& failure) {
    const std::string& file = !failure.source.empty() ? failure.source
                              : !label.empty()        ? label
                                                      : std::string("script");
    if (failure.line > 0)
        VL4::ReportScriptError(file, failure.line, failure.message);
    else
        VL4::ReportScriptError(file, std::string(entry) + ": " + failure.message);
}

} // namespace

Script::Script() : m_data(1, 0) {}

Script::~Script() = default;

Script::Script(const Script& other)
    : filePath(other.filePath), compiled(other.compiled), m_data(other.m_data),
      m_changed(other.m_changed), m_label(other.m_label), m_uncompilable(other.m_uncompilable) {}

Script& Script::operator=(const Script& other) {
    if (this == &other) return *this;
    filePath = other.filePath;
    compiled = other.compiled;
    m_data = other.m_data;
    m_changed = other.m_changed;
    m_label = other.m_label;
    m_uncompilable = other.m_uncompilable;
    return *this;
}

Binder<Script>& Script::StaticBinder() {
    static Binder<Script> binder(std::string(Names::Script.name), Names::Script.Alias(),
                                 [](TMemBinder<Script>& t) {
                                     t.AddValue("filePath", &Script::filePath);
                                     t.AddValue("compiled", &Script::compiled);
                                 });
    return binder;
}

bool Script::Save(IFileIO* io) {
    // A value that is not written leaves the record short: the save has failed.
    bool written = false;
    if (!io || !StaticBinder().SaveRecord(this, io, &written) || !written) return false;
    if (m_data.size() > UINT32_MAX) return false;
    const auto n = std::uint32_t(m_data.size());
    return WriteU32(io, n) && WriteExact(io, m_data.data(), n);
}

bool Script::Load(IFileIO* io, int version) {
    if (!io || version != RecordVersion) return false;
    if (!StaticBinder().LoadRecord(this, io)) return false;
    std::uint32_t n = 0;
    if (!ReadU32(io, n) || !ReadCode(io, n, m_data)) return false;
    m_changed = false;
    m_uncompilable = false;
    return true;
}

bool Script::QueryInterface(const std::type_info& type, void** out) {
    return QueryOwnThenBase<Script, BaseSerializable>(this, type, out);
}

HRESULT Script::Bind(const Sqrat::Object& env) {
    HSQUIRRELVM vm = env.GetVM();
    if (!vm || env.IsNull()) return port::d3d9::E_FAIL;
    DefineEnvironment(env);

    SqratEx::LocalScript code(vm);
    if (compiled) {
        // Bytecode the VM refuses leaves nothing to run.
        code.LoadBytecode(m_data.data(), m_data.size());
    } else if (!filePath.empty()) {
        const std::string file = StoredPathInGameFolder(nullptr, filePath);
        if (file.empty()) ReportOutsideGameFolder(filePath, "the script file of " + m_label);
        if (file.empty() || !CompileFile(file.c_str(), env)) return port::d3d9::E_FAIL;
    } else if (!m_data.empty() && m_data[0] != 0) {
        if (SqratEx::IsBytecode(m_data.data(), m_data.size())) {
            code.LoadBytecode(m_data.data(), m_data.size());
        } else {
            // The compiler has said why once; the same source, bound again (a staged copy of
            // its document), fails the same way without saying it again.
            if (m_uncompilable) return port::d3d9::E_FAIL;
            const auto* text = reinterpret_cast<const char*>(m_data.data());
            std::string error;
            if (!code.CompileString(std::string(text, strnlen(text, m_data.size())), error,
                                    m_label)) {
                m_uncompilable = true;
                return port::d3d9::E_FAIL;
            }
        }
    }
    // An error of the top-level code leaves as Sqrat::Exception, for the stage to handle.
    code.Run(env);

    m_env = env;
    RaiseGeneration(env);
    m_seenGeneration = Generation(env) - 1;
    for (Sqrat::Object& entry : m_entries)
        entry.Release();
    return 0;
}

void Script::Unbind() {
    for (Sqrat::Object& entry : m_entries)
        entry.Release();
    m_env.Release();
}

HRESULT Script::CallInit() {
    return CallEntry(Init);
}
HRESULT Script::CallUpdate() {
    return CallEntry(Update);
}
HRESULT Script::CallOnCreate() {
    return CallEntry(OnCreate);
}
HRESULT Script::CallDraw() {
    return CallEntry(Draw);
}

HRESULT Script::CallEntry(Entry entry) {
    if (m_env.IsNull()) return port::d3d9::E_FAIL;
    const int generation = Generation(m_env);
    if (generation < 0) return port::d3d9::E_FAIL;
    if (m_seenGeneration < generation) {
        // An ordinary read: a layer's script finds what its table lacks along its delegates.
        for (int i = 0; i < EntryCount; ++i)
            m_entries[std::size_t(i)] = m_env.GetSlot(EntryNames[i]);
        m_seenGeneration = generation;
        m_reported = 0;
    }
    // The call may unbind or even destroy this script: it works on its own copies.
    const Sqrat::Object fn = m_entries[entry];
    if (fn.IsNull()) return 0;
    const Sqrat::Object env = m_env;
    const std::string label = m_label;
    std::weak_ptr<char> alive = m_alive;
    SqratEx::ScriptFailure failure;
    if (SqratEx::CallReported(fn, env, &failure)) return 0;
    const bool stillHere = !alive.expired();
    if (stillHere && (m_reported & (1u << entry))) return 0;
    if (stillHere) m_reported |= 1u << entry;
    ReportFailure(label, EntryNames[entry], failure);
    return 0;
}

HRESULT Script::GetSource(std::string& out) const {
    if (compiled) {
        out = CompiledText;
        return port::d3d9::E_FAIL;
    }
    // A script stored without bytes has no terminator either: its source is the empty text.
    if (m_data.empty()) {
        out.clear();
        return 0;
    }
    const auto* text = reinterpret_cast<const char*>(m_data.data());
    out.assign(text, strnlen(text, m_data.size()));
    return 0;
}

HRESULT Script::SetSource(const void* bytes, int n) {
    if (!bytes || n < 0) n = 0;
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    std::vector<std::uint8_t> data(begin, begin + n);
    data.push_back(0);
    m_data = std::move(data);
    filePath.clear();
    m_changed = true;
    m_uncompilable = false;
    return 0;
}

HRESULT Script::GetData(void* buffer, int capacity) const {
    if (!buffer || capacity < 0 || std::size_t(capacity) < m_data.size()) return port::d3d9::E_FAIL;
    if (!m_data.empty()) std::memcpy(buffer, m_data.data(), m_data.size());
    return 0;
}

void Script::SetBytecode(std::vector<std::uint8_t> bytecode) {
    m_data = std::move(bytecode);
    compiled = true;
    filePath.clear();
    m_changed = true;
    m_uncompilable = false;
}

int Script::Generation(const Sqrat::Object& env) {
    if (env.IsNull()) return -1;
    auto& generations = Generations();
    auto it = generations.find(Identity(env));
    return it == generations.end() ? -1 : it->second;
}

void Script::RaiseGeneration(const Sqrat::Object& env) {
    if (env.IsNull()) return;
    auto [it, added] = Generations().try_emplace(Identity(env), 0);
    if (!added) ++it->second;
}

bool CompileFile(const char* path, const Sqrat::Object& env) {
    HSQUIRRELVM vm = env.GetVM();
    if (!path || !vm || env.IsNull()) return false;
    std::unique_ptr<IFileIO> io(OpenFileReader(path));
    if (!io) return false;
    const std::int64_t size = io->GetSize();
    if (size < 0 || size >= std::int64_t(UINT32_MAX)) {
        io->Close();
        return false;
    }
    std::vector<std::uint8_t> bytes(std::size_t(size) + 1, 0);
    if (size > 0) io->Read(bytes.data(), std::uint32_t(size));
    io->Close();

    SqratEx::LocalScript code(vm);
    if (SqratEx::IsBytecode(bytes.data(), std::size_t(size))) {
        if (code.LoadBytecode(bytes.data(), std::size_t(size)) == 0) {
            try {
                code.Run(env);
            } catch (const Sqrat::Exception&) {
                // The file is run for what it defines; its own outcome is not the caller's.
            }
        }
    } else {
        std::string error;
        if (!code.CompileString(reinterpret_cast<const char*>(bytes.data()), error, path))
            return false;
        try {
            code.Run(env);
        } catch (const Sqrat::Exception&) {
            return false;
        }
    }
    Script::RaiseGeneration(env);
    return true;
}

} // namespace Mise
