// The clipboard object: which kinds of content the clipboard holds, how many
// boxes a copied patcher has, and the clipboard text to and from
// dictionaries and message buffers. It keeps no state of its own; callers
// make one, ask it once or twice and free it. Menus ask the same questions
// many times while they update, so the text tests are answered once per
// user event.
#include "kiv/clipboard.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "core/standins/windows_standins.h"
#include "jpatcherlib/model/clipboard_internal.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/compressedtext.h"
#include "kiv/dictionary.h"
#include "kiv/jed.h"
#include "kiv/json.h"
#include "kiv/jwind.h"
#include "kiv/legacy.h"
#include "kiv/loadbang.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/tokenizer.h"

using kiv::box::sym;

namespace {

// The instance holds no clipboard data. obex is there because makeClass gives its offset to the
// class for the object's extra storage.
struct t_clipboard {
    t_object ob;
    void *obex;
};

t_class *s_class = nullptr;
// makeClass runs once per process even when it fails; s_class then stays null.
std::once_flag s_classOnce;

// The per-event answers: -1 unknown; text format 0 or 1; JSON 0, 4 or 16.
struct KindCache {
    // The evnum_get value the answers belong to. Starting at -1 makes the first question look
    // stale.
    t_int64 event = -1;
    // The put count at that moment, so a copy made within one event also voids the answers.
    long writes = -1;
    long binbuf = -1;
    // One scan tells patcher JSON from attribute JSON, so a single field answers for both kinds.
    long json = -1;
};
KindCache s_kinds;

template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// A new handle holding the clipboard text in *out (the caller frees it);
// the clipboard's error, with *out null, when there is none.
long readText(t_handle *out)
{
    *out = sysmem_newhandle(0);
    // Gives -1 here with *out already null, so callers may rely on a null handle after each error.
    if (!*out)
        return -1;
    t_ptr_size size = 0;
    const long err = clipboard_info(CLIPBOARD_KIND_TEXT, &size, *out);
    if (err != 0) {
        sysmem_freehandle(*out);
        *out = nullptr;
    }
    return err;
}

// A new handle holding the clipboard text; null when there is none.
t_handle fetchText()
{
    t_handle h = nullptr;
    if (readText(&h) != 0)
        return nullptr;
    // A handle without a block counts as no text, so callers get either null or a handle they can
    // read and must free.
    if (!*h) {
        sysmem_freehandle(h);
        return nullptr;
    }
    return h;
}

// The handle's text: up to its first zero byte, its last byte being the end.
std::string_view textOf(t_handle h)
{
    if (!h || !*h)
        return {};
    const t_ptr_size size = sysmem_handlesize(h);
    if (size == 0)
        return {};
    // The last byte is never part of the result: a four-byte handle "abc" plus zero gives three
    // characters. The view points into the handle, so it must not be used once the handle is freed
    // or resized.
    return std::string_view(*h, strnlen(*h, size - 1));
}

size_t skipSpace(std::string_view t, size_t i = 0)
{
    // The cast matters, as std::isspace is undefined for negative char values. Text made up of
    // blanks alone returns its full length, which callers must check before indexing.
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i])))
        i++;
    return i;
}

// i may not exceed the length of t, or substr throws. A text that ends too early simply compares
// unequal.
bool startsAt(std::string_view t, size_t i, std::string_view what) { return t.substr(i, what.size()) == what; }

// The text a compressed patcher text stands for, else the text itself.
std::string plainJson(std::string_view t, bool *ok)
{
    *ok = true;
    // Uncompressed text is copied, so the result outlives the handle that t looks into.
    if (!compression_istextcompressedjson(t.data(), t.size()))
        return std::string(t);
    t_handle out = sysmem_newhandle(0);
    std::string plain;
    if (out && compression_decompressjson(t.data(), t.size(), out) == 0)
        plain.assign(textOf(out));
    else
        *ok = false;
    // Both a failed allocation and a failed decompression end here with ok false and an empty
    // string, so callers must test ok and not the text.
    if (out)
        sysmem_freehandle(out);
    return plain;
}

long putText(std::string_view text) { return systemclip_puttext(text.data(), text.size()); }

// Has to run before s_kinds is read. A new user event or a put by this process since the last scan
// sets both answers back to -1.
void resetIfStale()
{
    const t_int64 now = evnum_get();
    const long writes = kiv::clip::writeCount();
    if (now != s_kinds.event || writes != s_kinds.writes) {
        s_kinds = KindCache{now, writes, -1, -1};
    }
}

