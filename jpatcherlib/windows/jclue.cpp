// The clue window: a locked floating patcher with two comment boxes, owned
// by the one "jclue" object; the texts are kept while it is closed.
#include "kiv/jclue.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/jclue_private.h"
#include "jpatcherlib/windows/toolwindow.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileops.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jtextfield.h"
#include "kiv/kivobject.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

// patcher is owned and freed by jclue_free; both boxes live inside it and view is borrowed, so
// these pointers are cleared when the patcher goes. listening means attached to view, usertext
// picks the annotation colour over the normal one, and imbedded records that "imbed" was sent.
struct t_jclue {
    t_object ob;
    t_object *patcher;
    t_object *textbox;
    t_object *headlinebox;
    t_object *view;
    long imbedded;
    char listening;
    char usertext;
};

// clue is null while the listener waits for an instance, and non-null exactly while it is
// attached. owner is handed back to fn untouched.
struct t_jcluelistener {
    t_object ob;
    t_object *clue;
    jclue_textfn fn;
    void *owner;
};

// Neither symbol is null once stored: fillTable puts the empty symbol where a text is missing, so
// jclue_getmessage can read the names directly.
struct Element {
    symbol *head;
    symbol *text;
};
using ElementTable = std::unordered_map<symbol *, Element>;

t_class *s_class = nullptr;
t_class *s_listenerClass = nullptr;
t_jclue *s_instance = nullptr;
// The last texts and flag outlive the window's object; jclue_show writes them into the new one.
std::string s_lastHeadline, s_lastText;
long s_lastUserText = 0;
// Class name to element id to texts. Keying by symbol pointer works because gensym returns one
// pointer per name.
std::unordered_map<symbol *, ElementTable> s_table;
// The clue file is read when a clue is first looked up: a run that shows
// none (every headless one) never reads it.
bool s_tablePending = false;
// Every live listener: a new instance takes them over when the last one
// went with its window.
std::vector<t_jcluelistener *> s_listeners;

// Red, green, blue, alpha. s_bgcolor backs ordinary clues and s_anncolor backs user text;
// jclue_writetext chooses by its flag.
double s_bgcolor[4] = {0.980392, 1.0, 0.807843, 1.0};
double s_anncolor[4] = {1.0, 0.890196, 0.654902, 1.0};
double s_textcolor[4] = {0, 0, 0, 1};
// Left, top, width and height for the next window. It is updated when the window is hidden, so a
// new one opens where the last one was.
double s_rect[4] = {200, 200, 140, 300};
char s_startup = 0;

symbol *S(const char *s) { return gensym(s); }
template <typename F>
method M(F *f)
{
    return kiv::objsys::as_method(f);
}

// ---- the clue table ----

symbol *stringEntry(t_dictionary *d, const char *key)
{
    symbol *s = nullptr;
    if (dictionary_getsym(d, S(key), &s) == KERNEL_ERR_NONE && s)
        return s;
    return nullptr;
}

// The dictionaries of an array entry, in order; other atoms are skipped.
std::vector<t_dictionary *> dictionariesOf(t_dictionary *d, const char *key)
{
    // The pointers are borrowed from the array inside d, so they are good only until d is freed. A
    // missing entry gives an empty vector.
    std::vector<t_dictionary *> out;
    t_object *array = nullptr;
    if (dictionary_getatomarray(d, S(key), &array) != KERNEL_ERR_NONE || !array)
        return out;
    long ac = 0;
    t_atom *av = nullptr;
    if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av) != KERNEL_ERR_NONE || !av)
        return out;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i) &&
            object_classname(atom_getobj(av + i)) == S("dictionary"))
            out.push_back(static_cast<t_dictionary *>(atom_getobj(av + i)));
    return out;
}

