// Object defaults: named defaults from class registration and definition
// files, change notification, the user's defaults file, skins, "dumpclass",
// overrides and the per-patcher named defaults.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/defaults_internal.h"
#include "core/files/packages_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/defaults.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/json.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Tests the defaults object, which holds one attribute for each named default, called by class and
// attribute, such as "dtest_thing_mode". Registering a class made by makeThing, or reading
// definition files, creates these attributes; setMode changes one, and a Watcher attached to the
// object passes the change on to the boxes in g_boxes. The file tests write input, call
// defaults_startup, change values, call defaults_shutdown and read the JSON back. The registered
// classes, the global defaults instance and the two g_ vectors last for the whole process, so
// SetUp has to bring them back to a known state.
symbol *K(const char *s) { return gensym(s); }

// Attributes reach the fields through offsetof, so their types must match the declared ones: long
// for t_atom_long and four float64 for color. The object header comes first because the kernel
// treats a pointer to a Thing as a t_object.
struct Thing {
    t_object ob;
    t_atom_long mode;
    t_atom_long hidden;
    double color[4];
    // Only the late variant of the class has an attribute for this field.
    t_atom_long size;
};

// The class is looked up by the name the object is made under, so one constructor serves every
// class from makeThing. An unknown name gives null.
void *thing_new(symbol *s, long, t_atom *)
{
    t_class *c = class_findbyname(CLASS_NOBOX, s);
    return c ? object_alloc(c) : nullptr;
}

// Builds one of two shapes: the usual class with mode, hidden and color, or, when late is set, one
// with only size. The late one stands for a class that registers after definition files have
// already described it.
t_class *makeThing(const char *name, bool late = false)
{
    t_class *c = class_new(name, reinterpret_cast<method>(thing_new), nullptr, sizeof(Thing), nullptr, A_GIMME, 0);
    if (late) {
        class_addattr(c, attr_offset_new("size", K("long"), 0, nullptr, nullptr, offsetof(Thing, size)));
        class_attr_addattr_parse(c, "size", "defaultname", K("long"), 0, "5");
        class_attr_addattr_parse(c, "size", "label", K("symbol"), 0, "Width");
    } else {
        class_addattr(c, attr_offset_new("mode", K("long"), 0, nullptr, nullptr, offsetof(Thing, mode)));
        class_attr_addattr_parse(c, "mode", "defaultname", K("long"), 0, "3");
        class_attr_addattr_parse(c, "mode", "label", K("symbol"), 0, "Mode");
        class_addattr(c, attr_offset_new("hidden", K("long"), 0, nullptr, nullptr, offsetof(Thing, hidden)));
        class_attr_addattr_parse(c, "hidden", "defaultname", K("long"), 0, "1");
        // This attribute has a "defaultname" as well, so it tests that "nodefaultname" wins.
        class_attr_addattr_parse(c, "hidden", "nodefaultname", K("long"), 0, "1");
        class_addattr(
            c, attr_offset_array_new("color", K("float64"), 4, 0, nullptr, nullptr, 0, offsetof(Thing, color)));
        class_attr_addattr_parse(c, "color", "defaultname", K("float64"), 0, "0.25 0.5 0.75 1.");
    }
    // Registration comes last because that is when the named defaults are taken from the
    // attributes added above.
    class_register(CLASS_NOBOX, c);
    return c;
}

// Follows the defaults object's changes the way a patcher does.
struct Watcher {
    t_object ob;
};
// Holds borrowed pointers. A test must clear the vector before it frees its boxes, or a later
// change would reach freed memory.
std::vector<t_object *> g_boxes;
// One line for each change seen: default name, class, attribute, old atom count and new atom
// count.
std::vector<std::string> g_seen;
// Messages other than "defaultvaluechanged" are skipped, because only that one is taken to carry a
// t_defaults_change in data.
void watcher_notify(Watcher *, symbol *, symbol *msg, void *, void *data)
{
    if (msg != K("defaultvaluechanged"))
        return;
    auto *rec = static_cast<t_defaults_change *>(data);
    g_seen.push_back(std::string(rec->name->name) + " " + rec->classname->name + " " + rec->attrname->name + " " +
                     std::to_string(rec->oldcount) + " " + std::to_string(rec->newcount));
    // Every box is offered the change; defaults_setdefaultvalue decides whether it applies. With a
    // change from 3 to 8, a box at 3 moves and a box at 42 stays.
    for (t_object *b : g_boxes)
        defaults_setdefaultvalue(b, rec);
}

