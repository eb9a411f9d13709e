// The script class of the text layout.
#include "mise/layout/StringLayout.h"
#include "mise/model/Layer.h"

#include <algorithm>

namespace Mise {
namespace {

using namespace port::d3d9;

// A field of a base part, seen as the layout's own so the script class can bind it.
template <class V, class B> V StringLayout::*Own(V B::*member) {
    return member;
}

// SetPrintPattern(array): each element that is an array gives one pattern from its items
// x, y, r, g, b, a; missing items keep their defaults, other elements are skipped.
SQInteger SetPrintPattern(HSQUIRRELVM v) {
    StringLayout* self = nullptr;
    try {
        self = Sqrat::ClassType<StringLayout>::Get(v, 1, false);
    } catch (const Sqrat::Exception&) {
        return sq_throwerror(v, "Invalid arguments.");
    }
    if (sq_gettop(v) != 2 || sq_gettype(v, 2) != OT_ARRAY)
        return sq_throwerror(v, "Invalid arguments.");
    std::vector<StringLayout::PrintPattern> patterns;
    const SQInteger count = sq_getsize(v, 2);
    for (SQInteger i = 0; i < count; ++i) {
        sq_pushinteger(v, i);
        if (SQ_FAILED(sq_get(v, 2))) continue;
        if (sq_gettype(v, -1) == OT_ARRAY) {
            StringLayout::PrintPattern p;
            const SQInteger items = std::min<SQInteger>(sq_getsize(v, -1), 6);
            for (SQInteger k = 0; k < items; ++k) {
                sq_pushinteger(v, k);
                if (SQ_FAILED(sq_get(v, -2))) continue;
                SQFloat f = 0;
                SQInteger n = 0;
                if (k < 2) {
                    if (SQ_SUCCEEDED(sq_getfloat(v, -1, &f))) (k == 0 ? p.x : p.y) = f;
                } else if (SQ_SUCCEEDED(sq_getinteger(v, -1, &n))) {
                    std::int32_t* fields[] = {&p.r, &p.g, &p.b, &p.a};
                    *fields[k - 2] = std::int32_t(n);
                }
                sq_pop(v, 1);
            }
            patterns.push_back(p);
        }
        sq_pop(v, 1);
    }
    self->SetPrintPatterns(std::move(patterns));
    sq_pushbool(v, SQTrue);
    return 1;
}

} // namespace

HRESULT StringLayout::RegisterClass(HSQUIRRELVM vm) {
    using L = StringLayout;
    using P = StringLayoutProperty;
    return RegisterLayoutClass<StringLayout>(vm, "Mise::StringLayout", [](auto& c) {
        c.Func("PushBack", &L::PushBack)
            .Func("Clear", &L::Clear)
            .Func("PopFront", &L::PopFront)
            .Func("PopBack", &L::PopBack)
            .Func("SetText", &L::SetText)
            .Func("GetCharacterBytes", &L::GetCharacterBytes)
            .Func("ReplicateText", &L::ReplicateText)
            .Func("Rebuild", &L::Rebuild)
            .Func("ClearCache", &L::ClearCache)
            .Func("IsStopEnd", &TextBuild::IsStopEnd)
            .Func("NextStopPoint", &TextBuild::NextStopPoint)
            .Func("PrevStopPoint", &TextBuild::PrevStopPoint)
            .Func("SetStopPoint", &TextBuild::SetStopPoint)
            .SquirrelFunc("SetPrintPattern", &SetPrintPattern);
        c.Var("alpha", Own(&P::alpha))
            .Var("scaleX", Own(&P::scaleX))
            .Var("scaleY", Own(&P::scaleY))
            .Var("shadowOffsetX", Own(&P::shadowOffsetX))
            .Var("shadowOffsetY", Own(&P::shadowOffsetY))
            .Var("edgeLevel", Own(&P::edgeLevel))
            .Var("blend", Own(&P::blend))
            .Var("alignment", Own(&P::alignment))
            .Var("v_alignment", Own(&P::v_alignment))
            .Var("wordBreakWidth", Own(&P::wordBreakWidth))
            .Var("plotCharPerFrame", Own(&P::plotCharPerFrame))
            .Var("plotSliceTime", Own(&P::plotSliceTime))
            .Var("ruby_weight", Own(&TextBuild::ruby_weight))
            .Var("ruby_size", Own(&TextBuild::ruby_size))
            .Var("ruby_offset", Own(&TextBuild::ruby_offset))
            .Var("useShadow", Own(&P::useShadow))
            .Var("sharpEdge", Own(&P::sharpEdge))
            .Var("vertical", Own(&P::vertical))
            .Var("ruby_edge", Own(&TextBuild::ruby_edge))
            .Var("font_count", &L::font_count)
            .Var("st_text", Own(&TextBuild::stText))
            .Var("st_back_queue", Own(&TextBuild::stBackQueue))
            .Var("charactorSpace", Own(&P::charactorSpace))
            .Var("addEdge", Own(&P::addEdge));
        c.Prop("stFontFaceName", &L::GetFontFaceName, &L::SetFontFace)
            .Prop("fontHeight", &L::GetInt<&P::fontHeight>, &TextBuild::SetFontHeight)
            .Prop("fontWeight", &L::GetInt<&P::fontWeight>, &TextBuild::SetFontWeight)
            .Prop("lineSpace", &L::GetInt<&P::lineSpace>, &TextBuild::SetLineSpace)
            .Prop("colorR", &L::GetInt<&P::colorR>, &TextBuild::SetColorR)
            .Prop("colorG", &L::GetInt<&P::colorG>, &TextBuild::SetColorG)
            .Prop("colorB", &L::GetInt<&P::colorB>, &TextBuild::SetColorB)
            .Prop("colorR2", &L::GetInt<&P::colorR2>, &L::SetByte<&P::colorR2>)
            .Prop("colorG2", &L::GetInt<&P::colorG2>, &L::SetByte<&P::colorG2>)
            .Prop("colorB2", &L::GetInt<&P::colorB2>, &L::SetByte<&P::colorB2>)
            .Prop("baseR", &L::GetInt<&P::baseR>, &L::SetByte<&P::baseR>)
            .Prop("baseG", &L::GetInt<&P::baseG>, &L::SetByte<&P::baseG>)
            .Prop("baseB", &L::GetInt<&P::baseB>, &L::SetByte<&P::baseB>)
            .Prop("edgeR", &L::GetInt<&P::edgeR>, &L::SetByte<&P::edgeR>)
            .Prop("edgeG", &L::GetInt<&P::edgeG>, &L::SetByte<&P::edgeG>)
            .Prop("edgeB", &L::GetInt<&P::edgeB>, &L::SetByte<&P::edgeB>)
            .Prop("cursorX", &TextBuild::CursorX)
            .Prop("cursorY", &TextBuild::CursorY)
            .Prop("queueCount", &L::GetQueueCount)
            .Prop("textAreaWidth", &TextBuild::TextAreaWidth)
            .Prop("textAreaHeight", &TextBuild::TextAreaHeight);
    });
}

HRESULT StringLayout::BindOwner(Layer& owner) {
    AliasPtr& alias = AliasOwner(owner, alpha);
    alias.blend = &blend;
    alias.colorR = &colorR, alias.colorG = &colorG, alias.colorB = &colorB;
    return 0;
}

} // namespace Mise
