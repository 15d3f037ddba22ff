// Cached offscreen layers of boxes. A layer belongs to one box component
// (one box in one view); the box components keep them by name and the view
// finds the component for the exported functions below.
#include "kiv/jboxlayer.h"

#include <algorithm>
#include <cmath>

#include "core/kernel/objsys_internal.h"
#include "kiv/jpatcherview.h"
#include "kiv/jbox.h"
#include "kiv/jpatcheraccess.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "jpatcherlib/canvas/boxlayer_internal.h"

using kiv::objsys::as_method;

namespace {

// Null until boxlayer_initclass has registered the class; boxlayer_new answers null before that.
t_class *s_boxlayerClass = nullptr;

t_boxlayer *boxlayer_new(t_symbol *name)
{
    if (!s_boxlayerClass)
        return nullptr;
    auto *x = static_cast<t_boxlayer *>(object_alloc(s_boxlayerClass));
    if (!x)
        return nullptr;
    x->name = name;
    x->width = x->height = 0;
    x->zoom = x->renderzoom = 0;
    x->surface = nullptr;
    x->context = nullptr;
    // Starts invalid so that the first boxlayer_start makes an image.
    x->invalid = 1;
    return x;
}

void boxlayer_free(t_boxlayer *x)
{
    // The context draws into the surface, so it goes first.
    if (x->context)
        jgraphics_destroy(x->context);
    if (x->surface)
        jgraphics_surface_destroy(x->surface);
    x->context = nullptr;
    x->surface = nullptr;
}

void boxlayer_invalidate(t_boxlayer *x) { x->invalid = 1; }

t_symbol *s_getboxlayer, *s_invalidateboxlayer, *s_invalidateallboxlayers, *s_removeboxlayer,
    *s_getdevicescalefactor;

void internSymbols()
{
    // The first symbol doubles as the flag that all five have been set.
    if (s_getboxlayer)
        return;
    s_getboxlayer = gensym("getboxlayer");
    s_invalidateboxlayer = gensym("invalidateboxlayer");
    s_invalidateallboxlayers = gensym("invalidateallboxlayers");
    s_removeboxlayer = gensym("removeboxlayer");
    s_getdevicescalefactor = gensym("getdevicescalefactor");
}

// The views' answers are longs carried in the pointer.
t_atom_long asLong(void *answer) { return static_cast<t_atom_long>(reinterpret_cast<intptr_t>(answer)); }

// Sends a layer message to one view, or, without one, to every view of the
// box's patcher in turn; the last answer counts (-1 when nobody answered).
t_atom_long eachView(t_object *box, t_object *view, t_symbol *name, bool remove)
{
    internSymbols();
    auto sendOne = [&](t_object *v) -> t_atom_long {
        // Removal takes precedence and passes the name on even when it is null; otherwise a null
        // name means all layers of the box.
        if (remove)
            return asLong(object_method(v, s_removeboxlayer, box, name));
        if (name)
            return asLong(object_method(v, s_invalidateboxlayer, box, name));
        return asLong(object_method(v, s_invalidateallboxlayers, box));
    };
    if (view)
        return sendOne(view);
    // A box without a patcher, or a patcher without views, leaves this at -1.
    t_atom_long answer = -1;
    t_object *patcher = jbox_get_patcher(box);
    for (t_object *v = patcher ? jpatcher_get_firstview(patcher) : nullptr; v; v = patcherview_get_nextview(v))
        answer = sendOne(v);
    return answer;
}

} // namespace

double boxlayer_devicescale(t_object *view)
{
    internSymbols();
    double scale = 1.0;
    if (object_getmethod(view, s_getdevicescalefactor))
        object_method(view, s_getdevicescalefactor, &scale);
    // Zero, negative, infinite or NaN scales would spoil the pixel sizes computed from them, so
    // they fall back to 1.
    return scale > 0 && std::isfinite(scale) ? scale : 1.0;
}

