// Parameters. The first byte (modulo 3) picks the reader: 0, the rest is a
// device state given as JSON text to a parameter hub
// ("restoreparamsfromjson"); 1, the rest is a blob of that length
// ("setblob", bytes not terminated); 2, the same inside a restore. The hub holds one record of each type. Every value
// must stay inside its record's range and the hub must keep its count.
#include "fuzzcases.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"

namespace kivfuzz {

namespace {

using kiv::objsys::as_method;

// The object header comes first so that a pointer to the probe is also a pointer to its t_object.
// The vector is held by pointer because object_alloc runs no C++ constructor; probe_new creates it
// and probe_free deletes it.
struct Probe {
    t_object ob;
    std::vector<t_atom> *value;
};

t_class *s_probe = nullptr;

void *probe_new(symbol *, long, t_atom *)
{
    auto *x = static_cast<Probe *>(object_alloc(s_probe));
    if (x)
        x->value = new std::vector<t_atom>;
    return x;
}

void probe_free(Probe *x) { delete x->value; }

// Fills the caller's array if it is large enough, otherwise puts a newly allocated one in *av and
// keeps no pointer to it. With three values and *ac = 2 a new array is made; with no values and no
// array, room for one atom is still allocated and *ac becomes 0.
t_atom_long probe_getvalueof(Probe *x, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    long n = long(x->value->size());
    if (!*av || *ac < n)
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(long(sizeof(t_atom)) * (n ? n : 1)));
    *ac = n;
    for (long i = 0; i < n; i++)
        (*av)[i] = (*x->value)[size_t(i)];
    return 0;
}

// Replaces the whole value: no atoms empties it, and atoms after the 64th are dropped, which
// bounds what one input can store.
t_atom_long probe_setvalueof(Probe *x, long ac, t_atom *av)
{
    x->value->clear();
    for (long i = 0; i < ac && i < 64; i++) {
        t_atom a = av[i];
        if (atom_gettype(&a) == A_OBJ)
            atom_setsym(&a, gensym("")); // keeps no object it does not own
        x->value->push_back(a);
    }
    return 0;
}

// Six records over types 0 to 4. checkRanges depends on this text: it expects a parameter count of
// 3 and looks up "f", "i" and "e", so a change to the boxes may need a change there.
const char *kPatcher = R"({"patcher":{"boxes":[
 {"box":{"kivclass":"newobj","id":"obj-1","text":"fuzzparamprobe","saved_object_attributes":{"parameter_enable":1},
  "saved_attribute_attributes":{"valueof":{"parameter_longname":"f","parameter_type":0,"parameter_mmin":-1.0,"parameter_mmax":1.0}}}},
 {"box":{"kivclass":"newobj","id":"obj-2","text":"fuzzparamprobe","saved_object_attributes":{"parameter_enable":1},
  "saved_attribute_attributes":{"valueof":{"parameter_longname":"i","parameter_type":1,"parameter_mmin":0,"parameter_mmax":10,"parameter_steps":3}}}},
 {"box":{"kivclass":"newobj","id":"obj-3","text":"fuzzparamprobe","saved_object_attributes":{"parameter_enable":1},
  "saved_attribute_attributes":{"valueof":{"parameter_longname":"e","parameter_type":2,"parameter_enum":["a","b"]}}}},
 {"box":{"kivclass":"newobj","id":"obj-4","text":"fuzzparamprobe","saved_object_attributes":{"parameter_enable":1},
  "saved_attribute_attributes":{"valueof":{"parameter_longname":"s","parameter_type":1,"parameter_invisible":1,"parameter_mmin":-5,"parameter_mmax":5}}}},
 {"box":{"kivclass":"newobj","id":"obj-5","text":"fuzzparamprobe","saved_object_attributes":{"parameter_enable":1},
  "saved_attribute_attributes":{"valueof":{"parameter_longname":"b","parameter_type":3}}}},
 {"box":{"kivclass":"newobj","id":"obj-6","text":"fuzzparamprobe","saved_object_attributes":{"parameter_enable":1},
  "saved_attribute_attributes":{"valueof":{"parameter_longname":"file","parameter_type":4}}}}]}})";

