// Answers to the data view's questions about each cell. Nothing is
// cached: an attribute may change between two paints.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "kiv/refpage.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/filekind.h"
#include "kiv/fontpanel.h"
#include "kiv/jdataview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

namespace {

// The symbol table holds one symbol per distinct string, so code below compares symbols by
// pointer, as in col == S("value"), without looking at characters.
symbol *S(const char *s) { return gensym(s); }

// Packs an integer into a pointer-sized argument or result, since object_method and the message
// handlers exchange plain pointer-wide words.
void *P(t_ptr_int v) { return reinterpret_cast<void *>(v); }

// A lookup can come back as method_false instead of null, so both count as no answer. Null objects
// and null messages are also refused, which lets callers pass list entries or a controller
// unchecked.
bool answers(void *o, symbol *msg)
{
    if (!o || !msg)
        return false;
    method m = object_getmethod(o, msg);
    return m && m != as_method(method_false);
}

t_object *firstOf(t_objectlist *l) { return l && l->count > 0 && l->objects ? l->objects[0] : nullptr; }

// The first object stands for the whole row wherever a single value, label or style is shown.
// Frozen checks and unit changes walk the complete list instead.
t_object *firstObject(t_attreditor *ed) { return ed ? firstOf(ed->list) : nullptr; }

// Never null for a null editor or a null name, so callers may read ->name straight away.
symbol *nameOf(t_attreditor *ed) { return ed && ed->name ? ed->name : S(""); }

// Atoms owned here, freed on leaving.
struct Atoms {
    long ac = 0;
    t_atom *av = nullptr;
    Atoms() = default;
    // Copying is forbidden because two holders of the same av would both free it.
    Atoms(const Atoms &) = delete;
    Atoms &operator=(const Atoms &) = delete;
    ~Atoms() { reset(); }
    // Besides freeing, this returns the holder to its starting state, so it can be filled again
    // and the destructor won't free the same block twice.
    void reset()
    {
        if (av)
            sysmem_freeptr(av);
        ac = 0;
        av = nullptr;
    }
    bool empty() const { return ac <= 0 || !av; }
};

// Reads the attr-attr s of attribute `name` on o into out.
bool attrAtoms(t_object *o, symbol *name, symbol *s, Atoms &out)
{
    // Old atoms go first, because the getter overwrites ac and av and the previous block would
    // leak. The reset on failure leaves out empty, which getcellmenuM relies on when it ignores
    // the result.
    out.reset();
    if (!o || !name || object_attr_attr_getvalueof(o, name, s, &out.ac, &out.av) != 0 || out.empty()) {
        out.reset();
        return false;
    }
    return true;
}

// Yields null when the attr-attr is absent or its first atom is not a symbol. The symbol outlives
// the atoms freed here because it belongs to the symbol table.
symbol *attrSym(t_object *o, symbol *name, symbol *s)
{
    Atoms a;
    if (!attrAtoms(o, name, s, a))
        return nullptr;
    return atom_gettype(a.av) == A_SYM ? atom_getsym(a.av) : nullptr;
}

// Copies text to fit `size` bytes, always terminated.
void copyText(char *buf, long size, const std::string &text)
{
    // The size test must precede the subtraction below: size 0 would turn size - 1 into a huge
    // unsigned limit. With size 4, "hello" is stored as "hel" plus the zero.
    if (!buf || size <= 0)
        return;
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
}

// Takes ownership of a sysmem string: the characters are copied before the block is freed, and
// null becomes an empty string.
std::string takeText(char *text)
{
    std::string s = text ? text : "";
    if (text)
        sysmem_freeptr(text);
    return s;
}

std::string atomsText(long ac, const t_atom *av, long flags)
{
    if (ac <= 0 || !av)
        return {};
    // Starting from size 0 and a null pointer makes atom_gettext allocate the buffer itself, and
    // takeText then releases it.
    long size = 0;
    char *text = nullptr;
    atom_gettext(ac, av, &size, &text, flags);
    return takeText(text);
}

// A new sysmem copy of s; *len its length with the zero.
void giveText(const std::string &s, long *len, char **text)
{
    if (len)
        *len = 0;
    if (!text)
        return;
    *text = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(s.size() + 1)));
    if (!*text)
        return;
    std::memcpy(*text, s.c_str(), s.size() + 1);
    if (len)
        *len = long(s.size() + 1);
}

