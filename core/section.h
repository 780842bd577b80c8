// Sections, the registry of section types, and the name tables scripts use
// for blending and alpha testing.
#pragma once

#include <cstddef>
#include <cstdint>

struct Spline;

// Something a section took while it loaded (a picture, a model, a program,
// a formula, a particle system), given back by `release` when the section
// goes. The handle is a table index or an address.
using ReleaseFunction = void (*)(uintptr_t handle);

// What a hold carries from one frame to the next, which a checkpoint of the
// demo (farm rendering) saves and restores: nothing, a block of plain
// bytes, a formula's variables, or a particle or ray system.
enum HeldState : int32_t { HELD_NOTHING, HELD_BYTES, HELD_FORMULA, HELD_PARTICLES, HELD_RAYS };

struct SectionHold {
    ReleaseFunction release;
    uintptr_t handle;
    HeldState state;
    uint32_t stateBytes;               // size of a HELD_BYTES block at `handle`
};

enum {
    MAX_SECTION_PARAMS = 32,
    MAX_SECTION_STRINGS = 32,
    MAX_SECTION_SPLINES = 32,
    SECTION_ID_SIZE = 256,
    SECTION_TYPE_COUNT = 51,
};

// One timed entry of a script. Created zero-filled by the parser; the type's
// operations find it through currentSection.
struct Section {
    Section *next, *prev;              // sectionList
    Section *readyNext, *readyPrev;    // ready queue
    Section *runNext, *runPrev;        // run queue
    char identifier[SECTION_ID_SIZE];
    int32_t typeIndex;                 // registry index; -1 for an unknown type
    float startTime;                   // seconds; active while start <= time < end
    float endTime;
    float duration;
    int32_t layer;                     // lower layers are drawn first
    int32_t enabled;                   // 0 skips exec, not the time window
    float elapsed;                     // currentTime - startTime
    int32_t blendEnabled;
    int32_t sfactor, dfactor;          // GL blend factors
    int32_t alphaEnabled;
    int32_t alphaFunc;                 // GL comparison
    float alpha1, alpha2;              // alpha reference at start and end
    int32_t paramNum;
    float param[MAX_SECTION_PARAMS];
    int32_t stringNum;
    char *strings[MAX_SECTION_STRINGS];            // owned
    int32_t splineNum;
    Spline *splines[MAX_SECTION_SPLINES];          // owned; set by setupSplines
    char *splineFiles[MAX_SECTION_SPLINES];        // owned
    float splineDurations[MAX_SECTION_SPLINES];    // seconds
    void *vars;                        // the type's private data (malloc'd)
    SectionHold *holds;                // what its load took, in the order taken
    int32_t holdCount, holdCapacity;
};

using SectionOperation = void (*)();

// A section type: its script name and five operations, all always callable.
//
// The contract of a type, which lets an author edit a running demo for
// hours without filling a table:
// - preload runs once per type before any section loads (the loading
//   sequence runs every type's), with currentSection on the loading section.
// - load reads the section's params and strings into its vars and takes
//   what it draws with. Everything taken from a fixed table or the heap
//   beyond the vars block is entered with holdForSection (the sections'
//   take helpers do it), so that releaseSection can give it back. A load
//   that cannot work reports through sectionError and leaves the section
//   inert; it shares files by name only when sectionLoadShares() says so.
// - init and end bracket each run of the section in the time window: what
//   init creates for a run, end frees.
// - exec draws one frame and takes nothing that outlives the frame.
// - release is not an operation of its own: releaseSection gives back the
//   holds in reverse order (shared table entries count their users and go
//   with the last one), then the vars, so freed slots serve the next load.
struct SectionType {
    const char *name;
    SectionOperation preload, load, init, exec, end;
};

// The registry: SECTION_TYPE_COUNT rows, a row's index being what sections
// store. Declared here and defined by the program that links this library
// (kernel/registry.cpp in the engine and its tools), so the section record
// knows no section type.
extern const SectionType sectionTypes[];

