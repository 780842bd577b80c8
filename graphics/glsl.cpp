// GLSL programs: loading, compiling and linking, binding with a cache.
#include "graphics/glsl.h"

#include <GL/glew.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/script.h"

// currentProgram starts at -1, which no bind matches, so the first glslshad_bind always calls
// glUseProgramObjectARB.
GlslTable glslShaders = {{}, 0, -1};

// Released slots hold null, so this returns null both out of range and for a released entry.
GlslShader *glslshad_get(int index)
{
    if (index < 0 || index >= glslShaders.count)
        return nullptr;
    return glslShaders.entries[index];
}

// The first slot a released entry left, else the next unused one; -1 when
// every slot holds a live entry.
static int freeSlot()
{
    for (int index = 0; index < glslShaders.count; index++) {
        if (!glslShaders.entries[index])
            return index;
    }
    // count only grows, up to MAX_GLSL_SHADERS; a released slot below it is reused first.
    return glslShaders.count < MAX_GLSL_SHADERS ? glslShaders.count : -1;
}

// The entry starts with one user and all GL names -1; count rises only when the slot is at the
// end. Example: count 3 with slot 1 released reuses slot 1 and count stays 3.
int glslshad_init()
{
    int index = freeSlot();
    if (index < 0) {
        engineError("glslshad_init: Too many GLSL shaders (limited to %d)", MAX_GLSL_SHADERS);
        return -1;
    }
    GlslShader *shader = static_cast<GlslShader *>(calloc(1, sizeof(GlslShader)));
    shader->program = shader->vertexShader = shader->fragmentShader = -1;
    shader->users = 1;
    if (index == glslShaders.count)
        glslShaders.count++;
    glslShaders.entries[index] = shader;
    return index;
}

// Case-insensitive; an entry with no file name never matches.
static bool namesFile(const char *file, const char *path)
{
    return file && strcasecmp(file, path) == 0;
}

// Only entries marked shared whose vertex and fragment paths both match count; the lowest index
// wins.
static int findSharedShader(const char *vertexPath, const char *fragmentPath)
{
    for (int index = 0; index < glslShaders.count; index++) {
        const GlslShader *shader = glslShaders.entries[index];
        if (shader && shader->shared && namesFile(shader->vertexFile, vertexPath) &&
            namesFile(shader->fragmentFile, fragmentPath))
            return index;
    }
    return -1;
}

// With share, an existing shared entry for the same pair gains a user and the files are not read
// again. The new entry owns both sources and copies of both paths; compiling waits for
// glslshad_upload.
int glslshad_load(const char *vertexPath, const char *fragmentPath, int share)
{
    if (share) {
        int loaded = findSharedShader(vertexPath, fragmentPath);
        if (loaded >= 0) {
            glslShaders.entries[loaded]->users++;
            return loaded;
        }
    }
    // loadFile gives the sizes too, so a missing file is reported once.
    size_t vertexLength = 0, fragmentLength = 0;
    char *vertexSource = loadFile(vertexPath, &vertexLength);
    char *fragmentSource = loadFile(fragmentPath, &fragmentLength);
    // -1 when either file failed to load or the table is full; glslshad_get(-1) is null, so both
    // paths lead to the cleanup below.
    int index = vertexSource && fragmentSource ? glslshad_init() : -1;
    GlslShader *shader = glslshad_get(index);
    if (!shader) {
        free(vertexSource);
        free(fragmentSource);
        return -1;
    }
    shader->vertexFile = strdup(vertexPath);
    shader->vertexSource = vertexSource;
    shader->vertexLength = static_cast<int32_t>(vertexLength);
    shader->fragmentFile = strdup(fragmentPath);
    shader->fragmentSource = fragmentSource;
    shader->fragmentLength = static_cast<int32_t>(fragmentLength);
    shader->shared = share ? 1 : 0;
    return index;
}

// -1 means no object; resetting to -1 makes a second call on the same field do nothing.
static void deleteObject(int32_t *object)
{
    if (*object != -1)
        glDeleteObjectARB(static_cast<GLhandleARB>(*object));
    *object = -1;
}

