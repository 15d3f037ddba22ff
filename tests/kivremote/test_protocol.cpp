// Writing and reading messages: the writer's bytes over a socket pair, the
// reader over in-memory connections.
#include <sys/socket.h>
#include <cerrno>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guilib-ext/sockets/StreamingSocket.h"
#include "kivremote/connection.h"
#include "kivremote/remote.h"
#include "kivremote/remote_internal.h"
#include "kiv/atom.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace KIV_TEST_UNIT {

namespace {

// Checks the remote message format from both sides. Messages are sent through a connection over
// one end of a socket pair, and their exact bytes are drained from the other end. Parsing runs on
// connections built over a byte string in memory, and the outcome is copied into a plain struct so
// that the reader's own blocks can be freed at once. The round-trip test joins the two by feeding
// drained bytes back to the reader. The suite set-up initialises the object system and then
// kivremote before the first test.
struct Read {
    long result = -1;
    std::string selector;
    std::vector<t_atom> atoms;
    t_atom_long flags = 0;
    std::string content;
    bool hadContent = false;
};

Read readFrom(t_object *connection)
{
    Read r;
    t_symbol *sel = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_atom_long length = 0;
    char *content = nullptr;
    r.result = kivremote_doreadmessage(connection, &sel, &ac, &av, &r.flags, &length, &content);
    // A null selector becomes an empty string, so a failed read compares equal to the "" in the
    // failing rows.
    r.selector = sel ? sel->name : "";
    r.atoms.assign(av, av + ac);
    if (content) {
        r.hadContent = true;
        // Copied by length and not up to the first zero byte, because content may hold any bytes.
        r.content.assign(content, size_t(length));
        EXPECT_EQ(content[length], 0) << "the content block ends in a zero byte";
    }
    // The reader hands both blocks over to its caller, so they are freed here, after their
    // contents were copied into r.
    if (av)
        sysmem_freeptr(av);
    if (content)
        sysmem_freeptr(content);
    return r;
}

// Reads one message only; bytes left after it go away with the connection.
Read readBytes(const std::string &bytes)
{
    t_object *c = tcpconnection_newwithbytes(bytes.data(), bytes.size());
    Read r = readFrom(c);
    object_free(c);
    return r;
}

// A connection over one end of a socket pair; the other end is read raw.
struct Pair {
    Pair()
    {
        int fds[2];
        // On failure connection stays null and peer stays -1, so the destructor has nothing to
        // release and a test can assert on connection.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        // The socket takes over fds[0], which is closed along with the connection; fds[1] stays
        // ours and is closed by the destructor.
        connection = tcpconnection_newwithstreamingsocket(std::make_unique<kiv::StreamingSocket>("", "", fds[0]));
        peer = fds[1];
    }
    ~Pair()
    {
        if (connection)
            object_free(connection);
        if (peer >= 0)
            close(peer);
    }
    // Ends the connection, so send everything before calling it. Nothing reads the peer until
    // then, which means the messages sent must fit in the socket's buffer.
    std::string drain()
    {
        object_free(connection); // closes our end, so the read below ends
        // Cleared so that the destructor does not free the connection a second time.
        connection = nullptr;
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;)
            out.append(buf, size_t(n));
        return out;
    }
    t_object *connection = nullptr;
    int peer = -1;
};

class Protocol : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        obex_init();
        kivremote_init();
    }
};

