// Threads that call threads: the calls nested inside every thread of one VM count toward one
// limit, so a script that nests them without end meets the usual error instead of ending the
// program.
function mk(n) { return n == 0 ? 1 : newthread(@() mk(n - 1)).call(); }
print("shallow: " + mk(20) + "\n");
try { mk(30000); print("deep: no error\n"); } catch (e) { print("deep: " + e + "\n"); }
print("again: " + mk(20) + "\n");

// Threads resumed from inside other threads nest the same way.
function wake(n) {
    local th = newthread(function() { suspend(0); return n == 0 ? "woke" : wake(n - 1); });
    th.call();
    return th.wakeup();
}
print("shallow wakeups: " + wake(20) + "\n");
try { wake(30000); print("deep wakeups: no error\n"); } catch (e) { print("deep wakeups: " + e + "\n"); }
