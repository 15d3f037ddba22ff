// Offscreen GL contexts: drawing lands in the caller's memory as blue,
// green, red, alpha bytes, top row first, rows the given byte count apart.
#include <GL/gl.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/cocoa_utils.h"
#include "system/sketch_nsgl_private.h"

namespace KIV_TEST_UNIT {

namespace {

struct Pixel {
    int b, g, r, a;
    bool operator==(const Pixel &o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};

std::ostream &operator<<(std::ostream &os, const Pixel &p)
{
    return os << "bgra(" << p.b << ", " << p.g << ", " << p.r << ", " << p.a << ")";
}

Pixel at(const std::vector<uint8_t> &mem, long rowbytes, long x, long y)
{
    const uint8_t *p = mem.data() + y * rowbytes + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// OSMesa's own GL, as the sketch object reaches it.
struct GL {
    void (*clearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
    void (*clear)(GLbitfield);
    void (*enable)(GLenum);
    void (*disable)(GLenum);
    void (*scissor)(GLint, GLint, GLsizei, GLsizei);
    GLenum (*getError)();
    bool load()
    {
        auto get = [](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sketch_nsgl_getproc(name));
            return fn != nullptr;
        };
        return get(clearColor, "glClearColor") && get(clear, "glClear") && get(enable, "glEnable") &&
               get(disable, "glDisable") && get(scissor, "glScissor") && get(getError, "glGetError");
    }
};

TEST(SketchGL, ClearsToAColourReadBackAsBgraTopRowFirst)
{
    const long w = 5, h = 4, rowbytes = 4 * w + 8; // padded rows
    std::vector<uint8_t> mem(size_t(rowbytes * h), 0x11);
    void *format = sketch_nsglChoosePixelFormat(nullptr);
    ASSERT_NE(format, nullptr);
    void *ctx = sketch_nsglCreateContext(format, nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(sketch_nsglSetOffscreen(ctx, w, h, rowbytes, mem.data()), 0);
    sketch_nsglSetCurrentContext(ctx);
    GL gl{};
    ASSERT_TRUE(gl.load());

    gl.clearColor(1.0f, 0.0f, 0.2f, 1.0f); // red with a little blue
    gl.clear(GL_COLOR_BUFFER_BIT);
    // The top row only (GL counts rows from the bottom).
    gl.enable(GL_SCISSOR_TEST);
    gl.scissor(0, GLint(h - 1), GLsizei(w), 1);
    gl.clearColor(0.0f, 1.0f, 0.0f, 1.0f);
    gl.clear(GL_COLOR_BUFFER_BIT);
    gl.disable(GL_SCISSOR_TEST);
    sketch_nsglSwapBuffers(ctx);
    EXPECT_EQ(gl.getError(), GLenum(GL_NO_ERROR));

    EXPECT_EQ(at(mem, rowbytes, 0, 0), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(at(mem, rowbytes, w - 1, 0), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(at(mem, rowbytes, 2, 1), (Pixel{51, 0, 255, 255}));
    EXPECT_EQ(at(mem, rowbytes, w - 1, h - 1), (Pixel{51, 0, 255, 255}));
    // The padding at the end of each row is not drawn over.
    EXPECT_EQ(mem[size_t(4 * w)], 0x11);

    // A new drawable is taken after an update.
    std::vector<uint8_t> other(size_t(4 * 2 * 2), 0);
    ASSERT_EQ(sketch_nsglSetOffscreen(ctx, 2, 2, 8, other.data()), 0);
    sketch_nsglUpdateContext(ctx);
    gl.clearColor(0.0f, 0.0f, 1.0f, 0.5f);
    gl.clear(GL_COLOR_BUFFER_BIT);
    sketch_nsglSwapBuffers(ctx);
    EXPECT_EQ(at(other, 8, 1, 1), (Pixel{255, 0, 0, 128}));

    sketch_nsglDestroyContext(ctx);
    sketch_nsglDestroyPixelFormat(format);
}

TEST(SketchGL, RefusesMemoryThatCannotHoldTheRows)
{
    void *ctx = sketch_nsglCreateContext(nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> mem(64);
    struct Case {
        long w, h, rowbytes;
        void *pixels;
    };
    for (const Case &k : {Case{4, 2, 15, mem.data()}, Case{4, 2, 14, mem.data()}, Case{0, 2, 16, mem.data()},
                          Case{4, 0, 16, mem.data()}, Case{4, 2, 16, nullptr}}) {
        SCOPED_TRACE(k.rowbytes);
        EXPECT_NE(sketch_nsglSetOffscreen(ctx, k.w, k.h, k.rowbytes, k.pixels), 0);
    }
    sketch_nsglDestroyContext(ctx);
    sketch_nsglDestroyContext(nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
