// The default delegates of classes and instances.
function str(v) {
    if (v == null) return "null";
    if (typeof v == "table") return "table";
    if (typeof v == "class") return "class";
    return "" + v;
}
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}
class A </ tag = "A" /> {
    </ m = 1 /> x = 5;
    static s = 9;
    function f() { return "f" + x; }
}
class B extends A { y = 2; }

check("getattributes(null)", function() { return A.getattributes(null).tag; });
check("getattributes field", function() { return A.getattributes("x").m; });
check("getattributes method", function() { return A.getattributes("f"); });
check("getattributes missing", function() { return A.getattributes("nope"); });
check("getattributes no key", function() { return A.getattributes(); });
check("setattributes answers the old ones", function() { return A.setattributes("f", { z = 1 }); });
check("setattributes took", function() { return A.getattributes("f").z; });
check("setattributes(null)", function() { return A.setattributes(null, "new").tag; });
check("class attributes now", function() { return A.getattributes(null); });
check("setattributes missing", function() { return A.setattributes("nope", 1); });
check("rawget field", function() { return A.rawget("x"); });
check("rawget static", function() { return A.rawget("s"); });
check("rawget method", function() { return typeof A.rawget("f"); });
check("rawget missing", function() { return A.rawget("nope"); });
check("rawin", function() { return A.rawin("f") + " " + A.rawin("nope") + " " + B.rawin("x"); });
check("rawset field", function() { return A.rawset("x", 6); });
check("rawget after rawset", function() { return A.rawget("x"); });
check("rawset new", function() { A.rawset("added", 7); return A.added; });
check("rawset null key", function() { return A.rawset(null, 1); });
check("rawdelete", function() { return A.rawdelete("x"); });
check("tostring", function() { return A.tostring().slice(0, 8); });
check("weakref", function() { return typeof A.weakref() + " " + (A.weakref().ref() == A); });
check("getbase", function() { return (B.getbase() == A) + " " + str(A.getbase()); });
check("newmember answers its attributes", function() { return A.newmember("nm", 1); });
check("newmember took", function() { return A.nm; });
check("newmember with attributes", function() { return A.newmember("nm2", 2, { at = 3 }).at; });
check("newmember attributes took", function() { return A.getattributes("nm2").at; });
check("newmember static", function() { return A.newmember("nm3", 3, null, true); });
check("rawnewmember", function() { return A.rawnewmember("nm4", 4); });
check("newmember without a value", function() { return A.newmember("nm5"); });
check("newmember null key", function() { return A.newmember(null, 1); });

// instances
check("instance()", function() { local i = A.instance(); return typeof i + " " + i.x; });
local a = A();
check("getclass", function() { return a.getclass() == A; });
check("rawget field", function() { return a.rawget("x"); });
check("rawget method", function() { return a.rawget("f")(); });
check("rawget missing", function() { return a.rawget("nope"); });
check("rawset field", function() { a.rawset("x", 77); return a.x; });
check("rawset missing", function() { return a.rawset("nope", 77); });
check("rawin", function() { return a.rawin("x") + " " + a.rawin("nope") + " " + a.rawin("s"); });
check("tostring", function() { return a.tostring().slice(0, 11); });
check("weakref", function() { return typeof a.weakref() + " " + (a.weakref().ref() == a); });
check("no getattributes", function() { return a.getattributes; });
check("no rawdelete", function() { return a.rawdelete; });

// once it has instances a class takes only methods and static members
check("newmember field", function() { return A.newmember("late", 1); });
check("newmember method", function() { return typeof A.newmember("latef", function() { return 1; }); });
check("rawnewmember field", function() { return A.rawnewmember("late2", 1); });
check("newmember static", function() { A.newmember("late3", 3, null, true); return A.late3; });
check("rawset field is dropped", function() { A.rawset("late4", 1); return A.rawin("late4"); });
check("late method", function() { return a.latef(); });

// _newmember sees newmember but not rawnewmember
class M {
    function _newmember(k, v, attrs, isstatic) { ::print("_newmember " + k + " " + v + " " + isstatic + "\n"); }
}
check("newmember through _newmember", function() { return M.newmember("q", 1); });
check("not added", function() { return M.rawin("q"); });
check("rawnewmember", function() { return M.rawnewmember("q2", 2); });
check("added", function() { return M.rawget("q2"); });

// an instance's _get answers before the default delegate does
class G { function _get(k) { return "dyn " + k; } }
local g = G();
check("_get", function() { return g.zz; });
check("_get hides rawget", function() { return g.rawget; });