// Made once by the first SetUp and kept, since the classes stay registered between tests.
t_class *s_thing = nullptr, *s_watcher = nullptr;

// Returns null when the file can't be read. Otherwise the caller frees the dictionary.
t_dictionary *readJson(const std::string &dir, const char *name)
{
    t_dictionary *d = nullptr;
    if (dictionary_read(name, kivtest::pathIdOf(dir), &d) != 0)
        return nullptr;
    return d;
}

// The result still belongs to d, so tests free only the outer dictionary. A missing key leaves it
// null.
t_dictionary *sub(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    dictionary_getdictionary(d, K(key), &o);
    return reinterpret_cast<t_dictionary *>(o);
}

// Reports a failed lookup as -1, which stays distinct because no test uses a negative mode.
t_atom_long modeOf(t_object *defs, const char *cls = "dtest_thing")
{
    t_atom a;
    return defaults_getatom(defs, K(cls), K("mode"), &a) == 0 ? atom_getlong(&a) : -1;
}

// Goes through the attribute setter, so watchers are notified and the change is recorded. A failed
// ASSERT leaves only this helper; the calling test goes on.
void setMode(t_object *d, t_atom_long v, const char *name = "dtest_thing_mode")
{
    t_atom a;
    atom_setlong(&a, v);
    ASSERT_EQ(object_attr_setvalueof(d, K(name), 1, &a), KERNEL_ERR_NONE);
}

// Must agree with the XDG_CONFIG_HOME that SetUp sets, as the user's defaults file is looked for
// below it.
std::string prefsDir() { return kivtest::tempHome() + "/.config/Orvanel"; }
// Definition files and skins are read from and written to subfolders of this one package.
std::string pkgDir() { return kivtest::tempHome() + "/Documents/Kiv/Packages/dtestpkg"; }

class Defaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        attr_init();
        fileformat_init();
        jsonreader_initclass();
        jsonwriter_initclass();
        // The process's own configuration folder, whatever other tests set.
        setenv("XDG_CONFIG_HOME", (kivtest::tempHome() + "/.config").c_str(), 1);
        // SetUp runs before every test, but the classes may be registered only once in a process.
        if (!s_thing) {
            s_thing = makeThing("dtest_thing");
            s_watcher = class_new("dtest_watcher", nullptr, nullptr, sizeof(Watcher), nullptr, 0);
            class_addmethod(s_watcher, reinterpret_cast<method>(watcher_notify), "notify", A_CANT, 0);
            class_register(CLASS_NOBOX, s_watcher);
        }
        defs = defaults_getinstance();
        ASSERT_NE(defs, nullptr);
        // The folders are rebuilt before the package state is reset, so that no package or
        // settings file of an earlier test is found afterwards.
        fs::remove_all(prefsDir());
        fs::remove_all(kivtest::tempHome() + "/Documents/Kiv/Packages");
        fs::create_directories(pkgDir() + "/default-definitions");
        fs::create_directories(pkgDir() + "/default-settings");
        kiv::packages::resetForTest();
        // Emptied before setMode below, whose notification could otherwise touch boxes that are
        // already freed.
        g_boxes.clear();
        kiv::defaults::resetForTest();
        // An earlier test may have left another value, so mode goes back to its factory value 3.
        // The second reset then drops the change this may have recorded, because tests expect
        // changed() to start out false.
        setMode(defs, 3);
        kiv::defaults::resetForTest();
        g_seen.clear();
    }
    void TearDown() override
    {
        kiv::defaults::resetForTest();
        kiv::packages::resetForTest();
    }
    // Borrowed from defaults_getinstance and shared by all tests, so it is never freed here.
    t_object *defs = nullptr;
};

