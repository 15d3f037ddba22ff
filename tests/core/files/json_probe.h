// Shared by the JSON tests: a compact text of a parsed value, so that a
// whole tree can be checked against one expected line.
#pragma once

#include <charconv>
#include <string>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/symbol.h"

namespace jsontest {

inline void setup()
{
    obex_init();
    jsonreader_initclass();
    jsonwriter_initclass();
}

// Longs as digits, floats with a trailing f, string objects in double
// quotes, symbols in single quotes, ; , $N $sym:NAME null, [..] and {k:v}.
inline std::string dump(const t_atom &a);

inline void dumpEntry(t_dictionary_entry *e, std::string *out)
{
    if (out->back() != '{')
        *out += ',';
    *out += dictionary_entry_getkey(e)->name;
    *out += ':';
    t_atom v;
    dictionary_entry_getvalue(e, &v);
    *out += dump(v);
}

inline std::string dump(const t_atom &a)
{
    char buf[64];
    switch (a.a_type) {
    case A_NOTHING: return "null";
    case A_LONG: return std::to_string(a.a_w.w_long);
    case A_FLOAT: {
        auto r = std::to_chars(buf, buf + sizeof(buf), a.a_w.w_float);
        return std::string(buf, r.ptr) + "f";
    }
    case A_SYM: return "'" + std::string(a.a_w.w_sym->name) + "'";
    case A_SEMI: return ";";
    case A_COMMA: return ",";
    case A_DOLLAR: return "$" + std::to_string(a.a_w.w_long);
    case A_DOLLSYM: return "$sym:" + std::string(a.a_w.w_sym->name);
    case A_OBJ: {
        t_object *o = a.a_w.w_obj;
        std::string cls = object_classname(o)->name;
        if (cls == "string")
            return "\"" + std::string(string_getptr(o) ? string_getptr(o) : "") + "\"";
        if (cls == "atomarray") {
            std::string s = "[";
            auto *arr = reinterpret_cast<t_atomarray *>(o);
            for (t_atom_long i = 0; i < atomarray_getsize(arr); i++) {
                t_atom e;
                atomarray_getindex(arr, long(i), &e);
                s += (i ? "," : "") + dump(e);
            }
            return s + "]";
        }
        if (cls == "dictionary") {
            std::string s = "{";
            dictionary_funall(reinterpret_cast<t_dictionary *>(o), reinterpret_cast<method>(
                                  reinterpret_cast<void (*)()>(dumpEntry)), &s);
            return s + "}";
        }
        return "<" + cls + ">";
    }
    default: return "?" + std::to_string(a.a_type);
    }
}

inline void freeValue(t_atom &a)
{
    if (a.a_type == A_OBJ && a.a_w.w_obj)
        object_free(a.a_w.w_obj);
    a.a_type = A_NOTHING;
}

} // namespace jsontest
