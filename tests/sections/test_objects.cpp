// The object section types and the object extruder in a real window:
// every validation message provoked by a script, the models they build
// (read back from their private data) and where their drawing lands
// (vertices read back through GL feedback, in the view's units).
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "graphics/camera.h"
#include "graphics/fbo.h"
#include "graphics/texture.h"
#include "kernel/demo.h"
#include "core/section.h"
#include "models/extruder.h"
#include "models/layers.h"
#include "models/model.h"
#include "sections/objects.h"
#include "tests/graphics/gl_fixture.h"
#include "tests/models/model_fixture.h"

using namespace modelgen;

// Ortho view of x from -4 to 4 and y from -3 to 3: 80 pixels a unit.
static float unitsX(float column) { return column / 80.0f - 4.0f; }
// Feedback rows count up from the bottom, so row 0 maps to y = -3 and row 240 (mid-height of 480)
// to 0.
static float unitsY(float row) { return row / 80.0f - 3.0f; }

// Only x and y are kept from each feedback vertex; its depth is dropped by the reader.
struct Point {
    float x, y;
};

// A drawn polygon's corners in view units.
using Polygon = std::vector<Point>;

// The smallest and largest x and y of a polygon's corners.
struct Extent {
    // An empty polygon leaves these at their starting values of 1e9 and -1e9.
    float minX, maxX, minY, maxY;
    // For the marker triangle, with corners at y = -0.1 and 0.1, this gives 0.2.
    float height() const { return maxY - minY; }
};

static Extent extent(const Polygon &polygon)
{
    // The starting values lie outside both ends of any drawn coordinate, so the first corner
    // replaces all four.
    Extent e = {1e9f, -1e9f, 1e9f, -1e9f};
    for (const Point &p : polygon) {
        e.minX = std::min(e.minX, p.x), e.maxX = std::max(e.maxX, p.x);
        e.minY = std::min(e.minY, p.y), e.maxY = std::max(e.maxY, p.y);
    }
    return e;
}

// The mean of the corners. For the marker (-0.1, -0.1), (0.1, -0.1), (0, 0.1) it is (0, -1/30),
// not its origin.
static Point centroid(const Polygon &polygon)
{
    Point sum = {0, 0};
    // Each term is divided before it is added. An empty polygon never enters the loop and gives
    // (0, 0), with no division by zero.
    for (const Point &p : polygon)
        sum.x += p.x / polygon.size(), sum.y += p.y / polygon.size();
    return sum;
}

// A triangle per three positions (model axes, y up), with texture
// coordinates when given.
static Shape triangles(const std::vector<float> &positions, const std::vector<float> &uvs = {})
{
    // Each position triple becomes its own vertex, indexed in order, so triangle k uses vertices
    // 3k, 3k + 1 and 3k + 2.
    Shape shape;
    shape.positions = positions;
    shape.uvs = uvs;
    // One index per vertex. The integer division drops a trailing one or two floats. Tests that
    // need shared vertices overwrite the index list afterwards, as the quads do.
    for (uint32_t i = 0; i < positions.size() / 3; i++)
        shape.triangles.push_back(i);
    return shape;
}

// A small triangle around the origin: what copies and particles are made of.
static const Shape marker = triangles({-0.1f, -0.1f, 0, 0.1f, -0.1f, 0, 0, 0.1f, 0});

// The fixture opens a window and sets a fixed orthographic view, so that the corners read back
// through feedback convert to model units with unitsX and unitsY.
class ObjectSectionTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        openWindow();
        // A 640 x 480 viewport over the 8 x 6 unit ortho view gives the 80 pixels a unit that
        // unitsX and unitsY assume.
        glViewport(0, 0, 640, 480);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The depth range of ±50 keeps extruded caps and morphed models, which reach a few units
        // in z, from being clipped.
        glOrtho(-4, 4, -3, 3, -50, 50);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Lighting is turned off, so drawn colours do not depend on normals.
        glDisable(GL_LIGHTING);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // This single-pass layers file is the one every section's layers string points at.
        layersFile = scratch.write("color.rp", "{\nmode color\ncolor 1 1 1 1\n}\n");
    }
    void TearDown() override
    {
        // MacroBoxTest frees its camera before calling this, so clearing the pointer here keeps a
        // freed camera from reaching the next test.
        demoSystem.currentCamera = nullptr;
        GlTest::TearDown();
    }
    std::string model(const std::string &name, const Shape &shape)
    {
        // The shape is written as a 3ds file with one mesh named "object". The returned full path
        // is what scripts name.
        return scratch.write(name, write3ds(shape, "object"));
    }
    // Parses one section after its ten-second window, loads its splines and
    // the section, and starts it.
    Section *start(const std::string &type, const std::string &lines)
    {
        // The fixed layer and window produce the "(3, 0.000000 -> 10.000000)" prefix that every
        // expected error carries.
        parse("[" + type + "]\nid s\nstart 0\nend 10\nlayer 3\n" + lines);
        // The code takes the head of the section list as the section just parsed. Loops call
        // freeAllSections first, so it is the only one.
        Section *section = demoSystem.sectionList;
        setupSplines(section);
        callOperation(section, &SectionType::load);
        // Both load and init run here, so that a test can call exec at once.
        callOperation(section, &SectionType::init);
        return section;
    }
    static void exec(Section *section, float elapsed)
    {
        // Elapsed is set directly, without the timeline, so each test chooses the moment it draws.
        section->elapsed = elapsed;
        callOperation(section, &SectionType::exec);
    }
    // The polygons one exec draws, caught by GL feedback.
    static std::vector<Polygon> drawn(Section *section, float elapsed)
    {
        // Room for about a million feedback values. glRenderMode reports a negative count if this
        // overflows, which the EXPECT_GE catches and the loop then skips.
        std::vector<GLfloat> buffer(1 << 20);
        // In GL_3D feedback each vertex is three window-coordinate floats: x, y and depth.
        glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
        glRenderMode(GL_FEEDBACK);
        exec(section, elapsed);
        // Leaving feedback mode returns how many floats were written.
        const int size = glRenderMode(GL_RENDER);
        EXPECT_GE(size, 0) << "feedback buffer too small";
        std::vector<Polygon> polygons;
        for (int i = 0; i < size;) {
            const int token = static_cast<int>(buffer[i++]);
            int corners = 0;
            // A polygon token is followed by its corner count; points and lines have a fixed
            // count.
            if (token == GL_POLYGON_TOKEN)
                corners = static_cast<int>(buffer[i++]);
            else if (token == GL_POINT_TOKEN)
                corners = 1;
            else if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN)
                corners = 2;
            else if (token == GL_PASS_THROUGH_TOKEN) {
                // A pass-through token carries one value, which is skipped without producing a
                // polygon.
                i++;
                continue;
            }
            Polygon polygon;
            // The index advances by three per corner, past the unused depth.
            for (int c = 0; c < corners; c++, i += 3)
                polygon.push_back({unitsX(buffer[i]), unitsY(buffer[i + 1])});
            polygons.push_back(polygon);
        }
        return polygons;
    }
    // Everything the engine traced, one message a line.
    static std::string traces() { return captured.debugger; }
    // The path of the layers file written in SetUp.
    std::string layersFile;
};

