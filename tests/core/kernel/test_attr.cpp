/*
 * Drives attribute objects through the ways they can be reached: accessors called directly,
 * messages sent to the attribute, messages sent to its owner, and the object_attr calls. The value
 * itself may sit at an offset inside the owner x, in the attribute object, or in per-thread
 * storage, and the tests pin down how the three differ on conversion, count and empty input. Atoms
 * that are read back usually pass through value() and show(), giving strings such as "l5
 * f2.500000" to compare. An attribute handed to x with object_addattr is left to x, while one that
 * was never added is freed by the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/kernel/attr_owner_fixture.h"
#include "tests/core/kernel/attr_probe.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/core/kernel/obex_probe.h"

namespace KIV_TEST_UNIT {

using namespace attrtest;

namespace {

class Attr : public OwnerTest {};

// Finds the attribute object itself, so that a test can call its accessor or send it a message
// without going through the object_attr calls.
void *attrOf(void *owner, const char *name) { return object_attr_get(owner, gensym(name)); }

// What an attribute object itself holds, shown; "failed" when it cannot say.
std::string heldValue(t_object *attr)
{
    // A zero count and a null pointer ask the getter to allocate the atoms; the block then belongs
    // to the caller, who frees it below.
    long ac = 0;
    t_atom *av = nullptr;
    if (attribute_method_get(nullptr, attr, &ac, &av) != 0)
        return "failed";
    // An emptied attribute gives a zero count, so the range is empty and the result is "", which
    // differs from "failed".
    std::string shown = show(std::vector<t_atom>(av, av + ac));
    sysmem_freeptr(av);
    return shown;
}

TEST_F(Attr, ClassesAreRegisteredInNobox)
{
    // The lookup needs both the namespace and the class name; the name is streamed so that a
    // failure tells which class is absent.
    for (const char *name : {"attr_offset", "attr_offset_array", "attribute", "attribute_threadspecific",
                             "attr_filter_clip", "attr_filter_proc"})
        EXPECT_NE(class_findbyname(gensym("nobox"), gensym(name)), nullptr) << name;
    EXPECT_EQ(attr_init(), KERNEL_ERR_NONE) << "a second call changes nothing";
}

// Each storage type converts on the way in and out.
TEST_F(Attr, OffsetStorageTypesConvert)
{
    // A made-up address is enough, since the test only compares it as a number: 0x1234 is 4660, so
    // the value reads back as "o4660".
    t_object *thing = reinterpret_cast<t_object *>(0x1234);
    t_atom fooAtom = S("foo");
    // Each row sets one attribute of the owner and gives the text expected on reading it back.
    // 300.7 becomes 300, whose low byte is 300 - 256 = 44. 70000 keeps its low 16 bits, 70000 -
    // 65536 = 4464. The f32 row rounds 0.1 to a float first and formats that, as the stored value
    // is no longer the double 0.1.
    const struct {
        const char *name;
        t_atom in;
        std::string out;
    } cases[] = {
        {"c", F(300.7), "l44"},                        // truncated, low 8 bits
        {"c", L(-1), "l255"},                          // stored unsigned
        {"l", F(5.9), "l5"},
        {"i32", L(0x100000005LL), "l5"},               // low 32 bits
        {"i32", L(-7), "l-7"},                         // sign-extended
        {"al", L(1LL << 40), "l1099511627776"},
        {"f32", F(0.1), "f" + std::to_string(double(0.1f))},
        {"f64", L(3), "f3.000000"},
        {"s", S("abc"), "sabc"},
        {"o", O(thing), "o" + std::to_string(uintptr_t(thing))},
        {"p", O(thing), "o" + std::to_string(uintptr_t(thing))},
        {"a", fooAtom, "sfoo"},                        // the whole atom
        {"a", F(2.5), "f2.500000"},
        {"path", L(70000), "l4464"},                   // low 16 bits, signed
        {"path", L(-3), "l-3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " <- " + show(c.in));
        // The row is const and the setter takes a pointer to modifiable atoms, so it gets a copy.
        t_atom in = c.in;
        EXPECT_EQ(object_attr_setvalueof(x, gensym(c.name), 1, &in), KERNEL_ERR_NONE);
        kernel_err e;
        std::vector<t_atom> v = value(x, c.name, &e);
        EXPECT_EQ(e, KERNEL_ERR_NONE);
        EXPECT_EQ(show(v), c.out);
    }
}

TEST_F(Attr, OffsetSetterWithoutAtomsKeepsTheValue)
{
    // 9 is the mark that both refused calls below must leave in place.
    x->l = 9;
    void *a = attrOf(x, "l");
    // An offset attribute has a fixed place in the owner and cannot become empty, so a zero count
    // is an error here, with or without an atom pointer. Attributes with their own storage accept
    // the same call and empty themselves.
    EXPECT_EQ(attr_offset_set(x, a, 0, nullptr), KERNEL_ERR_INVALID_PTR);
    t_atom v = L(1);
    EXPECT_EQ(attr_offset_set(x, a, 0, &v), KERNEL_ERR_INVALID_PTR);
    EXPECT_EQ(x->l, 9);
    // A caller's array is used as given.
    t_atom mine[2];
    // The count is the array's room on the way in and the number of atoms written on the way out:
    // 2 goes in and 1 comes back, as the attribute holds a single value.
    long ac = 2;
    t_atom *av = mine;
    EXPECT_EQ(attr_offset_get(x, a, &ac, &av), KERNEL_ERR_NONE);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getlong(mine), 9);
}

TEST_F(Attr, ArrayWithAndWithoutCountField)
{
    // Mixed atom types on purpose: both are converted to int32, and -6.5 is cut toward zero to -6.
    t_atom two[2] = {L(5), F(-6.5)};
    // 77 tells an element that was cleared from one that was not touched; zeros at the start would
    // hide the difference.
    for (int i = 0; i < 4; i++)
        x->arr[i] = x->fixed[i] = 77;
    // No count field: the rest is cleared.
    ASSERT_EQ(object_attr_setvalueof(x, gensym("ifixed"), 2, two), KERNEL_ERR_NONE);
    EXPECT_EQ(std::vector<int32_t>(x->fixed, x->fixed + 4), (std::vector<int32_t>{5, -6, 0, 0}));
    // Without a count field the getter has no shorter length to go by, so it reports all four
    // elements, cleared ones included.
    EXPECT_EQ(show(value(x, "ifixed")), "l5 l-6 l0 l0");
    // With a count field: the count is stored, the rest left alone.
    ASSERT_EQ(object_attr_setvalueof(x, gensym("iarr"), 2, two), KERNEL_ERR_NONE);
    EXPECT_EQ(x->arrcount, 2);
    EXPECT_EQ(std::vector<int32_t>(x->arr, x->arr + 4), (std::vector<int32_t>{5, -6, 77, 77}));
    // The getter takes its length from arrcount, so the two leftover 77s stay out of the result.
    EXPECT_EQ(show(value(x, "iarr")), "l5 l-6");
    // More atoms than room: only the maximum is stored.
    t_atom six[6] = {L(1), L(2), L(3), L(4), L(5), L(6)};
    ASSERT_EQ(object_attr_setvalueof(x, gensym("iarr"), 6, six), KERNEL_ERR_NONE);
    // The stored count is cut as well, to 4 and not 6, so it agrees with what the array holds.
    EXPECT_EQ(x->arrcount, 4);
    EXPECT_EQ(show(value(x, "iarr")), "l1 l2 l3 l4");
}

TEST_F(Attr, ArrayGetterCountEdges)
{
    // The getter is called directly on the attribute, with arrcount written by hand, to reach
    // counts that the setter would not store.
    void *a = attrOf(x, "iarr");
    // A zero count gives no atoms and no block.
    x->arrcount = 0;
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(attr_offset_array_get(x, a, &ac, &av), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    // A count in the owner beyond the maximum never reads past the array.
    const t_atom_long counts[] = {1000, -5};
    // 1000 is cut to the four elements there are, and the negative count is taken as none.
    const long expected[] = {4, 0};
    for (int i = 0; i < 2; i++) {
        x->arrcount = counts[i];
        ac = 0;
        av = nullptr;
        EXPECT_EQ(attr_offset_array_get(x, a, &ac, &av), KERNEL_ERR_NONE);
        EXPECT_EQ(ac, expected[i]) << counts[i];
        // A count of zero may come without a block, so only a block that was really handed out is
        // freed.
        if (av)
            sysmem_freeptr(av);
    }
    // A caller's array limits the count.
    x->arrcount = 3;
    x->arr[0] = 10, x->arr[1] = 11, x->arr[2] = 12;
    t_atom mine[2];
    // Room for 2 meets a count of 3: two atoms are written to the caller's array and the third
    // value is dropped.
    ac = 2;
    av = mine;
    EXPECT_EQ(attr_offset_array_get(x, a, &ac, &av), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(show(std::vector<t_atom>(mine, mine + 2)), "l10 l11");
}

TEST_F(Attr, OwnStorageHoldsAnyCountAndEmpties)
{
    // With null accessors the attribute uses its default get and set, and the value lives in the
    // attribute object instead of in a field of x.
    t_object *own = attribute_new("v", gensym("float32"), 0, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(object_addattr(x, own), KERNEL_ERR_NONE);
    EXPECT_EQ(show(value(x, "v")), "f0.000000") << "one zeroed element at first";
    // Three atom types go into one float32 value: the long is widened, the float kept and the
    // symbol "3" read as the number 3.
    t_atom three[3] = {L(1), F(2.5), S("3")};
    EXPECT_EQ(object_attr_setvalueof(x, gensym("v"), 3, three), KERNEL_ERR_NONE);
    EXPECT_EQ(show(value(x, "v")), "f1.000000 f2.500000 f3.000000");
    // object_method returns a pointer-sized result whatever the message answers, so numbers are
    // cast back from it; number arguments travel the same way as cast pointers.
    EXPECT_EQ(intptr_t(object_method(own, gensym("getsize"))), 3);
    // "size" keeps the leading elements and zeroes new ones.
    object_method(own, gensym("size"), reinterpret_cast<void *>(5));
    EXPECT_EQ(show(value(x, "v")), "f1.000000 f2.500000 f3.000000 f0.000000 f0.000000");
    // No atoms: empty.
    EXPECT_EQ(object_attr_setvalueof(x, gensym("v"), 0, nullptr), KERNEL_ERR_NONE);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_attr_getvalueof(x, gensym("v"), &ac, &av), KERNEL_ERR_NONE);
    EXPECT_EQ(ac, 0);
    EXPECT_EQ(av, nullptr);
    // A null type means "atom".
    t_object *any = attribute_new("any", nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(static_cast<symbol *>(object_method(any, gensym("gettype"))), gensym("atom"));
    // Never added to x, so nothing else would free it.
    object_free(any);
}

TEST_F(Attr, ThreadSpecificValuesStayPerThread)
{
    // The value 42 is set on the main thread before the second thread starts, so a 0 read there
    // proves that the threads do not share it.
    t_atom v = L(42);
    ASSERT_EQ(object_attr_setvalueof(x, gensym("tls"), 1, &v), KERNEL_ERR_NONE);
    // Starting at -1, which neither read should give, keeps a result that was never written from
    // passing as a real one.
    t_atom_long seen = -1, after = -1;
    std::thread t([&] {
        // The read has to come before the set, or it would see this thread's own 7. The temporary
        // vector lives until the statement ends, long enough for its data() pointer.
        seen = atom_getlong(value(x, "tls").data());
        t_atom w = L(7);
        object_attr_setvalueof(x, gensym("tls"), 1, &w);
        after = atom_getlong(value(x, "tls").data());
    });
    // Joining makes the thread's writes to seen and after visible here; reading them earlier would
    // be a data race.
    t.join();
    EXPECT_EQ(seen, 0) << "never set on that thread";
    EXPECT_EQ(after, 7);
    EXPECT_EQ(show(value(x, "tls")), "l42");
    // Setting no atoms resets the per-thread value, which then reads as a single 0 and not as an
    // empty list.
    EXPECT_EQ(object_attr_setvalueof(x, gensym("tls"), 0, nullptr), KERNEL_ERR_NONE);
    EXPECT_EQ(show(value(x, "tls")), "l0");
}

TEST_F(Attr, UnknownTypeHoldsNothingAndSaysSo)
{
    // The capture must exist before the first call, as the two posted lines are checked by
    // position.
    kivtest::PostCapture cap;
    EXPECT_EQ(attribute_sizeof(gensym("quux")), 0);
    EXPECT_EQ(attribute_sizeof(nullptr), 0);
    ASSERT_GE(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].text, "attribute: unknown type 'quux'");
    EXPECT_EQ(cap.lines()[1].text, "attribute: unknown type 'NULL'");
    // Builds an array attribute of an unknown type over fixed, with room for two elements and no
    // count field, so that a read reports both.
    t_object *a = attr_offset_array_new("q", gensym("quux"), 2, 0, nullptr, nullptr, 0, offsetof(Owner, fixed));
    ASSERT_EQ(object_addattr(x, a), KERNEL_ERR_NONE);
    x->fixed[0] = 9;
    t_atom v[2] = {L(1), L(2)};
    // The set still reports success although it stores nothing; callers learn of the bad type from
    // the posted line and not from the result.
    EXPECT_EQ(object_attr_setvalueof(x, gensym("q"), 2, v), KERNEL_ERR_NONE);
    EXPECT_EQ(x->fixed[0], 9) << "stores nothing";
    EXPECT_EQ(show(value(x, "q")), "l0 l0");
    // These are storage sizes in bytes. A filepath takes 2, which is why the "path" attribute
    // keeps only 16 bits of a number, while an atom takes 16 because its type is stored beside its
    // value.
    const struct {
        const char *type;
        long size;
    } sizes[] = {{"char", 1},    {"long", 8},    {"int32", 4},  {"atom_long", 8}, {"float32", 4}, {"float64", 8},
                 {"symbol", 8},  {"object", 8},  {"pointer", 8}, {"atom", 16},     {"filepath", 2}};
    for (const auto &s : sizes)
        EXPECT_EQ(attribute_sizeof(gensym(s.type)), s.size) << s.type;
}

// Setting by message, reading with a get message, and the notifications.
TEST_F(Attr, MessagesSetGetAndNotify)
{
    // The watcher is attached to x as an observer and keeps a note of each notification it
    // receives.
    obextest::Thing *watcher = obextest::newThing();
    // Clears earlier notes, so that the count of two checked below comes from this test alone.
    obextest::resetNotes();
    ASSERT_EQ(object_attach_byptr_register(watcher, x, gensym("nobox")), KERNEL_ERR_NONE);
    t_atom av[2] = {L(3), L(4)};
    // A message named after the attribute sets it, with the message's atoms as the new value.
    typedmess(&x->ob, gensym("larr"), 2, av);
    EXPECT_EQ(x->lvcount, 2);
    EXPECT_EQ(x->lv[1], 4);
    // "get" in front of the attribute's name asks for its value; the owner answers through its
    // dump, which the fixture keeps in dumpname and dumped.
    typedmess(&x->ob, gensym("getlarr"), 0, nullptr);
    EXPECT_EQ(x->dumpname, gensym("larr"));
    EXPECT_EQ(show(*x->dumped), "l3 l4");
    object_attr_setlong(x, gensym("l"), 5);
    // Observers hear of both sets, not of the get.
    std::vector<obextest::Note> notes = obextest::notesFor(watcher);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].msg, "attr_modified");
    // The notification carries the attribute object itself as data, so an observer can tell which
    // attribute changed without comparing names.
    EXPECT_EQ(notes[0].data, attrOf(x, "larr"));
    EXPECT_EQ(notes[1].data, attrOf(x, "l"));
    // x lives on after the watcher is freed, so the link between them is cut first.
    object_detach_byptr(watcher, x);
    object_free(watcher);
}

TEST_F(Attr, ArgumentsSetAttributes)
{
    // A symbol starting with "@" names an attribute and the atoms up to the next such symbol are
    // its value, so larr gets 7, 8 and 9. The leading 1 comes before any "@" and sets nothing.
    t_atom args[] = {L(1), S("@f64"), F(0.25), S("@larr"), L(7), L(8), L(9), S("@s"), S("hi")};
    attr_args_process(x, short(std::size(args)), args);
    EXPECT_DOUBLE_EQ(x->f64, 0.25);
    EXPECT_EQ(show(value(x, "larr")), "l7 l8 l9");
    EXPECT_EQ(x->s, gensym("hi"));
}

// Always fails with a code the default getter does not give in this test, so a match proves that
// the "get" message passed it on. It leaves the atom pointer alone, which lets the caller reuse
// its null pointer afterwards.
t_atom_long failingGetter(void *, void *, long *ac, t_atom **)
{
    *ac = 0;
    return KERNEL_ERR_OUT_OF_MEM;
}

// The "get" and "set" messages answer what the accessor answered.
TEST_F(Attr, GetAndSetMessagesReturnTheAccessorsResult)
{
    void *a = attrOf(x, "l");
    t_atom v = L(8);
    // The arguments are those of the setter after the attribute itself: the owner, the count and
    // the atoms.
    EXPECT_EQ(intptr_t(object_method(a, gensym("set"), x, reinterpret_cast<void *>(1), &v)), 0);
    EXPECT_EQ(x->l, 8);
    EXPECT_EQ(intptr_t(object_method(a, gensym("set"), x, reinterpret_cast<void *>(0), nullptr)),
              KERNEL_ERR_INVALID_PTR);
    // Offset 0 is harmless for the first "get", as failingGetter ignores the owner.
    t_object *b = attr_offset_new("bad", gensym("long"), 0, fcast<method>(failingGetter), nullptr, 0);
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(intptr_t(object_method(b, gensym("get"), x, &ac, &av)), KERNEL_ERR_OUT_OF_MEM);
    // setmethod with null restores the class default.
    object_method(b, gensym("setmethod"), gensym("get"), nullptr);
    // The default getter now reads a long from the very start of x. What it finds there has no
    // meaning for the test, so only the result and the count are checked.
    EXPECT_EQ(intptr_t(object_method(b, gensym("get"), x, &ac, &av)), 0);
    EXPECT_EQ(ac, 1);
    sysmem_freeptr(av);
    object_free(b);
}

TEST_F(Attr, QueryMessagesFollowTheFlags)
{
    // Each row gives a flag word and the answers expected from it. 0x200 alone turns off only
    // usercanset, while 0x303 turns off all four permissions. The later rows change the call type
    // of one side: with 0x40000 and 0x10000 both set, "get" answers A_DEFER_LOW and "set" stays
    // A_GIMME.
    const struct {
        long flags;
        long canget, canset, usercanget, usercanset, gettype, settype;
    } cases[] = {
        {0, 1, 1, 1, 1, A_GIMME, A_GIMME},
        {0x303, 0, 0, 0, 0, A_GIMME, A_GIMME},
        {0x200, 1, 1, 1, 0, A_GIMME, A_GIMME},
        {0x10000 | 0x20000, 1, 1, 1, 1, A_USURP, A_GIMME},
        {0x40000 | 0x10000, 1, 1, 1, 1, A_DEFER_LOW, A_GIMME},
        {0x80000 | 0x20000, 1, 1, 1, 1, A_USURP_LOW, A_GIMME},
        {0x1000000, 1, 1, 1, 1, A_GIMME, A_DEFER},
        {0x4000000 | 0x2000000, 1, 1, 1, 1, A_GIMME, A_USURP},
    };
    t_object *a = attribute_new("q", gensym("long"), 0, nullptr, nullptr);
    // Returns each answer as an integer, so that numbers and symbols can share one helper; symbols
    // are cast back where they are compared.
    auto ask = [&](const char *m, void *arg = nullptr) { return intptr_t(object_method(a, gensym(m), arg)); };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        // Replaces the whole flag word, so no bit is carried over from the row before.
        object_method(a, gensym("setflags"), reinterpret_cast<void *>(c.flags));
        EXPECT_EQ(ask("getflags"), c.flags);
        EXPECT_EQ(ask("canget"), c.canget);
        EXPECT_EQ(ask("canset"), c.canset);
        EXPECT_EQ(ask("usercanget"), c.usercanget);
        EXPECT_EQ(ask("usercanset"), c.usercanset);
        EXPECT_EQ(ask("getmethodtype", gensym("get")), c.gettype);
        EXPECT_EQ(ask("getmethodtype", gensym("set")), c.settype);
        // An unknown accessor name is not an error and falls back to A_GIMME whatever the flags
        // are; "getmethod" gives null for the same name.
        EXPECT_EQ(ask("getmethodtype", gensym("other")), A_GIMME);
    }
    EXPECT_EQ(ask("class_attribute"), 1);
    EXPECT_EQ(ask("getmethod", gensym("other")), 0);
    // A null name is stored as the empty symbol, so "getname" does not return null.
    object_method(a, gensym("setname"), nullptr);
    EXPECT_EQ(reinterpret_cast<symbol *>(ask("getname")), gensym(""));
    // The empty symbol as a type means "atom", just as a null type does when the attribute is
    // made.
    object_method(a, gensym("settype"), gensym(""));
    EXPECT_EQ(reinterpret_cast<symbol *>(ask("gettype")), gensym("atom"));
    object_free(a);
}

// A user-opaque attribute is not reached by a message.
TEST_F(Attr, UserOpaqueFlagsStopMessages)
{
    // Shares the field l with the class's own "l" attribute, so the effect of a set can be read
    // from x->l directly.
    t_object *hidden = attr_offset_new("hidden", gensym("long"), attr_flag_set_opaque_user, nullptr, nullptr,
                                       offsetof(Owner, l));
    ASSERT_EQ(object_addattr(x, hidden), KERNEL_ERR_NONE);
    x->l = 1;
    t_atom v = L(99);
    {
        // Keeps anything posted about the unanswered message out of the test output; the text is
        // not checked.
        kivtest::PostCapture cap;
        typedmess(&x->ob, gensym("hidden"), 1, &v);
    }
    EXPECT_EQ(x->l, 1);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("hidden"), 1, &v), KERNEL_ERR_NONE) << "code may still set it";
    EXPECT_EQ(x->l, 99);
}

t_atom_long countingSetter(void *, void *, long ac, t_atom *av);
// countingSetter leaves its findings here for the test, as it stores nothing in the owner. -1
// means that it was not called.
long g_setterCount = -1;
t_atom_long g_lastValue = 0;
t_atom_long countingSetter(void *, void *, long ac, t_atom *av)
{
    g_setterCount = ac;
    // The last atom shows both where the list was cut and whether a filter changed it; with no
    // atoms the pointer is not read.
    g_lastValue = ac ? atom_getlong(av + ac - 1) : 0;
    return 0;
}

// Needs no fields beyond the object header, because the filter keeps no state between calls.
struct Doubler {
    t_object ob;
};
// Doubles the atoms in place, as a filter has no other way to hand back its result. The last two
// arguments, the owner and the attribute, are not needed here.
void *doubler_filter(Doubler *, symbol *, long ac, t_atom *av, void *, void *)
{
    for (long i = 0; i < ac; i++)
        atom_setlong(av + i, atom_getlong(av + i) * 2);
    return nullptr;
}
t_class *doublerClass()
{
    // The static local builds and registers the class once, on first use, so several tests can ask
    // for it without registering the name twice.
    static t_class *c = [] {
        t_class *k = class_new("attrtest_doubler", nullptr, nullptr, sizeof(Doubler), nullptr, 0);
        // Answering "filter" is what makes an object acceptable to "filterset" and "filterget".
        class_addmethod(k, fcast<method>(doubler_filter), "filter", A_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Attr, SetFilterSeesAtMost256AtomsAndLeavesTheCallersAlone)
{
    // countingSetter ignores the owner, so the offset 0 is never written to.
    t_object *a = attr_offset_new("f", gensym("long"), 0, nullptr, fcast<method>(countingSetter), 0);
    ASSERT_EQ(object_addattr(x, a), KERNEL_ERR_NONE);
    auto *filter = static_cast<t_object *>(object_alloc(doublerClass()));
    EXPECT_EQ(intptr_t(object_method(a, gensym("filterset"), filter)), 0);
    EXPECT_EQ(object_method(a, gensym("get_filterset")), filter);
    // Each atom holds its own index, so the last value the setter sees tells where the list ended:
    // index 255 doubled gives 510.
    std::vector<t_atom> many(300);
    for (int i = 0; i < 300; i++)
        many[size_t(i)] = L(i);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("f"), 300, many.data()), KERNEL_ERR_NONE);
    EXPECT_EQ(g_setterCount, 256);
    EXPECT_EQ(g_lastValue, 255 * 2) << "the filter ran first";
    // The filter works in place, so this holds only because the set path gives it a copy of the
    // atoms.
    EXPECT_EQ(atom_getlong(&many[255]), 255) << "the caller's atoms are untouched";
    // An object that does not answer "filter" is refused.
    obextest::Thing *plain = obextest::newThing();
    // The refusal leaves the earlier filter installed, as the next line checks, and the refused
    // object still has to be freed here.
    EXPECT_EQ(intptr_t(object_method(a, gensym("filterset"), plain)), -1);
    EXPECT_EQ(object_method(a, gensym("get_filterset")), filter);
    object_free(plain);
}

TEST_F(Attr, GetFilterChangesWhatIsRead)
{
    void *a = attrOf(x, "larr");
    auto *filter = static_cast<t_object *>(object_alloc(doublerClass()));
    // Describes the same count field and array as the class's "larr", so both attributes read the
    // same memory and differ only in their filter.
    t_object *copy = attr_offset_array_new("larr", gensym("long"), 10, 0, nullptr, nullptr, offsetof(Owner, lvcount),
                                           offsetof(Owner, lv));
    ASSERT_NE(a, nullptr);
    // Filtered through a private attribute so the class's stays clean.
    ASSERT_EQ(object_addattr(x, copy), KERNEL_ERR_NONE);
    EXPECT_EQ(intptr_t(object_method(copy, gensym("filterget"), filter)), 0);
    x->lvcount = 2;
    x->lv[0] = 5, x->lv[1] = 6;
    long ac = 0;
    t_atom *av = nullptr;
    // With a get filter installed, "getmethod" must give an accessor that applies it, so code that
    // fetches the function once and calls it directly still sees 10 and 12.
    auto get = reinterpret_cast<attr_getter>(object_method(copy, gensym("getmethod"), gensym("get")));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(x, copy, &ac, &av), 0);
    EXPECT_EQ(show(std::vector<t_atom>(av, av + ac)), "l10 l12");
    sysmem_freeptr(av);
    // The filter changed the atoms that were read and not the owner's array.
    EXPECT_EQ(x->lv[0], 5);
}

TEST_F(Attr, GettextLimitsAtomsAndCharacters)
{
    for (int i = 0; i < 10; i++)
        x->lv[i] = i + 1;
    x->lvcount = 10;
    // The accented letter takes two bytes in UTF-8, so this symbol has 5 characters in 6 bytes and
    // shows which of the two is counted.
    x->s = gensym("h\xC3\xA9llo");
    // A limit of 0 means no limit, and " ..." is added only when something was left out: a limit
    // of 10 on ten atoms adds nothing. Five characters of the list are "1 2 3", and the mark comes
    // on top of that limit.
    const struct {
        const char *attr;
        long maxatoms, maxchars;
        const char *text;
    } cases[] = {
        {"larr", 3, 0, "1 2 3 ..."},
        {"larr", 0, 0, "1 2 3 4 5 6 7 8 9 10"},
        {"larr", 10, 0, "1 2 3 4 5 6 7 8 9 10"},
        {"larr", 0, 5, "1 2 3 ..."},
        {"s", 1, 3, "h\xC3\xA9l ..."},   // characters, not bytes
        {"s", 1, 0, "h\xC3\xA9llo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + std::to_string(c.maxatoms) + " " + std::to_string(c.maxchars));
        // A zero size and a null pointer ask for an allocated block, which is freed at the end of
        // the round.
        long size = 0;
        char *text = nullptr;
        EXPECT_EQ(intptr_t(object_method(attrOf(x, c.attr), gensym("gettext"), x, &size, &text,
                                         reinterpret_cast<void *>(c.maxatoms), reinterpret_cast<void *>(c.maxchars),
                                         nullptr)),
                  0);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        // The size includes room for the terminator, so it must exceed the length of the text.
        EXPECT_GT(size, long(std::strlen(text)));
        sysmem_freeptr(text);
    }
    // A caller's small block gets a cut, terminated text.
    char mine[6];
    char *p = mine;
    long size = sizeof mine;
    object_method(attrOf(x, "larr"), gensym("gettext"), x, &size, &p, reinterpret_cast<void *>(3), nullptr, nullptr);
    EXPECT_STREQ(mine, "1 2 3");
    // No text for types without one.
    size = 0;
    char *none = nullptr;
    object_method(attrOf(x, "o"), gensym("gettext"), x, &size, &none, nullptr, nullptr, nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST_F(Attr, GetformatGivesPlaceholders)
{
    t_object *big = attribute_new("big", gensym("long"), 0, nullptr, nullptr);
    // Twelve elements, to go past the nine placeholders that "getformat" gives at most.
    object_method(big, gensym("size"), reinterpret_cast<void *>(12));
    const struct {
        void *attr;
        long n;
    } cases[] = {{big, 9}, {attrOf(x, "l"), 1}, {attrOf(x, "darr"), 4}};
    for (const auto &c : cases) {
        long ac = 0;
        t_atom *av = nullptr;
        EXPECT_EQ(intptr_t(object_method(c.attr, gensym("getformat"), x, &ac, &av)), 0);
        ASSERT_EQ(ac, c.n);
        for (long i = 0; i < ac; i++) {
            // Placeholders count from 1, so a single long yields one atom for $1 and darr yields
            // $1 to $4.
            EXPECT_EQ(av[i].a_type, A_DOLLAR);
            EXPECT_EQ(av[i].a_w.w_long, i + 1);
        }
        sysmem_freeptr(av);
    }
    object_free(big);
}

// An attribute made with its value keeps it however the value's size
// changes afterwards: set longer or shorter, resized, emptied, copied.
TEST_F(Attr, ValueMadeWithTheAttributeChangesSizeFreely)
{
    t_atom made[3] = {L(7), L(8), L(9)};
    t_object *a = attribute_new_atoms("v", gensym("long"), 0, 3, made);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(object_addattr(x, a), KERNEL_ERR_NONE);
    EXPECT_EQ(show(value(x, "v")), "l7 l8 l9");
    t_atom five[5] = {L(1), L(2), L(3), L(4), L(5)};
    // The steps build on each other. After "shorter" leaves 1 and 2, "grown" must add a 0 and not
    // bring back the old third value 3. "shrunk in place" leaves the 1 and 2 that the copy below
    // is checked against.
    const struct {
        const char *step;
        long setCount; // atoms set, or -1: "size" with resize
        long resize;
        const char *expected;
    } steps[] = {{"longer", 5, 0, "l1 l2 l3 l4 l5"}, {"shorter", 2, 0, "l1 l2"},
                 {"grown", -1, 3, "l1 l2 l0"},      {"grown past", -1, 4, "l1 l2 l0 l0"},
                 {"shrunk", -1, 1, "l1"},           {"emptied", 0, 0, ""},
                 {"set again", 3, 0, "l1 l2 l3"},   {"shrunk in place", -1, 2, "l1 l2"}};
    for (const auto &st : steps) {
        SCOPED_TRACE(st.step);
        // A count of 0 takes this branch with null atoms, which is how the "emptied" step works;
        // only -1 means a resize.
        if (st.setCount >= 0)
            EXPECT_EQ(object_attr_setvalueof(x, gensym("v"), st.setCount, st.setCount ? five : nullptr),
                      KERNEL_ERR_NONE);
        else
            object_method(a, gensym("size"), reinterpret_cast<void *>(st.resize));
        EXPECT_EQ(show(value(x, "v")), st.expected);
    }
    auto *copy = static_cast<t_object *>(object_clone(a));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(reinterpret_cast<t_attribute *>(copy)->data, reinterpret_cast<t_attribute *>(a)->data);
    // The original goes before the copy is read, so a value block shared between them would show
    // up here.
    EXPECT_EQ(object_deleteattr(x, gensym("v")), KERNEL_ERR_NONE);
    EXPECT_EQ(heldValue(copy), "l1 l2");
    object_free(copy);
}

TEST_F(Attr, CloneOwnsItsValueAndFilters)
{
    t_object *a = attribute_new("v", gensym("long"), 0x200, nullptr, nullptr);
    t_atom v[2] = {L(1), L(2)};
    // The owner may be null because the value is held in the attribute object itself.
    attribute_method_set(nullptr, a, 2, v);
    attr_addfilterset_clip(a, 1, 1, 0, 10);
    auto *b = static_cast<t_object *>(object_clone(a));
    ASSERT_NE(b, nullptr);
    auto *ra = reinterpret_cast<t_attribute *>(a);
    auto *rb = reinterpret_cast<t_attribute *>(b);
    // The value block, the mutex and the filter must each be separate, because a is freed below
    // while b stays in use.
    EXPECT_NE(ra->data, rb->data);
    EXPECT_NE(ra->mutex, rb->mutex);
    ASSERT_NE(rb->attr.filterset, nullptr);
    EXPECT_NE(rb->attr.filterset, ra->attr.filterset);
    EXPECT_EQ(rb->attr.flags, 0x200);
    EXPECT_EQ(rb->attr.name, gensym("v"));
    object_free(a);
    EXPECT_EQ(heldValue(b), "l1 l2");
    object_free(b);

    t_object *t = attribute_threadspecific_new("t", gensym("long"), 0, nullptr, nullptr);
    t_atom one = L(5);
    // Calls the setter stored in the attribute's own field, as the per-thread class has its own
    // accessors.
    reinterpret_cast<attr_setter>(reinterpret_cast<t_attr *>(t)->set)(nullptr, t, 1, &one);
    auto *tc = static_cast<t_object *>(object_clone(t));
    ASSERT_NE(tc, nullptr);
    // Two attributes with one key would share their values on every thread.
    EXPECT_NE(reinterpret_cast<t_attribute_threadspecific *>(tc)->key,
              reinterpret_cast<t_attribute_threadspecific *>(t)->key);
    long ac = 0;
    t_atom *av = nullptr;
    reinterpret_cast<attr_getter>(reinterpret_cast<t_attr *>(tc)->get)(nullptr, tc, &ac, &av);
    EXPECT_EQ(atom_getlong(av), 0) << "per-thread values are not copied";
    sysmem_freeptr(av);
    object_free(tc);
    object_free(t);
}

// An object's own attribute answers through the value accessors as a
// message to it would: set filters clip, get filters scale, and its lock
// keeps concurrent readers and writers apart; a copy's lock is its own.
TEST_F(Attr, OwnAttributeAccessorsKeepFiltersAndLock)
{
    t_object *a = attribute_new("own", gensym("long"), 0, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(object_addattr(x, a), KERNEL_ERR_NONE);
    // The lower bound is switched off and the upper one is 10, so 50 is stored as 10.
    attr_addfilterset_clip(a, 0, 1, 0, 10);
    t_atom big = L(50);
    EXPECT_EQ(object_attr_setvalueof(x, gensym("own"), 1, &big), KERNEL_ERR_NONE);
    EXPECT_EQ(object_attr_getlong(x, gensym("own")), 10) << "clipped on the way in";
    // No bounds, only a scale of 3, and on reading only: the stored 10 comes back as 30.
    attr_addfilterget_clip_scale(a, 0, 0, 3, 0, 0);
    EXPECT_EQ(object_attr_getlong(x, gensym("own")), 30) << "scaled on the way out";

    auto *rec = reinterpret_cast<t_attribute *>(a);
    ASSERT_NE(rec->mutex, nullptr);
    std::vector<std::thread> threads;
    // Odd threads write and even threads read, two of each. t is captured by value because the
    // loop goes on changing it while the threads run.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                if (t % 2) {
                    // One to three equal atoms are set in a single call, so elements that differ
                    // within one read would mean the reader saw a half-finished write. The
                    // changing length makes the value's size change under the readers too.
                    t_atom v[3] = {L(i % 7), L(i % 7), L(i % 7)};
                    attribute_method_set(nullptr, a, 1 + i % 3, v);
                } else {
                    long ac = 0;
                    t_atom *av = nullptr;
                    attribute_method_get(nullptr, a, &ac, &av);
                    for (long k = 1; k < ac; k++)
                        EXPECT_EQ(atom_getlong(av + k), atom_getlong(av));
                    sysmem_freeptr(av);
                }
            }
        });
    // The threads use a and rec by reference, so they must end before the attribute is cloned and
    // deleted.
    for (auto &th : threads)
        th.join();
    auto *copy = static_cast<t_object *>(object_clone(a));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(reinterpret_cast<t_attribute *>(copy)->mutex, rec->mutex);
    t_atom five = L(5);
    EXPECT_EQ(attribute_method_set(nullptr, copy, 1, &five), 0) << "the copy's lock starts free";
    object_free(copy);
    EXPECT_EQ(object_deleteattr(x, gensym("own")), KERNEL_ERR_NONE);
}

TEST_F(Attr, RegisterByName)
{
    t_object *a = attribute_new("attrtest_registered", gensym("long"), 0, nullptr, nullptr);
    // "register" takes no arguments: the attribute goes into "nobox" under the name it was made
    // with, and the message answers with the attribute itself.
    EXPECT_EQ(object_method(a, gensym("register")), a);
    EXPECT_EQ(object_findregistered(gensym("nobox"), gensym("attrtest_registered")), a);
    object_free(a);
}

} // namespace

} // namespace KIV_TEST_UNIT
