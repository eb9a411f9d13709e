// The compiled form of a regular expression: a tree of items in which every sequence is a chain
// linked through `next`, exactly as the 3.0 engine shapes it, because its matching rules (which
// item a repetition looks ahead to, which group captures) are defined on that shape.
#ifndef KST_SQSTDREXPROGRAM_H
#define KST_SQSTDREXPROGRAM_H

#include <bitset>
#include <cstdint>
#include <vector>

namespace sqstd::rex {

enum class Op : std::uint8_t {
    Char,        // one given byte
    Any,         // any byte
    Set,         // one byte of a class
    Bol,         // start of the text
    Eol,         // end of the text
    Boundary,    // \b
    NotBoundary, // \B
    Group,       // ( ) and (?: )
    Or,          // left branch | right branch
    Repeat,      // * + ? {n} {n,} {n,m}
};

// White space of the C locale, which also decides where 3.0's word boundaries are.
inline bool IsSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Repetition counts are 16-bit: a maximum of kUnbounded means "no maximum".
constexpr int kUnbounded = 0xFFFF;

struct Node {
    Op op = Op::Char;
    unsigned char ch = 0; // Char
    int set = -1;         // Set: index into Program::sets
    int next = -1;        // following item of the same sequence, -1 at its end
    int left = -1;        // Group: first item; Or: first item of the left branch; Repeat: the item
    int right = -1;       // Or: first item of the right branch
    int capture = -1;     // Group: capture slot, -1 for (?: )
    int min = 0, max = 0; // Repeat
    // No repetition below: matching it costs at most its size, so it is never remembered.
    bool light = true;
    int depth = 0; // how deeply compound items nest in it, itself included
    // Entered only where an attempt starts, once per attempt, so it is never remembered either.
    bool lead = false;

    bool Consumes() const { return op == Op::Char || op == Op::Any || op == Op::Set; }
    bool Compound() const { return op == Op::Group || op == Op::Or || op == Op::Repeat; }
};

struct Program {
    std::vector<Node> nodes;
    std::vector<std::bitset<256>> sets;
    int root = 0;     // the whole expression, a group with capture slot 0
    int captures = 0; // capture slots, the whole match included
};

// Compiles a pattern (read up to its zero byte). On failure returns false and sets error to one
// of 3.0's static messages.
bool Compile(const char* pattern, Program& program, const char*& error);

} // namespace sqstd::rex

#endif // KST_SQSTDREXPROGRAM_H
