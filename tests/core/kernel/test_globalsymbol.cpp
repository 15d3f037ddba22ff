/*
 * Checks the registry that ties a name and a class together to one bound object and to the
 * referrers waiting for it. Probes act as referrers and log the notices they receive, while the
 * bound objects are bare instances of two classes made here. The tests reference, bind and unbind
 * in differing orders, then read the shared notice log and the count of registered names to see
 * who was told and whether an entry remains. Tests that bind or reference also undo it before
 * freeing their objects, because the registry outlives a single test. The last tests cover atom,
 * method lookup and console helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/core/kernel/atomarray_probe.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/globalsymbol.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

using namespace valueprobe;

namespace {

struct Bound {
    t_object ob;
};

t_class *boundClass(const char *name)
{
    obex_init();
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Bound), nullptr, 0);
    class_register(gensym("nobox"), c);
    return c;
}

// Both classes are made on the first call and kept in statics, so later calls from other tests do
// not register them again. Any name other than "gsprobe" yields an "x_gsprobe" object.
t_object *newBound(const char *classname)
{
    static t_class *a = boundClass("gsprobe");
    static t_class *b = boundClass("x_gsprobe");
    return static_cast<t_object *>(object_alloc(std::string(classname) == "gsprobe" ? a : b));
}

class GlobalSymbol : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        globalsymbol_initclass();
        // The notice log is shared between tests, and the exact message lists compared below would
        // fail if older notices were left in it.
        notices().clear();
    }
};

// Callers compare this with a base value taken at their start, since "nobox" may hold names
// registered elsewhere. The name array is handed over to the caller, so it is released here.
long registeredCount()
{
    long n = 0;
    symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    if (names)
        sysmem_freeptr(names);
    return n;
}

// Keeps the log order. Each match overwrites lastData, so it ends up with the data of the newest
// notice; with no match it stays as the caller set it.
std::vector<std::string> noticesFor(void *receiver, void **lastData = nullptr)
{
    std::vector<std::string> out;
    for (const Notice &n : notices())
        if (n.receiver == receiver) {
            out.push_back(n.msg);
            if (lastData)
                *lastData = n.data;
        }
    return out;
}

using Msgs = std::vector<std::string>;

TEST_F(GlobalSymbol, ReferrerHearsBindingAndUnbinding)
{
    Probe *ref = newProbe(701);
    // Null means nothing is bound yet, but the reference is still recorded, which is why the later
    // bind reaches this probe.
    EXPECT_EQ(globalsymbol_reference(&ref->ob, "gs_one", "gsprobe"), nullptr);
    t_object *obj = newBound("gsprobe");
    EXPECT_EQ(globalsymbol_bind(obj, "gs_one"), 0);
    void *data = nullptr;
    EXPECT_EQ(noticesFor(ref, &data), (Msgs{"globalsymbol_binding"}));
    EXPECT_EQ(data, obj);
    // A second reference gets the bound object at once.
    Probe *late = newProbe(702);
    EXPECT_EQ(globalsymbol_reference(&late->ob, "gs_one", "gsprobe"), obj);
    globalsymbol_notify(obj, "gs_one", gensym("custom"), &data);
    // This probe referenced the name after the bind, so it has no binding notice in its log, only
    // the custom one.
    EXPECT_EQ(noticesFor(late), (Msgs{"custom"}));
    globalsymbol_unbind(obj, "gs_one");
    // The custom notice before it carried a different pointer, so finding obj as the last data
    // shows that the unbinding notice itself brings the object.
    EXPECT_EQ(noticesFor(ref, &data), (Msgs{"globalsymbol_binding", "custom", "globalsymbol_unbinding"}));
    EXPECT_EQ(data, obj);
    globalsymbol_dereference(&ref->ob, "gs_one", "gsprobe");
    globalsymbol_dereference(&late->ob, "gs_one", "gsprobe");
    object_free(obj);
    object_free(ref);
    object_free(late);
}

TEST_F(GlobalSymbol, EntryLivesWhileBoundOrReferenced)
{
    const long base = registeredCount();
    Probe *ref = newProbe(711);
    globalsymbol_reference(&ref->ob, "gs_two", "gsprobe");
    EXPECT_EQ(registeredCount(), base + 1);
    globalsymbol_dereference(&ref->ob, "gs_two", "gsprobe");
    EXPECT_EQ(registeredCount(), base) << "last dereference of an unbound name frees the entry";

    // A fresh reference makes a fresh entry; the old referrer is not on it.
    Probe *other = newProbe(712);
    globalsymbol_reference(&other->ob, "gs_two", "gsprobe");
    t_object *obj = newBound("gsprobe");
    globalsymbol_bind(obj, "gs_two");
    EXPECT_TRUE(noticesFor(ref).empty());
    EXPECT_EQ(noticesFor(other), (Msgs{"globalsymbol_binding"}));

    // Unbinding while referenced keeps the entry, unbound.
    globalsymbol_unbind(obj, "gs_two");
    EXPECT_EQ(registeredCount(), base + 1);
    globalsymbol_bind(obj, "gs_two");
    EXPECT_EQ(noticesFor(other), (Msgs{"globalsymbol_binding", "globalsymbol_unbinding", "globalsymbol_binding"}));
    globalsymbol_dereference(&other->ob, "gs_two", "gsprobe");
    EXPECT_EQ(registeredCount(), base + 1) << "still bound";
    globalsymbol_unbind(obj, "gs_two");
    EXPECT_EQ(registeredCount(), base);
    object_free(obj);
    object_free(ref);
    object_free(other);
}

TEST_F(GlobalSymbol, EmptyNamesAreRefused)
{
    const long base = registeredCount();
    t_object *obj = newBound("gsprobe");
    Probe *ref = newProbe(721);
    EXPECT_EQ(globalsymbol_bind(obj, ""), -1);
    EXPECT_EQ(globalsymbol_bind(obj, nullptr), -1);
    EXPECT_EQ(globalsymbol_reference(&ref->ob, "", "gsprobe"), nullptr);
    // Neither call returns a result; the unchanged count below shows that they left no entry
    // behind.
    globalsymbol_unbind(obj, "");
    globalsymbol_notify(obj, "", gensym("x"), nullptr);
    EXPECT_EQ(registeredCount(), base);
    object_free(obj);
    object_free(ref);
}

TEST_F(GlobalSymbol, BindingsAreKeyedOnNameAndClassTogether)
{
    // "n_x" for "gsprobe" and "n" for "x_gsprobe" join to the same text.
    kivtest::PostCapture cap;
    // Joined with an underscore, both pairs read "n_x_gsprobe". A registry keyed on that text
    // alone would mix up a and b.
    t_object *a = newBound("gsprobe");
    t_object *b = newBound("x_gsprobe");
    Probe *ra = newProbe(731), *rb = newProbe(732);
    EXPECT_EQ(globalsymbol_bind(a, "n_x"), 0);
    EXPECT_EQ(globalsymbol_bind(b, "n"), 0);
    EXPECT_EQ(globalsymbol_reference(&ra->ob, "n_x", "gsprobe"), a);
    EXPECT_EQ(globalsymbol_reference(&rb->ob, "n", "x_gsprobe"), b);
    // The name and the class are each known, but not as a pair, so nothing is found. The call
    // still takes a reference, which is why the loop below drops three and not two.
    EXPECT_EQ(globalsymbol_reference(&rb->ob, "n", "gsprobe"), nullptr);
    EXPECT_TRUE(cap.texts().empty());
    for (auto [ref, name, cls] : {std::tuple{ra, "n_x", "gsprobe"}, std::tuple{rb, "n", "x_gsprobe"},
                                  std::tuple{rb, "n", "gsprobe"}})
        globalsymbol_dereference(&ref->ob, name, cls);
    globalsymbol_unbind(a, "n_x");
    globalsymbol_unbind(b, "n");
    object_free(a);
    object_free(b);
    object_free(ra);
    object_free(rb);
}

TEST_F(GlobalSymbol, ReplacedObjectCannotUnbindItsSuccessor)
{
    t_object *first = newBound("gsprobe");
    t_object *second = newBound("gsprobe");
    Probe *ref = newProbe(741);
    globalsymbol_reference(&ref->ob, "gs_three", "gsprobe");
    globalsymbol_bind(first, "gs_three");
    globalsymbol_bind(second, "gs_three");
    // The second bind has taken over the name, so this unbind by the former holder must leave the
    // entry as it is.
    globalsymbol_unbind(first, "gs_three");
    // A reference call doubles as the lookup here. It is the second one by this probe, matched by
    // the second dereference below.
    EXPECT_EQ(globalsymbol_reference(&ref->ob, "gs_three", "gsprobe"), second);
    globalsymbol_unbind(second, "gs_three");
    globalsymbol_dereference(&ref->ob, "gs_three", "gsprobe");
    globalsymbol_dereference(&ref->ob, "gs_three", "gsprobe");
    object_free(first);
    object_free(second);
    object_free(ref);
}

TEST_F(GlobalSymbol, ObjectAndAtomHelpers)
{
    Probe *p = newProbe(751);
    EXPECT_EQ(my_object_getmethod(p, gensym("no_such_method")), nullptr);
    EXPECT_NE(my_object_getmethod(p, gensym("notify")), nullptr);

    // One atom for each outcome: an object, a number, and an object atom holding null.
    t_atom av[3];
    atom_setobj(&av[0], p);
    atom_setlong(&av[1], 3);
    atom_setobj(&av[2], nullptr);
    EXPECT_EQ(atom_getobjclass(&av[0], gensym("valueprobe")), p);
    EXPECT_EQ(atom_getobjclass(&av[0], gensym("other")), nullptr);
    EXPECT_EQ(atom_getobjclass(&av[1], gensym("valueprobe")), nullptr);
    EXPECT_EQ(atom_getobjclass(&av[2], gensym("valueprobe")), nullptr);
    struct Case {
        long idx, argc;
        kernel_err result;
    };
    // With three atoms, index 0 succeeds, index 1 is a number, index 3 is one past the end and -1
    // is before the start. A count of 0 makes even index 0 out of range.
    const Case cases[] = {{0, 3, KERNEL_ERR_NONE}, {1, 3, KERNEL_ERR_GENERIC}, {3, 3, KERNEL_ERR_GENERIC},
                          {0, 0, KERNEL_ERR_GENERIC}, {-1, 3, KERNEL_ERR_GENERIC}};
    for (const Case &c : cases) {
        t_object *out = nullptr;
        EXPECT_EQ(atom_arg_getobjclass(&out, c.idx, c.argc, av, gensym("valueprobe")), c.result) << c.idx;
        // A failed call must leave null in out, so a caller can test the pointer as well as the
        // result.
        EXPECT_EQ(out, c.result == KERNEL_ERR_NONE ? &p->ob : nullptr);
    }
    EXPECT_EQ(atom_arg_getobjclass(nullptr, 0, 3, av, gensym("valueprobe")), -1);

    t_atom copy[2];
    atom_copy(2, av, copy);
    EXPECT_EQ(copy[0].a_w.w_obj, &p->ob);
    EXPECT_EQ(atom_getlong(&copy[1]), 3);
    object_free(p);
}

TEST_F(GlobalSymbol, PostArgs)
{
    kivtest::PostCapture cap;
    t_atom av[2];
    atom_setlong(&av[0], 5);
    atom_setsym(&av[1], gensym("foo"));
    postargs(2, av);
    const std::vector<std::string> texts = cap.texts();
    // Each atom is posted separately with a trailing space, between an opening and a closing post
    // of a single space.
    EXPECT_EQ(texts, (std::vector<std::string>{" ", "5 ", "foo ", " "}));
}

TEST_F(GlobalSymbol, PostDictionaryIsOnePostOfTheWholeText)
{
    // The dictionary is posted as JSON text, so the writer class is set up before the post.
    jsonwriter_initclass();
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("number"), 42);
    // Longer than one ordinary console line.
    dictionary_appendstring(d, gensym("long"), std::string(3000, 'x').c_str());
    kivtest::PostCapture cap;
    postdictionary(&d->d_obj);
    const std::vector<std::string> texts = cap.texts();
    // Stops the test on a wrong count, because the lines below index the first text.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"number\" : 42"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(std::string(3000, 'x')), std::string::npos);
    object_free(d);
}

} // namespace

} // namespace KIV_TEST_UNIT
