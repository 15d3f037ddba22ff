// Open-file records over handles, memory and disk files; text files in the
// encodings and line endings met in practice.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "kiv/charset.h"
#include "kiv/filehandle.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kivtest.h"

namespace KIV_TEST_UNIT {

namespace {

#pragma GCC diagnostic ignored "-Wcast-function-type"

// Each test runs in a fresh folder of its own. put() and get() go through plain file streams
// rather than sysfile calls, so what the records under test left on disk is judged independently
// of them.
class FileHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        obex_init();
        charset_init();
        // mkdtemp overwrites the six X's in place, so the template has to sit in a writable
        // string; after the assert dir holds the real folder name.
        dir = kivtest::tempHome() + "/fh-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
    }
    std::string dir;

    std::string path(const char *name) const { return dir + "/" + name; }
    void put(const char *name, const std::string &bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const char *name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // O_CREAT is added to whatever flags are passed, so a name that put() never wrote yields an
    // empty file instead of an error. The tests release the descriptor through sysfile_close on
    // the record.
    t_sysfile *open(const char *name, int flags = O_RDWR) const
    {
        int fd = ::open(path(name).c_str(), flags | O_CREAT, 0644);
        EXPECT_GE(fd, 0);
        return sysfile_fromfd(fd);
    }
};

// The handle is exactly as long as the bytes, with no NUL added, so its size can be compared
// directly with a text's length. The caller frees it unless a record opened with SYSFILE_DISPOSE
// takes it over.
t_handle handleOf(const std::string &bytes)
{
    t_handle h = sysmem_newhandle(bytes.size());
    std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}

// Starting from -1 makes a call that reports success without storing a position show up in the
// comparisons.
t_int64 pos(t_sysfile *f)
{
    t_int64 p = -1;
    EXPECT_EQ(sysfile_getpos(f, &p), 0);
    return p;
}

// Several causes share one code: EACCES, EPERM and EROFS must all give -5000, and EINVAL and
// EISDIR the plain -1, so the code alone does not lead back to the errno.
TEST_F(FileHandle, ErrnoTable)
{
    const struct {
        int e;
        short code;
    } cases[] = {{0, 0},         {ENOENT, -43},  {EEXIST, -48}, {EACCES, -5000}, {EPERM, -5000},
                 {EROFS, -5000}, {ENOTDIR, -120}, {ENOSPC, -34}, {EIO, -36},      {EMFILE, -42},
                 {EINVAL, -1},   {EISDIR, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(sysfile_errorfromerrno(c.e), c.code) << c.e;
}

// Positions of handle, memory and region records stay within the data.
TEST_F(FileHandle, SetposTable)
{
    // Each row first seeks to start, then applies mode and offset; want is the sum clamped to
    // 0..100. From 20, going back 50 would give -30 and lands on 0; 7 past the end would give 107
    // and lands on 100. SYSFILE_POS_NONE and the unlisted mode 7 leave the position at 40 and
    // still return 0.
    const struct {
        t_int64 start;
        int mode;
        t_int64 offset;
        t_int64 want;
    } cases[] = {
        {0, SYSFILE_POS_START, 500, 100},   {0, SYSFILE_POS_START, -4, 0},    {0, SYSFILE_POS_END, -10, 90},
        {0, SYSFILE_POS_END, 7, 100},       {0, SYSFILE_POS_END, -500, 0},    {90, SYSFILE_POS_CURRENT, -5, 85},
        {100, SYSFILE_POS_CURRENT, -5, 95}, // backward from the end
        {100, SYSFILE_POS_CURRENT, 5, 100}, {20, SYSFILE_POS_CURRENT, -50, 0}, {20, SYSFILE_POS_CURRENT, 30, 50},
        {40, SYSFILE_POS_NONE, 9, 40},      {40, 7, 9, 40},
    };
    std::string data(100, 'x');
    t_handle h = handleOf(data);
    char mem[100];
    t_sysfile *hf = nullptr, *mf = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, 0, &hf), 0);
    ASSERT_EQ(sysfile_openptrsize(mem, sizeof mem, 0, &mf), 0);
    // The file has 300 bytes but the region covers only 50 to 149, so a clamp at 100 has to come
    // from the region's length, and positions have to count from the region's start.
    put("region", std::string(300, 'r'));
    t_sysfile *rf = open("region");
    ASSERT_EQ(sysfile_subfile(rf, 50, 100), 0);
    for (t_sysfile *f : {hf, mf, rf}) {
        for (const auto &c : cases) {
            ASSERT_EQ(sysfile_setpos(f, SYSFILE_POS_START, c.start), 0);
            EXPECT_EQ(sysfile_setpos(f, c.mode, c.offset), 0);
            EXPECT_EQ(pos(f), c.want) << "from " << c.start << " mode " << c.mode << " by " << c.offset
                                      << (f == rf ? " (region)" : "");
        }
    }
    EXPECT_EQ(sysfile_close(hf), 0);
    EXPECT_EQ(sysfile_close(mf), 0);
    EXPECT_EQ(sysfile_close(rf), 0);
    sysmem_freehandle(h);
}

TEST_F(FileHandle, HandleReadAndWrite)
{
    t_handle h = handleOf(std::string(30, 'a'));
    t_sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, 0, &f), 0);
    char buf[100];
    sysfile_setpos(f, SYSFILE_POS_START, 25);
    // The count goes both ways: bytes wanted on entry, bytes delivered on return. From 25 of 30 a
    // request for 100 gives 5, and the next gives 0. Both return 0 here, while a disk file answers
    // -39 at its end.
    t_ptr_size n = 100;
    EXPECT_EQ(sysfile_read(f, &n, buf), 0);
    EXPECT_EQ(n, 5u);
    n = 100;
    EXPECT_EQ(sysfile_read(f, &n, buf), 0);
    EXPECT_EQ(n, 0u);
    // Not writable.
    n = 3;
    // The record was opened with flags 0, so writing has to be refused even though the handle
    // itself could be changed.
    EXPECT_EQ(sysfile_write(f, &n, "xyz"), -1);
    sysfile_close(f);

    // Ten bytes are written at 95 of 100. With SYSFILE_GROWABLE all ten go in and the length
    // becomes 105; without it the five that fit are stored and the length stays 100. Both writes
    // return 0, so the returned count is the sole sign of a short write.
    struct {
        t_uint32 flags;
        t_ptr_size written;
        t_int64 length;
    } cases[] = {{SYSFILE_WRITABLE | SYSFILE_GROWABLE, 10, 105}, {SYSFILE_WRITABLE, 5, 100}};
    for (const auto &c : cases) {
        t_handle g = handleOf(std::string(100, '.'));
        ASSERT_EQ(sysfile_openhandle(g, c.flags, &f), 0);
        sysfile_setpos(f, SYSFILE_POS_START, 95);
        n = 10;
        EXPECT_EQ(sysfile_write(f, &n, "0123456789"), 0);
        EXPECT_EQ(n, c.written);
        t_int64 len = 0;
        sysfile_geteof(f, &len);
        EXPECT_EQ(len, c.length);
        EXPECT_EQ(std::string(*g + 95, c.written), std::string("0123456789", c.written));
        sysfile_close(f);
        // A growable handle is trimmed to its length at close and stays the caller's.
        EXPECT_EQ(sysmem_handlesize(g), static_cast<t_ptr_size>(c.length));
        sysmem_freehandle(g);
    }
    sysmem_freehandle(h);
}

