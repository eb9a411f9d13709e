/*
 * Checks CSV reading and writing at two levels: CsvDocument on its own, and the loaders and
 * SaveCSV working on script values in a Squirrel VM. The fixture pushes a script literal as the
 * target, hands its stack index to a loader and then stores the same object in the global `got`,
 * where script expressions compare it. Loads and saves go through files in a temporary folder. The
 * current package set is shared state that decides where files are read from, so it has to be
 * cleared around a test that sets one.
 */
#include "engine/script/CsvDocument.h"
#include "engine/script/CsvTable.h"

#include "platform/files/PackageSet.h"
#include "tests/engine/script/SerializerVm.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ZlibNoise.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"
#include "tools/lib/VLCSWriter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using ByteList = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::string>>;
using SerializerTest::Vm;
using TestSupport::ReadBytes;
using TestSupport::WriteBytes;
using TestSupport::WriteText;
using namespace Tarn;

namespace {

std::string Text(const ByteList& b) {
    return std::string(b.begin(), b.end());
}

class Csv : public ::testing::Test {
protected:
    // A set left current by another test would hide the disk, since loads then look only at
    // package entries and files written to the temporary folder would seem missing.
    void SetUp() override { VL4::PackageSet::ClearCurrent(); }

    // Writes text to a file and loads it into the global `got` (a table unless kind says
    // array), which starts as `start`.
    bool LoadText(const std::string& text, const char* kind = "table",
                  const char* start = nullptr) {
        const std::string path = dir.File("t.csv");
        EXPECT_TRUE(WriteText(path, text));
        return LoadFile(path, kind, start);
    }

    // Fills the value built from `start` in place and publishes it as `got` even when the load
    // fails, which lets a test check that a failed load left the old contents alone. `start` is
    // script source, such as { old = 1 }.
    bool LoadFile(const std::string& path, const char* kind = "table",
                  const char* start = nullptr) {
        // Without a `start` the target is an empty container of the kind being loaded; the
        // wrong-target test passes the other kind on purpose.
        if (!start) start = std::string(kind) == "table" ? "{}" : "[]";
        const SQInteger target = vm.Push(start);
        const SQInteger top = sq_gettop(vm.v);
        const bool ok = std::string(kind) == "table" ? LoadCSVtoTable(vm.v, path.c_str(), target)
                                                     : LoadCSVtoArray(vm.v, path.c_str(), target);
        // The loaders must leave the VM stack at the height they found it, whether they succeed or
        // fail, or a calling native would find its values at other positions.
        EXPECT_EQ(sq_gettop(vm.v), top);
        vm.SetGlobal("got", target);
        // `target` is an absolute position, so this drops the target and whatever lies above it,
        // and repeated loads in one test start at the same height.
        sq_settop(vm.v, target - 1);
        return ok;
    }

    // Returns the bytes SaveCSV wrote. A null `header` becomes index 0, which is no valid Squirrel
    // stack position and stands for no header; the literal "null" passes a real script null
    // instead.
    std::string Save(const char* object, const char* header, bool* ok = nullptr) {
        const std::string path = dir.File("out.csv");
        // Removes the previous output first, so that a save which writes nothing cannot pass for
        // one that wrote the earlier text.
        std::remove(path.c_str());
        const SQInteger o = vm.Push(object);
        const SQInteger h = header ? vm.Push(header) : 0;
        const bool saved = SaveCSV(vm.v, path.c_str(), o, h);
        if (ok) *ok = saved;
        // The object was pushed before the header, so cutting back to just below the object
        // removes both.
        sq_settop(vm.v, o - 1);
        return Text(ReadBytes(path));
    }

    Vm vm;
    TestSupport::GameFolder dir;
};

} // namespace

