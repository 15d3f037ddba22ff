// The Parameters window of a hub: a locked patcher around one data-view box
// ("param_hub_windata") with a row per parameter record and a column per
// record attribute, tied to the hub by a small "param_hub_window" object.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/app/dependencieswindow.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/kivapplication.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objreveal.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "parameter/param_global.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"
#include "parameter/param_window.h"

namespace {

// A table of columns drives a data view whose rows are the hub's parameter records and whose cells
// read and write the record's attributes. showWindow makes the window object, which builds a
// patcher with the data-view box, attaches the box to the hub and fills in the current records.
// From then on the hub's param_add, param_modify and param_remove notifications keep rows, cell
// states and sorting up to date, while the data view calls back into the box for text, values,
// menus, colours and edits. Closing the patcher stores its rectangle for the next window and frees
// the window object.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

symbol *S(const char *s) { return gensym(s); }

// The patcher and this object can each end the other. windowNotify handles a patcher that goes
// first, windowFree handles this object going first, and a null patcher keeps the two from
// repeating each other's work.
struct t_param_hub_window {
    t_object ob;
    t_object *patcher; // the window's patcher; null once it is gone
    t_object *view;    // its first view
    t_object *viewer;  // the param_hub_windata box
    t_object *hub;
    void *obex;
};

// The t_jbox has to stay the first member, since the same pointer is used as a t_object, as a box
// and as this struct.
struct t_param_hub_windata {
    t_jbox b;
    // Owned by the box and null if it could not be made; callers of enableRow and enableCell test
    // it before they call.
    t_object *dv;
    t_jrgba brgba;
    t_jrgba frgba;
    t_jrgba selectcolor;
    // Kept as a double for the attribute, but cut to a whole number when windataNew hands it to
    // the data view.
    double rowheight;
    t_jtextlayout *layout; // the tool column's "p", made on its first paint
    t_jfont *font;
    t_object *hub;         // the hub the box listens to, or null
    char sortforward;      // the kept direction of the "#" column's sort
    // Rows and cells switched off, by record: cell components are made
    // when they come into view, and take this state when made.
    std::unordered_map<void *, std::pair<bool, std::unordered_set<symbol *>>> *disabled;
};

// While this is null showWindow does nothing, and param_window_init takes a set value as the sign
// that its work is done.
t_class *s_windowClass = nullptr;
t_class *s_windataClass = nullptr;

// The last window rectangle, for every hub, until the application quits.
double s_rect[4] = {50, 100, 1050, 300};

// ---- columns ----

enum Kind { kCheck = 1, kText = 2, kMenu = 5 };

// One name serves as the data view's column name and as the record's attribute name, so a cell
// callback can pass its column symbol straight to the attribute calls.
struct Column {
    const char *name;  // the record attribute (the tool column: "tool")
    const char *label; // translated, except the empty one
    long width, minwidth, maxwidth; // 0: the data view's default; max -1: none
    // One of the Kind values; rowcomponentM gives it to the data view for the cells of the column.
    long kind;
    bool textcolour, numeric, hideable, sortable, hidden;
};

// In display order; "Map#" stands after "#" only under the newer host.
const Column kColumns[] = {
    {"tool", "", 21, 21, 21, kMenu, false, false, false, false, false},
    {"parameter_order", "#", 30, 0, 0, kText, true, true, true, true, false},
    {"parameter_mapping_index", "Map#", 40, 0, 0, kText, false, true, true, true, false},
    {"parameter_linknames", "L", 20, 20, 20, kCheck, false, true, true, true, false},
    {"parameter_longname", "Name", 100, 0, 200, kText, true, false, false, true, false},
    {"parameter_scriptname", "Scripting Name", 100, 0, 0, kText, true, false, true, true, true},
    {"parameter_shortname", "Short Name", 80, 0, 0, kText, true, false, true, true, false},
    {"parameter_type", "Type", 50, 0, 0, kMenu, true, false, true, true, false},
    {"parameter_range", "Range", 60, 0, 0, kText, true, false, true, true, false},
    {"parameter_modmode", "Mod Mode", 80, 0, 0, kMenu, true, false, true, true, false},
    {"parameter_modrange", "Mod Range", 80, 0, 0, kText, true, false, true, true, false},
    {"parameter_invisible", "Visibility", 70, 0, 0, kMenu, true, false, true, true, false},
    {"parameter_unitstyle", "Unit Style", 70, 0, 0, kMenu, true, false, true, true, false},
    {"parameter_units", "Custom Units", 70, 0, 0, kText, true, false, true, true, true},
    {"parameter_exponent", "Exponent", 60, 0, 0, kText, true, false, true, true, false},
    {"parameter_steps", "Steps", 0, 0, 0, kText, true, true, true, true, false},
    {"parameter_speedlim", "Speedlim", 0, 0, 0, kText, true, true, true, true, false},
    {"parameter_defer", "D", 20, 20, 20, kCheck, false, true, true, true, false},
    {"parameter_initial_enable", "I", 20, 20, 20, kCheck, false, true, true, true, false},
    {"parameter_initial", "Initial Value", 80, 0, 0, kText, true, true, true, true, false},
    {"parameter_lval", "Lin Value", 70, 0, 0, kText, true, true, true, true, true},
    {"parameter_mval", "Value", 100, 0, -1, kText, true, true, true, true, false},
};

// "parameter_order" -> "order": the stem of the column's message names.
std::string stem(const char *column)
{
    // A name without the prefix passes through, so "tool" gives "tool_setvalue". windataNew and
    // param_window_init both build message names from this stem and have to agree.
    const char *p = std::strncmp(column, "parameter_", 10) == 0 ? column + 10 : column;
    return p;
}

const Column *columnNamed(symbol *name)
{
    if (!name)
        return nullptr;
    for (const Column &c : kColumns)
        if (name == S(c.name))
            return &c;
    return nullptr;
}

symbol *C(const char *attr) { return S(attr); }

// ---- names ----

const char *const kUnitStyles[] = {"Integer",   "Floating-point", "Milliseconds", "Frequency (Hertz)",
                                   "Loudness (Decibels)", "Percent", "Stereo Pan", "Semitones",
                                   "Midi Note Names", "Custom", "Native (Type-based)"};
// The position of an entry is the number stored in the attribute, as in the other name lists, so
// reordering would give existing values other names. getcellvalueM and menuItems also count on
// five entries here.
const char *const kTypes[] = {"Float", "Int (0-255)", "Enum", "Blob", "File"};
const char *const kModModes[] = {"None", "Unipolar", "Bipolar", "Additive", "Absolute"};
const char *const kVisibility[] = {"Automated and Stored", "Stored Only", "Hidden"};

template <size_t N> const char *nameAt(const char *const (&names)[N], t_atom_long i)
{
    // The sign is tested before the cast to size_t. Index 2 of kVisibility gives "Hidden", while 3
    // or -1 gives an empty text.
    return i >= 0 && size_t(i) < N ? str_tr(names[i]) : "";
}

// The reverse of nameAt for a menu choice, which arrives as a symbol. "Bipolar" in kModModes gives
// 2; a number, an empty list or an unknown name gives the caller's fallback.
template <size_t N> long indexOfName(const char *const (&names)[N], long ac, t_atom *av, long otherwise)
{
    symbol *chosen = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    if (chosen)
        for (size_t i = 0; i < N; ++i)
            if (chosen == gensym_tr(names[i]) || chosen == S(names[i]))
                return long(i);
    return otherwise;
}

// ---- records ----

t_param_object *recordOf(t_rowref rr)
{
    auto *o = static_cast<t_object *>(rr);
    // Rows are untyped references, so the object is checked before the cast; the callbacks below
    // take null as "not a record".
    return o && param_object_is(o) ? reinterpret_cast<t_param_object *>(o) : nullptr;
}

long attrLong(t_param_object *r, const char *name) { return long(object_attr_getlong(r, S(name))); }

long typeOf(t_param_object *r) { return long(r->type); }

bool readOnly(t_param_object *r) { return r->read_only != 0; }

// 0 closes the Type cell and empties its menu; a value above 1 also opens the Blob entry in
// menuItems.
long typeEnable(t_param_object *r) { return attrLong(r, "parameter_type_enable"); }

// The attribute's atoms (a new array the caller frees), or none.
struct Atoms {
    long ac = 0;
    t_atom *av = nullptr;
    ~Atoms()
    {
        if (av)
            sysmem_freeptr(av);
    }
};

void getAtoms(t_param_object *r, symbol *attr, Atoms &out)
{
    // Only the count is cleared on failure. The array pointer stays, so the destructor still frees
    // a block that came without usable atoms.
    if (object_attr_getvalueof(r, attr, &out.ac, &out.av) != KERNEL_ERR_NONE || out.ac <= 0 || !out.av)
        out.ac = 0;
}

std::string atomsText(long ac, t_atom *av)
{
    long size = 0;
    char *text = nullptr;
    std::string out;
    // The text is copied into the string before its block is freed below; no atoms or a failed
    // conversion gives an empty string.
    if (ac > 0 && atom_gettext(ac, av, &size, &text, 0x2) == KERNEL_ERR_NONE && text)
        out = text;
    sysmem_freeptr(text);
    return out;
}

// The columns a Blob or File record shows.
bool shownForType(long type, symbol *col)
{
    static const char *const blob[] = {"parameter_shortname", "parameter_longname", "parameter_order",
                                       "parameter_linknames", "parameter_mval", "parameter_invisible",
                                       "parameter_initial_enable", "parameter_initial"};
    static const char *const file[] = {"parameter_longname", "parameter_order",          "parameter_linknames",
                                       "parameter_mval",     "parameter_initial_enable", "parameter_initial"};
    if (type == PARAMETER_TYPE_BLOB)
        return std::any_of(std::begin(blob), std::end(blob), [&](const char *n) { return col == S(n); });
    if (type == PARAMETER_TYPE_FILE)
        return std::any_of(std::begin(file), std::end(file), [&](const char *n) { return col == S(n); });
    return false;
}

// Looks at the first atom alone and checks the class name before the cast, so another kind of
// object gives null.
t_dictionary *dictionaryIn(long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ)
        return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(av));
    return o && object_classname(o) == S("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// Entries of a blob's dictionary; a preset store's count its slots.
long entryCount(t_param_object *r, t_dictionary *d)
{
    // A preset store nests its slots two levels down, under "pattrstorage" and then "slots". If
    // either level is missing the count is 0, not the number of top-level entries.
    if (r->owner && object_classname(r->owner) == S("pattrstorage")) {
        t_object *store = nullptr, *slots = nullptr;
        if (dictionary_getdictionary(d, S("pattrstorage"), &store) != KERNEL_ERR_NONE || !store ||
            dictionary_getdictionary(reinterpret_cast<t_dictionary *>(store), S("slots"), &slots) !=
                KERNEL_ERR_NONE ||
            !slots)
            return 0;
        return long(dictionary_getentrycount(reinterpret_cast<t_dictionary *>(slots)));
    }
    return long(dictionary_getentrycount(d));
}

// Editing rights 2 to 5 (Name, Short Name and # are always editable).
bool editableByRecord(t_param_object *r, symbol *col)
{
    // Read-only wins over the rules below, including the one for the Type column.
    if (readOnly(r))
        return false;
    if (col == C("parameter_type"))
        return typeEnable(r) != 0;
    const long type = typeOf(r);
    // Float, Int and Enum records open the remaining columns alike; Blob and File have lists of
    // their own. The Visibility column, for example, is editable for a Blob but not for a File.
    if (type <= PARAMETER_TYPE_ENUM)
        return true;
    if (type == PARAMETER_TYPE_BLOB)
        return col == C("parameter_linknames") || col == C("parameter_mval") || col == C("parameter_invisible") ||
               col == C("parameter_initial_enable") || col == C("parameter_initial");
    if (type == PARAMETER_TYPE_FILE)
        return col == C("parameter_linknames") || col == C("parameter_mval") ||
               col == C("parameter_initial_enable") || col == C("parameter_initial");
    return false;
}

bool alwaysEditable(symbol *col)
{
    return col == C("parameter_longname") || col == C("parameter_shortname") || col == C("parameter_order");
}

t_object *boxOf(t_param_object *r)
{
    t_object *box = nullptr;
    // The result stays null for a record without an owner or an owner without a box, which
    // selectedrowM and toolChoice use as their test.
    if (r->owner)
        object_obex_lookup(r->owner, S("#B"), &box);
    return box;
}

bool hasInitial(t_param_object *r)
{
    long ac = 0;
    t_atom *av = nullptr;
    // The array must exist and hold at least one atom; whether the initial value is enabled plays
    // no part here.
    return r->initial_value && atomarray_getatoms(r->initial_value, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av;
}

// ---- the box's cells ----

void copyText(char *text, long size, const std::string &s) { kiv::toolwindow::copyText(text, size, s); }

// Columns with a name list show the translated name and the others show the attribute's atoms as
// text. Blob and File records take a separate path, where a dictionary is shown as a count of its
// entries.
void getcelltextM(t_param_hub_windata *, symbol *col, t_rowref rr, char *text, long size)
{
    t_param_object *r = recordOf(rr);
    if (!r || !text || size <= 0 || !col)
        return;
    const long type = typeOf(r);
    if (type <= PARAMETER_TYPE_ENUM) {
        if (col == C("parameter_unitstyle"))
            copyText(text, size, nameAt(kUnitStyles, attrLong(r, "parameter_unitstyle")));
        else if (col == C("parameter_type"))
            copyText(text, size, nameAt(kTypes, type));
        else if (col == C("parameter_modmode"))
            copyText(text, size, nameAt(kModModes, attrLong(r, "parameter_modmode")));
        else if (col == C("parameter_invisible"))
            copyText(text, size, nameAt(kVisibility, attrLong(r, "parameter_invisible")));
        else if (columnNamed(col) && col != C("tool")) {
            Atoms a;
            getAtoms(r, col, a);
            // With no atoms the caller's buffer is left as it came.
            if (a.ac > 0)
                copyText(text, size, atomsText(a.ac, a.av));
        }
        return;
    }
    // This comes before shownForType, which would answer false for the Type column and blank the
    // cell.
    if (col == C("parameter_type")) {
        copyText(text, size, type == PARAMETER_TYPE_BLOB ? str_tr("Blob") : type == PARAMETER_TYPE_FILE ? str_tr("File") : "");
        return;
    }
    if (!shownForType(type, col)) {
        copyText(text, size, "");
        return;
    }
    Atoms a;
    getAtoms(r, col, a);
    // A column that applies to the type but has no value says "empty", unlike the blank given
    // above for one that does not apply.
    if (a.ac <= 0) {
        copyText(text, size, "empty");
        return;
    }
    if (t_dictionary *d = dictionaryIn(a.ac, a.av)) {
        const long n = entryCount(r, d);
        char buf[64];
        // One entry gives "1 entry"; 0 or 3 give "0 entries" or "3 entries".
        if (n == 1)
            std::snprintf(buf, sizeof buf, "1 entry");
        else
            std::snprintf(buf, sizeof buf, "%ld entries", n);
        copyText(text, size, buf);
        return;
    }
    copyText(text, size, atomsText(a.ac, a.av));
}

void getcellvalueM(t_param_hub_windata *, symbol *col, t_rowref rr, long *count, t_atom *av)
{
    if (!count)
        return;
    // On entry *count is the room in av and on return the number of atoms written, so the room is
    // saved before the count is cleared.
    const long capacity = *count;
    *count = 0;
    t_param_object *r = recordOf(rr);
    const Column *column = columnNamed(col);
    if (!av || capacity < 1 || !column)
        return;
    if (r) {
        const long type = typeOf(r);
        // For the four name columns the value is the word shown in the cell, not the stored
        // number.
        symbol *named = nullptr;
        if (col == C("parameter_type"))
            named = S(type >= 0 && type <= 4 ? str_tr(kTypes[type]) : "");
        else if (col == C("parameter_unitstyle"))
            named = S(nameAt(kUnitStyles, attrLong(r, "parameter_unitstyle")));
        else if (col == C("parameter_modmode"))
            named = S(nameAt(kModModes, attrLong(r, "parameter_modmode")));
        else if (col == C("parameter_invisible"))
            named = S(nameAt(kVisibility, attrLong(r, "parameter_invisible")));
        if (named) {
            atom_setsym(av, named);
            *count = 1;
            return;
        }
        if (col != C("tool") && (type <= PARAMETER_TYPE_ENUM || shownForType(type, col))) {
            Atoms a;
            getAtoms(r, col, a);
            // A dictionary is handed out as a descriptive symbol and not as an object, because the
            // atoms are freed when this block ends.
            if (type > PARAMETER_TYPE_ENUM && a.ac > 0) {
                if (t_dictionary *d = dictionaryIn(a.ac, a.av)) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%lld entries", (long long)dictionary_getentrycount(d));
                    atom_setsym(av, S(buf));
                    *count = 1;
                    return;
                }
            }
            // Six atoms with room for four give four; the rest are dropped.
            const long n = std::min(a.ac, capacity);
            for (long i = 0; i < n; ++i)
                av[i] = a.av[i];
            *count = n;
        }
    }
    // The data view gets one atom even for the tool column, for a type that does not show the
    // column or for a row that is no record.
    if (*count == 0) {
        if (column->numeric)
            atom_setlong(av, 0);
        else
            atom_setsym(av, S("empty"));
        *count = 1;
    }
}

long getcelleditableM(t_param_hub_windata *, symbol *col, t_rowref rr)
{
    t_param_object *r = recordOf(rr);
    if (!r)
        return 0;
    // Asked first, so the names and the order can be edited even on a read-only record.
    if (alwaysEditable(col))
        return 1;
    return editableByRecord(r, col) ? 1 : 0;
}

void getcelltextcolorM(t_param_hub_windata *, symbol *col, t_rowref rr, t_jrgba *colour)
{
    t_param_object *r = recordOf(rr);
    if (!r || !colour)
        return;
    // A linked name is drawn dark blue, which is why windataNotify redraws the Name cell when
    // parameter_linknames changes. In the other cases that return early the colour is left as the
    // data view passed it.
    if (col == C("parameter_longname")) {
        if (r->linknames)
            *colour = t_jrgba{0.2, 0.2, 0.5, 1};
        return;
    }
    if (col == C("parameter_shortname") || col == C("parameter_order"))
        return;
    // Grey follows the same rule as getcelleditableM, so the look of a cell and its editability
    // stay in step.
    if (!editableByRecord(r, col))
        *colour = t_jrgba{0.5, 0.5, 0.5, 1};
}

// Menu items of a cell: names and whether each may be chosen.
std::vector<std::pair<const char *, bool>> menuItems(t_param_object *r, symbol *col)
{
    std::vector<std::pair<const char *, bool>> items;
    const long type = typeOf(r);
    if (col == C("parameter_unitstyle")) {
        for (const char *n : kUnitStyles)
            items.emplace_back(str_tr(n), true);
    } else if (col == C("parameter_type")) {
        const long enable = typeEnable(r);
        // With 0 the list stays empty and getcellmenuM returns no menu.
        if (enable != 0)
            for (long i = 0; i < 5; ++i)
                items.emplace_back(str_tr(kTypes[i]), i < 3 || (i == 3 && enable > 1));
    } else if (col == C("parameter_modmode")) {
        for (long i = 0; i < 5; ++i)
            items.emplace_back(str_tr(kModModes[i]), i == 0 || i == 4 || type == PARAMETER_TYPE_FLOAT);
    } else if (col == C("parameter_invisible")) {
        for (long i = 0; i < 3; ++i)
            items.emplace_back(str_tr(kVisibility[i]), i > 0 || type <= PARAMETER_TYPE_ENUM);
    } else if (col == C("tool")) {
        // toolChoice acts on the position of these entries. The separator takes position 1, so the
        // choices are 0, 2 and 3, and a new entry must be matched there.
        items.emplace_back(str_tr("Reveal in Patcher"), true);
        items.emplace_back("-", false);
        items.emplace_back(str_tr("Set to Initial Value"), hasInitial(r));
        items.emplace_back(str_tr("Update Initial Value"), !readOnly(r));
    }
    return items;
}

// *count: the room of items on entry, the number given on return (at most
// the room); *enabled: a new block the caller frees.
void getcellmenuM(t_param_hub_windata *, symbol *col, t_rowref rr, long *count, t_atom *items, char **enabled,
                  long *)
{
    if (!count)
        return;
    const long capacity = *count;
    *count = 0;
    // Cleared before the early returns, so a caller that frees the block finds null when there is
    // no menu.
    if (enabled)
        *enabled = nullptr;
    t_param_object *r = recordOf(rr);
    if (!r || !items || capacity <= 0)
        return;
    const auto all = menuItems(r, col);
    const long n = std::min<long>(long(all.size()), capacity);
    if (n <= 0)
        return;
    // The unit styles' block has room for 13 flags, as their menu always had.
    const long blocksize = col == C("parameter_unitstyle") ? std::max<long>(n, 13) : n;
    // If this allocation fails the items are still returned, with no flags beside them.
    char *flags = enabled ? static_cast<char *>(sysmem_newptrclear(t_ptr_size(blocksize))) : nullptr;
    for (long i = 0; i < n; ++i) {
        atom_setsym(items + i, S(all[size_t(i)].first));
        if (flags)
            flags[i] = all[size_t(i)].second ? 1 : 0;
    }
    *count = n;
    if (enabled)
        *enabled = flags;
}

// A row reference is the record's own pointer, so it converts without a lookup.
t_object *getrowobjectM(t_param_hub_windata *, t_rowref rr) { return static_cast<t_object *>(rr); }

void selectedrowM(t_param_hub_windata *, t_rowref rr)
{
    t_param_object *r = recordOf(rr);
    if (!r || !r->owner || !boxOf(r))
        return;
    t_object *o = r->owner;
    object_show_ifvisible(1, &o, nullptr);
}

// The sort record: the column, then the direction byte.
struct SortRecord {
    t_object *column;
    char forward;
};

// The direction of the sort running now: the data view calls the
// comparator with two rows only, right after "sortdata".
char s_sortforward = 1;

void sortdataM(t_param_hub_windata *x, symbol *col, SortRecord *rec)
{
    // The direction is taken only for the "#" column, whose custom comparator needs it.
    if (rec && col == C("parameter_order"))
        s_sortforward = x->sortforward = rec->forward;
}

long order_sortM(void *a, void *b)
{
    // The direction cannot be passed in with the rows, so it is read from the static that
    // sortdataM has just set. An answer of 1 becomes 0 when the sort runs backwards.
    const long order = param_hub_param_sort_byorder(a, b);
    return s_sortforward ? order : !order; // "a goes first" answers
}

void columnclueM(t_param_hub_windata *, t_object *col, long, const char **group, const char **key, char *found)
{
    symbol *name = col ? jcolumn_getname(col) : nullptr;
    // Each output may be null and is then skipped. The key is the name inside a symbol, which
    // outlives this call.
    if (group)
        *group = "paramswindow";
    if (key)
        *key = name ? name->name : "";
    if (found)
        *found = 1;
}

void cellclueM(t_param_hub_windata *, symbol *col, t_rowref, const char **group, const char **key, char *found,
               char *extra)
{
    if (extra)
        *extra = 0;
    if (group)
        *group = "paramswindow";
    if (key)
        *key = col ? col->name : "";
    if (found)
        *found = 1;
}

void tool_paintM(t_param_hub_windata *x, t_object *view, symbol *, t_rowref rr, long, double width, double)
{
    t_param_object *r = recordOf(rr);
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!r || !g)
        return;
    // The disc is teal for an active record and grey for one in another state.
    const t_jrgba disc = r->state == PARAMETER_STATE_ACTIVE ? t_jrgba{61 / 255.0, 164 / 255.0, 181 / 255.0, 1}
                                                             : t_jrgba{0.5, 0.5, 0.5, 1};
    // The column is fixed at 21 wide, so the disc of 13 starts at 10.5 - 8 = 2.5 from the left.
    // The same offset is used from the top, as the height is not read.
    const double at = width / 2 - 8;
    jgraphics_set_source_jrgba(g, &disc);
    jgraphics_ellipse(g, at, at, 13, 13);
    jgraphics_fill(g);
    // The layout is made once and reused for the rows of this box. Its position depends on the
    // width, which the column's equal minimum and maximum keep constant.
    if (!x->layout) {
        x->font = jfont_create("Arial", 1, 1, 10);
        x->layout = jtextlayout_create();
        if (x->layout && x->font)
            jtextlayout_set(x->layout, "p", x->font, width / 2 - 5, width / 2 - 10, 20, 20, 9, 1);
    }
    if (x->layout) {
        const t_jrgba white{1, 1, 1, 1};
        jtextlayout_settextcolor(x->layout, &white);
        jtextlayout_draw(x->layout, g);
    }
}

