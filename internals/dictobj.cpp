// Named dictionaries in the registry and the conversions between
// dictionaries, atoms and the dictionary text syntax.
#include "kiv/dictobj.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/kivstring.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace {

// gensym gives one pointer for each distinct text, so the result can be compared by pointer, as
// dictobj_namefromptr does.
symbol *ns_dictionary() { return gensym("dictionary"); }

// Checks for null and for the class; it has to succeed before an object pointer is cast to
// t_dictionary.
bool isDictionary(t_object *o) { return o && object_classname(o) == gensym("dictionary"); }

// ---- dictionary syntax to JSON ----

struct Token {
    std::string text;
    bool quoted;
    // A quoted brace or colon is text, never syntax, which is why the quoted flag is tested first.
    bool is(char c) const { return !quoted && text.size() == 1 && text[0] == c; }
};

// Splits at white space and at the syntax characters, which become tokens of their own: a:1 "b c"
// gives a, :, 1 and the quoted token b c.
std::vector<Token> tokenize(const char *s)
{
    std::vector<Token> out;
    std::string cur;
    auto flush = [&] {
        // Empty text is dropped here, so runs of spaces make no tokens; quoted text bypasses this
        // and "" survives as an empty token.
        if (!cur.empty())
            out.push_back({cur, false});
        cur.clear();
    };
    for (; *s; ++s) {
        const char c = *s;
        if (c == '"') {
            flush();
            std::string q;
            for (++s; *s && *s != '"'; ++s)
                q += *s;
            out.push_back({q, true});
            // An unclosed quote runs to the end of the text. The loop must stop here, or its
            // increment would step past the terminator.
            if (!*s)
                break;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            flush();
        } else if (c == ':' || c == '{' || c == '}') {
            flush();
            out.push_back({std::string(1, c), false});
        } else {
            cur += c;
        }
    }
    flush();
    return out;
}

// The token as a JSON number when it reads as one: an optional "-",
// digits with at most one ".", an optional exponent. Forms JSON refuses
// ("007", "1.", ".5") are written in its grammar; "nan", "inf", "+1",
// "0x10" are not numbers.
bool jsonNumber(const Token &t, std::string &out)
{
    if (t.quoted)
        return false;
    const std::string &s = t.text;
    size_t i = 0;
    std::string sign, whole, frac, exp;
    bool dot = false;
    if (i < s.size() && s[i] == '-')
        sign = "-", i++;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        whole += s[i++];
    if (i < s.size() && s[i] == '.') {
        dot = true;
        i++;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            frac += s[i++];
    }
    // At least one digit is needed on either side of the point, so "-" and "." remain strings.
    if (whole.empty() && frac.empty())
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        exp += 'e';
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            exp += s[i++];
        size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            exp += s[i++], digits++;
        if (!digits)
            return false;
    }
    // Anything left over makes the token a string, as in "12px" or "1.2.3".
    if (i != s.size())
        return false;
    // Leading zeros are removed but one digit is kept: "007" becomes 7, "00" becomes 0, and "-.5"
    // with its empty whole part becomes -0.5.
    size_t nz = whole.find_first_not_of('0');
    whole = nz == std::string::npos ? "0" : whole.substr(nz);
    out = sign + whole;
    if (dot)
        out += "." + (frac.empty() ? std::string("0") : frac);
    out += exp;
    return true;
}

// Length of the valid UTF-8 sequence at p (n bytes left), 0 when invalid.
size_t utf8Length(const unsigned char *p, size_t n)
{
    // Reads the first byte at once, so n must be at least 1.
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t len;
    unsigned cp;
    // C0 and C1 could only start overlong forms, and bytes above F4 only values beyond U+10FFFF,
    // so neither is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07;
    else
        return 0;
    if (n < len)
        return 0;
    for (size_t k = 1; k < len; k++) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Refuses values written with more bytes than they need, the surrogate range and values above
    // the Unicode limit.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

// A JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string &s)
{
    std::string o = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
            i++;
        } else if (c == '\n') {
            o += "\\n", i++;
        } else if (c == '\t') {
            o += "\\t", i++;
        } else if (c == '\r') {
            o += "\\r", i++;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
            i++;
        } else if (size_t len = utf8Length(p + i, n - i)) {
            o.append(s, i, len);
            i += len;
        } else {
            o += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid sequence that starts right after a bad byte is
            // still kept.
            i++;
        }
    }
    return o + "\"";
}

