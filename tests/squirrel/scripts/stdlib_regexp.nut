// regexp: the 3.0 engine's rules.
function range(r) {
    return r == null ? "null" : r.begin + "-" + r.end;
}
function captures(c) {
    if (c == null) return "null";
    local out = "";
    foreach (i, r in c) out += (i ? " " : "") + range(r);
    return out;
}

// [pattern, text, whole-text match, search result]
local rows = [
    ["abc", "abc", true, "0-3"],
    ["abc", "xabcx", false, "1-4"],
    ["a.c", "abc", true, "0-3"],
    ["^abc", "xabc", false, "null"],
    ["abc$", "abcx", false, "null"],
    ["^$", "", true, "null"],
    ["a*", "aaa", true, "0-3"],
    ["a+", "baaa", false, "1-4"],
    ["ab?c", "ac", true, "0-2"],
    ["ab?c", "abbc", false, "null"],
    ["a{2}", "aaa", false, "0-2"],
    ["a{2,}", "aaaa", true, "0-4"],
    ["a{1,2}b", "aaab", false, "1-4"],
    ["[abc]+", "xxcab", false, "2-5"],
    ["[^abc]+", "abxyc", false, "2-4"],
    ["[a-z]+", "ABcdE", false, "2-4"],
    ["[\\d_]+", "x1_2y", false, "1-4"],
    ["cat|dog", "hotdog", false, "3-6"],
    ["(ab)+", "ababab", true, "0-6"],
    ["(?:ab)+c", "xababc", false, "1-6"],
    ["\\w+", "  hello  ", false, "2-7"],
    ["\\W+", "ab, cd", false, "2-4"],
    ["\\s+", "a \t b", false, "1-4"],
    ["\\S+", "  xy ", false, "2-4"],
    ["\\d+", "ab123c", false, "2-5"],
    ["\\D+", "12ab3", false, "2-4"],
    ["\\x+", "zzBEEFzz", false, "2-6"],
    ["\\l+", "ABcdE", false, "2-4"],
    ["\\u+", "abCDe", false, "2-4"],
    ["\\a+", "12ab3", false, "2-4"],
    ["\\p+", "ab!?cd", false, "2-4"],
    ["\\bis\\b", "this is it", false, "null"],
    ["\\Bis", "this is", false, "2-4"],
    ["a\\.b", "a.b", true, "0-3"],
    ["a\\.b", "axb", false, "null"],
    ["\\t", "a\tb", false, "1-2"],
    ["(a|ab)(c|bcd)", "abcd", true, "0-4"],
    [".*foo", "xfooyfoo", false, "0-4"],
    ["x*", "abc", false, "0-0"],
];
foreach (row in rows) {
    local re = regexp(row[0]);
    local m = re.match(row[1]);
    local got = range(re.search(row[1]));
    local ok = m == row[2] && got == row[3];
    print((ok ? "ok   " : "FAIL ") + row[0] + " on \"" + row[1] + "\": match " + m + ", search " + got + "\n");
}

