// The box record: class set-up, construction, completion and destruction.
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jbox_apply.h"
#include "jpatcherlib/model/jpatcher_boxindex.h"
#include "kiv/jboxgeometry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>

#include "kiv/defaults.h"
#include "kiv/legacycompat.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/boxtext.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatcherquery.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/jboxports.h"
#include "kiv/kivstring.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include "kiv/jboxgeometry.h"
#include "kiv/jboxports.h"
#include "jpatcherlib/model/jpatcher_boxindex.h"

#include "core/kernel/attr_internal.h"
#include "core/kernel/boxtext_internal.h"
#include "jpatcherlib/model/jpatcher_loadreport.h"
#include "core/kernel/dictionary_internal.h"
#include "core/kernel/obex_internal.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

symbol *S(const char *s) { return gensym(s); }

// Accessors and methods go into tables as untyped functions.
template <class F> method M(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

t_atom_long g_instances = 0;
// Ids for boxes whose patcher keeps no counter of its own.
t_atom_long g_looseid = 1;

void publishCounters(long bytes)
{
    kivdebug_setformat(sym<"jbox_instances">(), "x", (t_atom_long)g_instances);
    (void)bytes;
}

t_object *namedAttr(const char *name, const char *type, long flags, method get, method set)
{
    return attribute_new(name, S(type), flags, get, set);
}

// Reads atoms for key from the box dictionary, else from the class prototype.
bool lookupKey(t_dictionary *d, t_dictionary *proto, symbol *key, long *ac, t_atom **av)
{
    if (d && dictionary_getatoms(d, key, ac, av) == KERNEL_ERR_NONE)
        return true;
    return proto && dictionary_getatoms(proto, key, ac, av) == KERNEL_ERR_NONE;
}

// An argument marker: '#' and a digit, as a symbol or a string object.
bool isArgumentMarker(const t_atom &a)
{
    const char *t = nullptr;
    if (a.a_type == A_SYM)
        t = a.a_w.w_sym ? a.a_w.w_sym->name : nullptr;
    else if (a.a_type == A_OBJ && atomisstring(&a))
        t = string_getptr(a.a_w.w_obj);
    return t && t[0] == '#' && t[1] >= '0' && t[1] <= '9';
}

// The keys construction sets through the box's attributes, in the order it
// sets them.
enum BoxKey {
    K_patching_rect, K_patching_position, K_presentation, K_presentation_position, K_hint, K_hidden,
    K_fontname, K_fontface, K_fontsize, K_color, K_varname, K_background, K_ignoreclick, K_boxalpha,
    K_annotation, K_hinttrack, K_nextfocus, K_prevfocus, K_textjustification, K_textcolor,
    // Read from the dictionary alone.
    K_presentation_rect, K_rect, K_id, K_prototypename, K_orderbefore, K_orderfront, K_fixwidth, K_linecount,
    K_presentation_linecount, K_instance_attributes, K_frozen_box_attributes, K_saved_attribute_attributes,
    K_count
};

symbol *const *boxKeySymbols()
{
    static symbol *const s_keys[K_count] = {
        sym<"patching_rect">(), sym<"patching_position">(), sym<"presentation">(),
        sym<"presentation_position">(), sym<"hint">(), sym<"hidden">(), sym<"fontname">(),
        sym<"fontface">(), sym<"fontsize">(), sym<"color">(), sym<"varname">(), sym<"background">(),
        sym<"ignoreclick">(), sym<"boxalpha">(), sym<"annotation">(), sym<"hinttrack">(),
        sym<"nextfocus">(), sym<"prevfocus">(), sym<"textjustification">(), sym<"textcolor">(),
        sym<"presentation_rect">(), sym<"rect">(), sym<"id">(), sym<"prototypename">(), sym<"orderbefore">(),
        sym<"orderfront">(), sym<"fixwidth">(), sym<"linecount">(), sym<"presentation_linecount">(),
        sym<"instance_attributes">(), sym<"frozen_box_attributes">(), sym<"saved_attribute_attributes">()};
    return s_keys;
}

symbol *boxKeySymbol(int k) { return boxKeySymbols()[k]; }

// Which of those keys a symbol is, through a small table on the symbol's
// address: every entry of every box passes here.
int boxKeyIndex(symbol *key)
{
    constexpr unsigned kSlots = 64;
    struct Table {
        symbol *sym[kSlots] = {};
        signed char index[kSlots] = {};
    };
    static const Table s_table = [] {
        Table t;
        for (int k = 0; k < K_count; k++) {
            symbol *s = boxKeySymbol(k);
            unsigned h = unsigned(reinterpret_cast<uintptr_t>(s) >> 4) % kSlots;
            while (t.sym[h])
                h = (h + 1) % kSlots;
            t.sym[h] = s;
            t.index[h] = (signed char)k;
        }
        return t;
    }();
    for (unsigned h = unsigned(reinterpret_cast<uintptr_t>(key) >> 4) % kSlots; s_table.sym[h]; h = (h + 1) % kSlots)
        if (s_table.sym[h] == key)
            return s_table.index[h];
    return -1;
}

// The box dictionary's entries for the keys above, found in the one walk over
// it that looks for argument markers, so each key is not looked up again.
// Stands only while nothing replaces or removes an entry of the dictionary.
struct BoxKeyEntries {
    t_dictionary_entry *entry[K_count] = {};
    bool known = false; // false: look each key up
    bool foundMarker = false;
    symbol *const *names = boxKeySymbols();
    // Whether the dictionary may hold key k: when false, looking it up finds nothing.
    bool mayHave(int k) const { return !known || entry[k]; }
};

// Whether a value (a symbol or an object) holds an argument marker: out of
// line, so that the scan of the many entries that hold none keeps a small frame.
__attribute__((noinline)) bool holdsMarker(const t_atom &v)
{
    if (v.a_type == A_OBJ && atomisatomarray(&v)) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(v.a_w.w_obj), &ac, &av);
        // Numbers (most of a rectangle or a colour) hold no marker.
        for (long i = 0; i < ac; i++)
            if ((av[i].a_type == A_SYM || av[i].a_type == A_OBJ) && isArgumentMarker(av[i]))
                return true;
        return false;
    }
    return isArgumentMarker(v);
}

