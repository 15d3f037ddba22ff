// The text editor object without a display (an editor without a window):
// opening files, saving them whole or not at all, the text in, lines, find,
// the close question, owners' hooks, and the code view's pure rules.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/editors/JedFrameComponent.h"
#include "jpatcherlib/editors/JedTextEditor.h"
#include "jpatcherlib/editors/jed_private.h"
#include "jpatcherlib/windows/FindComponent.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/clipboard.h"
#include "kiv/compressedtext.h"
#include "jpatcherlib/model/clipboard_internal.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/jed.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcher.h"
#include "kiv/kivapplication.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kivtest.h"
#include "tests/jpatcherlib/model/patcher_file_probe.h"

namespace KIV_TEST_UNIT {

namespace fs = std::filesystem;
using kiv::objsys::as_method;

namespace {

symbol *K(const char *s) { return gensym(s); }

// Gets the text through the "gettext" message, which returns 0 and hands over a buffer that the
// caller must release with sysmem_freeptr. The text is copied first, and a null buffer reads as an
// empty string.
std::string textOf(t_object *ed)
{
    char *text = nullptr;
    EXPECT_EQ((long)(intptr_t)object_method(ed, K("gettext"), &text), 0);
    std::string s = text ? text : "";
    sysmem_freeptr(text);
    return s;
}

// The result of "settext" is dropped here, so a test about failing conversions sends the message
// itself. Passing a null encoding makes the editor guess.
void setText(t_object *ed, const std::string &text, symbol *encoding = K("utf-8"))
{
    object_method(ed, K("settext"), const_cast<char *>(text.c_str()), encoding);
}

kiv::jed::JedTextEditor &view(t_object *ed) { return *kiv::jed::asJed(ed)->editor; }

juce::String selected(t_object *ed)
{
    auto &code = view(ed).getCodeEditor();
    return code.getTextInRange(code.getHighlightedRegion());
}

// Every "jed" now registered.
std::set<t_object *> editors()
{
    std::set<t_object *> out;
    long n = 0;
    symbol **names = nullptr;
    // The array of names belongs to the caller and is freed below. Each name is looked up again
    // because the list covers the whole namespace, not just editors, and a lookup may give null.
    object_register_getnames(CLASS_NOBOX, &n, &names);
    for (long i = 0; i < n; i++) {
        auto *o = static_cast<t_object *>(object_findregistered(CLASS_NOBOX, names[i]));
        if (o && object_classname(o) == K("jed"))
            out.insert(o);
    }
    sysmem_freeptr(names);
    return out;
}

std::string fileBytes(const fs::path &p)
{
    // Binary mode keeps carriage returns and NULs as they are. A file that can't be opened reads
    // as an empty string, so a missing file shows up as a failed comparison and not as an
    // exception.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path &p, const std::string &bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// An owner with the hooks an owner may have; each records its call.
struct Owner {
    // Must stay the first member: the class system allocates and frees an Owner as a t_object, and
    // the tests pass &o->ob to the editor as its owner.
    t_object ob;
    // Returned from "edsave". With 1 the editor takes the text as saved and writes no file.
    long edsaveAnswer;
    // Zero leaves the editor's own answer to the close question in place; another value replaces
    // it.
    short okcloseAnswer;
    symbol *syntax;
    std::vector<std::string> *calls;
    // Borrowed text, not freed with the owner. Null means there is no status, and the hook then
    // leaves its output alone.
    const char *status;
};
t_class *s_owner = nullptr;

// Allocates just the call list; the other fields stay as object_alloc left them until a test sets
// them. owner_free deletes the list, so it must not be read after the owner is freed.
void *owner_new()
{
    auto *x = static_cast<Owner *>(object_alloc(s_owner));
    x->calls = new std::vector<std::string>;
    return x;
}
void owner_free(Owner *x) { delete x->calls; }
// Records the name and text as one string, so a test can compare the whole call at once. The text
// is taken by its length, not up to a NUL, and the answer travels back as a pointer-sized integer.
void *owner_edsave(Owner *x, t_handle h, long length, char *name, long)
{
    x->calls->push_back(std::string("edsave ") + name + " " + std::string(*h, size_t(length)));
    return reinterpret_cast<void *>(intptr_t(x->edsaveAnswer));
}
void owner_okclose(Owner *x, char *, short *result)
{
    if (x->okcloseAnswer)
        *result = x->okcloseAnswer;
}
void owner_getsyntax(Owner *x, symbol **out, t_object *) { *out = x->syntax; }
void owner_geterrorstatus(Owner *x, char **out)
{
    // The status is copied into a fresh sysmem block, one byte longer than the text for its
    // closing NUL, so the caller never gets the test's own string.
    if (!x->status)
        return;
    *out = static_cast<char *>(sysmem_newptrclear(t_ptr_size(std::strlen(x->status) + 1)));
    std::strcpy(*out, x->status);
}
void owner_edclose(Owner *x, t_handle h, long length, t_object *)
{
    x->calls->push_back("edclose " + std::string(*h, size_t(length)));
}

// Classes are registered once for the suite, while each test gets its own numbered folder, named
// both as a file system path and as the path id the editor messages take. Editors and owners put
// in the two lists are freed after the test; an object that a test frees itself must not be in
// them.
class Jed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(patcherprobe::initPatcherModel());
        fileformat_init();
        jpatcher_registerfileformats();
        clipboard_initclass();
        // Kept so that the end of the suite can restore the mode for the other suites in this
        // process.
        s_wasHeadless = kivapp_headless();
        kivapp_setheadless(0); // editors without windows: no window class here
        jed_initclass();
        // The class stays registered for the life of the process, so a second run of the suite
        // must not create it again.
        if (!s_owner) {
            s_owner = class_new("jedtest_owner", as_method(owner_new), as_method(owner_free), sizeof(Owner),
                                nullptr, 0);
            class_addmethod(s_owner, as_method(owner_edsave), "edsave", A_CANT, 0);
            class_addmethod(s_owner, as_method(owner_okclose), "okclose", A_CANT, 0);
            class_addmethod(s_owner, as_method(owner_getsyntax), "getsyntax", A_CANT, 0);
            class_addmethod(s_owner, as_method(owner_edclose), "edclose", A_CANT, 0);
            class_addmethod(s_owner, as_method(owner_geterrorstatus), "geterrorstatus", A_CANT, 0);
            class_register(CLASS_NOBOX, s_owner);
        }
    }
    static void TearDownTestSuite() { kivapp_setheadless(s_wasHeadless); }
    void SetUp() override
    {
        // Creates the JUCE message manager before a test builds components, which depend on it.
        juce::MessageManager::getInstance();
        dir = fs::path(kivtest::tempHome()) / ("jed_" + std::to_string(++s_count));
        fs::create_directories(dir);
        path = kivtest::pathIdOf(dir.string());
        ASSERT_NE(path, 0);
    }
    void TearDown() override
    {
        // Editors go before owners because freeing an editor sends "edclose" to its owner, which
        // writes to the owner's call list.
        for (t_object *o : made)
            object_free(o);
        for (Owner *o : ownersMade)
            object_free(o);
    }
    t_object *newEditor(t_object *owner = nullptr)
    {
        t_object *ed = jed_new(owner, 1);
        EXPECT_NE(ed, nullptr);
        made.push_back(ed);
        return ed;
    }
    Owner *newOwner()
    {
        auto *o = static_cast<Owner *>(object_new(CLASS_NOBOX, K("jedtest_owner")));
        ownersMade.push_back(o);
        return o;
    }
    // The editor jed_openfile made, or null.
    t_object *open(const std::string &name)
    {
        // The new editor is found by comparing the registered editors before and after the call,
        // as jed_openfile's outcome isn't read here. Null therefore means that no new editor was
        // registered.
        const auto before = editors();
        jed_openfile(name.c_str(), path);
        for (t_object *o : editors())
            if (!before.count(o)) {
                made.push_back(o);
                return o;
            }
        return nullptr;
    }
    // Sends "saveto" with the name and this test's path id, and narrows the pointer-sized answer
    // to a long: 0 for a save that worked, -1 for one that failed.
    long saveto(t_object *ed, const std::string &name)
    {
        return long(intptr_t(object_method(ed, K("saveto"), const_cast<char *>(name.c_str()),
                                           reinterpret_cast<void *>(intptr_t(path)))));
    }

