// The PNG, JPEG and zlib functions the image code calls (the program's own
// and the framework's), forwarded to the libraries opened on their first
// use instead of with the program: a run that reads or writes no image and
// no compressed stream never maps them.
//
// Without a library: PNG reads and writes fail as when libpng cannot make
// its structures (no structure, nothing read); a JPEG structure made by a
// caller fails through the error exit the caller set, as libjpeg reports
// errors; zlib calls answer Z_STREAM_ERROR.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "system/lazylib.h"

namespace {

// Defines functions with the libraries' own names and C linkage, so callers link against these as
// they would against the real ones. The first call to each runs its library's opener, looks its
// name up in the handle and keeps the address in a function-local static; later calls go through
// that address. The three openers are independent, so a missing JPEG library leaves PNG and zlib
// calls working. Three JPEG functions are written by hand because a fixed failure value would not
// do for them.
void *png()
{
    // The static keeps whatever the first call got, null included: a failed open is posted once
    // and not tried again. Nothing here closes the handle, because the forwarders go on holding
    // addresses inside the library.
    static void *handle = kiv::lazylib::open("libpng16.so.16", "images");
    return handle;
}

void *jpeg()
{
    static void *handle = kiv::lazylib::open("libjpeg.so.62", "images");
    return handle;
}

void *zlib()
{
    static void *handle = kiv::lazylib::open("libz.so.1", "compression");
    return handle;
}

// What a structure made without the library does: the caller's error exit,
// which leaves the caller's own way (libjpeg's exits never return).
void failMade(j_common_ptr c)
{
    // A blank manager from jpeg_std_error has no error_exit until the caller sets one, so that has
    // to happen before the structure is made. With a null structure, manager or exit, this returns
    // normally.
    if (c && c->err && c->err->error_exit)
        c->err->error_exit(c);
}

} // namespace

// The shared macro calls the opener as png() and turns the function's name into the string for
// dlsym. So png_get_valid looks up "png_get_valid" and gives 0 when no address comes back, whether
// the library or just that symbol is missing.
#define KIV_PNG_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(png, ret, name, params, args, fail)
// The missing case leaves everything the arguments point to untouched. That suits the destroy
// calls: without the library the create calls gave null, so there is nothing to release.
#define KIV_PNG_FORWARD_VOID(name, params, args) KIV_LAZY_FORWARD_VOID(png, name, params, args)
#define KIV_JPEG_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(jpeg, ret, name, params, args, fail)
#define KIV_JPEG_FORWARD_VOID(name, params, args) KIV_LAZY_FORWARD_VOID(jpeg, name, params, args)
// Z_STREAM_ERROR suits the calls that return a status; crc32 returns a checksum, so its fallback
// is 0. deflateInit2 and inflateInit2 are macros in zlib.h that add the version string and stream
// size, so the functions forwarded are those with the trailing underscore.
#define KIV_ZLIB_FORWARD(ret, name, params, args, fail) KIV_LAZY_FORWARD(zlib, ret, name, params, args, fail)