// A cell made while switched off is made disabled.
constexpr long kCellDisabled = 0x1000;

bool cellDisabled(t_param_hub_windata *x, t_rowref rr, symbol *col)
{
    if (!x->disabled)
        return false;
    // Uses find, not the index operator, so asking about a row does not add an entry for it. A
    // cell counts as off when its whole row is off or when it is listed by itself.
    auto it = x->disabled->find(rr);
    return it != x->disabled->end() && (it->second.first || it->second.second.count(col));
}

void rowcomponentM(t_param_hub_windata *x, symbol *col, t_rowref rr, long *kind, long *options)
{
    const Column *c = columnNamed(col);
    if (kind)
        *kind = c ? c->kind : 0;
    // The disabled bit is added to the column's own options: a switched-off tool cell gives 13 +
    // 4096 = 4109.
    if (options)
        *options = (col == C("tool") ? 13 : 0) | (cellDisabled(x, rr, col) ? kCellDisabled : 0);
}

void enableRow(t_param_hub_windata *x, t_param_object *r, bool on)
{
    if (x->disabled) {
        // The first use for a record makes an entry with the row on and no cells listed. Switching
        // a row off keeps its cell list; switching it on clears the list, so cell states have to
        // be set after the row.
        auto &state = (*x->disabled)[r];
        state.first = !on;
        if (on)
            state.second.clear(); // every cell of the row is on again
    }
    // The data view is told as well as the map: this call deals with the present row, the map with
    // components made later.
    jdataview_enablerow(x->dv, r, on ? 1 : 0);
}

