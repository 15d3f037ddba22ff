// Image surfaces: creation, pixels, locks, scrolling, drawing, files and
// memory in PNG and JPEG, and refusal of oversized or foreign data.
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "graphics_probe.h"
#include "kiv/externals.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

using gfxtest::Canvas;
using gfxtest::near;

// Takes image surfaces from creation through pixel access, drawing and encoding to release, mostly
// judging a step by reading pixels back. The helper here encodes a JUCE image as PNG bytes; one
// test splices those bytes at fixed offsets to build bad headers, and another writes them to disk
// as input files. Surfaces are reference counted, so a create or an added reference has to be
// paired with a destroy. The tests that need files share a fixture that supplies an empty
// directory and its path id.
std::string pngBytes(const juce::Image &img)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(img, out);
    // The size is passed along because PNG data contains zero bytes, where a plain C string would
    // end.
    return std::string(static_cast<const char *>(out.getData()), out.getDataSize());
}

TEST(Surfaces, CreationAndLifetime)
{
    // A size of 0 is raised to 1, while a negative size is refused further down.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 0, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(s), 1);
    EXPECT_EQ(jgraphics_image_surface_get_height(s), 1);
    // Starting from opaque white shows that the read really writes its result, and that a new
    // surface is transparent.
    t_jrgba c{1, 1, 1, 1};
    jgraphics_image_surface_get_pixel(s, 0, 0, &c);
    EXPECT_EQ(c.alpha, 0);
    // Referencing returns the same pointer with one more count, so two destroys are needed and the
    // second one releases it. Destroying null does nothing.
    EXPECT_EQ(jgraphics_surface_reference(s), s);
    jgraphics_surface_destroy(s);
    jgraphics_surface_destroy(s);
    jgraphics_surface_destroy(nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(nullptr), 0);

    // One side of 16385 is enough for a refusal, however small the other side is.
    EXPECT_EQ(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 16385, 10), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, -1, 10), nullptr);
    t_jsurface *rgb = jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, 3, 3);
    EXPECT_EQ(rgb->image.getFormat(), juce::Image::RGB);
    jgraphics_surface_destroy(rgb);
    // The value 7 gives a single-channel image rather than a failure.
    t_jsurface *a8 = jgraphics_image_surface_create((t_jgraphics_format)7, 3, 3);
    EXPECT_EQ(a8->image.getFormat(), juce::Image::SingleChannel);
    jgraphics_surface_destroy(a8);
}

TEST(Surfaces, PixelsLocksAndScrolling)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 20, 20);
    jgraphics_image_surface_set_pixel(s, 3, 4, t_jrgba{1, 0, 0, 1});
    jgraphics_image_surface_set_pixel(s, 30, 4, t_jrgba{1, 0, 0, 1}); // outside: nothing
    t_jrgba c{};
    jgraphics_image_surface_get_pixel(s, 3, 4, &c);
    EXPECT_EQ(c.red, 1);
    EXPECT_EQ(c.alpha, 1);
    // c still holds red from the read before, so the zeros show that a read outside the image
    // clears the result instead of leaving it alone.
    jgraphics_image_surface_get_pixel(s, -1, 4, &c);
    EXPECT_EQ(c.red, 0);
    EXPECT_EQ(c.alpha, 0);

    int line = 0, pixel = 0;
    unsigned char *p = jgraphics_image_surface_lockpixels(s, 5, 5, 10, 10, &line, &pixel);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pixel, 4);
    // The line step is that of the whole image, 20 * 4 = 80 bytes, not the 40 bytes of the locked
    // rectangle. Walking down the rectangle has to use this value.
    EXPECT_EQ(line, s->image.getWidth() * 4);
    p[0] = p[1] = p[2] = p[3] = 255; // pixel (5, 5)
    jgraphics_image_surface_unlockpixels(s, p);
    jgraphics_image_surface_get_pixel(s, 5, 5, &c);
    EXPECT_EQ(c.alpha, 1);

    // Clipped to the image; nothing left gives null.
    struct Case {
        // Worked through on the 20 x 20 image: -5, -5, 10, 10 is cut to 0, 0, 5, 5, and 15, 15,
        // 100, 100 to 15, 15, 5, 5. An x of 20 starts just past the last column, and -10 with
        // width 5 ends before the first.
        int x, y, w, h;
        bool valid;
    } cases[] = {{-5, -5, 10, 10, true}, {15, 15, 100, 100, true}, {20, 0, 5, 5, false}, {0, 0, 0, 5, false},
                 {-10, 0, 5, 5, false}};
    for (auto &cs : cases) {
        const unsigned char *q = jgraphics_image_surface_lockpixels_readonly(s, cs.x, cs.y, cs.w, cs.h, nullptr, nullptr);
        EXPECT_EQ(q != nullptr, cs.valid) << cs.x << "," << cs.y;
        if (cs.x == -5 && q) // the first pixel is (0, 0)
            EXPECT_EQ(q, jgraphics_image_surface_lockpixels_readonly(s, 0, 0, 1, 1, nullptr, nullptr));
        // For the cases with nothing left q is null here, so unlocking has to accept null.
        jgraphics_image_surface_unlockpixels_readonly(s, q);
    }

    jgraphics_image_surface_clear(s, 0, 0, 20, 20);
    jgraphics_image_surface_set_pixel(s, 0, 0, t_jrgba{0, 1, 0, 1});
    t_jpath *invalid = nullptr;
    // Moving the content 10 to the right takes the green pixel from x 0 to x 10 and uncovers
    // columns 0 to 9. The uncovered area comes back as a path, which the caller must destroy.
    jgraphics_image_surface_scroll(s, 0, 0, 20, 20, 10, 0, &invalid);
    jgraphics_image_surface_get_pixel(s, 10, 0, &c);
    EXPECT_EQ(c.green, 1);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(jgraphics_path_contains(invalid, 5, 10), 1);
    EXPECT_EQ(jgraphics_path_contains(invalid, 15, 10), 0);
    auto b = juce_path(invalid)->getBounds();
    EXPECT_EQ(b, juce::Rectangle<float>(0, 0, 10, 20));
    jgraphics_path_destroy(invalid);
    jgraphics_surface_destroy(s);
}