void scanBoxEntry(t_dictionary_entry *e, void *arg)
{
    auto *keys = static_cast<BoxKeyEntries *>(arg);
    static symbol *const s_text = sym<"text">();
    if (!e)
        return;
    int k = boxKeyIndex(e->de_key);
    if (k >= 0 && !keys->entry[k])
        keys->entry[k] = e;
    if (keys->foundMarker || e->de_key == s_text)
        return;
    const t_atom &v = e->de_value;
    if (v.a_type == A_SYM || v.a_type == A_OBJ)
        keys->foundMarker = holdsMarker(v);
}

// Records the keys' entries and whether a key other than "text" holds an
// argument marker: most boxes have none, and replacing visits every key with
// a copy of its atoms.
void scanBoxDictionary(t_dictionary *d, BoxKeyEntries *keys)
{
    // The scan runs no code: one pass under the list's lock.
    keys->known = dictionary_scan_internal(d, scanBoxEntry, keys) == 0;
}

// Reads a key's atoms from the box dictionary, else from the class prototype
// (proto null: the box dictionary alone).
bool lookupBoxKey(t_dictionary *d, t_dictionary *proto, const BoxKeyEntries &keys, int k, long *ac, t_atom **av)
{
    if (d) {
        if (!keys.known) {
            if (dictionary_getatoms(d, keys.names[k], ac, av) == KERNEL_ERR_NONE)
                return true;
        } else if (t_dictionary_entry *e = keys.entry[k]) {
            return dictionary_entry_getvalues(e, ac, av) == KERNEL_ERR_NONE;
        }
    }
    return proto && dictionary_getatoms(proto, keys.names[k], ac, av) == KERNEL_ERR_NONE;
}

void applyFoundKey(t_jbox *b, t_dictionary *d, t_dictionary *proto, const BoxKeyEntries &keys, int k, bool boxDictOnly)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!lookupBoxKey(d, boxDictOnly ? nullptr : proto, keys, k, &ac, &av) || ac < 1)
        return;
    // Found on the box itself: set it as object_attr_setvalueof would, without finding it twice.
    symbol *name = keys.names[k];
    if (void *attr = object_attr_get(b, name))
        kiv::attr::setvalueof_found(b, b, attr, name, ac, av);
}

