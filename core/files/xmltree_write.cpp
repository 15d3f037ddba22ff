// XML tree: node values, character data, writing in the plain and the
// reference-page styles, printing and text collection.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/files/xmltree_internal.h"
#include "kiv/atom.h"
#include "kiv/charset.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/tokenizer.h"

namespace kiv::xmltree {

// The result belongs to the caller, who frees it with sysmem_freeptr. When the allocation fails
// the result is null and *length is left as it was. Zero bytes inside s are copied and counted
// too, so *length can exceed what strlen finds.
char *newText(const std::string &s, long *length)
{
    auto *p = static_cast<char *>(sysmem_newptr(t_ptr_size(s.size() + 1)));
    if (!p)
        return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    if (length)
        *length = long(s.size());
    return p;
}

} // namespace kiv::xmltree

namespace {

using kiv::xmltree::newText;

// xmltree_atoms_totext takes no size, so this is what its callers' buffers must hold, the closing
// zero included.
constexpr long kTotextBuffer = 8192;
constexpr t_fourcc kText = KIV_FOURCC('T', 'E', 'X', 'T');

// Nodes are told apart by the name of their class; a null node matches no type.
bool isDocument(const t_xmltree_node *x) { return x && std::strcmp(x->type->name, "document") == 0; }
bool isType(const t_xmltree_node *x, const char *type) { return x && std::strcmp(x->type->name, type) == 0; }

bool isSkipWs(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
// Unlike isSkipWs this also takes \v and \f, so those two are cut at the end of a line but kept at
// its start.
bool isTrailWs(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Each atom written here ends in one space as its separator. The comma case and atomsText rely on
// that when they take the last character off again.
void appendAtom(const t_atom &a, std::string &out)
{
    char buf[512];
    switch (a.a_type) {
    case A_LONG:
        std::snprintf(buf, sizeof buf, "%lld ", (long long)a.a_w.w_long);
        out += buf;
        break;
    case A_FLOAT: {
        std::string f(64, '\0');
        // snprintf returns the length it needed, so a large number that overflows the 64 bytes is
        // formatted a second time in a string grown to fit.
        int n = std::snprintf(f.data(), f.size(), "%f", double(a.a_w.w_float));
        if (n >= int(f.size())) {
            f.resize(size_t(n) + 1);
            n = std::snprintf(f.data(), f.size(), "%f", double(a.a_w.w_float));
        }
        f.resize(size_t(n));
        // Only zeros after a decimal point go: 0.5 is formatted as "0.500000" and ends as "0.5",
        // while 2.0 ends as "2." and so still differs from the integer 2. Text without a point,
        // such as "inf", is left alone.
        if (f.find('.') != std::string::npos)
            while (!f.empty() && f.back() == '0')
                f.pop_back();
        out += f;
        out += ' ';
        break;
    }
    case A_SYM:
        if (a.a_w.w_sym)
            out += a.a_w.w_sym->name, out += ' ';
        break;
    case A_OBJ: {
        auto *o = static_cast<t_object *>(a.a_w.w_obj);
        // The class name can only be asked of a live object, so the magic number is checked first;
        // anything else is written as the word "pointer".
        if (o && o->o_magic == OB_MAGIC)
            out += object_classname(o)->name, out += ' ';
        else
            out += "pointer ";
        break;
    }
    case A_COMMA:
        // The comma sits directly on the atom before it: "a " becomes "a, ". A leading comma has
        // no separator to remove.
        if (!out.empty())
            out.pop_back();
        out += ", ";
        break;
    case A_DOLLAR:
        std::snprintf(buf, sizeof buf, "$%lld ", (long long)a.a_w.w_long);
        out += buf;
        break;
    case A_DOLLSYM:
        out += '$';
        if (a.a_w.w_sym)
            out += a.a_w.w_sym->name;
        out += ' ';
        break;
    default:
        break;
    }
}

std::string atomsText(long ac, const t_atom *av)
{
    std::string out;
    for (long i = 0; av && i < ac; i++)
        appendAtom(av[i], out);
    // Drops the separator behind the last atom, so the atoms 1, 2.5 and foo give "1 2.5 foo".
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Gives the value as text whichever way it is stored; a node without a value gives an empty
// string, so an attribute without one is written as name="".
std::string valueText(t_xmltree_node *x)
{
    if (x->valuekind == XMLTREE_VALUE_TEXT && x->v_text)
        return x->v_text;
    if (x->valuekind == XMLTREE_VALUE_ATOMS)
        return atomsText(long(x->v_count), x->v_atoms);
    return {};
}

// The counterpart of valueText: stored atoms are copied, stored text is parsed anew on each call.
// Object atoms are copied as bare pointers that the node still owns, so they are good only until
// its value is cleared.
std::vector<t_atom> valueAtoms(t_xmltree_node *x)
{
    std::vector<t_atom> atoms;
    if (x->valuekind == XMLTREE_VALUE_ATOMS && x->v_atoms) {
        atoms.assign(x->v_atoms, x->v_atoms + x->v_count);
    } else if (x->valuekind == XMLTREE_VALUE_TEXT && x->v_text) {
        atoms.resize(XMLTREE_MAX_ATOMS);
        // n goes in as the room in the vector and comes back as the number of atoms read. It is 0
        // when parsing could not start, so the result of the call need not be checked.
        long n = XMLTREE_MAX_ATOMS;
        xmltree_text_toatoms(x->v_text, &n, atoms.data());
        atoms.resize(size_t(n));
    }
    return atoms;
}

// The new copy is made before the old data is freed, so a failed allocation leaves the node
// unchanged. data and length must change together, since dataOf trusts length.
void setData(t_xmltree_charnode *x, const std::string &s)
{
    char *p = newText(s);
    if (!p)
        return;
    sysmem_freeptr(x->data);
    x->data = p;
    x->length = t_int64(s.size());
}

std::string dataOf(const t_xmltree_charnode *x)
{
    return x->data ? std::string(x->data, size_t(x->length)) : std::string();
}

// Keeps byte offsets within 0..length, which std::string's insert and erase need in order not to
// throw. With length 5, -3 becomes 0 and 9 becomes 5.
long clampOffset(long offset, long length) { return offset < 0 ? 0 : (offset > length ? length : offset); }

// ---- the encoder ----

// The highest code point an encoding of the header holds.
unsigned highestCodePoint(t_symbol *encoding)
{
    if (encoding && std::strcmp(encoding->name, "iso-8859-1") == 0)
        return 0xFF;
    if (encoding && std::strcmp(encoding->name, "us-ascii") == 0)
        return 0x7F;
    // A null encoding also lands here, so nothing is out of range for it.
    return 0x10FFFF;
}

// Characters above the encoding's range become numeric character
// references, so that the conversion cannot fail; bytes that are not UTF-8
// and control characters XML cannot hold become U+FFFD, so that the file
// reads back.
std::string referenceMissing(const std::string &text, unsigned highest)
{
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        // The lead byte gives the length of the sequence; 0 marks bytes that cannot start one,
        // such as continuation bytes, 0xC0, 0xC1 and those above 0xF4.
        size_t len = s[i] < 0x80 ? 1 : s[i] >= 0xC2 && s[i] <= 0xDF ? 2 : s[i] >= 0xE0 && s[i] <= 0xEF ? 3
                                 : s[i] >= 0xF0 && s[i] <= 0xF4 ? 4 : 0;
        // The length test comes before the check of the bytes, so a sequence cut off at the end of
        // the text is never read past its end.
        const bool valid = len > 0 && i + len <= n && charset_isvalidutf8(text.data() + i, long(len), nullptr);
        unsigned cp = 0xFFFD;
        if (valid)
            cp = len == 1 ? s[i] : len == 2 ? ((s[i] & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)
                 : len == 3 ? ((s[i] & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)
                            : ((s[i] & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                                  (s[i + 3] & 0x3Fu);
        else
            len = 1;
        const bool control = cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r';
        if (valid && !control && cp <= highest) {
            out.append(text, i, len);
        } else {
            if (control)
                cp = 0xFFFD;
            // The longest reference, "&#1114111;", takes 11 bytes with its zero.
            char ref[16];
            std::snprintf(ref, sizeof ref, "&#%u;", cp);
            out += ref;
        }
        i += len;
    }
    return out;
}

// UTF-8 in the converter's encoding; the text made safe as above without a
// converter (or should the conversion fail all the same).
std::string encode(t_charset_converter *conv, t_symbol *encoding, const std::string &text)
{
    if (text.empty())
        return text;
    const std::string safe = referenceMissing(text, highestCodePoint(encoding));
    if (!conv)
        return safe;
    char *out = nullptr;
    long outlen = 0;
    if (charset_converter_convert(conv, safe.data(), long(safe.size()), &out, &outlen) != 0)
        return safe;
    // The converter's buffer has to be copied before it is freed; it is not assumed to end in a
    // zero, so outlen gives its size.
    std::string result(out, size_t(outlen));
    sysmem_freeptr(out);
    return result;
}

// ---- the writer ----

struct Writer {
    long groups; // 0 plain; 1 | 2 the reference page's inline groups
    std::string out;

    bool refpage() const { return groups != 0; }
    void indent(long d) { out.append(size_t(d > 0 ? d : 0), '\t'); }

    // Going byte by byte is enough for UTF-8, because the four replaced characters are ASCII and
    // never occur inside a longer sequence.
    void converted(const char *p, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            if (const char *e = kiv::xmltree::entityFor(p[i]))
                out += e;
            else
                out += p[i];
        }
    }

    // An attribute value also keeps its tabs and line breaks as references:
    // a reader turns them into spaces when they stand as they are.
    void attributeValue(const std::string &v)
    {
        for (char c : v) {
            if (c == '\t')
                out += "&#9;";
            else if (c == '\n')
                out += "&#10;";
            else if (c == '\r')
                out += "&#13;";
            else
                converted(&c, 1);
        }
    }

    // CDATA cannot hold "]]>" and a comment cannot hold "--" or end in "-":
    // either would leave a file that no longer reads.
    void cdataData(const char *p)
    {
        // The section is split between "]]" and ">", so neither half holds the terminator: "a]]>b"
        // is written as "a]]]]><![CDATA[>b". The search resumes at the ">", which therefore starts
        // the next section.
        for (const char *e; (e = std::strstr(p, "]]>")); p = e + 2) {
            out.append(p, size_t(e - p) + 2);
            out += "]]><![CDATA[";
        }
        out += p;
    }

    void commentData(const char *p)
    {
        for (; *p; p++) {
            out += *p;
            // A space goes behind each dash that is followed by another dash or by the end:
            // "a--b-" becomes "a- -b- ". The data read back therefore contains these spaces.
            if (*p == '-' && (p[1] == '-' || !p[1]))
                out += ' ';
        }
    }

    // Writes the text line by line, trimmed and without its blank lines. From " foo \n\n bar" the
    // plain style makes two indented lines, and the reference page makes "foo bar" on the current
    // line. Text of only whitespace writes nothing.
    void text(const t_xmltree_charnode *t, long d)
    {
        const char *p = t->data;
        if (!p)
            return;
        while (isSkipWs(*p))
            p++;
        bool first = true;
        while (*p) {
            const char *end = p;
            while (*end && *end != '\n' && *end != '\r')
                end++;
            const char *trim = end;
            while (trim > p && isTrailWs(trim[-1]))
                trim--;
            if (refpage() && !first)
                out += ' ';
            // In the reference page the caller has already placed the indent or space before the
            // first line, so only the plain style indents here.
            if (!refpage())
                indent(d);
            converted(p, size_t(trim - p));
            if (!refpage())
                out += '\n';
            // Skipping from the line end also swallows the line breaks, the empty lines and the
            // next line's indent, which is what makes the loop move on.
            p = end;
            while (isSkipWs(*p))
                p++;
            first = false;
        }
    }

    // Dispatches on the node's class. CDATA and comments take whole lines in both styles, and
    // whatever is not character data goes to element(), which needs n->name to be set.
    void node(t_xmltree_node *n, long d)
    {
        if (isType(n, "text"))
            return text(reinterpret_cast<t_xmltree_charnode *>(n), d);
        if (isType(n, "cdata") || isType(n, "comment")) {
            const bool cdata = isType(n, "cdata");
            const char *data = reinterpret_cast<t_xmltree_charnode *>(n)->data;
            indent(d);
            out += cdata ? "<![CDATA[" : "<!--";
            if (data && cdata)
                cdataData(data);
            else if (data)
                commentData(data);
            out += cdata ? "]]>\n" : "-->\n";
            return;
        }
        element(n, d);
    }

    // What element() wrote last among the children, which decides the space or line break before
    // the next one. After Text or Inline the line is still open; after Block it has been ended.
    enum Prev { None, Text, Inline, Block };

    void element(t_xmltree_node *n, long d)
    {
        // With groups 0 nothing counts as inline, so in the plain style each element starts and
        // ends its own lines.
        const bool inl = xml_tree_node_is_inline(n, groups) != 0;
        if (!inl)
            indent(d);
        out += '<';
        out += n->name->name;
        if (n->attributes)
            for (t_llelem *e = n->attributes->head; e; e = e->next) {
                auto *a = static_cast<t_xmltree_node *>(e->thing);
                out += ' ';
                out += a->name->name;
                out += "=\"";
                attributeValue(valueText(a));
                out += '"';
            }
        if (!xmltree_node_haschildnodes(n)) {
            out += " />";
            if (!inl)
                out += '\n';
            return;
        }
        out += '>';
        if (!inl)
            out += '\n';
        Prev prev = None;
        bool prevBlank = false;
        char prevLast = 0;
        for (t_xmltree_node *c = n->firstchild; c; c = c->nextsibling) {
            // In the plain style each child ends its own line, so prev stays None and the spacing
            // rules below do not apply.
            if (!refpage()) {
                node(c, d + 1);
                continue;
            }
            if (isType(c, "text")) {
                auto *t = reinterpret_cast<t_xmltree_charnode *>(c);
                long first = 0, last = 0, blank = 1;
                // For blank text first and last come back as 0 and data may even be null, so
                // t->data is read below only when blank is 0.
                xmltree_charnode_analyze(t, &first, &last, &blank);
                if (prev == Text || prev == Inline) {
                    const unsigned char f = blank ? 0 : static_cast<unsigned char>(t->data[first]);
                    // Punctuation stays attached to what precedes it: ", y" after </b> gives
                    // "</b>, y", while "(y" and ordinary words get a space. The test for below
                    // 0x80 keeps bytes of UTF-8 sequences away from ispunct.
                    if (blank || !(f < 0x80 && std::ispunct(f) && f != '('))
                        out += ' ';
                } else if (prev == Block || !inl) {
                    // Whitespace at the start of a block element or after a block child is only
                    // source layout, so it is dropped and prev stays as it was.
                    if (blank)
                        continue;
                    indent(d + 1);
                }
                text(t, d + 1);
                prev = Text;
                prevBlank = blank != 0;
                prevLast = blank ? 0 : t->data[last];
            } else if (xml_tree_node_is_inline(c, groups)) {
                if (prev == Text) {
                    // An inline element stays attached to an opening parenthesis or an apostrophe:
                    // "call (" gives "call (<b>", while "the" gives "the <b>". Two inline elements
                    // in a row get nothing between them.
                    if (prevBlank || (prevLast != '\'' && prevLast != '('))
                        out += ' ';
                } else if (prev == Block || (prev == None && !inl)) {
                    // The first inline child of a block, or one after a block child, starts a new
                    // line. As the first child of an inline element it follows the ">" directly.
                    indent(d + 1);
                }
                node(c, d + 1);
                prev = Inline;
            } else {
                if ((prev == Text && !prevBlank) || prev == Inline)
                    out += '\n';
                node(c, d + 1);
                prev = Block;
            }
        }
        // Text and inline children leave the line open; it is ended here so that the closing tag
        // of a block stands on its own line.
        if (!inl && (prev == Text || prev == Inline))
            out += '\n';
        if (!inl)
            indent(d);
        out += "</";
        out += n->name->name;
        out += '>';
        if (!inl)
            out += '\n';
    }

    // x->encoding must be set when header is, and pitarget and pidata when pi is; they are read
    // without a check. The children start at depth 0.
    void document(t_xmltree_document *x)
    {
        char buf[256];
        if (x->header) {
            std::snprintf(buf, sizeof buf, "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\"?>\n\n",
                          x->encoding->name);
            out += buf;
        }
        if (x->pi) {
            out += "<?";
            out += x->pitarget->name;
            out += ' ';
            out += x->pidata->name;
            out += "?>\n\n";
        }
        for (t_xmltree_node *c = x->node.firstchild; c; c = c->nextsibling)
            node(c, 0);
    }
};

// x must not be null, but the result is null for a node that has no owner. The casts rely on the
// node being the first member of the document.
t_xmltree_document *ownerDocument(t_xmltree_node *x)
{
    return reinterpret_cast<t_xmltree_document *>(isDocument(x) ? x : x->ownerdocument);
}

long writeBytes(t_sysfile *f, const std::string &bytes)
{
    t_ptr_size count = t_ptr_size(bytes.size());
    if (count == 0)
        return 0;
    // count comes back as the number of bytes written, so a short write is a failure even when the
    // call itself reports success.
    return sysfile_write(f, &count, bytes.data()) == 0 && count == bytes.size() ? 0 : -1;
}

// Encodes with the converter the owner document holds at that moment. documentBytes leaves none
// behind, so call xmltree_document_encode_converter_create first when a single node is to be
// written in another encoding than UTF-8.
long nodeWrite(t_xmltree_node *x, t_sysfile *f, long depth, long groups)
{
    if (!x || !f)
        return -1;
    Writer w{groups, {}};
    w.node(x, depth);
    long length = long(w.out.size());
    return xmltree_node_encode_and_write(x, f, &length, w.out.c_str());
}

// The result is 0 on each path; failures to open or write are reported through kiv_error alone.
long doWrite(t_xmltree_document *x, long ac, t_atom *av, kiv::xmltree::Style style)
{
    if (!x)
        return 0;
    char name[MAX_PATH_CHARS];
    short path = 0;
    name[0] = 0;
    if (ac > 0 && av && atom_gettype(av) == A_SYM) {
        std::snprintf(name, sizeof name, "%s", atom_getsym(av)->name);
    } else {
        std::snprintf(name, sizeof name, "untitled.xml");
        t_fourcc type = kText, types[1] = {kText};
        // Any result but 0 from the dialog ends the write before a file is created or x is
        // changed.
        if (saveasdialog_extended(name, &path, &type, types, 1) != 0)
            return 0;
    }
    t_sysfile *f = nullptr;
    if (path_createsysfile(name, path, kText, &f) != 0 || !f) {
        kiv_error("xmltree_document_write: could not open file %s", name);
        return 0;
    }
    char leaf[512];
    short folder = path;
    // The name may have come in with folders in it, so the leaf name and folder are asked of the
    // opened file; the name as given is the fallback. Both are stored in x before the content is
    // written.
    if (path_infoforopensysfile(&f->sf_fork, leaf, &folder) == 0) {
        x->filename = gensym(leaf);
        x->path = folder;
    } else {
        x->filename = gensym(name);
        x->path = path;
    }
    const std::string bytes = kiv::xmltree::documentBytes(x, style);
    if (writeBytes(f, bytes) != 0)
        kiv_error("xmltree_document_write: could not write file %s", name);
    // Ends the file where the writing stopped: if 300 bytes went over an older file of 500, the
    // last 200 would otherwise remain behind the new document.
    t_int64 pos = 0;
    if (sysfile_getpos(f, &pos) == 0)
        sysfile_seteof(f, pos);
    sysfile_close(f);
    return 0;
}

// Each node is posted as a tag made from its name, so x->name must be set, and the data of text
// nodes is not shown. Children are indented four spaces per level.
void printNode(t_xmltree_node *x, long depth)
{
    const std::string pad(size_t(depth > 0 ? depth : 0) * 4, ' ');
    std::string line = pad + "<" + x->name->name;
    if (x->attributes)
        for (t_llelem *e = x->attributes->head; e; e = e->next) {
            auto *a = static_cast<t_xmltree_node *>(e->thing);
            std::string v = valueText(a);
            if (v.size() > 1023)
                v.resize(1023);
            line += std::string(" ") + a->name->name + "=\"" + v + "\"";
        }
    if (!xmltree_node_haschildnodes(x)) {
        post("%s />", line.c_str());
        return;
    }
    post("%s>", line.c_str());
    for (t_xmltree_node *c = x->firstchild; c; c = c->nextsibling)
        printNode(c, depth + 1);
    post("%s</%s>", pad.c_str(), x->name->name);
}

} // namespace

namespace kiv::xmltree {

std::string documentBytes(t_xmltree_document *x, Style style)
{
    Writer w{long(style), {}};
    w.document(x);
    // The converter lives only for this call: it is made for the current encoding, used once over
    // the whole text, then freed and nulled so that no later write meets a dead pointer. For UTF-8
    // it stays null and encode() returns the checked text.
    xmltree_document_encode_converter_create(x);
    std::string bytes = encode(x->converter, x->encoding, w.out);
    if (x->converter)
        object_free(x->converter);
    x->converter = nullptr;
    return bytes;
}

} // namespace kiv::xmltree

extern "C" {

// ---- values ----

long xmltree_node_setnodevalasstring(t_xmltree_node *x, const char *text)
{
    if (!x)
        return -1;
    xmltree_node_nodevalue_clear(x);
    if (!text)
        return 0;
    x->v_text = newText(text);
    if (x->v_text)
        x->valuekind = XMLTREE_VALUE_TEXT;
    return 0;
}

// Replaces the value with a bitwise copy of the atoms; no atoms means no value. Objects among them
// then belong to the node, since clearing frees them. av must not be the node's own v_atoms, which
// are freed first.
t_atom_long xmltree_node_nodevalue(t_xmltree_node *x, void *, long ac, t_atom *av)
{
    if (!x)
        return -1;
    xmltree_node_nodevalue_clear(x);
    if (ac <= 0 || !av)
        return 0;
    x->v_atoms = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(ac) * sizeof(t_atom)));
    if (!x->v_atoms)
        return -1;
    std::memcpy(x->v_atoms, av, size_t(ac) * sizeof(t_atom));
    x->v_count = ac;
    x->valuekind = XMLTREE_VALUE_ATOMS;
    return 0;
}

void xmltree_node_nodevalue_clear(t_xmltree_node *x)
{
    if (!x)
        return;
    if (x->v_atoms) {
        // Objects are freed before the array that holds their pointers. Copies of these atoms
        // handed out by the getters dangle from here on.
        for (t_int64 i = 0; i < x->v_count; i++)
            if (x->v_atoms[i].a_type == A_OBJ && x->v_atoms[i].a_w.w_obj)
                object_free(x->v_atoms[i].a_w.w_obj);
        sysmem_freeptr(x->v_atoms);
    }
    x->v_atoms = nullptr;
    x->v_count = 0;
    sysmem_freeptr(x->v_text);
    x->v_text = nullptr;
    x->valuekind = XMLTREE_VALUE_NONE;
}

// *ac and *av must be initialised, since they choose the mode: with *ac > 0 and a buffer in *av
// the atoms go there, otherwise an array is allocated that the caller frees with sysmem_freeptr. A
// node without a value returns 0 and leaves both untouched.
t_atom_long xmltree_node_getnodevalue(t_xmltree_node *x, void *, long *ac, t_atom **av)
{
    if (!x || !ac || !av)
        return -1;
    if (x->valuekind == XMLTREE_VALUE_NONE)
        return 0;
    const std::vector<t_atom> atoms = valueAtoms(x);
    const long count = long(atoms.size());
    if (*ac > 0 && *av) {
        // With 5 atoms and room for 3, the first 3 are copied and *ac stays 3, so the caller is
        // not told that there were more.
        const long n = count < *ac ? count : *ac;
        if (n > 0)
            std::memcpy(*av, atoms.data(), size_t(n) * sizeof(t_atom));
        *ac = n;
        return 0;
    }
    *ac = 0;
    *av = nullptr;
    if (count == 0)
        return 0;
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(t_ptr_size(count) * sizeof(t_atom)));
    if (!*av)
        return -1;
    std::memcpy(*av, atoms.data(), size_t(count) * sizeof(t_atom));
    *ac = count;
    return 0;
}

// Works in the same two modes as xmltree_node_getnodevalue, chosen by *text and *size. Sizes count
// the closing zero on the way in and out.
long xmltree_node_getnodevalasstring(t_xmltree_node *x, long *size, char **text)
{
    if (!x || !size || !text)
        return -1;
    const std::string v = valueText(x);
    if (*text && *size > 0) {
        // One byte is kept for the zero: "hello" with *size 4 gives "hel" and *size 4. Allocated,
        // it would give *size 6.
        size_t n = v.size() < size_t(*size - 1) ? v.size() : size_t(*size - 1);
        std::memcpy(*text, v.data(), n);
        (*text)[n] = 0;
        *size = long(n + 1);
        return 0;
    }
    *text = newText(v);
    if (!*text) {
        *size = 0;
        return -1;
    }
    *size = long(v.size() + 1);
    return 0;
}

long xmltree_text_toatoms(const char *text, long *ac, t_atom *av)
{
    if (!ac)
        return -1;
    // The room has to be read before *ac is reset, as the same variable carries the capacity in
    // and the count out. Resetting it this early makes every later return leave a valid count.
    long room = *ac < XMLTREE_MAX_ATOMS ? *ac : XMLTREE_MAX_ATOMS;
    *ac = 0;
    if (!text || !av || room <= 0)
        return 0;
    std::unique_ptr<char[]> token(new (std::nothrow) char[KIV_TOKEN_BUFSIZE]);
    if (!token)
        return -1;
    char *p = const_cast<char *>(text);
    t_atom_long pos = 0, end = t_atom_long(std::strlen(text));
    t_atom a;
    // The room is tested first, so no atom is read without a slot for it. readatom moves p and pos
    // along, and the loop ends when it returns 0.
    while (*ac < room && readatom(token.get(), &p, &pos, end, &a))
        av[(*ac)++] = a;
    return 0;
}

long xmltree_atoms_totext(char *buffer, long ac, t_atom *av)
{
    if (!buffer)
        return -1;
    std::string s = atomsText(ac, av);
    if (s.size() > size_t(kTotextBuffer - 1)) {
        size_t n = size_t(kTotextBuffer - 1);
        // s[n] is the first byte to be dropped. While it is a continuation byte the cut would
        // split a character, so it moves back: for an "é" at bytes 8190 and 8191 the text ends at
        // 8190 bytes.
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            n--;
        s.resize(n);
    }
    std::memcpy(buffer, s.c_str(), s.size() + 1);
    return 0;
}

// Typed value forms.

long xmltree_node_nodevalue_long(t_xmltree_node *x, t_atom_long value)
{
    if (!x)
        return -1;
    t_atom a;
    atom_setlong(&a, value);
    return long(xmltree_node_nodevalue(x, nullptr, 1, &a));
}

long xmltree_node_nodevalue_sym(t_xmltree_node *x, t_symbol *value)
{
    // A null symbol is refused and the old value kept, whereas the array form below stores an
    // empty symbol for a null entry.
    if (!x || !value)
        return -1;
    t_atom a;
    atom_setsym(&a, value);
    return long(xmltree_node_nodevalue(x, nullptr, 1, &a));
}

long xmltree_node_nodevalue_float(t_xmltree_node *x, double value)
{
    if (!x)
        return -1;
    t_atom a;
    atom_setfloat(&a, value);
    return long(xmltree_node_nodevalue(x, nullptr, 1, &a));
}

} // extern "C"

// Turns each value into an atom with set and stores them in one call. More than XMLTREE_MAX_ATOMS
// values are cut off, a count of 0 or less clears the value, and a null array returns -1 with the
// old value kept.
template <typename T, typename Set>
static long setArray(t_xmltree_node *x, long count, const T *values, Set set)
{
    if (!x || !values)
        return -1;
    if (count > XMLTREE_MAX_ATOMS)
        count = XMLTREE_MAX_ATOMS;
    std::vector<t_atom> atoms(size_t(count > 0 ? count : 0));
    for (long i = 0; i < count; i++)
        set(&atoms[size_t(i)], values[i]);
    return long(xmltree_node_nodevalue(x, nullptr, count, atoms.data()));
}

extern "C" {

long xmltree_node_nodevalue_long_array(t_xmltree_node *x, long count, const t_atom_long *values)
{
    return setArray(x, count, values, [](t_atom *a, t_atom_long v) { atom_setlong(a, v); });
}

long xmltree_node_nodevalue_sym_array(t_xmltree_node *x, long count, t_symbol *const *values)
{
    return setArray(x, count, values, [](t_atom *a, t_symbol *v) { atom_setsym(a, v ? v : gensym("")); });
}

long xmltree_node_nodevalue_float_array(t_xmltree_node *x, long count, const double *values)
{
    return setArray(x, count, values, [](t_atom *a, double v) { atom_setfloat(a, v); });
}

t_atom_long xmltree_node_getnodevalue_long(t_xmltree_node *x)
{
    if (!x)
        return 0;
    const auto atoms = valueAtoms(x);
    // The first atom counts and the rest are ignored: a value of 3 4 gives 3. Without atoms the
    // result is 0, the same as for a stored 0.
    return atoms.empty() ? 0 : atom_getlong(&atoms[0]);
}

t_symbol *xmltree_node_getnodevalue_sym(t_xmltree_node *x)
{
    if (!x)
        return gensym("");
    const auto atoms = valueAtoms(x);
    return atoms.empty() ? gensym("") : atom_getsym(&atoms[0]);
}

double xmltree_node_getnodevalue_float(t_xmltree_node *x)
{
    if (!x)
        return 0;
    const auto atoms = valueAtoms(x);
    return atoms.empty() ? 0 : atom_getfloat(&atoms[0]);
}

} // extern "C"

// Returns how many atoms the value has, not how many were copied: with 5 atoms and count 3, three
// are written and 5 is returned. A null out therefore asks for the size alone.
template <typename T, typename Get>
static long getArray(t_xmltree_node *x, long count, T *out, Get get)
{
    if (!x)
        return 0;
    const auto atoms = valueAtoms(x);
    for (long i = 0; out && i < count && i < long(atoms.size()); i++)
        out[i] = get(&atoms[size_t(i)]);
    return long(atoms.size());
}

extern "C" {

long xmltree_node_getnodevalue_long_array(t_xmltree_node *x, long count, t_atom_long *out)
{
    return getArray(x, count, out, [](const t_atom *a) { return atom_getlong(a); });
}

long xmltree_node_getnodevalue_sym_array(t_xmltree_node *x, long count, t_symbol **out)
{
    return getArray(x, count, out, [](const t_atom *a) { return atom_getsym(a); });
}

long xmltree_node_getnodevalue_float_array(t_xmltree_node *x, long count, double *out)
{
    return getArray(x, count, out, [](const t_atom *a) { return double(atom_getfloat(a)); });
}

// Typed attribute forms, over the attribute nodes' values.

t_atom_long xmltree_element_getattribute_long(t_xmltree_element *x, t_symbol *name)
{
    t_xmltree_attribute *a = xmltree_element_getattributenode(x, name);
    // A missing attribute gives the same result as an empty one; callers that must tell them apart
    // have to look for the attribute node.
    return a ? xmltree_node_getnodevalue_long(&a->node) : 0;
}

t_symbol *xmltree_element_getattribute_sym(t_xmltree_element *x, t_symbol *name)
{
    t_xmltree_attribute *a = xmltree_element_getattributenode(x, name);
    return a ? xmltree_node_getnodevalue_sym(&a->node) : gensym("");
}

double xmltree_element_getattribute_float(t_xmltree_element *x, t_symbol *name)
{
    t_xmltree_attribute *a = xmltree_element_getattributenode(x, name);
    return a ? xmltree_node_getnodevalue_float(&a->node) : 0;
}

long xmltree_element_getattribute_long_array(t_xmltree_element *x, t_symbol *name, long count, t_atom_long *out)
{
    t_xmltree_attribute *a = xmltree_element_getattributenode(x, name);
    return a ? xmltree_node_getnodevalue_long_array(&a->node, count, out) : 0;
}

long xmltree_element_getattribute_sym_array(t_xmltree_element *x, t_symbol *name, long count, t_symbol **out)
{
    t_xmltree_attribute *a = xmltree_element_getattributenode(x, name);
    return a ? xmltree_node_getnodevalue_sym_array(&a->node, count, out) : 0;
}

long xmltree_element_getattribute_float_array(t_xmltree_element *x, t_symbol *name, long count, double *out)
{
    t_xmltree_attribute *a = xmltree_element_getattributenode(x, name);
    return a ? xmltree_node_getnodevalue_float_array(&a->node, count, out) : 0;
}

long xmltree_element_setattribute_long(t_xmltree_element *x, t_symbol *name, t_atom_long value)
{
    t_atom a;
    atom_setlong(&a, value);
    return xmltree_element_setattribute(x, name, 1, &a);
}

long xmltree_element_setattribute_sym(t_xmltree_element *x, t_symbol *name, t_symbol *value)
{
    t_atom a;
    atom_setsym(&a, value ? value : gensym(""));
    return xmltree_element_setattribute(x, name, 1, &a);
}

long xmltree_element_setattribute_float(t_xmltree_element *x, t_symbol *name, double value)
{
    t_atom a;
    atom_setfloat(&a, value);
    return xmltree_element_setattribute(x, name, 1, &a);
}

} // extern "C"

// Like setArray, but for an attribute found by name. The vector's size is passed on rather than
// count, so a negative count arrives as 0.
template <typename T, typename Set>
static long setAttrArray(t_xmltree_element *x, t_symbol *name, long count, const T *values, Set set)
{
    if (!x || !values)
        return -1;
    if (count > XMLTREE_MAX_ATOMS)
        count = XMLTREE_MAX_ATOMS;
    std::vector<t_atom> atoms(size_t(count > 0 ? count : 0));
    for (long i = 0; i < count; i++)
        set(&atoms[size_t(i)], values[i]);
    return xmltree_element_setattribute(x, name, long(atoms.size()), atoms.data());
}

extern "C" {

long xmltree_element_setattribute_long_array(t_xmltree_element *x, t_symbol *name, long count,
                                             const t_atom_long *values)
{
    return setAttrArray(x, name, count, values, [](t_atom *a, t_atom_long v) { atom_setlong(a, v); });
}

long xmltree_element_setattribute_sym_array(t_xmltree_element *x, t_symbol *name, long count,
                                            t_symbol *const *values)
{
    return setAttrArray(x, name, count, values, [](t_atom *a, t_symbol *v) { atom_setsym(a, v ? v : gensym("")); });
}

long xmltree_element_setattribute_float_array(t_xmltree_element *x, t_symbol *name, long count,
                                              const double *values)
{
    return setAttrArray(x, name, count, values, [](t_atom *a, double v) { atom_setfloat(a, v); });
}

// ---- character data ----

long xmltree_charnode_appenddata(t_xmltree_charnode *x, const char *text)
{
    if (!x)
        return -1;
    // The joined string is complete before setData frees the old data, so text may point into x's
    // own data. A null text adds nothing.
    setData(x, dataOf(x) + (text ? text : ""));
    return 0;
}

long xmltree_charnode_insertdata(t_xmltree_charnode *x, long offset, const char *text)
{
    if (!x)
        return -1;
    std::string d = dataOf(x);
    // Offsets are in bytes. One past the end appends and a negative one inserts at the start.
    d.insert(size_t(clampOffset(offset, long(d.size()))), text ? text : "");
    setData(x, d);
    return 0;
}

long xmltree_charnode_deletedata(t_xmltree_charnode *x, long offset, long count)
{
    if (!x)
        return -1;
    std::string d = dataOf(x);
    const long at = clampOffset(offset, long(d.size()));
    if (count > 0)
        d.erase(size_t(at), size_t(count));
    setData(x, d);
    return 0;
}

long xmltree_charnode_replacedata(t_xmltree_charnode *x, long offset, long count, const char *text)
{
    if (!x)
        return -1;
    // "hello" with offset 1, count 3 and "ipp" becomes "ho", then "hippo". The insert clamps the
    // offset against the shortened data. Here text must not point into x's data, because the
    // delete has already replaced it.
    xmltree_charnode_deletedata(x, offset, count);
    return xmltree_charnode_insertdata(x, offset, text);
}

// The caller frees the result with sysmem_freeptr. Null means no data or no memory; a count of 0
// or less gives an empty string.
char *xmltree_charnode_substringdata(t_xmltree_charnode *x, long offset, long count)
{
    if (!x || !x->data)
        return nullptr;
    if (count <= 0)
        return newText("");
    const std::string d = dataOf(x);
    long at = offset < 0 ? 0 : offset;
    // An offset at or past the end falls back to the last byte, unlike the other calls, which
    // clamp to the end: "hello" with offset 9 gives "o".
    if (at >= long(d.size()))
        at = d.empty() ? 0 : long(d.size()) - 1;
    return newText(d.substr(size_t(at), size_t(count)));
}

// Finds the byte positions of the first and last characters that are not whitespace: "  ab " gives
// 2, 3 and blank 0. Check blank before using them, since blank or missing data also gives 0 for
// both. Each output pointer may be null.
void xmltree_charnode_analyze(t_xmltree_charnode *x, long *first, long *last, long *blank)
{
    long f = -1, l = -1;
    if (x && x->data)
        for (long i = 0; i < long(x->length) && x->data[i]; i++)
            if (!isSkipWs(x->data[i])) {
                if (f < 0)
                    f = i;
                l = i;
            }
    if (first)
        *first = f < 0 ? 0 : f;
    if (last)
        *last = l < 0 ? 0 : l;
    if (blank)
        *blank = f < 0 ? 1 : 0;
}

// ---- writing ----

long xml_tree_node_is_inline(t_xmltree_node *x, long groups)
{
    if (!x || !x->name)
        return 0;
    static const char *const first[] = {"b", "i", "u", "text"};
    static const char *const second[] = {"o", "m", "at", "ar", "link"};
    if (groups & 1)
        for (const char *n : first)
            if (std::strcmp(x->name->name, n) == 0)
                return 1;
    if (groups & 2)
        for (const char *n : second)
            if (std::strcmp(x->name->name, n) == 0)
                return 1;
    return 0;
}

long xmltree_document_encode_converter_create(t_xmltree_document *x)
{
    if (!x)
        return -1;
    // A converter left from an earlier call may be for another encoding, so it is freed first. For
    // UTF-8 or no encoding the field stays null, which encode() takes as nothing to convert.
    if (x->converter) {
        object_free(x->converter);
        x->converter = nullptr;
    }
    if (x->encoding && std::strcmp(x->encoding->name, "utf-8") != 0)
        x->converter = charset_converter_new(gensym("utf-8"), x->encoding);
    return 0;
}

// *length is the number of bytes to take from text, which must hold that many, and comes back as
// the encoded size. It is set before the write, so it does not prove that the bytes reached the
// file; the result does.
long xmltree_node_encode_and_write(t_xmltree_node *x, t_sysfile *f, long *length, const char *text)
{
    if (!x || !f || !length || !text)
        return -1;
    t_xmltree_document *doc = ownerDocument(x);
    const std::string piece(text, size_t(*length > 0 ? *length : 0));
    const std::string bytes = encode(doc ? doc->converter : nullptr, doc ? doc->encoding : nullptr, piece);
    *length = long(bytes.size());
    return writeBytes(f, bytes);
}

long xmltree_document_write(t_xmltree_document *x, t_symbol *, long ac, t_atom *av)
{
    return doWrite(x, ac, av, kiv::xmltree::Plain);
}

long xmltree_document_write_refpage(t_xmltree_document *x, t_symbol *, long ac, t_atom *av)
{
    return doWrite(x, ac, av, kiv::xmltree::RefPage);
}

long xmltree_node_write(t_xmltree_node *x, t_sysfile *f, long depth) { return nodeWrite(x, f, depth, 0); }

// The 3 sets both inline groups, the same value as RefPage.
long xmltree_node_write_refpage(t_xmltree_node *x, t_sysfile *f, long depth) { return nodeWrite(x, f, depth, 3); }

void xmltree_document_print(t_xmltree_document *x)
{
    if (!x)
        return;
    // Starts at the children, so neither the document node nor its header and processing
    // instruction are posted.
    for (t_xmltree_node *c = x->node.firstchild; c; c = c->nextsibling)
        printNode(c, 0);
}

void xmltree_node_print(t_xmltree_node *x, long depth)
{
    if (x)
        printNode(x, depth);
}

// Adds the data of one text node to the collector; it does not descend, so the caller walks the
// tree. pos may reach capacity and the zero is written at pos, so buf needs capacity + 1 bytes.
void xml_textslurp(t_xmltree_node *x, t_xml_textcollector *c)
{
    if (!x || !c || !c->buf || !isType(x, "text"))
        return;
    auto *t = reinterpret_cast<t_xmltree_charnode *>(x);
    if (!t->data)
        return;
    bool afterSpace = false;
    // Separates this node's text from what was collected before. Setting afterSpace makes the
    // node's own leading whitespace vanish into that one space.
    if (c->pos > 0 && c->pos < c->capacity) {
        c->buf[c->pos++] = ' ';
        afterSpace = true;
    }
    for (long i = 0; i < long(t->length) && t->data[i] && c->pos < c->capacity; i++) {
        char ch = t->data[i];
        // A run of whitespace becomes one space and double quotes become single ones: after "one",
        // the data "  two\n\"x\"" gives "one two 'x'".
        if (isSkipWs(ch)) {
            if (afterSpace)
                continue;
            ch = ' ';
            afterSpace = true;
        } else {
            afterSpace = false;
            if (ch == '"')
                ch = '\'';
        }
        c->buf[c->pos++] = ch;
    }
    c->buf[c->pos] = 0;
}

} // extern "C"
