// The file database's documents, metadata and virtual objects, finalisation
// of an update, and the kiv object's "db." messages (searches, exports,
// counters). Values are bound; search results are written with the JSON
// writer so every text is escaped.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/files/pathcache_db_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/db.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileformat.h"
#include "kiv/filehandle.h"
#include "kiv/fileops.h"
#include "kiv/json.h"
#include "kiv/obj.h"
#include "kiv/options.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/preferences.h"
#include "kiv/prefsfolder.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"
#include "core/kernel/posting_internal.h"


namespace kiv::pathcache {
namespace {

// gensym gives one shared symbol for each distinct text, so the code below can compare symbols
// with == instead of comparing strings.
symbol *S(const char *s) { return gensym(s); }

// Builds the full path from folder id and name, then turns it into the native form that
// std::ifstream needs. Either step failing gives an empty string, which the caller has to test
// before it trusts the stream.
std::string nativeFile(const char *name, short path)
{
    char full[MAX_PATH_CHARS] = "", native[MAX_PATH_CHARS] = "";
    if (path_topathname(path, name, full) != 0)
        return std::string();
    if (path_nameconform(full, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_BOOT) != 0)
        return std::string();
    return native;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Runs of tabs, line feeds, carriage returns and spaces become one space.
void appendCollapsed(std::string &out, const char *text, size_t limit)
{
    // The limit is tested before each byte, so this loop never takes out beyond it. Collapsing
    // looks at the last byte of out, not at the previous byte of text, so a space left by an
    // earlier call also swallows white space at the start of this one. For example "a \t\n b"
    // becomes "a b".
    for (const char *p = text; *p && out.size() < limit; ++p) {
        if (isSpace(*p)) {
            if (!out.empty() && out.back() == ' ')
                continue;
            out += ' ';
        } else {
            out += *p;
        }
    }
}

// Trims spaces, tabs and line feeds from both ends by moving two indexes towards each other. A
// text of nothing but these ends with a == b and gives an empty string.
std::string stripped(std::string t)
{
    size_t a = 0, b = t.size();
    while (a < b && (t[a] == ' ' || t[a] == '\t' || t[a] == '\n'))
        ++a;
    while (b > a && (t[b - 1] == ' ' || t[b - 1] == '\t' || t[b - 1] == '\n'))
        --b;
    return t.substr(a, b - a);
}

// ---- reading a reference page, tutorial or vignette (an XML tree) ----

using XNode = t_xmltree_node;

bool isText(const XNode *n) { return n && n->type == gensym("text"); }
bool isElement(const XNode *n, const char *name)
{
    return n && n->type == gensym("element") && n->name && !std::strcmp(n->name->name, name);
}

// An attribute's text as the file had it; empty when missing.
std::string attrOf(const XNode *e, const char *name)
{
    // The lookup function takes a non-const node, hence the cast; nothing is changed here. Only an
    // attribute whose value is held as text is returned, so a missing element, a missing attribute
    // and any other kind of value all come back as the same empty string.
    t_xmltree_attribute *a =
        e ? xmltree_element_getattributenode(const_cast<XNode *>(e), gensym(name)) : nullptr;
    return a && a->node.valuekind == XMLTREE_VALUE_TEXT && a->node.v_text ? a->node.v_text : "";
}

// The first element of that name below n, in document order.
const XNode *findFirst(const XNode *n, const char *name)
{
    // Searches depth first: a child is tested, then everything below it, before its next sibling.
    // The node n itself is not tested, and a null n gives null, so calls can be nested without
    // checks in between.
    for (const XNode *c = n ? n->firstchild : nullptr; c; c = c->nextsibling) {
        if (isElement(c, name))
            return c;
        if (const XNode *f = findFirst(c, name))
            return f;
    }
    return nullptr;
}

// Call this only on a node that isText has accepted, since the cast assumes the character node
// layout. The text is taken by its stored length, not up to a terminator.
std::string textOf(const XNode *n)
{
    auto *c = reinterpret_cast<const t_xmltree_charnode *>(n);
    return c->data ? std::string(c->data, size_t(c->length)) : std::string();
}

// Every text node's text in document order, joined by single spaces. Double
// quotes are kept: values are bound, never spliced into SQL.
void gatherText(const XNode *n, std::string &out, size_t limit)
{
    // Text nodes are added here and every other node is walked recursively, which yields document
    // order. The joining space keeps words from neighbouring elements apart:
    // "<b>low</b><i>pass</i>" gives "low pass", not "lowpass".
    for (const XNode *c = n ? n->firstchild : nullptr; c; c = c->nextsibling) {
        if (isText(c)) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            appendCollapsed(out, textOf(c).c_str(), limit);
        } else {
            gatherText(c, out, limit);
        }
    }
}

// The first child's text when it is a text node.
std::optional<std::string> firstText(const XNode *n)
{
    // Only text that comes before any child element counts. An element that is empty or opens with
    // another element gives nullopt, and callers then keep their default.
    if (!n || !isText(n->firstchild))
        return std::nullopt;
    return textOf(n->firstchild);
}

int64_t roleIdOf(const std::string &name)
{
    // The id starts at 0, and metadataPush treats 0 as no role and stores nothing for it.
    Role r;
    r.id = 0;
    roleOf(name, r);
    return r.id;
}

// Stores one value of a class for a name and role. The delete matches the data too, so harvesting
// again does not pile up copies, while different values of one class, such as several tags, stay
// side by side. The row gets object id 0, meaning not yet bound; pathcache_finalize looks for
// those rows and binds them by name and role.
void replaceMetadata(const std::string &name, int64_t role, const std::string &cls, const std::string &data)
{
    sql("DELETE FROM metadata WHERE object_name = ? AND object_role_id_ext = ? AND class = ? AND data = ?",
        {name, role, cls, data});
    sql("INSERT INTO metadata ('object_id_ext', 'object_name', 'object_role_id_ext', 'class', 'data') VALUES "
        "(0, ?, ?, ?, ?)",
        {name, role, cls, data});
}

// Unlike replaceMetadata, the delete ignores the data, so a name and role keep a single
// description and a changed text takes the place of the former one. This row too starts with
// object id 0 and is bound at finalisation.
void replaceDescription(const std::string &name, int64_t role, const std::string &data)
{
    sql("DELETE FROM metadata WHERE object_name = ? AND object_role_id_ext = ? AND class = 'description'",
        {name, role});
    sql("INSERT INTO metadata ('object_id_ext', 'object_name', 'object_role_id_ext', 'class', 'data') VALUES "
        "(0, ?, ?, 'description', ?)",
        {name, role, data});
}

// ---- patchers ----

struct Flags {
    bool abstraction = false, pfft = false, poly = false, hux = false, ravlix = false, midi = false;
};

bool startsWith(const char *t, const char *p) { return std::strncmp(t, p, std::strlen(p)) == 0; }

bool midiName(const char *t)
{
    if (std::strstr(t, "midi") || std::strstr(t, "note"))
        return true;
    for (const char *n : {"bendout", "bendin", "pgmout", "pgmin", "polyin", "polyout", "rtin", "sysexin", "touchout",
                          "touchin", "xbendin", "xbendout", "sxformat"})
        if (std::strcmp(t, n) == 0)
            return true;
    return false;
}

// Adds a text and one closing space, so the words of neighbouring boxes do not run together in the
// searchable content. The space is left out once the limit is reached.
void appendText(std::string &buf, const char *text, size_t limit)
{
    appendCollapsed(buf, text, limit);
    if (buf.size() < limit)
        buf += ' ';
}

// Collects the searchable text of a patcher into buf and sets the flags that
// pathcache_harvest_json turns into tags. It calls itself for each nested patcher with top false.
// buf and f are shared by all levels, so text and flags from every depth end up together.
void walkBoxes(t_dictionary *patcher, std::string &buf, size_t limit, Flags &f, bool top)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!patcher || dictionary_getatoms(patcher, S("boxes"), &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i) {
        // An entry counts only when it is an object of class dictionary that holds a "box"
        // dictionary; anything else in the array is passed over and the walk goes on.
        t_object *o = atom_gettype(av + i) == A_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
        if (!o || !object_classname_compare(o, S("dictionary")))
            continue;
        t_object *boxo = nullptr;
        if (dictionary_getdictionary(reinterpret_cast<t_dictionary *>(o), S("box"), &boxo) != 0 || !boxo)
            continue;
        auto *box = reinterpret_cast<t_dictionary *>(boxo);
        const char *text = nullptr;
        dictionary_getstring(box, S("text"), &text);
        symbol *cls = nullptr;
        dictionary_getsym(box, S("kivclass"), &cls);
        const char *t = text ? text : "";
        // An inlet or outlet marks the file as an abstraction only at the top level. In a nested
        // patcher these boxes merely connect it to its parent and say nothing about the file as a
        // whole.
        if (cls && (cls == S("inlet") || cls == S("outlet"))) {
            if (top)
                f.abstraction = true;
            appendText(buf, t, limit);
        } else if (cls && (cls == S("message") || cls == S("comment"))) {
            appendText(buf, t, limit);
        } else if (cls && cls == S("newobj")) {
            appendText(buf, t, limit);
            // The pfft and poly flags also count only at the top level. The tests are prefix
            // tests, so "in~ 1" matches with its argument. MIDI names are tried only when neither
            // kind of signal port matched, and they count at any depth.
            if (startsWith(t, "fftin~") || startsWith(t, "fftout~")) {
                if (top)
                    f.pfft = true;
            } else if (startsWith(t, "in~") || startsWith(t, "out~")) {
                if (top)
                    f.poly = true;
            } else if (midiName(t)) {
                f.midi = true;
            }
            if (startsWith(t, "rvx."))
                f.ravlix = true;
            // A tilde anywhere in the box text sets this flag, arguments included, and at any
            // depth.
            if (std::strchr(t, '~'))
                f.hux = true;
        } else if (cls) {
            // For other classes the class name is made searchable as well, because such a box may
            // have no text of its own that names it.
            appendText(buf, (std::string(cls->name) + " ").c_str(), limit);
            if (text)
                appendText(buf, t, limit);
        } else if (text) {
            appendText(buf, t, limit);
        }
        // Any box may carry a nested patcher, whatever its class, so this check stands outside the
        // chain above.
        t_object *sub = nullptr;
        if (dictionary_getdictionary(box, S("patcher"), &sub) == 0 && sub)
            walkBoxes(reinterpret_cast<t_dictionary *>(sub), buf, limit, f, false);
    }
}



// ---- result files ----

// Valid UTF-8 only (other bytes become U+FFFD), cut to at most max bytes on
// a character boundary.
std::string cleanUtf8(const std::string &in, size_t max)
{
    std::string out;
    out.reserve(std::min(in.size(), max));
    size_t i = 0;
    while (i < in.size()) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so
        // 3; 0xF0 >> 3 is 30, so 4. A stray continuation byte such as 0x80 matches none of these
        // and gets 0, which makes it invalid.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        // 0xC0 and 0xC1 could only start an overlong form of a character that fits in one byte, so
        // they are refused.
        if (ok && len == 2 && c < 0xC2)
            ok = false;
        if (ok && len == 3) {
            unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
            // After 0xE0 a second byte below 0xA0 is overlong. After 0xED one from 0xA0 up would
            // encode a surrogate, which UTF-8 does not allow.
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        }
        if (ok && len == 4) {
            unsigned char c1 = static_cast<unsigned char>(in[i + 1]);
            // After 0xF0 a second byte below 0x90 is overlong. After 0xF4 one from 0x90 up lies
            // beyond U+10FFFF, as does any lead byte above 0xF4.
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        const char *piece = ok ? in.data() + i : "\xEF\xBF\xBD";
        size_t plen = ok ? len : 3;
        // The whole piece must fit or the loop ends. With max 4000 and 3999 bytes written, a
        // two-byte character is dropped and the result stays at 3999 bytes. A replacement counts
        // as 3 bytes though it stands for one input byte, so output can be longer than input.
        if (out.size() + plen > max)
            break;
        out.append(piece, plen);
        // After an invalid sequence only one byte is skipped, so a good character right behind a
        // broken lead byte is still read.
        i += ok ? len : 1;
    }
    return out;
}

// The quoted, escaped JSON text of a value.
std::string jsonString(const std::string &text)
{
    std::string out;
    t_jsonwriter *w = jsonwriter_new();
    // Without a writer or without output the result is a pair of quotes, so the line that
    // writeRecords builds around it is still valid JSON.
    if (!w)
        return "\"\"";
    jsonwriter_writestring(w, text.c_str());
    t_handle h = nullptr;
    if (jsonwriter_getoutput(w, &h) == 0 && h && *h)
        out = *h;
    object_free(w);
    return out.empty() ? "\"\"" : out;
}

// A document text as a result shows it: white space at the start dropped,
// runs inside made one space, at most 4,000 bytes of whole characters.
std::string resultText(const std::string &doc)
{
    std::string t;
    size_t i = 0;
    while (i < doc.size() && std::isspace(static_cast<unsigned char>(doc[i])))
        ++i;
    bool space = false;
    for (; i < doc.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(doc[i]))) {
            if (!space)
                t += ' ';
            space = true;
        } else {
            t += doc[i];
            space = false;
        }
    }
    // The cut comes after the white space is collapsed, so the 4,000 bytes are counted on the
    // shortened text. A run at the very end leaves one space: "  a \n b " becomes "a b ".
    return cleanUtf8(t, 4000);
}

