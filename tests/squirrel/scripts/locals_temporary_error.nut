// The locals an error report lists while foreach walks a value made for the loop (here what a
// call returned): 3.0 keeps no entry for the loop's iterator then.
function g() { yield 1; yield 2; }
local seen = "";
foreach (i, v in g()) {
    seen += v;
    if (i == 1) {
        local bad = v.missing;
    }
}
