// The parameter record: clip and step, the exponent and distance maps, its
// setters (ranges, types, visibility, modulation, names, initial values),
// copying a record, the storage form of atoms and the start-up step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_init.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_object.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks parameter records one at a time, without a patcher. Most tests get a record from the
// fixture, change it by direct field writes or through its attribute setters, then compare the
// fields, the getters or the conversion functions with worked values; two tests need no record and
// call free conversion functions. obex_init has to run before the first object_new, so it sits in
// the suite set-up. The fixture owns the records and frees them after each test, while a test
// frees the dictionaries, strings and atom arrays it receives or makes.
class ParamRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite() { obex_init(); }
    void TearDown() override
    {
        // Runs even when an ASSERT leaves a test early. A test must not free a record from
        // record() itself, or it would be freed a second time here.
        for (t_param_object *r : made)
            object_free(r);
    }
    // Writes type and limits straight into the fields, so no setter runs and values a setter
    // derives, such as lmin and lmax, are not refreshed. The null check uses EXPECT because
    // gtest's ASSERT macros need a function returning void.
    t_param_object *record(long type = PARAMETER_TYPE_FLOAT, double lo = 0, double hi = 127)
    {
        auto *r = static_cast<t_param_object *>(object_new(CLASS_NOBOX, gensym("param_object"), nullptr));
        EXPECT_NE(r, nullptr);
        if (r) {
            made.push_back(r);
            r->type = t_int32(type);
            r->mmin = lo;
            r->mmax = hi;
        }
        return r;
    }
    std::vector<t_param_object *> made;
};

// Goes through the attribute, not the fields, so that the setter builds the entries, the count and
// the range. The atoms live only for the duration of the call.
void setEnum(t_param_object *r, std::vector<const char *> names)
{
    std::vector<t_atom> av(names.size());
    for (size_t i = 0; i < names.size(); i++)
        atom_setsym(&av[i], gensym(names[i]));
    object_attr_setvalueof(r, gensym("parameter_enum"), long(av.size()), av.data());
}

// Starting with a zero count and a null pointer leaves the getter to supply the array, which is
// freed here. Reading each atom as a float lets int and float ranges be compared with the same
// kind of vector.
std::vector<double> floatsOf(t_object *x, const char *attr)
{
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    object_attr_getvalueof(x, gensym(attr), &ac, &av);
    for (long i = 0; i < ac; i++)
        out.push_back(atom_getfloat(av + i));
    if (av)
        sysmem_freeptr(av);
    return out;
}

TEST_F(ParamRecord, StartUpRegistersTheRecordClass)
{
    EXPECT_NE(class_findbyname(CLASS_NOBOX, gensym("param_object")), nullptr);
    const auto &ran = kiv::objsys::startup_steps_run();
    EXPECT_NE(std::find(ran.begin(), ran.end(), "parameter"), ran.end());
    t_param_object *r = record();
    // -1 stands for no host index yet; 0 would be a real one.
    EXPECT_EQ(r->index, -1);
    EXPECT_EQ(r->state, PARAMETER_STATE_ACTIVE);
    EXPECT_EQ(r->restored, 1);
    EXPECT_EQ(r->unitstyle, PARAMETER_UNIT_NATIVE);
    EXPECT_DOUBLE_EQ(r->speedlim, 1.0);
    EXPECT_EQ(object_attr_attr_getlong(r, gensym("parameter_focus"), gensym("readonly")), 1);
}

