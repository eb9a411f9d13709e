// The engine's value classes as scripts use them: vector and matrix arithmetic with
// single-precision tolerances, new instances from + and -, derived instances where a base is
// expected, the script file reader over plain files and packages, and the registration order.
#include "engine/script/EngineScriptClasses.h"
#include "engine/script/SqFileReader.h"
#include "engine/script/SqMatrix.h"
#include "engine/script/SqVector3.h"
#include "platform/files/PackageSet.h"
#include "port/dxmath/XMFLOAT4X4.h"
#include "sqrat/sqrat.h"
#include "tests/support/PackageFixture.h"
#include "tests/support/TempDir.h"
#include "tools/lib/PackageWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Takes both print and error output, so scripts that are meant to fail stay silent.
void Quiet(HSQUIRRELVM, const SQChar*, ...) {}

// Gives each test its own VM with the engine classes in the root table's `tarn`. Scripts leave
// results in globals, where later Run and Eval calls find them, because the locals of one chunk
// are gone when it ends.
class ValueClasses : public ::testing::Test {
protected:
    // Failures are reported with EXPECT because ASSERT returns from the function, which a
    // constructor does not allow.
    ValueClasses() {
        vm = sq_open(1024);
        sq_setprintfunc(vm, Quiet, Quiet);
        Sqrat::DefaultVM::Set(vm);
        tarn = Sqrat::Table(vm);
        // The table is bound while still empty. The slot refers to the same table object, so
        // classes registered afterwards show up in it.
        Sqrat::RootTable(vm).Bind("tarn", tarn);
        EXPECT_TRUE(Tarn::RegisterEngineScriptClasses(tarn));
        EXPECT_EQ(Run("::PI <- 3.14159265;"), "");
    }
    ~ValueClasses() override {
        // Has to come before sq_close: members are destroyed after this body, and a table handle
        // let go by then would touch a closed VM.
        tarn.Release();
        Sqrat::DefaultVM::Set(nullptr);
        sq_close(vm);
    }

    // Runs the source; the error text when it fails, "" when it ran.
    std::string Run(const std::string& src) {
        // The "compile: " prefix tells source that never ran from a script that failed while
        // running. Callers expecting success compare with the empty string.
        Sqrat::Script script(vm);
        std::string err;
        if (!script.CompileString(src, err, "test")) return "compile: " + err;
        if (!script.Run(err)) return err;
        return "";
    }
    // The value of a script expression, converted.
    template <class T> T Eval(const std::string& expr) {
        // The parentheses mean that expressions work here and statements do not; statements have
        // to be wrapped in a function called on the spot. After an error the slot is still read,
        // so the returned value may then be left over from an earlier call.
        std::string err = Run("::result <- (" + expr + ");");
        EXPECT_EQ(err, "") << expr;
        return Sqrat::RootTable(vm).GetSlot("result").Cast<T>();
    }

    HSQUIRRELVM vm;
    Sqrat::Table tarn;
};

// V is local to its chunk, so this text has to be put in front of each source that uses it. The
// vector is filled field by field after a construction without arguments.
const char* kVec = "local function V(x, y, z) { local v = tarn.Vector3(); v.x = x; v.y = y; "
                   "v.z = z; return v; }\n";

