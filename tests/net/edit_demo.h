// A demo of the section types whose loads take the most from the engine's
// tables: a picture, a morph between two 3DS models, particles born on a
// model's vertices, an extruded model and a GLSL program. The editor soak
// test and the editor benchmark replace these sections over and over.
#pragma once

#include <string>

enum EditedKind {
    EDITED_PICTURE,
    EDITED_MORPH,
    EDITED_PARTICLES,
    EDITED_EXTRUDER,
    EDITED_SHADER,
    EDITED_KIND_COUNT
};

// Variants 0 and 1 of each section load different content under the same
// id; the picture is green in variant 0 and blue in variant 1, and lies
// over everything else.
enum { EDITED_VARIANTS = 2 };

// The id of section `kind`.
const char *editedSectionId(int kind);

// The script text of section `kind` in `variant`.
std::string editedSectionText(int kind, int variant);

// Every section in variant 0, and the unbind that ends the program's
// bracket, as script text.
std::string editedDemoSections();

// Writes the files the sections name under `dataDirectory` (the run
// directory's "data"); false if one could not be written.
bool writeEditedAssets(const std::string &dataDirectory);
