// The order in which the engine starts and stops.
#include "kernel/demo.h"
#include "kernel/reload.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics/texture.h"
#include "graphics/video.h"
#include "kernel/capture.h"
#include "core/log.h"
#include "core/script.h"
#include "net/sockets.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "sound/music.h"

const char *runDirectoryFromArguments(int argc, char **argv)
{
    static char programDirectory[4096];
    if (argc > 1)
        return argv[1];
    const char *program = argc > 0 ? argv[0] : "";
    const char *lastSeparator = strrchr(program, '/');
    if (!lastSeparator)
        return ".";
    snprintf(programDirectory, sizeof(programDirectory), "%.*s",
             static_cast<int>(lastSeparator - program), program);
    return programDirectory;
}

void initKernel()
{
    setDefaultSettings();
    demoSystem.sectionList = nullptr;
    engineTrace("dkernel: variables inited to default state.\n");
    gl_defaults();
    engineTrace("OpenGL environment created.\n");
    // A directory that cannot be entered leaves the scripts to be looked for
    // where we are.
    platformChangeDirectory(demoSystem.runDirectory);
    loadScripts("data");
    engineTrace("Scripts loaded\n");
}

void startKernel(int argc, char **argv, bool keepCameraFile)
{
    engineTrace("Morvane: Starting up...\n");
    setFatalErrorCleanup(engineShutdown);
    replaceString(&demoSystem.runDirectory, runDirectoryFromArguments(argc, argv));
    engineTrace("Morvane: Got arguments\n");
    // The free-camera recording starts afresh with every run.
    if (!keepCameraFile)
        remove("camera.cam");
    engineTrace("Morvane: Cleaning old camera files");
    initKernel();
    engineTrace("Morvane: Scripts Loaded\n");
    if (demoSystem.slave)
        engineTrace("Morvane: Running in network slave mode\n");
    else
        engineTrace("Morvane: Running in standalone mode\n");
    // The configuration dialog step shows nothing; config_dialog is only stored.
    engineTrace("Morvane: Config Dialog executed\n");
}

void benchmarkScore(char *text, int size)
{
    text[0] = '\0';
    if (demoSystem.bench && demoSystem.currentTime > 0.0f)
        snprintf(text, size, "Score: %.2f",
                 demoSystem.frameCount / demoSystem.currentTime * 166.66667f);
}

void engineShutdown()
{
    // Frames still on their way to disk are part of the recording.
    finishRecording();
    if (demoSystem.sound)
        stopSound();
    gl_shutdown();
    engineTrace("Network closed.\n");
    stopNetworking();
    char score[64];
    benchmarkScore(score, sizeof(score));
    if (score[0])
        printf("%s\n", score);
    platformStopSystem();
}
