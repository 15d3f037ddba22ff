// The navigator palette and its palette client "navigatepalette": a
// zoomed picture of a view ("fpic" box) under a zoom rectangle ("zoomer"
// box); moving the rectangle shows that part of the view.
#include "kiv/navigatepalette.h"

#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/canvas/PatcherComponent.h"
#include "jpatcherlib/windows/navigatepalette_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"

using kiv::objsys::as_method;

namespace {

// Builds a small patcher with a picture of a view and a zoom box over it, and keeps the zoom box
// and the view in step both ways. Startup creates the client object, takes the picture, sizes the
// patcher around it, makes the two boxes and attaches the client to the zoom box. updateZoomer
// carries the view's scroll position to the zoom box, and notifyM carries changes of the zoom box
// back to the view. The `updating` flag keeps an update from echoing back. The preferred picture
// size is shared by the palettes and changes when one is resized.
struct t_navigatepalette {
    // Has to stay the first member: pointers to the object header and to the whole struct are cast
    // into each other.
    t_object ob;
    t_object *imagebox;
    t_object *patcher; // the palette patcher
    t_object *zoombox;
    t_object *view; // the view being navigated
    // The view's span that notifyM uses to turn zoom box fractions into canvas coordinates.
    t_rect viewspan;
    double imagewidth, imageheight;
    t_jsurface *image; // the picture the image box was last given
    // Nonzero only while navigatepalette_update sets the zoom box; notifyM ignores changes
    // meanwhile.
    char updating;
};

t_class *s_class = nullptr;
// A width of 0 means no preference yet, and prefRect then falls back to a height of 120.
double s_prefWidth = 0, s_prefHeight = 0;
constexpr double kMargin = 15;
constexpr t_jrgba kPaletteColour{0, 0, 0, 0.4};

symbol *S(const char *s) { return gensym(s); }

// Gives null for a null pointer, an object of another class and any call before the class exists,
// so callers need one test. The magic number is checked before the object is asked for its class.
t_navigatepalette *asPalette(t_object *x)
{
    return x && s_class && x->o_magic == OB_MAGIC && object_class(x) == s_class
               ? reinterpret_cast<t_navigatepalette *>(x)
               : nullptr;
}

// What a box's messages reach: the box's own object.
t_object *target(t_object *box)
{
    t_object *o = box ? jbox_get_object(box) : nullptr;
    return o ? o : box;
}

// Takes the view: its picture at its zoom (at most 1), the picture's size
// and the view's span. Answers the previous picture, which the caller
// destroys once the image box has the new one.
t_jsurface *setPatcherView(t_navigatepalette *x, t_object *view)
{
    t_jsurface *old = x->image;
    x->image = nullptr;
    x->view = view;
    x->imagewidth = x->imageheight = 0;
    x->viewspan = {0, 0, 0, 0};
    if (!view)
        return old;
    double zoom = patcherview_get_zoomfactor(view);
    // Written as a negated comparison so that NaN is caught too. Zoom 0 and zoom 2 both become 1,
    // while 0.5 stays.
    if (!(zoom > 0) || zoom > 1.0)
        zoom = 1.0;
    // A direct method: its zoom is a double, which object_method cannot pass.
    using ZoomedImageFn = t_jsurface *(*)(t_object *, t_rect *, double);
    // Without this method the picture stays null and its size 0, which prefRect turns into a 0 by
    // 0 box.
    if (method m = object_getmethod(view, S("getzoomedimage"))) {
        t_rect whole{0, 0, 0, 0};
        x->image = reinterpret_cast<ZoomedImageFn>(m)(view, &whole, zoom);
    }
    if (x->image) {
        x->imagewidth = jgraphics_image_surface_get_width(x->image);
        x->imageheight = jgraphics_image_surface_get_height(x->image);
    }
    double span[4] = {0, 0, 0, 0};
    // With fewer than four values the span stays zero, and visibleRectForZoomBox then refuses to
    // work with it.
    if (object_attr_getdouble_array(view, S("viewspan"), 4, span) == 4)
        x->viewspan = {span[0], span[1], span[2], span[3]};
    return old;
}

void giveImage(t_navigatepalette *x, t_jsurface *old)
{
    // The box must get the new picture before the old one is destroyed, or it would be left
    // pointing at a dead surface. A null picture is passed on as well.
    if (x->imagebox)
        object_method(target(x->imagebox), S("surfacebuffer"), x->image);
    if (old)
        jgraphics_surface_destroy(old);
}

void setBoxRect(t_object *box, double w, double h)
{
    if (!box)
        return;
    const double r[4] = {kMargin, kMargin, w, h};
    object_attr_setdouble_array(box, S("patching_rect"), 4, r);
}

// The zoom box shows which part of the view's canvas is visible.
void updateZoomer(t_navigatepalette *x, t_object *view)
{
    if (!x->zoombox || !view)
        return;
    juce::Component *c = nullptr;
    // The view writes its component through the pointer. If it stays null, the cast gives null too
    // and the test below ends the update.
    object_method(view, S("patchercomponent"), &c);
    auto *canvas = dynamic_cast<kiv::PatcherComponent *>(c);
    auto *viewport = canvas ? canvas->getViewport() : nullptr;
    juce::Component *content = canvas ? canvas->getContentComponent() : nullptr;
    if (!viewport || !content)
        return;
    const double cw = content->getWidth(), ch = content->getHeight();
    // The content size is the divisor of the fractions below.
    if (cw <= 0 || ch <= 0)
        return;
    const double vx = viewport->getViewPositionX(), vy = viewport->getViewPositionY();
    const double vw = viewport->getViewWidth(), vh = viewport->getViewHeight();
    t_object *zoom = target(x->zoombox);
    t_atom av[4];
    // The zoom box works in fractions of the content: a 500 wide viewport at 1000 in content 2000
    // wide gives position 0.5 and width 0.25.
    atom_setfloat(av, vx / cw);
    atom_setfloat(av + 1, vy / ch);
    atom_setfloat(av + 2, vw / cw);
    atom_setfloat(av + 3, vh / ch);
    object_method_typed(zoom, S("list"), 4, av, nullptr);
    atom_setfloat(av, vw);
    atom_setfloat(av + 1, vh);
    object_method_typed(zoom, S("aspect"), 2, av, nullptr);
    // Filled in only while it has no positive value, so later scrolls and updates keep the first
    // fraction.
    if (!(object_attr_getfloat(zoom, S("normalwidth")) > 0))
        object_attr_setfloat(zoom, S("normalwidth"), vw / cw);
    if (!(object_attr_getfloat(zoom, S("normalheight")) > 0))
        object_attr_setfloat(zoom, S("normalheight"), vh / ch);
}

t_object *makePalette(t_navigatepalette *x, t_object *view)
{
    t_jsurface *old = setPatcherView(x, view);
    double pw = 0, ph = 0;
    kiv::navigator::prefRect(x->imagewidth, x->imageheight, &pw, &ph);
    // The patcher is the picture plus a margin on both sides: a 200 by 120 picture gives 230 by
    // 150.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @title navigator @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @boxfadetime 0 @toolbarid \"\"",
                                         0.0, 0.0, pw + 2 * kMargin, ph + 2 * kMargin, kPaletteColour.red,
                                         kPaletteColour.green, kPaletteColour.blue, kPaletteColour.alpha);
    if (!d) {
        if (old)
            jgraphics_surface_destroy(old);
        return nullptr;
    }
    t_atom a;
    atom_setobj(&a, d);
    x->patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, S("jpatcher"), 1, &a));
    // The dictionary is freed before the result is tested, so both outcomes release it.
    object_free(d);
    if (!x->patcher) {
        if (old)
            jgraphics_surface_destroy(old);
        return nullptr;
    }
    x->imagebox = newobject_sprintf(x->patcher, "@kivclass fpic @patching_rect %.6f %.6f %.6f %.6f @autofit 1",
                                    kMargin, kMargin, pw, ph);
    giveImage(x, old);
    x->zoombox = newobject_sprintf(x->patcher, "@kivclass zoomer @patching_rect %.6f %.6f %.6f %.6f @orderfront 1",
                                   kMargin, kMargin, pw, ph);
    // Runs before the client is attached below, so these first settings do not come back through
    // notifyM and need no `updating` flag.
    updateZoomer(x, view);
    if (x->zoombox)
        object_attach_byptr_register(x, target(x->zoombox), CLASS_BOX);
    return x->patcher;
}

