// The controller's clipboard operations and pastes. Pasted boxes land at the
// patcher's paste offset, which each paste sets to the controller's cascade
// for its own length only.
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/jpatchercontroller_internal.h"
#include "kiv/atom.h"
#include "kiv/binbuf.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/fileformat.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/jpatchline.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace kiv::ctl {

namespace {

// Typed: the untyped maker reads eight arguments whatever it is given.
t_object *newClipboard()
{
    return static_cast<t_object *>(object_new_typed(sym<"nobox">(), sym<"clipboard">(), 0, nullptr));
}

// Takes a four-letter literal only: the bound of 5 counts the terminating zero, so a shorter or
// longer literal does not compile.
constexpr t_fourcc fourcc(const char (&c)[5]) { return KIV_FOURCC(c[0], c[1], c[2], c[3]); }

// A message's answer comes back as a pointer even when the method means a number. This takes the
// number out again, so a null answer reads as 0.
long answerOf(void *r) { return long(reinterpret_cast<intptr_t>(r)); }

// Passes the selector on, because the copy implementation chooses between the plain and the
// compressed clipboard form by it.
long copyM(t_object *c, symbol *s, long ac, t_atom *av) { return jpatchercontroller_copyboxes_imp(c, s, ac, av); }

// Reads a patcher file found on the search path: a JSON file as its
// "patcher" dictionary (*dict), any other as a message buffer (*text).
// False when the file is not found or cannot be read.
bool readPatcherFile(symbol *name, t_dictionary **dict, void **text)
{
    *dict = nullptr;
    *text = nullptr;
    // Both results are null by now, so a caller that sees false has nothing to free.
    if (!name || !*name->name)
        return false;
    // The search wants a writable buffer, so the symbol's text is copied. A name of MAX_PATH_CHARS
    // characters or more is cut to fit.
    char filename[MAX_PATH_CHARS];
    snprintf(filename, sizeof filename, "%s", name->name);
    short path = 0;
    t_fourcc type = 0;
    t_fourcc types[TYPELIST_MAX];
    short ntypes = 0;
    typelist_make(types, 1, &ntypes);
    if (locatefile_extended(filename, &path, &type, types, ntypes) != 0)
        return false;
    if (type == fourcc("JSON")) {
        t_dictionary *whole = nullptr;
        if (dictionary_read(filename, path, &whole) != 0 || !whole)
            return false;
        t_object *p = nullptr;
        // The "patcher" entry belongs to the dictionary read from the file and would go with it,
        // so a clone is taken before the whole is freed. The caller owns the clone.
        if (dictionary_getdictionary(whole, sym<"patcher">(), &p) == KERNEL_ERR_NONE && p)
            *dict = dictionary_clone(reinterpret_cast<t_dictionary *>(p));
        object_free(whole);
        // A JSON file without a "patcher" entry counts as unreadable.
        return *dict != nullptr;
    }
    void *b = binbuf_new();
    if (!b)
        return false;
    // On failure the buffer is freed here and *text stays null; on success it passes to the
    // caller, who frees it with freeobject.
    if (binbuf_read(b, filename, path, type == fourcc("kivb") ? 1 : 0) != 0) {
        freeobject(static_cast<t_object *>(b));
        return false;
    }
    *text = b;
    // After true exactly one of *dict and *text is set, so callers need to test only the
    // dictionary.
    return true;
}

} // namespace

// The methods are bound with A_GIMME, so each receives the selector, an atom count and the atoms.
// The C functions below call the same implementations directly, without going through a message.
void addClipboardMethods(t_class *c)
{
    class_addmethod(c, as_method(copyM), "copy", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_cutboxes_imp), "cut", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_paste_imp), "paste", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_pastereplace_imp), "pastereplace", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_replace_imp), "replace", A_GIMME, 0);
    class_addmethod(c, as_method(jpatchercontroller_duplicate_imp), "duplicate", A_GIMME, 0);
}

} // namespace kiv::ctl

using namespace kiv::ctl;

