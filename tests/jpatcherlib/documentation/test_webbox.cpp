// The "jweb" box without a real web view: pages are stand-ins that record
// what the box asks of them and report what a page would. Also the special
// links (splitting, atoms, which pages may send them) and the history.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/WebBoxComponent.h"
#include "jpatcherlib/documentation/webbox_link.h"
#include "kiv/atomtext.h"
#include "kiv/jdrag.h"
#include "kiv/jweb.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/documentation/docbox_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::WebPage;
using kiv::objsys::as_method;

// ---- a page stand-in ----

std::vector<std::string> &pageLog()
{
    // One log for all pages, in the order of the calls, which is what lets a test check that page0
    // was told before page1. Tests clear it between steps so that each check sees only its own
    // calls.
    static std::vector<std::string> log;
    return log;
}

// Declared ahead because the registry below holds pointers to the class and the class uses the
// registry.
class FakePage;
std::vector<FakePage *> &livePages()
{
    // Pages stand here in the order they were made, and that position is how tests address them.
    // The pointers are not owned.
    static std::vector<FakePage *> pages;
    return pages;
}

// Works in both directions: calls from the box become lines in pageLog, and a test plays the
// page's part by calling the public events itself.
class FakePage final : public WebPage {
public:
    explicit FakePage(Events e) : events(std::move(e)) { livePages().push_back(this); }
    // Removing itself moves later pages down a place, so after page0 has gone the former page1
    // logs as "page0".
    ~FakePage() override { std::erase(livePages(), this); }
    juce::Component &component() override { return comp; }
    void goToURL(const std::string &a) override { pageLog().push_back(name() + " go " + a); }
    void reload() override { pageLog().push_back(name() + " reload"); }
    void find(const std::string &t, bool forward, bool reset) override
    {
        // Searching forward for "x" from the start logs "page0 next x reset".
        pageLog().push_back(name() + (forward ? " next " : " prev ") + t + (reset ? " reset" : ""));
    }
    void edit(Edit what) override { pageLog().push_back(name() + " edit " + std::to_string(int(what))); }
    // Allows copying only, so that the box's answers can differ from one edit command to another.
    bool canEdit(Edit what) const override { return what == Edit::copy; }
    // Looked up at each call, not stored, because the position changes when an earlier page goes.
    std::string name() const
    {
        for (size_t i = 0; i < livePages().size(); ++i)
            if (livePages()[i] == this)
                return "page" + std::to_string(i);
        return "page?";
    }
    Events events;
    // An empty component for the box to embed. It is a plain member, so it ends with the page.
    juce::Component comp;
};

// ---- a view stand-in with the attributes the box reads ----

struct WebView {
    // Must stay the first member: the same address is used both as a t_object and as a WebView.
    t_object ob;
    // Owned by the view: replaced in webview_setcontained and deleted in dropView.
    juce::Component *held;
    char locked;
};

// Takes ownership of the new component and deletes the one before it. Null is allowed on either
// side, so the same call also empties the view.
void webview_setcontained(WebView *x, t_object *, juce::Component *c)
{
    delete x->held;
    x->held = c;
}

// ---- a receiver logging whatever reaches it ----

struct Receiver {
    t_object ob;
};

// Shared by all receivers and emptied by take().
std::vector<std::string> &received()
{
    static std::vector<std::string> log;
    return log;
}

// Turns a message back into one line of text: the selector, then the arguments as atom_gettext
// writes them, with quotes around symbols that contain spaces. Without arguments there is no
// trailing space.
void receiver_anything(Receiver *, symbol *s, long ac, t_atom *av)
{
    std::string line = s->name;
    if (ac > 0) {
        // A null text and zero size ask atom_gettext to allocate the buffer, which is why it is
        // freed here.
        char *text = nullptr;
        long size = 0;
        atom_gettext(ac, av, &size, &text, 0);
        line += std::string(" ") + (text ? text : "");
        sysmem_freeptr(text);
    }
    received().push_back(line);
}

