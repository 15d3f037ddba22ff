// The sketch's GL command messages: one message per GL call, with the
// enumeration tables that turn symbols (and small integers) into constants.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/atom.h"
#include "kiv/symbol.h"

namespace {

// Plain name and constant pairs let the tables below be written as brace lists; SymTable interns
// the names when it copies them.
struct Entry {
    const char *name;
    GLenum value;
};

// A symbol table interned on first use; a miss gives the default.
class SymTable {
public:
    // The list's array lives for the length of this call, so the entries are copied out of it,
    // with each name already turned into a symbol.
    SymTable(std::initializer_list<Entry> entries)
    {
        for (const Entry &e : entries)
            entries_.push_back({gensym(e.name), e.value});
    }
    // Symbols are interned, so equal names share one pointer and comparing pointers is enough. The
    // search is linear and the first match wins. A null s matches no interned name and gives dflt,
    // which lets handlers pass on a missing argument unchecked.
    GLenum find(t_symbol *s, GLenum dflt) const
    {
        for (const auto &e : entries_)
            if (e.first == s)
                return e.second;
        return dflt;
    }

private:
    std::vector<std::pair<t_symbol *, GLenum>> entries_;
};

// The pointer is dereferenced without a test. A handler must first get through NEED_CONTEXT, or
// test sketch_gl() itself as glvertex does.
const SketchGL &GL() { return *sketch_gl(); }

// The index and the null pointer are tested before the atom is read, so the order of the three
// conditions matters.
bool is_sym(long idx, long ac, const t_atom *av) { return idx < ac && av && atom_gettype(av + idx) == A_SYM; }

// ---- tables ----

const SymTable &blend_table()
{
    // A function-local static is built on the first call, so gensym does not run while the program
    // is still setting up its globals. The other tables follow the same pattern. Keep the order in
    // step with blend_int, which numbers the same factors from 0 to 10.
    static const SymTable t{{"zero", GL_ZERO},
                            {"one", GL_ONE},
                            {"dst_color", GL_DST_COLOR},
                            {"src_color", GL_SRC_COLOR},
                            {"one_minus_dst_color", GL_ONE_MINUS_DST_COLOR},
                            {"one_minus_src_color", GL_ONE_MINUS_SRC_COLOR},
                            {"src_alpha", GL_SRC_ALPHA},
                            {"one_minus_src_alpha", GL_ONE_MINUS_SRC_ALPHA},
                            {"dst_alpha", GL_DST_ALPHA},
                            {"one_minus_dst_alpha", GL_ONE_MINUS_DST_ALPHA},
                            {"src_alpha_saturate", GL_SRC_ALPHA_SATURATE}};
    return t;
}

// The integer form of a blend factor, read as an index: 6 gives GL_SRC_ALPHA and 7 gives
// GL_ONE_MINUS_SRC_ALPHA. A number outside the array gives GL_ZERO.
GLenum blend_int(t_atom_long n)
{
    static const GLenum byNumber[] = {GL_ZERO,          GL_ONE,
                                      GL_DST_COLOR,     GL_SRC_COLOR,
                                      GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                      GL_SRC_ALPHA,     GL_ONE_MINUS_SRC_ALPHA,
                                      GL_DST_ALPHA,     GL_ONE_MINUS_DST_ALPHA,
                                      GL_SRC_ALPHA_SATURATE};
    // The bound 10 is the last index of the eleven entries above, so adding a factor means raising
    // it too.
    return n >= 0 && n <= 10 ? byNumber[n] : GL_ZERO;
}

// Capabilities that glenable and gldisable accept by name. Note that "texture" stands for
// GL_TEXTURE_2D. The table has no integer form, and sketch_enable_sym turns an unknown name into
// 0.
const SymTable &enable_table()
{
    static const SymTable t{{"fog", GL_FOG},
                            {"lighting", GL_LIGHTING},
                            {"texture", GL_TEXTURE_2D},
                            {"line_stipple", GL_LINE_STIPPLE},
                            {"polygon_stipple", GL_POLYGON_STIPPLE},
                            {"cull_face", GL_CULL_FACE},
                            {"alpha_test", GL_ALPHA_TEST},
                            {"blend", GL_BLEND},
                            {"index_logic_op", GL_INDEX_LOGIC_OP},
                            {"color_logic_op", GL_COLOR_LOGIC_OP},
                            {"dither", GL_DITHER},
                            {"stencil_test", GL_STENCIL_TEST},
                            {"depth_test", GL_DEPTH_TEST},
                            {"clip_plane0", GL_CLIP_PLANE0},
                            {"clip_plane1", GL_CLIP_PLANE1},
                            {"clip_plane2", GL_CLIP_PLANE2},
                            {"clip_plane3", GL_CLIP_PLANE3},
                            {"clip_plane4", GL_CLIP_PLANE4},
                            {"clip_plane5", GL_CLIP_PLANE5},
                            {"light0", GL_LIGHT0},
                            {"light1", GL_LIGHT1},
                            {"light2", GL_LIGHT2},
                            {"light3", GL_LIGHT3},
                            {"light4", GL_LIGHT4},
                            {"light5", GL_LIGHT5},
                            {"light6", GL_LIGHT6},
                            {"light7", GL_LIGHT7},
                            {"texture_gen_s", GL_TEXTURE_GEN_S},
                            {"texture_gen_t", GL_TEXTURE_GEN_T},
                            {"texture_gen_r", GL_TEXTURE_GEN_R},
                            {"texture_gen_q", GL_TEXTURE_GEN_Q},
                            {"point_smooth", GL_POINT_SMOOTH},
                            {"line_smooth", GL_LINE_SMOOTH},
                            {"polygon_smooth", GL_POLYGON_SMOOTH},
                            {"scissor_test", GL_SCISSOR_TEST},
                            {"color_material", GL_COLOR_MATERIAL},
                            {"normalize", GL_NORMALIZE},
                            {"auto_normal", GL_AUTO_NORMAL},
                            {"polygon_offset_point", GL_POLYGON_OFFSET_POINT},
                            {"polygon_offset_line", GL_POLYGON_OFFSET_LINE},
                            {"polygon_offset_fill", GL_POLYGON_OFFSET_FILL}};
    return t;
}

// An enumeration with a symbol and an integer form: a symbol atom by name,
// any other atom by number, no atom the default.
template <class ByInt>
GLenum enum_atom(const SymTable &t, long idx, long ac, const t_atom *av, GLenum symMiss, ByInt byInt, GLenum dflt)
{
    // A missing argument is settled first, because the atom may be read only once it is known to
    // exist.
    if (idx >= ac || !av)
        return dflt;
    // symMiss covers a symbol that is present but unknown, and dflt an argument that is absent.
    // The callers below pass the same constant for both, but the two cases are separate.
    if (atom_gettype(av + idx) == A_SYM)
        return t.find(atom_getsym(av + idx), symMiss);
    // Whatever is not a symbol ends up here, floats included, so byInt has to give a valid
    // constant for every number, negative ones too.
    return byInt(atom_getlong(av + idx));
}

// Accepts "clip_plane3" or 3 for the same plane; anything unknown or out of range falls back to
// plane 0.
GLenum clipplane_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"clip_plane0", GL_CLIP_PLANE0}, {"clip_plane1", GL_CLIP_PLANE1},
                            {"clip_plane2", GL_CLIP_PLANE2}, {"clip_plane3", GL_CLIP_PLANE3},
                            {"clip_plane4", GL_CLIP_PLANE4}, {"clip_plane5", GL_CLIP_PLANE5}};
    // GL defines the clip planes as consecutive constants, so adding n to the first one gives
    // plane n. The range test keeps the sum from running into unrelated constants.
    return enum_atom(t, idx, ac, av, GL_CLIP_PLANE0,
                     [](t_atom_long n) { return n >= 0 && n <= 5 ? GLenum(GL_CLIP_PLANE0 + n) : GLenum(GL_CLIP_PLANE0); },
                     GL_CLIP_PLANE0);
}