void *clipboard_new_imp(void) { return object_alloc(s_class); }
// Instances own nothing, so there is nothing to release.
void clipboard_free_imp(t_object *) {}

void makeClass()
{
    t_class *c = class_new("clipboard", asMethod(clipboard_new_imp), asMethod(clipboard_free_imp),
                           sizeof(t_clipboard), nullptr, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_clipboard, obex));
    static const struct {
        const char *name;
        method m;
    } internal[] = {
        {"hasdatatype", asMethod(clipboard_hasdatatype)},
        {"getdata", asMethod(clipboard_getdata)},
        {"getdatasize", asMethod(clipboard_getdatasize)},
        {"setdata", asMethod(clipboard_setdata)},
        {"getimage", asMethod(clipboard_getimage)},
        {"clear", asMethod(clipboard_clear)},
        {"objectcount", asMethod(clipboard_objectcount)},
        {"getcopytext", asMethod(clipboard_getcopytext)},
        {"todictionary", asMethod(clipboard_todictionary)},
        {"fromdictionary", asMethod(clipboard_fromdictionary)},
        {"fromdictionary_compress", asMethod(clipboard_fromdictionary_compress)},
        {"tobinbuf", asMethod(clipboard_tobinbuf)},
        {"frombinbuf", asMethod(clipboard_frombinbuf)},
    };
    // A_CANT keeps these from being called by a typed message, which suits them: they take raw
    // pointers, handles and sizes.
    for (const auto &m : internal)
        class_addmethod(c, m.m, m.name, A_CANT, 0);
    class_addmethod(c, asMethod(clipboard_newfrom), "newfrom", 0);
    // s_class is set only after registration succeeds, so it never points to a class that was
    // freed here.
    if (class_register(sym<"nobox">(), c) != 0) {
        class_free(c);
        return;
    }
    s_class = c;
}

// The messages after "#P" that make no object, each compared over at most
// its length.
constexpr std::string_view kNotObjects[] = {" window setfont", " connect",    " pop",
                                            " fasten",         " objectname", " window linecount"};

} // namespace

