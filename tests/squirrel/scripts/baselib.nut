// The base library's globals: their arguments, answers and errors.
function str(v) {
    if (v == null) return "null";
    if (v == getroottable()) return "the root table";
    return "" + v;
}
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + e; }
    print(name + " -> " + r + "\n");
}
check("_version_", function() { return _version_; });
check("_versionnumber_", function() { return _versionnumber_ + " " + typeof _versionnumber_; });
check("sizes", function() { return _charsize_ + " " + _intsize_ + " " + _floatsize_; });

check("print()", function() { return print(); });
check("print(1, 2)", function() { return print(1, 2); });
check("print answers nothing", function() { return print(""); });
check("error()", function() { return error(); });
check("error answers nothing", function() { return error(""); });
foreach (v in [true, 1, 0.5, "", "x", [], {}, 0, 0.0, false, null]) {
    local a = v;
    check("assert(" + (typeof a == "string" ? "\"" + a + "\"" : typeof a == "array" ? "[]" : typeof a == "table" ? "{}" : str(a)) + ")",
          function() { return assert(a); });
}
check("assert()", function() { return assert(); });
check("assert(1, 2)", function() { return assert(1, 2); });

check("compilestring", function() { return compilestring("return 7")(); });
check("compilestring with a name", function() { return compilestring("return 8", "named")(); });
check("compilestring source name", function() { return compilestring("return getstackinfos(1).src", "named")(); });
check("compilestring default name", function() { return compilestring("return getstackinfos(1).src")(); });
check("compilestring this", function() { return compilestring("return this")(); });
check("compilestring a syntax error", function() { return compilestring("return +", "bad"); });
check("compilestring(5)", function() { return compilestring(5); });
check("compilestring()", function() { return compilestring(); });
check("compilestring with a number name", function() { return compilestring("x", 5); });

check("collectgarbage", function() { return typeof collectgarbage(); });
check("collectgarbage with arguments", function() { return typeof collectgarbage(1, 2); });
check("collectgarbage frees a cycle", function() {
    local a = {};
    local b = { a = a };
    a.b <- b;
    local w = a.weakref();
    a = null;
    b = null;
    local before = typeof w.ref();
    collectgarbage();
    return before + " " + typeof w.ref();
});
check("resurrectunreachable with nothing", function() {
    collectgarbage();
    return resurrectunreachable();
});
check("resurrectunreachable finds a cycle", function() {
    local a = { name = "lost" };
    a.self <- a;
    a = null;
    local found = resurrectunreachable();
    local names = "";
    foreach (o in found) if (typeof o == "table" && "name" in o) names += o.name;
    found = null;
    collectgarbage();
    return names;
});

check("getroottable", function() { return getroottable() == ::getroottable(); });
check("setroottable answers the old one", function() {
    local r = getroottable();
    return setroottable(r) == r;
});
check("setroottable(5)", function() { return setroottable(5); });
check("setroottable()", function() { return setroottable(); });
check("getconsttable", function() { return typeof getconsttable(); });
check("setconsttable answers the old one", function() {
    local c = getconsttable();
    return setconsttable(c) == c;
});
check("setconsttable(5)", function() { return setconsttable(5); });
check("setconsttable(null)", function() { return setconsttable(null); });

class T {}
local kept = {};
foreach (v in [1, 1.0, "s", null, true, [], kept, print, str, T, T(), kept.weakref(), newthread(str),
               (function() { yield 1; })()]) {
    local a = v;
    check("type", function() { return type(a); });
}
check("type()", function() { return type(); });
local typed = { _typeof = function() { return "custom"; } };
check("type ignores _typeof", function() { local t = {}.setdelegate(typed); return type(t) + " " + typeof t; });

check("callee", function() { return typeof callee(); });
check("callee is the caller", function() { local f = function() { return callee(); }; return f() == f; });
check("callee(1)", function() { return typeof callee(1); });
check("dummy", function() { return dummy(); });
check("dummy with arguments", function() { return dummy(1, 2, 3); });
check("seterrorhandler(5)", function() { return seterrorhandler(5); });
check("setdebughook(5)", function() { return setdebughook(5); });
check("enabledebuginfo", function() { return enabledebuginfo(false); });
check("enabledebuginfo()", function() { return enabledebuginfo(); });
check("suspend outside a thread call", function() { return [1].map(function(v) { return suspend(); }); });

// getstackinfos
function where() { return getstackinfos(1); }
check("getstackinfos(0)", function() { return getstackinfos(0).func + " " + getstackinfos(0).src + " " + getstackinfos(0).line; });
check("getstackinfos(1)", function() { local i = getstackinfos(1); return i.func + " " + i.line; });
check("getstackinfos keys", function() {
    local keys = [];
    foreach (k, v in getstackinfos(1)) keys.append(k);
    keys.sort();
    local r = "";
    foreach (k in keys) r += k + " ";
    return r;
});
check("getstackinfos of a caller", function() { return where().func; });
check("getstackinfos beyond the stack", function() { return getstackinfos(1000); });
check("getstackinfos()", function() { return getstackinfos(); });
check("getstackinfos(\"a\")", function() { return getstackinfos("a"); });
local captured = "outer value";
function locals(a, b) {
    local c = a + b;
    local unused = captured;
    local i = getstackinfos(1);
    local names = [];
    foreach (k, v in i.locals) names.append(k + "=" + str(v));
    names.sort();
    local r = "";
    foreach (n in names) r += n + " ";
    return r;
}
check("getstackinfos locals", function() { return locals(1, 2); });
function withOuter() { return (function() { return captured + " " + getstackinfos(1).locals.captured; })(); }
check("getstackinfos lists outer variables", withOuter);
// a level below zero is no level (3.0 read outside its call stack)
check("getstackinfos(-1)", function() { return getstackinfos(-1); });
// a thread may run a native function (3.0 read a native as a script function here and crashed)
check("newthread(print)", function() { return newthread(print).call("from a native thread\n"); });
