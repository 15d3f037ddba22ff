// The web box's browsing history: visited addresses with their titles, visit
// counts and times, the back stack, and the history file.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/webbox_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/datetime.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/inout.h"
#include "kiv/jweb.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/xmltree.h"
#include "core/kernel/posting_internal.h"

using kiv::objsys::as_method;

namespace kiv::webbox {

namespace {

// Set once, at the end of jweb_history_init. It serves both as the class that entry_new allocates
// from and as the mark that registration is done.
t_class *s_entryClass = nullptr;

// Fills in blank values only. historyAdd passes no arguments and sets the address, title and time
// itself, and because views starts at 0 its increment makes a first visit count as 1.
void *entry_new(symbol *, long, t_atom *)
{
    auto *e = static_cast<HistoryEntry *>(object_alloc(s_entryClass));
    if (!e)
        return nullptr;
    e->url = gensym("");
    e->title = gensym("");
    e->views = 0;
    e->last_access = 0;
    return e;
}

// Nothing to release: the url and title are interned symbols that the entry does not own.
void entry_free(HistoryEntry *) {}

} // namespace

History::~History()
{
    // The list owns its entries. The back stack holds only address symbols, so it needs no cleanup
    // here.
    for (HistoryEntry *e : entries)
        object_free(e);
}

// Records a visit and returns its entry, or null if the address is empty or something cannot be
// created. The list runs newest first with one entry per address, so visiting A when the list is
// B, A moves the same object to give A, B and raises its count. The caller's string may come back
// with a slash added.
HistoryEntry *historyAdd(t_jweb *x, std::string &address, symbol *title)
{
    // A bare site address ("scheme://host") gets its final slash; an
    // address of another form ("about:blank", "data:text/html,...") is
    // kept as it is, since a slash would change what it names.
    const size_t site = address.find("://");
    if (site != std::string::npos && address.back() != '/' && address.find('/', site + 3) == std::string::npos)
        address += '/';
    if (address.empty())
        return nullptr;
    symbol *url = gensym(address.c_str());
    if (url == gensym(""))
        return nullptr;
    if (!x->history)
        x->history = new (std::nothrow) History;
    if (!x->history) {
        kiv::posting::cpostError("NO HISTORY!\n");
        return nullptr;
    }
    auto &list = x->history->entries;
    HistoryEntry *e = nullptr;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->url != url)
            continue;
        // A repeat of the newest entry is not counted as another visit: views, last_access and the
        // back stack all stay as they are.
        if (i == 0) {
            // The same page again: its real title may have come after the
            // address stood in for it.
            if (title && title != gensym(""))
                list[0]->title = title;
            return list[0];
        }
        e = list[i];
        // The erase shifts the later indexes, so the loop has to end here. From this point until
        // the insert below, e is the sole reference to the entry.
        list.erase(list.begin() + long(i));
        break;
    }
    if (!e)
        e = static_cast<HistoryEntry *>(object_new_typed(CLASS_NOBOX, gensym("jweb_history"), 0, nullptr));
    if (!e)
        return nullptr;
    e->url = url;
    // An entry that is moved up takes the new title too, so a null title blanks the one it had.
    e->title = title ? title : gensym("");
    e->views++;
    e->last_access = t_atom_long(systime_seconds());
    list.insert(list.begin(), e);
    historyPush(x, e);
    return e;
}

// Puts an entry's address at the front of the back stack, where index 0 is the newest and position
// is the index of the current page. A pushenabled of 0 suppresses just one push, since each call
// that gets past the history check sets it to 1 again, even with a null entry.
void historyPush(t_jweb *x, HistoryEntry *e)
{
    if (!x->history)
        x->history = new (std::nothrow) History;
    if (!x->history) {
        kiv::posting::cpostError("NO HISTORYSTACK!\n");
        return;
    }
    History &h = *x->history;
    if (x->pushenabled && e) {
        // Going to a new page drops the pages that forward could have reached. With the stack C,
        // B, A and position 2, the current page is A; pushing D erases C and B and leaves D, A at
        // position 0. The min keeps the erase within the stack.
        const size_t ahead = size_t(std::min<long long>(h.position, (long long)h.stack.size()));
        h.stack.erase(h.stack.begin(), h.stack.begin() + long(ahead));
        h.position = 0;
        // Tested after the trimming, so pushing the page one has gone back to does not store it
        // twice in a row.
        if (h.stack.empty() || h.stack.front() != e->url)
            h.stack.insert(h.stack.begin(), e->url);
    }
    x->pushenabled = 1;
}

