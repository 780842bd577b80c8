// The studio's script model: every example and odd script read and saved
// byte for byte, edits that change only their lines and keep every key,
// edits that fail without a trace, the engine's copy of the sections,
// settings, undo and saving.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kernel/demo.h"
#include "kernel/reload.h"
#include "core/script.h"
#include "platform/platform.h"
#include "tests/support/kernel_fixture.h"
#include "tools/studio/script_model.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

// Script files by name, written in this order.
using Scripts = std::vector<std::pair<std::string, std::string>>;

// A modification time long past, so that any rewrite of a file shows.
static const timespec OLD_TIME = {1000000000, 0};

// Sets both the access time (times[0]) and the modification time (times[1]) to OLD_TIME, following
// links. Any later write by a save sets a newer time.
static void makeOld(const std::string &path)
{
    timespec times[2] = {OLD_TIME, OLD_TIME};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The time must match to the second and nanosecond, so any rewrite makes this false; a missing
// file gives false too.
static bool isOld(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && status.st_mtim.tv_sec == OLD_TIME.tv_sec &&
           status.st_mtim.tv_nsec == OLD_TIME.tv_nsec;
}

// Binary mode keeps CR bytes as they are, so CRLF scripts compare byte for byte; a file that
// cannot be opened gives an empty string.
static std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What the engine reads of a section, for comparing the model with it.
struct SectionRead {
    int typeIndex;
    std::string id;
    float start, end;
    int layer;
    bool enabled;
    bool operator==(const SectionRead &other) const
    {
        return typeIndex == other.typeIndex && id == other.id && start == other.start &&
               end == other.end && layer == other.layer && enabled == other.enabled;
    }
};

std::ostream &operator<<(std::ostream &stream, const SectionRead &read)
{
    return stream << "{type " << read.typeIndex << ", id '" << read.id << "', " << read.start
                  << " to " << read.end << ", layer " << read.layer << ", enabled "
                  << read.enabled << "}";
}

// The model keeps the type as written, such as "Image", so it is mapped to the engine's type index
// for comparison.
static SectionRead readOf(const ModelSection &section)
{
    return {findSectionType(section.type.c_str()), section.id, section.start, section.end,
            section.layer, section.enabled};
}

// The engine's enabled is an int; any nonzero value counts as enabled.
static SectionRead readOf(const Section *section)
{
    return {section->typeIndex, section->identifier, section->startTime, section->endTime,
            section->layer, section->enabled != 0};
}

// The sections the engine's parser reads from one script, in text order.
static std::vector<SectionRead> engineReads(const std::string &text)
{
    std::vector<SectionRead> reads;
    // Parsed under the name data/a.glm, the file the test scripts are written to; each section is
    // freed once read.
    for (Section *section : parseScriptApart(text.c_str(), "data/a.glm")) {
        reads.push_back(readOf(section));
        freeSection(section);
    }
    return reads;
}

// Everything the model holds but its next key, for telling whether an edit
// changed anything.
static std::string describe(const ScriptModel &model)
{
    // Lines are put in brackets so that line endings and blanks show when two descriptions differ.
    std::ostringstream text;
    text << model.runDirectory << " " << model.demoStart << " " << model.demoEnd << "\n";
    for (const ScriptFile &file : model.files) {
        text << file.path << " changed " << file.changed << " error '" << file.settingsError
             << "'\n";
        for (const std::string &line : file.lines)
            text << "  [" << line << "]\n";
    }
    for (const ModelSection &section : model.sections)
        text << section.key << " in " << section.file << " lines " << section.firstLine << "-"
             << section.lastLine << " " << section.type << " " << readOf(section) << " '"
             << section.error << "'\n";
    return text.str();
}

class ScriptModelTest : public KernelTest {
protected:
    ScratchDirectory scratch;
    // The model every helper reads; tests that loop over cases reset it before each load.
    ScriptModel model;

    // Scripts live in data/ under the scratch directory, which is the run directory passed to
    // loadScriptModel.
    std::string pathOf(const std::string &name) const { return scratch.path() + "/data/" + name; }

    // Writes the scripts with an old modification time and reads the model.
    bool load(const Scripts &scripts)
    {
        // Written in the given order, and each is made old so that isOld can tell whether a save
        // rewrote it.
        for (const auto &[name, text] : scripts) {
            scratch.write("data/" + name, text);
            makeOld(pathOf(name));
        }
        std::string error;
        bool loaded = loadScriptModel(scratch.path(), &model, &error);
        EXPECT_TRUE(loaded) << error;
        return loaded;
    }

    // The model stores paths relative to the run directory, so names are compared with data/ in
    // front; the result is -1 when no file has that name.
    int fileIndex(const std::string &name) const
    {
        for (size_t i = 0; i < model.files.size(); i++) {
            if (model.files[i].path == "data/" + name)
                return static_cast<int>(i);
        }
        return -1;
    }

    // Lines keep their own endings, so joining them with nothing between gives back the file's
    // bytes, as the round-trip tests compare.
    std::string joined(int file) const
    {
        std::string text;
        for (const std::string &line : model.files[file].lines)
            text += line;
        return text;
    }

    // Keys come in the model's order of sections, which the edit tests compare with the text order
    // of the file.
    std::vector<int> keysOf(int file) const
    {
        std::vector<int> keys;
        for (const ModelSection &section : model.sections) {
            if (section.file == file)
                keys.push_back(section.key);
        }
        return keys;
    }

    std::vector<SectionRead> modelReads(int file) const
    {
        std::vector<SectionRead> reads;
        for (const ModelSection &section : model.sections) {
            if (section.file == file)
                reads.push_back(readOf(section));
        }
        return reads;
    }

    // A failed save counts as a test failure but does not stop the test.
    void save()
    {
        std::string error;
        EXPECT_TRUE(saveScriptModel(&model, &error)) << error;
    }
};

// ---------------------------------------------------------------------------
// Reading and saving unchanged

// Every example as the engine reads it: its files in the engine's order,
// each joined back to its bytes, its sections and played range as
// loadScripts reads them; saved without edits, no file is touched.
TEST_F(ScriptModelTest, EveryExampleRoundTripsAndReadsAsTheEngineReadsIt)
{
    int examples = 0;
    // Only each example's .glm files are copied, and each is made old, so the final save shows
    // whether anything was written.
    for (const fs::directory_entry &example :
         fs::directory_iterator(GLIMRA_SOURCE_DIR "/examples")) {
        SCOPED_TRACE(example.path().string());
        ScratchDirectory copy;
        fs::path exampleData = example.path() / "data";
        // The listing's order is taken as the engine's order of files, which the model's file list
        // must match.
        std::vector<std::string> names = platformListFiles(exampleData.c_str(), ".glm");
        for (const std::string &name : names) {
            fs::create_directories(copy.path() + "/data");
            fs::copy_file(exampleData / name, copy.path() + "/data/" + name);
            makeOld(copy.path() + "/data/" + name);
        }
        model = ScriptModel();
        std::string error;
        ASSERT_TRUE(loadScriptModel(copy.path(), &model, &error)) << error;

        ASSERT_EQ(model.files.size(), names.size());
        for (size_t i = 0; i < names.size(); i++) {
            EXPECT_EQ(model.files[i].path, "data/" + names[i]);
            EXPECT_EQ(joined(static_cast<int>(i)), readFile(exampleData / names[i]));
            EXPECT_EQ(model.files[i].settingsError, "");
        }

        // The engine reads the copy afresh: the last example's sections are freed and the settings
        // put back to defaults before loadScripts.
        freeAllSections();
        setDefaultSettings();
        demoSystem.debug = 1;
        loadScripts((copy.path() + "/data").c_str());
        reload_forget();
        std::vector<SectionRead> engine;
        // Inserting each section at the front reverses the engine's list, so the comparison
        // expects that list to hold the last-read section first.
        for (const Section *section = demoSystem.sectionList; section; section = section->next)
            engine.insert(engine.begin(), readOf(section));
        std::vector<SectionRead> reads;
        for (const ModelSection &section : model.sections) {
            reads.push_back(readOf(section));
            EXPECT_EQ(section.error, "") << section.type << " " << section.id;
        }
        EXPECT_EQ(reads, engine);
        EXPECT_EQ(model.demoStart, demoSystem.demo_start);
        EXPECT_EQ(model.demoEnd, demoSystem.demo_end);

        // A save without edits must leave every file old and byte for byte as the example.
        save();
        for (const std::string &name : names) {
            EXPECT_TRUE(isOld(copy.path() + "/data/" + name)) << name << " was rewritten";
            EXPECT_EQ(readFile(copy.path() + "/data/" + name), readFile(exampleData / name));
        }
        examples++;
    }
    // At least six examples must be found, so a wrong or empty examples folder cannot pass with
    // nothing checked.
    EXPECT_GE(examples, 6);
}

struct OddScript {
    const char *name;
    std::string text;
};

// Prints a case as its name alone rather than its fields.
std::ostream &operator<<(std::ostream &stream, const OddScript &script)
{
    return stream << script.name;
}

// Scripts with every kind of line ending, blank and comment keep their
// bytes, read as the engine reads them and give the engine a script
// without zero bytes.
TEST_F(ScriptModelTest, OddScriptsRoundTripAndReadAsTheEngineReadsThem)
{
    // Each text covers one way a line can end, be blank or be left out. The zero-byte case uses a
    // std::string literal, so the bytes after the zero stay in the text.
    const OddScript scripts[] = {
        {"no newline at the end", "demo_end 30\n[image]\nstart 1\nend 2"},
        {"CRLF", "demo_end 30\r\n\r\n[image]\r\nid a\r\nstart 1\r\nend 2\r\n"},
        {"CR", "[image]\rstart 1\rend 2\r\r[light]\rstart 0\rend 9\r"},
        {"mixed endings", "[image]\r\nstart 1\nend 2\r[image]\n\rstart 3\r\nend 4"},
        {"tabs", "\tdemo_end\t30\n[image]\n\tstart\t1\n\tend\t\t2\t\n"},
        {"comments inside and around",
         "; head\n[image]\n; inside\nstart 1\n\n; more\nend 2\n; after\n\n[image]\nend 3\n;"},
        {"no ids", "[image]\nstart 1\nend 2\n[image]\nstart 2\nend 3\n"},
        {"a header alone at the end", "[image]\nstart 1\nend 2\n[image]"},
        {"an empty file", ""},
        {"settings only", "demo_end 12\ndemo_start 1"},
        {"a comment without newline", "; nothing"},
        {"blank lines only", "\n\n\r\n"},
        {"a zero byte ends what the engine reads",
         "[image]\nstart 1\nend 2 \0 rest\n[image]\nstart 5\nend 6\n"s},
        {"a long comment", "; " + std::string(400, 'x') + "\n[image]\nstart 1\nend 2\n"},
    };
    for (const OddScript &script : scripts) {
        SCOPED_TRACE(script.name);
        model = ScriptModel();
        ASSERT_TRUE(load({{"a.glm", script.text}}));
        EXPECT_EQ(joined(0), script.text);
        // engineReads passes a C string, so the engine stops at a zero byte; in that case the
        // model must read only what comes before it, while keeping the rest of the bytes.
        EXPECT_EQ(modelReads(0), engineReads(script.text));
        // Even with a zero byte in the file, the engine's script holds none, since the engine
        // would stop reading there.
        EXPECT_EQ(engineScript(model, "").find('\0'), std::string::npos);
        save();
        EXPECT_TRUE(isOld(pathOf("a.glm")));
        EXPECT_EQ(readFile(pathOf("a.glm")), script.text);
    }
    EXPECT_EQ(errors(), std::vector<std::string>());
}

TEST_F(ScriptModelTest, TypesAndLinesAreTheHeadersAndKeyLinesOfTheFile)
{
    ASSERT_TRUE(load({{"a.glm", "x 1\n[Image]\n; c\nstart 1\nend 2\n\n; after\n[light]\n"}}));
    ASSERT_EQ(model.sections.size(), 2u);
    EXPECT_EQ(model.sections[0].type, "Image");
    EXPECT_EQ(model.sections[0].firstLine, 1);
    EXPECT_EQ(model.sections[0].lastLine, 4);
    EXPECT_EQ(modelSectionText(model, model.sections[0]), "[Image]\n; c\nstart 1\nend 2\n");
    EXPECT_EQ(model.sections[1].type, "light");
    EXPECT_EQ(model.sections[1].firstLine, 7);
    EXPECT_EQ(model.sections[1].lastLine, 7);
}

// A section's error is the message the engine gives reading the whole file,
// down to the line number it counts (two per CRLF line).
TEST_F(ScriptModelTest, ErrorsAreTheEnginesMessagesForTheFile)
{
    // Each script gives the engine one error: an unreadable start, an end before the start counted
    // on CRLF lines, an unknown type, or a line of only a blank and a tab.
    const OddScript scripts[] = {
        {"an invalid start", "[image]\nstart x\nend 2\n"},
        {"an invalid duration after CRLF lines",
         "demo_end 5\r\n\r\n[image]\r\nstart 1\r\nend 0.5\r\n"},
        {"an unknown type", "[image]\nstart 1\nend 2\n[imag]\nstart 1\n"},
        {"a line of blanks", "[image]\nstart 1\n \t\nend 2\n"},
    };
    for (const OddScript &script : scripts) {
        SCOPED_TRACE(script.name);
        model = ScriptModel();
        ASSERT_TRUE(load({{"a.glm", script.text}}));
        // Errors captured so far are dropped, so only those of this parse of the whole file are
        // compared.
        captured.err.clear();
        parse(script.text, "data/a.glm");
        freeAllSections();
        ASSERT_EQ(errors().size(), 1u);
        std::vector<std::string> sectionErrors;
        for (const ModelSection &section : model.sections) {
            if (!section.error.empty())
                sectionErrors.push_back(section.error);
        }
        // The engine's single message, word for word, must sit on exactly one section of the
        // model.
        EXPECT_EQ(sectionErrors, errors());
    }
}

// ---------------------------------------------------------------------------
// Settings

struct SettingsCase {
    const char *name;
    Scripts scripts;
    float demoStart, demoEnd;
    const char *firstFileError;    // part of the settings error of the first file
};

std::ostream &operator<<(std::ostream &stream, const SettingsCase &settings)
{
    return stream << settings.name;
}

// The played range as the engine reads it, while the running engine's own
// settings stay as they were.
TEST_F(ScriptModelTest, ThePlayedRangeIsTheEnginesAndTheRunningSettingsStay)
{
    // In the third case a.glm is read before B.glm, so B's demo_end 30 wins while a's demo_start 1
    // stays. In the last, bogus 1 becomes the first file's settings error and demo_end 7 after it
    // still counts.
    const SettingsCase cases[] = {
        {"the defaults", {{"a.glm", "[image]\nstart 0\nend 1\n"}}, 0.0f, 20.0f, ""},
        {"a file's range", {{"a.glm", "demo_start 2\r\ndemo_end 60"}}, 2.0f, 60.0f, ""},
        {"a later file wins, in name order ignoring case",
         {{"B.glm", "demo_end 30\n"}, {"a.glm", "demo_end 60\ndemo_start 1\n"}}, 1.0f, 30.0f, ""},
        {"lines after a header are no settings", {{"a.glm", "[image]\ndemo_end 5\n"}}, 0.0f, 20.0f,
         ""},
        {"a debug line does not make the next error end the process",
         {{"a.glm", "debug 0\nbogus 1\ndemo_end 7\n"}}, 0.0f, 7.0f, "Unknown variable"},
    };
    // The running engine gets values no script gives, so any setting the model's load writes into
    // demoSystem shows; the name's pointer is kept to catch a replaced string.
    demoSystem.demo_start = 5.0f;
    demoSystem.demo_end = 99.0f;
    replaceString(&demoSystem.demo_name, "running");
    const char *runningName = demoSystem.demo_name;
    for (const SettingsCase &settings : cases) {
        SCOPED_TRACE(settings.name);
        ScratchDirectory run;
        for (const auto &[name, text] : settings.scripts)
            run.write("data/" + name, text);
        std::string error;
        ASSERT_TRUE(loadScriptModel(run.path(), &model, &error)) << error;
        EXPECT_EQ(model.demoStart, settings.demoStart);
        EXPECT_EQ(model.demoEnd, settings.demoEnd);
        // An empty expected error is found at position 0 in any string, so this line only checks
        // the cases that expect one; the next line checks that the others have none.
        EXPECT_NE(model.files[0].settingsError.find(settings.firstFileError), std::string::npos);
        EXPECT_EQ(model.files[0].settingsError.empty(), !settings.firstFileError[0]);
        EXPECT_EQ(demoSystem.demo_start, 5.0f);
        EXPECT_EQ(demoSystem.demo_end, 99.0f);
        // The script's debug 0 must not reach the running engine, which keeps debug 1.
        EXPECT_EQ(demoSystem.debug, 1);
        EXPECT_EQ(demoSystem.demo_name, runningName);
        EXPECT_STREQ(demoSystem.demo_name, "running");
    }
}

TEST_F(ScriptModelTest, LoadingFailsWithoutADataFolderOrWithAnUnreadableScript)
{
    ASSERT_TRUE(load({{"a.glm", "[image]\nstart 0\nend 1\n"}}));
    // The model is described before two failing loads, each of which must leave it as it was.
    std::string before = describe(model), error;

    ScratchDirectory empty;
    EXPECT_FALSE(loadScriptModel(empty.path(), &model, &error));
    EXPECT_NE(error.find("no data folder"), std::string::npos) << error;
    EXPECT_EQ(describe(model), before);

    ScratchDirectory unreadable;
    // A directory named like a script cannot be read as one, and the error names it.
    fs::create_directories(unreadable.path() + "/data/folder.glm");
    error.clear();
    EXPECT_FALSE(loadScriptModel(unreadable.path(), &model, &error));
    EXPECT_NE(error.find("data/folder.glm"), std::string::npos) << error;
    EXPECT_EQ(describe(model), before);
}

// ---------------------------------------------------------------------------
// Edits

using Edit = bool (*)(ScriptModel *model, int key, std::string *error);

struct EditCase {
    const char *name;
    std::string before;    // data/a.glm
    int section;           // the edited section's place in it
    Edit edit;
    std::string after;     // data/a.glm as saved
};

std::ostream &operator<<(std::ostream &stream, const EditCase &edit)
{
    return stream << edit.name;
}

// Adds text to the file that holds the section with this key; the key of the new section is not
// returned to the caller.
static bool addToFileOf(ScriptModel *model, int key, const std::string &text, std::string *error)
{
    int added;
    return addModelSection(model, findModelSection(*model, key)->file, text, &added, error);
}

// The script of the other file, which no edit of a.glm may touch.
static const char OTHER_SCRIPT[] = "[image]\nid other\nstart 0\nend 5\n";

// Each edit changes exactly its lines: the saved file is the expected text
// byte for byte, the model reads the edited file as the engine reads it,
// the file's other sections keep their keys and the other file is left
// alone.
TEST_F(ScriptModelTest, EditsChangeOnlyTheirLines)
{
    // Each case's section indexes a.glm's sections in text order, and after is the whole saved
    // file.
    const EditCase cases[] = {
        {"a move rewrites start and end of a CRLF file",
         "demo_end 60\r\n\r\n[image]\r\nid logo\r\nstart    2.5\r\n; kept\r\nend\t10\r\nlayer 3\r\n", 0,
         [](ScriptModel *m, int k, std::string *e) {
             // Only the values change; the blanks after each key, the comment between and the CRLF
             // endings stay.
             return setSectionValues(m, k, {{"start", "4.5"}, {"end", "12"}}, e);
         },
         "demo_end 60\r\n\r\n[image]\r\nid logo\r\nstart    4.5\r\n; kept\r\nend\t12\r\nlayer 3\r\n"},
        {"a move to the right passes no window that ends before it starts",
         "[image]\nstart 0\nend 1\n", 0,
         [](ScriptModel *m, int k, std::string *e) {
             // Both values are set as one edit, so the step where start is 10 and end is still 1
             // is never judged on its own.
             return setSectionValues(m, k, {{"start", "10"}, {"end", "11"}}, e);
         },
         "[image]\nstart 10\nend 11\n"},
        {"a resize of a last line without newline", "[image]\nstart 1\nend 2", 0,
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "end", "5", e); },
         "[image]\nstart 1\nend 5"},
        {"the last of two lines with the key, in any case", "[image]\nstart 0\nSTART  1\nend 2\n", 0,
         [](ScriptModel *m, int k, std::string *e) {
             // The engine reads the later of two lines with a key, whatever its case, so START is
             // the line rewritten and the first start line is left.
             return setSectionValue(m, k, "start", "1.5", e);
         },
         "[image]\nstart 0\nSTART  1.5\nend 2\n"},
        {"a missing layer goes after the last key line",
         "[image]\r\nstart 1\r\nend 2\r\n; after\r\n\r\n[image]\r\nstart 3\r\nend 4\r\n", 0,
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "layer", "4", e); },
         "[image]\r\nstart 1\r\nend 2\r\nlayer 4\r\n; after\r\n\r\n[image]\r\nstart 3\r\nend 4\r\n"},
        {"a missing key at the end of a file without newline", "[image]\nstart 1\nend 2", 0,
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "layer", "4", e); },
         "[image]\nstart 1\nend 2\nlayer 4"},
        {"a new line is indented as the last key line", "[image]\n\tstart 1\n\tend 2\n", 0,
         [](ScriptModel *m, int k, std::string *e) {
             // No enabled line exists, so one is added after the last key line with the same tab
             // in front.
             return setSectionValue(m, k, "enabled", "0", e);
         },
         "[image]\n\tstart 1\n\tend 2\n\tenabled 0\n"},
        {"a toggle keeps the key's spelling and blanks", "[image]\n  Enabled\t\t1\nstart 0\nend 1\n",
         0,
         [](ScriptModel *m, int k, std::string *e) {
             // The value changes in place; the spelling Enabled and the two tabs before the value
             // stay.
             return setSectionValue(m, k, "enabled", "0", e);
         },
         "[image]\n  Enabled\t\t0\nstart 0\nend 1\n"},
        {"a key without a value gets one after a blank", "[image]\nstart 0\nend 1\nenabled\n", 0,
         [](ScriptModel *m, int k, std::string *e) {
             // The bare key gets a blank and then the value.
             return setSectionValue(m, k, "enabled", "0", e);
         },
         "[image]\nstart 0\nend 1\nenabled 0\n"},
        {"a header alone gets its first key line", "[image]\n[image]\nstart 1\nend 2\n", 0,
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "end", "3", e); },
         "[image]\nend 3\n[image]\nstart 1\nend 2\n"},
        {"a delete keeps comments and blank lines around and inside",
         "; first\n[image]\nstart 0\n; inside\n\nend 1\n; after\n[image]\nid two\nstart 1\nend 2\n", 0,
         [](ScriptModel *m, int k, std::string *e) { return deleteModelSection(m, k, e); },
         "; first\n; inside\n\n; after\n[image]\nid two\nstart 1\nend 2\n"},
        {"a delete in the middle of a CRLF file",
         "[image]\r\nstart 0\r\nend 1\r\n\r\n[light]\r\nstart 1\r\nend 2\r\n\r\n[image]\r\nstart 2\r\nend 3",
         1, [](ScriptModel *m, int k, std::string *e) { return deleteModelSection(m, k, e); },
         "[image]\r\nstart 0\r\nend 1\r\n\r\n\r\n[image]\r\nstart 2\r\nend 3"},
        {"a delete of the last section of a file without newline",
         "[image]\nstart 0\nend 1\n; note\n[image]\nstart 1\nend 2", 1,
         [](ScriptModel *m, int k, std::string *e) { return deleteModelSection(m, k, e); },
         "[image]\nstart 0\nend 1\n; note\n"},
        {"a new section after a last line without newline", "[image]\nstart 0\nend 1", 0,
         [](ScriptModel *m, int k, std::string *e) {
             // The file's last line gets a newline before the new section, and the new section
             // ends with one.
             return addToFileOf(m, k, "[image]\nstart 2\nend 3", e);
         },
         "[image]\nstart 0\nend 1\n[image]\nstart 2\nend 3\n"},
        {"a new section takes the file's CRLF endings", "demo_end 9\r\n[image]\r\nstart 0\r\nend 1\r\n",
         0,
         [](ScriptModel *m, int k, std::string *e) {
             // The added text's LF endings become the file's CRLF, and its leading empty line
             // stays as a blank line.
             return addToFileOf(m, k, "\n[image]\nstart 2\nend 3\n", e);
         },
         "demo_end 9\r\n[image]\r\nstart 0\r\nend 1\r\n\r\n[image]\r\nstart 2\r\nend 3\r\n"},
        {"a replacement keeps the lines around it",
         "[image]\nid a\nstart 0\nend 1\n; after a\n[image]\nid b\nstart 1\n; inside b\nend 2\n\n"
         "; after b\n[image]\nid c\nstart 2\nend 3\n",
         1,
         [](ScriptModel *m, int k, std::string *e) {
             // The section's lines end at its last key line, so "; inside b" goes with it while
             // the blank line and "; after b" remain.
             return replaceModelSectionText(m, k, "[image]\nid b\nstart 1\nend 4\nlayer 2\n", e);
         },
         "[image]\nid a\nstart 0\nend 1\n; after a\n[image]\nid b\nstart 1\nend 4\nlayer 2\n\n"
         "; after b\n[image]\nid c\nstart 2\nend 3\n"},
        {"a replacement at the end of a file without newline keeps it so",
         "[image]\r\nstart 0\r\nend 1", 0,
         [](ScriptModel *m, int k, std::string *e) {
             // The new text takes the file's CRLF endings and drops its final newline, as the file
             // had none.
             return replaceModelSectionText(m, k, "[image]\nstart 0\nend 3\n", e);
         },
         "[image]\r\nstart 0\r\nend 3"},
    };
    for (const EditCase &edit : cases) {
        SCOPED_TRACE(edit.name);
        model = ScriptModel();
        ASSERT_TRUE(load({{"a.glm", edit.before}, {"b.glm", OTHER_SCRIPT}}));
        std::vector<int> keys = keysOf(0), otherKeys = keysOf(1);
        // The next key is read before the edit, since an added section takes it.
        int key = keys[edit.section], nextKey = model.nextKey;
        std::string error;
        ASSERT_TRUE(edit.edit(&model, key, &error)) << error;
        save();
        EXPECT_EQ(readFile(pathOf("a.glm")), edit.after);
        EXPECT_EQ(joined(0), edit.after);
        EXPECT_EQ(modelReads(0), engineReads(edit.after));
        EXPECT_TRUE(isOld(pathOf("b.glm")));
        EXPECT_EQ(keysOf(1), otherKeys);

        // Expected keys after the edit: if the file now has fewer sections, the edited section's
        // key goes, and if more, the next key is appended. Moves and replacements keep the list.
        // In the mid-file CRLF delete, keys [k1, k2, k3] become [k1, k3].
        size_t sections = engineReads(edit.after).size();
        if (sections < keys.size())
            keys.erase(keys.begin() + edit.section);
        if (sections > keys.size())
            keys.push_back(nextKey);
        EXPECT_EQ(keysOf(0), keys);
    }
    // No edit, save or engine read in any case may have logged an engine error.
    EXPECT_EQ(errors(), std::vector<std::string>());
}

