// Threads: newthread, call, suspend, wakeup, getstatus, getstackinfos and their errors.
function str(v) {
    if (v == null) return "null";
    if (v == getroottable()) return "the root table";
    return "" + v;
}
function check(name, f) {
    local r;
    try { r = str(f()); } catch (e) { r = "error: " + str(e); }
    print(name + " -> " + r + "\n");
}
function worker(a) {
    local r = suspend(a + 1);
    print("  woke with " + str(r) + "\n");
    local r2 = suspend(); // hands `this` to the waker
    print("  woke again with " + str(r2) + "\n");
    return "done";
}
local th = newthread(worker);
check("typeof", function() { return typeof th + " " + type(th); });
check("new", function() { return th.getstatus(); });
check("wakeup idle", function() { return th.wakeup(); });
check("call", function() { return th.call(1); });
check("after suspend", function() { return th.getstatus(); });
check("wakeup with a value", function() { return th.wakeup("a"); });
check("wakeup without a value", function() { return th.wakeup(); });
check("finished", function() { return th.getstatus(); });
check("wakeup finished", function() { return th.wakeup(); });
check("call again", function() { return th.call(10); });
check("wakeup", function() { return th.wakeup(); });
check("wakeup", function() { return th.wakeup(); });
check("tostring", function() { return th.tostring().slice(0, 9); });
check("weakref", function() { return typeof th.weakref() + " " + (th.weakref().ref() == th); });
check("newthread(5)", function() { return newthread(5); });
check("newthread()", function() { return newthread(); });
check("arguments", function() { return newthread(function(...) { return vargv.len(); }).call(1, 2, 3); });
check("this is the root", function() { return newthread(function() { return this == getroottable(); }).call(); });
check("the root table is shared", function() {
    ::sharedValue <- 41;
    return newthread(function() { return ++::sharedValue; }).call() + " " + ::sharedValue;
});

// errors
local bad = newthread(function() { throw "thread error"; });
check("an error", function() { return bad.call(); });
check("idle after an error", function() { return bad.getstatus(); });
check("an error again", function() { return bad.call(); });
local late = newthread(function() { suspend(1); local t = {}; return t.missing; });
late.call();
check("an error after a wakeup", function() { return late.wakeup(); });
check("idle again", function() { return late.getstatus(); });
local selfwake;
selfwake = newthread(function() { return selfwake.wakeup(); });
check("waking itself", function() { return selfwake.call(); });
local status;
status = newthread(function() { return status.getstatus(); });
check("its own state", function() { return status.call(); });
local deep = newthread(function() { return [1, 2].map(function(v) { suspend(v); return v; }); });
check("suspend through a native call", function() { return deep.call(); });
check("idle", function() { return deep.getstatus(); });

// threads within threads, and generators within threads
local outer = newthread(function() {
    local inner = newthread(function() { suspend("inner suspended"); return "inner done"; });
    local r = inner.call();
    suspend(r);
    return inner.wakeup();
});
check("outer call", function() { return outer.call(); });
check("outer wakeup", function() { return outer.wakeup(); });
local gth = newthread(function() {
    local g = (function() { yield 1; suspend("suspended in a generator"); yield 2; })();
    local a = resume g;
    local b = resume g;
    return a + " " + b;
});
check("generator call", function() { return gth.call(); });
check("generator wakeup", function() { return gth.wakeup(); });

// getstackinfos of a suspended thread
local info = newthread(function(x) { local y = x * 2; suspend(y); return 1; });
info.call(9);
check("level 0", function() {
    local i = info.getstackinfos(0);
    return i.func + " line " + i.line + " x=" + i.locals.x + " y=" + i.locals.y;
});
check("level 1", function() { return info.getstackinfos(1); });
check("no level", function() { return info.getstackinfos(); });
check("a string level", function() { return info.getstackinfos("x"); });
check("an idle thread", function() { return newthread(worker).getstackinfos(0); });
// a thread reading its own stack gets it (3.0 dropped the answer and returned the level)
local me;
me = newthread(function() { return me.getstackinfos(1).func + " " + me.getstackinfos(0).func; });
check("its own", function() { return me.call(); });
// a thread cannot call itself while it runs (3.0 ran the call on top of the frames it had and
// lost the error); calling a suspended thread raises null, as in 3.0, and leaves it suspended
local selfcall;
selfcall = newthread(function() { return selfcall.call(); });
check("calling itself", function() { return selfcall.call(); });
local sleeper = newthread(function() { suspend(1); return 2; });
sleeper.call();
check("calling a suspended thread", function() { return sleeper.call(); });
check("still suspended", function() { return sleeper.getstatus() + " " + sleeper.wakeup(); });
