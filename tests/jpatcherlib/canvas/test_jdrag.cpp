// Drag records: only texts of live drags decode, roles match by "all" or
// "any", the drop picks one action (Option, or a menu for three or more) and
// runs it once per item, texts never pass through printf, and drags go away
// when released (colour drags stay cached). No display: a menu is dismissed.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/jdrag_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/jdrag.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// A dragged thing: a name, maybe a "dragrole", and a log of what it is told.
struct Item {
    // The header comes first because object_alloc's result is used as an Item while the tests hand
    // &x->ob to the drag calls, so both must be the same address.
    t_object ob;
    symbol *name;
    // Null means the item has no role. The class publishes this field as an attribute through its
    // offset, so its type has to stay in step with the "symbol" type given there.
    symbol *dragrole;
    long clearselect;
    // Borrowed from the fixture. It is a pointer and not a vector because object_alloc only
    // returns storage for the struct and no C++ constructor runs on it.
    std::vector<std::string> *log;
};

void item_getname(Item *x, symbol **name) { *name = x->name; }
// The flag comes in by pointer so that an item can change it for the caller. The value is logged
// before any change, so the log shows what the drop passed in, which the tests expect to be 1.
void item_selectdropped(Item *x, long *select)
{
    if (x->log)
        x->log->push_back("selectdropped " + std::to_string(*select));
    if (x->clearselect)
        *select = 0;
}

