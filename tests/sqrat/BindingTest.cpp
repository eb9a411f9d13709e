// Round trips through the binding layer: bound classes used from scripts, functions of every
// argument and result type, errors in both directions.
#include "sqrat/sqrat.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

// Stands in for both the print and the error function of the VM, so script output and error
// reports are dropped; a test learns of a failure through the text that Run returns.
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// GoogleTest builds a new fixture object for each test, so every test starts with its own VM and
// an empty set of bindings, and nothing a script leaves in the root table carries over.
class SqratTest : public ::testing::Test {
protected:
    SqratTest() {
        vm = sq_open(1024);
        sq_setprintfunc(vm, Quiet, Quiet);
        Sqrat::DefaultVM::Set(vm);
    }
    ~SqratTest() override {
        // Cleared before the VM closes, so that the default does not go on naming a closed VM.
        Sqrat::DefaultVM::Set(nullptr);
        sq_close(vm);
    }

    // Runs the source; the error text when it fails, "" when it ran.
    std::string Run(const std::string& src) {
        // The "compile: " prefix tells a syntax error from a runtime error. Runtime text comes
        // back bare, which lets tests compare it word for word.
        Sqrat::Script script(vm);
        std::string err;
        if (!script.CompileString(src, err, "test")) return "compile: " + err;
        if (!script.Run(err)) return err;
        return "";
    }
    // Scripts hand their results over by creating root table slots with <-, because a script's
    // locals are gone once it has run and cannot be read from here.
    template <class T> T Global(const char* name) {
        return Sqrat::RootTable(vm).GetSlot(name).Cast<T>();
    }

    HSQUIRRELVM vm;
};

struct Vec {
    float x = 0, y = 0;
    Vec() = default;
    Vec(float ax, float ay) : x(ax), y(ay) {}
    float Length2() const { return x * x + y * y; }
    Vec Add(const Vec& o) const { return Vec(x + o.x, y + o.y); }
    void Scale(float k) {
        x *= k;
        y *= k;
    }
};

// Kind is virtual, so a call through a Shape pointer or reference shows whether the object behind
// it is really a Square. The defaults 7, "shape" and 0 are values the tests compare against.
struct Shape {
    virtual ~Shape() = default;
    int id = 7;
    std::string label = "shape";
    virtual std::string Kind() const { return "shape"; }
    int Id() const { return id; }
    int GetSides() const { return sides; }
    void SetSides(int s) { sides = s; }
    int sides = 0;
};

struct Pad {
    char bytes[24] = {};
};
// A second base puts Shape at a non-zero offset, so a wrong cast would show.
struct Square : Pad, Shape {
    // The value is assigned in the body because sides belongs to the base, and a constructor's
    // initializer list cannot set a base's member. The size stays 1 here.
    Square() { sides = 4; }
    explicit Square(int size) : size(size) { sides = 4; }
    std::string Kind() const override { return "square"; }
    int Area() const { return size * size; }
    int size = 1;
};

// A script null arrives as a null pointer, so ShapeId(null) gives -1 instead of reading through
// it.
int ShapeId(Shape* s) {
    return s ? s->id : -1;
}
// Takes the base by reference and calls a virtual method, so a Square passed from a script answers
// "square".
std::string ShapeKind(const Shape& s) {
    return s.Kind();
}
int Sum(int a, int b) {
    return a + b;
}
int Sum3(int a, int b, int c) {
    return a + b + c;
}
float Half(float f) {
    return f / 2;
}
// Returns its argument untouched: any rounding seen by a script comes from converting the argument
// to int. 2.9 arrives as 2 and -2.9 as -2, both cut toward zero.
int Trunc(int i) {
    return i;
}
std::string Echo(const std::string& s) {
    return s + "!";
}
const char* Name() {
    return "name";
}
bool Not(bool b) {
    return !b;
}
// Throws a standard exception, while FailSqrat throws the library's own type. The tests expect the
// text of both to arrive in the script unchanged.
void Fail(const char* why) {
    throw std::runtime_error(why);
}
void FailSqrat() {
    throw Sqrat::Exception("sqrat failure");
}
int TableSize(Sqrat::Table t) {
    return (int)t.GetSize();
}
// Indexes start at zero, so [4, 5, 6] gives 5.
int ArraySecond(Sqrat::Array a) {
    return a.GetValue<int>(1);
}
// Calls back into the VM while the script's own call to this function is still running. With a
// callback returning x * 3, the argument 5 gives 15.
int CallBack(Sqrat::Function f) {
    return f.Evaluate<int>(5);
}
// The narrowing happens in the argument conversion, before the body runs: 258 is 256 + 2, so 2
// arrives.
unsigned char Byte(unsigned char c) {
    return c;
}
double Twice(double d) {
    return d * 2;
}

