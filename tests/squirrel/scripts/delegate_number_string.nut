// The default delegates of integers, floats, bools and strings.
function str(v) {
    if (v == null) return "null";
    if (typeof v == "string") return "\"" + v + "\"";
    return "" + v;
}
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}

// tointeger and tofloat read a string as a decimal integer unless it holds '.', 'e' or 'E'
foreach (s in ["12", "-7", " 42", "42abc", "12.9", "-12.9", "1e3", "2E2", ".5", "0x10",
               "abc", "", "2147483647", "2147483648", "-2147483649", "4294967297", "1e40"]) {
    check("\"" + s + "\".tointeger()", function() { return s.tointeger(); });
    check("\"" + s + "\".tofloat()", function() { return s.tofloat(); });
}

// numbers and bools
foreach (n in [0, 65, -1, 321, 1.9, -1.9, 65.99, 3e9, -3e9, true, false]) {
    check(n + ".tointeger()", function() { return n.tointeger(); });
    check(n + ".tofloat()", function() { return n.tofloat(); });
    check(n + ".tostring()", function() { return n.tostring(); });
    check(n + ".tochar() code", function() { local c = n.tochar(); return c.len() + ":" + c[0]; });
    check(n + ".weakref()", function() { return typeof n.weakref() + " " + (n.weakref() == n); });
}
check("(1).len()", function() { return (1).len(); });
check("(1).tointeger(2)", function() { return (1).tointeger(2); });
check("true.tostring()", function() { return true.tostring(); });

// len, slice, find and the case changes
local s = "hello";
check("len", function() { return s.len(); });
check("\"\".len()", function() { return "".len(); });
function withThis(x, a) {
    local r = [x];
    r.extend(a);
    return r;
}
function args(a) {
    local r = "";
    foreach (i, v in a) r += (i ? "," : "") + str(v);
    return r;
}
foreach (a in [[1], [-2], [1, 3], [1, -1], [0, 5], [5], [2, 2], [3, 1], [0, 6], [1.9, 3.2],
               [null], ["x"], [0, null], []]) {
    local p = a;
    check("slice(" + args(p) + ")", function() { return s.slice.acall(withThis(s, p)); });
}
foreach (a in [["l"], ["l", 3], ["l", 4], ["lo", 1], ["", 0], ["", 4], ["", 5], ["x"],
               ["l", -1], ["l", 1.5], [1], ["hello!"], []]) {
    local p = a;
    check("find(" + args(p) + ")", function() { return s.find.acall(withThis(s, p)); });
}
check("\"\".find(\"\")", function() { return "".find(""); });
check("tolower", function() { return "MiXeD 123 \xe9".tolower(); });
check("toupper", function() { return "MiXeD 123 \xe9".toupper(); });
check("tostring", function() { return s.tostring(); });
check("weakref", function() { return typeof s.weakref() + " " + (s.weakref() == s); });
check("tochar", function() { return s.tochar(); });
check("indexing", function() { return s[1] + " " + s[4]; });
check("indexing out of range", function() { return s[5]; });
// a start before the beginning of the string is out of range (3.0 read the bytes before it)
check("slice(-9)", function() { return s.slice(-9); });
check("slice(-9, 2)", function() { return s.slice(-9, 2); });
