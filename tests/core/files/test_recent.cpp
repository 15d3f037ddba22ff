// Recent files: the lists stay empty; "recentitems.txt" is read once and
// reaches nothing but the recent lists.
#include <gtest/gtest.h>

#include <string>

#include "core/files/recent_internal.h"
#include "kiv/finder.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/recent.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace {

TEST(RecentFiles, ListsStayEmptyAndTheFileReachesOnlyRecentMessages)
{
    ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
    m_obj_init();
    kivtest::writeFile(kivtest::tempHome() + "/.config/Orvanel/recentitems.txt",
                       "kiv recentfile TEXT \"Linux:/tmp/a b.kivpat\" 100;\n"
                       "kiv oblist Sneaky sneakyclass;\n"
                       "kiv recentproject kPrj Linux:/tmp/p.kivproj 5;\n"
                       "print hello;\n");
    const long seen = kiv::recent::entriesSeen();
    recent_enumerate(nullptr, nullptr);
    recent_project_enumerate(nullptr, nullptr);
    EXPECT_EQ(kiv::recent::fileReads(), 1);
    EXPECT_EQ(kiv::recent::entriesSeen(), seen + 2);
    long n = 5;
    t_symbol **v = nullptr;
    finder_getclasses(gensym("Sneaky"), &n, &v);
    EXPECT_EQ(n, 0);

    EXPECT_EQ(recent_add("x.kivpat", 0, 0), 0);
    t_atom *atoms = reinterpret_cast<t_atom *>(0x1);
    n = 7;
    recent_getlist(&n, &atoms);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(atoms, reinterpret_cast<t_atom *>(0x1));
    n = 7;
    recent_project_getlist(&n, &atoms);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(recent_fromcmd(1), -1);
    EXPECT_EQ(recent_fromname(gensym("a b.kivpat")), -1);
    recent_save();
}

} // namespace
