// The attributes the user changed lately, for the Recent view: four box
// attributes and ten per object class, kept across runs in
// "inspector_recent.kivpref" of the preferences folder; and the attribute
// clipboard, which carries one row's value to another row as a small JSON
// dictionary, one undo step per paste.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/files/replacefile_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/clipboard.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/smallcontainers.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

constexpr const char *kRecentFile = "inspector_recent.kivpref";
constexpr long kBoxCapacity = 4;
constexpr long kClassCapacity = 10;

symbol *S(const char *s) { return gensym(s); }

t_fifo *s_boxrecent = nullptr;
// Class name -> its list; ordered by name so the file is written the same
// way each time.
std::map<std::string, t_fifo *> *s_classrecent = nullptr;

// Symbols are never freed: lists keep their items.
t_fifo *newList(long capacity)
{
    t_fifo *f = fifo_new(capacity);
    if (f)
        fifo_setflags(f, 1);
    return f;
}

// Looks a class up by name and builds its list only when make is set, so a mere question about a
// class leaves no empty list behind. An entry is stored only once its list exists, so the map
// holds no null lists; jinspector_saverecent counts on that.
t_fifo *classList(symbol *classname, bool make)
{
    if (!classname || !s_classrecent)
        return nullptr;
    auto it = s_classrecent->find(classname->name);
    if (it != s_classrecent->end())
        return it->second;
    if (!make)
        return nullptr;
    t_fifo *f = newList(kClassCapacity);
    if (f)
        (*s_classrecent)[classname->name] = f;
    return f;
}

// Takes ownership of f and frees the list it replaces, so a pointer got earlier from classList for
// this name is stale afterwards. The map must already exist; jinspector_loadrecent sees to that by
// running jinspector_recent_init first.
void replaceClassList(const std::string &name, t_fifo *f)
{
    auto it = s_classrecent->find(name);
    if (it != s_classrecent->end()) {
        object_free(it->second);
        it->second = f;
    } else {
        (*s_classrecent)[name] = f;
    }
}

void prefClient(long event, long value) { jinspector_preferences(event, short(value)); }

// Names from a dictionary entry, oldest (last) first.
std::vector<symbol *> namesOldestFirst(t_dictionary *d, symbol *key)
{
    std::vector<symbol *> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != KERNEL_ERR_NONE || !av)
        return out;
    // The file holds the newest name first, while a fifo is filled from the oldest on, hence the
    // walk from the back. A stored "c b a" comes out as a, b, c, and adding them in that order
    // makes c the newest again. Atoms that aren't symbols are skipped.
    for (long i = ac - 1; i >= 0; --i)
        if (atom_gettype(av + i) == A_SYM && atom_getsym(av + i) != gensym(""))
            out.push_back(atom_getsym(av + i));
    return out;
}

void appendList(t_dictionary *d, symbol *key, t_fifo *f)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (fifo_symbols_toatoms_newestfirst(f, &ac, &av) == KERNEL_ERR_NONE && ac > 0 && av)
        dictionary_appendatoms(d, key, ac, av);
    // The atom array belongs to this function and is released even when there was nothing to
    // append.
    if (av)
        sysmem_freeptr(av);
}

t_object *newClipboard()
{
    return static_cast<t_object *>(object_new_typed(S("nobox"), S("clipboard"), 0, nullptr));
}

// The command's label followed by " Attribute"; the plain label otherwise.
void retitle(symbol *cmd, bool attribute)
{
    // An unknown command or one without a label keeps its current menu text.
    t_jcommand *c = cmd ? jcommand_lookup(cmd) : nullptr;
    if (!c || !c->label)
        return;
    if (!attribute) {
        jmenu_command_settext(cmd, c->label);
        return;
    }
    char text[512];
    sprintf_tr(text, "%s Attribute", c->label->name);
    jmenu_command_settext(cmd, gensym(text));
}

} // namespace

// ---- the lists ----

void jinspector_recent_init()
{
    // Makes repeated calls harmless: jinspector_loadrecent may call this too, and the preferences
    // client must not be registered twice.
    if (s_boxrecent)
        return;
    s_boxrecent = newList(kBoxCapacity);
    s_classrecent = new std::map<std::string, t_fifo *>();
    // Registered last because a read event leads straight to jinspector_loadrecent, which fills
    // the two stores created above.
    preferences_addclient(prefClient);
}

