// Image surfaces: bitmaps that contexts draw into, read and written pixel by
// pixel, loaded from files, memory and bundle resources, and written as PNG
// or JPEG.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>
#include <string>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>

#include "core/app/externals_internal.h"
#include "jpatcherlib/graphics/jgraphics_private.h"
#include "kiv/fileops.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

// Wraps a reference-counted juce::Image in a t_jsurface and manages it from creation to the last
// jgraphics_surface_destroy. Loading runs in a fixed order: a name is resolved to a file or bundle
// resource, the bytes are read, the sizes in the header are checked, and only then does libjpeg or
// libpng decode them. Surfaces loaded by name can be shared through a table that holds no
// reference of its own, so destroying a surface also takes out its entry. The pixel lock and the
// drawing context of a surface are made on demand and kept in it. Files are written by way of a
// temporary file.
void jgraphics_shutdown_patterns();

namespace {

// Pixels the caller owns, drawn through the software renderer.
class ExternalDataImage : public juce::ImagePixelData {
public:
    ExternalDataImage(juce::Image::PixelFormat f, int w, int h, int lineStride, juce::uint8 *data,
                      t_jsurface_freefun freefun, void *freearg)
        : ImagePixelData(f, w, h), lineStride_(lineStride), pixelStride_(f == juce::Image::RGB ? 3 : f == juce::Image::ARGB ? 4 : 1),
          data_(data), freefun_(freefun), freearg_(freearg)
    {
    }
    // Runs when the last juce::Image sharing these pixels lets go, which can be later than the
    // destruction of the surface. The caller's memory has to stay valid until this callback.
    ~ExternalDataImage() override
    {
        if (freefun_)
            freefun_(freearg_);
    }
    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        // Drawing is about to change the pixels, so listeners holding something derived from them
        // are told first.
        sendDataChangeMessage();
        // The juce::Image made from this takes a reference, so the pixel object lives at least as
        // long as the renderer drawing into it.
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(this));
    }
    void initialiseBitmapData(juce::Image::BitmapData &bd, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // Byte position of pixel (x, y). With RGB, a line stride of 32 and the pixel (2, 3) it is
        // 2 * 3 + 3 * 32 = 102; in an image 10 lines high, 320 - 102 = 218 bytes are then left for
        // bd.size.
        const size_t offset = (size_t)x * (size_t)pixelStride_ + (size_t)y * (size_t)lineStride_;
        bd.data = data_ + offset;
        bd.size = (size_t)height * (size_t)lineStride_ - offset;
        bd.pixelFormat = pixelFormat;
        bd.lineStride = lineStride_;
        bd.pixelStride = pixelStride_;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }
    ImagePixelData::Ptr clone() override
    {
        // The copy owns its memory and has no free callback, so it may outlive the caller's block.
        juce::Image copy(pixelFormat, width, height, false, juce::SoftwareImageType());
        {
            juce::Image::BitmapData dst(copy, juce::Image::BitmapData::writeOnly);
            // Lines are copied one at a time because the caller's stride and that of the software
            // image can differ; only the pixel bytes are taken, not the padding at the end of a
            // line.
            for (int y = 0; y < height; ++y)
                std::memcpy(dst.getLinePointer(y), data_ + (size_t)y * (size_t)lineStride_,
                            (size_t)width * (size_t)pixelStride_);
        }
        return copy.getPixelData();
    }
    std::unique_ptr<juce::ImageType> createType() const override
    {
        return std::make_unique<juce::SoftwareImageType>();
    }

private:
    int lineStride_, pixelStride_;
    // Released only through freefun_. When freefun_ is null the memory stays with the caller, who
    // must keep it for as long as an image uses this object.
    juce::uint8 *data_;
    t_jsurface_freefun freefun_;
    void *freearg_;
};

// Maps a file and folder key to a live surface. The pointers are not counted as references: a hit
// in jgraphics_image_surface_create_referenced adds one for its caller, and
// jgraphics_surface_destroy erases the entry before the surface is deleted.
std::map<t_symbol *, t_jsurface *> &referenced_cache()
{
    static std::map<t_symbol *, t_jsurface *> cache;
    return cache;
}

