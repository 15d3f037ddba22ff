// A find master for tests: it logs every find-bar message it receives (the
// label messages with their screen point), answers "showfind" with a
// component when it has one and "find_enableselectall" with a set value.
#pragma once

#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/obj.h"

namespace findprobe {

// Builds a kernel class at run time whose instances write down the messages sent to them, so that
// a test can compare the log with the sequence it expects. masterClass registers the handlers and
// newMaster allocates an instance and fills its fields. The allocated object is cast straight to
// Master, so ob has to stay the first member. The log vector belongs to the caller and must
// outlive the instance; a null log turns recording off without changing the answers.
struct Master {
    t_object ob;
    std::vector<std::string> *log;
    juce::Component *component; // answered to "showfind"
    long selectall;             // answered to "find_enableselectall"
};

// N indexes names, and masterClass repeats the same strings in the same order: logged<2> is bound
// to "findnextclicked" and records that text. Reordering one list alone would make the log name
// the wrong message.
template <int N>
void logged(Master *x)
{
    static const char *const names[] = {"findtextchanged",      "findreturnkeypressed", "findnextclicked",
                                        "findprevclicked",      "findselectallclicked", "finddoneclicked"};
    if (x->log)
        x->log->push_back(names[N]);
}

// The casts drop the fraction towards zero, so 10.7 and -3.2 are logged as "10 -3".
inline void logPoint(Master *x, const char *name, double sx, double sy)
{
    if (x->log)
        x->log->push_back(std::string(name) + " " + std::to_string(int(sx)) + " " + std::to_string(int(sy)));
}

inline void results1(Master *x, double sx, double sy) { logPoint(x, "findresults1clicked", sx, sy); }
inline void results2(Master *x, double sx, double sy) { logPoint(x, "findresults2clicked", sx, sy); }

inline void showfind(Master *x, juce::Component **c)
{
    if (x->log)
        x->log->push_back("showfind");
    if (c)
        *c = x->component;
}

inline t_atom_long enableselectall(Master *x) { return x->selectall; }

// The class; withLabels false leaves the two label methods out.
inline t_class *masterClass(bool withLabels)
{
    static t_class *full = nullptr, *bare = nullptr;
    // The reference makes the assignment below fill whichever static was chosen, so a second call
    // for the same variant returns the class already registered.
    t_class *&c = withLabels ? full : bare;
    if (c)
        return c;
    using kiv::objsys::as_method;
    c = class_new(withLabels ? "findprobe" : "findprobe_bare", nullptr, nullptr, sizeof(Master), nullptr, 0);
    const char *names[] = {"findtextchanged",      "findreturnkeypressed", "findnextclicked",
                           "findprevclicked",      "findselectallclicked", "finddoneclicked"};
    method fns[] = {as_method(logged<0>), as_method(logged<1>), as_method(logged<2>),
                    as_method(logged<3>), as_method(logged<4>), as_method(logged<5>)};
    for (int i = 0; i < 6; ++i)
        class_addmethod(c, fns[i], names[i], A_CANT, 0);
    if (withLabels) {
        class_addmethod(c, as_method(results1), "findresults1clicked", A_CANT, 0);
        class_addmethod(c, as_method(results2), "findresults2clicked", A_CANT, 0);
    }
    class_addmethod(c, as_method(showfind), "showfind", A_CANT, 0);
    class_addmethod(c, as_method(enableselectall), "find_enableselectall", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    return c;
}

inline Master *newMaster(std::vector<std::string> *log, bool withLabels = true)
{
    auto *x = static_cast<Master *>(object_alloc(masterClass(withLabels)));
    x->log = log;
    // A test that wants "showfind" answered sets component after this call; until then the answer
    // is a null pointer.
    x->component = nullptr;
    x->selectall = 1;
    return x;
}

} // namespace findprobe
