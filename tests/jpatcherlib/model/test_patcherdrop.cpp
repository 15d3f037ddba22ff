// Drops into a patcher: which actions a patcher offers for a dragged item,
// and the boxes and changes the actions make, through real drags, a small
// view and real patcher files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files/prototype_internal.h"
#include "jpatcherlib/model/jpatcher_drag.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/dictfiles.h"
#include "kiv/fileformat.h"
#include "kiv/jbpatcher.h"
#include "kiv/jdrag.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/json.h"
#include "kiv/path.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/jbox_probe.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using Strings = std::vector<std::string>;
using P = patcherprobe::Probe<1451>;

// Symbols are interned, so the same text yields the same pointer; this is why class names and
// prototype names are compared with == throughout the tests.
symbol *S(const char *s) { return gensym(s); }

// ---- a view: the attributes the drop reads, the messages it sends ----

struct View {
    // The object header must stay the first member, because the pointer from object_alloc is cast
    // straight to this struct and the header's address is what gets linked to the patcher.
    t_object ob;
    // Both flags are one byte wide to match the "char" type under which viewClass() exposes them
    // by offset.
    char locked, presentation;
    // Besides being an attribute, this is what view_free unlinks from, so the patcher has to
    // outlive the view.
    t_object *patcher;
    // Borrowed from the fixture, which sets it in open(); the message handlers write through it
    // without a null check, so it must be set before the patcher can send anything.
    Strings *log;
};

void view_dragactive(View *v, long flag) { v->log->push_back("dragactive " + std::to_string(flag)); }
void view_insertboxtext(View *v, t_object *, const char *text)
{
    v->log->push_back(std::string("insertboxtext ") + (text ? text : ""));
}
// The plain word is logged only for exactly one argument holding an object. Any other shape is
// logged with a question mark, so a wrong call fails the log comparison in the object name test
// instead of passing unnoticed.
void view_begineditbox(View *v, symbol *, long ac, t_atom *av)
{
    v->log->push_back(ac == 1 && atom_gettype(av) == A_OBJ ? "begineditbox" : "begineditbox?");
}
// Does nothing on purpose: it only gives the three notification channels registered in viewClass()
// a receiver, and keeps their traffic out of the log.
void view_notify(View *, symbol *, long, t_atom *) {}
void view_free(View *v)
{
    if (v->patcher)
        jpatcher_unlinkview(v->patcher, &v->ob);
}

// The class is built on the first call and kept in a static, so it is registered once however many
// tests open a view.
t_class *viewClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pdroptest_view", nullptr, as_method(view_free), sizeof(View), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("locked", S("char"), 0, nullptr, nullptr, offsetof(View, locked)));
        class_addattr(k,
                      attr_offset_new("presentation", S("char"), 0, nullptr, nullptr, offsetof(View, presentation)));
        class_addattr(k, attr_offset_new("patcher", S("object"), 0, nullptr, nullptr, offsetof(View, patcher)));
        // A_CANT methods receive raw C arguments with no type checking, so the handler's parameter
        // list has to agree exactly with what the sender passes.
        class_addmethod(k, as_method(view_dragactive), "dragactive", A_CANT, 0);
        class_addmethod(k, as_method(view_insertboxtext), "insertboxtext", A_CANT, 0);
        class_addmethod(k, as_method(view_begineditbox), "begineditbox", A_GIMME, 0);
        for (const char *channel : {"patchernotify", "boxnotify", "linenotify"})
            class_addmethod(k, as_method(view_notify), channel, A_GIMME, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// ---- dragged items ----

// A file, object, message name or colour: a name and a role.
struct Item {
    // First member for the same reason as in View: item() hands out its address as a plain
    // t_object.
    t_object ob;
    symbol *name;
    symbol *dragrole;
    // Count belonging to the color array attribute. item() never fills it in, and the colour test
    // relies on such an item counting as one without a colour.
    long ncolor;
    double color[4];
};

void item_getname(Item *x, symbol **out) { *out = x->name; }

t_class *itemClass()
{
    static t_class *c = [] {
        t_class *k = class_new("pdroptest_item", nullptr, nullptr, sizeof(Item), nullptr, 0, 0);
        class_addmethod(k, as_method(item_getname), "getname", A_CANT, 0);
        class_addattr(k, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(Item, dragrole)));
        // An array attribute needs two offsets, one for the current count and one for the values;
        // 4 is the most it can hold.
        class_addattr(k, attr_offset_array_new("color", S("float64"), 4, 0, nullptr, nullptr, offsetof(Item, ncolor),
                                               offsetof(Item, color)));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// An attribute as the inspector drags it: "getformat" only on the first
// class, the other is an attribute known from documentation.
struct AttrItem {
    t_object ob;
    // The two names are kept apart so that a test can tell which one an action used: with name
    // "size" and msgname "setsize", the values action writes "size 3 4" while the other two write
    // "setsize".
    symbol *name, *msgname, *dragrole;
    // Nonzero makes the resulting message start with "sendbox".
    long boxattr;
    // Borrowed from the running test and never freed here; null stands for an attribute with no
    // atoms to give.
    std::vector<t_atom> *format, *values;
};

void attr_getname(AttrItem *x, symbol **out) { *out = x->name; }
void attr_getmsgname(AttrItem *x, symbol **out) { *out = x->msgname; }
void attr_sendboxattr(AttrItem *x, long *flag) { *flag = x->boxattr; }
// Answers with a fresh copy, so the receiver never holds a pointer into the test's vector. A null
// or empty vector gives a count of 0 and a null pointer, and nothing is allocated.
void giveAtoms(const std::vector<t_atom> *from, long *ac, t_atom **av)
{
    *ac = from ? long(from->size()) : 0;
    *av = nullptr;
    if (*ac > 0) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(*ac * sizeof(t_atom)));
        // Atoms are plain data, so a byte copy is enough; two atoms copy twice sizeof(t_atom).
        std::memcpy(*av, from->data(), *ac * sizeof(t_atom));
    }
}
void attr_getformat(AttrItem *x, long *ac, t_atom **av) { giveAtoms(x->format, ac, av); }
void attr_getcurrentvalue(AttrItem *x, long *ac, t_atom **av) { giveAtoms(x->values, ac, av); }

