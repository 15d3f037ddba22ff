// The object palette object: its one instance, the palette patcher of icon
// boxes under a tab bar, and its answers to the palette holder that shows
// the patcher over a view.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "core/kernel/objsys_internal.h"
#include "kiv/refpage.h"
#include "jpatcherlib/palette/objectpalette_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fpic.h"
#include "kiv/jinput.h"
#include "kiv/jclue.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/prototype.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::palette {

namespace {

symbol *S(const char *s) { return gensym(s); }

// Stays null until makeClass has registered the class; asPalette refuses objects while it is null.
t_class *s_class = nullptr;
// Set by objectpalette_startup only once the palette has its patcher, and cleared by paletteFree,
// so a non-null value means a palette that can be opened.
t_objectpalette *s_palette = nullptr;
// The palette's view in its holder and the view it was opened over.
t_object *s_paletteView = nullptr;
t_object *s_openingView = nullptr;

// Closes the holder's view but leaves the palette and its patcher alive for the next opening. Runs
// when the opening view is freed, when the palette opens over another view, and when the palette
// itself is freed.
void dropPaletteView(t_objectpalette *x)
{
    if (s_openingView && x)
        object_detach_byptr(x, s_openingView);
    t_object *v = s_paletteView;
    // Both pointers are cleared before the free, so code that runs during the free finds no view
    // here and cannot free it twice.
    s_paletteView = s_openingView = nullptr;
    if (v)
        object_free(v);
}

void *paletteNew()
{
    categoryClass();
    auto *x = static_cast<t_objectpalette *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->categories = linklist_new();
    x->owned = new std::vector<t_dictionary *>();
    x->shown = new std::vector<Icon>();
    x->typed = new std::string();
    // The order of these two matters: makePatcher selects tab 0 for All, showrecentM sends 1 for
    // Recent, and notifyM uses the tab's index directly as the index into this list.
    x->all = newCategory(S("All"), 0);
    x->recent = newCategory(S("Recent"), 0);
    if (x->categories) {
        linklist_append(x->categories, x->all);
        linklist_append(x->categories, x->recent);
    }
    x->rect = {78, 289, 554, 256};
    x->spacing[0] = 12;
    x->spacing[1] = 40;
    x->spacing[2] = 60;
    x->spacing[3] = 80;
    x->colour = {0, 0, 0, 0.6};
    x->current = S("All");
    x->patcher = x->tabbar = nullptr;
    // Starting values only; showCategory computes the grid from the size and the icon count before
    // it places an icon.
    x->grid = {52, 8, 64, 64};
    // Set so that the first printable key begins a new search string.
    x->typingrestart = 1;
    x->lasttyping = 0;
    x->showingprotos = 0;
    x->restore = nullptr;
    return x;
}

// Takes things down from the outside in: the view that shows the patcher, the link to the tab bar,
// the patcher with its boxes, then the categories and the entries they list.
void paletteFree(t_objectpalette *x)
{
    if (s_palette == x)
        dropPaletteView(x);
    // Must come before the patcher is freed, because the tab bar lives in that patcher and its
    // pointer is dead afterwards.
    if (x->tabbar)
        object_detach_byptr(x, x->tabbar);
    if (x->patcher)
        object_free(x->patcher);
    x->patcher = x->tabbar = nullptr;
    if (x->categories)
        object_free(x->categories);
    x->categories = nullptr;
    // The entry dictionaries are freed through this list after the categories that point to them.
    // An entry freed elsewhere has to be taken out of it first, as updateprototypesM does.
    for (t_dictionary *d : *x->owned)
        object_free(d);
    delete x->owned;
    delete x->shown;
    delete x->typed;
    // A palette that failed during startup was never published, so freeing it leaves the globals
    // alone.
    if (s_palette == x) {
        s_palette = nullptr;
        S("__objectpalette__")->thing = nullptr;
    }
}

// What a box's messages reach: its own object.
t_object *target(t_object *box)
{
    t_object *o = box ? jbox_get_object(box) : nullptr;
    return o ? o : box;
}

// Finds the icon by its box pointer, or gives null. The result points into x->shown and is dead
// once showCategory rebuilds that vector, so callers take what they need before switching
// category.
const Icon *iconOf(t_objectpalette *x, t_object *box)
{
    if (!box)
        return nullptr;
    for (const Icon &i : *x->shown)
        if (i.box == box)
            return &i;
    return nullptr;
}

long indexOf(t_objectpalette *x, t_object *box)
{
    for (size_t i = 0; i < x->shown->size(); ++i)
        if ((*x->shown)[i].box == box)
            return long(i);
    return -1;
}

// The entry's caption, or its action name when it has none. Null if it has neither, which callers
// must check.
symbol *captionOf(const Icon &i)
{
    symbol *c = entryCaption(i.entry);
    return c ? c : entryAction(i.entry);
}

// x->tabbar holds the tab's inner object, not its box, so the box has to go through target()
// before the comparison.
bool isTabBar(t_objectpalette *x, t_object *box) { return box && x->tabbar && target(box) == x->tabbar; }

// ---- the grid ----

void layoutIcons(t_objectpalette *x)
{
    objectpalette_layout(x->rect.width, x->rect.height, x->spacing[0], x->spacing[1], t_atom_long(x->shown->size()),
                         &x->grid);
}

// Fills the grid row by row. With 3 columns, icon 7 lands in column 7 % 3 = 1 and row 7 / 3 = 2,
// one column pitch right of the left margin and two row pitches below the top one. A column count
// below 1 is taken as 1, which keeps the division valid.
t_rect iconRect(t_objectpalette *x, size_t i)
{
    const t_atom_long cols = x->grid.columns > 0 ? x->grid.columns : 1;
    return {double(t_atom_long(i) % cols) * x->grid.colpitch + x->spacing[0],
            double(t_atom_long(i) / cols) * x->grid.rowpitch + x->spacing[1], x->grid.iconsize, x->grid.iconsize};
}

// Builds an fpic box from a dictionary and adds it to the palette's patcher. Returns null on
// failure, and showCategory then leaves the entry out.
t_object *makeIcon(t_objectpalette *x, t_dictionary *entry, const t_rect &r)
{
    t_dictionary *box = dictionary_sprintf("@kivclass fpic @patching_rect %.6f %.6f %.6f %.6f @autofit 1", r.x, r.y,
                                           r.width, r.height);
    if (!box)
        return nullptr;
    symbol *pic = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    // A picture name wins; the image data embedded in the entry is used only when there is no
    // name.
    if (dictionary_getsym(entry, S("pic"), &pic) == KERNEL_ERR_NONE && pic)
        dictionary_appendsym(box, S("pic"), pic);
    else if (dictionary_getatoms(entry, S("previewimagedata"), &ac, &av) == KERNEL_ERR_NONE && av)
        dictionary_appendatoms(box, S("data"), ac, av);
    t_dictionary *wrapper = dictionary_new();
    if (!wrapper) {
        object_free(box);
        return nullptr;
    }
    // From here the wrapper owns box, so freeing the wrapper is enough and box must not be freed
    // separately.
    dictionary_appenddictionary(wrapper, S("box"), &box->d_obj);
    t_object *made = newobject_fromdictionary(x->patcher, wrapper);
    object_free(wrapper);
    return made;
}

// Empties the palette of icons and comment boxes while the tab bar stays. x->shown is cleared last
// because iconOf needs it to recognise the icons.
void clearShown(t_objectpalette *x)
{
    if (x->patcher) {
        std::vector<t_object *> gone;
        // Boxes are collected first and deleted afterwards, since deleting one during the walk
        // would lose the link to the next.
        for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b))
            if (iconOf(x, b) || jbox_get_kivclass(b) == S("comment"))
                gone.push_back(b);
        for (t_object *b : gone)
            jpatcher_deleteobj(x->patcher, b);
    }
    x->shown->clear();
}

