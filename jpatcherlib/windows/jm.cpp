// Platform menus (class "_jm"), the current and installed menu-bar models
// and their place on every top-level window.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/windows/KivMenuModel.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "kiv/jm.h"
#include "kiv/kivapplication.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

namespace {

using kiv::objsys::as_method;

t_class *s_class = nullptr;
// Receives the menus and shortcuts being defined. It becomes the installed model only through
// jm_setbar.
kiv::KivMenuModel *s_current = nullptr;   // made with the first menu (display only)
kiv::KivMenuModel *s_installed = nullptr; // shown on every window
// Lets asModel check an untyped pointer before it is used.
std::unordered_set<kiv::KivMenuModel *> s_models; // alive
bool s_barsShown = true;
// Null until jm_initclass runs, which is why jm_delete tests it.
std::unordered_set<t_jm *> *s_records = nullptr;  // every record alive

// Indexes count from 1: with three items, 1 gives the first and 0 or 4 gives null. A record
// without an items vector is no menu and also gives null.
t_jm *record(long index, t_jm *m)
{
    if (!m || !m->items || index < 1 || index > long(m->items->size()))
        return nullptr;
    return (*m->items)[size_t(index - 1)];
}

// Menus and items are the same kind of record. This makes a plain enabled item with items null;
// jm_new adds the vector that turns it into a menu.
t_jm *makeRecord(const char *text)
{
    if (!s_class)
        jm_initclass();
    // Allocates directly, because creating an object through the class constructor would run newM
    // and jm_new and come back here.
    auto *x = static_cast<t_jm *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->items = nullptr;
    x->text = gensym(text ? text : "");
    x->separator = x->checked = x->header = 0;
    x->enabled = 1;
    x->cmdid = 0;
    x->submenu = nullptr;
    x->reference = nullptr;
    x->hosts = 0;
    s_records->insert(x);
    return x;
}

// Keeps hosts equal to the number of items that carry a submenu; freeM relies on the count to
// decide whether it must search for them.
void hang(t_jm *item, t_jm *submenu)
{
    if (item->submenu == submenu)
        return;
    // The old submenu's count is touched only if that record is still alive.
    if (item->submenu && s_records->count(item->submenu))
        item->submenu->hosts--;
    item->submenu = submenu;
    if (submenu)
        submenu->hosts++;
}

// Runs for every record, menu or item, when it is freed. It lets go of its own submenu, frees its
// items, then clears the items and models that point at it. The search through all records is
// skipped when hosts is 0.
void freeM(t_jm *x)
{
    if (x->submenu)
        hang(x, nullptr);
    if (x->items) {
        // Each item runs this same function in turn. A submenu hung on an item is only unhung, not
        // freed.
        for (t_jm *item : *x->items)
            object_free(item);
        delete x->items;
        x->items = nullptr;
    }
    // Nothing keeps pointing at a freed menu: items that carried it and the
    // bars that showed it let go.
    if (x->hosts > 0)
        for (t_jm *r : *s_records)
            if (r->submenu == x)
                r->submenu = nullptr;
    for (kiv::KivMenuModel *model : s_models)
        model->forgetMenu(x);
    // Leaves the set last; from here on jm_delete ignores this pointer.
    s_records->erase(x);
}

// Tells the bars when a menu gains its first item to show or loses its
// last: a bar shows no title for a menu with nothing in it.
class ShownItemsWatch {
public:
    // Must be declared before the edit, since the state is taken here and compared when the scope
    // ends. The first shown item turns false into true and the models are told; a second leaves it
    // true and nothing is sent. The menu must outlive the watch.
    explicit ShownItemsWatch(t_jm *m) : menu(m), before(kiv::KivMenuModel::showsItems(m)) {}
    ~ShownItemsWatch()
    {
        if (kiv::KivMenuModel::showsItems(menu) != before)
            for (kiv::KivMenuModel *model : s_models)
                model->menuShowsItemsChanged(menu);
    }
    // A copy would report the same change twice.
    ShownItemsWatch(const ShownItemsWatch &) = delete;
    ShownItemsWatch &operator=(const ShownItemsWatch &) = delete;

private:
    t_jm *menu;
    bool before;
};

void *newM(t_symbol *, long, t_atom *) { return jm_new(0, ""); }

void insertRecord(t_jm *m, t_jm *item, long position)
{
    if (!item)
        return;
    // Positions count from 0, unlike indexes, and are forced into range: with three items, -1
    // becomes 0 and 9 becomes 3, the end. An item put at position 0 then has index 1.
    position = std::clamp(position, 0L, long(m->items->size()));
    m->items->insert(m->items->begin() + position, item);
}

// A null symbol gives an empty string, so a usable buffer always ends up terminated. With size 4,
// "Open" becomes "Ope".
void copyText(t_symbol *s, char *dst, long size)
{
    if (!dst || size <= 0)
        return;
    const char *text = s ? s->name : "";
    const size_t n = std::min(std::strlen(text), size_t(size - 1));
    std::memcpy(dst, text, n);
    dst[n] = 0;
}

// The pointer is only looked up, not followed, until it is found among the live models; anything
// else gives null.
kiv::KivMenuModel *asModel(void *p)
{
    auto *m = static_cast<kiv::KivMenuModel *>(p);
    return m && s_models.count(m) ? m : nullptr;
}

// Moves one window from one model to the next: the old key mappings go first, then the bar
// changes, then the new mappings are added. Either model may be null.
void showOn(juce::DocumentWindow &w, kiv::KivMenuModel *previous, kiv::KivMenuModel *next)
{
    if (previous && previous->hasCommandManager())
        w.removeKeyListener(previous->getCommandManager().getKeyMappings());
    // The window's own bar over the model, kept while it shows that model
    // (replacing it would lose a click that activated the window).
    auto *bar = dynamic_cast<kiv::KivMenuBarComponent *>(w.getMenuBarComponent());
    const bool keep = s_barsShown && next && bar && &bar->getSharedModel() == next;
    if (!keep) {
        // Null removes the bar. With a model, JUCE puts up its standard bar, which
        // setMenuBarComponent then replaces; the window owns the new component.
        w.setMenuBar(s_barsShown ? next : nullptr);
        if (s_barsShown && next)
            w.setMenuBarComponent(new kiv::KivMenuBarComponent(*next));
    }
    // Does not depend on s_barsShown, so shortcuts keep working while the bars are hidden.
    if (next)
        w.addKeyListener(next->getCommandManager().getKeyMappings());
}

// Every window shows the new installed model.
void install(kiv::KivMenuModel *next)
{
    kiv::KivMenuModel *previous = s_installed;
    // Stored before the headless test, so the installed model is known even when there are no
    // windows to update.
    s_installed = next;
    if (kivapp_headless() || !juce::MessageManager::getInstanceWithoutCreating())
        return;
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto *w = dynamic_cast<kiv::KivTopLevelWindow *>(juce::TopLevelWindow::getTopLevelWindow(i)))
            showOn(*w, previous, next);
}

} // namespace

