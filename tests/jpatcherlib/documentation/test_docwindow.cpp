// The documentation window headless: one shared window, the style
// rectangles, the address given to its web box as a value, searches only on
// Return, and its commands. A recording stand-in takes the web box's place
// and another the kiv object's.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/docrelated_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/docwindow.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/pathname.h"
#include "kiv/toolboxes.h"
#include "tests/jpatcherlib/documentation/docsearch_fixture.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
namespace fs = std::filesystem;
symbol *S(const char *s) { return gensym(s); }

std::vector<std::string> g_log;
// One answer for the six "can..." queries of the web box; a test sets it to see whether the window
// passes it on.
char g_can = 0;

// The box must stay the first member, since a pointer to this struct is also used as a pointer to
// the box and its object. The other two fields are attribute storage, reached by their offsets.
struct FakeWeb {
    t_jbox b;
    symbol *url;
    t_atom_long enablefind;
};
t_class *s_fakeweb = nullptr;
// This is how open() finds the web box of a window it has just made: the constructor sets it, and
// the destructor clears it if it still points to the box being freed.
FakeWeb *g_lastWeb = nullptr;

void *fakewebNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<FakeWeb>(s_fakeweb, 0, argc, argv, &d);
    if (!x)
        return nullptr;
    // The defaults come before the dictionary's attributes are applied, so a value given there
    // wins. Set later, they would wipe it out.
    x->url = S("");
    x->enablefind = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    g_lastWeb = x;
    return x;
}
void fakewebFree(FakeWeb *x)
{
    if (g_lastWeb == x)
        g_lastWeb = nullptr;
    jbox_free(&x->b);
}
// Each change of the attribute is logged, those made by a test included. An empty list sets the
// empty symbol, so url is never null for the name read below.
t_atom_long fakewebSetUrl(FakeWeb *x, void *, long ac, t_atom *av)
{
    x->url = ac > 0 ? atom_getsym(av) : S("");
    g_log.push_back(std::string("url ") + x->url->name);
    return 0;
}
// The message is logged and the url attribute is left as it was, so after a "read" the attribute
// still names the earlier page.
void fakewebRead(FakeWeb *, symbol *, long ac, t_atom *av)
{
    g_log.push_back(std::string("read ") + (ac > 0 ? atom_getsym(av)->name : ""));
}
// These methods get no selector, so the name is a template argument and each message has its own
// instance. It needs an array with static storage, which is why the names are declared as
// constants.
template <const char *Name> void fakewebDo(FakeWeb *) { g_log.push_back(Name); }
void fakewebCan(FakeWeb *, char *answer) { *answer = g_can; }

constexpr char kForward[] = "forward", kBack[] = "back", kCut[] = "bcut", kCopy[] = "bcopy", kPaste[] = "bpaste",
               kSelectAll[] = "selectall";

// The kiv object's stand-in: its "usedynamicdocs" and the messages the window sends it.
struct FakeKiv {
    t_object ob;
    char usedynamicdocs;
};
// One method serves the three messages, because an A_GIMME method is given the selector. The
// arguments are read as symbols, giving lines such as "kiv docintro".
void fakekivMessage(FakeKiv *, symbol *s, long ac, t_atom *av)
{
    std::string line = std::string("kiv ") + s->name;
    for (long i = 0; i < ac; ++i)
        line += std::string(" ") + atom_getsym(av + i)->name;
    g_log.push_back(line);
}

