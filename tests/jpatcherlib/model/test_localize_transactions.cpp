// Undo steps are named by the interface strings' "transactions" group, the
// key itself when it has no label there.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "kiv/jundo.h"
#include "kiv/localize.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/controller_fixture.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace ctltest;

TEST_F(Controller, TransactionNamesComeFromTheInterfaceStrings)
{
    const std::string dir = kivtest::tempHome() + "/ctl_localize";
    std::filesystem::remove_all(dir);
    kivtest::writeFile(dir + "/kivelements.json",
                       R"({"kivelements":[{"class":"transactions","elements":[{"id":"setdependency","label":"Set Dependency"}]}]})");
    // Drops strings loaded earlier, so that only the file written above can supply labels.
    localize_reset();
    ASSERT_EQ(localize_loadfile("kivelements.json", kivtest::pathIdOf(dir)), 0);
    // "setdependency" has a label in the file; "replace" has none and comes back as the key.
    for (auto [key, name] : {std::pair{"setdependency", "Set Dependency"}, std::pair{"replace", "replace"}}) {
        jpatchercontroller_begintransaction_localized(ctl, key);
        EXPECT_STREQ(jundo_commandgroup_getname(jpatchercontroller_toptransaction(ctl)), name) << key;
        // Closes the transaction without keeping it, so the next key is read from a group of its
        // own.
        jpatchercontroller_canceltransaction(ctl);
    }
    // The strings are shared by the process; without this, later tests would see the label.
    localize_reset();
    std::filesystem::remove_all(dir);
}

} // namespace

} // namespace KIV_TEST_UNIT