// ---- libpng ----
KIV_PNG_FORWARD(png_infop, png_create_info_struct, (png_const_structrp a0), (a0), nullptr)
KIV_PNG_FORWARD(png_structp, png_create_read_struct, (png_const_charp a0, png_voidp a1, png_error_ptr a2, png_error_ptr a3), (a0, a1, a2, a3), nullptr)
KIV_PNG_FORWARD(png_structp, png_create_write_struct, (png_const_charp a0, png_voidp a1, png_error_ptr a2, png_error_ptr a3), (a0, a1, a2, a3), nullptr)
KIV_PNG_FORWARD_VOID(png_destroy_read_struct, (png_structpp a0, png_infopp a1, png_infopp a2), (a0, a1, a2))
KIV_PNG_FORWARD_VOID(png_destroy_write_struct, (png_structpp a0, png_infopp a1), (a0, a1))
KIV_PNG_FORWARD(png_uint_32, png_get_IHDR, (png_const_structrp a0, png_const_inforp a1, png_uint_32 *a2, png_uint_32 *a3, int *a4, int *a5, int *a6, int *a7, int *a8), (a0, a1, a2, a3, a4, a5, a6, a7, a8), 0)
KIV_PNG_FORWARD(png_voidp, png_get_io_ptr, (png_const_structrp a0), (a0), nullptr)
KIV_PNG_FORWARD(png_uint_32, png_get_tRNS, (png_const_structrp a0, png_inforp a1, png_bytep *a2, int *a3, png_color_16p *a4), (a0, a1, a2, a3, a4), 0)
KIV_PNG_FORWARD(png_uint_32, png_get_valid, (png_const_structrp a0, png_const_inforp a1, png_uint_32 a2), (a0, a1, a2), 0)
KIV_PNG_FORWARD(int, png_image_begin_read_from_memory, (png_imagep a0, png_const_voidp a1, size_t a2), (a0, a1, a2), 0)
KIV_PNG_FORWARD(int, png_image_finish_read, (png_imagep a0, png_const_colorp a1, void *a2, png_int_32 a3, void *a4), (a0, a1, a2, a3, a4), 0)
KIV_PNG_FORWARD_VOID(png_image_free, (png_imagep a0), (a0))
KIV_PNG_FORWARD_VOID(png_read_end, (png_structrp a0, png_inforp a1), (a0, a1))
KIV_PNG_FORWARD_VOID(png_read_image, (png_structrp a0, png_bytepp a1), (a0, a1))
KIV_PNG_FORWARD_VOID(png_read_info, (png_structrp a0, png_inforp a1), (a0, a1))
KIV_PNG_FORWARD_VOID(png_set_IHDR, (png_const_structrp a0, png_inforp a1, png_uint_32 a2, png_uint_32 a3, int a4, int a5, int a6, int a7, int a8), (a0, a1, a2, a3, a4, a5, a6, a7, a8))
KIV_PNG_FORWARD_VOID(png_set_add_alpha, (png_structrp a0, png_uint_32 a1, int a2), (a0, a1, a2))
KIV_PNG_FORWARD_VOID(png_set_error_fn, (png_structrp a0, png_voidp a1, png_error_ptr a2, png_error_ptr a3), (a0, a1, a2, a3))
KIV_PNG_FORWARD_VOID(png_set_expand, (png_structrp a0), (a0))
KIV_PNG_FORWARD_VOID(png_set_gray_to_rgb, (png_structrp a0), (a0))
KIV_PNG_FORWARD(jmp_buf *, png_set_longjmp_fn, (png_structrp a0, png_longjmp_ptr a1, size_t a2), (a0, a1, a2), nullptr)
KIV_PNG_FORWARD_VOID(png_set_packing, (png_structrp a0), (a0))
KIV_PNG_FORWARD_VOID(png_set_read_fn, (png_structrp a0, png_voidp a1, png_rw_ptr a2), (a0, a1, a2))
KIV_PNG_FORWARD_VOID(png_set_sBIT, (png_const_structrp a0, png_inforp a1, png_const_color_8p a2), (a0, a1, a2))
KIV_PNG_FORWARD_VOID(png_set_shift, (png_structrp a0, png_const_color_8p a1), (a0, a1))
KIV_PNG_FORWARD_VOID(png_set_strip_16, (png_structrp a0), (a0))
KIV_PNG_FORWARD_VOID(png_set_write_fn, (png_structrp a0, png_voidp a1, png_rw_ptr a2, png_flush_ptr a3), (a0, a1, a2, a3))
KIV_PNG_FORWARD_VOID(png_write_end, (png_structrp a0, png_inforp a1), (a0, a1))
KIV_PNG_FORWARD_VOID(png_write_info, (png_structrp a0, png_const_inforp a1), (a0, a1))
KIV_PNG_FORWARD_VOID(png_write_rows, (png_structrp a0, png_bytepp a1, png_uint_32 a2), (a0, a1, a2))

// ---- libjpeg ----
// A blank error manager without the library, so that the caller can still
// set its own exits on it and be sent out through them.
extern "C" struct jpeg_error_mgr *jpeg_std_error(struct jpeg_error_mgr *err)
{
    static const auto real = kiv::lazylib::resolve<struct jpeg_error_mgr *(*)(struct jpeg_error_mgr *)>(
        jpeg(), "jpeg_std_error");
    if (real)
        return real(err);
    // Zeroed, every exit is null; the caller's own assignments then supply the error_exit that
    // failMade calls.
    if (err)
        std::memset(err, 0, sizeof *err);
    // The real function returns its argument too, so cinfo.err = jpeg_std_error(&mgr) works the
    // same either way.
    return err;
}

// This returns nothing a caller could test, so a missing library has to show through the error
// exit. The jpeg_create_decompress macro supplies version and structsize, which pass on unchanged
// for the real library to compare with its own.
extern "C" void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize)
{
    static const auto real =
        kiv::lazylib::resolve<void (*)(j_decompress_ptr, int, size_t)>(jpeg(), "jpeg_CreateDecompress");
    // Both jpeg structures begin with the same common fields, err among them, so the cast lets one
    // failMade serve both.
    if (real)
        real(cinfo, version, structsize);
    else
        failMade(reinterpret_cast<j_common_ptr>(cinfo));
}

