// The host's colour scheme: built-in colours until the host sends its table,
// names and indexes, and the named defaults of registered attributes (the
// preset box's eleven among them) following the host's colours.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/parameter.h"
#include "kiv/preset.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "parameter/param_global.h"
#include "parameter/param_object.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks how colours sent by the host reach two kinds of reader: direct lookups through
// object_parameter_color_get, and the named defaults of class attributes. Each table goes as a
// dictionary, with the colors_changed message, to one global object that outlives the single test.
// Colours sent by one test are still there in the next, so the tests rely on their written order:
// built-in colours are read before a table goes out, and the tables are freed last. A registered
// default follows a name from the fixed numbering, while a lookup also accepts a name known just
// from the host.
symbol *K(const char *s) { return gensym(s); }

// SetUp runs before each test, so both init calls must bear repetition and must not reset what an
// earlier test has sent. The global pointer is borrowed; the fixture does not free it.
struct ParamColors : ::testing::Test {
    void SetUp() override
    {
        obex_init();
        param_global_init();
        global = param_global_instance();
        ASSERT_NE(global, nullptr);
    }
    t_object *defaults() { return static_cast<t_object *>(object_method(global, K("getdefaults"))); }
    // The four components of a named default of the colour object's defaults.
    std::vector<double> namedDefault(const char *name)
    {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<double> out;
        // With a zero count and a null pointer the call allocates the atoms itself, and they are
        // freed below. A failed lookup yields an empty vector, which equals none of the expected
        // colours.
        if (object_attr_getvalueof(defaults(), K(name), &ac, &av) == KERNEL_ERR_NONE)
            for (long i = 0; i < ac; ++i)
                out.push_back(atom_getfloat(av + i));
        sysmem_freeptr(av);
        return out;
    }
    // Sends the host's table: each name with its colour.
    void hostColours(const std::vector<std::pair<const char *, t_jrgba>> &colours)
    {
        t_dictionary *d = dictionary_new();
        for (const auto &[name, c] : colours) {
            t_atom av[4];
            // The order red, green, blue, alpha is the one in which namedDefault and rgba list the
            // components.
            atom_setfloat(av, c.red), atom_setfloat(av + 1, c.green), atom_setfloat(av + 2, c.blue);
            atom_setfloat(av + 3, c.alpha);
            dictionary_appendatoms(d, K(name), 4, av);
        }
        object_method(global, K("colors_changed"), d);
        // The sender keeps ownership and frees the table as soon as the message returns. Lookups
        // made later still find the colours, so the receiver must not hold on to this dictionary.
        object_free(d);
    }
    t_object *global = nullptr;
};

// Turns a colour into a vector that gtest can compare and print. The comparison is exact, so a
// component such as 0.1 must not pass through a 32-bit float on its way.
std::vector<double> rgba(const t_jrgba &c) { return {c.red, c.green, c.blue, c.alpha}; }

TEST_F(ParamColors, BuiltInColoursAnswerUntilTheHostsTableReplacesThem)
{
    struct Case {
        const char *name;
        long result;
        std::vector<double> colour;
    };
    // What the lookup answers before any host colour arrives.
    const Case before[] = {
        {"selection", 0, {0.976471, 0.823529, 0.054902, 1}},
        {"surface_bg", 0, {0.666667, 0.698039, 0.717647, 1}},
        {"led_bg", 0, {0.498039, 0.52549, 0.576471, 1}},
        {"control_fg_on", 0, {0, 0, 0, 1}},
        {"no_such_colour", -1, {-1, -1, -1, 1}}, // only alpha is written
    };
    for (const Case &c : before) {
        // Filled with -1 so that a failed lookup shows which components it has written.
        t_jrgba out{-1, -1, -1, -1};
        EXPECT_EQ(object_parameter_color_get(nullptr, K(c.name), &out), c.result) << c.name;
        EXPECT_EQ(rgba(out), c.colour) << c.name;
    }
    EXPECT_EQ(object_parameter_color_get(nullptr, K("selection"), nullptr), -1);

    hostColours({{"selection", {0.1, 0.2, 0.3, 0.5}}, {"host_only", {0.4, 0.5, 0.6, 1}}});
    t_jrgba out{};
    EXPECT_EQ(object_parameter_color_get(nullptr, K("selection"), &out), 0);
    EXPECT_EQ(rgba(out), (std::vector<double>{0.1, 0.2, 0.3, 0.5})) << "the host's colour";
    EXPECT_EQ(object_parameter_color_get(nullptr, K("host_only"), &out), 0) << "a name only the host knows";
    EXPECT_EQ(rgba(out), (std::vector<double>{0.4, 0.5, 0.6, 1}));
    EXPECT_EQ(object_parameter_color_get(nullptr, K("led_bg"), &out), 0);
    EXPECT_EQ(rgba(out), (std::vector<double>{0.498039, 0.52549, 0.576471, 1})) << "not sent: built in";

    // Sends "selection" again with another colour and alpha, to show that the first host value is
    // not kept.
    hostColours({{"selection", {0.7, 0.7, 0.7, 1}}});
    object_parameter_color_get(nullptr, K("selection"), &out);
    EXPECT_EQ(rgba(out), (std::vector<double>{0.7, 0.7, 0.7, 1})) << "a later table replaces the colour";
}

