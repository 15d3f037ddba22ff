// The patcher class's messages that have no other home in the model: they
// are registered here after the ones kept beside lookup and traversal.
#include "kiv/dependencylist.h"
#include "kiv/jpatchermethods.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/jpatcherscript.h"
#include "kiv/jpatcherviews.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/pcontrol.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/jpatcher_notify_private.h"
#include "jpatcherlib/model/obtrusive_entries.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

using kiv::box::asPatcher;

namespace {

// The cast drops the handler's signature, so the compiler cannot check it against the type list
// beside it in the class table. Whoever changes a handler's parameters must change its table entry
// to match.
template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

symbol *symOf(const char *s) { return gensym(s); }

// Views count from 0. A null patcher, a patcher with no view list and an index past either end all
// give null, so callers test the result and nothing else.
t_object *nthView(t_jpatcher *x, long n)
{
    if (!x || !x->viewlist || n < 0 || n >= linklist_getsize(x->viewlist))
        return nullptr;
    return static_cast<t_object *>(linklist_getindex(x->viewlist, n));
}

using kiv::patcher::viewsOf;

void patcherNotify(t_jpatcher *x, symbol *message)
{
    if (x && message)
        jpatcher_patchernotify(&x->ob, message);
}

// Showing: headless no view is made, and the views there are hear "vis".
void visStep(t_jpatcher *x) { jpatcher_vis_imp(&x->ob, 1); }

// The method is looked up before it is called, and a view counts as framed when the call returns
// something other than null.
bool hasFrame(t_object *view)
{
    return object_getmethod(view, sym<"getframecomponent">()) && object_method(view, sym<"getframecomponent">());
}

// The first view with a frame, here or in the nearest enclosing patcher;
// *owner receives the patcher it belongs to.
t_object *windowView(t_jpatcher *x, t_jpatcher **owner)
{
    // The patcher's own views are tried first, then those of its parent, and so on outwards;
    // within one patcher the first framed view wins. When none is found *owner is left as it was,
    // so callers must go by the returned view.
    for (t_jpatcher *p = x; p; p = asPatcher(jpatcher_get_parentpatcher(&p->ob))) {
        for (t_object *v : viewsOf(p))
            if (hasFrame(v)) {
                *owner = p;
                return v;
            }
    }
    return nullptr;
}

// An error shown inside the patcher's window (a view with a frame here or in
// an enclosing patcher); a text already shown is not added again. Without a
// window it is posted as an ordinary error. An error with an owner is kept in
// the list even then: the owner waits for "errordismissed" (a silenced
// patcher runs again only then), and clearing the list is how it is told.
void obtrusiveError(t_object *patcher, t_object *object, const char *text, t_object *owner, void *param,
                    symbol *hyperlink)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !text)
        return;
    t_jpatcher *shownIn = nullptr;
    t_object *view = windowView(x, &shownIn);
    if (!view) {
        // This comes before the search for an equal text below, so without a window a repeated
        // error is posted again each time, even when its entry is already in the list.
        if (object)
            object_error(object, "%s", text);
        else
            kiv_error("%s", text);
        if (!owner)
            return;
    } else {
        // From here on x is the patcher that owns the window. An error in a subpatcher without a
        // frame is therefore stored, and announced, in the enclosing patcher that shows it.
        // Without a window x stays the patcher the error was reported for.
        x = shownIn;
    }
    // The list is made on the first error; if that fails the error is not recorded.
    if (!x->obtrusiveerrors && !(x->obtrusiveerrors = linklist_new()))
        return;
    t_atom_long n = linklist_getsize(x->obtrusiveerrors);
    // Entries are compared by message text alone, in the list of the patcher chosen above. Two
    // subpatchers shown in the same window that report the same text thus share one entry, and a
    // different hyperlink does not make a second one.
    for (t_atom_long i = 0; i < n; ++i) {
        auto *d = static_cast<t_dictionary *>(linklist_getindex(x->obtrusiveerrors, i));
        const char *old = nullptr;
        if (d && dictionary_getstring(d, sym<"message">(), &old) == KERNEL_ERR_NONE && old && !std::strcmp(old, text))
            return;
    }
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    kiv::patcher::storeErrorObjects(x, d, object, owner);
    // The pointer is stored as an integer, so whoever reads "param" has to cast it back. A null
    // param is stored as 0, and the key is there in either case, unlike "hyperlink".
    dictionary_appendlong(d, sym<"param">(), reinterpret_cast<t_atom_long>(param));
    dictionary_appendstring(d, sym<"message">(), text);
    if (hyperlink)
        dictionary_appendsym(d, sym<"hyperlink">(), hyperlink);
    // The entry goes into the list before the notification, so a listener that reacts by reading
    // the list already finds it there.
    linklist_append(x->obtrusiveerrors, d);
    patcherNotify(x, sym<"obtrusiveerror">());
    // With a window, the view that will show the error is then sent "vis"; an owned error kept
    // without a window has no view to tell.
    if (view)
        object_method_typed(view, sym<"vis">(), 0, nullptr, nullptr);
}

