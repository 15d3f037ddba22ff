// Helpers for the clock, queue and timer tests: a log of fired callbacks
// and a small class whose objects carry an obex.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sched.h"

namespace clocktest {

#pragma GCC diagnostic ignored "-Wcast-function-type"

template <typename F>
inline method M(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

struct Fired {
    std::string tag;
    double time;             // logical time seen by the callback
    t_scheduler *current;    // the thread's scheduler during the call
};
inline std::vector<Fired> &fired()
{
    static std::vector<Fired> v;
    return v;
}

// A clock argument naming what fired.
struct Tag {
    std::string name;
};
inline void recordFire(Tag *t)
{
    double now = 0;
    clock_getftime(&now);
    fired().push_back({t->name, now, scheduler_get()});
}

inline std::vector<std::string> firedTags()
{
    std::vector<std::string> v;
    for (auto &f : fired())
        v.push_back(f.tag);
    return v;
}

struct Thing {
    t_object ob;
    t_hashtab *obex;
};
inline t_class *thingClass()
{
    static t_class *c = [] {
        t_class *k = class_new("clocktest_thing", nullptr, nullptr, sizeof(Thing), nullptr, 0);
        class_obexoffset_set(k, offsetof(Thing, obex));
        return k;
    }();
    return c;
}
inline Thing *newThing() { return static_cast<Thing *>(object_alloc(thingClass())); }

inline long listLength(t_clock *head)
{
    long n = 0;
    for (; head; head = head->c_next)
        n++;
    return n;
}

} // namespace clocktest
