// Pattern syntax, as the 3.0 engine reads it:
//   list     := ['^'] element... ['|' list]        ('^' counts only where a list starts)
//   element  := ( '(' ['?:'] list ')' | '[' class ']' | '$' | '.' | char ) [quantifier]
// The elements of a list go on until '|', ')', '*', '+' or the end, so a second quantifier ("a**")
// ends the list and then fails to close it, and a quantifier character where an element is due
// ("*a", "a|+") is a plain character. Each character of the pattern must be printable unless
// escaped, and an escape needs its character (3.0 read past the pattern's end for a trailing
// backslash). The parser keeps its open groups on the heap, so nesting never deepens the call stack.
#include "squirrel/stdlib/SQStdRexProgram.h"

#include <algorithm>

namespace sqstd::rex {
namespace {

constexpr const char* kExpectedParen = "expected paren";
constexpr const char* kLetterExpected = "letter expected";

// The byte classes of the C locale: the 3.0 engine hands the (signed) pattern and text bytes to
// the C classification functions, which put no byte above 0x7F in any class.
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsLower(int c) {
    return c >= 'a' && c <= 'z';
}
bool IsUpper(int c) {
    return c >= 'A' && c <= 'Z';
}
bool IsAlpha(int c) {
    return IsLower(c) || IsUpper(c);
}
bool IsAlnum(int c) {
    return IsAlpha(c) || IsDigit(c);
}
bool IsPrint(int c) {
    return c >= 0x20 && c < 0x7F;
}

bool InClass(char letter, int c) {
    switch (letter) {
    case 'a':
        return IsAlpha(c);
    case 'w':
        return IsAlnum(c) || c == '_';
    case 's':
        return IsSpace(c);
    case 'd':
        return IsDigit(c);
    case 'x':
        return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'c':
        return (c >= 0 && c < 0x20) || c == 0x7F;
    case 'p':
        return IsPrint(c) && c != ' ' && !IsAlnum(c);
    case 'l':
        return IsLower(c);
    case 'u':
        return IsUpper(c);
    default:
        return false;
    }
}

// \l and \u have no upper-case negation: \L and \U are plain letters.
bool IsClassLetter(char c) {
    switch (c) {
    case 'a': case 'A': case 'w': case 'W': case 's': case 'S': case 'd': case 'D':
    case 'x': case 'X': case 'c': case 'C': case 'p': case 'P': case 'l': case 'u':
        return true;
    default:
        return false;
    }
}

std::bitset<256> ClassSet(char letter) {
    bool negated = IsUpper(letter);
    char lower = negated ? (char)(letter - 'A' + 'a') : letter;
    std::bitset<256> set;
    for (int b = 0; b < 256; b++)
        set[(size_t)b] = InClass(lower, b) != negated;
    return set;
}

char EscapedByte(char c) {
    switch (c) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case 'f':
        return '\f';
    case 'v':
        return '\v';
    default:
        return c;
    }
}

bool EndsList(char c) {
    return c == '|' || c == ')' || c == '*' || c == '+' || c == '\0';
}

// One character of the pattern, or an escape standing for a class or a word boundary.
struct Atom {
    enum Kind { Byte, Class, Boundary } kind = Byte;
    char value = 0;
};

class Parser {
public:
    Parser(const char* pattern, Program& program) : p_(pattern), prog_(program) {}

    bool Run(const char*& error) {
        prog_ = Program();
        prog_.root = NewGroup(prog_.captures++);
        open_.push_back(Level{prog_.root});
        bool ok = Parse();
        if (!ok) error = error_;
        return ok;
    }

private:
    // A group being parsed and the list it is in: the chain of elements so far, and the
    // alternations before it (each Or's right branch is the rest of the list).
    struct Level {
        int group;
        int head = -1, tail = -1;
        int firstOr = -1, lastOr = -1;
    };

    bool Fail(const char* message) {
        error_ = message;
        return false;
    }

    int NewNode(Op op) {
        Node n;
        n.op = op;
        prog_.nodes.push_back(n);
        return (int)prog_.nodes.size() - 1;
    }

    int NewGroup(int capture) {
        int g = NewNode(Op::Group);
        prog_.nodes[(size_t)g].capture = capture;
        return g;
    }

    int NewSet(const std::bitset<256>& set) {
        int n = NewNode(Op::Set);
        prog_.nodes[(size_t)n].set = (int)prog_.sets.size();
        prog_.sets.push_back(set);
        return n;
    }