// The classes are registered once for the suite, while each test opens its own windows through
// open() and has them closed in TearDown. Otherwise a shared window left over from one test would
// take the next test's page.
class DocWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        toolboxes_initclass();
        // Registered as "jweb", the name under which the window makes its web box, so that the
        // window builds this recorder without knowing it.
        t_class *c = class_new("jweb", as_method(fakewebNew), as_method(fakewebFree), sizeof(FakeWeb), nullptr,
                               A_GIMME, 0);
        c->c_flags |= class_flag_dictionary_args;
        jbox_initclass(c, 0);
        // Only url has a setter of its own, for the log. The attribute enablefind is written
        // straight to its field, which the tests read back.
        class_addattr(c, attr_offset_new("url", S("symbol"), 0, nullptr, as_method(fakewebSetUrl),
                                         offsetof(FakeWeb, url)));
        class_addattr(c, attr_offset_new("enablefind", S("long"), 0, nullptr, nullptr, offsetof(FakeWeb, enablefind)));
        class_addmethod(c, as_method(fakewebRead), "read", A_GIMME, 0);
        class_addmethod(c, as_method(fakewebDo<kForward>), kForward, 0);
        class_addmethod(c, as_method(fakewebDo<kBack>), kBack, 0);
        class_addmethod(c, as_method(fakewebDo<kCut>), kCut, 0);
        class_addmethod(c, as_method(fakewebDo<kCopy>), kCopy, 0);
        class_addmethod(c, as_method(fakewebDo<kPaste>), kPaste, 0);
        class_addmethod(c, as_method(fakewebDo<kSelectAll>), kSelectAll, 0);
        // They are registered with A_CANT because they take a raw pointer to write the answer to,
        // which no message typed by a user could supply.
        for (const char *q : {"canforward", "canback", "cancut", "cancopy", "canpaste", "canselectall"})
            class_addmethod(c, as_method(fakewebCan), q, A_CANT, 0);
        class_register(CLASS_BOX, c);
        s_fakeweb = c;

        t_class *k = class_new("docwindowtest_kiv", nullptr, nullptr, sizeof(FakeKiv), nullptr, 0);
        class_addattr(k, attr_offset_new("usedynamicdocs", S("char"), 0, nullptr, nullptr,
                                         offsetof(FakeKiv, usedynamicdocs)));
        for (const char *m : {"docintro", "showdoc", "launchbrowser"})
            class_addmethod(k, as_method(fakekivMessage), m, A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        // The class has no constructor, so the object is just allocated and its setting is written
        // by hand. It is shared by the tests of the suite, which is why SetUp resets that setting.
        s_kiv = static_cast<FakeKiv *>(object_alloc(k));
        s_kiv->usedynamicdocs = 0;
        docwindow_initclass();
    }
    void SetUp() override
    {
        // The window finds the kiv object through the symbol's binding. That binding is global, so
        // the old one is kept and put back for tests that run later in the same process.
        saved = S("kiv")->thing;
        S("kiv")->thing = &s_kiv->ob;
        s_kiv->usedynamicdocs = 0;
        g_log.clear();
        g_can = 0;
    }
    void TearDown() override
    {
        closeAll();
        S("kiv")->thing = saved;
    }

    static t_object *open(const char *page, const char *style, long separate)
    {
        t_atom av[3];
        atom_setsym(av, S(page));
        atom_setsym(av + 1, S(style));
        atom_setlong(av + 2, separate);
        // Cleared first, the pointer is set after the call only if a new web box was made. A
        // request that reuses the shared window therefore adds nothing to webs, and its size
        // counts the windows made.
        g_lastWeb = nullptr;
        auto *w = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("docwindow"), 3, av));
        if (w && g_lastWeb)
            webs.push_back(&g_lastWeb->b.b_ob);
        return w;
    }
    // Closing a window is freeing its patcher.
    static void close(t_object *web)
    {
        // Freeing the patcher frees the web box with it, so web is only compared as a pointer
        // afterwards. The erase is done even without a patcher, or closeAll() would never end.
        if (t_object *p = web ? jbox_get_patcher(web) : nullptr)
            object_free(p);
        webs.erase(std::remove(webs.begin(), webs.end(), web), webs.end());
    }
    static void closeAll()
    {
        while (!webs.empty())
            close(webs.back());
    }
    static t_object *boxOfClass(t_object *patcher, const char *name)
    {
        // Symbols are unique for their text, so comparing pointers compares the names. The class
        // looked at is that of the object inside the box, and the first match is returned.
        for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
            if (object_classname(jbox_get_object(b)) == S(name))
                return b;
        return nullptr;
    }
    static std::vector<double> rectOf(t_object *box)
    {
        double r[4] = {};
        object_attr_getdouble_array(box, S("patching_rect"), 4, r);
        return {r[0], r[1], r[2], r[3]};
    }
    static std::vector<double> defrectOf(t_object *web)
    {
        t_rect r{};
        jpatcher_get_defrect(jbox_get_patcher(web), &r);
        return {r.x, r.y, r.width, r.height};
    }
    static long enabled(t_object *w, const char *cmd)
    {
        // Starting from 0, the flag shows that the window answered the command at all. This is
        // separate from the answer itself, which says whether the command is enabled.
        long handled = 0;
        const auto answer = t_ptr_int(object_method(w, S("updatecommand"), S(cmd), &handled));
        EXPECT_EQ(handled, 1) << cmd;
        return long(answer);
    }

    static FakeKiv *s_kiv;
    static std::vector<t_object *> webs;
    t_object *saved = nullptr;
};
FakeKiv *DocWindow::s_kiv = nullptr;
std::vector<t_object *> DocWindow::webs;