extern "C" {

// Builds a new dictionary from the named boxes and the cords the patcher reports for them. The
// caller owns *d and frees it. *d is cleared before the other checks, so it is null whenever the
// answer is -1.
long jpatchercontroller_copytodictionary(t_object *controller, long count, t_atom *boxes, t_dictionary **d)
{
    t_jpatchercontroller *x = asController(controller);
    if (d)
        *d = nullptr;
    if (!x || !d)
        return -1;
    // Atoms that name no box drop out here. If none is left, the call fails before a dictionary is
    // made.
    std::vector<t_object *> listed = boxesNamed(x, count, boxes);
    if (listed.empty())
        return -1;
    std::vector<t_atom> bx = boxAtoms(listed);
    t_dictionary *out = dictionary_new();
    if (!out)
        return -1;
    jpatcher_appendboxestodictionary(x->patcher, out, long(bx.size()), bx.data());
    long n = 0;
    t_atom *cords = nullptr;
    // The query allocates the cord array, so it is freed here even when it holds no cords. If the
    // query fails, the copy still succeeds with the boxes alone.
    if (jpatcher_getfullyconnectedlines(x->patcher, long(bx.size()), bx.data(), &n, &cords) == 0 && cords) {
        if (n > 0)
            jpatcher_appendlinestodictionary(x->patcher, out, n, cords);
        sysmem_freeptr(cords);
    }
    *d = out;
    return 0;
}

long jpatchercontroller_copyboxes_imp(t_object *controller, symbol *s, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv)
        return -1;
    // A copy restarts the cascade. As each paste adds 15 before it uses the value, the pastes
    // after a copy get the offsets 15, 30, 45 on both axes. The reset stands even if the copy then
    // fails.
    x->cascade[0] = x->cascade[1] = 0;
    t_dictionary *d = nullptr;
    if (jpatchercontroller_copytodictionary(controller, argc, argv, &d) != 0 || !d)
        return -1;
    jpatcher_appendappversiontodictionary(d);
    // Stays -1 when no clipboard object can be made; otherwise the clipboard's own answer replaces
    // it.
    long r = -1;
    if (t_object *clip = newClipboard()) {
        if (s == sym<"copycompressed">())
            r = answerOf(object_method(clip, sym<"fromdictionary_compress">(), d, reinterpret_cast<void *>(1)));
        else
            r = answerOf(object_method(clip, sym<"fromdictionary">(), d));
        object_free(clip);
    }
    // The dictionary was made for this call, so it is freed whether or not the clipboard took it.
    object_free(d);
    return r;
}

// Turns the compressed argument into the selector that the implementation tests.
long jpatchercontroller_copyboxes(t_object *controller, long count, t_atom *boxes, long compressed)
{
    return jpatchercontroller_copyboxes_imp(controller, compressed ? sym<"copycompressed">() : sym<"copy">(), count,
                                            boxes);
}

// The boxes are copied while they still exist and removed afterwards, all in one "cut"
// transaction. The answer is that of the removal. Through the copy, a cut also restarts the paste
// cascade.
long jpatchercontroller_cutboxes_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv)
        return -1;
    jpatchercontroller_begintransaction_command(controller, sym<"cut">());
    jpatchercontroller_copyboxes(controller, argc, argv, 0);
    long r = jpatchercontroller_removeobjects(controller, argc, argv);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_cutboxes(t_object *controller, long count, t_atom *boxes)
{
    return jpatchercontroller_cutboxes_imp(controller, sym<"cut">(), count, boxes);
}

long jpatchercontroller_paste_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    // The flags are read from the first atom only when it is an integer; a bare "paste" message
    // runs with flags 0.
    long flags = argc > 0 && argv && atom_gettype(argv) == A_LONG ? long(atom_getlong(argv)) : 0;
    jpatchercontroller_begintransaction_command(controller, sym<"paste">());
    t_object *clip = newClipboard();
    if (!clip) {
        // The transaction is already open at this point, so this early exit has to close it too.
        jpatchercontroller_endtransaction(controller);
        return -1;
    }
    // The step is taken on every paste that gets a clipboard object, also when disableoffset keeps
    // the cascade from being used. After a copy, a pasteat followed by a plain paste therefore
    // gives the plain paste the offset 30, 30.
    x->cascade[0] += 15;
    x->cascade[1] += 15;
    long r = -1;
    // The dictionary form is asked for first, and the message buffer is tried only when there is
    // none. If the clipboard has neither, the answer stays -1.
    if (answerOf(object_method(clip, sym<"hasdatatype">(), reinterpret_cast<void *>(4)))) {
        t_dictionary *d = nullptr;
        r = answerOf(object_method(clip, sym<"todictionary">(), &d));
        if (d) {
            jpatchercontroller_pastefromdictionary(controller, d, flags);
            object_free(d);
        }
    } else if (answerOf(object_method(clip, sym<"hasdatatype">(), reinterpret_cast<void *>(2)))) {
        void *b = binbuf_new();
        long wrap = 0;
        if (b) {
            // The clipboard fills in wrap along with the buffer, and the paste needs both.
            r = answerOf(object_method(clip, sym<"tobinbuf">(), b, &wrap));
            if (r == 0)
                jpatchercontroller_pastefrombinbuf(controller, b, wrap, flags);
            freeobject(static_cast<t_object *>(b));
        }
    }
    object_free(clip);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_paste(t_object *controller)
{
    t_atom f;
    // The implementation takes its flags from an integer atom, so the fixed flags of a plain paste
    // are packed into one.
    atom_setlong(&f, 0x53);
    return jpatchercontroller_paste_imp(controller, sym<"paste">(), 1, &f);
}