// ---- clue and creation ----

void writeClue(t_objectpalette *x, const Icon &i)
{
    symbol *action = entryAction(i.entry);
    if (!action)
        return;
    const bool proto = isProto(i.entry);
    std::string title;
    // A prototype's action is a file-like name, so the title drops the last extension: "big.red.x"
    // becomes "big.red". A dot in first place is kept, so ".x" does not turn into an empty title.
    if (proto) {
        title = action->name;
        const size_t dot = title.rfind('.');
        if (dot != std::string::npos && dot > 0)
            title.erase(dot);
    } else {
        // Cannot be null here: action was checked above and captionOf falls back to it.
        title = captionOf(i)->name;
    }
    // While prototypes are shown, the current category is named after their class, so that name
    // gives the class; otherwise the action itself is the class.
    symbol *cls = proto ? x->current : action;
    const char *description = "No description available";
    if (t_dictionary *info = object_refpage_get_class_info_fromclassname(cls)) {
        symbol *digest = nullptr;
        if (dictionary_getsym(info, S("digest"), &digest) == KERNEL_ERR_NONE && digest && *digest->name)
            description = digest->name;
    }
    std::string text = description;
    text += proto ? ". Click to create a prototype instance of the " : ". Click to create an instance of the ";
    text += cls->name;
    text += " object";
    jclue_writetext(0, title.c_str(), text.c_str());
}

