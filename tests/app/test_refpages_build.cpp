// The build writes a reference page for every class a box can be made of,
// into the documentation folder beside the executable, where the
// documentation window, "showdoc" and box help look for them, with the Key
// Commands page and the catalogue of every page, class pages with the object
// catalogue's summary of their class.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/startup.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

TEST(RefpagesBuild, EveryBoxClassAfterStartupHasItsPage)
{
    ASSERT_EQ(kiv_startup(), 0);
    const fs::path folder = fs::path(KIV_BINARY).parent_path() / "docs/refpages/kiv-ref";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(CLASS_BOX, &count, &names), KERNEL_ERR_NONE);
    ASSERT_GT(count, 50);
    // An alias shares its class's message table and has no page of its own.
    std::vector<t_class *> all;
    for (long i = 0; i < count; ++i)
        if (t_class *c = class_findbyname(CLASS_BOX, names[i]))
            all.push_back(c);
    sysmem_freeptr(names);
    std::set<t_symbol *> classes;
    for (t_class *c : all)
        if (!(c->c_flags & class_flag_alias) && c->c_newmess && c->c_newmess->m_fun)
            classes.insert(c->c_sym);
    std::vector<std::string> missing;
    long pages = 0;
    for (t_symbol *name : classes) {
        const std::string page = std::string(object_refpage_objname2objname(name)->name) + ".kivref.xml";
        const std::string text = kivtest::readFile((folder / page).string());
        if (text.find("<ov9object") != std::string::npos) {
            ++pages;
            continue;
        }
        // Classes that ask to stay out of the documentation have no page.
        t_class *c = class_findbyname(CLASS_BOX, name);
        if (c && class_method(c, gensym("undocumented")))
            continue;
        missing.push_back(name->name);
    }
    EXPECT_GT(pages, 50);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    // A box that needs arguments ("if" needs its condition) has its page too.
    EXPECT_NE(kivtest::readFile((folder / "if.kivref.xml").string()).find("<ov9object name=\"if\""), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "t.kivref.xml")) << "an alias has no page of its own";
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
    // A piece of the page's text with its entities read back and its
    // surrounding blanks left out.
    const auto plain = [](std::string s) {
        const size_t first = s.find_first_not_of(" \t\r\n");
        s = first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
        long length = long(s.size());
        if (char *t = xmltree_unconvert_entities(s.c_str(), &length)) {
            s.assign(t, size_t(length));
            sysmem_freeptr(t);
        }
        return s;
    };
    const auto between = [](const std::string &s, const std::string &open, const std::string &close) {
        const size_t from = s.find(open);
        const size_t to = from == std::string::npos ? from : s.find(close, from + open.size());
        return to == std::string::npos ? std::string() : s.substr(from + open.size(), to - from - open.size());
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
        const std::string cls = plain(between(between(page, "<ov9object ", ">"), "name=\"", "\""));
        const std::string digest = text(sub(objects, cls.c_str()), "digest");
        if (digest.empty())
            continue;
        const std::string shown = plain(between(page, "<digest>", "</digest>"));
        const std::string inCatalogue = text(sub(listed, file.c_str()), "digest");
        if (shown == digest && inCatalogue == digest)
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
