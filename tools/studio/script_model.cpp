// The studio's script model: script files held line by line, the sections
// the engine's own parser reads from them, and edits that rewrite only the
// lines they concern.
#include "tools/studio/script_model.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/demo.h"
#include "core/log.h"
#include "core/script.h"
#include "core/section.h"
#include "platform/platform.h"

static bool fail(std::string *error, const std::string &reason)
{
    *error = reason;
    return false;
}

// ---------------------------------------------------------------------------
// Lines

static bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Cuts a text into lines that keep their endings. "\r\n" is one ending, so
// that a CRLF file has one model line per line an author sees.
static std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find_first_of("\r\n", position);
        if (end == std::string::npos)
            end = text.size();
        else
            end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back(text.substr(position, end - position));
        position = end;
    }
    return lines;
}

static size_t contentLength(const std::string &line)
{
    size_t length = line.size();
    while (length > 0 && isLineBreak(line[length - 1]))
        length--;
    return length;
}

static std::string lineContent(const std::string &line)
{
    return line.substr(0, contentLength(line));
}

static std::string lineEnding(const std::string &line)
{
    return line.substr(contentLength(line));
}

// Gives a line without an ending (the last of a file) `ending`.
static void endLine(std::string *line, const std::string &ending)
{
    if (lineEnding(*line).empty())
        *line += ending;
}

// The ending new lines of a file get: its first line's, or "\n" for a file
// that has none.
static std::string fileLineEnding(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        std::string ending = lineEnding(line);
        if (!ending.empty())
            return ending;
    }
    return "\n";
}

// Lines `begin` to `end` (not included), verbatim.
static std::string joinLines(const std::vector<std::string> &lines, size_t begin, size_t end)
{
    std::string text;
    for (size_t i = begin; i < end; i++)
        text += lines[i];
    return text;
}

// A line as readLine gives it to the parser: cut at a zero byte and after
// the characters a script line holds.
static std::string lineAsRead(const std::string &line)
{
    std::string content = lineContent(line).c_str();
    return content.substr(0, SCRIPT_LINE_SIZE - 1);
}

// What the parser makes of a line, by its first character.
enum LineKind { SKIPPED_LINE, HEADER_LINE, KEY_LINE };

static LineKind lineKind(const std::string &line)
{
    std::string read = lineAsRead(line);
    if (read.empty() || read[0] == ';')
        return SKIPPED_LINE;
    return read[0] == '[' ? HEADER_LINE : KEY_LINE;
}

// The key of a key line, split off as the parser splits it.
static std::string lineKey(const std::string &line)
{
    char key[KEY_VALUE_SIZE], value[KEY_VALUE_SIZE];
    splitKeyValue(lineAsRead(line).c_str(), key, value);
    return key;
}

static bool hasKey(const std::string &line, const std::string &keyword)
{
    return lineKind(line) == KEY_LINE && strcasecmp(lineKey(line).c_str(), keyword.c_str()) == 0;
}

// The type name the parser looks up for a header: the word after "["
// without its last character, which is meant to be the "]".
static std::string headerType(const std::string &line)
{
    std::string read = lineAsRead(line);
    size_t start = read.find_first_not_of(" \t", 1);
    if (start == std::string::npos)
        return "";
    size_t end = std::min(read.find_first_of(" \t", start), read.size());
    return read.substr(start, end - start - 1);
}

// The line with its value replaced: the blanks before the key, the key and
// the blanks after it stay, and so does the ending.
static std::string withValue(const std::string &line, const std::string &value)
{
    std::string content = lineContent(line);
    size_t keyStart = std::min(content.find_first_not_of(" \t"), content.size());
    size_t keyEnd = std::min(content.find_first_of(" \t", keyStart), content.size());
    size_t valueStart = std::min(content.find_first_not_of(" \t", keyEnd), content.size());
    std::string separator = valueStart == keyEnd ? " " : "";
    return content.substr(0, valueStart) + separator + value + lineEnding(line);
}

