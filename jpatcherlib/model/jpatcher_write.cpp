// Writing a patcher into its dictionary: its own keys in file order, its
// boxes oldest first, its cords newest first, the dependency cache; parts
// of a patcher; the canonical order and the box query of a patcher file.
#include "kiv/dependencylist.h"
#include "kiv/jpatcherwrite.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/fileformat.h"
#include "kiv/externals.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objbox.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/symbol.h"
#include "kiv/sysinfo.h"
#include "kiv/sysmem.h"
#include "parameter/param_object.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;


namespace {

// Turns a live patcher into a "patcher" dictionary and works on such dictionaries afterwards.
// jpatcher_appendtodictionary fills a fresh dictionary key by key, then has the boxes and cords
// wrapped as one-key elements in arrays. A box that holds a subpatcher can lead back into the same
// function, so the nesting of the file follows the nesting of the patchers. That recursion shares
// g_outermost, which tells the patcher being saved from the ones inside it. Sorting and querying
// need no live patcher: they read the finished "boxes" and "lines" arrays, and sorting changes
// them in place.
symbol *S(const char *s) { return gensym(s); }

t_jpatcher *jp(t_object *p) { return reinterpret_cast<t_jpatcher *>(p); }

bool isDictionary(t_object *o) { return o && object_classname(o) == sym<"dictionary">(); }

// The outermost patcher of the save under way, else null.
t_object *g_outermost = nullptr;

// Guards g_outermost for the length of one jpatcher_appendtodictionary call. The first one on the
// stack claims it and clears it when the call returns, early failure included. A nested one finds
// it taken, keeps mine false and leaves it alone, so inner patchers still see the outer one.
struct Outermost {
    bool mine;
    explicit Outermost(t_object *p) : mine(!g_outermost)
    {
        if (mine)
            g_outermost = p;
    }
    ~Outermost()
    {
        if (mine)
            g_outermost = nullptr;
    }
};

// One value of the patcher: its attribute when the class has one, else the
// field the record keeps (the attribute table is not complete yet).
void appendLong(t_dictionary *d, t_object *p, const char *key, t_atom_long v)
{
    // Two things must succeed for the attribute to win: the class has it, and its value could be
    // appended. Then v is ignored. Without a "fileversion" attribute, for instance, the 1 passed
    // by jpatcher_appendtodictionary is what gets written.
    if (object_attr_get(p, S(key)) && dictionary_appendattribute(d, S(key), S(key), p) == KERNEL_ERR_NONE)
        return;
    dictionary_appendlong(d, S(key), v);
}

void appendFloat(t_dictionary *d, t_object *p, const char *key, double v)
{
    if (object_attr_get(p, S(key)) && dictionary_appendattribute(d, S(key), S(key), p) == KERNEL_ERR_NONE)
        return;
    dictionary_appendfloat(d, S(key), v);
}

void appendSym(t_dictionary *d, t_object *p, const char *key, symbol *v)
{
    if (object_attr_get(p, S(key)) && dictionary_appendattribute(d, S(key), S(key), p) == KERNEL_ERR_NONE)
        return;
    dictionary_appendsym(d, S(key), v ? v : sym<"">());
}

void appendNumbers(t_dictionary *d, t_object *p, const char *key, const double *v, long n)
{
    if (object_attr_get(p, S(key)) && dictionary_appendattribute(d, S(key), S(key), p) == KERNEL_ERR_NONE)
        return;
    // Room for four numbers, so n may not exceed 4: openrect and bgcolor use all four, gridsize
    // uses two.
    t_atom a[4];
    for (long i = 0; i < n; i++)
        atom_setfloat(a + i, v[i]);
    dictionary_appendatoms(d, S(key), n, a);
}

// Reads by the same preference as the append functions, attribute before field, but hands the
// value back so that the caller can leave an empty key out.
symbol *symValue(t_object *p, const char *key, symbol *field)
{
    if (object_attr_get(p, S(key)))
        return object_attr_getsym(p, S(key));
    return field ? field : sym<"">();
}

bool empty(symbol *s) { return !s || !s->name[0]; }

// The window rect: the asking view's, else the first root view's, else
// the patcher's own.
void windowRect(t_jpatcher *x, double r[4])
{
    t_object *view = x->saveview;
    // The asking view counts for one write. It is cleared here, so a later save that sets no view
    // falls through to the view list.
    x->saveview = nullptr;
    if (!view && x->viewlist) {
        for (t_atom_long i = 0, n = linklist_getsize(x->viewlist); i < n && !view; i++) {
            auto *v = static_cast<t_object *>(linklist_getindex(x->viewlist, i));
            // A root view is one that answers "rootpatcherview" with itself. The handler is looked
            // up first, so a view without it is passed over.
            if (v && zgetfn(v, sym<"rootpatcherview">()) && object_method(v, sym<"rootpatcherview">()) == v)
                view = v;
        }
    }
    // A source counts when it yields all four numbers. A shorter answer moves on to the next
    // source, down to defrect, which needs no lookup.
    if (view && object_attr_getdouble_array(view, sym<"rect">(), 4, r) == 4)
        return;
    if (object_attr_get(&x->ob, sym<"rect">()) && object_attr_getdouble_array(&x->ob, sym<"rect">(), 4, r) == 4)
        return;
    std::memcpy(r, x->defrect, sizeof x->defrect);
}

// Uses the same root view test as windowRect and also wants the view's "visible" attribute on.
// Without a view list the answer is false.
bool rootViewVisible(t_jpatcher *x)
{
    if (!x->viewlist)
        return false;
    for (t_atom_long i = 0, n = linklist_getsize(x->viewlist); i < n; i++) {
        auto *v = static_cast<t_object *>(linklist_getindex(x->viewlist, i));
        if (v && zgetfn(v, sym<"rootpatcherview">()) && object_method(v, sym<"rootpatcherview">()) == v &&
            object_attr_getlong(v, sym<"visible">()))
            return true;
    }
    return false;
}

// Boxes oldest first (the list runs newest first).
std::vector<t_object *> boxesOldestFirst(t_jpatcher *x)
{
    return kiv::box::snapshotReversed(x->boxlist);
}

std::vector<t_jpatchline *> cordsInOrder(t_jpatcher *x);

// The cord of the patcher an atom names (the cord, or its moniker), else null.
t_jpatchline *cordOf(t_object *patcher, const std::unordered_set<t_object *> &cords, const t_atom *a)
{
    if (atom_gettype(a) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    // The set is asked first, so a cord passed directly is not looked up as a moniker; other
    // dictionaries are.
    if (o && !cords.count(o) && isDictionary(o))
        o = jpatcher_objectformoniker(patcher, o);
    // A moniker may resolve to something other than a cord, so the cast waits until the result is
    // found in the set.
    return o && cords.count(o) ? reinterpret_cast<t_jpatchline *>(o) : nullptr;
}

// Collects the cords for quick membership tests in cordOf. It is a snapshot and goes stale once
// cords are added or removed.
std::unordered_set<t_object *> cordSet(t_jpatcher *x)
{
    std::unordered_set<t_object *> out;
    for (t_jpatchline *l : cordsInOrder(x))
        out.insert(&l->ob);
    return out;
}

// Keeps the order of linelist, and writeLines passes that order on to the "lines" array unchanged.
std::vector<t_jpatchline *> cordsInOrder(t_jpatcher *x)
{
    return kiv::box::snapshot<t_jpatchline>(x->linelist);
}

// {key: inner}, both read-only, with inner filled by fill.
template <class Fill> t_dictionary *element(const char *key, Fill fill)
{
    t_dictionary *inner = dictionary_new();
    // Without an inner dictionary the outer one is not tried, so the failure branch has at most
    // the inner one to free.
    t_dictionary *outer = inner ? dictionary_new() : nullptr;
    if (!outer) {
        if (inner)
            object_free(inner);
        return nullptr;
    }
    fill(inner);
    // Locking comes after filling, and outer is locked after it has taken inner, because each must
    // be writable while it receives its entries.
    dictionary_readonly(inner, 1);
    dictionary_appenddictionary(outer, S(key), &inner->d_obj);
    dictionary_readonly(outer, 1);
    return outer;
}

// {"box": box dictionary}, both read-only.
t_dictionary *boxElement(t_object *box)
{
    return element("box", [box](t_dictionary *inner) { kiv::box::writeBox(box, inner); });
}

t_dictionary *lineElement(t_jpatchline *line)
{
    return element("patchline", [line](t_dictionary *inner) { jpatchline_appendtodictionary(line, inner); });
}

// Stores the elements as an array under key; the array owns them.
long appendElements(t_dictionary *d, const char *key, std::vector<t_atom> &elements)
{
    kernel_err err = dictionary_appendatoms(d, S(key), static_cast<long>(elements.size()), elements.data());
    // The elements change hands on success. After a failed append no array holds them, so they are
    // freed here and callers need no cleanup either way.
    if (err != KERNEL_ERR_NONE) {
        for (t_atom &a : elements)
            object_free(atom_getobj(&a));
        return err;
    }
    return 0;
}

// The element of each item, as an array under key; an item without one is
// left out.
template <class T, class Make>
long writeElements(t_dictionary *d, const char *key, const std::vector<T *> &items, Make make)
{
    // Grows with the items: no box or cord of a copy is ever dropped.
    std::vector<t_atom> elements;
    elements.reserve(items.size());
    for (T *item : items) {
        // A null element comes from a failed allocation. The array then has one entry fewer, so
        // its indexes need not match those of items.
        if (t_dictionary *e = make(item)) {
            t_atom a;
            atom_setobj(&a, e);
            elements.push_back(a);
        }
    }
    return appendElements(d, key, elements);
}

long writeBoxes(t_dictionary *d, const std::vector<t_object *> &boxes)
{
    return writeElements(d, "boxes", boxes, boxElement);
}

long writeLines(t_dictionary *d, const std::vector<t_jpatchline *> &lines)
{
    return writeElements(d, "lines", lines, lineElement);
}

// External classes used by the boxes of a patcher and its subpatchers of
// the "box" namespace, first met first.
void collectExternals(t_jpatcher *x, std::vector<symbol *> &files, std::unordered_set<symbol *> &seen, int depth)
{
    // The patcher first passed in is depth 0, so nesting is followed down to depth 64 and cut at
    // 65. The files found so far stand.
    if (depth > 64) // a patcher that holds itself is not followed forever
        return;
    for (t_object *b : boxesOldestFirst(x)) {
        t_object *o = jbox_getobject(b);
        if (!o)
            continue;
        t_class *c = object_class(o);
        // seen.insert comes last in the chain, so a file is marked as met once the other tests
        // have passed. Two boxes of one external share a c_filename symbol: the second insert
        // reports false and the file is listed once.
        if (c && c->c_filename && IsExternal(c->c_sym) && class_getproperty(c, sym<"ov9factoryexternal">()) != sym<"yes">() &&
            class_getproperty(c, sym<"ov9excludefromcollectives">()) != sym<"yes">() && seen.insert(c->c_filename).second)
            files.push_back(c->c_filename);
        if (object_classname(o) == sym<"jpatcher">() && jp(o)->classnamespace == sym<"box">())
            collectExternals(jp(o), files, seen, depth + 1);
    }
}

// The found files of the dependency list; filtering leaves out unknown types
// and externals not named by the patcher itself.
void dependencyCacheEntries(t_dependencylist *list, long filter, std::vector<t_atom> &elements)
{
    for (long i = 0, n = dependencylist_getsize(list); i < n; ++i) {
        t_dependency *dep = dependencylist_getindex(list, i);
        if (!dep || !dep->path)
            continue;
        auto type = t_fourcc(dep->type);
        t_fourcc externs[TYPELIST_MAX];
        short nexterns = 0;
        typelist_make(externs, TYPELIST_EXTERNS, &nexterns);
        bool external = std::find(externs, externs + nexterns, type) != externs + nexterns;
        // With filter set, an entry without a type or with an external's type needs flag 1 to
        // stay: flags 1 or 3 keep an external, 0 or 2 drop it. Entries of other known types pass
        // whatever their flags.
        if (filter && (!type || external) && !(dep->flags & 1))
            continue;
        t_dictionary *e = dictionary_new();
        if (!e)
            continue;
        dictionary_appendsym(e, sym<"name">(), dep->name);
        // The file's folder, as the project reader joins it with the name.
        if (dep->path < 0) {
            char full[MAX_PATH_CHARS] = "", conformed[MAX_PATH_CHARS] = "";
            // The boot form is tried first and the absolute form is the fallback. If neither
            // yields text, the entry goes out without "bootpath".
            if (path_topathname(dep->path, "", full) == 0 &&
                (path_nameconform(full, conformed, KIV_PATH_STYLE_DEFAULT, KIV_PATH_TYPE_BOOT) == 0 ||
                 path_nameconform(full, conformed, KIV_PATH_STYLE_DEFAULT, KIV_PATH_TYPE_ABSOLUTE) == 0) &&
                conformed[0])
                dictionary_appendsym(e, sym<"bootpath">(), gensym(conformed));
        }
        symbol *ts = nullptr;
        fileformat_filetypetosym(type, &ts);
        dictionary_appendsym(e, sym<"type">(), ts ? ts : sym<"">());
        // Written when neither flag 1 nor flag 2 is set: flags 0 give implicit 1, flags 2 give no
        // such key.
        if (!(dep->flags & 3))
            dictionary_appendlong(e, sym<"implicit">(), 1);
        t_atom a;
        atom_setobj(&a, e);
        elements.push_back(a);
    }
}

// Signed byte order, a prefix first.
int compareBytes(const char *a, const char *b)
{
    // Digits compare as characters: "obj-10" comes before "obj-2", because '1' (49) is below '2'
    // (50) at the fifth character. Bytes from 0x80 up are negative here, so 0xE9 counts as -23 and
    // sorts ahead of 'a' at 97.
    for (;; a++, b++) {
        auto ca = static_cast<signed char>(*a), cb = static_cast<signed char>(*b);
        if (ca != cb || !ca)
            return ca < cb ? -1 : ca > cb ? 1 : 0;
    }
}

// Answers 1 when a may stand ahead of b, equal keys included. The items are the dictionary's own
// entries, as sortKeys passes their list.
long keyNotAfter(void *a, void *b)
{
    auto *ea = static_cast<t_dictionary_entry *>(a);
    auto *eb = static_cast<t_dictionary_entry *>(b);
    return compareBytes(ea->de_key->name, eb->de_key->name) <= 0;
}

void sortKeys(t_dictionary *d)
{
    if (d && d->d_linklist)
        linklist_sort(d->d_linklist, keyNotAfter);
}

// Opens a {key: dictionary} element. Null means that the atom, the outer value or the inner value
// is of another kind. The result is borrowed: the element still owns it.
t_dictionary *innerOf(const t_atom &element, symbol *key)
{
    if (element.a_type != A_OBJ || !isDictionary(static_cast<t_object *>(element.a_w.w_obj)))
        return nullptr;
    t_object *inner = nullptr;
    auto *outer = reinterpret_cast<t_dictionary *>(element.a_w.w_obj);
    if (dictionary_getdictionary(outer, key, &inner) != KERNEL_ERR_NONE || !isDictionary(inner))
        return nullptr;
    return reinterpret_cast<t_dictionary *>(inner);
}

// One end of a cord as the dictionary stores it: the box id and the number behind it.
struct End {
    symbol *id = nullptr;
    t_atom_long n = 0;
};

bool cordEnd(t_dictionary *d, const char *key, End &e)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!d || dictionary_getatoms(d, S(key), &ac, &av) != KERNEL_ERR_NONE || ac < 1 || atom_gettype(av) != A_SYM)
        return false;
    e.id = atom_getsym(av);
    // The id is required but the number is optional: a list holding just obj-3 reads like obj-3
    // followed by 0.
    e.n = ac > 1 ? atom_getlong(av + 1) : 0;
    return true;
}