    static long s_wasHeadless;
    static int s_count;
    fs::path dir;
    short path = 0;
    std::vector<t_object *> made;
    std::vector<Owner *> ownersMade;
};
long Jed::s_wasHeadless = 1;
int Jed::s_count = 0;

// The bytes of a binary message file holding "hello 1 2;".
std::string binaryMessageFile(const fs::path &folder, short path)
{
    void *b = binbuf_new();
    t_handle h = sysmem_newhandle(0);
    // Ten is the length of "hello 1 2;" without its closing NUL. The count must change together
    // with the text, here and in the next call.
    sysmem_ptrandhand(const_cast<char *>("hello 1 2;"), h, 10);
    binbuf_text(b, h, 10);
    sysmem_freehandle(h);
    EXPECT_EQ(binbuf_write(b, "made.bin", path, 1), 0);
    freeobject(static_cast<t_object *>(b));
    std::string bytes = fileBytes(folder / "made.bin");
    // The bytes are already in memory, so the file is removed and the folder holds just what the
    // cases write.
    fs::remove(folder / "made.bin");
    return bytes;
}

TEST_F(Jed, OpeningTakesTextInAndNamesTheEditorByWhatTheFileIs)
{
    const std::string kivb = binaryMessageFile(dir, path);
    ASSERT_FALSE(kivb.empty());
    struct Case {
        std::string name, bytes, text, filename, syntax;
    };
    // Byte 8E isn't valid UTF-8 here and is read as Mac Roman, giving an e with an acute accent,
    // C3 A9. The same binary bytes open untitled as msg.kivpat but keep their name as msg.txt.
    // Suffixes match by case and from the last dot: "upper.JS" gets no syntax, "a.b.js" gets
    // ".js", and ".cp" counts as ".cpp".
    const std::vector<Case> cases = {
        {"bom.txt", "\xEF\xBB\xBFhi\n", "hi\n", "bom.txt", ""},
        {"mac.txt", "caf\x8E", "caf\xC3\xA9", "mac.txt", ""},
        {"ends.txt", "a\rb\r\nc\n", "a\nb\nc\n", "ends.txt", ""},
        {"msg.kivpat", kivb, "hello 1 2;", "", ""},
        {"msg.txt", kivb, "hello 1 2;", "msg.txt", ""},
        {"upper.JS", "var a;", "var a;", "upper.JS", ""},
        {"a.b.js", "var a;", "var a;", "a.b.js", ".js"},
        {"m.cp", "int a;", "int a;", "m.cp", ".cpp"},
        {"noext", "x", "x", "noext", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / c.name, c.bytes);
        t_object *ed = open(c.name);
        ASSERT_NE(ed, nullptr);
        // White space at the end is ignored on both sides, so this check says nothing about a
        // final line feed; the next test compares the text exactly.
        EXPECT_EQ(juce::String(textOf(ed)).trimEnd(), juce::String(c.text).trimEnd());
        EXPECT_STREQ(object_attr_getsym(ed, K("filename"))->name, c.filename.c_str());
        EXPECT_STREQ(object_attr_getsym(ed, K("syntax"))->name, c.syntax.c_str());
        EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 0);
        if (c.filename.empty())
            EXPECT_TRUE(juce::String(object_attr_getsym(ed, K("title"))->name).startsWith("Untitled"));
        else
            EXPECT_EQ(object_attr_getsym(ed, K("title")), K(c.filename.c_str()));
    }
    // Saved back: LF line ends, UTF-8, no byte-order mark.
    t_object *mac = made[1];
    ASSERT_EQ(saveto(mac, "mac.txt"), 0);
    EXPECT_EQ(fileBytes(dir / "mac.txt"), "caf\xC3\xA9");
    // The list follows the order of the cases, so 0 is bom.txt, 1 is mac.txt and 2 is ends.txt.
    // Putting a case before these would shift the numbers.
    t_object *ends = made[2];
    // Adds a CRLF to a document whose other lines end in LF, to show that saving converts line
    // ends typed or inserted after opening too.
    view(ends).getDocument().insertText(0, "z\r\n");
    ASSERT_EQ(saveto(ends, "ends.txt"), 0);
    EXPECT_EQ(fileBytes(dir / "ends.txt"), "z\na\nb\nc\n");
    t_object *bom = made[0];
    ASSERT_EQ(saveto(bom, "bom.txt"), 0);
    EXPECT_EQ(fileBytes(dir / "bom.txt"), "hi\n");
}

