// Tail calls: `return f(...)` replaces the caller's frame; what the caller captured keeps its value.
function a() {
    local x = "X";
    local g = function(p) { return x; };
    return g(1);
}
print(a() + "\n");

// the captured variable is still shared with closures the caller made before the tail call
function b() {
    local n = 10;
    local get = function() { return n; };
    local add = function(k) { n += k; return get(); };
    return add(5);
}
print(b() + "\n");

// a tail call whose arguments are the caller's captured locals, in a different order
function swap(p, q) { return p + ":" + q; }
function c() {
    local u = "u", w = "w";
    local keep = function() { return u + w; };
    return swap(w, u);
}
print(c() + "\n");

// deep tail recursion does not grow the call stack
function count(n, acc) {
    if (n == 0) return acc;
    return count(n - 1, acc + 1);
}
print(count(100000, 0) + "\n");

// mutual tail recursion
function isEven(n) { if (n == 0) return true; return isOdd(n - 1); }
function isOdd(n) { if (n == 0) return false; return isEven(n - 1); }
print(isEven(50001) + " " + isOdd(50001) + "\n");

// a tail call to a native function or a class returns its result
function t1() { return ::format("%d-%s", 7, "x"); }
class P { v = 0; constructor(x) { v = x; } }
function t2() { return P(42); }
print(t1() + " " + t2().v + "\n");

// a tail call inside try is a plain call: the handler still catches
function thrower() { throw "inner"; }
function guarded() { try { return thrower(); } catch (e) { return "caught " + e; } }
print(guarded() + "\n");

// a tail call to a generator function returns the generator
function gen() { yield 1; yield 2; }
function makegen() { return gen(); }
local g = makegen();
print(resume g + " " + resume g + "\n");

// tail calls with a different number of registers than the caller
function wide(a, b, c, d, e) { local f = a + b + c + d + e; return f; }
function narrow(x) { return wide(x, x, x, x, x); }
function narrower() { return narrow(3); }
print(narrower() + "\n");

// a closure made after the tail call's arguments were evaluated still sees the old frame
function lastvalue() {
    local v = 1;
    local f = function() { return v; };
    v = 2;
    return f();
}
print(lastvalue() + "\n");
