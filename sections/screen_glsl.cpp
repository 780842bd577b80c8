// The GLSL passes and the chains the effects make of them. Every pass draws
// a quad of the unit view into a pass target or, last, the window, with the
// texture coordinates the fixed-function quad would have, plus those of the
// pixel's own texel for the picture below it.
#include "sections/screen_glsl.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "graphics/fbo.h"
#include "graphics/glsl.h"
#include "graphics/texture.h"
#include "graphics/video.h"

// ---------------------------------------------------------------------------
// Programs

// Zoom steps the many-step program takes at most; it is built for the
// number it takes, so that its loop has a fixed length.
enum { MAX_PASS_STEPS = 32 };

// Every pass draws a quad whose corners carry texture coordinates on up to
// three units; the programs read them as gl_TexCoord[0] to [2].
static const char blurSource[] = R"(
// A whole blur step, both directions at once: along each axis half the
// frame, a quarter of it squeezed toward the far edge (unit 0's window)
// and a quarter shifted back (unit 1's), the centre on unit 2's. Samples
// at texel centres go through `exact` (nearest), the rest through
// `between` (linear); `shifted` is one of the two, as the step is whole or
// not.
uniform sampler2D between, exact, shifted;
#ifdef ADD_SAVED
uniform sampler2D saved;       // the untouched frame, blended onto the step
#endif
void main()
{
    vec2 q = gl_TexCoord[0].st, h = gl_TexCoord[1].st, c = gl_TexCoord[2].st;
    vec3 sum = 0.25 * texture(exact, c).rgb
             + 0.125 * (texture(shifted, vec2(h.x, c.y)).rgb + texture(shifted, vec2(c.x, h.y)).rgb
                        + texture(between, vec2(q.x, c.y)).rgb + texture(between, vec2(c.x, q.y)).rgb)
             + 0.0625 * (texture(shifted, h).rgb + texture(between, q).rgb
                         + texture(between, vec2(q.x, h.y)).rgb + texture(between, vec2(h.x, q.y)).rgb);
#ifdef ADD_SAVED
    vec4 s = vec4(texture(saved, c).rgb, 1.0);
    gl_FragColor = vec4(clamp(BLEND(s, sum), 0.0, 1.0), 1.0);
#else
    gl_FragColor = vec4(sum, 1.0);
#endif
}
)";

static const char brightSource[] = R"(
// What is brighter than the threshold, less the threshold, and twice that
// added `copies` times.
uniform sampler2D frame;
uniform vec3 threshold;
uniform float copies;
void main()
{
    vec3 kept = max(texture(frame, gl_TexCoord[0].st).rgb - threshold, 0.0);
    gl_FragColor = vec4(min(kept + copies * min(2.0 * kept, 1.0), 1.0), 1.0);
}
)";

// BLEND(s, d) is defined before these: the step's blending of the source
// s (a clamped vec4) onto the destination d (a vec3).
static const char zoomSource[] = R"(
// One zoomed copy (unit 0) blended onto the picture below (unit 1).
uniform sampler2D zoomed, below;
uniform float alpha;
void main()
{
    vec4 s = clamp(vec4(texture(zoomed, gl_TexCoord[0].st).rgb, alpha), 0.0, 1.0);
    vec3 d = texture(below, gl_TexCoord[1].st).rgb;
    gl_FragColor = vec4(clamp(BLEND(s, d), 0.0, 1.0), 1.0);
}
)";

static const char zoomManySource[] = R"(
// COUNT zoomed copies of one picture blended in turn onto the picture below
// (unit 1, which also gives the place in the drawing rectangle).
uniform sampler2D zoomed, below;
uniform float alpha;
uniform vec2 frameScale;       // rttScaleU, rttScaleV
uniform vec4 windows[COUNT];   // scale, then offset from the place
void main()
{
    vec2 p = gl_TexCoord[1].st / frameScale;
    vec3 d = texture(below, gl_TexCoord[1].st).rgb;
    for (int i = 0; i < COUNT; i++) {
        vec4 s = clamp(vec4(texture(zoomed, p * windows[i].xy + windows[i].zw).rgb, alpha), 0.0, 1.0);
        d = clamp(BLEND(s, d), 0.0, 1.0);
    }
    gl_FragColor = vec4(d, 1.0);
}
)";

