// User search-path slots (the folders the user added, with labels and flags)
// and the object that mirrors the search path's top folders to a peer
// process and applies the peer's changes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "core/files/pathtable_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/kivremote.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

using kiv::objsys::as_method;

namespace {

// ---- user slots ----

struct Slot {
    // Holds the symbol from none() while the slot is empty, never null, so code can compare it and
    // read its name without a null test.
    symbol *path;
    symbol *label; // null while unset
    // Bit 0 marks a folder searched with its subfolders; path_saveprefpaths chooses the message
    // name by it.
    long flags;
};

std::vector<Slot> s_slots; // empty until the first write
// The single name kept for type 3, outside the slots; null until path_setprefstring sets it.
symbol *s_helpName = nullptr;

// The user slots' file in the preferences folder.
constexpr const char *kSlotsFile = "kivsearchpaths.txt";

// Symbols are interned, so the same text gives the same pointer and an empty slot can be found by
// comparing pointers.
symbol *none() { return gensym("<none>"); }

Slot emptySlot() { return Slot{none(), nullptr, 0}; }

// Slot numbers below 1 read slot 1, above the count the last slot.
const Slot *readSlot(short slot)
{
    if (s_slots.empty())
        return nullptr;
    // With 16 slots, 0 and -3 read slot 1 and 40 reads slot 16. Only an array that was never
    // written gives null.
    long i = std::clamp<long>(slot, 1, static_cast<long>(s_slots.size()));
    return &s_slots[i - 1];
}

// The index of the slot a write goes to, growing the array as needed.
long writeIndex(short slot)
{
    // The first write creates at least 16 empty slots, or more when a higher number is asked for.
    if (s_slots.empty())
        s_slots.assign(std::max<long>(16, slot), emptySlot());
    // A negative number asks for a free slot. Only the path decides, so a slot with a label but no
    // path counts as free.
    if (slot < 0) {
        for (size_t i = 0; i < s_slots.size(); ++i)
            if (s_slots[i].path == none())
                return static_cast<long>(i);
        s_slots.resize(s_slots.size() + 10, emptySlot());
        return static_cast<long>(s_slots.size()) - 1;
    }
    // No slot 0: it means the first, as when reading.
    if (slot == 0)
        slot = 1;
    // Writing slot 20 of 16 grows the array to 20, with the new slots between them empty. Growth
    // can move the storage, so pointers from readSlot must not be kept across a write.
    if (slot > static_cast<long>(s_slots.size()))
        s_slots.resize(slot, emptySlot());
    return slot - 1;
}

// ---- the synchronisation object ----

struct t_pathsync {
    // Must stay the first member, because the same address is used both as the object and as this
    // struct.
    t_object ob;
    symbol *localobjid;
    symbol *remoteobjid;
    // Looked up by the first message that needs it and owned by this object, which frees it in
    // pathsync_free.
    void *peer;
    long fromPeer; // set while a change from the peer is applied
};

t_class *s_syncClass = nullptr;
// The most recently created object; the notify functions at the end report to this one alone.
t_pathsync *s_active = nullptr;

void *peerGet(symbol *url, symbol *objid)
{
    return url ? remote_object_get(url->name, objid, 0, nullptr) : nullptr;
}
long peerSend(void *handle, symbol *selector, long ac, t_atom *av)
{
    return remote_object_method_typed(static_cast<t_object *>(handle), selector, ac, av, nullptr, 0, nullptr);
}
const kiv::pathtable::PeerClient kRemoteClient = {kivserver_getremoteurl, peerGet, peerSend};
// Replaceable through setPeerClient, so messages can go to another transport without changes to
// the sending code.
const kiv::pathtable::PeerClient *s_client = &kRemoteClient;

void *pathsync_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<t_pathsync *>(object_alloc(s_syncClass));
    if (!x)
        return nullptr;
    x->localobjid = symbol_unique();
    // Binding the object to its unique symbol lets it be found by that name, which is published as
    // the localobjid attribute.
    if (x->localobjid)
        x->localobjid->thing = &x->ob;
    x->remoteobjid = argc > 0 && argv[0].a_type == A_SYM ? argv[0].a_w.w_sym : gensym("");
    x->peer = nullptr;
    x->fromPeer = 0;
    s_active = x;
    return x;
}

void pathsync_free(t_pathsync *x)
{
    if (s_active == x)
        s_active = nullptr;
    if (x->localobjid) {
        // The binding is cleared only if it still points here, so a later owner of the symbol is
        // not disconnected.
        if (x->localobjid->thing == &x->ob)
            x->localobjid->thing = nullptr;
        symbol_unique_release(x->localobjid);
    }
    if (x->peer)
        object_free(x->peer);
}

