// Generators: states, errors, `this`, nesting, and the generator delegate.
function str(v) { return v == null ? "null" : "" + v; }
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}
function three() { yield 1; yield 2; return 3; }
local g = three();
check("new", function() { return g.getstatus(); });
check("first", function() { return resume g; });
check("after a yield", function() { return g.getstatus(); });
check("second", function() { return resume g; });
check("the return value", function() { return resume g; });
check("after the return", function() { return g.getstatus(); });
check("resume dead", function() { return resume g; });
check("typeof", function() { return typeof g + " " + type(g); });
check("tostring", function() { return g.tostring().slice(0, 12); });
check("weakref", function() { return typeof g.weakref() + " " + (g.weakref().ref() == g); });
check("getstatus(1)", function() { return g.getstatus(1); });
check("resume a number", function() { return resume 5; });

// a generator that resumes itself, or reads its own state, is running
local self;
function selfish() { yield resume self; }
self = selfish();
check("resuming itself", function() { return resume self; });
check("killed by its error", function() { return self.getstatus(); });
function introspect() { yield ::probe.getstatus(); }
::probe <- introspect();
check("its own state", function() { return resume ::probe; });
function iterself() { foreach (v in ::looper) yield v; }
::looper <- iterself();
check("foreach over itself", function() { return resume ::looper; });

// yield and resume
function noValue() { yield; }
check("yield without a value", function() { return resume noValue(); });
function early() { return 5; yield 1; }
local e = early();
check("returns before any yield", function() { return e.getstatus() + " " + resume e + " " + e.getstatus(); });
function withArgs(a, ...) { yield a; yield vargv.len(); }
function withDefault(a, b = "dflt") { yield a; yield b; }
local w = withArgs("x", 1, 2);
check("arguments", function() { return (resume w) + (resume w); });
w = withDefault("only");
check("default argument", function() { resume w; return resume w; });
function nested() { local f = function() { yield 5; }; yield typeof f(); }
check("a function with yield is a generator of its own", function() { return resume nested(); });
function keepsLocals() { local n = 0; while (true) { n += 10; yield n; } }
local k = keepsLocals();
check("locals survive", function() { resume k; resume k; return resume k; });

// errors end the generator
function fails() { yield 1; throw "generator error"; }
local f = fails();
resume f;
check("an error escapes", function() { return resume f; });
check("dead after the error", function() { return f.getstatus(); });
function catches() {
    try { yield 1; throw "caught inside"; } catch (ex) { yield ex; }
    yield "after";
}
local c = catches();
check("try across a yield", function() { return (resume c) + " " + (resume c) + " " + (resume c); });
local out = "";
foreach (v in catches()) out += v + "|";
check("try across a yield in foreach", function() { return out; });

// a suspended generator does not keep its `this` alive
class K {
    v = 4;
    function gen() { yield v; yield this.v + 1; }
}
local kept = K();
local kg = kept.gen();
check("this while the object lives", function() { return (resume kg) + " " + (resume kg); });
kg = K().gen();
check("this once the object is gone", function() { return resume kg; });
local holder = { v = 8, gen = function() { yield v; } };
check("table this", function() { return resume holder.gen(); });

// foreach keys and values
function squares(n) { for (local i = 0; i < n; i++) yield i * i; }
out = "";
foreach (i, v in squares(4)) out += i + ":" + v + " ";
check("foreach keys", function() { return out; });
local sq = squares(3);
resume sq;
out = "";
foreach (i, v in sq) out += i + ":" + v + " ";
check("foreach over a started generator", function() { return out; });
out = "";
foreach (v in sq) out += v;
check("foreach over a dead generator", function() { return "[" + out + "]"; });
out = "";
foreach (v in squares(5)) { if (v == 4) continue; if (v == 9) break; out += v + " "; }
check("break and continue", function() { return out; });
function tailing() { yield 1; return three(); }
out = "";
foreach (v in tailing()) out += typeof v + " ";
check("the return value ends the loop", function() { return out; });

// generators resuming generators, as deep as calls go
function chain(n) {
    if (n > 0) { foreach (v in chain(n - 1)) yield v; }
    else yield "bottom";
}
check("foreach chain of 5000", function() { local r; foreach (v in chain(5000)) r = v; return r; });
function resumer(n) {
    if (n > 0) { local inner = resumer(n - 1); yield resume inner; }
    else yield "bottom";
}
check("resume chain of 5000", function() { return resume resumer(5000); });
function count(n) {
    if (n > 0) { foreach (v in count(n - 1)) yield v; }
    yield n;
}
check("sum through a chain of 300", function() { local s = 0; foreach (v in count(300)) s += v; return s; });
