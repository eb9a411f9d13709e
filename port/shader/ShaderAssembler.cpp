/*
 * Turns vertex and pixel shader assembly into GLSL text and creates device shaders from it.
 * Translator::Run strips comments, splits each line into an instruction and its operands, and
 * hands them to Statement, which checks them against the program's version and appends GLSL to the
 * declarations, the main body or a label's body. Run then joins these pieces with register
 * variables and helper functions. The version must be the first statement, since register limits
 * and instruction checks depend on it. The first error ends the run, and a Translator serves one
 * program only, as nothing resets its state.
 */
#include "port/shader/ShaderAssembler.h"

#include "port/d3d9/ShaderContract.h"
#include "port/os/TrimBlanks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace port::shader {

using namespace port::d3d9;

namespace {

// Register files and how many of each a program version may name.
struct Limits {
    // These are counts, not highest indices: with temps at 12, r0 to r11 pass and r12 fails.
    // CheckRange applies them to operands, and Run uses temps and texcoords again to decide how
    // many variables to declare.
    int temps, consts, inputs, texcoords, samplers, colorOuts;
};

// Tests from the broadest split downwards: vertex programs leave first, then ps_2_0, then ps_1_4,
// and the last row is left for ps_1_1 to ps_1_3. The minor version is looked at only once the
// major version is known to be 1.
Limits LimitsOf(ShaderKind kind, int major, int minor) {
    if (kind == ShaderKind::Vertex) return {12, kVertexConstantCount, 16, 8, 0, 0};
    if (major == 2) return {12, kPixelConstantCount, 2, 8, 16, 4};
    if (minor == 4) return {6, 8, 2, 6, 6, 1};
    return {2, 8, 2, 4, 4, 1};
}

// One register reference as ParseOperand found it. The defaults describe a bare register: full
// swizzle, full mask, no sign. ParseOperand sets most fields only when the text mentions them, so
// each operand needs a fresh Operand, or a sign or modifier from an earlier parse would stick.
struct Operand {
    std::string file; // r c v t s a opos od ot oc ofog opts
    int index = 0;
    bool negate = false;
    bool complement = false; // 1 - x
    std::string modifier;    // source modifier: bx2, bias, x2, dz, dw
    // Relative addressing c[a0.x + index]: the address register's component, else 0.
    char relative = 0; // 'x' to 'w' for a0, 'L' for the loop counter aL
    // GLSL name of the counter that aL stands for, taken from the innermost open loop at the
    // moment the operand is parsed.
    std::string loopCounter;
    std::string swizzle = "xyzw"; // always four letters of xyzw once parsed
    std::string mask = "xyzw";    // destination components, in order
    // Set for any written component list, even .xyzw, which swizzle alone could not tell from
    // none. def, texld and the matrix instructions use it to refuse a list on registers that must
    // stand bare.
    bool hasSwizzle = false;
};

// State and steps of one translation. The checking members return false after Fail has stored the
// message, and their callers pass that straight up. GLSL already appended by then does no harm,
// because Run fills the caller's result only at its very end.
class Translator {
public:
    bool Run(std::string_view text, AssembledShader* out, std::string* error);

private:
    // Returns false so that a check can be written as a single return statement. The message is
    // dropped when the caller passed no error string.
    bool Fail(const std::string& why) {
        if (error_) *error_ = "line " + std::to_string(line_) + ": " + why;
        return false;
    }
    bool ParseVersion(const std::string& word);
    bool Statement(const std::string& op, std::vector<std::string>& args);
    bool Define(const std::vector<std::string>& args);
    bool TextureLoad(const std::string& op, const std::vector<std::string>& args);
    bool TextureSample(const std::string& op, const std::vector<std::string>& args,
                       bool saturate);
    bool TextureAddress(const std::string& op, const std::vector<std::string>& args);
    bool BumpTransform(Operand d, const std::vector<Operand>& src, bool saturate, float scale);
    bool MatrixProduct(const std::string& op, Operand d, const std::vector<Operand>& src,
                       bool saturate);
    bool ParseOperand(const std::string& textIn, bool dest, Operand* o);
    bool CheckRange(const Operand& o, bool dest);
    std::string Register(const std::string& file, int index);
    std::string Source(const Operand& o);
    // Built by appending: GCC 12 at -O3 takes `"(" + std::string` for an overlapping copy.
    std::string Scalar(const Operand& o) {
        // Takes the fourth component because a one-letter swizzle has been repeated to all four
        // places: r1.x is written (r1.xxxx).w, which is x. A source without a swizzle gives its w.
        std::string s = "(";
        s += Source(o);
        s += ").w";
        return s;
    }
    bool Emit(const Operand& d, const std::string& value, bool saturate, float scale = 1.0f);
    bool TextureKill(const std::vector<std::string>& args);
    bool FlowControl(const std::string& op, const std::vector<std::string>& args);
    bool NumberedRegister(const std::string& text, char letter, const char* what, int* index);
    bool IntegerConstant(const std::string& text, int* index);
    bool BoolConstant(const std::string& text, int* index);
    bool Declare(const std::string& op, std::vector<std::string>& args);

    ShaderKind kind_ = ShaderKind::Vertex;
    int major_ = 0, minor_ = 0;
    bool haveVersion_ = false;
    Limits limits_{};
    int line_ = 0;
    std::string* error_ = nullptr;