TEST(CsvText, SplitsRowsAndCells) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    // A Shift-JIS lead byte takes the next byte with it, so a comma, quote, hash sign or line feed
    // there loses its meaning: after 0x81 the comma belongs to the pair, and the cell holds 0x81,
    // the comma and x. For `a,b # note` the cells a and b were already read when the comment
    // starts and are still dropped, which leaves only the row c.
    const std::vector<Case> cases = {
        {"empty line between CR LF lines, no final line end", "a,b\r\n\r\nc", {{"a", "b"}, {"c"}}},
        {"quoted comma", "x,\"1,2\",y", {{"x", "1,2", "y"}}},
        {"empty cells", "x,,y\n,\n", {{"x", "", "y"}, {"", ""}}},
        {"trailing comma", "a,b,\n", {{"a", "b", ""}}},
        {"comment drops the whole line", "a,b # note\nc", {{"c"}}},
        {"comment inside quotes runs to the closing quote", "\"a#b\nz\",c\nd", {{"d"}}},
        {"comment at the end of the text adds nothing", "a\nb,c#x", {{"a"}}},
        {"quotes are not stored", "\"ab\"c,\"\"", {{"abc", ""}}},
        {"a line feed ends a row inside quotes", "\"a\nb\"", {{"a"}, {"b"}}},
        {"only empty lines", "\r\n\n\r\n", {}},
        {"an empty quoted line adds nothing", "\"\"\nq", {{"q"}}},
        {"last line without a line feed", "a", {{"a"}}},
        {"Shift-JIS trail bytes are data",
         "\x95\x5C,\x81,x\n\x81\"y\x81#z",
         {{"\x95\x5C", "\x81,x"}, {"\x81\"y\x81#z"}}},
        {"Shift-JIS lead byte at the very end", "a,\x83", {{"a", "\x83"}}},
        {"Shift-JIS pair keeps a line feed", "\xE0\nb", {{"\xE0\nb"}}},
    };
    for (const Case& c : cases) {
        CsvDocument document;
        document.ParseCSVText(c.text.c_str());
        EXPECT_EQ(document.Rows(), c.rows) << c.name;
    }
}

// The cursor does not cross a row end by itself: after a and b, ReadCell gives empty strings until
// NextRow is called. An empty string alone does not mark the end, since a cell may be empty too;
// CellsLeft and AtEnd tell the cases apart. NextRow also steps past the last row, and returns
// false when it does.
TEST(CsvText, CursorHandsOutCellsAndEmptiesAtRowEnds) {
    CsvDocument document;
    document.ParseCSVText("a,b\nc");
    EXPECT_EQ(document.ReadCell(), "a");
    EXPECT_EQ(document.CellsLeft(), 1u);
    EXPECT_EQ(document.ReadCell(), "b");
    EXPECT_EQ(document.ReadCell(), "");
    EXPECT_TRUE(document.NextRow());
    EXPECT_EQ(document.ReadCell(), "c");
    EXPECT_FALSE(document.NextRow());
    EXPECT_TRUE(document.AtEnd());
    EXPECT_EQ(document.ReadCell(), "");
}

// A first cell of `key` or `type` makes a row a header, and KEY, Key and Type work as well.
// Without names a row becomes an array of the cells after its key; with names it becomes a table
// with one slot per name.
TEST_F(Csv, RowsBecomeArraysOrTablesByHeader) {
    ASSERT_TRUE(LoadText("a,b"));
    EXPECT_TRUE(vm.Check("got.len() == 1 && DeepEqual(got.a, [\"b\"])"));

    ASSERT_TRUE(LoadText("key,hp,name\r\ntype,i,s\r\nryu,100,R\r\n"));
    // The type row makes hp the integer 100 while name stays a string. Neither header row becomes
    // an entry, hence the length of 1.
    EXPECT_TRUE(vm.Check("got.len() == 1 && DeepEqual(got.ryu, { hp = 100, name = \"R\" })"));

    // Names only: every cell a string, missing cells empty.
    ASSERT_TRUE(LoadText("KEY,a,b\nr,1\n"));
    EXPECT_TRUE(vm.Check("DeepEqual(got.r, { a = \"1\", b = \"\" })"));

    // Repeated header rows append; header names stop at the first empty cell; rows without a
    // key before the data are skipped; types are taken by their first letter.
    ASSERT_TRUE(LoadText("key,a\n,ignored\nKey,b,,c\nType,int\ntype,sx\nk,5,text,extra\n"));
    // The names add up to a and b, the types to i and s. So 5 becomes an integer, `text` stays a
    // string, and `extra` has no column left and is dropped.
    EXPECT_TRUE(vm.Check("DeepEqual(got.k, { a = 5, b = \"text\" })"));

    // Names and types of different lengths: false, and the table keeps what it held.
    EXPECT_FALSE(LoadText("key,a,b,c\ntype,i,i\nr,1,2,3\n", "table", "{ old = 1 }"));
    EXPECT_TRUE(vm.Check("DeepEqual(got, { old = 1 })"));
    EXPECT_FALSE(LoadText("key,a,b,c\ntype,i,i\nr,1,2,3\n", "array", "[7]"));
    EXPECT_TRUE(vm.Check("DeepEqual(got, [7])"));
}