// Each byte is widened before the shift, since a first byte of 0x80 or more shifted by 24 would
// not fit a signed int. In be16 the promoted int is wide enough: the bytes 01 2C give 300.
uint32_t be32(const unsigned char *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t be16(const unsigned char *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// Both sides must lie between 1 and JGRAPHICS_MAX_IMAGE_SIDE. Taking them unsigned means a huge
// 32-bit PNG size fails the upper limit instead of turning negative.
bool side_ok(uint32_t w, uint32_t h)
{
    return w >= 1 && h >= 1 && w <= JGRAPHICS_MAX_IMAGE_SIDE && h <= JGRAPHICS_MAX_IMAGE_SIDE;
}

// Checks the sizes an image's header declares before any decoder allocates
// for them: PNG and JPEG, the formats read.
bool header_sizes_ok(const unsigned char *d, size_t n)
{
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // After the 8 signature bytes come the chunk length (8 to 11), the type (12 to 15), the width
    // (16 to 19) and the height (20 to 23), hence the minimum of 24 bytes.
    if (n >= 24 && std::memcmp(d, png, 8) == 0 && std::memcmp(d + 12, "IHDR", 4) == 0)
        return side_ok(be32(d + 16), be32(d + 20));
    if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
        size_t i = 2;
        // Walks the JPEG segments until a frame header gives the size. Four bytes must remain in
        // each round, because the marker and its two length bytes are read below.
        while (i + 4 <= n) {
            if (d[i] != 0xFF) {
                ++i;
                continue;
            }
            const unsigned char m = d[i + 1];
            // A marker may be preceded by extra 0xFF fill bytes; step over one and look at the
            // next pair.
            if (m == 0xFF) {
                ++i;
                continue;
            }
            // These markers stand alone without a length field, so the bytes after them must not
            // be read as one.
            if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
                i += 2;
                continue;
            }
            const size_t len = be16(d + i + 2);
            // Frame headers lie in 0xC0 to 0xCF, but C4 (Huffman tables), C8 (reserved) and CC
            // (arithmetic coding conditioning) share that range and carry no image size.
            const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
            // Within the segment the height is at offset 5 and the width at offset 7, after
            // marker, length and sample precision. The width comes second, so 9 bytes are needed.
            if (sof)
                return i + 9 <= n && side_ok(be16(d + i + 7), be16(d + i + 5));
            // Reaching scan data or the end of the image before a frame header means no size was
            // declared. A length counts its own two bytes, so a value below 2 is malformed.
            if (m == 0xDA || m == 0xD9 || len < 2)
                return false;
            // The length leaves out the two marker bytes. A segment at 2 with length 16 is
            // followed by the next one at 2 + 2 + 16 = 20.
            i += 2 + len;
        }
        return false;
    }
    // GIF is not read: the GUI library's GIF reader overruns its buffers on
    // malformed data (found by fuzzing), and only PNG and JPEG are needed.
    return false;
}

// JPEG through libjpeg with an error exit that leaves the decoder: the GUI
// library's reader lets it run on after an error, into a division by zero.
struct JpegError {
    // Must stay the first member: jpeg_fail turns the jpeg_error_mgr pointer that libjpeg hands
    // back into a pointer to the whole JpegError.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in
// decode_jpeg_rgb, which must still be running.
void jpeg_fail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }
// Warnings, such as data that ends too early, are dropped and decoding goes on; only errors that
// reach jpeg_fail make the image fail.
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_quiet_output(j_common_ptr) {}

// RGB rows of the image in a malloc block; false when it cannot be read.
bool decode_jpeg_rgb(const unsigned char *d, size_t n, int *w, int *h, unsigned char **out)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    // Volatile because it is assigned after setjmp and read after a longjmp; a plain local would
    // have an indeterminate value there and the block could not be freed reliably.
    unsigned char *volatile buf = nullptr;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpeg_fail;
    err.pub.emit_message = jpeg_quiet;
    err.pub.output_message = jpeg_quiet_output;
    // Errors from the libjpeg calls below land here. The jump runs no destructors, so the code
    // between must not hold C++ objects that need one; that is why a malloc block is used and not
    // a std::vector.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(buf);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d, (unsigned long)n);
    jpeg_read_header(&cinfo, TRUE);
    // Has to come after jpeg_read_header, which sets the default, and before
    // jpeg_start_decompress, which fixes the conversion. Grey images are widened to three
    // components; a colour space libjpeg cannot convert to RGB ends in jpeg_fail.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const unsigned width = cinfo.output_width, height = cinfo.output_height;
    // The buffer is sized from these output values, so they are tested again here and not taken
    // from the earlier header scan.
    if (!side_ok(width, height) || cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    buf = static_cast<unsigned char *>(std::malloc((size_t)width * height * 3));
    if (!buf) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < height) {
        // libjpeg advances output_scanline itself, so the row pointer is worked out anew each
        // round: scanline 2 of an image 100 pixels wide starts at byte 600.
        JSAMPROW row = buf + (size_t)cinfo.output_scanline * width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *w = (int)width;
    *h = (int)height;
    *out = buf;
    return true;
}

// Copies by way of setARGB because the byte order inside juce::PixelRGB depends on the platform,
// while the decoded rows are in R, G, B order. Returns an invalid image on failure.
juce::Image decode_jpeg(const unsigned char *d, size_t n)
{
    int w = 0, h = 0;
    unsigned char *rgb = nullptr;
    if (!decode_jpeg_rgb(d, n, &w, &h, &rgb))
        return {};
    juce::Image image(juce::Image::RGB, w, h, false);
    {
        juce::Image::BitmapData bd(image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < h; ++y) {
            const unsigned char *src = rgb + (size_t)y * (size_t)w * 3;
            for (int x = 0; x < w; ++x, src += 3)
                reinterpret_cast<juce::PixelRGB *>(bd.getPixelPointer(x, y))->setARGB(255, src[0], src[1], src[2]);
        }
    }
    std::free(rgb);
    return image;
}