    std::string decls_; // inputs and defined constants
    std::string body_;
    // Where instructions go: the main body, or the body of the label being written.
    std::string* out_ = &body_;
    // Bodies by label number. out_ may point at one of these strings while others are added, which
    // works because inserting into a std::map does not move its elements.
    std::map<int, std::string> labels_;
    // Compared with labels_ at the end of Run, since a call may stand before the label it names.
    std::set<int> calledLabels_;
    int currentLabel_ = -1;
    // Static flow control: the blocks open now ('r' rep, 'l' loop, 'i' if, 'e' else) and the
    // loop counter each loop block names aL by.
    std::vector<char> blocks_;
    // The innermost loop is last. Only loop blocks add to it, so inside a rep that sits within a
    // loop, aL still means the counter of that loop.
    std::vector<std::string> loopCounters_;
    // Number for the next loop's GLSL variables, so that nested loops do not share a name. It
    // rises for other flow instructions too, so the numbers used may have gaps.
    int blockSerial_ = 0;
    std::map<int, std::array<int, 4>> intDefs_;
    std::map<int, bool> boolDefs_;
    // Integer and boolean registers read so far: a definition must come before them.
    std::set<int> intsRead_, boolsRead_;
    // A register the program defines, else the one the application sets.
    std::string IntegerRegister(int index) {
        // Noting the read lets defi refuse a later definition. The GLSL written here already names
        // vi[n], and a constant declared afterwards would not reach it.
        intsRead_.insert(index);
        const std::string n = std::to_string(index);
        return intDefs_.count(index) ? "i" + n : "vi[" + n + "]";
    }
    std::string BoolRegister(int index) {
        boolsRead_.insert(index);
        const std::string n = std::to_string(index);
        return boolDefs_.count(index) ? "b" + n : "vb[" + n + "]";
    }
    // Values set by def. Register reads such a constant by its own name, d3 for c3, and Run lists
    // them in the d3d_c helper for relative reads.
    std::map<int, std::array<float, 4>> defs_;
    std::map<int, int> inputLocation_; // vertex input register -> attribute location
    // Kept beside inputLocation_ because a clash can come from either side: one register declared
    // twice, or two registers given the same attribute.
    std::set<int> usedLocations_;
    std::set<int> declaredSamplers_;
    // Set by the first relative operand. Run writes the d3d_c helper only when this is true.
    bool usesRelative_ = false;
    // A texm3x2 or texm3x3 matrix being written row by row: its size, the rows done, and the
    // first destination and the source the rows share.
    int padSize_ = 0, padRows_ = 0, padFirst_ = 0, padSource_ = 0;
    bool usedBem_ = false;
};

// The cast to unsigned char is needed: std::tolower has no defined result for a negative value,
// which a plain char above 0x7F can be.
std::string Lower(std::string s) {
    for (char& ch : s)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

std::string TrimToString(std::string_view s) {
    return std::string(os::TrimBlanks(s));
}

// "xyzw"/"rgba" letters to 0..3; -1 otherwise.
int ComponentOf(char ch) {
    switch (ch) {
    case 'x':
    case 'r':
        return 0;
    case 'y':
    case 'g':
        return 1;
    case 'z':
    case 'b':
        return 2;
    case 'w':
    case 'a':
        return 3;
    default:
        return -1;
    }
}

// Writes the bit pattern instead of decimal digits, so the shader gets the same float with no
// rounding and no locale involved. 1.0f comes out as uintBitsToFloat(1065353216u).
std::string FloatLiteral(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return "uintBitsToFloat(" + std::to_string(bits) + "u)";
}

bool Translator::ParseVersion(const std::string& word) {
    std::string w = word;
    // Both spellings are taken: vs.1.1 turns into vs_1_1 and matches the table. The error message
    // below still shows the word as it was written.
    for (char& ch : w)
        if (ch == '.') ch = '_';
    static const struct {
        const char* name;
        ShaderKind kind;
        int major, minor;
    } versions[] = {
        {"vs_1_1", ShaderKind::Vertex, 1, 1}, {"vs_2_0", ShaderKind::Vertex, 2, 0},
        {"ps_1_1", ShaderKind::Pixel, 1, 1},  {"ps_1_2", ShaderKind::Pixel, 1, 2},
        {"ps_1_3", ShaderKind::Pixel, 1, 3},  {"ps_1_4", ShaderKind::Pixel, 1, 4},
        {"ps_2_0", ShaderKind::Pixel, 2, 0},
    };
    for (const auto& v : versions) {
        if (w == v.name) {
            kind_ = v.kind;
            major_ = v.major;
            minor_ = v.minor;
            // Must be set before an operand is parsed. Until then every limit is zero and
            // CheckRange would refuse each plain register.
            limits_ = LimitsOf(kind_, major_, minor_);
            haveVersion_ = true;
            return true;
        }
    }
    return Fail("unsupported version '" + word + "'");
}

// Takes an operand apart from the outside in: sign or complement, bracketed address, component
// list, source modifier, then register letters and digits. In a ps_1_x program -c5_bx2.x gives
// negate, the component x, the modifier bx2, the file c and the index 5. The text must already be
// lower case and free of inner blanks, as Run delivers it. dest says which decorations are allowed
// and whether the components are a mask or a swizzle.
bool Translator::ParseOperand(const std::string& textIn, bool dest, Operand* o) {
    std::string t = textIn;
    if (t.rfind("1-", 0) == 0) {
        if (dest) return Fail("a destination cannot be complemented");
        o->complement = true;
        t = TrimToString(t.substr(2));
    } else if (!t.empty() && t[0] == '-') {
        if (dest) return Fail("a destination cannot be negated");
        o->negate = true;
        t = TrimToString(t.substr(1));
    }
    // Relative addressing: c[a0.x + 5], c5[a0.x] or c[5 + a0.x].
    std::string inside;
    std::size_t open = t.find('[');
    if (open != std::string::npos) {
        std::size_t close = t.find(']', open);
        if (close == std::string::npos) return Fail("bad register '" + textIn + "'");
        // Cutting the brackets out first keeps the dot of a0.x from being taken for the start of
        // the component list. c[a0.x+5].xy becomes c.xy, with a0.x+5 set aside for the address
        // parser below.
        inside = t.substr(open + 1, close - open - 1);
        t = t.substr(0, open) + t.substr(close + 1);
    }
    std::size_t dot = t.find('.');
    std::string name = t.substr(0, dot);
    std::string comps = dot == std::string::npos ? "" : t.substr(dot + 1);
    std::size_t under = name.find('_');
    if (under != std::string::npos) {
        if (dest) return Fail("a destination takes no source modifier");
        o->modifier = name.substr(under + 1);
        name = name.substr(0, under);
        static const char* modifiers[] = {"bx2", "bias", "x2", "dz", "dw", "db", "da"};
        bool known = false;
        for (const char* m : modifiers)
            known = known || o->modifier == m;
        // Only pixel programs of major version 1 have these modifiers, so an underscore in a
        // register name is an error elsewhere, even when the modifier is in the list.
        if (!known || kind_ != ShaderKind::Pixel || major_ != 1)
            return Fail("unsupported source modifier '_" + o->modifier + "'");
        // b and a name the same components as z and w. Folding the spellings here leaves Source
        // with only dz and dw to handle.
        if (o->modifier == "db") o->modifier = "dz";
        if (o->modifier == "da") o->modifier = "dw";
    }
    // Digits are collected from the end backwards, so a file name of more than one letter stays
    // whole: od1 splits into od and 1.
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    std::string file = name.substr(0, digits);
    std::string number = name.substr(digits);
    // These three name a single register and take no number. Other files need one unless brackets
    // follow, and the limit of three digits keeps std::stoi from overflowing.
    const bool single = file == "opos" || file == "ofog" || file == "opts";
    if (single) {
        if (!number.empty()) return Fail("bad register '" + textIn + "'");
    } else if (number.size() > 3 || (number.empty() && inside.empty())) {
        return Fail("bad register '" + textIn + "'");
    }
    static const char* files[] = {"r",    "c",  "v",  "t",  "s",    "a",
                                  "opos", "od", "ot", "oc", "ofog", "opts"};
    bool known = false;
    for (const char* f : files)
        known = known || file == f;
    if (!known) return Fail("unsupported register '" + textIn + "'");
    o->file = file;
    // A missing number counts as 0, so c[a0.x] starts from c0. The bracket parser below adds its
    // numbers to this index.
    o->index = number.empty() ? 0 : std::stoi(number);
    if (!inside.empty()) {
        if (dest || file != "c" || kind_ != ShaderKind::Vertex || major_ < 1)
            return Fail("relative addressing reads vertex constants only");
        // Splits the bracket text at its plus signs and sums the parts, in either order:
        // c5[a0.x+2] ends with relative 'x' and index 7. Exactly one part must be an address, so
        // c[5] alone fails, as do two addresses or an empty part.
        std::size_t start = 0;
        while (start <= inside.size()) {
            std::size_t plus = inside.find('+', start);
            std::string part = TrimToString(std::string_view(inside).substr(
                start, plus == std::string::npos ? std::string::npos : plus - start));
            // Lower has already turned aL into al.
            if (part == "al" && !o->relative) {
                if (loopCounters_.empty()) return Fail("aL outside a loop");
                o->relative = 'L';
                o->loopCounter = loopCounters_.back();
            } else if (part.size() == 4 && part.rfind("a0.", 0) == 0 && ComponentOf(part[3]) >= 0 &&
                       !o->relative) {
                // Going through ComponentOf turns a0.r into 'x' as well, so Source needs no second
                // set of letters.
                o->relative = "xyzw"[ComponentOf(part[3])];
            } else if (!part.empty() && part.size() <= 3 &&
                       std::all_of(part.begin(), part.end(), [](char ch) {
                           return std::isdigit(static_cast<unsigned char>(ch)) != 0;
                       })) {
                o->index += std::stoi(part);
            } else {
                return Fail("bad relative address '" + inside + "'");
            }
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        if (!o->relative) return Fail("bad relative address '" + inside + "'");
        usesRelative_ = true;
    }
    if (!comps.empty()) {
        if (comps.size() > 4) return Fail("bad component list '" + comps + "'");
        for (char ch : comps)
            if (ComponentOf(ch) < 0) return Fail("bad component list '" + comps + "'");
        if (dest) {
            // A write mask names components in order, each once.
            std::string mask;
            // Each component must be greater than the one before: xz passes, while zx and xx fail.
            // Starting at -1 lets x come first.
            int last = -1;
            for (char ch : comps) {
                int c = ComponentOf(ch);
                if (c <= last) return Fail("bad write mask '" + comps + "'");
                last = c;
                mask += "xyzw"[c];
            }
            o->mask = mask;
        } else {
            // Missing letters repeat the last one, as the platform's assembler reads them.
            std::string sw;
            // xy becomes xyyy and a becomes wwww. comps is not empty here, so size() - 1 cannot
            // wrap round.
            for (std::size_t i = 0; i < 4; ++i)
                sw += "xyzw"[ComponentOf(comps[std::min(i, comps.size() - 1)])];
            o->swizzle = sw;
            o->hasSwizzle = true;
        }
    }
    return CheckRange(*o, dest);
}

// Decides in one place whether the register exists in this version, whether its index fits, and
// whether it may be read or written. A branch changes only what differs from the start values,
// which are readable, not writable and a limit of 0.
bool Translator::CheckRange(const Operand& o, bool dest) {
    const bool vs = kind_ == ShaderKind::Vertex;
    int limit = 0;
    bool writable = false, readable = true;
    const std::string& f = o.file;
    if (f == "r") {
        limit = limits_.temps;
        writable = true;
    } else if (f == "c") {
        limit = limits_.consts;
    } else if (f == "v") {
        limit = limits_.inputs;
    } else if (f == "t") {
        if (vs) return Fail("no t registers in a vertex program");
        limit = limits_.texcoords;
        // Before ps_1_4 the t registers are variables in the GLSL, so results can be stored in
        // them. From ps_1_4 on, the name stands for the incoming coordinate itself and is read
        // only.
        writable = major_ == 1 && minor_ < 4; // written by tex
    } else if (f == "s") {
        if (vs || major_ < 2) return Fail("no sampler registers in this version");
        limit = limits_.samplers;
    } else if (f == "a") {
        if (!vs) return Fail("no address register in a pixel program");
        limit = 1;
        writable = true;
        readable = false; // only through relative addressing
    } else if (f == "opos" || f == "od" || f == "ot" || f == "ofog" || f == "opts") {
        if (!vs) return Fail("vertex output in a pixel program");
        // Two colours, eight texture coordinates and one of each other output: od1 passes and od2
        // fails.
        limit = (f == "od") ? 2 : (f == "ot" ? 8 : 1);
        writable = true;
        readable = false;
    } else if (f == "oc") {
        if (vs || major_ < 2) return Fail("no oC registers in this version");
        limit = limits_.colorOuts;
        writable = true;
        readable = false;
    }
    // A relative address is checked where it is read: outside the file it reads zero.
    if (!o.relative && (o.index < 0 || o.index >= limit))
        return Fail("register index out of range");
    if (dest && !writable) return Fail("register cannot be written");
    if (!dest && !readable) return Fail("register cannot be read");
    return true;
}

// Gives the GLSL name of a register that CheckRange has passed. The same letter can mean different
// variables: v0 is the vertex input v0 or the colour oD0 in a pixel program, and t0 is a local
// variable before ps_1_4 but the input oT0 from there on.
std::string Translator::Register(const std::string& file, int index) {
    const std::string n = std::to_string(index);
    const bool vs = kind_ == ShaderKind::Vertex;
    if (file == "r") return "r" + n;
    if (file == "a") return "a0";
    if (file == "ofog") return "oFog";
    if (file == "opts") return "d3d_oPts";
    if (file == "c") {
        // c3 becomes d3 when the program defined it, else vc[3] or pc[3], which hold the
        // application's constants.
        const std::string c = defs_.count(index) ? "d" + n : (vs ? "vc[" : "pc[") + n + "]";
        // Pixel programs before 2.0 see their constants clamped to the range they compute in.
        return !vs && major_ == 1 ? "clamp(" + c + ", -1.0, 1.0)" : c;
    }
    if (file == "v") return vs ? "v" + n : "oD" + n;
    if (file == "t") return (major_ == 1 && minor_ < 4) ? "t" + n : "oT" + n;
    if (file == "opos") return "oPos";
    if (file == "od") return "oD" + n;
    if (file == "ot") return "oT" + n;
    if (file == "oc") return "oC" + n;
    return "s" + n;
}

// Builds the GLSL text of a source from the inside out, with each modifier wrapped in parentheses
// so that the swizzle applies to its whole result. -r0_bx2.x becomes (-(2.0 * r0 - 1.0).xxxx). The
// text may be pasted into a pattern more than once, which is harmless because reading a register
// changes nothing.
std::string Translator::Source(const Operand& o) {
    const std::string address =
        o.relative == 'L' ? o.loopCounter : "a0." + std::string(1, o.relative);
    // An index known only at run time can land on a constant set by def, or outside the register
    // file. Relative reads therefore call d3d_c, which tests for both, instead of naming an array
    // element.
    std::string r = o.relative ? "d3d_c(" + address + " + " + std::to_string(o.index) + ")"
                               : Register(o.file, o.index);
    // The modifiers of ps_1_x sources, then the swizzle, then the sign.
    if (o.modifier == "bx2") r = "(2.0 * " + r + " - 1.0)";
    if (o.modifier == "bias") r = "(" + r + " - 0.5)";
    if (o.modifier == "x2") r = "(2.0 * " + r + ")";
    if (o.modifier == "dz") r = "(" + r + " / " + r + ".z)";
    if (o.modifier == "dw") r = "(" + r + " / " + r + ".w)";
    if (o.swizzle != "xyzw") r += "." + o.swizzle;
    if (o.complement) return "(1.0 - " + r + ")";
    return o.negate ? "(-" + r + ")" : r;
}

// Writes one assignment to the current body. value must be a vec4 expression, whatever the mask.
// The shift comes before the clamp: 0.75 with _x2_sat doubles to 1.5 and is stored as 1.0, while
// the other order would store 1.5.
bool Translator::Emit(const Operand& d, const std::string& value, bool saturate, float scale) {
    std::string v = value;
    if (scale != 1.0f) v = "(" + v + " * " + FloatLiteral(scale) + ")";
    if (saturate) v = "clamp(" + v + ", 0.0, 1.0)";
    std::string dst = Register(d.file, d.index);
    // The rounding decides which constant a relative read reaches: from 2.7, mov in vs_1_1 stores
    // 2 and mova in vs_2_0 stores 3.
    if (d.file == "a") {
        // The address register holds integers: rounded to nearest by mova, floored by the
        // mov of vs_1_1.
        const char* round = major_ >= 2 ? "floor(q + 0.5)" : "floor(q)";
        *out_ += "  { vec4 q = " + v + "; " + dst + "." + d.mask + " = ivec4(" + round + ")." +
                 d.mask + "; }\n";
        return true;
    }
    // A partial write goes through q, so the value can stay four components wide: for mask xz the
    // line ends in r0.xz = q.xz. The braces keep each q to its own line, so the name can be used
    // again.
    if (d.mask == "xyzw")
        *out_ += "  " + dst + " = " + v + ";\n";
    else
        *out_ += "  { vec4 q = " + v + "; " + dst + "." + d.mask + " = q." + d.mask + "; }\n";
    return true;
}

// Handles dcl and its variants, whose usage is part of the instruction name. In a pixel program
// only a sampler declaration leaves a trace, which texld checks later. In a vertex program each
// declaration ties an input register to an attribute location and writes its GLSL line.
bool Translator::Declare(const std::string& op, std::vector<std::string>& args) {
    if (args.size() != 1) return Fail("dcl takes one register");
    // op has at least four characters here, so substr(4) stays in range even for a bare "dcl_".
    // Whether the fourth one is an underscore is checked on the next line.
    std::string usage = op.size() > 3 ? op.substr(4) : "";
    if (op.size() > 3 && op[3] != '_') return Fail("unknown instruction '" + op + "'");
    if (kind_ == ShaderKind::Pixel) {
        if (major_ < 2) return Fail("dcl needs ps_2_0");
        Operand o;
        if (!ParseOperand(args[0], false, &o)) return false;
        if (o.file == "s") {
            if (usage != "2d") return Fail("only 2D samplers are supported");
            declaredSamplers_.insert(o.index);
            return true;
        }
        if (!usage.empty() || (o.file != "t" && o.file != "v"))
            return Fail("bad pixel input declaration");
        return true; // texture coordinates and colours are always there
    }
    if (major_ < 1) return Fail("dcl before the version");
    // Usage name and index: dcl_texcoord1 v3.
    std::size_t digits = usage.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(usage[digits - 1])))
        --digits;
    std::string name = usage.substr(0, digits);
    std::string number = usage.substr(digits);
    // Two digits allow at most 99, which fits both std::stoi and the cast to BYTE below.
    if (number.size() > 2) return Fail("bad usage index");
    int usageIndex = number.empty() ? 0 : std::stoi(number);
    static const struct {
        const char* name;
        BYTE usage;
    } usages[] = {
        {"position", D3DDECLUSAGE_POSITION},         {"blendweight", D3DDECLUSAGE_BLENDWEIGHT},
        {"blendindices", D3DDECLUSAGE_BLENDINDICES}, {"normal", D3DDECLUSAGE_NORMAL},
        {"texcoord", D3DDECLUSAGE_TEXCOORD},         {"tangent", D3DDECLUSAGE_TANGENT},
        {"binormal", D3DDECLUSAGE_BINORMAL},         {"color", D3DDECLUSAGE_COLOR},
    };
    // Stays -1 when no usage name matches. A negative answer from AttributeLocation is caught by
    // the same test, so an unknown name and an index without a location give one error.
    int location = -1;
    for (const auto& u : usages)
        if (name == u.name) location = AttributeLocation(u.usage, BYTE(usageIndex));
    if (location < 0) return Fail("unsupported input usage '" + usage + "'");
    // Output registers of vs_2_0 need no declaration in our form; only inputs are declared.
    Operand o;
    // Parsed as a source although it is being declared, because CheckRange refuses v registers as
    // destinations.
    if (!ParseOperand(args[0], false, &o)) return false;
    if (o.file != "v") return Fail("only inputs can be declared");
    if (inputLocation_.count(o.index) || usedLocations_.count(location))
        return Fail("input declared twice");
    inputLocation_[o.index] = location;
    usedLocations_.insert(location);
    decls_ += "layout(location = " + std::to_string(location) + ") in vec4 v" +
              std::to_string(o.index) + ";\n";
    return true;
}

// How an instruction is translated: an arithmetic value written from a pattern, a matrix of
// dot products, one of the texture loads, or nothing.
enum class Form { Value, Matrix, Tex, TexLoad, TexCoord, TexKill, TexAddress, Bem, Nop };

// One row of the instruction table. form selects the routine that translates it, and pattern is
// set for the Value rows alone. A pattern may only use source numbers below operands - 1, because
// Statement indexes the parsed sources with them directly.
struct Instruction {
    const char* name;
    int operands; // destination and sources; -1 where the version decides (texld)
    Form form;
    // The value's GLSL: $N stands for source N, %N for its fourth component.
    const char* pattern = nullptr;
    // The form of version 1.x where it differs.
    const char* pattern1 = nullptr;
    // Sources that may follow and are not read (the constants of sincos in version 2.0).
    int ignoredOperands = 0;
};

// Names stand without modifiers, which Statement strips before the lookup. A scalar result is
// wrapped in vec4 so that Emit can apply any mask to it. mix with a boolean vector takes its
// second value where the test holds, which is why cmp and cnd list $2 before $1: cmp with $0 = -1,
// $1 = 5 and $2 = 7 gives 7.
const Instruction kInstructions[] = {
    {"mov", 2, Form::Value, "$0"},
    {"add", 3, Form::Value, "($0 + $1)"},
    {"sub", 3, Form::Value, "($0 - $1)"},
    {"mul", 3, Form::Value, "($0 * $1)"},
    {"mad", 4, Form::Value, "($0 * $1 + $2)"},
    {"lrp", 4, Form::Value, "($0 * ($1 - $2) + $2)"},
    {"dp3", 3, Form::Value, "vec4(dot(($0).xyz, ($1).xyz))"},
    {"dp4", 3, Form::Value, "vec4(dot($0, $1))"},
    {"cmp", 4, Form::Value, "mix($2, $1, greaterThanEqual($0, vec4(0.0)))"},
    {"cnd", 4, Form::Value, "mix($2, $1, greaterThan($0, vec4(0.5)))"},
    {"min", 3, Form::Value, "min($0, $1)"},
    {"max", 3, Form::Value, "max($0, $1)"},
    {"slt", 3, Form::Value, "vec4(lessThan($0, $1))"},
    {"sge", 3, Form::Value, "vec4(greaterThanEqual($0, $1))"},
    {"rcp", 2, Form::Value, "vec4(1.0 / %0)"},
    {"rsq", 2, Form::Value, "vec4(inversesqrt(abs(%0)))"},
    {"abs", 2, Form::Value, "abs($0)"},
    {"frc", 2, Form::Value, "fract($0)"},
    {"exp", 2, Form::Value, "vec4(exp2(%0))"},
    {"log", 2, Form::Value, "vec4(log2(abs(%0)))"},
    {"pow", 3, Form::Value, "vec4(pow(abs(%0), %1))"},
    {"nrm", 2, Form::Value, "($0 * inversesqrt(dot(($0).xyz, ($0).xyz)))"},
    {"dp2add", 4, Form::Value, "vec4(dot(($0).xy, ($1).xy) + %2)"},
    {"crs", 3, Form::Value, "vec4(cross(($0).xyz, ($1).xyz), 0.0)"},
    {"dst", 3, Form::Value, "vec4(1.0, ($0).y * ($1).y, ($0).z, ($1).w)"},
    {"lit", 2, Form::Value, "d3d_lit($0)"},
    {"sincos", 2, Form::Value, "vec4(cos(%0), sin(%0), 0.0, 0.0)", nullptr, 2},
    {"expp", 2, Form::Value, "vec4(exp2(%0))", "d3d_expp(%0)"},
    {"logp", 2, Form::Value, "vec4(log2(abs(%0)))", "d3d_logp(%0)"},
    {"mova", 2, Form::Value, "$0"},
    {"texcrd", 2, Form::Value, "$0"},
    {"texcoord", 1, Form::TexCoord},
    {"texkill", 1, Form::TexKill},
    {"phase", 0, Form::Nop},
    {"m4x4", 3, Form::Matrix},
    {"m4x3", 3, Form::Matrix},
    {"m3x4", 3, Form::Matrix},
    {"m3x3", 3, Form::Matrix},
    {"m3x2", 3, Form::Matrix},
    {"tex", 1, Form::Tex},
    {"texld", -1, Form::TexLoad},
    {"texldp", -1, Form::TexLoad},
    {"texldb", -1, Form::TexLoad},
    {"texbem", 2, Form::TexAddress},
    {"texbeml", 2, Form::TexAddress},
    {"texm3x2pad", 2, Form::TexAddress},
    {"texm3x2tex", 2, Form::TexAddress},
    {"texm3x2depth", 2, Form::TexAddress},
    {"texm3x3pad", 2, Form::TexAddress},
    {"texm3x3tex", 2, Form::TexAddress},
    {"texm3x3", 2, Form::TexAddress},
    {"texm3x3spec", 3, Form::TexAddress},
    {"texm3x3vspec", 2, Form::TexAddress},
    {"texreg2ar", 2, Form::TexAddress},
    {"texreg2gb", 2, Form::TexAddress},
    {"texreg2rgb", 2, Form::TexAddress},
    {"texdp3", 2, Form::TexAddress},
    {"texdp3tex", 2, Form::TexAddress},
    {"texdepth", 1, Form::TexAddress},
    {"bem", 3, Form::Bem},
    {"nop", 0, Form::Nop},
};

const Instruction* FindInstruction(const std::string& name) {
    for (const Instruction& in : kInstructions)
        if (name == in.name) return &in;
    return nullptr;
}

// Sends one instruction to the code that translates it. The version, declarations, constants and
// flow control leave first, then modifiers are stripped, and the table decides the rest. What is
// left after the special forms is parsed here and either expanded from its pattern or passed on as
// a matrix or bem.
bool Translator::Statement(const std::string& opIn, std::vector<std::string>& args) {
    if (!haveVersion_) {
        if (!args.empty()) return Fail("expected a version");
        return ParseVersion(opIn);
    }
    // Must come before the split at the underscore, which would read the texcoord1 of
    // dcl_texcoord1 as a modifier.
    if (opIn.rfind("dcl", 0) == 0) return Declare(opIn, args);
    if (opIn == "def") return Define(args);
    static const char* flow[] = {"defi", "defb",  "rep",  "endrep", "loop",  "endloop", "if",
                                 "else", "endif", "call", "callnz", "label", "ret"};
    for (const char* f : flow)
        if (opIn == f) return FlowControl(opIn, args);

    // Instruction modifiers: saturation, partial precision and centroid (nothing to do here),
    // and the result shifts of ps_1_x.
    std::string op = opIn;
    bool saturate = false;
    float scale = 1.0f;
    std::size_t us = op.find('_');
    if (us != std::string::npos) {
        std::string mods = op.substr(us + 1);
        op = op.substr(0, us);
        std::size_t start = 0;
        // Takes the modifiers one by one: mul_x2_sat leaves mul with a scale of 2 and saturation
        // on. A trailing underscore produces an empty modifier, which is refused. If two shifts
        // are given, the later one replaces the first.
        while (start <= mods.size()) {
            std::size_t next = mods.find('_', start);
            std::string m =
                mods.substr(start, next == std::string::npos ? std::string::npos : next - start);
            static const struct {
                const char* name;
                float scale;
            } shifts[] = {{"x2", 2.0f}, {"x4", 4.0f},  {"x8", 8.0f},
                          {"d2", 0.5f}, {"d4", 0.25f}, {"d8", 0.125f}};
            bool shift = false;
            for (const auto& sh : shifts) {
                // Outside ps_1_x no shift matches, so _x2 falls through to the
                // unsupported-modifier error.
                if (m == sh.name && kind_ == ShaderKind::Pixel && major_ == 1) {
                    scale = sh.scale;
                    shift = true;
                }
            }
            if (m == "sat")
                saturate = true;
            else if (m != "pp" && m != "centroid" && !shift)
                return Fail("unsupported modifier '_" + m + "'");
            if (next == std::string::npos) break;
            start = next + 1;
        }
    }
    const Instruction* in = FindInstruction(op);
    if (!in) return Fail("unknown instruction '" + opIn + "'");
    // Pad rows have filled only part of d3d_uvw, and the next row must take the following stage.
    // This test stands before the Nop exit, so a nop between two rows is refused as well.
    if (padRows_ > 0 && op.rfind("texm3x", 0) != 0)
        return Fail("the rows of a texm3x matrix must follow each other");
    if (in->form == Form::Nop) return args.empty() ? true : Fail(op + " takes no operands");
    const int given = int(args.size());
    // The texld family has -1 in the table and skips this test, as TextureSample counts its
    // operands by version. sincos passes with two operands or with four, but not with three.
    if (in->operands >= 0 && given != in->operands &&
        !(in->ignoredOperands && given == in->operands + in->ignoredOperands))
        return Fail(op + " takes " + std::to_string(in->operands) + " operands");
    // Drops the constants that sincos may carry before anything parses them, so src below gets
    // room for the one source its pattern reads.
    if (in->ignoredOperands && given > in->operands) args.resize(std::size_t(in->operands));
    if (in->form == Form::Tex || in->form == Form::TexCoord) return TextureLoad(op, args);
    if (in->form == Form::TexKill) return TextureKill(args);
    if (in->form == Form::TexLoad) return TextureSample(op, args, saturate);
    if (in->form == Form::TexAddress)
        return saturate || scale != 1.0f ? Fail(op + " takes no modifier") : TextureAddress(op, args);

    // The forms that get this far have at least two operands in the table, so size() - 1 cannot
    // wrap round.
    std::vector<Operand> src(args.size() - 1);
    Operand d;
    if (!ParseOperand(args[0], true, &d)) return false;
    // True for the two instructions that may write a0. The next test then ties each to its
    // version: mov below 2, mova from 2 on. Emit relies on that when it picks the rounding from
    // the version alone.
    const bool address = op == "mova" || (op == "mov" && d.file == "a");
    if (d.file == "a" && (!address || (op == "mov" && major_ >= 2) || (op == "mova" && major_ < 2)))
        return Fail("the address register is written by mova (mov in vs_1_1)");
    if (op == "mova" && d.file != "a") return Fail("mova writes the address register");
    if (op == "texcrd" && (kind_ != ShaderKind::Pixel || major_ != 1 || minor_ != 4))
        return Fail("texcrd needs ps_1_4");
    // The pattern puts the cosine in x and the sine in y, with zeros after them only to complete
    // the vec4.
    if (op == "sincos") {
        for (char ch : d.mask)
            if (ch != 'x' && ch != 'y') return Fail("sincos writes x, y or both");
    }
    // The fourth component in the crs pattern is likewise filler, not a result.
    if (op == "crs" && d.mask.find('w') != std::string::npos) return Fail("crs cannot write w");
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (!ParseOperand(args[i], false, &src[i - 1])) return false;
        const Operand& s = src[i - 1];
        // An input has a GLSL variable only once dcl has written it, so the declaration must come
        // before the first use.
        if (kind_ == ShaderKind::Vertex && s.file == "v" && !inputLocation_.count(s.index))
            return Fail("input v" + std::to_string(s.index) + " used without dcl");
        if (s.file == "s") return Fail("a sampler is not a value");
    }
    if (in->form == Form::Matrix) return MatrixProduct(op, d, src, saturate);
    if (in->form == Form::Bem) return BumpTransform(d, src, saturate, scale);
    std::string value;
    // expp and logp fill all four components differently in version 1.x. The other rows have no
    // second pattern and use the first for every version.
    const char* pattern = (major_ < 2 && in->pattern1) ? in->pattern1 : in->pattern;
    // Copies the pattern and replaces each marker with source text: for add r0, r1, c2 in a vertex
    // program, ($0 + $1) becomes (r1 + vc[2]) when c2 has no definition. The second ++c skips the
    // marker's digit. Digits such as the 4 of vec4 follow no marker and are copied as they are.
    for (const char* c = pattern; *c; ++c) {
        if ((*c == '$' || *c == '%') && c[1] >= '0' && c[1] <= '9') {
            const Operand& s = src[std::size_t(c[1] - '0')];
            value += *c == '$' ? Source(s) : Scalar(s);
            ++c;
        } else {
            value += *c;
        }
    }
    return Emit(d, value, saturate, scale);
}

