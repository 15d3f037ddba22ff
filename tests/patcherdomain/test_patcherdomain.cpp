#include <gtest/gtest.h>

#include <string>

#include "core/kernel/objsys_internal.h"
#include "kiv/inout.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/patcherdomain.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Joins the captured lines into one string, so a test can search it whatever line the message is
// on and print it when the check fails.
std::string posted(const kivtest::PostCapture &cap)
{
    std::string all;
    for (const std::string &t : cap.texts())
        all += t + "\n";
    return all;
}

using kiv::objsys::as_method;

// A domain box: one node standing for all its inlets and outlets.
struct DomainBox {
    t_object ob;
    t_multinode *node;
    t_multigraph *graph;
};

t_symbol *domainName() { return gensym("testdomain"); }

void *box_getdomain(DomainBox *, long, long) { return domainName(); }
void *box_getgraph(DomainBox *x, t_symbol *) { return x->graph; }
// Another domain gets null, so the box shows itself as a node in its own domain alone.
void *box_getnode(DomainBox *x, t_symbol *d, long, long) { return d == domainName() ? x->node : nullptr; }

// Classes outlive a single test, so a name is looked up first and a class is made on the first
// request alone.
t_class *boxClass(const char *name)
{
    t_class *c = class_findbyname(CLASS_NOBOX, gensym(name));
    if (c)
        return c;
    c = class_new(name, nullptr, nullptr, sizeof(DomainBox), nullptr, A_CANT, 0);
    class_addmethod(c, as_method(box_getdomain), "patcherdomain_getdomain", A_CANT, 0);
    class_addmethod(c, as_method(box_getgraph), "patcherdomain_getmultigraph", A_CANT, 0);
    class_addmethod(c, as_method(box_getnode), "patcherdomain_getmultinode", A_CANT, 0);
    // Registering under the same name space as the lookup above is what lets the next call find
    // the class.
    class_register(CLASS_NOBOX, c);
    return c;
}

struct PatcherDomain : ::testing::Test {
    void SetUp() override
    {
        obex_init();
        multigraph_init();
        patcher = static_cast<t_object *>(object_alloc(boxClass("pdtestpatcher")));
        ASSERT_EQ(object_register(CLASS_NOBOX, symbol_unique(), patcher), patcher);
    }
    // Nodes go before the boxes they stand for, and the patcher goes last because the boxes hold
    // it under #P. A test that frees a node itself must set the box's node to null, or it would be
    // freed again here.
    void TearDown() override
    {
        for (DomainBox *b : boxes) {
            if (b->node)
                patcherdomain_node_free(&b->ob, domainName(), b->node);
            object_free(b);
        }
        object_free(patcher);
    }

    DomainBox *box(long inlets, long outlets, const char *cls = "pdtestbox")
    {
        auto *b = static_cast<DomainBox *>(object_alloc(boxClass(cls)));
        // The patcher must be stored before the node is made: a box without one gets no node, as
        // the loose box in the first test shows.
        object_obex_store(b, gensym("#P"), patcher);
        b->node = patcherdomain_node_new(&b->ob, domainName(), inlets, outlets, &b->graph);
        boxes.push_back(b);
        return b;
    }

    t_object *patcher = nullptr;
    std::vector<DomainBox *> boxes;
};

TEST_F(PatcherDomain, OneGraphPerPatcherMadeOnFirstUseAndFreedWithTheLastNode)
{
    DomainBox *a = box(1, 1);
    ASSERT_NE(a->node, nullptr);
    ASSERT_NE(a->graph, nullptr);
    EXPECT_EQ(a->node->object, &a->ob);
    EXPECT_EQ(a->graph->owner, patcher);
    DomainBox *b = box(1, 1);
    EXPECT_EQ(b->graph, a->graph);
    EXPECT_EQ(patcherdomain_graph(&a->ob, domainName()), a->graph);
    EXPECT_EQ(a->graph->nodes->count, 2);
    EXPECT_EQ(patcherdomain_graph(&a->ob, gensym("otherdomain")), nullptr);

    // With two nodes in the graph, freeing the first leaves b's node, so the graph must still be
    // found through b.
    EXPECT_EQ(patcherdomain_node_free(&a->ob, domainName(), a->node), 0);
    a->node = nullptr;
    EXPECT_EQ(patcherdomain_graph(&b->ob, domainName()), b->graph);
    patcherdomain_node_free(&b->ob, domainName(), b->node);
    // Cleared so that TearDown skips this node.
    b->node = nullptr;
    EXPECT_EQ(patcherdomain_graph(&b->ob, domainName()), nullptr);
    // The boxes (not owned by their nodes) are still alive.
    EXPECT_EQ(object_classname(&a->ob), gensym("pdtestbox"));

    // A new box after the graph has gone starts another graph. Its count of 1 shows that nothing
    // of the two earlier nodes is carried over.
    DomainBox *c = box(1, 1);
    ASSERT_NE(c->graph, nullptr);
    EXPECT_EQ(patcherdomain_graph(&c->ob, domainName()), c->graph);
    EXPECT_EQ(c->graph->nodes->count, 1);

    // A box outside any patcher gets no node.
    auto *loose = static_cast<DomainBox *>(object_alloc(boxClass("pdtestbox")));
    EXPECT_EQ(patcherdomain_node_new(&loose->ob, domainName(), 1, 1, nullptr), nullptr);
    object_free(loose);
}