void enableCell(t_param_hub_windata *x, t_param_object *r, symbol *col, bool on)
{
    if (x->disabled) {
        // The cell list is kept apart from the row flag, so changing one cell does not bring a
        // disabled row back.
        auto &cells = (*x->disabled)[r].second;
        if (on)
            cells.erase(col);
        else
            cells.insert(col);
    }
    jdataview_enablecell(x->dv, col, r, on ? 1 : 0);
}

// ---- setting values ----

void setAtoms(t_param_object *r, const char *attr, long ac, t_atom *av) { object_attr_setvalueof(r, S(attr), ac, av); }

void setLong(t_param_object *r, const char *attr, long ac, t_atom *av)
{
    // No atom counts as 0, so an empty entry stores 0 and does not keep the old number.
    object_attr_setlong(r, S(attr), ac > 0 && av ? atom_getlong(av) : 0);
}

void setFloat(t_param_object *r, const char *attr, long ac, t_atom *av)
{
    object_attr_setfloat(r, S(attr), ac > 0 && av ? atom_getfloat(av) : 0);
}

void toolChoice(t_param_object *r, long position)
{
    // The numbers are positions in the tool menu of menuItems; 1 is the separator and, like -1 for
    // a missing choice, does nothing.
    switch (position) {
    case 0:
        if (t_object *box = boxOf(r))
            object_show(1, &box, nullptr);
        break;
    case 2: {
        long ac = 0;
        t_atom *av = nullptr;
        // The value goes to the owner's "valueof" attribute and not into the record. The atoms
        // belong to the array and are not freed here, unlike those from getAtoms.
        if (r->owner && r->initial_enable && r->initial_value &&
            atomarray_getatoms(r->initial_value, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
            object_attr_setvalueof(r->owner, S("valueof"), ac, av);
        break;
    }
    case 3:
        if (!r->owner || !boxOf(r))
            break;
        // With the initial value enabled, the current value becomes the initial one. Otherwise the
        // choice switches the enable attribute on, through its setter and not by writing the
        // field.
        if (r->initial_enable)
            object_parameter_current_to_initial(r->owner);
        else
            object_attr_setchar(r, S("parameter_initial_enable"), 1);
        break;
    default:
        break;
    }
}

// One method serves the setvalue message of every column and picks the setter by the column
// symbol. A read-only record is not tested for here; that rule is applied by getcelleditableM.
void setvalueM(t_param_hub_windata *, symbol *col, t_rowref rr, long ac, t_atom *av)
{
    t_param_object *r = recordOf(rr);
    if (!r || !col)
        return;
    const std::string s = col->name;
    if (col == C("tool")) {
        // The tool menu's choice is read as a position, whereas the other menu columns below are
        // matched by name.
        toolChoice(r, ac > 0 && av ? long(atom_getlong(av)) : -1);
    } else if (col == C("parameter_longname") || col == C("parameter_scriptname") ||
               col == C("parameter_shortname") || col == C("parameter_range") || col == C("parameter_modrange") ||
               col == C("parameter_mval") || col == C("parameter_initial")) {
        // These take the whole atom list, since a range or a value may have several atoms.
        setAtoms(r, col->name, ac, av);
    } else if (col == C("parameter_order") || col == C("parameter_linknames") || col == C("parameter_defer") ||
               col == C("parameter_initial_enable") || col == C("parameter_mapping_index") ||
               col == C("parameter_steps")) {
        setLong(r, col->name, ac, av);
    } else if (col == C("parameter_lval") || col == C("parameter_exponent") || col == C("parameter_speedlim")) {
        setFloat(r, col->name, ac, av);
    } else if (col == C("parameter_units") || col == C("parameter_info")) {
        // parameter_info has no column in the table, but param_window_init registers
        // "info_setvalue" for it.
        object_attr_setsym(r, col, ac > 0 && av ? atom_getsym(av) : S(""));
    } else if (col == C("parameter_type")) {
        object_attr_setlong(r, col, indexOfName(kTypes, ac, av, 0));
    } else if (col == C("parameter_modmode")) {
        object_attr_setlong(r, col, indexOfName(kModModes, ac, av, 0));
    } else if (col == C("parameter_invisible")) {
        object_attr_setlong(r, col, indexOfName(kVisibility, ac, av, 0));
    } else if (col == C("parameter_unitstyle")) {
        // An unknown name falls back to the native style, while the three menus above fall back to
        // entry 0.
        object_attr_setlong(r, col, indexOfName(kUnitStyles, ac, av, PARAMETER_UNIT_NATIVE));
    }
}

// ---- enabling cells ----

void enableCells(t_param_hub_windata *x, t_param_object *r, bool flag)
{
    t_object *dv = x->dv;
    if (!dv || !r)
        return;
    const bool ro = readOnly(r);
    // D means that the value-related cells are off. The type, initial and mapping cells do not use
    // it and follow their own conditions.
    const bool D = ro || !flag;
    const long type = typeOf(r);
    auto set = [&](const char *col, bool on) { enableCell(x, r, S(col), on); };
    set("parameter_type", typeEnable(r) != 0);
    set("parameter_initial_enable", !ro && type <= 3);
    set("parameter_initial", !ro && r->initial_enable && attrLong(r, "parameter_initial_editable") && type <= 3);
    // The numeric limits follow the order of kTypes: an Enum (2) passes this test but fails the
    // next one for unit style, exponent, steps and modulation, which needs Float (0) or Int (1).
    for (const char *c : {"parameter_range", "parameter_speedlim", "parameter_defer"})
        set(c, !D && type <= 2);
    for (const char *c : {"parameter_unitstyle", "parameter_exponent", "parameter_steps", "parameter_modmode"})
        set(c, !D && type <= 1);
    set("parameter_units", !D && attrLong(r, "parameter_unitstyle") == PARAMETER_UNIT_CUSTOM);
    set("parameter_modrange", !D && type <= 1 && attrLong(r, "parameter_modmode") == PARAMETER_MOD_ABSOLUTE);
    for (const char *c : {"parameter_mval", "parameter_lval"})
        set(c, !D && type <= 3);
    // The mapping column exists only under the newer host, so it is looked up before its cell is
    // touched.
    if (jdataview_getnamedcolumn(dv, S("parameter_mapping_index")))
        set("parameter_mapping_index", attrLong(r, "parameter_invisible") == PARAMETER_VISIBILITY_AUTOMATED);
}

void resortIfSortedBy(t_param_hub_windata *x, symbol *col)
{
    // An id of 0 or less counts as no sorting. A change in a column other than the sorted one
    // leaves the row order alone.
    const long id = jdataview_getsortcolumn(x->dv);
    if (id > 0 && jdataview_id2colname(x->dv, id) == col) {
        jdataview_resort(x->dv);
    }
}

void addRecordRow(t_param_hub_windata *x, t_param_object *r)
{
    // The row has to be in the data view before it can be enabled, and the sort comes last so that
    // the new record finds its place.
    jdataview_addrow(x->dv, r);
    enableRow(x, r, r->state == PARAMETER_STATE_ACTIVE);
    jdataview_resort(x->dv);
}

// The hub's "param_modify": the record, the attribute name and the attribute.
struct ModifyData {
    t_object *record;
    symbol *name;
    t_object *attr;
};

// Handles the end of an attached object and the three hub messages, and passes other messages to
// jbox_notify. Without a data view, or with null data for param_modify, the hub messages take that
// way out too.
t_atom_long windataNotify(t_param_hub_windata *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (msg == S("free")) {
        // Once cleared, windataFree will not try to detach from a hub that is gone.
        if (sender == x->hub)
            x->hub = nullptr;
        object_detach_byptr(x, sender);
        jbox_notify(&x->b, s, msg, sender, data);
        return 0;
    }
    if (x->dv && msg == S("param_modify") && data) {
        auto *m = static_cast<ModifyData *>(data);
        t_param_object *r = recordOf(m->record);
        symbol *name = m->name;
        if (r && name) {
            if (name == S("parameter_bogus"))
                enableRow(x, r, r->state == PARAMETER_STATE_ACTIVE);
            else if (name == S("parameter_linknames"))
                jdataview_redrawcell(x->dv, S("parameter_longname"), r);
            else if (name == S("parameter_type") || name == S("parameter_modmode") ||
                     name == S("parameter_initial_enable") || name == S("parameter_unitstyle"))
                enableCells(x, r, typeOf(r) < 3);
            else if (name == S("parameter_invisible"))
                enableCells(x, r, false);
            else if (jdataview_getnamedcolumn(x->dv, name))
                jdataview_redrawcell(x->dv, name, r);
            // Runs after the cells are updated and for every attribute name, since the sorted
            // column may be the one that changed.
            resortIfSortedBy(x, name);
        }
        return 0;
    }
    if (x->dv && msg == S("param_remove")) {
        if (data) {
            jdataview_deleterow(x->dv, data);
            // The map is keyed by address. Without this, a later record made at the same address
            // would inherit the old row's switched-off cells.
            if (x->disabled)
                x->disabled->erase(data);
        }
        return 0;
    }
    if (x->dv && msg == S("param_add")) {
        if (t_param_object *r = recordOf(data))
            addRecordRow(x, r);
        return 0;
    }
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

// ---- the box ----

void newpatcherviewM(t_param_hub_windata *x, t_object *view)
{
    // The data view is told of each patcher view that shows the box, and freepatcherviewM takes
    // that back.
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->b.b_ob);
}

void freepatcherviewM(t_param_hub_windata *x, t_object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

void *windataNew(symbol *, long argc, t_atom *argv)
{
    // The box can only be made from a dictionary, which also supplies its attributes below.
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_windataClass)
        return nullptr;
    auto *x = static_cast<t_param_hub_windata *>(object_alloc(s_windataClass));
    if (!x)
        return nullptr;
    // Set before jbox_new, because its failure path calls object_free and windataFree then reads
    // these fields.
    x->dv = nullptr;
    x->layout = nullptr;
    x->font = nullptr;
    x->hub = nullptr;
    x->sortforward = 1;
    // If this gives null the box still works: the users of the map test it first, and switched-off
    // cells are just not remembered.
    x->disabled = new (std::nothrow) std::unordered_map<void *, std::pair<bool, std::unordered_set<symbol *>>>;
    if (jbox_new(&x->b, 71, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    x->brgba = t_jrgba{1, 1, 1, 1};
    x->frgba = t_jrgba{0.95, 0.95, 0.95, 1};
    x->selectcolor = t_jrgba{0.8, 0.8, 0, 0.5};
    x->rowheight = 18;
    // Runs after the defaults, so given attributes replace them, and before the data view is made,
    // so the view starts with the final colours and row height.
    attr_dictionary_process(x, d);
    jdataview_initclass();
    if (t_object *dv = x->dv = jdataview_new()) {
        jdataview_setclient(dv, &x->b.b_ob);
        jdataview_setautosizeright(dv, 1);
        jdataview_setautosizebottom(dv, 1);
        jdataview_setrowcolor1(dv, &x->brgba);
        jdataview_setrowcolor2(dv, &x->frgba);
        jdataview_setselectcolor(dv, &x->selectcolor);
        jdataview_setheight(dv, long(x->rowheight));
        if (x->b.fontname)
            jdataview_setfontname(dv, x->b.fontname);
        if (x->b.fontsize > 0)
            jdataview_setfontsize(dv, x->b.fontsize);
        jdataview_setcolumnheadercluemsg(dv, S("columnclue"));
        const bool host = param_host_is_daw9() != 0;
        for (const Column &k : kColumns) {
            // Without the newer host the "Map#" column is left out altogether, not just hidden.
            if (!host && std::strcmp(k.name, "parameter_mapping_index") == 0)
                continue;
            t_object *col = k.hidden ? jdataview_addcolumn_hidden(dv, S(k.name), nullptr)
                                     : jdataview_addcolumn(dv, S(k.name), nullptr);
            if (!col)
                continue;
            const std::string st = stem(k.name);
            jcolumn_setlabel(col, k.label[0] ? gensym_tr(k.label) : S(""));
            if (k.width > 0)
                jcolumn_setwidth(col, k.width);
            if (k.minwidth > 0)
                jcolumn_setminwidth(col, k.minwidth);
            // Tested against 0 and not for being positive, because -1 has to get through to mean
            // no maximum.
            if (k.maxwidth != 0)
                jcolumn_setmaxwidth(col, k.maxwidth);
            jcolumn_setnumeric(col, k.numeric ? 1 : 0);
            jcolumn_sethideable(col, k.hideable ? 1 : 0);
            jcolumn_setsortable(col, k.sortable ? 1 : 0);
            if (k.textcolour)
                jcolumn_setcelltextcolormsg(col, S("getcelltextcolor"));
            jcolumn_setcellcluemsg(col, S("cellclue"));
            jcolumn_setrowcomponentmsg(col, S((st + "_rowcomponent").c_str()));
            // These names must match the ones registered in param_window_init. For parameter_order
            // they are "order_rowcomponent" and "order_setvalue".
            jcolumn_setvaluemsg(col, S((st + "_setvalue").c_str()), nullptr, nullptr);
            if (std::strcmp(k.name, "tool") == 0)
                jcolumn_setcustompaint(col, S("tool_paint"));
            if (std::strcmp(k.name, "parameter_order") == 0)
                jcolumn_setcustomsort(col, S("order_sort"));
        }
        jdataview_setautosizerightcolumn(dv, 1);
    }
    // Comes after the data view and its columns are set up, and runs even if no data view could be
    // made.
    jbox_ready(&x->b);
    return x;
}

void windataFree(t_param_hub_windata *x)
{
    // Detached first, so the hub no longer notifies a box that is being taken apart.
    if (x->hub) {
        object_detach_byptr(x, x->hub);
        x->hub = nullptr;
    }
    if (t_object *dv = x->dv) {
        // Cleared before the free, so a callback that arrives meanwhile sees no data view and
        // leaves it alone.
        x->dv = nullptr;
        object_free(dv);
    }
    if (x->layout)
        jtextlayout_destroy(x->layout);
    if (x->font)
        jfont_destroy(x->font);
    x->layout = nullptr;
    x->font = nullptr;
    delete x->disabled;
    x->disabled = nullptr;
    jbox_free(&x->b);
}

void addColourAttr(t_class *c, const char *name, long offset, const char *deflt)
{
    // Four doubles in a row match the layout of t_jrgba, with jgraphics_attr_setrgba as the
    // setter.
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                           offset));
    class_attr_addattr_parse(c, name, "paint", S("long"), 0, "1");
    class_attr_addattr_parse(c, name, "style", S("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "default", S("float64"), 0, deflt);
}

// ---- the window object ----

t_param_hub_windata *viewerOf(t_param_hub_window *x)
{
    // The cast holds because windowNew stores a viewer only after checking its class name.
    return x->viewer ? reinterpret_cast<t_param_hub_windata *>(x->viewer) : nullptr;
}

void windowNotify(t_param_hub_window *x, symbol *, symbol *msg, void *sender, void *data)
{
    // The patcher also tells "free" of each box it loses (the box as data).
    if (msg != S("free") || !x->patcher || sender != x->patcher || data)
        return;
    t_object *p = x->patcher;
    // The view's rectangle while it is there, else the one the patcher kept.
    t_object *view = jpatcher_get_firstview(p);
    // If the view is missing or does not give four numbers, the rectangle comes from the patcher.
    // It goes into the shared s_rect, so the next window of any hub opens there.
    if (!view || object_attr_getdouble_array(view, S("rect"), 4, s_rect) != 4)
        kiv::toolwindow::windowRect(p, s_rect);
    kiv::toolwindow::releaseOwner(p, &x->ob);
    object_detach_byptr(x, p);
    // The box stops listening to the hub, and its own hub pointer is cleared so that windataFree
    // does not detach a second time.
    if (x->viewer && x->hub)
        object_detach_byptr(x->viewer, x->hub);
    if (t_param_hub_windata *v = viewerOf(x))
        v->hub = nullptr;
    // Null before object_free, so windowFree skips the branch that would free the patcher again.
    x->patcher = nullptr;
    x->view = nullptr;
    object_free(x);
}

// Reached directly when the window object is freed, or from windowNotify once the patcher is
// going. In the second case the patcher is already null and only the link to the viewer is undone.
void windowFree(t_param_hub_window *x)
{
    if (x->viewer) {
        object_detach_byptr(x, x->viewer);
        if (x->patcher && x->hub) {
            object_detach_byptr(x->viewer, x->hub);
            if (t_param_hub_windata *v = viewerOf(x))
                v->hub = nullptr;
        }
    }
    if (t_object *p = x->patcher) {
        // Deaf to the patcher first: its "free" must not free this again.
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        kiv::toolwindow::releaseOwner(p, &x->ob);
        object_free(p);
    }
    x->viewer = nullptr;
    x->view = nullptr;
}

void *getviewerM(t_param_hub_window *x, t_object **out)
{
    if (out)
        *out = x->viewer;
    return x->viewer;
}

void *getpatcherviewM(t_param_hub_window *x) { return x->view; }

void *updatecommandM(t_param_hub_window *x, symbol *command, long *handled)
{
    // The command is reported as handled whatever the answer; the return value says whether it is
    // enabled.
    if (handled)
        *handled = 1;
    return reinterpret_cast<void *>(intptr_t(object_commandenabled(&x->ob, command)));
}

// The window's title: the owner patcher's name, set as a value (never as
// attribute text), cut at a character boundary within 255 bytes.
symbol *titleFor(t_object *owner)
{
    symbol *name = owner ? object_attr_getsym(owner, S("name")) : nullptr;
    std::string title = str_tr("Parameter Objects in %s");
    const std::string::size_type at = title.find("%s");
    // The name is put in by replacement and not by formatting, so percent signs in it stay as they
    // are. A translation without "%s" is used unchanged.
    if (at != std::string::npos)
        title.replace(at, 2, name ? name->name : "");
    if (title.size() > 255) {
        size_t cut = 255;
        // Steps back while the first dropped byte is a UTF-8 continuation byte. For a three-byte
        // character at 254 to 256, byte 255 is one, so the cut moves to 254 and the whole
        // character goes.
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
            --cut;
        title.resize(cut);
    }
    return gensym(title.c_str());
}

t_param_hub_window *windowNew(t_object *hub, t_object *owner)
{
    auto *x = static_cast<t_param_hub_window *>(object_alloc(s_windowClass));
    if (!x)
        return nullptr;
    x->patcher = x->view = x->viewer = nullptr;
    x->hub = hub;
    // Opens with the rectangle of the last closed window, or the built-in one. If it fails, the
    // object is returned with its patcher, view and viewer null.
    t_object *p = kiv::toolwindow::newWindowPatcher(s_rect, "", "\"\"");
    if (!p)
        return x;
    object_attr_setsym(p, S("title"), titleFor(owner));
    x->patcher = p;
    // Registers for the patcher's "free", which is what brings windowNotify into play.
    object_attach_byptr_register(x, p, CLASS_NOBOX);
    t_object *box = newobject_sprintf(p,
                                      "@kivclass param_hub_windata @patching_rect %.6f %.6f %.6f %.6f @fontname Arial "
                                      "\t\t@fontsize 12. @rowheight 18.",
                                      0.0, 0.0, s_rect[2], s_rect[3]);
    t_object *o = box ? jbox_getobject(box) : nullptr;
    // The class is checked before the pointer is kept, because viewerOf casts it without a test.
    if (o && object_classname(o) == S("param_hub_windata")) {
        x->viewer = o;
        object_attach_byptr_register(x, o, CLASS_NOBOX);
    }
    object_method(p, S("vis"));
    // The view is asked for after "vis" has shown the patcher, and is then told that this object
    // owns it.
    x->view = jpatcher_get_firstview(p);
    if (x->view)
        object_attr_setobj(x->view, S("owner"), &x->ob);
    if (x->viewer) {
        // From here on the hub's record messages reach windataNotify. The hub pointer is kept so
        // that the link can be undone later.
        object_attach_byptr_register(x->viewer, hub, CLASS_NOBOX);
        viewerOf(x)->hub = hub;
    }
    return x;
}

void deferredVis(t_object *view, symbol *, long, t_atom *) { object_method(view, S("vis")); }

// Opens the window the first time and brings it back after that. It does nothing in a headless
// application or before the classes are registered. *window is the hub's own slot, and a filled
// slot means that the window exists.
void showWindow(t_object *hubob, t_object **window, t_object *owner, t_linklist *list)
{
    if (!hubob || !window || kivapp_headless() || !s_windowClass)
        return;
    if (t_object *w = *window) {
        auto *view = static_cast<t_object *>(object_method(w, S("getpatcherview")));
        if (!view)
            return;
        // A shown view comes to the front once the caller is done; a hidden
        // one is shown now.
        if (patcherview_isvisible(view))
            defer(view, as_method(deferredVis), nullptr, 0, nullptr);
        else
            object_method(view, S("vis"));
        return;
    }
    t_param_hub_window *x = windowNew(hubob, owner);
    if (!x)
        return;
    *window = &x->ob;
    // The hub attaches to the window object, so it is notified when that object is freed.
    object_attach_byptr_register(hubob, &x->ob, CLASS_NOBOX);
    t_param_hub_windata *v = viewerOf(x);
    // Without a list the window stays open and empty; rows can still come in through param_add.
    if (!v || !v->dv || !list)
        return;
    std::vector<t_rowref> rows;
    const t_atom_long n = linklist_getsize(list);
    // Entries that are not records are skipped, so the rows may be fewer than the list. They are
    // gathered first and added in one call.
    for (t_atom_long i = 0; i < n; ++i)
        if (t_param_object *r = recordOf(linklist_getindex(list, i)))
            rows.push_back(r);
    if (rows.empty())
        return;
    jdataview_addrows(v->dv, long(rows.size()), rows.data());
    // Walks from the last row to the first: with three rows the index runs 2, 1, 0.
    for (size_t i = rows.size(); i-- > 0;) {
        auto *r = static_cast<t_param_object *>(rows[i]);
        const bool active = r->state == PARAMETER_STATE_ACTIVE;
        // The row comes before its cells, because switching a row on clears its list of
        // switched-off cells. An inactive row is off as a whole and needs no cell states yet.
        enableRow(v, r, active);
        if (active)
            enableCells(v, r, typeOf(r) < 3);
    }
}

// The hub's "show_window" when the hub's class has none of its own.
void hubShowWindowM(t_param_hub *x)
{
    t_param_hub_data *d = x ? param_hub_current(&x->ob) : nullptr;
    // A hub with no current data passes a null list, which still opens the window.
    showWindow(x ? &x->ob : nullptr, x ? &x->window : nullptr, x ? x->owner : nullptr, d ? d->list : nullptr);
}

} // namespace

KIV_BEGIN_C

void param_window_init(void)
{
    if (s_windowClass)
        return;
    // Comes before the box class, whose data views depend on it.
    jdataview_initclass();
    if (t_class *c = class_new("param_hub_windata", as_method(windataNew), as_method(windataFree),
                               sizeof(t_param_hub_windata), nullptr, A_GIMME, 0)) {
        c->c_flags |= class_flag_dictionary_args;
        jbox_initclass(c, JBOX_COLOR);
        // The data view can be read as an attribute, but refuseSet stands in as the setter, since
        // the box owns the object.
        class_addattr(c, attr_offset_new("dv", S("object"), attr_flag_set_opaque | attr_flag_set_opaque_user, nullptr,
                                         as_method(kiv::toolwindow::refuseSet), offsetof(t_param_hub_windata, dv)));
        addColourAttr(c, "brgba", offsetof(t_param_hub_windata, brgba), "1. 1. 1. 1.");
        addColourAttr(c, "frgba", offsetof(t_param_hub_windata, frgba), "0.95 0.95 0.95 1.");
        class_addattr(c, attr_offset_new("rowheight", S("float64"), 0, nullptr,
                                         as_method(kiv::toolwindow::rowheightSet<t_param_hub_windata>),
                                         offsetof(t_param_hub_windata, rowheight)));
        class_attr_addattr_parse(c, "rowheight", "default", S("float64"), 0, "18");
        class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0. 0. 200. 200.");
        class_addmethod(c, as_method(getcelltextM), "getcelltext", A_CANT, 0);
        class_addmethod(c, as_method(getcellvalueM), "getcellvalue", A_CANT, 0);
        class_addmethod(c, as_method(getcelleditableM), "getcelleditable", A_CANT, 0);
        class_addmethod(c, as_method(getcelltextcolorM), "getcelltextcolor", A_CANT, 0);
        class_addmethod(c, as_method(getcellmenuM), "getcellmenu", A_CANT, 0);
        class_addmethod(c, as_method(getrowobjectM), "getrowobject", A_CANT, 0);
        class_addmethod(c, as_method(selectedrowM), "selectedrow", A_CANT, 0);
        class_addmethod(c, as_method(sortdataM), "sortdata", A_CANT, 0);
        class_addmethod(c, as_method(order_sortM), "order_sort", A_CANT, 0);
        class_addmethod(c, as_method(columnclueM), "columnclue", A_CANT, 0);
        class_addmethod(c, as_method(cellclueM), "cellclue", A_CANT, 0);
        class_addmethod(c, as_method(tool_paintM), "tool_paint", A_CANT, 0);
        for (const Column &k : kColumns) {
            const std::string st = stem(k.name);
            // The name is taken from the symbol because the joined string is a temporary, while a
            // symbol's text lasts. The messages are registered for the whole table, even where
            // "Map#" gets no column.
            class_addmethod(c, as_method(rowcomponentM), gensym((st + "_rowcomponent").c_str())->name, A_CANT, 0);
            class_addmethod(c, as_method(setvalueM), gensym((st + "_setvalue").c_str())->name, A_CANT, 0);
        }
        class_addmethod(c, as_method(setvalueM), "info_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(windataNotify), "notify", A_CANT, 0);
        class_addmethod(c, as_method(newpatcherviewM), "newpatcherview", A_CANT, 0);
        class_addmethod(c, as_method(freepatcherviewM), "freepatcherview", A_CANT, 0);
        class_addmethod(c, as_method(jdataview_containersizechange), "containersizechange", A_CANT, 0);
        class_register(CLASS_BOX, c);
        s_windataClass = c;
    }
    if (t_class *c = class_new("param_hub_window", nullptr, as_method(windowFree), sizeof(t_param_hub_window), nullptr,
                               0)) {
        class_obexoffset_set(c, long(offsetof(t_param_hub_window, obex)));
        class_addmethod(c, as_method(windowNotify), "notify", A_CANT, 0);
        class_addmethod(c, as_method(getviewerM), "getviewer", A_CANT, 0);
        class_addmethod(c, as_method(getpatcherviewM), "getpatcherview", A_CANT, 0);
        class_addmethod(c, as_method(updatecommandM), "updatecommand", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        s_windowClass = c;
    }
    // A "show_window" that the hub class already has is left in place. This part runs only while
    // the window class has not been made yet, so the hub class has to exist by then.
    if (t_class *hub = param_hub_class(); hub && !class_mess(hub, S("show_window")))
        class_addmethod(hub, as_method(hubShowWindowM), "show_window", A_CANT, 0);
}

void param_hub_window_show(t_object *hub, t_object **window, t_object *ownerpatcher, t_linklist *currentlist)
{
    // Lets the hub call this before anything else has registered the window classes; once they
    // exist it returns at once.
    param_window_init();
    showWindow(hub, window, ownerpatcher, currentlist);
}

t_object *param_hub_window_getpatcher(t_object *window)
{
    // The class name is checked before the cast, so another object gives null, as does a window
    // whose patcher is gone.
    return window && object_classname(window) == S("param_hub_window")
               ? reinterpret_cast<t_param_hub_window *>(window)->patcher
               : nullptr;
}

KIV_END_C
