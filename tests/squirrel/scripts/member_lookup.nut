// Member reads, writes, calls and in-place arithmetic where one instruction meets many receivers
// in turn: instances of classes that keep the same key at different places, derived classes,
// keys that are methods in one class and fields in another, _get and _set, tables, classes and
// values without members. Every access must find what a fresh lookup finds, whatever the same
// instruction found before.
class A {
    x = 1; y = 2;
    function m() { return "A.m"; }
    function getx() { return x; }
    function setx(v) { x = v; return x; }
    function global() { return gname; }
}
class B { y = 20; w = 0; x = 10; function m() { return "B.m"; } }
class D extends A { z = 3; x = 100; function m() { return "D.m"; } }
class M { y = 0; m = "M field m"; function x() { return "M.x"; } }
class G {
    y = 5;
    function _get(k) { if (k == "x" || k == "m") return "G._get " + k; throw null; }
    function _set(k, v) { if (k != "x") throw null; ::gset <- v; }
}
class R { x = 1; function m() { return "R.m"; } }
// replaced through the class before any instance exists
R.x <- 7;
R.m <- function() { return "R.m replaced"; };

::gname <- "root gname";
::gset <- null;

local tbl = { x = "table x", y = "table y", function m() { return "table m"; } };
local held = { v = 41 };
local weak = B();
weak.x = held.weakref();

local subjects = [
    ["A", A()], ["A again", A()], ["B", B()], ["A after B", A()], ["D", D()], ["M", M()],
    ["G", G()], ["R", R()], ["weak B", weak], ["table", tbl], ["class A", A], ["array", [1, 2]],
    ["null", null],
];

function Show(name, f) {
    try {
        local v = f();
        if (typeof v == "function") return name + ": function";
        if (typeof v == "table") return name + ": table" + ("v" in v ? " v=" + v.v : "");
        return name + ": " + v;
    } catch (e) {
        return name + ": error " + e;
    }
}

// each reader is one instruction, met by every subject in turn, twice
local readers = [
    ["o.x", function(o) { return o.x; }],
    ["o[\"y\"]", function(o) { local k = "y"; return o[k]; }],
    ["o.m()", function(o) { return o.m(); }],
    ["o.x = 5", function(o) { o.x = 5; return o.x; }],
    ["o.x++", function(o) { o.x = 2; local a = o.x++; return a + " " + o.x; }],
    ["o.x += 3", function(o) { o.x = 2; o.x += 3; return o.x; }],
];
foreach (r in readers) {
    for (local round = 0; round < 2; round++) {
        foreach (s in subjects) {
            local o = s[1];
            print(r[0] + " " + Show(s[0], function() { return r[1](o); }) + "\n");
        }
        weak.x = held.weakref();
    }
}
print("gset " + ::gset + "\n");

// one GET instruction meeting different keys in the same class
local keyed = A();
foreach (k in ["x", "y", "m", "q", "x", "y", 0]) {
    print("key " + k + " " + Show("A", function() { return keyed[k]; }) + "\n");
}

// methods read bare names through `this`: the base's method on base and derived instances, and
// a global name read from inside a method falls back to the root table
foreach (o in [A(), D(), A(), D()]) {
    print("getx " + o.getx() + " setx " + o.setx(9) + " global " + o.global() + "\n");
}

// a locked class still takes new methods and replaced ones: an instruction that missed or found
// the old method sees the class as it is now
local r = R();
local callm = function(o) { return o.m(); };
local calln = function(o) { return o.n(); };
print(Show("before", function() { return callm(r) + " / " + calln(r); }) + "\n");
R.m <- function() { return "R.m after"; };
R.n <- function() { return "R.n added"; };
print(Show("after", function() { return callm(r) + " / " + calln(r); }) + "\n");
try { R.q <- 1; } catch (e) { print("locked: " + e + "\n"); }

// rawget and rawset skip _get and _set and see the class's members
local g = G();
print(Show("rawget y", function() { return g.rawget("y"); }) + "\n");
print(Show("rawget x", function() { return g.rawget("x"); }) + "\n");
print(Show("rawset y", function() { g.rawset("y", 6); return g.y; }) + "\n");
print(Show("rawset x", function() { g.rawset("x", 6); return g.x; }) + "\n");
