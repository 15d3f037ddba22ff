// The parameter registry of a top-level patcher and the load step: unique
// long names, names from scripting names, a deleted box's record taken over
// by a new box of its name, becoming bogus, and when the load step is
// queued.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/jpatcherload.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "parameter/param_hub.h"
#include "parameter/param_object.h"
#include "patcher_json.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace {

using Probe = patcherprobe::Probe<62>;

std::string boxJson(const char *id, const char *varname = nullptr)
{
    std::string s = std::string(R"({"box":{"kivclass":"newobj","id":")") + id +
                    R"(","text":"p62adder 1","patching_rect":[10,10,60,22])";
    if (varname)
        s += std::string(R"(,"varname":")") + varname + "\"";
    return s + "}}";
}

class ParamRegistry : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        Probe::registerAs("p62adder", "p62recorder");
    }

    void load(int boxes, std::vector<std::pair<int, const char *>> varnames = {})
    {
        std::vector<std::string> items;
        for (int i = 1; i <= boxes; i++) {
            std::string id = "obj-" + std::to_string(i);
            const char *varname = nullptr;
            for (auto &v : varnames)
                if (v.first == i)
                    varname = v.second;
            items.push_back(boxJson(id.c_str(), varname));
        }
        patcher = patchers.load(kivtest::json::patcher(items, {}));
        ASSERT_NE(patcher, nullptr);
    }

    t_object *owner(int i) { return patcherprobe::objectWithId(patcher, ("obj-" + std::to_string(i)).c_str()); }

    // A new box of the patcher from its JSON text; the object inside it.
    static t_object *addBox(t_object *patcher, const char *text)
    {
        std::string json = std::string(R"({"box":{"kivclass":"newobj","text":")") + text + R"("}})";
        t_dictionary *d = patcherprobe::dictFromJson(json);
        t_atom a, res;
        atom_setobj(&a, d);
        atom_setobj(&res, nullptr);
        jpatcher_newobject(patcher, gensym("newobject"), 1, &a, &res);
        object_free(d);
        t_object *made = res.a_type == A_OBJ ? res.a_w.w_obj : nullptr;
        return made && jbox_isbox(made) ? jbox_get_object(made) : made;
    }

    // A record for box i asking for the long name (empty: none), loaded.
    t_param_object *named(int i, const char *longname) { return named(owner(i), longname); }
    t_param_object *named(t_object *o, const char *longname)
    {
        auto *r = static_cast<t_param_object *>(object_new(CLASS_NOBOX, gensym("param_object"), o));
        EXPECT_NE(r, nullptr);
        if (!r)
            return nullptr;
        // As the box side does: the record hears its box's object go.
        object_attach_byptr_register(r, o, CLASS_BOX);
        object_obex_storeflags(o, gensym("_parameter"), &r->ob, OBJ_FLAG_REF);
        r->enabled = 1;
        r->longname = gensym(longname);
        param_object_loadfn(r);
        return r;
    }

    t_hashtab *names() { return param_registry_names(param_object_patcher_to_hashtab_name(patcher)); }

    t_param_object *holder(const char *name)
    {
        t_object *held = nullptr;
        if (!names() || hashtab_lookup(names(), gensym(name), &held) != 0)
            return nullptr;
        return reinterpret_cast<t_param_object *>(held);
    }

    void TearDown() override
    {
        // Without a hub the test frees the registry and the records it holds.
        if (patcher) {
            t_object *hub = nullptr;
            object_obex_lookup(patcher, gensym("_parameter_hub"), &hub);
            symbol *name = param_object_patcher_to_hashtab_name(patcher);
            t_hashtab *table = param_registry_names(name);
            if (!hub && table) {
                long n = 0;
                symbol **keys = nullptr;
                hashtab_getkeys(table, &n, &keys);
                for (long i = 0; i < n; i++)
                    hashtab_delete(table, keys[i]);
                if (keys)
                    sysmem_freeptr(keys);
                object_unregister(table);
                object_free(table);
                if (name->thing)
                    object_free(name->thing);
                name->thing = nullptr;
            }
        }
        patchers.freeAll();
        patcher = nullptr;
    }

    patcherprobe::Patchers patchers;
    t_object *patcher = nullptr;
};

TEST_F(ParamRegistry, RegistryIsMadeForTheTopLevelPatcher)
{
    load(1);
    EXPECT_EQ(names(), nullptr);
    parameter_get_hub_for_patcher(patcher, 1);
    symbol *name = param_object_patcher_to_hashtab_name(patcher);
    char expect[64];
    std::snprintf(expect, sizeof expect, "__parameter_%p", static_cast<void *>(patcher));
    EXPECT_STREQ(name->name, expect);
    ASSERT_NE(names(), nullptr);
    EXPECT_EQ(object_findregistered(gensym("\"parameter\""), name), names());
    t_object *held = nullptr;
    object_obex_lookup(patcher, gensym("_parameter_hash"), &held);
    EXPECT_EQ(held, &names()->ob);
    EXPECT_NE(param_registry_reverse(name), nullptr);
    // Asked again, the same registry.
    t_hashtab *first = names();
    parameter_get_hub_for_patcher(patcher, 1);
    EXPECT_EQ(names(), first);
}