TEST_F(FileHandle, HandleSeteofAndMemoryRecords)
{
    t_handle h = handleOf("abcdefghij");
    t_sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE, &f), 0);
    sysfile_setpos(f, SYSFILE_POS_END, 0);
    // Without SYSFILE_GROWABLE the end cannot move past the ten bytes of the handle. Shrinking is
    // allowed and pulls the position along: it stood at 10 and must be 4 afterwards, never beyond
    // the end.
    EXPECT_EQ(sysfile_seteof(f, 11), -1);
    EXPECT_EQ(sysfile_seteof(f, 4), 0);
    EXPECT_EQ(pos(f), 4);
    sysfile_close(f);
    sysmem_freehandle(h);

    char mem[8] = "1234567";
    // Memory lent by the caller cannot be enlarged, so asking for a growable record fails. f still
    // holds the pointer of the record closed above, so the null check proves that the failing call
    // clears it.
    EXPECT_EQ(sysfile_openptrsize(mem, 8, SYSFILE_GROWABLE, &f), -1);
    EXPECT_EQ(f, nullptr);
    ASSERT_EQ(sysfile_openptrsize(mem, 8, SYSFILE_WRITABLE, &f), 0);
    EXPECT_EQ(sysfile_seteof(f, 9), -1);
    // The limit is the size given at opening, not the current length: after shrinking to 3 the end
    // may go back to 8, but not to 9. The position is still 0, so the 20-byte write below stores
    // 8.
    EXPECT_EQ(sysfile_seteof(f, 3), 0);
    EXPECT_EQ(sysfile_seteof(f, 8), 0);
    t_ptr_size n = 20;
    EXPECT_EQ(sysfile_write(f, &n, "ABCDEFGHIJKLMNOPQRST"), 0);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(sysfile_close(f), 0); // the memory stays ours
    EXPECT_EQ(std::string(mem, 8), "ABCDEFGH");

    // A region of a handle.
    h = handleOf("0123456789");
    ASSERT_EQ(sysfile_openhandle(h, 0, &f), 0);
    ASSERT_EQ(sysfile_subfile(f, 3, 4), 0);
    char buf[10] = {};
    n = 10;
    EXPECT_EQ(sysfile_read(f, &n, buf), 0);
    EXPECT_EQ(std::string(buf, n), "3456");
    char *p = nullptr;
    // The read above left the position at the region's end. Position 0 now means byte 3 of the
    // handle, and sysfile_readtoptr returns a new block that the test frees.
    sysfile_setpos(f, SYSFILE_POS_START, 0);
    EXPECT_EQ(sysfile_readtoptr(f, &p), 0);
    EXPECT_EQ(std::string(p, 4), "3456");
    sysmem_freeptr(p);
    sysfile_close(f);
    sysmem_freehandle(h);
}

