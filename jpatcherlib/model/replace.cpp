// Replacing boxes by a described box, evaluating text-format descriptions,
// and the patcher's ties to its file.
#include "kiv/jpatcherreplace.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/binbuf.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherload.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherscript.h"
#include "kiv/jpatcherwrite.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/patchercompanions.h"
#include "kiv/patcheriter.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/jbox_private.h"

using kiv::box::asPatcher;
using kiv::box::sym;

namespace {

// A null pointer gives false, so callers can pass the result of atom_getobj straight in.
bool isDictionary(t_object *o) { return o && object_classname(o) == sym<"dictionary">(); }

// Stores x, y, width and height in that order, the order rectSize reads them back in. The old
// entry goes first, so the key ends up with just the new four values. The other put helpers follow
// the same delete-then-append pattern, which lets replaceOne reuse one template for several boxes.
void putRect(t_dictionary *d, symbol *key, double x, double y, double w, double h)
{
    t_atom r[4];
    atom_setfloat(r, x);
    atom_setfloat(r + 1, y);
    atom_setfloat(r + 2, w);
    atom_setfloat(r + 3, h);
    dictionary_deleteentry(d, key);
    dictionary_appendatoms(d, key, 4, r);
}

void putPoint(t_dictionary *d, symbol *key, double x, double y)
{
    t_atom r[2];
    atom_setfloat(r, x);
    atom_setfloat(r + 1, y);
    dictionary_deleteentry(d, key);
    dictionary_appendatoms(d, key, 2, r);
}

void putLong(t_dictionary *d, symbol *key, t_atom_long v)
{
    dictionary_deleteentry(d, key);
    dictionary_appendlong(d, key, v);
}

void putSym(t_dictionary *d, symbol *key, symbol *v)
{
    dictionary_deleteentry(d, key);
    dictionary_appendsym(d, key, v);
}

// Width and height of a rect entry of the template; 0, 0 when absent.
void rectSize(t_dictionary *d, symbol *key, double *w, double *h)
{
    *w = *h = 0;
    // An entry with fewer than four atoms counts as absent. Callers treat a zero width or height
    // as "the template gives no size", so no separate flag is needed.
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) == KERNEL_ERR_NONE && ac >= 4 && av) {
        *w = atom_getfloat(av + 2);
        *h = atom_getfloat(av + 3);
    }
}

// A null symbol and the empty symbol both mean "not set", so neither overwrites an entry of the
// template.
bool emptySym(symbol *s) { return !s || !*s->name; }