// The last line from `first` to `last` whose key is `keyword`, or -1.
static int lastLineWithKey(const std::vector<std::string> &lines, int first, int last,
                           const std::string &keyword)
{
    for (int i = last; i >= first; i--) {
        if (hasKey(lines[i], keyword))
            return i;
    }
    return -1;
}

// How many lines the parser counts for a model line: it ends a line at a
// CR and then reads an empty one up to the LF.
static int linesCounted(const std::string &line)
{
    return lineEnding(line) == "\r\n" ? 2 : 1;
}

// A text as the engine's parser reads it, ready to be followed by more
// lines: cut at its first zero byte, where the parser stops, and ending
// with a line break.
static std::string asEngineReads(std::string text, const std::string &ending)
{
    text.resize(std::min(text.find('\0'), text.size()));
    if (!text.empty() && !isLineBreak(text.back()))
        text += ending;
    return text;
}

// ---------------------------------------------------------------------------
// Where the sections are

// The lines the parser reads: up to the one with the file's first zero
// byte, where its reading stops.
static int readableLineCount(const std::vector<std::string> &lines)
{
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].find('\0') != std::string::npos)
            return static_cast<int>(i + 1);
    }
    return static_cast<int>(lines.size());
}

struct SectionSpan {
    int firstLine, lastLine;
};

// Each header starts a section that runs to its last key line before the
// next header; comments and blank lines after that belong to no section.
static std::vector<SectionSpan> findSections(const std::vector<std::string> &lines)
{
    std::vector<SectionSpan> spans;
    int readable = readableLineCount(lines);
    for (int i = 0; i < readable; i++) {
        LineKind kind = lineKind(lines[i]);
        if (kind == HEADER_LINE)
            spans.push_back({i, i});
        else if (kind == KEY_LINE && !spans.empty())
            spans.back().lastLine = i;
    }
    return spans;
}

// The settings lines: those before the first header that the parser reads.
static int settingsLineCount(const std::vector<std::string> &lines)
{
    int readable = readableLineCount(lines);
    for (int i = 0; i < readable; i++) {
        if (lineKind(lines[i]) == HEADER_LINE)
            return i;
    }
    return readable;
}

// ---------------------------------------------------------------------------
// Reading with the engine's parser

// What the parser reads from `text`, with debug on so that an error is
// reported and counted instead of ending the process. `error` receives the
// last message it reported, or "".
static std::vector<Section *> parseReporting(const std::string &text, const std::string &sourceName,
                                             std::string *error)
{
    int debug = demoSystem.debug;
    int errorsBefore = engineErrorCount();
    demoSystem.debug = 1;
    std::vector<Section *> parsed = parseScriptApart(text.c_str(), sourceName.c_str());
    demoSystem.debug = debug;
    *error = engineErrorCount() != errorsBefore ? engineLastError() : "";
    return parsed;
}

// Fills in what the parser reads from a section's text, which starts at
// its header and holds no other, so that the parser makes one section of it.
static void readSectionText(const std::string &text, const std::string &path,
                            ModelSection *section)
{
    std::vector<Section *> parsed = parseReporting(text, path, &section->error);
    const Section *read = parsed.front();
    section->id = read->identifier;
    section->start = read->startTime;
    section->end = read->endTime;
    section->layer = read->layer;
    section->enabled = read->enabled != 0;
    for (Section *each : parsed)
        freeSection(each);
}