// texkill discards the pixel where a component of its register is below zero: the first three
// in ps_1_x, all four in ps_2_0.
bool Translator::TextureKill(const std::vector<std::string>& args) {
    if (kind_ != ShaderKind::Pixel) return Fail("texkill needs a pixel program");
    Operand o;
    // Parsed as a source, since the instruction reads its only register and an input t register
    // could not pass as a destination.
    if (!ParseOperand(args[0], false, &o)) return false;
    if (o.file != "t" && o.file != "r") return Fail("texkill reads a t or r register");
    // Before ps_1_4 an earlier tex may have replaced tN with a texel. The test is on the
    // coordinate, so it reads oTN directly.
    const std::string reg = major_ == 1 && minor_ < 4 && o.file == "t"
                                ? "oT" + std::to_string(o.index)
                                : Register(o.file, o.index);
    const char* part = major_ == 1 ? ".xyz" : "";
    const char* zero = major_ == 1 ? "vec3(0.0)" : "vec4(0.0)";
    *out_ += "  if (any(lessThan(" + reg + part + ", " + zero + "))) discard;\n";
    return true;
}

// Integer and boolean constants and labels are all a letter and an index below 16.
bool Translator::NumberedRegister(const std::string& text, char letter, const char* what,
                                  int* index) {
    // The length is tested first, which keeps text[0] in range and the number to two digits, so
    // std::stoi cannot overflow. i15 passes, i16 fails the range test below, and i123 is refused
    // here for its length.
    if (text.size() < 2 || text[0] != letter || text.size() > 3 ||
        !std::all_of(text.begin() + 1, text.end(),
                     [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }))
        return Fail(std::string("expected ") + what + ", not '" + text + "'");
    *index = std::stoi(text.substr(1));
    if (*index >= 16) return Fail("register index out of range");
    return true;
}

