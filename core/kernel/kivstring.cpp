// The string class: a growable text buffer held as an object.
#include "kiv/kivstring.h"

#include "core/kernel/carve_internal.h"
#include "core/kernel/kivstring_internal.h"

#include <cstring>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "kiv/atomtext.h"
#include "kiv/obj.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

t_class *s_stringClass = nullptr;

// Short texts (a box's class, id or text) live inside the object itself, so
// that such a string is one block instead of two. The capacity stays the
// text's length plus one, as for a block of its own: appends grow the same.
constexpr long kInlineText = 16;

t_string *asString(t_object *x) { return reinterpret_cast<t_string *>(x); }

long textLength(const t_string *s) { return s->s_text ? (long)std::strlen(s->s_text) : 0; }

// The room inside s, or null when s is an instance of another class (one
// built on this one has fields of its own where the room would be).
char *inlineRoom(t_string *s)
{
    return s_stringClass && s->ob.o_messlist == s_stringClass->c_messlist ? reinterpret_cast<char *>(s + 1)
                                                                           : nullptr;
}

bool holdsInline(t_string *s) { return s->s_text && s->s_text == inlineRoom(s); }

void dropText(t_string *s)
{
    if (s->s_text && !holdsInline(s))
        sysmem_freeptr(s->s_text);
    s->s_text = nullptr;
    s->s_size = 0;
}

// Room for size bytes holding the current text: the inside room when it
// fits, else a block (the old one resized, or a new one the text is copied
// into). Null when no memory is had; the old text is then untouched.
char *growText(t_string *s, long size)
{
    if (holdsInline(s)) {
        if (size <= kInlineText)
            return s->s_text;
        char *block = sysmem_newptr((t_ptr_size)size);
        if (block)
            std::memcpy(block, s->s_text, (size_t)textLength(s) + 1);
        return block;
    }
    return sysmem_resizeptr(s->s_text, (t_ptr_size)size);
}

// Holds a copy of text, capacity its length + 1 (no block for null). The
// text may be the string's own.
bool holdCopy(t_string *s, const char *text)
{
    if (!text) {
        dropText(s);
        return true;
    }
    size_t n = std::strlen(text) + 1;
    char *room = inlineRoom(s);
    char *dest = room && n <= (size_t)kInlineText ? room : sysmem_newptr(n);
    if (!dest) {
        dropText(s);
        return false;
    }
    std::memmove(dest, text, n);
    if (s->s_text && s->s_text != dest && s->s_text != room)
        sysmem_freeptr(s->s_text);
    s->s_text = dest;
    s->s_size = (t_atom_long)n;
    return true;
}

// The capacity of an adopted block: its own size, never less than the text
// it holds needs (appends rely on it).
t_atom_long adoptedSize(char *block)
{
    if (!block)
        return 0;
    t_atom_long size = (t_atom_long)sysmem_ptrsize(block);
    t_atom_long need = (t_atom_long)std::strlen(block) + 1;
    return size < need ? need : size;
}

void string_free(t_object *x) { dropText(asString(x)); }

} // namespace

bool string_isexact_internal(const t_object *o)
{
    return o && s_stringClass && o->o_messlist == s_stringClass->c_messlist;
}

bool string_freerecord_internal(t_object *o)
{
    if (!o || !s_stringClass || o->o_messlist != s_stringClass->c_messlist)
        return false;
    kiv::carve::free_record(o, reinterpret_cast<void (*)(void *)>(string_free));
    return true;
}

extern "C" {

void string_initclass(void)
{
    if (s_stringClass)
        return;
    t_class *c = class_new("string", as_method(string_new), as_method(string_free),
                           long(sizeof(t_string) + kInlineText), nullptr, A_CANT, 0);
    if (!c)
        return;
    // string_new sets every field and writes the inline text before it is
    // read: the fresh block needs no clearing.
    c->c_flags |= class_flag_no_zero;
    const kiv::objsys::MethodEntry entries[] = {
        {"getptr", as_method(string_getptr)},
        {"reserve", as_method(string_reserve)},
        {"append", as_method(string_append)},
        {"chop", as_method(string_chop)},
        {"getvalueof", as_method(string_getvalueof)},
        {"setvalueof", as_method(string_setvalueof)},
        {"getvaluetext", as_method(string_getvaluetext)},
        {"setvaluetext", as_method(string_setvaluetext)},
        {"object_clone", as_method(string_clone)},
        {"setptr", as_method(string_setptr)},
        {"serializeblob", as_method(string_serializeblob)},
        {"deserializeblob", as_method(string_deserializeblob)},
    };
    kiv::objsys::add_methods(c, entries);
    class_register(CLASS_NOBOX, c);
    s_stringClass = c;
}

t_object *string_new(const char *text)
{
    if (!s_stringClass)
        string_initclass();
    if (!s_stringClass)
        return nullptr;
    if (text)
        return string_new_len_internal(text, std::strlen(text));
    auto *s = reinterpret_cast<t_string *>(kiv::carve::new_record(s_stringClass));
    if (!s)
        return nullptr;
    s->s_text = nullptr;
    s->s_size = 0;
    return &s->ob;
}

} // extern "C"

