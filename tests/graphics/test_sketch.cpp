// The sketch object driven by message as external objects drive it: its
// buffer, modes, GL command messages and their tables, shapes, strokes,
// text, projections, pixels and textures. Runs without a display.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kivtest.h"
#include "sketch_probe.h"

namespace KIV_TEST_UNIT {

using namespace sketchtest;

namespace {

// Gives each test a fresh default sketch and a separately loaded set of GL entry points, so that
// GL state can be read back without going through the sketch's own messages.
class Sketch : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        // A failed assertion here skips the test body, but TearDown still runs; that is why x
        // starts as null and is checked before it is freed.
        ASSERT_TRUE(gl.load());
        x = make("sketch");
        ASSERT_NE(x, nullptr);
        ASSERT_NE(native(x), nullptr) << "no offscreen GL";
    }
    void TearDown() override
    {
        if (x)
            object_free(x);
    }
    // Takes sketch coordinates, not buffer ones: with supersampling on, one such pixel stands for
    // a 2 by 2 block of the buffer.
    std::vector<double> pixel(long px, long py) { return ask(x, "getpixel", {double(px), double(py)}); }
    // Reads the first value of a GL state. The array has four slots because some queries, such as
    // the polygon mode or the viewport, write more than one value.
    GLint integer(GLenum e)
    {
        // Queries go to whichever context is current, and that may belong to another sketch, so x
        // takes its own back first.
        send(x, "setcontext");
        GLint v[4] = {0, 0, 0, 0};
        gl.GetIntegerv(e, v);
        return v[0];
    }
    ProbeGL gl{};
    t_object *x = nullptr;
};

void expectNear(const std::vector<double> &got, std::initializer_list<double> want, double tol = 0.01)
{
    // The size is asserted before the loop so that got[i] stays in range. The assertion returns
    // from this helper only; the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    size_t i = 0;
    for (double w : want) {
        EXPECT_NEAR(got[i], w, tol) << "component " << i;
        ++i;
    }
}

TEST_F(Sketch, NewSketchIsSupersampledOpaqueWhite)
{
    t_sketch_native_image *im = native(x);
    EXPECT_EQ(im->width, 64);
    EXPECT_EQ(im->height, 64);
    // 64 buffer pixels of 4 bytes make 256 bytes a row.
    EXPECT_EQ(reinterpret_cast<long>(object_method(x, gensym("getnativerowbytes"))), 256);
    EXPECT_EQ(object_method(x, gensym("getnativedata")), im->pixels);
    for (long y : {0L, 31L, 63L})
        for (long px : {0L, 40L, 63L})
            EXPECT_EQ(bufferPixel(im, px, y), (Px{255, 255, 255, 255}));
    // The attribute reports the sketch's own size, which stays 32 by 32 while the supersampled
    // buffer is 64 by 64.
    t_atom_long size[2] = {0, 0};
    object_attr_getlong_array(x, gensym("size"), 2, size);
    EXPECT_EQ(size[0], 32);
    EXPECT_EQ(size[1], 32);
    // The platform image shares the buffer.
    EXPECT_NE(object_method(x, gensym("getoffscreen")), nullptr);
}

TEST_F(Sketch, SizesAreClampedAtCreationAndByTheAttribute)
{
    struct Case {
        std::initializer_list<Arg> args;
        long w, h;
    };
    // Creation arguments are held within 8 to 2048: 5 becomes 8 and 5000 becomes 2048. Unlike the
    // attribute below, a single argument sets the width alone and leaves the height at its default
    // of 32.
    for (const Case &k : {Case{{5.0, 5000.0}, 8, 2048}, Case{{100.0}, 100, 32}, Case{{-3.0, 10.0}, 8, 10}}) {
        t_object *s = make("sketch", k.args);
        ASSERT_NE(s, nullptr);
        t_atom_long size[2];
        object_attr_getlong_array(s, gensym("size"), 2, size);
        EXPECT_EQ(size[0], k.w);
        EXPECT_EQ(size[1], k.h);
        object_free(s);
    }
    // The attribute: one value is both sides; values reach the allocation
    // only within 1..2048.
    struct AttrCase {
        std::vector<t_atom_long> values;
        long w, h;
    };
    // The lower limit is 1 here, not the 8 used at creation, so {-5, 0} gives 1 by 1. Each value
    // is limited by itself: {3000, 7} keeps its 7.
    for (const AttrCase &k : {AttrCase{{100}, 100, 100}, AttrCase{{-5, 0}, 1, 1}, AttrCase{{3000, 7}, 2048, 7}}) {
        object_attr_setlong_array(x, gensym("size"), long(k.values.size()), k.values.data());
        t_atom_long size[2];
        object_attr_getlong_array(x, gensym("size"), 2, size);
        EXPECT_EQ(size[0], k.w);
        EXPECT_EQ(size[1], k.h);
        // The native image is asked for again after each resize instead of being kept, since the
        // buffer dimensions change with the size. Supersampling is still on, so a side of 2048
        // needs 4096 buffer pixels.
        ASSERT_NE(native(x), nullptr);
        EXPECT_EQ(native(x)->width, 2 * k.w);
        EXPECT_EQ(native(x)->height, 2 * k.h);
    }
}

TEST_F(Sketch, FsaaAndItsVetoSetTheBufferSize)
{
    object_attr_setlong(x, gensym("fsaa"), 0);
    EXPECT_EQ(native(x)->width, 32);
    EXPECT_EQ(object_attr_getlong(x, gensym("fsaa")), 0);
    object_attr_setlong(x, gensym("fsaa"), 1);
    EXPECT_EQ(native(x)->width, 64);
    // The veto overrides the attribute without forgetting it: once it is lifted, the buffer goes
    // back to 64 although fsaa was not set again.
    object_method(x, gensym("nofsaa"), 1L);
    EXPECT_EQ(native(x)->width, 32);
    EXPECT_EQ(object_attr_getlong(x, gensym("fsaa")), 0); // the supersampled state
    object_method(x, gensym("nofsaa"), 0L);
    EXPECT_EQ(native(x)->width, 64);
    EXPECT_EQ(object_attr_getlong(x, gensym("fsaa")), 1);
}

