// JSON writer: dictionaries, atomarrays and atoms as JSON text in a growing
// handle. Its layout (tabs, " : ", where lines break) is that of every JSON
// file the system writes, and the reader reads its special atoms back.
#include "kiv/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/kivstring.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"

namespace {

// A function of any signature as a method-table entry.
template <typename F>
method as_method(F f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

t_class *s_writerClass = nullptr;
std::once_flag s_classOnce;

void *writer_new_method() { return jsonwriter_new(); }

void makeClass()
{
    t_class *c = class_new("jsonwriter", as_method(writer_new_method),
                           as_method(jsonwriter_free), sizeof(t_jsonwriter), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(jsonwriter_writedictionary), "writedictionary", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_writeatomarray), "writeatomarray", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_writeatom), "writeatom", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_getoutput), "getoutput", A_CANT, 0);
    class_addmethod(c, as_method(jsonwriter_detachoutput), "detachoutput", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_writerClass = c;
}

// Makes room for need bytes (the text, what is added and its terminator):
// false when the handle cannot grow.
__attribute__((noinline)) bool grow(t_jsonwriter *x, size_t need)
{
    return sysmem_resizehandle(x->output, need * 2) == 0;
}

// Appends n bytes, keeping the text terminated. Inline, so that the many
// short constant pieces are copied without a call.
inline void writeBytes(t_jsonwriter *x, const char *s, size_t n)
{
    if (__builtin_expect(!x->output || n == 0, 0))
        return;
    size_t need = size_t(x->length) + n + 1;
    if (__builtin_expect(sysmem_handlesize(x->output) < need, 0) && !grow(x, need))
        return; // the text stays as it was rather than overrun the handle
    char *at = *x->output + x->length;
    memcpy(at, s, n);
    at[n] = 0;
    x->length += t_atom_long(n);
}

// The shortest text that reads back as the same double, never with an
// exponent, always with a decimal point.
void writeFloat(t_jsonwriter *x, double f)
{
    if (!std::isfinite(f)) {
        object_warn(nullptr, "detected out-of-range float value (inf or nan) when writing JSON file, replacing with 0");
        writeBytes(x, "0.0", 3);
        return;
    }
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof(buf) - 3, f, std::chars_format::fixed);
    size_t n = size_t(r.ptr - buf);
    if (!memchr(buf, '.', n)) {
        buf[n++] = '.';
        buf[n++] = '0';
    }
    writeBytes(x, buf, n);
}

// Bytes written as they are in a string; the others are escaped.
constexpr std::array<bool, 256> makePlain()
{
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 256; c++)
        t[size_t(c)] = c != '"' && c != '\\';
    return t;
}
constexpr std::array<bool, 256> kPlain = makePlain();

// The text's bytes with the escapes JSON needs, without quotes: runs of
// plain bytes are copied whole.
void writeEscaped(t_jsonwriter *x, const char *text)
{
    if (!text)
        return;
    static const char hex[] = "0123456789abcdef";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    for (;;) {
        const unsigned char *run = p;
        while (kPlain[*p])
            p++;
        if (p > run)
            writeBytes(x, reinterpret_cast<const char *>(run), size_t(p - run));
        unsigned char c = *p;
        if (!c)
            return;
        char esc[6] = {'\\', 0, 0, 0, 0, 0};
        size_t n = 2;
        switch (c) {
        case 8: esc[1] = 'b'; break;
        case 9: esc[1] = 't'; break;
        case 10: esc[1] = 'n'; break;
        case 12: esc[1] = 'f'; break;
        case 13: esc[1] = 'r'; break;
        case '"': esc[1] = '"'; break;
        case '\\': esc[1] = '\\'; break;
        default:
            // raw control bytes are not valid JSON text
            esc[1] = 'u', esc[2] = '0', esc[3] = '0', esc[4] = hex[c >> 4], esc[5] = hex[c & 15];
            n = 6;
            break;
        }
        writeBytes(x, esc, n);
        p++;
    }
}

void writeUnicodeEscape(t_jsonwriter *x, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    writeBytes(x, e, 6);
}

