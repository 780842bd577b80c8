// The palette's starting texts: one row per section type, its body written
// with placeholders for what the demo offers, filled in from a scan of the
// demo's data folder and settings.
#include "tools/studio/palette.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "graphics/fbo.h"
#include "core/spline.h"
#include "core/script.h"
#include "core/section.h"
#include "tools/studio/script_model.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

enum {
    SECTION_SECONDS = 5,           // how long a new section lasts
    MAX_PATH_LENGTH = 200,         // keeps a "string PATH" line within a script line
    MAX_SCAN_DEPTH = 16,           // folder links may loop
    MAX_SPLINE_BYTES = 1 << 20,    // larger files are not worth reading for a palette
};

// How far from 0 a start may be: beyond any demo, yet short in a text.
static const double MAX_START = 1e6;

// ---------------------------------------------------------------------------
// The types

// A body holds the lines after start, end and layer. Its placeholders:
// {picture}, {model}, {modelDirectory} and {modelFile} (the model's folder
// with its slash, and its name), {properties}, {vertex}, {fragment},
// {music}, {splineN} (a spline of at least N channels if the demo has one,
// else its first), {fbo} (an FBO number), and {accumulation}, which writes
// nothing but needs the accumulation buffer.
struct PaletteType {
    const char *type;
    const char *family;
    const char *body;
};