TEST_F(Csv, CellsConvertByTypeLetter) {
    ASSERT_TRUE(LoadText("key,b1,b2,b3,f,h1,h2,h3,h4,i1,i2,i3,s\n"
                         "type,b,b,b,f,h,h,h,h,i,i,i,x\n"
                         "r,true,True,,2.5,0x1F,0xffFF,1F,0X10,-7,99999999999,12ab,0x1\n"));
    // Just the exact word `true` gives true; `True` and an empty cell give false.
    EXPECT_TRUE(vm.Check("got.r.b1 == true && got.r.b2 == false && got.r.b3 == false"));
    EXPECT_TRUE(vm.Check("typeof got.r.f == \"float\" && got.r.f == 2.5"));
    // Hexadecimal needs the lower-case prefix 0x, though its digits may be of either case: 0xffFF
    // gives 65535, while 1F without a prefix and 0X10 both give 0.
    EXPECT_TRUE(vm.Check("got.r.h1 == 31 && got.r.h2 == 65535 && got.r.h3 == 0 && got.r.h4 == 0"));
    // An integer too large for 32 bits is held at the limit, so 99999999999 becomes 2147483647,
    // and reading stops at the first character that is no digit, so 12ab gives 12.
    EXPECT_TRUE(vm.Check("got.r.i1 == -7 && got.r.i2 == 2147483647 && got.r.i3 == 12"));
    // The type letter x has no conversion, so the cell stays text and 0x1 is not read as a number.
    EXPECT_TRUE(vm.Check("got.r.s == \"0x1\""));
}

TEST_F(Csv, FirstDataRowChoosesTheKeyKind) {
    ASSERT_TRUE(LoadText("1,a\n2,b\n"));
    EXPECT_TRUE(vm.Check("got.len() == 2 && got[1][0] == \"a\" && got[2][0] == \"b\""));
    ASSERT_TRUE(LoadText("1,a\nx,b\n"));
    // The first key, 1, chose integer keys for the whole file, so x is converted as well and lands
    // at 0.
    EXPECT_TRUE(vm.Check("got.len() == 2 && got[1][0] == \"a\" && got[0][0] == \"b\""));
    ASSERT_TRUE(LoadText("-1,a\n2,b\n"));
    // The minus sign makes -1 a string key, and the later 2 has to follow it as the string "2".
    EXPECT_TRUE(vm.Check("got.len() == 2 && (\"-1\" in got) && (\"2\" in got)"));
    // Later rows replace earlier ones of the same key; rows with an empty key are skipped.
    ASSERT_TRUE(LoadText("k,1\n,skipped\nk,2\n", "table", "{ keep = true }"));
    // Loading adds to the table: `keep` survives beside k, whose second row replaced its first.
    EXPECT_TRUE(vm.Check("got.len() == 2 && got.keep && got.k[0] == \"2\""));
    // A document without data rows leaves the table as it was.
    ASSERT_TRUE(LoadText("key,a\n", "table", "{ keep = true }"));
    EXPECT_TRUE(vm.Check("got.len() == 1"));
}

TEST_F(Csv, ArraysGetOneValuePerRow) {
    ASSERT_TRUE(LoadText("key,hp\ntype,i\nryu,100\n,50\nken,90\n", "array", "[9, 9, 9]"));
    // The old nines are gone, so an array is replaced and not extended. The key cell is not
    // stored; it only decides whether the row counts. The row without a key leaves no gap, so ken
    // lands at index 1.
    EXPECT_TRUE(vm.Check("DeepEqual(got, [{ hp = 100 }, { hp = 90 }])"));
    ASSERT_TRUE(LoadText("a,1,2\nb\n", "array"));
    // A row with nothing but a key still gives an element, here an empty array, so indices keep
    // matching the keyed rows.
    EXPECT_TRUE(vm.Check("DeepEqual(got, [[\"1\", \"2\"], []])"));
}

