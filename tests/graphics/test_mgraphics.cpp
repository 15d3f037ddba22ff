// Drawing by message: sizes, relative coordinates, autofill, the dispatcher's
// errors, answers as atom arrays, image and SVG arguments, companions.
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/graphics/jgraphics_private.h"
#include "jpatcherlib/graphics/mgraphics_private.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/obex.h"
#include "kiv/sysmem.h"
#include "kiv/mgraphics.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/symbol.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

// Drives an mgraphics object the way a script would, by sending named messages with atom lists,
// and checks the pixels, the answers and the posted errors. One helper builds argument lists; the
// other owns an object, sends messages, sets attributes and turns answers into plain vectors.
// Pixels come from the surface of the object, which starts transparent, so alpha 0 means nothing
// was drawn. Errors go to the console, so a capture has to exist before the message that provokes
// them. The later tests add companion objects: image holders, SVG drawings, patterns and paths.
struct Atoms {
    std::vector<t_atom> v;
    Atoms(std::initializer_list<double> values)
    {
        for (double d : values) {
            t_atom a;
            atom_setfloat(&a, d);
            v.push_back(a);
        }
    }
    // Returning a reference lets calls be chained on a temporary, as in Atoms{}.sym("round"). The
    // result has to be copied within the same statement, as the by-value parameters below do,
    // because the temporary ends there.
    Atoms &sym(const char *s)
    {
        t_atom a;
        atom_setsym(&a, gensym(s));
        v.push_back(a);
        return *this;
    }
    Atoms &obj(void *o)
    {
        t_atom a;
        atom_setobj(&a, o);
        v.push_back(a);
        return *this;
    }
};

// Owns the object and frees it in the destructor, so an MG must not be copied: both copies would
// free the same object.
struct MG {
    t_object *x = nullptr;
    explicit MG(Atoms args = {})
    {
        // The comma expression runs obex_init once for the process, while the class initialiser
        // runs for each MG and has to bear repetition.
        static const bool ready = (obex_init(), true);
        (void)ready;
        mgraphics_initclass();
        x = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("mgraphics"), long(args.v.size()),
                                                     args.v.data()));
    }
    ~MG() { object_free(x); }
    void send(const char *msg, Atoms a = {}) { object_method_typed(x, gensym(msg), long(a.v.size()), a.v.data(), nullptr); }
    void set(const char *attr, Atoms a) { object_attr_setvalueof(x, gensym(attr), long(a.v.size()), a.v.data()); }
    // A list answer becomes its numbers, an integer becomes one number, and an answer of another
    // type gives an empty vector. If the method leaves rv alone, the preset 0 comes back as one
    // element.
    std::vector<double> ask(const char *msg, Atoms a = {})
    {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(x, gensym(msg), long(a.v.size()), a.v.data(), &rv);
        std::vector<double> out;
        if (atom_gettype(&rv) == A_OBJ) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(static_cast<t_atomarray *>(atom_getobj(&rv)), &ac, &av);
            // The numbers are copied out before the array object that holds them is freed; freeing
            // it is the task of the asker.
            for (long i = 0; i < ac; ++i)
                out.push_back(atom_getfloat(av + i));
            object_free(atom_getobj(&rv));
        } else if (atom_gettype(&rv) == A_LONG) {
            out.push_back(double(atom_getlong(&rv)));
        }
        return out;
    }
    std::string askSym(const char *msg)
    {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(x, gensym(msg), 0, nullptr, &rv);
        // An answer that is not a symbol becomes an empty string, so a comparison fails plainly
        // instead of reading a bad pointer.
        return atom_gettype(&rv) == A_SYM ? atom_getsym(&rv)->name : "";
    }
    t_jsurface *surface() { return static_cast<t_jsurface *>(object_method(x, gensym("get_surface_private"))); }
    // Needs an object that has a surface; for one without, surface() is null and this must not be
    // called.
    juce::Colour at(int px, int py) { return surface()->image.getPixelAt(px, py); }
    std::vector<long> size()
    {
        long ac = 0;
        t_atom *av = nullptr;
        // Starting from a null pointer makes the getter allocate the atoms, which are then freed
        // here.
        object_attr_getvalueof(x, gensym("size"), &ac, &av);
        std::vector<long> out;
        for (long i = 0; i < ac; ++i)
            out.push_back(long(atom_getlong(av + i)));
        sysmem_freeptr(av);
        return out;
    }
};

