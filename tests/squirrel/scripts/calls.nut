// Calls: closures, natives, classes, metamethod calls, environments, results in any register.
function add(a, b) { return a + b; }
print(add(1, 2) + " " + add("x", "y") + "\n");

// a call whose result is dropped, and one used inside a larger expression
add(5, 5);
print((add(1, 1) * add(2, 2) - add(3, 3)) + "\n");

// calls as arguments of calls
print(add(add(1, 2), add(add(3, 4), 5)) + "\n");

// methods receive their object as this; a function called alone gets the root table
local obj = { n = 7, get = function() { return n; } };
print(obj.get() + "\n");
function whoami() { return this == ::getroottable(); }
print(whoami() + "\n");

// call, pcall, acall and bindenv
print(add.call(null, 2, 3) + " " + add.pcall(null, 4, 5) + " " + add.acall([null, 6, 7]) + "\n");
// the environment is held weakly: it must live elsewhere
local env = { n = 99 };
local bound = obj.get.bindenv(env);
print(bound() + "\n");

// too many or too few arguments
try { add(1); } catch (e) { print(e + "\n"); }
try { add(1, 2, 3); } catch (e) { print(e + "\n"); }

// calling what cannot be called
try { local x = 3; x(); } catch (e) { print(e + "\n"); }

// _call on a table's delegate and on an instance
local callable = {};
callable.setdelegate({ _call = function(self, a) { return "called " + a; } });
print(callable(1) + "\n");
class Fn { function _call(self, a, b) { return a * b; } }
print(Fn()(6, 7) + "\n");

// constructors: the instance is the result, whatever the constructor returns
class C { v = 0; constructor(x) { v = x; return 5; } }
print(C(3).v + "\n");
class NoCtor { w = 1; }
print(NoCtor().w + "\n");

// recursion through a closure stored in a local
local fact;
fact = function(n) { return n <= 1 ? 1 : n * fact(n - 1); };
print(fact(10) + "\n");

// many arguments
function many(a, b, c, d, e, f, g, h, i, j) { return a + b + c + d + e + f + g + h + i + j; }
print(many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10) + "\n");

// natives and errors thrown through them
print(::format("%s=%d", "k", 3) + "\n");
try { [1, 2].sort(function(a, b) { throw "from compare"; }); } catch (e) { print(e + "\n"); }

// a call inside a generator, and a generator called as a function
function g() { yield add(1, 2); yield add(3, 4); }
local gen = g();
print(resume gen + " " + resume gen + "\n");
