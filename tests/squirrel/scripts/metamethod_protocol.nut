// Every metamethod: who `this` is, the arguments in their order, what is done with the result,
// and the errors when there is none or it returns the wrong thing. Tables take them from their
// delegate, instances from their class; only the left operand is ever asked.
function try_(what, f) {
    try { ::print(what + ": " + f() + "\n"); } catch (e) { ::print(what + ": " + e + "\n"); }
}

local ops = {
    _add = function(o) { return "add(" + tag + "," + o + ")"; }
    _sub = function(o) { return "sub(" + tag + "," + o + ")"; }
    _mul = function(o) { return "mul(" + tag + "," + o + ")"; }
    _div = function(o) { return "div(" + tag + "," + o + ")"; }
    _modulo = function(o) { return "mod(" + tag + "," + o + ")"; }
    _unm = function() { return "unm(" + tag + ")"; }
    _typeof = function() { return "T:" + tag; }
    _tostring = function() { return "S:" + tag; }
}
local t = { tag = "t" }.setdelegate(ops);
try_("arith", function() { return (t + 1) + " " + (t - "s") + " " + (t * t) + " " + (t / 2.5) + " " + (t % null); });
try_("unary", function() { return -t; });
try_("typeof", function() { return typeof t; });
try_("tostring", function() { return t + "|" + t.tostring(); });
try_("right operand", function() { return 1 + t; });
try_("right operand string", function() { return "s" + t; });
try_("no metamethod", function() { return {} * 2; });
try_("compound", function() { local x = t; x += 5; return x; });
try_("increment", function() { local h = { v = t }; h.v++; return h.v; });

// results of any type are taken as they come, except where a string or integer is needed
local odd = {
    _typeof = function() { return 42; }
    _tostring = function() { return 42; }
    _cmp = function(o) { return 1.5; }
    _add = function(o) { return null; }
}
local u = {}.setdelegate(odd);
try_("typeof non-string", function() { return typeof typeof u; });
try_("tostring non-string", function() { return (u + "").slice(0, 10); });
try_("cmp non-integer", function() { return u < {}; });
try_("add null", function() { return u + 1; });

// _cmp: `this` is the left operand; every ordering operator asks it, equality never does
local cmpd = { _cmp = function(o) { ::print("cmp " + k + " " + o.k + "\n"); return k - o.k; } };
local c1 = { k = 1 }.setdelegate(cmpd), c2 = { k = 2 }.setdelegate(cmpd);
try_("less", function() { return c1 < c2; });
try_("greater", function() { return c1 > c2; });
try_("three way", function() { return c2 <=> c1; });
try_("same object", function() { return c1 <=> c1; });
try_("equal", function() { return c1 == c2; });
try_("mixed", function() { return c1 < 1; });
try_("sort", function() {
    local a = [c2, c1, c2];
    a.sort();
    return a[0].k + "" + a[1].k + a[2].k;
});

// _call: `this` is the object, then the call's own `this` and its arguments
local callee = { _call = function(self, a, b = "dflt") { return "call " + (self == ::getroottable()) + " " + a + " " + b; } };
local f = {}.setdelegate(callee);
try_("call", function() { return f(1, 2); });
try_("call default", function() { return f(1); });
try_("call too many", function() { return f(1, 2, 3); });
try_("call method", function() { local h = { m = f }; return h.m("x"); });

// _get/_set: asked only for a missing key; `throw null` means "not here"
local access = {
    _get = function(k) {
        if (k == "ghost") throw null;
        if (k == "bad") throw "get failed";
        return "got " + k;
    }
    _set = function(k, v) {
        if (k == "ghost") throw null;
        if (k == "bad") throw "set failed";
        ::print("set " + k + "=" + v + "\n");
    }
}
local g = { real = 1 }.setdelegate(access);
try_("get real", function() { return g.real; });
try_("get virtual", function() { return g.virtual + " " + g[5]; });
try_("get ghost", function() { return g.ghost; });
try_("get bad", function() { return g.bad; });
try_("in", function() { return ("virtual" in g) + " " + g.rawin("virtual"); });
try_("rawget virtual", function() { return g.rawget("virtual"); });
try_("set virtual", function() { g.virtual = 2; return g.rawin("virtual"); });
try_("set ghost", function() { g.ghost = 2; return 0; });
try_("set bad", function() { g.bad = 2; return 0; });
try_("set real", function() { g.real = 3; return g.real; });

// _newslot and _delslot: asked for keys the table does not have itself / every delete
local slots = {
    _newslot = function(k, v) { ::print("newslot " + k + "=" + v + "\n"); }
    _delslot = function(k) { ::print("delslot " + k + "\n"); return "deleted " + k; }
}
local s = { have = 1 }.setdelegate(slots);
try_("newslot new", function() { s.fresh <- 2; return s.rawin("fresh"); });
try_("newslot existing", function() { s.have <- 3; return s.have; });
try_("delslot", function() { return delete s.have; });
try_("delslot missing", function() { return delete s.nothing; });
try_("rawdelete", function() { return s.rawdelete("have"); });

// the same through a class
class Obj {
    tag = "o";
    order = 0;
    function _add(o) { return "add " + tag + o; }
    function _unm() { return "unm " + tag; }
    function _typeof() { return "Obj"; }
    function _tostring() { return "Obj:" + tag; }
    function _cmp(o) { return order <=> o.order; }
    function _call(self, a) { return "called " + a; }
    function _get(k) { if (k == "ghost") throw null; return "get " + k; }
    function _set(k, v) { if (k == "ghost") throw null; ::print("set " + k + "\n"); }
    function _newslot(k, v) { ::print("newslot " + k + "\n"); }
    function _delslot(k) { ::print("delslot " + k + "\n"); }
    function _nexti(prev) {
        if (prev == null) return "tag";
        if (prev == "tag") return "order";
        if (prev == "order") return "virtual";
        return null;
    }
    function _cloned(orig) { tag = "copy of " + orig.tag; }
}
local o = Obj();
try_("class arith", function() { return (o + 1) + " " + (-o) + " " + typeof o + " " + o; });
try_("class cmp", function() { local p = Obj(); p.order = 1; return (o < p) + " " + (p <=> o); });
try_("class call", function() { return o(7); });
try_("class get", function() { return o.tag + " " + o.virtual; });
try_("class get ghost", function() { return o.ghost; });
try_("class set", function() { o.virtual = 1; return 0; });
try_("class set ghost", function() { o.ghost = 1; return 0; });
try_("class newslot", function() { o.n <- 1; return 0; });
try_("class delete", function() { delete o.tag; return o.tag; });
try_("class foreach", function() {
    local r = "";
    foreach (k, v in o) r += k + "=" + v + " ";
    return r;
});
try_("class clone", function() { return (clone o).tag; });

// _nexti that names a key nobody has, and instances that cannot be iterated
class BadIter { function _nexti(prev) { return prev == null ? "nowhere" : null; } }
try_("bad _nexti", function() { foreach (k, v in BadIter()) {} return 0; });
class NoIter {}
try_("no _nexti", function() { foreach (k, v in NoIter()) {} return 0; });

// a metamethod that fails passes its error on
local failing = { _add = function(o) { throw "add failed"; }, _tostring = function() { throw "tostring failed"; } };
local fl = {}.setdelegate(failing);
try_("failing add", function() { return fl + 1; });
try_("failing tostring", function() { return "" + fl; });