TEST_F(Sketch, DefaultModeOutsideTheThreeDrawsIn2D)
{
    // 7 is stored as 0, so reading the attribute back shows the mode in effect and not the value
    // that was sent.
    object_attr_setlong(x, gensym("defaultmode"), 7);
    EXPECT_EQ(object_attr_getlong(x, gensym("defaultmode")), 0);
    EXPECT_EQ(integer(GL_DEPTH_TEST), 0);
    object_attr_setlong(x, gensym("defaultmode"), 1);
    EXPECT_EQ(object_attr_getlong(x, gensym("defaultmode")), 1);
    // No reset or drawing message comes between, so setting the attribute has to apply the mode to
    // the GL state at once.
    EXPECT_EQ(integer(GL_DEPTH_TEST), 1);
    EXPECT_EQ(integer(GL_LIGHTING), 1);
}

TEST_F(Sketch, ClearsAndFillsRectanglesWhereThe2DModePutsThem)
{
    send(x, "glclearcolor", {0.0, 0.0, 1.0, 1.0});
    send(x, "glclear");
    // Finishes the pending GL work before the pixels are read back from the buffer.
    send(x, "glfinish");
    expectNear(pixel(0, 0), {0, 0, 1, 1});
    expectNear(pixel(31, 31), {0, 0, 1, 1});

    send(x, "glclearcolor", {1.0, 1.0, 1.0, 1.0});
    send(x, "glclear");
    send(x, "glcolor", {1.0, 0.0, 0.0});
    // The right half of the upper half (world y up, screen y down).
    send(x, "glrect", {0.0, 0.0, 1.0, 1.0});
    // With no begin open, glend only finishes, so it serves here in place of glfinish.
    send(x, "glend");
    // World 0 to 1 covers columns 16 to 32 and rows 0 to 16 of the 32 by 32 sketch. 24, 8 is the
    // middle of that area; the other two probes lie to its left and below it.
    expectNear(pixel(24, 8), {1, 0, 0, 1});
    expectNear(pixel(8, 8), {1, 1, 1, 1});
    expectNear(pixel(24, 24), {1, 1, 1, 1});
}

TEST_F(Sketch, ALitSphereIsBrighterAtItsCentreThanAtItsRim)
{
    send(x, "default3d");
    send(x, "glclearcolor", {0.0, 0.0, 0.0, 1.0});
    send(x, "glclear");
    send(x, "glcolor", {1.0, 1.0, 1.0});
    send(x, "sphere", {0.6});
    // The radius is 0.6, so a point at 0.55 projects just inside the silhouette. Asking the sketch
    // for the column keeps the test free of assumptions about the 3D projection.
    std::vector<double> rim = ask(x, "worldtoscreen", {0.55, 0.0, 0.0});
    ASSERT_EQ(rim.size(), 3u);
    const std::vector<double> centre = pixel(16, 16), edge = pixel(long(rim[0]), 16);
    EXPECT_GT(centre[0], 0.9);
    // The background is black, so some brightness at the edge proves that the probe hit the
    // sphere; without this the comparison below could pass on the background.
    EXPECT_GT(edge[0], 0.05) << "the rim is on the sphere";
    EXPECT_LT(edge[0], centre[0] - 0.2);
}

TEST_F(Sketch, ProjectsBetweenWorldAndScreen)
{
    std::vector<double> s = ask(x, "worldtoscreen", {0.0, 0.0, 0.0});
    ASSERT_EQ(s.size(), 3u);
    // The world origin falls on the middle of the 32 by 32 sketch, and its depth lies strictly
    // between the near plane at 0 and the far plane at 1.
    EXPECT_DOUBLE_EQ(s[0], 16);
    EXPECT_DOUBLE_EQ(s[1], 16);
    EXPECT_GT(s[2], 0);
    EXPECT_LT(s[2], 1);
    expectNear(ask(x, "screentoworld", {16.0, 16.0}), {0, 0, 0}, 1e-4);
    // One world unit is half the height; screen y runs downwards.
    s = ask(x, "worldtoscreen", {1.0, 0.5, 0.0});
    // Half the height is 16 pixels, so x is 16 + 1 * 16 = 32 and y is 16 - 0.5 * 16 = 8.
    EXPECT_DOUBLE_EQ(s[0], 32);
    EXPECT_DOUBLE_EQ(s[1], 8);
    // The same mapping backwards: (8 - 16) / 16 and (16 - 24) / 16 both give -0.5, and without a
    // depth argument the point comes back at z 0.
    expectNear(ask(x, "screentoworld", {8.0, 24.0}), {-0.5, -0.5, 0}, 1e-4);
    // The depth under the middle after a clear is the far plane.
    const std::vector<double> depth = ask(x, "depthatpixel", {16.0, 16.0});
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_NEAR(depth[0], 1.0, 1e-6);
}

