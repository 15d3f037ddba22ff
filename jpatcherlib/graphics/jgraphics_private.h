// The records behind the drawing interface's opaque types, shared by its files
// and by the GUI code that draws through it (box painting, look and feel).
#pragma once

#include <memory>
#include <vector>

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "kiv/jgraphics.h"

struct _jsurface {
    // First, so a surface can stand where the GUI image is expected.
    juce::Image image;
    juce::Graphics *graphics = nullptr;
    bool owns_graphics = false;
    double width = 0, height = 0;
    double device_offset_x = 0, device_offset_y = 0;
    int refcount = 1;
    t_symbol *cache_key = nullptr;
    juce::Image::BitmapData *locked = nullptr;
};

struct _jpattern {
    int refcount = 1;
    juce::AffineTransform matrix;
    int extend = 0;
    std::unique_ptr<juce::FillType> fill;
    // What the cached fill was built for.
    juce::AffineTransform fill_transform;
    double fill_alpha = -1;

    virtual ~_jpattern() = default;
    virtual int getType() const = 0;
    virtual juce::FillType buildFill(const juce::AffineTransform &transform) const = 0;
    const juce::FillType &getFillType(const juce::AffineTransform &transform, double alpha);
    void clearFillType() { fill.reset(); }
};

struct _jfont {
    int refcount = 1;
    juce::Font font;
};

struct _jtextlayout {
    juce::GlyphArrangement arrangement;
    double red = 0, green = 0, blue = 0, alpha = 1;
};

struct jgraphics_state {
    t_jsurface *surface = nullptr;
    juce::AffineTransform base_transform;
    juce::AffineTransform user_transform;
    juce::AffineTransform inverse_user_transform;
    juce::AffineTransform source_transform;
    double color_scale[4] = {1, 1, 1, 1};
    double color_offset[4] = {0, 0, 0, 0};
    int fill_rule = 0;
    int line_cap = 0;
    int line_join = 0;
    double line_width = 1.0;
    std::vector<float> dashes;
    double dash_offset = 0;
    _jfont font;
    t_jpattern *source = nullptr;
    juce::Colour color = juce::Colours::black;

    jgraphics_state() = default;
    jgraphics_state(const jgraphics_state &other);
    jgraphics_state &operator=(const jgraphics_state &) = delete;
    ~jgraphics_state();
};

struct _jgraphics {
    std::unique_ptr<jgraphics_state> state;
    juce::Path path;
    std::vector<std::unique_ptr<jgraphics_state>> saved;
    t_jsurface *target = nullptr;
    int64_t refcount = 1;
};

// ---- internal entry points (not exported to external objects) ----

// A context over a paint call's Graphics; base maps the caller's coordinates
// to the Graphics' pixels, width and height are the drawable size. Destroy it
// before the paint call returns.
t_jgraphics *jgraphics_create_internal(juce::Graphics &g, const juce::AffineTransform &base, double width,
                                       double height);
juce::AffineTransform jgraphics_get_user_to_screen_transform(t_jgraphics *g);
float jgraphics_scale_factor_from_transform(const juce::AffineTransform &t);
juce::Graphics &jgraphics_graphics(t_jgraphics *g);
void jgraphics_apply_source(t_jgraphics *g, double alpha);
void jgraphics_fill_preserve_with_alpha_internal(t_jgraphics *g, double alpha);
// Fills p, in user space, with the source, as appending it and filling would,
// without copying it into the context's path.
void jgraphics_fill_juce_path(t_jgraphics *g, const juce::Path &p);
// The outline a dashed stroke of src fills, all in src's space.
juce::Path jgraphics_dashed_outline(const juce::Path &src, const std::vector<float> &dashes, float offset,
                                    const juce::PathStrokeType &type);

// Gives a solid pattern held by one owner a new colour; false for any other.
bool jgraphics_pattern_recolor_if_private(t_jpattern *p, double r, double g, double b, double a);

