// An image file read by a sketch_image ("read"): arbitrary bytes as the
// file. A picture that loads keeps to the drawing interface's side limit,
// and its pixels, surface, scaled copy and texture upload stay in bounds.
#include "fuzzcases.h"

#include <string>

#include "kiv/atom.h"
#include "kiv/jgraphics.h"
#include "kiv/obj.h"
#include "kiv/sketch.h"
#include "kiv/symbol.h"

namespace kivfuzz {

int runSketchimage(const uint8_t *data, size_t size)
{
    const std::string path = scratch() + "/sketchimage.bin";
    writeBytes(path, data, size);
    t_atom one;
    atom_setlong(&one, 1);
    auto *x = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("sketch_image"), 1, &one));
    if (!x)
        fail("sketch_image: not made");
    t_atom name;
    atom_setsym(&name, gensym(path.c_str()));
    object_method_typed(x, gensym("read"), 1, &name, nullptr);
    auto *im = static_cast<t_sketch_native_image *>(object_method(x, gensym("getnative")));
    if (!im)
        fail("sketch_image: no picture after a read");
    if (im->width < 1 || im->height < 1 || im->width > JGRAPHICS_MAX_IMAGE_SIDE ||
        im->height > JGRAPHICS_MAX_IMAGE_SIDE || im->rowstride < im->width * 4)
        fail("sketch_image: a picture outside the size limit");
    t_atom xy[2];
    atom_setlong(xy, im->width - 1);
    atom_setlong(xy + 1, im->height - 1);
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(x, gensym("getpixel"), 2, xy, &rv);
    if (atom_gettype(&rv) == A_OBJ)
        object_free(atom_getobj(&rv));
    object_method(x, gensym("get_image_surface"));
    if (long(im->width) * long(im->height) <= 256 * 256) {
        t_atom args[7];
        for (t_atom &a : args)
            atom_setfloat(&a, 0.5);
        object_method_typed(x, gensym("alphachroma"), 7, args, nullptr);
        object_method_typed(x, gensym("flip"), 0, nullptr, nullptr);
        object_method_typed(x, gensym("swapxy"), 0, nullptr, nullptr);
        atom_setlong(xy, 5);
        atom_setlong(xy + 1, 9);
        object_method_typed(x, gensym("scale"), 2, xy, nullptr);
    }
    object_free(x);
    return 0;
}

} // namespace kivfuzz
