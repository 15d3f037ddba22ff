// Recent files: "recentitems.txt" is read once and reaches nothing but the
// recent lists; opened files go first, once each, up to the limit; a file
// that is gone is said so and forgotten; the lists are written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/recent_internal.h"
#include "kiv/finder.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

// The entries under the folder (earlier tests of the process open files too).
std::vector<std::string> recentFiles(const std::string &dir)
{
    long n = 0;
    t_atom *av = nullptr;
    recent_getlist(&n, &av);
    std::vector<std::string> out;
    for (long i = 0; i < n; ++i)
        if (av[i].a_type == A_SYM && std::string(av[i].a_w.w_sym->name).find(dir + "/") != std::string::npos)
            out.push_back(av[i].a_w.w_sym->name);
    if (av)
        sysmem_freeptr(av);
    return out;
}

std::string canonical(const std::string &file) { return "Linux:" + file; }

TEST(RecentFiles, KeptMostRecentFirstReadOnceAndWrittenBack)
{
    ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
    m_obj_init();
    const std::string dir = kivtest::tempHome() + "/recent";
    fs::create_directories(dir);
    const std::string kept = dir + "/kept b.kivpat", gone = dir + "/gone.kivpat";
    kivtest::writeFile(kept, "{\"patcher\":{\"boxes\":[],\"lines\":[]}}\n");
    const std::string prefs = kivtest::tempHome() + "/.config/Orvanel/recentitems.txt";
    kivtest::writeFile(prefs, "kiv recentfile JSON \"" + canonical(kept) + "\" 100;\n"
                              "kiv oblist Sneaky sneakyclass;\n"
                              "kiv recentfile JSON \"" + canonical(gone) + "\" 90;\n"
                              "kiv recentproject kPrj Linux:/tmp/p.kivproj 5;\n"
                              "kiv recentfile JSON relative.kivpat 4;\n"
                              "print hello;\n");

    // Read once, at the first question; nothing but the recent messages is run.
    const long seen = kiv::recent::entriesSeen();
    EXPECT_EQ(recentFiles(dir), (std::vector<std::string>{canonical(kept), canonical(gone)}));
    EXPECT_EQ(kiv::recent::entriesSeen(), seen + 4);
    long n = 5;
    t_symbol **v = nullptr;
    finder_getclasses(gensym("Sneaky"), &n, &v);
    EXPECT_EQ(n, 0);

    // A file that is gone: asked for by name, it is said so and forgotten.
    {
        kivtest::PostCapture posts;
        EXPECT_EQ(recent_fromname(gensym("gone.kivpat")), -1);
        ASSERT_EQ(posts.texts().size(), 1u);
        EXPECT_NE(posts.texts()[0].find("gone.kivpat no longer exists"), std::string::npos) << posts.texts()[0];
    }
    EXPECT_EQ(recentFiles(dir), (std::vector<std::string>{canonical(kept)}));
    EXPECT_EQ(recent_fromcmd(0), -1);
    // Gone by the time a menu lists them: left out.
    fs::remove(kept);
    recent_enumerate(nullptr, nullptr);
    recent_project_enumerate(nullptr, nullptr);
    EXPECT_EQ(recentFiles(dir), std::vector<std::string>{});
    EXPECT_EQ(kiv::recent::fileReads(), 1);
    kivtest::writeFile(kept, "{\"patcher\":{\"boxes\":[],\"lines\":[]}}\n");

    // Opened files go first, once each; the oldest go beyond the limit.
    const short folder = kivtest::pathIdOf(dir);
    std::vector<std::string> names;
    for (long i = 0; i < kiv::recent::kMaxEntries + 3; ++i) {
        names.push_back("f" + std::to_string(i) + ".kivpat");
        kivtest::writeFile(dir + "/" + names.back(), "{\"patcher\":{\"boxes\":[],\"lines\":[]}}\n");
        EXPECT_EQ(recent_add(names.back().c_str(), folder, 0), 0);
    }
    recent_add("kept b.kivpat", folder, 0);
    std::vector<std::string> list = recentFiles(dir);
    ASSERT_EQ(long(list.size()), kiv::recent::kMaxEntries);
    EXPECT_EQ(list[0], canonical(kept));
    EXPECT_EQ(list[1], canonical(dir + "/" + names.back()));
    EXPECT_EQ(std::count(list.begin(), list.end(), canonical(kept)), 1);

    // Written back newest first, the name with its space quoted.
    recent_save();
    const std::string text = kivtest::readFile(prefs);
    EXPECT_EQ(text.find("kiv recentfile "), 0u) << text;
    EXPECT_LT(text.find("\"" + canonical(kept) + "\" "), text.find(';')) << text;
    EXPECT_EQ(text.find("p.kivproj"), std::string::npos) << text; // gone, left out by its menu
    EXPECT_EQ(text.find("gone.kivpat"), std::string::npos) << text;
    EXPECT_EQ(text.find("oblist"), std::string::npos) << text;
    // One entry a line, in this system's line ends.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kiv::recent::kMaxEntries) << text;
    EXPECT_NE(text.find(";\nkiv recentfile "), std::string::npos) << text;
}

// Saving merges with the file on disk: another Kiv of the same user may have
// saved since this one read it. Entries are named by one letter each.
TEST(RecentFilesSaved, ThisRunsEntriesFirstThenTheFilesOthers)
{
    using kiv::recent::Entry;
    auto path = [](char c) { return gensym(("/r/" + std::string(1, c)).c_str()); };
    // This run's entries (newest first), then those it read at its start.
    auto list = [&](const std::string &added, const std::string &read = "") {
        std::vector<Entry> out;
        for (char c : added)
            out.push_back(Entry{path(c), 0, 0, 0, true});
        for (char c : read)
            out.push_back(Entry{path(c), 0, 0, 0, false});
        return out;
    };
    auto names = [](const std::vector<Entry> &entries) {
        std::string out;
        for (const Entry &e : entries)
            out += e.pathname->name[3];
        return out;
    };
    const size_t limit = size_t(kiv::recent::kMaxEntries);
    std::string many;
    for (size_t i = 0; i < limit + 5; ++i)
        many += char('A' + i);
    struct Case {
        const char *what;
        std::vector<Entry> mine, disk;
        std::string dropped, out;
    } cases[] = {
        {"nothing", {}, {}, "", ""},
        // The other run's entries stay, after this one's.
        {"the other's kept", list("ba"), list("", "cxy"), "", "bacxy"},
        // What this run read at its start is in the file again, in the file's order.
        {"read at the start", list("a", "xy"), list("", "zyx"), "", "azyx"},
        // Read at the start but gone from the file since: the file holds.
        {"gone from the file", list("a", "q"), list("", "x"), "", "ax"},
        {"once each", list("ab"), list("", "bca"), "", "abc"},
        // A file this run found gone does not come back from the file.
        {"dropped", list("a"), list("", "xgy"), "g", "axy"},
        {"limit", list("ab"), list("", many), "", "ab" + many.substr(0, limit - 2)},
        {"this run's alone past the limit", list(many), list("", "x"), "", many.substr(0, limit)},
    };
    for (const Case &c : cases) {
        std::vector<t_symbol *> dropped;
        for (char d : c.dropped)
            dropped.push_back(path(d));
        EXPECT_EQ(names(kiv::recent::mergedWithFile(c.mine, c.disk, dropped)), c.out) << c.what;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
