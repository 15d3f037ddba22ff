// Patcher files nobody would write by hand, run by the real application:
// nesting past any use, values nested deep in a box, box texts too long. Each
// run ends by itself with exit status 0, says once what it refused, naming
// the file, and runs the rest. The fixtures are made here: they are large.
#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kivtest.h"
#include "patcher_json.h"

namespace KIV_TEST_UNIT {

namespace {

using Clock = std::chrono::steady_clock;

// The bounds below catch a load that builds what it should refuse, or
// stalls; a sanitized application reads the same megabytes ten times slower.
#if defined(KIV_SANITIZER_ADDRESS) || defined(KIV_SANITIZER_THREAD)
constexpr double kSlower = 10;
#else
constexpr double kSlower = 1;
#endif

// loadbang into a print of that name, in the patcher's own boxes.
std::string printsAtLoad(const char *name)
{
    return kivtest::json::box("lb", "loadbang", 20, 20) + "," +
           kivtest::json::box("pr", (std::string("print ") + name).c_str(), 20, 100);
}
std::string printCord() { return kivtest::json::cord("lb", 0, "pr", 0); }

// A patcher whose subpatchers nest `depth` levels under its own boxes.
std::string nestedSubpatchers(long depth)
{
    // Built front and back at once: wrapping the whole text level by level
    // copies it once a level.
    const std::string open = R"({"boxes":[{"box":{"kivclass":"newobj","id":"sub","text":"p","patching_rect":[0,0,40,22],"patcher":)";
    const std::string close = R"(}}],"lines":[]})";
    std::string inner;
    inner.reserve(static_cast<size_t>(depth) * (open.size() + close.size()) + 32);
    for (long i = 0; i < depth; i++)
        inner += open;
    inner += R"({"boxes":[],"lines":[]})";
    for (long i = 0; i < depth; i++)
        inner += close;
    // The outermost level is the file's own patcher.
    return R"({"patcher":{"boxes":[)" + printsAtLoad("top") + R"(,{"box":{"kivclass":"newobj","id":"sub","text":"p",)"
           R"("patching_rect":[0,200,40,22],"patcher":)" +
           inner + R"(}}],"lines":[)" + printCord() + "]}}";
}

// The older text form: `depth` patchers each inside the one before.
std::string nestedTextPatchers(long depth)
{
    std::string text;
    for (long i = 0; i < depth; i++)
        text += "#N vpatcher 10 10 200 200;\n";
    // Each popped patcher goes into a box of the one around it.
    for (long i = 1; i < depth; i++)
        text += "#P pop;\n#P newex 10 10 40 196617 p;\n";
    return text + "#P pop;\n";
}

struct Timed {
    kivtest::RunResult r;
    double seconds;
};

Timed runFile(const std::string &name, const std::string &text)
{
    const std::string path = kivtest::tempHome() + "/hostile/" + name;
    kivtest::writeFile(path, text);
    const auto start = Clock::now();
    Timed run{kivtest::runKiv({"-nogui", "-time=100", path}, 60000), 0};
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        n++;
    return n;
}

TEST(HostilePatchers, NestingPastTheLimitIsRefusedWhereItBeginsAndTheRestRuns)
{
    const std::string tooDeep = "error: deep.kivpat: patcher nesting too deep (more than 512 levels)\n";
    const struct {
        const char *name;
        std::string text;
        size_t errors; // lines saying the nesting is too deep
        const char *printed;
    } cases[] = {
        // Up to the limit everything is built; one more level is refused.
        {"deep.kivpat", nestedSubpatchers(510), 0, "top: bang\n"},
        {"deep.kivpat", nestedSubpatchers(511), 1, "top: bang\n"},
        {"deep.kivpat", nestedSubpatchers(8000), 1, "top: bang\n"},
    };
    for (const auto &c : cases) {
        Timed run = runFile(c.name, c.text);
        EXPECT_EQ(run.r.status, 0) << run.r.err.substr(0, 2000);
        EXPECT_EQ(countOf(run.r.out, tooDeep), c.errors) << run.r.out.substr(0, 2000);
        EXPECT_NE(run.r.out.find(c.printed), std::string::npos) << run.r.out.substr(0, 2000);
        EXPECT_LT(run.seconds, 20 * kSlower);
    }
}

TEST(HostilePatchers, OlderTextFormNestingIsRefusedAtOnceAndLoadsAtTheLimit)
{
    // The whole file is refused: the command line could not open it, and
    // says why on standard error, not again on the console.
    Timed deep = runFile("deep.pat", nestedTextPatchers(100000));
    EXPECT_EQ(deep.r.status, 1) << deep.r.err.substr(0, 2000);
    EXPECT_NE(deep.r.err.find("error: Kiv: unable to open " + kivtest::tempHome() +
                              "/hostile/deep.pat: patcher nesting too deep (more than 512 levels)\n"),
              std::string::npos)
        << deep.r.err.substr(0, 2000);
    EXPECT_EQ(deep.r.out, "");
    EXPECT_LT(deep.seconds, 5 * kSlower);

    // At the limit it loads, without a word.
    Timed fits = runFile("fits.pat", nestedTextPatchers(512));
    EXPECT_EQ(fits.r.status, 0) << fits.r.err.substr(0, 2000);
    EXPECT_EQ(fits.r.out, "");
}

// An older text form's load answers what its last message answered: here a
// number, which is no patcher to look into.
TEST(HostilePatchers, OlderTextFormEndingInAnythingButAPatcherIsRefused)
{
    Timed run = runFile("odd.pat", "#N vpatcher 1 2 3 4;\n#P pop;\n#N vpatcher 1 2 3 4;\n#P connect a 0 b 0;\n");
    EXPECT_EQ(run.r.status, 1) << run.r.err.substr(0, 2000);
    EXPECT_EQ(run.r.out, "patcher: connect: invalid arguments\n");
}

// Arrays and dictionaries nested far deeper than anything recursive could
// free, as the value of a box attribute.
TEST(HostilePatchers, DeeplyNestedValuesInABoxAreFreed)
{
    const struct {
        const char *open;
        const char *close;
        long depth;
    } cases[] = {
        {"[", "]", 200000},
        {R"({"a":)", "}", 100000},
        {R"([{"a":)", "}]", 60000},
    };
    for (const auto &c : cases) {
        std::string value = "1";
        value.reserve(value.size() + c.depth * (std::strlen(c.open) + std::strlen(c.close)));
        std::string opens, closes;
        for (long i = 0; i < c.depth; i++) {
            opens += c.open;
            closes += c.close;
        }
        value = opens + value + closes;
        const std::string text = R"({"patcher":{"boxes":[)" + printsAtLoad("top") +
                                 R"(,{"box":{"kivclass":"newobj","id":"deep","text":"t b","patching_rect":[0,200,40,22],)"
                                 R"("deepvalue":)" +
                                 value + R"(}}],"lines":[)" + printCord() + "]}}";
        Timed run = runFile("values.kivpat", text);
        EXPECT_EQ(run.r.status, 0) << c.open << run.r.err.substr(0, 2000);
        EXPECT_NE(run.r.out.find("top: bang\n"), std::string::npos) << c.open << run.r.out.substr(0, 2000);
        EXPECT_LT(run.seconds, 20 * kSlower);
    }
}

TEST(HostilePatchers, ABoxTextTooLongIsCutWithAnErrorSayingWhere)
{
    std::string words;
    for (int i = 1; i <= 5000; i++)
        words += (i > 1 ? " w" : "w") + std::to_string(i);
    // The text is cut before its atom 4097 ("print" is the first): at its first character.
    const size_t at = std::string("print ").size() + words.find(" w4096 ") + 2;
    const std::string text = R"({"patcher":{"boxes":[)" + printsAtLoad("top") +
                             R"(,{"box":{"kivclass":"newobj","id":"long","text":"print )" + words +
                             R"(","patching_rect":[0,200,40,22]}}],"lines":[)" + printCord() + "]}}";
    Timed run = runFile("long.kivpat", text);
    EXPECT_EQ(run.r.status, 0) << run.r.err.substr(0, 2000);
    EXPECT_EQ(run.r.out, "error: long.kivpat: box \"long\": text of more than 4096 atoms cut at character " +
                             std::to_string(at) + " (\"w4096 w4097 w4098 w4099 ...\")\ntop: bang\n");
}

// A byte-order mark some editors write before UTF-8 text is passed over.
TEST(HostilePatchers, AByteOrderMarkBeforeTheTextIsPassedOver)
{
    const std::string text = "\xEF\xBB\xBF" + kivtest::json::patcher({printsAtLoad("bom")}, {printCord()});
    Timed run = runFile("bom.kivpat", text);
    EXPECT_EQ(run.r.status, 0) << run.r.err.substr(0, 2000);
    EXPECT_EQ(run.r.out, "bom: bang\n");
}

} // namespace

} // namespace KIV_TEST_UNIT