// Gives one of two classes that differ only in whether they answer "getformat". Both are made on
// the first call, whichever one is asked for.
t_class *attrClass(bool withFormat)
{
    auto make = [](const char *name, bool format) {
        t_class *k = class_new(name, nullptr, nullptr, sizeof(AttrItem), nullptr, 0, 0);
        class_addmethod(k, as_method(attr_getname), "getname", A_CANT, 0);
        class_addmethod(k, as_method(attr_getmsgname), "getmsgname", A_CANT, 0);
        class_addmethod(k, as_method(attr_sendboxattr), "sendboxattr", A_CANT, 0);
        class_addmethod(k, as_method(attr_getcurrentvalue), "getcurrentvalue", A_CANT, 0);
        // This one method is the whole difference the offer test measures: three actions with it,
        // two without.
        if (format)
            class_addmethod(k, as_method(attr_getformat), "getformat", A_CANT, 0);
        class_addattr(k, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(AttrItem, dragrole)));
        class_register(CLASS_NOBOX, k);
        return k;
    };
    static t_class *formatted = make("pdroptest_attr", true);
    static t_class *documented = make("pdroptest_docattr", false);
    return withFormat ? formatted : documented;
}

// ---- stand-ins for the user-interface boxes the drops make ----

// A box of one of the classes the drops name that this build lacks: it keeps
// the "text" it was made with.
struct UiBox {
    // The box header comes first so that the same pointer serves as a box, as an object and as a
    // UiBox.
    t_jbox b;
    // Owned by the box and released in uibox_free; null when the box was made without text.
    char *text;
};

// Takes its text from the dictionary among the creation arguments. A box made without a
// dictionary, or with one that has no "text", is still valid and simply keeps a null text.
void *uibox_new(symbol *s, long argc, t_atom *argv)
{
    auto *x = reinterpret_cast<UiBox *>(jboxprobe::newBox(s, 0, argc, argv));
    if (!x)
        return nullptr;
    // Cleared before the lookup, since both uibox_free and describe() use null to mean there is no
    // text.
    x->text = nullptr;
    // A box class without dictionary arguments is made with (patcher, dictionary).
    auto *dictArg = argc >= 2 && atom_gettype(argv + 1) == A_OBJ ? static_cast<t_object *>(atom_getobj(argv + 1)) : nullptr;
    // The second argument is only known to be some object, so its class name is checked before it
    // is treated as a dictionary.
    if (auto *d = dictArg && object_classname(dictArg) == S("dictionary") ? reinterpret_cast<t_dictionary *>(dictArg)
                                                                         : nullptr) {
        long ac = 0;
        t_atom *av = nullptr;
        long size = 0;
        const char *str = nullptr;
        // Text may be stored as one string or as a list of atoms, so both forms are tried. The
        // string still belongs to the dictionary, which is why it is copied, with one extra byte
        // for the terminator.
        if (dictionary_getstring(d, S("text"), &str) == 0 && str) {
            x->text = sysmem_newptr(long(std::strlen(str)) + 1);
            std::strcpy(x->text, str);
        } else if (dictionary_getatoms(d, S("text"), &ac, &av) == 0 && ac > 0) {
            // With a null buffer and a size of 0, atom_gettext allocates the text itself, and the
            // box becomes its owner.
            atom_gettext(ac, av, &size, &x->text, 0);
        }
    }
    jbox_ready(&x->b);
    return x;
}
// The box part is torn down first and the text after it; the text was allocated separately, so
// jbox_free knows nothing of it.
void uibox_free(UiBox *x)
{
    jbox_free(&x->b);
    if (x->text)
        sysmem_freeptr(x->text);
}

