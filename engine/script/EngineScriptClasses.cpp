/*
 * Describes C++ types to Squirrel through Sqrat and puts the resulting classes into the table the
 * caller passes. The Bind functions here each build one class object for the table's VM, attach
 * its description and members, and bind it under its script name. Step runs such a function and
 * turns an exception into a line on stderr and a false, so one failure does not keep the later
 * classes from being tried. RegisterEngineScriptClasses starts with RegisterValueClasses and goes
 * on to the classes of the other modules, gathering the results in one flag.
 */
#include "engine/script/EngineScriptClasses.h"

#include "engine/actor/ActorClasses.h"
#include "engine/input/InputScriptClasses.h"
#include "engine/map/Map2DScript.h"
#include "engine/net/NetworkScriptClasses.h"
#include "engine/render/Camera2D.h"
#include "engine/render/Camera3D.h"
#include "engine/script/DirectoryWatchDog.h"
#include "engine/script/SqFileReader.h"
#include "engine/script/SqIndexVector3.h"
#include "engine/script/SqMatrix.h"
#include "engine/script/SqVector3.h"
#include "engine/sound/SoundScriptClasses.h"
#include "engine/world/World2DScript.h"
#include "platform/gfx/RECTF.h"
#include "port/dxmath/XMFLOAT4X4.h"
#include "sqrat/PoolAllocator.h"
#include "sqrat/sqrat.h"

#include <cstdio>
#include <cstring>

