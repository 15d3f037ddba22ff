// The parameter hub: its order, numbering and collects; records that leave;
// the host link (automation out, ramps in, gestures, focus); the saved
// forms (the "parameters" entry, device states, blobs, file references and
// remotes).
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv/jpatcher.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kivtest.h"
#include "param_host_double.h"
#include "tests/parameter/hub_fixture.h"

namespace KIV_TEST_UNIT {

using namespace hubtest;

namespace {

// Tests load small patchers described as lists of probe parameters, send messages to the patcher's
// hub and read the outcome from the records, the probe boxes, the log or the host double. Boxes
// carry the ids obj-1, obj-2 and so on in list order, while the hub numbers records from 0 in its
// own order, so an id and an index need not match. Asking for the count makes the hub collect,
// which is why many tests call paramCount before they use an index. Time and the deferred queue
// are driven by hand: a test sets the clock before a ramp and drains the queue before it checks
// deferred work.
void *P(long v) { return reinterpret_cast<void *>(v); }

// Logical time of the records' scheduler.
void setTime(t_param_object *r, double t)
{
    // A record without a scheduler of its own falls back to the global one, so the time set is the
    // one the record goes by in either case.
    t_scheduler *s = scheduler_fromobject(&r->ob);
    scheduler_settime(s ? s : scheduler_get(), t);
}

// Reads the clock through the object, so a time stamp built from it agrees with what setTime has
// set for the same record.
double timeOf(t_param_object *r)
{
    double t = 0;
    object_getftime(&r->ob, &t);
    return t;
}

// Fixture for the tests without a host, and base of HostHub. HostHub inherits SetUpTestSuite, so
// init() runs once for each of the two suites and has to tolerate the second call.
class Hub : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init(); }
    void TearDown() override
    {
        // Patchers go first and the queue is drained after them, so that work queued by the
        // freeing runs here and not in the next test. In HostHub tests the host double is a local
        // of the test body, so its destructor has already run by now.
        patchers.freeAll();
        sched_dequeue();
        // The flag is static and would outlive the test that sets it.
        kivtest::HostDouble::setDaw9(false);
    }
    std::vector<std::string> names(t_object *hub)
    {
        // The count is read once, ahead of the names, because that call makes the hub collect; the
        // names then come from the numbered table.
        std::vector<std::string> out;
        for (long i = 0, n = paramCount(hub); i < n; i++)
            out.push_back(paramName(hub, i));
        return out;
    }
    // Owns the loaded patchers: the raw patcher, hub, record and box pointers in a test hold until
    // TearDown unless the test deletes the box itself.
    patcherprobe::Patchers patchers;
};

// Only active float, int and enum records "Automated and Stored" are
// numbered, in order, then by long name.
TEST_F(Hub, NumbersAutomatableRecordsByOrderThenName)
{
    // Four of the seven records qualify. Order 0 leaves "first", order 1 holds "zeta" and "alpha",
    // which the name puts the other way round, and order 2 holds "steps", giving the indexes 0 to
    // 3.
    t_object *p = load(patchers, patcherOf({
                                     {"zeta", 1},
                                     {"alpha", 1},
                                     {"first", 0},
                                     {"stored", 0, PARAMETER_TYPE_FLOAT, PARAMETER_VISIBILITY_STORED},
                                     {"hidden", 0, PARAMETER_TYPE_INT, PARAMETER_VISIBILITY_HIDDEN},
                                     {"blob", 0, PARAMETER_TYPE_BLOB},
                                     {"steps", 2, PARAMETER_TYPE_ENUM, 0, 0, 0, R"(,"parameter_enum":["a","b","c"])"},
                                 }));
    t_object *hub = hubOf(p);
    ASSERT_NE(hub, nullptr);
    // Has to be asked before names(), whose count would trigger the collect.
    EXPECT_EQ(call(hub, "has_gathered"), 0) << "nothing numbered before the first count";
    EXPECT_EQ(names(hub), (std::vector<std::string>{"first", "alpha", "zeta", "steps"}));
    EXPECT_EQ(call(hub, "has_gathered"), 1);
    // The stored, the hidden and the blob record, fourth to sixth in the list; -1 marks a record
    // without a number.
    for (const char *id : {"obj-4", "obj-5", "obj-6"})
        EXPECT_EQ(recordOf(p, id)->index, -1) << id;
    float lo = -1, hi = -1;
    EXPECT_EQ(call(hub, "getparamvaluerange", P(3), &lo, &hi), 0);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2) << "an enum of three items spans 0 to 2";
    // With four records numbered 0 to 3, index 4 is the first one past the end.
    EXPECT_EQ(call(hub, "getparamname", P(4), nullptr), -1);
    // Starts as a non-null junk pointer, so the null found below proves that the hub clears the
    // result even when it refuses the index.
    char *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(call(hub, "getparamname", P(-1), &name), -1);
    EXPECT_EQ(name, nullptr);
}

