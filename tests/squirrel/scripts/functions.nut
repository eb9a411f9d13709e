// Functions: parameters, defaults, varargs, free variables, environments and the closure delegate.
function add(a, b = 10, c = 100) { return a + b + c; }
print(add(1) + " " + add(1, 2) + " " + add(1, 2, 3) + "\n");

function count(...) { return vargv.len(); }
print(count() + " " + count(1, 2, 3) + "\n");
function first(a, ...) { return vargv.len() > 0 ? vargv[0] : a; }
print(first("x") + " " + first("x", "y") + "\n");

// free variables are shared by every closure that captures them
function makeCounter() {
    local n = 0;
    return { inc = function() { return ++n; }, get = function() { return n; } };
}
local c = makeCounter();
c.inc(); c.inc();
print(c.get() + "\n");

local fns = [];
for (local i = 0; i < 3; i++) {
    local j = i * 10;
    fns.push(function() { return j; });
}
foreach (f in fns) print(f() + " ");
print("\n");

local outer = 1;
local function nested() { return function() { outer += 1; return outer; } }
print(nested()() + " " + outer + "\n");

// a local function is declared after its body, so it cannot call itself by name
local function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); }
try { fact(3); } catch (e) { print(e + "\n"); }
print(fact(1) + "\n");
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print(fib(15) + "\n");

// tail calls do not grow the call stack
function loop(n, acc) { if (n == 0) return acc; return loop(n - 1, acc + 1); }
print(loop(50000, 0) + "\n");

// environments
local env = { name = "env" };
function whoami() { return this.name; }
local bound = whoami.bindenv(env);
print(bound() + "\n");
print(whoami.call({ name = "call" }) + " " + whoami.acall([{ name = "acall" }]) + "\n");
print(whoami.pcall({ name = "pcall" }) + " " + whoami.pacall([{ name = "pacall" }]) + "\n");
name <- "root";
print(whoami() + "\n");

// function statements with ::
t <- {};
function t::method(x) { return x * 2; }
print(t.method(21) + "\n");

// information about closures
local infos = add.getinfos();
print(infos.name + " " + infos.native + " " + infos.parameters.len() + " " + infos.defparams.len() + "\n");
local ninfos = print.getinfos();
print(ninfos.name + " " + ninfos.native + "\n");
print(typeof count.getinfos().varargs + "\n");

// `this` of a plain call is the caller's `this`
local obj = { v = 5, get = function() { local f = function() { return this.v; }; return f(); } };
print(obj.get() + "\n");

// callee() and the root table
function me() { return callee() == me; }
print(me() + " " + (getroottable() == ::getroottable()) + "\n");

// calling with too few or too many arguments
try { add(); } catch (e) { print(e + "\n"); }
try { fact(1, 2); } catch (e) { print(e + "\n"); }