TEST_F(ParamRecord, ClipAndStep)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // N steps give N - 1 equal intervals: 5 steps on 0..1 lie 0.25 apart, so 0.6 (2.4 intervals)
    // goes to 0.5 and 0.7 (2.8) to 0.75. With 0 or 1 steps the value is only clipped. NaN becomes
    // the minimum. An enum ignores lo and hi and is limited to its last index, so 4 entries turn
    // 7.2 into 3, and a blob passes through unchanged.
    struct Case {
        long type;
        double lo, hi;
        long steps, entries;
        double in, out;
    } cases[] = {
        {PARAMETER_TYPE_FLOAT, 0, 1, 5, 0, 0.6, 0.5},
        {PARAMETER_TYPE_FLOAT, 0, 1, 5, 0, 0.7, 0.75},
        {PARAMETER_TYPE_FLOAT, 0, 1, 0, 0, 0.7, 0.7},
        {PARAMETER_TYPE_FLOAT, 0, 1, 1, 0, 2.0, 1.0},
        {PARAMETER_TYPE_FLOAT, -1, 1, 0, 0, nan, -1},
        {PARAMETER_TYPE_INT, 0, 10, 0, 0, -4, 0},
        {PARAMETER_TYPE_ENUM, 0, 0, 3, 4, 7.2, 3},
        {PARAMETER_TYPE_BLOB, 0, 1, 5, 0, 7.2, 7.2},
        // A zero-width range has one place, never a NaN.
        {PARAMETER_TYPE_FLOAT, 3, 3, 5, 0, 9, 3},
        {PARAMETER_TYPE_ENUM, 0, 0, 4, 1, 2, 0},
    };
    for (const Case &c : cases) {
        t_param_object *r = record(c.type, c.lo, c.hi);
        r->steps = c.steps;
        r->enum_count = c.entries;
        double got = param_object_clip_and_step(r, c.in);
        // NaN compares unequal to everything, so a NaN result fails here too.
        EXPECT_DOUBLE_EQ(got, c.out) << "type " << c.type << " in " << c.in;
    }
}

TEST_F(ParamRecord, StoredLinearValueIsRoundedForIntAndEnum)
{
    t_param_object *i = record(PARAMETER_TYPE_INT, 0, 10);
    // The half rounds up to 4, and the call returns the same value it stores.
    EXPECT_DOUBLE_EQ(param_object_parameter_do_lval_set(i, 3.5), 4);
    EXPECT_DOUBLE_EQ(i->lval, 4);
    t_param_object *b = record(PARAMETER_TYPE_BLOB, 0, 10);
    // Seeded with 1 so that an unwanted store would show: for a blob the input comes back
    // unclipped, although 30 is above the maximum, and lval stays as it was.
    b->lval = 1;
    EXPECT_DOUBLE_EQ(param_object_parameter_do_lval_set(b, 30), 30);
    EXPECT_DOUBLE_EQ(b->lval, 1);
}

TEST_F(ParamRecord, ExponentAndDistanceMaps)
{
    t_param_object *r = record(PARAMETER_TYPE_FLOAT, 0, 100);
    r->exponent = 2;
    // The exponent acts on the place within the range: 50 of 100 is 0.5, squared 0.25, which gives
    // 25. The inverse takes the root, so 25 leads back to 50. Distance is that same place before
    // the exponent, hence 0.5 for 25.
    EXPECT_DOUBLE_EQ(param_object_linear2real(r, 50), 25);
    EXPECT_DOUBLE_EQ(param_object_real2linear(r, 25), 50);
    EXPECT_DOUBLE_EQ(param_object_real2distance(r, 25), 0.5);
    EXPECT_DOUBLE_EQ(param_object_distance2real(r, 0.5), 25);
    // Distances outside 0..1 and linear values outside the range are clipped before mapping, so
    // they land on the limits.
    EXPECT_DOUBLE_EQ(param_object_distance2real(r, 7), 100);
    EXPECT_DOUBLE_EQ(param_object_distance2real(r, -1), 0);
    EXPECT_DOUBLE_EQ(param_object_linear2real(r, 500), 100);

    t_param_object *i = record(PARAMETER_TYPE_INT, 0, 10);
    // 0.37 of 0..10 is 3.7, rounded to 4 because the type is int.
    EXPECT_DOUBLE_EQ(param_object_distance2real(i, 0.37), 4);

    // Zero-width ranges map to their one value at distance 0, whatever the
    // exponent: no NaN reaches a host.
    struct Zero {
        long type;
        double lo, hi, exponent;
        long entries;
    } zeros[] = {{PARAMETER_TYPE_FLOAT, 5, 5, 2, 0}, {PARAMETER_TYPE_FLOAT, 5, 5, 1, 0}, {PARAMETER_TYPE_ENUM, 0, 0, 3, 1}};
    for (const Zero &z : zeros) {
        t_param_object *x = record(z.type, z.lo, z.hi);
        x->exponent = z.exponent;
        x->enum_count = z.entries;
        // An enum takes its range from the entry count, so with one entry the only value is index
        // 0.
        double lo = z.type == PARAMETER_TYPE_ENUM ? 0 : z.lo;
        EXPECT_DOUBLE_EQ(param_object_real2distance(x, 9), 0) << z.type << " " << z.exponent;
        EXPECT_DOUBLE_EQ(param_object_linear2real(x, 9), lo);
        EXPECT_DOUBLE_EQ(param_object_real2linear(x, 9), lo);
        EXPECT_DOUBLE_EQ(param_object_distance2real(x, 0.5), lo);
    }
}