// Opened and saved back, a file keeps every byte: a NUL is shown as U+2400
// and written as NUL again. Only line ends become LF and text that is not
// UTF-8 becomes UTF-8 (without a byte-order mark).
TEST_F(Jed, AFileIsShownWholeAndSavedBackByteForByte)
{
    // The length is given because a string built from a plain literal would stop at the NUL and be
    // empty.
    const std::string nul("\0", 1), sign = "\xE2\x90\x80";
    struct Case {
        const char *name;
        // An empty "saved" stands for "the same as bytes", so only the cases that change on the
        // way through spell out their result.
        std::string bytes, shown, saved;
    };
    // sign.txt holds a real U+2400, which must come back as that sign and not turn into a NUL. In
    // bombad.txt the mark announces UTF-8 but 8E breaks it, so the text is read as Mac Roman and
    // the mark is dropped. Its literal is split because "caf" are hex digits and would be taken
    // into the escape before them.
    const std::vector<Case> cases = {
        {"inner.txt", "before nul" + nul + "after nul\nlast line\n", "before nul" + sign + "after nul\nlast line\n", ""},
        {"first.txt", nul + "first" + nul + nul, sign + "first" + sign + sign, ""},
        {"utf8nul.txt", "caf\xC3\xA9" + nul + "\n", "caf\xC3\xA9" + sign + "\n", ""},
        {"sign.txt", "a " + sign + " stays\n", "a " + sign + " stays\n", ""},
        {"bombad.txt", "\xEF\xBB\xBF" "caf\x8E\n", "caf\xC3\xA9\n", "caf\xC3\xA9\n"},
        {"crlf.txt", "a\r\nb\r\n", "a\nb\n", "a\nb\n"},
        {"lf.txt", "a\nb\n", "a\nb\n", ""},
        {"cr.txt", "a\rb\r", "a\nb\n", "a\nb\n"},
        {"ascii.txt", "plain words", "plain words", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / c.name, c.bytes);
        t_object *ed = open(c.name);
        ASSERT_NE(ed, nullptr);
        EXPECT_EQ(textOf(ed), c.shown);
        ASSERT_EQ(saveto(ed, c.name), 0);
        EXPECT_EQ(fileBytes(dir / c.name), c.saved.empty() ? c.bytes : c.saved);
    }
    // Typed after the last line, the text is added and nothing is lost.
    t_object *ed = made.front();
    auto &doc = view(ed).getDocument();
    // The insertion point is the character count, which is just after the final line feed, so the
    // Q starts a line of its own. The NUL further up must survive this edit as well.
    doc.insertText(doc.getNumCharacters(), "Q");
    ASSERT_EQ(saveto(ed, "inner.txt"), 0);
    EXPECT_EQ(fileBytes(dir / "inner.txt"), "before nul" + nul + "after nul\nlast line\nQ");
}

TEST_F(Jed, AMessageBufferIsShownAsTextInAnUntitledEditor)
{
    void *b = binbuf_new();
    t_handle h = sysmem_newhandle(0);
    const char msgs[] = "hello 1 2; caf\xC3\xA9 3.5;";
    sysmem_ptrandhand(const_cast<char *>(msgs), h, long(std::strlen(msgs)));
    binbuf_text(b, h, long(std::strlen(msgs)));
    sysmem_freehandle(h);
    // Taken before the call, since the new editor is again found by what was added to the
    // registered ones.
    const auto before = editors();
    jed_binbuf(b);
    // Freed before the text is read, which shows that the editor keeps its own text and doesn't
    // depend on the buffer.
    freeobject(static_cast<t_object *>(b));
    t_object *ed = nullptr;
    for (t_object *o : editors())
        if (!before.count(o))
            ed = o;
    ASSERT_NE(ed, nullptr);
    made.push_back(ed);
    const std::string text = textOf(ed);
    // Each message is searched for separately, so the test doesn't fix what white space stands
    // between them.
    EXPECT_NE(text.find("hello 1 2;"), std::string::npos) << text;
    EXPECT_NE(text.find("caf\xC3\xA9 3.5;"), std::string::npos) << text;
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K(""));
}

TEST_F(Jed, TextInTakesItsEncodingOrGuessesItAndAFailedConversionChangesNothing)
{
    t_object *ed = newEditor();
    struct Case {
        std::string text;
        symbol *encoding;
        long result;
        std::string now;
    };
    // The cases share one editor and build on each other: the last one fails, so the text expected
    // after it is what the case before it left behind.
    const std::vector<Case> cases = {
        {"plain", nullptr, 0, "plain"},
        {"caf\xC3\xA9", nullptr, 0, "caf\xC3\xA9"},
        {"caf\x8E", nullptr, 0, "caf\xC3\xA9"},
        {"caf\x8E", K("macroman"), 0, "caf\xC3\xA9"},
        {"x", K("no-such-encoding"), -1, "caf\xC3\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const long r = long(intptr_t(
            object_method(ed, K("settext"), const_cast<char *>(c.text.c_str()), c.encoding)));
        // Compares failure with failure and not the exact code, so another non-zero result would
        // pass too.
        EXPECT_EQ(r != 0, c.result != 0);
        EXPECT_EQ(textOf(ed), c.now);
    }
    object_method(ed, K("inserttext"), const_cast<char *>("<"), K("utf-8"));
    EXPECT_EQ(textOf(ed), "<caf\xC3\xA9");
}

