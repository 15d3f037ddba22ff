// A small object class for the container tests: records when and on which
// thread each instance is freed, counts the messages it receives and keeps
// the notifications it is sent.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace containertest {

struct Probe {
    t_object ob;
    long id;
    long bangs;
    void *lastArg;
};

struct Notice {
    void *sender;
    std::string msg;
    void *data;
};

struct ProbeLog {
    std::mutex lock;
    std::vector<long> freed;                     // ids, in freeing order
    std::vector<std::thread::id> freedBy;        // thread that freed each
    std::vector<Notice> notices;
};

inline ProbeLog &probeLog()
{
    static ProbeLog log;
    return log;
}

inline void *probe_free(Probe *x)
{
    ProbeLog &log = probeLog();
    std::lock_guard<std::mutex> g(log.lock);
    log.freed.push_back(x->id);
    log.freedBy.push_back(std::this_thread::get_id());
    return nullptr;
}

inline void *probe_bang(Probe *x, void *arg)
{
    x->bangs++;
    x->lastArg = arg;
    return reinterpret_cast<void *>(x->id);
}

inline void *probe_notify(Probe *x, symbol *name, symbol *msg, void *sender, void *data)
{
    ProbeLog &log = probeLog();
    std::lock_guard<std::mutex> g(log.lock);
    log.notices.push_back({sender, msg ? msg->name : "", data});
    return nullptr;
}

template <typename F>
inline method asMethod(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// The probe class, made and registered once (after the object system is up).
inline t_class *probeClass()
{
    static t_class *c = [] {
        mess_init();
        obex_init();
        t_class *k = class_new("containers_probe", nullptr, asMethod(probe_free), sizeof(Probe), nullptr, 0);
        class_addmethod(k, asMethod(probe_bang), "bang", A_CANT, 0);
        class_addmethod(k, asMethod(probe_notify), "notify", A_CANT, 0);
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

inline Probe *newProbe(long id)
{
    auto *p = static_cast<Probe *>(object_alloc(probeClass()));
    if (p) {
        p->id = id;
        p->bangs = 0;
        p->lastArg = nullptr;
    }
    return p;
}

inline void resetLog()
{
    ProbeLog &log = probeLog();
    std::lock_guard<std::mutex> g(log.lock);
    log.freed.clear();
    log.freedBy.clear();
    log.notices.clear();
}

inline std::vector<long> freedIds()
{
    ProbeLog &log = probeLog();
    std::lock_guard<std::mutex> g(log.lock);
    return log.freed;
}

inline bool wasFreed(long id)
{
    auto f = freedIds();
    return std::find(f.begin(), f.end(), id) != f.end();
}

} // namespace containertest
