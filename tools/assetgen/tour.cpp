// The pictures and splines of examples/tour, a demo of every section type
// in six scenes. Most pictures are the other examples' (their drawers are
// called here); the tour adds the models' textures, one caption line per
// group of section types and the splines of its own scenes.
#include "tools/assetgen/assetgen.h"

// The model files name their textures: the torus and the ring
// "torus.tga", the sphere "sphere.tga".
static void modelTextures()
{
    // One framed tile serves both names the model files ask for.
    Canvas tile = framedTile();
    save(tile, "models/torus.tga");
    save(tile, "models/sphere.tga");
}

// Each scene names the section types it shows, at most about 40
// characters a line so that a line fits its 512 pixels.
static const Caption tourCaptions[] = {
    {"images/pictures_1.tga", "pictures: background, image, image2"},
    {"images/pictures_2.tga", "image2D, imageMatrix, imagePart, camera"},
    {"images/models_1.tga", "models: camera2, light, macroBox"},
    {"images/models_2.tga", "objectMorph, objectMorph2, objectShader2"},
    {"images/models_3.tga", "models: camera3, objectShader"},
    {"images/models_4.tga", "objectMatrix, objectExtruder"},
    {"images/particles_1.tga", "particles: sound (its beat), saveBuffer"},
    {"images/particles_2.tga", "particleMatrix2, rayMatrix"},
    {"images/particles_3.tga", "particleTex2, ray"},
    {"images/effects_1.tga", "efxInverse, then efxBlackWhite"},
    {"images/effects_2.tga", "an efxColor tint, an efxFader flash"},
    {"images/effects_3.tga", "efxFog inside efxViewport"},
    {"images/effects_4.tga", "efxAccum, then efxBoxBlur"},
    {"images/effects_5.tga", "efxMotionBlur, then efxMotionBlurAccum"},
    {"images/effects_6.tga", "efxGlow, then efxGlow2"},
    {"images/effects_7.tga", "efxHighPassFilter, then efxRadialBlur"},
    {"images/effects_8.tga", "efxRadialBlur2, then efxRadialGlow"},
    {"images/grids_1.tga", "grids: efxDeform, then efxSwirl"},
    {"images/grids_2.tga", "efxRenderMesh, then efxRenderMesh2"},
    {"images/shaders_1.tga", "shaders: fbobind, fbounbind, renderFbo"},
    {"images/shaders_2.tga", "glslshaderbind, glslshaderunbind"},
    {"images/shaders_3.tga", "saveBuffer, renderBuffer"},
    {"images/repeat_1.tga", "efxRepeat: efxInverse on the beat"},
};

static void captions()
{
    // These captions are 512 pixels wide and pass the same near-opaque black that the effects
    // captions use for their shadow.
    for (const Caption &line : tourCaptions)
        caption(line.file, line.words, 512, {0, 0, 0, 0.9f});
}

// Twelve channels, matching the twelve numbers in each key of the three camera splines that share
// this list.
static const char cameraChannels[] =
    "camera: eye x y z, angles x y z, target x y z, fov, near, far";

static void pictureSplines()
{
    // y −0.71 places this caption above the effects captions, which sit at −0.85.
    spline("splines/caption_upper.spl",
           "image2D: scale x y, rotation, translation x y (the view is 2.67 x 2 units)",
           {{0.14f, 0.14f, 0, 0, -0.71f}, {0.14f, 0.14f, 0, 0, -0.71f}});
    // This camera list has a thirteenth channel, roll; the roll follows the eye's side (−4 at eye
    // x −4, 3 at x 3), so the view tilts as the eye sweeps.
    spline("splines/camera_pictures.spl",
           "camera: eye x y z, angles x y z, target x y z, fov, near, far, roll",
           {{-4, 1.5f, 15, 0, 0, 0, 0, 0.5f, 0, 60, 0.1f, 100, -4},
            {-1, 0.5f, 12, 0, 0, 0, 0, 0.5f, 0, 60, 0.1f, 100, 0},
            {3, 1, 13, 0, 0, 0, 0, 0.5f, 0, 60, 0.1f, 100, 3},
            {1, 2, 16, 0, 0, 0, 0, 0.5f, 0, 60, 0.1f, 100, 0},
            {-2, 1, 14, 0, 0, 0, 0, 0.5f, 0, 60, 0.1f, 100, -2}});
    // image placement: scale first, so the translation counts in texels of
    // the picture: y 150 at scale 0.02 is 3 units up.
    spline("splines/logo_rise.spl", "image: scale x y z, rotation x y z, translation x y z",
           {{0.02f, 0.02f, 0.02f, 0, 70, 0, 0, 500, 0},
            {0.02f, 0.02f, 0.02f, 0, 20, 0, 0, 200, 0},
            {0.02f, 0.02f, 0.02f, 0, 0, 0, 0, 150, 0},
            {0.02f, 0.02f, 0.02f, 0, 0, 0, 0, 150, 0},
            {0.02f, 0.02f, 0.02f, 0, -10, 0, 0, 160, 0}});
    // With scale 0.025, the translation −130 is 3.25 units down and z 10 is 0.25 units forward;
    // the two equal keys hold the banner still.
    spline("splines/banner.spl", "imagePart: scale x y z, rotation x y z, translation x y z",
           {{0.025f, 0.025f, 0.025f, 0, 0, 0, 0, -130, 10},
            {0.025f, 0.025f, 0.025f, 0, 0, 0, 0, -130, 10}});
    // The first copy turns 0, 180 and then 360 degrees about z, so the spline ends in the pose it
    // starts in.
    spline("splines/spiral_base.spl",
           "imageMatrix first copy: scale x y z, rotation x y z, translation x y z",
           {{0.02f, 0.02f, 0.02f, 0, 0, 0, 0, 0, -2},
            {0.02f, 0.02f, 0.02f, 0, 0, 180, 0, 0, -2},
            {0.02f, 0.02f, 0.02f, 0, 0, 360, 0, 0, -2}});
    // Each copy is 0.95 the size of the one before, turned 30 degrees about z and shifted 80 along
    // x; the middle key adds a 20-degree turn about y and turns 36 degrees about z.
    spline("splines/spiral_step.spl",
           "imageMatrix from copy to copy: scale x y z, rotation x y z, translation x y z",
           {{0.95f, 0.95f, 0.95f, 0, 0, 30, 80, 0, 0},
            {0.95f, 0.95f, 0.95f, 0, 20, 36, 80, 0, 0},
            {0.95f, 0.95f, 0.95f, 0, 0, 30, 80, 0, 0}});
}