t_object *string_new_len_internal(const char *text, size_t n)
{
    if (!s_stringClass)
        string_initclass();
    if (!s_stringClass)
        return nullptr;
    const size_t need = n + 1;
    // A text too long for the inside room gets a larger one: still one block.
    const bool larger = need > size_t(kInlineText) && kiv::carve::fits_record(s_stringClass);
    auto *s = reinterpret_cast<t_string *>(larger ? kiv::carve::make_record_with_room(s_stringClass, need - kInlineText)
                                                  : kiv::carve::new_record(s_stringClass));
    if (!s)
        return nullptr;
    char *room = inlineRoom(s);
    char *dest = room && (larger || need <= size_t(kInlineText)) ? room : sysmem_newptr(t_ptr_size(need));
    if (!dest) {
        s->s_text = nullptr;
        s->s_size = 0;
        return &s->ob;
    }
    std::memcpy(dest, text, n);
    dest[n] = 0;
    s->s_text = dest;
    s->s_size = t_atom_long(need);
    return &s->ob;
}

extern "C" {

const char *string_getptr(t_object *x) { return x ? asString(x)->s_text : nullptr; }

void string_reserve(t_object *x, long size)
{
    if (!x || size <= 0)
        return;
    t_string *s = asString(x);
    if (s->s_size >= size)
        return;
    const bool fresh = !s->s_text;
    char *block = growText(s, size);
    if (!block)
        return;
    if (fresh)
        block[0] = 0;
    s->s_text = block;
    s->s_size = size;
}

void string_append(t_object *x, const char *text)
{
    if (!x || !text)
        return;
    t_string *s = asString(x);
    // Appending (part of) the string's own text: growing would free it.
    std::string own;
    if (s->s_text && text >= s->s_text && text < s->s_text + s->s_size) {
        own = text;
        text = own.c_str();
    }
    const long len = textLength(s);
    const long add = (long)std::strlen(text);
    if (len + add >= s->s_size) {
        // A string without a block gets one here (capacity 0 + add + 512).
        const bool fresh = !s->s_text;
        char *block = growText(s, (long)(s->s_size + add + 512));
        if (!block)
            return;
        if (fresh)
            block[0] = 0;
        s->s_text = block;
        s->s_size += add + 512;
    }
    strncat_zero(s->s_text, text, (long)s->s_size);
}

long string_chop(t_object *x, long n)
{
    if (!x)
        return -n;
    t_string *s = asString(x);
    const long len = textLength(s);
    if (s->s_text && n > 0)
        s->s_text[n >= len ? 0 : len - n] = 0;
    return len - n;
}

void string_setptr(t_object *x, char *block)
{
    if (!x)
        return;
    t_string *s = asString(x);
    if (block && block == s->s_text && holdsInline(s)) {
        // Its own inside text again: no block of the allocator to measure.
        const t_atom_long need = textLength(s) + 1;
        if (s->s_size < need)
            s->s_size = need;
        return;
    }
    if (s->s_text != block)
        dropText(s);
    s->s_text = block;
    s->s_size = adoptedSize(block);
}

kernel_err string_getvaluetext(t_object *x, long *size, char **text)
{
    if (!x || !size || !text)
        return KERNEL_ERR_GENERIC;
    t_string *s = asString(x);
    const char *src = s->s_text ? s->s_text : "";
    const long len = (long)std::strlen(src);
    if (*size <= 0 || !*text) {
        char *block = sysmem_newptr((t_ptr_size)len + 1);
        if (!block)
            return KERNEL_ERR_GENERIC;
        *text = block;
        *size = len + 1;
    }
    strncpy_zero(*text, src, *size);
    return KERNEL_ERR_NONE;
}

kernel_err string_setvaluetext(t_object *x, const char *text)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    return holdCopy(asString(x), text) ? KERNEL_ERR_NONE : KERNEL_ERR_GENERIC;
}

kernel_err string_getvalueof(t_object *x, long *ac, t_atom **av)
{
    if (!x || !ac || !av)
        return KERNEL_ERR_GENERIC;
    const char *text = asString(x)->s_text;
    return atom_setparse(ac, av, text ? text : "");
}

kernel_err string_setvalueof(t_object *x, long ac, t_atom *av)
{
    if (!x)
        return KERNEL_ERR_GENERIC;
    long size = 0;
    char *text = nullptr;
    kernel_err err = atom_gettext(ac, av, &size, &text, 0);
    if (err != KERNEL_ERR_NONE)
        return err;
    t_string *s = asString(x);
    dropText(s);
    s->s_text = text;
    s->s_size = adoptedSize(text);
    return KERNEL_ERR_NONE;
}

t_object *string_clone(t_object *x)
{
    if (!x)
        return nullptr;
    auto *y = static_cast<t_object *>(object_clone_generic(x));
    if (!y)
        return nullptr;
    t_string *s = asString(y);
    // The copy shares x's block until it has its own.
    s->s_text = nullptr;
    s->s_size = 0;
    if (!holdCopy(s, asString(x)->s_text)) {
        object_free(y);
        return nullptr;
    }
    return y;
}

long string_serializeblob(t_object *x, char ***out)
{
    if (!x || !out)
        return -1;
    const char *text = asString(x)->s_text ? asString(x)->s_text : "";
    const size_t n = std::strlen(text) + 1;
    t_handle h = sysmem_newhandle(n);
    if (!h)
        return -1;
    std::memcpy(*h, text, n);
    *out = h;
    return 0;
}

long string_deserializeblob(t_object *x, long size, const char *text)
{
    if (!x)
        return -1;
    t_string *s = asString(x);
    dropText(s);
    if (size <= 0)
        return -1;
    char *room = inlineRoom(s);
    char *block = room && size <= kInlineText ? room : sysmem_newptr((t_ptr_size)size);
    if (!block)
        return -1;
    strncpy_zero(block, text ? text : "", size);
    s->s_text = block;
    s->s_size = size;
    return 0;
}

} // extern "C"