// The dictionary remains the caller's, and createObject frees it after the message returns.
void sendNewObjects(t_object *view, t_dictionary *d)
{
    if (view && d)
        object_method(view, S("newobjects"), d);
}

// Asks the view to make what the icon stands for. A prototype is sent as its stored dictionary, or
// as a binbuf when it has no dictionary; other entries become a new box of the class named by the
// action.
void createObject(t_objectpalette *x, t_object *view, const Icon &i)
{
    symbol *action = entryAction(i.entry);
    if (!action)
        return;
    if (isProto(i.entry)) {
        t_dictionary *proto = nullptr;
        prototype_getdictionary(x->current, action, &proto);
        if (proto) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(proto, S("boxes"), &ac, &av) == KERNEL_ERR_NONE && av && ac > 0 &&
                atom_gettype(av) == A_OBJ && object_classname(atom_getobj(av)) == S("dictionary")) {
                auto *first = static_cast<t_dictionary *>(atom_getobj(av));
                t_object *box = nullptr;
                // Marks the box with the prototype it came from before the view receives it.
                if (dictionary_getdictionary(first, S("box"), &box) == KERNEL_ERR_NONE && box)
                    dictionary_appendsym(reinterpret_cast<t_dictionary *>(box), S("prototypename"), action);
                sendNewObjects(view, first);
            }
            // Frees the whole prototype, including first, which is only a pointer into it.
            object_free(proto);
        } else {
            void *buffer = nullptr;
            if (prototype_getbinbuf(x->current, action, &buffer) == 0 && buffer) {
                object_method(view, S("prototype_binbuf"), buffer, action);
                object_free(buffer);
            }
        }
        return;
    }
    // The "newobj" here only fills the place of the class; it is replaced below by the real name,
    // which so never goes through the format parser.
    t_dictionary *box = dictionary_sprintf("@kivclass %s @patching_position 0. 0. @orderfront 1", "newobj");
    t_dictionary *d = dictionary_new();
    if (box && d) {
        // The class as a name, whatever characters it holds.
        dictionary_appendsym(box, S("kivclass"), action);
        dictionary_appenddictionary(d, S("box"), &box->d_obj);
        // d owns the box now; clearing the pointer keeps the cleanup below from freeing it twice.
        // If either dictionary could not be made, that cleanup frees the one that was.
        box = nullptr;
        sendNewObjects(view, d);
    }
    if (box)
        object_free(box);
    if (d)
        object_free(d);
}

// The chosen icon: recent, made, clue cleared.
void choose(t_objectpalette *x, t_object *view, const Icon &i)
{
    const Icon copy = i; // making the object may change nothing here, but stay safe
    objectpalette_addrecent(&x->ob, entryAction(copy.entry));
    createObject(x, view, copy);
    jclue_clear();
}