void BindShapes(HSQUIRRELVM vm) {
    Sqrat::Class<Shape> shape(vm, "Shape");
    // Shape names no Ctor, yet scripts can call Shape(). Kind is bound twice, as a method and as
    // the read-only property kind; a pointer to a virtual member dispatches on the object, so both
    // give "square" for a Square.
    shape.Func("Kind", &Shape::Kind)
        .Func("Id", &Shape::Id)
        .Var("id", &Shape::id)
        .Var("label", &Shape::label)
        .Prop("sides", &Shape::GetSides, &Shape::SetSides)
        .Prop("kind", &Shape::Kind);
    Sqrat::RootTable(vm).Bind("Shape", shape);
    Sqrat::DerivedClass<Square, Shape> square(vm, "Square");
    // The constructor is bound with one int, so Square(3) works and Square(1, 2) is refused for
    // its argument count.
    square.Ctor<int>().Func("Area", &Square::Area).Var("size", &Square::size);
    Sqrat::RootTable(vm).Bind("Square", square);
}

TEST_F(SqratTest, BoundClassConstructsCallsAndConvertsArguments) {
    Sqrat::Class<Vec> vec(vm, "Vec");
    // The two-float constructor is the one named here, but Vec() without arguments works as well
    // and leaves x and y at 0.
    vec.Ctor<float, float>()
        .Func("Length2", &Vec::Length2)
        .Func("Add", &Vec::Add)
        .Func("Scale", &Vec::Scale)
        .Var("x", &Vec::x)
        .Var("y", &Vec::y);
    Sqrat::RootTable(vm).Bind("Vec", vec);

    // The literals join into one line of source, so the semicolons are what separates the
    // statements. Order matters: len is 9 + 16 = 25 before Scale, Add returns a new Vec (4, 5) and
    // leaves a alone, and ax is 6 after Scale(2). The integer 3 and the float 4.0 both convert to
    // float.
    ASSERT_EQ(Run("local a = Vec(3, 4.0);"
                  "len <- a.Length2();"
                  "local b = a.Add(Vec(1, 1));"
                  "bx <- b.x; by <- b.y;"
                  "a.Scale(2); ax <- a.x;"
                  "a.y = 10; ay <- a.y;"
                  "z <- Vec(); zx <- z.x;"
                  "tn <- typeof a;"),
              "");
    EXPECT_FLOAT_EQ(Global<float>("len"), 25.f);
    EXPECT_FLOAT_EQ(Global<float>("bx"), 4.f);
    EXPECT_FLOAT_EQ(Global<float>("by"), 5.f);
    EXPECT_FLOAT_EQ(Global<float>("ax"), 6.f);
    EXPECT_FLOAT_EQ(Global<float>("ay"), 10.f);
    EXPECT_FLOAT_EQ(Global<float>("zx"), 0.f);
    EXPECT_EQ(Global<std::string>("tn"), "Vec");

    // The instance made by the script reaches C++ by reference.
    Sqrat::Object a = Sqrat::RootTable(vm).GetSlot("z");
    Vec& z = a.Cast<Vec&>();
    // The write lands in the object the script holds and not in a copy, so the next script reads
    // 42 without anything being stored back.
    z.x = 42;
    ASSERT_EQ(Run("zx <- z.x;"), "");
    EXPECT_FLOAT_EQ(Global<float>("zx"), 42.f);
}

