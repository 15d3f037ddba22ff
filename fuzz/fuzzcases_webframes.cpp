// The web view program's frames, either way: the first byte's low bit picks
// the side that reads (even: the program's, odd: the application's), the
// next byte the size of the pieces the rest arrives in. Every message read
// must encode back to exactly the bytes it was read from, the special
// links among them decode without reading past their text, and the keys
// taken as key commands are in range.
#include "fuzzcases.h"

#include <algorithm>
#include <string>

#include "guilib-ext/webview/WebFrames.h"

namespace kivfuzz {

int runWebframes(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    namespace kw = kiv::web;
    const kw::Direction d = (data[0] & 1) ? kw::Direction::FromProgram : kw::Direction::ToProgram;
    const size_t piece = size_t(data[1]) + 1;
    const std::string input(reinterpret_cast<const char *>(data) + 2, size - 2);
    kw::FrameReader reader(d);
    std::string again;
    kw::Message m;
    for (size_t at = 0; at < input.size(); at += piece) {
        reader.feed(input.data() + at, std::min(piece, input.size() - at));
        while (reader.next(m)) {
            const std::string frame = kw::encodeFrame(d, m);
            if (frame.empty())
                fail("a message read could not be written back");
            again += frame;
            if (again.size() > input.size() || input.compare(0, again.size(), again) != 0)
                fail("a message read was written back differently");
            if (kw::isKeyCommand(m)) {
                // A key command is a character or function key with known modifiers.
                const int64_t key = m.numbers[1];
                if ((m.numbers[2] & ~int64_t(7)) != 0 || key < 1 || key > 0x10FFFF ||
                    (m.numbers[0] == kw::KeyFunction && key > 35))
                    fail("a key command out of its range was taken");
            }
            if (m.kind == kw::Kind::Link) {
                std::string text;
                if (kw::decodeSpecialLink(m.texts[0], text) && text.size() > m.texts[0].size())
                    fail("a decoded link grew");
            }
        }
    }
    if (!reader.failed() && again.size() + 4 <= input.size()) {
        // Whatever is left is one frame still incomplete.
        const std::string rest = input.substr(again.size());
        const uint32_t len = uint32_t(uint8_t(rest[0])) | uint32_t(uint8_t(rest[1])) << 8 |
                             uint32_t(uint8_t(rest[2])) << 16 | uint32_t(uint8_t(rest[3])) << 24;
        if (len <= rest.size() - 4)
            fail("a whole frame was left unread");
    }
    return 0;
}

} // namespace kivfuzz