// Quoting keeps a number a string: a bare 12 gives 12, a quoted one gives "12".
std::string scalar(const Token &t)
{
    std::string num;
    return jsonNumber(t, num) ? num : jsonString(t.text);
}

// Index of the "}" closing the "{" at from, or end when it is not closed.
size_t closing(const std::vector<Token> &t, size_t from, size_t end)
{
    // Expects an opening brace at from. For the tokens { a { b } } the depth runs 1, 2, 1, 0 and
    // the result is index 5.
    long depth = 0;
    for (size_t i = from; i < end; i++) {
        if (t[i].is('{'))
            depth++;
        else if (t[i].is('}') && --depth == 0)
            return i;
    }
    return end;
}

// Nesting beyond this many groups is written as plain tokens.
constexpr int kMaxDepth = 64;

// Writes the tokens from begin up to but not including end as a JSON object, calling itself for
// nested groups. The tokens a : 1 b : 2 3 give a the value 1 and b the array [ 2, 3 ]. Memory
// failures pass to the caller as exceptions.
std::string convert(const std::vector<Token> &t, size_t begin, size_t end, int level)
{
    // A text that begins with "{" has that brace ignored, and its closing
    // brace too when it ends the text.
    if (begin < end && t[begin].is('{')) {
        if (closing(t, begin, end) == end - 1)
            end--;
        begin++;
    }
    // Keys: the token before each ":" at depth 0 (never the first token,
    // never a token already used by the key before).
    std::vector<size_t> keys; // index of each key token; its ":" follows it
    // Colons inside a nested group are seen at a depth above 0 and left for the recursive call
    // that handles the group.
    long depth = 0;
    for (size_t i = begin + 1; i < end; i++) {
        if (t[i].is('{'))
            depth++;
        else if (t[i].is('}'))
            depth--;
        else if (t[i].is(':') && depth == 0 && (keys.empty() || i - 1 > keys.back() + 1))
            keys.push_back(i - 1);
    }
    // Text without a key, the empty text included, still gives a valid, empty object.
    if (keys.empty())
        return "{}";
    std::string out = "{\n";
    for (size_t k = 0; k < keys.size(); k++) {
        // Adding 2 skips the key and its colon; the value runs up to the next key token or to the
        // end.
        size_t from = keys[k] + 2, to = k + 1 < keys.size() ? keys[k + 1] : end;
        std::string value;
        // In a : b : 1 the token b becomes the next key, which leaves a without a value. It gets
        // "*", the symbol dictobj_validate accepts as matching any value.
        if (from >= to) {
            value = "\"*\"";
        } else if (to - from == 1) {
            value = scalar(t[from]);
        } else if (t[from].is('{') && t[to - 1].is('}') && closing(t, from, to) == to - 1 && level < kMaxDepth) {
            // Reached only when the group's closing brace is the last token of the value and the
            // depth limit is not met; a group followed by more tokens is written as an array.
            value = convert(t, from, to, level + 1);
        } else {
            // Closing braces at the end are dropped first, so a : 1 } still gives the single value
            // 1 and not an array.
            while (to > from && t[to - 1].is('}'))
                to--;
            if (to == from) {
                value = "\"*\"";
            } else if (to - from == 1) {
                value = scalar(t[from]);
            } else {
                value = "[ ";
                // Each element goes through scalar, so numbers stay numbers and any brace still in
                // the range becomes a string.
                for (size_t i = from; i < to; i++)
                    value += (i > from ? ", " : "") + scalar(t[i]);
                value += " ]";
            }
        }
        // Keys skip the number test because JSON keys must be strings; the key 12 is written "12".
        out += "\t" + jsonString(t[keys[k]].text) + " : " + value + (k + 1 < keys.size() ? ",\n" : "\n");
    }
    return out + "}";
}