TEST_F(Jed, AFailedSaveSaysSoAndKeepsTheOldFileTheNameAndTheEditedState)
{
    kivtest::PostCapture cap;
    t_object *ed = newEditor();
    writeBytes(dir / "old.txt", "old text\n");
    setText(ed, "new text that is longer than the limit\n");
    // Setting the text leaves the editor unedited, so a real edit is needed to mark it dirty
    // before the save that fails.
    view(ed).getDocument().insertText(0, "!");
    ASSERT_EQ(object_attr_getchar(ed, K("dirty")), 1);

    // A file-size limit (its signal ignored, so the write fails instead).
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action for this signal ends the process. When it is ignored, a write past the
    // limit fails with "File too large", the error that the posted message is checked for.
    auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // The text is 40 bytes with its "!", so it can't fit in 8. Only the soft limit is lowered,
    // which lets the process raise it again.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const long r = saveto(ed, "old.txt");
    // Limit and signal are put back before anything is checked, because a failed check would write
    // output under the 8-byte limit, and the setting holds for the whole process.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(fileBytes(dir / "old.txt"), "old text\n");
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K(""));
    EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 1);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"old.txt: error -1 writing file: File too large"});
    // A search backwards from position 0 can only match at the start, so this looks for names
    // beginning with ".old.txt", as a temporary file beside the target would have.
    for (const auto &e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().rfind(".old.txt", 0), std::string::npos) << "temporary left behind";

    // A name that leaves its folder is refused.
    EXPECT_EQ(saveto(ed, "../escape.txt"), -1);
    EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.txt"));

    // The folder replaced by a file.
    ASSERT_EQ(saveto(ed, "old.txt"), 0);
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K("old.txt"));
    // The save just before cleared the dirty state. This edit sets it again, so the check after
    // the next failure shows that the state was kept.
    view(ed).getDocument().insertText(0, "?");
    fs::remove_all(dir);
    // Writes a plain file at the folder's own path, so the path id still names something, but no
    // file can be created inside it.
    writeBytes(dir, "a file now");
    cap.clear();
    EXPECT_EQ(saveto(ed, "other.txt"), -1);
    EXPECT_EQ(object_attr_getsym(ed, K("filename")), K("old.txt"));
    EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 1);
    EXPECT_FALSE(cap.lines().empty());
    fs::remove(dir);
}

TEST_F(Jed, SavingThroughALinkWritesItsTargetAndKeepsLinkAndMode)
{
    writeBytes(dir / "real.txt", "old\n");
    fs::permissions(dir / "real.txt", fs::perms(0640));
    // The link is relative, so it resolves to real.txt in the same folder. A save that put a new
    // file in place of the link would leave a plain file there and the old text in the target.
    fs::create_symlink("real.txt", dir / "link.txt");
    t_object *ed = open("link.txt");
    ASSERT_NE(ed, nullptr);
    setText(ed, "new\n");
    ASSERT_EQ(saveto(ed, "link.txt"), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_EQ(fileBytes(dir / "real.txt"), "new\n");
    // The type bits are masked off, and the rest must still be the 0640 set above and not a new
    // file's default mode.
    EXPECT_EQ(int(fs::status(dir / "real.txt").permissions() & fs::perms::all), 0640);
}

TEST_F(Jed, AnOwnerThatSavesTheTextItselfGetsItAndNoFileIsWritten)
{
    Owner *o = newOwner();
    o->edsaveAnswer = 1;
    t_object *ed = newEditor(&o->ob);
    // The CRLF shows the difference between the two hooks: "edsave" gets the text with line feeds,
    // "xa\nb", while "edclose" gets the document's text as it stands, "xa\r\nb".
    setText(ed, "a\r\nb");
    view(ed).getDocument().insertText(0, "x");
    ASSERT_EQ(saveto(ed, "kept.txt"), 0);
    EXPECT_FALSE(fs::exists(dir / "kept.txt"));
    EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 0);
    ASSERT_EQ(o->calls->size(), 1u);
    EXPECT_EQ(o->calls->front(), "edsave kept.txt xa\nb");
    // Freed, the editor hands its text to its owner.
    made.clear();
    // The editor was taken off the list first; otherwise it would be freed a second time when the
    // test ends. The owner must still be alive here to take the "edclose" call.
    object_free(ed);
    EXPECT_EQ(o->calls->back(), "edclose xa\r\nb");
}

TEST_F(Jed, AnOwnerFreedFirstLeavesAFreeEditor)
{
    // Made directly and not with newOwner, because this test frees the owner itself and the
    // fixture would free it again.
    auto *o = static_cast<Owner *>(object_new(CLASS_NOBOX, K("jedtest_owner")));
    o->syntax = K(".js");
    t_object *ed = newEditor(&o->ob);
    EXPECT_EQ(object_attr_getsym(ed, K("syntax")), K(".js"));
    object_free(o);
    // The editor must drop its pointer when the owner goes. Reading the syntax afterwards would
    // otherwise send a message to a freed object.
    EXPECT_EQ(kiv::jed::asJed(ed)->owner, nullptr);
    EXPECT_EQ(object_attr_getsym(ed, K("syntax")), K("")); // no owner asked
}

