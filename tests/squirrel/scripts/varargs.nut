// Variable arguments: the extra arguments arrive in `vargv`, an array of their own.
function count(...) { return vargv.len(); }
print(count() + " " + count(1) + " " + count(1, 2, 3) + "\n");

function join(sep, ...) {
    local s = "";
    foreach (i, v in vargv) s += (i > 0 ? sep : "") + v;
    return s;
}
print(join("-", "a", "b", "c") + "|" + join("-") + "\n");

// vargv is a fresh array on every call
function keep(...) { return vargv; }
local k1 = keep(1, 2), k2 = keep(1, 2);
k1.push(3);
print(k1.len() + " " + k2.len() + "\n");

// too few fixed arguments
function needs(a, b, ...) { return a + b + vargv.len(); }
try { needs(1); } catch (e) { print(e + "\n"); }
print(needs(1, 2) + " " + needs(1, 2, 3, 4) + "\n");

// passing vargv on with acall
function sum(...) { local s = 0; foreach (v in vargv) s += v; return s; }
function forward(...) { local args = [this]; args.extend(vargv); return sum.acall(args); }
print(forward(1, 2, 3, 4) + "\n");

// many arguments, deep recursion
function deep(n, ...) {
    if (n == 0) return vargv.len();
    return 1 + deep(n - 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}
print(deep(300) + "\n");

// a method with varargs sees its `this`
class Bag {
    items = null;
    constructor(...) { items = []; foreach (v in vargv) items.push(v); }
    function add(...) { foreach (v in vargv) items.push(v); return items.len(); }
}
local bag = Bag("x", "y");
print(bag.add(1, 2, 3) + " " + bag.items[0] + "\n");

// the main chunk receives its arguments in vargv too
local chunk = compilestring("return vargv.len() + \":\" + (vargv.len() ? vargv[0] : \"-\");");
print(chunk() + " " + chunk.call(this, "first", "second") + "\n");

// info about a vararg function
local info = join.getinfos();
print(info.varargs + " " + info.parameters.len() + " " + info.parameters[1] + "\n");