TEST_F(Sketch, PixelsReadAndWriteTheBufferDirectly)
{
    expectNear(pixel(0, 0), {1, 1, 1, 1});
    // Reads outside the picture give opaque black. Column 32 is the first one past the right edge.
    expectNear(pixel(-1, 0), {0, 0, 0, 1});
    expectNear(pixel(32, 5), {0, 0, 0, 1});
    send(x, "setpixel", {3.0, 4.0, 1.0, 0.0, 0.0, 1.0});
    t_sketch_native_image *im = native(x);
    // Sketch pixel 3, 4 covers buffer columns 6 and 7 and rows 8 and 9, and all four take the
    // colour.
    for (long by : {8L, 9L})
        for (long bx : {6L, 7L})
            EXPECT_EQ(bufferPixel(im, bx, by), (Px{255, 0, 0, 255})) << bx << "," << by;
    // One neighbour on each side of the block, to catch a write that is one pixel too wide or
    // shifted.
    for (auto [bx, by] : {std::pair{5L, 8L}, {8L, 8L}, {6L, 7L}, {6L, 10L}})
        EXPECT_EQ(bufferPixel(im, bx, by), (Px{255, 255, 255, 255})) << bx << "," << by;
    expectNear(pixel(3, 4), {1, 0, 0, 1});
    // Outside nothing is written.
    send(x, "setpixel", {32.0, 0.0, 0.0, 0.0, 0.0, 1.0});
    // Had the two writes been clamped to the edge instead of dropped, they would have turned
    // buffer pixels 63, 0 and 0, 0 black.
    send(x, "setpixel", {-1.0, 0.0, 0.0, 0.0, 0.0, 1.0});
    EXPECT_EQ(bufferPixel(im, 63, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(bufferPixel(im, 0, 0), (Px{255, 255, 255, 255}));
    // The supersampled read averages the 2 by 2 block.
    im->pixels[8 * im->rowstride + 6 * 4 + 2] = 0; // one of the four loses its red
    expectNear(pixel(3, 4), {0.75, 0, 0, 1});
    // A coordinate so far off that doubling it wraps around is still outside.
    t_atom far[2];
    // Doubled in 64 bits this wraps around to 6, a valid buffer column holding white, so a bounds
    // check made after the doubling would return 1 instead of 0.
    atom_setlong(far, t_atom_long(INT64_MIN + 3));
    atom_setlong(far + 1, 0);
    t_atom rv;
    atom_setlong(&rv, 0);
    // The message is built by hand because ask passes doubles, and a double cannot hold INT64_MIN
    // + 3 exactly: it would round to INT64_MIN.
    object_method_typed(x, gensym("getpixel"), 2, far, &rv);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    long n = 0;
    t_atom *got = nullptr;
    atomarray_getatoms(static_cast<t_atomarray *>(atom_getobj(&rv)), &n, &got);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(atom_getfloat(got), 0.0) << "read a pixel inside the picture";
    EXPECT_EQ(atom_getfloat(got + 3), 1.0);
    // The reply is an array object that belongs to the caller, so the test frees it.
    object_free(atom_getobj(&rv));
}

TEST_F(Sketch, TextPutsInkAndAdvancesThePenWhenLeftAligned)
{
    // Counts dark pixels over the whole buffer. The background is white, so whatever is counted
    // was drawn, and the counts are in buffer pixels, four to each sketch pixel.
    auto ink = [&] {
        long n = 0;
        t_sketch_native_image *im = native(x);
        for (long y = 0; y < im->height; ++y)
            for (long px = 0; px < im->width; ++px)
                n += bufferPixel(im, px, y).r < 128;
        return n;
    };
    send(x, "fontsize", {12.0});
    send(x, "moveto", {-0.9, 0.0});
    send(x, "text", {"Hello"});
    EXPECT_GT(ink(), 20);
    const float afterLeft = reinterpret_cast<t_sketch *>(x)->pen[0];
    // The pen is in world units, and at 16 pixels a unit the required advance of 0.2 is just over
    // 3 pixels, a cautious lower bound for five letters.
    EXPECT_GT(afterLeft, -0.9f + 0.2f);
    const std::vector<double> info = ask(x, "gettextinfo", {"Hello"});
    ASSERT_EQ(info.size(), 2u);
    EXPECT_GT(info[0], 10);
    EXPECT_GT(info[1], 5);
    for (const char *align : {"right", "center"}) {
        send(x, "textalign", {align});
        send(x, "moveto", {0.0, 0.0});
        send(x, "text", {"Hi"});
        // Only left-aligned text moves the pen; for the other alignments it stays where moveto put
        // it.
        EXPECT_NEAR(reinterpret_cast<t_sketch *>(x)->pen[0], 0.f, 1e-3) << align;
    }
}

TEST_F(Sketch, FontSettings)
{
    auto *s = reinterpret_cast<t_sketch *>(x);
    EXPECT_EQ(s->fontname, gensym("Geneva"));
    send(x, "font", {"Arial"});
    EXPECT_EQ(s->fontname, gensym("Arial"));
    // The generic name is translated to Geneva, the same font a new sketch starts with. Arial is
    // set in between so that the change back can be seen.
    send(x, "font", {"Sans Serif"});
    EXPECT_EQ(s->fontname, gensym("Geneva"));
    send(x, "fontsize", {0.5});
    // Sizes below 1 are raised to 1.
    EXPECT_EQ(s->fontsize, 1.f);
    send(x, "textalign", {"center"});
    EXPECT_EQ(s->halign, gensym("center"));
    // A single argument sets the horizontal alignment; the vertical one is bottom afterwards.
    EXPECT_EQ(s->valign, gensym("bottom"));
}

TEST_F(Sketch, BindsAnImageAsAPowerOfTwoTexture)
{
    t_object *img = make("sketch_image", {100.0, 30.0});
    ASSERT_NE(img, nullptr);
    // Each side is taken up to a power of two: 100 becomes 128 and 30 becomes 32.
    send(x, "glbindtexture", {static_cast<void *>(img)});
    GLint w = 0, h = 0;
    send(x, "setcontext");
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 32);
    double m[16];
    gl.GetDoublev(GL_TEXTURE_MATRIX, m);
    // The texture matrix scales by the used part, 100 / 128 = 0.78125 and 30 / 32 = 0.9375, so
    // that texture coordinates from 0 to 1 span the image and not the padding.
    EXPECT_NEAR(m[0], 0.78125, 1e-6);
    EXPECT_NEAR(m[5], 0.9375, 1e-6);
    // Setting the texture matrix needs a change of matrix mode. If it were not changed back, later
    // transform messages would act on the texture instead of the model.
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_TRUE(gl.IsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
    // Width 1 gives 4; another object binds nothing.
    t_object *thin = make("sketch_image", {1.0, 1.0});
    send(x, "glbindtexture", {static_cast<void *>(thin)});
    send(x, "setcontext");
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 4);
    t_object *other = make("sketch");
    send(x, "glbindtexture", {static_cast<void *>(other)});
    // Making the second sketch made its context current, so x's own has to come back before the
    // query. The width of 4 is still that of the thin image, which shows that the binding was left
    // alone.
    send(x, "setcontext");
    gl.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 4);
    object_free(other);
    object_free(thin);
    object_free(img);
}

// ---- GL errors ----

// A GL that reports an invalid operation once, after the depth test is set.
SketchGL s_real;
// Armed when the depth test is switched either way, and cleared by the one report in fakeGetError.
bool s_depthSet = false;
void fakeEnable(GLenum cap)
{
    s_depthSet = s_depthSet || cap == GL_DEPTH_TEST;
    s_real.Enable(cap);
}
// Armed here as well as in fakeEnable because the 2D mode turns the depth test off.
void fakeDisable(GLenum cap)
{
    s_depthSet = s_depthSet || cap == GL_DEPTH_TEST;
    s_real.Disable(cap);
}
// The real error is fetched even when a made-up one is returned, so it does not linger in GL.
// Clearing the flag first means the next call reports the real state, and a caller that reads
// until there is no error comes to an end.
GLenum fakeGetError()
{
    const GLenum real = s_real.GetError();
    if (s_depthSet) {
        s_depthSet = false;
        return GL_INVALID_OPERATION;
    }
    return real;
}

