// The documentation search's result page: rows of any bytes (names, file
// names, indexed text) and any search text must give a page expat reads as
// well-formed, with a total that counts the rows it lists.
#include "fuzzcases.h"

#include <expat.h>

#include <string>
#include <vector>

#include "jpatcherlib/documentation/docsearch_internal.h"

namespace kivfuzz {

int runResultpage(const uint8_t *data, size_t size)
{
    namespace ds = kiv::docsearch;
    // Pieces between NUL bytes: the search text, then name, file name and
    // text of each row, the rows dealt to the four sections in turn.
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            pieces.emplace_back();
        else
            pieces.back() += char(data[i]);
    }
    ds::Results results;
    size_t section = 0;
    for (size_t i = 1; i + 2 < pieces.size(); i += 3)
        results[section++ % ds::kSections].push_back({pieces[i], pieces[i + 1], pieces[i + 2]});
    // Files whose name starts with an even byte are found.
    const std::string html = ds::page(results, pieces[0], [](const std::string &f) -> std::string {
        if (f.empty() || (static_cast<unsigned char>(f[0]) & 1))
            return std::string();
        return "file:///docs/" + f;
    });

    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return 0;
    const bool ok = XML_Parse(parser, html.data(), int(html.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    if (!ok)
        fail("resultpage: a page that is not well-formed XML");

    size_t listed = 0;
    for (size_t at = html.find("\t\t<li><a href="); at != std::string::npos; at = html.find("\t\t<li><a href=", at + 1))
        ++listed;
    if (html.find("\t\t " + std::to_string(listed) + " total search results\n") == std::string::npos)
        fail("resultpage: the total is not the number of rows listed");
    return 0;
}

} // namespace kivfuzz