// Exactly ";" or ",", or "$" and a digit 1-9 alone or before a byte that is
// not one: what the reader makes a special atom of.
bool readsAsSpecial(const char *t)
{
    if ((t[0] == ';' || t[0] == ',') && t[1] == 0)
        return true;
    return t[0] == '$' && t[1] >= '1' && t[1] <= '9' && !(t[2] >= '1' && t[2] <= '9');
}

symbol *sym_dictionary() { static symbol *s = gensym("dictionary"); return s; }
symbol *sym_atomarray() { static symbol *s = gensym("atomarray"); return s; }
symbol *sym_string() { static symbol *s = gensym("string"); return s; }

} // namespace

extern "C" {

void jsonwriter_initclass(void)
{
    try {
        std::call_once(s_classOnce, makeClass);
    } catch (...) {
    }
}

t_jsonwriter *jsonwriter_new(void)
{
    jsonwriter_initclass();
    if (!s_writerClass)
        return nullptr;
    auto *x = static_cast<t_jsonwriter *>(object_alloc(s_writerClass));
    if (!x)
        return nullptr;
    x->level = 0;
    x->length = 0;
    x->entrywritten = 0;
    x->detached = 0;
    x->output = sysmem_newhandle(1);
    if (!x->output) {
        object_free(x);
        return nullptr;
    }
    (*x->output)[0] = 0;
    return x;
}

void jsonwriter_free(t_jsonwriter *x)
{
    if (!x)
        return;
    if (!x->detached && x->output)
        sysmem_freehandle(x->output);
    x->output = nullptr;
}

void jsonwriter_write(t_jsonwriter *x, const char *text)
{
    if (x && text)
        writeBytes(x, text, strlen(text));
}

void jsonwriter_writeindent(t_jsonwriter *x)
{
    if (!x || x->level <= 0)
        return;
    static const char tabs[512] = {
#define T8 '\t', '\t', '\t', '\t', '\t', '\t', '\t', '\t'
#define T64 T8, T8, T8, T8, T8, T8, T8, T8
        T64, T64, T64, T64, T64, T64, T64, T64
#undef T64
#undef T8
    };
    writeBytes(x, tabs, size_t(x->level > 511 ? 511 : x->level));
}

void jsonwriter_writeline(t_jsonwriter *x, const char *text)
{
    if (!x)
        return;
    jsonwriter_writeindent(x);
    jsonwriter_write(x, text);
    writeBytes(x, "\n", 1);
}

void jsonwriter_writestring(t_jsonwriter *x, const char *text)
{
    if (!x)
        return;
    writeBytes(x, "\"", 1);
    writeEscaped(x, text);
    writeBytes(x, "\"", 1);
}

void jsonwriter_writeentry(t_dictionary_entry *entry, t_jsonwriter *x)
{
    if (!x || !entry)
        return;
    if (x->entrywritten)
        writeBytes(x, ",\n", 2);
    else
        x->entrywritten = 1;
    jsonwriter_writeindent(x);
    symbol *key = dictionary_entry_getkey(entry);
    jsonwriter_writestring(x, key ? key->name : nullptr);
    writeBytes(x, " : ", 3);
    t_atom v;
    dictionary_entry_getvalue(entry, &v);
    jsonwriter_writeatom(x, &v);
}

t_atom_long jsonwriter_writedictionary(t_jsonwriter *x, t_dictionary *d)
{
    if (!x)
        return -1;
    jsonwriter_writeindent(x);
    writeBytes(x, "{\n", 2);
    x->level++;
    t_atom_long saved = x->entrywritten;
    x->entrywritten = 0;
    if (d)
        dictionary_funall(d, as_method(jsonwriter_writeentry), x);
    x->entrywritten = saved;
    x->level--;
    writeBytes(x, "\n", 1);
    jsonwriter_writeindent(x);
    writeBytes(x, "}\n", 2);
    return 0;
}

t_atom_long jsonwriter_writeatomarray(t_jsonwriter *x, t_atomarray *arr)
{
    if (!x)
        return -1;
    writeBytes(x, "[ ", 2);
    x->level++;
    t_atom_long n = arr ? atomarray_getsize(arr) : 0;
    for (t_atom_long i = 0; i < n; i++) {
        if (i > 0)
            writeBytes(x, ", ", 2);
        t_atom a;
        if (atomarray_getindex(arr, long(i), &a) != 0) {
            a.a_type = A_NOTHING;
            a.a_w.w_long = 0;
        }
        jsonwriter_writeatom(x, &a);
    }
    x->level--;
    writeBytes(x, " ]", 2);
    return 0;
}

t_atom_long jsonwriter_writeatom(t_jsonwriter *x, const t_atom *a)
{
    if (!x || !a)
        return -1;
    char buf[64];
    switch (a->a_type) {
    case A_NOTHING:
        writeBytes(x, "null", 4);
        return 0;
    case A_LONG: {
        auto r = std::to_chars(buf, buf + sizeof(buf), static_cast<long long>(a->a_w.w_long));
        writeBytes(x, buf, size_t(r.ptr - buf));
        return 0;
    }
    case A_FLOAT:
        writeFloat(x, a->a_w.w_float);
        return 0;
    case A_SYM: {
        symbol *s = a->a_w.w_sym;
        if (!s || !s->name) {
            writeBytes(x, "\"\"", 2);
        } else if ((s->name[0] == '$' || s->name[0] == ',' || s->name[0] == ';') && s->name[1] == 0) {
            // escaped, so that the reader keeps it a string
            writeBytes(x, "\"", 1);
            writeUnicodeEscape(x, static_cast<unsigned char>(s->name[0]));
            writeBytes(x, "\"", 1);
        } else {
            jsonwriter_writestring(x, s->name);
        }
        return 0;
    }
    case A_OBJ: {
        t_object *o = a->a_w.w_obj;
        symbol *cls = o ? object_classname(o) : nullptr;
        if (!cls) {
            writeBytes(x, "null", 4);
            return -1;
        }
        if (cls == sym_dictionary())
            return jsonwriter_writedictionary(x, reinterpret_cast<t_dictionary *>(o));
        if (cls == sym_atomarray())
            return jsonwriter_writeatomarray(x, reinterpret_cast<t_atomarray *>(o));
        if (cls == sym_string()) {
            const char *t = string_getptr(o);
            if (!t)
                t = "";
            // A text the reader would take for a semicolon, comma or dollar
            // atom gets its first character escaped, so it reads back as text.
            writeBytes(x, "\"", 1);
            if (readsAsSpecial(t)) {
                writeUnicodeEscape(x, static_cast<unsigned char>(t[0]));
                writeEscaped(x, t + 1);
            } else {
                writeEscaped(x, t);
            }
            writeBytes(x, "\"", 1);
            return 0;
        }
        jsonwriter_writestring(x, cls->name);
        return -1;
    }
    case A_SEMI:
        jsonwriter_writestring(x, ";");
        return -1;
    case A_COMMA:
        jsonwriter_writestring(x, ",");
        return -1;
    case A_DOLLAR: {
        buf[0] = '$';
        auto r = std::to_chars(buf + 1, buf + sizeof(buf) - 1, static_cast<long long>(a->a_w.w_long));
        *r.ptr = 0;
        jsonwriter_writestring(x, buf);
        return -1;
    }
    case A_DOLLSYM: {
        symbol *s = a->a_w.w_sym;
        if (!s || !s->name) {
            writeBytes(x, "\"\"", 2);
        } else {
            writeBytes(x, "\"$", 2);
            writeEscaped(x, s->name);
            writeBytes(x, "\"", 1);
        }
        return -1;
    }
    default:
        post("jsonwriter_writeatom: unsupported atom type: %d", int(a->a_type));
        writeBytes(x, "null", 4);
        return -1;
    }
}

t_atom_long jsonwriter_getoutput(t_jsonwriter *x, t_handle *out)
{
    if (!x || !out)
        return -1;
    if (x->output)
        sysmem_resizehandle(x->output, size_t(x->length) + 1);
    *out = x->output;
    return 0;
}

t_atom_long jsonwriter_detachoutput(t_jsonwriter *x, long flag)
{
    if (!x)
        return -1;
    x->detached = flag ? 1 : 0;
    return 0;
}

} // extern "C"
