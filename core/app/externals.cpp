// External objects: ".kvo" bundles whose ELF code is loaded with dlopen and
// whose entry function "main" runs inside the class-installation frame; the
// memory of files that failed, the case-free class look-up, class_load, and
// the properties and version read from a bundle's Info.plist.
#include "kiv/externals.h"

#include <dlfcn.h>
#include <expat.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/app/externals_internal.h"
#include "core/files/searchpath_internal.h"
#include "kiv/project.h"
#include "kiv/collective.h"
#include "kiv/options.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/legacy.h"
#include "kiv/locatefile.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/fpic.h"
#include "kiv/iconpalette.h"
#include "kiv/toolboxes.h"
#include "system/macho/machoglue_internal.h"


namespace {

constexpr t_fourcc kExternalType = KIV_FOURCC('i', 'L', 'a', 'X');
constexpr t_fourcc kExternal64Type = KIV_FOURCC('k', 'v', '6', '4');
constexpr const char *kExecutableFolder = "/Contents/Linux-x86_64/";

t_hashtab *s_loadfailhash = nullptr;
long s_classloadcount = 0;
long s_classsearchcount = 0;

// Class names whose search found no file, valid for one generation of the
// search path (every box asks for classes that have no file, such as the
// text field of a canvas that is not there).
std::mutex s_missLock;
std::unordered_set<symbol *> s_misses;
unsigned long s_missGeneration = 0;

bool knownMissing(symbol *name)
{
    std::lock_guard<std::mutex> lock(s_missLock);
    unsigned long now = kiv::searchpath::generation();
    if (now != s_missGeneration) {
        s_misses.clear();
        s_missGeneration = now;
        return false;
    }
    return s_misses.count(name) != 0;
}

void rememberMissing(symbol *name, unsigned long generation)
{
    std::lock_guard<std::mutex> lock(s_missLock);
    if (generation == s_missGeneration)
        s_misses.insert(name);
}

// The loader's error text of the bundle load in progress.
bool s_capturing = false;
std::string s_captured;

// ---- Info.plist ----

// One plist value: a string-like leaf (string, integer, real, date, true,
// false) or a dictionary; arrays are kept as empty leaves.
struct PlistValue {
    std::string text;
    std::vector<std::pair<std::string, std::unique_ptr<PlistValue>>> dict;
    bool isDict = false;

    const PlistValue *find(const char *key) const
    {
        for (const auto &kv : dict)
            if (kv.first == key)
                return kv.second.get();
        return nullptr;
    }
};

struct PlistParser {
    std::unique_ptr<PlistValue> root;
    std::vector<PlistValue *> dicts;   // open dictionaries
    std::string pendingKey;            // last <key> of the innermost dictionary
    std::string text;                  // character data of the open leaf
    int arrayDepth = 0;                // values inside arrays are skipped
    bool inLeaf = false;

    PlistValue *attach()
    {
        auto v = std::make_unique<PlistValue>();
        PlistValue *raw = v.get();
        if (dicts.empty()) {
            if (!root)
                root = std::move(v);
            else
                return nullptr;
        } else {
            dicts.back()->dict.emplace_back(pendingKey, std::move(v));
            pendingKey.clear();
        }
        return raw;
    }

    static void XMLCALL start(void *ud, const XML_Char *name, const XML_Char **)
    {
        auto *p = static_cast<PlistParser *>(ud);
        std::string n = name;
        p->text.clear();
        if (n == "plist")
            return;
        if (n == "array") {
            p->arrayDepth++;
            return;
        }
        if (p->arrayDepth)
            return;
        if (n == "dict") {
            if (PlistValue *v = p->attach()) {
                v->isDict = true;
                p->dicts.push_back(v);
            }
            return;
        }
        p->inLeaf = true;
    }

    static void XMLCALL end(void *ud, const XML_Char *name)
    {
        auto *p = static_cast<PlistParser *>(ud);
        std::string n = name;
        if (n == "plist")
            return;
        if (n == "array") {
            if (--p->arrayDepth == 0 && !p->dicts.empty()) {
                p->attach(); // the key keeps an (empty) value
            }
            return;
        }
        if (p->arrayDepth)
            return;
        if (n == "dict") {
            if (!p->dicts.empty())
                p->dicts.pop_back();
            return;
        }
        p->inLeaf = false;
        if (n == "key") {
            p->pendingKey = p->text;
        } else if (PlistValue *v = p->attach()) {
            v->text = (n == "true" || n == "false") ? n : p->text;
        }
        p->text.clear();
    }

