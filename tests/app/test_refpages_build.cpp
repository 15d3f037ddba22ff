// The build writes a reference page for every class the object catalogue
// lists, and for no other, into the documentation folder beside the executable,
// where the documentation window and "showdoc" look for them, with the Key
// Commands page and the catalogue of every page, class pages with the object
// catalogue's summary of their class.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/startup.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "kivtest.h"

extern char **environ;

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// A piece of a page's text with its entities read back and its surrounding
// blanks left out.
std::string plainText(std::string s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    long length = long(s.size());
    if (char *t = xmltree_unconvert_entities(s.c_str(), &length)) {
        s.assign(t, size_t(length));
        sysmem_freeptr(t);
    }
    return s;
}

std::string between(const std::string &s, const std::string &open, const std::string &close)
{
    const size_t from = s.find(open);
    const size_t to = from == std::string::npos ? from : s.find(close, from + open.size());
    return to == std::string::npos ? std::string() : s.substr(from + open.size(), to - from - open.size());
}

// The class of the object a box of that name holds, as a user makes it: a
// user-interface class's own box, else an object box of the name, given an
// argument when it needs one ("if" its condition); null for a placeholder.
t_symbol *boxClass(t_object *patcher, t_symbol *name)
{
    // A user-interface box is its object (a bpatcher without its patcher
    // counts as a placeholder but is one all the same).
    const auto made = [&](const std::string &spec, bool ui = false) {
        t_object *box = newobject_sprintf(patcher, "%s", spec.c_str());
        t_object *x = box && (ui || !jbox_get_bogus(box)) ? (ui ? box : jbox_getobject(box)) : nullptr;
        t_symbol *cls = x ? object_classname(x) : nullptr;
        if (box) {
            jpatcher_deleteobj(patcher, box);
            // Freed now, so the names it binds are free for the next box.
            jpatcher_freeheldboxes(patcher);
        }
        return cls == gensym("newobj") ? nullptr : cls;
    };
    if (t_class *c = class_findbyname(CLASS_BOX, name); c && class_is_ui(c))
        return made(std::string("@kivclass ") + name->name, true);
    if (name == gensym("if"))
        return made("@kivclass newobj @text \"if $i1 then 1\"");
    for (const char *arg : {"", " a", " 1"})
        if (t_symbol *cls = made(std::string("@kivclass newobj @text \"") + name->name + arg + "\""))
            return cls;
    return nullptr;
}