// ---- the holder's questions ----

t_object *boxArg(long ac, t_atom *av, long i)
{
    // Reads an object argument, or null when it is missing or of another type. In the holder's
    // messages, argument 0 is used as the view, 2 as the box concerned and 3 as the key code.
    return ac > i && atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
}

// Answers travel through rv, not through the C return value, which is null in these handlers.
void *setLong(t_atom *rv, t_atom_long v)
{
    if (rv)
        atom_setlong(rv, v);
    return nullptr;
}

void *setObject(t_atom *rv, t_object *o)
{
    if (rv && o)
        atom_setobj(rv, o);
    return nullptr;
}

// Serves single and double clicks alike. Answers -1 for the tab bar, 1 when an icon was chosen and
// 0 for anything else.
void *clickM(t_objectpalette *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    t_object *box = boxArg(ac, av, 2);
    if (isTabBar(x, box))
        return setLong(rv, -1);
    if (const Icon *i = iconOf(x, box)) {
        choose(x, boxArg(ac, av, 0), *i);
        return setLong(rv, 1);
    }
    return setLong(rv, 0);
}

// Answers with the icon's caption and, as a side effect, writes its text to the clue window.
// Without an icon rv is left untouched.
void *captionM(t_objectpalette *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    const Icon *i = iconOf(x, boxArg(ac, av, 2));
    if (!i)
        return nullptr;
    if (symbol *c = captionOf(*i)) {
        if (rv)
            atom_setsym(rv, c);
        writeClue(x, *i);
    }
    return nullptr;
}

void *trackM(t_objectpalette *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    if (isTabBar(x, boxArg(ac, av, 2))) {
        jclue_writemessage("objectpalette", "tab");
        if (rv)
            atom_setsym(rv, S("__track__"));
        return nullptr;
    }
    return captionM(x, s, ac, av, rv);
}

void *specialcountM(t_objectpalette *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    const Icon *i = iconOf(x, boxArg(ac, av, 2));
    // Prototypes have no prototypes of their own, so the count is 0 while they are being shown.
    return setLong(rv, x->showingprotos || !i ? 0 : i->protocount);
}

// Switches from a class's icon to the prototypes of that class, whose category carries the class
// name. Answers 0 and changes nothing if that category is already current or does not exist.
void *specialclickM(t_objectpalette *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    const Icon *i = iconOf(x, boxArg(ac, av, 2));
    symbol *action = i ? entryAction(i->entry) : nullptr;
    if (!action || action == x->current)
        return setLong(rv, 0);
    if (!showCategory(x, action))
        return setLong(rv, 0);
    x->showingprotos = 1;
    // Deselects the tabs, since no tab stands for this category. notifyM ignores a negative index,
    // so the prototypes just shown stay in place.
    if (x->tabbar)
        object_method_long(x->tabbar, S("int"), -1, nullptr);
    return setLong(rv, 1);
}