// Moves only the position and leaves the stack whole, so historyForward can return. Loading the
// address is up to the caller; a push of another page made with pushenabled nonzero then cuts off
// the pages ahead.
symbol *historyBack(t_jweb *x)
{
    if (!historyCanBack(x))
        return nullptr;
    History &h = *x->history;
    return h.stack[size_t(++h.position)];
}

symbol *historyForward(t_jweb *x)
{
    if (!historyCanForward(x))
        return nullptr;
    History &h = *x->history;
    return h.stack[size_t(--h.position)];
}

bool historyCanBack(t_jweb *x)
{
    const History *h = x->history;
    // An older page must exist at position + 1. With three addresses, position 1 allows a step to
    // index 2, while position 2 is the oldest and allows none.
    return h && !h->stack.empty() && (long long)h->stack.size() > h->position + 1;
}

bool historyCanForward(t_jweb *x)
{
    const History *h = x->history;
    return h && !h->stack.empty() && h->position > 0;
}

// Sends one "history" message per entry, newest first, with url, title, views and last_access in
// that order. A last "history done" marks the end, and is sent even when the list is empty, but
// not when no history was ever created.
void historyOutput(t_jweb *x)
{
    if (!x->history)
        return;
    // The outlet may run anything: work on a copy of the list, each entry
    // kept alive by the box.
    const std::vector<HistoryEntry *> entries = x->history->entries;
    for (HistoryEntry *e : entries) {
        t_atom av[4];
        atom_setsym(av, e->url);
        atom_setsym(av + 1, e->title);
        atom_setlong(av + 2, e->views);
        atom_setlong(av + 3, e->last_access);
        outlet_anything(static_cast<t_outlet *>(x->outlet), gensym("history"), 4, av);
    }
    t_atom done;
    atom_setsym(&done, gensym("done"));
    outlet_anything(static_cast<t_outlet *>(x->outlet), gensym("history"), 1, &done);
}

// Accepts a bare file name only. Any ".." is refused wherever it stands, so "a..b" fails as well.
bool safeHistoryName(const char *name)
{
    if (!name || !*name || !std::strcmp(name, "."))
        return false;
    return !std::strstr(name, "..") && !std::strpbrk(name, "/\\:");
}

// Without a symbol as first argument a save dialog picks the name and may change the folder;
// otherwise the name is resolved within the history folder. Nothing is written if no history
// exists.
void historyWrite(t_jweb *x, long argc, t_atom *argv)
{
    if (!x->history)
        return;
    short folder = jweb_history_getpath();
    char name[MAX_PATH_CHARS] = "";
    if (argc < 1 || !argv || atom_gettype(argv) != A_SYM) {
        std::strcpy(name, "jweb_history.xml");
        t_fourcc type = KIV_FOURCC('T', 'E', 'X', 'T'), types[1] = {type};
        saveasdialog_pathset(folder, 1);
        // Any nonzero result ends the command quietly, with no file written.
        if (saveasdialog_extended(name, &folder, &type, types, 1) != 0)
            return;
    } else {
        const char *given = atom_getsym(argv)->name;
        if (!std::strcmp(given, "_default"))
            given = "jweb_history.xml";
        else if (!std::strcmp(given, "_documentation"))
            given = "jweb_documentation_history.xml";
        else if (!safeHistoryName(given)) {
            object_error(&x->b.b_ob, "writehistory: %s: the name must be a file name in the history folder", given);
            return;
        }
        // This has to come before the copy below, since strcpy checks no bounds.
        if (std::strlen(given) >= MAX_FILENAME_CHARS) {
            object_error(&x->b.b_ob, "writehistory: the name is too long");
            return;
        }
        std::strcpy(name, given);
    }
    char full[MAX_PATH_CHARS];
    if (path_topotentialname(folder, name, full, 0) != 0) {
        object_error(&x->b.b_ob, "writehistory: cannot name %s", name);
        return;
    }
    t_xmltree_document *doc = xmltree_document_new();
    if (!doc) {
        object_error(&x->b.b_ob, "could not create new XML document");
        return;
    }
    xmltree_document_createheader(doc, gensym("utf-8"));
    t_xmltree_element *root = xmltree_document_createelement(doc, gensym("jweb_history"));
    xmltree_node_appendchild(reinterpret_cast<t_xmltree_node *>(doc), root);
    for (HistoryEntry *e : x->history->entries) {
        t_xmltree_element *el = xmltree_document_createelement(doc, gensym("history_entry"));
        xmltree_element_setattribute_sym(el, gensym("url"), e->url);
        xmltree_element_setattribute_sym(el, gensym("title"), e->title);
        xmltree_element_setattribute_long(el, gensym("views"), e->views);
        xmltree_element_setattribute_long(el, gensym("last_access"), e->last_access);
        xmltree_node_appendchild(root, el);
    }
    t_atom where;
    atom_setsym(&where, gensym(full));
    xmltree_document_write(doc, nullptr, 1, &where);
    object_free(doc);
}

} // namespace kiv::webbox