// Only the last release frees; earlier ones just lower the user count. The slot becomes null for
// freeSlot to reuse, while count is not lowered.
void glslshad_release(int index)
{
    GlslShader *shader = glslshad_get(index);
    if (!shader || --shader->users > 0)
        return;
    // The cache must not name a deleted program, so it is unbound first and the cache set to 0,
    // the fixed-function pipeline.
    if (shader->program != -1 && shader->program == glslShaders.currentProgram) {
        glUseProgramObjectARB(0);
        glslShaders.currentProgram = 0;
    }
    deleteObject(&shader->program);
    deleteObject(&shader->vertexShader);
    deleteObject(&shader->fragmentShader);
    free(shader->vertexFile);
    free(shader->vertexSource);
    free(shader->fragmentFile);
    free(shader->fragmentSource);
    free(shader);
    glslShaders.entries[index] = nullptr;
}

// Every entry reading this file stops being shared, so the next shared load of it reads the file
// anew; current users keep their old entry.
void glslshad_unshare(const char *path)
{
    for (int index = 0; index < glslShaders.count; index++) {
        GlslShader *shader = glslShaders.entries[index];
        if (shader && (namesFile(shader->vertexFile, path) || namesFile(shader->fragmentFile, path)))
            shader->shared = 0;
    }
}

// ---------------------------------------------------------------------------
// Compiling and linking

static GLhandleARB compileShader(GLenum type, const char *source, int length)
{
    // The explicit length means the source need not end in a NUL. The handle is returned even if
    // compiling failed; callers check the status.
    GLhandleARB shader = glCreateShaderObjectARB(type);
    const GLcharARB *sources[] = {source};
    const GLint lengths[] = {length};
    glShaderSourceARB(shader, 1, sources, lengths);
    glCompileShaderARB(shader);
    return shader;
}

// value starts at 0 so a query that writes nothing reads as false or empty.
static GLint objectParameter(GLhandleARB object, GLenum parameter)
{
    GLint value = 0;
    glGetObjectParameterivARB(object, parameter, &value);
    return value;
}

// The object's info log; empty when it has none.
static std::string infoLog(GLhandleARB object)
{
    // The length counts the terminating NUL, so under 2 means no text.
    GLint length = objectParameter(object, GL_OBJECT_INFO_LOG_LENGTH_ARB);
    if (length < 2)
        return "";
    std::string log(length, '\0');
    GLsizei written = 0;
    glGetInfoLogARB(object, length, &written, log.data());
    // Keeps what was written, or length - 1 to drop the NUL. Example: length 40 and written 39
    // keeps 39 characters.
    log.resize(written < length ? written : length - 1);
    return log;
}

// Both logs, vertex first: its warnings explain as much as the errors of
// the shader that failed. A failure without any log is still reported.
static void reportCompileFailure(const GlslShader *shader, bool vertexCompiled,
                                 bool fragmentCompiled)
{
    std::string vertexLog = infoLog(shader->vertexShader);
    std::string fragmentLog = infoLog(shader->fragmentShader);
    // A log is printed when it has text or when that shader failed, so a silent failure still
    // gives an error line.
    if (!vertexLog.empty() || !vertexCompiled)
        engineError("glslshad_upload: Error compiling Vertex Shader '%s': %s", shader->vertexFile,
                    vertexLog.c_str());
    if (!fragmentLog.empty() || !fragmentCompiled)
        engineError("glslshad_upload: Error compiling Fragment Shader '%s': %s",
                    shader->fragmentFile, fragmentLog.c_str());
}

// Only on success does the entry get a program; the cache is set to unknown so the next
// glslshad_bind issues the call. On failure the program stays -1 and the compiled shaders are
// kept.
static void linkProgram(GlslShader *shader)
{
    GLhandleARB program = glCreateProgramObjectARB();
    glAttachObjectARB(program, shader->vertexShader);
    glAttachObjectARB(program, shader->fragmentShader);
    glLinkProgramARB(program);
    if (objectParameter(program, GL_OBJECT_LINK_STATUS_ARB)) {
        shader->program = static_cast<int32_t>(program);
        glslShaders.currentProgram = -1;
        return;
    }
    // A program that did not link stays unusable: binding the entry then
    // falls back to the fixed-function pipeline.
    engineError("GLSL: Error Linking Shaders [v:'%s'] [f: '%s'] : %s", shader->vertexFile,
                shader->fragmentFile, infoLog(program).c_str());
    glDeleteObjectARB(program);
}

