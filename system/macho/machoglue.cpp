// Finding, checking and loading the plug-in interface framework, and handing
// it the address of every kernel function external objects may call.
#include "system/macho/machoglue_internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/files/pathtable_internal.h"
#include "kiv/post.h"

#ifndef KIV_INSTALL_PREFIX
// Picks the framework folder, checks who could have changed its library, loads it and passes
// addresses in. machoglue_init drives this: machoglue_get chooses the folder, openTrusted walks
// down to the library and returns a descriptor, loadChecked loads through that same descriptor,
// and the link operations follow. machoglue_bindone reaches the library through s_framework, so
// nothing can be bound before that is set and loaded; machoglue_close releases it. A change by
// setSystemPlace has to come before machoglue_init to affect the search.
#define KIV_INSTALL_PREFIX "/usr/local"
#endif

struct machoglue_bundle {
    std::string library; // as found, for the log
    // Has to outlive the loaded library: the loader knows it as "/proc/self/fd/N" and
    // withFrameworkName matches on N, so the number must not pass to another file meanwhile.
    int fd = -1;         // the checked library, held until closing
    void *handle = nullptr;
};

namespace {

constexpr const char *kFrameworkName = "KivAPI.framework";
constexpr const char *kSuffix = ".framework";

// Owned here from machoglue_init to machoglue_close. It stays set, with a null handle, when a
// framework was found but not loaded, which keeps machoglue_init from trying again.
machoglue_bundle *s_framework = nullptr;
std::atomic<bool> s_bound{false};

std::string &systemPlaceRef()
{
    static std::string place = KIV_INSTALL_PREFIX "/lib/kiv/Frameworks";
    return place;
}

std::string privatePlace()
{
    std::string app = kiv::pathtable::appFolderPath();
    if (app.empty())
        return {};
    return (app == "/" ? std::string() : app) + "/Contents/Frameworks";
}

// One folder name: never a path that could lead out of the place.
bool plainName(const char *name)
{
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// "NAME.framework" keeps its code in "libNAME.so".
std::string libraryName(const std::string &folder)
{
    std::string base = folder;
    size_t n = std::strlen(kSuffix);
    // "KivAPI.framework" has 16 characters and the suffix 10, so 6 stay and the result is
    // "libKivAPI.so". A name without the suffix is used whole.
    if (base.size() > n && base.compare(base.size() - n, n, kSuffix) == 0)
        base.resize(base.size() - n);
    return "lib" + base + ".so";
}

// Why a folder or file on the way to a library may have been changed by
// someone else, or null. Strict places refuse group writing too; the others
// may be shared only when they are sticky folders (as /tmp is).
const char *distrust(const struct stat &st, bool strict)
{
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return "is owned by neither root nor this user";
    if (strict && (st.st_mode & (S_IWGRP | S_IWOTH)))
        return "is writable by group or others";
    // A folder of mode 1777 passes and one of 0777 does not: in a sticky folder other users can
    // add entries but not rename or remove ours. Mode 0775 passes here, though a strict place
    // refuses it.
    if (!strict && (st.st_mode & S_IWOTH) && !(S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
        return "is writable by others";
    return nullptr;
}

} // namespace

namespace kiv::macho {

int openTrusted(const std::string &library, size_t strictDepth, std::string &why, std::string *resolved)
{
    char real[PATH_MAX];
    // Links in the given path are allowed but followed here, once; the checks below walk the real
    // path.
    if (!realpath(library.c_str(), real)) {
        why = std::string("cannot be resolved: ") + std::strerror(errno);
        return -1;
    }
    std::vector<std::string> parts;
    for (const char *p = real; *p;) {
        const char *slash = std::strchr(p, '/');
        size_t len = slash ? size_t(slash - p) : std::strlen(p);
        if (len)
            parts.emplace_back(p, len);
        p += len + (slash ? 1 : 0);
    }
    // At least one part is needed even for depth 0, so "/" alone is refused and parts.back() below
    // exists.
    if (parts.size() < std::max<size_t>(strictDepth, 1)) {
        why = "has too few folders above it";
        return -1;
    }
    auto refuse = [&](const std::string &at, const char *reason) {
        why = (at.empty() ? std::string("/") : at) + " " + reason;
        return -1;
    };
    int dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string at;
    struct stat st;
    if (dir < 0)
        return refuse(at, std::strerror(errno));
    if (fstat(dir, &st) != 0) {
        int err = errno;
        close(dir);
        return refuse(at, std::strerror(err));
    }
    if (const char *bad = distrust(st, false)) {
        close(dir);
        return refuse(at, bad);
    }
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        at += "/" + parts[i];
        // No link may be swapped in after the path was resolved.
        int next = openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved before close, which may change errno. The parent can go once the next folder is
        // open.
        int err = errno;
        close(dir);
        if (next < 0)
            return refuse(at, std::strerror(err));
        if (fstat(next, &st) != 0) {
            err = errno;
            close(next);
            return refuse(at, std::strerror(err));
        }
        // With strictDepth 2, "/usr/local/lib/kiv/Frameworks/KivAPI.framework/libKivAPI.so" has 7
        // parts, and i + 2 >= 7 holds only for i = 5, the KivAPI.framework folder. The file itself
        // is the other strict place, judged after the loop.
        if (const char *bad = distrust(st, i + strictDepth >= parts.size())) {
            close(next);
            return refuse(at, bad);
        }
        dir = next;
    }
    at += "/" + parts.back();
    // Non-blocking: a FIFO put in its place must not hang start-up.
    int fd = openat(dir, parts.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(dir);
    if (fd < 0)
        return refuse(at, std::strerror(err));
    const char *bad = nullptr;
    if (fstat(fd, &st) != 0)
        bad = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        bad = "is not a regular file";
    else
        bad = distrust(st, strictDepth > 0);
    if (bad) {
        close(fd);
        return refuse(at, bad);
    }
    // Written on success only. The descriptor returned is the caller's to close.
    if (resolved)
        *resolved = real;
    return fd;
}

} // namespace kiv::macho

namespace {

void loadChecked(machoglue_bundle &b)
{
    std::string why;
    // The library and its framework folder are strict.
    int fd = kiv::macho::openTrusted(b.library, 2, why);
    if (fd < 0) {
        cpost("machoglue_init: %s not loaded: %s\n", b.library.c_str(), why.c_str());
        return;
    }
    // Stored before loading, so that machoglue_close closes it even when dlopen fails.
    b.fd = fd;
    char proc[64];
    // Loading by descriptor means the file mapped is the one just checked, even if the path has
    // since come to lead elsewhere.
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    dlerror();
    b.handle = dlopen(proc, RTLD_NOW | RTLD_LOCAL);
    if (!b.handle) {
        const char *e = dlerror();
        cpost("machoglue_init: %s not loaded: %s\n", b.library.c_str(), e ? e : "unknown error");
    }
}

} // namespace

namespace kiv::macho {

bool bound() { return s_bound.load(std::memory_order_acquire); }
void setSystemPlace(const std::string &folder) { systemPlaceRef() = folder; }
const std::string &systemPlace() { return systemPlaceRef(); }

std::string withFrameworkName(const std::string &loaderText)
{
    const machoglue_bundle *b = s_framework;
    if (!b || b->fd < 0)
        return loaderText;
    const std::string proc = "/proc/self/fd/" + std::to_string(b->fd);
    std::string out;
    size_t from = 0;
    // With descriptor 7, "/proc/self/fd/7: bad" becomes the library's path followed by ": bad".
    // The search resumes after each match in the original text, so a path just put in is not
    // searched again.
    for (size_t at; (at = loaderText.find(proc, from)) != std::string::npos;) {
        const size_t end = at + proc.size();
        out.append(loaderText, from, at - from);
        // "/proc/self/fd/7" is no name inside "/proc/self/fd/71".
        if (end < loaderText.size() && std::isdigit(static_cast<unsigned char>(loaderText[end])))
            out += proc;
        else
            out += b->library;
        from = end;
    }
    out.append(loaderText, from, std::string::npos);
    return out;
}

} // namespace kiv::macho

extern "C" {

machoglue_bundle *machoglue_get(const char *name)
{
    if (!plainName(name))
        return nullptr;
    // The application's own copy wins; nothing else is searched.
    for (const std::string &place : {privatePlace(), systemPlaceRef()}) {
        if (place.empty())
            continue;
        std::string folder = place + "/" + name;
        struct stat st;
        // Asks only whether something of that name is there, a dangling link included. The first
        // place with a hit decides: if its library is then refused, the other place is not tried.
        if (lstat(folder.c_str(), &st) == 0) {
            auto *b = new machoglue_bundle;
            b->library = folder + "/" + libraryName(name);
            return b;
        }
    }
    return nullptr;
}

void machoglue_init(void)
{
    if (s_framework)
        return; // binds once
    s_framework = machoglue_get(kFrameworkName);
    if (!s_framework) {
        cpost("machoglue_init: no %s in %s or %s\n", kFrameworkName, privatePlace().c_str(),
              systemPlaceRef().c_str());
        return;
    }
    loadChecked(*s_framework);
    void *h = s_framework->handle;
    if (!h)
        return;
    s_bound.store(true, std::memory_order_release);
    if (void *abi = dlsym(h, "abi_set"))
        reinterpret_cast<void (*)(int)>(abi)(1);
    // These come after loading because machoglue_bindone does nothing until s_framework has a
    // handle.
    machoglue_link1_basic();
    machoglue_link2_scheduler();
    machoglue_link3_binbuf();
    machoglue_link4_loading();
    machoglue_link5_patcher();
    machoglue_link6_windows();
    machoglue_link7_path();
    machoglue_link8_timeqtimage();
    machoglue_link9_systhread();
    machoglue_link10_linklist();
    machoglue_link11_sysmenu();
    machoglue_link12_obex();
    machoglue_link13_attribute();
    machoglue_link14_systhread();
    machoglue_link15_bitwrap();
    machoglue_link16_timeline();
    machoglue_link17_plugins();
    machoglue_link18_menus();
    machoglue_link19_obex_utils();
    machoglue_link20_xmltree();
    machoglue_link21_miscdict();
    machoglue_link22_jpatcherlib1();
    machoglue_link23_jpatcherlib2();
    machoglue_link24_jgraphics();
    machoglue_link25_jpatcherlib_misc1();
    machoglue_link26_jdataview();
    machoglue_link27_itm();
    machoglue_link28_parameter();
    machoglue_link29_usergesture();
    machoglue_link30_obsolete();
    machoglue_link31_addmissing();
    machoglue_link32_eventcontext();
}

void machoglue_bindone(const char *name, void *addr)
{
    machoglue_bundle *b = s_framework;
    if (!b || !b->handle || !name)
        return;
    char setter[256] = "fset_";
    size_t n = std::strlen(name);
    // The 5 characters of "fset_", n of the name and the closing zero make n + 6, so names of up
    // to 250 characters fit in 256. A longer name is skipped silently, as is one without a setter
    // in the library.
    if (n + 6 > sizeof setter)
        return;
    std::memcpy(setter + 5, name, n + 1);
    if (void *fn = dlsym(b->handle, setter))
        reinterpret_cast<void (*)(void *)>(fn)(addr);
}

void machoglue_close(void)
{
    // Cleared first, so a second call finds nothing to release and a later machoglue_init can load
    // afresh.
    machoglue_bundle *b = std::exchange(s_framework, nullptr);
    s_bound.store(false, std::memory_order_release);
    if (!b)
        return;
    // Unloaded before its descriptor is closed, while the name the loader knows it by still holds.
    // Addresses obtained from the library are no longer valid after this.
    if (b->handle)
        dlclose(b->handle);
    if (b->fd >= 0)
        close(b->fd);
    delete b;
}

} // extern "C"