TEST_F(ValueClasses, Vector3LengthsAndArithmetic) {
    // The changing methods are checked on lengths that come out even. V(3, 0, 4) has length 5:
    // SetLength(10) doubles it, giving x = 6; AddLength(5) makes the length 10 too, giving z = 8;
    // Normalize leaves z = 4 / 5 = 0.8.
    struct Case {
        const char* expr;
        float expected;
    } cases[] = {
        {"V(3, 4, 0).Length()", 5.0f},
        {"V(3, 4, 0).LengthXY()", 5.0f},
        {"V(3, 4, 0).LengthYZ()", 4.0f},
        {"V(3, 4, 0).LengthZX()", 3.0f},
        {"V(1, 2, 2).LengthSq()", 9.0f},
        {"V(1, 2, 3).LengthXYSq()", 5.0f},
        {"V(1, 2, 3).LengthYZSq()", 13.0f},
        {"V(1, 2, 3).LengthZXSq()", 10.0f},
        {"V(0, 1, 0).GetDegree()", 90.0f},
        {"V(-1, 0, 0).GetDegree()", 180.0f},
        {"V(0, -2, 0).GetRadian()", -1.5707964f},
        {"(function() { local v = V(2, 4, 6); v.Mul(0.5); return v.y; })()", 2.0f},
        {"(function() { local v = V(2, 4, 6); v.Div(4); return v.z; })()", 1.5f},
        {"(function() { local v = V(3, 0, 4); v.Normalize(); return v.z; })()", 0.8f},
        {"(function() { local v = V(3, 0, 4); v.SetLength(10); return v.x; })()", 6.0f},
        {"(function() { local v = V(3, 0, 4); v.AddLength(5); return v.z; })()", 8.0f},
        {"(function() { local v = V(0, 0, 0); v.Set(V(7, 8, 9)); return v.y; })()", 8.0f},
        // Integers are taken where floats are expected.
        {"(function() { local v = V(1, 1, 1); v.Mul(3); return v.x; })()", 3.0f},
    };
    // The helper is a statement and Eval takes an expression, so both are wrapped in a function
    // that is called at once.
    for (const Case& c : cases)
        EXPECT_NEAR(
            Eval<float>(std::string("(function() { ") + kVec + "return " + c.expr + "; })()"),
            c.expected, 1e-5f)
            << c.expr;
}

TEST_F(ValueClasses, RotationTurnsXYAndKeepsZ) {
    ASSERT_EQ(Run(std::string(kVec) + "::v <- V(1, 0, 5); v.RotateByDegree(90);"
                                      "::w <- V(1, 1, -2); w.RotateByRadian(PI);"),
              "");
    // x and y pass through sine and cosine of a rounded angle and need a tolerance. z takes no
    // part in the turn and has to stay exactly equal.
    EXPECT_NEAR(Eval<float>("v.x"), 0.0f, 1e-6f);
    EXPECT_NEAR(Eval<float>("v.y"), 1.0f, 1e-6f);
    EXPECT_EQ(Eval<float>("v.z"), 5.0f);
    EXPECT_NEAR(Eval<float>("w.x"), -1.0f, 1e-6f);
    EXPECT_NEAR(Eval<float>("w.y"), -1.0f, 1e-6f);
    EXPECT_EQ(Eval<float>("w.z"), -2.0f);
}