// Strict "a before b" of two cord dictionaries.
bool cordBefore(t_dictionary *a, t_dictionary *b)
{
    End as, ad, bs, bd;
    // A cord without two readable ends sorts behind the complete ones, and two such cords count as
    // equal, which keeps the order strict as std::stable_sort requires.
    if (!cordEnd(a, "source", as) || !cordEnd(a, "destination", ad))
        return false;
    if (!cordEnd(b, "source", bs) || !cordEnd(b, "destination", bd))
        return true;
    // Symbols are unique per text, so different pointers mean different names and the byte
    // comparison cannot come out equal.
    if (as.id != bs.id)
        return compareBytes(as.id->name, bs.id->name) < 0;
    if (ad.id != bd.id)
        return compareBytes(ad.id->name, bd.id->name) < 0;
    // Ids rise but numbers fall: between the same two boxes, a cord with source number 1 comes
    // before one with 0. If these match too, the higher destination number comes first.
    if (as.n != bs.n)
        return as.n > bs.n;
    return ad.n > bd.n;
}

// Copies key from the box dictionary or its "instance_attributes".
bool copyKey(t_dictionary *box, t_dictionary *inst, symbol *key, t_dictionary *out)
{
    // The box's own entry wins. When both dictionaries have the key, the loop returns after the
    // first and the one in inst is not looked at.
    for (t_dictionary *src : {box, inst}) {
        if (!src || !dictionary_hasentry(src, key))
            continue;
        symbol *keys[2] = {key, nullptr};
        return dictionary_copyentries(src, out, keys) == KERNEL_ERR_NONE;
    }
    return false;
}

} // namespace

