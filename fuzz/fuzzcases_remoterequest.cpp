// Requests as the object server reads them from a connection, and the
// writer's form of each read back the same.
#include "fuzzcases.h"

#include <cstring>
#include <string>

#include "kivremote/connection.h"
#include "kivremote/remote.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace {

struct Message {
    t_symbol *selector = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_atom_long flags = 0;
    t_atom_long length = 0;
    char *content = nullptr;
    ~Message()
    {
        if (av)
            sysmem_freeptr(av);
        if (content)
            sysmem_freeptr(content);
    }
    long read(t_object *connection)
    {
        return kivremote_doreadmessage(connection, &selector, &ac, &av, &flags, &length, &content);
    }
};

} // namespace

int runRemoterequest(const uint8_t *data, size_t size)
{
    kivremote_init();
    t_object *connection = tcpconnection_newwithbytes(data, size);
    if (!connection)
        fail("no in-memory connection");
    // The server reads one request per connection; a client may read on
    // after a reply with content, so every message of the input is read.
    for (int i = 0; i < 64; ++i) {
        Message m;
        if (m.read(connection) != 0) {
            if (m.selector || m.ac || m.av || m.flags || m.length || m.content)
                fail("a failed read left outputs set");
            break;
        }
        if (!m.selector || std::strlen(m.selector->name) > KIVREMOTE_MAX_SELECTOR)
            fail("selector missing or longer than kept");
        if (m.ac < 0 || m.ac > KIVREMOTE_MAX_ATOMS || (m.ac > 0) != (m.av != nullptr))
            fail("atoms out of bounds");
        if (m.length < 0 || m.length > KIVREMOTE_MAX_CONTENT || (m.length > 0) != (m.content != nullptr))
            fail("content out of bounds");
        if (m.content && m.content[m.length] != 0)
            fail("content block not terminated");
        // Written again and read back: the same flags and content.
        t_object *echo = tcpconnection_newwithbytes(nullptr, 0);
        if (kivremote_sendmessage(echo, m.selector, m.ac, m.av, m.flags, m.length, m.content) == 0) {
            const std::string bytes = tcpconnection_written(echo);
            t_object *back = tcpconnection_newwithbytes(bytes.data(), bytes.size());
            Message r;
            if (r.read(back) == 0 && (r.flags != m.flags || r.length != m.length ||
                                      (m.length && std::memcmp(r.content, m.content, size_t(m.length)) != 0)))
                fail("a written message read back differently");
            object_free(back);
        }
        object_free(echo);
    }
    object_free(connection);
    return 0;
}

} // namespace kivfuzz