TEST_F(Protocol, WriterBytes)
{
    std::vector<t_atom> atoms(4);
    atom_setlong(&atoms[0], 1);
    atom_setfloat(&atoms[1], 2.5);
    atom_setsym(&atoms[2], gensym("a \"b\" \\c"));
    atom_setsym(&atoms[3], gensym("d"));
    // Built by count, because a "\0" literal would convert to an empty string.
    const std::string nul(1, '\0');
    struct Case {
        const char *what;
        // How many of the shared atoms to send, from the front: the row with 1 sends just the
        // long, the row with 4 sends all of them.
        long ac;
        t_atom_long flags;
        const char *content;
        t_atom_long length;
        // The full stream expected. Flags and content-length are written only when they are not 0,
        // in that order, before the word message. In the content row "xy\r\nz" counts as 5 bytes,
        // its inner CR LF included, and a further CR LF follows the block.
        std::string bytes;
    } cases[] = {
        {"no atoms", 0, 0, nullptr, 0, "remote message sel\r\n"},
        {"atoms quoted, with their zero byte", 4, 0, nullptr, 0,
         "remote message sel 1 2.5 \"a \\\"b\\\" \\\\c\" \"d\"" + nul + "\r\n"},
        {"flags", 0, -3, nullptr, 0, "remote flags -3 message sel\r\n"},
        {"content", 1, 1, "xy\r\nz", 5, "remote flags 1 content-length 5 message sel 1" + nul + "\r\nxy\r\nz\r\n"},
        {"content of length 0 is none", 0, 0, "xy", 0, "remote message sel\r\n"},
    };
    for (const Case &c : cases) {
        // A new pair for each row, since drain() uses the connection up.
        Pair p;
        ASSERT_NE(p.connection, nullptr);
        EXPECT_EQ(kivremote_sendmessage(p.connection, gensym("sel"), c.ac, atoms.data(), c.flags, c.length, c.content),
                  0)
            << c.what;
        EXPECT_EQ(p.drain(), c.bytes) << c.what;
    }
    Pair p;
    EXPECT_EQ(kivremote_sendmessage(p.connection, gensym(std::string(5000, 's').c_str()), 0, nullptr, 0, 0, nullptr),
              -1)
        << "a line too long for any reader to answer";
    // The refused message left no partial line on the socket.
    EXPECT_EQ(p.drain(), "");
}

TEST_F(Protocol, WhatTheWriterWritesReadsBack)
{
    std::vector<t_atom> atoms(3);
    atom_setsym(&atoms[0], gensym("quote \" and \\ and blank"));
    atom_setlong(&atoms[1], -7);
    atom_setfloat(&atoms[2], 0.25);
    Pair p;
    ASSERT_EQ(kivremote_sendmessage(p.connection, gensym("sel"), 3, atoms.data(), 1, 3, "abc"), 0);
    // Sent right behind the first, so the reader has to find where the content ends and the next
    // message begins.
    ASSERT_EQ(kivremote_sendmessage(p.connection, gensym("next"), 0, nullptr, 0, 0, nullptr), 0);
    const std::string bytes = p.drain();
    // One connection serves both reads, because the reading position carries over from one to the
    // next.
    t_object *c = tcpconnection_newwithbytes(bytes.data(), bytes.size());
    Read r = readFrom(c);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.selector, "sel");
    EXPECT_EQ(r.flags, 1);
    EXPECT_EQ(r.content, "abc");
    ASSERT_EQ(r.atoms.size(), 3u);
    EXPECT_EQ(std::string(atom_getsym(&r.atoms[0])->name), "quote \" and \\ and blank");
    // The line carries no type marks: the reader tells a long from a float by how the number is
    // written, "-7" against "0.25". A quarter is exact in binary, so plain equality holds below.
    EXPECT_EQ(r.atoms[1].a_type, A_LONG);
    EXPECT_EQ(atom_getlong(&r.atoms[1]), -7);
    EXPECT_EQ(r.atoms[2].a_type, A_FLOAT);
    EXPECT_EQ(atom_getfloat(&r.atoms[2]), 0.25);
    // The CR LF after the content is skipped by the next read.
    Read next = readFrom(c);
    EXPECT_EQ(next.result, 0);
    EXPECT_EQ(next.selector, "next");
    EXPECT_TRUE(next.atoms.empty());
    object_free(c);
}