namespace kiv::jm {

KivMenuModel *current() { return s_current; }
KivMenuModel *installed() { return s_installed; }

void modelMade(KivMenuModel *m) { s_models.insert(m); }

// The windows must drop the model's bar and key mappings while it can still be asked for them, so
// install(nullptr) comes before the model leaves the set.
void modelGone(KivMenuModel *m)
{
    if (s_installed == m)
        install(nullptr);
    if (s_current == m)
        s_current = nullptr;
    s_models.erase(m);
}

void attachWindow(juce::DocumentWindow &window)
{
    // The window has shown no model yet, so there is no previous one whose key mappings need
    // removing.
    if (s_installed)
        showOn(window, nullptr, s_installed);
}

void detachWindow(juce::DocumentWindow &window)
{
    // Otherwise the window would keep a pointer to the key mappings of a model that may go away
    // first.
    if (s_installed && s_installed->hasCommandManager())
        window.removeKeyListener(s_installed->getCommandManager().getKeyMappings());
    window.setMenuBar(nullptr);
}

void setBarsShown(bool shown)
{
    if (s_barsShown == shown)
        return;
    s_barsShown = shown;
    // Installs the same model again, so that showOn visits each window under the new flag and puts
    // up or takes down its bar.
    kiv::KivMenuModel *m = s_installed;
    s_installed = nullptr;
    install(m);
}

bool barsShown() { return s_barsShown; }

int menuBarHeight(const juce::DocumentWindow &window)
{
    auto *bar = window.getMenuBarComponent();
    return bar && bar->isVisible() ? bar->getHeight() : 0;
}

} // namespace kiv::jm