TEST_F(SqratTest, InheritanceKeepsBaseMembersAndCastsThroughTypeTags) {
    BindShapes(vm);
    Sqrat::RootTable(vm).Func("ShapeId", &ShapeId).Func("ShapeKind", &ShapeKind);

    // The id is set through the member inherited from Shape and then read in two ways, by a free
    // function taking Shape* and by a bound method; both must see 11. Setting sides to 5 goes
    // through the base's setter and replaces the 4 from Square's constructor.
    ASSERT_EQ(Run("local s = Square(3);"
                  "area <- s.Area(); kind <- s.Kind(); pkind <- s.kind;"
                  "s.id = 11; id <- ShapeId(s); idm <- s.Id();"
                  "s.sides = 5; sides <- s.sides;"
                  "k2 <- ShapeKind(s);"
                  "shp <- Shape(); bid <- ShapeId(shp); nul <- ShapeId(null);"
                  "lbl <- s.label; s.label = \"sq\"; lbl2 <- s.label;"
                  "isShape <- s instanceof Shape;"),
              "");
    EXPECT_EQ(Global<int>("area"), 9);
    EXPECT_EQ(Global<std::string>("kind"), "square");
    EXPECT_EQ(Global<std::string>("pkind"), "square");
    EXPECT_EQ(Global<int>("id"), 11);
    EXPECT_EQ(Global<int>("idm"), 11);
    EXPECT_EQ(Global<int>("sides"), 5);
    EXPECT_EQ(Global<std::string>("k2"), "square");
    EXPECT_EQ(Global<int>("bid"), 7);
    EXPECT_EQ(Global<int>("nul"), -1);
    EXPECT_EQ(Global<std::string>("lbl"), "shape");
    EXPECT_EQ(Global<std::string>("lbl2"), "sq");
    EXPECT_TRUE(Global<bool>("isShape"));

    // A script class extending a bound one still yields the right C++ pointer.
    ASSERT_EQ(Run("class Big extends Square { constructor() { base.constructor(10); } }"
                  "local b = Big(); barea <- b.Area(); bid2 <- ShapeId(b);"),
              "");
    // Big's constructor hands 10 to the bound one, so the area is 10 * 10. The id is the default 7
    // because b is a new object, not the s whose id became 11.
    EXPECT_EQ(Global<int>("barea"), 100);
    EXPECT_EQ(Global<int>("bid2"), 7);

    // A base instance is no derived instance.
    std::string err = Run("Square.Area.call(Shape());");
    // call() passes a Shape as the this of Area. The test looks for part of the message and prints
    // the whole text if that part is missing.
    EXPECT_NE(err.find("wrong type"), std::string::npos) << err;
}

TEST_F(SqratTest, InstancesPassFromCppByPointerAndByCopy) {
    BindShapes(vm);
    Square owned(2);
    // SetInstance stores a pointer to owned, SetValue stores a copy. Since owned is a local that
    // goes before the fixture closes the VM, the script instance must not delete it.
    Sqrat::RootTable(vm).SetInstance("shared", &owned).SetValue("copied", owned);
    ASSERT_EQ(Run("shared.size = 6; copied.size = 9; sa <- shared.Area(); ca <- copied.Area();"),
              "");
    // The 6 written through shared reached the C++ object, and the 9 written to copied did not.
    // The areas 36 and 81 confirm that the two are separate objects.
    EXPECT_EQ(owned.size, 6);
    EXPECT_EQ(Global<int>("sa"), 36);
    EXPECT_EQ(Global<int>("ca"), 81);

    Square* back = Sqrat::RootTable(vm).GetSlot("shared").Cast<Square*>();
    EXPECT_EQ(back, &owned);
    // Asking for the base type must give the same address as the compiler's own conversion from
    // Square to Shape.
    Shape* asBase = Sqrat::RootTable(vm).GetSlot("shared").Cast<Shape*>();
    EXPECT_EQ(asBase, static_cast<Shape*>(&owned));
    // The slot sa holds the integer 36, so there is no instance to take a pointer from and the
    // cast throws.
    EXPECT_THROW(Sqrat::RootTable(vm).GetSlot("sa").Cast<Square*>(), Sqrat::Exception);
}

TEST_F(SqratTest, RegisteringAgainReusesTheClassObject) {
    BindShapes(vm);
    // Both slots are filled before the second registration: first remembers the class object and
    // keep is an instance of it.
    ASSERT_EQ(Run("keep <- Square(2); first <- Square;"), "");
    BindShapes(vm);
    ASSERT_EQ(
        Run("same <- first == Square; a <- keep.Area(); b <- Square(4).Area(); k <- keep.sides;"),
        "");
    EXPECT_TRUE(Global<bool>("same"));
    // An instance made before the second registration still works: 2 * 2 = 4. New instances work
    // too, giving 4 * 4 = 16.
    EXPECT_EQ(Global<int>("a"), 4);
    EXPECT_EQ(Global<int>("b"), 16);
    EXPECT_EQ(Global<int>("k"), 4);
}

