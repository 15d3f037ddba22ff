// The preset box in real patchers: storing through the include outlet or by
// walking the patcher, recalling, slot numbers, clearing, saving with the
// patcher and in files, legacy lists, damaged data, boxes that went, the
// mouse, the grid and label geometry, and the colours painted.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/obex.h"
#include "kiv/binbuf.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/lists.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/preset.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/internals/internals_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
namespace fs = std::filesystem;

// One log for interface boxes, log boxes and the storage object, in arrival order. Tests clear it
// just before the step under check, then compare it whole.
std::vector<std::string> s_log;

// "kivtest_presetui": an interface box holding a 64-bit integer and a
// double; its "preset" method reports both through preset_store, or only the
// integer through preset_int when its "mode" is 1.
struct UiBox {
    // Must stay the first member: the kernel's object pointer, the t_jbox pointer and the UiBox
    // pointer are cast into one another, so they have to be the same address.
    t_jbox b;
    t_atom_long v;
    double f;
    // Chooses what ui_preset reports: 1 the integer alone, 2 a held object, and other values the
    // integer and double together.
    t_atom_long mode;
};
t_class *s_ui = nullptr;

void *ui_new(symbol *, long argc, t_atom *argv)
{
    // The box can only be built from a dictionary. Without one it gives null before anything is
    // allocated.
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d)
        return nullptr;
    auto *x = static_cast<UiBox *>(object_alloc(s_ui));
    if (!x)
        return nullptr;
    if (jbox_new(&x->b, JBOX_DRAWFIRSTIN, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    // Defaults are set before the dictionary is applied. In the other order a "mode" given in the
    // patcher file would be wiped out.
    x->v = 0;
    x->f = 0;
    x->mode = 0;
    attr_dictionary_process(x, d);
    // Comes last, when the fields and attributes already have their values.
    jbox_ready(&x->b);
    return x;
}
void ui_free(UiBox *x) { jbox_free(&x->b); }
// The target of values reported through preset_int. It logs the number and leaves the double
// untouched.
void ui_int(UiBox *x, t_atom_long v)
{
    x->v = v;
    s_log.push_back(std::string(jbox_get_id(&x->b.b_ob)->name) + " int " + std::to_string(v));
}
// The target of a mode 0 recall. Values are taken only as a long followed by a float, but the call
// is logged in either case without them. An "a both" entry therefore proves delivery alone, and
// tests check the fields to prove the values.
void ui_both(UiBox *x, symbol *, long ac, t_atom *av)
{
    if (ac >= 2 && av[0].a_type == A_LONG && av[1].a_type == A_FLOAT) {
        x->v = av[0].a_w.w_long;
        x->f = av[1].a_w.w_float;
    }
    s_log.push_back(std::string(jbox_get_id(&x->b.b_ob)->name) + " both");
}
// What mode 2 reports: an object of its own among the values.
t_object *s_heldObject = nullptr;

// Answers the preset box during a store. The reported selector decides which method a later recall
// calls: "int" leads to ui_int and "both" to ui_both. The letters of preset_store must match the
// arguments in type and order, as they are variadic: o an object, s a symbol, l a t_atom_long, f a
// double.
void ui_preset(UiBox *x)
{
    if (x->mode == 1)
        preset_int(&x->b.b_ob, x->v);
    else if (x->mode == 2)
        preset_store("osso", x, object_classname(x), gensym("hold"), s_heldObject);
    else
        preset_store("osslf", x, object_classname(x), gensym("both"), x->v, x->f);
}

// "kivtest_presetlog TAG": logs "TAG: message" for whatever reaches it.
struct LogBox {
    t_object ob;
    symbol *tag;
};
t_class *s_logc = nullptr;
void *log_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<LogBox *>(object_alloc(s_logc));
    if (x)
        x->tag = ac > 0 ? atom_getsym(av) : gensym("log");
    return x;
}
// Writes the selector even for a list, so a pack's output reads "pack: list 5 4294967297", whereas
// log_int gives the bare number, as in "out1: 5".
void log_any(LogBox *x, symbol *s, long ac, t_atom *av)
{
    std::string t = std::string(x->tag->name) + ": " + s->name;
    for (long i = 0; i < ac; ++i)
        t += std::string(" ") + atom_string(av + i);
    s_log.push_back(t);
}
void log_int(LogBox *x, t_atom_long v) { s_log.push_back(std::string(x->tag->name) + ": " + std::to_string(v)); }

// "kivtest_presetstorage": an outside storage object as the preset box sees
// it, logging the messages it gets; its used slots are 2 and 5.
struct Storage {
    t_object ob;
};
t_class *s_storage = nullptr;
void *storage_new(symbol *, long, t_atom *) { return object_alloc(s_storage); }
void storage_any(Storage *, symbol *s, long ac, t_atom *av)
{
    std::string t = std::string("storage: ") + s->name;
    for (long i = 0; i < ac; ++i)
        t += std::string(" ") + atom_string(av + i);
    s_log.push_back(t);
}
// Wraps the number in an atom so that a recall is logged in the same form as the other messages:
// "storage: int 2".
void storage_int(Storage *x, t_atom_long n)
{
    t_atom a;
    atom_setlong(&a, n);
    storage_any(x, gensym("int"), 1, &a);
}
// Hands out a newly allocated array and keeps no pointer to it, so its release falls to the
// caller.
t_atom_long storage_usedslotlist(Storage *, long *count, t_atom_long **list)
{
    s_log.push_back("storage: usedslotlist");
    *count = 2;
    *list = reinterpret_cast<t_atom_long *>(sysmem_newptr(2 * sizeof(t_atom_long)));
    (*list)[0] = 2;
    (*list)[1] = 5;
    return 0;
}
// Names slot 2 only and answers null for the others. It writes nothing to the log, so asking for
// names does not disturb the exact comparisons.
symbol *storage_slotname(Storage *, t_atom_long n) { return n == 2 ? gensym("soft") : nullptr; }