using namespace kiv::webbox;

extern "C" {

// Has to run before historyAdd makes its first entry, which looks the class up by this same name
// in CLASS_NOBOX. Later calls return at once.
void jweb_history_init(void)
{
    if (s_entryClass)
        return;
    t_class *c = class_new("jweb_history", as_method(entry_new), as_method(entry_free), long(sizeof(HistoryEntry)),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    // The attributes are bound to the struct by offset, so they read the same fields that
    // historyAdd writes directly.
    class_addattr(c, attr_offset_new("url", gensym("symbol"), 0, nullptr, nullptr, offsetof(HistoryEntry, url)));
    class_addattr(c, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(HistoryEntry, title)));
    class_addattr(c, attr_offset_new("views", gensym("long"), 0, nullptr, nullptr, offsetof(HistoryEntry, views)));
    class_addattr(c, attr_offset_new("last_access", gensym("long"), 0, nullptr, nullptr,
                                     offsetof(HistoryEntry, last_access)));
    class_register(CLASS_NOBOX, c);
    s_entryClass = c;
}

t_object *jweb_history_add(t_object *box, const char *address, t_symbol *title)
{
    t_jweb *x = asWeb(box);
    if (!x || !address)
        return nullptr;
    std::string a = address;
    HistoryEntry *e = historyAdd(x, a, title);
    return e ? &e->ob : nullptr;
}

// The entry must be one that jweb_history_add returned: the cast is unchecked and relies on ob
// lying at the start of HistoryEntry.
void jweb_history_pushtostack(t_object *box, t_object *entry)
{
    if (t_jweb *x = asWeb(box))
        historyPush(x, reinterpret_cast<HistoryEntry *>(entry));
}

t_symbol *jweb_history_back(t_object *box)
{
    t_jweb *x = asWeb(box);
    return x ? historyBack(x) : nullptr;
}

t_symbol *jweb_history_forward(t_object *box)
{
    t_jweb *x = asWeb(box);
    return x ? historyForward(x) : nullptr;
}

// The answer is both returned and stored through out, which may be null. A box that asWeb does not
// accept gives 0.
long jweb_history_canback(t_object *box, long *out)
{
    t_jweb *x = asWeb(box);
    const long can = x && historyCanBack(x) ? 1 : 0;
    if (out)
        *out = can;
    return can;
}

long jweb_history_canforward(t_object *box, long *out)
{
    t_jweb *x = asWeb(box);
    const long can = x && historyCanForward(x) ? 1 : 0;
    if (out)
        *out = can;
    return can;
}

void jweb_history_get(t_object *box)
{
    if (t_jweb *x = asWeb(box))
        historyOutput(x);
}

void jweb_history_write(t_object *box, t_symbol *, long argc, t_atom *argv)
{
    if (t_jweb *x = asWeb(box))
        historyWrite(x, argc, argv);
}

// Returns the folder's path id, or 0 after posting an error. The folder is looked up first and
// created only if that finds nothing.
short jweb_history_getpath(void)
{
    short support = 0;
    short err = cocoa_utils_appsupportfolderpath(&support);
    if (err || !support) {
        kiv_error("jweb: error %d locating user-domain Application Support folder", int(err));
        return 0;
    }
    short folder = 0;
    if (path_getpath(support, "Orvanel", &folder) == 0 && folder)
        return folder;
    err = path_createfolder(support, "Orvanel", &folder);
    if (err || !folder) {
        kiv_error("jweb: error %d path_createfolder looking for or creating user-domain Orvanel folder", int(err));
        return 0;
    }
    return folder;
}

} // extern "C"
