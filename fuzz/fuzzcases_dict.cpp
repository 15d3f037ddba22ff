// The dictionary-syntax case of the fuzz targets (see fuzzcases.h); the
// regression tests replay kept inputs through it too.
#include "fuzzcases.h"

#include <string>

#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/dictobj.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace case_dictsyntax {

// Dictionary syntax -> JSON that the reader takes as an object; the same
// text through dictobj_dictionaryfromstring (as syntax and as JSON); the
// dictionary made -> atoms -> a dictionary again.
int run(const uint8_t *data, size_t size)
{
    // The text ends at its first zero byte, as a C text does.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *str = text.c_str();

    long length = 0;
    char *json = nullptr;
    if (dictobj_jsonfromstring(&length, &json, str) != 0 || !json)
        fail("dictsyntax: no JSON for the text");
    if (std::string(json).size() != size_t(length))
        fail("dictsyntax: the JSON length is not the text's");
    t_jsonreader *reader = jsonreader_new();
    t_atom top;
    atom_setlong(&top, 0);
    if (jsonreader_parse(reader, json, &top) != 0)
        fail("dictsyntax: the JSON made does not parse");
    if (top.a_type != A_OBJ || !top.a_w.w_obj || object_classname(top.a_w.w_obj) != gensym("dictionary"))
        fail("dictsyntax: the JSON made is not an object");
    object_free(top.a_w.w_obj);
    object_free(reader);
    sysmem_freeptr(json);

    t_dictionary *d = nullptr;
    if (dictobj_dictionaryfromstring(&d, str, 0, nullptr) != 0 || !d)
        fail("dictsyntax: the syntax gives no dictionary");
    long ac = 0;
    t_atom *av = nullptr;
    if (dictobj_dictionarytoatoms(d, &ac, &av) == 0) {
        t_dictionary *again = nullptr;
        if (dictobj_dictionaryfromatoms(&again, ac, av) != 0 || !again)
            fail("dictsyntax: the dictionary's atoms give no dictionary");
        object_free(again);
    }
    sysmem_freeptr(av);
    object_free(d);

    // The same text as JSON: a failure leaves no dictionary.
    t_dictionary *j = nullptr;
    char *why = nullptr;
    const t_atom_long r = dictobj_dictionaryfromstring(&j, str, 1, &why);
    if ((r == 0) != (j != nullptr))
        fail("dictsyntax: a JSON parse's result and dictionary disagree");
    if (j)
        object_free(j);
    sysmem_freeptr(why);
    return 0;
}

} // namespace case_dictsyntax

int runDictsyntax(const uint8_t *data, size_t size) { return case_dictsyntax::run(data, size); }

} // namespace kivfuzz