TEST_F(SqratTest, FunctionsOfEveryArgumentAndResultType) {
    Sqrat::RootTable(vm)
        .Func("Half", &Half)
        .Func("Trunc", &Trunc)
        .Func("Echo", &Echo)
        .Func("Name", &Name)
        .Func("Not", &Not)
        .Func("TableSize", &TableSize)
        .Func("ArraySecond", &ArraySecond)
        .Func("CallBack", &CallBack)
        .Func("Byte", &Byte)
        .Func("Twice", &Twice)
        .Overload("Sum", &Sum)
        .Overload("Sum", &Sum3);
    // Half receives the integer 3 and must still compute in float, giving 1.5 and not 1.
    ASSERT_EQ(
        Run("h <- Half(3); t <- Trunc(2.9); tn <- Trunc(-2.9); e <- Echo(\"hi\"); n <- Name();"
            "b1 <- Not(null); b2 <- Not(1); b3 <- Not(\"\");"
            "ts <- TableSize({a = 1, b = 2}); as <- ArraySecond([4, 5, 6]);"
            "cb <- CallBack(function(x) { return x * 3; });"
            "by <- Byte(258); tw <- Twice(1.25);"
            "s2 <- Sum(1, 2); s3 <- Sum(1, 2, 3);"),
        "");
    EXPECT_FLOAT_EQ(Global<float>("h"), 1.5f);
    EXPECT_EQ(Global<int>("t"), 2);
    EXPECT_EQ(Global<int>("tn"), -2);
    EXPECT_EQ(Global<std::string>("e"), "hi!");
    EXPECT_EQ(Global<std::string>("n"), "name");
    // Script truth decides here: null counts as false, so Not gives true. A string counts as true
    // whatever it holds, so Not of a string gives false.
    EXPECT_TRUE(Global<bool>("b1"));
    EXPECT_FALSE(Global<bool>("b2"));
    EXPECT_FALSE(Global<bool>("b3"));
    EXPECT_EQ(Global<int>("ts"), 2);
    EXPECT_EQ(Global<int>("as"), 5);
    EXPECT_EQ(Global<int>("cb"), 15);
    EXPECT_EQ(Global<int>("by"), 2);
    // Both 1.25 and 2.5 are exact in binary, so the comparison holds even when the script's float
    // type has single precision.
    EXPECT_DOUBLE_EQ(Global<double>("tw"), 2.5);
    // The two functions share one name and are told apart by argument count: two arguments reach
    // Sum and give 3, three reach Sum3 and give 6.
    EXPECT_EQ(Global<int>("s2"), 3);
    EXPECT_EQ(Global<int>("s3"), 6);
}

TEST_F(SqratTest, ArgumentCountAndTypeErrorsReachTheScript) {
    BindShapes(vm);
    Sqrat::RootTable(vm)
        .Func("Trunc", &Trunc)
        .Func("Echo", &Echo)
        .Overload("Sum", &Sum)
        .Overload("Sum", &Sum3);
    struct Case {
        const char* call;
        const char* text;
    };
    // The texts are compared whole, so a change in wording breaks these cases. Sum(1) fits neither
    // overload, and Area(3) gives an argument to a method that takes none. A bad value for a
    // property reports the same type error as a bad function argument.
    const Case cases[] = {
        {"Trunc()", "wrong number of parameters"},
        {"Trunc(1, 2)", "wrong number of parameters"},
        {"Sum(1)", "wrong number of parameters"},
        {"Square(1, 2)", "wrong number of parameters"},
        {"Square(1).Area(3)", "wrong number of parameters"},
        {"Trunc(\"x\")", "wrong type (integer expected, got string)"},
        {"Echo(1)", "wrong type (string expected, got integer)"},
        {"Square(1).sides = \"many\"", "wrong type (integer expected, got string)"},
        {"Square(1).nothing", "the index 'nothing' does not exist"},
    };
    for (const Case& c : cases) {
        // Resetting msg first keeps the text of the previous case from passing for this one. If
        // the call raises nothing, msg stays empty and the comparison fails. Run itself must
        // succeed, since the script catches the error.
        ASSERT_EQ(Run(std::string("msg <- \"\"; try { ") + c.call + "; } catch (e) { msg = e; }"),
                  "")
            << c.call;
        EXPECT_EQ(Global<std::string>("msg"), c.text) << c.call;
    }
}

TEST_F(SqratTest, CppErrorsReachTheScriptCatchWithTheirText) {
    Sqrat::RootTable(vm).Func("Fail", &Fail).Func("FailSqrat", &FailSqrat);
    ASSERT_EQ(Run("m1 <- \"\"; m2 <- \"\";"
                  "try { Fail(\"bad input\"); } catch (e) { m1 = e; }"
                  "try { FailSqrat(); } catch (e) { m2 = e; }"),
              "");
    // The text arrives exactly as thrown, with no prefix and no exception type.
    EXPECT_EQ(Global<std::string>("m1"), "bad input");
    EXPECT_EQ(Global<std::string>("m2"), "sqrat failure");
    // Uncaught, the text reaches the C++ caller of the script.
    EXPECT_EQ(Run("Fail(\"uncaught\");"), "uncaught");
}