// PNG through libpng's simplified reader, which keeps its errors inside: the
// GUI library's reader answers an error by carrying on.
// libpng takes memory for a chunk's declared length before it reads the
// chunk, so a few bytes can ask for up to 2 GiB (found by fuzzing). A chunk
// longer than what is left fails to read in any case.
bool png_chunks_fit(const unsigned char *d, size_t n)
{
    size_t at = 8;
    while (at + 8 <= n) {
        const size_t length = (size_t)d[at] << 24 | (size_t)d[at + 1] << 16 | (size_t)d[at + 2] << 8 | d[at + 3];
        // A chunk takes its data plus 12 bytes for length, type and CRC. An IHDR with 13 data
        // bytes at offset 8 puts the next chunk at 8 + 25 = 33. This test also keeps at from
        // passing n, so n - at cannot wrap round.
        if (length + 12 > n - at)
            return false;
        // Whatever follows IEND is not checked. Data that runs out without an IEND passes here too
        // and is left to libpng.
        if (std::memcmp(d + at + 4, "IEND", 4) == 0)
            break;
        at += length + 12;
    }
    return true;
}

juce::Image decode_png(const unsigned char *d, size_t n)
{
    if (!png_chunks_fit(d, n))
        return {};
    png_image img;
    // The simplified reader expects a cleared structure with only the version filled in before the
    // begin call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, d, n))
        return {};
    if (!side_ok(img.width, img.height)) {
        png_image_free(&img);
        return {};
    }
    const bool alpha = (img.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Setting the format between begin and finish asks libpng to convert palette, grey and 16-bit
    // images to 8-bit B, G, R with or without alpha, so the loop below meets only two layouts.
    img.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    const size_t stride = (size_t)img.width * (alpha ? 4 : 3);
    std::vector<unsigned char> buf(stride * img.height);
    // On success this call releases libpng's own state, so png_image_free is needed only on the
    // failure paths.
    if (!png_image_finish_read(&img, nullptr, buf.data(), (png_int_32)stride, nullptr)) {
        png_image_free(&img);
        return {};
    }
    const int w = (int)img.width, h = (int)img.height;
    juce::Image image(alpha ? juce::Image::ARGB : juce::Image::RGB, w, h, false);
    juce::Image::BitmapData bd(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y) {
        const unsigned char *src = buf.data() + (size_t)y * stride;
        for (int x = 0; x < w; ++x) {
            if (alpha) {
                auto *p = reinterpret_cast<juce::PixelARGB *>(bd.getPixelPointer(x, y));
                p->setARGB(src[3], src[2], src[1], src[0]);
                // PNG stores colour independent of alpha, while juce::Image::ARGB holds
                // premultiplied colour. Without this step translucent edges would be drawn too
                // bright.
                p->premultiply();
                src += 4;
            } else {
                reinterpret_cast<juce::PixelRGB *>(bd.getPixelPointer(x, y))->setARGB(255, src[2], src[1], src[0]);
                src += 3;
            }
        }
    }
    return image;
}

// The header check comes before the choice of decoder, so null, empty, oversized or unrecognised
// data never reaches one. Failure is reported as an invalid image, which callers test with
// isValid.
juce::Image decode(const void *data, size_t size)
{
    const auto *d = static_cast<const unsigned char *>(data);
    if (!data || size == 0 || !header_sizes_ok(d, size))
        return {};
    if (size >= 2 && d[0] == 0xFF && d[1] == 0xD8)
        return decode_jpeg(d, size);
    if (size >= 8 && d[0] == 0x89 && d[1] == 'P')
        return decode_png(d, size);
    return juce::ImageFileFormat::loadFrom(data, size);
}

// The native name of a file in a folder of the path table, or "".
std::string native_name(const char *filename, short path, bool mustExist)
{
    // With mustExist false a name for a file still to be created is accepted, as the PNG writer
    // needs. A result that is not an absolute path counts as failure.
    char canonical[MAX_PATH_CHARS], native[MAX_PATH_CHARS];
    if (path_topotentialname(path, filename, canonical, mustExist ? 1 : 0) != 0)
        return {};
    if (path_nameconform(canonical, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) != 0 || native[0] != '/')
        return {};
    return native;
}

t_jsurface *surface_from_image(const juce::Image &image)
{
    auto *s = new _jsurface;
    // juce::Image is a counted handle, so this shares the pixels and does not copy them. An
    // invalid image is accepted as well; callers that load data test for it beforehand.
    s->image = image;
    return s;
}

// Refuses null, empty names, a slash and "..", so that a name joined to a folder stays directly
// inside that folder.
bool plain_resource_name(const char *name)
{
    return name && *name && !std::strchr(name, '/') && std::strstr(name, "..") == nullptr;
}

} // namespace