// Answers with a box to move to, or with a number. Arrows move through the icons, Tab changes the
// tab, Return chooses the tracked icon, and printable characters build a string that is matched
// against the captions.
void *keyM(t_objectpalette *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    t_object *view = boxArg(ac, av, 0);
    t_object *tracked = boxArg(ac, av, 2);
    const t_atom_long k = ac > 3 ? atom_getlong(av + 3) : 0;
    const bool printable = k >= 1 && k <= 255 && std::isprint(int(k));
    if (k < 0 || k > 255) {
        x->typingrestart = 1;
        x->lasttyping = 0;
    } else if (printable) {
        const t_uint32 t = now();
        // The subtraction is unsigned, so the gap comes out right even if the clock wraps between
        // two keys. A gap of more than 1000 ticks starts a new string.
        if (t - x->lasttyping > 1000)
            x->typingrestart = 1;
        x->lasttyping = t;
    } else {
        x->typingrestart = 1;
        x->lasttyping = 0;
    }
    std::vector<Icon> &shown = *x->shown;
    const long n = long(shown.size());
    const long at = indexOf(x, tracked);
    switch (k) {
    case kRight:
    case kLeft:
    case kDown:
    case kUp: {
        if (n == 0)
            return nullptr;
        long to;
        // With no icon tracked, Right and Down enter at the first icon, Left and Up at the last.
        if (at < 0)
            to = k == kRight || k == kDown ? 0 : n - 1;
        else if (k == kRight)
            to = at + 1;
        else if (k == kLeft)
            to = at - 1;
        else if (k == kDown)
            to = at + long(x->grid.columns);
        else
            to = at - long(x->grid.columns);
        // A move off the grid stays where it is and does not wrap. With 5 icons in 3 columns, Down
        // from 1 goes to 4, but Down from 3 would give 6 and so answers with 3 again.
        if (to < 0 || to >= n)
            return at >= 0 ? setObject(rv, shown[size_t(at)].box) : nullptr;
        return setObject(rv, shown[size_t(to)].box);
    }
    case kTab:
        if (x->tabbar)
            object_method(x->tabbar, (jkeyboard_getcurrentmodifiers() & eShiftKey) ? S("prev") : S("next"));
        return setLong(rv, 0);
    case kReturn:
        if (at >= 0 && entryAction(shown[size_t(at)].entry)) {
            choose(x, view, shown[size_t(at)]);
            return setLong(rv, 1);
        }
        return setLong(rv, 0);
    // Gives the same answer as a successful Return, but makes nothing.
    case kEscape:
        return setLong(rv, 1);
    default:
        break;
    }
    if (!printable)
        return setLong(rv, 0);
    // The string also starts afresh once it holds 128 characters, which bounds its length.
    if (x->typingrestart || x->typed->size() > 127)
        x->typed->clear();
    x->typingrestart = 0;
    x->typed->push_back(char(std::tolower(int(k))));
    std::vector<const char *> captions;
    for (const Icon &i : shown) {
        // Icons without a caption keep a null place in the list, so the index of the best match is
        // also the index into shown.
        symbol *c = captionOf(i);
        captions.push_back(c ? c->name : nullptr);
    }
    const long best = objectpalette_bestmatch(x->typed->c_str(), long(captions.size()), captions.data());
    return best >= 0 ? setObject(rv, shown[size_t(best)].box) : nullptr;
}

// Takes the new width and height and keeps the position. The grid is recomputed first because
// iconRect reads it, then the existing boxes are moved rather than rebuilt.
void resizeM(t_objectpalette *x, symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return;
    x->rect.width = atom_getfloat(av);
    x->rect.height = atom_getfloat(av + 1);
    layoutIcons(x);
    for (size_t i = 0; i < x->shown->size(); ++i) {
        const t_rect r = iconRect(x, i);
        jbox_set_patching_rect((*x->shown)[i].box, &r);
    }
    if (x->tabbar) {
        // A margin of 12 on each side: a palette 554 wide gets a tab bar 530 wide. The numbers
        // must agree with those in makePatcher.
        const double r[4] = {12, 8, x->rect.width - 24, 22};
        object_attr_setdouble_array(x->tabbar, S("patching_rect"), 4, r);
    }
}

void holderoptionsM(t_objectpalette *, long *options)
{
    if (options)
        *options = 3;
}

// Undoes showrecentM when the palette is hidden, but only if Recent is still current; a category
// the user has picked since then is kept.
void invisM(t_objectpalette *x)
{
    if (x->restore && x->current == S("Recent"))
        showCategory(x, x->restore);
    x->restore = nullptr;
}

void showrecentM(t_objectpalette *x)
{
    // Returning early also protects restore, which would otherwise be overwritten with Recent
    // itself.
    if (x->current == S("Recent"))
        return;
    x->restore = x->current;
    // The tab bar's choice by index notifies its new tab, which shows it.
    if (x->tabbar)
        object_method_long(x->tabbar, S("int"), 1, nullptr);
}