// The toplevel gather ("pupdate") does not count a new record directly in
// the top-level patcher, while the host keeps the old indexes until a swap.
TEST_F(Hub, GatherLeavesTheCurrentTableUntilSwap)
{
    t_object *p = load(patchers, patcherOf({{"a"}, {"b"}}));
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 2);
    // The address identifies the table the host reads: it must stay the same through the gather
    // and change with the swap.
    t_param_hub_data *before = param_hub_current(hub);
    param_hub_gather(hub, 1);
    EXPECT_EQ(param_hub_current(hub), before) << "a gather fills the back table";
    EXPECT_EQ(paramCount(hub), 2);
    call(hub, "swap");
    EXPECT_NE(param_hub_current(hub), before);
    EXPECT_EQ(names(hub), (std::vector<std::string>{"a", "b"}));
}

// Before the first collect the list holds each record, as it loads, after
// the last one of a smaller order (none: first).
TEST_F(Hub, LoadingRecordsGoAfterTheLastOfASmallerOrder)
{
    // Traced: a; b goes first, as nothing is smaller: b a; c (1) after a: b a c; d goes first: d b
    // a c; e (2) after c: d b a c e; f (1) after a, the last record of order 0: d b a f c e. Equal
    // orders thus end up in reverse order of loading.
    t_object *p = load(patchers, patcherOf({{"a", 0}, {"b", 0}, {"c", 1}, {"d", 0}, {"e", 2}, {"f", 1}}));
    // The list is read directly, without paramCount, since a count would collect and the loading
    // order would no longer be what is tested.
    t_param_hub_data *d = param_hub_current(hubOf(p));
    ASSERT_NE(d, nullptr);
    std::vector<std::string> order;
    for (long i = 0, n = long(linklist_getsize(d->list)); i < n; i++)
        order.push_back(static_cast<t_param_object *>(linklist_getindex(d->list, i))->longname->name);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "b", "a", "f", "c", "e"}));
}

// What reaches the records' notify while a patcher loads: each record is
// told of the load step once, and of no box joining the patcher (with n
// records each listening, n boxes cost n * n notices).
TEST_F(Hub, RecordsHearTheLoadStepOnceAndNoBoxJoining)
{
    // Static because the member functions of a local class cannot use the automatic variables of
    // the function around it.
    static method original = nullptr;
    static long joined = 0, loadSteps = 0;
    struct Spy {
        static t_atom_long notify(void *x, symbol *s, symbol *msg, void *sender, void *data)
        {
            if (msg == gensym("newobject"))
                joined++;
            else if (msg == gensym("loadbang_parameter"))
                loadSteps++;
            using Fn = t_atom_long (*)(void *, symbol *, symbol *, void *, void *);
            // Passes each notice on unchanged, so the records still do their own work while they
            // are being counted.
            return reinterpret_cast<Fn>(original)(x, s, msg, sender, data);
        }
    };
    t_class *c = param_object_class();
    // The original has to be fetched before the spy takes its place, both to forward to it and to
    // put it back.
    original = class_method(c, gensym("notify"));
    ASSERT_NE(original, nullptr);
    // Statics keep their values if the test is repeated in the same process.
    joined = loadSteps = 0;
    class_addmethod(c, reinterpret_cast<method>(Spy::notify), "notify", A_CANT, 0);
    std::vector<ProbeParam> probes;
    // Two hundred records make a per-box notice obvious: if each record heard of each box, there
    // would be about 40000 notices instead of none.
    for (int i = 0; i < 200; i++)
        probes.push_back({"p" + std::to_string(i)});
    t_object *p = load(patchers, patcherOf(probes));
    // The method belongs to the class that all parameter records share, so it is restored before
    // the checks. No ASSERT stands between the two class_addmethod calls, as an early return would
    // leave the spy installed.
    class_addmethod(c, original, "notify", A_CANT, 0);
    EXPECT_EQ(joined, 0);
    EXPECT_EQ(loadSteps, 200);
    EXPECT_EQ(paramCount(hubOf(p)), 200);
}

