// Matching with the 3.0 engine's rules, which are not a backtracking search. Every item, given the
// position where it starts and the item that follows it, yields at most one end position:
//  - a repetition takes its item again and again, but stops as soon as the item after it would
//    match where it stands (once the count allows); it never gives back what it took;
//  - an alternation takes its left branch if the whole branch matches, else its right one, and
//    each branch's repetitions look ahead to nothing beyond the branch;
//  - a group captures only if its slot is the next one due (a counter of 3.0's that climbs as
//    groups open and falls back as they close), so a repeated group keeps its first repetition,
//    and an item whose look-ahead opened a group has used up that group's turn.
// The end position of an item is a function of (item, position, following item), and what it
// does to the captures a function of those and the counter. The 3.0 engine recomputes them over
// and over, which costs a power of the text length that grows with the pattern; here each
// compound item that can be reached more than once at a position is remembered with its result
// and its net capture writes, so every state is computed once. A repetition whose item matches
// nothing repeats the same few states up to 65536 times: it jumps over whole cycles of them.
// Items run on a heap stack; only items without repetitions, a few levels deep, are matched by
// direct calls.
//
// Where 3.0 read past the text (an item that consumes a byte at the end matched its terminating
// zero, so "a.*" did not match "a" and searches ended past the text), a consuming item fails at
// the end, and bytes after the end count as non-space for word boundaries.
#include "sqstdstring.h"

#include "squirrel/stdlib/SQStdRexProgram.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using sqstd::rex::kUnbounded;
using sqstd::rex::Node;
using sqstd::rex::Op;
using sqstd::rex::Program;

constexpr int kFail = -1;
constexpr int kDirectDepth = 16;
// Positions are ints; no script string comes near this.
constexpr size_t kMaxText = 0x7FFFFFF0;

struct Capture {
    int begin = -1; // -1: no match recorded
    int len = 0;
};

struct Write {
    int slot;
    Capture value;
};

// Results of compound items, keyed by item, position, following item and capture counter.
class Memo {
public:
    struct Key {
        int node, pos, next, cursor;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        int result;
        int cursor;           // the capture counter afterwards
        std::uint32_t writes; // first of its net capture writes in the log
        std::uint32_t count;
    };

    void Clear() {
        // a table grown for a long text is not kept for the next one
        if (slots_.capacity() > kInitial * 64)
            std::vector<Slot>().swap(slots_);
        else
            slots_.clear();
        used_ = 0;
    }

    const Entry* Find(const Key& key) const {
        if (slots_.empty()) return nullptr;
        for (size_t i = Hash(key) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (s.key.node < 0) return nullptr;
            if (s.key == key) return &s.entry;
        }
    }

    void Insert(const Key& key, const Entry& entry) {
        if (slots_.empty()) slots_.assign(kInitial, Slot{});
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        Place(Slot{key, entry});
        used_++;
    }

private:
    static constexpr size_t kInitial = 64;

    struct Slot {
        Key key{-1, 0, 0, 0};
        Entry entry{};
    };

    static size_t Hash(const Key& k) {
        std::uint64_t h = ((std::uint64_t)(std::uint32_t)k.node << 32) | (std::uint32_t)k.pos;
        h ^= (((std::uint64_t)(std::uint32_t)k.next << 32) | (std::uint32_t)k.cursor) *
             0x9E3779B97F4A7C15ull;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return (size_t)h;
    }

    void Place(const Slot& slot) {
        size_t i = Hash(slot.key) & (slots_.size() - 1);
        while (slots_[i].key.node >= 0)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
    }

    void Grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{});
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.key.node >= 0) Place(s);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// A compound item being matched.
struct Frame {
    int node = 0, pos = 0, next = -1, cursor = 0; // the call, with the counter then: the memo key
    bool remember = false;
    size_t journal = 0; // where this call's capture writes begin
    int stage = 0;
    int item = -1; // Group, Or: the chain item being matched
    int at = 0;    // Repeat: end of the last repetition
    int restore = 0; // Group: the counter after its own capture; Or: 1 on the right branch
    bool captured = false;
    // Repeat
    int stop = -1, stopNext = -1; // the item it looks ahead to, and what follows that
    bool checkStop = false, stopHit = false;
    int count = 0;
    size_t seen = 0; // its table in Matcher::seen_: for each counter, where and when last seen
};

struct Seen {
    int pos = -1;
    int count = 0;
};

enum Stage { kStart = 0, kItem, kStopItem };

class Matcher {
public:
    Program prog;

    void Begin(const char* text, int len) {
        text_ = text;
        len_ = len;
        captures_.assign((size_t)prog.captures, Capture{});
        memo_.Clear();
        logs_.clear();
    }

