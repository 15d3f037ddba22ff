// The clipboard: the process clipboard's text, the clipboard object's kinds
// and box counts, and its conversions to and from dictionaries, compressed
// text and message buffers. No display: the process's own clipboard.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpatcherlib/model/clipboard_internal.h"
#include "kiv/binbuf.h"
#include "kiv/clipboard.h"
#include "kiv/compressedtext.h"
#include "kiv/dictfiles.h"
#include "kiv/patcheriter.h"
#include "kivtest.h"
#include "patcher_file_probe.h"

#pragma GCC diagnostic ignored "-Wcast-function-type"

namespace KIV_TEST_UNIT {

namespace {

using namespace patcherprobe;
using P = Probe<146>;

// The text ends in a zero byte that the handle's size counts, so one is taken off. An empty handle
// is kept apart, since 0 - 1 would wrap to a huge length.
std::string text(t_handle h) { return std::string(*h, sysmem_handlesize(h) ? sysmem_handlesize(h) - 1 : 0); }

// A failed ASSERT here leaves only this helper; the calling test is marked as failed but goes on.
void put(const std::string &t) { ASSERT_EQ(systemclip_puttext(t.data(), t.size()), 0); }

std::string clipText()
{
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    std::string out = systemclip_gettext(&size, h) == 0 ? text(h) : "<none>";
    EXPECT_EQ(out == "<none>" ? 0 : out.size(), size);
    sysmem_freehandle(h);
    return out;
}

std::string compressedText(const std::string &data)
{
    t_handle h = sysmem_newhandle(0);
    EXPECT_EQ(compression_compressjson(data.data(), data.size(), h), 0);
    std::string out = text(h);
    sysmem_freehandle(h);
    return out;
}

// Here "boxes" is at the top level, while kTwoBoxes has it inside "patcher"; both forms must be
// understood.
const char *const kOneBox =
    R"({ "boxes" : [ { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : "kivclip_add 1" } } ] })";
const char *const kTwoBoxes = R"({ "patcher" : { "boxes" : [
    { "box" : { "kivclass" : "newobj", "id" : "obj-1", "text" : "kivclip_add 1", "patching_rect" : [ 10.0, 10.0, 60.0, 22.0 ] } },
    { "box" : { "kivclass" : "newobj", "id" : "obj-2", "text" : "kivclip_rec out", "patching_rect" : [ 10.0, 60.0, 60.0, 22.0 ] } } ],
  "lines" : [ { "patchline" : { "source" : [ "obj-1", 0 ], "destination" : [ "obj-2", 0 ] } } ] } })";

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initPatcherModel());
        jsonwriter_initclass();
        clipboard_initclass();
        P::registerAs("kivclip_add", "kivclip_rec");
        // The list of received messages outlives a test, so what an earlier one left has to be
        // cleared.
        P::received().clear();
        clip = static_cast<t_object *>(object_new(gensym("nobox"), gensym("clipboard")));
        ASSERT_NE(clip, nullptr);
        // Begins a new event, because a read of the clipboard may be kept for the length of one
        // event and must not carry over from the test before.
        evnum_incr();
    }
    void TearDown() override { object_free(clip); }

    // The kind travels as a pointer-sized argument and the answer comes back as a pointer, hence
    // the casts.
    long has(long kind) { return reinterpret_cast<long>(object_method(clip, gensym("hasdatatype"), (void *)kind)); }
    long count() { return reinterpret_cast<long>(object_method(clip, gensym("objectcount"))); }

    t_object *clip = nullptr;
};

