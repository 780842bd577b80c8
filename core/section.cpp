// Sections: lookups by name, the section list, splines of a section and the
// blend/alpha bracket section types draw inside.
#include "core/section.h"

#include <GL/gl.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/spline.h"
#include "core/settings.h"
#include "core/log.h"

// vsnprintf cuts a requireCount message longer than SECTION_MESSAGE_SIZE - 1 characters to fit.
enum { SECTION_MESSAGE_SIZE = 1024 };

// Operations take no arguments, so callOperation sets this before each call, and sectionSpline
// reads it. Only callOperation and freeSection write it.
Section *currentSection;

// sectionType reads operations through this pointer; names and findSectionType still read
// sectionTypes directly.
static const SectionType *typesInUse = sectionTypes;

const SectionType &sectionType(int index)
{
    // An index outside the registry ends the program after the report instead of returning a row.
    if (index < 0 || index >= SECTION_TYPE_COUNT) {
        engineError("Section type %d outside the registry of %d types", index, SECTION_TYPE_COUNT);
        abort();
    }
    return typesInUse[index];
}

void useSectionTypes(const SectionType *table)
{
    typesInUse = table ? table : sectionTypes;
}

// Script names drop the GL_ prefix and match ignoring case, so "src_alpha" gives GL_SRC_ALPHA.
static const NamedValue blendFactors[] = {
    {"ZERO", GL_ZERO},
    {"ONE", GL_ONE},
    {"DST_COLOR", GL_DST_COLOR},
    {"ONE_MINUS_DST_COLOR", GL_ONE_MINUS_DST_COLOR},
    {"SRC_ALPHA", GL_SRC_ALPHA},
    {"ONE_MINUS_SRC_ALPHA", GL_ONE_MINUS_SRC_ALPHA},
    {"DST_ALPHA", GL_DST_ALPHA},
    {"ONE_MINUS_DST_ALPHA", GL_ONE_MINUS_DST_ALPHA},
    {"CONSTANT_COLOR", GL_CONSTANT_COLOR},
    {"ONE_MINUS_CONSTANT_COLOR", GL_ONE_MINUS_CONSTANT_COLOR},
    {"CONSTANT_ALPHA", GL_CONSTANT_ALPHA},
    {"ONE_MINUS_CONSTANT_ALPHA", GL_ONE_MINUS_CONSTANT_ALPHA},
    {"SRC_ALPHA_SATURATE", GL_SRC_ALPHA_SATURATE},
    {"SRC_COLOR", GL_SRC_COLOR},
    {"ONE_MINUS_SRC_COLOR", GL_ONE_MINUS_SRC_COLOR},
};

static const NamedValue alphaFunctions[] = {
    {"NEVER", GL_NEVER},     {"LESS", GL_LESS},         {"EQUAL", GL_EQUAL},
    {"LEQUAL", GL_LEQUAL},   {"GREATER", GL_GREATER},   {"NOTEQUAL", GL_NOTEQUAL},
    {"GEQUAL", GL_GEQUAL},   {"ALWAYS", GL_ALWAYS},
};

// N is deduced from the array itself, so the count passed on can never differ from the table's
// length.
template <size_t N>
static int32_t findIn(const NamedValue (&table)[N], const char *name)
{
    return findNamedValue(table, N, name);
}

int32_t findNamedValue(const NamedValue *table, size_t count, const char *name)
{
    for (size_t i = 0; i < count; i++) {
        if (strcasecmp(table[i].name, name) == 0)
            return table[i].value;
    }
    // GL_ZERO is 0, a valid result, so -1 is what marks a name that is not in the table.
    return -1;
}

int32_t findBlendFactor(const char *name)
{
    return findIn(blendFactors, name);
}

int32_t findAlphaFunc(const char *name)
{
    return findIn(alphaFunctions, name);
}

int32_t findSectionType(const char *name)
{
    // Returns the registry row, the value a section keeps in typeIndex, not a GL value.
    for (int32_t i = 0; i < SECTION_TYPE_COUNT; i++) {
        if (strcasecmp(sectionTypes[i].name, name) == 0)
            return i;
    }
    return -1;
}

bool sectionHasType(const Section *section)
{
    return section->typeIndex >= 0 && section->typeIndex < SECTION_TYPE_COUNT;
}

const char *sectionTypeName(const Section *section)
{
    return sectionHasType(section) ? sectionTypes[section->typeIndex].name : "unknown";
}

void callOperation(Section *section, SectionOperation SectionType::*operation)
{
    if (!sectionHasType(section))
        return;
    // currentSection stays on this section after the operation returns.
    currentSection = section;
    (sectionType(section->typeIndex).*operation)();
}

// ---------------------------------------------------------------------------
// The section list

Section *newSection()
{
    // calloc zero-fills the record, so its links are null and its counts and holds are empty;
    // freeSection on a fresh section frees only the block.
    Section *section = static_cast<Section *>(calloc(1, sizeof(Section)));
    if (!section) {
        engineError("Out of memory for a new section");
        abort();
    }
    // The only field not left at zero.
    section->enabled = 1;
    return section;
}

void linkSection(Section *section)
{
    section->prev = nullptr;
    // Pushing at the head keeps sectionList newest first.
    section->next = demoSystem.sectionList;
    if (section->next)
        section->next->prev = section;
    demoSystem.sectionList = section;
}

void unlinkSection(Section *section)
{
    // A section that has no prev and is not the head is in no list, so the head stays as it is.
    if (section->prev)
        section->prev->next = section->next;
    else if (demoSystem.sectionList == section)
        demoSystem.sectionList = section->next;
    if (section->next)
        section->next->prev = section->prev;
    // With both links cleared, a second unlink of the same section changes nothing.
    section->next = section->prev = nullptr;
}