// Deleting a box tells its patcher's listeners "free" of that box: the
// other records keep listening to their patcher.
TEST_F(Hub, RecordsKeepTheirPatcherWhenAnotherBoxIsDeleted)
{
    t_object *p = load(patchers, patcherOf({{"a"}, {"b"}}));
    t_param_object *b = recordOf(p, "obj-2");
    ASSERT_NE(b, nullptr);
    // Without this starting point the last check could not show that the link survived the
    // deletion.
    ASSERT_EQ(b->patcher, p);
    object_free(patcherprobe::boxWithId(p, "obj-1"));
    EXPECT_EQ(b->patcher, p);
}

// A freed record leaves the list, the index table and the ramps at once:
// nothing reads it afterwards (its slot stays empty until the next swap).
TEST_F(Hub, FreedRecordLeavesTableAndPending)
{
    t_object *p = load(patchers, patcherOf({{"a"}, {"b"}}));
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 2);
    t_param_object *a = recordOf(p, "obj-1");
    setTime(a, 1000);
    // Index 0 is sent towards 1 from time 1000 over 100 ms. The clock stands at 1000, so the ramp
    // has not ended when the box is deleted.
    ASSERT_EQ(setAutomation(hub, 0, 1, 1000, 100), 0) << "a ramp leaves the record pending";
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->index, 0);
    object_free(patcherprobe::boxWithId(p, "obj-1"));
    // The record outlives its box for a while, marked by its state, so it can still be read here.
    // After the gather below, the pointer must not be used.
    EXPECT_GE(a->state, PARAMETER_STATE_BOGUS);
    param_hub_gather(hub, 0); // prunes: the bogus record is freed
    EXPECT_EQ(paramName(hub, 0), "-") << "the slot of the freed record is empty";
    // The second record keeps index 1 and does not move up, so an index the host already holds
    // still means the same parameter.
    EXPECT_EQ(paramName(hub, 1), "b");
    // A tick with the ramp's record gone has to find nothing to move; a leftover entry would lead
    // it to freed memory.
    EXPECT_EQ(tick(hub), 0);
    kivtest::PostCapture posts;
    param_hub_print(hub);
    std::vector<std::string> lines = posts.texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0: MISSING or NOGOOD!"), lines.end());
}

// ---- Host link ----

class HostHub : public Hub {
protected:
    // A device patcher: the host's objects first, then the boxes.
    t_object *device(kivtest::HostDouble &host, const std::string &json)
    {
        // The patcher is made empty, given the host's objects and only then passed to load, which
        // fills this same patcher, so the host is in place when the records arrive.
        t_object *p = emptyPatcher(patchers);
        host.install(p);
        return load(patchers, json, p);
    }
};

// Two clocks are at work: the records run on logical time near 1000, while an event sent to the
// host carries the host's own time, 12.5.
TEST_F(HostHub, HostValuesReachBoxAndPatcherValuesReachHost)
{
    kivtest::HostDouble host;
    host.setSchedTime(12.5);
    t_object *p = device(host, patcherOf({{"gain", 0, PARAMETER_TYPE_FLOAT, 0, 0, 10}}));
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 1) << "getparamcount collects on demand";
    Probe *box = probe(p, "obj-1");
    t_param_object *r = recordOf(p, "obj-1");
    setTime(r, 1000);
    // The stamp equals the record's present time and the duration is 0, so there is nothing to
    // ramp and no tick is needed.
    EXPECT_EQ(setAutomation(hub, 0, 4, timeOf(r), 0), 0);
    EXPECT_DOUBLE_EQ(box->value, 4) << "a duration-0 value reaches the box at once";
    EXPECT_TRUE(host.events().empty()) << "the host's own value is not sent back";

    // Moves the clock on by 10 ms so that the edit from the patcher does not fall on the same
    // moment as the host's value.
    setTime(r, 1010);
    t_atom v;
    atom_setfloat(&v, 7);
    object_parameter_value_setvalueof(&box->ob, 1, &v, 1);
    std::vector<kivtest::HostEvent> ev = host.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_DOUBLE_EQ(ev[0].time, 12.5);
    EXPECT_EQ(ev[0].index, 0);
    EXPECT_FLOAT_EQ(ev[0].value, 7);
}

