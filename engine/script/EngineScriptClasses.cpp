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
    static port::dxmath::XMFLOAT4X4* New(HSQUIRRELVM vm) {
        port::dxmath::XMFLOAT4X4* p = PoolAllocator::New(vm);
        std::memset(p->m, 0, sizeof p->m);
        p->m[0][0] = p->m[1][1] = p->m[2][2] = p->m[3][3] = 1.0f;
        return p;
    }
};

void BindVector3(Sqrat::TableBase& table) {
    Sqrat::Class<SqVector3, ValueAllocator<SqVector3>> c(table.GetVM(), "Vector3");
    c.Var("x", &SqVector3::x)
        .Var("y", &SqVector3::y)
        .Var("z", &SqVector3::z)
        .Func("_add", &SqVector3::Add)
        .Func("_sub", &SqVector3::Sub)
        .Func("Mul", &SqVector3::Mul)
        .Func("Div", &SqVector3::Div)
        .Func("Set", &SqVector3::Set)
        .Func("Normalize", &SqVector3::Normalize)
        .Func("Length", &SqVector3::Length)
        .Func("LengthSq", &SqVector3::LengthSq)
        .Func("LengthXY", &SqVector3::LengthXY)
        .Func("LengthYZ", &SqVector3::LengthYZ)
        .Func("LengthZX", &SqVector3::LengthZX)
        .Func("LengthXYSq", &SqVector3::LengthXYSq)
        .Func("LengthYZSq", &SqVector3::LengthYZSq)
        .Func("LengthZXSq", &SqVector3::LengthZXSq)
        .Func("RotateByRadian", &SqVector3::RotateByRadian)
        .Func("RotateByDegree", &SqVector3::RotateByDegree)
        .Func("GetRadian", &SqVector3::GetRadian)
        .Func("GetDegree", &SqVector3::GetDegree)
        .Func("SetLength", &SqVector3::SetLength)
        .Func("AddLength", &SqVector3::AddLength);
    table.Bind("Vector3", c);
}

void BindIndexVector3(Sqrat::TableBase& table) {
    Sqrat::DerivedClass<SqIndexVector3, SqVector3, ValueAllocator<SqIndexVector3>> c(
        table.GetVM(), "IndexVector3");
    c.Var("index", &SqIndexVector3::index);
    table.Bind("IndexVector3", c);
}

void BindD3DMatrix(Sqrat::TableBase& table) {
    Sqrat::Class<port::dxmath::XMFLOAT4X4, D3DMatrixAllocator> c(table.GetVM(), "D3DMatrix");
    table.Bind("D3DMatrix", c);
}

void BindMatrix(Sqrat::TableBase& table) {
    Sqrat::Class<SqMatrix, ValueAllocator<SqMatrix>> c(table.GetVM(), "Matrix");
    c.Func("Set", &SqMatrix::Set)
        .Func("SetIdentity", &SqMatrix::SetIdentity)
        .Func("SetTranslation", &SqMatrix::SetTranslation)
        .Func("SetScaling", &SqMatrix::SetScaling)
        .Func("SetRotation", &SqMatrix::SetRotation)
        .Func("Translate", &SqMatrix::Translate)
        .Func("Scale", &SqMatrix::Scale)
        .Func("Rotate", &SqMatrix::Rotate)
        .Func("Multiply", &SqMatrix::Multiply)
        .Func("Inverse", &SqMatrix::Inverse)
        .Func("Vec3Transform", &SqMatrix::Vec3Transform)
        .Func("GetTranslation", &SqMatrix::GetTranslation);
    table.Bind("Matrix", c);
}

void BindRect(Sqrat::TableBase& table) {
    Sqrat::Class<VL4::RECTF> c(table.GetVM(), "Rect");
    c.Var("left", &VL4::RECTF::left)
        .Var("top", &VL4::RECTF::top)
        .Var("right", &VL4::RECTF::right)
        .Var("bottom", &VL4::RECTF::bottom);
    table.Bind("Rect", c);
}

void BindFileReader(Sqrat::TableBase& table) {
    Sqrat::Class<SqFileReader, Sqrat::NoCopy<SqFileReader>> c(table.GetVM(), "FileReader");
    c.Func("Open", &SqFileReader::OpenPlain)
        .Func("OpenFromPackage", &SqFileReader::OpenFromPackage)
        .Func("ReadInt", &SqFileReader::ReadInt)
        .Func("ReadFloat", &SqFileReader::ReadFloat)
        .Func("ReadBool", &SqFileReader::ReadBool)
        .Func("ReadString", &SqFileReader::ReadScriptString)
        .Func("fgets", &SqFileReader::ReadLineUntil);
    table.Bind("FileReader", c);
}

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
    ok = Step("IndexVector3", [&] { BindIndexVector3(table); }) && ok;
    ok = Step("D3DMatrix", [&] { BindD3DMatrix(table); }) && ok;
    ok = Step("Matrix", [&] { BindMatrix(table); }) && ok;
    ok = Step("Rect", [&] { BindRect(table); }) && ok;
    ok = Step("FileReader", [&] { BindFileReader(table); }) && ok;
    return ok;
}

bool RegisterEngineScriptClasses(Sqrat::TableBase& table) {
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

    return ok;
}

} // namespace Tarn
