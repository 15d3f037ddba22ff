// The "inspector" box: a data view whose rows are the attributes of a set of
// target objects, one editor per attribute name, grouped by category. Its
// start-up also makes the other classes of the family. Main thread only.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jdataview.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

using kiv::objsys::as_method;

t_inspsyms g_insp;
t_class *g_inspector_class;
t_class *g_attreditor_class;

namespace {

symbol *S(const char *s) { return gensym(s); }

symbol *emptySym() { return gensym(""); }

// ---- editors ----

t_attreditor *editorOf(t_jinspector *x, symbol *name)
{
    // The editors map is null before makeDataView and again once inspectorFree has taken it away;
    // a lookup at such a time answers null.
    if (!x || !x->editors || !name)
        return nullptr;
    auto it = x->editors->find(name);
    return it == x->editors->end() ? nullptr : it->second;
}

// A row may sit in a category's section, which the data view cannot delete
// from: the view is chosen again without it.
void dropRow(t_jinspector *x, t_attreditor *ed)
{
    if (!x->dv)
        return;
    t_jdv_section *section = nullptr;
    // A negative id means the editor has no row in the present view, so there is nothing to take
    // out.
    if (jdataview_row2id(x->dv, ed, &section) < 0)
        return;
    // Rows in section 0 can be deleted one at a time; for other sections the whole view is chosen
    // again. Callers take the editor out of the editors map before coming here, so a view filled
    // from that map cannot bring it back.
    if (section == jdataview_getnthsection(x->dv, 0))
        jdataview_deleterow(x->dv, ed);
    else
        jinspector_selectview(x, x->view);
}

void freeEditor(t_attreditor *ed)
{
    if (!ed)
        return;
    // The revert value is the inspector's to let go of (the class may be a
    // bare stand-in).
    if (ed->revertvalue)
        sysmem_freeptr(ed->revertvalue);
    // Cleared before object_free, so that the class's own free method finds no value to release a
    // second time.
    ed->revertvalue = nullptr;
    ed->revertcount = 0;
    object_free(ed);
}

// Stores the editor under its name; an editor already there (an object
// attribute of the same name) gives way.
void storeEditor(t_jinspector *x, t_attreditor *ed)
{
    auto it = x->editors->find(ed->name);
    if (it != x->editors->end()) {
        t_attreditor *old = it->second;
        // The old editor leaves the map before its row goes, since dropRow may choose the view
        // again. The new one is entered after the old has been freed.
        x->editors->erase(it);
        dropRow(x, old);
        freeEditor(old);
        (*x->editors)[ed->name] = ed;
    } else {
        (*x->editors)[ed->name] = ed;
    }
}

// ---- common attributes ----

std::vector<symbol *> attrNames(t_object *o)
{
    // The names are copied into a vector so that the array handed over by the attribute call can
    // be freed here. A failed call or a null object gives an empty list.
    std::vector<symbol *> v;
    long n = 0;
    symbol **names = nullptr;
    if (o && object_attr_getnames(o, &n, &names) == 0 && names)
        v.assign(names, names + n);
    if (names)
        sysmem_freeptr(names);
    return v;
}

std::vector<symbol *> commonObjectAttributes(t_objectlist *list)
{
    std::vector<symbol *> out;
    // Objects of one class are taken to share their attributes, so the first object's names stand
    // for the whole list. Mixed classes and patchers yield no names, and so no object editors.
    if (!objectlist_sameclass(list))
        return out;
    t_object *first = list->objects[0];
    if (!first || object_classname(first) == S("jpatcher"))
        return out;
    for (symbol *name : attrNames(first))
        if (object_attr_inspectable(first, name))
            out.push_back(name);
    return out;
}

std::vector<symbol *> commonBoxAttributes(t_objectlist *list)
{
    std::vector<symbol *> out;
    if (!list || !list->count || !list->objects[0])
        return out;
    // The names come from the first target, so with two or more it is the others that are asked
    // whether they have them too. A lone target has no others and is tested itself, from index 0.
    const long from = list->count == 1 ? 0 : 1;
    for (symbol *name : attrNames(list->objects[0])) {
        bool keep = true;
        for (long i = from; i < list->count && keep; ++i) {
            t_object *t = list->objects[i];
            // One failure is enough to drop the name and end the inner loop. A unique attribute is
            // dropped once there are two or more targets, because one edited value could not be
            // given to them all.
            if (!object_attr_get(t, name) || !object_attr_inspectable(t, name))
                keep = false;
            else if (list->count >= 2 && object_attr_attr_getlong(t, name, S("unique")))
                keep = false;
        }
        if (keep)
            out.push_back(name);
    }
    return out;
}

// ---- categories and analysis ----

void buildCategories(t_jinspector *x)
{
    delete x->categories;
    x->categories = new std::unordered_map<symbol *, t_inspcategory>;
    // Several editors may share a category: emplace keeps the first entry and ignores the later
    // ones. An entry starts with a null section.
    for (auto &e : *x->editors)
        if (symbol *c = attreditor_category(e.second))
            x->categories->emplace(c, t_inspcategory{nullptr, 0, 0});
}

// Tops up the basic flags when too few editors have one. Three or more are enough and nothing
// changes. Below that, object attributes are promoted in the order of jinspector_editorsbyname,
// and targets with at most two object attributes also get four named box attributes.
void analyze(t_jinspector *x)
{
    long basic = 0, objectAttrs = 0;
    for (auto &e : *x->editors) {
        basic += e.second->basic ? 1 : 0;
        objectAttrs += e.second->boxattr ? 0 : 1;
    }
    if (basic > 2)
        return;
    const std::vector<t_attreditor *> byName = jinspector_editorsbyname(x);
    // With one basic editor the budget is 4, so the first four object attributes get the flag. One
    // that has it already still uses up a place.
    long budget = 5 - basic;
    for (t_attreditor *ed : byName) {
        if (budget <= 0)
            break;
        if (!ed->boxattr) {
            ed->basic = 1;
            --budget;
        }
    }
    if (objectAttrs > 2)
        return;
    for (t_attreditor *ed : byName)
        if (ed->boxattr &&
            (ed->name == S("hidden") || ed->name == S("varname") || ed->name == S("annotation") || ed->name == S("color")))
            ed->basic = 1;
}

// ---- building ----

void addRow(t_jinspector *x, t_attreditor *ed)
{
    if (x->dv && ed)
        jdataview_addrow(x->dv, ed);
}

// Builds the editors in two rounds, first for the objects inside the boxes, then for the boxes.
// The order matters: storeEditor lets the later editor win, so a name found in both rounds ends up
// with the box's editor.
void initialize(t_jinspector *x)
{
    t_objectlist *targets = x->targets;
    if (!targets || !targets->count)
        return;
    t_object *first = targets->objects[0];
    if (jbox_isbox(first) && !reinterpret_cast<t_jbox *>(first)->inspectasbox) {
        t_objectlist *inner = objectlist_fromboxobjectlist(targets);
        // Boxes that are their own objects give an inner list equal to the targets. The object
        // round would then cover the same objects as the box round, so it is skipped and the list
        // dropped.
        if (inner && !objectlist_same(inner, targets)) {
            long made = 0;
            for (symbol *name : commonObjectAttributes(inner))
                if (t_attreditor *ed = attreditor_new(x, inner, name, 1)) {
                    storeEditor(x, ed);
                    ++made;
                }
            // The inner list is kept as soon as one editor points at it, and inspectorFree lets go
            // of it later. With no editors made nothing refers to it, so it is freed at once.
            if (made)
                x->objects = inner;
            else
                objectlist_free(inner);
        } else if (inner) {
            objectlist_free(inner);
        }
    }
    long boxEditors = 0;
    for (symbol *name : commonBoxAttributes(targets))
        if (t_attreditor *ed = attreditor_new(x, targets, name, 0)) {
            storeEditor(x, ed);
            ++boxEditors;
        }
    if (!boxEditors)
        return;
    buildCategories(x);
    analyze(x);
    // Attached after the editors and categories are complete, because the messages that arrive in
    // inspectorNotify from here on look up their editor by name.
    objectlist_attach(targets, &x->box.b_ob);
    if (x->objects)
        objectlist_attach(x->objects, &x->box.b_ob);
}

struct ColumnSpec {
    const char *name, *label;
    double t_jinspector::*width, t_jinspector::*minwidth, t_jinspector::*maxwidth;
};

// Shared by the attrname and name columns. The messages go to the view's client, the inspector, so
// the names given here must match methods of its class, as name_sort does in makeInspectorClass.
void nameColumnMessages(t_object *col)
{
    jcolumn_setrowcomponentmsg(col, S("name_rowcomponent"));
    jcolumn_setvaluemsg(col, S("name_setvalue"), nullptr, nullptr);
    jcolumn_setcellcluemsg(col, S("cell_clue"));
    jcolumn_setcelltextcolormsg(col, S("name_textcolor"));
    jcolumn_setcelltextstylemsg(col, S("name_textstyle"));
    jcolumn_setindentspacing(col, 10);
    jcolumn_setcustomsort(col, S("name_sort"));
}

// Columns are made hidden, and jinspector_show turns them on later. The widths are float64
// attributes but the column takes whole numbers, so fractions are cut off: 160.7 becomes 160.
t_object *addColumn(t_jinspector *x, const char *name, const char *label, double w, double minw, double maxw)
{
    t_object *col = jdataview_addcolumn_hidden(x->dv, S(name), nullptr);
    if (!col)
        return nullptr;
    jcolumn_setlabel(col, gensym_tr(label));
    jcolumn_setwidth(col, long(w));
    jcolumn_setminwidth(col, long(minw));
    jcolumn_setmaxwidth(col, long(maxw));
    return col;
}

void makeDataView(t_jinspector *x)
{
    jdataview_initclass();
    t_object *dv = jdataview_new();
    x->dv = dv;
    // Made before the test of dv, because initialize stores editors through this map without
    // checking it. Without a view the editors still exist but get no rows.
    x->editors = new std::unordered_map<symbol *, t_attreditor *>;
    if (!dv)
        return;
    jdataview_setclient(dv, &x->box.b_ob);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 0);
    jdataview_setheight(dv, long(x->rowheight));
    // With no font name, or a size of 0, the view keeps the font it was made with.
    if (x->box.fontname)
        jdataview_setfontname(dv, x->box.fontname);
    if (x->box.fontsize > 0)
        jdataview_setfontsize(dv, x->box.fontsize);
    jdataview_setrowcolor1(dv, &x->brgba);
    jdataview_setrowcolor2(dv, &x->frgba);
    jdataview_setselectcolor(dv, &x->frgba2);
    jdataview_setdragenabled(dv, 1);
    jdataview_setcolumnheadercluemsg(dv, S("columnheaderclue"));
    jdataview_setrowinset(dv, x->top_inset, x->bottom_inset);
    jdataview_setpaintcellseparator(dv, 1);