bool jgraphics_image_header_ok(const void *data, size_t size)
{
    return data && header_sizes_ok(static_cast<const unsigned char *>(data), size);
}

// A format passed from outside may be any int (a C caller's enum holds one);
// it is read as one, not as the enum, whose C++ range is only what its names need.
static int format_code(const t_jgraphics_format &format)
{
    static_assert(sizeof(t_jgraphics_format) == sizeof(int));
    int code;
    std::memcpy(&code, &format, sizeof code);
    return code;
}

// Values other than 0 and 1 become a single channel, so an unknown format is not an error. The
// pixel sizes that go with the three results are 4, 3 and 1 bytes.
juce::Image::PixelFormat jgraphics_format_to_juce_pixelformat(int format)
{
    return format == 0 ? juce::Image::ARGB : format == 1 ? juce::Image::RGB : juce::Image::SingleChannel;
}

juce::Image &jgraphics_image_from_surface(t_jsurface *s) { return s->image; }

// Creates the drawing context on first use and keeps it for later calls. owns_graphics records
// that it was made here, so jgraphics_surface_destroy knows to delete it. An invalid image is
// first replaced by one clear pixel to give the context something to draw into.
juce::Graphics &jgraphics_surface_graphics(t_jsurface *s)
{
    if (!s->graphics) {
        if (!s->image.isValid())
            s->image = juce::Image(juce::Image::ARGB, 1, 1, true);
        s->graphics = new juce::Graphics(s->image);
        s->owns_graphics = true;
    }
    return *s->graphics;
}

t_jsurface *jgraphics_image_surface_create_from_juce_image(const juce::Image &image) { return surface_from_image(image); }

// A side of 0 becomes 1, while a negative or too large side returns null. The new pixels start out
// cleared.
extern "C" t_jsurface *jgraphics_image_surface_create(t_jgraphics_format format, int width, int height)
{
    if (width == 0)
        width = 1;
    if (height == 0)
        height = 1;
    if (width < 0 || height < 0 || width > JGRAPHICS_MAX_IMAGE_SIDE || height > JGRAPHICS_MAX_IMAGE_SIDE)
        return nullptr;
    const auto pf = jgraphics_format_to_juce_pixelformat(format_code(format));
    return surface_from_image(juce::Image(pf, width, height, true, juce::NativeImageType()));
}

extern "C" t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data, t_jgraphics_format format,
                                                               int width, int height, int stride,
                                                               t_jsurface_freefun freefun, void *freearg)
{
    // The free callback runs even when the surface is refused, so a caller who passes one gives up
    // the memory in either case and must not free it again.
    if (!data || width <= 0 || height <= 0 || width > JGRAPHICS_MAX_IMAGE_SIDE ||
        height > JGRAPHICS_MAX_IMAGE_SIDE) {
        if (freefun)
            freefun(freearg);
        return nullptr;
    }
    const auto pf = jgraphics_format_to_juce_pixelformat(format_code(format));
    const int pixel = pf == juce::Image::RGB ? 3 : pf == juce::Image::ARGB ? 4 : 1;
    // A stride too small for one line is raised to the tightly packed size: width 10 in RGB with
    // stride 0 gives 30.
    if (stride < width * pixel)
        stride = width * pixel;
    return surface_from_image(juce::Image(new ExternalDataImage(pf, width, height, stride, data, freefun, freearg)));
}

extern "C" t_jsurface *jgraphics_image_surface_create_for_data_premult(unsigned char *data,
                                                                       t_jgraphics_format format, int width,
                                                                       int height, int stride,
                                                                       t_jsurface_freefun freefun, void *freearg)
{
    // Changes the caller's pixels in place. The size limits match those in
    // jgraphics_image_surface_create_for_data, so data that is refused there is not touched here.
    if (data && format_code(format) == JGRAPHICS_FORMAT_ARGB32 && width > 0 && height > 0 &&
        width <= JGRAPHICS_MAX_IMAGE_SIDE && height <= JGRAPHICS_MAX_IMAGE_SIDE) {
        // Must agree with the stride the wrapped call settles on, or the rows changed here would
        // not be the rows drawn.
        const int rowStride = std::max(stride, width * 4);
        for (int y = 0; y < height; ++y) {
            unsigned char *p = data + (size_t)y * (size_t)rowStride;
            for (int x = 0; x < width; ++x, p += 4) {
                // The fourth byte of each pixel is alpha.
                const unsigned a = p[3];
                // Opaque pixels are skipped for exactness as well as speed: the formula below
                // would turn 255 into (255 * 255 + 127) >> 8 = 254. For colour 200 and alpha 128
                // it gives 25727 >> 8 = 100.
                if (a == 255)
                    continue;
                for (int c = 0; c < 3; ++c)
                    p[c] = a == 0 ? 0 : (unsigned char)((p[c] * a + 127) >> 8);
            }
        }
    }
    return jgraphics_image_surface_create_for_data(data, format, width, height, stride, freefun, freearg);
}