void pathsync_send(t_pathsync *x, short id, const char *selector, long recursive)
{
    // A change that came from the peer must not be sent back to it, or the two sides could keep
    // answering each other.
    if (x->fromPeer)
        return;
    // The connection is made on demand. If the lookup fails, peer stays null, this message is
    // dropped and the next one tries again.
    if (!x->peer) {
        symbol *url = s_client->url();
        if (url)
            x->peer = s_client->get(url, x->remoteobjid);
    }
    if (!x->peer)
        return;
    // The peer is sent the folder's full name, not the local id. A folder whose name cannot be
    // obtained is not reported.
    char name[MAX_PATH_CHARS];
    if (path_topathname(id, nullptr, name) != 0)
        return;
    t_atom av[2];
    atom_setsym(&av[0], gensym(name));
    atom_setlong(&av[1], recursive);
    s_client->send(x->peer, gensym(selector), 2, av);
}

void pathsync_notifypathadded(t_pathsync *x, long id, long recursive)
{
    pathsync_send(x, static_cast<short>(id), "addpath", recursive);
}

// Has to run before the folder is removed, because pathsync_send still needs the id to look up the
// name.
void pathsync_notifypathwillberemoved(t_pathsync *x, long id)
{
    pathsync_send(x, static_cast<short>(id), "removepath", 0);
}

bool isNumber(const t_atom &a) { return a.a_type == A_LONG || a.a_type == A_FLOAT; }

long addOne(t_pathsync *x, const t_atom *name, const t_atom *flag)
{
    if (name->a_type != A_SYM)
        return -1;
    // A missing or non-numeric flag means not recursive, and a non-zero number is reduced to 1.
    long recursive = flag && isNumber(*flag) ? atom_getlong(const_cast<t_atom *>(flag)) != 0 : 0;
    // Held only around the change itself, so that notifications raised during the call are
    // suppressed while later local changes are sent again.
    x->fromPeer = 1;
    short err = path_addnamed(PATHLIST_SEARCH, name->a_w.w_sym->name, static_cast<short>(recursive));
    x->fromPeer = 0;
    return err ? -1 : 0;
}

void *pathsync_addpath(t_pathsync *x, symbol *, long argc, t_atom *argv)
{
    if (argc < 1)
        return reinterpret_cast<void *>(static_cast<intptr_t>(-1));
    addOne(x, &argv[0], argc > 1 ? &argv[1] : nullptr);
    return nullptr;
}

void *pathsync_removepath(t_pathsync *x, symbol *, long argc, t_atom *argv)
{
    if (argc < 1 || argv[0].a_type != A_SYM)
        return nullptr;
    x->fromPeer = 1;
    path_removenamed(PATHLIST_SEARCH, argv[0].a_w.w_sym->name);
    x->fromPeer = 0;
    return nullptr;
}

void *pathsync_addpaths(t_pathsync *x, symbol *, long argc, t_atom *argv)
{
    // Atoms are read in pairs of name and flag, the layout that getallpaths returns. A single atom
    // left at the end is ignored: five atoms give two folders.
    for (long i = 0; i + 1 < argc; i += 2)
        addOne(x, &argv[i], &argv[i + 1]);
    return nullptr;
}

void *pathsync_getallpaths(t_pathsync *, symbol *, long, t_atom *, t_atom *rv)
{
    t_pathlist *list = path_getlist(PATHLIST_SEARCH);
    // The first call only counts, the second fills the array. The smaller of both counts is used
    // below, so neither unfilled entries nor entries past the array are read.
    long n = list ? path_getnodes(list, nullptr, 0) : 0;
    std::vector<t_pathnode_info> nodes(n);
    if (n)
        n = std::min<long>(n, path_getnodes(list, nodes.data(), n));
    std::vector<t_atom> pairs;
    char name[MAX_PATH_CHARS];
    for (long i = 0; i < n; ++i) {
        // Only folders added as top folders, not the subfolders found under them.
        if (nodes[i].rootid != nodes[i].id || path_topathname(nodes[i].id, nullptr, name) != 0)
            continue;
        t_atom a[2];
        atom_setsym(&a[0], gensym(name));
        atom_setlong(&a[1], nodes[i].recursive);
        pairs.push_back(a[0]);
        pairs.push_back(a[1]);
    }
    // With no folders to report, rv is left untouched instead of receiving an empty array.
    if (pairs.empty())
        return nullptr;
    t_atomarray *arr = atomarray_new(static_cast<long>(pairs.size()), pairs.data());
    if (arr && rv)
        atom_setobj(rv, arr);
    return nullptr;
}

} // namespace

