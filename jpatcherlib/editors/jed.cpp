// The text editor window object "jed": a text document in a code view inside
// a window object, its files, its owner's hooks and its commands.
#include "jpatcherlib/editors/jed_private.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "jpatcherlib/editors/JedFrameComponent.h"
#include "jpatcherlib/editors/JedTextEditor.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/windows/FindComponent.h"
#include "core/files/replacefile_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/binbuf.h"
#include "kiv/charset.h"
#include "kiv/clipboard.h"
#include "kiv/codebox.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/fontpanel.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/jwind.h"
#include "kiv/kivapplication.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::jed::JedFrameComponent;
using kiv::jed::JedTextEditor;

namespace {

// Set as the last step of registration, so a non-null value means the class is complete. While it
// is null, jed_new and jed_openfile return without doing anything and asJed answers null for every
// object.
t_class *s_class = nullptr;
// The font name and size that the next editor starts with, and what the two preferences read and
// write. applyFont copies an editor's font back here, so a font picked in one editor becomes the
// default for later ones, while editors already open keep theirs.
symbol *s_fontname = nullptr;
double s_fontsize = 12;

constexpr t_fourcc kTypeText = 0x54455854; // 'TEXT'
constexpr t_fourcc kTypeKivb = 0x6B697662; // 'kivb'

// The suffix includes its dot, since it is compared with the text from the last dot of a file
// name. Two suffixes may share one syntax: both ".cp" and ".cpp" give ".cpp".
struct SyntaxRow {
    const char *suffix;
    const char *syntax;
};
// Searched in this order.
constexpr SyntaxRow kSyntaxTable[] = {
    {".cp", ".cpp"}, {".cpp", ".cpp"}, {".js", ".js"}, {".lua", ".lua"}, {".zunexpr", ".zunexpr"},
};

symbol *S(const char *s) { return gensym(s); }
symbol *empty() { return gensym(""); }
// Treats a null symbol and the empty symbol alike, so callers can follow the name pointer once
// this has answered false.
bool isEmpty(symbol *s) { return !s || !s->name[0]; }

// Untyped method calls pass and return pointer-sized values. These two helpers carry a long
// through such a slot, going by way of intptr_t so that the cast is between types of equal width.
void *answer(long v) { return reinterpret_cast<void *>(intptr_t(v)); }
long answerOf(void *v) { return long(reinterpret_cast<intptr_t>(v)); }

// Tells whether the owner answers a hook. A lookup may yield method_false instead of null for a
// missing method, so both count as absent; without the second test the editor would call hooks the
// owner lacks and skip its own fallback.
bool ownerHas(t_object *owner, const char *name)
{
    if (!owner)
        return false;
    method m = object_getmethod(owner, S(name));
    return m && m != reinterpret_cast<method>(method_false);
}

// Gives an empty string when there is no editor, so callers need no check of their own just to
// read the text.
juce::String textOf(t_jed *x) { return x->editor ? x->editor->getDocument().getAllContent() : juce::String(); }

// ---- syntax ----

symbol *computeSyntax(t_jed *x)
{
    if (ownerHas(x->owner, "getsyntax")) {
        symbol *s = nullptr;
        object_method(x->owner, S("getsyntax"), &s, x);
        if (s)
            return s;
    }
    if (isEmpty(x->filename))
        return empty();
    return jed_syntaxforfilename(x->filename->name);
}

// ---- font ----

void applyFont(t_jed *x)
{
    if (!x->editor)
        return;
    // The enforced name is stored back in the object, so the field, the drawn font and the later
    // default all agree on a font that passed the fixed-width rule.
    x->fontname = fontpanel_enforce_fixedwidth(x->fontname);
    const bool bold = x->fontface == 1 || x->fontface == 3;
    const bool italic = x->fontface == 2 || x->fontface == 3;
    // The scale goes into the drawn height only. With a size of 12 and a scale of 1.5 the text is
    // drawn at 18, while x->fontsize and s_fontsize stay 12, so applying the font again doesn't
    // scale it twice.
    const double height = x->fontsize * jgraphics_getfontscale();
    x->editor->getCodeEditor().setFont(jfont_make_juce_font(x->fontname->name, italic, bold, height));
    if (x->frame)
        x->frame->resized();
    s_fontname = x->fontname;
    s_fontsize = x->fontsize;
}

// ---- components ----

void addAnnotations(t_jed *x)
{
    if (!x->editor)
        return;
    auto &annotations = x->editor->getAnnotationComponent();
    annotations.clearAnnotations();
    for (t_atom_long i = 0, n = x->errors ? linklist_getsize(x->errors) : 0; i < n; ++i)
        kiv::jed::annotation_component_add_annotation_to_editor(
            &annotations, static_cast<t_object *>(linklist_getindex(x->errors, i)));
}

// Brings the view in line with the current syntax by throwing away the editor components and
// making new ones. Text, font and error annotations are carried over by hand. After this call an
// older copy of x->editor must not be used.
void updateSyntax(t_jed *x)
{
    symbol *s = computeSyntax(x);
    // Symbols from gensym are unique per string, so comparing pointers compares names. The early
    // return spares an unchanged syntax the cost of rebuilding the view.
    if (s == x->syntax)
        return;
    x->syntax = s;
    if (!x->frame)
        return;
    // The text is copied out before the components are deleted, because textOf reads it through
    // x->editor.
    const juce::String text = textOf(x);
    x->frame->deleteEditorComponents();
    x->frame->makeEditorComponents();
    x->frame->resized();
    // The pointer held until now belonged to the deleted components. It has to be fetched again
    // before applyFont, setText and addAnnotations, which all go through it.
    x->editor = x->frame->getTextEditor();
    applyFont(x);
    x->editor->setText(text, false, true);
    addAnnotations(x);
    // The new view takes the keys the old one had.
    if (x->visible && x->editor->getCodeEditor().isShowing())
        x->editor->getCodeEditor().grabKeyboardFocus();
}

// ---- text ----

void select(t_jed *x, int start, int end)
{
    auto &code = x->editor->getCodeEditor();
    auto &doc = x->editor->getDocument();
    code.moveCaretTo(juce::CodeDocument::Position(doc, start), false);
    code.moveCaretTo(juce::CodeDocument::Position(doc, end), true);
    code.scrollToKeepCaretOnScreen();
}

// ---- files ----

// The folder and file a save writes: a symbolic link's target, so the link
// stays a link.
void resolveTarget(std::string &folder, std::string &name)
{
    const std::string full = folder + "/" + name;
    struct stat st;
    // lstat describes the link itself, where stat would follow it and never report a link.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return;
    char *real = ::realpath(full.c_str(), nullptr);
    if (!real)
        return;
    const std::string target = real;
    // realpath allocated this buffer with malloc because it was given no buffer of its own, so it
    // is copied and released with free.
    std::free(real);
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos)
        return;
    // A target directly under the root has its slash at index 0, and the text before it would be
    // empty. So "/notes.txt" gives the folder "/" and the name "notes.txt", while "/a/b.txt" gives
    // "/a" and "b.txt".
    folder = slash == 0 ? "/" : target.substr(0, slash);
    name = target.substr(slash + 1);
}

