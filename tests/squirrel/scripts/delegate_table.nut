// The default delegate of tables.
function str(v) {
    if (v == null) return "null";
    if (typeof v == "table") return "table";
    return "" + v;
}
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}
local t = { a = 1 };
check("len", function() { return t.len(); });
check("rawget a", function() { return t.rawget("a"); });
check("rawget missing", function() { return t.rawget("zz"); });
check("rawget no key", function() { return t.rawget(); });
check("rawset b", function() { return t.rawset("b", 2); });
check("rawset null key", function() { return t.rawset(null, 2); });
check("rawset answers nothing", function() { return t.rawset("c", 3) == null; });
check("rawin b", function() { return t.rawin("b"); });
check("rawin missing", function() { return t.rawin("q"); });
check("rawdelete b", function() { return t.rawdelete("b"); });
check("rawdelete missing", function() { return t.rawdelete("nope"); });
check("rawin b after delete", function() { return t.rawin("b"); });
check("weakref", function() { return typeof t.weakref() + " " + (t.weakref().ref() == t); });
check("tostring", function() { return t.tostring().slice(0, 8); });
check("clear", function() { return t.clear(); });
check("len after clear", function() { return t.len(); });

// delegates
local d = { x = 5, _get = function(k) { return "got " + k; } };
check("setdelegate answers the table", function() { return t.setdelegate(d) == t; });
check("getdelegate", function() { return t.getdelegate() == d; });
check("x through the delegate", function() { return t.x; });
check("_get through the delegate", function() { return t.missing; });
check("rawget skips the delegate", function() { return t.rawget("x"); });
check("rawin skips the delegate", function() { return t.rawin("x"); });
check("in sees the delegate", function() { return "x" in t; });
check("setdelegate(null)", function() { return t.setdelegate(null) == t; });
check("getdelegate after null", function() { return t.getdelegate(); });
check("setdelegate(5)", function() { return t.setdelegate(5); });
check("setdelegate to itself", function() { return d.setdelegate(d); });
check("delegate cycle", function() {
    local a = {};
    local b = {};
    a.setdelegate(b);
    return b.setdelegate(a);
});

// the functions work on other values only where they are meant to
check("len on an array", function() { return {}.len.call([1, 2]); });
check("rawget on an array", function() { return {}.rawget.call([], 1); });
check("clear on an array", function() { local a = [1]; ({}).clear.call(a); return a.len(); });
check("clear on an integer", function() { return {}.clear.call(5); });
check("getdelegate on an integer", function() { return {}.getdelegate.call(5); });
check("setdelegate on an integer", function() { return {}.setdelegate.call(5, {}); });