    static void XMLCALL chars(void *ud, const XML_Char *s, int len)
    {
        auto *p = static_cast<PlistParser *>(ud);
        if (p->inLeaf && !p->arrayDepth)
            p->text.append(s, static_cast<size_t>(len));
    }
};

std::unique_ptr<PlistValue> readPlist(const std::string &file)
{
    FILE *f = std::fopen(file.c_str(), "rb");
    if (!f)
        return nullptr;
    XML_Parser xp = XML_ParserCreate("UTF-8");
    if (!xp) {
        std::fclose(f);
        return nullptr;
    }
    PlistParser p;
    XML_SetUserData(xp, &p);
    XML_SetElementHandler(xp, PlistParser::start, PlistParser::end);
    XML_SetCharacterDataHandler(xp, PlistParser::chars);
    bool ok = true;
    char buf[8192];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f);
        bool last = n < sizeof buf;
        if (XML_Parse(xp, buf, static_cast<int>(n), last) == XML_STATUS_ERROR) {
            ok = false;
            break;
        }
        if (last)
            break;
    }
    XML_ParserFree(xp);
    std::fclose(f);
    if (!ok || !p.root || !p.root->isDict)
        return nullptr;
    return std::move(p.root);
}

// A bundle: its folder and its parsed information dictionary.
struct Bundle {
    std::string dir;
    std::unique_ptr<PlistValue> info;
};

// The bundle folder's real path; false when it is not a folder.
bool bundleFolder(const char *name, short path, std::string &dir)
{
    t_fsref ref;
    if (!name || path_tofsref(path, name, &ref) != 0)
        return false;
    struct stat st;
    if (stat(ref.path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    dir = ref.path;
    return true;
}

// "6.1.7" -> 0x06170000: major in the top byte, minor and bug-fix nibbles.
unsigned long versionNumber(const std::string &text)
{
    unsigned major = 0, minor = 0, fix = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &fix) < 1)
        return 0;
    return (static_cast<unsigned long>(major & 0xff) << 24) | ((minor & 0xf) << 20) | ((fix & 0xf) << 16);
}

// ---- failure memory ----

bool fullName(short path, const char *filename, char *out)
{
    return filename && path_topotentialname(path, filename, out, 0) == 0 && out[0];
}

void *loadfailclear_deferred(void *, ...)
{
    external_loadfailclear();
    return nullptr;
}

short typeList(t_fourcc *types, long flags)
{
    short count = 0;
    typelist_make(types, flags, &count);
    return count;
}

bool isExternalType(t_fourcc type) { return type == kExternalType || type == kExternal64Type; }

} // namespace

extern "C" {

long external_stripsuffix(char *name)
{
    if (!name || !name[0])
        return 0;
    size_t before = std::strlen(name);
    t_fourcc types[TYPELIST_MAX];
    short count = typeList(types, TYPELIST_EXTERNS);
    if (count)
        fileformat_stripsuffix(name, types, count);
    if (std::strlen(name) != before)
        return 1;
    // Before the file format table is filled the bundle suffix is still known.
    if (before > 4 && std::strcmp(name + before - 4, ".kvo") == 0) {
        name[before - 4] = 0;
        return 1;
    }
    return 0;
}

long external_classloadcount(void) { return s_classloadcount; }

long external_classsearchcount(void) { return s_classsearchcount; }

// ---- loading ----

long class_load(symbol *classname)
{
    if (!classname)
        return -1;
    s_classloadcount++;
    if (toolboxes_provides(classname)) {
        toolboxes_initclass();
        return 0;
    }
    if (fpic_provides(classname)) {
        fpic_initclass();
        return 0;
    }
    if (iconpalette_provides(classname)) {
        iconpalette_initclass();
        return 0;
    }
    // Only lookups in the plain search path are remembered: a project, the
    // collective-only mode and the complete search answer their own way.
    const bool remember = !event_getproject() && !g_collective_exclusive && !g_kiv_use_slow_but_complete_searching;
    const unsigned long generation = kiv::searchpath::generation();
    if (remember && knownMissing(classname))
        return -1;
    s_classsearchcount++;
    char name[MAX_PATH_CHARS];
    nametab_filename(name, classname);
    t_fourcc types[TYPELIST_MAX];
    short count = typeList(types, TYPELIST_EXTERNS | TYPELIST_KIVFILES);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, types, count) != 0) {
        if (remember)
            rememberMissing(classname, generation);
        return -1;
    }
    symbol *objectname = nullptr;
    nametab_objectname(gensym(name), &objectname);
    if (!isExternalType(type))
        return -1; // patchers of that name are not loaded here
    return external_load(name, path, objectname) == 0 ? 0 : -1;
}