TEST_F(Sketch, GLErrorsArePostedWithTheirGroupLabel)
{
    // The function table is shared, so the entries are replaced in place and put back right after
    // the one message under test. That happens before the assertions, because a failed one would
    // return early and leave the fakes installed.
    auto *table = const_cast<SketchGL *>(sketch_gl());
    s_real = *table;
    table->Enable = fakeEnable;
    table->Disable = fakeDisable;
    table->GetError = fakeGetError;
    kivtest::PostCapture capture;
    send(x, "default2d");
    *table = s_real;
    std::vector<std::string> errors;
    // Keeps the lines of kind 1 and drops other output, so the test can ask for exactly one error.
    for (const auto &l : capture.lines())
        if (l.kind == 1)
            errors.push_back(l.text);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "sketch - depthtest:: GL Error: Invalid operation");

    // A real one: a stack underflow is reported by the next labelled check.
    capture.clear();
    // The modelview stack holds a single matrix here, so the pop underflows. GL keeps the error
    // until it is read, and default2d's first check finds it: the label tells where an error was
    // noticed, not which call caused it.
    send(x, "glpopmatrix");
    send(x, "default2d");
    errors.clear();
    for (const auto &l : capture.lines())
        if (l.kind == 1)
            errors.push_back(l.text);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "sketch - sketch poly_mode:: GL Error: Stack underflow");
}

// ---- command messages and tables ----

TEST_F(Sketch, EnumerationTables)
{
    // One message, one GL state to read afterwards and the value wanted. A message that sets two
    // states has a row for each and is sent again for the second.
    struct Case {
        const char *msg;
        std::initializer_list<Arg> args;
        GLenum query;
        GLint want;
    };
    // Arguments may be names or numbers, and each is looked up by itself: in {"nonsense", 4.0} the
    // unknown source becomes GL_ZERO while the 4 still selects the destination. Unknown names and
    // numbers out of range fall back to a fixed entry for that message, as 7 does to GL_BACK for
    // glcullface. The stipple pattern keeps its low 16 bits, so 65536 + 7 gives 7.
    const Case cases[] = {
        {"glblendfunc", {}, GL_BLEND_SRC, GL_SRC_ALPHA},
        {"glblendfunc", {}, GL_BLEND_DST, GL_ONE_MINUS_SRC_ALPHA},
        {"glblendfunc", {"one", 0.0}, GL_BLEND_SRC, GL_ONE},
        {"glblendfunc", {"one", 0.0}, GL_BLEND_DST, GL_ZERO},
        {"glblendfunc", {"nonsense", 4.0}, GL_BLEND_SRC, GL_ZERO},
        {"glblendfunc", {"nonsense", 4.0}, GL_BLEND_DST, GL_ONE_MINUS_DST_COLOR},
        {"glcullface", {3.0}, GL_CULL_FACE_MODE, GL_FRONT_AND_BACK},
        {"glcullface", {"front_and_back"}, GL_CULL_FACE_MODE, GL_FRONT_AND_BACK},
        {"glcullface", {2.0}, GL_CULL_FACE_MODE, GL_FRONT},
        {"glcullface", {7.0}, GL_CULL_FACE_MODE, GL_BACK},
        {"glhint", {"perspective_correction", "nicest"}, GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST},
        {"glhint", {"fog", "fastest"}, GL_FOG_HINT, GL_FASTEST},
        {"glhint", {"fog", "dont_care"}, GL_FOG_HINT, GL_DONT_CARE},
        {"glmatrixmode", {1.0}, GL_MATRIX_MODE, GL_PROJECTION},
        {"glmatrixmode", {"texture"}, GL_MATRIX_MODE, GL_TEXTURE},
        {"glmatrixmode", {9.0}, GL_MATRIX_MODE, GL_MODELVIEW},
        {"glshademodel", {0.0}, GL_SHADE_MODEL, GL_FLAT},
        {"glshademodel", {"smooth"}, GL_SHADE_MODEL, GL_SMOOTH},
        {"glshademodel", {"other"}, GL_SHADE_MODEL, GL_FLAT},
        {"gllogicop", {"and_inverse"}, GL_LOGIC_OP_MODE, GL_AND_REVERSE},
        {"gllogicop", {"bogus"}, GL_LOGIC_OP_MODE, GL_COPY},
        {"glcolormaterial", {1.0, "diffuse"}, GL_COLOR_MATERIAL_FACE, GL_BACK},
        {"glcolormaterial", {1.0, "diffuse"}, GL_COLOR_MATERIAL_PARAMETER, GL_DIFFUSE},
        {"glcolormaterial", {3.0}, GL_COLOR_MATERIAL_FACE, GL_FRONT_AND_BACK},
        {"glcolormaterial", {3.0}, GL_COLOR_MATERIAL_PARAMETER, GL_AMBIENT_AND_DIFFUSE},
        {"glcolormaterial", {2.0}, GL_COLOR_MATERIAL_FACE, GL_FRONT},
        {"glpolygonmode", {"front_and_back", "line"}, GL_POLYGON_MODE, GL_LINE},
        {"glpolygonmode", {"front_and_back"}, GL_POLYGON_MODE, GL_FILL},
        {"gllinestipple", {}, GL_LINE_STIPPLE_PATTERN, 240},
        {"gllinestipple", {3.0, 65536.0 + 7}, GL_LINE_STIPPLE_PATTERN, 7},
        {"gllinestipple", {3.0, 65536.0 + 7}, GL_LINE_STIPPLE_REPEAT, 3},
        {"gltexparameter", {"min_filter", "nearest"}, GL_TEXTURE_2D, -1},
    };
    for (const Case &k : cases) {
        if (k.want < 0)
            continue;
        SCOPED_TRACE(testing::Message() << k.msg << " -> " << k.want);
        send(x, k.msg, k.args);
        EXPECT_EQ(integer(k.query), k.want);
    }
    send(x, "glmatrixmode", {"modelview"});
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Sketch, CapabilitiesOnlyFromTheTable)
{
    struct Case {
        const char *name;
        GLenum cap;
    };
    for (const Case &k : {Case{"fog", GL_FOG}, Case{"cull_face", GL_CULL_FACE}, Case{"light3", GL_LIGHT3},
                          Case{"clip_plane5", GL_CLIP_PLANE5}, Case{"texture_gen_q", GL_TEXTURE_GEN_Q},
                          Case{"polygon_offset_fill", GL_POLYGON_OFFSET_FILL}, Case{"color_logic_op", GL_COLOR_LOGIC_OP}}) {
        // Each capability is switched on and off again, so none is left on to influence the ones
        // after it.
        send(x, "glenable", {k.name});
        EXPECT_TRUE(integer(k.cap)) << k.name;
        send(x, "gldisable", {k.name});
        EXPECT_FALSE(integer(k.cap)) << k.name;
    }
    send(x, "glenable", {"no_such_capability"});
    // A bare number is no capability name and is ignored. Had either bad argument been passed on
    // to glEnable, GL would have recorded an invalid enum.
    send(x, "glenable", {3.0});
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR)); // nothing was issued
}

