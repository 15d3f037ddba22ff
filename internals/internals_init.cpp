// Registration of the built-in classes, in the order start-up relies on.
#include "kiv/internals.h"

#include "kiv/binfile.h"
#include "kiv/inout.h"

// Sets up the built-in classes by calling one set-up function per class. Most names sit in a list
// macro that is expanded twice, once to declare each function and once to call it, so the two
// cannot drift apart and the calls follow the list's order.
#define KIV_CLASS_SETUPS(X)                                                                                            \
    X(loadbang) X(send) X(receive) X(value) X(print) X(through) X(abs) X(accum) X(active) X(bag) X(bangbang)          \
    X(change) X(closebang) X(error) X(expr) X(follow) X(freebang) X(gate) X(grab) X(ifthen) X(int) X(key) X(keyup)     \
    X(bendin) X(bendout) X(ctlin) X(ctlout) X(midiformat) X(midiin) X(notein) X(noteout) X(midiparse) X(midiout)       \
    X(pgmin) X(pgmout) X(polyin) X(polyout) X(rtin) X(sysexin) X(touchin) X(touchout) X(pack) X(pcontrol) X(pvar)      \
    X(unpack) X(trigger) X(thispatcher)

#define KIV_DECLARE_SETUP(name) void name##_initclass(void);
extern "C" {
KIV_CLASS_SETUPS(KIV_DECLARE_SETUP)
void route_initclass(void);
void switch_initclass(void);
void stripnote_initclass(void);
void random_initclass(void);
void menubar_initclass(void);
}

extern "C" void internals_initclass(void)
{
    proxy_initclass();
    menubar_initclass();
#define KIV_CALL_SETUP(name) name##_initclass();
    KIV_CLASS_SETUPS(KIV_CALL_SETUP)
#undef KIV_CALL_SETUP
    toolfile_initclass();
    // These four are declared by hand above, so adding another here needs both a declaration and a
    // call.
    route_initclass();
    switch_initclass();
    stripnote_initclass();
    random_initclass();
}
