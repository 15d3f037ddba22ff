// "fpic": a box showing a picture from a file, a surface or embedded bytes.
// Pictures read from files are kept for the process, so many boxes showing
// one file read and parse it once.
#include "kiv/fpic.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <strings.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/files/searchpath_internal.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/toolboxes/toolboxes_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherview.h"
#include "kiv/jsvg.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// Draws one picture inside a patcher box, at its own size or fitted to the box. A picture comes
// from a file name, a list of bytes or a surface handed over, and each source ends in setShown,
// which swaps the picture and asks for a redraw. Pictures from files belong to a process-wide
// cache and are only borrowed, while those made from bytes or surfaces belong to the box and are
// released with it. The paint method reads whatever was set last.
symbol *S(const char *s) { return gensym(s); }

// A picture: a raster surface or an SVG drawing, never both.
struct Picture {
    t_jsurface *surface = nullptr;
    t_jsvg_drawing *drawing = nullptr;
    bool empty() const { return !surface && !drawing; }
    // Ends with both pointers null, so a second call does nothing. Copies of a Picture share the
    // same pointers, so only the one owner may call this.
    void release()
    {
        if (surface)
            jgraphics_surface_destroy(surface);
        if (drawing)
            jsvg_destroy(drawing);
        surface = nullptr;
        drawing = nullptr;
    }
    // Gives the surface's pixel size or the drawing's own size, and 0 by 0 for an empty picture;
    // paintM draws nothing at that size.
    void size(double &w, double &h) const
    {
        w = h = 0;
        if (surface) {
            w = jgraphics_image_surface_get_width(surface);
            h = jgraphics_image_surface_get_height(surface);
        } else if (drawing) {
            jsvg_get_size(drawing, &w, &h);
        }
    }
};

// Pictures of files by name, kept for the process; a missing file is looked
// for again only once the search path has changed.
std::map<symbol *, Picture> &fileCache()
{
    // Never destroyed: the pictures stay reachable to the end, not freed
    // after the drawing code has gone.
    static auto *cache = new std::map<symbol *, Picture>;
    return *cache;
}
std::map<symbol *, unsigned long> &missing()
{
    static std::map<symbol *, unsigned long> names;
    return names;
}

bool hasSuffix(const char *name, const char *suffix)
{
    const size_t n = std::strlen(name), s = std::strlen(suffix);
    return n >= s && strncasecmp(name + n - s, suffix, s) == 0;
}

// Returns a copy that shares its pointers with the cache, so the caller must not release it. The
// name must not be null.
Picture fromFile(symbol *name)
{
    auto &cache = fileCache();
    if (auto it = cache.find(name); it != cache.end())
        return it->second;
    // Read before the lookup: should the search path change meanwhile, the miss is stored under
    // the older number and the file is looked for again next time.
    const unsigned long generation = kiv::searchpath::generation();
    if (auto it = missing().find(name); it != missing().end() && it->second == generation)
        return {};
    Picture p;
    char file[MAX_PATH_CHARS];
    const size_t len = std::strlen(name->name);
    // Names holding a folder step or that do not fit are not looked up.
    const bool plain = !std::strchr(name->name, '/') && std::strcmp(name->name, "..") != 0 &&
                       std::strcmp(name->name, ".") != 0;
    if (len > 0 && len < sizeof file && plain) {
        std::memcpy(file, name->name, len + 1);
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended(file, &path, &type, nullptr, 0) == 0) {
            if (hasSuffix(file, ".svg"))
                p.drawing = jsvg_create_from_file(file, path);
            else
                p.surface = jgraphics_image_surface_create_from_file(file, path);
        }
    }
    // A file that was found but gave no picture counts as missing too, and is tried again once the
    // generation differs.
    if (p.empty())
        missing()[name] = generation;
    else
        cache[name] = p;
    return p;
}