// Boxes are 20 wide, so the tests' x values of 10, 40 and 70 keep them from overlapping.
std::string uiBox(const char *id, double x = 10)
{
    return R"({"box":{"kivclass":"kivtest_presetui","id":")" + std::string(id) + R"(","patching_rect":[)" +
           std::to_string(x) + R"(,100,20,20]}})";
}
// The text goes into the JSON without escaping, so it must not contain quotes or backslashes.
std::string objBox(const char *id, const char *text)
{
    return R"({"box":{"kivclass":"newobj","id":")" + std::string(id) + R"(","text":")" + text + "\"}}";
}
// The extra text lands inside the box object right after patching_rect, so it has to begin with a
// comma.
std::string presetBox(const char *id, const char *extra = "")
{
    return R"({"box":{"kivclass":"preset","id":")" + std::string(id) +
           R"(","patching_rect":[0,0,100,40])" + extra + "}}";
}
std::string line(const char *from, int out, const char *to, int in)
{
    return R"({"patchline":{"source":[")" + std::string(from) + "\"," + std::to_string(out) +
           R"(],"destination":[")" + to + "\"," + std::to_string(in) + "]}}";
}

// Fixture that builds patchers from JSON and frees them after each test. Its helpers address boxes
// by the id given in that JSON.
class PresetBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        jsonwriter_initclass();
        jpreset_initclass();
        // The second call makes each test run with a repeated initialisation, which must do no
        // harm.
        jpreset_initclass();
        pack_initclass();
        // Class registration outlives a single test, so it is done once for the process.
        if (!s_ui) {
            s_ui = class_new("kivtest_presetui", as_method(ui_new), as_method(ui_free), sizeof(UiBox), nullptr,
                             A_GIMME, 0);
            // ui_new returns null without a dictionary, so the class must be marked as taking one.
            s_ui->c_flags |= class_flag_dictionary_args;
            jbox_initclass(s_ui, 0);
            // The attribute reads and writes the field directly, so a patcher file may set "mode"
            // and a test may assign x->mode with the same effect.
            class_addattr(s_ui, attr_offset_new("mode", gensym("long"), 0, nullptr, nullptr, offsetof(UiBox, mode)));
            class_addmethod(s_ui, as_method(ui_int), "int", A_LONG, 0);
            class_addmethod(s_ui, as_method(ui_both), "both", A_GIMME, 0);
            class_addmethod(s_ui, as_method(ui_preset), "preset", 0);
            class_register(CLASS_BOX, s_ui);
            s_logc = class_new("kivtest_presetlog", as_method(log_new), nullptr, sizeof(LogBox), nullptr, A_GIMME, 0);
            class_addmethod(s_logc, as_method(log_any), "anything", A_GIMME, 0);
            class_addmethod(s_logc, as_method(log_any), "list", A_GIMME, 0);
            class_addmethod(s_logc, as_method(log_int), "int", A_LONG, 0);
            class_register(CLASS_BOX, s_logc);
            s_storage = class_new("kivtest_presetstorage", as_method(storage_new), nullptr, sizeof(Storage), nullptr,
                                  A_GIMME, 0);
            for (const char *sel : {"store", "delete", "read", "write"})
                class_addmethod(s_storage, as_method(storage_any), sel, A_GIMME, 0);
            class_addmethod(s_storage, as_method(storage_int), "int", A_LONG, 0);
            class_addmethod(s_storage, as_method(storage_usedslotlist), "usedslotlist", A_CANT, 0);
            class_addmethod(s_storage, as_method(storage_slotname), "slotname_get", A_CANT, 0);
            class_register(CLASS_BOX, s_storage);
        }
        s_log.clear();
    }
    void TearDown() override { patchers.freeAll(); }
    // Deleting a box can leave the patcher still holding it, so the held boxes are freed at once;
    // pointers to the box are dead afterwards. A failed ASSERT here leaves only this helper, not
    // the calling test.
    static void removeBox(t_object *p, const char *id)
    {
        t_object *b = patcherprobe::boxWithId(p, id);
        ASSERT_NE(b, nullptr) << id;
        jpatcher_deleteobj(p, b);
        jpatcher_freeheldboxes(p);
    }

    // Joins the pieces into one patcher file and loads it. A patcher that could be made is tracked
    // for TearDown, and null is passed on to the caller otherwise.
    t_object *load(const std::vector<std::string> &boxes, const std::vector<std::string> &lines = {})
    {
        std::string json = R"({"patcher":{"boxes":[)";
        for (size_t i = 0; i < boxes.size(); ++i)
            json += (i ? "," : "") + boxes[i];
        json += R"(],"lines":[)";
        for (size_t i = 0; i < lines.size(); ++i)
            json += (i ? "," : "") + lines[i];
        json += "]}}";
        t_dictionary *d = patcherprobe::dictFromJson(json);
        t_object *inner = nullptr;
        dictionary_getdictionary(d, gensym("patcher"), &inner);
        t_atom a;
        atom_setobj(&a, inner);
        t_object *p = jpatcher_new(gensym("jpatcher"), 1, &a);
        // The source dictionary goes as soon as the patcher exists, taking the inner one with it.
        // Anything a box wants to keep from its saved data must have been copied by now.
        object_free(d);
        if (p)
            patchers.push_back(p);
        return p;
    }
    static t_object *obj(t_object *p, const char *id) { return patcherprobe::objectWithId(p, id); }
    static UiBox *ui(t_object *p, const char *id) { return reinterpret_cast<UiBox *>(obj(p, id)); }
    static void send(t_object *x, const char *sel, t_atom_long n) { object_method_long(x, gensym(sel), n, nullptr); }
    static void sendText(t_object *x, const char *sel, const std::string &args)
    {
        std::vector<t_atom> av = kiv::probe::atomsOf(args);
        object_method_typed(x, gensym(sel), long(av.size()), av.data(), nullptr);
    }
    // The JSON of the box's dictionary as "jsave" writes it.
    static std::string saved(t_object *preset)
    {
        // Saves into a dictionary of its own and frees it before returning. Calling this therefore
        // also tests that releasing a saved box frees nothing that belongs to others.
        t_dictionary *d = dictionary_new();
        jpreset_jsave(preset, d);
        std::string text = patcherprobe::dictToJson(d);
        object_free(d);
        return text;
    }
    // Listens on the preset's number outlets; outlet i logs as "TAG<i>".
    void listen(t_object *x, const char *tag)
    {
        // Outlet 1 reports a recalled slot and outlet 3 a stored one, so with the tag "out" they
        // log as "out1: 2" and "out3: 2". Outlets 0 and 2 are the include and exclude outlets.
        for (long i : {1, 3}) {
            t_atom a;
            atom_setsym(&a, gensym((std::string(tag) + std::to_string(i)).c_str()));
            t_object *l = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("kivtest_presetlog"), 1, &a));
            ears.push_back(l);
            outlet_add(outlet_nth(x, i), l);
        }
    }
    patcherprobe::Patchers patchers;
    std::vector<t_object *> ears;