bool Translator::IntegerConstant(const std::string& text, int* index) {
    return NumberedRegister(text, 'i', "an integer constant register", index);
}

bool Translator::BoolConstant(const std::string& text, int* index) {
    return NumberedRegister(text, 'b', "a boolean constant register", index);
}

// The static flow control of vs_2_0: loops and conditions driven by integer and boolean
// constants, the program's own or the application's, and subroutines.
bool Translator::FlowControl(const std::string& op, const std::vector<std::string>& args) {
    // Every instruction handled below, defi and defb included, is refused outside vs_2_0, so the
    // other versions never have an open block or a label.
    if (kind_ != ShaderKind::Vertex || major_ < 2) return Fail(op + " needs vs_2_0");
    auto operands = [&](std::size_t n) {
        return args.size() == n ? true : Fail(op + " takes " + std::to_string(n) + " operands");
    };
    // open and close keep blocks_ as a stack. The loops counted are those already open, so a
    // fourth nested rep or loop is accepted and a fifth is refused.
    auto open = [&](char kind) {
        const int loops = int(std::count(blocks_.begin(), blocks_.end(), 'r') +
                              std::count(blocks_.begin(), blocks_.end(), 'l'));
        if ((kind == 'r' || kind == 'l') && loops >= 4) return Fail("loops nest too deep");
        if (blocks_.size() >= 24) return Fail("blocks nest too deep");
        blocks_.push_back(kind);
        return true;
    };
    // Looks only at the innermost block, so an endif cannot close a rep opened after its if. The
    // kinds given are those that this instruction may end.
    auto close = [&](std::initializer_list<char> kinds) {
        if (blocks_.empty() || std::find(kinds.begin(), kinds.end(), blocks_.back()) == kinds.end())
            return Fail(op + " closes nothing open");
        blocks_.pop_back();
        return true;
    };
    int index = 0;
    if (op == "defi") {
        if (!operands(5) || !IntegerConstant(args[0], &index)) return false;
        std::array<int, 4> v{};
        for (int i = 0; i < 4; ++i) {
            const std::string& a = args[std::size_t(i) + 1];
            // The whole operand must be used up, so 3x fails, and a number too large for int is
            // reported through ec. std::from_chars takes a minus sign but no plus sign.
            auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v[std::size_t(i)]);
            if (ec != std::errc() || end != a.data() + a.size())
                return Fail("bad number '" + a + "'");
        }
        if (intDefs_.count(index)) return Fail("constant defined twice");
        if (intsRead_.count(index)) return Fail("constant defined after it is read");
        intDefs_[index] = v;
        // Goes to decls_ and not to the current body, so the constant has global scope and label
        // functions can read it too.
        decls_ += "const ivec4 i" + std::to_string(index) + " = ivec4(" + std::to_string(v[0]) +
                  ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
                  std::to_string(v[3]) + ");\n";
        return true;
    }
    if (op == "defb") {
        if (!operands(2) || !BoolConstant(args[0], &index)) return false;
        if (args[1] != "true" && args[1] != "false") return Fail("defb takes true or false");
        if (boolDefs_.count(index)) return Fail("constant defined twice");
        if (boolsRead_.count(index)) return Fail("constant defined after it is read");
        boolDefs_[index] = args[1] == "true";
        decls_ += "const bool b" + std::to_string(index) + " = " + args[1] + ";\n";
        return true;
    }
    const std::string serial = std::to_string(blockSerial_++);
    if (op == "rep" || op == "loop") {
        if (op == "loop" && (!operands(2) || args[0] != "al"))
            return Fail("loop takes aL and an integer constant");
        if (op == "rep" && !operands(1)) return false;
        // The operand count was checked above, so args is not empty. The integer register is the
        // last operand in both forms.
        if (!IntegerConstant(args.back(), &index)) return false;
        if (!open(op == "rep" ? 'r' : 'l')) return false;
        // The count is x, at most 255; a loop's counter starts at y and steps by z.
        const std::string i = IntegerRegister(index);
        const std::string k = "d3d_k" + serial;
        if (op == "rep") {
            *out_ += "  for (int " + k + " = 0; " + k + " < clamp(" + i + ".x, 0, 255); ++" + k +
                     ") {\n";
        } else {
            // With i0 set to (3, 10, 2, 0) the body runs three times, and aL is 10, 12 and 14. The
            // counter is a second variable beside k, so its start and step do not affect how often
            // the loop runs.
            const std::string counter = "d3d_aL" + serial;
            *out_ += "  for (int " + k + " = 0, " + counter + " = " + i + ".y; " + k + " < clamp(" +
                     i + ".x, 0, 255); ++" + k + ", " + counter + " += " + i + ".z) {\n";
            loopCounters_.push_back(counter);
        }
        return true;
    }
    if (op == "endrep" || op == "endloop") {
        if (!operands(0)) return false;
        if (!close({op == "endrep" ? 'r' : 'l'})) return false;
        // close has just removed an 'l' block, and each of those added one name, so the list
        // cannot be empty here.
        if (op == "endloop") loopCounters_.pop_back();
        *out_ += "  }\n";
        return true;
    }
    if (op == "if") {
        if (!operands(1) || !BoolConstant(args[0], &index)) return false;
        if (!open('i')) return false;
        *out_ += "  if (" + BoolRegister(index) + ") {\n";
        return true;
    }
    if (op == "else") {
        if (!operands(0) || !close({'i'})) return false;
        // The if block becomes an else block. A second else then finds no 'i' to close and fails,
        // while endif accepts either.
        blocks_.push_back('e');
        *out_ += "  } else {\n";
        return true;
    }
    if (op == "endif") {
        if (!operands(0) || !close({'i', 'e'})) return false;
        *out_ += "  }\n";
        return true;
    }
    auto label = [&](const std::string& text, int* n) {
        return NumberedRegister(text, 'l', "a label", n);
    };
    if (op == "call" || op == "callnz") {
        if (!operands(op == "call" ? 1 : 2) || !label(args[0], &index)) return false;
        calledLabels_.insert(index);
        std::string call = "d3d_label" + std::to_string(index) + "();";
        if (op == "callnz") {
            int b = 0;
            if (!BoolConstant(args[1], &b)) return false;
            // callnz l2, b1 becomes if (b1) d3d_label2(); when the program defines b1, and tests
            // vb[1] when the application sets it.
            call = "if (" + BoolRegister(b) + ") " + call;
        }
        *out_ += "  " + call + "\n";
        return true;
    }
    if (op == "label") {
        if (!operands(1) || !label(args[0], &index)) return false;
        // GLSL has no nested functions, so a block left open here would put its closing brace into
        // another function's body.
        if (!blocks_.empty()) return Fail("a label inside a block");
        if (labels_.count(index)) return Fail("label defined twice");
        currentLabel_ = index;
        // From here on instructions go to this label's body until another label follows. Nothing
        // sets out_ back to body_, so the main program has to stand before the first label.
        out_ = &labels_[index];
        return true;
    }
    // ret: leaves the subroutine (or the program) where it stands.
    if (!operands(0)) return false;
    if (!blocks_.empty()) *out_ += "  return;\n";
    return true;
}