TEST_F(ParamRegistry, UniqueNamesAreSearchedByHalving)
{
    load(8);
    t_param_object *first = named(1, "gain");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->longname, gensym("gain"));
    EXPECT_EQ(first->shortname, gensym("gain"));
    EXPECT_EQ(first->initialized, 1);
    for (int i = 2; i <= 5; i++)
        named(i, ("gain[" + std::to_string(i - 1) + "]").c_str());
    ASSERT_EQ(hashtab_getsize(names()), 5);
    // Five names taken: probes 8, 4, 6 and 5 give gain[5].
    t_param_object *sixth = named(6, "gain");
    EXPECT_EQ(sixth->longname, gensym("gain[5]"));
    EXPECT_EQ(holder("gain[5]"), sixth);
    // A name ending in a bracketed number is searched on its base.
    t_param_object *seventh = named(7, "gain[2]");
    EXPECT_EQ(seventh->longname, gensym("gain[6]"));
    // Every record is in both tables under the same name.
    t_hashtab *reverse = param_registry_reverse(param_object_patcher_to_hashtab_name(patcher));
    for (t_param_object *r : {first, sixth, seventh}) {
        symbol *back = nullptr;
        ASSERT_EQ(hashtab_lookupsym(reverse, reinterpret_cast<symbol *>(r), &back), 0);
        EXPECT_EQ(back, r->longname);
    }
}

TEST_F(ParamRegistry, NamesComeFromTheScriptingNameOrTheClass)
{
    load(3, {{1, "volume"}});
    t_param_object *a = named(1, "");
    EXPECT_EQ(a->longname, gensym("volume"));
    t_param_object *b = named(2, "");
    EXPECT_STRNE(b->longname->name, "");
    t_param_object *c = named(3, "");
    EXPECT_NE(c->longname, b->longname);
    EXPECT_EQ(holder(b->longname->name), b);
    EXPECT_EQ(holder(c->longname->name), c);
}

TEST_F(ParamRegistry, ADeletedBoxsRecordIsTakenOverByItsName)
{
    load(3);
    named(3, "other");
    t_param_object *old = named(1, "gain");
    old->mmax = 50;
    old->steps = 3;
    // Collected by the hub: "gain" sorts first and gets host index 0.
    t_object *hub = parameter_get_hub_for_patcher(patcher, 0);
    ASSERT_NE(hub, nullptr);
    object_method(hub, gensym("gather"), nullptr);
    object_method(hub, gensym("swap"));
    ASSERT_EQ(old->index, 0);
    t_param_hub_data *table = param_hub_current(hub);
    ASSERT_TRUE(table && table->count == 2);
    EXPECT_EQ(table->table[0], &old->ob);
    // Its box goes: the record turns bogus and keeps the box path.
    t_object *box1 = patcherprobe::boxWithId(patcher, "obj-1");
    param_object_bogusify(old, owner(1));
    EXPECT_EQ(old->state, PARAMETER_STATE_BOGUS);
    EXPECT_EQ(old->owner, nullptr);
    EXPECT_STREQ(old->saved_boxpath->name, "obj-1");
    EXPECT_EQ(holder("gain"), old);
    (void)box1;

    t_param_object *taker = named(2, "gain");
    EXPECT_EQ(taker->longname, gensym("gain"));
    EXPECT_EQ(taker->index, 0);
    // The hub swapped the new record into the old one's slot.
    table = param_hub_current(hub);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->table[0], &taker->ob);
    EXPECT_DOUBLE_EQ(taker->mmax, 50);
    EXPECT_EQ(taker->steps, 3);
    EXPECT_EQ(taker->state, PARAMETER_STATE_ACTIVE);
    EXPECT_EQ(holder("gain"), taker);
    EXPECT_EQ(hashtab_getsize(names()), 2);
    t_object *held = nullptr;
    object_obex_lookup(owner(2), gensym("_parameter"), &held);
    EXPECT_EQ(held, &taker->ob);

}

TEST_F(ParamRegistry, DeletingTheBoxMakesItsRecordBogus)
{
    load(2);
    t_param_object *r = named(2, "level");
    ASSERT_EQ(r->owner, owner(2));
    ASSERT_EQ(jpatcher_deleteobj(patcher, patcherprobe::boxWithId(patcher, "obj-2")), 0);
    sched_dequeue(); // the box is freed from the queue
    EXPECT_EQ(r->state, PARAMETER_STATE_BOGUS);
    EXPECT_EQ(r->owner, nullptr);
    EXPECT_EQ(r->value_attribute, nullptr);
    EXPECT_STREQ(r->saved_boxpath->name, "obj-2");
    // It keeps its name until a record of that name takes it over.
    EXPECT_EQ(holder("level"), r);
    t_param_object *next = named(1, "level");
    EXPECT_EQ(next->longname, gensym("level"));
    EXPECT_EQ(holder("level"), next);
}