TEST_F(DocWindow, OneWindowIsSharedAndEachStyleGivesItsRectangle)
{
    t_object *w1 = open("http://h/a", "tutorial", 0);
    ASSERT_NE(w1, nullptr);
    ASSERT_EQ(webs.size(), 1u) << "the web box is made";
    EXPECT_EQ(docwindow_shared(), w1);
    t_object *web = webs[0];
    EXPECT_EQ(defrectOf(web), (std::vector<double>{600, 100, 800, 600}));
    // The search entry takes a strip of 24 at the top, which leaves 600 - 24 = 576 for the web
    // box. The entry keeps a margin of 1 on each side: 800 - 2 = 798 wide and 24 - 2 = 22 high.
    EXPECT_EQ(rectOf(web), (std::vector<double>{0, 24, 800, 576}));
    t_object *search = boxOfClass(jbox_get_patcher(web), "searchentry");
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(rectOf(search), (std::vector<double>{1, 1, 798, 22}));
    EXPECT_EQ(object_attr_getlong(jbox_get_patcher(web), S("locked")), 1);

    // Every further request, separate or not, shows its page in that window.
    EXPECT_EQ(open("http://h/b", "reference", 1), w1);
    EXPECT_EQ(open("http://h/c", "", 0), w1);
    EXPECT_EQ(webs.size(), 1u);
    // The first page arrives through the url attribute when the window is made, the later ones as
    // "read" messages to the existing box.
    EXPECT_EQ(g_log, (std::vector<std::string>{"url http://h/a", "read http://h/b", "read http://h/c"}));

    close(web);
    EXPECT_EQ(docwindow_shared(), nullptr) << "closing forgets the shared window";

    // Without a shared window a separate one is never shared.
    t_object *alone = open("http://h/d", "", 1);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(docwindow_shared(), nullptr);
    // The separate window is still open here, yet this request does not reuse it: a new window is
    // made and becomes the shared one.
    t_object *next = open("http://h/e", "no such style", 0);
    EXPECT_NE(next, alone);
    EXPECT_EQ(docwindow_shared(), next);
    EXPECT_EQ(defrectOf(webs.back()), (std::vector<double>{100, 100, 800, 600})) << "an unknown style: the default";
}

TEST_F(DocWindow, TheAddressIsAValueNeverPartOfTheBoxText)
{
    // Spliced into the box's text, this address would be split at its spaces, and its "@" words
    // would switch finding off and replace the url. As a value it must come back whole.
    const char *page = "http://h/a b @enablefind 0 @url x";
    ASSERT_NE(open(page, "", 0), nullptr);
    ASSERT_EQ(webs.size(), 1u);
    EXPECT_EQ(std::string(object_attr_getsym(webs[0], S("url"))->name), page);
    EXPECT_EQ(object_attr_getlong(webs[0], S("enablefind")), 1);
}

