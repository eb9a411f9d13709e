// Runtime error texts, caught in the script.
local cases = [
    ["missing slot", function() { return {}.nothing; }],
    ["missing global", function() { return undefined_global; }],
    ["array index", function() { return [1, 2][2]; }],
    ["negative array index", function() { return [1, 2][-1]; }],
    ["string index", function() { return "ab"[5]; }],
    ["set missing slot", function() { local t = {}; t.x = 1; }],
    ["index null", function() { local n = null; return n.x; }],
    ["call null", function() { local n = null; n(); }],
    ["call integer", function() { local n = 1; n(); }],
    ["integer division", function() { return 1 / 0; }],
    ["integer modulo", function() { return 1 % 0; }],
    ["arith table", function() { return {} - 1; }],
    ["arith null", function() { return null * 2; }],
    ["compare", function() { return [] < 1; }],
    ["compare string", function() { return "a" > 2; }],
    ["bitwise float", function() { return 1.5 & 1; }],
    ["bitwise not", function() { return ~"s"; }],
    ["negate", function() { return -[]; }],
    ["newslot on array", function() { local a = []; a.x <- 1; }],
    ["null key", function() { local t = {}; t[null] <- 1; }],
    ["delete missing", function() { local t = {}; delete t.x; }],
    ["delete from array", function() { local a = [1]; delete a[0]; }],
    ["clone integer", function() { return clone 1; }],
    ["foreach integer", function() { foreach (x in 5) {} }],
    ["instanceof", function() { return 1 instanceof 2; }],
    ["too few arguments", function() { local f = function(a, b) {}; f(1); }],
    ["native argument type", function() { return "abc".slice("x"); }],
    ["native argument count", function() { return [].push(); }],
    ["array pop", function() { return [].pop(); }],
    ["array top", function() { return [].top(); }],
    ["array remove", function() { return [1].remove(3); }],
    ["array insert", function() { return [1].insert(5, 0); }],
    ["slice range", function() { return "abc".slice(1, 9); }],
    ["slice order", function() { return "abc".slice(2, 1); }],
    ["tointeger", function() { return "x1".tointeger(); }],
    ["assert", function() { assert(1 == 2); }],
    ["throw", function() { throw "thrown text"; }],
    ["rawget", function() { return {}.rawget("q"); }],
    ["resize", function() { [].resize(-1); }],
    ["sort compare", function() { [2, 1].sort(function(a, b) { return "x"; }); }],
    ["array()", function() { return array(-1); }],
    ["delegate cycle", function() { local a = {}; local b = {}; a.setdelegate(b); b.setdelegate(a); }],
]
foreach (c in cases) {
    try {
        c[1]();
        print(c[0] + ": no error\n");
    } catch (e) {
        print(c[0] + ": " + e + "\n");
    }
}

// compile errors, through compilestring
local sources = [
    "local x = ;",
    "local = 1;",
    "x = (1 + 2;",
    "foo(1 2)",
    "break;",
    "continue;",
    "1 = 2;",
    "local a; a <- 1;",
    "\"unfinished",
    "\"a\nb\"",
    "'ab'",
    "''",
    "\"\\q\"",
    "local s = 0x;",
    "1.2.3",
    "/* open",
    "if (1) { local a = 1;",
    "enum E { A = x }",
    "const C = foo;",
    "local e = E.Z; enum E { A }",
    "local x = 1 local y = 2",
    "a.b.\n[1]",
    "function f(a = 1, b) {}",
    "delete x + 1",
    "switch (1) { case 1: break; default: continue; }",
    "class C { x = 1; x = 2 }",
]
foreach (src in sources) {
    try {
        compilestring(src);
        print("compiled: " + src + "\n");
    } catch (e) {
        print(e + "\n");
    }
}

// getstackinfos inside a nested call
function inner(a) {
    local info = getstackinfos(1);
    return info.func + " " + info.src + " " + info.line + " " + info.locals.a;
}
function outerfn() { return inner(7); }
print(outerfn() + "\n");
