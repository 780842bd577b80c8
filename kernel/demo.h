// The order in which the engine starts and stops, on top of the records of
// core/settings.h.
#pragma once

#include "core/settings.h"

// The run directory the command line asks for.
const char *runDirectoryFromArguments(int argc, char **argv);

// Start-up up to the configuration dialog: traces, arguments, removal of
// "camera.cam" (unless keepCameraFile), defaults, run directory, scripts.
void startKernel(int argc, char **argv, bool keepCameraFile);


// Defaults, run directory and scripts.
void initKernel();

// Waits for the recorded frames to be written, then releases sound, video,
// network and SDL in that order. Safe to call more
// than once and before anything was started.
void engineShutdown();

// "Score: %.2f" for a benchmark run, or empty when there is nothing to score.
// Written into `text` of `size` bytes.
void benchmarkScore(char *text, int size);
