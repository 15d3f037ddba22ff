// Whole-file text: reading with text-encoding and line-ending conversion,
// writing with line-ending conversion.
#include "core/files/charset_internal.h"
#include "core/files/textfile_internal.h"
#include "kiv/charset.h"
#include "kiv/filehandle.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr t_ptr_size kPiece = 4096;

// The line ending a text flag word asks for, or null for none.
const char *lineEnding(t_uint32 flags)
{
    t_uint32 bits = flags & 0xFF;
    if (!bits)
        return nullptr;
    if (bits & SYSFILE_TEXT_NATIVE)
        return "\n";
    if (bits & SYSFILE_TEXT_MAC)
        return "\r";
    if (bits & SYSFILE_TEXT_PC)
        return "\r\n";
    return "\n"; // Unix, or any other value: native
}

// Rewrites every CR, LF and CRLF; afterCR carries a CR across pieces.
void convertLines(const char *text, size_t n, const char *ending, bool &afterCR, std::string &out)
{
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '\r') {
            out += ending;
            afterCR = true;
        } else if (c == '\n') {
            if (!afterCR)
                out += ending;
            afterCR = false;
        } else {
            out += c;
            afterCR = false;
        }
    }
}

// A read cut at the maximum size may split a character: drop the partial
// one, so the text is not mistaken for another encoding.
void trimPartial(std::string &text)
{
    size_t n = text.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        auto c = static_cast<unsigned char>(text[n - back]);
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back && charset_isvalidutf8(text.data(), static_cast<long>(n - back), nullptr))
            text.resize(n - back);
        return;
    }
}

// The text as UTF-8 without a byte-order mark. false when it cannot be
// converted.
bool toUtf8(std::string &text, bool cut)
{
    static const char bom[] = "\xEF\xBB\xBF";
    if (cut)
        trimPartial(text);
    symbol *enc = charset_whichencoding(text.data(), static_cast<long>(text.size()), nullptr);
    if (cut && (text.size() & 1) && (enc == gensym("utf-16le") || enc == gensym("utf-16be")))
        text.pop_back(); // half a code unit
    if (enc && enc != gensym("utf-8")) {
        t_charset_converter *conv = charset_converter_new(enc, gensym("utf-8"));
        if (!conv)
            return false;
        char *out = nullptr;
        long outlen = 0;
        long err = charset_converter_convert(conv, text.data(), static_cast<long>(text.size()), &out, &outlen);
        // The object itself, not only its pipe: charset_converter_free is its free method.
        object_free(conv);
        if (err) {
            sysmem_freeptr(out);
            return false;
        }
        text.assign(out ? out : "", out ? static_cast<size_t>(outlen) : 0);
        sysmem_freeptr(out);
    }
    if (text.size() >= 3 && text.compare(0, 3, bom) == 0)
        text.erase(0, 3);
    return true;
}

// The name of a disk file's record, for messages; empty for memory.
std::string fileName(const t_sysfile *f)
{
    if (f->sf_flags & (SYSFILE_HANDLE | SYSFILE_MEMORY))
        return {};
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", static_cast<int>(f->sf_fork));
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    target[n] = 0;
    const char *slash = std::strrchr(target, '/');
    return slash ? slash + 1 : target;
}

} // namespace

bool kiv::files::jsonFileText(std::string &text)
{
    auto starts = [&text](const char *mark, size_t n) { return text.size() >= n && text.compare(0, n, mark) == 0; };
    if (starts("\xEF\xBB\xBF", 3)) {
        text.erase(0, 3);
        return true;
    }
    symbol *from = starts("\xFF\xFE", 2) ? gensym("utf-16le") : starts("\xFE\xFF", 2) ? gensym("utf-16be") : nullptr;
    if (!from)
        return true;
    if (text.size() == 2) {
        text.clear(); // the mark alone
        return true;
    }
    t_charset_converter *conv = charset_converter_new(from, gensym("utf-8"));
    if (!conv)
        return false;
    char *out = nullptr;
    long outlen = 0;
    const long err = charset_converter_convert(conv, text.data() + 2, long(text.size() - 2), &out, &outlen);
    object_free(conv);
    if (err == 0)
        text.assign(out ? out : "", out ? size_t(outlen) : 0);
    sysmem_freeptr(out);
    return err == 0;
}