void kiv::box::writeBox(t_object *box, struct _dictionary *inner)
{
    // A box class with its own "appendtodictionary" writes the whole box; other boxes get the keys
    // that jbox_appendtodictionary writes.
    if (method m = zgetfn(box, sym<"appendtodictionary">()))
        m(box, inner);
    else
        jbox_appendtodictionary(box, inner);
    // A subpatcher whose class cannot write itself by message yet.
    t_object *o = jbox_getobject(box);
    // Steps in when the box's own writing has left no "patcher" key; the test on that key keeps a
    // subpatcher from being written twice. The call nests: it adds "patcher" to inner while
    // g_outermost still names the patcher being saved.
    if (o && object_classname(o) == sym<"jpatcher">() && !dictionary_hasentry(inner, sym<"patcher">()) &&
        !zgetfn(o, sym<"appendtodictionary">()) && jnewobj_containspatcher(box))
        jpatcher_appendtodictionary(o, inner);
}

extern "C" {

long jpatcher_appendappversiontodictionary(t_dictionary *d)
{
    if (!d)
        return -1;
    t_dictionary *v = dictionary_new();
    if (!v)
        return -1;
    // The version is packed four bits to a field. A word of 0x0123 gives major 1, minor 2 and
    // revision 3; the top four bits are ignored. The cast to unsigned short keeps a sign bit from
    // spreading.
    unsigned word = static_cast<unsigned short>(g_kiv_version);
    dictionary_appendlong(v, sym<"major">(), (word >> 8) & 0xF);
    dictionary_appendlong(v, sym<"minor">(), (word >> 4) & 0xF);
    dictionary_appendlong(v, sym<"revision">(), word & 0xF);
    dictionary_appendsym(v, sym<"architecture">(), sym<"x64">());
    dictionary_readonly(v, 1);
    return dictionary_appenddictionary(d, sym<"appversion">(), &v->d_obj) == KERNEL_ERR_NONE ? 0 : -1;
}

// Keys are appended in file order, so a new key belongs where the file should carry it. Everything
// is gathered in pd and reaches d at the very end, so a null argument or a failed allocation
// leaves d untouched.
long jpatcher_appendtodictionary(t_object *patcher, t_dictionary *d)
{
    if (!d)
        return -1;
    if (!patcher)
        return -1;
    Outermost mark(patcher);
    t_jpatcher *x = jp(patcher);
    t_dictionary *pd = dictionary_new();
    if (!pd)
        return -1;

    appendLong(pd, patcher, "fileversion", 1);
    jpatcher_appendappversiontodictionary(pd);

    const double *open = x->openrect;
    // The two tests differ for a partly filled openrect. {100, 100, 640, 480} writes just
    // "openrect", {0, 0, 640, 480} writes "rect" from the window and "openrect" as well, and four
    // zeros write just "rect".
    bool openPlaced = open[0] != 0 && open[1] != 0 && open[2] != 0 && open[3] != 0;
    bool openSet = open[0] != 0 || open[1] != 0 || open[2] != 0 || open[3] != 0;
    if (!openPlaced) {
        double r[4];
        windowRect(x, r);
        t_atom a[4];
        for (int i = 0; i < 4; i++)
            atom_setfloat(a + i, r[i]);
        dictionary_appendatoms(pd, sym<"rect">(), 4, a);
    }
    if (openSet)
        appendNumbers(pd, patcher, "openrect", open, 4);

    {
        t_jrgba def{0, 0, 0, 0}; // what a patcher holds when no stored default exists
        jpatcher_getdefaultcolor(sym<"bgcolor">(), &def);
        t_jrgba c = x->bgcolor;
        // The four parts are compared exactly. A colour equal to the default is left out, so the
        // patcher can follow the default later, unless imprint asks for it to be fixed in the
        // file.
        bool same = c.red == def.red && c.green == def.green && c.blue == def.blue && c.alpha == def.alpha;
        if (x->imprint || !same) {
            double v[4] = {c.red, c.green, c.blue, c.alpha};
            appendNumbers(pd, patcher, "bgcolor", v, 4);
        }
    }
    appendLong(pd, patcher, "bglocked", x->bglocked);
    appendLong(pd, patcher, "openinpresentation", x->openinpresentation);
    appendFloat(pd, patcher, "default_fontsize", x->default_fontsize);
    appendLong(pd, patcher, "default_fontface", x->default_fontface);
    appendSym(pd, patcher, "default_fontname", x->default_fontname);
    appendLong(pd, patcher, "gridonopen", x->gridonopen);
    appendNumbers(pd, patcher, "gridsize", x->gridsize, 2);
    appendLong(pd, patcher, "gridsnaponopen", x->gridsnaponopen);
    appendLong(pd, patcher, "statusbarvisible", x->statusbarvisible);
    appendLong(pd, patcher, "toolbarvisible", x->toolbarvisible);
    appendLong(pd, patcher, "boxanimatetime", x->boxanimatetime);
    appendLong(pd, patcher, "imprint", x->imprint);
    appendLong(pd, patcher, "enablehscroll", x->enablehscroll);
    appendLong(pd, patcher, "enablevscroll", x->enablevscroll);
    appendFloat(pd, patcher, "devicewidth", x->devicewidth);
    appendSym(pd, patcher, "description", x->description);
    appendSym(pd, patcher, "digest", x->digest);
    appendSym(pd, patcher, "tags", x->tags);
    bool showRoot = object_attr_get(patcher, sym<"showrootpatcherontab">())
                        ? object_attr_getlong(patcher, sym<"showrootpatcherontab">()) != 0
                        : x->showrootpatcherontab != 0;
    // Written just when it is off, so a file without the key stands for on. "showontab" below is
    // the reverse: it is written when on.
    if (!showRoot)
        appendLong(pd, patcher, "showrootpatcherontab", 0);
    if (object_attr_get(patcher, sym<"showontab">()) && object_attr_getlong(patcher, sym<"showontab">()))
        dictionary_appendattribute(pd, sym<"showontab">(), sym<"showontab">(), patcher);
    jpatcher_savedependencies(patcher, pd);
    for (const char *key : {"globalpatchername", "defaultfocusbox", "title"}) {
        // The last branch catches whatever the first two do not, so another key added to the loop
        // needs its own branch or it gets globalpatchername's value.
        symbol *field = !std::strcmp(key, "title") ? x->title
                        : !std::strcmp(key, "defaultfocusbox") ? x->defaultfocusbox
                                                               : x->globalpatchername;
        symbol *v = symValue(patcher, key, field);
        if (!empty(v))
            appendSym(pd, patcher, key, v);
    }
    // Marks an open subpatcher window. The patcher being saved is left out, and so is one shown
    // inside a bpatcher, which has no window of its own to reopen.
    if (g_outermost != patcher && x->box && object_classname(x->box) != sym<"bpatcher">() && rootViewVisible(x))
        dictionary_appendlong(pd, sym<"visible">(), 1);
    // Saving as a default keeps the settings above but leaves out the boxes, cords, parameters and
    // dependency cache.
    if (!x->savingdefault) {
        jpatcher_doappendboxestodictionary(patcher, pd, 0);
        writeLines(pd, cordsInOrder(x));
        if (t_object *hub = parameter_get_hub_for_patcher(patcher, 0))
            object_method(hub, sym<"appendtodictionary">(), pd);
        jpatcher_doappenddependencycachetodictionary(patcher, pd, 1);
    }
    // An embedded project travels with its device patcher.
    if (x->project && x->embedproject)
        if (auto *proj = static_cast<t_dictionary *>(object_method(x->project, sym<"serialize">())))
            dictionary_appenddictionary(pd, sym<"project">(), &proj->d_obj);
    // The definer adds its own entries to pd, so this has to run before pd is made read-only.
    t_object *definer = nullptr;
    if (object_obex_lookup(patcher, sym<"##attributedefiner##">(), &definer) == KERNEL_ERR_NONE && definer)
        object_method(definer, sym<"saveattributes">(), patcher, pd);

    dictionary_readonly(pd, 1);
    dictionary_appenddictionary(d, sym<"patcher">(), &pd->d_obj);
    return 0;
}

long jpatcher_doappendboxestodictionary(t_object *patcher, t_dictionary *d, long onlymarked)
{
    if (!patcher || !d)
        return -1;
    t_jpatcher *x = jp(patcher);
    std::vector<t_object *> boxes = boxesOldestFirst(x);
    if (onlymarked) {
        // tempmark is a set of bits, and one shared bit is enough: with a mark of 4, a box holding
        // 6 stays and a box holding 3 goes. A mark of 0 keeps no box.
        auto mark = static_cast<uint64_t>(x->tempmark);
        boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                                   [mark](t_object *b) { return !(reinterpret_cast<t_jbox *>(b)->tempmark & mark); }),
                    boxes.end());
    }
    return writeBoxes(d, boxes);
}

