// Glow and radial blur. The glows save the untouched frame in
// screenTexture2, reduce the frame to its bright parts with the bright
// pass, spread those (blur pass or radial zoom) and add the saved frame
// back on top. Each effect runs the GLSL path of screen_glsl.h where it
// can and the fixed-function passes otherwise. None of them uses the
// section's alpha test.
#include "sections/glow.h"

#include <GL/glew.h>

#include "expr/driver.h"
#include "graphics/draw2d.h"
#include "graphics/fbo.h"
#include "graphics/texture.h"
#include "graphics/video.h"
#include "core/log.h"
#include "core/section.h"
#include "sections/screen_glsl.h"
#include "sections/screen_passes.h"
#include "sections/section_vars.h"

struct efxGlow_vars {
    float red, green, blue;    // threshold
    int passes;                // bright pass amplification
    float radius;              // blur radius in texels
};

struct efxRadialBlur_vars {
    int iterations;
    float alphaStart, alphaEnd;
    float spreadStart, spreadEnd;
    float centreXStart, centreXEnd;    // unit view, 0.5 the middle
    float centreYStart, centreYEnd;
};

struct efxRadialGlow_vars {
    float red, green, blue;    // threshold
    int passes;
    int iterations;
    int separateCopies;        // 1: a new copy of the frame for every radial step
    float alphaStart, alphaEnd;
    float spreadStart, spreadEnd;
    float centreXStart, centreXEnd;
    float centreYStart, centreYEnd;
};

enum { MAX_FORMULA_OUTPUTS = 5 };

// The formula of efxGlow2, efxHighPassFilter or efxRadialBlur2 and the
// addresses of the variables read after each evaluation, bound at load. An
// output the formula never names is 0.
struct FormulaEffect_vars {
    ExprDriver formula;
    double *outputs[MAX_FORMULA_OUTPUTS];      // null without a variable table
};

// What one formula type reads, in the order of its outputs.
struct FormulaOutputs {
    const char *names[MAX_FORMULA_OUTPUTS];
    int count;
    const char *evaluationMessage;             // code, then formula text
};

enum { OUT_RED, OUT_GREEN, OUT_BLUE, OUT_PASSES, OUT_RADIUS };
static const FormulaOutputs glow2Outputs = {
    {"red", "green", "blue", "accumulation", "radius"}, 5,
    "efxGlow2: render_efxGlow2: Expression evaluation Error (%d): %s"};
static const FormulaOutputs highPassOutputs = {
    {"red", "green", "blue", "accum"}, 4,
    "efxHighPassFilter: render_efxHighPassFilter: Expression evaluation Error (%d): %s"};

enum { OUT_ITERATIONS, OUT_ALPHA, OUT_SEPARATION, OUT_ORIGIN_X, OUT_ORIGIN_Y };
static const FormulaOutputs radialBlur2Outputs = {
    {"iterations", "alpha", "separation", "originX", "originY"}, 5,
    "efxRadialBlur2: render_efxRadialBlur2: Expression evaluation Error (%d): %s"};

// ---------------------------------------------------------------------------
// Formulas

// Builds the formula from all `stringCount` strings of the section and
// binds its outputs.
static void loadFormulaEffect(int stringCount, const char *countMessage,
                              const FormulaOutputs &outputs)
{
    if (!requireCount(currentSection->stringNum, stringCount, "%s", countMessage))
        return;
    FormulaEffect_vars *vars = newSectionVars<FormulaEffect_vars>();
    initSectionFormula(&vars->formula, 0, stringCount);
    for (int i = 0; i < outputs.count; i++)
        vars->outputs[i] = driverVariable(&vars->formula, outputs.names[i]);
}

// Evaluates the formula for this frame into `values`; false when the
// section has no formula (its load failed). A failed evaluation is
// reported and the values are what the formula left in its variables.
static bool evaluateFormulaEffect(const FormulaOutputs &outputs,
                                  double (&values)[MAX_FORMULA_OUTPUTS])
{
    FormulaEffect_vars *vars = currentVars<FormulaEffect_vars>();
    if (!vars)
        return false;
    ExprDriver *formula = &vars->formula;
    updateEngineVariables(formula);
    int code = evaluateDriver(formula);
    if (code != 0)
        sectionError(outputs.evaluationMessage, code, formula->text);
    for (int i = 0; i < outputs.count; i++)
        values[i] = vars->outputs[i] ? *vars->outputs[i] : 0.0;
    return true;
}