TEST_F(Clipboard, TextIsBytesAndAPutIsSeenAtOnce)
{
    // Eight characters in eleven bytes: the accented letter takes two and the note three. The size
    // must count bytes, and the line ending must come back unchanged.
    const std::string utf8 = "caf\xc3\xa9 \xe2\x99\xab\r\n";
    put(utf8);
    t_ptr_size size = 0;
    // With no handle given, the call reports just the size.
    EXPECT_EQ(systemclip_gettext(&size, nullptr), 0);
    EXPECT_EQ(size, utf8.size());
    EXPECT_EQ(clipText(), utf8);
    // Within the same event.
    put("second");
    EXPECT_EQ(clipText(), "second");
    // Putting empty text leaves nothing to read: the read fails instead of giving an empty string.
    put("");
    EXPECT_EQ(systemclip_gettext(&size, nullptr), -1);
    EXPECT_EQ(clipText(), "<none>");
    // Starts as a non-null pointer, so the null found afterwards shows that the failing call wrote
    // it.
    void *image = reinterpret_cast<void *>(1);
    EXPECT_EQ(systemclip_getimage(&image), -1);
    EXPECT_EQ(image, nullptr);
    put("kept");
    // The clear reports success yet leaves the text in place.
    EXPECT_EQ(systemclip_clear(), 0);
    EXPECT_EQ(clipText(), "kept");
}

TEST_F(Clipboard, AnotherProgramsCopyIsReadOncePerEvent)
{
    put("#P newex 10 10 50 0 kivclip_add;");
    EXPECT_EQ(clipText(), "#P newex 10 10 50 0 kivclip_add;");
    EXPECT_EQ(has(2), 1);
    // Until the event number moves on, both the text and its kinds still answer for the earlier
    // put. After evnum_incr both change together, from kind 2 to kind 4.
    kiv::clip::setForeignText("{ \"boxes\" : [] }");
    EXPECT_EQ(clipText(), "#P newex 10 10 50 0 kivclip_add;");
    EXPECT_EQ(has(2), 1);
    EXPECT_EQ(has(4), 0);
    evnum_incr();
    EXPECT_EQ(has(2), 0);
    EXPECT_EQ(has(4), 1);
    EXPECT_EQ(clipText(), "{ \"boxes\" : [] }");
}

TEST_F(Clipboard, KindsOfText)
{
    // The kinds are bits: 1 for text, 2 for lines beginning with #P, #N or the kiv header, 4 for a
    // dictionary with boxes, 16 for one with attributes. Boxes win when both keys are present.
    // Compressed text counts as 4 whatever it holds, as "anything" shows, even with other words
    // before it. A #P in the middle of a line does not count.
    const struct {
        std::string text;
        long kinds;
    } cases[] = {
        {" \n\t" + std::string(kTwoBoxes), 1 | 4},
        {R"({ "attributes" : { "bgcolor" : [ 1, 1, 1, 1 ] } })", 1 | 16},
        {R"({ "attributes" : { }, "boxes" : [ ] })", 1 | 4},
        {R"({ "other" : 1 })", 1},
        {"\n\n#P newex 10 10 50 0 kivclip_add;\r", 1 | 2},
        {"#N vpatcher 10 10 300 300;\r#P pop;\r", 1 | 2},
        {"  kiv v2;\r#N vpatcher 10 10 300 300;\r", 1 | 2},
        {"hello #P world", 1},
        {"[ \"boxes\" ]", 1},
        {compressedText(kTwoBoxes), 1 | 4},
        {"Look:\n" + compressedText("anything"), 1 | 4},
        {"", 0},
    };
    for (const auto &c : cases) {
        put(c.text);
        EXPECT_EQ(jclipboard_datatypes(), c.kinds) << c.text;
        // One byte more than the text, for the ending zero that c_str() supplies.
        t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(c.text.size() + 1));
        std::memcpy(*h, c.text.c_str(), c.text.size() + 1);
        const long single = clipboard_getdatatypeforhandle(h);
        // This call gives one kind in place of a set, tried in the order 4, 16, 2. For example 1 |
        // 16 gives 16, while plain text and empty text both give 256.
        EXPECT_EQ(single, c.kinds & 4 ? 4 : c.kinds & 16 ? 16 : c.kinds & 2 ? 2 : 256) << c.text;
        sysmem_freehandle(h);
    }
}