long jpatcher_appendboxestodictionary(t_object *patcher, t_dictionary *d, long count, t_atom *atoms)
{
    if (!patcher || !d || count < 0 || (count > 0 && !atoms))
        return -1;
    // The atoms say which boxes to write, not in what order: the result keeps the oldest-first
    // order, and a box named twice is written once. Objects that are not boxes of this patcher
    // match nothing.
    std::unordered_set<t_object *> wanted;
    for (long i = 0; i < count; i++)
        if (atom_gettype(atoms + i) == A_OBJ)
            wanted.insert(static_cast<t_object *>(atom_getobj(atoms + i)));
    std::vector<t_object *> boxes = boxesOldestFirst(jp(patcher));
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [&](t_object *b) { return !wanted.count(b); }),
                boxes.end());
    return writeBoxes(d, boxes);
}

long jpatcher_appendlinestodictionary(t_object *patcher, t_dictionary *d, long count, t_atom *atoms)
{
    if (!patcher || !d || count < 0 || (count > 0 && !atoms))
        return -1;
    // Unlike the boxes above, cords may also be named by moniker. The output follows the patcher's
    // cord order and not the order of the atoms.
    std::unordered_set<t_object *> cords = cordSet(jp(patcher)), wanted;
    for (long i = 0; i < count; i++)
        if (t_jpatchline *l = cordOf(patcher, cords, atoms + i))
            wanted.insert(&l->ob);
    std::vector<t_jpatchline *> lines = cordsInOrder(jp(patcher));
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](t_jpatchline *l) { return !wanted.count(&l->ob); }),
                lines.end());
    return writeLines(d, lines);
}

