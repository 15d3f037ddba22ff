// The Conflicts window of a patcher's collective: one row per entry whose
// file on disk differs, with a menu choosing the version the next merge uses.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/app/dependencieswindow.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/collective.h"
#include "kiv/collectivewrite.h"
#include "kiv/datetime.h"
#include "kiv/hashtab.h"
#include "kiv/jdataview.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/linklist.h"
#include "kiv/loader.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;
using namespace kiv::toolwindow;

namespace {

symbol *S(const char *s) { return gensym(s); }

// One Conflicts window. common() treats this struct as a t_toolcontroller for the shared window
// routines, so the fields down to target must keep that type's order; own fields go after it.
struct t_resolveconflicts {
    t_object ob;
    t_object *windowpatcher;
    t_viewer *viewer;
    t_object *target;
    // Taken from the target's "collective" attribute when the controller is made and not fetched
    // again. It may be null, in which case there are no rows.
    t_xpcoll *collective;
    // Number of rows last given to the view. update needs it as the old count when the number of
    // conflicts changes.
    long rowcount;
};
// Guards the position of target alone. Exchanging the two pointers before it would still pass, so
// their order has to be kept by hand.
static_assert(offsetof(t_resolveconflicts, target) == offsetof(t_toolcontroller, target), "begins as every controller");

// The window's place, kept on the patcher between openings. rect[2] and rect[3] serve as width and
// height when controllerNew makes the viewer box.
struct t_rcprefs {
    t_object ob;
    double rect[4];
};

// Filled in by resolveconflicts_initclass. A non-null s_class means that set-up ran to its end.
t_class *s_viewerClass = nullptr;
t_class *s_class = nullptr;
t_class *s_prefsClass = nullptr;

// The texts, made once the class is registered.
std::string s_choose, s_useDevice, s_useDisk, s_noAction, s_menuDevice, s_menuDisk;

// The first string of a row is the column name that the cell messages compare with, and the
// message names after the sizes must match those registered in resolveconflicts_initclass. A
// change on one side needs the same change on the other.
const Column kColumns[] = {
    {"name", "Name", 200, 35, 450, nullptr, nullptr, nullptr, nullptr},
    {"device", "Device Version", 160, 35, 250, nullptr, nullptr, nullptr, nullptr},
    {"action", "Action", 140, 35, 250, "action_rowcomponent", "action_setvalue", "getcelltextcolor",
     "getcelltextstyle"},
    {"disk", "Disk Version", 160, 35, 250, nullptr, nullptr, nullptr, nullptr},
};

// The first "%s" of a (translated) pattern replaced by text: the pattern is
// never used as a printf format.
std::string fill(const std::string &pattern, const std::string &text)
{
    std::string out = pattern;
    // Replaces one occurrence and does not look at the inserted text again. A pattern without "%s"
    // comes back unchanged, so a faulty translation loses the text but does no other harm.
    if (size_t at = out.find("%s"); at != std::string::npos)
        out.replace(at, 2, text);
    return out;
}

void makeTexts()
{
    s_choose = str_tr("Choose...");
    s_useDevice = fill("\xE2\x86\x90 %s", str_tr("Use Device Version"));
    s_useDisk = fill("%s \xE2\x86\x92", str_tr("Use Disk Version"));
    s_noAction = str_tr("No Action");
    // Two-step filling: the pattern's "%s" is replaced by a text that has a "%s" of its own. That
    // one survives, because fill replaces just one, and getcellmenuM later puts "Older" or "Newer"
    // there.
    s_menuDevice = fill("\xE2\x86\x90 %s", str_tr("Use (%s) Device Version"));
    s_menuDisk = fill("%s \xE2\x86\x92", str_tr("Use (%s) Disk Version"));
}

// Null for a viewer that controllerNew has not yet connected; the cell messages then answer as for
// a missing row.
t_resolveconflicts *controllerOf(t_viewer *v)
{
    return v && v->controller ? reinterpret_cast<t_resolveconflicts *>(v->controller) : nullptr;
}

// The n-th entry (from 1) in conflict, in directory order.
t_xpcentry *conflictEntry(t_xpcoll *coll, long n)
{
    if (!coll || !coll->entries || n < 1)
        return nullptr;
    const t_atom_long size = linklist_getsize(coll->entries);
    for (t_atom_long i = 0; i < size; ++i) {
        auto *e = static_cast<t_xpcentry *>(linklist_getindex(coll->entries, i));
        // The count goes down for entries in conflict alone, since && skips --n for the others.
        // With entries A, B, C, D where B and D are in conflict, n = 2 passes B with n at 1 and
        // returns D.
        if (e && xpcentry_isconflict(e) && --n == 0)
            return e;
    }
    return nullptr;
}

// Looks the entry up afresh for each message, so no entry pointer is held while the collective may
// change. The result is null for a row beyond the last conflict.
t_xpcentry *rowEntry(t_viewer *v, t_rowref rr)
{
    t_resolveconflicts *x = controllerOf(v);
    return x ? conflictEntry(x->collective, rownumber(rr)) : nullptr;
}

std::string versionText(t_fourcc type, t_atom_ulong date, long size)
{
    t_datetime d{};
    systime_secondstodate(date, &d);
    char buf[256] = {};
    sysdateformat_formatdatetime(&d, SYSDATEFORMAT_RELATIVE, nullptr, buf, sizeof buf);
    std::string out = buf;
    // Entries of this type show the date without a size.
    if (type == KIV_FOURCC('i', 'L', 'a', 'X'))
        return out;
    char sz[128];
    // Division drops the remainder: 1023 stays in bytes, 1536 shows as 1 KB, and 1048576 is the
    // first size shown in MB.
    if (size < 1024)
        snprintf_tr(sz, sizeof sz, " - %ld bytes", size);
    else if (size < 1048576)
        snprintf_tr(sz, sizeof sz, " - %ld KB", size / 1024);
    else
        snprintf_tr(sz, sizeof sz, " - %ld MB", size / 1048576);
    return out + sz;
}

// Every other value, including the 0 set by "No Action", leaves the conflict open, and the row
// keeps its warning colour and style.
bool resolved(t_xpcentry *e)
{
    return e->mergeaction == XPCENTRY_ACTION_USECOLLECTIVE || e->mergeaction == XPCENTRY_ACTION_USEDISK;
}

// Gives the position in the items array of getcellmenuM. action_setvalueM maps the same numbers
// back to actions, so the three must change together.
long menuValue(t_xpcentry *e)
{
    return e->mergeaction == XPCENTRY_ACTION_USECOLLECTIVE ? 1 : e->mergeaction == XPCENTRY_ACTION_USEDISK ? 2 : 0;
}

std::string actionText(t_xpcentry *e)
{
    return e->mergeaction == XPCENTRY_ACTION_USECOLLECTIVE ? s_useDevice
           : e->mergeaction == XPCENTRY_ACTION_USEDISK     ? s_useDisk
                                                           : s_choose;
}

// ---- viewer client messages ----

long getcelltextM(t_viewer *v, symbol *col, t_rowref rr, char *text, long size)
{
    // A row without an entry or an unknown column leaves out empty. copyText still runs, so the
    // caller's buffer is written in those cases too.
    t_xpcentry *e = rowEntry(v, rr);
    std::string out;
    if (e) {
        if (col == S("name"))
            out = e->filename ? e->filename->name : "";
        else if (col == S("device"))
            out = versionText(e->type, e->moddate, e->size);
        else if (col == S("disk"))
            out = versionText(e->type, e->diskdate, e->disksize);
        else if (col == S("action"))
            out = actionText(e);
    }
    copyText(text, size, out);
    return 0;
}

void action_rowcomponentM(t_viewer *, symbol *, t_rowref, long *kind, long *options)
{
    if (kind)
        *kind = 5;
    if (options)
        *options = 5;
}

long getcellvalueM(t_viewer *v, symbol *col, t_rowref rr, long *count, t_atom *av)
{
    t_xpcentry *e = rowEntry(v, rr);
    // On entry count is the room in av, on return the number of atoms set. Columns other than
    // "action" have no value, which is told by a count of 0.
    if (!e || col != S("action") || !count || *count < 1 || !av) {
        if (count)
            *count = 0;
        return 0;
    }
    atom_setlong(av, menuValue(e));
    *count = 1;
    return 0;
}

// count is the capacity of av on entry and the number of items on return.
long getcellmenuM(t_viewer *v, symbol *col, t_rowref rr, long *count, t_atom *av, char **enabled, long *ticked)
{
    t_xpcentry *e = rowEntry(v, rr);
    if (!e || col != S("action") || !count || !av) {
        if (count)
            *count = 0;
        return 0;
    }
    const char *older = str_tr("Older"), *newer = str_tr("Newer");
    // The words compare the two versions with each other: with a device date of 200 and a disk
    // date of 100, the device item says "Newer" and the disk item "Older". The order of the items
    // must match menuValue.
    const std::string items[3] = {s_noAction, fill(s_menuDevice, e->moddate > e->diskdate ? newer : older),
                                  fill(s_menuDisk, e->diskdate > e->moddate ? newer : older)};
    // Limits the items to the room the caller gave; with room for two, the disk item is left out.
    const long n = std::min<long>(3, *count);
    for (long i = 0; i < n; ++i)
        atom_setsym(av + i, gensym(items[i].c_str()));
    *count = n;
    if (enabled)
        *enabled = nullptr; // all enabled
    if (ticked)
        *ticked = menuValue(e);
    return 0;
}

void action_setvalueM(t_viewer *v, symbol *, t_rowref rr, long ac, t_atom *av)
{
    t_xpcentry *e = rowEntry(v, rr);
    if (!e || ac < 1 || !av)
        return;
    const t_atom_long item = atom_getlong(av);
    // Position 0 and unknown positions turn into action 0, so picking "No Action" takes back an
    // earlier choice.
    const long action = item == 1 ? XPCENTRY_ACTION_USECOLLECTIVE : item == 2 ? XPCENTRY_ACTION_USEDISK : 0;
    xpcentry_setmergeaction(e, action);
    // The cell's text, colour and style all follow from the action, so the row has to be drawn
    // again.
    if (v->dv)
        jdataview_redrawrow(v->dv, rr);
}

void getcelltextcolorM(t_viewer *v, symbol *, t_rowref rr, t_jrgba *c)
{
    t_xpcentry *e = rowEntry(v, rr);
    // Sets red for an open conflict. Otherwise the colour the caller passed in is left alone.
    if (e && c && !resolved(e))
        *c = t_jrgba{1, 0, 0, 1};
}

void getcelltextstyleM(t_viewer *v, symbol *, t_rowref rr, long *style, long *)
{
    t_xpcentry *e = rowEntry(v, rr);
    // Same condition as the colour, so both marks disappear together once a version is chosen.
    if (e && style && !resolved(e))
        *style = 1;
}

void openEntry(t_xpcentry *e, short path)
{
    // A path of 0 stands for no known folder, and nothing is opened.
    if (!e || !e->filename || !path)
        return;
    if (auto *p = static_cast<t_object *>(fileload_unique(e->filename->name, path, e->type, 1)))
        object_method(p, S("vis"));
}

void doubleclickM(t_viewer *v, symbol *col, t_rowref rr)
{
    t_xpcentry *e = rowEntry(v, rr);
    t_resolveconflicts *x = controllerOf(v);
    if (!e || !x)
        return;
    // The device version is opened from the collective's volume and the disk version from the
    // entry's own disk folder. A double-click in another column does nothing.
    if (col == S("device"))
        openEntry(e, x->collective ? x->collective->volume : 0);
    else if (col == S("disk"))
        openEntry(e, e->diskpath);
}

// ---- controller ----

void update(t_resolveconflicts *x)
{
    // Counts the conflicts again and tells the view the old and new numbers. rowcount is
    // overwritten afterwards, because updateRows still needs the earlier value; going from 5
    // conflicts to 3 passes 5 and 3.
    const long count = x->collective ? xpcoll_numconflicts(x->collective) : 0;
    if (x->viewer)
        updateRows(x->viewer->dv, x->rowcount, count);
    x->rowcount = count;
}

t_rcprefs *savedPrefs(t_object *target)
{
    t_object *p = nullptr;
    // The class name is tested because the cast below is valid for an rcpreferences object alone.
    if (object_obex_lookup(target, S("resolveconflicts_editor_prefs"), &p) == KERNEL_ERR_NONE && p &&
        object_classname(p) == S("rcpreferences"))
        return reinterpret_cast<t_rcprefs *>(p);
    return nullptr;
}

void *prefsNew()
{
    auto *p = static_cast<t_rcprefs *>(object_alloc(s_prefsClass));
    // The same starting rectangle that controllerNew uses when nothing is stored. savePrefs
    // overwrites it straight after creating the object.
    if (p)
        p->rect[0] = 200, p->rect[1] = 100, p->rect[2] = 660, p->rect[3] = 380;
    return p;
}

void *controllerNew(t_object *target)
{
    auto *x = static_cast<t_resolveconflicts *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // The pointers are cleared first, so a controller whose window or viewer could not be made has
    // nulls there, which the functions below test for.
    x->windowpatcher = nullptr;
    x->viewer = nullptr;
    x->target = target;
    // Starts at 0 without rows. They come from update, which resolveconflicts_show passes along
    // when it asks for the window.
    x->rowcount = 0;
    x->collective = reinterpret_cast<t_xpcoll *>(object_attr_getobj(target, S("collective")));
    double rect[4] = {200, 100, 660, 380};
    if (t_rcprefs *p = savedPrefs(target))
        std::copy(p->rect, p->rect + 4, rect);
    symbol *name = jpatcher_get_name(target);
    char title[1024];
    snprintf_tr(title, sizeof title, "%s Conflicts", mayquote(name ? name->name : ""));
    x->windowpatcher = newWindowPatcher(rect, title, "resolveconflictswindow");
    if (x->windowpatcher) {
        // Attaching makes the window's notifications arrive in notifyM. The viewer box and the
        // target are attached in the same way, so the controller hears when one of them goes away.
        object_attach_byptr_register(x, x->windowpatcher, CLASS_NOBOX);
        t_object *box = newViewerBox(x->windowpatcher, "rcviewer", rect[2], rect[3]);
        // Without the right class the cast would read foreign memory, so the name is tested first.
        // If it fails the window stays, but viewer remains null and no rows are shown.
        if (box && object_classname(box) == S("rcviewer")) {
            x->viewer = reinterpret_cast<t_viewer *>(box);
            // The cell messages get just the viewer, and this pointer is their way back to the
            // collective.
            x->viewer->controller = &x->ob;
            object_attach_byptr_register(x, box, CLASS_NOBOX);
        } else {
            object_error(&x->ob, "could not make rcviewer");
        }
    }
    object_attach_byptr_register(x, target, CLASS_NOBOX);
    return x;
}

t_toolcontroller *common(t_resolveconflicts *x) { return reinterpret_cast<t_toolcontroller *>(x); }

void controllerFree(t_resolveconflicts *x) { releaseController(common(x), "resolveconflicts_editor"); }

// Passed to heardFree by notifyM. It stores the window's rectangle on the patcher, where the next
// controllerNew finds it through savedPrefs.
void savePrefs(t_toolcontroller *x)
{
    if (!x->target || !s_prefsClass)
        return;
    t_rcprefs *p = savedPrefs(x->target);
    // The object is made the first time and stored on the target; later calls update the one
    // already there.
    if (!p && (p = static_cast<t_rcprefs *>(object_new(CLASS_NOBOX, S("rcpreferences")))))
        object_obex_store(x->target, S("resolveconflicts_editor_prefs"), &p->ob);
    if (p)
        windowRect(x->windowpatcher, p->rect);
}

void *notifyM(t_resolveconflicts *x, symbol *, symbol *msg, void *sender, void *)
{
    // When heardFree answers true the controller frees itself, so x must not be used after this.
    if (heardFree(common(x), msg, sender, savePrefs))
        object_free(x);
    return nullptr;
}

t_xpcentry *selectedEntry(t_resolveconflicts *x)
{
    // A row number below 1 makes conflictEntry return null, which covers an empty selection
    // reported that way.
    return x->viewer ? conflictEntry(x->collective, firstSelectedRow(x->viewer->dv)) : nullptr;
}

void *revealinfinderM(t_resolveconflicts *x, symbol *, long, t_atom *)
{
    t_xpcentry *e = selectedEntry(x);
    if (!e || !e->diskpath)
        return nullptr;
    if (auto *w = static_cast<t_object *>(object_new(CLASS_NOBOX, S("workspace")))) {
        object_method(w, S("revealinfinder"), reinterpret_cast<void *>(intptr_t(e->diskpath)), e->filename);
        object_free(w);
    }
    return nullptr;
}

void *listconflictsM(t_resolveconflicts *x, symbol *, long, t_atom *)
{
    const long n = x->collective ? xpcoll_numconflicts(x->collective) : 0;
    for (long i = 1; i <= n; ++i)
        if (t_xpcentry *e = conflictEntry(x->collective, i))
            post("conflict %ld: %s: device (%s), disk (%s)", i, e->filename ? e->filename->name : "",
                 versionText(e->type, e->moddate, e->size).c_str(),
                 versionText(e->type, e->diskdate, e->disksize).c_str());
    return nullptr;
}

void *refreshconflictsM(t_resolveconflicts *x, symbol *, long, t_atom *)
{
    // Recounts from the collective taken when the controller was made; it does not ask the patcher
    // for it again.
    update(x);
    return nullptr;
}

void *updatecommandM(t_resolveconflicts *x, symbol *name, long *handled)
{
    // -1 marks a command that is not ours, and handled is then left alone. A disabled command also
    // returns a null pointer, since 0 becomes null, so handled is what tells the two apart.
    long answer = -1;
    if (name == S("revealinfinder"))
        answer = selectedEntry(x) ? 1 : 0;
    else if (name == S("listconflicts") || name == S("refreshconflicts"))
        answer = 1;
    if (answer < 0)
        return nullptr;
    if (handled)
        *handled = 1;
    return reinterpret_cast<void *>(intptr_t(answer));
}

void *viewerNew(symbol *, long argc, t_atom *argv)
{
    return newViewer(s_viewerClass, argc, argv, kColumns, std::size(kColumns), false);
}

} // namespace

