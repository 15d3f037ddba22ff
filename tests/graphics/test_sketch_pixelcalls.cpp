// The sketch's GL calls that no message reaches: raster position, pixel
// zoom and transfer, drawing a sketch_image's pixels, and the orthographic
// projection from a field of view. Called directly; runs without a display.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jpatcherlib/graphics/sketch_private.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kivtest.h"
#include "sketch_probe.h"

namespace KIV_TEST_UNIT {

using namespace sketchtest;

namespace {

// Drives one sketch object by two routes: send() delivers messages by name, while call() hands an
// atom list straight to a C function. SetUp leaves identity matrices and a fixed viewport, which
// the expected window coordinates depend on. Results are read either from GL state through the
// pointers in gl, or from the native buffer after glfinish. GL state belongs to a context, so
// setcontext is sent before it is queried.
class SketchPixelCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_TRUE(gl.load());
        x = make("sketch");
        ASSERT_NE(x, nullptr);
        ASSERT_NE(native(x), nullptr) << "no offscreen GL";
        // Window coordinates straight from normalised ones: the 64 x 64
        // buffer of a 32 x 32 supersampled sketch.
        for (const char *mode : {"projection", "modelview"}) {
            send(x, "glmatrixmode", {mode});
            send(x, "glloadidentity");
        }
        // The size is given as 32 but covers 64 buffer pixels, so window x is (x + 1) * 32 and 0.5
        // lands at 48.
        send(x, "glviewport", {0.0, 0.0, 32.0, 32.0});
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when x may still be null.
        if (x)
            object_free(x);
    }
    t_sketch *sk() { return reinterpret_cast<t_sketch *>(x); }
    void call(void (*fn)(t_sketch *, t_symbol *, long, t_atom *), std::initializer_list<Arg> args)
    {
        std::vector<t_atom> v = atoms(args);
        fn(sk(), nullptr, long(v.size()), v.data());
    }
    std::vector<float> floats(GLenum e, int n)
    {
        send(x, "setcontext");
        // GL writes as many values as the queried state has, whatever n is; 16 is room for a
        // matrix. A value GL did not write stays -99 and fails the comparison.
        std::vector<float> v(16, -99.f);
        gl.GetFloatv(e, v.data());
        v.resize(size_t(n));
        return v;
    }
    ProbeGL gl{};
    t_object *x = nullptr;
};

TEST_F(SketchPixelCalls, RasterPositionTakesItsFormFromTheAtomCount)
{
    struct Case {
        std::initializer_list<Arg> args;
        std::vector<float> window; // x, y, depth, clip w
    };
    // Missing y and z count as 0, and a w of 2 halves the position: 0.5 / 2 gives (0.25 + 1) * 32
    // = 40. Five atoms fall back to x and y alone, since a z of 0.5 would give depth 0.75, not
    // 0.5.
    for (const Case &k : {Case{{0.5, -0.5}, {48, 16, 0.5f, 1}},
                          Case{{0.5}, {48, 32, 0.5f, 1}},
                          Case{{0.5, 0.0, 0.5}, {48, 32, 0.75f, 1}},
                          Case{{0.5, 0.5, 0.0, 2.0}, {40, 40, 0.5f, 2}},
                          Case{{0.5, 0.5, 0.5, 1.0, 9.0}, {48, 48, 0.5f, 1}}}) {
        SCOPED_TRACE(k.args.size());
        call(sketch_glrasterpos, k.args);
        EXPECT_EQ(floats(GL_CURRENT_RASTER_POSITION, 4), k.window);
    }
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));
}

TEST_F(SketchPixelCalls, ZoomNegatesYAndDoublesWhenSupersampled)
{
    call(sketch_glpixelzoom, {1.5, 2.0});
    EXPECT_EQ(floats(GL_ZOOM_X, 1)[0], 3.f);
    EXPECT_EQ(floats(GL_ZOOM_Y, 1)[0], -4.f);
    // The same arguments go in again, so the supersampling factor is the one difference: y drops
    // from -4 to -2.
    object_attr_setlong(x, gensym("fsaa"), 0);
    call(sketch_glpixelzoom, {1.5, 2.0});
    EXPECT_EQ(floats(GL_ZOOM_X, 1)[0], 1.5f);
    EXPECT_EQ(floats(GL_ZOOM_Y, 1)[0], -2.f);
}

TEST_F(SketchPixelCalls, PixelTransferThroughItsTable)
{
    struct Case {
        const char *name;
        GLenum pname;
    };
    // The unknown name "purple" maps to the red bias instead of being refused.
    for (const Case &k : {Case{"red_scale", GL_RED_SCALE}, Case{"green_bias", GL_GREEN_BIAS},
                          Case{"blue_scale", GL_BLUE_SCALE}, Case{"alpha_bias", GL_ALPHA_BIAS},
                          Case{"purple", GL_RED_BIAS}}) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(sketch_pixeltransfer_sym(gensym(k.name)), k.pname);
        call(sketch_glpixeltransfer, {k.name, 0.25});
        EXPECT_EQ(floats(k.pname, 1)[0], 0.25f);
        call(sketch_glpixeltransfer, {k.name});
        // The 0.25 set just before shows that the call without a value really writes 0 and does
        // not leave the old setting.
        EXPECT_EQ(floats(k.pname, 1)[0], 0.f) << "a missing value is 0";
    }
}