// A 100 ms ramp moves (target - current) / 100 per millisecond and stays
// pending to its end.
TEST_F(HostHub, RampMovesPerMillisecondUntilItEnds)
{
    kivtest::HostDouble host;
    t_object *p = device(host, patcherOf({{"gain", 0, PARAMETER_TYPE_FLOAT, 0, 0, 100, R"(,"parameter_speedlim":0.0)"}}));
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 1);
    t_param_object *r = recordOf(p, "obj-1");
    const double t0 = 1000;
    setTime(r, t0);
    ASSERT_EQ(setAutomation(hub, 0, 50, t0, 100), 0);
    // From 0 to 50 in 100 ms is 0.5 per millisecond.
    EXPECT_DOUBLE_EQ(r->automation_step, 0.5);
    struct Case {
        double at, value;
        bool pending;
    } const cases[] = {{10, 5, true}, {60, 30, true}, {99, 49.5, true}, {100, 50, false}};
    for (const Case &c : cases) {
        setTime(r, t0 + c.at);
        tick(hub);
        EXPECT_NEAR(r->automation_value, c.value, 1e-9) << "at " << c.at;
        // A null pending pointer means that no ramp is left in the hub.
        EXPECT_EQ(static_cast<t_param_hub *>(static_cast<void *>(hub))->pending != nullptr, c.pending)
            << "at " << c.at;
    }
}

TEST_F(HostHub, FullOutputDropsTheEventWithALogLine)
{
    // Room for a single event, so the second write is the one that fails; the event already stored
    // has to survive it.
    kivtest::HostDouble host(1);
    t_object *p = device(host, patcherOf({{"gain"}}));
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 1);
    kivtest::PostCapture posts;
    EXPECT_EQ(param_hub_write_param_automation(hub, 0, 0.25f), 0);
    EXPECT_EQ(param_hub_write_param_automation(hub, 0, 0.5f), -1);
    EXPECT_NE(posts.log().find("create_param_automation: parambuffer is full!"), std::string::npos);
    EXPECT_EQ(host.events().size(), 1u);
}

// A gesture travels through the same output as parameter values, told apart by its reserved index;
// the value is 1 at the beginning and 0 at the end.
TEST_F(HostHub, GesturesOnlyUnderTheHostFlag)
{
    kivtest::HostDouble host;
    t_object *p = device(host, patcherOf({{"gain"}}));
    t_object *hub = hubOf(p);
    call(hub, "begingesture");
    // The first call must leave no trace, or the two events counted below would become three.
    EXPECT_TRUE(host.events().empty());
    kivtest::HostDouble::setDaw9(true);
    call(hub, "begingesture");
    call(hub, "endgesture");
    std::vector<kivtest::HostEvent> ev = host.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].index, PARAM_HUB_GESTURE_INDEX);
    EXPECT_EQ(ev[0].value, 1);
    EXPECT_EQ(ev[1].value, 0);
}

// A numbered record is announced by its index, one without a number by "deviceselected" alone.
// Focus belongs to one record at a time: giving it to the second takes it from the first.
TEST_F(HostHub, FocusTellsTheDevice)
{
    kivtest::HostDouble host;
    t_object *p = device(host, patcherOf({{"gain"}, {"quiet", 0, 0, PARAMETER_VISIBILITY_HIDDEN}}));
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 1);
    // Drops what loading and collecting have already sent, so that the list compared below holds
    // just the focus messages.
    host.clearDeviceMessages();
    call(hub, "wantsfocus", recordOf(p, "obj-1"));
    call(hub, "wantsfocus", recordOf(p, "obj-2"));
    EXPECT_EQ(host.deviceMessages(), (std::vector<std::string>{"focus 0", "deviceselected"}));
    EXPECT_EQ(recordOf(p, "obj-1")->focus, 0);
    EXPECT_EQ(recordOf(p, "obj-2")->focus, 1);
    call(hub, "unselectdevice");
    EXPECT_EQ(recordOf(p, "obj-2")->focus, 0);
}

