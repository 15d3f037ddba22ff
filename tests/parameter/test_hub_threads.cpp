// A host drives ramps from its own thread ("setautomationvalue", "tick")
// while the main thread collects and edits: the hub's lock keeps them apart
// (run it under the thread sanitizer: scripts/sanitize.sh thread).
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "param_host_double.h"
#include "tests/parameter/hub_fixture.h"

namespace KIV_TEST_UNIT {

using namespace hubtest;

TEST(HubThreads, HostRampsWhileMainCollectsAndEdits)
{
    init();
    patcherprobe::Patchers keep;
    kivtest::HostDouble host(1 << 16);
    t_object *p = emptyPatcher(keep);
    host.install(p);
    std::vector<ProbeParam> probes;
    for (int i = 0; i < 8; i++)
        probes.push_back({"p" + std::to_string(i), i, PARAMETER_TYPE_FLOAT, 0, 0, 100});
    load(keep, patcherOf(probes), p);
    t_object *hub = hubOf(p);
    ASSERT_EQ(paramCount(hub), 8);
    // Logical time set before the host starts (a scheduler reads its time
    // from the global one until it has its own).
    for (int i = 1; i <= 8; i++) {
        t_scheduler *s = scheduler_fromobject(&recordOf(p, ("obj-" + std::to_string(i)).c_str())->ob);
        scheduler_settime(s ? s : scheduler_get(), 1000);
    }
    scheduler_settime(scheduler_get(), 1000);

    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::thread hostThread([&] {
        for (long n = 0; !stop.load() || n < 200; n++) {
            for (long i = 0; i < 8; i++)
                setAutomation(hub, i, double((n * 7 + i) % 100), double(n), (n % 3) * 5.0);
            tick(hub);
            rounds.fetch_add(1);
        }
    });
    for (int n = 0; n < 200; n++) {
        param_hub_gather(hub, 0);
        param_hub_swap_data(hub);
        t_atom v;
        atom_setfloat(&v, n % 100);
        object_parameter_value_setvalueof(&probe(p, ("obj-" + std::to_string(n % 8 + 1)).c_str())->ob, 1, &v, 1);
        sched_dequeue();
    }
    stop = true;
    hostThread.join();
    EXPECT_GE(rounds.load(), 200);
    EXPECT_EQ(paramCount(hub), 8);
    keep.freeAll();
    sched_dequeue();
}

} // namespace KIV_TEST_UNIT
