// The object palette's catalogue: entries read from the palette files,
// their categories and order, prototypes, recent entries and the look read
// from the model file; and the grid and typing rules of its window.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/palette/objectpalette_internal.h"
#include "kiv/atom.h"
#include "kiv/datetime.h"
#include "kiv/dictfiles.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/prototype.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::palette {

namespace {

// Equal text yields the same symbol, which is why names are compared by pointer throughout.
symbol *S(const char *s) { return gensym(s); }

t_class *s_category = nullptr;

// The holder is a function-local static, so it is constructed on first use and does not depend on
// the initialisation order of other globals.
std::function<t_uint32()> &clock()
{
    static std::function<t_uint32()> c;
    return c;
}

// Accepts a value stored either as a symbol or as a string. The string form is turned into a
// symbol, so callers can compare the result by pointer whichever way the file wrote it. Null means
// no dictionary, no such key or another type.
symbol *symOf(t_dictionary *d, const char *key)
{
    symbol *s = nullptr;
    if (d && dictionary_getsym(d, S(key), &s) == KERNEL_ERR_NONE && s)
        return s;
    const char *text = nullptr;
    if (d && dictionary_getstring(d, S(key), &text) == KERNEL_ERR_NONE && text)
        return S(text);
    return nullptr;
}

// A missing number and an explicit 0 both give 0, which the sort rule treats as unnumbered.
t_atom_long numberOf(t_dictionary *e)
{
    t_atom_long n = 0;
    if (e && dictionary_getlong(e, S("palette_numerical_order"), &n) != KERNEL_ERR_NONE)
        n = 0;
    return n;
}

// 1 "first", 2 "last", 0 any other word or none.
int orderOf(t_dictionary *e)
{
    symbol *o = symOf(e, "palette_order");
    if (o == S("first"))
        return 1;
    if (o == S("last"))
        return 2;
    return 0;
}

// Allocates from s_category, so categoryClass() must have run first. If the list could not be made
// the category is still returned, with null entries, and the helpers below check for that.
void *category_new(symbol *name, t_atom_long isproto)
{
    auto *c = static_cast<t_palettecategory *>(object_alloc(s_category));
    if (!c)
        return nullptr;
    c->name = name;
    c->entries = linklist_new();
    // One entry can sit in several categories at once, so the list must not free its items. The
    // palette's owned list keeps track of them instead.
    if (c->entries)
        linklist_flags(c->entries, OBJ_FLAG_DATA);
    c->isproto = isproto;
    return c;
}

void category_free(t_palettecategory *c)
{
    if (c->entries)
        object_free(c->entries);
    c->entries = nullptr;
}

// Walks the list and inserts before the first entry that the new one precedes, so a list filled
// only through here stays in order. Null arguments are ignored; callers rely on that when a
// category could not be made or a lookup found nothing.
void insertSorted(t_palettecategory *c, t_dictionary *entry)
{
    if (!c || !c->entries || !entry)
        return;
    const t_atom_long n = linklist_getsize(c->entries);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *e = static_cast<t_dictionary *>(linklist_getindex(c->entries, i));
        if (objectpalette_sortsbefore(entry, e)) {
            linklist_insertindex(c->entries, entry, i);
            return;
        }
    }
    linklist_append(c->entries, entry);
}

t_dictionary *firstWithAction(t_palettecategory *c, symbol *action)
{
    if (!c || !c->entries)
        return nullptr;
    for (t_atom_long i = 0, n = linklist_getsize(c->entries); i < n; ++i) {
        auto *e = static_cast<t_dictionary *>(linklist_getindex(c->entries, i));
        if (entryAction(e) == action)
            return e;
    }
    return nullptr;
}

// The names of an entry's "palette_category": symbols or strings.
std::vector<symbol *> categoryNames(t_dictionary *e)
{
    std::vector<symbol *> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(e, S("palette_category"), &ac, &av) != KERNEL_ERR_NONE || !av)
        return out;
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i))
            out.push_back(atom_getsym(av + i));
        else if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i) &&
                 object_classname(atom_getobj(av + i)) == S("string"))
            if (const char *t = string_getptr(static_cast<t_object *>(atom_getobj(av + i))))
                out.push_back(S(t));
    }
    return out;
}

// Before the file formats are registered a JSON file is known by its name.
bool hasJsonSuffix(const char *name)
{
    const size_t n = std::strlen(name);
    // The length must exceed 5, so a file called just ".json" does not count. Letter case is
    // ignored.
    return n > 5 && strcasecmp(name + n - 5, ".json") == 0;
}