// ---- the palette client's answers ----

void *setLong(t_atom *rv, t_atom_long v)
{
    if (rv)
        atom_setlong(rv, v);
    return nullptr;
}

void *clickactionM(t_navigatepalette *, symbol *, long, t_atom *, t_atom *rv) { return setLong(rv, -1); }

void *trackactionM(t_navigatepalette *, symbol *, long, t_atom *, t_atom *rv)
{
    if (rv)
        atom_setsym(rv, S("__track__"));
    return nullptr;
}

void *nothingM(t_navigatepalette *, symbol *, long, t_atom *, t_atom *) { return nullptr; }
void invisactionM(t_navigatepalette *) {}

void holderoptionsM(t_navigatepalette *, long *options)
{
    if (options)
        *options = 5;
}

void resizelimitsM(t_navigatepalette *, double *limits)
{
    if (!limits)
        return;
    limits[0] = 50;
    limits[1] = 50;
    limits[2] = 5000;
    limits[3] = 5000;
}

void resizeactionM(t_navigatepalette *x, symbol *, long ac, t_atom *av)
{
    if (ac < 2 || !av)
        return;
    // The message gives the outer size, so both margins come off: 430 by 330 stores 400 by 300.
    // prefRect then fits the picture into that without changing its proportions.
    kiv::navigator::setPreferredSize(atom_getfloat(av) - 2 * kMargin, atom_getfloat(av + 1) - 2 * kMargin);
    double pw = 0, ph = 0;
    kiv::navigator::prefRect(x->imagewidth, x->imageheight, &pw, &ph);
    setBoxRect(x->imagebox, pw, ph);
    setBoxRect(x->zoombox, pw, ph);
}