// Writes the text under the given name and then adopts that name. The owner's "edsave" hook is
// tried first and a nonzero answer means it has done the writing; otherwise the file on disk is
// replaced. Returns 0 on success and -1 on failure, and the name, dirty flag and save point change
// only on success.
long saveTo(t_jed *x, const char *name, short path)
{
    if (!x->editor || !name || !*name)
        return -1;
    std::string text = kiv::jed::lineFeeds(textOf(x).toStdString());
    // Done only when the opened file held zero bytes. In other documents the sign for null is
    // ordinary text and has to be written as it stands.
    if (x->nuls)
        text = kiv::jed::restoreNuls(text);
    bool written = false;
    if (ownerHas(x->owner, "edsave")) {
        // One cleared byte more than the text makes it null-terminated, while the length passed to
        // the owner leaves that byte out. The handle is freed as soon as the hook returns, so an
        // owner that wants the text later must copy it.
        t_handle h = sysmem_newhandleclear(t_ptr_size(text.size() + 1));
        if (!h) {
            kiv_error("%s: error allocating memory to write file", name);
            return -1;
        }
        std::memcpy(*h, text.data(), text.size());
        written = answerOf(object_method(x->owner, S("edsave"), h, answer(long(text.size())),
                                         const_cast<char *>(name), answer(path))) != 0;
        sysmem_freehandle(h);
    }
    if (!written) {
        t_fsref ref;
        short err = 0;
        std::string why;
        // Turns the path number into a folder on disk; without one there is nowhere to write, and
        // the error is reported below.
        if (path_tofsref(path, nullptr, &ref) != 0) {
            err = -43;
            why = "no such folder";
        } else {
            std::string folder = ref.path, file = name;
            if (!kiv::prefs::safe_component(name)) {
                err = -1;
                why = "not a plain file name";
            } else {
                // The name check above applies to the name the caller gave. Links are followed
                // only afterwards, so the target may lie in another folder.
                resolveTarget(folder, file);
                // errno is read straight after a failed replace, before another call can change
                // it.
                err = kiv::prefs::replaceFile(folder, file.c_str(), text.data(), text.size());
                if (err)
                    why = std::strerror(errno);
            }
        }
        if (err) {
            // The old file, the old name and the edited state stay.
            kiv_error("%s: error %d writing file: %s", name, int(err), why.c_str());
            return -1;
        }
    }
    // Sent as a message so that filename, path and title change together. It must come before
    // updateSyntax, which picks the syntax from the new file name.
    object_method(x, S("filename"), const_cast<char *>(name), answer(path));
    object_attr_setchar(x, S("dirty"), 0);
    x->editor->getDocument().setSavePoint();
    // A save under another suffix can change the syntax: saving "a.txt" as "a.js" moves from the
    // empty syntax to ".js" and rebuilds the view.
    updateSyntax(x);
    return 0;
}

// ---- freeing ----

void freeEditor(t_jed *x)
{
    if (x->visible && x->window)
        object_method(x->window, S("invis"));
    x->visible = 0;
    if (ownerHas(x->owner, "edclose")) {
        const std::string text = textOf(x).toStdString();
        // The copy is null-terminated through the extra cleared byte and belongs to this function,
        // which frees it once the hook returns. If the memory can't be had, the owner isn't called
        // and an error is posted.
        t_handle h = sysmem_newhandleclear(t_ptr_size(text.size() + 1));
        if (h) {
            std::memcpy(*h, text.data(), text.size());
            object_method(x->owner, S("edclose"), h, answer(long(text.size())), x);
            sysmem_freehandle(h);
        } else {
            kiv_error("jed_free: error allocating memory");
        }
    }
    if (x->owner) {
        object_detach_byptr(x, x->owner);
        // From here on ownerHas answers false, so messages that arrive during the rest of the
        // teardown fall back to the editor's own behaviour.
        x->owner = nullptr;
    }
    // The text editor was obtained from the frame and is not deleted by itself. Clearing the
    // pointer first lets methods called while the frame is being destroyed find no editor.
    x->editor = nullptr;
    delete x->frame;
    x->frame = nullptr;
    if (x->window) {
        t_object *w = x->window;
        // The field is cleared before the window is freed, so a message sent back during
        // object_free doesn't reach a window that is going away.
        x->window = nullptr;
        object_free(w);
    }
    object_unregister(x);
    if (x->errors) {
        object_free(x->errors);
        x->errors = nullptr;
    }
}

// Has the argument list that a deferred call uses; only the object matters here.
void finishClose(t_jed *x, symbol *, short, t_atom *) { object_free(x); }

// ---- attributes ----

t_atom_long visibleSet(t_jed *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    if (atom_getlong(av))
        object_method(x, S("vis"));
    else if (x->visible)
        object_method(x, S("invis"));
    return KERNEL_ERR_NONE;
}

// Writes the same field as the "visible" attribute but sends no message, so the window itself is
// neither shown nor hidden.
t_atom_long listwindowSet(t_jed *x, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    x->visible = char(atom_getlong(av));
    return KERNEL_ERR_NONE;
}

// Readies room for n atoms for a getter, which then fills them in. A nonzero result means there is
// nothing to write to, and the getters return it at once.
t_atom_long returnAtoms(long *ac, t_atom **av, long n)
{
    if (!ac || !av)
        return KERNEL_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != KERNEL_ERR_NONE)
        return KERNEL_ERR_OUT_OF_MEM;
    *ac = n;
    return KERNEL_ERR_NONE;
}

