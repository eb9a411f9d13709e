// Iteration order of tables: Squirrel 3.0's hashes, node array sizes, growth and shrink points and
// collision placement decide where every key lands, and foreach walks the nodes in index order.
local function keys(t) {
    local s = "";
    foreach (k, v in t) s += " " + k;
    return s;
}
local function values(t) {
    local s = "";
    foreach (k, v in t) s += " " + v;
    return s;
}
local function fill(t, list) {
    foreach (i, k in list) t[k] <- i;
    return t;
}

// {} has four nodes. 5 and 9 collide with 1 and take the free nodes from the end (3, then 2).
local ints = fill({}, [1, 5, 9]);
print("collide:" + keys(ints) + "\n");
// 2's main node holds 9, which is not in its own main node and lies above the free node 0: 9 moves
// to node 0. Then no free node is left, so the nodes are rebuilt at eight, in the old node order.
ints[2] <- 3;
print("move and grow:" + keys(ints) + "\n");
// clone inserts in node order into a table of the same size, which can reorder colliding keys
print("clone:" + keys(fill({}, [1, 5, 9])) + " /" + keys(clone fill({}, [1, 5, 9])) + "\n");
// a literal gets a node array for its entry count (eight here), so the same keys land differently
print("literal:" + keys({ [1] = 0, [5] = 0, [9] = 0, [2] = 0, [3] = 0 }) + " /" +
      keys(fill({}, [1, 5, 9, 2, 3])) + "\n");
print("negative:" + keys(fill({}, [-1, -2, -3, -4, -5, -6, 7])) + "\n");

// strings: the hash is seeded with the length; "a" 128, "b" 131, "c" 130, "d" 133
print("letters:" + keys(fill({}, ["a", "b", "c", "d"])) + "\n");
print("identifiers:" + keys({ alpha = 1, beta = 2, gamma = 3, delta = 4, epsilon = 5, zeta = 6,
                              eta = 7, theta = 8, iota = 9, kappa = 10 }) + "\n");
// a 64-byte string mixes in only its first 21 bytes, so these three collide
local prefix = "xxxxxxxxxxxxxxxxxxxxxxxx";
local longs = {};
foreach (i, c in ["A", "B", "C"]) {
    local s = prefix;
    while (s.len() < 64) s += c;
    longs[s] <- c;
}
print("long:" + values(longs) + "\n");
// the bytes of a string are signed: these land elsewhere when read as unsigned
local sjis = {};
sjis["\x83\x5a\x81\x5b\x83\x75"] <- "save";
sjis["\x83\x58\x83\x65\x81\x5b\x83\x57"] <- "stage";
sjis["\x8a\x4a\x8e\x6e"] <- "start";
print("shift-jis:" + values(sjis) + "\n");

// floats hash as their value truncated to an integer: 0.25 and -0.5 share node 0, 1.75 and 1 node 1
print("floats:" + keys(fill({}, [0.25, -0.5, 1.75, 1])) + "\n");
local b = fill({}, [1, true, 0, false]);
print("bools:" + keys(b) + " " + b[1] + " " + b[true] + " " + b[0] + " " + b[false] + "\n");
print("mixed:" + values(fill({}, ["s", 3, 2.5, true, "longer key", -7, 0.0, "t"])) + "\n");

// growth past several sizes
local grown = {};
for (local i = 0; i < 40; i++) {
    grown["k" + i] <- i;
    if (i == 2 || i == 5 || i == 11 || i == 23) print("grown " + (i + 1) + ":" + values(grown) + "\n");
}
print("grown 40:" + values(grown) + "\n");
// a removal that leaves a quarter or less halves the node array, down to four nodes
for (local i = 0; i < 34; i++) delete grown["k" + i];
print("shrunk:" + values(grown) + "\n");
for (local i = 40; i < 46; i++) grown.rawset("k" + i, i);
print("refilled:" + values(grown) + "\n");
// removals and inserts interleaved: a removed node stays in its chain until the next rebuild
local churn = {};
for (local i = 0; i < 30; i++) {
    churn[i * 7 % 23] <- i;
    if (i % 3 == 2) churn.rawdelete((i - 1) * 7 % 23);
}
print("churn:" + keys(churn) + "\n");
// clear() rebuilds at half the size: 32 nodes become 16, where 9 and 1 do not collide
local cleared = {};
for (local i = 100; i < 120; i++) cleared[i] <- i;
cleared.clear();
cleared[9] <- 0;
cleared[1] <- 0;
print("cleared:" + keys(cleared) + "\n");
// removing keys during foreach can rebuild the nodes under the loop
local del = fill({}, ["p", "q", "r", "s", "u", "v"]);
local seen = "";
foreach (k, v in del) {
    seen += " " + k;
    delete del[k];
}
print("delete in foreach:" + seen + " left" + keys(del) + "\n");

// a class iterates its member table, a derived class a clone of its base's
class Base {
    a = 1;
    b = 2;
    function f() {}
    static s = 3;
    c = 4;
    constructor() {}
}
class Derived extends Base {
    d = 5;
    function g() {}
    e = 6;
}
print("class:" + keys(Base) + "\n");
print("derived:" + keys(Derived) + "\n");
