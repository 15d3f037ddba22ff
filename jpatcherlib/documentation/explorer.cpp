// The object explorer ("explorer", a plain object of "box"): a window
// patcher of labels, tag buttons, a search field, the catalogue as icons
// ("iconpalette") or names ("obc") and a details markup. The floating one
// is bound to "##explorer##"; each patcher window's drawer makes its own.
// Objects are made only in an unlocked target view of a "box" patcher.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/explorer_internal.h"
#include "jpatcherlib/graphics/jinput_private.h"
#include "jpatcherlib/graphics/popupmenu_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/docboxes.h"
#include "kiv/explorer.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jclue.h"
#include "kiv/jgraphics.h"
#include "kiv/jinput.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpopupmenu.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/locatefile.h"
#include "kiv/markup.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objdata.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/querykind.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/docwindows.h"
#include "kiv/refpage.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::objsys::as_method;


namespace {

// The state of one explorer, floating or in a drawer. The box pointers are borrowed: the boxes
// live in the patcher, and forgetWindow drops all the pointers together when the patcher goes. The
// explorer itself outlives a closed floating window, and explorer_show can build a new one for it.
struct t_explorer {
    t_object ob;
    t_object *patcher;
    // The first view of the patcher, known only late in explorer_show. Until then it is null, and
    // the layout and the screen conversions have to cope with that.
    t_object *view;
    t_object *categorylabel;
    t_object *countlabel;
    t_object *showlabel;
    t_object *categorybutton;
    t_object *search;
    t_object *content;
    t_object *details;
    t_object *kiv;
    // Null for the floating explorer, set through the attribute of the same name for a drawer's.
    // It decides whether the window may be moved, hidden or have its place saved.
    t_object *ownerpatcherview;
    // lines[1] runs below the tags, lines[0] below the search row, and lines[2] above the details,
    // hidden along with them.
    t_object *lines[3];
    // 1 shows the icons in an iconpalette, 2 shows the names in an obc. It keeps its value while
    // there is no content box, so the next window opens in the same view.
    t_atom_long viewkind;
    t_atom_long iconwidth, iconheight;
    // The icon size handed to a newly made iconpalette. explorer_seticonsize keeps it equal to
    // iconwidth and iconheight.
    t_atom_long lastwidth, lastheight;
    char detailsshown;
    // Belongs to the current details box, not to the explorer, so explorer_constructobjects clears
    // it whenever it makes a new box.
    char detailsprepared;
    t_object *tags[kiv::explorer::kTagCount];
    // One switch for each tag, with the buttons merely showing it. At least one is on:
    // explorer_new starts with tag 0, and explorer_settagstate clears others only after choosing
    // which one stays.
    char tagstate[kiv::explorer::kTagCount];
    symbol *searchtext;
    // Borrowed from s_querylist, or null if that list has no entry at the chosen index.
    t_object *querykind;
    symbol *querylabel;
    // Pending is set when the mouse goes down on the query tag and cleared when it comes up, so
    // the menu opens only after a long press. Showing tells explorer_notify that a mouse-up in the
    // meantime is not a tag click.
    char querymenushowing, querymenupending;
    t_object *target;
    // The place in the target's canvas where a new object should go. A zero in either number
    // counts as no place when the window is positioned.
    double targetx, targety;
    char categorymenushowing;
};

constexpr int kTags = kiv::explorer::kTagCount;
constexpr int kQuery = kiv::explorer::kQueryTag;
constexpr double kFontSize = 11.6;
constexpr double kDetailsHeight = 90;

t_class *s_class = nullptr;
// Explorers alive: a deferred call checks its explorer is still here.
std::unordered_set<t_explorer *> s_live;

// Preferences, shared by every explorer.
double s_rect[4] = {100, 100, 450, 450};
char s_startup = 0;
t_atom_long s_iconwidth = 56, s_iconheight = 56, s_tab = 1;
// On or off settings held as 0 or 1. The setters and the menu commands both keep to those two
// values.
t_atom_long s_createobjectbox = 0, s_hideaftercreate = 1, s_movebelowtarget = 1, s_listexamples = 0;
bool s_prefsDefined = false;

// Filled once by definePreferences. The first entry also serves as the sign that the labels are
// there.
symbol *s_tagLabels[kTags] = {};
// Shared by the explorers, which keep pointers to its entries. It may therefore be replaced only
// while it is empty.
t_linklist *s_querylist = nullptr;

// The examples test's cache: a file's verdict (true: in the examples or
// docs folder), and those folders' path names.
std::unordered_map<symbol *, bool> s_examples;
// Set once the two folders have been asked for, even if neither was found, so the lookup is not
// repeated for each file.
bool s_examplesFolders = false;
std::string s_examplesPath, s_docsPath;

symbol *S(const char *s) { return gensym(s); }
symbol *empty() { return gensym(""); }
bool hasText(symbol *s) { return s && s->name[0]; }
template <typename F>
method M(F *f)
{
    return as_method(f);
}

// ---- text helpers ----

std::string quoted(const char *s)
{
    // Makes a text one word for the box descriptions, which are split at blanks. "Object Explorer"
    // gains double quotes, while Arial stays as it is.
    std::string t = s ? s : "";
    if (t.find_first_of(" \t\n") != std::string::npos)
        return "\"" + t + "\"";
    return t;
}

std::string fontName()
{
    symbol *f = preferences_getsym("system_fontname");
    return hasText(f) ? f->name : "Arial";
}

std::string tr(const char *s) { return str_tr(s); }

const std::string &triangle()
{
    static const std::string t = "\xE2\x96\xBC";
    return t;
}

// ---- preferences ----

using kiv::toolwindow::AtomRoom;

// Answered in whole numbers, unlike the other windows' rectangles.
t_atom_long rectGet(void *, void *, long *ac, t_atom **av)
{
    // An error here is passed on before any atom is written, since the room for the four numbers
    // is then not assured.
    if (t_atom_long err = kiv::toolwindow::answerAtoms(ac, av, 4, AtomRoom::Caller))
        return err;
    // The fraction is cut off, so a stored 100.7 is answered as 100.
    for (int i = 0; i < 4; ++i)
        atom_setlong(*av + i, t_atom_long(s_rect[i]));
    return KERNEL_ERR_NONE;
}

// Fewer than four numbers, or anything else among them, keep the rectangle
// as it was.
t_atom_long rectSet(void *, void *, long ac, t_atom *av)
{
    return kiv::toolwindow::readFloats(ac, av, s_rect, 4, true) ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

template <t_atom_long *V>
constexpr auto longGet = kiv::toolwindow::longGet<V, AtomRoom::Caller>;
using kiv::toolwindow::longSet;

// Setter for the on or off preferences: 5 is stored as 1 and 0 as 0. Without a value it reports an
// error and the setting stays.
template <t_atom_long *V>
t_atom_long switchSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    *V = atom_getlong(av) ? 1 : 0;
    return KERNEL_ERR_NONE;
}

// On the kiv object's class, with the first explorer made after it; the tag
// labels with the first explorer.
void definePreferences()
{
    if (!s_tagLabels[0]) {
        // The order is the tag numbering used by tagTakesFlags and tagstate, so a label can't be
        // moved without changing the cases there.
        const char *labels[kTags] = {"All", "UI Objects", "Kiv", "Hux", "Ravlix", "Patchers"};
        for (int i = 0; i < kTags; ++i)
            s_tagLabels[i] = gensym_tr(labels[i]);
    }
    if (s_prefsDefined || !preferences_class())
        return;
    // Set only once the preferences class exists. If it was missing, the next explorer made tries
    // again.
    s_prefsDefined = true;
    const long hidden = PREFERENCES_FLAG_INVISIBLE;
    const char *cat = "Explorer";
    preferences_define("explorer_rect", "atom", "Explorer Window Location", "rect", cat, 0, M(rectGet), M(rectSet),
                       hidden);
    preferences_defineoption("explorer_startup", "Explorer Window at Startup", cat, &s_startup, nullptr, hidden);
    struct Long {
        const char *name, *label;
        method get, set;
    } const longs[] = {
        {"explorer_iconwidth", "Explorer Icon Width", M(longGet<&s_iconwidth>), M(longSet<&s_iconwidth>)},
        {"explorer_iconheight", "Explorer Icon Height", M(longGet<&s_iconheight>), M(longSet<&s_iconheight>)},
        {"explorer_tab", "Explorer Tab", M(longGet<&s_tab>), M(longSet<&s_tab>)},
        {"explorer_createobjectbox", "Explorer Create Object Box", M(longGet<&s_createobjectbox>),
         M(switchSet<&s_createobjectbox>)},
        {"explorer_hideaftercreate", "Explorer Hide After Create Object", M(longGet<&s_hideaftercreate>),
         M(switchSet<&s_hideaftercreate>)},
        {"explorer_movebelowtarget", "Explorer Show Below Target", M(longGet<&s_movebelowtarget>),
         M(switchSet<&s_movebelowtarget>)},
        {"explorer_listexamples", "Explorer List Patchers in Examples Folder", M(longGet<&s_listexamples>),
         M(switchSet<&s_listexamples>)},
    };
    for (const Long &l : longs)
        preferences_define(l.name, "long", l.label, nullptr, cat, 0, l.get, l.set, hidden);
}

// ---- boxes ----

void setRect(t_object *box, double x, double y, double w, double h)
{
    if (!box)
        return;
    t_rect r{x, y, w, h};
    jbox_set_patching_rect(box, &r);
}

void setHidden(t_object *box, bool hidden)
{
    if (box)
        object_attr_setlong(box, S("hidden"), hidden ? 1 : 0);
}

double textWidth(t_jfont *f, const std::string &text)
{
    // Without a font the width stays 0, and the layout goes on with its fixed margins alone.
    double w = 0, h = 0;
    if (f)
        jfont_text_measure(f, text.c_str(), &w, &h);
    return w;
}

std::string buttonText(t_object *button)
{
    symbol *s = button ? object_attr_getsym(button, S("text")) : nullptr;
    return s ? s->name : "";
}

// The text's width plus 14 pixels of margin. It reads the text from the button, so a new label has
// to be set before the width is asked for.
double tagWidth(t_jfont *bold, t_object *button) { return textWidth(bold, buttonText(button)) + 14; }

// ---- layout ----

void explorer_resized(t_explorer *x)
{
    // The layout places every box from the view's size, working from the top down. During
    // explorer_show the call made by explorer_setcontent returns here because the view isn't known
    // yet, which is why explorer_show calls again after finding it.
    if (!x->view || !x->patcher)
        return;
    t_rect r{};
    patcherview_get_rect(x->view, &r);
    const double W = r.width, H = r.height;
    const std::string font = fontName();
    t_jfont *regular = jfont_create(font.c_str(), 0, 0, kFontSize);
    t_jfont *bold = jfont_create(font.c_str(), 0, 1, kFontSize);
    // The extra height taken by wrapped tags, 24 for each further row. Whatever lies below the
    // tags adds it to its own position.
    double T = 0;
    const double showW = textWidth(bold, tr("Show")) + 10;
    setRect(x->showlabel, 5, 2, showW, 24);
    double tx = double(long(5 + showW + 3));
    for (t_object *tag : x->tags) {
        if (!tag)
            continue;
        const double w = double(long(tagWidth(bold, tag)));
        // A tag that would cross the right edge starts a new row at 50. With W 300, tx 260 and w
        // 60 the sum is 320, so the tag goes to x 50 and T grows from 0 to 24. The test is made
        // once per tag, so one wider than the window is still placed.
        if (tx + w > W) {
            tx = 50;
            T += 24;
        }
        setRect(tag, tx, T + 4, w, 16);
        tx += double(long(w + 3));
    }
    setRect(x->lines[1], 0, T + 24, W, 1);
    const double catW = textWidth(bold, tr("Category")) + 10;
    setRect(x->categorylabel, 5, T + 25, catW, 22);
    setRect(x->categorybutton, 5 + catW, T + 27, 20, 18);
    const double countX = 5 + catW + 20 + 15;
    // Room is kept for a count of four digits, so that the search field doesn't shift as the count
    // changes.
    const double countW = textWidth(regular, "9999 " + tr("Items")) + 10;
    setRect(x->countlabel, countX, T + 26, countW, 22);
    const double searchX = countX + countW + 15;
    // The search field takes what is left of the row, and in a narrow window its width stops at 0
    // instead of going negative.
    setRect(x->search, searchX, T + 26, std::max(0.0, W - searchX), 20);
    setRect(x->lines[0], 0, T + 48, W, 1);
    const double top = T + 48;
    if (x->detailsshown) {
        // The details keep their 90 pixels and the list gets the rest. With one row of tags and H
        // 450, top is 48, the list is 450 - 138 = 312 high and the details run from 360 to 450.
        const double listH = std::max(0.0, H - (top + kDetailsHeight));
        setRect(x->content, 0, top, W, listH);
        setHidden(x->lines[2], false);
        setRect(x->lines[2], 0, top + listH, W, 1);
        setRect(x->details, 0, top + listH, W, kDetailsHeight);
        setHidden(x->details, false);
    } else {
        setRect(x->content, 0, top, W, std::max(0.0, H - top));
        setHidden(x->lines[2], true);
        setHidden(x->details, true);
    }
    if (regular)
        jfont_destroy(regular);
    if (bold)
        jfont_destroy(bold);
}

// ---- tags, filter, count ----

bool isExample(symbol *name);

// Decides whether an entry is listed: 1 keeps it, 0 drops it. One active tag that takes the entry
// is enough, but after that the search text must match as well.
long filterEntry(t_explorer *x, symbol *name, symbol *digest, t_atom_long flags, symbol *)
{
    bool taken = false;
    for (int i = 0; i < kTags && !taken; ++i) {
        if (!x->tagstate[i] || !kiv::explorer::tagTakesFlags(i, flags))
            continue;
        // The examples test applies to the query tag alone. An entry refused by it may still be
        // taken by another active tag. isExample comes last because it can lead to a file search.
        taken = i != kQuery || s_listexamples || !isExample(name);
    }
    if (!taken)
        return 0;
    if (!hasText(x->searchtext))
        return 1;
    // A match in the name is enough. The digest is tried only when the name fails, and an entry
    // without a digest is then dropped.
    if (name && obc_searchtext(name->name, x->searchtext->name, 1))
        return 1;
    return digest && obc_searchtext(digest->name, x->searchtext->name, 0) ? 1 : 0;
}

// The form the content box calls for its entries. The data pointer is the explorer that
// explorer_refilter passed along.
long explorer_filtermethod(void *data, symbol *name, symbol *digest, t_atom_long flags, symbol *role)
{
    return filterEntry(static_cast<t_explorer *>(data), name, digest, flags, role);
}

long contentCount(t_explorer *x)
{
    // The count comes back in the pointer-sized result of the message, so it is cast to a number
    // and not followed as a pointer. Without a content box it is 0.
    return x->content ? long(reinterpret_cast<t_ptr_int>(object_method(x->content, S("count")))) : 0;
}

void explorer_updateitemcount(t_explorer *x)
{
    if (!x->countlabel)
        return;
    t_atom a;
    atom_setsym(&a, gensym(kiv::explorer::countText(contentCount(x)).c_str()));
    object_method_typed(x->countlabel, S("set"), 1, &a, nullptr);
}

// Needed after any change to the tags, the search text, the query kind or the content box, since
// the box doesn't see those fields itself. The count label is refreshed even without a content box
// and then shows 0.
void explorer_refilter(t_explorer *x)
{
    if (x->content) {
        // Zero or one query kind is passed: the count argument is 0 when querykind is null, so the
        // null entry isn't announced.
        t_object *kinds[1] = {x->querykind};
        const t_atom_long mode = x->tagstate[kQuery] ? OBJDATA_FILTER_QUERIES : 0;
        object_method(x->content, S("performfilter"), reinterpret_cast<void *>(&explorer_filtermethod), x, mode,
                      t_atom_long(x->querykind ? 1 : 0), kinds);
    }
    explorer_updateitemcount(x);
}

// Copies tagstate to the buttons. It is the only way the state gets there, so code that calls
// explorer_settagstate has to follow it with this, at once or deferred.
void explorer_updatetextbuttontags(t_explorer *x)
{
    for (int i = 0; i < kTags; ++i)
        if (t_object *b = x->tags[i]) {
            object_attr_setlong(b, S("state"), x->tagstate[i]);
            jbox_redraw(reinterpret_cast<t_jbox *>(b));
        }
}

// Turns a tag on and, if exclusive, the others off. With tag 1 on, adding tag 3 without exclusive
// leaves both on. Tag 0 takes everything, so choosing it clears the rest either way.
void explorer_settagstate(t_explorer *x, int tag, bool exclusive)
{
    if (tag < 0 || tag >= kTags)
        return;
    x->tagstate[tag] = 1;
    if (exclusive || tag == 0)
        for (int i = 0; i < kTags; ++i)
            if (i != tag)
                x->tagstate[i] = 0;
}

// Deferred calls carry their explorer as an atom and find it still alive.
t_explorer *liveOf(short ac, t_atom *av)
{
    // The pointer is only looked up in s_live here and is not followed before it is found, because
    // the explorer may have been freed since the call was queued.
    auto *x = ac > 0 && av ? static_cast<t_explorer *>(atom_getobj(av)) : nullptr;
    return x && s_live.count(x) ? x : nullptr;
}

// Queues fn for later: a negative delay uses the low priority queue, otherwise the call waits for
// that many milliseconds. The explorer travels as an argument and not as the receiver, so fn has
// to fetch it with liveOf.
void later(t_explorer *x, void (*fn)(void *, symbol *, short, t_atom *), long delay = -1)
{
    t_atom a;
    atom_setobj(&a, x);
    if (delay < 0)
        defer_low(nullptr, as_method(fn), nullptr, 1, &a);
    else
        schedule_defer(nullptr, as_method(fn), delay, nullptr, 1, &a);
}

void updateTagsTask(void *, symbol *, short ac, t_atom *av)
{
    if (t_explorer *x = liveOf(ac, av))
        explorer_updatetextbuttontags(x);
}

void tagClicked(t_explorer *x, t_object *sender)
{
    // A release within the 400 ms wait calls off the query menu, so a short click just selects the
    // tag.
    x->querymenupending = 0;
    int tag = -1;
    for (int i = 0; i < kTags; ++i)
        if (x->tags[i] == sender)
            tag = i;
    // The category button is a textbutton too, and its mouse-up also arrives here. It matches no
    // tag and ends at this test.
    if (tag < 0)
        return;
    // A plain click selects this tag alone; with shift held it is added to those already on.
    explorer_settagstate(x, tag, (jkeyboard_getcurrentmodifiers_realtime() & eShiftKey) == 0);
    // The buttons are brought in line after the click has been dealt with, while the list is
    // filtered at once.
    later(x, updateTagsTask);
    explorer_refilter(x);
}

// ---- query kinds ----

// Made on first need; an empty list (no database then) is asked for again.
void ensureQueryList()
{
    if (s_querylist && linklist_getsize(s_querylist) > 0)
        return;
    // Only an empty list is ever freed, so no explorer can hold a query kind from it.
    if (s_querylist)
        object_free(s_querylist);
    s_querylist = nullptr;
    querykind_init(&s_querylist);
}

long queryCount() { return s_querylist ? long(linklist_getsize(s_querylist)) : 0; }

void setQueryKind(t_explorer *x, long index)
{
    ensureQueryList();
    // An index outside the list, including 0 when the list is empty, leaves the explorer without a
    // kind and without a label.
    x->querykind = index >= 0 && index < queryCount() ? static_cast<t_object *>(linklist_getindex(s_querylist, index))
                                                      : nullptr;
    x->querylabel = nullptr;
    if (x->querykind)
        object_method(x->querykind, S("getlabel"), &x->querylabel);
}

// Puts the chosen kind's label on the query tag and fits the tag's width to it. The text is set
// for both the off and the on state, so it doesn't change when the tag is switched.
void explorer_updatequerytaglabel(t_explorer *x)
{
    t_object *b = x->tags[kQuery];
    if (!b)
        return;
    const std::string text = std::string(x->querylabel ? x->querylabel->name : "") + " " + triangle();
    object_attr_setsym(b, S("text"), gensym(text.c_str()));
    object_attr_setsym(b, S("texton"), gensym(text.c_str()));
    t_rect r{};
    jbox_get_patching_rect(b, &r);
    t_jfont *bold = jfont_create(fontName().c_str(), 0, 1, kFontSize);
    // Measured after the new text is set, because tagWidth asks the button for it. Position and
    // height stay as they were read.
    r.width = double(long(tagWidth(bold, b)));
    if (bold)
        jfont_destroy(bold);
    jbox_set_patching_rect(b, &r);
}

// Gives the point just under a box, where a menu should open. Patching coordinates are turned into
// screen coordinates by the view; without a view the answer is 0, 0.
t_pt bottomLeftOnScreen(t_explorer *x, t_object *box)
{
    t_rect r{};
    jbox_get_patching_rect(box, &r);
    t_atom_long sx = 0, sy = 0;
    if (x->view)
        patcherview_canvas_to_screen(x->view, r.x, r.y + r.height, &sx, &sy);
    return {double(sx), double(sy)};
}

t_jpopupmenu *styledMenu()
{
    t_jpopupmenu *m = jpopupmenu_create();
    if (m)
        jpopupmenu_setstandardstyle(m, 1, 0, kFontSize);
    return m;
}

void chooseQueryKind(t_explorer *x, long item)
{
    // Menu items count from 1 and the list from 0, so item 3 is the kind at index 2.
    setQueryKind(x, item - 1);
    explorer_updatequerytaglabel(x);
    // Choosing a kind also makes the query tag the only active one, so that the list shows the
    // result of the choice.
    explorer_settagstate(x, kQuery, true);
    explorer_updatetextbuttontags(x);
    explorer_refilter(x);
}

void explorer_querymenu(t_explorer *x)
{
    // Runs 400 ms after the press. If the button was released in between, tagClicked has cleared
    // the flag and no menu opens.
    if (!x->querymenupending)
        return;
    x->querymenupending = 0;
    ensureQueryList();
    const long n = queryCount();
    if (n <= 0 || !x->tags[kQuery])
        return;
    t_jpopupmenu *m = styledMenu();
    if (!m)
        return;
    int marked = 0;
    for (long i = 0; i < n; ++i) {
        symbol *label = nullptr;
        object_method(linklist_getindex(s_querylist, i), S("getlabel"), &label);
        // Labels are symbols, unique for their text, so comparing the pointers is enough.
        const bool current = label && label == x->querylabel;
        if (current)
            marked = int(i + 1);
        // Items are numbered from 1 because a result of 0 stands for no choice; marked uses 0 for
        // no marked item in the same way.
        jpopupmenu_additem(m, int(i + 1), label ? label->name : "", nullptr, current ? 1 : 0, 0, nullptr);
    }
    // Mouse-up messages can arrive while the menu is open. With this set, explorer_notify doesn't
    // take them for a click on the tag.
    x->querymenushowing = 1;
    const int chosen = jpopupmenu_popup(m, bottomLeftOnScreen(x, x->tags[kQuery]), marked);
    x->querymenushowing = 0;
    jpopupmenu_destroy(m);
    if (chosen > 0 && s_live.count(x))
        chooseQueryKind(x, chosen);
}

void queryMenuTask(void *, symbol *, short ac, t_atom *av)
{
    if (t_explorer *x = liveOf(ac, av))
        explorer_querymenu(x);
}

void explorer_categorymenu(t_explorer *x)
{
    // Also keeps a second press from opening the menu again while it is already showing.
    if (x->categorymenushowing || !x->content || !x->categorybutton)
        return;
    long count = 0;
    symbol **names = nullptr;
    // The content box hands over an array of names that has to be released here, on the early
    // return as well as at the end. The symbols in it are not freed.
    object_method(x->content, S("getcategories"), &count, &names);
    if (count <= 0 || !names) {
        if (names)
            sysmem_freeptr(names);
        return;
    }
    t_jpopupmenu *m = styledMenu();
    if (m) {
        jpopupmenu_additem(m, 1, str_tr("Show All"), nullptr, 0, 0, nullptr);
        jpopupmenu_addseperator(m);
        // Item 1 is Show All, so category i gets number i + 2. A chosen 4 therefore means
        // names[2].
        for (long i = 0; i < count; ++i)
            jpopupmenu_additem(m, int(i + 2), names[i] ? names[i]->name : "", nullptr, 0, 0, nullptr);
        x->categorymenushowing = 1;
        const int chosen = jpopupmenu_popup(m, bottomLeftOnScreen(x, x->categorybutton), 0);
        x->categorymenushowing = 0;
        jpopupmenu_destroy(m);
        if (chosen >= 1 && chosen <= count + 1 && s_live.count(x) && x->content)
            object_method(x->content, S("disclosecategory"), chosen == 1 ? empty() : names[chosen - 2]);
    }
    sysmem_freeptr(names);
}

// ---- the examples test ----

std::string folderPath(const char *name)
{
    // An empty path is returned when the folder can't be found. insideFolder takes nothing as
    // lying in an empty path, so no file counts as an example on its account.
    short id = 0;
    if (path_sysnameinpath(name, &id) != 0)
        return {};
    char buffer[MAX_PATH_CHARS] = {};
    if (path_topathname(id, "", buffer) != 0)
        return {};
    buffer[MAX_PATH_CHARS - 1] = 0;
    return buffer;
}

// Tells whether the file of this name lies in the examples or docs folder. The file is searched
// for once per name and the verdict is cached for all explorers.
bool isExample(symbol *name)
{
    if (!name)
        return false;
    if (!s_examplesFolders) {
        // Set before the lookups, so a folder that isn't found is not asked for again.
        s_examplesFolders = true;
        s_examplesPath = folderPath("examples");
        s_docsPath = folderPath("docs");
    }
    if (auto it = s_examples.find(name); it != s_examples.end())
        return it->second;
    bool example = false;
    // Names that could leave the search path are never looked up.
    if (std::strlen(name->name) < MAX_FILENAME_CHARS && !std::strchr(name->name, '/')) {
        char file[MAX_FILENAME_CHARS] = {};
        std::snprintf(file, sizeof file, "%s", name->name);
        short folder = 0;
        t_fourcc type = 0;
        // The search is limited to this one file type, so a file of the same name but another type
        // doesn't decide the verdict.
        t_fourcc json = KIV_FOURCC('J', 'S', 'O', 'N');
        if (locatefile_extended(file, &folder, &type, &json, 1) == 0) {
            char path[MAX_PATH_CHARS] = {};
            // The path tested is that of the folder the file was found in; the file's name is not
            // part of it.
            if (path_topathname(folder, "", path) == 0) {
                path[MAX_PATH_CHARS - 1] = 0;
                example = kiv::explorer::insideFolder(path, s_examplesPath) ||
                          kiv::explorer::insideFolder(path, s_docsPath);
            }
        }
    }
    // Negative verdicts are kept too, including those for names that were never looked up.
    // Filtering asks again for the same names, so this spares repeated file searches.
    s_examples[name] = example;
    return example;
}

// ---- details ----

void prepareDetails(t_explorer *x)
{
    // Runs once for each details box, before its first text, so that links in the markup reach
    // explorer_linkaction.
    if (x->detailsprepared || !x->details)
        return;
    object_attr_setobj(x->details, S("listener"), x);
    object_attr_setsym(x->details, S("listenermessage"), S("linkaction"));
    // An o element in the text becomes a link sending "object" and its content, which
    // explorer_linkaction answers with the reference page. The m element below sends "message",
    // which it ignores.
    object_method_parse(x->details, S("define_element"), "o \"object %s\" 1 0 0 1", nullptr);
    object_method_parse(x->details, S("define_element"), "m \"message %s\" 0 0 1 0", nullptr);
    x->detailsprepared = 1;
}

// Replaces the whole text: a set without arguments empties the box, then the markup is put in.
// Names and digests must already be escaped, as the box reads the string as markup.
void showDetails(t_explorer *x, const std::string &markup)
{
    if (!x->details)
        return;
    object_method_typed(x->details, S("set"), 0, nullptr, nullptr);
    object_method(x->details, S("prepend2"), markup.c_str());
}

void explorer_setdetails_default(t_explorer *x)
{
    const char *head = nullptr, *text = nullptr;
    // The default text comes from the clue messages and is escaped as plain text. If either part
    // is missing, a fixed heading is shown.
    if (jclue_getmessage("explorer", "default", &head, &text) && head && text)
        showDetails(x, "<b>" + kiv::explorer::escaped(head) + "</b><br /><br />" + kiv::explorer::escaped(text));
    else
        showDetails(x, "<b>object explorer</b>");
}

void explorer_setdetails_objname(t_explorer *x, symbol *category, symbol *name)
{
    t_dictionary *entry = nullptr;
    // When the category has no such object, entry stays null and the name is shown without a
    // digest.
    objdata_getobjectbynameincategory(category, name, &entry);
    symbol *digest = nullptr;
    if (entry)
        dictionary_getsym(entry, S("digest"), &digest);
    showDetails(x, kiv::explorer::entryText(name->name, hasText(digest) ? digest->name : nullptr));
}

void explorer_setdetails_filename(t_explorer *x, symbol *name)
{
    // Names that could leave the search path are shown but never looked up.
    bool found = false;
    std::string kind, path;
    if (std::strlen(name->name) < MAX_FILENAME_CHARS && !std::strchr(name->name, '/')) {
        // The search takes a writable buffer. A copy is passed because the symbol's own text is
        // shared by everyone who uses that name.
        char file[MAX_FILENAME_CHARS] = {};
        std::snprintf(file, sizeof file, "%s", name->name);
        t_fourcc types[TYPELIST_MAX];
        short count = 0;
        typelist_make(types, TYPELIST_KIVFILES, &count);
        short folder = 0;
        t_fourcc type = 0;
        if (locatefile_extended(file, &folder, &type, types, count) == 0) {
            found = true;
            // A suffix can't be longer than the name it comes from, so the name's length plus one
            // for the end mark is room enough: 6 bytes for "a.txt".
            std::string suffix(std::strlen(name->name) + 1, '\0');
            fileformat_suffix(name->name, suffix.data());
            symbol *desc = fileformat_suffixtodesc(gensym(suffix.c_str()));
            // Without a known description the suffix itself is shown. c_str() makes the copy stop
            // at the end mark and leaves out the unused rest of the buffer.
            kind = desc ? desc->name : suffix.c_str();
            char full[MAX_PATH_CHARS] = {};
            path_topathname(folder, name->name, full);
            full[MAX_PATH_CHARS - 1] = 0;
            path = full;
        }
    }
    showDetails(x, found ? kiv::explorer::fileText(name->name, kind.c_str(), path.c_str())
                         : kiv::explorer::entryText(name->name, nullptr));
}

// Picks the source of the details. No name gives the default text, a role other than "object" is
// treated as a file, and an object uses its reference page information if there is any.
void explorer_setdetails(t_explorer *x, symbol *name, symbol *role)
{
    if (!x->details)
        return;
    prepareDetails(x);
    if (!hasText(name)) {
        explorer_setdetails_default(x);
        return;
    }
    if (role != S("object")) {
        explorer_setdetails_filename(x, name);
        return;
    }
    if (t_dictionary *info = object_refpage_get_class_info_fromclassname(name)) {
        symbol *text = nullptr, *digest = nullptr;
        // The XML description is preferred, and the plain one is asked for only when that is
        // missing.
        if (dictionary_getsym(info, S("description_xml"), &text) != KERNEL_ERR_NONE || !text)
            dictionary_getsym(info, S("description"), &text);
        dictionary_getsym(info, S("digest"), &digest);
        object_method_typed(x->details, S("set"), 0, nullptr, nullptr);
        // The text goes in first and the title is then put in front of it, so the order of these
        // two steps matters.
        if (text)
            object_attr_setsym(x->details, S("text"), text);
        // The digest becomes part of the title in the icon view alone; infoTitle leaves it out for
        // the list of names.
        const std::string title =
            kiv::explorer::infoTitle(name->name, digest ? digest->name : "", x->viewkind == 1);
        object_method(x->details, S("prepend2"), title.c_str());
    } else if (name == S("newobj")) {
        // Reached when newobj has no reference page information. Its digest is then read from the
        // object database, where it is looked up under Basic.
        explorer_setdetails_objname(x, S("Basic"), name);
    } else {
        // An object name without reference information may still be the name of a file, so it is
        // searched for as one.
        explorer_setdetails_filename(x, name);
    }
}

// Receives the links clicked in the details box. The first atom names the kind of link and the
// rest are its arguments; kinds other than link and object are ignored.
void *explorer_linkaction(t_explorer *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return nullptr;
    symbol *what = atom_getsym(av);
    if (what == S("link")) {
        refbarwindow_showdoc(nullptr, ac - 1, av + 1);
    } else if (what == S("object") && ac > 1 && atom_gettype(av + 1) == A_SYM) {
        openrefpage(atom_getsym(av + 1)->name);
    }
    return nullptr;
}

// ---- content ----

symbol *selectedName(t_explorer *x) { return x->content ? object_attr_getsym(x->content, S("selectedname")) : nullptr; }

// Makes the list box for a view kind or, if the kind is unchanged, keeps the present one and just
// resets its scroll position and details. A new box hasn't been given the filter yet, so callers
// follow this with explorer_refilter.
void explorer_setcontent(t_explorer *x, t_atom_long kind, double scrollpos)
{
    if (!x->patcher)
        return;
    if (x->content && kind != x->viewkind) {
        t_object *old = x->content;
        // The pointer is cleared and the observation ended before the box is freed, so the notices
        // of its end don't reach the explorer as news about its current content.
        x->content = nullptr;
        object_detach_byptr(x, old);
        object_free(old);
    }
    if (!x->content) {
        const std::string font = quoted(fontName().c_str());
        if (kind == 1)
            x->content = newobject_sprintf(x->patcher,
                                           "@kivclass iconpalette @patching_rect 0 0 100 100 @xsize %ld @ysize %ld "
                                           "@fontname %s",
                                           long(x->lastwidth), long(x->lastheight), font.c_str());
        else
            x->content = newobject_sprintf(x->patcher, "@kivclass obc @patching_rect 0 0 100 100 @fontname %s",
                                           font.c_str());
        // A class that is missing leaves a stand-in box: no list then.
        if (x->content && object_classname(jbox_get_object(x->content)) != S(kind == 1 ? "iconpalette" : "obc")) {
            object_free(x->content);
            x->content = nullptr;
        }
    }
    if (x->content) {
        // Without this, changes of selection, count messages and requests to create an object
        // would not reach explorer_notify.
        object_attach_byptr_register(x, x->content, CLASS_BOX);
        explorer_resized(x);
        object_attr_setfloat(x->content, S("scrollpos"), scrollpos);
        // The new list has no selection to describe yet, so the default text takes the place of
        // the old details.
        explorer_setdetails(x, nullptr, nullptr);
    }
    x->viewkind = kind;
    // Also the stored preference, from which explorer_new picks the view of the next explorer.
    s_tab = kind;
}

// ---- window ----

t_object *newBox(t_explorer *x, const std::string &text, bool observe)
{
    // The text goes through "%s", so a percent sign in a translated label isn't read as a format.
    // Only observed boxes send their mouse and search messages to explorer_notify.
    t_object *b = newobject_sprintf(x->patcher, "%s", text.c_str());
    if (b && observe)
        object_attach_byptr_register(x, b, CLASS_BOX);
    return b;
}

void explorer_constructpatcher(t_explorer *x)
{
    double r[4] = {s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
    // A stored width of 0 means there is no usable rectangle, and a 600 by 400 window at 200, 200
    // is used instead.
    if (r[2] == 0) {
        r[0] = 200;
        r[1] = 200;
        r[2] = 600;
        r[3] = 400;
    }
    const std::string title = quoted(str_tr("Object Explorer"));
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @toolbarid explorerwindow",
                                         r[0], r[1], r[2], r[3], title.c_str(), 0.909804, 0.909804, 0.909804, 1.0);
    x->patcher = kiv::toolwindow::newOwnedPatcher(d, &x->ob);
}

// The boxes are made outside the visible area at -100, -100 with size 1 by 1, and stay there until
// explorer_resized gives them their places. The patcher must exist first, and the details box last
// of all is still unprepared.
void explorer_constructobjects(t_explorer *x)
{
    const std::string font = quoted(fontName().c_str());
    auto label = [&](const char *text) {
        return newBox(x,
                      "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname " + font +
                          " @fontface bold @text " + quoted(str_tr(text)),
                      false);
    };
    x->categorylabel = label("Category");
    x->countlabel = newBox(
        x, "@kivclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname " + font + " bold @text items",
        false);
    x->categorybutton = newBox(x,
                               "@kivclass textbutton @patching_rect -100 -100 1 1 @text " + triangle() +
                                   " @border 0 @fontname Arial @annotation " +
                                   quoted(str_tr("Click to show a menu of object categories")),
                               true);
    x->search = newBox(x,
                       "@kivclass searchentry @patching_rect -100 -100 1 1 @deboss 1 @indent 3 @fontname " + font +
                           " @fontsize 11.6 @emptytext " + quoted(str_tr("Filter")),
                       true);
    x->showlabel = label("Show");
    const std::string annotation = quoted(str_tr("Show objects matching description"));
    for (int i = 0; i < kTags; ++i) {
        // Before a query kind is chosen, the query tag shows its general label and the triangle.
        // explorer_updatequerytaglabel later puts the kind's label there.
        std::string text = s_tagLabels[i] ? s_tagLabels[i]->name : "";
        if (i == kQuery)
            text += " " + triangle();
        // Always quoted, since a label may contain a blank and the one with the triangle does.
        text = "\"" + text + "\"";
        x->tags[i] = newBox(x,
                            "@kivclass textbutton @mode 1 @patching_rect -100 -100 1 1 @border 0 @fontsize 11.6 "
                            "@fontname " +
                                font + " @fontface bold @text " + text + " @texton " + text +
                                "\t\t\t\t\t\t\t\t\t\t\t\t    @textcolor 0.35 0.35 0.35 1. @annotation " + annotation,
                            true);
    }
    for (t_object *&line : x->lines)
        line = newBox(x, "@kivclass host.line @patching_rect -100 -100 1 1", false);
    x->details = newBox(x,
                        "@kivclass markup @fontsize 11.6 @border 8 @fontname " + font +
                            " @patching_rect -100 -100 1 1 @bgcolor 0.87 0.894 0.917 1.",
                        false);
    x->detailsprepared = 0;
}

void explorer_moveneartarget(t_explorer *x)
{
    // A drawer stays in its own window, and without a target or a point there is nothing to be
    // near, so the window keeps its place.
    if (x->ownerpatcherview || !x->target || x->targetx == 0 || x->targety == 0)
        return;
    t_atom_long sx = 0, sy = 0;
    patcherview_canvas_to_screen(x->target, x->targetx, x->targety, &sx, &sy);
    t_rect r{};
    // On the first showing the view isn't known yet, so the rectangle is read from the patcher,
    // and further down it is set there too.
    if (x->view)
        patcherview_get_rect(x->view, &r);
    else
        jpatcher_get_rect(x->patcher, &r);
    t_rect d{};
    // The display is the one under the target point, so the window opens on the same screen as the
    // place the object will go to.
    jmonitor_getdisplayrect_forpoint(0, t_pt{double(sx), double(sy)}, &d);
    const t_rect placed = kiv::explorer::placeNear(r, d, long(sx), long(sy));
    if (x->view)
        patcherview_set_rect(x->view, &placed);
    else
        jpatcher_set_rect(x->patcher, &placed);
}

void showFloating(t_explorer *x, bool first)
{
    auto *kiv = reinterpret_cast<t_kivobject *>(S("kiv")->thing);
    // Noted before the explorer becomes visible and brought back to the front afterwards, so the
    // window the user was working in stays foremost.
    t_object *active = kiv ? kiv->activewindow : nullptr;
    if (first)
        object_method_parse(x->patcher, S("window"), "constraincontent 300 280 3000 3000", nullptr);
    // Done before the window is shown, so it doesn't appear in one place and then jump to another.
    if (s_movebelowtarget)
        explorer_moveneartarget(x);
    object_method(x->patcher, S("vis"));
    if (active)
        object_method(active, S("bringtofront"));
}

// The first call builds patcher, boxes, window, content and layout, in that order. Later calls
// only raise the floating window, and for a drawer they just answer the view. After the window has
// been closed, patcher is null and everything is built again.
t_object *explorer_show(t_explorer *x, long indrawer)
{
    if (!x->patcher) {
        explorer_constructpatcher(x);
        if (!x->patcher)
            return nullptr;
        explorer_constructobjects(x);
        object_method_parse(x->patcher, S("window"), "flags float", nullptr);
        object_method_parse(x->patcher, S("window"), "exec", nullptr);
        // A drawer gets a bare patcherview of the patcher, to be placed in another window; the
        // floating explorer gets a window of its own.
        if (indrawer) {
            t_atom av[2];
            atom_setobj(av, x->patcher);
            atom_setsym(av + 1, empty());
            object_new_typed(CLASS_NOBOX, S("patcherview"), 2, av);
        } else {
            showFloating(x, true);
        }
        explorer_setcontent(x, x->viewkind, 0);
        // The view exists only after the window or the patcherview above was made, so it can't be
        // fetched earlier.
        x->view = jpatcher_get_firstview(x->patcher);
        if (x->view) {
            // Watching the view brings its changes of size to explorer_notify. The owner set next
            // points back at the explorer, so explorer_free has to clear it.
            object_attach_byptr_register(x, x->view, CLASS_NOBOX);
            object_attr_setobj(x->view, S("owner"), x);
        }
        // This is the first layout that takes effect, as the calls before it had no view to
        // measure.
        explorer_resized(x);
        explorer_updatetextbuttontags(x);
        explorer_refilter(x);
    } else if (!indrawer) {
        showFloating(x, false);
    }
    return x->view;
}

void *explorer_settarget(t_explorer *x, t_object *view, double *point)
{
    // The old target is let go only if it really changes, and the new one attached under the same
    // condition. Setting the same view again therefore just updates the point.
    if (x->target && x->target != view)
        object_detach_byptr(x, x->target);
    if (view && view != x->target)
        object_attach_byptr_register(x, view, CLASS_NOBOX);
    x->target = view;
    x->targetx = point ? point[0] : 0;
    x->targety = point ? point[1] : 0;
    return nullptr;
}

// ---- target and creation ----

t_object *explorer_target(t_explorer *x)
{
    // Finds the view that new objects should go to, or null. The explorer's own window floats, so
    // the active window that doesn't float is the one the user is editing.
    auto *kiv = reinterpret_cast<t_kivobject *>(S("kiv")->thing);
    t_object *w = kiv ? kiv->activenonfloatingwindow : nullptr;
    if (!w || !zgetfn(w, S("getassoc")))
        return nullptr;
    auto *v = static_cast<t_object *>(object_method(w, S("getassoc")));
    // When the active view is this explorer's own drawer, the patcher view it belongs to is meant,
    // or rather the tab now showing there.
    if (v && v == x->view) {
        v = x->ownerpatcherview;
        if (v)
            object_method(v, S("currenttabpatcherview"), &v);
    }
    // Objects can be made only while editing, so a locked view is no target, and neither is a
    // window that shows something other than a patcher.
    if (!v || object_classname(v) != S("patcherview") || object_attr_getlong(v, S("locked")))
        return nullptr;
    return v;
}

// Gives the selected name if an object can be made from it right now, otherwise null. The makeone
// command is enabled by the same test that explorer_createobject uses, so the menu and the action
// agree.
symbol *creationName(t_explorer *x)
{
    symbol *name = selectedName(x);
    if (!hasText(name))
        return nullptr;
    t_object *target = explorer_target(x);
    if (!target || object_attr_getlong(target, S("locked")))
        return nullptr;
    auto *patcher = static_cast<t_object *>(object_attr_getobj(target, S("patcher")));
    return patcher && jpatcher_is_box_namespace(patcher) ? name : nullptr;
}

void hideTask(void *, symbol *, short ac, t_atom *av)
{
    if (t_explorer *x = liveOf(ac, av); x && x->view)
        object_method(x->view, S("close"));
}

void hideAfterCreate(t_explorer *x)
{
    // Deferred, so that the window isn't closed while a message from one of its own boxes is still
    // being handled. A drawer is left open.
    if (s_hideaftercreate && !x->ownerpatcherview)
        later(x, hideTask);
}

void explorer_createobject(t_explorer *x)
{
    symbol *name = creationName(x);
    if (!name)
        return;
    t_object *target = explorer_target(x);
    t_atom av[4];
    atom_setsym(av, name);
    // The message takes the name and a 1, and a position only if there is one to give, so ac is 2
    // or 4.
    atom_setlong(av + 1, 1);
    long ac = 2;
    // The stored point belongs to the view given to explorer_settarget. In another view it would
    // mean nothing, so there the position is left to the view.
    if (target == x->target) {
        atom_setfloat(av + 2, x->targetx);
        atom_setfloat(av + 3, x->targety);
        ac = 4;
    }
    object_method(target, S("insertincenter"), reinterpret_cast<void *>(t_ptr_int(ac)), av);
    hideAfterCreate(x);
}

// Spreads a changed icon size to the preference, to the size used for the next palette and to the
// palette now showing.
void explorer_seticonsize(t_explorer *x)
{
    x->lastwidth = s_iconwidth = x->iconwidth;
    x->lastheight = s_iconheight = x->iconheight;
    if (x->content) {
        object_attr_setlong(x->content, S("xsize"), x->iconwidth);
        object_attr_setlong(x->content, S("ysize"), x->iconheight);
        jbox_redraw(reinterpret_cast<t_jbox *>(x->content));
    }
}

// ---- notifications ----

// The floating window's place is the one kept: a drawer's view is part of
// another window.
void saveRect(t_explorer *x)
{
    t_rect r{};
    // An empty rectangle is not stored, so a view that has lost its size can't spoil the saved
    // place.
    if (x->view && !x->ownerpatcherview && patcherview_get_rect(x->view, &r) == KERNEL_ERR_NONE && r.width > 0) {
        s_rect[0] = r.x;
        s_rect[1] = r.y;
        s_rect[2] = r.width;
        s_rect[3] = r.height;
    }
}

void forgetWindow(t_explorer *x)
{
    // Comes first, because the rectangle is read from the view and the next line drops it.
    saveRect(x);
    x->patcher = x->view = nullptr;
    x->categorylabel = x->countlabel = x->showlabel = x->categorybutton = x->search = x->content = x->details =
        nullptr;
    for (t_object *&l : x->lines)
        l = nullptr;
    for (t_object *&t : x->tags)
        t = nullptr;
    // The target is told that its explorer is gone before the observation ends. explorer_free
    // clears the target beforehand and so skips this step.
    if (x->target) {
        object_attr_setobj(x->target, S("explorertarget"), nullptr);
        object_detach_byptr(x, x->target);
    }
    x->target = nullptr;
    x->targetx = x->targety = 0;
    // A new window starts with an empty search field, so the old text must not go on filtering.
    x->searchtext = empty();
}

// Frees a drawer's explorer once its patcher is gone. It is deferred because explorer_notify is
// still working on the explorer when it asks for this.
void freeTask(void *, symbol *, short ac, t_atom *av)
{
    if (t_explorer *x = liveOf(ac, av))
        object_free(x);
}

// Takes the messages of the patcher, the view, the target and the observed boxes. The sender is
// checked against null before it is compared, since the explorer's own pointers may be null as
// well.
void *explorer_notify(t_explorer *x, symbol *, symbol *msg, void *sender, void *data)
{
    auto *from = static_cast<t_object *>(sender);
    if (msg == S("free")) {
        // The patcher also tells of each box it lets go of, with the box.
        if (from && from == x->patcher && data && data != from) {
            // Of the boxes reported this way only the content matters, because it alone is
            // replaced while the window stays open.
            if (data == x->content)
                x->content = nullptr;
        } else if (from && from == x->patcher) {
            object_detach_byptr(x, x->patcher);
            forgetWindow(x);
            // A drawer's explorer is reached through its view only.
            if (x->ownerpatcherview)
                later(x, freeTask);
        } else if (from && from == x->target) {
            x->target = nullptr;
        } else if (from && from == x->content) {
            x->content = nullptr;
        } else if (from && from == x->view) {
            x->view = nullptr;
        }
        return nullptr;
    }
    if (msg == S("attr_modified") && data) {
        // The data of this message is the attribute object, which is asked for its name.
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (from && from == x->view && name == S("rect")) {
            saveRect(x);
            explorer_resized(x);
        } else if (from && from == x->content && name == S("selectedname")) {
            // The dragrole of the content tells whether the selected name is an object or a file,
            // which decides where its details come from.
            explorer_setdetails(x, selectedName(x), object_attr_getsym(x->content, S("dragrole")));
        }
        return nullptr;
    }
    if (msg == S("searchtext") && from && from == x->search) {
        auto *a = static_cast<t_atom *>(data);
        // Anything but a symbol counts as no search text, so clearing the field brings back the
        // whole list.
        x->searchtext = a && atom_gettype(a) == A_SYM ? atom_getsym(a) : empty();
        explorer_refilter(x);
        return nullptr;
    }
    if (msg == S("dblclick") && from && from == x->content)
        return nullptr;
    if (msg == S("fakedrag") && from) {
        if (t_object *target = explorer_target(x))
            object_method(target, S("dragincenter"), data);
        return nullptr;
    }
    if (msg == S("mouseup") && from && object_classname(from) == S("textbutton")) {
        // While the query menu is open, the release of the mouse belongs to the menu and must not
        // select the tag.
        if (!x->querymenushowing)
            tagClicked(x, from);
        return nullptr;
    }
    if (msg == S("mousedown") && from) {
        // The category menu opens at the press itself. The query tag is also a normal tag, so its
        // menu waits 400 ms to tell a held press from a click.
        if (from == x->categorybutton) {
            explorer_categorymenu(x);
        } else if (from == x->tags[kQuery]) {
            x->querymenupending = 1;
            later(x, queryMenuTask, 400);
        }
        return nullptr;
    }
    if (msg == S("action") && data == S("makeone")) {
        explorer_createobject(x);
        return nullptr;
    }
    if (msg == S("dragobjectcreated")) {
        // An object made by dragging hides the explorer in the same way as one made by the
        // command.
        hideAfterCreate(x);
        return nullptr;
    }
    if (msg == S("iconaltclicked")) {
        if (auto *name = static_cast<symbol *>(data); hasText(name))
            openhelp(name->name);
        return nullptr;
    }
    if (msg == S("countchanged"))
        explorer_updateitemcount(x);
    return nullptr;
}

// ---- commands ----

void answerDone(t_atom *rv)
{
    if (rv)
        atom_setlong(rv, 1);
}

// The first of the command enablers, whose names end in E. They set the check mark where there is
// one and answer 1 if the command can be used; the functions ending in C carry it out.
long showdetailsE(t_explorer *x, symbol *s)
{
    jmenu_command_setstate(s, x->detailsshown);
    return 1;
}

void *showdetailsC(t_explorer *x, symbol *, long, t_atom *, t_atom *rv)
{
    x->detailsshown = x->detailsshown ? 0 : 1;
    explorer_resized(x);
    answerDone(rv);
    return nullptr;
}

long makeoneE(t_explorer *x, symbol *) { return creationName(x) ? 1 : 0; }

void *makeoneC(t_explorer *x, symbol *, long, t_atom *, t_atom *rv)
{
    explorer_createobject(x);
    answerDone(rv);
    return nullptr;
}

long selectedE(t_explorer *x, symbol *) { return hasText(selectedName(x)) ? 1 : 0; }

void *helpC(t_explorer *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (symbol *name = selectedName(x); hasText(name))
        classname_openhelp(name->name);
    answerDone(rv);
    return nullptr;
}

void *referenceC(t_explorer *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (symbol *name = selectedName(x); hasText(name))
        classname_openrefpage(name->name);
    answerDone(rv);
    return nullptr;
}

template <t_atom_long KIND>
long viewbyE(t_explorer *x, symbol *s)
{
    jmenu_command_setstate(s, x->viewkind == KIND ? 1 : 0);
    return 1;
}

template <t_atom_long KIND>
void *viewbyC(t_explorer *x, symbol *, long, t_atom *, t_atom *rv)
{
    // Choosing the view already showing does nothing, which keeps its scroll position and
    // selection. A real change makes a new box, and that needs the filter again.
    if (x->viewkind != KIND) {
        explorer_setcontent(x, KIND, 0);
        explorer_refilter(x);
    }
    answerDone(rv);
    return nullptr;
}

// Both limits are tested on the width alone, as width and height change by the same step. With
// steps of 1 the width can reach 100 and 25 but not pass them: at 99 zooming in still works, at
// 100 it is off.
long zoominE(t_explorer *x, symbol *) { return x->viewkind == 1 && x->iconwidth < 100; }
long zoomoutE(t_explorer *x, symbol *) { return x->viewkind == 1 && x->iconwidth > 25; }

template <int STEP>
void *zoomC(t_explorer *x, symbol *, long, t_atom *, t_atom *rv)
{
    // The enabler is asked again, so a command that arrives while it is disabled leaves the size
    // alone.
    if (STEP > 0 ? zoominE(x, nullptr) : zoomoutE(x, nullptr)) {
        x->iconwidth += STEP;
        x->iconheight += STEP;
        explorer_seticonsize(x);
    }
    answerDone(rv);
    return nullptr;
}

template <t_atom_long *V, bool DRAWERLESS>
long optionE(t_explorer *x, symbol *s)
{
    jmenu_command_setstate(s, *V ? 1 : 0);
    // With DRAWERLESS the option concerns the floating window only, so a drawer's explorer shows
    // its state but can't change it.
    return DRAWERLESS && x->ownerpatcherview ? 0 : 1;
}

template <t_atom_long *V, bool DRAWERLESS, bool REFILTER>
void *optionC(t_explorer *x, symbol *, long, t_atom *, t_atom *rv)
{
    if (!DRAWERLESS || !x->ownerpatcherview) {
        *V = *V ? 0 : 1;
        // For options that change what filterEntry lets through, such as listing the examples.
        // Only this explorer's list is filtered anew.
        if (REFILTER)
            explorer_refilter(x);
    }
    answerDone(rv);
    return nullptr;
}

void *explorer_updatecommand(t_explorer *x, symbol *name, long *handled)
{
    if (handled)
        *handled = 1;
    return reinterpret_cast<void *>(t_ptr_int(object_commandenabled(&x->ob, name)));
}

// ---- lifetime ----

void *explorer_new(symbol *, long, t_atom *)
{
    // Has to come first: the fields below start from the preferences, and the tag buttons made
    // later need the labels.
    definePreferences();
    auto *x = static_cast<t_explorer *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->patcher = x->view = nullptr;
    x->categorylabel = x->countlabel = x->showlabel = x->categorybutton = x->search = x->content = x->details =
        nullptr;
    x->kiv = static_cast<t_object *>(S("kiv")->thing);
    x->ownerpatcherview = nullptr;
    for (t_object *&l : x->lines)
        l = nullptr;
    // Only a stored 2 gives the list of names; any other number falls back to the icons.
    x->viewkind = s_tab == 2 ? 2 : 1;
    x->iconwidth = x->lastwidth = s_iconwidth;
    x->iconheight = x->lastheight = s_iconheight;
    x->detailsshown = 1;
    x->detailsprepared = 0;
    for (int i = 0; i < kTags; ++i) {
        x->tags[i] = nullptr;
        x->tagstate[i] = i == 0 ? 1 : 0;
    }
    x->searchtext = nullptr;
    x->querykind = nullptr;
    x->querylabel = nullptr;
    // Starts with the first query kind, or with none while the list is empty.
    setQueryKind(x, 0);
    x->querymenushowing = x->querymenupending = x->categorymenushowing = 0;
    x->target = nullptr;
    x->targetx = x->targety = 0;
    s_live.insert(x);
    return x;
}

// Observations end with the explorer; a window still open goes with it, so
// that nothing it holds points at a freed explorer.
void explorer_free(t_explorer *x)
{
    // Taken out first, so that deferred calls still waiting find the explorer gone and do nothing.
    s_live.erase(x);
    // The name is released only if it is bound to this explorer; a drawer's explorer must not
    // unbind the floating one.
    if (symbol *bound = S("##explorer##"); bound->thing == &x->ob)
        bound->thing = nullptr;
    if (x->target)
        object_detach_byptr(x, x->target);
    x->target = nullptr;
    // A copy is needed because forgetWindow sets x->patcher to null. The patcher is freed last,
    // with the observation ended and the pointers cleared, so its closing messages find nothing to
    // act on.
    if (t_object *p = x->patcher) {
        if (x->view)
            object_attr_setobj(x->view, S("owner"), nullptr);
        object_detach_byptr(x, p);
        forgetWindow(x);
        object_free(p);
    }
}

} // namespace

