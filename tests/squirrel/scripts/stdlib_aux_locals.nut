// The standard error handler prints the message, the call stack and every local by type.
class Point {}
function fail(n) {
    local f = 1.5, s = "text", b = true, z = null, t = {}, a = [], p = Point(), k = Point;
    local c = function() {}, nc = print, bl = blob(1);
    print("before the error\n");
    throw "stopped with " + n;
}
fail(3);
