// Parameter texts typed by a user or sent by a host (reached through the
// "parameter" target with a first byte from 0xC0 on). The first byte here
// picks the records' exponent; the rest is read as text with every unit
// style's reader, on one record of each type (an enum one with three
// entries), the value read is shown and its display text read back; the
// text is also read as a note name and as a number with a unit. The
// caller's text must come back unchanged.
#include "fuzzcases.h"

#include <cmath>
#include <cstring>
#include <string>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/kivpcre.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "parameter/param_object.h"

namespace kivfuzz {

namespace {

t_param_object *makeRecord(long type)
{
    auto *r = static_cast<t_param_object *>(object_new(CLASS_NOBOX, gensym("param_object"), nullptr));
    if (!r)
        fail("no parameter record");
    r->type = t_int32(type);
    r->mmin = -100;
    r->mmax = 20000;
    if (type == PARAMETER_TYPE_ENUM) {
        t_atom e[3];
        atom_setsym(e, gensym("low"));
        atom_setsym(e + 1, gensym("C#3"));
        atom_setsym(e + 2, gensym("1.5 s"));
        object_attr_setvalueof(r, gensym("parameter_enum"), 3, e);
    }
    return r;
}

void checkText(const char *buf, size_t size)
{
    if (!memchr(buf, 0, size))
        fail("display text not terminated");
}

} // namespace

int runParameterText(const uint8_t *data, size_t size)
{
    kivpcre_init();
    const std::string text(reinterpret_cast<const char *>(data) + (size ? 1 : 0), size ? size - 1 : 0);
    const std::string original = text;
    const long exponentPick = size ? data[0] % 4 : 0;
    const double exponents[] = {1.0, 2.0, 0.5, 0.0};

    for (long type = PARAMETER_TYPE_FLOAT; type <= PARAMETER_TYPE_FILE; type++) {
        t_param_object *r = makeRecord(type);
        r->exponent = exponents[exponentPick];
        r->units = gensym("Hz");
        for (long style = PARAMETER_UNIT_INT; style <= PARAMETER_UNIT_NATIVE; style++) {
            r->unitstyle = t_int32(style);
            double v = 0;
            if (param_object_parameter_stringtovalue(r, &v, text.c_str()) != 0)
                fail("a unit style of the table failed to read");
            char buf[256];
            buf[0] = 0;
            double lval = param_object_real2linear(r, v);
            if (type <= PARAMETER_TYPE_ENUM && std::isnan(lval))
                fail("a read value has no linear form");
            param_object_parameter_valuetostring(r, buf, sizeof buf, lval);
            checkText(buf, sizeof buf);
            double back = 0;
            param_object_parameter_stringtovalue(r, &back, buf);
            double d = param_object_real2distance(r, v);
            if (type <= PARAMETER_TYPE_ENUM && !(d >= 0 && d <= 1))
                fail("distance outside 0 .. 1");
            char small[5];
            std::memset(small, 0, sizeof small);
            param_object_parameter_valuetostring(r, small, sizeof small, lval);
            checkText(small, sizeof small);
        }
        object_free(r);
    }
    char note[16];
    long n = param_object_parameter_note2num(text.c_str());
    param_object_parameter_num2note(n, note, sizeof note);
    checkText(note, sizeof note);
    double v = 0;
    char unit[4] = {1, 1, 1, 1};
    param_object_get_value_and_unit(text.c_str(), &v, unit);
    if (unit[0] != 1 && !memchr(unit, 0, sizeof unit))
        fail("unit not terminated");
    if (text != original)
        fail("a reader changed the caller's text");
    return 0;
}

} // namespace kivfuzz
