// Delegation: a missing key is looked for along the delegate chain, then through _get, then in
// the type's default delegate, and for `this` last of all in the root table.
function try_(what, f) {
    try { ::print(what + ": " + f() + "\n"); } catch (e) { ::print(what + ": " + e + "\n"); }
}

local grand = { g = "grand g", shared = "grand shared", len = "grand len" };
local parent = { p = "parent p", shared = "parent shared" }.setdelegate(grand);
local child = { c = "child c" }.setdelegate(parent);
try_("own and inherited", function() { return child.c + ", " + child.p + ", " + child.g + ", " + child.shared; });
try_("delegate before default delegate", function() { return child.len; });
try_("default delegate", function() { return child.keys == null; });
try_("missing", function() { return child.nothing; });
try_("raw", function() { return child.rawin("p") + " " + ("p" in child) + " " + child.rawget("c"); });

// assignment finds the key where it lives, along the chain; a new key needs <-
try_("set inherited", function() { child.p = "changed"; return parent.p + " " + child.rawin("p"); });
try_("set missing", function() { child.fresh = 1; return 0; });
try_("newslot shadows", function() { child.p <- "own"; return child.p + " " + parent.p; });
try_("delete own", function() { delete child.p; return child.p; });
try_("delete inherited", function() { delete child.g; return 0; });

// a delegate looks up the key as any table does, its own delegate's _get included
local deep = { _get = function(k) { return "deep " + k; } };
local mid = {}.setdelegate(deep);
local leaf = {}.setdelegate(mid);
try_("get through two", function() { return mid.x + " / " + leaf.x; });

// delegates of other types: a table's methods hide the default delegate's, a cycle is refused
local shadow = { len = function() { return "own len"; } };
try_("method shadows", function() { return shadow.len() + " " + {}.setdelegate(shadow).len(); });
try_("cycle", function() { local a = {}, b = {}.setdelegate(a); a.setdelegate(b); return 0; });
try_("self", function() { local a = {}; a.setdelegate(a); return 0; });
try_("getdelegate", function() { return (child.getdelegate() == parent) + " " + grand.getdelegate(); });
try_("remove", function() { local t = { x = 1 }.setdelegate(grand); t.setdelegate(null); return t.g; });

// `this` reaches the root table last: a _get of `this` sees every global name first
::seen <- [];
local env = {}.setdelegate({
    _get = function(k) {
        ::seen.push(k);
        if (k == "virtual") return "from _get";
        throw null;
    }
});
function lookup() { return virtual + " " + typeof print; }
try_("globals through _get", function() { return lookup.call(env); });
local names = "";
foreach (n in ::seen) names += n + " ";
print(names + "\n");
function assign() { counter = 5; return counter; }
::counter <- 1;
try_("global assignment", function() { return assign.call({}) + " " + ::counter; });
function assignMissing() { nowhere = 5; }
try_("missing global", assignMissing);

// default delegates of each type
try_("number", function() { return (5).tofloat() + " " + (2.5).tointeger() + " " + true.tointeger(); });
try_("string", function() { return "abc".len() + " " + "abc".slice(1); });
try_("function", function() { return typeof lookup.call + " " + typeof lookup.bindenv; });
try_("class", function() { class K {} return typeof K.instance + " " + typeof K.rawget; });
try_("weakref", function() { return typeof child.weakref().ref; });
try_("generator", function() { local g = (function() { yield 1; })(); return typeof g.getstatus; });
try_("null", function() { local n = null; return n.len(); });
