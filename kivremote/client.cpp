// The remote-object client: handles of objects in the peer process and the
// calls that create, look up, call and free them.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kivremote/connection.h"
#include "kivremote/remote.h"
#include "kivremote/remote_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/kivremote.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

using kiv::objsys::as_method;

namespace {

// A handle to an object living in the peer process. It keeps only the address and the peer's
// number for the object, not an open connection, since converse makes a new one for each request.
// ob comes first because the code casts between t_object and this type.
struct t_remoteobject {
    t_object ob;
    t_symbol *address;
    t_atom_long id; // 0 while unbound
};

// Null until kivremote_init has registered the class. Objects handed in from outside have their
// class compared with it before they are cast.
t_class *s_remoteClass = nullptr;

t_symbol *S(const char *name) { return gensym(name); }

// One reply as read.
using Reply = kiv::remote::ReadMessage;

// How long a reply may take: a lookup, a free or an attribute answers at
// once; a constructor or a method runs the peer's own code (a constructor may
// load the audio engine first), as long as the server gives a content block.
long replyLimitMs(t_symbol *selector)
{
    return selector == S("object_new_typed") || selector == S("object_method_typed") ? KIVREMOTE_CONTENT_MS
                                                                                     : KIVREMOTE_LINE_MS;
}

// Sends one request on a new connection to the remote object's peer and
// reads the reply; true when the reply has the expected selector and at
// least minAtoms atoms.
bool converse(t_object *remote, t_symbol *selector, const std::vector<t_atom> &atoms, t_atom_long flags,
              t_atom_long contentlength, const char *content, const char *expected, long minAtoms, Reply &reply,
              bool wantContent)
{
    // The cast needs a real remote object: callers pass one they have just made, one that bound
    // has let through, or the one being freed.
    const char *address = reinterpret_cast<t_remoteobject *>(remote)->address->name;
    t_object *connection = remoteobject_createconnection(remote);
    if (!connection)
        return false;
    // Our own server keeps such a request until the main thread's next
    // regular pass, which would wait for this reply.
    if ((flags & 1) && systhread_ismainthread() && kiv::remote::leadsToOwnServer(connection)) {
        kiv_error("remoteobject: %s is this process's own server: a call with flags 1 from the main thread would "
                  "never be answered",
                  address);
        object_free(connection);
        return false;
    }
    const long limit = replyLimitMs(selector);
    // Taken before the send, so it is never later than the deadline the connection sets for the
    // read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    bool ok = kivremote_sendmessage(connection, selector, long(atoms.size()), atoms.data(), flags, contentlength,
                                    content) == 0;
    if (ok) {
        // The line limit starts running at this call, after the send; the content limit starts
        // anew with each block read.
        tcpconnection_settimelimits(connection, limit, KIVREMOTE_CONTENT_MS, KIVREMOTE_CLOSE_MS);
        // With wantContent false the reader gets null for flags, length and bytes, and those
        // fields of reply are not written.
        ok = kivremote_readmessage(connection, &reply.selector, &reply.ac, &reply.av,
                                   wantContent ? &reply.flags : nullptr, wantContent ? &reply.contentlength : nullptr,
                                   wantContent ? &reply.content : nullptr) == 0;
        if (!ok && systhread_ismainthread() && kiv::remote::quitRequested())
            kiv_error("remoteobject: %s to %s given up: quitting", selector->name, address);
        // The read counts its limit in whole milliseconds of its own waits, so it
        // can give up a fraction of one before this deadline.
        else if (!ok && std::chrono::steady_clock::now() + std::chrono::milliseconds(5) >= deadline)
            kiv_error("remoteobject: %s to %s: no reply within %ld s", selector->name, address, limit / 1000);
    }
    // One connection carries one request, so it ends here on success and failure alike. The reply
    // is still used after this point.
    object_free(connection);
    // gensym gives one pointer per name, so comparing pointers compares names. The count test lets
    // callers index reply.av directly: with minAtoms 2, av[0] and av[1] exist.
    return ok && reply.selector == S(expected) && reply.ac >= minAtoms;
}

t_atom symAtom(t_symbol *s)
{
    t_atom a;
    // A null symbol is replaced, so an atom made here holds a real symbol pointer.
    atom_setsym(&a, s ? s : S(""));
    return a;
}

