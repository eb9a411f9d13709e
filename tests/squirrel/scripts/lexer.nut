// Tokens as 3.0 reads them: escapes, verbatim strings, character and number literals, comments.
function codes(s) {
    local r = [];
    foreach (c in s) r.append(c);
    return r.len() + ":" + r.reduce(@(a, b) a + "," + b);
}
local cases = [
    // \x takes up to four hex digits and keeps the low byte
    ["\\x41", codes("\x41")],
    ["\\x4142", codes("\x4142")],
    ["\\x414243", codes("\x414243")],
    ["\\x4g", codes("\x4g")],
    ["\\xff", codes("\xff")],
    ["simple escapes", codes("\t\a\b\n\r\v\f\\\"\'")],
    ["\\0 inside", codes("a\0b")],
    ["verbatim", @"a\t""b"""],
    ["verbatim newline", codes(@"x
y")],
    ["char", 'A'],
    ["char escape", '\n'],
    ["char high byte", '\xff'],
    ["char quote", '\''],
    ["decimal", 1234567],
    ["decimal wraps", 4294967297],
    ["decimal wraps twice", 99999999999999999999],
    ["hex", 0x7fffFFFF],
    ["hex upper X", 0XFF],
    ["hex eight digits", 0xFFFFFFFF],
    ["0x alone", 0x],
    ["octal", 0777],
    ["08 is decimal", 08],
    ["zero", 0],
    ["float", 1.5],
    ["float no fraction", 2.],
    ["exponent without dot", 1e6],
    ["exponent sign", 25e-1],
    ["exponent plus", 1E+2],
    ["second dot ignored", 1.2.3],
    ["second exponent ignored", 1e2e3],
    ["__LINE__ is a name", (function() { local __LINE__ = 7; return __LINE__; })()],
    ["__FILE__ is a name", (function() { local __FILE__ = "f"; return __FILE__; })()],
]
foreach (c in cases) print(c[0] + " -> " + c[1] + "\n");

# a hash comment
print("after # comment\n"); # another
/* a block
   comment */ print("after block comment\n");
print("a" +
      "b" +
      "c" + "\n");
local t = { static_ = 1, enum_ = 2, const_ = 3 };
print(t.static_ + t.enum_ + t.const_ + "\n");

// the lexer's errors, as compilestring reports them
local bad = [
    "local s = \"\\q\";",
    "local s = \"\\xg\";",
    "local s = \"ab",
    "local s = \"a\nb\";",
    "local s = \"",
    "local c = '';",
    "local c = 'ab';",
    "local n = 078;",
    "local n = 0x123456789;",
    "local n = 1e;",
    "local n = 1e+;",
    "local a = [1, 2]..",
    "local x = 1; /* open",
    "local static = 1;",
    "local enum = 1;",
    "local const = 1;",
    "local x = 1 ` 2;",
    "local x = \x01;",
]
foreach (src in bad) {
    try {
        compilestring(src);
        print("compiled\n");
    } catch (e) {
        print(e + "\n");
    }
}
