// Framebuffer objects and capture textures.
#include "graphics/fbo.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <strings.h>

#include <cstdlib>
#include <vector>

#include "graphics/texture.h"
#include "core/log.h"

// The table starts empty: the window is the render target (-1), the bound texture is unknown (-1),
// no viewport is pushed, and the screen and rtt texture indices are -1 until
// create_capture_buffers fills them.
FboTable fbos = {{}, 0, {}, -1, -1, 0, -1, -1, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}};

// One row of fboFormats; fbo_format copies its three GL values out when the name matches.
struct FboFormat {
    const char *name;
    int32_t internalFormat, pixelFormat, pixelType;
};

// Searched in order with a case-insensitive compare, so "rgba16f" yields GL_RGBA16F_ARB, GL_RGBA
// and GL_FLOAT.
static const FboFormat fboFormats[] = {
    {"RGBA", GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {"RGB", GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE},
    {"RGBA16F", GL_RGBA16F_ARB, GL_RGBA, GL_FLOAT},
    {"RGB16F", GL_RGB16F_ARB, GL_RGB, GL_FLOAT},
    {"RGBA32F", GL_RGBA32F_ARB, GL_RGBA, GL_FLOAT},
    {"RGB32F", GL_RGB32F_ARB, GL_RGB, GL_FLOAT},
};

struct StatusName {
    GLenum status;
    const char *name;
};

// Why a framebuffer is incomplete, for the upload error.
static const StatusName statusNames[] = {
    {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT, "incomplete attachment"},
    {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT, "missing attachment"},
    {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT, "attachments of different sizes"},
    {GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT, "attachments of different formats"},
    {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT, "incomplete draw buffer"},
    {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT, "incomplete read buffer"},
    {GL_FRAMEBUFFER_UNSUPPORTED_EXT, "unsupported format combination"},
};

// Linear search of statusNames; a status it does not list still gives a generic reason, so the
// upload error always has text.
static const char *statusName(GLenum status)
{
    for (const StatusName &entry : statusNames) {
        if (entry.status == status)
            return entry.name;
    }
    return "framebuffer incomplete";
}

// Entries are only appended, so the valid indices are exactly 0 to count - 1; a negative index
// such as the -1 from a full table gives null.
Fbo *fbo_get(int index)
{
    if (index < 0 || index >= fbos.count)
        return nullptr;
    return fbos.entries[index];
}

// All three outputs are set to -1 before the lookup, so a null or unknown name leaves them -1; the
// output pointers themselves must not be null.
bool fbo_format(const char *name, int32_t *internalFormat, int32_t *pixelFormat,
                int32_t *pixelType)
{
    *internalFormat = *pixelFormat = *pixelType = -1;
    if (!name)
        return false;
    for (const FboFormat &format : fboFormats) {
        if (strcasecmp(format.name, name) == 0) {
            *internalFormat = format.internalFormat;
            *pixelFormat = format.pixelFormat;
            *pixelType = format.pixelType;
            return true;
        }
    }
    return false;
}

// The new entry is zeroed, so width, height and formats are 0 until fbo_create sets them.
int fbo_new()
{
    if (fbos.count >= MAX_FBOS) {
        engineError("Too many fbo's (limited to %d)", MAX_FBOS);
        return -1;
    }
    Fbo *fbo = static_cast<Fbo *>(calloc(1, sizeof(Fbo)));
    // -1 marks "not uploaded": fbo_upload's reuse test and fbo_bind both look for it.
    fbo->framebuffer = fbo->depthBuffer = fbo->texture = -1;
    int index = fbos.count++;
    fbos.entries[index] = fbo;
    // Flags 0 give the defaults; without TEX_NO_MIPMAPS the filter is GL_NEAREST.
    fbo_properties(index, 0);
    return index;
}

// When the table is full fbo_new has already reported it and returns -1; fbo_get(-1) is null, so
// nothing is written and -1 is returned.
int fbo_create(int width, int height, uint32_t internalFormat, uint32_t pixelFormat,
               uint32_t pixelType)
{
    int index = fbo_new();
    if (Fbo *fbo = fbo_get(index)) {
        fbo->width = width;
        fbo->height = height;
        fbo->internalFormat = internalFormat;
        fbo->pixelFormat = pixelFormat;
        fbo->pixelType = pixelType;
    }
    return index;
}

// target, wrap and envMode are derived through the texture module's flag helpers; fbo_upload
// applies only the filter.
void fbo_properties(int index, int flags)
{
    Fbo *fbo = fbo_get(index);
    if (!fbo)
        return;
    fbo->flags = flags;
    fbo->target = tex_flag_target(flags);
    // For example TEX_NO_MIPMAPS | TEX_MODULATE gives GL_LINEAR, plain TEX_MODULATE gives
    // GL_NEAREST.
    fbo->filter = flags & TEX_NO_MIPMAPS ? GL_LINEAR : GL_NEAREST;
    fbo->wrap = tex_flag_wrap(flags);
    fbo->envMode = tex_flag_env_mode(flags);
}

// ---------------------------------------------------------------------------
// Upload

static GLuint generateFramebuffer()
{
    // Helpers that return one new GL name each, for the upload and pass-target code.
    GLuint name;
    glGenFramebuffersEXT(1, &name);
    return name;
}

static GLuint generateRenderbuffer()
{
    GLuint name;
    glGenRenderbuffersEXT(1, &name);
    return name;
}

static GLuint generateTexture()
{
    GLuint name;
    glGenTextures(1, &name);
    return name;
}

// The window is the render target again.
static void bindWindow()
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    fbos.boundFramebuffer = -1;
}