TEST_F(ParamRegistry, ABogusRecordForgetsItsBoxsValueAttribute)
{
    // A box in parameter mode: its valueof attribute goes with it.
    patcher = patchers.load(R"({"patcher":{"boxes":[{"box":{"kivclass":"newobj","id":"t","text":"param_tester",
        "saved_object_attributes":{"parameter_enable":1},
        "saved_attribute_attributes":{"valueof":{"parameter_longname":"knob","parameter_type":0}}}}]}})");
    ASSERT_NE(patcher, nullptr);
    jpatcher_loadbang(patcher);
    sched_dequeue();
    t_object *held = nullptr;
    object_obex_lookup(patcherprobe::objectWithId(patcher, "t"), gensym("_parameter"), &held);
    auto *r = reinterpret_cast<t_param_object *>(held);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->value_attribute, nullptr);
    r->lval = 42;
    ASSERT_EQ(jpatcher_deleteobj(patcher, patcherprobe::boxWithId(patcher, "t")), 0);
    sched_dequeue();
    EXPECT_EQ(r->state, PARAMETER_STATE_BOGUS);
    EXPECT_EQ(r->value_attribute, nullptr);
    // Its linear value is read from the record, not from the freed attribute.
    EXPECT_DOUBLE_EQ(object_attr_getfloat(r, gensym("parameter_lval")), 42);
}

TEST_F(ParamRegistry, ABogusRecordOnAProbedNameIsDropped)
{
    load(3);
    named(1, "level");
    t_param_object *gone = named(2, "level");
    ASSERT_EQ(gone->longname, gensym("level[1]"));
    param_object_bogusify(gone, owner(2));
    // level is held by an active record; level[1] (probed first, the table
    // holding two) is bogus: it is freed and the name reused.
    t_param_object *fresh = named(3, "level");
    EXPECT_EQ(fresh->longname, gensym("level[1]"));
    EXPECT_EQ(holder("level[1]"), fresh);
    EXPECT_EQ(hashtab_getsize(names()), 2);
}

TEST_F(ParamRegistry, LongNameChangesQueueTheLoadStepOutsideLoading)
{
    load(1);
    t_param_object *r = named(1, "cutoff");
    ASSERT_EQ(r->initialized, 1);
    t_atom a;
    atom_setsym(&a, gensym("freq"));
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_CONSTRUCTION, nullptr, patcher);
    object_attr_setvalueof(r, gensym("parameter_longname"), 1, &a);
    eventcontext_end();
    EXPECT_EQ(r->initialized, 0);
    EXPECT_EQ(r->load_queued, 0);
    object_attr_setvalueof(r, gensym("parameter_longname"), 1, &a);
    EXPECT_EQ(r->load_queued, 1);
    // The queued step registers the new name in place of the old.
    param_object_loadfn(r);
    EXPECT_EQ(holder("freq"), r);
    EXPECT_EQ(holder("cutoff"), nullptr);
}

TEST_F(ParamRegistry, RecordsInAPatcherWithItsOwnFileAreReadOnly)
{
    load(1);
    t_object *sub = addBox(patcher, "p inner");
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(object_classname(sub), gensym("jpatcher"));
    t_object *deep = addBox(sub, "p62adder 2");
    ASSERT_NE(deep, nullptr);
    auto *file = reinterpret_cast<t_jpatcher *>(sub);
    symbol *before = file->filename;
    file->filename = gensym("inner.kivpat");
    t_param_object *outer = named(1, "a");
    t_param_object *inner = named(deep, "b");
    file->filename = before;
    EXPECT_EQ(outer->read_only, 0);
    EXPECT_EQ(inner->read_only, 1);
    // Both belong to the top-level patcher's registry; the inner path goes
    // through the box holding the subpatcher.
    EXPECT_EQ(holder("b"), inner);
    EXPECT_EQ(inner->patcher, patcher);
    EXPECT_NE(std::string(param_object_get_boxpath(inner)->name).find("::"), std::string::npos)
        << param_object_get_boxpath(inner)->name;
}

TEST_F(ParamRegistry, FreeingARecordLeavesTheRegistry)
{
    load(2);
    t_param_object *a = named(1, "mix");
    named(2, "dry");
    object_free(a);
    EXPECT_EQ(holder("mix"), nullptr);
    EXPECT_EQ(hashtab_getsize(names()), 1);
    t_object *held = nullptr;
    object_obex_lookup(owner(1), gensym("_parameter"), &held);
    EXPECT_EQ(held, nullptr);
}

} // namespace

} // namespace KIV_TEST_UNIT
