// Interface strings from kivelements.json: lookups by group and identifier,
// the fallback to the identifier, and labels translated when loaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/app/translation_internal.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/localize.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/translation.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

// Valid entries sit beside malformed ones on purpose: an element without a label, one without an
// identifier, plain strings where objects belong, a numeric label, a group without elements and
// two groups named dialogs. The lookup table below depends on these shapes, so change both
// together.
const char *kElements = R"({
  "kivelements": [
    { "class": "transactions", "elements": [
        { "id": "replace", "label": "Replace Box" },
        { "id": "setdependency", "label": "Set Dependency" },
        { "id": "nolabel" },
        { "label": "No Identifier" },
        "not an element",
        { "id": "numbered", "label": 12 } ] },
    { "class": "dialogs", "elements": [ { "id": "save", "label": "Save Changes?" } ] },
    { "class": "things" },
    "not a group",
    { "class": "dialogs", "elements": [ { "id": "revert", "label": "Revert?" } ] }
  ]
})";

// Gives each test an empty folder tree and freshly reset translation and label state. The object,
// file format and JSON set-up comes first because the tests read files through it.
struct Localize : ::testing::Test {
    std::string root;
    void SetUp() override
    {
        obex_init();
        fileformat_init();
        jsonreader_initclass();
        jsonwriter_initclass();
        root = kivtest::tempHome() + "/localize";
        // Every test uses the same folder name, so files left by an earlier one would otherwise
        // still be found.
        fs::remove_all(root);
        fs::create_directories(root + "/translations");
        translation_reset();
        localize_reset();
    }
    void TearDown() override
    {
        kiv::tr::setTranslationsFolder(0);
        translation_reset();
        localize_reset();
    }
    short folder(const std::string &dir) { return kivtest::pathIdOf(dir); }
    // Returns a std::string so that comparisons check characters, not pointers. A null text
    // becomes "(null)", since building a std::string from a null pointer is undefined.
    static std::string lookup(const char *group, const char *id, long *result = nullptr)
    {
        const char *text = nullptr;
        long r = localize_lookupstring(gensym(group), gensym(id), &text);
        if (result)
            *result = r;
        return text ? text : "(null)";
    }
};

TEST_F(Localize, LookupsFindLabelsAndFallBackToTheIdentifier)
{
    kivtest::writeFile(root + "/ui/kivelements.json", kElements);
    ASSERT_EQ(localize_loadfile("kivelements.json", folder(root + "/ui")), 0);
    // A hit gives the label and 0. A miss gives the identifier itself and -1, so the text alone
    // cannot tell a miss from a label that equals its identifier.
    struct Case {
        const char *group, *id, *text;
        long result;
    } cases[] = {
        {"transactions", "replace", "Replace Box", 0},
        {"transactions", "setdependency", "Set Dependency", 0},
        {"transactions", "nolabel", "nolabel", -1},     // an element without a label
        {"transactions", "numbered", "numbered", -1},   // a label that is not text
        {"transactions", "unknown", "unknown", -1},
        {"dialogs", "revert", "Revert?", 0},
        {"dialogs", "save", "save", -1},                // the later group of that name replaced it
        {"things", "anything", "anything", -1},          // a group without elements
        {"nogroup", "replace", "replace", -1},
    };
    for (const Case &c : cases) {
        long result = 1;
        EXPECT_EQ(lookup(c.group, c.id, &result), c.text) << c.group << " " << c.id;
        EXPECT_EQ(result, c.result) << c.group << " " << c.id;
    }
}

TEST_F(Localize, MissingOrDamagedFilesLoadNothing)
{
    // This text stops in the middle of an object and cannot be parsed. The next one is valid JSON,
    // but its kivelements is a number instead of an array.
    kivtest::writeFile(root + "/bad/kivelements.json", "{ \"kivelements\": [ { \"class\": ");
    kivtest::writeFile(root + "/other/kivelements.json", "{ \"kivelements\": 3, \"x\": [] }");
    fs::create_directories(root + "/none");
    EXPECT_EQ(localize_loadfile("kivelements.json", folder(root + "/none")), -1);
    {
        kivtest::PostCapture quiet;
        EXPECT_EQ(localize_loadfile("kivelements.json", folder(root + "/bad")), -1);
    }
    // Valid JSON with the wrong content still counts as loaded: the result is 0, no group is
    // added, and the lookup falls back to the identifier.
    EXPECT_EQ(localize_loadfile("kivelements.json", folder(root + "/other")), 0);
    EXPECT_EQ(lookup("transactions", "replace"), "replace");
}

TEST_F(Localize, LabelsAreTranslatedWithALanguageActive)
{
    // The language's own interfaces folder holds the file: start-up loads it from there.
    const std::string fr = root + "/translations/fr";
    // Only "Replace Box" has a translation; "Set Dependency" is left out to show the untranslated
    // case.
    kivtest::writeFile(fr + "/a.csv", "\"Replace Box\",\"Remplacer la boîte\"\n");
    kivtest::writeFile(fr + "/interfaces/kivelements.json", kElements);
    kivtest::writeFile(kivtest::tempHome() + "/Orvanel/translation.kivpref", "{\"current_translation\": \"fr\"}");
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = config ? config : "";
    setenv("XDG_CONFIG_HOME", kivtest::tempHome().c_str(), 1);
    kiv::tr::setTranslationsFolder(folder(root + "/translations"));
    translation_init();
    translation_initpaths();
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    // Without an active language the labels would stay in English and the checks below would test
    // nothing.
    ASSERT_NE(translation_getactive(), nullptr);

    // Has to follow the translation set-up, because a label is translated as it loads and not at
    // lookup.
    localize_init();
    EXPECT_EQ(lookup("transactions", "replace"), "Remplacer la boîte");
    EXPECT_EQ(lookup("transactions", "setdependency"), "Set Dependency") << "no translation: the label";
    // This file lies outside root, so the clean-up in SetUp would not remove it.
    fs::remove(kivtest::tempHome() + "/Orvanel/translation.kivpref");
}

} // namespace

} // namespace KIV_TEST_UNIT