void jinspector_addrecent(t_jinspector *, t_object *o, symbol *name, long boxattr)
{
    // Attributes the inspector can't show for this object are not recorded, as they would use up
    // one of the few places without ever giving a row.
    if (!o || !name || !s_boxrecent || !object_attr_inspectable(o, name))
        return;
    t_fifo *f = boxattr ? s_boxrecent : classList(object_classname(o), true);
    if (f)
        fifo_add_unique(f, name);
}

long jinspector_isrecent(t_jinspector *, t_object *o, symbol *name, long boxattr)
{
    if (!name)
        return 0;
    // The object matters only for class attributes, so callers may pass null for a box attribute,
    // as jinspector_recentfilter does. Asking must not create a list, hence the false.
    t_fifo *f = boxattr ? s_boxrecent : (o ? classList(object_classname(o), false) : nullptr);
    return f && fifo_contains(f, name) ? 1 : 0;
}

// Serves as the row predicate of the Recent view in jinspector_selectview. The first object of the
// row stands for the whole selection when the class list is chosen, and patching_rect is kept out
// even if it was recorded.
long jinspector_recentfilter(t_jinspector *x, t_attreditor *ed)
{
    if (!ed || !ed->name || ed->name == S("patching_rect"))
        return 0;
    if (ed->boxattr)
        return jinspector_isrecent(x, nullptr, ed->name, 1);
    t_object *o = attreditor_firstobject(ed);
    return o ? jinspector_isrecent(x, o, ed->name, 0) : 0;
}

void jinspector_preferences(long kind, short path)
{
    if (kind == PREFERENCES_EVENT_READ)
        jinspector_loadrecent(path);
    else if (kind == PREFERENCES_EVENT_SAVED)
        jinspector_saverecent(path);
}

void jinspector_loadrecent(short path)
{
    if (!s_boxrecent)
        jinspector_recent_init();
    t_dictionary *d = nullptr;
    // If the file can't be read, the lists in memory stay as they are.
    if (kiv::prefs::readDictionary(kRecentFile, path, &d) != 0 || !d)
        return;
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &nkeys, &keys);
    for (long k = 0; k < nkeys; ++k) {
        symbol *key = keys[k];
        std::vector<symbol *> names = namesOldestFirst(d, key);
        // Box names are merged into the existing list, so they go through the unique add. A class
        // list is instead built anew and swapped in whole.
        if (key == S("jboxattr")) {
            for (symbol *s : names)
                fifo_add_unique(s_boxrecent, s);
        } else if (!names.empty()) {
            t_fifo *f = newList(kClassCapacity);
            // On failure the old list of this class stays in place; the new one is swapped in only
            // after it has been filled.
            if (!f)
                continue;
            for (symbol *s : names)
                fifo_add(f, s);
            replaceClassList(key->name, f);
        }
    }
    if (keys)
        dictionary_freekeys(d, nkeys, keys);
    object_free(d);
}

// Writes each list under its own key, newest name first, which is the order namesOldestFirst
// expects. Empty lists get no key, but the dictionary is written even if it has no entries, so the
// file follows the current state.
void jinspector_saverecent(short path)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    if (s_boxrecent && fifo_getitemcount(s_boxrecent) > 0)
        appendList(d, S("jboxattr"), s_boxrecent);
    if (s_classrecent)
        for (auto &[name, f] : *s_classrecent)
            if (name != "jboxattr" && fifo_getitemcount(f) > 0)
                appendList(d, gensym(name.c_str()), f);
    dictionary_write(d, kRecentFile, path);
    object_free(d);
}

// ---- the attribute clipboard ----

void jinspector_copyeditor(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->name)
        return;
    // Text selected inside a cell takes precedence over the row: the user then wants the text, not
    // the attribute.
    if (x->dv && jdataview_iscelltextselected(x->dv, 0)) {
        jdataview_cellcopy(x->dv);
        return;
    }
    t_object *o = attreditor_firstobject(ed);
    long ac = 0;
    t_atom *av = nullptr;
    if (o)
        object_attr_getvalueof(o, ed->name, &ac, &av);
    // Without a value the clipboard keeps its content. An array may have been handed out even with
    // a count of zero, so it is still released.
    if (ac <= 0 || !av) {
        if (av)
            sysmem_freeptr(av);
        return;
    }
    // The layout is an outer dictionary whose "attributes" entry holds a dictionary with the
    // attribute name as key and the value as atoms. jinspector_pasteeditor looks for this same
    // entry.
    t_dictionary *inner = dictionary_new();
    t_dictionary *outer = dictionary_new();
    if (inner && outer) {
        dictionary_appendatoms(inner, ed->name, ac, av);
        dictionary_appenddictionary(outer, S("attributes"), reinterpret_cast<t_object *>(inner));
        inner = nullptr; // the outer dictionary owns it
        if (t_object *clip = newClipboard()) {
            clipboard_fromdictionary(clip, outer);
            object_free(clip);
        }
    }
    // Still set only if the outer dictionary could not be created, since the hand-over above
    // clears it.
    if (inner)
        object_free(inner);
    if (outer)
        object_free(outer);
    sysmem_freeptr(av);
}