// Replaces everything around the box: the page maker, the views and whatever is connected to the
// outlet. Tests can then drive the box by messages and read the two logs.
class WebBox : public docbox::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        jweb_initclass();
        // Function-local statics, so that each helper class is registered once per process however
        // many tests run.
        static t_class *view = [] {
            t_class *c = class_new("webbox_view", nullptr, nullptr, long(sizeof(WebView)), nullptr, 0, 0);
            // The box hands its component to a view through this message.
            class_addmethod(c, as_method(webview_setcontained), "setcontainedcomponent", A_CANT, 0);
            // Lets the box read the view's lock state as an attribute, straight from the struct
            // member.
            class_addattr(c, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, offsetof(WebView, locked)));
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        static t_class *receiver = [] {
            t_class *c = class_new("webbox_receiver", nullptr, nullptr, long(sizeof(Receiver)), nullptr, 0, 0);
            class_addmethod(c, as_method(receiver_anything), "anything", A_GIMME, 0);
            class_register(CLASS_NOBOX, c);
            return c;
        }();
        webViewClass = view;
        rx = static_cast<t_object *>(object_alloc(receiver));
        // Must be in place before a view is shown, since showing one is what makes a page. The
        // maker that was there is kept for TearDown.
        previousMaker = kiv::setWebPageMaker([](WebPage::Events e) { return std::make_unique<FakePage>(std::move(e)); });
        pageLog().clear();
        received().clear();
    }
    void TearDown() override
    {
        for (t_object *v : views)
            dropView(v);
        Fixture::TearDown();
        object_free(rx);
        kiv::setWebPageMaker(previousMaker);
    }
    // Creates a box and connects its first outlet to the receiver, so what the box sends out ends
    // up in received(). A box that could not be made is returned as null, unconnected.
    t_object *make(const char *attrs = "")
    {
        t_object *x = newobject_sprintf(p, "@kivclass jweb %s", attrs);
        if (x)
            outlet_add(outlet_nth(x, 0), rx);
        return x;
    }
    // Plays a patcher view opening on the box.
    t_object *show(t_object *x, bool locked = true)
    {
        auto *v = static_cast<WebView *>(object_alloc(webViewClass));
        // Set before the box is told of the view, because webview_setcontained deletes whatever is
        // held.
        v->held = nullptr;
        v->locked = locked ? 1 : 0;
        views.push_back(&v->ob);
        object_register(CLASS_NOBOX, symbol_unique(), v);
        // dropView tells this one box that a view goes, so all the views of a test must belong to
        // the same box.
        box = x;
        object_method(x, gensym("newpatcherview"), &v->ob);
        return &v->ob;
    }
    // As a view's box component goes: the box hears first, then the component goes.
    void dropView(t_object *v)
    {
        object_method(box, gensym("freepatcherview"), v);
        auto *wv = reinterpret_cast<WebView *>(v);
        delete wv->held;
        wv->held = nullptr;
        object_free(v);
        std::erase(views, v);
    }
    // at() throws for a page that does not exist, which fails the test instead of reading past the
    // end.
    static FakePage &page(size_t i) { return *livePages().at(i); }
    // Without an argument the message goes out with a count of 0, which is not the same as an
    // empty symbol; the atom is then filled but not used.
    static void send(t_object *x, const char *msg, const char *arg = nullptr)
    {
        t_atom a;
        atom_setsym(&a, gensym(arg ? arg : ""));
        typedmess(x, gensym(msg), arg ? 1 : 0, &a);
    }
    // Every page reports a visit, as a page does once its title is known.
    static void visit(const std::string &url, const std::string &title = "T")
    {
        // Walks a copy, so the loop stays valid should a report make a page come or go.
        for (FakePage *pg : std::vector<FakePage *>(livePages())) {
            pg->events.title(title);
            pg->events.history(url);
        }
    }
    // Returns what has arrived since the last call and empties the log, so successive checks do
    // not overlap.
    std::vector<std::string> take()
    {
        auto r = received();
        received().clear();
        return r;
    }

    t_class *webViewClass = nullptr;
    t_object *rx = nullptr;
    t_object *box = nullptr;
    std::vector<t_object *> views;
    kiv::WebPageMaker previousMaker;
};

using Strings = std::vector<std::string>;

// ---- special links ----

