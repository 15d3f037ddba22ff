// The version word, the application's names, the system description,
// standalone mode and the framework and plug-in bundle helpers.
#include "kiv/sysinfo.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include <juce_core/juce_core.h>

#include "core/files/pathtable_internal.h"
#include "core/app/sysinfo_internal.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/collective.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

extern "C" {

// Reads the application's own bundle for its version and names, the kernel for the system version,
// and answers questions about standalone mode and plug-in folders. The bundle lookups start at
// appFolder(), and the version and executable name come out of Contents/Info.plist through
// infoString(). Results land in the exported globals, from which single_filename() builds the
// collective's name. get_kivversion() reads g_kiv_singleplay, so that flag must be set before it
// runs. single_open() keeps the opened collective in s_single_xpcoll, and
// single_checkappforfiles() loads it from there.
short g_kiv_version = 0;
char g_kiv_singleplay = 0;
char g_kiv_appfilename[512] = "";
char g_kiv_appname[256] = "Kiv";
long g_system_version = 0;

} // extern "C"

namespace {

// Used when Info.plist gives no version. In versionWord()'s layout it reads as 4.6.0, and the
// standalone bit is not added to it.
constexpr short kUnknownVersion = 0x460;
// Set by single_open(); once it is non-null, later calls there return at once.
t_xpcoll *s_single_xpcoll = nullptr;

bool isDir(const std::string &p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies UTF-8 text into a fixed buffer in normal form C.
void copyConformed(const std::string &text, char *dst, size_t size)
{
    // The plain copy, cut to size - 1 bytes, goes in first, so dst holds usable text even when the
    // conversion below fails.
    std::snprintf(dst, size, "%s", text.c_str());
    char *conformed = nullptr;
    long outsize = 0;
    if (kivstring_conform(dst, long(std::strlen(dst)), &conformed, &outsize) && conformed) {
        std::snprintf(dst, size, "%s", conformed);
        sysmem_freeptr(conformed);
    }
}

std::string infoPlist() { return kiv::sysinfo::appFolder() + "/Contents/Info.plist"; }

} // namespace

namespace kiv::sysinfo {

short versionWord(const char *text, bool standalone)
{
    int major = 0, minor = 0, bugfix = 0, beta = 0;
    // Parts that do not match stay 0: "7.0b3" stops at the b and yields 7, 0, 0. The beta number
    // never enters the word.
    std::sscanf(text ? text : "", "%d . %d . %d b %d", &major, &minor, &bugfix, &beta);
    if (bugfix >= 10)
        bugfix = 0;
    // Major fills the high byte, minor the next four bits and bugfix the lowest four, so "6.1.6"
    // gives 0x616, or 0x4616 when standalone. Bugfix numbers of 10 and more have been set to 0 by
    // now.
    int word = (major << 8) | bugfix | (minor << 4);
    if (standalone)
        word += 0x4000;
    return short(word);
}

// Returns false for a missing file, another root element, an absent key or a value that is no
// string; out is written only on success.
bool infoString(const std::string &plist, const char *key, std::string &out)
{
    juce::File file(juce::String::fromUTF8(plist.c_str()));
    if (!file.existsAsFile())
        return false;
    std::unique_ptr<juce::XmlElement> root = juce::XmlDocument::parse(file);
    if (!root || !root->hasTagName("plist"))
        return false;
    juce::XmlElement *dict = root->getChildByName("dict");
    if (!dict)
        return false;
    for (juce::XmlElement *e = dict->getFirstChildElement(); e; e = e->getNextElement()) {
        if (!e->hasTagName("key") || e->getAllSubText() != juce::String::fromUTF8(key))
            continue;
        // A plist dictionary lists each key element directly before its value, so the value is the
        // next sibling.
        juce::XmlElement *value = e->getNextElement();
        if (!value || !value->hasTagName("string"))
            return false;
        out = value->getAllSubText().toStdString();
        return true;
    }
    return false;
}

std::string appFolder()
{
    // The path module gives only a folder id; the path table turns it into text.
    const kiv::pathtable::Folder *f = kiv::pathtable::indexLookup(path_getapppath());
    return f ? f->path : std::string();
}

} // namespace kiv::sysinfo

extern "C" {

void get_kivversion(void)
{
    std::string version;
    if (!kiv::sysinfo::infoString(infoPlist(), "CFBundleVersion", version)) {
        g_kiv_version = kUnknownVersion;
        return;
    }
    if (version.size() > 255)
        version.resize(255);
    g_kiv_version = kiv::sysinfo::versionWord(version.c_str(), g_kiv_singleplay != 0);
}

void sysinfo_copyappname(void)
{
    std::string app = kiv::sysinfo::appFolder();
    // Keeps the last path component: "/opt/Kiv.app" gives "Kiv.app".
    size_t slash = app.find_last_of('/');
    copyConformed(slash == std::string::npos ? app : app.substr(slash + 1), g_kiv_appfilename,
                  sizeof g_kiv_appfilename);
    std::string exe;
    if (kiv::sysinfo::infoString(infoPlist(), "CFBundleExecutable", exe) && !exe.empty())
        copyConformed(exe, g_kiv_appname, sizeof g_kiv_appname);
    else
        std::snprintf(g_kiv_appname, sizeof g_kiv_appname, "Kiv");
}

void sysinfo_acquire(void)
{
    // Later calls return without work, and a call made while the first is still running waits for
    // it, so the globals are filled on return.
    static std::once_flag once;
    std::call_once(once, [] {
        struct utsname u;
        int major = 0, minor = 0, patch = 0;
        if (uname(&u) == 0)
            std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
        // The patch number is held to one byte so that it cannot spill into the minor number:
        // release 5.15.300 gives 0x050FFF.
        g_system_version = (long(major) << 16) | (long(minor) << 8) | long(patch > 255 ? 255 : patch);
        sysinfo_copyappname();
    });
}

symbol *sysinfo_getappname(void)
{
    // The symbol's thing points at the character buffer g_kiv_appname, not at an object. Readers
    // must cast it back to char * and never send it a message.
    symbol *s = gensym("__#appname#__");
    s->thing = reinterpret_cast<t_object *>(g_kiv_appname);
    return s;
}

const char *sysinfo_getosversion(void)
{
    // One shared buffer, overwritten by each call and not to be freed. Release "5.15.0-91-generic"
    // on x86_64 gives "Linux Version 5.15.0 x86_64".
    static char text[512];
    struct utsname u;
    int major = 0, minor = 0, patch = 0;
    const char *machine = "";
    if (uname(&u) == 0) {
        std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
        machine = u.machine;
    }
    std::snprintf(text, sizeof text, "Linux Version %d.%d.%d %s", major, minor, patch, machine);
    return text;
}

// ---- standalone mode ----

void single_filename(char *dst)
{
    if (!dst)
        return;
    char name[512];
    std::snprintf(name, sizeof name, "%s", g_kiv_appfilename);
    const t_fourcc app = KIV_FOURCC('A', 'P', 'P', 'L');
    fileformat_stripsuffix(name, &app, 1);
    symbol *suffix = nullptr;
    fileformat_typetofirstsuffix(KIV_FOURCC('k', 'v', '@', 'c'), &suffix);
    // The suffix stays whole: a name too long for both gives way to it.
    const char *sfx = suffix ? suffix->name : ".kvf";
    // ls is at most 511 and ln at most 511 - ls, so up to 512 bytes are written with the
    // terminator; dst must have that much room.
    const size_t ls = std::min<size_t>(std::strlen(sfx), sizeof name - 1);
    const size_t ln = std::min(std::strlen(name), sizeof name - 1 - ls);
    std::memcpy(dst, name, ln);
    std::memcpy(dst + ln, sfx, ls);
    dst[ln + ls] = '\0';
}

long single_check(void)
{
    // Fills the names here in case sysinfo_acquire() has not run yet.
    if (!g_kiv_appfilename[0])
        sysinfo_copyappname();
    char name[512];
    single_filename(name);
    short contents = path_contentspath();
    return contents && path_exists(contents, name) ? 1 : 0;
}

void single_open(void)
{
    if (s_single_xpcoll || !single_check())
        return;
    char name[512];
    single_filename(name);
    s_single_xpcoll = xpcoll_open(name, path_contentspath(), XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr);
    // The application's own collective is part of the application: the
    // external code packed in it may load.
    xpcoll_settrusted(s_single_xpcoll, 1);
}

// The result tells only whether the collective file exists. Loading also needs an earlier
// single_open().
long single_checkappforfiles(void)
{
    long exists = single_check();
    if (exists && s_single_xpcoll)
        xpcoll_load(s_single_xpcoll, 0, nullptr);
    return exists;
}

void collective_load(void) {}

// ---- bundles ----

short LoadFrameworkBundle(const char *name, void **bundle)
{
    // Cleared before any test, so every failure leaves the caller with a null handle.
    if (bundle)
        *bundle = nullptr;
    if (!name || !bundle)
        return -4960;
    std::string folder = kiv::sysinfo::appFolder() + "/Frameworks";
    if (kiv::sysinfo::appFolder().empty() || !isDir(folder))
        return -43;
    std::string fw = name;
    // The name must be a single path component, which keeps the library path inside the Frameworks
    // folder.
    if (fw.find('/') != std::string::npos || fw == "." || fw == "..")
        return -4960;
    // "Foo.framework" leads to Foo.framework/Contents/Linux-x86_64/Foo.so; a name without that
    // ending is its own stem.
    std::string stem = fw.substr(0, fw.rfind(".framework"));
    std::string lib = folder + "/" + fw + "/Contents/Linux-x86_64/" + stem + ".so";
    // RTLD_NOW makes unresolved functions fail here instead of at their first call. The handle
    // passes to the caller.
    void *h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return -4960;
    *bundle = h;
    return 0;
}

// buf must hold 512 bytes. Only the first line of the file counts, and the result is 1 even if
// that line is empty.
long pluginlib_getlocation(char *buf)
{
    if (!buf)
        return 0;
    buf[0] = 0;
    std::ifstream in("/OV9PlugInLibraryLocation.txt");
    if (!in)
        return 0;
    std::string line;
    std::getline(in, line);
    std::snprintf(buf, 512, "%s", line.c_str());
    return 1;
}

symbol *pluginlib_find(const char *name)
{
    static const char *kDefault = "/Library/Application Support/OV9 Plug-in Support";
    if (!name || !*name)
        return nullptr;
    char base[512];
    bool custom = pluginlib_getlocation(base) != 0;
    std::string path = std::string(custom ? base : kDefault) + "/" + name;
    if (isDir(path))
        return gensym(path.c_str());
    // Without a custom location the first try already used the default folder, so a second one
    // would be pointless.
    if (!custom)
        return nullptr;
    path = std::string(kDefault) + "/" + name;
    return isDir(path) ? gensym(path.c_str()) : nullptr;
}

long vstplug_load(void) { return 0; }

} // extern "C"