// Binds the FBO's framebuffer and renderbuffer and attaches its texture as colour attachment 0 and
// its renderbuffer as depth; fbo_upload uses it before the completeness check, fbo_bind before
// drawing.
static void attach(const Fbo *fbo)
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo->framebuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, fbo->depthBuffer);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                              fbo->texture, 0);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT,
                                 GL_RENDERBUFFER_EXT, fbo->depthBuffer);
}

// Creates the objects in a fixed order: framebuffer, depth renderbuffer sized width by height,
// then the colour texture; only after that does attach join them and the status get checked.
void fbo_upload(int index, int reuse)
{
    Fbo *fbo = fbo_get(index);
    if (!fbo)
        return;
    // With reuse 1, an entry that already has a texture keeps its GL objects; any other value
    // always creates new ones.
    if (reuse == 1 && fbo->texture != -1)
        return;
    // glGetError returns and clears a pending error, so an error left by earlier drawing is
    // reported as such rather than blamed on this upload.
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        engineError("fbo_upload: Error before upload fbo '%d': %s", fbo->framebuffer,
                    gluErrorString(error));
    // Without the extension the names stay -1, so later binds of this entry do nothing.
    if (!GLEW_EXT_framebuffer_object) {
        engineError("fbo_upload: Error uploading fbo '%d' (id='%d'): %s", index,
                    fbo->framebuffer, "GL_EXT_framebuffer_object not available");
        return;
    }

    fbo->framebuffer = static_cast<int32_t>(generateFramebuffer());
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo->framebuffer);
    fbo->depthBuffer = static_cast<int32_t>(generateRenderbuffer());
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, fbo->depthBuffer);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, fbo->width, fbo->height);

    fbo->texture = static_cast<int32_t>(generateTexture());
    glBindTexture(GL_TEXTURE_2D, fbo->texture);
    // A null data pointer allocates the texture storage without filling it.
    glTexImage2D(GL_TEXTURE_2D, 0, fbo->internalFormat, fbo->width, fbo->height, 0,
                 fbo->pixelFormat, fbo->pixelType, nullptr);
    // The colour texture is always clamped at the edges; only the filter comes from
    // fbo_properties.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, fbo->filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, fbo->filter);
    // The texture was bound behind both caches' backs.
    tex_reset_cache();
    fbo_forget_texture();

    attach(fbo);
    GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT)
        engineError("fbo_upload: Error uploading fbo '%d' (id='%d'): %s", index,
                    fbo->framebuffer, statusName(status));
    // Also resets boundFramebuffer to -1, so the next fbo_bind of this entry is not skipped as
    // already bound.
    bindWindow();
}