bool Translator::Define(const std::vector<std::string>& args) {
    if (args.size() != 5) return Fail("def takes a register and four numbers");
    Operand o;
    // Parsed as a source because CheckRange lets nothing write a c register. It also holds the
    // index to the version's number of constants.
    if (!ParseOperand(args[0], false, &o)) return false;
    if (o.file != "c" || o.hasSwizzle || o.negate) return Fail("def needs a constant register");
    std::array<float, 4> v{};
    for (int i = 0; i < 4; ++i) {
        const std::string& a = args[std::size_t(i) + 1];
        // The whole text must be a number. std::from_chars also accepts inf and nan, which
        // isfinite then turns away.
        auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v[std::size_t(i)]);
        if (ec != std::errc() || end != a.data() + a.size() || !std::isfinite(v[std::size_t(i)]))
            return Fail("bad number '" + a + "'");
    }
    if (defs_.count(o.index)) return Fail("constant defined twice");
    defs_[o.index] = v;
    decls_ += "const vec4 d" + std::to_string(o.index) + " = vec4(" + FloatLiteral(v[0]) + ", " +
              FloatLiteral(v[1]) + ", " + FloatLiteral(v[2]) + ", " + FloatLiteral(v[3]) + ");\n";
    return true;
}

// tex tN and texcoord tN of ps_1_1 to ps_1_3: the register is both the coordinate read and
// what is written, the texel there or the coordinate itself clamped to 0..1.
bool Translator::TextureLoad(const std::string& op, const std::vector<std::string>& args) {
    if (kind_ != ShaderKind::Pixel || major_ != 1 || minor_ == 4)
        return Fail(op + " needs ps_1_1 to ps_1_3");
    Operand d;
    if (!ParseOperand(args[0], true, &d)) return false;
    if (d.file != "t" || d.mask != "xyzw") return Fail(op + " writes a whole t register");
    std::string n = std::to_string(d.index);
    // Both forms read oTn and not tn. Run starts tn as a copy of oTn, and the line written here
    // replaces that copy.
    if (op == "tex")
        *out_ += "  t" + n + " = texture(s" + n + ", oT" + n + ".xy);\n";
    else
        *out_ += "  t" + n + " = vec4(clamp(oT" + n + ".xyz, 0.0, 1.0), 1.0);\n";
    return true;
}

