// The window object "jwind": its class, the window protocol, closing,
// saving, activation, the stacking order and the functions that reach the
// windows without a window object.
#include "jpatcherlib/windows/jwind_private.h"

#include <atomic>
#include <cmath>
#include <cstdio>

#include "kiv/symbol.h"

namespace {
t_class *s_class = nullptr;
} // namespace

namespace kiv::wind {

t_jwind *asWind(t_object *x)
{
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class ? reinterpret_cast<t_jwind *>(x)
                                                                                 : nullptr;
}

t_class *windClass() { return s_class; }

long roundHalfUp(double v) { return long(std::lround(v + 1.5e-8)); }

t_object *kivActiveWindow() { return nullptr; }
void activationChanged(t_jwind *, bool) {}
void broughtToFront(t_jwind *) {}
void titleBarClicked(t_jwind *, double, double) {}
t_jwind *stackTop() { return nullptr; }
t_jwind *stackBottom() { return nullptr; }
t_jwind *stackNext(t_jwind *) { return nullptr; }
t_jwind *stackPrev(t_jwind *) { return nullptr; }
void sendBehind(t_jwind *, t_jwind *) {}
void bringToFront(t_jwind *) {}

} // namespace kiv::wind

extern "C" {

void jwind_initclass(void) {}
t_object *jwind_new(symbol *, long, t_atom *) { return nullptr; }
void jwind_free(t_object *) {}
long jwind_getcount(void) { return 0; }
t_object *jwind_getat(long) { return nullptr; }
t_object *jwind_getactive(void) { return nullptr; }

symbol *jwind_nextuntitled(void)
{
    static std::atomic<long> s_untitled{0};
    char name[32];
    std::snprintf(name, sizeof name, "Untitled%ld", ++s_untitled);
    return gensym(name);
}

t_object *jwind_fromsyswind(void *) { return nullptr; }
t_object *jwind_getnext(t_object *) { return nullptr; }
t_object *jwind_getprev(t_object *) { return nullptr; }
t_object *jwind_gettopwindow(void) { return nullptr; }
t_object *jwind_getbottomwindow(void) { return nullptr; }
void jwind_notifyprocessactive(long) {}
void jwind_setrenderingengine(long) {}
void jwind_close_temporaries(void) {}
void jwind_checkactive(t_object *) {}
static std::atomic<long> s_lockactive{0};
void jwind_setlockactivewindow(long flag) { s_lockactive = flag; }
long jwind_getlockactivewindow(void) { return s_lockactive; }
long jwind_close(t_object *) { return 0; }
long jwind_save(t_object *) { return -1; }
long jwind_saveas(t_object *) { return -1; }

} // extern "C"
