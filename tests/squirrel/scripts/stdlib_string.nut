// split, strip, lstrip and rstrip.
local function show(a) {
    local s = "[";
    foreach (i, x in a) s += (i ? "," : "") + "\"" + x + "\"";
    return s + "] (" + a.len() + ")";
}
local rows = [
    ["a,b,c", ","],
    ["a,,b,", ","],
    [",,,", ","],
    ["", ","],
    ["one two\tthree", " \t"],
    ["no separators", ","],
    ["a;b,c", ";,"],
];
foreach (r in rows) print("split(\"" + r[0] + "\", \"" + r[1] + "\") = " + show(split(r[0], r[1])) + "\n");

foreach (s in ["  x y  ", "\t\n x\r\n", "none", "   ", ""]) {
    print("[" + strip(s) + "][" + lstrip(s) + "][" + rstrip(s) + "]\n");
}