short external_load(const char *filename, short path, symbol *classname)
{
    if (!filename)
        return -1;
    if (xpcoll_extload(filename, classname, path) == 0)
        return 0;
    if (xpcoll_fromvolid(path))
        return -1; // the collective answered: nothing of its volume is on disk
    t_fourcc type = 0;
    char suffix[MAX_FILENAME_CHARS] = "";
    if (fileformat_ispkg(filename, path, suffix, &type)) {
        if (type == kExternalType || std::strcmp(suffix, ".kvo") == 0)
            return external_bundleload(nullptr, filename, classname, path);
        return -1;
    }
    // Single-file externals of the old resource-fork kinds do not exist here.
    kiv_error("%s: unknown external object type", filename);
    return -1;
}

short external_fragload(void *, const char *filename, symbol *, short path, long)
{
    bool disabled = g_kiv_nocfmload != 0;
    if (disabled) {
        char full[MAX_PATH_CHARS];
        if (path <= 0 && fullName(path, filename, full))
            kiv_error("%s: loading old CFM externals disabled", full);
        else
            kiv_error("%s: loading old CFM externals disabled", filename ? filename : "");
    }
    return 0;
}

short external_bundleload(void *memory, const char *filename, symbol *classname, short path)
{
    const char *cname = classname ? classname->name : "";
    if (memory) {
        kiv_error("can't load extern %s from memory", filename ? filename : "");
        return -1;
    }
    if (!filename)
        return -1;
    if (external_loadfailcheck(path, filename))
        return -1;
    t_fsref ref;
    short err = path_tofsref(path, filename, &ref);
    if (err)
        return err;

    std::string dir;
    if (!bundleFolder(filename, path, dir)) {
        kiv_error("%s: unable to create object bundle", cname);
        external_loadfailset(path, filename);
        return -1;
    }
    // The executable is named after the bundle, its suffix removed.
    std::string base = filename;
    {
        std::vector<char> b(base.begin(), base.end());
        b.push_back(0);
        external_stripsuffix(b.data());
        base = b.data();
    }
    std::string exe = dir + kExecutableFolder + base + ".so";

    // Unbound, its API calls would reach whatever libKivAPI.so the loader
    // finds, or nothing at all.
    if (!kiv::macho::bound()) {
        kiv_error("%s: unable to load extern, the plug-in interface is not available", cname);
        external_loadfailset(path, filename);
        return -1;
    }

    // Only code no other user could have put there or changed is run; it is
    // loaded by its real path, every place of which was checked (the loader
    // names it, so the bundle folder is found from its code). A missing
    // executable fails in the loader as before.
    std::string load = exe;
    struct stat st;
    if (stat(exe.c_str(), &st) == 0) {
        std::string why;
        const int fd = kiv::macho::openTrusted(exe, 0, why, &load);
        if (fd < 0) {
            kiv_error("%s: unable to load extern, %s", cname, why.c_str());
            external_loadfailset(path, filename);
            return -1;
        }
        close(fd);
    }

    install_openredirect();
    void *handle = dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL);
    install_closeredirect();
    if (!handle) {
        kiv_error("%s: unable to load object bundle executable", cname);
        install_postredirect();
        external_loadfailset(path, filename);
        return -1;
    }

    // "main" must be the bundle's own, not one found in a library it uses.
    dlerror();
    void *entry = dlsym(handle, "main");
    bool own = false;
    if (entry) {
        Dl_info info;
        struct link_map *lm = nullptr;
        own = dladdr(entry, &info) != 0 && dlinfo(handle, RTLD_DI_LINKMAP, &lm) == 0 && lm && info.dli_fname &&
              lm->l_name && std::strcmp(info.dli_fname, lm->l_name) == 0;
    }
    if (!own) {
        kiv_error("%s: unable to load extern, object has no 'main' function", cname);
        dlclose(handle);
        external_loadfailset(path, filename);
        return -1;
    }

    // The installation frame: #I names the class being installed.
    auto *record = reinterpret_cast<messlist *>(sysmem_newptrclear(sizeof(messlist)));
    if (!record) {
        dlclose(handle);
        return -1;
    }
    record->m_sym = classname;
    symbol *hashI = gensym("#I");
    hashI->thing = reinterpret_cast<t_object *>(classname);
    c_setup(record, classname, path, gensym(filename));
    reinterpret_cast<void (*)(void *)>(entry)(handle);
    c_install(nullptr);
    hashI->thing = nullptr;
    sysmem_freeptr(record);
    // The library stays loaded for the rest of the run: its class lives in it.
    classfilename_verify_version(filename, path, classname, 1);
    return 0;
}

