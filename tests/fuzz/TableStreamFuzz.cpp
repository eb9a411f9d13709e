// Table streams, table dumps and table blobs read into a script table or array. The first byte
// picks the form (bits 0-1: 0 stream, 1 dump file, 2 blob, 3 stream into an array of eight) and,
// with bit 7, has the harness pack the rest as a plain table stream into that form, so that
// mutations reach the stream reader behind the zlib check; bit 6 then takes the blob's announced
// length from the input instead of the true one. Whatever is read must serialise again, and a
// stream the writer makes must read back whole.

#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/FuzzVm.h"

#include "engine/script/TableSerializer.h"
#include "engine/script/TableStreamReader.h"
#include "engine/script/TableStreamWriter.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>

using namespace KstFuzz;

namespace {

void CheckWriterOutputReads(HSQUIRRELVM v, SQInteger target) {
    Tarn::TableStreamWriter writer;
    if (!Tarn::SerializeTable(writer, v, target)) return; // something nested too deep
    const bool array = sq_gettype(v, target) == OT_ARRAY;
    if (array)
        sq_newarray(v, sq_getsize(v, target));
    else
        sq_newtable(v);
    Tarn::TableStreamReader reader(writer.Data(), writer.Size());
    if (!Tarn::DeserializeTable(reader, v, sq_gettop(v))) {
        std::fprintf(stderr, "a stream the writer made does not read back\n");
        std::abort();
    }
    sq_poptop(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputCursor in(data, size);
    const std::uint8_t options = in.U8();
    const bool pack = options & 0x80;
    const std::uint32_t announced = (options & 0x40) ? in.U32() : 0;
    const Bytes rest = in.Rest();

    VmTurn vm;
    HSQUIRRELVM v = vm.v;
    const int form = options & 3;
    if (form == 3)
        sq_newarray(v, 8);
    else
        sq_newtable(v);
    const SQInteger target = sq_gettop(v);

    switch (form) {
    case 0:
    case 3: {
        Tarn::TableStreamReader reader(rest.data(), rest.size());
        Tarn::DeserializeTable(reader, v, target);
        break;
    }
    case 1: {
        Bytes dump;
        if (pack) {
            const Bytes packed = Compress(rest);
            PutU32(dump, static_cast<std::uint32_t>(packed.size()));
            dump.insert(dump.end(), packed.begin(), packed.end());
        } else {
            dump = rest;
        }
        Tarn::LoadTableFromFile(v, ScratchFile("dump", dump).c_str(), target, nullptr);
        break;
    }
    case 2: {
        Bytes blob;
        if (pack) {
            PutU32(blob, (options & 0x40) ? announced : static_cast<std::uint32_t>(rest.size()));
            const Bytes packed = Compress(rest);
            blob.insert(blob.end(), packed.begin(), packed.end());
        } else {
            blob = rest;
        }
        Tarn::DeserializeTableFromBuffer(v, target, blob.data(),
                                         static_cast<std::uint32_t>(blob.size()));
        break;
    }
    }
    CheckWriterOutputReads(v, target);
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    const char* const tables[] = {
        "{ a = 1, b = 2.5, c = \"text\", d = true, e = null }",
        "{ list = [1, [2, [3, []]], { x = -7 }], [5] = \"five\", nested = { deeper = { n = 0 } } }",
        "{ name = \"\\x82\\xa0\\x82\\xa2\", score = 123456, ratio = -0.125, on = [true] }",
        "[10, \"b\", 3.0, { k = \"v\" }, [null, 1]]",
    };
    std::vector<Seed> seeds;
    int n = 0;
    for (const char* expression : tables) {
        FuzzVm vm;
        const SQInteger idx = vm.Push(expression);
        const bool array = sq_gettype(vm.v, idx) == OT_ARRAY;
        const std::string tag = std::to_string(n++);
        Tarn::TableStreamWriter writer;
        Tarn::SerializeTable(writer, vm.v, idx);
        const Bytes stream(writer.Data(), writer.Data() + writer.Size());
        auto add = [&](const std::string& name, std::uint8_t options, const Bytes& body) {
            seeds.push_back(Prefixed(name + "-" + tag, options, body));
        };
        add("stream", array ? 3 : 0, stream);
        add("dump-plain", 0x81, stream);
        add("blob-plain", 0x82, stream);
        if (array) continue; // dumps and blobs hold tables
        const std::string dumpPath = ScratchFolder() + "/seed-dump";
        if (!Tarn::SaveTable(vm.v, dumpPath.c_str(), idx)) std::abort();
        add("dump", 1, TestSupport::ReadBytes(dumpPath));
        std::vector<std::uint8_t> blob;
        Tarn::SerializeTableToVector(vm.v, idx, blob);
        add("blob", 2, blob);
    }
    return seeds;
}

} // namespace KstFuzz