// Slot i of the result answers atom i, with a null object where the atom names no cord, so the
// caller can match the two arrays. On success the caller owns the array and the dictionaries in
// it.
long jpatcher_linestodictionaries(t_object *patcher, long count, t_atom *atoms, t_atom **result)
{
    if (!patcher || !atoms || !result || count <= 0)
        return -1;
    auto *out = reinterpret_cast<t_atom *>(sysmem_newptrclear(sizeof(t_atom) * static_cast<size_t>(count)));
    if (!out)
        return -1;
    std::unordered_set<t_object *> cords = cordSet(jp(patcher));
    for (long i = 0; i < count; i++) {
        atom_setobj(out + i, nullptr);
        if (t_jpatchline *l = cordOf(patcher, cords, atoms + i))
            atom_setobj(out + i, lineElement(l));
    }
    *result = out;
    return 0;
}

long jpatcher_doappenddependencycachetodictionary(t_object *patcher, t_dictionary *d, long filter)
{
    if (!patcher || !d)
        return -1;
    t_jpatcher *x = jp(patcher);
    // The cache belongs to the top-level patcher. One that sits in a box or has a parent adds
    // nothing and still reports success.
    if (x->box || jpatcher_get_parentpatcher(patcher))
        return 0;
    std::vector<t_atom> elements;
    if (t_dependencylist *list = jpatcher_getdependencylist(patcher))
        dependencyCacheEntries(list, filter, elements);
    if (x->classnamespace == sym<"box">()) {
        std::vector<symbol *> files;
        std::unordered_set<symbol *> seen;
        collectExternals(x, files, seen, 0);
        // These entries follow those of the dependency list and carry just a name and a type. A
        // file that list already gave is not looked for here.
        for (symbol *f : files) {
            t_dictionary *e = dictionary_new();
            if (!e)
                continue;
            std::string name = std::string(f->name) + ".kvo";
            dictionary_appendsym(e, sym<"name">(), S(name.c_str()));
            dictionary_appendsym(e, sym<"type">(), sym<"iLaX">());
            t_atom a;
            atom_setobj(&a, e);
            elements.push_back(a);
        }
    }
    return appendElements(d, "dependency_cache", elements);
}

