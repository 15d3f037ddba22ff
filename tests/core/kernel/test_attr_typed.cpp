/*
 * Checks the typed layer over attribute values: single values and arrays of C types go in and out
 * by attribute name, are turned into atoms on the way and then into the storage type. A second
 * group installs clip, scale and function filters and checks what a set stores and what a read
 * returns. Filtered attributes are added to the owner x over one of its existing fields, so a test
 * can look at the stored value in the field and at the filtered one through the attribute. Values
 * that come from text, a format string or another object close the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/kernel/attr_owner_fixture.h"
#include "tests/core/kernel/attr_probe.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace attrtest;

namespace {

class AttrTyped : public OwnerTest {
protected:
    // A private attribute of the owner (filters on it leave the class's alone).
    t_object *addOwn(const char *name, const char *type, size_t offset)
    {
        // Null accessors select the default offset get and set. The attribute is left to x once
        // added, so callers use the returned pointer to install filters and do not free it.
        t_object *a = attr_offset_new(name, gensym(type), 0, nullptr, nullptr, long(offset));
        EXPECT_EQ(object_addattr(x, a), KERNEL_ERR_NONE);
        return a;
    }
};

TEST_F(AttrTyped, SingleValuesConvert)
{
    symbol *c = gensym("c"), *l = gensym("l"), *f64 = gensym("f64"), *s = gensym("s"), *o = gensym("o");
    EXPECT_EQ(object_attr_setchar(x, c, char(200)), KERNEL_ERR_NONE);
    EXPECT_EQ(static_cast<unsigned char>(x->c), 200) << "the atom holds -56, whose low byte is 200";
    EXPECT_EQ(object_attr_getchar(x, c), char(200));
    // The same byte read as a long is 200 and not -56, because char storage is unsigned.
    EXPECT_EQ(object_attr_getlong(x, c), 200);

    // Cut toward zero, not rounded down: -2.9 is stored as -2.
    EXPECT_EQ(object_attr_setfloat(x, l, -2.9), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, l), -2);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x, l), -2.0);
    EXPECT_EQ(object_attr_getsym(x, l), gensym("")) << "a number read as a symbol";

    EXPECT_EQ(object_attr_setlong(x, f64, 3), KERNEL_ERR_NONE);
    EXPECT_DOUBLE_EQ(x->f64, 3.0);

    EXPECT_EQ(object_attr_setsym(x, s, gensym("x")), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getsym(x, s), gensym("x"));

    EXPECT_EQ(object_attr_setobj(x, o, x), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getobj(x, o), x);

    // Missing objects, names and attributes.
    EXPECT_EQ(object_attr_setlong(nullptr, l, 1), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_attr_setlong(x, nullptr, 1), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_attr_setlong(x, gensym("nosuch"), 1), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_attr_getlong(x, gensym("nosuch")), 0);
    // Null here, while a number read as a symbol gives the empty symbol, so the two cases can be
    // told apart.
    EXPECT_EQ(object_attr_getsym(nullptr, s), nullptr);
    EXPECT_EQ(object_attr_getfloat(x, nullptr), 0.0);
    // A value with no atoms reads as nothing.
    t_object *empty = attribute_new("empty", gensym("long"), 0, nullptr, nullptr);
    object_addattr(x, empty);
    object_attr_setvalueof(x, gensym("empty"), 0, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("empty")), 0);
    EXPECT_EQ(object_attr_getobj(x, gensym("empty")), nullptr);
}

TEST_F(AttrTyped, ArraysRoundTrip)
{
    const t_atom_long longs[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(object_attr_setlong_array(x, gensym("larr"), 5, longs), KERNEL_ERR_NONE);
    // Room for two of the five values: two are copied, yet the result is 5, so a caller can see
    // that its array was too short.
    t_atom_long out[2] = {0, 0};
    EXPECT_EQ(object_attr_getlong_array(x, gensym("larr"), 2, out), 5) << "the full count";
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);

    const double doubles[] = {0.5, -1.25};
    EXPECT_EQ(object_attr_setdouble_array(x, gensym("darr"), 2, doubles), KERNEL_ERR_NONE);
    double dout[4];
    // darr always has four elements, so the two that were not set come back as zeros.
    EXPECT_EQ(object_attr_getdouble_array(x, gensym("darr"), 4, dout), 4);
    EXPECT_EQ(std::vector<double>(dout, dout + 4), (std::vector<double>{0.5, -1.25, 0, 0}));
    float fout[4];
    EXPECT_EQ(object_attr_getfloat_array(x, gensym("darr"), 4, fout), 4);
    EXPECT_FLOAT_EQ(fout[1], -1.25f);
    const float floats[] = {1.5f};
    EXPECT_EQ(object_attr_setfloat_array(x, gensym("darr"), 1, floats), KERNEL_ERR_NONE);
    EXPECT_DOUBLE_EQ(x->dv[0], 1.5);

    // 250 has the top bit set, so it shows that bytes are taken as unsigned and do not turn into
    // -6 in the long array.
    const unsigned char bytes[] = {250, 7};
    EXPECT_EQ(object_attr_setchar_array(x, gensym("larr"), 2, bytes), KERNEL_ERR_NONE);
    unsigned char bout[3] = {0, 0, 0};
    EXPECT_EQ(object_attr_getchar_array(x, gensym("larr"), 3, bout), 2);
    EXPECT_EQ(bout[0], 250);
    EXPECT_EQ(bout[1], 7);

    symbol *const syms[] = {gensym("a"), gensym("b")};
    EXPECT_EQ(object_attr_setsym_array(x, gensym("sarr"), 2, syms), KERNEL_ERR_NONE);
    symbol *sout[3] = {};
    EXPECT_EQ(object_attr_getsym_array(x, gensym("sarr"), 3, sout), 3);
    EXPECT_EQ(sout[1], gensym("b"));
    EXPECT_EQ(sout[2], nullptr) << "cleared";

    // A null source is an error for the setter, while a null destination makes the getter return 0
    // instead of the count.
    EXPECT_EQ(object_attr_setlong_array(x, gensym("larr"), 2, nullptr), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_attr_getlong_array(x, gensym("larr"), 2, nullptr), 0);
    EXPECT_EQ(object_attr_getlong_array(x, gensym("nosuch"), 2, out), 0);
}

// More values than a stack array holds still arrive whole.
TEST_F(AttrTyped, LongArraysBeyond256Values)
{
    // Each value equals its index, so a lost, repeated or shifted block would show in the
    // comparison.
    std::vector<t_atom_long> vals(1000);
    for (size_t i = 0; i < vals.size(); i++)
        vals[i] = t_atom_long(i);
    EXPECT_EQ(object_attr_setlong_array(x, gensym("own"), 1000, vals.data()), KERNEL_ERR_NONE);
    std::vector<t_atom_long> out(1000, -1);
    EXPECT_EQ(object_attr_getlong_array(x, gensym("own"), 1000, out.data()), 1000);
    EXPECT_EQ(out, vals);
    std::vector<double> dv(300, 0.5);
    EXPECT_EQ(object_attr_setdouble_array(x, gensym("ownf"), 300, dv.data()), KERNEL_ERR_NONE);
    // Room for 0 values writes nothing and still returns the full count, which lets a caller ask
    // for the size first.
    EXPECT_EQ(object_attr_getdouble_array(x, gensym("ownf"), 0, dv.data()), 300);
}

TEST_F(AttrTyped, ClipFilterOnLongs)
{
    t_object *a = addOwn("clipped", "long", offsetof(Owner, l));
    // The two 1s switch on both bounds, 0 and 127. The limit applies to numbers of any atom type:
    // "64" is parsed, 12.9 is cut to 12, and a NaN is stored as 0.
    ASSERT_EQ(attr_addfilter_clip(a, 1, 1, 0, 127), KERNEL_ERR_NONE);
    EXPECT_EQ(object_method(a, gensym("get_filterset")) != nullptr, true);
    const struct {
        t_atom in;
        t_atom_long stored;
    } cases[] = {
        {L(200), 127}, {F(-3.7), 0}, {S("64"), 64}, {F(12.9), 12}, {F(std::nan("")), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.in));
        t_atom in = c.in;
        // -99 lies outside the bounds, so a set that stored nothing could not pass for a clipped
        // one.
        x->l = -99;
        EXPECT_EQ(object_attr_setvalueof(x, gensym("clipped"), 1, &in), KERNEL_ERR_NONE);
        EXPECT_EQ(x->l, c.stored);
    }
    // Reads are not clipped.
    x->l = 1000;
    EXPECT_EQ(object_attr_getlong(x, gensym("clipped")), 1000);
}

TEST_F(AttrTyped, ClipScaleStoresScaledAndReadsBack)
{
    t_object *a = addOwn("scaled", "float64", offsetof(Owner, f64));
    // No bounds, only a scale of 100. It works both ways: 0.5 is stored as 50, and reading divides
    // by 100 to give 0.5 again.
    ASSERT_EQ(attr_addfilter_clip_scale(a, 0, 0, 100, 0, 0), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_setfloat(x, gensym("scaled"), 0.5), KERNEL_ERR_NONE);
    EXPECT_DOUBLE_EQ(x->f64, 50.0);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x, gensym("scaled")), 0.5);
    // Only the upper bound, on reading.
    t_object *b = addOwn("capped", "float64", offsetof(Owner, f64));
    ASSERT_EQ(attr_addfilterget_clip(b, 0, 1, 0, 10), KERNEL_ERR_NONE);
    object_attr_setfloat(x, gensym("capped"), 40);
    EXPECT_DOUBLE_EQ(x->f64, 40);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(x, gensym("capped")), 10);
}

TEST_F(AttrTyped, ClipFilterLeavesOtherTypesAlone)
{
    t_object *a = addOwn("name", "symbol", offsetof(Owner, s));
    // "99" would be clipped to 1 if the filter took it for a number; a symbol attribute must keep
    // it as it is.
    ASSERT_EQ(attr_addfilterset_clip(a, 1, 1, 0, 1), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_setsym(x, gensym("name"), gensym("99")), KERNEL_ERR_NONE);
    EXPECT_EQ(x->s, gensym("99"));
    EXPECT_EQ(attr_addfilterset_clip(nullptr, 1, 1, 0, 1), KERNEL_ERR_GENERIC);
}

// The clip filter's own fields are attributes set by name.
TEST_F(AttrTyped, ClipFilterFieldsAreAttributes)
{
    auto *f = static_cast<t_attr_filter_clip *>(object_new(gensym("nobox"), gensym("attr_filter_clip")));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, gensym("float64"));
    EXPECT_EQ(f->scale, 1.0);
    EXPECT_EQ(f->max, 1.0);
    EXPECT_EQ(f->usemin, 1);
    EXPECT_EQ(f->usescale, 0);
    object_attr_setsym(f, gensym("type"), gensym("int32"));
    object_attr_setfloat(f, gensym("max"), 4.5);
    object_attr_setlong(f, gensym("usemin"), 0);
    EXPECT_EQ(f->type, gensym("int32"));
    EXPECT_EQ(f->max, 4.5);
    EXPECT_EQ(f->usemin, 0);
    // With type int32, an upper bound of 4.5 and no lower bound, 9.9 is clipped to 4.5 and then
    // cut to 4, while -3.5 passes the bounds and is cut to -3.
    t_atom v[2] = {F(9.9), F(-3.5)};
    // Sent by hand without an owner or attribute, as the clip filter works from its own fields
    // alone.
    object_method(f, gensym("filter"), gensym("filter"), reinterpret_cast<void *>(2), v, nullptr, nullptr);
    EXPECT_EQ(show(std::vector<t_atom>(v, v + 2)), "l4 l-3");
    auto *g = static_cast<t_attr_filter_clip *>(object_clone(&f->ob));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->max, 4.5);
    object_free(g);
    object_free(f);
}

// A filter made by its own function clips like an installed one once given
// to an attribute.
TEST_F(AttrTyped, ClipFilterMadeByItsFunctionStartsAtTheDefaults)
{
    t_object *made = attr_filter_clip_new();
    ASSERT_NE(made, nullptr);
    auto *f = reinterpret_cast<t_attr_filter_clip *>(made);
    EXPECT_EQ(object_classname(made), gensym("attr_filter_clip"));
    EXPECT_EQ(f->type, gensym("float64"));
    EXPECT_EQ(f->scale, 1.0);
    EXPECT_EQ(f->min, 0.0);
    EXPECT_EQ(f->max, 1.0);
    EXPECT_EQ(f->usescale, 0);
    EXPECT_EQ(f->usemin, 1);
    EXPECT_EQ(f->usemax, 1);

    t_object *a = addOwn("bounded", "long", offsetof(Owner, l));
    // The filter is adjusted through its own attributes before it is installed; its lower bound
    // stays at the default 0, which is why -4 is stored as 0.
    object_attr_setsym(made, gensym("type"), gensym("long"));
    object_attr_setfloat(made, gensym("max"), 10);
    object_method(a, gensym("filterset"), made);
    const struct {
        t_atom_long in, stored;
    } cases[] = {{50, 10}, {-4, 0}, {7, 7}};
    for (const auto &c : cases) {
        object_attr_setlong(x, gensym("bounded"), c.in);
        EXPECT_EQ(x->l, c.stored) << c.in;
    }
}

// Also checks that a function filter is told which owner and attribute it works for. It negates in
// place, so applying it twice gives the first value back.
t_atom_long negate(void *owner, void *attr, long ac, t_atom *av)
{
    EXPECT_NE(owner, nullptr);
    EXPECT_NE(attr, nullptr);
    for (long i = 0; i < ac; i++)
        atom_setlong(av + i, -atom_getlong(av + i));
    return 0;
}

TEST_F(AttrTyped, FunctionFilters)
{
    t_object *a = addOwn("neg", "long", offsetof(Owner, l));
    ASSERT_EQ(attr_addfilterset_proc(a, fcast<method>(negate)), KERNEL_ERR_NONE);
    object_attr_setlong(x, gensym("neg"), 5);
    EXPECT_EQ(x->l, -5);
    // Both directions now negate: 5 was stored as -5 and is read as 5.
    ASSERT_EQ(attr_addfilterget_proc(a, fcast<method>(negate)), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("neg")), 5);
    // getproc / setproc, and a filter without a function does nothing.
    t_object *p = attr_filter_proc_new(fcast<method>(negate));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_method(p, gensym("getproc")), fcast<void *>(negate));
    object_method(p, gensym("setproc"), nullptr);
    t_atom v = L(3);
    // Without a function the filter answers with an error and leaves the atoms as they were.
    EXPECT_EQ(intptr_t(object_method(p, gensym("filter"), gensym("filter"), reinterpret_cast<void *>(1), &v, x, a)),
              KERNEL_ERR_INVALID_PTR);
    EXPECT_EQ(atom_getlong(&v), 3);
    object_free(p);
}

TEST_F(AttrTyped, ValuesFromOtherSources)
{
    // The text is split into atoms and set as one value, so larr takes its new length of three
    // from it.
    EXPECT_EQ(object_attr_setparse(x, gensym("larr"), "4 5 6"), KERNEL_ERR_NONE);
    EXPECT_EQ(show(value(x, "larr")), "l4 l5 l6");
    // Each letter of the format takes one argument, "l" a long and "f" a float. The two values
    // fill the first elements and the remaining two are cleared.
    EXPECT_EQ(object_attr_setformat(x, gensym("darr"), "lf", 2, 0.25), KERNEL_ERR_NONE);
    EXPECT_EQ(show(value(x, "darr")), "f2.000000 f0.250000 f0.000000 f0.000000");
    Owner *y = newOwner();
    y->l = 31;
    // Reads "l" from y and sets "i32" on x; the names and storage types may differ, as the value
    // travels as atoms.
    EXPECT_EQ(object_attr_setattrval(x, gensym("i32"), gensym("l"), y), KERNEL_ERR_NONE);
    EXPECT_EQ(x->i32, 31);
    object_free(y);
    EXPECT_EQ(object_attr_setparse(nullptr, gensym("l"), "1"), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_attr_setparse(x, gensym("nosuch"), "1"), KERNEL_ERR_GENERIC);
}

} // namespace

} // namespace KIV_TEST_UNIT
