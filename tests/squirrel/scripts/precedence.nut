// Operator precedence as 3.0 parses it.
local t = { a = 1, [true] = "t", [false] = "f", [3] = "three" };
class A {}
local a = A();
local x = 5, y = 2;
local cases = [
    // `in` and `instanceof` bind as loosely as `&&`; their right side is a bitwise-or expression
    ["\"a\" in t == false", "a" in t == false],
    ["\"a\" in t && \"b\" in t", "a" in t && "b" in t],
    ["true && \"a\" in t", true && "a" in t],
    ["false || \"a\" in t", false || "a" in t],
    ["!\"a\" in t", !"a" in t],
    ["1 < 2 in t", 1 < 2 in t],
    ["1 | 2 in t", 1 | 2 in t],
    ["\"x\" in t in t", "x" in t in t],
    ["a instanceof A && 1", a instanceof A && 1],
    // equality and <=> share a level, below comparison
    ["1 <=> 2 == -1", 1 <=> 2 == -1],
    ["1 + 1 <=> 2", 1 + 1 <=> 2],
    ["1 < 2 <=> true", 1 < 2 <=> true],
    ["1 == 1 == true", 1 == 1 == true],
    ["1 < 2 == 2 > 1", 1 < 2 == 2 > 1],
    // shifts below arithmetic, above comparison; bitwise below equality
    ["1 << 2 + 1", 1 << 2 + 1],
    ["1 << 2 < 5", 1 << 2 < 5],
    ["-1 >>> 28 & 3", -1 >>> 28 & 3],
    ["1 | 2 ^ 3 & 4", 1 | 2 ^ 3 & 4],
    ["6 & 3 | 8", 6 & 3 | 8],
    ["2 + 3 * 4 - 6 / 2 % 2", 2 + 3 * 4 - 6 / 2 % 2],
    ["1 || 0 && 0", 1 || 0 && 0],
    ["0 && 1 || 1", 0 && 1 || 1],
    // unary operators take a whole postfix expression; a literal is negated first
    ["typeof 1 + 2", typeof 1 + 2],
    ["typeof t.a", typeof t.a],
    ["-x.tofloat()", -x.tofloat()],
    ["-2.5 .tointeger()", -2.5 .tointeger()],
    ["~1 .tofloat()", ~1 .tofloat()],
    ["- 2 * 3", - 2 * 3],
    ["-(-2147483648)", -(-2147483648)],
    ["!x == false", !x == false],
    ["- - 1", - - 1],
    ["x - -1", x - -1],
    ["x--1 is x-- and an element 1", x--1],
    ["x + +1", "not a unary operator"],
    // the conditional binds below || and associates to the right
    ["1 || 0 ? \"t\" : \"f\"", 1 || 0 ? "t" : "f"],
    ["0 ? 1 : 0 ? 2 : 3", 0 ? 1 : 0 ? 2 : 3],
]
foreach (c in cases) print(c[0] + " -> " + c[1] + "\n");
try {
    print(a instanceof A == true);
} catch (e) {
    print("a instanceof A == true -> a instanceof (A == true), which fails\n");
}

// delete, clone and resume take a postfix expression too
local d = { k = 5, n = { m = 1 } };
print("delete " + (delete d.k + 1) + " " + ("k" in d) + "\n");
local c = clone d.n;
c.m = 2;
print("clone " + d.n.m + c.m + "\n");
function gen() { yield 10; yield 20; }
local g = gen();
print("resume " + (resume g + 1) + "\n");

// assignments: to locals, outers and members, compound, new slots, chained, as values
local v = 1;
v += 2; v -= 1; v *= 6; v /= 4; v %= 2;
print("local " + v + "\n");
local o = 1;
local bump = function() { o += 2; o *= 3; o = o - 1; return o; };
print("outer " + bump() + " " + o + "\n");
local m = { x = 1 };
m.x += 2; m.x *= 3; m["x"] -= 1;
m.y <- 5;
print("member " + m.x + " " + m.y + "\n");
local p, q, r;
p = q = r = 4;
print("chained " + (p + q + r) + "\n");
local cond = 1 ? p = 5 : q = 6;
print("in conditional " + p + q + cond + "\n");
print("values " + (v = 3) + (m.x += 5) + (m.z <- 7) + "\n");
print("this " + (function() { this = 4; this += 1; return this; })() + "\n");

// comma expressions in statements
local s = "";
for (local i = 0, j = 3; i < 3; i++, j--) s += i + ":" + j + " ";
print("for " + s + "\n");
local n = 0;
for (local i = 0; i++, i < 3;) n++;
print("for condition " + n + "\n");
if (x = 1, x == 0) print("if wrong\n"); else print("if comma\n");
local w = 0;
while (w++, w < 3) {}
print("while " + w + "\n");
switch (1, 2) { case 2: print("switch comma\n"); }
p = 1, q = 2;
print("statement " + p + q + "\n");
function ret() { return 1, 2; }
print("return " + ret() + "\n");
try { throw 1, "last"; } catch (e) { print("throw " + e + "\n"); }

// what is not a place
local bad = [
    "1 = 2;",
    "local a = 1; (a) = 2;",
    "function f() {} f() = 2;",
    "1 += 2;",
    "local a; a <- 1;",
    "local a; local f = function() { a <- 1; };",
    "1++;",
    "++1;",
    "local a = 1; a++.x;",
    "local a = 1; (a)++;",
    "delete 1;",
    "local a = 1; delete a;",
    "delete this;",
    "local a = 1; local f = function() { delete a; };",
    "::1;",
    "x = 1 instanceof;",
    "local a = [1]\n[0];",
    "local f = print; f(1,);",
]
foreach (src in bad) {
    try {
        compilestring(src);
        print("compiled\n");
    } catch (e) {
        print(e + "\n");
    }
}