// Null and "" both mean no link, and then no "hyperlink" key is written to the entry.
symbol *linkSym(const char *hyperlink) { return hyperlink && *hyperlink ? gensym(hyperlink) : nullptr; }

// ---- messages ----

void nothingM(t_jpatcher *) {}
void assistM(t_jpatcher *, void *, long, long, char *) {}
void allowmodM(t_jpatcher *x) { jpatcher_allowmod(&x->ob); }

void wcloseM(t_jpatcher *x)
{
    for (t_object *v : viewsOf(x))
        object_method(v, sym<"wclose">());
}

void fullscreenM(t_jpatcher *x, long flag) { jpatcher_fullscreen(&x->ob, flag); }
void topmostM(t_jpatcher *x, long flag) { jpatcher_topmost(&x->ob, flag); }
void *savewindowM(t_jpatcher *x, void *a, void *b) { return jpatcher_savewindow(&x->ob, a, b); }

void brgbM(t_jpatcher *x, symbol *, long argc, t_atom *argv) { jpatcher_brgb(&x->ob, argc, argv); }
void brgbaM(t_jpatcher *x, symbol *, long argc, t_atom *argv) { jpatcher_brgba(&x->ob, argc, argv); }

void deleteobjM(t_jpatcher *x, t_object *box) { jpatcher_deleteobj(&x->ob, box); }

void visM(t_jpatcher *x) { visStep(x); }

// A patcher that sits in a box lets the box decide how it opens, if the box answers "editobject".
// A top-level patcher, or one whose box has no such method, is shown directly.
void editobjectM(t_jpatcher *x)
{
    if (x->box && object_getmethod(x->box, sym<"editobject">()))
        object_method(x->box, sym<"editobject">());
    else
        visStep(x);
}

// The owner is in place before the patcher is shown: an existing first view has its "owner"
// attribute set, otherwise a view is made with that owner. Views after the first keep the owner
// they had.
void ownervisM(t_jpatcher *x, t_object *owner)
{
    if (t_object *v = nthView(x, 0))
        object_attr_setobj(v, sym<"owner">(), owner);
    else
        jpatcher_makeview(&x->ob, owner);
    visStep(x);
}

void scaleM(t_jpatcher *x, double f) { jpatcher_scale(&x->ob, f); }
void scalefontsM(t_jpatcher *x, double f) { jpatcher_scalefonts(&x->ob, f); }

void objectnameM(t_jpatcher *x, symbol *s, long argc, t_atom *argv) { jpatcher_objectname(&x->ob, s, argc, argv); }
void noclickM(t_jpatcher *x) { jpatcher_noclick(&x->ob); }
void pathM(t_jpatcher *x) { jpatcher_path(&x->ob); }
// The loader names what it opened: (name, path, kind).
void filenameM(t_jpatcher *x, symbol *filename, long path, long)
{
    if (filename)
        jpatcher_filename(&x->ob, filename->name, short(path));
}

void errorM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return;
    // A zero size and a null text make atom_gettext allocate the buffer, which then belongs to
    // this function. It is freed at the end even when the conversion failed or gave an empty text,
    // in which case no error is shown.
    long size = 0;
    char *text = nullptr;
    if (atom_gettext(argc, argv, &size, &text, 0) == KERNEL_ERR_NONE && text && *text)
        obtrusiveError(&x->ob, nullptr, text, nullptr, nullptr, nullptr);
    if (text)
        sysmem_freeptr(text);
}