void getrectM(t_objectpalette *x, t_rect *r)
{
    if (r)
        *r = x->rect;
}

// Hands out the palette's own list, not a copy, so the caller must not free it.
void getcategoriesM(t_objectpalette *x, t_linklist **out)
{
    if (out)
        *out = x->categories;
}

// Reloads the prototypes of one class, then brings the icons on show into line: their prototype
// counts, and the icons themselves if that class's prototypes are being displayed.
void updateprototypesM(t_objectpalette *x, symbol *action)
{
    if (!action)
        return;
    t_palettecategory *cat = objectpalette_findcategory(&x->ob, action, 1, 1);
    if (!cat)
        return;
    // Runs backwards because removing an item shifts the ones after it.
    for (t_atom_long i = linklist_getsize(cat->entries) - 1; i >= 0; --i) {
        auto *e = static_cast<t_dictionary *>(linklist_getindex(cat->entries, i));
        if (isProto(e)) {
            linklist_chuckindex(cat->entries, i);
            // An icon may still be on screen for an entry about to be freed; clearing its pointer
            // keeps the loop below from reading freed memory.
            for (Icon &icon : *x->shown)
                if (icon.entry == e)
                    icon.entry = nullptr;
            auto &owned = *x->owned;
            owned.erase(std::remove(owned.begin(), owned.end(), e), owned.end());
            object_free(e);
        }
    }
    linklist_clear(cat->entries);
    objectpalette_appendprototypes(&x->ob, action);
    for (Icon &icon : *x->shown)
        if (icon.entry && entryAction(icon.entry) == action)
            icon.protocount = prototype_count(action);
    // Rebuilds the icons, since those on show were made from the entries just removed.
    if (x->showingprotos && x->current == action)
        showCategory(x, action);
}

// Hears from two senders: the opening view, whose end closes the palette's view, and the tab bar,
// whose changed "activetab" selects the category at the same index.
void *notifyM(t_objectpalette *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free") && sender && sender == s_openingView) {
        dropPaletteView(x);
        return nullptr;
    }
    if (!x->tabbar || sender != x->tabbar || msg != S("attr_modified") || !data)
        return nullptr;
    if (static_cast<symbol *>(object_method(data, S("getname"))) != S("activetab"))
        return nullptr;
    const t_atom_long i = object_attr_getlong(x->tabbar, S("activetab"));
    // A negative index means that no tab is selected, as specialclickM arranges while prototypes
    // are shown.
    if (i < 0)
        return nullptr;
    auto *c = static_cast<t_palettecategory *>(linklist_getindex(x->categories, i));
    if (c && c->name != x->current) {
        showCategory(x, c->name);
        x->showingprotos = 0;
    }
    return nullptr;
}

void makeClass()
{
    t_class *c = class_new("objectpalette", as_method(paletteNew), as_method(paletteFree), sizeof(t_objectpalette),
                           nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(clickM), "clickaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(clickM), "doubleclickaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(trackM), "trackaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(captionM), "caption", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(specialcountM), "specialcount", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(specialclickM), "specialclick", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(keyM), "keyaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(resizeM), "resizeaction", A_GIMME, 0);
    class_addmethod(c, as_method(holderoptionsM), "holderoptions", A_CANT, 0);
    class_addmethod(c, as_method(invisM), "invisaction", A_CANT, 0);
    class_addmethod(c, as_method(showrecentM), "showrecent", A_CANT, 0);
    class_addmethod(c, as_method(getrectM), "getrect", A_CANT, 0);
    class_addmethod(c, as_method(getcategoriesM), "getcategories", A_CANT, 0);
    class_addmethod(c, as_method(updateprototypesM), "updateprototypes", A_CANT, 0);
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    s_class = c;
}

} // namespace

t_class *paletteClass()
{
    // The class is made once, even if several threads ask for it at the same time. If that fails,
    // later calls return null and do not try again.
    static std::once_flag once;
    std::call_once(once, makeClass);
    return s_class;
}

