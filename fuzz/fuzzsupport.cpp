#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "kiv/post.h"
#include "kiv/startup.h"
#include "kiv/symbol.h"

namespace kivfuzz {

namespace {

void muteConsole(void *, long, const char *) {}
void muteLog(const char *) {}

} // namespace

const std::string &scratch()
{
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kivfuzz-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            fail("no scratch folder");
        return std::string(buf.data());
    }();
    return dir;
}

void initBasic()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    post_setconsolesink(muteConsole);
    post_setlogsink(muteLog);
    gensym("");
}

void initKernel()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Never the real home: preferences and caches go to the scratch folder.
    setenv("HOME", scratch().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch() + "/.config").c_str(), 1);
    if (chdir(scratch().c_str()) != 0)
        fail("no scratch folder");
    initBasic();
    kiv_startup();
}

void fail(const char *what)
{
    std::fprintf(stderr, "kivfuzz: %s\n", what);
    std::abort();
}

} // namespace kivfuzz