extern "C" t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data, unsigned long datalen)
{
    juce::Image image = decode(data, datalen);
    return image.isValid() ? surface_from_image(image) : nullptr;
}

// Returns 0 when the bytes are in out, 1 when no native path can be made, and -1 when the
// temporary copy or the read fails. jsvg_create_from_file relies on the 1 to report a missing path
// name.
int jgraphics_read_pathfile(const char *who, const char *filename, short path, juce::MemoryBlock &out)
{
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s", filename);
    short usePath = path;
    bool temp = false;
    if (path > 0) {
        // Inside a collective: read a temporary copy.
        short tempid = 0;
        char tempname[512];
        if (path_copytotempfile(path, name, &tempid, tempname) != 0) {
            post("%s: unable to write temp file", who);
            return -1;
        }
        std::snprintf(name, sizeof name, "%s", tempname);
        usePath = tempid;
        temp = true;
    }
    const std::string native = native_name(name, usePath, true);
    if (native.empty())
        return 1;
    const bool read = juce::File(native).loadFileAsData(out);
    // The temporary copy is not needed once read.
    if (temp)
        ::unlink(native.c_str());
    return read ? 0 : -1;
}

extern "C" t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, short path)
{
    if (!filename)
        return nullptr;
    juce::MemoryBlock block;
    juce::Image image;
    if (jgraphics_read_pathfile("jgraphics_image_surface_create_from_file", filename, path, block) == 0 &&
        block.getSize() > 0)
        image = decode(block.getData(), block.getSize());
    if (!image.isValid())
        return nullptr;
    // JPEGs and PNGs without alpha decode to RGB; surfaces loaded from a file are brought to ARGB,
    // so their pixels take four bytes. Surfaces made straight from file data keep the decoded
    // format.
    if (image.getFormat() == juce::Image::RGB)
        image = image.convertedToFormat(juce::Image::ARGB);
    return surface_from_image(image);
}

extern "C" t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, short path)
{
    if (!filename)
        return nullptr;
    char key[MAX_PATH_CHARS + 16];
    // The folder is part of the key, so the same file name in two folders gives two entries:
    // "a.png" in path -3 becomes "a.png_-3".
    std::snprintf(key, sizeof key, "%s_%d", filename, (int)path);
    t_symbol *k = gensym(key);
    auto &cache = referenced_cache();
    if (auto it = cache.find(k); it != cache.end())
        return jgraphics_surface_reference(it->second);
    t_jsurface *s = jgraphics_image_surface_create_from_file(filename, path);
    // A failed load is not remembered, so the next call tries the file again. The new surface goes
    // to the caller without an extra reference for the table.
    if (s) {
        cache[k] = s;
        s->cache_key = k;
    }
    return s;
}

// The return value is 0 on success and failure alike. *data and *size are written only when a file
// was read, so the caller must set *data to null first and test it afterwards. The block is
// released with sysmem_freeptr.
extern "C" long jgraphics_get_resource_data(const void *bundle, const char *name, long n, t_symbol **extensions,
                                            void **data, long *size)
{
    const char *dir = classfilename_bundlefolder(bundle);
    // Only a plain name inside the bundle's resources: no folders, no "..".
    if (!dir || !plain_resource_name(name) || !data || !size)
        return 0;
    const std::string base = std::string(dir) + "/Contents/Resources/" + name;
    std::string found;
    // Extensions are tried in the order given and the first existing file wins. For "logo" with
    // png and jpg that means logo.png, then logo.jpg, and finally logo with nothing added.
    for (long i = 0; i < n && extensions && found.empty(); ++i) {
        if (!extensions[i] || !plain_resource_name(extensions[i]->name))
            continue;
        std::string candidate = base + "." + extensions[i]->name;
        if (juce::File(candidate).existsAsFile())
            found = candidate;
    }
    if (found.empty() && juce::File(base).existsAsFile())
        found = base;
    if (found.empty())
        return 0;
    juce::MemoryBlock block;
    if (!juce::File(found).loadFileAsData(block))
        return 0;
    // An empty file still gets a block of one byte, so *data is not null and *size of 0 tells that
    // the file was found but empty.
    void *p = sysmem_newptr(block.getSize() ? block.getSize() : 1);
    if (!p)
        return 0;
    std::memcpy(p, block.getData(), block.getSize());
    *data = p;
    *size = (long)block.getSize();
    return 0;
}

extern "C" t_jsurface *jgraphics_image_surface_create_from_resource(const void *bundle, const char *name)
{
    t_symbol *exts[2] = {gensym("png"), gensym("jpg")};
    void *data = nullptr;
    long size = 0;
    jgraphics_get_resource_data(bundle, name, 2, exts, &data, &size);
    if (!data)
        return nullptr;
    t_jsurface *s = jgraphics_image_surface_create_from_filedata(data, (unsigned long)size);
    sysmem_freeptr(data);
    return s;
}

