// Offscreen GL contexts for the sketch object, on OSMesa: rendering lands in
// caller memory as blue, green, red, alpha bytes, top row first.
// libOSMesa is opened on first use, not linked: it pulls in LLVM and costs
// every start a quarter of a second. Opened with its names kept local, its
// GL entry points are reached through sketch_nsgl_getproc, so that GL calls
// made under an OSMesa context go to OSMesa's own GL and never to libGL's
// (which would draw nothing, without any GL error).
#include <GL/osmesa.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "kiv/cocoa_utils.h"
#include "system/sketch_nsgl_private.h"

namespace {

struct OSMesa {
    decltype(&::OSMesaCreateContextExt) createContextExt = nullptr;
    decltype(&::OSMesaDestroyContext) destroyContext = nullptr;
    decltype(&::OSMesaMakeCurrent) makeCurrent = nullptr;
    decltype(&::OSMesaGetCurrentContext) getCurrentContext = nullptr;
    decltype(&::OSMesaPixelStore) pixelStore = nullptr;
    decltype(&::OSMesaGetIntegerv) getIntegerv = nullptr;
    decltype(&::OSMesaGetProcAddress) getProcAddress = nullptr;
    void (*finish)() = nullptr;
};

// Null when the library or one of its functions is missing.
const OSMesa *osmesa()
{
    static OSMesa m;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void *lib = dlopen("libOSMesa.so.8", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            lib = dlopen("libOSMesa.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        auto get = [lib](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        ok = get(m.createContextExt, "OSMesaCreateContextExt") && get(m.destroyContext, "OSMesaDestroyContext") &&
             get(m.makeCurrent, "OSMesaMakeCurrent") && get(m.getCurrentContext, "OSMesaGetCurrentContext") &&
             get(m.pixelStore, "OSMesaPixelStore") && get(m.getIntegerv, "OSMesaGetIntegerv") &&
             get(m.getProcAddress, "OSMesaGetProcAddress");
        if (ok) {
            m.finish = reinterpret_cast<void (*)()>(m.getProcAddress("glFinish"));
            ok = m.finish != nullptr;
        }
    });
    return ok ? &m : nullptr;
}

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

// The software renderer's screen is made with the first context. Sketches
// draw small scenes and finish after each drawing message: its worker
// threads cost more in hand-overs than they draw (1,000 short lines: 250 ms
// with eight, 50 ms drawing on the calling thread). So the first context is
// made without them unless LP_NUM_THREADS says otherwise; the variable is put
// back at once, so that nothing else (GLX's renderer) sees the change.
OSMesaContext create_first(const OSMesa *m, const PixelFormat &f, OSMesaContext shared)
{
    static std::once_flag once;
    OSMesaContext ctx = nullptr;
    bool made = false;
    std::call_once(once, [&] {
        const bool set = std::getenv("LP_NUM_THREADS") != nullptr;
        if (!set)
            setenv("LP_NUM_THREADS", "0", 0);
        ctx = m->createContextExt(OSMESA_BGRA, f.depthBits, f.stencilBits, f.accumBits, shared);
        if (!set)
            unsetenv("LP_NUM_THREADS");
        made = true;
    });
    return made ? ctx : m->createContextExt(OSMESA_BGRA, f.depthBits, f.stencilBits, f.accumBits, shared);
}

// GL contexts are current per thread.
thread_local Context *s_current = nullptr;

bool bind(Context *c)
{
    if (!c || !c->ctx || !c->pixels)
        return false;
    const OSMesa *m = osmesa();
    if (!m->makeCurrent(c->ctx, c->pixels, GL_UNSIGNED_BYTE, c->width, c->height))
        return false;
    m->pixelStore(OSMESA_ROW_LENGTH, c->rowPixels);
    m->pixelStore(OSMESA_Y_UP, 0); // the first row in memory is the top one
    return true;
}

void unbind()
{
    if (const OSMesa *m = osmesa())
        m->makeCurrent(nullptr, nullptr, 0, 0, 0);
    s_current = nullptr;
}

} // namespace

extern "C" {

void *sketch_nsglChoosePixelFormat(void *) { return new (std::nothrow) PixelFormat; }

void sketch_nsglDestroyPixelFormat(void *format) { delete static_cast<PixelFormat *>(format); }

void *sketch_nsglCreateContext(void *format, void *share)
{
    const OSMesa *m = osmesa();
    if (!m)
        return nullptr;
    PixelFormat defaults;
    const PixelFormat &f = format ? *static_cast<PixelFormat *>(format) : defaults;
    auto *c = new (std::nothrow) Context;
    if (!c)
        return nullptr;
    OSMesaContext shared = share ? static_cast<Context *>(share)->ctx : nullptr;
    c->ctx = create_first(m, f, shared);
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
    const OSMesa *m = osmesa();
    GLint maxw = 0, maxh = 0;
    m->getIntegerv(OSMESA_MAX_WIDTH, &maxw);
    m->getIntegerv(OSMESA_MAX_HEIGHT, &maxh);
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
        osmesa()->finish();
}

void sketch_nsglDestroyContext(void *context)
{
    auto *c = static_cast<Context *>(context);
    if (!c)
        return;
    const OSMesa *m = osmesa();
    if (s_current == c || m->getCurrentContext() == c->ctx)
        unbind();
    if (c->ctx)
        m->destroyContext(c->ctx);
    delete c;
}

} // extern "C"

void *sketch_nsgl_getproc(const char *name)
{
    const OSMesa *m = osmesa();
    return m && name ? reinterpret_cast<void *>(m->getProcAddress(name)) : nullptr;
}