// IEEE division decides the results: 1 / 0 is infinity, -1 / 0 is negative infinity and 0 / 0 is
// not a number. Scaling a zero vector to a length meets the same zero divisor.
TEST_F(ValueClasses, ZeroLengthsGiveNonNumbersWithoutError) {
    ASSERT_EQ(Run(std::string(kVec) + "::a <- V(1, -1, 0); a.Div(0);"
                                      "::b <- V(0, 0, 0); b.Normalize();"
                                      "::c <- V(0, 0, 0); c.SetLength(2);"),
              "");
    EXPECT_EQ(Eval<float>("a.x"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Eval<float>("a.y"), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(Eval<float>("a.z")));
    EXPECT_TRUE(std::isnan(Eval<float>("b.x")));
    EXPECT_TRUE(std::isnan(Eval<float>("c.y")));
}

TEST_F(ValueClasses, PlusAndMinusMakeNewInstancesAndLeaveTheOperands) {
    ASSERT_EQ(Run(std::string(kVec) + "::a <- V(1, 2, 3); ::b <- V(10, 20, 30);"
                                      "::s <- a + b; ::d <- b - a;"),
              "");
    // Squirrel compares instances by identity, so these tests prove separate objects even where
    // components might match.
    EXPECT_TRUE(Eval<bool>("s != a && s != b && d != a && d != b"));
    EXPECT_TRUE(Eval<bool>("s instanceof tarn.Vector3"));
    EXPECT_EQ(Eval<float>("s.x"), 11.0f);
    EXPECT_EQ(Eval<float>("s.z"), 33.0f);
    EXPECT_EQ(Eval<float>("d.y"), 18.0f);
    // The sums 1 + 2 + 3 = 6 and 10 + 20 + 30 = 60 show that neither operand was changed.
    EXPECT_EQ(Eval<float>("a.x + a.y + a.z"), 6.0f);
    EXPECT_EQ(Eval<float>("b.x + b.y + b.z"), 60.0f);
    // Changing the result does not reach the operands.
    ASSERT_EQ(Run("s.x = 0;"), "");
    EXPECT_EQ(Eval<float>("a.x"), 1.0f);
    // Anything but a vector is refused with a script error.
    EXPECT_NE(Run("local x = a + 1;"), "");
    EXPECT_NE(Run("local x = a - \"s\";"), "");
}

TEST_F(ValueClasses, DerivedInstancesWorkWhereAVector3IsExpected) {
    // The order of statements matters for the numbers below. sum, back and copy are taken while iv
    // is (3, 4, 0), and the translation by (1, 2, 3) then moves iv itself to (4, 6, 3) and tg from
    // (6, 8, 0) to (7, 10, 3).
    ASSERT_EQ(Run(std::string(kVec) +
                  "::iv <- tarn.IndexVector3(); iv.x = 3; iv.y = 4; iv.index = -7;"
                  "::sum <- iv + V(1, 1, 1);"
                  "::back <- V(1, 1, 1) - iv;"
                  "::copy <- V(0, 0, 0); copy.Set(iv);"
                  "class Tagged extends tarn.Vector3 { tag = \"t\"; }"
                  "::tg <- Tagged(); tg.x = 6; tg.y = 8;"
                  "::m <- tarn.Matrix(); m.SetTranslation(1, 2, 3); m.Vec3Transform(iv);"
                  "m.Vec3Transform(tg);"),
              "");
    EXPECT_TRUE(Eval<bool>("iv instanceof tarn.Vector3"));
    EXPECT_EQ(Eval<int>("iv.index"), -7);
    EXPECT_EQ(Eval<float>("iv.x"), 4.0f);
    EXPECT_EQ(Eval<float>("iv.z"), 3.0f);
    // 4 + 1 = 5, from the value iv had before the transform.
    EXPECT_EQ(Eval<float>("sum.y"), 5.0f);
    EXPECT_EQ(Eval<float>("back.x"), -2.0f);
    EXPECT_EQ(Eval<float>("copy.y"), 4.0f);
    EXPECT_NEAR(Eval<float>("iv.LengthXY()"), std::sqrt(4.0f * 4.0f + 6.0f * 6.0f), 1e-5f);
    EXPECT_EQ(Eval<float>("tg.x"), 7.0f);
    // The member added by the script class survives the native call that changed its coordinates.
    EXPECT_EQ(Eval<std::string>("tg.tag"), "t");
    // tg + tg doubles (7, 10, 3), so the length is twice the root of 49 + 100 + 9.
    EXPECT_NEAR(Eval<float>("(tg + tg).Length()"), 2.0f * std::sqrt(49.0f + 100.0f + 9.0f), 1e-4f);
    EXPECT_EQ(Eval<int>("tarn.IndexVector3().index"), 0);
}

// Transforms the point (x, y, z) by the matrix built by `build`, read back as a triple.
struct MatrixCase {
    // Statements run on the global matrix `m`; helper matrices may be locals, because build and
    // transform share one chunk.
    const char* build;
    float in[3];
    float out[3];
};

// With row vectors the point stands on the left, so each further operation acts after those
// already in the matrix. Scaling by 2 and then moving by 1 takes x = 1 to 1 * 2 + 1 = 3, while
// moving first gives (1 + 1) * 2 = 4.
TEST_F(ValueClasses, MatrixBuildsTransformPointsAsRowVectors) {
    // Two cases need tracing. In the Multiply case (1, 0, 0) is moved to (1, 0, 1) by a and then
    // tripled by b to (3, 0, 3); the other order would give (3, 0, 1). In the last case a matrix
    // is multiplied by its own inverse, so the point has to come back unchanged.
    const MatrixCase cases[] = {
        {"m.SetTranslation(1, 2, 3);", {0, 0, 0}, {1, 2, 3}},
        {"m.SetScaling(2, 3, 4);", {1, 1, 1}, {2, 3, 4}},
        // Scaled first, then moved.
        {"m.SetScaling(2, 2, 2); m.Translate(1, 0, 0);", {1, 1, 1}, {3, 2, 2}},
        // Moved first, then scaled.
        {"m.SetTranslation(1, 0, 0); m.Scale(2, 2, 2);", {1, 1, 1}, {4, 2, 2}},
        // Roll about Z turns x into y; pitch about X turns y into z; yaw about Y turns z into x.
        {"m.SetRotation(0, 0, PI / 2);", {1, 0, 0}, {0, 1, 0}},
        {"m.SetRotation(PI / 2, 0, 0);", {0, 1, 0}, {0, 0, 1}},
        {"m.SetRotation(0, PI / 2, 0);", {0, 0, 1}, {1, 0, 0}},
        // Roll is applied before pitch.
        {"m.SetRotation(PI / 2, 0, PI / 2);", {1, 0, 0}, {0, 0, 1}},
        {"m.SetIdentity(); m.Rotate(0, 0, PI / 2); m.Translate(5, 0, 0);", {1, 0, 0}, {5, 1, 0}},
        {"local a = tarn.Matrix(); a.SetTranslation(0, 0, 1); local b = tarn.Matrix();"
         "b.SetScaling(3, 3, 3); m.Set(a); m.Multiply(b);",
         {1, 0, 0},
         {3, 0, 3}},
        {"m.SetRotation(0.3, -1.1, 2.0); m.Translate(4, -5, 6); m.Scale(2, 0.5, 3);"
         "local k = tarn.Matrix(); k.Set(m); k.Inverse(); m.Multiply(k);",
         {1.5f, -2.5f, 7.0f},
         {1.5f, -2.5f, 7.0f}},
    };
    for (const MatrixCase& c : cases) {
        // `m` and `p` are globals so that Eval can read the point afterwards. std::to_string
        // writes six decimals, which is exact for the inputs above.
        std::string src = std::string("::m <- tarn.Matrix();") + c.build +
                          "::p <- tarn.Vector3(); p.x = " + std::to_string(c.in[0]) +
                          "; p.y = " + std::to_string(c.in[1]) +
                          "; p.z = " + std::to_string(c.in[2]) + "; m.Vec3Transform(p);";
        // Stops here on an error, since `p` could otherwise still hold the point of the previous
        // case.
        ASSERT_EQ(Run(src), "") << c.build;
        EXPECT_NEAR(Eval<float>("p.x"), c.out[0], 1e-5f) << c.build;
        EXPECT_NEAR(Eval<float>("p.y"), c.out[1], 1e-5f) << c.build;
        EXPECT_NEAR(Eval<float>("p.z"), c.out[2], 1e-5f) << c.build;
    }
}

TEST_F(ValueClasses, MatrixPerspectiveDivideAndTranslationRead) {
    // Translate is applied after the scaling, so the offset is read back as given; scaling
    // afterwards would have doubled it to (16, 12, 8).
    ASSERT_EQ(Run("::m <- tarn.Matrix(); m.SetScaling(2, 2, 2); m.Translate(8, 6, 4);"
                  "::p <- tarn.Vector3(); m.GetTranslation(p);"),
              "");
    EXPECT_EQ(Eval<float>("p.x"), 8.0f);
    EXPECT_EQ(Eval<float>("p.y"), 6.0f);
    EXPECT_EQ(Eval<float>("p.z"), 4.0f);

    // A w column scales the point down by the resulting w.
    Tarn::SqMatrix w;
    w.m[3][3] = 2.0f;
    w.m[3][0] = 4.0f;
    Tarn::SqVector3 v(2, 4, 6);
    w.Vec3Transform(v);
    EXPECT_EQ(v.x, 3.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 3.0f);

    // A singular matrix inverts to non-numbers, without an error.
    ASSERT_EQ(Run("::z <- tarn.Matrix(); z.SetScaling(0, 1, 1); z.Inverse();"
                  "::q <- tarn.Vector3(); q.x = 1; z.Vec3Transform(q);"),
              "");
    EXPECT_FALSE(std::isfinite(Eval<float>("q.x")));
}

TEST_F(ValueClasses, RectAndD3DMatrixAreValues) {
    // Edges are kept as written: a bottom above the top is not swapped, and the integer 1 is read
    // back as a float.
    ASSERT_EQ(Run("::r <- tarn.Rect(); r.left = 1; r.top = 2.5; r.right = 30; r.bottom = -4;"
                  "::dm <- tarn.D3DMatrix();"),
              "");
    EXPECT_EQ(Eval<float>("r.left"), 1.0f);
    EXPECT_EQ(Eval<float>("r.top"), 2.5f);
    EXPECT_EQ(Eval<float>("r.right"), 30.0f);
    EXPECT_EQ(Eval<float>("r.bottom"), -4.0f);
    EXPECT_TRUE(Eval<bool>("dm instanceof tarn.D3DMatrix"));
    // A new one starts as the identity rather than whatever its pool chunk held.
    auto* dm = Sqrat::RootTable(vm).GetSlot("dm").Cast<port::dxmath::XMFLOAT4X4*>();
    ASSERT_TRUE(dm);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(dm->m[r][c], r == c ? 1.0f : 0.0f) << r << c;
    // A D3DMatrix is not a Matrix.
    EXPECT_NE(Run("tarn.Matrix().Set(dm);"), "");
}

TEST_F(ValueClasses, WrongArgumentCountsRaiseTheBindingError) {
    // Covers too few as well as too many arguments. The reader in the last call was never opened,
    // so the argument count alone has to raise the error.
    const char* calls[] = {
        "tarn.Vector3().Mul()",
        "tarn.Vector3().Length(1)",
        "tarn.Matrix().SetTranslation(1, 2)",
        "tarn.FileReader().ReadInt(1)",
    };
    for (const char* call : calls) {
        std::string err = Run(std::string("local x = ") + call + ";");
        // Looks for the phrase within the text, which also rules out a compile error being taken
        // for the expected one.
        EXPECT_NE(err.find("wrong number of parameters"), std::string::npos) << call << err;
    }
}

TEST_F(ValueClasses, RegistrationFillsTheTableInOrderAndRebindsTheSameClasses) {
    const std::vector<std::string> names = {"Vector3",  "IndexVector3", "D3DMatrix",
                                            "Matrix",   "Rect",         "FileReader",
                                            "Camera2D", "Camera3D",     "DirectoryWatchDog"};
    for (const auto& n : names)
        EXPECT_EQ(tarn.GetSlot(n.c_str()).GetType(), OT_CLASS) << n;
    // The class and an instance are kept from before the second registration, so identity can be
    // compared across it.
    ASSERT_EQ(Run("::oldClass <- tarn.Vector3; ::old <- tarn.Vector3(); old.x = 9;"), "");

    // Binding again, into the same or another table, reuses this VM's class objects.
    Sqrat::Table other(vm);
    Sqrat::RootTable(vm).Bind("other", other);
    EXPECT_TRUE(Tarn::RegisterEngineScriptClasses(tarn));
    EXPECT_TRUE(Tarn::RegisterEngineScriptClasses(other));
    EXPECT_TRUE(Eval<bool>("tarn.Vector3 == oldClass && other.Vector3 == oldClass"));
    EXPECT_TRUE(Eval<bool>("old instanceof other.Vector3"));
    // An instance from before the rebinding still adds to one made through the other table: 9 + 0
    // = 9.
    EXPECT_EQ(Eval<float>("(old + other.Vector3()).x"), 9.0f);
    EXPECT_TRUE(Eval<bool>("other.IndexVector3() instanceof tarn.Vector3"));
}

class FileReaderScript : public ValueClasses {
protected:
    // Runs even after a test that an ASSERT cut short, so no test starts with the package set
    // another one made current.
    void TearDown() override { VL4::PackageSet::ClearCurrent(); }

    // 26 bytes in the order in which kReadAll reads them: integer, float, two bools, a string with
    // its length in front, two text lines and a rest too short for an integer.
    static std::vector<std::uint8_t> Record() {
        std::vector<std::uint8_t> b = {0xFB, 0xFF, 0xFF, 0xFF}; // -5
        const float f = 1.5f;
        std::uint8_t fb[4];
        std::memcpy(fb, &f, 4);
        b.insert(b.end(), fb, fb + 4);
        // A 2 instead of a 1 shows that the reader takes a nonzero byte other than 1 as true.
        b.push_back(2); // true
        b.push_back(0); // false
        b.insert(b.end(), {3, 0, 0, 0, 'a', 'b', 'c'});
        const std::string lines = "ab\r\ncd\n";
        b.insert(b.end(), lines.begin(), lines.end());
        b.insert(b.end(), {0x34, 0x12}); // two bytes short of an int
        return b;
    }

    TestSupport::TempDir dir;
};

// The two placeholders are the open method and the path. Array elements are evaluated from left to
// right, so the reads follow the record's layout and go on past its end with the last four. The
// path lands inside a script string literal, where a backslash would start an escape.
const char* kReadAll = "::r <- tarn.FileReader(); ::opened <- r.%s(\"%s\");"
                       "::vals <- [r.ReadInt(), r.ReadFloat(), r.ReadBool(), r.ReadBool(),"
                       "r.ReadString(), r.fgets(\"\\r\\n\"), r.fgets(\"\\r\\n\"), r.ReadInt(),"
                       "r.ReadInt(), r.ReadBool(), r.ReadString()];";

std::string Format(const char* fmt, const std::string& a, const std::string& b) {
    // The format has to hold exactly two string placeholders. Text beyond 1023 characters is cut
    // off by snprintf.
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str());
    return buf;
}

