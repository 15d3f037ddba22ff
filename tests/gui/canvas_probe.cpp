/*
 * Turns what a canvas sends to a box into lines of a shared log and into pixels.
 * registerProbeClass has to run before a box is made, because the constructor allocates from the
 * class pointer that registration stores. The log and the two hooks are static and shared by the
 * probes of the process, so entries and hooks outlive a patcher unless they are cleared. The
 * answers to key and context menu events come from fields that an attribute can set.
 */
#include "canvas_probe.h"

#include <cstdio>

#include "core/kernel/objsys_internal.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherview.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace canvastest {

namespace {

using kiv::objsys::as_method;

// Null until registerProbeClass is done; it also serves as the flag that keeps a second call from
// registering again.
t_class *s_probe = nullptr;

// f must take two doubles and then a long, in that order: " %g %g %ld" with 10, 5.5 and 0 gives "
// 10 5.5 0". Text beyond 95 characters is cut.
std::string fmt(const char *f, double a, double b, long c)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

std::string idOf(Probe *x)
{
    symbol *id = jbox_get_id(&x->b.b_ob);
    return id ? id->name : "?";
}

void logMouse(Probe *x, const char *what, t_pt pt, long mods)
{
    probeLog().push_back(std::string(what) + " " + idOf(x) + fmt(" %g %g %ld", pt.x, pt.y, mods));
}

void probe_paint(Probe *x, t_object *view)
{
    if (onProbePaint())
        onProbePaint()(x);
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    // The hook has run by now, so it can fire for a paint that draws nothing.
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r) != KERNEL_ERR_NONE)
        return;
    jgraphics_set_source_jrgba(g, &x->probecolor);
    // Only the size of r is used: drawing coordinates start at the box's own corner.
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
}

void probe_mousedown(Probe *x, t_object *, t_pt pt, long mods)
{
    logMouse(x, "mousedown", pt, mods);
    // Alpha is left alone. The default 0.2, 0.6, 0.4 becomes 0.8, 0.4, 0.6, and a second press
    // brings it back.
    x->probecolor.red = 1 - x->probecolor.red;
    x->probecolor.green = 1 - x->probecolor.green;
    x->probecolor.blue = 1 - x->probecolor.blue;
    jbox_redraw(&x->b);
    // Comes last because the hook may free the box: x must not be touched after it.
    if (onProbeMouseDown())
        onProbeMouseDown()(x);
}

void probe_mouseup(Probe *x, t_object *, t_pt pt, long mods) { logMouse(x, "mouseup", pt, mods); }

long probe_boxcontextmenu(Probe *x, t_object *, t_pt pt, long mods)
{
    logMouse(x, "boxcontextmenu", pt, mods);
    return long(x->contextanswer);
}

void logKey(Probe *x, const char *what, long code, long mods, long ch)
{
    probeLog().push_back(std::string(what) + " " + idOf(x) + " " + std::to_string(code) + " " + std::to_string(mods) + " " +
                         std::to_string(ch));
}

long probe_key(Probe *x, t_object *, long code, long mods, long ch)
{
    logKey(x, "key", code, mods, ch);
    return long(x->takekeys);
}

long probe_keyup(Probe *x, t_object *, long code, long mods, long ch)
{
    logKey(x, "keyup", code, mods, ch);
    // Unlike "key", the answer does not depend on takekeys.
    return 0;
}

void probe_focusgained(Probe *x, t_object *) { probeLog().push_back("focusgained " + idOf(x)); }
void probe_focuslost(Probe *x, t_object *) { probeLog().push_back("focuslost " + idOf(x)); }

void *probe_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !s_probe)
        return nullptr;
    auto *x = static_cast<Probe *>(object_alloc(s_probe));
    if (!x)
        return nullptr;
    // "hilite": the box takes the keyboard focus when clicked.
    t_atom_long hilite = 0;
    // Read straight from the dictionary because jbox_new needs the flags before the attributes are
    // processed; without the entry hilite stays 0.
    dictionary_getlong(reinterpret_cast<t_dictionary *>(d), gensym("hilite"), &hilite);
    const long flags = JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | (hilite ? JBOX_HILITE : 0);
    if (jbox_new(&x->b, flags, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->b.object = &x->b.b_ob;
    // The defaults go in before attr_dictionary_process, so that values given in the dictionary
    // replace them and not the other way round.
    x->probecolor = {0.2, 0.6, 0.4, 1.0};
    x->contextanswer = 0;
    x->takekeys = 0;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void probe_free(Probe *x) { jbox_free(&x->b); }

} // namespace

std::vector<std::string> &probeLog()
{
    static std::vector<std::string> log;
    return log;
}

std::vector<std::string> probeLines(const std::string &prefix)
{
    std::vector<std::string> out;
    // A plain prefix test: "key" also matches the "keyup" lines, "key " with a space does not, and
    // an empty prefix returns the whole log.
    for (const std::string &l : probeLog())
        if (l.compare(0, prefix.size(), prefix) == 0)
            out.push_back(l);
    return out;
}

std::function<void(Probe *)> &onProbePaint()
{
    static std::function<void(Probe *)> hook;
    return hook;
}

std::function<void(Probe *)> &onProbeMouseDown()
{
    static std::function<void(Probe *)> hook;
    return hook;
}

void registerProbeClass()
{
    if (s_probe)
        return;
    t_class *c = class_new("testprobe", as_method(probe_new), as_method(probe_free), sizeof(Probe), nullptr,
                           A_GIMME, 0);
    // Goes with probe_new, which makes no box unless it finds a dictionary in its arguments.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    symbol *f64 = gensym("float64"), *lng = gensym("long");
    class_addattr(c, attr_offset_array_new("probecolor", f64, 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                           long(offsetof(Probe, probecolor))));
    class_addattr(c, attr_offset_new("contextanswer", lng, 0, nullptr, nullptr, long(offsetof(Probe, contextanswer))));
    class_addattr(c, attr_offset_new("takekeys", lng, 0, nullptr, nullptr, long(offsetof(Probe, takekeys))));
    // A box whose patcher gives no rectangle is 40 by 20 at the origin.
    class_attr_addattr_parse(c, "patching_rect", "default", f64, 0, "0. 0. 40. 20.");
    // A_CANT declares no checkable argument types, so each handler's parameters must match what
    // the caller of that name passes.
    class_addmethod(c, as_method(probe_paint), "paint", A_CANT, 0);
    class_addmethod(c, as_method(probe_mousedown), "mousedown", A_CANT, 0);
    class_addmethod(c, as_method(probe_mouseup), "mouseup", A_CANT, 0);
    class_addmethod(c, as_method(probe_boxcontextmenu), "boxcontextmenu", A_CANT, 0);
    class_addmethod(c, as_method(probe_key), "key", A_CANT, 0);
    class_addmethod(c, as_method(probe_keyup), "keyup", A_CANT, 0);
    class_addmethod(c, as_method(probe_focusgained), "focusgained", A_CANT, 0);
    class_addmethod(c, as_method(probe_focuslost), "focuslost", A_CANT, 0);
    class_register(CLASS_BOX, c);
    s_probe = c;
}

} // namespace canvastest
