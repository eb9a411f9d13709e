// Regular expressions with Squirrel's syntax: \ escapes and classes (\w \s \d \x \c \p \l \u \a
// and their upper-case negations, \b \B word boundaries, \t \n \r \f \v), ^ $ . | ( ) (?: ) [ ]
// [^ ] ranges, and the greedy quantifiers * + ? {n} {n,} {n,m}. Matching backtracks fully.
#include "sqstdstring.h"

#include <bitset>
#include <cctype>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxNesting = 64;
constexpr int kMaxRepeat = 0xFFFF;

struct Node;
using Seq = std::vector<std::unique_ptr<Node>>;

enum class Kind { Char, Any, Set, Bol, Eol, WordBoundary, NotWordBoundary, Group, Repeat };

struct Node {
    Kind kind = Kind::Char;
    unsigned char ch = 0;
    std::bitset<256> set; // Set: accepted bytes (negation already applied)
    int capture = -1;     // Group: capture slot or -1
    std::vector<Seq> alternatives;
    std::unique_ptr<Node> sub; // Repeat
    int min = 0, max = 0;      // Repeat; max < 0 means unbounded

    bool SingleChar() const { return kind == Kind::Char || kind == Kind::Any || kind == Kind::Set; }
    bool Accepts(unsigned char c) const {
        if (kind == Kind::Char) return c == ch;
        if (kind == Kind::Any) return true;
        return set[c];
    }
};

bool ClassHas(char cls, unsigned char c) {
    switch (cls) {
    case 'w':
        return isalnum(c) || c == '_';
    case 's':
        return isspace(c);
    case 'd':
        return isdigit(c);
    case 'x':
        return isxdigit(c);
    case 'c':
        return iscntrl(c);
    case 'p':
        return ispunct(c);
    case 'l':
        return islower(c);
    case 'u':
        return isupper(c);
    case 'a':
        return isalpha(c);
    default:
        return false;
    }
}

bool IsClassLetter(char c) {
    char l = (char)tolower((unsigned char)c);
    return l == 'w' || l == 's' || l == 'd' || l == 'x' || l == 'c' || l == 'p' || l == 'l' ||
           l == 'u' || l == 'a';
}

std::bitset<256> ClassSet(char letter) {
    std::bitset<256> s;
    char l = (char)tolower((unsigned char)letter);
    for (int c = 0; c < 256; c++)
        s[c] = ClassHas(l, (unsigned char)c);
    if (isupper((unsigned char)letter)) s.flip();
    return s;
}

unsigned char EscapedChar(char c) {
    switch (c) {
    case 't':
        return '\t';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 'f':
        return '\f';
    case 'v':
        return '\v';
    default:
        return (unsigned char)c;
    }
}

class Parser {
public:
    explicit Parser(const char* p) : p_(p) {}

    bool Parse(Seq& out, int& ncaptures, const char*& error) {
        std::vector<Seq> alts;
        if (!ParseAlternatives(alts, 0)) {
            error = error_;
            return false;
        }
        if (*p_) {
            error = *p_ == ')' ? "unexpected ')'" : "unexpected char";
            return false;
        }
        auto group = std::make_unique<Node>();
        group->kind = Kind::Group;
        group->capture = 0;
        group->alternatives = std::move(alts);
        out.push_back(std::move(group));
        ncaptures = captures_;
        return true;
    }

private:
    bool Fail(const char* msg) {
        error_ = msg;
        return false;
    }

    bool ParseAlternatives(std::vector<Seq>& alts, int depth) {
        if (depth > kMaxNesting) return Fail("expression nested too deeply");
        alts.emplace_back();
        while (*p_ && *p_ != ')') {
            if (*p_ == '|') {
                p_++;
                alts.emplace_back();
                continue;
            }
            std::unique_ptr<Node> atom;
            if (!ParseAtom(atom, depth)) return false;
            if (!ParseQuantifier(atom)) return false;
            alts.back().push_back(std::move(atom));
        }
        return true;
    }

    bool ParseNumber(int& n) {
        if (!isdigit((unsigned char)*p_)) return Fail("number expected");
        n = 0;
        while (isdigit((unsigned char)*p_)) {
            n = n * 10 + (*p_++ - '0');
            if (n > kMaxRepeat) return Fail("repeat count too large");
        }
        return true;
    }

