// The studio's model of a demo's scripts: every data/*.glm file held line
// by line with every byte kept, and for each section where its lines are
// and what the engine's own parser reads from them. Edits change only the
// lines they concern; saving writes only the files that changed.
// Reading goes through the engine's global parser, so the model is used from
// one thread; the running engine's settings and sections are left as they
// were.
#pragma once

#include <string>
#include <vector>

// One script file. Lines keep their endings ("\n", "\r\n", "\r", or none
// for a last line without one), so joining them gives the file back.
struct ScriptFile {
    std::string path;                  // relative to the run directory: "data/demo.glm"
    std::vector<std::string> lines;
    std::vector<std::string> savedLines;   // as the file is on disk: read or last saved
    bool changed = false;              // lines differ from savedLines
    std::string settingsError;         // the parser's last message about its settings lines, or ""
};

// One section as the engine reads it.
struct ModelSection {
    int key;                           // stable while the studio runs, never reused
    int file;                          // index into ScriptModel::files
    int firstLine, lastLine;           // its header and its last key line, from 0
    std::string type;                  // as the header names it
    std::string id;                    // empty when the section has none
    float start, end;                  // seconds
    int layer;
    bool enabled;
    std::string error;                 // the parser's last message about its lines, or "";
                                       // with the line number reading the file would give
};

struct ScriptModel {
    std::string runDirectory;
    std::vector<ScriptFile> files;     // in the order the engine reads them
    std::vector<ModelSection> sections;    // file by file, in line order
    int nextKey = 1;                   // loading again into a model goes on from here
    float demoStart = 0.0f, demoEnd = 0.0f;    // the played range the settings give
};

// What an undo needs to put one file back: its lines and the keys of its
// sections in order. Whether the file then differs from the disk is worked
// out anew, since a save may have come in between.
struct FileSnapshot {
    int file;
    std::vector<std::string> lines;
    std::vector<int> keys;
};

// One key line's key word and value, for setSectionValues.
struct SectionValue {
    std::string keyword;
    std::string value;
};

// A number as a script writes it: at most three decimals, no trailing
// zeros ("2.5", "10", "0.333").
std::string scriptNumber(double value);

// Reads every data/*.glm of the run directory. False with the reason, and
// the model as it was, when the directory has no data folder or a script
// cannot be read. Errors the parser reports in the scripts do not stop it:
// they are kept in the sections' and files' error fields.
bool loadScriptModel(const std::string &runDirectory, ScriptModel *model, std::string *error);

// The section with this key, or null.
const ModelSection *findModelSection(const ScriptModel &model, int key);

// The section's lines from its header to its last key line, verbatim.
std::string modelSectionText(const ScriptModel &model, const ModelSection &section);

// The section's text as the studio's engine reads it: the same lines with
// its id replaced by (or, without one, given) the engine id "s<key>", by
// which the studio addresses it in the engine. It ends with a line break.
std::string engineSectionText(const ScriptModel &model, const ModelSection &section);
std::string engineSectionId(int key);

// The whole demo as one script for the studio's engine: every file's
// settings lines in reading order, then `extraSettings`, then every section
// in engine form.
std::string engineScript(const ScriptModel &model, const std::string &extraSettings);

// Edits. Each returns false with the reason, and leaves the model as it
// was, when it cannot apply (no such key, a text that is not exactly one
// section the engine's parser reads without errors, a line it would write
// that the engine would not read whole: a zero byte, a line break in a
// value, more than 255 characters).

// Sets a key line of the section ("start", "end", "layer", "enabled") to
// `value`: the last line with that key gets the new value (its key and the
// blanks after it kept), or a new line is added after the last key line.
bool setSectionValue(ScriptModel *model, int key, const std::string &keyword,
                     const std::string &value, std::string *error);

// setSectionValue for several lines as one edit, checked once at the end:
// a move sets start and end together, which one at a time could pass
// through a window that ends before it starts.
bool setSectionValues(ScriptModel *model, int key, const std::vector<SectionValue> &values,
                      std::string *error);

// Removes the section's header and key lines; comments and blank lines
// stay.
bool deleteModelSection(ScriptModel *model, int key, std::string *error);

// Appends a section text to file `file` (-1: fileForNewSections) and gives
// its new key. The text's lines take the file's line endings.
bool addModelSection(ScriptModel *model, int file, const std::string &text, int *newKey,
                     std::string *error);

// Replaces the section's lines from header to last key line with `text`,
// whose lines take the file's line endings (its last line the one the
// replaced last line had).
bool replaceModelSectionText(ScriptModel *model, int key, const std::string &text,
                             std::string *error);

// File `file` as it is now, for restoreFile; the file a new section goes
// to is the one addModelSection picks for -1: the last file with a section,
// else the last file, else -1.
FileSnapshot snapshotFile(const ScriptModel &model, int file);
int fileForNewSections(const ScriptModel &model);
void restoreFile(ScriptModel *model, const FileSnapshot &snapshot);

// Writes every changed file atomically (a temporary file beside it, then a
// rename); unchanged files are not touched. False with the reason on the
// first failure.
bool saveScriptModel(ScriptModel *model, std::string *error);