TEST_F(ParamRecord, SaturatingConversions)
{
    // Casting a double that does not fit the integer type is undefined in C++, so the conversion
    // has to saturate at the limits and give NaN a fixed result, 0.
    EXPECT_EQ(param_double_to_long(1e300), INT64_MAX);
    EXPECT_EQ(param_double_to_long(-1e300), INT64_MIN);
    EXPECT_EQ(param_double_to_long(std::numeric_limits<double>::quiet_NaN()), 0);
    // This conversion truncates toward zero, while param_round takes halves away from zero: 2.5 to
    // 3 and -2.5 to -3.
    EXPECT_EQ(param_double_to_long(-2.7), -2);
    EXPECT_EQ(param_round(2.5), 3);
    EXPECT_EQ(param_round(-2.5), -3);
    EXPECT_EQ(param_round(std::numeric_limits<double>::infinity()), INT64_MAX);
}

TEST_F(ParamRecord, RangesOfIntAndFloat)
{
    t_param_object *i = record(PARAMETER_TYPE_INT, 0, 127);
    t_atom two[2];
    atom_setlong(two, 0);
    atom_setlong(two + 1, 1000);
    object_attr_setvalueof(i, gensym("parameter_range"), 2, two);
    // An int range spans at most 255, so the maximum of 1000 is pulled down to 0 + 255.
    EXPECT_EQ(floatsOf(&i->ob, "parameter_range"), (std::vector<double>{0, 255}));
    // Through the minimum alone the range keeps at most 255 steps.
    object_attr_setfloat(i, gensym("parameter_mmin"), -100);
    // With the maximum at 255, a minimum of -100 would span 355; it is held at 255 - 255 = 0.
    EXPECT_DOUBLE_EQ(i->mmin, 0);
    atom_setlong(two, 155);
    atom_setlong(two + 1, -100);
    object_attr_setvalueof(i, gensym("parameter_range"), 2, two);
    // Limits given in reverse are sorted, and -100..155 spans exactly 255, so neither end moves.
    EXPECT_EQ(floatsOf(&i->ob, "parameter_range"), (std::vector<double>{-100, 155}));
    EXPECT_DOUBLE_EQ(i->lmin, -100);
    EXPECT_DOUBLE_EQ(i->lmax, 155);

    t_param_object *f = record();
    atom_setfloat(two, 2.5);
    atom_setsym(two + 1, gensym("x"));
    object_attr_setvalueof(f, gensym("parameter_range"), 2, two);
    // One atom that is not a number rejects the whole pair: 2.5 is not taken either.
    EXPECT_EQ(floatsOf(&f->ob, "parameter_range"), (std::vector<double>{0, 127}));
    atom_setfloat(two + 1, -2.5);
    object_attr_setvalueof(f, gensym("parameter_range"), 2, two);
    EXPECT_EQ(floatsOf(&f->ob, "parameter_range"), (std::vector<double>{-2.5, 2.5}));
}

TEST_F(ParamRecord, EnumEntriesMakeTheRange)
{
    t_param_object *r = record(PARAMETER_TYPE_ENUM);
    setEnum(r, {"low", "mid", "high"});
    EXPECT_EQ(r->enum_count, 3);
    // Three entries have the indices 0 to 2, which replaces the maximum of 127 written by
    // record().
    EXPECT_EQ(object_attr_getlong(r, gensym("parameter_mmax")), 2);
    EXPECT_DOUBLE_EQ(r->lmax, 2);
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(r, gensym("parameter_range"), &ac, &av);
    // For an enum the range reads as the entry names instead of two limits. ASSERT guards the
    // access to the third atom below.
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getsym(av + 2), gensym("high"));
    sysmem_freeptr(av);
}

