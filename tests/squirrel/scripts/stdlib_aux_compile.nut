// A compile error is reported with the source name, line and column.
local ok = 1;
local x = ;
