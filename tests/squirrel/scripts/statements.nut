// Statement forms: where a statement ends, if/else chains, loops, switch, foreach, try, base, this.
local a = 0, b = 1;
if (a) print("no\n") else print("else on the same line\n")
if (a) print("no\n"); else print("semicolon before else\n"); print("next\n");
if (a) print("no\n");
else if (b) print("else if\n");
else print("no\n");
if (a) {
    print("no\n");
} else if (b) {
    print("else if block\n");
}
function classify(k) {
    if (k == 1) return "one"; else if (k == 2) return "two"; else if (k == 3) return "three";
    return "many";
}
print(classify(1) + classify(2) + classify(3) + classify(4) + "\n");
local fs = [];
if (a) { local q = 1; fs.append(@() q); } else { local q = 22; fs.append(@() q); }
print("closure in branch " + fs[0]() + "\n");

local n = 0;
do n++
while (n < 3)
print("do " + n + "\n");
do { n++ } while (n < 5); print("do block " + n + "\n");
while (n) n--; print("while " + n + "\n");
for (;;) { if (++n > 2) break; }
print("for " + n + "\n");
local total = 0;
for (local i = 0; i < 3; i++) {
    switch (i) {
        case 1: continue;
        default: total++;
    }
    total += 10;
}
print("continue through switch " + total + "\n");

local s = "";
foreach (v in [1, 2, 3, 4]) {
    switch (v) {
        case 1: s += "one";
        case 2: s += "two"; break;
        case 1 + 2: s += "three"; break;
        default: s += "d";
    }
}
print("switch " + s + "\n");
switch ("b") { case "a": print("no\n"); break; case "b": print("switch string\n"); }
switch (1) { }
switch (1) { default: print("default only\n") }
switch (9) { case 1: local x = 1; print(x); case 2: local y = 2; print(y); default: print("locals per case\n") }

foreach (v in [5, 6]) print(v + " ");
print("\n");
foreach (k, v in [5, 6]) print(k + "=" + v + " ");
print("\n");
foreach (c in "ab") print(c + " ");
print("\n");
function gen() { yield 1; yield 2; }
foreach (i, v in gen()) print(i + ":" + v + " ");
print("\n");

try { throw "thrown"; } catch (e) { print("caught " + e + "\n"); }
try print("try statement\n")
catch (e) print("no\n")
try
    throw "next line"
catch (e)
    print("caught " + e + "\n");
for (local i = 0; i < 3; i++) {
    try { if (i == 1) break; } catch (e) {}
    print("try in loop " + i + "\n");
}

class Base {
    name = "base";
    function who() { return "Base.who " + name; }
    function make() { return { function who() { return "inner"; } }; }
}
class Child extends Base {
    name = "child";
    function who() { return "Child.who"; }
    function test() {
        return base.who() + ", " + base["who"]() + ", " + base.make().who() + ", " + (typeof base);
    }
}
print(Child().test() + "\n");
function setThis() { this = 5; this++; return this; }
print("this is a local " + setThis() + "\n");

// an `if` after `else` is a statement of its own, on its own line
function lineHere() { return getstackinfos(2).line; }
local seen = [];
local k = 3;
if (k == 1) seen.append(0)
else if (seen.append(lineHere()), k == 2) seen.append(0)
else
    if (seen.append(lineHere()), k == 3) seen.append(lineHere())
print("else if lines " + seen[0] + " " + seen[1] + " " + seen[2] + "\n");

local bad = [
    "local x = 1; if (x) {} print(x);",
    "local x = 1; if (x) {} else {} print(x);",
    "local x = 1; if (x) print(1) print(2);",
    "local x = 0; if (x) x = 1; else if (x) x = 2; x = 3;",
    "if 1 print(1);",
    "if () print(1);",
    "local x = 0; do x++; while (x < 3);",
    "local x = 0; do { x++ } while (x < 3) x = 1;",
    "try print(1); catch (e) print(2);",
    "try {}",
    "try {} catch () {}",
    "switch (1) { print(1) }",
    "switch (1) { default: print(1); default: print(2); }",
    "switch (1) { case 1: continue; }",
    "break;",
    "continue;",
    "foreach (a, b, c in [1]) {}",
    "foreach (local a in [1]) {}",
    "foreach (a in [1], [2]) {}",
    "for i = 0",
    "for (local i = 0 i < 3; i++) {}",
    "local 1;",
    "local a = 1,",
    "{ print(1);",
    "print(1); }",
    "local x = 1 local y = 2;",
    "class A { function f() { class base {} } }",
    "class A { function f() { base = 1; } }",
    "class A { function f() { base.x = 1; } }",
    "class A { function f() { base.x <- 1; } }",
    "class A { function f() { base[\"x\"] += 1; } }",
    "class A { function f() { base.x++; } }",
    "class A { function f() { delete base.x; } }",
    "class A { function f() { delete base; } }",
    "class A { function f() { class base.X {} } }",
    "this <- 1;",
]
foreach (src in bad) {
    try {
        compilestring(src);
        print("compiled\n");
    } catch (e) {
        print(e + "\n");
    }
}
