// Loading patcher content from dictionaries: boxes, malformed input, the
// "newobject" results and the loadbang passes.
#include <pthread.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatchline.h"
#include "kiv/objbox.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/textmeasure.h"
#include "kiv/attr.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcherquery.h"
#include "kiv/sched.h"
#include "core/kernel/clocks_internal.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"
#include "jpatcherlib/model/jpatcher_consume.h"
#include "tests/jpatcherlib/model/notify_view.h"
#include "kiv/atomarray.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/loader.h"
#include "kiv/jpatcheraccess.h"

namespace KIV_TEST_UNIT {

namespace {

// Class names pushed by the loadbang methods below, in call order. SetUp clears the list, so a
// test sees only the bangs of its own patcher.
std::vector<std::string> g_banged;

// A minimal box: its own object, linked into the patcher that makes it.
struct LoadProbe {
    // The box header is the first member, so one address serves as LoadProbe, t_jbox and t_object,
    // and the casts between them in this file rely on that.
    t_jbox box;
};

// One constructor serves all the probe classes: it looks the class up by the name it was called
// with. It expects the owning patcher as the first atom and returns null, making nothing, when
// that atom is absent or no object.
void *probe_new(symbol *s, long argc, t_atom *argv)
{
    // The type is checked before atom_getobj reads the atom as a patcher. At least one atom must
    // follow the patcher, though its value is not used here.
    if (argc < 2 || argv[0].a_type != A_OBJ)
        return nullptr;
    t_class *c = class_findbyname(gensym("box"), s);
    auto *x = static_cast<LoadProbe *>(object_alloc(c));
    if (!x)
        return nullptr;
    // The patcher is remembered as well as linked to, because probe_free needs it to undo the
    // link.
    x->box.patcher = static_cast<t_object *>(atom_getobj(argv));
    x->box.object = &x->box.b_ob;
    // Linking is the last step, so the patcher's list receives a box whose patcher and object
    // fields are already set.
    jpatcher_linkbox(x->box.patcher, &x->box.b_ob);
    return x;
}

// Records the class name rather than the box, so that a test can compare the order of calls with
// plain strings.
void probe_loadbang(LoadProbe *x)
{
    g_banged.push_back(object_classname(x)->name);
}

// Mirrors the link made in probe_new. Without it the patcher's box list would keep a pointer to
// freed memory, and the box counts of the tests would be wrong.
void probe_free(LoadProbe *x)
{
    jpatcher_unlinkbox(x->box.patcher, &x->box.b_ob);
}

// Its loadbang frees every other box of its patcher.
void killer_loadbang(LoadProbe *x)
{
    // Recorded before anything is freed, so the killer's entry precedes whatever the freeing may
    // cause.
    g_banged.push_back("kivloadkiller");
    long n = 0;
    t_atom *boxes = nullptr;
    // This fills a separate array of atoms that the caller frees. The loop below walks that array
    // and not the live list, since each object_free unlinks a box from the list through
    // probe_free.
    if (jpatcher_getboxes(x->box.patcher, &n, &boxes) != 0)
        return;
    // The box skips itself, because its own method is still running and x is used by the
    // comparison in each round.
    for (long i = 0; i < n; i++)
        if (atom_getobj(boxes + i) != &x->box.b_ob)
            object_free(atom_getobj(boxes + i));
    sysmem_freeptr(boxes);
}

// Registers a box class that links itself into its patcher. Classes outlive a test while SetUp
// runs before each one, so a name that is already taken is left as it is, whoever registered it.
void makeProbeClass(const char *name)
{
    if (class_findbyname(gensym("box"), gensym(name)))
        return;
    t_class *c = class_new(name, reinterpret_cast<method>(probe_new), reinterpret_cast<method>(probe_free),
                           sizeof(LoadProbe), nullptr, A_GIMME, 0);
    // Only the name "kivloadkiller" gets the method that frees its neighbours; other names get the
    // one that just records.
    bool killer = !std::strcmp(name, "kivloadkiller");
    class_addmethod(c, reinterpret_cast<method>(killer ? killer_loadbang : probe_loadbang), "loadbang", A_CANT, 0);
    class_register(gensym("box"), c);
}

// The class of the event context current when each box was made, and its object.
std::vector<std::pair<long, t_object *>> g_made_in;

// Notes the event context before building the box, then hands over to probe_new, which finds the
// right class through the symbol it is given.
void *ctxprobe_new(symbol *s, long argc, t_atom *argv)
{
    t_eventcontext *ec = eventcontext_get();
    // With no context current, the entry is -1 and null, which cannot be confused with the class
    // 10 the paste test looks for.
    g_made_in.emplace_back(ec ? ec->ec_class : -1, ec ? ec->ec_object : nullptr);
    return probe_new(s, argc, argv);
}

// Like makeProbeClass, but with the recording constructor and without a loadbang method, so these
// boxes never add to g_banged.
void makeContextProbeClass()
{
    if (class_findbyname(gensym("box"), gensym("kivloadctx")))
        return;
    t_class *c = class_new("kivloadctx", reinterpret_cast<method>(ctxprobe_new), reinterpret_cast<method>(probe_free),
                           sizeof(LoadProbe), nullptr, A_GIMME, 0);
    class_register(gensym("box"), c);
}

// Gives each test a new, empty patcher and the probe classes. The patcher is freed after the test
// together with the boxes still in it; dictionaries made by parse belong to the test that made
// them.
class PatcherLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The object system comes up first, then the classes, and only then is a patcher made from
        // them.
        obex_init();
        jsonreader_initclass();
        jpatcher_initclass();
        for (const char *n : {"kivloadprobe", "preset", "loadbang", "kivloadkiller"})
            makeProbeClass(n);
        g_banged.clear();
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    // GoogleTest calls this even when the assertion in SetUp has failed, so the patcher may still
    // be null here.
    void TearDown() override
    {
        if (patcher)
            object_free(patcher);
    }
    // The caller owns the result and has to free it. A dictionary looked up inside it is part of
    // it and goes with it.
    static t_dictionary *parse(const std::string &json)
    {
        return patcherprobe::dictFromJson(json);
    }
    // Counts through the public query, so it sees what a client would see. It gives 0 when the
    // query fails without setting the count.
    long boxCount()
    {
        long n = 0;
        t_atom *boxes = nullptr;
        if (jpatcher_getboxes(patcher, &n, &boxes) == 0 && boxes)
            sysmem_freeptr(boxes);
        return n;
    }
    t_object *patcher = nullptr;
};


TEST_F(PatcherLoad, MalformedFileIsReportedAndTheRestLoads)
{
    std::ifstream in(std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/malformed_content.kivpat");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    t_dictionary *file = parse(text.str());
    // Borrowed from the file dictionary, so the file may only be freed after the last use of pd.
    t_object *pd = nullptr;
    ASSERT_EQ(dictionary_getdictionary(file, gensym("patcher"), &pd), KERNEL_ERR_NONE);

    // Starts after parsing, so that the exact comparison of messages below covers the load alone.
    kivtest::PostCapture cap;
    EXPECT_EQ(jpatcher_fromdictionary(patcher, reinterpret_cast<t_dictionary *>(pd)), 0);
    EXPECT_EQ(boxCount(), 2) << "the two well-formed boxes load, the others are skipped";
    // Boxes without a usable class name, cords to missing boxes and malformed
    // ends are dropped without a word of the loader; entries that are no box
    // at all are counted in one error.
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"2 entries of \"boxes\" are not a box: skipped"});

