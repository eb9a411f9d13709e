// Tables, arrays and strings with their default delegates.
local t = { a = 1, "b" : 2, [3] = "three" };
t.c <- 4;
t[5.5] <- "float key";
print(t.len() + " " + t.a + " " + t.b + " " + t[3] + " " + t[5.5] + "\n");
print(("a" in t) + " " + ("z" in t) + " " + t.rawin("c") + " " + t.rawget("c") + "\n");
t.rawset("d", 5);
print(t.d + " " + t.rawdelete("d") + " " + ("d" in t) + "\n");
print(delete t.c);
print(" " + t.len() + "\n");
local keys = [];
foreach (k, v in t) keys.push(typeof k);
print(keys.len() + "\n");
local copy = clone t;
copy.a = 100;
print(t.a + " " + copy.a + "\n");
t.clear();
print(t.len() + "\n");

// iteration order does not depend on addresses: integer keys come out in hash order
local ints = {};
for (local i = 0; i < 8; i++) ints[i] <- i * i;
local order = "";
foreach (k, v in ints) order += k + " ";
print(order + "\n");
// deleting while iterating visits every remaining key once
local del = { p = 1, q = 2, r = 3, s = 4 };
local seen = 0;
foreach (k, v in del) { delete del[k]; seen++; }
print(seen + " " + del.len() + "\n");
// many inserts and deletes keep every key reachable
local big = {};
for (local i = 0; i < 1000; i++) big["k" + i] <- i;
for (local i = 0; i < 1000; i += 2) delete big["k" + i];
local sum = 0;
foreach (k, v in big) sum += v;
print(big.len() + " " + sum + " " + big.k999 + "\n");

// arrays
local a = [1, 2, 3];
a.append(4); a.push(5);
print(a.len() + " " + a.top() + " " + a.pop() + " " + a.len() + "\n");
a.insert(0, 0);
print(a[0] + " " + a.remove(0) + " " + a[0] + "\n");
a.extend([7, 8]);
print(a.len() + " " + a[5] + "\n");
a.resize(3);
print(a.len() + "\n");
a.resize(5, "x");
print(a[4] + "\n");
a.reverse();
print(a[0] + " " + a[4] + "\n");
print(a.slice(1, 3).len() + " " + a.slice(-2).len() + "\n");
print(a.find(3) + " " + a.find("nope") + "\n");
local nums = [5, 2, 9, 1, 7];
nums.sort();
local s = ""; foreach (n in nums) s += n + " "; print(s + "\n");
nums.sort(function(x, y) { return y <=> x; });
s = ""; foreach (n in nums) s += n + " "; print(s + "\n");
local mixed = [3, 1.5, 2];
mixed.sort();
print(mixed[0] + " " + mixed[2] + "\n");
print(nums.map(function(v) { return v * 2; })[0] + "\n");
nums.apply(function(v) { return -v; });
print(nums[0] + "\n");
print(nums.reduce(function(acc, v) { return acc + v; }) + "\n");
print(nums.filter(function(i, v) { return i % 2 == 0; }).len() + "\n");
local arr2 = array(3, 0);
print(arr2.len() + " " + arr2[2] + " " + array(2).len() + "\n");
local nested = [[1, 2], [3, [4, 5]]];
print(nested[1][1][0] + "\n");
local ca = clone nested;
ca[0] = "changed";
print(typeof nested[0] + "\n");
nested.clear();
print(nested.len() + "\n");

// strings
local str = "Hello, World";
print(str.len() + " " + str.slice(7) + " " + str.slice(0, 5) + " " + str.slice(-5, -1) + "\n");
print(str.find("o") + " " + str.find("o", 5) + " " + str.find("zz") + "\n");
print(str.tolower() + " " + str.toupper() + "\n");
print(str[0] + " " + str[0].tochar() + "\n");
print("10".tointeger() + 1 + " " + "2.5".tofloat() * 2 + " " + "-7".tointeger() + "\n");
print(("abc" == "abc") + " " + ("abc" < "abd") + " " + ("b" > "abc") + "\n");
print(@"verbatim \n ""quoted""" + "\n");
print("tab\there \x41\x42 \\ \"q\" '\n");
print(typeof 'c' + " " + 'c' + "\n");
