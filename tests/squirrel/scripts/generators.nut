// Generators: yield, resume, states, foreach over a generator.
function range(n) {
    for (local i = 0; i < n; i++) yield i;
    return "done";
}
local g = range(3);
print(g.getstatus() + "\n");
print(resume g); print(resume g); print(resume g); print(" " + resume g + "\n");
print(g.getstatus() + "\n");
try { resume g; } catch (e) { print(e + "\n"); }
local sum = 0;
foreach (v in range(5)) sum += v;
print(sum + "\n");
foreach (i, v in range(3)) print(i + ":" + v + " ");
print("\n");

// a generator keeps its locals and its handlers between resumes
function guarded() {
    local total = 0;
    try {
        yield total += 1;
        yield total += 10;
        throw "inside";
    } catch (e) {
        yield e + " " + total;
    }
}
foreach (v in guarded()) print(v + "\n");

// generators as arguments and nested generators
function squares(src) { foreach (v in src) yield v * v; }
local out = "";
foreach (v in squares(range(4))) out += v + " ";
print(out + "\n");

// a generator running code that fails
function failing() { yield 1; local x = null; x.y; }
local fg = failing();
resume fg;
try { resume fg; } catch (e) { print(e + " " + fg.getstatus() + "\n"); }