TEST_F(Defaults, ClassRegistrationDefinesNamedDefaults)
{
    // The global instance is also bound to the symbol "defs", where other code can reach it by
    // name.
    EXPECT_EQ(K("defs")->thing, defs);
    EXPECT_EQ(modeOf(defs), 3);
    EXPECT_EQ(object_attr_getsym(object_attr_get(defs, K("dtest_thing_mode")), K("label")), K("Mode"));
    EXPECT_EQ(object_attr_getsym(object_attr_get(defs, K("dtest_thing_mode")), K("category")), K("dtest_thing"));
    EXPECT_EQ(object_attr_getsym(object_attr_get(defs, K("dtest_thing_mode")), K("classname")), K("dtest_thing"));
    EXPECT_EQ(object_attr_getsym(object_attr_get(defs, K("dtest_thing_mode")), K("attrname")), K("mode"));
    // "nodefaultname" keeps an attribute out.
    t_atom a;
    // All three failures give -1: an attribute kept out, an unknown attribute and a null defaults
    // object.
    EXPECT_EQ(defaults_getatom(defs, K("dtest_thing"), K("hidden"), &a), -1);
    EXPECT_EQ(defaults_getatom(defs, K("dtest_thing"), K("nosuch"), &a), -1);
    EXPECT_EQ(defaults_getatom(nullptr, K("dtest_thing"), K("mode"), &a), -1);

    // Several atoms are one atom array; an object's default comes as its atoms.
    ASSERT_EQ(defaults_getatom(defs, K("dtest_thing"), K("color"), &a), 0);
    ASSERT_EQ(atom_gettype(&a), A_OBJ);
    EXPECT_EQ(atomarray_getsize(static_cast<t_atomarray *>(atom_getobj(&a))), 4);
    t_object *box = static_cast<t_object *>(object_alloc(s_thing));
    ASSERT_NE(box, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    // Starts at 1 so that the 0 expected below proves that the call sets it. Zero means the atoms
    // are not the caller's to free.
    char alloc = 1;
    ASSERT_EQ(defaults_attr_getvalueof(box, K("color"), &ac, &av, &alloc), 0);
    EXPECT_EQ(ac, 4);
    EXPECT_EQ(alloc, 0);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 1), 0.5);
    // The two colors differ only in alpha, 1 against 0.5, so the comparison has to cover all four
    // components.
    t_jrgba same{0.25, 0.5, 0.75, 1.}, other{0.25, 0.5, 0.75, 0.5};
    EXPECT_TRUE(defaults_comparecolor(box, K("color"), &same));
    EXPECT_FALSE(defaults_comparecolor(box, K("color"), &other));
    EXPECT_FALSE(defaults_comparevalue(box, K("mode"))); // the box holds 0
    object_attr_setlong(box, K("mode"), 3);
    EXPECT_TRUE(defaults_comparevalue(box, K("mode")));
    EXPECT_FALSE(defaults_comparevalue(box, K("hidden"))); // no named default
    object_free(box);
}

