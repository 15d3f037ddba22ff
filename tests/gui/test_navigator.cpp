// The navigator palette over a real view (Xvfb): the real image box
// ("fpic") and a small stand-in for the zoom rectangle box ("zoomer"), which
// belongs to another subsystem and records what the palette sends it.
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/JPatcherHolderComponent.h"
#include "jpatcherlib/windows/KivTopLevelWindow.h"
#include "jpatcherlib/windows/navigatepalette_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/fpic.h"
#include "kiv/jpatcherholder.h"
#include "kiv/navigatepalette.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "window_harness.h"

namespace KIV_TEST_UNIT {

namespace {

using kiv::objsys::as_method;
using windowtest::WindowHarness;

struct Zoomer {
    t_jbox b;
    double zoombox[4];
    double aspect[2];
    double normalwidth, normalheight;
    long lists;
};

t_class *s_zoomer = nullptr;

// The picture box is the real "fpic": the size of the picture it was given.
double picWidth(t_object *box)
{
    double w = 0;
    fpic_getsize(box, &w, nullptr);
    return w;
}
double picHeight(t_object *box)
{
    double h = 0;
    fpic_getsize(box, nullptr, &h);
    return h;
}

void *zoomer_new(symbol *, long argc, t_atom *argv)
{
    auto *x = static_cast<Zoomer *>(object_alloc(s_zoomer));
    if (!x || jbox_new(&x->b, JBOX_NODRAWBOX, argc, argv) != 0)
        return nullptr;
    x->b.object = &x->b.b_ob;
    for (double &v : x->zoombox)
        v = 0;
    x->aspect[0] = x->aspect[1] = 0;
    x->normalwidth = x->normalheight = 0;
    x->lists = 0;
    attr_dictionary_process(x, object_dictionaryarg(argc, argv));
    jbox_ready(&x->b);
    return x;
}

void jboxFree(t_jbox *x) { jbox_free(x); }

// Like the real zoom box: a "list" moves the rectangle and tells its listeners.
void zoomer_list(Zoomer *x, symbol *, long ac, t_atom *av)
{
    if (ac < 4)
        return;
    for (int i = 0; i < 4; ++i)
        x->zoombox[i] = atom_getfloat(av + i);
    ++x->lists;
    object_attr_touch(x, gensym("zoombox"));
}

void zoomer_aspect(Zoomer *x, symbol *, long ac, t_atom *av)
{
    if (ac >= 2) {
        x->aspect[0] = atom_getfloat(av);
        x->aspect[1] = atom_getfloat(av + 1);
    }
}

void registerClasses()
{
    fpic_initclass();
    if (s_zoomer)
        return;
    t_class *c = class_new("zoomer", as_method(zoomer_new), as_method(jboxFree), sizeof(Zoomer), nullptr, A_GIMME, 0);
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    symbol *f64 = gensym("float64");
    class_addattr(c, attr_offset_array_new("zoombox", f64, 4, 0, nullptr, nullptr, 0, long(offsetof(Zoomer, zoombox))));
    class_addattr(c, attr_offset_new("normalwidth", f64, 0, nullptr, nullptr, long(offsetof(Zoomer, normalwidth))));
    class_addattr(c, attr_offset_new("normalheight", f64, 0, nullptr, nullptr, long(offsetof(Zoomer, normalheight))));
    class_addmethod(c, as_method(zoomer_list), "list", A_GIMME, 0);
    class_addmethod(c, as_method(zoomer_aspect), "aspect", A_GIMME, 0);
    class_register(CLASS_BOX, c);
    s_zoomer = c;
}

template <typename T>
T *boxOfClass(t_object *patcher, const char *cls)
{
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (object_classname(b) == gensym(cls))
            return reinterpret_cast<T *>(b);
    return nullptr;
}

t_rect patchingRect(void *box)
{
    t_rect r{};
    jbox_get_patching_rect(static_cast<t_object *>(box), &r);
    return r;
}

juce::Rectangle<double> R(const t_rect &r) { return {r.x, r.y, r.width, r.height}; }

t_rect attrRect(t_object *o, const char *name)
{
    double v[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(o, gensym(name), 4, v);
    return {v[0], v[1], v[2], v[3]};
}

// A view onto a 1,600 x 1,000 canvas through a 400 x 300 window, and the
// navigator made for it once for the whole test binary (as in the
// application: the palette patcher lives for the whole run).
struct Navigator : windowtest::WindowTest {
    static t_object *s_palette;
    static t_object *s_patcher;
    t_object *fpic = nullptr;
    Zoomer *zoomer = nullptr;

    void SetUp() override
    {
        windowtest::WindowTest::SetUp();
        if (IsSkipped())
            return;
        registerClasses();
        jpatcherholder_initclass();
        kiv::navigator::setPreferredSize(0, 0);
        ASSERT_TRUE(h.open(windowtest::patcherJson({{"near", 20, 20, 40, 20}, {"far", 1540, 960, 40, 20}})));
        h.window->setSize(400, 300);
        WindowHarness::pump(50);
        if (!s_patcher)
            s_patcher = navigatepalette_startup(&s_palette, h.view);
        ASSERT_NE(s_patcher, nullptr);
        ASSERT_NE(s_palette, nullptr);
        fpic = boxOfClass<t_object>(s_patcher, "fpic");
        zoomer = boxOfClass<Zoomer>(s_patcher, "zoomer");
        ASSERT_NE(fpic, nullptr);
        ASSERT_NE(zoomer, nullptr);
    }

    t_rect visible() const { return attrRect(h.view, "visiblecanvasrect"); }
};
t_object *Navigator::s_palette = nullptr;
t_object *Navigator::s_patcher = nullptr;

TEST_F(Navigator, ThePaletteShowsTheViewPictureAndItsVisiblePart)
{
    // Refreshing takes this view's picture (the palette may have been made
    // for an earlier one).
    navigatepalette_update(s_palette, nullptr, h.view);
    EXPECT_EQ(object_attr_getsym(s_patcher, gensym("title")), gensym("navigator"));
    t_jrgba bg{};
    jpatcher_get_bgcolor(s_patcher, &bg);
    EXPECT_DOUBLE_EQ(bg.alpha, 0.4);
    EXPECT_DOUBLE_EQ(bg.red + bg.green + bg.blue, 0);

    // Never resized: the picture is shown 120 high in its proportions.
    ASSERT_GT(picWidth(fpic), 0);
    ASSERT_GT(picHeight(fpic), 0);
    const double shownW = picWidth(fpic) * 120.0 / picHeight(fpic);
    const juce::Rectangle<double> shown(15, 15, shownW, 120);
    EXPECT_EQ(R(patchingRect(fpic)), shown);
    EXPECT_EQ(R(patchingRect(zoomer)), shown);

    // The zoom box: the visible part as fractions of the canvas content.
    auto *viewport = h.canvas->getViewport();
    auto *content = h.canvas->getContentComponent();
    const double cw = content->getWidth(), ch = content->getHeight();
    EXPECT_DOUBLE_EQ(zoomer->zoombox[0], viewport->getViewPositionX() / cw);
    EXPECT_DOUBLE_EQ(zoomer->zoombox[1], viewport->getViewPositionY() / ch);
    EXPECT_DOUBLE_EQ(zoomer->zoombox[2], viewport->getViewWidth() / cw);
    EXPECT_DOUBLE_EQ(zoomer->zoombox[3], viewport->getViewHeight() / ch);
    EXPECT_DOUBLE_EQ(zoomer->aspect[0], viewport->getViewWidth());
    EXPECT_DOUBLE_EQ(zoomer->aspect[1], viewport->getViewHeight());
    EXPECT_GT(zoomer->normalwidth, 0);
    EXPECT_GT(zoomer->normalheight, 0);
}

TEST_F(Navigator, MovingTheZoomRectangleScrollsTheView)
{
    navigatepalette_update(s_palette, nullptr, h.view);
    const t_rect span = attrRect(h.view, "viewspan");
    ASSERT_GT(span.width, 400);
    const t_rect before = visible();

    // The right half of the picture: the span's right half starts at the left.
    const double rightHalf[4] = {0.5, 0, before.width / span.width, 0.3};
    object_attr_setdouble_array(zoomer, gensym("zoombox"), 4, rightHalf);
    WindowHarness::pump(30);
    const t_rect after = visible();
    EXPECT_NEAR(after.x, span.x + 0.5 * span.width, 1.0);
    EXPECT_NEAR(after.y, span.y, 1.0);

    // A refresh moves the zoom box itself: that does not move the view.
    const long listsBefore = zoomer->lists;
    navigatepalette_update(s_palette, nullptr, h.view);
    EXPECT_GT(zoomer->lists, listsBefore);
    const t_rect still = visible();
    EXPECT_EQ(R(still), R(after));
}

TEST_F(Navigator, ThePaletteClientAnswersTheHolder)
{
    t_atom av[3];
    atom_setobj(av, h.view);
    atom_setobj(av + 1, h.view);
    atom_setobj(av + 2, nullptr);
    struct Q {
        const char *message;
        long type;
        t_atom_long value;
        const char *symbol;
    };
    const Q questions[] = {
        {"clickaction", A_LONG, -1, nullptr},
        {"doubleclickaction", A_LONG, -1, nullptr},
        {"trackaction", A_SYM, 0, "__track__"},
        {"keyaction", A_NOTHING, 0, nullptr},
        {"caption", A_NOTHING, 0, nullptr},
    };
    for (const Q &q : questions) {
        SCOPED_TRACE(q.message);
        t_atom rv;
        atom_setlong(&rv, 0);
        rv.a_type = A_NOTHING;
        object_method_typed(s_palette, gensym(q.message), 3, av, &rv);
        EXPECT_EQ(atom_gettype(&rv), q.type);
        if (q.type == A_LONG)
            EXPECT_EQ(atom_getlong(&rv), q.value);
        if (q.type == A_SYM)
            EXPECT_EQ(atom_getsym(&rv), gensym(q.symbol));
    }
    long options = 0;
    object_method(s_palette, gensym("holderoptions"), &options);
    EXPECT_EQ(options, 5);
    double limits[4] = {-1, 0, 0, 0};
    object_method(s_palette, gensym("resizelimits"), limits);
    EXPECT_EQ(juce::Rectangle<double>(limits[0], limits[1], limits[2], limits[3]),
              juce::Rectangle<double>(50, 50, 5000, 5000));
}

TEST_F(Navigator, ResizingThePaletteWindowResizesThePicture)
{
    // The view the application would make: the palette patcher in a holder.
    t_atom args[4];
    atom_setobj(args, s_patcher);
    atom_setsym(args + 1, gensym("jpatcherholder"));
    atom_setobj(args + 2, h.view);
    atom_setobj(args + 3, s_palette);
    t_object *paletteView = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("patcherview"), 4, args));
    ASSERT_NE(paletteView, nullptr);
    navigatepalette_update(s_palette, paletteView, h.view);
    object_attr_setchar(paletteView, gensym("visible"), 1);
    juce::Component *c = nullptr;
    object_method(paletteView, gensym("patchercomponent"), &c);
    auto *holder = dynamic_cast<kiv::JPatcherHolderComponent *>(c ? c->getTopLevelComponent() : nullptr);
    ASSERT_NE(holder, nullptr);
    ASSERT_TRUE(WindowHarness::pumpUntil([holder] { return holder->isShowing(); }));