struct FactorTerm {
    GLenum factor;
    const char *term;          // of s and d
};

// The destination alpha is 1: pictures the passes run on have no alpha.
static const FactorTerm factorTerms[] = {
    {GL_ZERO, "vec3(0.0)"},
    {GL_ONE, "vec3(1.0)"},
    {GL_SRC_COLOR, "(s).rgb"},
    {GL_ONE_MINUS_SRC_COLOR, "(1.0 - (s).rgb)"},
    {GL_DST_COLOR, "(d)"},
    {GL_ONE_MINUS_DST_COLOR, "(1.0 - (d))"},
    {GL_SRC_ALPHA, "vec3((s).a)"},
    {GL_ONE_MINUS_SRC_ALPHA, "vec3(1.0 - (s).a)"},
    {GL_DST_ALPHA, "vec3(1.0)"},
    {GL_ONE_MINUS_DST_ALPHA, "vec3(0.0)"},
};

// The factor's term, or null for one the passes do not compute.
static const char *factorTerm(int factor)
{
    for (const FactorTerm &entry : factorTerms) {
        if (static_cast<int>(entry.factor) == factor)
            return entry.term;
    }
    return nullptr;
}

static bool computable(const StepBlend &blend)
{
    return !blend.enabled || (factorTerm(blend.source) && factorTerm(blend.destination));
}

static std::string blendDefinition(const StepBlend &blend)
{
    if (!blend.enabled)
        return "#define BLEND(s, d) ((s).rgb)\n";
    return std::string("#define BLEND(s, d) ((s).rgb * ") + factorTerm(blend.source) + " + (d) * " +
           factorTerm(blend.destination) + ")\n";
}

// PROGRAM_BLUR_ADD is the blur step that also blends the saved frame on.
enum ProgramKind {
    PROGRAM_BLUR, PROGRAM_BLUR_ADD, PROGRAM_BRIGHT, PROGRAM_ZOOM, PROGRAM_ZOOM_MANY, PROGRAM_KIND_COUNT
};

static const char *const programSources[PROGRAM_KIND_COUNT] = {blurSource, blurSource, brightSource,
                                                               zoomSource, zoomManySource};
static const char *const programNames[PROGRAM_KIND_COUNT] = {
    "blur pass", "blur pass adding the frame", "bright pass", "zoom pass", "many-step zoom pass"};

// Programs by kind and blending, built when first asked for. A program
// that does not build is kept as 0, so it is not tried again.
enum { MAX_PASS_PROGRAMS = 32 };

struct PassProgram {
    ProgramKind kind;
    StepBlend blend;           // only for the kinds that blend
    int count;                 // only for PROGRAM_ZOOM_MANY
    GLuint program;
};

struct PassProgramTable {
    uint32_t generation;       // the window the programs were made for
    PassProgram entries[MAX_PASS_PROGRAMS];
    int count;
};

static PassProgramTable passPrograms;

static bool sameBlend(const StepBlend &a, const StepBlend &b)
{
    return a.enabled == b.enabled && (!a.enabled || (a.source == b.source && a.destination == b.destination));
}

static bool blends(ProgramKind kind)
{
    return kind == PROGRAM_BLUR_ADD || kind == PROGRAM_ZOOM || kind == PROGRAM_ZOOM_MANY;
}

// The program, or 0 when it does not build or the table is full (the
// fixed-function passes then run).
static GLuint passProgram(ProgramKind kind, const StepBlend &blend = {false, 0, 0}, int count = 0)
{
    if (passPrograms.generation != captureGeneration)
        passPrograms = PassProgramTable{captureGeneration, {}, 0};
    for (int i = 0; i < passPrograms.count; i++) {
        const PassProgram &entry = passPrograms.entries[i];
        if (entry.kind == kind && (!blends(kind) || sameBlend(entry.blend, blend)) && entry.count == count)
            return entry.program;
    }
    if (passPrograms.count == MAX_PASS_PROGRAMS)
        return 0;
    const std::string source = std::string("#version 130\n") +
                               (kind == PROGRAM_BLUR_ADD ? "#define ADD_SAVED\n" : "") +
                               "#define COUNT " + std::to_string(count) + "\n" +
                               (blends(kind) ? blendDefinition(blend) : "") + programSources[kind];
    const GLuint program = glslshad_build_fragment(programNames[kind], source.c_str());
    passPrograms.entries[passPrograms.count++] = {kind, blend, count, program};
    return program;
}