TEST_F(Jed, SelectLineSelectsTheWholeLineHoweverLong)
{
    t_object *ed = newEditor();
    const std::string longLine(1500, 'x');
    setText(ed, "first\n" + longLine + "\nthird");
    struct Case {
        long line;
        std::string selection;
    };
    // Lines count from one, and numbers outside the text are clamped: 0 selects the first line and
    // 9 the last of three. The selection leaves out the line end.
    for (const Case &c : std::vector<Case>{{0, "first"}, {1, "first"}, {2, longLine}, {3, "third"}, {9, "third"}}) {
        object_method(ed, K("selectline"), reinterpret_cast<void *>(intptr_t(c.line)));
        EXPECT_EQ(selected(ed).toStdString(), c.selection) << c.line;
    }
}

TEST_F(Jed, FindWrapsForwardAndFindsTheMatchBeforeWhenGoingBack)
{
    struct Case {
        long from;
        bool next;
        long found;
    };
    // Case is ignored, so the matches start at 0, 4 and 8. Going back from 11, the end of the last
    // match, skips that match and gives 4; from 3 there is nothing earlier, so the search wraps to
    // 8. The search back gets one less than the position, which makes -1 a valid start.
    const juce::String text = "abc ABC abc";
    const std::vector<Case> cases = {
        {0, true, 0},  {1, true, 4}, {11, true, 0}, // wraps from the end
        {11, false, 4}, {7, false, 0},              // right after a match: the one before
        {3, false, 8},  {0, false, 8},              // nothing before: the last
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.next ? kiv::jed::findNext(text, "abc", c.from) : kiv::jed::findPrevious(text, "abc", c.from - 1),
                  c.found)
            << c.from << " " << c.next;
    EXPECT_EQ(kiv::jed::findNext(text, "zz", 0), -1);

    t_object *ed = newEditor();
    setText(ed, "one two one");
    auto *bar = kiv::jed::asJed(ed)->frame->getFindBar();
    bar->setFindText("ONE");
    object_method(ed, K("findnextclicked"));
    EXPECT_EQ(view(ed).getCodeEditor().getHighlightedRegion(), juce::Range<int>(0, 3));
    // Searches on from the end of the selection, so the same match isn't found again. Going back
    // then skips the match that ends at the caret and returns to the first one.
    object_method(ed, K("findnextclicked"));
    EXPECT_EQ(view(ed).getCodeEditor().getHighlightedRegion(), juce::Range<int>(8, 11));
    object_method(ed, K("findprevclicked"));
    EXPECT_EQ(view(ed).getCodeEditor().getHighlightedRegion(), juce::Range<int>(0, 3));
}

TEST_F(Jed, NormalizingMakesEveryLineEndALineFeed)
{
    t_object *ed = newEditor();
    // A CRLF must become one line feed and not two, and a lone carriage return counts as a line
    // end as well. The "normalize" message and the lineFeeds function are held to the same pairs.
    for (const auto &[in, out] : std::vector<std::pair<std::string, std::string>>{
             {"a\r\nb", "a\nb"}, {"x", "x"}, {"a\rb", "a\nb"}, {"a\r\nb\r\nc", "a\nb\nc"}, {"\r", "\n"}}) {
        setText(ed, in);
        object_method(ed, K("normalize"));
        EXPECT_EQ(textOf(ed), out) << in;
        EXPECT_EQ(kiv::jed::lineFeeds(in), out);
    }
}

TEST_F(Jed, TheCloseQuestionIsSkippedForScratchEditorsAndAnOwnerMayKeepOneOpen)
{
    Owner *o = newOwner();
    struct Case {
        char scratch;
        bool owner;
        short ownerAnswer;
        short result;
    };
    // A scratch editor without an owner answers 3 and one that isn't scratch answers 0. An owner's
    // non-zero answer wins: the scratch editor whose owner says 4 gives 4.
    for (const Case &c : std::vector<Case>{{0, false, 0, 0}, {1, false, 0, 3}, {1, true, 4, 4}, {0, true, 0, 0}}) {
        o->okcloseAnswer = c.ownerAnswer;
        t_object *ed = newEditor(c.owner ? &o->ob : nullptr);
        object_attr_setchar(ed, K("scratch"), c.scratch);
        // Starts at a value no case expects, so a handler that leaves the result unset is noticed.
        short result = -9;
        object_method(ed, K("okclose"), const_cast<char *>("Save?"), &result);
        EXPECT_EQ(result, c.result) << int(c.scratch) << c.owner;
    }
}

TEST_F(Jed, EditsMarkItDirtyAndUndoingBackToTheSavePointClearsIt)
{
    t_object *ed = newEditor();
    setText(ed, "abc");
    auto &doc = view(ed).getDocument();
    EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 0);
    // Starts a new undo step, so that the undo below takes back the inserted letter and nothing
    // from before it.
    doc.newTransaction();
    doc.insertText(3, "d");
    EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 1);
    doc.undo();
    EXPECT_EQ(object_attr_getchar(ed, K("dirty")), 0);
}

