// The documentation sidebar: a locked patcher of its own (name, digest,
// reference list, filter, operators link, details) that follows the
// selection of the patcher view shown in the owner's window, with a back and
// forward history. Every text taken from a name, a digest or a path is
// escaped before it becomes markup, and markup is composed in strings.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <algorithm>
#include <deque>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/refbarwindow_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/docwindows.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// Most of the methods work on this shared state. A box pointer is null while its box does not
// exist, and the make functions use that to create a box once and reuse it for later pages. Which
// page is showing follows from objectname and classinfo: both set means an object page, both null
// together with a namespace other than "box" means the operator list.
struct t_refbarwindow {
    t_object ob;
    t_object *patcher;
    t_object *view;
    t_object *refbar;
    t_object *kivobject;
    // The view whose selection is followed. It can differ from ownerpatcherview, because
    // activeWindow prefers the owner's current tab view.
    t_object *trackedview;
    // Filled by the owner view's getholder and compared with the active window in activeWindow. It
    // stays null in a sidebar created without an owner.
    t_object *ownerholder;
    t_object *namebox, *commentbox, *panelbox, *searchbox, *operatorsbox, *detailsbox;
    // Set between startdrag and enddrag. Selection changes are ignored meanwhile, and one check
    // runs when the drag ends.
    char dragging;
    char showdetails;
    // Holds the name after objname2objname, so comparisons against it must convert their side
    // first. Null while the operator list shows.
    symbol *objectname;
    symbol *classnamespace;
    t_dictionary *classinfo;
    // Left, top, width and height of the sidebar's view. It starts with the values from
    // makePatcher, so boxes can be sized before a view exists, and layout replaces them with the
    // measured ones.
    double rect[4];
    // Both history lists keep the most recent entry at the front. Entries are object names, or the
    // symbol "operators" for the operator list.
    std::deque<symbol *> *back;
    std::deque<symbol *> *forward;
    // Raised by stepHistory only while it shows an entry; they tell addToHistory which list
    // receives the page being left.
    char goingback, goingforward;
    t_object *ownerpatcherview;
    // Set once the tracked view is known while the sidebar's own view was not
    // yet showing: its selection is checked when the view first shows.
    char checkpending;
    // Lets freeWindow do its work once, even if it is entered again.
    char freed;
};

t_class *s_class = nullptr;

// Null and a symbol with no characters count as the same thing here, so callers need one test.
bool empty(symbol *s) { return !s || !s->name[0]; }

// The result is null when nothing is bound to the symbol, so callers test it before use.
t_object *kivObject() { return S("kiv")->thing; }

// The font name is spliced into attribute text, so it goes through the quoting helper first; a
// name with spaces could otherwise be read as several values.
std::string quotedFont() { return kiv::toolwindow::quotedWhenNeeded(kiv::toolwindow::systemFontName()); }

// A box made in the window's patcher from its attribute text; names never
// become attribute text (they are added to the dictionary as symbols).
t_object *newBox(t_object *patcher, t_dictionary *box)
{
    // Without a patcher the dictionary is freed here. Callers can therefore pass a fresh
    // dictionary_sprintf result straight in and test just the returned box.
    if (!patcher || !box)
        return box ? (object_free(box), nullptr) : nullptr;
    return kiv::toolwindow::newBox(patcher, box);
}

// Does nothing before the view exists; until then a box keeps the patching_rect it was created
// with.
void place(t_refbarwindow *x, t_object *box, double l, double t, double w, double h)
{
    if (!box || !x->view)
        return;
    t_rect r{l, t, w, h};
    jbox_set_rect_for_view(box, x->view, &r);
}

// Ties a markup element to the message its click sends. With the format "object %s" the listener
// receives "object" followed by a name, which is the shape linkactionM checks for. The four
// numbers are handed on in order as they are.
void defineElement(t_object *box, const char *name, const char *format, long a, long b, long c, long d)
{
    t_atom av[6];
    atom_setsym(av, S(name));
    atom_setsym(av + 1, S(format));
    atom_setlong(av + 2, a);
    atom_setlong(av + 3, b);
    atom_setlong(av + 4, c);
    atom_setlong(av + 5, d);
    object_method_typed(box, S("define_element"), 6, av, nullptr);
}

// The message name must match a method registered in refbarwindow_initclass, since that is how a
// click in the box comes back to this window.
void listenTo(t_refbarwindow *x, t_object *box, const char *message)
{
    object_attr_setobj(box, S("listener"), &x->ob);
    object_attr_setsym(box, S("listenermessage"), S(message));
}

// Replaces a markup box's text by text.
void setMarkup(t_object *box, const std::string &text)
{
    if (!box)
        return;
    // prepend2 puts its text ahead of what the box holds, so the old text has to be cleared first
    // or it would remain below the new one.
    object_attr_setsym(box, S("text"), S(""));
    object_method(box, S("prepend2"), text.c_str());
}

// Goes from the view to its patcher to the patcher's namespace. A null view, a missing patcher and
// an empty namespace each end in "box", so the result is never null and can be compared directly
// with S("box").
symbol *classnamespaceOf(t_object *view)
{
    t_object *patcher = view ? static_cast<t_object *>(object_attr_getobj(view, S("patcher"))) : nullptr;
    symbol *ns = patcher ? object_attr_getsym(patcher, S("classnamespace")) : nullptr;
    return empty(ns) ? S("box") : ns;
}

// Comparing pointers is enough because gensym returns the same symbol for equal strings.
symbol *objname2objname(symbol *name) { return name == S("jpatcher") ? S("patcher") : name; }