void replaceSection(Section *section, Section *replacement)
{
    // Only the sectionList links move; the ready and run queue links of both sections stay as they
    // were.
    replacement->prev = section->prev;
    replacement->next = section->next;
    if (section->prev)
        section->prev->next = replacement;
    else
        demoSystem.sectionList = replacement;
    if (section->next)
        section->next->prev = replacement;
    section->next = section->prev = nullptr;
}

void freeSection(Section *section)
{
    // No operation runs on a freed section through a stale pointer.
    if (currentSection == section)
        currentSection = nullptr;
    // Holds and vars go first, then the script's strings and splines. The section is not taken out
    // of sectionList here, so callers unlink it first.
    releaseSection(section);
    for (int i = 0; i < section->stringNum; i++)
        free(section->strings[i]);
    for (int i = 0; i < section->splineNum; i++) {
        // spline_free returns on null, so a spline slot that never loaded is skipped.
        spline_free(section->splines[i]);
        free(section->splineFiles[i]);
    }
    free(section);
}

void freeAllSections()
{
    // Each pass takes the current head until unlinking leaves the list empty.
    while (Section *section = demoSystem.sectionList) {
        unlinkSection(section);
        freeSection(section);
    }
}

// ---------------------------------------------------------------------------
// Loading and releasing

// Written only by loadSection, for the length of one load.
static SectionLoadOrigin originOfLoad = LOAD_AT_START;

bool loadSection(Section *section, SectionLoadOrigin origin)
{
    // Errors are counted rather than returned, so a failure in the splines, the preload or the
    // load all make the result false.
    int errorsBefore = engineErrorCount();
    // The outer origin is kept and put back, so a load started inside another one leaves the outer
    // load's origin as it found it.
    SectionLoadOrigin outer = originOfLoad;
    originOfLoad = origin;
    setupSplines(section);
    // The loading sequence already ran every type's preload.
    if (origin != LOAD_AT_START)
        callOperation(section, &SectionType::preload);
    callOperation(section, &SectionType::load);
    originOfLoad = outer;
    return engineErrorCount() == errorsBefore;
}

bool sectionLoadShares()
{
    // True for LOAD_AT_START and LOAD_ON_RELOAD; only LOAD_ON_EDIT reads every file anew.
    return originOfLoad != LOAD_ON_EDIT;
}

void holdForSection(Section *section, ReleaseFunction release, uintptr_t handle, HeldState state,
                    uint32_t stateBytes)
{
    // A linear scan. An entry counts as the same when both its release function and its handle
    // match.
    for (int i = 0; i < section->holdCount; i++) {
        if (section->holds[i].release == release && section->holds[i].handle == handle)
            return;
    }
    if (section->holdCount == section->holdCapacity) {
        // Capacity grows 0, 8, 16, 32 and so on, doubling each time it fills.
        int capacity = section->holdCapacity ? section->holdCapacity * 2 : 8;
        void *grown = realloc(section->holds, capacity * sizeof(SectionHold));
        if (!grown) {
            engineError("Out of memory for what a section holds");
            abort();
        }
        section->holds = static_cast<SectionHold *>(grown);
        section->holdCapacity = capacity;
    }
    section->holds[section->holdCount++] = {release, handle, state, stateBytes};
}

void freeSectionVars(Section *section)
{
    free(section->vars);
    section->vars = nullptr;
}

void releaseSection(Section *section)
{
    // Newest first: a formula inside a particle system goes before the
    // system that contains it.
    while (section->holdCount > 0) {
        // The count drops before the release runs, so the entries still held never include one
        // already given back.
        const SectionHold hold = section->holds[--section->holdCount];
        hold.release(hold.handle);
    }
    // The array is cleared with it, so a later load of the same section starts again from an empty
    // hold list.
    free(section->holds);
    section->holds = nullptr;
    section->holdCapacity = 0;
    freeSectionVars(section);
}

bool requireCount(int count, int needed, const char *format, ...)
{
    if (count == needed)
        return true;
    // The message is formatted only when the counts differ.
    char message[SECTION_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // Passed through "%s" so that a '%' inside the formatted text is not read as a directive.
    sectionError("%s", message);
    return false;
}

float sectionProgress(const Section *section)
{
    // For example, 3 s elapsed of a 12 s window gives 0.25.
    return section->duration > 0 ? section->elapsed / section->duration : 1.0f;
}

// ---------------------------------------------------------------------------
// Splines

void setupSplines(Section *section)
{
    // spline_set_duration spaces the keys evenly. Five keys over 8 s sit 2 s apart.
    for (int i = 0; i < section->splineNum; i++) {
        Spline *spline = spline_load(section->splineFiles[i]);
        // Slots before the failing file already hold their new splines. That slot and later ones
        // keep what they had.
        if (!spline)
            return;
        spline_set_duration(spline, section->splineDurations[i]);
        // The old spline goes only once its replacement has loaded.
        spline_free(section->splines[i]);
        section->splines[i] = spline;
    }
}

void sectionSpline(int index, float time, float *result)
{
    const Section *section = currentSection;
    // An unloaded slot is null, as on a fresh section or after a failed setupSplines. Either way
    // `result` is left untouched.
    if (index < 0 || index >= section->splineNum || !section->splines[index]) {
        engineError("Spline not found for section %s", section->identifier);
        return;
    }
    spline_evaluate(section->splines[index], time, result);
}
