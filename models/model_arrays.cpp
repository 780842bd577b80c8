// Building, uploading and releasing the arrays of batched model drawing.
#include "models/model_arrays.h"

#include <algorithm>
#include <cstring>

#include "graphics/fbo.h"

// Floats per entry of each entry array.
static const int entryFloats[ENTRY_ARRAY_COUNT] = {3, 3, 2, 3, 3, 3};

static bool haveBufferObjects()
{
    return GLEW_VERSION_1_5 != 0;
}

// ---------------------------------------------------------------------------
// Entries

// What the corner walk collects per entry before the arrays are filled.
struct EntrySources {
    std::vector<const float *> normals;    // the vertex's or the polygon's normal
    std::vector<float> texCoords;          // two per entry
    std::vector<int32_t> nextOfVertex;     // shared layout: the vertex's next entry, or -1
    std::vector<uint8_t> hasTexCoords;     // shared layout: the entry took a corner's (u, v)
};

static int32_t newEntry(MeshArrays &arrays, EntrySources &sources, int32_t vertex,
                        const float *normal, const ModelCorner &corner)
{
    arrays.entryVertex.push_back(vertex);
    sources.normals.push_back(normal);
    sources.texCoords.insert(sources.texCoords.end(), {corner.u, corner.v});
    sources.nextOfVertex.push_back(-1);
    sources.hasTexCoords.push_back(1);
    return arrays.entryCount++;
}

// Bit for bit, so that coordinates that are not numbers still match
// themselves and a vertex never gathers one entry per corner.
static bool sameTexCoords(const float *stored, const ModelCorner &corner)
{
    const float wanted[2] = {corner.u, corner.v};
    return memcmp(stored, wanted, sizeof(wanted)) == 0;
}

// Entry v of the shared layout is vertex v with the first texture
// coordinates a corner gives it; other coordinates of the vertex get
// entries of their own after the vertices.
static int32_t sharedEntry(MeshArrays &arrays, EntrySources &sources, const ModelMesh &mesh,
                           const ModelCorner &corner)
{
    int32_t entry = corner.vertex;
    if (!sources.hasTexCoords[entry]) {
        sources.hasTexCoords[entry] = 1;
        sources.texCoords[2 * entry] = corner.u;
        sources.texCoords[2 * entry + 1] = corner.v;
        return entry;
    }
    for (;;) {
        if (sameTexCoords(&sources.texCoords[2 * entry], corner))
            return entry;
        if (sources.nextOfVertex[entry] < 0)
            break;
        entry = sources.nextOfVertex[entry];
    }
    const int32_t added =
        newEntry(arrays, sources, corner.vertex, mesh.vertices[corner.vertex].normal, corner);
    sources.nextOfVertex[entry] = added;
    return added;
}

static void startEntries(MeshArrays &arrays, EntrySources &sources, const ModelMesh &mesh,
                         ArrayLayout layout)
{
    arrays.entryVertex.clear();
    arrays.entryCount = 0;
    if (layout != LAYOUT_SHARED)
        return;
    const ModelCorner none = {0, 0, 0};
    for (int32_t v = 0; v < mesh.vertexCount; v++)
        newEntry(arrays, sources, v, mesh.vertices[v].normal, none);
    sources.hasTexCoords.assign(mesh.vertexCount, 0);
}

// ---------------------------------------------------------------------------
// Index lists