// ---- dictionary to atoms ----

void appendDictionary(t_dictionary *d, std::vector<t_atom> &out, int level);

// Nested dictionaries are written out between brace symbols and string objects become symbols.
// Other objects, and dictionaries past the depth limit, are passed on as object atoms.
void appendValue(long n, t_atom *p, std::vector<t_atom> &out, int level)
{
    for (long i = 0; i < n; i++) {
        t_atom a = p[i];
        if (a.a_type == A_OBJ && a.a_w.w_obj) {
            t_object *o = a.a_w.w_obj;
            if (isDictionary(o) && level < kMaxDepth) {
                t_atom b;
                atom_setsym(&b, gensym("{"));
                out.push_back(b);
                appendDictionary(reinterpret_cast<t_dictionary *>(o), out, level + 1);
                atom_setsym(&b, gensym("}"));
                out.push_back(b);
                continue;
            }
            if (object_classname(o) == gensym("string")) {
                atom_setsym(&a, gensym(string_getptr(o)));
            }
        }
        out.push_back(a);
    }
}

// Produces the flat form that convert reads: a holding 1 and b holding a dictionary with c as 2
// come out as a : 1 b : { c : 2 }.
void appendDictionary(t_dictionary *d, std::vector<t_atom> &out, int level)
{
    long nkeys = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &nkeys, &keys) != KERNEL_ERR_NONE)
        return;
    for (long k = 0; k < nkeys; k++) {
        long n = 0;
        t_atom *p = nullptr;
        // A key without atoms is left out entirely, so no key and colon are written without a
        // value.
        if (dictionary_getatoms(d, keys[k], &n, &p) != KERNEL_ERR_NONE || n <= 0 || !p)
            continue;
        t_atom a;
        atom_setsym(&a, keys[k]);
        out.push_back(a);
        atom_setsym(&a, gensym(":"));
        out.push_back(a);
        appendValue(n, p, out, level);
    }
    dictionary_freekeys(d, nkeys, keys);
}

} // namespace