extern "C" {

void resolveconflicts_initclass(void)
{
    // s_class is set in the last line of this function, so a finished set-up is not repeated.
    if (s_class)
        return;
    jdataview_initclass();
    // controllerNew asks for its box by the name "rcviewer" and savePrefs for "rcpreferences", so
    // both classes are set up before a controller can be made.
    if (t_class *c = newViewerClass("rcviewer", as_method(viewerNew))) {
        class_addmethod(c, as_method(getcelltextM), "getcelltext", A_CANT, 0);
        class_addmethod(c, as_method(getcellmenuM), "getcellmenu", A_CANT, 0);
        class_addmethod(c, as_method(getcellvalueM), "getcellvalue", A_CANT, 0);
        class_addmethod(c, as_method(getcelltextcolorM), "getcelltextcolor", A_CANT, 0);
        class_addmethod(c, as_method(getcelltextstyleM), "getcelltextstyle", A_CANT, 0);
        class_addmethod(c, as_method(action_setvalueM), "action_setvalue", A_CANT, 0);
        class_addmethod(c, as_method(action_rowcomponentM), "action_rowcomponent", A_CANT, 0);
        class_addmethod(c, as_method(doubleclickM), "doubleclick", A_CANT, 0);
        s_viewerClass = registerViewerClass(c);
    }
    if (t_class *c = class_new("rcpreferences", as_method(prefsNew), nullptr, sizeof(t_rcprefs), nullptr, 0)) {
        class_register(CLASS_NOBOX, c);
        s_prefsClass = c;
    }
    t_class *c = class_new("resolveconflicts", as_method(controllerNew), as_method(controllerFree),
                           sizeof(t_resolveconflicts), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, as_method(updatecommandM), "updatecommand", A_CANT, 0);
    class_addmethod(c, as_method(revealinfinderM), "revealinfinder", A_GIMME, 0);
    class_addmethod(c, as_method(listconflictsM), "listconflicts", A_GIMME, 0);
    class_addmethod(c, as_method(refreshconflictsM), "refreshconflicts", A_GIMME, 0);
    class_register(CLASS_NOBOX, c);
    // The texts are translated once here; getcelltextM and getcellmenuM use them as they stand
    // from then on.
    makeTexts();
    for (const char *s : {"name", "device", "action", "disk"})
        gensym(s);
    s_class = c;
}

void resolveconflicts_show(t_object *patcher)
{
    if (!patcher)
        return;
    resolveconflicts_initclass();
    if (!s_class)
        return;
    // The key "resolveconflicts_editor" must be the one controllerFree hands to releaseController.
    // The cast in the callback relies on the shared start of the two structs.
    showController(patcher, "resolveconflicts_editor", "resolveconflicts",
                   [](t_toolcontroller *c) { update(reinterpret_cast<t_resolveconflicts *>(c)); });
}

} // extern "C"
