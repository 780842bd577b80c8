// The studio's engine: a glimra process in slave and debug mode on a
// private copy of the run directory (links to the author's files and one
// generated script), on the display the studio has or on an Xvfb of its
// own. Edits reach it over the editor protocol, one message at a time.
#pragma once

#include <sys/types.h>

#include <string>

struct EngineChild {
    std::string engineProgram;     // the glimra beside the studio
    std::string runDirectory;      // the author's
    std::string workDirectory;     // private: run/ and the engine's log
    std::string display;           // ":N"
    pid_t engine = -1;
    pid_t xvfb = -1;               // -1 when the studio's own display is used
};

// Makes the private directory and finds a display (starting Xvfb when
// DISPLAY is not set). False with the reason.
bool prepareEngine(EngineChild *child, const std::string &runDirectory, std::string *error);

// Writes `script` as the private copy's only script and starts the engine
// on it. False with the reason.
bool startEngine(EngineChild *child, const std::string &script, std::string *error);

// Whether the engine process still runs; reaps it once it has ended.
bool engineRunning(EngineChild *child);

// One editor message and its reply; false with the reason when the engine
// does not answer.
bool engineExchange(const std::string &message, std::string *reply, std::string *error);

// Stops the engine and the studio's Xvfb by their process ids and removes
// the private directory.
void stopEngine(EngineChild *child);