static GLint integerState(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

static bool drawingIntoTheDrawingRectangle()
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GlConfig &c = glConfig;
    return integerState(GL_FRAMEBUFFER_BINDING_EXT) == 0 && integerState(GL_ALPHA_BITS) == 0 &&
           viewport[0] == c.vpX && viewport[1] == c.vpY && viewport[2] == c.vpWidth &&
           viewport[3] == c.vpHeight;
}

int screenPassesFixed = 0;

bool glsl_passes_ready()
{
    return !screenPassesFixed && glCaps.shaders && GLEW_VERSION_3_3 &&
           integerState(GL_CURRENT_PROGRAM) == 0 && drawingIntoTheDrawingRectangle() && pass_targets_ready();
}

StepBlend current_blend()
{
    StepBlend blend = {glIsEnabled(GL_BLEND) == GL_TRUE, integerState(GL_BLEND_SRC_RGB),
                       integerState(GL_BLEND_DST_RGB)};
    // Separate alpha factors do not matter: pictures here have no alpha.
    if (integerState(GL_BLEND_EQUATION_RGB) != GL_FUNC_ADD)
        blend.source = -1;   // not computable
    return blend;
}

// Sampler objects over the repeating pictures: linear, and nearest for
// samples that fall on texel centres, which it reads for less.
struct PassSamplers {
    uint32_t generation;       // the window they were made for
    GLuint between, exact;
};

static PassSamplers passSamplers;

static GLuint newSampler(GLint filter)
{
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return sampler;
}

static void makeSamplers()
{
    if (passSamplers.generation == captureGeneration && passSamplers.between)
        return;
    passSamplers = {captureGeneration, newSampler(GL_LINEAR), newSampler(GL_NEAREST)};
}

// ---------------------------------------------------------------------------
// Passes

// Where a pass draws: pass target 0 or 1, or the window.
enum { TO_WINDOW = -1 };

// The picture a chain has made so far: a texture, and the pass target that
// holds it (-1 when it is no pass target).
struct ChainPicture {
    GLuint texture;
    int target;
};

// The target the next pass of the chain draws into, unless it is the last.
static int nextTarget(const ChainPicture &picture, bool last)
{
    if (last)
        return TO_WINDOW;
    return picture.target == 0 ? 1 : 0;
}