TEST_F(Defaults, ChangeMovesOnlyBoxesStillHoldingTheOldDefault)
{
    auto *w = static_cast<t_object *>(object_alloc(s_watcher));
    // Without this attachment the watcher gets no notifications and the boxes would never move.
    ASSERT_EQ(object_attach_byptr_register(w, defs, CLASS_NOBOX), KERNEL_ERR_NONE);
    auto *follows = static_cast<t_object *>(object_alloc(s_thing));
    auto *own = static_cast<t_object *>(object_alloc(s_thing));
    // One box holds exactly the old default, 3, and the other a value of its own, 42.
    object_attr_setlong(follows, K("mode"), 3);
    object_attr_setlong(own, K("mode"), 42);
    g_boxes = {follows, own};

    setMode(defs, 8);
    EXPECT_EQ(modeOf(defs), 8);
    EXPECT_EQ(object_attr_getlong(follows, K("mode")), 8);
    EXPECT_EQ(object_attr_getlong(own, K("mode")), 42);
    // A single set sends a single notification; "1 1" at the end are the old and new atom counts.
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0], "dtest_thing_mode dtest_thing mode 1 1");
    EXPECT_TRUE(kiv::defaults::changed());

    // New objects take the changed default through their prototype.
    t_dictionary *d = dictionary_new();
    dictionary_copyunique_defaults(d, s_thing);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(d, K("mode"), &v), KERNEL_ERR_NONE);
    EXPECT_EQ(v, 8);
    object_free(d);

    // "defaultdefaults" brings back the factory value, through the setter.
    t_atom rv;
    EXPECT_EQ(object_method_typed(defs, K("defaultdefaults"), 0, nullptr, &rv), KERNEL_ERR_NONE);
    EXPECT_EQ(modeOf(defs), 3);
    // The box follows back because it held 8, the default being replaced. Had it kept a value of
    // its own, it would not have moved.
    EXPECT_EQ(object_attr_getlong(follows, K("mode")), 3);

    // The order matters: the list is emptied and the watcher detached before any object is freed,
    // so no notification can reach a dead one.
    g_boxes.clear();
    object_detach_byptr(w, defs);
    object_free(w);
    object_free(follows);
    object_free(own);
}

// Each copy reads the defaults as they are at that moment, and a key the
// dictionary already holds keeps its own value.
TEST_F(Defaults, EveryCopyReadsTheDefaultOfItsMoment)
{
    // In the third case the dictionary already holds 77, which wins over the default 9. The last
    // case goes back to 3 after 12, so a prototype remembered from an earlier copy would show up
    // as a wrong value.
    const struct {
        t_atom_long setTo;
        bool ownKey;
        t_atom_long expect;
    } cases[] = {{3, false, 3}, {9, false, 9}, {9, true, 77}, {12, false, 12}, {3, false, 3}};
    for (const auto &c : cases) {
        setMode(defs, c.setTo);
        t_dictionary *d = dictionary_new();
        if (c.ownKey)
            dictionary_appendlong(d, K("mode"), 77);
        EXPECT_EQ(dictionary_copyunique_defaults(d, s_thing), KERNEL_ERR_NONE);
        t_atom_long v = 0;
        EXPECT_EQ(dictionary_getlong(d, K("mode"), &v), KERNEL_ERR_NONE);
        EXPECT_EQ(v, c.expect) << "default " << c.setTo;
        long ac = 0;
        t_atom *av = nullptr;
        // A key of its own holds back only that entry; color is still filled in, also in the third
        // case.
        ASSERT_EQ(dictionary_getatoms(d, K("color"), &ac, &av), KERNEL_ERR_NONE);
        EXPECT_EQ(ac, 4);
        object_free(d);
    }
}

