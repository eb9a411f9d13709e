function foo(a) {
  local b = a + 1;
  return b.x;
}
foo(1);
