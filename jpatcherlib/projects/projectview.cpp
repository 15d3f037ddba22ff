// The "projectview" box: one tree component per patcher view, all asking
// the box's client (a project, or the test model the box makes when it was
// given none).
#include <cstddef>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/documentation/docbox_view.h"
#include "jpatcherlib/projects/projectview_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/attr.h"
#include "kiv/atom.h"
#include "kiv/attrattr.h"
#include "kiv/post.h"
#include "kiv/jboxgeometry.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/project.h"

using kiv::objsys::as_method;
using namespace kiv::projectview;

namespace {

t_class *s_class = nullptr;

ProjectViewComponent *shown(t_projectview *x) { return kiv::docbox::shown<ProjectViewComponent>(x); }
t_object *modelOf(t_projectview *x) { return reinterpret_cast<t_object *>(x->model); }

void redraw(t_projectview *x) { jbox_redraw(&x->b); }

// ---- messages ----

void pv_newpatcherview(t_projectview *x, t_object *view)
{
    auto *c = new ProjectViewComponent(&x->b.b_ob, view, modelOf(x));
    c->setVisible(true);
    if (!x->component)
        x->component = new juce::Component::SafePointer<ProjectViewComponent>();
    *x->component = c;
    if (!x->made)
        x->made = new std::vector<juce::Component::SafePointer<ProjectViewComponent>>();
    std::erase_if(*x->made, [](const auto &p) { return p == nullptr; });
    x->made->emplace_back(c);
    object_method(view, gensym("setcontainedcomponent"), x, c);
}

void pv_freepatcherview(t_projectview *x, t_object *view)
{
    // The view's box component deletes the component and its rows; an
    // earlier view going leaves the last one's component served.
    ProjectViewComponent *c = shown(x);
    if (!c || c->getPatcherview() != view)
        return;
    c->forgetOwner();
    *x->component = nullptr;
}

// The box sits at its patcher's origin at the size it was given. Set only
// when it differs: setting it notifies the box again.
void fillFrom(t_projectview *x, double width, double height)
{
    const t_rect want{0, 0, width, height};
    t_rect now{};
    if (jbox_get_patching_rect(&x->b.b_ob, &now) == KERNEL_ERR_NONE && now.x == want.x && now.y == want.y &&
        now.width == want.width && now.height == want.height)
        return;
    jbox_set_patching_rect(&x->b.b_ob, &want);
}

// The box fills the visible part of its view's patcher; an empty part
// fills it only when it changed to that.
void fillView(t_projectview *x, bool evenEmpty)
{
    double r[4] = {0, 0, 0, 0};
    if (x->view && object_attr_getdouble_array(x->view, gensym("visiblecanvasrect"), 4, r) == 4 &&
        (evenEmpty || (r[2] > 0 && r[3] > 0)))
        fillFrom(x, double(long(r[2])), double(long(r[3])));
}

void pv_vis(t_projectview *x, t_object *view)
{
    if (!view)
        return;
    if (x->view && x->view != view)
        object_detach_byptr(x, x->view);
    object_attach_byptr_register(x, view, CLASS_NOBOX);
    x->view = view;
    // Now as well as on a change: a view shown at its final size has none.
    fillView(x, false);
}

void pv_invis(t_projectview *x, t_object *view)
{
    if (!view || view != x->view)
        return;
    object_detach_byptr(x, view);
    x->view = nullptr;
}

void pv_size(t_projectview *x, double h)
{
    setRowHeight(h);
    if (ProjectViewComponent *c = shown(x))
        c->rowHeightChanged();
    redraw(x);
}

void pv_refresh(t_projectview *x)
{
    if (ProjectViewComponent *c = shown(x))
        c->regenerateTree();
    redraw(x);
}

void pv_getname(t_projectview *x, symbol **out)
{
    if (out)
        *out = x->name;
}

void pv_setname(t_projectview *x, symbol *name) { x->name = name ? name : gensym(""); }

void pv_getselection(t_projectview *x, void **ref, t_atom_long *index)
{
    if (ProjectViewComponent *c = shown(x))
        c->getSelection(ref, index);
}

void pv_restoreselection(t_projectview *x, void *ref, t_atom_long index)
{
    if (ProjectViewComponent *c = shown(x))
        c->restoreSelection(ref, index);
}

void pv_deselect(t_projectview *x)
{
    if (ProjectViewComponent *c = shown(x))
        c->deselectSelection();
}

// The rectangle whose size an attribute of the box's own gives, or none.
symbol *sizedRect(symbol *attr)
{
    if (attr == gensym("presentation_rect") || attr == gensym("presentation_size"))
        return gensym("presentation_rect");
    if (attr == gensym("patching_rect") || attr == gensym("patching_size") || attr == gensym("size"))
        return gensym("patching_rect");
    return nullptr;
}

t_atom_long pv_notify(t_projectview *x, symbol *s, symbol *msg, void *sender, void *data)
{
    if (sender && msg == gensym("attr_modified") && data) {
        auto *attr = static_cast<symbol *>(object_method(data, gensym("getname")));
        t_rect own{};
        if (sender == x->view && attr == gensym("visiblecanvasrect")) {
            fillView(x, true);
        } else if (sender == &x->b.b_ob && sizedRect(attr) &&
                   jbox_get_rect_for_sym(&x->b.b_ob, sizedRect(attr), &own) == KERNEL_ERR_NONE && own.width > 0 &&
                   own.height > 0) {
            // Resized in either view or through its attributes: the same
            // step for the size it was given. An empty rectangle gives none.
            fillFrom(x, own.width, own.height);
        }
    }
    jbox_notify(&x->b, s, msg, sender, data);
    return 0;
}

// The attribute takes only a known client (see trustClient); anything else
// leaves the box with what it had.
t_atom_long pv_setmodel(t_projectview *x, void *, long argc, t_atom *argv)
{
    if (argc < 1 || !argv)
        return 0;
    const t_atom_long v = atom_getlong(argv);
    if (v == 0 || isClient(reinterpret_cast<const void *>(v)))
        x->model = v;
    else
        object_error(&x->b.b_ob, "model: not a client object");
    return 0;
}

void *pv_new(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_projectview>(s_class, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_GROWBOTH, argc,
                                                    argv, &d);
    if (!x)
        return nullptr;
    x->component = nullptr;
    x->made = nullptr;
    x->model = 0;
    x->view = nullptr;
    x->ownmodel = nullptr;
    x->name = gensym("");
    x->dragrole = gensym("");
    attr_dictionary_process(x, d);
    x->name = gensym("");
    if (!x->model) {
        x->ownmodel = newTestModel(&x->b.b_ob);
        x->model = reinterpret_cast<t_atom_long>(x->ownmodel);
    }
    x->dragrole = gensym("");
    jbox_ready(&x->b);
    return x;
}

void pv_free(t_projectview *x)
{
    if (x->view)
        object_detach_byptr(x, x->view);
    x->view = nullptr;
    if (x->made) {
        for (auto &c : *x->made)
            if (c)
                c->forgetOwner();
        delete x->made;
        x->made = nullptr;
    }
    if (x->ownmodel) {
        object_free(x->ownmodel);
        x->ownmodel = nullptr;
    }
    jbox_free(&x->b);
    delete x->component;
    x->component = nullptr;
}

} // namespace

extern "C" void projectview_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("projectview", as_method(pv_new), as_method(pv_free), sizeof(t_projectview), nullptr,
                           A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
    class_addattr(c, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_projectview, dragrole)));
    class_addattr(c, attr_offset_new("model", gensym("atom_long"), 0, nullptr, as_method(pv_setmodel),
                                     offsetof(t_projectview, model)));
    class_attr_addattr_parse(c, "model", "invisible", gensym("long"), 0, "1");
    auto M = [c](auto f, const char *name, long type = A_CANT) { class_addmethod(c, as_method(f), name, type, 0); };
    M(pv_notify, "notify");
    M(pv_vis, "patcherview_vis");
    M(pv_invis, "patcherview_invis");
    M(pv_newpatcherview, "newpatcherview");
    M(pv_freepatcherview, "freepatcherview");
    class_addmethod(c, as_method(pv_size), "size", A_FLOAT, 0);
    class_addmethod(c, as_method(pv_refresh), "refresh", 0);
    M(pv_getname, "getname");
    M(pv_setname, "setname");
    M(pv_getselection, "getselection");
    M(pv_restoreselection, "restoreselection");
    M(pv_deselect, "deselect");
    s_class = kiv::toolboxes::registerBox(c);
    initTestModel();
}