// The alpha test matters because untouched pixels are transparent; the loose limits allow for
// blending.
bool red(juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 50 && c.getAlpha() > 200; }

TEST(Mgraphics, CreationSizes)
{
    // No argument gives 64 by 64, a single one gives a square, and sides below 1 are raised to 1.
    struct Case {
        Atoms args;
        int w, h;
    } cases[] = {{{}, 64, 64}, {{0, -5}, 1, 1}, {{100}, 100, 100}, {{30, 20}, 30, 20}};
    for (auto &c : cases) {
        MG m(c.args);
        ASSERT_NE(m.x, nullptr);
        ASSERT_NE(m.surface(), nullptr);
        EXPECT_EQ(jgraphics_image_surface_get_width(m.surface()), c.w);
        EXPECT_EQ(jgraphics_image_surface_get_height(m.surface()), c.h);
        EXPECT_EQ(m.size(), (std::vector<long>{c.w, c.h}));
    }
    // Beyond the image limit (and past what an int holds): no surface, no context.
    for (double side : {16385.0, 4294967297.0}) {
        MG big({side, 10});
        EXPECT_EQ(big.surface(), nullptr) << side;
        kivtest::PostCapture cap;
        big.send("paint");
        // Exactly one line is posted: creation came before the capture, and the failed drawing
        // reports once.
        EXPECT_EQ(cap.texts(), (std::vector<std::string>{"mgraphics: no jgraphics context"}));
    }

    // Made for a box: no surface, no context, no size; drawing says so.
    t_object *box = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("mgraphics_path"), 0, nullptr));
    MG forBox(Atoms{}.obj(box));
    EXPECT_EQ(forBox.surface(), nullptr);
    EXPECT_EQ(forBox.size(), (std::vector<long>{0, 0}));
    kivtest::PostCapture cap;
    forBox.send("line_to", {1, 2});
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"mgraphics: no jgraphics context"}));
    // The mgraphics object lives until the end of the test and is therefore freed after the object
    // it was made for.
    object_free(box);
}

TEST(Mgraphics, RelativeCoordinates)
{
    MG m({200, 100});
    // The flag affects how numbers are read and answered, not the stored path. The test sets
    // points in relative mode and switches back to see their pixels.
    m.set("relative_coords", {1});
    m.send("move_to", {0, 0});
    m.set("relative_coords", {0});
    // The relative origin is the centre, and one unit is half the height, here 50 pixels, on both
    // axes.
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{100, 50}));
    m.set("relative_coords", {1});
    m.send("line_to", {2, 1});
    m.set("relative_coords", {0});
    // x = 100 + 2 * 50 = 200 and y = 50 - 1 * 50 = 0: the y axis points up in relative mode.
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{200, 0}));

    m.send("move_to", {100, 50});
    m.set("relative_coords", {1});
    m.send("rel_line_to", {0.5, 0.5});
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{0.5, 0.5})) << "answered back in relative terms";
    m.set("relative_coords", {0});
    // A relative step scales by 50 and turns y around without adding the centre: 100 + 25 and 50 -
    // 25.
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{125, 25}));

    m.set("relative_coords", {1});
    m.send("translate", {0, 0.5});
    m.set("relative_coords", {0});
    // A translation keeps the sign of y, unlike the line above: 0.5 * 50 moves the origin down by
    // 25.
    EXPECT_EQ(m.ask("get_matrix"), (std::vector<double>{1, 0, 0, 1, 0, 25})) << "origin 25 px down";
    // Without this reset the rectangle below would be shifted by 25 pixels and miss the top rows.
    m.send("identity_matrix");

    // The rectangle -2 1 4 2 covers the whole surface.
    m.set("relative_coords", {1});
    m.send("new_path");
    m.send("set_source_rgb", {1, 0, 0});
    // Left is 100 - 2 * 50 = 0, top is 50 - 50 = 0, and the size is 4 * 50 by 2 * 50, which is 200
    // by 100.
    m.send("rectangle", {-2, 1, 4, 2});
    m.send("fill");
    for (auto [px, py] : {std::pair{0, 0}, {199, 0}, {0, 99}, {199, 99}, {100, 50}})
        EXPECT_TRUE(red(m.at(px, py))) << px << "," << py;

    // A zero width still maps x as W/2 + x * H/2 (no 0/0) and back again.
    m.set("size", {0, 100});
    m.send("move_to", {0.5, 0});
    m.send("line_to", {0.5, -1});
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{0.5, -1}));
    m.set("relative_coords", {0});
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{25, 100}));
    m.send("stroke");
}

