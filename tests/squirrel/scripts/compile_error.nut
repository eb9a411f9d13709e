print("before\n");
local ok = 1;
local broken = (ok + ;
