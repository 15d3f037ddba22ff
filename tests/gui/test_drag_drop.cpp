// In-process drops on a locked patcher's box views and canvas, through the
// components' drop-target calls: a colour reaches a box whose object takes
// it, several actions are chosen by Option or a menu, each item runs the
// action, texts that are not live drags reach no one, and drags end freed.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "canvas_harness.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/BoxComponent.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/canvas/jdrag_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jgraphics.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using canvastest::CanvasTest;
using canvastest::patcherJson;
using kiv::objsys::as_method;

// The log lives in a function-local static, so it exists from the first call on. dropprobe_act
// appends to it and the tests read it; SetUp clears it, because it would otherwise carry lines
// over from the previous test.
std::vector<std::string> &dropLog()
{
    static std::vector<std::string> log;
    return log;
}

// A box whose object takes colours and offers "offers" actions for other
// items; with "makeboxes" each performed action makes an object box named
// after the item.
struct DropProbe {
    // The box header has to stay the first field: the kernel's object pointer, the t_jbox and the
    // DropProbe are cast to one another and so must share one address.
    t_jbox b;
    t_jrgba color;
    // Both counters are written through attributes by byte offset, so their type has to go on
    // matching the "long" attributes made in registerDropProbe.
    t_atom_long offers;
    t_atom_long makeboxes;
};

t_class *s_dropprobe = nullptr;

void dropprobe_paint(DropProbe *x, t_object *view)
{
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r) != KERNEL_ERR_NONE)
        return;
    jgraphics_set_source_jrgba(g, &x->color);
    // The rectangle starts at 0, 0 because drawing is relative to the box, not to the patcher;
    // only the size comes from the view's rectangle.
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

// Registers with the drag what this box can do and returns nonzero if it takes the drag. A colour
// is tested first and returns at once, so a colour drag gets the single action "Set Color"
// whatever offers holds. For other drags offers decides: 0 registers nothing and refuses.
long dropprobe_acceptsdrag_locked(DropProbe *x, t_object *drag, t_object *)
{
    if (jdrag_matchdragrole(drag, gensym("color"), 0)) {
        jdrag_add(drag, &x->b.b_ob, gensym("drag_setcolor"), "Set Color", nullptr);
        return 1;
    }
    // The index travels as the action's last argument and comes back to dropprobe_act as arg. With
    // offers at 3 the actions carry 0, 1 and 2, which is how the log tells them apart.
    for (t_atom_long i = 0; i < x->offers; ++i)
        jdrag_add(drag, &x->b.b_ob, gensym("drag_act"), ("Action " + std::to_string(i) + " for %s").c_str(),
                  reinterpret_cast<void *>(i));
    return x->offers > 0;
}

// Runs as the "drag_setcolor" action and copies the colour from the first dragged item's "color"
// attribute. If the attribute can't be read or doesn't hold exactly four atoms, the old colour
// stays.
void dropprobe_setcolor(DropProbe *x, t_object *drag, void *, t_object *, void *)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(jdrag_getobject(drag, 0), gensym("color"), &ac, &av) == KERNEL_ERR_NONE && ac == 4)
        x->color = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    // The attribute call allocated the atoms because av went in as null, so they are freed here,
    // also when the count was not four.
    sysmem_freeptr(av);
    jbox_redraw(&x->b);
}

void dropprobe_act(DropProbe *x, t_object *drag, void *p, t_object *view, void *arg)
{
    // Both pointers are small integers in disguise: p is the index of the dragged item, arg the
    // index stored by acceptsdrag_locked. The second action on the first item is logged as "act 1
    // item 0".
    const long item = long(reinterpret_cast<t_ptr_int>(p));
    dropLog().push_back("act " + std::to_string(long(reinterpret_cast<t_ptr_int>(arg))) + " item " +
                        std::to_string(item));
    if (x->makeboxes)
        jdrag_createnewobj(drag, view, gensym("print"), jdrag_getitemstring(drag, item, 0, 0));
}

