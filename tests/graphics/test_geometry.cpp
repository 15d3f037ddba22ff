// Rectangles, points, matrices, colours and colour attributes.
#include <cmath>
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "graphics_probe.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks the arithmetic under the drawing code: rectangle tests and placement, affine matrices,
// colour conversion, colour attributes of objects and conversion of text blocks to UTF-8. Most
// tests feed plain structs to one function and compare the numbers that come back. The attribute
// test needs a live object, so a small class with two arrays of doubles is registered on first use
// and reached through its attributes. Return codes differ between the functions, so each
// expectation states the exact value.
TEST(Geometry, PointsAndRectangles)
{
    // The left and top edges belong to the rectangle, the right and bottom ones do not: with width
    // 10, x = 0 and x = 9.99 are inside and x = 10 is outside.
    struct Case {
        t_pt p;
        t_rect r;
        int in;
    } cases[] = {
        {{10, 5}, {0, 0, 10, 10}, 0},   {{9.99, 5}, {0, 0, 10, 10}, 1}, {{0, 0}, {0, 0, 10, 10}, 1},
        {{5, 10}, {0, 0, 10, 10}, 0},   {{-0.01, 5}, {0, 0, 10, 10}, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(jgraphics_ptinrect(c.p, c.r), c.in) << c.p.x << "," << c.p.y;

    // Sharing only the edge x = 10 is no intersection, while a shared 1 by 1 corner is. A
    // rectangle of width 0 intersects nothing here, even inside a larger one.
    t_rect a{0, 0, 10, 10}, touching{10, 0, 5, 5}, overlap{9, 9, 5, 5}, zero{0, 0, 0, 10}, cover{-5, -5, 30, 30};
    EXPECT_EQ(jgraphics_rectintersectsrect(&a, &touching), 0);
    // True is -1 for these two functions, unlike the 1 of the point test, so callers should test
    // for nonzero.
    EXPECT_EQ(jgraphics_rectintersectsrect(&a, &overlap), -1);
    EXPECT_EQ(jgraphics_rectintersectsrect(&zero, &cover), 0);
    EXPECT_EQ(jgraphics_rectcontainsrect(&cover, &a), -1);
    // Containment includes equal edges: a rectangle contains itself.
    EXPECT_EQ(jgraphics_rectcontainsrect(&a, &a), -1);
    EXPECT_EQ(jgraphics_rectcontainsrect(&a, &overlap), 0);
}

TEST(Geometry, PlacingNearAnotherRectangle)
{
    const t_rect bounds{0, 0, 200, 200};
    // The 30 by 30 rectangle tries four sides in turn and takes the first that fits into 200 by
    // 200. In the second case below would end at 190 + 30 = 220, so it goes above, at 150 - 30 =
    // 120. In the fourth, right would end at 230, so it goes left, at 150 - 30 = 120.
    struct Case {
        t_rect near;
        double x, y;
    } cases[] = {
        {{20, 20, 40, 40}, 20, 60},     // below
        {{20, 150, 40, 40}, 20, 120},   // above
        {{0, 20, 40, 170}, 40, 20},     // right
        {{150, 20, 50, 170}, 120, 20},  // left
        {{-10, -10, 220, 220}, 0, 0},   // nowhere: the corner
    };
    for (auto &c : cases) {
        t_rect r{0, 0, 30, 30};
        jgraphics_position_one_rect_near_another_rect_but_keep_inside_a_third_rect(&r, &c.near, &bounds);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.width, 30);
    }
}

TEST(Geometry, PositionRectFlags)
{
    const t_rect ref{100, 100, 50, 40};
    t_rect r{0, 0, 10, 10};
    // These flags align the far edges inside the reference: 100 + 50 - 10 = 140 and 100 + 40 - 10
    // = 130.
    rect_positionrect(&ref, &r, 64 | 128, 0, 0, 0);
    EXPECT_EQ(r.x, 140);
    EXPECT_EQ(r.y, 130);
    // Here the rectangle is centred: 100 + (50 - 10) / 2 = 120 and 100 + (40 - 10) / 2 = 115.
    rect_positionrect(&ref, &r, 1 | 2, 0, -1, -1);
    EXPECT_EQ(r.x, 120);
    EXPECT_EQ(r.y, 115);
    // The position now comes from the last two arguments plus the margin, 200 + 3 on both axes,
    // and not from the reference.
    rect_positionrect(&ref, &r, 4 | 32, 3, 200, 200);
    EXPECT_EQ(r.x, 203);
    EXPECT_EQ(r.y, 203);
}

TEST(Geometry, Matrices)
{
    t_jmatrix m;
    jgraphics_matrix_init_rotate(&m, M_PI / 2);
    double x = 1, y = 0;
    jgraphics_matrix_transform_point(&m, &x, &y);
    // The cosine of M_PI / 2 is not exactly 0 in floating point, hence the tolerance.
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, 1, 1e-6);

    t_jmatrix t, s, r;
    jgraphics_matrix_init_translate(&t, 10, 0);
    jgraphics_matrix_init_scale(&s, 2, 2);
    // The first operand applies first: (0 + 10) * 2 = 20. In the other order the answer would be
    // 10.
    jgraphics_matrix_multiply(&r, &t, &s);
    x = 0, y = 0;
    jgraphics_matrix_transform_point(&r, &x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 0);

    // Each step applies after what is there.
    jgraphics_matrix_init_identity(&m);
    jgraphics_matrix_translate(&m, 5, 5);
    jgraphics_matrix_scale(&m, 3, 3);
    x = 1, y = 1;
    jgraphics_matrix_transform_point(&m, &x, &y);
    // (1 + 5) * 3 = 18; scaling first would give 8.
    EXPECT_EQ(x, 18);
    EXPECT_EQ(y, 18);
    jgraphics_matrix_invert(&m);
    // The point still holds 18, 18 from above, and the inverse takes it back: 18 / 3 - 5 = 1.
    jgraphics_matrix_transform_point(&m, &x, &y);
    EXPECT_NEAR(x, 1, 1e-5);
    EXPECT_NEAR(y, 1, 1e-5);

    // Without an inverse the matrix stays.
    jgraphics_matrix_init_scale(&m, 0, 0);
    jgraphics_matrix_invert(&m);
    EXPECT_EQ(m.xx, 0);
    EXPECT_EQ(m.yy, 0);
}

