// One-line reasons: whatever a file name or a reader's complaint holds, what
// reaches a terminal or the console is one line of printable UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "core/files/complaint_internal.h"

namespace KIV_TEST_UNIT {

namespace {

TEST(OneLine, ControlsSeparatorsAndStrayBytesBecomeBlanks)
{
    struct Case {
        const char *what;
        std::string in, out;
    } cases[] = {
        {"plain", "no such file", "no such file"},
        {"C0 and DEL", "a\tb\nc\rd\x1b[31me\x7f", "a b c d [31me "},
        {"NUL inside", std::string("a\0b", 3), "a b"},
        // U+0080..U+009F, among them NEL and CSI, one blank each.
        {"C1 first and last", "\xC2\x80x\xC2\x9F", " x "},
        {"C1 CSI", "\xC2\x9B" "31mred", " 31mred"},
        {"C1 NEL", "one\xC2\x85two", "one two"},
        {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a b c"},
        // Bytes 0x80..0x9F alone are C1 controls to a terminal that reads bytes.
        {"raw CSI", "\x9B" "31m", " 31m"},
        {"raw NEL and continuation", "a\x85\x80" "b", "a  b"},
        {"lone lead byte", "caf\xE9", "caf "},
        {"cut sequence", "\xE2\x82", "  "},
        {"overlong C1", "\xC1\x9B", "  "},
        {"overlong three bytes", "\xE0\x82\x9B", "   "},
        {"surrogate", "\xED\xA0\x80", "   "},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "    "},
        // Printable characters beside them stay as they are.
        {"NBSP and Latin", "\xC2\xA0\xC3\xA9\xC5\x9B", "\xC2\xA0\xC3\xA9\xC5\x9B"},
        {"euro and U+2027, U+202A", "\xE2\x82\xAC\xE2\x80\xA7\xE2\x80\xAA", "\xE2\x82\xAC\xE2\x80\xA7\xE2\x80\xAA"},
        {"four bytes", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kiv::files::oneLine(c.in), c.out) << c.what;
}

} // namespace

} // namespace KIV_TEST_UNIT