    void Append(int item) {
        Level& l = open_.back();
        if (l.head < 0)
            l.head = item;
        else
            prog_.nodes[(size_t)l.tail].next = item;
        l.tail = item;
    }

    void StartList() {
        if (*p_ == '^') {
            p_++;
            Append(NewNode(Op::Bol));
        }
    }

    void Alternate() {
        Level& l = open_.back();
        int alt = NewNode(Op::Or);
        prog_.nodes[(size_t)alt].left = l.head;
        if (l.lastOr >= 0)
            prog_.nodes[(size_t)l.lastOr].right = alt;
        else
            l.firstOr = alt;
        l.lastOr = alt;
        l.head = l.tail = -1;
    }

    int EndList() {
        Level& l = open_.back();
        if (l.lastOr < 0) return l.head;
        prog_.nodes[(size_t)l.lastOr].right = l.head;
        return l.firstOr;
    }

    bool Parse() {
        StartList();
        for (;;) {
            int item = -1;
            if (*p_ == '(') {
                int capture = -1;
                p_++;
                if (*p_ == '?') {
                    p_++;
                    if (*p_ != ':') return Fail(kExpectedParen);
                    p_++;
                } else {
                    capture = prog_.captures++;
                }
                open_.push_back(Level{NewGroup(capture)});
                StartList();
                continue;
            }
            if (!ParseElement(item)) return false;
            // finish the element, and every group that it closes
            for (;;) {
                if (!Quantify(item)) return false;
                Append(item);
                if (!EndsList(*p_)) break;
                if (*p_ == '|') {
                    p_++;
                    Alternate();
                    StartList();
                    break;
                }
                int list = EndList();
                if (open_.size() == 1) {
                    prog_.nodes[(size_t)prog_.root].left = list;
                    if (*p_ != '\0') return Fail("unexpected character");
                    MarkCosts();
                    return true;
                }
                if (*p_ != ')') return Fail(kExpectedParen);
                p_++;
                item = open_.back().group;
                prog_.nodes[(size_t)item].left = list;
                open_.pop_back();
            }
        }
    }

    bool ReadAtom(bool inClass, Atom& atom) {
        if (*p_ == '\\') {
            char c = p_[1];
            if (c == '\0') return Fail(kLetterExpected);
            p_ += 2;
            if (IsClassLetter(c)) {
                atom = Atom{Atom::Class, c};
            } else if ((c == 'b' || c == 'B') && !inClass) {
                atom = Atom{Atom::Boundary, c};
            } else {
                atom = Atom{Atom::Byte, EscapedByte(c)};
            }
            return true;
        }
        if (!IsPrint(*p_)) return Fail(kLetterExpected);
        atom = Atom{Atom::Byte, *p_++};
        return true;
    }

    bool ParseElement(int& item) {
        switch (*p_) {
        case '[':
            p_++;
            return ParseClass(item);
        case '$':
            p_++;
            item = NewNode(Op::Eol);
            return true;
        case '.':
            p_++;
            item = NewNode(Op::Any);
            return true;
        default:
            break;
        }
        Atom atom;
        if (!ReadAtom(false, atom)) return false;
        switch (atom.kind) {
        case Atom::Class:
            item = NewSet(ClassSet(atom.value));
            break;
        case Atom::Boundary:
            item = NewNode(atom.value == 'b' ? Op::Boundary : Op::NotBoundary);
            break;
        case Atom::Byte:
            item = NewNode(Op::Char);
            prog_.nodes[(size_t)item].ch = (unsigned char)atom.value;
            break;
        }
        return true;
    }

    static void Add(std::bitset<256>& set, const Atom& atom) {
        if (atom.kind == Atom::Class)
            set |= ClassSet(atom.value);
        else
            set[(unsigned char)atom.value] = true;
    }

