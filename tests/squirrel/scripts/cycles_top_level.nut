// Cycles dropped at a script's top level, while the last temporaries that held them are still
// in the registers past the locals: the collector finds all of them.
function tally(found) {
    if (found == null) return "null";
    local heads = 0, links = 0;
    foreach (o in found) {
        if ("last" in o) heads++;
        if ("prev" in o) links++;
    }
    return found.len() + " objects: " + heads + " head, " + links + " links";
}

{
    local a = {};
    local p = a;
    for (local i = 0; i < 1000; i++) { local t = {prev = p}; p = t; }
    a.last <- p;
    a = null;
    p = null;
    local r = resurrectunreachable();
    print("resurrectunreachable -> " + tally(r) + "\n");
    r = null;
    print("collectgarbage frees them -> " + collectgarbage() + "\n");
}
{
    local a = {};
    local p = a;
    for (local i = 0; i < 1000; i++) { local t = {prev = p}; p = t; }
    a.last <- p;
    a = null;
    p = null;
    local n = collectgarbage();
    print("collectgarbage -> " + n + "\n");
    print("resurrectunreachable after it -> " + tally(resurrectunreachable()) + "\n");
}
