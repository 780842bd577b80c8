// Start-up time: how long after its process starts the engine shows the
// first frame of a demo, for an empty demo (nothing but its loading
// section) and for the tour, against a bare program that only opens the
// same window and GL context and shows one cleared frame.
//
// The first frame is seen from outside through the frame pipe: every run
// is made with `record 1` (a script of its own added to the demo's) and
// --frame-fd, so the engine sends its first frame down the pipe as soon as
// the frame is drawn, after the loading screen and everything it loads.
// The bare program (this one, started again with --bare) opens its window,
// clears it, reads it back and sends it down a pipe the same way (and only
// then presents it, as the engine recording to a pipe presents nothing, so
// both are timed to a frame drawn and read back). A time
// runs from just before the process is started to the moment the whole
// first frame has arrived; each kind keeps its best of a few runs, which
// take turns, as the machine is shared. Needs a display (Xvfb with
// llvmpipe).
#include <GL/gl.h>
#include <SDL/SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/frame_pipe.h"
#include "core/tga.h"
#include "kernel/capture.h"

enum { TRIES = 7 };

static const char *const ENGINE = GLIMRA_BINARY_DIR "/glimra";
static const char *const TOUR_DATA = GLIMRA_SOURCE_DIR "/examples/tour/data";

using Clock = std::chrono::steady_clock;

// The window a demo opens: what the bare program must open as well.
struct Window {
    int width, height;
    bool accumulation;
};

struct Demo {
    const char *name;
    std::string runDirectory;
    Window window;
};

// ---------------------------------------------------------------------------
// The bare program

// The engine's requests for a demo's window (its defaults, and the
// accumulation buffer the tour asks for); the frame as a TGA file would
// hold it.
static int bareWindow(int fd, const Window &window)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return 1;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    if (window.accumulation) {
        for (SDL_GLattr size : {SDL_GL_ACCUM_RED_SIZE, SDL_GL_ACCUM_GREEN_SIZE,
                                SDL_GL_ACCUM_BLUE_SIZE, SDL_GL_ACCUM_ALPHA_SIZE})
            SDL_GL_SetAttribute(size, 8);
    }
    SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, 1);
    SDL_WM_SetCaption("bench_startup", nullptr);
    if (!SDL_SetVideoMode(window.width, window.height, 0, SDL_OPENGL | SDL_HWSURFACE))
        return 1;
    std::vector<uint8_t> frame(TGA_HEADER_SIZE + window.width * window.height * 3);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, window.width, window.height, GL_BGR, GL_UNSIGNED_BYTE,
                 frame.data() + TGA_HEADER_SIZE);
    frame[2] = 2;
    frame[12] = window.width & 0xff;
    frame[13] = window.width >> 8;
    frame[14] = window.height & 0xff;
    frame[15] = window.height >> 8;
    frame[16] = 24;
    bool sent = write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    SDL_GL_SwapBuffers();
    SDL_Quit();
    return sent ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Timing a process to its first frame

static bool readExactly(int fd, uint8_t *bytes, size_t count)
{
    while (count > 0) {
        ssize_t got = read(fd, bytes, count);
        if (got <= 0)
            return false;
        bytes += got;
        count -= got;
    }
    return true;
}

static void drain(int fd)
{
    uint8_t bytes[65536];
    while (read(fd, bytes, sizeof(bytes)) > 0) {
    }
}

// Starts `arguments` in `directory` with the write end of a pipe as
// FRAME_DESCRIPTOR and returns the seconds until one whole frame has come
// down the pipe; then asks the process to quit (as a window close would),
// reads whatever it still sends and waits for it. Exits on a failure.
static double secondsToFirstFrame(const std::string &directory,
                                  const std::vector<std::string> &arguments)
{
    int frames[2];
    if (pipe(frames) != 0) {
        perror("pipe");
        exit(1);
    }
    Clock::time_point start = Clock::now();
    pid_t child = startOnFramePipe(arguments, directory, frames);
    uint8_t bytes[TGA_HEADER_SIZE];
    bool whole = readExactly(frames[0], bytes, sizeof(bytes));
    const TgaHeader header = tga_read_header(bytes);
    std::vector<uint8_t> pixels(whole ? static_cast<size_t>(header.width) * header.height * 3 : 0);
    whole = whole && readExactly(frames[0], pixels.data(), pixels.size());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    kill(child, SIGTERM);
    drain(frames[0]);
    close(frames[0]);
    waitpid(child, nullptr, 0);
    if (!whole) {
        fprintf(stderr, "%s sent no frame (run in %s)\n", arguments[0].c_str(), directory.c_str());
        exit(1);
    }
    return seconds;
}

