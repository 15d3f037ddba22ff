// JSON text -> dictionary (the patcher and dictionary-file reader), then the
// writer's text read back must write the same text again.
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace {

// The writer's text of a parsed value; false when it has none of its own.
bool writeValue(const t_atom &value, std::string &out)
{
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        kivfuzz::fail("no writer");
    t_atom_long r = 0;
    auto *obj = static_cast<t_object *>(atom_getobj(&value));
    if (value.a_type == A_OBJ && obj && object_classname(obj) == gensym("dictionary"))
        r = jsonwriter_writedictionary(w, reinterpret_cast<t_dictionary *>(obj));
    else if (value.a_type == A_OBJ && obj && object_classname(obj) == gensym("atomarray"))
        r = jsonwriter_writeatomarray(w, reinterpret_cast<t_atomarray *>(obj));
    else
        r = jsonwriter_writeatom(w, &value);
    t_handle h = nullptr;
    if (jsonwriter_getoutput(w, &h) != 0 || !h || !*h)
        kivfuzz::fail("writer gave no output");
    out.assign(*h);
    object_free(w);
    return r == 0;
}

void freeValue(t_atom &value)
{
    if (value.a_type == A_OBJ && atom_getobj(&value))
        object_free(atom_getobj(&value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    jsonreader_initclass();
    jsonwriter_initclass();
    t_jsonreader *reader = jsonreader_new();
    t_atom value;
    atom_setobj(&value, nullptr);
    const char *text = reinterpret_cast<const char *>(data);
    if (jsonreader_parse_len(reader, text, static_cast<t_atom_long>(size), &value) != 0) {
        char *why = nullptr;
        std::string copy(text, size);
        jsonreader_errorstring(reader, copy.c_str(), &why);
        if (why)
            sysmem_freeptr(why);
        object_free(reader);
        return 0;
    }
    std::string first;
    const bool own = writeValue(value, first);
    freeValue(value);
    if (own) {
        t_atom again;
        atom_setobj(&again, nullptr);
        if (jsonreader_parse(reader, first.c_str(), &again) != 0)
            kivfuzz::fail("the writer's text does not read back");
        std::string second;
        writeValue(again, second);
        freeValue(again);
        if (first != second)
            kivfuzz::fail("the writer's text reads back different");
    }
    object_free(reader);
    return 0;
}