TEST_F(Jed, TheSyntaxComesFromTheOwnerFirstAndRebuildsTheViewKeepingTextAndErrors)
{
    Owner *o = newOwner();
    o->syntax = K(".cpp");
    t_object *ed = newEditor(&o->ob);
    EXPECT_EQ(object_attr_getsym(ed, K("syntax")), K(".cpp"));
    EXPECT_NE(view(ed).getTokeniser(), nullptr);

    t_object *plain = newEditor();
    setText(plain, "int a;\nint b;\n");
    t_dictionary *err = dictionary_new();
    dictionary_appendlong(err, K("line"), 2);
    dictionary_appendstring(err, K("msg"), "bad");
    t_atom a;
    atom_setobj(&a, err);
    object_method_typed(plain, K("seterror"), 1, &a, nullptr);
    // Freed right after the call, so the annotation checked below can't be reading from the
    // dictionary.
    object_free(err);
    EXPECT_EQ(view(plain).getAnnotationComponent().getNumAnnotations(), 1);
    EXPECT_EQ(view(plain).getTokeniser(), nullptr);
    // The plain editor gets a syntax by being saved under a name with a known suffix. That
    // rebuilds the view, so view() is asked again after each save and no reference to the old view
    // is kept.
    ASSERT_EQ(saveto(plain, "code.cpp"), 0);
    EXPECT_EQ(object_attr_getsym(plain, K("syntax")), K(".cpp"));
    EXPECT_NE(view(plain).getTokeniser(), nullptr);
    EXPECT_EQ(textOf(plain), "int a;\nint b;\n");
    // Stops the test when the count is wrong, because the next line uses annotation 0 without
    // checking it.
    ASSERT_EQ(view(plain).getAnnotationComponent().getNumAnnotations(), 1);
    EXPECT_EQ(view(plain).getAnnotationComponent().getAnnotation(0)->getLine(), 2);
    object_method_typed(plain, K("clearerrors"), 0, nullptr, nullptr);
    EXPECT_EQ(view(plain).getAnnotationComponent().getNumAnnotations(), 0);
    for (const char *name : {"code.js", "code.lua", "code.zunexpr"}) {
        ASSERT_EQ(saveto(plain, name), 0);
        EXPECT_NE(view(plain).getTokeniser(), nullptr) << name;
    }
    ASSERT_EQ(saveto(plain, "code.txt"), 0);
    EXPECT_EQ(view(plain).getTokeniser(), nullptr);
}