TEST_F(Defaults, UserFileRoundTripsAndKeepsUnknownKeys)
{
    // Nothing changed: nothing written.
    defaults_startup();
    // Shutdown writes only when a default has changed since the reset.
    defaults_shutdown();
    EXPECT_FALSE(fs::exists(prefsDir() + "/defaults.kivdefaults"));

    // Holds one known default, one that no class defines and a key beside "defaults". The last two
    // must survive the rewrite.
    kivtest::writeFile(prefsDir() + "/defaults.kivdefaults",
              R"({"defaults": {"dtest_thing_mode": 4, "nobody_knows": [1, 2, 3]}, "other": "kept"})");
    defaults_startup();
    EXPECT_EQ(modeOf(defs), 4);
    // Restoring counts as a change, so the file is written again.
    EXPECT_TRUE(kiv::defaults::changed());
    setMode(defs, 6);
    defaults_shutdown();
    t_dictionary *f = readJson(prefsDir(), "defaults.kivdefaults");
    ASSERT_NE(f, nullptr);
    t_atom_long v = 0;
    ASSERT_NE(sub(f, "defaults"), nullptr);
    EXPECT_EQ(dictionary_getlong(sub(f, "defaults"), K("dtest_thing_mode"), &v), KERNEL_ERR_NONE);
    EXPECT_EQ(v, 6);
    EXPECT_TRUE(dictionary_entryisatomarray(sub(f, "defaults"), K("nobody_knows")));
    EXPECT_TRUE(dictionary_hasentry(f, K("other")));
    // Factory values are left out.
    EXPECT_FALSE(dictionary_hasentry(sub(f, "defaults"), K("dtest_thing_color")));
    object_free(f);
    // Written through a temporary file: nothing else is left in the folder.
    for (const auto &e : fs::directory_iterator(prefsDir()))
        EXPECT_EQ(e.path().filename(), "defaults.kivdefaults");

    // Set back to the factory value: the file is written without the entry.
    kiv::defaults::resetForTest();
    // The reset before this makes the startup act like a new session, so the 6 has to come from
    // the file.
    defaults_startup();
    EXPECT_EQ(modeOf(defs), 6);
    setMode(defs, 3);
    defaults_shutdown();
    f = readJson(prefsDir(), "defaults.kivdefaults");
    ASSERT_NE(f, nullptr);
    // Only the entry equal to its factory value disappears; the unknown key stays through a second
    // rewrite too.
    EXPECT_FALSE(dictionary_hasentry(sub(f, "defaults"), K("dtest_thing_mode")));
    EXPECT_TRUE(dictionary_hasentry(sub(f, "defaults"), K("nobody_knows")));
    object_free(f);
}

TEST_F(Defaults, DefinitionFilesDefineAndLaterRegistrationRefreshes)
{
    // The third entry has no "attr" and the fourth no "class", so neither defines a default. The
    // other three work although dtest_late isn't registered yet.
    kivtest::writeFile(pkgDir() + "/default-definitions/a.json", R"({"definitions": [
        {"class": "dtest_late", "attr": "size", "default": [1, 2], "label": "Size", "style": "number"},
        {"class": "newobj", "attr": "dtestkey", "default": 11},
        {"class": "dtest_late", "default": 1},
        {"attr": "orphan", "default": 1},
        {"class": "dtest_late", "attr": "mode", "enumvals": ["a", "b"]}
    ]})");
    // Neither invalid JSON nor a file without "definitions" may keep a.json from being loaded.
    kivtest::writeFile(pkgDir() + "/default-definitions/broken.json", "{ not json");
    kivtest::writeFile(pkgDir() + "/default-definitions/nodefs.json", R"({"other": 1})");
    defaults_startup();

    t_atom a;
    ASSERT_EQ(defaults_getatom(defs, K("dtest_late"), K("size"), &a), 0);
    EXPECT_EQ(atomarray_getsize(static_cast<t_atomarray *>(atom_getobj(&a))), 2);
    // "newex" reads the defaults of "newobj".
    ASSERT_EQ(defaults_getatom(defs, K("newex"), K("dtestkey"), &a), 0);
    EXPECT_EQ(atom_getlong(&a), 11);
    // A missing "default" is the long 0; enumeration values are kept.
    ASSERT_EQ(defaults_getatom(defs, K("dtest_late"), K("mode"), &a), 0);
    EXPECT_EQ(atom_getlong(&a), 0);
    EXPECT_NE(object_attr_attr_get(defs, K("dtest_late_mode"), K("enumvals")), nullptr);
    EXPECT_EQ(defaults_getatom(defs, K("dtest_late"), K("orphan"), &a), -1);

    // The class arrives later: its label is kept, the value follows the
    // class because the atom counts differ.
    makeThing("dtest_late", true);
    // The file gave two atoms, [1, 2], and the class registers one, so the default becomes the
    // class's 5.
    ASSERT_EQ(defaults_getatom(defs, K("dtest_late"), K("size"), &a), 0);
    EXPECT_EQ(atom_gettype(&a), A_LONG);
    EXPECT_EQ(atom_getlong(&a), 5);
    t_object *attr = static_cast<t_object *>(object_attr_get(defs, K("dtest_late_size")));
    // The file's "Size" stays, although the class itself says "Width".
    EXPECT_EQ(object_attr_getsym(attr, K("label")), K("Size"));
    defaults_shutdown();
}

