// The studio thread's state and work: the script model, the engine, the
// pages, undo and redo, the music. Everything here runs on one thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/studio/engine_child.h"
#include "tools/studio/music_analysis.h"
#include "tools/studio/script_model.h"

struct StudioJob;
struct mg_connection;

// One undoable step: the files it changed as they were before and after,
// and the sections whose engine copy follows the model.
struct StudioEdit {
    std::vector<FileSnapshot> before, after;
    std::vector<int> keys;
};

enum EngineStatus { ENGINE_CONNECTED, ENGINE_RESTARTING, ENGINE_DISCONNECTED };

struct Studio {
    ScriptModel model;
    EngineChild engine;
    EngineStatus status = ENGINE_DISCONNECTED;
    int restarts = 0;                  // engine starts after the first
    double time = 0;                   // the engine's second at the last tick
    int state = 0;                     // its play state
    std::vector<int> engineKeys;       // sections the engine has, by key
    std::vector<mg_connection *> pages;
    std::vector<StudioEdit> undo, redo;
    std::string musicFile;             // relative to the run directory; empty: none
    std::vector<float> musicParams;    // the beat detector's, as the section gives them
    bool musicAnalysed = false;
    MusicAnalysis music;
    // The engine messages of the request being answered and their replies,
    // which the page gets with the answer: [{"sent", "reply"}].
    nlohmann::json exchanges = nlohmann::json::array();
};

// Reads the scripts and starts the engine. False with the reason.
bool openStudio(Studio *studio, const std::string &runDirectory, std::string *error);

// Carries out one job of civetweb's threads.
void handleJob(Studio *studio, StudioJob *job);

// About ten times a second: the engine's time and state to every page, and
// a new engine when the old one died.
void tickStudio(Studio *studio);

void closeStudio(Studio *studio);