t_dictionary *classInfo(symbol *ns, symbol *name)
{
    return empty(name) ? nullptr : object_refpage_get_class_info_fromclassname_ex(ns, name);
}

// ---- boxes ----

void makeNameBox(t_refbarwindow *x, double l, double t, double w, double h)
{
    // An existing box is kept, so the position arguments matter only on first creation and layout
    // moves the box later. The name takes two thirds of the width and leaves the last third to the
    // filter: at a width of 250 that is about 166.67 and 83.33.
    if (x->namebox)
        return;
    const std::string font = quotedFont();
    x->namebox = newBox(x->patcher, dictionary_sprintf("@kivclass markup @fontsize 20 @fontname %s @patching_rect %.2f "
                                                       "%.2f %.2f %.2f @border 2 @noviewport 1 @linkcolor 0 0 0 1",
                                                       font.c_str(), l, t, 2 * w / 3, h + 2));
    if (!x->namebox)
        return;
    // A click on the name arrives at linkshowdescriptionM, which brings back the class description
    // after an entry's details have replaced it.
    defineElement(x->namebox, "o", "object %s", 1, 0, 0, 0);
    listenTo(x, x->namebox, "linkshowdescription");
}

// With link set the name is wrapped in the clickable element defined in makeNameBox; the operator
// list passes false and gets plain text. The name is escaped in both cases, and a null name shows
// as nothing.
void setName(t_refbarwindow *x, symbol *name, bool link)
{
    if (!x->namebox)
        return;
    const char *n = name ? name->name : "";
    setMarkup(x->namebox, link ? "<o>" + kiv::docwin::escapeMarkup(n) + "</o> " : kiv::docwin::escapeMarkup(n));
}

// The height also serves as the vertical offset, because the comment sits right below the name
// row: a height of 24 gives a top of 26, the value layout uses too.
void makeCommentBox(t_refbarwindow *x, double l, double w, double h)
{
    if (x->commentbox)
        return;
    const std::string font = quotedFont();
    x->commentbox = newBox(x->patcher,
                           dictionary_sprintf("@kivclass comment @fontsize 11 @fontname %s @patching_rect %.2f %.2f "
                                              "%.2f %.2f",
                                              font.c_str(), l, h + 2, w, h));
}

void setComment(t_refbarwindow *x, symbol *text)
{
    if (!x->commentbox)
        return;
    t_atom a;
    // A missing digest is sent as an empty text so that the comment of the previous page does not
    // stay.
    atom_setsym(&a, text ? text : S(""));
    object_method_typed(x->commentbox, S("set"), 1, &a, nullptr);
}

// Gives the lower edge of the comment, below which the reference list starts. The box is measured
// in the view if there is one, otherwise by its patching_rect. With no comment box the default
// rectangle gives 26 + 24 = 50.
double commentBottom(t_refbarwindow *x)
{
    t_rect r{0, 26, 0, 24};
    if (x->commentbox && x->view)
        jbox_get_rect_for_view(x->commentbox, x->view, &r);
    else if (x->commentbox)
        object_attr_get_rect(x->commentbox, S("patching_rect"), &r);
    return r.y + r.height;
}

// The pointer is taken by reference so that the member itself becomes null and the matching make
// function can build the box again. Detaching comes first, so this window no longer listens to the
// box while it is being deleted.
void freeBox(t_refbarwindow *x, t_object *&box)
{
    if (!box)
        return;
    object_detach_byptr(x, box);
    if (x->patcher)
        jpatcher_deleteobj(x->patcher, box);
    box = nullptr;
}

// Unlike the other boxes, the list is rebuilt for each page, because its object name and namespace
// are given at creation. The comment box must already be in place, since the top is measured from
// it. With a view height of 600 and a comment ending at 50, the top is 52 and the height 600 - 52
// - 120 = 428, which leaves the lower 120 to the details.
void makeRefbar(t_refbarwindow *x, symbol *name, double l, double w)
{
    freeBox(x, x->refbar);
    const double top = commentBottom(x) + 2;
    t_dictionary *d = dictionary_sprintf("@kivclass refbar @patching_rect %.2f %.2f %.2f %.2f", l, top, w,
                                         x->rect[3] - top - 120);
    if (!d)
        return;
    dictionary_appendsym(d, S("objectname"), name ? name : S(""));
    dictionary_appendsym(d, S("classnamespace"), empty(x->classnamespace) ? S("box") : x->classnamespace);
    x->refbar = newBox(x->patcher, d);
    // Being attached is what brings changes of the list's selecteditem to notifyM, and from there
    // to entryDetails. The new box needs this again after each rebuild.
    if (x->refbar)
        object_attach_byptr_register(x, x->refbar, CLASS_BOX);
}

void makeSearchBox(t_refbarwindow *x, double l, double t, double w, double h)
{
    if (x->searchbox)
        return;
    const std::string font = quotedFont();
    x->searchbox = newBox(x->patcher, dictionary_sprintf("@kivclass searchentry @emptytext \"filter\" @patching_rect "
                                                         "%.6f %.6f %.6f %.6f @fontname %s @fontsize 11.6 "
                                                         "@output_on_keypress 1 @repetitious 1 @deboss 1 @indent 3",
                                                         l + 2 * w / 3, t + 1, w / 3, h - 2, font.c_str()));
    // The attachment delivers the searchtext notices that notifyM turns into a filter on the
    // reference list.
    if (x->searchbox)
        object_attach_byptr_register(x, x->searchbox, CLASS_BOX);
}