TEST_F(PatcherDomain, CordsKeepTheGraphInStepAndUpstreamCordsAreRefused)
{
    DomainBox *a = box(1, 1), *b = box(1, 1), *c = box(1, 1);
    EXPECT_EQ(patcherdomain_simple_connectionaccept(&a->ob, &b->ob, 0, 0), 1);
    // Only the source acts on a cord change.
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(&b->ob, nullptr, 1, &a->ob, 0, &b->ob, 0), 0);
    EXPECT_EQ(a->node->outcount, 0);
    // The third argument is 1 for a cord made and 0 for a cord removed. These two calls build the
    // chain a -> b -> c that the checks below rely on.
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(&a->ob, nullptr, 1, &a->ob, 0, &b->ob, 0), 0);
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(&b->ob, nullptr, 1, &b->ob, 0, &c->ob, 0), 0);
    EXPECT_EQ(a->node->outcount, 1);
    EXPECT_EQ(c->node->incount, 1);

    EXPECT_EQ(patcherdomain_simple_connectionaccept(&c->ob, &a->ob, 0, 0), 0); // into its own upstream
    // A box connected to itself is the shortest loop.
    EXPECT_EQ(patcherdomain_simple_connectionaccept(&a->ob, &a->ob, 0, 0), 0);
    // A shortcut a -> c runs the same way as the chain, so it closes no loop.
    EXPECT_EQ(patcherdomain_simple_connectionaccept(&a->ob, &c->ob, 0, 0), 1);
    {
        kivtest::PostCapture cap;
        EXPECT_EQ(patcherdomain_simple_patchlineupdate(&c->ob, nullptr, 1, &c->ob, 0, &a->ob, 0), -1);
        EXPECT_NE(posted(cap).find("infinite loop connecting outlet 0 to (pdtestbox) inlet 0"), std::string::npos)
            << posted(cap);
    }
    // The refused cord must leave no trace in the graph.
    EXPECT_EQ(a->node->incount, 0);

    // Removing the cord a -> b lets c -> a through.
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(&a->ob, nullptr, 0, &a->ob, 0, &b->ob, 0), 0);
    // With a -> b gone, b -> c is the one cord left, so nothing leads from a to c any more.
    EXPECT_EQ(patcherdomain_simple_connectionaccept(&c->ob, &a->ob, 0, 0), 1);
    // Removing the same cord twice fails the second time, as the graph no longer holds it.
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(&a->ob, nullptr, 0, &a->ob, 0, &b->ob, 0), -1);
}

TEST_F(PatcherDomain, CordIntoABoxWithoutInletsIsIgnored)
{
    // The sink does get a node, with no inlets, so the refusal comes from the missing inlet and
    // not from a missing node.
    DomainBox *a = box(1, 1), *sink = box(0, 1, "pdnoinlets");
    kivtest::PostCapture cap;
    EXPECT_EQ(patcherdomain_simple_patchlineupdate(&a->ob, nullptr, 1, &a->ob, 0, &sink->ob, 0), -1);
    EXPECT_NE(posted(cap).find("pdnoinlets inlet 0 ignored"), std::string::npos) << posted(cap);
    EXPECT_EQ(a->node->outcount, 0);
}

