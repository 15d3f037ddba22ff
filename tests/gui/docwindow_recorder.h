// Records what the kiv object's "showdoc" hands to the documentation window:
// while a recorder lives, making a "docwindow" records its document name
// instead (the test binary's own class when none is registered, else the
// registered class's constructor is stood in for).
#pragma once

#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace guitest {

class DocWindowRecorder {
public:
    DocWindowRecorder()
    {
        heard().clear();
        c = class_findbyname(gensym("nobox"), gensym("docwindow"));
        if (!c) {
            c = class_new("docwindow", kiv::objsys::as_method(record), nullptr, long(sizeof(t_object)), nullptr,
                          A_GIMME, 0);
            class_register(gensym("nobox"), c);
        }
        saved = c->c_newmess->m_fun;
        savedType = c->c_newmess->m_type[0];
        c->c_newmess->m_fun = kiv::objsys::as_method(record);
        c->c_newmess->m_type[0] = A_GIMME;
    }
    ~DocWindowRecorder()
    {
        c->c_newmess->m_fun = saved;
        c->c_newmess->m_type[0] = savedType;
    }
    DocWindowRecorder(const DocWindowRecorder &) = delete;
    DocWindowRecorder &operator=(const DocWindowRecorder &) = delete;

    // The first argument of each "docwindow" made, in order.
    static std::vector<std::string> &heard()
    {
        static std::vector<std::string> names;
        return names;
    }

private:
    static void *record(symbol *, long ac, t_atom *av)
    {
        heard().push_back(ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av)->name : "");
        return nullptr;
    }
    t_class *c = nullptr;
    method saved = nullptr;
    char savedType = 0;
};

} // namespace guitest
