// Lookups and assignments through delegate chains: a key missing from a table is looked for down
// its whole chain of delegates, then in the default delegate, and then, from the deepest table up,
// through the _get (or _set) that each table's delegate offers it. Chains of any length are
// walked without a native frame per delegate.
function try_(what, f) {
    try { ::print(what + ": " + f() + "\n"); } catch (e) { ::print(what + ": " + e + "\n"); }
}

// Which _get serves which table, and in what order.
local log = [];
local d3 = { name = "d3",
             _get = function(k) { log.push("_get of d3 for " + this.name); throw null; },
             _set = function(k, v) { log.push("_set of d3 for " + this.name); throw null; } };
local d2 = { name = "d2",
             _get = function(k) {
                 log.push("_get of d2 for " + this.name);
                 if (k == "two") return "two from d2's _get";
                 if (k == "bad") throw "bad from d2's _get";
                 throw null;
             },
             _set = function(k, v) {
                 log.push("_set of d2 for " + this.name);
                 if (k == "two") return v;
                 throw null;
             } }.setdelegate(d3);
local d1 = { name = "d1" }.setdelegate(d2);
local d0 = { name = "d0" }.setdelegate(d1);
local logged = function(f) {
    return function() {
        log.clear();
        local r;
        try { r = f(); } catch (e) { r = "error " + e; }
        return r + " [" + (log.len() ? log.reduce(@(a, b) a + ", " + b) : "") + "]";
    };
};
try_("missing", logged(@() d0.missing));
try_("served by an upper _get", logged(@() d0.two));
try_("a _get that raises", logged(@() d0.bad));
try_("own slots first", logged(@() d0.name + " " + (d0._get == d2._get) + " " + (d1._set == d2._set)));
try_("default delegate after the chain", logged(@() d0.len()));
try_("set missing", logged(function() { d0.missing = 1; return "set"; }));
try_("set through an upper _set", logged(function() { d0.two = 2; return "set"; }));

// The chain a careless script builds: each new table delegates to the last one.
local top = {};
for (local i = 0; i < 30000; i++) { local t = {}; t.setdelegate(top); top = t; }
try_("missing through 30000 delegates", @() top.missing);

// Built from the top down, a longer chain costs no more per delegate.
local head = { name = "head" }, bottom = head, above = null;
for (local i = 0; i < 200000; i++) { local t = {}; bottom.setdelegate(t); above = bottom; bottom = t; }
bottom.deep <- "found at the bottom";
bottom._get <- function(k) { if (k == "virtual") return "served for " + (this == above); throw null; };
bottom._set <- function(k, v) { if (k == "virtual") return ::print("set for " + (this == above) + "\n"); throw null; };
try_("found at the bottom", @() head.deep);
try_("served by the _get at the bottom", @() head.virtual);
try_("default delegate", @() head.len() + " " + head.name);
try_("missing", @() head.missing);
try_("set at the bottom", function() { head.deep = "changed"; return bottom.deep + " " + head.rawin("deep"); });
try_("set through the _set at the bottom", function() { head.virtual = 1; return "done"; });
try_("set missing", function() { head.missing = 1; return "set"; });