TEST_F(SqratTest, ScriptFunctionsCalledFromCpp) {
    // In Mix the string s comes first, so each + joins text. With (3, 1.5, "x", true) it builds
    // "x3", then "x3/1.5", then "x3/1.5/true".
    ASSERT_EQ(Run("function Mix(i, f, s, b) { return s + i + \"/\" + f + \"/\" + b; }"
                  "function Boom() { throw \"boom\"; }"
                  "function Pair() { return [1, \"two\"]; }"
                  "counter <- 0; function Bump() { counter++; }"),
              "");
    Sqrat::RootTable root(vm);
    Sqrat::Function mix = root.GetFunction("Mix");
    ASSERT_FALSE(mix.IsNull());
    EXPECT_EQ(mix.Evaluate<std::string>(3, 1.5f, "x", true), "x3/1.5/true");
    // A double and a std::string are accepted just as the float and the literal above were, and
    // give the same form of text.
    EXPECT_EQ(mix.Evaluate<std::string>(3, 1.5, std::string("y"), false), "y3/1.5/false");

    // The array outlives the call that returned it, because the Array object holds it. Reading
    // index 5 of its two elements throws instead of giving a default.
    Sqrat::Array pair = root.GetFunction("Pair").Evaluate<Sqrat::Array>();
    EXPECT_EQ(pair.GetSize(), 2);
    EXPECT_EQ(pair.GetValue<std::string>(1), "two");
    EXPECT_THROW(pair.GetValue<int>(5), Sqrat::Exception);

    // The call operator and Execute both run the function; a count of 2 shows that each ran it
    // once.
    root.GetFunction("Bump")();
    root.GetFunction("Bump").Execute();
    EXPECT_EQ(Global<int>("counter"), 2);

    try {
        root.GetFunction("Boom").Execute();
        // Reached only if Execute returns normally. Without this line, a swallowed script error
        // would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const Sqrat::Exception& e) {
        EXPECT_EQ(e.Message(), "boom");
    }
    // Looking up a missing function gives a null Function without an error; the exception comes
    // when it is called.
    EXPECT_TRUE(root.GetFunction("Missing").IsNull());
    EXPECT_THROW(root.GetFunction("Missing").Execute(), Sqrat::Exception);
    // The call itself succeeds, but Mix returns a string, which cannot be converted to the int
    // asked for.
    EXPECT_THROW(root.GetFunction("Mix").Evaluate<int>(1, 2, "a", true), Sqrat::Exception);
}

TEST_F(SqratTest, TablesConstantsAndScripts) {
    Sqrat::Table t(vm);
    // String and integer keys live in one table; the script reads the float under key 3 as T[3].
    t.SetValue("n", 5).SetValue("s", "text").SetValue(3, 2.5f);
    // Binds the table itself and not a copy, which is why a slot the script adds to T can be read
    // back through t below.
    Sqrat::RootTable(vm).Bind("T", t);
    Sqrat::Enumeration colors(vm);
    colors.Const("Red", 1).Const("Blue", 2);
    // The constants must be in place before Run, because the Squirrel compiler replaces their
    // names with their values while compiling.
    Sqrat::ConstTable(vm).Const("LIMIT", 10).Const("TITLE", "kst").Enum("Color", colors);
    ASSERT_EQ(Run("sum <- T.n + T[3] + LIMIT + Color.Blue; title <- TITLE; T.added <- 1;"), "");
    // T.n 5, T[3] 2.5, LIMIT 10 and Color.Blue 2 add up to 19.5.
    EXPECT_FLOAT_EQ(Global<float>("sum"), 19.5f);
    EXPECT_EQ(Global<std::string>("title"), "kst");
    int added = 0;
    EXPECT_TRUE(t.GetValue("added", added));
    EXPECT_EQ(added, 1);
    std::string s;
    // This form reports failure by its result. It is false for a missing key and, on the next
    // line, for an integer asked for as a string.
    EXPECT_FALSE(t.GetValue("missing", s));
    EXPECT_FALSE(t.GetValue("n", s));
    EXPECT_TRUE(t.HasKey("s"));

    Sqrat::Script bad(vm);
    std::string err;
    // With an error string to fill, a failed compile returns false; without one, as in the call
    // with "function (", it throws.
    EXPECT_FALSE(bad.CompileString("local = ;", err));
    EXPECT_FALSE(err.empty());
    EXPECT_THROW(bad.CompileString("function ("), Sqrat::Exception);
    EXPECT_FALSE(bad.CompileFile("/nonexistent/file.nut", err));
    // The failed compiles must leave nothing behind on the VM stack.
    EXPECT_EQ(sq_gettop(vm), 0);
}

