// The list of plug-in API names that the framework and the binding table are
// generated from, and the generated table itself.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kiv/post.h"
#include "kiv/sched.h"
#include "kivapi_names.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks the list of names by itself, then the generated table against it. Both tests read the
// text file afresh through readList, so they share no state and can run in any order. The first
// holds the list to fixed counts, order and families; the second compares row i of the list with
// entry i of kivapi_names, then looks up a few addresses by name.
struct Row {
    int family;
    std::string familyName, name;
    int subsystem;
};

// Each row is four tab-separated fields: family, family name, name, subsystem. Blank lines and
// lines starting with # are skipped, and a number that does not parse makes std::stoi throw,
// failing the test. A file that cannot be opened gives no rows, which the size checks catch.
std::vector<Row> readList()
{
    std::ifstream in(std::string(KIV_TEST_SOURCE_DIR) + "/system/macho/kivapi_names.txt");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Row r;
        std::string family, subsystem;
        std::getline(fields, family, '\t');
        std::getline(fields, r.familyName, '\t');
        std::getline(fields, r.name, '\t');
        std::getline(fields, subsystem, '\t');
        r.family = std::stoi(family);
        r.subsystem = std::stoi(subsystem);
        rows.push_back(r);
    }
    return rows;
}

TEST(KivApiNames, ListHoldsEveryNameOnceInBindingOrder)
{
    const std::vector<Row> rows = readList();
    // Stops the test on a wrong count, as front and back below need a row.
    ASSERT_EQ(rows.size(), 1931u);
    std::set<std::string> unique;
    size_t longest = 0;
    for (const Row &r : rows) {
        unique.insert(r.name);
        longest = std::max(longest, r.name.size());
    }
    EXPECT_EQ(unique.size(), 1931u);
    EXPECT_EQ(longest, 48u);
    EXPECT_EQ(rows.front().name, "outlet_int");
    EXPECT_EQ(rows.back().name, "eventcontext_set");

    // Families run 1 to 32, each in one stretch, with these names and counts.
    static const std::vector<std::pair<const char *, int>> families = {
        {"basic", 74},        {"scheduler", 59},       {"binbuf", 57},       {"loading", 50},      {"patcher", 28},
        {"windows", 6},       {"path", 60},            {"timeqtimage", 33},  {"systhread", 46},    {"linklist", 49},
        {"sysmenu", 37},      {"obex", 80},            {"attribute", 85},    {"systhread", 42},    {"bitwrap", 10},
        {"timeline", 2},      {"plugins", 22},         {"menus", 21},        {"obex_utils", 101},  {"xmltree", 91},
        {"miscdict", 188},    {"jpatcherlib1", 146},   {"jpatcherlib2", 61}, {"jgraphics", 170},   {"jpatcherlib_misc1", 130},
        {"jdataview", 104},   {"itm", 63},             {"parameter", 74},    {"usergesture", 3},   {"obsolete", 2},
        {"addmissing", 33},   {"eventcontext", 4}};
    // One counter per family number, with slot 0 unused. Counting by number matters because
    // families 9 and 14 are both called systhread.
    std::vector<int> counts(33, 0);
    int previous = 1;
    for (const Row &r : rows) {
        // previous starts at 1 and never falls, so this check and the next keep family - 1 within
        // 0 to 31 and make each family one unbroken stretch.
        ASSERT_GE(r.family, previous) << r.name;
        ASSERT_LE(r.family, 32) << r.name;
        previous = r.family;
        EXPECT_EQ(r.familyName, families[r.family - 1].first) << r.name;
        EXPECT_GE(r.subsystem, 1) << r.name;
        EXPECT_LE(r.subsystem, 11) << r.name;
        ++counts[r.family];
    }
    for (int f = 1; f <= 32; ++f)
        EXPECT_EQ(counts[f], families[f - 1].second) << "family " << f;
}

TEST(KivApiNames, GeneratedTableFollowsTheList)
{
    const std::vector<Row> rows = readList();
    ASSERT_EQ(rows.size(), size_t(KIVAPI_NAME_COUNT));
    for (size_t i = 0; i < rows.size(); ++i) {
        const KivApiName &n = kivapi_names[i];
        EXPECT_EQ(n.name, rows[i].name) << i;
        EXPECT_EQ(n.family, rows[i].family) << n.name;
        EXPECT_EQ(n.familyName, rows[i].familyName) << n.name;
        EXPECT_NE(n.address, nullptr) << n.name;
    }
    // The C library's names bind the kernel's own functions.
    std::map<std::string, void *> byName;
    // A name absent from the table reads back as null through operator[], so the comparisons below
    // fail on it.
    for (const KivApiName &n : kivapi_names)
        byName[n.name] = n.address;
    EXPECT_EQ(byName["error"], reinterpret_cast<void *>(&kiv_error));
    EXPECT_EQ(byName["clock_gettime"], reinterpret_cast<void *>(&kiv_clock_gettime));
    EXPECT_EQ(byName["post"], reinterpret_cast<void *>(&post));
}

} // namespace

} // namespace KIV_TEST_UNIT
