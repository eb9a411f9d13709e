// Lines that callstacks report: statements are the unit, a frame in a call reports the line of
// the statement it is running, and a call that only looks like a tail call keeps its frame.
function where(level) { return getstackinfos(level + 1).line; }
function caller() { return getstackinfos(2).func + ":" + getstackinfos(2).line; }

local a = where(1)
print(a + "\n");
local b = 1 +
  2 +
  where(1)
print(b + "\n");
function f(x) {
  if (x > 1)
    return where(1)
  return 0
}
print(f(5) + "\n");
function g() {
  local r = caller()
  return r
}
print(g() + "\n");
function h() { return caller(); }
print(h() + "\n");
local t = { k = where(1),
  m = where(1) }
print(t.k + " " + t.m + "\n");
for (local i = 0;
     i < 1;
     i++)
{
  print(where(1) + "\n");
}
local arr = [where(1),
  where(1)]
print(arr[0] + " " + arr[1] + "\n");
try {
  throw where(1)
} catch (e) { print(e + " " + where(1) + "\n"); }