void makeOperatorsLink(t_refbarwindow *x, double l, double t, double w, double h)
{
    // The link exists only for namespaces other than "box", as those are the ones setOperators can
    // list. An existing link is kept.
    if (empty(x->classnamespace) || x->classnamespace == S("box") || x->operatorsbox)
        return;
    const std::string font = quotedFont();
    // Centres a link counted as 60 wide in the right-hand third. At w = 250 the third is 83.33,
    // the inset (83.33 - 60) / 2 = 11.67 and the left edge about 178.33. At widths of 180 or less,
    // max keeps the inset at 0 so the link does not slide under the name.
    const double left = l + 2 * w / 3 + std::max(0.0, (w / 3 - 60) / 2);
    x->operatorsbox = newBox(x->patcher,
                             dictionary_sprintf("@kivclass markup @fontsize 12.5 @fontname %s @patching_rect %.2f "
                                                "%.2f %.2f %.2f @border 2 @noviewport 1 @linkcolor 0 0 0 1",
                                                font.c_str(), left, t + h + 1, w / 3, h));
    if (!x->operatorsbox)
        return;
    defineElement(x->operatorsbox, "m", "operators", 1, 0, 1, 0);
    listenTo(x, x->operatorsbox, "linkshowoperators");
    setMarkup(x->operatorsbox, "<m>operators</m> ");
}

void initDetails(t_refbarwindow *x)
{
    if (!x->detailsbox)
        return;
    // Run when the box is made and again from setDetails when reinit is set, so it has to be
    // repeatable on the same box.
    listenTo(x, x->detailsbox, "linkaction");
    defineElement(x->detailsbox, "o", "object %s", 1, 0, 0, 1);
    defineElement(x->detailsbox, "m", "message %s", 0, 0, 1, 0);
}

void makeDetails(t_refbarwindow *x, double l, double w)
{
    if (x->detailsbox)
        return;
    const std::string font = quotedFont();
    // The details are anchored to the bottom edge: at a height of 600 the box runs from 481 to
    // 600.
    const double h = x->rect[3];
    x->detailsbox = newBox(x->patcher,
                           dictionary_sprintf("@kivclass markup @fontsize 12.5 @border 8 @fontname %s @patching_rect "
                                              "%.2f %.2f %.2f %.2f @bgcolor 0.87 0.894 0.917 1.",
                                              font.c_str(), l, h - 119, w, 119.0));
    initDetails(x);
    if (!x->panelbox)
        x->panelbox = newBox(x->patcher, dictionary_sprintf("@kivclass panel @border 1 @bordercolor 0.5 0.5 0.5 1.0 "
                                                            "@rounded 0 @patching_rect %.2f %.2f %.2f %.2f",
                                                            l, h - 118, w + 1, 120.0));
    // The panel frames the details from behind: made last, it would cover them.
    if (x->detailsbox)
        jbox_bringtofront(x->detailsbox);
}

// The description of d: its markup description unless empty, else its
// plain description, else its digest.
symbol *descriptionOf(t_dictionary *d)
{
    // The markup form counts as empty when it equals the bare element, with or without a trailing
    // blank. The later two lookups skip just a missing or null symbol, so a description with no
    // characters is still returned. The pointer is reset before each lookup so that a failed one
    // cannot leave an earlier value behind.
    symbol *s = nullptr;
    if (dictionary_getsym(d, S("description_xml"), &s) == 0 && s && s != S("<description></description>") &&
        s != S("<description></description> "))
        return s;
    s = nullptr;
    if (dictionary_getsym(d, S("description"), &s) == 0 && s)
        return s;
    s = nullptr;
    if (dictionary_getsym(d, S("digest"), &s) == 0 && s)
        return s;
    return nullptr;
}

// Puts the description of d in the box and, if a name is given, a heading above it. With
// objectHeading the heading is a link that linkactionM answers by showing that object; otherwise
// it is just bold, for entries that are not objects themselves. Pass a null name when the name box
// already shows the title.
void setDetails(t_refbarwindow *x, t_dictionary *d, symbol *name, bool reinit, bool objectHeading)
{
    if (reinit)
        initDetails(x);
    if (x->detailsbox) {
        symbol *desc = d ? descriptionOf(d) : nullptr;
        // No dictionary or no description clears the box instead of leaving the previous text.
        object_attr_setsym(x->detailsbox, S("text"), desc ? desc : S(""));
    }
    if (!name)
        return;
    if (!x->detailsbox) {
        object_post(&x->ob, "missing details in setdetails");
        return;
    }
    // The heading goes in after the text, because setting the text attribute replaces the whole
    // content.
    const std::string n = kiv::docwin::escapeMarkup(name->name);
    const std::string heading = objectHeading ? "<o>" + n + "</o><br />" : "<b>" + n + "</b><br />";
    object_method(x->detailsbox, S("prepend2"), heading.c_str());
}

// The text is taken as finished markup, so a caller must escape names before putting them in.
void setDetailsText(t_refbarwindow *x, const std::string &text)
{
    if (!x->detailsbox)
        return;
    object_method_typed(x->detailsbox, S("set"), 0, nullptr, nullptr);
    object_method(x->detailsbox, S("prepend2"), text.c_str());
}

// ---- showing ----

void addToHistory(t_refbarwindow *x)
{
    // Has to run before the state changes, since it records the page being left. An object counts
    // only if it had class info; failing that, a namespace other than "box" is recorded as the
    // operator list. On the first page of a new sidebar neither applies and nothing is stored.
    symbol *entry = nullptr;
    if (!empty(x->objectname) && x->classinfo)
        entry = x->objectname;
    else if (!empty(x->classnamespace) && x->classnamespace != S("box"))
        entry = S("operators");
    if (!entry)
        return;
    // Say A, B and C were shown in turn, so back holds B, A. Going back takes out B and puts C in
    // forward. Going forward again takes out C, puts B in back and leaves the rest of forward
    // alone. Choosing D from B instead puts B in back and empties forward.
    if (x->goingback) {
        x->forward->push_front(entry);
        return;
    }
    x->back->push_front(entry);
    if (!x->goingforward)
        x->forward->clear();
}