TEST_F(Csv, WrongTargetsAndMissingFilesFail) {
    EXPECT_FALSE(LoadText("a,b", "table", "[]"));
    EXPECT_FALSE(LoadText("a,b", "array", "{}"));
    EXPECT_FALSE(LoadFile(dir.File("none.csv")));
    EXPECT_FALSE(LoadFile(dir.File("none.csv"), "array"));
}

TEST_F(Csv, BinaryFileReadsLikeItsText) {
    // The ken cell holds a Shift-JIS pair, a comma, a quote and a hash sign, which the text parser
    // would treat specially. The empty row shows that the binary form keeps a row that text would
    // drop.
    const Rows rows = {{"key", "hp", "name"},
                       {"type", "i", "s"},
                       {"ryu", "100", "R"},
                       {"ken", "90", "\x83\x4B,\"#"},
                       {},
                       {"", "skipped"}};
    const std::string path = dir.File("b.csv");
    ASSERT_TRUE(WriteBytes(path, Tools::WriteVLCS(rows)));
    CsvDocument document;
    ASSERT_TRUE(document.LoadCSVDocument(path.c_str()));
    EXPECT_EQ(document.Rows(), rows) << "cells hold any bytes; nothing is parsed";
    ASSERT_TRUE(LoadFile(path));
    // The header rows work as they do in text, and neither the empty row nor the one with an empty
    // key becomes an entry, which leaves ryu and ken.
    EXPECT_TRUE(vm.Check("got.len() == 2 && DeepEqual(got.ryu, { hp = 100, name = \"R\" })"));
    EXPECT_TRUE(vm.Check("got.ken.name == \"\\x83\\x4B,\\\"#\""));

    // Through a package, the magic is recognised after deciphering.
    Tools::PackageWriter writer;
    ASSERT_TRUE(writer.AddFile("data/csv/b.csv", Tools::WriteVLCS(rows)));
    ASSERT_TRUE(writer.AddFile("data/csv/t.csv", ByteList{'a', ',', 'b'}));
    std::string error;
    ASSERT_TRUE(writer.Write(dir.File("p.pak"), TestSupport::TestPackageKey(), &error)) << error;
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(dir.File("p.pak"), TestSupport::TestPackageKey().GetPublicKey()));
    set.SetCurrent();
    // A path with backslashes must find the entry that was added with forward slashes.
    const bool binary = LoadFile("data\\csv\\b.csv");
    const bool binaryRead = vm.Check("got.len() == 2 && got.ryu.hp == 100");
    const bool text = LoadFile("data/csv/t.csv", "array");
    const bool textRead = vm.Check("DeepEqual(got, [[\"b\"]])");
    const bool plain = LoadFile(path);
    // The results wait in variables so that the shared current set is cleared before they are
    // checked.
    VL4::PackageSet::ClearCurrent();
    EXPECT_TRUE(binary && binaryRead);
    EXPECT_TRUE(text && textRead);
    EXPECT_FALSE(plain) << "with a package set, only its entries are read";
}