// Built once and shared by later inputs, so values set by one input are still in the records when
// the next one starts.
t_object *s_patcher = nullptr;
t_object *s_hub = nullptr;

void setUp()
{
    if (s_patcher)
        return;
    // The class is registered before the patcher is built, because the boxes name "fuzzparamprobe"
    // and must find it.
    s_probe = class_new("fuzzparamprobe", as_method(probe_new), as_method(probe_free), sizeof(Probe), nullptr,
                        A_GIMME, 0);
    class_addmethod(s_probe, as_method(probe_getvalueof), "getvalueof", A_CANT, 0);
    class_addmethod(s_probe, as_method(probe_setvalueof), "setvalueof", A_CANT, 0);
    class_register(CLASS_BOX, s_probe);
    t_dictionary *d = dictionary_new();
    std::string text = kPatcher;
    dictionary_deserializeblob(d, long(text.size()), text.c_str());
    t_atom a;
    atom_setobj(&a, d);
    s_patcher = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(d);
    if (!s_patcher)
        fail("the parameter patcher was not made");
    // The load bang and the work it queues come before the hub is asked for.
    jpatcher_loadbang(s_patcher);
    sched_dequeue();
    s_hub = parameter_get_hub_for_patcher(s_patcher, 0);
    if (!s_hub)
        fail("the parameter patcher has no hub");
}

// Sends a message to the hub with up to two pointer-sized arguments. A number, such as the blob's
// length, has to be cast to a pointer by the caller.
long call(const char *msg, void *a = nullptr, void *b = nullptr)
{
    return long(reinterpret_cast<t_ptr_int>(object_method(s_hub, gensym(msg), a, b)));
}

void checkRanges()
{
    // Starting from -1 makes a hub that leaves the count unwritten fail as well.
    long count = -1;
    call("getparamcount", &count);
    if (count != 3)
        fail("the hub lost its automatable records");
    for (const char *name : {"f", "i", "e"}) {
        t_param_object *r = nullptr;
        call("getnamedparameter", gensym(name), &r);
        if (!r)
            fail("a record lost its index");
        double v = r->automation_value;
        // An enum's range is the indices of its entries, so "e" with "a" and "b" runs from 0 to 1.
        // The other types use the limits the record holds now, such as 0 to 10 for "i".
        double lo = r->type == 2 ? 0 : r->mmin, hi = r->type == 2 ? double(r->enum_count - 1) : r->mmax;
        // The margin of 1e-6 forgives rounding: 1.0000005 passes for "e", 1.01 does not. The
        // negated form also fails on NaN.
        if (!(v >= lo - 1e-6 && v <= hi + 1e-6))
            fail("an automation value left its range");
    }
}

} // namespace

int runParameter(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // Taken before setUp, so texts need no patcher. The 192 first bytes left below 0xC0 divide
    // evenly, 64 for each of the three kinds.
    if (data[0] >= 0xC0)
        return runParameterText(data + 1, size - 1);
    setUp();
    const uint8_t kind = data[0] % 3;
    if (kind == 0) {
        std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        // Only a pointer is passed, so the reader has to rely on the terminating NUL that c_str
        // gives.
        call("restoreparamsfromjson", const_cast<char *>(text.c_str()));
    } else {
        // An exact copy of the bytes, not terminated: a read past them is caught.
        std::vector<char> bytes(data + 1, data + size);
        // The hub outlives this input, so beginrestore has to be paired with the endrestore below;
        // otherwise the next input would start inside a restore.
        if (kind == 2)
            call("beginrestore");
        call("setblob", bytes.data(), reinterpret_cast<void *>(long(bytes.size())));
        if (kind == 2)
            call("endrestore");
    }
    // Queued work runs first, so that the range check also sees changes that were put off.
    sched_dequeue();
    checkRanges();
    return 0;
}

} // namespace kivfuzz