// The bodies keep to the values each type's load checks, and to what shows
// something on its own: identity placements, a small visible motion.
static const PaletteType paletteTypes[] = {
    {"loading", "pictures",
     "string {picture}\nstring {picture}\nparam 1 1 1 1\nparam 0.1 0.1 0.9 0.15\n"
     "param 1 1 1 0.5\nparam 0.09 0.09 0.91 0.16\nparam 0.005\n"},
    {"efxRepeat", "effects", "param 0.5 0.1 0\nstring efxInverse\n"},
    {"efxAccum", "effects", "blend SRC_ALPHA ONE\nparam 2 0.6 0\n"},
    {"efxBlackWhite", "effects", "param 0 1\n"},
    {"efxBoxBlur", "effects", "param 4\n"},
    {"efxColor", "effects", "param 1 0.6 0.3\n"},
    {"efxDeform", "effects", "param 4 24 24\n"},
    {"efxFader", "effects", "param 1 1 1 1\nparam 1 1 1 0\n"},
    {"efxFog", "effects", "param 0.35 0.1 0.3 1\nparam 0 5 16\n"},
    {"efxGlow", "effects", "param 0.55 0.55 0.55 4 8\n"},
    {"efxGlow2", "effects",
     "string red = 0.55;\nstring green = red;\nstring blue = red;\nstring accumulation = 4;\n"
     "string radius = 4 + 4 * sin(t * 2);\n"},
    {"efxHighPassFilter", "effects",
     "string red = 0.4 + 0.2 * sin(t * 3); green = red; blue = red;\nstring accum = 2;\n"},
    {"efxInverse", "effects", ""},
    {"efxMotionBlur", "effects", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nparam 0.8 0.8\n"},
    {"efxMotionBlurAccum", "effects", "{accumulation}param 0.85\n"},
    {"efxRadialBlur", "effects",
     "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nparam 8 0\nparam 0.5 0.5\nparam 0 0.04\n"
     "param 0.5 0.5 0.5 0.5\n"},
    {"efxRadialBlur2", "effects",
     "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nstring iterations = 6;\nstring alpha = 0.4;\n"
     "string separation = 0.05 + 0.05 * beat;\nstring originX = 0;\nstring originY = 0;\n"},
    {"efxRadialGlow", "effects",
     "blend SRC_ALPHA ONE\nparam 0.6 0.6 0.6 2\nparam 12 0\nparam 0.08 0.08\nparam 0.05 0.3\n"
     "param 0.5 0.5 0.5 0.5\n"},
    {"efxRenderMesh", "effects", "param 6 1 1\n"},
    {"efxRenderMesh2", "effects",
     "string u = (x + 1) / 2 + 0.01 * sin(14 * r - 6 * t); v = (y + 1) / 2;\n"
     "string alpha = 1;\n"},
    {"efxSwirl", "effects", "param 0 1 1\nspline {spline4}\n"},
    {"efxViewport", "effects", "spline {spline4}\n"},
    {"background", "pictures", "string {picture}\n"},
    {"camera", "cameras and lights", "param 0\nspline {spline12}\n"},
    {"camera2", "cameras and lights",
     "string posX = 10 * sin(t * 0.5); posY = 3;\nstring posZ = 10 * cos(t * 0.5);\n"
     "string angX = 0; angY = 0; angZ = 0;\nstring lookX = 0; lookY = 0; lookZ = 0;\n"
     "string fov = 60; zNear = 0.1; zFar = 200;\nstring roll = 0;\n"},
    {"camera3", "cameras and lights",
     "param 0\nstring posX = cam_eye_x; posY = cam_eye_y;\nstring posZ = cam_eye_z;\n"
     "string angX = cam_angle_x; angY = cam_angle_y; angZ = cam_angle_z;\n"
     "string lookX = cam_target_x; lookY = cam_target_y; lookZ = cam_target_z;\n"
     "string fov = cam_fov; zNear = cam_znear; zFar = cam_zfar;\n"
     "string roll = cam_roll + 4 * sin(t);\nspline {spline12}\n"},
    {"image", "pictures",
     "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nstring {picture}\nspline {spline9}\n"},
    {"image2", "pictures",
     "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nstring {picture}\nstring tx = 0; ty = 0; tz = 0;\n"
     "string rx = 0; ry = 0; rz = t * 20;\nstring sx = 0.004; sy = sx * aspectRatio; sz = 1;\n"
     "string w = w0; h = h0;\n"},
    {"image2D", "pictures", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nstring {picture}\n"},
    {"imageMatrix", "pictures",
     "blend SRC_ALPHA ONE\nparam 12 0 0 0 0\nstring {picture}\nspline {spline9}\n"
     "spline {spline9}\n"},
    {"imagePart", "pictures", "param 0 1\nstring {picture}\nspline {spline9}\n"},
    {"light", "cameras and lights", "param 0\nspline {spline9}\nspline {spline3}\n"},
    {"macroBox", "objects", "blend SRC_ALPHA ONE\nparam 2 0.7 0.4 0 1 0\nstring {picture}\n"},
    {"objectExtruder", "objects",
     "param 0 0 0 0 0 0\nstring {modelDirectory}\nstring {modelFile}\nstring {properties}\n"
     "string step = 1;\nstring vx = 0;\nstring vy = 0;\nstring vz = 0;\n"},
    {"objectMorph", "objects",
     "param 0 2\nstring {model}\nstring {model}\nstring {properties}\n"
     "string {modelDirectory}\n"},
    {"objectMorph2", "objects",
     "param 0\nstring {model}\nstring {model}\nstring {modelDirectory}\nstring {properties}\n"
     "string tx = 0; ty = 0; tz = 0;\nstring rx = 0; ry = t * 30; rz = 0;\n"
     "string sx = 1; sy = 1; sz = 1;\nstring value = 0.5 + 0.5 * sin(t);\n"},
    {"objectShader", "objects",
     "param 0\nstring {modelDirectory}\nstring {modelFile}\nstring {properties}\n"
     "string default\nstring tx = 0; ty = 0; tz = 0;\nstring rx = 0; ry = t * 30; rz = 0;\n"
     "string sx = 1; sy = 1; sz = 1;\nstring tx = 0; ty = 0; tz = 0;\n"
     "string rx = 0; ry = 0; rz = 0;\nstring sx = 1; sy = 1; sz = 1;\n"},
    {"objectShader2", "objects",
     "param 0\nstring {modelDirectory}\nstring {modelFile}\nstring {properties}\n"
     "string s = 1 + 0.1 * sin(t * 4 + y0 * 3); x = x0 * s; z = z0 * s;\nstring y = y0;\n"
     "string u = u0; v = v0;\nstring tx = 0; ty = 0; tz = 0;\n"
     "string rx = 0; ry = t * 20; rz = 0;\nstring sx = 1; sy = 1; sz = 1;\n"},
    {"objectMatrix", "objects",
     "param 0\nstring {model}\nstring {modelDirectory}\nstring {model}\nstring {properties}\n"
     "string rate = 20; initialParticles = 10;\nstring x = px0; z = pz0;\n"
     "string y = py0 + age;\nstring rx = age * 90; ry = 0; rz = 0;\n"
     "string sx = 1; sy = 1; sz = 1;\nstring size = 0.2;\nstring life = 1 - age / 2;\n"
     "string tx = 0; ty = 0; tz = 0;\nstring rx = 0; ry = t * 15; rz = 0;\n"
     "string sx = 1; sy = 1; sz = 1;\n"},
    {"particleMatrix2", "particles",
     "blend ONE ONE\nparam 1 1\nstring {model}\nstring rate = 200; initialParticles = 50;\n"
     "string x = px0; z = pz0;\nstring y = py0 + age;\n"
     "string red = 1; green = 1; blue = 1; alpha = 1 - age;\nstring size = 0.05;\n"
     "string life = 1 - age;\nstring tx = 0; ty = 0; tz = 0;\nstring rx = 0; ry = 0; rz = 0;\n"
     "string sx = 1; sy = 1; sz = 1;\n"},
    {"particleTex2", "particles",
     "blend ONE ONE\nparam 1 1 128\nstring {picture}\nstring rate = 500; initialParticles = 500;\n"
     "string x = px0 * 0.01; z = 0;\nstring y = py0 * 0.01 + age * 0.5;\n"
     "string red = 1; green = 1; blue = 1; alpha = 1 - age / 2;\nstring size = 0.03;\n"
     "string life = 1 - age / 2;\nstring tx = 0; ty = 0; tz = 0;\n"
     "string rx = 0; ry = 0; rz = 0;\nstring sx = 1; sy = 1; sz = 1;\n"},
    {"ray", "particles", "param 1 12\nspline {spline10}\nspline {spline3}\n"},
    {"rayMatrix", "particles",
     "blend ONE ONE\nparam 2 1\nstring {model}\nstring {model}\n"
     "string rate = 50; initialRays = 20;\nstring size = 2;\nstring life = 1 - age;\n"
     "string a = 0;\nstring b = 0;\nstring c = 0;\nstring tx = 0; ty = 0; tz = 0;\n"
     "string rx = 0; ry = t * 20; rz = 0;\nstring sx = 1; sy = 1; sz = 1;\n"},
    {"sound", "sound", "string {music}\n"},
    {"saveBuffer", "buffers and shaders", "param 4 0 0\n"},
    {"renderBuffer", "buffers and shaders",
     "param 4 0 0 0\nstring tx = 0.6; ty = 0.6; tz = 0;\nstring rx = 0; ry = 0; rz = 0;\n"
     "string sx = 0.3; sy = 0.3; sz = 1;\n"},
    {"fbobind", "buffers and shaders", "param {fbo} 1 1\n"},
    {"fbounbind", "buffers and shaders", "param 0 0\n"},
    {"renderFbo", "buffers and shaders", "param {fbo} 0 0 1\n"},
    {"glslshaderbind", "buffers and shaders", "string {vertex}\nstring {fragment}\n"},
    {"glslshaderunbind", "buffers and shaders", ""},
};
static_assert(sizeof(paletteTypes) / sizeof(paletteTypes[0]) == SECTION_TYPE_COUNT,
              "the palette has one row per section type");

// ---------------------------------------------------------------------------
// The demo's files

// Whether a script line can name the path and the editor protocol carry it:
// printable ASCII without blanks (a spline line names its file with one
// word) and without ':' (the protocol's field separator), short enough for
// a script line.
static bool nameablePath(const std::string &path)
{
    if (path.empty() || path.size() > MAX_PATH_LENGTH)
        return false;
    return std::all_of(path.begin(), path.end(),
                       [](char c) { return c > ' ' && c < 127 && c != ':'; });
}

// Every file a text could name under data/, relative to the run directory,
// in path order. Links to folders are followed: demos (and the studio's
// own copies of them) link their folders.
static std::vector<std::string> dataFiles(const std::string &runDirectory)
{
    const fs::path root(runDirectory);
    std::vector<std::string> files;
    std::error_code error;
    fs::recursive_directory_iterator entry(root / "data",
                                           fs::directory_options::follow_directory_symlink |
                                               fs::directory_options::skip_permission_denied,
                                           error);
    for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
        if (entry.depth() >= MAX_SCAN_DEPTH)
            entry.disable_recursion_pending();
        std::error_code ignored;
        std::string path = entry->path().lexically_relative(root).generic_string();
        if (entry->is_regular_file(ignored) && nameablePath(path))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

static std::string lowerExtension(const std::string &path)
{
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The kinds of file a text names, by extension.
struct FileKind {
    const char *extension;
    std::string PaletteDemo::*first;
};

static const FileKind fileKinds[] = {
    {".tga", &PaletteDemo::picture},       {".png", &PaletteDemo::picture},
    {".jpg", &PaletteDemo::picture},       {".3ds", &PaletteDemo::model},
    {".lwo", &PaletteDemo::model},         {".rp", &PaletteDemo::properties},
    {".vert", &PaletteDemo::vertexShader}, {".frag", &PaletteDemo::fragmentShader},
    {".ogg", &PaletteDemo::music},         {".mp3", &PaletteDemo::music},
};

// The numbers at the start of a key row, as the engine's spline reader
// counts them: runs of digits, '.' and '-' between blanks, commas and
// opening braces.
static int rowValues(const std::string &row)
{
    int count = 0;
    size_t position = 0;
    for (;;) {
        position = row.find_first_not_of("{ ,\t", position);
        if (position == std::string::npos)
            return count;
        size_t end = row.find_first_not_of("0123456789.-", position);
        if (end == position)
            return count;
        count++;
        if (end == std::string::npos)
            return count;
        position = end;
    }
}

// The channels of a spline the engine reads without complaint: every key
// row (a line neither empty nor a ';' comment) holds the same count of 1
// to MAX_SPLINE_CHANNELS values. 0 for any other file, or one without keys,
// which would move nothing.
static int splineChannels(const std::string &path)
{
    std::error_code error;
    if (fs::file_size(path, error) > MAX_SPLINE_BYTES || error)
        return 0;
    std::ifstream file(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(file), {});
    if (text.find('\0') != std::string::npos)
        return 0;
    int channels = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        std::string row = text.substr(start, end - start);
        start = end + 1;
        if (row.empty() || row[0] == ';')
            continue;
        int count = rowValues(row);
        if (count == 0 || count > MAX_SPLINE_CHANNELS || (channels && count != channels))
            return 0;
        channels = count;
    }
    return channels;
}

static void scanFiles(const std::string &runDirectory, PaletteDemo *demo)
{
    for (const std::string &path : dataFiles(runDirectory)) {
        const std::string extension = lowerExtension(path);
        for (const FileKind &kind : fileKinds) {
            if (extension == kind.extension && (demo->*kind.first).empty())
                demo->*kind.first = path;
        }
        if (extension != ".spl")
            continue;
        int channels = splineChannels(runDirectory + "/" + path);
        if (channels > 0)
            demo->splines.push_back({path, channels});
    }
}

// ---------------------------------------------------------------------------
// The demo's settings

// The FBO settings of one number, as the lines set them.
struct FboSettings {
    int32_t width = 0, height = 0;
    std::string format;
};

static bool fboMade(const FboSettings &fbo)
{
    int32_t internalFormat, pixelFormat, pixelType;
    return fbo.width > 0 && fbo.height > 0 &&
           fbo_format(fbo.format.c_str(), &internalFormat, &pixelFormat, &pixelType);
}

// One setting line into what the palette needs of the settings.
static void readSettingLine(const char *key, const char *value, int32_t *accumulation,
                            FboSettings (&fbos)[FBO_DEFINITION_COUNT])
{
    if (strcasecmp(key, "gl_accum") == 0)
        scanInt(value, 10, accumulation);
    for (int n = 0; n < FBO_DEFINITION_COUNT; n++) {
        const std::string prefix = "fbo_" + std::to_string(n) + "_";
        if (strcasecmp(key, (prefix + "width").c_str()) == 0)
            scanInt(value, 10, &fbos[n].width);
        else if (strcasecmp(key, (prefix + "height").c_str()) == 0)
            scanInt(value, 10, &fbos[n].height);
        else if (strcasecmp(key, (prefix + "format").c_str()) == 0)
            fbos[n].format = value;
    }
}

// The settings lines are those before the first header; a later line wins,
// as in the engine.
static void scanSettings(const std::string &script, PaletteDemo *demo)
{
    int32_t accumulation = 0;
    FboSettings fbos[FBO_DEFINITION_COUNT];
    char line[SCRIPT_LINE_SIZE], key[KEY_VALUE_SIZE], value[KEY_VALUE_SIZE];
    size_t position = readLine(script.c_str(), script.size(), 0, line, sizeof(line));
    while (position != 0 && line[0] != '[') {
        if (line[0] != '\0' && line[0] != ';') {
            splitKeyValue(line, key, value);
            readSettingLine(key, value, &accumulation, fbos);
        }
        position = readLine(script.c_str(), script.size(), position, line, sizeof(line));
    }
    demo->accumulation = accumulation != 0;
    for (int n = FBO_DEFINITION_COUNT - 1; n >= 0; n--) {
        if (fboMade(fbos[n]))
            demo->fbo = n;
    }
}

PaletteDemo scanPaletteDemo(const std::string &runDirectory, const std::string &script)
{
    PaletteDemo demo;
    scanFiles(runDirectory, &demo);
    scanSettings(script, &demo);
    return demo;
}

// ---------------------------------------------------------------------------
// Texts

// A spline of at least `channels` channels, else the first: any spline
// loads, one that fits also moves what it should.
static std::string splineFor(const PaletteDemo &demo, int channels)
{
    for (const PaletteSpline &spline : demo.splines) {
        if (spline.channels >= channels)
            return spline.path;
    }
    return demo.splines.empty() ? "" : demo.splines[0].path;
}

// A placeholder: its text in the demo, "" when the demo lacks what it
// names, and what that is.
struct Placeholder {
    const char *name;
    std::string (*value)(const PaletteDemo &demo);
    const char *lacking;
};

static std::string modelDirectory(const PaletteDemo &demo)
{
    return demo.model.substr(0, demo.model.rfind('/') + 1);
}

static std::string modelFile(const PaletteDemo &demo)
{
    return demo.model.substr(demo.model.rfind('/') + 1);
}

static const Placeholder placeholders[] = {
    {"picture", [](const PaletteDemo &d) { return d.picture; },
     "a picture (.tga, .png or .jpg) under data/"},
    {"model", [](const PaletteDemo &d) { return d.model; }, "a model (.3ds or .lwo) under data/"},
    {"modelDirectory", modelDirectory, "a model (.3ds or .lwo) under data/"},
    {"modelFile", modelFile, "a model (.3ds or .lwo) under data/"},
    {"properties", [](const PaletteDemo &d) { return d.properties; },
     "a render-properties file (.rp) under data/"},
    {"vertex", [](const PaletteDemo &d) { return d.vertexShader; },
     "a vertex shader (.vert) under data/"},
    {"fragment", [](const PaletteDemo &d) { return d.fragmentShader; },
     "a fragment shader (.frag) under data/"},
    {"music", [](const PaletteDemo &d) { return d.music; }, "music (.ogg or .mp3) under data/"},
    {"fbo", [](const PaletteDemo &d) { return d.fbo < 0 ? "" : std::to_string(d.fbo); },
     "an FBO in the settings (fbo_N_width, fbo_N_height and fbo_N_format)"},
};

// Fills one placeholder; false with what the demo lacks.
static bool fill(const PaletteDemo &demo, const std::string &name, std::string *text,
                 std::string *lacking)
{
    if (name == "accumulation") {
        *lacking = "gl_accum 1 in the settings (an accumulation buffer)";
        return demo.accumulation;
    }
    if (name.compare(0, 6, "spline") == 0) {
        *text = splineFor(demo, atoi(name.c_str() + 6));
        *lacking = "a spline (.spl) under data/";
        return !text->empty();
    }
    for (const Placeholder &placeholder : placeholders) {
        if (name == placeholder.name) {
            *text = placeholder.value(demo);
            *lacking = placeholder.lacking;
            return !text->empty();
        }
    }
    *lacking = "an unknown placeholder {" + name + "}";
    return false;
}

// The body with its placeholders filled; false with everything the demo
// lacks for it, each named once.
static bool fillBody(const PaletteDemo &demo, const std::string &body, std::string *text,
                     std::string *reason)
{
    std::vector<std::string> lacking;
    size_t position = 0;
    for (size_t open; (open = body.find('{', position)) != std::string::npos;) {
        size_t close = body.find('}', open);
        *text += body.substr(position, open - position);
        std::string value, missing;
        if (fill(demo, body.substr(open + 1, close - open - 1), &value, &missing))
            *text += value;
        else if (std::find(lacking.begin(), lacking.end(), missing) == lacking.end())
            lacking.push_back(missing);
        position = close + 1;
    }
    *text += body.substr(position);
    for (size_t i = 0; i < lacking.size(); i++)
        *reason += (i == 0 ? "Needs " : i + 1 == lacking.size() ? " and " : ", ") + lacking[i];
    return lacking.empty();
}

std::vector<PaletteEntry> paletteEntries(const PaletteDemo &demo, double start, int layer)
{
    const std::string header = "start " + scriptNumber(start) + "\nend " +
                               scriptNumber(start + SECTION_SECONDS) + "\nlayer " +
                               std::to_string(layer) + "\n";
    std::vector<PaletteEntry> entries;
    for (const PaletteType &type : paletteTypes) {
        PaletteEntry entry = {type.type, type.family, false, "", ""};
        std::string body;
        entry.available = fillBody(demo, type.body, &body, &entry.reason);
        if (entry.available)
            entry.text = "[" + entry.type + "]\n" + header + body;
        entries.push_back(entry);
    }
    return entries;
}

// ---------------------------------------------------------------------------
// The API

static bool readStart(const std::string &text, double *start)
{
    if (text.empty())
        return true;
    char *end;
    *start = strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(*start) && std::fabs(*start) <= MAX_START;
}

static bool readLayer(const std::string &text, int *layer)
{
    if (text.empty())
        return true;
    char *end;
    long value = strtol(text.c_str(), &end, 10);
    *layer = static_cast<int>(value);
    return *end == '\0' && value >= INT_MIN && value <= INT_MAX;
}

bool paletteDocument(const ScriptModel &model, const std::string &start, const std::string &layer,
                     json *document, std::string *error)
{
    double startSeconds = 0;
    int layerNumber = 0;
    if (!readStart(start, &startSeconds)) {
        *error = "start must be a number of seconds from -1000000 to 1000000";
        return false;
    }
    if (!readLayer(layer, &layerNumber)) {
        *error = "layer must be a whole number";
        return false;
    }
    PaletteDemo demo = scanPaletteDemo(model.runDirectory, engineScript(model, ""));
    json types = json::array();
    for (const PaletteEntry &entry : paletteEntries(demo, startSeconds, layerNumber)) {
        types.push_back({{"type", entry.type},
                         {"family", entry.family},
                         {"text", entry.available ? json(entry.text) : json(nullptr)},
                         {"reason", entry.available ? json(nullptr) : json(entry.reason)}});
    }
    *document = {{"types", types}};
    return true;
}
