// The locals an error report lists: a loop's index, value and iterator, but neither the value
// foreach walks nor the value a switch tests.
local a = [1, 2, 3]
foreach (i, v in a) {
  switch (i) {
    case 2:
      local q = v.x
  }
}