extern "C" {

// ---- registry ----

t_dictionary *dictobj_register(t_dictionary *d, symbol **name)
{
    if (!d)
        return nullptr;
    symbol *local = nullptr;
    // The local variable stands in when the caller passes no name pointer. Otherwise a generated
    // name is written back through it, which is how dictobj_outlet_atoms_prefix learns the new
    // name.
    symbol **n = name ? name : &local;
    if (!*n || *n == gensym(""))
        *n = symbol_unique();
    return static_cast<t_dictionary *>(object_register(ns_dictionary(), *n, d));
}

kernel_err dictobj_unregister(t_dictionary *d) { return d ? object_unregister(d) : KERNEL_ERR_GENERIC; }

t_dictionary *dictobj_findregistered_retain(symbol *name)
{
    auto *d = static_cast<t_object *>(object_findregistered(ns_dictionary(), name));
    // The class is checked before the reference is taken. A non-null result holds a reference that
    // the caller must give back with dictobj_release.
    if (!isDictionary(d) || object_retain(d) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(d);
}

t_dictionary *dictobj_findregistered_clone(symbol *name)
{
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d)
        return nullptr;
    // The original is retained only while it is copied; the caller receives the clone and owes no
    // release on the original.
    t_dictionary *copy = dictionary_clone(d);
    dictobj_release(d);
    return copy;
}

kernel_err dictobj_release(t_dictionary *d) { return d ? object_release(&d->d_obj) : KERNEL_ERR_GENERIC; }

symbol *dictobj_namefromptr(t_dictionary *d)
{
    symbol *ns = nullptr, *name = nullptr;
    // An object registered in another namespace counts as unnamed here.
    if (!d || object_findregisteredbyptr(&ns, &name, d) != KERNEL_ERR_NONE || ns != ns_dictionary())
        return nullptr;
    return name;
}

// Each pattern key must exist in the candidate with at least as many atoms, equal in type and
// value; extra keys and extra trailing atoms are allowed. A pattern of x : 1 accepts x : 1 2 y : 3
// but refuses x : 1.0, because the types differ.
long dictobj_validate(t_object *pattern, t_object *candidate)
{
    if (!isDictionary(pattern) || !isDictionary(candidate))
        return 0;
    auto *p = reinterpret_cast<t_dictionary *>(pattern);
    auto *c = reinterpret_cast<t_dictionary *>(candidate);
    long nkeys = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(p, &nkeys, &keys) != KERNEL_ERR_NONE)
        return 0;
    long ok = 1;
    for (long k = 0; k < nkeys && ok; k++) {
        long pn = 0, cn = 0;
        t_atom *pv = nullptr, *cv = nullptr;
        dictionary_getatoms(p, keys[k], &pn, &pv);
        if (dictionary_getatoms(c, keys[k], &cn, &cv) != KERNEL_ERR_NONE || cn <= 0) {
            ok = 0;
            // Leaves the loop instead of returning, so the key array is still freed below.
            break;
        }
        // A leading "*" asks only that the candidate has the key with at least one atom.
        if (pn > 0 && pv[0].a_type == A_SYM && pv[0].a_w.w_sym == gensym("*"))
            continue;
        if (cn < pn) {
            ok = 0;
            break;
        }
        // Objects are compared by pointer, so two nested dictionaries with equal contents do not
        // match unless they are the same object.
        for (long i = 0; i < pn && ok; i++) {
            if (pv[i].a_type != cv[i].a_type)
                ok = 0;
            else if (pv[i].a_type == A_LONG)
                ok = pv[i].a_w.w_long == cv[i].a_w.w_long;
            else if (pv[i].a_type == A_FLOAT)
                ok = pv[i].a_w.w_float == cv[i].a_w.w_float;
            else if (pv[i].a_type == A_SYM)
                ok = pv[i].a_w.w_sym == cv[i].a_w.w_sym;
            else if (pv[i].a_type == A_OBJ)
                ok = pv[i].a_w.w_obj == cv[i].a_w.w_obj;
        }
    }
    dictionary_freekeys(p, nkeys, keys);
    return ok;
}

// ---- atoms ----

long dictobj_atom_safety(t_atom *a)
{
    // The result tells whether the atom was rewritten. The change is made in place, so a caller
    // that still needs the object must pass a copy.
    if (!a || a->a_type != A_OBJ)
        return 0;
    t_object *o = a->a_w.w_obj;
    char buf[1100];
    if (isDictionary(o)) {
        if (symbol *name = dictobj_namefromptr(reinterpret_cast<t_dictionary *>(o))) {
            std::snprintf(buf, sizeof buf, "(dictionary:%s)", name->name);
            atom_setsym(a, gensym(buf));
        } else {
            atom_setsym(a, gensym("<dictionary-object>"));
        }
    } else if (o && object_classname(o) == gensym("atomarray")) {
        atom_setsym(a, gensym("<atomarray-object>"));
    } else if (o && object_classname(o) == gensym("string")) {
        atom_setsym(a, gensym("<string-object>"));
    } else {
        atom_setsym(a, gensym("<other-object>"));
    }
    return 1;
}