struct BadEdit {
    const char *name;
    Edit edit;
};

std::ostream &operator<<(std::ostream &stream, const BadEdit &edit)
{
    return stream << edit.name;
}

// An edit the engine would not read as meant fails with a reason and
// changes nothing: not the model, not its keys, not the files.
TEST_F(ScriptModelTest, AnEditThatCannotApplyChangesNothing)
{
    // Failures are of three sorts: a value or text the engine would read wrongly or not at all, a
    // file index 5 where only two files exist, and key 999, which no section has.
    const BadEdit edits[] = {
        {"a start that is no number",
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "start", "soon", e); }},
        {"an end before the start",
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "end", "0.5", e); }},
        {"a negative start",
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "start", "-1", e); }},
        {"one bad value of several",
         [](ScriptModel *m, int k, std::string *e) {
             // The valid layer 2 must not be written when end x fails.
             return setSectionValues(m, k, {{"layer", "2"}, {"end", "x"}}, e);
         }},
        {"an unknown key word",
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "bogus", "1", e); }},
        {"a key word with a blank",
         [](ScriptModel *m, int k, std::string *e) {
             return setSectionValue(m, k, "start end", "1", e);
         }},
        {"a header for a key word",
         [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "[image]", "", e); }},
        {"a value on two lines",
         [](ScriptModel *m, int k, std::string *e) {
             return setSectionValue(m, k, "start", "1\n[image]", e);
         }},
        {"a value with a zero byte",
         [](ScriptModel *m, int k, std::string *e) {
             // A std::string literal, so the zero byte and what follows reach the edit.
             return setSectionValue(m, k, "layer", "1\0 2"s, e);
         }},
        {"a line longer than the engine reads",
         [](ScriptModel *m, int k, std::string *e) {
             // Three hundred digits make a line longer than the engine reads.
             return setSectionValue(m, k, "layer", std::string(300, '1'), e);
         }},
        {"a replacement with two sections",
         [](ScriptModel *m, int k, std::string *e) {
             return replaceModelSectionText(m, k, "[image]\nstart 1\nend 2\n[image]\nstart 3\nend 4\n",
                                            e);
         }},
        {"a replacement with a key line before its header",
         [](ScriptModel *m, int k, std::string *e) {
             return replaceModelSectionText(m, k, "start 1\n[image]\nend 2\n", e);
         }},
        {"a replacement of an unknown type",
         [](ScriptModel *m, int k, std::string *e) {
             return replaceModelSectionText(m, k, "[imag]\nstart 1\nend 2\n", e);
         }},
        {"an empty replacement",
         [](ScriptModel *m, int k, std::string *e) { return replaceModelSectionText(m, k, "", e); }},
        {"a replacement of comments only",
         [](ScriptModel *m, int k, std::string *e) {
             return replaceModelSectionText(m, k, "; nothing\n", e);
         }},
        {"a replacement with a zero byte",
         [](ScriptModel *m, int k, std::string *e) {
             return replaceModelSectionText(m, k, "[image]\nstart 1\0\nend 2\n"s, e);
         }},
        {"a new section with errors",
         [](ScriptModel *m, int k, std::string *e) {
             return addToFileOf(m, k, "[image]\nstart x\nend 2\n", e);
         }},
        {"a new section in no file",
         [](ScriptModel *m, int, std::string *e) {
             int added;
             return addModelSection(m, 5, "[image]\nstart 1\nend 2\n", &added, e);
         }},
        {"a value of no section",
         [](ScriptModel *m, int, std::string *e) { return setSectionValue(m, 999, "end", "3", e); }},
        {"a delete of no section",
         [](ScriptModel *m, int, std::string *e) { return deleteModelSection(m, 999, e); }},
        {"a replacement of no section",
         [](ScriptModel *m, int, std::string *e) {
             return replaceModelSectionText(m, 999, "[image]\nstart 1\nend 2\n", e);
         }},
    };
    // Every bad edit is tried on the same loaded model, so a failed edit that leaked a change
    // would also spoil the cases after it.
    ASSERT_TRUE(load({{"a.glm", "[image]\nid a\nstart 1\nend 2\n\n[image]\nstart 3\nend 4\n"},
                      {"b.glm", OTHER_SCRIPT}}));
    const std::string before = describe(model);
    // Every edit targets the first section of a.glm; nextKey is kept to show that a failed add
    // takes no key.
    const int nextKey = model.nextKey, key = model.sections[0].key;
    for (const BadEdit &edit : edits) {
        SCOPED_TRACE(edit.name);
        std::string error;
        EXPECT_FALSE(edit.edit(&model, key, &error));
        EXPECT_NE(error, "");
        EXPECT_EQ(describe(model), before);
        EXPECT_EQ(model.nextKey, nextKey);
    }
    // After all the failed edits no file is marked changed, so saving writes neither.
    save();
    EXPECT_TRUE(isOld(pathOf("a.glm")));
    EXPECT_TRUE(isOld(pathOf("b.glm")));
}