// Inlet arrays hold the proxy of inlet i at entry i - 1, whether made or
// resized; outlet arrays hold outlet i at entry i.
TEST_F(PatcherDomain, InletAndOutletArraysKeepOneOrderThroughResizes)
{
    // Made without the box() helper, so TearDown does not know it and the test frees it itself.
    auto *x = static_cast<DomainBox *>(object_alloc(boxClass("pdtestbox")));
    void **in = nullptr;
    // The leftmost inlet belongs to the object and needs no proxy, so the count never falls below
    // 1. With 4 inlets, in[0] to in[2] hold the proxies of inlets 1 to 3 and in[3] is the closing
    // null.
    auto checkInlets = [&](long count) {
        SCOPED_TRACE(count);
        EXPECT_EQ(inlet_count(x), count < 1 ? 1 : count);
        if (count < 2)
            return;
        ASSERT_NE(in, nullptr);
        for (long i = 1; i < count; i++)
            EXPECT_EQ(static_cast<void *>(proxy_getinletptr(in[i - 1])), inlet_nth(x, i)) << "inlet " << i;
        EXPECT_EQ(in[count - 1], nullptr);
    };
    // A single inlet needs no proxy, so no array is made.
    EXPECT_EQ(patcherdomain_makeinlets(&x->ob, 1, &in, nullptr), 0);
    EXPECT_EQ(in, nullptr);
    ASSERT_EQ(patcherdomain_makeinlets(&x->ob, 4, &in, nullptr), 0);
    checkInlets(4);
    // Starting from 4, the steps cover growing, an unchanged size, shrinking, dropping the last
    // proxy (2 to 1) and starting again from none (1 to 3).
    const long steps[] = {6, 6, 3, 5, 2, 1, 3};
    long count = 4;
    for (long n : steps) {
        void **before = in;
        // Inlet 1 can be compared where it has a proxy both before and after the step; for 2 to 1
        // and 1 to 3 there is nothing to compare.
        void *keep = count > 1 && n > 1 ? in[0] : nullptr;
        ASSERT_EQ(patcherdomain_inlets_resize(&x->ob, n, &in, count), 0);
        count = n;
        checkInlets(count);
        if (keep)
            EXPECT_EQ(in[0], keep); // inlet 1 is the same proxy
        (void)before;
    }
    patcherdomain_freeinlets(&x->ob, in);
    EXPECT_EQ(inlet_count(x), 1);

    void **out = nullptr;
    // Outlets have no built-in first one, so n outlets fill out[0] to out[n - 1] with a null at
    // out[n], and zero outlets mean no array at all.
    auto checkOutlets = [&](long n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(outlet_count(x), n);
        for (long i = 0; i < n; i++)
            EXPECT_EQ(static_cast<void *>(outlet_nth(x, i)), out[i]) << "outlet " << i;
        if (n > 0)
            EXPECT_EQ(out[n], nullptr);
        else
            EXPECT_EQ(out, nullptr);
    };
    EXPECT_EQ(patcherdomain_makeoutlets(&x->ob, 0, &out, gensym("signal")), 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(patcherdomain_makeoutlets(&x->ob, 3, &out, nullptr), 0);
    checkOutlets(3);
    long outs = 3;
    // Goes 3, 5, 2, 0, 2, so the array is also given up and made anew.
    for (long n : {5L, 2L, 0L, 2L}) {
        ASSERT_EQ(patcherdomain_outlets_resize(&x->ob, n, &out, outs, nullptr), 0);
        outs = n;
        checkOutlets(n);
    }
    patcherdomain_freeoutlets(&x->ob, out);
    object_free(x);

    // Inconsistent arguments are refused, not taken as success.
    void **none = nullptr;
    auto *y = static_cast<DomainBox *>(object_alloc(boxClass("pdtestbox")));
    // A count of 4 claims three proxies, which a null array cannot hold. The outlet call below
    // claims 2 outlets in the same way.
    EXPECT_EQ(patcherdomain_inlets_resize(&y->ob, 3, &none, 4), -1);
    EXPECT_EQ(patcherdomain_outlets_resize(&y->ob, 3, &none, 2, nullptr), -1);
    EXPECT_EQ(patcherdomain_inlets_resize(nullptr, 3, &none, 1), -1);
    object_free(y);
}

TEST_F(PatcherDomain, NamespaceInitCopiesBoxClassesAndRegistersTheFactory)
{
    t_symbol *ns = gensym("pdtestns");
    // The plus sign turns the lambda into a plain function pointer, which as_method can take. The
    // test looks at the registration alone, so the factory may answer null.
    patcherdomain_namespace_init(ns, as_method(+[](t_symbol *, t_symbol *, long, t_atom *) -> void * { return nullptr; }));
    EXPECT_NE(object_findregistered(gensym("jpatcher_classfactory"), ns), nullptr);
    // The copy can be checked only when this program has a newobj box class to copy from.
    if (class_findbyname(CLASS_BOX, gensym("newobj")))
        EXPECT_NE(class_findbyname(ns, gensym("newobj")), nullptr);

    static t_class *c = class_new("pdtestdomainclass", nullptr, nullptr, sizeof(t_object), nullptr, A_CANT, 0);
    c->c_flags |= class_flag_box;
    EXPECT_EQ(patcherdomain_class_register(ns, c), 0);
    // The very same class must be found under the new name space, not a copy, and it must keep its
    // box flag.
    EXPECT_EQ(class_findbyname(ns, gensym("pdtestdomainclass")), c);
    EXPECT_TRUE(c->c_flags & class_flag_box);
}

} // namespace

} // namespace KIV_TEST_UNIT