    // Matches the whole expression at pos; returns its end or kFail.
    int Run(int pos) {
        cursor_ = 0;
        int value = kFail;
        if (!Enter(prog.root, pos, -1, value)) return value;
        while (!frames_.empty())
            if (!Resume(frames_.back(), value)) value = Finish(value);
        return value;
    }

    const char* Text() const { return text_; }
    const Capture& Slot(int n) const { return captures_[(size_t)n]; }

private:
    const Node& N(int id) const { return prog.nodes[(size_t)id]; }

    int Byte(int pos) const { return pos < len_ ? (unsigned char)text_[pos] : 0; }

    // 3.0's boundary is between this byte and the next one, by white space alone.
    bool AtBoundary(int pos) const {
        using sqstd::rex::IsSpace;
        bool here = IsSpace(Byte(pos)), after = IsSpace(Byte(pos + 1));
        return (pos == 0 && !here) || (pos == len_ && !IsSpace(Byte(pos - 1))) ||
               (!here && after) || (here && !after);
    }

    void Record(int slot, Capture value) {
        captures_[(size_t)slot] = value;
        if (remembering_ > 0) journal_.push_back(Write{slot, value});
    }

    // Reduces the journal from `from` on to the last write of each slot.
    void Compact(size_t from) {
        if (journal_.size() - from <= 1) return;
        stamp_.resize((size_t)prog.captures, 0);
        stampGen_++;
        size_t out = journal_.size();
        for (size_t i = journal_.size(); i-- > from;) {
            Write w = journal_[i];
            if (stamp_[(size_t)w.slot] == stampGen_) continue;
            stamp_[(size_t)w.slot] = stampGen_;
            journal_[--out] = w;
        }
        journal_.erase(journal_.begin() + (long)from, journal_.begin() + (long)out);
    }

    int Leaf(const Node& n, int pos) const {
        switch (n.op) {
        case Op::Char:
            return pos < len_ && Byte(pos) == n.ch ? pos + 1 : kFail;
        case Op::Any:
            return pos < len_ ? pos + 1 : kFail;
        case Op::Set:
            return pos < len_ && prog.sets[(size_t)n.set][(size_t)Byte(pos)] ? pos + 1 : kFail;
        case Op::Bol:
            return pos == 0 ? pos : kFail;
        case Op::Eol:
            return pos == len_ ? pos : kFail;
        case Op::Boundary:
        case Op::NotBoundary:
            return AtBoundary(pos) == (n.op == Op::Boundary) ? pos : kFail;
        default:
            return kFail;
        }
    }

    // Starts matching item id at pos. Returns false with its result in value when that is known
    // at once (a single byte or anchor, or a remembered call); true when it pushed a frame.
    bool Enter(int id, int pos, int next, int& value) {
        const Node& n = N(id);
        if (!n.Compound()) {
            value = Leaf(n, pos);
            return false;
        }
        if (n.light && n.depth <= kDirectDepth) {
            value = MatchLight(n, pos);
            return false;
        }
        bool remember = !n.light && !n.lead;
        Memo::Key key{id, pos, next, cursor_};
        if (remember) {
            if (const Memo::Entry* e = memo_.Find(key)) {
                for (std::uint32_t i = 0; i < e->count; i++) {
                    const Write& w = logs_[e->writes + i];
                    Record(w.slot, w.value);
                }
                cursor_ = e->cursor;
                value = e->result;
                return false;
            }
        }
        int stop = -1, stopNext = -1;
        bool checkStop = false;
        if (n.op == Op::Repeat) {
            checkStop = LookAhead(n, next, stop, stopNext);
            if (N(n.left).Consumes() && (!checkStop || !N(stop).Compound())) {
                value = RepeatByte(n, pos, checkStop ? stop : -1);
                if (remember) memo_.Insert(key, {value, cursor_, 0, 0});
                return false;
            }
        }
        if (remember) remembering_++;
        // built in place: a frame assembled aside and then copied stalls on the copy
        Frame& f = frames_.emplace_back();
        f.node = id;
        f.pos = pos;
        f.next = next;
        f.cursor = cursor_;
        f.remember = remember;
        f.journal = journal_.size();
        if (n.op == Op::Group) {
            f.captured = n.capture >= 0 && n.capture == cursor_;
            if (f.captured) cursor_++;
            f.restore = cursor_;
        } else if (n.op == Op::Repeat) {
            f.stop = stop;
            f.stopNext = stopNext;
            f.checkStop = checkStop;
            f.at = pos;
            f.seen = seen_.size();
            seen_.resize(seen_.size() + (size_t)prog.captures + 1);
        }
        return true;
    }