inline void applyKey(t_jbox *b, t_dictionary *d, t_dictionary *proto, const BoxKeyEntries &keys, int k,
                     bool boxDictOnly = false)
{
    // Most keys are in neither dictionary: look there before at the box. A
    // key the scan did not meet, with no prototype to ask, is not there.
    if (keys.known && !keys.entry[k] && (boxDictOnly || !proto))
        return;
    applyFoundKey(b, d, proto, keys, k, boxDictOnly);
}

t_atom_long readLong(t_dictionary *d, symbol *key, t_atom_long deflt)
{
    t_atom_long v = deflt;
    if (d)
        dictionary_getdeflong(d, key, &v, deflt);
    return v;
}

symbol *readSym(t_dictionary *d, symbol *key)
{
    // Absent: null; present but not a symbol: the empty symbol.
    symbol *s = nullptr;
    if (d)
        dictionary_getsym(d, key, &s);
    return s;
}

symbol *newObjId(t_object *patcher)
{
    t_jpatcher *p = kiv::box::asPatcher(patcher);
    char name[48];
    for (;;) {
        t_atom_long n = p ? p->nextboxid++ : g_looseid++;
        std::snprintf(name, sizeof name, "obj-%lld", (long long)n);
        symbol *id = gensym(name);
        if (!kiv::box::findBoxById(patcher, id))
            return id;
    }
}

void appendNameChange(t_object *patcher, symbol *oldid, symbol *newid)
{
    t_jpatcher *p = kiv::box::asPatcher(patcher);
    if (p && p->namechanges)
        dictionary_appendsym(p->namechanges, oldid, newid);
}

// Text of a box dictionary: "text", else "textfield"'s "text".
const char *dictText(t_dictionary *d)
{
    const char *text = nullptr;
    if (dictionary_getstring(d, sym<"text">(), &text) == KERNEL_ERR_NONE && text)
        return text;
    t_object *tf = nullptr;
    if (dictionary_getdictionary(d, sym<"textfield">(), &tf) == KERNEL_ERR_NONE && tf &&
        dictionary_getstring(reinterpret_cast<t_dictionary *>(tf), sym<"text">(), &text) == KERNEL_ERR_NONE)
        return text;
    return nullptr;
}

void parseBoxText(t_jbox *b, t_dictionary *d, const char *text, bool objectForm)
{
    // The parser only reads the text: it is lent in place, not copied.
    char *p = const_cast<char *>(text);
    const long size = static_cast<long>(std::strlen(text));
    long cutAt = -1;
    atombuf_text_cut_internal(&b->boxtext, &p, size, objectForm ? (ATOMBUF_TEXT_COMMAS | ATOMBUF_TEXT_SEMIS) : 0,
                              &cutAt);
    if (cutAt < 0)
        return;
    // The user's own text, too long for a box: say where it was cut.
    while (cutAt < size && (text[cutAt] == ' ' || text[cutAt] == '\t' || text[cutAt] == '\n' || text[cutAt] == '\r'))
        cutAt++;
    symbol *id = nullptr;
    dictionary_getsym(d, sym<"id">(), &id);
    // Counted in characters, and the words shown end on a whole one.
    auto continuation = [&](long i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    long character = 1;
    for (long i = 0; i < cutAt; i++)
        character += continuation(i) ? 0 : 1;
    long shown = std::min(size - cutAt, 24L);
    while (shown > 0 && cutAt + shown < size && continuation(cutAt + shown))
        shown--;
    kiv::load::document_error(b->patcher, "box %s%s%stext of more than %d atoms cut at character %ld (\"%.*s%s\")",
                              id ? "\"" : "", id ? id->name : "", id ? "\": " : "", ATOMBUF_TEXT_MAX, character,
                              static_cast<int>(shown), text + cutAt, size - cutAt > shown ? "..." : "");
}

} // namespace

namespace kiv::box {

symbol *jpatcherName()
{
    symbol *s = sym<"jpatcher">();
    g_jpatcherName.store(s, std::memory_order_release);
    return s;
}

long patcherArguments(t_object *patcher, t_atom **argv)
{
    *argv = nullptr;
    if (!patcher)
        return 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(patcher, sym<"arguments">(), &ac, &av) != KERNEL_ERR_NONE || ac < 1 || !av) {
        sysmem_freeptr(av);
        return 0;
    }
    // Marker n reads entry n: loaded patchers keep their arguments padded,
    // the instance number in slot 0 and the box's arguments from slot 1.
    *argv = av;
    return ac;
}

