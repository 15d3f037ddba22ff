// A web page's special link: the text after "kiv:" or "kivmessage:" split
// into pieces and atoms, and the same bytes as the address of the page that
// sent it.
#include "fuzzcases.h"

#include <string>
#include <vector>

#include "jpatcherlib/documentation/webbox_link.h"
#include "kiv/atom.h"

namespace kivfuzz {

int runWeblink(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string> pieces = kiv::webbox::splitLink(text);
    // Joined again at the cuts, the pieces are the text (less a final '/').
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i)
        joined += (i ? "/" : "") + pieces[i];
    if (joined != text && joined + "/" != text)
        fail("the pieces are not the link's text");
    std::vector<t_atom> atoms;
    if (kiv::webbox::linkAtoms(text, atoms)) {
        if (atoms.size() != pieces.size())
            fail("an atom per piece");
    } else if (pieces.size() <= kiv::webbox::kMaxLinkPieces || !atoms.empty()) {
        fail("a link refused without too many pieces");
    }
    if (kiv::webbox::percentDecode(kiv::webbox::percentEncode(text)) != text)
        fail("encoding does not decode back");
    const std::vector<std::string> trusted = {scratch()};
    if (kiv::webbox::linkAllowed(0, text, trusted) && !kiv::webbox::linkAllowed(1, text, trusted))
        fail("a page trusted for kiv: but not for kivmessage:");
    return 0;
}

} // namespace kivfuzz