void standInBoxes()
{
    // A name that already has a box class is left alone, so a real class takes precedence and
    // calling this again registers nothing twice.
    for (const char *name : {"button", "number", "flonum", "message", "umenu", "fpic", "jweb"}) {
        if (class_findbyname(CLASS_BOX, S(name)))
            continue;
        t_class *c = class_new(name, as_method(uibox_new), as_method(uibox_free), sizeof(UiBox), nullptr, A_GIMME, 0);
        jbox_initclass(c, 0);
        class_register(CLASS_BOX, c);
    }
}

// A stereo 16-bit WAV file of a few frames.
void writeStereoWav(const std::string &file)
{
    // Appends the lowest byte first, as WAV requires, whatever the byte order of the machine. For
    // example 44100 is 0xAC44, so four bytes of it come out as 44 AC 00 00.
    auto le = [](std::string &s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            s += char((v >> (8 * i)) & 0xFF);
    };
    // The last factor is the two bytes of a 16-bit sample, so the sound data is 16 * 2 * 2 = 64
    // bytes.
    const uint32_t frames = 16, channels = 2, rate = 44100, bytes = frames * channels * 2;
    std::string h = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header plus 64 bytes of data is
    // 108, so 100 is written here.
    le(h, 36 + bytes, 4);
    h += "WAVEfmt ";
    le(h, 16, 4);
    // Format 1 is uncompressed PCM.
    le(h, 1, 2);
    // The field the buffer test depends on: its expected box text ends in this channel count.
    le(h, channels, 2);
    le(h, rate, 4);
    // Bytes per second, 44100 * 2 * 2 = 176400; the field after it is the size of one frame, 4
    // bytes.
    le(h, rate * channels * 2, 4);
    le(h, channels * 2, 2);
    le(h, 16, 2);
    h += "data";
    le(h, bytes, 4);
    h += std::string(bytes, '\0');
    kivtest::writeFile(file, h);
}

