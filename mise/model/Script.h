#pragma once
// The script of a document or a layer: source text or compiled bytecode that runs in an
// environment table the player prepares, and whose entry points "Init", "Update", "OnCreate"
// and "Draw" the player and the layer call.
//
// Entry points are fetched again whenever the environment's generation has grown since the last
// fetch: every binding to an environment and every CompileFile into it raises the generation,
// so functions a later file defines are found by the next call.
#include "mise/binder/BaseSerializable.h"
#include "mise/binder/Binder.h"
#include "port/d3d9/D3D9Types.h"
#include "sqrat/Object.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Mise {

using port::d3d9::HRESULT;

class Script final : public BaseSerializable {
public:
    // The text get-source gives for a compiled script.
    static constexpr const char* CompiledText =
        "/* This script is compiled. Can't read this. Don't edit this.*/";

    Script();
    ~Script() override;
    // Copies filePath, the code, the compiled flag and the changed mark; the copy is unbound.
    // A compiled script's copy keeps its bytecode, so copies made for staging run as the
    // original does.
    Script(const Script& other);
    Script& operator=(const Script& other);

    static Binder<Script>& StaticBinder();
    IPropertyBinder* GetBinder() { return &StaticBinder(); }

    // Record: flag, schema, values, u32 length and the code (source with its zero, or bytecode).
    // False at the first write that fails.
    bool Save(IFileIO* io) override;
    // A stored length of 0 reads as an empty script.
    bool Load(IFileIO* io, int version) override;
    bool QueryInterface(const std::type_info& type, void** out) override;
    void Release() override { delete this; }

    // Defines the BLEND constants and CompileFile in env, runs the code there (bytecode, the
    // file filePath names, or the source) and remembers env. E_FAIL for a null env, a source
    // that does not compile or a file that does not run; an error of the top-level code is
    // thrown as Sqrat::Exception.
    HRESULT Bind(const Sqrat::Object& env);
    void Unbind();
    // Call the entry point of that name with the environment as `this` and no arguments.
    // E_FAIL when unbound; otherwise 0, also when the entry point is missing or fails. A
    // failure is written to the console with the script's label, the place and the message,
    // once per entry point until the entry points are fetched again.
    HRESULT CallInit();
    HRESULT CallUpdate();
    HRESULT CallOnCreate();
    HRESULT CallDraw();

    // The source up to its first zero byte and 0; CompiledText and E_FAIL when compiled.
    HRESULT GetSource(std::string& out) const;
    // code := the n bytes and a zero; filePath := empty; changed := true. The compiled flag
    // stays as it was.
    HRESULT SetSource(const void* bytes, int n);
    int GetLength() const { return int(m_data.size()); }
    // Copies the whole code; E_FAIL for a null buffer or one smaller than the code.
    HRESULT GetData(void* buffer, int capacity) const;
    const std::vector<std::uint8_t>& GetCode() const { return m_data; }
    // The bytecode and the compiled flag together.
    void SetBytecode(std::vector<std::uint8_t> bytecode);

    bool IsBound() const { return !m_env.IsNull(); }
    const Sqrat::Object& GetEnvironment() const { return m_env; }
    // The name the script is compiled under, which its error lines name: the file the author
    // knows (the document's file, or the script file it came from); empty until set, when the
    // owner's name stands in.
    void SetLabel(std::string label) { m_label = std::move(label); }
    const std::string& GetLabel() const { return m_label; }
    bool IsChanged() const { return m_changed; }
    void ClearChanged() { m_changed = false; }

    // The generation of an environment: -1 before any binding or compile into it.
    static int Generation(const Sqrat::Object& env);
    // An environment enters with 0 and grows by 1 at each later binding or compile into it.
    static void RaiseGeneration(const Sqrat::Object& env);

    std::string filePath;
    bool compiled = false;

private:
    enum Entry { Init, Update, OnCreate, Draw, EntryCount };
    HRESULT CallEntry(Entry entry);

    std::array<Sqrat::Object, EntryCount> m_entries;
    Sqrat::Object m_env;
    int m_seenGeneration = -1;
    // Entry points whose failure was reported since the last fetch.
    unsigned m_reported = 0;
    std::vector<std::uint8_t> m_data;
    bool m_changed = false;
    std::string m_label;
    // The stored source failed to compile: it is not compiled again until it changes.
    bool m_uncompilable = false;
    // Gone with this script: a call that outlives it touches nothing of it afterwards.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// CompileFile(path, env) of the document scripts: runs the file (source or bytecode) read
// through the document streams in env and raises env's generation. False when the path or env
// is missing, the file does not open or the source fails to compile or run.
bool CompileFile(const char* path, const Sqrat::Object& env);

} // namespace Mise