// Appends the corner entries, then the fans (c[i+1], c[i+2], c0) that
// filled polygons are drawn as: a triangle takes its flat colour from its
// last corner and a polygon from its first, so the pixels are those of
// the polygon.
static void addPolygonIndices(MeshArrays &arrays, EntrySources &sources, const ModelMesh &mesh,
                              const ModelPolygon *polygons, int32_t count, ArrayLayout layout,
                              PolygonIndices &list)
{
    std::vector<GLuint> &indices = arrays.indices;
    list = PolygonIndices{};
    list.cornerStart = indices.size();
    for (int32_t p = 0; p < count; p++) {
        const ModelPolygon &polygon = polygons[p];
        list.firstCorner.push_back(indices.size() - list.cornerStart);
        list.cornerCounts.push_back(polygon.cornerCount);
        if (p == 0 || polygon.material != polygons[p - 1].material)
            list.runStarts.push_back(p);
        for (uint16_t c = 0; c < polygon.cornerCount; c++) {
            const ModelCorner &corner = polygon.corners[c];
            const int32_t entry = layout == LAYOUT_SHARED
                                      ? sharedEntry(arrays, sources, mesh, corner)
                                      : newEntry(arrays, sources, corner.vertex, polygon.normal, corner);
            indices.push_back(static_cast<GLuint>(entry));
        }
    }
    list.firstCorner.push_back(indices.size() - list.cornerStart);
    list.runStarts.push_back(count);
    list.triangleStart = indices.size();
    for (int32_t p = 0; p < count; p++) {
        list.firstTriangle.push_back(indices.size() - list.triangleStart);
        const size_t first = list.cornerStart + list.firstCorner[p];
        for (GLsizei i = 0; i + 2 < list.cornerCounts[p]; i++) {
            const GLuint fan[3] = {indices[first + i + 1], indices[first + i + 2], indices[first]};
            indices.insert(indices.end(), fan, fan + 3);
        }
    }
    list.firstTriangle.push_back(indices.size() - list.triangleStart);
}

// ---------------------------------------------------------------------------
// Entry arrays

static void copyFloats(float *to, const float *from, int count)
{
    memcpy(to, from, count * sizeof(float));
}

static void fillValues(MeshArrays &arrays, const EntrySources &sources, const ModelMesh &mesh)
{
    const size_t n = static_cast<size_t>(arrays.entryCount);
    size_t start = 0;
    for (int a = 0; a < ENTRY_ARRAY_COUNT; a++) {
        arrays.arrayStart[a] = start;
        start += n * entryFloats[a];
    }
    arrays.values.assign(start, 0.0f);
    float *values = arrays.values.data();
    const size_t *at = arrays.arrayStart;
    for (size_t e = 0; e < n; e++) {
        const ModelVertex &vertex = mesh.vertices[arrays.entryVertex[e]];
        copyFloats(values + at[ENTRY_POSITION] + 3 * e, vertex.position, 3);
        copyFloats(values + at[ENTRY_NORMAL] + 3 * e, sources.normals[e], 3);
        copyFloats(values + at[ENTRY_TEXCOORD] + 2 * e, &sources.texCoords[2 * e], 2);
        copyFloats(values + at[ENTRY_TANGENT] + 3 * e, vertex.tangent, 3);
        copyFloats(values + at[ENTRY_BINORMAL] + 3 * e, vertex.binormal, 3);
        copyFloats(values + at[ENTRY_LIGHT] + 3 * e, vertex.light, 3);
    }
}

// ---------------------------------------------------------------------------
// Buffers

template <typename T>
static void uploadAndRelease(GLenum target, GLuint *buffer, std::vector<T> &data)
{
    if (*buffer == 0)
        glGenBuffers(1, buffer);
    glBindBuffer(target, *buffer);
    glBufferData(target, static_cast<GLsizeiptr>(data.size() * sizeof(T)), data.data(), GL_STATIC_DRAW);
    glBindBuffer(target, 0);
    std::vector<T>().swap(data);
}

// With buffer objects the arrays live in GL alone from now on.
static void upload(MeshArrays &arrays)
{
    if (!haveBufferObjects())
        return;
    uploadAndRelease(GL_ARRAY_BUFFER, &arrays.valueBuffer, arrays.values);
    uploadAndRelease(GL_ELEMENT_ARRAY_BUFFER, &arrays.indexBuffer, arrays.indices);
}

static void deleteBuffers(MeshArrays &arrays)
{
    for (GLuint *buffer : {&arrays.valueBuffer, &arrays.indexBuffer}) {
        if (*buffer != 0)
            glDeleteBuffers(1, buffer);
        *buffer = 0;
    }
}

// ---------------------------------------------------------------------------
// Building

static void build(MeshArrays &arrays, const ModelMesh &mesh, ArrayLayout layout)
{
    EntrySources sources;
    arrays.indices.clear();
    startEntries(arrays, sources, mesh, layout);
    addPolygonIndices(arrays, sources, mesh, mesh.polygons, mesh.polygonCount, layout, arrays.opaque);
    addPolygonIndices(arrays, sources, mesh, mesh.transparentPolygons, mesh.transparentCount, layout,
                      arrays.transparent);
    fillValues(arrays, sources, mesh);
    upload(arrays);
    arrays.built = true;
}