TEST_F(FileReaderScript, ReadsTypedValuesAndZeroFillsShortReads) {
    const std::string path = dir.File("record.bin");
    ASSERT_TRUE(TestSupport::WriteBytes(path, Record()));
    ASSERT_EQ(Run(Format(kReadAll, "Open", path)), "");
    EXPECT_TRUE(Eval<bool>("opened"));
    EXPECT_EQ(Eval<int>("vals[0]"), -5);
    EXPECT_EQ(Eval<float>("vals[1]"), 1.5f);
    EXPECT_TRUE(Eval<bool>("vals[2] == true && vals[3] == false"));
    EXPECT_EQ(Eval<std::string>("vals[4]"), "abc");
    EXPECT_EQ(Eval<std::string>("vals[5]"), "ab");
    // The line feed after the carriage return starts the next line.
    EXPECT_EQ(Eval<std::string>("vals[6]"), "\ncd");
    // The line feed after "cd" was consumed with its line; left behind, it would have made this
    // 0x12340A. The bytes 34 12 fill the low half and the missing high bytes read as zero.
    EXPECT_EQ(Eval<int>("vals[7]"), 0x1234);
    EXPECT_EQ(Eval<int>("vals[8]"), 0);
    EXPECT_TRUE(Eval<bool>("vals[9] == false && vals[10] == \"\""));
}

