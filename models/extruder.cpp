// The object extruder and the classes it is built from. The mesh is built
// once at load; every frame only turns and draws it.
#include "models/extruder.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "core/log.h"
#include "core/section.h"
#include "models/layers.h"
#include "models/model_local.h"

// ---------------------------------------------------------------------------
// SectionObject

SectionObject::SectionObject(int params, int strings)
{
    // The counts are checked against currentSection, so an object must be constructed while its
    // section is the current one, as objectExtruderLoad does before calling load.
    const Section *section = currentSection;
    requireCount(section->paramNum, params, "%d param needed, %d provided", params, section->paramNum);
    requireCount(section->stringNum, strings, "%d strings needed, %d provided", strings,
                 section->stringNum);
}

// The base steps do nothing, so a subclass overrides only the steps it needs; ObjectExtruder
// overrides load and exec.
SectionObject::~SectionObject() = default;
void SectionObject::load() {}
void SectionObject::init() {}
void SectionObject::exec(float) {}
void SectionObject::end() {}

// ---------------------------------------------------------------------------
// proxy_3ds_mesh

// A vertex index of a mesh is 16 bits wide.
enum { MAX_MESH_VERTICES = 65536 };

// An own mesh starts with both capacities at 0, so the first setVertexCount or setPolygonCount
// allocates.
proxy_3ds_mesh::proxy_3ds_mesh() : mesh(&own), vertexCapacity(0), polygonCapacity(0) {}

// A view starts with capacities equal to the model's counts, so any growth replaces the model's
// arrays with larger ones and frees the old ones.
proxy_3ds_mesh::proxy_3ds_mesh(ModelMesh *view)
    : mesh(view), vertexCapacity(view->vertexCount), polygonCapacity(view->polygonCount)
{
}

proxy_3ds_mesh::~proxy_3ds_mesh()
{
    // Only an own mesh is freed here; a view's arrays stay with the model they came from.
    if (mesh != &own)
        return;
    // Polygons given up by a smaller count keep their corners too.
    for (int i = 0; i < polygonCapacity; i++)
        free(own.polygons[i].corners);
    free(own.polygons);
    free(own.vertices);
}

// A zeroed array of `count` records with the first `kept` copied from `old`.
template <typename Record>
static Record *grown(Record *old, int kept, int count)
{
    // Every record past `kept` is zeroed, and setPolygonCount relies on this: a null corners
    // pointer marks a slot that has never had corners. Running out of memory ends the program.
    Record *array = static_cast<Record *>(calloc(static_cast<size_t>(count), sizeof(Record)));
    if (!array) {
        engineError("Out of memory for a mesh of %d records", count);
        abort();
    }
    if (kept > 0)
        memcpy(array, old, static_cast<size_t>(kept) * sizeof(Record));
    return array;
}

void proxy_3ds_mesh::setVertexCount(int count)
{
    if (count > vertexCapacity) {
        // Capacity is twice the requested count, and the old vertexCount records are kept. For
        // example, asking for 30 vertices at capacity 0 allocates 60. A smaller count only lowers
        // vertexCount and keeps the array and its contents.
        ModelVertex *array = grown(mesh->vertices, mesh->vertexCount, 2 * count);
        free(mesh->vertices);
        mesh->vertices = array;
        vertexCapacity = 2 * count;
    }
    mesh->vertexCount = count;
}

void proxy_3ds_mesh::setPolygonCount(int count)
{
    const int old = mesh->polygonCount;
    if (count > polygonCapacity) {
        // Existing polygon records are copied along with their corner pointers, so the corners
        // move to the new array rather than being duplicated.
        ModelPolygon *array = grown(mesh->polygons, old, 2 * count);
        free(mesh->polygons);
        mesh->polygons = array;
        polygonCapacity = 2 * count;
    }
    // Only slots from the old count upward are touched; slots below keep their corners and
    // contents.
    for (int i = old; i < count; i++) {
        ModelPolygon &polygon = mesh->polygons[i];
        // A polygon given up by a smaller count keeps its corners.
        if (!polygon.corners) {
            // A fresh slot gets three zeroed corners and surfaceTag -1, the same default that
            // setPolygonCount in model.cpp gives.
            setCornerCount(&polygon, 3);
            polygon.surfaceTag = -1;
        }
    }
    mesh->polygonCount = count;
}

