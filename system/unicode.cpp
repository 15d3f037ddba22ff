// Conversion between UTF-8 and UTF-16 with composition to normal form C,
// built on glib's validation, conversion and normalisation.
#include <cstring>
#include <memory>
#include <vector>

#include <glib.h>
#include <juce_core/juce_core.h>

#include "kiv/post.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

namespace {

// Frees a glib result when it goes out of scope.
struct GFreeDeleter {
    void operator()(void *p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GUnitPtr = std::unique_ptr<gunichar2, GFreeDeleter>;

// The length of the UTF-8 sequence a lead byte starts, as glib's own table
// gives it (its g_utf8_next_char reads that table, a data symbol of glib).
inline int sequenceLength(unsigned char c)
{
    return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : c < 0xFE ? 6 : 1;
}

// UTF-16 units of valid UTF-8 text.
long utf16Units(const char *utf8)
{
    long units = 0;
    for (const char *p = utf8; *p; p += sequenceLength(static_cast<unsigned char>(*p)))
        units += g_utf8_get_char(p) >= 0x10000 ? 2 : 1;
    return units;
}

// A block of blockSize bytes holding the NUL-terminated text.
char *copyToBlock(const char *text, long blockSize, long *outsize)
{
    size_t n = std::strlen(text) + 1;
    if (blockSize < static_cast<long>(n))
        blockSize = static_cast<long>(n);
    char *block = sysmem_newptr(static_cast<t_ptr_size>(blockSize));
    if (!block)
        return nullptr;
    std::memcpy(block, text, n);
    if (outsize)
        *outsize = blockSize;
    return block;
}

// Valid UTF-8 composed to normal form C in a block sized 3 bytes per UTF-16
// unit of the composed text, plus the terminator.
char *composeToBlock(const char *utf8, gssize len, long *outsize)
{
    GCharPtr composed(g_utf8_normalize(utf8, len, G_NORMALIZE_NFC));
    if (!composed)
        return nullptr;
    return copyToBlock(composed.get(), utf16Units(composed.get()) * 3 + 1, outsize);
}

bool hasHighByte(const char *text, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return true;
    return false;
}

unsigned short *unitsToBlock(const gunichar2 *units, long count, long *outlen)
{
    auto *block = reinterpret_cast<unsigned short *>(
        sysmem_newptr(static_cast<t_ptr_size>(count + 1) * sizeof(unsigned short)));
    if (!block)
        return nullptr;
    if (count > 0)
        std::memcpy(block, units, static_cast<size_t>(count) * sizeof(unsigned short));
    block[count] = 0;
    if (outlen)
        *outlen = count;
    return block;
}

} // namespace

extern "C" {

long kivstring_conform(const char *text, long len, char **out, long *outsize)
{
    if (!text || len <= 0 || !out)
        return 0;
    size_t n = strnlen(text, static_cast<size_t>(len));
    if (!hasHighByte(text, n) || !g_utf8_validate(text, static_cast<gssize>(n), nullptr))
        return 0;
    char *block = composeToBlock(text, static_cast<gssize>(n), outsize);
    if (!block)
        return 0;
    *out = block;
    return 1;
}

long kivstring_conform_cfstring(const void *string, char **out, long *outsize)
{
    if (!string || !out)
        return 0;
    try {
        const auto *s = static_cast<const juce::String *>(string);
        const char *utf8 = s->toRawUTF8();
        if (!g_utf8_validate(utf8, -1, nullptr))
            return 0;
        char *block = composeToBlock(utf8, -1, outsize);
        if (!block)
            return 0;
        *out = block;
        return 1;
    } catch (...) {
        return 0;
    }
}

unsigned short *UTF8ToUnicode(const char *text, long *outlen)
{
    static const char *const kNotUtf8 = "Attempting to convert non UTF-8 characters";
    if (outlen)
        *outlen = 0;
    if (!text) {
        kiv_error("%s", kNotUtf8);
        return unitsToBlock(nullptr, 0, outlen);
    }
    if (g_utf8_validate(text, -1, nullptr)) {
        glong written = 0;
        GUnitPtr units(g_utf8_to_utf16(text, -1, nullptr, &written, nullptr));
        if (units)
            return unitsToBlock(units.get(), written, outlen);
    }
    // Not UTF-8: keep the ASCII bytes and mark every other byte.
    kiv_error("%s", kNotUtf8);
    size_t n = std::strlen(text);
    std::vector<gunichar2> units(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        units[i] = c >= 0x80 ? u'*' : c;
    }
    return unitsToBlock(units.data(), static_cast<long>(n), outlen);
}

char *UnicodeToUTF8(const unsigned short *text, long len, long *outsize)
{
    if (!text)
        return nullptr;
    if (len <= 0) {
        len = 0;
        while (text[len])
            ++len;
    }
    const auto *units = reinterpret_cast<const gunichar2 *>(text);
    GCharPtr utf8(g_utf16_to_utf8(units, len, nullptr, nullptr, nullptr));
    if (utf8) {
        if (char *block = composeToBlock(utf8.get(), -1, outsize))
            return block;
    }
    // Fallback for text that cannot be composed as it stands (unpaired
    // surrogates): each one becomes U+FFFD and the text is converted without
    // composition. Every unit needs at most 3 bytes of UTF-8.
    std::vector<gunichar2> repaired(units, units + len);
    for (long i = 0; i < len; ++i) {
        gunichar2 u = repaired[static_cast<size_t>(i)];
        bool high = u >= 0xD800 && u <= 0xDBFF;
        bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < len && repaired[static_cast<size_t>(i) + 1] >= 0xDC00
            && repaired[static_cast<size_t>(i) + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (high || low)
            repaired[static_cast<size_t>(i)] = 0xFFFD;
    }
    GCharPtr plain(g_utf16_to_utf8(repaired.data(), len, nullptr, nullptr, nullptr));
    if (!plain)
        return nullptr;
    return copyToBlock(plain.get(), len * 3 + 1, outsize);
}

} // extern "C"
