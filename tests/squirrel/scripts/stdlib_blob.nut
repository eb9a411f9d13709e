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
// 'l' is the integer of a 32-bit build: four bytes
local sizes = { b = 1, c = 1, w = 2, s = 2, i = 4, l = 4, f = 4, d = 8 };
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

// values wider than the width keep their low bits; integer widths take floats cut to integers
local t = blob();
t.writen(0x1FF, 'b');
t.writen(-1, 'w');
t.writen(0x12345, 's');
t.writen(-7.9, 'l');
t.writen(3, 'f');
t.seek(0);
print("truncation " + t.readn('b') + " " + t.readn('w') + " " + t.readn('s') + " " + t.readn('l')
      + " " + t.readn('f') + "\n");

// byte order is little-endian; swap2/swap4 reverse whole units in place and leave a tail alone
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
local odd = blob();
foreach (x in [1, 2, 3, 4, 5, 6, 7]) odd.writen(x, 'b');
odd.swap2();
local s2 = "";
foreach (x in odd) s2 += x;
odd.swap2();
odd.swap4();
local s4 = "";
foreach (x in odd) s4 += x;
print("odd length: swap2 " + s2 + " swap4 " + s4 + "\n");

// the global swap2 works on a signed short: the old low byte's sign fills the high half
foreach (x in [0x1234, 0x8000, 0xFF80, 0x12345678, -1, 0]) print(format("swap2(%x) = %x\n", x, swap2(x)));
print(format("swap4(0x11223344) %x swap4(0x80) %x swapfloat round trip %s\n", swap4(0x11223344),
             swap4(0x80), (swapfloat(swapfloat(1.25)) == 1.25).tostring()));
print("castf2i(1.0) " + format("%x", castf2i(1.0)) + " casti2f(0x40490fdb) " + casti2f(0x40490fdb)
      + " castf2i(-0.0) " + castf2i(-0.0) + "\n");

// size, cursor and seek
local b = blob(8);
print("blob(8): len " + b.len() + " tell " + b.tell() + " byte " + b[7] + "\n");
print("seek 4 from b: " + b.seek(4) + " tell " + b.tell() + "\n");
print("seek -2 from c: " + b.seek(-2, 'c') + " tell " + b.tell() + "\n");
print("seek -1 from e: " + b.seek(-1, 'e') + " tell " + b.tell() + "\n");
print("seek past end: " + b.seek(9) + " " + b.seek(1, 'e') + " " + b.seek(7, 'c') + " tell " + b.tell() + "\n");
print("seek before start: " + b.seek(-1) + " " + b.seek(-9, 'e') + " " + b.seek(-8, 'c') + "\n");
print("seek to the end: " + b.seek(0, 'e') + " tell " + b.tell() + " eos " + b.eos() + "\n");
b.seek(6);
print("eos before the end: " + (b.eos() == null) + "\n");
b.writen(0x01020304, 'i');
print("write over the end grows: len " + b.len() + " tell " + b.tell() + "\n");
b.resize(3);
print("resize(3): len " + b.len() + " tell " + b.tell() + "\n");
b.resize(16);
print("resize(16) keeps the length: len " + b.len() + " tell " + b.tell() + "\n");
try { b[3]; } catch (err) print("b[3] after growing: " + err + "\n");
b.seek(0, 'e');
b.writen(0x0605, 'w');
print("writing fills the room: len " + b.len() + " " + b[3] + " " + b[4] + "\n");
print("blob(2.7) len " + blob(2.7).len() + ", blob(3, 1) len " + blob(3, 1).len() + "\n");

// indexing, iteration and clone
local ix = blob(3);
ix[0] = 65;
ix[1] = 0x142;
ix[2] = -1;
local seen = [];
foreach (i, x in ix) seen.append(i + "=" + x);
print("bytes " + seen[0] + " " + seen[1] + " " + seen[2] + "\n");
ix[1.9] = 66;
print("a float index is cut: " + ix[1] + " " + ix[1.2] + "\n");
local none = 0;
foreach (x in blob()) none++;
print("an empty blob iterates " + none + " times\n");
ix.seek(2);
local copy = clone ix;
copy[0] = 1;
print("clone is separate: " + ix[0] + " " + copy[0] + " len " + copy.len() + " tell " + copy.tell() + "\n");
print("typeof " + typeof ix + ", instanceof stream " + (ix instanceof stream) + ", instanceof blob "
      + (ix instanceof blob) + "\n");
local function name(fn) {
    local n = fn.getinfos().name;
    return n == null ? "(none)" : n;
}
print("names: stream methods " + name(blob.readn) + " " + name(blob.len) + ", blob methods "
      + name(blob.resize) + ", globals " + name(casti2f) + "\n");
try { clone stream(); } catch (err) print("clone a plain stream: " + err + "\n");

// readblob and writeblob
local src = blob();
foreach (ch in "hello world") src.writen(ch, 'b');
src.seek(6);
local part = src.readblob(100);
local s = "";
foreach (x in part) s += x.tochar();
print("readblob: [" + s + "] len " + part.len() + " tell " + src.tell() + "\n");
src.seek(9);
print("readblob past the end: " + src.readblob(5).len() + "\n");
local dst = blob();
print("writeblob wrote " + dst.writeblob(part) + ", len " + dst.len() + "\n");
print("writeblob of an empty blob wrote " + dst.writeblob(blob()) + "\n");

// a short read still moves the cursor to the end
local short = blob(2);
try { short.readn('i'); } catch (err) print("short read: " + err + ", tell " + short.tell() + "\n");

// errors
local errors = [
    function() { return blob(-1); },
    function() { return blob("x"); },
    function() { return ix[3]; },
    function() { ix[-1] = 0; },
    function() { return ix["x"]; },
    function() { return ix.readn('q'); },
    function() { return ix.readn(); },
    function() { ix.writen(1, 'q'); },
    function() { ix.writen("x", 'i'); },
    function() { local z = blob(2); z.seek(2); return z.readblob(1); },
    function() { return ix.readblob(0); },
    function() { return ix.readblob(-1); },
    function() { return ix.seek(0, 'x'); },
    function() { return ix.resize(-1); },
    function() { return ix.writeblob(stdout); },
    function() { return ix.writeblob(1); },
];
foreach (f in errors) {
    try {
        f();
        print("no error\n");
    } catch (err) {
        print("error: " + err + "\n");
    }
}
