// The edited demo: its section texts and the files they load.
#include "tests/net/edit_demo.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "kernel/capture.h"
#include "tools/modelgen/modelgen.h"

// "{v}" in a text stands for the variant number. Every section plays for
// the whole run. Texts are sent as one editor message each, so they stay
// well under its 1024 bytes and hold no ':'.
struct EditedSection {
    const char *id;
    const char *text;
};

static const EditedSection editedSections[EDITED_KIND_COUNT] = {
    {"picture", "[background]\nid picture\nstart 0\nend 1000\nlayer 50\n"
                "string data/edits/picture{v}.tga\n"},
    // Mode 0 shows the end model, mode 1 morphs linearly.
    {"morph", "[objectMorph]\nid morph\nstart 0\nend 1000\nlayer 20\nparam 0 {v}\n"
              "string data/edits/sphere.3ds\nstring data/edits/ring.3ds\n"
              "string data/edits/plain.rp\n"},
    {"particles", "[particleMatrix2]\nid particles\nstart 0\nend 1000\nlayer 30\nparam 0 1\n"
                  "string data/edits/sphere.3ds\n"
                  "string rate = 4{v}; initialParticles = 20;\n"
                  "string x = px0; z = pz0;\nstring y = py0 + age;\n"
                  "string red = 1; green = 0.5; blue = 0.2; alpha = 1;\n"
                  "string size = 0.05;\nstring life = 1 - age;\n"
                  "string tx = 0; ty = 0; tz = 0;\nstring rx = 0; ry = 0; rz = 0;\n"
                  "string sx = 1; sy = 1; sz = 1;\n"},
    {"extruder", "[objectExtruder]\nid extruder\nstart 0\nend 1000\nlayer 40\n"
                 "param 0 0 0 0 0 0\nstring data/edits/\nstring cube.3ds\n"
                 "string data/edits/plain.rp\nstring step = 1.{v};\nstring vx = 0;\n"
                 "string vy = 0;\nstring vz = 0;\n"},
    // The program is bound from layer 15 to the unbind at 25, around the
    // morph.
    {"shader", "[glslshaderbind]\nid shader\nstart 0\nend 1000\nlayer 15\n"
               "string data/edits/tint.vert\nstring data/edits/tint.frag\n"
               "string float gain v1=0.{v}5;\n"},
};

static const char *const unbindSection =
    "[glslshaderunbind]\nid shader_off\nstart 0\nend 1000\nlayer 25\n";

const char *editedSectionId(int kind)
{
    return editedSections[kind].id;
}

std::string editedSectionText(int kind, int variant)
{
    std::string text = editedSections[kind].text;
    const std::string marker = "{v}";
    size_t at = text.find(marker);
    if (at != std::string::npos)
        text.replace(at, marker.size(), std::to_string(variant));
    return text;
}

std::string editedDemoSections()
{
    std::string sections;
    for (int kind = 0; kind < EDITED_KIND_COUNT; kind++)
        sections += editedSectionText(kind, 0);
    return sections + unbindSection;
}

// ---------------------------------------------------------------------------
// Files

static bool writeBytes(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    return file.good();
}

// A 64 x 64 picture of one colour.
static bool writePicture(const std::filesystem::path &path, uint8_t red, uint8_t green,
                         uint8_t blue)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 64 * 64; i++)
        pixels.insert(pixels.end(), {red, green, blue});
    writeTGA(path.c_str(), pixels.data(), 64, 64, 0);
    return std::filesystem::exists(path);
}

// One pass of flat shading in white.
static const char *const plainLayers = "{\nmode flat\ncolor 1 1 1 1\n}\n";

static const char *const vertexShader =
    "void main()\n{\n    gl_Position = ftransform();\n}\n";

// Grey, so that what the program draws is never taken for the picture.
static const char *const fragmentShader =
    "uniform float gain;\nvoid main()\n{\n    gl_FragColor = vec4(0.4 + gain, 0.4, 0.4, 1.0);\n}\n";

bool writeEditedAssets(const std::string &dataDirectory)
{
    const std::filesystem::path edits = std::filesystem::path(dataDirectory) / "edits";
    std::error_code error;
    std::filesystem::create_directories(edits, error);
    // The sphere and the ring share a grid, so the morph goes vertex by
    // vertex; small grids keep the loads of an edit cheap.
    return !error && writePicture(edits / "picture0.tga", 0, 255, 0) &&
           writePicture(edits / "picture1.tga", 0, 0, 255) &&
           writeBytes(edits / "sphere.3ds",
                      modelgen::write3ds(modelgen::sphere(1.0f, 8, 12), "sphere")) &&
           writeBytes(edits / "ring.3ds",
                      modelgen::write3ds(modelgen::torus(1.0f, 0.4f, 8, 12), "ring")) &&
           writeBytes(edits / "cube.3ds", modelgen::write3ds(modelgen::cube(), "cube")) &&
           writeBytes(edits / "plain.rp", plainLayers) &&
           writeBytes(edits / "tint.vert", vertexShader) &&
           writeBytes(edits / "tint.frag", fragmentShader);
}