    // The fields are read directly, to see what the load stored and not what an accessor would
    // make of it.
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    EXPECT_EQ(x->name, gensym("malformed_content"));
    EXPECT_EQ(x->gridsize[0], 8);
    EXPECT_EQ(x->fileversion, 1);
    // An open rect with x and y 0 keeps the position of "rect" and takes its size.
    EXPECT_EQ(x->defrect[0], 10);
    EXPECT_EQ(x->defrect[1], 20);
    EXPECT_EQ(x->defrect[2], 500);
    EXPECT_EQ(x->defrect[3], 400);
    EXPECT_EQ(x->namechanges, nullptr) << "the id log lives for one paste";
    object_free(file);

    // Wrong types for the arrays themselves do not stop the load either.
    t_dictionary *odd = parse(R"({"boxes":{"a":1},"lines":"none"})");
    EXPECT_EQ(jpatcher_pastefromdictionary(patcher, odd), 0);
    // Still the two boxes of the first load: a dictionary for "boxes" and a string for "lines" add
    // nothing, and they remove nothing either.
    EXPECT_EQ(boxCount(), 2);
    object_free(odd);
    // A missing dictionary is an error, unlike the odd one above, which counts as a paste of
    // nothing and returns 0.
    EXPECT_EQ(jpatcher_pastefromdictionary(patcher, nullptr), -1);
}

// Checks the pair of answers jpatcher_newobject gives, the return value and the result atom, for a
// box made, for bad arguments and for an unknown class, and then what it writes into the
// description.
TEST_F(PatcherLoad, NewobjectReportsWhatItMade)
{
    t_dictionary *good = parse(R"({"box":{"kivclass":"KIVLOADPROBE"}})");
    t_dictionary *noclass = parse(R"({"box":{"id":"x"}})");
    t_atom a[1];
    t_atom res;

    atom_setobj(a, good);
    EXPECT_EQ(jpatcher_newobject(patcher, gensym("newobject"), 1, a, &res), 0);
    ASSERT_EQ(res.a_type, A_OBJ);
    EXPECT_NE(atom_getobj(&res), nullptr) << "class found without regard to case";

    // From here on messages go to the capture; the calls below are expected to fail and may post.
    kivtest::PostCapture cap;
    atom_setobj(a, noclass);
    EXPECT_NE(jpatcher_newobject(patcher, gensym("newobject"), 1, a, &res), 0);
    // The result atom still held the box of the successful call, so a null here shows that a
    // failed call overwrites it.
    EXPECT_EQ(atom_getobj(&res), nullptr);

    // The count is kept apart from the atom so that "no atoms" can pass a valid atom with a count
    // of 0; the callee has to go by the count.
    struct Case {
        const char *what;
        long argc;
        t_atom atom;
    };
    t_atom f, s;
    atom_setfloat(&f, 1.5);
    // A message name nobody answers, so the arguments are well formed and still nothing comes of
    // them.
    atom_setsym(&s, gensym("kivnosuchmessage"));
    for (const Case &c : {Case{"no atoms", 0, f}, Case{"number first", 1, f}, Case{"nothing made", 1, s}}) {
        // The case is const and the call takes a pointer it could write through, so it gets a
        // copy.
        t_atom in = c.atom;
        EXPECT_EQ(jpatcher_newobject(patcher, gensym("newobject"), c.argc, &in, &res), -1) << c.what;
        EXPECT_EQ(atom_getobj(&res), nullptr) << c.what;
    }
    // The atom still refers to the description without a class, which is one reason why that
    // dictionary is freed only at the end of the test.
    EXPECT_EQ(jpatcher_newobject(nullptr, gensym("newobject"), 1, a, &res), -1);

    // An unknown class: a placeholder is reported as made, nothing as failure.
    t_dictionary *unknown = parse(R"({"box":{"kivclass":"kivnosuchclass","patching_position":[3,4]}})");
    atom_setobj(a, unknown);
    long err = jpatcher_newobject(patcher, gensym("newobject"), 1, a, &res);
    // Either outcome is accepted as long as the two answers agree: 0 goes with an object, any
    // other value with null.
    EXPECT_EQ(err == 0, atom_getobj(&res) != nullptr);
    t_object *bd = nullptr;
    // The caller's own description is read back, because the call adds a "patching_rect" to it.
    // The position [3,4] gives the first two values and the remaining two become 100 and 20.
    ASSERT_EQ(dictionary_getdictionary(unknown, gensym("box"), &bd), KERNEL_ERR_NONE);
    double r[4] = {};
    long n = 0;
    t_atom *av = nullptr;
    // The atoms belong to the dictionary, so they are copied out and not freed, and the dictionary
    // has to live until they are read.
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<t_dictionary *>(bd), gensym("patching_rect"), &n, &av),
              KERNEL_ERR_NONE);
    ASSERT_EQ(n, 4);
    for (long i = 0; i < 4; i++)
        r[i] = atom_getfloat(av + i);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{3, 4, 100, 20}));
    object_free(unknown);
    object_free(good);
    object_free(noclass);
}

// A positive pathid, 3 here, makes the paste run in a context of its own; 0 and -2 do not. The
// context is seen from inside the box constructor, the only moment at which it can be observed.
TEST_F(PatcherLoad, PasteIntoAPatcherWithAFolderRunsInAPasteEventContext)
{
    makeContextProbeClass();
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    // Put back at the end, so that the patcher is destroyed with the pathid it was made with.
    const t_atom_long saved = x->pathid;
    struct Case {
        t_atom_long pathid;
        bool context;
    } cases[] = {{3, true}, {0, false}, {-2, false}};
    for (const Case &c : cases) {
        // The patcher keeps the boxes of the earlier rounds, so the record is emptied each time
        // and must hold one entry afterwards.
        g_made_in.clear();
        x->pathid = c.pathid;
        // Whatever is current outside the paste, possibly nothing, has to be current again after
        // it.
        t_eventcontext *before = eventcontext_get();
        t_dictionary *d = parse(R"({"boxes":[ {"box":{"kivclass":"kivloadctx"}} ]})");
        ASSERT_EQ(jpatcher_pastefromdictionary(patcher, d), 0);
        object_free(d);
        EXPECT_EQ(eventcontext_get(), before) << "the paste ends its context";
        ASSERT_EQ(g_made_in.size(), 1u) << c.pathid;
        if (c.context) {
            EXPECT_EQ(g_made_in[0].first, 10) << c.pathid;
            EXPECT_EQ(g_made_in[0].second, patcher);
        } else {
            // Some outer context may be current here, so the check only rules out the paste's
            // class and does not ask for -1.
            EXPECT_NE(g_made_in[0].first, 10) << c.pathid;
        }
    }
    x->pathid = saved;
}