// Works as clipplane_atom does, for the eight lights: "light2" and 2 both give GL_LIGHT2, while 8
// or -1 gives GL_LIGHT0.
GLenum light_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"light0", GL_LIGHT0}, {"light1", GL_LIGHT1}, {"light2", GL_LIGHT2},
                            {"light3", GL_LIGHT3}, {"light4", GL_LIGHT4}, {"light5", GL_LIGHT5},
                            {"light6", GL_LIGHT6}, {"light7", GL_LIGHT7}};
    return enum_atom(t, idx, ac, av, GL_LIGHT0,
                     [](t_atom_long n) { return n >= 0 && n <= 7 ? GLenum(GL_LIGHT0 + n) : GLenum(GL_LIGHT0); },
                     GL_LIGHT0);
}

// By number, 2 is front, 3 is both, and everything else, 0 and 1 included, is back. The fallback
// differs from materialface_atom, where 0 means both faces.
GLenum cullface_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"front", GL_FRONT}, {"back", GL_BACK}, {"front_and_back", GL_FRONT_AND_BACK}};
    return enum_atom(t, idx, ac, av, GL_BACK,
                     [](t_atom_long n) { return n == 2 ? GLenum(GL_FRONT) : n == 3 ? GLenum(GL_FRONT_AND_BACK) : GLenum(GL_BACK); },
                     GL_BACK);
}

// By number, 1 is back, 2 is front and the rest mean both. The name "front_and_back" is not in the
// table, but it still works because a miss gives GL_FRONT_AND_BACK.
GLenum materialface_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"front", GL_FRONT}, {"back", GL_BACK}};
    return enum_atom(t, idx, ac, av, GL_FRONT_AND_BACK,
                     [](t_atom_long n) { return n == 1 ? GLenum(GL_BACK) : n == 2 ? GLenum(GL_FRONT) : GLenum(GL_FRONT_AND_BACK); },
                     GL_FRONT_AND_BACK);
}

// Numbers run 0 modelview, 1 projection, 2 texture. An unknown name or number selects the
// modelview matrix.
GLenum matrixmode_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"modelview", GL_MODELVIEW}, {"projection", GL_PROJECTION}, {"texture", GL_TEXTURE}};
    return enum_atom(t, idx, ac, av, GL_MODELVIEW,
                     [](t_atom_long n) { return n == 1 ? GLenum(GL_PROJECTION) : n == 2 ? GLenum(GL_TEXTURE) : GLenum(GL_MODELVIEW); },
                     GL_MODELVIEW);
}

// Numbers run 0 fill, 1 line, 2 point, and anything else fills.
GLenum polygonmode_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"fill", GL_FILL}, {"line", GL_LINE}, {"point", GL_POINT}};
    return enum_atom(t, idx, ac, av, GL_FILL,
                     [](t_atom_long n) { return n == 1 ? GLenum(GL_LINE) : n == 2 ? GLenum(GL_POINT) : GLenum(GL_FILL); },
                     GL_FILL);
}

// One entry is enough: "flat" misses the table and gets GL_FLAT, as does any other unknown name.
// As a number, any nonzero value is smooth.
GLenum shademodel_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"smooth", GL_SMOOTH}};
    return enum_atom(t, idx, ac, av, GL_FLAT, [](t_atom_long n) { return n ? GLenum(GL_SMOOTH) : GLenum(GL_FLAT); },
                     GL_FLAT);
}

// GL_S, GL_T, GL_R and GL_Q are consecutive in GL, so 0 to 3 are added to GL_S; 2 gives GL_R.
GLenum texgencoord_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"s", GL_S}, {"t", GL_T}, {"r", GL_R}, {"q", GL_Q}};
    return enum_atom(t, idx, ac, av, GL_S,
                     [](t_atom_long n) { return n >= 0 && n <= 3 ? GLenum(GL_S + n) : GLenum(GL_S); }, GL_S);
}