// Shared setup for the drop tests. A test calls open() first, wraps items in a drag, then either
// uses offer() followed by drop() to go through the patcher's own choice, or dropWith() to force
// one action. The made boxes are compared as text, and an undo usually brings the patcher back to
// its single box.
class PatcherDrop : public ::testing::Test {
protected:
    // Runs once for the whole suite. Class and file format registration has to be finished before
    // any test loads a patcher or creates a box by name.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fileformat_init();
        jpatcher_registerfileformats();
        jsonwriter_initclass();
        jpatchercontroller_initclass();
        jbpatcher_initclass();
        jdrag_initclass();
        // Gives the shared probe objects the names used in the patcher text of open() and in the
        // expectations.
        P::registerAs("pdrop_add", "pdrop_rec");
        standInBoxes();
    }
    void SetUp() override
    {
        // The default folder is global to the process, so the old one is remembered here and put
        // back in TearDown.
        savedPath = path_getdefault();
        // Lets tests name fixture files such as drop_module.kivpat without a folder.
        path_setdefault(kivtest::pathIdOf(patcherprobe::fixtureDir()), 0);
        // The received list is static and would otherwise still hold what an earlier test left in
        // it.
        P::received().clear();
    }
    // The order matters. Drags go first because they refer to the items; the view goes before the
    // patchers because freeing it unlinks it from its patcher; the items go once no drag uses
    // them.
    void TearDown() override
    {
        for (t_object *d : drags)
            jdrag_release(d);
        if (view)
            object_free(view);
        patchers.freeAll();
        for (t_object *o : items)
            object_free(o);
        path_setdefault(savedPath, 0);
    }

    // A patcher of one adder box, and a view on it.
    void open(bool locked, const char *ns = nullptr)
    {
        // The patcher's own folder is the test's default folder: boxes it
        // makes look files up there.
        patcher = patchers.load(R"({"vol":)" + std::to_string(path_getdefault()) +
                                R"(,"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"obj-1","text":"pdrop_add 1",)"
                                R"("patching_rect":[10,10,60,22]}}]}})");
        ASSERT_NE(patcher, nullptr);
        // The namespace is changed right after loading, before any offer is asked for, because the
        // offers depend on it.
        if (ns)
            object_attr_setsym(patcher, S("classnamespace"), S(ns));
        // The controller is what the tests use to undo a drop and to check how many steps it left.
        ctl = jpatcher_get_controller(patcher);
        // All fields are filled in before the view is linked, so a message that the patcher sends
        // finds a log and the right lock state.
        view = static_cast<View *>(object_alloc(viewClass()));
        view->locked = locked ? 1 : 0;
        view->patcher = patcher;
        view->log = &log;
        jpatcher_linkview(patcher, &view->ob);
    }

    // Makes an item that the fixture owns and frees; the caller only borrows it. A null role
    // leaves the item without one.
    t_object *item(const std::string &name, const char *role)
    {
        auto *x = static_cast<Item *>(object_alloc(itemClass()));
        x->name = S(name.c_str());
        x->dragrole = role ? S(role) : nullptr;
        items.push_back(&x->ob);
        return &x->ob;
    }
    // Several sources go into one drag, which is how the two-file case gets an action to run once
    // for each item. The drag is released in TearDown.
    t_object *drag(const std::vector<t_object *> &sources)
    {
        t_object *d = jdrag_new();
        for (t_object *o : sources)
            jdrag_addsource(d, o, nullptr);
        drags.push_back(d);
        return d;
    }
    // Earlier offers are cleared first, so the action count read afterwards belongs to this
    // question alone. The method's result arrives as a pointer and is converted back to the number
    // 0 or 1.
    long offer(t_object *d)
    {
        jdrag_clearactions(d);
        return long(t_ptr_int(object_method(patcher, S("acceptsdrag"), d, view)));
    }
    // Offers the one action and drops at (x, y).
    void dropWith(t_object *d, const char *action, const char *extra = nullptr, double x = 200, double y = 150)
    {
        // Replaces whatever was offered, so one drag can be dropped again with another action. The
        // patcher's own acceptance check is not consulted here.
        jdrag_clearactions(d);
        // The extra symbol travels with the action; for drag_file_message, "read" becomes the
        // first word of the message box.
        jdrag_add(d, patcher, S(action), "", extra ? S(extra) : nullptr);
        jpatcher_dragdrop(patcher, d, &view->ob, nullptr, x, y);
    }
    // Performs what was offered before, so offer() normally comes first. With nothing offered, no
    // box is made.
    void drop(t_object *d, double x = 200, double y = 150) { jpatcher_dragdrop(patcher, d, &view->ob, nullptr, x, y); }

    std::vector<t_object *> boxes() { return patcherprobe::boxesOf(patcher); }
    // Boxes the drop made (the patcher starts with obj-1).
    std::vector<t_object *> made()
    {
        std::vector<t_object *> out;
        for (t_object *b : boxes())
            if (b != patcherprobe::boxWithId(patcher, "obj-1"))
                out.push_back(b);
        return out;
    }
    // "class text" of a box: a newobj's text, a stand-in's kept text.
    static std::string describe(t_object *box)
    {
        symbol *cls = object_classname(box);
        std::string text;
        if (cls == S("newobj")) {
            // A newobj does not expose its text directly here, so it is asked to write itself into
            // a temporary dictionary and the text is read from that.
            t_dictionary *d = dictionary_new();
            object_method(box, S("appendtodictionary"), d);
            const char *t = nullptr;
            long ac = 0;
            t_atom *av = nullptr;
            char *buf = nullptr;
            long size = 0;
            // As in uibox_new, the text can be a string or atoms. It is copied into the
            // std::string because the dictionary that holds it is freed a few lines down.
            if (dictionary_getstring(d, S("text"), &t) == 0 && t)
                text = t;
            else if (dictionary_getatoms(d, S("text"), &ac, &av) == 0 && atom_gettext(ac, av, &size, &buf, 0) == 0)
                text = buf;
            // Only set when atom_gettext allocated a buffer, that is, when the text was stored as
            // atoms.
            if (buf)
                sysmem_freeptr(buf);
            object_free(d);
        } else if (reinterpret_cast<UiBox *>(box)->text) {
            text = reinterpret_cast<UiBox *>(box)->text;
        }
        // A box without text is described by its class alone, for example "umenu".
        return text.empty() ? cls->name : std::string(cls->name) + " " + text;
    }
    Strings madeTexts()
    {
        Strings out;
        for (t_object *b : made())
            out.push_back(describe(b));
        return out;
    }
    t_rect rectOf(t_object *box)
    {
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        return r;
    }

    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr, *ctl = nullptr;
    // Tests that open several patchers free the view themselves and must set this back to null, or
    // TearDown would free it a second time.
    View *view = nullptr;
    Strings log;
    std::vector<t_object *> items, drags;
    short savedPath = 0;
};

