// The recording GL entry points: a small software version of the matrix
// stacks and of glBegin/glEnd, enough for the drawing code under test.
#include "tests/support/gl_recorder.h"

#include <cmath>
#include <cstring>

// Holds what the tests read: the recorded primitives, the enabled capabilities and the texture
// callback. The matrix and vertex state lives in the static variables below, and reset() clears
// both.
GlRecorder glRecorder;

using Matrix = std::array<double, 16>;     // column-major, as GL keeps it

// Column-major, so the translation of any matrix sits at indices 12 to 14.
static const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Each stack always holds at least one matrix, because glPopMatrix refuses to remove the last one,
// so back() stays valid.
static std::vector<Matrix> modelviewStack = {identity}, projectionStack = {identity};
static GLenum matrixMode = GL_MODELVIEW;
static std::array<double, 4> currentColour = {1, 1, 1, 1};
// Texture coordinates and colour are stamped onto each later vertex. Line width and point size are
// taken only when glBegin opens a primitive.
static float currentU, currentV, currentLineWidth = 1, currentPointSize = 1;
// True between glBegin and glEnd; a vertex given outside that pair is transformed and then
// dropped.
static bool inside;

// Any mode other than GL_PROJECTION, GL_TEXTURE included, acts on the modelview stack.
static std::vector<Matrix> &currentStack()
{
    return matrixMode == GL_PROJECTION ? projectionStack : modelviewStack;
}

// top = top * m, as every GL matrix operation multiplies on the right.
static void multiply(const Matrix &m)
{
    Matrix &top = currentStack().back();
    Matrix product = {};
    for (int column = 0; column < 4; column++) {
        for (int row = 0; row < 4; row++) {
            double sum = 0;
            for (int k = 0; k < 4; k++)
                sum += top[k * 4 + row] * m[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    }
    top = product;
}

void GlRecorder::reset()
{
    primitives.clear();
    // After a reset, texturing and depth testing count as enabled, which is the state the drawing
    // code expects to find.
    enabled = {GL_TEXTURE_2D, GL_DEPTH_TEST};
    textureImage = nullptr;
    modelviewStack = {identity};
    projectionStack = {identity};
    matrixMode = GL_MODELVIEW;
    currentColour = {1, 1, 1, 1};
    currentU = currentV = 0;
    currentLineWidth = currentPointSize = 1;
    inside = false;
}

void GlRecorder::setModelview(const Matrix &matrix)
{
    // Replaces only the top matrix, so the depth reported by modelviewDepth does not change.
    modelviewStack.back() = matrix;
}

int GlRecorder::modelviewDepth() const
{
    // Zero means only the base matrix is left; each glPushMatrix that has not been popped adds
    // one.
    return static_cast<int>(modelviewStack.size()) - 1;
}

static std::vector<RecordedShape> cut(const std::vector<RecordedPrimitive> &primitives, GLenum mode,
                                      size_t corners)
{
    std::vector<RecordedShape> shapes;
    for (const RecordedPrimitive &primitive : primitives) {
        if (primitive.mode != mode)
            continue;
        // Vertices are grouped by `corners` within each primitive of the given mode, and a short
        // remainder is dropped. For example, 10 vertices drawn as GL_QUADS give 2 quads and ignore
        // the last 2.
        for (size_t i = 0; i + corners <= primitive.vertices.size(); i += corners)
            shapes.push_back({primitive.lineWidth, {primitive.vertices.begin() + i,
                                                    primitive.vertices.begin() + i + corners}});
    }
    return shapes;
}

std::vector<RecordedShape> GlRecorder::quads() const
{
    return cut(primitives, GL_QUADS, 4);
}

std::vector<RecordedShape> GlRecorder::lines() const
{
    return cut(primitives, GL_LINES, 2);
}

static void vertex(double x, double y, double z)
{
    const Matrix &m = modelviewStack.back();
    // Only the modelview matrix is applied, and the w row is ignored, so positions are recorded in
    // eye space and not in clip space.
    RecordedVertex v = {m[0] * x + m[4] * y + m[8] * z + m[12],
                        m[1] * x + m[5] * y + m[9] * z + m[13],
                        m[2] * x + m[6] * y + m[10] * z + m[14],
                        currentU, currentV, currentColour};
    if (inside)
        glRecorder.primitives.back().vertices.push_back(v);
}

// ---------------------------------------------------------------------------
// The GL entry points

void glBegin(GLenum mode)
{
    inside = true;
    // The line width is captured here, so a glLineWidth call made inside the block has no effect
    // on this primitive.
    glRecorder.primitives.push_back({mode, currentLineWidth, currentPointSize, {}});
}

void glEnd()
{
    inside = false;
}

void glVertex3d(GLdouble x, GLdouble y, GLdouble z)
{
    vertex(x, y, z);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    vertex(x, y, z);
}

void glVertex3fv(const GLfloat *v)
{
    vertex(v[0], v[1], v[2]);
}

void glTexCoord2f(GLfloat u, GLfloat v)
{
    currentU = u;
    currentV = v;
}

void glColor4dv(const GLdouble *c)
{
    currentColour = {c[0], c[1], c[2], c[3]};
}

void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a)
{
    currentColour = {r, g, b, a};
}

void glColor4fv(const GLfloat *c)
{
    currentColour = {c[0], c[1], c[2], c[3]};
}

// Vertex arrays: float positions, texture coordinates and colours, drawn
// as if each element were given vertex by vertex.
struct ClientArray {
    const GLfloat *data = nullptr;
    GLsizei stride = 0;
    GLint size = 0;
};
static ClientArray vertexArray, texCoordArray, colourArray;

static const GLfloat *element(const ClientArray &array, GLint index)
{
    // A stride of zero means the elements are packed tightly: size 3 gives 12 bytes per element.
    const GLsizei stride = array.stride ? array.stride : array.size * sizeof(GLfloat);
    // The offset is computed in bytes through a char pointer, because GL gives the stride in
    // bytes.
    return reinterpret_cast<const GLfloat *>(reinterpret_cast<const char *>(array.data) +
                                             index * stride);
}

void glVertexPointer(GLint size, GLenum, GLsizei stride, const GLvoid *pointer)
{
    // The type argument is ignored, so the data is always read as floats.
    vertexArray = {static_cast<const GLfloat *>(pointer), stride, size};
}

void glTexCoordPointer(GLint size, GLenum, GLsizei stride, const GLvoid *pointer)
{
    texCoordArray = {static_cast<const GLfloat *>(pointer), stride, size};
}

void glColorPointer(GLint size, GLenum, GLsizei stride, const GLvoid *pointer)
{
    colourArray = {static_cast<const GLfloat *>(pointer), stride, size};
}

// Client-state switches are not tracked; glDrawArrays uses each array whose pointer is set.
void glEnableClientState(GLenum) {}
void glDisableClientState(GLenum) {}
void glPushClientAttrib(GLbitfield) {}
void glPopClientAttrib() {}

void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    glBegin(mode);
    // Elements first to first+count-1 run through the same path as immediate mode. The last
    // texture coordinate and colour therefore stay current after the draw.
    for (GLint i = first; i < first + count; i++) {
        if (texCoordArray.data)
            glTexCoord2f(element(texCoordArray, i)[0], element(texCoordArray, i)[1]);
        if (colourArray.data)
            glColor4fv(element(colourArray, i));
        const GLfloat *position = element(vertexArray, i);
        vertex(position[0], position[1], position[2]);
    }
    glEnd();
}

