// The dictionary tree without a display: the items made from a dictionary
// (leaves, branches for nested dictionaries and arrays holding objects, the
// element kinds inside arrays), and the dict.view box's hold on the
// dictionary it shows, whichever way it came.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/dataview/DictionaryViewComponent.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/dictview.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::dictview::BranchItem;
using kiv::dictview::LeafItem;
using kiv::objsys::as_method;
// Symbols are interned, so equal names give the same pointer and the notification code below can
// compare them with ==.
symbol *S(const char *s) { return gensym(s); }

// The tree as lines: a branch's label then its items indented by two.
void flatten(juce::TreeViewItem &item, const std::string &indent, std::vector<std::string> &out)
{
    // Only the sub-items are walked, so the label of the item passed in never reaches the lines.
    // Nesting shows purely as indentation, two spaces for each level of recursion.
    for (int i = 0; i < item.getNumSubItems(); ++i) {
        juce::TreeViewItem *sub = item.getSubItem(i);
        // A sub-item that is neither a leaf nor a branch adds no line, so an unexpected kind shows
        // up as a missing line in the comparison.
        if (auto *leaf = dynamic_cast<LeafItem *>(sub)) {
            out.push_back(indent + leaf->getLabel().toStdString() + ": " + leaf->getValueText().toStdString());
        } else if (auto *branch = dynamic_cast<BranchItem *>(sub)) {
            out.push_back(indent + branch->getLabel().toStdString() + " >");
            flatten(*branch, indent + "  ", out);
        }
    }
}

// Hangs the dictionary's items under a throwaway root branch and flattens that. The root is local,
// so its items are gone before the caller frees the dictionary.
std::vector<std::string> treeOf(t_dictionary *d)
{
    BranchItem root("root");
    kiv::dictview::addDictionary(root, d);
    std::vector<std::string> out;
    flatten(root, "", out);
    return out;
}

struct DictTree : ::testing::Test {
    // The model has to be up before a dictionary is parsed or a patcher loaded. DictViewBox
    // derives from this fixture and relies on the same step.
    static void SetUpTestSuite() { ASSERT_TRUE(patcherprobe::initPatcherModel()); }
};

TEST_F(DictTree, ValuesAreLeavesAndNestingIsBranches)
{
    struct Case {
        const char *json;
        std::vector<std::string> tree;
    } cases[] = {
        {R"({"seq":[1,2,3]})", {"seq: 1 2 3"}},
        {R"({"n":45,"f":66.5,"s":"eggs"})", {"n: 45", "f: 66.5", "s: eggs"}},
        {R"({"food":{"lunch":{"special":"waffles"},"dinner":"rice"}})",
         {"food >", "  lunch >", "    special: waffles", "  dinner: rice"}},
        {R"({"arr":[{"a":1},2,"x"]})", {"arr (3) >", "  1 >", "    a: 1", "  2: 2", "  3: x"}},
        {R"({"deep":[[{"z":1}],7]})", {"deep (2) >", "  1 (1) >", "    1 >", "      z: 1", "  2: 7"}},
        {R"({"plain":[[1,2],3]})", {"plain (2) >", "  1: 1 2", "  2: 3"}},
    };
    // An array becomes a branch, labelled with its count, as soon as an element is itself an
    // object. In "plain" the outer array holds the array [1,2] and so is "plain (2) >", while
    // [1,2] holds bare numbers and stays the leaf "1: 1 2". Elements are numbered from 1.
    for (const Case &c : cases) {
        t_dictionary *d = patcherprobe::dictFromJson(c.json);
        EXPECT_EQ(treeOf(d), c.tree) << c.json;
        object_free(d);
    }
}

TEST_F(DictTree, ObjectsInArraysShowTheirTextOrClassAndOthersAreWarnedAbout)
{
    // The capture has to be in place before treeOf runs, because the warning is posted while the
    // items are being made.
    kivtest::PostCapture cap;
    t_dictionary *d = dictionary_new();
    t_atom av[5];
    // Five kinds of element in one array: a string shows its text, another object its class in
    // angle brackets, a null object "<empty>", a dictionary a branch (here without children), and
    // a number its value.
    atom_setobj(av, string_new("hello there"));
    atom_setobj(av + 1, linklist_new());
    atom_setobj(av + 2, nullptr);
    atom_setobj(av + 3, dictionary_new());
    atom_setlong(av + 4, 5);
    dictionary_appendatoms(d, S("mix"), 5, av);
    // The same class that shows as "<linklist>" inside an array gets no item at all when it sits
    // directly under a key. The key "after" shows that the walk goes on past it.
    dictionary_appendobject(d, S("odd"), reinterpret_cast<t_object *>(linklist_new()));
    dictionary_appendlong(d, S("after"), 1);
    EXPECT_EQ(treeOf(d), (std::vector<std::string>{"mix (5) >", "  1: hello there", "  2: <linklist>", "  3: <empty>",
                                                   "  4 >", "  5: 5", "after: 1"}));
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "unknown dictionary element type linklist");
    object_free(d);
}

