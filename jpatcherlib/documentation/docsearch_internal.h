// The documentation window's search: four bound queries on the file
// database and the XHTML result page written from their rows.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct object;

namespace kiv::docsearch {

// One row: the document's name, its file name and (not for help patchers)
// its indexed text.
struct Row {
    std::string name;
    std::string filename;
    std::string content;
};

enum Section { kVignettes, kTutorials, kReference, kHelp, kSections };
using Results = std::array<std::vector<Row>, kSections>;

// The file address of a file name found on the search path, "" when it is
// not found (such rows are left out of the page).
using Locate = std::function<std::string(const std::string &filename)>;
// The locator the window uses: the search path's file cache first, each
// folder's address made once per locator.
Locate searchPathLocator();

// Text for an element's content / a double-quoted attribute value.
std::string escapeText(std::string_view s);
std::string escapeAttr(std::string_view s);
// Every byte but unreserved ASCII as %XX, so that a name cannot carry a
// separator into a "kiv:" link.
std::string percentEncode(std::string_view s);
// The search text as a LIKE literal with '#' as its escape character.
std::string likeLiteral(std::string_view s);
// The text as UTF-8: valid UTF-8 stays; other text is read as the legacy
// encoding, whose typographic punctuation becomes plain ASCII first.
std::string asUtf8(std::string_view s);

// The excerpt shown under a result: up to about 150 characters from the
// first hit of text (or from the start), ready for an element's content,
// with that hit in <strong>.
std::string excerpt(std::string_view content, std::string_view text);

// The whole page; counts are of the rows listed.
std::string page(const Results &results, std::string_view text, const Locate &locate);

// The four queries on the connection, the search text bound. 0, or the
// first failing query's error (results then unspecified).
long query(object *db, std::string_view text, Results &out);

// The folder result pages go into, made 0700 inside this process's own
// temporary folder ("" when it cannot be made or is not ours).
std::string resultsFolder();

// Writes the page as "searchresults<number>.html" in the results folder,
// never through an existing name or link. 0 and the full path, or a file
// error code (EEXIST gives -48).
long writePage(const std::string &html, long number, std::string &path);

} // namespace kiv::docsearch