// Tries the richest source first. An object value is described by its owner through getattrtext,
// then by its first atom alone. Other values go through the attribute's own gettext, and the raw
// atoms are formatted only when that gives nothing.
std::string valueText(t_object *o, symbol *name)
{
    Atoms v;
    if (!o || !name || object_attr_getvalueof(o, name, &v.ac, &v.av) != 0 || v.empty())
        return {};
    if (atom_gettype(v.av) == A_OBJ) {
        if (answers(o, S("getattrtext"))) {
            long len = 0;
            char *text = nullptr;
            object_method(o, S("getattrtext"), name, P(v.ac), v.av, &len, &text);
            return takeText(text);
        }
        return atomsText(1, v.av, 0);
    }
    const long flags = object_attr_geteditortype(o, name) == S("text_onesymbol") ? 3 : 1;
    t_object *attr = static_cast<t_object *>(object_attr_get(o, name));
    if (attr) {
        long size = 0;
        char *text = nullptr;
        object_method(attr, S("gettext"), object_attr_gettarget(o, name), &size, &text, P(0), P(0), P(flags));
        if (text && *text)
            return takeText(text);
        // The attribute may have allocated a buffer holding just a terminator, so it is released
        // here before falling back to the atoms.
        takeText(text);
    }
    return atomsText(v.ac, v.av, flags);
}

// Formats the value stored as frozen rather than the current one, and comes back empty when the
// object has none.
std::string frozenText(t_object *o, symbol *name)
{
    Atoms v;
    if (!o || !name || object_attr_getvalueof_frozen(o, name, 1, &v.ac, &v.av) != 0 || v.empty())
        return {};
    return atomsText(v.ac, v.av, 0x41);
}

// First non-empty frozen text among the row's objects.
std::string listFrozenText(t_attreditor *ed)
{
    if (!ed || !ed->list)
        return {};
    for (long i = 0; i < ed->list->count; ++i) {
        t_object *o = ed->list->objects[i];
        if (o && object_attr_attr_getlong(o, ed->name, S("frozen"))) {
            std::string t = frozenText(o, ed->name);
            if (!t.empty())
                return t;
        }
    }
    return {};
}

// One frozen object is enough to mark the row. Null entries in the list are skipped.
bool anyFrozen(t_attreditor *ed)
{
    if (!ed || !ed->list)
        return false;
    for (long i = 0; i < ed->list->count; ++i)
        if (ed->list->objects[i] && object_attr_attr_getlong(ed->list->objects[i], ed->name, S("frozen")))
            return true;
    return false;
}

std::string cellText(t_jinspector *, symbol *col, t_attreditor *ed)
{
    if (!ed)
        return {};
    // The frozen value follows the label in braces: label "Color" with frozen text "1 0 0" reads
    // "Color {1 0 0}". Without frozen text the label stands alone.
    if (col == S("name")) {
        std::string label = attreditor_label(ed)->name;
        const std::string frozen = listFrozenText(ed);
        return frozen.empty() ? label : label + " {" + frozen + "}";
    }
    if (col == S("value"))
        return valueText(firstObject(ed), ed->name);
    if (col == S("attrname")) {
        const char *n = nameOf(ed)->name;
        // A leading underscore marks an attribute whose real name is replaced by a translated
        // "(hidden)" in this column only. getcellvalueM still hands out the true name.
        return n[0] == '_' ? std::string(gensym_tr("(hidden)")->name) : std::string(n);
    }
    return {};
}

// ---- messages ----

void getcelltextM(t_jinspector *x, symbol *col, t_attreditor *ed, char *text, long size)
{
    copyText(text, size, cellText(x, col, ed));
}

// Builds the text again just to measure it. The length excludes the terminator, so "abc" gives 3
// while getcelltextM needs a size of 4 to deliver it whole.
void getcelltextlengthM(t_jinspector *x, symbol *col, t_attreditor *ed, long *length)
{
    if (length)
        *length = long(cellText(x, col, ed).size());
}

