// The font panel object: follows the active window, shows its targets' font
// in the platform panel and sets what is picked there on every target.
#include "kiv/fontpanel.h"

#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/fontpanel_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/cocoa_utils.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/prefsfolder.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// The targets array belongs to the panel, but the objects in it and client are borrowed. client is
// set together with an attachment, so whatever drops it must detach first. dragging holds back
// selection rereads between "startdrag" and "enddrag". recent and favorites are owned dictionaries
// used as ordered sets, with font names as keys.
struct t_fontpanel {
    t_object ob;
    t_object **targets;
    long count;
    t_object *client;
    char dragging;
    t_dictionary *recent;
    t_dictionary *favorites;
};

const char *const kRecentFile = "recentfonts.kivfonts";
const char *const kFavoritesFile = "favoritefonts.kivfonts";

// Set at the very end of fontpanel_initclass, so it also serves as the mark that the class is
// registered.
t_class *s_fontpanel_class = nullptr;
// The one panel that fontpanel_getinstance makes; fontpanel_free clears it, so a later call can
// make another.
t_fontpanel *s_fontpanel_instance = nullptr;
// Looked up at class set-up and again for each new panel; it stays null until the name "kiv" is
// bound to an object, so users check it before attaching.
t_object *s_kiv = nullptr;
symbol *s_isfixedwidth = nullptr;
symbol *s_patcherkey = nullptr;

const kiv::fontpanel::Glue kPlatformGlue = {cocoa_utils_fontpanel_show, cocoa_utils_fontpanel_isvisible,
                                            cocoa_utils_fontpanel_setselection};
// Never null, because setGlue swaps null for kPlatformGlue. Its isvisible member is tested before
// each call, but show and setselection are called directly, so a replacement table must supply
// both.
const kiv::fontpanel::Glue *s_glue = &kPlatformGlue;

symbol *S(const char *s) { return gensym(s); }
template <typename F>
method M(F *f)
{
    return kiv::objsys::as_method(f);
}

// ---- targets ----

void clearTargets(t_fontpanel *x)
{
    // Only the array is freed, not the objects it points to. Pointer and count are reset together
    // because the loops over targets rely on count alone.
    if (x->targets)
        sysmem_freeptr(x->targets);
    x->targets = nullptr;
    x->count = 0;
}

// Keeps the non-null object atoms of av and packs them to the front: object A, the integer 3, a
// null object and object B give targets A, B and a count of 2.
void takeTargets(t_fontpanel *x, long count, t_atom *av)
{
    // The old list goes first, so each early return below leaves an empty list instead of the
    // previous one.
    clearTargets(x);
    if (count <= 0 || !av)
        return;
    // Sized for the case that every atom is an object; slots left over stay zero and lie beyond
    // count.
    x->targets = reinterpret_cast<t_object **>(sysmem_newptrclear(sizeof(t_object *) * size_t(count)));
    if (!x->targets)
        return;
    long n = 0;
    for (long i = 0; i < count; ++i)
        if (atom_gettype(av + i) == A_OBJ && atom_getobj(av + i))
            x->targets[n++] = static_cast<t_object *>(atom_getobj(av + i));
    x->count = n;
}

long readLong(t_object *o, const char *attr) { return long(object_attr_getlong(o, S(attr))); }