// Reads the sections of `lines` at `spans`, giving them `keys` in order.
// Each section's text is parsed on its own, after as many empty lines as
// the parser counts before it in the file, so that its messages name the
// line the engine would name.
static std::vector<ModelSection> readSections(const std::string &path,
                                              const std::vector<std::string> &lines,
                                              const std::vector<SectionSpan> &spans, int file,
                                              const std::vector<int> &keys)
{
    std::vector<ModelSection> sections;
    int countedLines = 0, nextCounted = 0;
    for (size_t i = 0; i < spans.size(); i++) {
        for (; nextCounted < spans[i].firstLine; nextCounted++)
            countedLines += linesCounted(lines[nextCounted]);
        ModelSection section = {};
        section.key = keys[i];
        section.file = file;
        section.firstLine = spans[i].firstLine;
        section.lastLine = spans[i].lastLine;
        section.type = headerType(lines[section.firstLine]);
        readSectionText(std::string(countedLines, '\n') +
                            joinLines(lines, section.firstLine, section.lastLine + 1),
                        path, &section);
        sections.push_back(section);
    }
    return sections;
}


// A file's settings lines as the model gives them to the parser: `debug`
// lines become comments (on the same line numbers), since one that turned
// debug off would make the next error end the studio.
static std::string settingsText(const std::vector<std::string> &lines)
{
    std::string text;
    for (int i = 0; i < settingsLineCount(lines); i++)
        text += hasKey(lines[i], "debug") ? ";" + lineEnding(lines[i]) : lines[i];
    return text;
}

// The played range as the engine reads it: its defaults, then every file's
// settings lines in reading order. The running engine's settings are put
// back afterwards.
static void readSettings(ScriptModel *model)
{
    std::vector<SavedSetting> saved = saveSettings();
    setDefaultSettings();
    for (ScriptFile &file : model->files) {
        // Settings lines come before any header, so they make no section.
        parseReporting(settingsText(file.lines), file.path, &file.settingsError);
    }
    model->demoStart = demoSystem.demo_start;
    model->demoEnd = demoSystem.demo_end;
    restoreSettings(saved);
}

// ---------------------------------------------------------------------------
// Sections of the model

static std::vector<int> keysOfFile(const ScriptModel &model, int file)
{
    std::vector<int> keys;
    for (const ModelSection &section : model.sections) {
        if (section.file == file)
            keys.push_back(section.key);
    }
    return keys;
}

// The section's place among those of its file.
static int indexInFile(const ScriptModel &model, const ModelSection &section)
{
    int index = 0;
    for (const ModelSection &other : model.sections) {
        if (other.key == section.key)
            return index;
        index += other.file == section.file;
    }
    return -1;
}

// Puts `sections` (all of file `file`) in place of the file's old ones.
static void replaceFileSections(ScriptModel *model, int file,
                                const std::vector<ModelSection> &sections)
{
    std::vector<ModelSection> &all = model->sections;
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const ModelSection &section) { return section.file == file; }),
              all.end());
    auto place = std::find_if(all.begin(), all.end(),
                              [&](const ModelSection &section) { return section.file > file; });
    all.insert(place, sections.begin(), sections.end());
}

// Gives file `file` new lines and its sections, read from them, the keys
// `keys` in order. Fails, changing nothing, when the lines do not hold one
// section per key, or when section `checked` (an index among them, -1 for
// none) reads with errors.
static bool replaceFileLines(ScriptModel *model, int file, const std::vector<std::string> &lines,
                             const std::vector<int> &keys, int checked, std::string *error)
{
    ScriptFile &script = model->files[file];
    std::vector<SectionSpan> spans = findSections(lines);
    if (spans.size() != keys.size())
        return fail(error, "the edit would change where other sections of '" + script.path +
                               "' start or end");
    std::vector<ModelSection> sections = readSections(script.path, lines, spans, file, keys);
    if (checked >= 0 && !sections[checked].error.empty())
        return fail(error, sections[checked].error);
    script.lines = lines;
    script.changed = script.lines != script.savedLines;
    replaceFileSections(model, file, sections);
    return true;
}

// ---------------------------------------------------------------------------
// Loading

static bool readWholeFile(const std::string &path, std::string *text, std::string *error)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return fail(error, "cannot open '" + path + "': " + strerror(errno));
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text->append(buffer, count);
    bool failed = ferror(file) != 0;
    int readError = errno;
    fclose(file);
    if (failed)
        return fail(error, "cannot read '" + path + "': " + strerror(readError));
    return true;
}