namespace kiv::explorer {

t_rect placeNear(t_rect r, t_rect d, long sx, long sy)
{
    t_rect out = r;
    // Centred on the point, then kept on the display. For a window 450 wide and a point at x 1400
    // on a display from 0 to 1440, 1175 is cut back to 1440 - 10 - 450 = 980.
    out.x = double(sx) - r.width / 2;
    // 10 px inside the right edge, then inside the left edge (which wins).
    out.x = std::min(out.x, d.x + d.width - 10 - r.width);
    out.x = std::max(out.x, d.x + 10);
    // Below the point is preferred. With sy 300 and height 450 the window needs 790, which a
    // display 900 high can give, so y becomes 340.
    if (d.y + d.height > double(sy) + r.height + 40) {
        out.y = double(sy) + 40;
    } else if (double(sy) - (r.height + 50) > d.y) {
        // Otherwise above the point, with a gap of 50. At sy 700 under the same sizes y is 700 -
        // 500 = 200, and the window ends at 650.
        out.y = double(sy) - (r.height + 50);
    } else {
        // With room neither below nor above, it goes below and is shortened to end 10 before the
        // display's edge. With sy 300 on a display 600 high, y is 340 and the height 250.
        out.y = double(sy) + 40;
        out.height = d.y + d.height - 10 - out.y;
    }
    return out;
}

bool insideFolder(const std::string &path, const std::string &folder)
{
    // A comparison of text alone, so both paths must be written in the same form. An empty folder
    // contains nothing.
    if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // The match has to end at a folder boundary: for "/a/docs" both "/a/docs" and "/a/docs/x" are
    // inside, but "/a/docs2" is not.
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// Turns plain text into text the markup box shows literally, replacing the three characters that
// would start a tag or an entity. Null gives an empty string.
std::string escaped(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '&')
            out += "&#0038;";
        else if (*p == '<')
            out += "&#0060;";
        else if (*p == '>')
            out += "&#0062;";
        else
            out += *p;
    }
    return out;
}

