// glimra-studio RUNDIR [--port P]
//
// Edits a running demo from the browser: serves the studio's page, its API
// and its WebSocket on 127.0.0.1:P (8420 unless told), runs the engine on a
// private copy of the demo, and writes the author's scripts only when a
// page asks to save. Stops the engine on Ctrl-C or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kernel/demo.h"
#include "tools/studio/server.h"
#include "tools/studio/studio.h"

enum { DEFAULT_PORT = 8420, TICK_MILLISECONDS = 100 };

static volatile sig_atomic_t stopping = 0;

static void stopOnSignal(int)
{
    stopping = 1;
}

struct Options {
    std::string runDirectory;
    int port = DEFAULT_PORT;
};

static bool readOptions(int argc, char **argv, Options *options)
{
    for (int arg = 1; arg < argc; arg++) {
        if (strcmp(argv[arg], "--port") == 0 && arg + 1 < argc) {
            char *end;
            long port = strtol(argv[++arg], &end, 10);
            if (*end || port < 1 || port > 65535)
                return false;
            options->port = static_cast<int>(port);
        } else if (options->runDirectory.empty() && argv[arg][0] != '-') {
            options->runDirectory = argv[arg];
        } else {
            return false;
        }
    }
    return !options->runDirectory.empty();
}

// The page's files: beside the program in a build, in the shared data of
// an installed copy.
static std::string pageDirectory()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string program = length > 0 ? std::string(path, length) : "./glimra-studio";
    std::string directory = program.substr(0, program.rfind('/'));
    std::string beside = directory + "/studio";
    struct stat info;
    if (stat(beside.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return beside;
    return directory + "/../share/glimra/studio";
}

// Runs the studio thread until a signal asks to stop.
static void serve(Studio *studio)
{
    auto nextTick = std::chrono::steady_clock::now();
    while (!stopping) {
        if (StudioJob *job = nextJob(TICK_MILLISECONDS / 2))
            handleJob(studio, job);
        if (std::chrono::steady_clock::now() >= nextTick) {
            tickStudio(studio);
            nextTick += std::chrono::milliseconds(TICK_MILLISECONDS);
            if (nextTick < std::chrono::steady_clock::now())
                nextTick = std::chrono::steady_clock::now();
        }
    }
}

// civetweb waits for its handlers while it stops, and they wait for the
// studio thread: it keeps answering until the server is down.
static void stopServing(Studio *studio, mg_context *server)
{
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopServer(server);
        stopped = true;
    });
    while (!stopped) {
        if (StudioJob *job = nextJob(TICK_MILLISECONDS / 2))
            handleJob(studio, job);
    }
    stopper.join();
}

int main(int argc, char **argv)
{
    Options options;
    if (!readOptions(argc, argv, &options)) {
        fprintf(stderr, "usage: glimra-studio RUNDIR [--port P]\n");
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = stopOnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // The engine's reader reports script errors; they must not end the
    // studio.
    demoSystem.debug = 1;

    Studio studio;
    std::string error;
    if (!openStudio(&studio, options.runDirectory, &error)) {
        fprintf(stderr, "glimra-studio: %s\n", error.c_str());
        closeStudio(&studio);
        return 1;
    }
    mg_context *server = startServer(options.port, pageDirectory(), &error);
    if (!server) {
        fprintf(stderr, "glimra-studio: %s\n", error.c_str());
        closeStudio(&studio);
        return 1;
    }
    printf("glimra-studio: editing %s at http://127.0.0.1:%d/\n", options.runDirectory.c_str(),
           options.port);
    fflush(stdout);
    serve(&studio);
    stopServing(&studio, server);
    closeStudio(&studio);
    return 0;
}
