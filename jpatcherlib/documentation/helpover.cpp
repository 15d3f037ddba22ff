// Operator hover help: a popup patcher below the box showing the operator's
// name (a link), its plain description and an "i" button, both leading to
// the operator reference of its domain; a "<namespace>-<operator>.kivhelp"
// help patcher, when present, is shown instead. Its destruction always waits
// for the low-priority queue, and a queued destruction of a helpover that is
// gone already does nothing.
#include <algorithm>
#include <expat.h>
#include <cmath>
#include <functional>
#include <memory>
#include <cstring>
#include <set>
#include <string>

#include <juce_core/juce_core.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/refbarwindow_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attrattr.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/docwindows.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherview.h"
#include "kiv/loader.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"
#include "jpatcherlib/windows/toolwindow.h"

using kiv::objsys::as_method;

namespace {

symbol *S(const char *s) { return gensym(s); }

// Owns patcher and description, which helpoverFree releases. box and ownerview come from the
// caller. A null box, button or patcher means there is nothing left to detach from or free, so
// whoever sees one go must clear its field.
struct t_helpover {
    t_object ob;
    t_object *patcher;
    t_object *popupview;
    t_object *box;
    t_object *ownerview;
    symbol *name;
    symbol *classnamespace;
    symbol *domain;
    t_object *markup;
    t_object *button;
    std::string *description;
};

// Also serves as the mark that the classes are set up: helpover_initclass returns at once when it
// is set.
t_class *s_helpover = nullptr;
t_class *s_helpoverui = nullptr;
// Helpovers alive: a queued destruction finds its helpover here or not at all.
std::set<t_helpover *> s_live;

// Popup width in pixels. popupHeight wraps the text to it and makePatcher lays out every box from
// it, so the two stay in step.
constexpr double kWidth = 200;

using kiv::toolwindow::newBox;

// Parses the text into atoms first, so one string can set an attribute with several values: "1. 1.
// 1. 1." becomes four atoms for a colour. The parsed array is released here once the attribute is
// set; text that fails to parse leaves the attribute as it was.
void setAttrText(t_object *o, const char *name, const char *text)
{
    t_atom *av = nullptr;
    long ac = 0;
    if (atom_setparse(&ac, &av, text) == 0 && av) {
        object_attr_setvalueof(o, S(name), ac, av);
        sysmem_freeptr(av);
    }
}

// ---- destruction ----

void freeNow(t_helpover *x) { object_free(&x->ob); }

void deferredFree(t_object *target, symbol *, short, t_atom *)
{
    // The pointer may be stale here, so it is only compared with the entries of s_live and not
    // read through until it is found. When two destructions were queued, the first erases the
    // entry and the second finds nothing.
    auto *x = reinterpret_cast<t_helpover *>(target);
    if (s_live.count(x))
        freeNow(x);
}

// For callers that run inside a message from the popup, its link or its button: freeing at once
// would destroy objects whose methods are still on the stack.
void freeLater(t_helpover *x) { defer_low(&x->ob, reinterpret_cast<method>(deferredFree), nullptr, 0, nullptr); }

void helpoverFree(t_helpover *x)
{
    // Comes first, so that a destruction still in the queue no longer finds this helpover.
    s_live.erase(x);
    // Detaching must come before the patcher is freed below. Otherwise its "free" notification
    // would reach notifyM, which would call freeNow on an object already being destroyed.
    for (t_object *o : {x->box, x->button, x->patcher})
        if (o)
            object_detach_byptr(x, o);
    x->box = x->button = nullptr;
    if (t_object *p = x->patcher) {
        x->patcher = nullptr;
        object_free(p);
    }
    delete x->description;
    x->description = nullptr;
}

// ---- documentation ----

void openDoc(t_helpover *x)
{
    // Symbols are compared by pointer, which works because gensym gives the same symbol for the
    // same text. Any domain other than "rvx" and "dsp", including the default "common", leads to
    // the common page.
    const char *doc = x->domain == S("rvx")   ? "zun_ravlix_operators.kivvig.xml"
                      : x->domain == S("dsp") ? "zun~_operators.kivvig.xml"
                                              : "zun_common_operators.kivvig.xml";
    // This only queues the destruction, so x is still valid for the caller. It comes before the
    // lookup below, so the popup goes away even when no object is bound to the symbol "kiv".
    freeLater(x);
    if (t_object *kiv = S("kiv")->thing) {
        t_atom a;
        atom_setsym(&a, S(doc));
        object_method_typed(kiv, S("showdoc"), 1, &a, nullptr);
    }
}

// ---- the popup's patcher ----

void setMarkupText(t_helpover *x)
{
    const std::string markup = kiv::docwin::helpoverMarkup(x->name ? x->name->name : "",
                                                            x->description ? *x->description : std::string());
    object_method(x->markup, S("prepend2"), markup.c_str());
}

// Counts the wrapped lines of the description, adds one for the name, and multiplies by the
// rounded line height. The extra 32 is the 16 px above the markup plus its 8 px border at top and
// bottom. Three lines at a font height of 13.4 give 4 * 13 + 32 = 84.
double popupHeight(const std::string &description)
{
    std::string text;
    // The same fallback as in helpoverMarkup, so the text measured is the text shown.
    if (!kiv::docwin::stripTags(description, text))
        text = description;
    t_jfont *f = jfont_create(kiv::toolwindow::systemFontName().c_str(), 0, 0, 11);
    if (!f)
        return 32;
    double w = 0, h = 0;
    long lines = 0;
    jfont_text_measuretext_wrapped(f, text.c_str(), kWidth - 16, 0, &w, &h, &lines);
    double fw = 0, fh = 0;
    jfont_text_measure(f, "foo", &fw, &fh);
    jfont_destroy(f);
    return double(lines + 1) * std::round(fh) + 32;
}

// Builds the popup's contents from back to front: bubble, markup, button, then the "i" label. When
// no patcher can be made, x->patcher stays null and visM later does nothing.
void makePatcher(t_helpover *x)
{
    t_dictionary *d = dictionary_sprintf("@defrect 0 0 1000 1000 @bgcolor 1. 1. 1. 0. @presentation 0 "
                                         "@boxfadetime 0 @toolbarid \"\"");
    x->patcher = kiv::toolwindow::newPatcher(d, false);
    if (!x->patcher)
        return;
    const double H = popupHeight(x->description ? *x->description : std::string());
    t_rect r{0, 0, kWidth, H};
    jpatcher_set_rect(x->patcher, &r);

    newBox(x->patcher, dictionary_sprintf("@kivclass helpoverui @patching_rect %.2f %.2f %.2f %.2f", 0.0, 0.0,
                                          kWidth, H));
    const std::string font = kiv::toolwindow::quotedWhenNeeded(kiv::toolwindow::systemFontName());
    // Starts 16 px down because helpoveruiPaint draws the body of the bubble from there; the strip
    // above belongs to its arrow.
    x->markup = newBox(x->patcher, dictionary_sprintf("@kivclass markup @patching_rect %.2f %.2f %.2f %.2f @border 8 "
                                                      "@fontname %s @fontsize 11",
                                                      0.0, 16.0, kWidth, H - 16, font.c_str()));
    if (x->markup) {
        jbox_bringtofront(x->markup);
        setMarkupText(x);
        // Sends link clicks to this helpover as "linkaction", the name under which
        // helpover_initclass registers linkactionM. The two names must match.
        object_attr_setobj(x->markup, S("listener"), &x->ob);
        object_attr_setsym(x->markup, S("listenermessage"), S("linkaction"));
        setAttrText(x->markup, "textcolor", "1. 1. 1. 1.");
        setAttrText(x->markup, "linkcolor", ".43 .82 1. 1.");
        object_attr_setlong(x->markup, S("linkunderline"), 0);
        object_attr_setlong(x->markup, S("linkbold"), 1);
    }
    t_dictionary *bd = dictionary_sprintf("@kivclass host.button @patching_rect %.2f %.2f %.2f %.2f "
                                          "@activebgcolor .62 .66 .74 1.",
                                          kWidth - 18, 20.0, 13.0, 13.0);
    if (bd)
        dictionary_appendsym(bd, S("hint"), gensym_tr("Open Zun Documentation"));
    x->button = newBox(x->patcher, bd);
    // Lies over the button but ignores clicks, so they reach the button below. The loop that
    // follows raises the button first and the label second, which keeps the "i" visible.
    t_object *label = newBox(x->patcher, dictionary_sprintf("@kivclass comment @patching_rect %.2f %.2f %.2f %.2f "
                                                            "@fontname \"Times New Roman bold italic\" @fontsize 10 "
                                                            "@textcolor 1. 1. 1. 1. @text i @ignoreclick 1",
                                                            kWidth - 17, 18.0, 13.0, 13.0));
    for (t_object *b : {x->button, label})
        if (b)
            jbox_bringtofront(b);
    // Attached only after the button has been built and raised, so those changes cannot arrive in
    // notifyM as "modified" and open the documentation.
    if (x->button)
        object_attach_byptr_register(x, x->button, CLASS_BOX);
    object_attach_byptr_register(x, x->patcher, CLASS_NOBOX);
}

// ---- methods ----

void visM(t_helpover *x)
{
    // Needs a patcher to show and a view to follow. A second "vis" while popupview is set does
    // nothing, so one helpover does not open two popups.
    if (!x->patcher || !x->ownerview || x->popupview)
        return;
    t_dictionary *d = dictionary_sprintf("@autodismiss 1 @followownerview 1 @borderthickness 0. "
                                         "@bordercornersize 2. @candragbackground 0");
    if (!d)
        return;
    // Stored as a reference only, so that freeing the dictionary below does not free the owner's
    // view with it.
    dictionary_appendobject_flags(d, S("ownerview"), x->ownerview, OBJ_FLAG_REF);
    t_rect br{};
    jbox_get_rect_for_view(x->box, x->ownerview, &br);
    t_rect pr{};
    jpatcher_get_rect(x->patcher, &pr);
    t_atom_long sx = 0, sy = 0;
    // Centres the popup under the box with a gap of 4, in canvas units, then converts to screen
    // coordinates. A box at x 100, y 50, 60 wide and 22 high, with a popup 200 wide, gives the
    // point (30, 76). Only the position is converted; the size stays that of the patcher.
    patcherview_canvas_to_screen(x->ownerview, br.x + br.width / 2 - pr.width / 2, br.y + br.height + 4, &sx, &sy);
    t_atom av[3];
    atom_setobj(av, x->patcher);
    atom_setsym(av + 1, S("jpopupholder"));
    atom_setobj(av + 2, d);
    x->popupview = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("patcherview"), 3, av));
    object_free(d);
    if (!x->popupview)
        return;
    object_attr_setobj(x->popupview, S("owner"), &x->ob);
    const t_rect place{double(sx), double(sy), pr.width, pr.height};
    patcherview_set_rect(x->popupview, &place);
    object_method(x->popupview, S("vis"));
}