TEST_F(Clipboard, CountsBoxesOfEveryForm)
{
    // Only box lines count, so connect, window and pop add nothing. The count stops at 2: three
    // newex lines give 2, and so does copycount 7. A copycount goes before the lines themselves,
    // so copycount 1 followed by two newex lines gives 1. JSON that does not parse gives 0, as
    // does a "box" key under "attributes".
    const struct {
        std::string text;
        long count;
    } cases[] = {
        {"#P newex 10 10 50 0 kivclip_add;\r#P newex 10 50 50 0 kivclip_rec;\r#P connect 1 0 0 0;\r", 2},
        {"#P newex 10 10 50 0 kivclip_add;\r#P connect 0 0 0 0;\r#P window setfont Arial 12;\r", 1},
        {"#P window setfont Arial 12;\r#P fasten 0 0 1 0 10 10;\r#P pop;\r#P objectname x;\r", 0},
        {"#N vpatcher 1 1 2 2;\r#P window clipboard copycount 7;\r", 2},
        {"#N vpatcher 1 1 2 2;\r#P window clipboard copycount 1;\r#P newex 1 1 1 0 a;\r#P newex 1 1 1 0 b;\r", 1},
        {"#P newex 1 1 1 0 a;\r#P newex 1 1 1 0 b;\r#P newex 1 1 1 0 c;\r", 2},
        {kOneBox, 1},
        {kTwoBoxes, 2},
        {compressedText(kTwoBoxes), 2},
        {R"({ "boxes" : [ { "box" : { "unclosed" : 1 ] )", 0},
        {R"({ "attributes" : { "box" : { } } })", 0},
        {"plain text", 0},
    };
    for (const auto &c : cases) {
        put(c.text);
        EXPECT_EQ(count(), c.count) << c.text;
    }
}

TEST_F(Clipboard, CopyTextOfATextFormatCopy)
{
    t_handle h = sysmem_newhandle(0);
    put("#N vpatcher 1 1 2 2;\r#P window clipboard copytext \"hello there\";\r#E\r");
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("getcopytext"), h)), 0);
    EXPECT_STREQ(*h, "hello there");
    // Without quotes the text runs up to the #E, so the semicolon and the carriage return stay in
    // the result.
    put("#N vpatcher 1 1 2 2;\r#P window clipboard copytext bare words;\r#E");
    object_method(clip, gensym("getcopytext"), h);
    EXPECT_STREQ(*h, "bare words;\r");
    // The quotes are closed here, but with no #E the copy is incomplete and the call fails.
    put("#N vpatcher 1 1 2 2;\r#P window clipboard copytext \"no end\";\r");
    EXPECT_NE(reinterpret_cast<long>(object_method(clip, gensym("getcopytext"), h)), 0);
    // The words are present but the text is JSON, so they must not be taken for a text-format
    // copy.
    put("{ \"boxes\" : [] } window clipboard copytext x #E");
    EXPECT_NE(reinterpret_cast<long>(object_method(clip, gensym("getcopytext"), h)), 0);
    sysmem_freehandle(h);
}

TEST_F(Clipboard, DictionariesTravelAsJsonAndCompressedText)
{
    t_dictionary *d = dictFromJson(kTwoBoxes);
    // The dictionary is written out again instead of comparing with kTwoBoxes, whose spacing and
    // line breaks may differ.
    const std::string expected = dictToJson(d);
    // The loop value is both the argument and the expected answer of the compressed-text check, so
    // each form is proved to be the one asked for.
    for (long compress : {0L, 1L}) {
        EXPECT_EQ(reinterpret_cast<long>(
                      object_method(clip, gensym("fromdictionary_compress"), d, reinterpret_cast<void *>(compress))),
                  0);
        const std::string t = clipText();
        EXPECT_EQ(compression_istextcompressedjson(t.c_str(), t.size()), compress) << t;
        EXPECT_EQ(has(4), 1);
        t_dictionary *back = nullptr;
        ASSERT_EQ(reinterpret_cast<long>(object_method(clip, gensym("todictionary"), &back)), 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(dictToJson(back), expected);
        // The dictionary handed back belongs to the caller.
        object_free(back);
    }
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("fromdictionary"), d)), 0);
    EXPECT_EQ(clipText(), expected);
    // The test still owns d after handing it to the clipboard three times, so it is freed here.
    object_free(d);
}