// The format is treated as data, not as a printf format: other percent sequences stay as they are,
// and a percent s inside the item's name is not expanded again.
TEST(PatcherDropText, DescriptionReplacesTheFirstPercentSOnly)
{
    const std::string longItem(3000, 'a');
    struct Case {
        const char *format;
        std::string item, expected;
    } cases[] = {
        {"Insert the contents of %s in module mode", "mod.kivpat", "Insert the contents of mod.kivpat in module mode"},
        {"Set the background color", "x", "Set the background color"},
        {"%s and %s", "a", "a and %s"},
        {"%d%n %s", "b", "%d%n b"},
        {"Open %s", "50%s %n %d.kivpat", "Open 50%s %n %d.kivpat"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv::patcher::dragDescription(c.format, c.item.c_str()), c.expected) << c.format;
    // Of 3000 bytes, 2047 are kept.
    EXPECT_EQ(kiv::patcher::dragDescription("%s", longItem.c_str()).size(), 2047u);
    // A cut never splits a character: 1,023 two-byte characters and one byte
    // of the next do not fit.
    std::string wide;
    for (int i = 0; i < 1500; i++)
        wide += "\xC3\xA9";
    std::string cut = kiv::patcher::dragDescription("%s", wide.c_str());
    // 1023 characters of two bytes are 2046 bytes; the one byte left under the limit of 2047 could
    // only hold half a character, so it stays unused.
    EXPECT_EQ(cut.size(), 2046u);
    // The second byte of the character, which shows that the result ends on a whole one.
    EXPECT_EQ(cut.back(), '\xA9');
}

TEST_F(PatcherDrop, OffersFollowTheLockAndTheRole)
{
    // The accepts value is the patcher's answer and actions is how many choices it added. The same
    // role can change sides with the lock: a module is taken only when locked, an audio file only
    // when unlocked. The namespace narrows it further, as "nobox" takes the object jpatcher but no
    // audio file.
    struct Case {
        bool locked;
        const char *ns, *role, *name;
        long accepts, actions;
    } cases[] = {
        {true, nullptr, "audiofile", "a.wav", 0, 0},
        {true, nullptr, "module", "drop_module.kivpat", 1, 1},
        {true, nullptr, "patchermodule", "drop_module.kivpat", 1, 1},
        {true, nullptr, "color", "c", 0, 0},
        {false, nullptr, "audiofile", "a.wav", 1, 3},
        {false, nullptr, "patcher", "p.kivpat", 1, 5},
        {false, nullptr, "helpfile", "p.kivhelp", 1, 5},
        {false, nullptr, "vectorimagefile", "i.svg", 1, 3},
        {false, nullptr, "color", "c", 1, 2},
        {false, nullptr, "file", "f.dat", 1, 1},
        {false, nullptr, "message", "bang", 1, 1},
        {false, nullptr, "module", "drop_module.kivpat", 0, 0},
        {false, nullptr, "nothing", "x", 0, 0},
        {false, "rvx", "object", "pdrop_add", 0, 0},
        {false, "rvx", "object", "jpatcher", 0, 0},
        {false, "nobox", "object", "jpatcher", 1, 1},
        {false, "nobox", "audiofile", "a.wav", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.role) + (c.locked ? " locked" : " unlocked") + (c.ns ? c.ns : ""));
        // Lock and namespace differ from case to case, so each gets its own patcher and view,
        // closed again at the end of the loop in the same order as in TearDown.
        open(c.locked, c.ns);
        t_object *d = drag({item(c.name, c.role)});
        EXPECT_EQ(offer(d), c.accepts);
        EXPECT_EQ(jdrag_actioncount(d), c.actions);
        object_free(view);
        view = nullptr;
        patchers.freeAll();
    }
}

TEST_F(PatcherDrop, AttributeOffersDependOnItsFormat)
{
    open(false);
    auto *a = static_cast<AttrItem *>(object_alloc(attrClass(true)));
    a->dragrole = S("attribute");
    auto *doc = static_cast<AttrItem *>(object_alloc(attrClass(false)));
    doc->dragrole = S("attribute");
    items.push_back(&a->ob);
    items.push_back(&doc->ob);
    t_object *d = drag({&a->ob});
    EXPECT_EQ(offer(d), 1);
    EXPECT_EQ(jdrag_actioncount(d), 3);
    t_object *dd = drag({&doc->ob});
    // The item without a format is still accepted, but with one action fewer.
    EXPECT_EQ(offer(dd), 1);
    EXPECT_EQ(jdrag_actioncount(dd), 2);
}

TEST_F(PatcherDrop, EnterAndExitTellTheViewAndDropEndsIt)
{
    open(true);
    t_object *d = drag({item("nothing.txt", "textfile")});
    object_method(patcher, S("dragenter"), d, view, nullptr);
    object_method(patcher, S("dragmove"), d, view, nullptr);
    object_method(patcher, S("dragexit"), d, view, nullptr);
    // A locked patcher offers nothing for a text file, so the drop below has no action to run.
    EXPECT_EQ(offer(d), 0);
    drop(d);
    // Enter gives the 1 and exit the first 0, while the move in between is silent. The last 0
    // comes from the drop itself, which ends the drag state even when it does nothing.
    EXPECT_EQ(log, (Strings{"dragactive 1", "dragactive 0", "dragactive 0"}));
    EXPECT_TRUE(made().empty()) << "no action, nothing made";
}