// Builds a fragment-only program outside the table from a NUL-terminated source; the caller owns
// the returned name, and 0 means failure, reported only as a trace.
unsigned glslshad_build_fragment(const char *name, const char *source)
{
    GLhandleARB shader = compileShader(GL_FRAGMENT_SHADER_ARB, source, static_cast<int>(strlen(source)));
    if (!objectParameter(shader, GL_OBJECT_COMPILE_STATUS_ARB)) {
        engineTrace("glslshad_build_fragment: Error compiling '%s': %s", name, infoLog(shader).c_str());
        glDeleteObjectARB(shader);
        return 0;
    }
    GLhandleARB program = glCreateProgramObjectARB();
    glAttachObjectARB(program, shader);
    glLinkProgramARB(program);
    glDeleteObjectARB(shader);      // flagged only: the program keeps it
    if (objectParameter(program, GL_OBJECT_LINK_STATUS_ARB))
        return static_cast<unsigned>(program);
    engineTrace("glslshad_build_fragment: Error linking '%s': %s", name, infoLog(program).c_str());
    glDeleteObjectARB(program);
    return 0;
}

// The -1 test makes the first upload the only one: a shader that failed to compile keeps its
// handle and is not compiled again.
void glslshad_upload(int index)
{
    GlslShader *shader = glslshad_get(index);
    // A shared entry is compiled once, by its first user.
    if (!shader || shader->vertexShader != -1)
        return;
    shader->vertexShader = static_cast<int32_t>(
        compileShader(GL_VERTEX_SHADER_ARB, shader->vertexSource, shader->vertexLength));
    shader->fragmentShader = static_cast<int32_t>(
        compileShader(GL_FRAGMENT_SHADER_ARB, shader->fragmentSource, shader->fragmentLength));
    // Both shaders are compiled before either status is read, so one report can show both logs.
    bool vertexCompiled = objectParameter(shader->vertexShader, GL_OBJECT_COMPILE_STATUS_ARB);
    bool fragmentCompiled = objectParameter(shader->fragmentShader, GL_OBJECT_COMPILE_STATUS_ARB);
    if (vertexCompiled && fragmentCompiled)
        linkProgram(shader);
    else
        reportCompileFailure(shader, vertexCompiled, fragmentCompiled);
}

// ---------------------------------------------------------------------------
// Binding and uniforms

void glslshad_bind(int index)
{
    const GlslShader *shader = glslshad_get(index);
    if (!shader)
        return;
    // An entry without a linked program binds 0, the fixed-function pipeline; the cache then skips
    // repeated binds of the same program.
    int32_t program = shader->program < 0 ? 0 : shader->program;
    if (program == glslShaders.currentProgram)
        return;
    glUseProgramObjectARB(program);
    glslShaders.currentProgram = program;
}

// For code that changed the program behind this cache; the next bind then always calls GL.
void glslshad_forget()
{
    glslShaders.currentProgram = -1;
}

// -1 when unknown, 0 for the fixed-function pipeline, else a program name.
int glslshad_current()
{
    return glslShaders.currentProgram;
}

int glslshad_uniform(int index, const char *name)
{
    const GlslShader *shader = glslshad_get(index);
    // -1 without a trace when the entry is missing or never linked.
    if (!shader || shader->program < 0)
        return -1;
    int location = glGetUniformLocationARB(shader->program, name);
    // GL also answers -1 for a uniform the compiler left out as unused, so this trace appears for
    // those too.
    if (location == -1)
        engineTrace("GLSL: Uniform variable '%s' not found in vs '%s' or in ps '%s'", name,
                    shader->vertexFile, shader->fragmentFile);
    return location;
}
