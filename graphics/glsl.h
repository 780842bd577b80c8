// GLSL programs loaded from a vertex and a fragment shader file, compiled
// and linked once, then bound by index.
#pragma once

#include <cstdint>

enum { MAX_GLSL_SHADERS = 256 };

struct GlslShader {
    char *vertexFile;          // owned paths
    char *vertexSource;        // owned, zero-terminated
    int32_t vertexLength;      // bytes without the terminator
    char *fragmentFile;
    char *fragmentSource;
    int32_t fragmentLength;
    int32_t program;           // GL program; -1 until linked
    int32_t vertexShader, fragmentShader; // GL shaders; -1 until created
    int32_t users;             // holders; glslshad_release frees the entry with the last
    int32_t shared;            // 1: a later sharing load of the same files may take it
};

// A released entry leaves a null slot, which the next new entry takes. The
// program cache is written by
// glslshad_bind, glslshad_forget and a successful glslshad_upload.
struct GlslTable {
    GlslShader *entries[MAX_GLSL_SHADERS];
    int32_t count;             // slots in use so far, live or freed
    int32_t currentProgram;    // made current by glslshad_bind; -1 unknown
};

extern GlslTable glslShaders;

// The shader at `index`, or null when there is none.
GlslShader *glslshad_get(int index);

// A new empty entry; -1 when the table is full.
int glslshad_init();

// Reads both files into a new entry. With `share` 1 a shared entry of the
// same pair of files (any letter case) is returned instead, with one more
// user. -1 when a file is missing.
int glslshad_load(const char *vertexPath, const char *fragmentPath, int share);

// One user fewer; the last one deletes the program and frees the entry.
void glslshad_release(int index);

// Entries that name `path` (either shader) are no longer shared, so the
// next sharing load reads the changed file.
void glslshad_unshare(const char *path);

// Compiles and links, once per entry; compile and link errors are reported
// with their logs.
void glslshad_upload(int index);

// Makes the entry's program current (the fixed-function pipeline for an
// entry whose program did not link).
void glslshad_bind(int index);
void glslshad_forget();
int glslshad_current();

// The uniform's location, or -1 (with a trace when the program lacks it).
int glslshad_uniform(int index, const char *name);

// A program of the fixed-function vertex stage and one fragment shader of
// the engine's own, for its post-effect passes: not in the table, kept
// until the program ends. 0 when it does not compile or link, traced with
// the log under `name`: the caller falls back to fixed-function drawing.
unsigned glslshad_build_fragment(const char *name, const char *source);