// The namespace is read from the owner view at each call, so ownerpatcherview must be set
// beforehand; without an owner it is "box".
void setObject(t_refbarwindow *x, symbol *name)
{
    x->objectname = objname2objname(name);
    x->classnamespace = classnamespaceOf(x->ownerpatcherview);
    x->classinfo = classInfo(x->classnamespace, x->objectname);
    // The converted name is tried first and the name as given second, while objectname keeps the
    // converted form either way.
    if (!x->classinfo)
        x->classinfo = classInfo(x->classnamespace, name);
}

// Shows the page of one object: record the old page, switch the state, then create or refill the
// boxes. Callers that already have a view follow up with layout.
void showObject(t_refbarwindow *x, symbol *name)
{
    // Both sides are in converted form, so asking for "jpatcher" while "patcher" shows does
    // nothing. Selecting the same object again thus adds no history entry and rebuilds no list.
    if (!name || objname2objname(name) == x->objectname)
        return;
    addToHistory(x);
    setObject(x, name);
    // A name without class info leaves the boxes as they are, although objectname has already
    // changed.
    if (!x->classinfo)
        return;
    symbol *digest = nullptr;
    // The return value can be ignored: if there is no digest the pointer stays null, and
    // setComment turns that into an empty text.
    dictionary_getsym(x->classinfo, S("digest"), &digest);
    const double w = x->rect[2], h = 24;
    makeNameBox(x, 0, 0, w, h);
    setName(x, name, true);
    // The comment comes before the list because makeRefbar places the list by the comment's lower
    // edge.
    makeCommentBox(x, 0, w, h);
    setComment(x, digest);
    makeRefbar(x, name, 0, w);
    makeSearchBox(x, 0, 0, w, h);
    makeOperatorsLink(x, 0, 0, w, h);
    makeDetails(x, 0, w);
    // No heading is passed, as the name box above already shows the object's name.
    setDetails(x, x->classinfo, nullptr, true, false);
}

// Places the boxes for the view's current size. It is called after page changes, when the view's
// rect or visibility changes and when showdetails is set. If the view cannot report its rectangle,
// the last known one is used.
void layout(t_refbarwindow *x)
{
    if (!x->view)
        return;
    t_rect r{};
    if (patcherview_get_rect(x->view, &r) == 0) {
        x->rect[0] = r.x;
        x->rect[1] = r.y;
        x->rect[2] = r.width;
        x->rect[3] = r.height;
    }
    const double W = x->rect[2], H = x->rect[3];
    place(x, x->namebox, 3, 0, 2 * W / 3 - 3, 24);
    place(x, x->commentbox, 0, 26, W, 24);
    // Read after the comment has been placed, since the list follows its actual bottom. With H =
    // 600 and B = 50 the list starts at 52 and is 600 - 50 - 120 = 430 high, ending at 482,
    // exactly where the panel begins.
    const double B = commentBottom(x);
    place(x, x->refbar, 0, B + 2, W, H - B - (x->showdetails ? 120 : 0));
    place(x, x->searchbox, 2 * W / 3, 1, W / 3, 22);
    place(x, x->operatorsbox, 2 * W / 3 + std::max(0.0, (W / 3 - 60) / 2), 25, W / 3, 22);
    // The two boxes are hidden, not deleted, so their text is still there when the details are
    // turned on again.
    for (t_object *b : {x->panelbox, x->detailsbox})
        if (b)
            object_attr_setlong(b, S("hidden"), x->showdetails ? 0 : 1);
    if (x->showdetails) {
        place(x, x->panelbox, 0, H - 118, W + 1, 120);
        place(x, x->detailsbox, 0, H - 117, W, 119);
    }
}