void glLineWidth(GLfloat width)
{
    currentLineWidth = width;
}

void glPointSize(GLfloat size)
{
    currentPointSize = size;
}

void glEnable(GLenum capability)
{
    glRecorder.enabled.insert(capability);
}

void glDisable(GLenum capability)
{
    glRecorder.enabled.erase(capability);
}

void glBlendFunc(GLenum, GLenum) {}
void glAlphaFunc(GLenum, GLclampf) {}
void glPixelStorei(GLenum, GLint) {}
void glBindTexture(GLenum, GLuint) {}
void glTexEnvi(GLenum, GLenum, GLint) {}
void glPolygonMode(GLenum, GLenum) {}

void glGetFloatv(GLenum name, GLfloat *values)
{
    // Any query other than GL_PROJECTION_MATRIX returns the modelview top, narrowed to float.
    const Matrix &m = name == GL_PROJECTION_MATRIX ? projectionStack.back() : modelviewStack.back();
    for (int i = 0; i < 16; i++)
        values[i] = static_cast<float>(m[i]);
}

void glGetTexImage(GLenum, GLint, GLenum format, GLenum, GLvoid *pixels)
{
    // Pixels are written only through the callback a test installs; without one the buffer is left
    // untouched.
    if (glRecorder.textureImage)
        glRecorder.textureImage(format, pixels);
}

void glMatrixMode(GLenum mode)
{
    matrixMode = mode;
}

void glPushMatrix()
{
    currentStack().push_back(currentStack().back());
}

void glPopMatrix()
{
    // A pop on a single-entry stack is ignored, keeping back() valid for every later call.
    if (currentStack().size() > 1)
        currentStack().pop_back();
}

void glLoadIdentity()
{
    currentStack().back() = identity;
}

void glTranslated(GLdouble x, GLdouble y, GLdouble z)
{
    // The translation goes in the last column, indices 12 to 14 of the column-major matrix.
    multiply({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
}

void glScaled(GLdouble x, GLdouble y, GLdouble z)
{
    multiply({x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1});
}

void glRotated(GLdouble degrees, GLdouble x, GLdouble y, GLdouble z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    // A zero axis has no direction, so the call leaves the matrix unchanged.
    if (length == 0)
        return;
    x /= length, y /= length, z /= length;
    // The rotation about the normalised axis is written column by column. For 90 degrees about z,
    // c is 0 and s is 1, so the first column is (0, 1, 0) and x is carried onto y.
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    multiply({t * x * x + c, t * x * y + s * z, t * x * z - s * y, 0,
              t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0,
              t * x * z + s * y, t * y * z - s * x, t * z * z + c, 0,
              0, 0, 0, 1});
}

void glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble nearZ,
             GLdouble farZ)
{
    // Maps left..right to -1..1 along x, and likewise along y and along depth. For example, left 0
    // and right 2 give a scale of 1 and an offset of -1, so x = 2 lands on 1.
    multiply({2 / (right - left), 0, 0, 0, 0, 2 / (top - bottom), 0, 0, 0, 0, -2 / (farZ - nearZ), 0,
              -(right + left) / (right - left), -(top + bottom) / (top - bottom),
              -(farZ + nearZ) / (farZ - nearZ), 1});
}