t_atom_long syntaxGet(t_jed *x, void *, long *ac, t_atom **av)
{
    if (t_atom_long e = returnAtoms(ac, av, 1))
        return e;
    x->syntax = computeSyntax(x);
    atom_setsym(*av, x->syntax);
    return KERNEL_ERR_NONE;
}

// Answers the full path when there is a path number and it can be resolved, the bare file name
// when not, and the empty symbol for an unnamed document.
t_atom_long filepathGet(t_jed *x, void *, long *ac, t_atom **av)
{
    if (t_atom_long e = returnAtoms(ac, av, 1))
        return e;
    symbol *s = empty();
    if (!isEmpty(x->filename)) {
        char full[MAX_PATH_CHARS] = "";
        if (x->path && path_topathname(x->path, x->filename->name, full) == 0)
            s = gensym(full);
        else
            s = x->filename;
    }
    atom_setsym(*av, s);
    return KERNEL_ERR_NONE;
}

t_atom_long windGet(t_jed *x, void *, long *ac, t_atom **av)
{
    if (t_atom_long e = returnAtoms(ac, av, 1))
        return e;
    atom_setobj(*av, x->window);
    return KERNEL_ERR_NONE;
}

// Offers a rectangle to one of the owner's hooks. A nonzero answer means the owner dealt with it:
// for a "get" hook r is taken as filled in, for a "set" hook nothing more is done.
bool ownerRect(t_jed *x, const char *hook, t_rect *r)
{
    return ownerHas(x->owner, hook) && answerOf(object_method(x->owner, S(hook), x, r)) != 0;
}

// Tries the owner, then the window. Only an editor without a window keeps the rectangle in
// x->rect.
void setRect(t_jed *x, t_rect *r, const char *hook)
{
    if (ownerRect(x, hook, r))
        return;
    if (!x->window) {
        x->rect[0] = r->x, x->rect[1] = r->y, x->rect[2] = r->width, x->rect[3] = r->height;
        return;
    }
    object_method(x->window, S("setrect"), r);
}

// Asks the owner, then the window, and falls back to x->rect, which jed_new starts at 0, 0, 640,
// 480.
void getRect(t_jed *x, t_rect *r, const char *hook)
{
    if (ownerRect(x, hook, r))
        return;
    if (x->window && answerOf(object_method(x->window, S("getrect"), r)) != 0)
        return;
    *r = t_rect{x->rect[0], x->rect[1], x->rect[2], x->rect[3]};
}

t_atom_long rectAttrGet(t_jed *x, const char *hook, long *ac, t_atom **av)
{
    if (t_atom_long e = returnAtoms(ac, av, 4))
        return e;
    t_rect r{};
    getRect(x, &r, hook);
    atom_setfloat(*av, r.x);
    atom_setfloat(*av + 1, r.y);
    atom_setfloat(*av + 2, r.width);
    atom_setfloat(*av + 3, r.height);
    return KERNEL_ERR_NONE;
}

t_atom_long rectAttrSet(t_jed *x, const char *hook, long ac, t_atom *av)
{
    // All four values are required, in the order x, y, width, height; extra atoms are ignored.
    if (ac < 4 || !av)
        return KERNEL_ERR_GENERIC;
    t_rect r{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    setRect(x, &r, hook);
    return KERNEL_ERR_NONE;
}

t_atom_long rectGet(t_jed *x, void *, long *ac, t_atom **av) { return rectAttrGet(x, "getrect", ac, av); }
t_atom_long rectSet(t_jed *x, void *, long ac, t_atom *av) { return rectAttrSet(x, "setrect", ac, av); }
// Uses the owner's window hook if there is one and otherwise acts just like "rect". The setter
// below makes the same choice separately, so an owner may supply one hook without the other.
t_atom_long windowrectGet(t_jed *x, void *, long *ac, t_atom **av)
{
    if (ownerHas(x->owner, "getwindowrect"))
        return rectAttrGet(x, "getwindowrect", ac, av);
    return rectAttrGet(x, "getrect", ac, av);
}
t_atom_long windowrectSet(t_jed *x, void *, long ac, t_atom *av)
{
    if (ownerHas(x->owner, "setwindowrect"))
        return rectAttrSet(x, "setwindowrect", ac, av);
    return rectAttrSet(x, "setrect", ac, av);
}

// ---- preferences ----

t_atom_long fontnamePrefGet(void *, void *, long *ac, t_atom **av)
{
    if (t_atom_long e = returnAtoms(ac, av, 1))
        return e;
    atom_setsym(*av, s_fontname);
    return KERNEL_ERR_NONE;
}

t_atom_long fontnamePrefSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM)
        return KERNEL_ERR_GENERIC;
    // Checked against the fixed-width rule when an editor applies it (not
    // here: a headless start-up never looks at a font).
    s_fontname = atom_getsym(av);
    return KERNEL_ERR_NONE;
}

t_atom_long fontsizePrefGet(void *, void *, long *ac, t_atom **av)
{
    if (t_atom_long e = returnAtoms(ac, av, 1))
        return e;
    atom_setfloat(*av, s_fontsize);
    return KERNEL_ERR_NONE;
}

t_atom_long fontsizePrefSet(void *, void *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    const double size = atom_getfloat(av);
    // Sizes outside the open range from 0 to 1000 are dropped, yet the call still reports success:
    // 14 is stored, while 0, -3 and 1000 leave the earlier size in place.
    if (size > 0 && size < 1000)
        s_fontsize = size;
    return KERNEL_ERR_NONE;
}

// ---- methods ----

long filenameM(t_jed *x, char *name, long path)
{
    if (!x->editor || !name)
        return -1;
    x->filename = gensym(name);
    x->path = short(path);
    object_attr_setsym(x, S("title"), x->filename);
    return 0;
}

// Without an owner's hook, answers a list with the text type as its single entry. The list is
// allocated here and not freed here, so it passes to the caller. If the allocation fails, the
// count is 0 and the pointer null.
void gettypelistM(t_jed *x, long *count, t_fourcc **types)
{
    if (ownerHas(x->owner, "gettypelist")) {
        object_method(x->owner, S("gettypelist"), count, types);
        return;
    }
    if (!count || !types)
        return;
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    *count = *types ? 1 : 0;
    if (*types)
        **types = kTypeText;
}

