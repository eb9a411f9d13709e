// Document records: polymorphic children read one after another through each of the library's
// byte streams, with the binder tests' stored classes registered (every property type, schema
// versions, nesting). The first byte picks the stream: 0 memory, 1 memory that hides its size,
// 2 the plain disk stream, 3 the package layer's stream over a plain file, 4 the package layer's
// stream over an entry of a mounted archive. Every object read must save and read back, and
// none may be left alive afterwards.

#include "tests/fuzz/FuzzHarness.h"

#include "mise/binder/BinderRegistry.h"
#include "mise/io/CFileIO_Reader.h"
#include "mise/io/FileIO_DefaultReader.h"
#include "platform/files/PackageSet.h"
#include "tests/mise/binder/BinderFixtures.h"
#include "tests/support/MemoryFileIO.h"
#include "tests/support/PackageFixture.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>

using namespace KstFuzz;

namespace {

constexpr const char* kEntry = "data/mise/fuzz.mse";

std::unique_ptr<Mise::IFileIO> OpenStream(int kind, const Bytes& bytes,
                                          std::unique_ptr<VL4::PackageSet>& set) {
    switch (kind) {
    case 0:
    case 1: {
        auto io = std::make_unique<TestSupport::MemoryFileIO>(bytes);
        io->SetSizeKnown(kind == 0);
        return io;
    }
    case 2: {
        auto io = std::make_unique<Mise::FileIO_DefaultReader>();
        if (!io->Open(ScratchFile("document", bytes).c_str())) return nullptr;
        return io;
    }
    case 3: {
        auto io = std::make_unique<Mise::CFileIO_Reader>();
        if (!io->Open(ScratchFile("document", bytes).c_str())) return nullptr;
        return io;
    }
    default: {
        const Tools::PackageKeyPair& key = TestSupport::TestPackageKey();
        const std::string archive = ScratchFile("document.pak", SingleEntryArchive(kEntry, bytes));
        set = std::make_unique<VL4::PackageSet>();
        if (!set->Mount(archive, key.GetPublicKey())) std::abort();
        set->SetCurrent();
        auto io = std::make_unique<Mise::CFileIO_Reader>();
        if (!io->Open(kEntry)) std::abort();
        return io;
    }
    }
}

// A record without a schema is read by the last schema read of its class, so each input
// starts from the classes as registered (an empty schema: every property, in name order), and
// what it does never depends on the inputs before it: a saved input replays as it was found.
template <class... Classes> void ForgetSchemas() {
    auto forget = [](Mise::IPropertyBinder& binder) {
        TestSupport::MemoryFileIO empty(Bytes(4, 0));
        if (!binder.ReadSchema(&empty, false)) std::abort();
    };
    (forget(Classes::StaticBinder()), ...);
}

void CheckSavesAndReadsBack(Mise::ISerializable& object) {
    Mise::IPropertyBinder* binder = BinderTest::BinderOf(object);
    if (!binder) std::abort();
    TestSupport::MemoryFileIO out;
    bool saved = false;
    if (!Mise::WriteObject(&out, *binder, object, &saved) || !saved) return;
    out.Rewind();
    if (!Mise::ReadObject(&out, Mise::RecordVersion)) {
        std::fprintf(stderr, "a document object that was read does not read back once saved\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (BinderTest::RegisterAll(), true);
    (void)registered;
    if (size == 0) return 0;
    ForgetSchemas<BinderTest::Sample, BinderTest::WriterV1, BinderTest::ReaderV2, BinderTest::Fresh,
                  BinderTest::Patterns, BinderTest::Ordered, BinderTest::Nest>();
    const int before = BinderTest::LiveObjects();
    {
        std::unique_ptr<VL4::PackageSet> set;
        const std::unique_ptr<Mise::IFileIO> io =
            OpenStream(data[0] % 5, Bytes(data + 1, data + size), set);
        if (!io) return 0;
        for (int children = 0; children < 64; ++children) {
            Mise::SerializablePtr object = Mise::ReadObject(io.get(), Mise::RecordVersion);
            if (!object) break;
            CheckSavesAndReadsBack(*object);
        }
        io->Close();
        VL4::PackageSet::ClearCurrent();
    }
    if (BinderTest::LiveObjects() != before) {
        std::fprintf(stderr, "document objects were left alive\n");
        std::abort();
    }
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    BinderTest::RegisterAll();
    auto record = [](auto fill) {
        TestSupport::MemoryFileIO out;
        fill(out);
        return out.Bytes();
    };
    auto write = [](TestSupport::MemoryFileIO& out, auto& object) {
        using Class = std::remove_reference_t<decltype(object)>;
        if (!Mise::WriteObject(&out, Class::StaticBinder(), object)) std::abort();
    };
    const Bytes samples = record([&](TestSupport::MemoryFileIO& out) {
        BinderTest::Sample sample;
        sample.s1 = "\x82\xa0 text";
        sample.l1 = -123456;
        write(out, sample);
        BinderTest::WriterV1 older;
        write(out, older);
        BinderTest::Patterns patterns;
        write(out, patterns);
        BinderTest::Ordered ordered;
        write(out, ordered);
    });
    const Bytes nested = record([&](TestSupport::MemoryFileIO& out) {
        auto inner = Mise::CreateByName("Nest");
        static_cast<BinderTest::Nest*>(inner.get())->child = Mise::CreateByName("Sample");
        BinderTest::Nest outer;
        outer.child = std::move(inner);
        write(out, outer);
        BinderTest::Fresh fresh;
        write(out, fresh);
    });
    std::vector<Seed> seeds;
    for (std::uint8_t stream = 0; stream < 5; ++stream) {
        seeds.push_back(Prefixed("samples-" + std::to_string(stream), stream, samples));
        seeds.push_back(Prefixed("nested-" + std::to_string(stream), stream, nested));
    }
    return seeds;
}

} // namespace KstFuzz
