// The arrays batched model drawing hands OpenGL, kept with each model: per
// mesh one entry array (position, normal, texture coordinates, tangent,
// binormal and bump vector of each entry) and the indices of its polygons'
// corners into it, in GL buffer objects where the driver has them. They are
// built when a mesh is first drawn and again only once the model's revision
// has grown (recomputeNormals), so a model that does not move is gathered
// once. For draw.cpp only.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "models/model.h"

// How the corners of a mesh share entries.
enum ArrayLayout {
    LAYOUT_SHARED,             // one entry per vertex and texture-coordinate pair
    LAYOUT_PER_CORNER,         // one entry per corner, with its polygon's normal
    LAYOUT_COUNT
};

// The entry arrays, one after another in this order.
enum EntryArray {
    ENTRY_POSITION, ENTRY_NORMAL, ENTRY_TEXCOORD, ENTRY_TANGENT, ENTRY_BINORMAL, ENTRY_LIGHT,
    ENTRY_ARRAY_COUNT
};

// One polygon array (opaque or transparent) of a mesh as indices into the
// mesh's entries. Polygon p's corners are the list from
// cornerStart + firstCorner[p]; the triangles of the filled polygons p to
// q - 1 are firstTriangle[p] to firstTriangle[q] from triangleStart. Both
// lists and the two arrays per polygon have one more element than there
// are polygons.
struct PolygonIndices {
    size_t cornerStart, triangleStart;     // in MeshArrays::indices
    std::vector<GLsizei> cornerCounts;
    std::vector<size_t> firstCorner;
    std::vector<size_t> firstTriangle;
    std::vector<int32_t> runStarts;        // polygons whose material differs from the one
                                           // before, then the polygon count
};

struct MeshArrays {
    bool built;                            // false: out of date, to be built before drawing
    int32_t entryCount;
    std::vector<int32_t> entryVertex;      // the vertex each entry shows
    size_t arrayStart[ENTRY_ARRAY_COUNT];  // first float of each entry array
    std::vector<float> values;             // the entry arrays; emptied once in a buffer
    std::vector<GLuint> indices;           // the corner and triangle lists; likewise
    PolygonIndices opaque, transparent;
    GLuint valueBuffer, indexBuffer;       // 0 without buffer objects
};

struct ModelArrays {
    uint32_t revision;                     // the model's revision the built meshes show
    uint32_t generation;                   // the window their buffers belong to
    std::vector<MeshArrays> meshes[LAYOUT_COUNT];
};

// The arrays of mesh `m` in `layout`, built first when they are out of date.
MeshArrays &meshArrays(const Model3ds *model, int32_t m, ArrayLayout layout);

// Makes the mesh's buffers current for the addresses below; and none again.
void bindMeshBuffers(const MeshArrays &arrays);
void unbindMeshBuffers();

// What to hand OpenGL for an entry array, and for position `index` of the
// index lists, while the mesh's buffers are bound.
const GLvoid *entryAddress(const MeshArrays &arrays, EntryArray array);
const GLvoid *indexAddress(const MeshArrays &arrays, size_t index);

// Copies the bump vectors the vertices hold now into the entries.
void refreshLightVectors(MeshArrays &arrays, const ModelMesh &mesh);
