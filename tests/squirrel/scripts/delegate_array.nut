// The default delegate of arrays.
function str(v) {
    if (v == null) return "null";
    if (typeof v == "array") {
        local r = "[";
        foreach (i, x in v) r += (i ? "," : "") + str(x);
        return r + "]";
    }
    return "" + v;
}
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}
local a = [1, 2, 3];
check("len", function() { return a.len(); });
check("append answers nothing", function() { return a.append(4); });
check("push", function() { return a.push(5); });
check("extend answers nothing", function() { return a.extend([6, 7]); });
check("after extend", function() { return a; });
check("extend(4)", function() { return a.extend(4); });
check("extend itself", function() { local b = [1, 2]; b.extend(b); return b; });
check("pop", function() { return a.pop(); });
check("top", function() { return a.top(); });
check("[].top()", function() { return [].top(); });
check("[].pop()", function() { return [].pop(); });

foreach (args in [[0, "first"], [7, "last"], [-1, "x"], [100, "x"], [1.7, "float"]]) {
    local p = args;
    check("insert(" + p[0] + ")", function() { a.insert(p[0], p[1]); return a; });
}
check("insert(\"x\")", function() { return a.insert("x", 1); });
foreach (i in [1, -1, 100, 1.9]) {
    local p = i;
    check("remove(" + p + ")", function() { return a.remove(p) + " " + str(a); });
}
check("remove(\"x\")", function() { return a.remove("x"); });
check("resize(3)", function() { a.resize(3); return a; });
check("resize(5, fill)", function() { a.resize(5, "f"); return a; });
check("resize(2.5)", function() { a.resize(2.5); return a; });
check("resize(\"x\")", function() { return a.resize("x"); });
check("reverse", function() { a.append(9); a.reverse(); return a; });
check("reverse answers nothing", function() { return a.reverse(); });

// sort: a heap sort; the compare function's answer counts by its integer part
check("sort", function() { local b = [5, 3, 1, 4, 2]; b.sort(); return b; });
check("sort strings", function() { local b = ["b", "a", "c", "ab"]; b.sort(); return b; });
check("sort mixed numbers", function() { local b = [3, 1.5, 2, -1]; b.sort(); return b; });
check("sort descending", function() {
    local b = [5, 3, 1, 4, 2];
    b.sort(function(x, y) { return y - x; });
    return b;
});
check("sort by halves", function() {
    local b = [5, 3, 1, 4, 2];
    b.sort(function(x, y) { return (x - y) * 0.5; });
    return b;
});
check("sort by tenths", function() {
    local b = [5, 3, 1, 4, 2];
    b.sort(function(x, y) { return (x - y) * 0.1; });
    return b;
});
check("sort answers nothing", function() { return [2, 1].sort(); });
check("sort comparing calls", function() {
    local calls = 0;
    local b = [4, 2, 5, 1, 3, 6, 0];
    b.sort(function(x, y) { calls++; return x <=> y; });
    return calls + " " + str(b);
});
foreach (p in [["a string", function(x, y) { return "a"; }], ["nothing", function(x, y) {}],
               ["a bool", function(x, y) { return true; }]]) {
    local c = p[1];
    check("sort compare answers " + p[0], function() { return [3, 1, 2].sort(c); });
}
check("sort compare throws a table", function() { return [3, 1, 2].sort(function(x, y) { throw {}; }); });
check("sort compare throws a string", function() { return [3, 1, 2].sort(function(x, y) { throw "s"; }); });
check("sort compare takes one argument", function() { return [3, 1, 2].sort(function(x) { return 0; }); });
check("sort one item", function() { return [1].sort(function(x, y) { throw "never"; }); });

// slice
foreach (args in [[1], [1, 3], [-2], [1, -1], [3, 1], [0, 9], [4], [0, 0], [1.5, 3.9], []]) {
    local p = args;
    check("slice(" + str(p) + ")", function() {
        local b = [1, 2, 3, 4];
        return p.len() == 0 ? b.slice() : p.len() == 1 ? b.slice(p[0]) : b.slice(p[0], p[1]);
    });
}

// map, apply, reduce, filter and find
check("map", function() { return [1, 2, 3].map(function(v) { return v * 2; }); });
check("map this", function() { return [1, 2, 3].map(function(v) { return this.len(); }); });
check("apply", function() { local b = [1, 2, 3]; b.apply(function(v) { return v * 3; }); return b; });
check("apply answers nothing", function() { return [1].apply(function(v) { return v; }); });
check("reduce", function() { return [1, 2, 3].reduce(function(p, q) { return p + q; }); });
check("reduce empty", function() { return [].reduce(function(p, q) { return p + q; }); });
check("reduce one", function() { return [7].reduce(function(p, q) { throw "never"; }); });
check("filter", function() { return [1, 2, 3, 4].filter(function(i, v) { return v % 2 == 0; }); });
check("filter index", function() { return [5, 6, 7].filter(function(i, v) { return i != 1; }); });
check("find", function() { return [1, 2, 3].find(2); });
check("find float", function() { return [1, 2, 3].find(2.0); });
check("find missing", function() { return [1, 2, 3].find(9); });
check("find null", function() { return [1, null].find(null); });
check("map throws", function() { return [1, 2].map(function(v) { throw "m"; }); });
check("map wrong arity", function() { return [1, 2].map(function() { return 1; }); });
// the callbacks visit the items the array had when they started
check("map while shrinking", function() {
    return [1, 2, 3].map(function(v) { if (this.len() > 1) this.pop(); return v; });
});
check("map while growing", function() {
    return [1, 2, 3].map(function(v) { this.append(v); return v; });
});
check("apply while shrinking", function() {
    local b = [1, 2, 3];
    b.apply(function(v) { if (this.len() > 1) this.pop(); return v * 10; });
    return b;
});
check("filter while shrinking", function() {
    return [1, 2, 3, 4].filter(function(i, v) { if (this.len() > 2) this.pop(); return true; });
});
check("reduce while shrinking", function() {
    return [1, 2, 3, 4].reduce(function(p, v) { if (this.len() > 2) this.pop(); return p + v; });
});

check("tostring", function() { return [1].tostring().slice(0, 8); });
check("clear", function() { local b = [1, 2]; return (b.clear() == null) + " " + b.len(); });
check("weakref", function() { local b = [1]; return typeof b.weakref() + " " + (b.weakref().ref() == b); });
check("array(3)", function() { return array(3); });
check("array(2, fill)", function() { return array(2, "x"); });
check("array(0)", function() { return array(0); });
check("array(2.7)", function() { return array(2.7, 1); });
check("array(\"x\")", function() { return array("x"); });
check("array()", function() { return array(); });
check("array fills with one value", function() {
    local b = array(2, []);
    b[0].append(1);
    return b[1].len();
});

// a size below zero is refused (3.0 crashed)
check("resize(-1)", function() { return [1].resize(-1); });
check("array(-1)", function() { return array(-1); });
// a start before the beginning is out of range (3.0 gave nulls for the missing items)
check("slice(-9)", function() { return [1, 2, 3, 4].slice(-9); });
// a compare function that changes the array stops the sort (3.0 read past its end)
check("sort while clearing", function() {
    local b = [3, 2, 1];
    b.sort(function(x, y) { b.clear(); return 0; });
    return b;
});
check("sort while shrinking", function() {
    local b = [3, 2, 1, 5, 4];
    b.sort(function(x, y) { b.resize(2); return x <=> y; });
    return b;
});
