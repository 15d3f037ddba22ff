// The web view program's protocol and the rules both sides share: frames
// round-trip in pieces and anything malformed or meant for the other side
// ends the connection; only characters with Ctrl and function keys come
// back as key commands; special links decode with escaped slashes kept; the
// find counter steps as a web box's find bar expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guilib-ext/webview/WebFrames.h"

namespace KIV_TEST_UNIT {

namespace {

using namespace kiv::web;

std::vector<Message> readAll(Direction d, const std::string &bytes, size_t piece, bool &failed)
{
    FrameReader r(d);
    std::vector<Message> out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        r.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        Message m;
        while (r.next(m))
            out.push_back(m);
    }
    failed = r.failed();
    return out;
}

TEST(WebFrames, MessagesRoundTripInAnyPiecesAndStayOnTheirSide)
{
    const std::vector<Message> toProgram = {
        {Kind::Load, {}, {"file:///tmp/a b.html"}},
        {Kind::Reload, {}, {}},
        {Kind::Find, {FindNth, 3}, {"apple"}},
        {Kind::Edit, {EditSelectAll}, {}},
        {Kind::Load, {}, {std::string("nul\0inside", 10)}},
    };
    const std::vector<Message> fromProgram = {
        {Kind::Plug, {0x200003}, {}},
        {Kind::Title, {}, {"A String\n", "file:///x"}},
        {Kind::Link, {1}, {"kivmessage:foo/1", "file:///x"}},
        {Kind::ResourceFailed, {}, {}},
        {Kind::FindWalked, {-1}, {}},
        {Kind::Key, {KeyCharacter, 'w', KeyCtrl}, {}},
    };
    for (auto [d, msgs] : {std::pair{Direction::ToProgram, toProgram}, std::pair{Direction::FromProgram, fromProgram}}) {
        std::string bytes;
        for (const auto &m : msgs) {
            const std::string f = encodeFrame(d, m);
            ASSERT_FALSE(f.empty());
            bytes += f;
        }
        for (size_t piece : {size_t(1), size_t(3), bytes.size()}) {
            bool failed = true;
            EXPECT_EQ(readAll(d, bytes, piece, failed), msgs) << "pieces of " << piece;
            EXPECT_FALSE(failed);
        }
        // Read on the other side, the first frame ends the connection.
        const Direction other = d == Direction::ToProgram ? Direction::FromProgram : Direction::ToProgram;
        bool failed = false;
        EXPECT_TRUE(readAll(other, bytes, bytes.size(), failed).empty());
        EXPECT_TRUE(failed);
        // Nor is a message of the other side encoded.
        EXPECT_TRUE(encodeFrame(other, msgs[0]).empty());
    }
}

TEST(WebFrames, MalformedFramesEndTheConnection)
{
    const std::string good = encodeFrame(Direction::ToProgram, {Kind::Find, {0, 1}, {"ab"}});
    auto withPayloadByte = [&](size_t i, char c) {
        std::string s = good;
        s[4 + i] = c;
        return s;
    };
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"a length past the limit", std::string("\xff\xff\xff\x7f", 4)},
        {"an unknown kind", withPayloadByte(0, 99)},
        {"a wrong number count", withPayloadByte(1, 1)},
        {"a wrong text count", withPayloadByte(2, 2)},
        {"a text longer than its frame", withPayloadByte(3 + 16, 9)},
        {"bytes left over", [&] {
             std::string s = good + "x";
             s[0] = char(s[0] + 1);
             return s;
         }()},
        {"a payload too short for its header", std::string("\x02\x00\x00\x00\x01\x00", 6)},
    };
    for (const auto &c : cases) {
        bool failed = false;
        EXPECT_TRUE(readAll(Direction::ToProgram, c.bytes, 1, failed).empty()) << c.name;
        EXPECT_TRUE(failed) << c.name;
    }
    // A frame cut short is only incomplete.
    bool failed = true;
    EXPECT_TRUE(readAll(Direction::ToProgram, good.substr(0, good.size() - 1), 1, failed).empty());
    EXPECT_FALSE(failed);
}