// The dictionary bound to the class namespace symbol, or null.
t_dictionary *operatorsDictionary(symbol *ns)
{
    // A symbol can be bound to an object of another class, so the class name has to match before
    // the cast.
    t_object *o = ns ? ns->thing : nullptr;
    return o && object_classname(o) == S("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// Fills the boxes with the operator list of the owner's namespace. It needs an owner view, a
// namespace other than "box" and a dictionary bound to that namespace; if one is missing, the
// boxes stay as they are. With filter set, an empty filter text is applied once the list is built.
void setOperators(t_refbarwindow *x, bool filter)
{
    if (!x->ownerpatcherview)
        return;
    x->classnamespace = classnamespaceOf(x->ownerpatcherview);
    if (x->classnamespace == S("box"))
        return;
    t_dictionary *d = operatorsDictionary(x->classnamespace);
    if (!d)
        return;
    const double w = x->rect[2], h = 24;
    makeNameBox(x, 0, 0, w, h);
    setName(x, S("operators"), false);
    makeCommentBox(x, 0, w, h);
    setComment(x, S("operator list"));
    // The list is created without an object name and gets its content from the namespace
    // dictionary through dictionary_categories.
    makeRefbar(x, S(""), 0, w);
    if (x->refbar)
        object_method(x->refbar, S("dictionary_categories"), d);
    makeSearchBox(x, 0, 0, w, h);
    // The link would lead to the page already showing. makeOperatorsLink creates it again when the
    // next object page is shown.
    freeBox(x, x->operatorsbox);
    makeDetails(x, 0, w);
    setDetailsText(x, "");
    if (filter && x->refbar)
        object_method(x->refbar, S("perform_filter_contains"), S(""));
}

void showOperators(t_refbarwindow *x)
{
    // The old page is recorded while objectname and classinfo still describe it. Clearing both
    // afterwards makes entryDetails treat entries as operators and makes the next addToHistory
    // store "operators".
    addToHistory(x);
    x->objectname = nullptr;
    x->classinfo = nullptr;
    setOperators(x, true);
}

void stepHistory(t_refbarwindow *x, bool back)
{
    std::deque<symbol *> &from = back ? *x->back : *x->forward;
    if (from.empty())
        return;
    // The entry is removed before it is shown, because showing it calls addToHistory, which adds
    // the page being left to the opposite list.
    symbol *entry = from.front();
    from.pop_front();
    // The flag is up only while the entry is being shown; left set, it would make later ordinary
    // navigation count as a history step.
    char &going = back ? x->goingback : x->goingforward;
    going = 1;
    if (entry == S("operators")) {
        showOperators(x);
    } else {
        showObject(x, entry);
        layout(x);
    }
    going = 0;
}

// ---- following ----

bool visible(t_object *view) { return view && object_attr_getlong(view, S("visible")) != 0; }

// Turns the selection of the tracked view into a page. While the sidebar's own view is hidden the
// work is put off through checkpending, and notifyM calls again once the view reports a change of
// rect or visible.
void checkSelection(t_refbarwindow *x)
{
    if (!visible(x->view) || !x->trackedview) {
        x->checkpending = x->trackedview ? 1 : 0;
        return;
    }
    x->checkpending = 0;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x->trackedview, S("selectedboxes"), &ac, &av);
    const long count = av ? ac : 0;
    // Just a single selected object leads to a page; several selected boxes give null here, and
    // the current page stays.
    t_object *box = count == 1 && atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    // The atoms belong to the caller and are released here; the box pointer has already been
    // copied out.
    if (av)
        sysmem_freeptr(av);
    // With nothing selected, a namespace other than "box" goes back to its operator list, while an
    // ordinary patcher keeps the last page.
    if (count == 0) {
        if (classnamespaceOf(x->ownerpatcherview) != S("box"))
            showOperators(x);
        return;
    }
    if (!box)
        return;
    t_object *o = jbox_get_object(box);
    symbol *cls = o ? object_classname(o) : nullptr;
    if (!cls)
        return;
    // Finds a better name than the bare class. A subpatcher is asked for its help name, other
    // boxes for their description attribute. If that is empty or equals the class name, the class
    // name is used; a subpatcher without a help name thus arrives as "jpatcher", which setObject
    // turns into "patcher".
    symbol *candidate = nullptr;
    if (cls == S("jpatcher")) {
        // Filled with zeros, so the buffer reads as an empty name if the method writes nothing.
        std::string buffer(MAX_PATH_CHARS, '\0');
        object_method(o, S("helpname"), buffer.data());
        candidate = S(buffer.c_str());
    } else {
        candidate = object_attr_getsym(box, S("description"));
    }
    symbol *name = !empty(candidate) && candidate != cls ? candidate : cls;
    showObject(x, name);
    layout(x);
}

// The old view is detached before the pointer is replaced, so notices come from one tracked view
// at a time. The check at the end shows what is already selected without waiting for a change.
void setTracked(t_refbarwindow *x, t_object *view)
{
    if (x->trackedview)
        object_detach_byptr(x, x->trackedview);
    x->trackedview = view;
    if (view)
        object_attach_byptr_register(x, view, CLASS_NOBOX);
    checkSelection(x);
}

// Starts tracking when the owner's window becomes active. The sidebar's own window and windows
// other than the owner's are ignored, so clicking in the sidebar does not end the tracking.
// Without an owner view nothing is tracked.
void activeWindow(t_refbarwindow *x, t_object *window)
{
    t_object *view = window ? static_cast<t_object *>(object_method(window, S("getassoc"))) : nullptr;
    if (!window || (view && view == x->view) || !x->ownerpatcherview || (view && view == x->trackedview) ||
        window != x->ownerholder)
        return;
    // An owner with tabs is followed through the tab that is showing; if it reports none, the
    // owner view itself is used.
    auto *current = static_cast<t_object *>(object_method(x->ownerpatcherview, S("currenttabpatcherview")));
    setTracked(x, current ? current : x->ownerpatcherview);
}

// ---- methods ----

t_object *makePatcherView(t_refbarwindow *x, long flag)
{
    // An earlier view is replaced. It is detached and the member cleared before the free, so
    // nothing reached during the free finds the old pointer.
    if (x->view) {
        object_detach_byptr(x, x->view);
        t_object *old = x->view;
        x->view = nullptr;
        object_free(old);
    }
    if (!x->patcher)
        return nullptr;
    t_atom av[2];
    atom_setobj(av, x->patcher);
    atom_setsym(av + 1, S(""));
    // The flag decides whether the second argument is passed: the constructor uses 1 for a sidebar
    // without an owner and 0 for one with an owner.
    x->view = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("patcherview"), flag ? 2 : 1, av));
    if (x->view) {
        // Notices about rect and visible arrive through this attachment; notifyM answers them with
        // layout and any pending selection check.
        object_attach_byptr_register(x, x->view, CLASS_NOBOX);
        object_attr_setobj(x->view, S("owner"), &x->ob);
    }
    return x->view;
}

void *makepatcherviewM(t_refbarwindow *x, long flag) { return makePatcherView(x, flag); }