TEST_F(ParamColors, NamesAndIndexes)
{
    // The method returns a pointer-sized value; going through intptr_t keeps the -1 of an unknown
    // name intact.
    auto index = [&](const char *name) {
        return long(reinterpret_cast<intptr_t>(object_method(global, K("colorname_to_index"), K(name))));
    };
    auto name = [&](long i) {
        return static_cast<symbol *>(object_method(global, K("index_to_colorname"), reinterpret_cast<void *>(i)));
    };
    EXPECT_EQ(index("led_bg"), 23);
    EXPECT_EQ(index("surface_bg"), 0);
    EXPECT_EQ(index("selection"), 22);
    // The first test has sent this colour, yet it gets no index: the numbering is fixed and does
    // not grow with the host's table.
    EXPECT_EQ(index("host_only"), -1);
    EXPECT_EQ(name(0), K("surface_bg"));
    EXPECT_EQ(name(23), K("led_bg"));
    // The valid indexes are 0 to 23, so 24 and -1 are the nearest ones outside on either side.
    EXPECT_EQ(name(24), nullptr);
    EXPECT_EQ(name(-1), nullptr);
    // Other code can reach the instance and its two tables through these symbols, so their names
    // are part of the contract.
    EXPECT_EQ(K("param_global_instance")->thing, global);
    EXPECT_NE(K("host_current_colors")->thing, nullptr);
    EXPECT_NE(K("host_color_list")->thing, nullptr);
}

// A box class with colour attributes whose defaults the object defaults
// hold ("defaultname" 0.5 0.5 0.5 1), registered.
t_class *colourClass(const char *name, std::initializer_list<const char *> attrs)
{
    // A registered class stays for the whole process, so a repeated call returns it instead of
    // registering the name twice.
    if (t_class *c = class_findbyname(CLASS_BOX, K(name)))
        return c;
    // Each attribute gets 64 bytes, of which four float64 values use 32. Size and offsets must
    // grow together: with four attributes the last one starts 192 bytes after the object header,
    // inside the 256 reserved.
    t_class *c = class_new(name, nullptr, nullptr, sizeof(t_object) + 64 * attrs.size(), nullptr, 0);
    long offset = long(sizeof(t_object));
    for (const char *attr : attrs) {
        class_addattr(c, attr_offset_array_new(attr, K("float64"), 4, 0, nullptr, nullptr, 0, offset));
        class_attr_addattr_parse(c, attr, "defaultname", K("float64"), 0, "0.5 0.5 0.5 1.");
        offset += 64;
    }
    class_register(CLASS_BOX, c);
    return c;
}

