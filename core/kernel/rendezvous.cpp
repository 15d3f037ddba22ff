// Named rendezvous of a server and its clients. The record of a name is an
// object bound to the key symbol NAME.connect; the clients are chained
// through fields of their own that only their next function knows.
#include "kiv/rendezvous.h"

#include <cstring>

#include "core/kernel/objsys_internal.h"
#include "kiv/legacy.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

using namespace kiv::objsys;

namespace {

struct t_connection {
    t_object ob;
    symbol *name;             // the key symbol; its thing points back here
    t_object *server;
    t_object *first;          // first client
    connection_nextfn next;   // the clients' next function
};

// Names are cut so that the key always fits with its suffix.
constexpr long kNameMax = 246;

// Where the legacy install keeps the class's method list.
messlist *s_connectionClass = nullptr;

void connection_free(t_connection *x)
{
    if (x->name && x->name->thing == &x->ob)
        x->name->thing = nullptr;
}

// Nothing reaches the record by message: it needs no methods, nor inlets.
void connection_setup(long)
{
    c_new(gensym("connection"), as_method(connection_free), sizeof(t_connection), 0, 1);
}

t_class *connection_class() { return s_connectionClass ? messlist_class(s_connectionClass + 1) : nullptr; }

symbol *key_of(symbol *name)
{
    char buf[kNameMax + sizeof(".connect")];
    strncpy_zero(buf, name && name->name ? name->name : "", kNameMax + 1);
    std::strcat(buf, ".connect");
    return gensym(buf);
}

// The record bound to the key, or null. *foreign is set when the key is
// bound to something else, which is left alone.
t_connection *record_of(symbol *key, bool *foreign)
{
    *foreign = false;
    t_object *t = key->thing;
    if (!t)
        return nullptr;
    if (t->o_magic == OB_MAGIC && t->o_messlist && object_class(t) == connection_class())
        return reinterpret_cast<t_connection *>(t);
    *foreign = true;
    return nullptr;
}

t_object *next_of(t_connection *c, t_object *client, t_object ***where)
{
    *where = nullptr;
    return c->next(client, where);
}

bool has_client(t_connection *c, t_object *x)
{
    t_object **where;
    for (t_object *p = c->first; p; p = next_of(c, p, &where))
        if (p == x)
            return true;
    return false;
}

// The next client is read before the call, so a client that leaves during
// its own call does not end the walk.
void message_clients(t_connection *c, symbol *msg, void *arg)
{
    if (!c->next)
        return;
    using Fn = void (*)(t_object *, t_object *, void *);
    t_object **where;
    for (t_object *p = c->first; p;) {
        t_object *following = next_of(c, p, &where);
        method m = getfn(p, msg);
        if (m && m != as_method(nullfn))
            reinterpret_cast<Fn>(m)(p, c->server, arg);
        p = following;
    }
}

void append_client(t_connection *c, t_object *x)
{
    // A client is chained once: adding it twice would close the chain into a loop.
    if (has_client(c, x))
        return;
    t_object **where = nullptr;
    next_of(c, x, &where);
    if (where)
        *where = nullptr;
    if (!c->first) {
        c->first = x;
        return;
    }
    t_object *last = c->first;
    for (;;) {
        t_object *n = next_of(c, last, &where);
        if (!n)
            break;
        last = n;
    }
    if (where)
        *where = x;
}

} // namespace

extern "C" {

t_object *connection_new(symbol *key)
{
    if (!key)
        return nullptr;
    auto *c = static_cast<t_connection *>(obj_new(&s_connectionClass, as_method(connection_setup)));
    if (!c)
        return nullptr;
    c->name = key;
    c->server = nullptr;
    c->first = nullptr;
    c->next = nullptr;
    key->thing = &c->ob;
    return &c->ob;
}

void connection_server(t_object *x, symbol *name)
{
    if (!x)
        return;
    symbol *key = key_of(name);
    bool foreign;
    t_connection *c = record_of(key, &foreign);
    if (foreign) {
        object_error(x, "%s is bound to another object", key->name);
        return;
    }
    if (c) {
        if (c->server)
            message_clients(c, gensym("freeserver"), nullptr);
        c->server = x;
        message_clients(c, gensym("newserver"), nullptr);
        return;
    }
    c = reinterpret_cast<t_connection *>(connection_new(key));
    if (c)
        c->server = x;
}

t_object *connection_client(t_object *x, symbol *name, symbol *classname, connection_nextfn next)
{
    if (!x || !next)
        return CONNECTION_WRONG_SERVER;
    symbol *key = key_of(name);
    bool foreign;
    t_connection *c = record_of(key, &foreign);
    if (foreign) {
        object_error(x, "%s is bound to another object", key->name);
        return CONNECTION_WRONG_SERVER;
    }
    if (c) {
        if (c->server && object_classname(c->server) != classname)
            return CONNECTION_WRONG_SERVER;
    } else {
        c = reinterpret_cast<t_connection *>(connection_new(key));
        if (!c)
            return CONNECTION_WRONG_SERVER;
    }
    c->next = next;
    append_client(c, x);
    return c->server;
}

void connection_send(t_object *x, symbol *name, symbol *msg, void *arg)
{
    if (!x || !msg)
        return;
    bool foreign;
    t_connection *c = record_of(key_of(name), &foreign);
    if (c && c->server == x)
        message_clients(c, msg, arg);
}

void connection_delete(t_object *x, symbol *name)
{
    if (!x)
        return;
    bool foreign;
    t_connection *c = record_of(key_of(name), &foreign);
    if (!c)
        return;
    if (c->server == x) {
        if (!c->first) {
            object_free(&c->ob);
            return;
        }
        message_clients(c, gensym("freeserver"), nullptr);
        c->server = nullptr;
        return;
    }
    if (!c->next)
        return;
    t_object **own = nullptr;
    t_object *successor = next_of(c, x, &own);
    t_object **link = &c->first;
    for (t_object *p = c->first; p;) {
        t_object **where;
        t_object *n = next_of(c, p, &where);
        if (p == x) {
            *link = successor;
            // A removed client keeps no link into the chain it left.
            if (own)
                *own = nullptr;
            return;
        }
        if (!where)
            return;
        link = where;
        p = n;
    }
}

} // extern "C"