// Algorithms 2: the first target's font, and which of name (1), face (2)
// and size (4) differ among the targets.
void platformUpdate(t_fontpanel *x)
{
    // A hidden panel is told nothing, so targets taken meanwhile are stored but not shown. The
    // test of targets[0] covers the first slot that the code below reads from.
    if (!s_glue->isvisible || !s_glue->isvisible() || x->count <= 0 || !x->targets[0])
        return;
    t_object *first = x->targets[0];
    symbol *name = object_attr_getsym(first, S("fontname"));
    const long face = readLong(first, "fontface");
    const double size = object_attr_getfloat(first, S("fontsize"));
    // The fixed-width restriction is read just from a target that says it is a client window; for
    // anything else, such as a box, it is 0.
    const long fixedonly =
        readLong(first, "fontpanel_isclientwindow") ? long(object_attr_getlong(first, s_isfixedwidth)) : 0;
    double colour[4] = {0, 0, 0, 1};
    // Values land here first, so an answer of one or two numbers cannot leave a half-read colour:
    // below three, opaque black stays. An answer of 0.2 0.4 0.6 gives those three with alpha 1.
    double got[4] = {0, 0, 0, 1};
    const long n = object_attr_getdouble_array(first, S("textcolor"), 4, got);
    if (n >= 3)
        for (long i = 0; i < n && i < 4; ++i)
            colour[i] = got[i];
    long mixed = 0;
    // Stops once all three bits are set, as 1 + 2 + 4 = 7 cannot grow. If one target differs from
    // the first in face and another in size, the result is 2 | 4 = 6.
    for (long i = 1; i < x->count && mixed != 7; ++i) {
        t_object *t = x->targets[i];
        if (!t)
            continue;
        // Symbols from gensym are unique per name, so comparing pointers compares names.
        if (object_attr_getsym(t, S("fontname")) != name)
            mixed |= 1;
        if (readLong(t, "fontface") != face)
            mixed |= 2;
        if (object_attr_getfloat(t, S("fontsize")) != size)
            mixed |= 4;
    }
    if (!name || !name->name[0])
        return;
    s_glue->setselection(name->name, colour[0], colour[1], colour[2], colour[3], fixedonly, mixed, size);
}

// When no usable target comes in, the list is emptied but the panel keeps showing the font it had.
void settarget(t_fontpanel *x, long count, t_atom *av)
{
    takeTargets(x, count, av);
    if (x->count > 0)
        platformUpdate(x);
}

// Asks the client what its font target is now. The value comes back in atoms that this function
// must free, whatever the result code; a failed read keeps the current targets.
void checkselection(t_fontpanel *x)
{
    if (!x->client)
        return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x->client, S("fonttarget"), &ac, &av) == KERNEL_ERR_NONE)
        settarget(x, ac, av);
    if (av)
        sysmem_freeptr(av);
}

// ---- following a client ----

bool matchesInspectees(t_fontpanel *x, t_object *client)
{
    // The owner is asked just when it has the method, so other owners count as not matching. The
    // count travels as a pointer-sized argument, as object_method passes its arguments untyped.
    auto *owner = static_cast<t_object *>(object_attr_getobj(client, S("owner")));
    if (!owner || !zgetfn(owner, S("matchinspectees")))
        return false;
    return object_method(owner, S("matchinspectees"), reinterpret_cast<void *>(intptr_t(x->count)), x->targets) !=
           nullptr;
}

// Switches the followed client. Null drops client and targets; a patcher view or a declared client
// window is attached; another kind of object ends up as no client, with the targets left alone.
// reread is false when the caller brings its own targets, as setM does.
void setview(t_fontpanel *x, t_object *client, bool reread)
{
    if (x->client) {
        if (x->client == client)
            return;
        // An inspector already showing these targets leaves them with their view.
        if (client && x->count > 0 && matchesInspectees(x, client))
            return;
        object_detach_byptr(x, x->client);
        x->client = nullptr;
    }
    if (!client) {
        clearTargets(x);
        return;
    }
    if (object_classname(client) == S("patcherview") || object_attr_getlong(client, S("fontpanel_isclientwindow"))) {
        x->client = client;
        // This attachment is what brings the client's "attr_modified", drag and "free" messages to
        // notifyM.
        object_attach_byptr_register(x, client, CLASS_NOBOX);
        if (reread)
            checkselection(x);
    }
}

void activewindow(t_fontpanel *x, t_object *window)
{
    // The object associated with the window, not the window itself, is offered as client. No
    // active window gives null, which clears the targets.
    t_object *assoc = window ? static_cast<t_object *>(object_method(window, S("getassoc"))) : nullptr;
    setview(x, assoc, true);
}

// ---- setting the picked font ----

bool sameValue(t_object *t, symbol *attr, long ac, t_atom *av)
{
    // Compares count first, then atom by atom: 0 0 0 against 0 0 0 1 differs by count alone. A
    // value that cannot be read counts as different, so setattr still tries to set it.
    long n = 0;
    t_atom *cur = nullptr;
    bool same = object_attr_getvalueof(t, attr, &n, &cur) == KERNEL_ERR_NONE && n == ac;
    for (long i = 0; same && i < n; ++i)
        same = atom_equal(cur + i, av + i) != 0;
    if (cur)
        sysmem_freeptr(cur);
    return same;
}

