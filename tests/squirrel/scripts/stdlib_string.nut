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

// every C whitespace character is stripped; bytes of other code pages are not
print("[" + strip(" \t\n\r\v\f x \v\f") + "]\n");
local high = (0xA0).tochar() + "x" + (0x85).tochar();
print("high bytes kept: " + strip(" " + high + " ").len() + "\n");

// arguments are C strings: a zero character ends the text (and the separators), except that
// strip and rstrip find the right end from the full length
local z = (0).tochar();
local pieces = split("a,b" + z + "c,d", ",");
print("split stops at zero: " + show(pieces) + "\n");
print("separators stop at zero: " + show(split("a,b;c", ";" + z + ",")) + "\n");
print("lengths after zero: lstrip " + lstrip(" a" + z + "b ").len() + " rstrip "
      + rstrip(" a" + z + "b ").len() + " strip " + strip(" a" + z + "b ").len() + "\n");

try { split("abc", ""); } catch (e) print("split with no separators: " + e + "\n");
try { strip(1); } catch (e) print("strip(1): " + e + "\n");
try { split("a"); } catch (e) print("split(\"a\"): " + e + "\n");