t_objectpalette *asPalette(t_object *x)
{
    // The magic number is tested before the class is asked for, so a pointer that is not a live
    // object is turned away with null.
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class
               ? reinterpret_cast<t_objectpalette *>(x)
               : nullptr;
}

// Replaces the icons on show with those of the named category and makes it current. The tab bar is
// not told, so callers that need it to agree must set it themselves.
bool showCategory(t_objectpalette *x, symbol *name)
{
    t_palettecategory *cat = objectpalette_findcategory(&x->ob, name, 0, 0);
    // The lookup comes before clearShown, so an unknown name leaves the present icons untouched.
    if (!cat)
        return false;
    clearShown(x);
    const t_atom_long n = cat->entries ? linklist_getsize(cat->entries) : 0;
    objectpalette_layout(x->rect.width, x->rect.height, x->spacing[0], x->spacing[1], n, &x->grid);
    for (t_atom_long i = 0; i < n && x->patcher; ++i) {
        auto *e = static_cast<t_dictionary *>(linklist_getindex(cat->entries, i));
        if (!e)
            continue;
        // If no box can be made, the place is given back and the next entry takes it, so a failure
        // leaves no gap in the grid.
        x->shown->push_back({nullptr, e, 0}); // its place decides its rectangle
        t_object *box = makeIcon(x, e, iconRect(x, x->shown->size() - 1));
        if (!box) {
            x->shown->pop_back();
            continue;
        }
        symbol *action = entryAction(e);
        x->shown->back() = {box, e, action && !isProto(e) ? prototype_count(action) : 0};
    }
    x->current = name;
    return true;
}

// Builds the patcher, fills it with the All category and adds the tab bar. Categories must be
// loaded by now, because the tab names are read from them once, here.
t_object *makePatcher(t_objectpalette *x)
{
    fpic_initclass();
    t_dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title object-palette @enablehscroll 0 @enablevscroll 0 @bgcolor %.6f %.6f %.6f "
        "%.6f @presentation 0 @boxfadetime 0 @toolbarid \"\"",
        x->rect.x, x->rect.y, x->rect.width, x->rect.height, x->colour.red, x->colour.green, x->colour.blue,
        x->colour.alpha);
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    x->patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jpatcher"), 1, &a));
    object_free(d);
    if (!x->patcher)
        return nullptr;
    // Needs x->patcher, because showCategory makes no icons without one.
    showCategory(x, S("All"));
    std::string tabs;
    for (t_atom_long i = 0, n = linklist_getsize(x->categories); i < n; ++i) {
        auto *c = static_cast<t_palettecategory *>(linklist_getindex(x->categories, i));
        if (c && !c->isproto) {
            // Each name one tab, whatever it holds.
            tabs += '"';
            // Quotes and backslashes are left out since they would end or alter the quoted name: a
            // category a"b gives the tab "ab". Prototype categories get no tab.
            for (const char *p = c->name->name; *p; ++p)
                if (*p != '"' && *p != '\\')
                    tabs += *p;
            tabs += "\" ";
        }
    }
    t_object *tab = newobject_sprintf(
        x->patcher,
        "@kivclass tab @patching_rect %.6f %.6f %.6f %.6f @fontsize 11.6 @fontname Arial @fontface bold @tabs %s "
        "@mode 1\t\t@round 18 @textcolor 1. 1. 1. 1. @tabcolor .28 .28 .28 .49 @htextcolor 1. .71 .26 1. @htabcolor "
        ".28 .28 .28 .86\t\t@clicktextcolor 1. 1. 1. 1. @clicktabcolor .28 .28 .28 .6 @hovertextcolor .78 .78 .78 1. "
        "@hovertabcolor .28 .28 .28 .4  @spacing_x 8",
        12.0, 8.0, x->rect.width - 24, 22.0, tabs.c_str());
    if (tab) {
        x->tabbar = target(tab);
        // Tab 0 is All, which is already on show. The palette attaches to the tab bar only
        // afterwards, so this first choice does not come back through notifyM.
        object_method_long(x->tabbar, S("int"), 0, nullptr);
        object_attach_byptr_register(x, x->tabbar, CLASS_BOX);
    }
    return x->patcher;
}

} // namespace kiv::palette