    // Ranges compare bytes as signed chars, as 3.0 does: bytes above 0x7F sort below the others.
    bool ParseClass(int& item) {
        bool negated = *p_ == '^';
        if (negated) p_++;
        if (*p_ == ']') return Fail("empty class");
        std::bitset<256> set;
        Atom first;
        bool pending = false;
        while (*p_ != ']') {
            if (*p_ == '-' && pending) {
                p_++;
                // the bound is checked against the raw character, before its escape is read
                if (first.kind == Atom::Class || (signed char)first.value > (signed char)*p_)
                    return Fail("invalid range");
                char last;
                if (*p_ == '\\') {
                    if (p_[1] == '\0') return Fail(kLetterExpected);
                    last = EscapedByte(p_[1]);
                    p_ += 2;
                } else {
                    if (!IsPrint(*p_)) return Fail(kLetterExpected);
                    last = *p_++;
                }
                for (int b = 0; b < 256; b++) {
                    signed char c = (signed char)b;
                    if (c >= (signed char)first.value && c <= (signed char)last)
                        set[(size_t)b] = true;
                }
                pending = false;
                continue;
            }
            if (pending) Add(set, first);
            if (!ReadAtom(true, first)) return false;
            pending = true;
        }
        if (pending) Add(set, first);
        p_++;
        if (negated) set.flip();
        item = NewSet(set);
        return true;
    }

    bool Quantify(int& item) {
        int min = 0, max = 0;
        switch (*p_) {
        case '*':
            p_++;
            min = 0, max = kUnbounded;
            break;
        case '+':
            p_++;
            min = 1, max = kUnbounded;
            break;
        case '?':
            p_++;
            min = 0, max = 1;
            break;
        case '{':
            p_++;
            if (!IsDigit(*p_)) return Fail("number expected");
            if (!Number(min)) return false;
            if (*p_ == '}') {
                p_++;
                max = min;
            } else if (*p_ == ',') {
                p_++;
                max = kUnbounded;
                if (IsDigit(*p_) && !Number(max)) return false;
                if (*p_ != '}') return Fail(kExpectedParen);
                p_++;
            } else {
                return Fail(", or } expected");
            }
            break;
        default:
            return true;
        }
        int rep = NewNode(Op::Repeat);
        Node& n = prog_.nodes[(size_t)rep];
        n.left = item;
        n.min = min;
        n.max = max;
        item = rep;
        return true;
    }

    // Up to nine digits; the count keeps its low 16 bits.
    bool Number(int& value) {
        unsigned long long n = 0;
        for (int digits = 0; IsDigit(*p_); digits++) {
            if (digits == 9) return Fail("overflow in numeric constant");
            n = n * 10 + (unsigned)(*p_++ - '0');
        }
        value = (int)(n & 0xFFFF);
        return true;
    }

    // Sets `light` (no repetition below) bottom-up and `lead` (first item of a group or branch
    // that is itself entered only where an attempt starts) top-down.
    void MarkCosts() {
        std::vector<Node>& nodes = prog_.nodes;
        std::vector<std::pair<int, bool>> stack{{prog_.root, false}};
        auto pushChain = [&](int first) {
            for (int n = first; n >= 0; n = nodes[(size_t)n].next)
                stack.push_back({n, false});
        };
        while (!stack.empty()) {
            auto [id, done] = stack.back();
            Node& n = nodes[(size_t)id];
            if (done || !n.Compound()) {
                stack.pop_back();
                if (!n.Compound()) continue;
                bool light = n.op != Op::Repeat;
                int depth = 0;
                auto chain = [&](int first, bool linked) {
                    for (int c = first; c >= 0; c = linked ? nodes[(size_t)c].next : -1) {
                        light = light && nodes[(size_t)c].light;
                        depth = std::max(depth, nodes[(size_t)c].depth);
                    }
                };
                chain(n.left, n.op != Op::Repeat);
                if (n.op == Op::Or) chain(n.right, true);
                n.light = light;
                n.depth = depth + 1;
                continue;
            }
            stack.back().second = true;
            if (n.op == Op::Repeat) {
                stack.push_back({n.left, false});
            } else {
                pushChain(n.left);
                if (n.op == Op::Or) pushChain(n.right);
            }
        }
        nodes[(size_t)prog_.root].lead = true;
        std::vector<int> leads{prog_.root};
        while (!leads.empty()) {
            const Node& n = nodes[(size_t)leads.back()];
            leads.pop_back();
            if (n.op != Op::Group && n.op != Op::Or) continue;
            for (int first : {n.left, n.op == Op::Or ? n.right : -1}) {
                if (first < 0) continue;
                nodes[(size_t)first].lead = true;
                leads.push_back(first);
            }
        }
    }

    const char* p_;
    Program& prog_;
    std::vector<Level> open_;
    const char* error_ = "";
};

} // namespace

bool Compile(const char* pattern, Program& program, const char*& error) {
    return Parser(pattern, program).Run(error);
}

} // namespace sqstd::rex