// Pattern by pattern: whole-text match, first match, and every capture of a fresh expression
// (the whole match first; a group that matched nothing or did not take part shows 0-0).
local cases = [
    // literal text, any byte, anchors ('^' only where a list starts; '$' anywhere)
    [@"abc", @"xabcx"],
    [@"a.c", @"a-c"],
    [@"..", @"abc"],
    [@"^abc", @"abcx"],
    [@"^abc", @"xabc"],
    [@"abc$", @"xabc"],
    [@"$", @"abc"],
    [@"$", @""],
    [@"a^b", @"a^b"],
    [@"^^a", @"^a"],
    [@"a|^b", @"cb"],
    [@"a|^b", @"b"],
    [@"(^a)", @"ab"],
    [@"(a$)", @"ba"],
    [@"a$b", @"ab"],
    // repetitions stop as soon as the next item matches, and never give back
    [@"a*", @"baaa"],
    [@"a+", @"baaa"],
    [@"x*", @"abc"],
    [@"ab?c", @"abc"],
    [@"ab?c", @"abbc"],
    [@"a*a", @"aaa"],
    [@"a+a+b", @"aaab"],
    [@"a*b*", @"aabbc"],
    [@".*foo", @"xfooyfoo"],
    [@".*o", @"foo"],
    [@"a.*", @"abc"],
    [@"[a-c]*d", @"abcd"],
    [@"\d{2,3}", @"12345"],
    [@"\d{2}-\d{2}", @"12-345"],
    [@"a{2}", @"aaa"],
    [@"a{2,}", @"aaaa"],
    [@"a{1,2}b", @"aaab"],
    [@"a{0}b", @"ab"],
    [@"a{0,0}b", @"ab"],
    [@"a{3,1}", @"aaa"],
    [@"a{65536}b", @"xb"],
    [@"a{70000}b", @"aaaab"],
    [@"a{1,65535}", @"aaa"],
    // a quantifier character where an item is due is a plain character
    [@"*a", @"x*a"],
    [@"+a", @"+a"],
    [@"?a", @"?a"],
    [@"{a", @"{a"],
    [@"a*?", @"aa?"],
    [@"a??", @"a?"],
    [@"a{2}{3}", @"aa{3}"],
    [@"a||b", @"a|b"],
    [@"|a", @"|a"],
    // alternation: the whole left branch first, then the right one
    [@"cat|dog", @"hotdog"],
    [@"a|b|c", @"xc"],
    [@"(a|ab)(c|bcd)", @"abcd"],
    [@"(ab|a)*b", @"abab"],
    [@"(a|ab)*c", @"abc"],
    [@"(aa|a)*b", @"aaab"],
    [@"(a|aa)*b", @"aaab"],
    [@"(a|b|c)*d", @"abcd"],
    [@"a*|b", @"b"],
    [@"(a)|(b)", @"b"],
    [@"(a)|b|(c)", @"c"],
    // groups: a group captures only when its slot is the next one due
    [@"(a)(b)(c)", @"abc"],
    [@"((a)(b))", @"ab"],
    [@"(a(b(c)))", @"abc"],
    [@"((a))(b)", @"ab"],
    [@"a*(b)", @"aab"],
    [@"(a)+", @"aaa"],
    [@"((a))+", @"aaaa"],
    [@"x|(a)", @"a"],
    [@"b|(a)x", @"ab"],
    [@"(a*)*b", @"aaab"],
    [@"(a*)(b*)", @"aabb"],
    [@"(a*)*(b)", @"ab"],
    [@"(\w+)=(\w+)", @"key=value"],
    [@"(\d+)-(\d+)-(\d+)", @"on 2026-12-14"],
    [@"(a|b)*c", @"abac"],
    [@"([ab])*", @"ba"],
    [@"(a)*b", @"aab"],
    [@"(a)?b", @"b"],
    [@"(a)?b", @"ab"],
    [@"(a){2}", @"aa"],
    [@"(a){0}b", @"b"],
    [@"((a)|b)+", @"ba"],
    [@"(a(b)?)+", @"aab"],
    [@"(a|(b))+c", @"abc"],
    [@"(?:a(b)|c(d))+", @"abcd"],
    [@"(?:(a)|b)*", @"ba"],
    [@"(?:(a)|(b))*", @"ab"],
    [@"((ab)*)*x", @"ababx"],
    [@"(ab)*(ab)", @"abab"],
    [@"(?:ab)+c", @"xababc"],
    [@"(?:a|b)+", @"ab"],
    // classes; ranges compare signed bytes
    [@"[abc]+", @"xxcab"],
    [@"[^abc]+", @"abxyc"],
    [@"[a-z]+", @"ABcdE"],
    [@"[\d_]+", @"x1_2y"],
    [@"[-a]+", @"b-a"],
    [@"[a-c-e]+", @"x-e"],
    [@"[\]]", @"a]b"],
    [@"[\^a]+", @"x^a"],
    [@"[^-]+", @"--x"],
    [@"[.]", @"a.b"],
    [@"[\b]", @"ab"],
    [@"[\n\t]+", @"a	b"],
    [@"[\w.]+", @"x a.b_1"],
    [@"[^\s]+", @"  ab"],
    // escapes and the predefined classes (\l and \u have no negation: \L and \U are letters)
    [@"\w+", @"  hello  "],
    [@"\W+", @"ab, cd"],
    [@"\s+", @"a  b"],
    [@"\S+", @"  xy "],
    [@"\d+", @"ab123c"],
    [@"\D+", @"12ab3"],
    [@"\x+", @"zzBEEFzz"],
    [@"\X+", @"BEEFzz"],
    [@"\l+", @"ABcdE"],
    [@"\u+", @"abCDe"],
    [@"\a+", @"12ab3"],
    [@"\A+", @"ab12c"],
    [@"\p+", @"ab!?cd"],
    [@"\P+", @"!?ab"],
    [@"\c+", @"a	b"],
    [@"\C+", @" ab"],
    [@"\L\U", @"xLU"],
    [@"a\.b", @"a.b"],
    [@"a\.b", @"axb"],
    [@"\$\d+", @"cost $12"],
    [@"\(\)", @"f()"],
    [@"\[x\]", @"[x]"],
    [@"\\", @"a\b"],
    // word boundaries are where white space meets the rest, between a byte and the next one
    [@"\bis\b", @"this is it"],
    [@"\b\w+\b", @"ab cd"],
    [@"\b\w+", @"  ab"],
    [@"\B\w", @"ab"],
    [@"\w\b", @"ab cd"],
    [@"a\b", @"ab a"],
    [@"\ba", @"ba a"],
    [@"\B+", @"ab"],
    [@"\b*a", @"xa"],
    [@"(\b)*a", @"a"],
    [@"(a|\b)*b", @"aab"],
    // repeated empty items stop after 65536 repetitions
    [@"(a*)*", @"b"],
    [@"(a?)*b", @"aab"],
    [@"(\b)+", @"ab"],
    [@"$*", @"ab"],
    [@"(?:\B)*x", @"x"],
];
foreach (c in cases) {
    if (typeof c == "string") continue;
    local re = regexp(c[0]);
    print(c[0] + " ~ \"" + c[1] + "\": " + re.match(c[1]) + " | " + range(re.search(c[1])) +
          " | " + captures(regexp(c[0]).capture(c[1])) + "\n");
}