TEST_F(Sketch, ColourLightsPlanesAndViewports)
{
    send(x, "glcolor", {1.0, 0.0, 0.0});
    auto *s = reinterpret_cast<t_sketch *>(x);
    // Three components leave alpha at 1; a fourth sets it.
    EXPECT_EQ(std::vector<float>(s->color, s->color + 4), (std::vector<float>{1, 0, 0, 1}));
    send(x, "glcolor", {1.0, 0.0, 0.0, 0.5});
    EXPECT_EQ(std::vector<float>(s->color, s->color + 4), (std::vector<float>{1, 0, 0, 0.5f}));
    send(x, "setcontext");
    GLfloat f[4];
    // The colour also goes into the diffuse material of the back faces, so it holds when lighting
    // is on, where the current colour alone would not be enough.
    gl.GetMaterialfv(GL_BACK, GL_DIFFUSE, f);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1, 0, 0, 0.5f}));
    gl.GetFloatv(GL_CURRENT_COLOR, f);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1, 0, 0, 0.5f}));

    // Light positions are in eye coordinates: load the identity first.
    send(x, "glloadidentity");
    send(x, "gllight", {"light1", "position", 1.0, 2.0, 3.0});
    send(x, "setcontext");
    gl.GetLightfv(GL_LIGHT1, GL_POSITION, f);
    // The position was sent without its fourth value, which becomes 0; to GL that means a
    // directional light and not one at a point.
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1, 2, 3, 0}));
    // The first number picks the plane and the rest are its equation, with the missing last term
    // 0. GL transforms planes by the modelview matrix too, so this relies on the identity loaded
    // above.
    send(x, "glclipplane", {2.0, 0.0, 1.0, 0.0});
    send(x, "setcontext");
    GLdouble plane[4];
    gl.GetClipPlane(GL_CLIP_PLANE2, plane);
    EXPECT_EQ(std::vector<double>(plane, plane + 4), (std::vector<double>{0, 1, 0, 0}));

    GLint v[4];
    send(x, "glviewport", {0.0, 0.0, 100.0, 100.0});
    gl.GetIntegerv(GL_VIEWPORT, v);
    // On a supersampled sketch the viewport is doubled from 100 to 200 and the line width from 1.5
    // to 3, while the scissor box arrives as given.
    EXPECT_EQ(v[2], 200);
    EXPECT_EQ(v[3], 200);
    send(x, "glscissor", {0.0, 0.0, 100.0, 100.0});
    gl.GetIntegerv(GL_SCISSOR_BOX, v);
    EXPECT_EQ(v[2], 100);
    send(x, "gllinewidth", {1.5});
    gl.GetFloatv(GL_LINE_WIDTH, f);
    EXPECT_EQ(f[0], 3.f);
    // A matrix with missing entries keeps the identity's.
    send(x, "glloadmatrix", {2.0});
    double m[16];
    gl.GetDoublev(GL_MODELVIEW_MATRIX, m);
    EXPECT_EQ(m[0], 2);
    EXPECT_EQ(m[5], 1);
    EXPECT_EQ(m[15], 1);
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Sketch, FogSetsItsModeAndTheNamedParameter)
{
    struct Case {
        std::initializer_list<Arg> args;
        GLint mode;
        GLenum pname;
        float value;
    };
    // The value goes to the density unless a third argument names another parameter, and a missing
    // value counts as 0. An unknown mode name gives linear fog.
    for (const Case &k : {Case{{"exp", 0.25}, GL_EXP, GL_FOG_DENSITY, 0.25f},
                          Case{{"exp2"}, GL_EXP2, GL_FOG_DENSITY, 0.f},
                          Case{{"linear", 3.0, "start"}, GL_LINEAR, GL_FOG_START, 3.f},
                          Case{{"whatever", 9.0, "end"}, GL_LINEAR, GL_FOG_END, 9.f}}) {
        send(x, "glfog", k.args);
        EXPECT_EQ(integer(GL_FOG_MODE), k.mode);
        // Starts at a value no case expects, so a query that writes nothing cannot pass as the 0
        // of the second case.
        GLfloat v = -1;
        gl.GetFloatv(k.pname, &v);
        EXPECT_EQ(v, k.value);
        EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
    }
}

TEST_F(Sketch, BeginAndEndPairUp)
{
    // A second begin ends the first; an end without a begin only finishes.
    send(x, "glbegin", {"points"});
    send(x, "glvertex", {0.5, 0.25, 0.0});
    send(x, "glbegin", {"lines"});
    send(x, "glend");
    send(x, "glend");
    send(x, "setcontext");
    // A begin inside an open begin, or an end without one, is an invalid operation in GL, so no
    // error means that the sketch kept the pairs even.
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
    auto *s = reinterpret_cast<t_sketch *>(x);
    // glvertex moves the pen as well, so it rests on the only vertex sent.
    EXPECT_EQ(s->pen[0], 0.5f);
    EXPECT_EQ(s->pen[1], 0.25f);
    // Unknown primitive names draw lines: two vertices make one line.
    send(x, "setcontext");
    // GL writes into this buffer until feedback mode is left, so it has to stay in place for that
    // long.
    static std::vector<GLfloat> buf(256);
    gl.FeedbackBuffer(GLsizei(buf.size()), GL_3D, buf.data());
    gl.RenderMode(GL_FEEDBACK);
    send(x, "glbegin", {"nonsense"});
    send(x, "glvertex", {0.0, 0.0, 0.0});
    send(x, "glvertex", {0.5, 0.0, 0.0});
    send(x, "glend");
    // Leaving feedback mode returns the number of floats written; a negative result would mean
    // that the buffer was too small.
    const GLint n = gl.RenderMode(GL_RENDER);
    ASSERT_GT(n, 0);
    // Tokens are stored as floats. The reset form marks a line at which the stipple pattern starts
    // anew, so either one counts as a line.
    EXPECT_TRUE(GLint(buf[0]) == GL_LINE_TOKEN || GLint(buf[0]) == GL_LINE_RESET_TOKEN) << buf[0];
}

