// Small kernel services: the window list behind the Window menu, the
// one-copy object, the bundle of running code and entry points kept for old
// external objects.
#include "kiv/kernelservices.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "core/app/externals_internal.h"
#include "core/kernel/kernelservices_internal.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

namespace {

// The image path must fit in this many bytes.
constexpr size_t kImagePathMax = 512;

t_class *s_windowitemClass = nullptr;
std::once_flag s_windowitemOnce;
t_class *s_onecopyClass = nullptr;

// Runs once, from windowitem_new. The pointer is set only after registration succeeds, so a class
// that failed to register is never used to make objects.
void makeWindowitemClass()
{
    t_class *c = class_new("windowitem", nullptr, nullptr, sizeof(t_windowitem), nullptr, 0);
    if (c && class_register(CLASS_NOBOX, c) == KERNEL_ERR_NONE)
        s_windowitemClass = c;
}

// There is nothing to release: the class is made with the size of a bare t_object and has no
// fields of its own.
void onecopy_free(t_object *) {}

// The image holding addr as an absolute path: the loader names the main
// program as it was started, so its name comes from /proc instead.
bool imagePath(const void *addr, std::string &path)
{
    Dl_info info{};
    if (!addr || !dladdr(addr, &info) || !info.dli_fname)
        return false;
    if (info.dli_fname[0] == '/') {
        path = info.dli_fname;
        return true;
    }
    char buf[PATH_MAX];
    // readlink does not end its result with a 0, so the string below is built from the returned
    // length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    path.assign(buf, size_t(n));
    return true;
}

} // namespace

namespace kiv::services {

bool bundleFolderOfImage(const char *image, std::string &folder)
{
    // A path of 511 characters still passes, one of 512 does not, as the closing 0 counts too.
    if (!image || std::strlen(image) >= kImagePathMax)
        return false;
    // The first folder named exactly "Contents".
    for (const char *p = std::strstr(image, "/Contents"); p; p = std::strstr(p + 1, "/Contents")) {
        // "/Contents" is nine characters long, so p[9] is the character after it. In
        // "/a/ContentsOld/Contents/x" the first match is followed by 'O' and skipped; the second
        // is followed by '/' and gives "/a/ContentsOld".
        const char end = p[9];
        if (end != '/' && end != 0)
            continue;
        // A match at the very start would leave an empty folder, and the search ends there instead
        // of trying a later match.
        if (p == image)
            return false;
        folder.assign(image, size_t(p - image));
        return true;
    }
    return false;
}

} // namespace kiv::services

extern "C" {

// ---- window list ----

t_windowitem *windowitem_new(t_object *window, void *data)
{
    // The class is tried for once only: if that fails, this and each later call return null.
    std::call_once(s_windowitemOnce, makeWindowitemClass);
    auto *x = s_windowitemClass ? static_cast<t_windowitem *>(object_alloc(s_windowitemClass)) : nullptr;
    if (!x)
        return nullptr;
    x->window = window;
    x->data = data;
    return x;
}

// The buffer at text must have room for WINDOWITEM_TITLEMAX bytes. A null item, a missing window,
// a window without a title attribute and an empty title all give "<untitled>".
void windowitem_makemenutitle(t_windowitem *x, char *text)
{
    if (!text)
        return;
    static symbol *const s_title = gensym("title");
    symbol *title = x && x->window && object_attr_get(x->window, s_title) ? object_attr_getsym(x->window, s_title)
                                                                            : nullptr;
    strncpy_zero(text, title && title->name[0] ? title->name : "<untitled>", WINDOWITEM_TITLEMAX);
}

// Orders items by the titles the menu shows, byte by byte, so "Zeta" comes before "alpha" and two
// untitled windows compare as equal.
long windowitem_comparetitles(t_windowitem *a, t_windowitem *b)
{
    char ta[WINDOWITEM_TITLEMAX], tb[WINDOWITEM_TITLEMAX];
    windowitem_makemenutitle(a, ta);
    windowitem_makemenutitle(b, tb);
    return std::strcmp(ta, tb);
}

void windowlist_traverse(method fn, void *arg)
{
    static symbol *const s_jwind = gensym("jwind");
    static symbol *const s_iterate = gensym("iterate");
    // The class is looked up on each call, so traversal does nothing until "jwind" is registered
    // and works from then on.
    t_class *jwind = class_findbyname(CLASS_NOBOX, s_jwind);
    method iterate = jwind ? class_method(jwind, s_iterate) : nullptr;
    if (iterate && fn)
        reinterpret_cast<void *(*)(void *, method, void *)>(iterate)(nullptr, fn, arg);
}

void windowlist_hidesubwindows(void) {}

// ---- one-copy object ----

void onecopy_init(void)
{
    // Repeated calls are harmless once the class exists. After a failure the pointer is still
    // null, so the next call tries again.
    if (s_onecopyClass)
        return;
    t_class *c = class_new("onecopy", nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(onecopy_free)), sizeof(t_object), nullptr,
                           0);
    if (c && class_register(CLASS_BOX, c) == KERNEL_ERR_NONE)
        s_onecopyClass = c;
}

t_object *onecopy_new(void)
{
    onecopy_init();
    return s_onecopyClass ? static_cast<t_object *>(object_alloc(s_onecopyClass)) : nullptr;
}

// ---- bundles ----

void *GetCurrentlyExecutingBundleOfFunction(const void *addr)
{
    std::string image, folder;
    if (!imagePath(addr, image) || !kiv::services::bundleFolderOfImage(image.c_str(), folder))
        return nullptr;
    return classfilename_bundlefromfolder(folder.c_str());
}

// Passes its own address, so the answer is the bundle of the image that contains this function,
// whoever calls it. Code in another image has to pass one of its own addresses to
// GetCurrentlyExecutingBundleOfFunction.
void *GetCurrentlyExecutingBundle(void)
{
    return GetCurrentlyExecutingBundleOfFunction(reinterpret_cast<const void *>(&GetCurrentlyExecutingBundle));
}

// ---- kept for old external objects ----

long rescopy(t_fourcc, short) { return -1; }
void notify_free(t_object *) {}
void inspector_open(t_object *, void *, long) {}

} // extern "C"