TEST(Mgraphics, AutofillOnlyForClosedShapes)
{
    struct Case {
        const char *msg;
        Atoms args;
        bool fills;
    } cases[] = {
        {"rectangle", {10, 10, 20, 20}, true},
        {"rectangle_rounded", {10, 10, 20, 20, 4, 4}, true},
        {"ellipse", {10, 10, 20, 20}, true},
        {"arc", {20, 20, 10, 0, 6.28}, false},
        {"move_to", {20, 20}, false},
    };
    for (auto &c : cases) {
        MG m({40, 40});
        // Autofill is set before the shape because the fill happens as the shape message arrives;
        // no fill message follows.
        m.set("autofill", {1});
        m.send("set_source_rgb", {1, 0, 0});
        m.send(c.msg, c.args);
        // The pixel tested is the middle of the shapes, and also of the nearly full circle made by
        // arc. It stays clear for arc, so its outline alone is not filled.
        EXPECT_EQ(red(m.at(20, 20)), c.fills) << c.msg;
    }
}

TEST(Mgraphics, DispatcherErrorsAndOddNumbers)
{
    MG m({40, 40});
    kivtest::PostCapture cap;
    m.send("set_source_rgb", {1, 0, 0});
    // The radius and centre are there but the end angle is missing, so the call is refused as a
    // whole.
    m.send("arc", {20, 20, 10, 0});
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"mgraphics: not enough arguments for arc"}));
    m.send("stroke");
    // (30, 20) is where this arc would begin: centre 20 plus radius 10 at angle 0.
    EXPECT_EQ(m.at(30, 20).getAlpha(), 0) << "arc added nothing";

    // A selector reaching the dispatcher without a record of its own.
    cap.clear();
    // The method stored for line_to is the common entry point, which tells messages apart by the
    // symbol it is handed. Calling it directly allows a name that a normal send could not deliver.
    method dispatch = object_method_direct_getmethod(m.x, gensym("line_to"));
    ASSERT_NE(dispatch, nullptr);
    reinterpret_cast<void (*)(t_object *, t_symbol *, long, t_atom *)>(dispatch)(m.x, gensym("frobnicate"), 0,
                                                                                nullptr);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"mgraphics: frobnicate is an unrecognized method"}));

    // Infinite, NaN and tiny values draw as 0.
    const double inf = std::numeric_limits<double>::infinity();
    m.send("move_to", {inf, std::nan("")});
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{0, 0}));
    // 1e-310 is below the smallest normal double, about 2.2e-308, and becomes 0; the ordinary 5
    // beside it is kept.
    m.send("move_to", {1e-310, 5});
    EXPECT_EQ(m.ask("get_current_point"), (std::vector<double>{0, 5}));

    // Cap and join names: anything else is the first.
    m.send("set_line_cap", Atoms{}.sym("round"));
    EXPECT_EQ(m.askSym("get_line_cap"), "round");
    // The cap was round just before, so the answer butt shows that an unknown name resets it and
    // does not merely leave it.
    m.send("set_line_cap", Atoms{}.sym("pointy"));
    EXPECT_EQ(m.askSym("get_line_cap"), "butt");
    m.send("set_line_join", Atoms{}.sym("bevel"));
    EXPECT_EQ(m.askSym("get_line_join"), "bevel");

    // Line widths are lengths; the answer is in pixels.
    m.set("relative_coords", {1});
    m.send("set_line_width", {0.5});
    // Half the height is 20, so 0.5 gives 10 pixels. The answer is not converted back although
    // relative mode is still on.
    EXPECT_EQ(m.ask("get_line_width"), (std::vector<double>{10}));

    cap.clear();
    // One number where two are needed gives no answer at all, not a 0, plus a message.
    EXPECT_TRUE(m.ask("in_fill", {1}).empty());
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"mgraphics: in_fill needs x and y args"}));
}

