// The script class of the text layout.
#include "mise/layout/StringLayout.h"
#include "mise/model/Layer.h"

#include <algorithm>

namespace Mise {
namespace {

using namespace port::d3d9;

// A field of a base part, seen as the layout's own so the script class can bind it.
template <class V, class B> V StringLayout::*Own(V B::*member) {
    // The implicit conversion from a base's member pointer to a derived class's does the work,
    // with B deduced from the argument. A field of a class that StringLayout does not derive from
    // fails to compile here.
    return member;
}

// SetPrintPattern(array): each element that is an array gives one pattern from its items
// x, y, r, g, b, a; missing items keep their defaults, other elements are skipped.
SQInteger SetPrintPattern(HSQUIRRELVM v) {
    // Stack slot 1 holds the instance, slot 2 the array. For [[2, 2, 0, 0, 0, 128], 5, []] the
    // loop makes two patterns: one with x 2, y 2, r, g and b 0 and a 128, and one of defaults from
    // the empty array; the 5 is skipped.
    StringLayout* self = nullptr;
    try {
        // A wrong instance type arrives as a C++ exception; it becomes a script error here so that
        // it does not unwind through the virtual machine.
        self = Sqrat::ClassType<StringLayout>::Get(v, 1, false);
    } catch (const Sqrat::Exception&) {
        return sq_throwerror(v, "Invalid arguments.");
    }
    // The count includes the instance, so exactly one argument is accepted. The loop below names
    // the array by its absolute index 2, which stays right whatever is pushed above it.
    if (sq_gettop(v) != 2 || sq_gettype(v, 2) != OT_ARRAY)
        return sq_throwerror(v, "Invalid arguments.");
    std::vector<StringLayout::PrintPattern> patterns;
    const SQInteger count = sq_getsize(v, 2);
    for (SQInteger i = 0; i < count; ++i) {
        sq_pushinteger(v, i);
        // sq_get replaces the key with the value, or drops the key when it fails. A failed get
        // therefore leaves nothing to pop, and continue keeps the stack balanced.
        if (SQ_FAILED(sq_get(v, 2))) continue;
        if (sq_gettype(v, -1) == OT_ARRAY) {
            StringLayout::PrintPattern p;
            // Items past the sixth are ignored, which also keeps k - 2 inside the four-entry table
            // below.
            const SQInteger items = std::min<SQInteger>(sq_getsize(v, -1), 6);
            for (SQInteger k = 0; k < items; ++k) {
                sq_pushinteger(v, k);
                // -2 is the inner array, since the key just pushed lies on top of it.
                if (SQ_FAILED(sq_get(v, -2))) continue;
                SQFloat f = 0;
                SQInteger n = 0;
                if (k < 2) {
                    // An item that does not convert leaves its field at the default: [1, 2, null,
                    // 64] changes x, y and g.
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
    // The list is complete before the layout gets it, so a call refused above changes nothing. An
    // empty array hands over an empty list.
    self->SetPrintPatterns(std::move(patterns));
    sq_pushbool(v, SQTrue);
    return 1;
}

} // namespace

// Var binds a field itself, Prop a getter with an optional setter. No code of the class runs when
// a script writes a Var, so TextBuild::Build has to notice changes of the look by comparing it
// with the one last laid out.
HRESULT StringLayout::RegisterClass(HSQUIRRELVM vm) {
    using L = StringLayout;
    using P = StringLayoutProperty;
    return RegisterLayoutClass<StringLayout>(vm, "Mise::StringLayout", [](auto& c) {
        c.Doc("shows text (CP932), typed out a few characters an update from a queue, with "
              "backslash markup; a layer's layout member");
        // SetPrintPattern is bound as a raw Squirrel function because it reads nested arrays off
        // the stack itself. NextStopPoint returns 0 when it can go no further, so a script should
        // tell the end by IsStopEnd and not by that index.
        c.Func("PushBack", &L::PushBack,
               "(text) adds text to the queue, typed out in later updates")
            .Func("Clear", &L::Clear, "removes the text and the queue")
            .Func("PopFront", &L::PopFront,
                  "(n) removes n characters from the front (placed ones first)")
            .Func("PopBack", &L::PopBack,
                  "(n) removes n characters from the end (the queue's first)")
            .Func("SetText", &L::SetText,
                  "(text) replaces the text; false when it is what is shown already")
            .Func("GetCharacterBytes", &L::GetCharacterBytes,
                  "(text) the bytes of the first character of text: 0, 1 or 2")
            .Func("ReplicateText", &L::ReplicateText,
                  "(other) shows the placed characters of another text layout")
            .Func("Rebuild", &L::Rebuild, "lays the text out again at the next update")
            .Func("ClearCache", &L::ClearCache,
                  "forgets the glyphs, which are drawn again when needed")
            .Func("IsStopEnd", &TextBuild::IsStopEnd,
                  "whether the text is shown up to its last stop point")
            .Func("NextStopPoint", &TextBuild::NextStopPoint,
                  "shows the text up to the next stop point; its index")
            .Func("PrevStopPoint", &TextBuild::PrevStopPoint,
                  "shows the text up to the previous stop point; its index")
            .Func("SetStopPoint", &TextBuild::SetStopPoint,
                  "(n) shows the text up to stop point n; its index")
            .SquirrelFunc("SetPrintPattern", &SetPrintPattern,
                          "(patterns) draws the text once for each [x, y, r, g, b, a] array of "
                          "patterns (shadows, outlines); true");
        // A script can change st_text here without TextBuild being told, which is why KeepLayout
        // compares stText with the text it last laid out.
        c.Var("alpha", Own(&P::alpha), "the opacity, 0 to 1")
            .Var("scaleX", Own(&P::scaleX), "the horizontal scale")
            .Var("scaleY", Own(&P::scaleY), "the vertical scale")
            .Var("shadowOffsetX", Own(&P::shadowOffsetX), "the shadow's offset x")
            .Var("shadowOffsetY", Own(&P::shadowOffsetY), "the shadow's offset y")
            .Var("edgeLevel", Own(&P::edgeLevel), "the strength of the edge")
            .Var("blend", Own(&P::blend), "the blend mode")
            .Var("alignment", Own(&P::alignment), "0 left, 1 centred, 2 right")
            .Var("v_alignment", Own(&P::v_alignment), "the vertical alignment")
            .Var("wordBreakWidth", Own(&P::wordBreakWidth),
                 "the width at which lines break (negative: never)")
            .Var("plotCharPerFrame", Own(&P::plotCharPerFrame),
                 "characters placed each update (negative: all)")
            .Var("plotSliceTime", Own(&P::plotSliceTime),
                 "milliseconds one update may spend placing characters (0 or less: no limit)")
            .Var("ruby_weight", Own(&TextBuild::ruby_weight), "the font weight of ruby text")
            .Var("ruby_size", Own(&TextBuild::ruby_size),
                 "the height of ruby text (negative: a quarter of the font's, at least 8)")
            .Var("ruby_offset", Own(&TextBuild::ruby_offset),
                 "the gap between ruby and its base text")
            .Var("useShadow", Own(&P::useShadow), "draws a shadow")
            .Var("sharpEdge", Own(&P::sharpEdge), "draws a hard edge")
            .Var("vertical", Own(&P::vertical), "writes top to bottom")
            .Var("ruby_edge", Own(&TextBuild::ruby_edge), "ruby text has an edge too")
            .Var("font_count", &L::font_count, "the number of bitmap fonts the layout uses")
            .Var("st_text", Own(&TextBuild::stText), "the text placed so far")
            .Var("st_back_queue", Own(&TextBuild::stBackQueue), "the text still to be typed out")
            .Var("charactorSpace", Own(&P::charactorSpace), "extra space between characters")
            .Var("addEdge", Own(&P::addEdge), "draws an edge around the characters");
        // Order matters for the colours: SetColorR also writes colorR2, so a gradient's bottom
        // colour has to be assigned after the base colour. Setting colorR to 255 and then colorR2
        // to 0 keeps both; the other way round colorR2 ends at 255. The TextBuild setters also
        // limit their values: a fontHeight of 200 becomes 127, a lineSpace of -3 becomes 0.
        c.Prop("stFontFaceName", &L::GetFontFaceName, &L::SetFontFace, "the font face (CP932)")
            .Prop("fontHeight", &L::GetInt<&P::fontHeight>, &TextBuild::SetFontHeight,
                  "the font height in pixels")
            .Prop("fontWeight", &L::GetInt<&P::fontWeight>, &TextBuild::SetFontWeight,
                  "the font weight (700: bold)")
            .Prop("lineSpace", &L::GetInt<&P::lineSpace>, &TextBuild::SetLineSpace,
                  "extra space between lines")
            .Prop("colorR", &L::GetInt<&P::colorR>, &TextBuild::SetColorR,
                  "the glyphs' colour, stored with red in its low byte: shown as blue, 0 to 255")
            .Prop("colorG", &L::GetInt<&P::colorG>, &TextBuild::SetColorG,
                  "the glyphs' green, 0 to 255")
            .Prop("colorB", &L::GetInt<&P::colorB>, &TextBuild::SetColorB,
                  "the glyphs' colour's high byte: shown as red, 0 to 255")
            .Prop("colorR2", &L::GetInt<&P::colorR2>, &L::SetByte<&P::colorR2>,
                  "the bottom colour of a vertical gradient over the base colour, red (negative: "
                  "no gradient)")
            .Prop("colorG2", &L::GetInt<&P::colorG2>, &L::SetByte<&P::colorG2>,
                  "the gradient's bottom green")
            .Prop("colorB2", &L::GetInt<&P::colorB2>, &L::SetByte<&P::colorB2>,
                  "the gradient's bottom blue")
            .Prop("baseR", &L::GetInt<&P::baseR>, &L::SetByte<&P::baseR>,
                  "the tint the glyphs are drawn with, red, 0 to 255")
            .Prop("baseG", &L::GetInt<&P::baseG>, &L::SetByte<&P::baseG>, "the tint, green")
            .Prop("baseB", &L::GetInt<&P::baseB>, &L::SetByte<&P::baseB>, "the tint, blue")
            .Prop("edgeR", &L::GetInt<&P::edgeR>, &L::SetByte<&P::edgeR>,
                  "the edge's colour, stored as the glyphs' is")
            .Prop("edgeG", &L::GetInt<&P::edgeG>, &L::SetByte<&P::edgeG>, "the edge's green")
            .Prop("edgeB", &L::GetInt<&P::edgeB>, &L::SetByte<&P::edgeB>,
                  "the edge's colour's high byte")
            .Prop("cursorX", &TextBuild::CursorX, "where the next character goes, x")
            .Prop("cursorY", &TextBuild::CursorY, "where the next character goes, y")
            .Prop("queueCount", &L::GetQueueCount, "the characters still in the queue")
            .Prop("textAreaWidth", &TextBuild::TextAreaWidth, "the width the placed text covers")
            .Prop("textAreaHeight", &TextBuild::TextAreaHeight,
                  "the height the placed text covers");
    });
}

// The alias gets pointers to this layout's fields, not copies, so they hold only as long as the
// layout exists and stays where it is.
HRESULT StringLayout::BindOwner(Layer& owner) {
    AliasPtr& alias = AliasOwner(owner, alpha);
    alias.blend = &blend;
    // A write through these pointers bypasses SetColorR and its like: no limit to 0 to 255, and no
    // copy into colorR2.
    alias.colorR = &colorR, alias.colorG = &colorG, alias.colorB = &colorB;
    return 0;
}

} // namespace Mise
