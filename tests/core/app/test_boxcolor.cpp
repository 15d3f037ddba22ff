// The box colour palette kept in kivboxcolors.txt, the fixed palette and the
// font maps, through the kiv object's messages.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/boxcolor.h"
#include "kiv/kivobject.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Works on the palette of the running process and on its saved file. Both outlast a single test,
// so each test sets the entries it relies on or checks index 0, which messages cannot change.
struct BoxColors : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        ASSERT_EQ(m_obj_init(), gensym("rvx"));
        kiv = gensym("kiv")->thing;
        ASSERT_NE(kiv, nullptr);
        file = kivtest::tempHome() + "/.config/Orvanel/kivboxcolors.txt";
        // A configuration folder named by the environment takes the place of .config under the
        // temporary home.
        if (const char *x = std::getenv("XDG_CONFIG_HOME"))
            file = std::string(x) + "/Orvanel/kivboxcolors.txt";
    }
    // Parses the text into at most 16 atoms. The first is the message name and the rest are its
    // arguments. A failed ASSERT here leaves only this helper, not the calling test.
    void send(const std::string &text)
    {
        std::vector<t_atom> av(16);
        short ac = 0;
        text_toatoms(text.c_str(), &ac, av.data(), long(av.size()));
        ASSERT_GT(ac, 0);
        typedmess(kiv, av[0].a_w.w_sym, ac - 1, av.data() + 1);
    }
    // Starts from zeros, so a refused index reads as black.
    t_kivrgbcolor entry(long i)
    {
        t_kivrgbcolor c{};
        box_getcolor(nullptr, i, &c);
        return c;
    }
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        std::istringstream in(kivtest::readFile(file));
        std::string l;
        // Empty lines are skipped, so the position in the result equals the colour index.
        while (std::getline(in, l))
            if (!l.empty())
                out.push_back(l);
        return out;
    }
    t_object *kiv = nullptr;
    std::string file;
};

TEST_F(BoxColors, MessageSavesAndStartUpReadsBack)
{
    send("boxcolor 3 255 0 0 1");
    // A component from 0 to 255 becomes the high byte of a 16-bit value: 255 gives 0xFF00 and 1
    // gives 0x0100.
    EXPECT_EQ(entry(3).red, 0xFF00);
    EXPECT_EQ(entry(3).green, 0);
    auto l = lines();
    ASSERT_EQ(l.size(), 16u) << kivtest::readFile(file);
    // The message ended in 1, which asks for saving. The saved line ends in 0, so reading it back
    // does not write the file again.
    EXPECT_EQ(l[3], "kiv boxcolor 3 255 0 0 0;");
    EXPECT_EQ(l[0], "kiv boxcolor 0 170 170 170 0;");

    // Changed without saving, then the file is read as at start-up.
    send("boxcolor 3 1 2 3 0");
    EXPECT_EQ(entry(3).red, 0x0100);
    EXPECT_EQ(boxcolor_init(), 0);
    EXPECT_EQ(entry(3).red, 0xFF00);

    // Index 0 and 16 change nothing.
    send("boxcolor 0 1 2 3 0");
    send("boxcolor 16 1 2 3 0");
    // Still the built-in grey. A value set by message would have a zero low byte.
    EXPECT_EQ(entry(0).red, 0xAAAA);
}

TEST_F(BoxColors, OnlyBoxColourLinesOfTheFileAct)
{
    // Only the first line is valid. The others have another message, the fixed index 0, another
    // receiver and a component that is no number.
    kivtest::writeFile(file, "kiv boxcolor 5 0 0 255 0;\nkiv fontmap Evil Times;\nkiv boxcolor 0 1 1 1 0;\n"
                             "other boxcolor 6 1 1 1 0;\nkiv boxcolor 7 x 1 1 0;\n");
    EXPECT_EQ(boxcolor_init(), 0);
    EXPECT_EQ(entry(5).blue, 0xFF00);
    EXPECT_EQ(entry(0).red, 0xAAAA);
    EXPECT_NE(entry(6).red, 0x0100);
    // Starts at 1, so the 0 below must have been written by the call.
    long found = 1;
    fontmap_getmapping(gensym("Evil"), &found);
    EXPECT_EQ(found, 0);
}

TEST_F(BoxColors, PalettesAndIndices)
{
    t_jrgba grey{0xAAAA / 65535.0, 0xAAAA / 65535.0, 0xAAAA / 65535.0, 1};
    EXPECT_EQ(boxcolor_rgb2index(&grey), 0);
    // One step of 65535 away from the grey is already no match, so the search is exact.
    grey.red = 0xAAAB / 65535.0;
    EXPECT_EQ(boxcolor_rgb2index(&grey), -1);
    t_kivrgbcolor c{1, 2, 3};
    EXPECT_EQ(box_getcolor(nullptr, 16, &c), -1);
    EXPECT_EQ(box_getcolor(nullptr, -1, &c), -1);
    // The refused calls left the caller's colour as it was.
    EXPECT_EQ(c.red, 1);
    // The fixed palette runs from 0 to 47, apart from the 16 box colours.
    EXPECT_EQ(palette_getcolor(nullptr, 47, &c), 0);
    EXPECT_EQ(c.red, 0x5EB3);
    EXPECT_EQ(palette_getcolor(nullptr, 48, &c), -1);
}

TEST_F(BoxColors, FontMaps)
{
    send("fontmap Geneva Arial");
    // A second fontmap for the same name replaces the first, while a second savefontmap below is
    // ignored. A name without a mapping comes back unchanged with found set to 0.
    send("fontmap Geneva Helvetica");
    long found = 0;
    EXPECT_EQ(fontmap_getmapping(gensym("Geneva"), &found), gensym("Helvetica"));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(fontmap_getmapping(gensym("Chicago"), &found), gensym("Chicago"));
    EXPECT_EQ(found, 0);
    send("savefontmap Monaco Courier");
    send("savefontmap Monaco Menlo");
    EXPECT_EQ(fontmap_getsavemapping(gensym("Monaco")), gensym("Courier"));
}

} // namespace

} // namespace KIV_TEST_UNIT