TEST_F(ParamRecord, TypeVisibilityAndModulationRules)
{
    t_param_object *r = record();
    // Each row writes set under the given type and expects read back. Float accepts bipolar
    // modulation, int refuses it but accepts absolute, and enum refuses absolute as well.
    struct Case {
        const char *attr;
        long type, set, read;
    } cases[] = {
        {"parameter_type", PARAMETER_TYPE_FLOAT, -3, PARAMETER_TYPE_FLOAT},
        {"parameter_type", PARAMETER_TYPE_FLOAT, 9, PARAMETER_TYPE_FILE},
        // A blob is never automated: visibility 0 reads and stores as 1.
        {"parameter_invisible", PARAMETER_TYPE_BLOB, 0, PARAMETER_VISIBILITY_STORED},
        {"parameter_invisible", PARAMETER_TYPE_FLOAT, 7, PARAMETER_VISIBILITY_HIDDEN},
        {"parameter_modmode", PARAMETER_TYPE_FLOAT, 2, PARAMETER_MOD_BIPOLAR},
        {"parameter_modmode", PARAMETER_TYPE_INT, 2, PARAMETER_MOD_NONE},
        {"parameter_modmode", PARAMETER_TYPE_INT, 4, PARAMETER_MOD_ABSOLUTE},
        {"parameter_modmode", PARAMETER_TYPE_ENUM, 4, PARAMETER_MOD_NONE},
    };
    for (const Case &c : cases) {
        // One record serves all rows and the parameter_type rows change its type, so it is set
        // anew each time.
        r->type = t_int32(c.type);
        object_attr_setlong(r, gensym(c.attr), c.set);
        EXPECT_EQ(object_attr_getlong(r, gensym(c.attr)), c.read) << c.attr << " " << c.set;
    }
    // The last row left the type at enum; modulation needs a type that accepts the mode.
    r->type = PARAMETER_TYPE_FLOAT;
    object_attr_setlong(r, gensym("parameter_modmode"), PARAMETER_MOD_UNIPOLAR);
    EXPECT_DOUBLE_EQ(r->modulation_value, 1.0);
    t_atom two[2];
    atom_setfloat(two, 9);
    atom_setfloat(two + 1, -9);
    object_attr_setvalueof(r, gensym("parameter_modrange"), 2, two);
    EXPECT_EQ(floatsOf(&r->ob, "parameter_modrange"), (std::vector<double>{-9, 9}));
}

TEST_F(ParamRecord, NamesUnitsAndMapping)
{
    t_param_object *r = record();
    t_atom a[2];
    atom_setsym(a, gensym("Big"));
    atom_setsym(a + 1, gensym("Gain"));
    object_attr_setvalueof(r, gensym("parameter_shortname"), 2, a);
    // Several atoms are joined with a space into one name. An empty name is ignored, so the old
    // one stays.
    EXPECT_STREQ(r->shortname->name, "Big Gain");
    atom_setsym(a, gensym(""));
    object_attr_setvalueof(r, gensym("parameter_shortname"), 1, a);
    EXPECT_STREQ(r->shortname->name, "Big Gain");

    std::string longUnit(6000, 'u');
    atom_setsym(a, gensym(longUnit.c_str()));
    object_attr_setvalueof(r, gensym("parameter_units"), 1, a);
    // Units are cut to 4095 characters. Unlike the short name they can be cleared, by setting no
    // atoms.
    EXPECT_EQ(std::string(r->units->name).size(), 4095u);
    object_attr_setvalueof(r, gensym("parameter_units"), 0, a);
    EXPECT_STREQ(r->units->name, "");

    atom_setfloat(a, 3.5);
    // The mapping index takes an integer atom only; a float is refused with -1.
    EXPECT_EQ(object_attr_setvalueof(r, gensym("parameter_mapping_index"), 1, a), -1);
    atom_setlong(a, 3);
    EXPECT_EQ(object_attr_setvalueof(r, gensym("parameter_mapping_index"), 1, a), 0);
    EXPECT_EQ(r->mapping_index, 3);
    // No plug device: no learning mode.
    EXPECT_EQ(object_attr_getlong(r, gensym("parameter_learning_mode")), 0);
}

