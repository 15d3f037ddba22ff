/*
 * Builds the patcher text a display test loads, then follows the running kiv process through the
 * windows it shows and drives them with xdotool. The waits here spend their time in
 * KivProcess::readFor, in slices of 10 to 50 ms, so the process's output is read while a test
 * waits for something on the screen. Windows are found by title or id, through the DesktopSession
 * or through shownTopWindows, and looked up afresh on each poll, because a window can move or
 * vanish between two looks.
 */
#include "app_session.h"

#include <chrono>
#include <cstdlib>

#include "app_x11.h"

namespace apptest {

std::string kivMessagesPatcher(const std::vector<std::string> &messages, const std::string &boxes,
                               const std::string &lines)
{
    // loadbang, a trigger with one outlet per message (right to left), and
    // one "if" box per message.
    std::string trigger = "t";
    for (size_t i = 0; i < messages.size(); ++i)
        trigger += " 1";
    // The messages go into the JSON unescaped, so each must already be valid inside a JSON string.
    std::string out = R"({"patcher":{"rect":[20,500,500,150],"boxes":[)" + boxes +
                      R"({"box":{"kivclass":"newobj","id":"lb","text":"loadbang","patching_rect":[10,10,60,22]}},)"
                      R"({"box":{"kivclass":"newobj","id":"t","text":")" +
                      trigger + R"(","patching_rect":[10,40,120,22]}})";
    for (size_t i = 0; i < messages.size(); ++i)
        out += R"(,{"box":{"kivclass":"newobj","id":"m)" + std::to_string(i) +
               R"(","text":"if $i1 then send kiv )" + messages[i] + R"(","patching_rect":[)" +
               std::to_string(10 + 30 * i) + R"(,70,240,22]}})";
    // The lb to t cord has no leading comma because lines, when not empty, ends in one; each later
    // cord brings its own. With two messages the trigger is "t 1 1", and the loop below ties
    // outlet 1 to m0 and outlet 0 to m1.
    out += R"(],"lines":[)" + lines + R"({"patchline":{"source":["lb",0],"destination":["t",0]}})";
    // The trigger's rightmost outlet fires first: it carries the first message.
    for (size_t i = 0; i < messages.size(); ++i)
        out += R"(,{"patchline":{"source":["t",)" + std::to_string(messages.size() - 1 - i) +
               R"(],"destination":["m)" + std::to_string(i) + R"(",0]}})";
    return out + "]}}";
}

bool shownWindow(KivProcess &kiv, DesktopSession &desktop, unsigned long id)
{
    for (const auto &w : desktop.windows(kiv.pid()))
        if (w.id == id)
            return true;
    return false;
}

std::optional<ClientWindow> waitForWindow(KivProcess &kiv, DesktopSession &desktop, const std::string &prefix,
                                          int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The body runs before the first look at the clock, so the windows are examined at least once,
    // even with 0 seconds.
    do {
        kiv.readFor(50);
        for (const auto &w : desktop.windows(kiv.pid()))
            if (w.title.rfind(prefix, 0) == 0)
                return w;
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool waitReading(KivProcess &kiv, const std::function<bool()> &ok, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the deadline: one that already holds returns true without any
    // reading, and one that comes true during the last read still counts.
    while (!ok()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        kiv.readFor(20);
    }
    return true;
}

TopWindow steadyWindow(KivProcess &kiv, const std::string &title)
{
    TopWindow found, last;
    int steady = 0;
    waitReading(kiv, [&] {
        found = {};
        for (const auto &w : shownTopWindows(kiv.pid()))
            if (w.title == title)
                found = w;
        // Counts polls in a row with the same position and height as the poll before; a miss or a
        // move sets it back to 0. The first sighting differs from the empty last, so a still
        // window counts 0, 1, 2, 3 and is accepted at its fourth sighting.
        steady = found.id && found.x == last.x && found.y == last.y && found.height == last.height ? steady + 1 : 0;
        last = found;
        return steady >= 3;
    });
    return found;
}

std::string missingDisplayTools()
{
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d)
        return "no display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        return "xdotool is not installed (scripts/setup.sh installs it)";
    return {};
}

int xdotoolOn(const DesktopSession &desktop, std::vector<std::string> args)
{
    // Going through env sets DISPLAY for the tool alone; this process's own environment stays as
    // it was.
    args.insert(args.begin(), {"env", "DISPLAY=" + desktop.display(), "xdotool"});
    return runTool(args);
}

void waitUntilMenuTakesChoices(KivProcess &kiv, std::chrono::steady_clock::time_point seen)
{
    // The menu's own clock counts whole milliseconds: a margin past its 250.
    constexpr auto kIgnoresReleases = std::chrono::milliseconds(250);
    // This is 300 ms after seen. A menu first seen 120 ms ago is waited for another 180 ms; one
    // seen longer ago than 300 ms costs no wait.
    const auto old = seen + kIgnoresReleases + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < old)
        kiv.readFor(10);
}

} // namespace apptest
