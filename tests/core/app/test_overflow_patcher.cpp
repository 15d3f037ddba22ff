// A stack overflow in a loaded patcher file: its error is kept in the
// patcher's obtrusive-error list for the listener, the patcher stays silent
// until the error is dismissed from that list, and runs again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kiv/inout.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/loader.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

bool posted(const kivtest::PostCapture &cap, const std::string &text)
{
    const auto texts = cap.texts();
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string &t) { return t.find(text) != std::string::npos; });
}

void sendBang(const char *receiveName)
{
    t_object *through = gensym(receiveName)->thing;
    ASSERT_NE(through, nullptr) << receiveName;
    typedmess(through, gensym("bang"), 0, nullptr);
}

TEST(OverflowPatcher, DismissingTheErrorFromThePatchersListLetsItRunAgain)
{
#if defined(__SANITIZE_THREAD__)
    // The loop runs on the main thread, whose 8 MB of deliveries outgrow
    // ThreadSanitizer's shadow call stack (64Ki frames).
    GTEST_SKIP() << "a runaway loop on the main thread outgrows the sanitizer's call stack";
#endif
    if (!gensym("kiv")->thing) {
        kivtest::PostCapture quiet;
        kiv_startup();
    }
    const std::string file = std::string(KIV_TEST_SOURCE_DIR) + "/tests/patchers/overflow_loop.kivpat";
    short path = 0;
    char name[512] = "";
    ASSERT_EQ(path_frompathname(file.c_str(), &path, name), 0);

    kivtest::PostCapture cap;
    auto *patcher = static_cast<t_object *>(fileload(name, path));
    ASSERT_NE(patcher, nullptr);
    sched_dequeue(); // the error is shown from the main thread's queue
    EXPECT_TRUE(posted(cap, "bang")) << "print first";
    EXPECT_TRUE(posted(cap, "stack overflow -- outlets are disabled until this message is cleared"));
    ASSERT_EQ(jpatcher_obtrusiveerror_count(patcher), 1);
    EXPECT_EQ(jpatcher_get_outletsdisabled(patcher), 1);

    cap.clear();
    sendBang("overflow_go");
    EXPECT_FALSE(posted(cap, "bang")) << "silent while the error stands";

    jpatcher_clear_obtrusiveerror(patcher, 0);
    EXPECT_EQ(jpatcher_obtrusiveerror_count(patcher), 0);
    EXPECT_EQ(jpatcher_get_outletsdisabled(patcher), 0);
    EXPECT_EQ(outlet_insideoverflow_get(), 0);
    sendBang("overflow_go");
    EXPECT_TRUE(posted(cap, "bang")) << "print ran";
    object_free(patcher);
}

} // namespace

} // namespace KIV_TEST_UNIT