void proxy_3ds_mesh::GetUV(int vertexIndex, float *u, float *v) const
{
    // This is a linear search over all polygons, and only corners 0 to 2 are looked at, even in
    // larger polygons.
    for (int p = 0; p < mesh->polygonCount; p++) {
        const ModelPolygon &polygon = mesh->polygons[p];
        for (int c = 0; c < 3 && c < polygon.cornerCount; c++) {
            if (polygon.corners[c].vertex == vertexIndex) {
                *u = polygon.corners[c].u;
                *v = polygon.corners[c].v;
                return;
            }
        }
    }
    // No corner uses the index, so the error is reported and (0, 0) is returned.
    engineError("proxy_3ds_mesh::GetUV : Invalid index");
    *u = *v = 0;
}

static void subtract(const float *a, const float *b, float *out)
{
    for (int i = 0; i < 3; i++)
        out[i] = a[i] - b[i];
}

// The unit vector of a cross b; zero for parallel edges.
static void unitCross(const float *a, const float *b, float *out)
{
    // Example: a = (0, -1, 0) and b = (1, -1, 0) give (0, 0, 1), which already has length 1.
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
    const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    // A zero-length result from parallel or zero edges is left as (0, 0, 0) rather than divided by
    // zero.
    if (length > 0) {
        for (int i = 0; i < 3; i++)
            out[i] /= length;
    }
}

// Polygons of fewer than three corners (lines and points of LWO2 files)
// have no triangle to give and are left out.
void proxy_3ds_mesh::unweld(proxy_3ds_mesh &target) const
{
    // Counting first lets the target be sized once: three fresh vertices per triangle, none
    // shared, so each triangle can carry its own normal.
    int count = 0;
    for (int p = 0; p < mesh->polygonCount; p++)
        count += mesh->polygons[p].cornerCount >= 3;
    target.setPolygonCount(count);
    target.setVertexCount(3 * count);
    int i = 0;
    for (int p = 0; p < mesh->polygonCount; p++) {
        const ModelPolygon &source = mesh->polygons[p];
        if (source.cornerCount < 3)
            continue;
        // The whole source record (material, flags, tag) is copied, but the target's own corner
        // array and its count of 3 are put back, so the target never points at the source's
        // corners.
        ModelPolygon &copy = target.polygon(i);
        ModelCorner *corners = copy.corners;
        const uint16_t cornerCount = copy.cornerCount;
        copy = source;
        copy.corners = corners;
        copy.cornerCount = cornerCount;
        for (int c = 0; c < 3; c++) {
            copy.corners[c] = source.corners[c];
            // Corner c of output triangle i uses vertex 3i + c; for example, triangle i = 2 uses
            // vertices 6, 7 and 8.
            copy.corners[c].vertex = static_cast<uint16_t>(3 * i + c);
            target.vertex(3 * i + c) = mesh->vertices[source.corners[c].vertex];
        }
        const float *pa = target.vertex(3 * i).position, *pb = target.vertex(3 * i + 1).position,
                    *pc = target.vertex(3 * i + 2).position;
        float ca[3], cb[3];
        // The normal is (c - a) × (c - b). For a = (0,0,0), b = (1,0,0), c = (0,1,0) that is
        // (0,1,0) × (-1,1,0) = (0,0,1), so counterclockwise corners face +z.
        subtract(pc, pa, ca);
        subtract(pc, pb, cb);
        unitCross(ca, cb, copy.normal);
        // Each of these vertices belongs to this triangle only, so its normal is the triangle's.
        for (int c = 0; c < 3; c++)
            memcpy(target.vertex(3 * i + c).normal, copy.normal, sizeof copy.normal);
        i++;
    }
}