public:
    // Runs after TearDown, which has already freed the patchers. The listeners thus outlive the
    // outlets connected to them, and no live outlet is left pointing at a freed object.
    ~PresetBox() override
    {
        for (t_object *e : ears)
            object_free(e);
    }
};




TEST_F(PresetBox, IncludeOutletStoresOnlyWhatItReaches)
{
    // A pack on the include outlet; an interface box on the exclude outlet
    // and another nowhere: only the pack is stored.
    t_object *p = load({presetBox("pr"), objBox("pk", "pack 0 0"), uiBox("a"), uiBox("b", 40),
                        objBox("out", "kivtest_presetlog pack")},
                       {line("pr", 0, "pk", 0), line("pr", 2, "a", 0), line("pk", 0, "out", 0)});
    ASSERT_NE(p, nullptr);
    t_object *pr = obj(p, "pr"), *pk = obj(p, "pk");
    ASSERT_TRUE(pr && pk);
    // 4294967297 is 2^32 + 1, which would come back as 1 if the value passed through 32 bits.
    sendText(pk, "list", "5 4294967297");
    send(pr, "store", 1);
    // Replaces the pack's contents, so the old numbers can only come from the slot.
    sendText(pk, "list", "1 2");
    ui(p, "b")->v = 9;
    s_log.clear();
    send(pr, "int", 1);
    // Interface boxes log when they are recalled, so the missing "a both" and "b both" show that
    // neither was stored.
    EXPECT_EQ(s_log, (std::vector<std::string>{"pack: list 5 4294967297"}));
    EXPECT_EQ(jpreset_getcurrent(pr), 1);
}

TEST_F(PresetBox, WalkStoresInterfaceBoxesButNotExcludedObjectBoxesOrSubpatchers)
{
    t_object *p = load({presetBox("pr"), uiBox("a"), uiBox("b", 40), uiBox("c", 70), objBox("pk", "pack 0 0")},
                       {line("pr", 2, "c", 0)});
    ASSERT_NE(p, nullptr);
    t_object *pr = obj(p, "pr");
    // 2^53 + 1 is the first whole number a double cannot hold, so a detour through floating point
    // would show as 2^53.
    ui(p, "a")->v = (t_atom_long(1) << 53) + 1;
    // The sum is not exactly 0.3 and needs 17 significant digits, so a value rounded to a short
    // decimal would fail the exact comparison.
    ui(p, "a")->f = 0.1 + 0.2;
    ui(p, "b")->mode = 1;
    ui(p, "b")->v = -(t_atom_long(1) << 40);
    ui(p, "c")->v = 3;
    send(pr, "store", 2);
    // Zeroed after the store, so a nonzero value afterwards must have been recalled, and box c,
    // which is not stored, has to stay at 0.
    ui(p, "a")->v = ui(p, "b")->v = ui(p, "c")->v = 0;
    ui(p, "a")->f = 0;
    s_log.clear();
    send(pr, "int", 2);
    EXPECT_EQ(ui(p, "a")->v, (t_atom_long(1) << 53) + 1);
    EXPECT_EQ(ui(p, "a")->f, 0.1 + 0.2) << "doubles come back exact";
    EXPECT_EQ(ui(p, "b")->v, -(t_atom_long(1) << 40));
    EXPECT_EQ(ui(p, "c")->v, 0) << "the box on the exclude outlet is not stored";
    // Sorted because the order in which the walk visits boxes is not part of what is tested.
    std::sort(s_log.begin(), s_log.end());
    EXPECT_EQ(s_log, (std::vector<std::string>{"a both", "b int -1099511627776"}));
}