TEST_F(FileHandle, DiskRegionsAndEndOfFile)
{
    std::string bytes;
    // Each byte holds its own offset, so a value read back tells where in the file it came from.
    for (int i = 0; i < 200; ++i)
        bytes += static_cast<char>(i);
    put("data", bytes);
    t_sysfile *f = open("data");
    ASSERT_NE(f, nullptr);
    char buf[300];
    // A disk read past the end says so and reports what it got.
    sysfile_setpos(f, SYSFILE_POS_START, 190);
    t_ptr_size n = 50;
    EXPECT_EQ(sysfile_read(f, &n, buf), -39);
    EXPECT_EQ(n, 10u);

    // The position stood at 200 after the short read; making the region moves it to 0, which is
    // now byte 100 of the file.
    ASSERT_EQ(sysfile_subfile(f, 100, 50), 0);
    t_int64 len = 0;
    EXPECT_EQ(sysfile_geteof(f, &len), 0);
    EXPECT_EQ(len, 50);
    EXPECT_EQ(pos(f), 0);
    // Asking for 300 in a region of 50 delivers 50 and returns 0, unlike the short read of the
    // whole file above. The next read has nothing left to give and answers -39 with a count of 0.
    n = 300;
    EXPECT_EQ(sysfile_read(f, &n, buf), 0);
    ASSERT_EQ(n, 50u);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 100);
    EXPECT_EQ(static_cast<unsigned char>(buf[49]), 149);
    n = 10;
    EXPECT_EQ(sysfile_read(f, &n, buf), -39);
    EXPECT_EQ(n, 0u);
    n = 1;
    // The descriptor is open for reading and writing, yet a write at the region's end is refused;
    // the comparison with the original bytes shows that nothing slipped into the file behind the
    // region.
    EXPECT_EQ(sysfile_write(f, &n, "z"), -1);
    EXPECT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(get("data"), bytes);
}

TEST_F(FileHandle, SpoolcopyAndReadToHandle)
{
    std::string big(10000, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    put("src", big);
    // The target starts out twice as long as the source, so the comparison fails if the copy
    // leaves the old tail in place. A length of 0 asks for everything up to the source's end.
    put("dst", std::string(20000, '#'));
    t_sysfile *src = open("src"), *dst = open("dst");
    EXPECT_EQ(sysfile_spoolcopy(src, dst, 0), 0);
    sysfile_close(src);
    sysfile_close(dst);
    EXPECT_EQ(get("dst"), big);

    src = open("src", O_RDONLY);
    sysfile_setpos(src, SYSFILE_POS_START, 9990);
    t_handle h = sysmem_newhandle(0);
    t_sysfile *hf = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_WRITABLE | SYSFILE_GROWABLE, &hf), 0);
    // From 9990 the source has 10 bytes left, so asking for 100 copies 10 and still succeeds. The
    // target handle starts empty and grows as it is written.
    EXPECT_EQ(sysfile_spoolcopy(src, hf, 100), 0);
    t_int64 len = 0;
    sysfile_geteof(hf, &len);
    EXPECT_EQ(len, 10);
    // The record is closed before the handle's size is used, because a growable handle may be
    // larger than its data until then.
    sysfile_close(hf);
    EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), big.substr(9990));
    sysmem_freehandle(h);

    sysfile_setpos(src, SYSFILE_POS_START, 0);
    t_handle whole = nullptr;
    EXPECT_EQ(sysfile_readtohandle(src, &whole), 0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(*whole, sysmem_handlesize(whole)), big);
    sysmem_freehandle(whole);
    sysfile_close(src);
}