// Writes a search result line by line. Call open first and go on only if it returns true, since
// line uses the file without a check; then call close, which sets the final length. position
// counts the bytes written so far and is what close relies on.
struct ResultFile {
    t_sysfile *file = nullptr;
    std::string name;
    t_int64 position = 0;
    bool open(const char *potential)
    {
        short path = 0;
        char fname[MAX_FILENAME_CHARS] = "";
        if (path_frompotentialpathname(potential, &path, fname) != 0) {
            kiv::posting::cpostError("error with db.search getting a proper path/name combination\n");
            return false;
        }
        name = fname;
        short err = path_createsysfile(fname, path, KIV_FOURCC('T', 'E', 'X', 'T'), &file);
        if (err || !file) {
            kiv_error("error with db.search: %s - error %ld creating temp file", fname, long(err));
            file = nullptr;
            return false;
        }
        return true;
    }
    void line(const std::string &text)
    {
        // Adds the line feed itself, so callers pass text without one. The write receives n by
        // address, and n as it stands after the call is added to position. An error is posted but
        // does not stop later lines.
        std::string l = text + "\n";
        t_ptr_size n = l.size();
        short err = sysfile_write(file, &n, l.data());
        if (err)
            kiv_error("error with db.search: error writing search results (%d)", int(err));
        position += t_int64(n);
    }
    void close()
    {
        if (!file)
            return;
        // The end of file is set to the bytes counted in position, so the file ends exactly after
        // the last line written. A second close does nothing, because file is cleared below.
        short err = sysfile_seteof(file, position);
        if (err)
            kiv_error("error with db.search: %s - error %d creating eof", name.c_str(), int(err));
        sysfile_close(file);
        file = nullptr;
    }
};

