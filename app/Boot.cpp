#include "app/Boot.h"

// The engine is not wired into the shell yet: the window opens and closes with nothing in it.

bool Boot() {
    return true;
}

void Shutdown() {}

void ToggleWindowMode() {}