TEST_F(FileHandle, RegionsStayInsideMemoryAndHandleData)
{
    // The array is longer than the 8 bytes declared to the record, so a region from 4 to 24 would
    // lie inside real memory and must still be refused by the declared size. A start at 9 is
    // refused even for an empty region. The record stays usable after both refusals.
    char bytes[] = "0123456789abcdefghijklmnopqrstuv";
    t_sysfile *m = nullptr;
    ASSERT_EQ(sysfile_openptrsize(bytes, 8, 0, &m), 0);
    // Past the 8 bytes the record was given: refused, nothing beyond is read.
    EXPECT_NE(sysfile_subfile(m, 4, 20), 0);
    EXPECT_NE(sysfile_subfile(m, 9, 0), 0);
    ASSERT_EQ(sysfile_subfile(m, 2, 4), 0);
    char buf[32] = {};
    t_ptr_size n = 30;
    EXPECT_EQ(sysfile_read(m, &n, buf), 0);
    EXPECT_EQ(std::string(buf, n), "2345");
    sysfile_close(m);

    t_handle h = handleOf("0123456789");
    t_sysfile *hf = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, 0, &hf), 0);
    // The limit is exact: 5 + 6 ends at 11, past the ten bytes, while 5 + 5 ends at 10 and is
    // accepted.
    EXPECT_NE(sysfile_subfile(hf, 5, 6), 0);
    EXPECT_EQ(sysfile_subfile(hf, 5, 5), 0);
    sysfile_close(hf);
    sysmem_freehandle(h);

    // A region whose end does not fit a 64-bit position.
    t_sysfile *f = open("data");
    // INT64_MAX + 2 overflows a signed 64-bit sum, so a check that simply adds start and length
    // could wrap to a negative end and let the region through.
    EXPECT_NE(sysfile_subfile(f, INT64_MAX, 2), 0);
    sysfile_close(f);
}

TEST_F(FileHandle, SpoolcopyFromAnUnreadableSourceFails)
{
    put("dst", "old contents");
    // A folder can be opened for reading but read() on it fails with EISDIR, which gives a source
    // that looks sound until the copy takes its first bytes.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    t_sysfile *src = sysfile_fromfd(fd), *dst = open("dst");
    EXPECT_NE(sysfile_spoolcopy(src, dst, 100), 0);
    sysfile_close(src);
    sysfile_close(dst);
}

int g_fcloses = 0;
// Counts calls in a global, since the method receives nothing but the object; the test sets the
// count to 0 just before closing.
void *owner_fclose(t_object *)
{
    ++g_fcloses;
    return nullptr;
}

TEST_F(FileHandle, CloseTellsTheOwner)
{
    // The class is kept in a static so that running the test again in the same process uses the
    // registered one instead of registering the name twice.
    static t_class *c = nullptr;
    if (!c) {
        // The unary plus turns the captureless lambda into a plain function pointer, which
        // reinterpret_cast needs.
        c = class_new("fh_owner", reinterpret_cast<method>(+[]() -> void * { return nullptr; }), nullptr,
                      sizeof(t_object), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(owner_fclose), "fclose", A_CANT, 0);
        class_register(gensym("nobox"), c);
    }
    auto *owner = static_cast<t_object *>(object_alloc(c));
    t_handle h = handleOf("x");
    t_sysfile *f = nullptr;
    ASSERT_EQ(sysfile_openhandle(h, SYSFILE_DISPOSE, &f), 0);
    // Ties the record to the owner, whose "fclose" method has to be called exactly once at close.
    // The owner is not freed by that; the test frees it afterwards.
    sysfile_setobject(f, owner);
    g_fcloses = 0;
    EXPECT_EQ(sysfile_close(f), 0); // the handle goes with it
    EXPECT_EQ(g_fcloses, 1);
    object_free(owner);
}