// A popup is not shown again: once its view has gone, the whole helpover follows. The view may
// still be in the middle of closing, hence the queue.
void invisM(t_helpover *x, t_object *) { freeLater(x); }

t_atom_long isvisibleM(t_helpover *x)
{
    return x->popupview && object_attr_getlong(x->popupview, S("visible")) ? 1 : 0;
}

void linkactionM(t_helpover *x, long, t_atom *) { openDoc(x); }

// Reacts to the three attached objects. When the box or the patcher is being freed, the helpover
// goes at once through freeNow, after clearing the pointers that helpoverFree would otherwise use
// again. A "modified" from the button counts as a click.
void notifyM(t_helpover *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (sender == x->box && msg == S("free")) {
        x->box = nullptr;
        object_detach_byptr(x, sender);
        freeNow(x);
    } else if (sender == x->patcher && msg == S("free") && !data) { // with data: one of its boxes goes
        object_detach_byptr(x, x->patcher);
        if (x->button)
            object_detach_byptr(x, x->button);
        // The patcher is already being freed, so it must be null before freeNow or helpoverFree
        // would free it a second time. The boxes and the view are dropped with it.
        x->patcher = x->button = x->markup = x->popupview = nullptr;
        freeNow(x);
    } else if (sender == x->button && msg == S("modified")) {
        openDoc(x);
    }
}