TEST_F(PresetBox, SlotNumbersClearAndClearall)
{
    t_object *p = load({presetBox("pr"), uiBox("a")});
    t_object *pr = obj(p, "pr");
    listen(pr, "out");
    ui(p, "a")->v = 7;

    // Storing slot 5 in an empty box extends the list to five. The states used below are 0
    // pressed, 1 current, 2 stored and 3 empty, so slots 1 to 4 are 3. Slot 5 is 2, as storing a
    // numbered slot does not make it current.
    send(pr, "store", 5);
    EXPECT_EQ(jpreset_getslotcount(pr), 5);
    for (long n = 1; n <= 4; ++n)
        EXPECT_EQ(jpreset_getstate(pr, n), 3) << n;
    EXPECT_EQ(jpreset_getstate(pr, 5), 2);
    // Empty slots are left out of the saved data, although they count towards the list's length.
    EXPECT_EQ(saved(pr).find("\"number\" : 1,"), std::string::npos);

    // Out of range: ignored without a message; empty slots recall nothing.
    send(pr, "store", 2049);
    send(pr, "store", -1);
    send(pr, "clear", -2);
    send(pr, "clear", 2049);
    EXPECT_EQ(jpreset_getslotcount(pr), 5);
    s_log.clear();
    // Four ways to recall nothing: 0 while no slot is current, 3 an empty slot, 6 beyond the list,
    // -4 below it. The listeners are connected, so no number may be reported either.
    for (t_atom_long n : {0, 3, 6, -4})
        send(pr, "int", n);
    EXPECT_TRUE(s_log.empty());

    // store 0 with no current slot stores slot 1, which becomes current.
    send(pr, "store", 0);
    EXPECT_EQ(jpreset_getcurrent(pr), 1);
    EXPECT_EQ(jpreset_getstate(pr, 1), 1);
    s_log.clear();
    // The fraction is cut off, not rounded: 5.9 recalls slot 5. This also makes slot 5 current for
    // the steps that follow.
    object_method_double(pr, gensym("float"), 5.9, nullptr);
    EXPECT_EQ(s_log, (std::vector<std::string>{"a both", "out1: 5"}));
    s_log.clear();
    sendText(pr, "list", "1 2 3");
    object_method(pr, gensym("bang"));
    // The list's own values are ignored. Unlike a recall by number, neither message reports the
    // slot from outlet 1.
    EXPECT_EQ(s_log, (std::vector<std::string>{"a both", "a both"})) << "list and bang recall the current slot";

    send(pr, "clear", 0); // the current slot, 5
    EXPECT_EQ(jpreset_getcurrent(pr), 0);
    EXPECT_EQ(jpreset_getstate(pr, 5), 3);
    // Slot 1 was current before the float message and has since gone back to plain stored.
    // Clearing slot 5 leaves it alone.
    EXPECT_EQ(jpreset_getstate(pr, 1), 2);
    object_method(pr, gensym("clearall"));
    EXPECT_EQ(jpreset_getstate(pr, 1), 3);
    EXPECT_EQ(jpreset_getslotcount(pr), 5) << "the list never shrinks";
    // With no slot stored, the key itself is absent instead of being an empty array.
    EXPECT_EQ(saved(pr).find("preset_data"), std::string::npos);
}

TEST_F(PresetBox, SavedSlotsComeBackByIdAndSkipRemovedBoxes)
{
    t_object *p = load({presetBox("pr"), uiBox("a"), uiBox("b", 40)});
    t_object *pr = obj(p, "pr");
    // 2^62 and one third check that integers and doubles survive the trip through JSON text as
    // well as the one through memory.
    ui(p, "a")->v = t_atom_long(1) << 62;
    ui(p, "a")->f = 1.0 / 3.0;
    ui(p, "b")->v = 11;
    send(pr, "store", 3);
    const std::string json = patcherprobe::patcherJson(p);
    EXPECT_NE(json.find("\"preset_data\""), std::string::npos) << json;

    // Reloaded, then box b removed before the first recall.
    t_object *q = patcherprobe::patcherFromJson(json);
    ASSERT_NE(q, nullptr);
    // patcherFromJson does not register the patcher with the fixture, so it is added here to be
    // freed with the rest.
    patchers.push_back(q);
    removeBox(q, "b");
    t_object *qpr = obj(q, "pr");
    ASSERT_NE(qpr, nullptr);
    // The slot still counts as stored, although one of the two boxes it describes is gone.
    EXPECT_EQ(jpreset_getstate(qpr, 3), 2);
    s_log.clear();
    send(qpr, "int", 3);
    EXPECT_EQ(s_log, (std::vector<std::string>{"a both"}));
    EXPECT_EQ(ui(q, "a")->v, t_atom_long(1) << 62);
    EXPECT_EQ(ui(q, "a")->f, 1.0 / 3.0);
    EXPECT_NE(saved(qpr).find("<invalid>"), std::string::npos) << "the removed box is written as invalid";
}

TEST_F(PresetBox, FreedObjectsAreNeverTouched)
{
    // The slot keeps the freed box's entry; the recall skips it and runs the rest.
    t_object *p = load({presetBox("pr"), uiBox("a"), uiBox("b", 40)});
    t_object *pr = obj(p, "pr");
    send(pr, "store", 1);
    removeBox(p, "a");
    // A new box of the same class, likely at the freed address.
    t_object *c = newobject_sprintf(p, "@kivclass kivtest_presetui @id c");
    (void)c;
    s_log.clear();
    send(pr, "int", 1);
    // An entry matched by address alone could reach the new box and log "c both".
    EXPECT_EQ(s_log, (std::vector<std::string>{"b both"}));
}

TEST_F(PresetBox, ObjectsReportedAsValuesStayTheirOwners)
{
    s_heldObject = kivtest::newCountedObject();
    ASSERT_NE(s_heldObject, nullptr);
    // Reset after the object is made, so that only frees from here on are counted.
    kivtest::countedFrees() = 0;
    t_object *p = load({presetBox("pr"), uiBox("a")});
    t_object *pr = obj(p, "pr");
    ui(p, "a")->mode = 2;
    send(pr, "store", 1);
    // Saved with the patcher, then that dictionary freed: the object is not its.
    saved(pr);
    EXPECT_EQ(kivtest::countedFrees(), 0) << "the saved dictionary freed an object the box reported";
    // The slot must be present in the file. Otherwise the unchanged free count would prove nothing
    // about saving objects.
    EXPECT_EQ(patcherprobe::patcherJson(p).find("preset_data") == std::string::npos, false);
    EXPECT_EQ(kivtest::countedFrees(), 0);
    // The test still owns the object. A count of exactly 1 shows that neither the box nor a saved
    // dictionary released it earlier.
    object_free(s_heldObject);
    EXPECT_EQ(kivtest::countedFrees(), 1);
    // The pointer is static, so it must not dangle into later tests.
    s_heldObject = nullptr;
}

