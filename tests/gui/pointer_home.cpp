// Every display test starts with the pointer in the screen's bottom-right
// corner, wherever the test before it left it: hover, enter and exit depend
// on where it is, and display tests run in any order and split across
// displays.
#include <gtest/gtest.h>

// After gtest: Xlib's macros would clash with its names.
#include <X11/Xlib.h>

namespace {

class PointerHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        Display *d = XOpenDisplay(nullptr);
        if (!d)
            return;
        Screen *s = DefaultScreenOfDisplay(d);
        XWarpPointer(d, None, RootWindowOfScreen(s), 0, 0, 0, 0, WidthOfScreen(s) - 1, HeightOfScreen(s) - 1);
        XSync(d, False);
        XCloseDisplay(d);
    }
};

[[maybe_unused]] ::testing::Environment *const registered = ::testing::AddGlobalTestEnvironment(new PointerHome);

} // namespace