// ---------------------------------------------------------------------------
// proxy_3ds_scene

proxy_3ds_scene::proxy_3ds_scene(const char *path) : model(loadModel(path, 0))
{
    // When the file gives no model, views stays null and viewCount stays 0, so GetMesh throws for
    // every index.
    if (!model)
        return;
    viewCount = model->meshCount;
    // Each view wraps a mesh of the model in place, so growing a view changes the model's own
    // arrays.
    views = new proxy_3ds_mesh *[viewCount];
    for (int i = 0; i < viewCount; i++)
        views[i] = new proxy_3ds_mesh(&model->meshes[i]);
}

proxy_3ds_scene::~proxy_3ds_scene()
{
    for (int i = 0; i < viewCount; i++)
        delete views[i];
    delete[] views;
    // A model assembled by SetMesh does not own its vertex and polygon arrays, so only its drawing
    // arrays, mesh table and record are freed. A loaded model is freed whole, and freeModel also
    // accepts null.
    if (builtBySetMesh) {
        releaseModelArrays(model);
        free(model->meshes);
        free(model);
    } else {
        freeModel(model);
    }
}

proxy_3ds_mesh &proxy_3ds_scene::GetMesh(int index)
{
    // Both bounds are checked because a model built by SetMesh has meshes but no views.
    if (!model || index < 0 || index >= model->meshCount || index >= viewCount)
        throw std::runtime_error("invalid index in GetMesh");
    return *views[index];
}

void proxy_3ds_scene::SetMesh(int index, const proxy_3ds_mesh &mesh)
{
    // The first SetMesh on an empty scene creates a zeroed 3ds model and marks it, so the
    // destructor frees only what this scene allocated.
    if (!model) {
        model = static_cast<Model3ds *>(calloc(1, sizeof(Model3ds)));
        if (!model) {
            engineError("Out of memory for a model");
            abort();
        }
        model->format = MODEL_FORMAT_3DS;
        builtBySetMesh = true;
    }
    // Missing slots up to index are appended zeroed; for example, SetMesh(2, m) on an empty model
    // appends three meshes and fills the last.
    while (model->meshCount <= index)
        appendMesh(model);
    // This is a shallow copy of the record: the slot points at the proxy's vertex and polygon
    // arrays. It must therefore be set again after the proxy grows, as exec does every frame.
    model->meshes[index] = *mesh.mesh;
}

// ---------------------------------------------------------------------------
// ObjectExtruder

ObjectExtruder::ObjectExtruder() : SectionObject(6, 7) {}

ObjectExtruder::~ObjectExtruder()
{
    // freeLayers, delete and freeModel all accept null, so an object whose load stopped early is
    // destroyed the same way.
    freeLayers(layers);
    delete solver;
    delete source;
}

// String `index` of the current section, or "" past its strings.
static const char *stringOrEmpty(int index)
{
    const Section *section = currentSection;
    return index < section->stringNum ? section->strings[index] : "";
}