void errorwithlinkM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return;
    // The last atom is the link and the ones before it are the text: "no such file docs" shows "no
    // such file" with the link "docs". With a single atom there is no text, so "" is passed on
    // together with the link.
    symbol *link = atom_getsym(argv + argc - 1);
    long size = 0;
    char *text = nullptr;
    if (argc > 1)
        atom_gettext(argc - 1, argv, &size, &text, 0);
    // An empty symbol as the last atom counts as no link, but it is still left out of the text.
    obtrusiveError(&x->ob, nullptr, text ? text : "", nullptr, nullptr, link && link != sym<"">() ? link : nullptr);
    if (text)
        sysmem_freeptr(text);
}

t_atom_long getboxnamesM(t_jpatcher *x, long *count, symbol ***keys)
{
    return jpatcher_getboxnames(&x->ob, count, keys);
}

// Turns the out-parameter of jpatcher_getdspchain into a return value. The chain may be one
// inherited from an enclosing or saved patcher; null means none was found.
void *getdspchainM(t_jpatcher *x)
{
    t_object *chain = nullptr;
    jpatcher_getdspchain(&x->ob, &chain);
    return chain;
}
void setdspchainM(t_jpatcher *x, t_object *chain) { jpatcher_setdspchain(&x->ob, chain); }
// The figure comes from the chain that governs this patcher, which may belong to an enclosing one,
// so the patcher itself is passed along as the first argument. No chain, or one without the
// method, gives null.
void *signalCpuM(t_jpatcher *x, void *a, void *b, void *c)
{
    t_object *chain = nullptr;
    jpatcher_getdspchain(&x->ob, &chain);
    if (!chain || !object_getmethod(chain, sym<"getcpuusage_forpatcher">()))
        return nullptr;
    return object_method(chain, sym<"getcpuusage_forpatcher">(), x, a, b, c);
}

void embedprojectM(t_jpatcher *x, t_object *project) { jpatcher_embedproject(&x->ob, project); }

// A patcher named "synth" gives "synth inspector"; one without a name gives " inspector", with its
// leading space. The text is returned as a symbol because the local string ends with the call.
void *inspectorTitleM(t_jpatcher *x)
{
    std::string t = std::string(x->name && x->name->name ? x->name->name : "") + " inspector";
    return gensym(t.c_str());
}
void inspectorCustomizeM(t_jpatcher *, t_object *inspector)
{
    if (inspector)
        object_attr_setlong(inspector, sym<"name_width">(), 260);
}

void offsetM(t_jpatcher *x, long a, long b) { jpatcher_offset(&x->ob, a, b); }
void borderM(t_jpatcher *x, long n) { jpatcher_border(&x->ob, n); }

void releaseresourcesM(t_jpatcher *x) { jpatcher_release_resources(&x->ob); }
// Sent by the watcher of the patcher's file.
void filechangedM(t_jpatcher *x) { jpatcher_filechanged(&x->ob); }

// ---- box arrangement ----

// The listed boxes of this patcher (atoms naming no box are skipped), as a
// set standing for the temporary mark: a box leaves it once it has moved.
std::vector<t_object *> listedBoxes(t_jpatcher *x, long argc, t_atom *argv)
{
    std::vector<t_object *> out;
    for (long i = 0; argv && i < argc; ++i) {
        t_object *b = jpatcher_boxfromatom(&x->ob, argv + i);
        // A box found by name must also be in this patcher's own list, and one named twice is kept
        // once. walkMarked relies on the latter: a single erase is enough to make sure a box is
        // not moved twice.
        if (b && x->boxlist && linklist_objptr2index(x->boxlist, b) >= 0 &&
            std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

std::vector<t_object *> boxOrder(t_jpatcher *x)
{
    return kiv::box::snapshot(x ? x->boxlist : nullptr, true);
}

// Walks the box list (front-wards or back-wards, the order taken before any
// move) and applies `step` to each listed box once.
template <typename Step>
void walkMarked(t_jpatcher *x, long argc, t_atom *argv, bool fromBack, Step step)
{
    // The arguments say which boxes move, the box list says in what order. With a list A, B, C and
    // a message naming C and A, the step runs on A then C, or on C then A with fromBack. Both
    // vectors are filled before the first step, because the steps may reorder the list being
    // walked.
    std::vector<t_object *> marked = listedBoxes(x, argc, argv);
    std::vector<t_object *> order = boxOrder(x);
    if (fromBack)
        std::reverse(order.begin(), order.end());
    for (t_object *b : order) {
        auto it = std::find(marked.begin(), marked.end(), b);
        if (it == marked.end())
            continue;
        marked.erase(it);
        step(b);
    }
}

void bringtofrontM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    // Walking forwards means that the listed box latest in the list is brought to the front last
    // and ends up above the others, whatever order the message named them in.
    walkMarked(x, argc, argv, false, [](t_object *b) { jbox_bringtofront(b); });
}
void bringforwardM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    walkMarked(x, argc, argv, false, [](t_object *b) { jbox_bringforward(b); });
}
void sendtobackM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    // The mirror of bringtofront: the walk runs backwards, so the listed box earliest in the list
    // is sent to the back last and ends up behind the others.
    walkMarked(x, argc, argv, true, [](t_object *b) { jbox_sendtoback(b); });
}
void sendbackwardM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    walkMarked(x, argc, argv, true, [](t_object *b) { jbox_sendbackward(b); });
}
void includebgM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    walkMarked(x, argc, argv, true, [](t_object *b) { jbox_set_background(b, 1); });
}
void excludebgM(t_jpatcher *x, symbol *, long argc, t_atom *argv)
{
    walkMarked(x, argc, argv, true, [](t_object *b) { jbox_set_background(b, 0); });
}
// Takes no list: it acts on the patcher's first object alone, and does nothing in an empty
// patcher.
void backgroundM(t_jpatcher *x)
{
    if (t_object *b = jpatcher_getfirstobject(&x->ob))
        jbox_set_background(b, 1);
}