std::string entryText(const char *name, const char *digest)
{
    std::string t = "<b>" + escaped(name) + "</b><br /><br />";
    if (digest)
        t += escaped(digest);
    return t;
}

std::string fileText(const char *name, const char *kind, const char *path)
{
    return "<b>" + escaped(name) + "</b><br /><br />" + escaped(str_tr("Kind")) + ":" + escaped(kind) + "<br />" +
           escaped(str_tr("Location")) + ":" + escaped(path);
}

std::string infoTitle(const char *name, const char *digest, bool iconView)
{
    if (iconView)
        return "<b>" + escaped(name) + "</b>: " + escaped(digest) + "<br /><br />";
    return "<b>" + escaped(name) + "</b><br /><br />";
}

// Says which entries a tag lists, by their flags. The groups overlap: an entry with both the
// palette and the audio flag is taken by tags 1 and 3. A number outside the tags takes nothing.
bool tagTakesFlags(int tag, t_atom_long flags)
{
    switch (tag) {
    case 0:
        return true;
    case 1:
        return (flags & OBJDATA_FLAG_PALETTE) != 0;
    case 2:
        // The tag for whatever is left over: entries with none of the flags that tags 3, 4 and 5
        // look for. A new group with its own flag would have to be added here too.
        return (flags & (OBJDATA_FLAG_QUERY | OBJDATA_FLAG_AUDIO | OBJDATA_FLAG_RAVLIX)) == 0;
    case 3:
        return (flags & OBJDATA_FLAG_AUDIO) != 0;
    case 4:
        return (flags & OBJDATA_FLAG_RAVLIX) != 0;
    case 5:
        return (flags & OBJDATA_FLAG_QUERY) != 0;
    default:
        return false;
    }
}

