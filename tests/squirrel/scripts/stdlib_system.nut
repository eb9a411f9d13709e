// system library: environment, time and dates, running programs, renaming and removing files.
print("getenv missing gives null: " + (getenv("KST_SURELY_NOT_SET_VARIABLE") == null) + "\n");
print("getenv PATH is a string: " + (typeof getenv("PATH") == "string") + "\n");

local t = time();
print("time is an integer: " + (typeof t == "integer" && t > 1000000000) + "\n");
print("clock is a float: " + (typeof clock() == "float" && clock() >= 0) + "\n");

local function show(d) {
    return format("%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d", d.year, d.month + 1, d.day,
                  d.hour, d.min, d.sec, d.wday, d.yday);
}
print("epoch " + show(date(0, 'u')) + "\n");
print(show(date(1234567890, 'u')) + "\n");
print("a float time is cut: " + show(date(1234567890.9, 'u')) + "\n");
print("before the epoch: " + show(date(-86400, 'u')) + "\n");
print("the last 32-bit second: " + show(date(2147483647, 'u')) + "\n");
local fields = [];
foreach (k, v in date(0, 'u')) fields.append(k);
fields.sort();
print("fields:");
foreach (k in fields) print(" " + k);
print("\n");
local now = date();
print("date() has a year: " + (now.year >= 2024) + "\n");
print("any format but 'u' is local time: " + (show(date(t, 'x')) == show(date(t))) + "\n");

// programs run without a shell: the words of the line are the program and its arguments
print("exit codes: " + system("true") + " " + system("false") + " " + system("sh -c \"exit 3\"") + "\n");
print("not a program: " + system("kst_no_such_program_anywhere") + " " + system("") + " "
      + system("true; false") + "\n");
system("echo no redirection > here; $HOME");
system("printf \"[%s]\" \"two words\" three");
print("\n");

local tmp = getenv("TMPDIR");
local name = (tmp ? tmp : "/tmp") + "/kst_stdlib_system.tmp";
local f = file(name, "w");
f.writen('x', 'b');
f.close();
rename(name, name + "2");
try { remove(name); } catch (e) print("remove old name: " + e + "\n");
remove(name + "2");
try { rename(name, name + "3"); } catch (e) print("rename missing: " + e + "\n");

local errors = [
    function() { return date("x"); },
    function() { return time(1); },
    function() { return getenv(1); },
    function() { return system(); },
    function() { return remove(1); },
    function() { return rename("a"); },
];
foreach (fn in errors) {
    try {
        fn();
        print("no error\n");
    } catch (e) {
        print("error: " + e + "\n");
    }
}