// Follows the same rule as jpeg_CreateDecompress: err must be set beforehand, as it is the field
// failMade reads.
extern "C" void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t structsize)
{
    static const auto real =
        kiv::lazylib::resolve<void (*)(j_compress_ptr, int, size_t)>(jpeg(), "jpeg_CreateCompress");
    if (real)
        real(cinfo, version, structsize);
    else
        failMade(reinterpret_cast<j_common_ptr>(cinfo));
}

// Plain forwarders will do from here on, because a caller whose structure could not be made has
// normally left through its error exit. If its clean-up then calls a destroy function, that does
// nothing without the library.
KIV_JPEG_FORWARD_VOID(jpeg_calc_output_dimensions, (j_decompress_ptr a0), (a0))
KIV_JPEG_FORWARD_VOID(jpeg_destroy_compress, (j_compress_ptr a0), (a0))
KIV_JPEG_FORWARD_VOID(jpeg_destroy_decompress, (j_decompress_ptr a0), (a0))
KIV_JPEG_FORWARD_VOID(jpeg_finish_compress, (j_compress_ptr a0), (a0))
KIV_JPEG_FORWARD(boolean, jpeg_finish_decompress, (j_decompress_ptr a0), (a0), FALSE)
KIV_JPEG_FORWARD_VOID(jpeg_mem_src, (j_decompress_ptr a0, const unsigned char *a1, long unsigned int a2), (a0, a1, a2))
KIV_JPEG_FORWARD(int, jpeg_read_header, (j_decompress_ptr a0, boolean a1), (a0, a1), JPEG_SUSPENDED)
KIV_JPEG_FORWARD(JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr a0, JSAMPARRAY a1, JDIMENSION a2), (a0, a1, a2), 0)
KIV_JPEG_FORWARD(boolean, jpeg_resync_to_restart, (j_decompress_ptr a0, int a1), (a0, a1), FALSE)
KIV_JPEG_FORWARD_VOID(jpeg_set_defaults, (j_compress_ptr a0), (a0))
KIV_JPEG_FORWARD_VOID(jpeg_set_quality, (j_compress_ptr a0, int a1, boolean a2), (a0, a1, a2))
KIV_JPEG_FORWARD_VOID(jpeg_start_compress, (j_compress_ptr a0, boolean a1), (a0, a1))
KIV_JPEG_FORWARD(boolean, jpeg_start_decompress, (j_decompress_ptr a0), (a0), FALSE)
KIV_JPEG_FORWARD(JDIMENSION, jpeg_write_scanlines, (j_compress_ptr a0, JSAMPARRAY a1, JDIMENSION a2), (a0, a1, a2), 0)

// ---- zlib ----
KIV_ZLIB_FORWARD(uLong, crc32, (uLong a0, const Bytef *a1, uInt a2), (a0, a1, a2), 0)
KIV_ZLIB_FORWARD(int, deflate, (z_streamp a0, int a1), (a0, a1), Z_STREAM_ERROR)
KIV_ZLIB_FORWARD(int, deflateEnd, (z_streamp a0), (a0), Z_STREAM_ERROR)
KIV_ZLIB_FORWARD(int, deflateInit2_, (z_streamp a0, int a1, int a2, int a3, int a4, int a5, const char *a6, int a7), (a0, a1, a2, a3, a4, a5, a6, a7), Z_STREAM_ERROR)
KIV_ZLIB_FORWARD(int, deflateParams, (z_streamp a0, int a1, int a2), (a0, a1, a2), Z_STREAM_ERROR)
KIV_ZLIB_FORWARD(int, inflate, (z_streamp a0, int a1), (a0, a1), Z_STREAM_ERROR)
KIV_ZLIB_FORWARD(int, inflateEnd, (z_streamp a0), (a0), Z_STREAM_ERROR)
KIV_ZLIB_FORWARD(int, inflateInit2_, (z_streamp a0, int a1, const char *a2, int a3), (a0, a1, a2, a3), Z_STREAM_ERROR)

#undef KIV_PNG_FORWARD
#undef KIV_PNG_FORWARD_VOID
#undef KIV_JPEG_FORWARD
#undef KIV_JPEG_FORWARD_VOID
#undef KIV_ZLIB_FORWARD