// The fallback writes five bytes with the terminator, so the caller's buffer must hold at least
// that many.
void getdefextM(t_jed *x, char *ext)
{
    if (ownerHas(x->owner, "getdefext")) {
        object_method(x->owner, S("getdefext"), ext);
        return;
    }
    if (ext)
        std::strcpy(ext, ".txt");
}

void getdeftypeM(t_jed *x, t_fourcc *type)
{
    if (ownerHas(x->owner, "getdeftype")) {
        object_method(x->owner, S("getdeftype"), type);
        return;
    }
    if (type)
        *type = kTypeText;
}

void getwindM(t_jed *x, t_object **out)
{
    if (out)
        *out = x->window;
}

void *getcomponentM(t_jed *x, juce::Component **out)
{
    if (out)
        *out = x->frame;
    return x->frame;
}

void visM(t_jed *x)
{
    if (x->window)
        object_method(x->window, S("vis"));
    // Other code tests this field only for zero or nonzero. It is set even when there is no window
    // to show.
    x->visible = char(255);
    // Focus can only be taken by a component that is on screen, hence the check.
    if (x->editor && x->editor->getCodeEditor().isShowing())
        x->editor->getCodeEditor().grabKeyboardFocus();
}

void invisM(t_jed *x)
{
    // Keeps a repeated call from sending the window a second "invis".
    if (!x->visible)
        return;
    if (x->window)
        object_method(x->window, S("invis"));
    x->visible = 0;
}

void normalizeM(t_jed *x)
{
    if (x->editor)
        x->editor->normalize();
}

// Replaces the whole document. The text is converted before the editor is touched, so a conversion
// error is returned with the old text still in place.
long settextM(t_jed *x, char *text, symbol *encoding)
{
    if (!x->editor || !text)
        return -1;
    std::string utf8;
    if (long err = kiv::jed::utf8Text(text, encoding, utf8))
        return err;
    x->editor->setText(juce::String::fromUTF8(utf8.data(), int(utf8.size())), false, true);
    return 0;
}

long inserttextM(t_jed *x, char *text, symbol *encoding)
{
    if (!x->editor || !text)
        return -1;
    std::string utf8;
    if (long err = kiv::jed::utf8Text(text, encoding, utf8))
        return err;
    // Goes in at the caret and takes the place of a selection, where settextM replaces everything.
    x->editor->getCodeEditor().insertTextAtCaret(juce::String::fromUTF8(utf8.data(), int(utf8.size())));
    return 0;
}

// Hands out a null-terminated copy that the caller owns. On failure it returns -1 and leaves the
// output pointer alone.
long gettextM(t_jed *x, char **out)
{
    if (!x->editor || !out)
        return -1;
    const std::string text = textOf(x).toStdString();
    char *p = static_cast<char *>(sysmem_newptrclear(t_ptr_size(text.size() + 1)));
    if (!p)
        return -1;
    std::memcpy(p, text.data(), text.size());
    *out = p;
    return 0;
}

long getpathM(t_jed *x, short *out)
{
    if (!out)
        return -1;
    *out = x->path;
    return 0;
}

// The editor's own answer is stored first, 3 for a scratch document and 0 for others. The owner's
// hook then receives the same pointer and may overwrite it.
void okcloseM(t_jed *x, char *prompt, short *result)
{
    if (!result)
        return;
    *result = x->scratch ? 3 : 0;
    if (ownerHas(x->owner, "okclose"))
        object_method(x->owner, S("okclose"), prompt, result);
}

void closeM(t_jed *x)
{
    // Hides the window right away, although the object itself lives until the queue runs.
    // freeEditor then finds the visible field at 0 and doesn't hide it again.
    invisM(x);
    // Asked from the window's close button or an owner's handler, with the
    // window still on the stack: freed from the low-priority queue.
    if (!defer_low(x, kiv::objsys::as_method(finishClose), nullptr, 0, nullptr))
        object_free(x);
}

// Asks the window to close and leaves the editor object alone, unlike closeM, which frees it.
void wcloseM(t_jed *x)
{
    if (x->window)
        object_method(x->window, S("close"));
}

void *savetoM(t_jed *x, char *name, long path) { return answer(saveTo(x, name, short(path))); }

// Takes over what the font panel reports, keeping the old name or size if the new one is empty or
// not positive. The face is cut to its two low bits, so 5 becomes 1. applyFont then redraws and
// makes the choice the default.
void fontinfochangedM(t_jed *x)
{
    symbol *name = nullptr;
    double size = 0;
    long face = 0;
    fontpanel_clientwindow_getfontinfo(&x->ob, &name, &size, &face);
    if (!isEmpty(name))
        x->fontname = name;
    if (size > 0)
        x->fontsize = size;
    x->fontface = char(face & 3);
    applyFont(x);
}

void errorstatuschangedM(t_jed *x)
{
    if (x->frame && x->frame->getStatusLine())
        x->frame->getStatusLine()->repaint();
}

void geterrorstatusM(t_jed *x, char **out)
{
    if (ownerHas(x->owner, "geterrorstatus"))
        object_method(x->owner, S("geterrorstatus"), out);
}

void scrollM(t_jed *x, long a, long b)
{
    if (!x->editor)
        return;
    const long n = x->editor->getDocument().getNumCharacters();
    const long start = std::clamp(a, 0L, n);
    select(x, int(start), int(std::clamp(std::max(a, b - a), start, n)));
}

// Searches from the caret and selects the match. If nothing is found, selection and focus stay as
// they are.
void find(t_jed *x, bool next)
{
    if (!x->editor || !x->frame || !x->frame->getFindBar())
        return;
    const juce::String what = x->frame->getFindBar()->getFindText();
    const juce::String text = textOf(x);
    const long caret = x->editor->getCodeEditor().getCaretPos().getPosition();
    // After a match the caret stands at its end. In "abcabc" with the second "abc" selected the
    // caret is at 6: a search backwards gets 5, which cuts off the selected match's last letter,
    // and so finds the one at 0. A search forwards from 6 wraps round, also to 0.
    const long p = next ? kiv::jed::findNext(text, what, caret) : kiv::jed::findPrevious(text, what, caret - 1);
    if (p < 0)
        return;
    select(x, int(p), int(p + what.length()));
    x->editor->getCodeEditor().grabKeyboardFocus();
}

