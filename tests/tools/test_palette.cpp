// The studio's palette without a display: which files and settings of a
// demo it finds, which types each one lets in, and texts the engine's
// parser reads as one section of their type at the asked time and layer,
// naming only files that exist.
#include <filesystem>
#include <set>

#include "core/spline.h"
#include "core/script.h"
#include "core/section.h"
#include "tests/support/kernel_fixture.h"
#include "tools/studio/palette.h"
#include "tools/studio/script_model.h"

namespace fs = std::filesystem;

// Every entry's family must be one of these seven names; the full-demo test counts membership, so
// an entry whose family is spelled any other way fails there.
static const std::set<std::string> families = {
    "pictures", "cameras and lights", "objects", "particles", "effects", "buffers and shaders",
    "sound"};

// gl_accum 1 makes the accumulation buffer available, and FBO 2 gets a width, a height and a known
// format. The settings test shows an FBO needs all three before it counts. So the types that need
// either setting can have text.
static const char *const fullSettings =
    "gl_accum 1\nfbo_2_width 64\nfbo_2_height 48\nfbo_2_format RGBA\n";

// A demo with every kind of file, a decoy before each first one, and
// splines of 5 and 12 channels.
static void writeFullDemo(const ScratchDirectory &scratch)
{
    // Contents stay empty because only the names and places of these files matter to the scan;
    // notes.txt is of no kind and must be passed over.
    for (const char *file :
         {"run/data/images/b.tga", "run/data/images/a.png", "run/data/models/m.3ds",
          "run/data/models/z.lwo", "run/data/objects/x.rp", "run/data/shaders/p.vert",
          "run/data/shaders/p.frag", "run/data/music/m.ogg", "run/data/notes.txt"})
        scratch.write(file, "");
    // A comment line and then two rows of five numbers, read as five channels; the next file is
    // one row of twelve, so types that read up to twelve channels have a spline to name.
    scratch.write("run/data/splines/five.spl", "; five\n1 1 0 0 0\n1 1 0 0 0\n");
    scratch.write("run/data/splines/twelve.spl", "0 0 10 0 0 0 0 0 0 60 0.1 100\n");
}

class PaletteTest : public KernelTest {
protected:
    // The demo's run directory; names in palette texts are relative to it, so run() + "/" + name
    // is where a named file must exist.
    std::string run() const { return scratch.path() + "/run"; }
    ScratchDirectory scratch;
};

// Palette entries follow the order of sectionTypes, as the full-demo test checks entry by entry,
// so the index findSectionType gives for a type picks its entry.
static const PaletteEntry &entryOf(const std::vector<PaletteEntry> &entries,
                                   const std::string &type)
{
    return entries[findSectionType(type.c_str())];
}

TEST_F(PaletteTest, AFullDemoGivesEveryTypeATextTheParserReadsAsThatSection)
{
    writeFullDemo(scratch);
    // Start 12.5 and layer 7; each text's header then carries end 17.5, five seconds after the
    // start.
    std::vector<PaletteEntry> entries =
        paletteEntries(scanPaletteDemo(run(), fullSettings), 12.5, 7);
    ASSERT_EQ(entries.size(), static_cast<size_t>(SECTION_TYPE_COUNT));
    for (int i = 0; i < SECTION_TYPE_COUNT; i++) {
        const PaletteEntry &entry = entries[i];
        SCOPED_TRACE(entry.type);
        EXPECT_EQ(entry.type, sectionTypes[i].name);
        EXPECT_EQ(families.count(entry.family), 1u) << entry.family;
        ASSERT_TRUE(entry.available) << entry.reason;
        EXPECT_LT(entry.text.size(), 900u);
        // No text may hold a colon; the scan test shows that file names with one are skipped, so
        // none can reach a text.
        EXPECT_EQ(entry.text.find(':'), std::string::npos);
        // rfind from position 0 can only match at the start, so this checks that the text begins
        // with exactly this header.
        EXPECT_EQ(entry.text.rfind("[" + entry.type + "]\nstart 12.5\nend 17.5\nlayer 7\n", 0), 0u);

        // Each text, parsed on its own, must give one section of this entry's type, time and
        // layer; the section is freed after the checks.
        std::vector<Section *> parsed = parseScriptApart(entry.text.c_str(), "");
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0]->typeIndex, i);
        EXPECT_EQ(parsed[0]->startTime, 12.5f);
        EXPECT_EQ(parsed[0]->endTime, 17.5f);
        EXPECT_EQ(parsed[0]->layer, 7);
        // Spline files and string values are checked together; each name beginning with data/ must
        // exist under the run directory, and other strings are not checked.
        std::vector<std::string> named(parsed[0]->splineFiles,
                                       parsed[0]->splineFiles + parsed[0]->splineNum);
        named.insert(named.end(), parsed[0]->strings, parsed[0]->strings + parsed[0]->stringNum);
        for (const std::string &name : named) {
            if (name.rfind("data/", 0) == 0) {
                EXPECT_TRUE(fs::exists(run() + "/" + name)) << name;
            }
        }
        freeSection(parsed[0]);
    }
    // Neither the scan nor the parse of any text may have logged an engine error; the captured
    // error text is printed if one did.
    EXPECT_TRUE(errors().empty()) << captured.err;
}

