// The picture holder of older text patcher files. The file's "#K" lines
// reach it while it is bound; the data is kept only so that nothing that
// reads old files loses it (nothing draws it in this application).
#include <cstdint>
#include <mutex>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/picture.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

using kiv::objsys::as_method;

struct t_picture {
    t_object ob;
    t_handle data; // 64-bit words, null until sized
    long count;
};

t_class *s_picture_class = nullptr;

int64_t *words(t_picture *x) { return reinterpret_cast<int64_t *>(*x->data); }

void picture_release(t_picture *x)
{
    if (x->data)
        sysmem_freehandle(x->data);
    x->data = nullptr;
    x->count = 0;
}

void picture_replace(t_picture *x, t_atom_long n)
{
    picture_release(x);
    // A size no handle can hold leaves the holder empty rather than wrapping.
    if (n <= 0 || n > t_atom_long(INT32_MAX))
        return;
    x->data = sysmem_newhandleclear(t_ptr_size(n) * sizeof(int64_t));
    if (x->data)
        x->count = long(n);
}

// The file stores each word as a big-endian 32-bit integer.
int64_t fromBigEndian32(int64_t w)
{
    auto u = static_cast<uint32_t>(w);
    u = ((u & 0xffu) << 24) | ((u & 0xff00u) << 8) | ((u >> 8) & 0xff00u) | (u >> 24);
    return static_cast<int32_t>(u);
}

void picture_set(t_picture *x, t_symbol *, long argc, t_atom *argv)
{
    if (!x->data || argc < 1 || !argv)
        return;
    const t_atom_long index = atom_getlong(argv);
    const long nvalues = argc - 1;
    int64_t *w = words(x);
    for (long k = 0; k < nvalues; k++) {
        const t_atom_long at = index + k;
        if (at < 0)
            continue; // before the first word: nowhere to put it
        if (at >= x->count)
            break;
        w[at] = atom_getlong(argv + 1 + k);
    }
    if (x->count > 0 && index + nvalues >= x->count) {
        for (long k = 0; k < x->count; k++)
            w[k] = fromBigEndian32(w[k]);
    }
}

void picture_getpictdata(t_picture *x, t_handle *h, long *count)
{
    if (h)
        *h = x->data;
    if (count)
        *count = x->count;
}

void *picture_getpictsurface(t_picture *) { return nullptr; }

void picture_free(t_picture *x)
{
    symbol *k = gensym("#K");
    if (k->thing == &x->ob)
        k->thing = nullptr; // no dangling binding once the holder is gone
    picture_release(x);
}

void makeClass()
{
    t_class *c = class_new("picture", nullptr, as_method(picture_free), sizeof(t_picture), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(picture_replace), "replace", A_LONG, 0);
    class_addmethod(c, as_method(picture_set), "set", A_GIMME, 0);
    class_addmethod(c, as_method(picture_getpictdata), "getpictdata", A_CANT, 0);
    class_addmethod(c, as_method(picture_getpictsurface), "getpictsurface", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_picture_class = c;
}

} // namespace

extern "C" {

void picture_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeClass);
}

void *qpicture_new(t_symbol *, long, t_atom *)
{
    picture_initclass();
    if (!s_picture_class)
        return nullptr;
    auto *x = static_cast<t_picture *>(object_alloc(s_picture_class));
    if (!x)
        return nullptr;
    x->data = nullptr;
    x->count = 0;
    gensym("#K")->thing = &x->ob;
    return x;
}

} // extern "C"