// ---------------------------------------------------------------------------
// Validation: every message of the load checks and load errors

struct ValidationCase {
    // The section type in the script header, and the first part of every expected message.
    const char *type;
    // These lines are inserted after the id, window and layer lines that start writes.
    const char *lines;         // after the time window; %D is the scratch directory
    // Each entry is one error line, in order. The same %D expansion is applied to them.
    std::vector<std::string> messages;   // after the section's prefix; %D as above
};

// The search restarts from the beginning after each replacement, so every occurrence of %D is
// replaced.
static std::string expand(std::string text, const std::string &directory)
{
    for (size_t at; (at = text.find("%D")) != std::string::npos;)
        text.replace(at, 2, directory);
    return text;
}

// String literals concatenate, so S("x") becomes the script line "string x".
#define S(text) "string " text "\n"
// Three placement formulas, for translation, rotation and scale, in the order the sections read
// them.
#define FORMULA3 S("tx=0;ty=0;tz=0;") S("rx=0;ry=0;rz=0;") S("sx=1;sy=1;sz=1;")

// Each case provokes one load check: a parameter or string count, a model that cannot be read, or
// a capture buffer out of range.
static const ValidationCase validationCases[] = {
    {"objectMorph", "param 0\n" S("%D/a.3ds") S("%D/a.3ds"), {"2 params needed"}},
    {"objectMorph", "param 0 1\n" S("%D/a.3ds"), {"at least 2 strings needed"}},
    {"objectMorph", "param 0 1\n" S("%D/none.3ds") S("%D/a.3ds") S("%D/color.rp"),
     {"objectMorph: Error loading start object %D/none.3ds"}},
    {"objectMorph", "param 0 1\n" S("%D/a.3ds") S("%D/none.3ds") S("%D/color.rp"),
     {"objectMorph: Error loading end object %D/none.3ds"}},
    {"objectMorph2", "param 0 1\n", {"objectMorph2: 1 param needed (2 passed)"}},
    {"objectMorph2", "param 0\n" S("a") S("b"), {"objectMorph2: 8 strings needed (2 passed)"}},
    {"objectMorph2",
     "param 0\n" S("%D/none.3ds") S("%D/a.3ds") S("%D/") S("%D/color.rp") FORMULA3 S("value=1;"),
     {"ObjectMorph2: Error loading start object %D/none.3ds"}},
    {"objectMorph2",
     "param 0\n" S("%D/a.3ds") S("%D/none.3ds") S("%D/") S("%D/color.rp") FORMULA3 S("value=1;"),
     {"ObjectMorph2: Error loading end object %D/none.3ds"}},
    {"objectShader", "param 0 1\n", {"1 param needed"}},
    {"objectShader", "param 0\n" S("a"), {"10 strings needed"}},
    {"objectShader", "param 0\n" S("%D/") S("none.3ds") S("%D/color.rp") S("default") FORMULA3 FORMULA3,
     {"ObjectShader: Error loading object %D/none.3ds for drawing"}},
    {"objectShader", "param 0\n" S("%D/") S("a.3ds") S("%D/color.rp") S("%D/none.3ds") FORMULA3 FORMULA3,
     {"ObjectShader: Error loading object %D/none.3ds for sources positioning"}},
    {"objectShader2", "param 0 0\n", {"ObjectShader: 1 param needed"}},
    {"objectShader2", "param 0\n" S("a"), {"ObjectShader: 9 strings needed"}},
    {"objectShader2", "param 0\n" S("%D/") S("none.3ds") S("%D/color.rp") S("x=x;") S("y=y;") S("z=z;") FORMULA3,
     {"ObjectShader2: Error loading %D/none.3ds", "ObjectShader2: Error loading %D/none.3ds"}},
    {"objectMatrix", S("a"), {"at least 1 param needed"}},
    {"objectMatrix", "param 0\n" S("a"), {"14 strings needed"}},
    {"objectMatrix",
     "param 0\n" S("%D/none.3ds") S("%D/") S("%D/a.3ds") S("%D/color.rp") S("rate=0;") S("x=0;") S("y=0;") S("z=0;")
         S("size=1;") S("red=1;") S("life=1;") FORMULA3,
     {"objectMatrix: Error loading object sources: %D/none.3ds"}},
    {"objectMatrix",
     "param 0\n" S("%D/a.3ds") S("%D/") S("%D/none.3ds") S("%D/color.rp") S("rate=0;") S("x=0;") S("y=0;") S("z=0;")
         S("size=1;") S("red=1;") S("life=1;") FORMULA3,
     {"objectMatrix: Error loading particle object: %D/none.3ds"}},
    {"macroBox", "param 1 1 1 0 1\n" S("%D/sky.tga"), {"macrobox: 6 params needed"}},
    {"macroBox", "param 1 1 1 0 1 0\n", {"macrobox: 1 string needed"}},
    {"macroBox", "param 1 1 1 0 2 10\n" S("%D/sky.tga"),
     {"Invalid capture buffer 10: the buffers are 0 to 9"}},
    {"objectExtruder", "param 0 0 0 0 0\n" S("%D/") S("a.3ds") S("%D/color.rp") S("step=1;") S("") S("") S(""),
     {"6 param needed, 5 provided"}},
    {"objectExtruder", "param 0 0 0 0 0 0\n" S("%D/") S("a.3ds") S("%D/color.rp") S("step=1;") S("") S(""),
     {"7 strings needed, 6 provided"}},
    {"objectExtruder", "param 0 0 0 0 0 0\n" S("%D/") S("none.3ds") S("%D/color.rp") S("step=1;") S("") S("") S(""),
     {"objectExtruder: Error loading %D/none.3ds"}},
};

