// Default parameter values: evaluated when the closure is made, used for missing trailing arguments.
function greet(name, greeting = "hello", mark = "!") { return greeting + " " + name + mark; }
print(greet("a") + "|" + greet("a", "hi") + "|" + greet("a", "hi", "?") + "\n");

try { greet(); } catch (e) { print(e + "\n"); }
try { greet("a", "b", "c", "d"); } catch (e) { print(e + "\n"); }

// values come from the enclosing function at the moment the closure is made
function maker(start) {
    local f = function(x = start * 2) { return x; };
    start = 100;
    return f;
}
local f = maker(5);
print(f() + " " + f(1) + "\n");

// each closure has its own defaults
local fs = [];
for (local i = 0; i < 3; i++) fs.push(function(v = i) { return v; });
print(fs[0]() + " " + fs[1]() + " " + fs[2]() + "\n");

// defaults may be any value, including tables shared between calls
function collect(x, into = {}) { into[x] <- true; return into.len(); }
print(collect("a") + " " + collect("b") + " " + collect("c", {}) + "\n");

// methods and constructors with defaults
class Point {
    x = 0; y = 0;
    constructor(a = 1, b = 2) { x = a; y = b; }
    function scaled(k = 10) { return (x * k) + "," + (y * k); }
}
print(Point().scaled() + " " + Point(3).scaled(2) + " " + Point(3, 4).scaled() + "\n");

// a nested function's default refers to the outer function's local
function outer() {
    local tag = "T";
    function inner(s = tag + "!") { return s; }
    return inner();
}
print(outer() + "\n");

// default values and getinfos
local info = greet.getinfos();
print(info.defparams.len() + " " + info.defparams[0] + " " + info.defparams[1] + "\n");

// acall fills defaults too
print(greet.acall([this, "z"]) + "\n");