// Writes one JSON object per row, taking column 0 as name, column 1 as file name and column 2 as
// document text. Pass withText false when the query did not select the third column; "text" is
// then written as an empty string and column 2 is not read.
void writeRecords(ResultFile &f, const Rows &r, bool withText, const char *indent)
{
    const std::string in = indent;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        f.line(in + "{");
        f.line(in + "\t\"name\" : " + jsonString(cleanUtf8(r.text(i, 0), 4000)) + ",");
        f.line(in + "\t\"filename\" : " + jsonString(cleanUtf8(r.text(i, 1), 4000)) + ",");
        f.line(in + "\t\"text\" : " + jsonString(withText ? resultText(r.text(i, 2)) : std::string()));
        // A comma follows every record but the last: three rows end in "},", "}," and "}".
        f.line(in + (i + 1 < r.rows.size() ? "}," : "}"));
    }
}

bool searchReady(const char *what)
{
    // A database whose creation was put off is made now, before live() is asked; otherwise the
    // first search after start-up would be refused.
    startPending();
    if (live())
        return true;
    kiv_error("%s: the file database is off (send \"db.enable 1\" to kiv before start-up)", what);
    return false;
}

} // namespace
} // namespace kiv::pathcache

using namespace kiv::pathcache;

extern "C" {

// Works in place and returns the same pointer. The stripped text is never longer than the
// original, so it fits, and size() + 1 copies the terminator as well.
char *pathcache_stripwhitespace(char *text)
{
    if (!text)
        return text;
    std::string s = stripped(text);
    std::memmove(text, s.c_str(), s.size() + 1);
    return text;
}

// Reads a reference page, tutorial or vignette in three steps: the whole text goes to docs through
// pathcache_addcontent, the entries of the metadata list go to metadata, and a short description
// is stored last. Metadata is written by name and role with object id 0, so pathcache_finalize has
// to run before it belongs to an object.
void pathcache_harvest_xml(const char *filename, short path, t_atom_long objectid, const char *objectname,
                           symbol *kind)
{
    if (!live() || !filename || !kind)
        return;
    std::string file = nativeFile(filename, path);
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) {
        kiv_error("pathcache: could not open file %s", filename);
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    t_xmltree_document *doc = xmltree_document_new();
    if (!doc) {
        kiv_error("pathcache: could not create xmltree doc");
        return;
    }
    // From here on each return frees the document through this owner. root, tag and the other
    // nodes belong to the document and must not be used after it.
    std::unique_ptr<t_xmltree_document, void (*)(t_xmltree_document *)> owner(
        doc, [](t_xmltree_document *d) { object_free(d); });
    if (xmltree_document_parse(doc, text.data(), long(text.size()), filename) != 0) {
        kiv_error("pathcache: could not parse xml document %s", filename);
        return;
    }
    const XNode *root = &doc->node;
    const std::string k = kind->name;
    const char *tagName = k == "reffile" ? "ov9object" : k == "tutorial" ? "chapter" : "vignette";
    const XNode *tag = findFirst(root, tagName);
    // A page marked private is left out completely: no content, metadata or description. A page
    // without the expected element has no such attribute, reads as 0 and goes on.
    if (tag && std::atoi(attrOf(tag, "private").c_str()) != 0)
        return;
    std::string title = attrOf(tag, "name");
    if (!title.empty() && k == "reffile")
        title = title.substr(0, 255 - 10) + " Reference";
    if (title.empty())
        title = filename;
    const char *descName = k == "reffile" ? "digest" : k == "tutorial" ? "header" : "header1";
    std::string description;
    if (auto t = firstText(findFirst(root, descName)))
        description = stripped(t->substr(0, 511));
    std::string content;
    // The file's own size serves as the limit for the collected text. White space before the first
    // word can leave one space at the front, which is removed below.
    gatherText(root, content, text.size());
    if (!content.empty() && content.front() == ' ')
        content.erase(0, 1);
    if (!content.empty())
        pathcache_addcontent(title.c_str(), k.c_str(), objectid, content.c_str());

    // Starts as the object name that was passed in, but every metadata entry below replaces it. If
    // the page has a metadata list, its last entry decides which name receives the description.
    std::string described = objectname ? objectname : "";
    const XNode *ov = findFirst(root, "ov9object");
    std::string pageKind = attrOf(ov, "kind");
    if (pageKind.empty())
        pageKind = "object";
    if (ov) {
        if (const XNode *list = findFirst(ov, "metadatalist")) {
            for (const XNode *c = list->firstchild; c; c = c->nextsibling) {
                if (!isElement(c, "metadata"))
                    continue;
                // An entry without an "object" attribute belongs to the page's own object, so it
                // takes the name of the ov9object element.
                std::string name = attrOf(c, "object");
                if (name.empty())
                    name = attrOf(ov, "name");
                std::string cls = attrOf(c, "name");
                if (cls.empty())
                    cls = "bogus";
                // Placeholders stand in for a missing class or text, so an incomplete entry still
                // gets a row instead of being dropped.
                std::string data = "no value";
                if (auto t = firstText(c))
                    data = stripped(t->substr(0, 4095));
                replaceMetadata(name, roleIdOf(pageKind), cls, data);
                described = name;
            }
        }
    }
    if (description.empty())
        return;
    if (k == "reffile") {
        // A reference page yields two descriptions: the digest for the object, under the page's
        // kind, and a generated one for the page file, under the "reffile" role. For an object
        // "gain" the second one reads "gain reference".
        replaceDescription(described, roleIdOf(pageKind), description);
        int64_t refRole = roleIdOf("reffile");
        replaceDescription(filename, refRole, described + " reference");
    } else {
        replaceDescription(described, roleIdOf(k), description);
    }
}

// Reads a JSON file for its digest, its tags and the text of its boxes, then derives more tags
// from what walkBoxes found. The derived tags depend on the kind, so the "zun" kinds are tagged
// even when the file could not be read as a dictionary.
void pathcache_harvest_json(const char *filename, short path, t_atom_long objectid, const char *objectname,
                            symbol *kind)
{
    if (!live() || !filename || !kind)
        return;
    const std::string k = kind->name;
    const std::string name = objectname && *objectname ? objectname : filename;
    Flags f;
    t_ptr_size size = 0;
    t_dictionary *d = nullptr;
    // The size is needed below as the limit for the box text, so the file is read only if its size
    // is known. On failure d stays null, no content is stored and all flags stay false.
    if (path_getfilesize(filename, path, &size) == 0)
        dictionary_read(filename, path, &d);
    if (d) {
        std::string buf;
        t_object *po = nullptr;
        if (dictionary_getdictionary(d, S("patcher"), &po) == 0 && po) {
            auto *patcher = reinterpret_cast<t_dictionary *>(po);
            // Digest and tags are stored under the "patcher" role, whatever kind was passed in;
            // the kind is used for the content row and the derived tags.
            int64_t patcherRole = roleIdOf("patcher");
            symbol *digest = nullptr;
            if (dictionary_getsym(patcher, S("digest"), &digest) == 0 && digest) {
                sql("DELETE FROM metadata WHERE class = 'description' AND data = ? AND object_name = ? AND "
                    "object_role_id_ext = ?",
                    {std::string_view(digest->name), name, patcherRole});
                sql("INSERT INTO metadata ('object_id_ext', 'object_name', 'object_role_id_ext', 'class', 'data') "
                    "VALUES (0, ?, ?, 'description', ?)",
                    {name, patcherRole, std::string_view(digest->name)});
            }
            symbol *tags = nullptr;
            if (dictionary_getsym(patcher, S("tags"), &tags) == 0 && tags) {
                long ac = 0;
                t_atom *av = nullptr;
                // atom_setparse splits the tag text into atoms and allocates the array, which is
                // why it is freed after the loop. Each atom becomes a tag row of its own.
                if (atom_setparse(&ac, &av, tags->name) == 0 && av) {
                    for (long i = 0; i < ac; ++i) {
                        char one[4096] = "";
                        long len = sizeof one;
                        char *p = one;
                        atom_gettext(1, av + i, &len, &p, 0x2);
                        replaceMetadata(name, patcherRole, "tag", one);
                    }
                    sysmem_freeptr(av);
                }
            }
            walkBoxes(patcher, buf, size_t(size), f, true);
        }
        // Runs even when no "patcher" was found; the content is then empty, but the document still
        // gets its row.
        pathcache_addcontent(name.c_str(), k.c_str(), objectid, buf.c_str());
        object_free(d);
    }
    std::vector<std::string> tags;
    if (k == "patcher") {
        // At most one of these three is given, in this order: a file with fftin~ and an inlet at
        // the top level is tagged "pfft" only.
        if (f.pfft || f.poly || f.abstraction)
            tags.push_back(f.pfft ? "pfft" : f.poly ? "poly" : "abstraction");
        if (f.midi)
            tags.push_back("midi");
        if (f.ravlix)
            tags.push_back("ravlix");
        // The first two already imply signal processing, so "hux" is added only for files that
        // carry neither of them.
        if (f.hux && !f.pfft && !f.poly)
            tags.push_back("hux");
    } else if (k == "zundsp" || k == "zunrvx") {
        tags.push_back("zun");
        tags.push_back(k == "zundsp" ? "dsp" : "ravlix");
    }
    for (auto &t : tags) {
        t_atom av[4];
        atom_setsym(av, gensym(name.c_str()));
        atom_setsym(av + 1, kind);
        atom_setsym(av + 2, S("tag"));
        atom_setsym(av + 3, gensym(t.c_str()));
        // The null symbol marks an internal call: while the database is live, the record is then
        // pushed at once, even before the database is ready.
        pathcache_addmetadata(nullptr, nullptr, 4, av);
    }
}

// Keeps one document per title, type and object id: the row is looked up first, then its content
// is updated or a new row inserted. A null text is stored as an empty one.
void pathcache_addcontent(const char *title, const char *type, t_atom_long objectid, const char *text)
{
    if (!live() || !title || !type)
        return;
    Rows r;
    sql("SELECT DISTINCT doc_id FROM docs WHERE doc_title = ? AND doc_type = ? AND object_id_ext = ?",
        {std::string_view(title), std::string_view(type), int64_t(objectid)}, &r);
    if (!r.empty())
        sql("UPDATE docs SET doc_content = ? WHERE doc_title = ? AND doc_type = ? AND object_id_ext = ?",
            {std::string_view(text ? text : ""), std::string_view(title), std::string_view(type), int64_t(objectid)});
    else
        sql("INSERT INTO docs (doc_title, doc_type, doc_content, object_id_ext) VALUES (?, ?, ?, ?)",
            {std::string_view(title), std::string_view(type), std::string_view(text ? text : ""), int64_t(objectid)});
}

// ---- metadata ----

static void metadataPush(const MetaRecord &m)
{
    // A role given by name is looked up only now, because the record may have been queued before
    // the role was known. An unknown role gives 0 and the record is not stored.
    int64_t role = m.rolename ? roleIdOf(*m.rolename) : m.roleid;
    if (!role || !live())
        return;
    transactionStart();
    Rows bound;
    // If an object of this name and role already has this value, nothing is written, so pushing
    // the same record again is harmless.
    sql("SELECT DISTINCT metadata_id, object_id_ext FROM metadata WHERE class = ? AND data = ? AND object_id_ext IN "
        "(SELECT object_id FROM objects WHERE name = ? AND role_id_ext = ?)",
        {m.cls, m.data, m.name, role}, &bound);
    if (bound.empty()) {
        Rows objs;
        // Rows made here carry the object id from the start and need no binding at finalisation.
        // Without an object of that name and role nothing is stored, so an early record has to
        // wait in the queue until the objects exist.
        sql("SELECT object_id FROM objects WHERE name = ? AND role_id_ext = ?", {m.name, role}, &objs);
        for (size_t i = 0; i < objs.rows.size(); ++i) {
            int64_t id = objs.integer(i, 0);
            sql("DELETE FROM metadata WHERE class = ? AND data = ? AND object_name = ? AND object_role_id_ext = ?",
                {m.cls, m.data, m.name, role});
            sql("INSERT INTO metadata ('object_id_ext', 'class', 'data', 'object_name', 'object_role_id_ext') "
                "VALUES (?, ?, ?, ?, ?)",
                {id, m.cls, m.data, m.name, role});
            // The tags and description in the objects table are copies of metadata and must be
            // refreshed after each insert.
            pathcache_update_metadata_summary(nullptr, id);
        }
    }
    transactionEnd();
}

// Takes name, role, class and data, the role being either a number or a name. The record is stored
// at once or queued, depending on the state of the database and on who calls.
void pathcache_addmetadata(object *x, symbol *s, long argc, t_atom *argv)
{
    if (argc != 4 || !argv) {
        kiv_error("wrong number of args for addmetadata");
        return;
    }
    MetaRecord m;
    symbol *n = atom_getsym(argv);
    m.name = n ? n->name : "";
    if (atom_gettype(argv + 1) == A_LONG || atom_gettype(argv + 1) == A_FLOAT)
        m.roleid = atom_getlong(argv + 1);
    else
        m.rolename = atom_getsym(argv + 1)->name;
    m.cls = atom_getsym(argv + 2)->name;
    m.data = atom_getsym(argv + 3)->name;
    State &st = state();
    // Without a live database every record is queued. Before the database is ready, only messages,
    // which carry their symbol in s, are queued; internal calls pass null and go straight on, so
    // harvesting can store its tags during the build.
    if (!live() || (!st.ready.load() && s)) {
        std::lock_guard<std::mutex> g(st.lock);
        st.metaQueue.push_back(m);
        return;
    }
    metadataPush(m);
}

void pathcache_addobjectmetadata(object *x, symbol *s, long argc, t_atom *argv)
{
    if (argc != 3 || !argv) {
        kiv_error("wrong number of args for addobjectmetadata");
        return;
    }
    // Turns name, class and data into the four-atom form by putting the role "object" second:
    // "gain tag audio" becomes "gain object tag audio".
    t_atom av[4];
    av[0] = argv[0];
    atom_setsym(av + 1, S("object"));
    av[2] = argv[1];
    av[3] = argv[2];
    pathcache_addmetadata(x, s, 4, av);
}

void pathcache_metadata_dequeue(void)
{
    std::vector<MetaRecord> copy;
    {
        std::lock_guard<std::mutex> g(state().lock);
        // The queue is copied so that no statement runs under the lock. The same lock covers the
        // role map that metadataPush consults, and a std::mutex cannot be locked twice by one
        // thread. The records stay in the queue; pushing them again adds nothing where the value
        // is already bound.
        copy = state().metaQueue;
    }
    for (auto &m : copy)
        if (m.marker == PATHCACHE_METADATA_MARKER)
            metadataPush(m);
}

// Rebuilds the tags and description columns of one object from its metadata rows. Without tag rows
// the tags column is emptied, while without a description row the present description is kept.
static void summarise(int64_t id)
{
    Rows tags;
    sql("SELECT DISTINCT data FROM metadata WHERE class = 'tag' AND object_id_ext = ?", {id}, &tags);
    std::string joined;
    // Each tag is added with ", " behind it and the last separator is cut off below: "a, b, "
    // becomes "a, b". The loop stops at 4,095 bytes, and the cut falls on a character boundary.
    for (size_t i = 0; i < tags.rows.size() && joined.size() < 4095; ++i)
        joined += tags.text(i, 0) + ", ";
    if (joined.size() > 4095)
        joined = cleanUtf8(joined, 4095);
    if (joined.size() >= 2 && joined.compare(joined.size() - 2, 2, ", ") == 0)
        joined.resize(joined.size() - 2);
    sql("UPDATE objects SET tags = ? WHERE object_id = ?", {joined, id});
    Rows desc;
    sql("SELECT DISTINCT data FROM metadata WHERE class = 'description' AND object_id_ext = ?", {id}, &desc);
    if (!desc.empty())
        sql("UPDATE objects SET description = ? WHERE object_id = ?", {desc.text(0, 0), id});
}

void pathcache_update_metadata_summary(object *, t_atom_long objectid)
{
    if (live())
        summarise(objectid);
}

// ---- virtual objects ----

void pathcache_addvirtual(object *, symbol *, long argc, t_atom *argv)
{
    if (argc < 2 || !argv)
        return;
    Virtual v;
    v.kind = atom_getsym(argv)->name;
    v.name = atom_getsym(argv + 1)->name;
    if (argc > 2 && atom_gettype(argv + 2) == A_SYM)
        v.file = atom_getsym(argv + 2)->name;
    // Only queues the object; the row is made by pathcache_object_addvirtual_qfn. The queue
    // element is set only once finalisation has marked the database as launched, so earlier
    // entries simply wait in the queue.
    State &s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.virtuals.push_back(std::move(v));
    }
    if (s.launched.load() && s.bindQ)
        qelem_set(s.bindQ);
}