TEST_F(DictTree, ALeafOwnsACopyOfItsArray)
{
    t_atom three[3];
    atom_setlong(three, 1), atom_setlong(three + 1, 2), atom_setlong(three + 2, 3);
    t_atomarray *a = atomarray_new(3, three);
    t_atom v;
    atom_setobj(&v, a);
    LeafItem leaf("k", v);
    // The array goes before the text is asked for. A leaf that had kept only the pointer would now
    // be reading freed memory.
    object_free(a);
    EXPECT_EQ(leaf.getValueText(), "1 2 3");
    EXPECT_EQ(leaf.getUniqueName(), "kk");
    EXPECT_EQ(leaf.getItemWidth(), -1) << "until painted";
}

// ---- the box's hold on its dictionary ----

// Hears "free" from the dictionary it watches.
struct Watcher {
    // The object header comes first so that a pointer to the object and a pointer to the Watcher
    // are the same address.
    t_object ob;
    int frees;
};
t_atom_long watcherNotify(Watcher *x, symbol *, symbol *msg, void *, void *)
{
    // Other notifications from the dictionary, such as "modified", arrive here too and must not be
    // counted.
    if (msg == gensym("free"))
        ++x->frees;
    return 0;
}
t_class *watcherClass()
{
    // Built on the first call and kept for the whole run, so the tests share one class. It is
    // handed straight to object_alloc, which is why no registration by name is needed.
    static t_class *c = [] {
        t_class *k = class_new("dictviewtest_watch", nullptr, nullptr, sizeof(Watcher), nullptr, 0, 0);
        class_addmethod(k, as_method(watcherNotify), "notify", A_CANT, 0);
        return k;
    }();
    return c;
}

// Loads a patcher with two boxes, one under each class name. The tests drive obj-1 and read the
// watcher's count to learn when a dictionary really goes away.
struct DictViewBox : DictTree {
    void SetUp() override
    {
        // The class must exist before the patcher is loaded, since loading creates the boxes by
        // class name.
        dictionaryview_initclass();
        patcher = patchers.load(R"({"patcher":{"boxes":[{"box":{"kivclass":"dict.view","id":"obj-1"}},)"
                                R"({"box":{"kivclass":"dictionaryview","id":"obj-2"}}]}})");
        ASSERT_NE(patcher, nullptr);
        box = patcherprobe::boxWithId(patcher, "obj-1");
        ASSERT_NE(box, nullptr);
        ASSERT_NE(patcherprobe::boxWithId(patcher, "obj-2"), nullptr) << "the alias";
        watcher = static_cast<Watcher *>(object_alloc(watcherClass()));
    }
    void TearDown() override
    {
        // The box may hold the last reference to a watched dictionary. Freeing the patchers first
        // lets that "free" still reach a living watcher.
        patchers.freeAll();
        object_free(watcher);
    }
    // Returns a new dictionary the watcher listens to. The caller owns it and gives up that hold
    // with object_free.
    t_dictionary *watched()
    {
        t_dictionary *d = dictionary_new();
        object_attach_byptr_register(watcher, d, S("nobox"));
        return d;
    }
    patcherprobe::Patchers patchers;
    // Both belong to the loaded patcher and go with it, so they are not freed separately.
    t_object *patcher = nullptr, *box = nullptr;
    Watcher *watcher = nullptr;
};

TEST_F(DictViewBox, ADirectDictionaryOutlivesItsOwnerUntilReplacedOrTheBoxGoes)
{
    t_dictionary *first = watched();
    object_method(box, S("setdictionary"), first);
    // Two holds exist at this point, the test's and the box's. This drops the first, and the count
    // stays 0 until setdictionary replaces the dictionary.
    object_free(first); // its owner lets go
    EXPECT_EQ(watcher->frees, 0) << "the box still shows it";
    t_dictionary *second = dictionary_new();
    object_method(box, S("setdictionary"), second);
    EXPECT_EQ(watcher->frees, 1) << "replaced: let go";
    object_free(second);
    // TearDown calls freeAll again, so a second call has to be harmless.
    patchers.freeAll(); // the box goes, and second with it
}

TEST_F(DictViewBox, ANamedDictionaryIsHeldAndAnUnknownNameKeepsIt)
{
    kivtest::PostCapture cap;
    t_dictionary *d = dictionary_new();
    symbol *name = S("dictviewtest_named");
    // Getting d itself back matters: with a different dictionary under the name, the watcher and
    // the box would be following two different objects.
    ASSERT_EQ(dictobj_register(d, &name), d);
    // Attaching is enough here because dictobj_register has already registered the dictionary,
    // unlike in watched().
    object_attach_byptr(watcher, d);
    object_method(box, S("dictionary"), name);
    // The failed lookup posts one line on behalf of the box's object and leaves the earlier
    // dictionary in place, which the final count depends on.
    object_method(box, S("dictionary"), S("dictviewtest_nothing"));
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0].text, "no dictionary named dictviewtest_nothing");
    EXPECT_EQ(cap.lines()[0].object, jbox_get_object(box));
    object_method(box, S("dictionary"), S(""));
    EXPECT_EQ(cap.lines().size(), 1u) << "an empty name posts nothing";

    object_notify(d, S("modified"), nullptr); // looked up again: still there
    dictobj_release(d);                       // the registrar lets go
    EXPECT_EQ(watcher->frees, 0) << "the box holds it";
    patchers.freeAll();
    // Neither the failed names nor the registrar's release freed it. The one "free" comes from the
    // box going.
    EXPECT_EQ(watcher->frees, 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
