// What the picture sets of glimra-assetgen share: where files go and how
// they are written, titles, the fixed random sequence and spline files.
#pragma once

#include <string>
#include <vector>

#include "tools/assetgen/canvas.h"

const Colour white = {1, 1, 1, 1}, clear = {0, 0, 0, 0};

// `name` under the data directory.
std::string pathOf(const char *name);

// Writes the canvas as JPEG (a name ending in ".jpg") or as 32-bit TGA;
// a failure is reported and makes the program exit 1.
void save(const Canvas &canvas, const char *name);

// Text in DejaVu Sans Bold centred on (cx, cy), `pixels` high.
void text(Canvas *canvas, const char *words, int pixels, float cx, float cy, Colour colour);

// A caption: white text 18 pixels high centred on a clear canvas `width`
// pixels wide and 32 high, over a `shadow` one and a half pixels down and
// right when that colour is not clear (legible over bright pictures).
void caption(const char *name, const char *words, int width = 256, Colour shadow = clear);

// A caption picture's file and its words, for tables of captions.
struct Caption {
    const char *file;
    const char *words;
};

// A fixed pseudo-random sequence, 0 to 1, so that stars land in the same
// places on every run.
float nextRandom();

using Keys = std::vector<std::vector<float>>;

// A spline file with a comment line and one key per line; the engine
// spreads the keys evenly over the time the script gives the spline.
void spline(const char *name, const char *comment, const Keys &keys);

// The showcase's pictures, which other sets share: the loading screens;
// the starry sky and the grid (backgrounds); the logo, the orb, the tile and
// the banner (sprites).
void showcaseLoadingScreens();
void showcaseBackgrounds();
void showcaseSprites();

// A 64-pixel tile with a hue gradient, a ring and a border, so that copies
// of it read as separate tiles.
Canvas framedTile();

// The shaders example's nebula, rings, title and spark pictures.
void shaderScenePictures();

// The pictures and splines of examples/effects.
void effectsAssets();

// The effects' splines: the figures of eight of the logo and the orb, the
// caption's place, the fog camera and tunnel, the viewport panel, the blur.
void effectsSplines();

// The effects' starry backdrop with a bright sun: sharp edges for the
// blurs, bright spots for the glows.
void effectsBackdrop();

// image2D keys of a figure of eight: `count` keys of scale, a rotation
// swinging by `spin` degrees and a translation `radiusX` wide and
// `radiusY` high, run `turns` times.
Keys loopKeys(int count, float scale, float radiusX, float radiusY, float turns, float spin);

// The pictures and splines of the effects demo's grid scenes, under grids/.
void gridsAssets();

// The grid scenes' board: straight lines and a centre mark that show a
// deformation, written as `name`.
void gridBoard(const char *name);

// The grid scenes' splines, under grids/: their captions' place, the
// efxDeform control points and the swirl.
void gridSplines();

// The pictures and splines of examples/tour, a demo of every section type.
void tourAssets();