TEST_F(PatcherLoad, LoadbangRunsThreePassesOncePerTick)
{
    // The probe stands for the preset box; once the patcher library's
    // start-up ran in this process the real "preset" class holds the name.
    t_class *preset = class_findbyname(gensym("box"), gensym("preset"));
    // makeProbeClass leaves a taken name alone, so finding the class is not enough. Comparing the
    // method pointer tells whether the class is the recording one, without which "preset" would
    // never reach g_banged.
    if (!preset || class_method(preset, gensym("loadbang")) != reinterpret_cast<method>(probe_loadbang))
        GTEST_SKIP() << "the real preset class is registered in this process";
    t_dictionary *d = parse(R"({"boxes":[ {"box":{"kivclass":"loadbang"}},
        {"box":{"kivclass":"kivloadprobe"}}, {"box":{"kivclass":"preset"}} ]})");
    ASSERT_EQ(jpatcher_pastefromdictionary(patcher, d), 0);
    object_free(d);
    ASSERT_EQ(boxCount(), 3);

    jpatcher_loadbang(patcher);
    EXPECT_EQ(g_banged, (std::vector<std::string>{"preset", "kivloadprobe", "loadbang"}));
    jpatcher_loadbang(patcher);
    // The first call left three names; they stay three because the patcher remembers that it has
    // banged in this tick.
    EXPECT_EQ(g_banged.size(), 3u) << "a second loadbang in the same tick does nothing";
    // Moves on to the next tick without waiting for a real one, so the same patcher may bang again
    // and the count goes from 3 to 6.
    jpatcher_loadbang_serial_advance();
    jpatcher_loadbang(patcher);
    EXPECT_EQ(g_banged.size(), 6u);
}

TEST_F(PatcherLoad, LoadbangSkipsBoxesFreedByAnEarlierLoadbang)
{
    // Newest first: the killer (last in the list) bangs before the probes.
    t_dictionary *d = parse(R"({"boxes":[ {"box":{"kivclass":"kivloadkiller"}},
        {"box":{"kivclass":"kivloadprobe"}}, {"box":{"kivclass":"kivloadprobe"}} ]})");
    ASSERT_EQ(jpatcher_pastefromdictionary(patcher, d), 0);
    object_free(d);
    ASSERT_EQ(boxCount(), 3);
    t_object *first = nullptr;
    {
        long n = 0;
        t_atom *boxes = nullptr;
        ASSERT_EQ(jpatcher_getboxes(patcher, &n, &boxes), 0);
        // The list runs from newest to oldest, so the last entry is the first box of the document,
        // the killer.
        first = static_cast<t_object *>(atom_getobj(boxes + n - 1));
        // Only the array is freed; the box itself stays with the patcher, and the pointer to it
        // remains usable.
        sysmem_freeptr(boxes);
    }
    ASSERT_EQ(object_classname(first), gensym("kivloadkiller"));
    // Move the killer to the front so that the snapshot holds boxes it frees.
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    // Takes the box out of the list without freeing it, which is what allows the same pointer to
    // be inserted again at index 0.
    linklist_chuckobject(x->boxlist, first);
    linklist_insertindex(x->boxlist, first, 0);

    jpatcher_loadbang(patcher);
    // One name only: the killer bangs first and frees both probes, so calling the remaining
    // entries of the snapshot would mean calling into freed boxes.
    EXPECT_EQ(g_banged, (std::vector<std::string>{"kivloadkiller"}));
    EXPECT_EQ(boxCount(), 1);
}