TEST_F(PresetBox, DamagedSavedDataIsRefused)
{
    // An entry is its length, box id, class, selector and arguments, and the length counts itself:
    // 5, "a", "kivtest_presetui", "int", 4 is five atoms. In the case with a trailing 3, that atom
    // begins a second entry that is too short, and the sound first entry is refused with it: a
    // slot is restored whole or not at all.
    struct Case {
        const char *data;
        bool restored;
    } cases[] = {
        {"5, \"a\", \"kivtest_presetui\", \"int\", 4", true},
        {"0", false},                                          // length 0 never advances
        {"2, \"a\", \"x\"", false},                            // shorter than four
        {"9, \"a\", \"kivtest_presetui\", \"int\", 4", false}, // past the end
        {"5, \"a\", \"kivtest_presetui\", \"int\", 4, 3", false},
        {"5, 7, \"kivtest_presetui\", \"int\", 4", false}, // no box id
        // An object among the arguments belongs to the box dictionary, which
        // is freed once the patcher is loaded: kept, it would dangle.
        {"5, \"a\", \"kivtest_presetui\", \"int\", {\"k\" : 1}", false},
    };
    for (const Case &c : cases) {
        const std::string box = presetBox("pr", (std::string(R"(,"preset_data":[{"number":4,"data":[)") + c.data +
                                                 "]}]")
                                                    .c_str());
        t_object *p = load({box, uiBox("a")});
        ASSERT_NE(p, nullptr) << c.data;
        t_object *pr = obj(p, "pr");
        ASSERT_NE(pr, nullptr) << c.data;
        EXPECT_EQ(jpreset_isstored(pr, 4), c.restored) << c.data;
        s_log.clear();
        send(pr, "int", 4);
        // A refused slot must recall nothing, and a restored one must reach the box with its value
        // of 4.
        EXPECT_EQ(s_log, c.restored ? std::vector<std::string>{"a int 4"} : std::vector<std::string>{}) << c.data;
        // Saving must also cope with a box whose data was refused; the text itself is not checked.
        saved(pr);
    }
}

TEST_F(PresetBox, LegacyListsConvertOnLoadbang)
{
    t_object *p = load({uiBox("a"), uiBox("b", 40)});
    ASSERT_NE(p, nullptr);
    // Entries name boxes by their index in the box list as it is at the
    // loadbang, once the preset box is in it too (new boxes go first).
    std::string ia, ib;
    // The preset box is created later and goes to the front, moving each box back by one place,
    // hence i + 1. The patcher holds just these two boxes, so an id other than "a" must be "b".
    for (long i = 0; i < jpatcher_getcount(p); ++i) {
        symbol *id = jbox_get_id(jpatcher_getnthobject(p, i));
        (id == gensym("a") ? ia : ib) = std::to_string(i + 1);
    }
    // Box 7 does not exist and a short entry is dropped; a run without ";"
    // goes on in the next append.
    ASSERT_NE(vpreset_new(0), nullptr);
    // The legacy object binds itself to "#X", where the next preset box picks it up.
    t_object *v = gensym("#X")->thing;
    ASSERT_NE(v, nullptr);
    // Each append starts with the slot number and a 0, then lists entries of a box index, three
    // numbers, a selector and arguments.
    sendText(v, "append", "2 0 " + ia + " 0 0 0 int 42 ; 7 0 0 0 int 5 ; 1 0 ; " + ib + " 0 0");
    // After its leading 2 0, this goes on with the unfinished entry: the index of b, 0 0 from
    // before and 0 int 43 from here make one complete entry.
    sendText(v, "append", "2 0 0 int 43 ;");
    t_object *pr = newobject_sprintf(p, "@kivclass preset @id pr @patching_rect 0 0 100 40");
    ASSERT_NE(pr, nullptr);
    // Confirms the position that the indexes above were computed for.
    ASSERT_EQ(jpatcher_getnthobject(p, 0), pr);
    // The new box has taken the data and cleared the binding, so a further preset box cannot pick
    // it up again.
    EXPECT_EQ(gensym("#X")->thing, nullptr);
    // The slot already shows as stored before the loadbang that turns its indexes into boxes.
    EXPECT_EQ(jpreset_getstate(pr, 2), 2);
    object_method(pr, gensym("loadbang"));
    s_log.clear();
    send(pr, "int", 2);
    EXPECT_EQ(s_log, (std::vector<std::string>{"a int 42", "b int 43"}));
}

TEST_F(PresetBox, WriteOneSlotAndReadLeavesOthers)
{
    const fs::path dir = fs::path(kivtest::tempHome()) / "presetfiles";
    fs::create_directories(dir);
    const std::string file = (dir / "three.kivpresets").string();
    t_object *p = load({presetBox("pr"), uiBox("a")});
    t_object *pr = obj(p, "pr");
    for (t_atom_long n : {1, 3, 4}) {
        ui(p, "a")->v = n * 10;
        send(pr, "store", n);
    }
    // The leading number selects a single slot; the file must hold 3 but neither 1 nor 4.
    sendText(pr, "write", "3 " + file);
    t_dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read(file.c_str(), 0, &d), 0);
    std::string text = patcherprobe::dictToJson(d);
    object_free(d);
    EXPECT_NE(text.find("\"number\" : 3"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"number\" : 1"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"number\" : 4"), std::string::npos) << text;

    // A file naming slots 2 and 7 into a box holding 1, 3 and 4.
    const std::string two = (dir / "two.kivpresets").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read.
    std::ofstream(two) << R"({"preset_data":[{"number":2,"data":[5,"a","kivtest_presetui","int",22]},)"
                       << R"({"number":7,"data":[5,"a","kivtest_presetui","int",77]}]})";
    // Reading adds the file's slots to those in the box. Slots 1, 3 and 4 stay, and the list grows
    // to reach 7, with 5 still empty.
    sendText(pr, "read", two);
    for (long n : {1, 2, 3, 4, 7})
        EXPECT_EQ(jpreset_isstored(pr, n), 1) << n;
    EXPECT_EQ(jpreset_isstored(pr, 5), 0);
    s_log.clear();
    for (t_atom_long n : {1, 2, 7})
        send(pr, "int", n);
    // The selectors tell the sources apart: slot 1 was stored from the box itself and uses "both",
    // while the slots from the file carry "int".
    EXPECT_EQ(s_log, (std::vector<std::string>{"a both", "a int 22", "a int 77"}));

    kivtest::PostCapture cap;
    sendText(pr, "read", (dir / "missing.kivpresets").string());
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"preset: file " + (dir / "missing.kivpresets").string() +
                                                     " not found"}));
    // "name" filters by file type: a JSON file is not a 'TEXT' one.
    cap.clear();
    // The file that has just loaded is now reported as not found, because the filter hides it.
    sendText(pr, "name", "TEXTfiles");
    sendText(pr, "read", two);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"preset: file " + two + " not found"}));
    cap.clear();
    // Without an argument the filter returns to its default, and the same file loads without a
    // message.
    object_method_typed(pr, gensym("name"), 0, nullptr, nullptr); // the default filter again
    sendText(pr, "read", two);
    EXPECT_TRUE(cap.texts().empty());
}

