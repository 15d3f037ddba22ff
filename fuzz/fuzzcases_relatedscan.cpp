// The related-document scan: a document's first bytes read for the name of
// a start tag (and its private flag), the items of a table sorted, and the
// folder key of an address.
#include "fuzzcases.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/docrelated_internal.h"

namespace kivfuzz {

int runRelatedscan(const uint8_t *data, size_t size)
{
    namespace dr = kiv::docrelated;
    if (size < 1)
        return 0;
    static const char *const elements[] = {"ov9object", "chapter", "vignette", "openfile"};
    const char *element = elements[data[0] % 4];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    bool isPrivate = false;
    const auto name = dr::keyText(text, element, &isPrivate);
    if (name && name->empty())
        fail("relatedscan: an empty name counts as found");

    // Each line a title (an empty line: none); sorting keeps every item and
    // puts the untitled ones first.
    std::vector<dr::Item> items;
    size_t from = 0;
    while (from <= text.size() && items.size() < 64) {
        const size_t nl = text.find('\n', from);
        const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
        dr::Item item;
        item.name = std::to_string(items.size());
        if (!line.empty())
            item.title = line;
        items.push_back(std::move(item));
        if (nl == std::string::npos)
            break;
        from = nl + 1;
    }
    const size_t before = items.size();
    dr::sortItems(items);
    if (items.size() != before)
        fail("relatedscan: sorting lost items");
    bool titled = false;
    for (const dr::Item &i : items) {
        if (i.title)
            titled = true;
        else if (titled)
            fail("relatedscan: an untitled item after a titled one");
    }

    const std::string key = dr::parseKey(text);
    if (!key.empty() && (key.find('|') == std::string::npos || key.find('/') != std::string::npos))
        fail("relatedscan: a key that is not FOLDER|SUBFOLDER");

    // The same bytes as a document in a folder scan.
    static const std::string docs = [] {
        const std::string d = scratch() + "/relateddocs";
        ::mkdir(d.c_str(), 0700);
        ::mkdir((d + "/tutorials").c_str(), 0700);
        ::mkdir((d + "/tutorials/kiv-tut").c_str(), 0700);
        return d;
    }();
    writeBytes(docs + "/tutorials/kiv-tut/page.kivtut.xml", data + 1, size - 1);
    const auto table = dr::scan(docs, "tutorials", "kiv-tut", ".kivtut.xml", "chapter", "openfile", false);
    if (!table || table->items.size() > 1)
        fail("relatedscan: one document gives one table of at most one item");
    return 0;
}

} // namespace kivfuzz
