// The `CSV` class of `libmise`: awkward cells survive a save and a load, in text and from the
// binary form, files are replaced whole and only inside the game folder, and the table grows and
// shrinks as scripts edit it.
#include "mise/script/StringArray2D.h"
#include "tests/mise/script/ScriptHostFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/VLCSWriter.h"

#include <fstream>
#include <sstream>

namespace ScriptHostTest {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Each table aims at one kind of trouble: rows of unequal width, separators and quotes inside
// cells, line breaks and outer spaces, then empty cells with an empty row and bytes outside ASCII.
// The last table's place matters, because a later check still finds it in the script's table after
// the loop.
const Rows CsvAwkwardCases[] = {
    {{"a", "b"}, {"c"}},
    {{"comma,inside", "quote\"inside", "\"\"", ""}},
    {{"cr\rlf\nboth\r\n", "tab\t", " spaced "}},
    {{"", "", "last"}, {}, {"\x82\xa0\x83\x5c", "x"}},
};

// Saved rows are as wide as the widest; the cells a row lacked come back empty.
Rows CsvWidened(Rows rows) {
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    // resize only ever adds here, since width is the largest row size; {{"a", "b"}, {"c"}} becomes
    // {{"a", "b"}, {"c", ""}}.
    for (auto& row : rows) row.resize(width);
    return rows;
}

TEST(StringArray2DText, AwkwardCellsComeBackAsTheyWere) {
    for (const Rows& rows : CsvAwkwardCases) {
        const std::string text = Mise::StringArray2D::WriteText(rows);
        SCOPED_TRACE(text);
        EXPECT_EQ(Mise::StringArray2D::ParseText(text), CsvWidened(rows));
    }
}

TEST(StringArray2DText, ReadingKeepsTheLastLineAndReadsQuotedEmptyCells) {
    // A closing line break adds no row, yet a blank line is a row of one empty cell: "a\r\rb"
    // gives three rows. A quote counts as quoting only at the start of a cell. The last case needs
    // its explicit length of 7 so that the NUL and what follows reach the parser, which stops
    // there.
    struct Case {
        std::string_view text;
        Rows rows;
    } cases[] = {
        {"a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        {"a,b\nc", {{"a", "b"}, {"c"}}},
        {"a,\"\",b", {{"a", "", "b"}}},
        {"\"x\"\"y,z\"\r", {{"x\"y,z"}}},
        {"ab\"c,d", {{"ab\"c", "d"}}},
        {"a\r\rb", {{"a"}, {""}, {"b"}}},
        {std::string_view("a,b\0c,d", 7), {{"a", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(Mise::StringArray2D::ParseText(c.text), c.rows);
    }
}

using CsvScript = ScriptHost;

TEST_F(CsvScript, ScriptsEditSaveAndLoadTables) {
    // Cells are addressed as column, then row: Set(3, 0) makes the table four columns wide and
    // Set(0, 1) adds the second row. Set also reads quoting, so the five characters "q""" are
    // stored as q". A failed check throws its index, which makes Run's result differ from the
    // empty string.
    ASSERT_EQ(Run("::t <- libmise.CSV();"
                  "t.Set(3, 0, \"d\"); t.Set(0, 1, \"\\\"q\\\"\\\"\\\"\"); t.Set(1, 1, \"a,b\");"
                  "::ok <- [t.GetRowCount() == 2, t.GetColumnCount() == 4, t.Get(0, 0) == \"\","
                  "         t.Get(0, 1) == \"q\\\"\", t.Get(9, 0) == \"\", t.Get(-1, 0) == \"\","
                  "         !t.Set(-1, 0, \"x\"), t.Save(\"t.csv\")];"
                  "foreach (i, v in ok) if (!v) throw \"check \" + i;"),
              "");
    EXPECT_EQ(TestSupport::ReadText("t.csv"), ",,,d\r\n\"q\"\"\",\"a,b\",,\r\n");
    // Deleting must blank a cell and not pull later ones left: otherwise "y" would slide from
    // column 2 to column 1, and the last Get(1, 2) would find it.
    ASSERT_EQ(Run("::u <- libmise.CSV(); if (!u.Load(\"t.csv\")) throw \"load\";"
                  "if (!(u.Get(0, 1) == \"q\\\"\" && u.Get(1, 1) == \"a,b\" && u.Get(3, 0) == \"d\")) throw u.Get(0,1) + \"|\" + u.Get(1,1) + \"|\" + u.Get(3,0);"
                  "u.Set(0, 2, \"x\"); u.Set(2, 2, \"y\");"
                  "if (!(u.Delete(1, 2) && u.Delete(2, 2))) throw \"del\"; if (u.GetColumnCount() != 4) throw \"cols \" + u.GetColumnCount();"
                  "if (!(!u.Delete(5, 2) && !u.Delete(0, 9) && !u.Delete(-1, 0))) throw \"del2\";"
                  "assert(u.Get(0, 2) == \"x\" && u.Get(1, 2) == \"\");"),
              "");
    // Empty and missing files load nothing; an empty table saves an empty file.
    std::ofstream("empty.csv").close();
    // The table u still has three rows here, so a count of 0 shows that the failed load dropped
    // them.
    ASSERT_EQ(Run("assert(!u.Load(\"empty.csv\") && u.GetRowCount() == 0 && !u.Load(\"none.csv\"));"
                  "assert(u.Save(\"e.csv\"));"),
              "");
    EXPECT_EQ(TestSupport::ReadText("e.csv"), "");
}

TEST_F(CsvScript, BinaryFilesLoadTheirCellsAsStoredAndSaveAsText) {
    for (const Rows& rows : CsvAwkwardCases) {
        // The binary bytes go under a .csv name, as text did before, so the name cannot tell the
        // two forms apart.
        ASSERT_TRUE(TestSupport::WriteBytes(folder.File("b.csv"), Tools::WriteVLCS(rows)));
        SCOPED_TRACE(Mise::StringArray2D::WriteText(rows));
        Sqrat::RootTable(vm).SetValue("rows", SQInteger(rows.size()));
        ASSERT_EQ(Run("::t <- libmise.CSV(); assert(t.Load(\"b.csv\") && t.GetRowCount() == rows);"
                      "assert(t.Save(\"b.txt\"));"),
                  "");
        EXPECT_EQ(Mise::StringArray2D::ParseText(TestSupport::ReadText("b.txt")), CsvWidened(rows));
    }
    ASSERT_EQ(Run("assert(t.Get(2, 0) == \"last\");"), "");

    // A damaged binary file loads nothing, and leaves no rows of the table it was loaded into.
    std::vector<std::uint8_t> cut = Tools::WriteVLCS({{"a"}});
    cut.resize(cut.size() - 2);
    ASSERT_TRUE(TestSupport::WriteBytes(folder.File("cut.csv"), cut));
    cut.resize(10);
    ASSERT_TRUE(TestSupport::WriteBytes(folder.File("short.csv"), cut));
    // The first failed load empties t, so a cell is set again before the second; without it, a
    // count of 0 would prove nothing.
    EXPECT_EQ(Run("assert(!t.Load(\"cut.csv\") && t.GetRowCount() == 0);"
                  "t.Set(0, 0, \"x\"); assert(!t.Load(\"short.csv\") && t.GetRowCount() == 0);"),
              "");
}

TEST_F(CsvScript, SavesStayInsideTheGameFolderAndReplaceWhole) {
    TestSupport::TempDir outside;
    const std::string canary = outside.File("canary.csv");
    std::ofstream(canary) << "alive";
    Sqrat::RootTable(vm).SetValue("outside", canary);
    // One step up and down again by the last path component: this reaches the canary when both
    // temporary folders share a parent.
    const std::string rel = "../" + outside.Path().substr(outside.Path().find_last_of('/') + 1);
    Sqrat::RootTable(vm).SetValue("relative", rel + "/canary.csv");
    ASSERT_EQ(Run("::t <- libmise.CSV(); t.Set(0, 0, \"new\");"
                  "assert(!t.Save(outside) && !t.Save(relative) && t.Save(\"in.csv\"));"),
              "");
    // Unchanged content also rules out a save that empties its target before refusing.
    EXPECT_EQ(TestSupport::ReadText(canary), "alive");
    EXPECT_EQ(TestSupport::ReadText("in.csv"), "new\r\n");
}

} // namespace
} // namespace ScriptHostTest