// Finds the patcher controller through the "#P" entry in the box's obex. Only the first target is
// examined, so it decides for the whole list whether setattr uses a transaction; null means the
// direct path.
t_object *controllerOf(t_object *first)
{
    if (!first || class_namespace(object_class(first)) != CLASS_BOX)
        return nullptr;
    t_object *patcher = nullptr;
    if (object_obex_lookup(first, s_patcherkey, &patcher) != KERNEL_ERR_NONE || !patcher)
        return nullptr;
    return jpatcher_get_controller(patcher);
}

// Algorithms 4: boxes of a patcher change in one undo step, and only those
// whose value differs; anything else is set directly.
bool setattr(t_fontpanel *x, symbol *attr, long ac, t_atom *av)
{
    if (x->count <= 0)
        return false;
    if (t_object *controller = controllerOf(x->targets[0])) {
        std::vector<t_atom> changing;
        for (long i = 0; i < x->count; ++i) {
            if (!x->targets[i] || sameValue(x->targets[i], attr, ac, av))
                continue;
            t_atom a;
            atom_setobj(&a, x->targets[i]);
            changing.push_back(a);
        }
        // With boxes at sizes 12, 14, 12 and a pick of 12, just the second is collected. If none
        // differ, returning here avoids an empty undo step, and false keeps the targets from being
        // told of a change.
        if (changing.empty())
            return false;
        // Begin and end must stay paired around the change, so no return may be placed between
        // them.
        jpatchercontroller_begintransaction_localized(controller, "changefont");
        jpatchercontroller_setattr(controller, long(changing.size()), changing.data(), attr, ac, av);
        jpatchercontroller_endtransaction(controller);
        return true;
    }
    // On this path nothing is compared: true means that at least one target was given the value,
    // even if it already had it.
    bool any = false;
    for (long i = 0; i < x->count; ++i)
        if (x->targets[i]) {
            object_attr_setvalueof(x->targets[i], attr, ac, av);
            any = true;
        }
    return any;
}

void tellTargets(t_fontpanel *x)
{
    // A target may drop the panel's list while it answers: walk a copy.
    std::vector<t_object *> targets(x->targets, x->targets + x->count);
    // Each target that has the method is told, including a box that setattr skipped because its
    // value already matched.
    for (t_object *t : targets)
        if (t && zgetfn(t, S("fontinfochanged")))
            object_method(t, S("fontinfochanged"));
}

// Turns changes of the kiv object's attributes into panel actions. The four font attributes hold
// what was picked and go through setattr, and a true result there leads to tellTargets;
// "activewindow" and "quitting" return early because they change no font.
void kivAttrChanged(t_fontpanel *x, symbol *name)
{
    bool changed = false;
    if (name == S("activewindow")) {
        activewindow(x, static_cast<t_object *>(object_attr_getobj(s_kiv, name)));
        return;
    }
    if (name == S("fontpanelfontname")) {
        symbol *font = object_attr_getsym(s_kiv, name);
        if (!font)
            return;
        // The pick is recorded as recent before setattr runs, so it is remembered even when no
        // target takes it.
        fontpanel_addrecent(font);
        t_atom a;
        atom_setsym(&a, font);
        changed = setattr(x, S("fontname"), 1, &a);
    } else if (name == S("fontpanelfontsize")) {
        t_atom a;
        atom_setfloat(&a, object_attr_getfloat(s_kiv, name));
        changed = setattr(x, S("fontsize"), 1, &a);
    } else if (name == S("fontpanelfontface")) {
        t_atom a;
        atom_setlong(&a, object_attr_getlong(s_kiv, name));
        changed = setattr(x, S("fontface"), 1, &a);
    } else if (name == S("fontpanelfontcolor")) {
        long ac = 0;
        t_atom *av = nullptr;
        // An empty colour list is not passed on, so the targets keep their colour.
        if (object_attr_getvalueof(s_kiv, name, &ac, &av) == KERNEL_ERR_NONE && ac > 0)
            changed = setattr(x, S("textcolor"), ac, av);
        if (av)
            sysmem_freeptr(av);
    } else if (name == S("quitting")) {
        if (object_attr_getlong(s_kiv, name))
            s_glue->show(0);
        return;
    }
    if (changed)
        tellTargets(x);
}