TEST_F(Jed, TheDefaultFaceIsFixedWidth)
{
    t_object *ed = newEditor();
    symbol *name = object_attr_getsym(ed, K("fontname"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(jfont_isfixedwidth(name->name)) << name->name;
    const juce::Font f = view(ed).getCodeEditor().getFont();
    // A narrow and a wide letter have equal widths only in a fixed-width face, so this checks the
    // font in use and not just its name.
    EXPECT_FLOAT_EQ(f.getStringWidthFloat("i"), f.getStringWidthFloat("W")) << f.getTypefaceName();
}

TEST_F(Jed, KeysIndentAfterABraceEvaluateWithCtrlReturnAndEscapeClosesTheFindBar)
{
    Owner *o = newOwner();
    o->syntax = K(".cpp");
    t_object *ed = newEditor(&o->ob);
    // There is no window to size the frame, so the test gives it bounds for the layout positions
    // it compares later.
    kiv::jed::asJed(ed)->frame->setSize(400, 300);
    auto &code = view(ed).getCodeEditor();
    setText(ed, "\t\tif (a) {");
    code.moveCaretTo(juce::CodeDocument::Position(view(ed).getDocument(), 11), false);
    EXPECT_TRUE(code.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    // The new line gets the two tabs of the line before and one more for the open brace, after a
    // CRLF.
    EXPECT_EQ(textOf(ed), "\t\tif (a) {\r\n\t\t\t");
    // Backspace takes one tab back.
    code.keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    EXPECT_EQ(textOf(ed), "\t\tif (a) {\r\n\t\t");

    struct Evaluated : kiv::jed::JedCodeEditorComponent::JedListener {
        int count = 0;
        void evaluate() override { ++count; }
    } listener;
    code.addJedListener(&listener);
    code.addJedListener(&listener); // once only
    const std::string before = textOf(ed);
    EXPECT_TRUE(code.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(listener.count, 1);
    EXPECT_EQ(textOf(ed), before) << "no new line";
    // The listener is a local variable, while the editor lives until the fixture frees it, so it
    // must be removed before the test returns.
    code.removeJedListener(&listener);

    auto *frame = kiv::jed::asJed(ed)->frame;
    const int codeTop = view(ed).getAnnotationComponent().getY();
    t_atom rv;
    object_method_typed(ed, K("find"), 0, nullptr, &rv);
    EXPECT_TRUE(frame->getFindBar()->isVisible());
    // The find bar takes 26 pixels above the code while it shows; hiding it must move the code
    // back to where it was.
    EXPECT_EQ(view(ed).getAnnotationComponent().getY(), codeTop + 26);
    code.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_FALSE(frame->getFindBar()->isVisible());
    EXPECT_EQ(view(ed).getAnnotationComponent().getY(), codeTop);

    // Plain text never indents.
    t_object *plain = newEditor();
    // The same key after an open brace, in an editor without a syntax, adds a bare line end:
    // neither the leading tab nor the brace counts.
    setText(plain, "\t{");
    view(plain).getCodeEditor().moveCaretTo(juce::CodeDocument::Position(view(plain).getDocument(), 2), false);
    view(plain).getCodeEditor().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_EQ(textOf(plain), "\t{\r\n");
}

TEST_F(Jed, PastingTakesTheApplicationClipboardAndUnpacksCompressedPatcherText)
{
    t_object *ed = newEditor();
    const std::string patcher = R"({"patcher":{"fileversion":1,"boxes":[]}})";
    t_handle packed = sysmem_newhandle(0);
    ASSERT_EQ(compression_compressjson(patcher.data(), t_ptr_size(patcher.size()), packed), 0);
    // The packed form is read as a C string, up to its NUL, and is copied before the handle is
    // freed.
    const std::string packedText(*packed);
    sysmem_freehandle(packed);
    struct Case {
        std::string clip, inserted;
    };
    for (const Case &c : std::vector<Case>{{"plain\ttext", "plain\ttext"}, {packedText, patcher}}) {
        setText(ed, "<>");
        // Puts the caret between the two brackets, so the result shows that the pasted text went
        // in at the caret and that nothing around it changed.
        view(ed).getCodeEditor().moveCaretTo(juce::CodeDocument::Position(view(ed).getDocument(), 1), false);
        ASSERT_EQ(systemclip_puttext(c.clip.data(), long(c.clip.size())), 0);
        // Ctrl+V goes to the editor's "paste", which pastes without indenting.
        EXPECT_TRUE(view(ed).getCodeEditor().keyPressed(juce::KeyPress('v', juce::ModifierKeys::ctrlModifier, 0)));
        EXPECT_EQ(textOf(ed), "<" + c.inserted + ">");
    }
}

TEST_F(Jed, TheStatusLineShowsLinesAndItsErrorStatusSelectsTheLineItNames)
{
    Owner *o = newOwner();
    t_object *ed = newEditor(&o->ob);
    auto *frame = kiv::jed::asJed(ed)->frame;
    frame->setSize(600, 300);
    auto *status = frame->getStatusLine();
    ASSERT_NE(status, nullptr);
    // The status line takes the bottom 20 pixels of the frame at full width: 300 - 20 = 280.
    EXPECT_EQ(status->getBounds(), juce::Rectangle<int>(0, 280, 600, 20));
    juce::String text;
    for (int i = 1; i <= 30; ++i)
        text << "row " << i << "\n";
    setText(ed, text.toStdString());
    EXPECT_EQ(status->lineText(), "Insertion Point Line: 1");

    struct Case {
        const char *status;
        bool hovers;
        int selected; // the line selected by a click, 0 none
    };
    for (const Case &c : std::vector<Case>{{"error at line 12: oops", true, 12},
                                           {"Line 12: oops", true, 0},
                                           {"no position here", false, 0}}) {
        SCOPED_TRACE(c.status);
        o->status = c.status;
        // Moving the caret clears the selection of the case before. Without this, "row 12" would
        // still be selected when the next case expects nothing.
        view(ed).getCodeEditor().moveCaretTo(juce::CodeDocument::Position(view(ed).getDocument(), 0), false);
        // The status is drawn against the right edge, so its middle is at 600 - w / 2, and five
        // pixels to the left of its start must not count as over it.
        const int w = status->errorStatusWidth(c.status);
        EXPECT_EQ(status->mouseOverErrorStatus(600 - w / 2), c.hovers);
        EXPECT_FALSE(status->mouseOverErrorStatus(600 - w - 5));
        status->selectErrorStatusLine();
        const juce::String sel = selected(ed);
        EXPECT_EQ(sel.toStdString(), c.selected ? "row " + std::to_string(c.selected) : "");
    }
    // Wider than half the line: it takes the whole width.
    const std::string wide(200, 'x');
    EXPECT_EQ(status->errorStatusWidth(wide.c_str()), 600);
    o->status = nullptr;
}

TEST_F(Jed, WithoutAWindowTheRectangleIsKeptAndFewerThanFourValuesAreRefused)
{
    t_object *ed = newEditor();
    double r[4] = {};
    ASSERT_EQ(object_attr_getdouble_array(ed, K("rect"), 4, r), 4);
    // An editor without a window starts with a rectangle of 640 by 480 at the origin.
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{0, 0, 640, 480}));
    t_atom v[4];
    atom_setfloat(v, 10), atom_setfloat(v + 1, 20), atom_setfloat(v + 2, 300), atom_setfloat(v + 3, 200);
    // Set through "windowrect" and read back through "rect", as both names reach the same stored
    // values. The three-value call after it must fail and leave those four as they are.
    EXPECT_EQ(object_attr_setvalueof(ed, K("windowrect"), 4, v), KERNEL_ERR_NONE);
    EXPECT_NE(object_attr_setvalueof(ed, K("rect"), 3, v), KERNEL_ERR_NONE);
    ASSERT_EQ(object_attr_getdouble_array(ed, K("rect"), 4, r), 4);
    EXPECT_EQ(std::vector<double>(r, r + 4), (std::vector<double>{10, 20, 300, 200}));
}

TEST_F(Jed, AFontFromTheFontPanelIsKeptFixedWidthAndBecomesTheDefault)
{
    t_object *ed = newEditor();
    // A proportional face is asked for on purpose. After "fontinfochanged" the view must use a
    // fixed-width one, while the size and the bold style are kept.
    object_attr_setsym(ed, K("fontname"), K("Liberation Sans"));
    object_attr_setfloat(ed, K("fontsize"), 20);
    object_attr_setlong(ed, K("fontface"), 1);
    object_method(ed, K("fontinfochanged"));
    const juce::Font f = view(ed).getCodeEditor().getFont();
    EXPECT_TRUE(f.isBold());
    EXPECT_FLOAT_EQ(f.getStringWidthFloat("i"), f.getStringWidthFloat("W")) << f.getTypefaceName();
    // Made after the change and given no font of its own, so it shows what new editors now start
    // with.
    t_object *next = newEditor();
    EXPECT_DOUBLE_EQ(object_attr_getfloat(next, K("fontsize")), 20);
    EXPECT_TRUE(jfont_isfixedwidth(object_attr_getsym(next, K("fontname"))->name));
    // The default outlives this editor, so it is set to 12 points and plain again; otherwise the
    // editors of later tests would open bold at 20.
    object_attr_setfloat(ed, K("fontsize"), 12);
    object_attr_setlong(ed, K("fontface"), 0);
    object_method(ed, K("fontinfochanged"));
}

// ---- the code view's rules ----

TEST(JedView, DoubleClickTokens)
{
    juce::CodeDocument doc;
    doc.replaceAllContent("x = 3.14 + obj.name - my_var2;");
    struct Case {
        int at;
        std::string token;
    };
    // Position 5 is the dot in 3.14, which joins digits into one number, while the dot in obj.name
    // splits two names. Position 24 is the underscore, which belongs to its name.
    for (const Case &c : std::vector<Case>{{5, "3.14"}, {6, "3.14"}, {17, "name"}, {12, "obj"}, {24, "my_var2"}}) {
        juce::CodeDocument::Position s(doc, c.at), e(doc, c.at);
        kiv::jed::detectTokenBounds(s, e);
        EXPECT_EQ(doc.getTextBetween(s, e).toStdString(), c.token) << c.at;
    }
}

TEST(JedView, ReturnIndentsAtTheLineEndByLeadingTabsAndOpeningBraces)
{
    juce::CodeDocument doc;
    doc.replaceAllContent("\t\tif (a) {\r\nplain\r\nlast {");
    struct Case {
        int line, index;
        bool indent;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, 10, true, "\r\n\t\t\t"}, {0, 4, true, "\r\n"},   {0, 10, false, "\r\n"},
        {1, 5, true, "\r\n"},        {2, 6, true, "\r\n\t"},
    };
    for (const Case &c : cases) {
        const juce::CodeDocument::Position p(doc, c.line, c.index);
        EXPECT_EQ(kiv::jed::newLineText(p, "\r\n", c.indent).toStdString(), c.text) << c.line << ":" << c.index;
    }
}

TEST(JedView, TabsExpandToTheNextStop)
{
    // With stops every 4 columns a tab fills up to the next stop: after "ab" it is 2 spaces, after
    // "abcd" a full 4. In "a\t\tb" the first gives 3 and the second 4, so b lands in column 8.
    for (const auto &[in, out] : std::vector<std::pair<std::string, std::string>>{
             {"\tx", "    x"}, {"ab\tc", "ab  c"}, {"abcd\t", "abcd    "}, {"a\t\tb", "a       b"}})
        EXPECT_EQ(kiv::jed::convertTabs(in, 4).toStdString(), out) << in;
}

TEST(JedView, TheErrorStatusNamesALineOnlyInLowerCase)
{
    struct Case {
        const char *status;
        long line;
    };
    // The number must directly follow "line " in lower case, and nothing needs to come after it.
    // Text without such a number gives -1, and so does an empty status.
    for (const Case &c : std::vector<Case>{
             {"error at line 12: oops", 12}, {"Line 12: oops", -1}, {"line", -1}, {"no number line x", -1},
             {"", -1}, {"a line 7", 7}})
        EXPECT_EQ(kiv::jed::errorStatusLine(c.status), c.line) << c.status;
}

TEST(JedView, AnnotationsHideWhileTheirLineIsScrolledOutAndShowTheirDescription)
{
    juce::MessageManager::getInstance();
    kiv::jed::JedTextEditor ed(nullptr);
    juce::String text;
    for (int i = 1; i <= 200; ++i)
        text << "line " << i << "\n";
    auto &c = ed.getAnnotationComponent();
    c.setSize(400, 200);
    ed.setText(text, false, true);
    auto *a = c.addAnnotation(kiv::jed::JedCodeAnnotation::error, "the message", 5, 2);
    EXPECT_TRUE(a->getButton().isVisible());
    EXPECT_EQ(a->getButton().getY(), 4 * ed.getCodeEditor().getLineHeight());
    EXPECT_EQ(a->getStrip().getX(), c.getLineNumberWidth());
    ed.getCodeEditor().scrollToLine(50);
    EXPECT_FALSE(a->getButton().isVisible());
    EXPECT_FALSE(a->getStrip().isVisible());
    ed.getCodeEditor().scrollToLine(2);
    EXPECT_TRUE(a->getButton().isVisible());
    EXPECT_EQ(a->getButton().getY(), 2 * ed.getCodeEditor().getLineHeight());

    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("type"), gensym("warning"));
    dictionary_appendlong(d, gensym("line"), 3);
    dictionary_appendstring(d, gensym("msg"), "short");
    dictionary_appendstring(d, gensym("description"), "the longer description");
    // Here the annotation comes from a dictionary, freed at once afterwards. A description is
    // shown in place of the message when there is one, and a missing column is stored as -1.
    auto *w = kiv::jed::annotation_component_add_annotation_to_editor(&c, reinterpret_cast<t_object *>(d));
    object_free(d);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getType(), kiv::jed::JedCodeAnnotation::warning);
    EXPECT_EQ(w->shownText(), "the longer description");
    EXPECT_EQ(a->shownText(), "the message");
    EXPECT_EQ(w->getColumn(), -1);
    c.clearAnnotations();
    EXPECT_EQ(c.getNumAnnotations(), 0);
}