TEST_F(PresetBox, MouseStoresRecallsAndClears)
{
    t_object *p = load({presetBox("pr"), uiBox("a")});
    t_object *pr = obj(p, "pr");
    listen(pr, "out");
    ui(p, "a")->v = 5;
    // The method is fetched and cast to its true signature because it takes the point by value,
    // which the untyped call with pointer arguments cannot carry. The modifier value 2 is shift
    // and 8 is option.
    auto mouse = [&](const char *what, double x, double y, long mods) {
        t_pt pt{x, y};
        method m = object_getmethod(pr, gensym(what));
        ASSERT_NE(m, nullptr) << what;
        reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long)>(m)(pr, nullptr, pt, mods);
    };
    // Slot 2 at (15, 3): a click on it while empty does nothing.
    s_log.clear();
    // With a margin and spacing of 3 and bubbles of 9, slot 2 begins at 3 + 9 + 3 = 15, so (17, 6)
    // lies inside it.
    mouse("mousedown", 17, 6, 0);
    mouse("mouseup", 17, 6, 0);
    EXPECT_TRUE(s_log.empty());
    // Shift-click: clicked colours until mouse-up, then stored and reported.
    mouse("mousedown", 17, 6, 2);
    // State 0 is the pressed look. The log is still empty here, as the work is done on release.
    EXPECT_EQ(jpreset_getstate(pr, 2), 0);
    EXPECT_TRUE(s_log.empty());
    mouse("mouseup", 17, 6, 2);
    EXPECT_EQ(s_log, (std::vector<std::string>{"out3: 2"}));
    // Stored but not current: only the recall further down makes it 1.
    EXPECT_EQ(jpreset_getstate(pr, 2), 2);
    // Click recalls and reports.
    s_log.clear();
    // Storing reports from outlet 3 only and logs nothing from the box, whereas a recall produces
    // both the box's entry and outlet 1.
    ui(p, "a")->v = 0;
    mouse("mousedown", 17, 6, 0);
    EXPECT_EQ(jpreset_getstate(pr, 2), 0);
    mouse("mouseup", 17, 6, 0);
    EXPECT_EQ(s_log, (std::vector<std::string>{"a both", "out1: 2"}));
    EXPECT_EQ(jpreset_getstate(pr, 2), 1);
    // Shift-option-click on the current slot clears it.
    mouse("mousedown", 17, 6, 2 | 8);
    mouse("mouseup", 17, 6, 2 | 8);
    EXPECT_EQ(jpreset_getstate(pr, 2), 3);
    EXPECT_EQ(jpreset_getcurrent(pr), 0);
}

TEST_F(PresetBox, LinkedStorageObjectGetsTheWork)
{
    t_object *p = load({presetBox("pr"), uiBox("a"),
                        R"({"box":{"kivclass":"newobj","id":"sb","text":"kivtest_presetstorage","varname":"st"}})"});
    t_object *pr = obj(p, "pr");
    listen(pr, "out");
    // A local slot to start with, so that the loop after linking can show it has been cleared.
    send(pr, "store", 1);
    object_attr_setsym(pr, gensym("pattrstorage"), gensym("st"));
    // The link is made from the queue, not by the attribute setter, so it exists only after this
    // call.
    sched_dequeue();
    EXPECT_EQ(s_log, (std::vector<std::string>{"storage: usedslotlist"}));
    // Linking clears the local slots; the storage's used slots show as stored.
    for (long n = 1; n <= 5; ++n)
        EXPECT_EQ(jpreset_isstored(pr, n), n == 2 || n == 5) << n;

    s_log.clear();
    send(pr, "store", 3);
    send(pr, "int", 2);
    send(pr, "clear", 5);
    object_method(pr, gensym("clearall"));
    sendText(pr, "write", "3 elsewhere.json");
    sendText(pr, "read", "elsewhere.json");
    // Both clear messages arrive as "delete", with the slot number for one slot and without
    // arguments for the lot. Only the recall is answered from the preset box's own outlet.
    EXPECT_EQ(s_log, (std::vector<std::string>{"storage: store 3", "storage: int 2", "out1: 2", "storage: delete 5",
                                               "storage: delete", "storage: write 3 elsewhere.json",
                                               "storage: read elsewhere.json"}));
    EXPECT_EQ(ui(p, "a")->v, 0) << "a linked box recalls nothing itself";
    // The name of the storage object is saved in place of slot data, since the slots belong to
    // that object.
    EXPECT_NE(saved(pr).find("\"pattrstorage\" : \"st\""), std::string::npos) << saved(pr);
    EXPECT_EQ(saved(pr).find("preset_data"), std::string::npos);

    // "slot_modified" from the storage's box relinks.
    s_log.clear();
    // The notice is sent from the box around the storage object, hence boxWithId and not obj,
    // which gives the object inside.
    object_notify(patcherprobe::boxWithId(p, "sb"), gensym("slot_modified"), nullptr);
    EXPECT_EQ(s_log, (std::vector<std::string>{"storage: usedslotlist"}));

    // A name no box answers leaves the box unlinked with its slots cleared.
    object_attr_setsym(pr, gensym("pattrstorage"), gensym("nobody"));
    sched_dequeue();
    // Cleared after the queue has run, so that only the effect of the store is seen.
    s_log.clear();
    send(pr, "store", 4);
    EXPECT_TRUE(s_log.empty());
    // The slots mirrored from the storage object are gone, while a store is kept in the box again.
    EXPECT_EQ(jpreset_isstored(pr, 2), 0);
    EXPECT_EQ(jpreset_isstored(pr, 4), 1);
}

