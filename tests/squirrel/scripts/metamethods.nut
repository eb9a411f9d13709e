// Metamethods through table delegates and classes; weak references; cycle collection.
class Vec {
    x = 0; y = 0;
    constructor(a, b) { x = a; y = b; }
    function _add(o) { return Vec(x + o.x, y + o.y); }
    function _sub(o) { return Vec(x - o.x, y - o.y); }
    function _mul(k) { return Vec(x * k, y * k); }
    function _div(k) { return Vec(x / k, y / k); }
    function _modulo(k) { return Vec(x % k, y % k); }
    function _unm() { return Vec(-x, -y); }
    function _tostring() { return "(" + x + "," + y + ")"; }
    function _typeof() { return "Vec"; }
    function _cmp(o) { return (x + y) <=> (o.x + o.y); }
    function _call(self, a) { return "called with " + a; }
    function _cloned(orig) { x = orig.x * 100; }
    function _get(k) { if (k == "sum") return x + y; throw null; }
    function _set(k, v) {
        if (k == "both") { x = v; y = v; return; }
        throw "cannot set " + k;
    }
    function _nexti(prev) { if (prev == null) return "x"; if (prev == "x") return "y"; return null; }
}
local a = Vec(1, 2), b = Vec(3, 4);
print((a + b) + " " + (b - a) + " " + (a * 3) + " " + (b / 2) + " " + (b % 2) + " " + (-a) + "\n");
print(typeof a + " " + (a < b) + " " + (b > a) + " " + (a <=> b) + "\n");
print(a(5) + "\n");
print((clone a) + "\n");
print(a.sum + "\n");
try { a.nothing; } catch (e) { print(e + "\n"); }
a.both = 7;
print(a + "\n");
try { a.other = 1; } catch (e) { print(e + "\n"); }
foreach (k, v in a) print(k + "=" + v + " ");
print("\n");

// delegates of tables
local proto = {
    greet = function() { return "hi " + name; },
    _newslot = function(k, v) { print("newslot " + k + "\n"); },
    _delslot = function(k) { print("delslot " + k + "\n"); },
};
local obj = { name = "bob" };
obj.setdelegate(proto);
print(obj.greet() + " " + (obj.getdelegate() == proto) + "\n");
obj.extra <- 1;
delete obj.name;
print(("extra" in obj) + " " + ("name" in obj) + "\n");
local adder = { _add = function(o) { return "table add " + o; } };
local tt = {}.setdelegate(adder);
print((tt + 5) + "\n");

// weak references: exact reference counts free an object the moment its last holder lets go.
// Objects are made and looked at only in functions called through `run`, whose small frame lets
// every register of theirs be cleared when they return.
function run(f, arg) { return f(arg); }
function alive(w) { return w.ref() != null; }
local holder = { obj = null, ref = null };
local w = run(function(h) { h.obj = { v = 1 }; h.ref = h.obj.weakref(); return h.obj.weakref(); }, holder);
print(typeof w + " " + run(alive, w) + " " + run(function(w) { return w.ref().v; }, w) + "\n");
// a weak reference read from a slot is its target, or null once the target is gone
print(run(function(h) { return h.ref == h.obj; }, holder) + "\n");
holder.obj = null;
print(run(alive, w) + " " + holder.ref + "\n");
print((5).weakref() + "\n");

// cycles are freed on demand
local cw = run(function(_) { local c = {}; c.self <- c; return c.weakref(); }, null);
print(run(alive, cw) + "\n");
collectgarbage();
print(run(alive, cw) + "\n");
class Node { next = null; }
local nw = run(function(_) {
    local n1 = Node(), n2 = Node();
    n1.next = n2; n2.next = n1;
    return n1.weakref();
}, null);
print(run(alive, nw) + "\n");
collectgarbage();
print(run(alive, nw) + "\n");
