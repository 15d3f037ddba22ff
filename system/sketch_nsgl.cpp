// Offscreen GL contexts for the sketch object, on OSMesa: rendering lands in
// caller memory as blue, green, red, alpha bytes, top row first. The GL
// entry points the sketch object calls must be OSMesa's own, which is why
// the build links libOSMesa before libGL.
#include <GL/osmesa.h>

#include <new>

#include "kiv/cocoa_utils.h"

namespace {

struct PixelFormat {
    GLint depthBits = 16;
    GLint stencilBits = 0;
    GLint accumBits = 0;
};

struct Context {
    OSMesaContext ctx = nullptr;
    void *pixels = nullptr;
    GLsizei width = 0;
    GLsizei height = 0;
    GLint rowPixels = 0;
};

// GL contexts are current per thread.
thread_local Context *s_current = nullptr;

bool bind(Context *c)
{
    if (!c || !c->ctx || !c->pixels)
        return false;
    if (!OSMesaMakeCurrent(c->ctx, c->pixels, GL_UNSIGNED_BYTE, c->width, c->height))
        return false;
    OSMesaPixelStore(OSMESA_ROW_LENGTH, c->rowPixels);
    OSMesaPixelStore(OSMESA_Y_UP, 0); // the first row in memory is the top one
    return true;
}

void unbind()
{
    OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
    s_current = nullptr;
}

} // namespace

extern "C" {

void *sketch_nsglChoosePixelFormat(void *) { return new (std::nothrow) PixelFormat; }

void sketch_nsglDestroyPixelFormat(void *format) { delete static_cast<PixelFormat *>(format); }

void *sketch_nsglCreateContext(void *format, void *share)
{
    PixelFormat defaults;
    const PixelFormat &f = format ? *static_cast<PixelFormat *>(format) : defaults;
    auto *c = new (std::nothrow) Context;
    if (!c)
        return nullptr;
    OSMesaContext shared = share ? static_cast<Context *>(share)->ctx : nullptr;
    c->ctx = OSMesaCreateContextExt(OSMESA_BGRA, f.depthBits, f.stencilBits, f.accumBits, shared);
    if (!c->ctx) {
        delete c;
        return nullptr;
    }
    return c;
}

long sketch_nsglSetOffscreen(void *context, long width, long height, long rowbytes, void *pixels)
{
    auto *c = static_cast<Context *>(context);
    if (!c || !pixels || width <= 0 || height <= 0 || rowbytes < width * 4 || rowbytes % 4)
        return -1;
    GLint maxw = 0, maxh = 0;
    OSMesaGetIntegerv(OSMESA_MAX_WIDTH, &maxw);
    OSMesaGetIntegerv(OSMESA_MAX_HEIGHT, &maxh);
    if ((maxw > 0 && width > maxw) || (maxh > 0 && height > maxh))
        return -1;
    c->pixels = pixels;
    c->width = GLsizei(width);
    c->height = GLsizei(height);
    c->rowPixels = GLint(rowbytes / 4);
    if (s_current == c && !bind(c))
        unbind();
    return 0;
}

void sketch_nsglSetCurrentContext(void *context)
{
    auto *c = static_cast<Context *>(context);
    if (!c) {
        unbind();
        return;
    }
    if (bind(c))
        s_current = c;
}

void sketch_nsglUpdateContext(void *context)
{
    auto *c = static_cast<Context *>(context);
    if (c && c == s_current && !bind(c))
        unbind();
}

void sketch_nsglSwapBuffers(void *context)
{
    if (context && context == s_current)
        glFinish();
}

void sketch_nsglDestroyContext(void *context)
{
    auto *c = static_cast<Context *>(context);
    if (!c)
        return;
    if (s_current == c || OSMesaGetCurrentContext() == c->ctx)
        unbind();
    if (c->ctx)
        OSMesaDestroyContext(c->ctx);
    delete c;
}

} // extern "C"
