// Math library: the rand sequence after srand, its range, constants and the float functions.
srand(1);
local seq = [];
for (local i = 0; i < 5; i++) seq.append(rand());
foreach (x in seq) print(x + " ");
print("\n");

// same seed, same sequence
srand(1);
local again = true;
foreach (x in seq) if (rand() != x) again = false;
print("repeatable " + again + "\n");

srand(12345);
local lo = RAND_MAX, hi = 0;
for (local i = 0; i < 2000; i++) {
    local r = rand();
    if (r < lo) lo = r;
    if (r > hi) hi = r;
}
print("range " + (lo >= 0) + " " + (hi <= RAND_MAX) + " " + (hi > 30000) + "\n");
print("RAND_MAX " + RAND_MAX + "\n");
print(format("PI %.6f\n", PI));

local cases = [
    ["sqrt(16)", sqrt(16)],
    ["sin(0)", sin(0)],
    ["cos(0)", cos(0)],
    ["tan(0)", tan(0)],
    ["asin(1)*2", asin(1) * 2],
    ["acos(1)", acos(1)],
    ["atan(1)*4", atan(1) * 4],
    ["atan2(1,1)*4", atan2(1, 1) * 4],
    ["log(1)", log(1)],
    ["log10(1000)", log10(1000)],
    ["exp(0)", exp(0)],
    ["pow(2,10)", pow(2, 10)],
    ["floor(-2.5)", floor(-2.5)],
    ["ceil(-2.5)", ceil(-2.5)],
    ["fabs(-3.25)", fabs(-3.25)],
    ["abs(-7)", abs(-7)],
    ["abs(7)", abs(7)],
    ["abs(-3.7)", abs(-3.7)],
    ["abs(-2147483648)", abs(-2147483647 - 1)],
    ["fabs(-3)", fabs(-3)],
    ["floor(2)", floor(2)],
    ["sqrt(2)", sqrt(2)],
    ["pow(2,0.5)", pow(2, 0.5)],
    ["PI", PI],
    ["RAND_MAX", RAND_MAX],
];
foreach (c in cases) print(c[0] + " = " + c[1] + " (" + typeof c[1] + ")\n");

// the seed is an integer: a float is cut, and seed 0 starts its own sequence
srand(1.9);
print("srand(1.9) as srand(1): " + rand() + "\n");
srand(0);
print("srand(0): " + rand() + " " + rand() + "\n");

local errors = [
    function() { return sqrt("x"); },
    function() { return atan2(1); },
    function() { return pow(1, 2, 3); },
    function() { return abs(null); },
    function() { return rand(1); },
    function() { return srand(); },
];
foreach (f in errors) {
    try {
        f();
        print("no error\n");
    } catch (e) {
        print("error: " + e + "\n");
    }
}