TEST(Surfaces, CallerDataAndPremultiplying)
{
    // Static, so that the release function can reach it without a capture; a lambda with captures
    // would not convert to a plain function pointer.
    static int freed = 0;
    // Reset by hand because a static keeps its value if the test is repeated in one process.
    freed = 0;
    unsigned char data[2 * 4] = {200, 100, 50, 128, 9, 9, 9, 0};
    // The caller's bytes are changed in place. Each colour is multiplied by alpha / 255: 200 * 128
    // / 255 is about 100, 100 becomes 50 and 50 becomes 25. The second pixel has alpha 0, so its
    // 9s become 0.
    t_jsurface *s = jgraphics_image_surface_create_for_data_premult(
        data, JGRAPHICS_FORMAT_ARGB32, 2, 1, 8,
        [](void *arg) {
            freed = *static_cast<int *>(arg);
            delete static_cast<int *>(arg);
        },
        new int(7));
    ASSERT_NE(s, nullptr);
    const unsigned char want[8] = {100, 50, 25, 128, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(data, want, 8), 0);
    // Drawing on it writes the caller's memory.
    t_jgraphics *g = jgraphics_create(s);
    jgraphics_set_source_rgb(g, 1, 1, 1);
    jgraphics_rectangle_fill_fast(g, 1, 0, 1, 1);
    jgraphics_destroy(g);
    // Byte 7 is the alpha of the second pixel, which was 0 until the rectangle was filled.
    EXPECT_EQ(data[7], 255);
    // The release function runs when the last reference goes. The bytes must stay valid until
    // then, since the surface draws straight into them.
    jgraphics_surface_destroy(s);
    EXPECT_EQ(freed, 7);
}

TEST(Surfaces, DrawingASurface)
{
    t_jsurface *src = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 4, 4);
    src->image.clear(src->image.getBounds(), juce::Colours::red);
    Canvas c(32, 32);
    c.white();
    // The 4 x 4 source is stretched over 8 to 23 on both axes. Drawn unscaled it would end at 11
    // and leave (20, 20) white.
    jgraphics_image_surface_draw(c.g, src, t_rect{0, 0, 4, 4}, t_rect{8, 8, 16, 16});
    EXPECT_TRUE(near(c.rgb(20, 20), {255, 0, 0}));
    EXPECT_TRUE(near(c.rgb(26, 26), {255, 255, 255}));
    // The fast draw snaps the offset to whole pixels, here (2, 0). Placed exactly at 2.5 it would
    // cover only half of column 2 and blend with the white.
    jgraphics_translate(c.g, 2.5, 0.5);
    jgraphics_image_surface_draw_fast(c.g, src);
    EXPECT_TRUE(near(c.rgb(2, 0), {255, 0, 0}));
    EXPECT_TRUE(near(c.rgb(1, 0), {255, 255, 255}));
    jgraphics_image_surface_draw(c.g, nullptr, t_rect{0, 0, 1, 1}, t_rect{0, 0, 1, 1});
    jgraphics_surface_destroy(src);
}