juce::Colour juce_color_from_doubles(double r, double g, double b, double a);
juce::Colour juce_color_from_jrgba(const t_jrgba *c);
t_jrgba jrgba_from_juce_color(juce::Colour c);
juce::AffineTransform juce_matrix_from_matrix(const t_jmatrix *m);
void matrix_from_juce_matrix(const juce::AffineTransform &t, t_jmatrix *m);
void rect_from_juce_rectangle(const juce::Rectangle<int> *r, t_rect *out);
void juce_rectangle_from_rect(const t_rect *r, juce::Rectangle<int> *out);
juce::PathStrokeType::EndCapStyle juce_endcapstyle_from_linecap(int cap);
juce::PathStrokeType::JointStyle juce_jointstyle_from_linejoin(int join);
juce::Colour object_attr_juce_color(void *obj, t_symbol *name);

inline juce::Path *juce_path(t_jpath *p) { return reinterpret_cast<juce::Path *>(p); }
inline t_jpath *jpath_from_juce(juce::Path *p) { return reinterpret_cast<t_jpath *>(p); }
t_jpath *jgraphics_juce_path_from_path(t_jpath *p);

t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image);
// Reads a picture or drawing file of a folder in the path table; a file in a
// collective is read from a temporary copy, removed once read. who names the
// caller in what is posted. 0 read, 1 no such file, -1 failed.
int jgraphics_read_pathfile(const char *who, const char *filename, short path, juce::MemoryBlock &out);
juce::Image &jgraphics_image_from_surface(t_jsurface *s);
juce::Graphics &jgraphics_surface_graphics(t_jsurface *s);
void jgraphics_write_image_to_png(const juce::Image &image, const char *nativepath);
void jgraphics_write_image_to_jpeg(const juce::Image &image, const char *nativepath);
juce::Image::PixelFormat jgraphics_format_to_juce_pixelformat(int format);
// Frees the shared patterns and the referenced-surface cache at shut-down.
void jgraphics_shutdown();

t_jfont *jfont_create_from_juce_font(const juce::Font &font);
// Font names of the GUI layer (the preferences and the view set-up use them).
void jfont_copy_juce_default_fontname(char *buf, long size);
void jfont_copy_juce_fallback_fontname(char *buf, long size);
void jfont_set_juce_default_fontname(const char *name);
void jfont_set_juce_fallback_fontname(const char *name);
// With a null buffer: remembers the platform's sans-serif name (GUI start-up).
void jfont_copy_juce_platform_fontname(char *buf, long size);
// Text-rendering settings, kept and answered.
void jgraphics_setnativetextrendering(long flag);
long jgraphics_getnativetextrendering();
void jgraphics_setnativetextrenderingtotransparentimages(long flag);
long jgraphics_getnativetextrenderingtotransparentimages();
void jgraphics_setmaxcharheightforsubpixelantialiasing(float h);
float jgraphics_getmaxcharheightforsubpixelantialiasing();
// Text in a relocatable block, each byte one character (Latin-1), as UTF-8
// in a new block of its length plus one; the block given is freed. Null for
// a null block.
char **convert_utf8(char **handle);
// A font from the box's font name, size and "fontface".
t_jfont *jbox_createfont(t_object *box);
const juce::Font *jfont_get_juce_font(t_jfont *f);
// The size of "M": the font's height, and the width the typeface gives "M" at
// that height; nothing without a typeface.
void jfont_get_em_dimensions(t_jfont *f, double *width, double *height);
juce::Font jfont_make_juce_font(const char *name, bool italic, bool bold, double size);
juce::Typeface::Ptr jfont_typeface_for_name(const juce::String &name);

// The cached drawable of an SVG file found on the search path by name (not
// to be freed), or null.
void jsvg_load_drawable(t_symbol *name, juce::Drawable **out);
void jsvg_shutdown();
