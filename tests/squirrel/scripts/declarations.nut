// Names of class and function declarations; constants and enumerations.
class ::RootClass { v = 1 }
print("class ::Name " + RootClass().v + "\n");
local ns = {};
class ns.Local { v = 2 }
print("class local.Name " + ns.Local().v + "\n");
gns <- { inner = {} };
class gns.inner.Deep { v = 3 }
print("class a.b.Name " + gns.inner.Deep().v + "\n");
class gns["Indexed"] { v = 4 }
print("class a[\"Name\"] " + gns.Indexed().v + "\n");
class this.ThisClass { v = 5 }
print("class this.Name " + ThisClass().v + "\n");
function maker() { return gns; }
class maker().Made { v = 6 }
print("class f().Name " + gns.Made().v + "\n");
class Derived extends gns.inner.Deep </ tag = "d" /> { w = 7 }
print("extends and attributes " + Derived().v + Derived().w + Derived.getattributes(null).tag + "\n");

function gns::f() { return "f"; }
function gns::inner::g() { return "g"; }
print("function a::f " + gns.f() + gns.inner.g() + "\n");
function constructor() { return "a function named constructor"; }
print(constructor() + "\n");
local function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); }
local fact2 = fact;
function fact(n) { return -1; }
// a local function's own name, inside it, is not yet the local
print("local function " + fact2(5) + "\n");

const NUM = 5;
const STR = "s";
const FLT = 1.5;
const NEG = -3;
print("const " + NUM + STR + FLT + NEG + "\n");
function usesLater() { return LATER; }
const LATER = 7;
print("const is global to later compilations " + compilestring("return LATER")() + "\n");
const NUM2 = 1;
local NUM2 = 2;
print("local hides const " + NUM2 + "\n");
const TWICE = 1;
const TWICE = 2;
print("const redefined " + TWICE + "\n");
print("const in table " + getconsttable().NUM + "\n");

enum Color { Red, Green = 5, Blue, Name = "n", Neg = -2, Real = 1.5 }
print("enum " + Color.Red + " " + Color.Green + " " + Color.Blue + " " + Color.Name + " " +
      Color.Neg + " " + Color.Real + "\n");
enum Loose { A B C, }
print("enum without commas " + Loose.C + "\n");
enum Dup { A = 1, A = 2 }
print("enum duplicate " + Dup.A + "\n");
print("enum in expression " + Color.Green * 2 + "\n");
print("enum table " + getconsttable().Color.Green + "\n");

local bad = [
    "local A = null; class A {}",
    "local A = null; function f() { class A {} }",
    "class this {}",
    "class (x) {}",
    "class 1 {}",
    "const K = 1; class K {}",
    "class A extends {}",
    "class A { 1 = 2 }",
    "class A { x 1 }",
    "class ns::A {}",
    "t <- {}; function t.f() {}",
    "function ::f() {}",
    "function \"f\"() {}",
    "function () {}",
    "const T = true;",
    "const N = null;",
    "const E = 1 + 2;",
    "const E = -\"a\";",
    "const 5 = 1;",
    "const X 5",
    "const X = 1 print(X)",
    "enum E { A } local x = E;",
    "enum E { A } local x = E.B;",
    "enum E { A = x }",
    "enum E { A = true }",
    "enum E { A",
    "enum { A }",
]
foreach (src in bad) {
    try {
        compilestring(src);
        print("compiled\n");
    } catch (e) {
        print(e + "\n");
    }
}
