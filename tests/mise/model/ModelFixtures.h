#pragma once
// What the document-model tests share: a VM with the model's classes registered, records
// written to and read from memory, and small stored classes that stand in for the layouts and
// resource kinds built elsewhere.
#include "mise/binder/Binder.h"
#include "mise/binder/FlexibleClass.h"
#include "mise/model/ClassNames.h"
#include "mise/model/LayerLayout.h"
#include "mise/model/ModelBinders.h"
#include "mise/model/Resource.h"
#include "mise/model/ResourceInfo.h"
#include "tests/support/MemoryFileIO.h"
#include "tests/support/RecordBytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace ModelTest {

using Bytes = TestSupport::RecordBytes;

// Saves the object into a fresh stream.
template <class T> std::vector<std::uint8_t> Saved(T& object) {
    TestSupport::MemoryFileIO io;
    EXPECT_TRUE(object.Save(&io));
    return io.Bytes();
}

// The Load of the stand-in classes: version 1 and every value read.
template <class T> bool LoadWhole(T* object, Mise::IFileIO* io, int version) {
    bool values = false;
    return io && version == Mise::RecordVersion &&
           T::StaticBinder().LoadRecord(object, io, &values) && values;
}

// Their Save: false when any write fails.
template <class T> bool SaveWhole(T* object, Mise::IFileIO* io) {
    bool written = false;
    return T::StaticBinder().SaveRecord(object, io, &written) && written;
}

// Live objects of the stand-in classes, to see each one go exactly once.
inline int& Live() {
    static int n = 0;
    return n;
}

// A layout with one stored value of each kind the model's records carry.
class TestLayout final : public Mise::LayerLayout {
public:
    TestLayout() { ++Live(); }
    ~TestLayout() override { --Live(); }
    static Mise::Binder<TestLayout>& StaticBinder();
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO* io) override { return SaveWhole(this, io); }
    bool Load(Mise::IFileIO* io, int version) override { return LoadWhole(this, io, version); }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return Mise::QueryOwnThenBase<TestLayout, Mise::BaseSerializable>(this, type, out);
    }
    void Release() override { delete this; }
    Mise::LayoutPtr Clone() override {
        auto* copy = new TestLayout();
        copy->text = text;
        copy->number = number;
        return Mise::AdoptLayout(copy);
    }
    Mise::HRESULT Update() override { return 0; }
    Mise::HRESULT Draw(float, float) override { return 0; }
    Mise::HRESULT BindScript() override { return 0; }

    std::string text = "layout";
    std::int32_t number = 7;
};

// A stored class that is not a layout.
class NotALayout final : public Mise::BaseSerializable {
public:
    NotALayout() { ++Live(); }
    ~NotALayout() override { --Live(); }
    static Mise::Binder<NotALayout>& StaticBinder();
    bool Save(Mise::IFileIO* io) override { return SaveWhole(this, io); }
    bool Load(Mise::IFileIO* io, int version) override {
        return io && version == Mise::RecordVersion && StaticBinder().LoadRecord(this, io);
    }
    void Release() override { delete this; }
    std::int32_t number = 1;
};

// A resource kind with a script class of its own.
class TestResource final : public Mise::Resource {
public:
    TestResource() { ++Live(); }
    ~TestResource() override { --Live(); }
    static Mise::Binder<TestResource>& StaticBinder();
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO* io) override { return SaveWhole(this, io); }
    bool Load(Mise::IFileIO* io, int version) override { return LoadWhole(this, io, version); }
    bool QueryInterface(const std::type_info& type, void** out) override {
        return Mise::QueryOwnThenBase<TestResource, Mise::Resource>(this, type, out);
    }
    Mise::HRESULT RegisterClass(HSQUIRRELVM vm) override;
    Mise::HRESULT SetToTable(const Sqrat::Object& table, const char* name) override {
        return SetToTableAs(this, table, name);
    }
    Mise::HRESULT AddToTable(const Sqrat::Object& table, const char* name) override {
        return AddToTableAs(this, table, name);
    }
    int PushInstance(HSQUIRRELVM vm) override { return PushInstanceAs(this, vm); }
    Mise::ResourcePtr Clone() override {
        auto* copy = new TestResource();
        CopyResourceValues(*copy);
        copy->payload = payload;
        return copy->Self();
    }
    std::string GetTypeName() override { return "test"; }
    void PreDraw() override {}
    void PostDraw() override {}
    void Update(int) override {}
    void BeginStage(int) override {}
    void EndStage() override {}

    std::int32_t payload = 0;
};