t_atom longAtom(t_atom_long v)
{
    t_atom a;
    atom_setlong(&a, v);
    return a;
}

void remoteobject_free(t_remoteobject *x)
{
    // An unbound handle stands for nothing on the peer, so no request goes out for it. Freeing a
    // bound one connects to the peer and can block until the line limit passes.
    if (x->id == 0)
        return;
    // The peer frees its object; its answer changes nothing here.
    Reply reply;
    converse(&x->ob, S("object_free"), {longAtom(x->id)}, 0, 0, nullptr, "object_free_response", 1, reply, false);
    x->id = 0;
}

// The gate for calls on an existing handle: a null pointer, an object of another class and a
// handle with id 0 all give null, which the callers turn into KERNEL_ERR_GENERIC.
t_remoteobject *bound(t_object *x)
{
    if (!x || object_class(x) != s_remoteClass)
        return nullptr;
    auto *r = reinterpret_cast<t_remoteobject *>(x);
    return r->id != 0 ? r : nullptr;
}

// Binds a new handle from a constructor's reply, or frees it.
t_object *bindFromReply(t_object *remote, bool ok, const Reply &reply)
{
    // The reply holds an error code, then the new id. {0, 42} binds the handle to 42; {0, 0} and
    // {1, 42} both free it. ok is tested first because av may not hold two atoms otherwise. The id
    // is still 0 at this point, so freeing the handle sends nothing to the peer.
    if (!ok || atom_getlong(&reply.av[0]) != 0 || atom_getlong(&reply.av[1]) == 0) {
        object_free(remote);
        return nullptr;
    }
    reinterpret_cast<t_remoteobject *>(remote)->id = atom_getlong(&reply.av[1]);
    return remote;
}

// An object result: an instance of a "nobox" class that rebuilds itself
// from bytes. No other class is made from what a peer sends.
kernel_err rebuild(t_symbol *classname, const Reply &reply, t_atom *rv)
{
    static t_symbol *const deserialize = S("deserializeblob");
    // Success without an object: *rv keeps the A_NOTHING that the caller put there.
    if (!classname || classname == S(""))
        return KERNEL_ERR_NONE;
    t_class *c = class_findbyname(CLASS_NOBOX, classname);
    // The class must already be registered in this process and answer the message. c_newmess is
    // tested here because its argument types are read below.
    if (!c || !class_fastmess(c, deserialize) || !c->c_newmess)
        return KERNEL_ERR_GENERIC;
    // The value classes have constructors called directly (cant), which no
    // typed creation reaches: they start empty and the bytes fill them.
    // Another class whose constructor cannot be called with atoms is not made.
    void *instance = nullptr;
    if (classname == S("atomarray"))
        instance = atomarray_new(0, nullptr);
    else if (classname == S("string"))
        instance = string_new(nullptr);
    else if (c->c_newmess->m_type[0] != A_CANT)
        instance = object_new_typed(CLASS_NOBOX, classname, 0, nullptr);
    if (!instance)
        return KERNEL_ERR_GENERIC;
    // The message takes the byte count and the bytes, and its error code comes back in the
    // returned pointer, hence the casts through intptr_t.
    const auto answer = static_cast<kernel_err>(reinterpret_cast<intptr_t>(
        object_method(instance, deserialize, reinterpret_cast<void *>(static_cast<intptr_t>(reply.contentlength)),
                      reply.content)));
    // An instance that refused its bytes is freed here, so the caller never gets a half-filled
    // object.
    if (answer != KERNEL_ERR_NONE) {
        object_free(instance);
        return answer;
    }
    // From here on the instance belongs to whoever holds rv.
    atom_setobj(rv, instance);
    return KERNEL_ERR_NONE;
}

} // namespace