// Adds the classes in d to the table, translating texts on the way in. An entry without a class or
// id is skipped. A class listed twice keeps only the later entry's elements, as the whole inner
// table is replaced; a repeated id within one class keeps its last texts.
void fillTable(t_dictionary *d)
{
    symbol *empty = S("");
    for (t_dictionary *entry : dictionariesOf(d, "clues")) {
        symbol *cls = stringEntry(entry, "class");
        if (!cls)
            continue;
        ElementTable elements;
        for (t_dictionary *e : dictionariesOf(entry, "elements")) {
            symbol *id = stringEntry(e, "id");
            if (!id)
                continue;
            symbol *head = stringEntry(e, "head");
            symbol *text = stringEntry(e, "text");
            head = head && head->name[0] ? S(str_tr(head->name)) : empty;
            text = text ? S(str_tr(text->name)) : empty;
            elements[id] = {head, text};
        }
        s_table[cls] = std::move(elements);
    }
}

long readFile(const char *name, short path)
{
    // Cleared before reading, so a table loaded by name is not followed by the standard clue file
    // at the first lookup.
    s_tablePending = false;
    t_dictionary *d = nullptr;
    if (dictionary_read(name, path, &d) != 0 || !d)
        return -1;
    // The table holds symbols, not pointers into d, which is why d can be freed right after.
    fillTable(d);
    object_free(d);
    return 0;
}

void readClueFile()
{
    // Cleared even if the file turns out to be missing, so the search is made once and not at
    // every lookup.
    s_tablePending = false;
    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) != 0)
        return;
    t_pathfileinfo info{};
    if (path_fileinfo("kivclues.json", folder, &info) != 0)
        return;
    readFile("kivclues.json", folder);
}

// ---- the instance ----

void notifyAttr(t_jclue *x, const char *name)
{
    // Passes the attribute object as data, because listenerNotifyM asks it for its name to tell
    // "text" from "headline".
    if (auto *attr = static_cast<t_object *>(object_attr_get(x, S(name))))
        object_notify(x, S("attr_modified"), attr);
}

