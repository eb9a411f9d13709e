// Regular expressions with Squirrel's syntax: \ escapes and classes (\w \s \d \x \c \p \l \u \a
// and their upper-case negations, \b \B word boundaries, \t \n \r \f \v), ^ $ . | ( ) (?: ) [ ]
// [^ ] ranges, and the greedy quantifiers * + ? {n} {n,} {n,m}. Matching backtracks fully; single
// characters under a quantifier are counted in a loop so long runs do not deepen the recursion.
#include "sqstdstring.h"

#include <bitset>
#include <cctype>
#include <cstring>
#include <functional>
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

using Cont = std::function<bool(const char*)>;

} // namespace

struct SQRex {
    Seq program;
    int ncaptures = 0; // not counting the whole match
    std::vector<std::pair<const char*, const char*>> caps;
    const char* bol = nullptr;
    const char* eol = nullptr;

    bool IsWord(const char* p) const { return p >= bol && p < eol && ClassHas('w', *p); }

    bool MatchSeq(const Seq& seq, size_t i, const char* p, const Cont& k) {
        if (i == seq.size()) return k(p);
        return MatchNode(*seq[i], p, [&](const char* q) { return MatchSeq(seq, i + 1, q, k); });
    }

    bool MatchRepeat(const Node& n, int count, const char* p, const Cont& k) {
        // greedy: try one more iteration first; an iteration that consumes nothing ends the loop
        if (n.max < 0 || count < n.max) {
            bool more = MatchNode(*n.sub, p, [&](const char* q) {
                if (q == p && count >= n.min) return false;
                return MatchRepeat(n, count + 1, q, k);
            });
            if (more) return true;
        }
        return count >= n.min && k(p);
    }

    bool MatchNode(const Node& n, const char* p, const Cont& k) {
        switch (n.kind) {
        case Kind::Char:
        case Kind::Any:
        case Kind::Set:
            return p < eol && n.Accepts((unsigned char)*p) && k(p + 1);
        case Kind::Bol:
            return p == bol && k(p);
        case Kind::Eol:
            return p == eol && k(p);
        case Kind::WordBoundary:
        case Kind::NotWordBoundary: {
            bool boundary = IsWord(p - 1) != IsWord(p);
            return boundary == (n.kind == Kind::WordBoundary) && k(p);
        }
        case Kind::Group:
            for (const Seq& alt : n.alternatives) {
                bool ok = MatchSeq(alt, 0, p, [&](const char* q) {
                    if (n.capture < 0) return k(q);
                    auto saved = caps[(size_t)n.capture];
                    caps[(size_t)n.capture] = {p, q};
                    if (k(q)) return true;
                    caps[(size_t)n.capture] = saved;
                    return false;
                });
                if (ok) return true;
            }
            return false;
        case Kind::Repeat:
            if (n.sub->SingleChar()) {
                const char* q = p;
                int count = 0;
                while (q < eol && (n.max < 0 || count < n.max) && n.sub->Accepts((unsigned char)*q))
                    q++, count++;
                for (; count >= n.min; count--, q--)
                    if (k(q)) return true;
                return false;
            }
            return MatchRepeat(n, 0, p, k);
        }
        return false;
    }

    // Tries a match starting exactly at p; on success the captures hold the result.
    bool MatchAt(const char* p, bool wholeText) {
        caps.assign((size_t)ncaptures + 1, {nullptr, nullptr});
        return MatchSeq(program, 0, p, [&](const char* q) { return !wholeText || q == eol; });
    }
};

extern "C" {

SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error) {
    auto rex = std::make_unique<SQRex>();
    const char* err = nullptr;
    Parser parser(pattern);
    if (!parser.Parse(rex->program, rex->ncaptures, err)) {
        if (error) *error = err;
        return nullptr;
    }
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
            if (out_begin) *out_begin = exp->caps[0].first;
            if (out_end) *out_end = exp->caps[0].second;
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
    if (n < 0 || n > exp->ncaptures || (size_t)n >= exp->caps.size()) return SQFalse;
    const auto& c = exp->caps[(size_t)n];
    subexp->begin = c.first;
    subexp->len = c.first ? (SQInteger)(c.second - c.first) : 0;
    return SQTrue;
}

} // extern "C"
