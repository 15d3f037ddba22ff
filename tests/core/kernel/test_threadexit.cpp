// What a thread leaves behind when it ends: open event contexts and user
// gestures are ended, so their records can be used again.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "kiv/eventcontext.h"
#include "kiv/obj.h"

namespace KIV_TEST_UNIT {

namespace {

int g_gestureEnded = 0;
void onGestureEnd(void *data) { g_gestureEnded += *static_cast<int *>(data); }

// Begins more contexts than the record pool holds, so every free pool
// record is claimed; answers them in order.
std::vector<t_eventcontext *> beginMany(int n)
{
    std::vector<t_eventcontext *> v;
    for (int i = 0; i < n; i++)
        v.push_back(eventcontext_begin(EVENTCONTEXT_CLASS_QUEUE, EVENTCONTEXT_VARIANT_NONE, nullptr, nullptr));
    return v;
}

TEST(ThreadExit, OpenContextsAndGesturesAreEndedWhenTheThreadEnds)
{
    obex_init();
    constexpr int kMany = 40;
    int weight = 1;
    g_gestureEnded = 0;
    std::vector<t_eventcontext *> first, second;

    std::thread([&] {
        first = beginMany(kMany);
        ASSERT_NE(usergesture_begin(1), nullptr);
        usergesture_add_host_undo_subscriber(onGestureEnd, &weight);
        // Ends with all of it still open.
    }).join();
    EXPECT_EQ(g_gestureEnded, 1) << "the open gesture was not ended";

    std::thread([&] {
        EXPECT_EQ(eventcontext_get(), nullptr);
        EXPECT_EQ(usergesture_get(), nullptr);
        second = beginMany(kMany);
        for (int i = 0; i < kMany; i++)
            eventcontext_end();
        EXPECT_EQ(eventcontext_get(), nullptr);
    }).join();

    // The first thread's records are free again: the second thread's first
    // claim is one of them (kept for good, none of them could come back).
    ASSERT_EQ(first.size(), size_t(kMany));
    ASSERT_EQ(second.size(), size_t(kMany));
    EXPECT_NE(std::find(first.begin(), first.end(), second[0]), first.end());
}

} // namespace

} // namespace KIV_TEST_UNIT