// Every mesh out of date after a change of the model, with one record per
// mesh; the buffers of meshes the model no longer has are deleted.
static void forgetBuiltArrays(ModelArrays &arrays, const Model3ds *model)
{
    const size_t meshes = static_cast<size_t>(model->meshCount);
    for (std::vector<MeshArrays> &layout : arrays.meshes) {
        for (size_t m = meshes; m < layout.size(); m++)
            deleteBuffers(layout[m]);
        layout.resize(meshes);
        for (MeshArrays &mesh : layout)
            mesh.built = false;
    }
    arrays.revision = model->revision;
}

// Buffers of an older window went with it: their names are only dropped.
static void forgetOldBuffers(ModelArrays &arrays)
{
    for (std::vector<MeshArrays> &layout : arrays.meshes) {
        for (MeshArrays &mesh : layout) {
            mesh.valueBuffer = mesh.indexBuffer = 0;
            mesh.built = false;
        }
    }
    arrays.generation = captureGeneration;
}

MeshArrays &meshArrays(const Model3ds *model, int32_t m, ArrayLayout layout)
{
    if (!model->arrays) {
        model->arrays = new ModelArrays{};
        model->arrays->generation = captureGeneration;
        forgetBuiltArrays(*model->arrays, model);
    }
    ModelArrays &all = *model->arrays;
    if (all.generation != captureGeneration)
        forgetOldBuffers(all);
    if (all.revision != model->revision || all.meshes[layout].size() != static_cast<size_t>(model->meshCount))
        forgetBuiltArrays(all, model);
    MeshArrays &arrays = all.meshes[layout][m];
    if (!arrays.built)
        build(arrays, model->meshes[m], layout);
    return arrays;
}

void releaseModelArrays(Model3ds *model)
{
    if (!model->arrays)
        return;
    if (model->arrays->generation != captureGeneration)
        forgetOldBuffers(*model->arrays);
    for (std::vector<MeshArrays> &layout : model->arrays->meshes) {
        for (MeshArrays &mesh : layout)
            deleteBuffers(mesh);
    }
    delete model->arrays;
    model->arrays = nullptr;
}

// ---------------------------------------------------------------------------
// Drawing from them

void bindMeshBuffers(const MeshArrays &arrays)
{
    if (!haveBufferObjects())
        return;
    glBindBuffer(GL_ARRAY_BUFFER, arrays.valueBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, arrays.indexBuffer);
}

void unbindMeshBuffers()
{
    if (!haveBufferObjects())
        return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// An offset into the bound buffer is passed as a pointer; made from an
// integer, not by adding to a null pointer.
static const GLvoid *bufferOffset(size_t bytes)
{
    return reinterpret_cast<const GLvoid *>(bytes);
}

const GLvoid *entryAddress(const MeshArrays &arrays, EntryArray array)
{
    const size_t start = arrays.arrayStart[array];
    return arrays.valueBuffer ? bufferOffset(start * sizeof(float)) : arrays.values.data() + start;
}

const GLvoid *indexAddress(const MeshArrays &arrays, size_t index)
{
    return arrays.indexBuffer ? bufferOffset(index * sizeof(GLuint)) : arrays.indices.data() + index;
}

void refreshLightVectors(MeshArrays &arrays, const ModelMesh &mesh)
{
    static std::vector<float> lights;
    const size_t n = static_cast<size_t>(arrays.entryCount);
    lights.resize(3 * n);
    for (size_t e = 0; e < n; e++)
        copyFloats(&lights[3 * e], mesh.vertices[arrays.entryVertex[e]].light, 3);
    const size_t start = arrays.arrayStart[ENTRY_LIGHT];
    if (!arrays.valueBuffer) {
        std::copy(lights.begin(), lights.end(), arrays.values.begin() + start);
        return;
    }
    glBindBuffer(GL_ARRAY_BUFFER, arrays.valueBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(start * sizeof(float)),
                    static_cast<GLsizeiptr>(lights.size() * sizeof(float)), lights.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
