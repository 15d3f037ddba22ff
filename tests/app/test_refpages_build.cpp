// The build writes a reference page for every class of the object catalogue
// a box can be made of, into the documentation folder beside the executable,
// where the documentation window and "showdoc" look for them, with the Key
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

// The user's classes are those the object catalogue lists (by their own
// name or an alias's, with a summary): each has its page, and no other class
// has one.
TEST(RefpagesBuild, EveryClassTheCatalogueListsHasItsPageAndNoOtherClassHasOne)
{
    ASSERT_EQ(kiv_startup(), 0);
    const fs::path bin = fs::path(KIV_BINARY).parent_path();
    const fs::path folder = bin / "docs/refpages/kiv-ref";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    t_dictionary *objects = nullptr;
    const std::string lookup = kivtest::readFile((bin / "interfaces/obj-qlookup.json").string());
    ASSERT_EQ(dictobj_dictionaryfromstring(&objects, lookup.c_str(), 1, nullptr), 0);
    ASSERT_NE(objects, nullptr);
    const auto summarised = [&](t_symbol *name) {
        t_object *entry = nullptr;
        const char *digest = nullptr;
        return dictionary_getdictionary(objects, name, &entry) == KERNEL_ERR_NONE && entry &&
               dictionary_getstring(reinterpret_cast<t_dictionary *>(entry), gensym("digest"), &digest) ==
                   KERNEL_ERR_NONE &&
               digest && *digest;
    };
    long count = 0;
    t_symbol **names = nullptr;
    ASSERT_EQ(class_namespace_getclassnames(CLASS_BOX, &count, &names), KERNEL_ERR_NONE);
    ASSERT_GT(count, 50);
    std::vector<t_class *> all;
    for (long i = 0; i < count; ++i)
        if (t_class *c = class_findbyname(CLASS_BOX, names[i]))
            all.push_back(c);
    sysmem_freeptr(names);
    // A class is the user's when the catalogue lists it or an alias of it;
    // an alias shares its class's message table and has no page of its own.
    std::set<t_symbol *> classes, users;
    for (t_class *c : all) {
        if (!c->c_newmess || !c->c_newmess->m_fun)
            continue;
        if (!(c->c_flags & class_flag_alias))
            classes.insert(c->c_sym);
        if (!summarised(c->c_sym))
            continue;
        for (t_class *o : all)
            if (!(o->c_flags & class_flag_alias) && (o == c || o->c_messlist == c->c_messlist))
                users.insert(o->c_sym);
    }
    object_free(objects);
    std::vector<std::string> missing, extra;
    long pages = 0;
    for (t_symbol *name : classes) {
        const std::string page = std::string(object_refpage_objname2objname(name)->name) + ".kivref.xml";
        const bool shipped = kivtest::readFile((folder / page).string()).find("<ov9object") != std::string::npos;
        pages += shipped;
        // Classes that ask to stay out of the documentation have no page.
        t_class *c = class_findbyname(CLASS_BOX, name);
        const bool wanted = users.count(name) && !(c && class_fastmess(c, gensym("undocumented")));
        if (wanted && !shipped)
            missing.push_back(name->name);
        if (!wanted && shipped)
            extra.push_back(name->name);
    }
    EXPECT_GT(pages, 50);
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << ::testing::PrintToString(extra);
    // Placeholders and test boxes a patcher never holds by choice.
    for (const char *internal : {"jbogus", "juibogus", "jgraphics_tester", "param_tester", "module_helper"}) {
        EXPECT_TRUE(class_findbyname(CLASS_BOX, gensym(internal))) << internal << " is no longer a box class";
        EXPECT_FALSE(fs::exists(folder / (std::string(internal) + ".kivref.xml"))) << internal;
    }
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
        const std::string shown = plain(between(page, "<digest>", "</digest>"));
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
