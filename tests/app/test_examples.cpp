// The example patchers and the README's commands, run by the real executable
// headless: every examples/*.kivpat posts exactly the lines of its sibling
// .expected, and every command the README shows runs as written.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

namespace fs = std::filesystem;

fs::path sourceDir() { return fs::path(KIV_TEST_SOURCE_DIR); }
fs::path examplesDir() { return sourceDir() / "examples"; }

std::vector<std::string> examples()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(examplesDir(), ec))
        if (e.path().extension() == ".kivpat")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Standard error without the start-up trace, for failure messages.
std::string errorLines(const std::string &err)
{
    std::string out, line;
    std::istringstream in(err);
    while (std::getline(in, line))
        if (line.rfind("startup call: ", 0) != 0)
            out += line + "\n";
    return out;
}

class Example : public ::testing::TestWithParam<std::string> {};

TEST_P(Example, PostsItsExpectedLines)
{
    const fs::path file = examplesDir() / GetParam();
    const fs::path expectedFile = fs::path(file).replace_extension(".expected");
    ASSERT_TRUE(fs::exists(expectedFile)) << "every example has its expected console lines: " << expectedFile;
    kivtest::RunResult r = kivtest::runKiv({"-nogui", "-time=100", file.string()}, 30000);
    EXPECT_EQ(r.status, 0) << errorLines(r.err);
    EXPECT_EQ(r.out, kivtest::readFile(expectedFile.string())) << errorLines(r.err);
}

std::string exampleName(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = fs::path(info.param).stem().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Example, ::testing::ValuesIn(examples()), exampleName);

std::vector<std::string> readmeLines()
{
    std::vector<std::string> lines;
    std::ifstream in(sourceDir() / "README.md");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The command lines of the README's shell blocks that run Kiv on files.
std::vector<std::string> kivCommands()
{
    std::vector<std::string> commands;
    bool inShell = false;
    for (const std::string &line : readmeLines()) {
        if (line.rfind("```", 0) == 0) {
            inShell = !inShell && line == "```sh";
            continue;
        }
        if (inShell && (line.rfind("scripts/run.sh ", 0) == 0 || line.rfind("build/bin/kiv ", 0) == 0))
            commands.push_back(line);
    }
    return commands;
}

// The README's first screen names the two commands and shows a picture
// that is in the repository.
TEST(Readme, FirstScreenHasTheCommandsAndThePicture)
{
    std::vector<std::string> lines = readmeLines();
    ASSERT_FALSE(lines.empty());
    lines.resize(std::min<size_t>(lines.size(), 50));
    std::string screen;
    for (const std::string &l : lines)
        screen += l + "\n";
    EXPECT_NE(screen.find("\nscripts/run.sh "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nscripts/test.sh\n"), std::string::npos) << screen;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(screen, m, std::regex(R"(!\[[^\]]*\]\(([^)]+\.png)\))"))) << screen;
    EXPECT_TRUE(fs::exists(sourceDir() / m[1].str())) << m[1].str();
}

// scripts/run.sh builds kiv and then runs build/bin/kiv -nogui with the
// same arguments, so both kinds of line run here on the built executable,
// headless: a line meant for a display gets -nogui, and a line without a
// time limit gets a short one. Each file a line names is an example, and
// the run posts what the examples' expected files say.
TEST(Readme, EveryCommandRunsAndTheTourCoversTheExamples)
{
    const std::vector<std::string> commands = kivCommands();
    ASSERT_GE(commands.size(), 2u) << "no commands found in README.md";
    std::set<std::string> shown;
    for (const std::string &line : commands) {
        SCOPED_TRACE(line);
        std::vector<std::string> w = words(line);
        std::vector<std::string> args{"-nogui"};
        std::string expected;
        bool timed = false;
        for (size_t i = 1; i < w.size(); ++i) {
            if (w[i] == "-nogui")
                continue;
            if (w[i].rfind("-time=", 0) == 0) {
                timed = true;
                args.push_back(w[i]);
            } else if (w[i][0] == '-') {
                args.push_back(w[i]);
            } else {
                const fs::path file = sourceDir() / w[i];
                ASSERT_TRUE(fs::exists(file)) << w[i];
                EXPECT_EQ(file.parent_path().filename(), "examples") << w[i];
                expected += kivtest::readFile(fs::path(file).replace_extension(".expected").string());
                shown.insert(file.filename().string());
                args.push_back(file.string());
            }
        }
        if (!timed)
            args.push_back("-time=100");
        kivtest::RunResult r = kivtest::runKiv(args, 30000);
        EXPECT_EQ(r.status, 0) << errorLines(r.err);
        EXPECT_EQ(r.out, expected) << errorLines(r.err);
    }
    // A patcher that another example holds (a bpatcher's file) needs no
    // line of its own.
    std::string all;
    for (const std::string &name : examples())
        all += kivtest::readFile((examplesDir() / name).string());
    for (const std::string &name : examples())
        if (all.find('"' + name + '"') == std::string::npos)
            EXPECT_TRUE(shown.count(name)) << "the README does not show " << name;
}

} // namespace

} // namespace KIV_TEST_UNIT