void pathcache_object_addinternal(object *x, symbol *s, long argc, t_atom *argv)
{
    if (!kiv_getenabledatabase() || argc < 1 || !argv)
        return;
    // Makes sure the database has been set up before the name is queued as a virtual object of
    // kind "internal".
    pathcache_init();
    t_atom av[2];
    atom_setsym(av, S("internal"));
    av[1] = argv[0];
    pathcache_addvirtual(x, s, 2, av);
}

// The row of the running executable (the application's own file).
static int64_t appFileId()
{
    char exe[MAX_PATH_CHARS] = "";
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return 0;
    exe[n] = 0;
    short folder = 0;
    char name[MAX_FILENAME_CHARS] = "", full[MAX_PATH_CHARS] = "";
    // An empty name yields the path of the folder itself, the form compared with paths.fullpath. A
    // result of 0 means that no row was found for the executable.
    if (path_frompathname(exe, &folder, name) != 0 || !folder || path_topathname(folder, "", full) != 0)
        return 0;
    Rows r;
    sql("SELECT file_id FROM files JOIN paths ON files.path_id_ext = paths.path_id WHERE files.filename = ? AND "
        "paths.fullpath = ?",
        {std::string_view(name), std::string_view(full)}, &r);
    return r.empty() ? 0 : r.integer(0, 0);
}

