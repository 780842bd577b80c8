// The model table and loadModel, normals and tangents, the transparent
// split, and the record helpers both readers build models with.
#include "models/model.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "graphics/texture.h"
#include "core/log.h"
#include "core/script.h"
#include "models/model_local.h"

// The shared-model table: slot i holds a name, a model and its user count, and a slot with a null
// model is free for reuse.
ModelTable modelTable;

// ---------------------------------------------------------------------------
// Records

static char *copyString(const char *text)
{
    // Null stays null rather than becoming an empty copy.
    return text ? strdup(text) : nullptr;
}

bool sameName(const char *a, const char *b)
{
    // Null on either side never matches, so dropped table names are skipped.
    return a && b && strcasecmp(a, b) == 0;
}

std::string lowerCase(const char *name)
{
    // A null name gives an empty string; each byte is cast to unsigned char so that tolower gets a
    // valid value.
    std::string lower = name ? name : "";
    for (char &c : lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower;
}

ModelMaterial *newMaterial(const char *name)
{
    ModelMaterial *material = static_cast<ModelMaterial *>(calloc(1, sizeof(ModelMaterial)));
    // Defaults: the name "" when none is given, diffuse 0.7 on every component, and shininess and
    // both map scales 1; every other field is zero.
    material->name = copyString(name ? name : "");
    for (float &component : material->diffuse)
        component = 0.7f;
    material->shininess = 1.0f;
    material->mapUScale = 1.0f;
    material->mapVScale = 1.0f;
    return material;
}

ModelMesh *appendMesh(Model3ds *model)
{
    // The array grows by doubling: a new one whenever the count reaches a
    // power of two.
    int32_t count = model->meshCount;
    // Example: with 4 meshes the array grows to 8, and the 5th to 7th appends fit without realloc.
    // This holds only while appendMesh alone grows meshes, and earlier ModelMesh pointers may be
    // invalid after the call.
    if (count == 0 || (count & (count - 1)) == 0) {
        size_t capacity = count == 0 ? 1 : static_cast<size_t>(count) * 2;
        model->meshes = static_cast<ModelMesh *>(realloc(model->meshes, capacity * sizeof(ModelMesh)));
    }
    ModelMesh *mesh = &model->meshes[model->meshCount++];
    // The new record is zeroed: no name, no arrays and all counts 0.
    memset(mesh, 0, sizeof(*mesh));
    return mesh;
}

void setVertexCount(ModelMesh *mesh, int32_t count)
{
    // The old vertices are discarded, not copied; a count of 0 or less leaves no array and a count
    // of 0.
    free(mesh->vertices);
    mesh->vertices = count > 0 ? static_cast<ModelVertex *>(calloc(count, sizeof(ModelVertex))) : nullptr;
    mesh->vertexCount = count > 0 ? count : 0;
}

static void freePolygons(ModelPolygon *polygons, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        free(polygons[i].corners);
    free(polygons);
}

void setPolygonCount(ModelMesh *mesh, int32_t count)
{
    // Old polygons and their corners are freed first; new polygons have no corners and surfaceTag
    // -1.
    freePolygons(mesh->polygons, mesh->polygonCount);
    mesh->polygons = nullptr;
    mesh->polygonCount = 0;
    if (count <= 0)
        return;
    mesh->polygons = static_cast<ModelPolygon *>(calloc(count, sizeof(ModelPolygon)));
    mesh->polygonCount = count;
    for (int32_t i = 0; i < count; i++)
        mesh->polygons[i].surfaceTag = -1;
}

void setCornerCount(ModelPolygon *polygon, uint16_t count)
{
    free(polygon->corners);
    // Old corners are discarded, and the new ones are zeroed.
    polygon->corners = count ? static_cast<ModelCorner *>(calloc(count, sizeof(ModelCorner))) : nullptr;
    polygon->cornerCount = count;
}

UvMap *pushUvMap(ModelMesh *mesh, int32_t count, int32_t perPolygon)
{
    UvMap *map = static_cast<UvMap *>(calloc(1, sizeof(UvMap)));
    map->count = count;
    map->perPolygon = perPolygon;
    map->entries = count > 0 ? static_cast<UvEntry *>(calloc(count, sizeof(UvEntry))) : nullptr;
    // Maps are pushed at the head, so the list runs newest first.
    map->next = mesh->uvMaps;
    mesh->uvMaps = map;
    mesh->uvMapCount++;
    return map;
}

static bool hasAllVertices(const ModelPolygon *polygon, int32_t vertexCount)
{
    // A corner index equal to vertexCount is already out of range.
    for (uint16_t i = 0; i < polygon->cornerCount; i++)
        if (polygon->corners[i].vertex >= vertexCount)
            return false;
    return true;
}

void dropPolygonsWithMissingVertices(Model3ds *model)
{
    for (int32_t m = 0; m < model->meshCount; m++) {
        ModelMesh *mesh = &model->meshes[m];
        int32_t kept = 0;
        // Kept polygons move down in order, and dropped polygons' corners are freed. The array
        // keeps its size; only polygonCount shrinks.
        for (int32_t i = 0; i < mesh->polygonCount; i++) {
            if (hasAllVertices(&mesh->polygons[i], mesh->vertexCount))
                mesh->polygons[kept++] = mesh->polygons[i];
            else
                free(mesh->polygons[i].corners);
        }
        mesh->polygonCount = kept;
    }
}

void freeModel(Model3ds *model)
{
    if (!model)
        return;
    // The model's drawing arrays go first, then each mesh's arrays, both polygon arrays with their
    // corners, and the UV maps.
    releaseModelArrays(model);
    for (int32_t m = 0; m < model->meshCount; m++) {
        ModelMesh *mesh = &model->meshes[m];
        free(mesh->name);
        free(mesh->vertices);
        freePolygons(mesh->polygons, mesh->polygonCount);
        freePolygons(mesh->transparentPolygons, mesh->transparentCount);
        for (UvMap *map = mesh->uvMaps, *next; map; map = next) {
            next = map->next;
            free(map->entries);
            free(map);
        }
    }
    free(model->meshes);
    for (ModelMaterial *material = model->materials, *next; material; material = next) {
        next = material->next;
        // Only textures the materials hold are released.
        if (material->textureLoaded)
            tex_release(material->texture);
        free(material->name);
        free(material->textureFile);
        free(material);
    }
    for (ModelTag *tag = model->tags, *next; tag; tag = next) {
        next = tag->next;
        free(tag->name);
        free(tag);
    }
    for (ModelClip *clip = model->clips, *next; clip; clip = next) {
        next = clip->next;
        free(clip->file);
        free(clip);
    }
    free(model);
}

// ---------------------------------------------------------------------------
// Normals and tangents

static void subtract(const float *a, const float *b, float *out)
{
    for (int k = 0; k < 3; k++)
        out[k] = a[k] - b[k];
}

static void cross(const float *a, const float *b, float *out)
{
    // Temporaries let out be the same array as a or b.
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// In place, only when the length is not 0.
static void makeUnit(float *v)
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero.
    if (length != 0.0f)
        for (int k = 0; k < 3; k++)
            v[k] /= length;
}

static const float *cornerPosition(const ModelMesh *mesh, const ModelPolygon *polygon, int corner)
{
    return mesh->vertices[polygon->corners[corner].vertex].position;
}

// The polygon normal from its first three corners, added to the normal and
// count of every corner's vertex.
static void addPolygonNormal(ModelMesh *mesh, ModelPolygon *polygon)
{
    if (polygon->cornerCount < 3)
        return;
    float toFirst[3], toLast[3];
    // Normal = (p2 - p1) × (p0 - p1); for p0 = (0,0,0), p1 = (1,0,0), p2 = (0,1,0) that is
    // (-1,1,0) × (-1,0,0) = (0,0,1). Only corners 0 to 2 shape it, but every corner's vertex
    // receives it.
    subtract(cornerPosition(mesh, polygon, 2), cornerPosition(mesh, polygon, 1), toLast);
    subtract(cornerPosition(mesh, polygon, 0), cornerPosition(mesh, polygon, 1), toFirst);
    cross(toLast, toFirst, polygon->normal);
    makeUnit(polygon->normal);
    for (uint16_t c = 0; c < polygon->cornerCount; c++) {
        ModelVertex *vertex = &mesh->vertices[polygon->corners[c].vertex];
        for (int k = 0; k < 3; k++)
            vertex->normal[k] += polygon->normal[k];
        // A vertex listed twice in one polygon is counted twice.
        vertex->useCount += 1.0f;
    }
}

// The triangle's tangent and binormal replace those of its three vertices;
// a triangle whose texture mapping is degenerate leaves them as they are.
static void setTriangleTangents(ModelMesh *mesh, const ModelPolygon *polygon)
{
    if (polygon->cornerCount != 3)
        return;
    const ModelCorner *c = polygon->corners;
    float e1[3], e2[3];
    subtract(cornerPosition(mesh, polygon, 1), cornerPosition(mesh, polygon, 0), e1);
    subtract(cornerPosition(mesh, polygon, 2), cornerPosition(mesh, polygon, 0), e2);
    float du1 = c[1].u - c[0].u, dv1 = c[1].v - c[0].v;
    float du2 = c[2].u - c[0].u, dv2 = c[2].v - c[0].v;
    // Example: UVs (0,0), (1,0) and (0,1) give det 1, so the tangent is e1 and the binormal is e2.
    float det = du1 * dv2 - dv1 * du2;
    // The negated test also rejects a NaN determinant.
    if (!(std::fabs(det) > 0.00001f))
        return;
    float tangent[3], binormal[3];
    for (int k = 0; k < 3; k++) {
        tangent[k] = (dv2 * e1[k] - dv1 * e2[k]) / det;
        binormal[k] = (du1 * e2[k] - du2 * e1[k]) / det;
    }
    // Later triangles overwrite earlier ones, so a shared vertex keeps the tangents of the last
    // triangle with a usable mapping, in forEachPolygon's order.
    for (int i = 0; i < 3; i++) {
        ModelVertex *vertex = &mesh->vertices[c[i].vertex];
        memcpy(vertex->tangent, tangent, sizeof(tangent));
        memcpy(vertex->binormal, binormal, sizeof(binormal));
    }
}

// Opaque polygons first, then the transparent ones: after the split both
// arrays together are the mesh's polygons in file order per array.
template <typename Step>
static void forEachPolygon(ModelMesh *mesh, Step step)
{
    for (int32_t i = 0; i < mesh->polygonCount; i++)
        step(mesh, &mesh->polygons[i]);
    for (int32_t i = 0; i < mesh->transparentCount; i++)
        step(mesh, &mesh->transparentPolygons[i]);
}

static void recomputeMeshNormals(ModelMesh *mesh)
{
    // Every vertex is reset first, so a mesh can be recomputed any number of times.
    for (int32_t i = 0; i < mesh->vertexCount; i++) {
        ModelVertex *vertex = &mesh->vertices[i];
        memset(vertex->normal, 0, sizeof(vertex->normal));
        memset(vertex->tangent, 0, sizeof(vertex->tangent));
        memset(vertex->binormal, 0, sizeof(vertex->binormal));
        vertex->useCount = 0.0f;
    }
    forEachPolygon(mesh, addPolygonNormal);
    for (int32_t i = 0; i < mesh->vertexCount; i++) {
        ModelVertex *vertex = &mesh->vertices[i];
        if (vertex->useCount == 0.0f)
            continue;
        // useCount becomes its reciprocal and scales the sum, giving the plain average of unit
        // polygon normals without normalizing again. For example, (0,0,1) and (1,0,0) give (0.5,
        // 0, 0.5), and useCount keeps 1/count afterwards.
        vertex->useCount = 1.0f / vertex->useCount;
        for (float &component : vertex->normal)
            component *= vertex->useCount;
    }
    // Without UV maps, tangents and binormals stay zero.
    if (mesh->uvMapCount <= 0)
        return;
    forEachPolygon(mesh, setTriangleTangents);
    for (int32_t i = 0; i < mesh->vertexCount; i++) {
        makeUnit(mesh->vertices[i].tangent);
        makeUnit(mesh->vertices[i].binormal);
    }
}

void recomputeNormals(Model3ds *model)
{
    // The revision changes on every call, so drawing arrays built from an older revision can be
    // told apart.
    model->revision++;
    for (int32_t m = 0; m < model->meshCount; m++)
        recomputeMeshNormals(&model->meshes[m]);
}

// ---------------------------------------------------------------------------
// Transparent polygons

static bool isTransparent(const ModelPolygon *polygon)
{
    return polygon->material && polygon->material->transparency != 0.0f;
}

void splitTransparentPolygons(Model3ds *model)
{
    model->revision++;
    for (int32_t m = 0; m < model->meshCount; m++) {
        ModelMesh *mesh = &model->meshes[m];
        int32_t transparent = 0;
        for (int32_t i = 0; i < mesh->polygonCount; i++)
            transparent += isTransparent(&mesh->polygons[i]);
        if (transparent == 0)
            continue;
        // The transparent array grows by exactly the new count and keeps what an earlier split
        // moved; both sides keep their order.
        ModelPolygon *moved = static_cast<ModelPolygon *>(
            realloc(mesh->transparentPolygons,
                    (mesh->transparentCount + transparent) * sizeof(ModelPolygon)));
        int32_t opaque = 0;
        for (int32_t i = 0; i < mesh->polygonCount; i++) {
            if (isTransparent(&mesh->polygons[i]))
                moved[mesh->transparentCount++] = mesh->polygons[i];
            else
                mesh->polygons[opaque++] = mesh->polygons[i];
        }
        mesh->transparentPolygons = moved;
        mesh->polygonCount = opaque;
        // This counts each mesh that moved polygons in this call.
        model->transparentMeshCount++;
    }
}

// ---------------------------------------------------------------------------
// Loading

static int findShared(const char *path)
{
    // Names compare case-insensitively; slots whose model was released or whose name was dropped
    // by unshareModel never match.
    for (int32_t i = 0; i < modelTable.count; i++)
        if (modelTable.models[i] && modelTable.names[i] && sameName(modelTable.names[i], path))
            return i;
    return -1;
}

static int findEntry(const Model3ds *model)
{
    for (int32_t i = 0; i < modelTable.count; i++)
        if (modelTable.models[i] == model)
            return i;
    return -1;
}

// Enters the model under its file name, in the first slot a released model
// left. A full table is reported and the model stays private to its caller.
static void enterShared(const char *path, Model3ds *model)
{
    // findEntry(nullptr) finds the first slot a released model left; a slot whose name was
    // unshared but whose model is still in use is not free.
    int slot = findEntry(nullptr);
    if (slot < 0 && modelTable.count < MAX_MODELS)
        slot = modelTable.count++;
    if (slot < 0) {
        engineError("Too many 3ds scenes. Only %i simultaneous scenes are supported.", MAX_MODELS);
        return;
    }
    modelTable.names[slot] = strdup(path);
    modelTable.models[slot] = model;
    // The loader counts as the first user.
    modelTable.users[slot] = 1;
}

Model3ds *loadModel(const char *path, int share)
{
    // A shared hit returns the same model and counts another user without reading the file.
    if (share) {
        int entry = findShared(path);
        if (entry >= 0) {
            modelTable.users[entry]++;
            return modelTable.models[entry];
        }
    }
    // A directory opens like a file; it is no model either.
    struct stat status;
    if (stat(path, &status) != 0 || S_ISDIR(status.st_mode))
        return nullptr;
    FILE *file = fopen(path, "rb");
    if (!file)
        return nullptr;
    size_t size = 0;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(loadOpenFile(file, &size));
    if (!bytes)
        return nullptr;
    // The 3ds reader is tried first and the LWO2 reader only when it gives nothing; the bytes are
    // freed either way.
    Model3ds *model = readModel3ds(bytes, size);
    if (!model)
        model = readModelLwo2(bytes, size);
    free(bytes);
    if (!model)
        return nullptr;
    // Every loaded model gets its normals and the transparent split before it is returned.
    recomputeNormals(model);
    splitTransparentPolygons(model);
    // With share 0 the model is private: it is in no table, and its caller frees it.
    if (share)
        enterShared(path, model);
    return model;
}

void releaseModel(Model3ds *model)
{
    // A model not in the table, either private or left after resetModelTable, is freed at once;
    // null passes through to freeModel, which ignores it.
    int entry = model ? findEntry(model) : -1;
    // Example: a model loaded shared by three users is freed on the third release.
    if (entry >= 0 && --modelTable.users[entry] > 0)
        return;
    if (entry >= 0) {
        free(modelTable.names[entry]);
        modelTable.names[entry] = nullptr;
        modelTable.models[entry] = nullptr;
    }
    freeModel(model);
}

void unshareModel(const char *path)
{
    int entry;
    // Only names are dropped, so models stay with their users and releaseModel still finds them by
    // pointer. The next shared load of the path reads a new copy, and the loop removes every slot
    // with that name.
    while ((entry = findShared(path)) >= 0) {
        free(modelTable.names[entry]);
        modelTable.names[entry] = nullptr;
    }
}

void resetModelTable()
{
    // Every slot is freed whatever its user count, and the whole table record is then zeroed,
    // count included.
    for (int32_t i = 0; i < modelTable.count; i++) {
        free(modelTable.names[i]);
        freeModel(modelTable.models[i]);
    }
    memset(&modelTable, 0, sizeof(modelTable));
}