void getcellvalueM(t_jinspector *, symbol *col, t_attreditor *ed, long *count, t_atom *av)
{
    if (!count)
        return;
    // count is both input and output: the room in av is saved before zeroing, so each early return
    // below reports no atoms.
    const long capacity = *count;
    *count = 0;
    if (!ed || !av || capacity <= 0)
        return;
    if (col == S("name")) {
        atom_setsym(av, attreditor_label(ed));
        *count = 1;
    } else if (col == S("attrname")) {
        atom_setsym(av, nameOf(ed));
        *count = 1;
    } else if (col == S("value")) {
        Atoms v;
        t_object *o = firstObject(ed);
        if (o && object_attr_getvalueof(o, ed->name, &v.ac, &v.av) == 0 && !v.empty()) {
            *count = std::min(v.ac, capacity);
            // Atoms are copied by value into the caller's array because v frees its own block on
            // leaving. With room for 4 and a value of 6 atoms, the first 4 are delivered.
            std::memcpy(av, v.av, sizeof(t_atom) * size_t(*count));
        }
    }
}

// *capacity comes in as the buffer's size.
void getcelldescriptionM(t_jinspector *, symbol *, t_attreditor *ed, char *text, long *capacity)
{
    if (!ed || !text || !capacity || *capacity <= 0)
        return;
    copyText(text, *capacity, attreditor_label(ed)->name);
}

// Size menus hold their items as symbols: "12" must match the number 12.
bool symbolNumber(const t_atom *a, double *v)
{
    if (atom_gettype(a) != A_SYM || !atom_getsym(a))
        return false;
    const char *s = atom_getsym(a)->name;
    char *end = nullptr;
    *v = std::strtod(s, &end);
    // The whole string has to be consumed: "12" passes, while "12pt" stops at "p" and fails. The
    // end != s half rejects text with no number in it at all.
    return end != s && *end == 0;
}

bool sameItem(const t_atom *item, const t_atom *value)
{
    // Exact equality comes first, then a symbol against a number in either direction, so item "12"
    // matches the value 12.0. Two symbols are never compared numerically: "12" and "12.0" stay
    // different.
    if (atom_equal(item, value))
        return true;
    double n = 0;
    if (symbolNumber(item, &n) && (atom_gettype(value) == A_LONG || atom_gettype(value) == A_FLOAT))
        return n == atom_getfloat(value);
    if (symbolNumber(value, &n) && (atom_gettype(item) == A_LONG || atom_gettype(item) == A_FLOAT))
        return n == atom_getfloat(item);
    return false;
}

// *count comes in as the room in av.
void getcellmenuM(t_jinspector *, symbol *col, t_attreditor *ed, long *count, t_atom *av, char **enabled,
                  long *ticked)
{
    if (!count)
        return;
    const long capacity = *count;
    *count = 0;
    if (col != S("value") || !ed || !av || capacity <= 0)
        return;
    t_object *o = firstObject(ed);
    // Both the item copy and the search for the tick use this list, so it has to live until the
    // end of the method.
    Atoms items;
    if (attrAtoms(o, ed->name, S("enumvals"), items)) {
        *count = std::min(items.ac, capacity);
        std::memcpy(av, items.av, sizeof(t_atom) * size_t(*count));
    }
    Atoms en;
    // enabled is written only if the attribute has an enumenabled entry; otherwise the caller's
    // pointer stays as it came in.
    if (enabled && o && object_attr_attr_get(o, ed->name, S("enumenabled"))) {
        attrAtoms(o, ed->name, S("enumenabled"), en);
        if (*count > 0) {
            // The flags are allocated with sysmem and handed over through *enabled, so they are
            // not freed here. For five items and the list 1 0, the result is 1 0 1 1 1.
            auto *flags = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(*count)));
            if (flags) {
                // A short list leaves the rest enabled.
                for (long i = 0; i < *count; ++i)
                    flags[i] = i < en.ac ? char(atom_getlong(en.av + i) != 0) : 1;
                *enabled = flags;
            }
        }
    }
    if (!ticked)
        return;
    *ticked = -1;
    Atoms v;
    if (!o || object_attr_getvalueof(o, ed->name, &v.ac, &v.av) != 0 || v.empty())
        return;
    // The style decides what the value means. For enum and fontsize it is the item itself, so the
    // list is searched and the first match wins. For enumindex it is already a position, so value
    // 3 ticks entry 3.
    symbol *style = object_attr_geteditortype(o, ed->name);
    if (style == S("enum") || style == S("fontsize")) {
        for (long i = 0; i < items.ac; ++i)
            if (sameItem(items.av + i, v.av)) {
                *ticked = i;
                break;
            }
    } else if (style == S("enumindex")) {
        *ticked = long(atom_getlong(v.av));
    }
}