t_class *itemClass()
{
    // The static local registers the class on the first call only. Later tests in the same process
    // get the same class back instead of registering its name twice.
    static t_class *c = [] {
        t_class *k = class_new("jdragtest_item", nullptr, nullptr, sizeof(Item), nullptr, 0, 0);
        class_addmethod(k, as_method(item_getname), "getname", A_CANT, 0);
        class_addmethod(k, as_method(item_selectdropped), "selectdropped", A_CANT, 0);
        class_addattr(k, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr, offsetof(Item, dragrole)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A drop receiver: offers `offers` actions and logs each performed one.
struct Receiver {
    t_object ob;
    long offers;
    std::vector<std::string> *log;
};

// Each offer carries its index plus 10 as the argument, so "first" comes back with 10 and "second"
// with 11, which tells the actions apart in the log. The result is nonzero when anything was
// offered.
long receiver_acceptsdrag(Receiver *x, t_object *drag, t_object *)
{
    static const char *names[] = {"first", "second", "third", "fourth"};
    // The second bound keeps the index inside the four names, whatever number a test puts in
    // offers.
    for (long i = 0; i < x->offers && i < 4; ++i)
        jdrag_add(drag, &x->ob, gensym(names[i]), names[i], reinterpret_cast<void *>(i + 10));
    return x->offers > 0;
}

// Shared body of the three action methods. The item index and the action's argument travel as
// pointer-sized values and are turned back into numbers here, giving for example "first item 0
// view (nil) arg 10".
void receiver_act(Receiver *x, const char *which, t_object *, void *p, t_object *view, void *arg)
{
    char line[128];
    // How %p prints a null pointer is up to the C library. The expected strings contain "(nil)",
    // so they rely on a library that prints it that way.
    std::snprintf(line, sizeof line, "%s item %ld view %p arg %ld", which, long(reinterpret_cast<t_ptr_int>(p)),
                  static_cast<void *>(view), long(reinterpret_cast<t_ptr_int>(arg)));
    x->log->push_back(line);
}
// The message picks the method but its name is not passed on, so each action needs a function of
// its own to put its name in the log.
void receiver_first(Receiver *x, t_object *d, void *p, t_object *v, void *a) { receiver_act(x, "first", d, p, v, a); }
void receiver_second(Receiver *x, t_object *d, void *p, t_object *v, void *a) { receiver_act(x, "second", d, p, v, a); }
void receiver_third(Receiver *x, t_object *d, void *p, t_object *v, void *a) { receiver_act(x, "third", d, p, v, a); }

// Answers which roles it takes, the way receivers do from "acceptsdrag_unlocked".
long receiver_acceptsdrag_unlocked(Receiver *, t_object *drag, t_object *)
{
    // Both questions are asked before either answer is used. Written as one condition with ||, a
    // yes to "audiofile" would skip the question about "file", and an inquiry that records the
    // questions would miss that role.
    const long audio = jdrag_matchdragrole(drag, gensym("audiofile"), 0);
    const long file = jdrag_matchdragrole(drag, gensym("file"), 0);
    if (audio || file)
        jdrag_add(drag, nullptr, gensym("readfile"), "", nullptr);
    if (jdrag_matchdragrole(drag, gensym("color"), 0))
        jdrag_add(drag, nullptr, gensym("setcolor"), "", nullptr);
    return 1;
}

t_class *receiverClass()
{
    static t_class *c = [] {
        t_class *k = class_new("jdragtest_receiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0, 0);
        class_addmethod(k, as_method(receiver_acceptsdrag), "acceptsdrag", A_CANT, 0);
        class_addmethod(k, as_method(receiver_acceptsdrag_unlocked), "acceptsdrag_unlocked", A_CANT, 0);
        class_addmethod(k, as_method(receiver_first), "first", A_CANT, 0);
        class_addmethod(k, as_method(receiver_second), "second", A_CANT, 0);
        class_addmethod(k, as_method(receiver_third), "third", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Fixture that owns what its helpers make: drags and objects are kept in lists, released at the
// end, and the count of live drags must then be back where it started.
class JDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        jdrag_initclass();
        // A baseline is taken instead of expecting zero, because colour drags cached by an earlier
        // test are still alive.
        liveAtStart = jdrag_livecount();
        // The modifier state is global to JUCE. Without the reset, an Option left over from
        // elsewhere would change which action a drop picks.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    }
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        // Drags go before the objects, since they were given the items as sources and should not
        // outlast them.
        for (t_object *d : drags)
            jdrag_release(d);
        for (t_object *o : objects)
            object_free(o);
        EXPECT_EQ(jdrag_livecount(), liveAtStart) << "every drag made by the test is gone";
    }

    Item *item(const char *name, const char *role)
    {
        // Each field after the header is filled in below, so a new field in Item needs its
        // starting value here too.
        auto *x = static_cast<Item *>(object_alloc(itemClass()));
        x->name = gensym(name);
        x->dragrole = role ? gensym(role) : nullptr;
        x->clearselect = 0;
        x->log = &log;
        objects.push_back(&x->ob);
        return x;
    }
    Receiver *receiver(long offers)
    {
        auto *x = static_cast<Receiver *>(object_alloc(receiverClass()));
        x->offers = offers;
        x->log = &log;
        objects.push_back(&x->ob);
        return x;
    }
    // Items keep the order of the list, so the first one is item 0 in later calls. The drag is
    // released in TearDown, and a test must not release it as well.
    t_object *drag(std::initializer_list<Item *> items)
    {
        t_object *d = jdrag_new();
        for (Item *i : items)
            jdrag_addsource(d, &i->ob, nullptr);
        drags.push_back(d);
        return d;
    }

    long liveAtStart = 0;
    std::vector<std::string> log;
    std::vector<t_object *> drags, objects;
};

TEST_F(JDrag, OnlyTheExactTextOfALiveDragDecodes)
{
    t_object *d = drag({item("a", "file")});
    const std::string text = jdrag_tostring(d);
    EXPECT_EQ(jdrag_fromstring(text.c_str()), d);

    // The address of a real object that is not a drag. It shows that decoding looks for a live
    // drag and does not accept just any valid object.
    Receiver *notADrag = receiver(0);
    char other[64];
    std::snprintf(other, sizeof other, "%p", static_cast<void *>(notADrag));
    // An address eight bytes into the live drag: close to a valid one, but not the start of the
    // record.
    char inside[64];
    std::snprintf(inside, sizeof inside, "%p", static_cast<void *>(reinterpret_cast<char *>(d) + 8));
    // Several of these name the same number as the real text and differ only in spelling, such as
    // a leading zero, "0X" or no prefix at all. A plain number parser would accept them.
    // "0x10000000000000000" is 2 to the power 64, which would wrap to 0 in 64 bits.
    const std::string refused[] = {"",
                                   "0x",
                                   "0x0",
                                   "(nil)",
                                   text + " ",
                                   " " + text,
                                   text + "0",
                                   "0X" + text.substr(2),
                                   "0x0" + text.substr(2),
                                   text.substr(2),
                                   other,
                                   inside,
                                   "0xffffffffffffffff",
                                   "0x10000000000000000",
                                   "0x-1",
                                   "drag"};
    for (const std::string &t : refused)
        EXPECT_EQ(jdrag_fromstring(t.c_str()), nullptr) << '"' << t << '"';
    EXPECT_EQ(jdrag_fromstring(nullptr), nullptr);
    std::string upper = text;
    for (char &c : upper)
        if (c >= 'a' && c <= 'f')
            c = char(c - 'a' + 'A');
    // An address may happen to contain no letters. Its upper-case form is then the valid text
    // itself, so the check is skipped.
    if (upper != text)
        EXPECT_EQ(jdrag_fromstring(upper.c_str()), nullptr) << '"' << upper << '"';

    // This drag is kept out of the fixture's list because the test releases it itself; TearDown
    // would otherwise release it a second time.
    t_object *gone = jdrag_new();
    const std::string goneText = jdrag_tostring(gone);
    jdrag_release(gone);
    EXPECT_EQ(jdrag_fromstring(goneText.c_str()), nullptr) << "a released drag no longer decodes";
}

TEST_F(JDrag, RolesMatchAllOrAny)
{
    struct Case {
        std::vector<const char *> roles; // null: the item has no role
        const char *asked;
        long flags;
        long answer;
    };
    // With flags 0 every item must have the role, and an item without one counts as a miss. With
    // flags 1 one match is enough. A drag with no items answers 0 both ways, so "all" is not true
    // of an empty drag.
    const Case cases[] = {
        {{"color", nullptr}, "color", 0, 0}, {{"color", nullptr}, "color", 1, 1},
        {{"color", "color"}, "color", 0, 1}, {{"color", "file"}, "color", 0, 0},
        {{"file", "color"}, "color", 1, 1},  {{nullptr, nullptr}, "color", 1, 0},
        {{"file"}, "color", 1, 0},           {{}, "color", 0, 0},
        {{}, "color", 1, 0},
    };
    for (const Case &c : cases) {
        t_object *d = drag({});
        for (const char *r : c.roles)
            jdrag_addsource(d, &item("x", r)->ob, nullptr);
        EXPECT_EQ(jdrag_matchdragrole(d, gensym(c.asked), c.flags), c.answer)
            << c.roles.size() << " items, flags " << c.flags;
        // The message passes the flags and returns the answer as pointer-sized values, so both are
        // cast to compare with the direct call.
        EXPECT_EQ(long(reinterpret_cast<t_ptr_int>(object_method(d, gensym("matchdragrole"), gensym(c.asked),
                                                                  reinterpret_cast<void *>(c.flags)))),
                  c.answer)
            << "the same through the message";
    }
}

TEST_F(JDrag, TheDropTakesTheFirstTheSecondWithOptionOrAsksWithAMenu)
{
    struct Case {
        long offers;
        bool option;
        const char *performed; // null: nothing
    };
    const Case cases[] = {
        {0, false, nullptr},  {1, false, "first"}, {1, true, "first"},   {2, false, "first"},
        {2, true, "second"},  {3, false, nullptr}, {3, true, nullptr}, // the menu is dismissed
    };
    for (const Case &c : cases) {
        Item *source = item("thing", "file");
        Receiver *r = receiver(c.offers);
        t_object *d = drag({source});
        // The receiver fills the drag's action list here. The drop below only chooses from that
        // list, so this has to come first.
        object_method(r, gensym("acceptsdrag"), d, nullptr);
        ASSERT_EQ(jdrag_actioncount(d), c.offers);
        if (c.option)
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::altModifier);
        log.clear();
        // The fractions show that the location is rounded to the nearest whole number: 12.4 gives
        // 12 and 7.6 gives 8, where cutting off would give 7.
        jdrag_process_drop(d, &r->ob, nullptr, gensym("dropaction"), 12.4, 7.6);
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        double x = 0, y = 0;
        jdrag_getlocation(d, &x, &y);
        EXPECT_EQ(x, 12);
        EXPECT_EQ(y, 8);
        // The log must be wholly empty, so the item is not even told "selectdropped" when no
        // action is picked.
        if (!c.performed) {
            EXPECT_TRUE(log.empty()) << c.offers << " actions, option " << c.option;
            continue;
        }
        ASSERT_EQ(log.size(), 2u) << c.offers << " actions, option " << c.option;
        EXPECT_EQ(log[0], "selectdropped 1");
        const long arg = c.performed == std::string("first") ? 10 : 11;
        EXPECT_EQ(log[1], std::string(c.performed) + " item 0 view (nil) arg " + std::to_string(arg));
    }
}

TEST_F(JDrag, EachItemRunsTheChosenActionWithItsPosition)
{
    Item *a = item("a", "file");
    t_object *d = drag({a, item("b", "file"), item("c", "file")});
    Receiver *r = receiver(2);
    jdrag_clearactions(d);
    object_method(r, gensym("acceptsdrag"), d, nullptr);
    jdrag_process_drop(d, &r->ob, nullptr, gensym("dropaction"), 0, 0);
    // The two calls alternate item by item: each item is told it was dropped right before its own
    // action runs, and only the index changes between the pairs.
    const std::vector<std::string> expected = {"selectdropped 1", "first item 0 view (nil) arg 10",
                                               "selectdropped 1", "first item 1 view (nil) arg 10",
                                               "selectdropped 1", "first item 2 view (nil) arg 10"};
    EXPECT_EQ(log, expected);
    // Asking again starts a fresh list for the new target.
    jdrag_clearactions(d);
    EXPECT_EQ(jdrag_actioncount(d), 0);
}

TEST_F(JDrag, ItemTextsAndDescriptionsKeepPercentSignsAndAreNotCut)
{
    // Long enough to show up a fixed-size text buffer on the way, since the whole name must come
    // back.
    const std::string longName(5000, 'n');
    struct Case {
        std::string name;
    };
    for (const std::string &name : {std::string("%s %d %n %%"), longName, std::string("two words")}) {
        t_object *d = drag({item(name.c_str(), "file")});
        EXPECT_EQ(std::string(jdrag_getitemstring(d, 0, 0, 0)), name);
        // Only a message name is given, so the description is built from it and the item: "read"
        // becomes "Read", followed by the item's name.
        jdrag_object_add(d, nullptr, gensym("read"));
        ASSERT_EQ(jdrag_actioncount(d), 1);
        EXPECT_EQ(std::string(jdrag_getactiondescription(d, 0)), "Read " + name + " into this object");
    }
    t_object *d = drag({item("two words", "file")});
    // With the third argument set, a name containing a space comes back in quotes, so it stays one
    // word when read as message text.
    EXPECT_EQ(std::string(jdrag_getitemstring(d, 0, 1, 0)), "\"two words\"");
    EXPECT_EQ(std::string(jdrag_getitemstring(d, 3, 1, 0)), "") << "a missing item has the empty name";
    EXPECT_EQ(jdrag_getobject(d, 3), nullptr);

    long count = 0;
    t_atom *names = nullptr;
    t_object *two = drag({item("p", "file"), item("q", "file")});
    // The call allocates the array of names, in the order the items were added, and the caller
    // frees it.
    jdrag_attribute_getnames(two, &count, &names);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(atom_getsym(names + 1), gensym("q"));
    sysmem_freeptr(names);
}

TEST_F(JDrag, ItemSymbolsLoseFoldersAndPatcherSuffixes)
{
    fileformat_init(); // the suffix table, made by the application's start-up
    // The folder has a space in its name, which must not end the path early. A name with neither
    // folder nor suffix stays as it is.
    t_object *d = drag({item("/tmp/some folder/synth.kivpat", "patcher"), item("plain", "file")});
    EXPECT_STREQ(jdrag_getitemsymbol(d, 0)->name, "synth");
    EXPECT_STREQ(jdrag_getitemsymbol(d, 1)->name, "plain");
}

TEST_F(JDrag, AColourDragIsCachedPerColourAndCarriesItsColour)
{
    const std::string text = jdrag_color_tostring(0.25, 0.5, 0.75, 1.0);
    EXPECT_EQ(std::string(jdrag_color_tostring(0.25, 0.5, 0.75, 1.0)), text);
    // Only the alpha differs here, so alpha is part of what tells cached drags apart.
    EXPECT_NE(std::string(jdrag_color_tostring(0.25, 0.5, 0.75, 0.5)), text);
    t_object *d = jdrag_fromstring(text.c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(jdrag_matchdragrole(d, gensym("color"), 0), 1);
    t_object *colour = jdrag_getobject(d, 0);
    ASSERT_NE(colour, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(colour, gensym("color"), &ac, &av), KERNEL_ERR_NONE);
    ASSERT_EQ(ac, 4);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 2), 0.75);
    sysmem_freeptr(av);
    // Cached for the process: the fixture's count starts after them.
    const long live = liveAtStart = jdrag_livecount();
    // This drag came out of the cache and was never put in the fixture's list. Releasing it must
    // neither remove it nor lower the count.
    jdrag_release(d);
    EXPECT_EQ(jdrag_fromstring(text.c_str()), d) << "colour drags outlive their drags";
    EXPECT_EQ(jdrag_livecount(), live);
}

TEST_F(JDrag, InquiryRecordsEachRoleWithTheMessageThatTakesIt)
{
    Receiver *r = receiver(0);
    t_linklist *list = nullptr;
    jdrag_inquire(&r->ob, &list);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got;
    // Each record is a pair of symbols, the role first and the message second. The names are
    // copied into strings so that they can be compared after the list is freed.
    for (long i = 0; i < linklist_getsize(list); ++i) {
        auto **rec = static_cast<symbol **>(linklist_getindex(list, i));
        got.push_back(std::string(rec[0]->name) + " " + rec[1]->name);
    }
    jdrag_freeinquirylist(list);
    // "audiofile" and "file" share one message because both were asked about before the first
    // action was added. "color" was asked after it and gets only "setcolor".
    const std::vector<std::string> expected = {"audiofile readfile", "file readfile", "color setcolor"};
    EXPECT_EQ(got, expected);

    Item *plain = item("x", nullptr);
    t_linklist *none = nullptr;
    jdrag_inquire(&plain->ob, &none);
    EXPECT_EQ(none, nullptr) << "an object with neither method leaves the list alone";
}

} // namespace

} // namespace KIV_TEST_UNIT