// Sorts messages by sender. The client branch returns at its end, so the kiv branch below sees
// nothing from a client.
void notifyM(t_fontpanel *x, symbol *, symbol *msg, void *sender, void *data)
{
    if (!msg)
        return;
    if (sender && sender == x->client) {
        if (msg == S("free")) {
            // The client is going away, so its pointer must not outlive this message; the targets
            // are dropped too, as they may belong to it.
            object_detach_byptr(x, x->client);
            x->client = nullptr;
            clearTargets(x);
        } else if (msg == S("attr_modified") && !x->dragging && data) {
            // data is the changed attribute and is asked for its name. A change of one of these
            // three can alter the client's font target, so it is read again.
            auto *name = static_cast<symbol *>(object_method(data, S("getname")));
            if (name == S("fonttarget") || name == S("selectedboxes") || name == S("editbox"))
                checkselection(x);
        } else if (msg == S("startdrag")) {
            // Selection changes during the drag are ignored; "enddrag" clears the flag and reads
            // the result once.
            x->dragging = 1;
        } else if (msg == S("enddrag")) {
            x->dragging = 0;
            checkselection(x);
        }
        return;
    }
    if (sender && sender == s_kiv && msg == S("attr_modified") && data)
        kivAttrChanged(x, static_cast<symbol *>(object_method(data, S("getname"))));
}

void setM(t_fontpanel *x, long count, t_atom *av, t_object *client)
{
    // The view goes first: with a null client setview clears the targets, which would wipe a list
    // taken before it.
    setview(x, client, false);
    settarget(x, count, av);
}

void showM(t_fontpanel *x)
{
    s_glue->show(1);
    // Taking the targets again shows their font in the now visible panel.
    if (x->count > 0) {
        // The pointers are copied into atoms because settarget frees the very array they are read
        // from.
        std::vector<t_atom> atoms(size_t(x->count));
        for (long i = 0; i < x->count; ++i)
            atom_setobj(&atoms[size_t(i)], x->targets[i]);
        settarget(x, long(atoms.size()), atoms.data());
    }
}

void hideM(t_fontpanel *) { s_glue->show(0); }

// Without a preferences folder the lists start empty but exist, so names can still be added during
// the run.
t_dictionary *readOrEmpty(const char *file, short path, bool havePath)
{
    if (havePath)
        return kiv::fontpanel::readList(file, path);
    return dictionary_new();
}

t_fontpanel *fontpanel_new(long count, t_atom *targets, t_object *client)
{
    auto *x = static_cast<t_fontpanel *>(object_alloc(s_fontpanel_class));
    if (!x)
        return nullptr;
    // These must be set before takeTargets, which begins by freeing whatever x->targets holds.
    x->targets = nullptr;
    x->count = 0;
    x->client = nullptr;
    x->dragging = 0;
    takeTargets(x, count, targets);
    s_kiv = static_cast<t_object *>(S("kiv")->thing);
    if (s_kiv)
        object_attach_byptr_register(x, s_kiv, CLASS_NOBOX);
    if (client) {
        x->client = client;
        object_attach_byptr_register(x, client, CLASS_NOBOX);
    }
    short path = 0;
    const bool havePath = preferences_path("", 1, &path) == 0;
    x->recent = readOrEmpty(kRecentFile, path, havePath);
    x->favorites = readOrEmpty(kFavoritesFile, path, havePath);
    return x;
}

// Detaches from client and kiv so that neither sends to a freed object. The font lists are not
// saved here: fontpanel_shutdown writes them and has to run while the panel still exists.
void fontpanel_free(t_fontpanel *x)
{
    clearTargets(x);
    if (x->client)
        object_detach_byptr(x, x->client);
    x->client = nullptr;
    if (s_kiv)
        object_detach_byptr(x, s_kiv);
    if (x->recent)
        object_free(x->recent);
    if (x->favorites)
        object_free(x->favorites);
    x->recent = x->favorites = nullptr;
    if (s_fontpanel_instance == x)
        s_fontpanel_instance = nullptr;
}