void getcellunitsM(t_jinspector *, symbol *col, t_attreditor *ed, char *text, long size)
{
    // The buffer is cleared before anything else, so a row whose object doesn't answer
    // getunitstext still leaves a terminated string.
    copyText(text, size, "");
    t_object *o = firstObject(ed);
    if (col == S("value") && o && text && size > 0 && answers(o, S("getunitstext")))
        object_method(o, S("getunitstext"), ed->name, text, P(size));
    // The object wrote into the buffer directly, so the last byte is forced to zero in case it
    // filled the whole space.
    if (text && size > 0)
        text[size - 1] = 0;
}

void setcellunitsM(t_jinspector *, symbol *col, t_attreditor *ed, symbol *unit)
{
    if (col != S("value") || !ed || !ed->list)
        return;
    // Reading units asks the first object only, but a change goes to each object in the row that
    // answers setunitsym.
    for (long i = 0; i < ed->list->count; ++i) {
        t_object *o = ed->list->objects[i];
        if (answers(o, S("setunitsym")))
            object_method(o, S("setunitsym"), ed->name, unit);
    }
}

void getcellunitsymsM(t_jinspector *, symbol *col, t_attreditor *ed, long *count, t_atom **av)
{
    if (!count || !av)
        return;
    *count = 0;
    *av = nullptr;
    if (col != S("value") || !ed)
        return;
    t_object *o = firstObject(ed);
    // On success the array passes to the caller. A partial result is released and both outputs are
    // zeroed, so count never describes an array that isn't there.
    if (!o || object_attr_attr_getvalueof(o, ed->name, S("units"), count, av) != 0 || !*av) {
        if (*av)
            sysmem_freeptr(*av);
        *count = 0;
        *av = nullptr;
    }
}

void getcellfiletypesM(t_jinspector *, symbol *, t_attreditor *ed, long *count, t_fourcc **types, char *flag)
{
    if (!count || !types || !flag)
        return;
    *count = 0;
    *types = nullptr;
    *flag = 0;
    // filestyle is filled in by jinspector_valuecomponent, so that must have run for this row
    // beforehand. Without it the cell reports no file types.
    symbol *style = ed ? ed->filestyle : nullptr;
    if (!style)
        return;
    if (style == S("file")) {
        t_object *o = firstObject(ed);
        // The attribute names the message to send, and the object then fills count, types and flag
        // itself.
        symbol *msg = attrSym(o, ed->name, S("filetypemessage"));
        if (msg && answers(o, msg))
            object_method(o, msg, count, types, flag);
    } else if (style == S("filefolder")) {
        auto *t = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
        if (t) {
            // Builds the four-character code with 'f' in the top byte, giving 0x666F6C64.
            t[0] = ('f' << 24) | ('o' << 16) | ('l' << 8) | 'd';
            *types = t;
            *count = 1;
            *flag = 1;
        }
    } else {
        // Other styles are looked up as file kinds. If the lookup fails, an array it may already
        // have allocated is freed before the outputs are cleared.
        char kindflag = 0;
        if (filekind_getfiletypes(style, count, types, &kindflag) != 0) {
            if (*types)
                sysmem_freeptr(*types);
            *types = nullptr;
            *count = 0;
        } else {
            *flag = 1;
        }
    }
    // A count without an array would be read past.
    if (!*types)
        *count = 0;
}

void getcellcolorM(t_jinspector *x, symbol *, t_attreditor *, long odd, t_jrgba *c)
{
    if (x && c)
        *c = odd ? x->frgba : x->brgba;
}

symbol *getcellfiltervalM(t_jinspector *, symbol *, t_attreditor *ed)
{
    return ed ? attrSym(firstObject(ed), ed->name, S("filterval")) : nullptr;
}