// captures: every subexpression, the whole match first
local date = regexp("(\\d+)-(\\d+)-(\\d+)");
print("subexpcount " + date.subexpcount() + "\n");
local text = "on 2026-12-14 at noon";
local caps = date.capture(text);
foreach (c in caps) print("[" + text.slice(c.begin, c.end) + "] ");
print("\n");
print("no capture " + (date.capture("none") == null) + "\n");
foreach (p in ["a", "(a)", "(?:a)", "((a)(?:b)(c))", "(a)|(b)|(c)"])
    print("subexpcount " + p + " " + regexp(p).subexpcount() + "\n");

// search and capture from a start offset: '^' and the boundary rules take it as the start
local word = regexp("\\w+");
local pos = 0, words = [];
local str = "one two  three";
local r;
while ((r = word.search(str, pos)) != null) {
    words.append(str.slice(r.begin, r.end));
    pos = r.end;
}
foreach (w in words) print(w + ";");
print("\n");
local c2 = word.capture(str, 4);
print("capture from 4: " + c2[0].begin + "-" + c2[0].end + "\n");
print("^two from 4: " + range(regexp("^two").search(str, 4)) + "\n");
print("(t)(w)o from 4: " + captures(regexp("(t)(w)o").capture(str, 4)) + "\n");
print("from 1.5: " + range(word.search(str, 1.5)) + "\n");
// an attempt never starts at the end of the text, so the end finds nothing
print("empty at end: " + range(regexp("x*").search(str, str.len())) + "\n");
print(typeof word + "\n");

// bad patterns are errors with 3.0's texts
foreach (p in ["(ab", "[abc", "a{2", "ab\\", "[]", "a{x}", "", "^", "a|", "()", "(a|)", "(?:)",
               "(?a)", "a)", "a**", "a+*", "a{2}*", "[^]", "[z-a]", "[a-]", "[\\d-z]", "[a-\\d]",
               "a{1,2", "a{1234567890}", "a\tb", "[a\tb]", "\xe9"]) {
    try {
        regexp(p);
        print("no error for " + p + "\n");
    } catch (e) {
        print(p + " -> " + e + "\n");
    }
}
foreach (p in ["*a", "a{123456789}", "\\\xe9", "[\\\xe9]", "a\0b"])
    print("accepted " + regexp(p).subexpcount() + "\n");

// Where 3.0 read past the text, the text ends where it ends. 3.0 let a byte item match the zero
// byte after the text, so these failed or ended past it there; here a byte item fails at the end.
foreach (c in [["a.*", "a"], ["^(\\w+).*$", "ab"], ["a.?$", "a"], ["a[^b]", "xa"], ["x\\W", "x"],
               ["..", "abc"], ["\\w+\\S?$", "ab"]]) {
    local re = regexp(c[0]);
    print(c[0] + " ~ \"" + c[1] + "\": " + re.match(c[1]) + " | " + range(re.search(c[1])) +
          " | " + captures(re.capture(c[1])) + "\n");
}
// Each call starts with no captures: a group that takes no part shows 0-0 even after an earlier
// call on another text matched it (3.0 kept that call's capture, an offset into the other text).
local alt = regexp("x|(a)");
print(captures(alt.capture("a")) + " / " + captures(alt.capture("x")) + "\n");
// a start index outside the text finds nothing
print("start 10: " + range(word.search("abc", 10)) + ", start -1: " + range(word.search("abc", -1)) +
      ", capture from 4: " + captures(word.capture("abc", 4)) + "\n");
