// A peer address as a connection's "connect" reads it: a TCP host and port
// within range, or a local socket name that stays inside the socket folder.
#include "fuzzcases.h"

#include <cstring>
#include <string>

#include "kivremote/connection.h"

namespace kivfuzz {

int runRemoteaddress(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string address = text.substr(0, text.find('\0'));
    kiv::remote::PeerAddress peer;
    if (!kiv::remote::parsePeerAddress(address.c_str(), peer))
        return 0;
    if (peer.isLocal) {
        if (peer.name.empty() || peer.name.size() > 2047 || peer.name.find('/') != std::string::npos ||
            peer.name == "." || peer.name == "..")
            fail("a local socket name leaves the socket folder");
        char path[4096];
        if (kivremote_localsocketpath(peer.name.c_str(), path, sizeof path) == 0 &&
            std::strrchr(path, '/') != path + std::strlen(path) - peer.name.size() - 1)
            fail("the socket path does not end in the name");
    } else {
        if (peer.host.empty() || peer.host.find(':') != std::string::npos || peer.port < 1 || peer.port > 65535)
            fail("a TCP address out of range");
    }
    // Only the text after the scheme, up to 2,047 characters, counts.
    size_t scheme = address.find("://");
    std::string rest = scheme == std::string::npos ? address : address.substr(scheme + 3);
    if (rest.size() > 2047) {
        kiv::remote::PeerAddress cut;
        if (!kiv::remote::parsePeerAddress(rest.substr(0, 2047).c_str(), cut) || cut.isLocal != peer.isLocal ||
            cut.name != peer.name || cut.host != peer.host || cut.port != peer.port)
            fail("characters past the limit changed the address");
    }
    return 0;
}

} // namespace kivfuzz