void findnextM(t_jed *x) { find(x, true); }
void findprevM(t_jed *x) { find(x, false); }

// Shows or hides the find bar, then lays the frame out again so that the other parts fit the
// change.
void layoutFind(t_jed *x, bool show)
{
    if (!x->frame || !x->frame->getFindBar())
        return;
    if (show) {
        x->frame->getFindBar()->setVisible(true);
        x->frame->getFindBar()->activateFind(true);
    } else {
        x->frame->getFindBar()->setVisible(false);
    }
    x->frame->resized();
}

void finddoneM(t_jed *x) { layoutFind(x, false); }
// Answers find bar messages that need no action here, so that they still have a method.
void findnothingM(t_jed *) {}

// Lines count from 1. A number that is out of range goes to the nearest line: in a ten-line
// document 0 selects the first and 99 the last.
void selectlineM(t_jed *x, long n)
{
    if (!x->editor)
        return;
    auto &doc = x->editor->getDocument();
    const int line = int(std::clamp(n - 1, 0L, long(std::max(0, doc.getNumLines() - 1))));
    const juce::CodeDocument::Position start(doc, line, 0);
    // The document cuts the huge column back to the end of the line, so the whole line is selected
    // without its line break.
    const juce::CodeDocument::Position end(doc, line, INT_MAX);
    select(x, start.getPosition(), end.getPosition());
}

// Clears both places where errors live, the view and the list. If the list were kept, the old
// errors would come back at the next rebuild in updateSyntax.
void clearerrorsM(t_jed *x, symbol *, long, t_atom *)
{
    if (x->editor)
        x->editor->getAnnotationComponent().clearAnnotations();
    if (x->errors)
        object_free(x->errors);
    x->errors = linklist_new();
}

// Shows one error and also stores it, so that addAnnotations can show it again when the view is
// rebuilt. Arguments that yield no dictionary add nothing.
void seterrorM(t_jed *x, symbol *, long ac, t_atom *av)
{
    t_object *copy = kiv::jed::copyErrorDictionary(ac, av);
    if (!copy)
        return;
    if (x->editor)
        kiv::jed::annotation_component_add_annotation_to_editor(&x->editor->getAnnotationComponent(),
                                                                copy);
    if (!x->errors)
        x->errors = linklist_new();
    linklist_append(x->errors, copy);
}

// ---- commands ----

bool hasSelection(t_jed *x)
{
    return x->editor && !x->editor->getCodeEditor().getHighlightedRegion().isEmpty();
}

long whenSelection(t_jed *x, symbol *) { return hasSelection(x) ? 1 : 0; }
long always(t_jed *, symbol *) { return 1; }
long canUndo(t_jed *x, symbol *) { return x->editor && x->editor->getDocument().getUndoManager().canUndo(); }
long canRedo(t_jed *x, symbol *) { return x->editor && x->editor->getDocument().getUndoManager().canRedo(); }
// Makes a clipboard object just for the question and frees it again. Text or JSON on the clipboard
// enables the command.
long canPaste(t_jed *, symbol *)
{
    auto *clip = static_cast<t_object *>(object_new(CLASS_NOBOX, S("clipboard")));
    if (!clip)
        return 0;
    const long yes = clipboard_hasdatatype(clip, CLIPBOARD_KIND_TEXT) || clipboard_hasdatatype(clip, CLIPBOARD_KIND_JSON);
    object_free(clip);
    return yes;
}

void *cutC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (hasSelection(x))
        x->editor->getCodeEditor().copyThenCut();
    return nullptr;
}
void *copyC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (hasSelection(x))
        x->editor->getCodeEditor().copy();
    return nullptr;
}
void *pasteC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->editor)
        x->editor->getCodeEditor().handlePaste();
    return nullptr;
}
void *clrC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    // Deletes the selection without touching the clipboard, while cutC copies it first.
    if (hasSelection(x))
        x->editor->getCodeEditor().cut();
    return nullptr;
}
void *selectallC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->editor)
        x->editor->getCodeEditor().selectAll();
    return nullptr;
}
// Saving from the menu is left to the window; without one the command does nothing.
void *windsaveC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->window)
        object_method(x->window, S("save"));
    return nullptr;
}
void *windsaveasC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->window)
        object_method(x->window, S("saveas"));
    return nullptr;
}
void *undoC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->editor)
        x->editor->getCodeEditor().undo();
    return nullptr;
}
void *redoC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    if (x->editor)
        x->editor->getCodeEditor().redo();
    return nullptr;
}
void *findC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    layoutFind(x, true);
    return nullptr;
}
void *findnextC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    find(x, true);
    return nullptr;
}
void *findprevC(t_jed *x, symbol *, long, t_atom *, t_atom *)
{
    find(x, false);
    return nullptr;
}

// The owner is offered every command first; a zero error with a nonzero
// result claims it.
void *dispatch(t_jed *x, symbol *s, long ac, t_atom *av, t_atom *rv)
{
    t_atom result;
    // Starts at 0, so an owner that runs the command without setting a result has not claimed it.
    atom_setlong(&result, 0);
    bool context = false;
    if (x->owner) {
        t_object *patcher = nullptr;
        // When the owner sits in a patcher, the command runs inside an event context for the top
        // patcher. The flag makes sure that the context is ended below only if it was begun here.
        if (object_obex_lookup(x->owner, S("#P"), &patcher) == KERNEL_ERR_NONE && patcher) {
            eventcontext_begin(0, 0, nullptr, jpatcher_get_toppatcher(patcher));
            context = true;
        }
    }
    bool claimed = false;
    if (x->owner && ownerHas(x->owner, s->name)) {
        const kernel_err e = object_method_typed(x->owner, s, ac, av, &result);
        claimed = e == KERNEL_ERR_NONE && atom_getlong(&result) != 0;
    }
    if (!claimed) {
        // Wipes whatever an owner that didn't claim the command left behind, so the caller doesn't
        // take it for the editor's own result.
        atom_setlong(&result, 0);
        object_handlecommand(&x->ob, s, ac, av, &result);
    }
    if (context)
        eventcontext_end();
    if (rv)
        *rv = result;
    return nullptr;
}