TEST_F(PaletteTest, TheScanTakesTheFirstNameableFileOfEachKindAndTheSplinesTheEngineReads)
{
    // Decoys: "0 blank.tga" and "0:colon.tga" sort first but hold a blank and a colon. a/z.TGA is
    // taken despite its upper-case extension. deep/er/est/m.lwo comes before models/, z.mp3 is not
    // music, and s.frag lies outside run, reachable only through a link.
    for (const char *file :
         {"run/data/0 blank.tga", "run/data/0:colon.tga", "run/data/a/z.TGA", "run/data/b/a.png",
          "run/data/models/m.3ds", "run/data/deep/er/est/m.lwo", "run/data/x.rp",
          "run/data/y.vert", "elsewhere/s.frag", "run/data/z.mp3", "run/data/music/a.ogg"})
        scratch.write(file, "");
    // The link makes data/linked/s.frag the only fragment shader, so the scan must follow
    // directory links to find it.
    fs::create_directory_symlink(scratch.path() + "/elsewhere", run() + "/data/linked");
    scratch.write("run/data/s/a.spl", "1 2 3\n1 2\n");             // rows differ
    scratch.write("run/data/s/b.spl", "; no keys\n");
    // A comment line, CRLF endings and a row written with braces and commas still read as three
    // channels.
    scratch.write("run/data/s/c.spl", "; three\r\n{1, 2, 3}\r\n4 5 6\r\n");
    scratch.write("run/data/s/d.spl", "1 2 3 4 5 6 7 8 9\n");
    std::string tooWide;
    // The loop runs MAX_SPLINE_CHANNELS + 1 times, so the row has one number too many.
    for (int i = 0; i <= MAX_SPLINE_CHANNELS; i++)
        tooWide += "1 ";
    scratch.write("run/data/s/e.spl", tooWide + "\n");              // more than a spline holds

    PaletteDemo demo = scanPaletteDemo(run(), "");
    EXPECT_EQ(demo.picture, "data/a/z.TGA");
    EXPECT_EQ(demo.model, "data/deep/er/est/m.lwo");
    EXPECT_EQ(demo.properties, "data/x.rp");
    EXPECT_EQ(demo.vertexShader, "data/y.vert");
    EXPECT_EQ(demo.fragmentShader, "data/linked/s.frag");
    EXPECT_EQ(demo.music, "data/music/a.ogg");
    // Of the five spline files only c.spl and d.spl are kept, in name order: a.spl's rows differ
    // in width, b.spl has no key rows and e.spl is too wide.
    ASSERT_EQ(demo.splines.size(), 2u);
    EXPECT_EQ(demo.splines[0].path, "data/s/c.spl");
    EXPECT_EQ(demo.splines[0].channels, 3);
    EXPECT_EQ(demo.splines[1].path, "data/s/d.spl");
    EXPECT_EQ(demo.splines[1].channels, 9);

    // A type takes a spline with the channels it reads, else the first.
    std::vector<PaletteEntry> entries = paletteEntries(demo, 0, 0);
    // These are the lines each type's text must contain. image names the nine-channel d.spl, and
    // light names d.spl and then c.spl. camera falls back to c.spl, the first spline. objectShader
    // names the model by its folder and its file name as two strings.
    const struct {
        const char *type;
        const char *splines;
    } choices[] = {
        {"image", "spline data/s/d.spl\n"},
        {"light", "spline data/s/d.spl\nspline data/s/c.spl\n"},
        {"camera", "spline data/s/c.spl\n"},
        {"objectShader", "string data/deep/er/est/\nstring m.lwo\n"},
    };
    for (const auto &choice : choices) {
        const std::string &text = entryOf(entries, choice.type).text;
        EXPECT_NE(text.find(choice.splines), std::string::npos) << choice.type << ":\n" << text;
    }
}