using namespace kiv::palette;

extern "C" {

t_object *objectpalette_new(void)
{
    paletteClass();
    return static_cast<t_object *>(paletteNew());
}

t_object *objectpalette_get(void) { return s_palette ? &s_palette->ob : nullptr; }

// The first successful call builds the palette; later ones return the same patcher and ignore
// rect. After a failure nothing is published, so the next call tries again.
t_object *objectpalette_startup(t_object **palette, const t_rect *rect)
{
    if (palette)
        *palette = nullptr;
    if (!s_palette) {
        t_object *o = objectpalette_new();
        t_objectpalette *x = asPalette(o);
        if (!x)
            return nullptr;
        objectpalette_readfiles(o, 0);
        objectpalette_readmodel(o, rect, 0);
        // The actions are gathered before any prototypes are appended, so the walk over All is
        // finished before the palette's entries change.
        std::vector<symbol *> actions;
        for (t_atom_long i = 0, n = linklist_getsize(x->all->entries); i < n; ++i)
            if (symbol *a = entryAction(static_cast<t_dictionary *>(linklist_getindex(x->all->entries, i))))
                actions.push_back(a);
        for (symbol *a : actions)
            objectpalette_appendprototypes(o, a);
        if (!makePatcher(x)) {
            object_free(o);
            return nullptr;
        }
        // Published last, when the categories, icons and patcher are complete.
        s_palette = x;
        gensym("__objectpalette__")->thing = o;
    }
    if (palette)
        *palette = &s_palette->ob;
    return s_palette->patcher;
}

// Shows the palette at a point of the given view, starting it up if needed. Returns the palette's
// view, which stays owned here, or null on failure. prefrect matters only on the call that builds
// the palette.
t_object *objectpalette_open(t_object *view, double cx, double cy, const t_rect *prefrect)
{
    if (!view)
        return nullptr;
    t_object *palette = nullptr;
    t_object *patcher = objectpalette_startup(&palette, prefrect);
    t_objectpalette *x = asPalette(palette);
    if (!patcher || !x)
        return nullptr;
    // There is one palette view at a time: opening over another view closes the old one, while
    // opening again over the same view reuses it and just moves it.
    if (s_paletteView && s_openingView != view)
        dropPaletteView(x);
    if (!s_paletteView) {
        t_atom args[4];
        atom_setobj(args, patcher);
        atom_setsym(args + 1, S("jpatcherholder"));
        atom_setobj(args + 2, view);
        atom_setobj(args + 3, palette);
        s_paletteView = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("patcherview"), 4, args));
        if (!s_paletteView)
            return nullptr;
        s_openingView = view;
        // Attaching lets notifyM hear when the view is freed; dropPaletteView detaches again.
        object_attach_byptr(x, view);
    }
    // The point on the screen; the canvas takes two doubles, which the
    // untyped call cannot carry.
    t_atom_long sx = t_atom_long(x->rect.x), sy = t_atom_long(x->rect.y);
    using ToScreen = t_atom_long (*)(t_object *, double, double, t_atom_long *, t_atom_long *);
    if (method m = object_getmethod(view, S("canvastoscreen")))
        reinterpret_cast<ToScreen>(reinterpret_cast<void (*)()>(m))(view, cx, cy, &sx, &sy);
    // The position is stored in the palette, so getrect reports where it was opened and the next
    // opening can fall back on it.
    x->rect.x = double(sx);
    x->rect.y = double(sy);
    const double r[4] = {x->rect.x, x->rect.y, x->rect.width, x->rect.height};
    // Placed before it is made visible, so it does not appear first at its old position.
    object_attr_setdouble_array(s_paletteView, S("rect"), 4, r);
    object_attr_setchar(s_paletteView, S("visible"), 1);
    return s_paletteView;
}

} // extern "C"