extern "C" {

short sysfile_readtextfile(t_sysfile *f, t_handle h, t_ptr_size maxlen, t_uint32 flags)
{
    if (!f || !h)
        return SYSFILE_ERR_GENERIC;
    const char *ending = lineEnding(flags);
    std::string raw;
    bool cut = false;
    if (!ending) {
        t_int64 len = 0;
        sysfile_geteof(f, &len);
        t_ptr_size size = static_cast<t_ptr_size>(std::max<t_int64>(len, 0));
        if (maxlen && maxlen < size) {
            size = maxlen;
            cut = true;
        }
        raw.resize(size);
        t_ptr_size n = size;
        const short err = sysfile_read(f, &n, raw.data());
        if (err && err != SYSFILE_ERR_EOF)
            return SYSFILE_ERR_GENERIC; // a text that failed to read is no text
        raw.resize(n);
    } else {
        // Pieces until the file (or the maximum size) runs out.
        char buf[kPiece];
        t_ptr_size total = 0;
        for (;;) {
            t_ptr_size n = kPiece;
            if (maxlen)
                n = std::min(n, maxlen - total);
            if (n == 0) {
                cut = true;
                break;
            }
            const short err = sysfile_read(f, &n, buf);
            if (err && err != SYSFILE_ERR_EOF)
                return SYSFILE_ERR_GENERIC;
            if (n == 0)
                break;
            raw.append(buf, n);
            total += n;
        }
    }
    // Decode before touching line endings, so UTF-16 text is never split.
    if (!(flags & SYSFILE_TEXT_NOCONVERT) && !raw.empty()) {
        const std::string name = fileName(f);
        kiv::charset::ErrorSubject subject(name.c_str());
        if (!toUtf8(raw, cut))
            return SYSFILE_ERR_GENERIC;
    }
    std::string text;
    if (ending) {
        bool afterCR = false;
        text.reserve(raw.size() + 32);
        convertLines(raw.data(), raw.size(), ending, afterCR, text);
    } else {
        text.swap(raw);
    }
    bool nul = (flags & SYSFILE_TEXT_NULLTERM) != 0;
    if (sysmem_resizehandle(h, text.size() + (nul ? 1 : 0)) != 0)
        return SYSFILE_ERR_GENERIC;
    if (!text.empty())
        std::memcpy(*h, text.data(), text.size());
    if (nul)
        (*h)[text.size()] = 0;
    return 0;
}

short sysfile_writetextfile(t_sysfile *f, t_handle h, t_uint32 flags)
{
    if (!f || !h)
        return 0;
    t_ptr_size size = sysmem_handlesize(h);
    const char *text = *h;
    if (size && text[size - 1] == 0)
        --size;
    const char *ending = lineEnding(flags);
    if (!ending) {
        t_ptr_size n = size;
        if (size && (sysfile_write(f, &n, text) || n != size))
            return SYSFILE_ERR_GENERIC;
    } else {
        std::string piece;
        piece.reserve(kPiece + 2);
        bool afterCR = false;
        for (t_ptr_size i = 0; i < size;) {
            t_ptr_size step = std::min<t_ptr_size>(kPiece, size - i);
            convertLines(text + i, step, ending, afterCR, piece);
            i += step;
            if (piece.size() >= kPiece || i == size) {
                t_ptr_size n = piece.size();
                if (n && (sysfile_write(f, &n, piece.data()) || n != piece.size()))
                    return SYSFILE_ERR_GENERIC;
                piece.clear();
            }
        }
    }
    t_int64 pos = 0;
    if (sysfile_getpos(f, &pos) || sysfile_seteof(f, pos))
        return SYSFILE_ERR_GENERIC;
    return 0;
}

} // extern "C"