// Disabled until inlet and outlet boxes give a taken saved id a fresh one:
// today the second paste keeps "obj-1" and "obj-2".
TEST_F(PatcherLoad, RepastedIdsAreRenamedAndCordsFollowThem)
{
    // The fixture registers just the patcher and the probes, so this test brings in the inlet,
    // outlet and cord classes it needs.
    jinlet_initclass();
    joutlet_initclass();
    jpatchline_initclass();
    // Pasted with the outer "patcher" key still in place, while the tests above paste the inner
    // dictionary itself; the paste takes both forms.
    const char *json = R"({"patcher":{
        "boxes":[ {"box":{"kivclass":"inlet","id":"obj-1","patching_rect":[0,0,30,30]}},
                  {"box":{"kivclass":"outlet","id":"obj-2","patching_rect":[0,60,30,30]}} ],
        "lines":[ {"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}} ] }})";
    // The same document goes in twice, so in the second round both ids are already used by boxes
    // of the first.
    for (int round = 0; round < 2; round++) {
        t_dictionary *d = parse(json);
        ASSERT_EQ(jpatcher_pastefromdictionary(patcher, d), 0);
        object_free(d);
    }
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    ASSERT_EQ(boxCount(), 4);
    ASSERT_EQ(linklist_getsize(x->linelist), 2);
    // Newest first: the second paste's boxes and cord lead the lists.
    auto *second = static_cast<t_jpatchline *>(linklist_getindex(x->linelist, 0));
    auto *first = static_cast<t_jpatchline *>(linklist_getindex(x->linelist, 1));
    // After both pastes the box list reads: 0 second outlet, 1 second inlet, 2 first outlet, 3
    // first inlet. The second cord must therefore join 1 to 0 and the first 3 to 2; a cord tied to
    // the wrong paste would show as a mixed pair.
    EXPECT_EQ(second->box1, linklist_getindex(x->boxlist, 1));
    EXPECT_EQ(second->box2, linklist_getindex(x->boxlist, 0));
    EXPECT_EQ(first->box1, linklist_getindex(x->boxlist, 3));
    EXPECT_EQ(first->box2, linklist_getindex(x->boxlist, 2));
}

TEST_F(PatcherLoad, NameChangesLastForOnePaste)
{
    symbol *saved = gensym("obj-1");
    // With no paste running there is no log of renamed ids, and the lookup gives back the symbol
    // it was asked for.
    EXPECT_EQ(jpatcher_getnamechange(patcher, saved), saved);
    jpatcher_addnamechange(patcher, saved, gensym("obj-7")); // not logging: ignored
    EXPECT_EQ(jpatcher_getnamechange(patcher, saved), saved);
}

// Files older than version 1 give the default font size in the old unit.
TEST_F(PatcherLoad, OldFilesConvertTheDefaultFontSize)
{
    auto *x = reinterpret_cast<t_jpatcher *>(patcher);
    // Taken from the patcher's own font name and face before any load, at size 9, the size the
    // documents give.
    const double ratio = textmeasure_heighttocharheightratio(x->default_fontname, 9, x->default_fontface);
    // A document without "fileversion" is treated as version 0. For those two the 9 becomes about
    // 12 and is then divided by the font's ratio; from version 1 on the 9 is kept.
    struct Case {
        const char *json;
        double size;
    } cases[] = {
        {R"({"fileversion":0,"default_fontsize":9})", 9 * 1.333333333333 / ratio},
        {R"({"default_fontsize":9})", 9 * 1.333333333333 / ratio},
        {R"({"fileversion":1,"default_fontsize":9})", 9},
    };
    for (const Case &c : cases) {
        t_dictionary *d = parse(c.json);
        ASSERT_EQ(jpatcher_fromdictionary(patcher, d), 0);
        // The old sizes come out of a multiplication and a division, so they are compared within a
        // small tolerance.
        EXPECT_NEAR(x->default_fontsize, c.size, 1e-9) << c.json;
        object_free(d);
    }
}

// The patcher and dictionary of each call to the definer. The number of entries later shows that
// the inner patcher did not call it again.
std::vector<std::pair<t_object *, t_object *>> g_defined;
void *definer_define(t_object *, t_object *patcher, t_object *dict)
{
    g_defined.emplace_back(patcher, dict);
    return nullptr;
}

// A one-time prototype: the next top-level patcher copies its entries (not
// "defaults"), keeps those marked 0x200 for the patchers made inside it,
// runs on a scheduler it owns and calls its attribute definer.
TEST_F(PatcherLoad, ObexPrototypesReachThePatchersMadeInside)
{
    // Static, so the class is registered once even if the test is repeated within one process.
    static t_class *definerClass = [] {
        t_class *k = class_new("kivloaddefiner", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
        class_addmethod(k, reinterpret_cast<method>(definer_define), "defineattributes", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *definer = static_cast<t_object *>(object_alloc(definerClass));
    // The entries are plain dictionaries because the test only compares their addresses, to see
    // which of them reach which patcher.
    t_object *kept = &dictionary_new()->d_obj, *local = &dictionary_new()->d_obj, *defs = &dictionary_new()->d_obj;
    t_hashtab *proto = hashtab_new(0);
    // OBJ_FLAG_REF makes the table refer to its entries without owning them, which is why the test
    // frees them itself at the end. 0x200 is added to this entry alone, so "kept" is the one the
    // inner patcher should see.
    hashtab_storeflags(proto, gensym("kept"), kept, OBJ_FLAG_REF | 0x200);
    hashtab_storeflags(proto, gensym("local"), local, OBJ_FLAG_REF);
    hashtab_storeflags(proto, gensym("defaults"), defs, OBJ_FLAG_REF);
    hashtab_storeflags(proto, gensym("##attributedefiner##"), definer, OBJ_FLAG_REF);
    // Leaves the table on the symbol "##nextobexprototype##", where the next top-level patcher
    // picks it up and clears it.
    jpatcher_setobexprototype(reinterpret_cast<t_object *>(proto));
    g_defined.clear();
    // Other schedulers may already exist in the process, so the counts below are relative to this
    // one.
    const long schedulers = kiv::clocks::schedulerCount();

    t_dictionary *pd = parse(R"({"fileversion":1})");
    t_atom a;
    atom_setobj(&a, pd);
    t_object *top = jpatcher_new(gensym("jpatcher"), 1, &a);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(gensym("##nextobexprototype##")->thing, nullptr) << "taken once";
    // Gives null for a key the patcher does not have, which is what the check of "local" on the
    // inner patcher relies on.
    auto lookup = [](t_object *p, const char *key) {
        t_object *v = nullptr;
        object_obex_lookup(p, gensym(key), &v);
        return v;
    };
    EXPECT_EQ(lookup(top, "kept"), kept);
    EXPECT_EQ(lookup(top, "local"), local);
    // The patcher may have an entry of its own under this name, so the check is only that it is
    // not the prototype's.
    EXPECT_NE(lookup(top, "defaults"), defs);
    EXPECT_EQ(g_defined, (std::vector<std::pair<t_object *, t_object *>>{{top, &pd->d_obj}}));
    // The table for inner patchers is a new one, built from the prototype: it holds the entries
    // marked 0x200 plus "#RP", which points to the top-level patcher. "local" is left out of it.
    auto *inherited = reinterpret_cast<t_hashtab *>(lookup(top, "##obexprototype##"));
    ASSERT_NE(inherited, nullptr);
    EXPECT_NE(inherited, proto);
    t_object *v = nullptr;
    EXPECT_EQ(hashtab_lookup(inherited, gensym("#RP"), &v), KERNEL_ERR_NONE);
    EXPECT_EQ(v, top);
    EXPECT_NE(hashtab_lookup(inherited, gensym("local"), &v), KERNEL_ERR_NONE);

    // A patcher made from a prototype runs on its own scheduler, which names the patcher as owner
    // and is not chained to the global one. That accounts for the one extra scheduler counted
    // below.
    t_scheduler *own = scheduler_fromobject(top);
    EXPECT_NE(own, scheduler_getglobal(0));
    EXPECT_EQ(object_attr_getobj(own, gensym("owner")), top);
    EXPECT_EQ(object_attr_getlong(own, gensym("chaintoglobal")), 0);
    EXPECT_EQ(kiv::clocks::schedulerCount(), schedulers + 1);

    // A new patcher finds its parent through "#P", so it is set for this one call and cleared at
    // once; otherwise later patchers would count as nested in this one.
    gensym("#P")->thing = top;
    t_object *sub = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    gensym("#P")->thing = nullptr;
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(lookup(sub, "kept"), kept);
    EXPECT_EQ(lookup(sub, "local"), nullptr);
    EXPECT_EQ(lookup(sub, "##obexprototype##"), &inherited->ob) << "the parent's table, not a copy";
    // The inner patcher shares the scheduler of the top-level one, so no second scheduler is made
    // for it.
    EXPECT_EQ(scheduler_fromobject(sub), own);
    EXPECT_EQ(g_defined.size(), 1u) << "the definer was not handed on";

    // The inner patcher goes first, because it uses the table and the scheduler that belong to the
    // outer one.
    object_free(sub);
    object_free(top);
    EXPECT_EQ(kiv::clocks::schedulerCount(), schedulers) << "the scheduler goes with its owner";
    object_free(pd);
    // The patcher copied from the prototype without taking it over, so the table is still the
    // test's to free, and its entries come after it.
    object_free(proto);
    for (t_object *o : {kept, local, defs, definer})
        object_free(o);
}

// What each element of an array of a dictionary is: "d" a dictionary, "0" a
// null object, "n" anything else.
std::string elementKinds(t_dictionary *d, const char *key)
{
    t_object *arr = nullptr;
    // A key that is missing and a value that is no array both read as "none", which differs from
    // the empty string of an empty array.
    if (dictionary_getatomarray(d, gensym(key), &arr) != KERNEL_ERR_NONE || !arr)
        return "none";
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(arr), &ac, &av);
    std::string kinds;
    for (long i = 0; i < ac; i++) {
        t_object *o = av[i].a_type == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
        // A consumed entry keeps its place and its object type but has a null pointer, hence "0".
        // An array of a dictionary, the number 7 and a consumed entry gives "dn0".
        kinds += av[i].a_type != A_OBJ ? "n" : !o ? "0" : object_classname(o) == gensym("dictionary") ? "d" : "n";
    }
    return kinds;
}

// A document that its loader frees right after building is consumed box by
// box and cord by cord; the patcher built is the one a document its caller
// keeps gives: same boxes, renamed ids, cords, placeholder, subpatcher and
// order of delivery.
TEST(ConsumedDocument, BuildsTheSamePatcherAsAKeptDocument)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    using P = patcherprobe::Probe<11>;
    // Registers an adding class and a recording class under these names. The later tests ask for
    // the same pair, so each can also run on its own.
    P::registerAs("kivcons_add", "kivcons_rec");
    // The document mixes the cases in which freeing early could go wrong: two boxes with the id
    // "obj-1", an unknown class, a number among the boxes, a nested patcher, a string among the
    // cords and a cord to an id that no box has.
    const std::string json = R"({"patcher":{"fileversion":1,"rect":[10,20,300,200],"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 1","patching_rect":[10,10,80,22]}},
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 100","patching_rect":[10,40,80,22]}},
        {"box":{"kivclass":"newobj","id":"obj-3","text":"kivcons_rec left","patching_rect":[10,70,80,22]}},
        {"box":{"kivclass":"newobj","id":"obj-4","text":"kivcons_rec right","patching_rect":[110,70,80,22]}},
        {"box":{"kivclass":"newobj","id":"obj-5","text":"kivcons_nosuchclass 3","patching_rect":[210,70,80,22]}},
        7,
        {"box":{"kivclass":"newobj","id":"obj-6","text":"p inner","patching_rect":[10,100,80,22],
                "patcher":{"fileversion":1,"boxes":[
                    {"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 5","patching_rect":[0,0,50,22]}},
                    {"box":{"kivclass":"newobj","id":"obj-2","text":"kivcons_rec inner","patching_rect":[0,30,50,22]}}],
                  "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}}}],
      "lines":[
        {"patchline":{"source":["obj-1",0],"destination":["obj-3",0]}},
        {"patchline":{"source":["obj-1",0],"destination":["obj-4",0]}},
        {"patchline":{"source":["obj-1",0],"destination":["obj-5",0]}},
        "not a cord",
        {"patchline":{"source":["obj-3",0],"destination":["obj-nowhere",0]}}]}})";

    struct Built {
        // What one way of building gives: the patcher as written, the state of both arrays
        // afterwards, and the deliveries in order.
        std::string written, boxes, lines;
        std::vector<std::string> received;
    };
    // Builds, inspects and frees one patcher. The two runs differ only in whether the document is
    // marked as consumable.
    auto build = [&](bool consume) {
        Built b;
        t_dictionary *file = patcherprobe::dictFromJson(json);
        t_object *pdo = nullptr;
        EXPECT_EQ(dictionary_getdictionary(file, gensym("patcher"), &pdo), KERNEL_ERR_NONE);
        auto *pd = reinterpret_cast<t_dictionary *>(pdo);
        t_object *p = nullptr;
        {
            // The mark covers just this block, so the dictionary counts as consumable while
            // jpatcher_new runs and no longer when it is inspected. Null marks nothing.
            kiv::load::ConsumableDocument doc(consume ? pd : nullptr);
            t_atom a;
            atom_setobj(&a, pd);
            p = jpatcher_new(gensym("jpatcher"), 1, &a);
        }
        EXPECT_NE(p, nullptr);
        if (!p)
            return b;
        // Written out while the patcher and the file are both still alive; the arrays are read
        // after the build to see what it left of them.
        b.written = patcherprobe::patcherJson(p);
        b.boxes = elementKinds(pd, "boxes");
        b.lines = elementKinds(pd, "lines");
        // The renamed obj-1 sends to the three boxes its cords name.
        P::received().clear();
        // Both adders were saved as "obj-1", so the one wanted is found by its argument 100 and
        // not by its id.
        for (t_object *box : patcherprobe::boxesOf(p))
            if (t_object *o = jbox_getobject(box); o && object_classname(o) == gensym("kivcons_add") &&
                                                   reinterpret_cast<patcherprobe::Adder *>(o)->n == 100)
                P::adder_int(reinterpret_cast<patcherprobe::Adder *>(o), 1);
        // The record is shared by both runs, so a copy is taken before the next run clears it.
        b.received = P::received();
        object_free(p);
        object_free(file);
        return b;
    };
    Built kept = build(false);
    Built consumed = build(true);
    EXPECT_EQ(kept.boxes, "dddddnd");
    // Three cords, the string, and the cord to the missing box. In the consumed run that last one
    // turns to "0" as well: a description is freed even when no cord comes of it.
    EXPECT_EQ(kept.lines, "dddnd");
    EXPECT_EQ(consumed.boxes, "00000n0") << "each box description freed once built";
    EXPECT_EQ(consumed.lines, "000n0") << "each cord description freed once used";
    EXPECT_FALSE(kept.written.empty());
    EXPECT_EQ(consumed.written, kept.written);
    // The adder turns 1 into 1 + 100 = 101. The right box receives before the left although its
    // cord comes later in the document, and the cord to the unknown class adds no entry.
    EXPECT_EQ(kept.received, (std::vector<std::string>{"right:101", "left:101"}));
    EXPECT_EQ(consumed.received, kept.received);
}

// A cord's notification reaches the views only while the cord is in the
// patcher's cord list, also when the cords were made into the open patcher
// and after cords leave and come back.
TEST(PatcherCordList, CordNotificationsFollowTheCordList)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Probe<11>::registerAs("kivcons_add", "kivcons_rec");
    t_object *p = jpatcher_new(gensym("jpatcher"), 0, nullptr);
    ASSERT_NE(p, nullptr);
    std::vector<std::string> log;
    notifytest::View *view = notifytest::addView(p, &log);
    // One adder, "obj-1", and five recording boxes, "obj-2" to "obj-6", with a cord from the adder
    // to each, which makes five cords.
    std::string json = R"({"patcher":{"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 1","patching_rect":[0,0,50,22]}})";
    for (int i = 2; i <= 6; i++)
        json += R"(,{"box":{"kivclass":"newobj","id":"obj-)" + std::to_string(i) +
                R"(","text":"kivcons_rec r","patching_rect":[0,40,50,22]}})";
    json += R"(],"lines":[)";
    for (int i = 2; i <= 6; i++)
        json += std::string(i > 2 ? "," : "") + R"({"patchline":{"source":["obj-1",0],"destination":["obj-)" +
                std::to_string(i) + R"(",0]}})";
    json += "]}}";
    t_dictionary *d = patcherprobe::dictFromJson(json);
    ASSERT_EQ(jpatcher_pastefromdictionary(p, d), 0);
    object_free(d);
    auto *x = reinterpret_cast<t_jpatcher *>(p);
    ASSERT_EQ(linklist_getsize(x->linelist), 5);
    // Taken from the middle of the five, so finding it is not a matter of looking at either end of
    // the list.
    auto *cord = static_cast<t_object *>(linklist_getindex(x->linelist, 2));
    // Only the address of this variable is used. The patcher has to compare it with its cords and
    // must not read it as an object.
    int notAnObject = 0;

    // The paste itself has been logged too, so the log is emptied before each step that is
    // checked.
    log.clear();
    object_notify(p, gensym("color"), cord);
    object_notify(p, gensym("color"), &notAnObject);
    // Two notifications went out and one line came back: the cord's is passed on, the one for the
    // foreign address is dropped.
    EXPECT_EQ(log, (std::vector<std::string>{"linenotify:color:other"}));

    // Unlinking takes the cord off the list without freeing it, so the same pointer can be
    // announced and linked again below.
    jpatcher_unlinkline(p, cord);
    log.clear();
    object_notify(p, gensym("color"), cord);
    EXPECT_TRUE(log.empty()) << "a cord out of the list is not this patcher's";

    jpatcher_linkline(p, cord);
    log.clear();
    object_notify(p, gensym("color"), cord);
    EXPECT_EQ(log, (std::vector<std::string>{"linenotify:color:other"}));

    // The view goes before the patcher it watches and before the log it writes to.
    object_free(view);
    object_free(p);
}