// Tells the kind from the content: if the first byte after white space is '<' the bytes are parsed
// as SVG, otherwise they are read as an image file. No bytes give an empty picture.
Picture fromBytes(const std::vector<unsigned char> &bytes)
{
    Picture p;
    if (bytes.empty())
        return p;
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    if (i < bytes.size() && bytes[i] == '<') {
        std::string text(bytes.begin(), bytes.end());
        // The parser takes a C string, which would end at a zero byte; text holding one is refused
        // rather than cut short.
        if (text.find('\0') == std::string::npos)
            p.drawing = jsvg_create_from_xmlstring(text.c_str());
    } else {
        p.surface = jgraphics_image_surface_create_from_filedata(bytes.data(), (unsigned long)bytes.size());
    }
    return p;
}

struct t_fpic {
    t_jbox b;
    symbol *pic;
    char autofit;
    char embed;
    Picture shown;  // what is drawn
    bool ownsShown; // from data or a surface handed over: this box's own
    std::vector<unsigned char> *data;
};

t_class *s_class = nullptr;

// The old picture is released under the old ownsShown, so the flag may change only afterwards.
// Releasing a cached picture would leave the cache and other boxes with dangling pointers.
void setShown(t_fpic *x, Picture p, bool owns)
{
    if (x->ownsShown)
        x->shown.release();
    x->shown = p;
    x->ownsShown = owns;
    kiv::toolboxes::redraw(&x->b);
}

// A value that is not a symbol counts as an empty name. A name replaces the embedded bytes; an
// empty name clears the picture only when there are no bytes, so a picture from "data" survives an
// empty "pic".
t_atom_long picSet(t_fpic *x, void *, long ac, t_atom *av)
{
    symbol *name = ac > 0 && av && atom_gettype(av) == A_SYM ? atom_getsym(av) : S("");
    x->pic = name ? name : S("");
    if (*x->pic->name) {
        x->data->clear();
        setShown(x, fromFile(x->pic), false);
    } else if (x->data->empty()) {
        setShown(x, Picture{}, false);
    }
    return 0;
}

t_atom_long dataGet(t_fpic *x, void *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return -1;
    const long n = long(x->data->size());
    if (n == 0) {
        *ac = 0;
        return 0;
    }
    char alloc = 0;
    if (atom_alloc_array(n, ac, av, &alloc) != KERNEL_ERR_NONE || !*av)
        return -1;
    for (long i = 0; i < n; ++i)
        atom_setlong(*av + i, (*x->data)[size_t(i)]);
    return 0;
}

// Bytes as numbers 0 to 255; anything else makes the data unreadable.
t_atom_long dataSet(t_fpic *x, void *, long ac, t_atom *av)
{
    // Collected apart, so one bad atom drops the whole list: 12 300 7 leaves no bytes and clears
    // the picture, instead of keeping the 12.
    std::vector<unsigned char> bytes;
    bytes.reserve(size_t(std::max(0L, ac)));
    for (long i = 0; av && i < ac; ++i) {
        if (atom_gettype(av + i) != A_LONG || atom_getlong(av + i) < 0 || atom_getlong(av + i) > 255) {
            bytes.clear();
            break;
        }
        bytes.push_back((unsigned char)atom_getlong(av + i));
    }
    *x->data = bytes;
    if (!bytes.empty())
        x->pic = S("");
    setShown(x, fromBytes(bytes), true);
    return 0;
}

// A surface handed over: a copy is drawn until the next one.
void surfacebufferM(t_fpic *x, t_jsurface *s)
{
    Picture p;
    if (s) {
        const int w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
        if (w > 0 && h > 0)
            if ((p.surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h)))
                if (t_jgraphics *g = jgraphics_create(p.surface)) {
                    jgraphics_image_surface_draw(g, s, t_rect{0, 0, double(w), double(h)},
                                                 t_rect{0, 0, double(w), double(h)});
                    jgraphics_destroy(g);
                }
    }
    setShown(x, p, true);
}