TEST(Geometry, ColoursAndAtoms)
{
    t_atom av[4];
    atom_setfloat(av, 1);
    atom_setfloat(av + 1, 0.5);
    atom_setlong(av + 2, 0);
    t_jrgba c{9, 9, 9, 9};
    // Two atoms are too few for a colour, and the 9s show that a failed call leaves the output
    // alone.
    EXPECT_EQ(atoms_to_jrgba(2, av, &c), -1);
    EXPECT_EQ(c.red, 9);
    // Three atoms suffice, and alpha then becomes 1 in place of the 9. Integer and float atoms may
    // be mixed.
    EXPECT_EQ(atoms_to_jrgba(3, av, &c), 0);
    t_jrgba want{1, 0.5, 0, 1};
    EXPECT_EQ(jrgba_compare(&c, &want), 1);
    EXPECT_EQ(jrgba_compare(&c, nullptr), 0);

    t_jrgba wild{2, -1, 0.5, 1};
    jgraphics_clip_rgba(&wild);
    EXPECT_EQ(wild.red, 1);
    EXPECT_EQ(wild.green, 0);
    auto col = juce_color_from_doubles(2, -1, 0.5, 1);
    EXPECT_EQ(col.getRed(), 255);
    EXPECT_EQ(col.getGreen(), 0);
    // 0.5 * 255 = 127.5 rounds up to 128.
    EXPECT_EQ(col.getBlue(), 128);
    EXPECT_EQ(jgraphics_round(2.5), 3);
    // Halves round upwards, not away from zero: -2.5 gives -2, where std::round would give -3.
    EXPECT_EQ(jgraphics_round(-2.5), -2);
    EXPECT_EQ(jgraphics_round(0.49), 0);
}

