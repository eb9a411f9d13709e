// Weak references: to every type, ref(), values that drop to null, and weak references kept in
// tables, arrays, classes and instances.
function str(v) { return v == null ? "null" : "" + v; }
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}
class C { x = 1; }
function gen() { yield 1; }
local values = [["integer", 1], ["float", 1.5], ["bool", true], ["string", "text"],
                ["table", {}], ["array", []], ["closure", function() {}], ["native", print.bindenv(getroottable())],
                ["class", C], ["instance", C()], ["generator", gen()],
                ["thread", newthread(function() {})], ["weakref", {}.weakref()]];
foreach (p in values) {
    local name = p[0], v = p[1];
    check(name, function() {
        local w = v.weakref();
        return typeof w + " " + typeof w.ref() + " " + (w.ref() == v);
    });
}
check("null has none", function() { local n = null; return n.weakref(); });
check("a weak reference of a weak reference", function() {
    local t = {};
    local w = t.weakref();
    local ww = w.weakref();
    return (ww == w) + " " + typeof ww.ref() + " " + (ww.ref() == w);
});
check("one weak reference per object", function() {
    local t = {};
    return t.weakref() == t.weakref();
});
check("tostring", function() { return {}.weakref().tostring().slice(0, 10); });
check("ref(1)", function() { return {}.weakref().ref(1); });

// the referenced object goes when its last strong reference does
foreach (p in [["string", function() { return "te" + "mp"; }], ["table", function() { return {}; }],
               ["array", function() { return []; }], ["closure", function() { return function() {}; }],
               ["native", function() { return print.bindenv({}); }],
               ["class", function() { return class {}; }], ["instance", function() { return C(); }],
               ["generator", function() { return gen(); }],
               ["thread", function() { return newthread(function() {}); }]]) {
    local make = p[1];
    check(p[0] + " after release", function() {
        local v = make();
        local w = v.weakref();
        v = null;
        return typeof w.ref();
    });
}

// tables: a stored weak reference reads as its object; keys stay weak references
local obj = { name = "obj" };
local w = obj.weakref();
local t = { v = w };
t[w] <- "by weak key";
check("table value", function() { return typeof t.v + " " + t.v.name; });
check("table rawget", function() { return typeof t.rawget("v"); });
check("table weak key", function() { return t[w] + " " + (w in t) + " " + (obj in t); });
local seen = "";
foreach (k, v in t) seen += typeof k + ":" + typeof v + " ";
check("table foreach", function() { return seen.len(); });

// arrays: indexing, foreach and the delegate read the object, top and pop the reference
local a = [w, 5];
check("array index", function() { return typeof a[0] + " " + a[0].name; });
seen = "";
foreach (i, v in a) seen += i + ":" + typeof v + " ";
check("array foreach", function() { return seen; });
check("array find", function() { return str(a.find(obj)) + " " + str(a.find(w)); });
check("array slice", function() { return typeof a.slice(0, 1)[0]; });
check("array map", function() { return typeof a.map(function(v) { return v; })[0]; });
check("array filter", function() { return typeof a.filter(function(i, v) { return true; })[0]; });
check("array reduce", function() { return typeof [w, 1].reduce(function(p, q) { return p; }); });
check("array top", function() { local b = [w]; return typeof b.top(); });
check("array pop", function() { local b = [w]; return typeof b.pop(); });
check("array remove", function() { local b = [w]; return typeof b.remove(0); });
check("array rawget", function() { return typeof a.rawget; });

// classes and instances
class D { x = null; }
D.rawset("x", w);
local inst = D();
check("class field", function() { return typeof D.x + " " + typeof D.rawget("x"); });
check("instance field", function() { return typeof inst.x; });
inst.x = w;
check("instance field set", function() { return typeof inst.x + " " + typeof inst.rawget("x"); });

// once the object is gone every place that held its weak reference reads null
obj = null;
check("ref", function() { return typeof w.ref(); });
check("table value", function() { return typeof t.v; });
check("table weak key", function() { return t[w]; });
check("array index", function() { return typeof a[0]; });
check("array len", function() { return a.len(); });
check("class field", function() { return typeof D.x; });
check("instance field", function() { return typeof inst.x; });
check("the weak reference itself", function() { return typeof w; });
