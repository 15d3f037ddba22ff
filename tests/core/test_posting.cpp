/*
 * Checks that post and kiv_error reach the capture's lines in call order with their kinds, while
 * cpost text lands only in its log.
 */
#include <gtest/gtest.h>

#include "kiv/post.h"
#include "kivtest.h"

TEST(Posting, LinesReachTheConsoleSinkWithTheirKind)
{
    kivtest::PostCapture cap;
    post("hello %d", 5);
    kiv_error("bad %s", "thing");
    cpost("to the log\n");
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].text, "hello 5");
    EXPECT_EQ(cap.lines()[0].kind, POSTKIND_POST);
    EXPECT_EQ(cap.lines()[1].kind, POSTKIND_ERROR);
    EXPECT_EQ(cap.log(), "to the log\n");
}