// A file's text loaded the way the loader loads a file it frees afterwards
// (its boxes and cords read and built one at a time when the text is plain)
// and the same text parsed whole and kept: "" when nothing was made, else
// what the patcher writes.
std::pair<std::string, std::string> loadBothWays(const std::string &text)
{
    std::pair<std::string, std::string> out;
    // The first way hands over only the text and its length, so the loader makes and frees the
    // descriptions itself.
    auto *streamed = static_cast<t_object *>(
        jpatcher_load_frombuffer_namespace(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr, CLASS_BOX));
    if (streamed) {
        out.first = patcherprobe::patcherJson(streamed);
        object_free(streamed);
    }
    // The second way parses the whole text first and keeps the dictionary until the patcher built
    // from it is gone. Text that does not parse leaves the second string empty.
    t_dictionary *d = dictionary_new();
    if (dictionary_deserializeblob(d, long(text.size()), text.c_str()) == KERNEL_ERR_NONE) {
        if (auto *kept = static_cast<t_object *>(
                jpatcher_load_fromdictionary_namespace(nullptr, 0, d, 0, nullptr, CLASS_BOX))) {
            out.second = patcherprobe::patcherJson(kept);
            object_free(kept);
        }
    }
    object_free(d);
    return out;
}

// Every shape of text loads as the whole document would: plain files whose
// boxes and cords are handed over one at a time, texts the scan leaves to the
// reader, and broken texts that make nothing at all.
TEST(ConsumedDocument, FileTextsLoadAsTheWholeDocumentWould)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Probe<11>::registerAs("kivcons_add", "kivcons_rec");
    // Writes one box as text. The extra part goes inside the box object after the last key, so it
    // has to start with its own comma. The height on the page follows from the id: id 3 gives y
    // 90.
    auto box = [](int id, const std::string &text, const std::string &extra = "") {
        return R"({"box":{"kivclass":"newobj","id":"obj-)" + std::to_string(id) + R"(","text":")" + text +
               R"(","patching_rect":[10,)" + std::to_string(30 * id) + ",80,22]" + extra + "}}";
    };
    auto cord = [](int from, int to) {
        return R"({"patchline":{"source":["obj-)" + std::to_string(from) + R"(",0],"destination":["obj-)" +
               std::to_string(to) + R"(",0]}})";
    };
    std::string boxes;
    // Each seventh box records and the others add, so both classes occur all along the text.
    for (int i = 1; i <= 150; i++) // more than one batch
        boxes += (i > 1 ? ",\n  " : "") + box(i, i % 7 ? "kivcons_add 1" : "kivcons_rec r");
    std::string lines;
    // A chain of 149 cords, each from one box to the next, so cords also cross from one batch of
    // boxes into another.
    for (int i = 1; i < 150; i++)
        lines += (i > 1 ? " , " : "") + cord(i, i + 1);
    // Uneven spaces, line breaks, numbers with exponents and signs, and a string with escaped
    // quotes and a backslash are legal JSON, so the scan has to step over them without losing its
    // place.
    const std::string plain = R"({ "patcher" : { "fileversion" : 1, "rect" : [ 1.5e1, -2, 3E+2, 0.25 ],
        "boxes" : [ )" + boxes + R"( ],
        "lines" : [ )" + lines + R"( ], "tags" : "a \"quoted\" \\ word" } })";
    struct Case {
        const char *what;
        std::string text;
        bool makes;
    };
    const std::string sub = box(2, "p inner", R"(,"patcher":{"boxes":[)" + box(1, "kivcons_add 3") + "]}");
    const std::vector<Case> cases = {
        {"plain", plain, true},
        {"odd elements", R"({"patcher":{"boxes":[)" + box(1, "kivcons_add 1") + R"(,7,"text",null,[1,2],)" + sub +
                             R"(],"lines":[)" + cord(1, 2) + R"(,{"other":1},false]}})",
         true},
        {"renamed ids", R"({"patcher":{"boxes":[)" + box(1, "kivcons_add 1") + "," + box(1, "kivcons_add 2") + "," +
                            box(3, "kivcons_rec r") + R"(],"lines":[)" + cord(1, 3) + "]}}",
         true},
        {"not ascii", R"({"patcher":{"boxes":[)" + box(1, "kivcons_rec \u00e9t\u00e9") + "]}}", true},
        {"escaped unicode", R"({"patcher":{"boxes":[)" + box(1, "kivcons_rec \\u00e9") + "]}}", true},
        {"two boxes keys", R"({"patcher":{"boxes":[)" + box(1, "kivcons_add 1") + R"(],"boxes":[)" +
                               box(2, "kivcons_add 2") + "]}}",
         true},
        {"patcher inside", R"({"patcher":{"patcher":{"boxes":[)" + box(1, "kivcons_add 1") + R"(]},"boxes":[]}})",
         true},
        // A box or cord may be handed over as the object it wraps: only when
        // that reads the same as the wrapper would.
        {"wrappers of other shapes",
         R"({"patcher":{"boxes":[ { "box" : { "kivclass":"newobj","id":"obj-1","text":"kivcons_add 1",)"
         R"("box":{"kivclass":"newobj","id":"obj-9","text":"kivcons_rec inner"}} } ,)"
         R"({"box":{"kivclass":"newobj","id":"obj-2","text":"kivcons_add 2"},"x":1},{"box":5},)"
         R"({"patchline":{"kivclass":"newobj","id":"obj-7","text":"kivcons_rec p"}},)"
         R"({"x":1,"box":{"kivclass":"newobj","id":"obj-3","text":"kivcons_rec r"}}],)"
         R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-3",0]},"z":2},{"patchline":3},)"
         R"({"box":{"source":["obj-2",0],"destination":["obj-3",0]}},)"
         R"( { "patchline" : { "source" : [ "obj-3", 0 ], "destination" : [ "obj-1", 0 ] } } ]}})",
         true},
        {"wrapper past 64 KB", R"({"patcher":{"boxes":[{"box")" + std::string(70000, ' ') +
                                   R"(:{"kivclass":"newobj","id":"obj-1","text":"kivcons_rec w"}}]}})",
         true},
        {"text after", R"({"patcher":{"boxes":[)" + box(1, "kivcons_add 1") + "]}} x", false},
        {"broken element", R"({"patcher":{"boxes":[)" + box(1, "kivcons_add 1") + R"(,{"box":{"id":}}]}})", false},
        {"unclosed", R"({"patcher":{"boxes":[)" + box(1, "kivcons_add 1"), false},
        {"broken wrapped box", R"({"patcher":{"boxes":[)" + box(1, "kivcons_add 1") + R"(,{"box":{"id":1,}}]}})",
         false},
    };
    for (const Case &c : cases) {
        auto [streamed, kept] = loadBothWays(c.text);
        // The table's expectation is checked against the whole document way; the next check then
        // holds the other way to it. For a broken text both strings have to be empty, so no
        // half-built patcher may come back.
        EXPECT_EQ(!kept.empty(), c.makes) << c.what;
        EXPECT_EQ(streamed, kept) << c.what;
    }
}

