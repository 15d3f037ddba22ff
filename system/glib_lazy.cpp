// The glib functions the Unicode conversions call, forwarded to libglib
// opened on their first use instead of with the program: plain ASCII text
// never needs it, and loading it (with the library it pulls in) at every
// start cost more than the conversions of a typical run.
#include <glib.h>

#include <cstdlib>

#include "system/lazylib.h"

namespace {

void *library()
{
    static void *handle = kiv::lazylib::open("libglib-2.0.so.0", "unicode");
    return handle;
}

template <typename F>
F resolve(const char *name)
{
    return kiv::lazylib::resolve<F>(library(), name);
}

} // namespace

// One forwarder: the real function, or `fail` when the library is missing
// (text is then treated as not valid UTF-8 and nothing is converted).
#define KIV_GLIB_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(library, ret, name, params, args, fail)

KIV_GLIB_FORWARD(gboolean, g_utf8_validate, (const gchar *str, gssize max_len, const gchar **end),
                 (str, max_len, end), FALSE)
KIV_GLIB_FORWARD(gunichar, g_utf8_get_char, (const gchar *p), (p), gunichar(-1))
KIV_GLIB_FORWARD(gchar *, g_utf8_normalize, (const gchar *str, gssize len, GNormalizeMode mode), (str, len, mode),
                 nullptr)
KIV_GLIB_FORWARD(gunichar2 *, g_utf8_to_utf16,
                 (const gchar *str, glong len, glong *items_read, glong *items_written, GError **error),
                 (str, len, items_read, items_written, error), nullptr)
KIV_GLIB_FORWARD(gchar *, g_utf16_to_utf8,
                 (const gunichar2 *str, glong len, glong *items_read, glong *items_written, GError **error),
                 (str, len, items_read, items_written, error), nullptr)

#undef KIV_GLIB_FORWARD

// glib's results are plain heap blocks (its allocator is the C library's).
extern "C" void g_free(gpointer mem)
{
    static const auto real = resolve<void (*)(gpointer)>("g_free");
    if (real)
        real(mem);
    else
        std::free(mem);
}