// One box replaced by the template (which is changed to describe it).
void replaceOne(t_object *patcher, t_dictionary *whole, t_dictionary *tmpl, t_object *old, bool keep, double w,
                double h, double pw, double ph)
{
    // The steps depend on their order: everything needed from the old box is read while it is
    // still in the patcher, then it is removed, and only then is the description pasted. The sizes
    // come in as arguments because the template's own rect entries are rewritten here for each
    // box.
    t_jpatcher *x = asPatcher(patcher);
    // 1. The cords joining the box to others, as cord descriptions.
    long ncords = 0;
    t_atom *cords = nullptr;
    t_atom oldAtom;
    atom_setobj(&oldAtom, old);
    // The query takes an array of atoms, so the single box is wrapped in one atom. The array it
    // hands back belongs to this function and is freed as soon as the cords have been turned into
    // descriptions.
    jpatcher_getsemiconnectedlines(patcher, 1, &oldAtom, &ncords, &cords);
    t_atom *lines = nullptr;
    if (ncords > 0 && cords)
        jpatcher_linestodictionaries(patcher, ncords, cords, &lines);
    if (cords)
        sysmem_freeptr(cords);

    // 2. What the old box was.
    t_rect pr{}, prr{};
    // Both rects are taken now, since only their x and y survive: the replacement keeps the old
    // place but takes its size from the template.
    jbox_get_patching_rect(old, &pr);
    jbox_get_presentation_rect(old, &prr);
    bool inPresentation = jbox_get_presentation(old) != 0;
    t_object *after = nullptr;
    // The neighbour that follows in the box list marks the old box's place in the order. In a list
    // of three boxes, index 1 gives the box at index 2 as neighbour, while index 2 is the last and
    // leaves it null.
    t_atom_long at = linklist_objptr2index(x->boxlist, old);
    if (at >= 0 && at + 1 < linklist_getsize(x->boxlist))
        after = static_cast<t_object *>(linklist_getindex(x->boxlist, at + 1));

    // 3. Identity.
    putSym(tmpl, sym<"id">(), jbox_get_id(old));
    // The script replace verb clears the old box's name before it gets here. This test then leaves
    // the varname of the description as it is.
    symbol *name = jbox_get_varname(old);
    if (!emptySym(name))
        putSym(tmpl, sym<"varname">(), name);
    // These properties move from the old box only when the caller asked for it with the integer
    // flag of jpatcher_replace. Otherwise the template's own values stand.
    if (keep) {
        const char *annotation = jbox_get_annotation(old);
        if (annotation && *annotation) {
            dictionary_deleteentry(tmpl, sym<"annotation">());
            dictionary_appendstring(tmpl, sym<"annotation">(), annotation);
        }
        symbol *hint = jbox_get_hint(old);
        if (!emptySym(hint))
            putSym(tmpl, sym<"hint">(), hint);
        putLong(tmpl, sym<"background">(), jbox_get_background(old));
        putLong(tmpl, sym<"hidden">(), jbox_get_hidden(old));
        putLong(tmpl, sym<"ignoreclick">(), jbox_get_ignoreclick(old));
    }

    // 4. Position, with the template's size when it has one.
    if (w == 0 || h == 0) {
        // Without a usable size only a position is written. The rect is deleted so that the two
        // keys cannot both describe the place of the new box.
        dictionary_deleteentry(tmpl, sym<"patching_rect">());
        putPoint(tmpl, sym<"patching_position">(), pr.x, pr.y);
    } else {
        dictionary_deleteentry(tmpl, sym<"patching_position">());
        // With an old box at 100, 50 and a template of 80 by 22 the entry becomes 100 50 80 22.
        putRect(tmpl, sym<"patching_rect">(), pr.x, pr.y, w, h);
    }

    // 5. Presentation.
    if (inPresentation) {
        // The presentation size falls back to the patching size as a pair. A template with 60 by 0
        // for presentation and 80 by 22 for patching gives 80 by 22, not a mix of the two. If that
        // pair has a zero as well, only a position is written.
        double rw = pw, rh = ph;
        if (pw == 0 || ph == 0)
            rw = w, rh = h;
        if (rw == 0 || rh == 0) {
            dictionary_deleteentry(tmpl, sym<"presentation_rect">());
            putPoint(tmpl, sym<"presentation_position">(), prr.x, prr.y);
        } else {
            dictionary_deleteentry(tmpl, sym<"presentation_position">());
            putRect(tmpl, sym<"presentation_rect">(), prr.x, prr.y, rw, rh);
        }
        putLong(tmpl, sym<"presentation">(), 1);
    } else {
        dictionary_deleteentry(tmpl, sym<"presentation">());
        dictionary_deleteentry(tmpl, sym<"presentation_rect">());
    }

    // 6. Drawing order.
    dictionary_deleteentry(tmpl, sym<"orderbefore">());
    // Both order keys are cleared because just one is set below, and the template may still carry
    // the other from the box replaced before this one.
    dictionary_deleteentry(tmpl, sym<"orderfront">());
    if (after && jbox_get_id(after))
        putSym(tmpl, sym<"orderbefore">(), jbox_get_id(after));
    else
        putLong(tmpl, sym<"orderfront">(), 1);

    // 7. The old box leaves now (its id becomes free) and is freed later:
    // the replacement may have been asked for from inside the box itself.
    jpatcher_removebox_later(patcher, old);

    // 8. The described box, with the old box's cords.
    dictionary_deleteentry(whole, sym<"lines">());
    // The array stays null when the box had no cords or no descriptions were made. The paste then
    // goes ahead without a lines entry.
    if (lines) {
        // The cord descriptions go to the dictionary, which owns them now.
        std::vector<t_atom> kept;
        // An entry without an object is left out, so the dictionary receives only real cord
        // descriptions.
        for (long i = 0; i < ncords; ++i)
            if (atom_getobj(lines + i))
                kept.push_back(lines[i]);
        if (!kept.empty())
            dictionary_appendatoms(whole, sym<"lines">(), long(kept.size()), kept.data());
        // This frees the array of atoms alone. The descriptions the atoms point to live on in the
        // dictionary.
        sysmem_freeptr(lines);
    }
    jpatcher_pastefromdictionary(patcher, whole);
    // The same dictionary serves the next box in the caller's loop, so this box's cords must not
    // stay in it.
    dictionary_deleteentry(whole, sym<"lines">());
}

