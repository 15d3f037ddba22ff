// Abstractions: a patcher file on the search path used as an object.
#include "kiv/abstraction.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/standins/binbuf_standins.h"
#include "kiv/dictionary.h"
#include "kiv/atom.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"

namespace {

// Both findFile and abstraction_isloading append this, so a bare name and its file name lead to
// the same key.
constexpr const char *kSuffix = ".kivpat";

// File names whose load is under way, outermost first.
std::vector<symbol *> &loading()
{
    // Acts as a stack: abstraction_load pushes before building and pops after, so with nested
    // loads the innermost file is last.
    static std::vector<symbol *> names;
    return names;
}

// The file name under which `name` is found: as given, else with the suffix.
bool findFile(symbol *name, std::string &file, short &vol)
{
    std::string base = name->name;
    std::vector<std::string> tries;
    const size_t sl = std::strlen(kSuffix);
    // Exactly one name is tried: "foo" becomes "foo.kivpat", while "foo.kivpat" is used unchanged.
    // The strict size test means a name made of the suffix alone still gets the suffix added.
    if (base.size() > sl && base.compare(base.size() - sl, sl, kSuffix) == 0)
        tries.push_back(base);
    else
        tries = {base + kSuffix};
    for (const std::string &t : tries) {
        // A name that does not fit the buffer is skipped, since a shortened copy could match a
        // different file.
        if (t.size() >= MAX_PATH_CHARS)
            continue;
        char buf[MAX_PATH_CHARS];
        std::strncpy(buf, t.c_str(), sizeof buf - 1);
        buf[sizeof buf - 1] = 0;
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(buf, &path, &type, nullptr, 0) == 0) {
            // The name is read back from the buffer the lookup was given, not from t, and the
            // outputs are written only on success.
            file = buf;
            vol = path;
            return true;
        }
    }
    return false;
}

// The whole file is the abstraction: its subpatchers were set in their boxes
// before the flag was known, so they could not take it from their parent.
void markAbstraction(t_object *p)
{
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    x->isabstraction = 1;
    long n = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(p, &n, &boxes) != 0 || !boxes)
        return;
    static symbol *const s_jpatcher = gensym("jpatcher");
    for (long i = 0; i < n; i++) {
        t_object *o = jbox_getobject(static_cast<t_object *>(atom_getobj(boxes + i)));
        // Only boxes holding a patcher are entered, so the flag reaches every nesting depth; other
        // objects are left alone.
        if (o && object_classname(o) == s_jpatcher)
            markAbstraction(o);
    }
    sysmem_freeptr(boxes);
}

short readText(const std::string &file, short vol, std::string &text)
{
    t_sysfile *f = nullptr;
    short err = path_opensysfile(file.c_str(), vol, &f, PATH_READ_PERM);
    // A missing handle without an error code becomes -1, because the caller treats 0 as success.
    if (err || !f)
        return err ? err : -1;
    t_int64 len = 0;
    err = sysfile_geteof(f, &len);
    // An empty file gives empty text and no error, which leaves the verdict to the parser.
    if (!err && len > 0) {
        text.resize(static_cast<size_t>(len));
        t_ptr_size count = static_cast<t_ptr_size>(len);
        err = sysfile_read(f, &count, text.data());
        // The read reports how much it delivered, so a short read leaves no padding at the end of
        // the text.
        text.resize(static_cast<size_t>(count));
    }
    sysfile_close(f);
    return err;
}

// Turns the parsed file into a patcher object by writing the load's own arguments and origin into
// its "patcher" dictionary, then passing that dictionary as the single creation argument. Returns
// null when the file has no such dictionary.
t_object *build(t_dictionary *file, const std::string &name, short vol, long argc, t_atom *argv)
{
    t_object *pdo = nullptr;
    if (dictionary_getdictionary(file, gensym("patcher"), &pdo) != KERNEL_ERR_NONE || !pdo) {
        kiv_error("patcher file %s missing patcher!", name.c_str());
        return nullptr;
    }
    auto *pd = reinterpret_cast<t_dictionary *>(pdo);
    t_atom padded[10];
    long n = 0;
    argpad(argc, argv, &n, padded);
    // Entries saved in the file under these keys are removed first, so that the values of this
    // load are the ones in effect.
    for (const char *k : {"arguments", "filename", "vol", "classnamespace"})
        dictionary_deleteentry(pd, gensym(k));
    dictionary_appendatoms(pd, gensym("arguments"), n, padded);
    dictionary_appendsym(pd, gensym("filename"), gensym(name.c_str()));
    dictionary_appendlong(pd, gensym("vol"), vol);
    dictionary_appendsym(pd, gensym("classnamespace"), gensym("box"));
    t_atom a;
    atom_setobj(&a, pd);
    return static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 1, &a));
}

} // namespace

extern "C" {

// While "foo.kivpat" is being built, both "foo" and "foo.kivpat" answer nonzero. Comparing
// pointers is enough because gensym gives equal strings the same symbol.
long abstraction_isloading(symbol *name)
{
    if (!name)
        return 0;
    symbol *withSuffix = gensym((std::string(name->name) + kSuffix).c_str());
    auto &l = loading();
    return std::find_if(l.begin(), l.end(), [&](symbol *s) { return s == name || s == withSuffix; }) != l.end();
}

t_object *abstraction_load(symbol *name, long argc, t_atom *argv)
{
    if (!name || !name->name[0])
        return nullptr;
    try {
        std::string file;
        short vol = 0;
        if (!findFile(name, file, vol))
            return nullptr;
        // The key comes from the file found, not the name asked for, so "foo" and "foo.kivpat" are
        // recognised as the same load.
        symbol *key = gensym(file.c_str());
        auto &l = loading();
        if (std::find(l.begin(), l.end(), key) != l.end()) {
            kiv_error("patcher attempting to load itself: %s", file.c_str());
            kiv_error("perhaps you have mistakenly named a patcher file the same name as an object it contains. "
                      "this is not permitted.");
            return nullptr;
        }
        std::string text;
        if (short err = readText(file, vol, text)) {
            kiv_error("can't load patcher: error %d opening %s", err, file.c_str());
            return nullptr;
        }
        t_dictionary *d = dictionary_new();
        if (!d)
            return nullptr;
        t_object *p = nullptr;
        if (dictionary_deserializeblob(d, static_cast<long>(text.size()), text.c_str()) != KERNEL_ERR_NONE) {
            kiv_error("error parsing patcher file %s", file.c_str());
        } else {
            // The key must be listed before build runs: creating the objects inside can ask for
            // this same file again, and the check above then ends the recursion.
            l.push_back(key);
            p = build(d, file, vol, argc, argv);
            l.pop_back();
        }
        // The dictionary must outlive build, which hands part of it to the new patcher, and is
        // released whether or not parsing worked.
        object_free(d);
        if (p)
            markAbstraction(p);
        return p;
    } catch (...) {
        // Exceptions from the strings and vectors must not leave a function with C linkage, so
        // they end as a failed load.
        return nullptr;
    }
}

} // extern "C"