// The owner's answer counts only if it also sets claimed. That lets it say "disabled" with 0,
// which could otherwise not be told from having no opinion.
long updatecommandM(t_jed *x, symbol *command, long *)
{
    if (ownerHas(x->owner, "updatecommand")) {
        long claimed = 0;
        const long r = answerOf(object_method(x->owner, S("updatecommand"), command, &claimed));
        if (claimed)
            return r;
    }
    return object_commandenabled(&x->ob, command);
}

void freeM(t_jed *x) { freeEditor(x); }

// An owner freed first leaves a free editor, not a dangling pointer.
void *notifyM(t_jed *x, symbol *, symbol *msg, void *sender, void *)
{
    // Notices from other objects, and other messages from the owner, are passed over. With the
    // pointer cleared, ownerHas answers false and the hooks fall back to the editor's own
    // behaviour.
    if (msg == gensym("free") && sender && sender == x->owner)
        x->owner = nullptr;
    return nullptr;
}

// Ties a command's action to its enabling test and routes it through dispatch, which gives the
// owner its chance first. A command added without dispatch would bypass the owner.
void addCommand(t_class *c, const char *name, void *(*cmd)(t_jed *, symbol *, long, t_atom *, t_atom *),
                long (*enabler)(t_jed *, symbol *))
{
    class_addcommand(c, kiv::objsys::as_method(cmd), kiv::objsys::as_method(enabler),
                     kiv::objsys::as_method(dispatch), name);
}

template <typename F>
method M(F *f)
{
    return kiv::objsys::as_method(f);
}

void makeClass()
{
    // The defaults must be in place before the preferences are defined further down, since the
    // preference getters hand out these variables.
    s_fontname = S("Lucida Grande");
    s_fontsize = 12;
    t_class *c = class_new("jed", M(jed_new), M(freeM), sizeof(t_jed), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_obexoffset_set(c, long(offsetof(t_jed, obex)));
    class_addattr(c, attr_offset_new("dirty", S("char"), 0, nullptr, nullptr, long(offsetof(t_jed, dirty))));
    class_addattr(c, attr_offset_new("visible", S("char"), 0, nullptr, M(visibleSet), long(offsetof(t_jed, visible))));
    // Shares its storage with "visible"; the two attributes differ only in their setters.
    class_addattr(c, attr_offset_new("listwindow", S("char"), 0, nullptr, M(listwindowSet),
                                     long(offsetof(t_jed, visible))));
    class_addattr(c, attr_offset_new("filename", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_jed, filename))));
    class_addattr(c, attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, long(offsetof(t_jed, title))));
    // Read-only from outside: there is no setter, and the flags close the attribute to both code
    // and user.
    class_addattr(c, attr_offset_new("syntax", S("symbol"), attr_flag_set_opaque | attr_flag_set_opaque_user,
                                     M(syntaxGet), nullptr, long(offsetof(t_jed, syntax))));
    class_addattr(c, attribute_new("wind", S("object"), attr_flag_set_opaque | attr_flag_set_opaque_user,
                                   M(windGet), nullptr));
    class_addattr(c, attr_offset_new("scratch", S("char"), 0, nullptr, nullptr, long(offsetof(t_jed, scratch))));
    class_addattr(c, attribute_new("filepath", S("symbol"), attr_flag_set_opaque | attr_flag_set_opaque_user,
                                   M(filepathGet), nullptr));
    class_addattr(c, attribute_new("rect", S("float64"), 0, M(rectGet), M(rectSet)));
    class_addattr(c, attribute_new("windowrect", S("float64"), 0, M(windowrectGet), M(windowrectSet)));

    class_addmethod(c, M(filenameM), "filename", A_CANT, 0);
    class_addmethod(c, M(gettypelistM), "gettypelist", A_CANT, 0);
    class_addmethod(c, M(getdefextM), "getdefext", A_CANT, 0);
    class_addmethod(c, M(getdeftypeM), "getdeftype", A_CANT, 0);
    class_addmethod(c, M(getwindM), "getwind", A_CANT, 0);
    class_addmethod(c, M(getcomponentM), "getcomponent", A_CANT, 0);
    class_addmethod(c, M(visM), "vis", A_CANT, 0);
    class_addmethod(c, M(invisM), "invis", A_CANT, 0);
    class_addmethod(c, M(normalizeM), "normalize", A_CANT, 0);
    class_addmethod(c, M(settextM), "settext", A_CANT, 0);
    class_addmethod(c, M(inserttextM), "inserttext", A_CANT, 0);
    class_addmethod(c, M(gettextM), "gettext", A_CANT, 0);
    class_addmethod(c, M(getpathM), "getpath", A_CANT, 0);
    class_addmethod(c, M(okcloseM), "okclose", A_CANT, 0);
    class_addmethod(c, M(closeM), "close", A_CANT, 0);
    class_addmethod(c, M(wcloseM), "wclose", A_CANT, 0);
    class_addmethod(c, M(savetoM), "saveto", A_CANT, 0);
    class_addmethod(c, M(updatecommandM), "updatecommand", A_CANT, 0);
    class_addmethod(c, M(fontinfochangedM), "fontinfochanged", A_CANT, 0);
    class_addmethod(c, M(errorstatuschangedM), "errorstatuschanged", A_CANT, 0);
    class_addmethod(c, M(geterrorstatusM), "geterrorstatus", A_CANT, 0);
    class_addmethod(c, M(scrollM), "scroll", A_CANT, 0);
    class_addmethod(c, M(findnextM), "findnextclicked", A_CANT, 0);
    // The return key in the find bar does the same as its "next" button.
    class_addmethod(c, M(findnextM), "findreturnkeypressed", A_CANT, 0);
    class_addmethod(c, M(findprevM), "findprevclicked", A_CANT, 0);
    class_addmethod(c, M(finddoneM), "finddoneclicked", A_CANT, 0);
    for (const char *n : {"findselectallclicked", "findtextchanged", "findresults1clicked", "findresults2clicked"})
        class_addmethod(c, M(findnothingM), n, A_CANT, 0);
    class_addmethod(c, M(selectlineM), "selectline", A_CANT, 0);
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(clearerrorsM), "clearerrors", A_GIMME, 0);
    class_addmethod(c, M(seterrorM), "seterror", A_GIMME, 0);

    addCommand(c, "cut", cutC, whenSelection);
    addCommand(c, "copy", copyC, whenSelection);
    addCommand(c, "paste", pasteC, canPaste);
    addCommand(c, "clr", clrC, whenSelection);
    addCommand(c, "selectall", selectallC, always);
    addCommand(c, "windsave", windsaveC, always);
    addCommand(c, "windsaveas", windsaveasC, always);
    addCommand(c, "undo", undoC, canUndo);
    addCommand(c, "redo", redoC, canRedo);
    addCommand(c, "find", findC, always);
    addCommand(c, "findnext", findnextC, always);
    addCommand(c, "findprev", findprevC, always);

    fontpanel_clientwindow_initclass(c, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;

    preferences_define("jed_fontname", "symbol", "Text Editor Font", "font", "Font", 0, M(fontnamePrefGet),
                       M(fontnamePrefSet), PREFERENCES_FLAG_INVISIBLE);
    preferences_define("jed_fontsize", "float64", "Text Editor Font Size", nullptr, "Font", 0, M(fontsizePrefGet),
                       M(fontsizePrefSet), PREFERENCES_FLAG_INVISIBLE);
    codebox_initclass();
}

} // namespace

