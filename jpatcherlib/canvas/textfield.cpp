// The text object of a text-bearing box: the text in a growable buffer, the
// attributes that say how it is shown and edited, the last layout
// measurement, and the drawing of the text through a text layout.
#include "kiv/jtextfield.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "kiv/jpatcherview.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/model/constsym.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/textmeasure.h"

using kiv::box::sym;

namespace {

// Counted without the terminator: a new field gets 32 bytes and holds texts of up to 31 bytes.
constexpr long kInitialCapacity = 31;

// The object owns its text buffer and the cached font. The owner box and the edit view are only
// referenced, so freeing the field leaves them alone.
struct t_textfield {
    t_object ob;
    t_object *owner;
    char *text;
    // Bytes the text may take, terminating zero not counted: the buffer is one byte larger. Code
    // that replaces the buffer must set both fields together.
    long capacity;
    double textcolor[4];
    // Entries 0 and 2 are taken off the width, entries 1 and 3 off the height.
    double textmargins[4];
    double emwidth, emheight;
    symbol *emptytext;
    // The view in which the text is being edited, or null. Painting skips this view.
    t_object *editview;
    // The last getlayoutinfo: empty while font is null.
    struct {
        // Owned by the cache, and also its validity mark: the other members mean something only
        // while this is set.
        t_jfont *font;
        bool include;
        // The width the text was wrapped at, margins already taken off, or 1e9 when word wrap is
        // off.
        double wrapwidth;
        double width, height;
        long lines;
        double minwidth, minheight;
    } cache;
    // Each of these that is an attribute is registered by its offset as a "char", so widening one
    // here means changing its registration too.
    char editwhenunlocked, editonclick, selectallonedit, noactivate, readonly, wordwrap, useellipsis, autoscroll,
        wantsreturn, wantstab, autofixwidth, isediting, dontsave, visible, ready, underline, justification;
    void *obex;
};

t_class *g_textfield_class = nullptr;

template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// The cast works because the object header is the first member of the struct.
t_textfield *TF(t_object *x) { return reinterpret_cast<t_textfield *>(x); }

// Only the font is reset. The old numbers stay behind, but textfield_getlayoutinfo checks the font
// before it uses them.
void clearCache(t_textfield *x)
{
    if (x->cache.font)
        jfont_destroy(x->cache.font);
    x->cache.font = nullptr;
}

t_object *patcherOf(t_textfield *x) { return x->owner ? jbox_get_patcher(x->owner) : nullptr; }

// The length of the longest prefix of text, at most n bytes, that ends on a
// character boundary, so that a cut never splits a UTF-8 sequence.
size_t utf8Prefix(const char *text, size_t n)
{
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until it stands
    // before a lead byte. For the two bytes C3 A9 and n = 1, text[1] is a continuation and the
    // result is 0. text[n] itself is read, so it must lie inside the buffer.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        n--;
    return n;
}

// Runs after the text has changed. The stale measurement goes first, so that whatever the calls
// below set off measures the new text. Until the field is ready nobody is told, which lets the
// text be set during construction.
void reportChange(t_textfield *x)
{
    clearCache(x);
    if (!x->ready)
        return;
    if (t_object *patcher = patcherOf(x)) {
        jbox_validaterects(reinterpret_cast<t_jbox *>(x->owner));
        jpatcher_boxnotify(patcher, x->owner, sym<"textchanged">());
    }
    // The owner hears of the change even when it sits in no patcher, but only if it has a method
    // for the message.
    if (x->owner && zgetfn(x->owner, sym<"textchanged">()))
        object_method(x->owner, sym<"textchanged">());
}

// The owner's "frozen_text" text, when it has one.
const char *frozenText(t_textfield *x)
{
    // Not every owner has this attribute, so its presence is tested before its value is fetched.
    if (!x->owner || !object_attr_get(x->owner, sym<"frozen_text">()))
        return nullptr;
    auto *frozen = static_cast<t_object *>(object_attr_getobj(x->owner, sym<"frozen_text">()));
    return frozen ? static_cast<const char *>(object_method(frozen, sym<"getptr">())) : nullptr;
}

// The owner's rectangle the text is laid out in: its rectangle for the view
// when it shows in presentation, else its patching rectangle.
t_rect ownerRect(t_textfield *x, t_object *view)
{
    t_rect r{0, 0, 0, 0};
    if (!x->owner)
        return r;
    // Without a view there is no presentation rectangle to ask for, so the patching rectangle
    // serves even for a box in presentation.
    if (object_attr_getchar(x->owner, sym<"presentation">()) && view)
        jbox_get_rect_for_view(x->owner, view, &r);
    else
        jbox_get_patching_rect(x->owner, &r);
    return r;
}

// ---- attributes ----

constexpr long kReadOnly = attr_flag_set_opaque | attr_flag_set_opaque_user;

void addOffset(t_class *c, const char *name, const char *type, long offset, long flags = 0)
{
    if (t_object *a = attr_offset_new(name, gensym(type), flags, nullptr, nullptr, offset))
        class_addattr(c, a);
}

void addArray(t_class *c, const char *name, long offset)
{
    // The count of 4 must match the length of the array field at the offset given.
    if (t_object *a = attr_offset_array_new(name, gensym("float64"), 4, 0, nullptr, nullptr, 0, offset))
        class_addattr(c, a);
}

// ---- messages (internal; the owner's code and the canvas call them) ----

void *newtextlayout_m(t_object *x, t_object *view, t_jtextlayout **out)
{
    // Message results travel as pointers, so the status codes of the functions below are cast to
    // void * here and in the other wrappers that return one.
    return reinterpret_cast<void *>(textfield_newtextlayout(x, view, out));
}
void *createfont_m(t_object *x) { return textfield_createfont(x); }
void paint_m(t_object *x, t_object *view) { textfield_paint(x, view); }
void *settext_m(t_object *x, const char *text) { return reinterpret_cast<void *>(textfield_settext(x, text)); }
void *appendtext_m(t_object *x, const char *text) { return reinterpret_cast<void *>(textfield_appendtext(x, text)); }
void *prependtext_m(t_object *x, const char *text)
{
    return reinterpret_cast<void *>(textfield_prependtext(x, text));
}
void *gettextptr_m(t_object *x, char **text, long *capacity)
{
    return reinterpret_cast<void *>(textfield_gettextptr(x, text, capacity));
}
void *getptr_m(t_object *x) { return textfield_getptr(x); }
void *getptr_forview_m(t_object *x, t_object *view)
{
    // The text may be the owner's frozen text rather than this buffer, so callers must not write
    // through the pointer although its type allows it.
    return const_cast<char *>(textfield_getptr_forview(x, view));
}
void *resizetextbuffer_m(t_object *x, long capacity)
{
    return reinterpret_cast<void *>(textfield_resizetextbuffer(x, capacity));
}
void seteditview_m(t_object *x, t_object *view) { textfield_seteditview(x, view); }
void appendtodictionary_m(t_object *x, t_dictionary *d) { textfield_appendtodictionary(x, d); }
void getlayoutinfo_m(t_object *x, long include, double *w, double *h, long *lines, double *minw, double *minh)
{
    textfield_getlayoutinfo(x, include, w, h, lines, minw, minh);
}

// Handles the field's own attribute changes. Before the field is ready a notification only drops
// the measurement. Afterwards just "attr_modified" sent by the field itself counts, and the
// changed attribute's name decides whether the patcher is told.
void notify_m(t_object *xo, symbol *, symbol *msg, void *sender, void *data)
{
    t_textfield *x = TF(xo);
    if (!x->ready) {
        clearCache(x);
        return;
    }
    if (msg != sym<"attr_modified">() || sender != xo || !data)
        return;
    symbol *name = static_cast<t_attr *>(data)->name;
    // Symbols are unique for each name, so comparing pointers is enough.
    static symbol *const notified[] = {
        sym<"textcolor">(),   sym<"textmargins">(), sym<"noactivate">(), sym<"readonly">(),
        sym<"wordwrap">(),    sym<"useellipsis">(), sym<"autoscroll">(), sym<"wantsreturn">(),
        sym<"wantstab">(),    sym<"underline">(),   sym<"editonclick">(), sym<"justification">(),
    };
    bool wanted = false;
    for (symbol *s : notified)
        wanted = wanted || s == name;
    // Attributes that tell nobody (ready, isediting, dontsave, ...) need no
    // patcher either.
    if (!wanted)
        return;
    t_object *patcher = patcherOf(x);
    if (!patcher) {
        object_error(xo, "textfield_notify: no patcher.");
        return;
    }
    // The cache is compared by font, include flag and wrap width only. A top margin going from 3
    // to 5 alters none of these, so without this the old height would be returned.
    if (name == sym<"textmargins">() || name == sym<"wordwrap">() || name == sym<"useellipsis">() ||
        name == sym<"justification">())
        clearCache(x);
    jpatcher_boxnotify(patcher, x->owner, name);
}

// The text measured: the text field's, or the owner's frozen text when that
// is longer.
const char *measuredText(t_textfield *x)
{
    const char *text = x->text;
    const char *frozen = frozenText(x);
    // The cache does not record which text it measured. Clearing it keeps a measurement of the
    // field's own text from being returned for the frozen one. Lengths are compared in bytes, and
    // a tie goes to the field's own text.
    if (frozen && std::strlen(frozen) > std::strlen(text)) {
        clearCache(x);
        text = frozen;
    }
    return text;
}

// While editing, a last empty line still counts as a line: "M" is measured
// on it.
const char *withLastLine(t_textfield *x, const char *text, std::string &copy)
{
    // While editing, "a\n" is measured as "a\nM". The result may point into copy, so the caller's
    // string must outlive its use of the text.
    const size_t len = std::strlen(text);
    if (!x->isediting || len == 0 || (text[len - 1] != '\n' && text[len - 1] != '\r'))
        return text;
    copy.assign(text, len);
    copy += 'M';
    return copy.c_str();
}

// Without the GUI library's fonts (headless runs, tests) the text measurer's
// deterministic layout answers, as it does for boxes without a text field,
// so that box sizes do not depend on the fonts installed. Nothing is cached:
// the measurer is cheap.
void deterministicLayout(t_textfield *x, double *width, double *height, long *numlines, double *minwidth,
                         double *minheight)
{
    // On entry *width is the width to wrap at, on return the measured one. A missing owner or font
    // name gives Arial, and a missing or non-positive size gives 12.
    std::string copy;
    const char *text = withLastLine(x, measuredText(x), copy);
    t_jbox *b = reinterpret_cast<t_jbox *>(x->owner);
    symbol *font = b && b->fontname ? b->fontname : sym<"Arial">();
    const double size = b && b->fontsize > 0 ? b->fontsize : 12;
    const long face = b ? b->fontface : 0;
    const double *m = x->textmargins;
    t_textmeasure_layout L{};
    textmeasure_layout(text, font, size, face, x->wordwrap ? *width : 1e9, m, &L);
    // The measurer's minimum sizes include the margins, so these come off again: a minimum width
    // of 20 with margins of 4 and 4 leaves an em width of 12.
    x->emwidth = L.minwidth - m[0] - m[2];
    x->emheight = L.minheight - m[1] - m[3];
    *width = L.width;
    *height = L.height;
    if (numlines)
        *numlines = L.lines;
    if (minwidth)
        *minwidth = L.minwidth;
    if (minheight)
        *minheight = L.minheight;
}

} // namespace

