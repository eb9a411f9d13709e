// The default delegate of closures and native closures.
function str(v) {
    if (v == null) return "null";
    if (typeof v == "array") {
        local r = "[";
        foreach (i, x in v) r += (i ? "," : "") + str(x);
        return r + "]";
    }
    if (typeof v == "table") {
        local keys = [];
        foreach (k, x in v) keys.append(k);
        keys.sort();
        local r = "{";
        foreach (i, k in keys) r += (i ? " " : "") + k + "=" + str(v[k]);
        return r + "}";
    }
    return "" + v;
}
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}
function add(a, b = 10, c = 20) { return a + b + c + (this == getroottable() ? " root" : " " + this.n); }
function va(a, ...) { return a + " " + vargv.len(); }
local env = { n = "env" };

check("call", function() { return add.call(env, 1); });
check("call with the root", function() { return add.call(getroottable(), 1, 2); });
check("call without this", function() { return add.call(); });
check("call with too many", function() { return add.call(env, 1, 2, 3, 4); });
check("pcall", function() { return add.pcall(env, 1, 2, 3); });
check("pcall without this", function() { return add.pcall(); });
check("acall", function() { return add.acall([env, 1]); });
check("pacall", function() { return add.pacall([env, 1, 2]); });
check("acall empty", function() { return add.acall([]); });
check("acall(1)", function() { return add.acall(1); });
check("acall with two", function() { return add.acall([env], 1); });
check("varargs through call", function() { return va.call(null, 1, 2, 3); });
check("varargs through acall", function() { return va.acall([null, 1]); });
check("a native through call", function() { return [3, 1].len.call([1, 2, 3]); });
check("a native through acall", function() { return "abc".slice.acall(["hello", 1, 3]); });
check("call of call", function() { return add.call.call(add, env, 5); });
check("errors pass through call", function() { return add.call(env, null); });

check("getinfos", function() { return add.getinfos(); });
check("getinfos varargs", function() { return va.getinfos(); });
check("getinfos varargs type", function() { return typeof va.getinfos().varargs; });
check("getinfos anonymous", function() { return function(x) {}.getinfos(); });
check("getinfos print", function() { return print.getinfos(); });
check("getinfos sort", function() { return [].sort.getinfos(); });
check("getinfos slice", function() { return "".slice.getinfos(); });
check("getinfos setdelegate", function() { return {}.setdelegate.getinfos(); });
check("getinfos callee", function() { return callee.getinfos(); });

local bound = function() { return this.n; }.bindenv(env);
check("bindenv", function() { return bound(); });
check("bindenv wins over call", function() { return bound.call({ n = "other" }); });
check("bindenv a class", function() {
    local C = class { n = "class" };
    return function() { return this.n; }.bindenv(C)();
});
check("bindenv an instance", function() {
    local C = class { n = "instance" };
    return function() { return this.n; }.bindenv(C())();
});
check("bindenv a native", function() { return typeof print.bindenv(env); });
check("bindenv(5)", function() { return function() {}.bindenv(5); });
check("bindenv an array", function() { return function() {}.bindenv([]); });
check("bindenv keeps the environment weakly", function() {
    local e = { n = 5 };
    local b = function() { return this; }.bindenv(e);
    e = null;
    return b();
});
check("tostring", function() { return add.tostring().slice(0, 11); });
check("tostring native", function() { return print.tostring().slice(0, 11); });
check("weakref", function() { return typeof add.weakref() + " " + (add.weakref().ref() == add); });
check("len", function() { return add.len(); });
check("type", function() { return type(add) + " " + type(print) + " " + typeof add; });
