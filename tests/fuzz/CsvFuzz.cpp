// CSV files, text and VLCS, read into a script table or array, or walked cell by cell. The
// first byte picks the reader (bits 0-1: 0 table, 1 array, 2 the document's cursor, 3 VLCS row
// data straight into the document). A VLCS file whose spare byte (offset 4) has bit 7 set
// carries its row data unpacked: the harness packs it and fills in both sizes. A table that was
// read is written out as CSV and read once more.

#include "tests/fuzz/FuzzHarness.h"
#include "tests/fuzz/FuzzVm.h"

#include "engine/script/CsvDocument.h"
#include "engine/script/CsvTable.h"
#include "tools/lib/VLCSWriter.h"

#include <cstdlib>
#include <cstring>

using namespace KstFuzz;

namespace {

constexpr std::size_t kVLCSHeader = 13;

void PackVLCSRows(Bytes& file) {
    if (file.size() < kVLCSHeader || std::memcmp(file.data(), "VLCS", 4) != 0 || !(file[4] & 0x80))
        return;
    const Bytes rows(file.begin() + kVLCSHeader, file.end());
    const Bytes packed = Compress(rows);
    file.resize(5);
    PutU32(file, static_cast<std::uint32_t>(packed.size()));
    PutU32(file, static_cast<std::uint32_t>(rows.size()));
    file.insert(file.end(), packed.begin(), packed.end());
}

void Walk(Tarn::CsvDocument& document) {
    do {
        for (std::size_t guard = 0; document.CellsLeft() > 0 && guard < 100000; ++guard)
            document.ReadCell();
        document.ReadCell(); // past the row's end: an empty cell
    } while (document.NextRow());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int reader = data[0] & 3;
    Bytes file(data + 1, data + size);
    PackVLCSRows(file);

    if (reader == 3) {
        Tarn::CsvDocument document;
        document.ParseRowData(file.data(), file.size());
        Walk(document);
        return 0;
    }
    const std::string path = ScratchFile("input.csv", file);
    if (reader == 2) {
        Tarn::CsvDocument document;
        if (document.LoadCSVDocument(path.c_str())) Walk(document);
        return 0;
    }

    VmTurn vm;
    HSQUIRRELVM v = vm.v;
    if (reader == 0) {
        sq_newtable(v);
        if (!Tarn::LoadCSVtoTable(v, path.c_str(), -1)) return 0;
    } else {
        sq_newarray(v, 0);
        if (!Tarn::LoadCSVtoArray(v, path.c_str(), -1)) return 0;
    }
    const std::string saved = ScratchFolder() + "/saved.csv";
    if (!Tarn::SaveCSV(v, saved.c_str(), -1, 0)) return 0;
    sq_newtable(v);
    Tarn::LoadCSVtoTable(v, saved.c_str(), -1);
    return 0;
}

namespace KstFuzz {

std::vector<Seed> FuzzSeeds(const std::string&) {
    std::vector<Seed> seeds;
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    const std::string typed = "key,hp,name,rate,mask,alive\r\n"
                              "type,i,s,f,h,b\r\n"
                              "ryu,100,\"R, the first\",1.5,0x1F,true\r\n"
                              "ken,90,K,-0.25,0xff,false\r\n";
    seeds.push_back(Prefixed("typed-table", 0, text(typed)));
    seeds.push_back(Prefixed("typed-array", 1, text(typed)));
    seeds.push_back(Prefixed("cursor", 2, text("a,b,c\n1,,3\n\"quoted \"\"cell\"\"\",x\n")));
    seeds.push_back(Prefixed("integer-keys", 0, text("1,a\n2,b\n10,c\n")));
    seeds.push_back(Prefixed("shift-jis", 0, text("key,name\r\nk1,\x82\xa0\x82\xa2\r\n")));
    const std::vector<std::vector<std::string>> rows = {
        {"key", "hp", "name"}, {"type", "i", "s"}, {"ryu", "100", "R"}, {"ken", "90", "K"}};
    seeds.push_back(Prefixed("vlcs-table", 0, Tools::WriteVLCS(rows)));
    seeds.push_back(Prefixed("vlcs-cursor", 2, Tools::WriteVLCS(rows)));
    seeds.push_back(Prefixed("vlcs-rows", 3, Tools::VLCSRowData(rows)));
    Bytes unpacked = Tools::WriteVLCS(rows);
    unpacked.resize(kVLCSHeader);
    unpacked[4] = 0x80;
    const Bytes plain = Tools::VLCSRowData(rows);
    unpacked.insert(unpacked.end(), plain.begin(), plain.end());
    seeds.push_back(Prefixed("vlcs-unpacked", 1, unpacked));
    return seeds;
}

} // namespace KstFuzz
