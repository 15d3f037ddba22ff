// print posts what it receives under its name; error turns posted errors into
// messages, and the subscriber list serves external objects too.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/kivwindow.h"
#include "kivtest.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/atomtext.h"
#include "kiv/errorobj.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;

// Parses message text into atoms. The atoms are copied into the vector and the kernel's buffer is
// freed here, so callers have nothing to release. If av is still null with a zero count, the range
// is empty and the result is an empty vector.
std::vector<t_atom> parse(const char *text)
{
    long ac = 0;
    t_atom *av = nullptr;
    atom_setparse(&ac, &av, text);
    std::vector<t_atom> v(av, av + ac);
    if (av)
        sysmem_freeptr(av);
    return v;
}

// Goes the other way from parse: atoms become one string. The text is copied before its buffer is
// freed, and a null buffer gives an empty string.
std::string textOf(long ac, t_atom *av)
{
    char *text = nullptr;
    long size = 0;
    atom_gettext(ac, av, &size, &text, 2);
    std::string s = text ? text : "";
    if (text)
        sysmem_freeptr(text);
    return s;
}

// Records every "error" message it is sent, as text, and may act on it.
struct Probe {
    // Stands first so that a Probe pointer and the pointer to its object header are the same
    // address; object_alloc and the message calls rely on that.
    t_object ob;
    // Borrowed from the test body: the vector has to outlive the last error the probe can receive.
    std::vector<std::string> *got;
    // Null means the probe just records.
    void (*onError)(Probe *);
};
t_class *s_probeClass = nullptr;

// Records before it calls back, so when the callback posts another error, the outer text stands
// ahead of the nested one.
void probe_error(Probe *x, symbol *, long ac, t_atom *av)
{
    x->got->push_back(textOf(ac, av));
    if (x->onError)
        x->onError(x);
}

Probe *newProbe(std::vector<std::string> *got, void (*onError)(Probe *) = nullptr)
{
    // The class is built by the first probe and reused by later ones, whichever test runs first.
    if (!s_probeClass) {
        s_probeClass = class_new("printtest_probe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(s_probeClass, as_method(probe_error), "error", A_GIMME, 0);
        class_register(CLASS_NOBOX, s_probeClass);
    }
    auto *p = static_cast<Probe *>(object_alloc(s_probeClass));
    // No C++ constructor runs on memory from object_alloc, so both fields are set by hand before
    // the probe can be sent anything.
    p->got = got;
    p->onError = onError;
    return p;
}

class PrintError : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once, ahead of the tests: make finds print and error by name among the box classes,
        // so both must be registered by then.
        obex_init();
        print_initclass();
        error_initclass();
    }
    static t_object *make(const char *cls, const char *args)
    {
        // The text is split as a box's arguments would be: "foo @popup 1" becomes three atoms, the
        // name followed by an attribute and its value.
        std::vector<t_atom> a = parse(args);
        return static_cast<t_object *>(object_new_typed(CLASS_BOX, gensym(cls), (long)a.size(), a.data()));
    }
    static void send(t_object *x, const char *sel, const char *args)
    {
        std::vector<t_atom> a = parse(args);
        object_method_typed(x, gensym(sel), (long)a.size(), a.data(), nullptr);
    }
};

TEST_F(PrintError, PrintPostsEachMessageUnderItsName)
{
    // args creates the object, sel and msg form the message, and name and text are what the post
    // must show. The same number has two forms here: 2.5 reads 2.50 as a name but posts as
    // 2.500000.
    struct Case {
        const char *args, *sel, *msg, *name, *text;
    } cases[] = {
        {"", "int", "5", "print", "5"},
        {"", "bang", "", "print", "bang"},
        {"foo", "set", "1 2.5", "foo", "set 1 2.5"},
        {"foo", "float", "2.5", "foo", "2.500000"},
        {"foo", "list", "1 2 3", "foo", "1 2 3"},
        {"foo", "list", "a \"b c\" 0.25", "foo", "a b c 0.25"},
        {"5", "int", "-7", "5", "-7"},
        {"2.5", "stop", "", "2.50", "stop"}, // a number name is the atom's text
        {"@popup 1", "int", "1", "print", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " / " + c.sel + " " + c.msg);
        t_object *p = make("print", c.args);
        ASSERT_NE(p, nullptr);
        // Opened after the object exists, so the count of one covers just what the message posts.
        kivtest::PostCapture cap;
        send(p, c.sel, c.msg);
        ASSERT_EQ(cap.lines().size(), 1u);
        EXPECT_EQ(cap.lines()[0].object, p);
        EXPECT_EQ(cap.lines()[0].kind, POSTKIND_POST);
        EXPECT_EQ(cap.lines()[0].text, c.text);
        EXPECT_STREQ(postrow_refname(p)->name, c.name);
        object_free(p);
    }
}

