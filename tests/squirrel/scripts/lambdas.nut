// Lambda expressions and function bodies that are a single statement.
local add = @(a, b) a + b;
print("lambda " + add(2, 3) + "\n");
local scale = @(a, k = 10) a * k;
print("default " + scale(2) + " " + scale(2, 3) + "\n");
local count = @(...) vargv.len();
print("varargs " + count() + " " + count(1, 2, 3) + "\n");
local adder = @(a) @(b) a + b;
print("curried " + adder(1)(2) + "\n");
local arr = [3, 1, 2];
arr.sort(@(a, b) b <=> a);
print("sorted " + arr[0] + arr[1] + arr[2] + "\n");
// the body is one expression: a comma ends it, a ternary or an assignment belongs to it
local f = @(a) a, g = 2;
print("comma " + f(1) + " " + g + "\n");
local sign = @(a) a > 0 ? "pos" : "neg";
print("ternary " + sign(1) + sign(-1) + "\n");
last <- 0;
local store = @(v) last = v;
print("assign " + store(5) + " " + last + "\n");
print("called at once " + (@(a) a * 2)(4) + "\n");
local env = { k = 7, get = @() k };
print("this " + env.get() + "\n");
local r = 0;
local outer = @() r;
r = 9;
print("outer " + outer() + "\n");
// a lambda's value is that of a tail call
function countdown(n) { return n == 0 ? "done" : countdown(n - 1); }
local viaLambda = @(n) countdown(n);
print("tail " + viaLambda(3) + "\n");

// single-statement bodies
function min(x, y) return x < y ? x : y;
print("statement " + min(3, 2) + "\n");
function max(x, y)
    return x > y ? x : y
print("next line " + max(3, 2) + "\n");
local twice = function(x) return x * 2;
print("expression " + twice(4) + "\n");
local pick = function(x) if (x) return "yes"; else return "no";
print("if body " + pick(0) + pick(1) + "\n");
local function inc(x) return x + 1;
print("local function " + inc(1) + "\n");
function noop();
print("empty body " + typeof noop + "\n");
function speak() print("print body\n");
speak();
class A {
    v = 0;
    constructor(x) v = x;
    function get() return v;
    function twice() return v * 2
    static function make() return A(5);
}
print("class " + A(3).get() + " " + A(3).twice() + " " + A.make().get() + "\n");
local t = {
    function one() return 1
    function two() return 2
    three = 3
};
print("table " + t.one() + t.two() + t.three + "\n");

// default parameters are evaluated where the function is made
local seed = 5;
function withDefault(a = seed * 2) { return a; }
seed = 7;
print("default value " + withDefault() + "\n");
local infos = withDefault.getinfos();
print("defparams " + infos.defparams.len() + " " + infos.defparams[0] + "\n");
print("lambda name " + (typeof scale.getinfos().name) + "\n");

local bad = [
    "local f = @ a + 1;",
    "local f = @(a) { return a };",
    "local f = @(a) return a;",
    "function f(a = 1, b) {}",
    "function f(a = 1, ...) {}",
    "function f(..., a) {}",
    "function f(a b) {}",
    "function f(1) {}",
    "local f = @(a = 1, b) a;",
    "function f()",
]
foreach (src in bad) {
    try {
        compilestring(src);
        print("compiled\n");
    } catch (e) {
        print(e + "\n");
    }
}