// texld of ps_1_4 samples the stage of its destination; that of ps_2_0 names a declared sampler.
// texldp (ps_2_0) divides the coordinate by its w first; texldb adds its w to the level of
// detail.
bool Translator::TextureSample(const std::string& op, const std::vector<std::string>& args,
                               bool saturate) {
    const bool ps = kind_ == ShaderKind::Pixel;
    const bool ps1 = ps && major_ == 1;
    if (!ps || (ps1 && minor_ != 4)) return Fail("texld needs ps_1_4 or ps_2_0");
    if (op != "texld" && ps1) return Fail(op + " needs ps_2_0");
    // The table leaves the count open, so it is checked here, before args[1] and args[2] are read:
    // two operands in ps_1_4, three in ps_2_0.
    if (args.size() != (ps1 ? 2u : 3u)) return Fail("wrong number of operands for texld");
    Operand d, coord;
    if (!ParseOperand(args[0], true, &d) || !ParseOperand(args[1], false, &coord)) return false;
    if (d.file != "r") return Fail("texld writes a temporary register");
    // ps_1_4 has no sampler operand: texld r2, t0 samples s2. In ps_2_0 the third operand replaces
    // this value.
    int sampler = d.index;
    if (!ps1) {
        Operand s;
        if (!ParseOperand(args[2], false, &s)) return false;
        if (s.file != "s" || s.hasSwizzle || s.negate) return Fail("texld samples an s register");
        if (!declaredSamplers_.count(s.index)) return Fail("sampler used without dcl_2d");
        sampler = s.index;
    }
    if (coord.file != "t" && coord.file != "r") return Fail("bad texture coordinate");
    const std::string c = "(" + Source(coord) + ")";
    // For texldp r0, t1, s0 the address becomes (oT1).xy / (oT1).w. For texldb the w follows as
    // the third argument of texture(), which GLSL adds to the level of detail.
    std::string at = c + ".xy";
    if (op == "texldp") at += " / " + c + ".w";
    if (op == "texldb") at += ", " + c + ".w";
    return Emit(d, "texture(s" + std::to_string(sampler) + ", " + at + ")", saturate);
}

// mAxB: B rows of A-component dot products against consecutive constant registers; only the
// rows computed are written.
bool Translator::MatrixProduct(const std::string& op, Operand d, const std::vector<Operand>& src,
                               bool saturate) {
    // Both sizes are digits of the name: m4x3 gives a size of 4 and 3 rows. The table admits only
    // names of this shape, so the two positions exist.
    int size = op[1] - '0', rows = op[3] - '0';
    const Operand& m = src[1];
    if (m.file != "c" || m.negate || m.hasSwizzle)
        return Fail(op + " needs a plain constant register");
    // The rows use index to index + rows - 1. With 8 constants, m3x2 on c6 ends at c7 and passes,
    // while on c7 it would need c8 and fails.
    if (m.index + rows > limits_.consts) return Fail("matrix runs past the constants");
    std::string sw = size == 4 ? "" : ".xyz";
    const std::string vector = Source(src[0]);
    std::string v = "vec4(";
    // In a vertex program without definitions m3x2 r0, r1, c4 becomes vec4(dot((r1).xyz,
    // vc[4].xyz), dot((r1).xyz, vc[5].xyz), 0.0, 0.0). Each row asks Register for its constant, so
    // a matrix may mix defined and application constants.
    for (int r = 0; r < 4; ++r) {
        if (r) v += ", ";
        if (r < rows)
            v += "dot((" + vector + ")" + sw + ", " + Register("c", m.index + r) + sw + ")";
        else
            v += "0.0";
    }
    v += ")";
    std::string mask;
    // Removes the filler components from the mask. m3x3 with a full mask writes only xyz and w
    // keeps its old value, while a mask of w alone leaves nothing to write and is refused.
    for (char ch : d.mask)
        if (ComponentOf(ch) < rows) mask += ch;
    if (mask.empty()) return Fail("matrix result masked away");
    d.mask = mask;
    return Emit(d, v, saturate);
}