// The type with this registry index (0 to SECTION_TYPE_COUNT - 1), through
// the table in use.
const SectionType &sectionType(int index);

// Whether the type has an operation of its own; a type not built yet has
// only empty ones.
bool sectionTypeIsBuilt(const SectionType &type);

// Replaces the table whose operations the kernel calls (null restores the
// registry), so tests can watch the timeline call them. Names still come
// from the registry.
void useSectionTypes(const SectionType *table);

// The section whose operation runs now.
extern Section *currentSection;

// A name a script may write and the value it stands for.
struct NamedValue {
    const char *name;
    int32_t value;
};

// The value of the first entry whose name equals `name` ignoring case, or -1.
int32_t findNamedValue(const NamedValue *table, size_t count, const char *name);

int32_t findSectionType(const char *name);
int32_t findBlendFactor(const char *name);
int32_t findAlphaFunc(const char *name);

// The registry name of the section's type, or "unknown".
const char *sectionTypeName(const Section *section);

// Whether the section's type exists, so that its operations may be called.
bool sectionHasType(const Section *section);

// Makes the section current and calls one of its type's operations, e.g.
// callOperation(section, &SectionType::load). Sections of unknown type are
// never called.
void callOperation(Section *section, SectionOperation SectionType::*operation);

// A new zero-filled, enabled section.
Section *newSection();

// Puts the section at the head of sectionList.
void linkSection(Section *section);

// Takes the section out of sectionList, keeping its neighbours linked.
void unlinkSection(Section *section);

// Releases the section and frees it with its strings and splines; it is
// no longer currentSection.
void freeSection(Section *section);

// Frees the section's private data, one block; what it points to is held.
void freeSectionVars(Section *section);

// Unlinks and frees every section, leaving an empty sectionList (tests and
// fuzzers start every case from nothing).
void freeAllSections();

// Where a load comes from, which decides how it finds the files its
// section names and whether its type's preload runs first:
// - LOAD_AT_START: the loading sequence, which preloaded every type
//   already; files are shared by name with what is loaded.
// - LOAD_ON_RELOAD: live reload; preload, then load sharing by name (a
//   changed file was unshared before, so it is read anew).
// - LOAD_ON_EDIT: the editor; preload, then load reading every file anew,
//   so that a file the author saved shows at once.
enum SectionLoadOrigin { LOAD_AT_START, LOAD_ON_RELOAD, LOAD_ON_EDIT };

// The one way a section is loaded: its splines, its type's preload where
// the origin asks for it, then its load. False when an error was reported
// meanwhile (the section then holds what it took until it is freed);
// engineLastError() says which.
bool loadSection(Section *section, SectionLoadOrigin origin);

// Whether the load in progress may share files by name.
bool sectionLoadShares();

// Enters something the section took, for releaseSection to give back, and
// what of it changes from frame to frame. Entering the same release and
// handle twice keeps one entry.
void holdForSection(Section *section, ReleaseFunction release, uintptr_t handle,
                    HeldState state = HELD_NOTHING, uint32_t stateBytes = 0);

// Gives back everything the section holds, newest first, and frees its
// private data; its script values stay.
void releaseSection(Section *section);

// Puts `replacement` where `section` is in sectionList and takes `section`
// out.
void replaceSection(Section *section, Section *replacement);

// The one check of a count of params, strings or splines a load needs:
// true when `count` equals `needed`, else false after reporting the
// formatted message with sectionError.
bool requireCount(int count, int needed, const char *format, ...) __attribute__((format(printf, 3, 4)));

// How far the section is through its time window, elapsed / duration; 1
// for a window of no length, so nothing divides by zero.
float sectionProgress(const Section *section);

// Loads the section's spline files and spreads their keys over their
// durations; stops at the first file that does not load.
void setupSplines(Section *section);

// Samples spline `index` of currentSection at `time` seconds into `result`
// (32 floats).
void sectionSpline(int index, float time, float *result);