static int64_t fileIdNamed(const std::string &name)
{
    Rows r;
    sql("SELECT file_id FROM files WHERE filename = ?", {name}, &r);
    return r.empty() ? 0 : r.integer(0, 0);
}

// Drains the queue of virtual objects and gives each one a row in objects, tied to the file it
// comes from.
void pathcache_object_addvirtual_qfn(void)
{
    State &s = state();
    if (!live())
        return;
    int64_t app = appFileId();
    size_t count;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // The count is taken once, so objects queued while this loop runs are left for a later
        // call. Each entry is removed under the lock, but its statements run without it, so other
        // threads can go on adding.
        count = s.virtuals.size();
    }
    for (size_t i = 0; i < count; ++i) {
        Virtual v;
        {
            std::lock_guard<std::mutex> g(s.lock);
            if (s.virtuals.empty())
                break;
            v = std::move(s.virtuals.front());
            s.virtuals.pop_front();
        }
        if (v.name.empty())
            continue;
        int64_t file = 0, flags = 0;
        if (v.kind == "internal") {
            file = app;
            flags = 2;
        } else if (v.kind == "alias" || v.kind == "external") {
            // Looks for the file under its name plus ".kvo"; a file given as "gain" is searched as
            // "gain.kvo". If there is no such row, the object is tied to the application's file,
            // looked up again because its row may have been added since.
            file = fileIdNamed((v.file ? *v.file : std::string()) + ".kvo");
            if (!file)
                file = app = appFileId();
            flags = v.kind == "alias" ? 4 : 2;
        } else {
            continue;
        }
        Rows r;
        // LIKE makes this check ignore the case of ASCII letters by SQLite's default, so "Gain" is
        // not added beside "gain" in the same file. likeLiteral keeps "%" and "_" in a name from
        // acting as wildcards.
        sql("SELECT DISTINCT object_id FROM objects WHERE file_id_ext = ? AND name LIKE ? ESCAPE '#' AND "
            "role_id_ext = 3",
            {file, likeLiteral(v.name)}, &r);
        if (r.empty())
            sql("INSERT INTO objects (file_id_ext, name, role_id_ext, flags, tags, typed_usage_count) VALUES "
                "(?, ?, 3, ?, '', 0)",
                {file, v.name, flags});
    }
}

