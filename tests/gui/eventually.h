// Waiting for what the X server shows some time after it is asked (a pixel,
// a mapped window), keeping the check's message for a failure.
#pragma once

#include <gtest/gtest.h>

#include "canvas_harness.h"

namespace canvastest {

// Pumps until check passes or ms pass; check's last answer. check returns
// a bool or an AssertionResult.
template <typename F>
::testing::AssertionResult eventually(F check, int ms = waitMs)
{
    ::testing::AssertionResult last = ::testing::AssertionFailure();
    pumpUntil(
        [&] {
            last = ::testing::AssertionResult(check());
            return bool(last);
        },
        ms);
    return last;
}

} // namespace canvastest
