// io: the file class, stdout/stderr, loadfile/dofile with and without byte order marks.
local tmp = getenv("TMPDIR");
local dir = (tmp ? tmp : "/tmp") + "/";
local path = dir + "kst_stdlib_io.bin";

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

local f = file(path, "wb+");
print("typeof " + typeof f + ", instanceof stream " + (f instanceof stream) + "\n");
f.writen(-5, 'i');
f.writen(2.5, 'f');
local b = blob();
b.writen(0xABCD, 'w');
f.writeblob(b);
print("len " + f.len() + " tell " + f.tell() + " flush " + f.flush() + "\n");
f.seek(0);
print("read back " + f.readn('i') + " " + f.readn('f') + " " + format("%x", f.readn('w')) + "\n");
print("eos before reading past the end: " + f.eos() + "\n");
try { f.readn('b'); } catch (e) print("read past end: " + e + "\n");
print("eos after: " + f.eos() + "\n");
f.seek(-2, 'e');
local tail = f.readblob(10);
print("readblob at the end: " + tail.len() + " bytes\n");
f.close();
try { f.tell(); } catch (e) print("after close: " + e + "\n");

// append mode keeps what is there
f = file(path, "ab");
f.writen(7, 'b');
f.close();
f = file(path, "rb");
print("after append len " + f.len() + "\n");
f.close();

// scripts: plain, UTF-8 BOM, UTF-16 LE and BE BOMs
local script = dir + "kst_stdlib_io.nut";
writeText(script, [], "return 6 * 7;");
print("dofile plain " + dofile(script) + "\n");
writeText(script, [0xEF, 0xBB, 0xBF], "return \"utf8\";");
print("dofile utf-8 bom " + dofile(script) + "\n");
local le = [0xFF, 0xFE], be = [0xFE, 0xFF];
foreach (ch in "return 16;") {
    le.append(ch); le.append(0);
    be.append(0); be.append(ch);
}
writeBytes(script, le);
print("dofile utf-16le " + dofile(script) + "\n");
writeBytes(script, be);
print("dofile utf-16be " + dofile(script) + "\n");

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
try { file(dir + "kst_no_such_dir/x", "rb"); } catch (e) print("open: " + e + "\n");
try { file(path); } catch (e) print("no mode: " + e + "\n");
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
print("stdin " + typeof stdin + " stderr " + typeof stderr + "\n");
remove(path);
remove(script);