// Chooses what a "gltexgen" message sets. The result also decides how that handler reads its
// remaining arguments, as a mode or as plane coefficients.
GLenum texgenpname_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{{"texture_gen_mode", GL_TEXTURE_GEN_MODE},
                            {"object_plane", GL_OBJECT_PLANE},
                            {"eye_plane", GL_EYE_PLANE}};
    return enum_atom(t, idx, ac, av, GL_TEXTURE_GEN_MODE,
                     [](t_atom_long n) {
                         return n == 1 ? GLenum(GL_OBJECT_PLANE) : n == 2 ? GLenum(GL_EYE_PLANE) : GLenum(GL_TEXTURE_GEN_MODE);
                     },
                     GL_TEXTURE_GEN_MODE);
}

// Here the numbers do not follow the order of the table: 2 is the sphere map, 3 is eye linear, and
// 0, 1 and the rest are object linear.
GLenum texgenmode_atom(long idx, long ac, const t_atom *av)
{
    static const SymTable t{
        {"object_linear", GL_OBJECT_LINEAR}, {"sphere_map", GL_SPHERE_MAP}, {"eye_linear", GL_EYE_LINEAR}};
    return enum_atom(t, idx, ac, av, GL_OBJECT_LINEAR,
                     [](t_atom_long n) {
                         return n == 2 ? GLenum(GL_SPHERE_MAP) : n == 3 ? GLenum(GL_EYE_LINEAR) : GLenum(GL_OBJECT_LINEAR);
                     },
                     GL_OBJECT_LINEAR);
}

// A table without an integer form: glfog looks names up in it and supplies GL_LINEAR for a miss.
const SymTable &fogmode_table()
{
    static const SymTable t{{"linear", GL_LINEAR}, {"exp", GL_EXP}, {"exp2", GL_EXP2}};
    return t;
}

// These names overlap with the enable table, but they map to the separate _HINT constants, so the
// two tables cannot be shared.
const SymTable &hinttarget_table()
{
    static const SymTable t{{"perspective_correction", GL_PERSPECTIVE_CORRECTION_HINT},
                            {"point_smooth", GL_POINT_SMOOTH_HINT},
                            {"line_smooth", GL_LINE_SMOOTH_HINT},
                            {"polygon_smooth", GL_POLYGON_SMOOTH_HINT},
                            {"fog", GL_FOG_HINT}};
    return t;
}

// "fastest" needs no entry, since glhint passes GL_FASTEST as the value for a miss.
const SymTable &hintmode_table()
{
    static const SymTable t{{"dont_care", GL_DONT_CARE}, {"nicest", GL_NICEST}};
    return t;
}

// Used by gllightmodel, which falls back to the ambient colour when the name is missing or
// unknown.
const SymTable &lightmodel_table()
{
    static const SymTable t{{"ambient", GL_LIGHT_MODEL_AMBIENT},
                            {"local_viewer", GL_LIGHT_MODEL_LOCAL_VIEWER},
                            {"two_side", GL_LIGHT_MODEL_TWO_SIDE}};
    return t;
}

// Parameters differ in how many floats GL reads: four for the colours and the position, three for
// the spot direction, one for the others. gllight hands over an array of four, which covers the
// largest.
const SymTable &lightparam_table()
{
    static const SymTable t{{"ambient", GL_AMBIENT},
                            {"diffuse", GL_DIFFUSE},
                            {"specular", GL_SPECULAR},
                            {"position", GL_POSITION},
                            {"spot_direction", GL_SPOT_DIRECTION},
                            {"spot_exponent", GL_SPOT_EXPONENT},
                            {"spot_cutoff", GL_SPOT_CUTOFF},
                            {"constant_attenuation", GL_CONSTANT_ATTENUATION},
                            {"linear_attenuation", GL_LINEAR_ATTENUATION},
                            {"quadratic_attenuation", GL_QUADRATIC_ATTENUATION}};
    return t;
}

// Shared by glmaterial and glcolormaterial, and both use GL_AMBIENT_AND_DIFFUSE for a miss.
const SymTable &materialparam_table()
{
    static const SymTable t{{"ambient", GL_AMBIENT},     {"diffuse", GL_DIFFUSE},
                            {"specular", GL_SPECULAR},   {"emission", GL_EMISSION},
                            {"shininess", GL_SHININESS}, {"ambient_and_diffuse", GL_AMBIENT_AND_DIFFUSE}};
    return t;
}

const SymTable &logicop_table()
{
    static const SymTable t{{"clear", GL_CLEAR},
                            {"and", GL_AND},
                            {"and_inverse", GL_AND_REVERSE},
                            {"copy", GL_COPY},
                            {"noop", GL_NOOP},
                            {"xor", GL_XOR},
                            {"or", GL_OR},
                            {"nor", GL_NOR},
                            {"equiv", GL_EQUIV},
                            {"invert", GL_INVERT},
                            {"or_reverse", GL_OR_REVERSE},
                            {"copy_inverted", GL_COPY_INVERTED},
                            {"or_inverted", GL_OR_INVERTED},
                            {"nand", GL_NAND},
                            {"set", GL_SET}};
    return t;
}

// "blend" is the texture environment mode here, although GL uses the same GL_BLEND constant as the
// enable table does.
const SymTable &texenvmode_table()
{
    static const SymTable t{{"modulate", GL_MODULATE}, {"decal", GL_DECAL}, {"blend", GL_BLEND}, {"replace", GL_REPLACE}};
    return t;
}

