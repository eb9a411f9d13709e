#pragma once
// The game thread: it owns the main script VM and everything scripts can see, and runs the frame
// loop from the end of Boot until AppState.quit is set.

class FrameClock;

// The body of the game thread. Takes the graphics device's context for this thread, runs passes
// until AppState.quit is set, lets the context go and closes the window (through the main
// thread). The clock paces the passes; the machine's monotonic clock when none is given.
void GameLoop(FrameClock* clock = nullptr);

// One update: the System's per-frame signal (the script's update function and the frame tasks),
// the update count, and PrintScreen.
void UpdateFrame();

// One frame: scene, the renderer's frame, letterbox bars, a pending screenshot, present. False
// when the scene could not begin.
bool RenderFrame();
