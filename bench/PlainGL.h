#pragma once
// The anchors of the drawing benchmarks: a plain OpenGL 3.3 core context on a hidden window
// (the offscreen video driver when no display is set), so that a benchmark can measure the
// same work done by OpenGL directly in the same run.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace bench {

inline SDL_Window* HiddenWindow(int width, int height) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

struct PlainGL {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;

    PlainGL(int width, int height) : window(HiddenWindow(width, height)) {
        if (!window) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        context = SDL_GL_CreateContext(window);
        if (context) SDL_GL_MakeCurrent(window, context);
    }
    ~PlainGL() {
        if (context) {
            SDL_GL_MakeCurrent(window, nullptr);
            SDL_GL_DeleteContext(context);
        }
        if (window) SDL_DestroyWindow(window);
    }
    PlainGL(const PlainGL&) = delete;
    PlainGL& operator=(const PlainGL&) = delete;
};

inline GLuint LinkProgram(const char* vertex, const char* fragment) {
    GLuint program = glCreateProgram();
    for (auto [kind, text] : {std::pair{GLenum(GL_VERTEX_SHADER), vertex},
                              std::pair{GLenum(GL_FRAGMENT_SHADER), fragment}}) {
        GLuint sh = glCreateShader(kind);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        glAttachShader(program, sh);
        glDeleteShader(sh);
    }
    glLinkProgram(program);
    return program;
}

// A texture of that size with a framebuffer drawing into it.
struct PlainTarget {
    GLuint texture = 0, fbo = 0;
    int width = 0, height = 0;

    PlainTarget(int w, int h) : width(w), height(h) {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    }
    ~PlainTarget() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &texture);
    }
    PlainTarget(const PlainTarget&) = delete;
    PlainTarget& operator=(const PlainTarget&) = delete;
    void Bind() const {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glViewport(0, 0, width, height);
    }
};

} // namespace bench