// The texture-addressing instructions of ps_1_1 to ps_1_3 (texdepth: ps_1_4). Each reads the
// texture coordinates of its destination's stage and a t register written before, and most
// sample the destination's stage at the address they compute.
bool Translator::TextureAddress(const std::string& op, const std::vector<std::string>& args) {
    // The minor versions of ps_1_x that have each instruction, both ends included: 2 and 3 mean
    // ps_1_2 and ps_1_3. A new TexAddress row in the instruction table needs an entry here, or it
    // gets no version check.
    static const struct {
        const char* name;
        int minMinor, maxMinor;
    } versions[] = {
        {"texbem", 1, 3},     {"texbeml", 1, 3},      {"texm3x2pad", 1, 3}, {"texm3x2tex", 1, 3},
        {"texm3x2depth", 3, 3}, {"texm3x3pad", 1, 3}, {"texm3x3tex", 1, 3}, {"texm3x3", 2, 3},
        {"texm3x3spec", 1, 3}, {"texm3x3vspec", 1, 3}, {"texreg2ar", 1, 3}, {"texreg2gb", 1, 3},
        {"texreg2rgb", 2, 3}, {"texdp3", 2, 3},       {"texdp3tex", 2, 3},  {"texdepth", 4, 4},
    };
    for (const auto& v : versions) {
        if (op == v.name && (kind_ != ShaderKind::Pixel || major_ != 1 || minor_ < v.minMinor ||
                             minor_ > v.maxMinor))
            return Fail(op + " needs ps_1_" + std::to_string(v.minMinor) +
                        (v.maxMinor > v.minMinor ? " to ps_1_" + std::to_string(v.maxMinor) : ""));
    }
    Operand d;
    if (!ParseOperand(args[0], true, &d)) return false;
    // texdepth has a single operand, so it must be finished before args[1] is read below.
    if (op == "texdepth") {
        if (d.file != "r" || d.index != 5 || d.mask != "xyzw") return Fail("texdepth writes r5");
        // The depth is r5.r / r5.g, and 1 where that cannot be divided.
        *out_ += "  gl_FragDepth = r5.y == 0.0 ? 1.0 : clamp(r5.x / r5.y, 0.0, 1.0);\n";
        return true;
    }
    Operand src;
    if (!ParseOperand(args[1], false, &src)) return false;
    if (d.file != "t" || d.mask != "xyzw") return Fail(op + " writes a whole t register");
    // The source must have a lower number than the destination: texbem t2, t1 passes, while t2 or
    // t3 as the source fails. A modifier such as _bx2 is allowed and reaches the text through
    // Source.
    if (src.file != "t" || src.index >= d.index || src.hasSwizzle)
        return Fail(op + " reads a t register written before its destination");
    const std::string m = std::to_string(d.index);
    const std::string t = "t" + m, coord = "oT" + m, sampler = "s" + m;
    const std::string s = "(" + Source(src) + ")";
    // This stage's row of a matrix: its coordinates against the source's colour.
    const std::string row = "dot(" + coord + ".xyz, " + s + ".xyz)";
    if (op.rfind("texm3x", 0) == 0) {
        // The seventh character of the name is the number of rows: 2 in texm3x2pad, 3 in
        // texm3x3tex.
        const int size = op[6] - '0';
        const bool pad = op.find("pad") != std::string::npos;
        // The first row sets the size, the stage and the source that later rows must match. With
        // pads on t1 and t2 reading t0, padFirst_ is 1 and the closing instruction has to write
        // t3, which is 1 + 2.
        if (padRows_ == 0) {
            if (!pad) return Fail(op + " needs its texm3x" + std::to_string(size) + "pad rows");
            padSize_ = size;
            padFirst_ = d.index;
            padSource_ = src.index;
        } else if (size != padSize_ || d.index != padFirst_ + padRows_ ||
                   src.index != padSource_) {
            return Fail(op + " does not continue the matrix begun before");
        }
        *out_ += "  d3d_uvw." + std::string(1, "xyz"[padRows_]) + " = " + row + ";\n";
        if (pad) {
            // A pad may not supply the last row: a third texm3x3pad would raise padRows_ to 3 and
            // fails. This also keeps the index into "xyz" above at 2 or less.
            if (++padRows_ >= size) return Fail("too many texm3x" + std::to_string(size) + "pad rows");
            return true;
        }
        // The closing instruction computes the last row itself, so exactly size - 1 pads must come
        // before it.
        if (padRows_ != size - 1) return Fail(op + " needs its texm3x" + std::to_string(size) + "pad rows");
        // Lets another matrix begin, and lets other instructions and the end of the program pass
        // their checks for unfinished rows.
        padRows_ = 0;
        if (op == "texm3x2tex") {
            *out_ += "  " + t + " = texture(" + sampler + ", d3d_uvw.xy);\n";
        } else if (op == "texm3x2depth") {
                *out_ += "  gl_FragDepth = d3d_uvw.y == 0.0 ? 1.0 : clamp(d3d_uvw.x / d3d_uvw.y, 0.0, "
                     "1.0);\n";
        } else if (op == "texm3x3") {
            *out_ += "  " + t + " = vec4(d3d_uvw, 1.0);\n";
        } else if (op == "texm3x3tex") {
            *out_ += "  " + t + " = texture(" + sampler + ", d3d_uvw.xy);\n";
        } else {
            // The eye vector reflected about the normal the rows computed; texm3x3vspec takes the
            // eye from the fourth coordinate of the three stages.
            std::string eye;
            if (op == "texm3x3spec") {
                Operand c;
                if (args.size() != 3 || !ParseOperand(args[2], false, &c)) return false;
                if (c.file != "c") return Fail("texm3x3spec takes the eye from a constant");
                eye = "(" + Source(c) + ").xyz";
            } else {
                if (args.size() != 2) return Fail("texm3x3vspec takes 2 operands");
                // The closing row can only be t3: the source lies below the first row, so the rows
                // start at t1 or later, and there are four t registers. The eye is then oT1.w,
                // oT2.w and oT3.w.
                eye = "vec3(oT" + std::to_string(d.index - 2) + ".w, oT" +
                      std::to_string(d.index - 1) + ".w, " + coord + ".w)";
            }
            *out_ += "  { vec3 e = " + eye + "; vec3 n = d3d_uvw; " + t + " = texture(" + sampler +
                     ", (2.0 * dot(n, e) / dot(n, n) * n - e).xy); }\n";
        }
        return true;
    }
    if (args.size() != 2) return Fail(op + " takes 2 operands");
    if (op == "texbem" || op == "texbeml") {
        // The source's red and green move the coordinates through this stage's 2 x 2 matrix;
        // texbeml then scales the texel by the source's blue through the luminance states.
        *out_ += "  { vec4 b = " + s + "; " + t + " = texture(" + sampler + ", " + coord +
                 ".xy + b.x * d3d_BumpMat[" + m + "].xy + b.y * d3d_BumpMat[" + m + "].zw);";
        if (op == "texbeml")
            *out_ += " " + t + " *= b.z * d3d_BumpLum[" + m + "].x + d3d_BumpLum[" + m + "].y;";
        *out_ += " }\n";
        return true;
    }
    std::string at;
    // The letters after texreg2 say which source components form the address: ar is alpha then
    // red, written wx, and gb is green then blue, written yz. texdp3tex instead uses its dot
    // product as the first coordinate with 0.0 as the second. texdp3 leaves at empty, since it
    // stores the dot product without sampling.
    if (op == "texreg2ar") at = s + ".wx";
    if (op == "texreg2gb") at = s + ".yz";
    if (op == "texreg2rgb") at = s + ".xy";
    if (op == "texdp3tex") at = "vec2(" + row + ", 0.0)";
    if (op == "texdp3")
        *out_ += "  " + t + " = vec4(" + row + ");\n";
    else
        *out_ += "  " + t + " = texture(" + sampler + ", " + at + ");\n";
    return true;
}

// bem of ps_1_4: the first source's red and green moved by the second's through the 2 x 2
// matrix of the destination's stage.
bool Translator::BumpTransform(Operand d, const std::vector<Operand>& src, bool saturate,
                               float scale) {
    if (kind_ != ShaderKind::Pixel || major_ != 1 || minor_ != 4) return Fail("bem needs ps_1_4");
    if (d.file != "r" || d.mask != "xy") return Fail("bem writes the red and green of r");
    if (usedBem_) return Fail("bem is allowed once");
    usedBem_ = true;
    const std::string m = std::to_string(d.index);
    // The last two components are filler to complete the vec4. The mask was checked to be xy, so
    // they are not written.
    return Emit(d,
                "vec4((" + Source(src[0]) + ").xy + (" + Source(src[1]) + ").x * d3d_BumpMat[" + m +
                    "].xy + (" + Source(src[1]) + ").y * d3d_BumpMat[" + m + "].zw, 0.0, 0.0)",
                saturate, scale);
}