TEST_F(ParamRecord, InitialValueKeepsOwnedCopies)
{
    t_param_object *f = record();
    t_atom av[3];
    atom_setfloat(av, 0.25);
    atom_setlong(av + 1, 4);
    atom_setsym(av + 2, gensym("z"));
    object_attr_setvalueof(f, gensym("parameter_initial"), 3, av);
    ASSERT_NE(f->initial_value, nullptr);
    // A float record holds a single value, so the second and third atoms are dropped, whereas the
    // blob below keeps all three.
    EXPECT_EQ(f->initial_value->ac, 1);

    t_param_object *b = record(PARAMETER_TYPE_BLOB);
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("k"), 7);
    t_object *text = string_new("words");
    atom_setobj(av, d);
    atom_setobj(av + 1, text);
    object_attr_setvalueof(b, gensym("parameter_initial"), 3, av);
    ASSERT_NE(b->initial_value, nullptr);
    ASSERT_EQ(b->initial_value->ac, 3);
    // The record holds its own dictionary; a string is kept as its text, so
    // freeing the record never frees the caller's objects.
    EXPECT_NE(atom_getobj(b->initial_value->av), d);
    EXPECT_EQ(atom_getsym(b->initial_value->av + 1), gensym("words"));
    long ac = 0;
    t_atom *got = nullptr;
    object_attr_getvalueof(b, gensym("parameter_initial"), &ac, &got);
    EXPECT_EQ(ac, 3);
    sysmem_freeptr(got);
    // Freed before TearDown frees the record, so a record still pointing at these objects would
    // reach freed memory.
    object_free(d);
    object_free(text);
}

TEST_F(ParamRecord, CopyTakesSettingsUnlessReadOnly)
{
    t_param_object *src = record(PARAMETER_TYPE_ENUM, 0, 127);
    setEnum(src, {"a", "b"});
    src->longname = gensym("gain");
    src->shortname = gensym("g");
    src->index = 4;
    src->order = 2;
    src->exponent = 3;
    src->fileref_path = gensym("/tmp/x");
    t_atom one;
    atom_setlong(&one, 1);
    object_attr_setvalueof(src, gensym("parameter_initial"), 1, &one);

    t_param_object *dst = record();
    param_object_copy(src, dst);
    EXPECT_EQ(dst->longname, gensym("gain"));
    EXPECT_EQ(dst->index, 4);
    EXPECT_EQ(dst->type, PARAMETER_TYPE_ENUM);
    EXPECT_EQ(dst->enum_count, 2);
    // Entries and initial value must be separate copies, since both records are freed on their
    // own.
    EXPECT_NE(dst->enum_entries, src->enum_entries);
    EXPECT_DOUBLE_EQ(dst->exponent, 3);
    ASSERT_NE(dst->initial_value, nullptr);
    EXPECT_NE(dst->initial_value, src->initial_value);
    EXPECT_EQ(dst->initialized, 1);

    // The flag on the source decides. A fresh destination shows what still comes across: names,
    // order, index and file path, while type, exponent and initial value keep their defaults.
    src->read_only = 1;
    t_param_object *names = record();
    param_object_copy(src, names);
    EXPECT_EQ(names->longname, gensym("gain"));
    EXPECT_EQ(names->shortname, gensym("g"));
    EXPECT_EQ(names->order, 2);
    EXPECT_EQ(names->index, 4);
    EXPECT_EQ(names->fileref_path, gensym("/tmp/x"));
    EXPECT_EQ(names->type, PARAMETER_TYPE_FLOAT);
    EXPECT_DOUBLE_EQ(names->exponent, 1);
    EXPECT_EQ(names->initial_value, nullptr);
    EXPECT_EQ(names->initialized, 1);
}

TEST_F(ParamRecord, StorageFormOfAtoms)
{
    t_atom in, out;
    atom_setlong(&in, 9);
    parameter_atom_fix_objects(&in, &out, 1);
    EXPECT_EQ(atom_getlong(&out), 9);

    t_object *text = string_new("hello");
    atom_setobj(&in, text);
    parameter_atom_fix_objects(&in, &out, 0);
    // A string object is stored as a symbol of its text, so the result does not depend on the
    // object freed next.
    EXPECT_EQ(atom_getsym(&out), gensym("hello"));
    object_free(text);

    t_dictionary *d = dictionary_new();
    atom_setobj(&in, d);
    parameter_atom_fix_objects(&in, &out, 0);
    ASSERT_EQ(out.a_type, A_OBJ);
    // A dictionary is cloned and the caller owns the clone, hence the two frees below.
    EXPECT_NE(atom_getobj(&out), d);
    EXPECT_EQ(object_classname(atom_getobj(&out)), gensym("dictionary"));
    object_free(atom_getobj(&out));
    object_free(d);

    t_atomarray *other = atomarray_new(0, nullptr);
    atom_setobj(&in, other);
    parameter_atom_fix_objects(&in, &out, 0);
    // An object that is neither a string nor a dictionary, here an atomarray, is stored as the
    // empty symbol.
    EXPECT_EQ(atom_getsym(&out), gensym(""));
    object_free(other);
    EXPECT_EQ(parameter_atom_fix_objects(nullptr, &out, 0), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
