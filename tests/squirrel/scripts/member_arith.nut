// Arithmetic on instance fields in place (++, --, +=, -=, *=, /=, %=): every kind of value a field
// can hold, fields inherited from a base class, and slots that are not fields at all.
class Base { n = 0; f = 1.5; s = "a"; w = null; big = 2147483647; function m() { return 1; } }
class Derived extends Base { d = 10; }

local ops = [
    ["post++", function(o, k) { return o[k]++; }],
    ["pre++", function(o, k) { return ++o[k]; }],
    ["post--", function(o, k) { return o[k]--; }],
    ["+= 3", function(o, k) { return o[k] += 3; }],
    ["-= 3", function(o, k) { return o[k] -= 3; }],
    ["*= 3", function(o, k) { return o[k] *= 3; }],
    ["/= 2", function(o, k) { return o[k] /= 2; }],
    ["%= 2", function(o, k) { return o[k] %= 2; }],
];

foreach (cls in [Base, Derived]) {
    foreach (key in ["n", "f", "s", "big", "d"]) {
        foreach (op in ops) {
            local o = cls();
            local r;
            try {
                r = op[1](o, key);
                print((cls == Base ? "base " : "derived ") + key + " " + op[0] + ": result " + r + " now " + o[key] + "\n");
            } catch (e) {
                print((cls == Base ? "base " : "derived ") + key + " " + op[0] + ": error " + e + "\n");
            }
        }
    }
}

// the same through `this` inside methods, where the compiler names the field directly
class Counter {
    i = 0; x = 0.5;
    function bump() { i++; ++i; i += 5; i -= 1; i *= 2; return i; }
    function fbump() { x++; x += 1; x *= 3; return x; }
    function both() { local a = i++; local b = ++i; return a + "," + b + "," + i; }
}
local c = Counter();
print("bump " + c.bump() + " fbump " + c.fbump() + " both " + c.both() + "\n");

// a field holding a weak reference reads as its target; arithmetic replaces the reference
local t = Base();
local holder = { v = 41 };
t.w = holder.weakref();
try { t.w++; } catch (e) { print("weakref ++: " + e + "\n"); }
t.w = 5;
t.w += 2;
print("after: " + t.w + " " + typeof t.w + "\n");

// a method slot is not a field: increments go through the normal path and fail as 3.0 does
foreach (op in ops) {
    try {
        local o = Base();
        op[1](o, "m");
        print("m " + op[0] + ": no error\n");
    } catch (e) {
        print("m " + op[0] + ": " + e + "\n");
    }
}

// an unknown key goes to _get and _set
class Meta {
    store = null;
    constructor() { store = { v = 7 }; }
    function _get(k) { return store[k]; }
    function _set(k, v) { store[k] = v; }
}
local m = Meta();
print("meta post++ " + m.v++ + " pre++ " + ++m.v + " += " + (m.v += 10) + " now " + m.store.v + "\n");
