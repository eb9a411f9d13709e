// blob: round trips of every width, byte order, cursor and size rules, indexing and helpers.
local widths = [
    ['b', [0, 1, 127, 128, 255]],
    ['c', [0, 1, 127, -128, -1]],
    ['w', [0, 1, 32767, 32768, 65535]],
    ['s', [0, 1, 32767, -32768, -1]],
    ['i', [0, 1, 2147483647, -2147483648, -1]],
    ['l', [0, 1, 2147483647, -2147483648, -1]],
    ['f', [0.0, 1.5, -2.25, 3.4e38, 1e-38]],
    ['d', [0.0, 1.5, -2.25, 3.4e38, 1e-38]],
];
local sizes = { b = 1, c = 1, w = 2, s = 2, i = 4, l = 8, f = 4, d = 8 };
foreach (w in widths) {
    local b = blob();
    foreach (x in w[1]) b.writen(x, w[0]);
    local name = w[0].tochar();
    local ok = b.len() == w[1].len() * sizes[name] && b.tell() == b.len();
    b.seek(0);
    foreach (x in w[1]) {
        local y = b.readn(w[0]);
        if (y != x || typeof y != typeof x) {
            ok = false;
            print("  " + name + ": wrote " + x + " read " + y + "\n");
        }
    }
    print(name + " round trip " + (ok && b.eos() == 1) + "\n");
}

// values wider than the width keep their low bits
local t = blob();
t.writen(0x1FF, 'b');
t.writen(-1, 'w');
t.writen(0x12345, 's');
t.seek(0);
print("truncation " + t.readn('b') + " " + t.readn('w') + " " + t.readn('s') + "\n");

// byte order is little-endian; swap2/swap4 reverse in place
local e = blob();
e.writen(0x11223344, 'i');
foreach (x in e) print(format("%02x ", x));
print("\n");
e.swap4();
e.seek(0);
print(format("swap4 %08x\n", e.readn('i')));
e.swap2();
e.seek(0);
print(format("swap2 %08x\n", e.readn('i')));
print(format("swap2(0x1234) %x swap4(0x11223344) %x swapfloat round trip %s\n", swap2(0x1234),
             swap4(0x11223344), (swapfloat(swapfloat(1.25)) == 1.25).tostring()));
print("castf2i(1.0) " + format("%x", castf2i(1.0)) + " casti2f(0x40490fdb) " + casti2f(0x40490fdb) + "\n");

// size, cursor and seek
local b = blob(8);
print("blob(8): len " + b.len() + " tell " + b.tell() + " byte " + b[7] + "\n");
print("seek 4 from b: " + b.seek(4) + " tell " + b.tell() + "\n");
print("seek -2 from c: " + b.seek(-2, 'c') + " tell " + b.tell() + "\n");
print("seek -1 from e: " + b.seek(-1, 'e') + " tell " + b.tell() + "\n");
print("seek past end: " + b.seek(9) + " tell " + b.tell() + "\n");
print("seek before start: " + b.seek(-1) + "\n");
b.seek(6);
b.writen(0x01020304, 'i');
print("write over the end grows: len " + b.len() + " tell " + b.tell() + "\n");
b.resize(3);
print("resize(3): len " + b.len() + " tell " + b.tell() + "\n");
b.resize(5);
print("resize(5) shows zeros: " + b[3] + " " + b[4] + "\n");

// indexing, iteration and clone
local ix = blob(3);
ix[0] = 65;
ix[1] = 0x142;
ix[2] = -1;
local seen = [];
foreach (i, x in ix) seen.append(i + "=" + x);
print("bytes " + seen[0] + " " + seen[1] + " " + seen[2] + "\n");
local copy = clone ix;
copy[0] = 1;
print("clone is separate: " + ix[0] + " " + copy[0] + " len " + copy.len() + "\n");
print("typeof " + typeof ix + ", instanceof stream " + (ix instanceof stream) + "\n");

// readblob and writeblob
local src = blob();
foreach (ch in "hello world") src.writen(ch, 'b');
src.seek(6);
local part = src.readblob(100);
local s = "";
foreach (x in part) s += x.tochar();
print("readblob: [" + s + "] len " + part.len() + "\n");
local dst = blob();
print("writeblob wrote " + dst.writeblob(part) + ", len " + dst.len() + "\n");

// errors
local errors = [
    function() { return blob(-1); },
    function() { return ix[3]; },
    function() { ix[-1] = 0; },
    function() { return ix.readn('q'); },
    function() { local z = blob(2); return z.readn('i'); },
    function() { local z = blob(2); z.seek(2); return z.readblob(1); },
    function() { return ix.seek(0, 'x'); },
    function() { return ix.resize(-1); },
    function() { return ix.writeblob(stdout); },
];
foreach (f in errors) {
    try {
        f();
        print("no error\n");
    } catch (err) {
        print("error: " + err + "\n");
    }
}