    if (t_object *col = addColumn(x, "attrname", "Attribute", x->attrname_width, x->attrname_minwidth,
                                  x->attrname_maxwidth)) {
        nameColumnMessages(col);
        jcolumn_sethideable(col, 1);
    }
    if (t_object *col = addColumn(x, "name", "Setting", x->name_width, x->name_minwidth, x->name_maxwidth)) {
        nameColumnMessages(col);
        jdataview_setsearchcolumn(dv, col);
    }
    if (t_object *col = addColumn(x, "value", "Value", x->value_width, x->value_minwidth, x->value_maxwidth)) {
        jcolumn_setrowcomponentmsg(col, S("value_rowcomponent"));
        jcolumn_setvaluemsg(col, S("value_setvalue"), S("value_beginchange"), S("value_endchange"));
        jcolumn_setcellcluemsg(col, S("cell_clue"));
        jdataview_setreturnkeycolumn(dv, col);
        jdataview_setautosizerightcolumn(dv, 1);
    }
}

// ---- attribute setters ----

t_atom_long inspecteesSet(t_jinspector *x, void *, long ac, t_atom *av)
{
    // The inspector owns its target list and frees the former one before making another. Editors
    // hold a plain pointer to the list, so the targets have to be set before initialize makes
    // editors on them, which is the order in inspectorNew.
    if (x->targets)
        objectlist_free(x->targets);
    x->targets = objectlist_new_fromatoms(ac, av, 1);
    return 0;
}