TEST_F(PresetBox, HoveredSlotLabelFollowsShowtrack)
{
    // Bubbles of 24 in a 100 x 80 box: slot 5 is the second of the second
    // row, at (30, 30), and its label (11 points: 18 pixels high here) fits
    // inside it, on the box's background colour.
    t_object *p = load({R"({"box":{"kivclass":"preset","id":"pr","patching_rect":[0,0,100,80],"bubblesize":24}})"});
    // Three columns fit, as 3 + 3 * 27 = 84 is within 100 and a fourth would need more. Slot 5 is
    // therefore column 2 of row 2, at 3 + 24 + 3 = 30 in both directions.
    t_object *pr = obj(p, "pr");
    send(pr, "store", 5);
    method move = object_getmethod(pr, gensym("mousemove"));
    ASSERT_NE(move, nullptr);
    // The hover point lies inside the bubble and stays set for both paintings, so the attribute
    // alone decides whether the label appears.
    reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long)>(move)(pr, nullptr, t_pt{40, 40}, 0);
    for (long showtrack : {1, 0}) {
        object_attr_setlong(pr, gensym("showtrack"), showtrack);
        t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 80);
        t_jgraphics *g = jgraphics_create(s);
        jpreset_paintto(pr, g, 100, 80);
        // The context is released before the pixels are read from the surface.
        jgraphics_destroy(g);
        t_jrgba corner{};
        // The outermost corner of the bubble's square is covered by the label's background but
        // stays clear when only the bubble is drawn.
        jgraphics_image_surface_get_pixel(s, 30, 30, &corner);
        if (showtrack) {
            EXPECT_NEAR(corner.red, .94, 0.02);
            EXPECT_GT(corner.alpha, 0.95);
        } else {
            EXPECT_LT(corner.alpha, 0.05) << "no label without showtrack";
        }
        jgraphics_surface_destroy(s);
    }
}

TEST_F(PresetBox, LegacyBoxArgumentsGiveTheOlderBubbleGeometry)
{
    t_object *p = load({uiBox("a")});
    t_dictionary *d = dictionary_new();
    // The patcher remains the fixture's to free, so the dictionary, which is freed below, must
    // only refer to it.
    dictionary_appendobject_flags(d, gensym("#P"), p, 1);
    // The dictionary comes first and the four old-style numbers follow as x, y, width and height;
    // the width of 60 is checked below.
    std::vector<t_atom> av(1);
    atom_setobj(av.data(), d);
    for (t_atom a : kiv::probe::atomsOf("30 40 60 30"))
        av.push_back(a);
    auto *x = static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym("preset"), long(av.size()), av.data()));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, gensym("bubblesize")), 8);
    EXPECT_EQ(object_attr_getlong(x, gensym("margin")), 4);
    EXPECT_EQ(object_attr_getlong(x, gensym("spacing")), 2);
    EXPECT_EQ(reinterpret_cast<t_jbox *>(x)->patching_rect.width, 60);
    // This box was made by the test itself and belongs to no tracked list, so it is freed here,
    // before its dictionary and patcher.
    object_free(x);
    object_free(d);
    // A new box keeps the current geometry.
    t_object *q = load({presetBox("pr")});
    EXPECT_EQ(object_attr_getlong(obj(q, "pr"), gensym("bubblesize")), 9);
    EXPECT_EQ(object_attr_getlong(obj(q, "pr"), gensym("margin")), 3);
}