void paintM(t_fpic *x, t_object *view)
{
    t_jgraphics *g = view ? patcherview_get_jgraphics(view) : nullptr;
    if (!g || x->shown.empty())
        return;
    const t_rect r = kiv::toolboxes::boxRect(&x->b, view);
    double w = 0, h = 0;
    x->shown.size(w, h);
    if (!(w > 0) || !(h > 0))
        return;
    double scale = 1, ox = 0, oy = 0;
    // The smaller ratio keeps the whole picture inside with its proportions: 200 by 50 in a box of
    // 100 by 100 gives scale 0.5, ox 0 and oy (100 - 25) / 2 = 37.5. Without autofit it is drawn
    // at its own size from the top left corner.
    if (x->autofit) {
        scale = std::min(r.width / w, r.height / h);
        if (!(scale > 0))
            return;
        ox = (r.width - w * scale) / 2;
        oy = (r.height - h * scale) / 2;
    }
    if (x->shown.surface) {
        jgraphics_image_surface_draw(g, x->shown.surface, t_rect{0, 0, w, h}, t_rect{ox, oy, w * scale, h * scale});
        return;
    }
    jgraphics_save(g);
    jgraphics_translate(g, ox, oy);
    jgraphics_scale(g, scale, scale);
    jsvg_render(x->shown.drawing, g);
    jgraphics_restore(g);
}

void *fpicNew(symbol *, long argc, t_atom *argv)
{
    t_object *d = nullptr;
    auto *x = kiv::toolboxes::newBox<t_fpic>(s_class, JBOX_NODRAWBOX, argc, argv, &d);
    if (!x)
        return nullptr;
    x->pic = S("");
    x->autofit = 0;
    x->embed = 0;
    // Builds the Picture in place in the box's memory. This and the fields around it must be ready
    // before attr_dictionary_process, which can run picSet or dataSet.
    new (&x->shown) Picture();
    x->ownsShown = false;
    x->data = new std::vector<unsigned char>();
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void fpicFree(t_fpic *x)
{
    jbox_free(&x->b);
    // A cached picture stays, as other boxes may be showing it; only an owned one goes.
    if (x->ownsShown)
        x->shown.release();
    delete x->data;
    x->data = nullptr;
}

void makeClass()
{
    t_class *c = class_new("fpic", as_method(fpicNew), as_method(fpicFree), sizeof(t_fpic), nullptr, A_GIMME, 0);
    if (!c)
        return;
    c->c_flags |= class_flag_dictionary_args;
    jbox_initclass(c, 0);
    kiv::toolboxes::attrAttr(c, "patching_rect", "default", "float64", "0. 0. 100. 100.");
    // With no getter given, "pic" is read straight from the field at its offset, while setting
    // goes through picSet so that the picture follows the name.
    if (t_object *a = attr_offset_new("pic", S("symbol"), 0, nullptr, as_method(picSet), offsetof(t_fpic, pic))) {
        class_addattr(c, a);
        kiv::toolboxes::attrAttr(c, "pic", "save", "long", "1");
        kiv::toolboxes::attrAttr(c, "pic", "style", "symbol", "file");
    }
    kiv::toolboxes::addChar(c, "autofit", offsetof(t_fpic, autofit), "0", "Autofit");
    kiv::toolboxes::addChar(c, "embed", offsetof(t_fpic, embed), "0", "Embed Image");
    if (t_object *a = attribute_new("data", S("atom"), 0, as_method(dataGet), as_method(dataSet)))
        class_addattr(c, a);
    class_addmethod(c, as_method(surfacebufferM), "surfacebuffer", A_CANT, 0);
    class_addmethod(c, as_method(paintM), "paint", A_CANT, 0);
    s_class = kiv::toolboxes::registerBox(c);
}

} // namespace

extern "C" {

void fpic_initclass(void)
{
    static std::once_flag once;
    std::call_once(once, makeClass);
}

long fpic_provides(symbol *classname) { return classname && classname == gensym("fpic") ? 1 : 0; }

// Reports the picture's natural size, not the box's. A null or foreign object, or a box with no
// picture, gives 0 by 0, and either output may be null.
void fpic_getsize(t_object *box, double *width, double *height)
{
    double w = 0, h = 0;
    if (box && s_class && object_class(box) == s_class)
        reinterpret_cast<t_fpic *>(box)->shown.size(w, h);
    if (width)
        *width = w;
    if (height)
        *height = h;
}

} // extern "C"