t_atom_long inspecteesGet(t_jinspector *x, void *, long *ac, t_atom **av)
{
    const long n = x->targets ? x->targets->count : 0;
    char alloc = 0;
    // At least one atom is requested even for an empty list, so the caller gets an array back; the
    // true count, possibly 0, is written to ac at the end.
    if (!ac || !av || atom_alloc_array(std::max(n, 1L), ac, av, &alloc) != 0)
        return KERNEL_ERR_GENERIC;
    // Pointers go out as integer atoms without a reference, so they are good for as long as the
    // objects live.
    for (long i = 0; i < n; ++i)
        atom_setlong(*av + i, t_atom_long(intptr_t(x->targets->objects[i])));
    *ac = n;
    return 0;
}

t_atom_long insetSet(t_jinspector *x, t_object *attr, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KERNEL_ERR_GENERIC;
    // One setter serves both insets and asks the attribute for its name to tell them apart; a name
    // other than top_inset means the bottom one.
    symbol *name = static_cast<symbol *>(object_method(attr, S("getname")));
    const auto v = t_int32(atom_getlong(av));
    if (name == S("top_inset"))
        x->top_inset = v;
    else
        x->bottom_inset = v;
    // While inspectorNew reads the dictionary there is no view yet. The values are stored all the
    // same, and makeDataView passes both on.
    if (x->dv)
        jdataview_setrowinset(x->dv, x->top_inset, x->bottom_inset);
    return 0;
}