// attrname is always indented. The name column takes over the indent only while attrname is
// missing or hidden.
void *getcellindentlevelM(t_jinspector *x, symbol *col, t_attreditor *)
{
    if (col == S("attrname"))
        return P(1);
    t_object *attrcol = x && x->dv ? jdataview_getnamedcolumn(x->dv, S("attrname")) : nullptr;
    const bool attrvisible = attrcol && jcolumn_getvisible(attrcol);
    return P(!attrvisible && col == S("name") ? 1 : 0);
}

void name_rowcomponentM(t_jinspector *x, symbol *, t_attreditor *ed, long *kind, long *options)
{
    // This looks at the inspector's first target, not at the row's own list. The attribute must
    // exist on that target before its instanceattr entry is read.
    t_object *target = x ? firstOf(x->targets) : nullptr;
    const bool instance = ed && target && object_attr_get(target, ed->name) &&
                          object_attr_attr_getlong(target, ed->name, S("instanceattr"));
    if (kind)
        *kind = instance ? 2 : 0;
    if (options)
        *options = instance ? 1 : 0;
}

void value_rowcomponentM(t_jinspector *x, symbol *, t_attreditor *ed, long *kind, long *options)
{
    // The call also refreshes ed->filestyle, which getcellfiletypesM reads later, so it is more
    // than a query.
    long opts = 0;
    const long k = jinspector_valuecomponent(x, ed, &opts);
    if (kind)
        *kind = k;
    if (options)
        *options = opts;
}

const t_jrgba kDisabledGrey{0.6, 0.6, 0.6, 1.};
// Components run from 0 to 1, so byte values are divided by 255: 57 becomes about 0.224.
const t_jrgba kFrozenBlue{57. / 255., 93. / 255., 157. / 255., 1.};

void name_textcolorM(t_jinspector *, symbol *, t_attreditor *ed, t_jrgba *c)
{
    t_object *o = firstObject(ed);
    if (!c || !o)
        return;
    // Disabled wins over frozen. When neither applies, c is left alone and the caller's colour
    // stands.
    if (object_attr_getdisabled(o, ed->name))
        *c = kDisabledGrey;
    else if (anyFrozen(ed))
        *c = kFrozenBlue;
}

void name_textstyleM(t_jinspector *x, symbol *, t_attreditor *ed, long *style, long *)
{
    if (!x || !ed || !style || !x->showsaveable)
        return;
    // The style changes only while showsaveable is on, and only for a row that is not saveable
    // throughout, has nothing frozen and isn't a parameter.
    if (!objectlist_allsaveable(ed->list, ed->name) && !anyFrozen(ed) && !attreditor_isparameter(ed))
        *style = 2;
}

void columnheaderclueM(t_jinspector *, t_object *col, long, const char **cls, const char **name, char *lookup)
{
    // A null column leaves c null, which matches none of the names, so the method returns without
    // touching its outputs. The strings handed out are literals and stay valid afterwards.
    symbol *c = col ? jcolumn_getname(col) : nullptr;
    const char *n = c == S("attrname") ? "attrnameheader"
                    : c == S("name")   ? "nameheader"
                    : c == S("value")  ? "valueheader"
                                       : nullptr;
    if (!n)
        return;
    if (cls)
        *cls = "inspector";
    if (name)
        *name = n;
    if (lookup)
        *lookup = 1;
}

// Interned: the clue window keeps the pointer after we return.
symbol *referenceDescription(t_attreditor *ed)
{
    t_object *o = firstObject(ed);
    if (!o)
        return nullptr;
    // Box attributes are documented under jbox rather than under the object's own class, so the
    // class used for the lookup depends on boxattr.
    symbol *cls = ed->boxattr ? S("jbox") : object_classname(o);
    t_dictionary *info = object_refpage_get_class_info_fromclassname_ex(nullptr, cls);
    t_object *attrs = nullptr, *entry = nullptr;
    const char *text = nullptr;
    // Descends from attributes to the entry for this name and then to its description. Each step
    // is checked before the next uses its result, and a gap anywhere yields null.
    if (info && dictionary_getdictionary(info, S("attributes"), &attrs) == 0 && attrs &&
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(attrs), ed->name, &entry) == 0 && entry &&
        dictionary_getstring(reinterpret_cast<t_dictionary *>(entry), S("description"), &text) == 0 && text &&
        *text)
        return gensym(text);
    return nullptr;
}

