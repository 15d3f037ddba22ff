// thispatcher: passes every message to the patcher that holds it; the
// patcher answers through the two outlets while the message runs.
#include <climits>
#include <cstddef>
#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/inout.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/obj.h"
#include "kiv/pcontrol.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace {

struct t_thispatcher {
    t_object ob;
    t_object *patcher;
    t_outlet *left;
    t_outlet *right;
    short savewindow;
};

using kiv::objsys::as_method;

t_class *s_thispatcher_class = nullptr;

// Read by the patcher's answering methods through the symbols' things.
t_outlet *s_out = nullptr;
t_outlet *s_out2 = nullptr;

symbol *poundQ()
{
    static symbol *const s = gensym("#Q");
    return s;
}

void thispatcher_run(t_thispatcher *x, symbol *s, short ac, t_atom *av)
{
    if (!x->patcher || !s)
        return;
    // A patcher method may itself reach another thispatcher: put the outer
    // cells back afterwards (null when none was running).
    t_outlet *outer = s_out, *outer2 = s_out2;
    s_out = x->left;
    s_out2 = x->right;
    // A message that removes this object's own box must return before the
    // box is freed.
    jpatcher_holdboxfrees();
    typedmess(x->patcher, s, ac, av);
    jpatcher_releaseboxfrees();
    s_out = outer;
    s_out2 = outer2;
}

void thispatcher_anything(t_thispatcher *x, symbol *s, long ac, t_atom *av)
{
    static symbol *const s_replace = gensym("replace");
    static symbol *const s_patcher = gensym("patcher");
    static symbol *const s_wclose = gensym("wclose");
    static symbol *const s_window = gensym("window");
    if (ac < 0 || !av)
        ac = 0;
    if (ac > SHRT_MAX)
        ac = SHRT_MAX;
    // Messages that replace or close the patcher, and window changes once the
    // patcher is loaded, wait until the current message chain has ended.
    bool later = s == s_replace || s == s_patcher || s == s_wclose ||
                 (s == s_window && poundQ()->thing != &x->ob);
    if (later || !systhread_ismainthread())
        defer_low(x, as_method(thispatcher_run), s, (short)ac, av);
    else
        thispatcher_run(x, s, (short)ac, av);
}

void thispatcher_end(t_thispatcher *) { poundQ()->thing = nullptr; }

void thispatcher_savewindow(t_thispatcher *x, t_atom_long n) { x->savewindow = n ? 1 : 0; }

void thispatcher_save(t_thispatcher *x, void *b)
{
    static symbol *const s_N = gensym("#N");
    static symbol *const s_name = gensym("thispatcher");
    static symbol *const s_savewindow = gensym("savewindow");
    static symbol *const s_end = gensym("end");
    if (!b)
        return;
    binbuf_vinsert(b, "ss", s_N, s_name);
    if (x->savewindow) {
        if (x->patcher)
            object_method(x->patcher, s_savewindow, b, poundQ());
        binbuf_vinsert(b, "ssl", poundQ(), s_savewindow, 1);
    }
    binbuf_vinsert(b, "ss", poundQ(), s_end);
}

void thispatcher_assist(t_thispatcher *, void *, long msg, long a, char *dst)
{
    if (!dst)
        return;
    if (msg == 1)
        std::snprintf(dst, 512, "%s", " Messages (write,dispose,etc.) to Send to Patcher");
    else if (msg == 2)
        std::snprintf(dst, 512, "%s", a == 0 ? " Output From window info Messages" : " Pathname If patcher Is a File");
}

void *thispatcher_new(void)
{
    static symbol *const s_poundP = gensym("#P");
    auto *x = static_cast<t_thispatcher *>(object_alloc(s_thispatcher_class));
    if (!x)
        return nullptr;
    x->patcher = s_poundP->thing;
    x->savewindow = 0;
    x->right = outlet_new(x, nullptr);
    x->left = outlet_new(x, nullptr);
    poundQ()->thing = &x->ob;
    return x;
}

// "#Q" must never name a freed object.
void thispatcher_free(t_thispatcher *x)
{
    if (poundQ()->thing == &x->ob)
        poundQ()->thing = nullptr;
}

} // namespace

extern "C" void thispatcher_initclass(void)
{
    if (s_thispatcher_class)
        return;
    t_class *c = class_new("thispatcher", as_method(thispatcher_new), as_method(thispatcher_free),
                           sizeof(t_thispatcher), nullptr, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(thispatcher_anything), "anything", A_GIMME, 0);
    class_addmethod(c, as_method(thispatcher_end), "end", 0);
    class_addmethod(c, as_method(thispatcher_savewindow), "savewindow", A_LONG, 0);
    class_addmethod(c, as_method(thispatcher_save), "save", A_CANT, 0);
    class_addmethod(c, as_method(thispatcher_assist), "assist", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_thispatcher_class = c;
    gensym(THISPATCHER_OUT_NAME)->thing = reinterpret_cast<t_object *>(&s_out);
    gensym(THISPATCHER_OUT2_NAME)->thing = reinterpret_cast<t_object *>(&s_out2);
}