extern "C" t_jsurface *jgraphics_surface_reference(t_jsurface *s)
{
    if (s)
        ++s->refcount;
    return s;
}

// Drops one reference and tears the surface down when none are left. Callers of the create
// functions and of jgraphics_surface_reference each owe one call.
extern "C" void jgraphics_surface_destroy(t_jsurface *s)
{
    if (!s || --s->refcount > 0)
        return;
    if (s->cache_key) {
        auto &cache = referenced_cache();
        // The pointer is compared because the table may have been cleared by jgraphics_shutdown
        // and filled again under the same key; another surface's entry must not be erased.
        if (auto it = cache.find(s->cache_key); it != cache.end() && it->second == s)
            cache.erase(it);
    }
    // The lock and the context both refer to the image, so they go before the surface that holds
    // it. A context that was not made here is left to its owner.
    delete s->locked;
    if (s->owns_graphics)
        delete s->graphics;
    delete s;
}

extern "C" int jgraphics_image_surface_get_width(t_jsurface *s) { return s && s->image.isValid() ? s->image.getWidth() : 0; }
extern "C" int jgraphics_image_surface_get_height(t_jsurface *s)
{
    return s && s->image.isValid() ? s->image.getHeight() : 0;
}

extern "C" void jgraphics_surface_get_device_offset(t_jsurface *s, double *x, double *y)
{
    if (!s)
        return;
    if (x)
        *x = s->device_offset_x;
    if (y)
        *y = s->device_offset_y;
}

extern "C" void jgraphics_surface_set_device_offset(t_jsurface *s, double x, double y)
{
    if (!s)
        return;
    // setOrigin moves the current origin and does not replace it, so only the change is applied:
    // going from 10 to 25 moves it by 15.
    if (s->graphics)
        s->graphics->setOrigin((int)jgraphics_round(x - s->device_offset_x), (int)jgraphics_round(y - s->device_offset_y));
    s->device_offset_x = x;
    s->device_offset_y = y;
}

static unsigned char *lock_imp(t_jsurface *s, int x, int y, int w, int h, int *linestride, int *pixelstride,
                               bool writable)
{
    if (!s || !s->image.isValid())
        return nullptr;
    // A surface has one lock at a time. A new request ends the previous one even if it then fails,
    // so a pointer from an earlier call must no longer be used.
    delete s->locked;
    s->locked = nullptr;
    // Only what lies inside the image.
    auto r = juce::Rectangle<int>(x, y, w, h).getIntersection(s->image.getBounds());
    // The returned pointer belongs to the corner of the clipped area. Asking for x = -5 and width
    // 20 locks x 0 to 14, and the first byte is pixel 0, not -5. When nothing is left, the result
    // is null and the strides are not written.
    if (r.isEmpty())
        return nullptr;
    s->locked = new juce::Image::BitmapData(s->image, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                                            writable ? juce::Image::BitmapData::readWrite
                                                     : juce::Image::BitmapData::readOnly);
    if (linestride)
        *linestride = s->locked->lineStride;
    if (pixelstride)
        *pixelstride = s->locked->pixelStride;
    return s->locked->data;
}

extern "C" unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *s, int x, int y, int w, int h,
                                                             int *linestride, int *pixelstride)
{
    return lock_imp(s, x, y, w, h, linestride, pixelstride, true);
}

extern "C" const unsigned char *jgraphics_image_surface_lockpixels_readonly(t_jsurface *s, int x, int y, int w, int h,
                                                                            int *linestride, int *pixelstride)
{
    return lock_imp(s, x, y, w, h, linestride, pixelstride, false);
}

// The lock is found through the surface, so the pixel pointer is ignored. A second unlock does
// nothing, since the field is null by then.
extern "C" void jgraphics_image_surface_unlockpixels(t_jsurface *s, unsigned char *)
{
    if (s) {
        delete s->locked;
        s->locked = nullptr;
    }
}

extern "C" void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *s, const unsigned char *)
{
    jgraphics_image_surface_unlockpixels(s, nullptr);
}

// Positions outside the image, and null or invalid surfaces, give transparent black, so *c is set
// whenever c is not null.
extern "C" void jgraphics_image_surface_get_pixel(t_jsurface *s, int x, int y, t_jrgba *c)
{
    if (!c)
        return;
    if (!s || !s->image.isValid() || !s->image.getBounds().contains(x, y)) {
        *c = {0, 0, 0, 0};
        return;
    }
    *c = jrgba_from_juce_color(s->image.getPixelAt(x, y));
}

extern "C" void jgraphics_image_surface_set_pixel(t_jsurface *s, int x, int y, t_jrgba c)
{
    if (!s || !s->image.isValid() || !s->image.getBounds().contains(x, y))
        return;
    s->image.setPixelAt(x, y, juce_color_from_jrgba(&c));
}