bool Translator::Run(std::string_view text, AssembledShader* out, std::string* error) {
    error_ = error;
    // Comments: "//" and ";" to the end of the line, "/* */" anywhere.
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "/*") == 0) {
            std::size_t end = text.find("*/", i + 2);
            // Line breaks inside a block comment are kept, so the line numbers in error messages
            // still match the text. A comment that is never closed runs to the end of the text.
            for (std::size_t k = i; k < (end == std::string_view::npos ? text.size() : end); ++k)
                if (text[k] == '\n') clean += '\n';
            i = end == std::string_view::npos ? text.size() : end + 2;
            continue;
        }
        if (text.compare(i, 2, "//") == 0 || text[i] == ';') {
            // Stops at the line break without taking it, so the next round copies it and the
            // following line stays separate.
            while (i < text.size() && text[i] != '\n')
                ++i;
            continue;
        }
        if (text[i] == '\0') {
            // The line loop has not started yet, so the number for the message comes from the line
            // breaks copied so far.
            line_ = 1 + int(std::count(clean.begin(), clean.end(), '\n'));
            return Fail("unexpected NUL byte");
        }
        clean += text[i++];
    }
    std::size_t pos = 0;
    line_ = 0;
    // The <= lets a last line without a line break through. After it pos is set to size() + 1,
    // which ends the loop, and empty text gets one round and ends in "no version".
    while (pos <= clean.size()) {
        std::size_t nl = clean.find('\n', pos);
        // The whole line is put in lower case here, so register, instruction and modifier names
        // are compared in one form everywhere else.
        std::string ln = Lower(TrimToString(std::string_view(clean).substr(
            pos, nl == std::string::npos ? std::string::npos : nl - pos)));
        pos = nl == std::string::npos ? clean.size() + 1 : nl + 1;
        ++line_;
        if (ln.empty()) continue;
        // A co-issued instruction ("+mov" or "+ mov") gives the same result in sequence.
        if (ln[0] == '+') ln = TrimToString(std::string_view(ln).substr(1));
        if (ln.empty()) return Fail("empty instruction");
        std::size_t sp = 0;
        while (sp < ln.size() && !std::isspace(static_cast<unsigned char>(ln[sp])))
            ++sp;
        std::string op = ln.substr(0, sp);
        std::vector<std::string> args;
        std::string rest = TrimToString(std::string_view(ln).substr(sp));
        if (!rest.empty()) {
            std::size_t start = 0;
            // Splits at commas until none is left. A doubled or trailing comma gives an empty
            // operand and fails, and an instruction without operands skips the loop.
            while (true) {
                std::size_t comma = rest.find(',', start);
                std::string a = TrimToString(std::string_view(rest).substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start));
                if (a.empty()) return Fail("empty operand");
                // Whitespace inside an operand ("- r0") is allowed only after the sign.
                std::string packed;
                for (char ch : a)
                    if (!std::isspace(static_cast<unsigned char>(ch))) packed += ch;
                args.push_back(packed);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        if (!Statement(op, args)) return false;
    }
    if (!haveVersion_) return Fail("no version");
    // These checks need the whole program: a block, a matrix or a call can be completed by any
    // later line.
    if (!blocks_.empty()) return Fail("a rep, loop or if is not closed");
    if (padRows_ > 0) return Fail("a texm3x matrix is not finished");
    for (int label : calledLabels_)
        if (!labels_.count(label)) return Fail("call of a missing label");

    // GLSL wants names declared before use, which sets the order from here on. Defined constants
    // come first because d3d_c names them, then registers and helpers, then the label prototypes,
    // so that d3d_main can call functions whose bodies follow it.
    std::string g = decls_;
    if (kind_ == ShaderKind::Vertex) {
        g += "ivec4 a0 = ivec4(0);\nvec4 d3d_oPts = vec4(0.0);\n";
        if (usesRelative_) {
            // A constant read through the address register: a defined one where the program
            // defines it, zero outside the register file.
            g += "vec4 d3d_c(int i) {\n";
            // Defined constants are tested before the array, so a relative read gets the program's
            // value in place of the application's, just as a direct read does.
            for (const auto& [index, value] : defs_)
                g += "  if (i == " + std::to_string(index) + ") return d" + std::to_string(index) +
                     ";\n";
            g += "  return i >= 0 && i < " + std::to_string(limits_.consts) +
                 " ? vc[i] : vec4(0.0);\n}\n";
        }
    }
    g += "vec4 d3d_lit(vec4 s) {\n"
         "  vec4 r = vec4(1.0, 0.0, 0.0, 1.0);\n"
         "  if (s.x > 0.0) {\n"
         "    r.y = s.x;\n"
         "    if (s.y > 0.0) r.z = pow(s.y, clamp(s.w, -128.0, 128.0));\n"
         "  }\n"
         "  return r;\n"
         "}\n"
         "vec4 d3d_expp(float s) {\n"
         "  float f = floor(s);\n"
         "  return vec4(exp2(f), s - f, exp2(s), 1.0);\n"
         "}\n"
         "vec4 d3d_logp(float s) {\n"
         "  float a = abs(s);\n"
         "  float e = floor(log2(a));\n"
         "  return vec4(e, a / exp2(e), log2(a), 1.0);\n"
         "}\n";
    // Registers are global variables, so the main body and the label functions work on the same
    // values. Starting at zero gives a register read before its first write a fixed value.
    for (int i = 0; i < limits_.temps; ++i)
        g += "vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
    // ps_1_4 is left out because it reads oT directly and has no matrix instructions that need
    // d3d_uvw.
    const bool ps1 = kind_ == ShaderKind::Pixel && major_ == 1 && minor_ < 4;
    if (ps1) {
        for (int i = 0; i < limits_.texcoords; ++i)
            g += "vec4 t" + std::to_string(i) + ";\n";
        g += "vec3 d3d_uvw = vec3(0.0);\n";
    }
    // Labels are functions the program calls; they share its registers.
    for (const auto& [index, code] : labels_)
        g += "void d3d_label" + std::to_string(index) + "();\n";
    // The text defines d3d_main rather than main, and uses names such as vc, pc, oPos, oT0 and s0
    // without declaring them. It is a fragment that has to be completed with those before a GLSL
    // compiler accepts it.
    g += "void d3d_main() {\n";
    if (ps1)
        for (int i = 0; i < limits_.texcoords; ++i)
            g += "  t" + std::to_string(i) + " = oT" + std::to_string(i) + ";\n";
    g += body_;
    // Pixel programs before 2.0 leave their colour in r0.
    if (kind_ == ShaderKind::Pixel && major_ == 1) g += "  oC0 = r0;\n";
    g += "}\n";
    for (const auto& [index, code] : labels_)
        g += "void d3d_label" + std::to_string(index) + "() {\n" + code + "}\n";
    out->kind = kind_;
    out->major = major_;
    out->minor = minor_;
    out->glsl = std::move(g);
    return true;
}

} // namespace

// Each call uses its own Translator, so nothing carries over between programs. The result is built
// in a local and moved out only on success, so a failure leaves *out as it was.
bool Assemble(std::string_view text, AssembledShader* out, std::string* error) {
    Translator t;
    AssembledShader result;
    if (!t.Run(text, &result, error)) return false;
    *out = std::move(result);
    return true;
}

namespace {

// Shared body of the two creation functions below. create points to the device member that takes
// GLSL for this kind, and Shader ties its type to the caller's pointer.
template <typename Shader>
HRESULT CreateFromAssembly(IDirect3DDevice9* device, std::string_view text, ShaderKind kind,
                           HRESULT (IDirect3DDevice9::*create)(const char*, Shader**),
                           Shader** shader) {
    if (!device || !shader) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    AssembledShader a;
    // The text is translated in full before its kind is known, so a ps_ program given to the
    // vertex function is refused here with the same code as a syntax error. The error message is
    // not collected on this path.
    if (!Assemble(text, &a) || a.kind != kind) return D3DERR_INVALIDCALL;
    return (device->*create)(a.glsl.c_str(), shader);
}

} // namespace

// Takes vs_ programs only. Once device and shader have passed the null check, *shader is set to
// null first, so it is null after text that is refused.
HRESULT CreateVertexShaderFromAssembly(IDirect3DDevice9* device, std::string_view text,
                                       IDirect3DVertexShader9** shader) {
    return CreateFromAssembly(device, text, ShaderKind::Vertex,
                              &IDirect3DDevice9::CreateVertexShaderFromGLSL, shader);
}

HRESULT CreatePixelShaderFromAssembly(IDirect3DDevice9* device, std::string_view text,
                                      IDirect3DPixelShader9** shader) {
    return CreateFromAssembly(device, text, ShaderKind::Pixel,
                              &IDirect3DDevice9::CreatePixelShaderFromGLSL, shader);
}

} // namespace port::shader