TEST_F(Clipboard, TextThatIsNoDictionaryGivesNone)
{
    // Changes one character 30 places after the first line end that follows the begin marker,
    // inside the packed data. Swapping A and B makes sure that the new character differs from the
    // old.
    std::string damaged = compressedText(kTwoBoxes);
    const size_t at = damaged.find("\r", damaged.find("begin_kiv5")) + 30;
    damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
    // Broken JSON or damaged packed text must post errors. Sound JSON that is no dictionary, and
    // empty text, must fail without a word.
    const struct {
        std::string text;
        bool posts;
    } cases[] = {
        {"{ \"boxes\" : [ ", true},
        {compressedText("{ \"boxes\" : "), true},
        {damaged, true},
        {"[ 1, 2 ]", false},
        {"12", false},
        {"", false},
    };
    for (const auto &c : cases) {
        put(c.text);
        kivtest::PostCapture posts;
        // Starts as a non-null pointer, so the null below proves that a failed conversion resets
        // the caller's pointer.
        t_dictionary *d = reinterpret_cast<t_dictionary *>(1);
        EXPECT_NE(reinterpret_cast<long>(object_method(clip, gensym("todictionary"), &d)), 0) << c.text;
        EXPECT_EQ(d, nullptr);
        const auto lines = posts.lines();
        if (c.posts) {
            ASSERT_EQ(lines.size(), 2u) << c.text;
            EXPECT_EQ(lines[0].kind, 1);
            EXPECT_NE(lines[0].text.find("clipboard JSON conversion"), std::string::npos);
            EXPECT_EQ(lines[1].kind, 1);
        } else {
            EXPECT_TRUE(lines.empty()) << c.text;
        }
    }
    // A null place for the result is refused with -1.
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("todictionary"), nullptr)), -1);
}

// The length is the one binbuf_totext reports, not the size of the handle.
std::string binbufText(void *b)
{
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    EXPECT_EQ(binbuf_totext(b, h, &size), 0);
    std::string s(*h, size);
    sysmem_freehandle(h);
    return s;
}

TEST_F(Clipboard, MessageBuffersWithAndWithoutTheWrapper)
{
    // Going in, wrap asks for a patcher wrapper; coming out, it tells whether the text already had
    // one. A bare newex line with 1 gains the header, an #N vpatcher line and a closing pop, and
    // wrap becomes 0. With 0 the line stays as it is. Text that has its own wrapper is left alone
    // and wrap stays 1.
    const struct {
        std::string text;
        long wrapIn, wrapOut;
        const char *starts;
        bool popAdded;
    } cases[] = {
        {"#P newex 10 10 50 0 kivclip_add 1;\r", 1, 0, "kiv v2;", true},
        {"#P newex 10 10 50 0 kivclip_add 1;\r", 0, 0, "#P newex", false},
        {"kiv v2;\r#N vpatcher 1 2 3 4;\r#P pop;\r", 1, 1, "kiv v2;", false},
    };
    for (const auto &c : cases) {
        put(c.text);
        void *b = binbuf_new();
        long wrap = c.wrapIn;
        EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("tobinbuf"), b, &wrap)), 0);
        EXPECT_EQ(wrap, c.wrapOut);
        const std::string t = binbufText(b);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(t.rfind(c.starts, 0), 0u) << t;
        if (c.wrapIn && !c.wrapOut)
            EXPECT_NE(t.find("#N vpatcher 100 100 700 500;"), std::string::npos) << t;
        // The pop is expected where the wrapper was added and also where the text brought its own.
        EXPECT_EQ(t.find("#P pop;") != std::string::npos, c.popAdded || c.wrapOut) << t;
        // And back onto the clipboard as the buffer's text.
        object_method(clip, gensym("frombinbuf"), b);
        EXPECT_EQ(clipText(), t);
        freeobject(b);
    }
}

