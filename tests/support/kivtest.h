// Helpers shared by the tests.
#pragma once

#include <string>
#include <vector>

struct object;

namespace kivtest {

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder.
void isolateHome();
// Display numbers for a test's own X server to try, in order: never :0,
// which the GUI library falls back to in tests run with no DISPLAY (a server
// there that comes and goes would break them), nor one whose lock is held.
std::vector<int> privateDisplayNumbers();
const std::string &tempHome();

// Sets the preference "kivatstartup" off in the test home's preference file
// (made when missing), so that an application started with a display shows
// only the windows its test opens, not the console.
void noConsoleAtStartup();

// Writes text to the file (replacing it), creating its parent folders.
void writeFile(const std::string &path, const std::string &text);
// The file's whole content; empty when it cannot be read.
std::string readFile(const std::string &path);
// The path id of an existing folder, by its canonical name.
short pathIdOf(const std::string &dir);

// Captures console lines ("kind text", kind 0..3) and system-log text while
// alive; restores the previous sinks when destroyed.
class PostCapture {
public:
    PostCapture();
    ~PostCapture();
    struct Line {
        void *object;
        long kind;
        std::string text;
    };
    const std::vector<Line> &lines() const;
    std::vector<std::string> texts() const;
    std::string log() const;
    void clear();
};

// A plain object whose frees are counted (in countedFrees(), which a test may
// reset): whose an object is shows in who frees it.
object *newCountedObject();
int &countedFrees();

// Result of running the kiv executable.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};
// Runs the kiv executable with the arguments (no shell), headless, its home
// in the test's temporary folder; waits at most timeoutMs.
RunResult runKiv(const std::vector<std::string> &args, int timeoutMs = 20000);

// Gives a scratch application folder (KIV_APP_DIR) the build tree's plug-in
// API framework, as a link in its Contents/Frameworks, so that the
// application started there binds it and loads externals.
void addKivApiFramework(const std::string &appFolder);

} // namespace kivtest