// ---------------------------------------------------------------------------
// Binding

void fbo_bind(int index)
{
    // An entry that was never uploaded, or whose framebuffer is already the cached one, is left
    // alone; a viewport is therefore pushed only when the target changes.
    const Fbo *fbo = fbo_get(index);
    if (!fbo || fbo->framebuffer == -1 || fbo->framebuffer == fbos.boundFramebuffer)
        return;
    attach(fbo);
    // The caller's viewport is pushed before it is replaced so fbo_unbind's pop can bring it back.
    // Example: bind A, bind A, bind B pushes twice and bindDepth is 2.
    glPushAttrib(GL_VIEWPORT_BIT);
    glViewport(0, 0, fbo->width, fbo->height);
    fbos.bindDepth++;
    fbos.boundFramebuffer = fbo->framebuffer;
}

void fbo_unbind()
{
    // With nothing pushed there is no viewport to pop, so the call only logs a trace.
    if (fbos.bindDepth <= 0) {
        engineTrace("fbo_unbind [aborted]: System has tried to unbind an fbo, but it has been "
                    "already unbinded!");
        return;
    }
    bindWindow();
    // One pop per call: after bind A then bind B, the first unbind returns to the window with B's
    // pushed viewport (A's size), and a second unbind restores the original viewport.
    glPopAttrib();
    fbos.bindDepth--;
}

// Skips the GL call when the cached texture is already this one; after binding it resets the
// texture module's cache, which no longer knows what is bound.
void fbo_bind_texture(int index)
{
    const Fbo *fbo = fbo_get(index);
    if (!fbo || fbo->texture == fbos.boundTexture)
        return;
    glBindTexture(GL_TEXTURE_2D, fbo->texture);
    tex_reset_cache();
    fbos.boundTexture = fbo->texture;
}

// For code that binds a texture behind this cache's back, so the next fbo_bind_texture rebinds.
void fbo_forget_texture()
{
    fbos.boundTexture = -1;
}

// Copies the drawing rectangle at vpX, vpY from the current read buffer into level 0 of the bound
// texture at (0, 0); that texture must be at least vpWidth by vpHeight.
void copy_to_texture()
{
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, glConfig.vpX, glConfig.vpY, glConfig.vpWidth,
                        glConfig.vpHeight);
}

// ---------------------------------------------------------------------------
// Capture buffers

static int createCaptureTexture(int flags)
{
    int index = tex_create(glConfig.gl_rttWidth, glConfig.gl_rttHeight, GL_RGB, 3);
    tex_properties(index, flags);
    tex_upload(index, 0);
    return index;
}

// Fills the definition's three GL values in glConfig from its format name, then creates,
// configures and uploads the FBO; an unknown or missing format is reported and leaves
// fboIndex[number] unchanged.
static void createConfiguredFbo(int number)
{
    FboDefinition &definition = glConfig.fbo[number];
    // Used only in messages, so a null format prints as "none".
    const char *name = definition.format ? definition.format : "none";
    if (!fbo_format(definition.format, &definition.internalFormat, &definition.pixelFormat,
                    &definition.pixelType)) {
        engineError("Error in FBO definition: FBO number %i has a non recongised format: '%s', "
                    "please check 'graphics.glm' file.",
                    number, name);
        return;
    }
    int index = fbo_create(definition.width, definition.height, definition.internalFormat,
                           definition.pixelFormat, definition.pixelType);
    if (index < 0)
        return;
    // fboIndex maps the definition number to the FBO table index.
    fbos.fboIndex[number] = index;
    // TEX_NO_MIPMAPS makes the filter GL_LINEAR.
    fbo_properties(index, TEX_NO_MIPMAPS | TEX_MODULATE);
    fbo_upload(index, 0);
    engineTrace("Fbo %i uploaded: width: %i, height: %i, format: %s (%i), iformat: %i, type: %i",
                number, definition.width, definition.height, name, definition.pixelFormat,
                definition.internalFormat, definition.pixelType);
}

