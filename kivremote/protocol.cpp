// Writing and reading one message of the remote protocol over a connection.
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/app/quitsignal_internal.h"
#include "kivremote/connection.h"
#include "kivremote/remote.h"
#include "kivremote/remote_internal.h"
#include "kiv/atomtext.h"
#include "kiv/kivdiag.h"
#include "kiv/legacycompat.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace {

// The line before the atoms: the selector of a reply to the longest selector
// a reader keeps, with "_response", still fits.
constexpr size_t kMaxHead = 4095;

// How often a main-thread read waiting for a peer looks for a quit.
constexpr long kQuitCheckMs = 20;

std::atomic<long> s_readSequence{0};
std::atomic<kiv::remote::ThreadStart> s_threadStart{pthread_create};

const char *threadName() { return systhread_ismainthread() ? "main" : "secondary"; }

void clearOutputs(t_symbol **selector, long *ac, t_atom **av, t_atom_long *flags, t_atom_long *contentlength,
                  char **content)
{
    if (selector)
        *selector = nullptr;
    if (ac)
        *ac = 0;
    if (av)
        *av = nullptr;
    if (flags)
        *flags = 0;
    if (contentlength)
        *contentlength = 0;
    if (content)
        *content = nullptr;
}

// A signed decimal at the start of text; false when there is none. Values
// beyond the 64-bit range saturate (they fail every range check anyway).
bool readDecimal(std::string_view text, size_t &pos, long long &value)
{
    const size_t start = pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+'))
        ++pos;
    const size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    if (pos == digits)
        return false;
    errno = 0;
    value = std::strtoll(std::string(text.substr(start, pos - start)).c_str(), nullptr, 10);
    return true;
}

bool startsWith(std::string_view text, size_t pos, std::string_view prefix)
{
    return text.size() >= pos && text.substr(pos).substr(0, prefix.size()) == prefix;
}

// Reads and drops a content block the reader cannot use, so that the stream
// stays aligned.
void skipContent(t_object *connection, long long length)
{
    char buffer[4096];
    while (length > 0) {
        const long chunk = length > long(sizeof buffer) ? long(sizeof buffer) : long(length);
        if (tcpconnection_read(connection, buffer, chunk) != chunk)
            return;
        length -= chunk;
    }
}

} // namespace

namespace kiv::remote {

bool quitRequested() { return kiv::quitPending() || g_kiv_quit != 0; }

void setReaderThreadStart(ThreadStart start) { s_threadStart.store(start ? start : pthread_create); }

long countAtomsBound(std::string_view text)
{
    // Atoms are separated by white space, a comma or a semicolon is an atom
    // of its own, and double quotes hold blanks: this counts each run and
    // each separator sign, which is at least the parser's count.
    long count = 0;
    bool inToken = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size())
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            inToken = false;
        } else if (c == ',' || c == ';') {
            ++count;
            inToken = false;
        } else {
            if (!inToken)
                ++count;
            inToken = true;
            if (c == '"')
                quoted = true;
            else if (c == '\\' && i + 1 < text.size())
                ++i;
        }
    }
    return count;
}

std::string composeHead(t_symbol *selector, bool withAtoms, t_atom_long flags, t_atom_long contentlength,
                        bool withContent)
{
    std::string head = "remote ";
    if (flags != 0)
        head += "flags " + std::to_string(static_cast<long long>(flags)) + " ";
    if (withContent)
        head += "content-length " + std::to_string(static_cast<long long>(contentlength)) + " ";
    head += "message ";
    head += selector && selector->name ? selector->name : "";
    if (withAtoms)
        head += ' ';
    return head;
}

} // namespace kiv::remote