// Closes an update. The order matters: metadata is bound to objects first, then the summaries are
// rebuilt from it, then queued records are pushed and written out, and only then is the database
// declared ready and the update settled.
void pathcache_finalize(void)
{
    State &s = state();
    if (!live())
        return;
    Rows unbound;
    sql("SELECT metadata_id, object_name, object_role_id_ext FROM metadata WHERE object_id_ext = 0", {}, &unbound);
    if (!unbound.empty()) {
        for (size_t i = 0; i < unbound.rows.size(); ++i) {
            Rows o;
            // A row that finds no object keeps id 0 and is tried again at the next finalisation.
            // If several objects match, the first one returned gets the row.
            sql("SELECT DISTINCT object_id FROM objects WHERE role_id_ext = ? AND name LIKE ? ESCAPE '#'",
                {unbound.integer(i, 2), likeLiteral(unbound.text(i, 1))}, &o);
            if (!o.empty())
                sql("UPDATE metadata SET object_id_ext = ? WHERE metadata_id = ?",
                    {o.integer(0, 0), unbound.integer(i, 0)});
        }
        Rows ids;
        sql("SELECT DISTINCT object_id_ext FROM metadata", {}, &ids);
        for (size_t i = 0; i < ids.rows.size(); ++i) {
            // Summarising can take long, so it gives way when the database is being freed. The
            // return skips everything below, and ready is not set.
            if (s.freeing.load())
                return;
            summarise(ids.integer(i, 0));
        }
    }
    pathcache_metadata_dequeue();
    flush();
    // From here on messages that add metadata are stored directly instead of being queued, so this
    // must follow the dequeue above.
    s.ready = true;
    settleUpdate();
    if (object *db = s.db.load())
        object_attr_setlong(db, S("changenotification"), 1);
    // Runs once per process. The browser is opened only if the preference asks for it and it has
    // not been opened already.
    if (!s.firstLaunchDone) {
        s.firstLaunchDone = true;
        if (!s.browserOpened && preferences_getlong("filebrowseratstartup") && s.browserQ)
            qelem_set(s.browserQ);
    }
    s.initialBuild = false;
    s.launched = true;
    // The value 1 is only a mark that others can test for non-null; it is not an object and must
    // not be dereferenced.
    S("###KIV_DB_READY###")->thing = reinterpret_cast<t_object *>(1);
}