TEST_F(PrintError, PrintNameAnswersAndPopupAttribute)
{
    t_object *plain = make("print", "");
    t_object *named = make("print", "foo @popup 1");
    symbol *out = nullptr;
    // The answer comes back through the pointer, not as a return value.
    object_method(plain, gensym("postname"), &out);
    EXPECT_EQ(out, gensym("")); // the console then shows the class name
    object_method(named, gensym("postname"), &out);
    EXPECT_EQ(out, gensym("foo"));
    EXPECT_EQ(object_attr_getchar(named, gensym("popup")), 1);
    EXPECT_EQ(object_attr_getchar(plain, gensym("popup")), 0);
    // On, off and on again: no popup window without a canvas, nothing leaks.
    object_attr_setchar(named, gensym("popup"), 0);
    object_attr_setchar(named, gensym("popup"), 1);
    {
        kivtest::PostCapture cap;
        send(named, "int", "3");
        EXPECT_EQ(cap.texts().size(), 1u);
    }
    char dst[512] = "";
    // The 1 asks for the inlet's text; the error box below is also asked with 2, for its outlet.
    object_method(plain, gensym("assist"), nullptr, (void *)1, (void *)0, dst);
    EXPECT_STREQ(dst, " Anything to be Printed in Kiv Window");
    object_free(plain);
    object_free(named);
}

TEST_F(PrintError, PrintCutsLongTextsToTheBuffer)
{
    t_object *p = make("print", "");
    kivtest::PostCapture cap;
    // Longer than the 2047 characters expected to survive, so the selector alone forces the cut.
    std::string longSel(3000, 's');
    object_method_typed(p, gensym(longSel.c_str()), 0, nullptr, nullptr);
    // Each "word" with its space takes 5 characters, so 1000 of them come to about 5000, well over
    // the limit.
    std::vector<t_atom> many(1000);
    for (auto &a : many)
        atom_setsym(&a, gensym("word"));
    object_method_typed(p, gensym("sel"), (long)many.size(), many.data(), nullptr);
    object_method_typed(p, gensym("list"), (long)many.size(), many.data(), nullptr);
    ASSERT_EQ(cap.lines().size(), 3u);
    EXPECT_EQ(cap.lines()[0].text, longSel.substr(0, 2047));
    // Just an upper bound, as the cut may fall earlier; the prefix check on the next line shows
    // that the start is kept.
    EXPECT_LE(cap.lines()[1].text.size(), 2047u);
    EXPECT_EQ(cap.lines()[1].text.rfind("sel word word", 0), 0u);
    EXPECT_LE(cap.lines()[2].text.size(), 2047u);
    object_free(p);
}

TEST_F(PrintError, ErrorBoxSendsPostedErrorsOut)
{
    std::vector<std::string> got;
    Probe *probe = newProbe(&got);
    t_object *err = make("error", "1"); // listens from the start
    ASSERT_NE(err, nullptr);
    // The probe hangs directly on the outlet, so what the box sends out reaches probe_error with
    // no patcher between them.
    outlet_add(err->o_outlet, probe);
    t_object *foo = make("print", "foo");
    {
        kivtest::PostCapture cap;
        // An error tied to an object arrives with that object's name in front, "foo: "; the plain
        // kiv_error after it has no prefix.
        object_error(foo, "bad argument");
        kiv_error("no %s here", "owner");
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "foo: bad argument");
    EXPECT_EQ(got[1], "no owner here");

    // Off then on again: entered once, so each error arrives once.
    send(err, "int", "0");
    // A float switches listening too. If 1.9 did not turn it back on, the next error would leave
    // got empty.
    send(err, "float", "1.9");
    got.clear();
    {
        kivtest::PostCapture cap;
        kiv_error("once");
    }
    EXPECT_EQ(got, std::vector<std::string>{"once"});
    // Freed while listening: it leaves the list.
    object_free(err);
    got.clear();
    {
        kivtest::PostCapture cap;
        kiv_error("after");
    }
    EXPECT_TRUE(got.empty());
    char dst[512] = "";
    t_object *e2 = make("error", "");
    object_method(e2, gensym("assist"), nullptr, (void *)2, (void *)0, dst);
    EXPECT_STREQ(dst, " Error Message Output");
    object_method(e2, gensym("assist"), nullptr, (void *)1, (void *)0, dst);
    EXPECT_STREQ(dst, " 1 Turns Error Listening On, 0 Turns It Off");
    object_free(e2);
    object_free(foo);
    // Freed last: the box whose outlet feeds it went earlier.
    object_free(probe);
}