// ---------------------------------------------------------------------------
// Glow steps

struct GlowValues {
    float threshold[3];        // red, green, blue
    int passes;                // bright pass amplification
    float radius;              // blur radius in texels
};

// Draws the saved frame onto what the passes made, with the blend function
// the caller set.
static void addSavedFrame()
{
    glColor4f(1, 1, 1, 1);
    screen_draw(fbos.screenTexture2);
}

// Saves the untouched frame, then draws in the unit view without depth
// test with blending on; glowEnd ends that.
static void glowBegin()
{
    screen_copy(fbos.screenTexture2);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    ortho_begin();
}

static void glowEnd()
{
    glClear(GL_DEPTH_BUFFER_BIT);
    ortho_end();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

// Leaves only the bright parts of the frame, blurs them and adds the saved
// frame with `addition`.
static void drawGlow(const GlowValues &glow, const StepBlend &addition)
{
    glowBegin();
    if (!glsl_glow(glow.threshold, glow.passes, glow.radius, addition)) {
        bright_pass(fbos.screenTexture, glow.threshold[0], glow.threshold[1], glow.threshold[2],
                    glow.passes);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        blur_pass(glow.radius);
        glBlendFunc(static_cast<GLenum>(addition.source), static_cast<GLenum>(addition.destination));
        addSavedFrame();
    }
    glowEnd();
}

// The saved frame is added unless the section blends it its own way.
static StepBlend glowAddition(bool sectionBlend)
{
    const Section *section = currentSection;
    if (sectionBlend && section->blendEnabled)
        return {true, section->sfactor, section->dfactor};
    return {true, GL_ONE, GL_ONE};
}

// ---------------------------------------------------------------------------
// efxGlow: threshold, passes and blur radius from params.

void efxGlowLoad()
{
    const Section *section = currentSection;
    if (!requireCount(section->paramNum, 5, "5 params needed"))
        return;
    efxGlow_vars *vars = newSectionVars<efxGlow_vars>();
    vars->red = section->param[0];
    vars->green = section->param[1];
    vars->blue = section->param[2];
    vars->passes = wholeUnits(section->param[3]);
    vars->radius = section->param[4];
}

void efxGlowExec()
{
    const efxGlow_vars *vars = currentVars<const efxGlow_vars>();
    if (!vars)
        return;
    drawGlow({{vars->red, vars->green, vars->blue}, vars->passes, vars->radius}, glowAddition(false));
}

// ---------------------------------------------------------------------------
// efxGlow2: the same with the values from a formula, the saved frame added
// with the section's blend factors when it has them.

void efxGlow2Load()
{
    loadFormulaEffect(5, "5 strings needed", glow2Outputs);
}

void efxGlow2Exec()
{
    double v[MAX_FORMULA_OUTPUTS] = {};
    if (!evaluateFormulaEffect(glow2Outputs, v))
        return;
    const GlowValues glow = {
        {static_cast<float>(v[OUT_RED]), static_cast<float>(v[OUT_GREEN]), static_cast<float>(v[OUT_BLUE])},
        wholeUnits(v[OUT_PASSES]),
        static_cast<float>(v[OUT_RADIUS])};
    drawGlow(glow, glowAddition(true));
}

// ---------------------------------------------------------------------------
// efxHighPassFilter: the bright pass alone, from a formula.

void efxHighPassFilterLoad()
{
    loadFormulaEffect(2, "2 strings needed", highPassOutputs);
}

void efxHighPassFilterExec()
{
    double v[MAX_FORMULA_OUTPUTS] = {};
    if (!evaluateFormulaEffect(highPassOutputs, v))
        return;
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    ortho_begin();
    bright_pass(fbos.screenTexture, static_cast<float>(v[OUT_RED]),
                static_cast<float>(v[OUT_GREEN]), static_cast<float>(v[OUT_BLUE]),
                wholeUnits(v[OUT_PASSES]));
    ortho_end();
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

// ---------------------------------------------------------------------------
// efxRadialBlur: copies of the frame zoomed toward a centre, each copying
// the ones before; alpha, spread and centre move over the section.

void efxRadialBlurLoad()
{
    const Section *section = currentSection;
    if (!requireCount(section->paramNum, 10, "10 params needed"))
        return;
    const float *p = section->param;
    efxRadialBlur_vars *vars = newSectionVars<efxRadialBlur_vars>();
    // param[1] is not read.
    *vars = {wholeUnits(p[0]), p[2], p[3], p[4], p[5], p[6], p[8], p[7], p[9]};
}

void efxRadialBlurExec()
{
    const efxRadialBlur_vars *vars = currentVars<const efxRadialBlur_vars>();
    if (!vars)
        return;
    glDisable(GL_DEPTH_TEST);
    section_blend_begin();
    ortho_begin();
    tex_bind(fbos.screenTexture);
    const float alpha = sectionLerp(vars->alphaStart, vars->alphaEnd);
    glColor4f(1, 1, 1, alpha);
    const std::vector<ZoomStep> steps =
        radial_steps(vars->iterations, sectionLerp(vars->spreadStart, vars->spreadEnd),
                     sectionLerp(vars->centreXStart, vars->centreXEnd),
                     sectionLerp(vars->centreYStart, vars->centreYEnd));
    if (!glsl_zoom(steps, alpha, current_blend()))
        zoom_steps(steps, true);
    ortho_end();
    glClear(GL_DEPTH_BUFFER_BIT);
    section_blend_end();
    glEnable(GL_DEPTH_TEST);
}

// ---------------------------------------------------------------------------
// efxRadialBlur2: copies of the frame growing linearly, from a formula; the
// origin moves the quads themselves rather than their texture window.

void efxRadialBlur2Load()
{
    loadFormulaEffect(5, "5 strings needed", radialBlur2Outputs);
}

void efxRadialBlur2Exec()
{
    double v[MAX_FORMULA_OUTPUTS] = {};
    if (!evaluateFormulaEffect(radialBlur2Outputs, v))
        return;
    glDisable(GL_DEPTH_TEST);
    section_blend_begin();
    ortho_begin();
    tex_bind(fbos.screenTexture);
    glColor4d(1, 1, 1, v[OUT_ALPHA]);
    const std::vector<ZoomStep> steps = shifted_steps(
        wholeUnits(v[OUT_ITERATIONS]), v[OUT_SEPARATION], v[OUT_ORIGIN_X], v[OUT_ORIGIN_Y]);
    if (!glsl_zoom(steps, static_cast<float>(v[OUT_ALPHA]), current_blend()))
        zoom_steps(steps, true);
    ortho_end();
    glClear(GL_DEPTH_BUFFER_BIT);
    section_blend_end();
    glEnable(GL_DEPTH_TEST);
}

// ---------------------------------------------------------------------------
// efxRadialGlow: the bright parts zoomed toward a centre and the saved
// frame added on top.

void efxRadialGlowLoad()
{
    const Section *section = currentSection;
    if (!requireCount(section->paramNum, 14, "14 params needed"))
        return;
    const float *p = section->param;
    efxRadialGlow_vars *vars = newSectionVars<efxRadialGlow_vars>();
    *vars = {p[0],  p[1], p[2],  wholeUnits(p[3]), wholeUnits(p[4]), p[5] == 1.0f,
             p[6],  p[7], p[8],  p[9],             p[10],            p[12],
             p[11], p[13]};
}

void efxRadialGlowExec()
{
    const Section *section = currentSection;
    const efxRadialGlow_vars *vars = currentVars<const efxRadialGlow_vars>();
    if (!vars)
        return;
    const StepBlend blend = section->blendEnabled
                                ? StepBlend{true, section->sfactor, section->dfactor}
                                : StepBlend{true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA};
    const float threshold[3] = {vars->red, vars->green, vars->blue};
    const float alpha = sectionLerp(vars->alphaStart, vars->alphaEnd);
    const std::vector<ZoomStep> steps =
        radial_steps(vars->iterations, sectionLerp(vars->spreadStart, vars->spreadEnd),
                     sectionLerp(vars->centreXStart, vars->centreXEnd),
                     sectionLerp(vars->centreYStart, vars->centreYEnd));
    glowBegin();
    if (!glsl_radial_glow(threshold, vars->passes, steps, vars->separateCopies, alpha, blend)) {
        // Leaves screenTexture bound on unit 0 for the zoomed copies.
        bright_pass(fbos.screenTexture, threshold[0], threshold[1], threshold[2], vars->passes);
        glBlendFunc(static_cast<GLenum>(blend.source), static_cast<GLenum>(blend.destination));
        glColor4f(1, 1, 1, alpha);
        zoom_steps(steps, vars->separateCopies);
        glBlendFunc(GL_ONE, GL_ONE);
        addSavedFrame();
    }
    glowEnd();
}