void dictobj_outlet_atoms_prefix(t_outlet *out, symbol *prefix, long argc, t_atom *argv)
{
    if (!out || argc < 0 || (argc > 0 && !argv))
        return;
    std::vector<t_atom> av;
    // A lone dictionary travels as the word "dictionary" and its registered name, and is
    // registered under a unique name first if it has none.
    if (argc == 1 && argv[0].a_type == A_OBJ && isDictionary(argv[0].a_w.w_obj)) {
        auto *d = reinterpret_cast<t_dictionary *>(argv[0].a_w.w_obj);
        symbol *name = dictobj_namefromptr(d);
        if (!name) {
            // Its owner keeps its reference; the registration only names it.
            dictobj_register(d, &name);
        }
        av.resize(2);
        atom_setsym(&av[0], gensym("dictionary"));
        atom_setsym(&av[1], name ? name : gensym(""));
    } else {
        // Works on a copy because dictobj_atom_safety overwrites object atoms, and the caller's
        // array must keep them.
        av.assign(argv, argv + argc);
        for (t_atom &a : av)
            dictobj_atom_safety(&a);
    }
    // The outlet count is a short, so atoms after the first 32767 are cut off.
    if (av.size() > 32767)
        av.resize(32767);
    short n = short(av.size());
    // With a prefix an empty list is still sent, as the bare message; without one, nothing is
    // sent.
    if (prefix)
        outlet_anything(out, prefix, n, n ? av.data() : nullptr);
    else if (n)
        outlet_atoms(out, n, av.data());
}

void dictobj_outlet_atoms(t_outlet *out, long argc, t_atom *argv)
{
    dictobj_outlet_atoms_prefix(out, nullptr, argc, argv);
}

t_atom_long dictobj_dictionarytoatoms(t_dictionary *d, long *argc, t_atom **argv)
{
    if (!d || !argc || !argv)
        return -1;
    std::vector<t_atom> out;
    try {
        appendDictionary(d, out, 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    // A dictionary that yields no atoms is reported as a failure, and the caller's pointer and
    // count are left alone.
    if (out.empty())
        return -1;
    const long n = long(out.size());
    // On entry a positive *argc with a non-null *argv is the capacity of a buffer to reuse. It
    // must be sysmem memory, as it may be resized; otherwise a new block is allocated, which the
    // caller then has to free.
    if (*argc > 0 && *argv) {
        if (*argc < n) {
            auto *grown = reinterpret_cast<t_atom *>(sysmem_resizeptr(*argv, t_ptr_size(sizeof(t_atom) * size_t(n))));
            if (!grown)
                return -1;
            *argv = grown;
        }
    } else {
        *argv = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(sizeof(t_atom) * size_t(n))));
        if (!*argv)
            return -1;
    }
    std::memcpy(*argv, out.data(), sizeof(t_atom) * size_t(n));
    *argc = n;
    return 0;
}

// Returns a new sysmem block that the caller must free. A null string counts as empty and gives
// "{}" with a line feed; jsonsize is then 3, as the terminator is not counted.
t_atom_long dictobj_jsonfromstring(long *jsonsize, char **json, const char *str)
{
    if (!json)
        return -1;
    std::string text;
    try {
        std::vector<Token> t = tokenize(str ? str : "");
        text = convert(t, 0, t.size(), 0) + "\n";
    } catch (const std::bad_alloc &) {
        return -1;
    }
    auto *block = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(text.size() + 1)));
    if (!block)
        return -1;
    std::memcpy(block, text.c_str(), text.size() + 1);
    *json = block;
    if (jsonsize)
        *jsonsize = long(text.size());
    return 0;
}

