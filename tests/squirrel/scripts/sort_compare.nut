// sort() with every kind of value as its compare function, and the default order of every kind
// of element: the order of elements that compare equal is part of the result.
function str(v) {
    if (typeof v == "array") {
        local r = "[";
        foreach (i, x in v) r += (i ? "," : "") + str(x);
        return r + "]";
    }
    if (typeof v == "table") return "{" + v.k + "#" + v.id + "}";
    if (typeof v == "float") return v + "f";
    if (v == null) return "null";
    return "" + v;
}
function gen(x, y) { yield 0; }
class Cmp { function _call(o, x, y) { return x <=> y; } }
local env = { sign = -1 };
local calls = 0;
local comparators = [
    ["closure", function(x, y) { return x <=> y; }],
    ["closure with its own this", (function(x, y) { return this.sign * (x <=> y); }).bindenv(env)],
    ["closure with a default", function(x, y, z = 2) { return (x <=> y) * z; }],
    ["closure with varargs", function(...) { return vargv[0] <=> vargv[1]; }],
    ["closure counting calls", function(x, y) { calls++; return y <=> x; }],
    ["closure answering floats", function(x, y) { return (x - y) * 0.75; }],
    ["closure sorting inside", function(x, y) { local t = [3, 1, 2]; t.sort(); return (x - y) * t[0]; }],
    ["generator function", gen],
    ["native", ::type],
    ["class", Cmp],
    ["instance with _call", Cmp()],
    ["integer", 5],
];
foreach (c in comparators) {
    local a = [5, 3, 9, 1, 7, 3, 8, 2, 6, 4, 0];
    try {
        a.sort(c[1]);
        print(c[0] + ": " + str(a) + "\n");
    } catch (e) {
        print(c[0] + ": error " + e + "\n");
    }
}
print("calls " + calls + "\n");

// elements that compare equal by key keep the order the heap sort leaves them in
local recs = [];
foreach (i, k in [3, 1, 2, 3, 1, 2, 3, 1, 2, 0, 3, 1]) recs.append({ k = k, id = i });
local byk = clone recs;
byk.sort(function(x, y) { return x.k <=> y.k; });
print("by key: " + str(byk) + "\n");
local byk2 = clone recs;
byk2.sort(function(x, y) { return x.k - y.k; });
print("by key, difference: " + str(byk2) + "\n");

// the default order: integers, floats, mixed numbers, equal values of two types, strings, nulls
local lists = [
    [5, -3, 2147483647, 0, -2147483647 - 1, 5, 7, -3],
    [2.5, -1.0, 0.0, -0.0, 2.5, 1e10, -1e10],
    [3, 1.5, 2, 2.0, -1, 1, 1.0, 0.5],
    ["b", "a", "ab", "", "B", "a"],
    [null, 2, null, -1, 0],
];
foreach (l in lists) {
    local a = clone l;
    a.sort();
    print(str(a) + "\n");
}
// an element that cannot be compared stops the sort with 3.0's error
try { [1, "a", 2].sort(); } catch (e) { print("mixed: " + e + "\n"); }