// The help patcher of the operator when one is on the search path.
t_object *openHelpPatcher(symbol *ns, symbol *name)
{
    // The namespace "box" and the operator "+" give "box-plus.kivhelp". The name is built from
    // arguments, so it has to pass docname_issafe before it is used for a search.
    const std::string file = std::string(ns ? ns->name : "") + "-" + kiv::docwin::operatorFileWord(name) + ".kivhelp";
    if (!docname_issafe(file.data(), file.size(), MAX_PATH_CHARS))
        return nullptr;
    // The search gets a writable copy padded to the full path length, while file keeps the name
    // for nameload.
    std::string buffer = file;
    buffer.resize(MAX_PATH_CHARS, '\0');
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(buffer.data(), &path, &type, nullptr, 0) != 0)
        return nullptr;
    t_atom args[9];
    // Each argument is the text of its own placeholder: i = 0 gives "#1" and i = 8 gives "#9".
    for (int i = 0; i < 9; ++i) {
        const char placeholder[3] = {'#', char('1' + i), 0};
        atom_setsym(args + i, S(placeholder));
    }
    return static_cast<t_object *>(nameload(file.c_str(), 9, args, 1));
}

// Expects the owner view, namespace, box, operator name and description, in that order. Box and
// name are required; a namespace of the wrong type becomes "box" and such a description becomes
// empty. The result is not always a t_helpover: it is the help patcher when one is found.
void *helpoverNew(symbol *, long ac, t_atom *av)
{
    if (ac < 5 || !av)
        return nullptr;
    t_object *ownerview = atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    symbol *ns = atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : S("box");
    t_object *box = atom_gettype(av + 2) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + 2)) : nullptr;
    symbol *name = atom_gettype(av + 3) == A_SYM ? atom_getsym(av + 3) : nullptr;
    symbol *description = atom_gettype(av + 4) == A_SYM ? atom_getsym(av + 4) : S("");
    if (!box || !name)
        return nullptr;
    symbol *domain = S("");
    if (t_dictionary *info = object_refpage_get_class_info_fromclassname_ex(ns, name)) {
        symbol *s = nullptr;
        if (dictionary_getsym(info, S("domain"), &s) == 0 && s)
            domain = s;
    }
    if (!domain->name[0])
        domain = S("common");
    // Tried before anything is allocated, so with a help patcher there is no entry in s_live and
    // no attachment to the box.
    if (t_object *help = openHelpPatcher(ns, name))
        return help;
    auto *x = static_cast<t_helpover *>(object_alloc(s_helpover));
    if (!x)
        return nullptr;
    x->ownerview = ownerview;
    x->classnamespace = ns;
    x->box = box;
    x->name = name;
    x->domain = domain;
    x->description = new std::string(description->name);
    x->patcher = x->popupview = x->markup = x->button = nullptr;
    s_live.insert(x);
    // Makes the box report its own destruction to notifyM, so the helpover does not outlive it
    // with a dangling pointer.
    object_attach_byptr_register(x, box, CLASS_NOBOX);
    makePatcher(x);
    return x;
}