long jpatcher_sortnameddictionary(t_dictionary *pd, symbol *name)
{
    bool lines = name == sym<"lines">();
    if (!pd || (!lines && name != sym<"boxes">()))
        return -1;
    symbol *elementKey = lines ? sym<"patchline">() : sym<"box">();
    t_object *arr = nullptr;
    // A missing array returns the lookup's error, so a patcher without "boxes" or "lines" reports
    // failure to the caller.
    kernel_err err = dictionary_getatomarray(pd, name, &arr);
    if (err != KERNEL_ERR_NONE || !arr)
        return err;
    long ac = 0;
    t_atom *av = nullptr;
    if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(arr), &ac, &av) != KERNEL_ERR_NONE || !av)
        return 0;
    for (long i = 0; i < ac; i++) {
        t_dictionary *inner = innerOf(av[i], elementKey);
        if (!inner)
            continue;
        t_object *sub = nullptr;
        // Both arrays of a subpatcher are sorted at each level, whichever name was asked for here.
        // Their results are ignored, since a subpatcher may lack either one.
        if (dictionary_getdictionary(inner, sym<"patcher">(), &sub) == KERNEL_ERR_NONE && isDictionary(sub)) {
            auto *sd = reinterpret_cast<t_dictionary *>(sub);
            jpatcher_sortnameddictionary(sd, sym<"boxes">());
            jpatcher_sortnameddictionary(sd, sym<"lines">());
        }
        sortKeys(inner);
    }
    // Boxes keep their places in the array and just have their keys sorted. Cords are also
    // reordered, and the stable sort leaves equal ones as they were. Atoms that hold no cord go to
    // the end.
    if (lines) {
        // The array owns its objects: moving atoms keeps that.
        std::stable_sort(av, av + ac, [&](const t_atom &a, const t_atom &b) {
            t_dictionary *da = innerOf(a, elementKey), *db = innerOf(b, elementKey);
            if (!da)
                return false;
            if (!db)
                return true;
            return cordBefore(da, db);
        });
    }
    return 0;
}