void *dropprobe_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_dropprobe)
        return nullptr;
    auto *x = static_cast<DropProbe *>(object_alloc(s_dropprobe));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    // The box is its own object, so the drag messages meant for the box's object arrive at this
    // probe's methods.
    x->b.object = &x->b.b_ob;
    // Defaults go in before attr_dictionary_process, so that values in the patcher's dictionary
    // replace them; set afterwards they would wipe out a saved offers or makeboxes.
    x->color = {0.2, 0.6, 0.4, 1.0};
    x->offers = 0;
    x->makeboxes = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void dropprobe_free(DropProbe *x) { jbox_free(&x->b); }

void registerDropProbe()
{
    // SetUp calls this for each test, but the class may be registered just once per process; the
    // static pointer is the guard.
    if (s_dropprobe)
        return;
    t_class *c = class_new("dropprobe", as_method(dropprobe_new), as_method(dropprobe_free), sizeof(DropProbe),
                           nullptr, A_GIMME, 0);
    // The constructor reads its arguments as a dictionary and returns null without one, so the
    // class has to ask for dictionary arguments.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_addattr(c, attr_offset_new("offers", gensym("long"), 0, nullptr, nullptr, long(offsetof(DropProbe, offers))));
    class_addattr(c, attr_offset_new("makeboxes", gensym("long"), 0, nullptr, nullptr,
                                     long(offsetof(DropProbe, makeboxes))));
    class_addmethod(c, as_method(dropprobe_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(dropprobe_acceptsdrag_locked), "acceptsdrag_locked", A_CANT, 0);
    // The names "drag_setcolor" and "drag_act" have to match the symbols given to jdrag_add, since
    // the chosen action is found by name.
    class_addmethod(c, as_method(dropprobe_setcolor), "drag_setcolor", A_CANT, 0);
    class_addmethod(c, as_method(dropprobe_act), "drag_act", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_dropprobe = c;
}

// A dragged item: a name and the role "item".
struct Item {
    // The object header comes first so that &i->ob and the Item pointer are the same address;
    // itemDrag keeps the former for object_free.
    t_object ob;
    symbol *name;
    symbol *dragrole;
};

void item_getname(Item *x, symbol **name) { *name = x->name; }

// Builds the class on the first call and returns the same pointer afterwards. It has no
// constructor, so items are made with object_alloc and their fields filled in by itemDrag.
t_class *itemClass()
{
    static t_class *c = [] {
        t_class *k = class_new("dropitem_test", nullptr, nullptr, sizeof(Item), nullptr, 0, 0);
        class_addmethod(k, as_method(item_getname), "getname", A_CANT, 0);
        class_addattr(k, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr, offsetof(Item, dragrole)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// Walks the patcher's box list and counts boxes of class cls, or the whole list if cls is null.
// Comparing pointers is enough, because gensym gives one symbol per string.
long countBoxes(t_object *patcher, const char *cls)
{
    long n = 0;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (!cls || object_classname(b) == gensym(cls))
            ++n;
    return n;
}

// Opens a patcher with a DropProbe "a" and a plain box "b" for each test, and checks at the end
// that the number of live drags is back where it began.
class DropTest : public CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be checked again
        // before the harness is used.
        if (IsSkipped())
            return;
        registerDropProbe();
        dropLog().clear();
        // JUCE keeps the modifiers in a global. An Option key left set by an earlier test would
        // change which action a drop chooses.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        ASSERT_TRUE(h.open(patcherJson({{"a", 40, 40, 60, 40, "", "dropprobe"}, {"b", 160, 40, 60, 40}})));
        h.pump(100);
        live = jdrag_livecount();
    }
    void TearDown() override
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        // Drags go before their items, because a drag refers to the items added as its sources.
        for (t_object *d : drags)
            jdrag_release(d);
        for (t_object *o : items)
            object_free(o);
        // TearDown also runs for a skipped test, where no baseline was taken.
        if (!IsSkipped())
            EXPECT_EQ(jdrag_livecount(), live) << "no drag outlives its end";
        CanvasTest::TearDown();
    }

    // Makes one drag with an item per name, in the given order, which is the order of the item
    // indexes in the log. The fixture keeps both, so the items outlive the drag.
    t_object *itemDrag(std::initializer_list<const char *> names)
    {
        t_object *d = jdrag_new();
        for (const char *n : names) {
            auto *i = static_cast<Item *>(object_alloc(itemClass()));
            i->name = gensym(n);
            i->dragrole = gensym("item");
            items.push_back(&i->ob);
            jdrag_addsource(d, &i->ob, nullptr);
        }
        drags.push_back(d);
        return d;
    }
    // The drag's text is the whole description and the source component is null, so a target can
    // recognise the drag by its text alone.
    static juce::DragAndDropTarget::SourceDetails details(const juce::String &text, int x = 5, int y = 5)
    {
        return {juce::var(text), nullptr, {x, y}};
    }
    // The whole visit of a drag over a box view, ending in its drop.
    bool dropOn(kiv::BoxComponent *bc, const juce::String &text)
    {
        const auto d = details(text);
        // Follows JUCE's order for a target: the enter, move and drop calls come only after it has
        // shown interest. The result reports that interest, not whether an action ran.
        const bool interested = bc->isInterestedInDragSource(d);
        if (interested) {
            bc->itemDragEnter(d);
            bc->itemDragMove(d);
            bc->itemDropped(d);
        }
        return interested;
    }
    DropProbe *probeA() { return reinterpret_cast<DropProbe *>(h.box("a")); }

    long live = 0;
    std::vector<t_object *> drags, items;
};

TEST_F(DropTest, AColourSwatchReachesABoxWhoseObjectTakesIt)
{
    const juce::String red = jdrag_color_tostring(1.0, 0.0, 0.0, 1.0);
    live = jdrag_livecount(); // cached colour drags stay
    EXPECT_FALSE(h.componentOf("b")->isInterestedInDragSource(details(red))) << "the plain probe takes no colour";
    ASSERT_TRUE(dropOn(h.componentOf("a"), red));
    // The wait's result is ignored on purpose: on a timeout the next check fails and prints the
    // actual red value.
    h.pumpUntil([&] { return probeA()->color.red == 1.0; });
    EXPECT_DOUBLE_EQ(probeA()->color.red, 1.0);
    EXPECT_DOUBLE_EQ(probeA()->color.green, 0.0);
    // (70, 60) is the middle of box "a": 40 + 60 / 2 across and 40 + 40 / 2 down.
    const auto p = h.screenPoint(70, 60);
    EXPECT_TRUE(h.pumpUntil([&] { return (screenPixel(p.x, p.y) & 0xffffff) == 0xff0000L; }))
        << std::hex << screenPixel(p.x, p.y) << ": the box shows the dropped colour";
}

TEST_F(DropTest, ThreeActionsOpenTheMenuAndDismissingItDoesNothing)
{
    object_attr_setlong(h.box("a"), gensym("offers"), 3);
    t_object *d = itemDrag({"thing"});
    const long boxes = countBoxes(h.patcher, nullptr);
    bool menuOpen = false;
    // Has to be scheduled before the drop, because the drop does not return until the menu closes;
    // the timer fires inside the menu's own loop.
    juce::Timer::callAfterDelay(300, [&] { menuOpen = juce::PopupMenu::dismissAllActiveMenus(); });
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::altModifier);
    ASSERT_TRUE(dropOn(h.componentOf("a"), jdrag_tostring(d)));
    EXPECT_TRUE(menuOpen) << "the drop asked with a menu, Option or not";
    EXPECT_TRUE(dropLog().empty());
    EXPECT_EQ(countBoxes(h.patcher, nullptr), boxes);
}

// The container ends the drag while the menu's modal loop runs (its timer
// sees the button up); the chosen action still runs, and the record goes
// once the drop is over.
TEST_F(DropTest, AMenuChoiceRunsEvenWhenTheDragEndsWhileTheMenuIsOpen)
{
    object_attr_setlong(h.box("a"), gensym("offers"), 3);
    t_object *d = itemDrag({"thing"});
    const juce::String text = jdrag_tostring(d);
    bool menuOpen = false;
    juce::Timer::callAfterDelay(300, [&] {
        // Ending the drag comes before the key presses, so the action is chosen when the drag has
        // already been told to end.
        h.canvas->dragOperationEnded(details(text));
        if (juce::Component *menu = juce::Component::getCurrentlyModalComponent()) {
            menuOpen = true;
            // Two downs and a return choose the second entry, whose index is 1, hence "act 1 item
            // 0" below.
            menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
            menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
            menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        }
    });
    ASSERT_TRUE(dropOn(h.componentOf("a"), text));
    EXPECT_TRUE(menuOpen);
    EXPECT_EQ(dropLog(), (std::vector<std::string>{"act 1 item 0"}));
    EXPECT_EQ(jdrag_fromstring(text.toRawUTF8()), nullptr) << "the ended drag is freed after its drop";
}

TEST_F(DropTest, OptionWithTwoActionsTakesTheSecondAndEachItemRunsIt)
{
    object_attr_setlong(h.box("a"), gensym("offers"), 2);
    t_object *d = itemDrag({"x", "y"});
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(juce::ModifierKeys::altModifier);
    ASSERT_TRUE(dropOn(h.componentOf("a"), jdrag_tostring(d)));
    EXPECT_EQ(dropLog(), (std::vector<std::string>{"act 1 item 0", "act 1 item 1"}));
    dropLog().clear();
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    // The same drag can be dropped again: a drop alone does not end it, that takes
    // dragOperationEnded.
    ASSERT_TRUE(dropOn(h.componentOf("a"), jdrag_tostring(d)));
    EXPECT_EQ(dropLog(), (std::vector<std::string>{"act 0 item 0", "act 0 item 1"}));
}

TEST_F(DropTest, ThreeItemsMakeThreeBoxes)
{
    object_attr_setlong(h.box("a"), gensym("offers"), 1);
    object_attr_setlong(h.box("a"), gensym("makeboxes"), 1);
    t_object *d = itemDrag({"one", "two", "three"});
    const long before = countBoxes(h.patcher, "newobj");
    ASSERT_TRUE(dropOn(h.componentOf("a"), jdrag_tostring(d)));
    h.pump(100);
    EXPECT_EQ(dropLog(), (std::vector<std::string>{"act 0 item 0", "act 0 item 1", "act 0 item 2"}));
    EXPECT_EQ(countBoxes(h.patcher, "newobj"), before + 3);
}

TEST_F(DropTest, ATextThatIsNotALiveDragIsRefused)
{
    // With one action on offer box "a" would accept a live item drag, so a refusal below can only
    // come from the text.
    object_attr_setlong(h.box("a"), gensym("offers"), 1);
    t_object *gone = jdrag_new();
    const juce::String goneText = jdrag_tostring(gone);
    jdrag_release(gone);
    char wild[32];
    // The address of a real object that is not a drag: being a valid pointer must not be enough to
    // pass.
    std::snprintf(wild, sizeof wild, "%p", static_cast<void *>(h.box("a")));
    for (const juce::String &text : {juce::String(), juce::String("0x1"), goneText, juce::String(wild),
                                     juce::String("file:///tmp/a.kivpat")}) {
        const auto d = details(text);
        EXPECT_FALSE(h.componentOf("a")->isInterestedInDragSource(d)) << text;
        EXPECT_FALSE(h.canvas->isInterestedInDragSource(d)) << text;
        // The drop is delivered despite the refusal, to show that itemDropped checks the text
        // itself and does not rely on the earlier answer.
        h.componentOf("a")->itemDropped(d);
        h.canvas->itemDropped(d);
    }
    EXPECT_TRUE(dropLog().empty());
}

TEST_F(DropTest, ADragIsFreedWhenItsDragEndsAndAColourDragStays)
{
    t_object *d = jdrag_new();
    const juce::String text = jdrag_tostring(d);
    EXPECT_EQ(jdrag_livecount(), live + 1);
    h.canvas->dragOperationEnded(details(text));
    EXPECT_EQ(jdrag_livecount(), live);
    EXPECT_EQ(jdrag_fromstring(text.toRawUTF8()), nullptr);

    const juce::String colour = jdrag_color_tostring(0.1, 0.2, 0.3, 1.0);
    // Making the colour's text may have added a cached drag, so the baseline is taken again for
    // the check in TearDown.
    live = jdrag_livecount();
    h.canvas->dragOperationEnded(details(colour));
    EXPECT_NE(jdrag_fromstring(colour.toRawUTF8()), nullptr) << "colour drags stay cached";
}

} // namespace

} // namespace KIV_TEST_UNIT