// The user's classes are those the object catalogue lists: every name it
// lists, typed into a box, gives an object whose class has its page with
// the catalogue's summary (an alias shares its class's page), and no other
// class has one. Classes the new-object table makes on first use (select,
// float, seq, swap, setclock, opened) and the patcher of "p" are among them.
TEST(RefpagesBuild, EveryNameTheCatalogueListsReachesAPageWithItsSummaryAndNoOtherClassHasOne)
{
    ASSERT_EQ(kiv_startup(), 0);
    const fs::path bin = fs::path(KIV_BINARY).parent_path();
    const fs::path folder = bin / "docs/refpages/kiv-ref";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    t_dictionary *objects = nullptr;
    const std::string lookup = kivtest::readFile((bin / "interfaces/obj-qlookup.json").string());
    ASSERT_EQ(dictobj_dictionaryfromstring(&objects, lookup.c_str(), 1, nullptr), 0);
    ASSERT_NE(objects, nullptr);
    const auto summary = [&](t_symbol *name) {
        t_object *entry = nullptr;
        const char *digest = nullptr;
        return dictionary_getdictionary(objects, name, &entry) == KERNEL_ERR_NONE && entry &&
                       dictionary_getstring(reinterpret_cast<t_dictionary *>(entry), gensym("digest"), &digest) ==
                           KERNEL_ERR_NONE &&
                       digest
                   ? std::string(digest)
                   : std::string();
    };
    long count = 0;
    t_symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys(objects, &count, &keys), KERNEL_ERR_NONE);
    std::vector<t_symbol *> names(keys, keys + count);
    dictionary_freekeys(objects, count, keys);
    ASSERT_GT(names.size(), 50u);
    auto *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    std::set<std::string> expected;
    std::vector<std::string> missing;
    for (t_symbol *name : names) {
        const std::string digest = summary(name);
        if (digest.empty())
            continue;
        t_symbol *cls = boxClass(patcher, name);
        if (!cls) {
            missing.push_back(std::string(name->name) + ": makes no box");
            continue;
        }
        // A patcher box holds a patcher, documented as "patcher".
        if (cls == gensym("jpatcher"))
            cls = gensym("patcher");
        const std::string file = std::string(object_refpage_objname2objname(cls)->name) + ".kivref.xml";
        expected.insert(file);
        const std::string page = kivtest::readFile((folder / file).string());
        const std::string shown = plainText(between(page, "<digest>", "</digest>"));
        // The class's own summary, or the alias's when the catalogue lists
        // only aliases of it.
        const std::string own = summary(cls);
        if (page.find("<ov9object") == std::string::npos)
            missing.push_back(std::string(name->name) + ": no page " + file);
        else if (shown.empty() || shown != (own.empty() ? digest : own))
            missing.push_back(std::string(name->name) + ": " + file + " shows \"" + shown + "\"");
    }
    object_free(patcher);
    object_free(objects);
    EXPECT_GT(expected.size(), 50u);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    std::vector<std::string> extra;
    for (const auto &e : fs::directory_iterator(folder))
        if (const std::string file = e.path().filename().string();
            file.ends_with(".kivref.xml") && !expected.count(file))
            extra.push_back(file);
    EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
    // Placeholders and test boxes a patcher never holds by choice.
    for (const char *internal : {"jbogus", "juibogus", "jgraphics_tester", "param_tester", "module_helper"}) {
        EXPECT_TRUE(class_findbyname(CLASS_BOX, gensym(internal))) << internal << " is no longer a box class";
        EXPECT_FALSE(fs::exists(folder / (std::string(internal) + ".kivref.xml"))) << internal;
    }
    // A box that needs arguments ("if" needs its condition) has its page too.
    EXPECT_NE(kivtest::readFile((folder / "if.kivref.xml").string()).find("<ov9object name=\"if\""), std::string::npos);
    // The classes made on first use, each documented under its class's name;
    // a short name or a second name of the class has no page of its own.
    const struct {
        const char *typed, *page;
    } reaches[] = {
        {"select", "select"},     {"sel", "select"},   {"float", "float"},     {"f", "float"},
        {"seq", "seq"},           {"swap", "swap"},    {"fswap", "swap"},      {"opened", "opened"},
        {"setclock", "setclock"}, {"patcher", "patcher"}, {"p", "patcher"},    {"trigger", "trigger"},
        {"t", "trigger"},         {"routepass", "route"},
    };
    for (const auto &r : reaches) {
        EXPECT_NE(kivtest::readFile((folder / (std::string(r.page) + ".kivref.xml")).string())
                      .find("<ov9object name=\"" + std::string(r.page) + "\""),
                  std::string::npos)
            << r.typed;
        if (std::string(r.typed) != r.page)
            EXPECT_FALSE(fs::exists(folder / (std::string(r.typed) + ".kivref.xml"))) << r.typed;
    }
}

// The generator finds a class by the box its name makes, as a patcher does:
// an alias gives its class, "p" the patcher's, classes the new-object table
// makes come into being; a name that makes a placeholder gives none, and a
// text that would not stay one quoted symbol in the box is refused before
// any box is made. Each box is gone on return, so the names a box binds
// (setclock a, value a) are free for the next.
TEST(RefpagesBuild, TheGeneratorFindsAClassByTheBoxItsNameMakes)
{
    ASSERT_EQ(kiv_startup(), 0);
    auto *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    const struct {
        const char *name, *boxtext, *cls; // cls null: none
    } cases[] = {
        {"select", nullptr, "select"},
        {"sel", nullptr, "select"},
        {"f", nullptr, "float"},
        {"fswap", nullptr, "swap"},
        {"p", nullptr, "jpatcher"},
        {"seq", nullptr, "seq"},
        {"opened", nullptr, "opened"},
        {"setclock", nullptr, "setclock"},
        {"setclock", nullptr, "setclock"},
        {"v", nullptr, "value"},
        {"value", nullptr, "value"},
        {"dictionaryview", nullptr, "dict.view"},
        {"if", "if $i1 then 1", "if"},
        {"kivci_nobox", nullptr, nullptr},
        {"sel\" @varname x \"", nullptr, nullptr},
        {"sel\\", nullptr, nullptr},
        {"if", "if $i1 then \"1", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + (c.boxtext ? c.boxtext : "-"));
        t_class *found = refpage_boxclass(patcher, gensym(c.name), c.boxtext);
        EXPECT_EQ(found ? std::string(found->c_sym->name) : std::string("(none)"), c.cls ? c.cls : "(none)");
        EXPECT_EQ(jpatcher_get_firstobject(patcher), nullptr) << "a box was left in the patcher";
    }
    object_free(patcher);
}

