/*
 * Reads the documentation folders into sorted tables held in a static map, then answers from
 * memory which patcher and which sibling documents belong to a page address. buildFrom() runs
 * scan() for each row of kTables and files the result under "folder|subfolder"; parseKey() cuts
 * the same key out of an address, which is how tableFor() ties a page to its table. The page
 * lookups go through tableFor(), so before a build they find nothing. A rebuild clears the map, so
 * a table pointer must not be kept across one.
 */
#include "jpatcherlib/documentation/docrelated_internal.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/searchpath.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"

namespace kiv::docrelated {

namespace {

// Only a document's first bytes are read for its title and patcher.
constexpr size_t kHeadBytes = 2047;

std::map<std::string, Table> &store()
{
    static std::map<std::string, Table> s;
    return s;
}
bool g_built = false;

std::string unconverted(const std::string &s)
{
    // The length goes in by address and comes back as the length of the converted text. The
    // returned buffer is copied and freed here; on null the text is used unconverted.
    long length = long(s.size());
    char *t = xmltree_unconvert_entities(s.c_str(), &length);
    if (!t)
        return s;
    std::string out(t, size_t(length));
    sysmem_freeptr(t);
    return out;
}

// The whole number after the last space of part, and the text up to it.
bool numbered(std::string_view part, std::string_view &lead, long &number)
{
    const size_t space = part.rfind(' ');
    if (space == std::string_view::npos)
        return false;
    lead = part.substr(0, space);
    std::string_view digits = part.substr(space + 1);
    // Nine digits at most keep the number within a 32-bit long. "Tutorial 12" gives the lead
    // "Tutorial" and 12, while "Tutorial 12a" is refused at the letter.
    if (digits.empty() || digits.size() > 9)
        return false;
    number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    return true;
}

int fromHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The address's file name: after its last "/", without "#..." or "?...",
// percent escapes decoded.
std::string fileNameOf(std::string_view url)
{
    const size_t slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    name = name.substr(0, name.find_first_of("#?"));
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%' && i + 2 < name.size() && fromHex(name[i + 1]) >= 0 && fromHex(name[i + 2]) >= 0) {
            out += char(fromHex(name[i + 1]) * 16 + fromHex(name[i + 2]));
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

// folder and subfolder serve both as the path below the docs folder and as the two halves of the
// table's key. With a null patch no patcher is looked for in the documents.
struct Spec {
    const char *folder, *subfolder, *suffix, *title, *patch;
    bool objectPages;
};
const Spec kTables[] = {
    {"vignettes", "intro", ".kivvig.xml", "vignette", nullptr, false},
    {"vignettes", "core", ".kivvig.xml", "vignette", nullptr, false},
    {"refpages", "rvx-ref", ".kivref.xml", "ov9object", nullptr, true},
    {"refpages", "kiv-ref", ".kivref.xml", "ov9object", nullptr, true},
    {"refpages", "hux-ref", ".kivref.xml", "ov9object", nullptr, true},
    {"tutorials", "kiv-tut", ".kivtut.xml", "chapter", "openfile", false},
    {"tutorials", "hux-tut", ".kivtut.xml", "chapter", "openfile", false},
    {"tutorials", "rvx-tut", ".kivtut.xml", "chapter", "openfile", false},
};

} // namespace

std::optional<std::string> keyText(std::string_view text, std::string_view element, bool *isPrivate)
{
    if (isPrivate)
        *isPrivate = false;
    if (element.empty())
        return std::nullopt;
    const size_t at = text.find(element);
    if (at == std::string_view::npos)
        return std::nullopt;
    // end bounds the search: the name and both its quotes have to come before the first ">" after
    // the element, so a tag without a name does not borrow one from a later tag.
    const size_t end = text.find('>', at);
    const size_t name = text.find("name", at + element.size());
    if (end == std::string_view::npos || name == std::string_view::npos || name > end)
        return std::nullopt;
    const size_t open = text.find('"', name);
    if (open == std::string_view::npos || open > end)
        return std::nullopt;
    const size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos || close > end)
        return std::nullopt;
    // Done before the empty-name test below, so a tag with an empty name still reports its flag. A
    // value of "0" or "-0" is not private, "-1" is.
    if (isPrivate) {
        const size_t priv = text.find("private", close + 1);
        if (priv != std::string_view::npos && priv < end) {
            const size_t q = text.find('"', priv);
            if (q != std::string_view::npos && q < end) {
                size_t i = q + 1;
                const bool minus = i < end && text[i] == '-';
                if (minus)
                    ++i;
                long value = 0;
                const size_t digits = i;
                while (i < end && text[i] >= '0' && text[i] <= '9' && value < 1000000)
                    value = value * 10 + (text[i++] - '0');
                if (i > digits && i < end && text[i] == '"' && value != 0)
                    *isPrivate = true;
            }
        }
    }
    if (close == open + 1)
        return std::nullopt;
    return unconverted(std::string(text.substr(open + 1, close - open - 1)));
}

bool before(const Item &a, const Item &b)
{
    if (!a.title)
        return bool(b.title);
    if (!b.title)
        return false;
    const std::string &ta = *a.title, &tb = *b.title;
    const size_t ca = ta.find(':'), cb = tb.find(':');
    // Titles of one numbered series compare by number: "Chapter 2: A" goes before "Chapter 10: B"
    // because 2 < 10, though as plain text the "1" would sort first. With different leads, or
    // without such a number, the whole titles are compared instead.
    if (ca != std::string::npos && cb != std::string::npos) {
        std::string_view la, lb;
        long na = 0, nb = 0;
        if (numbered(std::string_view(ta).substr(0, ca), la, na) &&
            numbered(std::string_view(tb).substr(0, cb), lb, nb) && la == lb)
            return na < nb;
    }
    // Less-or-equal, because sortItems() takes the left item when this is true: equal titles that
    // get here keep their order.
    return ta <= tb;
}

void sortItems(std::vector<Item> &items)
{
    if (items.size() < 2)
        return;
    // From two items up each half holds at least one, so the recursion ends. The items are moved
    // out into the halves, then moved back in merged order after clear().
    const size_t mid = items.size() / 2;
    std::vector<Item> left(std::make_move_iterator(items.begin()), std::make_move_iterator(items.begin() + long(mid)));
    std::vector<Item> right(std::make_move_iterator(items.begin() + long(mid)), std::make_move_iterator(items.end()));
    sortItems(left);
    sortItems(right);
    items.clear();
    size_t i = 0, j = 0;
    while (i < left.size() && j < right.size())
        items.push_back(before(left[i], right[j]) ? std::move(left[i++]) : std::move(right[j++]));
    while (i < left.size())
        items.push_back(std::move(left[i++]));
    while (j < right.size())
        items.push_back(std::move(right[j++]));
}

std::string parseKey(std::string_view url)
{
    if (url.find(".xml") == std::string_view::npos)
        return std::string();
    const size_t file = url.rfind('/');
    if (file == std::string_view::npos)
        return std::string();
    const std::string_view folder = url.substr(0, file);
    const size_t sub = folder.rfind('/');
    if (sub == std::string_view::npos)
        return std::string();
    const size_t start = folder.rfind('/', sub == 0 ? std::string_view::npos : sub - 1);
    if (start == std::string_view::npos || sub == 0)
        return std::string();
    return std::string(folder.substr(start + 1, sub - start - 1)) + "|" + std::string(folder.substr(sub + 1));
}

std::optional<Table> scan(const std::string &docsFolder, const char *folder, const char *subfolder,
                          const char *suffix, const char *titleElement, const char *patchElement, bool objectPages)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(docsFolder) / folder / subfolder;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return std::nullopt;
    std::optional<Table> table;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        const size_t at = file.find(suffix);
        if (at == std::string::npos)
            continue;
        // The table starts with the first file name that carries the suffix, before the private
        // flag is known: a folder with only private documents gives an empty table, not nullopt.
        if (!table) {
            table.emplace();
            table->suffix = suffix;
            table->objectPages = objectPages;
        }
        Item item;
        item.name = file.substr(0, at);
        if (titleElement || patchElement) {
            std::ifstream in(entry.path(), std::ios::binary);
            // A file that cannot be opened is still listed, without title or patch; menuTexts()
            // then shows its name.
            if (in) {
                std::string head(kHeadBytes, '\0');
                in.read(head.data(), std::streamsize(head.size()));
                // A short file fills only part of the buffer; cutting it to what was read keeps
                // the leftover zero bytes out of the search.
                head.resize(size_t(in.gcount()));
                if (titleElement) {
                    bool isPrivate = false;
                    item.title = keyText(head, titleElement, &isPrivate);
                    if (isPrivate)
                        continue;
                }
                if (patchElement) {
                    item.patch = keyText(head, patchElement, nullptr);
                    if (item.patch)
                        table->hasPatches = true;
                }
            }
        } else {
            item.title = item.name;
        }
        table->items.push_back(std::move(item));
    }
    if (table)
        sortItems(table->items);
    return table;
}