// Setter of the dv attribute: it reports an error and stores nothing, so the view can be read
// through the attribute but not replaced.
t_atom_long refuse(void *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

// ---- the box ----

void *inspectorNew(symbol *, long argc, t_atom *argv)
{
    // The box is made from a dictionary that must carry an inspectees entry; without one the
    // answer is null and no object is allocated.
    t_object *d = object_dictionaryarg(argc, argv);
    if (!d || !dictionary_hasentry(reinterpret_cast<t_dictionary *>(d), S("inspectees")))
        return nullptr;
    auto *x = static_cast<t_jinspector *>(object_alloc(g_inspector_class));
    if (!x)
        return nullptr;
    x->untitled = 1;
    // The pointers are cleared before jbox_new can fail, because object_free then runs
    // inspectorFree, which tests them to see what there is to release.
    x->targets = x->objects = nullptr;
    x->controller = nullptr;
    x->ownerwindow = nullptr;
    x->editing = 0;
    x->filter = emptySym();
    x->category = emptySym();
    x->lastpopup = 0;
    x->modal = 0;
    x->view = 0;
    x->dv = nullptr;
    x->editors = nullptr;
    x->categories = nullptr;
    if (jbox_new(&x->box, 0x147, argc, argv) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.b_ob;
    // Fills in the attributes, the targets among them through inspecteesSet, so it has to come
    // before the steps below that look at x->targets.
    attr_dictionary_process(x, d);

    // The first target may adjust the inspector here, before makeDataView reads the widths,
    // colours and insets and initialize picks the attributes.
    if (x->targets && x->targets->count) {
        t_object *first = x->targets->objects[0];
        if (first && zgetfn(first, S("inspector_customize")))
            object_method(first, S("inspector_customize"), x);
    }
    makeDataView(x);
    initialize(x);
    // The editors map has no useful order, so rows are added from the list sorted by name. With no
    // view addRow does nothing.
    for (t_attreditor *ed : jinspector_editorsbyname(x))
        addRow(x, ed);
    jinspector_show(x);
    if (x->dv)
        jdataview_sortcolumn(x->dv, S("name"), 1);
    jbox_ready(&x->box);
    // The inspector registers with itself as listener, which is how its own font changes reach the
    // first branch of inspectorNotify.
    object_attach_byptr_register(x, x, CLASS_BOX);
    return x;
}

// Tears down the view, then the lists, then the editors. For these the pointer in x is cleared
// before the thing is freed, so that a call coming back into the inspector meanwhile meets null
// and does nothing with it.
void inspectorFree(t_jinspector *x)
{
    jbox_free(&x->box);
    if (t_object *dv = x->dv) {
        x->dv = nullptr;
        object_free(dv);
    }
    if (t_objectlist *t = x->targets) {
        x->targets = nullptr;
        // Target boxes are told that editing is over while the list still holds them. Since
        // x->targets is null by now, a message this causes no longer counts as coming from a
        // target.
        for (long i = 0; i < t->count; ++i)
            if (jbox_isbox(t->objects[i]))
                object_attr_setlong(t->objects[i], S("editactive"), 0);
        objectlist_detach(t, &x->box.b_ob);
        // Editors made on the list go before it.
        if (x->editors)
            for (auto &e : *x->editors)
                if (e.second->list == t)
                    e.second->list = nullptr;
        objectlist_free(t);
    }
    if (t_objectlist *o = x->objects) {
        x->objects = nullptr;
        objectlist_detach(o, &x->box.b_ob);
        if (x->editors)
            for (auto &e : *x->editors)
                if (e.second->list == o)
                    e.second->list = nullptr;
        objectlist_free(o);
    }
    if (auto *eds = x->editors) {
        x->editors = nullptr;
        // The loops above have cleared the editors' list pointers, so nothing done while freeing
        // an editor can reach into a freed list.
        for (auto &e : *eds)
            freeEditor(e.second);
        delete eds;
    }
    delete x->categories;
    x->categories = nullptr;
}

bool inList(t_objectlist *l, void *o)
{
    if (!l)
        return false;
    for (long i = 0; i < l->count; ++i)
        if (l->objects[i] == o)
            return true;
    return false;
}

symbol *attrName(void *attr)
{
    if (!attr)
        return nullptr;
    return static_cast<symbol *>(object_method(attr, S("getname")));
}

// Queued with defer_low, so it runs after the notification that asked for it has returned. A
// controller without a checkselection method is passed over.
void recheckLater(t_object *controller, symbol *, short, t_atom *)
{
    // The selection inspector re-reads its selection, forced.
    if (controller && zgetfn(controller, S("checkselection")))
        object_method(controller, S("checkselection"), reinterpret_cast<void *>(1));
}

// Sorts messages by sender: the inspector itself, a target, an object inside a target, or a
// stranger, which is ignored. Targets are looked up first, so something in both lists counts as a
// target.
t_atom_long inspectorNotify(t_jinspector *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (sender == x) {
        jbox_notify(&x->box, s, msg, sender, data);
        if (msg == S("attr_modified") && x->dv) {
            symbol *name = attrName(data);
            if (name == S("fontname") && x->box.fontname)
                jdataview_setfontname(x->dv, x->box.fontname);
            else if (name == S("fontsize"))
                jdataview_setfontsize(x->dv, x->box.fontsize);
        }
        return 0;
    }
    const bool isTarget = inList(x->targets, sender);
    const bool isObject = !isTarget && inList(x->objects, sender);
    if (!isTarget && !isObject)
        return 0;
    auto *o = static_cast<t_object *>(sender);
    if (msg == S("attr_modified")) {
        symbol *name = attrName(data);
        if (!name || name == emptySym())
            return 0;
        t_attreditor *ed = editorOf(x, name);
        // An editor that is not visible has no cell to draw again, so it is left alone; the same
        // test guards the enabling of rows below.
        if (ed && ed->visible && x->dv)
            jdataview_redrawcell(x->dv, S("value"), ed);
        if (name == S("fontsize") || name == S("fontname"))
            jinspector_updatefonttarget(x);
        // This attribute decides which editors attreditor_ispurgeableparameter picks out, so the
        // controller has to look at its selection again. That is put off so that it does not
        // happen inside this call.
        if (name == S("parameter_enable") && x->controller)
            defer_low(x->controller, as_method(recheckLater), nullptr, 0, nullptr);
        if (x->controller)
            jinspector_addrecent(x, o, name, object_attr_attr_getlong(o, name, S("jboxattr")) != 0);
    } else if (msg == S("attr_setdisabled")) {
        symbol *name = attrName(data);
        t_attreditor *ed = editorOf(x, name);
        if (ed && ed->visible && x->dv)
            jdataview_enablerow(x->dv, ed, object_attr_getdisabled(o, name) ? 0 : 1);
    } else if (msg == S("attr_setinvisible")) {
        symbol *name = attrName(data);
        if (!name)
            return 0;
        t_attreditor *ed = editorOf(x, name);
        // The two tests act on a mismatch between map and attribute: an editor whose attribute is
        // no longer inspectable goes, an inspectable attribute without one gets one. A repeated
        // message therefore changes nothing.
        const bool inspectable = object_attr_inspectable(o, name) != 0;
        if (ed && !inspectable)
            jinspector_removeeditor(x, name);
        else if (!ed && inspectable)
            jinspector_addvisibleeditor(x, name, isTarget ? 0 : 1);
    } else if (msg == S("free")) {
        // Rows lead to attributes of the object that is going away, so the view is emptied first.
        // The categories' section pointers refer to what was just cleared and are reset with it.
        if (x->dv)
            jdataview_clear(x->dv);
        if (x->categories)
            for (auto &c : *x->categories)
                c.second.section = nullptr;
        // The object leaves whichever list it was found in. Editors stay in the map, and
        // attreditor_firstobject answers null for them once their list is empty.
        object_detach_byptr(x, sender);
        objectlist_remove(isTarget ? x->targets : x->objects, o);
    }
    return 0;
}

// The data view is no box in the patcher itself, so its client passes on the news that a patcher
// view came or went.
void newpatcherviewM(t_jinspector *x, t_object *view)
{
    if (x->dv)
        jdataview_patchervis(x->dv, view, &x->box.b_ob);
}

void freepatcherviewM(t_jinspector *x, t_object *view)
{
    if (x->dv)
        jdataview_patcherinvis(x->dv, view);
}

void selectviewM(t_jinspector *x, long view) { jinspector_selectview(x, view); }
void selectcategoryM(t_jinspector *x, symbol *name) { jinspector_selectcategory(x, name); }

void editattrM(t_jinspector *x, symbol *name, long)
{
    if (t_attreditor *ed = editorOf(x, name); ed && x->dv)
        jdataview_editcell(x->dv, S("value"), ed);
}

void attrAddedM(t_jinspector *x, symbol *name)
{
    // The new attribute is taken to belong to the targets, level 0. Without this test storeEditor
    // would free an existing editor and put a fresh one in its place.
    if (!editorOf(x, name))
        jinspector_addvisibleeditor(x, name, 0);
}

void attrDeletedM(t_jinspector *x, symbol *name) { jinspector_removeeditor(x, name); }

void addDefault(t_class *c, const char *name, const char *type, const char *value)
{
    // Defaults are given as text and parsed into values of the named type, so one string can hold
    // several numbers, such as the four of patching_rect.
    class_attr_addattr_parse(c, name, "default", S(type), 0, value);
}

void addDouble(t_class *c, const char *name, long offset, const char *def)
{
    class_addattr(c, attr_offset_new(name, S("float64"), 0, nullptr, nullptr, offset));
    addDefault(c, name, "float64", def);
}

// The field is a char, but its default is parsed as a long. A null def leaves the attribute
// without a default, as for objtype and modal.
void addChar(t_class *c, const char *name, long offset, const char *def)
{
    class_addattr(c, attr_offset_new(name, S("char"), 0, nullptr, nullptr, offset));
    if (def)
        addDefault(c, name, "long", def);
}

void addColour(t_class *c, const char *name, long offset, const char *def)
{
    // A colour is four doubles in a row starting at offset, so the field in t_jinspector must keep
    // that layout. The paint attribute set below has the box drawn again when the colour changes.
    class_addattr(c, attr_offset_array_new(name, S("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                           offset));
    class_attr_addattr_parse(c, name, "paint", S("long"), 0, "1");
    addDefault(c, name, "float64", def);
}

void makeInspectorClass()
{
    t_class *c = class_new("inspector", as_method(inspectorNew), as_method(inspectorFree), sizeof(t_jinspector),
                           nullptr, A_GIMME, 0);
    if (!c)
        return;
    // Makes the box receive its arguments as a dictionary, which inspectorNew depends on to find
    // the inspectees.
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0x142000);
    addDefault(c, "patching_rect", "float64", "0. 0. 200. 200.");
    addDefault(c, "fontname", "symbol", "Arial");
    addDefault(c, "fontsize", "float64", "10.");

    class_addattr(c, attr_offset_new("dv", S("object"), 0x202, nullptr, as_method(refuse), offsetof(t_jinspector, dv)));
    addChar(c, "autosize", offsetof(t_jinspector, autosize), "0");
    addChar(c, "boxtarget", offsetof(t_jinspector, boxtarget), "0");
    addChar(c, "attrvisible", offsetof(t_jinspector, attrvisible), "0");
    class_addattr(c, attribute_new("inspectees", S("atom"), 0x200, as_method(inspecteesGet), as_method(inspecteesSet)));
    addColour(c, "brgba", offsetof(t_jinspector, brgba), "1. 1. 1. 1.");
    addColour(c, "frgba", offsetof(t_jinspector, frgba), "0.95 0.95 0.95 1.");
    addColour(c, "frgba2", offsetof(t_jinspector, frgba2), "0.65 0.67 0.75 1.");
    addDouble(c, "name_minwidth", offsetof(t_jinspector, name_minwidth), "100.");
    addDouble(c, "name_maxwidth", offsetof(t_jinspector, name_maxwidth), "550.");
    addDouble(c, "name_width", offsetof(t_jinspector, name_width), "160.");
    addDouble(c, "attrname_minwidth", offsetof(t_jinspector, attrname_minwidth), "60.");
    addDouble(c, "attrname_maxwidth", offsetof(t_jinspector, attrname_maxwidth), "450.");
    addDouble(c, "attrname_width", offsetof(t_jinspector, attrname_width), "120.");
    addDouble(c, "value_minwidth", offsetof(t_jinspector, value_minwidth), "100.");
    addDouble(c, "value_maxwidth", offsetof(t_jinspector, value_maxwidth), "450.");
    addDouble(c, "value_width", offsetof(t_jinspector, value_width), "180.");
    addDouble(c, "rowheight", offsetof(t_jinspector, rowheight), "18");
    class_addattr(c, attr_offset_new("clueclass", S("symbol"), 0, nullptr, nullptr, offsetof(t_jinspector, clueclass)));
    addDefault(c, "clueclass", "symbol", "inspector");
    addChar(c, "cluelookupattr", offsetof(t_jinspector, cluelookupattr), "0");
    addChar(c, "showsaveable", offsetof(t_jinspector, showsaveable), "0");
    addChar(c, "objtype", offsetof(t_jinspector, objtype), nullptr);
    class_addattr(c, attr_offset_new("top_inset", S("int32"), 0, nullptr, as_method(insetSet),
                                     offsetof(t_jinspector, top_inset)));
    class_addattr(c, attr_offset_new("bottom_inset", S("int32"), 0, nullptr, as_method(insetSet),
                                     offsetof(t_jinspector, bottom_inset)));
    addChar(c, "savelasttab", offsetof(t_jinspector, savelasttab), "0");
    class_addattr(c, attr_offset_new("controller", S("object"), 0, nullptr, nullptr, offsetof(t_jinspector, controller)));
    addChar(c, "modal", offsetof(t_jinspector, modal), nullptr);

    // A_CANT methods are meant for calls from C and cannot be sent as messages in a patcher. Their
    // arguments are not checked, so a caller must match the signature exactly.
    class_addmethod(c, as_method(inspectorNotify), "notify", A_CANT, 0);
    class_addmethod(c, as_method(newpatcherviewM), "newpatcherview", A_CANT, 0);
    class_addmethod(c, as_method(freepatcherviewM), "freepatcherview", A_CANT, 0);
    class_addmethod(c, as_method(jdataview_containersizechange), "containersizechange", A_CANT, 0);
    class_addmethod(c, as_method(selectviewM), "selectview", A_CANT, 0);
    class_addmethod(c, as_method(selectcategoryM), "selectcategory", A_CANT, 0);
    class_addmethod(c, as_method(jinspector_sortdata), "sortdata", A_CANT, 0);
    class_addmethod(c, as_method(jinspector_name_sort), "name_sort", A_CANT, 0);
    class_addmethod(c, as_method(editattrM), "editattr", A_CANT, 0);
    class_addmethod(c, as_method(attrAddedM), "attr_added", A_CANT, 0);
    class_addmethod(c, as_method(attrDeletedM), "attr_deleted", A_CANT, 0);
    jinspector_addcellmethods(c);
    jinspector_addeditmethods(c);
    class_register(CLASS_BOX, c);
    // Set at the very end: if class_new failed it is still null, and the next jinspector_initclass
    // tries again.
    g_inspector_class = c;
}

void freeEditorObject(t_attreditor *) {}

} // namespace

// ---- names and start-up ----

void jinspector_syminit()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    g_insp.basic = gensym_tr("Basic");
    g_insp.recent = gensym_tr("Recent");
    // Put together at run time from the translated word and a fixed suffix. gensym interns the
    // text, so the local string may go out of scope.
    const std::string all = std::string(str_tr("All")) + " \xE2\x96\xBC";
    g_insp.all = gensym(all.c_str());
    g_insp.layout = gensym_tr("Layout");
    g_insp.common = gensym_tr("Common");
    g_insp.color = gensym_tr("Color");
    // Left untranslated, unlike its neighbours: attreditor_isparameter compares an attribute's
    // category with this exact word.
    g_insp.parameter = gensym("Parameter");
    g_insp.uncategorized = gensym_tr("Uncategorized");
    for (const char *s : {"nofreeze", "dynamicattr", "begintransaction", "endtransaction", "getcommontabname",
                          "getcommontabfiltermethod", "inspector_getcommontabname",
                          "inspector_getcommontabfiltermethod"})
        gensym(s);
}

KIV_BEGIN_C

void jinspector_initclass(void)
{
    if (g_inspector_class)
        return;
    jinspector_syminit();
    makeInspectorClass();
    objectlist_initclass();
    attreditor_initclass();
    // Tested after attreditor_initclass, so a class set by then is kept. With no class at all
    // attreditor_new returns null and there would be no rows.
    if (!g_attreditor_class) {
        // Stand-in until the editing tools register the real "attreditor"
        // (inspector_edit.cpp): rows need an object to be.
        if (t_class *c = class_new("attreditor", nullptr, as_method(freeEditorObject), sizeof(t_attreditor), nullptr, 0))
            g_attreditor_class = c;
    }
    jinspector_recent_init();
    inspectorcontroller_initclass();
    singleinspector_initclass();
    tabbar_initclass();
}

KIV_END_C

// ---- editors ----

long object_attr_inspectable(t_object *o, symbol *name)
{
    if (!o || !name || !object_attr_get(o, name))
        return 0;
    if (!object_attr_usercanget(o, name))
        return 0;
    // For alias the mere presence counts, whatever its value, which keeps one setting from showing
    // under two names. The two flags tested below are read as numbers, so a 0 there still lets the
    // attribute through.
    if (object_attr_attr_get(o, name, S("alias")))
        return 0;
    if (object_attr_attr_getlong(o, name, S("invisible")) || object_attr_attr_getlong(o, name, S("dynamicattr")))
        return 0;
    return 1;
}

t_attreditor *attreditor_new(t_jinspector *x, t_objectlist *list, symbol *name, char objectlevel)
{
    // An empty list has no first object to read from. Callers take the null answer as a sign to
    // skip the attribute.
    if (!g_attreditor_class || !list || !list->count || !name)
        return nullptr;
    auto *ed = static_cast<t_attreditor *>(object_alloc(g_attreditor_class));
    if (!ed)
        return nullptr;
    t_object *first = list->objects[0];
    ed->attr = static_cast<t_object *>(object_attr_get(first, name));
    ed->inspector = x;
    ed->list = list;
    ed->name = name;
    ed->dragrole = S("attribute");
    ed->revertcount = 0;
    ed->revertvalue = nullptr;
    ed->filestyle = nullptr;
    ed->visible = 1;
    ed->objectlevel = objectlevel;
    // The value to revert to is recorded for a single target, since several could each hold a
    // different one. When values came back the editor keeps the array and freeEditor releases it;
    // an array without values is freed here.
    if (list->count == 1) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(first, name, &ac, &av) == 0 && ac > 0 && av) {
            ed->revertcount = ac;
            ed->revertvalue = av;
        } else if (av) {
            sysmem_freeptr(av);
        }
    }
    t_dictionary *proto = first ? dictionary_prototypefromclass(object_class(first)) : nullptr;
    ed->classdefault = proto && dictionary_hasentry(proto, name) ? 1 : 0;
    ed->boxattr = objectlist_alljboxattr(list, name) ? 1 : 0;
    // The name varname counts as basic even where the targets do not mark it so. The || binds
    // tighter than the ?:, so either test gives 1.
    ed->basic = objectlist_allbasic(list, name) || name == S("varname") ? 1 : 0;
    return ed;
}