// A script file may hold source text or compiled bytecode; both must load and run the same.
TEST_F(SqratTest, ScriptFilesLoadAsSourceOrBytecode) {
    TestSupport::TempDir dir;
    const std::string src = dir.File("a.nut");
    { std::ofstream(src) << "fromFile <- 40 + 2;"; }
    // The stream above was a temporary that closed at the end of its statement, so the file is
    // complete when it is opened here.
    Sqrat::Script source(vm);
    std::string err;
    ASSERT_TRUE(source.CompileFile(src, err)) << err;
    ASSERT_TRUE(source.Run(err)) << err;
    EXPECT_EQ(Global<int>("fromFile"), 42);

    // The 14 is the length of the source text in characters. On success the compiled closure is
    // left on the stack, where sq_writeclosure expects it.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(vm, "fromFile <- 7;", 14, "b", SQTrue)));
    std::string bytes;
    // The lambda captures nothing, so it converts to the plain function pointer the API takes; the
    // string to fill comes in through up. Returning n says that all bytes were taken, and any
    // other count would make the VM report a write error.
    auto write = [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
        static_cast<std::string*>(up)->append(static_cast<const char*>(p), static_cast<size_t>(n));
        return n;
    };
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(vm, write, &bytes)));
    // Writing leaves the closure on the stack, so it is removed here; the check for an empty stack
    // at the end depends on it.
    sq_pop(vm, 1);
    const std::string bin = dir.File("b.cnut");
    { std::ofstream(bin, std::ios::binary) << bytes; }
    Sqrat::Script compiled(vm);
    ASSERT_TRUE(compiled.CompileFile(bin, err)) << err;
    ASSERT_TRUE(compiled.Run(err)) << err;
    // The slot held 42 from the source file, so a 7 shows that the bytecode really ran.
    EXPECT_EQ(Global<int>("fromFile"), 7);
    EXPECT_EQ(sq_gettop(vm), 0);
}

TEST_F(SqratTest, AllocatorsDecideConstructionAndCopies) {
    struct Handle {
        int v = 3;
    };
    // NoConstructor lets scripts use objects that C++ hands them but not create any: given works,
    // while Handle() raises an error that names the class.
    Sqrat::Class<Handle, Sqrat::NoConstructor<Handle>> h(vm, "Handle");
    h.Var("v", &Handle::v);
    Sqrat::RootTable(vm).Bind("Handle", h);
    Handle local;
    Sqrat::RootTable(vm).SetInstance("given", &local);
    ASSERT_EQ(Run("gv <- given.v; msg <- \"\"; try { Handle(); } catch (e) { msg = e; }"), "");
    EXPECT_EQ(Global<int>("gv"), 3);
    EXPECT_EQ(Global<std::string>("msg"), "cannot construct Handle");
    // SetValue would need a copy, which this allocator refuses too, although SetInstance above
    // accepted the same object.
    EXPECT_THROW(Sqrat::RootTable(vm).SetValue("copy", local), Sqrat::Exception);
}

// A free function bound as a member takes the script's this as its first parameter, so in a + b
// the left operand arrives as a.
Vec VecAdd(const Vec& a, const Vec& b) {
    return a.Add(b);
}
std::string VecText(const Vec& v) {
    // The casts drop the decimals std::to_string would print for a float, so the text is "2,2".
    return std::to_string((int)v.x) + "," + std::to_string((int)v.y);
}
Vec Unit() {
    return Vec(1, 0);
}
// Works on the VM's API directly. The top is read before the push and counts this, so s.Top(1, 2)
// gives 3. The returned 1 tells the VM that one result was pushed.
SQInteger RawTop(HSQUIRRELVM v) {
    sq_pushinteger(v, sq_gettop(v));
    return 1;
}

TEST_F(SqratTest, StaticGlobalRawAndMetamethodBindings) {
    Sqrat::Class<Vec> vec(vm, "Vec");
    vec.Ctor<float, float>()
        .Var("x", &Vec::x)
        .StaticFunc("Unit", &Unit)
        .GlobalFunc("_add", &VecAdd)
        .GlobalFunc("_tostring", &VecText)
        .SquirrelFunc("Top", &RawTop)
        .Overload("Len", &Vec::Length2)
        .Overload("Len", &Vec::Scale);
    Sqrat::RootTable(vm).Bind("Vec", vec);
    ASSERT_EQ(Run("local s = Vec(1, 2) + Vec.Unit(); sx <- s.x; txt <- \"\" + s;"
                  "method <- s.tostring(); isfn <- typeof s.tostring;"
                  "top <- s.Top(1, 2); l <- s.Len(); s.Len(2); l2 <- s.Len();"),
              "");
    EXPECT_FLOAT_EQ(Global<float>("sx"), 2.f);
    EXPECT_EQ(Global<std::string>("txt"), "2,2");
    // Default-delegate members of the accessor tables must not pass for properties.
    EXPECT_EQ(Global<std::string>("method"), "2,2");
    EXPECT_EQ(Global<std::string>("isfn"), "function");
    EXPECT_EQ(Global<int>("top"), 3);
    // Len() reaches Length2 and Len(2) reaches Scale, again by argument count. For (2, 2) the
    // first result is 8; after scaling to (4, 4) it is 32.
    EXPECT_FLOAT_EQ(Global<float>("l"), 8.f);
    EXPECT_FLOAT_EQ(Global<float>("l2"), 32.f);
}