t_object *findBoxById(t_object *patcher, symbol *id)
{
    t_jpatcher *p = asPatcher(patcher);
    if (!p || !p->boxlist || !id)
        return nullptr;
    return jpatcher_findboxfromid(patcher, id);
}

void setAttrAttr(t_object *x, symbol *attrname, const char *which, long ac, t_atom *av)
{
    if (!object_attr_get(x, attrname))
        return;
    if (object_attr_attr_get(x, attrname, gensym(which)))
        object_attr_attr_setvalueof(x, attrname, gensym(which), ac, av);
    else
        object_attr_addattr_atoms(x, attrname->name, which, sym<"atom">(), 0, ac, av);
}

char *boxtextToText(t_jbox *b)
{
    if (!b->boxtext)
        return nullptr;
    t_handle h = sysmem_newhandle(0);
    if (!h)
        return nullptr;
    long size = 0;
    char *out = nullptr;
    if (!atombuf_totext_flags(b->boxtext, h, &size, b->objectboxtext ? (ATOMBUF_TEXT_COMMAS | ATOMBUF_TEXT_SEMIS) : 0)) {
        out = reinterpret_cast<char *>(sysmem_newptr(size + 1));
        if (out) {
            if (size > 0)
                std::memcpy(out, *h, size);
            out[size] = 0;
        }
    }
    sysmem_freehandle(h);
    return out;
}

void setBoxId(t_jbox *b, symbol *id)
{
    symbol *old = b->id;
    b->id = id;
    if (old != id && b->patcher)
        jpatcher_boxidchanged(b->patcher, &b->b_ob, old);
}

void applyBoxDictionary(t_jbox *b, struct _dictionary *d)
{
    if (!b || !d)
        return;
    symbol *id = b->id;
    attr_dictionary_process(&b->b_ob, &d->d_obj);
    kiv::box::setBoxId(b, id);
    // The dictionary's order is arbitrary: put the positions back on top of
    // whatever rectangle it held, as construction does.
    for (symbol *k : {sym<"patching_position">(), sym<"presentation_position">()}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, k, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && object_attr_get(b, k))
            object_attr_setvalueof(b, k, ac, av);
    }
}

} // namespace kiv::box

