// bag: a collection of integers, newest first. The right inlet chooses
// whether integers at the left add or remove.
#include <vector>

#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/numbers.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "internals/numbers_util.h"

using namespace kiv::numbers;

namespace {

// The links run both ways so that unlink can take a node out of the middle without searching for
// its neighbour.
struct Node {
    t_atom_long value;
    Node *prev;
    Node *next;
};

struct t_bag {
    t_object ob;
    // Non-zero makes left inlet integers add; zero, the starting state, makes them remove.
    t_atom_long add;
    Node *items;
    // Set when the box is created with a non-empty symbol, whatever its text; it lets equal values
    // be stored more than once.
    short dups;
};

t_class *s_bag_class = nullptr;

Node *findNewest(t_bag *x, t_atom_long n)
{
    for (Node *p = x->items; p; p = p->next)
        if (p->value == n)
            return p;
    return nullptr;
}

// Frees the node as well, so anything needed from it must be read first. A node without a
// predecessor is the head, and then the list start moves on.
void unlink(t_bag *x, Node *p)
{
    if (p->prev)
        p->prev->next = p->next;
    else
        x->items = p->next;
    if (p->next)
        p->next->prev = p->prev;
    sysmem_freeptr(p);
}

long count(t_bag *x)
{
    long n = 0;
    for (Node *p = x->items; p; p = p->next)
        n++;
    return n;
}

// The items as they are now: a send may change the bag before the next.
std::vector<t_atom_long> snapshot(t_bag *x)
{
    std::vector<t_atom_long> v;
    for (Node *p = x->items; p; p = p->next)
        v.push_back(p->value);
    return v;
}

void bag_int(t_bag *x, t_atom_long n)
{
    if (!x->add) {
        // Only the newest match goes: removing 5 from 5, 3, 5 leaves 3, 5. A value that is not
        // there is ignored.
        if (Node *p = findNewest(x, n))
            unlink(x, p);
        return;
    }
    // Without duplicates, adding a value already present leaves it at its old position.
    if (!x->dups && findNewest(x, n))
        return;
    auto *p = reinterpret_cast<Node *>(sysmem_newptr(sizeof(Node)));
    if (!p)
        return;
    p->value = n;
    p->prev = nullptr;
    p->next = x->items;
    if (x->items)
        x->items->prev = p;
    x->items = p;
}

void bag_float(t_bag *x, double f) { bag_int(x, toInt(f)); }

void bag_in1(t_bag *x, t_atom_long n) { x->add = n; }

void bag_bang(t_bag *x)
{
    std::vector<t_atom_long> items;
    try {
        items = snapshot(x);
    } catch (...) {
        // If the copy cannot be made, nothing has been sent yet and the bang has no effect.
        return;
    }
    // A zero result from the outlet ends the dump early.
    for (t_atom_long v : items)
        if (!outlet_int(x->ob.o_outlet, v))
            break;
}

void bag_cut(t_bag *x)
{
    Node *oldest = x->items;
    if (!oldest)
        return;
    // New items go in at the head, so the oldest is the last node, and finding it walks the whole
    // list.
    while (oldest->next)
        oldest = oldest->next;
    // The value is copied and the node removed before the send, so an object that answers by
    // changing the bag finds a complete list.
    t_atom_long v = oldest->value;
    unlink(x, oldest);
    outlet_int(x->ob.o_outlet, v);
}

void bag_length(t_bag *x) { outlet_int(x->ob.o_outlet, count(x)); }

// This is also the class's free function, so it must release every node.
void bag_clear(t_bag *x)
{
    while (x->items)
        unlink(x, x->items);
}

void bag_send(t_bag *x, symbol *, long argc, t_atom *argv)
{
    if (!sendNameGiven(x, argc, argv))
        return;
    symbol *name = argv[0].a_w.w_sym;
    // A second argument turns the dump into a request: "length" sends the count, anything else
    // sends nothing.
    if (argc > 1) {
        static symbol *const s_length = gensym("length");
        if (argv[1].a_type == A_SYM && argv[1].a_w.w_sym == s_length)
            sendIntTo(name, count(x));
        return;
    }
    std::vector<t_atom_long> items;
    try {
        items = snapshot(x);
    } catch (...) {
        return;
    }
    for (t_atom_long v : items)
        sendIntTo(name, v);
}

void bag_assist(t_bag *, void *, long msg, long arg, char *dst)
{
    if (msg == ASSIST_INLET)
        assistText(dst, arg == 0 ? " list Adds Items, bang Dumps Items" : " Item Value in List");
    else
        assistText(dst, " Output for Items When bang is Received");
}

void *bag_new(symbol *s)
{
    auto *x = static_cast<t_bag *>(object_alloc(s_bag_class));
    if (!x)
        return nullptr;
    x->add = 0;
    x->items = nullptr;
    x->dups = (s && s->name[0]) ? 1 : 0;
    // The returned pointer is not kept because the sends go through ob.o_outlet.
    outlet_new(x, "int");
    intin(x, 1);
    return x;
}

} // namespace

extern "C" void bag_initclass(void)
{
    if (s_bag_class)
        return;
    t_class *c = class_new("bag", as_method(&bag_new), as_method(&bag_clear), sizeof(t_bag), nullptr, A_DEFSYM, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(&bag_int), "int", A_LONG, 0);
    class_addmethod(c, as_method(&bag_float), "float", A_FLOAT, 0);
    class_addmethod(c, as_method(&bag_in1), "in1", A_LONG, 0);
    class_addmethod(c, as_method(&bag_bang), "bang", 0);
    class_addmethod(c, as_method(&bag_cut), "cut", 0);
    class_addmethod(c, as_method(&bag_length), "length", 0);
    class_addmethod(c, as_method(&bag_clear), "clear", 0);
    class_addmethod(c, as_method(&bag_send), "send", A_GIMME, 0);
    class_addmethod(c, as_method(&stdinletinfo), "inletinfo", A_CANT, 0);
    class_addmethod(c, as_method(&bag_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_bag_class = c;
}
