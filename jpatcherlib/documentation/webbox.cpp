// The "jweb" box: a web page in every patcher view that shows the box. It
// loads addresses and files, reports address, title, errors and resource
// progress from its outlet, keeps a history with back and forward, and turns
// "kiv:" and "kivmessage:" links from pages it trusts into messages.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/webbox_internal.h"
#include "jpatcherlib/documentation/webbox_link.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dialogfolders.h"
#include "kiv/inout.h"
#include "kiv/jdrag.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/jweb.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathcache_db.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;
using kiv::WebBoxComponent;
using kiv::WebPage;

namespace kiv::webbox {

namespace {

t_class *s_class = nullptr;

symbol *S(const char *s) { return gensym(s); }
symbol *empty() { return gensym(""); }

t_outlet *out(t_jweb *x) { return static_cast<t_outlet *>(x->outlet); }

void outSym(t_jweb *x, const char *msg, symbol *s)
{
    t_atom a;
    atom_setsym(&a, s);
    outlet_anything(out(x), S(msg), 1, &a);
}

// Every view's component that still exists, in the order the views came.
std::vector<WebBoxComponent *> components(t_jweb *x)
{
    // The result is a separate list, so callers can loop over it while x->views itself changes.
    // Views whose component has gone are left out.
    std::vector<WebBoxComponent *> all;
    if (x->views)
        for (View &v : *x->views)
            if (WebBoxComponent *c = v.component.getComponent())
                all.push_back(c);
    return all;
}

WebBoxComponent *componentFor(t_jweb *x, t_object *view)
{
    // Null means either that the view is not listed or that its component no longer exists.
    if (x->views)
        for (View &v : *x->views)
            if (v.view == view)
                return v.component.getComponent();
    return nullptr;
}

WebPage *firstPage(t_jweb *x)
{
    // Views are tried in the order they came, and a component without a page is passed over. The
    // edit commands all act on the page found here.
    for (WebBoxComponent *c : components(x))
        if (WebPage *p = c->getPage())
            return p;
    return nullptr;
}

bool viewLocked(t_object *view)
{
    t_object *top = view ? patcherview_get_topview(view) : nullptr;
    // The lock state is read from the top view, so a box inside a nested view follows the
    // outermost one; without a top view its own view answers.
    return object_attr_getchar(top ? top : view, S("locked")) != 0;
}

void redraw(t_jweb *x) { jbox_redraw(&x->b); }

// ---- loading ----

// The load itself, on the main thread. A non-zero first atom marks a step
// of "back" or "forward", which must not push onto the back stack.
void doLoad(t_jweb *x, symbol *address, short argc, t_atom *argv)
{
    const bool step = argc > 0 && argv && atom_getlong(argv) != 0;
    if (!address)
        address = empty();
    // The present address and title are saved before they are overwritten, since pageError puts
    // them back. An empty address leaves the saved pair and pushenabled as they were.
    if (address != empty()) {
        x->pushenabled = step ? 0 : 1;
        x->prevurl = x->url;
        x->prevtitle = x->title;
    }
    x->url = address;
    x->title = empty();
    const auto all = components(x);
    // With no component yet, the address waits in pendingurl until patcherviewVisM finds one and
    // schedules the load.
    if (all.empty()) {
        x->pendingurl = address;
        redraw(x);
        return;
    }
    // pending names the operation only while the pages are being told of it, and is none again
    // before the redraw.
    x->pending = navigate;
    for (WebBoxComponent *c : all)
        if (WebPage *p = c->getPage())
            p->goToURL(address->name);
    // paintM compares this with url to decide whether a page coming back into sight must navigate
    // or just reload.
    x->lastnavigated = address;
    x->pending = none;
    redraw(x);
}

void load(t_jweb *x, symbol *address, bool step)
{
    // The flag travels as the first atom, where doLoad reads it: 1 for a history step, 0 for an
    // ordinary load. A null address is sent on as the empty symbol.
    t_atom flag;
    atom_setlong(&flag, step ? 1 : 0);
    defer(x, as_method(doLoad), address ? address : empty(), 1, &flag);
}

// "back" or "forward" with nowhere to go clears the address and title.
void nowhere(t_jweb *x)
{
    x->url = empty();
    x->title = empty();
    // An address still waiting for a view is dropped as well, or the next view would load what was
    // just cleared.
    if (components(x).empty())
        x->pendingurl = nullptr;
    redraw(x);
}

void updatePatcherTitle(t_jweb *x)
{
    if (!x->patcher_title)
        return;
    t_object *patcher = jbox_get_patcher(&x->b.b_ob);
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (!view)
        return;
    // A prefix "Docs" and a title "Intro" give "Docs: Intro"; without a prefix the title stands
    // alone.
    std::string text;
    if (x->patcher_title_prefix && x->patcher_title_prefix != empty())
        text = std::string(x->patcher_title_prefix->name) + ": ";
    text += x->title ? x->title->name : "";
    symbol *t = S(text.c_str());
    // The title is set on both the patcher and its first view.
    jpatcher_set_title(patcher, t);
    object_attr_setsym(view, S("title"), t);
}

// ---- the reference search ----

void referenceSearch(t_jweb *x, const std::string &text)
{
    // Only what follows the last slash is searched for: "a/b/metro" looks up "metro", and a text
    // without a slash is used whole.
    const size_t slash = text.rfind('/');
    const std::string query = slash == std::string::npos ? text : text.substr(slash + 1);
    std::string name = symbol_unique()->name;
    // Digits become letters, 0 to a up to 9 to j, so a unique name such as "u123" turns into
    // "ubcd" before ".json" is added.
    for (char &c : name)
        if (c >= '0' && c <= '9')
            c = char('a' + (c - '0'));
    name += ".json";
    char results[MAX_PATH_CHARS];
    if (path_topotentialname(path_tempfolder(), name.c_str(), results, 0) != 0)
        return;
    t_atom av[2];
    atom_setsym(av, S(results));
    atom_setsym(av + 1, S(query.c_str()));
    // The search is given the results file's path and the query. The page then learns of that file
    // through the address built below.
    pathcache_db_simpledocsearch(nullptr, nullptr, 2, av);

    std::string address = x->url ? x->url->name : "";
    // The parameters of an earlier search are cut off first, so repeated searches do not pile up
    // on the address.
    const size_t cut = address.find("?search_results");
    if (cut != std::string::npos)
        address.resize(cut);
    const size_t at = address.find("file://");
    if (at == std::string::npos)
        return;
    std::string page = address.substr(at + 7);
    // Nine of the ten matched characters go, which keeps the slash: "localhost/docs/a.html"
    // becomes "/docs/a.html".
    if (page.compare(0, 10, "localhost/") == 0)
        page.erase(0, 9);
    // Query and fragment are cut before decoding, so an encoded "#" in a file name survives:
    // "a%23b.html?x=1" becomes "a%23b.html", then "a#b.html".
    page = percentDecode(page.substr(0, page.find_first_of("?#")));
    char resultsSys[MAX_PATH_CHARS], relative[MAX_PATH_CHARS];
    if (path_tosystempath(results, resultsSys) != 0 ||
        path_torelativepath(page.c_str(), resultsSys, relative) != 0)
        return;
    address += "?search_results=" + percentEncode(relative) + "&query=" + percentEncode(query, false);
    // This is an ordinary load and not a history step, so doLoad leaves pushing enabled for it.
    load(x, S(address.c_str()), false);
}

// ---- messages ----

void readM(t_jweb *x, symbol *, long argc, t_atom *argv)
{
    // A missing or non-symbol argument loads the empty address, which clears the stored one.
    symbol *address = argc > 0 && argv && atom_gettype(argv) == A_SYM ? atom_getsym(argv) : empty();
    load(x, address, false);
}

void readFileDeferred(t_jweb *x, symbol *given, short, t_atom *)
{
    char name[MAX_PATH_CHARS] = "";
    char url[MAX_PATH_CHARS];
    // A given name is used as it stands; the empty symbol means the user is asked in a file
    // dialog.
    if (given && given != empty()) {
        // A name cut short could be another file's.
        if (std::strlen(given->name) >= sizeof name)
            return;
        std::strcpy(name, given->name);
    } else {
        short path = 0;
        t_fourcc type = 0;
        // A non-zero result from the dialog ends the request and leaves the current page and
        // address alone.
        if (open_dialog(name, &path, &type, nullptr, 0) != 0)
            return;
        char full[MAX_PATH_CHARS];
        if (path_topathname(path, name, full) != 0)
            return;
        std::strcpy(name, full);
    }
    if (path_tourl(name, url) != 0)
        return;
    // This code already runs deferred, so it calls doLoad directly. No atoms are passed, which
    // makes it an ordinary load.
    doLoad(x, S(url), 0, nullptr);
}

void readfileM(t_jweb *x, symbol *, long argc, t_atom *argv)
{
    symbol *name = argc > 0 && argv && atom_gettype(argv) == A_SYM ? atom_getsym(argv) : empty();
    defer(x, as_method(readFileDeferred), name, 0, nullptr);
}

// Once per box however many views show it: each view's page follows.
void stepM(t_jweb *x, bool backward)
{
    // The critical region covers only the move through the history; the load is queued after it
    // has been left.
    critical_enter(0);
    symbol *to = backward ? historyBack(x) : historyForward(x);
    critical_exit(0);
    // Null means that there is no entry in that direction.
    if (!to) {
        nowhere(x);
        return;
    }
    load(x, to, true);
}

void backM(t_jweb *x) { stepM(x, true); }
void forwardM(t_jweb *x) { stepM(x, false); }

void reloadM(t_jweb *x)
{
    critical_enter(0);
    // As in doLoad, pending is set just for the time the pages are being told. The address, the
    // title and the history fields are not touched here.
    x->pending = reload;
    for (WebBoxComponent *c : components(x))
        if (WebPage *p = c->getPage())
            p->reload();
    x->pending = none;
    critical_exit(0);
}

void gethistoryM(t_jweb *x) { historyOutput(x); }

void writehistoryM(t_jweb *x, symbol *, long argc, t_atom *argv) { historyWrite(x, argc, argv); }

t_atom_long urlSet(t_jweb *x, t_object *, long argc, t_atom *argv)
{
    // The setter does not store the value itself: url changes when doLoad runs, so reading the
    // attribute straight after setting it may still give the old address. An empty or non-symbol
    // value is ignored.
    if (argc > 0 && argv && atom_gettype(argv) == A_SYM && atom_getsym(argv) != empty())
        load(x, atom_getsym(argv), false);
    return 0;
}

t_atom_long autosizeSet(t_jweb *x, t_object *, long argc, t_atom *argv)
{
    // Any non-zero number is stored as 1, and a missing argument turns autosizing off.
    x->autosize = argc > 0 && argv ? char(atom_getlong(argv) != 0) : 0;
    if (!x->autosize)
        return 0;
    // The margins are measured only when the attribute is turned on, and in the first existing
    // component's view. Without one, as while the box is being created, they keep their earlier
    // values.
    const auto all = components(x);
    t_object *view = all.empty() ? nullptr : all.front()->getView();
    double vis[4] = {0, 0, 0, 0};
    t_rect r{};
    if (view && object_attr_getdouble_array(view, S("visiblecanvasrect"), 4, vis) == 4 &&
        jbox_get_rect_for_view(&x->b.b_ob, view, &r) == KERNEL_ERR_NONE) {
        x->rightmargin = vis[2] - (r.x + r.width);
        x->bottommargin = vis[3] - (r.y + r.height);
    }
    return 0;
}

void applyAutosize(t_jweb *x, t_object *view)
{
    if (!x->autosize || !view)
        return;
    double vis[4] = {0, 0, 0, 0};
    t_rect r{};
    if (object_attr_getdouble_array(view, S("visiblecanvasrect"), 4, vis) != 4 ||
        jbox_get_rect_for_view(&x->b.b_ob, view, &r) != KERNEL_ERR_NONE)
        return;
    // In a visible rectangle 0, 0, 800, 600, a box at 20, 30 with both margins 10 becomes 800 - 20
    // - 10 = 770 wide and 600 - 30 - 10 = 560 high. It is never made smaller than 80 by 60.
    r.width = std::max(80.0, vis[2] - (r.x - vis[0]) - x->rightmargin);
    r.height = std::max(60.0, vis[3] - (r.y - vis[1]) - x->bottommargin);
    jbox_set_rect_for_view(&x->b.b_ob, view, &r);
}

// ---- views ----

void patcherviewVisM(t_jweb *x, t_object *view)
{
    // The component is marked as shown before any redraw is asked for, because paintM ignores a
    // view that is not marked.
    WebBoxComponent *c = componentFor(x, view);
    if (c)
        c->setViewShown(true);
    // Painting shows a hidden page again, reloaded once.
    if (c && !c->isVisible())
        redraw(x);
    // The waiting address is taken out at once, so a second call does not schedule it again.
    if (c && x->pendingurl) {
        symbol *address = x->pendingurl;
        x->pendingurl = nullptr;
        juce::Component::SafePointer<WebBoxComponent> safe(c);
        // The load waits half a second. The callback holds a safe pointer to the component and
        // none to the box, since either may be gone by then; readLater checks for the box.
        juce::Timer::callAfterDelay(500, [safe, address] {
            if (WebBoxComponent *alive = safe.getComponent())
                alive->readLater(address);
        });
    }
    // The box becomes the view's find master and remembers that view, from which findtextchangedM
    // later fetches the text.
    if (x->enablefind) {
        object_attr_setobj(view, S("findmaster"), &x->b.b_ob);
        x->findview = view;
    }
}

void patcherviewInvisM(t_jweb *x, t_object *view)
{
    // Both steps matter: the flag stops a late paint from bringing the page back, and setVisible
    // takes it off now.
    if (WebBoxComponent *c = componentFor(x, view)) {
        c->setViewShown(false);
        c->setVisible(false);
    }
}

void newpatcherviewM(t_jweb *x, t_object *view)
{
    // A view that already has a living component is left as it is, so a repeated message does not
    // make a second page.
    if (!view || componentFor(x, view))
        return;
    auto *c = new WebBoxComponent(x, view);
    // The box holds just a safe pointer and never deletes the component; the entry turns null by
    // itself when the component goes.
    x->views->push_back({view, juce::Component::SafePointer<WebBoxComponent>(c)});
    object_method(view, S("setcontainedcomponent"), x, c);
    c->setVisible(viewLocked(view));
    applyAutosize(x, view);
    // A new view is treated as visible straight away, which also sends it an address that was
    // waiting for a view.
    patcherviewVisM(x, view);
}

void freepatcherviewM(t_jweb *x, t_object *view)
{
    if (x->views) {
        auto &v = *x->views;
        for (auto it = v.begin(); it != v.end();)
            if (it->view == view) {
                // The component may outlive this call, so it is cut off from the box first; its
                // page's later events then find no box and do nothing.
                if (WebBoxComponent *c = it->component.getComponent())
                    c->forgetBox();
                it = v.erase(it);
            } else {
                ++it;
            }
    }
    // Otherwise the find methods would go on sending messages to a view that is gone.
    if (x->findview == view)
        x->findview = nullptr;
}

void paintM(t_jweb *x, t_object *view)
{
    WebBoxComponent *c = componentFor(x, view);
    // A paint still on its way when the view went off the screen does not
    // bring the page back.
    if (c && !c->isViewShown())
        return;
    if (c && viewLocked(view)) {
        // Nothing is to be done for a hidden box, nor for a page already on screen, which must not
        // be reloaded at every paint.
        if (object_attr_getchar(&x->b.b_ob, S("hidden")) || c->isVisible())
            return;
        c->setVisible(true);
        if (WebPage *p = c->getPage()) {
            // A page kept while hidden only needs a reload.
            if (x->url != x->lastnavigated) {
                // The address changed while this page was out of sight, so a reload would bring
                // back the wrong one.
                p->goToURL(x->url->name);
                x->lastnavigated = x->url;
            } else {
                p->reload();
            }
        }
        return;
    }
    // In an unlocked view the page makes way for a grey panel with the address and title.
    if (c && c->isVisible())
        c->setVisible(false);
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g)
        return;
    t_rect r{};
    if (jbox_get_rect_for_view(&x->b.b_ob, view, &r) != KERNEL_ERR_NONE)
        return;
    const double level = 0.8666666746139526;
    const t_jrgba grey{level, level, level, 1};
    jgraphics_set_source_jrgba(g, &grey);
    jgraphics_rectangle(g, 1, 1, r.width - 2, r.height - 2);
    jgraphics_fill(g);
    symbol *fontname = preferences_getsym("system_fontname");
    // Arial is used when the preferences name no system font.
    t_jfont *font = jfont_create(fontname && fontname->name[0] ? fontname->name : "Arial", 0, 0, 10);
    const char *address = x->url && x->url != empty() ? x->url->name : "jweb";
    const char *title = x->title ? x->title->name : "";
    // The first pass writes the address, or "jweb" without one, at height 10, and the second the
    // title at height 20. A failed layout leaves the loop with break, so that the font is still
    // destroyed below.
    for (int line = 0; line < 2; ++line) {
        t_jtextlayout *layout = jtextlayout_withbgcolor(g, &grey);
        if (!layout)
            break;
        if (line == 0)
            jtextlayout_set(layout, address, font, 0, 10, r.width, 20, 36, 3);
        else
            jtextlayout_set(layout, title, font, 0, 20, r.width, 30, 36, 3);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    if (font)
        jfont_destroy(font);
}

void getdrawparamsM(t_jweb *, t_object *, t_jboxdrawparams *p)
{
    if (!p)
        return;
    p->d_inletheight = 3;
    p->d_inletoffset = 0;
    p->d_outletheight = 3;
    p->d_outletoffset = 0;
    p->d_cornersize = 0;
    p->d_cornersize2 = 0;
    // Zero alpha makes the standard border and fill invisible, leaving the look to the page or to
    // paintM.
    p->d_bordercolor.alpha = 0;
    p->d_boxfillcolor.alpha = 0;
}

t_atom_long notifyM(t_jweb *x, symbol *s, symbol *msg, void *sender, void *data)
{
    // The box hears of its own attributes and of its views' here, thanks to the attachments made
    // in jweb_new and in the WebBoxComponent constructor.
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        auto *from = static_cast<t_object *>(sender);
        // Only hiding is handled at once; when the box is unhidden, the pages come back through
        // paintM.
        if (name == S("hidden") && sender == &x->b.b_ob) {
            if (object_attr_getchar(&x->b.b_ob, S("hidden")))
                for (WebBoxComponent *c : components(x))
                    c->setVisible(false);
        } else if (name == S("locked")) {
            // A change of lock refits the box in all its views, and the redraw then swaps page and
            // drawn panel as needed.
            for (WebBoxComponent *c : components(x))
                applyAutosize(x, c->getView());
            redraw(x);
        } else if (name == S("visiblecanvasrect") && componentFor(x, from) && viewLocked(from)) {
            applyAutosize(x, from);
        }
    }
    // Every notification is passed on, including those handled above.
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

// ---- find and edit ----

void showfindM(t_jweb *x, juce::Component **component)
{
    // Each find starts with no text, so findStep does nothing until findtextchangedM has fetched
    // some.
    x->findtext->clear();
    const auto all = components(x);
    if (component)
        *component = x->enablefind && !all.empty() ? all.front() : nullptr;
}

void findtextchangedM(t_jweb *x)
{
    // The view hands over an allocated string, which is freed here after copying. Null, or having
    // no find view, empties the stored text.
    char *text = nullptr;
    if (x->findview)
        object_method(x->findview, S("getfindtext"), &text);
    *x->findtext = text ? text : "";
    if (text)
        sysmem_freeptr(text);
}

void findStep(t_jweb *x, bool forward)
{
    if (x->findtext->empty())
        return;
    // The search runs in every view's page, and each component decides for itself whether it
    // starts afresh.
    x->pending = forward ? findNext : findPrevious;
    for (WebBoxComponent *c : components(x))
        c->find(*x->findtext, forward);
    x->pending = none;
}

void findnextM(t_jweb *x) { findStep(x, true); }
void findprevM(t_jweb *x) { findStep(x, false); }

void finddoneM(t_jweb *x)
{
    if (x->findview)
        object_method(x->findview, S("finddoneclicked"));
}

t_atom_long noSelectAllM(t_jweb *) { return 0; }

// The answer also goes to *out when the caller gives a place for it.
t_atom_long answer(bool can, char *out)
{
    if (out)
        *out = can ? 1 : 0;
    return can ? 1 : 0;
}

bool canEdit(t_jweb *x, WebPage::Edit what)
{
    // Without a page the answer is no. doEdit picks its page in the same way, so the question and
    // the edit concern the same view.
    WebPage *p = firstPage(x);
    return p && p->canEdit(what);
}

void doEdit(t_jweb *x, WebPage::Edit what)
{
    if (WebPage *p = firstPage(x))
        p->edit(what);
}

t_atom_long cancutM(t_jweb *x, char *out) { return answer(canEdit(x, WebPage::Edit::cut), out); }
t_atom_long cancopyM(t_jweb *x, char *out) { return answer(canEdit(x, WebPage::Edit::copy), out); }
t_atom_long canpasteM(t_jweb *x, char *out) { return answer(canEdit(x, WebPage::Edit::paste), out); }
t_atom_long canselectallM(t_jweb *x, char *out) { return answer(canEdit(x, WebPage::Edit::selectAll), out); }
void bcutM(t_jweb *x) { doEdit(x, WebPage::Edit::cut); }
void bcopyM(t_jweb *x)
{
    // pending is copy only during this edit; cut and paste leave it alone.
    x->pending = copy;
    doEdit(x, WebPage::Edit::copy);
    x->pending = none;
}
void bpasteM(t_jweb *x) { doEdit(x, WebPage::Edit::paste); }
void selectallM(t_jweb *x) { doEdit(x, WebPage::Edit::selectAll); }

t_atom_long canbackM(t_jweb *x, char *out) { return answer(historyCanBack(x), out); }
t_atom_long canforwardM(t_jweb *x, char *out) { return answer(historyCanForward(x), out); }

// ---- drags and dropped files ----

// The role of the dragged items: the first one's "dragrole", or null.
symbol *dragRole(t_object *drag)
{
    t_object *o = jdrag_getobject(drag, 0);
    // The attribute is looked for before it is read, so an object without a "dragrole" gives null,
    // as does an empty drag.
    return o && object_attr_get(o, S("dragrole")) ? object_attr_getsym(o, S("dragrole")) : nullptr;
}

t_atom_long acceptsdragM(t_jweb *x, t_object *drag, t_object *)
{
    if (!drag)
        return 0;
    symbol *role = dragRole(drag);
    // Roles in this list are turned down; any other role, or none, is accepted.
    for (const char *refused : {"patcher", "helpfile", "object", "prototype", "clipping"})
        if (role == S(refused))
            return 0;
    std::string description = str_tr("Load %s in web browser");
    // The marker is replaced by hand and only if present, so a translated text without "%s" is
    // shown unchanged.
    const size_t at = description.find("%s");
    if (at != std::string::npos)
        description.replace(at, 2, jdrag_getitemstring(drag, 0, 0, 0));
    // The action is registered under the message "drag_drag", which dragdragM answers with the
    // load itself.
    jdrag_add(drag, &x->b.b_ob, S("drag_drag"), description.c_str(), nullptr);
    return 1;
}

void dragdragM(t_jweb *x, t_object *drag, void *index, t_object *, void *)
{
    if (!drag)
        return;
    // The item's index arrives in the pointer argument as a plain number, so it is converted and
    // never dereferenced.
    std::string name = jdrag_getitemstring(drag, long(reinterpret_cast<t_ptr_int>(index)), 0, 0);
    symbol *role = dragRole(drag);
    // Tutorial and vignette items are listed without their file ending: "intro" with the role
    // "tutorial" becomes "intro.kivtut.xml".
    if (role == S("tutorial"))
        name += ".kivtut.xml";
    else if (role == S("vignette"))
        name += ".kivvig.xml";
    defer(x, as_method(readFileDeferred), S(name.c_str()), 0, nullptr);
}

t_atom_long candropfilesM(t_jweb *) { return 1; }

t_atom_long dropfilesM(t_jweb *x, long argc, t_atom *argv)
{
    // Exactly one file is taken, as a box shows one page; several at once are refused with 0.
    if (argc != 1 || !argv || atom_gettype(argv) != A_SYM)
        return 0;
    defer(x, as_method(readFileDeferred), atom_getsym(argv), 0, nullptr);
    return 1;
}

// ---- life ----

void *jweb_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_jweb>(s_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH, argc, argv,
                                             &d);
    if (!x)
        return nullptr;
    // The nothrow form gives null on failure, which is tested next, so no exception passes through
    // the caller.
    x->views = new (std::nothrow) std::vector<View>;
    x->findtext = new (std::nothrow) std::string;
    if (!x->views || !x->findtext) {
        delete x->views;
        delete x->findtext;
        x->views = nullptr;
        x->findtext = nullptr;
        jbox_free(&x->b);
        object_free(x);
        return nullptr;
    }
    x->outlet = outlet_new(x, nullptr);
    // The fields are set before the attributes are read from the dictionary, because that
    // overwrites some of them and runs setters that use others.
    x->url = empty();
    x->lastnavigated = nullptr;
    x->title = empty();
    x->pending = none;
    x->scrollbars = 0;
    x->res_report = 0;
    x->autosize = 0;
    x->rightmargin = x->bottommargin = 0;
    x->history = nullptr;
    x->pushenabled = 1;
    x->prevurl = empty();
    x->prevtitle = empty();
    x->pendingurl = nullptr;
    x->patcher_title = 0;
    x->patcher_title_prefix = empty();
    x->enablefind = 0;
    x->findview = nullptr;
    // The box observes itself, which is how notifyM learns that its own "hidden" attribute
    // changed.
    object_attach_byptr(x, x);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void jweb_free(t_jweb *x)
{
    // This undoes the attachment made in jweb_new before the fields that notifyM uses are torn
    // down.
    object_detach_byptr(x, x);
    if (x->views) {
        // Components can still exist after the box, so each one is told to forget it while the
        // list is still there.
        for (View &v : *x->views)
            if (WebBoxComponent *c = v.component.getComponent())
                c->forgetBox();
        delete x->views;
        x->views = nullptr;
    }
    delete x->history;
    x->history = nullptr;
    // The view's find master is this box, so it is cleared before the box's memory goes.
    if (x->findview) {
        object_attr_setobj(x->findview, S("findmaster"), nullptr);
        x->findview = nullptr;
    }
    delete x->findtext;
    x->findtext = nullptr;
    jbox_free(&x->b);
}

void addAttr(t_class *c, const char *name, const char *type, long offset, method setter = nullptr)
{
    class_addattr(c, attr_offset_new(name, S(type), 0, nullptr, setter, offset));
}

void describe(t_class *c, const char *name, const char *label, const char *style, const char *category,
              const char *dflt, bool basic)
{
    using kiv::toolboxes::attrAttr;
    // Null leaves a property out. "save" is always set, so attributes to be kept with the patcher
    // come through here, while those marked invisible are set up without it.
    if (label)
        attrAttr(c, name, "label", "symbol", label);
    if (style)
        attrAttr(c, name, "style", "symbol", style);
    if (category)
        attrAttr(c, name, "category", "symbol", category);
    if (dflt)
        attrAttr(c, name, "default", "long", dflt);
    attrAttr(c, name, "save", "long", "1");
    if (basic)
        attrAttr(c, name, "basic", "long", "1");
}

} // namespace

t_jweb *asWeb(t_object *o)
{
    // The object's class is compared with the registered one before the cast; anything else, or a
    // call before registration, gives null.
    return o && s_class && o->o_messlist && object_class(o) == s_class ? reinterpret_cast<t_jweb *>(o) : nullptr;
}

// ---- what the pages report ----

void pageTitle(t_jweb *x, const std::string &title)
{
    // The title is stored first because updatePatcherTitle builds its text from it.
    x->title = S(title.c_str());
    outSym(x, "title", x->title);
    updatePatcherTitle(x);
}

void pageHistory(t_jweb *x, const std::string &address)
{
    if (address.empty())
        return;
    std::string a = address;
    // The entry gets the title held at this moment, which is empty if the page has reported none
    // since doLoad cleared it.
    historyAdd(x, a, x->title);
    x->url = S(a.c_str());
    outSym(x, "url", x->url);
    redraw(x);
}

void pageError(t_jweb *x, const std::string &text)
{
    // The address and title saved by doLoad return. lastnavigated still holds the failed address,
    // so a page that was hidden meanwhile navigates, not reloads, on its next paint.
    x->url = x->prevurl ? x->prevurl : empty();
    x->title = x->prevtitle ? x->prevtitle : empty();
    redraw(x);
    outSym(x, "error", S(text.c_str()));
}

void pageResource(t_jweb *x, long requested, long finished, long failed)
{
    if (!x->res_report)
        return;
    // The order of the three numbers is fixed: requested, finished, failed.
    t_atom av[3];
    atom_setlong(av, requested);
    atom_setlong(av + 1, finished);
    atom_setlong(av + 2, failed);
    outlet_anything(out(x), S("resource"), 3, av);
}

void pageLink(t_jweb *x, int flag, const std::string &text, const std::string &page)
{
    const char *scheme = flag ? "kivmessage:" : "kiv:";
    // Permission is checked first, before the text is looked at, so a refused link has no effect
    // beyond the posted message.
    if (!linkAllowed(flag, page)) {
        object_post(&x->b.b_ob, "%s link refused: the page %s may not send it", scheme,
                    page.empty() ? "(none)" : page.c_str());
        return;
    }
    // A search request is recognised in the raw text and handled in full here, without being split
    // into atoms or sent on.
    if (flag == 0 && text.find("db.refwindowsearch") != std::string::npos) {
        referenceSearch(x, text);
        return;
    }
    std::vector<t_atom> atoms;
    // The count is narrowed to a short for the outlet below, so more than 32767 atoms, the largest
    // short, must stop here.
    if (!linkAtoms(text, atoms) || atoms.size() > 32767) {
        object_post(&x->b.b_ob, "%s link refused: more than %zu pieces", scheme, kMaxLinkPieces);
        return;
    }
    if (flag) {
        outlet_anything(out(x), S("kivmessage"), short(atoms.size()), atoms.data());
        return;
    }
    // An empty "kiv:" link is dropped because it has no selector, whereas an empty "kivmessage:"
    // link has already gone out above as a bare message.
    if (atoms.empty())
        return;
    t_object *kiv = S("kiv")->thing;
    if (!kiv)
        return;
    // The atoms foo, 1, 2 are sent as the message "foo" with the two arguments 1 and 2.
    symbol *selector = atom_gettype(atoms.data()) == A_SYM ? atom_getsym(atoms.data()) : empty();
    typedmess(kiv, selector, long(atoms.size() - 1), atoms.data() + 1);
}

} // namespace kiv::webbox