extern "C" {

void jbox_initclass(t_class *c, long flags)
{
    if (!c)
        return;
    class_set_ui(c);
    class_obexoffset_set(c, (long)offsetof(t_jbox, b_obex));
    // Geometry's own methods first: the shared attribute setters below route
    // through its size and font rules, so they stand in the table.
    jbox_geometry_addmethods(c, flags);
    kiv::box::addBoxAttributes(c, flags);
    kiv::box::addBoxMethods(c, flags);
    for (const char *name : {"ready", "save_frozen_text", "bold_italic", "prevfocus", "nextfocus",
                             "saved_attribute_attributes", "object_clone", "valueof", "attr_attr_save",
                             "connectionaccept", "autofrozen", "textjustification"})
        S(name);
}

t_atom_long jbox_new(t_jbox *b, long flags, long argc, t_atom *argv)
{
    if (!b)
        return KERNEL_ERR_INVALID_PTR;
    void *newest = g_kiv_newest;
    std::memset(&b->patcher, 0, sizeof(t_jbox) - offsetof(t_jbox, patcher));

    t_class *c = object_class(b);
    t_dictionary *d = nullptr;
    t_object *patcher = nullptr;
    if (c && (c->c_flags & class_flag_dictionary_args)) {
        if (argc >= 1 && argv && atom_gettype(argv) == A_OBJ)
            d = reinterpret_cast<t_dictionary *>(atom_getobj(argv));
        if (d)
            dictionary_getobject(d, sym<"#P">(), &patcher);
        if (!patcher) {
            kiv_error("no patcher in box dictionary constructor");
            g_kiv_newest = newest;
            return KERNEL_ERR_GENERIC;
        }
    } else {
        if (argc >= 1 && argv && atom_gettype(argv) == A_OBJ)
            patcher = static_cast<t_object *>(atom_getobj(argv));
        if (argc >= 2 && atom_gettype(argv + 1) == A_OBJ)
            d = reinterpret_cast<t_dictionary *>(atom_getobj(argv + 1));
    }
    t_dictionary *proto = c ? dictionary_prototypefromclass(c) : nullptr;
    if (!d && !(c && (c->c_flags & class_flag_dictionary_args)))
        d = proto;

    object_obex_chuck(b, sym<"#B">());
    object_obex_storeflags(b, sym<"#B">(), &b->b_ob, OBJ_FLAG_REF);

    b->patcher = patcher;
    t_jpatcher *p = kiv::box::asPatcher(patcher);
    b->hidden = (p && p->hidenewboxes) ? 1 : 0;
    b->varname = sym<"">();
    b->id = sym<"">();
    b->prototypename = sym<"">();
    b->hint = nullptr;

    b->drawfirstin = (flags & JBOX_DRAWFIRSTIN) ? 1 : 0;
    b->drawborder = (flags & JBOX_NODRAWBOX) ? 0 : 1;
    b->drawinlast = (flags & JBOX_DRAWINLAST) ? 1 : 0;
    b->nogrow = (flags & JBOX_NOGROW) ? 1 : 0;
    b->growy = (flags & JBOX_GROWY) ? 1 : 0;
    b->growboth = (flags & JBOX_GROWBOTH) ? 1 : 0;
    b->ignoreclick = (flags & JBOX_IGNORELOCKCLICK) ? 1 : 0;
    b->canhilite = (flags & JBOX_HILITE) ? 1 : (object_attr_get(b, sym<"nextfocus">()) ? 1 : 0);
    b->background = (flags & JBOX_BACKGROUND) ? 1 : 0;
    b->mousedragdelta = (flags & JBOX_MOUSEDRAGDELTA) ? 1 : 0;
    b->drawiolocked = (flags & JBOX_DRAWIOLOCKED) ? 1 : 0;
    b->drawfill = (flags & JBOX_DRAWBACKGROUND) ? 1 : 0;
    b->inspectasbox = (flags & JBOX_NOINSPECTFIRSTIN) ? 1 : 0;
    b->color = {1, 1, 1, 1};
    b->useimagebuffer = 1;
    if (p) {
        b->fontname = (p->default_fontname && p->default_fontname != sym<"">()) ? p->default_fontname : sym<"Arial">();
        b->fontsize = p->default_fontsize > 0 ? p->default_fontsize : 12;
        b->fontface = (char)p->default_fontface;
    } else {
        b->fontname = sym<"Arial">();
        b->fontsize = 12;
    }
    if (flags & JBOX_BINBUF)
        b->boxtext = atombuf_new(0, nullptr);
    b->boxstate = JBOX_STATE_LAYOUTPENDING;

    // Keys missing from the box dictionary come from the class prototype,
    // unless that is empty (fixed once the class is registered), the
    // dictionary itself, or already copied into the box dictionary: a
    // dictionary object_new_typed was given has the class's defaults copied
    // in, so a key it lacks the prototype lacks too.
    bool holdsDefaults = d && d == kiv::obex::dictionary_with_defaults(c);
    t_dictionary *keyProto =
        (proto && proto != d && !holdsDefaults && dictionary_getentrycount(proto) > 0) ? proto : nullptr;
    BoxKeyEntries keys;
    symbol *givenId = nullptr;
    const char *text = nullptr;
    t_jbox *orderBefore = nullptr;
    t_atom_long orderFront = 0;
    if (d) {
        // The patcher's arguments, fetched (a copy) only when a marker may need them.
        t_atom *args = nullptr;
        long nargs = -1;
        auto arguments = [&] {
            if (nargs < 0)
                nargs = kiv::box::patcherArguments(patcher, &args);
            return nargs;
        };
        // Text.
        text = dictText(d);
        if (text && b->boxtext) {
            // Compared as text: the class name need not be interned again.
            const char *cls = nullptr;
            bool objectForm = dictionary_getstring(d, sym<"kivclass">(), &cls) == KERNEL_ERR_NONE && cls &&
                              !std::strcmp(cls, "newobj");
            if (objectForm)
                b->objectboxtext = 1;
            parseBoxText(b, d, text, objectForm);
            if (std::strchr(text, '#') && b->boxtext && arguments() > 0) {
                if (atombuf_replaceargs(b->boxtext, nargs, args, '#', 0)) {
                    t_object *str = string_new(text);
                    t_object *attr = str ? namedAttr("frozen_text", "object", 0, nullptr, nullptr) : nullptr;
                    if (attr && object_addattr(b, attr) == KERNEL_ERR_NONE) {
                        object_attr_setobj(b, sym<"frozen_text">(), str);
                        object_attr_setinvisible(b, sym<"frozen_text">(), 1);
                    } else if (str) {
                        object_free(str);
                    }
                }
            }
        }
        // Argument markers in the other keys.
        if (d != proto)
            scanBoxDictionary(d, &keys);
        if (d != proto && keys.foundMarker && arguments() > 0) {
            // Replacing may swap entries: look the keys up from here on.
            keys.known = false;
            long nkeys = 0;
            symbol **keys = nullptr;
            t_dictionary *replaced = nullptr;
            if (dictionary_getkeys(d, &nkeys, &keys) == KERNEL_ERR_NONE) {
                for (long i = 0; i < nkeys; i++) {
                    if (keys[i] == sym<"text">() || dictionary_entryisdictionary(d, keys[i]))
                        continue;
                    long oldac = 0;
                    t_atom *oldav = nullptr;
                    if (!dictionary_replaceargs(d, keys[i], nargs, args, '#', 0, &oldac, &oldav))
                        continue;
                    if (!replaced) {
                        replaced = dictionary_new();
                        if (replaced)
                            dictionary_appenddictionary(d, sym<"replaced_args">(), &replaced->d_obj);
                    }
                    if (replaced)
                        dictionary_appendatoms(replaced, keys[i], oldac, oldav);
                    if (object_attr_get(b, keys[i])) {
                        t_atom one;
                        atom_setlong(&one, 1);
                        kiv::box::setAttrAttr(&b->b_ob, keys[i], "frozen", 1, &one);
                        kiv::box::setAttrAttr(&b->b_ob, keys[i], "autofrozen", 1, &one);
                        kiv::box::setAttrAttr(&b->b_ob, keys[i], "freezevalue", oldac, oldav);
                    }
                    sysmem_freeptr(oldav);
                }
                dictionary_freekeys(d, nkeys, keys);
            }
        }
        sysmem_freeptr(args);
        // Patching rectangle from "rect".
        if (d != proto && !(keys.known ? keys.entry[K_patching_rect] != nullptr : dictionary_hasentry(d, sym<"patching_rect">()) != 0)) {
            long ac = 0;
            t_atom *av = nullptr;
            if (lookupKey(d, proto, sym<"rect">(), &ac, &av) && ac > 0) {
                dictionary_appendatoms(d, sym<"patching_rect">(), ac, av);
                keys.known = false;
            }
        }
        applyKey(b, d, keyProto, keys, K_patching_rect);
        applyKey(b, d, keyProto, keys, K_patching_position);
        applyKey(b, d, keyProto, keys, K_presentation);
        {
            long ac = 0;
            t_atom *av = nullptr;
            if (keys.mayHave(K_presentation_rect) &&
                dictionary_getatoms(d, sym<"presentation_rect">(), &ac, &av) == KERNEL_ERR_NONE && ac >= 4 &&
                atom_getfloat(av + 2) > 0 && atom_getfloat(av + 3) > 0)
                object_attr_setvalueof(b, sym<"presentation_rect">(), ac, av);
        }
        applyKey(b, d, keyProto, keys, K_presentation_position);
        applyKey(b, d, keyProto, keys, K_hint);
        // The prototype's default would undo the patcher's hidenewboxes: only the box's own entry counts.
        applyKey(b, d, keyProto, keys, K_hidden, true);
        for (int k : {K_fontname, K_fontface, K_fontsize, K_color, K_varname})
            applyKey(b, d, keyProto, keys, k);
        givenId = keys.mayHave(K_id) ? readSym(d, sym<"id">()) : nullptr;
        for (int k : {K_background, K_ignoreclick, K_boxalpha, K_annotation, K_hinttrack})
            applyKey(b, d, keyProto, keys, k);
        // Absent keys (most boxes hold none of these) need no lookup.
        auto symKey = [&](int k) { return keys.mayHave(k) ? readSym(d, keys.names[k]) : nullptr; };
        auto longKey = [&](int k, t_atom_long deflt) { return keys.mayHave(k) ? readLong(d, keys.names[k], deflt) : deflt; };
        if (symbol *pn = symKey(K_prototypename))
            b->prototypename = pn;
        if (symbol *before = symKey(K_orderbefore))
            orderBefore = reinterpret_cast<t_jbox *>(kiv::box::findBoxById(patcher, before));
        orderFront = longKey(K_orderfront, 0);
        t_atom info[3];
        atom_setlong(info, longKey(K_fixwidth, 0));
        atom_setlong(info + 1, longKey(K_linecount, 1));
        atom_setlong(info + 2, longKey(K_presentation_linecount, 1));
        applyKey(b, d, keyProto, keys, K_nextfocus);
        applyKey(b, d, keyProto, keys, K_prevfocus);
        // Most boxes have it deleted unseen: made only once something could see it.
        kiv::obex::addattr_longs_later(b, sym<"boxtextinfo">(), 3, info);
    }

    // Id: the saved one when free, else a fresh one logged as a renaming.
    if (givenId && givenId != sym<"">() && !kiv::box::findBoxById(patcher, givenId)) {
        b->id = givenId;
    } else {
        b->id = newObjId(patcher);
        if (givenId && givenId != sym<"">())
            appendNameChange(patcher, givenId, b->id);
    }

    if (d && d != proto) {
        // Each reads one key, which most boxes lack.
        if (keys.mayHave(K_instance_attributes))
            jbox_getinstanceattributes(&b->b_ob, d);
        if (keys.mayHave(K_frozen_box_attributes))
            jbox_markfrozenattributes(&b->b_ob, d);
        if (keys.mayHave(K_saved_attribute_attributes))
            jbox_cacheattrattributes(&b->b_ob, d);
    }

    if (flags & JBOX_TEXTFIELD) {
        // The text field belongs to the canvas; without it a box keeps its text in boxtext alone.
        if (class_findbyname(sym<"nobox">(), sym<"textfield">())) {
            t_atom a;
            atom_setobj(&a, b);
            b->textfield = static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"textfield">(), 1, &a));
        }
        applyKey(b, d, keyProto, keys, K_textjustification);
        if (b->textfield && b->boxtext)
            jbox_updatetextfield(b);
        else if (b->textfield && text && *text)
            object_method(b->textfield, sym<"settext">(), text);
        applyKey(b, d, keyProto, keys, K_textcolor);
    }

    // Only a real patcher keeps a box list.
    if (p)
        jpatcher_linkbox(patcher, &b->b_ob);

    if (p && p->boxlist && (orderBefore || orderFront)) {
        if (orderBefore && orderBefore != b)
            linklist_movebeforeobjptr(p->boxlist, b, orderBefore);
        else if (orderFront) {
            // Front is the end of the list: the list runs back to front.
            linklist_chuckobject(p->boxlist, b);
            linklist_append(p->boxlist, b);
        }
    }

    g_kiv_newest = newest;

    symbol *cls = object_classname(b);
    if (cls != sym<"newobj">() && cls != sym<"message">() && cls != sym<"comment">())
        object_register(sym<"box">(), symbol_unique(), b);
    // Attached to itself so its own notifications reach its "notify"; a
    // self-attachment is just this flag, and needs no registration.
    if (c && (c->c_flags & class_flag_dictionary_args))
        object_obex_autostimulate_set(b, 1);

    g_instances++;
    publishCounters(c ? (long)c->c_size : 0);
    return KERNEL_ERR_NONE;
}