// A reference description ends the search. Otherwise a placeholder text is set, and with
// cluelookupattr on, title and text are replaced by a class and attribute name, with lookup set to
// 1 to tell the caller so.
void cell_clueM(t_jinspector *x, symbol *, t_attreditor *ed, const char **title, const char **text, char *lookup,
                char *textkind)
{
    if (!ed || !title || !text)
        return;
    if (lookup)
        *lookup = 0;
    if (textkind)
        *textkind = 0;
    *title = attreditor_label(ed)->name;
    if (symbol *d = referenceDescription(ed)) {
        *text = d->name;
        return;
    }
    *text = gensym_tr("No reference description available")->name;
    if (x && x->cluelookupattr) {
        *title = (x->clueclass ? x->clueclass : S("inspector"))->name;
        *text = nameOf(ed)->name;
        if (lookup)
            *lookup = 1;
    }
}

t_object *getrowobjectM(t_jinspector *, t_attreditor *ed) { return &ed->ob; }

void *selectedM(t_jinspector *x, symbol *, t_attreditor *ed)
{
    if (x && ed)
        object_notify(x, S("selectedrow"), ed);
    return P(0);
}

// Returns 0 with the first selected row in *out, or -1 with *out null when nothing is selected.
// The array of rows is freed here, but the row itself is not.
void *getselectedM(t_jinspector *x, t_attreditor **out)
{
    if (out)
        *out = nullptr;
    t_rowref *rows = x && x->dv ? jdataview_getselectedrows(x->dv) : nullptr;
    t_attreditor *first = rows ? static_cast<t_attreditor *>(rows[0]) : nullptr;
    if (rows)
        sysmem_freeptr(rows);
    if (!first)
        return P(-1);
    if (out)
        *out = first;
    return P(0);
}

// Like the two font queries after it, this reads the first target and leaves the output untouched
// when there is none, so a caller's default survives.
void clientfontsizeM(t_jinspector *x, double *size)
{
    t_object *t = x ? firstOf(x->targets) : nullptr;
    if (t && size)
        *size = object_attr_getfloat(t, S("fontsize"));
}

void clientfontnameM(t_jinspector *x, symbol **name)
{
    t_object *t = x ? firstOf(x->targets) : nullptr;
    if (t && name)
        *name = object_attr_getsym(t, S("fontname"));
}

void clientfontfaceM(t_jinspector *x, char *face)
{
    t_object *t = x ? firstOf(x->targets) : nullptr;
    if (t && face)
        *face = char(object_attr_getlong(t, S("fontface")));
}

// Wraps each target in an object atom. The caller owns *av and must free it with sysmem_freeptr,
// as jinspector_updatefonttarget does. If there are no targets or the allocation fails, all three
// outputs stay zeroed.
void getfonttargetM(t_jinspector *x, long *count, t_atom **av, t_object **view)
{
    if (!count || !av || !view)
        return;
    *count = 0;
    *av = nullptr;
    *view = nullptr;
    t_objectlist *l = x ? x->targets : nullptr;
    if (!l || l->count <= 0 || !l->objects)
        return;
    auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(l->count)));
    if (!a)
        return;
    for (long i = 0; i < l->count; ++i)
        atom_setobj(a + i, l->objects[i]);
    *count = l->count;
    *av = a;
    // The view is optional: it remains null when the controller is absent or doesn't answer
    // getfontview.
    if (answers(x->controller, S("getfontview")))
        *view = static_cast<t_object *>(object_method(x->controller, S("getfontview"), P(*count), *av));
}

void cutM(t_jinspector *x)
{
    if (x && x->dv)
        jdataview_cellcut(x->dv);
}

void copyM(t_jinspector *x)
{
    if (x && x->dv)
        jdataview_cellcopy(x->dv);
}

void pasteM(t_jinspector *x)
{
    if (x && x->dv)
        jdataview_cellpaste(x->dv);
}