TEST(WebBoxLinks, SplittingAndAtoms)
{
    // A piece becomes a number only if all of it reads as one: "5." is the float 5, but "1.2.3"
    // and "5-" stay symbols. An empty piece in the middle is kept as an empty symbol and one at
    // the end is dropped. Percent codes are decoded after splitting, so "%2F" gives a slash that
    // separates nothing, and the incomplete code in "50%" stays as written.
    struct Case {
        const char *text;
        const char *atoms; // the atoms as text, types marked: s symbol, i integer, f float
    } cases[] = {
        {"foo/1/2.5", "s:foo i:1 f:2.5"},
        {"a//b", "s:a s: s:b"},
        {"a\\/b/c", "s:a\\/b s:c"},
        {"-", "s:-"},
        {"-5", "i:-5"},
        {"5.", "f:5"},
        {"1.2.3", "s:1.2.3"},
        {"7", "i:7"},
        {".", "s:."},
        {"-.", "s:-."},
        {"5-", "s:5-"},
        {"", ""},
        {"a/", "s:a"},
        {"/a", "s:/a"},
        {"sel/x%20y/%2F/50%", "s:sel s:x y s:/ s:50%"},
        {"open/%C3%A9t%C3%A9", "s:open s:\xc3\xa9t\xc3\xa9"},
    };
    for (const auto &c : cases) {
        std::vector<t_atom> atoms;
        ASSERT_TRUE(kiv::webbox::linkAtoms(c.text, atoms)) << c.text;
        std::string got;
        for (const t_atom &a : atoms) {
            if (!got.empty())
                got += ' ';
            switch (atom_gettype(&a)) {
            case A_LONG: got += "i:" + std::to_string(atom_getlong(&a)); break;
            case A_FLOAT: {
                char buf[32];
                // %g writes the shortest form, so 2.5 shows as "2.5" and 5.0 as "5".
                std::snprintf(buf, sizeof buf, "f:%g", atom_getfloat(&a));
                got += buf;
                break;
            }
            default: got += std::string("s:") + atom_getsym(&a)->name;
            }
        }
        EXPECT_EQ(got, c.atoms) << c.text;
    }
    // Long pieces are kept whole; too many pieces refuse the link.
    std::vector<t_atom> atoms;
    const std::string big(5000, 'x');
    ASSERT_TRUE(kiv::webbox::linkAtoms("a/" + big, atoms));
    ASSERT_EQ(atoms.size(), 2u);
    EXPECT_EQ(std::string(atom_getsym(&atoms[1])->name), big);
    std::string many;
    // The <= adds one piece more than the limit; the trailing slash does not count as another.
    for (size_t i = 0; i <= kiv::webbox::kMaxLinkPieces; ++i)
        many += "a/";
    EXPECT_FALSE(kiv::webbox::linkAtoms(many, atoms));
    // The vector still held two atoms from the call before, so a refusal has to empty it.
    EXPECT_TRUE(atoms.empty());
}

TEST(WebBoxLinks, OnlyTrustedLocalPagesSendThem)
{
    const std::string root = kivtest::tempHome() + "/trust";
    const std::string docs = root + "/docs", other = root + "/docs2";
    // Parents stand before their children, since mkdir makes one level at a time.
    for (const std::string &d : {root, docs, other, docs + "/sub dir"})
        ::mkdir(d.c_str(), 0700);
    for (const std::string &f : {docs + "/page.html", docs + "/sub dir/p.html", other + "/page.html"})
        kivtest::writeFile(f, "<html></html>");
    ::symlink((other + "/page.html").c_str(), (docs + "/link.html").c_str());
    // Folders are compared by their real paths, so the list must hold a resolved path even if the
    // temporary home is itself reached through a link.
    char real[PATH_MAX];
    ASSERT_NE(::realpath(docs.c_str(), real), nullptr);
    const std::vector<std::string> trusted = {real};
    const std::string d = "file://" + std::string(real), o = "file://" + root + "/docs2";
    // kiv is the answer expected for flag 0 and kivmessage the one for flag 1. Flag 0 needs an
    // existing file whose real path lies inside a listed folder; flag 1 accepts any existing local
    // file. Files that do not exist, other hosts and web addresses fail both. "docs2" begins with
    // the name of the listed "docs", which shows that whole folder names are compared and not
    // leading characters.
    struct Case {
        std::string page;
        bool kiv, kivmessage;
    } cases[] = {
        {d + "/page.html", true, true},
        {d + "/page.html?search_results=x#top", true, true},
        {d + "/sub%20dir/p.html", true, true},
        {"file://localhost" + std::string(real) + "/page.html", true, true},
        {o + "/page.html", false, true},        // a folder sharing the name's start
        {d + "/link.html", false, true},        // its real path is elsewhere
        {d + "/../docs2/page.html", false, true},
        {d + "/missing.html", false, false},
        {"file://example.com" + std::string(real) + "/page.html", false, false},
        {"http://127.0.0.1:8000/page.html", false, false},
        {"https://example.com/", false, false},
        {"about:blank", false, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kiv::webbox::linkAllowed(0, c.page, trusted), c.kiv) << c.page;
        EXPECT_EQ(kiv::webbox::linkAllowed(1, c.page, trusted), c.kivmessage) << c.page;
    }
    // The results folder (the temporary folder) is trusted; the home is not.
    t_fsref ref;
    ASSERT_EQ(path_tofsref(path_tempfolder(), nullptr, &ref), 0);
    ASSERT_NE(::realpath(ref.path, real), nullptr);
    const std::vector<std::string> folders = kiv::webbox::trustedFolders();
    EXPECT_NE(std::find(folders.begin(), folders.end(), std::string(real)), folders.end());
    EXPECT_FALSE(kiv::webbox::insideFolders(root + "/docs/page.html", folders));
}