symbol *attreditor_category(t_attreditor *ed)
{
    if (!ed)
        return nullptr;
    // Three sources are tried in turn: the category attribute of the first object, the class name
    // of the list, and last the Uncategorized name. A category that is not a symbol is passed
    // over.
    t_object *first = attreditor_firstobject(ed);
    if (first) {
        long ac = 0;
        t_atom *av = nullptr;
        symbol *cat = nullptr;
        if (object_attr_attr_getvalueof(first, ed->name, S("category"), &ac, &av) == 0 && ac > 0 && av &&
            atom_gettype(av) == A_SYM)
            cat = atom_getsym(av);
        // The atoms can go before cat is used, because symbols stay in the symbol table.
        if (av)
            sysmem_freeptr(av);
        if (cat && cat != emptySym())
            return cat;
    }
    if (symbol *cls = objectlist_classname(ed->list))
        return cls;
    return g_insp.uncategorized ? g_insp.uncategorized : gensym_tr("Uncategorized");
}

t_object *attreditor_firstobject(t_attreditor *ed)
{
    return ed && ed->list && ed->list->count ? ed->list->objects[0] : nullptr;
}

t_attreditor *jinspector_geteditor(t_jinspector *x, symbol *name) { return editorOf(x, name); }

t_attreditor *jinspector_addvisibleeditor(t_jinspector *x, symbol *name, char objectlevel)
{
    if (!x || !x->editors)
        return nullptr;
    // Level 0 edits the targets themselves, another level the objects inside them. A missing or
    // empty list makes attreditor_new return null, and then nothing changes. An editor of the same
    // name is replaced by storeEditor, row included.
    t_objectlist *list = objectlevel ? x->objects : x->targets;
    t_attreditor *ed = attreditor_new(x, list, name, objectlevel);
    if (!ed)
        return nullptr;
    storeEditor(x, ed);
    addRow(x, ed);
    return ed;
}