struct Gauge {
    int level = 3;
    // A const member can be read but not assigned, so it is bound with ConstVar and writing it
    // from a script must fail.
    const int limit = 10;
    std::string tag = "g";
    int Level() const { return level; }
    void SetLevel(int l) {
        // The check comes before the assignment, so a refused value leaves level as it was. The
        // limit itself is allowed: 10 passes and 11 throws.
        if (l > limit) throw std::runtime_error("over the limit");
        level = l;
    }
    int Broken() const { throw std::runtime_error("broken gauge"); }
};
struct BigGauge : Gauge {};
// Takes no instance, yet it is bound as a property of Gauge and read as g.count.
int GaugeCount() {
    return 99;
}
// A property written against the VM's API: the instance at 1, the value (when set) at 2.
SQInteger RawTagGet(HSQUIRRELVM v) {
    // A length of -1 makes the VM measure the string itself.
    sq_pushstring(v, "raw", -1);
    return 1;
}

TEST_F(SqratTest, PropertiesReadAndWriteThroughEveryKindOfAccessor) {
    Sqrat::Class<Gauge> gauge(vm, "Gauge");
    gauge.Var("level", &Gauge::level)
        .ConstVar("limit", &Gauge::limit)
        .Var("tag", &Gauge::tag)
        .Prop("checked", &Gauge::Level, &Gauge::SetLevel)
        .Prop("reading", &Gauge::Level)
        .Prop("broken", &Gauge::Broken)
        .Prop("count", &GaugeCount)
        .SquirrelProp("raw", &RawTagGet, nullptr);
    Sqrat::RootTable(vm).Bind("Gauge", gauge);
    // the derived class puts a raw accessor over the base's data member of the same name
    Sqrat::DerivedClass<BigGauge, Gauge> big(vm, "BigGauge");
    // The override holds for BigGauge alone: b.tag reads "raw" while g.tag goes on reading the
    // data member.
    big.SquirrelProp("tag", &RawTagGet, nullptr);
    Sqrat::RootTable(vm).Bind("BigGauge", big);
    ASSERT_EQ(Run("g <- Gauge(); b <- BigGauge();"), "");

    struct Case {
        const char* code;  // statements ending in an expression that is shown
        const char* shown; // its value as text, or the error's text
    };
    // The cases share g and b and must run in this order. After level reaches 8, checked = 6 sets
    // it to 6, so the sum of three reads is 18. The refused writes that follow leave it at 6,
    // which the __getTable case reads. For b, checked = 7 replaces the 4, giving 7 + 7 = 14.
    const Case cases[] = {
        {"g.level", "3"},
        {"g.level = 5; g.level", "5"},
        {"g.level += 2; g.level", "7"},
        {"g.level++; g.level", "8"},
        {"g.limit", "10"},
        {"g.limit = 4", "the index 'limit' does not exist"},
        {"g.tag = \"new\"; g.tag", "new"},
        {"g.checked = 6; g.checked + g.reading + g.level", "18"},
        {"g.checked = 11", "over the limit"},
        {"g.reading = 1", "the index 'reading' does not exist"},
        {"g.broken", "broken gauge"},
        {"g.count", "99"},
        {"g.raw", "raw"},
        {"g.level = \"high\"", "wrong type (integer expected, got string)"},
        {"g.nothing", "the index 'nothing' does not exist"},
        {"b.level = 4; b.checked = 7; b.level + b.reading", "14"},
        {"b.tag", "raw"},
        {"g.tag", "new"},
        // the accessors themselves stay closures that can be called on an instance
        {"Gauge.__getTable.level.call(g)", "6"},
        {"Gauge.__setTable.level.call(g, 2); g.level", "2"},
        {"Gauge.__getTable.checked.call(b)", "7"},
    };
    for (const Case& c : cases) {
        std::string code = c.code;
        // Splits at the last semicolon: "g.level = 5; g.level" becomes the statement "g.level =
        // 5;" and the expression " g.level". Code without a semicolon is all expression, which
        // also suits "g.limit = 4", since an assignment is an expression in Squirrel.
        size_t last = code.rfind(';');
        std::string statements = last == std::string::npos ? "" : code.substr(0, last + 1);
        std::string shown = last == std::string::npos ? code : code.substr(last + 1);
        // Joining the value to a string turns numbers into text, so values and error messages can
        // be compared in the same way.
        ASSERT_EQ(Run("msg <- \"\"; try { " + statements + " msg = \"\" + (" + shown +
                      "); } catch (e) { msg = e; }"),
                  "")
            << c.code;
        EXPECT_EQ(Global<std::string>("msg"), c.shown) << c.code;
    }
    // a thousand property reads and writes leave the stack as they found it
    SQInteger top = sq_gettop(vm);
    ASSERT_EQ(Run("for (local i = 0; i < 500; i++) { g.level = g.reading + 1; g.level = 0; }"),
              "");
    EXPECT_EQ(sq_gettop(vm), top);
}