// Every table entry is run through load, init, one exec and end. The messages must appear at load
// and stay unchanged afterwards.
TEST_F(ObjectSectionTest, EachLoadMessageNamesTheSectionAndItsSectionDrawsNothing)
{
    // The a.3ds named through %D in the table, so that only the deliberately missing none.3ds
    // fails to load.
    model("a.3ds", marker);
    // The sky image for the macroBox cases, so that they fail only on their counts or buffer
    // number.
    scratch.write("sky.tga", tgaImage(4, 4, 24, [](int, int) { return red; }));
    for (const ValidationCase &test : validationCases) {
        // The directory is expanded before tracing, so a failure shows the script as it was
        // parsed.
        const std::string lines = expand(test.lines, scratch.path());
        SCOPED_TRACE(std::string(test.type) + ": " + lines);
        // Each case starts from an empty list, so that start takes this case's section.
        freeAllSections();
        captured.err.clear();
        Section *section = start(test.type, lines);
        std::vector<std::string> expected;
        for (const std::string &message : test.messages)
            expected.push_back(std::string(test.type) + " (3, 0.000000 -> 10.000000): " +
                               expand(message, scratch.path()));
        EXPECT_EQ(errors(), expected);
        // Count errors stop the load, except the extruder's, which goes on
        // with what is there; a missing model leaves nothing to draw.
        const bool goesOn = std::string(test.type) == "objectExtruder" &&
                            expected[0].find("Error loading") == std::string::npos;
        // A stopped load draws nothing, while an extruder with a count error still draws the model
        // it did load.
        EXPECT_EQ(drawn(section, 1).empty(), !goesOn);
        callOperation(section, &SectionType::end);
        // end and the exec before it add no messages of their own.
        EXPECT_EQ(errors(), expected);
    }
}

// ---------------------------------------------------------------------------
// objectMorph and objectMorph2

static const ModelVertex *vertices(const Model3ds *model, int mesh = 0)
{
    // The vertex array of one mesh, by default the first.
    return model->meshes[mesh].vertices;
}

// One morph step: the mode parameter, the moment within the ten-second window, and the factor the
// current model is expected to be at.
struct MorphCase {
    int mode;
    float elapsed;             // of a ten-second section
    // The expected fraction of the way from the start model to the end model.
    double b;
};

// The mode 1 values are elapsed / 10: 2.5 gives 0.25 and 15 gives 1.5. The mode 2 values match 3t²
// − 2t³ for t = elapsed / 10: t = 0.25 gives 0.15625 and t = 0.5 gives 0.5.
static const MorphCase morphCases[] = {
    {0, 0, 1},   {0, 7, 1},      {3, 2.5f, 1},        // any other mode: the end model
    {1, 2.5f, 0.25}, {2, 5, 0.5}, {2, 2.5f, 0.15625},
    {1, 15, 1.5},                                    // not clamped: past the end it extrapolates
};