TEST_F(Protocol, ReaderCases)
{
    const std::string nul(1, '\0');
    std::string atoms65536, atoms65537;
    // Each round adds "1 ", so the string holds exactly the highest count allowed and ends in a
    // blank; one more "1" then goes one over.
    for (long i = 0; i < KIVREMOTE_MAX_ATOMS; ++i)
        atoms65536 += "1 ";
    atoms65537 = atoms65536 + "1";
    struct Case {
        const char *what;
        std::string bytes;
        // A row with -1 expects every other result empty as well. Limits differ in effect: a
        // selector of 2,100 characters is cut to 2,047 and the read succeeds, while one atom too
        // many fails the whole message. 16777217 is 16 * 1024 * 1024 + 1, the first length above
        // the limit.
        long result;
        std::string selector;
        size_t atoms;
        std::string content;
    } cases[] = {
        {"plain", "remote message sel\r\n", 0, "sel", 0, ""},
        {"text before remote", "GET / remote message sel 1 2" + nul + "\r\n", 0, "sel", 2, ""},
        {"no remote", "message sel\r\n", -1, "", 0, ""},
        {"empty lines first", "\r\n\r\nremote message sel\r\n", 0, "sel", 0, ""},
        {"flags without blank", "remote flags 1message sel\r\n", -1, "", 0, ""},
        {"flags not a number", "remote flags x message sel\r\n", -1, "", 0, ""},
        {"no message", "remote content-length 2 msg sel\r\nab\r\n", -1, "", 0, ""},
        {"content", "remote content-length 2 message sel\r\nab\r\n", 0, "sel", 0, "ab"},
        {"content too short", "remote content-length 9 message sel\r\nab", -1, "", 0, ""},
        {"content-length -5", "remote content-length -5 message sel\r\n", -1, "", 0, ""},
        {"content-length 99999999999", "remote content-length 99999999999 message sel\r\n", -1, "", 0, ""},
        {"content-length above 16 MiB", "remote content-length 16777217 message sel\r\n", -1, "", 0, ""},
        {"selector cut to 2,047", "remote message " + std::string(2100, 'x') + "\r\n", 0,
         std::string(KIVREMOTE_MAX_SELECTOR, 'x'), 0, ""},
        {"65,536 atoms", "remote message sel " + atoms65536 + nul + "\r\n", 0, "sel", 65536, ""},
        {"65,537 atoms", "remote message sel " + atoms65537 + nul + "\r\n", -1, "", 0, ""},
        {"closed after ab", "ab", -1, "", 0, ""},
        {"nothing", "", -1, "", 0, ""},
    };
    for (const Case &c : cases) {
        Read r = readBytes(c.bytes);
        EXPECT_EQ(r.result, c.result) << c.what;
        EXPECT_EQ(r.selector, c.selector) << c.what;
        EXPECT_EQ(r.atoms.size(), c.atoms) << c.what;
        EXPECT_EQ(r.content, c.content) << c.what;
    }
}

TEST_F(Protocol, UnaskedOutputsAreNotHandedOut)
{
    const std::string bytes = "remote flags 2 content-length 3 message sel 1 2\r\nabc\r\nremote message after\r\n";
    t_object *c = tcpconnection_newwithbytes(bytes.data(), bytes.size());
    t_symbol *sel = nullptr;
    t_atom_long length = 0;
    // The length is reported even though the content itself was not asked for.
    EXPECT_EQ(kivremote_doreadmessage(c, &sel, nullptr, nullptr, nullptr, &length, nullptr), 0);
    EXPECT_EQ(sel, gensym("sel"));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(kivremote_doreadmessage(c, &sel, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sel, gensym("after"));
    // The bytes are used up, so the read fails; it accepts every output being null.
    EXPECT_EQ(kivremote_doreadmessage(c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // sel still holds "after" here, so the null below shows that outputs are cleared even without
    // a connection.
    EXPECT_EQ(kivremote_doreadmessage(nullptr, &sel, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sel, nullptr);
    object_free(c);
}

// Has the signature of pthread_create and returns the error that function gives when no thread can
// be had.
int noThread(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

TEST_F(Protocol, AMainThreadReadWhoseReaderCannotStartFails)
{
    const std::string bytes = "remote message sel 1\r\n";
    t_object *c = tcpconnection_newwithbytes(bytes.data(), bytes.size());
    kiv::remote::setReaderThreadStart(noThread);
    // Stale values on purpose: the failing read must clear both, not leave them as they were.
    t_symbol *sel = gensym("stale");
    long ac = 3;
    t_atom *av = nullptr;
    EXPECT_EQ(kivremote_readmessage(c, &sel, &ac, &av, nullptr, nullptr, nullptr), -1) << "nothing was read";
    EXPECT_EQ(sel, nullptr);
    EXPECT_EQ(ac, 0);
    // Null puts the normal thread start back, which the read below needs.
    kiv::remote::setReaderThreadStart(nullptr);
    // The same connection still yields the whole message, so the failed attempt consumed none of
    // it.
    EXPECT_EQ(kivremote_readmessage(c, &sel, &ac, &av, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sel, gensym("sel"));
    EXPECT_EQ(ac, 1);
    sysmem_freeptr(av);
    object_free(c);
}

} // namespace

} // namespace KIV_TEST_UNIT