// Only 1 takes the singular: "1 Item", but "0 Items" and "2 Items".
std::string countText(long n) { return std::to_string(n) + " " + str_tr(n == 1 ? "Item" : "Items"); }

void rect(double out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = s_rect[i];
}

} // namespace kiv::explorer

// Start-up registers the class alone; its preferences (restored values are
// handed over when they are defined) and tag labels come with the first
// explorer.
extern "C" void explorer_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("explorer", M(explorer_new), M(explorer_free), sizeof(t_explorer), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, M(explorer_notify), "notify", A_CANT, 0);
    class_addmethod(c, M(explorer_show), "show", A_CANT, 0);
    class_addmethod(c, M(explorer_settarget), "settarget", A_CANT, 0);
    class_addmethod(c, M(explorer_linkaction), "linkaction", A_CANT, 0);
    class_addmethod(c, M(explorer_updatecommand), "updatecommand", A_CANT, 0);
    // The creator sets this attribute on a drawer's explorer. Until then the explorer behaves as
    // the floating one.
    class_addattr(c, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_explorer, ownerpatcherview))));
    // Ties each command name to the function that carries it out and the one that enables it. The
    // templates fix the view kind, the step or the setting for each row.
    struct Command {
        const char *name;
        method cmd, enabler;
    } const commands[] = {
        {"showdetails", M(showdetailsC), M(showdetailsE)},
        {"makeone", M(makeoneC), M(makeoneE)},
        {"help", M(helpC), M(selectedE)},
        {"reference", M(referenceC), M(selectedE)},
        {"viewbyicon", M(viewbyC<1>), M(viewbyE<1>)},
        {"viewbyname", M(viewbyC<2>), M(viewbyE<2>)},
        {"iconzoomin", M(zoomC<1>), M(zoominE)},
        {"iconzoomout", M(zoomC<-1>), M(zoomoutE)},
        {"explorer_option_createobjectbox", M(optionC<&s_createobjectbox, false, false>),
         M(optionE<&s_createobjectbox, false>)},
        {"explorer_option_hideaftercreate", M(optionC<&s_hideaftercreate, true, false>),
         M(optionE<&s_hideaftercreate, true>)},
        {"explorer_option_movebelowtarget", M(optionC<&s_movebelowtarget, true, false>),
         M(optionE<&s_movebelowtarget, true>)},
        {"explorer_option_listexamples", M(optionC<&s_listexamples, false, true>),
         M(optionE<&s_listexamples, false>)},
    };
    for (const Command &k : commands)
        class_addcommand(c, k.cmd, k.enabler, nullptr, k.name);
    class_register(CLASS_BOX, c);
    // Stored last, so after a failed class_new it is still null and a later call can try again.
    s_class = c;
}