// Handles clicks in the details. "object" with a name shows that object's page, while "link"
// passes the atoms after the first word, as key and value pairs, to refbarwindow_showdoc.
void linkactionM(t_refbarwindow *x, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return;
    if (atom_getsym(av) == S("object") && ac >= 2 && atom_gettype(av + 1) == A_SYM) {
        showObject(x, atom_getsym(av + 1));
        layout(x);
    } else if (atom_getsym(av) == S("link")) {
        refbarwindow_showdoc(&x->ob, ac - 1, av + 1);
    }
}

// Puts the class description back after an entry's details replaced it. On the operator list
// classinfo is null and the click does nothing.
void linkshowdescriptionM(t_refbarwindow *x, long ac, t_atom *av)
{
    if (ac >= 1 && av && atom_getsym(av) == S("object") && x->detailsbox && x->classinfo)
        setDetails(x, x->classinfo, nullptr, true, false);
}

void linkshowoperatorsM(t_refbarwindow *x, long ac, t_atom *av)
{
    if (ac >= 1 && av && atom_getsym(av) == S("operators"))
        showOperators(x);
}

void showdocM(t_refbarwindow *x, long ac, t_atom *av) { refbarwindow_showdoc(&x->ob, ac, av); }

// A dictionary entry of d that is a dictionary, or null.
t_dictionary *subdictionary(t_dictionary *d, symbol *key)
{
    t_object *o = nullptr;
    if (!d || !key || dictionary_getdictionary(d, key, &o) != 0 || !o)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

// Shows the details of the entry selected in the list. The selecteditem value holds the section
// first and the entry second. On an object page the entry is looked up under its section in
// classinfo; on the operator list the entry is itself a class name and the section is not used.
void entryDetails(t_refbarwindow *x)
{
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x->refbar, S("selecteditem"), &ac, &av);
    symbol *section = av && ac >= 1 ? atom_getsym(av) : nullptr;
    symbol *entry = av && ac >= 2 ? atom_getsym(av + 1) : nullptr;
    // The symbols stay valid after this, since they live in the symbol table and not in the freed
    // atoms.
    if (av)
        sysmem_freeptr(av);
    if (empty(entry))
        return;
    if (x->classinfo) {
        t_dictionary *sd = subdictionary(x->classinfo, section);
        if (!sd)
            return;
        // Entries of this section name other things to read, so the details come from the entry's
        // own class info, with a heading that links to it. If no class has that name, the entry is
        // treated as a document and a hint is shown.
        if (section == S("seealsos")) {
            if (!dictionary_hasentry(sd, entry))
                return;
            symbol *ns = object_attr_getsym(x->refbar, S("classnamespace"));
            if (t_dictionary *info = classInfo(empty(ns) ? S("box") : ns, entry)) {
                setDetails(x, info, entry, false, true);
            } else {
                std::string text = str_tr("<b>%s</b><br />Double-click to view the document");
                // The name is put in by hand and the translated text is not used as a printf
                // format, so a translation without the placeholder merely shows no name.
                const auto at = text.find("%s");
                if (at != std::string::npos)
                    text.replace(at, 2, kiv::docwin::escapeMarkup(entry->name));
                setDetailsText(x, text);
            }
        } else if (t_dictionary *ed = subdictionary(sd, entry)) {
            setDetails(x, ed, entry, false, false);
        }
    } else if (!empty(x->classnamespace) && x->classnamespace != S("box")) {
        if (t_dictionary *info = classInfo(x->classnamespace, entry))
            setDetails(x, info, entry, false, true);
    }
}

void freeWindow(t_refbarwindow *x);

// Receives notices from the objects this window is attached to, told apart by sender and message.
// For attr_modified, data is the attribute object and its name is asked for; for searchtext it is
// an atom.
void notifyM(t_refbarwindow *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free")) {
        // The patcher tells "free" with the box for each box it lets go of.
        if (sender == x->patcher && x->patcher && data) {
            // Forgets the box that is going away, so nothing uses the old pointer and the make
            // functions can create the box anew.
            for (t_object **b : {&x->refbar, &x->namebox, &x->commentbox, &x->panelbox, &x->searchbox,
                                 &x->operatorsbox, &x->detailsbox})
                if (*b == data)
                    *b = nullptr;
        } else if (sender == x->patcher && x->patcher) {
            // The patcher itself is going, and this window goes with it. The pointers are cleared
            // before object_free so that freeWindow finds no patcher to free a second time and no
            // boxes to detach. Nothing may touch x after that call, hence the return that follows.
            object_detach_byptr(x, x->patcher);
            if (x->view)
                object_detach_byptr(x, x->view);
            if (x->searchbox)
                object_detach_byptr(x, x->searchbox);
            x->patcher = nullptr;
            x->view = nullptr;
            x->refbar = x->namebox = x->commentbox = x->panelbox = x->searchbox = x->operatorsbox = x->detailsbox =
                nullptr;
            object_free(&x->ob);
        } else if (sender == x->trackedview) {
            x->trackedview = nullptr;
        } else if (sender == x->view) {
            x->view = nullptr;
        } else if (sender == x->kivobject) {
            x->kivobject = nullptr;
        }
        return;
    }
    if (msg == S("attr_modified")) {
        auto *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        if (sender == x->kivobject && name == S("activewindow")) {
            // The window is read from the attribute now, because the notice says only that it
            // changed.
            activeWindow(x, static_cast<t_object *>(object_attr_getobj(x->kivobject, S("activewindow"))));
        } else if (sender == x->trackedview && name == S("selectedboxes") && !x->dragging) {
            checkSelection(x);
        } else if (sender == x->view && (name == S("rect") || name == S("visible"))) {
            layout(x);
            // This is where a selection check put off by checkSelection is made up for; it stays
            // pending if the view is still not visible.
            if (x->checkpending)
                checkSelection(x);
        } else if (x->refbar && sender == x->refbar && name == S("selecteditem")) {
            entryDetails(x);
        }
        return;
    }
    if (sender == x->trackedview && msg == S("startdrag")) {
        x->dragging = 1;
    } else if (sender == x->trackedview && msg == S("enddrag")) {
        x->dragging = 0;
        checkSelection(x);
    } else if (sender == x->searchbox && msg == S("searchtext") && x->refbar) {
        // Missing data and a null symbol are both passed on as an empty filter text.
        symbol *text = data ? atom_getsym(static_cast<t_atom *>(data)) : S("");
        object_method(x->refbar, S("perform_filter_contains"), text ? text : S(""));
    }
}

