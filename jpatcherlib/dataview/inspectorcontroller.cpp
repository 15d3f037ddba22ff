// The selection inspector ("inspectorcontroller"): an inspector of the boxes
// selected in a patcher view, in a window of its own or in a patcher
// window's drawer; and the window-building steps it shares with the
// one-object inspector window.
#include <cstdint>
#include <string>
#include <vector>

#include "jpatcherlib/dataview/inspector_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"

namespace {

symbol *S(const char *s) { return gensym(s); }

constexpr double kGrey = 0.91328;

// A value as it goes into an attribute text: quoted when it needs quotes.
std::string quoted(const char *text) { return mayquote(text ? text : ""); }

std::string quotedSystemFont()
{
    symbol *font = preferences_getsym("system_fontname");
    return quoted(font && font->name[0] ? font->name : "Arial");
}

} // namespace

// ---- window-building steps ----

t_object *inspector_makepatcher(t_object *owner, const t_rect *rect, symbol *toolbarid)
{
    const std::string title = quoted(gensym_tr("inspector")->name);
    const std::string toolbar = quoted(toolbarid ? toolbarid->name : "");
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title %s @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @toolbarid %s @defaultfocusbox insp",
                                         rect->x, rect->y, rect->width, rect->height, title.c_str(), kGrey, kGrey,
                                         kGrey, 1.0, toolbar.c_str());
    if (!d)
        return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jpatcher"), 1, &a));
    object_free(d);
    if (!p)
        return nullptr;
    object_attr_setlong(p, S("locked"), 1);
    object_attr_setlong(p, S("enablehscroll"), 0);
    object_attr_setlong(p, S("enablevscroll"), 0);
    object_method_parse(p, S("window"), "nomenu", nullptr);
    object_method_parse(p, S("window"), "exec", nullptr);
    if (owner)
        object_attach_byptr_register(owner, p, CLASS_NOBOX);
    return p;
}

void inspector_maketab(t_object *owner, t_object *patcher, t_jinspector *insp, const char *extra, double barheight,
                       t_object **tab, t_object **search)
{
    if (tab)
        *tab = nullptr;
    if (search)
        *search = nullptr;
    if (!patcher)
        return;
    t_rect pr{0, 0, 0, 0};
    jpatcher_get_rect(patcher, &pr);
    const std::string font = quotedSystemFont();

    symbol *common = nullptr;
    if (owner)
        object_method(owner, S("getcommontabname"), &common);
    std::string tabs;
    for (symbol *name : {gensym_tr("Basic"), common ? common : gensym_tr("Layout"), gensym_tr("Recent"), g_insp.all}) {
        if (!name)
            continue;
        if (!tabs.empty())
            tabs += ' ';
        tabs += quoted(name->name);
    }
    const std::string annotationName = quoted(gensym_tr("View Selector")->name);
    const std::string annotation = quoted(gensym_tr("Use this tab to filter the attributes you are viewing")->name);

    t_object *t = newobject_sprintf(
        patcher,
        "@kivclass tab\t@patching_rect 0. 0. %.6f %.6f\t@fontsize 11.6\t@fontname %s\t@fontface bold\t@tabs %s"
        "\t@mode 1\t@rounded 18\t@textcolor .45 .45 .45 1.\t@tabcolor .8 .8 .8 1.\t@htextcolor 1. 1. 1. 1."
        "\t@htabcolor .6 .6 .6 1.\t@clicktextcolor 1. 1. 1. 1.\t@clicktabcolor .65 .67 .75 1."
        "\t@hovertextcolor .22 .22 .22 1.\t@hovertabcolor .65 .67 .75 1.\t@valign 1\t@segmented 1\t@border 1"
        "\t@borderoncolor %.6f %.6f %.6f 1.\t@annotation_name %s\t@annotation %s %s",
        pr.width, barheight, font.c_str(), tabs.c_str(), kGrey, kGrey, kGrey, annotationName.c_str(),
        annotation.c_str(), extra ? extra : "");
    t_object *tabobj = t ? jbox_get_object(t) : nullptr;
    if (tabobj && insp)
        object_method(tabobj, S("setdragcallback"), reinterpret_cast<void *>(&jinspector_tabdrag), insp);

    const std::string filter = quoted(gensym_tr("Filter")->name);
    t_object *s = newobject_sprintf(patcher,
                                    "@kivclass searchentry\t@patching_rect 0. 0. %.6f %.6f\t@deboss 1\t@indent 3"
                                    "\t@fontname %s\t@fontsize 11.6\t@has_history_popup 2\t@emptytext %s",
                                    pr.width, barheight, font.c_str(), filter.c_str());
    if (tab)
        *tab = t;
    if (search)
        *search = s;
}