TEST_F(ObjectSectionTest, ObjectMorphMovesVerticesAndTextureCoordinatesByItsFactor)
{
    // The start model has vertex 0 at x = 0, vertex 2 at z = 0 and u = 0 at corner 0. The end
    // model has 4, 2 and 1 there, so the current model reads 4b, 2b and b.
    const std::string from = model("from.3ds", triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}));
    const std::string to = model("to.3ds", triangles({4, 0, 0, 5, 0, 0, 4, 1, 2}, {1, 0, 1, 0, 1, 1}));
    for (const MorphCase &test : morphCases) {
        SCOPED_TRACE("mode " + std::to_string(test.mode) + " at " + std::to_string(test.elapsed));
        freeAllSections();
        Section *section = start("objectMorph", "param 0 " + std::to_string(test.mode) + "\nstring " +
                                                    from + "\nstring " + to + "\nstring " + layersFile + "\n");
        exec(section, test.elapsed);
        // The three models live in the section's private data: start, end and current.
        const ObjectMorphVars *vars = static_cast<ObjectMorphVars *>(section->vars);
        EXPECT_NEAR(vertices(vars->current)[0].position[0], 4 * test.b, 1e-5);
        EXPECT_NEAR(vertices(vars->current)[2].position[2], 2 * test.b, 1e-5);
        EXPECT_NEAR(vars->current->meshes[0].polygons[0].corners[0].u, test.b, 1e-5);
        // The start and end models stay as read.
        EXPECT_EQ(vertices(vars->start)[0].position[0], 0);
        EXPECT_EQ(vertices(vars->end)[0].position[0], 4);
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// The morph visits what all three models have: a vertex or mesh only one
// of them has keeps its own position, and nothing outside a model is read.
TEST_F(ObjectSectionTest, MorphingModelsThatDifferTouchesOnlyWhatBothHave)
{
    // Four vertices shared by two triangles. The index list is replaced so that vertices 1 and 2
    // are used twice.
    Shape quad = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    quad.triangles = {0, 1, 2, 1, 3, 2};
    const std::string four = model("four.3ds", quad);
    const std::string three = model("three.3ds", triangles({2, 0, 0, 3, 0, 0, 2, 1, 0}));
    // Both directions are run, so the larger model is the start once and the end once.
    for (bool largerStart : {true, false}) {
        SCOPED_TRACE(largerStart ? "four vertices to three" : "three vertices to four");
        freeAllSections();
        const std::string &from = largerStart ? four : three, &to = largerStart ? three : four;
        Section *section = start("objectMorph", "param 0 0\nstring " + from + "\nstring " + to +
                                                    "\nstring " + layersFile + "\n");
        // Mode 0 takes the factor 1, so the current model is the end model wherever both models
        // have a vertex.
        exec(section, 1);
        const ObjectMorphVars *vars = static_cast<ObjectMorphVars *>(section->vars);
        // Vertex 0 takes the end model's x: 2 for the three-vertex end, 0 for the four-vertex end.
        EXPECT_EQ(vertices(vars->current)[0].position[0], largerStart ? 2 : 0);
        if (largerStart) {
            // Only the four-vertex start has vertex 3, so it keeps its own x of 1.
            EXPECT_EQ(vertices(vars->current)[3].position[0], 1);
        }
        // Drawing the mixed result must go through as well.
        EXPECT_FALSE(drawn(section, 1).empty());
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(ObjectSectionTest, ObjectMorphUploadsTexturesOfTheCurrentModelOnlyWithAFourthString)
{
    Shape skinned = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1});
    // One material whose texture names skin.tga, assigned to the single triangle.
    skinned.materials = {{"skin", {1, 1, 1}, 0, "skin.tga"}};
    skinned.triangleMaterials = {0};
    const std::string path = model("skinned.3ds", skinned);
    scratch.write("skin.tga", tgaImage(4, 4, 24, [](int, int) { return green; }));
    // Both models are the same file, so an upload from each would show up as two identical traces.
    const std::string three = "param 0 1\nstring " + path + "\nstring " + path + "\nstring " + layersFile + "\n";

    // With three strings, texture loading is skipped and traced as skipped.
    start("objectMorph", three);
    EXPECT_EQ(traces().find("Base directory"), std::string::npos);
    EXPECT_NE(traces().find("objectMorph: No base directory found (String 4). Bypassing textures.\n"),
              std::string::npos);
    EXPECT_EQ(traces().find("model_upload_tex"), std::string::npos);

    captured.debugger.clear();
    // The second start runs without freeAllSections. The fourth string is the base directory, with
    // the trailing slash the texture path is joined to.
    start("objectMorph", three + "string " + scratch.path() + "/\n");
    const std::string base = "objectMorph: Base directory found in script. Loading textures...\n";
    const std::string upload = "model_upload_tex: Uploading texture: " + scratch.path() + "/skin.tga\n";
    // The positions of the two traces in the debugger output, to check their order.
    const size_t found = traces().find(base), uploaded = traces().find(upload);
    ASSERT_NE(found, std::string::npos);
    ASSERT_NE(uploaded, std::string::npos);
    EXPECT_LT(found, uploaded);
    // The second search starts just past the first hit, so a second upload of the same file would
    // be found.
    EXPECT_EQ(traces().find(upload, uploaded + 1), std::string::npos) << "one model's textures only";
    // "done." has to follow the upload, which closes the texture loading.
    EXPECT_NE(traces().find("done.\n", uploaded), std::string::npos);
    EXPECT_EQ(traces().find("Bypassing"), std::string::npos);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// Splines place the model, each inside the ones before it: spline 0 moves
// by 1, spline 1 scales by 2 and moves by 0.5, so x goes to 1 + 2 (x + 0.5).
TEST_F(ObjectSectionTest, ObjectMorphPlacesWithEverySplineInsideThePreviousOne)
{
    // A marker drawn by itself, so each case reads back one triangle.
    const std::string path = model("dot.3ds", marker);
    // Each spline file has two identical keys, so it gives the same placement at any moment.
    const std::string first = scratch.write("first.spl", "1 1 1 0 0 0 1 0 0\n1 1 1 0 0 0 1 0 0\n");
    const std::string second = scratch.write("second.spl", "2 2 2 0 0 0 0.5 0 0\n2 2 2 0 0 0 0.5 0 0\n");
    const std::string base = "param 0 0\nstring " + path + "\nstring " + path + "\nstring " + layersFile + "\n";
    // For the two-spline case, x = 1 + 2 × (0 + 0.5) = 2 and the height is 2 × 0.2 = 0.4.
    struct {
        std::string splines;
        float x;               // the centre of the drawn marker
        float height;          // of the marker, 0.2 unscaled
    } cases[] = {
        {"", 0, 0.2f},
        {"spline " + first + " 10\n", 1, 0.2f},
        {"spline " + first + " 10\nspline " + second + " 10\n", 2, 0.4f},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.splines);
        freeAllSections();
        Section *section = start("objectMorph", base + test.splines);
        std::vector<Polygon> polygons = drawn(section, 1);
        // Exactly one polygon: the marker's only triangle.
        ASSERT_EQ(polygons.size(), 1u);
        const Polygon &triangle = polygons[0];
        EXPECT_NEAR(centroid(triangle).x, test.x, 0.02);
        EXPECT_NEAR(extent(triangle).height(), test.height, 0.02);
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(ObjectSectionTest, ObjectMorph2MorphsByTheFormulasValueAndPlacesByIt)
{
    // Both triangles are 0.2 wide, with their left corners at x = 0 and x = 2.
    const std::string from = model("from.3ds", triangles({0, 0, 0, 0.2f, 0, 0, 0, 0.2f, 0}));
    const std::string to = model("to.3ds", triangles({2, 0, 0, 2.2f, 0, 0, 2, 0.2f, 0}));
    // At elapsed 1 the value formula gives 1 / 4, so minX = 0 + 0.25 × 2 = 0.5, and ty = -1 moves
    // minY from 0 to -1.
    Section *section = start("objectMorph2", "param 0\nstring " + from + "\nstring " + to + "\nstring " +
                                                 scratch.path() + "/\nstring " + layersFile +
                                                 "\nstring tx=0;ty=-1;tz=0;\nstring rx=0;ry=0;rz=0;\n"
                                                 "string sx=1;sy=1;sz=1;\nstring value=t/4;\n");
    std::vector<Polygon> polygons = drawn(section, 1);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_NEAR(extent(polygons[0]).minX, 0.5, 0.02);   // a quarter of the way
    EXPECT_NEAR(extent(polygons[0]).minY, -1, 0.02);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// objectShader and objectShader2

// Copies at the three vertices of the source, each raised by n / 2 (n from
// 1); "default" draws one copy placed by the copy formula alone.
TEST_F(ObjectSectionTest, ObjectShaderDrawsOnceOrOneCopyPerSourceVertex)
{
    // The copy that objectShader draws, named relative to the base directory in the script.
    model("dot.3ds", marker);
    // Three source vertices, at (-2, 0), (0, 1) and (2, 0).
    const std::string source = model("source.3ds", triangles({-2, 0, 0, 0, 1, 0, 2, 0, 0}));
    const std::string formulas =
        "string tx=0.5;ty=n/2;tz=0;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n"
        "string tx=0;ty=-1;tz=0;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n";
    // The expected centres of the drawn copies, in the order they are drawn.
    struct {
        std::string source;
        std::vector<Point> centres;
    } cases[] = {
        {"default", {{0.5f, 0}}},
        {source, {{-1.5f, -0.5f}, {0.5f, 1}, {2.5f, 0.5f}}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.source);
        freeAllSections();
        Section *section = start("objectShader", "param 0\nstring " + scratch.path() + "/\nstring dot.3ds\n"
                                                 "string " + layersFile + "\nstring " + test.source +
                                                     "\n" + formulas);
        std::vector<Polygon> polygons = drawn(section, 1);
        // Exactly one copy per source vertex, or a single copy for "default".
        ASSERT_EQ(polygons.size(), test.centres.size());
        for (size_t i = 0; i < polygons.size(); i++) {
            // The marker's centroid is 1/30 below its origin.
            EXPECT_NEAR(centroid(polygons[i]).x, test.centres[i].x, 0.02) << i;
            // Adding 1/30 compares the marker's origin rather than its centroid.
            EXPECT_NEAR(centroid(polygons[i]).y + 0.1f / 3, test.centres[i].y, 0.02) << i;
        }
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// x and v add up from frame to frame, y and u start from the model's own
// values every time; init starts the positions over.
TEST_F(ObjectSectionTest, ObjectShader2DeformationAccumulatesAndInitResetsIt)
{
    // One triangle with texture coordinates, so u and v have values to deform.
    model("tri.3ds", triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}));
    Section *section = start("objectShader2", "param 0\nstring " + scratch.path() + "/\nstring tri.3ds\n"
                                              "string " + layersFile + "\nstring x=x+0.5;\nstring y=y0+n+n0;\n"
                                              "string u=u0+n0;v=v+0.25;\n"
                                              "string tx=0;ty=0;tz=0;\nstring rx=0;ry=0;rz=0;\n"
                                              "string sx=1;sy=1;sz=1;\n");
    // The shared source model and the deformed copy in the section's private data.
    const ObjectShader2Vars *vars = static_cast<ObjectShader2Vars *>(section->vars);
    exec(section, 0);
    // Two execs, so that accumulating and non-accumulating formulas differ.
    exec(section, 0.1f);
    // A reference into the deformed copy, still read after init further on.
    const ModelMesh &mesh = vars->deformed->meshes[0];
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE(j);
        // x = x + 0.5 ran twice, so each vertex is 1 past the model's x.
        EXPECT_FLOAT_EQ(mesh.vertices[j].position[0], vertices(vars->model)[j].position[0] + 1.0f);
        // The y formula starts from the model's y each time, so two frames give the same offset, j
        // + 3.
        EXPECT_FLOAT_EQ(mesh.vertices[j].position[1], vertices(vars->model)[j].position[1] + j + 3);
    }
    const ModelCorner &corner = mesh.polygons[0].corners[1];
    // u = u0 + n0 adds 1 to this corner, and does not grow from frame to frame.
    EXPECT_FLOAT_EQ(corner.u, vars->model->meshes[0].polygons[0].corners[1].u + 1);   // one polygon
    // v = v + 0.25 ran twice: +0.5.
    EXPECT_FLOAT_EQ(corner.v, vars->model->meshes[0].polygons[0].corners[1].v + 0.5f);
    // The shared model itself is never deformed.
    EXPECT_EQ(vertices(vars->model)[1].position[0], 1);

    // init starts the deformed positions over from the model.
    callOperation(section, &SectionType::init);
    exec(section, 0);
    // One frame after init: vertex 1 at 1 + 0.5, not 2.5.
    EXPECT_FLOAT_EQ(mesh.vertices[1].position[0], 1.5f);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// A formula that does not parse is reported at load and then once a frame,
// not once per vertex.
TEST_F(ObjectSectionTest, FormulaErrorsAreReportedWithTheSectionsMessage)
{
    // A model whose only role is to give the formulas vertices to run over.
    model("tri.3ds", triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    Section *section = start("objectShader2", "param 0\nstring " + scratch.path() + "/\nstring tri.3ds\n"
                                              "string " + layersFile + "\nstring x=;\nstring y=1;\nstring z=1;\n"
                                              "string tx=;\nstring ty=0;\nstring tz=0;\n");
    // The load reports are cleared, so only the frame's own reports are counted.
    captured.err.clear();
    exec(section, 0);
    const std::string prefix = "objectShader2 (3, 0.000000 -> 10.000000): ";
    // One report per failing formula for the frame, although the model has three vertices.
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            prefix + "place_object: Expression evaluation Error (2): tx=;ty=0;tz=0;",
                            prefix + "objectShader2: prepare_object: Expression evaluation Error (2): x=;y=1;z=1;"}));
}

// ---------------------------------------------------------------------------
// objectMatrix

// Three particles at x = -2, 0 and 2; the middle one is dead and the walk
// goes on past it.
TEST_F(ObjectSectionTest, ObjectMatrixDrawsEveryLivingParticleAfterADeadOne)
{
    // The particle drawn for each living particle.
    model("dot.3ds", marker);
    const std::string source = model("source.3ds", triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    // The formulas give x = n × 2 − 2 = -2, 0 and 2 for n = 0, 1 and 2, and life = |n − 1| − 0.5 =
    // 0.5, -0.5 and 0.5, so only the middle particle is dead.
    Section *section = start("objectMatrix", "param 0\nstring " + source + "\nstring " + scratch.path() +
                                                 "/\nstring " + scratch.path() + "/dot.3ds\nstring " +
                                                 layersFile + "\nstring rate=0;initialParticles=3;\n"
                                                 "string x=n*2-2;y=1;z=0;\nstring rx=0;ry=0;rz=0;\n"
                                                 "string sx=1;sy=1;sz=1;\nstring size=2;\n"
                                                 "string life=abs(n-1)-0.5;\nstring red=1;\n"
                                                 "string tx=0;ty=-1;tz=0;\nstring rx=0;ry=0;rz=0;\n"
                                                 "string sx=1;sy=1;sz=1;\n");
    std::vector<Polygon> polygons = drawn(section, 0);
    // Two particles are drawn, the first and the last, in that order.
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_NEAR(centroid(polygons[0]).x, -2, 0.02);
    EXPECT_NEAR(centroid(polygons[1]).x, 2, 0.02);
    // Placed at y = 1 - 1 and scaled by the size: twice the marker's height.
    EXPECT_NEAR(extent(polygons[0]).height(), 0.4, 0.02);
    // y = 1 from the particle and -1 from the placement give 0. The marker's centroid, scaled by
    // 2, sits at -0.2/3.
    EXPECT_NEAR(centroid(polygons[0]).y, -0.2f / 3, 0.02);

    // End empties the system; the next start bursts again.
    callOperation(section, &SectionType::end);
    // After end, an exec draws no particle.
    EXPECT_TRUE(drawn(section, 0.1f).empty());
    callOperation(section, &SectionType::init);
    // init bursts the same three particles again, two of them alive.
    EXPECT_EQ(drawn(section, 0).size(), 2u);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// macroBox

class MacroBoxTest : public ObjectSectionTest {
protected:
    // The camera sits 5 units in front of the origin and looks at it. Its matrices are kept so
    // that the section's restoration can be compared with them.
    void SetUp() override
    {
        ObjectSectionTest::SetUp();
        scratch.write("sky.tga", tgaImage(8, 8, 24, [](int, int) { return red; }));
        camera = camera_new();
        camera_set_position(camera, 0, 0, 5);
        camera_set_target(camera, 0, 0, 0);
        camera_set_fov(camera, 60, 640.0f / 480);
        // The camera is applied once here, only to record the matrices it produces.
        camera_apply_projection(camera);
        camera_apply_view(camera);
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glGetFloatv(GL_MODELVIEW_MATRIX, view);
    }
    void TearDown() override
    {
        // The camera is freed before the base TearDown clears the current camera pointer.
        free(camera);
        ObjectSectionTest::TearDown();
    }
    // Projection and modelview reset, so that only the section's camera
    // calls bring the camera back.
    static void resetMatrices()
    {
        // The modelview matrix is left current, as it was before.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Element by element, to within 1e-5.
    static void expectMatrix(GLenum which, const float *expected)
    {
        float m[16];
        glGetFloatv(which, m);
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR(m[i], expected[i], 1e-5) << i;
    }
    // Used for the stack depths, to check that every push by the section was popped.
    static int depth(GLenum which)
    {
        GLint value = 0;
        glGetIntegerv(which, &value);
        return value;
    }
    Camera *camera;
    float projection[16], view[16];
};

TEST_F(MacroBoxTest, WithoutATextureSourceItDrawsNothingButRestoresTheCamera)
{
    // These parameters draw nothing, unlike the drawing case. The camera matrices must still come
    // back.
    Section *section = start("macroBox", "param 3 1 1 0 0 0\nstring " + scratch.path() + "/sky.tga\n");
    demoSystem.currentCamera = camera;
    resetMatrices();
    EXPECT_TRUE(drawn(section, 1).empty());
    expectMatrix(GL_PROJECTION_MATRIX, projection);
    expectMatrix(GL_MODELVIEW_MATRIX, view);
    // A depth of 1 on both stacks: the section leaves nothing pushed.
    EXPECT_EQ(depth(GL_PROJECTION_STACK_DEPTH), 1);
    EXPECT_EQ(depth(GL_MODELVIEW_STACK_DEPTH), 1);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(MacroBoxTest, TheImageSurroundsTheCameraOnceACopy)
{
    // The drawing case: the same image with parameters that show it.
    Section *section = start("macroBox", "param 2 1 1 0 1 0\nstring " + scratch.path() + "/sky.tga\n");
    demoSystem.currentCamera = camera;
    // The frame is filled with black, so red pixels can only come from the sky image.
    fillDrawingRectangle(0, 0, 0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // The camera is set as a frame would set it before the section runs.
    camera_apply_projection(camera);
    camera_apply_view(camera);
    exec(section, 1);
    // Left, middle and right of the centre row are all red: the image spans the view.
    for (int x : {10, 320, 630})
        EXPECT_EQ(pixel(x, 240), red) << x;
    // Drawing the sky image leaves the projection stack as it found it.
    EXPECT_EQ(depth(GL_PROJECTION_STACK_DEPTH), 1);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(MacroBoxTest, WithoutACameraOrASkyboxItTracesAndTouchesNothing)
{
    // No current camera is set, since the base TearDown cleared it.
    Section *section = start("macroBox", "param 2 1 1 0 1 0\nstring " + scratch.path() + "/sky.tga\n");
    resetMatrices();
    EXPECT_TRUE(drawn(section, 1).empty());
    EXPECT_NE(traces().find("macrobox: no camera is present"), std::string::npos);
    // The identity set by resetMatrices must survive: nothing was applied.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrix(GL_PROJECTION_MATRIX, identity);

    freeAllSections();
    // A missing image: load reports it, which the next line clears.
    section = start("macroBox", "param 2 1 1 0 1 0\nstring " + scratch.path() + "/none.tga\n");
    captured.err.clear();
    demoSystem.currentCamera = camera;
    EXPECT_TRUE(drawn(section, 1).empty());
    // With a camera but no skybox, the section traces and still leaves the projection untouched.
    EXPECT_NE(traces().find("macrobox: skybox does not exist"), std::string::npos);
    expectMatrix(GL_PROJECTION_MATRIX, identity);
}

// ---------------------------------------------------------------------------
// The object extruder

class ExtruderTest : public ObjectSectionTest {
protected:
    // An extruder section over `shape`, current while the test runs.
    Section *extruderSection(const Shape &shape, const char *noExtrusion = "0")
    {
        // The model is rewritten on each call under the same name.
        model("shape.3ds", shape);
        // The fifth parameter switches extrusion off when it is "1"; the formula strings give a
        // step of 1 and no velocity.
        parse(std::string("[objectExtruder]\nid e\nstart 0\nend 10\nlayer 3\nparam 0 0 0 0 ") + noExtrusion +
              " 0\nstring " + scratch.path() + "/\nstring shape.3ds\nstring " + layersFile +
              "\nstring step=1;\nstring vx=0;\nstring vy=0;\nstring vz=0;\n");
        // The section is parsed but not loaded. Callers either run its load operation or build an
        // ObjectExtruder directly while this section is current.
        currentSection = demoSystem.sectionList;
        return currentSection;
    }
};

// One triangle in the z = 0 plane facing +z: eight layers of three new
// vertices and seven triangles each, the k-th cap 0.3 k above the last.
TEST_F(ExtruderTest, OneTriangleGrowsTo27VerticesAnd57Polygons)
{
    extruderSection(triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    ObjectExtruder extruder;
    extruder.load();
    const ModelMesh &mesh = *extruder.working.mesh;
    // 27 = 3 original vertices + 8 layers × 3.
    ASSERT_EQ(mesh.vertexCount, 27);
    // 57 = 1 original triangle + 8 steps × 7.
    ASSERT_EQ(mesh.polygonCount, 57);
    float height = 0;
    // The heights add up as 0.3 × (1 + 2 + … + 8) = 0.3 × 36 = 10.8.
    for (int k = 1; k <= EXTRUSION_STEPS; k++) {
        height += 0.3f * k;
        // The caps are the last polygon of each step's seven.
        const ModelPolygon &cap = mesh.polygons[7 * k];
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(std::fabs(mesh.vertices[cap.corners[c].vertex].position[2]), height, 1e-4) << k;
    }
    EXPECT_NEAR(height, 10.8, 1e-4);
    // Every polygon is a triangle whose corners index only the 27 vertices.
    for (int p = 0; p < mesh.polygonCount; p++) {
        ASSERT_EQ(mesh.polygons[p].cornerCount, 3);
        for (int c = 0; c < 3; c++)
            ASSERT_LT(mesh.polygons[p].corners[c].vertex, 27);
    }
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

// With no extrusion the unwelded mesh is drawn alone; two seconds in, it
// has turned 21 degrees about y: the corner at x = 2 is seen at 2 cos 21.
TEST_F(ExtruderTest, WithoutExtrusionTheUnweldedMeshTurns10AndAHalfDegreesASecond)
{
    // A triangle with corners at x = 2, 2 and 1. Extrusion is switched off.
    Section *section = extruderSection(triangles({2, 0, 0, 2, 1, 0, 1, 0, 0}), "1");
    callOperation(section, &SectionType::load);
    // Two draws, 0 and 2 seconds in, in the same section.
    std::vector<Polygon> at0 = drawn(section, 0), at2 = drawn(section, 2);
    ASSERT_EQ(at0.size(), 1u);
    ASSERT_EQ(at2.size(), 1u);
    EXPECT_NEAR(extent(at0[0]).maxX, 2, 0.01);
    // 2 × cos 21° ≈ 1.867 and 1 × cos 21° ≈ 0.934: turning about y shrinks x by the cosine.
    EXPECT_NEAR(extent(at2[0]).maxX, 2 * std::cos(21 * M_PI / 180), 0.01);
    EXPECT_NEAR(extent(at2[0]).minX, std::cos(21 * M_PI / 180), 0.01);
    EXPECT_EQ(errors(), std::vector<std::string>{});
}

TEST_F(ExtruderTest, UnweldGivesEveryTriangleItsOwnVerticesWithTheTrianglesNormal)
{
    // Two triangles sharing vertices 1 and 2.
    Shape quad = triangles({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
    quad.triangles = {0, 1, 2, 1, 3, 2};
    ReadModel read(write3ds(quad, "quad"));
    // One proxy views the model's first mesh; the other starts empty and receives the result.
    proxy_3ds_mesh view(&read.model->meshes[0]), target;
    view.unweld(target);
    // Six vertices: the two shared ones are split, one per triangle.
    ASSERT_EQ(target.mesh->vertexCount, 6);
    ASSERT_EQ(target.mesh->polygonCount, 2);
    for (int i = 0; i < 6; i++) {
        // Vertex i is corner i % 3 of triangle i / 3, so the vertices follow the corners in order.
        const ModelPolygon &polygon = target.polygon(i / 3);
        EXPECT_EQ(polygon.corners[i % 3].vertex, i);
        const int source = read.model->meshes[0].polygons[i / 3].corners[i % 3].vertex;
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_EQ(target.vertex(i).position[axis], read.model->meshes[0].vertices[source].position[axis]);
            EXPECT_FLOAT_EQ(target.vertex(i).normal[axis], polygon.normal[axis]);
        }
        // The quad lies in z = 0, so each normal is ±z.
        EXPECT_FLOAT_EQ(std::fabs(polygon.normal[2]), 1);
    }
}

TEST_F(ExtruderTest, GetUVFindsTheFirstCornerOfAVertexOrReports)
{
    // Vertex 1's texture coordinate is (0.75, 0).
    ReadModel read(write3ds(triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0.25f, 0.5f, 0.75f, 0, 0, 1}), "t"));
    proxy_3ds_mesh view(&read.model->meshes[0]);
    float u = -1, v = -1;
    view.GetUV(1, &u, &v);
    const ModelCorner &corner = read.model->meshes[0].polygons[0].corners[1];
    ASSERT_EQ(corner.vertex, 1);
    EXPECT_FLOAT_EQ(u, corner.u);
    EXPECT_FLOAT_EQ(v, corner.v);
    EXPECT_FLOAT_EQ(u, 0.75f);
    // Index 7 is past the three vertices: both outputs are set to 0 and one error is reported.
    view.GetUV(7, &u, &v);
    EXPECT_EQ(u, 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"proxy_3ds_mesh::GetUV : Invalid index"});
}

TEST_F(ExtruderTest, GetMeshPastTheMeshesThrowsAndSetMeshGrowsTheScene)
{
    // A scene with no model: asking for its first mesh throws.
    proxy_3ds_scene empty;
    EXPECT_THROW(empty.GetMesh(0), std::runtime_error);
    proxy_3ds_mesh own;
    // Each polygon created has three corners, as the check on the last one shows.
    own.setPolygonCount(3);
    own.setVertexCount(5);
    EXPECT_EQ(own.polygon(2).cornerCount, 3);
    // The capacity may exceed the count asked for.
    EXPECT_GE(own.vertexCapacity, 5);
    // Setting mesh 1 of the empty scene creates its model and two meshes.
    empty.SetMesh(1, own);
    ASSERT_NE(empty.model, nullptr);
    EXPECT_EQ(empty.model->meshCount, 2);
    // The scene's mesh takes the proxy's vertex array by pointer, so the two share it.
    EXPECT_EQ(empty.model->meshes[1].vertices, own.mesh->vertices);
    EXPECT_EQ(empty.model->meshes[1].polygonCount, 3);
}

// A formula that does not parse is reported at load, then by every
// evaluation: the eight of the extrusion and one a frame.
TEST_F(ExtruderTest, SolverErrorsNameTheFormula)
{
    model("shape.3ds", triangles({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    // The step formula "step=;" does not parse.
    parse("[objectExtruder]\nid e\nstart 0\nend 10\nlayer 3\nparam 0 0 0 0 0 0\nstring " + scratch.path() +
          "/\nstring shape.3ds\nstring " + layersFile + "\nstring step=;\nstring vx=0;\nstring vy=0;\nstring vz=0;\n");
    Section *section = demoSystem.sectionList;
    callOperation(section, &SectionType::load);
    std::vector<std::string> reported = errors();
    // Nine reports: the parse error, then one solver error for each of the eight extrusion steps.
    ASSERT_EQ(reported.size(), 9u);
    // rfind from position 0 checks that the report starts with this text.
    EXPECT_EQ(reported[0].rfind("Expression Parse Error ", 0), 0u) << reported[0];
    const std::string solver =
        "objectExtruder (3, 0.000000 -> 10.000000): Error #2 in evaluator::Solver : 'step=;vx=0;vy=0;vz=0;'";
    for (size_t i = 1; i < reported.size(); i++)
        EXPECT_EQ(reported[i], solver);
    captured.err.clear();
    // The section still draws; each frame's evaluation adds one solver error.
    EXPECT_FALSE(drawn(section, 1).empty());
    EXPECT_EQ(errors(), std::vector<std::string>{solver});
}

// Every vertex index is 16 bits: a first mesh that would need more than
// 65 536 vertices once extruded is refused, and the section draws nothing.
TEST_F(ExtruderTest, AMeshTooLargeToExtrudeIsRefused)
{
    // 3000 triangles, each of which becomes 27 vertices once unwelded and extruded. 2427 × 27 = 65
    // 529 fits in 16 bits; 2428 × 27 = 65 556 does not.
    Section *section = extruderSection(sphere(2, 30, 50));   // 3000 triangles
    callOperation(section, &SectionType::load);
    EXPECT_EQ(errors(), std::vector<std::string>{"objectExtruder (3, 0.000000 -> 10.000000): objectExtruder: " +
                                                 scratch.path() + "/shape.3ds has 3000 triangles, more "
                                                 "than 2427 can be extruded"});
    // A refused mesh leaves nothing to draw.
    EXPECT_TRUE(drawn(section, 1).empty());
}