SQInteger RawThrows(HSQUIRRELVM v) {
    // A top of 2 means this and one argument, so Throws(1) raises an exception with text and
    // Throws() raises a bare int, which has no text to pass on.
    if (sq_gettop(v) == 2) throw std::runtime_error("raw native failed");
    throw 7; // not even an exception class
}
// Reads its own free variable, which must still sit on top of its arguments.
SQInteger RawFreeVariable(HSQUIRRELVM v) {
    SQInteger value = 0;
    sq_getinteger(v, -1, &value);
    if (value != 42) throw std::logic_error("free variable lost");
    sq_pushinteger(v, sq_gettop(v));
    return 1;
}

TEST_F(SqratTest, RawNativesTurnCppExceptionsIntoScriptErrors) {
    Sqrat::RootTable(vm).SquirrelFunc("Throws", &RawThrows);
    sq_pushroottable(vm);
    sq_pushstring(vm, "Free", -1);
    sq_pushinteger(vm, 42);
    // Takes the 42 just pushed as the closure's one free variable and leaves the closure in its
    // place. The stack is then root table, name, closure, which is why sq_newslot finds the table
    // at -3. It removes the name and the closure, and the pop below removes the table.
    Sqrat::NewGuardedNative(vm, &RawFreeVariable, 1, "Free");
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
    ASSERT_EQ(Run("a <- \"\"; b <- \"\";"
                  "try { Throws(1); } catch (e) { a = e; }"
                  "try { Throws(); } catch (e) { b = e; }"
                  "top <- Free(1, 2);"),
              "");
    EXPECT_EQ(Global<std::string>("a"), "raw native failed");
    EXPECT_EQ(Global<std::string>("b"), "unknown C++ exception");
    EXPECT_EQ(Global<int>("top"), 4); // this, two arguments and the free variable
}

TEST_F(SqratTest, SlotsOfAClassWithInstances) {
    // No class takes assignments and one with instances takes no new fields: an existing member
    // is replaced, a new field is refused quietly, a new static member is added.
    ASSERT_EQ(Run("class K { f = 1; } keep <- K();"), "");
    // HSQOBJECT is a plain handle that holds no reference of its own; the class stays alive
    // because the root table still has it under K.
    HSQOBJECT k = Sqrat::RootTable(vm).GetSlot("K").GetObject();
    // NewSlot takes the value as a callback that pushes it on the stack. The check of top below
    // shows that the stack stays balanced for a replaced, a refused and an added slot alike.
    auto slot = [&](const SQChar* name, bool isStatic, SQInteger value) {
        Sqrat::detail::NewSlot(vm, k, name, isStatic, [&] { sq_pushinteger(vm, value); });
    };
    SQInteger top = sq_gettop(vm);
    slot("f", false, 2);
    slot("g", false, 3);
    slot("s", true, 4);
    EXPECT_EQ(sq_gettop(vm), top);
    ASSERT_EQ(Run("f <- K().f; hasg <- \"g\" in K; s <- K.s;"), "");
    EXPECT_EQ(Global<int>("f"), 2);
    EXPECT_FALSE(Global<bool>("hasg"));
    EXPECT_EQ(Global<int>("s"), 4);
    // The refused field g must not leave an error pending in the VM, where later code could take
    // it for its own.
    sq_getlasterror(vm);
    EXPECT_EQ(sq_gettype(vm, -1), OT_NULL);
    sq_pop(vm, 1);
}

} // namespace
