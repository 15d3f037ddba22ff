// The fontconfig and FreeType functions the program calls, forwarded to the
// libraries opened on their first use instead of with the program: a run that
// never lists or draws a font (any headless one) does not map them, nor the
// compression libraries FreeType pulls in.

#include <atomic>
#include <cstdarg>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "system/lazylib.h"

namespace {

// Nothing made by a library can reach its destroy functions before it is
// open; only FcFini is called without one, and it has nothing to undo then.
std::atomic<bool> s_fontconfigOpened{false};

void *fontconfig()
{
    static void *handle = [] {
        void *h = kiv::lazylib::open("libfontconfig.so.1", "fonts");
        s_fontconfigOpened.store(h != nullptr, std::memory_order_release);
        return h;
    }();
    return handle;
}

void *freetype()
{
    static void *handle = kiv::lazylib::open("libfreetype.so.6", "fonts");
    return handle;
}

} // namespace

// One forwarder: the real function, or `fail` when the library is missing
// (as if it had no fonts: nothing is listed, no face opens).
#define KIV_FONTS_FORWARD(lib, ret, name, params, args, fail) KIV_LAZY_FORWARD(lib, ret, name, params, args, fail)

#define KIV_FONTS_FORWARD_VOID(lib, name, params, args) KIV_LAZY_FORWARD_VOID(lib, name, params, args)

extern "C" FcBool FcInit(void)
{
    static const auto real = kiv::lazylib::resolve<FcBool (*)(void)>(fontconfig(), "FcInit");
    return real ? real() : FcFalse;
}

extern "C" void FcFini(void)
{
    if (!s_fontconfigOpened.load(std::memory_order_acquire))
        return;
    static const auto real = kiv::lazylib::resolve<void (*)(void)>(fontconfig(), "FcFini");
    if (real)
        real();
}

// The variadic builder goes through the library's va_list form.
extern "C" FcObjectSet *FcObjectSetBuild(const char *first, ...)
{
    static const auto real = kiv::lazylib::resolve<FcObjectSet *(*)(const char *, va_list)>(fontconfig(), "FcObjectSetVaBuild");
    if (!real)
        return nullptr;
    va_list va;
    va_start(va, first);
    FcObjectSet *set = real(first, va);
    va_end(va);
    return set;
}

KIV_FONTS_FORWARD(fontconfig, FcBool, FcCharSetHasChar, (const FcCharSet *fcs, FcChar32 ucs4), (fcs, ucs4), FcFalse)
KIV_FONTS_FORWARD(fontconfig, FcFontSet *, FcFontList, (FcConfig * config, FcPattern *p, FcObjectSet *os),
                  (config, p, os), nullptr)
KIV_FONTS_FORWARD_VOID(fontconfig, FcFontSetDestroy, (FcFontSet * s), (s))
KIV_FONTS_FORWARD_VOID(fontconfig, FcObjectSetDestroy, (FcObjectSet * os), (os))
KIV_FONTS_FORWARD(fontconfig, FcBool, FcPatternAddString, (FcPattern * p, const char *object, const FcChar8 *s),
                  (p, object, s), FcFalse)
KIV_FONTS_FORWARD(fontconfig, FcPattern *, FcPatternCreate, (void), (), nullptr)
KIV_FONTS_FORWARD_VOID(fontconfig, FcPatternDestroy, (FcPattern * p), (p))
KIV_FONTS_FORWARD(fontconfig, FcResult, FcPatternGetCharSet,
                  (const FcPattern *p, const char *object, int n, FcCharSet **c), (p, object, n, c), FcResultNoMatch)

extern "C" FT_Error FT_Init_FreeType(FT_Library *alibrary)
{
    static const auto real = kiv::lazylib::resolve<FT_Error (*)(FT_Library *)>(freetype(), "FT_Init_FreeType");
    if (!real) {
        if (alibrary)
            *alibrary = nullptr;
        return FT_Err_Cannot_Open_Resource;
    }
    return real(alibrary);
}

extern "C" FT_ULong FT_Get_First_Char(FT_Face face, FT_UInt *agindex)
{
    static const auto real = kiv::lazylib::resolve<FT_ULong (*)(FT_Face, FT_UInt *)>(freetype(), "FT_Get_First_Char");
    if (!real) {
        if (agindex)
            *agindex = 0;
        return 0;
    }
    return real(face, agindex);
}

extern "C" FT_ULong FT_Get_Next_Char(FT_Face face, FT_ULong char_code, FT_UInt *agindex)
{
    static const auto real = kiv::lazylib::resolve<FT_ULong (*)(FT_Face, FT_ULong, FT_UInt *)>(freetype(), "FT_Get_Next_Char");
    if (!real) {
        if (agindex)
            *agindex = 0;
        return 0;
    }
    return real(face, char_code, agindex);
}

KIV_FONTS_FORWARD(freetype, FT_Error, FT_Done_Face, (FT_Face face), (face), FT_Err_Invalid_Face_Handle)
KIV_FONTS_FORWARD(freetype, FT_Error, FT_Done_FreeType, (FT_Library library), (library),
                  FT_Err_Invalid_Library_Handle)
KIV_FONTS_FORWARD(freetype, FT_UInt, FT_Get_Char_Index, (FT_Face face, FT_ULong charcode), (face, charcode), 0)
KIV_FONTS_FORWARD(freetype, FT_Error, FT_Get_Kerning,
                  (FT_Face face, FT_UInt left_glyph, FT_UInt right_glyph, FT_UInt kern_mode, FT_Vector *akerning),
                  (face, left_glyph, right_glyph, kern_mode, akerning), FT_Err_Invalid_Face_Handle)
KIV_FONTS_FORWARD(freetype, FT_Error, FT_Load_Glyph, (FT_Face face, FT_UInt glyph_index, FT_Int32 load_flags),
                  (face, glyph_index, load_flags), FT_Err_Invalid_Face_Handle)
KIV_FONTS_FORWARD(freetype, FT_Error, FT_New_Face,
                  (FT_Library library, const char *filepathname, FT_Long face_index, FT_Face *aface),
                  (library, filepathname, face_index, aface), FT_Err_Cannot_Open_Resource)
KIV_FONTS_FORWARD(freetype, FT_Error, FT_New_Memory_Face,
                  (FT_Library library, const FT_Byte *file_base, FT_Long file_size, FT_Long face_index,
                   FT_Face *aface),
                  (library, file_base, file_size, face_index, aface), FT_Err_Cannot_Open_Resource)
KIV_FONTS_FORWARD(freetype, FT_Error, FT_Select_Charmap, (FT_Face face, FT_Encoding encoding), (face, encoding),
                  FT_Err_Invalid_Face_Handle)
KIV_FONTS_FORWARD(freetype, FT_Error, FT_Set_Charmap, (FT_Face face, FT_CharMap charmap), (face, charmap),
                  FT_Err_Invalid_Face_Handle)

#undef KIV_FONTS_FORWARD
#undef KIV_FONTS_FORWARD_VOID