long jpatcher_sortdictionary(t_dictionary *d)
{
    if (!d)
        return -1;
    t_object *pd = nullptr;
    kernel_err err = dictionary_getdictionary(d, sym<"patcher">(), &pd);
    if (err != KERNEL_ERR_NONE || !isDictionary(pd))
        return err != KERNEL_ERR_NONE ? err : -1;
    auto *p = reinterpret_cast<t_dictionary *>(pd);
    // This result is dropped so that a patcher without boxes still gets its cords sorted. The
    // return value speaks for the cords alone.
    jpatcher_sortnameddictionary(p, sym<"boxes">());
    return jpatcher_sortnameddictionary(p, sym<"lines">());
}

long jpatcher_dictionary_query(t_dictionary *d, void *, symbol **keys, symbol **optionalkeys, long *count,
                               t_atom **atoms)
{
    // A box matches when it has all of keys, either directly or in "instance_attributes". Both key
    // lists end with a null, and a null keys list matches every readable box. On success the
    // caller owns the array and its dictionaries; no match gives 0 with a count of 0.
    if (!d || !count || !atoms)
        return -1;
    *count = 0;
    *atoms = nullptr;
    t_object *pd = nullptr;
    if (dictionary_getdictionary(d, sym<"patcher">(), &pd) != KERNEL_ERR_NONE || !isDictionary(pd))
        return -1;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(reinterpret_cast<t_dictionary *>(pd), sym<"boxes">(), &ac, &av) != KERNEL_ERR_NONE)
        return -1;
    if (ac == 0 || !av)
        return 0;
    std::vector<t_atom> found;
    for (long i = 0; i < ac; i++) {
        t_dictionary *box = innerOf(av[i], sym<"box">());
        if (!box)
            continue;
        t_object *io = nullptr;
        t_dictionary *inst = nullptr;
        if (dictionary_getdictionary(box, sym<"instance_attributes">(), &io) == KERNEL_ERR_NONE && isDictionary(io))
            inst = reinterpret_cast<t_dictionary *>(io);
        bool all = true;
        for (symbol **k = keys; k && *k && all; k++)
            all = dictionary_hasentry(box, *k) || (inst && dictionary_hasentry(inst, *k));
        if (!all)
            continue;
        t_dictionary *out = dictionary_new();
        if (!out)
            continue;
        for (symbol **k = keys; k && *k; k++)
            copyKey(box, inst, *k, out);
        // Optional keys do not affect the match, and one that is found nowhere is simply absent
        // from out.
        for (symbol **k = optionalkeys; k && *k; k++)
            copyKey(box, inst, *k, out);
        t_atom a;
        atom_setobj(&a, out);
        found.push_back(a);
    }
    if (found.empty())
        return 0;
    auto *res = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * found.size()));
    // Without the array nobody would own the copies gathered so far, so they are freed before
    // failing.
    if (!res) {
        for (t_atom &a : found)
            object_free(atom_getobj(&a));
        return -1;
    }
    std::copy(found.begin(), found.end(), res);
    *count = static_cast<long>(found.size());
    *atoms = res;
    return 0;
}

} // extern "C"