// ---- searches and exports ----

void pathcache_db_search(object *, symbol *, long argc, t_atom *argv)
{
    if (argc != 3 || !argv)
        return;
    if (!searchReady("db.search"))
        return;
    const std::string kind = atom_getsym(argv + 1)->name;
    const std::string text = atom_getsym(argv + 2)->name;
    const bool help = kind == "helpfile";
    // Help files are found by their content, but the content is not selected, so DISTINCT works on
    // name and file name alone. Only files with validity 1 are returned, which leaves out
    // unconfirmed and missing ones.
    std::string q = std::string("SELECT DISTINCT name, filename") + (help ? "" : ", doc_content") +
                    " FROM docs JOIN objects ON docs.object_id_ext = objects.object_id "
                    "JOIN files ON objects.file_id_ext = files.file_id "
                    "WHERE doc_content LIKE ? ESCAPE '#' AND role_id_ext IN "
                    "(SELECT role_id FROM roles WHERE rolename = ?) AND validity = 1";
    Rows r;
    if (sql(q, {"%" + likeLiteral(text) + "%", kind}, &r) != 0) {
        kiv::posting::cpostError("error with db.search query\n");
        return;
    }
    // The file is created only after the query has succeeded, so a failed search does not touch an
    // existing result file.
    ResultFile f;
    if (!f.open(atom_getsym(argv)->name))
        return;
    f.line("{");
    f.line("\t\"results\" : [");
    writeRecords(f, r, !help, "\t\t");
    f.line("\t]");
    f.line("}");
    f.close();
}

void pathcache_db_simpledocsearch(object *, symbol *, long argc, t_atom *argv)
{
    if (argc != 2 || !argv)
        return;
    if (!searchReady("db.simpledocsearch"))
        return;
    ResultFile f;
    if (!f.open(atom_getsym(argv)->name))
        return;
    std::string text = atom_getsym(argv + 1)->name;
    if (text.size() > 4095)
        text = cleanUtf8(text, 4095);
    // One quote is removed from each end, each tested by itself, so "\"gain" and "\"gain\"" both
    // search for gain. The second test checks for empty again, since a lone quote is already gone
    // by then.
    if (!text.empty() && (text.front() == '"' || text.front() == '\''))
        text.erase(0, 1);
    if (!text.empty() && (text.back() == '"' || text.back() == '\''))
        text.pop_back();
    const std::string pattern = "%" + likeLiteral(text) + "%";
    f.line("{");
    f.line("\t\"results\" : {");
    bool first = true;
    for (const char *kind : {"reffile", "tutorial", "vignette", "helpfile"}) {
        const bool help = std::strcmp(kind, "helpfile") == 0;
        // ?1 appears twice but is bound once, so the same pattern is matched against content and
        // title.
        std::string q = std::string("SELECT DISTINCT name, filename") + (help ? "" : ", doc_content") +
                        " FROM docs JOIN objects ON docs.object_id_ext = objects.object_id "
                        "JOIN files ON objects.file_id_ext = files.file_id "
                        "WHERE ((doc_content LIKE ?1 ESCAPE '#') OR (doc_title LIKE ?1 ESCAPE '#')) AND role_id_ext IN "
                        "(SELECT role_id FROM roles WHERE rolename = ?2) AND validity = 1";
        Rows r;
        if (sql(q, {pattern, std::string_view(kind)}, &r) != 0) {
            kiv::posting::cpostError("error with db.search query\n");
            // A failed query ends the loop, not the function, so the closing brackets are still
            // written and the file is closed.
            break;
        }
        if (r.empty())
            continue;
        // The comma goes in front of every section but the first one written. Kinds without
        // results are skipped before this point, so they leave no stray comma.
        if (!first)
            f.line(",");
        first = false;
        f.line(std::string("\t\t\"") + kind + "\" : [");
        writeRecords(f, r, !help, "\t\t");
        f.line("\t\t]");
    }
    f.line("\t}\n}");
    f.close();
}

static std::string defaultMetadataFile()
{
    short prefs = 0;
    char pot[MAX_PATH_CHARS] = "";
    if (preferences_path("", 1, &prefs) != 0 || path_topotentialname(prefs, "exported-metadata.json", pot, 0) != 0)
        return std::string();
    return pot;
}

void pathcache_exportmetadata(object *, symbol *, long argc, t_atom *argv)
{
    object *db = state().db.load();
    if (!db || state().freeing.load())
        return;
    std::string file = argc > 0 && argv && atom_gettype(argv) == A_SYM ? atom_getsym(argv)->name : defaultMetadataFile();
    Rows rows;
    if (sql("SELECT * FROM metadata", {}, &rows) != 0)
        return;
    // No rows still exports the columns.
    t_object *result = kiv::sqlitedb::makeResult(std::move(rows));
    // The result object now holds the rows and writes them itself; its "export" method returns an
    // integer carried in a pointer, with 0 for success.
    if (result) {
        if (reinterpret_cast<t_ptr_int>(object_method(result, S("export"), gensym(file.c_str()))) != 0)
            kiv_error("db.exportmetadata: cannot write %s", file.c_str());
        object_free(result);
    }
}

void pathcache_importmetadata(object *, symbol *, long argc, t_atom *argv)
{
    // The result object is created by class name below, so its class must be registered first,
    // even if no database has been opened.
    sqlite_initclasses();
    std::string file = argc > 0 && argv && atom_gettype(argv) == A_SYM ? atom_getsym(argv)->name : defaultMetadataFile();
    auto *result = static_cast<t_object *>(object_new(CLASS_NOBOX, S("sqlite_result")));
    if (!result)
        return;
    if (reinterpret_cast<t_ptr_int>(object_method(result, S("import"), gensym(file.c_str()))) != 0) {
        kiv_error("db.importmetadata: cannot read %s", file.c_str());
        object_free(result);
        return;
    }
    long fields = db_result_numfields(result);
    // Columns are found by name, so their order in the file does not matter. All four are
    // required; if one is missing, nothing is imported. The other columns are ignored, and rows
    // are bound anew by name and role.
    long cls = -1, data = -1, name = -1, role = -1;
    for (long i = 0; i < fields; ++i) {
        const char *n = db_result_fieldname(result, i);
        if (!n)
            continue;
        if (!std::strcmp(n, "class"))
            cls = i;
        else if (!std::strcmp(n, "data"))
            data = i;
        else if (!std::strcmp(n, "object_name"))
            name = i;
        else if (!std::strcmp(n, "object_role_id_ext"))
            role = i;
    }
    if (cls >= 0 && data >= 0 && name >= 0 && role >= 0) {
        transactionStart();
        while (char **rec = db_result_nextrecord(result)) {
            t_atom av[4];
            atom_setsym(av, gensym(rec[name] ? rec[name] : ""));
            // The role travels as a number, so pathcache_addmetadata takes it as an id. A missing
            // value becomes 0, which metadataPush drops.
            atom_setlong(av + 1, rec[role] ? std::strtoll(rec[role], nullptr, 10) : 0);
            atom_setsym(av + 2, gensym(rec[cls] ? rec[cls] : ""));
            atom_setsym(av + 3, gensym(rec[data] ? rec[data] : ""));
            pathcache_addmetadata(nullptr, nullptr, 4, av);
        }
        transactionEnd();
    }
    object_free(result);
}