namespace kiv::jed {

// Puts text into UTF-8. The length comes from strlen, so a zero byte ends the text. Returns 0 on
// success and nonzero on failure, with out then left unchanged.
long utf8Text(const char *text, symbol *encoding, std::string &out)
{
    const long length = long(std::strlen(text));
    // With no encoding given, text that is valid UTF-8 is taken as such and the rest as
    // "macroman". An encoding given as "utf-8" is believed without a check.
    if (!encoding)
        encoding = charset_isvalidutf8(text, length, nullptr) ? gensym("utf-8") : gensym("macroman");
    if (encoding == gensym("utf-8")) {
        out.assign(text, size_t(length));
        return 0;
    }
    char *converted = nullptr;
    long size = 0;
    const long err = charset_convert(encoding, text, length, gensym("utf-8"), &converted, &size);
    // A converter that reports no error but gives no buffer still counts as a failure, with -1.
    if (err || !converted)
        return err ? err : -1;
    out.assign(converted, std::strlen(converted));
    sysmem_freeptr(converted);
    return 0;
}

// Casts only when the object's class is exactly this one; null or an object of another class gives
// null.
t_jed *asJed(t_object *x)
{
    return x && s_class && object_class(x) == s_class ? reinterpret_cast<t_jed *>(x) : nullptr;
}

// Turns both CR LF pairs and single CRs into one line feed each: "a\r\nb\rc" becomes "a\nb\nc".
// Line feeds already there are kept.
std::string lineFeeds(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {
constexpr char kNulSign[] = "\xE2\x90\x80"; // U+2400 SYMBOL FOR NULL
}

// Replaces each zero byte with a visible three-byte sign, because code that reads the text as a C
// string would stop at the zero. The three bytes a, 0, b become five.
std::string showNuls(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes)
        if (c == '\0')
            out += kNulSign;
        else
            out.push_back(c);
    return out;
}

// Undoes showNuls. It turns every such sign into a zero byte, including one typed by hand, which
// is why saveTo calls it only for documents that had zero bytes.
std::string restoreNuls(const std::string &utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (utf8.compare(i, 3, kNulSign) == 0) {
            out.push_back('\0');
            // Together with the loop's own step this moves past all three bytes of the sign.
            i += 2;
        } else {
            out.push_back(utf8[i]);
        }
    }
    return out;
}

// Finds the first match at or after from, ignoring case, and starts over at the top if there is
// none. In "abcabc" a search for "abc" from 1 gives 3 and from 4 gives 0. Returns -1 for an empty
// search or no match.
long findNext(const juce::String &text, const juce::String &what, long from)
{
    if (what.isEmpty())
        return -1;
    int p = text.indexOfIgnoreCase(int(std::clamp(from, 0L, long(text.length()))), what);
    if (p < 0)
        p = text.indexOfIgnoreCase(0, what);
    return p;
}

// Finds the last match that ends at or before the given position, since only the text up to there
// is searched. If there is none, or the position is 0 or less, it wraps to the last match in the
// whole text.
long findPrevious(const juce::String &text, const juce::String &what, long before)
{
    if (what.isEmpty())
        return -1;
    int p = before > 0 ? text.substring(0, int(std::min(before, long(text.length())))).lastIndexOfIgnoreCase(what)
                       : -1;
    if (p < 0)
        p = text.lastIndexOfIgnoreCase(what);
    return p;
}

} // namespace kiv::jed