// The object header has to stay the first member, because the same pointer is used as a t_object.
// The second array has no slot for alpha.
struct Thing {
    t_object ob;
    double color[4];
    double plain[3];
};

t_class *thingClass()
{
    // The static initialiser registers the class once, on the first call; obex_init has to come
    // before class_new.
    static t_class *c = [] {
        obex_init();
        t_class *k = class_new("gfxthing", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_addattr(k, attr_offset_array_new("color", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(Thing, color)));
        class_addattr(k, attr_offset_array_new("plain", gensym("float64"), 3, 0, nullptr, nullptr, 0,
                                               offsetof(Thing, plain)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

TEST(Geometry, ColourAttributes)
{
    auto *x = static_cast<Thing *>(object_alloc(thingClass()));
    ASSERT_NE(x, nullptr);
    t_object *attr = static_cast<t_object *>(object_attr_get(x, gensym("color")));
    ASSERT_NE(attr, nullptr);

    t_atom av[3];
    atom_setlong(av, 255);
    atom_setlong(av + 1, 128);
    // Integers count in 255ths: 128 becomes 128 / 255, and 300 / 255 is above 1 and is clipped to
    // 1. Alpha is set to 1 although three atoms are passed.
    atom_setlong(av + 2, 300);
    jgraphics_attr_setrgb_alias(&x->ob, attr, 3, av);
    EXPECT_EQ(x->color[0], 1);
    EXPECT_NEAR(x->color[1], 128 / 255.0, 1e-12);
    EXPECT_EQ(x->color[2], 1);
    EXPECT_EQ(x->color[3], 1);

    t_jrgba c{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(object_attr_setjrgba(x, gensym("color"), &c), 0);
    t_jrgba back{};
    EXPECT_EQ(object_attr_getjrgba(x, gensym("color"), &back), 0);
    EXPECT_EQ(jrgba_compare(&back, &c), 1);

    x->plain[0] = 0.5;
    x->plain[1] = 0.25;
    x->plain[2] = 0;
    // The struct still holds alpha 0.4 from the read before, so the 1 below has to be written for
    // an attribute of three values.
    EXPECT_EQ(object_attr_getjrgba(x, gensym("plain"), &back), 0);
    EXPECT_EQ(back.alpha, 1);
    EXPECT_EQ(object_attr_getjrgba(x, gensym("nosuch"), &back), 1);
    object_free(x);
}

TEST(Geometry, TextBlocksToUtf8)
{
    // The handle holds bare bytes without a terminator, so the size is given apart. Byte E9
    // becomes the two bytes C3 A9, and a zero byte inside ends the text: five bytes starting
    // "ab\0" give "ab".
    struct Case {
        const char *in;
        size_t size;
        const char *out;
    } cases[] = {{"caf\xe9", 4, "caf\xc3\xa9"}, {"plain", 5, "plain"}, {"ab\0cd", 5, "ab"}, {"", 0, ""}};
    for (auto &c : cases) {
        char **h = sysmem_newhandle((t_ptr_size)c.size);
        if (c.size)
            std::memcpy(*h, c.in, c.size);
        char **u = convert_utf8(h);
        ASSERT_NE(u, nullptr);
        EXPECT_STREQ(*u, c.out);
        // The result is sized to the text plus its terminator, so the empty input gives one byte.
        EXPECT_EQ((size_t)sysmem_handlesize(u), std::strlen(c.out) + 1);
        sysmem_freehandle(u);
    }
    EXPECT_EQ(convert_utf8(nullptr), nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
