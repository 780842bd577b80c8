// Helpers the section types share: their private data and their formulas.
#pragma once

#include <cstdlib>

#include "expr/driver.h"
#include "core/section.h"

struct Layer;
struct Model3ds;
struct ParticleSystem;
struct RaySystem;

// Zero-filled memory for currentSection's private data, which the kernel
// frees with the section; an exhausted heap ends the program.
void *allocateSectionVars(size_t size);

template <typename Vars>
Vars *newSectionVars()
{
    return static_cast<Vars *>(allocateSectionVars(sizeof(Vars)));
}

// currentSection's private data, null when its load failed: debug runs go
// on past load errors, so every later operation asks first.
template <typename Vars>
Vars *currentVars()
{
    return static_cast<Vars *>(currentSection->vars);
}

// Take helpers: each loads something for currentSection (sharing files by
// name when the load in progress may) and enters it among what the section
// holds, so that releasing the section gives it back.

// A picture file's texture; -1 when it did not load.
int takePicture(const char *path);
// A texture of its own, never shared (its pixels are read, not drawn).
int takePrivatePicture(const char *path);
// An empty texture of tex_create's kind; -1 when refused.
int takeCreatedTexture(int width, int height, uint32_t format, int components);
// A model, shared unless `share` is 0 (a copy the section changes); null
// when it did not load. Its material textures, once uploaded with
// takeModelTextures, go with it.
Model3ds *takeModel(const char *path, int share);
void takeModelTextures(Model3ds *model, const char *directory);
// A GLSL program of two shader files; -1 when a file is missing.
int takeProgram(const char *vertexPath, const char *fragmentPath);
// A render-properties file's layers with their textures.
Layer *takeLayers(const char *path);
ParticleSystem *takeParticleSystem();
RaySystem *takeRaySystem();
// A heap block the section's vars point to.
void holdMemory(void *block);
// Plain bytes (in the vars or a held block) that carry over from one frame
// to the next, so that a checkpoint of the demo takes them along.
// Particle and ray systems and formulas are taken along without it.
void keepSectionState(void *block, size_t size);


// A driver over a copy of `text`, parsed; reports as initExpression does.
// The section holds the driver's tables, so taking it again at the same
// address must follow a releaseExpression of the old one.
void initFormula(ExprDriver *driver, const char *text);

// A driver over `count` strings of currentSection from `first`, joined
// without separators and parsed.
void initSectionFormula(ExprDriver *driver, int first, int count);

// The value the formula assigned to `name`, or `fallback` when it never
// names it.
double formulaValue(const ExprDriver *driver, const char *name, double fallback);

// A number in whole units, truncated toward zero (a size from a formula, a
// count from a param); values no int holds are clamped and NaN gives 0, so
// the conversion stays defined.
int wholeUnits(double value);

// Whether `number`, truncated toward zero, selects one of the ten capture
// buffers; reports the number otherwise.
bool checkCaptureBuffer(float number);

// The texture of capture buffer `number`, or -1 after checkCaptureBuffer
// reported it.
int captureBuffer(float number);

// Applies the section's blending and alpha test around drawing; the alpha
// reference moves from alpha1 at the start to alpha2 at the end.
void blendAlphaBegin(const Section *section);
void blendAlphaEnd(const Section *section);