void *notifyM(t_navigatepalette *x, symbol *, symbol *msg, void *sender, void *data)
{
    // Passes only attribute changes sent by the zoom box's own object, outside an update and with
    // a view to move.
    if (x->updating || !x->zoombox || sender != target(x->zoombox) || msg != S("attr_modified") || !data || !x->view)
        return nullptr;
    if (static_cast<symbol *>(object_method(data, S("getname"))) != S("zoombox"))
        return nullptr;
    double z[4] = {0, 0, 0, 0};
    if (object_attr_getdouble_array(sender, S("zoombox"), 4, z) != 4)
        return nullptr;
    t_rect r{};
    // The fractions are turned into canvas coordinates with the span stored when the picture was
    // taken, not with one read now.
    if (!kiv::navigator::visibleRectForZoomBox(x->viewspan, z, &r))
        return nullptr;
    const double v[4] = {r.x, r.y, r.width, r.height};
    object_attr_setdouble_array(x->view, S("visiblecanvasrect"), 4, v);
    return nullptr;
}

void *newM(symbol *, long, t_atom *)
{
    auto *x = static_cast<t_navigatepalette *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    // Every field is set here so that freeM can run on an object whose palette was never finished.
    x->imagebox = x->patcher = x->zoombox = x->view = nullptr;
    x->viewspan = {0, 0, 0, 0};
    x->imagewidth = x->imageheight = 0;
    x->image = nullptr;
    x->updating = 0;
    return x;
}

// Detaches from the zoom box and destroys the picture. The patcher and its boxes are not freed
// here; startup hands the patcher to its caller.
void freeM(t_navigatepalette *x)
{
    if (x->zoombox)
        object_detach_byptr(x, target(x->zoombox));
    if (x->image)
        jgraphics_surface_destroy(x->image);
    x->image = nullptr;
}

