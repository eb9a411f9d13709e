// io: the file class, stdout/stderr, loadfile/dofile with and without byte order marks.
local tmp = getenv("TMPDIR");
local dir = (tmp ? tmp : "/tmp") + "/";
local path = dir + "kst_stdlib_io.bin";

local function show(x) { return x == null ? "null" : x.tostring(); }
local function writeBytes(name, bytes) {
    local f = file(name, "wb");
    foreach (x in bytes) f.writen(x, 'b');
    f.close();
}
local function writeText(name, prefix, text) {
    local f = file(name, "wb");
    foreach (x in prefix) f.writen(x, 'b');
    foreach (ch in text) f.writen(ch, 'b');
    f.close();
}
local function utf16(bigEndian, units) {
    local bytes = bigEndian ? [0xFE, 0xFF] : [0xFF, 0xFE];
    foreach (u in units) {
        if (bigEndian) bytes.extend([u >> 8, u & 0xFF]);
        else bytes.extend([u & 0xFF, u >> 8]);
    }
    return bytes;
}
local function codes(s) {
    local out = "";
    foreach (i, ch in s) out += (i ? " " : "") + format("%02x", ch & 0xFF);
    return out;
}

local f = file(path, "wb+");
print("typeof " + typeof f + ", instanceof stream " + (f instanceof stream) + "\n");
f.writen(-5, 'i');
f.writen(2.5, 'f');
local b = blob();
b.writen(0xABCD, 'w');
f.writeblob(b);
print("len " + f.len() + " tell " + f.tell() + " flush " + f.flush() + "\n");
f.seek(0);
print("eos at the start: " + show(f.eos()) + "\n");
print("read back " + f.readn('i') + " " + f.readn('f') + " " + format("%x", f.readn('w')) + "\n");
// the end is reported as soon as the cursor is there, before a read fails
print("eos at the end: " + show(f.eos()) + "\n");
try { f.readn('b'); } catch (e) print("read past end: " + e + "\n");
print("eos after: " + show(f.eos()) + "\n");
print("seek past the end: " + f.seek(20) + " tell " + f.tell() + " eos " + show(f.eos()) + "\n");
print("seek before the start: " + f.seek(-1) + " tell " + f.tell() + "\n");
f.seek(-2, 'e');
local tail = f.readblob(10);
print("readblob at the end: " + tail.len() + " bytes, tell " + f.tell() + "\n");
f.seek(-3, 'c');
print("seek from the cursor: tell " + f.tell() + "\n");
try { f.readblob(0); } catch (e) print("readblob(0): " + e + "\n");
try { clone f; } catch (e) print("clone: " + e + "\n");
f.close();
try { f.tell(); } catch (e) print("after close: " + e + "\n");
f.close();
print("a second close is harmless\n");

// append mode keeps what is there; writes to a file opened for reading change nothing
f = file(path, "ab");
f.writen(7, 'b');
f.close();
f = file(path, "rb");
print("after append len " + f.len() + "\n");
f.writen(1, 'i');
print("writen on a read-only file: len " + f.len() + "\n");
try { f.writeblob(b); } catch (e) print("writeblob on a read-only file: " + e + "\n");
f.close();

// scripts: plain, UTF-8 BOM, UTF-16 LE and BE BOMs. An 8-bit build keeps the UTF-8 bytes as
// they are and each UTF-16 unit's low byte; a zero character ends the script.
local script = dir + "kst_stdlib_io.nut";
writeText(script, [], "return 6 * 7;");
print("dofile plain " + dofile(script) + "\n");
writeText(script, [0xEF, 0xBB, 0xBF], "return \"utf8\";");
print("dofile utf-8 bom " + dofile(script) + "\n");
writeText(script, [0xEF, 0xBB, 0xBF, 0x72], "eturn \"" + (0xC3).tochar() + (0xA9).tochar() + "\";");
print("utf-8 bytes kept: " + codes(dofile(script)) + "\n");
local units = [];
foreach (ch in "return \"xy\";") units.append(ch);
units[8] = 0x00E9;
units[9] = 0x3042;
writeBytes(script, utf16(false, units));
print("dofile utf-16le " + codes(dofile(script)) + "\n");
writeBytes(script, utf16(true, units));
print("dofile utf-16be " + codes(dofile(script)) + "\n");
units = [];
foreach (ch in "return 16; x") units.append(ch);
units[10] = 0x0100;
writeBytes(script, utf16(false, units));
print("a unit with a zero low byte ends the script: " + dofile(script) + "\n");
writeText(script, [], "return 5;" + (0).tochar() + " this is never compiled");
print("a zero byte ends a plain script: " + dofile(script) + "\n");
writeBytes(script, [0xEF, 0xBB, 0x20]);
try { loadfile(script); } catch (e) print("broken utf-8 bom: " + e + "\n");
writeBytes(script, [0xEF, 0xBB]);
try { loadfile(script); } catch (e) print("cut utf-8 bom: " + e + "\n");
writeBytes(script, []);
print("an empty file gives " + typeof loadfile(script) + " returning " + show(dofile(script)) + "\n");

// loadfile returns the closure; dofile runs with the caller's this
writeText(script, [], "return this.marker;");
local fn = loadfile(script);
print("loadfile gives " + typeof fn + ", called with a table: " + fn.call({ marker = "T" }) + "\n");
marker <- "root";
print("dofile this: " + dofile(script) + "\n");

// errors
writeText(script, [], "local x = ;");
try { loadfile(script); } catch (e) print("compile error: " + e + "\n");
try { dofile(dir + "kst_no_such_file.nut"); } catch (e) print("missing: " + e + "\n");
try { loadfile(dir); } catch (e) print("a folder: " + e + "\n");
try { file(dir + "kst_no_such_dir/x", "rb"); } catch (e) print("open: " + e + "\n");
try { file(path); } catch (e) print("no mode: " + e + "\n");
try { file(path, "rb", 1); } catch (e) print("three arguments: " + e + "\n");
try { file(1, "rb"); } catch (e) print("a number for the name: " + e + "\n");
try { file(path, 1); } catch (e) print("a number for the mode: " + e + "\n");
try { file(path, "zz"); } catch (e) print("a wrong mode: " + e + "\n");
writeText(script, [], "throw \"inner\";");
try { dofile(script); } catch (e) print("runtime error: " + e + "\n");

// compiled closures saved and loaded back
local saved = dir + "kst_stdlib_io.cnut";
writeclosuretofile(saved, function(a, b) { return a * b + 1; });
print("closure file: " + loadfile(saved)(6, 7) + "\n");
remove(saved);

stdout.writen('o', 'b');
stdout.writen('k', 'b');
stdout.writen('\n', 'b');
// the standard streams belong to the host: closing one leaves it open
stdout.close();
stdout.writen('!', 'b');
stdout.writen('\n', 'b');
print("stdin " + typeof stdin + " stderr " + typeof stderr + "\n");
try { clone stdout; } catch (e) print("clone stdout: " + e + "\n");
remove(path);
remove(script);