extern "C" {

void clipboard_initclass(void) { std::call_once(s_classOnce, makeClass); }

long clipboard_info(long kind, t_ptr_size *size, t_handle h)
{
    // Cleared before the kind is looked at, because the image branch reports no size.
    if (size)
        *size = 0;
    // For images h is not a text handle: it is passed on as the address that receives the surface.
    if (kind == CLIPBOARD_KIND_IMAGE)
        return systemclip_getimage(reinterpret_cast<void **>(h));
    // All other kinds are fetched as the same text. Whether it really is a patcher or JSON is
    // decided by the functions that look at its content.
    return systemclip_gettext(size, h);
}

// Returns a byte offset from the start of the text, not from start: "#P" in "ab #P" is at 3 for
// each start from 0 to 3. A null pattern, a start out of range and no match all give -1.
long clipboard_stringintext(const char *pattern, t_handle h, long start)
{
    const std::string_view t = textOf(h);
    if (!pattern || start < 0 || static_cast<size_t>(start) > t.size())
        return -1;
    const size_t at = t.find(pattern, static_cast<size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<long>(at);
}

long clipboard_symintext(symbol *s, t_handle h, long start)
{
    return s ? clipboard_stringintext(s->name, h, start) : -1;
}

// Only the beginning is tested, after leading blanks, so a "#P" in the middle of ordinary prose
// does not make it a patcher.
long clipboard_ishandlebinbuf(t_handle h)
{
    const std::string_view t = textOf(h);
    const size_t i = skipSpace(t);
    if (i >= t.size())
        return 0;
    return startsAt(t, i, "kiv v2;") || startsAt(t, i, "#P") || startsAt(t, i, "#N") ? 1 : 0;
}

// Returns 1 for a patcher, 2 for attributes and 0 for neither. These are not the clipboard kinds;
// callers translate them.
long clipboard_ishandlejson(t_handle h)
{
    const std::string_view t = textOf(h);
    if (t.empty())
        return 0;
    const size_t i = skipSpace(t);
    if (i < t.size() && t[i] == '{') {
        // "boxes" is looked for first, so a text with both keys counts as a patcher. The keys are
        // searched as plain strings anywhere in the text, without parsing it.
        if (t.find("\"boxes\"") != std::string_view::npos)
            return 1;
        if (t.find("\"attributes\"") != std::string_view::npos)
            return 2;
    }
    // Compressed text counts as a patcher without being unpacked. Text that opens with a brace but
    // has neither key also gets this last test.
    return compression_istextcompressedjson(t.data(), t.size()) ? 1 : 0;
}

// JSON is tested before the older format, and what fits neither is plain text, including a null or
// empty handle.
long clipboard_getdatatypeforhandle(t_handle h)
{
    switch (clipboard_ishandlejson(h)) {
    case 1:
        return CLIPBOARD_KIND_JSON;
    case 2:
        return CLIPBOARD_KIND_ATTRIBUTES;
    default:
        return clipboard_ishandlebinbuf(h) ? CLIPBOARD_KIND_BINBUF : CLIPBOARD_KIND_PLAINTEXT;
    }
}

long clipboard_objectcount_json(t_handle h)
{
    bool ok = true;
    // A compressed copy is counted by the patcher it holds.
    const std::string t = plainJson(textOf(h), &ok);
    if (!ok)
        return 0;
    // The quotes are part of the search, so "boxes" does not match.
    const size_t key = t.find("\"box\"");
    if (key == std::string::npos)
        return 0;
    const size_t brace = t.find('{', key);
    if (brace == std::string::npos)
        return 0;
    // Skipping the whole first box keeps boxes of a patcher nested inside it from being counted.
    // With two sibling boxes the search after the first finds the second and gives 2, which stands
    // for two or more.
    const char *after = json_skipobject(t.c_str() + brace);
    if (!after)
        return 0;
    return t.find("\"box\"", static_cast<size_t>(after - t.c_str())) != std::string::npos ? 2 : 1;
}

// Takes the text right after a "#P" and tells whether that message makes a box: " newex 10 20"
// does, " connect 0 0 1 0" does not.
long clipboard_isobject(const char *afterP)
{
    if (!afterP)
        return 0;
    const std::string_view rest(afterP);
    // When the text is shorter than an entry, only that many characters are compared. So a cut-off
    // " conn" still counts as a connect, and a "#P" at the very end makes no object.
    for (std::string_view msg : kNotObjects)
        if (rest.substr(0, msg.size()) == msg.substr(0, std::min(msg.size(), rest.size())))
            return 0;
    return 1;
}

long clipboard_objectcount_binbuf(t_handle h)
{
    // A terminated copy: the handle need not end in a zero byte.
    const std::string t(textOf(h));
    static constexpr std::string_view kCount = "window clipboard copycount";
    // A count written into the text by the copy is used in place of counting. "copycount 5" gives
    // 2, the cap for several, while a negative or missing number gives 0.
    if (size_t at = t.find(kCount); at != std::string::npos) {
        // The number after the phrase and one blank (strtol: no overflow).
        if (at + kCount.size() + 1 > t.size())
            return 0;
        const char *from = t.c_str() + at + kCount.size() + 1;
        char *end = nullptr;
        const long n = std::strtol(from, &end, 10);
        return end == from || n < 0 ? 0 : (n > 2 ? 2 : n);
    }
    long count = 0;
    // Stops at the second box, since callers need no more than none, one or several. The search
    // resumes after the two characters of the "#P" just seen.
    for (size_t at = t.find("#P"); at != std::string::npos && count < 2; at = t.find("#P", at + 2))
        if (clipboard_isobject(t.data() + at + 2))
            count++;
    return count;
}

// Cuts out what lies between the copytext phrase and the next "#E" and strips its quotes. After
// the blank, "hi"; becomes hi"; when the leading quote goes, then hi when the text is cut at its
// last quote. Returns -1 and leaves h alone if the phrase or the "#E" is missing.
long clipboard_getcopytext_binbuf(t_handle text, t_handle h)
{
    const std::string_view t = textOf(text);
    static constexpr std::string_view kCopy = "window clipboard copytext";
    const size_t at = t.find(kCopy);
    if (!h || at == std::string_view::npos)
        return -1;
    const size_t after = at + kCopy.size();
    const size_t end = t.find("#E", after);
    if (end == std::string_view::npos)
        return -1;
    // The phrase is followed by one blank.
    std::string_view copy = t.substr(std::min(after + 1, end), end - std::min(after + 1, end));
    if (!copy.empty() && copy.front() == '"')
        copy.remove_prefix(1);
    if (size_t q = copy.rfind('"'); q != std::string_view::npos)
        copy = copy.substr(0, q);
    // One byte more than the text, for the zero that textOf takes as the end.
    if (sysmem_resizehandle(h, static_cast<t_ptr_size>(copy.size() + 1)) != 0 || !*h)
        return -1;
    std::memcpy(*h, copy.data(), copy.size());
    (*h)[copy.size()] = 0;
    return 0;
}

long clipboard_getcopytext_json(t_handle, t_handle) { return 0; }

// Answers 1 or 0. Asking whether there is text at all comes first on each call, even when an
// answer is cached; only the look at the content is saved.
long clipboard_hasdatatype(t_object *, long kind)
{
    t_ptr_size size = 0;
    if (clipboard_info(kind, &size, nullptr) != 0)
        return 0;
    if (kind == CLIPBOARD_KIND_IMAGE)
        return 1;
    // Needed before the switch, which trusts any answer that isn't -1.
    resetIfStale();
    switch (kind) {
    case CLIPBOARD_KIND_TEXT:
        return 1;
    case CLIPBOARD_KIND_BINBUF:
        if (s_kinds.binbuf >= 0)
            return s_kinds.binbuf;
        break;
    case CLIPBOARD_KIND_JSON:
    case CLIPBOARD_KIND_ATTRIBUTES:
        // A cached 0 means neither JSON kind, and equals neither constant, so both questions get 0
        // without another read.
        if (s_kinds.json >= 0)
            return s_kinds.json == kind ? 1 : 0;
        break;
    default:
        return 0;
    }
    // Reached only for the three content kinds with no cached answer. If the fetch fails nothing
    // is cached, so the next question tries again.
    t_handle h = fetchText();
    if (!h)
        return 0;
    long answer = 0;
    if (kind == CLIPBOARD_KIND_BINBUF) {
        answer = s_kinds.binbuf = clipboard_ishandlebinbuf(h);
    } else {
        const long json = clipboard_ishandlejson(h);
        // Turns the scan's 1 or 2 into the clipboard kind, so that a later question about either
        // one is a plain comparison.
        s_kinds.json = json == 1 ? CLIPBOARD_KIND_JSON : json == 2 ? CLIPBOARD_KIND_ATTRIBUTES : 0;
        answer = s_kinds.json == kind ? 1 : 0;
    }
    sysmem_freehandle(h);
    return answer;
}

// h points to a handle the caller already has, and that handle is filled in place; no new one is
// made. If *h is null, a text request only reports whether there is text.
long clipboard_getdata(t_object *, t_handle *h, long kind)
{
    if (!h)
        return -1;
    t_ptr_size size = 0;
    return clipboard_info(kind, &size, *h);
}

// The size in bytes without the closing zero. It is 0 when the clipboard has no such content, and
// for images too, as clipboard_info gives no size for them.
long clipboard_getdatasize(t_object *, long kind)
{
    t_ptr_size size = 0;
    if (clipboard_info(kind, &size, nullptr) != 0)
        return 0;
    return static_cast<long>(size);
}

// The kind is used only to refuse images; everything else is put as text. size decides how many
// bytes are taken, so text need not end in a zero.
long clipboard_setdata(t_object *, t_ptr_size size, long kind, const char *text)
{
    if (kind == CLIPBOARD_KIND_IMAGE)
        return -1;
    return systemclip_puttext(text, size);
}

long clipboard_getimage(t_object *, void **surface) { return systemclip_getimage(surface); }

long clipboard_clear(t_object *)
{
    systemclip_clear();
    return 0;
}

// Gives 0, 1 or 2, where 2 means two or more. Attribute JSON and plain text hold no boxes and
// count as 0.
long clipboard_objectcount(t_object *)
{
    t_handle h = fetchText();
    if (!h)
        return 0;
    long count = 0;
    switch (clipboard_getdatatypeforhandle(h)) {
    case CLIPBOARD_KIND_BINBUF:
        count = clipboard_objectcount_binbuf(h);
        break;
    case CLIPBOARD_KIND_JSON:
        count = clipboard_objectcount_json(h);
        break;
    default:
        break;
    }
    sysmem_freehandle(h);
    return count > 2 ? 2 : count;
}

long clipboard_getcopytext(t_object *, t_handle h)
{
    t_handle text = fetchText();
    if (!text)
        return -1;
    // Only the older text format carries a copy text that is looked up here; for other content the
    // result is -1.
    long err = clipboard_ishandlebinbuf(text) ? clipboard_getcopytext_binbuf(text, h) : -1;
    sysmem_freehandle(text);
    return err;
}

// On success the caller owns *d and must free it. On each failure *d is null and the result is not
// 0.
long clipboard_todictionary(t_object *x, t_dictionary **d)
{
    if (!d)
        return -1;
    *d = nullptr;
    t_handle h = nullptr;
    long err = readText(&h);
    if (err != 0)
        return err;
    bool ok = true;
    // plainJson returns its own copy, which is why the handle can be freed before the text is
    // parsed.
    const std::string text = plainJson(textOf(h), &ok);
    sysmem_freehandle(h);
    if (!ok) {
        object_error(x, "clipboard JSON conversion");
        object_error(x, "the compressed text does not decode");
        return -1;
    }
    t_jsonreader *r = jsonreader_new();
    if (!r)
        return -1;
    t_atom result;
    atom_setobj(&result, nullptr);
    // Marks the atom as empty, so that a parse which stores nothing isn't taken for an object
    // below.
    result.a_type = A_NOTHING;
    err = jsonreader_parse(r, text.c_str(), &result);
    if (err != 0) {
        char *why = nullptr;
        jsonreader_errorstring(r, text.c_str(), &why);
        object_error(x, "clipboard JSON conversion");
        object_error(x, "%s", why ? why : "");
        sysmem_freeptr(why);
    } else {
        auto *o = result.a_type == A_OBJ ? static_cast<t_object *>(atom_getobj(&result)) : nullptr;
        // Valid JSON of another sort is refused: an object that isn't a dictionary is freed here,
        // as the caller never gets to see it.
        if (o && object_classname(o) == sym<"dictionary">()) {
            *d = reinterpret_cast<t_dictionary *>(o);
        } else {
            if (o)
                object_free(o);
            err = -1;
        }
    }
    object_free(r);
    return err;
}

long clipboard_fromdictionary_compress(t_object *, t_dictionary *d, long compress)
{
    if (!d)
        return -1;
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        return -1;
    t_handle json = nullptr;
    long err = jsonwriter_writedictionary(w, d);
    if (err == 0)
        err = jsonwriter_getoutput(w, &json);
    // Nothing is put unless the writer produced text, so a failed conversion leaves the
    // clipboard's present content in place.
    if (err == 0 && json && *json) {
        if (compress) {
            t_handle packed = sysmem_newhandle(0);
            err = packed ? compression_compressjson(*json, std::strlen(*json), packed) : -1;
            if (err == 0)
                err = putText(textOf(packed));
            if (packed)
                sysmem_freehandle(packed);
        } else {
            err = putText(*json);
        }
    } else if (err == 0) {
        // A writer that reports success but yields no text counts as a failure.
        err = -1;
    }
    object_free(w);
    return err;
}

long clipboard_fromdictionary(t_object *x, t_dictionary *d) { return clipboard_fromdictionary_compress(x, d, 0); }

// wrap works both ways. Going in, a nonzero value asks for bare "#P" lines to be wrapped in a
// patcher; coming out, it tells whether the clipboard's text had the version line itself, so it is
// 0 after wrapping. It may be null.
long clipboard_tobinbuf(t_object *, void *binbuf, long *wrap)
{
    if (!binbuf)
        return -1;
    t_handle h = nullptr;
    long err = readText(&h);
    if (err != 0)
        return err;
    std::string text(textOf(h));
    const bool versioned = text.find("kiv v2;") != std::string::npos;
    if (wrap && *wrap && !versioned) {
        // Bare "#P" lines become a patcher of the default size.
        char header[96];
        // The four numbers are left, top, right and bottom, so the offset of 100 is added to the
        // width and height as well. A default size of 600 by 400 would give 100 100 700 500.
        std::snprintf(header, sizeof header, "kiv v2;\r#N vpatcher %d %d %d %d;\r", 100, 100,
                      g_kiv_defaultpatcherwidth + 100, g_kiv_defaultpatcherheight + 100);
        text = header + text + "#P pop;\r";
    }
    if (wrap)
        *wrap = versioned ? 1 : 0;
    // The handle from readText is reused for the final text, which may now be longer, with room
    // for the closing zero.
    if (sysmem_resizehandle(h, static_cast<t_ptr_size>(text.size() + 1)) != 0 || !*h) {
        sysmem_freehandle(h);
        return -1;
    }
    std::memcpy(*h, text.c_str(), text.size() + 1);
    // The lexer setting is global, so it is switched on for this one conversion and put back right
    // after it.
    const long old = cmdlex_setoldreadatom(1);
    // The length leaves out the zero byte that was copied along.
    binbuf_text(binbuf, h, static_cast<long>(text.size()));
    cmdlex_setoldreadatom(old);
    sysmem_freehandle(h);
    return 0;
}

void clipboard_frombinbuf(t_object *, void *binbuf)
{
    if (!binbuf)
        return;
    t_handle h = sysmem_newhandle(0);
    if (!h)
        return;
    t_ptr_size size = 0;
    // The clipboard is replaced only if the conversion works. The length comes from the conversion
    // and not from the handle's size.
    if (binbuf_totext(binbuf, h, &size) == 0)
        systemclip_puttext(*h, size);
    sysmem_freehandle(h);
}

// Opens the clipboard's content in a new window. The tests go from special to general, because
// patcher text of either format also counts as text. Attribute JSON is not a patcher, so it ends
// up in the text editor.
void clipboard_newfrom(t_object *x)
{
    loadbang_clearqueue();
    t_object *made = nullptr;
    if (clipboard_hasdatatype(x, CLIPBOARD_KIND_BINBUF)) {
        void *b = binbuf_new();
        if (!b)
            return;
        long wrap = 1;
        if (clipboard_tobinbuf(x, b, &wrap) == 0) {
            // The arguments are the symbols "#0" to "#9" themselves. Replacing "#1" by "#1" leaves
            // such placeholders in the pasted boxes as they were written.
            t_atom args[10];
            for (int i = 0; i < 10; i++) {
                char name[3] = {'#', static_cast<char>('0' + i), 0};
                atom_setsym(args + i, gensym(name));
            }
            made = static_cast<t_object *>(binbuf_loadeval(b, 10, args, nullptr));
        }
        freeobject(b);
    } else if (!clipboard_hasdatatype(x, CLIPBOARD_KIND_JSON)) {
        // Plain text opens in a new text editor window.
        if (!clipboard_hasdatatype(x, CLIPBOARD_KIND_TEXT))
            return;
        if (t_object *ed = jed_new(nullptr, 0)) {
            object_attr_setsym(ed, sym<"title">(), jwind_nextuntitled());
            t_atom rv;
            object_method_typed(ed, sym<"paste">(), 0, nullptr, &rv);
        }
        return;
    } else {
        t_dictionary *d = nullptr;
        if (clipboard_todictionary(x, &d) != 0 || !d)
            return;
        // The patcher may be the dictionary itself or its "patcher" entry; p points to whichever
        // one holds the contents.
        t_object *inner = nullptr;
        t_dictionary *p = d;
        if (dictionary_getdictionary(d, sym<"patcher">(), &inner) == 0 && inner)
            p = reinterpret_cast<t_dictionary *>(inner);
        // Added only when absent, so a version stated in the copied text is kept.
        if (!dictionary_hasentry(p, sym<"fileversion">()))
            dictionary_appendlong(p, sym<"fileversion">(), 1);
        t_atom a;
        atom_setobj(&a, p);
        made = static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"jpatcher">(), 1, &a));
        // p may lie inside d, so d can be freed only after the constructor has read it.
        object_free(d);
    }
    // Evaluating pasted text can yield nothing, or something that isn't an object; the magic
    // number is checked before any message is sent.
    if (!made || made->o_magic != OB_MAGIC)
        return;
    // The name and the unlocked state are set before the window is shown, and the loadbangs go out
    // after it.
    object_attr_setsym(made, sym<"name">(), jwind_nextuntitled());
    object_attr_setlong(made, sym<"locked">(), 0);
    object_method(made, sym<"vis">());
    loadbang_patcher(made);
    loadbang_clearqueue();
    // Set last, so that nothing done while loading can leave the new, unsaved patcher marked as
    // clean.
    object_attr_setlong(made, sym<"dirty">(), 1);
}

} // extern "C"
