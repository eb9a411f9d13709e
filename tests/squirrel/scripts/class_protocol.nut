// How classes take members: no class can be assigned to; `<-`, newmember and rawnewmember add
// members, and once a class has instances only methods and static members; rawset adds as `<-`.
function try_(what, f) {
    try { print(what + ": " + f() + "\n"); } catch (e) { print(what + ": " + e + "\n"); }
}
function keys(o) {
    local k = [];
    foreach (key, v in o) k.push(key);
    k.sort();
    local s = "";
    foreach (key in k) s += key + " ";
    return s;
}

class A {
    field = 1;
    static stat = 2;
    function method() { return "method"; }
}
try_("assign field", function() { A.field = 5; return A.field; });
try_("assign static", function() { A.stat = 5; return A.stat; });
try_("assign method", function() { A.method = 5; return 0; });
try_("assign missing", function() { A.missing = 5; return 0; });
try_("increment static", function() { A.stat++; return A.stat; });
try_("compound static", function() { A.stat += 1; return A.stat; });
try_("subscript assign", function() { A["field"] = 5; return 0; });

// before any instance every member can be added and replaced
try_("new field", function() { A.later <- 3; return A.later; });
try_("replace field", function() { A.field <- 4; return A.field; });
try_("static to field", function() { A.rawset("stat", 6); return A.stat; });
try_("rawset new", function() { A.rawset("raw", 7); return A.raw; });
try_("rawget", function() { return A.rawget("field"); });
try_("rawget missing", function() { return A.rawget("nothing"); });
local a = A();
print(keys(A) + "\n");
print(a.field + " " + a.later + " " + a.stat + " " + a.raw + "\n");

// with an instance only methods and static members may come
try_("new field after", function() { A.after <- 1; return A.after; });
try_("replace field after", function() { A.field <- 9; return A.field; });
try_("new method after", function() { A.added <- function() { return "added"; }; return a.added(); });
try_("method over field", function() { A.raw <- function() { return "m"; }; return a.raw(); });
try_("newmember field", function() { A.newmember("nm", 1); return A.nm; });
try_("newmember static", function() { A.newmember("ns", 1, null, true); return A.ns; });
try_("rawnewmember static", function() { A.rawnewmember("rs", 2, { a = 1 }, true); return A.rs; });
try_("attributes of it", function() { return A.getattributes("rs").a; });
try_("newmember method", function() { A.newmember("nf", function() { return "nf"; }); return a.nf(); });
try_("static over field", function() { A.newmember("field", 11, null, true); return A.field + " " + a.field; });
try_("new instance field", function() { return A().field; });

// instances: fields are their own, statics and methods are read through them
try_("instance set field", function() { a.field = 20; return a.field + " " + A.field; });
try_("instance set static", function() { a.ns = 20; return 0; });
try_("instance set method", function() { a.method = 20; return 0; });
try_("instance newslot", function() { a.x <- 1; return 0; });
try_("instance rawset", function() { a.rawset("field", 21); return a.field; });
try_("instance rawset static", function() { a.rawset("ns", 21); return 0; });
try_("instance rawget static", function() { return a.rawget("ns"); });
try_("former static", function() { a.stat = 22; return a.stat + " " + A.stat; });
try_("instance delete", function() { delete a.field; return 0; });
try_("class delete", function() { delete A.field; return 0; });
try_("instance in", function() { return ("field" in a) + " " + ("stat" in a) + " " + ("len" in a); });

// inheritance, base and constructors
class Base {
    name = "base";
    constructor(n = "dflt") { name = n; }
    function who() { return "Base " + name; }
    function _tostring() { return "<" + name + ">"; }
}
class Derived extends Base {
    constructor() { base.constructor("derived"); }
    function who() { return "Derived/" + base.who(); }
}
class NoCtor extends Base {}
local d = Derived();
print(d.who() + " " + d + " " + NoCtor() + " " + NoCtor("given") + "\n");
print((d instanceof Derived) + " " + (d instanceof Base) + " " + (Base() instanceof Derived) + "\n");
print((Derived.getbase() == Base) + " " + (d.getclass() == Derived) + " " + Base.getbase() + "\n");
print((Derived.constructor == Base.constructor) + " " + (NoCtor.constructor == Base.constructor) + "\n");
try_("base of a root class", function() { class R { function f() { return base; } } return R().f(); });
try_("too many arguments", function() { return Base(1, 2); });
try_("constructor returns", function() { class K { constructor() { return 5; } } return typeof K(); });
try_("instance()", function() { local i = Derived.instance(); return i.name + " " + (i instanceof Base); });
try_("instanceof non-class", function() { return d instanceof d; });
try_("inherit non-class", function() { class Bad extends d {} return 0; });

// attributes
class Tagged </ kind = "tagged" /> {
    </ unit = "m" /> len = 0;
    </ pure = true /> function f() {}
}
print(Tagged.getattributes(null).kind + " " + Tagged.getattributes("len").unit + " " +
      Tagged.getattributes("f").pure + "\n");
try_("missing attributes", function() { return Tagged.getattributes("none"); });
try_("set attributes", function() { Tagged.setattributes("len", "cm"); return Tagged.getattributes("len"); });
class SubTagged extends Tagged {}
print(SubTagged.getattributes(null) + " " + SubTagged.getattributes("len") + "\n");

// _inherited: `this` is the new class, the argument its attributes; the class gets them only
// afterwards, and whatever the hook throws the class is made
class Parent {
    static function _inherited(attrs) {
        print("inherited " + typeof this + " " + attrs.n + " " + this.getattributes(null) + "\n");
        if (attrs.n == 2) throw "refused";
    }
}
class Child1 extends Parent </ n = 1 /> {}
class Child2 extends Parent </ n = 2 /> { v = 2; }
print(Child1.getattributes(null).n + " " + Child2.getattributes(null).n + " " + Child2().v + "\n");

// _newmember takes over the member declarations and newmember() calls of the classes that
// inherit it; `<-` and rawnewmember pass it by
class Registry {
    static log = [];
    function _newmember(key, value, attrs, isstatic) {
        log.push(key + "=" + value + (attrs ? "/" + attrs.a : "") + (isstatic ? " static" : ""));
    }
}
class Registered extends Registry {
    x = 1;
    </ a = "A" /> y = 2;
    static z = 3;
}
Registered.w <- 4;
Registered.newmember("v", 5, null, true);
Registered.rawnewmember("u", 6);
foreach (l in Registry.log) print(l + "\n");
print(("x" in Registered) + " " + ("w" in Registered) + " " + ("u" in Registered) + "\n");

// _cloned runs on the copy with the original as argument
class Counted {
    copies = 0;
    function _cloned(original) { copies = original.copies + 1; }
}
local c0 = Counted();
local c2 = clone clone c0;
print(c0.copies + " " + c2.copies + "\n");