void jbox_ready(t_jbox *b)
{
    if (!b)
        return;
    jbox_process_frozen_pendingattrs(&b->b_ob);
    jbox_getattrattributes(&b->b_ob);
    jbox_io(&b->b_ob);
    if (b->textfield)
        object_attr_setchar(b->textfield, sym<"ready">(), 1);
    object_obex_autostimulate_set(b, 1);
    if (b->patcher)
        object_notify(b->patcher, sym<"newobject">(), b);
    sym<"g_kiv_newest_box">()->thing = &b->b_ob;
    b->boxstate |= JBOX_STATE_READY;
}

void jbox_free(t_jbox *b)
{
    if (!b)
        return;
    if (b->patcher)
        object_notify(b->patcher, sym<"free">(), b);
    if (kiv::box::asPatcher(b->patcher))
        jpatcher_unlinkbox(b->patcher, &b->b_ob);
    if (object_attr_get(b, sym<"frozen_text">())) {
        t_object *str = static_cast<t_object *>(object_attr_getobj(b, sym<"frozen_text">()));
        object_attr_setobj(b, sym<"frozen_text">(), nullptr);
        if (str)
            object_free(str);
    }
    if (b->textfield)
        object_free(b->textfield);
    b->textfield = nullptr;
    if (b->boxtext)
        atombuf_free(b->boxtext);
    b->boxtext = nullptr;
    sysmem_freeptr(b->annotation);
    b->annotation = nullptr;
    sysmem_freeptr(b->hint);
    b->hint = nullptr;
    if (sym<"g_kiv_newest_box">()->thing == &b->b_ob)
        sym<"g_kiv_newest_box">()->thing = nullptr;
    g_instances--;
    publishCounters(0);
}