long jpatchercontroller_pasteat(t_object *controller, double px, double py)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return -1;
    // The position must be set before the paste, and disableoffset must be on during it. Otherwise
    // the paste would replace px, py with the cascade.
    jpatcher_setoffset(x->patcher, px, py);
    t_atom_long saved = x->disableoffset;
    x->disableoffset = 1;
    t_atom f;
    atom_setlong(&f, 0x17);
    long r = jpatchercontroller_paste_imp(controller, sym<"paste">(), 1, &f);
    // The former value is put back instead of 0, so a caller that had already switched the offset
    // off keeps it off.
    x->disableoffset = saved;
    // With disableoffset on, the inner paste does not clear the offset, so it is cleared here.
    jpatcher_setoffset(x->patcher, 0, 0);
    return r;
}

// Pastes into the patcher in a transaction of its own, which nests in one the caller has open. The
// dictionary stays the caller's.
long jpatchercontroller_pastefromdictionary(t_object *controller, t_dictionary *d, long flags)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !d)
        return -1;
    jpatchercontroller_begintransaction(controller, "pastefromdictionary");
    // When disableoffset is set, the caller has placed the offset and also clears it; this
    // function then leaves it alone at both ends.
    if (!x->disableoffset)
        jpatcher_setoffset(x->patcher, x->cascade[0], x->cascade[1]);
    // The order matters: the log of new objects opens before the paste and closes only after the
    // new objects are processed with the caller's flags.
    jpatcher_beginlognewobjects(x->patcher);
    long r = jpatcher_pastefromdictionary(x->patcher, d);
    jpatchercontroller_processnewobjects(controller, top(x), x->view, flags);
    jpatcher_endlognewobjects(x->patcher);
    jpatchercontroller_endtransaction(controller);
    if (!x->disableoffset)
        jpatcher_setoffset(x->patcher, 0, 0);
    return r;
}

// Follows the same steps as the dictionary paste for a message buffer, which stays the caller's.
// It answers 0 whenever the controller and the buffer are given.
long jpatchercontroller_pastefrombinbuf(t_object *controller, void *binbuf, long wrap, long flags)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !binbuf)
        return -1;
    jpatchercontroller_begintransaction(controller, "pastefrombinbuf");
    if (!x->disableoffset)
        jpatcher_setoffset(x->patcher, x->cascade[0], x->cascade[1]);
    jpatcher_beginlognewobjects(x->patcher);
    jpatcher_pastefrombinbuf(x->patcher, binbuf, wrap);
    jpatchercontroller_processnewobjects(controller, top(x), x->view, flags);
    jpatcher_endlognewobjects(x->patcher);
    jpatchercontroller_endtransaction(controller);
    if (!x->disableoffset)
        jpatcher_setoffset(x->patcher, 0, 0);
    return 0;
}

// Works like pasteat with a file in place of the clipboard, and without stepping the cascade. The
// flags 23 equal pasteat's 0x17. The answer is null in all cases.
void *jpatchercontroller_pastefileat(t_object *controller, symbol *name, long, double px, double py)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x)
        return nullptr;
    jpatcher_setoffset(x->patcher, px, py);
    t_atom_long saved = x->disableoffset;
    x->disableoffset = 1;
    t_dictionary *d = nullptr;
    void *text = nullptr;
    // An unreadable file pastes nothing, but the offset and disableoffset are still put back
    // below.
    if (readPatcherFile(name, &d, &text)) {
        if (d) {
            jpatchercontroller_pastefromdictionary(controller, d, 23);
            object_free(d);
        } else {
            jpatchercontroller_pastefrombinbuf(controller, text, 1, 23);
            freeobject(static_cast<t_object *>(text));
        }
    }
    x->disableoffset = saved;
    jpatcher_setoffset(x->patcher, 0, 0);
    return nullptr;
}