TEST_F(Csv, DamagedBinaryFilesFailOrStopCleanly) {
    const ByteList good = Tools::WriteVLCS({{"a", "1"}, {"b", "2"}});
    // Overwrites four bytes, lowest byte first. The packed size sits at offset 5 and the unpacked
    // size at 9, so the compressed data begins at 13.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        ByteList b = good;
        for (int i = 0; i < 4; ++i)
            b[at + i] = std::uint8_t(value >> (8 * i));
        return b;
    };
    // Each kind of damage must be noticed before the target is touched. Ten bytes of header, for
    // instance, end inside the unpacked size, which takes bytes 9 to 12.
    const std::vector<std::pair<const char*, ByteList>> cases = {
        {"header cut short", ByteList(good.begin(), good.begin() + 10)},
        {"packed size beyond the file", patched(5, std::uint32_t(good.size()))},
        {"packed size zero", patched(5, 0)},
        {"unpacked size of 4 GiB", patched(9, 0xFFFFFFFF)},
        {"unpacked size beyond what the data expands to", patched(9, 1u << 24)},
        {"unpacked size too small", patched(9, 3)},
        {"damaged zlib",
         [&] {
             ByteList b = good;
             b[b.size() - 3] ^= 0x40;
             return b;
         }()},
    };
    const std::string path = dir.File("bad.csv");
    for (const auto& [name, bytes] : cases) {
        ASSERT_TRUE(WriteBytes(path, bytes));
        EXPECT_FALSE(LoadFile(path, "table", "{ old = 1 }")) << name;
        EXPECT_TRUE(vm.Check("DeepEqual(got, { old = 1 })")) << name;
    }

    // Counts beyond the row data end it; what was read stays, nothing huge is allocated.
    struct DataCase {
        const char* name;
        // Written ahead of `tail` as the row count, the cell count of the first row and the length
        // of its first cell.
        std::vector<std::uint32_t> words;
        std::string tail;
        Rows rows;
    };
    // With the words 1, 2, 0xFFFFFFF0 and the tail ab, one row of two cells is announced. The
    // first length is cut to the two bytes left, the second cell finds no data, and the row ends
    // up with the single cell ab.
    const std::vector<DataCase> dataCases = {
        {"row count of 4 G", {0xFFFFFFFF, 1, 1}, "a", {{"a"}}},
        {"cell count of 4 G", {1, 0xFFFFFFFF, 1}, "a", {{"a"}}},
        {"cell length beyond the data", {1, 2, 0xFFFFFFF0}, "ab", {{"ab"}}},
        {"no data", {}, "", {}},
    };
    for (const DataCase& c : dataCases) {
        ByteList data;
        for (std::uint32_t w : c.words)
            for (int i = 0; i < 4; ++i)
                data.push_back(std::uint8_t(w >> (8 * i)));
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        CsvDocument document;
        document.ParseRowData(data.data(), data.size());
        EXPECT_EQ(document.Rows(), c.rows) << c.name;
    }

    // Random bytes never crash either reader (the sanitizers watch this).
    std::mt19937 random(3);
    const ByteList rowData = Tools::VLCSRowData({{"a", "1"}, {"b", "\x83\x40"}});
    for (int round = 0; round < 500; ++round) {
        ByteList bytes = rowData;
        // The bytes are changed before the cut because the size is used as a divisor and must not
        // be zero; the cut may leave any length from 0 to the full size.
        for (int k = 0; k < 2; ++k)
            bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
        bytes.resize(random() % (bytes.size() + 1));
        CsvDocument document;
        document.ParseRowData(bytes.data(), bytes.size());
        std::string text(bytes.begin(), bytes.end());
        document.ParseCSVText(text.c_str());
        // NextRow is what moves this loop towards its end; ReadCell takes just one cell of each
        // row.
        while (!document.AtEnd())
            document.ReadCell(), document.NextRow();
    }
}

TEST_F(Csv, BinaryNoiseNeverAllocatesWhatItClaims) {
    // A megabyte of noise behind a valid zlib header, announcing 256 MiB of rows.
    ASSERT_TRUE(TestSupport::AllocationWatch::Supported());
    ByteList file = Tools::WriteVLCS({{"a", "1"}});
    // Keeps only the 13 header bytes, so the start of the file stays valid while both sizes and
    // the data are replaced.
    file.resize(13);
    const ByteList noise = TestSupport::ZlibNoise(1 << 20, 4);
    for (int i = 0; i < 4; ++i) {
        file[5 + i] = std::uint8_t(noise.size() >> (8 * i));
        file[9 + i] = std::uint8_t((256u << 20) >> (8 * i));
    }
    file.insert(file.end(), noise.begin(), noise.end());
    const std::string path = dir.File("noise.csv");
    ASSERT_TRUE(WriteBytes(path, file));
    // Starts after the test has built its own buffers, so that the load is what gets measured.
    TestSupport::AllocationWatch watch;
    EXPECT_FALSE(LoadFile(path, "table", "{ old = 1 }"));
    // Two MiB leaves room for reading the file of about one MiB, but not for a buffer of the 256
    // MiB it announces.
    EXPECT_LT(watch.Largest(), 2u << 20);
    EXPECT_TRUE(vm.Check("DeepEqual(got, { old = 1 })"));
}

