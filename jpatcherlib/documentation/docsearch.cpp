/*
 * Searches the documentation database for a text and renders the hits as an HTML page in a
 * temporary folder. query() fills one list of rows per section, page() turns the rows into markup
 * with a locator that maps file names to addresses, and writePage() stores the finished string.
 * The section index ties the steps together: kQueries, kTitles and Results are all read with it.
 * Database text may not be UTF-8, so names and contents are converted and then escaped before they
 * reach the page, which declares itself UTF-8.
 */
#include "jpatcherlib/documentation/docsearch_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "core/files/searchpath_internal.h"
#include "kiv/atom.h"
#include "kiv/charset.h"
#include "kiv/db.h"
#include "kiv/filehandle.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/sysmem.h"

namespace kiv::docsearch {

namespace {

// How many characters an excerpt spans from its hit, and how far back it
// looks for the capital letter that starts a sentence.
constexpr size_t kSpan = 150;
constexpr size_t kLookBack = 50;

// Bytes after the first of a UTF-8 character have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while a
// lead byte such as 0xC3 gives 0xC0.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One statement per section, in the order of kTitles. ESCAPE '#' has to match the mark
// likeLiteral() puts in. The help statement returns two columns only, which is why query() checks
// the number of fields before it reads a content.
const char *const kQueries[kSections] = {
    "SELECT DISTINCT name, filename, doc_content FROM docs JOIN objects ON docs.object_id_ext = objects.object_id "
    "JOIN files ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' AND role_id_ext IN "
    "(SELECT role_id FROM roles WHERE rolename = 'vignette') AND validity = 1",
    "SELECT DISTINCT name, filename, doc_content FROM docs JOIN objects ON docs.object_id_ext = objects.object_id "
    "JOIN files ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' AND role_id_ext IN "
    "(SELECT role_id FROM roles WHERE rolename = 'tutorial') AND validity = 1",
    "SELECT DISTINCT name, filename, doc_content FROM docs JOIN objects ON docs.object_id_ext = objects.object_id "
    "JOIN files ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' AND role_id_ext IN "
    "(SELECT role_id FROM roles WHERE rolename = 'reffile') AND validity = 1",
    "SELECT DISTINCT name, filename FROM docs JOIN objects ON docs.object_id_ext = objects.object_id "
    "JOIN files ON objects.file_id_ext = files.file_id WHERE doc_content LIKE ?1 ESCAPE '#' AND role_id_ext IN "
    "(SELECT role_id FROM roles WHERE rolename = 'helpfile') AND validity = 1",
};

const char *const kTitles[kSections] = {"Vignettes", "Tutorials", "Reference Pages", "Help Patchers"};

const char kHead[] = "<!DOCTYPE html PUBLIC '-//W3C//DTD XHTML 1.0 Transitional//EN' "
                     "'http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd'>\t\t\t\t\t\t\t"
                     "<html xmlns='http://www.w3.org/1999/xhtml'>\t\t\t\t\t\t\t"
                     "<head>\t\t\t\t\t\t\t\t"
                     "<meta http-equiv='Content-Type' content='text/html; charset=UTF-8' />\t\t\t\t\t\t\t\t"
                     "<title>Search Results</title>\t\t\t\t\t\t\t\t"
                     "<link rel='stylesheet' href='../../../_ov9_common.css' type='text/css' />\t\t\t\t\t\t\t\t"
                     "</head>\t\t\t\t\t\t\t"
                     "<body>";

std::string nativeOf(short id)
{
    char full[MAX_PATH_CHARS] = "", sys[MAX_PATH_CHARS] = "";
    if (!id || path_topathname(id, nullptr, full) != 0 || path_tosystempath(full, sys) != 0)
        return std::string();
    return sys;
}

// A folder of ours, made 0700 when missing; never through a link.
bool ownFolder(const std::string &dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    // lstat() describes a link itself, so S_ISDIR is false even for a link that leads to a folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // mkdir() leaves the mode of an existing folder alone, and the umask may have cleared bits of
    // a new one, so the mode is set when it differs.
    return (st.st_mode & 0777) == 0700 || ::chmod(dir.c_str(), 0700) == 0;
}

} // namespace

std::string escapeText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default:
            // Control characters and U+FFFE, U+FFFF have no place in XML text.
            if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                out += ' ';
            } else if (u == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                       (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE) {
                // The two characters are EF BF BE and EF BF BF, which the mask 0xFE folds into one
                // test. U+FFFD takes their place, and i skips the two bytes already used.
                out += "\xEF\xBF\xBD";
                i += 2;
            } else {
                out += c;
            }
            break;
        }
    }
    return out;
}