TEST_F(DocWindow, DynamicDocumentationShowsListedPagesThroughItsOwnPage)
{
    ASSERT_TRUE(docsearchtest::openIndexed());
    // The setting has to be on before the window is opened, because the layout depends on it: no
    // search entry, and the web box fills the full 800 by 600.
    s_kiv->usedynamicdocs = 1;
    ASSERT_NE(open("metro.kivref.xml", "reference", 0), nullptr);
    ASSERT_EQ(webs.size(), 1u);
    EXPECT_EQ(boxOfClass(jbox_get_patcher(webs[0]), "searchentry"), nullptr);
    EXPECT_EQ(rectOf(webs[0]), (std::vector<double>{0, 0, 800, 600}));
    char docs[MAX_PATH_CHARS], counter[MAX_PATH_CHARS], timing[MAX_PATH_CHARS];
    // The addresses are looked up and not written out, so the expected log follows wherever the
    // fixture application lies.
    ASSERT_EQ(path_tourl("ov9_docs.html", docs), 0);
    ASSERT_EQ(path_tourl("counter.kivref.xml", counter), 0);
    ASSERT_EQ(path_tourl("timing.kivvig.xml", timing), 0);
    // Listed pages go through the dynamic page; others, and every page
    // with dynamic documentation off, are shown as they are.
    open("counter.kivref.xml", "", 0);
    open("welcome.kivvig.xml", "", 0);
    open("timing.kivvig.xml", "", 0);
    // The setting is read again for each page: the same window, opened with it on, now shows the
    // plain file.
    s_kiv->usedynamicdocs = 0;
    open("metro.kivref.xml", "", 0);
    // A listed page becomes the dynamic page's address with the bare name after "#", so
    // metro.kivref.xml gives "#metro". The last entry is built from the folder of the dynamic
    // page, cut at its last slash, plus the reference page's own path below it.
    EXPECT_EQ(g_log, (std::vector<std::string>{"url " + std::string(docs) + "#metro",
                                               "read " + std::string(counter),
                                               "read " + std::string(docs) + "#welcome",
                                               "read " + std::string(timing),
                                               "read " + std::string(docs).substr(0, std::string(docs).rfind('/')) +
                                                   "/refpages/kiv-ref/metro.kivref.xml"}));
    docsearchtest::closeIndexed();
}

TEST_F(DocWindow, TheEntrySearchesOnlyOnReturn)
{
    ASSERT_TRUE(docsearchtest::openIndexed());
    ASSERT_NE(open("http://h/a", "", 0), nullptr);
    t_object *search = boxOfClass(jbox_get_patcher(webs[0]), "searchentry");
    ASSERT_NE(search, nullptr);
    using Key = t_atom_long (*)(t_object *, t_object *, long, long, long);
    // The method comes back as a generic pointer and has to be cast to its true signature before
    // the call; a wrong argument list here would be undefined behaviour, not a compile error.
    auto key = reinterpret_cast<Key>(reinterpret_cast<void (*)()>(object_getmethod(search, S("key"))));
    ASSERT_NE(key, nullptr);
    // Opening the window has already logged its first page, which would hide the check that typing
    // logs nothing.
    g_log.clear();
    for (char c : std::string("metro"))
        key(search, nullptr, c, 0, c);
    EXPECT_TRUE(g_log.empty()) << "typing alone searches nothing";
    // The last argument, 13, is the ASCII carriage return. This one key must produce exactly one
    // entry, the address of the page written for "metro".
    key(search, nullptr, -4, 0, 13);
    ASSERT_EQ(g_log.size(), 1u);
    std::smatch m;
    // The first group is the path of the file, which is read from disk below; the second is the
    // number of the page.
    ASSERT_TRUE(std::regex_match(g_log[0], m, std::regex("url file://(.*/searchresults([0-9]+)\\.html)"))) << g_log[0];
    const std::string page = kivtest::readFile(m[1].str());
    EXPECT_NE(page.find(">metro.kivref.xml</a>"), std::string::npos) << page;
    // Number 1 is given to the first results page of the process. If another test has searched
    // before, this page has a higher number and the style sheet is not checked here.
    if (m[2].str() == "1")
        EXPECT_TRUE(fs::exists(fs::path(m[1].str()).parent_path() / "../../../_ov9_common.css"))
            << "the first page of a run brings the style sheet";
    docsearchtest::closeIndexed();
}