// A descriptor kind.
class TestInfo final : public Mise::ResourceInfo {
public:
    static Mise::Binder<TestInfo>& StaticBinder();
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO* io) override { return SaveInfo(this, io); }
    bool Load(Mise::IFileIO* io, int) override { return LoadInfo(this, io); }
    void Release() override { delete this; }
    bool LoadResource(const char*, bool) override { return true; }
    bool ReleaseResource() override { return true; }
};

// Stands in for the layout registered under row N of the table of layout classes.
template <std::size_t N> class NamedLayout final : public Mise::LayerLayout {
public:
    static Mise::Binder<NamedLayout>& StaticBinder() {
        static Mise::Binder<NamedLayout> binder(std::string(Mise::LayoutClassNames[N].name),
                                                Mise::LayoutClassNames[N].Alias(), nullptr);
        return binder;
    }
    Mise::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
    bool Save(Mise::IFileIO* io) override { return SaveWhole(this, io); }
    bool Load(Mise::IFileIO* io, int) override { return StaticBinder().LoadRecord(this, io); }
    void Release() override { delete this; }
    Mise::LayoutPtr Clone() override { return Mise::AdoptLayout(new NamedLayout()); }
    Mise::HRESULT Update() override {
        ++Updates();
        return 0;
    }
    // Update calls on layouts of this class so far.
    static int& Updates() {
        static int n = 0;
        return n;
    }
    Mise::HRESULT Draw(float, float) override { return 0; }
    Mise::HRESULT BindScript() override { return 0; }
};

template <std::size_t... N> void RegisterNamedLayouts(std::index_sequence<N...>) {
    Mise::RegisterBinders<NamedLayout<N>...>();
}

inline void RegisterAll() {
    Mise::RegisterModelBinders();
    Mise::RegisterBinders<TestLayout, NotALayout, TestResource, TestInfo>();
    RegisterNamedLayouts(std::make_index_sequence<std::size(Mise::LayoutClassNames)>());
}

void QuietPrint(HSQUIRRELVM, const SQChar*, ...);

// The start of a document file as the hand-worked tests expect it: the file header, then the
// document's schema and its default values but for the two given.
void DocumentHead(Bytes& out, const std::string& stName, std::int32_t screenWidth);
// The schema flag and the stored schema of a layer, and of a script, as their records begin.
void LayerSchema(Bytes& out);
void ScriptSchema(Bytes& out);

// Runs src in the VM's root table; "" or the error.
std::string RunScript(HSQUIRRELVM vm, const std::string& src);

// A VM that prints nothing, closed with the object.
struct ScopedVM {
    ScopedVM();
    ~ScopedVM();
    ScopedVM(const ScopedVM&) = delete;
    ScopedVM& operator=(const ScopedVM&) = delete;
    HSQUIRRELVM vm;
};

// A VM of its own for each test.
class VMTest : public ::testing::Test {
protected:
    VMTest();
    ~VMTest() override;
    // Runs src in the root table; "" or the error.
    std::string Run(const std::string& src);
    // Compiled bytes of src, as the VM writes closures.
    std::vector<std::uint8_t> Bytecode(const std::string& src);
    template <class T> T Global(const char* name) {
        return Sqrat::RootTable(vm).GetSlot(name).Cast<T>();
    }
    Sqrat::Table NewTable() { return Sqrat::Table(vm); }

    HSQUIRRELVM vm = nullptr;
};

} // namespace ModelTest
