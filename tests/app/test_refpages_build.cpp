// The build writes a reference page for every class a box can be made of,
// into the documentation folder beside the executable, where the
// documentation window, "showdoc" and box help look for them, with the Key
// Commands page and the catalogue of every page.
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
#include "kivtest.h"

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
    for (const char *page : {"docintro.kivvig.xml", "keycommands.kivvig.xml"})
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

} // namespace
