// Watching a patcher's file: one kernel file watcher per file, kept by a
// manager that every patcher loaded from the file joins through a client.
// A change reaches each client once; a patcher that reloads itself on the
// change makes its new client while the old one is told, so new clients
// wait on a pending list until the round is over.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kiv/filewatcher.h"
#include "kiv/obj.h"
#include "kiv/patchercompanions.h"
#include "kiv/symbol.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/companions_internal.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

t_class *s_managerClass = nullptr;
t_class *s_clientClass = nullptr;

// Main thread only, as every caller here.
std::unordered_map<symbol *, t_filewatchermanager *> &managers()
{
    static auto *table = new std::unordered_map<symbol *, t_filewatchermanager *>();
    return *table;
}

t_filewatcherclient *asClient(t_object *x)
{
    return x && s_clientClass && object_class(x) == s_clientClass ? reinterpret_cast<t_filewatcherclient *>(x)
                                                                   : nullptr;
}

void eraseFrom(std::vector<t_filewatcherclient *> *list, t_filewatcherclient *c)
{
    if (list)
        list->erase(std::remove(list->begin(), list->end(), c), list->end());
}

bool holds(const std::vector<t_filewatcherclient *> *list, const t_filewatcherclient *c)
{
    return list && std::find(list->begin(), list->end(), c) != list->end();
}

void managerFree(t_filewatchermanager *m)
{
    delete m->clients;
    m->clients = nullptr;
    delete m->pending;
    m->pending = nullptr;
    if (m->watcher) {
        if (m->running)
            filewatcher_stop(m->watcher);
        object_free(m->watcher);
        m->watcher = nullptr;
    }
    m->running = 0;
    auto &table = managers();
    auto it = table.find(m->key);
    if (it != table.end() && it->second == m)
        table.erase(it);
}

void filewatchermanager_notify(t_filewatchermanager *m)
{
    if (!m || m->pending)
        return; // a change reported while the clients are told is being handled
    m->pending = new std::vector<t_filewatcherclient *>();
    // Each client in the list at the start is told once. A told owner may
    // free its client (and with a reload, others): only clients still in the
    // list are told.
    std::vector<t_filewatcherclient *> round = *m->clients;
    for (t_filewatcherclient *c : round)
        if (holds(m->clients, c))
            object_method(&c->ob, sym<"filechanged">());
    m->clients->insert(m->clients->end(), m->pending->begin(), m->pending->end());
    delete m->pending;
    m->pending = nullptr;
    if (m->clients->empty())
        object_free(&m->ob);
}

void filewatchermanager_filechanged(t_filewatchermanager *m, const char *, short) { filewatchermanager_notify(m); }

t_filewatchermanager *filewatchermanager_new(short path, const char *name)
{
    filewatchermanager_initclass();
    auto *m = static_cast<t_filewatchermanager *>(object_alloc(s_managerClass));
    if (!m)
        return nullptr;
    m->clients = new std::vector<t_filewatcherclient *>();
    m->pending = nullptr;
    m->running = 0;
    m->key = filewatchermanager_key(path, name);
    m->watcher = filewatcher_new(&m->ob, path, name);
    if (!m->watcher) {
        object_free(&m->ob);
        return nullptr;
    }
    managers()[m->key] = m;
    return m;
}

void clientFilechanged(t_filewatcherclient *c)
{
    if (c && !c->mute && c->owner)
        object_method(c->owner, sym<"filechanged">());
}

void clientFree(t_filewatcherclient *c)
{
    t_filewatchermanager *m = c->manager;
    c->manager = nullptr;
    if (!m)
        return;
    eraseFrom(m->clients, c);
    eraseFrom(m->pending, c);
    if (!m->pending && m->clients->empty())
        object_free(&m->ob);
}

} // namespace

namespace kiv::companions {

t_filewatchermanager *findManager(symbol *key)
{
    auto &table = managers();
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
}

long managerCount() { return long(managers().size()); }

} // namespace kiv::companions

extern "C" {

void filewatchermanager_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *c = class_new("filewatchermanager", nullptr, as_method(managerFree), sizeof(t_filewatchermanager),
                               nullptr, 0, 0);
        class_addmethod(c, as_method(filewatchermanager_filechanged), "filechanged", A_CANT, 0);
        s_managerClass = c;
    });
}

void filewatcherclient_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        t_class *c = class_new("filewatcherclient", nullptr, as_method(clientFree), sizeof(t_filewatcherclient),
                               nullptr, 0, 0);
        class_addmethod(c, as_method(clientFilechanged), "filechanged", A_CANT, 0);
        s_clientClass = c;
    });
}

symbol *filewatchermanager_key(short path, const char *name)
{
    char key[768];
    std::snprintf(key, sizeof key, "%ld-%s", long(path), name ? name : "");
    return gensym(key);
}

t_object *filewatcherclient_new(t_object *owner, short path, const char *name)
{
    if (!name || !*name)
        return nullptr;
    filewatcherclient_initclass();
    t_filewatchermanager *m = kiv::companions::findManager(filewatchermanager_key(path, name));
    if (!m && !(m = filewatchermanager_new(path, name)))
        return nullptr;
    auto *c = static_cast<t_filewatcherclient *>(object_alloc(s_clientClass));
    if (!c) {
        if (m->clients->empty() && !m->pending)
            object_free(&m->ob);
        return nullptr;
    }
    c->owner = owner;
    c->mute = 0;
    c->manager = m;
    (m->pending ? m->pending : m->clients)->push_back(c);
    return &c->ob;
}

void filewatcherclient_start(t_object *client)
{
    t_filewatcherclient *c = asClient(client);
    if (!c || !c->manager || c->manager->running)
        return;
    filewatcher_start(c->manager->watcher);
    c->manager->running = 1;
}

void filewatcherclient_stop(t_object *client)
{
    t_filewatcherclient *c = asClient(client);
    if (!c || !c->manager || !c->manager->running)
        return;
    filewatcher_stop(c->manager->watcher);
    c->manager->running = 0;
}

void filewatcherclient_notifyotherclients(t_object *client)
{
    t_filewatcherclient *c = asClient(client);
    if (!c || !c->manager)
        return;
    // Muted, this client stays in the list through the round, so the
    // manager outlives it.
    c->mute = 1;
    filewatchermanager_notify(c->manager);
    c->mute = 0;
}

symbol *filewatcherclient_getkey(t_object *client)
{
    t_filewatcherclient *c = asClient(client);
    return c && c->manager ? c->manager->key : nullptr;
}

} // extern "C"