TEST(Surfaces, MemoryRoundTrips)
{
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 8, 6);
    s->image.clear(s->image.getBounds(), juce::Colour((juce::uint8)10, (juce::uint8)200, (juce::uint8)30, (juce::uint8)255));
    struct Case {
        long fmt;
        bool empty;
        // Format 0 has to come back exact, format 1 may stray by 12 levels because it is lossy,
        // and the unknown 7 gives an empty block, not null.
        int tolerance;
    } cases[] = {{0, false, 0}, {1, false, 12}, {7, true, 0}};
    for (auto &cs : cases) {
        void *data = nullptr;
        // Starting at -1 tells a size of 0 that was written from one left untouched.
        long size = -1;
        jgraphics_write_image_surface_to_filedata(s, cs.fmt, &data, &size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(size == 0, cs.empty);
        if (!cs.empty) {
            t_jsurface *back = jgraphics_image_surface_create_from_filedata(data, (unsigned long)size);
            ASSERT_NE(back, nullptr) << cs.fmt;
            EXPECT_EQ(jgraphics_image_surface_get_width(back), 8);
            t_jrgba c{};
            jgraphics_image_surface_get_pixel(back, 4, 3, &c);
            EXPECT_NEAR(c.green * 255, 200, cs.tolerance + 0.5);
            jgraphics_surface_destroy(back);
        }
        // The encoded block belongs to the caller and is freed even when its size is 0.
        sysmem_freeptr(data);
    }
    jgraphics_surface_destroy(s);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(nullptr, 10), nullptr);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata("not an image", 12), nullptr);
}

TEST(Surfaces, OversizedHeadersAreRefused)
{
    // A valid small PNG, then its header claiming 20,000 pixels a side.
    juce::Image img(juce::Image::RGB, 4, 4, true);
    std::string png = pngBytes(img);
    t_jsurface *ok = jgraphics_image_surface_create_from_filedata(png.data(), png.size());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->image.getFormat(), juce::Image::RGB); // memory keeps the reader's format
    jgraphics_surface_destroy(ok);
    std::string huge = png;
    // Only the width is replaced; the height stays 4. It sits at offset 16, after 8 signature
    // bytes, a 4-byte length and a 4-byte type, and is big-endian: 0x4E20 is 20000.
    const unsigned char w[4] = {0, 0, 0x4E, 0x20};
    std::memcpy(huge.data() + 16, w, 4);
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(huge.data(), huge.size()), nullptr);
    // A chunk before the image data declaring 128 MiB in a file of a few bytes.
    std::string longChunk = png.substr(0, 33) + std::string("\x08\x00\x00\x25tEXtab", 10) + png.substr(33);
    // Offset 33 is the end of the header chunk: 8 signature bytes, then 4 + 4 + 13 + 4. The
    // inserted chunk declares 0x08000025 bytes but brings only two.
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(longChunk.data(), longChunk.size()), nullptr);
    // The same chunk at its true length is read past.
    std::string shortChunk = png.substr(0, 33) + std::string("\x00\x00\x00\x02tEXtab\x00\x00\x00\x00", 14) +
                             png.substr(33);
    // The count of 14 given to the string keeps the zero bytes: 4 of length, 4 of type, 2 of data
    // and 4 in the checksum's place.
    t_jsurface *past = jgraphics_image_surface_create_from_filedata(shortChunk.data(), shortChunk.size());
    EXPECT_NE(past, nullptr);
    jgraphics_surface_destroy(past);

    // JPEG: a start-of-frame declaring 20,000 x 8.
    const unsigned char jpeg[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x08, 0x4E, 0x20, 0x03,
                                  0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    // The frame header gives the height first: 00 08 is 8, then 4E 20 is 20000.
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(jpeg, sizeof jpeg), nullptr);
    // GIF is not read at all (its reader overruns on malformed data).
    const unsigned char smallGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0,
                                      0, 2, 2, 0x44, 0x01, 0, ';'};
    // This one is a mere 1 x 1, so size cannot be the reason for the refusal.
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(smallGif, sizeof smallGif), nullptr);
    // GIF: a small screen with a 20,000-wide frame.
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0, 0, 0,
                                 ',', 0, 0, 0, 0, 0x20, 0x4E, 4, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
    // GIF numbers are little-endian, so 0x20, 0x4E is 20000, while the screen itself is 4 x 4.
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(gif, sizeof gif), nullptr);
    // GIF: an LZW code size the reader would build a table of 2^128 entries for.
    const unsigned char badCode[] = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 3, 0, 0xF0, 0, 0, 0x80, 0, 0,
                                     0, ',', 0, 0, 0, 0, 3, 0, 3, 0, 0, 0x80, 2, 3, 0x84, 0x7F, 5, 0, ';'};
    EXPECT_EQ(jgraphics_image_surface_create_from_filedata(badCode, sizeof badCode), nullptr);
}

