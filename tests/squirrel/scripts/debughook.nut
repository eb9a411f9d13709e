// The debug hook: calls and returns of every script function, lines only of code compiled with
// debug information; never for the hook itself.
local log = [];
function hook(ev, src, line, name) {
    log.push(ev.tochar() + " " + src + ":" + line + " " + name);
}

enabledebuginfo(true);
local traced = compilestring("local a = 1;\nlocal b = a + 1;\nreturn b;", "traced");
enabledebuginfo(false);
local plain = compilestring("local a = 2;\nreturn a * 3;", "plain");

setdebughook(hook);
local r1 = traced();
local r2 = plain();
setdebughook(null);
local r3 = traced();

foreach (e in log) print(e + "\n");
print(r1 + " " + r2 + " " + r3 + " " + log.len() + "\n");
