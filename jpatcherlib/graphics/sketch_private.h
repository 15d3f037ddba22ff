// The sketch record, the GL entry points it draws with, and the pieces its
// source files share.
#pragma once

#include <GL/gl.h>

#include <cstddef>

#include "kiv/jgraphics.h"
#include "kiv/obj.h"
#include "kiv/sketch.h"

// Every GL call the sketch objects make. OSMesa is opened with its names kept
// local, so its entry points are looked up by name: a plain glFoo call would
// reach libGL and draw nothing.
#define SKETCH_GL_FUNCTIONS(X)                                                                                     \
    X(Begin, void, (GLenum))                                                                                       \
    X(End, void, ())                                                                                               \
    X(Finish, void, ())                                                                                            \
    X(Flush, void, ())                                                                                             \
    X(GetError, GLenum, ())                                                                                        \
    X(Enable, void, (GLenum))                                                                                      \
    X(Disable, void, (GLenum))                                                                                     \
    X(IsEnabled, GLboolean, (GLenum))                                                                              \
    X(PolygonMode, void, (GLenum, GLenum))                                                                         \
    X(PointSize, void, (GLfloat))                                                                                  \
    X(LineWidth, void, (GLfloat))                                                                                  \
    X(TexEnvi, void, (GLenum, GLenum, GLint))                                                                      \
    X(TexEnvfv, void, (GLenum, GLenum, const GLfloat *))                                                           \
    X(TexParameteri, void, (GLenum, GLenum, GLint))                                                                \
    X(TexParameterfv, void, (GLenum, GLenum, const GLfloat *))                                                     \
    X(Color4f, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                                         \
    X(Color3fv, void, (const GLfloat *))                                                                           \
    X(Color4fv, void, (const GLfloat *))                                                                           \
    X(ShadeModel, void, (GLenum))                                                                                  \
    X(LightModeli, void, (GLenum, GLint))                                                                          \
    X(LightModelfv, void, (GLenum, const GLfloat *))                                                               \
    X(Lightfv, void, (GLenum, GLenum, const GLfloat *))                                                            \
    X(Materialfv, void, (GLenum, GLenum, const GLfloat *))                                                         \
    X(MatrixMode, void, (GLenum))                                                                                  \
    X(LoadIdentity, void, ())                                                                                      \
    X(Ortho, void, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))                                   \
    X(Frustum, void, (GLdouble, GLdouble, GLdouble, GLdouble, GLdouble, GLdouble))                                 \
    X(MultMatrixd, void, (const GLdouble *))                                                                       \
    X(LoadMatrixd, void, (const GLdouble *))                                                                       \
    X(Translatef, void, (GLfloat, GLfloat, GLfloat))                                                               \
    X(Translated, void, (GLdouble, GLdouble, GLdouble))                                                            \
    X(Rotatef, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                                         \
    X(Scalef, void, (GLfloat, GLfloat, GLfloat))                                                                   \
    X(ClearColor, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                                      \
    X(Clear, void, (GLbitfield))                                                                                   \
    X(BlendFunc, void, (GLenum, GLenum))                                                                           \
    X(ClearDepth, void, (GLdouble))                                                                                \
    X(ClipPlane, void, (GLenum, const GLdouble *))                                                                 \
    X(ColorMask, void, (GLboolean, GLboolean, GLboolean, GLboolean))                                               \
    X(ColorMaterial, void, (GLenum, GLenum))                                                                       \
    X(CullFace, void, (GLenum))                                                                                    \
    X(DepthMask, void, (GLboolean))                                                                                \
    X(DepthRange, void, (GLdouble, GLdouble))                                                                      \
    X(EdgeFlag, void, (GLboolean))                                                                                 \
    X(Fogf, void, (GLenum, GLfloat))                                                                               \
    X(Fogi, void, (GLenum, GLint))                                                                                 \
    X(Hint, void, (GLenum, GLenum))                                                                                \
    X(LineStipple, void, (GLint, GLushort))                                                                        \
    X(LogicOp, void, (GLenum))                                                                                     \
    X(Normal3fv, void, (const GLfloat *))                                                                          \
    X(Normal3f, void, (GLfloat, GLfloat, GLfloat))                                                                 \
    X(PolygonOffset, void, (GLfloat, GLfloat))                                                                     \
    X(PushAttrib, void, (GLbitfield))                                                                              \
    X(PopAttrib, void, ())                                                                                         \
    X(PushMatrix, void, ())                                                                                        \
    X(PopMatrix, void, ())                                                                                         \
    X(Rectf, void, (GLfloat, GLfloat, GLfloat, GLfloat))                                                           \
    X(Scissor, void, (GLint, GLint, GLsizei, GLsizei))                                                             \
    X(TexCoord2fv, void, (const GLfloat *))                                                                        \
    X(TexCoord2f, void, (GLfloat, GLfloat))                                                                        \
    X(TexGenfv, void, (GLenum, GLenum, const GLfloat *))                                                           \
    X(Vertex3fv, void, (const GLfloat *))                                                                          \
    X(Vertex3f, void, (GLfloat, GLfloat, GLfloat))                                                                 \
    X(Viewport, void, (GLint, GLint, GLsizei, GLsizei))                                                            \
    X(GetIntegerv, void, (GLenum, GLint *))                                                                        \
    X(GetDoublev, void, (GLenum, GLdouble *))                                                                      \
    X(GetFloatv, void, (GLenum, GLfloat *))                                                                        \
    X(GetBooleanv, void, (GLenum, GLboolean *))                                                                    \
    X(ReadPixels, void, (GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, GLvoid *))                                \
    X(GenTextures, void, (GLsizei, GLuint *))                                                                      \
    X(DeleteTextures, void, (GLsizei, const GLuint *))                                                             \
    X(BindTexture, void, (GLenum, GLuint))                                                                         \
    X(TexImage2D, void, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid *))        \
    X(RasterPos2fv, void, (const GLfloat *))                                                                       \
    X(RasterPos3fv, void, (const GLfloat *))                                                                       \
    X(RasterPos4fv, void, (const GLfloat *))                                                                       \
    X(PixelZoom, void, (GLfloat, GLfloat))                                                                         \
    X(PixelTransferf, void, (GLenum, GLfloat))                                                                     \
    X(PixelStorei, void, (GLenum, GLint))                                                                          \
    X(DrawPixels, void, (GLsizei, GLsizei, GLenum, GLenum, const GLvoid *))

// A table of function pointers with one member per entry of the list above. X(PointSize, void,
// (GLfloat)) becomes a member PointSize that takes a GLfloat and starts as null. Code reaches GL
// through a reference to this table, as in gl.Begin(prim), and not through the glBegin that the GL
// header declares. A call that is absent from the list therefore has no member, and using it fails
// at compile time instead of reaching the wrong library at run time.
struct SketchGL {
// Turns a list entry into a member declaration. The args part keeps its own parentheses in the
// list, so it can be pasted as a parameter list of any length, including the empty one of End or
// Finish.
#define SKETCH_GL_FIELD(name, ret, args) ret(*name) args = nullptr;
    // The helper macro is dropped right after this use, but SKETCH_GL_FUNCTIONS stays defined, so
    // a source file that includes this header can expand the same list with an X of its own.
    SKETCH_GL_FUNCTIONS(SKETCH_GL_FIELD)
#undef SKETCH_GL_FIELD
};

// OSMesa's entry points, looked up once; null when any is missing.
const SketchGL *sketch_gl();

// The few GLU calls the sketch makes, done on the matrices directly (GLU
// itself would call libGL's entry points, not OSMesa's).
void sketch_glu_perspective(const SketchGL &gl, double fovy, double aspect, double znear, double zfar);
// Arguments come in the order of gluLookAt: the eye point, the point looked at, then the up
// vector. The up vector must not be parallel to the viewing direction, because the sideways axis
// is the cross product of the two and would have no length.
void sketch_glu_lookat(const SketchGL &gl, double ex, double ey, double ez, double cx, double cy, double cz,
                       double ux, double uy, double uz);
// Left, right, bottom, top, as in gluOrtho2D. Left must differ from right and bottom from top,
// since an orthographic matrix divides by those differences.
void sketch_glu_ortho2d(const SketchGL &gl, double l, double r, double b, double t);
// Object to window coordinates. It takes no SketchGL, unlike the three functions above: the
// matrices and the viewport come in as arguments, in the layout glGetDoublev and glGetIntegerv
// deliver (sixteen column-major doubles; x, y, width, height). The caller thus chooses which state
// the point is projected with. The results go through the three pointers and the bool reports the
// outcome, so test it before using them.
bool sketch_glu_project(double ox, double oy, double oz, const double model[16], const double proj[16],
                        const int view[4], double *wx, double *wy, double *wz);
// The opposite direction: wz is a window depth, so a single window position stands for a whole
// line of object points until a depth is chosen. Going backwards needs the inverse of projection
// times model matrix, which a singular matrix does not have, so the bool matters here too.
bool sketch_glu_unproject(double wx, double wy, double wz, const double model[16], const double proj[16],
                          const int view[4], double *ox, double *oy, double *oz);

// State of one sketch object, shared by the message families. Messages that set state write fields
// here, and drawing messages read them later, so the order in which messages arrive decides what a
// shape looks like: a moveto, shapeorient or shapeslice affects the shapes sent after it and
// leaves pixels already drawn alone.
struct t_sketch {
    // Has to stay the first member: the object system handles a record through a pointer to its
    // t_object header, so both must have the same address.
    t_object ob;
    void *obex;
    t_sketch_native_image *image;
    t_sketch_context *context;
    t_atom_long width, height;
    t_atom_long defaultmode;
    t_atom_long depthbuffer;
    t_atom_long fsaa;
    // Overrides fsaa and leaves its value untouched, so clearing this flag brings back whatever
    // fsaa was set to.
    t_atom_long nofsaa;
    t_atom_long quality;
    float color[4];
    // The current point x, y, z. Points, lines, quads and triangles leave it at their last point.
    // Tessellated shapes such as sphere or plane are centred on it and do not move it.
    float pen[3];
    // Rotation in degrees about the x, y and z axes, as glRotatef takes it. It applies to the
    // tessellated shapes; points, lines, quads and triangles are drawn from their coordinates
    // without it.
    float orient[3];
    // Subdivision counts written together by shapeslice. The shapes code reads [0] as the steps
    // around or across a shape and [1] as the number of bands or rows. The values are stored as
    // they arrive, so a loop that uses them has to cope with zero and negative counts.
    t_atom_long slices[4];
    // A glBegin mode kept in an integer wide enough for an atom value and cast back to GLenum
    // where it is used. The circle and ellipse family and the rounded corners pick their own modes
    // and ignore it.
    t_atom_long shapeprim;
    char insidebegin;
    t_symbol *fontname;
    float fontsize;
    t_symbol *halign;
    t_symbol *valign;
    t_atom_long texturepresent;
    GLuint texturename;
    t_atom_long texturewidth, textureheight;
    unsigned char *texturebuffer;
    t_object *stroke;
    t_jgraphics *textcontext;
    t_jsurface *textsurface;
};

extern t_class *sketch_class;
extern t_class *sketch_image_class;

// Non-zero counts as set for both flags. With fsaa 1 and nofsaa 0 the result is true; with both at
// 1 it is false. Ask this function instead of testing fsaa alone, or the override is lost.
inline bool sketch_supersampled(const t_sketch *x) { return x->fsaa && !x->nofsaa; }

// Makes the sketch's context current when it is not; false (and nothing to
// draw into) when the sketch has no context.
bool sketch_enforcecontext(t_sketch *x);
// The step every drawing message starts with: end an open begin, finish.
bool sketch_glend_step(t_sketch *x);
// Posts a GL error when one is pending; label may be null.
void sketch_glerror(const char *label);

// Argument readers: a missing atom gives 0 (or the default).
void sketch_floats(long n, long from, long ac, const t_atom *av, float *out);
// idx counts atoms from 0. The default is often an earlier argument, which lets later ones be left
// out: sketch_cylinder passes r1 as the default of r2, so one radius gives a straight tube. Such
// arguments must be read in order, the one supplying the default first.
double sketch_argdouble(long idx, long ac, const t_atom *av, double dflt);
// Works like the double reader. sketch_shapeslice uses the default to spread its first count over
// the other three.
t_atom_long sketch_arglong(long idx, long ac, const t_atom *av, t_atom_long dflt);
// The default may be null, and sketch_shapeprim does pass null, so a converter that is handed the
// result has to accept a null symbol.
t_symbol *sketch_argsym(long idx, long ac, const t_atom *av, t_symbol *dflt);

// Result atoms of the answering messages: an atom array of the values.
void sketch_answer_floats(t_atom *rv, long n, const float *v);

// Registration of the message families (one per source file).
void sketch_glmsgs_addmethods(t_class *c);
// Adds the shape messages to c. Like the other registration functions here it belongs in class
// setup, before the class is registered and objects are made from it.
void sketch_shapes_addmethods(t_class *c);
void sketch_text_addmethods(t_class *c);
void sketch_stroke_addmethods(t_class *c);
void sketch_stroke_classes_init();
void sketch_image_init();
void sketch_text_free(t_sketch *x);

// Enumeration tables (their converters are tested directly).
GLenum glprim_from_sym(t_symbol *s);
// Gives the mode that is stored in t_sketch::shapeprim and later goes straight to glBegin, so
// whatever it returns for an unknown or null symbol must be a mode glBegin accepts.
GLenum sketch_shapeprim_sym(t_symbol *s);
// Takes the atom list and an index, as the argument readers do, where the other converters take a
// symbol. The default covers a position that has no atom.
GLenum sketch_blend_atom(long idx, long ac, const t_atom *av, GLenum dflt);
GLenum sketch_enable_sym(t_symbol *s);
GLenum sketch_pixeltransfer_sym(t_symbol *s);

// GL calls with message-style arguments that no message reaches (their
// names are interned with the messages): raster position, pixel zoom, pixel
// transfer and drawing a sketch_image's pixels at the raster position.
void sketch_glrasterpos(t_sketch *x, t_symbol *s, long ac, t_atom *av);
void sketch_glpixelzoom(t_sketch *x, t_symbol *s, long ac, t_atom *av);
void sketch_glpixeltransfer(t_sketch *x, t_symbol *s, long ac, t_atom *av);
void sketch_gldrawpixels(t_sketch *x, t_symbol *s, long ac, t_atom *av);
// An orthographic projection sized as a perspective of that field of view
// would be at unit distance, into the current context.
void orthoView(double fov, double aspect, double znear, double zfar);

// Decodes image file bytes (outside input); null when they are not an image
// the drawing interface reads.
t_sketch_native_image *sketch_native_image_from_memory(const void *data, size_t size);

// The buffer of a sketch_image (null for other objects).
t_sketch_native_image *sketch_image_getnative(t_object *o);

// Gives any function the generic type that class_addmethod stores. The parameter types are lost in
// the cast, so nothing checks them afterwards: the type list given at registration must match the
// real signature. For A_GIMME that is object, symbol, count, atoms. Calling through the pointer
// with any other signature is undefined behaviour.
template <class F>
inline method sketch_method(F *f)
{
    // The stop at void (*)() is deliberate: GCC's cast-function-type warning treats that type as
    // matching every function type, so two casts stay quiet where a direct one would warn. The
    // address is unchanged.
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}