    bool ParseQuantifier(std::unique_ptr<Node>& atom) {
        int min, max;
        switch (*p_) {
        case '*':
            min = 0, max = -1, p_++;
            break;
        case '+':
            min = 1, max = -1, p_++;
            break;
        case '?':
            min = 0, max = 1, p_++;
            break;
        case '{':
            p_++;
            if (!ParseNumber(min)) return false;
            max = min;
            if (*p_ == ',') {
                p_++;
                max = -1;
                if (isdigit((unsigned char)*p_) && !ParseNumber(max)) return false;
            }
            if (*p_ != '}') return Fail("',' or '}' expected");
            p_++;
            if (max >= 0 && max < min) return Fail("invalid repeat range");
            break;
        default:
            return true;
        }
        if (atom->kind == Kind::Bol || atom->kind == Kind::Eol ||
            atom->kind == Kind::WordBoundary || atom->kind == Kind::NotWordBoundary ||
            atom->kind == Kind::Repeat)
            return Fail("nothing to repeat");
        auto rep = std::make_unique<Node>();
        rep->kind = Kind::Repeat;
        rep->min = min;
        rep->max = max;
        rep->sub = std::move(atom);
        atom = std::move(rep);
        return true;
    }

    bool ParseClass(std::unique_ptr<Node>& atom) {
        // p_ is just past '['
        bool negate = false;
        if (*p_ == '^') negate = true, p_++;
        std::bitset<256> set;
        if (*p_ == ']') return Fail("empty class");
        while (*p_ && *p_ != ']') {
            unsigned char first;
            if (*p_ == '\\') {
                p_++;
                if (!*p_) return Fail("unfinished escape");
                if (IsClassLetter(*p_)) {
                    set |= ClassSet(*p_++);
                    continue;
                }
                first = EscapedChar(*p_++);
            } else {
                first = (unsigned char)*p_++;
            }
            if (*p_ == '-' && p_[1] && p_[1] != ']') {
                p_++;
                unsigned char last;
                if (*p_ == '\\') {
                    p_++;
                    if (!*p_) return Fail("unfinished escape");
                    last = EscapedChar(*p_++);
                } else {
                    last = (unsigned char)*p_++;
                }
                if (last < first) return Fail("invalid range");
                for (int c = first; c <= last; c++)
                    set[c] = true;
            } else {
                set[first] = true;
            }
        }
        if (*p_ != ']') return Fail("expected ']'");
        p_++;
        if (negate) set.flip();
        atom->kind = Kind::Set;
        atom->set = set;
        return true;
    }

    bool ParseAtom(std::unique_ptr<Node>& atom, int depth) {
        atom = std::make_unique<Node>();
        char c = *p_++;
        switch (c) {
        case '.':
            atom->kind = Kind::Any;
            return true;
        case '^':
            atom->kind = Kind::Bol;
            return true;
        case '$':
            atom->kind = Kind::Eol;
            return true;
        case '[':
            return ParseClass(atom);
        case '(': {
            atom->kind = Kind::Group;
            if (p_[0] == '?' && p_[1] == ':') {
                p_ += 2;
            } else {
                atom->capture = ++captures_;
            }
            if (!ParseAlternatives(atom->alternatives, depth + 1)) return false;
            if (*p_ != ')') return Fail("expected ')'");
            p_++;
            return true;
        }
        case '*':
        case '+':
        case '?':
        case '{':
            return Fail("nothing to repeat");
        case '\\':
            if (!*p_) return Fail("unfinished escape");
            c = *p_++;
            if (c == 'b') {
                atom->kind = Kind::WordBoundary;
            } else if (c == 'B') {
                atom->kind = Kind::NotWordBoundary;
            } else if (IsClassLetter(c)) {
                atom->kind = Kind::Set;
                atom->set = ClassSet(c);
            } else {
                atom->kind = Kind::Char;
                atom->ch = EscapedChar(c);
            }
            return true;
        default:
            atom->kind = Kind::Char;
            atom->ch = (unsigned char)c;
            return true;
        }
    }

    const char* p_;
    const char* error_ = "";
    int captures_ = 0;
};

// The tree is compiled to a small program run by a backtracking machine with its own stack, so
// the length of the text never deepens the native call stack.
enum class Op { Char, Any, Set, Bol, Eol, WordB, NotWordB, Split, Jmp, Save, Mark, Check, Match };