std::vector<std::string> g_order;
// onError is a plain function pointer, so its lambda cannot capture; the second probe is handed
// over through this global.
Probe *g_other = nullptr;

TEST_F(PrintError, SubscribersInListOrderAndSafeAgainstChangesDuringDispatch)
{
    std::vector<std::string> a, b;
    Probe *pa = newProbe(&a);
    Probe *pb = newProbe(&b);
    error_subscribe(&pa->ob);
    error_subscribe(&pb->ob);
    error_subscribe(&pb->ob); // the same object twice: served twice
    {
        kivtest::PostCapture cap;
        kiv_error("one");
    }
    // One error gives a one entry and b two, one for each time pb was subscribed.
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
    // Each call takes out one entry, so two are needed to undo the double subscription.
    error_unsubscribe(&pb->ob);
    error_unsubscribe(&pb->ob);
    error_unsubscribe(&pb->ob); // not subscribed any more: nothing happens

    // A subscriber that unsubscribes itself and the next one while served.
    g_other = pa;
    std::vector<std::string> c;
    // Runs in the middle of a dispatch. pa is still subscribed from above, and a must stay empty,
    // so pc has to be served before pa although it joined later.
    Probe *pc = newProbe(&c, [](Probe *self) {
        error_unsubscribe(&self->ob);
        error_unsubscribe(&g_other->ob);
    });
    error_subscribe(&pc->ob);
    a.clear();
    {
        kivtest::PostCapture cap;
        kiv_error("two");
        // A second error shows that both are really off the list, and not just skipped during the
        // first dispatch.
        kiv_error("three");
    }
    EXPECT_EQ(c, std::vector<std::string>{"two"});
    EXPECT_TRUE(a.empty());
    object_free(pa);
    object_free(pb);
    object_free(pc);
}

TEST_F(PrintError, ErrorsPostedWhileServingAreDispatchedButNeverLoopForever)
{
    std::vector<std::string> got;
    // Every error received posts another, so this would recurse without end unless the dispatcher
    // stops it.
    Probe *p = newProbe(&got, [](Probe *) { kiv_error("again"); });
    error_subscribe(&p->ob);
    {
        kivtest::PostCapture cap;
        kiv_error("first");
    }
    error_unsubscribe(&p->ob);
    // At least one nested error must get through, while the limit of 16 below leaves the exact
    // depth open.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "first");
    EXPECT_EQ(got[1], "again");
    EXPECT_LE(got.size(), 16u);
    object_free(p);
}

TEST_F(PrintError, LongErrorTextsKeepTheirFirstWords)
{
    std::vector<std::string> got;
    Probe *p = newProbe(&got);
    error_subscribe(&p->ob);
    t_object *foo = make("print", "foo");
    std::string text;
    // Makes 400 words, which with the name in front is well over the 256 atoms expected to arrive.
    for (int i = 0; i < 400; i++)
        text += "w ";
    {
        kivtest::PostCapture cap;
        // Passed through %s so that the text is not itself read as a format.
        object_error(foo, "%s", text.c_str());
    }
    error_unsubscribe(&p->ob);
    ASSERT_EQ(got.size(), 1u);
    // The probe keeps text, not atoms, so the text is parsed again to count them.
    std::vector<t_atom> atoms = parse(got[0].c_str());
    EXPECT_EQ(atoms.size(), 256u);
    EXPECT_EQ(got[0].rfind("foo: w w", 0), 0u);
    object_free(foo);
    object_free(p);
}

} // namespace

} // namespace KIV_TEST_UNIT
