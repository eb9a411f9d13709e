// An error handler runs for each thread level an error leaves, as it always has; one that itself
// nests threads near the shared nesting limit must still let the call end in the limit's error,
// in time that grows with the limit, not with the number of failures inside its own runs.
function mk(n) { return n == 0 ? 1 : newthread(@() mk(n - 1)).call(); }
function fail(n) { if (n == 0) throw "deep"; return newthread(@() fail(n - 1)).call(); }

local seen = [];
seterrorhandler(function(e) { seen.push(e); });
try { fail(3); } catch (e) { print("plain: " + e + ", handled " + seen.len() + " times\n"); }

seen = [];
seterrorhandler(function(e) { seen.push(e); try { fail(1); } catch (x) {} });
try { fail(2); } catch (e) { print("handler failing once: " + e + ", handled " + seen.len() + " times\n"); }

foreach (m in [1, 16, 20, 30000]) {
    local calls = 0;
    seterrorhandler(function(e) { calls += 1; try { mk(m); } catch (x) {} });
    local result;
    try { result = "nested " + mk(30000); } catch (e) { result = "error: " + e; }
    print(m + ": " + result + (calls > 0 && calls <= 100 ? "" : ", " + calls + " handler calls") + "\n");
}
