// Typed-text history: most recent first, one entry per text, substring
// search, and userhistory.kivpref read back after a restart, including
// hand-edited files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kiv/datetime.h"
#include "kiv/json.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/userhistory.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;

namespace {

struct UserHistory : ::testing::Test {
    std::string file;
    void SetUp() override
    {
        kivtest::isolateHome();
        ASSERT_EQ(obex_init(), KERNEL_ERR_NONE);
        jsonreader_initclass();
        jsonwriter_initclass();
        short path = 0;
        ASSERT_EQ(preferences_path(nullptr, 1, &path), 0);
        const char *config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_NE(config, nullptr);
        file = (fs::path(config) / "Orvanel" / "userhistory.kivpref").string();
        fs::remove(file);
        userhistory_reset();
    }
    void TearDown() override
    {
        userhistory_reset();
        fs::remove(file);
    }

    // "text/kind" per match, most recent first; "untouched" when the count
    // was left as the caller set it.
    static std::vector<std::string> search(const char *category, const char *text)
    {
        long count = -7;
        symbol **texts = nullptr, **kinds = nullptr;
        userhistory_search(gensym(category), text, &count, &texts, &kinds);
        if (count == -7)
            return {"untouched"};
        std::vector<std::string> out;
        for (long i = 0; i < count; ++i)
            out.push_back(std::string(texts[i]->name) + "/" + kinds[i]->name);
        sysmem_freeptr(texts);
        sysmem_freeptr(kinds);
        return out;
    }
};

using Found = std::vector<std::string>;

TEST_F(UserHistory, MostRecentFirstOneEntryPerTextAndSubstringSearch)
{
    userhistory_add(gensym("newobj"), gensym("metro"), gensym("object"), nullptr);
    userhistory_add(gensym("newobj"), gensym("translate"), gensym("object"), nullptr);
    userhistory_add(gensym("newobj"), gensym("print"), gensym("object"), nullptr);
    struct Case {
        const char *category, *text;
        Found found;
    } cases[] = {
        {"newobj", "tro", {"metro/object"}},
        {"newobj", "me", {"metro/object"}},        // any part of the text matches
        {"newobj", "t", {"print/object", "translate/object", "metro/object"}},
        {"newobj", "", {"print/object", "translate/object", "metro/object"}},
        {"newobj", "zzz", {}},
        {"message", "t", {"untouched"}},           // a category never used
    };
    for (const Case &c : cases)
        EXPECT_EQ(search(c.category, c.text), c.found) << c.category << " " << c.text;

    // Added again: moved to the front with its new kind, still once.
    userhistory_add(gensym("newobj"), gensym("metro"), gensym("abstraction"), gensym("x"));
    EXPECT_EQ(search("newobj", "t"), (Found{"metro/abstraction", "print/object", "translate/object"}));
}

TEST_F(UserHistory, SurvivesARestart)
{
    const t_atom_ulong before = systime_seconds();
    userhistory_add(gensym("newobj"), gensym("metro"), gensym("object"), gensym(""));
    userhistory_add(gensym("newobj"), gensym("counter"), gensym("object"), gensym("c 1"));
    userhistory_add(gensym("message"), gensym("set 1"), gensym("message"), nullptr);
    userhistory_save();

    const std::string saved = kivtest::readFile(file);
    ASSERT_FALSE(saved.empty());
    // Only the entry with another text writes one.
    EXPECT_EQ(saved.find("othertext"), saved.rfind("othertext")) << saved;
    EXPECT_NE(saved.find("\"c 1\""), std::string::npos) << saved;

    userhistory_reset(); // as a new process would start
    EXPECT_EQ(search("newobj", "e"), (Found{"counter/object", "metro/object"}));
    EXPECT_EQ(search("message", ""), (Found{"set 1/message"}));

    // Dates and other texts come back too: saving again writes the same file.
    fs::remove(file);
    userhistory_save();
    EXPECT_EQ(kivtest::readFile(file), saved);
    EXPECT_GE(systime_seconds(), before);
}

TEST_F(UserHistory, HandEditedEntriesThatAreNotUsableAreSkipped)
{
    kivtest::writeFile(file, R"({
      "newobj": [
        { "kind": "object", "date": 3, "text": "metro" },
        "a plain text",
        17,
        { "kind": "object", "date": 4 },
        { "kind": "object", "text": "" },
        { "text": "line" },
        { "kind": "object", "date": 5, "text": "metro" },
        { "kind": "object", "date": 6, "text": 99 }
      ],
      "message": { "kind": "message", "text": "one" },
      "empty": [],
      "number": 5
    })");
    EXPECT_EQ(search("newobj", ""), (Found{"metro/object", "line/"}));
    EXPECT_EQ(search("message", ""), (Found{"one/message"}));
    EXPECT_EQ(search("empty", ""), (Found{"untouched"}));
    EXPECT_EQ(search("number", ""), Found{});
}

TEST_F(UserHistory, AMissingOrDamagedFileGivesAnEmptyHistory)
{
    for (const char *content : {"", "{ \"newobj\": [ { \"text\": ", "[1, 2]", "\"text\""}) {
        userhistory_reset();
        kivtest::writeFile(file, content);
        kivtest::PostCapture quiet;
        EXPECT_EQ(search("newobj", ""), (Found{"untouched"})) << content;
    }
    userhistory_reset();
    fs::remove(file);
    userhistory_save();
    EXPECT_FALSE(fs::exists(file)) << "nothing used, nothing written";
}

// A history cut short keeps its whole entries, the cut file is set aside
// rather than written over, and the next save holds the old entries and the
// new one.
TEST_F(UserHistory, ACutFileKeepsItsWholeEntriesAndIsSetAside)
{
    const std::string cut = R"({ "newobj": [ { "kind": "object", "date": 3775000000, "text": "metro" }, { "kind": "obj)";
    kivtest::writeFile(file, cut);
    kivtest::PostCapture cap;
    EXPECT_EQ(search("newobj", ""), (Found{"metro/object"}));
    std::vector<std::string> texts = cap.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "userhistory.kivpref could not be read: kept as userhistory.kivpref.damaged, what was "
                        "readable is kept");
    EXPECT_EQ(cap.lines()[0].kind, POSTKIND_ERROR);
    EXPECT_EQ(kivtest::readFile(file + ".damaged"), cut);

    userhistory_add(gensym("newobj"), gensym("line"), gensym("object"), nullptr);
    userhistory_save();
    userhistory_reset();
    EXPECT_EQ(search("newobj", ""), (Found{"line/object", "metro/object"}));
    EXPECT_EQ(kivtest::readFile(file + ".damaged"), cut);
    fs::remove(file + ".damaged");
}

} // namespace

} // namespace KIV_TEST_UNIT
