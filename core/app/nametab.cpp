// The class name table: which class lives in which file, its help file name,
// and the further class names a file answers to.
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace {

// One class-to-file record, shared by both indexes: byObject finds it from the class name, byFile
// from the file name. nametab_add fills in all three symbols, so readers use them without null
// checks.
struct Entry {
    symbol *objectname;
    symbol *filename;
    symbol *helpname;
};

// Entries are never freed during the run: the class table points into them.
struct Tables {
    std::unordered_map<symbol *, const Entry *> byObject;
    std::unordered_map<symbol *, std::vector<const Entry *>> byFile;
};

Tables &tables()
{
    // Built on first use and never deleted, so the table doesn't depend on the order of static
    // construction or destruction.
    static Tables *t = new Tables;
    return *t;
}

const Entry *entryFor(symbol *classname)
{
    auto &m = tables().byObject;
    auto it = m.find(classname);
    return it == m.end() ? nullptr : it->second;
}

// The file name without a suffix of the given kinds.
symbol *stripped(symbol *filename, bool withExternal64)
{
    static const t_fourcc withTypes[] = {KIV_FOURCC('?', '?', '?', '?'), KIV_FOURCC('i', 'L', 'a', 'F'),
                                         KIV_FOURCC('k', 'i', 'v', 'b'), KIV_FOURCC('T', 'E', 'X', 'T'),
                                         KIV_FOURCC('i', 'L', 'a', 'X'), KIV_FOURCC('k', 'v', '6', '4')};
    // Works on a local copy, because the symbol's own name is shared and must not be edited.
    char name[MAX_FILENAME_CHARS];
    std::snprintf(name, sizeof name, "%s", filename->name);
    // The count decides whether the last type in the table is tried, so the optional type must
    // stay in sixth place.
    fileformat_stripsuffix(name, withTypes, withExternal64 ? 6 : 5);
    return gensym(name);
}

// An unknown file and an empty list both give null, so callers may use front() on any list they
// get.
const std::vector<const Entry *> *listFor(symbol *file)
{
    auto &m = tables().byFile;
    auto it = m.find(file);
    return it == m.end() || it->second.empty() ? nullptr : &it->second;
}

} // namespace

extern "C" {

void nametab_init(void) { tables(); }

long nametab_add(symbol *objectname, symbol *filename, symbol *helpname)
{
    if (!objectname || !filename)
        return -1;
    // A missing or empty help name falls back to the file name, which nametab_helpname then
    // reports.
    if (!helpname || !helpname->name[0])
        helpname = filename;
    auto *e = new (std::nothrow) Entry{objectname, filename, helpname};
    if (!e)
        return -1;
    Tables &t = tables();
    t.byObject[objectname] = e; // a replaced entry stays in its file's list
    // The file name is stored as given, while lookups by file strip theirs first. An entry is
    // found that way only if its name arrives without such a suffix.
    auto &list = t.byFile[filename];
    list.push_back(e);
    // The new entry's position in the file's list, counted from 0.
    return static_cast<long>(list.size() - 1);
}

// dst must have room for NAMETAB_NAME_CHARS. An unknown class yields its own name and 0.
long nametab_filename(char *dst, symbol *classname)
{
    if (!dst || !classname)
        return 0;
    const Entry *e = entryFor(classname);
    std::snprintf(dst, NAMETAB_NAME_CHARS, "%s", e ? e->filename->name : classname->name);
    return e ? 1 : 0;
}

long nametab_helpname(char *dst, symbol *classname)
{
    if (!dst)
        return 0;
    const Entry *e = classname ? entryFor(classname) : nullptr;
    std::snprintf(dst, NAMETAB_NAME_CHARS, "%s", e ? e->helpname->name : "");
    return e ? 1 : 0;
}

long nametab_objectname(symbol *filename, symbol **classname)
{
    if (!filename || !classname)
        return 0;
    symbol *file = stripped(filename, true);
    const auto *list = listFor(file);
    if (!list) {
        *classname = file;
        return 0;
    }
    *classname = list->front()->objectname;
    return 1;
}

long nametab_objectcount(symbol *filename)
{
    if (!filename)
        return 1;
    const auto *list = listFor(stripped(filename, false));
    // Counts the file's own name after its entries: two entries give 3, and a file without entries
    // gives 1.
    return list ? static_cast<long>(list->size()) + 1 : 1;
}

long nametab_objectname_index(symbol *filename, long index, symbol **classname)
{
    if (!filename || !classname)
        return 0;
    symbol *file = stripped(filename, false);
    const auto *list = listFor(file);
    long n = list ? static_cast<long>(list->size()) : 0;
    if (index >= 0 && index < n) {
        *classname = (*list)[static_cast<size_t>(index)]->objectname;
        return 1;
    }
    *classname = file;
    // The position just past the entries stands for the file's own name. With two entries, indexes
    // 0 and 1 give their classes, 2 gives the file name, and all three return 1; index 3 also
    // stores the file name but returns 0.
    return index == n && n > 0 ? 1 : 0;
}

long nametab_makealiases(symbol *filename)
{
    if (!filename)
        return 0;
    const auto *list = listFor(stripped(filename, true));
    if (!list)
        return 0;
    symbol *box = gensym("box");
    // A copy: alias() may register classes while we walk.
    std::vector<const Entry *> entries(*list);
    for (const Entry *e : entries)
        if (!class_getifloaded_casefree(box, e->objectname))
            alias(e->objectname->name);
    return 0;
}

} // extern "C"