// A holder of an image surface, as image arguments expect.
struct t_imageholder {
    // The header comes first so that the holder can be handled as a t_object.
    t_object ob;
    t_jsurface *surface;
};
t_class *s_holderClass = nullptr;

// Answers the message by which an image argument is asked for its surface. The surface stays with
// the holder.
t_jsurface *holder_get(t_imageholder *x) { return x->surface; }

t_imageholder *makeHolder(int w, int h)
{
    // Registered on the first call and kept in the static pointer for later holders.
    if (!s_holderClass) {
        s_holderClass = class_new("mgtest_imageholder", nullptr, nullptr, sizeof(t_imageholder), nullptr, 0);
        // A_CANT marks an untyped method: it is called with its C signature and not with atoms.
        class_addmethod(s_holderClass, reinterpret_cast<method>(holder_get), "get_image_surface", A_CANT, 0);
        class_register(CLASS_NOBOX, s_holderClass);
    }
    auto *x = static_cast<t_imageholder *>(object_alloc(s_holderClass));
    // The class has no free function, so freeing the holder does not free this surface; the test
    // has to destroy it.
    x->surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, w, h);
    x->surface->image.clear(x->surface->image.getBounds(), juce::Colours::red);
    return x;
}

TEST(Mgraphics, ImageArguments)
{
    t_imageholder *img = makeHolder(10, 8);
    {
        // The inner blocks free each drawing object before the shared image goes at the end.
        MG m({40, 40});
        m.send("image_surface_draw", Atoms{}.obj(img));
        EXPECT_TRUE(red(m.at(0, 0)));
        EXPECT_TRUE(red(m.at(9, 7)));
        EXPECT_EQ(m.at(10, 7).getAlpha(), 0) << "drawn at its own size";
    }
    {
        MG n({40, 40});
        Atoms a = Atoms{}.obj(img);
        // The rectangle 2 2 4 4 covers pixels 2 to 5 on both axes, so 1 and 6 have to stay clear.
        for (double d : {2.0, 2.0, 4.0, 4.0}) {
            t_atom at;
            atom_setfloat(&at, d);
            a.v.push_back(at);
        }
        n.send("image_surface_draw", a);
        EXPECT_TRUE(red(n.at(2, 2)));
        EXPECT_TRUE(red(n.at(5, 5)));
        EXPECT_EQ(n.at(1, 1).getAlpha(), 0) << "the source rectangle is the destination too";
        EXPECT_EQ(n.at(6, 6).getAlpha(), 0);
    }
    {
        // A name with nothing registered under it and no image class: nothing drawn, nothing left over.
        MG m({40, 40});
        m.send("image_surface_draw", Atoms{}.sym("rvx_matrix").sym("nothing_here"));
        EXPECT_EQ(m.at(0, 0).getAlpha(), 0);
    }
    // The surface goes first, while the holder with the pointer to it still exists.
    jgraphics_surface_destroy(img->surface);
    object_free(img);
}