// Each JSON file of the folder, in folder order, while fn answers true.
template <class Fn> void eachJsonFile(short path, Fn &&fn)
{
    t_pathfolder *folder = path_openfolder(path);
    if (!folder)
        return;
    t_fourcc type = 0;
    char name[512];
    // fn runs only for names that pass the type or suffix test, and its false ends the walk.
    // Breaking out, rather than returning, lets the folder still be closed.
    while (path_foldernextfile(folder, &type, name, 0))
        if ((type == KIV_FOURCC('J', 'S', 'O', 'N') || hasJsonSuffix(name)) && !fn(name))
            break;
    path_closefolder(folder);
}

// The boxes of a patcher file that hold every key, as new dictionaries.
std::vector<t_dictionary *> queryBoxes(t_dictionary *file, std::vector<symbol *> keys, std::vector<symbol *> optional)
{
    std::vector<t_dictionary *> out;
    // The query takes null-terminated key arrays, so the terminators are added to these by-value
    // copies and the caller's lists stay as they were.
    keys.push_back(nullptr);
    optional.push_back(nullptr);
    long count = 0;
    t_atom *atoms = nullptr;
    if (jpatcher_dictionary_query(file, nullptr, keys.data(), optional.data(), &count, &atoms) != 0 || !atoms)
        return out;
    for (long i = 0; i < count; ++i)
        if (atom_gettype(atoms + i) == A_OBJ && atom_getobj(atoms + i))
            out.push_back(static_cast<t_dictionary *>(atom_getobj(atoms + i)));
    // Only the atom array is released here. The dictionaries it pointed to pass to the caller, who
    // must keep or free each one.
    sysmem_freeptr(atoms);
    return out;
}

// All or nothing: every value is checked before the first is written, so on failure out still
// holds the caller's defaults. Extra values beyond n are ignored; too few, a non-number or a
// non-finite value fail.
bool readNumbers(t_dictionary *d, const char *key, double *out, long n)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, S(key), &ac, &av) != KERNEL_ERR_NONE || !av || ac < n)
        return false;
    for (long i = 0; i < n; ++i)
        if ((atom_gettype(av + i) != A_LONG && atom_gettype(av + i) != A_FLOAT) || !std::isfinite(atom_getfloat(av + i)))
            return false;
    for (long i = 0; i < n; ++i)
        out[i] = atom_getfloat(av + i);
    return true;
}

} // namespace

symbol *entryAction(t_dictionary *e) { return symOf(e, "palette_action"); }

symbol *entryCaption(t_dictionary *e) { return symOf(e, "palette_caption"); }

bool isProto(t_dictionary *e)
{
    t_atom_long p = 0;
    return e && dictionary_getlong(e, S("isproto"), &p) == KERNEL_ERR_NONE && p;
}

// The class is made on the first call and reused afterwards.
t_class *categoryClass()
{
    if (!s_category) {
        t_class *c = class_new("palettecategory", as_method(category_new), as_method(category_free),
                               sizeof(t_palettecategory), nullptr, A_CANT, 0);
        s_category = c;
    }
    return s_category;
}

// Makes sure the class exists before category_new allocates from it.
t_palettecategory *newCategory(symbol *name, t_atom_long isproto)
{
    categoryClass();
    return static_cast<t_palettecategory *>(category_new(name, isproto));
}

// Passing an empty function puts now() back on the system's millisecond clock.
void setClock(std::function<t_uint32()> c) { clock() = std::move(c); }

t_uint32 now() { return clock() ? clock()() : systime_ms(); }

} // namespace kiv::palette

using namespace kiv::palette;