static void modelSplines()
{
    // The eye moves around the origin, which it always targets, 27 to 30 units away.
    spline("splines/camera_models.spl", cameraChannels,
           {{0, 4, 30, 0, 0, 0, 0, 0, 0, 60, 0.1f, 200},
            {6, 7, 27, 0, 0, 0, 0, 0, 0, 60, 0.1f, 200},
            {-5, 4, 29, 0, 0, 0, 0, 0, 0, 60, 0.1f, 200}});
    // Ambient and specular stay fixed; only the diffuse colour shifts from warm (1, 0.9, 0.8) to
    // cool (0.8, 0.9, 1).
    spline("splines/light_colour.spl", "light: ambient r g b, diffuse r g b, specular r g b",
           {{0.15f, 0.15f, 0.2f, 1, 0.9f, 0.8f, 1, 1, 1},
            {0.15f, 0.15f, 0.2f, 0.8f, 0.9f, 1, 1, 1, 1}});
    // The light swings from the right-hand side (x 1) to the left (x −1) and back over three keys.
    spline("splines/light_direction.spl", "light: the direction it shines from, x y z",
           {{1, 1, 1}, {-1, 1, 1}, {1, 1, 1}});
    spline("splines/morph_left.spl", "object: scale x y z, rotation x y z, translation x y z",
           {{1, 1, 1, 0, 0, 0, -5, 0, 0}, {1, 1, 1, 0, 0, 0, -5, 0, 0}});
    // y turns through 0, 180 and 360 over three keys, one full turn, while x rocks from −20 to 20
    // and back.
    spline("splines/morph_spin.spl",
           "a second placement, inside the first: a turn about y, a wobble about x",
           {{1, 1, 1, -20, 0, 0, 0, 0, 0},
            {1, 1, 1, 20, 180, 0, 0, 0, 0},
            {1, 1, 1, -20, 360, 0, 0, 0, 0}});
}

static void particleSplines()
{
    spline("splines/camera_fountain.spl", cameraChannels,
           {{0, 3, 13, 0, 0, 0, 0, 2, 0, 60, 0.1f, 200},
            {4, 5, 11, 0, 0, 0, 0, 2.5f, 0, 60, 0.1f, 200}});
    spline("splines/camera_letters.spl", cameraChannels,
           {{0, 0, 16, 0, 0, 0, 0, 0, 0, 60, 0.1f, 200},
            {0, -1, 12, 0, 0, 0, 0, 0.5f, 0, 60, 0.1f, 200}});
    // Ten channels, matching the ten numbers of each bolt key below.
    const char *bolt =
        "ray: start x y z, end x y z, amplitude, line width, regeneration chance, bolts";
    // The two bolts mirror each other in x; from first key to last, each end moves towards the
    // middle and the amplitude, the regeneration chance and the bolt count rise.
    spline("splines/bolt_left.spl", bolt,
           {{-7, 5, -2, -3, 0.5f, 0, 0.6f, 4, 0.05f, 1}, {-7, 5, -2, -2, 0.3f, 0, 1, 5, 0.2f, 2}});
    spline("splines/bolt_right.spl", bolt,
           {{7, 5, -2, 3, 0.5f, 0, 0.8f, 4, 0.1f, 1}, {7, 5, -2, 2, -0.3f, 0, 1.2f, 5, 0.3f, 2}});
    spline("splines/bolt_colour.spl", "ray colour: red green blue",
           {{0.5f, 0.7f, 1}, {0.8f, 0.9f, 1}});
}

// The effects and grids scenes use the effects example's splines; the
// others have their own.
void tourAssets()
{
    // Several pictures come from other examples' drawers; the grid board is saved again under
    // images/ where the tour looks for it, and the effects and grids splines are reused unchanged.
    showcaseLoadingScreens();
    showcaseBackgrounds();
    showcaseSprites();
    effectsBackdrop();
    gridBoard("images/board.jpg");
    shaderScenePictures();
    modelTextures();
    captions();
    pictureSplines();
    modelSplines();
    particleSplines();
    effectsSplines();
    gridSplines();
}