TEST_F(Defaults, SkinsSaveEveryDefaultAndLoadBack)
{
    t_atom name, rv;
    atom_setsym(&name, K("myskin"));
    setMode(defs, 5);
    ASSERT_EQ(object_method_typed(defs, K("saveskin"), 1, &name, &rv), KERNEL_ERR_NONE);
    // A skin is stored under its name in the package's default-settings folder, apart from the
    // user's own defaults file.
    t_dictionary *f = readJson(pkgDir() + "/default-settings", "myskin.kivdefaults");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(dictionary_hasentry(sub(f, "defaults"), K("dtest_thing_mode")));
    EXPECT_TRUE(dictionary_hasentry(sub(f, "defaults"), K("dtest_thing_color"))); // factory values too
    object_free(f);

    // Moves away from the saved 5, so that finding 5 again proves the skin was really loaded.
    setMode(defs, 1);
    EXPECT_EQ(object_method_typed(defs, K("loadskin"), 1, &name, &rv), KERNEL_ERR_NONE);
    EXPECT_EQ(modeOf(defs), 5);

    // Names never leave the settings folder; unknown skins change nothing.
    for (const char *bad : {"../escape", "a/b", ".."}) {
        atom_setsym(&name, K(bad));
        object_method_typed(defs, K("saveskin"), 1, &name, &rv);
    }
    // Seen from default-settings, "../escape" would land directly in the package folder, so that
    // is the place to check.
    EXPECT_FALSE(fs::exists(pkgDir() + "/escape.kivdefaults"));
    atom_setsym(&name, K("absent"));
    object_method_typed(defs, K("loadskin"), 1, &name, &rv);
    EXPECT_EQ(modeOf(defs), 5);
}

TEST_F(Defaults, DumpclassWritesDefinitionsOnlyForClassesThatHaveThem)
{
    // Capturing starts before the first call, so the message about the unknown class is sure to be
    // recorded.
    kivtest::PostCapture posts;
    object_method(defs, K("dumpclass"), K("dtest_thing"), K("nobox"));
    t_dictionary *f = readJson(pkgDir() + "/default-definitions", "dtest_thing.kivdefines");
    ASSERT_NE(f, nullptr);
    t_object *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(f, K("definitions"), &arr), KERNEL_ERR_NONE);
    // mode, color and hidden: every attribute with "defaultname".
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(arr)), 3);
    object_free(f);

    // The watcher class has no attribute with a "defaultname", so there is nothing to define and
    // no file appears.
    object_method(defs, K("dumpclass"), K("dtest_watcher"), K("nobox"));
    EXPECT_FALSE(fs::exists(pkgDir() + "/default-definitions/dtest_watcher.kivdefines"));
    object_method(defs, K("dumpclass"), K("dtest_nosuchclass"), K("nobox"));
    bool posted = false;
    for (const auto &t : posts.texts())
        posted |= t.find("defaults dump: unknown class dtest_nosuchclass") != std::string::npos;
    EXPECT_TRUE(posted);
}