TEST_F(PaletteTest, SettingsLinesBeforeTheFirstSectionGiveTheAccumulationBufferAndTheLowestFbo)
{
    // Settings count only before the first header, key words ignore case and the later of two
    // lines wins. The lowest complete FBO is kept, so 1 wins over 3. An FBO with an unknown format
    // or no height counts as none, giving -1.
    const struct {
        const char *script;
        bool accumulation;
        int fbo;
    } cases[] = {
        {"", false, -1},
        {"gl_accum 1\n", true, -1},
        {"GL_ACCUM 1\n; later lines win\ngl_accum 0\n", false, -1},
        {"[efxInverse]\ngl_accum 1\n", false, -1},
        {"fbo_3_width 64\nfbo_3_height 64\nfbo_3_format RGBA\n"
         "fbo_1_width 64\nfbo_1_height 32\nfbo_1_format rgb16f\n", false, 1},
        {"fbo_0_width 64\nfbo_0_height 64\nfbo_0_format XYZ\n", false, -1},
        {"fbo_0_width 64\nfbo_0_format RGBA\n", false, -1},
    };
    for (const auto &settings : cases) {
        PaletteDemo demo = scanPaletteDemo(run(), settings.script);
        EXPECT_EQ(demo.accumulation, settings.accumulation) << settings.script;
        EXPECT_EQ(demo.fbo, settings.fbo) << settings.script;
    }
}

// A demo that has everything, as the scan would give it.
static PaletteDemo fullDemo()
{
    // Every need is met here: each kind of file, a twelve-channel spline, the accumulation buffer
    // and FBO 0. Removing one need then shows which types depend on it.
    PaletteDemo demo;
    demo.picture = "data/p.tga";
    demo.model = "data/m.3ds";
    demo.properties = "data/x.rp";
    demo.vertexShader = "data/p.vert";
    demo.fragmentShader = "data/p.frag";
    demo.music = "data/m.ogg";
    demo.splines = {{"data/s.spl", 12}};
    demo.accumulation = true;
    demo.fbo = 0;
    return demo;
}

TEST_F(PaletteTest, ATypeWhoseNeedsTheDemoLacksHasNoTextButTheReason)
{
    // Each need has a function that removes it from a full demo, the phrase the reason must
    // contain and the exact set of types that must become unavailable. A type can appear under
    // several needs, as the object types do under both the model and the render-properties file.
    const struct {
        void (*remove)(PaletteDemo *demo);
        const char *lacking;
        std::set<std::string> types;
    } needs[] = {
        {[](PaletteDemo *d) { d->picture.clear(); }, "a picture",
         {"loading", "background", "image", "image2", "image2D", "imageMatrix", "imagePart",
          "macroBox", "particleTex2"}},
        {[](PaletteDemo *d) { d->model.clear(); }, "a model",
         {"objectExtruder", "objectMorph", "objectMorph2", "objectShader", "objectShader2",
          "objectMatrix", "particleMatrix2", "rayMatrix"}},
        {[](PaletteDemo *d) { d->properties.clear(); }, "a render-properties file",
         {"objectExtruder", "objectMorph", "objectMorph2", "objectShader", "objectShader2",
          "objectMatrix"}},
        {[](PaletteDemo *d) { d->splines.clear(); }, "a spline",
         {"efxSwirl", "efxViewport", "camera", "camera3", "image", "imageMatrix", "imagePart",
          "light", "ray"}},
        {[](PaletteDemo *d) { d->vertexShader.clear(); }, "a vertex shader", {"glslshaderbind"}},
        {[](PaletteDemo *d) { d->fragmentShader.clear(); }, "a fragment shader",
         {"glslshaderbind"}},
        {[](PaletteDemo *d) { d->music.clear(); }, "music", {"sound"}},
        {[](PaletteDemo *d) { d->accumulation = false; }, "gl_accum 1", {"efxMotionBlurAccum"}},
        {[](PaletteDemo *d) { d->fbo = -1; }, "an FBO", {"fbobind", "renderFbo"}},
    };
    for (const auto &need : needs) {
        PaletteDemo demo = fullDemo();
        need.remove(&demo);
        std::set<std::string> unavailable;
        // Only unavailable entries are checked; each must have empty text and a reason that starts
        // with Needs and names the removed need.
        for (const PaletteEntry &entry : paletteEntries(demo, 0, 0)) {
            if (entry.available)
                continue;
            unavailable.insert(entry.type);
            EXPECT_TRUE(entry.text.empty());
            EXPECT_EQ(entry.reason.rfind("Needs ", 0), 0u) << entry.reason;
            EXPECT_NE(entry.reason.find(need.lacking), std::string::npos) << entry.reason;
        }
        // Comparing whole sets also catches a type that becomes unavailable when it should not.
        EXPECT_EQ(unavailable, need.types) << need.lacking;
    }

    // Everything lacking at once: each reason names every need once.
    std::vector<PaletteEntry> bare = paletteEntries(PaletteDemo(), 0, 0);
    // With the bare demo both of objectExtruder's needs are missing; the reason joins them with
    // "and", each with the file extensions it accepts.
    EXPECT_EQ(entryOf(bare, "objectExtruder").reason,
              "Needs a model (.3ds or .lwo) under data/ and a render-properties file (.rp) "
              "under data/");
}