// After a swap the hub asks the device each record's state; a state beyond
// 32 bits saturates instead of wrapping.
TEST_F(HostHub, AutomationStatesGatheredAfterSwapSaturate)
{
    kivtest::HostDouble host;
    t_object *p = device(host, patcherOf({{"gain"}}));
    t_object *hub = hubOf(p);
    struct Case {
        long answer;
        t_int32 state;
    } const cases[] = {{5, 5}, {1L << 40, 2147483647}, {-(1L << 40), -2147483647 - 1}};
    for (const Case &c : cases) {
        // The answer has to be in place before the swap, which is what makes the hub ask. Keeping
        // just the low 32 bits of 1L << 40 would give 0, which the saturated values rule out.
        host.setParameterState(c.answer);
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
        // Runs the work queued by the swap before the state is read.
        sched_dequeue();
        EXPECT_EQ(recordOf(p, "obj-1")->automation_state, c.state) << c.answer;
    }
}

// ---- Saved forms ----

TEST_F(Hub, ParametersEntryGivesNamesBackByBoxPath)
{
    t_object *p = load(patchers, patcherOf({{"gain", 3}, {"pan", 1}}));
    std::string json = patcherprobe::patcherJson(p);
    ASSERT_NE(json.find("\"parameters\""), std::string::npos) << json;
    // The same boxes under other names: the entry gives the saved ones back.
    std::string renamed = json;
    // Just the boxes' own attributes are rewritten. The names inside the "parameters" entry stand
    // under the box ids and not under this key, so they keep the saved values.
    for (auto [from, to] : {std::pair<const char *, const char *>{"\"parameter_longname\" : \"gain\"",
                                                                   "\"parameter_longname\" : \"g2\""},
                            {"\"parameter_longname\" : \"pan\"", "\"parameter_longname\" : \"p2\""}}) {
        size_t at = renamed.find(from);
        if (at != std::string::npos)
            renamed.replace(at, std::strlen(from), to);
    }
    t_object *q = load(patchers, renamed);
    // gensym returns one symbol for each distinct text, so comparing pointers compares names.
    EXPECT_EQ(recordOf(q, "obj-1")->longname, gensym("gain"));
    EXPECT_EQ(recordOf(q, "obj-1")->order, 3);
    EXPECT_EQ(recordOf(q, "obj-2")->longname, gensym("pan"));
    EXPECT_EQ(names(hubOf(q)), (std::vector<std::string>{"pan", "gain"}));
}

// What python3's json module reads of a written patcher and a saved state.
std::string pythonReads(const std::string &json, const char *expr)
{
    // The JSON travels through a file and so needs no shell quoting. The expression stands inside
    // single quotes on the command line and must not contain any.
    std::string path = kivtest::tempHome() + "/pyjson.json";
    kivtest::writeFile(path, json);
    // Standard error is merged into the output, so a Python failure shows up as text in the failed
    // comparison.
    std::string cmd = std::string("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(") + expr +
                      ")' " + path + " 2>&1";
    std::string out;
    if (FILE *f = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, f))
            out += buf;
        pclose(f);
    }
    return out;
}

// The saved state sorts records by kind: a numbered one is a plain number under its name, a stored
// one an array under "blob", a file one an entry under "fileref". In the patcher, an entry lists
// long name, short name and order.
TEST_F(Hub, SavedFormsReadAsJson)
{
    t_object *p = load(patchers, patcherOf({{"gain", 3, 0, 0, 0, 10},
                                            {"s", 0, 0, PARAMETER_VISIBILITY_STORED, 0, 10},
                                            {"f", 0, PARAMETER_TYPE_FILE}}));
    EXPECT_EQ(pythonReads(patcherprobe::patcherJson(p), R"(d["patcher"]["parameters"]["obj-1"])"),
              "['gain', 'gain', 3]\n");
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 1);
    setTime(recordOf(p, "obj-1"), 1000);
    t_atom v;
    atom_setfloat(&v, 2.5);
    object_parameter_value_setvalueof(&probe(p, "obj-1")->ob, 1, &v, 1);
    object_parameter_value_setvalueof(&probe(p, "obj-2")->ob, 1, &v, 1);
    char **text = nullptr;
    ASSERT_EQ(call(hub, "saveparamstojson", &text), 0);
    EXPECT_EQ(pythonReads(*text, R"(d["gain"], d["blob"]["s"], repr(d["fileref"]["f"]))"), "2.5 [2.5] ''\n");
    // The handle belongs to the caller once the save has succeeded.
    sysmem_freehandle(text);
}

TEST_F(Hub, PatcherWithoutParametersWritesNoEntry)
{
    t_object *p = load(patchers, patcherOf({}));
    EXPECT_EQ(patcherprobe::patcherJson(p).find("\"parameters\""), std::string::npos);
}