// ---- the box ----

TEST_F(WebBox, LoadsWaitForAViewAndEveryViewNavigates)
{
    t_object *x = make("@url http://a.test/x");
    ASSERT_NE(x, nullptr);
    // The address is readable at once although no page exists yet to load it.
    EXPECT_EQ(object_attr_getsym(x, gensym("url")), gensym("http://a.test/x"));
    EXPECT_TRUE(pageLog().empty());
    t_rect r{};
    jbox_get_patching_rect(x, &r);
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 240);

    show(x);
    EXPECT_TRUE(pageLog().empty()) << "the first view loads it after half a second";
    // Runs the message loop for 700 milliseconds, long enough for the half-second delay to end.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(700);
    EXPECT_EQ(pageLog(), Strings({"page0 go http://a.test/x"}));

    show(x);
    // Clears whatever showing the second view logged, so only the navigation from "read" is
    // compared.
    pageLog().clear();
    send(x, "read", "http://b.test/y");
    EXPECT_EQ(pageLog(), Strings({"page0 go http://b.test/y", "page1 go http://b.test/y"}));
    pageLog().clear();
    send(x, "read");
    // A bare "read" navigates to the empty address and clears the url attribute, whereas setting
    // that attribute to an empty symbol reaches no page.
    EXPECT_EQ(pageLog(), Strings({"page0 go ", "page1 go "}));
    EXPECT_EQ(object_attr_getsym(x, gensym("url")), gensym(""));
    pageLog().clear();
    object_attr_setsym(x, gensym("url"), gensym(""));
    EXPECT_TRUE(pageLog().empty()) << "setting the empty address does nothing";
    send(x, "reload");
    EXPECT_EQ(pageLog(), Strings({"page0 reload", "page1 reload"}));
}

TEST_F(WebBox, PagesReportThroughTheOutlet)
{
    t_object *x = make();
    show(x);
    send(x, "read", "http://a.test/");
    page(0).events.title("Probe Page");
    // Reported without a final slash, yet sent out and stored with one.
    page(0).events.history("http://a.test");
    // Dropped, because res_report is off until it is switched on below.
    page(0).events.resource(4, 3, 1);
    EXPECT_EQ(take(), Strings({"title \"Probe Page\"", "url http://a.test/"}));
    object_attr_setchar(x, gensym("res_report"), 1);
    page(0).events.resource(4, 3, 1);
    EXPECT_EQ(take(), Strings({"resource 4 3 1"}));

    // A failed load brings back the page before it.
    send(x, "read", "http://b.test/");
    page(0).events.error("Could not connect");
    EXPECT_EQ(take(), Strings({"error \"Could not connect\""}));
    EXPECT_EQ(object_attr_getsym(x, gensym("url")), gensym("http://a.test/"));
}

