// The demo game's entry point.
print("kst demo boot\n");
