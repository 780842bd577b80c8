// The GLSL path of the post-effect passes. Where the driver has OpenGL 3.3
// (GLSL 1.30 and sampler objects) and framebuffer objects, a chain of
// passes draws from texture to texture through the pass targets and only
// its last pass into the window: the screen is copied once per effect
// instead of once per step, a blur step takes one pass for both
// directions, and each pass computes its step's blending itself. The pixels stay within a few levels
// of the fixed-function passes (sums in floats rather than in 8 bits).
//
// Each function runs inside ortho_begin and returns false, having drawn
// nothing, when the path cannot run: no OpenGL 3.3 or pass targets, a
// script's program current, drawing going into an FBO or a picture with
// alpha, a viewport other than the drawing rectangle, or a blend factor
// the passes do not compute. The caller then draws the fixed-function way.
// They leave the fixed-function pipeline current with unit 0 active, and
// blending enabled or not as they found it.
#pragma once

#include <vector>

#include "sections/screen_passes.h"

// How a step's picture meets the one below it: GL blend factors, or
// replacing it when not enabled.
struct StepBlend {
    bool enabled;
    int source, destination;   // -1 for a name that was not understood
};

// 1: the fixed-function passes run even where the GLSL path could (tests
// and benchmarks compare the two).
extern int screenPassesFixed;

// Whether the GLSL path can run now, programs aside (see above).
bool glsl_passes_ready();

// The blending GL has now.
StepBlend current_blend();

// The blur pass of `radius` over the frame.
bool glsl_blur(float radius);

// The glow of efxGlow and efxGlow2, with the untouched frame saved in
// screenTexture2: its bright parts blurred, then the saved frame blended
// onto them with `addition`.
bool glsl_glow(const float threshold[3], int passes, float radius, StepBlend addition);

// The glow of efxRadialGlow: the bright parts of the saved frame zoomed by
// the steps (blended with `blend`, the current colour's alpha `alpha`),
// then the saved frame added.
bool glsl_radial_glow(const float threshold[3], int passes, const std::vector<ZoomStep> &steps,
                      bool separateCopies, float alpha, StepBlend blend);

// The steps over the frame, each zooming the ones before (efxRadialBlur and
// efxRadialBlur2).
bool glsl_zoom(const std::vector<ZoomStep> &steps, float alpha, StepBlend blend);