static double engineSeconds(const Demo &demo)
{
    return secondsToFirstFrame(demo.runDirectory,
                               {ENGINE, "--frame-fd", std::to_string(FRAME_DESCRIPTOR), "."});
}

static double bareSeconds(const std::string &self, const Window &window)
{
    return secondsToFirstFrame("/", {self, "--bare", std::to_string(window.width),
                                     std::to_string(window.height),
                                     window.accumulation ? "1" : "0"});
}

// ---------------------------------------------------------------------------
// The demos

static void writeText(const std::string &path, const char *text)
{
    FILE *file = fopen(path.c_str(), "w");
    if (!file || fputs(text, file) < 0 || fclose(file) != 0) {
        fprintf(stderr, "can't write %s\n", path.c_str());
        exit(1);
    }
}

static void writePicture(const std::string &path, int side, uint8_t grey)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 3, grey);
    writeTGA(path.c_str(), pixels.data(), side, side, 0);
}

// Recorded through the pipe; read after the demo's own scripts.
static void addRecordingScript(const std::string &run)
{
    writeText(run + "/data/zz_bench_startup.glm", "record 1\n");
}

static std::string emptyDemo(const std::string &root)
{
    std::string run = root + "/empty";
    for (const char *directory : {"", "/data", "/data/fonts"})
        mkdir((run + directory).c_str(), 0755);
    writePicture(run + "/data/back.tga", 256, 40);
    writePicture(run + "/data/front.tga", 256, 200);
    writePicture(run + "/data/fonts/font.tga", 256, 255);
    writeText(run + "/data/demo.glm",
              "demo_end 10\n"
              "[loading]\nstart 0\nend 0.01\nstring data/back.tga\nstring data/front.tga\n"
              "param 1 1 1 1  0.1 0.1 0.9 0.15  1 1 1 0.5  0.09 0.09 0.91 0.16  0.005\n");
    addRecordingScript(run);
    return run;
}

// The tour's own files, linked, with the recording script beside them.
static std::string tourDemo(const std::string &root)
{
    std::string run = root + "/tour";
    mkdir(run.c_str(), 0755);
    std::string link = "mkdir '" + run + "/data' && ln -s '" + TOUR_DATA + "'/* '" + run +
                       "/data/'";
    if (system(link.c_str()) != 0) {
        fprintf(stderr, "can't link the tour's files into %s\n", run.c_str());
        exit(1);
    }
    addRecordingScript(run);
    return run;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--bare") == 0)
        return bareWindow(FRAME_DESCRIPTOR, {atoi(argv[2]), atoi(argv[3]), atoi(argv[4]) != 0});
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "bench_startup needs a display (run it under Xvfb)\n");
        return 1;
    }
    char scratch[] = "/tmp/bench-startup-XXXXXX";
    if (!mkdtemp(scratch))
        return 1;
    std::string self = "/proc/self/exe";
    char path[4096];
    ssize_t length = readlink(self.c_str(), path, sizeof(path) - 1);
    if (length > 0)
        self.assign(path, length);

    // The tour opens a 640 x 480 window with an accumulation buffer.
    const Demo demos[] = {{"empty", emptyDemo(scratch), {640, 480, false}},
                          {"tour", tourDemo(scratch), {640, 480, true}}};
    double bare[2] = {1e9, 1e9}, engine[2] = {1e9, 1e9};
    for (int i = 0; i < TRIES; i++) {
        for (int d = 0; d < 2; d++) {
            bare[d] = std::min(bare[d], bareSeconds(self, demos[d].window));
            engine[d] = std::min(engine[d], engineSeconds(demos[d]));
        }
    }
    system(("rm -rf '" + std::string(scratch) + "'").c_str());

    printf("Start-up to the first frame, from the process start (best of %d runs)\n", TRIES);
    printf("%-44s %10s %8s\n", "", "seconds", "ratio");
    for (int d = 0; d < 2; d++) {
        printf("%-44s %10.3f %8s\n",
               demos[d].window.accumulation ? "bare window and context (with accumulation)"
                                            : "bare window and context",
               bare[d], "1.00");
        printf("%-44s %10.3f %8.2f\n", (std::string("engine, ") + demos[d].name + " demo").c_str(),
               engine[d], engine[d] / bare[d]);
    }
    for (int d = 0; d < 2; d++)
        printf("ratio: startup_%s_over_bare_window %.3f\n", demos[d].name, engine[d] / bare[d]);
    return 0;
}