// ---- shapes ----

TEST_F(Sketch, PenMessagesMoveThePen)
{
    auto *s = reinterpret_cast<t_sketch *>(x);
    send(x, "moveto", {1.0, 2.0});
    send(x, "lineto", {3.0, 4.0});
    // lineto is absolute, and without a third value z is 0. The next two messages are relative: 3
    // + 1 and 4 + 1 give 4, 5, and then -1, 0, 2 leads to 3, 5, 2.
    EXPECT_EQ(std::vector<float>(s->pen, s->pen + 3), (std::vector<float>{3, 4, 0}));
    send(x, "line", {1.0, 1.0});
    EXPECT_EQ(std::vector<float>(s->pen, s->pen + 3), (std::vector<float>{4, 5, 0}));
    send(x, "move", {-1.0, 0.0, 2.0});
    EXPECT_EQ(std::vector<float>(s->pen, s->pen + 3), (std::vector<float>{3, 5, 2}));
    send(x, "shapeslice", {10.0});
    EXPECT_EQ(s->slices[0], 10);
    // A single count serves both directions. With two, the second entry takes the second count,
    // while the fourth follows the first.
    EXPECT_EQ(s->slices[1], 10);
    send(x, "shapeslice", {6.0, 3.0});
    EXPECT_EQ(s->slices[1], 3);
    EXPECT_EQ(s->slices[3], 6);
    send(x, "shapeprim", {"triangle_fan"});
    // The table knows the fan as tri_fan; the longer GL-like spelling is unknown and falls back to
    // quad strips.
    EXPECT_EQ(s->shapeprim, GL_QUAD_STRIP);
    send(x, "shapeprim", {"tri_fan"});
    EXPECT_EQ(s->shapeprim, GL_TRIANGLE_FAN);
}

TEST_F(Sketch, ShapesDrawTheirVertexCounts)
{
    // With points as the shape primitive every tessellated vertex is one
    // feedback point.
    send(x, "shapeslice", {10.0});
    send(x, "shapeprim", {"points"});
    struct Case {
        const char *msg;
        std::initializer_list<Arg> args;
        int points;
    };
    // Ten slices make 10 strips of 11 steps with 2 vertices each, which is 220. The cube uses half
    // the slices on each of its faces: 6 faces of 5 strips, 6 steps and 2 vertices make 360.
    for (const Case &k : {Case{"sphere", {0.3}, 10 * 11 * 2}, Case{"cylinder", {0.3, 0.2, 0.3}, 220},
                          Case{"torus", {0.2, 0.05}, 220}, Case{"plane", {0.3}, 220},
                          Case{"cube", {0.3}, 6 * 5 * 6 * 2}, Case{"roundedplane", {0.1, 0.3}, 4 * 22 + 220}}) {
        SCOPED_TRACE(k.msg);
        EXPECT_EQ(feedback(gl, x, k.msg, k.args).points, k.points);
    }
    // The rounded plane's corners are fans of 2 * stacks + 1 arc points.
    EXPECT_EQ(feedback(gl, x, "roundedplane", {0.1, 0.3}).polygons, 4 * 20);

    send(x, "shapeslice", {40.0});
    Feedback f = feedback(gl, x, "circle", {0.5});
    EXPECT_EQ(f.polygons, 40); // a fan of the centre and 41 rim points
    // The slice count does not shrink with the angle: half a circle is still cut into 40 segments.
    f = feedback(gl, x, "framecircle", {0.5, 0.0, 180.0});
    EXPECT_EQ(f.lines, 40); // 41 points
    f = feedback(gl, x, "frameellipse", {0.5, 0.2});
    EXPECT_EQ(f.lines, 40);

    // Without an argument no slices are left, so the shapes draw nothing.
    send(x, "shapeslice");
    EXPECT_EQ(feedback(gl, x, "sphere", {0.3}).points, 0);
    EXPECT_EQ(feedback(gl, x, "circle", {0.3}).polygons, 0);
    // A cube of one slice draws nothing but keeps the matrix stack even.
    send(x, "shapeslice", {1.0});
    // Taken before the cube so that an early exit between push and pop would show as a deeper
    // stack afterwards. The matrix mode is checked for the same reason.
    const GLint depth = integer(GL_MODELVIEW_STACK_DEPTH);
    EXPECT_EQ(feedback(gl, x, "cube").points, 0);
    EXPECT_EQ(integer(GL_MODELVIEW_STACK_DEPTH), depth);
    EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
}

TEST_F(Sketch, CornerShapesAndTheirNormals)
{
    send(x, "setcontext");
    // Only more than zero is asked for, because GL may feed a quad back as one polygon or as two
    // triangles.
    EXPECT_EQ(feedback(gl, x, "quad", {-0.5, -0.5, 0.0, 0.5, -0.5, 0.0, 0.5, 0.5, 0.0, -0.5, 0.5, 0.0}).polygons > 0,
              true);
    // The outline is closed: four corners give four lines, and the triangle below gives three.
    EXPECT_EQ(feedback(gl, x, "framequad", {-0.5, -0.5, 0.0, 0.5, -0.5, 0.0, 0.5, 0.5, 0.0, -0.5, 0.5, 0.0}).lines, 4);
    EXPECT_EQ(feedback(gl, x, "frametri", {0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.5, 0.0}).lines, 3);
    EXPECT_EQ(feedback(gl, x, "linesegment", {0.0, 0.0, 0.0, 0.5, 0.0, 0.0}).lines, 1);
    EXPECT_EQ(feedback(gl, x, "point", {0.1, 0.1}).points, 1);
    GLfloat n[4];
    // Counter-clockwise in the xy plane faces +z; collinear points give no normal.
    send(x, "tri", {0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.5, 0.0});
    send(x, "setcontext");
    // The normal stays current after the triangle is drawn, so it can be read back. Edges 0.5, 0,
    // 0 and 0, 0.5, 0 have the cross product 0, 0, 0.25, which is scaled to length 1.
    gl.GetFloatv(GL_CURRENT_NORMAL, n);
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 1}));
    send(x, "tri", {0.0, 0.0, 0.0, 0.1, 0.0, 0.0, 0.2, 0.0, 0.0});
    send(x, "setcontext");
    gl.GetFloatv(GL_CURRENT_NORMAL, n);
    // The cross product is zero here, and dividing by its length would give NaN; the normal has to
    // come out as plain zeros instead.
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 0}));
}