t_atom_long dictobj_dictionaryfromstring(t_dictionary **d, const char *text, long isjson, char **errorstring)
{
    if (!d)
        return -2;
    // The dictionary passed in is freed before parsing, so *d must be null or a dictionary the
    // caller can give up; it is gone even if the parse fails.
    if (*d) {
        object_free(*d);
        *d = nullptr;
    }
    if (errorstring)
        *errorstring = nullptr;
    char *converted = nullptr;
    if (!isjson) {
        long size = 0;
        if (dictobj_jsonfromstring(&size, &converted, text) != 0)
            return -1;
        text = converted;
    }
    t_jsonreader *reader = jsonreader_new();
    if (!reader) {
        sysmem_freeptr(converted);
        return -1;
    }
    t_atom result;
    // Gives the atom a defined type, so the checks after the parse never read an unset one.
    atom_setlong(&result, 0);
    t_atom_long r = jsonreader_parse(reader, text ? text : "", &result);
    if (r == 0) {
        if (result.a_type == A_OBJ && isDictionary(result.a_w.w_obj)) {
            *d = reinterpret_cast<t_dictionary *>(result.a_w.w_obj);
        } else {
            // Valid JSON, but not an object: no dictionary was made.
            if (result.a_type == A_OBJ && result.a_w.w_obj)
                object_free(result.a_w.w_obj);
            // The parse itself succeeded, so the result has to be turned into a failure here.
            r = -1;
            if (errorstring) {
                const char *why = "error: the JSON text is not an object";
                // The message is copied to sysmem memory that the caller must free, and stays null
                // if that allocation fails.
                if ((*errorstring = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(std::strlen(why) + 1)))))
                    std::strcpy(*errorstring, why);
            }
        }
    } else if (errorstring) {
        jsonreader_errorstring(reader, text ? text : "", errorstring);
    }
    // The console message appears only when the caller gave no place for an error string.
    if (r != 0 && !errorstring)
        kiv::posting::cpostError("dict_dictionaryfromstring(): json parsing failed to produce dictionary \n");
    // Released on success and failure alike, but only after the error string is built, because
    // text may point into converted.
    object_free(reader);
    sysmem_freeptr(converted);
    return r;
}

t_atom_long dictobj_dictionaryfromatoms(t_dictionary **d, long argc, t_atom *argv)
{
    if (!d)
        return -2;
    char *text = nullptr;
    long size = 0;
    // With no atoms the text stays null, and the empty string passed on below produces an empty
    // dictionary.
    if (argc > 0 && argv && atom_gettext(argc, argv, &size, &text, 0x20) != KERNEL_ERR_NONE)
        return -1;
    t_atom_long r = dictobj_dictionaryfromstring(d, text ? text : "", 0, nullptr);
    sysmem_freeptr(text);
    return r;
}

// ---- file names ----

void dictobj_enforce_filesuffix(char *name, t_fourcc *type)
{
    if (!name || !type)
        return;
    constexpr size_t kMax = 2048;
    const t_fourcc json = KIV_FOURCC('J', 'S', 'O', 'N'), yaml = KIV_FOURCC('Y', 'A', 'M', 'L');
    const size_t len = strnlen(name, kMax - 1);
    // Cuts the name to at most 2047 characters. The buffer must hold 2048 bytes, since a suffix
    // may be appended up to that size.
    name[len] = 0;
    auto endsWith = [&](const char *suffix) {
        const size_t n = std::strlen(suffix);
        return len >= n && std::strcmp(name + len - n, suffix) == 0;
    };
    auto append = [&](const char *suffix) {
        // The strict comparison leaves room for the terminator; a suffix that does not fit is not
        // added, though the type may still be set.
        if (len + std::strlen(suffix) < kMax)
            std::strcat(name, suffix);
    };
    const bool isYaml = endsWith(".yaml") || endsWith(".yml"), isJson = endsWith(".json");
    // A JSON or YAML type decides over the name, so "a.json" with the YAML type becomes
    // "a.json.yaml".
    if (*type == yaml) {
        if (!isYaml)
            append(".yaml");
    } else if (*type == json) {
        if (!isJson)
            append(".json");
    } else if (isYaml) {
        *type = yaml;
    } else {
        // With any other type and no YAML ending the file becomes JSON: "notes.txt" turns into
        // "notes.txt.json", and the type is updated to match.
        if (!isJson)
            append(".json");
        *type = json;
    }
}

} // extern "C"