// gltexparameter looks the name up with 0 for a miss and then treats the border colour apart,
// because that is the one entry that takes floats rather than a symbol.
const SymTable &texparam_table()
{
    static const SymTable t{{"mag_filter", GL_TEXTURE_MAG_FILTER},
                            {"min_filter", GL_TEXTURE_MIN_FILTER},
                            {"wrap_s", GL_TEXTURE_WRAP_S},
                            {"wrap_t", GL_TEXTURE_WRAP_T},
                            {"border_color", GL_TEXTURE_BORDER_COLOR}};
    return t;
}

// Filter and wrap values share one table; nothing here checks that a value suits the parameter it
// is sent with.
const SymTable &texparamvalue_table()
{
    static const SymTable t{{"nearest", GL_NEAREST}, {"linear", GL_LINEAR}, {"clamp", GL_CLAMP}, {"repeat", GL_REPEAT}};
    return t;
}

// Lets a handler give its default argument as plain text. The text is interned, so the result can
// go straight into SymTable::find.
t_symbol *sym(long idx, long ac, const t_atom *av, const char *dflt)
{
    return sketch_argsym(idx, ac, av, gensym(dflt));
}

// ---- messages ----

#define SKETCH_MSG(name) void name(t_sketch *x, t_symbol *, long ac, t_atom *av)
// Makes the sketch's context the current one, or leaves the handler. It contains a hidden return
// and uses the name x, so it belongs at the top of a void function, before the first GL call. It
// is a bare if, so it must not be placed under another if that has an else.
#define NEED_CONTEXT                                                                                               \
    if (!sketch_enforcecontext(x))                                                                                 \
        return;

// A missing factor gets the usual alpha blending pair, source alpha and one minus source alpha. A
// factor that is present but unknown becomes GL_ZERO instead, by the rule in sketch_blend_atom.
SKETCH_MSG(glblendfunc)
{
    NEED_CONTEXT
    GL().BlendFunc(sketch_blend_atom(0, ac, av, GL_SRC_ALPHA), sketch_blend_atom(1, ac, av, GL_ONE_MINUS_SRC_ALPHA));
}

// One symbol clears one buffer. With no argument, a number or an unknown name, colour and depth
// are cleared together, so a bare "glclear" prepares a new frame.
SKETCH_MSG(glclear)
{
    NEED_CONTEXT
    static const SymTable t{{"color", GL_COLOR_BUFFER_BIT},
                            {"depth", GL_DEPTH_BUFFER_BIT},
                            {"stencil", GL_STENCIL_BUFFER_BIT},
                            {"accum", GL_ACCUM_BUFFER_BIT}};
    GL().Clear(is_sym(0, ac, av) ? t.find(atom_getsym(av), GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)
                                 : GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

SKETCH_MSG(glclearcolor)
{
    NEED_CONTEXT
    float f[4];
    // The arguments of sketch_floats are the number of floats, the index of the first atom, the
    // message's atoms and the output. The handlers below that skip leading symbols pass 1 or 2 as
    // the index.
    sketch_floats(4, 0, ac, av, f);
    GL().ClearColor(f[0], f[1], f[2], f[3]);
}

SKETCH_MSG(glcleardepth)
{
    NEED_CONTEXT
    float f[1];
    sketch_floats(1, 0, ac, av, f);
    // The value is read as a float and widens to the double that GL takes.
    GL().ClearDepth(f[0]);
}

// Argument 0 is the plane and arguments 1 to 4 are its coefficients. GL transforms the plane by
// the modelview matrix in force at this moment, so later matrix changes do not move it.
SKETCH_MSG(glclipplane)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 1, ac, av, f);
    // glClipPlane takes doubles, while sketch_floats writes floats, hence the copy.
    const double d[4] = {f[0], f[1], f[2], f[3]};
    GL().ClipPlane(clipplane_atom(0, ac, av), d);
}

// Sets the current colour and keeps three things in step: GL's own colour, the copy in x->color,
// and the ambient and diffuse material, so that lit shapes show the colour as well.
SKETCH_MSG(glcolor)
{
    NEED_CONTEXT
    float f[4];
    // With fewer than four arguments the colour is opaque: "glcolor 1 0 0" stores 1, 0, 0, 1. The
    // alpha must be filled in here because f is used again below as a full set of four.
    if (ac < 4) {
        sketch_floats(3, 0, ac, av, f);
        f[3] = 1.f;
        GL().Color3fv(f);
    } else {
        sketch_floats(4, 0, ac, av, f);
        GL().Color4fv(f);
    }
    // Both branches have filled all four floats by now, so the whole array can be copied.
    std::memcpy(x->color, f, sizeof f);
    GL().Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, f);
    GL().Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, f);
}

// Any nonzero number lets a channel be written, so 0.5 counts as on.
SKETCH_MSG(glcolormask)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 0, ac, av, f);
    GL().ColorMask(f[0] != 0, f[1] != 0, f[2] != 0, f[3] != 0);
}

// Names the face first and then the material property that is to follow the current colour.
// Without a property it is ambient and diffuse, the same two that glcolor sets.
SKETCH_MSG(glcolormaterial)
{
    NEED_CONTEXT
    GL().ColorMaterial(materialface_atom(0, ac, av),
                       materialparam_table().find(sym(1, ac, av, "ambient_and_diffuse"), GL_AMBIENT_AND_DIFFUSE));
}

SKETCH_MSG(glcullface)
{
    NEED_CONTEXT
    GL().CullFace(cullface_atom(0, ac, av));
}

// The argument default is 0, the value that turns depth writes off.
SKETCH_MSG(gldepthmask)
{
    NEED_CONTEXT
    GL().DepthMask(sketch_arglong(0, ac, av, 0) != 0);
}

// Two floats, the near and far ends of the depth range, in GL's order.
SKETCH_MSG(gldepthrange)
{
    NEED_CONTEXT
    float f[2];
    sketch_floats(2, 0, ac, av, f);
    GL().DepthRange(f[0], f[1]);
}

