// Test entry: every test process runs in the "C" locale with its home and
// configuration folders in a private temporary folder, never the real ones.
#include <dlfcn.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KIV_TEST_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KIV_TEST_LEAK_CHECK 1
#endif
#ifdef KIV_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "kivtest.h"
#include "kivtest_paths.h"
#include "system/macho/machoglue_internal.h"

// Whether a client can connect to the display. The X library is opened
// here, as the GUI library opens it, rather than linked into every program.
static bool displayOpens(const std::string &name)
{
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11)
        return false;
    using Open = void *(*)(const char *);
    using Close = int (*)(void *);
    auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<Close>(dlsym(x11, "XCloseDisplay"));
    void *display = open && close ? open(name.c_str()) : nullptr;
    if (display)
        close(display);
    return display != nullptr;
}

// scripts/test.sh shares the display tests out among several displays:
// ctest names the one this test holds ("id:90,slots:1" for ":90"). That
// display must open: the display tests skip where there is none, and a run
// that lost its display would pass having tested nothing.
static bool takeAllocatedDisplay()
{
    const char *given = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAY");
    if (!given)
        return true;
    std::string s(given);
    if (s.compare(0, 3, "id:") != 0)
        return true;
    const std::string name = ":" + s.substr(3, s.find(',') - 3);
    setenv("DISPLAY", name.c_str(), 1);
    if (displayOpens(name))
        return true;
    std::fprintf(stderr, "the display given to this test, %s, does not open\n", name.c_str());
    return false;
}

int main(int argc, char **argv)
{
    if (!takeAllocatedDisplay())
        return 1;
    std::setlocale(LC_ALL, "C");
    kivtest::isolateHome();
    // As the application does at start-up, so that externals loaded by tests
    // reach the kernel: the build tree's framework, from the system place
    // (a test program's own folder has no private one).
    std::string framework = KIV_TEST_KIVAPI_FRAMEWORK;
    kiv::macho::setSystemPlace(framework.substr(0, framework.rfind("/KivAPI.framework/")));
    machoglue_init();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#ifdef KIV_TEST_LEAK_CHECK
    // The leak check runs on the process as the tests left it rather than
    // at exit, after static teardown: the checker stops every thread to scan
    // its stack and storage, and at exit its tracer once took a segmentation
    // fault doing so, failing a run that had no leak.
    __lsan_do_leak_check();
#endif
    return status;
}
