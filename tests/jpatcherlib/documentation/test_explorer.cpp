// The object explorer's window-free parts: where the floating window goes
// (10 px inside both side edges), which folders count as examples (whole
// folder names), the details texts (every inserted text escaped, composed
// without length limits), the tag flags, the count label and the
// "explorer_rect" preference (fewer than four numbers keep it).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/documentation/explorer_internal.h"
#include "kiv/atom.h"
#include "kiv/explorer.h"
#include "kiv/kivobject.h"
#include "kiv/markup.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/objdata.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

namespace ex = kiv::explorer;

TEST(ExplorerPlacement, CentresOnThePointWithinTheDisplay)
{
    const t_rect display{0, 0, 1280, 800};
    struct Case {
        long sx, sy;
        t_rect want;
    };
    // A 300 × 200 window.
    for (const Case c : {
             Case{640, 100, {490, 140, 300, 200}},   // below the point
             Case{640, 700, {490, 450, 300, 200}},   // above: no room below
             Case{5, 100, {10, 140, 300, 200}},      // 10 px inside the left edge
             Case{1275, 100, {970, 140, 300, 200}},  // 10 px inside the right edge
         }) {
        const t_rect r = ex::placeNear({50, 60, 300, 200}, display, c.sx, c.sy);
        EXPECT_EQ(r.x, c.want.x) << c.sx << "," << c.sy;
        EXPECT_EQ(r.y, c.want.y) << c.sx << "," << c.sy;
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height) << c.sx << "," << c.sy;
    }
    // Neither fits on a low display: below the point, ending 10 px above the bottom.
    const t_rect low = ex::placeNear({0, 0, 300, 200}, {0, 0, 1280, 400}, 640, 220);
    EXPECT_EQ(low.y, 260);
    EXPECT_EQ(low.height, 130);
    // On a second display to the right, both limits are that display's.
    EXPECT_EQ(ex::placeNear({0, 0, 300, 200}, {1280, 0, 1024, 768}, 2300, 100).x, 1280 + 1024 - 10 - 300);
    EXPECT_EQ(ex::placeNear({0, 0, 300, 200}, {1280, 0, 1024, 768}, 1281, 100).x, 1290);
}