void fontpanel_initclass()
{
    if (s_fontpanel_class)
        return;
    // A_CANT means the arguments are not type-checked, so whoever creates the object must pass
    // count, targets and client exactly as fontpanel_new takes them.
    t_class *c = class_new("fontpanel", M(fontpanel_new), M(fontpanel_free), sizeof(t_fontpanel), nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, M(notifyM), "notify", A_CANT, 0);
    class_addmethod(c, M(showM), "show", A_CANT, 0);
    class_addmethod(c, M(hideM), "hide", A_CANT, 0);
    class_addmethod(c, M(setM), "set", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set after registration; when class_new fails it stays null and a later call tries again.
    s_fontpanel_class = c;
    s_kiv = static_cast<t_object *>(S("kiv")->thing);
    s_isfixedwidth = S("fontpanel_isfixedwidth");
    s_patcherkey = S("#P");
}

// Adds the name as a key with an empty value. A name already present keeps its place: Arial,
// Times, Arial leaves Arial, Times. Null and empty names are ignored.
void addName(t_dictionary *d, symbol *name)
{
    if (!d || !name || !name->name[0] || dictionary_hasentry(d, name))
        return;
    dictionary_appendsym(d, name, S(""));
}

// ---- client windows ----

t_atom_long fonttargetGet(t_object *x, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(1, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    // A client window is its own font target, so a pick sets the font attributes of the window
    // itself.
    atom_setobj(*av, x);
    *ac = 1;
    return 0;
}

t_atom_long isclientwindowGet(t_object *, void *, long *ac, t_atom **av)
{
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(1, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    // A constant 1 without a setter; setview and platformUpdate read it to recognise a client
    // window.
    atom_setlong(*av, 1);
    *ac = 1;
    return 0;
}

void *showfontpanelCmd(t_object *x, symbol *, long, t_atom *, t_atom *rv)
{
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x, S("fonttarget"), &ac, &av);
    if (t_object *panel = fontpanel_getinstance()) {
        // The targets are set before the panel is shown, so showM has them at hand. av can be
        // freed afterwards because takeTargets copies the object pointers out of it.
        object_method(panel, S("set"), reinterpret_cast<void *>(intptr_t(ac)), av, x);
        object_method(panel, S("show"));
    }
    if (av)
        sysmem_freeptr(av);
    if (rv)
        atom_setlong(rv, 1);
    return reinterpret_cast<void *>(intptr_t(1));
}

void *hidefontpanelCmd(t_object *, symbol *, long, t_atom *, t_atom *rv)
{
    if (t_object *panel = fontpanel_getinstance())
        object_method(panel, S("hide"));
    if (rv)
        atom_setlong(rv, 1);
    return reinterpret_cast<void *>(intptr_t(1));
}

long alwaysEnabled(t_object *, symbol *) { return 1; }

} // namespace

namespace kiv::fontpanel {

void setGlue(const Glue *glue) { s_glue = glue ? glue : &kPlatformGlue; }

t_object *instance() { return reinterpret_cast<t_object *>(s_fontpanel_instance); }
long targetCount() { return s_fontpanel_instance ? s_fontpanel_instance->count : 0; }
t_object *target(long index)
{
    if (!s_fontpanel_instance || index < 0 || index >= s_fontpanel_instance->count)
        return nullptr;
    return s_fontpanel_instance->targets[index];
}
t_object *client() { return s_fontpanel_instance ? s_fontpanel_instance->client : nullptr; }

t_dictionary *readList(const char *filename, short path)
{
    // Made first, so a file that cannot be read still yields an empty list; the caller owns the
    // result. Passing the keys through addName drops the file's values and the empty name.
    t_dictionary *out = dictionary_new();
    t_dictionary *d = nullptr;
    if (!out || dictionary_read(filename, path, &d) != 0 || !d)
        return out;
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) == KERNEL_ERR_NONE && keys)
        for (long i = 0; i < n; ++i)
            addName(out, keys[i]);
    // The keys are given back through d, so this must come before d is freed.
    if (keys)
        dictionary_freekeys(d, n, keys);
    object_free(d);
    return out;
}

} // namespace kiv::fontpanel