struct Inst {
    Op op = Op::Match;
    unsigned char ch = 0;
    int a = 0; // Split: preferred target, Jmp: target, Save: slot, Mark/Check: loop register,
               // Set: index into the set table
    int b = 0; // Split: the other target
};

constexpr size_t kMaxProgram = 1 << 20;

class Compiler {
public:
    Compiler(std::vector<Inst>& prog, std::vector<std::bitset<256>>& sets, int& nregs)
        : prog_(prog), sets_(sets), nregs_(nregs) {}

    bool EmitSeq(const Seq& seq) {
        for (const auto& n : seq)
            if (!EmitNode(*n)) return false;
        return true;
    }

private:
    int Emit(Op op, int a = 0, int b = 0) {
        Inst i;
        i.op = op;
        i.a = a;
        i.b = b;
        prog_.push_back(i);
        return (int)prog_.size() - 1;
    }

    bool EmitNode(const Node& n) {
        if (prog_.size() > kMaxProgram) return false;
        switch (n.kind) {
        case Kind::Char: {
            int at = Emit(Op::Char);
            prog_[(size_t)at].ch = n.ch;
            return true;
        }
        case Kind::Any:
            Emit(Op::Any);
            return true;
        case Kind::Set:
            sets_.push_back(n.set);
            Emit(Op::Set, (int)sets_.size() - 1);
            return true;
        case Kind::Bol:
            Emit(Op::Bol);
            return true;
        case Kind::Eol:
            Emit(Op::Eol);
            return true;
        case Kind::WordBoundary:
            Emit(Op::WordB);
            return true;
        case Kind::NotWordBoundary:
            Emit(Op::NotWordB);
            return true;
        case Kind::Group: {
            if (n.capture >= 0) Emit(Op::Save, n.capture * 2);
            // alt1 | alt2 | ... : Split(alt, next split) chains, each alternative jumps to the end
            std::vector<int> jumps;
            for (size_t i = 0; i < n.alternatives.size(); i++) {
                int split = -1;
                if (i + 1 < n.alternatives.size()) split = Emit(Op::Split);
                if (split >= 0) prog_[(size_t)split].a = (int)prog_.size();
                if (!EmitSeq(n.alternatives[i])) return false;
                if (split >= 0) {
                    jumps.push_back(Emit(Op::Jmp));
                    prog_[(size_t)split].b = (int)prog_.size();
                }
            }
            for (int j : jumps)
                prog_[(size_t)j].a = (int)prog_.size();
            if (n.capture >= 0) Emit(Op::Save, n.capture * 2 + 1);
            return true;
        }
        case Kind::Repeat: {
            for (int i = 0; i < n.min; i++)
                if (!EmitNode(*n.sub)) return false;
            if (n.max < 0) {
                // loop: an iteration that consumes nothing ends it
                int reg = nregs_++;
                int split = Emit(Op::Split);
                prog_[(size_t)split].a = (int)prog_.size();
                Emit(Op::Mark, reg);
                if (!EmitNode(*n.sub)) return false;
                Emit(Op::Check, reg);
                Emit(Op::Jmp, split);
                prog_[(size_t)split].b = (int)prog_.size();
                return true;
            }
            std::vector<int> splits;
            for (int i = n.min; i < n.max; i++) {
                int split = Emit(Op::Split);
                prog_[(size_t)split].a = (int)prog_.size();
                splits.push_back(split);
                if (!EmitNode(*n.sub)) return false;
                if (prog_.size() > kMaxProgram) return false;
            }
            for (int sp : splits)
                prog_[(size_t)sp].b = (int)prog_.size();
            return true;
        }
        }
        return false;
    }

    std::vector<Inst>& prog_;
    std::vector<std::bitset<256>>& sets_;
    int& nregs_;
};

} // namespace

struct SQRex {
    std::vector<Inst> prog;
    std::vector<std::bitset<256>> sets;
    int ncaptures = 0; // not counting the whole match
    int nregs = 0;
    std::vector<const char*> slots; // begin/end per capture
    const char* bol = nullptr;
    const char* eol = nullptr;

    bool IsWord(const char* p) const { return p >= bol && p < eol && ClassHas('w', *p); }