TEST_F(FileReaderScript, UnopenedAndMissingFilesGiveZeroValues) {
    // The failed Open is reported through its result, and the reads that follow it raise no script
    // error.
    ASSERT_EQ(Run(Format(kReadAll, "Open", dir.File("missing.bin"))), "");
    EXPECT_FALSE(Eval<bool>("opened"));
    EXPECT_TRUE(Eval<bool>("vals[0] == 0 && vals[1] == 0.0 && vals[2] == false"));
    EXPECT_TRUE(Eval<bool>("vals[4] == \"\" && vals[5] == \"\" && vals[10] == \"\""));

    // A stored length beyond the file is refused instead of allocated.
    const std::string path = dir.File("long.bin");
    // The length reads as 0x7FFFFFFF while one byte follows. The result is an empty string, not
    // the "x" that could be read.
    ASSERT_TRUE(TestSupport::WriteBytes(path, {0xFF, 0xFF, 0xFF, 0x7F, 'x'}));
    ASSERT_EQ(Run("::r <- tarn.FileReader(); r.Open(\"" + path + "\"); ::s <- r.ReadString();"),
              "");
    EXPECT_EQ(Eval<std::string>("s"), "");
}

TEST_F(FileReaderScript, PlainOpenIgnoresPackagesAndOpenFromPackageDeciphers) {
    Tools::PackageWriter writer;
    ASSERT_TRUE(writer.AddFile("data/rec.bin", Record()));
    const std::string archive = dir.File("test.pak");
    std::string error;
    ASSERT_TRUE(writer.Write(archive, TestSupport::TestPackageKey(), &error)) << error;
    VL4::PackageSet set;
    // Mounting takes the public half of the key that the archive was written with.
    ASSERT_TRUE(set.Mount(archive, TestSupport::TestPackageKey().GetPublicKey()));
    set.SetCurrent();

    const std::string disk = dir.File("disk.bin");
    // The disk file starts with 7 and the packaged record with -5, so the value shows which of
    // them was opened.
    ASSERT_TRUE(TestSupport::WriteBytes(disk, {7, 0, 0, 0}));

    ASSERT_EQ(Run(Format(kReadAll, "OpenFromPackage", "data/rec.bin")), "");
    EXPECT_TRUE(Eval<bool>("opened"));
    EXPECT_EQ(Eval<int>("vals[0]"), -5);
    EXPECT_EQ(Eval<std::string>("vals[4]"), "abc");
    EXPECT_EQ(Eval<std::string>("vals[6]"), "\ncd");

    // The disk file is not in the packages; a plain Open still reads it while the set is
    // current, and the packaged path is no plain file.
    EXPECT_FALSE(Eval<bool>("tarn.FileReader().OpenFromPackage(\"" + disk + "\")"));
    EXPECT_EQ(Eval<int>("(function() { local f = tarn.FileReader(); f.Open(\"" + disk +
                        "\"); return f.ReadInt(); })()"),
              7);
    EXPECT_FALSE(Eval<bool>("tarn.FileReader().Open(\"data/rec.bin\")"));
}