void jinspector_removeeditor(t_jinspector *x, symbol *name)
{
    t_attreditor *ed = editorOf(x, name);
    if (!ed)
        return;
    // Out of the map first, since dropRow may choose the view again and should not meet this
    // editor; freed last, because dropRow still needs it to find the row.
    x->editors->erase(name);
    dropRow(x, ed);
    freeEditor(ed);
}

void jinspector_renameeditor(t_jinspector *x, t_attreditor *ed, symbol *newname)
{
    // A name that already has an editor is refused, which also covers renaming an editor to its
    // present name.
    if (!x || !x->editors || !ed || !newname || editorOf(x, newname))
        return;
    auto it = x->editors->find(ed->name);
    // The entry is erased just when it leads to this editor; the old name may belong to another
    // one by now.
    if (it != x->editors->end() && it->second == ed)
        x->editors->erase(it);
    ed->name = newname;
    // The attribute object belongs to the old name, so it is fetched again. The row is known to
    // the view by the editor pointer and needs no change.
    if (t_object *first = attreditor_firstobject(ed))
        ed->attr = static_cast<t_object *>(object_attr_get(first, newname));
    (*x->editors)[newname] = ed;
}

void jinspector_show(t_jinspector *x)
{
    if (!x || !x->dv)
        return;
    // Calling this again puts the columns back to the widths stored in the inspector. While the
    // attrname column is hidden its width is left alone; the other two columns are shown in every
    // case.
    if (t_object *col = jdataview_getnamedcolumn(x->dv, S("attrname"))) {
        jcolumn_setvisible(col, x->attrvisible ? 1 : 0);
        if (x->attrvisible)
            jcolumn_setwidth(col, long(x->attrname_width));
    }
    if (t_object *col = jdataview_getnamedcolumn(x->dv, S("name"))) {
        jcolumn_setvisible(col, 1);
        jcolumn_setwidth(col, long(x->name_width));
    }
    if (t_object *col = jdataview_getnamedcolumn(x->dv, S("value"))) {
        jcolumn_setvisible(col, 1);
        jcolumn_setwidth(col, long(x->value_width));
    }
}