long external_loadfailcheck(short path, const char *filename)
{
    char full[MAX_PATH_CHARS];
    if (!s_loadfailhash || !fullName(path, filename, full))
        return 0;
    t_atom_long v = 0;
    return hashtab_lookuplong(s_loadfailhash, gensym(full), &v) == 0 && v ? 1 : 0;
}

void external_loadfailset(short path, const char *filename)
{
    if (!s_loadfailhash && !(s_loadfailhash = hashtab_new(0)))
        return;
    char full[MAX_PATH_CHARS];
    if (!fullName(path, filename, full))
        return;
    hashtab_storelong(s_loadfailhash, gensym(full), 1);
    defer_low(nullptr, loadfailclear_deferred, nullptr, 0, nullptr);
}

void external_loadfailclear(void)
{
    if (s_loadfailhash)
        hashtab_clear(s_loadfailhash);
}

// The dynamic loader reports through dlerror(): no standard-error
// redirection and no temporary file are needed.
void install_openredirect(void)
{
    if (!s_capturing) {
        dlerror();
        s_captured.clear();
        s_capturing = true;
    }
}

void install_closeredirect(void)
{
    if (!s_capturing)
        return;
    if (const char *e = dlerror())
        s_captured += kiv::macho::withFrameworkName(e);
    s_capturing = false;
}