// An unknown or missing name gives 0, and then no GL call is made, so a misspelt capability leaves
// the state and GL's error flag untouched. gldisable does the same.
SKETCH_MSG(glenable)
{
    NEED_CONTEXT
    if (GLenum cap = sketch_enable_sym(sketch_argsym(0, ac, av, nullptr)))
        GL().Enable(cap);
}

SKETCH_MSG(gldisable)
{
    NEED_CONTEXT
    if (GLenum cap = sketch_enable_sym(sketch_argsym(0, ac, av, nullptr)))
        GL().Disable(cap);
}

SKETCH_MSG(gledgeflag)
{
    NEED_CONTEXT
    GL().EdgeFlag(sketch_arglong(0, ac, av, 0) != 0);
}

// The mode is a fog mode, set as one; the number is the density, or the
// start or end distance when a third symbol names those.
SKETCH_MSG(glfog)
{
    NEED_CONTEXT
    const GLenum mode = fogmode_table().find(sym(0, ac, av, "linear"), GL_LINEAR);
    // The mode is sent with every message, even one meant to change a distance. To set both ends
    // of linear fog takes two messages, "glfog linear 1 start" and "glfog linear 10 end", each
    // repeating the mode.
    GL().Fogi(GL_FOG_MODE, GLint(mode));
    const float v = float(sketch_argdouble(1, ac, av, 0));
    t_symbol *which = is_sym(2, ac, av) ? atom_getsym(av + 2) : nullptr;
    // Anything but the symbols "start" and "end" in third place means density: "glfog exp 0.5"
    // sets GL_EXP and a density of 0.5.
    const GLenum pname = which == gensym("start") ? GL_FOG_START : which == gensym("end") ? GL_FOG_END : GL_FOG_DENSITY;
    GL().Fogf(pname, v);
}

// Six numbers in GL's order: left, right, bottom, top, near, far. GL multiplies the result onto
// the current matrix, so "glloadidentity" normally goes before it.
SKETCH_MSG(glfrustum)
{
    NEED_CONTEXT
    float f[6];
    sketch_floats(6, 0, ac, av, f);
    GL().Frustum(f[0], f[1], f[2], f[3], f[4], f[5]);
}

SKETCH_MSG(glhint)
{
    NEED_CONTEXT
    GL().Hint(hinttarget_table().find(sym(0, ac, av, ""), 0), hintmode_table().find(sym(1, ac, av, ""), GL_FASTEST));
}

// The parameter name is argument 0 and its values start at 1. Four floats are read in every case;
// GL takes four for the ambient colour and just the first for the two switches.
SKETCH_MSG(gllightmodel)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 1, ac, av, f);
    GL().LightModelfv(lightmodel_table().find(sketch_argsym(0, ac, av, nullptr), GL_LIGHT_MODEL_AMBIENT), f);
}

// The light is argument 0, the parameter 1, and the values start at 2. GL transforms a position or
// spot direction by the modelview matrix of this moment, so the order relative to the matrix
// messages matters.
SKETCH_MSG(gllight)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 2, ac, av, f);
    GL().Lightfv(light_atom(0, ac, av), lightparam_table().find(sym(1, ac, av, "ambient"), GL_AMBIENT), f);
}

SKETCH_MSG(gllinestipple)
{
    // The defaults are a repeat factor of 1 and the pattern 240, binary 11110000. GL starts from
    // the lowest bit, so that is four pixels off, four on, then eight off. The mask keeps the 16
    // bits that a pattern has.
    NEED_CONTEXT
    GL().LineStipple(GLint(sketch_arglong(0, ac, av, 1)), GLushort(sketch_arglong(1, ac, av, 240) & 0xFFFF));
}

// A supersampled sketch draws at twice the size in each direction, so the width is doubled to look
// the same once reduced: 1.5 is sent as 3. glpointsize and glviewport compensate in the same way.
SKETCH_MSG(gllinewidth)
{
    NEED_CONTEXT
    float f[1];
    sketch_floats(1, 0, ac, av, f);
    GL().LineWidth(sketch_supersampled(x) ? f[0] * 2 : f[0]);
}

SKETCH_MSG(glpointsize)
{
    NEED_CONTEXT
    float f[1];
    sketch_floats(1, 0, ac, av, f);
    GL().PointSize(sketch_supersampled(x) ? f[0] * 2 : f[0]);
}

SKETCH_MSG(glloadidentity)
{
    NEED_CONTEXT
    GL().LoadIdentity();
}

// Starts from the identity and writes the given numbers over it, so a short list still makes a
// usable matrix: "2 0 0 0" replaces the first column and scales x by 2. Atoms after the sixteenth
// are ignored.
void read_matrix(long ac, const t_atom *av, double m[16])
{
    // Entries 0, 5, 10 and 15 are the diagonal, the multiples of 5 in a 4 by 4 array.
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
    // GL reads the array column by column, so the message lists columns, and a translation sits in
    // entries 12 to 14.
    for (long i = 0; i < ac && i < 16; ++i)
        m[i] = atom_getfloat(av + i);
}

// Replaces the current matrix, whereas glmultmatrix multiplies onto it; both share read_matrix and
// its identity padding.
SKETCH_MSG(glloadmatrix)
{
    NEED_CONTEXT
    double m[16];
    read_matrix(ac, av, m);
    GL().LoadMatrixd(m);
}

SKETCH_MSG(glmultmatrix)
{
    NEED_CONTEXT
    double m[16];
    read_matrix(ac, av, m);
    GL().MultMatrixd(m);
}

// An unknown or missing name gives GL_COPY, the operation that simply writes the incoming colour.
SKETCH_MSG(gllogicop)
{
    NEED_CONTEXT
    GL().LogicOp(logicop_table().find(sketch_argsym(0, ac, av, nullptr), GL_COPY));
}