std::string escapeAttr(std::string_view s)
{
    std::string out;
    // Quotes are replaced after escapeText(), so the "&" of "&quot;" is not escaped a second time.
    for (char c : escapeText(s)) {
        if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else
            out += c;
    }
    return out;
}

// A "/" is escaped too, so a file name stays one segment of the kiv:openfilefront address. Going
// through unsigned char keeps c >> 4 within 0 to 15: byte 0xE9 gives "%E9", where a negative char
// would index before the table.
std::string percentEncode(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The escape mark is itself escaped: "50%_#" becomes "50#%#_##", which LIKE matches as the five
// characters typed.
std::string likeLiteral(std::string_view s)
{
    std::string out;
    for (char c : s) {
        if (c == '#' || c == '%' || c == '_')
            out += '#';
        out += c;
    }
    return out;
}

// Text that is not valid UTF-8 is taken as MacRoman. Its no-break space, long dash and curly
// quotes are flattened to ASCII while each is still a single byte, before the conversion. A failed
// conversion gives an empty string.
std::string asUtf8(std::string_view s)
{
    if (charset_isvalidutf8(s.data(), long(s.size()), nullptr))
        return std::string(s);
    std::string mapped(s);
    for (char &ch : mapped) {
        switch (static_cast<unsigned char>(ch)) {
        case 0xCA: ch = ' '; break;
        case 0xD1: ch = '-'; break;
        case 0xD2:
        case 0xD3: ch = '"'; break;
        case 0xD4:
        case 0xD5: ch = '\''; break;
        default: break;
        }
    }
    long length = 0;
    char *utf8 = charset_macromantoutf8(mapped.data(), long(mapped.size()), &length);
    if (!utf8)
        return std::string();
    std::string out(utf8, size_t(length));
    sysmem_freeptr(utf8);
    return out;
}

// Cuts a piece of the content around the first place text occurs and marks text in it. Positions
// are byte offsets kept on character starts, while before and after count characters, so accented
// text is not cut shorter than plain text.
std::string excerpt(std::string_view raw, std::string_view text)
{
    std::string converted;
    std::string_view content = raw;
    if (!charset_isvalidutf8(raw.data(), long(raw.size()), nullptr)) {
        converted = asUtf8(raw);
        content = converted;
    }
    const size_t size = content.size();
    auto nextChar = [&](size_t p) {
        ++p;
        while (p < size && isContinuation(static_cast<unsigned char>(content[p])))
            ++p;
        return p;
    };
    auto countChars = [&](size_t from, size_t to) {
        size_t n = 0;
        for (size_t p = from; p < to; ++p)
            n += !isContinuation(static_cast<unsigned char>(content[p]));
        return n;
    };
    // Only whole characters are looked for, so a mark never splits one.
    if (!charset_isvalidutf8(text.data(), long(text.size()), nullptr))
        text = std::string_view();
    // find() is case-sensitive, so a row the query returned may not hold the text exactly as
    // typed; the excerpt is then taken from the top of the content.
    size_t hit = text.empty() ? std::string::npos : content.find(text);
    if (hit == std::string::npos)
        hit = 0;

    // Back to a capital letter, the hit's own character first.
    size_t first = hit, before = 0;
    // In "The Quick cat" a hit on "cat" at byte 10 walks back six characters to the "Q" at 4, so
    // the excerpt starts with "Quick". With no capital in reach, first stays at the hit.
    for (size_t p = hit, back = 0; back < kLookBack && p < size; ++back) {
        if (content[p] >= 'A' && content[p] <= 'Z') {
            first = p;
            before = back;
            break;
        }
        if (p == 0)
            break;
        do
            --p;
        while (p > 0 && isContinuation(static_cast<unsigned char>(content[p])));
    }
    // Forward: with enough text, to the first space past the span.
    size_t p = hit, after = 0;
    while (p < size && after < kSpan) {
        p = nextChar(p);
        ++after;
    }
    size_t last = size;
    // With fewer than 150 characters left, the excerpt runs to the end of the content. Otherwise
    // it goes on to the next space so that no word is split, and the characters added are counted
    // into after.
    if (after == kSpan) {
        const size_t space = content.find(' ', p);
        last = space == std::string::npos ? size : space;
        after += countChars(p, last);
    }
    std::string cut(content.substr(first, last - first));
    const bool more = before + after > kSpan;
    for (char &c : cut)
        if (c == '\t' || c == '\n')
            c = ' ';

    std::string out;
    const size_t mark = text.empty() ? std::string::npos : cut.find(text);
    if (mark == std::string::npos) {
        out = escapeText(cut);
    } else {
        // The three pieces are escaped separately: looking for the text after escaping could put
        // the mark inside an entity, as with "amp" in "&amp;".
        out = escapeText(std::string_view(cut).substr(0, mark)) + "<strong>" + escapeText(text) + "</strong>" +
              escapeText(std::string_view(cut).substr(mark + text.size()));
    }
    if (more)
        out += " ...";
    return out;
}

// Rows the locator has no address for are dropped before anything is counted, so three matches
// with one unknown file show as 2. Help patchers need no address, as their link carries the file
// name; without a locator only they remain.
std::string page(const Results &results, std::string_view text, const Locate &locate)
{
    // Which rows are listed decides every count on the page.
    std::array<std::vector<std::pair<const Row *, std::string>>, kSections> listed;
    size_t total = 0;
    for (int s = 0; s < kSections; ++s) {
        for (const Row &r : results[size_t(s)]) {
            if (s == kHelp) {
                listed[size_t(s)].emplace_back(&r, std::string());
            } else {
                std::string url = locate ? locate(r.filename) : std::string();
                if (url.empty())
                    continue;
                listed[size_t(s)].emplace_back(&r, std::move(url));
            }
        }
        total += listed[size_t(s)].size();
    }
    std::string out;
    auto line = [&out](const std::string &l) {
        out += l;
        out += '\n';
    };
    line(kHead);
    line("<div class='basestyle'>");
    line("<div class='searchresults'>");
    line("\t<div class='bodytext'>");
    line("\t\t " + std::to_string(total) + " total search results");
    line("\t</div>");
    for (int s = 0; s < kSections; ++s) {
        const auto &rows = listed[size_t(s)];
        if (rows.empty())
            continue;
        line(std::string("\t<div class='header2'>") + kTitles[s] + " (" + std::to_string(rows.size()) +
             " results)</div>");
        line("\t<ul>");
        for (const auto &[row, url] : rows) {
            if (s == kHelp) {
                const std::string file = percentEncode(row->filename);
                line("\t\t<li><a href=\"kiv:openfilefront/" + file + "/" + file + "\">" + escapeText(asUtf8(row->name)) +
                     "</a></li>");
            } else {
                line("\t\t<li><a href=\"" + escapeAttr(asUtf8(url)) + "\">" + escapeText(asUtf8(row->name)) + "</a>");
                // excerpt() converts and escapes by itself, so it gets the raw content, and
                // escaping its result again would show the mark's tags as text.
                line("\t\t<p>" + excerpt(row->content, text) + "</p></li>");
            }
        }
        line("\t</ul>");
    }
    line("</div></div></body></html>");
    return out;
}

namespace {

// A native path as the path of a file address: unreserved bytes and "/"
// stay, everything else is percent-escaped.
std::string urlPath(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

// The returned function and its copies share one map through the shared_ptr, which lasts as long
// as any of them.
Locate searchPathLocator()
{
    // Most results share a few folders: each folder's address is made once.
    auto folders = std::make_shared<std::map<short, std::string>>();
    return [folders](const std::string &file) -> std::string {
        // A plain file name is looked up in the search path's cache first. A name with a "/" or
        // one too long goes straight to path_tourl() at the end, as does one the cache does not
        // find.
        if (!file.empty() && file.size() < MAX_FILENAME_CHARS && file.find('/') == std::string::npos) {
            char name[MAX_PATH_CHARS];
            std::snprintf(name, sizeof name, "%s", file.c_str());
            short path = 0;
            t_fourcc type = 0;
            if (kiv::searchpath::cacheLocate(name, &path, &type, nullptr, 0) == 0 && path &&
                std::strcmp(name, file.c_str()) == 0) {
                auto it = folders->find(path);
                if (it == folders->end()) {
                    char full[MAX_PATH_CHARS] = "", sys[MAX_PATH_CHARS] = "";
                    if (path_topathname(path, nullptr, full) == 0 && path_tosystempath(full, sys) == 0) {
                        std::string folder = "file://" + urlPath(sys);
                        if (folder.back() != '/')
                            folder += '/';
                        it = folders->emplace(path, std::move(folder)).first;
                    }
                }
                if (it != folders->end())
                    return it->second + urlPath(file);
            }
        }
        char url[MAX_PATH_CHARS];
        return path_tourl(file.c_str(), url) == 0 ? std::string(url) : std::string();
    };
}

// Stops at the first section that fails and returns its error. That section is left empty and
// later ones keep what out held before, so out is complete only when 0 comes back. Without a
// database it returns -1 and leaves out untouched.
long query(object *db, std::string_view text, Results &out)
{
    if (!db)
        return -1;
    const std::string pattern = "%" + likeLiteral(text) + "%";
    t_atom a;
    atom_setsym(&a, gensym(pattern.c_str()));
    for (int s = 0; s < kSections; ++s) {
        object *result = nullptr;
        const long err = long(db_query_bound(db, &result, kQueries[s], 1, &a));
        std::vector<Row> &rows = out[size_t(s)];
        rows.clear();
        if (err == 0 && result) {
            const long fields = db_result_numfields(result);
            // Each record is copied into strings, since the result is freed below before the
            // caller sees the rows. A null column becomes an empty string.
            while (char **rec = db_result_nextrecord(result)) {
                Row r;
                r.name = rec[0] ? rec[0] : "";
                r.filename = fields > 1 && rec[1] ? rec[1] : "";
                r.content = fields > 2 && rec[2] ? rec[2] : "";
                rows.push_back(std::move(r));
            }
        }
        if (result)
            object_free(result);
        if (err != 0)
            return err;
    }
    return 0;
}

std::string resultsFolder()
{
    std::string dir = nativeOf(path_tempfolder());
    if (dir.empty())
        return std::string();
    // mkdir() makes a single level, so each parent is made and checked before the folder inside
    // it.
    for (const char *part : {"kiv", "docwindow", "search", "results"}) {
        dir += '/';
        dir += part;
        if (!ownFolder(dir))
            return std::string();
    }
    return dir;
}

// number must be one not yet used: O_EXCL makes open() fail when the file exists, so an earlier
// page is not overwritten. For 3 the file is "searchresults3.html". path is set before the open
// and holds that name even when open() fails.
long writePage(const std::string &html, long number, std::string &path)
{
    const std::string dir = resultsFolder();
    if (dir.empty())
        return sysfile_errorfromerrno(EACCES);
    path = dir + "/searchresults" + std::to_string(number) + ".html";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return sysfile_errorfromerrno(errno);
    size_t done = 0;
    // write() may take only part of the data, so the loop goes on from done; an interrupted call
    // is repeated.
    while (done < html.size()) {
        const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // errno is read before close() can change it; EIO stands in when the data is incomplete but
    // errno is 0.
    const int err = done == html.size() ? 0 : errno ? errno : EIO;
    ::close(fd);
    return err ? sysfile_errorfromerrno(err) : 0;
}

} // namespace kiv::docsearch