namespace kiv {

WebBoxComponent::WebBoxComponent(_jweb *b, t_object *v) : box(b), view(v)
{
    // Observing the view brings its "locked" and "visiblecanvasrect" changes to notifyM. forgetBox
    // or the destructor undoes this.
    object_attach_byptr(box, view);
    juce::Component::SafePointer<WebBoxComponent> safe(this);
    // Each event checks that the component and its box are still there.
    auto boxOf = [safe]() -> t_jweb * {
        WebBoxComponent *c = safe.getComponent();
        return c ? c->box : nullptr;
    };
    // The handlers capture only the lookup above, never this component directly, since the page
    // may report after the component or its box has gone.
    WebPage::Events events;
    events.title = [boxOf](const std::string &t) {
        if (t_jweb *x = boxOf())
            webbox::pageTitle(x, t);
    };
    events.history = [boxOf](const std::string &a) {
        if (t_jweb *x = boxOf())
            webbox::pageHistory(x, a);
    };
    events.error = [boxOf](const std::string &e) {
        if (t_jweb *x = boxOf())
            webbox::pageError(x, e);
    };
    events.resource = [boxOf](long a, long b, long c) {
        if (t_jweb *x = boxOf())
            webbox::pageResource(x, a, b, c);
    };
    events.link = [boxOf](int flag, const std::string &text, const std::string &page) {
        if (t_jweb *x = boxOf())
            webbox::pageLink(x, flag, text, page);
    };
    // The maker may return no page. The component then stays empty with an error posted, and its
    // other methods test page before using it.
    page = makeWebPage(std::move(events));
    if (page)
        addAndMakeVisible(page->component());
    else
        object_error(&box->b.b_ob, "could not make a web view");
    // Given the keyboard (as its window's default focus box), the box gives
    // it to its page.
    setWantsKeyboardFocus(page != nullptr);
}

WebBoxComponent::~WebBoxComponent()
{
    // forgetBox has already detached and cleared the box if it ran, so the detaching happens once.
    if (box && view)
        object_detach_byptr(box, view);
    page.reset();
}

void WebBoxComponent::forgetBox()
{
    if (box && view)
        object_detach_byptr(box, view);
    // With box null, page events, a delayed readLater and the destructor all skip the box; a
    // second call does nothing.
    box = nullptr;
}

void WebBoxComponent::readLater(symbol *address)
{
    // An address asked for meanwhile (a search typed as soon as the window
    // opened) is newer: the one that waited for the view must not replace it.
    if (box && box->url == address)
        webbox::load(box, address, false);
}

void WebBoxComponent::find(const std::string &text, bool forward)
{
    if (!page)
        return;
    // Searching "osc" twice passes reset as true, then false, so the second goes on from the first
    // match; changing to "oscil" passes true again.
    const bool reset = !searched || text != lastSearch;
    if (reset) {
        lastSearch = text;
        searched = true;
    }
    page->find(text, forward, reset);
}

void WebBoxComponent::focusGained(FocusChangeType cause)
{
    // Focus reached with the Tab key stays on this component; any other cause hands it on to the
    // page.
    if (page && cause != focusChangedByTabKey)
        page->component().grabKeyboardFocus();
}

void WebBoxComponent::resized()
{
    if (page)
        page->component().setBounds(getLocalBounds());
}

namespace {

WebPageMaker &installedMaker()
{
    // The maker is created on first use, so setWebPageMaker works however early it is called.
    static WebPageMaker maker;
    return maker;
}

} // namespace

WebPageMaker setWebPageMaker(WebPageMaker maker)
{
    // The earlier maker is returned so that the caller can put it back. Installing an empty one
    // restores the built-in bridge page.
    WebPageMaker old = std::move(installedMaker());
    installedMaker() = std::move(maker);
    return old;
}

std::unique_ptr<WebPage> makeWebPage(WebPage::Events events)
{
    const WebPageMaker &maker = installedMaker();
    if (maker)
        return maker(std::move(events));
    return makeBridgePage(std::move(events));
}

} // namespace kiv