t_atom_long removeM(t_jpatcher *x, symbol *s, long argc, t_atom *argv)
{
    return jpatcher_remove(&x->ob, s, argc, argv);
}

t_atom_long moveboxesM(t_jpatcher *x, symbol *s, long argc, t_atom *argv)
{
    return jpatcher_moveboxes(&x->ob, s, argc, argv);
}
t_atom_long sizeboxesM(t_jpatcher *x, symbol *s, long argc, t_atom *argv)
{
    return jpatcher_sizeboxes(&x->ob, s, argc, argv);
}

// Changes the factor in place, so callers go on with the limited value: 0.5 becomes 1.0 and 20
// becomes 10.0. False is returned for NaN alone; an infinite or negative factor is limited like
// the rest.
bool clampFactor(double &f)
{
    if (!(f == f)) // NaN: nothing sensible to scale by
        return false;
    f = std::clamp(f, 1.0, 10.0);
    return true;
}

bool inAssocContainer(t_jpatcher *x)
{
    // These two symbols are global, so while either is bound to something the answer is true for
    // whichever patcher is asked about. Failing that, the patcher's associated object decides
    // through its "ownsdspchain" attribute, which is read only once it is known to exist.
    if (sym<"__poly~__">()->thing || sym<"__pfft~__">()->thing)
        return true;
    return x->assocobject && object_attr_get(x->assocobject, sym<"ownsdspchain">()) &&
           object_attr_getlong(x->assocobject, sym<"ownsdspchain">()) != 0;
}

