// Text encodings: named converters over iconv (MacRoman through our own
// table), UTF-8 checks, counting and stepping.
#include "kiv/charset.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <new>

#include "core/files/charset_internal.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

// Methods are called through the function type their entry declares.
#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace {

// Converts text between a fixed set of encodings and answers questions about UTF-8. A Pipeline
// does each conversion in up to three stages, table from MacRoman, iconv, table to MacRoman, with
// UTF-8 as the meeting point. Callers reach it through a converter object, through
// charset_convert, which makes and frees such an object for one call, or through the MacRoman
// shortcuts, which share two permanent pipelines. charset_init has to make the class before a
// converter can exist, so the functions that need it call it first. Text handed back by a pipeline
// is a sysmem block that the caller frees.
const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);
constexpr const char *kMacRoman = "MACROMAN";
constexpr const char *kUtf8 = "UTF-8";

struct Encoding {
    const char *sym;
    const char *name;
};

constexpr Encoding kEncodings[] = {
    {"utf-8", "UTF-8"},           {"utf-16", "UTF-16BE"},     {"utf-16be", "UTF-16BE"},
    {"utf-16le", "UTF-16LE"},     {"iso-8859-1", "ISO-8859-1"}, {"us-ascii", "US-ASCII"},
    {"macroman", kMacRoman},      {"ms-ansi", "MS-ANSI"},     {"shift_jis", "SHIFT_JIS"},
};

// How one conversion runs: MacRoman goes through our table to or from UTF-8,
// everything else (and the rest of a MacRoman chain) through iconv.
struct Pipeline {
    iconv_t cd = kNoHandle;
    bool fromMac = false;
    bool toMac = false;
    const char *src = nullptr;
    const char *dst = nullptr;
};

// Compares addresses, not characters, so it holds just for the kMacRoman pointer itself. The
// encoding table and macPipeline both pass that pointer; an equal string from elsewhere would be
// sent to iconv.
bool isMac(const char *name) { return name == kMacRoman; }

// False when iconv cannot convert between the two.
bool pipelineOpen(Pipeline &p, const char *src, const char *dst)
{
    p.src = src;
    p.dst = dst;
    p.fromMac = isMac(src);
    p.toMac = isMac(dst);
    // UTF-8 stands in for the MacRoman side, since the table converts between those two. From
    // macroman to utf-16, iconv is opened from UTF-8 to UTF-16BE and the table runs before it.
    const char *from = p.fromMac ? kUtf8 : src;
    const char *to = p.toMac ? kUtf8 : dst;
    if ((p.fromMac || p.toMac) && std::strcmp(from, to) == 0)
        return true; // the table alone does it
    iconv_t cd = iconv_open(to, from);
    if (cd == kNoHandle || cd == nullptr)
        return false;
    p.cd = cd;
    return true;
}

// Resetting the handle makes a second close do nothing, and a table-only pipeline has none to
// close.
void pipelineClose(Pipeline &p)
{
    if (p.cd != kNoHandle && p.cd != nullptr)
        iconv_close(p.cd);
    p.cd = kNoHandle;
}

// Gives null instead of throwing when memory runs out, so that pipelineConvert can report it and
// return -4.
char *newBuffer(size_t n) { return new (std::nothrow) char[n ? n : 1]; }

// The name to put in conversion errors on this thread, or null. It is set by ErrorSubject and
// borrowed, not copied.
thread_local const char *t_subject = nullptr;

void conversionError(long code)
{
    if (t_subject && *t_subject)
        kiv_error("charset: error %ld converting character encodings of %s", code, t_subject);
    else
        kiv_error("charset: error %ld converting character encodings", code);
}

