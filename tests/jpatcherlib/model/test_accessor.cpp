// The flat accessors as an external object calls them, and the patcher
// library's start-up with its predefined symbols.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchersyms.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "tests/jpatcherlib/model/jbox_probe.h"

namespace KIV_TEST_UNIT {

namespace {

// gensym returns the same pointer for the same text, so the tests can compare symbols with
// EXPECT_EQ as plain pointers.
symbol *K(const char *s) { return gensym(s); }
using kiv::objsys::as_method;

struct UiBox {
    // Has to stay the first member: the object system and the jbox functions treat a pointer to
    // the whole struct as a pointer to the box.
    t_jbox b;
};
// The box part is all that needs releasing, since UiBox adds no fields of its own.
void uibox_free(UiBox *x) { jbox_free(&x->b); }
// Replies through rv and not through a return value, as its A_GIMMEBACK registration requires. The
// answer is 1 for a first argument of "bang" and 0 for another symbol or an empty list; argc is
// tested first so that argv is not read when there are no arguments.
void uibox_understands(UiBox *, symbol *, long argc, t_atom *argv, t_atom *rv)
{
    atom_setlong(rv, argc > 0 && atom_getsym(argv) == gensym("bang"));
}
// Only a flag of exactly -1 yields null; other values yield the box itself. This makes the width
// and sign of the incoming flag visible to the test.
t_object *uibox_dragtarget(UiBox *x, long flag) { return flag == -1 ? nullptr : &x->b.b_ob; }

// A plain object with only a patching rectangle and an "emptytext".
struct Plain {
    // The object header comes first so that the struct can be used as a t_object.
    t_object ob;
    // Its offset is given to the class in plainClass(), which is how the object system finds this
    // slot.
    void *obex;
    // Storage behind "patching_rect", which tests read directly to see what a setter really wrote.
    // There is no counterpart for "presentation_rect", and the test of the failing jbox_set_rect
    // depends on that.
    double rect[4];
    symbol *emptytext;
};

// Looks its class up by name on every call, so the name and namespace here must match those
// plainClass() registers. inner_new does the same for the box namespace, which is why there are
// two constructors for one struct.
void *plain_new(symbol *, long, t_atom *)
{
    return object_alloc(class_findbyname(CLASS_NOBOX, gensym("accesstest_plain")));
}
void *inner_new(symbol *, long, t_atom *)
{
    return object_alloc(class_findbyname(CLASS_BOX, gensym("accesstest_inner")));
}

// "accesstest_plain" outside boxes, "accesstest_inner" inside an object box.
t_class *plainClass(const char *name, symbol *ns)
{
    {
        // The namespace picks the constructor: CLASS_BOX takes inner_new, anything else plain_new.
        // A new name would also need a constructor that looks that name up.
        t_class *k = class_new(name, ns == CLASS_BOX ? as_method(inner_new) : as_method(plain_new), nullptr, sizeof(Plain), nullptr, A_GIMME, 0);
        class_obexoffset_set(k, offsetof(Plain, obex));
        // With null accessors the object system reads and writes the four doubles in place, so a
        // value set through the attribute appears unchanged in Plain::rect.
        class_addattr(k, attr_offset_array_new("patching_rect", K("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(Plain, rect)));
        class_addattr(k, attr_offset_new("emptytext", K("symbol"), 0, nullptr, nullptr, offsetof(Plain, emptytext)));
        class_register(ns, k);
        return k;
    }
}

class Accessor : public ::testing::Test {
protected:
    // Runs once for the suite, since registered classes outlast a single test. The model and the
    // attribute support come first, as the class definitions below build on them.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        attr_init();
        jpatcher_syms_init();
        t_class *c = class_new("accesstest_ui", as_method(jboxprobe::readyBox), as_method(uibox_free), sizeof(UiBox), nullptr, A_GIMME, 0);
        // The flags give the class the colour and font attributes that the colour and font tests
        // set.
        jbox_initclass(c, JBOX_COLOR | JBOX_FONTATTR);
        class_addmethod(c, as_method(uibox_understands), "understands", A_GIMMEBACK, 0);
        // A_CANT marks a method called with its own C signature, here a long flag, and not with a
        // list of atoms.
        class_addmethod(c, as_method(uibox_dragtarget), "dragtarget", A_CANT, 0);
        class_register(CLASS_BOX, c);
        plainClass("accesstest_plain", CLASS_NOBOX);
        plainClass("accesstest_inner", CLASS_BOX);
    }
    void SetUp() override
    {
        patcher = jpatcher_new(K("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
        jpatcher_pop(patcher, 0);
        t_atom av[1];
        atom_setobj(av, patcher);
        // The patcher is handed over as the single creation argument, and the new box ends up in
        // that patcher's list, as the first and last object checks show.
        box = static_cast<t_object *>(object_new_typed(CLASS_BOX, K("accesstest_ui"), 1, av));
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override
    {
        // The box is in the patcher's list, so it is freed first, while that patcher still exists.
        object_free(box);
        object_free(patcher);
    }
    t_object *patcher = nullptr;
    t_object *box = nullptr;
};

TEST_F(Accessor, ScalarFamiliesReachTheNamedAttributeAndFailOnNull)
{
    // Setters answer 0 where the attribute exists; getters then see the value.
    EXPECT_EQ(jbox_set_varname(box, K("knob")), KERNEL_ERR_NONE);
    EXPECT_EQ(jbox_get_varname(box), K("knob"));
    EXPECT_EQ(jbox_set_hint(box, K("turn me")), KERNEL_ERR_NONE);
    EXPECT_EQ(jbox_get_hint(box), K("turn me"));
    EXPECT_STREQ(jbox_get_hintstring(box), "turn me");
    EXPECT_EQ(jbox_set_fontname(box, K("Arial")), KERNEL_ERR_NONE);
    EXPECT_EQ(jbox_get_fontname(box), K("Arial"));
    EXPECT_EQ(jbox_set_fontsize(box, 10.1), KERNEL_ERR_NONE);
    // 10.1 has no exact binary form. A trip through single precision would return about
    // 10.10000038 and fail this exact comparison.
    EXPECT_EQ(jbox_get_fontsize(box), 10.1) << "number setters pass doubles unchanged";

    // These setters share one signature and so do the getters, so a table of function pointers can
    // put every pair through the same four checks.
    struct FlagCase {
        const char *name;
        kernel_err (*set)(t_object *, char);
        t_int32 (*get)(t_object *);
    };
    for (const FlagCase &c : {FlagCase{"hidden", jbox_set_hidden, jbox_get_hidden},
                              FlagCase{"background", jbox_set_background, jbox_get_background},
                              FlagCase{"ignoreclick", jbox_set_ignoreclick, jbox_get_ignoreclick},
                              FlagCase{"presentation", jbox_set_presentation, jbox_get_presentation}}) {
        EXPECT_EQ(c.set(box, 1), KERNEL_ERR_NONE) << c.name;
        EXPECT_EQ(c.get(box), 1) << c.name;
        EXPECT_EQ(c.set(nullptr, 1), KERNEL_ERR_GENERIC) << c.name;
        // A getter's 0 stands for "no object" as well as for "off"; only the setter's error code
        // tells the two apart.
        EXPECT_EQ(c.get(nullptr), 0) << c.name;
    }
    // The box base class has no "outline": nothing to set, nothing read.
    EXPECT_EQ(jbox_set_outline(box, 1), KERNEL_ERR_GENERIC);
    EXPECT_EQ(jbox_get_outline(box), 0);
    // A patcher answers its own attributes, and -1 / null for ones it lacks.
    EXPECT_EQ(jpatcher_get_locked(patcher), 1);
    EXPECT_EQ(jpatcher_get_dirty(patcher), 0);
    // The patcher lacks this attribute, so the setter reports an error while the getter below
    // answers a plain 0.
    EXPECT_EQ(jpatcher_set_fghidden(patcher, 1), KERNEL_ERR_GENERIC);
    EXPECT_EQ(jpatcher_get_fghidden(patcher), 0);
    // The fixture's box is the only one in the patcher, so both ends of the list are the same
    // object.
    EXPECT_EQ(jpatcher_get_firstobject(patcher), box);
    EXPECT_EQ(jpatcher_get_lastobject(patcher), box);

    // Null objects never crash a getter or setter of any family.
    EXPECT_EQ(jpatcher_get_title(nullptr), nullptr);
    EXPECT_EQ(jpatcher_set_title(nullptr, K("x")), KERNEL_ERR_GENERIC);
    EXPECT_EQ(jpatcher_get_count(nullptr), 0);
    EXPECT_EQ(wiretap_set_flags(nullptr, 3), KERNEL_ERR_GENERIC);
    EXPECT_EQ(patcherview_get_zoomfactor(nullptr), 0.0);
    EXPECT_EQ(patcherview_set_zoomfactor(nullptr, 2.0), KERNEL_ERR_GENERIC);
    EXPECT_EQ(jpatcher_get_firstline(nullptr), nullptr);
}

TEST_F(Accessor, RectsPointsAndColoursRoundOnlyWhereFloatAtomsAreBuilt)
{
    // 0.1 is the telling value, because single precision changes it to about 0.1000000015; 20, 30
    // and 40 come through exactly.
    const t_rect r{0.1, 20, 30, 40};
    EXPECT_EQ(jbox_set_rect(box, &r), KERNEL_ERR_NONE);
    t_rect got{}, pres{};
    EXPECT_EQ(jbox_get_patching_rect(box, &got), KERNEL_ERR_NONE);
    EXPECT_EQ(jbox_get_presentation_rect(box, &pres), KERNEL_ERR_NONE);
    EXPECT_EQ(got.x, double(0.1f)) << "rect setters store the single-precision value";
    // One call to jbox_set_rect wrote both layouts: the width of 30 is read here from the
    // presentation rect.
    EXPECT_EQ(pres.width, 30);
    EXPECT_EQ(jbox_get_rect_for_view(box, nullptr, &got), KERNEL_ERR_NONE) << "a null view reads patching_rect";
    EXPECT_EQ(got.height, 40);

    const t_pt p{0.1, 5};
    EXPECT_EQ(jbox_set_patching_position(box, &p), KERNEL_ERR_NONE);
    t_pt gp{};
    EXPECT_EQ(jbox_get_patching_position(box, &gp), KERNEL_ERR_NONE);
    // The same 0.1 as in the rect above, but this path builds no single-precision atoms, so it
    // comes back exact.
    EXPECT_EQ(gp.x, 0.1) << "the position setter passes doubles unchanged";

    // "size" sets both rectangles; "patching_size" reads the patching one.
    const t_size sz{7, 8};
    EXPECT_EQ(jbox_set_size(box, &sz), KERNEL_ERR_NONE);
    // Starts at 1 by 2 so that a getter that wrote nothing could not pass for the expected 7 by 8.
    t_size gs{1, 2};
    EXPECT_EQ(jbox_get_patching_size(box, &gs), KERNEL_ERR_NONE);
    EXPECT_EQ(gs.width, 7);
    EXPECT_EQ(gs.height, 8);

    // Getters leave their outputs alone when the count is wrong.
    t_rect untouched{9, 9, 9, 9};
    // "patching_position" holds two values where a rect needs four, so the call fails and the four
    // nines stay as they were.
    EXPECT_EQ(object_attr_get_rect(box, K("patching_position"), &untouched), KERNEL_ERR_GENERIC);
    EXPECT_EQ(untouched.x, 9);
    EXPECT_EQ(object_attr_get_rect(nullptr, K("patching_rect"), &untouched), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_attr_set_rect(box, K("patching_rect"), nullptr), KERNEL_ERR_GENERIC);

    const t_jrgba c{0.1, 0.2, 0.3, 1};
    EXPECT_EQ(jbox_set_color(box, &c), KERNEL_ERR_NONE);
    t_jrgba gc{};
    EXPECT_EQ(jbox_get_color(box, &gc), KERNEL_ERR_NONE);
    // Colours travel as single-precision atoms too, so 0.2 comes back as about 0.200000003 and is
    // compared with that rounded value.
    EXPECT_EQ(gc.green, double(0.2f));
    EXPECT_EQ(object_attr_getcolor(box, K("color"), nullptr), KERNEL_ERR_GENERIC);
    EXPECT_EQ(object_attr_setcolor(nullptr, K("color"), &c), KERNEL_ERR_GENERIC);
    t_jrgba none{5, 5, 5, 5};
    EXPECT_EQ(jpatcher_get_bgcolor(nullptr, &none), KERNEL_ERR_GENERIC);
    EXPECT_EQ(none.red, 5);
    t_jrgba bg{};
    EXPECT_EQ(jpatcher_get_bgcolor(patcher, &bg), KERNEL_ERR_NONE);
    EXPECT_EQ(bg.red, 1) << "a patcher's background starts white";
    double gx = 3, gy = 4;
    EXPECT_EQ(jpatcher_get_gridsize(nullptr, &gx, &gy), KERNEL_ERR_GENERIC);
    EXPECT_EQ(gx, 3);
}

// jbox_set_rect writes presentation_rect first and gives up when that fails. Plain has only
// patching_rect, so the call returns an error with no half-finished change, while the setter for
// the patching rect alone works on the same object. Swapping the two writes would leave rect[0] at
// 1.
TEST_F(Accessor, SetRectStopsAtAPresentationRectThatCannotBeSet)
{
    auto *plain = static_cast<Plain *>(object_new(CLASS_NOBOX, K("accesstest_plain")));
    ASSERT_NE(plain, nullptr);
    const t_rect r{1, 2, 3, 4};
    EXPECT_EQ(jbox_set_rect(&plain->ob, &r), KERNEL_ERR_GENERIC);
    EXPECT_EQ(plain->rect[0], 0) << "patching_rect untouched after the failed presentation_rect";
    EXPECT_EQ(jbox_set_patching_rect(&plain->ob, &r), KERNEL_ERR_NONE) << "any object with the attribute";
    EXPECT_EQ(plain->rect[3], 4);
    EXPECT_EQ(jbox_get_object(&plain->ob), &plain->ob) << "a non-box is its own object";
    object_free(plain);
}

// Builds a dictionary shaped like a box entry, a "box" holding a class and a text, and has the
// patcher create an object box from it. An attribute set on that box must then reach the object it
// wraps.
TEST_F(Accessor, ObjectBoxReachesTheWrappedObjectsAttribute)
{
    t_dictionary *d = dictionary_new();
    t_dictionary *bd = dictionary_new();
    dictionary_appendsym(bd, K("kivclass"), K("newobj"));
    dictionary_appendsym(bd, K("text"), K("accesstest_inner"));
    // From here bd belongs to d, so freeing d at the end releases both.
    dictionary_appenddictionary(d, K("box"), reinterpret_cast<t_object *>(bd));
    t_atom a, res;
    atom_setobj(&a, d);
    ASSERT_EQ(jpatcher_newobject(patcher, K("newobject"), 1, &a, &res), 0);
    auto *objbox = static_cast<t_object *>(atom_getobj(&res));
    ASSERT_NE(objbox, nullptr);
    auto *inner = reinterpret_cast<Plain *>(jbox_get_object(objbox));
    // jbox_get_object returns a non-box unchanged, so a different pointer is the proof that there
    // is a wrapped object.
    ASSERT_NE(static_cast<void *>(inner), static_cast<void *>(objbox));
    EXPECT_EQ(textfield_set_emptytext(objbox, K("type here")), KERNEL_ERR_NONE);
    // Reads the field itself, so the check does not depend on the getter that is tested on the
    // next line.
    EXPECT_EQ(inner->emptytext, K("type here"));
    EXPECT_EQ(textfield_get_emptytext(objbox), K("type here"));
    EXPECT_EQ(jpatcher_is_patcher(objbox), 0);
    EXPECT_EQ(jpatcher_is_patcher(patcher), 1);
    EXPECT_EQ(jpatcher_is_patcher(nullptr), 0);
    object_free(d);
}

TEST_F(Accessor, RecordFieldsAndMethods)
{
    EXPECT_STREQ(jbox_get_annotation(box), "") << "never null";
    jbox_set_annotation(box, "remember");
    EXPECT_STREQ(jbox_get_annotation(box), "remember");
    // A null text clears the annotation, and the getter then gives an empty string.
    jbox_set_annotation(box, nullptr);
    EXPECT_STREQ(jbox_get_annotation(box), "");
    jbox_set_hintstring(box, "tip");
    EXPECT_EQ(jbox_get_hint(box), K("tip")) << "the hint attribute reads the same field";
    jbox_set_prototypename(box, K("big"));
    EXPECT_EQ(jbox_get_prototypename(box), K("big"));

    // The answer comes from uibox_understands, which says 1 for "bang" alone.
    EXPECT_EQ(jbox_get_understanding(box, K("bang")), 1);
    EXPECT_EQ(jbox_get_understanding(box, K("int")), 0);
    // If the char were widened without its sign, the method would see 255 and return the box
    // instead of null.
    EXPECT_EQ(jbox_get_dragtarget(box, char(-1)), nullptr) << "the flag arrives as a signed 8-bit value";
    EXPECT_EQ(jbox_get_dragtarget(box, 0), box);
    EXPECT_EQ(jbox_get_autocompletion(box), nullptr) << "no autocompletion method";
    EXPECT_EQ(jpatcher_is_box_namespace(patcher), 1);

    // The outputs start at known values, so it can be seen that a call without a method behind it
    // leaves them alone.
    t_atom_long sx = 11, sy = 12;
    EXPECT_EQ(patcherview_canvas_to_screen(box, 1, 2, &sx, &sy), 0) << "no canvastoscreen method";
    EXPECT_EQ(sx, 11);
}

// Collects the step names from the log of the first start-up call and compares them with the full
// expected sequence. The steps that need a GUI are inserted at their places only when the process
// has one, so one test serves both cases.
TEST(PatcherLibraryStartup, LogsEachStepOnceInOrderAndInternsTheSymbols)
{
    kivtest::PostCapture cap;
    // Has to be the first such call in the process: a repeated call logs no steps, and the list
    // would be empty.
    jpatcher_api_init();
    std::string log = cap.log();
    std::vector<std::string> steps;
    const std::string tag = "startup call: ";
    // Each hit yields the text from behind the tag to the end of its line. For "startup call: abc"
    // at position 0 the tag is 14 long and the newline is at 17, which leaves 3 characters. The
    // next search starts one position further on, so the same hit is not found twice.
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1))
        steps.push_back(log.substr(at + tag.size(), log.find('\n', at) - at - tag.size()));
    // Guards front() and back(), which must not be called on an empty vector.
    ASSERT_GE(steps.size(), 2u) << log;
    EXPECT_EQ(steps.front(), "jpatcher_syms_init");
    EXPECT_EQ(steps.back(), "jpatcher_registerfileformats");
    // Views, their windows and text fields only with a GUI (no display here: none).
    const bool gui = !kivapp_headless();
    // The vectors are compared element by element, so a new start-up step has to be added here at
    // its exact place, inside a gui block if it depends on one.
    std::vector<std::string> order = {"jpatcher_syms_init", "jgraphics_init", "mgraphics_initclass",
                                      "jpatcher_initclass"};
    if (gui)
        order.insert(order.end(), {"patcherview_initclass", "jwind_initclass"});
    order.insert(order.end(), {"jpatchline_initclass", "jpatchercontroller_initclass", "jundo_initclass",
                               "jsoundfile_initclass", "localize_init", "jnewobj_initclass"});
    if (gui)
        order.push_back("textfield_initclass");
    order.insert(order.end(), {"jinlet_initclass", "joutlet_initclass", "clipboard_initclass"});
    if (gui)
        order.push_back("jkivwindow_initclass");
    order.insert(order.end(), {"jweb_initclass", "qd_initclass", "jbpatcher_initclass"});
    if (gui)
        order.push_back("jpatcherholder_initclass");
    order.push_back("jgraphics_tester_initclass");
    if (gui)
        order.push_back("jdatatest_initclass");
    order.insert(order.end(), {"indexmap_initclass", "jdataview_initclass"});
    if (gui)
        order.insert(order.end(), {"jdatatree_initclass", "jinspector_initclass"});
    order.insert(order.end(), {"jdrag_initclass", "wiretap_initclass", "jbogus_initclass", "jclue_initclass"});
    if (gui)
        order.insert(order.end(), {"magnifier_initclass", "refbarwindow_initclass"});
    order.push_back("jed_initclass");
    if (gui)
        order.push_back("drawercontroller_initclass");
    order.insert(order.end(), {"jpreset_initclass", "boxlayer_initclass"});
    if (gui)
        order.insert(order.end(), {"jpopupholder_initclass", "hostwind_initclass"});
    order.insert(order.end(), {"dependencylist_initclass", "dependency_initclass", "objdata_init",
                               "explorer_initclass", "details_initclass", "obc_initclass", "querykind_initclass", "querylist_initclass",
                               "refbar_initclass", "rolodex_initclass", "projectview_initclass", "jpluginwrapper_initclass",
                               "jaudiowrapper_initclass", "colorpanel_initclass",
                               "dictionaryview_initclass", "markup_initclass"});
    if (gui) {
        order.push_back("helpover_initclass");
        order.push_back("docwindow_initclass");
    }
    order.push_back("jpatcher_registerfileformats");
    EXPECT_EQ(steps, order);

    // The log is emptied first, so that any tag found afterwards can only come from the second
    // call.
    cap.clear();
    jpatcher_api_init();
    EXPECT_EQ(cap.log().find(tag), std::string::npos) << "a second call does nothing";

    // The globals hold the interned pointers once start-up is done. Their names do not always
    // match the text: ps_jp_position is "position" and ps__set is "set".
    EXPECT_EQ(ps_patcher, gensym("patcher"));
    EXPECT_EQ(ps_jp_position, gensym("position"));
    EXPECT_EQ(ps__set, gensym("set"));
    EXPECT_EQ(ps_varname_unset, gensym("varname_unset"));
    // The classes have to be findable by name outside the box namespace, not merely logged as
    // initialised.
    EXPECT_EQ(class_findbyname(CLASS_NOBOX, gensym("jpatcher")) != nullptr, true);
    EXPECT_EQ(class_findbyname(CLASS_NOBOX, gensym("jsoundfile")) != nullptr, true);
}

} // namespace

} // namespace KIV_TEST_UNIT
