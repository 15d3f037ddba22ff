// Native image buffers and the sketch_image object: pixel and channel
// operations, the general copy, keying, scaling, loading from files and
// objects, and the cached drawing surface. Runs without a display.
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <filesystem>

#include "kiv/attr.h"
#include "kiv/jgraphics.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kivtest.h"
#include "sketch_probe.h"

namespace KIV_TEST_UNIT {

using namespace sketchtest;

namespace {

// Owns one native buffer for the length of a scope. The pointer is null when the size is refused,
// and at and set go straight through it, so they may be called only on an accepted size. A copy of
// this struct would free the same buffer twice, so keep it as a named local.
struct NativeImage {
    t_sketch_native_image *im;
    NativeImage(long w, long h) : im(sketch_native_image_new(w, h)) {}
    ~NativeImage() { sketch_native_image_free(im); }
    Px at(long x, long y) const { return bufferPixel(im, x, y); }
    // Bytes lie in the order blue, green, red, alpha, while Px lists red first. Rows are found by
    // the stride, since a row may end in padding. No range check is made, and a value outside 0 to
    // 255 loses its high bits.
    void set(long x, long y, Px p)
    {
        unsigned char *q = im->pixels + y * im->rowstride + x * 4;
        q[0] = (unsigned char)p.b;
        q[1] = (unsigned char)p.g;
        q[2] = (unsigned char)p.r;
        q[3] = (unsigned char)p.a;
    }
};

TEST(SketchNativeImage, LayoutAndZeroedPixels)
{
    struct Case {
        long w, h, stride;
    };
    // The stride is four bytes a pixel rounded up to a multiple of 16: 33 pixels need 132 bytes
    // and get 144, while 32 need exactly 128 and get no padding.
    for (const Case &k : {Case{33, 2, 144}, Case{32, 2, 128}, Case{1, 1, 16}, Case{5, 3, 32}}) {
        NativeImage n(k.w, k.h);
        ASSERT_NE(n.im, nullptr);
        EXPECT_EQ(sketch_native_image_getrowstride(n.im), k.stride);
        EXPECT_EQ(sketch_native_image_getwidth(n.im), k.w);
        // Counting by stride rather than width takes in the padding too, 12 bytes a row at width
        // 33.
        for (long i = 0; i < k.stride * k.h; ++i)
            ASSERT_EQ(n.im->pixels[i], 0) << "byte " << i;
        EXPECT_NE(n.im->platformimage, nullptr);
    }
    // Sides the drawing interface cannot hold are refused.
    for (auto [w, h] : {std::pair{0L, 5L}, {5L, -1L}, {16385L, 1L}})
        EXPECT_EQ(sketch_native_image_new(w, h), nullptr);
    EXPECT_EQ(sketch_native_image_getwidth(nullptr), -1);
}

TEST(SketchNativeImage, PixelsChannelsAndRangeChecks)
{
    NativeImage n(4, 3);
    const float in[4] = {1, 0.5f, 0, 1};
    ASSERT_EQ(sketch_native_image_setpixelfloat(n.im, 1, 2, in), 0);
    // Channels are cut down, not rounded: 0.5 * 255 is 127.5 and is stored as 127.
    EXPECT_EQ(n.at(1, 2), (Px{255, 127, 0, 255}));
    float out[4];
    ASSERT_EQ(sketch_native_image_getpixelfloat(n.im, 1, 2, out), 0);
    // Reading back gives what was stored, about 0.498, so a float does not survive the round trip
    // exactly.
    EXPECT_FLOAT_EQ(out[1], 127 / 255.f);
    const float wild[4] = {2, -1, 0.999f, 1};
    sketch_native_image_setpixelfloat(n.im, 0, 0, wild);
    // 2 and -1 clamp to the ends of the range, and 0.999 * 255 = 254.7 is cut to 254.
    EXPECT_EQ(n.at(0, 0), (Px{255, 0, 254, 255}));
    // The first column and row past the edge, and a negative column, fail in both directions.
    for (auto [x, y] : {std::pair{4L, 0L}, {0L, 3L}, {-1L, 0L}}) {
        EXPECT_EQ(sketch_native_image_setpixelfloat(n.im, x, y, in), -1);
        EXPECT_EQ(sketch_native_image_getpixelfloat(n.im, x, y, out), -1);
    }
    const float black[4] = {0, 0, 0, 1};
    sketch_native_image_clearfloat(n.im, black);
    EXPECT_EQ(n.im->pixels[0], 0);
    EXPECT_EQ(n.im->pixels[3], 255);
    EXPECT_EQ(n.at(3, 2), (Px{0, 0, 0, 255}));
    // Channel numbers run from 0 to 3, so 4 is refused.
    EXPECT_EQ(sketch_native_image_clearchannelchar(n.im, 4, 9), -1);
    // The value here is a raw byte, not a fraction as in clearfloat. The other three channels must
    // keep theirs.
    sketch_native_image_clearchannelchar(n.im, sketch_native_image_channel_sym2int(gensym("green")), 9);
    EXPECT_EQ(n.at(2, 1), (Px{0, 9, 0, 255}));
    EXPECT_EQ(sketch_native_image_channel_sym2int(gensym("purple")), -1);
    // Scale and offset of one channel, clamped.
    sketch_native_image_adjustchannel(n.im, 1, 2.0, 0.1);
    // The offset is a fraction of full scale: 0.1 * 255 is cut to 25 and added to 9 * 2.
    EXPECT_EQ(n.at(0, 0).g, 25 + 18);
    sketch_native_image_adjustchannel(n.im, 3, 4.0, 0.0);
    EXPECT_EQ(n.at(0, 0).a, 255);
    // A scale or offset of any size saturates rather than overflows.
    struct Adjust {
        double scale, offset;
        int want;
    };
    for (const Adjust &k : {Adjust{1e20, 0, 255}, Adjust{-1e20, 0, 0}, Adjust{1, 1e20, 255}, Adjust{1, -1e20, 0}}) {
        // Each case starts again from 9, because the one before leaves the channel saturated. The
        // start must not be zero, or a huge scale would still give zero.
        n.set(0, 0, Px{0, 0, 9, 255});
        sketch_native_image_adjustchannel(n.im, 0, k.scale, k.offset);
        EXPECT_EQ(n.at(0, 0).b, k.want) << k.scale << " " << k.offset;
    }
}

TEST(SketchNativeImage, GeneralCopy)
{
    // Red encodes the column and green the row in steps of 40, so a copied pixel tells where it
    // came from. Blue and alpha are constant and must come through unchanged.
    NativeImage src(4, 4), dst(4, 4);
    for (long y = 0; y < 4; ++y)
        for (long x = 0; x < 4; ++x)
            src.set(x, y, Px{int(x * 40), int(y * 40), 100, 128});
    // A doubled source: 2 by 2 block averages into a 2 by 2 region.
    ASSERT_EQ(sketch_native_image_copypixels(dst.im, src.im, SKETCH_COPY_SRC_DOUBLED, 0, 0, 0, 1.0, 0, 0, 0, 0, 0), 0);
    // Columns 0 and 1 hold red 0 and 40, which average to 20; rows do the same for green. The
    // block at columns 2 and 3 averages 80 and 120 to 100.
    EXPECT_EQ(dst.at(0, 0), (Px{20, 20, 100, 128}));
    EXPECT_EQ(dst.at(1, 1), (Px{100, 100, 100, 128}));
    EXPECT_EQ(dst.at(2, 0), (Px{0, 0, 0, 0}));
    // A doubled destination: each source pixel fills a 2 by 2 block.
    NativeImage big(8, 8);
    // The position counts in undoubled units, so 1, 1 lands at 2, 2. Source pixel 0, 0 fills up to
    // 3, 3 and the next column starts at 4.
    sketch_native_image_copypixels(big.im, src.im, SKETCH_COPY_DST_DOUBLED, 1, 1, 0, 1.0, 0, 0, 0, 0, 0);
    EXPECT_EQ(big.at(2, 2), (Px{0, 0, 100, 128}));
    EXPECT_EQ(big.at(3, 3), (Px{0, 0, 100, 128}));
    EXPECT_EQ(big.at(4, 2), (Px{40, 0, 100, 128}));
    EXPECT_EQ(big.at(1, 1), (Px{0, 0, 0, 0}));
    // Blending at alpha 1 from an opaque source replaces the colour exactly.
    NativeImage opaque(2, 2), under(2, 2);
    opaque.set(0, 0, Px{10, 200, 30, 255});
    under.set(0, 0, Px{250, 250, 250, 77});
    sketch_native_image_copypixels(under.im, opaque.im, SKETCH_COPY_BLEND, 0, 0, 1, 1.0, 1, 0, 0, 1, 1);
    // Blending changes colour only: the destination's own alpha of 77 stays.
    EXPECT_EQ(under.at(0, 0), (Px{10, 200, 30, 77}));
    // Ignoring the source alpha writes the alpha given.
    sketch_native_image_copypixels(under.im, src.im, SKETCH_COPY_IGNORE_SRC_ALPHA, 0, 0, 1, 0.5, 1, 0, 0, 1, 1);
    // 0.5 * 255 is cut to 127. The colour is copied whole, not weighted by either alpha.
    EXPECT_EQ(under.at(0, 0), (Px{0, 0, 100, 127}));
    // Negative positions clip; positions beyond the images copy nothing.
    NativeImage clip(4, 4);
    // The region is two wide and starts one column left of the image, so source column 0 is lost
    // and column 1, with red 40, lands at column 0.
    sketch_native_image_copypixels(clip.im, src.im, 0, -1, 0, 0, 1.0, 0, 0, 0, 2, 1);
    EXPECT_EQ(clip.at(0, 0), (Px{40, 0, 100, 128}));
    EXPECT_EQ(clip.at(1, 0), (Px{0, 0, 0, 0}));
    // Having nothing to copy still counts as success, unlike a null source.
    EXPECT_EQ(sketch_native_image_copypixels(clip.im, src.im, 0, 9, 0, 0, 1.0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(sketch_native_image_copypixels(clip.im, nullptr, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0), -1);
    // Within one image the copy reads the picture as it was before: shifted
    // down and right by one, nothing is smeared, in any mode.
    for (long flags : {0L, long(SKETCH_COPY_IGNORE_SRC_ALPHA), long(SKETCH_COPY_BLEND)}) {
        // A new image for each mode, since the copy alters the picture it reads from.
        NativeImage self(4, 4);
        // Each pixel gets its own red value, and full alpha makes all three modes give the same
        // result.
        for (long y = 0; y < 4; ++y)
            for (long x = 0; x < 4; ++x)
                self.set(x, y, Px{int(10 * x + 50 * y), 0, 0, 255});
        sketch_native_image_copypixels(self.im, self.im, flags, 1, 1, 3, 1.0, 3, 0, 0, 3, 3);
        // Pixel 2, 2 must get the 60 that stood at 1, 1. Copying in place from the top would have
        // overwritten that with 0 first.
        for (long y = 1; y < 4; ++y)
            for (long x = 1; x < 4; ++x)
                EXPECT_EQ(self.at(x, y).r, 10 * (x - 1) + 50 * (y - 1)) << "flags " << flags << " at " << x << "," << y;
    }
}

TEST(SketchNativeImage, FlipSwapAndChannelCopy)
{
    // Two opposite corners are marked, so a flip along the wrong axis shows up at once.
    NativeImage n(3, 2);
    n.set(0, 0, Px{1, 0, 0, 0});
    n.set(2, 1, Px{2, 0, 0, 0});
    // The first switch mirrors columns: 0, 0 goes to 2, 0 and 2, 1 goes to 0, 1. The second, used
    // below, mirrors rows.
    sketch_native_image_flip(n.im, 1, 0);
    EXPECT_EQ(n.at(2, 0).r, 1);
    EXPECT_EQ(n.at(0, 1).r, 2);
    sketch_native_image_flip(n.im, 0, 1);
    EXPECT_EQ(n.at(2, 1).r, 1);
    EXPECT_EQ(n.at(0, 0).r, 2);
    // With a single column there is nothing to exchange, and the pixel must stay as it is.
    NativeImage thin(1, 2);
    thin.set(0, 0, Px{7, 7, 7, 7});
    sketch_native_image_flip(thin.im, 1, 0);
    EXPECT_EQ(thin.at(0, 0), (Px{7, 7, 7, 7}));
    // The target has the source's sides exchanged, 2 by 3 for 3 by 2, and pixel 2, 1 moves to 1,
    // 2.
    NativeImage t(2, 3);
    sketch_native_image_swapxy(t.im, n.im);
    EXPECT_EQ(t.at(0, 0).r, 2);
    EXPECT_EQ(t.at(1, 2).r, 1);
    // Alpha into red, inverted, blended half and half.
    NativeImage a(1, 1), b(1, 1);
    a.set(0, 0, Px{0, 0, 0, 200});
    b.set(0, 0, Px{100, 0, 0, 255});
    sketch_native_image_copychannel(b.im, a.im, SKETCH_COPY_BLEND | SKETCH_COPY_INVERT, 2, 3, 0.5);
    // The inverted alpha is 255 - 200 = 55. An alpha of 0.5 becomes 128 parts in 256 for each
    // side, giving 77.
    EXPECT_EQ(b.at(0, 0).r, (128 * 55 + 128 * 100) >> 8);
    EXPECT_EQ(sketch_native_image_copychannel(b.im, a.im, 0, 4, 3, 1.0), -1);
    // Weights of any size saturate rather than overflow: a huge alpha pushes
    // the blend past the brighter source, a huge negative one below zero.
    for (auto [alpha, want] : {std::pair{1e20, 255}, {-1e20, 0}}) {
        // The reset matters: if the second pass began from the first one's 255, the destination
        // would be the brighter side and the negative weight would push up instead of down.
        b.set(0, 0, Px{100, 0, 0, 255});
        sketch_native_image_copychannel(b.im, a.im, SKETCH_COPY_BLEND, 2, 3, alpha);
        EXPECT_EQ(b.at(0, 0).r, want) << alpha;
    }
}

TEST(SketchNativeImage, CurrentContext)
{
    NativeImage n(8, 8);
    t_sketch_context *c = sketch_create_context(n.im, nullptr);
    ASSERT_NE(c, nullptr);
    // Creating a context also makes it current, and destroying it must leave none current.
    EXPECT_EQ(sketch_getcontext_sys(), c);
    EXPECT_EQ(sketch_swap_buffers(c), 1);
    EXPECT_EQ(sketch_destroy_context(c), 1);
    EXPECT_EQ(sketch_getcontext_sys(), nullptr);
    // Capture starts only here, so the count of one below covers just the failed creation.
    kivtest::PostCapture capture;
    EXPECT_EQ(sketch_create_context(nullptr, nullptr), nullptr);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("sketch_create_context: NULL target"), std::string::npos);
}

// ---- the sketch_image object ----

class SketchImage : public ::testing::Test {
protected:
    void SetUp() override { obex_init(); }
    // Gives -1 when the object has no native image, which no real size can equal.
    static long width(t_object *x) { return native(x) ? native(x)->width : -1; }
    static long height(t_object *x) { return native(x) ? native(x)->height : -1; }
};

TEST_F(SketchImage, CreationSizes)
{
    struct Case {
        std::initializer_list<Arg> args;
        long w, h;
    };
    // No arguments give 32 by 32, one number serves for both sides, and zero or negative sides are
    // raised to 1.
    for (const Case &k : {Case{{}, 32, 32}, Case{{0.0, 5.0}, 1, 5}, Case{{7.0}, 7, 7}, Case{{-4.0, -4.0}, 1, 1}}) {
        t_object *x = make("sketch_image", k.args);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(width(x), k.w);
        EXPECT_EQ(height(x), k.h);
        // The object starts as opaque black, whereas a bare native buffer starts with zero alpha.
        EXPECT_EQ(bufferPixel(native(x), 0, 0), (Px{0, 0, 0, 255}));
        object_free(x);
    }
    // The attribute: a negative size becomes 1 and never reaches the allocation.
    t_object *x = make("sketch_image");
    const t_atom_long bad[2] = {-20, 3};
    object_attr_setlong_array(x, gensym("size"), 2, bad);
    EXPECT_EQ(width(x), 1);
    EXPECT_EQ(height(x), 3);
    object_free(x);
}

TEST_F(SketchImage, PixelMessages)
{
    t_object *x = make("sketch_image", {4.0, 4.0});
    send(x, "setpixel", {1.0, 2.0, 1.0, 0.5, 0.0, 1.0});
    const std::vector<double> p = ask(x, "getpixel", {1.0, 2.0});
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[1], 0.498, 1e-3);
    // A position outside the image answers opaque black instead of an empty list.
    EXPECT_EQ(ask(x, "getpixel", {9.0, 0.0}), (std::vector<double>{0, 0, 0, 1}));
    send(x, "clear", {0.0, 0.0, 1.0});
    // The clear gave three numbers, and the missing alpha counted as 1.
    EXPECT_EQ(bufferPixel(native(x), 3, 3), (Px{0, 0, 255, 255}));
    send(x, "clearchannel", {"alpha", 0.0});
    EXPECT_EQ(bufferPixel(native(x), 3, 3), (Px{0, 0, 255, 0}));
    send(x, "clearchannel", {"mauve", 1.0});
    send(x, "clearchannel");
    // After an unknown channel name and a call with no arguments, red is full and the other
    // channels are as they were.
    EXPECT_EQ(bufferPixel(native(x), 3, 3), (Px{255, 0, 255, 0}));
    send(x, "swapxy");
    send(x, "scale", {2.0});
    // A single number leaves the size alone: it is taken neither as a factor nor as a side. Two
    // numbers are the new width and height, and a third is ignored.
    EXPECT_EQ(width(x), 4);
    EXPECT_EQ(height(x), 4);
    send(x, "scale", {8.0, 6.0, 99.0});
    EXPECT_EQ(width(x), 8);
    EXPECT_EQ(height(x), 6);
    // The resampler keeps a flat picture flat.
    EXPECT_EQ(bufferPixel(native(x), 5, 5), (Px{255, 0, 255, 0}));
    object_free(x);
}

TEST_F(SketchImage, AlphaChromaRamps)
{
    // The small 1e-4 added to red below keeps the cut to a byte from landing one too low when the
    // product falls just under a whole number.
    t_object *x = make("sketch_image", {60.0, 1.0});
    // Pixel i is i bytes from white in summed distance (red only).
    for (long i = 0; i < 60; ++i)
        send(x, "setpixel", {double(i), 0.0, (255 - i) / 255.0 + 1e-4, 1.0, 1.0, 1.0});
    send(x, "alphachroma", {1.0, 1.0, 1.0, 0.1, 0.1});
    // Taken once and used through the later keyings too, so the test relies on alphachroma working
    // in place.
    t_sketch_native_image *im = native(x);
    struct Case {
        long d;
        int alpha;
    };
    // Tolerance 0.1 is about 25 of 255: up to there alpha is 0. The fade of another 0.1 ends at
    // 50, where alpha is full. The cases stand on both sides of each end.
    for (const Case &k : {Case{0, 0}, Case{25, 0}, Case{26, 9}, Case{49, 244}, Case{50, 255}, Case{59, 255}})
        EXPECT_EQ(bufferPixel(im, k.d, 0).a, k.alpha) << "distance " << k.d;
    // Keying writes alpha only; the colour stays.
    EXPECT_EQ(bufferPixel(im, 26, 0).r, 255 - 26);
    // A tolerance beyond every distance keys every pixel, however large it is.
    for (double tolerance : {10.0, 1e30}) {
        // Summed distance cannot exceed 3 * 255 = 765, and 10 * 255 is far beyond that. Pixel 59
        // was left opaque by the ramp above, so its change to 0 is real.
        send(x, "alphachroma", {1.0, 1.0, 1.0, tolerance, 0.1});
        EXPECT_EQ(bufferPixel(im, 0, 0).a, 0) << tolerance;
        EXPECT_EQ(bufferPixel(im, 59, 0).a, 0) << tolerance;
    }
    object_free(x);
}

TEST_F(SketchImage, PastingAndChannelsBetweenImages)
{
    t_object *a = make("sketch_image", {2.0, 2.0});
    t_object *b = make("sketch_image", {2.0, 2.0});
    send(a, "clear", {1.0, 0.0, 0.0, 1.0});
    send(b, "clear", {0.0, 0.0, 1.0, 0.2});
    // Half and half (the opaque source's weight is 255 * 128 >> 8); the
    // destination keeps its alpha.
    send(b, "blendpixels", {static_cast<void *>(a), 0.5});
    // The weight is 127 of 256: red is 255 * 127 >> 8 = 126 and blue 255 * 129 >> 8 = 128. Alpha
    // 51 is the 0.2 from the clear.
    EXPECT_EQ(bufferPixel(native(b), 1, 1), (Px{126, 0, 128, 51}));
    // Pasted one column to the right, so the left column keeps the blend. Unlike blendpixels, this
    // replaces alpha as well.
    send(b, "copypixels", {static_cast<void *>(a), 1.0, 0.0});
    EXPECT_EQ(bufferPixel(native(b), 1, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(bufferPixel(native(b), 0, 0), (Px{126, 0, 128, 51}));
    send(a, "setpixel", {0.0, 0.0, 0.0, 0.0, 0.0, 0.4});
    // The source channel is named first, then the destination: the 0.4 alpha arrives in red as
    // 102.
    send(b, "copychannel", {static_cast<void *>(a), "alpha", "red"});
    EXPECT_EQ(bufferPixel(native(b), 0, 0).r, 102);
    EXPECT_EQ(bufferPixel(native(b), 1, 0).r, 255);
    // A sketch is no source of channels.
    t_object *s = make("sketch", {8.0, 8.0});
    send(b, "copychannel", {static_cast<void *>(s), "red", "green"});
    EXPECT_EQ(bufferPixel(native(b), 1, 0).g, 0);
    // Pasting a sketch ignores its alpha; a supersampled one is averaged.
    send(s, "glclearcolor", {0.0, 1.0, 0.0, 0.0});
    send(s, "glclear");
    send(s, "glfinish");
    send(b, "copypixels", {static_cast<void *>(s)});
    EXPECT_EQ(bufferPixel(native(b), 0, 0), (Px{0, 255, 0, 255}));
    object_free(s);
    object_free(b);
    object_free(a);
}

TEST_F(SketchImage, LoadsFromASketchAndKeepsItsSurface)
{
    t_object *s = make("sketch");
    t_sketch_native_image *sn = native(s);
    // Written straight into the sketch's buffer, which holds a 2 by 2 block for each pixel of the
    // 32 by 32 image.
    sn->pixels[2] = 0; // one red byte in the top-left block
    sn->pixels[3] = 0; // and its alpha
    t_object *x = make("sketch_image", {static_cast<void *>(s)});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(width(x), 32);
    EXPECT_EQ(height(x), 32);
    // Three red bytes of 255 and one of 0 average to 191. The zeroed alpha leaves no trace.
    EXPECT_EQ(bufferPixel(native(x), 0, 0), (Px{191, 255, 255, 255}));
    EXPECT_EQ(bufferPixel(native(x), 31, 31), (Px{255, 255, 255, 255}));
    // Freed before the surface is asked for, so the image must hold its own picture.
    object_free(s);

    void *surface = object_method(x, gensym("get_image_surface"));
    ASSERT_NE(surface, nullptr);
    // Without a change in between, the same cached surface is handed out.
    EXPECT_EQ(object_method(x, gensym("get_image_surface")), surface);
    const t_atom_long size[2] = {5, 5};
    object_attr_setlong_array(x, gensym("size"), 2, size);
    void *again = object_method(x, gensym("get_image_surface"));
    ASSERT_NE(again, nullptr);
    // A resize must retire the cached surface. The test checks its width and not its address,
    // since new memory may reuse the old address.
    EXPECT_EQ(jgraphics_image_surface_get_width(static_cast<t_jsurface *>(again)), 5);
    object_free(x);
}

// Adds a scratch directory under the test home to the object setup; the base SetUp has to be
// called by hand, as this one overrides it.
class SketchImageFiles : public SketchImage {
protected:
    void SetUp() override
    {
        SketchImage::SetUp();
        dir = kivtest::tempHome() + "/sketchimages";
        std::filesystem::create_directories(dir);
    }
    std::string dir;
};

TEST_F(SketchImageFiles, ReadsFilesAndKeepsThePictureOnFailure)
{
    // A 3 by 2 PNG: red top-left, half-transparent blue bottom-right.
    juce::Image img(juce::Image::ARGB, 3, 2, true);
    img.setPixelAt(0, 0, juce::Colour(255, 0, 0));
    img.setPixelAt(2, 1, juce::Colour::fromRGBA(0, 0, 255, 128));
    juce::File file(dir + "/pic.png");
    {
        // The inner scope closes the stream, so the whole file is on disk before the object reads
        // it.
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(img, out));
    }
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s/pic.png", dir.c_str());
    t_object *x = make("sketch_image");
    send(x, "read", {name});
    EXPECT_EQ(width(x), 3);
    EXPECT_EQ(height(x), 2);
    EXPECT_EQ(bufferPixel(native(x), 0, 0), (Px{255, 0, 0, 255}));
    const Px corner = bufferPixel(native(x), 2, 1);
    EXPECT_GE(corner.b, 250); // through premultiplied storage in the writer
    EXPECT_EQ(corner.a, 128);

    kivtest::PostCapture capture;
    send(x, "read", {"no_such_picture.png"});
    // Stops here if nothing was posted, as the next line takes the first message.
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_NE(capture.texts()[0].find("sketch_image: can't find file no_such_picture.png"), std::string::npos);
    EXPECT_EQ(width(x), 3);
    // Not an image, or one larger than the drawing interface takes.
    kivtest::writeFile(dir + "/junk.png", "not a picture at all");
    std::snprintf(name, sizeof name, "%s/junk.png", dir.c_str());
    send(x, "read", {name});
    EXPECT_EQ(width(x), 3);
    // This is the width sketch_native_image_new refuses. The file itself is a valid PNG, so only
    // its size can make the read fail.
    juce::Image huge(juce::Image::RGB, 16385, 1, true);
    {
        juce::File hf(dir + "/huge.png");
        juce::FileOutputStream out(hf);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(huge, out));
    }
    std::snprintf(name, sizeof name, "%s/huge.png", dir.c_str());
    send(x, "read", {name});
    EXPECT_EQ(width(x), 3);
    // The pixel is checked as well as the width, since a failed read could keep the size and still
    // lose the picture.
    EXPECT_EQ(bufferPixel(native(x), 0, 0), (Px{255, 0, 0, 255}));
    object_free(x);

    // A file named at creation gives the image its size.
    std::snprintf(name, sizeof name, "%s/pic.png", dir.c_str());
    // The size numbers after the name give way to the file's own width of 3.
    x = make("sketch_image", {name, 50.0, 50.0});
    EXPECT_EQ(width(x), 3);
    object_free(x);
}

} // namespace

} // namespace KIV_TEST_UNIT
