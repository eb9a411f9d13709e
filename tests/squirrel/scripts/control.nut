// Statements: conditions, loops, foreach, switch, break/continue, try/catch/throw.
local out = "";
for (local i = 0; i < 5; i++) {
    if (i == 1) continue;
    if (i == 4) break;
    out += i;
}
print(out + "\n");

local n = 0;
while (n < 100) { n += 7; if (n > 30) break; }
print(n + "\n");
do { n -= 10; } while (n > 0);
print(n + "\n");

if (n < 0) print("negative\n"); else if (n == 0) print("zero\n"); else print("positive\n");
if (false) print("no\n")
else print("else on a new line\n")

foreach (i, v in [10, 20, 30]) print(i + ":" + v + " ");
print("\n");
foreach (v in [10, 20]) print(v + " ");
print("\n");
foreach (i, c in "hey") print(i + ":" + c + " ");
print("\n");
local t = { one = 1 };
foreach (k, v in t) print(k + "=" + v + "\n");

// nested loops with break and continue
local pairs = "";
for (local a = 0; a < 3; a++) {
    foreach (b in [0, 1, 2]) {
        if (b == a) continue;
        if (b > 1) break;
        pairs += a + "" + b + " ";
    }
}
print(pairs + "\n");

// switch with fall-through, default and non-integer cases
foreach (v in [1, 2, 3, "s", 5.5, null]) {
    switch (v) {
    case 1: print("one "); break;
    case 2: print("two ");
    case 3: print("two-or-three "); break;
    case "s": print("string "); break;
    case 5.5: print("float "); break;
    default: print("default ");
    }
}
print("\n");
local k = 0;
while (k < 3) {
    k++;
    switch (k) { case 2: continue; default: print("k" + k + " "); }
}
print("\n");

// exceptions
function thrower(v) { throw v; }
foreach (v in ["text", 42, { msg = "table" }, null]) {
    try { thrower(v); print("not reached\n"); }
    catch (e) { print("caught " + (typeof e == "table" ? e.msg : e) + "\n"); }
}
try {
    try { thrower("inner"); } catch (e) { throw "rethrown " + e; }
} catch (e) { print(e + "\n"); }
for (local i = 0; i < 3; i++) {
    try { if (i == 1) continue; if (i == 2) break; print("try " + i + "\n"); }
    catch (e) {}
}
function fromTry() { try { return "returned from try"; } catch (e) {} }
print(fromTry() + "\n");
// an error inside a native callback reaches the script
try { [3, 1, 2].sort(function(a, b) { throw "in compare"; }); } catch (e) { print(e + "\n"); }
// closures made in a try block keep their variables after an exception (3.0 left them reading
// the stack slot, which later code reused)
local saved;
try { local x = "kept"; saved = function() { return x; }; throw "boom"; } catch (e) {}
print(saved() + "\n");