// The face comes first, then the property, then up to four values from argument 2. It does not
// touch x->color, and a later "glcolor" sets ambient and diffuse again for both faces.
SKETCH_MSG(glmaterial)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 2, ac, av, f);
    GL().Materialfv(materialface_atom(0, ac, av),
                    materialparam_table().find(sym(1, ac, av, "ambient_and_diffuse"), GL_AMBIENT_AND_DIFFUSE), f);
}

// Selects the matrix stack that the load, multiply, push, pop and transform messages act on from
// now on.
SKETCH_MSG(glmatrixmode)
{
    NEED_CONTEXT
    GL().MatrixMode(matrixmode_atom(0, ac, av));
}

// Sent between "glbegin" and "glend": into whatever context is current.
SKETCH_MSG(glnormal)
{
    (void)x;
    // Tests just that the GL functions are there and does not call sketch_enforcecontext, so the
    // context in use stays put in the middle of a primitive. gltexcoord and glvertex do the same.
    if (!sketch_gl())
        return;
    float f[3];
    sketch_floats(3, 0, ac, av, f);
    GL().Normal3fv(f);
}

SKETCH_MSG(gltexcoord)
{
    (void)x;
    if (!sketch_gl())
        return;
    float f[2];
    sketch_floats(2, 0, ac, av, f);
    GL().TexCoord2fv(f);
}

// In GL a vertex takes the normal, texture coordinate and colour current at that moment, so those
// messages have to come before the vertex they belong to.
SKETCH_MSG(glvertex)
{
    if (!sketch_gl())
        return;
    float f[3];
    sketch_floats(3, 0, ac, av, f);
    GL().Vertex3fv(f);
    // The pen position is kept in the sketch as well, so it follows the last vertex sent.
    std::memcpy(x->pen, f, sizeof f);
}

SKETCH_MSG(glortho)
{
    NEED_CONTEXT
    float f[6];
    sketch_floats(6, 0, ac, av, f);
    GL().Ortho(f[0], f[1], f[2], f[3], f[4], f[5]);
}

// The face comes first and the mode second. Without a second argument the mode is fill, the same
// default polygonmode_atom has.
SKETCH_MSG(glpolygonmode)
{
    NEED_CONTEXT
    GL().PolygonMode(materialface_atom(0, ac, av), ac < 2 ? GLenum(GL_FILL) : polygonmode_atom(1, ac, av));
}

// Two floats, the slope factor and then the constant units. They take effect for the polygon kinds
// enabled through the "polygon_offset_" names in the enable table.
SKETCH_MSG(glpolygonoffset)
{
    NEED_CONTEXT
    float f[2];
    sketch_floats(2, 0, ac, av, f);
    GL().PolygonOffset(f[0], f[1]);
}

// Saves the state groups in the mask on GL's attribute stack. The stack has a limited depth, so
// each push needs its "glpopattrib".
SKETCH_MSG(glpushattrib)
{
    (void)ac, (void)av;
    NEED_CONTEXT
    GL().PushAttrib(0xFFFFF);
}

SKETCH_MSG(glpopattrib)
{
    (void)ac, (void)av;
    NEED_CONTEXT
    GL().PopAttrib();
}

// Copies the top of the stack chosen by "glmatrixmode". The matching pop must be sent under the
// same matrix mode, or it takes from a different stack.
SKETCH_MSG(glpushmatrix)
{
    (void)ac, (void)av;
    NEED_CONTEXT
    GL().PushMatrix();
}

SKETCH_MSG(glpopmatrix)
{
    (void)ac, (void)av;
    NEED_CONTEXT
    GL().PopMatrix();
}

SKETCH_MSG(glrect)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 0, ac, av, f);
    GL().Rectf(f[0], f[1], f[2], f[3]);
}

// The angle in degrees comes first, then the x, y and z of the axis.
SKETCH_MSG(glrotate)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 0, ac, av, f);
    GL().Rotatef(f[0], f[1], f[2], f[3]);
}

SKETCH_MSG(glscale)
{
    NEED_CONTEXT
    float f[3];
    sketch_floats(3, 0, ac, av, f);
    GL().Scalef(f[0], f[1], f[2]);
}

SKETCH_MSG(gltranslate)
{
    NEED_CONTEXT
    float f[3];
    sketch_floats(3, 0, ac, av, f);
    GL().Translatef(f[0], f[1], f[2]);
}

SKETCH_MSG(glscissor)
{
    NEED_CONTEXT
    GL().Scissor(GLint(sketch_arglong(0, ac, av, 0)), GLint(sketch_arglong(1, ac, av, 0)),
                 GLsizei(sketch_arglong(2, ac, av, 0)), GLsizei(sketch_arglong(3, ac, av, 0)));
}

SKETCH_MSG(glshademodel)
{
    NEED_CONTEXT
    GL().ShadeModel(shademodel_atom(0, ac, av));
}

// Two forms: "color" followed by four floats sets the environment colour, and any other first
// argument means the mode, whose name is read from argument 1.
SKETCH_MSG(gltexenv)
{
    NEED_CONTEXT
    float f[4] = {0, 0, 0, 0};
    if (sketch_argsym(0, ac, av, nullptr) == gensym("color")) {
        sketch_floats(4, 1, ac, av, f);
        GL().TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, f);
    } else {
        // The float entry point is used for both forms, so the constant travels as a float. That
        // is exact, because GL constants of this kind are far below 2 to the 24th; GL converts it
        // back.
        f[0] = float(texenvmode_table().find(sketch_argsym(1, ac, av, nullptr), GL_MODULATE));
        GL().TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, f);
    }
}

SKETCH_MSG(gltexgen)
{
    NEED_CONTEXT
    const GLenum coord = texgencoord_atom(0, ac, av);
    // With just a coordinate given, the parameter is the generation mode.
    const GLenum pname = ac < 2 ? GLenum(GL_TEXTURE_GEN_MODE) : texgenpname_atom(1, ac, av);
    float f[4] = {0, 0, 0, 0};
    // With a mode given, argument 2 is a name or number to look up. The plane parameters take four
    // coefficients from the same place instead.
    if (pname == GL_TEXTURE_GEN_MODE && ac > 2)
        f[0] = float(texgenmode_atom(2, ac, av));
    else
        sketch_floats(4, 2, ac, av, f);
    GL().TexGenfv(coord, pname, f);
}

