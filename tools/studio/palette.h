// The timeline's palette: every section type in registry order, with its
// family (which colours it on the timeline) and a starting text that loads
// in the demo being edited. A text names only files the demo has and
// settings it makes; a type whose needs the demo lacks gets no text but the
// reason instead.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct ScriptModel;

// A spline file and how many values each of its keys holds.
struct PaletteSpline {
    std::string path;
    int channels;
};

// What starting texts may name. Files are the first of their kind under the
// run directory's data folder, in path order, as paths relative to the run
// directory ("data/images/x.tga"), the way the engine opens them; "" when
// the demo has none.
struct PaletteDemo {
    std::string picture, model, properties, vertexShader, fragmentShader, music;
    std::vector<PaletteSpline> splines;    // every spline the engine reads, in path order
    bool accumulation = false;             // the settings ask for an accumulation buffer
    int fbo = -1;                          // the lowest FBO the settings make, or -1
};

struct PaletteEntry {
    std::string type, family;
    bool available;
    std::string text;      // when available: "[type]\nstart S\nend S+5\nlayer L\n..."
    std::string reason;    // when not: what the demo lacks
};

// Scans the run directory's data folder (links to folders followed) and the
// settings lines of `script`, those before its first section.
PaletteDemo scanPaletteDemo(const std::string &runDirectory, const std::string &script);

// One entry per section type, in registry order; each text runs from
// `start` for five seconds on `layer`.
std::vector<PaletteEntry> paletteEntries(const PaletteDemo &demo, double start, int layer);

// The answer to GET /api/palette for the demo as the model holds it:
// {"types": [{"type", "family", "text" or null, "reason" or null}]}.
// `start` and `layer` are the query's values ("" for the defaults 0); false
// with the reason when one is not a number the palette takes.
bool paletteDocument(const ScriptModel &model, const std::string &start, const std::string &layer,
                     nlohmann::json *document, std::string *error);