// ---- strokes ----

TEST_F(Sketch, LineStrokesSampleTheirSpline)
{
    struct Case {
        std::vector<std::vector<Arg>> steps; // messages after "beginstroke"
        int lines;
    };
    // Begins a line stroke, sends it the given messages and records what endstroke draws. Only
    // endstroke runs in feedback mode, since the drawing happens there and not as the points
    // arrive.
    auto run = [&](const std::vector<std::pair<const char *, std::vector<t_atom>>> &msgs) {
        send(x, "beginstroke");
        for (const auto &m : msgs) {
            // A copy, because the call takes a pointer to atoms it may change and the list is
            // const.
            std::vector<t_atom> v = m.second;
            object_method_typed(x, gensym(m.first), long(v.size()), v.data(), nullptr);
        }
        return feedback(gl, x, "endstroke", {}, true);
    };
    // Two points: one interval of 20 segments, 21 samples.
    Feedback f = run({{"strokepoint", atoms({-0.5, 0.0})}, {"strokepoint", atoms({0.5, 0.0})}});
    EXPECT_EQ(f.lines, 20);
    f = run({{"strokeparam", atoms({"segments", 0.0})}, {"strokepoint", atoms({-0.5, 0.0})},
             {"strokepoint", atoms({0.5, 0.0})}});
    // A count of 0 is raised to 1, so the two points are still joined by a line.
    EXPECT_EQ(f.lines, 1);
    // Three points: two intervals, each sampled at both ends (42 samples).
    f = run({{"strokepoint", atoms({-0.5, 0.0})}, {"strokepoint", atoms({0.0, 0.3})}, {"strokepoint", atoms({0.5, 0.0})}});
    // 42 samples in one strip make 41 lines. One of them has no length: it joins the end of the
    // first interval to the start of the second, at the same point.
    EXPECT_EQ(f.lines, 41);
    f = run({{"strokepoint", atoms({-0.5, 0.0})}});
    EXPECT_EQ(f.lines, 0);
    // A segment count whose samples could never be held draws nothing, at once.
    for (double segments : {1e15, 9.2e18}) {
        f = run({{"strokeparam", atoms({"segments", segments})}, {"strokepoint", atoms({-0.5, 0.0})},
                 {"strokepoint", atoms({0.5, 0.0})}});
        EXPECT_EQ(f.lines, 0) << segments;
    }

    // Colour before the first point: all red; after it: from black to red.
    f = run({{"strokeparam", atoms({"color", 1.0, 0.0, 0.0})}, {"strokepoint", atoms({-0.5, 0.0})},
             {"strokepoint", atoms({0.5, 0.0})}});
    // Asserted first because the checks below index the list. An entry holds the RGBA of both ends
    // of a line, so 0 is the red at its start and 4 the red at its end.
    ASSERT_EQ(f.lineColors.size(), 20u);
    EXPECT_FLOAT_EQ(f.lineColors.front()[0], 1);
    EXPECT_FLOAT_EQ(f.lineColors.back()[4], 1);
    f = run({{"strokepoint", atoms({-0.5, 0.0})}, {"strokeparam", atoms({"color", 1.0, 0.0, 0.0})},
             {"strokepoint", atoms({0.5, 0.0})}});
    ASSERT_EQ(f.lineColors.size(), 20u);
    EXPECT_FLOAT_EQ(f.lineColors.front()[0], 0);
    EXPECT_FLOAT_EQ(f.lineColors.back()[4], 1);
    // The cubic through black, red, red, red: 1 - (1 - t)^3 halfway.
    EXPECT_NEAR(f.lineColors[10][0], 0.875f, 1e-3);
    // endstroke leaves no open stroke behind.
    EXPECT_EQ(reinterpret_cast<t_sketch *>(x)->stroke, nullptr);
}

TEST_F(Sketch, Basic2dStrokesChooseTheirPath)
{
    // Parameters before the first point hold for the whole stroke.
    auto begin2d = [&](std::initializer_list<std::initializer_list<Arg>> params = {}) {
        send(x, "beginstroke", {"basic2d"});
        send(x, "strokeparam", {"scale", 0.2});
        for (const auto &p : params)
            send(x, "strokeparam", p);
        send(x, "strokepoint", {-0.5, 0.0});
        send(x, "strokepoint", {0.5, 0.0});
    };
    // The single strip, its outline one loop in the fill colour.
    begin2d({{"color", 1.0, 0.0, 0.0}});
    Feedback f = feedback(gl, x, "endstroke", {}, true);
    // 20 segments make 20 quads, fed back as 40 triangles. The outline runs along 21 samples on
    // either side, and 42 points in a closed loop make 42 lines.
    EXPECT_EQ(f.polygons, 40);
    ASSERT_EQ(f.lines, 42);
    EXPECT_EQ(f.lineColors[0][0], 1.f);
    // An outline colour of its own takes the segment path: separate lines
    // per segment and two end caps, in that colour.
    begin2d({{"color", 1.0, 0.0, 0.0}, {"outcolor", 0.0, 0.0, 1.0}});
    f = feedback(gl, x, "endstroke", {}, true);
    EXPECT_EQ(f.polygons, 40);
    ASSERT_EQ(f.lines, 20 * 2 + 2);
    // The count equals the single loop's 42, so it is the colour that tells the two paths apart.
    // Entries 0 and 4 are the red of the two ends, 2 and 6 the blue.
    for (const auto &c : f.lineColors)
        EXPECT_EQ((std::vector<float>{c[0], c[2], c[4], c[6]}), (std::vector<float>{0, 1, 0, 1}));
    // Textured without an outline: the strip alone.
    send(x, "glenable", {"texture"});
    begin2d({{"outline", 0.0}});
    f = feedback(gl, x, "endstroke");
    EXPECT_EQ(f.polygons, 40);
    EXPECT_EQ(f.lines, 0);
    // Textured with an outline: the segment path.
    begin2d();
    f = feedback(gl, x, "endstroke");
    // Texturing is turned off again so that the last stroke is not affected by it.
    send(x, "gldisable", {"texture"});
    EXPECT_EQ(f.lines, 42);
    // A new stroke ends and draws the open one first.
    begin2d();
    send(x, "setcontext");
    static std::vector<GLfloat> buf(1 << 16);
    gl.FeedbackBuffer(GLsizei(buf.size()), GL_3D, buf.data());
    gl.RenderMode(GL_FEEDBACK);
    // The second beginstroke is the message that draws here, so feedback mode is set up around it.
    send(x, "beginstroke");
    EXPECT_GT(gl.RenderMode(GL_RENDER), 0);
    // The new stroke is left open on purpose of the check; TearDown then frees the sketch with it
    // still there.
    EXPECT_NE(reinterpret_cast<t_sketch *>(x)->stroke, nullptr);
}