    // An item with no repetition below cannot reach past itself nor recur, so it is matched
    // directly; only a shallow one, so the call stack stays bounded.
    int MatchLight(const Node& n, int pos) {
        if (!n.Compound()) return Leaf(n, pos);
        if (n.op == Op::Or) {
            int end = MatchChain(n.left, pos);
            return end != kFail ? end : MatchChain(n.right, pos);
        }
        bool captured = n.capture >= 0 && n.capture == cursor_;
        if (captured) cursor_++;
        int restore = cursor_;
        int end = MatchChain(n.left, pos);
        if (end != kFail) cursor_ = restore;
        if (captured) Record(n.capture, end == kFail ? Capture{} : Capture{pos, end - pos});
        return end;
    }

    int MatchChain(int item, int pos) {
        for (; item >= 0 && pos != kFail; item = N(item).next)
            pos = MatchLight(N(item), pos);
        return pos;
    }

    // The item a repetition stops at when it matches (none: -1), and the item after that one;
    // returns whether the repetition checks it at all.
    bool LookAhead(const Node& n, int next, int& stop, int& stopNext) const {
        stop = n.next >= 0 ? n.next : next;
        stopNext = -1;
        if (stop < 0) return false;
        const Node& s = N(stop);
        if (s.next >= 0)
            stopNext = s.next;
        else if (next >= 0 && N(next).next >= 0)
            stopNext = N(next).next;
        // a look-ahead item that may repeat zero times would always match
        return s.op != Op::Repeat || s.min != 0;
    }

    // A repetition of one byte item looking ahead to a single item or none: the common case
    // (\d+, .*), run without a frame. Every repetition consumes, so none recurs.
    int RepeatByte(const Node& n, int pos, int stop) const {
        const Node& item = N(n.left);
        int count = 0;
        while (count == kUnbounded || count < n.max) {
            int end = Leaf(item, pos);
            if (end == kFail) break;
            pos = end;
            count++;
            if (stop >= 0 && Leaf(N(stop), pos) != kFail && CountOk(n, count)) break;
            if (pos >= len_) break;
        }
        return CountOk(n, count) ? pos : kFail;
    }

    int Finish(int value) {
        Frame& f = frames_.back();
        if (remembering_ > 0) Compact(f.journal);
        if (f.remember) {
            std::uint32_t first = (std::uint32_t)logs_.size();
            logs_.insert(logs_.end(), journal_.begin() + (long)f.journal, journal_.end());
            memo_.Insert({f.node, f.pos, f.next, f.cursor},
                         {value, cursor_, first, (std::uint32_t)(logs_.size() - first)});
            if (--remembering_ == 0) journal_.clear();
        }
        if (N(f.node).op == Op::Repeat) seen_.resize(f.seen);
        frames_.pop_back();
        return value;
    }

    // Advances the top frame with the result of its last call, evaluating in place whatever
    // needs no frame of its own. Returns true after pushing a frame for a call (the frame is
    // then stale), false when it is done with `value` as its result.
    bool Resume(Frame& f, int& value) {
        const Node& n = N(f.node);
        switch (n.op) {
        case Op::Group:
            return ResumeGroup(f, n, value);
        case Op::Or:
            return ResumeOr(f, n, value);
        default:
            return ResumeRepeat(f, n, value);
        }
    }

    int After(int item, int next) const { return N(item).next >= 0 ? N(item).next : next; }

    bool ResumeGroup(Frame& f, const Node& n, int& value) {
        if (f.stage == kStart) {
            f.stage = kItem;
            f.item = n.left;
            if (Enter(f.item, f.pos, After(f.item, f.next), value)) return true;
        }
        for (;;) {
            if (value == kFail) {
                if (f.captured) Record(n.capture, Capture{});
                return false;
            }
            if (N(f.item).next < 0) break;
            f.item = N(f.item).next;
            if (Enter(f.item, value, After(f.item, f.next), value)) return true;
        }
        cursor_ = f.restore;
        if (f.captured) Record(n.capture, Capture{f.pos, value - f.pos});
        return false;
    }

    bool ResumeOr(Frame& f, const Node& n, int& value) {
        if (f.stage == kStart) {
            f.stage = kItem;
            f.item = n.left;
            if (Enter(f.item, f.pos, -1, value)) return true;
        }
        for (;;) {
            if (value == kFail) {
                if (f.restore) return false;
                f.restore = 1;
                f.item = n.right;
                if (Enter(f.item, f.pos, -1, value)) return true;
                continue;
            }
            if (N(f.item).next < 0) return false;
            f.item = N(f.item).next;
            if (Enter(f.item, value, -1, value)) return true;
        }
    }

    static bool CountOk(const Node& n, int count) {
        return count >= n.min && (n.max == kUnbounded || count <= n.max);
    }

