// The script reference: what the bindings describe is what scriptref lists, a name without a
// description is a fault, and docs/script-reference.md is what the tool writes today.
#include "tools/lib/ScriptReference.h"
#include "sqrat/sqrat.h"
#include "tests/support/TempDir.h"
#include "tests/support/ToolCommand.h"
#include "tests/support/TreeFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A small native class for the tests to bind. Length is the plain sum of x and y, as its note
// says, and not a distance.
struct Point {
    float x = 0, y = 0;
    void Move(float dx, float dy) {
        x += dx;
        y += dy;
    }
    float Length() const { return x + y; }
    Point Sum(const Point& other) const { return {x + other.x, y + other.y}; }
};

// It adds z and nothing else, so any other member found in its section of the reference must have
// come from Point.
struct Point3 : Point {
    float z = 0;
};

// A raw native: its C++ type says nothing about script parameters or results, so the reference can
// learn them from the note alone. Returning 0 tells Squirrel that no value was pushed.
SQInteger Noop(HSQUIRRELVM) {
    return 0;
}

// Its C++ type gives the binding one integer parameter and an integer result, against which the
// names in a note can be counted.
int Twice(int n) {
    return 2 * n;
}

// A VM whose bindings hand their notes to the reference's book while the fixture lives.
class ScriptReferenceTest : public ::testing::Test {
protected:
    ScriptReferenceTest() {
        // The collector is set before a test binds anything, because a note is kept at the moment
        // of binding and cannot be recovered later.
        Sqrat::SetNoteCollector(&notes);
        vm = sq_open(1024);
    }
    ~ScriptReferenceTest() override {
        // The collector is shared by all of Sqrat and would outlast the fixture, so it is cleared
        // before notes is destroyed. The tables and classes are locals of the test body and are
        // gone by now, which they must be before the VM they refer to is closed.
        Sqrat::SetNoteCollector(nullptr);
        sq_close(vm);
    }

    // The lines of the reference that contain `piece`.
    static std::vector<std::string> LinesWith(const std::string& text, const std::string& piece) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find(piece) != std::string::npos) lines.push_back(line);
        return lines;
    }

    ScriptRef::NoteBook notes;
    HSQUIRRELVM vm;
};