TEST_F(DocWindow, CommandsFollowTheWebBoxAndThePage)
{
    // The related-document data is built from the source tree's own docs folder, and the addresses
    // below lie in that same folder so that the pages can be matched.
    kiv::docrelated::buildFrom(std::string(KIV_TEST_SOURCE_DIR) + "/tests/docs/docs");
    t_object *w = open("http://h/a", "", 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(webs.size(), 1u);
    t_object *web = webs[0];
    const std::string docs = "file://" + std::string(KIV_TEST_SOURCE_DIR) + "/tests/docs/docs";
    struct Case {
        std::string url;
        long patch;
    };
    const Case pages[] = {{docs + "/refpages/kiv-ref/metro.kivref.xml", 1},
                          {docs + "/refpages/kiv-ref/nohelp.kivref.xml", 1},
                          {docs + "/tutorials/kiv-tut/kivtut10.kivtut.xml", 1},
                          {docs + "/vignettes/core/timing.kivvig.xml", 0},
                          {"file:///tmp/kiv/docwindow/search/results/searchresults1.html", 0}};
    for (const Case &c : pages) {
        // The address is changed on the web box itself, as when the user follows a link, and not
        // through the window. The answer has to follow the box's current url, not the page the
        // window was opened with.
        object_attr_setsym(web, S("url"), S(c.url.c_str()));
        EXPECT_EQ(enabled(w, "browser_patch"), c.patch) << c.url;
        EXPECT_EQ(enabled(w, "browser_related"), 1);
    }
    // Both values are tried, so an answer fixed at enabled or at disabled would fail one of the
    // rounds.
    for (char can : {0, 1}) {
        g_can = can;
        for (const char *cmd : {"browser_fwd", "browser_back", "cut", "copy", "paste", "selectall"})
            EXPECT_EQ(enabled(w, cmd), can) << cmd;
    }
    EXPECT_EQ(enabled(w, "undo"), 0) << "a command the window does not have is answered, disabled";
    EXPECT_EQ(enabled(w, "find"), 1);
    EXPECT_EQ(enabled(w, "browser_home"), 1);

    // The loop over the pages logged each change of url, so the log is emptied before the commands
    // are recorded.
    g_log.clear();
    // The first six go to the web box under its own message names, for example "browser_fwd" as
    // "forward" and "cut" as "bcut". The last one goes to the kiv object as "docintro".
    for (const char *cmd : {"browser_fwd", "browser_back", "cut", "copy", "paste", "selectall", "browser_home"})
        object_handlecommand(w, S(cmd), 0, nullptr, nullptr);
    object_attr_setsym(web, S("url"), S("file:///x/docs/dynamic/core/a.html"));
    // For a page below "dynamic" the local part of the address is dropped and the rest, from
    // "/dynamic/" on, is added to the public documentation address.
    object_handlecommand(w, S("browser_web"), 0, nullptr, nullptr);
    object_attr_setsym(web, S("url"), S("file:///x/docs/static/a.html"));
    EXPECT_EQ(enabled(w, "browser_web"), 1);
    // The page is outside "dynamic", so the command launches nothing although it is reported as
    // enabled: the expected log ends with the change of url.
    object_handlecommand(w, S("browser_web"), 0, nullptr, nullptr);
    EXPECT_EQ(g_log, (std::vector<std::string>{"forward", "back", "bcut", "bcopy", "bpaste", "selectall",
                                               "kiv docintro", "url file:///x/docs/dynamic/core/a.html",
                                               "kiv launchbrowser https://docs.orvanel.net/docs/kiv6/dynamic/core/a.html",
                                               "url file:///x/docs/static/a.html"}));
}

} // namespace

} // namespace KIV_TEST_UNIT
