// The registry the core tests link instead of the engine's: the section
// record names its table but leaves it to the program. A few of the
// engine's type names, anywhere in the table, are all parsing needs; no
// operation does anything.
#include "core/section.h"

static void nothing() {}

// The rows of the engine's other types, named what no script line can hold.
#define UNUSED_ROW {"\n", nothing, nothing, nothing, nothing, nothing}

const SectionType sectionTypes[SECTION_TYPE_COUNT] = {
    {"loading", nothing, nothing, nothing, nothing, nothing},
    {"efxRepeat", nothing, nothing, nothing, nothing, nothing},
    {"image", nothing, nothing, nothing, nothing, nothing},
    {"light", nothing, nothing, nothing, nothing, nothing},
    {"camera", nothing, nothing, nothing, nothing, nothing},
    {"background", nothing, nothing, nothing, nothing, nothing},
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
    UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW, UNUSED_ROW,
};
