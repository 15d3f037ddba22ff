/*
 * Turns messages into byte frames and back, and holds the small rules on keys, links, find steps
 * and load failures that go with them. One table, kShapes, governs both ways: encodeFrame refuses
 * to build what the table does not list, and FrameReader refuses to accept it. The reader gathers
 * bytes in feed and gives out whole frames through next; after one bad frame it stays broken and
 * takes nothing more. The remaining functions depend on their arguments alone, except FindCounter,
 * which carries its counter from step to step.
 */
#include "guilib-ext/webview/WebFrames.h"

#include <cstring>

namespace kiv::web {

namespace {

struct Shape {
    Kind kind;
    Direction direction;
    uint8_t numbers, texts;
};

// A kind without a row here can be neither encoded nor accepted, so a new Kind needs its row, with
// the counts both sides will use.
constexpr Shape kShapes[] = {
    {Kind::Load, Direction::ToProgram, 0, 1},
    {Kind::Reload, Direction::ToProgram, 0, 0},
    {Kind::Find, Direction::ToProgram, 2, 1},
    {Kind::Edit, Direction::ToProgram, 1, 0},
    {Kind::Plug, Direction::FromProgram, 1, 0},
    {Kind::LoadStarted, Direction::FromProgram, 0, 0},
    {Kind::Title, Direction::FromProgram, 0, 2},
    {Kind::LoadFinished, Direction::FromProgram, 0, 1},
    {Kind::LocationChanged, Direction::FromProgram, 0, 2},
    {Kind::LoadFailed, Direction::FromProgram, 0, 1},
    {Kind::ResourceStarted, Direction::FromProgram, 0, 0},
    {Kind::ResourceFinished, Direction::FromProgram, 0, 0},
    {Kind::ResourceFailed, Direction::FromProgram, 0, 0},
    {Kind::Link, Direction::FromProgram, 1, 2},
    {Kind::EditState, Direction::FromProgram, 1, 0},
    {Kind::FindWalked, Direction::FromProgram, 1, 0},
    {Kind::Key, Direction::FromProgram, 3, 0},
};

void put32(std::string &s, uint32_t v)
{
    // Shifting, rather than copying memory, keeps the low byte first on any host: 300 becomes 2C
    // 01 00 00.
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

uint64_t get(const char *p, int bytes)
{
    uint64_t v = 0;
    // The cast to uint8_t comes first because a plain char may be signed; a byte such as 0xFF
    // would otherwise spread ones over the higher bytes.
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(uint8_t(p[i])) << (8 * i);
    return v;
}

// Parses one payload; false when it does not match its kind's shape.
bool parsePayload(Direction d, const char *p, size_t size, Message &out)
{
    if (size < 3)
        return false;
    size_t numbers = 0, texts = 0;
    if (!kindShape(d, uint8_t(p[0]), numbers, texts) || uint8_t(p[1]) != numbers || uint8_t(p[2]) != texts)
        return false;
    Message m;
    m.kind = Kind(uint8_t(p[0]));
    size_t at = 3;
    for (size_t i = 0; i < numbers; ++i) {
        // at never passes size, so the subtraction cannot wrap round; at + 8 > size is avoided in
        // the same spirit for the text lengths below.
        if (size - at < 8)
            return false;
        m.numbers.push_back(int64_t(get(p + at, 8)));
        at += 8;
    }
    for (size_t i = 0; i < texts; ++i) {
        if (size - at < 4)
            return false;
        const uint64_t len = get(p + at, 4);
        at += 4;
        // The length comes from the other side, so it is held against the bytes left before a
        // string is made from it.
        if (size - at < len)
            return false;
        m.texts.emplace_back(p + at, size_t(len));
        at += size_t(len);
    }
    // Bytes left over after the last text make the payload invalid too.
    if (at != size)
        return false;
    // Written only now, so a refused payload leaves the caller's message untouched.
    out = std::move(m);
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool validUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = uint8_t(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its extra bytes must all be there: a three-byte form needs at least 3
        // bytes from i on.
        if (s.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = uint8_t(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point.
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // For example C0 AF yields 0x2F, which is below the 0x80 a two-byte form must reach, so it
        // is refused.
        if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Only s is folded, and only its ASCII letters, so the prefix must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

bool kindShape(Direction d, uint8_t kind, size_t &numbers, size_t &texts)
{
    for (const auto &s : kShapes)
        if (uint8_t(s.kind) == kind && s.direction == d) {
            numbers = s.numbers;
            texts = s.texts;
            return true;
        }
    return false;
}

// An empty result can't be mistaken for a frame: even Reload, with no numbers or texts, takes 7
// bytes, 03 00 00 00 02 00 00.
std::string encodeFrame(Direction d, const Message &m)
{
    size_t numbers = 0, texts = 0;
    if (!kindShape(d, uint8_t(m.kind), numbers, texts) || m.numbers.size() != numbers || m.texts.size() != texts)
        return {};
    std::string payload;
    payload.push_back(char(m.kind));
    payload.push_back(char(numbers));
    payload.push_back(char(texts));
    for (int64_t v : m.numbers)
        for (int i = 0; i < 8; ++i)
            payload.push_back(char((uint64_t(v) >> (8 * i)) & 0xFF));
    for (const auto &t : m.texts) {
        // Checked before the cast to 32 bits below, which could cut a huge size short; the later
        // check catches texts that are too long only together.
        if (t.size() > kMaxPayload)
            return {};
        put32(payload, uint32_t(t.size()));
        payload += t;
    }
    if (payload.size() > kMaxPayload)
        return {};
    std::string frame;
    frame.reserve(payload.size() + 4);
    put32(frame, uint32_t(payload.size()));
    frame += payload;
    return frame;
}

void FrameReader::feed(const void *data, size_t size)
{
    if (broken || size == 0)
        return;
    // Drop what was handed out before growing.
    if (start > 0 && start * 2 >= pending.size()) {
        // Waiting until at least half is used up means an erase never moves more bytes than it
        // drops.
        pending.erase(0, start);
        start = 0;
    }
    pending.append(static_cast<const char *>(data), size);
}

// One feed may complete several frames, so call this until it returns false.
bool FrameReader::next(Message &out)
{
    if (broken || pending.size() - start < 4)
        return false;
    const uint64_t len = get(pending.data() + start, 4);
    // Judged from the length alone, so an oversized frame is refused before its payload is
    // gathered.
    if (len > kMaxPayload) {
        broken = true;
        return false;
    }
    // start has not moved, so the same frame is tried again after the next feed.
    if (pending.size() - start - 4 < len)
        return false;
    if (!parsePayload(direction, pending.data() + start + 4, size_t(len), out)) {
        broken = true;
        return false;
    }
    start += 4 + size_t(len);
    if (start == pending.size()) {
        pending.clear();
        start = 0;
    }
    return true;
}

bool isKeyCommand(const Message &m)
{
    if (m.kind != Kind::Key || m.numbers.size() != 3)
        return false;
    const int64_t key = m.numbers[1], mods = m.numbers[2];
    // Any bit beyond the three modifiers, the sign bit included, disqualifies the key.
    if (mods & ~int64_t(KeyShift | KeyAlt | KeyCtrl))
        return false;
    if (m.numbers[0] == KeyFunction)
        return key >= 1 && key <= 35;
    if (m.numbers[0] != KeyCharacter || !(mods & KeyCtrl))
        return false;
    // A character a key makes: no control character (Backspace aside), no
    // surrogate, nothing past the last code point.
    return key == 8 || (key >= 0x20 && key < 0x7F) ||
           (key > 0x9F && key <= 0x10FFFF && !(key >= 0xD800 && key <= 0xDFFF));
}

int specialLinkKind(std::string_view address)
{
    if (startsWithNoCase(address, "kiv:"))
        return 0;
    if (startsWithNoCase(address, "kivmessage:"))
        return 1;
    return -1;
}

bool decodeSpecialLink(std::string_view address, std::string &out)
{
    const int kind = specialLinkKind(address);
    if (kind < 0)
        return false;
    const std::string_view rest = address.substr(kind == 0 ? 4 : 11);
    std::string text;
    text.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            text.push_back(rest[i]);
            continue;
        }
        // An escape needs the percent sign and two more characters, so a text ending in "%4" is
        // refused.
        if (rest.size() - i < 3)
            return false;
        const int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        const char c = char(hi * 16 + lo);
        if (c == '/')
            text.append(rest.substr(i, 3)); // an escaped slash stays escaped
        else
            text.push_back(c);
        i += 2;
    }
    // Tested after decoding, since escapes can produce any byte; a "%00" would end the text early
    // for a reader of C strings.
    if (!validUtf8(text) || text.find('\0') != std::string::npos)
        return false;
    out = std::move(text);
    return true;
}

// The counter is left one past the match selected: after a reset the steps ask for matches 1, 2, 3
// and leave it at 4.
FindPlan FindCounter::forward(bool reset)
{
    if (reset)
        counter = 1;
    FindPlan plan{FindPlan::Nth, counter};
    ++counter;
    return plan;
}

// From 4, with match 3 selected, the counter drops to 3 and match 2 is asked for. A reset leads
// straight to 0, so a new search backward starts with the walk, whose count comes in later through
// walked.
FindPlan FindCounter::backward(bool reset)
{
    if (reset)
        counter = 1;
    --counter;
    if (counter <= 0) {
        counter = 0;
        return {FindPlan::WalkToLast, 0};
    }
    if (counter - 1 <= 0)
        return {FindPlan::Nothing, 0};
    return {FindPlan::Nth, counter - 1};
}

// Domain and code must both match; the same number under another domain is an ordinary error.
LoadFailure classifyLoadFailure(std::string_view domain, int code)
{
    if (domain == "WebKitNetworkError" && code == 302)
        return LoadFailure::Ignore;
    if (domain == "WebKitPluginError" && code == 204)
        return LoadFailure::Finished;
    return LoadFailure::Error;
}

} // namespace kiv::web