TEST_F(PaletteTest, TheDocumentTakesStartAndLayerFromTheQueryAndTheSettingsFromTheScripts)
{
    writeFullDemo(scratch);
    // The settings file has gl_accum 1 before its only section but no FBO lines, so the document
    // should offer efxMotionBlurAccum and refuse fbobind.
    scratch.write("run/data/demo.glm", "; settings\ngl_accum 1\n\n[efxInverse]\nstart 0\nend 1\n");
    ScriptModel model;
    std::string error;
    ASSERT_TRUE(loadScriptModel(run(), &model, &error)) << error;

    // Empty start and layer mean 0, and start keeps three decimals, so 0.1234 gives start 0.123
    // and end 5.123. Refused: a word, nan, inf, 1e7, a number with trailing characters, a
    // fractional layer and a layer beyond an int's range.
    const struct {
        const char *start, *layer;
        const char *header;     // null: refused
    } queries[] = {
        {"", "", "start 0\nend 5\nlayer 0\n"},
        {"12.5", "7", "start 12.5\nend 17.5\nlayer 7\n"},
        {"-2.25", "-3", "start -2.25\nend 2.75\nlayer -3\n"},
        {"0.1234", "", "start 0.123\nend 5.123\nlayer 0\n"},
        {"abc", "", nullptr},
        {"nan", "", nullptr},
        {"inf", "", nullptr},
        {"1e7", "", nullptr},
        {"3s", "", nullptr},
        {"", "1.5", nullptr},
        {"", "99999999999", nullptr},
    };
    for (const auto &query : queries) {
        SCOPED_TRACE(std::string(query.start) + " " + query.layer);
        nlohmann::json document;
        error.clear();
        // On refusal only the error is checked; the document is not looked at.
        bool answered = paletteDocument(model, query.start, query.layer, &document, &error);
        ASSERT_EQ(answered, query.header != nullptr);
        if (!answered) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(document["types"].size(), static_cast<size_t>(SECTION_TYPE_COUNT));
        for (const nlohmann::json &entry : document["types"]) {
            // Each entry has exactly one of text and reason, and the other is null.
            EXPECT_NE(entry["text"].is_null(), entry["reason"].is_null()) << entry.dump();
            if (entry["text"].is_string()) {
                EXPECT_NE(entry["text"].get<std::string>().find(query.header), std::string::npos);
            }
        }
        // Accumulation comes from the settings line in demo.glm, read by loadScriptModel; the FBO
        // reason shows that no FBO was found.
        const nlohmann::json &accum = document["types"][findSectionType("efxMotionBlurAccum")];
        EXPECT_TRUE(accum["text"].is_string()) << accum.dump();
        const nlohmann::json &fbo = document["types"][findSectionType("fbobind")];
        EXPECT_EQ(fbo["reason"].get<std::string>().find("Needs an FBO"), 0u) << fbo.dump();
    }
}