extern "C" {

// May be called any number of times. The connection classes come first because each request needs
// one. s_remoteClass is set last, so if class_new fails a later call tries again. The class has no
// constructor, and its objects are made by remoteobject_new.
void kivremote_init(void)
{
    if (s_remoteClass)
        return;
    kivremote_connection_initclasses();
    t_class *c = class_new("remoteobject", nullptr, as_method(remoteobject_free), sizeof(t_remoteobject), nullptr,
                           A_CANT, 0);
    if (!c)
        return;
    class_register(CLASS_NOBOX, c);
    s_remoteClass = c;
}

// Makes an unbound handle without contacting the peer; a malformed address shows only when a
// connection is tried. Both fields must be set here, as the class has no constructor to do it.
t_object *remoteobject_new(const char *address)
{
    kivremote_init();
    if (!s_remoteClass || !address)
        return nullptr;
    auto *x = static_cast<t_remoteobject *>(object_alloc(s_remoteClass));
    if (!x)
        return nullptr;
    x->address = gensym(address);
    x->id = 0;
    return &x->ob;
}

t_atom_long remoteobject_getid(t_object *remote)
{
    return remote && object_class(remote) == s_remoteClass ? reinterpret_cast<t_remoteobject *>(remote)->id : 0;
}

// Gives an open connection that the caller must free, or null. A connection object whose connect
// fails is freed here.
t_object *remoteobject_createconnection(t_object *remote)
{
    if (!remote || object_class(remote) != s_remoteClass)
        return nullptr;
    t_object *connection = tcpconnection_new();
    if (!connection)
        return nullptr;
    kivremote_cpost(0, "remoteobject_createconnection: calling connect\n");
    if (tcpconnection_connect(connection, reinterpret_cast<t_remoteobject *>(remote)->address) != 0) {
        object_free(connection);
        return nullptr;
    }
    return connection;
}

t_object *remote_object_get_flags(const char *address, t_symbol *name, t_atom_long flags, t_atom_long contentlength,
                                  const char *content)
{
    if (!address || !name)
        return nullptr;
    t_object *remote = remoteobject_new(address);
    if (!remote)
        return nullptr;
    Reply reply;
    // Two atoms are required because bindFromReply reads both. It also takes over the handle,
    // freeing it when the lookup failed.
    const bool ok = converse(remote, S("object_get"), {symAtom(name)}, flags, contentlength, content,
                             "object_get_response", 2, reply, false);
    return bindFromReply(remote, ok, reply);
}

t_object *remote_object_get(const char *address, t_symbol *name, t_atom_long contentlength, const char *content)
{
    // With flags 0, converse does not make its own-server test.
    return remote_object_get_flags(address, name, 0, contentlength, content);
}

t_object *remote_object_new_typed_flags(const char *address, t_symbol *name_space, t_symbol *classname, long ac,
                                        t_atom *av, t_atom_long flags, t_atom_long contentlength, const char *content)
{
    if (!address || !name_space || !classname || ac < 0 || (ac > 0 && !av))
        return nullptr;
    t_object *remote = remoteobject_new(address);
    if (!remote)
        return nullptr;
    // The namespace and the class lead, then the constructor's arguments: with ac 3, five atoms
    // are sent. With ac 0, av may be null.
    std::vector<t_atom> atoms{symAtom(name_space), symAtom(classname)};
    atoms.insert(atoms.end(), av, av + ac);
    Reply reply;
    const bool ok = converse(remote, S("object_new_typed"), atoms, flags, contentlength, content,
                             "object_new_typed_response", 2, reply, false);
    return bindFromReply(remote, ok, reply);
}

t_object *remote_object_new_typed(const char *address, t_symbol *name_space, t_symbol *classname, long ac,
                                  t_atom *av, t_atom_long contentlength, const char *content)
{
    return remote_object_new_typed_flags(address, name_space, classname, ac, av, 0, contentlength, content);
}

// Calls a method of the bound object and waits for its result. rv is cleared before the arguments
// are checked, so a failed request leaves A_NOTHING in it. A failed connection, a timeout and a
// malformed reply all look alike to the caller: KERNEL_ERR_GENERIC.
kernel_err remote_object_method_typed_flags(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv,
                                            t_atom_long flags, t_atom_long contentlength, const char *content)
{
    if (rv)
        rv->a_type = A_NOTHING;
    t_remoteobject *r = bound(x);
    if (!r || !s || ac < 0 || (ac > 0 && !av))
        return KERNEL_ERR_GENERIC;
    std::vector<t_atom> atoms{longAtom(r->id), symAtom(s)};
    atoms.insert(atoms.end(), av, av + ac);
    Reply reply;
    if (!converse(x, S("object_method_typed"), atoms, flags, contentlength, content, "object_method_typed_response",
                  1, reply, true))
        return KERNEL_ERR_GENERIC;
    // The peer's own error code for the method. It does not stop the result below from being
    // stored.
    auto err = static_cast<kernel_err>(atom_getlong(&reply.av[0]));
    if (rv && reply.ac >= 2) {
        // With content, the second atom names a class and the bytes rebuild an instance of it;
        // without content, that atom is itself the result. When rv is null, neither is looked at.
        if (reply.contentlength > 0) {
            const t_symbol *classname = reply.av[1].a_type == A_SYM ? reply.av[1].a_w.w_sym : nullptr;
            if (!classname)
                return KERNEL_ERR_GENERIC;
            const kernel_err made = rebuild(reply.av[1].a_w.w_sym, reply, rv);
            // A failed rebuild replaces the peer's code; a successful one leaves it, so an error
            // from the method still reaches the caller.
            if (made != KERNEL_ERR_NONE)
                err = made;
        } else {
            *rv = reply.av[1];
        }
    }
    return err;
}

kernel_err remote_object_method_typed(t_object *x, t_symbol *s, long ac, t_atom *av, t_atom *rv,
                                      t_atom_long contentlength, const char *content)
{
    return remote_object_method_typed_flags(x, s, ac, av, rv, 0, contentlength, content);
}

kernel_err remote_object_attr_getvalueof_flags(t_object *x, t_symbol *attrname, long *ac, t_atom **av,
                                               t_atom_long flags, t_atom_long contentlength, const char *content)
{
    // The outputs are cleared before anything can fail, so a caller that ignores the error sees an
    // empty list.
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    t_remoteobject *r = bound(x);
    if (!r || !attrname || !ac || !av)
        return KERNEL_ERR_GENERIC;
    Reply reply;
    if (!converse(x, S("object_attr_getvalueof"), {longAtom(r->id), symAtom(attrname)}, flags, contentlength,
                  content, "object_attr_getvalueof_response", 1, reply, false))
        return KERNEL_ERR_GENERIC;
    // The first atom is the error code and the rest are values: a reply of 4 atoms gives 3. With
    // no values, *av stays null.
    const long count = reply.ac - 1;
    if (count > 0) {
        // The copy outlives reply and belongs to the caller.
        auto *values = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * size_t(count)));
        if (!values)
            return KERNEL_ERR_OUT_OF_MEM;
        std::memcpy(values, reply.av + 1, sizeof(t_atom) * size_t(count));
        *ac = count;
        *av = values;
    }
    // Values may have been handed out even when this code is an error, so the caller must release
    // *av in both cases.
    return static_cast<kernel_err>(atom_getlong(&reply.av[0]));
}

