// Threads: newthread, call, suspend, wakeup and their states.
function worker(a, b) {
    print("start " + a + " " + b + "\n");
    local x = suspend("first");
    print("woke with " + x + "\n");
    local y = suspend("second");
    print("woke again with " + y + "\n");
    return "finished";
}
local th = newthread(worker);
print(th.getstatus() + "\n");
print(th.call(1, 2) + "\n");
print(th.getstatus() + "\n");
print(th.wakeup("A") + "\n");
print(th.wakeup("B") + "\n");
print(th.getstatus() + "\n");
try { th.wakeup(1); } catch (e) { print(e + "\n"); }
print(th.call(3, 4) + "\n");
print(th.wakeup() + "\n");
print(th.wakeup() + "\n");
local bad = newthread(function() { suspend(1); local t = {}; return t.missing; });
bad.call();
try { bad.wakeup(); } catch (e) { print("caught " + e + " " + bad.getstatus() + "\n"); }
