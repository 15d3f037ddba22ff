// An object that notes what a getter message answers with: "int N" or
// "float X" (three decimals), in order.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kiv/obj.h"

namespace getterprobe {

struct Probe {
    t_object ob;
};

inline std::vector<std::string> heard;

inline void onInt(Probe *, t_atom_long n) { heard.push_back("int " + std::to_string(n)); }
inline void onFloat(Probe *, double f)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "float %.3f", f);
    heard.push_back(buf);
}

// A new class named `name` with the int and float methods; the caller may
// add more, then registers it.
inline t_class *newClass(const char *name)
{
    t_class *k = class_new(name, nullptr, nullptr, sizeof(Probe), nullptr, 0);
    class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void *>(onInt)), "int", A_LONG, 0);
    class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void *>(onFloat)), "float", A_FLOAT, 0);
    return k;
}

} // namespace getterprobe