// ---- copying between sketches ----

TEST_F(Sketch, CopyPixelsBetweenSketches)
{
    // A supersampled source into a plain sketch averages 2 by 2 blocks.
    t_object *plain = make("sketch", {8.0, 8.0});
    object_attr_setlong(plain, gensym("fsaa"), 0);
    t_sketch_native_image *src = native(x);
    src->pixels[0 * src->rowstride + 0 + 2] = 0; // one red byte of the top-left block
    send(plain, "copypixels", {static_cast<void *>(x), 0.0, 0.0, 0.0, 0.0, 2.0, 2.0});
    // (3 * 255 + 0) / 4 is 191.25, stored as 191. The neighbouring pixel comes from an untouched
    // block and stays white.
    EXPECT_EQ(bufferPixel(native(plain), 0, 0), (Px{191, 255, 255, 255}));
    EXPECT_EQ(bufferPixel(native(plain), 1, 0), (Px{255, 255, 255, 255}));
    // Both supersampled: positions double and the copy is one to one.
    t_object *big = make("sketch", {8.0, 8.0});
    // A black background makes the copied white pixels stand out from those that must not change.
    send(big, "glclearcolor", {0.0, 0.0, 0.0, 1.0});
    send(big, "glclear");
    send(big, "glfinish");
    // After the source come the target position, the source position and the size. One sketch
    // pixel at 1, 0 becomes the 2 by 2 buffer block starting at column 2.
    send(big, "copypixels", {static_cast<void *>(x), 1.0, 0.0, 0.0, 0.0, 1.0, 1.0});
    t_sketch_native_image *b = native(big);
    // The altered source pixel arrives with its red at exactly 0, so nothing was averaged. Columns
    // 1 and 4 lie on either side of the block and stay black.
    EXPECT_EQ(bufferPixel(b, 2, 0), (Px{0, 255, 255, 255}));
    EXPECT_EQ(bufferPixel(b, 3, 0), (Px{255, 255, 255, 255}));
    EXPECT_EQ(bufferPixel(b, 1, 0), (Px{0, 0, 0, 255}));
    EXPECT_EQ(bufferPixel(b, 4, 0), (Px{0, 0, 0, 255}));
    object_free(big);
    object_free(plain);
    // A sketch pasting into itself copies the picture as it was: a shift down
    // by one row repeats no row.
    object_attr_setlong(x, gensym("fsaa"), 0);
    t_sketch_native_image *own = native(x);
    for (long y = 0; y < 4; ++y)
        own->pixels[y * own->rowstride + 2] = (unsigned char)(10 * y);
    // Rows 0 to 3 hold reds 0, 10, 20 and 30, and the copy moves rows 0 to 2 onto 1 to 3. Copying
    // downwards in place would read rows already overwritten and spread the 0 over all three.
    send(x, "copypixels", {static_cast<void *>(x), 0.0, 1.0, 0.0, 0.0, 1.0, 3.0});
    for (long y = 1; y < 4; ++y)
        EXPECT_EQ(bufferPixel(own, 0, y).r, 10 * (y - 1)) << "row " << y;
}

// ---- contexts ----

TEST_F(Sketch, EachSketchDrawsIntoItsOwnBuffer)
{
    t_object *other = make("sketch");
    // "other" is current now; x's messages take their own context back.
    send(x, "glclearcolor", {1.0, 0.0, 0.0, 1.0});
    send(x, "glclear");
    send(x, "glfinish");
    EXPECT_EQ(bufferPixel(native(x), 10, 10), (Px{255, 0, 0, 255}));
    // The new sketch must still show its initial white, although its context was the current one
    // when x began to draw.
    EXPECT_EQ(bufferPixel(native(other), 10, 10), (Px{255, 255, 255, 255}));
    object_free(other);
}

TEST_F(Sketch, ASketchWithoutAContextDrawsNowhere)
{
    // A rebuild that cannot make its buffer leaves no context; the other
    // sketch, current afterwards, is not drawn into.
    t_object *other = make("sketch");
    auto *s = reinterpret_cast<t_sketch *>(x);
    sketch_destroy_context(s->context);
    // The pointer is cleared because the context is gone, and the sketch is still sent messages
    // and freed later.
    s->context = nullptr;
    // With the other sketch current, GL calls made on behalf of x without a check would land in
    // that sketch's buffer.
    sketch_setcontext_sys(reinterpret_cast<t_sketch *>(other)->context);
    send(x, "glclearcolor", {1.0, 0.0, 0.0, 1.0});
    send(x, "glclear");
    send(x, "glcolor", {0.0, 1.0, 0.0});
    // From -1 to 1 the rectangle covers the whole view, so if it went astray it would be sure to
    // hit the pixel checked below.
    send(x, "glrect", {-1.0, -1.0, 1.0, 1.0});
    send(x, "sphere");
    send(x, "glfinish");
    // Finishes the other context too, so that any stray drawing has reached its buffer before the
    // comparison.
    send(other, "glfinish");
    EXPECT_EQ(bufferPixel(native(other), 10, 10), (Px{255, 255, 255, 255}));
    object_free(other);
}

} // namespace

} // namespace KIV_TEST_UNIT