void *textselectedM(t_jinspector *x, long forpaste)
{
    return P(x && x->dv ? jdataview_iscelltextselected(x->dv, char(forpaste != 0)) : 0);
}

} // namespace

// as_method erases the signatures and A_CANT means arguments are not type-checked, so a handler's
// parameters must match exactly what senders of that message pass. Changing one here requires
// changing its callers.
void jinspector_addcellmethods(t_class *c)
{
    if (!c)
        return;
    struct Entry {
        method fn;
        const char *name;
    };
    const Entry entries[] = {
        {as_method(getcelltextM), "getcelltext"},
        {as_method(getcelltextlengthM), "getcelltextlength"},
        {as_method(getcellvalueM), "getcellvalue"},
        {as_method(getcelldescriptionM), "getcelldescription"},
        {as_method(getcellmenuM), "getcellmenu"},
        {as_method(getcellunitsM), "getcellunits"},
        {as_method(setcellunitsM), "setcellunits"},
        {as_method(getcellunitsymsM), "getcellunitsyms"},
        {as_method(getcellfiletypesM), "getcellfiletypes"},
        {as_method(getcellcolorM), "getcellcolor"},
        {as_method(getcellfiltervalM), "getcellfilterval"},
        {as_method(getcellindentlevelM), "getcellindentlevel"},
        {as_method(name_rowcomponentM), "name_rowcomponent"},
        {as_method(value_rowcomponentM), "value_rowcomponent"},
        {as_method(name_textcolorM), "name_textcolor"},
        {as_method(name_textstyleM), "name_textstyle"},
        {as_method(columnheaderclueM), "columnheaderclue"},
        {as_method(cell_clueM), "cell_clue"},
        {as_method(getrowobjectM), "getrowobject"},
        {as_method(selectedM), "selected"},
        {as_method(getselectedM), "getselected"},
        {as_method(clientfontsizeM), "clientfontsize"},
        {as_method(clientfontnameM), "clientfontname"},
        {as_method(clientfontfaceM), "clientfontface"},
        {as_method(getfonttargetM), "getfonttarget"},
        {as_method(cutM), "cut"},
        {as_method(copyM), "copy"},
        {as_method(pasteM), "paste"},
        {as_method(textselectedM), "textselected"},
    };
    for (const Entry &e : entries)
        class_addmethod(c, e.fn, e.name, A_CANT, 0);
}

// Never returns null, so callers may read style->name directly. An attribute without a style entry
// is plain text whatever its type.
symbol *object_attr_geteditortype(t_object *o, symbol *name)
{
    symbol *text = S("text");
    if (!o || !name)
        return text;
    t_object *attr = static_cast<t_object *>(object_attr_get(o, name));
    if (!attr || !object_attr_attr_get(o, name, S("style")))
        return text;
    symbol *style = attrSym(o, name, S("style"));
    // Font sizes declared as enum get their own style, since jinspector_valuecomponent gives
    // fontsize a different component and getcellmenuM matches their items by number.
    if (style == S("enum") && (name == S("fontsize") || name == S("default_fontsize")))
        return S("fontsize");
    if (style && style != S(""))
        return style;
    // Reached when the style entry gives no usable symbol, so size and type decide. A single
    // float64 becomes flonum and a single long becomes number, but two or more elements are edited
    // as text.
    const long size = long(reinterpret_cast<t_ptr_int>(object_method(attr, S("getsize"))));
    symbol *type = static_cast<symbol *>(object_method(attr, S("gettype")));
    if (size >= 2 || type == S("atom") || type == S("symbol"))
        return text;
    if (type == S("float32") || type == S("float64"))
        return S("flonum");
    if (type == S("char") || type == S("long"))
        return S("number");
    if (type == S("text_onesymbol"))
        return S("text_onesymbol");
    return text;
}

// Returns 1 for a single char or long, 2 for a single float and 0 for everything else, arrays
// included.
long object_attr_numeric(t_object *o, symbol *name)
{
    t_object *attr = o && name ? static_cast<t_object *>(object_attr_get(o, name)) : nullptr;
    if (!attr)
        return 0;
    if (long(reinterpret_cast<t_ptr_int>(object_method(attr, S("getsize")))) >= 2)
        return 0;
    symbol *type = static_cast<symbol *>(object_method(attr, S("gettype")));
    if (type == S("float64") || type == S("float32"))
        return 2;
    if (type == S("char") || type == S("long"))
        return 1;
    return 0;
}

