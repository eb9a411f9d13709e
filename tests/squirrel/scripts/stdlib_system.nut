// system library: environment, time and dates, shell commands, renaming and removing files.
print("getenv missing: " + getenv("KST_SURELY_NOT_SET_VARIABLE") + "\n");
print("getenv PATH is a string: " + (typeof getenv("PATH") == "string") + "\n");

local t = time();
print("time is an integer: " + (typeof t == "integer" && t > 1000000000) + "\n");
print("clock is a float: " + (typeof clock() == "float" && clock() >= 0) + "\n");

local d = date(0, 'u');
print(format("epoch %04d-%02d-%02d %02d:%02d:%02d wday %d yday %d\n", d.year, d.month + 1, d.day,
             d.hour, d.min, d.sec, d.wday, d.yday));
d = date(1234567890, 'u');
print(format("%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d\n", d.year, d.month + 1, d.day,
             d.hour, d.min, d.sec, d.wday, d.yday));
local now = date();
print("date() has a year: " + (now.year >= 2024) + "\n");

print("system exit status: " + (system("exit 3") != 0) + " " + system("true") + "\n");

local tmp = getenv("TMPDIR");
local name = (tmp ? tmp : "/tmp") + "/kst_stdlib_system.tmp";
local f = file(name, "w");
f.writen('x', 'b');
f.close();
rename(name, name + "2");
try { remove(name); } catch (e) print("remove old name: " + e + "\n");
remove(name + "2");
try { rename(name, name + "3"); } catch (e) print("rename missing: " + e + "\n");