// ---- commands ----

bool boxNamespace(t_refbarwindow *x) { return x->refbar && x->classnamespace == S("box"); }

// Tells whether a command is available now. handled is set to 1 for the four commands known here
// and to 0 for others; it may be null. Help and reference need an object list in the "box"
// namespace, back and forward a history entry in their direction.
t_atom_long updatecommandM(t_refbarwindow *x, symbol *cmd, long *handled)
{
    if (handled)
        *handled = 1;
    if (cmd == S("refbar_help") || cmd == S("refbar_ref"))
        return boxNamespace(x) ? 1 : 0;
    if (cmd == S("refbar_back"))
        return x->back->empty() ? 0 : 1;
    if (cmd == S("refbar_fwd"))
        return x->forward->empty() ? 0 : 1;
    if (handled)
        *handled = 0;
    return 0;
}

void refbarHelpM(t_refbarwindow *x)
{
    // Tests the namespace itself, as the message can arrive without updatecommand having been
    // asked.
    if (boxNamespace(x) && !empty(x->objectname))
        classname_openhelp(x->objectname->name);
}
void refbarRefM(t_refbarwindow *x)
{
    if (boxNamespace(x) && !empty(x->objectname))
        classname_openrefpage(x->objectname->name);
}
void refbarBackM(t_refbarwindow *x) { stepHistory(x, true); }
void refbarFwdM(t_refbarwindow *x) { stepHistory(x, false); }

// Returns 1 and changes nothing when no value is given. Otherwise the value is reduced to 0 or 1
// and layout applies it at once, giving the list the freed space or taking it back.
t_atom_long showdetailsSet(t_refbarwindow *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return 1;
    x->showdetails = atom_getlong(av) ? 1 : 0;
    layout(x);
    return 0;
}

// ---- lifetime ----

t_object *makePatcher(t_refbarwindow *x)
{
    // These defaults size the first boxes, which the constructor can create before a view exists
    // to be measured.
    x->rect[0] = 600;
    x->rect[1] = 100;
    x->rect[2] = 250;
    x->rect[3] = 600;
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title Documentation @bgcolor %.6f %.6f %.6f "
                                         "%.6f @presentation 0 @toolbarid refbarwindow",
                                         x->rect[0], x->rect[1], x->rect[2], x->rect[3], 0.9, 0.9, 0.9, 1.0);
    return kiv::toolwindow::newOwnedPatcher(d, &x->ob);
}

// The first atom may give an object name and the third the owner's patcher view. Without an owner
// the sidebar gets a view and is shown through vis; with one, the view is made but not shown here.
void *refbarwindowNew(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_refbarwindow *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    symbol *name = ac >= 1 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    t_object *owner = ac >= 3 && atom_gettype(av + 2) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + 2)) : nullptr;
    t_object *kiv = kivObject();
    t_object *active = kiv ? static_cast<t_object *>(object_attr_getobj(kiv, S("activewindow"))) : nullptr;
    x->showdetails = 1;
    x->back = new std::deque<symbol *>;
    x->forward = new std::deque<symbol *>;
    x->goingback = x->goingforward = 0;
    x->ownerpatcherview = nullptr;
    x->kivobject = x->trackedview = x->ownerholder = nullptr;
    x->patcher = makePatcher(x);
    // Must be set before the first page is built, because the class namespace is read from the
    // owner view.
    x->ownerpatcherview = owner;
    if (!empty(name)) {
        showObject(x, name);
        if (!owner) {
            makePatcherView(x, 1);
            if (x->patcher)
                object_method(x->patcher, S("vis"));
        }
    }
    if (owner) {
        // With an owner but no object, the sidebar opens on the operator list if the owner's
        // namespace has one.
        if (empty(name))
            setOperators(x, false);
        x->classnamespace = classnamespaceOf(owner);
        makePatcherView(x, 0);
        // Fills in ownerholder, which activeWindow below compares with the active window; asked
        // later, the first call could not match.
        object_method(owner, S("getholder"), &x->ownerholder);
    } else if (empty(name)) {
        makePatcherView(x, 1);
        if (x->patcher)
            object_method(x->patcher, S("vis"));
    }
    if (kiv) {
        // Changes of the active window reach notifyM through this attachment.
        object_attach_byptr_register(x, kiv, CLASS_NOBOX);
        x->kivobject = kiv;
    }
    // Covers an owner window that is already active, for which no change notice would come.
    activeWindow(x, active);
    return x;
}

void freeWindow(t_refbarwindow *x)
{
    if (x->freed)
        return;
    // Set before the rest, so that a second entry during the frees below returns at once.
    x->freed = 1;
    // Detaching comes before the patcher is freed; otherwise its notices would arrive at a
    // half-dismantled window.
    for (t_object *o : {x->kivobject, x->trackedview, x->refbar, x->searchbox, x->view})
        if (o)
            object_detach_byptr(x, o);
    x->kivobject = x->trackedview = nullptr;
    // The member is cleared ahead of the free, so nothing reached from there can use or free the
    // patcher again.
    if (t_object *p = x->patcher) {
        object_detach_byptr(x, p);
        x->patcher = nullptr;
        object_free(p);
    }
    delete x->back;
    delete x->forward;
    x->back = x->forward = nullptr;
}

} // namespace