// Every message of the class, in the order of its table; all but the
// first two are undocumented.
const char *const kMessages[] = {
    "noedit", "allowedit", "assist", "imbed", "allowmod", "moveboxes", "sizeboxes", "snaptogrid_notify",
    "script", "dirty", "clean", "write", "writeas", "dispose", "patcher", "p", "frontcoll", "setcoll", "wclose",
    "path", "fullscreen", "topmost", "savewindow", "getnextloadbang", "setnextloadbang", "loadbang", "closebang",
    "filename", "brgb", "brgba", "newobject", "newpatchline", "connect", "disconnect", "remove", "replace",
    "deleteobj", "grabfocus", "mousedoubleclick", "dblclick", "editobject", "bringtofront", "sendtoback",
    "bringforward", "sendbackward", "includebg", "excludebg", "setclassnamespace", "appendtodictionary", "vis",
    "ownervis", "front", "frontnocheck", "select", "scale", "scalefonts", "objectname", "window", "hidden",
    "fasten", "pop", "lcolor", "getlinecount", "background", "origin", "noclick", "setbglock", "error",
    "errorwithlink", "view", "dumpboxes", "iterate", "traverse", "traverseunique", "traverseclear", "getparent",
    "getvnewobj", "getname", "setname", "settitle", "getcompiledflag", "setcompiledflag", "getdspchain",
    "setdspchain", "getfreed", "getlocked", "getvnewobjparent", "getassoc", "setassoc", "subpatcher",
    "extension", "acceptsdrag", "dragenter", "dragmove", "dragexit", "dragdrop", "notify", "patchernotify",
    "linefromobjects", "getboxnames", "getnamedbox", "pupdate", "filechanged", "setclass", "clearclass",
    "addpvar", "deletepvar", "makeview", "inspector_rect", "inspector_color", "inspector_title",
    "inspector_customize", "inspector_fontattr", "inspector_toolbarid", "contextmenu", "setrock", "find",
    "offset", "border", "openoriginal", "openparent", "opentoppatcher", "listfiles", "helpname", "getnthview",
    "selectbox", "embedproject", "drag_attr_dollarargs", "drag_attr_noargs", "drag_attr_values",
    "drag_attr_attrui", "drag_message", "drag_patcher_abstraction", "drag_patcher_subpatcher",
    "drag_patcher_insert", "drag_patcher_bpatcher", "drag_patcher_open", "drag_object_new", "drag_prototype",
    "drag_clipping_patcher", "drag_clipping_bpatcher", "drag_clipping_open", "drag_file_message",
    "drag_image_fpic", "drag_image_embedded", "drag_audiofile_sfplay", "drag_audiofile_buffer",
    "drag_patcher_pfft", "drag_patcher_poly", "drag_audioplugin_vst", "drag_movie_imovie", "drag_movie_qtmovie",
    "drag_javascript_jsui", "drag_javascript_js", "drag_text_text", "drag_shader_shader", "drag_shader_slab",
    "drag_zundsp", "drag_zunrvx", "drag_webpage_jweb", "drag_folder_umenu", "drag_folder_folder",
    "drag_color_bg", "drag_color_editingbg", "drag_module", "drag_patchermodule", "savetohandle",
    "buildtohandle", "classupdate", "dependency", "updatedependencies", "resolveconflicts", "getdependencylist",
    "notifypreview", "boxspan", "gethub", "hittest", "baglines", "restorelines", "freelinesconnectedto",
    "updatepathids", "makemixerpatcherowner", "showproject", "getneighbors", "signal_getcpuusage",
    "findconnected", "getoverriddenprototype", "releaseresources"
};

} // namespace

extern "C" {

void jpatcher_error_obtrusive_owner(t_object *patcher, t_object *object, const char *text, t_object *owner,
                                    void *param, const char *hyperlink)
{
    obtrusiveError(patcher, object, text, owner, param, linkSym(hyperlink));
}

// There is no owner here, so without a window the text is posted and not kept in the patcher's
// list.
void jpatcher_error_obtrusive(t_object *patcher, t_object *object, const char *text, const char *hyperlink)
{
    obtrusiveError(patcher, object, text, nullptr, nullptr, linkSym(hyperlink));
}

long jpatcher_brgba(t_object *patcher, long argc, t_atom *argv)
{
    if (!asPatcher(patcher))
        return -1;
    t_jrgba c{};
    atomstojrgba(argc, argv, &c);
    jpatcher_setbgcolor(patcher, &c);
    return 0;
}

// Takes integers from 0 to 255 and hands on floats from 0 to 1 with full opacity. A component that
// is left out counts as 0: "255 51" becomes 1.0, 0.2, 0.0, 1.0.
long jpatcher_brgb(t_object *patcher, long argc, t_atom *argv)
{
    if (!asPatcher(patcher))
        return -1;
    t_atom c[4];
    for (long i = 0; i < 3; ++i)
        atom_setfloat(c + i, i < argc && argv ? double(atom_getlong(argv + i)) / 255.0 : 0.0);
    atom_setfloat(c + 3, 1.0);
    return jpatcher_brgba(patcher, 4, c);
}

long jpatcher_scale(t_object *patcher, double factor)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !clampFactor(factor))
        return -1;
    // The factor is absolute while the boxes can only be scaled from their present size, so the
    // ratio between the two is applied. Going from 2 to 3 scales the boxes by 1.5, and asking for
    // 3 again scales by 1. A stored factor that is not positive, as before any scaling, counts as
    // 1.
    double ratio = factor / (x->scalefactors[0] > 0 ? x->scalefactors[0] : 1.0);
    long count = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(patcher, &count, &boxes) == 0 && boxes) {
        for (long i = 0; i < count; ++i) {
            jpatcher_scalebox(static_cast<t_object *>(atom_getobj(boxes + i)), ratio);
        }
        // jpatcher_getboxes hands over an array that the caller has to free; the boxes in it are
        // not the caller's.
        sysmem_freeptr(boxes);
    }
    // Stored after limiting, so the next ratio starts from what was really applied: asking for 20
    // stores 10, and a later 5 halves the boxes. It is stored even when there were no boxes to
    // scale.
    x->scalefactors[0] = factor;
    return 0;
}