t_object *jbox_getobject(t_object *x)
{
    t_jbox *b = reinterpret_cast<t_jbox *>(x);
    if (!b)
        return nullptr;
    return b->object ? b->object : x;
}

symbol *jbox_getclassname(t_object *x)
{
    t_object *o = jbox_getobject(x);
    return o ? object_classname(o) : nullptr;
}

symbol *jbox_getclassfilename(t_object *x)
{
    t_object *o = jbox_getobject(x);
    t_class *c = o ? object_class(o) : nullptr;
    return c ? c->c_filename : nullptr;
}

t_atom_long jbox_get_bogus(t_object *x) { return x ? reinterpret_cast<t_jbox *>(x)->bogus : 0; }
// These are asked about any object (posting looks for a patcher): answer only for boxes.
t_object *jbox_get_patcher(t_object *x) { return jbox_isbox(x) ? reinterpret_cast<t_jbox *>(x)->patcher : nullptr; }
void jbox_setname(t_object *x, symbol *name)
{
    if (!jbox_isbox(x) || !name)
        return;
    auto *b = reinterpret_cast<t_jbox *>(x);
    if (name == b->varname)
        return;
    symbol *taken = name;
    if (b->patcher && name != sym<"">()) {
        // A name another box holds gets a bracketed counter: foo, foo[1], foo[2]...
        t_object *holder = jpatcher_getnamedbox(b->patcher, name);
        if (holder && holder != x) {
            std::string base = name->name;
            if (!base.empty() && base.back() == ']') {
                size_t open = base.rfind('[');
                if (open != std::string::npos)
                    base.resize(open);
            }
            for (long n = 1;; ++n) {
                symbol *candidate = S((base + "[" + std::to_string(n) + "]").c_str());
                t_object *h = jpatcher_getnamedbox(b->patcher, candidate);
                if (h == x)
                    return; // this box already has a name of the series
                if (!h) {
                    taken = candidate;
                    break;
                }
            }
            jpatcher_addnamechange(b->patcher, name, taken);
        }
    }
    bool linked = b->patcher != nullptr;
    if (linked && b->varname && b->varname != sym<"">())
        jpatcher_boxnotify(b->patcher, x, sym<"varname_unset">());
    b->varname = taken;
    if (linked)
        jpatcher_boxnotify(b->patcher, x, sym<"varname_set">());
}