extern "C" void jweb_initclass(void)
{
    using namespace kiv::webbox;
    // A second call leaves the registered class alone.
    if (s_class)
        return;
    t_class *c = class_new("jweb", as_method(jweb_new), as_method(jweb_free), long(sizeof(t_jweb)), nullptr, A_GIMME,
                           0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    kiv::toolboxes::attrAttr(c, "patching_rect", "default", "float64", "0. 0. 320. 240.");
    kiv::toolboxes::attrAttr(c, "ignoreclick", "invisible", "long", "1");

    addAttr(c, "autosize", "char", offsetof(t_jweb, autosize), as_method(autosizeSet));
    describe(c, "autosize", "Autosize to Containing View", "onoff", "Appearance", "0", true);
    addAttr(c, "scrollbars", "char", offsetof(t_jweb, scrollbars));
    describe(c, "scrollbars", "Enable Scrollbars", "onoff", "Appearance", "0", true);
    addAttr(c, "patcher_title", "char", offsetof(t_jweb, patcher_title));
    kiv::toolboxes::attrAttr(c, "patcher_title", "invisible", "long", "1");
    kiv::toolboxes::attrAttr(c, "patcher_title", "category", "symbol", "Appearance");
    addAttr(c, "patcher_title_prefix", "symbol", offsetof(t_jweb, patcher_title_prefix));
    kiv::toolboxes::attrAttr(c, "patcher_title_prefix", "invisible", "long", "1");
    kiv::toolboxes::attrAttr(c, "patcher_title_prefix", "category", "symbol", "Appearance");
    addAttr(c, "res_report", "char", offsetof(t_jweb, res_report));
    describe(c, "res_report", "Report Resource Loading", "onoff", nullptr, "0", false);
    addAttr(c, "enablefind", "char", offsetof(t_jweb, enablefind));
    kiv::toolboxes::attrAttr(c, "enablefind", "invisible", "long", "1");
    // "url" goes through urlSet, so setting it loads a page, also when the value comes from a
    // saved box.
    addAttr(c, "url", "symbol", offsetof(t_jweb, url), as_method(urlSet));
    describe(c, "url", "Current URL", nullptr, nullptr, nullptr, true);

    // The default type A_CANT marks methods the program calls with native arguments, such as views
    // and pointers; those meant as messages name their own type.
    auto M = [c](auto f, const char *name, long type = A_CANT) { class_addmethod(c, as_method(f), name, type, 0); };
    M(readM, "read", A_GIMME);
    M(readfileM, "readfile", A_GIMME);
    M(backM, "back", A_NOTHING);
    M(forwardM, "forward", A_NOTHING);
    M(reloadM, "reload", A_NOTHING);
    M(gethistoryM, "gethistory", A_NOTHING);
    M(writehistoryM, "writehistory", A_GIMME);
    M(notifyM, "notify");
    M(patcherviewVisM, "patcherview_vis");
    M(patcherviewInvisM, "patcherview_invis");
    M(newpatcherviewM, "newpatcherview");
    M(freepatcherviewM, "freepatcherview");
    M(paintM, "paint");
    M(getdrawparamsM, "getdrawparams");
    // Drags are judged alike in locked and unlocked patchers, so one function serves both names.
    M(acceptsdragM, "acceptsdrag_locked");
    M(acceptsdragM, "acceptsdrag_unlocked");
    M(dragdragM, "drag_drag");
    M(candropfilesM, "candropfiles");
    M(dropfilesM, "dropfiles");
    M(canbackM, "canback");
    M(canforwardM, "canforward");
    M(cancutM, "cancut");
    M(cancopyM, "cancopy");
    M(canpasteM, "canpaste");
    M(canselectallM, "canselectall");
    M(bcutM, "bcut");
    M(bcopyM, "bcopy");
    M(bpasteM, "bpaste");
    M(selectallM, "selectall");
    M(showfindM, "showfind");
    M(findnextM, "findnextclicked");
    M(findprevM, "findprevclicked");
    M(findtextchangedM, "findtextchanged");
    // The return key in the find field does the same as the next button.
    M(findnextM, "findreturnkeypressed");
    M(finddoneM, "finddoneclicked");
    M(noSelectAllM, "find_enableselectall");
    // s_class is set once all attributes and methods are in place; jweb_new and asWeb both rely on
    // it.
    s_class = kiv::toolboxes::registerBox(c);
    jweb_history_init();
}