long jpatcher_scalefonts(t_object *patcher, double factor)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !clampFactor(factor))
        return -1;
    // Works as jpatcher_scale does, but with its own slot, scalefactors[1]. Box and font scaling
    // are tracked apart, and a change to one leaves the ratio of the other as it was.
    double ratio = factor / (x->scalefactors[1] > 0 ? x->scalefactors[1] : 1.0);
    long count = 0;
    t_atom *boxes = nullptr;
    if (jpatcher_getboxes(patcher, &count, &boxes) == 0 && boxes) {
        for (long i = 0; i < count; ++i)
            jpatcher_scaleboxfont(static_cast<t_object *>(atom_getobj(boxes + i)), ratio);
        sysmem_freeptr(boxes);
    }
    x->scalefactors[1] = factor;
    return 0;
}

// Finding no chain is not an error: the result is 0 with *chain null. Only a missing chain pointer
// gives -1, so callers must look at *chain and not at the return value.
long jpatcher_getdspchain(t_object *patcher, t_object **chain)
{
    if (!chain)
        return -1;
    *chain = nullptr;
    t_jpatcher *x = asPatcher(patcher);
    // Bounded: a broken chain of saved patchers must not loop for ever.
    for (int guard = 0; x && guard < 10000; ++guard) {
        // The nearest chain wins, so a subpatcher with a chain of its own hides that of the
        // patcher around it.
        if (x->dspchain) {
            *chain = x->dspchain;
            return 0;
        }
        // A patcher in a box inherits from the patcher that holds the box, and its savedpatcher is
        // not consulted. The steps below are for a patcher without a box.
        if (x->box) {
            x = asPatcher(jbox_get_patcher(x->box));
            continue;
        }
        // Inside such a container the search ends with no chain rather than going on to the saved
        // patcher, whose chain is not the one in charge here.
        if (inAssocContainer(x))
            return 0;
        x = asPatcher(x->savedpatcher);
    }
    return 0;
}

long jpatcher_setdspchain(t_object *patcher, t_object *chain)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return -1;
    // Setting the same chain again returns before the messages, so refpatcher and derefpatcher
    // stay paired.
    if (chain == x->dspchain)
        return 0;
    // The old chain is told while the field still holds it, and the new one after the field has
    // changed. A null chain detaches the patcher: the old chain is told and nothing takes its
    // place.
    if (x->dspchain)
        object_method(x->dspchain, sym<"derefpatcher">(), x);
    x->dspchain = chain;
    if (chain)
        object_method(chain, sym<"refpatcher">(), x);
    return 0;
}

void jpatcher_release_resources(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !x->filewatcher)
        return;
    t_object *w = x->filewatcher;
    // The field is cleared before the watcher is freed, so code that runs during the free, or a
    // second call, finds no watcher and does not free it twice.
    x->filewatcher = nullptr;
    object_free(w);
}

long jpatcher_border(t_object *patcher, long n)
{
    t_jpatcher *x = asPatcher(patcher);
    // The border belongs to the box that holds the patcher. A top-level patcher, or a box without
    // that attribute, gives -1 and changes nothing.
    if (!x || !x->box || !object_attr_get(x->box, sym<"border">()))
        return -1;
    return object_attr_setlong(x->box, sym<"border">(), n);
}

long jpatcher_offset(t_object *patcher, long a, long b)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !x->box || !object_attr_get(x->box, sym<"offset">()))
        return -1;
    // Both numbers are set in one call because "offset" is a single attribute with two values.
    t_atom av[2];
    atom_setlong(av, a);
    atom_setlong(av + 1, b);
    return object_attr_setvalueof(x->box, sym<"offset">(), 2, av);
}

