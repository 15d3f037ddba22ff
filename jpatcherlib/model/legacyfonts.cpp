// Legacy font numbers, the import font scale, legacy text re-encoding and
// 80-bit extended floats.
#include "kiv/legacyfonts.h"
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv/charset.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

namespace {

// Numbers 128 to 315, in order.
const char *const k_fonts128[] = {
    "MS Serif", "Baskerville Old Face", "MS Serif", "MS Sans Serif", "MS Sans Serif", "MS Sans Serif", "Courier",
    "Modern", "Roman", "Script", "Terminal", "Arial", "Times New Roman", "Courier New", "@Arial Unicode MS",
    "@MS Mincho", "ADMUI3Lg", "ADMUI3Sm", "Agency FB", "Algerian", "Arial Black", "Arial Narrow",
    "Arial Rounded MT Bold", "Arial Unicode MS", "Baskerville Old Face", "Bauhaus 93", "Bell MT", "Berlin Sans FB",
    "Berlin Sans FB Demi", "Bernard MT Condensed", "Blackadder ITC", "Bodoni MT", "Bodoni MT Black",
    "Bodoni MT Condensed", "Bodoni MT Poster Compressed", "Book Antiqua", "Bookman Old Style", "Bookshelf Symbol 7",
    "Bradley Hand ITC", "Britannic Bold", "Broadway", "Brush Script MT", "Calibri", "Californian FB", "Calisto MT",
    "Cambria", "Cambria Math", "Candara", "Castellar", "Centaur", "Century", "Century Gothic", "Century Schoolbook",
    "Chiller", "Colonna MT", "Comic Sans MS", "Consolas", "Constantia", "Cooper Black", "Copperplate Gothic Bold",
    "Copperplate Gothic Light", "Corbel", "Curlz MT", "Edwardian Script ITC", "Elephant", "Engravers MT",
    "Eras Bold ITC", "Eras Demi ITC", "Eras Light ITC", "Eras Medium ITC", "Estrangelo Edessa", "Felix Titling",
    "Fixedsys", "Footlight MT Light", "Forte", "Franklin Gothic Book", "Franklin Gothic Demi",
    "Franklin Gothic Demi Cond", "Franklin Gothic Heavy", "Franklin Gothic Medium", "Franklin Gothic Medium Cond",
    "Freestyle Script", "French Script MT", "Garamond", "Gautami", "Georgia", "Gigi", "Gill Sans MT",
    "Gill Sans MT Condensed", "Gill Sans MT Ext Condensed Bold", "Gill Sans Ultra Bold",
    "Gill Sans Ultra Bold Condensed", "Gloucester MT Extra Condensed", "Goudy Old Style", "Goudy Stout",
    "Haettenschweiler", "Harlow Solid Italic", "Harrington", "High Tower Text", "Impact", "Imprint MT Shadow",
    "Informal Roman", "Jokerman", "Juice ITC", "Kartika", "Kristen ITC", "Kunstler Script", "Latha",
    "Lucida Bright", "Lucida Calligraphy", "Lucida Console", "Lucida Fax", "Lucida Handwriting", "Lucida Sans",
    "Lucida Sans Typewriter", "Lucida Sans Unicode", "Magneto", "Maiandra GD", "Mangal", "Marlett",
    "Matura MT Script Capitals", "Microsoft Sans Serif", "Mistral", "Modern No. 20", "Monotype Corsiva",
    "MS Mincho", "MS Outlook", "MS Reference Sans Serif", "MS Reference Specialty", "MT Extra", "MV Boli",
    "Myriad Condensed Web", "Myriad Web", "Myriad Web Pro", "Myriad Web Pro Condensed", "Niagara Engraved",
    "Niagara Solid", "OCR A Extended", "Old English Text MT", "Onyx", "Palace Script MT", "Palatino Linotype",
    "Papyrus", "Parchment", "Perpetua", "Perpetua Titling MT", "Playbill", "Poor Richard", "Pristina", "Raavi",
    "Rage Italic", "Ravie", "Rockwell", "Rockwell Condensed", "Rockwell Extra Bold", "Script MT Bold", "Segoe UI",
    "Showcard Gothic", "Shruti", "Small Fonts", "Snap ITC", "Stencil", "Sydnie", "Sylfaen", "System", "Tahoma",
    "Tempus Sans ITC", "Trebuchet MS", "Tunga", "Tw Cen MT", "Tw Cen MT Condensed",
    "Tw Cen MT Condensed Extra Bold", "Verdana", "Viner Hand ITC", "VisualUI", "Vivaldi", "Vladimir Script",
    "Vrinda", "Webdings", "Wide Latin", "Wingdings 2", "Wingdings 3", "WST_Czec", "WST_Engl", "WST_Fren",
    "WST_Germ", "WST_Ital", "WST_Span",
};
// 128 + 188 - 1 = 315. makeTables repeats the 188 in its loop, so adding a name means changing
// both places.
static_assert(sizeof k_fonts128 / sizeof k_fonts128[0] == 188, "numbers 128 to 315");

// Used for 0 to 127 only. Numbers without a case, such as 0 and 1, become Arial. Number 3 does so
// too, until makeTables replaces it.
const char *lowName(long n)
{
    switch (n) {
    case 2: case 5: case 6: case 7: case 8: case 9: case 20: return "Times New Roman";
    case 4: case 22: return "Courier New";
    case 11: case 24: return "Wingdings";
    case 12: return "Baskerville Old Face";
    case 23: return "Symbol";
    default: return "Arial";
    }
}

// Two indexes over the same entries, held as plain pointers. Keys in byName are the lower-case
// forms of the names, so a lookup has to lower its name first.
struct Tables {
    std::unordered_map<t_int64, t_fontinfo *> byNumber;
    std::unordered_map<symbol *, t_fontinfo *> byName;
    // Every entry made, also those a later entry replaced in the maps.
    std::vector<t_fontinfo *> all;
};

// Null until tables() has run. fontinfo_getnumber checks for that instead of building the tables.
Tables *g_tables = nullptr;
std::once_flag g_once;

std::string lower(const char *s)
{
    std::string out(s ? s : "");
    // The cast to unsigned char is needed: bytes above 127 may be negative as char, and
    // std::tolower is undefined for such values.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Entries live for the whole process, replaced ones too (a few hundred).
void enter(Tables &t, t_int64 number, symbol *name)
{
    t_fontinfo *e = fontinfo_new();
    if (!e)
        return;
    e->number = number;
    e->name = name;
    t.all.push_back(e);
    // The latest entry wins in both maps. Arial is entered for many low numbers and last for 139,
    // so after makeTables its name gives 139, while the low numbers still give Arial.
    t.byNumber[number] = e;
    t.byName[gensym(lower(name->name).c_str())] = e;
}

void makeTables()
{
    auto *t = new Tables;
    for (long n = 0; n < 128; n++)
        enter(*t, n, gensym(lowName(n)));
    for (long i = 0; i < 188; i++)
        enter(*t, 128 + i, gensym(k_fonts128[i]));
    // These two must follow the loops. Arial Black was entered as 148; now the name gives 12077,
    // while 148 still finds the name. Number 3 changes from Arial to Geneva.
    enter(*t, 12077, sym<"Arial Black">());
    enter(*t, 3, sym<"Geneva">());
    g_tables = t;
}

Tables &tables()
{
    // The first caller builds the tables and callers arriving meanwhile wait, so the reference
    // returned is to filled tables.
    std::call_once(g_once, makeTables);
    return *g_tables;
}

// Text Encoding Converter numbers this runtime knows, as iconv names.
const char *iconvName(long encoding)
{
    // Numbers without a case give null, which fontinfo_convert reports as kUnsupportedEncoding.
    switch (encoding) {
    case 0: return "MACINTOSH";
    case 1: return "SHIFT_JIS";
    case 29: return "MAC-CENTRALEUROPE";
    case 0x0201: return "ISO-8859-1";
    case 0x0500: return "CP1252";
    case 0x08000100: return "UTF-8";
    default: return nullptr;
    }
}

// Returned as status and shown in the error text. Both differ from -1, which stands for bad
// arguments or failed memory.
constexpr long kUnsupportedEncoding = -8738;
constexpr long kIllegalInput = -8795;

} // namespace

extern "C" {

void fontinfo_init(void) { tables(); }

long fontinfo_add(t_object *, t_atom_long number, symbol *name)
{
    if (!name)
        return 0;
    // From now on this entry answers for its number and its name, in place of an earlier one. The
    // result is 0 in each case, also when no entry could be made.
    enter(tables(), number, name);
    return 0;
}

symbol *fontinfo_getname(long number)
{
    Tables &t = tables();
    if (auto it = t.byNumber.find(number); it != t.byNumber.end())
        return it->second->name;
    // An unknown number gets the empty symbol here and so ends as Arial. Callers can rely on a
    // usable name.
    symbol *s = fontinfo_getname_altura(number);
    return s && s->name[0] ? s : sym<"Arial">();
}

// No platform font manager knows classic font numbers here.
symbol *fontinfo_getname_altura(long) { return sym<"">(); }

// Ignores case through the lowered key. Returns -1 for null, for an unknown name and also before
// the tables exist, since this call does not build them.
t_atom_long fontinfo_getnumber(symbol *name)
{
    if (!name || !g_tables)
        return -1;
    auto it = g_tables->byName.find(fontinfo_lowersym(name));
    return it == g_tables->byName.end() ? -1 : it->second->number;
}

// gensym returns one symbol per text, so the result can serve as a map key that is compared by
// pointer. Null is treated as empty text.
symbol *fontinfo_lowersym(symbol *s) { return gensym(lower(s ? s->name : "").c_str()); }

double fontinfo_getsize(long size) { return static_cast<double>(size) * 1.0; }

t_fontinfo *fontinfo_new(void)
{
    auto *e = reinterpret_cast<t_fontinfo *>(sysmem_newptrclear(sizeof(t_fontinfo)));
    if (e) {
        // A new entry starts with the empty symbol and -1, so a reader finds neither a null name
        // nor a valid number before both are set.
        e->name = sym<"">();
        e->number = -1;
    }
    return e;
}

// Not for entries that went through enter: the maps and the list of all entries keep plain
// pointers to those.
void fontinfo_free(t_fontinfo *x) { sysmem_freeptr(x); }

long fontinfo_prefcheckencoding(void) { return preferences_getchar("checkencoding"); }
// 0 is the number that iconvName maps to MACINTOSH.
long fontinfo_getencoding(void) { return 0; }
long fontinfo_getnumber_altura(void) { return -1; }
void *fontinfo_makefile(void) { return nullptr; }
void *fontinfo_makecode(void) { return nullptr; }

// On status 0 the caller owns *result and frees it with sysmem_freeptr; otherwise *result is null.
// A length of 0 gives an empty string. Bad arguments return -1 silently, later failures are also
// reported on x.
long fontinfo_convert(t_object *x, const char *text, long length, long encoding, char **result)
{
    if (result)
        *result = nullptr;
    if (!text || !result || length < 0)
        return -1;
    long status = 0;
    const char *from = iconvName(encoding);
    // iconv_open reports failure as -1 cast to iconv_t. An unknown encoding is given the same
    // value, so one test covers both cases.
    iconv_t cd = from ? iconv_open("UTF-8", from) : reinterpret_cast<iconv_t>(-1);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        status = kUnsupportedEncoding;
    } else {
        // Four bytes per input byte is enough for every table above.
        size_t cap = static_cast<size_t>(length) * 4 + 1;
        char *out = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(cap)));
        if (!out) {
            status = -1;
        } else {
            char *in = const_cast<char *>(text);
            // One byte of the buffer is held back for the terminator. Three input bytes give a
            // buffer of 13 with 12 usable.
            size_t inleft = static_cast<size_t>(length), outleft = cap - 1;
            char *op = out;
            while (inleft > 0) {
                // iconv moves in, op and both counts forward even when it stops early. The next
                // turn therefore goes on right after the byte that was replaced, and what was
                // converted before stays.
                if (iconv(cd, &in, &inleft, &op, &outleft) != static_cast<size_t>(-1))
                    break;
                // EILSEQ is an invalid sequence and EINVAL one cut off at the end of the input.
                // The UTF-8 input A, 0xFF, B gives A, U+FFFD, B: five bytes of output for three of
                // input.
                if ((errno == EILSEQ || errno == EINVAL) && outleft >= 3) {
                    // A loose mapping: an unmappable byte becomes U+FFFD.
                    std::memcpy(op, "\xEF\xBF\xBD", 3);
                    op += 3;
                    outleft -= 3;
                    in++;
                    inleft--;
                    continue;
                }
                // Reached for other errors, or when fewer than three bytes of room are left. The
                // partial output is then freed below.
                status = kIllegalInput;
                break;
            }
            if (status == 0) {
                *op = 0;
                *result = out;
            } else {
                sysmem_freeptr(out);
            }
        }
        iconv_close(cd);
    }
    if (status != 0)
        object_error(x, "error %ld converting text", status);
    return status;
}