extern "C" {

void jed_initclass(void)
{
    static std::once_flag once;
    // Repeated calls, from other threads too, build the class only once.
    std::call_once(once, makeClass);
}

// Only the part from the last dot counts, and case matters: "a.min.js" gives ".js", while "A.JS",
// a name without a dot and null all give the empty symbol.
symbol *jed_syntaxforfilename(const char *name)
{
    if (!name)
        return empty();
    const char *dot = std::strrchr(name, '.');
    if (!dot)
        return empty();
    for (const SyntaxRow &row : kSyntaxTable)
        if (std::strcmp(dot, row.suffix) == 0)
            return gensym(row.syntax);
    return empty();
}

// Creates an editor with its frame and, where the window class exists, a window. Returns null
// before registration, in a headless run, or when the object or its frame can't be made. Bit 0 of
// flags keeps the new editor hidden.
t_object *jed_new(t_object *owner, long flags)
{
    if (!s_class || kivapp_headless())
        return nullptr;
    auto *x = static_cast<t_jed *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    object_register(CLASS_NOBOX, symbol_unique(), x);
    object_attr_setchar(x, S("fontpanel_isfixedwidth"), 1);
    // The fields are all filled in before the frame is built: its constructor is handed this
    // object, and a failed build goes through object_free, whose cleanup reads them.
    x->owner = owner;
    x->window = nullptr;
    x->frame = nullptr;
    x->editor = nullptr;
    x->filename = empty();
    x->title = empty();
    x->path = 0;
    x->rect[0] = 0, x->rect[1] = 0, x->rect[2] = 640, x->rect[3] = 480;
    x->dirty = 0;
    x->visible = 0;
    x->scratch = 0;
    x->fontname = s_fontname;
    x->fontsize = s_fontsize;
    x->fontface = 0;
    x->errors = linklist_new();
    x->nuls = 0;
    // Attaching is what makes the owner's "free" notice reach notifyM, which then clears the
    // pointer.
    if (owner)
        object_attach_byptr_register(x, owner, CLASS_NOBOX);
    x->syntax = computeSyntax(x);
    // Keeps exceptions from leaving a function with C linkage; a failure is turned into a null
    // frame and handled below.
    try {
        x->frame = new JedFrameComponent(&x->ob);
        x->editor = x->frame->getTextEditor();
        x->frame->setSize(640, 480);
    } catch (...) {
        x->frame = nullptr;
        x->editor = nullptr;
    }
    if (!x->frame) {
        object_free(x);
        return nullptr;
    }
    // Comes before the font attributes are set, because it may swap the name for a fixed-width
    // one, and the attributes should carry the name in use.
    applyFont(x);
    object_attr_setsym(x, S("fontname"), x->fontname);
    object_attr_setfloat(x, S("fontsize"), x->fontsize);
    object_attr_setlong(x, S("fontface"), 0);
    // Without the window class the editor still works as an object with a null window, which is
    // why the methods test x->window before using it.
    if (class_findbyname(CLASS_NOBOX, S("jwind"))) {
        t_atom a;
        atom_setobj(&a, x);
        x->window = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jwind"), 1, &a));
    }
    if (!(flags & 1))
        object_method(x, S("vis"));
    return &x->ob;
}

// Opens a file in a new editor without an owner. A binary message file is turned into text first
// and other files are read as they are. The text is ready before the editor is made, so a failed
// read leaves no empty window.
void jed_openfile(const char *name, short path)
{
    if (!name || !s_class || kivapp_headless())
        return;
    t_fourcc type = 0;
    path_getkivfiletype(name, path, &type);
    // Files carry no type of their own here: a binary message file is known
    // by its bytes, whatever its name says.
    t_fourcc sniffed = 0, kivb = kTypeKivb;
    if (type != kTypeKivb && fileformat_sniff(name, path, &sniffed, &kivb, 1) && sniffed == kTypeKivb)
        type = kTypeKivb;
    t_handle h = nullptr;
    long size = 0;
    if (type == kTypeKivb) {
        void *b = binbuf_new();
        if (!b)
            return;
        if (const short err = binbuf_read(b, name, path, 1)) {
            kiv_error("%s: read failed error %d", name, int(err));
            freeobject(static_cast<t_object *>(b));
            return;
        }
        h = sysmem_newhandle(0);
        t_ptr_size n = 0;
        if (!h || binbuf_totext(b, h, &n) != 0) {
            if (h)
                sysmem_freehandle(h);
            binbuf_clear(b);
            freeobject(static_cast<t_object *>(b));
            ouchstring("Not enough memory to open %s", name);
            return;
        }
        size = long(n);
        freeobject(static_cast<t_object *>(b));
    } else if (readtohandle(name, path, &h, &size) != 0) {
        return; // the reader posted why
    }
    if (!h)
        return;
    // The reported size is held between 0 and the handle's real size, so the copy can't run past
    // the end: 10 reported for an 8-byte handle copies 8.
    std::string text(*h, size_t(std::max(0L, std::min(size, long(sysmem_handlesize(h))))));
    sysmem_freehandle(h);
    // Noted before the next step replaces the zero bytes, as afterwards there would be none to
    // find. saveTo uses the answer to decide whether to put them back.
    const bool nuls = text.find('\0') != std::string::npos;
    text = kiv::jed::showNuls(text);

    t_jed *x = kiv::jed::asJed(jed_new(nullptr, 0));
    if (!x)
        return;
    char suffix[MAX_FILENAME_CHARS] = "";
    fileformat_suffix(name, suffix);
    // A binary message file whose suffix stands for another type doesn't lend its name to the
    // document, which holds only a text form of it. Such an editor gets an untitled title and its
    // filename stays empty. Without a suffix, or with a text one, the name is kept.
    if (type != kTypeKivb || !suffix[0] || fileformat_suffixtotype(gensym(suffix)) == kTypeText)
        object_method(x, S("filename"), const_cast<char *>(name), answer(path));
    else
        object_attr_setsym(x, S("title"), jwind_nextuntitled());
    // Done while the document is still empty, so a rebuild of the view has no text to carry over.
    updateSyntax(x);
    x->nuls = nuls;
    const bool utf8 = charset_isvalidutf8(text.c_str(), long(text.size()), nullptr) != 0;
    settextM(x, text.data(), utf8 ? S("utf-8") : S("macroman"));
}

// The type chosen in the dialog isn't passed on; jed_openfile finds it out from the file itself. A
// nonzero answer from the dialog opens nothing.
void jed_open(void)
{
    char name[MAX_FILENAME_CHARS] = "";
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[] = {0x4A534F4E /* JSON */, kTypeKivb, kTypeText, 0x5A756E58 /* ZunX */, 0x6B50726A /* kPrj */,
                        0x6B5A6970 /* kZip */};
    dialog_setkey(0x6F747874); // 'otxt'
    if (open_dialog(name, &path, &type, types, short(sizeof types / sizeof types[0])) != 0)
        return;
    jed_openfile(name, path);
}

// Shows the text form of a message buffer in a new editor without an owner. The buffer isn't freed
// here and so remains the caller's, but its contents are cleared if the conversion fails.
void jed_binbuf(void *buffer)
{
    if (!buffer)
        return;
    t_handle h = sysmem_newhandle(0);
    t_ptr_size n = 0;
    if (!h || binbuf_totext(buffer, h, &n) != 0) {
        if (h)
            sysmem_freehandle(h);
        binbuf_clear(buffer);
        ouchstring("Not enough memory to show the text");
        return;
    }
    std::string text(*h, size_t(std::min<t_ptr_size>(n, sysmem_handlesize(h))));
    sysmem_freehandle(h);
    text = kiv::jed::showNuls(text);
    if (t_object *ed = jed_new(nullptr, 0))
        object_method(ed, S("settext"), text.data(), S("utf-8"));
}

} // extern "C"