// The real file: its adder and recorder come in at the drop point, joined,
// as one undo step.
TEST_F(PatcherDrop, ModuleOnALockedPatcherInsertsItsContents)
{
    open(true);
    t_object *d = drag({item("drop_module.kivpat", "module")});
    ASSERT_EQ(offer(d), 1);
    drop(d, 200, 150);
    std::vector<t_object *> now = made();
    ASSERT_EQ(now.size(), 2u);
    // Starts far above any real coordinate, so the first box always replaces it. The smallest x
    // and y together are the top left corner of the whole group, and that corner, not each box,
    // has to land on the drop point.
    double left = 1e9, top = 1e9;
    for (t_object *b : now) {
        left = std::min(left, rectOf(b).x);
        top = std::min(top, rectOf(b).y);
    }
    EXPECT_EQ(left, 200);
    EXPECT_EQ(top, 150);
    t_object *adder = nullptr;
    // rfind with position 0 matches only at the start, so this is a prefix test that ignores the
    // adder's argument.
    for (t_object *b : now)
        if (describe(b).rfind("newobj pdrop_add", 0) == 0)
            adder = b;
    ASSERT_NE(adder, nullptr);
    // The number is widened to pointer size because an untyped method call passes its arguments as
    // pointers. That 2 goes in and "mod:9" is recorded shows that the cord between the two boxes
    // was inserted as well.
    object_method(jbox_get_object(adder), S("int"), reinterpret_cast<void *>(t_ptr_int(2)));
    EXPECT_EQ(P::received(), Strings{"mod:9"});
    EXPECT_EQ(log.back(), "dragactive 0");
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_TRUE(made().empty());
    // Nothing is left to undo after a single undo, so the boxes and their cord were added as one
    // step.
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << "one step";
}

// The file lists its last (frontmost) box first: here the bpatcher.
TEST_F(PatcherDrop, ModuleEndingInABpatcherGrowsItIntoModuleMode)
{
    open(true);
    t_object *d = drag({item("drop_module_bp.kivpat", "module")});
    ASSERT_EQ(offer(d), 1);
    drop(d, 40, 60);
    t_object *bp = nullptr;
    for (t_object *b : made())
        if (object_classname(b) == S("bpatcher"))
            bp = b;
    ASSERT_NE(bp, nullptr);
    // Module mode adds 12 to the width and 36 to the height, so a box of 100 by 80 becomes 112 by
    // 116.
    EXPECT_EQ(rectOf(bp).width, 100 + 12);
    EXPECT_EQ(rectOf(bp).height, 80 + 36);
    EXPECT_EQ(object_attr_getlong(bp, S("modulemode")), 1);
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    EXPECT_TRUE(made().empty());
    EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << "one step";
}

