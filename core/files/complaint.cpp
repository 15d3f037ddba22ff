// Complaints about whole files, kept for the opener that says them itself.
#include "core/files/complaint_internal.h"

#include <utility>

#include "kiv/post.h"

namespace kiv::files {

namespace {

thread_local ComplaintListener *t_listener = nullptr;

void postComplaint(const Complaint &c)
{
    kiv_error("%s", c.error.c_str());
    if (!c.detail.empty())
        post("%s", c.detail.c_str());
}

} // namespace

void complain(const char *name, Complaint c)
{
    ComplaintListener *l = t_listener;
    if (l && !l->have_ && name && l->name_ == name) {
        l->kept_ = std::move(c);
        l->have_ = true;
        return;
    }
    postComplaint(c);
}

ComplaintListener::ComplaintListener(std::string name) : name_(std::move(name)), outer_(t_listener)
{
    t_listener = this;
}

ComplaintListener::~ComplaintListener()
{
    t_listener = outer_;
    if (have_ && !taken_)
        postComplaint(kept_);
}

std::string ComplaintListener::reason() const { return have_ ? oneLine(kept_.reason) : std::string(); }

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (no overlong
// form, surrogate or code point past U+10FFFF) with its code point, or 0.
size_t sequenceAt(const std::string &text, size_t i, char32_t &cp)
{
    const auto byte = [&](size_t k) { return (unsigned char)text[k]; };
    const unsigned char b = byte(i);
    // The sequence's length, the lead byte's bits and the least code point
    // that needs that length.
    size_t n = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string oneLine(const std::string &text)
{
    // Terminals obey C1 controls too (U+009B starts an escape sequence, as
    // does a lone byte 0x9B to one that reads bytes), and U+2028/U+2029
    // break lines: each becomes a blank, as does every byte of no UTF-8
    // character, which the console's text could not hold either.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7f) ? ' ' : char(c);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t n = sequenceAt(text, i, cp);
        if (n == 0) {
            out += ' ';
            ++i;
        } else {
            if (cp <= 0x9F || cp == 0x2028 || cp == 0x2029)
                out += ' ';
            else
                out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

} // namespace kiv::files