void install_postredirect(void)
{
    size_t start = 0;
    while (start < s_captured.size()) {
        size_t nl = s_captured.find('\n', start);
        std::string line = s_captured.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (line.size() > 255)
            line.resize(255);
        if (!line.empty())
            post(" %s", line.c_str());
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    s_captured.clear();
}

long force_install(void)
{
    bug("force_install: no longer supported");
    return 0;
}

void Install(void) {}

void newobject_reset(void) {}

short external_vol(symbol *classname) { return classname_getpath(classname); }

long IsExternal(symbol *classname) { return classname_isexternal(classname) ? 1 : 0; }

// No resource files exist in this edition.
void external_close(short) {}

// ---- case-free look-up of "box" classes ----

void *auxtable_search(long *found, symbol *classname, short argc, t_atom *argv)
{
    if (found)
        *found = 0;
    if (g_kiv_memislow) {
        if (found)
            *found = 1;
        return nullptr;
    }
    // Every object a box text makes is looked up here.
    static symbol *const box = gensym("box");
    t_class *c = class_getifloaded_casefree(box, classname);
    if (!c)
        return nullptr;
    if (found)
        *found = 1;
    return object_new_typed(box, c->c_sym, argc, argv);
}

void *auxtable_checkname(symbol *name, short argc, t_atom *argv)
{
    symbol *box = gensym("box");
    t_class *c = class_findbyname_casefree(box, name);
    return c ? object_new_typed(box, c->c_sym, argc, argv) : nullptr;
}

symbol *auxtable_checksym(symbol *classname)
{
    t_class *c = class_findbyname_casefree(gensym("box"), classname);
    return c ? c->c_sym : nullptr;
}

// ---- bundle properties and version ----

void *classfilename_loadbundle(const char *name, short path)
{
    std::string dir;
    if (!bundleFolder(name, path, dir))
        return nullptr;
    auto *b = new (std::nothrow) Bundle;
    if (!b)
        return nullptr;
    b->dir = dir;
    b->info = readPlist(dir + "/Contents/Info.plist");
    return b;
}

void classfilename_freebundle(void *bundle) { delete static_cast<Bundle *>(bundle); }

void *classfilename_bundlefromfolder(const char *dir)
{
    struct stat st;
    if (!dir || !*dir || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    auto *b = new (std::nothrow) Bundle;
    if (!b)
        return nullptr;
    b->dir = dir;
    b->info = readPlist(b->dir + "/Contents/Info.plist");
    return b;
}

long classfilename_doreadproperties(const char *name, short path, t_hashtab *table)
{
    if (!path || !table)
        return -1;
    auto *b = static_cast<Bundle *>(classfilename_loadbundle(name, path));
    if (!b)
        return -1;
    long result = -1;
    if (b->info) {
        result = 0;
        const PlistValue *props = b->info->find("OV9ObjectProperties");
        if (props && props->isDict)
            for (const auto &kv : props->dict) {
                if (!kv.second || kv.second->isDict)
                    continue;
                std::string key = kv.first.substr(0, 255);
                std::string value = kv.second->text.substr(0, 511);
                hashtab_storesym(table, gensym(key.c_str()), gensym(value.c_str()));
            }
    }
    classfilename_freebundle(b);
    return result;
}

long classfilename_readproperties(symbol *filename, short path, t_hashtab *table)
{
    if (!filename)
        return -1;
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s", filename->name);
    if (!path) {
        t_fourcc types[TYPELIST_MAX];
        short count = typeList(types, TYPELIST_EXTERNS);
        t_fourcc type = 0;
        if (locatefile_extended(name, &path, &type, types, count) != 0)
            return -1;
    }
    return classfilename_doreadproperties(name, path, table);
}

symbol *classfilename_getproperty_forfile(symbol *filename, short path, symbol *key)
{
    static t_hashtab *s_property_hashtabs = nullptr;
    if (!filename || !key)
        return nullptr;
    if (!s_property_hashtabs && !(s_property_hashtabs = hashtab_new(0)))
        return nullptr;
    t_object *found = nullptr;
    t_hashtab *table = nullptr;
    if (hashtab_lookup(s_property_hashtabs, filename, &found) == 0 && found) {
        table = reinterpret_cast<t_hashtab *>(found);
    } else {
        if (!(table = hashtab_new(0)))
            return nullptr;
        hashtab_store(s_property_hashtabs, filename, reinterpret_cast<t_object *>(table));
        // An unreadable file keeps its empty table: it is never read again.
        classfilename_readproperties(filename, path, table);
    }
    symbol *value = nullptr;
    return hashtab_lookupsym(table, key, &value) == 0 ? value : nullptr;
}

symbol *classfilename_getproperty(symbol *filename, symbol *key)
{
    return classfilename_getproperty_forfile(filename, 0, key);
}

symbol *class_getproperty(t_class *c, symbol *key)
{
    return c && c->c_filename ? classfilename_getproperty(c->c_filename, key) : nullptr;
}

symbol *object_getproperty(t_object *x, symbol *key) { return x ? class_getproperty(object_class(x), key) : nullptr; }

long classfilename_verify_version(const char *filename, short path, symbol *classname, long warn)
{
    if (!path || !filename)
        return 0;
    if (classfilename_getproperty_forfile(gensym(filename), path, gensym("ov9factoryexternal")) != gensym("yes"))
        return 0;
    auto *b = static_cast<Bundle *>(classfilename_loadbundle(filename, path));
    if (!b)
        return 0;
    unsigned long vers = 0;
    if (b->info) {
        const PlistValue *v = b->info->find("CFBundleVersion");
        if (!v || v->isDict || v->text.empty())
            v = b->info->find("CFBundleShortVersionString");
        if (v && !v->isDict)
            vers = versionNumber(v->text);
    }
    classfilename_freebundle(b);
    unsigned long top = vers >> 16;
    if (top == EXTERNAL_APP_VERSION)
        return 0;
    bool newer = top > EXTERNAL_APP_VERSION;
    if (warn) {
        bug("You are using %s version of '%s' (%d.%d.%d) than was shipped with Kiv %d.%d.%d.",
            newer ? "a newer" : "an older", classname ? classname->name : filename, static_cast<int>(vers >> 24),
            static_cast<int>((vers >> 20) & 0xf), static_cast<int>((vers >> 16) & 0xf), EXTERNAL_APP_VERSION >> 8,
            (EXTERNAL_APP_VERSION >> 4) & 0xf, EXTERNAL_APP_VERSION & 0xf);
        bug("Please verify your installation and your search paths.");
    }
    return newer ? 1 : -1;
}

} // extern "C"

// The bundle's folder, for resource look-ups by the drawing interface.
const char *classfilename_bundlefolder(const void *bundle)
{
    return bundle ? static_cast<const Bundle *>(bundle)->dir.c_str() : nullptr;
}