TEST(ExplorerExamples, WholeFolderNamesCount)
{
    struct Case {
        const char *path, *folder;
        bool inside;
    };
    for (const Case c : {
             Case{"/kiv/examples", "/kiv/examples", true},
             Case{"/kiv/examples/", "/kiv/examples", true},
             Case{"/kiv/examples/synths/", "/kiv/examples", true},
             Case{"/kiv/examples/synths", "/kiv/examples/", true},
             Case{"/kiv/examples2/x", "/kiv/examples", false},
             Case{"/kiv/examples2/x/", "/kiv/examples/", false},
             Case{"/kiv/exam", "/kiv/examples", false},
             Case{"/kiv/docs/a", "", false},
         })
        EXPECT_EQ(ex::insideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(ExplorerDetails, InsertedTextsAreEscapedAndWhole)
{
    // A file name holding markup stays text: no link can be slipped in.
    const std::string crafted = "a&b<c>.kivpat";
    EXPECT_EQ(ex::entryText(crafted.c_str(), nullptr), "<b>a&#0038;b&#0060;c&#0062;.kivpat</b><br /><br />");
    EXPECT_EQ(ex::entryText("x", "<a href=\"; kiv quit\">go</a>"),
              "<b>x</b><br /><br />&#0060;a href=\"; kiv quit\"&#0062;go&#0060;/a&#0062;");
    EXPECT_EQ(ex::fileText(crafted.c_str(), "Patcher", "/p/a&b<c>.kivpat"),
              "<b>a&#0038;b&#0060;c&#0062;.kivpat</b><br /><br />Kind:Patcher<br />Location:/p/a&#0038;b&#0060;c&#0062;."
              "kivpat");
    EXPECT_EQ(ex::infoTitle("<m>", "d&d", true), "<b>&#0060;m&#0062;</b>: d&#0038;d<br /><br />");
    EXPECT_EQ(ex::infoTitle("<m>", "d&d", false), "<b>&#0060;m&#0062;</b><br /><br />");
    // Long texts are kept whole, even where a fixed buffer would have cut an
    // entity in two.
    const std::string name(3000, '&');
    const std::string text = ex::entryText(name.c_str(), nullptr);
    EXPECT_EQ(text.size(), 3 + 3000 * 7 + 4 + 12);
    EXPECT_EQ(text.substr(text.size() - 23), "&#0038;</b><br /><br />");
    const std::string path = "/" + std::string(2100, 'p') + "<";
    EXPECT_EQ(ex::fileText("f", "K", path.c_str()).substr(0, 30), "<b>f</b><br /><br />Kind:K<br ");
    EXPECT_NE(ex::fileText("f", "K", path.c_str()).find(std::string(2100, 'p') + "&#0060;"), std::string::npos);
}

TEST(ExplorerTags, FlagsEachTagTakes)
{
    const t_atom_long ui = OBJDATA_FLAG_PALETTE, file = OBJDATA_FLAG_QUERY, hux = OBJDATA_FLAG_AUDIO,
                      rvx = OBJDATA_FLAG_RAVLIX;
    struct Case {
        t_atom_long flags;
        std::vector<bool> takes; // All, UI Objects, Kiv, Hux, Ravlix, Patchers
    };
    for (const Case &c : {
             Case{0, {true, false, true, false, false, false}},
             Case{ui, {true, true, true, false, false, false}},
             Case{hux, {true, false, false, true, false, false}},
             Case{ui | rvx, {true, true, false, false, true, false}},
             Case{file, {true, false, false, false, false, true}},
         })
        for (int tag = 0; tag < ex::kTagCount; ++tag)
            EXPECT_EQ(ex::tagTakesFlags(tag, c.flags), c.takes[size_t(tag)]) << "flags " << c.flags << " tag " << tag;
}

TEST(ExplorerCount, OneItemOrItems)
{
    EXPECT_EQ(ex::countText(0), "0 Items");
    EXPECT_EQ(ex::countText(1), "1 Item");
    EXPECT_EQ(ex::countText(2000), "2000 Items");
}

TEST(ExplorerPreferences, RectNeedsFourNumbersAndAnswersWholeOnes)
{
    obex_init();
    m_obj_init();
    explorer_initclass();
    object_free(object_new(CLASS_BOX, gensym("explorer"))); // defines the preferences
    auto set = [](std::vector<t_atom> atoms) {
        return preferences_setatoms("explorer_rect", long(atoms.size()), atoms.data());
    };
    auto num = [](double v) {
        t_atom a;
        atom_setfloat(&a, v);
        return a;
    };
    ASSERT_EQ(set({num(120.7), num(130), num(460.5), num(470)}), KERNEL_ERR_NONE);
    double r[4];
    ex::rect(r);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{120.7, 130, 460.5, 470}));
    EXPECT_NE(set({num(1), num(2), num(3)}), KERNEL_ERR_NONE);
    t_atom word;
    atom_setsym(&word, gensym("wide"));
    EXPECT_NE(set({num(1), num(2), num(3), word}), KERNEL_ERR_NONE);
    ex::rect(r);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{120.7, 130, 460.5, 470})) << "kept";
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(preferences_getatoms("explorer_rect", &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_gettype(av), A_LONG);
    EXPECT_EQ(atom_getlong(av), 120);
    EXPECT_EQ(atom_getlong(av + 2), 460);
    sysmem_freeptr(av);
    // The switches store 1 for any nonzero value.
    EXPECT_EQ(preferences_setlong("explorer_listexamples", 7), KERNEL_ERR_NONE);
    EXPECT_EQ(preferences_getlong("explorer_listexamples"), 1);
    preferences_setlong("explorer_listexamples", 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