TEST_F(SketchPixelCalls, DrawPixelsPastesAnImageRowByRowAndPutsStateBack)
{
    // 3 x 2 pixels in rows of 4 (16 bytes): the unused fourth pixel of each
    // row is green, so a wrong row length shows green.
    t_object *img = make("sketch_image", {3.0, 2.0});
    ASSERT_NE(img, nullptr);
    t_sketch_native_image *im = sketch_image_getnative(img);
    ASSERT_NE(im, nullptr);
    // The green pixel written at byte 12 of each row fits only if the stride is 16.
    ASSERT_EQ(im->rowstride, 16);
    const unsigned char bgra[2][4] = {{0, 0, 255, 255}, {255, 0, 0, 255}}; // red, blue
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col)
            std::memcpy(im->pixels + row * im->rowstride + col * 4, bgra[row], 4);
        const unsigned char green[4] = {0, 255, 0, 255};
        std::memcpy(im->pixels + row * im->rowstride + 12, green, 4);
    }

    send(x, "glclearcolor", {1.0, 1.0, 1.0, 1.0});
    send(x, "glclear");
    // Depth test and lighting go on while fog and texturing stay off, so the checks below can tell
    // restoring from enabling everything.
    send(x, "glenable", {"depth_test"});
    send(x, "glenable", {"lighting"});
    call(sketch_glrasterpos, {-1.0, -1.0}); // window 0, 0: the bottom row of the buffer
    call(sketch_gldrawpixels, {static_cast<void *>(img)});
    send(x, "glfinish");

    t_sketch_native_image *buf = native(x);
    const long bottom = buf->height - 1;
    for (long col = 0; col < 3; ++col) {
        EXPECT_EQ(bufferPixel(buf, col, bottom), (Px{255, 0, 0, 255})) << col;
        EXPECT_EQ(bufferPixel(buf, col, bottom - 1), (Px{0, 0, 255, 255})) << col;
    }
    // Column 3 would be green if the unused pixel were pasted, and the third row up would be
    // coloured if more than two rows were drawn.
    EXPECT_EQ(bufferPixel(buf, 3, bottom), (Px{255, 255, 255, 255}));
    EXPECT_EQ(bufferPixel(buf, 0, bottom - 2), (Px{255, 255, 255, 255}));

    send(x, "setcontext");
    EXPECT_TRUE(gl.IsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(gl.IsEnabled(GL_LIGHTING));
    EXPECT_FALSE(gl.IsEnabled(GL_FOG)) << "only what was on is turned back on";
    EXPECT_FALSE(gl.IsEnabled(GL_TEXTURE_2D));
    GLint v = -1;
    gl.GetIntegerv(GL_UNPACK_ROW_LENGTH, &v);
    // Row length 0 and alignment 4 are GL's initial values; a row length left over from this image
    // would skew later uploads of other widths.
    EXPECT_EQ(v, 0);
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &v);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(gl.GetError(), GLenum(GL_NO_ERROR));

    // Anything but a sketch_image draws nothing.
    call(sketch_gldrawpixels, {static_cast<void *>(x)});
    call(sketch_gldrawpixels, {1.0});
    call(sketch_gldrawpixels, {});
    send(x, "glfinish");
    EXPECT_EQ(bufferPixel(buf, 3, bottom), (Px{255, 255, 255, 255}));
    object_free(img);
}

TEST_F(SketchPixelCalls, OrthoViewSizesTheBoxFromTheFieldOfView)
{
    send(x, "glmatrixmode", {"projection"});
    send(x, "glloadidentity");
    // orthoView takes no sketch, so it acts on whichever context is current.
    send(x, "setcontext");
    orthoView(90, 2, 1, 10); // h = 2 tan 45° = 2: glOrtho(-4, 4, -2, 2, 1, 10)
    double m[16];
    gl.GetDoublev(GL_PROJECTION_MATRIX, m);
    // The matrix is stored by columns: m[0] is 2 / (right - left), m[10] is -2 / (far - near) and
    // m[14] is -(far + near) / (far - near).
    EXPECT_NEAR(m[0], 2.0 / 8, 1e-6);
    EXPECT_NEAR(m[5], 2.0 / 4, 1e-6);
    EXPECT_NEAR(m[10], -2.0 / 9, 1e-6);
    EXPECT_NEAR(m[12], 0, 1e-6);
    EXPECT_NEAR(m[14], -11.0 / 9, 1e-6);
}

} // namespace

} // namespace KIV_TEST_UNIT