extern "C" {

// Can be called repeatedly: once the class exists it returns at once. The global is set last, so
// if the class can't be created a later call tries again. It must have run before textfield_new,
// which allocates from that global.
void textfield_initclass(void)
{
    if (g_textfield_class)
        return;
    t_class *c = class_new("textfield", as_method(textfield_new), as_method(textfield_free), sizeof(t_textfield),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_obexoffset_set(c, offsetof(t_textfield, obex));
    // These methods take raw C arguments, so A_CANT keeps them from being called by ordinary
    // patcher messages.
    class_addmethod(c, as_method(newtextlayout_m), "newtextlayout", A_CANT, 0);
    class_addmethod(c, as_method(createfont_m), "createfont", A_CANT, 0);
    class_addmethod(c, as_method(paint_m), "paint", A_CANT, 0);
    class_addmethod(c, as_method(settext_m), "settext", A_CANT, 0);
    class_addmethod(c, as_method(appendtext_m), "appendtext", A_CANT, 0);
    class_addmethod(c, as_method(prependtext_m), "prependtext", A_CANT, 0);
    class_addmethod(c, as_method(gettextptr_m), "gettextptr", A_CANT, 0);
    class_addmethod(c, as_method(getptr_m), "getptr", A_CANT, 0);
    class_addmethod(c, as_method(getptr_forview_m), "getptr_forview", A_CANT, 0);
    class_addmethod(c, as_method(resizetextbuffer_m), "resizetextbuffer", A_CANT, 0);
    class_addmethod(c, as_method(seteditview_m), "seteditview", A_CANT, 0);
    class_addmethod(c, as_method(notify_m), "notify", A_CANT, 0);
    class_addmethod(c, as_method(getlayoutinfo_m), "getlayoutinfo", A_CANT, 0);
    class_addmethod(c, as_method(appendtodictionary_m), "appendtodictionary", A_CANT, 0);

    // 514: neither a message nor the user sets these; the program's own code does.
    const long kOpaque = kReadOnly;
    addOffset(c, "owner", "object", offsetof(t_textfield, owner), kOpaque);
    addArray(c, "textcolor", offsetof(t_textfield, textcolor));
    addArray(c, "textmargins", offsetof(t_textfield, textmargins));
#define TF_CHAR(field) addOffset(c, #field, "char", offsetof(t_textfield, field))
    // The macro uses the field's name as the attribute's name, so renaming a field also renames
    // its attribute.
    TF_CHAR(editwhenunlocked);
    TF_CHAR(editonclick);
    TF_CHAR(selectallonedit);
    TF_CHAR(noactivate);
    TF_CHAR(readonly);
    TF_CHAR(wordwrap);
    TF_CHAR(useellipsis);
    TF_CHAR(autoscroll);
    TF_CHAR(wantsreturn);
    TF_CHAR(wantstab);
    TF_CHAR(autofixwidth);
    TF_CHAR(isediting);
    addOffset(c, "editview", "object", offsetof(t_textfield, editview), kOpaque);
    TF_CHAR(dontsave);
    TF_CHAR(visible);
    addOffset(c, "ready", "char", offsetof(t_textfield, ready), kOpaque);
    addOffset(c, "emptytext", "symbol", offsetof(t_textfield, emptytext));
    TF_CHAR(underline);
    TF_CHAR(justification);
#undef TF_CHAR
    class_register(sym<"nobox">(), c);
    g_textfield_class = c;
}

// Takes the owner as its first atom and, if given, a dictionary holding the saved text as its
// second. Returns null when the owner is missing or memory runs out.
void *textfield_new(symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv || atom_gettype(argv) != A_OBJ || !atom_getobj(argv)) {
        kiv_error("textfield_new: first parameter needs to be the owner.");
        return nullptr;
    }
    // The buffer is allocated before the object, so a field never exists without one. The other
    // functions use x->text without a null test.
    char *text = static_cast<char *>(sysmem_newptrclear(kInitialCapacity + 1));
    if (!text) {
        kiv_error("textfield_new: can't allocate text buffer.");
        return nullptr;
    }
    auto *x = static_cast<t_textfield *>(object_alloc(g_textfield_class));
    if (!x) {
        sysmem_freeptr(text);
        return nullptr;
    }
    x->owner = static_cast<t_object *>(atom_getobj(argv));
    x->text = text;
    x->capacity = kInitialCapacity;
    x->textcolor[0] = x->textcolor[1] = x->textcolor[2] = 0;
    x->textcolor[3] = 1;
    x->textmargins[0] = 4;
    x->textmargins[1] = 3;
    x->textmargins[2] = 4;
    x->textmargins[3] = 3;
    x->emwidth = x->emheight = 0;
    x->emptytext = sym<"">();
    x->editview = nullptr;
    // The font must be null before anything clears the cache, or a stray pointer would be
    // destroyed.
    x->cache = {};
    x->editwhenunlocked = 0;
    x->editonclick = 1;
    x->selectallonedit = 1;
    x->noactivate = 0;
    x->readonly = 0;
    x->wordwrap = 1;
    x->useellipsis = 0;
    x->autoscroll = 0;
    x->wantsreturn = 1;
    x->wantstab = 0;
    x->autofixwidth = 0;
    x->isediting = 0;
    x->dontsave = 0;
    x->visible = 1;
    // Stays 0 throughout construction, so restoring the saved text below notifies neither the
    // patcher nor the owner.
    x->ready = 0;
    x->underline = 0;
    x->justification = 1;
    object_obex_autostimulate_set(x, 1);
    if (argc >= 2 && atom_gettype(argv + 1) == A_OBJ) {
        auto *d = static_cast<t_dictionary *>(atom_getobj(argv + 1));
        // The same key that textfield_appendtodictionary writes. Anything but a dictionary with a
        // string under it leaves the field empty.
        const char *saved = nullptr;
        if (d && object_classname(d) == sym<"dictionary">() &&
            dictionary_getstring(d, sym<"text">(), &saved) == KERNEL_ERR_NONE && saved)
            textfield_settext(&x->ob, saved);
    }
    return x;
}

void textfield_free(t_object *xo)
{
    t_textfield *x = TF(xo);
    if (!x)
        return;
    clearCache(x);
    sysmem_freeptr(x->text);
    x->text = nullptr;
}

// Returns 0 on success, -1 for a null argument and -4 when memory runs out, in which case the old
// text stays. Setting the same text again reports no change.
long textfield_settext(t_object *xo, const char *text)
{
    t_textfield *x = TF(xo);
    if (!x || !text)
        return -1;
    if (std::strcmp(text, x->text) == 0)
        return 0;
    const size_t n = std::strlen(text);
    // The buffer grows to exactly what is needed: a text of 40 bytes gets 41 and a capacity of 40.
    // A text lying inside the buffer is no longer than the capacity, so it doesn't come here and
    // isn't freed before it is copied.
    if (long(n) > x->capacity) {
        char *bigger = static_cast<char *>(sysmem_newptr(long(n + 1)));
        if (!bigger) {
            kiv_error("textfield_settext: out of memory\n");
            return -4;
        }
        sysmem_freeptr(x->text);
        x->text = bigger;
        x->capacity = long(n);
    }
    std::memmove(x->text, text, n + 1); // the text may be part of the buffer
    reportChange(x);
    return 0;
}

// Joins text to either end. Failure leaves the field's text as it was. Unlike textfield_settext,
// it reports a change even when the added text is empty.
static long addText(t_object *xo, const char *text, bool front)
{
    t_textfield *x = TF(xo);
    if (!x || !text)
        return -1;
    // A text taken from this buffer would move with it when it grows.
    std::string own;
    // The upper bound is included because the byte at index capacity, the last possible
    // terminator, belongs to the buffer too. The copy also matters when nothing grows, since
    // prepending shifts the source.
    if (text >= x->text && text <= x->text + x->capacity) {
        own = text;
        text = own.c_str();
    }
    const size_t had = std::strlen(x->text), more = std::strlen(text);
    if (long(had + more) > x->capacity) {
        if (long err = textfield_resizetextbuffer(xo, long(had + more)))
            return err;
    }
    if (front) {
        // The old text moves with its terminator, and the ranges may overlap, hence memmove.
        // Prepending "ab" to "cd" first moves "cd" to offset 2, then writes "ab" at 0 without a
        // terminator.
        std::memmove(x->text + more, x->text, had + 1);
        std::memcpy(x->text, text, more);
    } else {
        std::memcpy(x->text + had, text, more + 1);
    }
    reportChange(x);
    return 0;
}

long textfield_appendtext(t_object *x, const char *text) { return addText(x, text, false); }
long textfield_prependtext(t_object *x, const char *text) { return addText(x, text, true); }

// Sets the capacity without the terminator, growing or shrinking. Pointers handed out earlier may
// be stale afterwards. A negative capacity or a failed allocation gives -1 and leaves the fields
// unchanged.
long textfield_resizetextbuffer(t_object *xo, long capacity)
{
    t_textfield *x = TF(xo);
    if (!x || capacity < 0)
        return -1;
    char *buffer = static_cast<char *>(sysmem_resizeptr(x->text, capacity + 1));
    if (!buffer)
        return -1;
    x->text = buffer;
    x->capacity = capacity;
    // A smaller buffer keeps what fits, cut on a character boundary and
    // terminated, rather than a text running past its end.
    const size_t had = strnlen(buffer, size_t(capacity) + 1);
    if (had > size_t(capacity)) {
        // If a three-byte character follows "ab" and the capacity is 3, index 3 is a continuation
        // byte, so the cut moves back to 2 and "ab" remains.
        buffer[utf8Prefix(buffer, size_t(capacity))] = 0;
        clearCache(x);
    }
    return 0;
}

// Gives direct access to the buffer, whose text may be at most capacity bytes plus a terminator.
// The measurement is dropped because the caller may write. Nobody is notified, and a write made
// after a later measurement needs textfield_clearlayoutcache.
long textfield_gettextptr(t_object *xo, char **text, long *capacity)
{
    t_textfield *x = TF(xo);
    if (!x || !text)
        return -1;
    *text = x->text;
    if (capacity)
        *capacity = x->capacity;
    clearCache(x);
    return 0;
}

char *textfield_getptr(t_object *xo)
{
    t_textfield *x = TF(xo);
    if (!x)
        return nullptr;
    clearCache(x);
    return x->text;
}

const char *textfield_getptr_forview(t_object *xo, t_object *view)
{
    t_textfield *x = TF(xo);
    if (!x)
        return nullptr;
    // Only an unlocked view shows the frozen text. A locked view, or none, gets the field's own.
    if (view && !patcherview_get_locked(view))
        if (const char *frozen = frozenText(x))
            return frozen;
    return textfield_getptr(xo);
}

// A null view ends editing. The isediting flag follows the view, and while it is set a trailing
// empty line is measured as a line.
void textfield_seteditview(t_object *xo, t_object *view)
{
    t_textfield *x = TF(xo);
    if (!x)
        return;
    x->editview = view;
    object_attr_setchar(xo, sym<"isediting">(), view ? 1 : 0);
}

void textfield_appendtodictionary(t_object *xo, t_dictionary *d)
{
    t_textfield *x = TF(xo);
    if (x && d)
        dictionary_appendstring(d, sym<"text">(), x->text);
}

// The caller owns the returned font and must destroy it. The underline is applied here, so drawing
// and measuring use the same font.
t_jfont *textfield_createfont(t_object *xo)
{
    t_textfield *x = TF(xo);
    if (!x || !x->owner)
        return nullptr;
    t_jfont *f = jbox_createfont(x->owner);
    if (f && x->underline)
        jfont_set_underline(f, 1);
    return f;
}

void textfield_clearlayoutcache(t_object *xo)
{
    if (t_textfield *x = TF(xo))
        clearCache(x);
}

// Builds a layout of what the view should show. The text comes from the owner's getptr_forview if
// it has one, else from the field, and emptytext stands in when that is null or empty. Returns 0,
// or -1 when no layout or font can be had, as with a null view.
long textfield_newtextlayout(t_object *xo, t_object *view, t_jtextlayout **out)
{
    t_textfield *x = TF(xo);
    if (!x || !out)
        return -1;
    const char *text = nullptr;
    if (x->owner && zgetfn(x->owner, sym<"getptr_forview">()))
        text = static_cast<const char *>(object_method(x->owner, sym<"getptr_forview">(), xo, view));
    else
        text = textfield_getptr_forview(xo, view);
    if (!text || !*text)
        text = x->emptytext ? x->emptytext->name : "";
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    t_jtextlayout *layout = g ? jtextlayout_withbgcolor(g, nullptr) : nullptr;
    t_jfont *font = textfield_createfont(xo);
    *out = layout;
    // The layout has already been handed out, so a missing font returns -1 with *out possibly set.
    // The caller must destroy a non-null layout whatever the result.
    if (!layout || !font) {
        if (font)
            jfont_destroy(font);
        return -1;
    }
    const t_rect r = ownerRect(x, view);
    const double *m = x->textmargins;
    // useellipsis takes precedence: with it set, wordwrap has no influence on the flags.
    const long flags = x->useellipsis ? 3 : (!x->wordwrap ? 1 : 0);
    // The text area is the box less its margins: a box of 100 by 22 with the default margins
    // leaves 92 by 16.
    jtextlayout_set(layout, text, font, 0, 0, r.width - m[0] - m[2], r.height - m[1] - m[3], x->justification,
                    flags);
    jfont_destroy(font);
    return 0;
}

void textfield_paint(t_object *xo, t_object *view)
{
    t_textfield *x = TF(xo);
    if (!x || !view || view == x->editview)
        return;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g)
        return;
    t_jtextlayout *layout = nullptr;
    if (textfield_newtextlayout(xo, view, &layout) == 0) {
        // Judged by the field's own text, not by the text the layout was given.
        const bool empty = !x->text[0];
        const t_jrgba grey{0.5, 0.5, 0.5, 1.0};
        const t_jrgba colour{x->textcolor[0], x->textcolor[1], x->textcolor[2], x->textcolor[3]};
        jtextlayout_settextcolor(layout, empty ? &grey : &colour);
        jtextlayout_draw(layout, g);
    }
    // Outside the test above because a failed call may still have produced a layout.
    if (layout)
        jtextlayout_destroy(layout);
}

