// A loaded patcher of adder boxes with cords, and its editing controller.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/clipboard.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherquery.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace ctltest {

using namespace patcherprobe;
using P = Probe<152>; // a tag of its own: each tag holds one pair of classes per process

// Three adders in a chain obj-1 -> obj-2 -> obj-3 and a recorder obj-4 fed
// by obj-3.
inline const char *chainJson()
{
    return R"({"boxes":[
        {"box":{"kivclass":"newobj","id":"obj-1","text":"ctlt_add 1","numinlets":1,"numoutlets":1,"patching_rect":[10,10,80,22]}},
        {"box":{"kivclass":"newobj","id":"obj-2","text":"ctlt_add 10","numinlets":1,"numoutlets":1,"patching_rect":[10,50,80,22]}},
        {"box":{"kivclass":"newobj","id":"obj-3","text":"ctlt_add 100","numinlets":1,"numoutlets":1,"patching_rect":[10,90,80,22]}},
        {"box":{"kivclass":"newobj","id":"obj-4","text":"ctlt_rec out","numinlets":1,"numoutlets":0,"patching_rect":[10,130,80,22]}}],
      "lines":[
        {"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}},
        {"patchline":{"source":["obj-2",0],"destination":["obj-3",0]}},
        {"patchline":{"source":["obj-3",0],"destination":["obj-4",0]}}]})";
}

struct Controller : ::testing::Test {
    Patchers patchers;
    t_object *p = nullptr;
    t_object *ctl = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        jpatchercontroller_initclass();
        clipboard_initclass();
        P::registerAs("ctlt_add", "ctlt_rec");
        P::received().clear();
        p = patchers.load(std::string(R"({"patcher":)") + chainJson() + "}");
        ASSERT_NE(p, nullptr);
        ctl = jpatcher_get_controller(p);
        ASSERT_NE(ctl, nullptr);
    }
    void TearDown() override { patchers.freeAll(); }

    t_object *box(const char *id) { return boxWithId(p, id); }
    t_atom boxAtom(const char *id)
    {
        t_atom a;
        atom_setobj(&a, box(id));
        return a;
    }
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (t_object *b : boxesOf(p))
            out.push_back(jbox_get_id(b)->name);
        return out;
    }
    // Each cord as "src:out>dst:in", in the patcher's cord order.
    std::vector<std::string> cords()
    {
        std::vector<std::string> out;
        for (t_object *l = jpatcher_get_firstline(p); l; l = jpatchline_get_nextline(l))
            out.push_back(std::string(jbox_get_id(jpatchline_get_box1(l))->name) + ":" +
                          std::to_string(jpatchline_get_outletnum(l)) + ">" +
                          jbox_get_id(jpatchline_get_box2(l))->name + ":" +
                          std::to_string(jpatchline_get_inletnum(l)));
        return out;
    }
    std::vector<std::string> sortedCords()
    {
        std::vector<std::string> c = cords();
        std::sort(c.begin(), c.end());
        return c;
    }
    // Sends an int into obj-1 and answers what the recorder got.
    std::vector<std::string> run(t_atom_long v)
    {
        P::received().clear();
        if (t_object *o = jbox_getobject(box("obj-1")))
            object_method(o, gensym("int"), reinterpret_cast<void *>(v));
        return P::received();
    }
    t_rect rect(const char *id)
    {
        t_rect r{};
        jbox_get_patching_rect(box(id), &r);
        return r;
    }
};

} // namespace ctltest