// The caller receives a sysmem buffer it must free. The length counts the terminator, so "abc"
// reports 4, unlike getcelltextlengthM.
void object_attr_gettext(t_object *o, symbol *name, long *len, char **text) { giveText(valueText(o, name), len, text); }

void object_attr_gettext_frozen(t_object *o, symbol *name, long *len, char **text)
{
    giveText(frozenText(o, name), len, text);
}

// The label comes from the row's first object, with the attribute name as fallback, so the result
// is never null and can be dereferenced at once.
symbol *attreditor_label(t_attreditor *ed)
{
    symbol *label = ed ? attrSym(firstObject(ed), ed->name, S("label")) : nullptr;
    return label && label != S("") ? label : nameOf(ed);
}

long jinspector_valuecomponent(t_jinspector *, t_attreditor *ed, long *options)
{
    long opts = 0, kind = 0;
    t_object *o = firstObject(ed);
    // Cleared on each call so that a row whose style is no longer a file style doesn't keep the
    // old one for getcellfiletypesM.
    if (ed)
        ed->filestyle = nullptr;
    if (o) {
        symbol *name = ed->name;
        if (!object_attr_usercanset(o, name)) {
            // An attribute the user can't set skips the style choice altogether. Its kind depends
            // only on instanceattr.
            kind = object_attr_attr_getlong(o, name, S("instanceattr")) ? 2 : 0;
        } else {
            symbol *style = object_attr_geteditortype(o, name);
            const char *s = style->name;
            kind = 2;
            if (style == S("rgba")) {
                kind = 4;
            } else if (style == S("onoff")) {
                kind = 1;
            } else if (style == S("enum")) {
                kind = 5;
                opts = 8;
            } else if (style == S("enumindex")) {
                kind = 5;
                opts = 9;
            } else if (style == S("font")) {
                kind = 5;
                opts = 10;
                // The extras are or-ed into the base value 10: with both nofontpanel and clearitem
                // set, opts becomes 0x0A | 0x10 | 0x20 = 0x3A.
                if (object_attr_attr_getlong(o, name, S("nofontpanel")))
                    opts |= 0x10;
                if (object_attr_attr_getlong(o, name, S("clearitem")))
                    opts |= 0x20;
            } else if (style == S("fontsize")) {
                opts = 0x800;
            } else if (style == S("text_onesymbol")) {
                opts = 1;
            } else if (std::strstr(s, "file") || std::strstr(s, "patcher")) {
                opts = 0x19;
                // The test is for a substring, so "filefolder" qualifies as well as "file". The
                // exact style is kept because getcellfiletypesM treats each differently.
                ed->filestyle = style;
            } else if (style == S("text_large")) {
                opts = 0x48;
            } else if (style == S("text_large_stringobject")) {
                opts = 0x4448;
            } else if (style == S("time")) {
                opts = 0x80;
            } else if (style == S("filtertext")) {
                opts = 0x2000;
            } else {
                // Styles not named above, number and flonum among them, are told apart by the
                // attribute's type instead.
                const long numeric = object_attr_numeric(o, name);
                opts = numeric == 1 ? 0x200 : numeric == 2 ? 0x100 : 0;
            }
        }
        // Applied after the kind is settled, so the disabled bit joins whichever options were
        // chosen: 0x3A becomes 0x103A.
        if (object_attr_getdisabled(o, name))
            opts |= 0x1000;
    }
    if (options)
        *options = opts;
    return kind;
}

// Hands the current targets to the font panel. Nothing is sent without targets or a panel
// instance, but the atoms are freed on every path.
void jinspector_updatefonttarget(t_jinspector *x)
{
    long count = 0;
    t_atom *av = nullptr;
    t_object *view = nullptr;
    getfonttargetM(x, &count, &av, &view);
    if (count > 0 && av)
        if (t_object *panel = fontpanel_getinstance())
            object_method(panel, S("set"), P(count), av, view);
    if (av)
        sysmem_freeptr(av);
}