namespace Tarn {

namespace {

// Small values scripts make by the thousand come from per-type pools.
template <class T> using ValueAllocator = Sqrat::PoolAllocator<T>;

// A pooled D3DMatrix that starts as the identity, like Matrix, so nothing reads stale memory.
struct D3DMatrixAllocator : Sqrat::PoolAllocator<port::dxmath::XMFLOAT4X4> {
    // Hides the pool's New and does not override it: the function is static, so the allocator type
    // named in BindD3DMatrix decides which one runs. The memset clears the whole array, so that
    // just the diagonal is left to write.
    static port::dxmath::XMFLOAT4X4* New(HSQUIRRELVM vm) {
        port::dxmath::XMFLOAT4X4* p = PoolAllocator::New(vm);
        std::memset(p->m, 0, sizeof p->m);
        p->m[0][0] = p->m[1][1] = p->m[2][2] = p->m[3][3] = 1.0f;
        return p;
    }
};

// _add and _sub are Squirrel metamethod names, which is what lets scripts write a + b and a - b.
// Mul and Div are ordinary methods, so this binding gives scripts no * or / on vectors.
void BindVector3(Sqrat::TableBase& table) {
    Sqrat::Class<SqVector3, ValueAllocator<SqVector3>> c(table.GetVM(), "Vector3");
    c.Doc("three floats: a position, a direction or a scale; a new one is (0, 0, 0)")
        .Var("x", &SqVector3::x, "the x component")
        .Var("y", &SqVector3::y, "the y component")
        .Var("z", &SqVector3::z, "the z component")
        .Func("_add", &SqVector3::Add, "(other) a + b: a new vector, the sum")
        .Func("_sub", &SqVector3::Sub, "(other) a - b: a new vector, the difference")
        .Func("Mul", &SqVector3::Mul, "(factor) multiplies each component")
        .Func("Div", &SqVector3::Div, "(divisor) divides each component")
        .Func("Set", &SqVector3::Set, "(other) copies the other vector's components")
        .Func("Normalize", &SqVector3::Normalize, "makes the length 1 (a zero vector gives NaN)")
        .Func("Length", &SqVector3::Length, "the length")
        .Func("LengthSq", &SqVector3::LengthSq, "the length squared")
        .Func("LengthXY", &SqVector3::LengthXY, "the length of (x, y)")
        .Func("LengthYZ", &SqVector3::LengthYZ, "the length of (y, z)")
        .Func("LengthZX", &SqVector3::LengthZX, "the length of (z, x)")
        .Func("LengthXYSq", &SqVector3::LengthXYSq, "the length of (x, y) squared")
        .Func("LengthYZSq", &SqVector3::LengthYZSq, "the length of (y, z) squared")
        .Func("LengthZXSq", &SqVector3::LengthZXSq, "the length of (z, x) squared")
        .Func("RotateByRadian", &SqVector3::RotateByRadian,
              "(radians) turns (x, y) about the z axis; z stays")
        .Func("RotateByDegree", &SqVector3::RotateByDegree,
              "(degrees) turns (x, y) about the z axis; z stays")
        .Func("GetRadian", &SqVector3::GetRadian, "the angle of (x, y) from the x axis, in radians")
        .Func("GetDegree", &SqVector3::GetDegree, "the angle of (x, y) from the x axis, in degrees")
        .Func("SetLength", &SqVector3::SetLength, "(length) scales the vector to that length")
        .Func("AddLength", &SqVector3::AddLength, "(amount) lengthens the vector by amount");
    table.Bind("Vector3", c);
}

// Needs Vector3 bound first, as its base class; the components and vector methods come from there,
// so just the index is added. The pool is its own because this type is not the size of a
// SqVector3.
void BindIndexVector3(Sqrat::TableBase& table) {
    Sqrat::DerivedClass<SqIndexVector3, SqVector3, ValueAllocator<SqIndexVector3>> c(
        table.GetVM(), "IndexVector3");
    c.Doc("a Vector3 with an integer index beside it")
        .Var("index", &SqIndexVector3::index, "the index");
    table.Bind("IndexVector3", c);
}

// The identity promised to scripts comes from D3DMatrixAllocator, so the plain ValueAllocator
// would not do here. No member is bound, so scripts cannot read or change the elements.
void BindD3DMatrix(Sqrat::TableBase& table) {
    Sqrat::Class<port::dxmath::XMFLOAT4X4, D3DMatrixAllocator> c(table.GetVM(), "D3DMatrix");
    c.Doc("a 4 x 4 matrix that scripts only make and pass on; a new one is the identity");
    table.Bind("D3DMatrix", c);
}

// The order of calls matters. A matrix that scales by 2 and then gets Translate(10, 0, 0) takes x
// = 1 to 1 * 2 + 10 = 12; translating first and scaling after takes it to (1 + 10) * 2 = 22.
void BindMatrix(Sqrat::TableBase& table) {
    Sqrat::Class<SqMatrix, ValueAllocator<SqMatrix>> c(table.GetVM(), "Matrix");
    c.Doc("a 4 x 4 transform for row vectors (translation in the fourth row); a new one is the "
          "identity, and A.Multiply(B) applies A first, then B")
        .Func("Set", &SqMatrix::Set, "(other) copies the other matrix")
        .Func("SetIdentity", &SqMatrix::SetIdentity, "becomes the identity")
        .Func("SetTranslation", &SqMatrix::SetTranslation, "(x, y, z) becomes a translation")
        .Func("SetScaling", &SqMatrix::SetScaling, "(x, y, z) becomes a scaling")
        .Func("SetRotation", &SqMatrix::SetRotation,
              "(x, y, z) becomes a rotation: radians about X, Y and Z, applied Z, X, Y")
        .Func("Translate", &SqMatrix::Translate, "(x, y, z) adds a translation after itself")
        .Func("Scale", &SqMatrix::Scale, "(x, y, z) adds a scaling after itself")
        .Func("Rotate", &SqMatrix::Rotate,
              "(x, y, z) adds a rotation (as SetRotation) after itself")
        .Func("Multiply", &SqMatrix::Multiply, "(other) becomes this x other")
        .Func("Inverse", &SqMatrix::Inverse, "becomes its inverse (a singular matrix gives NaN)")
        .Func("Vec3Transform", &SqMatrix::Vec3Transform,
              "(vector) transforms the point in place, divided by the resulting w")
        .Func("GetTranslation", &SqMatrix::GetTranslation,
              "(vector) stores the translation part in the vector");
    table.Bind("Matrix", c);
}

void BindRect(Sqrat::TableBase& table) {
    Sqrat::Class<VL4::RECTF> c(table.GetVM(), "Rect");
    c.Doc("a rectangle of floats")
        .Var("left", &VL4::RECTF::left, "the left edge")
        .Var("top", &VL4::RECTF::top, "the top edge")
        .Var("right", &VL4::RECTF::right, "the right edge")
        .Var("bottom", &VL4::RECTF::bottom, "the bottom edge");
    table.Bind("Rect", c);
}

// NoCopy binds the class without a copy operation, so a script cannot clone a reader. Some script
// names differ from the C++ ones: Open is OpenPlain, ReadString is ReadScriptString and fgets is
// ReadLineUntil.
void BindFileReader(Sqrat::TableBase& table) {
    Sqrat::Class<SqFileReader, Sqrat::NoCopy<SqFileReader>> c(table.GetVM(), "FileReader");
    c.Doc("reads binary values from a disk file or a packaged one; reading past the end gives "
          "zeros")
        .Func("Open", &SqFileReader::OpenPlain,
              "(path) opens a file on the disk; false when it "
              "cannot be opened")
        .Func("OpenFromPackage", &SqFileReader::OpenFromPackage,
              "(path) opens a file of the mounted packages (or a registered resource folder)")
        .Func("ReadInt", &SqFileReader::ReadInt, "reads a 32-bit little-endian integer")
        .Func("ReadFloat", &SqFileReader::ReadFloat, "reads a 32-bit float")
        .Func("ReadBool", &SqFileReader::ReadBool, "reads one byte: true unless 0")
        .Func("ReadString", &SqFileReader::ReadScriptString,
              "reads a 32-bit length and that many bytes; \"\" when fewer remain")
        .Func("fgets", &SqFileReader::ReadLineUntil,
              "(delimiters) reads up to any of the delimiter bytes (consumed, not returned)");
    table.Bind("FileReader", c);
}

// Whatever bind returns is ignored: a binder counts as failed only when it throws. That is why
// RegisterActorClasses, which answers with a bool, is called without Step. The name in what serves
// the message alone. Exceptions of other types than the two caught here pass on to the caller.
template <class Bind> bool Step(const char* what, Bind&& bind) {
    try {
        bind();
        return true;
    } catch (const Sqrat::Exception& e) {
        std::fprintf(stderr, "script class %s: %s\n", what, e.Message().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "script class %s: %s\n", what, e.what());
    }
    return false;
}

} // namespace

bool RegisterValueClasses(Sqrat::TableBase& table) {
    if (!table.GetVM()) return false;
    bool ok = Step("Vector3", [&] { BindVector3(table); });
    // Step stands to the left of && so that it runs even when ok is already false; with ok &&
    // Step(...) the first failure would skip the rest. If Vector3 fails and Rect succeeds, Rect is
    // still bound and the result stays false.
    ok = Step("IndexVector3", [&] { BindIndexVector3(table); }) && ok;
    ok = Step("D3DMatrix", [&] { BindD3DMatrix(table); }) && ok;
    ok = Step("Matrix", [&] { BindMatrix(table); }) && ok;
    ok = Step("Rect", [&] { BindRect(table); }) && ok;
    ok = Step("FileReader", [&] { BindFileReader(table); }) && ok;
    return ok;
}

bool RegisterEngineScriptClasses(Sqrat::TableBase& table) {
    // Tested here as well as in RegisterValueClasses, because a false from that call does not stop
    // the ones below, which would go on to use the table.
    if (!table.GetVM()) return false;
    bool ok = RegisterValueClasses(table);
    ok = Step("input classes", [&] { RegisterInputClasses(table); }) && ok;
    ok = Step("sound classes", [&] { RegisterSoundClasses(table); }) && ok;

    // The other modules' classes follow in this order; each module adds its call in its own
    // place when it exists, since later ones may refer to classes bound before them.
    ok = RegisterActorClasses(table) && ok;
    ok = Step("network classes", [&] { RegisterNetworkClasses(table); }) && ok;
    ok = Step("World2D", [&] { RegisterWorld2D(table); }) && ok;
    ok = Step("Map2D", [&] { RegisterMap2D(table); }) && ok;
    ok = Step("Camera2D", [&] { RegisterCamera2D(table); }) && ok;
    ok = Step("Camera3D", [&] { RegisterCamera3D(table); }) && ok;
    ok = Step("DirectoryWatchDog", [&] { RegisterDirectoryWatchDog(table); }) && ok;

    // False means that at least one step failed; nothing is undone, so the classes that did bind
    // stay in the table.
    return ok;
}

} // namespace Tarn