// Answers a context to draw the image into, or null when the cached image still fits or no surface
// could be made. A non-null answer has to be followed by boxlayer_end, after which boxlayer_paint
// can use the finished image.
t_jgraphics *boxlayer_start(t_boxlayer *layer, t_object *box, t_object *view, double width, double height,
                            double scale)
{
    if (width == 0 || height == 0) {
        t_rect r{};
        jbox_get_rect_for_view(box, view, &r);
        if (width == 0)
            width = r.width;
        if (height == 0)
            height = r.height;
    }
    // Stored even when the cached image is kept: going from zoom 5 to 8 leaves renderzoom at 4 and
    // the pixel size unchanged, yet boxlayer_paint needs the current zoom to choose its path.
    layer->zoom = patcherview_get_zoomfactor(view);
    layer->renderzoom = std::min(layer->zoom, 4.0);
    // A width of 33 at zoom 1.5 and scale 1 gives 49.5, cut to 49. The comparison with the
    // surface's size below depends on whole numbers.
    const double pw = std::trunc(layer->renderzoom * width * scale);
    const double ph = std::trunc(height * layer->renderzoom * scale);
    if (!layer->invalid) {
        if (layer->surface && jgraphics_image_surface_get_width(layer->surface) == pw &&
            jgraphics_image_surface_get_height(layer->surface) == ph)
            return nullptr;
        // Stays set if no surface can be made below, so the next start tries again.
        layer->invalid = 1;
    }
    if (layer->context) {
        // A start without an end: the old context drew into the surface going now.
        jgraphics_destroy(layer->context);
        layer->context = nullptr;
    }
    if (layer->surface)
        jgraphics_surface_destroy(layer->surface);
    layer->surface = nullptr;
    // Too small, or absurdly large, gives no surface and nothing cached.
    if (pw >= 1 && ph >= 1 && pw <= 32768 && ph <= 32768)
        layer->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, int(pw), int(ph));
    if (!layer->surface)
        return nullptr;
    layer->width = width;
    layer->height = height;
    layer->invalid = 0;
    // The context is zoomed by the same factor as the pixel size, so the box draws in canvas
    // units.
    layer->context = jgraphics_create_zoomed(layer->surface, layer->renderzoom * scale);
    return layer->context;
}

// Closes the context opened by boxlayer_start and keeps the surface for painting; -1 means that no
// start was pending.
long boxlayer_end(t_boxlayer *layer)
{
    if (!layer->context)
        return -1;
    jgraphics_destroy(layer->context);
    layer->context = nullptr;
    return 0;
}

long boxlayer_paint(t_boxlayer *layer, t_jgraphics *g, double x, double y, double scale)
{
    if (!layer->surface || !g)
        return -1;
    // Image pixels match the view's only when the zoom was not capped and the device scale is 1;
    // then the image is drawn without scaling. The second translate undoes the first, so g keeps
    // its origin.
    if (layer->renderzoom == layer->zoom && scale == 1.0) {
        jgraphics_translate(g, x, y);
        jgraphics_image_surface_draw_fast(g, layer->surface);
        jgraphics_translate(g, -x, -y);
    } else {
        // src is in image pixels and dst in canvas units: a layer 50 wide at zoom 8 and scale 2
        // has f = 8, so 400 pixels are drawn into 50 units.
        const double f = scale * layer->renderzoom;
        t_rect src{0, 0, layer->width * f, layer->height * f};
        t_rect dst{x, y, layer->width, layer->height};
        jgraphics_image_surface_draw(g, layer->surface, src, dst);
    }
    return 0;
}

t_boxlayer *boxlayer_make(t_symbol *name)
{
    // object_new looks the class up by name, so it has to be registered first.
    boxlayer_initclass();
    return static_cast<t_boxlayer *>(object_new(CLASS_NOBOX, gensym("boxlayer"), name));
}

extern "C" {

void boxlayer_initclass(void)
{
    if (s_boxlayerClass)
        return;
    t_class *c = class_new("boxlayer", as_method(boxlayer_new), as_method(boxlayer_free), sizeof(t_boxlayer),
                           nullptr, A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, as_method(boxlayer_invalidate), "invalidate", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    // Set last, so a failed class_new is tried again on the next call.
    s_boxlayerClass = c;
}

t_object *jbox_get_layer(t_object *box, t_object *view, t_symbol *name)
{
    if (!box || !view || !name)
        return nullptr;
    internSymbols();
    return static_cast<t_object *>(object_method(view, s_getboxlayer, box, name));
}

t_jgraphics *jbox_start_layer(t_object *box, t_object *view, t_symbol *name, double width, double height)
{
    if (!box || !view || !name)
        return nullptr;
    auto *layer = reinterpret_cast<t_boxlayer *>(jbox_get_layer(box, view, name));
    if (!layer)
        return nullptr;
    return boxlayer_start(layer, box, view, width, height, boxlayer_devicescale(view));
}

t_atom_long jbox_end_layer(t_object *box, t_object *view, t_symbol *name)
{
    if (!box || !view || !name)
        return -1;
    auto *layer = reinterpret_cast<t_boxlayer *>(jbox_get_layer(box, view, name));
    return layer ? boxlayer_end(layer) : -1;
}

t_atom_long jbox_paint_layer(t_object *box, t_object *view, t_symbol *name, double x, double y)
{
    if (!box || !view || !name)
        return -1;
    auto *layer = reinterpret_cast<t_boxlayer *>(jbox_get_layer(box, view, name));
    if (!layer || !layer->surface)
        return -1;
    return boxlayer_paint(layer, patcherview_get_jgraphics(view), x, y, boxlayer_devicescale(view));
}

t_atom_long jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *name)
{
    if (!box)
        return -1;
    // view and name may both be null, which means each view of the patcher and all layers of the
    // box.
    return eachView(box, view, name, false);
}

t_atom_long jbox_remove_layer(t_object *box, t_object *view, t_symbol *name)
{
    if (!box)
        return -1;
    return eachView(box, view, name, true);
}

} // extern "C"