TEST_F(Defaults, OverrideObjectsTakePrecedence)
{
    auto *over = static_cast<t_object *>(object_new(CLASS_NOBOX, K("defaults")));
    ASSERT_NE(over, nullptr);
    EXPECT_NE(over, defs);
    // A new defaults object gets its entry by name, starting from the factory value 3, and is then
    // set independently of the global one.
    object_method(over, K("initnameddefault"), K("dtest_thing_mode"));
    EXPECT_EQ(modeOf(over), 3);
    setMode(over, 7);
    EXPECT_EQ(modeOf(over), 7);
    EXPECT_EQ(modeOf(defs), 3);
    EXPECT_FALSE(kiv::defaults::changed()); // only the global instance counts

    auto *box = static_cast<t_object *>(object_alloc(s_thing));
    // From here on, lookups for this box ask the attached object first.
    object_obex_storeflags(box, K("defaults"), over, 1); // the test frees it
    long ac = 0;
    t_atom *av = nullptr;
    char alloc = 0;
    ASSERT_EQ(defaults_attr_getvalueof(box, K("mode"), &ac, &av, &alloc), 0);
    EXPECT_EQ(atom_getlong(av), 7);
    // Here the caller frees the atoms, but only when the call says that it allocated them.
    if (alloc)
        sysmem_freeptr(av);
    // Not overridden: the global one.
    ASSERT_EQ(defaults_attr_getvalueof(box, K("color"), &ac, &av, &alloc), 0);
    EXPECT_EQ(ac, 4);

    // The dictionary contains the overriding value, 7, and not the global 3. The caller frees it.
    auto *proto = static_cast<t_dictionary *>(object_method(over, K("createoverridenprototype"), s_thing));
    ASSERT_NE(proto, nullptr);
    t_atom_long v = 0;
    EXPECT_EQ(dictionary_getlong(proto, K("mode"), &v), KERNEL_ERR_NONE);
    EXPECT_EQ(v, 7);
    object_free(proto);
    // The override is unhooked before either object is freed, so the box never refers to a freed
    // defaults object.
    object_obex_store(box, K("defaults"), nullptr);
    object_free(box);
    object_free(over);
}

TEST_F(Defaults, PatcherNamedDefaultsFallBackToTheGlobalEntry)
{
    // The pointer value -1 is a marker that selects the global entry; no object stands behind it.
    auto *global = reinterpret_cast<t_object *>(-1);
    auto *p = static_cast<t_object *>(object_alloc(s_watcher)); // not a patcher: no parent
    t_atom in[3], out[3];
    atom_setlong(in, 1);
    atom_setlong(in + 1, 2);
    atom_setsym(in + 2, K("x"));
    // Purely an output: it still holds 1 when the three-atom entry is read below, and all three
    // atoms arrive. The out array must therefore have room for the longest entry.
    long n = 0;
    EXPECT_EQ(patcher_getdefault(p, K("dtest_nd"), &n, out), -1);
    EXPECT_EQ(patcher_setdefault(global, K("dtest_nd"), 1, in), 0);
    EXPECT_EQ(patcher_getdefault(p, K("dtest_nd"), &n, out), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(patcher_getdefault(nullptr, K("dtest_nd"), &n, out), 0);
    // The patcher's own three-atom entry now hides the global one, which itself stays unchanged.
    EXPECT_EQ(patcher_setdefault(p, K("dtest_nd"), 3, in), 0);
    EXPECT_EQ(patcher_getdefault(p, K("dtest_nd"), &n, out), 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getsym(out + 2), K("x"));
    EXPECT_EQ(patcher_removedefault(p, K("dtest_nd")), 0);
    // Removal doesn't fall back the way reading does: with its own entry gone, the patcher gets -1
    // and the global entry survives.
    EXPECT_EQ(patcher_removedefault(p, K("dtest_nd")), -1);
    EXPECT_EQ(patcher_getdefault(p, K("dtest_nd"), &n, out), 0);
    EXPECT_EQ(n, 1);
    // The global entry outlives p and the test, so it has to be removed explicitly.
    EXPECT_EQ(patcher_removedefault(global, K("dtest_nd")), 0);
    EXPECT_EQ(patcher_getdefault(p, K("dtest_nd"), &n, out), -1);
    object_free(p);
}

} // namespace

} // namespace KIV_TEST_UNIT