// Binds the texture on the unit, sampled through `sampler` (0: its own
// filtering, as texture units are left for everything else).
static void bindUnit(int unit, GLuint texture, GLuint sampler = 0)
{
    glActiveTextureARB(GL_TEXTURE0_ARB + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(unit, sampler);
}

static void setSampler(GLuint program, const char *name, int unit)
{
    glUniform1i(glGetUniformLocation(program, name), unit);
}

// A pass's quad: `rect` (left, bottom, right, top in the unit view) and
// the texture window (u, v at the lower left, then the upper right) each
// unit shows over it.
struct PassQuad {
    float rect[4];
    float windows[3][4];
    int units;
};

// The frame's own place under the rectangle: a pixel samples its texel.
static void placeWindow(const float rect[4], float window[4])
{
    const float u = glConfig.rttScaleU, v = glConfig.rttScaleV;
    const float place[4] = {rect[0] * u, rect[1] * v, rect[2] * u, rect[3] * v};
    std::copy(place, place + 4, window);
}

static void passCorner(const PassQuad &quad, int x, int y)
{
    for (int unit = 0; unit < quad.units; unit++)
        glMultiTexCoord2fARB(GL_TEXTURE0_ARB + unit, quad.windows[unit][x], quad.windows[unit][y]);
    glVertex2f(quad.rect[x], quad.rect[y]);
}

// Draws the quad with the current program into `target`; the picture made.
static ChainPicture drawPass(const PassQuad &quad, int target)
{
    if (target == TO_WINDOW)
        pass_target_unbind();
    else
        pass_target_bind(target);
    // From the upper left, counter-clockwise, as the fixed-function quads.
    glBegin(GL_QUADS);
    passCorner(quad, 0, 3);
    passCorner(quad, 0, 1);
    passCorner(quad, 2, 1);
    passCorner(quad, 2, 3);
    glEnd();
    return {target == TO_WINDOW ? 0 : pass_target_texture(target), target};
}

// The units the blur program samples through: the same picture, linear on
// unit 0 and nearest on unit 1.
enum { UNIT_BETWEEN = 0, UNIT_EXACT = 1, UNIT_SAVED = 2 };

static GLuint savedFrame()
{
    return static_cast<GLuint>(tex_get(fbos.screenTexture2)->glName);
}

// One blur step of `step` texels, x and y in one pass: the offset quads of
// blur_pass in both directions, whose two passes commute.
static ChainPicture blurStep(GLuint program, const ChainPicture &picture, float step, bool last)
{
    const float u = glConfig.rttScaleU, v = glConfig.rttScaleV;
    const float a = step / glConfig.gl_rttWidth, b = step / glConfig.gl_rttHeight;
    PassQuad quad = {{0, 0, 1, 1}, {{a, b, u, v}, {-a, -b, u - a, v - b}, {}}, 3};
    placeWindow(quad.rect, quad.windows[2]);
    setSampler(program, "shifted", step == std::floor(step) ? UNIT_EXACT : UNIT_BETWEEN);
    bindUnit(UNIT_BETWEEN, picture.texture, passSamplers.between);
    bindUnit(UNIT_EXACT, picture.texture, passSamplers.exact);
    return drawPass(quad, nextTarget(picture, last));
}

// Steps 1, 2, 4, ... and last the radius itself, as blur_pass takes them;
// the last draws into the window, blending the saved frame on with
// `addition` when there is one (the glows).
static void blurChain(ChainPicture picture, float radius, const StepBlend *addition)
{
    const GLuint plain = passProgram(PROGRAM_BLUR);
    float step = 1;
    for (;;) {
        const bool last = !(radius > step);
        const GLuint program = last && addition ? passProgram(PROGRAM_BLUR_ADD, *addition) : plain;
        glUseProgram(program);
        setSampler(program, "between", UNIT_BETWEEN);
        setSampler(program, "exact", UNIT_EXACT);
        if (program != plain) {
            setSampler(program, "saved", UNIT_SAVED);
            bindUnit(UNIT_SAVED, savedFrame());
        }
        picture = blurStep(program, picture, step, last);
        if (last)
            break;
        step = std::min(2 * step, radius);
    }
}

// The threshold as the subtracting quad of the fixed-function bright pass
// gives it: a colour of 8 bits a channel.
static float colourLevel(float value)
{
    return std::round(std::min(std::max(value, 0.0f), 1.0f) * 255.0f) / 255.0f;
}

static ChainPicture brightPass(GLuint frame, const float threshold[3], int passes)
{
    const GLuint program = passProgram(PROGRAM_BRIGHT);
    glUseProgram(program);
    setSampler(program, "frame", 0);
    glUniform3f(glGetUniformLocation(program, "threshold"), colourLevel(threshold[0]),
                colourLevel(threshold[1]), colourLevel(threshold[2]));
    glUniform1f(glGetUniformLocation(program, "copies"), static_cast<float>(std::max(passes / 2, 0)));
    bindUnit(0, frame, passSamplers.exact);
    PassQuad quad = {{0, 0, 1, 1}, {}, 1};
    placeWindow(quad.rect, quad.windows[0]);
    return drawPass(quad, 0);
}

// One step: a copy of `zoomed` blended onto `below`.
static ChainPicture zoomPass(const StepBlend &blend, float alpha, GLuint zoomed,
                             const ChainPicture &below, const ZoomStep &step, bool last)
{
    const GLuint program = passProgram(PROGRAM_ZOOM, blend);
    glUseProgram(program);
    setSampler(program, "zoomed", 0);
    setSampler(program, "below", 1);
    glUniform1f(glGetUniformLocation(program, "alpha"), alpha);
    bindUnit(0, zoomed);
    bindUnit(1, below.texture, passSamplers.exact);
    PassQuad quad = {{}, {}, 2};
    std::copy(step.rect, step.rect + 4, quad.rect);
    std::copy(step.window, step.window + 4, quad.windows[0]);
    placeWindow(quad.rect, quad.windows[1]);
    return drawPass(quad, nextTarget(below, last));
}

// All steps zooming the same picture, blended in turn onto it, in one pass.
static ChainPicture zoomManyPass(const StepBlend &blend, float alpha, const ChainPicture &picture,
                                 const std::vector<ZoomStep> &steps)
{
    const GLuint program = passProgram(PROGRAM_ZOOM_MANY, blend, static_cast<int>(steps.size()));
    glUseProgram(program);
    setSampler(program, "zoomed", 0);
    setSampler(program, "below", 1);
    glUniform1f(glGetUniformLocation(program, "alpha"), alpha);
    glUniform2f(glGetUniformLocation(program, "frameScale"), glConfig.rttScaleU, glConfig.rttScaleV);
    const GLint windows = glGetUniformLocation(program, "windows");
    for (size_t i = 0; i < steps.size(); i++) {
        const float *r = steps[i].rect, *w = steps[i].window;
        const float scaleU = (w[2] - w[0]) / (r[2] - r[0]), scaleV = (w[3] - w[1]) / (r[3] - r[1]);
        glUniform4f(windows + static_cast<GLint>(i), scaleU, scaleV, w[0] - r[0] * scaleU,
                    w[1] - r[1] * scaleV);
    }
    bindUnit(0, picture.texture);
    bindUnit(1, picture.texture, passSamplers.exact);
    PassQuad quad = {{0, 0, 1, 1}, {{}, {}, {}}, 2};
    placeWindow(quad.rect, quad.windows[1]);
    return drawPass(quad, nextTarget(picture, false));
}

// Each step zooms the picture the ones before made (one pass each).
static ChainPicture zoomChain(ChainPicture picture, const std::vector<ZoomStep> &steps,
                              float alpha, const StepBlend &blend, bool lastIntoWindow)
{
    for (size_t i = 0; i < steps.size(); i++) {
        const bool last = lastIntoWindow && i + 1 == steps.size();
        picture = zoomPass(blend, alpha, picture.texture, picture, steps[i], last);
    }
    return picture;
}

// The saved frame blended onto the chain's picture, into the window.
static void addSavedFrame(const ChainPicture &picture, const StepBlend &addition)
{
    const float u = glConfig.rttScaleU, v = glConfig.rttScaleV;
    const ZoomStep whole = {{0, 0, 1, 1}, {0, 0, u, v}};
    zoomPass(addition, 1.0f, savedFrame(), picture, whole, true);
}

// ---------------------------------------------------------------------------
// Chains

static const StepBlend addingBlend = {true, GL_ONE, GL_ONE};

// Whether every step's quad covers the drawing rectangle: a pass draws a
// whole picture, so a pixel a step leaves out could not keep the one below.
static bool coverDrawingRectangle(const std::vector<ZoomStep> &steps)
{
    for (const ZoomStep &step : steps) {
        const float *r = step.rect;
        if (!(r[0] <= 0 && r[1] <= 0 && r[2] >= 1 && r[3] >= 1))
            return false;
    }
    return true;
}

// Blends under which a picture drawn unchanged over itself stays as it is.
static const StepBlend keepingBlends[] = {
    {true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
    {true, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
    {true, GL_ONE, GL_ZERO},
    {true, GL_ZERO, GL_ONE},
};

static bool keepsAPictureDrawnOverItself(const StepBlend &blend)
{
    for (const StepBlend &keeping : keepingBlends) {
        if (sameBlend(keeping, blend))
            return true;
    }
    return !blend.enabled;
}

// The steps without a first one that would draw the picture unchanged over
// itself (a zoom of spread 0) under a blend that keeps it: the first step
// of every radial blur, which would cost a whole pass for nothing.
static std::vector<ZoomStep> changingSteps(const std::vector<ZoomStep> &steps, const StepBlend &blend)
{
    const float u = glConfig.rttScaleU, v = glConfig.rttScaleV;
    const bool firstKeeps = !steps.empty() && keepsAPictureDrawnOverItself(blend) &&
                            steps[0].rect[0] == 0 && steps[0].rect[1] == 0 && steps[0].rect[2] == 1 &&
                            steps[0].rect[3] == 1 && steps[0].window[0] == 0 && steps[0].window[1] == 0 &&
                            steps[0].window[2] == u && steps[0].window[3] == v;
    return firstKeeps ? std::vector<ZoomStep>(steps.begin() + 1, steps.end()) : steps;
}

// Runs `chain` with blending off and puts the state back as the fixed-
// function passes leave it.
template <typename Chain>
static void runChain(Chain chain)
{
    makeSamplers();
    const bool blending = glIsEnabled(GL_BLEND);
    glDisable(GL_BLEND);
    chain();
    glUseProgram(0);
    glslshad_forget();
    pass_target_unbind();
    for (int unit = UNIT_SAVED; unit >= 0; unit--)
        bindUnit(unit, 0);
    tex_reset_cache();
    fbo_forget_texture();
    if (blending)
        glEnable(GL_BLEND);
}

// The frame copied into screenTexture, as the first picture of a chain.
static ChainPicture copiedFrame()
{
    tex_bind(fbos.screenTexture);
    copy_to_texture();
    return {static_cast<GLuint>(tex_get(fbos.screenTexture)->glName), -1};
}

bool glsl_blur(float radius)
{
    if (!glsl_passes_ready() || !passProgram(PROGRAM_BLUR))
        return false;
    runChain([&] { blurChain(copiedFrame(), radius, nullptr); });
    return true;
}

bool glsl_glow(const float threshold[3], int passes, float radius, StepBlend addition)
{
    if (!computable(addition) || !glsl_passes_ready() || !passProgram(PROGRAM_BRIGHT) ||
        !passProgram(PROGRAM_BLUR) || !passProgram(PROGRAM_BLUR_ADD, addition))
        return false;
    runChain([&] { blurChain(brightPass(savedFrame(), threshold, passes), radius, &addition); });
    return true;
}

bool glsl_radial_glow(const float threshold[3], int passes, const std::vector<ZoomStep> &allSteps,
                      bool separateCopies, float alpha, StepBlend blend)
{
    const std::vector<ZoomStep> steps = changingSteps(allSteps, blend);
    const bool manyInOnePass = !separateCopies && !steps.empty();
    if ((manyInOnePass && steps.size() > MAX_PASS_STEPS) || !coverDrawingRectangle(steps) ||
        !computable(blend) || !glsl_passes_ready() || !passProgram(PROGRAM_BRIGHT) ||
        !passProgram(PROGRAM_ZOOM, addingBlend))
        return false;
    const GLuint stepProgram = manyInOnePass
                                   ? passProgram(PROGRAM_ZOOM_MANY, blend, static_cast<int>(steps.size()))
                                   : passProgram(PROGRAM_ZOOM, blend);
    if (!stepProgram)
        return false;
    runChain([&] {
        ChainPicture picture = brightPass(savedFrame(), threshold, passes);
        if (manyInOnePass)
            picture = zoomManyPass(blend, alpha, picture, steps);
        else
            picture = zoomChain(picture, steps, alpha, blend, false);
        addSavedFrame(picture, addingBlend);
    });
    return true;
}

bool glsl_zoom(const std::vector<ZoomStep> &allSteps, float alpha, StepBlend blend)
{
    const std::vector<ZoomStep> steps = changingSteps(allSteps, blend);
    if (!coverDrawingRectangle(steps) || !computable(blend) || !glsl_passes_ready() ||
        !passProgram(PROGRAM_ZOOM, blend))
        return false;
    if (!steps.empty())
        runChain([&] { zoomChain(copiedFrame(), steps, alpha, blend, true); });
    return true;
}
