// MacRoman <-> UTF-8 through our own table.
#include "core/files/charset_internal.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace kiv::charset {

namespace {

// Characters of the bytes 0x80 to 0xFF; below 0x80 MacRoman is ASCII.
constexpr uint16_t kHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// (character, byte) sorted by character, for the way back.
const std::array<std::pair<uint16_t, unsigned char>, 128> &reverseTable()
{
    // Built on the first call and kept for the life of the process.
    static const auto table = [] {
        std::array<std::pair<uint16_t, unsigned char>, 128> t{};
        for (int i = 0; i < 128; ++i)
            t[i] = {kHigh[i], static_cast<unsigned char>(0x80 + i)};
        // Pairs compare by character first, the order that the binary search in utf8_to_macroman
        // depends on.
        std::sort(t.begin(), t.end());
        return t;
    }();
    return table;
}

} // namespace

size_t macroman_to_utf8(const unsigned char *in, size_t n, char *out)
{
    char *o = out;
    for (size_t i = 0; i < n; ++i) {
        unsigned c = in[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        // Byte 0x8E is entry 0x0E, U+00E9, which is below 0x800 and becomes C3 A9. Byte 0xDB is
        // U+20AC and takes three bytes, E2 82 AC.
        unsigned u = kHigh[c - 0x80];
        if (u < 0x800) {
            *o++ = static_cast<char>(0xC0 | (u >> 6));
            *o++ = static_cast<char>(0x80 | (u & 0x3F));
        } else {
            *o++ = static_cast<char>(0xE0 | (u >> 12));
            *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return static_cast<size_t>(o - out);
}

bool utf8_to_macroman(const unsigned char *in, size_t n, char *out, size_t *written)
{
    const auto &rev = reverseTable();
    // o never overtakes i, since each character read yields one byte; this is why n bytes of
    // output are enough.
    size_t o = 0, i = 0;
    bool ok = true;
    while (i < n) {
        unsigned c = in[i];
        if (c < 0x80) {
            out[o++] = static_cast<char>(c);
            ++i;
            continue;
        }
        // MacRoman's characters all lie in the basic plane: two or three bytes.
        uint32_t u;
        // The index is tested before each continuation byte is read, so a sequence cut off by the
        // end falls through to the refusal below, as four-byte leads do.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
            u = ((c & 0x1F) << 6) | (in[i + 1] & 0x3F);
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF && i + 2 < n && (in[i + 1] & 0xC0) == 0x80 &&
                   (in[i + 2] & 0xC0) == 0x80) {
            u = ((c & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
            // A three-byte form of something shorter is overlong: E0 81 81 would give 0x41, a
            // plain "A".
            if (u < 0x800) {
                ok = false;
                break;
            }
            i += 3;
        } else {
            ok = false;
            break;
        }
        // The table's bytes start at 0x80, so a probe with byte 0 sorts just before the entry for
        // its character and the search lands on that entry if there is one.
        auto it = std::lower_bound(rev.begin(), rev.end(), std::make_pair(static_cast<uint16_t>(u), (unsigned char)0));
        // When the character is missing, the search stops at the next larger one or at the end.
        // Surrogates are refused here as well, having no entry.
        if (u > 0xFFFF || it == rev.end() || it->first != u) {
            ok = false;
            break;
        }
        out[o++] = static_cast<char>(it->second);
    }
    *written = o;
    return ok;
}

} // namespace kiv::charset