TEST_F(ParamColors, RegisteredDefaultsFollowTheHostsColoursByName)
{
    t_class *c = colourClass("pcolour_box", {"bgcolor", "fgcolor", "xcolor", "ycolor"});
    ASSERT_NE(c, nullptr);
    // Before the host's table: the named default is made, no colour set.
    EXPECT_EQ(class_parameter_register_default_color(c, K("bgcolor"), K("macro_title")), 0);
    // The default is stored under the class name, an underscore and the attribute name.
    EXPECT_EQ(namedDefault("pcolour_box_bgcolor"), (std::vector<double>{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(class_parameter_register_default_color(c, K("xcolor"), K("host_later")), 0) << "not one of the 24";
    EXPECT_EQ(class_parameter_register_default_color(c, K("ycolor"), K("value_arc_zombie")), 0);

    // Opened before the table is sent, as the log line is written while the table is handled.
    kivtest::PostCapture capture;
    hostColours({{"macro_title", {0.1, 0.2, 0.3, 1}}, {"host_later", {0.9, 0.9, 0.9, 1}}});
    EXPECT_EQ(namedDefault("pcolour_box_bgcolor"), (std::vector<double>{0.1, 0.2, 0.3, 1}));
    EXPECT_EQ(namedDefault("pcolour_box_xcolor"), (std::vector<double>{0.5, 0.5, 0.5, 1}))
        << "a name outside the 24 is never updated";
    EXPECT_EQ(namedDefault("pcolour_box_ycolor"), (std::vector<double>{0.5, 0.5, 0.5, 1}));
    EXPECT_NE(capture.log().find("missing colorname in ColorsChanged(): value_arc_zombie\n"), std::string::npos)
        << capture.log();
    // The two names that have no effect differ in the log: value_arc_zombie is missed in the
    // host's table and reported, while host_later is passed over silently.
    EXPECT_EQ(capture.log().find("host_later"), std::string::npos);

    // Registered after the host's table: the colour at once.
    class_parameter_register_default_color(c, K("fgcolor"), K("macro_title"));
    // No further table is sent: registering alone has to take the colour from the one the host
    // sent before.
    EXPECT_EQ(namedDefault("pcolour_box_fgcolor"), (std::vector<double>{0.1, 0.2, 0.3, 1}));
}

TEST_F(ParamColors, ThePresetBoxsElevenColoursFollowTheHost)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    jpreset_initclass();
    // Each host colour has a grey of its own, so an attribute tied to the wrong name shows up by
    // its number. Six colours feed the eleven attributes; surface_bg at 0.1, for instance, must
    // appear in both preset_bgcolor and preset_circlecolor.
    hostColours({{"surface_bg", {0.1, 0.1, 0.1, 1}},
                 {"control_bg", {0.2, 0.2, 0.2, 1}},
                 {"control_text_bg", {0.3, 0.3, 0.3, 1}},
                 {"contrast_frame", {0.4, 0.4, 0.4, 1}},
                 {"control_selection", {0.5, 0.5, 0.5, 1}},
                 {"value_bar", {0.6, 0.6, 0.6, 1}}});
    const std::pair<const char *, double> follows[] = {
        {"preset_bgcolor", 0.1},     {"preset_bordercolor", 0.2}, {"preset_textcolor", 0.3},
        {"preset_circlecolor", 0.1}, {"preset_emptycolor", 0.2},  {"preset_stored1", 0.4},
        {"preset_stored2", 0.4},     {"preset_active1", 0.5},     {"preset_active2", 0.5},
        {"preset_clicked1", 0.6},    {"preset_clicked2", 0.6},
    };
    for (const auto &[attr, grey] : follows)
        EXPECT_EQ(namedDefault(attr), (std::vector<double>{grey, grey, grey, 1})) << attr;
}

// Last: the tables are gone for the rest of the process.
TEST_F(ParamColors, ShutDownFreesTheTablesAndTheBuiltInColoursRemain)
{
    // Puts a host colour in place first, so that the built-in one found after the freeing proves a
    // real change back.
    hostColours({{"selection", {0.1, 0.2, 0.3, 1}}});
    param_global_free_tables();
    // The symbols outlive the tables, so their pointers have to be cleared, or a later reader
    // would follow them into freed memory.
    EXPECT_EQ(K("host_current_colors")->thing, nullptr);
    EXPECT_EQ(K("host_color_list")->thing, nullptr);
    EXPECT_EQ(param_global_instance(), global) << "the instance stays";
    t_jrgba out{};
    EXPECT_EQ(object_parameter_color_get(nullptr, K("selection"), &out), 0);
    EXPECT_EQ(rgba(out), (std::vector<double>{0.976471, 0.823529, 0.054902, 1}));
    hostColours({{"selection", {0.1, 0.2, 0.3, 1}}}); // ignored without a table
    // Index 1 lies inside the valid range, so the null comes from the missing table and not from
    // the index.
    EXPECT_EQ(object_method(global, K("index_to_colorname"), reinterpret_cast<void *>(1)), nullptr);
    parameter_free(); // the shut-down step: twice is harmless
}

} // namespace

} // namespace KIV_TEST_UNIT