void ObjectExtruder::load()
{
    const Section *section = currentSection;
    // Only a param of exactly 1 turns either option on; any other value leaves it off.
    clearFlag = section->param[0] == 1;
    noExtrusion = section->param[4] == 1;
    // Without a third string there is no layer list, and drawWithLayers receives null.
    if (section->stringNum > 2)
        layers = loadLayers(section->strings[2], sectionLoadShares());
    // The solver is built before the model is tried, so it exists even when load returns early.
    solver = new evaluator::Solver(3, 4, 5, 6);
    // Directory and file name are joined with nothing between them, so the directory string must
    // end with its separator.
    const std::string path = std::string(stringOrEmpty(0)) + stringOrEmpty(1);
    // A missing model, or one without a first mesh, leaves the section
    // without anything to draw instead of ending the program.
    try {
        source = new proxy_3ds_scene(path.c_str());
        // GetMesh(0) throws when the file gave no model or no meshes; otherwise unweld fills
        // working with one triangle per polygon of three or more corners.
        source->GetMesh(0).unweld(working);
    } catch (const std::runtime_error &) {
        sectionError("objectExtruder: Error loading %s", path.c_str());
        return;
    }
    const int triangles = working.mesh->polygonCount;
    const int layersOfCopies = noExtrusion ? 0 : EXTRUSION_STEPS;
    // All vertices must fit 16-bit indices. With eight layers that is 27 vertices per triangle, so
    // at most 2427 triangles (27 × 2427 = 65529); without extrusion it is 3 per triangle, so at
    // most 21845.
    const long vertices = 3L * triangles * (1 + layersOfCopies);
    if (vertices > MAX_MESH_VERTICES) {
        sectionError("objectExtruder: %s has %d triangles, more than %ld can be extruded",
                     path.c_str(), triangles, MAX_MESH_VERTICES / (3L * (1 + layersOfCopies)));
        return;
    }
    // loaded is set only when both checks pass, so exec draws nothing for a missing or too-large
    // model.
    loaded = true;
    if (!noExtrusion)
        extrude();
}

// Every written triangle: flags 0, the material of polygon 0, and texture
// coordinates (x, y + z) from its corners' positions.
static void writeTriangle(proxy_3ds_mesh &mesh, int index, int a, int b, int c)
{
    ModelPolygon &polygon = mesh.polygon(index);
    const ModelPolygon &first = mesh.polygon(0);
    polygon.flags = 0;
    polygon.material = first.material;
    polygon.surfaceTag = first.surfaceTag;
    const int corners[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
        ModelCorner &corner = polygon.corners[k];
        corner.vertex = static_cast<uint16_t>(corners[k]);
        const float *p = mesh.vertex(corners[k]).position;
        // Example: a corner at (1, 2, 3) gets u = 1 and v = 5.
        corner.u = p[0];
        corner.v = p[1] + p[2];
    }
}

void ObjectExtruder::extrude()
{
    // n is fixed at the unwelded count, and each layer appends 3n vertices and 7n polygons (6n
    // joining triangles and n caps). After eight layers a mesh of n triangles has 27n vertices and
    // 57n polygons.
    const int n = working.mesh->polygonCount;
    int next = n;                  // the next polygon index
    int firstSource = 0;           // the source polygons are firstSource to + n - 1
    double length = 0;
    for (int k = 1; k <= EXTRUSION_STEPS; k++) {
        // length is the sum of step over all triangles handled so far; it is passed to the solver
        // once per layer, before evaluating.
        solver->set("length", length);
        solver->evaluate();
        const int firstVertex = working.mesh->vertexCount;
        // Growing may move the arrays, so vertex and polygon references are taken only inside the
        // loop, after both calls.
        working.setVertexCount(firstVertex + 3 * n);
        working.setPolygonCount(next + 7 * n);
        for (int s = 0; s < n; s++) {
            const ModelPolygon &source = working.polygon(firstSource + s);
            const int a = source.corners[0].vertex, b = source.corners[1].vertex,
                      c = source.corners[2].vertex;
            const float *pa = working.vertex(a).position, *pb = working.vertex(b).position,
                        *pc = working.vertex(c).position;
            float ac[3], bc[3], offset[3];
            subtract(pa, pc, ac);
            subtract(pb, pc, bc);
            // The offset direction is (a - c) × (b - c), the same unit normal that unweld gives
            // the triangle.
            unitCross(ac, bc, offset);
            const int i = firstVertex + 3 * s;
            for (int axis = 0; axis < 3; axis++) {
                // Layer k moves a further 0.3 k from its source, which is the previous layer's
                // cap, so the layers stand at 0.3, 0.9, 1.8 and so on from the original surface.
                offset[axis] *= 0.3f * k;
                // The copies are written in reverse order (c' at i, b' at i + 1, a' at i + 2), so
                // the cap (i + 2, i + 1, i) is a', b', c' and keeps the source's winding.
                working.vertex(i + 2).position[axis] = pa[axis] + offset[axis];
                working.vertex(i + 1).position[axis] = pb[axis] + offset[axis];
                working.vertex(i).position[axis] = pc[axis] + offset[axis];
            }
            // Six triangles join the source corners a, b, c to the copies a' (i + 2), b' (i + 1)
            // and c' (i), filling the next six polygon slots.
            writeTriangle(working, next, c, i + 2, a);
            writeTriangle(working, next + 1, a, i + 2, i);
            writeTriangle(working, next + 2, a, i, b);
            writeTriangle(working, next + 3, b, i, i + 1);
            writeTriangle(working, next + 4, c, i + 2, b);
            writeTriangle(working, next + 5, b, i + 2, i + 1);
            next += 6;
            // step is read per triangle, but the solver is evaluated only once per layer, so every
            // triangle adds the same value within a layer.
            length += solver->value("step");
        }
        // The caps of this layer are the sources of the next.
        firstSource = next;
        // Caps come after all of the layer's joining triangles, so the next layer's sources are
        // the n polygons from firstSource on.
        for (int s = 0; s < n; s++) {
            const int i = firstVertex + 3 * s;
            writeTriangle(working, next++, i + 2, i + 1, i);
        }
    }
}