// With two views each visit is reported twice, but the history must record it once; otherwise
// "back" from the third address would lead to the third again.
TEST_F(WebBox, BackAndForwardStepOncePerBox)
{
    t_object *x = make();
    show(x);
    show(x);
    for (const char *u : {"http://a.test/1", "http://a.test/2", "http://a.test/3"}) {
        send(x, "read", u);
        visit(u);
    }
    take();
    pageLog().clear();
    send(x, "back");
    // The pages confirm the step as they would after loading. Those reports must not count as new
    // visits, or the next "back" could not reach the first address.
    visit("http://a.test/2");
    EXPECT_EQ(pageLog(), Strings({"page0 go http://a.test/2", "page1 go http://a.test/2"}));
    // The outlet does carry both reports, one from each page.
    EXPECT_EQ(take(), Strings({"title T", "url http://a.test/2", "title T", "url http://a.test/2"}));
    pageLog().clear();
    send(x, "back");
    visit("http://a.test/1");
    EXPECT_EQ(pageLog(), Strings({"page0 go http://a.test/1", "page1 go http://a.test/1"}));
    pageLog().clear();
    send(x, "back");
    EXPECT_TRUE(pageLog().empty()) << "nothing further back";
    // Trying to step past the oldest entry moves no page but leaves the url attribute empty;
    // "forward" afterwards still finds the second address.
    EXPECT_EQ(object_attr_getsym(x, gensym("url")), gensym(""));
    send(x, "forward");
    EXPECT_EQ(pageLog(), Strings({"page0 go http://a.test/2", "page1 go http://a.test/2"}));
}

TEST_F(WebBox, AHiddenViewKeepsItsPageAndReloadsOnceWhenShown)
{
    t_object *x = make();
    t_object *v = show(x);
    send(x, "read", "http://a.test/");
    auto *c = docbox::Fixture::held<kiv::WebBoxComponent>(v);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isVisible());
    pageLog().clear();
    // The component is only hidden, not removed, so the same pointer stays valid for the checks
    // that follow.
    object_method(x, gensym("patcherview_invis"), v);
    EXPECT_FALSE(c->isVisible());
    object_method(x, gensym("paint"), v);
    EXPECT_FALSE(c->isVisible()) << "a late paint of a view off the screen brings nothing back";
    EXPECT_TRUE(pageLog().empty());
    object_method(x, gensym("patcherview_vis"), v);
    object_method(x, gensym("paint"), v);
    // The second paint shows that the reload is used up by the first one.
    object_method(x, gensym("paint"), v);
    EXPECT_TRUE(c->isVisible());
    EXPECT_EQ(pageLog(), Strings({"page0 reload"}));

    // Unlocked, the page hides for the placeholder; locked again, it is back.
    pageLog().clear();
    // Lock state is only looked at when painting, so each change needs a paint before it shows.
    object_attr_setchar(v, gensym("locked"), 0);
    object_method(x, gensym("paint"), v);
    EXPECT_FALSE(c->isVisible());
    object_attr_setchar(v, gensym("locked"), 1);
    object_method(x, gensym("paint"), v);
    EXPECT_TRUE(c->isVisible());
    // The log was cleared before unlocking, so this reload is a new one, made when the page came
    // back.
    EXPECT_EQ(pageLog(), Strings({"page0 reload"}));
}

TEST_F(WebBox, SpecialLinksFromTrustedPagesOnly)
{
    t_object *x = make();
    show(x);
    t_fsref ref;
    ASSERT_EQ(path_tofsref(path_tempfolder(), nullptr, &ref), 0);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(ref.path, real), nullptr);
    // This file lies in the temporary folder, one of the folders flag 0 accepts; the one in the
    // test home below does not.
    const std::string results = std::string(real) + "/results.html";
    kivtest::writeFile(results, "<html></html>");
    const std::string elsewhere = kivtest::tempHome() + "/page.html";
    kivtest::writeFile(elsewhere, "<html></html>");

    // The kiv object, stood in for by the receiver.
    symbol *kiv = gensym("kiv");
    // Links are delivered to the object bound to the symbol "kiv". The one that was bound is kept
    // and put back at the end; the loop uses only EXPECT checks, so a failed comparison does not
    // skip that.
    t_object *saved = kiv->thing;
    kiv->thing = rx;
    kivtest::PostCapture posts;
    // With flag 1 the atoms follow the selector "kivmessage". With flag 0 the first atom is the
    // selector, so "openfile/a%20b.kivpat/3" arrives as openfile with a symbol and the integer 3.
    // In "5/x" the first piece is a number and cannot be one, so the message goes out under an
    // empty selector and its line starts with a space.
    struct Case {
        int flag;
        const char *text;
        std::string page;
        Strings heard;
        bool refused;
    } cases[] = {
        {1, "foo/1/2.5", "file://" + elsewhere, {"kivmessage foo 1 2.5"}, false},
        {1, "foo", "http://127.0.0.1:8000/page.html", {}, true},
        {0, "openfile/a%20b.kivpat/3", "file://" + results, {"openfile \"a b.kivpat\" 3"}, false},
        {0, "5/x", "file://" + results, {" x"}, false},
        {0, "openfile/x", "file://" + elsewhere, {}, true},
        {0, "openfile/x", "http://127.0.0.1:8000/page.html", {}, true},
        {1, "", "file://" + elsewhere, {"kivmessage"}, false},
    };
    for (const auto &c : cases) {
        posts.clear();
        page(0).events.link(c.flag, c.text, c.page);
        EXPECT_EQ(take(), c.heard) << c.text << " from " << c.page;
        std::string log;
        for (const std::string &t : posts.texts())
            log += t + "\n";
        // A refused link sends nothing but does post a message, so both are checked.
        EXPECT_EQ(log.find("refused") != std::string::npos, c.refused) << log;
    }
    kiv->thing = saved;
}