// Returns 0, or -1 for bad arguments and text that cannot be converted, or -4 when memory runs
// out. Each stage reads cur and curLen and then points them at its own buffer, so the stages chain
// in any combination. *out and *outlength are written just on success.
long pipelineConvert(Pipeline &p, const char *text, long length, char **out, long *outlength)
{
    // An empty text is an error here, not an empty result.
    if (!text || length <= 0 || !out || !outlength || !p.src || !p.dst)
        return -1;
    // With neither table stage nor handle the bytes would pass through unconverted, as after
    // pipelineClose.
    if (!p.fromMac && !p.toMac && p.cd == kNoHandle)
        return -1;
    if (static_cast<unsigned long>(length) > static_cast<unsigned long>(LONG_MAX / 4)) {
        kiv_error("charset: memory error allocating temporary character buffer");
        return -4;
    }
    const size_t n = static_cast<size_t>(length);
    std::unique_ptr<char[]> macText, work, macOut;
    const char *cur = text;
    size_t curLen = n;

    if (p.fromMac) {
        // A MacRoman byte becomes at most three UTF-8 bytes, so this is the most the table can
        // write.
        macText.reset(newBuffer(3 * n));
        if (!macText) {
            kiv_error("charset: memory error allocating temporary character buffer");
            return -4;
        }
        curLen = kiv::charset::macroman_to_utf8(reinterpret_cast<const unsigned char *>(cur), curLen, macText.get());
        cur = macText.get();
    }
    if (p.cd != kNoHandle) {
        // Four bytes per input byte holds any conversion between the table's encodings.
        const size_t cap = 4 * curLen;
        work.reset(newBuffer(cap));
        if (!work) {
            kiv_error("charset: memory error allocating temporary character buffer");
            return -4;
        }
        // The handle is reused from call to call, so a shift state left by an earlier text,
        // perhaps one that failed midway, is cleared first.
        iconv(p.cd, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(cur);
        size_t inLeft = curLen;
        char *o = work.get();
        size_t outLeft = cap;
        size_t r = iconv(p.cd, &in, &inLeft, &o, &outLeft);
        // A call without input writes whatever closing sequence the target encoding needs to
        // return to its initial state.
        if (r == 0)
            r = iconv(p.cd, nullptr, nullptr, &o, &outLeft);
        // iconv returns -1 on failure and otherwise the number of characters it could not convert
        // reversibly. Anything but 0 is refused, so a text that iconv merely approximated is not
        // passed off as converted.
        if (r != 0) {
            conversionError(static_cast<long>(r));
            return -1;
        }
        cur = work.get();
        // Five bytes of US-ASCII going to UTF-16BE get a buffer of 20; 10 are left over, so curLen
        // becomes 10.
        curLen = cap - outLeft;
    }
    if (p.toMac) {
        // Each UTF-8 character takes at least one byte and becomes exactly one, so the input
        // length is enough.
        macOut.reset(newBuffer(curLen));
        if (!macOut) {
            kiv_error("charset: memory error allocating temporary character buffer");
            return -4;
        }
        size_t written = 0;
        if (!kiv::charset::utf8_to_macroman(reinterpret_cast<const unsigned char *>(cur), curLen, macOut.get(),
                                            &written)) {
            conversionError(-1);
            return -1;
        }
        cur = macOut.get();
        curLen = written;
    }
    // The result is copied out of the work buffers, which are freed on return, into a block the
    // caller can release with sysmem_freeptr. No terminator is added; callers that need one see to
    // it themselves.
    char *block = static_cast<char *>(sysmem_newptr(curLen ? curLen : 1));
    if (!block) {
        kiv_error("charset: memory error allocating output character buffer");
        return -4;
    }
    std::memcpy(block, cur, curLen);
    *out = block;
    *outlength = static_cast<long>(curLen);
    return 0;
}

// The process-wide MacRoman converters: only our table, so no handle to open.
Pipeline &macPipeline(bool toMac)
{
    // Built once, on first use. pipelineConvert does not change a pipeline, and with no iconv
    // handle there is no conversion state either, so threads can share these two.
    static Pipeline toMacP = [] {
        Pipeline p;
        pipelineOpen(p, kUtf8, kMacRoman);
        return p;
    }();
    static Pipeline fromMacP = [] {
        Pipeline p;
        pipelineOpen(p, kMacRoman, kUtf8);
        return p;
    }();
    return toMac ? toMacP : fromMacP;
}

t_class *s_converterClass = nullptr;
std::mutex s_initMutex;

template <typename F>
method asMethod(F *f)
{
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// Lead byte -> length of the character it starts, 0 when it is no lead.
inline int leadLength(unsigned char c)
{
    if (c < 0x80)
        return 1;
    // 0xC0 and 0xC1 could start only overlong forms, and leads from 0xF5 up would pass U+10FFFF,
    // so both give 0, as do the continuation bytes 0x80 to 0xBF.
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// A new block converted to or from MacRoman; a negative length converts the
// text and its terminator.
char *macConvert(bool toMac, const char *text, long length, long *outlength)
{
    if (!text)
        return nullptr;
    // Counting the terminator makes the result a C string and keeps an empty text from being
    // refused as length 0: "abc" is converted as 4 bytes, "" as 1. *outlength then includes the
    // zero. With an explicit length the result ends in a zero only if the input did.
    if (length < 0)
        length = static_cast<long>(std::strlen(text)) + 1;
    char *out = nullptr;
    long n = 0;
    if (pipelineConvert(macPipeline(toMac), text, length, &out, &n) != 0)
        return nullptr;
    if (outlength)
        *outlength = n;
    return out;
}

} // namespace

// The object header comes first because the object system handles a converter through a pointer to
// its start.
struct charset_converter {
    t_object ob;
    Pipeline pipe;
};

extern "C" {

// The form in which "convert" is registered: the error code travels back inside a pointer-sized
// result, and charset_convert turns it into a long again.
void *charset_converter_method_convert(t_charset_converter *x, const char *text, long length, char **out,
                                       long *outlength)
{
    return reinterpret_cast<void *>(
        static_cast<intptr_t>(charset_converter_convert(x, text, length, out, outlength)));
}

// May be called any number of times; the lock lets one thread make the class while others wait. It
// returns 0 even when the class could not be made, so charset_converter_new tests s_converterClass
// itself.
long charset_init(void)
{
    std::lock_guard<std::mutex> lock(s_initMutex);
    // Retried until the object system can make the class.
    if (!s_converterClass) {
        for (const Encoding &e : kEncodings)
            gensym(e.sym);
        gensym("convert");
        gensym("charset_converter");
        t_class *c = class_new("charset_converter", asMethod(charset_converter_new), asMethod(charset_converter_free),
                               sizeof(t_charset_converter), nullptr, A_CANT, 0);
        if (!c)
            return 0;
        class_addmethod(c, asMethod(charset_converter_method_convert), "convert", A_CANT, 0);
        class_register(CLASS_NOBOX, c);
        // Stored last, so that a class without its method or its registration is never taken for
        // finished.
        s_converterClass = c;
    }
    return 0;
}

// Matches exactly, case included: "utf-8" is found, "UTF-8" is not. The result must be the table's
// own pointer, since isMac recognises MacRoman by address.
const char *charset_encoding_sym2enc(t_symbol *encoding)
{
    if (!encoding || !encoding->name)
        return nullptr;
    for (const Encoding &e : kEncodings)
        if (std::strcmp(encoding->name, e.sym) == 0)
            return e.name;
    return nullptr;
}

t_symbol *charset_encoding_checkvalid(t_symbol *encoding)
{
    return charset_encoding_sym2enc(encoding) ? encoding : nullptr;
}

// Returns null for an unknown encoding, a pair iconv does not support, a missing class or a failed
// allocation. The first two also post an error.
t_charset_converter *charset_converter_new(t_symbol *source, t_symbol *destination)
{
    charset_init();
    const char *src = charset_encoding_sym2enc(source);
    const char *dst = charset_encoding_sym2enc(destination);
    if (!src || !dst) {
        kiv_error("charset: could not create new converter (bad or no character set supplied)");
        return nullptr;
    }
    if (!s_converterClass)
        return nullptr;
    auto *x = static_cast<t_charset_converter *>(object_alloc(s_converterClass));
    if (!x)
        return nullptr;
    // The object arrives as raw memory, so the members' default values have to be assigned. This
    // must come before pipelineOpen, because a failed open leads to object_free and the free
    // method reads the handle.
    x->pipe = Pipeline{};
    if (!pipelineOpen(x->pipe, src, dst)) {
        kiv_error("charset: could not create new converter (error initializing converter)");
        object_free(x);
        return nullptr;
    }
    return x;
}

void charset_converter_free(t_charset_converter *x)
{
    if (x)
        pipelineClose(x->pipe);
}

long charset_converter_convert(t_charset_converter *x, const char *text, long length, char **out, long *outlength)
{
    if (!x)
        return -1;
    return pipelineConvert(x->pipe, text, length, out, outlength);
}

// Converts once through a temporary converter object and makes sure the result ends in a zero
// byte, which *outlength counts. The caller owns *out after a 0.
long charset_convert(t_symbol *source, const char *text, long length, t_symbol *destination, char **out,
                     long *outlength)
{
    if (!out || !outlength)
        return -1;
    charset_init();
    void *conv = object_new(CLASS_NOBOX, gensym("charset_converter"), source, destination);
    if (!conv)
        return -1;
    // The length is widened to pointer size to pass through the untyped argument list, and the
    // result is narrowed back from a pointer.
    long err = static_cast<long>(reinterpret_cast<intptr_t>(
        object_method(conv, gensym("convert"), text, reinterpret_cast<void *>(static_cast<intptr_t>(length)), out,
                      outlength)));
    // Freed before the error is looked at, so both outcomes release the converter. The converted
    // block is separate from it.
    object_free(conv);
    if (err != 0)
        return err;
    long n = *outlength;
    // Three bytes "abc" come back with *outlength 4, while "abc" passed with its terminator stays
    // at 4. Testing n first keeps an empty result from being read at index -1.
    if (n == 0 || (*out)[n - 1] != 0) {
        char *grown = static_cast<char *>(sysmem_resizeptr(*out, static_cast<t_ptr_size>(n + 1)));
        if (!grown) {
            // The ungrown block is released and both outputs are cleared, leaving the caller
            // nothing to free.
            sysmem_freeptr(*out);
            *out = nullptr;
            *outlength = 0;
            kiv_error("charset: memory error allocating output character buffer");
            return -4;
        }
        grown[n] = 0;
        *out = grown;
        *outlength = n + 1;
    }
    return 0;
}

// A negative length means the text runs to its terminator. *plain becomes 1 when no byte of 0x80
// or above was met before the check stopped, so it is set for invalid text too; a null text leaves
// it untouched.
long charset_isvalidutf8(const char *text, long length, long *plain)
{
    if (!text)
        return 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    const bool terminated = length < 0;
    bool high = false;
    long valid = 1;
    for (long i = 0;; ) {
        if (!terminated && i >= length)
            break;
        unsigned char c = s[i];
        if (c == 0) {
            // With an explicit length a zero byte is accepted just as the last byte, where it is a
            // terminator: "ab\0" with length 3 is valid, "a\0b" is not.
            valid = (terminated || i == length - 1) ? 1 : 0;
            break;
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        high = true;
        int n = leadLength(c);
        // Refuses a sequence cut off by the end of the length before its bytes are read.
        // Terminated text needs no such test, as the checks below fail at the zero byte.
        if (n == 0 || (!terminated && length - i < n)) {
            valid = 0;
            break;
        }
        // The second byte's range rules out overlongs, surrogates and values past U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF;
        // E0 80 80 fails because 0x80 is below 0xA0, and ED A0 80, which would be U+D800, fails
        // because 0xA0 is above 0x9F.
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
        else if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
        bool ok = s[i + 1] >= lo && s[i + 1] <= hi;
        // Stops at the first bad byte, so a terminator inside a sequence ends the reading there.
        for (int k = 2; ok && k < n; ++k)
            ok = (s[i + k] & 0xC0) == 0x80;
        if (!ok) {
            valid = 0;
            break;
        }
        i += n;
    }
    if (plain)
        *plain = high ? 0 : 1;
    return valid;
}

// A guess, made in order of certainty: valid UTF-8, which includes plain ASCII, then a byte order
// mark, then the position of zero bytes, and MacRoman when nothing else fits.
t_symbol *charset_whichencoding(const char *text, long length, long *plain)
{
    if (charset_isvalidutf8(text, length, plain))
        return gensym("utf-8");
    // A negative length ends here too: the tests below need a real byte count.
    if (!text || length < 2)
        return gensym("macroman");
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    if (s[0] == 0xFF && s[1] == 0xFE)
        return gensym("utf-16le");
    if (s[0] == 0xFE && s[1] == 0xFF)
        return gensym("utf-16be");
    // The last tenth is left out of the scan, or at least 10 bytes once the text is longer than
    // 40. For 50 bytes the tenth is 5, raised to 10, so the pairs at 0 to 38 are looked at.
    long limit = static_cast<long>(static_cast<double>(length) * 0.1);
    if (length > 40 && limit < 10)
        limit = 10;
    // The first pair holding a zero byte decides. "A" in UTF-16 is 41 00 in little-endian order
    // and 00 41 in big-endian; two zeros fit neither, and pairs without a zero say nothing.
    for (long i = 0; length - i > limit && i + 1 < length; i += 2) {
        unsigned char a = s[i], b = s[i + 1];
        if (a != 0 && b == 0)
            return gensym("utf-16le");
        if (a == 0 && b != 0)
            return gensym("utf-16be");
        if (a == 0 && b == 0)
            return gensym("macroman");
    }
    return gensym("macroman");
}

// Counts characters up to the terminator and gives the bytes they take, without the terminator. C3
// A9 61 is 2 characters in 3 bytes.
long charset_utf8_count(const char *text, long *bytes)
{
    if (!text) {
        if (bytes)
            *bytes = 0;
        return 0;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    long chars = 0, i = 0;
    while (s[i]) {
        int n = leadLength(s[i]);
        // A byte that starts no character counts as one by itself, so the loop always advances.
        if (n == 0)
            n = 1;
        ++i;
        // Continuation bytes are not checked, but the terminator is never passed.
        for (int k = 1; k < n && s[i]; ++k)
            ++i;
        ++chars;
    }
    if (bytes)
        *bytes = i;
    return chars;
}

// Steps n characters forward, stopping at the terminator, or back when n is negative. *bytes is
// the signed distance from text to the result.
char *charset_utf8_offset(const char *text, long n, long *bytes)
{
    if (!text) {
        if (bytes)
            *bytes = 0;
        return nullptr;
    }
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *p = s;
    if (n > 0) {
        for (long c = 0; c < n && *p; ++c) {
            int len = leadLength(*p);
            if (len == 0)
                len = 1;
            ++p;
            for (int k = 1; k < len && *p; ++k)
                ++p;
        }
    } else {
        // Nothing marks the start of the text, so the caller must know that at least -n characters
        // lie before it. From just past C3 A9, one step back skips the continuation byte A9 and
        // stops on C3, giving *bytes -2.
        for (long c = 0; c < -n; ++c) {
            --p;
            while ((*p & 0xC0) == 0x80)
                --p;
        }
    }
    if (bytes)
        *bytes = static_cast<long>(p - s);
    return const_cast<char *>(reinterpret_cast<const char *>(p));
}

char *charset_utf8tomacroman(const char *text, long length, long *outlength)
{
    return macConvert(true, text, length, outlength);
}

char *charset_macromantoutf8(const char *text, long length, long *outlength)
{
    return macConvert(false, text, length, outlength);
}

t_symbol *charset_utf8tomacroman_sym(t_symbol *s)
{
    if (!s || !s->name)
        return s;
    long plain = 0;
    // Plain ASCII is the same in both encodings, and a name that is not valid UTF-8 cannot be read
    // as such; either way the symbol itself is returned.
    if (!charset_isvalidutf8(s->name, -1, &plain) || plain)
        return s;
    char *conv = charset_utf8tomacroman(s->name, -1, nullptr);
    // A name holding characters MacRoman lacks stays as it is.
    if (!conv)
        return s;
    t_symbol *r = gensym(conv);
    sysmem_freeptr(conv);
    return r;
}

t_symbol *charset_macromantoutf8_sym(t_symbol *s)
{
    if (!s || !s->name)
        return s;
    long plain = 0;
    // The verdict is ignored and just plain matters: any high byte makes the name count as
    // MacRoman, even where it happens to form UTF-8. A name already converted would therefore be
    // converted again, C3 A9 turning into the two characters U+221A and U+00A9.
    charset_isvalidutf8(s->name, -1, &plain);
    if (plain)
        return s;
    char *conv = charset_macromantoutf8(s->name, -1, nullptr);
    if (!conv)
        return s;
    t_symbol *r = gensym(conv);
    sysmem_freeptr(conv);
    return r;
}

char *charset_unicodetoutf8(const unsigned short *text, long length, long *outlength)
{
    return UnicodeToUTF8(text, length, outlength);
}

unsigned short *charset_utf8tounicode(const char *text, long *outlength)
{
    return UTF8ToUnicode(text, outlength);
}

} // extern "C"

// Keeps the pointer, not a copy, so the name must outlive this object. The previous subject is
// saved to let scopes nest.
kiv::charset::ErrorSubject::ErrorSubject(const char *name) : saved_(t_subject) { t_subject = name; }

// Puts the outer subject back, which is right as long as the objects end in reverse order on the
// thread that made them.
kiv::charset::ErrorSubject::~ErrorSubject() { t_subject = saved_; }