extern "C" {

t_object *fontpanel_getinstance(void)
{
    if (!s_fontpanel_class)
        fontpanel_initclass();
    // Made without targets or client; they arrive later through "set" or a change of the active
    // window. If creation fails the pointer stays null and the next call tries again.
    if (!s_fontpanel_instance && s_fontpanel_class)
        s_fontpanel_instance = static_cast<t_fontpanel *>(
            object_new(CLASS_NOBOX, S("fontpanel"), reinterpret_cast<void *>(intptr_t(0)), nullptr, nullptr));
    return reinterpret_cast<t_object *>(s_fontpanel_instance);
}

void fontpanel_refresh(void)
{
    if (t_object *x = fontpanel_getinstance())
        platformUpdate(reinterpret_cast<t_fontpanel *>(x));
}

void fontpanel_shutdown(void)
{
    // Never made: the lists were not read, so the files stay as they are.
    t_fontpanel *x = s_fontpanel_instance;
    if (!x)
        return;
    short path = 0;
    // Without a preferences folder nothing is written.
    if (preferences_path("", 1, &path) != 0)
        return;
    if (x->recent)
        dictionary_write(x->recent, kRecentFile, path);
    if (x->favorites)
        dictionary_write(x->favorites, kFavoritesFile, path);
}

long fontpanel_isvisible(void) { return s_glue->isvisible ? s_glue->isvisible() : 0; }

void fontpanel_addrecent(symbol *name)
{
    if (auto *x = reinterpret_cast<t_fontpanel *>(fontpanel_getinstance()))
        addName(x->recent, name);
}

void fontpanel_addfavorite(symbol *name)
{
    if (auto *x = reinterpret_cast<t_fontpanel *>(fontpanel_getinstance()))
        addName(x->favorites, name);
}

t_dictionary *fontpanel_getrecent(void)
{
    // The panel keeps ownership: callers must not free the dictionary, and it goes when the panel
    // is freed.
    auto *x = reinterpret_cast<t_fontpanel *>(fontpanel_getinstance());
    return x ? x->recent : nullptr;
}

t_dictionary *fontpanel_getfavorites(void)
{
    auto *x = reinterpret_cast<t_fontpanel *>(fontpanel_getinstance());
    return x ? x->favorites : nullptr;
}

symbol *fontpanel_enforce_fixedwidth(symbol *name)
{
    // Null, empty and proportional names all fall through to the default fixed-width font.
    if (name && name->name[0] && jfont_isfixedwidth(name->name))
        return name;
    return S(jfont_get_default_fixedwidth_name());
}

void fontpanel_clientwindow_initclass(struct kivclass *c, long)
{
    if (!c)
        return;
    // Installs on the window class what the panel asks for: "fonttarget" for checkselection, the
    // client flag for setview, and the font attributes that platformUpdate reads and setattr
    // writes.
    class_addattr(c, attribute_new("fonttarget", S("object"), attr_flag_set_opaque, M(fonttargetGet), nullptr));
    class_addattr(c, attribute_new("fontname", S("symbol"), 0, nullptr, nullptr));
    class_addattr(c, attribute_new("fontface", S("char"), 0, nullptr, nullptr));
    class_addattr(c, attribute_new("fontsize", S("float64"), 0, nullptr, nullptr));
    class_addattr(c, attribute_new("fontcolor", S("float64"), 0, nullptr, nullptr));
    class_addattr(c, attribute_new("fontpanel_isclientwindow", S("char"), attr_flag_set_opaque,
                                   M(isclientwindowGet), nullptr));
    class_addattr(c, attribute_new("fontpanel_isfixedwidth", S("char"), 0, nullptr, nullptr));
    class_addcommand(c, M(showfontpanelCmd), M(alwaysEnabled), nullptr, "showfontpanel");
    class_addcommand(c, M(hidefontpanelCmd), M(alwaysEnabled), nullptr, "hidefontpanel");
}

void fontpanel_clientwindow_getfontinfo(t_object *window, symbol **name, double *size, long *face)
{
    // Each output is optional. Without a window none is written, so callers should initialise
    // them.
    if (!window)
        return;
    if (name)
        *name = object_attr_getsym(window, S("fontname"));
    if (size)
        *size = object_attr_getfloat(window, S("fontsize"));
    if (face)
        *face = long(object_attr_getlong(window, S("fontface")));
}

void fontpanel_clientwindow_setfontinfo(t_object *window, symbol *name, long face, double size)
{
    if (!window)
        return;
    // A null name keeps the current font, while size and face are set in any case.
    if (name)
        object_attr_setsym(window, S("fontname"), name);
    object_attr_setfloat(window, S("fontsize"), size);
    object_attr_setlong(window, S("fontface"), face);
    t_fontpanel *x = s_fontpanel_instance;
    // The panel is updated just when this window is its sole target. The static pointer is used so
    // that setting a font does not create a panel.
    if (x && x->count == 1 && x->targets[0] == window)
        platformUpdate(x);
}

} // extern "C"