// ---- the bubble ----

struct t_helpoverui {
    t_jbox b;
};

void helpoveruiPaint(t_helpoverui *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    const t_rect r = kiv::toolboxes::boxRect(&x->b, view);
    const double w = r.width, h = r.height;
    jgraphics_bubble(g, 0, 16, w, h - 16, 7, w / 2, 0, 0, 0.5, 16);
    // Runs from light grey at the top to dark at the bottom, with the steepest change between 45
    // and 55 percent. At a height of 84 that is between 37.8 and 46.2 px.
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, h);
    for (auto [at, grey] : {std::pair{0.0, 0.47}, {0.45, 0.36}, {0.55, 0.26}, {1.0, 0.16}})
        jgraphics_pattern_add_color_stop_rgba(p, at, grey, grey, grey, 1);
    jgraphics_set_source(g, p);
    // Keeps the path, so the stroke below outlines the same bubble.
    jgraphics_fill_preserve(g);
    jgraphics_pattern_destroy(p);
    jgraphics_set_source_rgba(g, 0.25, 0.25, 0.25, 1);
    jgraphics_stroke(g);
}

void *helpoveruiNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_helpoverui>(s_helpoverui, 558, argc, argv, &d);
    if (!x)
        return nullptr;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void helpoveruiFree(t_helpoverui *x) { jbox_free(&x->b); }

} // namespace

