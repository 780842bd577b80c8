// Private data and formula drivers of section types.
#include "sections/section_vars.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "graphics/fbo.h"
#include "graphics/glsl.h"
#include "graphics/particles.h"
#include "graphics/texture.h"
#include "core/log.h"
#include "models/layers.h"
#include "models/model.h"

// Stores the block in currentSection->vars, which is where currentVars later finds it; calloc
// leaves every field zero, so pointers start null and counts at 0.
void *allocateSectionVars(size_t size)
{
    void *vars = calloc(1, size);
    if (!vars) {
        engineError("Out of memory for the data of a section");
        abort();
    }
    currentSection->vars = vars;
    return vars;
}

// ---------------------------------------------------------------------------
// Taking and giving back

template <typename Resource>
static void hold(ReleaseFunction release, Resource *resource, HeldState state = HELD_NOTHING,
                 uint32_t stateBytes = 0)
{
    // A null resource from a failed load is never entered, so a release function never receives
    // null.
    if (resource)
        holdForSection(currentSection, release, reinterpret_cast<uintptr_t>(resource), state,
                       stateBytes);
}

// Enters a table index; a failed load's -1 is not held.
static int holdIndex(ReleaseFunction release, int index)
{
    // Index 0 is a valid entry and is held; only negative results are passed back unheld.
    if (index >= 0)
        holdForSection(currentSection, release, static_cast<uintptr_t>(index));
    return index;
}

static int holdTexture(int texture)
{
    // The lambda captures nothing, so it converts to a plain ReleaseFunction; the held handle is
    // the texture index itself.
    return holdIndex([](uintptr_t handle) { tex_release(static_cast<int>(handle)); }, texture);
}

int takePicture(const char *path)
{
    return holdTexture(tex_load(path, sectionLoadShares()));
}

int takePrivatePicture(const char *path)
{
    return holdTexture(tex_load(path, 0));
}

int takeCreatedTexture(int width, int height, uint32_t format, int components)
{
    return holdTexture(tex_create(width, height, format, components));
}

Model3ds *takeModel(const char *path, int share)
{
    // The model is shared only when both the caller and the load in progress allow it; share 0
    // always loads a copy of its own.
    Model3ds *model = loadModel(path, share && sectionLoadShares());
    hold([](uintptr_t handle) { releaseModel(reinterpret_cast<Model3ds *>(handle)); }, model);
    return model;
}

void takeModelTextures(Model3ds *model, const char *directory)
{
    // No entry of its own is held here, and a null model from a failed load is skipped.
    if (model)
        model_upload_tex(model, directory, sectionLoadShares());
}

int takeProgram(const char *vertexPath, const char *fragmentPath)
{
    return holdIndex([](uintptr_t handle) { glslshad_release(static_cast<int>(handle)); },
                     glslshad_load(vertexPath, fragmentPath, sectionLoadShares()));
}

Layer *takeLayers(const char *path)
{
    Layer *layers = loadLayers(path, sectionLoadShares());
    hold([](uintptr_t handle) { freeLayers(reinterpret_cast<Layer *>(handle)); }, layers);
    return layers;
}

ParticleSystem *takeParticleSystem()
{
    ParticleSystem *ps = particle_system_new();
    // The HELD_PARTICLES mark, like HELD_RAYS below, is what lets these systems be taken along
    // without keepSectionState.
    hold([](uintptr_t handle) { particle_system_free(reinterpret_cast<ParticleSystem *>(handle)); }, ps,
         HELD_PARTICLES);
    return ps;
}

RaySystem *takeRaySystem()
{
    RaySystem *rs = ray_system_new();
    hold([](uintptr_t handle) { ray_system_free(reinterpret_cast<RaySystem *>(handle)); }, rs, HELD_RAYS);
    return rs;
}

void holdMemory(void *block)
{
    hold([](uintptr_t handle) { free(reinterpret_cast<void *>(handle)); }, block);
}

void keepSectionState(void *block, size_t size)
{
    // The release does nothing because the block is not owned here; the entry only records its
    // address and size, narrowed to 32 bits.
    hold([](uintptr_t) {}, block, HELD_BYTES, static_cast<uint32_t>(size));
}

// ---------------------------------------------------------------------------
// Counts and formulas


void initFormula(ExprDriver *driver, const char *text)
{
    driver->text = strdup(text);
    if (!driver->text) {
        engineError("Out of memory for a formula");
        abort();
    }
    // Held before initExpression runs, so the copied text and tables are given back with the
    // section even when parsing reports an error.
    hold([](uintptr_t handle) { releaseExpression(reinterpret_cast<ExprDriver *>(handle)); }, driver,
         HELD_FORMULA);
    initExpression(driver);
}

void initSectionFormula(ExprDriver *driver, int first, int count)
{
    const Section *section = currentSection;
    std::string text;
    // For example, first 2 and count 3 join strings 2, 3 and 4; a count of 0 gives an empty
    // formula.
    for (int i = first; i < first + count; i++)
        text += section->strings[i];
    initFormula(driver, text.c_str());
}

double formulaValue(const ExprDriver *driver, const char *name, double fallback)
{
    double value = fallback;
    // Without a variable table the fallback comes back unchanged.
    if (driver->variables)
        getValue(driver->variables, name, &value);
    return value;
}

int wholeUnits(double value)
{
    // NaN is the only value unequal to itself.
    if (value != value)
        return 0;
    // Clamping first keeps the cast in range; 3.9 gives 3, -3.9 gives -3 and 1e12 gives INT_MAX.
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN),
                                       static_cast<double>(INT_MAX)));
}

bool checkCaptureBuffer(float number)
{
    // The test is against -1, not 0, because truncation maps -0.5 to buffer 0; with ten buffers
    // 9.9 passes and 10 fails, and NaN fails both comparisons.
    if (number > -1.0f && number < RTT_BUFFER_COUNT)
        return true;
    sectionError("Invalid capture buffer %g: the buffers are 0 to %d", number, RTT_BUFFER_COUNT - 1);
    return false;
}

int captureBuffer(float number)
{
    // The float is truncated into an index only after the check has passed.
    return checkCaptureBuffer(number) ? fbos.rttBuffer[static_cast<int>(number)] : -1;
}

// ---------------------------------------------------------------------------
// Blending and alpha test

void blendAlphaBegin(const Section *section)
{
    if (section->blendEnabled) {
        glBlendFunc(section->sfactor, section->dfactor);
        glEnable(GL_BLEND);
    }
    if (section->alphaEnabled) {
        // With alpha1 0.2, alpha2 0.8 and progress 0.5, the reference is 0.5.
        float reference = section->alpha1 + (section->alpha2 - section->alpha1) * sectionProgress(section);
        glAlphaFunc(section->alphaFunc, reference);
        glEnable(GL_ALPHA_TEST);
    }
}

void blendAlphaEnd(const Section *section)
{
    // Only what blendAlphaBegin enabled is disabled, so a test or blend the section did not ask
    // for keeps its state.
    if (section->alphaEnabled)
        glDisable(GL_ALPHA_TEST);
    if (section->blendEnabled)
        glDisable(GL_BLEND);
}