void jpatchercontroller_pastefileintoobject(t_object *controller, t_object *object, symbol *name, long ignored)
{
    if (!asController(controller) || !object)
        return;
    // Asks for subpatchers 0, 1, 2 and so on, and stops at the first answer that is not a patcher.
    // A subpatcher without a controller is passed over and the count goes on.
    for (long i = 0;; ++i) {
        auto *sub = static_cast<t_object *>(object_method(object, sym<"subpatcher">(), reinterpret_cast<void *>(i),
                                                          nullptr));
        if (!sub || object_classname(sub) != sym<"jpatcher">())
            break;
        if (t_object *c = reinterpret_cast<t_jpatcher *>(sub)->controller)
            jpatchercontroller_pastefileat(c, name, ignored, 0, 0);
    }
}

// Answers 0 in every case, so the answer does not tell whether the file was found.
long jpatchercontroller_replaceboxeswithfile(t_object *controller, symbol **name, long count, t_atom *boxes,
                                             long flags)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || !name)
        return 0;
    t_dictionary *d = nullptr;
    void *text = nullptr;
    if (!readPatcherFile(*name, &d, &text))
        return 0;
    if (d) {
        jpatchercontroller_replaceboxes(controller, d, count, boxes, flags);
        object_free(d);
        return 0;
    }
    // The outer transaction joins the paste and the removal, so they are undone together.
    jpatchercontroller_begintransaction(controller, "replaceboxeswithfile");
    jpatchercontroller_pastefrombinbuf(controller, text, 1, flags);
    jpatchercontroller_removeobjects(controller, count, boxes);
    jpatchercontroller_endtransaction(controller);
    freeobject(static_cast<t_object *>(text));
    return 0;
}

// Replaces the named boxes with the clipboard's dictionary. Unlike paste, it makes no use of the
// message buffer form and leaves the cascade as it is.
long jpatchercontroller_pastereplace_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv)
        return -1;
    jpatchercontroller_begintransaction_command(controller, sym<"pastereplace">());
    t_object *clip = newClipboard();
    if (!clip) {
        jpatchercontroller_endtransaction(controller);
        return -1;
    }
    t_dictionary *d = nullptr;
    long r = answerOf(object_method(clip, sym<"todictionary">(), &d));
    if (r == 0 && d)
        r = jpatchercontroller_replaceboxes(controller, d, argc, argv, 0x12);
    // Freed apart from the test above, so a dictionary that came with an error answer is released
    // too.
    if (d)
        object_free(d);
    object_free(clip);
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_pastereplaceboxes(t_object *controller, long count, t_atom *boxes)
{
    return jpatchercontroller_pastereplace_imp(controller, sym<"pastereplace">(), count, boxes);
}

// Copies and pastes through a private dictionary, so neither the clipboard nor the cascade
// changes.
long jpatchercontroller_duplicate_imp(t_object *controller, symbol *, long argc, t_atom *argv)
{
    t_jpatchercontroller *x = asController(controller);
    if (!x || argc < 1 || !argv)
        return -1;
    jpatchercontroller_begintransaction_command(controller, sym<"dup">());
    t_dictionary *d = nullptr;
    long r = jpatchercontroller_copytodictionary(controller, argc, argv, &d);
    if (d) {
        t_atom_long saved = x->disableoffset;
        // Without this the paste would put the cascade in place of the fixed step. After three
        // pastes the cascade is 45, 45, yet a duplicate still uses 15, 15.
        x->disableoffset = 1;
        // If the offset was already switched off, the caller's own offset is used in place of 15,
        // 15.
        if (!saved)
            jpatcher_setoffset(x->patcher, 15, 15);
        r = jpatchercontroller_pastefromdictionary(controller, d, 17);
        jpatcher_setoffset(x->patcher, 0, 0);
        x->disableoffset = saved;
        object_free(d);
    }
    jpatchercontroller_endtransaction(controller);
    return r;
}

long jpatchercontroller_duplicateboxes(t_object *controller, long count, t_atom *boxes)
{
    return jpatchercontroller_duplicate_imp(controller, sym<"duplicate">(), count, boxes);
}

} // extern "C"