// Removes the last suffix when it maps to the given file type. With anyPatcherSuffix a suffix of
// type JSON or TEXT goes too. A name without a dot, or with its last dot in front as in ".abc",
// comes back unchanged.
std::string stripSuffix(const std::string &name, t_fourcc type, bool anyPatcherSuffix)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name;
    symbol *suffix = gensym(name.c_str() + dot);
    t_fourcc t = fileformat_suffixtotype(suffix);
    // An unknown suffix gives type 0 and is kept, even when the wanted type is 0 as well. So "a.b"
    // keeps its ".b" unless that suffix is registered with a matching type.
    if (t && (t == type || (anyPatcherSuffix && (t == KIV_FOURCC('J', 'S', 'O', 'N') ||
                                                   t == KIV_FOURCC('T', 'E', 'X', 'T')))))
        return name.substr(0, dot);
    return name;
}

} // namespace

extern "C" {

// Expects a dictionary, an optional integer flag and then the boxes to replace. The first element
// of the dictionary's "boxes" entry is the template for all of them. The caller keeps ownership of
// the dictionary, but its contents are changed. Returns -1 for bad arguments, an error code for a
// dictionary of the wrong shape, and otherwise 0, even when no box was found.
long jpatcher_replace(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || argc < 2 || !argv || argv[0].a_type != A_OBJ || !isDictionary(static_cast<t_object *>(atom_getobj(argv))))
        return -1;
    auto *whole = static_cast<t_dictionary *>(atom_getobj(argv));
    long nboxes = 0;
    t_atom *boxes = nullptr;
    kernel_err err = dictionary_getatoms(whole, sym<"boxes">(), &nboxes, &boxes);
    if (err != KERNEL_ERR_NONE)
        return err;
    if (nboxes < 1 || !boxes || boxes[0].a_type != A_OBJ)
        return KERNEL_ERR_GENERIC;
    auto *element = static_cast<t_dictionary *>(atom_getobj(boxes));
    t_object *inner = nullptr;
    if (!isDictionary(&element->d_obj))
        return KERNEL_ERR_GENERIC;
    err = dictionary_getdictionary(element, sym<"box">(), &inner);
    if (err != KERNEL_ERR_NONE)
        return err;
    if (!isDictionary(inner))
        return KERNEL_ERR_GENERIC;
    auto *tmpl = reinterpret_cast<t_dictionary *>(inner);
    double w, h, pw, ph;
    // The sizes are read once, before the loop. replaceOne writes position entries over these keys
    // and deletes the rects in some cases, so a later read would no longer show what the template
    // asked for.
    rectSize(tmpl, sym<"patching_rect">(), &w, &h);
    rectSize(tmpl, sym<"presentation_rect">(), &pw, &ph);

    long i = 1;
    bool keep = false;
    // An integer right after the dictionary is the keep flag and never a box. In "dictionary 1 a
    // b" the boxes start at index 2, and in "dictionary a b" they start at index 1 with keep off.
    if (argv[1].a_type == A_LONG) {
        keep = atom_getlong(argv + 1) != 0;
        ++i;
    }
    // Look every box up first: replacing one changes the list.
    std::vector<t_object *> olds;
    for (; i < argc; ++i) {
        t_object *b = jpatcher_boxfromatom(patcher, argv + i);
        if (b && x->boxlist && linklist_objptr2index(x->boxlist, b) >= 0)
            olds.push_back(b);
    }
    // Membership is tested again before each replacement. A box listed twice has already left the
    // list by its second turn, and is skipped instead of being replaced again.
    for (t_object *old : olds)
        if (linklist_objptr2index(x->boxlist, old) >= 0)
            replaceOne(patcher, whole, tmpl, old, keep, w, h, pw, ph);
    return 0;
}