namespace kiv::docwin {

// Compares the whole name, so "<=" becomes "lte" and is not caught by "<". A name outside the
// table is returned unchanged, and null gives an empty string.
std::string operatorFileWord(symbol *name)
{
    static const std::pair<const char *, const char *> map[] = {
        {"+", "plus"}, {"-", "minus"}, {"*", "times"}, {"/", "div"},  {"%", "mod"},  {">", "gt"},
        {"<", "lt"},   {"==", "eq"},   {"!=", "noteq"}, {"<=", "lte"}, {">=", "gte"},
    };
    const char *n = name ? name->name : "";
    for (const auto &[op, word] : map)
        if (!std::strcmp(n, op))
            return word;
    return n;
}

// Name, description and tooltip are all escaped, so none of them can add markup. The link target
// "doc" is not evaluated: linkactionM ignores its arguments and opens the page of the domain. A
// description that is not well-formed, such as "a < b", is shown as written.
std::string helpoverMarkup(const std::string &name, const std::string &description)
{
    std::string text;
    if (!stripTags(description, text))
        text = description;
    const std::string title = escapeMarkup(str_tr("Open Operator Documentation"));
    return "<a href=\"doc\" title=\"" + title + "\">" + escapeMarkup(name) + "</a><br />" + escapeMarkup(text) +
           "<br />";
}

namespace {

// Text nodes of a description, each with something besides blanks, joined by
// one space.
struct Stripped {
    std::string joined, node;
    bool any = false;
    // Called at every start and end tag, so each tag acts as a word break: "H<sub>2</sub>O"
    // becomes "H 2 O". Nodes with only blanks are dropped and add no separator.
    void endNode()
    {
        if (node.find_first_not_of(" \t\n\r") != std::string::npos) {
            if (any)
                joined += ' ';
            joined += node;
            any = true;
        }
        node.clear();
    }
};

void XMLCALL strippedStart(void *d, const XML_Char *, const XML_Char **) { static_cast<Stripped *>(d)->endNode(); }
void XMLCALL strippedEnd(void *d, const XML_Char *) { static_cast<Stripped *>(d)->endNode(); }
// Expat may deliver one run of text in several calls and without a terminating zero, so the pieces
// are gathered by length until the next tag.
void XMLCALL strippedText(void *d, const XML_Char *s, int len) { static_cast<Stripped *>(d)->node.append(s, size_t(len)); }

} // namespace

// Returns false with out empty when the text is not well-formed or holds nothing but blanks;
// callers then use the raw text.
bool stripTags(const std::string &text, std::string &out)
{
    out.clear();
    // Expat, not a recursive reader: a description may come from any page.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return false;
    Stripped st;
    XML_SetUserData(parser, &st);
    XML_SetElementHandler(parser, strippedStart, strippedEnd);
    XML_SetCharacterDataHandler(parser, strippedText);
    // XML allows a single root element, so the wrapper lets plain text or several elements side by
    // side parse. Its closing tag also flushes the last text node.
    static const char kOpen[] = "<desc>", kClose[] = "</desc>";
    bool ok = XML_Parse(parser, kOpen, int(sizeof kOpen - 1), 0) == XML_STATUS_OK;
    for (size_t at = 0; ok && at < text.size();) {
        // XML_Parse takes its length as an int, so the text goes in pieces of at most 1048576
        // bytes. A text of 2500000 bytes takes three calls, the last with 402848.
        const int n = int(std::min<size_t>(text.size() - at, 1 << 20));
        ok = XML_Parse(parser, text.data() + at, n, 0) == XML_STATUS_OK;
        at += size_t(n);
    }
    // The final 1 tells Expat that the input ends here, so a tag left open in the description
    // makes the parse fail.
    ok = ok && XML_Parse(parser, kClose, int(sizeof kClose - 1), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok || !st.any)
        return false;
    const std::string &joined = st.joined;
    bool blank = false;
    // Shrinks each run of blanks to one space, including the doubles left by joining nodes:
    // "<b>Add</b> two" is joined as "Add  two" and comes out as "Add two". A run at either end
    // also leaves one space. Double quotes become single ones.
    for (char c : joined) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!blank)
                out += ' ';
            blank = true;
            continue;
        }
        blank = false;
        out += c == '"' ? '\'' : c;
    }
    return true;
}

} // namespace kiv::docwin

extern "C" void helpover_initclass(void)
{
    if (s_helpover)
        return;
    t_class *c = class_new("helpover", as_method(helpoverNew), as_method(helpoverFree), long(sizeof(t_helpover)),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(visM), "vis", 0);
    class_addmethod(c, as_method(invisM), "patcherview_invis", A_CANT, 0);
    class_addmethod(c, as_method(isvisibleM), "isvisible", A_CANT, 0);
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, as_method(linkactionM), "linkaction", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_helpover = c;

    t_class *ui = class_new("helpoverui", as_method(helpoveruiNew), as_method(helpoveruiFree),
                            long(sizeof(t_helpoverui)), nullptr, A_GIMME, 0);
    if (!ui)
        return;
    // Lets the box be created from a dictionary, which is how makePatcher creates it.
    ui->c_flags |= class_flag_dictionary_args;
    jbox_initclass(ui, 0);
    class_addmethod(ui, as_method(helpoveruiPaint), "paint", A_CANT, 0);
    s_helpoverui = kiv::toolboxes::registerBox(ui);
}