    bool ResumeRepeat(Frame& f, const Node& n, int& value) {
        for (;;) {
            switch (f.stage) {
            case kStart: {
                if (f.count != kUnbounded && f.count >= n.max) break;
                Seen& seen = seen_[f.seen + (size_t)cursor_];
                if (seen.pos == f.at) SkipCycles(f, n, seen.count);
                seen = Seen{f.at, f.count};
                if (remembering_ > 0 && journal_.size() - f.journal > 2 * (size_t)prog.captures)
                    Compact(f.journal);
                f.stage = kItem;
                if (Enter(n.left, f.at, f.stop, value)) return true;
                continue;
            }
            case kItem:
                if (value == kFail) break;
                f.at = value;
                f.count++;
                if (f.checkStop) {
                    f.stage = kStopItem;
                    if (Enter(f.stop, f.at, f.stopNext, value)) return true;
                    continue;
                }
                f.stopHit = false;
                if (f.at >= len_) break;
                f.stage = kStart;
                continue;
            case kStopItem:
                f.stopHit = value != kFail;
                if ((f.stopHit && CountOk(n, f.count)) || f.at >= len_) break;
                f.stage = kStart;
                continue;
            }
            value = CountOk(n, f.count) ? f.at : kFail;
            return false;
        }
    }

    // The repetition stands where it stood `count - earlier` repetitions ago with the same
    // counter, so those repetitions recur unchanged (same results, same capture writes) until
    // the count ends the loop. Whole cycles short of that end are skipped.
    void SkipCycles(Frame& f, const Node& n, int earlier) {
        int period = f.count - earlier;
        int last = n.max == kUnbounded ? kUnbounded + 1 : n.max;
        if (f.stopHit) last = std::min(last, std::max(f.count + 1, n.min));
        int ahead = last - f.count - 1;
        if (period > 0 && ahead >= period) f.count += ahead / period * period;
    }

    const char* text_ = nullptr;
    int len_ = 0;
    int cursor_ = 0; // 3.0's counter: the capture slot that the next group to open may take
    std::vector<Capture> captures_;
    std::vector<Frame> frames_;
    std::vector<Seen> seen_;
    // Capture writes of the calls in progress, kept while a remembered call is among them.
    std::vector<Write> journal_;
    int remembering_ = 0;
    std::vector<Write> logs_; // net capture writes of remembered calls
    Memo memo_;
    std::vector<unsigned> stamp_;
    unsigned stampGen_ = 0;
};

} // namespace

struct SQRex {
    Matcher matcher;
};

extern "C" {

SQRex* sqstd_rex_compile(const SQChar* pattern, const SQChar** error) {
    auto rex = std::make_unique<SQRex>();
    const char* err = nullptr;
    if (!sqstd::rex::Compile(pattern, rex->matcher.prog, err)) {
        if (error) *error = err;
        return nullptr;
    }
    rex->matcher.Begin(nullptr, 0);
    return rex.release();
}

void sqstd_rex_free(SQRex* exp) {
    delete exp;
}

SQBool sqstd_rex_match(SQRex* exp, const SQChar* text) {
    Matcher& m = exp->matcher;
    size_t length = strlen(text);
    if (length > kMaxText) return SQFalse;
    int len = (int)length;
    m.Begin(text, len);
    return m.Run(0) == len ? SQTrue : SQFalse;
}

SQBool sqstd_rex_searchrange(SQRex* exp, const SQChar* text_begin, const SQChar* text_end,
                             const SQChar** out_begin, const SQChar** out_end) {
    Matcher& m = exp->matcher;
    if (text_end - text_begin > (std::ptrdiff_t)kMaxText) return SQFalse;
    int len = text_end > text_begin ? (int)(text_end - text_begin) : 0;
    m.Begin(text_begin, len);
    // an attempt never starts at the end, so an empty text never matches
    for (int start = 0; start < len; start++) {
        int end = m.Run(start);
        if (end == kFail) continue;
        if (out_begin) *out_begin = text_begin + start;
        if (out_end) *out_end = text_begin + end;
        return SQTrue;
    }
    return SQFalse;
}

SQBool sqstd_rex_search(SQRex* exp, const SQChar* text, const SQChar** out_begin,
                        const SQChar** out_end) {
    return sqstd_rex_searchrange(exp, text, text + strlen(text), out_begin, out_end);
}

SQInteger sqstd_rex_getsubexpcount(SQRex* exp) {
    return exp->matcher.prog.captures;
}

SQBool sqstd_rex_getsubexp(SQRex* exp, SQInteger n, SQRexMatch* subexp) {
    const Matcher& m = exp->matcher;
    if (n < 0 || n >= m.prog.captures) return SQFalse;
    const Capture& c = m.Slot((int)n);
    subexp->begin = c.begin < 0 ? nullptr : m.Text() + c.begin;
    subexp->len = c.len;
    return SQTrue;
}

} // extern "C"