// A catalogue name that makes no box fails the build step: the generator
// names it, exits with a failure and writes no catalogue of pages, so the
// build stops there instead of shipping documentation without that class.
TEST(RefpagesBuild, ACatalogueNameThatMakesNoBoxFailsTheRun)
{
    const fs::path bin = fs::path(KIV_BINARY).parent_path();
    const fs::path generator = bin.parent_path() / "kiv_refpages";
    ASSERT_TRUE(fs::exists(generator)) << generator;
    char tmpl[] = "/tmp/kivrefpagesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    // The application folder as built, but for a catalogue listing two names
    // more: one no class answers to, one that is no box text at all. The
    // generator writes into folders of its own.
    const fs::path app = root / "app";
    fs::create_directories(app / "interfaces");
    for (const auto &e : fs::directory_iterator(bin))
        if (const std::string n = e.path().filename().string(); n != "interfaces" && n != "docs")
            fs::create_directory_symlink(e.path(), app / n);
    for (const auto &e : fs::directory_iterator(bin / "interfaces"))
        if (const std::string n = e.path().filename().string(); n != "obj-qlookup.json" && n != "doc-qlookup.json")
            fs::create_symlink(e.path(), app / "interfaces" / n);
    std::string lookup = kivtest::readFile((bin / "interfaces/obj-qlookup.json").string());
    const size_t open = lookup.find('{');
    ASSERT_NE(open, std::string::npos);
    lookup.insert(open + 1, R"(
"kivci_nobox": {"digest": "Nothing at all", "category": ["Math"]},
"kivci\" @varname x \"": {"digest": "Quoted", "category": ["Math"]},)");
    kivtest::writeFile((app / "interfaces/obj-qlookup.json").string(), lookup);
    fs::create_directories(root / "home");

    // Run as the build runs it: no display, a home of its own.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (key != "DISPLAY" && key != "WAYLAND_DISPLAY" && key != "HOME" && key != "XDG_CONFIG_HOME" &&
            key != "TMPDIR" && key != "KIV_APP_DIR" && key != "ASAN_OPTIONS")
            env.push_back(entry);
    }
    const fs::path home = root / "home";
    for (const std::string &e : {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "TMPDIR=" + home.string(), "KIV_APP_DIR=" + app.string(),
                                 std::string("ASAN_OPTIONS=detect_leaks=0")})
        env.push_back(e);
    const fs::path docs = root / "out/docs", interfaces = root / "out/interfaces", log = root / "log";
    const std::vector<std::string> args = {generator.string(), docs.string(), interfaces.string()};
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, generator.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0)
        waitpid(pid, &status, 0);
    const std::string said = kivtest::readFile(log.string());
    EXPECT_EQ(spawned, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << said;
    for (const char *line : {"the object catalogue lists kivci_nobox, which makes no box",
                             "the object catalogue lists kivci\" @varname x \", which makes no box",
                             "not every page was written"})
        EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
    // The classes it could make still have their pages; no catalogue of
    // pages claims a complete set.
    EXPECT_TRUE(fs::exists(docs / "refpages/kiv-ref/select.kivref.xml")) << said;
    EXPECT_FALSE(fs::exists(interfaces / "doc-qlookup.json"));
    EXPECT_FALSE(fs::exists(docs / "refpages/kiv-ref/kivci_nobox.kivref.xml"));
    std::error_code ec;
    fs::remove_all(root, ec);
}
// The catalogue beside the interface definition lists every shipped page,
// and the Key Commands page lists the menus' keys as this platform shows them.
TEST(RefpagesBuild, TheCatalogueListsEveryPageAndKeyCommandsListsTheMenuKeys)
{
    const fs::path bin = fs::path(KIV_BINARY).parent_path();
    t_dictionary *catalogue = nullptr;
    const std::string text = kivtest::readFile((bin / "interfaces/doc-qlookup.json").string());
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(dictobj_dictionaryfromstring(&catalogue, text.c_str(), 1, nullptr), 0) << text.substr(0, 300);
    ASSERT_NE(catalogue, nullptr);
    const auto listed = [&](const char *group, const char *folder, const std::string &page) {
        t_object *g = nullptr, *f = nullptr;
        return dictionary_getdictionary(catalogue, gensym(group), &g) == KERNEL_ERR_NONE && g &&
               dictionary_getdictionary(reinterpret_cast<t_dictionary *>(g), gensym(folder), &f) ==
                   KERNEL_ERR_NONE &&
               f && dictionary_entryisdictionary(reinterpret_cast<t_dictionary *>(f), gensym(page.c_str()));
    };
    std::vector<std::string> unlisted;
    long pages = 0;
    for (const auto &e : fs::directory_iterator(bin / "docs/refpages/kiv-ref"))
        if (const std::string name = e.path().filename().string(); name.ends_with(".kivref.xml")) {
            ++pages;
            if (!listed("refpages", "kiv-ref", name))
                unlisted.push_back(name);
        }
    for (const char *page : {"docintro.kivvig.xml", "keycommands.kivvig.xml", "shortcuts.kivvig.xml"})
        if (!listed("vignettes", "intro", page))
            unlisted.push_back(page);
    EXPECT_GT(pages, 50);
    EXPECT_TRUE(unlisted.empty()) << ::testing::PrintToString(unlisted);
    // And every page it lists is there, a class page with its summary.
    std::vector<std::string> wrong;
    t_object *refs = nullptr, *kivref = nullptr;
    ASSERT_EQ(dictionary_getdictionary(catalogue, gensym("refpages"), &refs), KERNEL_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(refs), gensym("kiv-ref"), &kivref),
              KERNEL_ERR_NONE);
    long count = 0;
    t_symbol **pageNames = nullptr;
    ASSERT_EQ(dictionary_getkeys(reinterpret_cast<t_dictionary *>(kivref), &count, &pageNames), KERNEL_ERR_NONE);
    for (long i = 0; i < count; ++i) {
        t_object *entry = nullptr;
        const char *digest = nullptr;
        dictionary_getdictionary(reinterpret_cast<t_dictionary *>(kivref), pageNames[i], &entry);
        if (!entry || dictionary_getstring(reinterpret_cast<t_dictionary *>(entry), gensym("digest"), &digest) !=
                          KERNEL_ERR_NONE || !digest || !*digest)
            wrong.push_back(std::string(pageNames[i]->name) + ": no summary");
        if (!fs::exists(bin / "docs/refpages/kiv-ref" / pageNames[i]->name))
            wrong.push_back(std::string(pageNames[i]->name) + ": no page");
    }
    dictionary_freekeys(reinterpret_cast<t_dictionary *>(kivref), count, pageNames);
    EXPECT_GT(count, 50);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    object_free(catalogue);

    const std::string keys = kivtest::readFile((bin / "docs/vignettes/intro/keycommands.kivvig.xml").string());
    for (const char *line : {"<vignette name=\"Key Commands\">", "<header2>File</header2>",
                             "<keycommand key=\"Ctrl+O\">Open…</keycommand>",
                             "<keycommand key=\"Ctrl+Shift+S\">Save As…</keycommand>",
                             "<keycommand key=\"Ctrl+Backspace\">Clear</keycommand>"})
        EXPECT_NE(keys.find(line), std::string::npos) << line << "\n" << keys;
}