SKETCH_MSG(gltexparameter)
{
    NEED_CONTEXT
    const GLenum pname = texparam_table().find(sketch_argsym(0, ac, av, nullptr), 0);
    // The border colour is the one parameter made of four floats. The others take a symbol, and
    // with no second argument they are left alone.
    if (pname == GL_TEXTURE_BORDER_COLOR) {
        float f[4];
        sketch_floats(4, 1, ac, av, f);
        GL().TexParameterfv(GL_TEXTURE_2D, pname, f);
    } else if (ac > 1) {
        GL().TexParameteri(GL_TEXTURE_2D, pname,
                           GLint(texparamvalue_table().find(sketch_argsym(1, ac, av, nullptr), 0)));
    }
}

SKETCH_MSG(glviewport)
{
    NEED_CONTEXT
    const t_atom_long k = sketch_supersampled(x) ? 2 : 1;
    GL().Viewport(GLint(sketch_arglong(0, ac, av, 0) * k), GLint(sketch_arglong(1, ac, av, 0) * k),
                  GLsizei(sketch_arglong(2, ac, av, 0) * k), GLsizei(sketch_arglong(3, ac, av, 0) * k));
}

// Nine numbers in GLU's order: the eye, the point looked at, and the up direction. The helper gets
// the function table as an argument rather than fetching it itself.
SKETCH_MSG(glulookat)
{
    NEED_CONTEXT
    float f[9];
    sketch_floats(9, 0, ac, av, f);
    sketch_glu_lookat(GL(), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]);
}

SKETCH_MSG(gluortho2d)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 0, ac, av, f);
    sketch_glu_ortho2d(GL(), f[0], f[1], f[2], f[3]);
}

// Field of view, aspect ratio, near and far, in GLU's order.
SKETCH_MSG(gluperspective)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 0, ac, av, f);
    sketch_glu_perspective(GL(), f[0], f[1], f[2], f[3]);
}

} // namespace

// Several names share a constant: "tri_strip", "triangle_strip" and "tri_grid" all give
// GL_TRIANGLE_STRIP. A null or unknown symbol gives lines.
GLenum glprim_from_sym(t_symbol *s)
{
    static const SymTable t{{"points", GL_POINTS},
                            {"lines", GL_LINES},
                            {"line_strip", GL_LINE_STRIP},
                            {"line_loop", GL_LINE_LOOP},
                            {"triangles", GL_TRIANGLES},
                            {"tri_strip", GL_TRIANGLE_STRIP},
                            {"triangle_strip", GL_TRIANGLE_STRIP},
                            {"tri_grid", GL_TRIANGLE_STRIP},
                            {"tri_fan", GL_TRIANGLE_FAN},
                            {"triangle_fan", GL_TRIANGLE_FAN},
                            {"quads", GL_QUADS},
                            {"quad_strip", GL_QUAD_STRIP},
                            {"quad_grid", GL_QUAD_STRIP},
                            {"polygon", GL_POLYGON}};
    return t.find(s, GL_LINES);
}

// Separate from glprim_from_sym because the fallback differs: an unknown or null name gives a quad
// strip here, not lines.
GLenum sketch_shapeprim_sym(t_symbol *s)
{
    static const SymTable t{{"points", GL_POINTS},        {"lines", GL_LINES},
                            {"line_strip", GL_LINE_STRIP}, {"line_loop", GL_LINE_LOOP},
                            {"triangles", GL_TRIANGLES},  {"tri_strip", GL_TRIANGLE_STRIP},
                            {"tri_grid", GL_TRIANGLE_STRIP}, {"tri_fan", GL_TRIANGLE_FAN},
                            {"quads", GL_QUADS},          {"quad_strip", GL_QUAD_STRIP},
                            {"quad_grid", GL_QUAD_STRIP}, {"polygon", GL_POLYGON}};
    return t.find(s, GL_QUAD_STRIP);
}

// Follows the rule of enum_atom for blend factors: an absent argument gives dflt, an unknown
// symbol GL_ZERO, and any other atom goes by number through blend_int. With a default of
// GL_SRC_ALPHA, no argument gives GL_SRC_ALPHA but a misspelt name gives GL_ZERO.
GLenum sketch_blend_atom(long idx, long ac, const t_atom *av, GLenum dflt)
{
    if (idx >= ac || !av)
        return dflt;
    if (atom_gettype(av + idx) == A_SYM)
        return blend_table().find(atom_getsym(av + idx), GL_ZERO);
    return blend_int(atom_getlong(av + idx));
}

// 0 means no such capability, and callers must test for it before calling GL, as glenable does.
GLenum sketch_enable_sym(t_symbol *s) { return s ? enable_table().find(s, 0) : 0; }

GLenum sketch_pixeltransfer_sym(t_symbol *s)
{
    static const SymTable t{{"red_scale", GL_RED_SCALE},     {"red_bias", GL_RED_BIAS},
                            {"green_scale", GL_GREEN_SCALE}, {"green_bias", GL_GREEN_BIAS},
                            {"blue_scale", GL_BLUE_SCALE},   {"blue_bias", GL_BLUE_BIAS},
                            {"alpha_scale", GL_ALPHA_SCALE}, {"alpha_bias", GL_ALPHA_BIAS}};
    return t.find(s, GL_RED_BIAS);
}

void sketch_glrasterpos(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    NEED_CONTEXT
    float f[4];
    sketch_floats(4, 0, ac, av, f);
    // The number of arguments picks the GL call, since GL fills in z as 0 and w as 1 for the
    // shorter forms. Any count other than 3 or 4 uses the first two floats.
    if (ac == 3)
        GL().RasterPos3fv(f);
    else if (ac == 4)
        GL().RasterPos4fv(f);
    else
        GL().RasterPos2fv(f);
}

