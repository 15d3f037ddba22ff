// A key command defined on the kiv object ("definecommand") runs when its
// key is typed on an unlocked canvas: the view's method of the command's
// selector gets the command's arguments and the mouse point.
#include <string>
#include <vector>

#include "canvas_harness.h"
#include "jpatcherlib/windows/patcherview_private.h"
#include "kiv/appcommands.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace canvastest;
using KeyCommand = CanvasTest;

std::vector<t_atom> s_seen;

void seenKeyCommand(t_object *, t_symbol *, long ac, t_atom *av) { s_seen.assign(av, av + ac); }

void define(std::vector<t_atom> args)
{
    object_method_typed(gensym("kiv")->thing, gensym("definecommand"), long(args.size()), args.data(), nullptr);
}

t_atom sym(const char *s)
{
    t_atom a;
    atom_setsym(&a, gensym(s));
    return a;
}

t_atom num(long n)
{
    t_atom a;
    atom_setlong(&a, n);
    return a;
}

TEST_F(KeyCommand, ATypedKeyRunsItsCommandOnAnUnlockedViewOnly)
{
    ASSERT_TRUE(h.open(patcherJson({{"p1", 20, 20, 40, 20, ""}})));
    if (!gensym("kiv")->thing)
        m_obj_init();
    ASSERT_NE(gensym("kiv")->thing, nullptr);
    t_class *viewClass = object_class(h.view);
    static bool added = false;
    if (!added && (added = true))
        class_addmethod(viewClass, reinterpret_cast<method>(seenKeyCommand), "testkeycommand", A_GIMME, 0);
    define({sym("q"), sym("patcher"), sym("testkeycommand"), num(7), sym("seven")});

    // Locked (as every view of this runtime opens): the key runs nothing.
    s_seen.clear();
    h.mouseMove(150, 120);
    h.key(juce::KeyPress('q', 0, 'q'));
    EXPECT_TRUE(s_seen.empty());

    // Views take no "locked" from outside; the test unlocks this one.
    reinterpret_cast<t_patcherview *>(h.view)->locked = 0;
    juce::Desktop::setMousePosition(h.screenPoint(150, 120));
    Harness::pump(50);
    // The other letter case finds it too.
    h.key(juce::KeyPress('Q', juce::ModifierKeys::shiftModifier, 'Q'));
    ASSERT_EQ(s_seen.size(), 4u);
    EXPECT_EQ(atom_getlong(&s_seen[0]), 7);
    EXPECT_EQ(atom_getsym(&s_seen[1]), gensym("seven"));
    // The mouse point, in canvas units.
    EXPECT_NEAR(atom_getfloat(&s_seen[2]), 150, 1.5);
    EXPECT_NEAR(atom_getfloat(&s_seen[3]), 120, 1.5);

    // A key with no command is left to the others.
    s_seen.clear();
    h.key(juce::KeyPress('z', 0, 'z'));
    EXPECT_TRUE(s_seen.empty());
}

} // namespace

} // namespace KIV_TEST_UNIT