static void readFileSections(ScriptModel *model, int file)
{
    const ScriptFile &script = model->files[file];
    std::vector<SectionSpan> spans = findSections(script.lines);
    std::vector<int> keys;
    for (size_t i = 0; i < spans.size(); i++)
        keys.push_back(model->nextKey++);
    std::vector<ModelSection> sections = readSections(script.path, script.lines, spans, file, keys);
    model->sections.insert(model->sections.end(), sections.begin(), sections.end());
}

bool loadScriptModel(const std::string &runDirectory, ScriptModel *model, std::string *error)
{
    std::string dataDirectory = runDirectory + "/data";
    struct stat status;
    if (stat(dataDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return fail(error, "'" + runDirectory + "' has no data folder");
    ScriptModel loaded;
    loaded.runDirectory = runDirectory;
    loaded.nextKey = model->nextKey;
    for (const std::string &name : platformListFiles(dataDirectory.c_str(), ".glm")) {
        ScriptFile file;
        file.path = "data/" + name;
        std::string text;
        if (!readWholeFile(runDirectory + "/" + file.path, &text, error))
            return false;
        file.lines = file.savedLines = splitLines(text);
        loaded.files.push_back(file);
        readFileSections(&loaded, static_cast<int>(loaded.files.size()) - 1);
    }
    readSettings(&loaded);
    *model = std::move(loaded);
    return true;
}

// ---------------------------------------------------------------------------
// Texts

const ModelSection *findModelSection(const ScriptModel &model, int key)
{
    for (const ModelSection &section : model.sections) {
        if (section.key == key)
            return &section;
    }
    return nullptr;
}

std::string modelSectionText(const ScriptModel &model, const ModelSection &section)
{
    return joinLines(model.files[section.file].lines, section.firstLine, section.lastLine + 1);
}

std::string engineSectionId(int key)
{
    return "s" + std::to_string(key);
}

std::string engineSectionText(const ScriptModel &model, const ModelSection &section)
{
    const std::vector<std::string> &fileLines = model.files[section.file].lines;
    std::string ending = fileLineEnding(fileLines);
    std::vector<std::string> lines(fileLines.begin() + section.firstLine,
                                   fileLines.begin() + section.lastLine + 1);
    std::string id = engineSectionId(section.key);
    int idLine = lastLineWithKey(lines, 0, static_cast<int>(lines.size()) - 1, "id");
    if (idLine >= 0) {
        lines[idLine] = withValue(lines[idLine], id);
    } else {
        endLine(&lines[0], ending);
        lines.insert(lines.begin() + 1, "id " + id + ending);
    }
    return asEngineReads(joinLines(lines, 0, lines.size()), ending);
}

std::string engineScript(const ScriptModel &model, const std::string &extraSettings)
{
    std::string script;
    for (const ScriptFile &file : model.files)
        script += asEngineReads(joinLines(file.lines, 0, settingsLineCount(file.lines)),
                                fileLineEnding(file.lines));
    script += asEngineReads(extraSettings, "\n");
    for (const ModelSection &section : model.sections)
        script += engineSectionText(model, section);
    return script;
}

// ---------------------------------------------------------------------------
// Edits

static bool noSuchSection(int key, std::string *error)
{
    return fail(error, "no section has the key " + std::to_string(key));
}

// A line an edit writes must be read by the engine as the author sees it:
// whole, and as one line.
static bool checkWrittenLine(const std::string &line, std::string *error)
{
    std::string content = lineContent(line);
    if (content.find('\0') != std::string::npos)
        return fail(error, "a line holds a zero byte, where the engine stops reading the file");
    if (content.find_first_of("\r\n") != std::string::npos)
        return fail(error, "a value must fit on one line");
    if (content.size() >= SCRIPT_LINE_SIZE)
        return fail(error, "a line is longer than the " + std::to_string(SCRIPT_LINE_SIZE - 1) +
                               " characters the engine reads of it");
    return true;
}

// The key line after `previous`, indented as it is, with the file's ending;
// a previous last line of the file first gets that ending, and the new one
// then ends the file without one, as the file did.
static std::string newKeyLine(std::string *previous, const SectionValue &value,
                              const std::string &fileEnding)
{
    std::string ending = fileEnding;
    if (lineEnding(*previous).empty()) {
        *previous += fileEnding;
        ending = "";
    }
    std::string indent;
    if (lineKind(*previous) == KEY_LINE)
        indent = previous->substr(0, previous->find_first_not_of(" \t"));
    return indent + value.keyword + " " + value.value + ending;
}

bool setSectionValue(ScriptModel *model, int key, const std::string &keyword,
                     const std::string &value, std::string *error)
{
    return setSectionValues(model, key, {{keyword, value}}, error);
}

bool setSectionValues(ScriptModel *model, int key, const std::vector<SectionValue> &values,
                      std::string *error)
{
    const ModelSection *section = findModelSection(*model, key);
    if (!section)
        return noSuchSection(key, error);
    int file = section->file, firstLine = section->firstLine, lastLine = section->lastLine;
    std::vector<std::string> lines = model->files[file].lines;
    std::string ending = fileLineEnding(lines);
    for (const SectionValue &value : values) {
        int line = lastLineWithKey(lines, firstLine, lastLine, value.keyword);
        if (line >= 0) {
            lines[line] = withValue(lines[line], value.value);
        } else {
            line = ++lastLine;
            lines.insert(lines.begin() + line, newKeyLine(&lines[line - 1], value, ending));
        }
        if (!checkWrittenLine(lines[line], error))
            return false;
        if (!hasKey(lines[line], value.keyword))
            return fail(error, "'" + value.keyword + "' is not a key word");
    }
    return replaceFileLines(model, file, lines, keysOfFile(*model, file),
                            indexInFile(*model, *section), error);
}

bool deleteModelSection(ScriptModel *model, int key, std::string *error)
{
    const ModelSection *section = findModelSection(*model, key);
    if (!section)
        return noSuchSection(key, error);
    int file = section->file;
    std::vector<std::string> lines = model->files[file].lines;
    for (int i = section->lastLine; i >= section->firstLine; i--) {
        if (lineKind(lines[i]) != SKIPPED_LINE)
            lines.erase(lines.begin() + i);
    }
    std::vector<int> keys = keysOfFile(*model, file);
    keys.erase(std::find(keys.begin(), keys.end(), key));
    return replaceFileLines(model, file, lines, keys, -1, error);
}

// A section text given to an edit, as lines of the file: each with the
// file's ending, the last with `lastEnding`. Fails unless it is one
// section: one header, no key line before it, every line read whole.
static bool sectionTextLines(const std::string &text, const std::string &ending,
                             const std::string &lastEnding, std::vector<std::string> *lines,
                             std::string *error)
{
    *lines = splitLines(text);
    int headers = 0;
    for (std::string &line : *lines) {
        line = lineContent(line) + (&line == &lines->back() ? lastEnding : ending);
        if (!checkWrittenLine(line, error))
            return false;
        LineKind kind = lineKind(line);
        if (kind == KEY_LINE && headers == 0)
            return fail(error, "the text has a key line before its section header");
        headers += kind == HEADER_LINE;
    }
    if (headers != 1)
        return fail(error, "the text must be one section, but it has " + std::to_string(headers) +
                               " section headers");
    return true;
}

int fileForNewSections(const ScriptModel &model)
{
    if (!model.sections.empty())
        return model.sections.back().file;
    return static_cast<int>(model.files.size()) - 1;
}

bool addModelSection(ScriptModel *model, int file, const std::string &text, int *newKey,
                     std::string *error)
{
    if (file == -1)
        file = fileForNewSections(*model);
    if (file < 0 || file >= static_cast<int>(model->files.size()))
        return fail(error, "there is no script file to add the section to");
    std::vector<std::string> lines = model->files[file].lines;
    std::string ending = fileLineEnding(lines);
    std::vector<std::string> added;
    if (!sectionTextLines(text, ending, ending, &added, error))
        return false;
    if (!lines.empty())
        endLine(&lines.back(), ending);
    lines.insert(lines.end(), added.begin(), added.end());
    std::vector<int> keys = keysOfFile(*model, file);
    keys.push_back(model->nextKey);
    if (!replaceFileLines(model, file, lines, keys, static_cast<int>(keys.size()) - 1, error))
        return false;
    *newKey = model->nextKey++;
    return true;
}

bool replaceModelSectionText(ScriptModel *model, int key, const std::string &text,
                             std::string *error)
{
    const ModelSection *section = findModelSection(*model, key);
    if (!section)
        return noSuchSection(key, error);
    int file = section->file;
    std::vector<std::string> lines = model->files[file].lines;
    std::vector<std::string> replacement;
    if (!sectionTextLines(text, fileLineEnding(lines), lineEnding(lines[section->lastLine]),
                          &replacement, error))
        return false;
    lines.erase(lines.begin() + section->firstLine, lines.begin() + section->lastLine + 1);
    lines.insert(lines.begin() + section->firstLine, replacement.begin(), replacement.end());
    return replaceFileLines(model, file, lines, keysOfFile(*model, file),
                            indexInFile(*model, *section), error);
}

// ---------------------------------------------------------------------------
// Undo

FileSnapshot snapshotFile(const ScriptModel &model, int file)
{
    return {file, model.files[file].lines, keysOfFile(model, file)};
}

void restoreFile(ScriptModel *model, const FileSnapshot &snapshot)
{
    // The snapshot's lines held its keys' sections, so they always fit.
    std::string ignored;
    replaceFileLines(model, snapshot.file, snapshot.lines, snapshot.keys, -1, &ignored);
}

// ---------------------------------------------------------------------------
// Saving

static bool writeAll(int descriptor, const std::string &text)
{
    size_t written = 0;
    while (written < text.size()) {
        ssize_t count = write(descriptor, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0)
            errno = EIO;
        if (count <= 0)
            return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

// Writes `text` to `path` through a temporary file beside it, so that a
// reader (the engine's live reload among them) finds the old file or the
// new one, never a part. The temporary name does not end in ".glm", so no
// reader takes it for a script; the new file keeps the old one's
// permissions. Each step runs only when those before it worked.
static bool writeAtomically(const std::string &path, const std::string &text, std::string *error)
{
    std::string temporary = path + ".XXXXXX";
    int descriptor = mkstemp(&temporary[0]);
    if (descriptor < 0)
        return fail(error, "cannot write beside '" + path + "': " + strerror(errno));
    int failure = 0;
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && fchmod(descriptor, status.st_mode & 07777) != 0)
        failure = errno;
    if (!failure && (!writeAll(descriptor, text) || fsync(descriptor) != 0))
        failure = errno;
    if (close(descriptor) != 0 && !failure)
        failure = errno;
    if (!failure && rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (!failure)
        return true;
    unlink(temporary.c_str());
    return fail(error, "cannot write '" + path + "': " + strerror(failure));
}

bool saveScriptModel(ScriptModel *model, std::string *error)
{
    for (ScriptFile &file : model->files) {
        if (!file.changed)
            continue;
        if (!writeAtomically(model->runDirectory + "/" + file.path,
                             joinLines(file.lines, 0, file.lines.size()), error))
            return false;
        file.savedLines = file.lines;
        file.changed = false;
    }
    return true;
}

std::string scriptNumber(double value)
{
    char text[32];
    snprintf(text, sizeof(text), "%.3f", value);
    std::string number = text;
    number.erase(number.find_last_not_of('0') + 1);
    if (number.back() == '.')
        number.pop_back();
    return number == "-0" ? "0" : number;
}
