// Arithmetic, wrapping 32-bit integers, 32-bit floats, bitwise and comparison operators.
local cases = [
    ["1 + 2 * 3", 1 + 2 * 3],
    ["(1 + 2) * 3", (1 + 2) * 3],
    ["7 / 2", 7 / 2],
    ["-7 / 2", -7 / 2],
    ["7 % 3", 7 % 3],
    ["-7 % 3", -7 % 3],
    ["7.0 / 2", 7.0 / 2],
    ["max int + 1", 2147483647 + 1],
    ["min int - 1", -2147483648 - 1],
    ["65536 * 65536", 65536 * 65536],
    ["0x7fffffff * 2", 0x7fffffff * 2],
    ["hex", 0xFF],
    ["octal", 017],
    ["char", 'A'],
    ["float print", 0.1],
    ["float 1e10", 1e10],
    ["float third", 1.0 / 3],
    ["1 << 4", 1 << 4],
    ["1 << 33", 1 << 33],
    ["-16 >> 2", -16 >> 2],
    ["-16 >>> 28", -16 >>> 28],
    ["5 & 3", 5 & 3],
    ["5 | 3", 5 | 3],
    ["5 ^ 3", 5 ^ 3],
    ["~5", ~5],
    ["1 < 2", 1 < 2],
    ["2 <= 1", 2 <= 1],
    ["1 == 1.0", 1 == 1.0],
    ["\"a\" < \"b\"", "a" < "b"],
    ["1 <=> 2", 1 <=> 2],
    ["2 <=> 2", 2 <=> 2],
    ["\"b\" <=> \"a\"", "b" <=> "a"],
    ["null == false", null == false],
    ["!null", !null],
    ["!0", !0],
    ["!0.0", !0.0],
    ["!\"\"", !""],
    ["1 && 2", 1 && 2],
    ["0 && 2", 0 && 2],
    ["0 || \"x\"", 0 || "x"],
    ["null || 0", null || 0],
    ["ternary", 1 > 0 ? "yes" : "no"],
    ["string + int", "a" + 1],
    ["int + string", 1 + "a"],
    ["string + float", "f" + 1.5],
    ["string + null", "n" + null],
    ["string + bool", "b" + true],
    ["typeof 1", typeof 1],
    ["typeof 1.0", typeof 1.0],
    ["typeof \"\"", typeof ""],
    ["typeof {}", typeof {}],
    ["typeof []", typeof []],
    ["typeof null", typeof null],
    ["typeof print", typeof print],
    ["typeof true", typeof true],
    ["-(-2147483648)", -(-2147483648)],
    ["-2147483648 / -1", -2147483648 / -1],
    ["-2147483648 % -1", -2147483648 % -1],
    ["(1.5).tointeger()", (1.5).tointeger()],
    ["\"12\".tointeger()", "12".tointeger()],
    ["\"1.5\".tofloat()", "1.5".tofloat()],
    ["(65).tochar()", (65).tochar()],
    ["(3).tofloat() / 2", (3).tofloat() / 2],
    ["(5).tostring()", (5).tostring()],
    ["__LINE__ is a name", (function() { local __LINE__ = 67; return __LINE__; })()],
]
foreach (c in cases) print(c[0] + " -> " + c[1] + "\n")

local x = 5
x += 3; print(x + "\n")
x -= 1; print(x + "\n")
x *= 2; print(x + "\n")
x /= 3; print(x + "\n")
x %= 3; print(x + "\n")
local y = x++; print(x + " " + y + "\n")
y = ++x; print(x + " " + y + "\n")
y = x--; print(x + " " + y + "\n")
y = --x; print(x + " " + y + "\n")
local f = 1.5; f++; print(f + "\n")