struct SurfaceFiles : ::testing::Test {
    void SetUp() override
    {
        dir = kivtest::tempHome() + "/surfaces";
        // Leftovers from an earlier run would upset the count of regular files taken below.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = kivtest::pathIdOf(dir);
        ASSERT_NE(path, 0);
    }
    std::string dir;
    short path = 0;
};

TEST_F(SurfaceFiles, FilesReferencesAndSafeWrites)
{
    juce::Image img(juce::Image::RGB, 5, 3, true);
    img.clear(img.getBounds(), juce::Colours::blue);
    kivtest::writeFile(dir + "/rgb.png", pngBytes(img));

    t_jsurface *s = jgraphics_image_surface_create_from_file("rgb.png", path);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->image.getFormat(), juce::Image::ARGB); // files become ARGB
    EXPECT_EQ(jgraphics_image_surface_create_from_file("missing.png", path), nullptr);

    t_jsurface *r1 = jgraphics_image_surface_create_referenced("rgb.png", path);
    t_jsurface *r2 = jgraphics_image_surface_create_referenced("rgb.png", path);
    ASSERT_NE(r1, nullptr);
    // Both calls return one shared surface. The separate load into s is not counted, so the count
    // is 2 and not 3.
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(r1->refcount, 2);
    jgraphics_surface_destroy(r1);
    jgraphics_surface_destroy(r2);
    t_jsurface *r3 = jgraphics_image_surface_create_referenced("rgb.png", path);
    ASSERT_NE(r3, nullptr);
    // After both references are gone the name can be asked for again, and the count starts over at
    // 1.
    EXPECT_EQ(r3->refcount, 1);
    jgraphics_surface_destroy(r3);

    // Writing PNG: a round trip, then a failed write keeps the old target.
    s->image.setPixelAt(1, 1, juce::Colours::red);
    EXPECT_EQ(jgraphics_image_surface_writepng(s, "out.png", path, 72), 0);
    t_jsurface *back = jgraphics_image_surface_create_from_file("out.png", path);
    ASSERT_NE(back, nullptr);
    t_jrgba c{};
    jgraphics_image_surface_get_pixel(back, 1, 1, &c);
    EXPECT_EQ(c.red, 1);
    jgraphics_surface_destroy(back);
    std::filesystem::create_directories(dir + "/taken.png/inner");
    // The target name is taken by a directory that is not empty, so the finished file cannot
    // replace it and the write reports -1.
    EXPECT_EQ(jgraphics_image_surface_writepng(s, "taken.png", path, 72), -1);
    EXPECT_TRUE(std::filesystem::exists(dir + "/taken.png/inner"));
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir))
        files += e.is_regular_file();
    // The two are rgb.png and out.png; taken.png is a directory. This has to run before
    // outside.png is written below.
    EXPECT_EQ(files, 2u); // no temporary left behind
    EXPECT_EQ(jgraphics_image_surface_writepng(nullptr, "x.png", path, 72), -1);
    jgraphics_surface_destroy(s);

    // Bundle resources by plain name only.
    std::filesystem::create_directories(dir + "/thing.kvo/Contents/Resources/sub");
    kivtest::writeFile(dir + "/thing.kvo/Contents/Resources/icon.png", pngBytes(img));
    kivtest::writeFile(dir + "/thing.kvo/Contents/Resources/sub/deep.png", pngBytes(img));
    kivtest::writeFile(dir + "/outside.png", pngBytes(img));
    void *bundle = classfilename_loadbundle("thing.kvo", path);
    ASSERT_NE(bundle, nullptr);
    // The resource is named without its extension: "icon" finds icon.png.
    t_jsurface *icon = jgraphics_image_surface_create_from_resource(bundle, "icon");
    EXPECT_NE(icon, nullptr);
    jgraphics_surface_destroy(icon);
    // The first two names lead to files that exist: three steps up from Resources is the directory
    // holding outside.png. Null therefore means that the name was refused, not that the file was
    // absent.
    for (const char *bad : {"sub/deep", "../../../outside", "..", "", "missing"})
        EXPECT_EQ(jgraphics_image_surface_create_from_resource(bundle, bad), nullptr) << bad;
    EXPECT_EQ(jgraphics_image_surface_create_from_resource(nullptr, "icon"), nullptr);
    classfilename_freebundle(bundle);

    long count = 0;
    t_fourcc *types = nullptr;
    // Starts at 1 so that the 0 checked below must have been written by the call.
    char alloc = 1;
    jgraphics_getfiletypes(nullptr, &count, &types, &alloc);
    EXPECT_EQ(count, 34);
    EXPECT_EQ(types[33], (t_fourcc)'svg ');
    EXPECT_EQ(alloc, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
