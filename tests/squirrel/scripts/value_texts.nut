// How values read as text, compare and fail: tostring of every type, equality across types,
// ordering, and the error texts scripts see.
function try_(what, f) {
    try { ::print(what + ": " + f() + "\n"); } catch (e) { ::print(what + ": " + e + "\n"); }
}

// Objects read as their type and an eight-digit upper-case hex number that is the same for the
// same object every time and differs between objects; null reads as address zero.
function objectText(o) {
    local s = "" + o;
    local prefix = "(" + typeof o + " : 0x";
    if (s.len() != prefix.len() + 9 || s.slice(0, prefix.len()) != prefix || s[s.len() - 1] != ')')
        return "bad: " + s;
    foreach (c in s.slice(prefix.len(), prefix.len() + 8))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return "bad digit: " + s;
    return (s == "" + o) ? "ok" : "unstable: " + s;
}
class K {}
local values = [{}, [], function() {}, print, K, K(), (function() { yield 1; })(), newthread(function() {})];
foreach (v in values) print(typeof v + " " + objectText(v) + "\n");
local weak = values.weakref(); // kept in a local: read from a container it would be its target
print(typeof weak + " " + objectText(weak) + "\n");
print(("" + {} != "" + {}) + " " + ({}.tostring() != [].tostring()) + "\n");
print(null); print("\n");
print("" + null + " " + (null + "") + "\n");
try_("null tostring", function() { local n = null; return n.tostring(); });
print(true + " " + false + " " + 0 + " " + -7 + " " + 0x7fffffff + " " + (-0x7fffffff - 1) + "\n");
print(1.0 + " " + 0.5 + " " + -2.25 + " " + 1e10 + " " + 1.5e-7 + " " + (1.0 / 3) + " " + 100000.0 + " " + 1234567.0 + "\n");
print((1.0 / 0) + " " + (-1.0 / 0) + " " + (3.0).tostring() + " " + (7).tostring() + " " + true.tostring() + "\n");
print(typeof null + " " + typeof 1 + " " + typeof 1.0 + " " + typeof true + " " + typeof "" + " " + typeof print + " " + typeof K + "\n");

// equality: values of one type are equal when they are the same bits; numbers across int and
// float compare by value; nothing else is equal across types
local eq = [
    [1, 1.0], [1, true], [0, false], [null, false], [0, null], ["1", 1], ["", null],
    [0.0, -0.0], [1.5, 1.5], [0.1 + 0.2, 0.3], [[], []], [{}, {}], [K, K], [print, print],
];
foreach (p in eq) print((p[0] == p[1]) + (p[0] != p[1] ? "!" : "=") + " ");
print("\n");
local same = [], t = {};
print((same == same) + " " + (t == t) + "\n");

// ordering
local ord = [
    [1, 2], [2, 1], [1, 1.0], [1.5, 1], [-1, -1.5], ["a", "b"], ["b", "a"], ["ab", "a"], ["", "a"],
    [null, 1], [1, null], [null, null], [false, true], [true, true],
];
foreach (p in ord) print((p[0] <=> p[1]) + " ");
print("\n");
foreach (p in [[1, "a"], [1.5, "abc"], [{}, 1], [[], []], [true, 1], ["x", 2.5]])
    try_("compare", function() { return p[0] < p[1]; });
try_("long values", function() {
    return "0123456789012345678901234567890123456789012345678901234567890123456789" < 1;
});

// arithmetic and the other operators
foreach (p in [[null, 1], [1, null], ["s", 1], [1, "s"], [{}, 1], [[], []], [true, false]]) {
    try_("sub", function() { return p[0] - p[1]; });
}
try_("add string", function() { return "s" + 1 + 1.5 + true + null; });
try_("add to string", function() { return 1 + 1.5 + "s"; });
try_("mul", function() { return "ab" * 2; });
try_("div", function() { return null / 2; });
try_("mod", function() { return [] % 2; });
try_("integer division by zero", function() { return 1 / 0; });
try_("integer modulo by zero", function() { return 1 % 0; });
try_("float division by zero", function() { return 1.0 / 0; });
try_("negate", function() { return -"s"; });
try_("bitwise", function() { return 1 | 1.0; });
try_("bitwise not", function() { return ~null; });
try_("shift", function() { return "s" << 1; });

// calls
try_("call null", function() { local f = null; return f(); });
try_("call string", function() { local f = "f"; return f(); });
try_("call instance", function() { return K()(); });
try_("too few", function() { local f = function(a, b) {}; return f(1); });
try_("too many", function() { local f = function(a) {}; return f(1, 2); });
try_("defaults", function() { local f = function(a, b = 2, c = 3) { return a + b + c; }; return f(1) + " " + f(1, 1) + " " + f(1, 1, 1); });
try_("varargs too few", function() { local f = function(a, b, ...) {}; return f(1); });
try_("native count", function() { return [].push(); });
try_("native type", function() { return [1].sort(5); });
try_("native type this", function() { return [].push.call({}, 1); });
try_("native weakref this", function() { return {}.weakref().ref.call(1); });

// indexing
try_("missing key", function() { return {}.key; });
try_("missing integer", function() { return {}[7]; });
try_("missing float", function() { return {}[1.25]; });
try_("missing bool", function() { return {}[true]; });
try_("missing table", function() { return {}[{}]; });
try_("long key", function() { return {}["key_0123456789012345678901234567890123456789012345678901234567890123456789"]; });
try_("array out of range", function() { return [1][1]; });
try_("array by string", function() { return [1]["x"]; });
try_("string out of range", function() { return "ab"[2]; });
try_("index a number", function() { return (1).x; });
try_("set a number", function() { local n = 1; n.x = 1; return 0; });
try_("set a string", function() { local s = "s"; s[0] = 1; return 0; });
try_("set an array by string", function() { local a = [1]; a.x = 1; return 0; });
try_("newslot on a number", function() { local n = 1; n.x <- 1; return 0; });
try_("null key", function() { local t = {}; t[null] <- 1; return 0; });
try_("delete from a string", function() { local s = "s"; delete s.x; return 0; });
try_("clone a number", function() { return clone 1; });
try_("iterate a number", function() { foreach (x in 1) {} return 0; });
local running;
function iterateSelf() { try_("iterate a running generator", function() { foreach (x in running) {} }); yield 1; }
running = iterateSelf();
resume running;
