// The tool windows' box classes made from attribute texts, as the clue
// window, the about box and the explorer make them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/toolboxes.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace {

using patcherprobe::Patchers;

class ToolBoxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        toolboxes_initclass();
        p = patchers.load(R"({"patcher":{"boxes":[],"lines":[]}})");
        ASSERT_NE(p, nullptr);
    }
    void TearDown() override { patchers.freeAll(); }

    t_object *make(const std::string &text) { return newobject_sprintf(p, "%s", text.c_str()); }

    static std::string sym(t_object *x, const char *attr)
    {
        symbol *s = object_attr_getsym(x, gensym(attr));
        return s ? s->name : "<none>";
    }
    static std::vector<double> doubles(t_object *x, const char *attr)
    {
        double v[4] = {};
        long n = object_attr_getdouble_array(x, gensym(attr), 4, v);
        return std::vector<double>(v, v + (n > 0 ? n : 0));
    }
    static t_rect rect(t_object *x)
    {
        t_rect r{};
        jbox_get_patching_rect(x, &r);
        return r;
    }

    Patchers patchers;
    t_object *p = nullptr;
};

TEST_F(ToolBoxes, CommentKeepsItsAttributesAndSetReplacesTheTextGrowingTheBox)
{
    t_object *c = make("@kivclass comment @patching_rect 10 20 100 18 @fontname Arial @fontsize 12 @fontface 1 "
                       "@text \"Hello there\" @textcolor .5 .25 0. 1. @bgcolor 1. 1. 1. 0.");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sym(c, "kivclass"), "comment");
    EXPECT_EQ(sym(c, "text"), "Hello there");
    EXPECT_EQ(sym(c, "fontname"), "Arial");
    EXPECT_EQ(object_attr_getfloat(c, gensym("fontsize")), 12.);
    EXPECT_EQ(object_attr_getlong(c, gensym("fontface")), 1);
    EXPECT_EQ(doubles(c, "textcolor"), (std::vector<double>{.5, .25, 0., 1.}));
    EXPECT_EQ(doubles(c, "bgcolor"), (std::vector<double>{1., 1., 1., 0.}));
    const t_rect before = rect(c);
    EXPECT_EQ(before.x, 10.);
    EXPECT_EQ(before.width, 100.);

    // The clue window sets its colour by message and its texts with "set".
    t_atom rgba[4];
    for (int i = 0; i < 4; ++i)
        atom_setfloat(rgba + i, i == 3 ? 1. : .9);
    object_method_typed(c, gensym("textcolor"), 4, rgba, nullptr);
    EXPECT_EQ(doubles(c, "textcolor"), (std::vector<double>{.9, .9, .9, 1.}));

    t_atom one;
    atom_setsym(&one, gensym("A much longer text that cannot stand on a single line of this box"));
    object_method_typed(c, gensym("set"), 1, &one, nullptr);
    EXPECT_EQ(sym(c, "text"), "A much longer text that cannot stand on a single line of this box");
    const t_rect after = rect(c);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.width, before.width);
    EXPECT_GT(after.height, 2 * before.height) << "the box grows to the wrapped text";

    atom_setsym(&one, gensym("Short"));
    object_method_typed(c, gensym("set"), 1, &one, nullptr);
    EXPECT_LT(rect(c).height, after.height) << "and shrinks back";
}

} // namespace