void ObjectExtruder::exec(float elapsed)
{
    // The formula is evaluated every frame, even when no model was loaded.
    solver->evaluate();
    if (!loaded)
        return;
    // Setting the mesh each frame refreshes drawing's slot with working's record. recomputeNormals
    // then averages normals into the shared arrays and bumps the revision, so cached drawing
    // arrays are rebuilt.
    drawing.SetMesh(0, working);
    recomputeNormals(drawing.model);
    glMatrixMode(GL_MODELVIEW);
    glDisable(GL_BLEND);
    glCullFace(GL_FRONT_AND_BACK);
    glPushMatrix();
    // The object turns 10.5 degrees per second about y; at 4 seconds it stands at 42 degrees.
    glRotatef(elapsed * 10.5f, 0, 1, 0);
    drawWithLayers(drawing.model, layers, clearFlag);
    glPopMatrix();
}

// ---------------------------------------------------------------------------
// The section type

// The section's vars hold the object; the kernel frees only the holder.
struct ExtruderHolder {
    SectionObject *object;
};

void objectExtruderLoad()
{
    // The holder goes into vars before the object exists. The object is registered with
    // holdForSection so that the section's cleanup deletes it through the virtual destructor.
    ExtruderHolder *holder = static_cast<ExtruderHolder *>(calloc(1, sizeof(ExtruderHolder)));
    if (!holder) {
        engineError("Out of memory for the data of a section");
        abort();
    }
    currentSection->vars = holder;
    holder->object = new ObjectExtruder;
    holdForSection(currentSection,
                   [](uintptr_t handle) { delete reinterpret_cast<SectionObject *>(handle); },
                   reinterpret_cast<uintptr_t>(holder->object));
    // load runs last, after registration, so an object whose load reports an error is still
    // deleted with the section.
    holder->object->load();
}

static SectionObject *sectionObject()
{
    const ExtruderHolder *holder = static_cast<const ExtruderHolder *>(currentSection->vars);
    // A section whose vars are still null gets nullptr, and the init, exec and end wrappers then
    // do nothing.
    return holder ? holder->object : nullptr;
}

void objectExtruderInit()
{
    if (SectionObject *object = sectionObject())
        object->init();
}

void objectExtruderExec()
{
    if (SectionObject *object = sectionObject())
        object->exec(currentSection->elapsed);
}

void objectExtruderEnd()
{
    if (SectionObject *object = sectionObject())
        object->end();
}