TEST(PresetGeometry, GridAndPointToSlot)
{
    long cols = 0, rows = 0;
    // Each bubble takes 9 + 3 = 12 after a margin of 3. Eight columns reach 3 + 96 = 99 within
    // 100, and three rows reach 3 + 36 = 39 within 40.
    jpreset_grid(100, 40, 9, 3, 3, &cols, &rows);
    EXPECT_EQ(cols, 8);
    EXPECT_EQ(rows, 3);
    double x = 0, y = 0;
    // Slots count from 1 along the rows. With eight columns, slot 9 opens the second row, at x = 3
    // and y = 3 + 12 = 15.
    jpreset_slotorigin(9, cols, 9, 3, 3, &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 15);
    // One bubble with its margin needs 3 + 9 = 12, more than the width of 10, so the product of
    // columns and rows must be 0.
    jpreset_grid(10, 40, 9, 3, 3, &cols, &rows);
    EXPECT_EQ(cols * rows, 0) << "too narrow for one column";
    // Points outside the grid go to the nearest slot: (99, 39) would be column 9 of row 4 and
    // becomes column 8 of row 3, slot 24. The gap after a bubble belongs to that bubble, so (14,
    // 14) is still slot 1 while (15, 15) is column 2 of row 2, slot 10.
    struct Case {
        double px, py;
        long slot;
    } cases[] = {
        {1, 1, 1},    {5, 5, 1},   {16, 5, 2},   {1, 20, 9},  // the left margin maps to column 1
        {99, 5, 8},   {99, 39, 24}, {5, 39, 17}, // past the last column and below the last row
        {14, 14, 1},  {15, 15, 10}, {-5, -5, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jpreset_pt2slot(100, 40, 9, 3, 3, c.px, c.py), c.slot) << c.px << "," << c.py;
}

TEST(PresetGeometry, LabelRectangles)
{
    // The inputs are the bubble's position and size, the label's size, the box's size and the
    // spacing. A bubble at 3 puts its label at 3 + 9 + 3 = 15. At 75 the right side would end at
    // 87 + 20 = 107, past 100, so the label goes left to 75 - 3 - 20 = 52. At y = 30 a height of
    // 13 would pass 40, so y becomes 27.
    struct Case {
        double x, y, s, lw, lh, w, h, sp;
        t_rect want;
        long flags;
    } cases[] = {
        // Fits in the bubble: the bubble's own square.
        {30, 3, 20, 7, 13, 100, 40, 3, {30, 3, 20, 20}, 0},
        // Fits in a bubble-sized square beside it: right, or left near the right edge.
        {3, 3, 9, 8, 8, 100, 40, 3, {15, 3, 9, 9}, 0},
        {87, 3, 9, 8, 8, 100, 40, 3, {75, 3, 9, 9}, 0},
        // Wider than the bubble: beside it, one line.
        {3, 3, 9, 20, 13, 100, 40, 3, {15, 3, 20, 13}, 3},
        {75, 27, 9, 20, 13, 100, 40, 3, {52, 27, 20, 13}, 3},
        // Would start left of x = 5: the wider side takes it.
        {15, 3, 9, 200, 13, 100, 40, 3, {27, 3, 71, 13}, 3},
        {80, 3, 9, 200, 13, 100, 40, 3, {2, 3, 75, 13}, 3},
        // Below the box: pulled up.
        {3, 30, 9, 20, 13, 100, 40, 3, {15, 27, 20, 13}, 3},
    };
    for (const Case &c : cases) {
        t_rect r{};
        // Starts at a value that no case expects, so a call that leaves the flags unset is
        // noticed.
        long flags = -1;
        jpreset_labelrect(c.x, c.y, c.s, c.lw, c.lh, c.w, c.h, c.sp, &r, &flags);
        EXPECT_EQ(r.x, c.want.x) << c.x << "," << c.y << " " << c.lw;
        EXPECT_EQ(r.y, c.want.y) << c.x << "," << c.y << " " << c.lw;
        EXPECT_EQ(r.width, c.want.width) << c.x << "," << c.y << " " << c.lw;
        EXPECT_EQ(r.height, c.want.height) << c.x << "," << c.y << " " << c.lw;
        EXPECT_EQ(flags, c.flags) << c.x << "," << c.y << " " << c.lw;
    }
}

TEST_F(PresetBox, PaintsBubblesInTheirStateColours)
{
    t_object *p = load({presetBox("pr"), uiBox("a")});
    t_object *pr = obj(p, "pr");
    send(pr, "store", 2);
    send(pr, "store", 3);
    // Recalling slot 3 makes it current, which gives the picture one bubble in each of the states
    // empty, stored and active.
    send(pr, "int", 3);
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 40);
    ASSERT_NE(s, nullptr);
    t_jgraphics *g = jgraphics_create(s);
    ASSERT_NE(g, nullptr);
    jpreset_paintto(pr, g, 100, 40);
    jgraphics_destroy(g);
    // Bubble centres (7.5, 7.5), (19.5, 7.5), (31.5, 7.5): slot 1 empty,
    // slot 2 stored, slot 3 active; gradients are at their middle there.
    auto at = [&](int x, int y) {
        t_jrgba c{};
        jgraphics_image_surface_get_pixel(s, x, y, &c);
        return c;
    };
    // Allows 0.05 per channel for the blending of the gradient, and wants a nearly opaque pixel so
    // that an unpainted one cannot match.
    auto near = [](const t_jrgba &c, double r, double g, double b) {
        return std::fabs(c.red - r) < 0.05 && std::fabs(c.green - g) < 0.05 && std::fabs(c.blue - b) < 0.05 &&
               c.alpha > 0.95;
    };
    // The third row ends at 3 + 2 * 12 + 9 = 36, so the sample at y = 38 lies below the bubbles.
    t_jrgba empty = at(7, 7), stored = at(19, 7), active = at(31, 7), gap = at(50, 38);
    EXPECT_TRUE(near(empty, .83, .83, .83)) << empty.red << " " << empty.green << " " << empty.blue;
    // Halfway between its end colours .8 and .41 the gradient is about .605.
    EXPECT_TRUE(near(stored, (.8 + .41) / 2, (.8 + .41) / 2, (.8 + .41) / 2)) << stored.red;
    EXPECT_TRUE(near(active, (.79 + .55) / 2, (.83 + .568) / 2, (1 + .82) / 2))
        << active.red << " " << active.green << " " << active.blue;
    EXPECT_LT(gap.alpha, 0.05) << "nothing painted outside the bubbles";
    // Top and bottom of the stored bubble follow the gradient's direction.
    EXPECT_GT(at(19, 4).red, at(19, 10).red);
    jgraphics_surface_destroy(s);
}

TEST(PresetReport, ValuesKeepTheirPrecisionAndNeedAStore)
{
    t_object probe{};
    // This test does not use the fixture, so it initialises the class itself.
    jpreset_initclass();
    void *buf = binbuf_new();
    ASSERT_NE(buf, nullptr);
    // Reports go to whatever buffer this symbol is bound to. The test binds its own, taking the
    // place of a preset box in the middle of a store.
    symbol *under = gensym("_preset");
    preset_int(&probe, 1); // nothing bound: nothing happens
    t_object *saved = under->thing;
    under->thing = static_cast<t_object *>(buf);
    t_object *o = static_cast<t_object *>(binbuf_new());
    preset_int(o, (t_atom_long(1) << 40) + 5);
    preset_set(o, -7);
    preset_store("ossxlf", o, gensym("thing"), gensym("go"), t_atom_long(-(t_atom_long(1) << 50)), 0.1);
    // Put back before the checks, because a failing ASSERT returns at once and would leave the
    // symbol bound to this test's buffer.
    under->thing = saved;
    std::vector<t_atom> atoms;
    long ti = 0, vo = 0;
    t_atom a;
    while (binbuf_getatom(buf, &ti, &vo, &a) == 0)
        atoms.push_back(a);
    // Three messages, each ended by a semicolon; "x" takes no value.
    ASSERT_EQ(atoms.size(), 16u);
    EXPECT_EQ(atoms[3].a_w.w_long, (t_atom_long(1) << 40) + 5);
    EXPECT_EQ(atoms[2].a_w.w_sym, gensym("int"));
    EXPECT_EQ(atoms[7].a_w.w_sym, gensym("set"));
    EXPECT_EQ(atoms[8].a_w.w_long, -7);
    EXPECT_EQ(atoms[13].a_w.w_long, -(t_atom_long(1) << 50));
    EXPECT_EQ(atoms[14].a_w.w_float, 0.1);
    object_free(o);
    object_free(buf);
}

} // namespace

} // namespace KIV_TEST_UNIT