// Repairs text whose bytes were once read as Mac Roman though they were in another encoding. Going
// back to Mac Roman recovers the bytes, which are then read properly. With encoding 1, "ÉA"
// becomes the bytes 83 41, which Shift JIS reads as the katakana letter "ア".
long fontinfo_reconvert(t_object *x, const char *text, long length, long encoding, char **result)
{
    if (result)
        *result = nullptr;
    if (!text || !result)
        return -1;
    long macLength = 0;
    char *mac = charset_utf8tomacroman(text, length, &macLength);
    if (!mac)
        return -1;
    long status = fontinfo_convert(x, mac, macLength, encoding, result);
    sysmem_freeptr(mac);
    return status;
}

long fontinfo_reconverthandle(t_object *x, t_handle h, long encoding)
{
    if (!h || !*h)
        return -1;
    t_ptr_size size = sysmem_handlesize(h);
    // Stops at the first null byte or at the handle's end, so a handle without a terminator works
    // as well.
    long length = static_cast<long>(strnlen(*h, size));
    char *out = nullptr;
    long status = fontinfo_reconvert(x, *h, length, encoding, &out);
    if (status == 0 && out) {
        size_t n = std::strlen(out) + 1;
        // Resizing may move the block, so *h is read again for the copy. The new text comes from a
        // separate buffer and the size includes its terminator.
        if (sysmem_resizehandle(h, static_cast<t_ptr_size>(n)) == 0)
            std::memcpy(*h, out, n);
        else
            status = -1;
        sysmem_freeptr(out);
    }
    return status;
}