namespace kiv::pathtable {

void pathsyncInitClass()
{
    // A second call changes nothing. s_syncClass is set last, after registration, so a failed
    // class_new leaves it null and a later call can try again.
    if (s_syncClass)
        return;
    t_class *c = class_new("remotekivpathsync", as_method(pathsync_new), as_method(pathsync_free),
                           sizeof(t_pathsync), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(pathsync_notifypathadded), "notifypathadded", A_CANT, 0);
    class_addmethod(c, as_method(pathsync_notifypathwillberemoved), "notifypathwillberemoved", A_CANT, 0);
    // addpath and removepath are the selectors that pathsync_send uses, so an object of this class
    // at the other end can take its messages directly.
    class_addmethod(c, as_method(pathsync_addpath), "addpath", A_GIMME, 0);
    class_addmethod(c, as_method(pathsync_removepath), "removepath", A_GIMME, 0);
    class_addmethod(c, as_method(pathsync_addpaths), "addpaths", A_GIMME, 0);
    class_addmethod(c, as_method(pathsync_getallpaths), "getallpaths", A_GIMMEBACK, 0);
    class_addattr(c, attr_offset_new("localobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_pathsync, localobjid)));
    class_addattr(c, attr_offset_new("remoteobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_pathsync, remoteobjid)));
    class_register(CLASS_NOBOX, c);
    s_syncClass = c;
}

void setPeerClient(const PeerClient *client) { s_client = client ? client : &kRemoteClient; }
void *activePathSync() { return s_active; }

// Returns to the state before the first write, in which reads find no slot and path_saveprefpaths
// leaves the file alone.
void resetPrefSlots()
{
    s_slots.clear();
    s_helpName = nullptr;
}

void restorePrefSlots() { textpreferences_read(kSlotsFile, 0, 0); }

} // namespace kiv::pathtable

extern "C" {

void path_notifypathadded(short id, long recursive)
{
    if (s_active)
        pathsync_notifypathadded(s_active, id, recursive);
}

void path_notifypathwillberemoved(short id)
{
    if (s_active)
        pathsync_notifypathwillberemoved(s_active, id);
}

short path_setprefstring(short type, short slot, const char *pathname, long flags, t_symbol *label)
{
    symbol *name = none();
    if (pathname && std::strcmp(pathname, "<none>") != 0) {
        char conformed[MAX_PATH_CHARS];
        // The name is checked before a slot is touched, so one that cannot be converted leaves the
        // stored settings as they were.
        if (path_nameconform(pathname, conformed, 0, 0) != 0)
            return -1;
        name = gensym(conformed);
    }
    // Type 3 has a single value, so slot, flags and label are ignored.
    if (type == 3) {
        s_helpName = name;
        return 0;
    }
    if (type != 1)
        return -1;
    Slot &s = s_slots[writeIndex(slot)];
    s.path = name;
    s.flags = flags;
    s.label = label;
    return 0;
}

short path_getprefstring(short type, short slot, t_symbol **name)
{
    symbol *result = none();
    if (type == 0) {
        result = gensym("kiv-startup");
    } else if (type == 3) {
        if (s_helpName)
            result = s_helpName;
    } else if (type == 1) {
        const Slot *s = readSlot(slot);
        if (s && s->path != none()) {
            char conformed[MAX_PATH_CHARS];
            if (path_nameconform(s->path->name, conformed, 0, 0) == 0)
                result = gensym(conformed);
            else
                kiv_error("path_getprefstring: path_nameconform");
        }
    }
    if (name)
        *name = result;
    return result == none() ? 1 : 0;
}

short path_getpreflabel(short type, short slot, t_symbol **label)
{
    const Slot *s = type == 1 ? readSlot(slot) : nullptr;
    if (label)
        *label = s && s->label ? s->label : none();
    return s ? 0 : -1;
}

short path_getprefflags(short type, short slot, long *flags)
{
    // Numbers out of range are clamped as in readSlot; flags are 0 and the result -1 when the type
    // is not 1 or nothing was written yet.
    const Slot *s = type == 1 ? readSlot(slot) : nullptr;
    if (flags)
        *flags = s ? s->flags : 0;
    return s ? 0 : -1;
}

short path_getprefsize(short type)
{
    if (type != 1)
        return 1;
    // The result is the highest used slot number, not how many are used: with only slots 1 and 5
    // filled it is 5. It is 1 even when all are empty.
    long last = 1;
    for (size_t i = 0; i < s_slots.size(); ++i)
        if (s_slots[i].path != none() || (s_slots[i].label && s_slots[i].label != none()))
            last = static_cast<long>(i) + 1;
    return static_cast<short>(last);
}

void path_saveprefpaths(void)
{
    // Nothing was set or read back this run: leave the file as it is.
    if (s_slots.empty())
        return;
    short prefs = 0;
    if (preferences_path(nullptr, 1, &prefs) != 0)
        return;
    void *buf = textpreferences_open();
    if (!buf)
        return;
    // Replayed at the next start as the messages that set them.
    symbol *recursive = gensym("setsearchpath");
    symbol *flat = gensym("setsearchpath_nonrecursive");
    for (size_t i = 0; i < s_slots.size(); ++i) {
        const Slot &s = s_slots[i];
        bool labelled = s.label && s.label != none();
        // Empty slots are skipped, but the number written is still the original one, so gaps
        // between slots survive a save and reload.
        if (s.path == none() && !labelled)
            continue;
        textpreferences_add(buf, "slss", (s.flags & 1) ? recursive : flat, static_cast<int>(i + 1), s.path,
                            labelled ? s.label : none());
    }
    if (textpreferences_close(buf, kSlotsFile, prefs) != 0)
        kiv_error("search path preferences: can't write %s", kSlotsFile);
}

void path_setpermanent(void) { path_saveprefpaths(); }

} // extern "C"