void jinspector_copy(t_jinspector *x) { jinspector_copyeditor(x, jinspector_selectededitor(x)); }

void jinspector_pasteeditor(t_jinspector *x, t_attreditor *ed)
{
    if (!x || !ed || !ed->list)
        return;
    // The flag stays up for the whole paste and must be lowered again at the end, so nothing
    // between may return early.
    x->editing = 1;
    if (t_object *clip = newClipboard()) {
        // Attribute data is preferred to text. Text is pasted only while a cell is being edited.
        if (clipboard_hasdatatype(clip, CLIPBOARD_KIND_ATTRIBUTES)) {
            t_dictionary *d = nullptr;
            if (clipboard_todictionary(clip, &d) == 0 && d) {
                t_object *attrs = nullptr;
                // The entry may come from elsewhere and be some other kind of object, so its class
                // is checked before the cast. It is reached through d, which is therefore freed
                // only after the value has been applied.
                if (dictionary_getdictionary(d, S("attributes"), &attrs) == KERNEL_ERR_NONE && attrs &&
                    object_classname(attrs) == S("dictionary"))
                    objectlist_apply(ed->list, ed->name, reinterpret_cast<t_dictionary *>(attrs));
                object_free(d);
            }
        } else if (clipboard_hasdatatype(clip, CLIPBOARD_KIND_TEXT) && x->dv &&
                   jdataview_iscelltextselected(x->dv, 1)) {
            jdataview_cellpaste(x->dv);
        }
        object_free(clip);
    }
    x->editing = 0;
}

void jinspector_paste(t_jinspector *x) { jinspector_pasteeditor(x, jinspector_selectededitor(x)); }

// Besides answering whether the command is available, this sets its menu text: a label "Copy"
// becomes "Copy Attribute" unless selected cell text would be copied instead. The test matches the
// one in jinspector_copyeditor, and the two must change together.
long jinspector_copy_enabled(t_jinspector *x, symbol *cmd)
{
    if (!x || !jinspector_selectededitor(x))
        return 0;
    retitle(cmd, !(x->dv && jdataview_iscelltextselected(x->dv, 0)));
    return 1;
}

long jinspector_paste_enabled(t_jinspector *x, symbol *cmd)
{
    if (!x || !jinspector_selectededitor(x))
        return 0;
    // A bit mask of the kinds present, tested in the same order as in jinspector_pasteeditor so
    // that the title agrees with what a paste will do.
    long types = jclipboard_datatypes();
    if (types & CLIPBOARD_KIND_ATTRIBUTES) {
        retitle(cmd, true);
        return 1;
    }
    retitle(cmd, false);
    if (types & CLIPBOARD_KIND_TEXT)
        return x->dv && jdataview_iscelltextselected(x->dv, 1) ? 1 : 0;
    return 0;
}

// ---- applying a pasted value ----

void objectlist_apply(t_objectlist *x, symbol *name, t_dictionary *attributes)
{
    if (!x || x->count <= 0 || !x->objects || !name || !attributes)
        return;
    t_object *ctl = nullptr;
    // The first object's patcher supplies the controller for the whole list. Without a controller
    // the value is still applied, only without an undo step.
    if (t_object *p = inspector_patcherof(x->objects[0]))
        ctl = jpatcher_get_controller(p);
    if (ctl) {
        // The transaction must be open before the old values are saved into it, and the saving
        // must come before the loop that overwrites them. Begin and end depend on the same ctl, so
        // they stay paired.
        jpatchercontroller_begintransaction_localized(ctl, "pasteattr");
        long n = 0;
        t_atom *objs = objectlist_toatoms(x, &n);
        if (objs && n > 0)
            jpatchercontroller_saveattr(ctl, jpatchercontroller_toptransaction(ctl), n, objs, name);
        if (objs)
            sysmem_freeptr(objs);
    }
    for (long i = 0; i < x->count; ++i)
        if (x->objects[i])
            dictionary_applyattributes(attributes, x->objects[i], name);
    if (ctl)
        jpatchercontroller_endtransaction(ctl);
}
