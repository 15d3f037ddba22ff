// Patchers of real object boxes for the arrangement and snapping tests,
// built from JSON text, and a view that answers "presentation", "locked"
// and "visiblecanvasrect".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace arrangetest {

using namespace patcherprobe;
using Classes = Probe<141>;

// The attributes registered below read these fields by offset, so each field's type must match its
// attribute: char under "char", t_atom_long under "long", double under "float64". One struct
// serves both view classes, and each class exposes only the fields it registers.
struct View {
    t_object ob;
    char presentation;
    t_atom_long locked;
    double visible[4];
};

inline t_class *viewClass()
{
    // The static initializer builds and registers the class on the first call; later calls in the
    // process return the same pointer, so the name is registered once.
    static t_class *c = [] {
        t_class *k = class_new("arrangetest_view", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(View, presentation))));
        class_addattr(k, attr_offset_new("locked", gensym("long"), 0, nullptr, nullptr, long(offsetof(View, locked))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// A view that also knows the part of the canvas it shows.
inline t_class *canvasViewClass()
{
    // No "locked" attribute is added here, so a canvas view does not answer for it even though the
    // struct has the field.
    static t_class *c = [] {
        t_class *k = class_new("arrangetest_canvasview", nullptr, nullptr, sizeof(View), nullptr, 0, 0);
        class_addattr(k, attr_offset_new("presentation", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(View, presentation))));
        // Four doubles in a row, in the order x, y, width, height that canvasView stores.
        class_addattr(k, attr_offset_array_new("visiblecanvasrect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(View, visible))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

// The id doubles as the lookup key in make, so ids must differ within one plan: a lookup returns
// the first box that matches.
struct BoxPlan {
    const char *id;
    double x, y, w, h;
};
// Boxes are named by id, and midpoints is written to the file as one flat list in the order given.
struct CordSpec {
    const char *from;
    long outlet;
    const char *to;
    long inlet;
    std::vector<double> midpoints;
};

inline std::string num(double v)
{
    // std::to_string writes six decimals, so 10 becomes "10.000000" and anything finer than a
    // millionth is lost.
    std::string s = std::to_string(v);
    return s;
}

// A patcher of adder boxes (one inlet, one outlet) in the order given, so
// the first box is the backmost.
inline std::string patcherText(const std::vector<BoxPlan> &boxes, const std::vector<CordSpec> &cords = {})
{
    std::string j = R"({"boxes":[)";
    for (size_t i = 0; i < boxes.size(); ++i) {
        const BoxPlan &b = boxes[i];
        // The id goes into the JSON text unescaped, so it must not hold a quote or a backslash.
        j += std::string(i ? "," : "") + R"({"box":{"kivclass":"newobj","id":")" + b.id +
             R"(","text":"kivar_add 1","patching_rect":[)" + num(b.x) + "," + num(b.y) + "," + num(b.w) + "," +
             num(b.h) + "]}}";
    }
    j += R"(],"lines":[)";
    for (size_t i = 0; i < cords.size(); ++i) {
        const CordSpec &c = cords[i];
        j += std::string(i ? "," : "") + R"({"patchline":{"source":[")" + c.from + "\"," +
             std::to_string(c.outlet) + R"(],"destination":[")" + c.to + "\"," + std::to_string(c.inlet) + "]";
        // With no midpoints the key is left out altogether instead of being written as an empty
        // list.
        if (!c.midpoints.empty()) {
            j += R"(,"midpoints":[)";
            for (size_t k = 0; k < c.midpoints.size(); ++k)
                j += std::string(k ? "," : "") + num(c.midpoints[k]);
            j += "]";
        }
        j += "}}";
    }
    return j + "]}";
}

// Each test gets a patcher of its own, filled by make, and the views it asks for are kept until
// TearDown.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        // Runs before every test, but registerAs returns early once the classes exist, so only the
        // first call in the process registers them.
        Classes::registerAs("kivar_add", "kivar_rec");
        patcher = jpatcher_new(gensym("jpatcher"), 0, nullptr);
        ASSERT_NE(patcher, nullptr);
    }
    void TearDown() override
    {
        // Views go before the patcher. The patcher is checked for null because TearDown also runs
        // when an assertion stopped SetUp early.
        for (View *v : views)
            object_free(v);
        if (patcher)
            object_free(patcher);
    }

    // A failed ASSERT in here leaves only this function; the calling test goes on, so later
    // lookups may find no box.
    void make(const std::vector<BoxPlan> &boxes, const std::vector<CordSpec> &cords = {})
    {
        fillFromJson(patcher, patcherText(boxes, cords));
        // The box list is the drawing order: put it in the order given.
        auto *x = reinterpret_cast<t_jpatcher *>(patcher);
        for (const BoxPlan &b : boxes) {
            t_object *o = box(b.id);
            ASSERT_NE(o, nullptr) << b.id;
            // Each box is taken out and put back at the tail in turn, so whatever order loading
            // left, a plan of a, b, c ends as a, b, c with c frontmost.
            linklist_chuckobject(x->boxlist, o);
            linklist_append(x->boxlist, o);
        }
    }

    // Null when the patcher has no box with that id.
    t_object *box(const char *id) { return boxWithId(patcher, id); }
    t_jbox *jb(const char *id) { return reinterpret_cast<t_jbox *>(box(id)); }

    // An id with no box still takes its place, as an atom holding a null object, so positions
    // match the list given.
    std::vector<t_atom> atoms(std::initializer_list<const char *> ids)
    {
        std::vector<t_atom> out;
        for (const char *id : ids) {
            out.emplace_back();
            atom_setobj(&out.back(), box(id));
        }
        return out;
    }

    // Ids of the objects in atoms, "-" for none.
    static std::vector<std::string> ids(const std::vector<t_atom> &av)
    {
        std::vector<std::string> out;
        for (const t_atom &a : av) {
            // atom_getobj takes a non-const pointer, hence the cast; the atom is only read.
            auto *o = static_cast<t_object *>(atom_getobj(const_cast<t_atom *>(&a)));
            // The null test comes first so that jbox_isbox sees real objects only. An object that
            // is not a box, such as a cord, also gives "-".
            out.push_back(o && jbox_isbox(o) ? jbox_get_id(o)->name : "-");
        }
        return out;
    }
    // Unlike ids, this does not check that the object is a box, so pass a box or null.
    static std::string idOf(t_object *o) { return o ? jbox_get_id(o)->name : "-"; }

    // The view is not linked to the patcher; the fixture owns it and frees it in TearDown.
    View *view(bool presentation = false, bool locked = false)
    {
        auto *v = static_cast<View *>(object_alloc(viewClass()));
        v->presentation = presentation;
        v->locked = locked;
        views.push_back(v);
        return v;
    }
    View *canvasView(t_rect visible)
    {
        auto *v = static_cast<View *>(object_alloc(canvasViewClass()));
        v->visible[0] = visible.x;
        v->visible[1] = visible.y;
        v->visible[2] = visible.width;
        v->visible[3] = visible.height;
        views.push_back(v);
        return v;
    }

    // The first cord in the patcher's line list that leaves the box; when several do, list order
    // decides. Null when none does.
    t_jpatchline *cordFrom(const char *id)
    {
        auto *x = reinterpret_cast<t_jpatcher *>(patcher);
        for (t_atom_long i = 0; i < linklist_getsize(x->linelist); ++i) {
            auto *l = static_cast<t_jpatchline *>(linklist_getindex(x->linelist, i));
            if (l->box1 == box(id))
                return l;
        }
        return nullptr;
    }

    t_object *patcher = nullptr;
    std::vector<View *> views;
};

} // namespace arrangetest