// A class page carries the object catalogue's one-line summary of its class,
// and the catalogue of pages lists it with the page: the documentation search
// finds pages by the words of their summaries.
TEST(RefpagesBuild, AClassPageCarriesItsCatalogueSummary)
{
    const fs::path bin = fs::path(KIV_BINARY).parent_path();
    const auto read = [](const fs::path &file) {
        t_dictionary *d = nullptr;
        const std::string text = kivtest::readFile(file.string());
        EXPECT_EQ(dictobj_dictionaryfromstring(&d, text.c_str(), 1, nullptr), 0) << file;
        return d;
    };
    const auto sub = [](t_dictionary *d, const char *key) {
        t_object *o = nullptr;
        return d && dictionary_getdictionary(d, gensym(key), &o) == KERNEL_ERR_NONE
                   ? reinterpret_cast<t_dictionary *>(o)
                   : nullptr;
    };
    const auto text = [](t_dictionary *d, const char *key) {
        const char *t = nullptr;
        return d && dictionary_getstring(d, gensym(key), &t) == KERNEL_ERR_NONE && t ? std::string(t) : std::string();
    };
    t_dictionary *objects = read(bin / "interfaces/obj-qlookup.json");
    t_dictionary *pages = read(bin / "interfaces/doc-qlookup.json");
    t_dictionary *listed = sub(sub(pages, "refpages"), "kiv-ref");
    ASSERT_NE(objects, nullptr);
    ASSERT_NE(listed, nullptr);
    long summarised = 0;
    std::vector<std::string> wrong;
    for (const auto &e : fs::directory_iterator(bin / "docs/refpages/kiv-ref")) {
        const std::string file = e.path().filename().string();
        if (!file.ends_with(".kivref.xml"))
            continue;
        const std::string page = kivtest::readFile(e.path().string());
        // The page's class: "+" for plus.kivref.xml.
        const std::string cls = plainText(between(between(page, "<ov9object ", ">"), "name=\"", "\""));
        const std::string digest = text(sub(objects, cls.c_str()), "digest");
        const std::string shown = plainText(between(page, "<digest>", "</digest>"));
        const std::string inCatalogue = text(sub(listed, file.c_str()), "digest");
        if (!digest.empty() && shown == digest && inCatalogue == digest)
            ++summarised;
        else
            wrong.push_back(cls + ": \"" + shown + "\" and \"" + inCatalogue + "\", not \"" + digest + "\"");
    }
    object_free(objects);
    object_free(pages);
    EXPECT_GT(summarised, 50);
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
}

} // namespace

} // namespace KIV_TEST_UNIT