    // Options 5: a corner resizer and the palette's own proportions.
    EXPECT_NE(holder->getCornerResizer(), nullptr);
    ASSERT_NE(holder->getOwnConstrainer(), nullptr);
    EXPECT_EQ(holder->getOwnConstrainer()->getMinimumWidth(), 50);
    EXPECT_EQ(holder->getOwnConstrainer()->getMaximumHeight(), 5000);
    // The palette view takes the picture's size and 15 around it.
    const t_rect content = holder->getContentRect();
    EXPECT_NEAR(content.height, 150, 1);

    // The canvas becomes 230 x 150: a wide picture is shown 200 wide.
    ASSERT_GT(picWidth(fpic), picHeight(fpic));
    const auto border = holder->getBorderThickness();
    holder->setSize(230 + border.getLeftAndRight(), 150 + border.getTopAndBottom());
    WindowHarness::pump(30);
    double pw = 0, ph = 0;
    kiv::navigator::preferredSize(&pw, &ph);
    EXPECT_DOUBLE_EQ(pw, 200);
    EXPECT_DOUBLE_EQ(ph, 120);
    const t_rect r = patchingRect(fpic);
    EXPECT_DOUBLE_EQ(r.width, 200);
    EXPECT_DOUBLE_EQ(r.height, 200.0 * picHeight(fpic) / picWidth(fpic));
    EXPECT_EQ(R(patchingRect(zoomer)), R(r));

    object_free(paletteView);
    kiv::navigator::setPreferredSize(0, 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