TEST_F(ScriptReferenceTest, TableLinesJoinEachNameWithItsBindingsNote) {
    // The bindings pair good notes with faulty ones: none, one without a parameter list, and one
    // whose (a, b) names two parameters where Twice takes one.
    Sqrat::Table table(vm);
    table.Func("Twice", &Twice, "(n) doubles n")
        .Func("Bare", &Twice)
        .SquirrelFunc("Raw", &Noop, "(path [, flag]) -> bool: a native that reads its arguments")
        .SquirrelFunc("Unlisted", &Noop, "a native that names no parameters")
        .Func("Miscounted", &Twice, "(a, b) names two of its one parameter")
        .SetValue("limit", 7, "the limit")
        .SetValue("plain", 1);
    ScriptRef::Writer out(notes);
    out.Table("t", table);
    // line and fault are independent. Bare and Unlisted still get a usable line along with their
    // fault; a null line leaves the wording unchecked, though one entry for the name must still
    // exist.
    struct Case {
        const char* name;
        const char* line; // the reference's line, empty when it is faulty
        const char* fault;
    } cases[] = {
        {"Twice", "- `Twice(n: integer) -> integer`: doubles n", nullptr},
        {"Bare", "- `Bare(integer) -> integer`", "t: Bare: no description"},
        {"Raw", "- `Raw(path [, flag]) -> bool`: a native that reads its arguments", nullptr},
        {"Unlisted", "- `Unlisted()`: a native that names no parameters",
         "t: Unlisted: no parameter list"},
        {"Miscounted", nullptr, "t: Miscounted: names 2 parameters, the binding 1"},
        {"limit", "- `limit: integer`: the limit", nullptr},
        {"plain", nullptr, "t: plain: no description"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The opening backtick ties the search to the start of an entry, so a name that merely
        // occurs in another entry's description does not count.
        const std::vector<std::string> lines = LinesWith(out.Text(), std::string("`") + c.name);
        ASSERT_EQ(lines.size(), 1u) << out.Text();
        if (c.line) {
            EXPECT_EQ(lines[0], c.line);
        }
        // A null fault is replaced by an empty string so that the comparison never sees a null
        // pointer. As no fault is expected to be empty, such a row should come out as not faulted.
        const bool faulted = std::find(out.Faults().begin(), out.Faults().end(),
                                       c.fault ? c.fault : "") != out.Faults().end();
        EXPECT_EQ(faulted, c.fault != nullptr);
    }
    // The rows look for exact texts and would miss an unexpected fault, so the total is checked
    // too: Bare, Unlisted, Miscounted and plain make four.
    EXPECT_EQ(out.Faults().size(), 4u);
}

TEST_F(ScriptReferenceTest, ClassesListTheirOwnMembersOperatorsAndAccess) {
    Sqrat::Class<Point> point(vm, "Point");
    // Move's note supplies the names dx and dy while the binding supplies their types; together
    // they give "dx: float, dy: float". length is bound with a getter alone and is listed as read
    // only.
    point.Doc("a point")
        .Var("x", &Point::x, "across")
        .Prop("length", &Point::Length, "x plus y")
        .Func("Move", &Point::Move, "(dx, dy) moves it")
        .Func("_add", &Point::Sum, "(other) a + b");
    Sqrat::DerivedClass<Point3, Point> point3(vm, "Point3");
    point3.Var("z", &Point3::z, "up");

    ScriptRef::Writer out(notes);
    out.Class("Point", point);
    // Point3 has to be written last: the checks below take everything from its heading to the end
    // of the text as its section, and Point's members would otherwise be found there.
    out.Class("Point3", point3);
    const std::string& text = out.Text();
    // The class's note is "a point", and the reference starts it with a capital.
    EXPECT_NE(text.find("#### `Point`\n\nA point\n"), std::string::npos) << text;
    EXPECT_NE(text.find("- `Point()`: makes a new instance"), std::string::npos) << text;
    EXPECT_NE(text.find("- `Move(dx: float, dy: float)`: moves it"), std::string::npos) << text;
    // _add is a Squirrel metamethod, so it is listed under the operators and not with Move.
    EXPECT_NE(text.find("*Operators*\n\n- `_add(other: Point) -> Point`: a + b"), std::string::npos)
        << text;
    EXPECT_NE(text.find("- `x: float`: across"), std::string::npos) << text;
    EXPECT_NE(text.find("- `length: float` (read only): x plus y"), std::string::npos) << text;
    // The derived class lists what it adds; its base's members are its base's.
    const std::string derived = text.substr(text.find("#### `Point3`"));
    EXPECT_NE(derived.find("Derived from [`Point`](#point)"), std::string::npos) << derived;
    EXPECT_NE(derived.find("- `z: float`: up"), std::string::npos) << derived;
    EXPECT_EQ(derived.find("Move"), std::string::npos) << derived;
    EXPECT_EQ(derived.find("`x: float`"), std::string::npos) << derived;
    // The derived class itself has no description.
    ASSERT_EQ(out.Faults().size(), 1u);
    // Point3 was bound without a call to Doc, while z has its note, so the class itself is the
    // single fault.
    EXPECT_EQ(out.Faults()[0], "class Point3: (the class): no description");
}

TEST_F(ScriptReferenceTest, ADerivedClassListsTheClassValuesItChanges) {
    // The derived class sets all three values again with the same notes. kind goes from 1 to 2 and
    // scale from 0.5 to 0.25, but dims stays 2, so the value decides what is listed and not the
    // fact that it was set.
    Sqrat::Class<Point> point(vm, "Point");
    point.Doc("a point")
        .SetStaticValue("kind", 1, "what it is")
        .SetStaticValue("scale", 0.5f, "how large")
        .SetStaticValue("dims", 2, "how many axes");
    Sqrat::DerivedClass<Point3, Point> point3(vm, "Point3");
    point3.Doc("a point in space")
        .SetStaticValue("kind", 2, "what it is")
        .SetStaticValue("scale", 0.25f, "how large")
        .SetStaticValue("dims", 2, "how many axes");

    ScriptRef::Writer out(notes);
    out.Class("Point", point);
    out.Class("Point3", point3);
    const std::string& text = out.Text();
    const std::string derived = text.substr(text.find("#### `Point3`"));
    EXPECT_NE(derived.find("`kind: integer`"), std::string::npos) << derived;
    EXPECT_NE(derived.find("`scale: float`"), std::string::npos) << derived;
    // The same value as its base's is its base's.
    EXPECT_EQ(derived.find("`dims"), std::string::npos) << derived;
}

TEST_F(ScriptReferenceTest, NothingIsKeptWithoutACollector) {
    // This undoes what the fixture's constructor did, so the first binding below has nowhere to
    // hand its note.
    Sqrat::SetNoteCollector(nullptr);
    Sqrat::Table table(vm);
    table.Func("Twice", &Twice, "(n) doubles n");
    EXPECT_EQ(notes.Find(table.GetObject(), "Twice"), nullptr);
    Sqrat::SetNoteCollector(&notes);
    // Setting the collector again does not bring back the lost note. The function has to be bound
    // a second time, and the note is then found under the same table and name.
    table.Func("Twice", &Twice, "(n) doubles n");
    EXPECT_NE(notes.Find(table.GetObject(), "Twice"), nullptr);
}

// scriptref boots the engine as the program does and lists what its scripts can reach; the
// committed reference must be what it writes, and every name must carry a description.
TEST(ScriptReferenceFile, CommittedReferenceIsWhatTheToolWrites) {
    KST_SKIP_WITHOUT_TREES();
    const std::string source = TestSupport::SourceTree();
    TestSupport::TempDir dir;
    const TestSupport::ToolResult run =
        TestSupport::RunTool("scriptref", TestSupport::ShellQuote(dir.File("reference.md")), true);
    // A failed status does not stop the test, so undescribed names and an outdated reference can
    // both be reported in one run.
    EXPECT_EQ(run.status, 0) << "names without a description:\n" << run.out;
    const std::string written = TestSupport::ReadText(dir.File("reference.md"));
    ASSERT_FALSE(written.empty()) << run.out;
    const std::string committed = TestSupport::ReadText(source + "/docs/script-reference.md");
    if (written == committed) return;
    // The first line that differs says what changed.
    std::istringstream a(written), b(committed);
    std::string left, right;
    int line = 1;
    // line starts at 1 and grows by one for each equal pair, so two equal lines and then a
    // different one give 3. If one text is just longer, the loop stops where the shorter ends:
    // texts of 3 and 5 lines that agree so far give 4. When the tool's text ends first, the second
    // getline is not reached and right still holds the last equal line.
    while (std::getline(a, left) && std::getline(b, right) && left == right)
        ++line;
    ADD_FAILURE() << "docs/script-reference.md differs from what scriptref writes at line " << line
                  << " (run cmake --build build --target script_reference):\n  tool:      " << left
                  << "\n  committed: " << right;
}

} // namespace