// Written by the definer during the load and read after it, since the arrays have to be judged at
// the moment of the call.
std::string g_definerSaw;

// Stores the kinds of both arrays, as in "dd/d". Descriptions already consumed would show as
// "00/0", and a missing dictionary as "none".
void definer_record(t_object *, t_object *, t_dictionary *d)
{
    g_definerSaw = d ? elementKinds(d, "boxes") + "/" + elementKinds(d, "lines") : "none";
}

// A patcher that hands its dictionary to an attribute definer after the paste
// gets the whole document, also from a file whose boxes and cords the loader
// would have handed over one at a time.
TEST(ConsumedDocument, AnAttributeDefinerIsHandedTheWholeDocument)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Probe<11>::registerAs("kivcons_add", "kivcons_rec");
    static t_class *definerClass = [] {
        t_class *k = class_new("kivconsdefiner", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
        class_addmethod(k, reinterpret_cast<method>(definer_record), "defineattributes", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    auto *definer = static_cast<t_object *>(object_alloc(definerClass));
    t_hashtab *proto = hashtab_new(0);
    hashtab_storeflags(proto, gensym("##attributedefiner##"), definer, OBJ_FLAG_REF);
    // Has to come before the load, because the patcher made by the load is the one that picks the
    // prototype up and calls the definer.
    jpatcher_setobexprototype(reinterpret_cast<t_object *>(proto));
    g_definerSaw.clear();
    const std::string text = R"({"patcher":{"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 1","patching_rect":[0,0,50,22]}},
        {"box":{"kivclass":"newobj","id":"obj-2","text":"kivcons_rec r","patching_rect":[0,30,50,22]}}],
      "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
    auto *p = static_cast<t_object *>(
        jpatcher_load_frombuffer_namespace(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr, CLASS_BOX));
    ASSERT_NE(p, nullptr);
    // Two boxes and one cord, still dictionaries when the definer ran, although the loader was
    // given plain text that it could have consumed.
    EXPECT_EQ(g_definerSaw, "dd/d");
    EXPECT_EQ(patcherprobe::boxesOf(p).size(), 2u);
    EXPECT_EQ(linklist_getsize(reinterpret_cast<t_jpatcher *>(p)->linelist), 1);
    // The patcher goes first, then the table, then the definer that the table merely refers to.
    object_free(p);
    object_free(proto);
    object_free(definer);
}

// The values a box answers for the attributes loading sets, the ones a
// patcher file never holds included, as text.
std::string boxAttributes(t_object *box)
{
    std::string out;
    // A fixed list in a fixed order, so two boxes can be compared as strings and a difference
    // shows under the name of its attribute.
    for (const char *name : {"patching_rect", "presentation_rect", "presentation", "hidden", "ignoreclick",
                             "background", "fontname", "fontsize", "fontface", "color", "bgcolor", "textcolor",
                             "varname", "hint", "annotation", "boxalpha", "textjustification", "boxtextinfo"}) {
        long ac = 0;
        t_atom *av = nullptr;
        out += name;
        out += '=';
        // The call allocates the atoms, which are freed further down, and atom_gettext allocates
        // the text. An attribute without a value reads "(none)", so it differs from one whose
        // value is empty text.
        if (object_attr_getvalueof(box, gensym(name), &ac, &av) == KERNEL_ERR_NONE && av) {
            char *text = nullptr;
            long size = 0;
            atom_gettext(ac, av, &size, &text, 0);
            out += text ? text : "";
            sysmem_freeptr(text);
        } else {
            out += "(none)";
        }
        sysmem_freeptr(av);
        out += "; ";
    }
    return out;
}

// Boxes a file makes when the loader hands its descriptions over a few at a
// time (and frees each once built) answer every attribute as boxes made one by
// one from kept descriptions do: keys applied, class defaults filled in, the
// rest left at the values a new box starts with.
TEST(ConsumedDocument, LoadedBoxesEqualBoxesMadeOneByOne)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Probe<11>::registerAs("kivcons_add", "kivcons_rec");
    // Five kinds of description: few keys, many keys, an old "rect" with presentation keys, an
    // unknown class placed by "patching_position", and an empty text with an empty rectangle. Two
    // of them share the varname "two".
    const std::vector<std::string> boxes = {
        R"({"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 1","patching_rect":[10,10,80,22]}})",
        R"({"box":{"kivclass":"newobj","id":"obj-2","text":"kivcons_add 2","patching_rect":[10,40,80,22],
            "hidden":1,"ignoreclick":1,"background":1,"fontface":2,"fontsize":14.5,"fontname":"Courier",
            "color":[0.1,0.2,0.3,1],"bgcolor":[0.5,0.5,0.5,1],"textcolor":[1,0,0,1],"varname":"two",
            "hint":"a hint","annotation":"a note","textjustification":1,"fixwidth":1,"linecount":3}})",
        R"({"box":{"kivclass":"newobj","id":"obj-3","text":"kivcons_rec r","rect":[5,6,70,20],
            "presentation":1,"presentation_rect":[1,2,30,40],"presentation_linecount":2}})",
        R"({"box":{"kivclass":"newobj","id":"obj-4","text":"kivcons_nosuchclass","patching_position":[50,60],
            "varname":"two"}})",
        R"({"box":{"kivclass":"newobj","id":"obj-5","text":"","patching_rect":[0,0,0,0],"boxalpha":0.5}})",
    };
    std::string text = R"({"patcher":{"fileversion":1,"boxes":[)";
    // Four copies of five give 20 boxes. The copies repeat ids and varnames, so renaming has to
    // come out the same in both patchers.
    for (int copy = 0; copy < 4; copy++) // several batches of descriptions
        for (size_t i = 0; i < boxes.size(); i++)
            text += (copy || i ? "," : "") + boxes[i];
    text += "]}}";

    auto *loaded = static_cast<t_object *>(
        jpatcher_load_frombuffer_namespace(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr, CLASS_BOX));
    ASSERT_NE(loaded, nullptr);
    auto *byHand = static_cast<t_object *>(jpatcher_new(gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(byHand, nullptr);
    std::vector<t_dictionary *> kept;
    // The same order as in the text, because both the renaming and the comparison by index depend
    // on it.
    for (int copy = 0; copy < 4; copy++)
        for (const std::string &b : boxes) {
            t_dictionary *d = patcherprobe::dictFromJson(b);
            ASSERT_NE(d, nullptr);
            t_atom a, result;
            atom_setobj(&a, d);
            EXPECT_EQ(jpatcher_newobject(byHand, gensym("newobject"), 1, &a, &result), 0);
            // Kept until the patcher is gone, so that nothing on this side is consumed or freed
            // early.
            kept.push_back(d);
        }
    std::vector<t_object *> got = patcherprobe::boxesOf(loaded), want = patcherprobe::boxesOf(byHand);
    ASSERT_EQ(got.size(), 20u);
    ASSERT_EQ(want.size(), got.size());
    // Compared by position and not by id, since the ids are among the things under test.
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(boxAttributes(got[i]), boxAttributes(want[i])) << "box " << i;
        EXPECT_EQ(jbox_get_id(got[i]), jbox_get_id(want[i])) << "box " << i;
        EXPECT_EQ(jbox_get_varname(got[i]), jbox_get_varname(want[i])) << "box " << i;
    }
    // A few values the file set, to know that the comparison saw them.
    auto byId = [&](const char *id) -> std::string {
        // Later copies get other ids, so the first box with this id is the one from the first
        // copy. With no match the empty string makes the searches below fail.
        for (t_object *b : got)
            if (jbox_get_id(b) == gensym(id))
                return boxAttributes(b);
        return "";
    };
    const std::string second = byId("obj-2");
    // The semicolon pins the end of the value. "boxtextinfo=1 3 1" is made of "fixwidth" 1,
    // "linecount" 3 and, with no such key in the description, 1 for the presentation line count.
    for (const char *part : {"hidden=1;", "ignoreclick=1;", "fontface=2;", "fontname=Courier;", "boxtextinfo=1 3 1;",
                             "varname=two;", "hint=\"a hint\";", "color=0.1 0.2 0.3 1.;", "bgcolor=0.5 0.5 0.5 1.;"})
        EXPECT_NE(second.find(part), std::string::npos) << part << " in " << second;
    const std::string third = byId("obj-3");
    // Here the presentation line count of 2 comes last, after the defaults 0 and 1. The file gives
    // this box no color, so the color shown is one that loading filled in.
    for (const char *part : {"presentation=1;", "presentation_rect=1. 2. 30. 40.;", "boxtextinfo=0 1 2;",
                             "color=0.8 0.84 0.71 1.;"})
        EXPECT_NE(third.find(part), std::string::npos) << part << " in " << third;
    // Compares the patchers as a whole as well, which covers what is written to a file but is not
    // in the attribute list.
    EXPECT_EQ(patcherprobe::patcherJson(loaded), patcherprobe::patcherJson(byHand));
    object_free(loaded);
    object_free(byHand);
    for (t_dictionary *d : kept)
        object_free(d);
}