void sketch_glpixelzoom(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    NEED_CONTEXT
    float f[2];
    sketch_floats(2, 0, ac, av, f);
    const float k = sketch_supersampled(x) ? 2.f : 1.f;
    // The vertical factor is negated so that rows run downwards from the raster position, as
    // images are stored top row first. "1 1" is sent as 1, -1, or as 2, -2 when the sketch is
    // supersampled.
    GL().PixelZoom(f[0] * k, -f[1] * k);
}

void sketch_glpixeltransfer(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    NEED_CONTEXT
    GL().PixelTransferf(sketch_pixeltransfer_sym(sketch_argsym(0, ac, av, nullptr)),
                        float(sketch_argdouble(1, ac, av, 0)));
}

void sketch_gldrawpixels(t_sketch *x, t_symbol *, long ac, t_atom *av)
{
    NEED_CONTEXT
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return;
    // The pixels still belong to the image object and are borrowed for the length of this call.
    t_sketch_native_image *im = sketch_image_getnative(static_cast<t_object *>(atom_getobj(av)));
    if (!im || !im->pixels)
        return;
    // Pixels go in as they are: no depth, light, fog or texture on the way.
    const GLenum off[] = {GL_DEPTH_TEST, GL_LIGHTING, GL_FOG, GL_TEXTURE_2D};
    // Remembers which of the four were on, so that the loop at the end turns back on just those
    // and leaves the caller's state as it was.
    bool was[4];
    for (int i = 0; i < 4; ++i) {
        was[i] = GL().IsEnabled(off[i]);
        if (was[i])
            GL().Disable(off[i]);
    }
    // GL counts a row's length in pixels and the stride is in bytes, 4 to a pixel: a stride of 256
    // gives 64. This lets rows carry padding beyond the image's width.
    GL().PixelStorei(GL_UNPACK_ROW_LENGTH, im->rowstride / 4);
    GL().PixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // This format and type describe one 32-bit word per pixel with alpha in the top byte, which on
    // a little-endian machine is blue, green, red, alpha in memory.
    GL().DrawPixels(im->width, im->height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, im->pixels);
    // Back to GL's initial values of 0 and 4, so that later texture uploads are not read with this
    // image's row layout.
    GL().PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    GL().PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    for (int i = 0; i < 4; ++i)
        if (was[i])
            GL().Enable(off[i]);
}

// Makes a parallel projection that matches a perspective view at a distance of 2. It multiplies
// onto the current matrix and does nothing without GL.
void orthoView(double fov, double aspect, double znear, double zfar)
{
    const SketchGL *gl = sketch_gl();
    if (!gl)
        return;
    // Dividing by 360 halves the angle and turns degrees into radians in one step. For a fov of 90
    // the tangent is 1 and h is 2; with an aspect of 1.5 the view spans -3 to 3 across and -2 to 2
    // up.
    const double h = 2.0 * std::tan(fov * M_PI / 360.0);
    gl->Ortho(-aspect * h, aspect * h, -h, h, znear, zfar);
}

void sketch_glmsgs_addmethods(t_class *c)
{
    // Named with the messages, though no message reaches them yet.
    for (const char *unregistered : {"glrasterpos", "glpixelzoom", "glpixeltransfer", "gldrawpixels"})
        gensym(unregistered);
    // The handlers share one signature, so a table and a loop can register them. A new message
    // needs its SKETCH_MSG function and a line here.
    const struct {
        const char *name;
        void (*fn)(t_sketch *, t_symbol *, long, t_atom *);
    } msgs[] = {
        {"glblendfunc", glblendfunc},       {"glclear", glclear},           {"glclearcolor", glclearcolor},
        {"glcleardepth", glcleardepth},     {"glclipplane", glclipplane},   {"glcolor", glcolor},
        {"glcolormask", glcolormask},       {"glcolormaterial", glcolormaterial}, {"glcullface", glcullface},
        {"gldepthmask", gldepthmask},       {"gldepthrange", gldepthrange}, {"gldisable", gldisable},
        {"gledgeflag", gledgeflag},         {"glenable", glenable},         {"glfog", glfog},
        {"glfrustum", glfrustum},           {"glhint", glhint},             {"gllightmodel", gllightmodel},
        {"gllight", gllight},               {"gllinestipple", gllinestipple}, {"gllinewidth", gllinewidth},
        {"glloadidentity", glloadidentity}, {"glloadmatrix", glloadmatrix}, {"gllogicop", gllogicop},
        {"glmaterial", glmaterial},         {"glmatrixmode", glmatrixmode}, {"glmultmatrix", glmultmatrix},
        {"glnormal", glnormal},             {"glortho", glortho},           {"glpointsize", glpointsize},
        {"glpolygonmode", glpolygonmode},   {"glpolygonoffset", glpolygonoffset}, {"glpopattrib", glpopattrib},
        {"glpopmatrix", glpopmatrix},       {"glpushattrib", glpushattrib}, {"glpushmatrix", glpushmatrix},
        {"glrect", glrect},                 {"glrotate", glrotate},         {"glscale", glscale},
        {"glscissor", glscissor},           {"glshademodel", glshademodel}, {"gltexcoord", gltexcoord},
        {"gltexenv", gltexenv},             {"gltexgen", gltexgen},         {"gltexparameter", gltexparameter},
        {"gltranslate", gltranslate},       {"glvertex", glvertex},         {"glviewport", glviewport},
        {"glulookat", glulookat},           {"gluortho2d", gluortho2d},     {"gluperspective", gluperspective},
    };
    for (const auto &m : msgs)
        class_addmethod(c, sketch_method(m.fn), m.name, A_GIMME, 0);
}