void makeClass()
{
    t_class *c = class_new("navigatepalette", as_method(newM), as_method(freeM), sizeof(t_navigatepalette), nullptr,
                           A_GIMME, 0);
    // On failure s_class stays null and startup answers null from then on, since the once flag
    // does not run this again.
    if (!c)
        return;
    class_addmethod(c, as_method(clickactionM), "clickaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(clickactionM), "doubleclickaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(trackactionM), "trackaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(nothingM), "keyaction", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(nothingM), "caption", A_GIMMEBACK, 0);
    class_addmethod(c, as_method(invisactionM), "invisaction", A_CANT, 0);
    class_addmethod(c, as_method(holderoptionsM), "holderoptions", A_CANT, 0);
    class_addmethod(c, as_method(resizelimitsM), "resizelimits", A_CANT, 0);
    class_addmethod(c, as_method(resizeactionM), "resizeaction", A_GIMME, 0);
    class_addmethod(c, as_method(notifyM), "notify", A_CANT, 0);
    // Not registered in a namespace: only the view that starts it holds one.
    s_class = c;
}

} // namespace

namespace kiv::navigator {

void preferredSize(double *width, double *height)
{
    if (width)
        *width = s_prefWidth;
    if (height)
        *height = s_prefHeight;
}

void setPreferredSize(double width, double height)
{
    s_prefWidth = width;
    s_prefHeight = height;
}

// A wide picture takes the preferred width, a tall or square one the preferred height, and the
// other side follows. With 300 by 200 preferred, 800 by 400 becomes 300 by 150 and 400 by 800
// becomes 100 by 200. Without a preference 800 by 400 becomes 240 by 120. An empty picture gives 0
// by 0.
void prefRect(double w, double h, double *outWidth, double *outHeight)
{
    double pw = 0, ph = 0;
    if (w > 0 && h > 0) {
        if (s_prefWidth > 0) {
            if (w > h) {
                pw = s_prefWidth;
                ph = h * s_prefWidth / w;
            } else {
                ph = s_prefHeight;
                pw = w * s_prefHeight / h;
            }
        } else {
            ph = 120;
            pw = w * 120 / h;
        }
    }
    if (outWidth)
        *outWidth = pw;
    if (outHeight)
        *outHeight = ph;
}

bool visibleRectForZoomBox(const t_rect &span, const double z[4], t_rect *r)
{
    // The width is a divisor below; the negated test refuses NaN as well as 0.
    if (!r || !(span.width > 0))
        return false;
    r->x = span.x + z[0] * span.width;
    r->y = span.y + z[1] * span.height;
    r->width = z[2] * span.width;
    // The height follows from the width in the span's proportions and z[3] is not read. A span of
    // 2000 by 1000 with a zoom width of 0.25 gives 500 by 250.
    r->height = r->width * span.height / span.width;
    return true;
}

} // namespace kiv::navigator

extern "C" {

t_object *navigatepalette_startup(t_object **palette, t_object *view)
{
    // Cleared first so that each failing return leaves the caller with null.
    if (palette)
        *palette = nullptr;
    static std::once_flag once;
    std::call_once(once, makeClass);
    if (!s_class || !view)
        return nullptr;
    auto *x = static_cast<t_navigatepalette *>(newM(nullptr, 0, nullptr));
    if (!x)
        return nullptr;
    t_object *patcher = makePalette(x, view);
    if (!patcher) {
        // Runs freeM, which also destroys a picture taken before the patcher failed.
        object_free(x);
        return nullptr;
    }
    if (palette)
        *palette = &x->ob;
    return patcher;
}

void navigatepalette_update(t_object *palette, t_object *paletteview, t_object *view)
{
    t_navigatepalette *x = asPalette(palette);
    if (!x)
        return;
    t_jsurface *old = setPatcherView(x, view);
    double pw = 0, ph = 0;
    kiv::navigator::prefRect(x->imagewidth, x->imageheight, &pw, &ph);
    if (paletteview) {
        double r[4] = {0, 0, 0, 0};
        // Reads the present rectangle so that only the size changes and the window keeps its
        // position.
        object_attr_getdouble_array(paletteview, S("rect"), 4, r);
        r[2] = pw + 2 * kMargin;
        r[3] = ph + 2 * kMargin;
        object_attr_setdouble_array(paletteview, S("rect"), 4, r);
    }
    setBoxRect(x->imagebox, pw, ph);
    giveImage(x, old);
    setBoxRect(x->zoombox, pw, ph);
    // Without the flag, the fractions set here would return through notifyM and move the view
    // being shown. It must be cleared again, or the user's own moves would be ignored.
    x->updating = 1;
    updateZoomer(x, view);
    x->updating = 0;
}

} // extern "C"
