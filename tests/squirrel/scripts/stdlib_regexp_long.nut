// regexp on long texts: patterns whose repetitions nest or overlap stay polynomial in the length
// of the text, and no length or nesting deepens the call stack.
function range(r) {
    return r == null ? "null" : r.begin + "-" + r.end;
}
function captures(c) {
    if (c == null) return "null";
    local out = "";
    foreach (i, r in c) out += (i ? " " : "") + range(r);
    return out;
}
function repeat(s, n) {
    local out = "";
    while (n > 0) {
        if (n & 1) out += s;
        s += s;
        n = n >> 1;
    }
    return out;
}

// each pattern on 2000 a's, and on them followed by the pattern's last letter
local as = repeat("a", 2000);
foreach (p in ["(a*)*b", "(a|a)*b", "(a+)+b", "(?:a|aa)*b", "((a|a)|a)*b", "(?:a*a*)*b",
               "(a+a)+a+c", "(a+a)+(a+)+c", "((a+a)+a+)+c", "(?:(a|a)*|b)*b", "((a*)|(a+))*b"]) {
    local re = regexp(p);
    local ended = as + p.slice(-1);
    print(p + ": " + range(re.search(as)) + " | " + captures(re.capture(ended)) + " | " +
          re.match(as) + " " + re.match(ended) + "\n");
}

// Repetitions of items that match nothing: 3.0 repeats them 65536 times, nested ones 65536 times
// for each outer repetition; the captures come out as if it had.
foreach (c in [["((a*)*)*", "b"], ["((a*)*)*", "ab"], ["(?:(a?)*)*b", "aab"], ["((\\b)*)*x", "ax"],
               ["(?:(a)|(b?)){70000}", "ab"], ["((a?)(b?))*c", "abc"]]) {
    local re = regexp(c[0]);
    print(c[0] + " ~ \"" + c[1] + "\": " + re.match(c[1]) + " | " + captures(re.capture(c[1])) + "\n");
}

// A repetition stops after 65536 items, as in 3.0; repeating it again goes on.
local run = repeat("a", 200000);
print("a*: " + range(regexp("a*").search(run)) + "\n");
print("^a*b$: " + regexp("^a*b$").match(run + "b") + "\n");
print("^(?:a*)*b$: " + regexp("^(?:a*)*b$").match(run + "b") + "\n");
print("(?:ab|ba)+: " + range(regexp("(?:ab|ba)+").search(repeat("ab", 30000) + "x")) + "\n");

// deeply nested groups
local deep = repeat("(", 5000) + "a" + repeat(")", 5000);
local re = regexp(deep);
local caps = re.capture("xa");
print("nested: " + re.subexpcount() + " " + range(caps[0]) + " " + range(caps[5000]) + "\n");
