// Special links of the web box: splitting, atoms, and which pages may send them.
#include "jpatcherlib/documentation/webbox_link.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/packages.h"
#include "kiv/path.h"
#include "kiv/symbol.h"

namespace kiv::webbox {

namespace {

// Turns the text of a page's link into atoms and decides by the page's address whether the link
// may be followed. linkAtoms splits the text first, then decodes and types the pieces one at a
// time. linkAllowed works on the address instead: localPagePath reduces it to a real path on disk,
// and insideFolders compares that path with folders that addFolder has resolved the same way, so
// both sides are free of symbolic links and ".." when they meet. An empty string stands for "no
// such path" throughout and ends in a refusal.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts an optional leading '-', digits and at most one '.', so "-5", ".5" and "12." are
// numbers, while "1e5", "+3", "1-2" and "1.2.3" stay symbols.
bool looksNumeric(const std::string &s)
{
    if (s.empty() || (s.size() == 1 && !(s[0] >= '0' && s[0] <= '9')))
        return false;
    int dots = 0, digits = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++dots;
        else if (!(c == '-' && i == 0))
            return false;
    }
    // "-." and "." name no number.
    return dots <= 1 && digits > 0;
}

std::string realOf(const std::string &p)
{
    char buf[PATH_MAX];
    // realpath needs the file to exist and a buffer of PATH_MAX bytes; a failure comes back as the
    // empty string, which callers test for.
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

} // namespace

std::vector<std::string> splitLink(std::string_view text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    std::string piece;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '/' at index 0 belongs to the first piece: "/a/b" gives "/a" and "b", and "a//b" gives
        // "a", "" and "b".
        if (c == '/' && i > 0 && text[i - 1] != '\\') {
            out.push_back(std::move(piece));
            // A moved-from string has no specified content, so it is cleared before the next piece
            // is collected.
            piece.clear();
            continue;
        }
        piece += c;
    }
    // A final '/' has already ended the last piece.
    if (!(text.size() > 1 && text.back() == '/' && text[text.size() - 2] != '\\'))
        out.push_back(std::move(piece));
    return out;
}

std::string percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "50%" and "%4" pass through unchanged; "%41"
        // becomes 4 * 16 + 1 = 65, the letter A.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string percentEncode(std::string_view text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because hex[c >> 4] would get a negative index from a signed
    // byte above 127; "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

t_atom pieceAtom(const std::string &piece)
{
    t_atom a;
    if (looksNumeric(piece)) {
        // The dot alone decides the type: "3" becomes a long and "3.0" a float.
        if (piece.find('.') != std::string::npos)
            atom_setfloat(&a, std::strtod(piece.c_str(), nullptr));
        else
            atom_setlong(&a, t_atom_long(std::strtoll(piece.c_str(), nullptr, 10)));
    } else {
        atom_setsym(&a, gensym(piece.c_str()));
    }
    return a;
}

bool linkAtoms(std::string_view text, std::vector<t_atom> &out)
{
    out.clear();
    const std::vector<std::string> pieces = splitLink(text);
    if (pieces.size() > kMaxLinkPieces)
        return false;
    // Decoding comes after splitting, so an encoded slash stays in its piece: "a%2Fb" is the one
    // symbol "a/b". Typing comes last, so "%35" is the number 5.
    for (const std::string &p : pieces)
        out.push_back(pieceAtom(percentDecode(p)));
    return true;
}

std::string localPagePath(std::string_view url)
{
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size() || url.compare(0, scheme.size(), scheme) != 0)
        return {};
    std::string_view rest = url.substr(scheme.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
        return {};
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
        return {};
    rest = rest.substr(slash);
    // The query and fragment are cut before decoding, so a "%3F" or "%23" in a file name is kept
    // as part of the name. With neither present, find_first_of gives npos and substr keeps
    // everything.
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::string path = percentDecode(rest);
    // realpath stops at a zero byte and would resolve a shorter name than the address gives, so
    // such an address is refused.
    if (path.find('\0') != std::string::npos)
        return {};
    return realOf(path);
}

bool insideFolders(const std::string &path, const std::vector<std::string> &folders)
{
    if (path.empty())
        return false;
    for (const std::string &f : folders) {
        if (f.empty())
            continue;
        if (path == f)
            return true;
        // The closing slash makes the match end at a whole component: "/a/docs" holds
        // "/a/docs/x.html" but not "/a/docs2/x.html".
        const std::string prefix = f.back() == '/' ? f : f + "/";
        if (path.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

namespace {

void addFolder(std::vector<std::string> &out, short id)
{
    t_fsref ref;
    // An id of 0 is skipped, and so is a folder that has no real path, so the list holds no empty
    // entries.
    if (id && path_tofsref(id, nullptr, &ref) == 0) {
        std::string r = realOf(ref.path);
        if (!r.empty())
            out.push_back(r);
    }
}

} // namespace

std::vector<std::string> documentFolders()
{
    std::vector<std::string> out;
    if (t_linklist *docs = packages_createsubpathlist("docs", 1)) {
        // The list's items are path ids stored in the pointers themselves, not addresses to
        // follow.
        for (t_atom_long i = 0, n = linklist_getsize(docs); i < n; ++i)
            addFolder(out, static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(docs, i))));
        object_free(docs);
    }
    return out;
}

std::vector<std::string> trustedFolders()
{
    std::vector<std::string> out = documentFolders();
    addFolder(out, path_tempfolder());
    return out;
}

bool linkAllowed(int flag, std::string_view pageUrl, const std::vector<std::string> &trusted)
{
    const std::string path = localPagePath(pageUrl);
    if (path.empty())
        return false;
    // A nonzero flag needs just an existing local page; flag 0 also needs that page to lie inside
    // one of the folders.
    return flag != 0 || insideFolders(path, trusted);
}

bool linkAllowed(int flag, std::string_view pageUrl)
{
    // The folder list is not consulted for a nonzero flag, so the work of collecting and resolving
    // it is skipped.
    if (flag != 0)
        return linkAllowed(flag, pageUrl, {});
    return linkAllowed(flag, pageUrl, trustedFolders());
}

} // namespace kiv::webbox