void buildFrom(const std::string &docsFolder)
{
    g_built = true;
    store().clear();
    for (const Spec &s : kTables)
        if (auto t = scan(docsFolder, s.folder, s.subfolder, s.suffix, s.title, s.patch, s.objectPages))
            store()[std::string(s.folder) + "|" + s.subfolder] = std::move(*t);
}

void buildAll()
{
    short docs = 0;
    char full[MAX_PATH_CHARS] = "", sys[MAX_PATH_CHARS] = "";
    if (path_sysnameinpath("docs", &docs) != 0 || !docs || path_topathname(docs, nullptr, full) != 0 ||
        path_tosystempath(full, sys) != 0) {
        // A docs folder that cannot be found counts as built with no tables: built() turns true
        // and lookups come back empty.
        g_built = true;
        store().clear();
        return;
    }
    buildFrom(sys);
}

bool built() { return g_built; }

const std::map<std::string, Table> &tables() { return store(); }

const Table *tableFor(std::string_view url)
{
    const std::string key = parseKey(url);
    if (key.empty())
        return nullptr;
    auto it = store().find(key);
    return it == store().end() ? nullptr : &it->second;
}

namespace {

// The page name: the file name up to its first ".".
std::string pageName(std::string_view url)
{
    const std::string file = fileNameOf(url);
    return file.substr(0, file.find('.'));
}

const Item *itemNamed(const Table &t, const std::string &name)
{
    for (const Item &i : t.items)
        if (i.name == name)
            return &i;
    return nullptr;
}

} // namespace