extern "C" {

void jm_initclass(void)
{
    if (s_class)
        return;
    s_records = new std::unordered_set<t_jm *>();
    // With freeM as the free method, object_free on any record runs the whole clean-up above.
    t_class *c = class_new("_jm", as_method(newM), as_method(freeM), sizeof(t_jm), nullptr, A_GIMME, 0);
    if (!c)
        return;
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

t_jm *jm_new(long, const char *title)
{
    t_jm *m = makeRecord(title);
    if (!m)
        return nullptr;
    m->items = new std::vector<t_jm *>();
    // The first menu also creates the model, but only with a display and a message manager that
    // already exists; this call does not create one.
    if (!s_current && !kivapp_headless() && juce::MessageManager::getInstanceWithoutCreating())
        s_current = new kiv::KivMenuModel();
    return m;
}

void jm_delete(t_jm *m)
{
    // A null, unknown or already freed pointer is not found in the set, so deleting twice does
    // nothing.
    if (m && s_records && s_records->count(m))
        object_free(m);
}

void jm_appenditem(t_jm *m, const char *text)
{
    if (!m || !m->items)
        return;
    ShownItemsWatch watch(m);
    insertRecord(m, makeRecord(text), long(m->items->size()));
}

void jm_appendseparator(t_jm *m)
{
    if (!m || !m->items)
        return;
    ShownItemsWatch watch(m);
    // A separator is an ordinary record with text "-", so it takes up an index and counts in
    // jm_itemcount.
    t_jm *item = makeRecord("-");
    if (item)
        item->separator = 1;
    insertRecord(m, item, long(m->items->size()));
}

void jm_insertitem(t_jm *m, const char *text, long position)
{
    if (!m || !m->items)
        return;
    ShownItemsWatch watch(m);
    insertRecord(m, makeRecord(text), position);
}

void jm_deleteitem(t_jm *m, long index)
{
    if (t_jm *item = record(index, m)) {
        ShownItemsWatch watch(m);
        // Taken out of the list before it is freed, so the menu does not hold a dead item while
        // freeM runs.
        m->items->erase(m->items->begin() + (index - 1));
        object_free(item);
    }
}

void jm_deleteallitems(t_jm *m)
{
    if (!m || !m->items)
        return;
    ShownItemsWatch watch(m);
    std::vector<t_jm *> items;
    // The menu is emptied first, then the items are freed from the local list.
    items.swap(*m->items);
    for (t_jm *item : items)
        object_free(item);
}

long jm_itemcount(t_jm *m) { return m && m->items ? long(m->items->size()) : 0; }

void jm_settext(t_jm *m, long index, const char *text)
{
    if (t_jm *item = record(index, m))
        item->text = gensym(text ? text : "");
}

void jm_gettext(t_jm *m, long index, char *dst, long size)
{
    // An index out of range gives an empty string, where the setters do nothing.
    t_jm *item = record(index, m);
    copyText(item ? item->text : nullptr, dst, size);
}

void jm_gettitle(t_jm *m, char *dst, long size) { copyText(m ? m->text : nullptr, dst, size); }

void jm_setitem(t_jm *m, long index, long enabled)
{
    if (t_jm *item = record(index, m))
        item->enabled = enabled ? 1 : 0;
}

void jm_checkitem(t_jm *m, long index, long checked)
{
    if (t_jm *item = record(index, m))
        item->checked = checked ? 1 : 0;
}

long jm_getcheck(t_jm *m, long index, long *state)
{
    t_jm *item = record(index, m);
    const long checked = item ? item->checked : 0;
    if (state)
        *state = checked;
    return checked;
}

void jm_setheader(t_jm *m, long index, long header)
{
    if (t_jm *item = record(index, m))
        item->header = header ? 1 : 0;
}

void jm_setcmdid(t_jm *m, long index, long id)
{
    if (t_jm *item = record(index, m))
        item->cmdid = id;
}

// A null submenu takes the present one off the item. The submenu stays a separate record: freeing
// the item does not free it.
void jm_assignsubmenu(t_jm *m, long index, t_jm *submenu)
{
    t_jm *item = record(index, m);
    // Only a live menu can be hung, and never inside itself.
    if (!item || (submenu && (!s_records->count(submenu) || !submenu->items || submenu == m)))
        return;
    hang(item, submenu);
}

void jm_setreference(t_jm *m, t_object *owner)
{
    // Only the pointer is kept; freeM does not free the owner.
    if (m)
        m->reference = owner;
}

t_object *jm_getreference(t_jm *m) { return m ? m->reference : nullptr; }

// Reads the id of the record passed in, whereas jm_setcmdid sets the id of an item inside the
// menu.
long jm_getid(t_jm *m) { return m ? m->cmdid : 0; }

long jm_gethelp(void) { return -1; }

void jm_copyitems(t_jm *, long, long, long, long) {}

void jm_setshortcut(t_jm *, long id, long kind, long key, long modifiers, long function)
{
    // Shortcuts go to the current model; with none, or with a kind other than 1 or 2, the call is
    // ignored.
    if (s_current && (kind == 1 || kind == 2))
        s_current->defineKeyPress(id, kind, key, modifiers, function);
}

void jm_insertmenu(t_jm *m, long position)
{
    // Position only decides whether to insert: -1 does nothing, and other values are not passed on
    // to the model.
    if (!m || !m->items || position == -1)
        return;
    // After the bar was cleared (a menubar box putting up its own), the
    // menus inserted next fill a new model.
    if (!s_current && !kivapp_headless() && juce::MessageManager::getInstanceWithoutCreating())
        s_current = new kiv::KivMenuModel();
    if (s_current)
        s_current->insertMenu(m);
}

// An installed model is also the current one, so the fallback matters while a new model is being
// filled and is not yet put up.
void *jm_getbar(void) { return s_installed ? s_installed : s_current; }

void jm_setbar(void *model)
{
    kiv::KivMenuModel *m = asModel(model);
    // Null clears the bar, but a pointer that is no live model is ignored and the bar stays.
    if (model && !m)
        return;
    // Registered before install, which hands the model's key mappings to the windows.
    if (m && !kivapp_headless())
        m->registerCommands();
    install(m);
    // Cleared, no model is current: whoever cleared it keeps the old one.
    s_current = m;
}

void jm_destroybar(void *model)
{
    if (kiv::KivMenuModel *m = asModel(model))
        delete m; // leaves the windows and the globals on its way out
}

void jm_shutdown(void)
{
    if (s_current)
        delete s_current;
    s_current = nullptr;
}

} // extern "C"