TEST_F(Hub, SingleAtomEntryGivesOnlyTheLongName)
{
    // The entry is a bare string instead of the three-element array a written patcher has, so it
    // says nothing of the short name, which stays "raw".
    t_object *p = load(patchers, patcherOf({{"raw"}}, "", R"(,"parameters":{"obj-1":"named"})"));
    EXPECT_EQ(recordOf(p, "obj-1")->longname, gensym("named"));
    EXPECT_EQ(recordOf(p, "obj-1")->shortname, gensym("raw"));
}

// A state lacking a parameter sets it again to its own value; JSON in and out.
TEST_F(Hub, DeviceStateRoundTripsThroughJson)
{
    t_object *p = load(patchers, patcherOf({{"a", 0, 0, 0, 0, 10}, {"b", 1, 0, 0, 0, 10}}));
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 2);
    t_atom v;
    atom_setfloat(&v, 3);
    object_parameter_value_setvalueof(&probe(p, "obj-1")->ob, 1, &v, 1);
    atom_setfloat(&v, 6);
    object_parameter_value_setvalueof(&probe(p, "obj-2")->ob, 1, &v, 1);
    char **text = nullptr;
    ASSERT_EQ(call(hub, "saveparamstojson", &text), 0);
    ASSERT_NE(text, nullptr);
    std::string json = *text;
    EXPECT_NE(json.find("\"a\" : 3"), std::string::npos) << json;
    // A copy of the used handle: the refused call leaves text intact, to be freed once below.
    char **again = text;
    EXPECT_EQ(call(hub, "saveparamstojson", &again), -1) << "the pointer must be null";
    sysmem_freehandle(text);

    // Counts how often the box was set, because restoring 6 over 6 cannot be seen in the value.
    long setsB = probe(p, "obj-2")->sets;
    EXPECT_EQ(call(hub, "restoreparamsfromjson", const_cast<char *>(R"({"a":9})")), 0);
    EXPECT_DOUBLE_EQ(probe(p, "obj-1")->value, 9);
    EXPECT_DOUBLE_EQ(probe(p, "obj-2")->value, 6);
    EXPECT_GT(probe(p, "obj-2")->sets, setsB) << "the missing one is set again to its own value";
    // Input that parses but is no object is refused in the same way as a null pointer.
    EXPECT_EQ(call(hub, "restoreparamsfromjson", const_cast<char *>("[1,2]")), -1);
    EXPECT_EQ(call(hub, "restoreparamsfromjson", nullptr), -1);
}

// Blob values of int records round half away from zero.
TEST_F(Hub, BlobIntsRoundHalfAwayFromZero)
{
    // The range runs from -10 to 10 so that neither 3 nor -3 is clipped. Rounding by floor(x +
    // 0.5) would give -2 for -2.5, and rounding to even would give 2 and -2.
    t_object *p = load(patchers, patcherOf({{"up", 0, PARAMETER_TYPE_INT, PARAMETER_VISIBILITY_STORED, -10, 10},
                                            {"down", 0, PARAMETER_TYPE_INT, PARAMETER_VISIBILITY_STORED, -10, 10}}));
    t_object *hub = hubOf(p);
    paramCount(hub);
    const char blob[] = R"({"up":[2.5],"down":[-2.5]})";
    // sizeof counts the terminating zero, as the length reported by getblob does.
    EXPECT_EQ(call(hub, "setblob", const_cast<char *>(blob), P(long(sizeof blob))), 0);
    EXPECT_DOUBLE_EQ(probe(p, "obj-1")->value, 3);
    EXPECT_DOUBLE_EQ(probe(p, "obj-2")->value, -3);
}

// "setblob" reads exactly its length: the bytes need not end in a zero.
TEST_F(Hub, SetblobReadsOnlyItsLength)
{
    t_object *p = load(patchers, patcherOf({{"s", 0, 0, PARAMETER_VISIBILITY_STORED, 0, 10}}));
    t_object *hub = hubOf(p);
    paramCount(hub);
    std::string bytes = R"({"s":[4]})";
    // Taken before the extra bytes are added: 9 of the 18 bytes belong to the blob. Reading on to
    // the terminating zero would run into the braces that follow.
    size_t length = bytes.size();
    bytes += "}}garbage"; // what follows the blob in the caller's memory
    EXPECT_EQ(call(hub, "setblob", bytes.data(), P(long(length))), 0);
    EXPECT_DOUBLE_EQ(probe(p, "obj-1")->value, 4);
}