symbol *jbox_get_varname(t_object *x) { return jbox_isbox(x) ? reinterpret_cast<t_jbox *>(x)->varname : nullptr; }
symbol *jbox_get_id(t_object *x) { return jbox_isbox(x) ? reinterpret_cast<t_jbox *>(x)->id : nullptr; }

long jbox_isbox(t_object *x)
{
    t_class *c = x ? object_class(x) : nullptr;
    return c && class_is_ui(c) && c->c_obexoffset == (t_int64)offsetof(t_jbox, b_obex);
}

t_atom_long jbox_instancecount(void) { return g_instances; }

void jbox_notify(t_jbox *b, symbol *, symbol *msg, void *sender, void *data)
{
    if (!b || !msg || sender != b)
        return;
    if (msg == sym<"attr_modified">()) {
        // The changed attribute is at hand: its "paint" is read from it, not
        // from the box's attribute found again by its name.
        if (data && object_attr_getlong(data, sym<"paint">()))
            jbox_redraw(b);
    } else if (msg == sym<"free">()) {
        // Not while the patcher tears its lists down, nor for a box it no
        // longer holds: either way the patcher has done with the box.
        auto *p = kiv::box::asPatcher(b->patcher);
        if (p && !p->freeing && p->boxlist && linklist_objptr2index(p->boxlist, b) >= 0)
            jpatcher_boxnotify(b->patcher, &b->b_ob, msg);
    }
}

} // extern "C"