// ---- history ----

TEST_F(WebBox, HistoryCountsVisitsAndKeepsTheBackStack)
{
    t_object *x = make();
    // An empty address is not a visit and gives no entry.
    EXPECT_EQ(jweb_history_add(x, "", gensym("t")), nullptr);
    t_object *e = jweb_history_add(x, "http://example.com", gensym("Home"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(object_attr_getsym(e, gensym("url")), gensym("http://example.com/"));
    for (const char *kept : {"about:blank", "data:text/html,<p>a</p>", "file:///tmp/x.html"})
        EXPECT_EQ(object_attr_getsym(jweb_history_add(x, kept, gensym("")), gensym("url")), gensym(kept));
    e = jweb_history_add(x, "http://example.com/a/b", gensym("B"));
    EXPECT_EQ(object_attr_getsym(e, gensym("url")), gensym("http://example.com/a/b"));
    // The same address twice in a row returns the same entry and leaves its count alone.
    EXPECT_EQ(jweb_history_add(x, "http://example.com/a/b", gensym("B")), e);
    EXPECT_EQ(object_attr_getlong(e, gensym("views")), 1) << "a repeat visit counts once";
    t_object *home = jweb_history_add(x, "http://example.com/", gensym("Home"));
    EXPECT_EQ(object_attr_getlong(home, gensym("views")), 2);
    EXPECT_GT(object_attr_getlong(home, gensym("last_access")), 0);

    // A second box starts with its own back stack: stepping back from its first address gives null
    // in spite of the visits made in x.
    t_object *y = make();
    for (const char *u : {"A://x/a", "A://x/b", "A://x/c"})
        jweb_history_add(y, u, gensym("t"));
    EXPECT_EQ(jweb_history_back(y), gensym("A://x/b"));
    EXPECT_EQ(jweb_history_back(y), gensym("A://x/a"));
    EXPECT_EQ(jweb_history_back(y), nullptr);
    EXPECT_EQ(jweb_history_canback(y, nullptr), 0);
    EXPECT_EQ(jweb_history_forward(y), gensym("A://x/b"));
    // The stack was a, b, c with b current. Adding d cuts off c, leaving a, b, d, so two steps
    // back give b and then a.
    jweb_history_add(y, "A://x/d", gensym("t"));
    EXPECT_EQ(jweb_history_canforward(y, nullptr), 0) << "visiting d from b drops c";
    EXPECT_EQ(jweb_history_back(y), gensym("A://x/b"));
    EXPECT_EQ(jweb_history_back(y), gensym("A://x/a"));
}

TEST_F(WebBox, HistoryGoesOutAndIntoAFileOfTheMakersFolder)
{
    t_object *x = make();
    // Before the first visit neither message may send anything, not even the closing "history
    // done".
    send(x, "gethistory");
    send(x, "writehistory", "_documentation");
    EXPECT_TRUE(take().empty()) << "nothing before the first page";
    short folder = jweb_history_getpath();
    ASSERT_NE(folder, 0);
    t_fsref ref;
    ASSERT_EQ(path_tofsref(folder, nullptr, &ref), 0);
    const std::string dir = ref.path;
    EXPECT_NE(dir.find("/Orvanel"), std::string::npos) << dir;
    EXPECT_FALSE(std::ifstream(dir + "/jweb_documentation_history.xml").good());

    // 3014 characters in all, to show that neither the outlet nor the file shortens an address.
    const std::string long_url = "http://a.test/" + std::string(3000, 'q');
    jweb_history_add(x, long_url.c_str(), gensym("Long"));
    jweb_history_add(x, "http://a.test/<&\">", gensym("Quote \" & <b>"));
    send(x, "gethistory");
    const Strings heard = take();
    // Two entries and the closing "history done". The page visited last comes first.
    ASSERT_EQ(heard.size(), 3u);
    // rfind with position 0 tests how the line begins; what follows the view count varies from run
    // to run and is left open.
    EXPECT_EQ(heard[0].rfind("history http://a.test/<&\\\"> \"Quote \\\" & <b>\" 1 ", 0), 0u) << heard[0];
    EXPECT_EQ(heard[2], "history done");

    kivtest::PostCapture posts;
    // The argument becomes part of a file name, so separators and ".." are turned down, each with
    // one posted message and no file.
    for (const char *bad : {"../x", "a/b", "..", "a\\b"}) {
        send(x, "writehistory", bad);
        EXPECT_EQ(posts.texts().size(), 1u) << bad;
        posts.clear();
    }
    EXPECT_FALSE(std::ifstream(dir + "/../x").good());
    send(x, "writehistory", "_documentation");
    // The argument goes between "jweb" and "_history.xml".
    const std::string file = dir + "/jweb_documentation_history.xml";
    ASSERT_TRUE(std::ifstream(file).good());
    // Read back by an XML reader of another program.
    const std::string script = kivtest::tempHome() + "/readback.py";
    kivtest::writeFile(script, "import sys, xml.etree.ElementTree as ET\n"
                               "r = ET.parse(sys.argv[1]).getroot()\n"
                               "assert r.tag == 'jweb_history'\n"
                               "for e in r: print(e.tag, len(e.get('url')), e.get('title'), e.get('views'))\n");
    // Both paths are quoted for the shell, and the output goes to a file because std::system
    // returns only a status.
    const std::string cmd = "python3 '" + script + "' '" + file + "' > '" + kivtest::tempHome() + "/readback.txt'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // 18 is the length of the first address once unescaped: 14 characters up to the slash and the
    // four special ones. Had they been written unescaped, the reader would have stopped with an
    // error.
    EXPECT_EQ(kivtest::readFile(kivtest::tempHome() + "/readback.txt"),
              "history_entry 18 Quote \" & <b> 1\nhistory_entry " + std::to_string(long_url.size()) + " Long 1\n");
}

} // namespace

namespace {

// A dragged item: its name and its role.
struct DragSource {
    // First member, so that the drag code can treat a DragSource as a plain object.
    t_object ob;
    symbol *name;
    // Read by the box as an attribute at this offset, while the name is asked for through the
    // getname method.
    symbol *dragrole;
};
void dragsource_getname(DragSource *x, symbol **out) { *out = x->name; }

TEST_F(WebBox, FilesDragsAndTheReferenceSearchLoadAsAddresses)
{
    t_object *x = make();
    show(x);
    const std::string dir = kivtest::tempHome() + "/lessons";
    ::mkdir(dir.c_str(), 0700);
    kivtest::writeFile(dir + "/one two.kivtut.xml", "<x/>");
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
    // The expected address uses the real path and writes the space as %20, whereas the box is
    // given the unresolved path with the space as it is.
    const std::string url = "file://" + std::string(real) + "/one%20two.kivtut.xml";

    send(x, "readfile", (dir + "/one two.kivtut.xml").c_str());
    EXPECT_EQ(pageLog(), Strings({"page0 go " + url}));
    pageLog().clear();
    // A file that does not exist causes no navigation, not even to an empty address.
    send(x, "readfile", (dir + "/missing.html").c_str());
    EXPECT_TRUE(pageLog().empty());

    static t_class *source = [] {
        t_class *c = class_new("webbox_dragsource", nullptr, nullptr, long(sizeof(DragSource)), nullptr, 0, 0);
        class_addmethod(c, as_method(dragsource_getname), "getname", A_CANT, 0);
        class_addattr(c, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                         offsetof(DragSource, dragrole)));
        class_register(CLASS_NOBOX, c);
        return c;
    }();
    // An empty loads means that no page may be told to go anywhere. The dragged name has no
    // extension: for the role "tutorial" the box finds "one two.kivtut.xml", while "vignette" is
    // accepted but finds no file to load.
    struct Case {
        const char *role;
        bool accepted;
        std::string loads;
    } cases[] = {
        {"patcher", false, ""},   {"helpfile", false, ""},      {"object", false, ""},
        {"prototype", false, ""}, {"clipping", false, ""},      {"tutorial", true, url},
        {"vignette", true, ""},   // no such vignette file
    };
    for (const auto &c : cases) {
        auto *src = static_cast<DragSource *>(object_alloc(source));
        src->name = gensym((dir + "/one two").c_str());
        src->dragrole = gensym(c.role);
        t_object *drag = jdrag_new();
        jdrag_addsource(drag, &src->ob, nullptr);
        pageLog().clear();
        // object_method returns a pointer that carries a number here; going through the
        // pointer-sized integer keeps the conversion well formed.
        const long accepted = long(reinterpret_cast<t_ptr_int>(object_method(x, gensym("acceptsdrag_locked"), drag, views[0])));
        EXPECT_EQ(accepted != 0, c.accepted) << c.role;
        // Accepting a drag adds exactly one action to it, and refusing adds none.
        EXPECT_EQ(jdrag_actioncount(drag), c.accepted ? 1 : 0) << c.role;
        if (c.accepted)
            object_method(x, gensym("drag_drag"), drag, nullptr, views[0], nullptr);
        EXPECT_EQ(pageLog(), c.loads.empty() ? Strings{} : Strings({"page0 go " + c.loads})) << c.role;
        // The drag goes first because it was given the source object.
        object_free(drag);
        object_free(src);
    }

    // A search from a results page of the temporary folder goes to a results
    // page beside it, named relative to it.
    t_fsref ref;
    ASSERT_EQ(path_tofsref(path_tempfolder(), nullptr, &ref), 0);
    ASSERT_NE(::realpath(ref.path, real), nullptr);
    const std::string results = "file://" + std::string(real) + "/results.html";
    kivtest::writeFile(std::string(real) + "/results.html", "<html></html>");
    // Loads a results page with an earlier search in its query, so that the new search has
    // something to replace.
    send(x, "read", (results + "?search_results=./old.json&query=old").c_str());
    pageLog().clear();
    page(0).events.link(0, "db.refwindowsearch/me tro", results);
    ASSERT_EQ(pageLog().size(), 1u);
    const std::string went = pageLog()[0];
    // The name of the new results file is not known beforehand, so only the start and the end of
    // the address are checked, and then that nothing of the earlier query is left.
    EXPECT_EQ(went.rfind("page0 go " + results + "?search_results=./", 0), 0u) << went;
    EXPECT_NE(went.find(".json&query=me%20tro"), std::string::npos) << went;
    EXPECT_EQ(went.find("old"), std::string::npos) << went;
}

TEST_F(WebBox, EditAndHistoryQuestionsAnswerIntoTheCallersPlace)
{
    t_object *x = make();
    // 7 is neither answer, so a message that does not write into the caller's place is noticed.
    char c = 7;
    object_method(x, gensym("cancopy"), &c);
    EXPECT_EQ(c, 0) << "no view, no page";
    show(x);
    struct Case {
        const char *msg;
        char want;
    } cases[] = {{"cancopy", 1}, {"cancut", 0}, {"canpaste", 0}, {"canback", 0}, {"canforward", 0}};
    for (const auto &k : cases) {
        c = 7;
        object_method(x, gensym(k.msg), &c);
        EXPECT_EQ(c, k.want) << k.msg;
    }
    // Entries are added directly, without loading anything, so the page log at the end holds only
    // the copy command.
    jweb_history_add(x, "http://a.test/1", gensym("1"));
    jweb_history_add(x, "http://a.test/2", gensym("2"));
    // One visit before the current one is enough for the answer to change from 0 to 1.
    object_method(x, gensym("canback"), &c);
    EXPECT_EQ(c, 1);
    object_method(x, gensym("bcopy"));
    EXPECT_EQ(pageLog(), Strings({"page0 edit 1"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