// Older files place an object box with "rect" alone; the class's default
// "patching_rect" must not hide it. A box with both keeps "patching_rect".
TEST(ConsumedDocument, AnOldRectPlacesTheBox)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Probe<11>::registerAs("kivcons_add", "kivcons_rec");
    // One box with the old key alone, one with both keys and one with neither, so each way of
    // finding the rectangle occurs once.
    const std::string text = R"({"patcher":{"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 1","rect":[5,6,70,20]}},
        {"box":{"kivclass":"newobj","id":"obj-2","text":"kivcons_add 2","rect":[5,6,70,20],
                "patching_rect":[30,40,50,22]}},
        {"box":{"kivclass":"newobj","id":"obj-3","text":"kivcons_add 3"}}]}})";
    auto *loaded = static_cast<t_object *>(
        jpatcher_load_frombuffer_namespace(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr, CLASS_BOX));
    ASSERT_NE(loaded, nullptr);
    // "obj-2" ignores its "rect". "obj-3" has no position at all and shows the default, 100 wide
    // and 0 high, which "obj-1" must not end up with.
    struct Want {
        const char *id;
        t_rect r;
    } wants[] = {{"obj-1", {5, 6, 70, 20}}, {"obj-2", {30, 40, 50, 22}}, {"obj-3", {0, 0, 100, 0}}};
    std::vector<t_object *> got = patcherprobe::boxesOf(loaded);
    ASSERT_EQ(got.size(), 3u);
    for (const Want &w : wants)
        for (t_object *b : got)
            if (jbox_get_id(b) == gensym(w.id)) {
                t_rect r{};
                ASSERT_EQ(jbox_get_patching_rect(b, &r), 0);
                EXPECT_EQ(r.x, w.r.x) << w.id;
                EXPECT_EQ(r.y, w.r.y) << w.id;
                EXPECT_EQ(r.width, w.r.width) << w.id;
                EXPECT_EQ(r.height, w.r.height) << w.id;
            }
    object_free(loaded);
}