TEST(JedView, TheGutterTakesAFifthDigitFromLine10000OnWhenLaidOut)
{
    juce::MessageManager::getInstance();
    kiv::jed::JedTextEditor ed(nullptr);
    auto &c = ed.getAnnotationComponent();
    c.setSize(400, 200);
    ed.setText(juce::String::repeatedString("x\n", 12000), false, true);
    auto &code = ed.getCodeEditor();
    const int onScreen = code.getNumLinesOnScreen();
    EXPECT_EQ(c.getLineNumbers().getDigits(), 4);
    code.scrollToLine(10000 - onScreen - 3); // first + lines on screen + 2 = 9999
    c.resized();
    EXPECT_EQ(c.getLineNumbers().getDigits(), 4);
    const int narrow = c.getLineNumberWidth();
    // One line further than before: first line + lines on screen + 2 is now 10000, the first
    // number that needs five digits.
    code.scrollToLine(10000 - onScreen - 2);
    EXPECT_EQ(c.getLineNumbers().getDigits(), 4) << "not before the next layout";
    c.resized();
    EXPECT_EQ(c.getLineNumbers().getDigits(), 5);
    // The width is the digits times the character width plus 8 pixels, rounded. The code must
    // start exactly where the gutter ends, so it moves right when the fifth digit comes.
    EXPECT_EQ(c.getLineNumberWidth(), int(std::lround(5 * code.getCharWidth() + 8)));
    EXPECT_GT(c.getLineNumberWidth(), narrow);
    EXPECT_EQ(code.getX(), c.getLineNumberWidth());
}

} // namespace

} // namespace KIV_TEST_UNIT