void pathcache_dump(object *, symbol *, long argc, t_atom *argv)
{
    if (!live())
        return;
    short path = 0;
    char name[MAX_FILENAME_CHARS] = "";
    short err = 0;
    if (argc > 0 && argv) {
        // A given argument must be a symbol with the path; any other type counts as an error.
        // Without arguments the user is asked for a file, and leaving without a name ends in the
        // same message.
        err = atom_gettype(argv) == A_SYM ? path_frompotentialpathname(atom_getsym(argv)->name, &path, name) : -1;
    } else {
        t_fourcc json = KIV_FOURCC('J', 'S', 'O', 'N'), chosen = 0;
        err = saveasdialog_extended(name, &path, &chosen, &json, 1);
    }
    if (err || !name[0]) {
        kiv_error("kiv cannot create file for database dump");
        return;
    }
    for (const char *table : {"environment", "files", "metadata", "objects", "paths", "roles", "types"}) {
        Rows rows;
        // A table name cannot be bound as a value, so it is joined into the text; it comes only
        // from the fixed list above. A table that fails is skipped and the others are still
        // written.
        if (sql(std::string("SELECT * FROM ") + table, {}, &rows) != 0)
            continue;
        // An empty table still gets its file, with its columns.
        t_object *result = kiv::sqlitedb::makeResult(std::move(rows));
        if (!result)
            continue;
        char pot[MAX_PATH_CHARS] = "";
        // Each table gets a file of its own: with the name "dump", the files table goes to
        // "dump.files.kivdbtable".
        std::string file = std::string(name) + "." + table + ".kivdbtable";
        if (path_topotentialname(path, file.c_str(), pot, 0) == 0)
            object_method(result, S("export"), gensym(pot));
        object_free(result);
    }
}

void pathcache_db_log(object *, symbol *, long argc, t_atom *argv)
{
    long level = argc > 0 && argv ? long(atom_getlong(argv)) : 1;
    // The level is kept in the shared state even when there is no database object to set it on.
    // Without an argument it is 1.
    state().log = level;
    if (object *db = state().db.load())
        object_attr_setlong(db, S("log"), level);
}

void pathcache_object_typed(object *, symbol *name)
{
    if (!live() || !name)
        return;
    sql("UPDATE objects SET typed_usage_count = typed_usage_count + 1 WHERE name = ? AND "
        "(role_id_ext = 3 OR role_id_ext = ?)",
        {std::string_view(name->name), roleIdOf("patcher")});
}

// Removes all files with validity below 1, along with their objects and metadata. That covers
// missing files (-1) and also those not yet confirmed (0).
void pathcache_flushorphans(void)
{
    if (!live())
        return;
    transactionStart();
    // Metadata goes first, then objects, then files, because each delete finds its rows through
    // the table that is emptied after it. In the reverse order the inner selects would find
    // nothing and leave rows behind.
    sql("DELETE FROM metadata WHERE object_id_ext IN (SELECT object_id FROM objects WHERE file_id_ext IN "
        "(SELECT file_id FROM files WHERE validity < 1))");
    sql("DELETE FROM objects WHERE file_id_ext IN (SELECT file_id FROM files WHERE validity < 1)");
    sql("DELETE FROM files WHERE validity < 1");
    transactionEnd();
}

// ---- the kiv object's messages ----

static void m_reset(object *) { pathcache_reset(); }
static void m_flushorphans(object *) { pathcache_flushorphans(); }
static void m_updatemetadata(object *x, t_atom_long id) { pathcache_update_metadata_summary(x, id); }

void pathcache_addmethods(void *kivclass)
{
    auto *c = static_cast<t_class *>(kivclass);
    if (!c)
        return;
    // Converts through void (*)() first, the generic function type that GCC accepts in such casts
    // without a warning. The argument types in each registration must match the handler's real
    // signature, as the cast hides any mismatch.
    auto M = [](auto f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); };
    class_addmethod(c, M(m_reset), "db.reset", 0);
    class_addmethod(c, M(m_flushorphans), "db.flushorphans", 0);
    class_addmethod(c, M(pathcache_db_filter), "db.filter", A_GIMME, 0);
    class_addmethod(c, M(pathcache_object_addinternal), "db.object_addinternal", A_GIMME, 0);
    class_addmethod(c, M(pathcache_addvirtual), "db.addvirtual", A_GIMME, 0);
    class_addmethod(c, M(pathcache_object_typed), "db.object_typed", A_SYM, 0);
    class_addmethod(c, M(pathcache_addobjectmetadata), "db.addobjectmetadata", A_GIMME, 0);
    class_addmethod(c, M(pathcache_addmetadata), "db.addmetadata", A_GIMME, 0);
    class_addmethod(c, M(m_updatemetadata), "db.updatemetadata", A_LONG, 0);
    class_addmethod(c, M(pathcache_exportmetadata), "db.exportmetadata", A_GIMME, 0);
    class_addmethod(c, M(pathcache_importmetadata), "db.importmetadata", A_GIMME, 0);
    class_addmethod(c, M(pathcache_db_log), "db.log", A_GIMME, 0);
    class_addmethod(c, M(pathcache_dump), "db.dump", A_GIMME, 0);
    class_addmethod(c, M(pathcache_db_search), "db.search", A_GIMME, 0);
    class_addmethod(c, M(pathcache_db_simpledocsearch), "db.simpledocsearch", A_GIMME, 0);
}

} // extern "C"