// Measures the text with its margins. *width is read as the width available and then overwritten
// with the result. width and height are required, the other outputs may be null. Without a font
// the outputs stay as they were.
void textfield_getlayoutinfo(t_object *xo, long include, double *width, double *height, long *numlines,
                             double *minwidth, double *minheight)
{
    t_textfield *x = TF(xo);
    if (!x || !width || !height)
        return;
    if (!textmeasure_usingfonts()) {
        deterministicLayout(x, width, height, numlines, minwidth, minheight);
        return;
    }
    t_jfont *font = textfield_createfont(xo);
    if (!font)
        return;
    const char *text = measuredText(x);
    std::string withM;
    text = withLastLine(x, text, withM);
    double emw = 0, emh = 0;
    jfont_get_em_dimensions(font, &emw, &emh);
    // Rounds up to whole units, but the small allowance keeps noise from adding one: 12.00003
    // gives 12, while 12.3 gives 13.
    x->emwidth = std::ceil(emw - 0.0001);
    x->emheight = std::ceil(emh - 0.0001);
    if (*width < x->emwidth)
        *width = x->emwidth;
    if (*height < x->emheight)
        *height = x->emheight;
    const double *m = x->textmargins;
    // A width of 100 with margins of 4 and 4 wraps at 92. Without word wrap the huge width leaves
    // only the text's own line breaks.
    const double wrap = x->wordwrap ? *width - m[0] - m[2] : 1e9;
    const bool inc = include != 0;
    // The text isn't part of this comparison, so any code that changes it must clear the cache.
    if (x->cache.font && jfont_isequalto(x->cache.font, font) && x->cache.include == inc &&
        x->cache.wrapwidth == wrap) {
        // On a hit the new font served only for the comparison.
        jfont_destroy(font);
    } else {
        // Destroys the previous font before its pointer is overwritten.
        clearCache(x);
        double w = 0, h = 0;
        long lines = 0;
        jfont_text_measuretext_wrapped(font, text, wrap, include, &w, &h, &lines);
        // A measured width of 50.2 becomes 51, and 59 with the default margins.
        x->cache.width = std::ceil(w - 0.0001) + m[0] + m[2];
        x->cache.height = std::ceil(h - 0.0001) + m[1] + m[3];
        x->cache.lines = lines;
        // The smallest useful size is one em plus the margins.
        x->cache.minwidth = x->emwidth + m[0] + m[2];
        x->cache.minheight = x->emheight + m[1] + m[3];
        x->cache.wrapwidth = wrap;
        x->cache.include = inc;
        // The cache takes over the font here, so it isn't destroyed in this function. clearCache
        // does that later.
        x->cache.font = font;
    }
    *width = x->cache.width;
    *height = x->cache.height;
    if (numlines)
        *numlines = x->cache.lines;
    if (minwidth)
        *minwidth = x->cache.minwidth;
    if (minheight)
        *minheight = x->cache.minheight;
}

} // extern "C"