namespace kiv::docwin {

// Goes through the input once and writes to a separate string, so the ampersands it adds are not
// escaped a second time. Calling it on text that is already escaped would escape those ampersands
// too.
std::string escapeMarkup(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Tutorials and vignettes get their own ending, other types keep the bare name: type "tutorial"
// with name "intro" gives "intro.kivtut.xml". The check runs on the finished name, so the ending
// counts towards the length limit. An empty result means the name was missing or refused.
std::string docFileName(symbol *type, symbol *name)
{
    if (!name || !type)
        return {};
    const char *suffix = type == gensym("tutorial") ? ".kivtut.xml" : type == gensym("vignette") ? ".kivvig.xml" : "";
    std::string file = std::string(name->name) + suffix;
    return docname_issafe(file.data(), file.size(), MAX_PATH_CHARS) ? file : std::string();
}

// The result is empty unless the object is of this class. The pointers remain the window's own,
// and those of boxes not yet made are null. The values are matched by position, so their order
// must follow the fields of SidebarParts.
SidebarParts sidebarParts(t_object *window)
{
    if (!window || !s_class || object_classname(window) != gensym("refbarwindow"))
        return {};
    auto *x = reinterpret_cast<t_refbarwindow *>(window);
    return {x->patcher, x->view,     x->namebox,    x->commentbox, x->refbar,
            x->searchbox, x->operatorsbox, x->detailsbox, x->panelbox,  x->trackedview};
}

} // namespace kiv::docwin

extern "C" {

// Accepts a plain file name with no directory part. The length must be below size, which leaves
// room for the terminating zero. Two dots in a row are refused anywhere, so "a..b" fails while
// "a.b" passes; an embedded zero is refused because C functions would stop reading there.
long docname_issafe(const char *name, size_t length, size_t size)
{
    if (!name || length == 0 || length >= size)
        return 0;
    const std::string_view n(name, length);
    return n.find('\0') == std::string_view::npos && n.find('/') == std::string_view::npos &&
                   n.find("..") == std::string_view::npos
               ? 1
               : 0;
}

// Opens a document named by key and value pairs. The pairs may come in either order, unknown keys
// are skipped, a repeated key takes its last value and a leftover single atom is ignored. Returns
// 1 once the path has been handed to the kiv object, and 0 when a step before that fails.
long refbarwindow_showdoc(t_object *, long argc, t_atom *argv)
{
    symbol *type = nullptr, *name = nullptr;
    for (long i = 0; argv && i + 1 < argc; i += 2) {
        symbol *key = atom_getsym(argv + i);
        if (key == gensym("type"))
            type = atom_getsym(argv + i + 1);
        else if (key == gensym("name"))
            name = atom_getsym(argv + i + 1);
    }
    if (empty(type) || empty(name))
        return 0;
    std::string file = kiv::docwin::docFileName(type, name);
    if (file.empty())
        return 0;
    // The search gets a writable buffer of full path size; c_str below then reads the name up to
    // the first zero.
    file.resize(MAX_PATH_CHARS, '\0');
    short path = 0;
    t_fourcc outtype = 0;
    if (locatefile_extended(file.data(), &path, &outtype, nullptr, 0) != 0)
        return 0;
    std::string full(MAX_PATH_CHARS, '\0');
    if (path_topathname(path, file.c_str(), full.data()) != 0)
        return 0;
    t_object *kiv = kivObject();
    if (!kiv)
        return 0;
    t_atom a;
    atom_setsym(&a, gensym(full.c_str()));
    object_method_typed(kiv, gensym("showdoc"), 1, &a, nullptr);
    return 1;
}

// Can be called repeatedly. s_class is set last, so a failed class_new leaves it null and a later
// call tries again.
void refbarwindow_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("refbarwindow", as_method(refbarwindowNew), as_method(freeWindow),
                           long(sizeof(t_refbarwindow)), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Methods marked A_CANT take raw C arguments and cannot be called with a typed message; the
    // four commands further down take no arguments and can be.
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, as_method(updatecommandM), "updatecommand", A_CANT, 0);
    class_addmethod(c, as_method(linkactionM), "linkaction", A_CANT, 0);
    class_addmethod(c, as_method(linkshowdescriptionM), "linkshowdescription", A_CANT, 0);
    class_addmethod(c, as_method(linkshowoperatorsM), "linkshowoperators", A_CANT, 0);
    class_addmethod(c, as_method(showdocM), "showdoc", A_CANT, 0);
    class_addmethod(c, as_method(makepatcherviewM), "makepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(refbarHelpM), "refbar_help", 0);
    class_addmethod(c, as_method(refbarRefM), "refbar_ref", 0);
    class_addmethod(c, as_method(refbarBackM), "refbar_back", 0);
    class_addmethod(c, as_method(refbarFwdM), "refbar_fwd", 0);
    class_addattr(c, attr_offset_new("view", S("object"), 0, nullptr, nullptr, long(offsetof(t_refbarwindow, view))));
    // This attribute has its own setter so that a change runs layout; the other two are stored
    // directly at their offsets.
    class_addattr(c, attr_offset_new("showdetails", S("char"), 0, nullptr, as_method(showdetailsSet),
                                     long(offsetof(t_refbarwindow, showdetails))));
    class_addattr(c, attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                     long(offsetof(t_refbarwindow, ownerpatcherview))));
    gensym("searchtext");
    gensym("description_xml");
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

} // extern "C"
