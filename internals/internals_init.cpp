// Registration of the built-in classes, in the order start-up relies on.
#include "kiv/internals.h"

#include "kiv/binfile.h"
#include "kiv/inout.h"

// Classes that are not built yet are weak references: the whole kernel archive
// is linked, so a class exists exactly when its set-up function does, and the
// missing ones are skipped in their place.
#define KIV_CLASS_SETUPS(X)                                                                                            \
    X(menubar) X(loadbang) X(send) X(receive) X(value) X(print) X(through) X(abs) X(accum) X(active) X(bag)            \
    X(bangbang) X(change) X(closebang) X(error) X(expr) X(follow) X(freebang) X(gate) X(grab) X(ifthen) X(int) X(key)  \
    X(keyup) X(bendin) X(bendout) X(ctlin) X(ctlout) X(midiformat) X(midiin) X(notein) X(noteout) X(midiparse)         \
    X(midiout) X(pgmin) X(pgmout) X(polyin) X(polyout) X(rtin) X(sysexin) X(touchin) X(touchout) X(pack) X(pcontrol)    \
    X(pvar) X(unpack) X(trigger) X(thispatcher)

#define KIV_DECLARE_WEAK(name) __attribute__((weak)) void name##_initclass(void);
extern "C" {
KIV_CLASS_SETUPS(KIV_DECLARE_WEAK)
__attribute__((weak)) void route_initclass(void);
__attribute__((weak)) void switch_initclass(void);
__attribute__((weak)) void stripnote_initclass(void);
__attribute__((weak)) void random_initclass(void);
}

namespace {

template <typename F>
void call(F *setup)
{
    if (setup)
        setup();
}

} // namespace

extern "C" void internals_initclass(void)
{
    proxy_initclass();
#define KIV_CALL_SETUP(name) call(&name##_initclass);
    KIV_CLASS_SETUPS(KIV_CALL_SETUP)
#undef KIV_CALL_SETUP
    toolfile_initclass();
    call(&route_initclass);
    call(&switch_initclass);
    call(&stripnote_initclass);
    call(&random_initclass);
}