// Evaluates a description in text format with the patcher bound to the symbols the text may
// address. The default path, the font state and the legacy line count are global or shared, so
// they are set up before the evaluation and put back or reset after it. The result is 0 in every
// case.
long jpatcher_pastefrombinbuf(t_object *patcher, void *binbuf, long intothis)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !binbuf)
        return 0;
    short savedPath = path_getdefault();
    short savedRecursive = path_getdefaultrecursive();
    // While the text runs, the patcher's own folder is the default one. Both saved values return
    // at the end, so code that runs later sees the path it had before.
    path_setdefault(short(x->pathid), 0);
    // Argument markers evaluate to themselves.
    t_atom args[10];
    for (int i = 0; i < 10; ++i) {
        char m[3] = {'#', char('0' + i), 0};
        // For i = 3 this makes the symbol "#3", so a "#3" in the text comes out as "#3" again.
        atom_setsym(args + i, gensym(m));
    }
    symbol *poundP = sym<"#P">();
    sym<"patcher">()->thing = patcher;
    poundP->thing = patcher;
    if (x->fontstate)
        x->fontstate->fontnum = -1;
    // The count is reset on both sides of the evaluation, so it covers this text alone and leaves
    // nothing behind for the next one.
    x->legacylinecount = 0;
    if (intothis) {
        // This third binding exists only when the text is to go into this patcher, and it is taken
        // away right after the evaluation.
        symbol *po = sym<"#PO">();
        po->thing = patcher;
        binbuf_eval(binbuf, 10, args, nullptr);
        po->thing = nullptr;
    } else {
        binbuf_eval(binbuf, 10, args, nullptr);
    }
    poundP->thing = nullptr;
    // A patcher freed meanwhile must not stay bound.
    if (sym<"patcher">()->thing == patcher && x->freed)
        sym<"patcher">()->thing = nullptr;
    if (x->fontstate)
        x->fontstate->fontnum = -1;
    x->legacylinecount = 0;
    path_setdefault(savedPath, savedRecursive);
    return 0;
}

// Connects two boxes with the first four arguments and gives the cord its bends from the rest,
// taken as x and y pairs.
void jpatcher_fasten(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || argc < 4 || !argv)
        return;
    // Clearing the field first makes it a signal: if it is set after the connect call, it holds
    // the cord just made and not one from earlier.
    x->lastline = nullptr;
    if (jpatcher_connect(patcher, sym<"connect">(), 4, argv) != 0 || !x->lastline)
        return;
    // Clearing the lowest bit drops a lone last number. Nine arguments leave five after the
    // connection, and four of them are used as two points.
    long n = (argc - 4) & ~1L;
    if (n <= 0)
        return;
    std::vector<t_atom> mids(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        atom_setfloat(&mids[size_t(i)], double(atom_getlong(argv + 4 + i)));
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    dictionary_appendatoms(d, sym<"midpoints">(), n, mids.data());
    jpatchline_applydictionary(reinterpret_cast<t_jpatchline *>(x->lastline), d);
    // The dictionary only carries the points to the cord, so it is freed here once they have been
    // applied.
    object_free(d);
}

// Hands the save to the saver object of a patcher. Returns 0 only if that object reports through
// its second argument that it saved, and -1 in all other cases.
long jpatcher_saveto(t_object *patcher, t_object *view, const char *filename, short, long flags)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return -1;
    x->saveview = nullptr;
    t_jpatcher *target = x;
    // With the lowest flag bit set, a patcher with path ID 0 passes the save up to its parents.
    // The climb stops at the first one that has a path ID or sits in no box.
    if ((flags & 1) && x->pathid == 0) {
        while (target && target->pathid == 0 && target->box)
            target = asPatcher(jpatcher_get_parentpatcher(&target->ob));
        if (!target)
            target = x;
    }
    // The view belongs to the patcher it was passed with, so it is remembered only when the save
    // was not moved to a parent.
    if (target == x)
        x->saveview = view;
    if (target->saver) {
        long saved = 0;
        object_method(target->saver, sym<"goandsave">(), target, &saved);
        if (saved)
            return 0;
    }
    // This application writes no patcher content: a save that wrote an empty
    // text would destroy the file, so none is touched.
    post("jpatcher_saveto: saving is not available in this application (%s not written)",
         filename && *filename ? filename : "file");
    return -1;
}

