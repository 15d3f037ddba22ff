// A fixture holding a fresh attribute owner for each test.
#pragma once

#include <gtest/gtest.h>

#include "tests/core/kernel/attr_probe.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/obj.h"

namespace attrtest {

class OwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        ASSERT_EQ(attr_init(), KERNEL_ERR_NONE);
        x = newOwner();
        ASSERT_NE(x, nullptr);
    }
    void TearDown() override { object_free(x); }
    Owner *x = nullptr;
};

} // namespace attrtest