TEST_F(PatcherDrop, PatcherModuleTakesTheSizeOfItsModuleInterface)
{
    // With a module interface the box takes that area's size, 150 by 60 grown to 162 by 96, and a
    // negative offset that shifts the area to the corner. The other file expects 200 by 100 grown
    // to 212 by 136, with no shift.
    struct Case {
        const char *file;
        double width, height, offset[2];
    } cases[] = {
        {"drop_interface.kivpat", 150 + 12, 60 + 36, {-30, -40}},
        {"drop_module.kivpat", 200 + 12, 100 + 36, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        open(true);
        t_object *d = drag({item(c.file, "patchermodule")});
        ASSERT_EQ(offer(d), 1);
        drop(d, 50, 70);
        ASSERT_EQ(made().size(), 1u);
        t_object *bp = made()[0];
        ASSERT_EQ(object_classname(bp), S("bpatcher"));
        EXPECT_EQ(rectOf(bp).x, 50);
        EXPECT_EQ(rectOf(bp).y, 70);
        EXPECT_EQ(rectOf(bp).width, c.width);
        EXPECT_EQ(rectOf(bp).height, c.height);
        // Starts at 1 so that the expected offset of 0 has to be really written by the attribute
        // call.
        double offset[2] = {1, 1};
        object_attr_getdouble_array(bp, S("offset"), 2, offset);
        EXPECT_EQ(offset[0], c.offset[0]);
        EXPECT_EQ(offset[1], c.offset[1]);
        EXPECT_EQ(object_attr_getlong(bp, S("modulemode")), 1);
        ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
        EXPECT_TRUE(made().empty());
        EXPECT_EQ(jpatchercontroller_canundo(ctl), 0) << "one step";
        object_free(view);
        view = nullptr;
        patchers.freeAll();
    }
}

TEST_F(PatcherDrop, ColourSetsTheBackgroundThroughTheController)
{
    open(false);
    // Kept to show later that undo restores the earlier colour and that the failed call at the end
    // changes nothing.
    t_jrgba before{};
    jpatcher_get_bgcolor(patcher, &before);
    t_object *d = jdrag_fromstring(jdrag_color_tostring(0.25, 0.5, 0.75, 1));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(offer(d), 1);
    // Two actions are on offer, and the plain drop below carries out the one for the background.
    ASSERT_EQ(jdrag_actioncount(d), 2);
    drop(d);
    t_jrgba c{};
    jpatcher_get_bgcolor(patcher, &c);
    EXPECT_EQ(c.red, 0.25);
    EXPECT_EQ(c.green, 0.5);
    EXPECT_EQ(c.blue, 0.75);
    ASSERT_EQ(jpatchercontroller_undo(ctl), 0);
    jpatcher_get_bgcolor(patcher, &c);
    EXPECT_EQ(c.red, before.red);
    EXPECT_EQ(c.blue, before.blue);

    // The same drag is used again with the other colour action, which sets the editing background.
    dropWith(d, "drag_color_editingbg");
    jpatcher_get_editing_bgcolor(patcher, &c);
    EXPECT_EQ(c.green, 0.5);
    // An item without a colour changes nothing.
    t_object *plain = drag({item("c", "color")});
    EXPECT_EQ(jpatcher_setdragcolor(patcher, plain, S("bgcolor")), -1);
    jpatcher_get_bgcolor(patcher, &c);
    EXPECT_EQ(c.red, before.red);
}

TEST_F(PatcherDrop, MessageNamesMakeTheirBoxes)
{
    // The number boxes keep the type name as their text, list and anything share the two-argument
    // message, and a name without a special box, such as clear, becomes a message holding that
    // name.
    struct Case {
        const char *name, *box;
    } cases[] = {
        {"bang", "button"},
        {"int", "number int"},
        {"float", "flonum float"},
        {"list", "message $1 $2"},
        {"anything", "message $1 $2"},
        {"clear", "message clear"},
    };
    open(false);
    for (const Case &c : cases) {
        t_object *d = drag({item(c.name, "message")});
        ASSERT_EQ(offer(d), 1);
        drop(d);
        EXPECT_EQ(madeTexts(), Strings{c.box}) << c.name;
        // Takes the box away again, so the next case starts from obj-1 alone.
        jpatchercontroller_undo(ctl);
    }
}

TEST_F(PatcherDrop, FileActionsMakeTheirBoxesPerItem)
{
    // A name with a space is quoted so that it stays one argument, and a name without one is left
    // bare. The umenu keeps no text, so only its class shows.
    struct Case {
        const char *action, *extra, *name;
        Strings boxes;
    } cases[] = {
        {"drag_file_message", "read", "my file.txt", {"message read \"my file.txt\""}},
        {"drag_text_text", nullptr, "my file.txt", {"newobj text \"my file.txt\""}},
        {"drag_patcher_poly", nullptr, "voice.kivpat", {"newobj poly~ voice.kivpat"}},
        {"drag_shader_slab", nullptr, "s.jxs", {"newobj rvx.gl.slab foo @file s.jxs"}},
        {"drag_folder_umenu", nullptr, "my dir", {"umenu"}},
        // A name is one value: its quotes cannot add attributes of its own.
        {"drag_folder_umenu", nullptr, "x\" @kivclass newobj @text \"print", {"umenu"}},
        {"drag_patcher_abstraction", nullptr, "pdrop_add", {"newobj pdrop_add"}},
    };
    open(false);
    for (const Case &c : cases) {
        t_object *d = drag({item(c.name, "file")});
        dropWith(d, c.action, c.extra);
        EXPECT_EQ(madeTexts(), c.boxes) << c.action;
        jpatchercontroller_undo(ctl);
        EXPECT_TRUE(made().empty());
    }
    // Two items: the action runs once for each, with its own name.
    t_object *two = drag({item("a.txt", "file"), item("b.txt", "file")});
    dropWith(two, "drag_file_message", "read");
    Strings texts = madeTexts();
    // Sorted because the test is about which boxes appear, not about their order in the patcher.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (Strings{"message read a.txt", "message read b.txt"}));
}

TEST_F(PatcherDrop, BufferCountsTheChannelsOfAFileOnTheSearchPath)
{
    const std::string dir = kivtest::tempHome() + "/pdrop-sounds";
    writeStereoWav(dir + "/two channels.wav");
    // Has to come before open(), which writes the current default folder into the patcher it
    // loads.
    path_setdefault(kivtest::pathIdOf(dir), 0);
    open(false);
    t_object *d = drag({item("two channels.wav", "audiofile")});
    ASSERT_EQ(offer(d), 1);
    dropWith(d, "drag_audiofile_buffer");
    // The file name appears twice, both times quoted for its space, and the final 2 is the channel
    // count read from the file's header.
    EXPECT_EQ(madeTexts(), Strings{R"(newobj buffer~ "two channels.wav" "two channels.wav" -1 2)"});
    jpatchercontroller_undo(ctl);
    t_object *missing = drag({item("absent.wav", "audiofile")});
    dropWith(missing, "drag_audiofile_buffer");
    // When the file cannot be found there is no channel count to give, so the argument is left out
    // rather than guessed.
    EXPECT_EQ(madeTexts(), Strings{"newobj buffer~ absent.wav absent.wav -1"});
}

TEST_F(PatcherDrop, AttributeItemsMakeMessageBoxes)
{
    std::vector<t_atom> format(2), values(2);
    // An attribute's format is dollar atoms.
    for (long i = 0; i < 2; i++) {
        // A dollar atom stores its argument number, so these two print as $1 and $2.
        format[i].a_type = A_DOLLAR;
        format[i].a_w.w_long = i + 1;
    }
    atom_setlong(&values[0], 3);
    atom_setlong(&values[1], 4);
    // The noargs and dollarargs actions write msgname and the values action writes name; boxattr
    // puts "sendbox" in front in all three. With no current values, the values action makes no
    // box.
    struct Case {
        const char *action;
        long boxattr;
        bool withValues;
        Strings boxes;
    } cases[] = {
        {"drag_attr_noargs", 0, true, {"message setsize"}},
        {"drag_attr_noargs", 1, true, {"message sendbox setsize"}},
        {"drag_attr_dollarargs", 0, true, {"message setsize $1 $2"}},
        {"drag_attr_dollarargs", 1, true, {"message sendbox setsize $1 $2"}},
        {"drag_attr_values", 0, true, {"message size 3 4"}},
        {"drag_attr_values", 1, true, {"message sendbox size 3 4"}},
        {"drag_attr_values", 0, false, {}},
    };
    open(false);
    for (const Case &c : cases) {
        auto *a = static_cast<AttrItem *>(object_alloc(attrClass(true)));
        items.push_back(&a->ob);
        a->name = S("size");
        a->msgname = S("setsize");
        a->dragrole = S("attribute");
        a->boxattr = c.boxattr;
        a->format = &format;
        a->values = c.withValues ? &values : nullptr;
        dropWith(drag({&a->ob}), c.action);
        EXPECT_EQ(madeTexts(), c.boxes) << c.action << " " << c.boxattr;
        // The case without values adds no box and so has no step of its own to take back.
        if (!made().empty())
            jpatchercontroller_undo(ctl);
    }
}

TEST_F(PatcherDrop, ObjectNamesMakeBoxesToType)
{
    // A name like pdrop_add becomes an empty newobj whose text is passed to the view for typing; a
    // button needs no text and sends the view nothing; a message box is opened for editing at
    // once.
    struct Case {
        const char *name;
        Strings boxes, viewLog;
    } cases[] = {
        {"pdrop_add", {"newobj"}, {"insertboxtext pdrop_add"}},
        {"button", {"button"}, {}},
        {"message", {"message"}, {"begineditbox"}},
    };
    open(false);
    for (const Case &c : cases) {
        log.clear();
        dropWith(drag({item(c.name, "object")}), "drag_object_new");
        EXPECT_EQ(madeTexts(), c.boxes) << c.name;
        // The drop reports the end of the drag as well, which another test covers, so it is
        // removed before the comparison.
        log.erase(std::remove(log.begin(), log.end(), "dragactive 0"), log.end());
        EXPECT_EQ(log, c.viewLog) << c.name;
        jpatchercontroller_undo(ctl);
    }
}

TEST_F(PatcherDrop, PrototypeBoxesCarryTheirName)
{
    const std::string dir = kivtest::tempHome() + "/pdrop-protos";
    kivtest::writeFile(dir + "/newobj/plus50.kivproto",
                       R"({"boxes":[{"box":{"kivclass":"newobj","text":"pdrop_add 50","patching_rect":[0,0,120,22]}}]})");
    kivtest::writeFile(dir + "/newobj/hollow.kivproto", R"({"boxes":[]})");
    // Gathered after the files are written, since the names must be known before a drop can use
    // them. The subfolder newobj is the class the prototypes belong to.
    kiv::prototype::gatherForTests({kivtest::pathIdOf(dir)});
    open(false);
    t_object *d = drag({item("plus50", "prototype")});
    ASSERT_EQ(offer(d), 1);
    drop(d, 30, 40);
    ASSERT_EQ(made().size(), 1u);
    EXPECT_EQ(describe(made()[0]), "newobj pdrop_add 50");
    EXPECT_EQ(jbox_get_prototypename(made()[0]), S("plus50"));
    // The stored rectangle starts at 0, so 30 shows that the box was moved to the drop point.
    EXPECT_EQ(rectOf(made()[0]).x, 30);
    jpatchercontroller_undo(ctl);
    // One prototype file has no boxes in it and the other does not exist; both have to leave the
    // patcher unchanged.
    for (const char *name : {"hollow", "absent"}) {
        dropWith(drag({item(name, "prototype")}), "drag_prototype");
        EXPECT_TRUE(made().empty()) << name;
    }
    // The gathered list outlives the fixture, so it is emptied to keep these prototypes out of
    // later tests.
    kiv::prototype::gatherForTests({});
}

} // namespace

} // namespace KIV_TEST_UNIT