// The same text, whatever its encoding and line endings.
TEST_F(FileHandle, ReadTextTable)
{
    const std::string bom8 = "\xEF\xBB\xBF";
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first "a". Twelve bytes are six UTF-16 units.
    const std::string le = "\xFF\xFE" + std::string("a\0\r\0\n\0b\0\r\0c\0", 12);
    const std::string be = "\xFE\xFF" + std::string("\0a\0\r\0\n\0b\0\r\0c", 12);
    // A max of 0 means no limit; otherwise it counts bytes of the file, not of the result. With 5,
    // "a\r\nb\r" is taken and becomes "a\nb\n", 4 bytes. For UTF-16 the 5 bytes are the mark, one
    // whole unit and half of another, and the half is dropped.
    const struct {
        const char *label;
        std::string file;
        t_uint32 flags;
        t_ptr_size max;
        std::string want;
    } cases[] = {
        {"unix", "a\r\nb\rc", SYSFILE_TEXT_UNIX, 0, "a\nb\nc"},
        {"pc", "a\r\nb\rc", SYSFILE_TEXT_PC, 0, "a\r\nb\r\nc"},
        {"mac", "a\r\nb\nc\n", SYSFILE_TEXT_MAC, 0, "a\rb\rc\r"},
        {"native wins", "a\r\nb", SYSFILE_TEXT_PC | SYSFILE_TEXT_NATIVE, 0, "a\nb"},
        {"other bits mean native", "a\rb", 0x40, 0, "a\nb"},
        {"no conversion", "a\r\nb\rc", 0, 0, "a\r\nb\rc"},
        {"lf lf stays two", "a\n\nb", SYSFILE_TEXT_PC, 0, "a\r\n\r\nb"},
        {"utf-8 mark dropped", bom8 + "h\xC3\xA9", 0, 0, "h\xC3\xA9"},
        {"only the mark", bom8, SYSFILE_TEXT_UNIX, 0, ""},
        {"utf-16le", le, SYSFILE_TEXT_UNIX, 0, "a\nb\nc"},
        {"utf-16be", be, SYSFILE_TEXT_UNIX, 0, "a\nb\nc"},
        {"utf-16le kept", le, SYSFILE_TEXT_NOCONVERT, 0, le},
        {"macroman", "caf\x8E\r", SYSFILE_TEXT_UNIX, 0, "caf\xC3\xA9\n"},
        {"maximum", "abcdefgh", 0, 3, "abc"},
        {"maximum cuts no character", "h\xC3\xA9llo", 0, 2, "h"},
        {"maximum cuts no utf-16 unit", le, SYSFILE_TEXT_UNIX, 5, "a"},
        {"maximum with endings", "a\r\nb\r\nc\r\nd", SYSFILE_TEXT_UNIX, 5, "a\nb\n"},
        {"crlf across pieces", std::string(4095, 'x') + "\r\ny", SYSFILE_TEXT_PC, 0,
         std::string(4095, 'x') + "\r\ny"},
        {"cr at piece end", std::string(4095, 'x') + "\r\ny", SYSFILE_TEXT_UNIX, 0, std::string(4095, 'x') + "\ny"},
    };
    // In the last two rows the CR is byte 4096 and the LF byte 4097, so a reader working in
    // 4096-byte pieces sees them apart and must still treat them as one break.
    for (const auto &c : cases) {
        put("t.txt", c.file);
        t_sysfile *f = open("t.txt", O_RDONLY);
        t_handle h = sysmem_newhandle(0);
        EXPECT_EQ(sysfile_readtextfile(f, h, c.max, c.flags), 0) << c.label;
        EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), c.want) << c.label;
        sysmem_freehandle(h);
        sysfile_close(f);
    }
    // A terminating NUL on request.
    put("t.txt", "ab\r\n");
    for (t_uint32 flags : {t_uint32(SYSFILE_TEXT_NULLTERM), t_uint32(SYSFILE_TEXT_NULLTERM | SYSFILE_TEXT_UNIX)}) {
        t_sysfile *f = open("t.txt", O_RDONLY);
        t_handle h = sysmem_newhandle(0);
        EXPECT_EQ(sysfile_readtextfile(f, h, 0, flags), 0);
        // The lengths 4 and 5 take in the literal's own NUL, as the terminator counts towards the
        // handle's size.
        std::string want = flags & SYSFILE_TEXT_UNIX ? std::string("ab\n", 4) : std::string("ab\r\n", 5);
        EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), want);
        sysmem_freehandle(h);
        sysfile_close(f);
    }
}