// Starts at 0 while PassTargets::tried is false, so the first pass_targets_ready call always
// creates targets.
uint32_t captureGeneration = 0;

// The generation is raised first, so pass targets made for an earlier window are rebuilt on their
// next use. It makes 12 textures (2 screen, 10 rtt) and then an FBO for each definition whose
// width and height are both nonzero.
void create_capture_buffers()
{
    captureGeneration++;
    fbos.screenTexture = createCaptureTexture(TEX_NO_MIPMAPS);
    fbos.screenTexture2 = createCaptureTexture(TEX_NO_MIPMAPS);
    for (int32_t &buffer : fbos.rttBuffer)
        buffer = createCaptureTexture(TEX_MODULATE);
    for (int number = 0; number < FBO_DEFINITION_COUNT; number++) {
        if (glConfig.fbo[number].width != 0 && glConfig.fbo[number].height != 0)
            createConfiguredFbo(number);
    }
}

// ---------------------------------------------------------------------------
// Pass targets

struct PassTargets {
    uint32_t generation;       // the window they were made for
    bool tried;                // creation was attempted (once per window)
    // Result of the last creation attempt, returned unchanged until the generation moves on.
    bool ready;
    // GL names per target; zero until created.
    GLuint framebuffers[PASS_TARGET_COUNT];
    GLuint textures[PASS_TARGET_COUNT];
};

// Zero-initialised, so tried is false before the first use.
static PassTargets passTargets;

// The target starts black from a zeroed buffer of 4 bytes per texel, e.g. 1024 by 512 texels is
// 2,097,152 bytes; on failure the names stay generated and the caller falls back to copying.
static bool createPassTarget(int n)
{
    // The product is taken in size_t so a large capture size does not overflow int.
    const size_t texels = static_cast<size_t>(glConfig.gl_rttWidth) * glConfig.gl_rttHeight;
    std::vector<uint8_t> black(4 * texels, 0);
    GLuint &texture = passTargets.textures[n];
    texture = generateTexture();
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, glConfig.gl_rttWidth, glConfig.gl_rttHeight, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, black.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The texture was bound behind both caches' backs, as in fbo_upload.
    tex_reset_cache();
    fbo_forget_texture();
    passTargets.framebuffers[n] = generateFramebuffer();
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, passTargets.framebuffers[n]);
    glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    // Called before returning either way, so the window is the target again and boundFramebuffer
    // is -1.
    bindWindow();
    if (status == GL_FRAMEBUFFER_COMPLETE_EXT)
        return true;
    engineTrace("Pass target %d: %s; the post-effects copy the screen instead", n, statusName(status));
    return false;
}

// Recreates on the first call and after each create_capture_buffers; the && chain skips creation
// without the extension and tries target 1 only if target 0 succeeded. The old names are dropped
// without deletion, as they belonged to the old window.
bool pass_targets_ready()
{
    if (!passTargets.tried || passTargets.generation != captureGeneration) {
        passTargets = PassTargets{captureGeneration, true, false, {}, {}};
        passTargets.ready = GLEW_EXT_framebuffer_object && createPassTarget(0) && createPassTarget(1);
    }
    return passTargets.ready;
}

// Call only after pass_targets_ready returned true; n is 0 or 1 and is not checked. Leaves
// fbos.boundFramebuffer and the viewport stack as they were.
void pass_target_bind(int n)
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, passTargets.framebuffers[n]);
    // A viewport at (0, 0) of the drawing rectangle's size puts that rectangle at texel (0, 0),
    // where copy_to_texture would put it.
    glViewport(0, 0, glConfig.vpWidth, glConfig.vpHeight);
}

void pass_target_unbind()
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    // Sets the drawing rectangle directly rather than popping a pushed viewport.
    glViewport(glConfig.vpX, glConfig.vpY, glConfig.vpWidth, glConfig.vpHeight);
}

unsigned pass_target_texture(int n)
{
    // Zero until pass_targets_ready has created the target.
    return passTargets.textures[n];
}