extern "C" {

// Answers 1 when n belongs before e. The "first" entries lead, then those without an order word,
// then the "last" ones. Within a group, numbered entries come before unnumbered ones, in ascending
// order, and unnumbered ones sort by action name.
long objectpalette_sortsbefore(t_dictionary *n, t_dictionary *e)
{
    const int on = orderOf(n), oe = orderOf(e);
    if (on == 1 && oe != 1)
        return 1;
    if (on == 2 && oe != 2)
        return 0;
    if (on == 0) {
        if (oe == 1)
            return 0;
        if (oe == 2)
            return 1;
    }
    const t_atom_long nn = numberOf(n), ne = numberOf(e);
    // Equal numbers also answer 1, so of two entries numbered 3 the one inserted later lands ahead
    // of the earlier one.
    if (nn != 0)
        return ne == 0 || ne >= nn ? 1 : 0;
    if (ne != 0)
        return 0;
    symbol *an = entryAction(n), *ae = entryAction(e);
    // Strictly less, so an unnumbered entry with the same action as one already listed goes after
    // it. A missing action counts as the empty name.
    return std::strcmp(an ? an->name : "", ae ? ae->name : "") < 0 ? 1 : 0;
}

// Looks a category up by name and, if create is set, adds a missing one at the end of the list, so
// categories stand in order of first use. The isproto argument matters only when a category is
// made; one that is found keeps its own flag. Creation calls category_new directly, so the class
// must already exist.
t_palettecategory *objectpalette_findcategory(t_object *palette, symbol *name, long isproto, long create)
{
    t_objectpalette *x = asPalette(palette);
    if (!x || !name)
        return nullptr;
    // "All" has its own field and is answered from there, so it is never created as an ordinary
    // category.
    if (name == gensym("All"))
        return x->all;
    for (t_atom_long i = 0, n = linklist_getsize(x->categories); i < n; ++i) {
        auto *c = static_cast<t_palettecategory *>(linklist_getindex(x->categories, i));
        if (c && c->name == name)
            return c;
    }
    if (!create)
        return nullptr;
    auto *c = static_cast<t_palettecategory *>(category_new(name, isproto ? 1 : 0));
    if (c)
        linklist_append(x->categories, c);
    return c;
}

// Files each entry under every category it names, creating those that are new, and under "All".
// Nothing here takes ownership; objectpalette_readfiles records its entries in the owned list
// before calling.
void objectpalette_append(t_object *palette, long count, t_dictionary **entries)
{
    t_objectpalette *x = asPalette(palette);
    if (!x || !entries)
        return;
    for (long i = 0; i < count; ++i) {
        t_dictionary *e = entries[i];
        if (!e)
            continue;
        // "All" is skipped in the entry's own list because the insertion below adds it there once
        // anyway.
        for (symbol *name : categoryNames(e))
            if (name != gensym("All"))
                insertSorted(objectpalette_findcategory(palette, name, 0, 1), e);
        insertSorted(x->all, e);
    }
}

// Builds a category named after the action, holding the action's own entry and one new entry per
// prototype. The palette files should be read first, since the action's entry is looked up in
// "All".
void objectpalette_appendprototypes(t_object *palette, symbol *action)
{
    t_objectpalette *x = asPalette(palette);
    if (!x || !action)
        return;
    // Made before the prototypes are listed, so the category exists even when there turn out to be
    // none.
    t_palettecategory *cat = objectpalette_findcategory(palette, action, 1, 1);
    short path = 0;
    long count = 0;
    t_atom *names = nullptr;
    if (prototype_getlist(action, &path, &count, &names) != 0 || !names || count <= 0) {
        if (names)
            sysmem_freeptr(names);
        return;
    }
    // The same dictionary as in "All", not a new one. If no entry has this action, the null is
    // ignored and the category holds prototypes only.
    insertSorted(cat, firstWithAction(x->all, action));
    for (long i = 0; i < count; ++i) {
        symbol *name = atom_getsym(names + i);
        if (!name || !*name->name)
            continue;
        t_dictionary *e = dictionary_new();
        if (!e)
            continue;
        dictionary_appendsym(e, gensym("palette_action"), name);
        dictionary_appendsym(e, gensym("kivclass"), gensym("fpic"));
        dictionary_appendsym(e, gensym("palette_caption"), name);
        // Keeps prototypes below the action's own entry when that one has no "last" of its own.
        // With no numbers set, the prototypes sort among themselves by name.
        dictionary_appendsym(e, gensym("palette_order"), gensym("last"));
        dictionary_appendlong(e, gensym("isproto"), 1);
        t_dictionary *proto = nullptr;
        prototype_getdictionary(action, name, &proto);
        long ac = 0;
        t_atom *av = nullptr;
        // A prototype without a preview image, or one whose dictionary could not be had, gets the
        // generic picture instead.
        if (proto && dictionary_getatoms(proto, gensym("preview_image"), &ac, &av) == KERNEL_ERR_NONE && av && ac > 0)
            dictionary_appendatoms(e, gensym("previewimagedata"), ac, av);
        else
            dictionary_appendsym(e, gensym("pic"), gensym("generic.svg"));
        // Released only after the preview atoms, which were read from it, have been used.
        if (proto)
            object_free(proto);
        // The category list does not free its items, so the new entry is recorded here. It is not
        // added to "All", and lookups there, such as the one in objectpalette_addrecent, do not
        // see it.
        x->owned->push_back(e);
        insertSorted(cat, e);
    }
    sysmem_freeptr(names);
}

// Moves the action's entry to the front of the recent list, which is kept by time of use and so
// bypasses insertSorted. An action that has no entry in "All" changes nothing.
void objectpalette_addrecent(t_object *palette, symbol *action)
{
    t_objectpalette *x = asPalette(palette);
    if (!x || !action || !x->recent || !x->recent->entries)
        return;
    auto *first = static_cast<t_dictionary *>(linklist_getindex(x->recent->entries, 0));
    if (first && entryAction(first) == action)
        return;
    t_dictionary *e = firstWithAction(x->all, action);
    if (!e)
        return;
    // An entry already listed is taken out first, without being freed, so it appears once. With a,
    // b, c listed, adding c finds it at 2, removes it and inserts it at 0, giving c, a, b.
    const t_atom_long at = linklist_objptr2index(x->recent->entries, e);
    if (at >= 0)
        linklist_chuckindex(x->recent->entries, at);
    linklist_insertindex(x->recent->entries, e, 0);
}

t_linklist *objectpalette_categories(t_object *palette)
{
    t_objectpalette *x = asPalette(palette);
    return x ? x->categories : nullptr;
}

// Reads every JSON file of the folder into the catalogue. A path of 0 means the "object-palettes"
// folder on the search path; if that is not found, nothing is read.
void objectpalette_readfiles(t_object *palette, short path)
{
    t_objectpalette *x = asPalette(palette);
    if (!x)
        return;
    if (!path && path_sysnameinpath("object-palettes", &path) != 0)
        return;
    eachJsonFile(path, [&](const char *name) {
        t_dictionary *file = nullptr;
        // An unreadable file is passed over; answering true lets the walk go on to the next one.
        if (dictionary_read(name, path, &file) != 0 || !file)
            return true;
        std::vector<t_dictionary *> found =
            queryBoxes(file, {gensym("palette_action"), gensym("pic")},
                       {gensym("palette_category"), gensym("palette_caption"), gensym("palette_order"),
                        gensym("palette_numerical_order")});
        object_free(file);
        // An entry needs its action and picture as names.
        std::vector<t_dictionary *> kept;
        // The query only asks that the keys be present, so their values are checked here. Rejected
        // boxes are freed at once, as nothing else holds them.
        for (t_dictionary *e : found) {
            if (entryAction(e) && symOf(e, "pic")) {
                kept.push_back(e);
                x->owned->push_back(e);
            } else {
                object_free(e);
            }
        }
        objectpalette_append(palette, long(kept.size()), kept.data());
        return true;
    });
}

// Sets the window rectangle, icon spacing and colour. The defaults below stand for whatever the
// model file does not supply, including when the folder or the file is absent.
void objectpalette_readmodel(t_object *palette, const t_rect *rect, short path)
{
    t_objectpalette *x = asPalette(palette);
    if (!x)
        return;
    double size[4] = {78, 289, 554, 256};
    double spacing[4] = {12, 40, 60, 80};
    double colour[4] = {0, 0, 0, 0.6};
    short models = path;
    if (models || path_sysnameinpath("models", &models) == 0)
        eachJsonFile(models, [&](const char *name) {
            if (std::strcmp(name, "palette-model.json") != 0)
                return true;
            t_dictionary *file = nullptr;
            // Answering false ends the walk even though reading failed, since the one file wanted
            // has been found.
            if (dictionary_read(name, models, &file) != 0 || !file)
                return false;
            std::vector<t_dictionary *> boxes =
                queryBoxes(file, {gensym("kivclass")},
                           {gensym("palette_size"), gensym("palette_icon_spacing"), gensym("palette_color"),
                            gensym("patching_rect"), gensym("color")});
            object_free(file);
            bool doneSize = false, doneSpacing = false, doneColour = false;
            for (t_dictionary *b : boxes) {
                // A marker key says what a box stands for, and the value is then read from the
                // box's rectangle or colour. Only the first box with a given marker counts: the
                // flag is set before reading, so if its numbers are unusable the default stays and
                // later boxes are not tried. One box may carry several markers.
                if (!doneSize && dictionary_hasentry(b, gensym("palette_size"))) {
                    doneSize = true;
                    readNumbers(b, "patching_rect", size, 4);
                }
                if (!doneSpacing && dictionary_hasentry(b, gensym("palette_icon_spacing"))) {
                    doneSpacing = true;
                    // The rectangle's four numbers serve as the four spacing values, in the same
                    // order.
                    readNumbers(b, "patching_rect", spacing, 4);
                }
                if (!doneColour && dictionary_hasentry(b, gensym("palette_color"))) {
                    doneColour = true;
                    readNumbers(b, "color", colour, 4);
                }
                object_free(b);
            }
            return false;
        });
    // A rectangle from the caller takes precedence over the model's, unless its width or height is
    // zero. Spacing and colour come from the model or the defaults either way.
    if (rect && rect->width != 0 && rect->height != 0)
        x->rect = *rect;
    else
        x->rect = {size[0], size[1], size[2], size[3]};
    std::copy(spacing, spacing + 4, x->spacing);
    x->colour = {colour[0], colour[1], colour[2], colour[3]};
}

// Finds a cell size at which n icons fit the window, starting with one row of cells up to 64 wide
// and shrinking. For w 122, h 130, sx 12, sy 10 and n 6, a is 110 and v is 100. At 50 a second row
// fits but only 2 columns do; at 36 there are 3 columns in 2 rows, which holds all 6. The pitch is
// 36 and the icon size 24.
void objectpalette_layout(double w, double h, double sx, double sy, t_atom_long n, t_palettegrid *grid)
{
    if (!grid)
        return;
    // Sizes from a model file: kept finite and within what a screen shows.
    auto sane = [](double d) { return std::isfinite(d) ? std::clamp(d, -1e6, 1e6) : 0.0; };
    // Besides removing NaN and infinity, the limit bounds how many rows the loop can add and keeps
    // the column count within its integer type.
    w = sane(w), h = sane(h), sx = sane(sx), sy = sane(sy);
    // The floor of 10 keeps both extents positive for a tiny window, so the starting cell size is
    // never below the smallest one.
    const double a = std::max(10.0, w - sx), v = std::max(10.0, h - sy - 20);
    // Cells stop shrinking here; the rows that then do not fit lie below.
    constexpr double kSmallest = 8;
    t_atom_long k = 1;
    double s = std::min(64.0, v / double(k));
    auto across = [&] { return t_atom_long(std::floor(a / s)); };
    while (across() * k < n && s > kSmallest) {
        s = std::max(kSmallest, s - 1);
        // Once another row fits at the current size, it is added and the cells grow back to fill
        // the height, at most to 64. With v at 100, reaching 33 allows a third row and the size
        // becomes 33.3.
        if (v / double(k + 1) >= s) {
            ++k;
            s = std::max(kSmallest, std::min(64.0, v / double(k)));
        }
    }
    // Here a single row could hold everything with room to spare, so the columns are spread over
    // the width. With a at 5100, v at 100 and n at 101, size 51 gives only 100 columns, while size
    // 50 gives 102 in two rows; the result is 101 columns with a pitch of about 50.5.
    if (k == 2 && n > 0 && across() > n) {
        grid->columns = n;
        grid->colpitch = std::min(v, a / double(n));
    } else {
        // A cell wider than the available width gives zero columns, so at least one is kept.
        grid->columns = std::max<t_atom_long>(1, across());
        grid->colpitch = s;
    }
    grid->rowpitch = s;
    grid->iconsize = std::max(1.0, grid->colpitch - sx);
}

// Returns the index of the caption closest to the typed text, or -1. The first non-null caption
// starts as best, and each later one is compared with it at the first position where the two
// differ, within the typed length. For "me" with "button", "message" and "metro", "message" beats
// "button" at the first letter, and "metro" ties with it, so 1 is returned.
long objectpalette_bestmatch(const char *typed, long count, const char *const *captions)
{
    if (!typed || !*typed || !captions)
        return -1;
    const size_t tl = std::strlen(typed);
    long best = -1;
    for (long i = 0; i < count; ++i) {
        const char *cx = captions[i];
        if (!cx)
            continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const char *cb = captions[best];
        const size_t bl = std::strlen(cb), xl = std::strlen(cx);
        for (size_t p = 0; p < tl; ++p) {
            // The best caption ended before the typed text did, so the newcomer, which matched it
            // this far, replaces it: for "metro", "meter" takes over from "met".
            if (p >= bl) {
                best = i;
                break;
            }
            if (p >= xl)
                break;
            // Unsigned, so that bytes above 127 do not turn negative and distort the distances
            // below. Letter case counts.
            const auto b = static_cast<unsigned char>(cb[p]), x = static_cast<unsigned char>(cx[p]);
            if (b == x)
                continue;
            const auto t = static_cast<unsigned char>(typed[p]);
            if (b == t)
                break;
            // Otherwise the caption nearer to the typed character wins; the
            // best so far keeps a tie.
            if (x == t || std::abs(int(x) - int(t)) < std::abs(int(b) - int(t)))
                best = i;
            break;
        }
    }
    // Nearness alone is not enough: the winner must begin with the very character typed. This also
    // turns away an empty caption, as typed is not empty here.
    return best >= 0 && captions[best][0] == typed[0] ? best : -1;
}

} // extern "C"