std::string patchFor(std::string_view url)
{
    const Table *t = tableFor(url);
    if (!t)
        return std::string();
    if (t->objectPages) {
        std::string file = fileNameOf(url);
        // Two extensions are cut from the right, so dots in the object's own name survive:
        // "a.b.kivref.xml" becomes "a.b.kivref", then "a.b", and the result is "a.b.kivhelp".
        for (int cut = 0; cut < 2; ++cut) {
            const size_t dot = file.rfind('.');
            if (dot == std::string::npos)
                break;
            file.resize(dot);
        }
        return file.empty() ? std::string() : file + ".kivhelp";
    }
    if (!t->hasPatches)
        return std::string();
    const Item *i = itemNamed(*t, pageName(url));
    return i && i->patch ? *i->patch : std::string();
}

// Decides as patchFor() does but builds no name: a reference page is enabled by its table alone, a
// tutorial only when its own item has a patch.
bool patchEnabled(std::string_view url)
{
    const Table *t = tableFor(url);
    if (!t)
        return false;
    if (t->objectPages)
        return true;
    if (!t->hasPatches)
        return false;
    const Item *i = itemNamed(*t, pageName(url));
    return i && i->patch;
}

// The order of the items is the order of the menu: the text at index k belongs to the document
// documentAt() returns for k + 1.
std::vector<std::string> menuTexts(std::string_view url)
{
    std::vector<std::string> out;
    if (const Table *t = tableFor(url))
        for (const Item &i : t->items)
            out.push_back(i.title ? *i.title : i.name);
    return out;
}

std::string documentAt(std::string_view url, long n)
{
    const Table *t = tableFor(url);
    // n is tested against 1 before the cast, since a negative n would become a huge size_t. Entry
    // 3 is items[2], whose name and the table's suffix make up the file name again.
    if (!t || n < 1 || size_t(n) > t->items.size())
        return std::string();
    return t->items[size_t(n - 1)].name + t->suffix;
}

} // namespace kiv::docrelated