// The keys a page may hand back: characters with Ctrl and function keys,
// nothing a key cannot make.
TEST(WebFrames, OnlyCharactersWithCtrlAndFunctionKeysAreKeyCommands)
{
    const struct {
        int64_t kind, key, mods;
        bool command;
    } cases[] = {
        {KeyCharacter, 'w', KeyCtrl, true},
        {KeyCharacter, 'z', KeyCtrl | KeyShift, true},
        {KeyCharacter, ',', KeyCtrl | KeyAlt, true},
        {KeyCharacter, 8, KeyCtrl, true}, // Backspace
        {KeyCharacter, 0xE9, KeyCtrl, true},
        {KeyFunction, 1, 0, true},
        {KeyFunction, 35, KeyShift | KeyAlt | KeyCtrl, true},
        {KeyCharacter, 'w', 0, false}, // typing, not a command
        {KeyCharacter, 'w', KeyShift | KeyAlt, false},
        {KeyCharacter, 'w', KeyCtrl | 8, false},
        {KeyCharacter, 0x1B, KeyCtrl, false},
        {KeyCharacter, 0x7F, KeyCtrl, false},
        {KeyCharacter, 0x85, KeyCtrl, false},
        {KeyCharacter, 0xD800, KeyCtrl, false},
        {KeyCharacter, 0x110000, KeyCtrl, false},
        {KeyCharacter, -'w', KeyCtrl, false},
        {KeyFunction, 0, 0, false},
        {KeyFunction, 36, 0, false},
        {3, 'w', KeyCtrl, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isKeyCommand({Kind::Key, {c.kind, c.key, c.mods}, {}}), c.command)
            << c.kind << " " << c.key << " " << c.mods;
    EXPECT_FALSE(isKeyCommand({Kind::EditState, {KeyCharacter}, {}}));
}

TEST(WebFrames, SpecialLinksDecodeWithEscapedSlashesKept)
{
    const struct {
        const char *link;
        int kind;
        bool ok;
        const char *text;
    } cases[] = {
        {"kiv:sel/a%20b/c", 0, true, "sel/a b/c"},
        {"kiv:sel/x%2Fy/z%2fw", 0, true, "sel/x%2Fy/z%2fw"},
        {"kivmessage:foo/1/2.5", 1, true, "foo/1/2.5"},
        {"KIV:Open/%C3%A9", 0, true, "Open/\xC3\xA9"},
        {"kivmessage:", 1, true, ""},
        {"kiv:bad%2", 0, false, ""},
        {"kiv:bad%G0", 0, false, ""},
        {"kiv:latin%E9", 0, false, ""}, // not UTF-8
        {"kiv:nul%00", 0, false, ""},
        {"http://kiv:x", -1, false, ""},
        {"kivx:y", -1, false, ""},
        {"file:///kiv:", -1, false, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(specialLinkKind(c.link), c.kind) << c.link;
        std::string out = "unchanged";
        EXPECT_EQ(decodeSpecialLink(c.link, out), c.ok) << c.link;
        if (c.ok)
            EXPECT_EQ(out, c.text) << c.link;
    }
}

TEST(WebFrames, FindCounterStepsLikeTheFindBar)
{
    FindCounter f;
    // Three steps forward select matches 1, 2 and 3 and leave the counter at 4.
    for (long n = 1; n <= 3; ++n) {
        const FindPlan p = f.forward(n == 1);
        EXPECT_EQ(p.action, FindPlan::Nth);
        EXPECT_EQ(p.n, n);
    }
    EXPECT_EQ(f.value(), 4);
    // One back: the counter 3, match 2.
    FindPlan p = f.backward(false);
    EXPECT_EQ(p.action, FindPlan::Nth);
    EXPECT_EQ(p.n, 2);
    EXPECT_EQ(f.value(), 3);
    // At match 1 the next step back selects nothing; the one after walks
    // to the last match, and the counter takes the matches counted.
    EXPECT_EQ(f.backward(false).action, FindPlan::Nth);
    EXPECT_EQ(f.backward(false).action, FindPlan::Nothing);
    EXPECT_EQ(f.value(), 1);
    EXPECT_EQ(f.backward(false).action, FindPlan::WalkToLast);
    EXPECT_EQ(f.value(), 0);
    f.walked(5);
    EXPECT_EQ(f.value(), 5);
    // A new text starts again from the top.
    p = f.forward(true);
    EXPECT_EQ(p.n, 1);
    EXPECT_EQ(f.backward(true).action, FindPlan::WalkToLast);
}

TEST(WebFrames, CancelledLoadsAreDroppedAndPluginLoadsFinish)
{
    EXPECT_EQ(classifyLoadFailure("WebKitNetworkError", 302), LoadFailure::Ignore);
    EXPECT_EQ(classifyLoadFailure("WebKitPluginError", 204), LoadFailure::Finished);
    EXPECT_EQ(classifyLoadFailure("WebKitNetworkError", 399), LoadFailure::Error);
    EXPECT_EQ(classifyLoadFailure("WebKitPolicyError", 302), LoadFailure::Error);
}

} // namespace

} // namespace KIV_TEST_UNIT