// A view of a patcher hears what the boxes pasted into it announce while they
// are built and made ready, in order, the same for a document read whole.
TEST(ConsumedDocument, AViewHearsEachBoxAsItIsBuilt)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    patcherprobe::Probe<11>::registerAs("kivcons_add", "kivcons_rec");
    const std::string text = R"({"patcher":{"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"kivcons_add 1","patching_rect":[0,0,50,22],
                "hidden":1,"ignoreclick":1,"color":[0,0,0,1],"varname":"first"}},
        {"box":{"kivclass":"newobj","id":"obj-2","text":"kivcons_rec r","patching_rect":[0,30,50,22]}}],
      "lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
    t_dictionary *file = patcherprobe::dictFromJson(text);
    ASSERT_NE(file, nullptr);
    auto *p = static_cast<t_object *>(jpatcher_new(gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(p, nullptr);
    std::vector<std::string> log;
    // The view is attached before the paste, since it can only hear what is announced from then
    // on.
    notifytest::View *view = notifytest::addView(p, &log);
    jpatcher_pastefromdictionary(p, file);
    std::vector<std::string> boxNotes;
    // The view also logs other kinds of lines, so only those that start with "boxnotify:" are
    // kept, in their order.
    for (const std::string &line : log)
        if (line.rfind("boxnotify:", 0) == 0)
            boxNotes.push_back(line);
    // Keys in the order construction applies them, then "newobject" when
    // the box is ready; the second box's keys come from its class's defaults.
    EXPECT_EQ(boxNotes, (std::vector<std::string>{"boxnotify:hidden:other", "boxnotify:color:other",
                                                  "boxnotify:varname_set:other", "boxnotify:ignoreclick:other",
                                                  "boxnotify:newobject:other", "boxnotify:hidden:other",
                                                  "boxnotify:color:other", "boxnotify:ignoreclick:other",
                                                  "boxnotify:newobject:other"}));
    object_free(view);
    object_free(p);
    object_free(file);
}

} // namespace

namespace {

// Patchers nested inside one another, each a "p" box of the one around it.
std::string nestedSubpatchers(long depth)
{
    // Built from the inside out: the innermost patcher is empty, and each round wraps the text so
    // far in a patcher with a single "p" box. Depth 0 gives the empty patcher alone, depth 2 gives
    // two boxes one inside the other.
    std::string inner = R"({"boxes":[],"lines":[]})";
    for (long i = 0; i < depth; i++)
        inner = R"({"boxes":[{"box":{"kivclass":"newobj","id":"s","text":"p","patching_rect":[0,0,40,22],"patcher":)" +
                inner + R"(}}],"lines":[]})";
    return R"({"patcher":)" + inner + "}";
}

// Built on a thread whose stack is far smaller than the main thread's, a
// deep nest stops where that stack would run out, not where the main
// thread's would: the load is refused level by level, and ends.
TEST(PatcherNesting, ASmallStackRefusesTheLevelsItCannotHold)
{
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    // 500 levels are meant to need more stack than the thread below is given.
    const std::string text = nestedSubpatchers(500);
    // Set up before the thread starts and read after it has been joined, so it covers the messages
    // of the whole load.
    kivtest::PostCapture cap;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t t;
    // Captures nothing, so that it converts to the plain function pointer pthread_create takes.
    // The text comes in through the argument and stays valid because the test waits for the
    // thread.
    auto load = [](void *p) -> void * {
        const std::string &text = *static_cast<const std::string *>(p);
        // The load may give back a patcher with the levels that fitted, or null; the test accepts
        // both and only requires that it comes to an end.
        if (void *made = jpatcher_load_frombuffer_namespace(nullptr, 0, text.c_str(), long(text.size()), 0, nullptr,
                                                            CLASS_BOX))
            object_free(made);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, load, const_cast<std::string *>(&text)), 0);
    // Waits for the load to finish; until then the messages are not complete and the text is still
    // in use.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    size_t refused = 0;
    // Adds 1 for each line with this beginning. The level number that follows is left out, as it
    // depends on how much stack a level takes.
    for (const std::string &line : cap.texts())
        refused += line.rfind("patcher nesting too deep (no stack left for level ", 0) == 0;
    // Each level holds a single box, so once a level is refused there is nothing deeper or beside
    // it left to refuse, and one message is expected.
    EXPECT_EQ(refused, 1u) << ::testing::PrintToString(cap.texts());
}

} // namespace

} // namespace KIV_TEST_UNIT
