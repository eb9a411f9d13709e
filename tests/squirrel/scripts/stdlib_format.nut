// format: each row is [format, arguments..., expected]. Errors are compared by message.
local function blanks(n) {
    local s = "";
    for (local i = 0; i < n; i++) s += " ";
    return s;
}
local rows = [
    ["%d", 42, "42"],
    ["%i", -42, "-42"],
    ["%5d|", 42, "   42|"],
    ["%-5d|", 42, "42   |"],
    ["%05d", -42, "-0042"],
    ["%+d", 5, "+5"],
    ["% d", 5, " 5"],
    ["%x", 255, "ff"],
    ["%X", 255, "FF"],
    ["%#x", 255, "0xff"],
    ["%o", 8, "10"],
    ["%u", 7, "7"],
    ["%c", 65, "A"],
    ["%d", 3.9, "3"],
    ["%f", 1.5, "1.500000"],
    ["%.2f", 3.14159, "3.14"],
    ["%8.3f|", 2.5, "   2.500|"],
    ["%e", 1500.0, "1.500000e+03"],
    ["%E", 0.5, "5.000000E-01"],
    ["%g", 0.0001, "0.0001"],
    ["%G", 1e-10, "1E-10"],
    ["%f", 2, "2.000000"],
    ["%s", "text", "text"],
    ["%6s|", "ab", "    ab|"],
    ["%-6s|", "ab", "ab    |"],
    ["%.2s", "abcdef", "ab"],
    ["100%%", "100%"],
    ["%d%%", 50, "50%"],
    ["a%sb%dc", "X", 1, "aXb1c"],
    ["", ""],
    ["no conversions", "no conversions"],
    ["%c", 256 + 66, "B"],
    ["%-3c|", 67, "C  |"],
    ["%u", -1, "4294967295"],
    ["%x %o", -1, -1, "ffffffff 37777777777"],
    ["%#o %#X", 8, 255, "010 0XFF"],
    ["%+.3e", 12345.678, "+1.235e+04"],
    ["%.0f %.0f", 2.5, 3.5, "2 4"],
    ["%#.0f", 1.0, "1."],
    ["%.3d", 5, "005"],
    ["%.d", 5, "5"],
    ["%5.f|", 2.5, "    2|"],
    ["%i", -2.9, "-2"],
    ["%99d|", 1, "                                                                                                  1|"],
    ["%- 5d|%+-5d|%0-5d|", 3, 3, 3, " 3   |+3   |3    |"],
    // up to twenty characters of flags, width and precision
    ["%-------------------5d|", 3, "3    |"],
    ["%--------------------d|", 3, "3|"],
    ["%----------------99.9f|", 0.5, "0.500000000" + blanks(88) + "|"],
    // the format is a C string and ends at a zero character
    ["a" + (0).tochar() + "%d", 1, "a"],
]
foreach (row in rows) {
    local expected = row[row.len() - 1];
    local args = [this];
    for (local i = 0; i < row.len() - 1; i++) args.append(row[i]);
    local got = format.acall(args);
    print((got == expected ? "ok   " : "FAIL ") + row[0] + " -> [" + got + "]\n");
}

local errors = [
    ["%d"],
    ["%d %d", 1],
    ["%d", "x"],
    ["%f", "x"],
    ["%s", 1],
    ["%123d", 1],
    ["%1.123f", 1.0],
    ["%q", 1],
    ["%", 1],
    ["%5", 1],
    ["%.", 1],
    ["%ld", 1],
    ["%p", 1],
    ["%n", 1],
    ["%d", true],
    ["%s", null],
    ["%s", 1.5],
    ["%f", "1.5"],
    ["%---------------------d", 1],
    ["%-----------------99.99f", 1.0],
    ["%.123f", 1.0],
];
foreach (row in errors) {
    local args = [this];
    args.extend(row);
    try {
        format.acall(args);
        print("no error for " + row[0] + "\n");
    } catch (e) {
        print(row[0] + " -> " + e + "\n");
    }
}