    // Runs the program from p; on success the slots hold the captures.
    bool MatchAt(const char* p, bool wholeText) {
        size_t nslots = (size_t)(ncaptures + 1) * 2;
        std::vector<const char*> vals(nslots + (size_t)nregs, nullptr);
        // a backtrack entry either resumes at pc with sp, or (pc < 0) restores value slot -pc-1
        struct Entry {
            int pc;
            const char* sp;
        };
        std::vector<Entry> stack;
        int pc = 0;
        const char* sp = p;
        for (;;) {
            bool fail = false;
            const Inst& in = prog[(size_t)pc];
            switch (in.op) {
            case Op::Char:
                if (sp < eol && (unsigned char)*sp == in.ch)
                    sp++, pc++;
                else
                    fail = true;
                break;
            case Op::Any:
                if (sp < eol)
                    sp++, pc++;
                else
                    fail = true;
                break;
            case Op::Set:
                if (sp < eol && sets[(size_t)in.a][(unsigned char)*sp])
                    sp++, pc++;
                else
                    fail = true;
                break;
            case Op::Bol:
                if (sp == bol)
                    pc++;
                else
                    fail = true;
                break;
            case Op::Eol:
                if (sp == eol)
                    pc++;
                else
                    fail = true;
                break;
            case Op::WordB:
            case Op::NotWordB:
                if ((IsWord(sp - 1) != IsWord(sp)) == (in.op == Op::WordB))
                    pc++;
                else
                    fail = true;
                break;
            case Op::Split:
                stack.push_back({in.b, sp});
                pc = in.a;
                break;
            case Op::Jmp:
                pc = in.a;
                break;
            case Op::Save:
            case Op::Mark: {
                size_t slot = in.op == Op::Save ? (size_t)in.a : nslots + (size_t)in.a;
                stack.push_back({-(int)slot - 1, vals[slot]});
                vals[slot] = sp;
                pc++;
            } break;
            case Op::Check:
                if (vals[nslots + (size_t)in.a] == sp)
                    fail = true;
                else
                    pc++;
                break;
            case Op::Match:
                if (!wholeText || sp == eol) {
                    slots.assign(vals.begin(), vals.begin() + (long)nslots);
                    return true;
                }
                fail = true;
                break;
            }
            if (!fail) continue;
            for (;;) {
                if (stack.empty()) return false;
                Entry e = stack.back();
                stack.pop_back();
                if (e.pc < 0) {
                    vals[(size_t)(-e.pc - 1)] = e.sp;
                    continue;
                }
                pc = e.pc;
                sp = e.sp;
                break;
            }
        }
    }
};

extern "C" {

SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error) {
    auto rex = std::make_unique<SQRex>();
    const char* err = nullptr;
    Parser parser(pattern);
    Seq tree;
    if (!parser.Parse(tree, rex->ncaptures, err)) {
        if (error) *error = err;
        return nullptr;
    }
    Compiler compiler(rex->prog, rex->sets, rex->nregs);
    if (!compiler.EmitSeq(tree) || rex->prog.size() > kMaxProgram) {
        if (error) *error = "expression too big";
        return nullptr;
    }
    Inst match;
    match.op = Op::Match;
    rex->prog.push_back(match);
    return rex.release();
}

void sqstd_rex_free(SQRex* exp) {
    delete exp;
}

SQBool sqstd_rex_match(SQRex* exp, const SQChar* text) {
    exp->bol = text;
    exp->eol = text + strlen(text);
    return exp->MatchAt(text, true) ? SQTrue : SQFalse;
}

SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end,
                             const SQChar** out_begin, const SQChar** out_end) {
    exp->bol = text_begin;
    exp->eol = text_end;
    for (const char* p = text_begin; p <= text_end; p++) {
        if (exp->MatchAt(p, false)) {
            if (out_begin) *out_begin = exp->slots[0];
            if (out_end) *out_end = exp->slots[1];
            return SQTrue;
        }
    }
    return SQFalse;
}

SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin,
                        const SQChar** out_end) {
    return sqstd_rex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex* exp) {
    return exp->ncaptures + 1;
}

SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp) {
    if (n < 0 || n > exp->ncaptures || (size_t)n * 2 + 1 >= exp->slots.size()) return SQFalse;
    const char* b = exp->slots[(size_t)n * 2];
    const char* e = exp->slots[(size_t)n * 2 + 1];
    subexp->begin = b && e ? b : nullptr;
    subexp->len = b && e ? (SQInteger)(e - b) : 0;
    return SQTrue;
}

} // extern "C"