TEST_F(FileReaderScript, OpenFromPackageFallsBackToResourceDirectoriesOnDisk) {
    Tools::PackageWriter writer;
    // The three files hold 1, 2 and 3, so the number returned names its source, and -1 stands for
    // a failed open.
    ASSERT_TRUE(writer.AddFile("data/tex/packed.bin", {1, 0, 0, 0}));
    const std::string archive = dir.File("test.pak");
    ASSERT_TRUE(writer.Write(archive, TestSupport::TestPackageKey()));
    VL4::PackageSet set;
    ASSERT_TRUE(set.Mount(archive, TestSupport::TestPackageKey().GetPublicKey()));
    set.SetCurrent();
    ASSERT_EQ(::mkdir(dir.File("data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("data/tex").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("data/other").c_str(), 0755), 0);
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("data/tex/loose.bin"), {2, 0, 0, 0}));
    ASSERT_TRUE(TestSupport::WriteBytes(dir.File("data/other/loose.bin"), {3, 0, 0, 0}));
    // Registered as a relative path, so it resolves against the working directory; this is why the
    // test moves into the temporary directory below.
    set.AddResourceDirectory("data/tex");

    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const char* read = "(function(p) { local f = tarn.FileReader();"
                       "return f.OpenFromPackage(p) ? f.ReadInt() : -1; })";
    // The three values are collected first and compared after the old directory is restored. Eval
    // reports failures without leaving the test, so the way back is reached.
    const int packed = Eval<int>(std::string(read) + "(\"data/tex/packed.bin\")");
    const int loose = Eval<int>(std::string(read) + "(\"data/tex/loose.bin\")");
    const int outside = Eval<int>(std::string(read) + "(\"data/other/loose.bin\")");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(packed, 1);
    EXPECT_EQ(loose, 2);
    // This file exists on disk too, but its directory was not registered, so the open is refused.
    EXPECT_EQ(outside, -1);
}

} // namespace