kernel_err remote_object_attr_getvalueof(t_object *x, t_symbol *attrname, long *ac, t_atom **av,
                                         t_atom_long contentlength, const char *content)
{
    return remote_object_attr_getvalueof_flags(x, attrname, ac, av, 0, contentlength, content);
}

kernel_err remote_object_attr_setvalueof_flags(t_object *x, t_symbol *attrname, long ac, t_atom *av,
                                               t_atom_long flags, t_atom_long contentlength, const char *content)
{
    t_remoteobject *r = bound(x);
    if (!r || !attrname || ac < 0 || (ac > 0 && !av))
        return KERNEL_ERR_GENERIC;
    // The id and the attribute name lead, then the new values. With ac 0 only the first two are
    // sent.
    std::vector<t_atom> atoms{longAtom(r->id), symAtom(attrname)};
    atoms.insert(atoms.end(), av, av + ac);
    Reply reply;
    if (!converse(x, S("object_attr_setvalueof"), atoms, flags, contentlength, content,
                  "object_attr_setvalueof_response", 1, reply, false))
        return KERNEL_ERR_GENERIC;
    // Only the error code is read; further atoms in the reply are ignored.
    return static_cast<kernel_err>(atom_getlong(&reply.av[0]));
}

kernel_err remote_object_attr_setvalueof(t_object *x, t_symbol *attrname, long ac, t_atom *av,
                                         t_atom_long contentlength, const char *content)
{
    return remote_object_attr_setvalueof_flags(x, attrname, ac, av, 0, contentlength, content);
}

} // extern "C"