extern "C" {

long kivremote_sendmessage(t_object *connection, t_symbol *selector, long ac, const t_atom *av, t_atom_long flags,
                           t_atom_long contentlength, const char *content)
{
    if (!connection || !selector)
        return -1;
    const bool withAtoms = ac > 0 && av;
    const bool withContent = content && contentlength > 0;
    const std::string head = kiv::remote::composeHead(selector, withAtoms, flags, contentlength, withContent);
    if (head.size() > kMaxHead)
        return -1;
    char *text = nullptr;
    long textsize = 0;
    if (withAtoms && atom_gettext(ac, av, &textsize, &text, 0x4) != KERNEL_ERR_NONE) {
        return -1;
    }
    if (__atomic_load_n(&g_kivremote_cpost_enable, __ATOMIC_RELAXED))
        kivremote_cpost(0, "kivremote_sendmessage: (%s thread) [%s%s]\n", threadName(), head.c_str(),
                        text ? text : "");
    long err = 0;
    auto put = [&](const void *bytes, long count) {
        if (err == 0 && tcpconnection_write(connection, bytes, count) != count)
            err = -1;
    };
    put(head.data(), long(head.size()));
    if (text)
        put(text, long(std::strlen(text)) + 1); // with its zero byte
    put("\r\n", 2);
    if (withContent) {
        put(content, long(contentlength));
        put("\r\n", 2);
    }
    if (text)
        sysmem_freeptr(text);
    kivremote_cpost(0, "kivremote_sendmessage: out err=%ld\n", err);
    return err;
}

long kivremote_doreadmessage(t_object *connection, t_symbol **selector, long *ac, t_atom **av, t_atom_long *flags,
                             t_atom_long *contentlength, char **content)
{
    clearOutputs(selector, ac, av, flags, contentlength, content);
    if (!connection || !selector)
        return -1;
    char *line = nullptr;
    long length = 0;
    // The CR LF after a content block reads as an empty line.
    for (;;) {
        if (line)
            sysmem_freeptr(line);
        line = nullptr;
        length = 0;
        if (tcpconnection_readline(connection, &line, &length) != 0) {
            if (line)
                sysmem_freeptr(line);
            return -1;
        }
        if (line && length > 0)
            break;
    }
    // The text ends at the zero byte sent after the atoms.
    const std::string_view text(line, std::strlen(line));
    long result = -1;
    long long flagValue = 0, contentLength = 0;
    t_symbol *sel = nullptr;
    long count = 0;
    t_atom *atoms = nullptr;
    do {
        size_t pos = text.find("remote ");
        if (pos == std::string_view::npos)
            break;
        pos += 7;
        if (startsWith(text, pos, "flags ")) {
            pos += 6;
            if (!readDecimal(text, pos, flagValue) || pos >= text.size() || text[pos] != ' ')
                break;
            ++pos;
        }
        if (startsWith(text, pos, "content-length ")) {
            pos += 15;
            if (!readDecimal(text, pos, contentLength))
                contentLength = 0;
            // Nothing is allocated for a length out of range, and the stream
            // cannot be realigned past it.
            if (contentLength < 0 || contentLength > KIVREMOTE_MAX_CONTENT)
                break;
        }
        const size_t message = text.find("message ", pos);
        if (message == std::string_view::npos) {
            skipContent(connection, contentLength);
            contentLength = 0;
            break;
        }
        const size_t nameStart = message + 8;
        size_t nameEnd = text.find(' ', nameStart);
        if (nameEnd == std::string_view::npos)
            nameEnd = text.size();
        const std::string name(text.substr(nameStart, std::min<size_t>(nameEnd - nameStart, KIVREMOTE_MAX_SELECTOR)));
        if (ac && av && nameEnd < text.size()) {
            const std::string_view rest = text.substr(nameEnd + 1);
            if (kiv::remote::countAtomsBound(rest) > KIVREMOTE_MAX_ATOMS ||
                atom_setparse(&count, &atoms, std::string(rest).c_str()) != KERNEL_ERR_NONE) {
                skipContent(connection, contentLength);
                break;
            }
            if (count > KIVREMOTE_MAX_ATOMS) {
                skipContent(connection, contentLength);
                break;
            }
        }
        sel = gensym(name.c_str());
        result = 0;
    } while (false);

    if (result == 0 && contentLength > 0) {
        auto *block = static_cast<char *>(sysmem_newptr(contentLength + 1));
        if (!block || tcpconnection_read(connection, block, long(contentLength)) != contentLength) {
            if (block)
                sysmem_freeptr(block);
            result = -1;
        } else {
            block[contentLength] = 0;
            if (content) {
                *content = block;
                if (contentlength)
                    *contentlength = contentLength;
            } else {
                sysmem_freeptr(block);
                if (contentlength)
                    *contentlength = contentLength;
            }
        }
    }
    sysmem_freeptr(line);
    if (result != 0) {
        if (atoms)
            sysmem_freeptr(atoms);
        clearOutputs(selector, ac, av, flags, contentlength, content);
        return -1;
    }
    *selector = sel;
    if (ac && av) {
        *ac = count;
        *av = atoms;
    } else if (atoms) {
        sysmem_freeptr(atoms);
    }
    if (flags)
        *flags = flagValue;
    return 0;
}

} // extern "C"