TEST_F(Csv, SavedTextMatchesTheFormat) {
    // Without a header a line is the key followed by the array's elements. Floats get six
    // decimals, so 2.5 is written as 2.500000.
    EXPECT_EQ(Save("{ a = [1, 2.5, true] }", nullptr), "a,1,2.500000,true\r\n");
    // With a header the column names are quoted and `key` is put in front of them, and each row is
    // a table looked up by those names.
    EXPECT_EQ(Save("{ ryu = { hp = 100 } }", "[\"hp\"]"), "\"key\",\"hp\"\r\nryu,100\r\n");
    // Elements without a text give empty cells; values of the wrong kind give no line.
    EXPECT_EQ(Save("{ [3] = [null, \"s\", function() {}, -4] }", nullptr), "3,,s,,-4\r\n");
    EXPECT_EQ(Save("{ a = 5, b = { c = 1 } }", nullptr), "");
    EXPECT_EQ(Save("[[\"x\"]]", nullptr), "0,x\r\n");
    // An array is no row for named columns, so r gives no line and only the header is written.
    EXPECT_EQ(Save("{ r = [1] }", "[\"hp\"]"), "\"key\",\"hp\"\r\n");
    // Column names that are not strings: printed as values, looked up as keys, never a failure.
    EXPECT_EQ(Save("{ r = { [1] = \"one\", hp = 2 } }", "[1, \"hp\", null, \"gone\"]"),
              "\"key\",\"1\",\"hp\",\"\",\"gone\"\r\nr,one,2,,\r\n");
    // A script null as header counts as no header, and an empty array still writes its key.
    EXPECT_EQ(Save("{ t = [] }", "null"), "t\r\n");
    // Data cells go out as they are, a comma or a quote in them unescaped.
    EXPECT_EQ(Save("{ a = [\"x,y\", \"say \\\"hi\\\"\"] }", nullptr), "a,x,y,say \"hi\"\r\n");

    bool ok = true;
    Save("5", nullptr, &ok);
    EXPECT_FALSE(ok);
}

TEST_F(Csv, SavedFilesLoadBackAndFailedSavesKeepTheOld) {
    const std::string path = dir.File("round.csv");
    vm.Push("{ ryu = { hp = 100, name = \"R\" }, ken = { hp = 90 } }");
    vm.Push("[\"hp\", \"name\"]");
    ASSERT_TRUE(SaveCSV(vm.v, path.c_str(), -2, -1));
    sq_pop(vm.v, 2);
    ASSERT_TRUE(LoadFile(path));
    // The saved header has names but no types, so 100 comes back as a string, and the name that
    // ken lacked comes back as an empty string.
    EXPECT_TRUE(vm.Check("DeepEqual(got, { ryu = { hp = \"100\", name = \"R\" },"
                         "  ken = { hp = \"90\", name = \"\" } })"));
    // A string holding a comma or a quote comes back as other cells.
    Save("{ a = [\"x,y\", \"say \\\"hi\\\"\"] }", nullptr);
    ASSERT_TRUE(LoadFile(dir.File("out.csv")));
    EXPECT_TRUE(vm.Check("DeepEqual(got, { a = [\"x\", \"y\", \"say hi\"] })"));

    const ByteList before = ReadBytes(path);
    const SQInteger bad = vm.Push("42");
    // A value that is no container must be refused without touching the file saved earlier under
    // the same path, which the comparison at the end checks.
    EXPECT_FALSE(SaveCSV(vm.v, path.c_str(), bad, 0));
    const SQInteger table = vm.Push("{ a = [1] }");
    EXPECT_FALSE(SaveCSV(vm.v, dir.File("missing/x.csv").c_str(), table, 0));
    EXPECT_FALSE(SaveCSV(vm.v, nullptr, table, 0));
    EXPECT_EQ(ReadBytes(path), before);
}
