/*
 * Builds patchers of probe boxes from generated JSON, loads them the way a file is opened, and
 * reaches the probes, their parameter records and the hub through lookups and named messages. init
 * has to run first, since it registers the class that the JSON's box text names. patcherOf then
 * gives the text, load turns it into a patcher and settles the queue, and hubOf, probe and
 * recordOf look into the result. The class pointer and load's logical time last for the whole
 * process, so time goes on rising from one test to the next.
 */
#include "tests/parameter/hub_fixture.h"

#include "core/kernel/objsys_internal.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherload.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"

namespace hubtest {

namespace {

using kiv::objsys::as_method;

t_class *s_probe = nullptr;

void *probe_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Probe *>(object_alloc(s_probe));
    if (x) {
        x->value = 0;
        x->sets = 0;
    }
    return x;
}

// A null array or a count below 1 gets a newly allocated atom, which then belongs to the caller;
// otherwise the caller's own array is written.
t_atom_long probe_getvalueof(Probe *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    if (!*av || *ac < 1) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        *ac = 1;
    }
    atom_setfloat(*av, x->value);
    return 0;
}

t_atom_long probe_setvalueof(Probe *x, long ac, t_atom *av)
{
    // An empty list still answers 0 but changes nothing, so sets counts just the calls that
    // carried an atom.
    if (ac > 0 && av) {
        x->value = atom_getfloat(av);
        x->sets++;
    }
    return 0;
}

std::string num(double v)
{
    char b[64];
    // Seventeen significant digits bring a double back from the JSON text unchanged.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

} // namespace

void init()
{
    static bool done = false;
    if (done)
        return;
    // Set before the assertion, which returns from here on failure, so later calls do not repeat a
    // half-done registration.
    done = true;
    ASSERT_TRUE(patcherprobe::initPatcherModel());
    jsonwriter_initclass();
    parameter_init();
    s_probe = class_new("hubprobe", as_method(probe_new), nullptr, sizeof(Probe), nullptr, A_GIMME, 0);
    class_addmethod(s_probe, as_method(probe_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(s_probe, as_method(probe_setvalueof), "setvalueof", A_CANT, 0);
    class_register(CLASS_BOX, s_probe);
}

std::string probeBox(const ProbeParam &s, int n)
{
    std::string id = "obj-" + std::to_string(n);
    // extra lands right behind the maximum, inside "valueof", so it has to bring its own leading
    // comma.
    return R"({"box":{"kivclass":"newobj","id":")" + id + R"(","text":"hubprobe","saved_object_attributes":{"parameter_enable":1},)" +
           R"("patching_rect":[10,)" + std::to_string(30 * n) + R"(,60,22],)" +
           R"("saved_attribute_attributes":{"valueof":{"parameter_longname":")" + s.longname +
           R"(","parameter_shortname":")" + s.longname + R"(","parameter_type":)" + std::to_string(s.type) +
           R"(,"parameter_order":)" + std::to_string(s.order) + R"(,"parameter_invisible":)" +
           std::to_string(s.visibility) + R"(,"parameter_mmin":)" + num(s.min) + R"(,"parameter_mmax":)" +
           num(s.max) + s.extra + "}}}}";
}

std::string patcherOf(const std::vector<ProbeParam> &probes, const std::string &moreBoxes, const std::string &moreEntries)
{
    // Ids count from 1: probes[0] becomes "obj-1".
    std::string boxes;
    for (size_t i = 0; i < probes.size(); i++)
        boxes += (i ? "," : "") + probeBox(probes[i], int(i) + 1);
    // moreBoxes comes without a leading comma, while moreEntries, placed after the closing
    // bracket, needs one.
    if (!moreBoxes.empty())
        boxes += (boxes.empty() ? "" : ",") + moreBoxes;
    return R"({"patcher":{"boxes":[)" + boxes + "]" + moreEntries + "}}";
}

t_object *emptyPatcher(patcherprobe::Patchers &keep) { return keep.load(R"({"patcher":{"boxes":[]}})"); }

t_object *load(patcherprobe::Patchers &keep, const std::string &json, t_object *into)
{
    t_object *p = into;
    if (p)
        patcherprobe::fillFromJson(p, json);
    else
        p = keep.load(json);
    if (p)
        jpatcher_loadbang(p);
    // Records named outside a load queue their load step; the queue runs a
    // few elements per pass.
    for (int i = 0; i < 1000; i++)
        sched_dequeue();
    // Logical time moves on past every record's last output (outputs closer
    // than a record's speed limit wait for its clock).
    static double now = 1000;
    // The first load sets 2000, the second 3000, whichever patcher they are for.
    now += 1000;
    scheduler_settime(scheduler_get(), now);
    return p;
}

t_object *hubOf(t_object *patcher) { return parameter_get_hub_for_patcher(patcher, 0); }

Probe *probe(t_object *patcher, const char *id)
{
    t_object *box = patcherprobe::boxWithId(patcher, id);
    return box ? reinterpret_cast<Probe *>(jbox_get_object(box)) : nullptr;
}

t_param_object *recordOf(t_object *patcher, const char *id)
{
    Probe *p = probe(patcher, id);
    t_object *r = nullptr;
    if (p)
        object_obex_lookup(p, gensym("_parameter"), &r);
    return reinterpret_cast<t_param_object *>(r);
}

long call(t_object *hub, const char *msg, void *a, void *b, void *c, void *d)
{
    return long(reinterpret_cast<t_ptr_int>(object_method(hub, gensym(msg), a, b, c, d)));
}

long paramCount(t_object *hub)
{
    // Stays -1 when the hub writes no count, which tells that from a hub with 0 parameters.
    long n = -1;
    call(hub, "getparamcount", &n);
    return n;
}

std::string paramName(t_object *hub, long index)
{
    char *name = nullptr;
    if (call(hub, "getparamname", reinterpret_cast<void *>(index), &name) != 0 || !name)
        return "-";
    return name;
}

// object_method passes pointers and cannot carry doubles, so the method is fetched and called with
// its real signature. -99 marks a missing method, apart from the hub's own 0 and -1.
long setAutomation(t_object *hub, long index, double value, double time, double duration)
{
    using Fn = void *(*)(t_object *, long, double, double, double, double);
    auto fn = reinterpret_cast<Fn>(object_method_direct_getmethod(hub, gensym("setautomationvalue")));
    return fn ? long(reinterpret_cast<t_ptr_int>(fn(hub, index, value, time, duration, 0))) : -99;
}

long tick(t_object *hub) { return call(hub, "tick"); }

} // namespace hubtest
