// The documentation window's related documents: one sorted table per
// documentation folder, read at start-up, and the patcher each page has.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::docrelated {

struct Item {
    std::string name;                 // file name without the suffix
    std::optional<std::string> title; // from the title element
    std::optional<std::string> patch; // the chapter's patcher file
};

struct Table {
    std::vector<Item> items;
    std::string suffix;
    bool hasPatches = false;
    bool objectPages = false; // every page has NAME.kivhelp
};

// The "name" value of the first start tag of element in text, entities
// turned back into characters; nullopt when there is none or it is empty.
// isPrivate (optional) is set when that tag carries a nonzero "private".
std::optional<std::string> keyText(std::string_view text, std::string_view element, bool *isPrivate);

// Whether a goes before b in a table.
bool before(const Item &a, const Item &b);
// Stable merge sort by before().
void sortItems(std::vector<Item> &items);

// "refpages|kiv-ref" for an address ending in refpages/kiv-ref/NAME.xml;
// "" when the address has no key.
std::string parseKey(std::string_view url);

// Reads one folder (docs/FOLDER/SUBFOLDER) into a table; nullopt when the
// folder is missing or holds no document.
std::optional<Table> scan(const std::string &docsFolder, const char *folder, const char *subfolder,
                          const char *suffix, const char *titleElement, const char *patchElement, bool objectPages);

// The eight tables, built from the "docs" folder found among the system
// folders, or from the given one; either replaces the tables there were.
void buildAll();
void buildFrom(const std::string &docsFolder);
// Whether either has run.
bool built();
const std::map<std::string, Table> &tables();

// The table of the page at url, or null.
const Table *tableFor(std::string_view url);
// What "browser_patch" opens for the page ("" when nothing): NAME.kivhelp
// for a reference page, the chapter's patcher for a tutorial.
std::string patchFor(std::string_view url);
bool patchEnabled(std::string_view url);
// The menu texts of the page's table, and the document entry n (from 1)
// names ("" when there is none).
std::vector<std::string> menuTexts(std::string_view url);
std::string documentAt(std::string_view url, long n);

} // namespace kiv::docrelated