// Keys follow their sections through edits of their file, other files'
// keep theirs, and a key once given is never given again, not even by
// reading the scripts anew into the same model.
TEST_F(ScriptModelTest, KeysAreStableAndNeverReused)
{
    // A fresh model gives keys from 1 in file and text order: a.glm's three sections and then
    // b.glm's two.
    ASSERT_TRUE(load({{"a.glm", "[image]\nstart 0\nend 1\n[image]\nstart 1\nend 2\n"
                                "[image]\nstart 2\nend 3\n"},
                      {"b.glm", "[image]\nstart 0\nend 1\n[light]\nstart 0\nend 9\n"}}));
    ASSERT_EQ(keysOf(0), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(keysOf(1), (std::vector<int>{4, 5}));
    std::string error;
    ASSERT_TRUE(deleteModelSection(&model, 2, &error)) << error;
    EXPECT_EQ(keysOf(0), (std::vector<int>{1, 3}));
    int added = 0;
    ASSERT_TRUE(addModelSection(&model, 0, "[image]\nstart 5\nend 6\n", &added, &error)) << error;
    // The new key is 6, after the highest given, although key 2 was freed by the delete.
    EXPECT_EQ(added, 6);
    // A replacement keeps the section's key even when its type changes to light.
    ASSERT_TRUE(replaceModelSectionText(&model, 3, "[light]\nstart 2\nend 4\n", &error)) << error;
    EXPECT_EQ(keysOf(0), (std::vector<int>{1, 3, 6}));
    EXPECT_EQ(findModelSection(model, 3)->type, "light");
    EXPECT_EQ(findModelSection(model, 2), nullptr);
    EXPECT_EQ(keysOf(1), (std::vector<int>{4, 5}));

    save();
    std::string loadError;
    // Reading again into the same model goes on numbering where it left off: a.glm's three
    // sections get keys 7 to 9, and b.glm's two get 10 and 11.
    ASSERT_TRUE(loadScriptModel(scratch.path(), &model, &loadError)) << loadError;
    EXPECT_EQ(keysOf(0), (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(keysOf(1), (std::vector<int>{10, 11}));
}

// New sections go to the last file that has one, else to the last file.
TEST_F(ScriptModelTest, NewSectionsGoToTheLastFileWithSections)
{
    // b.glm has only settings, so new sections go to a.glm; file -1 asks for that default.
    ASSERT_TRUE(load({{"a.glm", "[image]\nstart 0\nend 1\n"}, {"b.glm", "demo_end 9\n"}}));
    EXPECT_EQ(fileForNewSections(model), 0);
    int added = 0;
    std::string error;
    ASSERT_TRUE(addModelSection(&model, -1, "[image]\nstart 1\nend 2\n", &added, &error)) << error;
    EXPECT_EQ(findModelSection(model, added)->file, 0);

    model = ScriptModel();
    ScratchDirectory settingsOnly;
    // Neither file has a section, so the last file, index 1, is chosen.
    settingsOnly.write("data/a.glm", "demo_end 9\n");
    settingsOnly.write("data/b.glm", "");
    ASSERT_TRUE(loadScriptModel(settingsOnly.path(), &model, &error)) << error;
    EXPECT_EQ(fileForNewSections(model), 1);

    model = ScriptModel();
    ScratchDirectory noScripts;
    // A data folder with no .glm files gives the model no files, so there is nowhere to add and
    // the add fails.
    noScripts.write("data/readme.txt", "");
    ASSERT_TRUE(loadScriptModel(noScripts.path(), &model, &error)) << error;
    EXPECT_EQ(fileForNewSections(model), -1);
    EXPECT_FALSE(addModelSection(&model, -1, "[image]\nstart 1\nend 2\n", &added, &error));
}

// ---------------------------------------------------------------------------
// The engine's copy

struct EngineCopyCase {
    const char *name;
    const char *script;        // data/a.glm; its first section is copied
    const char *engineText;    // "{id}" stands for the section's engine id
};

// Prints a case as its name alone.
std::ostream &operator<<(std::ostream &stream, const EngineCopyCase &copy)
{
    return stream << copy.name;
}

// Replaces only the first "{id}"; a text without one comes back unchanged.
static std::string withEngineId(std::string text, int key)
{
    size_t place = text.find("{id}");
    return place == std::string::npos ? text : text.replace(place, 4, engineSectionId(key));
}

// The engine's copy names every section by its key, replacing the id the
// engine reads or giving one to a section without; the author's files
// never get an id.
TEST_F(ScriptModelTest, TheEnginesCopyNamesSectionsByKeyAndLeavesTheFilesAlone)
{
    // The copy follows the engine's reading: the later of two id lines is the one renamed, and an
    // inserted id line takes the header's line ending. Lines after the last key line, such as ";
    // after", are not part of the copy.
    const EngineCopyCase cases[] = {
        {"an id is replaced on its line", "[image]\nid   logo\nstart 1\nend 2\n",
         "[image]\nid   {id}\nstart 1\nend 2\n"},
        {"the last of two id lines is replaced", "[image]\nid a\nstart 1\nID b\nend 2\n",
         "[image]\nid a\nstart 1\nID {id}\nend 2\n"},
        {"a section without an id gets one after its header", "[image]\r\nstart 1\r\nend 2\r\n",
         "[image]\r\nid {id}\r\nstart 1\r\nend 2\r\n"},
        {"comments inside stay", "[image]\n; c\nstart 1\n\nend 2\n; after\n",
         "[image]\nid {id}\n; c\nstart 1\n\nend 2\n"},
        {"the copy ends with a line break", "[image]\nid x\nstart 1\nend 2",
         "[image]\nid {id}\nstart 1\nend 2\n"},
        {"a header alone at the end of the file", "[image]", "[image]\nid {id}\n"},
    };
    for (const EngineCopyCase &copy : cases) {
        SCOPED_TRACE(copy.name);
        model = ScriptModel();
        ASSERT_TRUE(load({{"a.glm", copy.script}}));
        const ModelSection &section = model.sections[0];
        // The copy is built from the model's lines; the joined text and the changed flag show that
        // neither file nor model was altered.
        EXPECT_EQ(engineSectionText(model, section), withEngineId(copy.engineText, section.key));
        EXPECT_EQ(joined(0), copy.script);
        EXPECT_FALSE(model.files[0].changed);
    }
}

TEST_F(ScriptModelTest, TheEnginesScriptHasEverySettingThenTheExtrasThenEverySection)
{
    ASSERT_TRUE(load({{"a.glm", "demo_end 30\n[image]\nid logo\nstart 1\nend 2\n"},
                      {"b.glm", "; b\r\ndemo_start 3\r\n[image]\r\nstart 2\r\nend 4"}}));
    std::string script = engineScript(model, "debug 1");
    // The settings parts of both files come first, with their own endings and comments. Then comes
    // the extra line with a newline added, then each section with an id made from its key: s1 and
    // s2 for keys 1 and 2. The last section, which had no newline, gets CRLF, its file's ending.
    EXPECT_EQ(script, "demo_end 30\n; b\r\ndemo_start 3\r\ndebug 1\n"
                      "[image]\nid s1\nstart 1\nend 2\n[image]\r\nid s2\r\nstart 2\r\nend 4\r\n");
    // The engine reads both sections from the joined script, the second by its new id.
    std::vector<SectionRead> reads = engineReads(script);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].id, "s2");
    EXPECT_EQ(reads[1].end, 4.0f);
    EXPECT_EQ(errors(), std::vector<std::string>());
}

// ---------------------------------------------------------------------------
// Undo and saving

// Each snapshot taken before an edit puts the file back exactly: its lines,
// its sections and their keys; after the last undo nothing is left to save.
TEST_F(ScriptModelTest, RestoringSnapshotsUndoesEditsExactly)
{
    const std::string original =
        "demo_end 9\r\n[image]\r\nid a\r\nstart 0\r\nend 1\r\n; c\r\n[image]\r\nstart 1\r\nend 2";
    // Each edit applies to whichever section is first when its turn comes, so after the delete the
    // replacement hits what was the second image.
    const Edit edits[] = {
        [](ScriptModel *m, int k, std::string *e) {
            return setSectionValues(m, k, {{"start", "3"}, {"end", "4"}}, e);
        },
        [](ScriptModel *m, int k, std::string *e) { return setSectionValue(m, k, "layer", "2", e); },
        [](ScriptModel *m, int k, std::string *e) {
            return addToFileOf(m, k, "[light]\nstart 0\nend 3\n", e);
        },
        [](ScriptModel *m, int k, std::string *e) { return deleteModelSection(m, k, e); },
        [](ScriptModel *m, int k, std::string *e) {
            return replaceModelSectionText(m, k, "[image]\nid z\nstart 5\nend 6", e);
        },
    };
    ASSERT_TRUE(load({{"a.glm", original}, {"b.glm", OTHER_SCRIPT}}));
    std::vector<FileSnapshot> snapshots;
    std::vector<std::string> states;
    for (Edit edit : edits) {
        // The snapshot and the description are taken before each edit, so restoring the snapshot
        // must give back exactly that description, keys and changed flag included.
        snapshots.push_back(snapshotFile(model, 0));
        states.push_back(describe(model));
        std::string error;
        ASSERT_TRUE(edit(&model, model.sections[0].key, &error)) << error;
    }
    // Snapshots are restored newest first, undoing the edits in reverse.
    while (!snapshots.empty()) {
        restoreFile(&model, snapshots.back());
        EXPECT_EQ(describe(model), states.back());
        snapshots.pop_back();
        states.pop_back();
    }
    // After the last restore the lines are the file's bytes and nothing is marked changed, so the
    // save leaves the file old.
    EXPECT_EQ(joined(0), original);
    save();
    EXPECT_TRUE(isOld(pathOf("a.glm")));
}

TEST_F(ScriptModelTest, AnUndoAfterASaveIsSavedToo)
{
    const std::string original = "[image]\nstart 0\nend 1\n";
    ASSERT_TRUE(load({{"a.glm", original}}));
    // Taken while the file on disk matches the model.
    FileSnapshot snapshot = snapshotFile(model, 0);
    std::string error;
    ASSERT_TRUE(setSectionValue(&model, model.sections[0].key, "end", "2", &error)) << error;
    save();
    EXPECT_EQ(readFile(pathOf("a.glm")), "[image]\nstart 0\nend 2\n");
    restoreFile(&model, snapshot);
    // The saved file now differs from the restored lines, so the restore marks the file changed
    // and the next save writes the original back.
    EXPECT_TRUE(model.files[0].changed);
    save();
    EXPECT_EQ(readFile(pathOf("a.glm")), original);
}

// Saving replaces each changed file whole, keeping its permissions and
// leaving no temporary file; unchanged files, and files saved already, are
// not written.
TEST_F(ScriptModelTest, SavingWritesOnlyChangedFilesAndLeavesNothingBehind)
{
    ASSERT_TRUE(load({{"a.glm", "[image]\nstart 0\nend 1\n"}, {"b.glm", OTHER_SCRIPT}}));
    // An uncommon mode, to see that the rewrite keeps it.
    chmod(pathOf("a.glm").c_str(), 0640);
    std::string error;
    ASSERT_TRUE(setSectionValue(&model, model.sections[0].key, "end", "2", &error)) << error;
    EXPECT_TRUE(model.files[0].changed);
    EXPECT_FALSE(model.files[1].changed);
    save();
    EXPECT_FALSE(model.files[0].changed);
    EXPECT_EQ(readFile(pathOf("a.glm")), "[image]\nstart 0\nend 2\n");
    EXPECT_TRUE(isOld(pathOf("b.glm")));
    struct stat status;
    ASSERT_EQ(stat(pathOf("a.glm").c_str(), &status), 0);
    // The mask 07777 keeps the permission bits and the setuid, setgid and sticky bits, so the mode
    // must be exactly 0640.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // Only the two scripts remain in data/, so the save left no other file behind.
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(scratch.path() + "/data"))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.glm", "b.glm"}));

    // Made old again after the save, then given the same end value: the lines stay the same, the
    // file stays unchanged, and the save does not write it.
    makeOld(pathOf("a.glm"));
    ASSERT_TRUE(setSectionValue(&model, model.sections[0].key, "end", "2", &error)) << error;
    EXPECT_FALSE(model.files[0].changed) << "the same value leaves the same lines";
    save();
    EXPECT_TRUE(isOld(pathOf("a.glm")));
}