TEST(Mgraphics, SvgAndPatternCompanions)
{
    // Creating one drawing object first sets up the object system and the classes that the direct
    // creation below relies on.
    MG first;
    const char *xml = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                      "<rect x='0' y='0' width='20' height='10' fill='#ff0000'/></svg>";
    t_atom a;
    atom_setsym(&a, gensym(xml));
    // The argument may be the XML itself or the name of a file; the failing cases below show one
    // of each.
    auto *svg = static_cast<t_mgraphics_svg *>(object_new_typed(CLASS_NOBOX, gensym("mgraphics_svg"), 1, &a));
    ASSERT_NE(svg, nullptr);
    EXPECT_EQ(object_attr_getlong(svg, gensym("loaded")), 1);
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(svg, gensym("size"), &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getfloat(av), 20);
    EXPECT_EQ(atom_getfloat(av + 1), 10);
    sysmem_freeptr(av);
    {
        MG m({40, 40});
        m.send("svg_render", Atoms{}.obj(svg));
        EXPECT_TRUE(red(m.at(5, 5)));
        // The drawing is 20 wide and is not stretched to the 40 of the surface, so x = 25 stays
        // clear.
        EXPECT_EQ(m.at(25, 5).getAlpha(), 0);
        MG n({40, 40});
        n.send("svg_render", Atoms{}.sym(xml));
        EXPECT_TRUE(red(n.at(5, 5))) << "a temporary drawing from the text";
    }
    object_free(svg);

    // A failed load still gives an object, with loaded at 0 and the reason posted, so callers have
    // to look at loaded and not at the pointer.
    struct Bad {
        const char *arg;
        std::string post;
    } bad[] = {{"<svg><unclosed", "could not create svg object from XML string"},
               {"no_such_drawing.svg", "could not locate svg file: no_such_drawing.svg"}};
    for (auto &b : bad) {
        kivtest::PostCapture cap;
        atom_setsym(&a, gensym(b.arg));
        auto *s = static_cast<t_mgraphics_svg *>(object_new_typed(CLASS_NOBOX, gensym("mgraphics_svg"), 1, &a));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->loaded, 0);
        // This has to stop the test on failure, because back() on an empty list is undefined.
        ASSERT_FALSE(cap.texts().empty());
        EXPECT_NE(cap.texts().back().find(b.post), std::string::npos) << cap.log();
        object_free(s);
    }

    // Patterns: answered as objects, extend names, set as the source.
    MG m({20, 20});
    t_atom rv;
    Atoms rgba{0, 0, 1, 1};
    // Sent directly and not through ask, which would read the answer as a list and then free it.
    // Here the object is kept and freed at the end.
    object_method_typed(m.x, gensym("pattern_create_rgba"), 4, rgba.v.data(), &rv);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    t_object *pat = static_cast<t_object *>(atom_getobj(&rv));
    EXPECT_EQ(object_classname(pat), gensym("mgraphics_pattern"));
    t_atom s;
    object_method_typed(pat, gensym("get_type"), 0, nullptr, &s);
    EXPECT_STREQ(atom_getsym(&s)->name, "solid");
    Atoms ext = Atoms{}.sym("sideways");
    // An unknown extend name is accepted without an error and read back as none.
    object_method_typed(pat, gensym("set_extend"), 1, ext.v.data(), nullptr);
    object_method_typed(pat, gensym("get_extend"), 0, nullptr, &s);
    EXPECT_STREQ(atom_getsym(&s)->name, "none");
    // The pattern has to live until it is set as the source and painted; it is freed after the
    // pixel is read.
    m.send("set_source", Atoms{}.obj(pat));
    m.send("paint");
    EXPECT_EQ(m.at(3, 3).getBlue(), 255);
    object_free(pat);

    // Paths round-trip through copy_path and append_path.
    m.send("rectangle", {2, 2, 5, 5});
    object_method_typed(m.x, gensym("copy_path"), 0, nullptr, &rv);
    ASSERT_EQ(atom_gettype(&rv), A_OBJ);
    t_object *path = static_cast<t_object *>(atom_getobj(&rv));
    // The context path is emptied but the copy is an object of its own, so appending it restores
    // the rectangle.
    m.send("new_path");
    m.send("append_path", Atoms{}.obj(path));
    // The extents are two corners, not a size: 2 + 5 = 7.
    EXPECT_EQ(m.ask("fill_extents"), (std::vector<double>{2, 2, 7, 7}));
    object_free(path);
}

} // namespace

} // namespace KIV_TEST_UNIT
