// The boot benchmark's anchor: the least program with kst's OpenGL set-up (an SDL window of
// 1280 x 720 with an OpenGL 3.3 core context, the offscreen video driver when no display is set)
// that presents one cleared frame and ends.
#include "bench/PlainGL.h"

int main() {
    bench::PlainGL gl(1280, 720);
    if (!gl.context) return 1;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(gl.window);
    glFinish();
    return 0;
}