namespace {

struct ReadContext {
    t_object *connection;
    t_symbol **selector;
    long *ac;
    t_atom **av;
    t_atom_long *flags;
    t_atom_long *contentlength;
    char **content;
    long result = -1;
    bool done = false;
};

void *readerThread(void *arg)
{
    auto *c = static_cast<ReadContext *>(arg);
    const long result =
        kivremote_doreadmessage(c->connection, c->selector, c->ac, c->av, c->flags, c->contentlength, c->content);
    {
        std::lock_guard<std::mutex> lock(kiv::remote::waitLock());
        c->result = result;
        c->done = true;
    }
    kiv::remote::waitCondition().notify_all();
    return nullptr;
}

} // namespace

extern "C" long kivremote_readmessage(t_object *connection, t_symbol **selector, long *ac, t_atom **av,
                                      t_atom_long *flags, t_atom_long *contentlength, char **content)
{
    const long sequence = ++s_readSequence;
    long result;
    if (!systhread_ismainthread()) {
        kivremote_cpost(0, "kivremote_readmessage in(%ld): called on secondary thread\n", sequence);
        result = kivremote_doreadmessage(connection, selector, ac, av, flags, contentlength, content);
    } else {
        clearOutputs(selector, ac, av, flags, contentlength, content);
        kivremote_cpost(0, "kivremote_readmessage in(%ld): called on main thread\n", sequence);
        ReadContext c{connection, selector, ac, av, flags, contentlength, content};
        pthread_t thread;
        if (s_threadStart.load()(&thread, nullptr, readerThread, &c) != 0) {
            // Nothing was read: the caller must not take that as a reply.
            result = -1;
        } else {
            // The peer may call this process before it replies: its requests
            // are served meanwhile, except those that asked to wait for the
            // main thread's next regular pass. A quit does not wait for the
            // peer: the quit signals cannot wake the condition, so the wait
            // looks at them every few milliseconds.
            bool abandoned = false;
            for (;;) {
                kivserver_serviceconnections(1);
                std::unique_lock<std::mutex> lock(kiv::remote::waitLock());
                if (c.done)
                    break;
                if (kiv::remote::quitRequested()) {
                    abandoned = true;
                    break;
                }
                if (!kiv::remote::servablePendingLocked(true))
                    kiv::remote::waitCondition().wait_for(lock, std::chrono::milliseconds(kQuitCheckMs));
            }
            if (abandoned)
                tcpconnection_shutdown(connection); // ends the reader's wait
            pthread_join(thread, nullptr);
            result = c.result;
            if (abandoned && result == 0) {
                // A reply that came just too late is dropped like any other.
                if (av && *av)
                    sysmem_freeptr(*av);
                if (content && *content)
                    sysmem_freeptr(*content);
                clearOutputs(selector, ac, av, flags, contentlength, content);
                result = -1;
            }
            if (abandoned)
                kivremote_cpost(0, "kivremote_readmessage: given up, quitting\n");
        }
    }
    kivremote_cpost(0, "kivremote_readmessage out(%ld): err=%ld s=%s argc=%ld flags=%lld contentlength=%lld\n",
                    sequence, result, selector && *selector ? (*selector)->name : "(null)", ac ? *ac : 0L,
                    static_cast<long long>(flags ? *flags : 0),
                    static_cast<long long>(contentlength ? *contentlength : 0));
    return result;
}