t_jinspector *inspector_makeinspector(t_object *owner, t_object *patcher, t_objectlist *targets, const t_jrgba *color,
                                      long boxtarget, double barheight, long tabrow, long attrvisible, long toprow)
{
    if (!patcher)
        return nullptr;
    t_rect r{0, 0, 0, 0};
    jpatcher_get_rect(patcher, &r);
    r.x = 0;
    r.y = 0;
    for (long lowered : {toprow, tabrow})
        if (lowered) {
            r.y += barheight;
            r.height -= barheight;
        }
    const t_jrgba c = color ? *color : t_jrgba{1, 1, 1, 1};
    const std::string font = quotedSystemFont();
    t_dictionary *d = dictionary_sprintf("@kivclass inspector @patching_rect %.6f %.6f %.6f %.6f @autosize 1 "
                                         "@fontname %s \t\t@fontsize 14. @rowheight 21. @frgba %.6f %.6f %.6f %.6f "
                                         "@brgba 1.0 1.0 1.0 1.0 @boxtarget %d @attrvisible %ld",
                                         r.x, r.y, r.width, r.height, font.c_str(), c.red, c.green, c.blue, c.alpha,
                                         int(boxtarget), attrvisible);
    t_object *box = nullptr;
    if (d) {
        const long n = targets ? targets->count : 0;
        std::vector<t_atom> av(size_t(n > 0 ? n : 1));
        for (long i = 0; i < n; ++i)
            atom_setlong(&av[size_t(i)], t_atom_long(reinterpret_cast<uintptr_t>(targets->objects[i])));
        dictionary_appendatoms(d, S("inspectees"), n, n ? av.data() : nullptr);
        t_dictionary *outer = dictionary_new();
        if (outer) {
            dictionary_appenddictionary(outer, S("box"), reinterpret_cast<t_object *>(d));
            box = newobject_fromdictionary(patcher, outer);
            object_free(outer); // frees d with it
        } else {
            object_free(d);
        }
    }
    auto *insp = box ? reinterpret_cast<t_jinspector *>(jbox_get_object(box)) : nullptr;
    if (!insp || object_classname(insp) != S("inspector")) {
        object_error(owner, "could not make inspector");
        return nullptr;
    }
    if (owner) {
        object_attach_byptr_register(owner, insp, CLASS_BOX);
        insp->controller = owner;
    }
    object_attr_setsym(box, S("varname"), S("insp"));
    return insp;
}

void inspector_resized(t_object *patcher, t_jinspector *insp, t_object *tab, t_object *search, double barheight)
{
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (!view)
        return;
    t_rect vr{0, 0, 0, 0};
    patcherview_get_rect(view, &vr);
    const double W = vr.width, V = vr.height, H = barheight;
    const bool wide = W > 324;
    if (tab) {
        t_rect r{1, 1, wide ? 260 : W - 1, H - 1};
        jbox_set_patching_rect(tab, &r);
    }
    if (search) {
        t_rect r = wide ? t_rect{266, 2, W - 270, H - 2} : t_rect{-10, -10, 1, 1};
        jbox_set_patching_rect(search, &r);
    }
    if (insp) {
        t_rect r{0, H, W, V - H};
        jbox_set_patching_rect(&insp->box.b_ob, &r);
    }
}

// ---- the controller (stand-ins until the class lands) ----

t_object *inspectorcontroller_setup(t_object *view, long count, t_atom *boxes, long perwindow) { return nullptr; }
t_object *inspectorcontroller_vis(t_object *controller, long focus) { return nullptr; }
void inspectorcontroller_initclass() {}
t_object *inspectorcontroller_single() { return nullptr; }
long inspectorcontroller_layoutfilter(t_jinspector *x, t_attreditor *ed) { return 0; }