extern "C" void jgraphics_image_surface_clear(t_jsurface *s, int x, int y, int w, int h)
{
    if (!s || !s->image.isValid())
        return;
    s->image.clear(juce::Rectangle<int>(x, y, w, h).getIntersection(s->image.getBounds()));
}

extern "C" void jgraphics_image_surface_scroll(t_jsurface *s, int x, int y, int w, int h, int dx, int dy,
                                               t_jpath **invalid)
{
    if (!s || !s->image.isValid())
        return;
    const juce::Rectangle<int> area(x, y, w, h);
    s->image.moveImageSection(x + dx, y + dy, x, y, w, h);
    if (invalid) {
        // What has to be redrawn is the old area less the part the moved pixels cover. A 100 by 50
        // area at the origin moved by dx = 10 leaves the strip from x 0 to 10 over the full
        // height.
        juce::RectangleList<int> list(area);
        list.subtract(area.translated(dx, dy));
        auto *p = new juce::Path(list.toPath());
        *invalid = jpath_from_juce(p);
    }
}

extern "C" void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *s, t_rect src, t_rect dst)
{
    if (!g || !s || !s->image.isValid())
        return;
    auto t = jgraphics_get_user_to_screen_transform(g);
    float x1 = (float)dst.x, y1 = (float)dst.y, x2 = (float)(dst.x + dst.width), y2 = (float)(dst.y + dst.height);
    // Only two opposite corners are transformed and the image is drawn into the upright rectangle
    // between them, so scaling and translation are followed but rotation is not.
    t.transformPoint(x1, y1);
    t.transformPoint(x2, y2);
    auto &gr = jgraphics_graphics(g);
    // The image keeps its own colours; what counts here is the alpha of the current colour, which
    // JUCE uses as the opacity of the drawing.
    gr.setColour(g->state->color);
    gr.drawImage(s->image, (int)jgraphics_round(x1), (int)jgraphics_round(y1), (int)jgraphics_round(x2 - x1),
                 (int)jgraphics_round(y2 - y1), (int)jgraphics_round(src.x), (int)jgraphics_round(src.y),
                 (int)jgraphics_round(src.width), (int)jgraphics_round(src.height), false);
}

// Only the user origin is transformed, so the image lands there at its own pixel size whatever the
// scale. nearbyint takes halves to the even neighbour in the default rounding mode: 2.5 becomes 2
// and 3.5 becomes 4.
extern "C" void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *s)
{
    if (!g || !s || !s->image.isValid())
        return;
    auto t = jgraphics_get_user_to_screen_transform(g);
    float x = 0, y = 0;
    t.transformPoint(x, y);
    auto &gr = jgraphics_graphics(g);
    gr.setColour(g->state->color);
    gr.drawImageAt(s->image, (int)std::nearbyint(x), (int)std::nearbyint(y), false);
}

