// Small kernel services: window item titles, the one-copy object, the
// bundle folder rule and the bundle of real loaded code.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "core/app/externals_internal.h"
#include "core/kernel/kernelservices_internal.h"
#include "kiv/attr.h"
#include "kiv/externals.h"
#include "kiv/kernelservices.h"
#include "kiv/obj.h"

namespace KIV_TEST_UNIT {

namespace {

// The object header has to come first: the casts between t_object and TitledWindow rely on both
// having the same address.
struct TitledWindow {
    t_object ob;
    t_symbol *title;
};

// The static initialiser runs once, so the class is registered a single time however often this is
// called.
t_class *titledClass()
{
    static t_class *c = [] {
        t_class *k = class_new("ks_window", nullptr, nullptr, sizeof(TitledWindow), nullptr, 0);
        // The attribute has no accessors and points at the field by its offset, so assigning title
        // directly is enough to change what the menu title shows.
        class_addattr(k, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(TitledWindow, title))));
        class_register(CLASS_NOBOX, k);
        return k;
    }();
    return c;
}

std::string menuTitle(t_windowitem *x)
{
    // The callee is not told the buffer's length, so the buffer must have WINDOWITEM_TITLEMAX
    // bytes.
    char text[WINDOWITEM_TITLEMAX];
    windowitem_makemenutitle(x, text);
    return text;
}

TEST(KernelServices, WindowItemsTitleAndSortTheirWindows)
{
    obex_init();
    auto *w = static_cast<TitledWindow *>(object_alloc(titledClass()));
    // The look-up by name works because titledClass() registered the class on the line before.
    auto *plain = static_cast<t_object *>(object_alloc(class_findbyname(CLASS_NOBOX, gensym("ks_window"))));
    w->title = gensym("Beta");
    reinterpret_cast<TitledWindow *>(plain)->title = gensym("");
    int data = 0;
    t_windowitem *a = windowitem_new(&w->ob, &data);
    t_windowitem *untitled = windowitem_new(plain, nullptr);
    t_windowitem *none = windowitem_new(nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data, &data);
    EXPECT_EQ(menuTitle(a), "Beta");
    // An empty title and a missing window both come out as "<untitled>", and two such items
    // compare as equal.
    EXPECT_EQ(menuTitle(untitled), "<untitled>");
    EXPECT_EQ(menuTitle(none), "<untitled>");
    EXPECT_LT(windowitem_comparetitles(untitled, a), 0); // '<' sorts before letters
    EXPECT_EQ(windowitem_comparetitles(untitled, none), 0);
    // The same item shows the new title, so the title is read at each call and not stored in the
    // item. One byte of the buffer stays for the terminator.
    w->title = gensym(std::string(400, 'x').c_str()); // cut to the buffer
    EXPECT_EQ(menuTitle(a), std::string(WINDOWITEM_TITLEMAX - 1, 'x'));
    for (t_windowitem *i : {a, untitled, none})
        object_free(i);
    // Freeing an item leaves its window alone, so the windows are freed here by the test.
    object_free(w);
    object_free(plain);
}

TEST(KernelServices, OneCopyClassAndTheEntryPointsKeptForOldExternals)
{
    obex_init();
    onecopy_init();
    // A second call must do no harm.
    onecopy_init();
    EXPECT_NE(class_findbyname(CLASS_BOX, gensym("onecopy")), nullptr);
    t_object *o = onecopy_new();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(object_classname(o), gensym("onecopy"));
    object_free(o);
    for (short id : {short(0), short(-1), short(128)})
        EXPECT_EQ(rescopy(0x53545223, id), -1);
    // These calls have no result to check; the test asks that they return, with null arguments
    // too.
    notify_free(nullptr);
    inspector_open(nullptr, nullptr, 1);
    windowlist_hidesubwindows();
}

TEST(KernelServices, TheBundleFolderIsThePathBeforeItsContentsFolder)
{
    struct Case {
        std::string image;
        const char *folder; // null: no bundle
    };
    // In the last path the folder would have 2 + 520 + 6 = 528 characters, which is over the
    // limit.
    const Case cases[] = {
        {"/Applications/Foo.app/Contents/MacOS/Foo", "/Applications/Foo.app"},
        {"/home/u/B.kvo/Contents/Linux-x86_64/B.so", "/home/u/B.kvo"},
        {"/a/X.app/Contents/Plugins/Y.kvo/Contents/y.so", "/a/X.app"},   // the first one
        {"/a/X.app/Contents", "/a/X.app"},
        {"/usr/bin/kiv", nullptr},
        {"/a/MyContents/b.so", nullptr},                                // not a folder of that name
        {"/a/Contentsx/b.so", nullptr},
        {"/Contents/b.so", nullptr},                                    // nothing before it
        {"/a" + std::string(520, 'x') + "/F.app/Contents/f", nullptr}, // longer than 512 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        std::string folder;
        const bool found = kiv::services::bundleFolderOfImage(c.image.c_str(), folder);
        EXPECT_EQ(found, c.folder != nullptr);
        if (c.folder)
            EXPECT_EQ(folder, c.folder);
    }
}

TEST(KernelServices, TheBundleOfLoadedCodeIsItsBundleFolder)
{
    // The test program lies in no bundle.
    EXPECT_EQ(GetCurrentlyExecutingBundle(), nullptr);
    EXPECT_EQ(GetCurrentlyExecutingBundleOfFunction(nullptr), nullptr);
    const std::string bundle = std::string(KIV_TEST_BUNDLES) + "/kivtestnomain.kvo";
    void *lib = dlopen((bundle + "/Contents/Linux-x86_64/kivtestnomain.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    link_map *map = nullptr;
    // l_addr is the difference between the library's linked addresses and its place in memory. For
    // a library linked from address 0 that is where its image starts.
    ASSERT_EQ(dlinfo(lib, RTLD_DI_LINKMAP, &map), 0);
    // The library's first mapped byte lies inside its image.
    void *b = GetCurrentlyExecutingBundleOfFunction(reinterpret_cast<const void *>(map->l_addr));
    ASSERT_NE(b, nullptr);
    char want[PATH_MAX], got[PATH_MAX];
    // Both paths are resolved first, so symbolic links or dots in the build's path do not make
    // equal folders differ.
    ASSERT_NE(realpath(bundle.c_str(), want), nullptr);
    ASSERT_NE(realpath(classfilename_bundlefolder(b), got), nullptr);
    EXPECT_STREQ(got, want);
    // The bundle handed out belongs to the caller and is released here, before the library is
    // unloaded.
    classfilename_freebundle(b);
    dlclose(lib);
}

} // namespace

} // namespace KIV_TEST_UNIT