// Sets the patcher's name, path and watched file together, then tells listeners that path and
// title changed. The name is the file name without its suffix, while the full name with suffix is
// kept in a second field.
void jpatcher_filename(t_object *patcher, const char *filename, short path)
{
    t_jpatcher *x = asPatcher(patcher);
    // No name: nothing to name the patcher after (a document made in memory).
    if (!x || !filename || !*filename)
        return;
    // Names are cut to 511 bytes before anything is derived from them, so name, file name and
    // watcher key agree with each other.
    std::string full(filename, strnlen(filename, 511));
    std::string name = stripSuffix(full, jpatcher_filetype(patcher), false);
    x->pathid = path;
    // A converted patcher may carry two suffixes, so a second pass also strips a JSON or TEXT one.
    // Its file name goes to originalfilename, and filename is left untouched.
    if (x->converted) {
        name = stripSuffix(name, jpatcher_filetype(patcher), true);
        x->name = gensym(name.c_str());
        x->originalfilename = gensym(full.c_str());
    } else {
        x->name = gensym(name.c_str());
        x->filename = gensym(full.c_str());
    }
    // One watcher per file: a watcher of another file goes; folders of the
    // search path (IDs with the top bit) are watched.
    if (x->filewatcher && filewatcherclient_getkey(x->filewatcher) != filewatchermanager_key(path, full.c_str())) {
        // The field is emptied before the object is freed, so code that runs during the free does
        // not find a watcher that is going away.
        t_object *old = x->filewatcher;
        x->filewatcher = nullptr;
        object_free(old);
    }
    // The short is widened with its sign, but bit 15 stays set, so negative path IDs pass this
    // test.
    if (!x->filewatcher && (path & 0x8000))
        x->filewatcher = filewatcherclient_new(patcher, path, full.c_str());
    filewatcherclient_start(x->filewatcher);
    jpatcher_patchernotify(patcher, sym<"filepath">());
    jpatcher_patchernotify(patcher, sym<"title">());
}

// Gives the four-character type code of the patcher as a symbol. A patcher with no class
// namespace, or with "box", is JSON.
symbol *jpatcher_getfiletype(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    symbol *ns = x && x->classnamespace && *x->classnamespace->name ? x->classnamespace : sym<"box">();
    if (ns == sym<"box">())
        return sym<"JSON">();
    const char *t = ns->name;
    // The code is the fifth character as it stands, then the first three in capitals, with spaces
    // for those that are lacking. A namespace "patch" gives "hPAT", and "ab" gives a space, "AB"
    // and a space.
    size_t n = std::strlen(t);
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    char code[5] = {n > 4 ? t[4] : ' ', n > 0 ? up(t[0]) : ' ', n > 1 ? up(t[1]) : ' ', n > 2 ? up(t[2]) : ' ', 0};
    return gensym(code);
}

// The type starts at 0, so a symbol that the conversion does not fill in reads as "no type", which
// stripSuffix never matches.
t_fourcc jpatcher_filetype(t_object *patcher)
{
    t_fourcc type = 0;
    fileformat_symtofiletype(jpatcher_getfiletype(patcher), &type);
    return type;
}

// Writes the description of a single box to a file in the given folder. Refused names and a failed
// allocation give -1, and otherwise the result of the write is returned.
long jpatcher_writeprototype(t_object *patcher, t_object *box, t_object *, const char *name, short path)
{
    if (!asPatcher(patcher) || !box || !name || !*name)
        return -1;
    // A name, not a path: the file stays in the folder it is written to.
    if (std::strchr(name, '/') || std::strchr(name, '\\') || !std::strcmp(name, "..") || !std::strcmp(name, "."))
        return -1;
    t_dictionary *d = dictionary_new();
    if (!d)
        return -1;
    t_atom a;
    atom_setobj(&a, box);
    jpatcher_appendboxestodictionary(patcher, d, 1, &a);
    // No image surface exists without the graphics subsystem, so no
    // "preview_image" is written.
    std::string file = std::string(name) + ".kivproto";
    long err = long(dictionary_write(d, file.c_str(), path));
    object_free(d);
    return err;
}

void jpatcher_dopupdate(symbol *classname)
{
    if (!classname)
        return;
    // The check is started once before the walk, so it covers the updates of all patchers
    // together.
    loader_startrecursecheck();
    patcher_eachdo(
        [](t_object *p, void *arg) -> long {
            // The callback captures nothing, as a plain function pointer requires, so the class
            // name travels through the argument pointer.
            jpatcher_classupdate(p, static_cast<symbol *>(arg));
            return 0;
        },
        classname);
}

} // extern "C"