void *jpatcher_fullscreen(t_object *patcher, long flag)
{
    t_object *v = nthView(asPatcher(patcher), 0);
    // Sent to the first view alone; a patcher without views gives null. The flag is cast because
    // object_method passes its arguments as untyped pointers.
    return v ? object_method(v, sym<"fullscreen">(), patcher, reinterpret_cast<void *>(flag)) : nullptr;
}

void *jpatcher_topmost(t_object *patcher, long flag)
{
    t_object *v = nthView(asPatcher(patcher), 0);
    return v ? object_method(v, sym<"topmost">(), patcher, reinterpret_cast<void *>(flag)) : nullptr;
}

void *jpatcher_savewindow(t_object *patcher, void *a, void *b)
{
    t_object *v = nthView(asPatcher(patcher), 0);
    return v ? object_method(v, sym<"savewindow">(), a, b) : nullptr;
}

void jpatcher_allowmod(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    // Climbs to the nearest patcher with a nonzero pathid, starting with this one, so a call on a
    // subpatcher unlocks the patcher above it that has one. If none has, nothing changes.
    while (x && x->pathid == 0)
        x = asPatcher(jpatcher_get_parentpatcher(&x->ob));
    if (!x)
        return;
    x->modificationallowed = 1;
    long result = 0;
    jpatcher_traverse(&x->ob, jpatcher_allowmod_fun, nullptr, &result);
    // The saved toolbar id is put back through the attribute when there is one, so that its setter
    // runs; otherwise the field is written directly.
    if (object_attr_get(x, sym<"toolbarid">()))
        object_attr_setsym(x, sym<"toolbarid">(), x->savetoolbarid);
    else
        x->toolbarid = x->savetoolbarid;
}

void jpatcher_path(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    // The symbol is bound not to an outlet but to a variable that holds one, hence the double
    // pointer and the checks at both levels. A patcher without a file name sends nothing.
    auto **cell = reinterpret_cast<t_outlet **>(symOf(THISPATCHER_OUT2_NAME)->thing);
    if (!x || !cell || !*cell || !x->filename || x->filename == sym<"">())
        return;
    symbol *folder = jpatcher_getpathname(patcher);
    if (!folder || !*folder->name)
        return;
    std::string text = folder->name;
    // The folder goes out with a closing slash, added only when missing: "/tmp/a" becomes
    // "/tmp/a/". The check for an empty name above is what makes back() valid here.
    if (text.back() != '/')
        text += '/';
    // The folder is sent as the message name itself, with no arguments.
    outlet_anything(*cell, gensym(text.c_str()), 0, nullptr);
}

void jpatcher_objectname(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    // The box to be named is the one bound to this global symbol; the patcher argument is only
    // checked for being a patcher. The first atom must be a symbol, and later ones are ignored.
    auto *box = reinterpret_cast<t_object *>(sym<"g_kiv_newest_box">()->thing);
    if (!asPatcher(patcher) || !box || argc < 1 || !argv || atom_gettype(argv) != A_SYM)
        return;
    jbox_set_varname(box, atom_getsym(argv));
}

void jpatcher_noclick(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (x && x->lastcreated)
        jbox_set_ignoreclick(x->lastcreated, 1);
}

