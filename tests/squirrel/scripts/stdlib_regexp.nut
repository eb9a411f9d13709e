// regexp: [pattern, text, whole-text match, search result as begin-end or null].
local rows = [
    ["abc", "abc", true, "0-3"],
    ["abc", "xabcx", false, "1-4"],
    ["a.c", "abc", true, "0-3"],
    ["^abc", "xabc", false, null],
    ["abc$", "abcx", false, null],
    ["^$", "", true, "0-0"],
    ["a*", "aaa", true, "0-3"],
    ["a+", "baaa", false, "1-4"],
    ["ab?c", "ac", true, "0-2"],
    ["ab?c", "abbc", false, null],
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
    ["\\bis\\b", "this is it", false, "5-7"],
    ["\\Bis", "this is", false, "2-4"],
    ["a\\.b", "a.b", true, "0-3"],
    ["a\\.b", "axb", false, null],
    ["\\t", "a\tb", false, "1-2"],
    ["(a|ab)(c|bcd)", "abcd", true, "0-4"],
    [".*foo", "xfooyfoo", true, "0-8"],
    ["x*", "abc", false, "0-0"],
];
foreach (row in rows) {
    local re = regexp(row[0]);
    local m = re.match(row[1]);
    local s = re.search(row[1]);
    local got = s == null ? null : s.begin + "-" + s.end;
    local ok = m == row[2] && got == row[3];
    print((ok ? "ok   " : "FAIL ") + row[0] + " on \"" + row[1] + "\": match " + m + ", search " + got + "\n");
}

// captures: every subexpression, the whole match first
local date = regexp("(\\d+)-(\\d+)-(\\d+)");
print("subexpcount " + date.subexpcount() + "\n");
local text = "on 2026-12-14 at noon";
local caps = date.capture(text);
foreach (c in caps) print("[" + text.slice(c.begin, c.end) + "] ");
print("\n");
print("no capture " + (date.capture("none") == null) + "\n");

// search and capture from a start offset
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
print(typeof word + "\n");

// bad patterns and arguments are errors
foreach (p in ["(ab", "[abc", "a{2", "*a", "ab\\", "[]", "a{x}"]) {
    try {
        regexp(p);
        print("no error for " + p + "\n");
    } catch (e) {
        print(p + " -> " + e + "\n");
    }
}
try { word.search("abc", 10); } catch (e) print("start 10 -> " + e + "\n");