namespace {

// Writes through a temporary file beside the target and renames it over the
// target, so a failed write keeps the old file.
bool write_replacing(const std::string &native, const std::function<bool(juce::OutputStream &)> &writer)
{
    if (native.empty())
        return false;
    // The temporary file is in the target's own folder because rename cannot cross file systems.
    // The process number keeps two running programs from sharing the name.
    const std::string temp = native + ".kivtmp" + std::to_string(::getpid());
    bool ok = false;
    {
        juce::FileOutputStream out(juce::File(temp), 32768);
        if (out.openedOk()) {
            ok = writer(out);
            // Buffered bytes may fail only when they are flushed, for example on a full disk, so
            // the status is read after this. The enclosing block then closes the file before it is
            // renamed.
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }
    }
    if (ok && std::rename(temp.c_str(), native.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace

namespace {

// The CRC-32 that PNG uses, taken bit by bit without a table. 0u - (c & 1u) is all ones when the
// low bit is set and zero otherwise, so the polynomial is applied without a branch.
uint32_t png_crc(const uint8_t *data, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// The GUI library's PNG writer records no resolution: a "pHYs" chunk (pixels
// per metre) goes in right after the header chunk, where readers look for it.
bool jgraphics_png_with_resolution(const juce::MemoryBlock &in, long dpi, juce::OutputStream &out)
{
    // Comes to 33 bytes. Data shorter than that, data with no IHDR in its place, or a dpi of 0 or
    // less is written out unchanged.
    constexpr size_t afterHeader = 8 + 4 + 4 + 13 + 4; // signature, then IHDR's length, type, data, CRC
    const auto *bytes = static_cast<const uint8_t *>(in.getData());
    if (dpi <= 0 || in.getSize() < afterHeader || std::memcmp(bytes + 12, "IHDR", 4) != 0)
        return out.write(in.getData(), in.getSize());
    // An inch is 0.0254 metres, so 72 dpi is 2834.6 and is stored as 2835. PNG integers are
    // limited to 31 bits, hence the cap.
    const auto ppm = uint32_t(std::min(std::llround(double(dpi) / 0.0254), (long long)0x7fffffff));
    uint8_t chunk[4 + 4 + 9 + 4];
    put_be32(chunk, 9);
    std::memcpy(chunk + 4, "pHYs", 4);
    put_be32(chunk + 8, ppm);
    put_be32(chunk + 12, ppm);
    chunk[16] = 1; // the unit is the metre
    // The CRC covers the type and the 9 data bytes but not the length field, so it starts at byte
    // 4.
    put_be32(chunk + 17, png_crc(chunk + 4, 4 + 9));
    return out.write(bytes, afterHeader) && out.write(chunk, sizeof chunk) &&
           out.write(bytes + afterHeader, in.getSize() - afterHeader);
}

} // namespace

extern "C" long jgraphics_image_surface_writepng(t_jsurface *s, const char *filename, short path, long dpi)
{
    if (!s || !s->image.isValid() || !filename)
        return -1;
    const std::string native = native_name(filename, path, false);
    juce::Image image = s->image;
    juce::MemoryOutputStream encoded;
    // Encoded in memory first, since the resolution chunk is spliced into finished PNG bytes. An
    // encoder failure then returns before any file is created.
    if (!juce::PNGImageFormat().writeImageToStream(image, encoded))
        return -1;
    const juce::MemoryBlock block = encoded.getMemoryBlock();
    const bool ok = write_replacing(
        native, [&](juce::OutputStream &out) { return jgraphics_png_with_resolution(block, dpi, out); });
    return ok ? 0 : -1;
}

// Format 0 is PNG and 1 is JPEG. Another format or an invalid surface still yields a block, with
// *size 0, so callers must judge success by the size and free the block either way.
extern "C" void jgraphics_write_image_surface_to_filedata(t_jsurface *s, long fmt, void **data, long *size)
{
    juce::MemoryOutputStream out;
    if (s && s->image.isValid()) {
        if (fmt == 0)
            juce::PNGImageFormat().writeImageToStream(s->image, out);
        else if (fmt == 1)
            juce::JPEGImageFormat().writeImageToStream(s->image, out);
    }
    const size_t n = out.getDataSize();
    void *p = sysmem_newptr(n ? n : 1);
    if (p && n)
        std::memcpy(p, out.getData(), n);
    // Without a data pointer nobody could free the block, so it is released here; *size still
    // tells how many bytes the encoded image takes.
    if (data)
        *data = p;
    else
        sysmem_freeptr(p);
    if (size)
        *size = p ? (long)n : 0;
}

// Failure is not reported: a null path or invalid image does nothing, and a failed write leaves
// the existing file as it was. The JPEG version below behaves the same way.
void jgraphics_write_image_to_png(const juce::Image &image, const char *nativepath)
{
    if (nativepath && image.isValid())
        write_replacing(nativepath, [&](juce::OutputStream &out) { return juce::PNGImageFormat().writeImageToStream(image, out); });
}

void jgraphics_write_image_to_jpeg(const juce::Image &image, const char *nativepath)
{
    if (nativepath && image.isValid())
        write_replacing(nativepath,
                        [&](juce::OutputStream &out) { return juce::JPEGImageFormat().writeImageToStream(image, out); });
}

// *types points at one static table shared by all callers, so it must not be freed or changed.
// Each output pointer may be null.
extern "C" void jgraphics_getfiletypes(void *, long *count, t_fourcc **types, char *alloc)
{
    static t_fourcc list[34];
    static bool made = false;
    if (!made) {
        const char *names[34] = {"MooV", "sooV", "TVex", "MPG ", "MPEG", "VfW ", "dvc!", "FLI ", "GIFf",
                                 "BINA", "qmed", "Cach", "SWFL", "RTSP", "SDP ", "SwaT", ".SMI", "JPEG",
                                 "3DMF", "MPGv", "MPGx", "BMP ", "8BPS", "PNGf", "PNG ", "qdgx", "qtif",
                                 "SGI ", "TPIC", "TIFF", "FLI ", "PICS", "PICT", "svg "};
        for (int i = 0; i < 34; ++i) {
            const auto *c = reinterpret_cast<const unsigned char *>(names[i]);
            // Packs the characters with the first in the highest byte, whatever the machine's byte
            // order: "PNGf" becomes 0x504E4766.
            list[i] = (t_fourcc)c[0] << 24 | (t_fourcc)c[1] << 16 | (t_fourcc)c[2] << 8 | c[3];
        }
        made = true;
    }
    if (count)
        *count = 34;
    if (types)
        *types = list;
    if (alloc)
        *alloc = 0;
}

// Surfaces that outlive this call keep their cache_key; destroying one later finds no matching
// entry in the table and simply goes on to delete it.
void jgraphics_shutdown()
{
    jgraphics_shutdown_patterns();
    jsvg_shutdown();
    // Surfaces still held by their owners stay; only the table goes.
    referenced_cache().clear();
}