void jpatcher_methods_addmethods(t_class *c)
{
    if (!c)
        return;
    // Every message from "assist" on is undocumented; this marks the ones
    // registered here while they are registered.
    t_object *undocumented = attribute_new_parse("undocumented", sym<"long">(), 0, "1");
    // While this is set, methods added to the class pick up the attribute, so it has to come
    // before the registration and be cleared after it.
    if (undocumented)
        class_sticky(c, sym<"sticky_method">(), sym<"undocumented">(), undocumented);

    // Type slots that an entry leaves out are zero, and a zero ends the argument list, so {} means
    // no arguments. A handler with A_GIMME takes symbol, count and atoms; one with A_CANT gets
    // whatever the C caller passes, unchecked, and cannot be reached by a typed message.
    struct Entry {
        const char *name;
        method m;
        short types[3];
    };
    const Entry entries[] = {
        {"assist", asMethod(assistM), {A_CANT}},
        {"allowmod", asMethod(allowmodM), {A_CANT}},
        {"write", asMethod(nothingM), {}},
        {"writeas", asMethod(nothingM), {}},
        {"wclose", asMethod(wcloseM), {}},
        {"path", asMethod(pathM), {}},
        {"fullscreen", asMethod(fullscreenM), {A_LONG}},
        {"topmost", asMethod(topmostM), {A_LONG}},
        {"savewindow", asMethod(savewindowM), {A_CANT}},
        {"brgb", asMethod(brgbM), {A_GIMME}},
        {"brgba", asMethod(brgbaM), {A_GIMME}},
        {"deleteobj", asMethod(deleteobjM), {A_CANT}},
        {"mousedoubleclick", asMethod(visM), {A_CANT}},
        {"dblclick", asMethod(visM), {A_CANT}},
        {"editobject", asMethod(editobjectM), {A_CANT}},
        {"ownervis", asMethod(ownervisM), {A_CANT}},
        {"scale", asMethod(scaleM), {A_CANT}},
        {"scalefonts", asMethod(scalefontsM), {A_FLOAT}},
        {"objectname", asMethod(objectnameM), {A_GIMME}},
        {"noclick", asMethod(noclickM), {}},
        {"error", asMethod(errorM), {A_GIMME}},
        {"errorwithlink", asMethod(errorwithlinkM), {A_GIMME}},
        {"getdspchain", asMethod(getdspchainM), {A_CANT}},
        {"setdspchain", asMethod(setdspchainM), {A_CANT}},
        {"getboxnames", asMethod(getboxnamesM), {A_CANT}},
        {"inspector_title", asMethod(inspectorTitleM), {A_CANT}},
        {"inspector_customize", asMethod(inspectorCustomizeM), {A_CANT}},
        {"offset", asMethod(offsetM), {A_LONG, A_LONG}},
        {"border", asMethod(borderM), {A_LONG}},
        {"embedproject", asMethod(embedprojectM), {A_CANT}},
        {"signal_getcpuusage", asMethod(signalCpuM), {A_CANT}},
        {"releaseresources", asMethod(releaseresourcesM), {A_CANT}},
        {"filechanged", asMethod(filechangedM), {A_CANT}},
        {"moveboxes", asMethod(moveboxesM), {A_GIMME}},
        {"sizeboxes", asMethod(sizeboxesM), {A_GIMME}},
        {"remove", asMethod(removeM), {A_GIMME}},
        {"bringtofront", asMethod(bringtofrontM), {A_GIMME}},
        {"sendtoback", asMethod(sendtobackM), {A_GIMME}},
        {"bringforward", asMethod(bringforwardM), {A_GIMME}},
        {"sendbackward", asMethod(sendbackwardM), {A_GIMME}},
        {"includebg", asMethod(includebgM), {A_GIMME}},
        {"excludebg", asMethod(excludebgM), {A_GIMME}},
        {"background", asMethod(backgroundM), {}},
        {"script", asMethod(jpatcher_script), {A_GIMME}},
        {"contextmenu", asMethod(jpatcher_contextmenu), {A_CANT}},
        {"openoriginal", asMethod(jpatcher_openoriginal), {A_CANT}},
        {"replace", asMethod(jpatcher_replace), {A_GIMME}},
        {"fasten", asMethod(jpatcher_fasten), {A_GIMME}},
        {"filename", asMethod(filenameM), {A_CANT}},
    };
    // The three slots are passed as they are, and the final 0 closes the list for an entry that
    // fills all of them.
    for (const Entry &e : entries)
        class_addmethod(c, e.m, e.name, e.types[0], e.types[1], e.types[2], 0);
    // Called before the mark is cleared, so the messages it registers are marked as undocumented
    // too.
    jpatcher_dependencies_addmethods(c);
    class_sticky_clear(c, sym<"sticky_method">(), sym<"undocumented">());

    // The label is attached to the method's own object, which exists only once "editobject" has
    // been registered above.
    if (auto *mo = static_cast<t_object *>(class_getmethod_object(c, sym<"editobject">())))
        object_addattr_parse(mo, "label", sym<"symbol">(), 0, "Open");

    // Messages registered elsewhere before this runs carry the mark too.
    for (const char *name : kMessages) {
        if (!std::strcmp(name, "noedit") || !std::strcmp(name, "allowedit"))
            continue;
        auto *mo = static_cast<t_object *>(class_getmethod_object(c, symOf(name)));
        // The test keeps a method marked during registration from getting the attribute twice.
        // Names in the table without a method in the class give null and are passed over.
        if (mo && !object_attr_get(mo, sym<"undocumented">()))
            object_addattr_parse(mo, "undocumented", sym<"long">(), 0, "1");
    }
}

} // extern "C"
