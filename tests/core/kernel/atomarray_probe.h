// Small object classes for the value-class tests: they record which
// instances were freed, can be cloned (or not) and keep the notifications
// they are sent.
#pragma once

#include <string>
#include <vector>

#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace valueprobe {

struct Probe {
    t_object ob;
    long id;
};

struct Notice {
    void *receiver;
    std::string msg;
    void *sender;
    void *data;
};

inline std::vector<long> &freed()
{
    static std::vector<long> v;
    return v;
}

inline std::vector<Notice> &notices()
{
    static std::vector<Notice> v;
    return v;
}

template <typename F>
inline method asMethod(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

inline void *probe_free(Probe *x)
{
    freed().push_back(x->id);
    return nullptr;
}

// Clones carry the id + 1000, so a test can tell them apart.
inline void *probe_clone(Probe *x)
{
    auto *y = static_cast<Probe *>(object_clone_generic(&x->ob));
    if (y)
        y->id = x->id + 1000;
    return y;
}

inline void *probe_notify(Probe *x, symbol *, symbol *msg, void *sender, void *data)
{
    notices().push_back({x, msg ? msg->name : "", sender, data});
    return nullptr;
}

inline t_class *makeClass(const char *name, bool clonable)
{
    obex_init();
    t_class *c = class_new(name, nullptr, asMethod(probe_free), sizeof(Probe), nullptr, 0);
    if (clonable)
        class_addmethod(c, asMethod(probe_clone), "object_clone", A_CANT, 0);
    class_addmethod(c, asMethod(probe_notify), "notify", A_CANT, 0);
    class_register(gensym("nobox"), c);
    return c;
}

// "valueprobe" objects are clonable, "valueprobe_fixed" ones are not.
inline Probe *newProbe(long id, bool clonable = true)
{
    static t_class *c = makeClass("valueprobe", true);
    static t_class *fixed = makeClass("valueprobe_fixed", false);
    auto *p = static_cast<Probe *>(object_alloc(clonable ? c : fixed));
    p->id = id;
    return p;
}

inline bool wasFreed(long id)
{
    for (long f : freed())
        if (f == id)
            return true;
    return false;
}

} // namespace valueprobe