// Big-endian: sign and 15-bit exponent in two bytes, then a 64-bit mantissa whose top bit is the
// integer part. For 40 0E AC 44 and six zero bytes the exponent is 16398 - 16383 = 15 and the
// mantissa 44100 / 32768, which gives 44100.
double ieee_80_to_double(const unsigned char *b)
{
    if (!b)
        return 0;
    int exponent = ((b[0] & 0x7F) << 8) | b[1];
    uint32_t hi = (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5];
    uint32_t lo = (uint32_t(b[6]) << 24) | (uint32_t(b[7]) << 16) | (uint32_t(b[8]) << 8) | b[9];
    bool negative = b[0] & 0x80;
    if (exponent == 0 && hi == 0 && lo == 0)
        return negative ? -0.0 : 0.0;
    // The top bit of hi counts as 1, hence the scale 2^-31. The low word continues 32 bits further
    // down, at 2^-63.
    double m = std::ldexp(double(hi), -31) + std::ldexp(double(lo), -63);
    double v = std::ldexp(m, exponent - 16383);
    return negative ? -v : v;
}

void double_to_ieee_80(unsigned char *b, double value)
{
    if (!b)
        return;
    std::memset(b, 0, 10);
    // Both zeros give ten zero bytes, so the sign of -0.0 is not kept. frexp has no leading bit to
    // offer for zero, so it needs this exit.
    if (value == 0)
        return;
    bool negative = std::signbit(value);
    double a = std::fabs(value);
    // frexp gives the exact exponent (a logarithm is off at powers of two).
    int e2 = 0;
    double f = std::frexp(a, &e2); // a = f * 2^e2, 0.5 <= f < 1
    // frexp puts the fraction below 1 while the format wants it from 1 up, hence the - 1. For
    // -1.0, f is 0.5 and e2 is 1, so the exponent is 16383 and the bytes are BF FF 80 followed by
    // zeros.
    int exponent = e2 - 1 + 16383;
    double m = std::ldexp(f, 32); // 2^31 <= m < 2^32
    double hiPart = std::floor(m);
    uint32_t hi = static_cast<uint32_t>(hiPart);
    // A double has 53 significant bits. The first 32 are in hi and the other 21 fit in lo, so the
    // floor cuts nothing off.
    uint32_t lo = static_cast<uint32_t>(std::floor(std::ldexp(m - hiPart, 32)));
    if (exponent < 0 || exponent > 0x7FFE) {
        // Doubles never leave the extended range; kept for safety.
        exponent = exponent < 0 ? 0 : 0x7FFF;
    }
    b[0] = static_cast<unsigned char>((negative ? 0x80 : 0) | ((exponent >> 8) & 0x7F));
    b[1] = static_cast<unsigned char>(exponent & 0xFF);
    for (int i = 0; i < 4; i++) {
        b[2 + i] = static_cast<unsigned char>(hi >> (24 - 8 * i));
        b[6 + i] = static_cast<unsigned char>(lo >> (24 - 8 * i));
    }
}

} // extern "C"