// A text that cannot be read, or not converted, is a failure: the handle
// keeps what it held and no part of the text is taken for all of it.
TEST_F(FileHandle, ReadTextThatFailsLeavesTheHandle)
{
    put("odd.txt", std::string("[\0]", 3)); // taken for UTF-16 by its zero byte, and odd
    put("nul.txt", std::string("[\"a\0a\"]", 7));
    const struct {
        const char *label;
        const char *file; // null: the folder itself, which no read() takes
        t_uint32 flags;
    } cases[] = {
        {"folder, whole", nullptr, 0},
        {"folder, in pieces", nullptr, SYSFILE_TEXT_UNIX},
        {"folder, kept as it is", nullptr, SYSFILE_TEXT_NOCONVERT},
        {"odd length", "odd.txt", 0},
        {"odd length, in pieces", "odd.txt", SYSFILE_TEXT_UNIX | SYSFILE_TEXT_NULLTERM},
        {"byte 0 inside", "nul.txt", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const int fd = c.file ? ::open(path(c.file).c_str(), O_RDONLY) : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        t_sysfile *f = sysfile_fromfd(fd);
        // The handle holds text beforehand, so both clearing it and storing a partial result would
        // be noticed.
        t_handle h = handleOf("kept");
        // The captured messages are not examined; the test fixes the result and the handle, not
        // the wording of a report.
        kivtest::PostCapture posts;
        EXPECT_EQ(sysfile_readtextfile(f, h, 0, c.flags), -1);
        EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), "kept");
        sysmem_freehandle(h);
        sysfile_close(f);
    }
}

TEST_F(FileHandle, WriteText)
{
    // A CR LF pair counts as one break, so converting to PC endings must not double it, and flags
    // 0 writes the text as it stands. The 5000 line feeds become 10000 bytes, which covers output
    // that outgrows its input.
    const struct {
        std::string text;
        t_uint32 flags;
        std::string want;
    } cases[] = {
        {"a\r\nb\rc\n", SYSFILE_TEXT_PC, "a\r\nb\r\nc\r\n"},
        {"a\r\nb\rc\n", SYSFILE_TEXT_UNIX, "a\nb\nc\n"},
        {"a\nb", SYSFILE_TEXT_MAC, "a\rb"},
        {"a\r\nb", 0, "a\r\nb"},
        {std::string("ab\0", 3), 0, "ab"}, // the final NUL is not written
        {std::string(5000, '\n'), SYSFILE_TEXT_PC, [] {
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "\r\n";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        put("w.txt", std::string(20000, 'O')); // older, longer contents go
        t_sysfile *f = open("w.txt");
        t_handle h = handleOf(c.text);
        EXPECT_EQ(sysfile_writetextfile(f, h, c.flags), 0);
        sysfile_close(f);
        sysmem_freehandle(h);
        EXPECT_EQ(get("w.txt"), c.want);
    }
    // With neither file nor handle there is nothing to write, and that counts as success.
    EXPECT_EQ(sysfile_writetextfile(nullptr, nullptr, 0), 0);
}

} // namespace

// The system's fdatasync, made to fail on request: a disk that cannot take
// the data is otherwise hard to come by in a test.
static std::atomic<int> g_failSync{0};
extern "C" int fdatasync(int fd)
{
    if (g_failSync.load()) {
        errno = EIO;
        return -1;
    }
    // The kernel is called directly, since calling fdatasync by name would come straight back
    // here.
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

TEST_F(FileHandle, UncachedWriteFailsWhenTheDataCannotReachTheDisk)
{
    t_sysfile *f = open("synced");
    ASSERT_NE(f, nullptr);
    t_ptr_size n = 5;
    EXPECT_EQ(sysfile_writenocache(f, &n, "hello"), 0);
    EXPECT_EQ(n, 5u);
    // The replacement serves the whole test program, so the flag is up for one write and lowered
    // before the close. The check in between is an EXPECT, which lets the test go on to the reset
    // even when it fails.
    g_failSync = 1;
    n = 5;
    EXPECT_EQ(sysfile_writenocache(f, &n, "world"), SYSFILE_ERR_IO);
    g_failSync = 0;
    EXPECT_EQ(sysfile_close(f), 0);
}

} // namespace

} // namespace KIV_TEST_UNIT