TEST_F(Hub, BlobtestChangesNothing)
{
    t_object *p = load(patchers, patcherOf({{"s", 0, 0, PARAMETER_VISIBILITY_STORED, 0, 10}}));
    t_object *hub = hubOf(p);
    paramCount(hub);
    t_atom v;
    atom_setfloat(&v, 5);
    object_parameter_value_setvalueof(&probe(p, "obj-1")->ob, 1, &v, 1);
    char *data = nullptr;
    long length = 0;
    ASSERT_EQ(call(hub, "getblob", &data, &length), 0);
    // Copied because the second getblob overwrites both data and length; the comparison then
    // covers every byte, the final zero included.
    std::string before(data, size_t(length));
    EXPECT_EQ(before.back(), '\0') << "the blob counts its terminating zero";
    call(hub, "blobtest");
    EXPECT_DOUBLE_EQ(probe(p, "obj-1")->value, 5);
    ASSERT_EQ(call(hub, "getblob", &data, &length), 0);
    EXPECT_EQ(std::string(data, size_t(length)), before);
}

TEST_F(HostHub, PresetRestoreSendsNoBlobChanged)
{
    kivtest::HostDouble host;
    t_object *p = device(host, patcherOf({{"s", 0, 0, PARAMETER_VISIBILITY_STORED, 0, 10}}));
    t_object *hub = hubOf(p);
    paramCount(hub);
    // Counts over all messages since the host was made. Nothing is cleared between the two
    // restores, so the count goes from 0 to 1.
    auto blobChanged = [&] {
        std::vector<std::string> m = host.deviceMessages();
        return std::count(m.begin(), m.end(), "blob_changed");
    };
    const char blob[] = R"({"s":[2]})";
    call(hub, "beginrestore");
    call(hub, "setblob", const_cast<char *>(blob), P(long(sizeof blob)));
    call(hub, "endrestorepreset");
    // Drained before the check, so that a queued message could not slip past it.
    sched_dequeue();
    EXPECT_DOUBLE_EQ(probe(p, "obj-1")->value, 2);
    EXPECT_EQ(blobChanged(), 0);
    call(hub, "beginrestore");
    call(hub, "setblob", const_cast<char *>(blob), P(long(sizeof blob)));
    call(hub, "endrestore");
    EXPECT_EQ(blobChanged(), 1);
}

// A second begin does not nest: it is logged, and a single end closes the restore. The endrestore
// that follows therefore finds none open, which gives the other message.
TEST_F(Hub, RestoreProtocolMisuseIsLogged)
{
    t_object *p = load(patchers, patcherOf({{"a"}}));
    t_object *hub = hubOf(p);
    kivtest::PostCapture posts;
    call(hub, "beginrestore");
    call(hub, "beginrestore");
    call(hub, "endrestorepreset_invalid");
    call(hub, "endrestore");
    EXPECT_NE(posts.log().find("param hub restore -- recursive restore: THIS IS BAD"), std::string::npos);
    EXPECT_NE(posts.log().find("param hub restore -- end restore called without begin: THIS IS BAD"),
              std::string::npos);
}

// The old indexes 5, 2 and 9 decide just the sequence; the new ones close the gaps and start at 0,
// so r2, r1 and r3 become 0, 1 and 2.
TEST_F(Hub, RemotesRenumberedByLastindex)
{
    t_object *p = emptyPatcher(patchers);
    t_object *r1 = kivtest::HostDouble::addRemote(p, "r1", 5);
    t_object *r2 = kivtest::HostDouble::addRemote(p, "r2", 2);
    t_object *r3 = kivtest::HostDouble::addRemote(p, "r3", 9);
    t_object *hub = parameter_get_hub_for_patcher(p, 1);
    long n = 0;
    call(hub, "getremotecount", &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(kivtest::HostDouble::remoteIndex(r2), 0);
    EXPECT_EQ(kivtest::HostDouble::remoteIndex(r1), 1);
    EXPECT_EQ(kivtest::HostDouble::remoteIndex(r3), 2);
    call(hub, "resendremotes");
    EXPECT_EQ(kivtest::HostDouble::remoteRelinks(r3), 1);
}

} // namespace

} // namespace KIV_TEST_UNIT
