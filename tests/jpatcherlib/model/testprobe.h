// "testprobe": a box class made only by the test binary. "testprobe [TYPE]
// [novalue]" has two outlets of type TYPE (default "signal") and answers the
// signal probe methods: it logs every start, end and value request, and
// writes its value and level (0.5 and 0.5) as two floats unless made with
// "novalue". It logs its own free, so a test can see nothing reaches it
// afterwards. "testprobe_sink" takes cords of any type and logs nothing.
#pragma once

#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/inout.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace testprobe {

struct Source {
    t_object ob;
    t_outlet *out[2];
    bool novalue;
    double value;
    double level;
};

inline std::vector<std::string> &log()
{
    static std::vector<std::string> l;
    return l;
}

inline t_class *source_class();

inline void *source_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<Source *>(object_alloc(source_class()));
    if (!x)
        return nullptr;
    const char *type = argc > 0 && atom_gettype(argv) == A_SYM ? atom_getsym(argv)->name : "signal";
    x->novalue = argc > 1 && atom_getsym(argv + 1) == gensym("novalue");
    x->value = 0.5;
    x->level = 0.5;
    x->out[1] = static_cast<t_outlet *>(outlet_new(x, type));
    x->out[0] = static_cast<t_outlet *>(outlet_new(x, type));
    return x;
}

inline void source_free(Source *) { log().push_back("free"); }
inline void source_start(Source *) { log().push_back("start"); }
inline void source_end(Source *) { log().push_back("end"); }

inline void source_value(Source *x, long minusone, long ordinal, long *status, long *count, t_atom **atoms)
{
    log().push_back("value " + std::to_string(minusone) + " " + std::to_string(ordinal) + " " +
                    std::to_string(*status) + " " + std::to_string(*count));
    if (x->novalue || *count < 2)
        return;
    atom_setfloat(*atoms, x->value);
    atom_setfloat(*atoms + 1, x->level);
    *count = 2;
    *status = 0;
}

inline t_class *source_class()
{
    static t_class *c = [] {
        using kiv::objsys::as_method;
        t_class *k = class_new("testprobe", as_method(source_new), as_method(source_free), sizeof(Source), nullptr,
                               A_GIMME, 0);
        class_addmethod(k, as_method(source_start), "signal_startprobe", A_CANT, 0);
        class_addmethod(k, as_method(source_end), "signal_endprobe", A_CANT, 0);
        class_addmethod(k, as_method(source_value), "signal_probevalue", A_CANT, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

inline void sink_anything(t_object *, symbol *, long, t_atom *) {}

inline t_class *sink_class()
{
    static t_class *c = [] {
        using kiv::objsys::as_method;
        t_class *k = class_new("testprobe_sink", as_method(+[](symbol *, long, t_atom *) -> void * {
                                   return object_alloc(sink_class());
                               }),
                               nullptr, sizeof(t_object), nullptr, A_GIMME, 0);
        class_addmethod(k, as_method(sink_anything), "anything", A_GIMME, 0);
        class_register(CLASS_BOX, k);
        return k;
    }();
    return c;
}

// Both classes, made once.
inline void registerClasses()
{
    source_class();
    sink_class();
}

} // namespace testprobe