void sendColour(t_object *box, const double *c)
{
    if (!box)
        return;
    t_atom av[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(av + i, c[i]);
    object_method_typed(box, S("textcolor"), 4, av, nullptr);
}

// Does nothing for an object whose patcher could not be made or has gone.
void setBackground(t_jclue *x, const double *c)
{
    if (!x || !x->patcher)
        return;
    t_jrgba rgba{c[0], c[1], c[2], c[3]};
    jpatcher_set_bgcolor(x->patcher, &rgba);
}

bool viewRect(t_object *view, t_rect &r)
{
    double v[4] = {0, 0, 0, 0};
    // All four numbers are required; otherwise r is left as it was and the caller keeps its own
    // values.
    if (!view || object_attr_getdouble_array(view, S("rect"), 4, v) != 4)
        return false;
    r = {v[0], v[1], v[2], v[3]};
    return true;
}

// The headline box across the top (a comment grows to fit its text), the
// text box below it.
void layout(t_jclue *x)
{
    t_rect vr{};
    if (!x->view || !viewRect(x->view, vr))
        return;
    if (x->headlinebox) {
        // The box is set to the view's full width at height 18, then its rectangle is read back,
        // as the comment may have grown. The text box starts 2 below: a height of 18 puts it at
        // 20, a height of 34 at 36.
        t_rect h{0, 0, vr.width, 18};
        jbox_set_rect_for_view(x->headlinebox, x->view, &h);
        jbox_get_rect_for_view(x->headlinebox, x->view, &h);
        if (x->textbox) {
            t_rect t{h.x, h.y + h.height + 2, h.width, vr.height};
            jbox_set_rect_for_view(x->textbox, x->view, &t);
        }
    }
}

// Listeners wait for the next instance rather than hear a dying one.
void releaseListeners(t_jclue *x)
{
    for (t_jcluelistener *l : s_listeners)
        if (l->clue == &x->ob) {
            // Detaching first means that the listener hears nothing more from this object; a null
            // clue marks it for jclue_getinstance to attach again.
            object_detach_byptr(l, x);
            l->clue = nullptr;
        }
}

void forgetView(t_jclue *x)
{
    // view is attached only when listening is set, so the detach depends on both. The two are
    // reset together to keep them in step.
    if (x->view && x->listening)
        object_detach_byptr(x, x->view);
    x->view = nullptr;
    x->listening = 0;
}

// Deferred without a target: the instance may be gone by then.
void listenTask(t_object *, symbol *, short, t_atom *)
{
    t_jclue *x = s_instance;
    // Everything is checked again at run time: the window may have closed, or an earlier queued
    // task may already have attached the view. The listening test prevents a second attachment.
    if (!x || x->listening || !x->patcher)
        return;
    t_object *view = jpatcher_get_firstview(x->patcher);
    if (!view)
        return;
    x->view = view;
    // From here on notifyM hears the view's "rect", "visible" and "free". The layout that follows
    // covers changes made before the attachment.
    object_attach_byptr_register(x, view, CLASS_NOBOX);
    x->listening = 1;
    layout(x);
}

// A box with a text field keeps its text there; a comment keeps it in its
// "text" attribute and takes a new one with "set" (growing to fit it).
symbol *boxText(t_object *box)
{
    // Answers a symbol in every case, the empty one for a missing box or text, so the attribute
    // getters need no null check.
    if (!box)
        return S("");
    if (t_object *tf = jbox_get_textfield(box)) {
        const char *text = textfield_getptr(tf);
        return S(text ? text : "");
    }
    symbol *text = object_attr_getsym(box, S("text"));
    return text ? text : S("");
}

void setBoxText(t_object *box, const char *text)
{
    if (!box)
        return;
    // Writing follows the same split as boxText reads by, so that a text set here is the one the
    // attributes answer.
    if (jbox_get_textfield(box)) {
        jbox_settext(reinterpret_cast<t_jbox *>(box), text);
        return;
    }
    t_atom a;
    atom_setsym(&a, S(text));
    object_method_typed(box, S("set"), 1, &a, nullptr);
}

t_atom_long headlineGet(t_jclue *x, void *, long *ac, t_atom **av);
t_atom_long textGet(t_jclue *x, void *, long *ac, t_atom **av);

t_atom_long answerSym(long *ac, t_atom **av, symbol *s)
{
    char alloc = 0;
    // atom_alloc provides the room for one atom; -1 reports that there was none to write to.
    if (!ac || !av || atom_alloc(ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    *ac = 1;
    atom_setsym(*av, s);
    return 0;
}

t_atom_long headlineGet(t_jclue *x, void *, long *ac, t_atom **av) { return answerSym(ac, av, boxText(x->headlinebox)); }
t_atom_long textGet(t_jclue *x, void *, long *ac, t_atom **av) { return answerSym(ac, av, boxText(x->textbox)); }
// Both are read-only.
t_atom_long refuseSet(t_jclue *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

// Fills fmt, which must take four numbers and then the quoted font name: x (0 here), y, width and
// height follow the order of a patching rectangle. The result belongs to the patcher.
t_object *makeBox(t_object *patcher, const char *fmt, double width, double y, double height)
{
    symbol *font = preferences_getsym("system_fontname");
    std::string quoted = "\"";
    // The font name goes into text that is parsed again, so it is quoted, with a backslash before
    // quotes and backslashes. Otherwise a name with spaces would break into several values. Arial
    // is used when no system font is set.
    for (const char *p = font && font->name[0] ? font->name : "Arial"; *p; ++p) {
        if (*p == '"' || *p == '\\')
            quoted += '\\';
        quoted += *p;
    }
    quoted += '"';
    return newobject_sprintf(patcher, fmt, 0.0, y, width, height, quoted.c_str());
}

// Quotes the title the same way as makeBox does the font, since a translated title may contain
// spaces or quotes: Say "hi" becomes "Say \"hi\"".
std::string quotedTitle(const char *title)
{
    std::string q = "\"";
    for (const char *p = title; *p; ++p) {
        if (*p == '"' || *p == '\\')
            q += '\\';
        q += *p;
    }
    return q + '"';
}

void *jclue_new(symbol *, long, t_atom *)
{
    if (!s_class)
        return nullptr;
    auto *x = static_cast<t_jclue *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Cleared before anything can fail, because jclue_free looks at these fields even on an object
    // that never got a patcher.
    x->patcher = x->textbox = x->headlinebox = x->view = nullptr;
    x->imbedded = 0;
    x->listening = 0;
    x->usertext = 0;

    // Describes the patcher as attribute text: position, title and colour come from the current
    // preferences, so a window made after a change uses the new values.
    t_dictionary *d = dictionary_sprintf(
        "@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f @presentation 0 @toolbarid \"\"", s_rect[0],
        s_rect[1], s_rect[2], s_rect[3], quotedTitle(str_tr("Clue")).c_str(), s_bgcolor[0], s_bgcolor[1], s_bgcolor[2],
        s_bgcolor[3]);
    t_atom a;
    atom_setobj(&a, d);
    x->patcher = d ? static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jpatcher"), 1, &a)) : nullptr;
    if (d)
        object_free(d);
    // The object is returned without a patcher or boxes; the functions that use them test for
    // null.
    if (!x->patcher)
        return x;
    object_attr_setlong(x->patcher, S("locked"), 1);
    object_attr_setlong(x->patcher, S("enablehscroll"), 0);
    object_attr_setlong(x->patcher, S("enablevscroll"), 0);
    // Lets notifyM hear the patcher's "free", which is how a closed window is noticed.
    object_attach_byptr_register(x, x->patcher, CLASS_NOBOX);
    // The window flags are collected first and then applied by "exec", so the order of these two
    // matters.
    object_method_parse(x->patcher, S("window"), "flags float", nullptr);
    object_method_parse(x->patcher, S("window"), "exec", nullptr);
    object_method(x->patcher, S("noedit"));

    t_rect r{s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
    // r starts as the preference rectangle and is replaced by the patcher's own default, so the
    // boxes are sized from what the patcher reports.
    jpatcher_get_defrect(x->patcher, &r);
    x->headlinebox = makeBox(x->patcher,
                             "@kivclass comment @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize 12.76 "
                             "@fontface 1 @bgcolor 1. 1. 1. 0.",
                             r.width, 0, 18);
    // Starts at 20, the place layout gives it under an 18 high headline; layout corrects both
    // boxes once a view exists.
    x->textbox = makeBox(x->patcher,
                         "@kivclass comment @patching_rect %.6f %.6f %.6f %.6f @fontname %s \t\t@fontsize 12.76 "
                         "@bgcolor 1. 1. 1. 0.",
                         r.width, 20, r.height - 18);
    sendColour(x->headlinebox, s_textcolor);
    sendColour(x->textbox, s_textcolor);
    return x;
}

// Used both when the object is freed directly and after its window closed. In the second case
// notifyM has already cleared patcher, so the patcher is not freed twice.
void jclue_free(t_jclue *x)
{
    releaseListeners(x);
    forgetView(x);
    if (s_instance == x)
        s_instance = nullptr;
    if (t_object *p = x->patcher) {
        x->patcher = x->headlinebox = x->textbox = nullptr;
        // Detached before it is freed, so the patcher's "free" message does not come back to
        // notifyM and queue a second freeing of this object.
        object_detach_byptr(x, p);
        object_free(p);
    }
}

void freeTask(t_jclue *x, symbol *, short, t_atom *) { object_free(x); }

// Handles three events: the patcher going, the view going, and a changed view attribute. The
// patcher's "free" ends the object, while the view's "free" only makes it forget the view.
void *notifyM(t_jclue *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (msg == S("free") && sender && sender == x->patcher) {
        // The window was closed and its patcher is going: the object goes
        // too, once the patcher has finished notifying.
        object_detach_byptr(x, x->patcher);
        forgetView(x);
        releaseListeners(x);
        x->patcher = x->headlinebox = x->textbox = nullptr;
        // Cleared now instead of in the deferred task, so that a request for the instance in
        // between makes a new one and does not get the dying object.
        if (s_instance == x)
            s_instance = nullptr;
        defer_low(x, M(freeTask), nullptr, 0, nullptr);
        return nullptr;
    }
    if (msg == S("free") && sender && sender == x->view) {
        forgetView(x);
        return nullptr;
    }
    if (msg == S("attr_modified") && sender && sender == x->view && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("rect")) {
            // The window was moved or resized, so the boxes are fitted to the new width.
            layout(x);
        } else if (name == S("visible")) {
            if (object_attr_getlong(x->view, S("visible"))) {
                s_startup = 1;
            } else {
                t_rect r{};
                if (viewRect(x->view, r)) {
                    // The last place is copied on hiding, while the view can still be read;
                    // rectGet answers these values once the view is gone.
                    s_rect[0] = r.x;
                    s_rect[1] = r.y;
                    s_rect[2] = r.width;
                    s_rect[3] = r.height;
                }
                auto *kiv = reinterpret_cast<t_kivobject *>(S("kiv")->thing);
                // A window hidden because the program is quitting still counts as open, so the
                // startup preference stays 1. Hiding it at any other time sets it to 0.
                if (!kiv || !kiv->quitting)
                    s_startup = 0;
            }
        }
    }
    return nullptr;
}

// Applies the current system font to both boxes; without one they keep their font.
void updatelookandfeelM(t_jclue *x)
{
    symbol *font = preferences_getsym("system_fontname");
    if (!font)
        return;
    for (t_object *box : {x->headlinebox, x->textbox})
        if (box)
            object_attr_setsym(box, S("fontname"), font);
}

// ---- listeners ----

void listenerAttach(t_jcluelistener *l, t_jclue *clue)
{
    l->clue = &clue->ob;
    object_attach_byptr_register(l, clue, CLASS_NOBOX);
}

void *listenerNotifyM(t_jcluelistener *l, symbol *, symbol *msg, void *sender, void *data)
{
    // A waiting listener and a message from another sender are ignored, so what follows can rely
    // on l->clue being the sender.
    if (!l->clue || sender != l->clue)
        return nullptr;
    if (msg == S("free")) {
        // The clue object is going, so the pointer is just dropped; the listener becomes a waiting
        // one and is attached to the next instance.
        l->clue = nullptr;
        return nullptr;
    }
    if (msg != S("attr_modified") || !data)
        return nullptr;
    if (static_cast<symbol *>(object_method(data, S("getname"))) != S("text"))
        return nullptr;
    // The new text is read from the object, not taken from the message, so fn gets what the box
    // really holds. The string belongs to the symbol.
    symbol *text = object_attr_getsym(l->clue, S("text"));
    if (text && l->fn)
        l->fn(l->owner, text->name);
    return nullptr;
}

void listenerFree(t_jcluelistener *l)
{
    if (l->clue)
        object_detach_byptr(l, l->clue);
    l->clue = nullptr;
    // A freed listener must leave the list, as jclue_getinstance and releaseListeners follow every
    // pointer in it.
    s_listeners.erase(std::remove(s_listeners.begin(), s_listeners.end(), l), s_listeners.end());
}

// ---- preferences ----

// Any failure answers -1.
t_atom_long answerFloats(long *ac, t_atom **av, const double *v, long n)
{
    return kiv::toolwindow::answerFloats(ac, av, v, n, kiv::toolwindow::AtomRoom::Caller) ? -1 : 0;
}

bool readFloats(long ac, t_atom *av, double *out) { return kiv::toolwindow::readFloats(ac, av, out, 4); }

t_atom_long rectGet(void *, void *, long *ac, t_atom **av)
{
    t_rect r{};
    // An open window answers its present place, so the preference is right even if the window was
    // not hidden since it moved; otherwise the stored rectangle is used.
    if (s_instance && s_instance->view && viewRect(s_instance->view, r)) {
        const double v[4] = {r.x, r.y, r.width, r.height};
        return answerFloats(ac, av, v, 4);
    }
    return answerFloats(ac, av, s_rect, 4);
}

t_atom_long rectSet(void *, void *, long ac, t_atom *av)
{
    double v[4];
    if (!readFloats(ac, av, v))
        return -1;
    // Read into v first, so a failed read leaves the stored rectangle alone. Width and height are
    // at least 50: 200 200 10 300 is stored as 200 200 50 300. An open window is not moved.
    v[2] = std::max(v[2], 50.0);
    v[3] = std::max(v[3], 50.0);
    std::copy(v, v + 4, s_rect);
    return 0;
}

t_atom_long bgGet(void *, void *, long *ac, t_atom **av) { return answerFloats(ac, av, s_bgcolor, 4); }
t_atom_long bgSet(void *, void *, long ac, t_atom *av)
{
    if (!readFloats(ac, av, s_bgcolor))
        return -1;
    // Recolours the window just when it shows an ordinary clue; with user text it has the
    // annotation colour, which annSet looks after.
    if (s_instance && !s_instance->usertext)
        setBackground(s_instance, s_bgcolor);
    return 0;
}

t_atom_long annGet(void *, void *, long *ac, t_atom **av) { return answerFloats(ac, av, s_anncolor, 4); }
t_atom_long annSet(void *, void *, long ac, t_atom *av)
{
    if (!readFloats(ac, av, s_anncolor))
        return -1;
    if (s_instance && s_instance->usertext)
        setBackground(s_instance, s_anncolor);
    return 0;
}

t_atom_long textcolorGet(void *, void *, long *ac, t_atom **av) { return answerFloats(ac, av, s_textcolor, 4); }
t_atom_long textcolorSet(void *, void *, long ac, t_atom *av)
{
    if (!readFloats(ac, av, s_textcolor))
        return -1;
    if (s_instance) {
        // Unlike the backgrounds, the text colour is shared by clues and user text, so both boxes
        // get it whatever is shown.
        sendColour(s_instance->headlinebox, s_textcolor);
        sendColour(s_instance->textbox, s_textcolor);
    }
    return 0;
}

bool s_prefsDefined = false;

// Needs the kiv object's class: until it exists a later set-up tries again.
void definePreferences()
{
    if (s_prefsDefined)
        return;
    const long invisible = PREFERENCES_FLAG_INVISIBLE;
    // This first definition is also the test: a null answer leaves the flag false, so the rest is
    // skipped and the next jclue_initclass tries again without defining anything twice.
    s_prefsDefined = preferences_define("cluewindow_rect", "atom", "Clue Window Location", "rect", "Clue", 0, M(rectGet),
                                        M(rectSet), invisible) != nullptr;
    if (!s_prefsDefined)
        return;
    preferences_defineoption("cluewindow_startup", "Clue Window at Startup", "Clue", &s_startup, nullptr, invisible);
    preferences_define("cluewindow_bgcolor", "atom", "Clue Window Background Color", "rgba", "Clue", 0, M(bgGet),
                       M(bgSet), 0);
    preferences_define("cluewindow_textcolor", "atom", "Clue Window Text Color", "rgba", "Clue", 0, M(textcolorGet),
                       M(textcolorSet), 0);
    preferences_define("cluewindow_anncolor", "atom", "Clue Window Annotation Color", "rgba", "Clue", 0, M(annGet),
                       M(annSet), 0);
}

void makeClass()
{
    t_class *c = class_new("jclue", M(jclue_new), M(jclue_free), sizeof(t_jclue), nullptr, A_GIMME, 0);
    if (!c)
        return;
    // "headline" and "text" are computed from the boxes by their getters, so there is no field
    // behind them; listeners read "text" this way.
    class_addattr(c, attribute_new("headline", S("symbol"), 0, M(headlineGet), M(refuseSet)));
    class_addattr(c, attribute_new("text", S("symbol"), 0, M(textGet), M(refuseSet)));
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(updatelookandfeelM), "updatelookandfeel", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Stays null if class_new failed, and then jclue_new and jclue_getinstance make nothing.
    s_class = c;
}

} // namespace

namespace kiv::clue {
const std::string &lastHeadline() { return s_lastHeadline; }
const std::string &lastText() { return s_lastText; }
long lastUserText() { return s_lastUserText; }

long readTable(const char *pathname)
{
    // The old table is gone even if the new path cannot be resolved, in which case -1 is answered.
    s_table.clear();
    short path = 0;
    char name[MAX_PATH_CHARS];
    if (!pathname || path_frompathname(pathname, &path, name) != 0)
        return -1;
    return readFile(name, path);
}

void clearTable()
{
    s_table.clear();
    // Also cancels the pending read, so the table stays empty at the next lookup.
    s_tablePending = false;
}
t_object *instancePatcher() { return s_instance ? s_instance->patcher : nullptr; }
t_object *instanceView() { return s_instance ? s_instance->view : nullptr; }
bool startupFlag() { return s_startup != 0; }
} // namespace kiv::clue

extern "C" {

void jclue_initclass(void)
{
    if (s_class) {
        // Once the class exists, a repeated call keeps the table and only gives the preferences
        // another chance to be defined.
        definePreferences();
        return;
    }
    makeClass();
    s_table.clear();
    // Marks the clue file as unread; jclue_getmessage reads it at its first lookup.
    s_tablePending = true;
    definePreferences();
}

t_object *jclue_getinstance(void)
{
    if (!s_instance && s_class) {
        // Creating the instance makes its patcher but does not show it; jclue_show does that.
        // Waiting listeners are attached here, so they hear the first text written to the new
        // object.
        s_instance = static_cast<t_jclue *>(object_new_typed(CLASS_NOBOX, S("jclue"), 0, nullptr));
        if (s_instance)
            for (t_jcluelistener *l : s_listeners)
                if (!l->clue)
                    listenerAttach(l, s_instance);
    }
    return s_instance ? &s_instance->ob : nullptr;
}

void jclue_show(void)
{
    auto *x = reinterpret_cast<t_jclue *>(jclue_getinstance());
    if (!x || !x->patcher)
        return;
    auto *kiv = reinterpret_cast<t_kivobject *>(S("kiv")->thing);
    // Noted before the window is shown, as showing it may change which window is active; bringing
    // this one to the front afterwards leaves the user's window on top.
    t_object *active = kiv ? kiv->activewindow : nullptr;
    object_method(x->patcher, S("vis"));
    // Sent once per object; the field keeps later calls from repeating it.
    if (!x->imbedded) {
        object_method(x->patcher, S("imbed"), nullptr);
        x->imbedded = 1;
    }
    if (active)
        object_method(active, S("bringtofront"));
    if (t_object *view = jpatcher_get_firstview(x->patcher)) {
        object_attr_setobj(view, S("owner"), x);
        object_attr_setlong(view, S("listwindow"), 0);
        // The attachment waits for a low-priority task, which looks up the instance and view anew.
        // Several calls may queue several tasks; listenTask lets just the first attach.
        if (!x->listening)
            defer_low(nullptr, M(listenTask), nullptr, 0, nullptr);
    }
    // Writes the kept texts back with their flag, so a window made anew shows what the last one
    // did.
    jclue_writetext(s_lastUserText, s_lastHeadline.c_str(), s_lastText.c_str());
    s_startup = 1;
}

void jclue_shutdown(void)
{
    if (s_instance)
        object_free(s_instance);
    s_instance = nullptr;
}

void jclue_writetext(long flag, const char *headline, const char *text)
{
    // The stored strings may come back (jclue_show): copy only others.
    if (headline != s_lastHeadline.c_str())
        s_lastHeadline = headline ? headline : "";
    if (text != s_lastText.c_str())
        s_lastText = text ? text : "";
    // A negative flag keeps the kind of text last written: after user text with flag 1,
    // jclue_clear passes -1 and the annotation colour stays. Other values are remembered for the
    // next call.
    if (flag < 0)
        flag = s_lastUserText;
    else
        s_lastUserText = flag;
    // Status bars keep listening after the window (and its object) went.
    if (!s_instance && !s_listeners.empty())
        jclue_getinstance();
    // Without a window or listeners the text has merely been stored, and no instance is made for
    // it.
    t_jclue *x = s_instance;
    if (!x)
        return;
    setBackground(x, flag ? s_anncolor : s_bgcolor);
    x->usertext = flag != 0;
    setBoxText(x->headlinebox, s_lastHeadline.c_str());
    setBoxText(x->textbox, s_lastText.c_str());
    // Sent after both boxes are filled, because listeners read the new text back through the
    // attribute.
    notifyAttr(x, "headline");
    notifyAttr(x, "text");
    // A new headline may have another height, so the text box is placed again.
    if (x->view)
        layout(x);
}

void jclue_clear(void) { jclue_writetext(-1, "", ""); }

long jclue_getmessage(const char *classname, const char *id, const char **headline, const char **text)
{
    if (!classname || !id)
        return 0;
    // The first lookup loads the file; from then on a missing clue costs two hash searches.
    if (s_tablePending)
        readClueFile();
    auto c = s_table.find(S(classname));
    if (c == s_table.end())
        return 0;
    auto e = c->second.find(S(id));
    if (e == c->second.end())
        return 0;
    // Either output may be null when the caller needs just one text or only wants to know whether
    // the clue exists. On a miss, answered by 0, neither is touched.
    if (headline)
        *headline = e->second.head->name;
    if (text)
        *text = e->second.text->name;
    return 1;
}

void jclue_writemessage(const char *classname, const char *id)
{
    const char *head = nullptr, *text = nullptr;
    // An unknown class or id leaves the current text standing. Flag 0 marks the text as an
    // ordinary clue, with the normal background.
    if (jclue_getmessage(classname, id, &head, &text))
        jclue_writetext(0, head, text);
}

void jcluelistener_initclass(void)
{
    if (s_listenerClass)
        return;
    // There is no constructor: jcluelistener_new allocates the object and fills in its fields.
    t_class *c = class_new("jcluelistener", nullptr, M(listenerFree), sizeof(t_jcluelistener), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, M(listenerNotifyM), "notify", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_listenerClass = c;
}

t_object *jcluelistener_new(jclue_textfn fn, void *owner)
{
    jcluelistener_initclass();
    if (!s_listenerClass)
        return nullptr;
    auto *l = static_cast<t_jcluelistener *>(object_alloc(s_listenerClass));
    if (!l)
        return nullptr;
    l->clue = nullptr;
    l->fn = fn;
    l->owner = owner;
    // Added to the list before the instance is requested, so that a new instance finds it there.
    // With an existing instance the test below attaches it; if none can be made, it stays in the
    // list waiting.
    s_listeners.push_back(l);
    // A new instance takes every waiting listener, this one included.
    auto *clue = reinterpret_cast<t_jclue *>(jclue_getinstance());
    if (clue && !l->clue)
        listenerAttach(l, clue);
    return &l->ob;
}

} // extern "C"