TEST_F(Clipboard, RawDataAndImages)
{
    // The data is stored with a length of 4, so it stops before the zero byte and reads back as
    // "some".
    const char bytes[] = "some\0bytes";
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("setdata"), (void *)4, (void *)1, bytes)), 0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("getdatasize"), (void *)1)), 4);
    // Kind 8 is refused, and the read below shows that the text stored before is still there.
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("setdata"), (void *)4, (void *)8, bytes)), -1);
    t_handle h = sysmem_newhandle(0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("getdata"), &h, (void *)1)), 0);
    EXPECT_STREQ(*h, "some");
    sysmem_freehandle(h);
    void *image = nullptr;
    EXPECT_NE(reinterpret_cast<long>(object_method(clip, gensym("getimage"), &image)), 0);
    EXPECT_EQ(has(8), 0);
    // As with systemclip_clear, success is reported but the text stays; it takes the empty put
    // below to remove it.
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("clear"))), 0);
    EXPECT_EQ(clipText(), "some");
    put("");
    EXPECT_EQ(reinterpret_cast<long>(object_method(clip, gensym("getdatasize"), (void *)1)), 0);
    for (long kind : {1L, 2L, 4L, 16L})
        EXPECT_EQ(has(kind), 0) << kind;
}

// Returning 1 stops patcher_eachdo at the first patcher it offers, so the tests count on the
// newest one coming first.
long newestPatcher(t_object *p, void *arg)
{
    *static_cast<t_object **>(arg) = p;
    return 1;
}

TEST_F(Clipboard, NewFromAJsonPatcherRuns)
{
    put(kTwoBoxes);
    // The tests compare with the count from before, so patchers that already exist do no harm.
    const t_atom_long before = jpatcher_instancecount();
    object_method(clip, gensym("newfrom"));
    ASSERT_EQ(jpatcher_instancecount(), before + 1);
    t_object *made = nullptr;
    patcher_eachdo(newestPatcher, &made);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(boxesOf(made).size(), 2u);
    t_object *add = objectWithId(made, "obj-1");
    ASSERT_NE(add, nullptr);
    t_atom a;
    atom_setlong(&a, 41);
    typedmess(add, gensym("int"), 1, &a);
    // The 41 sent to "kivclip_add 1" becomes 42 and reaches "kivclip_rec out" over the patch line,
    // so this proves that the boxes were made, given their arguments and connected.
    EXPECT_EQ(P::received(), (std::vector<std::string>{"out:42"}));
    object_free(made);
    EXPECT_EQ(jpatcher_instancecount(), before);
}

TEST_F(Clipboard, NewFromATextFormatCopyRuns)
{
    // The connect line numbers the boxes from the last one back: 1 is kivclip_add, written first,
    // and 0 is kivclip_rec.
    put("#P newex 10 10 50 0 kivclip_add 1;\r#P newex 10 50 50 0 kivclip_rec out;\r#P connect 1 0 0 0;\r");
    const t_atom_long before = jpatcher_instancecount();
    {
        // The header's "kiv v2;" goes to the kiv object, which this test
        // program does not start.
        kivtest::PostCapture quiet;
        object_method(clip, gensym("newfrom"));
    }
    ASSERT_EQ(jpatcher_instancecount(), before + 1);
    t_object *made = nullptr;
    patcher_eachdo(newestPatcher, &made);
    ASSERT_NE(made, nullptr);
    const auto boxes = boxesOf(made);
    ASSERT_EQ(boxes.size(), 2u);
    // The text format gives the boxes no ids, so the adder is found by its class name. A box may
    // have no object, hence the check before use.
    for (t_object *b : boxes) {
        t_atom a;
        atom_setlong(&a, 41);
        if (t_object *o = jbox_getobject(b); o && object_classname(o) == gensym("kivclip_add"))
            typedmess(o, gensym("int"), 1, &a);
    }
    EXPECT_EQ(P::received(), (std::vector<std::string>{"out:42"}));
    object_free(made);
}

TEST_F(Clipboard, NewFromPlainTextOrNothingMakesNoPatcher)
{
    const t_atom_long before = jpatcher_instancecount();
    for (const char *t : {"", "just words", "{ \"boxes\" : [ "}) {
        put(t);
        // Keeps any posts out of the test output; what they say is not checked here.
        kivtest::PostCapture quiet;
        object_method(clip, gensym("newfrom"));
        EXPECT_EQ(jpatcher_instancecount(), before) << t;
    }
}

} // namespace

} // namespace KIV_TEST_UNIT