long attreditor_ispurgeableparameter(t_attreditor *ed)
{
    t_object *first = attreditor_firstobject(ed);
    // The answer is nonzero for a parameter attribute whose object has parameter_enable, but set
    // to 0. If that switch is missing or on, the result is 0. The switch itself is excluded, since
    // it is what turns parameters on.
    if (!first || ed->name == S("parameter_enable") || !object_attr_get(first, S("parameter_enable")))
        return 0;
    if (object_attr_getlong(first, S("parameter_enable")) != 0)
        return 0;
    return attreditor_isparameter(ed);
}

long attreditor_isparameter(t_attreditor *ed)
{
    t_object *first = attreditor_firstobject(ed);
    if (!first)
        return 0;
    long ac = 0;
    t_atom *av = nullptr;
    long yes = 0;
    // Symbols can be compared by pointer, because gensym gives one symbol per spelling. The first
    // object of the list answers for the others.
    if (object_attr_attr_getvalueof(first, ed->name, S("category"), &ac, &av) == 0 && ac > 0 && av &&
        atom_gettype(av) == A_SYM)
        yes = atom_getsym(av) == S("Parameter");
    if (av)
        sysmem_freeptr(av);
    return yes;
}

void attreditor_redrawvalue(t_attreditor *ed)
{
    // The view is tested too, because inspectorFree frees it, and clears the pointer, before the
    // editors are gone.
    if (ed && ed->inspector && ed->inspector->dv && ed->visible)
        jdataview_redrawcell(ed->inspector->dv, S("value"), ed);
}

void attreditor_redrawrow(t_attreditor *ed)
{
    if (ed && ed->inspector && ed->inspector->dv && ed->visible)
        jdataview_redrawrow(ed->inspector->dv, ed);
}
