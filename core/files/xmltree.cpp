// XML tree: the node classes, tree editing, queries, attributes and reading
// with expat. Values, character data, writing and printing are in
// xmltree_write.cpp.
#include "kiv/xmltree.h"

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/files/xmltree_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/charset.h"
#include "kiv/dialogfolders.h"
#include "kiv/fileops.h"
#include "kiv/locatefile.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

using kiv::objsys::as_method;

namespace {

// Node types and names are compared as symbol pointers, not as strings, so the tests against these
// cost one comparison.
struct Syms {
    t_symbol *document, *element, *attribute, *text, *comment, *cdata, *empty, *utf8, *nodevalue;
};

// Filled on the first call, not at program start, so gensym is not needed before main.
const Syms &syms()
{
    static const Syms s = {gensym("document"), gensym("element"), gensym("attribute"), gensym("text"),
                           gensym("comment"),  gensym("cdata"),   gensym(""),          gensym("utf-8"),
                           gensym("nodevalue")};
    return s;
}

bool s_inited = false;

// Tree edits run in the global critical region, so another thread can walk
// the tree between edits.
struct Region {
    Region() { critical_enter(nullptr); }
    ~Region() { critical_exit(nullptr); }
    // A copy would leave the critical region a second time when destroyed.
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
};

// Null counts as "not a document", so callers can test an owner that may be missing.
bool isDocument(const t_xmltree_node *x) { return x && x->type == syms().document; }

// A document's own ownerdocument is null, so its direct children get the document itself and
// deeper nodes inherit the owner of their parent. x must not be null.
t_xmltree_node *ownerFor(t_xmltree_node *x) { return isDocument(x) ? x : x->ownerdocument; }

// A child that already sits in a tree, or that holds the node, would end up
// in two lists or in a cycle.
bool refusedChild(t_xmltree_node *x, t_xmltree_node *child)
{
    // There is no moving by appending: a node that has a parent is refused, and so is a document.
    if (!child || child->parent || isDocument(child))
        return true;
    // Climbs from x to the root. With A holding B and B holding C, adding A to C meets A on the
    // way up and is refused.
    for (t_xmltree_node *n = x; n; n = n->parent)
        if (n == child)
            return true;
    return false;
}

// The list is made with the first child, so childnodes is null on a node that never had one.
bool ensureChildList(t_xmltree_node *x)
{
    if (!x->childnodes)
        x->childnodes = linklist_new();
    return x->childnodes != nullptr;
}

// Sibling, first and last links made from the list's order.
void relinkChildren(t_xmltree_node *x)
{
    // Used after an edit that changes the order in the middle. Every link is rewritten from the
    // list, which is the authority on order; the cost grows with the number of children.
    t_xmltree_node *prev = nullptr;
    x->firstchild = x->lastchild = nullptr;
    if (!x->childnodes)
        return;
    for (t_llelem *e = x->childnodes->head; e; e = e->next) {
        auto *n = static_cast<t_xmltree_node *>(e->thing);
        n->previoussibling = prev;
        n->nextsibling = nullptr;
        if (prev)
            prev->nextsibling = n;
        else
            x->firstchild = n;
        prev = n;
    }
    x->lastchild = prev;
}

// Sets the owner of the child alone; nodes already below it keep theirs.
void adopt(t_xmltree_node *x, t_xmltree_node *child)
{
    child->parent = x;
    child->ownerdocument = ownerFor(x);
}

// The parent test comes first and spares the search through the list for nodes that plainly belong
// elsewhere.
bool holdsChild(t_xmltree_node *x, t_xmltree_node *child)
{
    return child && child->parent == x && x->childnodes && linklist_objptr2index(x->childnodes, child) >= 0;
}

// Preorder walk of the subtree of start (start included), without recursion.
template <typename F>
void walk(t_xmltree_node *start, F &&visit)
{
    // The links are read after the visit, so visit must not remove or free the node it is given.
    t_xmltree_node *n = start;
    while (n) {
        visit(n);
        if (n->firstchild) {
            n = n->firstchild;
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling, but not past start, whose own
        // siblings stay outside the walk. For A holding B and C, with D under B, the order is A,
        // B, D, C.
        while (n && n != start && !n->nextsibling)
            n = n->parent;
        if (!n || n == start)
            break;
        n = n->nextsibling;
    }
}

// Null stands for "no match" as well as for a null start or a list that could not be made. Without
// childrenOnly, start itself is tested too. The caller frees the list.
t_linklist *collectByName(t_xmltree_node *start, t_symbol *name, bool childrenOnly)
{
    if (!start)
        return nullptr;
    t_linklist *out = nullptr;
    auto take = [&](t_xmltree_node *n) {
        if (!xmltree_element_symcompare(n, name))
            return;
        if (!out) {
            out = linklist_new();
            if (!out)
                return;
            // The nodes remain the tree's: the result refers to them and must not free them along
            // with itself.
            linklist_flags(out, LINKLIST_REFERENCES);
        }
        linklist_append(out, n);
    };
    if (childrenOnly) {
        for (t_xmltree_node *c = start->firstchild; c; c = c->nextsibling)
            take(c);
    } else {
        walk(start, take);
    }
    return out;
}

// ---- parsing ----

struct ParseState {
    // Compared by parseOf, so an event for another document does not disturb this parse.
    t_xmltree_document *doc;
    XML_Parser parser;
    std::string pending; // character data not yet placed: expat delivers it in pieces
    // Set by halt together with the stop, as the parser's own error code then says only that it
    // was aborted.
    bool tooDeep = false;
    bool nomem = false;
};

// The parse running on this thread: the callbacks get only the document.
thread_local ParseState *t_parse = nullptr;

// Null means x is not the document of the innermost parse on this thread; callers then act on the
// tree directly.
ParseState *parseOf(t_xmltree_document *x) { return t_parse && t_parse->doc == x ? t_parse : nullptr; }

// Outside a parse a document adds to itself.
t_xmltree_node *current(t_xmltree_document *x) { return x->currentnode ? x->currentnode : &x->node; }

// Text goes into an open CDATA section, else joins a text node just before.
void placeText(t_xmltree_document *x, const char *text)
{
    t_xmltree_node *cur = current(x);
    if (cur->type == syms().cdata) {
        xmltree_charnode_appenddata(reinterpret_cast<t_xmltree_charnode *>(cur), text);
    } else if (cur->lastchild && cur->lastchild->type == syms().text) {
        // Joining keeps neighbouring text in one node. After a comment or a CDATA section the last
        // child is of another type, so a new text node starts.
        xmltree_charnode_appenddata(reinterpret_cast<t_xmltree_charnode *>(cur->lastchild), text);
    } else if (t_xmltree_text *t = xmltree_document_createtextnode(x, text)) {
        // A refused node has no owner yet, so it is freed here.
        if (xmltree_node_appendchild(cur, &t->node) != 0)
            object_free(t);
    }
}

// Must run before any event that adds or closes a node, or text would land in the wrong place. In
// <a>x<b/>y</a>, x is placed when b starts and y when a ends, so the children are x, b, y.
void flushText(t_xmltree_document *x)
{
    ParseState *st = parseOf(x);
    if (!st || st->pending.empty())
        return;
    placeText(x, st->pending.c_str());
    st->pending.clear();
}

// Ends the running parse; a call from outside a parse only drops the event.
void halt(t_xmltree_document *x, bool tooDeep)
{
    if (ParseState *st = parseOf(x)) {
        (tooDeep ? st->tooDeep : st->nomem) = true;
        // XML_FALSE makes the stop final, not a pause. XML_Parse then returns an error, and
        // xmltree_document_parse picks the message from the flag set above.
        XML_StopParser(st->parser, XML_FALSE);
    }
}

// Appends a new node to the current one; with open, it becomes current.
bool enter(t_xmltree_document *x, t_xmltree_node *child, bool open)
{
    // Takes over child: it is either in the tree afterwards or freed. A null child means its
    // creation failed and ends the parse as out of memory.
    if (!child || xmltree_node_appendchild(current(x), child) != 0) {
        if (child)
            object_free(child);
        halt(x, false);
        return false;
    }
    if (open) {
        // The current node and the depth move together; leave undoes both.
        x->currentnode = child;
        x->depth++;
    }
    return true;
}

void leave(t_xmltree_document *x)
{
    // Comes first, while the node being closed is still current, so that its last text goes inside
    // it.
    flushText(x);
    t_xmltree_node *cur = current(x);
    if (cur == &x->node)
        return; // an end without its start
    x->depth--;
    // A node without a parent has been taken out of the tree, so the position falls back to the
    // document.
    x->currentnode = cur->parent ? cur->parent : &x->node;
}

bool tooDeep(t_xmltree_document *x)
{
    // The depth counts open elements and CDATA sections. A node may open while fewer than
    // XMLTREE_MAX_DEPTH are open, so that many can be nested and the next one ends the parse.
    if (x->depth < XMLTREE_MAX_DEPTH)
        return false;
    halt(x, true);
    return true;
}

// Records the declared encoding without decoding by it. A declaration that names none counts as
// utf-8.
void XMLCALL onDecl(void *ud, const XML_Char *, const XML_Char *encoding, int)
{
    auto *x = static_cast<t_xmltree_document *>(ud);
    // Encoding names are case-blind in XML; ours are lower case.
    std::string enc = encoding ? encoding : "utf-8";
    // "ISO-8859-1" becomes "iso-8859-1", the spelling xmltree_document_createheader compares with.
    // The unsigned char parameter matters because tolower is undefined for negative values.
    std::transform(enc.begin(), enc.end(), enc.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    xmltree_document_createheader(x, gensym(enc.c_str()));
}

// This and the callbacks below pass expat's events to the exported functions, so an event called
// directly on a document takes the same path as one from a parse.
void XMLCALL onStart(void *ud, const XML_Char *name, const XML_Char **atts)
{
    xmltree_document_xmlparse_element_start(static_cast<t_xmltree_document *>(ud), name, atts);
}
void XMLCALL onEnd(void *ud, const XML_Char *name)
{
    xmltree_document_xmlparse_element_end(static_cast<t_xmltree_document *>(ud), name);
}
void XMLCALL onChars(void *ud, const XML_Char *s, int len)
{
    xmltree_document_xmlparse_characterdata(static_cast<t_xmltree_document *>(ud), s, len);
}
void XMLCALL onDefault(void *ud, const XML_Char *s, int len)
{
    xmltree_document_xmlparse_default(static_cast<t_xmltree_document *>(ud), s, len);
}
void XMLCALL onComment(void *ud, const XML_Char *data)
{
    xmltree_document_xmlparse_comment(static_cast<t_xmltree_document *>(ud), data);
}
void XMLCALL onCdataStart(void *ud) { xmltree_document_xmlparse_cdata_start(static_cast<t_xmltree_document *>(ud)); }
void XMLCALL onCdataEnd(void *ud) { xmltree_document_xmlparse_cdata_end(static_cast<t_xmltree_document *>(ud)); }
void XMLCALL onDoctypeStart(void *ud, const XML_Char *name, const XML_Char *sysid, const XML_Char *pubid,
                            int internal)
{
    xmltree_document_xmlparse_doctype_start(static_cast<t_xmltree_document *>(ud), name, sysid, pubid, internal);
}
void XMLCALL onDoctypeEnd(void *ud) { xmltree_document_xmlparse_doctype_end(static_cast<t_xmltree_document *>(ud)); }

void XMLCALL onPI(void *ud, const XML_Char *target, const XML_Char *data)
{
    auto *x = static_cast<t_xmltree_document *>(ud);
    // A missing target or data becomes an empty string before gensym sees it.
    xmltree_document_createprocessinginstruction(x, gensym(target ? target : ""), gensym(data ? data : ""));
}

// Reads the error and position out of the parser, so it has to run before XML_ParserFree.
void reportError(const ParseState &st, const char *text, long length, const char *pathname)
{
    const char *why = st.tooDeep ? "elements nested too deeply" : XML_ErrorString(XML_GetErrorCode(st.parser));
    if (!why)
        why = "unknown error";
    XML_Index offset = XML_GetCurrentByteIndex(st.parser);
    // Expat gives -1 when it has no position; clamping both ends keeps the loops below inside
    // text.
    if (offset < 0)
        offset = 0;
    if (offset > length)
        offset = length;
    if (pathname)
        kiv_error("xmltree_document: error reading file %s at byte offset %d / %s", pathname, int(offset), why);
    else
        kiv_error("xmltree_document: error reading buffer at byte offset %d / %s", int(offset), why);
    long line = 1;
    for (XML_Index i = 0; i < offset; i++)
        if (text[i] == '\n')
            line++;
    std::string rest;
    // Shows the text from the error to the end of its line, cut at 255 bytes so that a file
    // without line breaks does not flood the message.
    for (XML_Index i = offset; i < length && rest.size() < 255; i++) {
        const char c = text[i];
        if (c == '\n' || c == '\r' || c == 0)
            break;
        rest += c;
    }
    kiv_error("line (%d): %s", int(line), rest.c_str());
}

// nodevalue goes through its getter and setter; the others are read straight from the record and
// barred from setting. The offsets hold for every class here because the node record sits at the
// start of each struct.
void addNodeAttrs(t_class *c)
{
    const long ro = attr_flag_set_opaque | attr_flag_set_opaque_user;
    t_symbol *obj = gensym("object"), *sym = gensym("symbol");
    class_addattr(c, attribute_new("nodevalue", gensym("atom"), 0, as_method(xmltree_node_getnodevalue),
                                   as_method(xmltree_node_nodevalue)));
    class_addattr(c, attr_offset_new("nodename", sym, ro, nullptr, nullptr, offsetof(t_xmltree_node, name)));
    class_addattr(c, attr_offset_new("nodetype", sym, ro, nullptr, nullptr, offsetof(t_xmltree_node, type)));
    struct Link {
        const char *name;
        size_t offset;
    };
    const Link links[] = {
        {"parentnode", offsetof(t_xmltree_node, parent)},
        {"childnodes", offsetof(t_xmltree_node, childnodes)},
        {"firstchild", offsetof(t_xmltree_node, firstchild)},
        {"lastchild", offsetof(t_xmltree_node, lastchild)},
        {"previoussibling", offsetof(t_xmltree_node, previoussibling)},
        {"nextsibling", offsetof(t_xmltree_node, nextsibling)},
        {"attributes", offsetof(t_xmltree_node, attributes)},
        {"ownerdocument", offsetof(t_xmltree_node, ownerdocument)},
    };
    for (const Link &l : links)
        class_addattr(c, attr_offset_new(l.name, obj, ro, nullptr, nullptr, long(l.offset)));
}

// Shared by all six classes. The two "asatoms" methods reach the same functions as the nodevalue
// attribute, so both routes behave alike.
const kiv::objsys::MethodEntry kNodeMethods[] = {
    {"insertbefore", as_method(xmltree_node_insertbefore)},
    {"replacechild", as_method(xmltree_node_replacechild)},
    {"removechild", as_method(xmltree_node_removechild)},
    {"appendchild", as_method(xmltree_node_appendchild)},
    {"haschildnodes", as_method(xmltree_node_haschildnodes)},
    {"clonenode", as_method(xmltree_node_clonenode)},
    {"removeallchildren", as_method(xmltree_node_removeallchildren)},
    {"setnodevalueasstring", as_method(xmltree_node_setnodevalasstring)},
    {"getnodevalueasstring", as_method(xmltree_node_getnodevalasstring)},
    {"setnodevalueasatoms", as_method(xmltree_node_nodevalue)},
    {"getnodevalueasatoms", as_method(xmltree_node_getnodevalue)},
    {"sortchildnodes", as_method(xmltree_node_sortchildlist)},
};

const kiv::objsys::MethodEntry kCharMethods[] = {
    {"substringdata", as_method(xmltree_charnode_substringdata)},
    {"appenddata", as_method(xmltree_charnode_appenddata)},
    {"insertdata", as_method(xmltree_charnode_insertdata)},
    {"deletedata", as_method(xmltree_charnode_deletedata)},
    {"replacedata", as_method(xmltree_charnode_replacedata)},
};

const kiv::objsys::MethodEntry kElementMethods[] = {
    {"getattribute", as_method(xmltree_element_getattribute)},
    {"setattribute", as_method(xmltree_element_setattribute)},
    {"removeattribute", as_method(xmltree_element_removeattribute)},
    {"getattributenode", as_method(xmltree_element_getattributenode)},
    {"setattributenode", as_method(xmltree_element_setattributenode)},
    {"removeattributenode", as_method(xmltree_element_removeattributenode)},
    {"getelementsbytagname", as_method(xmltree_element_getelementsbytagname)},
};

const kiv::objsys::MethodEntry kDocumentMethods[] = {
    {"createelement", as_method(xmltree_document_createelement)},
    {"createtextnode", as_method(xmltree_document_createtextnode)},
    {"createcomment", as_method(xmltree_document_createcomment)},
    {"createcdatasection", as_method(xmltree_document_createcdatasection)},
    {"createheader", as_method(xmltree_document_createheader)},
    {"createprocessinginstruction", as_method(xmltree_document_createprocessinginstruction)},
    {"createattribute", as_method(xmltree_document_createattribute)},
    {"getelementsbytagname", as_method(xmltree_document_getelementsbytagname)},
    {"readbuffer", as_method(xmltree_document_read_frombuffer)},
};

// Indexed by Kind. Entries stay null until xmltree_init has made all six classes.
t_class *s_classes[kiv::xmltree::KindCount] = {};

// With chars set, the class gets the character data methods on top of the node ones. The result
// may be null, which xmltree_init checks for the whole group.
t_class *makeClass(const char *name, method mnew, method mfree, long size, bool chars = false)
{
    t_class *c = class_new(name, mnew, mfree, size, nullptr, A_GIMME, 0);
    if (c && chars)
        xmltree_charnode_addinterface(c);
    else if (c)
        xmltree_node_addinterface(c);
    return c;
}

void *document_new_(t_symbol *, long, t_atom *)
{
    auto *x = static_cast<t_xmltree_document *>(object_alloc(kiv::xmltree::classOf(kiv::xmltree::Document)));
    if (!x)
        return nullptr;
    // Sets the name to the type symbol as well, which is why the name is emptied after this call
    // and not before.
    xmltree_node_new(&x->node, syms().document);
    x->node.name = syms().empty;
    x->filename = syms().empty;
    x->path = 0;
    // Null means no event has opened a node; current then answers with the document itself.
    x->currentnode = nullptr;
    x->depth = 0;
    x->header = 0;
    x->encoding = syms().utf8;
    x->pi = 0;
    x->pitarget = syms().empty;
    x->pidata = syms().empty;
    x->converter = nullptr;
    return x;
}

template <typename T>
T *newNode(kiv::xmltree::Kind kind, t_symbol *type)
{
    auto *x = static_cast<T *>(object_alloc(kiv::xmltree::classOf(kind)));
    if (!x)
        return nullptr;
    // A text-like node needs its length and data set too, as xmltree_charnode_free will read them.
    // Fields particular to other structs are left to the caller, such as specified in
    // xmltree_attribute_new.
    if constexpr (std::is_same_v<T, t_xmltree_charnode>)
        xmltree_charnode_new(x, type);
    else
        xmltree_node_new(reinterpret_cast<t_xmltree_node *>(x), type);
    return x;
}

} // namespace

namespace kiv::xmltree {

t_class *classOf(Kind k)
{
    // Creating a node by any route thus sets up the classes first.
    xmltree_init();
    return s_classes[k];
}

} // namespace kiv::xmltree

extern "C" {

// Makes the six classes, then adds their particular methods and attributes, and registers them
// last. None is registered unless all could be made.
void xmltree_init(void)
{
    using namespace kiv::xmltree;
    if (s_inited)
        return;
    // Set before the work, so a nested call returns at once; taken back below when a class is
    // missing, which lets the next call try again.
    s_inited = true;
    syms();
    const long ro = attr_flag_set_opaque | attr_flag_set_opaque_user;

    t_class *doc = makeClass("xmltree_document", as_method(document_new_), as_method(xmltree_document_free),
                             sizeof(t_xmltree_document));
    t_class *el = makeClass("xmltree_element", as_method(xmltree_element_new), as_method(xmltree_element_free),
                            sizeof(t_xmltree_node));
    t_class *at = makeClass("xmltree_attribute", as_method(xmltree_attribute_new),
                            as_method(xmltree_attribute_free), sizeof(t_xmltree_attribute));
    t_class *tx = makeClass("xmltree_text", as_method(xmltree_text_new), as_method(xmltree_text_free),
                            sizeof(t_xmltree_charnode), true);
    t_class *cm = makeClass("xmltree_comment", as_method(xmltree_comment_new), as_method(xmltree_comment_free),
                            sizeof(t_xmltree_charnode), true);
    t_class *cd = makeClass("xmltree_cdata", as_method(xmltree_cdata_new), as_method(xmltree_cdata_free),
                            sizeof(t_xmltree_charnode), true);
    if (!doc || !el || !at || !tx || !cm || !cd) {
        s_inited = false;
        return;
    }
    class_addmethod(doc, as_method(xmltree_document_read), "read", A_GIMME, 0);
    class_addmethod(doc, as_method(xmltree_document_write), "write", A_GIMME, 0);
    class_addmethod(doc, as_method(xmltree_document_print), "print", 0);
    kiv::objsys::add_methods(doc, kDocumentMethods);
    class_addattr(doc, attr_offset_new("filename", gensym("symbol"), 0, nullptr, as_method(xmltree_document_filename),
                                       offsetof(t_xmltree_document, filename)));

    kiv::objsys::add_methods(el, kElementMethods);
    class_addattr(el, attr_offset_new("tagname", gensym("symbol"), ro, nullptr, nullptr,
                                      offsetof(t_xmltree_node, name)));

    class_addattr(at, attr_offset_new("name", gensym("symbol"), ro, nullptr, nullptr,
                                      offsetof(t_xmltree_node, name)));
    class_addattr(at, attr_offset_new("specified", gensym("long"), 0, nullptr, nullptr,
                                      offsetof(t_xmltree_attribute, specified)));

    class_addmethod(tx, as_method(xmltree_text_splittext), "splittext", A_CANT, 0);
    class_addmethod(cd, as_method(xmltree_cdata_splittext), "splittext", A_CANT, 0);

    // The two arrays run in parallel: a new class goes into both at the same position, and
    // KindCount must match their length.
    t_class *all[] = {doc, el, at, tx, cm, cd};
    const Kind kinds[] = {Document, Element, Attribute, Text, Comment, Cdata};
    for (int i = 0; i < KindCount; i++) {
        class_register(CLASS_NOBOX, all[i]);
        s_classes[kinds[i]] = all[i];
    }
}

// ---- the node record and the six classes ----

void xmltree_node_new(t_xmltree_node *x, t_symbol *type)
{
    if (!x)
        return;
    // The name starts as the type. Elements and attributes get their own when a document creates
    // them; text, comments and CDATA sections keep this one.
    x->name = type;
    x->v_atoms = nullptr;
    x->v_count = 0;
    x->v_text = nullptr;
    x->type = type;
    x->parent = nullptr;
    x->childnodes = nullptr;
    x->firstchild = x->lastchild = nullptr;
    x->previoussibling = x->nextsibling = nullptr;
    x->attributes = nullptr;
    x->ownerdocument = nullptr;
    x->valuekind = XMLTREE_VALUE_NONE;
}

// Releases what the node holds, but does not unlink it from its parent: whoever frees a child
// takes it out of the list first.
void xmltree_node_free(t_xmltree_node *x)
{
    if (!x)
        return;
    // Events called on the document outside a parse must not reach an
    // element that is gone.
    auto *doc = reinterpret_cast<t_xmltree_document *>(x->ownerdocument);
    // This reads the owner, which must therefore still exist when a node is freed. During a parse
    // the position is left alone, since the parse resets it at its end.
    if (doc && isDocument(&doc->node) && doc->currentnode == x && !parseOf(doc)) {
        doc->currentnode = nullptr;
        doc->depth = 0;
    }
    if (x->childnodes)
        object_free(x->childnodes);
    x->childnodes = nullptr;
    x->firstchild = x->lastchild = nullptr;
    if (x->attributes)
        object_free(x->attributes);
    x->attributes = nullptr;
    xmltree_node_nodevalue_clear(x);
    x->parent = x->previoussibling = x->nextsibling = nullptr;
    x->ownerdocument = nullptr;
}

void xmltree_charnode_new(t_xmltree_charnode *x, t_symbol *type)
{
    if (!x)
        return;
    xmltree_node_new(&x->node, type);
    x->length = 0;
    x->data = nullptr;
}

void xmltree_charnode_free(t_xmltree_charnode *x)
{
    if (!x)
        return;
    sysmem_freeptr(x->data);
    x->data = nullptr;
    x->length = 0;
    // The node part goes last; it knows nothing of data, which has to be released here.
    xmltree_node_free(&x->node);
}

void xmltree_node_addinterface(t_class *c)
{
    if (!c)
        return;
    kiv::objsys::add_methods(c, kNodeMethods);
    addNodeAttrs(c);
}

void xmltree_charnode_addinterface(t_class *c)
{
    if (!c)
        return;
    // Node methods come first, so character classes answer to everything a plain node does.
    xmltree_node_addinterface(c);
    kiv::objsys::add_methods(c, kCharMethods);
    class_addattr(c, attr_offset_new("length", gensym("long"), attr_flag_set_opaque | attr_flag_set_opaque_user,
                                     nullptr, nullptr, offsetof(t_xmltree_charnode, length)));
}

t_xmltree_element *xmltree_element_new(t_symbol *, long, t_atom *)
{
    return newNode<t_xmltree_node>(kiv::xmltree::Element, syms().element);
}

void xmltree_element_free(t_xmltree_element *x) { xmltree_node_free(x); }

t_xmltree_attribute *xmltree_attribute_new(t_symbol *, long, t_atom *)
{
    auto *x = newNode<t_xmltree_attribute>(kiv::xmltree::Attribute, syms().attribute);
    // An attribute made by a call starts as not specified; the one the parser reads from a start
    // tag gets 1.
    if (x)
        x->specified = 0;
    return x;
}

void xmltree_attribute_free(t_xmltree_attribute *x)
{
    if (x)
        xmltree_node_free(&x->node);
}

t_xmltree_text *xmltree_text_new(t_symbol *, long, t_atom *)
{
    return newNode<t_xmltree_charnode>(kiv::xmltree::Text, syms().text);
}

void xmltree_text_free(t_xmltree_text *x) { xmltree_charnode_free(x); }

t_xmltree_comment *xmltree_comment_new(t_symbol *, long, t_atom *)
{
    return newNode<t_xmltree_charnode>(kiv::xmltree::Comment, syms().comment);
}

void xmltree_comment_free(t_xmltree_comment *x) { xmltree_charnode_free(x); }

t_xmltree_cdata *xmltree_cdata_new(t_symbol *, long, t_atom *)
{
    return newNode<t_xmltree_charnode>(kiv::xmltree::Cdata, syms().cdata);
}

void xmltree_cdata_free(t_xmltree_cdata *x) { xmltree_charnode_free(x); }

void xmltree_document_free(t_xmltree_document *x)
{
    if (!x)
        return;
    if (x->converter)
        object_free(x->converter);
    x->converter = nullptr;
    // Cleared before the children go, so none of them is taken for the current node while the tree
    // is torn down.
    x->currentnode = nullptr;
    xmltree_node_free(&x->node);
}

t_atom_long xmltree_document_filename(t_xmltree_document *x, void *, long ac, t_atom *av)
{
    if (!x)
        return -1;
    // Anything but a symbol as first argument, or no argument, sets the empty name. This changes
    // the stored name alone; no file is touched.
    x->filename = (ac > 0 && av && atom_gettype(av) == A_SYM) ? atom_getsym(av) : syms().empty;
    return 0;
}

// Takes untyped pointers so that it can serve as a list's compare function. Names are matched by
// symbol pointer, hence with case: "Item" and "item" differ.
long xmltree_element_symcompare(void *x, void *name)
{
    return x && static_cast<t_xmltree_node *>(x)->name == name ? 1 : 0;
}

long xmltree_attr_symcompare(void *x, void *name)
{
    return x && static_cast<t_xmltree_attribute *>(x)->node.name == name ? 1 : 0;
}

// ---- expat's events ----

void xmltree_document_xmlparse_element_start(t_xmltree_document *x, const char *name, const char **atts)
{
    if (!x || !name)
        return;
    // Text collected so far stands before this element and must be placed while its parent is
    // still current.
    flushText(x);
    if (tooDeep(x))
        return;
    t_xmltree_element *e = xmltree_document_createelement(x, gensym(name));
    // enter has freed the element when it returns false, so e must not be touched after that.
    if (!enter(x, e, true))
        return;
    // Names and values alternate up to a null: a="1" b="2" arrives as a, 1, b, 2, null.
    for (const char **a = atts; a && a[0] && a[1]; a += 2) {
        t_xmltree_attribute *attr = xmltree_document_createattribute(x, gensym(a[0]));
        if (!attr)
            continue;
        xmltree_node_setnodevalasstring(&attr->node, a[1]);
        attr->specified = 1;
        xmltree_element_setattributenode(e, attr);
    }
}

// The name is ignored: expat has already matched the tags, and a direct call closes whatever node
// is current.
void xmltree_document_xmlparse_element_end(t_xmltree_document *x, const char *)
{
    if (x)
        leave(x);
}

// The document keeps nothing of other markup (white space outside the root,
// declarations).
void xmltree_document_xmlparse_default(t_xmltree_document *, const char *, int) {}

void xmltree_document_xmlparse_characterdata(t_xmltree_document *x, const char *text, int length)
{
    if (!x || !text || length <= 0)
        return;
    // The text has a length but no terminating zero, so both branches copy it. In a parse it is
    // collected, which turns pieces such as "a", "&" and "b" into one text node.
    if (ParseState *st = parseOf(x))
        st->pending.append(text, size_t(length));
    else
        placeText(x, std::string(text, size_t(length)).c_str());
}

void xmltree_document_xmlparse_cdata_start(t_xmltree_document *x)
{
    if (!x)
        return;
    // Text before the section must not fall into it: a<![CDATA[b]]>c gives a text node, a CDATA
    // node and another text node.
    flushText(x);
    if (tooDeep(x))
        return;
    // Starts without data; what follows is placed into it when leave flushes the pending text.
    t_xmltree_cdata *c = xmltree_document_createcdatasection(x, nullptr);
    enter(x, c ? &c->node : nullptr, true);
}

void xmltree_document_xmlparse_cdata_end(t_xmltree_document *x)
{
    if (x)
        leave(x);
}

void xmltree_document_xmlparse_comment(t_xmltree_document *x, const char *data)
{
    if (!x)
        return;
    flushText(x);
    t_xmltree_comment *c = xmltree_document_createcomment(x, data);
    // A comment is never opened: the current node stays the same and text after it goes beside it.
    enter(x, c ? &c->node : nullptr, false);
}

// A document type is not kept: no node and no entity of its subset.
void xmltree_document_xmlparse_doctype_start(t_xmltree_document *, const char *, const char *, const char *, int) {}
void xmltree_document_xmlparse_doctype_end(t_xmltree_document *) {}

// ---- creation ----

t_xmltree_document *xmltree_document_new(void)
{
    // The classes must exist before object_new looks one up by name.
    xmltree_init();
    return static_cast<t_xmltree_document *>(object_new(CLASS_NOBOX, gensym("xmltree_document")));
}

// Sets the owner at once, before the node has a parent; with a null document it stays without one.
// The node belongs to the caller until it is put into a tree.
static t_xmltree_node *createNode(t_xmltree_document *x, const char *classname)
{
    xmltree_init();
    auto *n = static_cast<t_xmltree_node *>(object_new(CLASS_NOBOX, gensym(classname)));
    if (n)
        n->ownerdocument = reinterpret_cast<t_xmltree_node *>(x);
    return n;
}

t_xmltree_element *xmltree_document_createelement(t_xmltree_document *x, t_symbol *name)
{
    t_xmltree_node *n = createNode(x, "xmltree_element");
    if (n)
        n->name = name ? name : syms().empty;
    return n;
}

t_xmltree_attribute *xmltree_document_createattribute(t_xmltree_document *x, t_symbol *name)
{
    auto *n = reinterpret_cast<t_xmltree_attribute *>(createNode(x, "xmltree_attribute"));
    if (n)
        n->node.name = name ? name : syms().empty;
    return n;
}

static t_xmltree_charnode *createChar(t_xmltree_document *x, const char *classname, const char *text)
{
    auto *n = reinterpret_cast<t_xmltree_charnode *>(createNode(x, classname));
    // Null text leaves the node as it was made. Other text goes through the character data calls,
    // which keep data and length in step.
    if (n && text) {
        xmltree_charnode_deletedata(n, 0, long(n->length));
        xmltree_charnode_insertdata(n, 0, text);
    }
    return n;
}

t_xmltree_text *xmltree_document_createtextnode(t_xmltree_document *x, const char *text)
{
    return createChar(x, "xmltree_text", text);
}

t_xmltree_comment *xmltree_document_createcomment(t_xmltree_document *x, const char *text)
{
    return createChar(x, "xmltree_comment", text);
}

t_xmltree_cdata *xmltree_document_createcdatasection(t_xmltree_document *x, const char *text)
{
    return createChar(x, "xmltree_cdata", text);
}

void xmltree_document_createheader(t_xmltree_document *x, t_symbol *encoding)
{
    if (!x)
        return;
    static const char *const known[] = {"utf-8", "utf-16", "iso-8859-1", "us-ascii"};
    // Matching is exact, so callers pass lower case. An encoding not in the list, "windows-1252"
    // for instance, clears the header mark and falls back to utf-8, as does null.
    for (const char *k : known)
        if (encoding && std::strcmp(encoding->name, k) == 0) {
            x->header = 1;
            x->encoding = encoding;
            return;
        }
    x->header = 0;
    x->encoding = syms().utf8;
}

// The document keeps one instruction: a second replaces the first, and no node is added to the
// tree.
void xmltree_document_createprocessinginstruction(t_xmltree_document *x, t_symbol *target, t_symbol *data)
{
    if (!x)
        return;
    x->pi = 1;
    x->pitarget = target ? target : syms().empty;
    x->pidata = data ? data : syms().empty;
}

// ---- children ----

long xmltree_node_appendchild(t_xmltree_node *x, t_xmltree_node *child)
{
    // On -1 the child has not been taken over and is still the caller's to free.
    if (!x || refusedChild(x, child))
        return -1;
    if (!ensureChildList(x))
        return -1;
    Region region;
    linklist_append(x->childnodes, child);
    // Reads the old last child, so lastchild is updated at the end. Adding at the end touches one
    // neighbour, which is why the links are set here without relinkChildren.
    child->previoussibling = x->lastchild;
    if (x->lastchild)
        x->lastchild->nextsibling = child;
    child->nextsibling = nullptr;
    adopt(x, child);
    if (!x->firstchild)
        x->firstchild = child;
    x->lastchild = child;
    return 0;
}

// On success the tree owns the child. A call that returns -1 leaves it with the caller.
long xmltree_node_insertbefore(t_xmltree_node *x, t_xmltree_node *child, t_xmltree_node *reference)
{
    if (!x || refusedChild(x, child))
        return -1;
    if (!ensureChildList(x))
        return -1;
    Region region;
    // With children A, B and reference B the index is 1, giving A, new, B. A null reference, or
    // one that is not a child of x, puts the node first.
    t_atom_long index = holdsChild(x, reference) ? linklist_objptr2index(x->childnodes, reference) : 0;
    linklist_insertindex(x->childnodes, child, index);
    adopt(x, child);
    relinkChildren(x);
    return 0;
}

long xmltree_node_replacechild(t_xmltree_node *x, t_xmltree_node *newchild, t_xmltree_node *oldchild)
{
    if (!x || !x->childnodes || !oldchild)
        return -1;
    // Tested before refusedChild, which would turn the node down for having a parent.
    if (newchild == oldchild)
        return 0;
    if (refusedChild(x, newchild))
        return -1;
    {
        Region region;
        // Nothing is replaced although 0 is returned; newchild then still has no parent and
        // remains the caller's.
        if (!holdsChild(x, oldchild))
            return 0;
        linklist_substitute(x->childnodes, oldchild, newchild);
        adopt(x, newchild);
        relinkChildren(x);
    }
    oldchild->parent = nullptr;
    // The old child is out of the list and the links by now. Freeing it ends every pointer to it,
    // the caller's included.
    object_free(oldchild);
    return 0;
}

// Removing also frees: the child cannot be put in elsewhere afterwards. A node that is not a child
// of x is left alone, with 0 returned.
long xmltree_node_removechild(t_xmltree_node *x, t_xmltree_node *child)
{
    if (!x || !x->childnodes || !child)
        return -1;
    {
        Region region;
        if (!holdsChild(x, child))
            return 0;
        // Takes the child out of the list without freeing it, as that happens below.
        linklist_chuckobject(x->childnodes, child);
        t_xmltree_node *prev = child->previoussibling, *next = child->nextsibling;
        // Removing B from A, B, C links A and C to each other. At either end, firstchild or
        // lastchild moves inward instead, and removing the single child leaves both null.
        if (prev)
            prev->nextsibling = next;
        else
            x->firstchild = next;
        if (next)
            next->previoussibling = prev;
        else
            x->lastchild = prev;
    }
    child->parent = nullptr;
    object_free(child);
    return 0;
}

long xmltree_node_removeallchildren(t_xmltree_node *x)
{
    if (!x)
        return -1;
    t_linklist *list = nullptr;
    {
        Region region;
        // The list is detached inside the region and freed after it, so another thread finds the
        // children either complete or gone, not half freed.
        list = x->childnodes;
        x->childnodes = nullptr;
        x->firstchild = x->lastchild = nullptr;
    }
    if (list)
        object_free(list);
    return 0;
}

long xmltree_node_haschildnodes(t_xmltree_node *x)
{
    return (x && x->childnodes && linklist_getsize(x->childnodes) > 0) ? 1 : 0;
}

long xmltree_node_sortchildlist(t_xmltree_node *x, t_cmpfn compare)
{
    // An empty node gives -1, the same as a missing compare function.
    if (!x || !xmltree_node_haschildnodes(x) || !compare)
        return -1;
    Region region;
    linklist_sort(x->childnodes, compare);
    // Sorting reorders the list alone; the sibling links still follow the old order until they are
    // remade.
    relinkChildren(x);
    return 0;
}

void *xmltree_node_clonenode(t_xmltree_node *, long) { return nullptr; }
void *xmltree_text_splittext(t_xmltree_charnode *, long) { return nullptr; }
void *xmltree_cdata_splittext(t_xmltree_charnode *, long) { return nullptr; }

// ---- queries ----

t_linklist *xmltree_document_getelementsbytagname(t_xmltree_document *x, t_symbol *name)
{
    // The walk starts at the document's own node record, so the whole tree is searched in document
    // order.
    return collectByName(reinterpret_cast<t_xmltree_node *>(x), name, false);
}

t_linklist *xmltree_element_getelementsbytagname(t_xmltree_node *x, t_symbol *name)
{
    return collectByName(x, name, false);
}

t_linklist *xmltree_element_getchildrenbytagname(t_xmltree_node *x, t_symbol *name)
{
    // Looks at direct children and does not descend, unlike the call above.
    return collectByName(x, name, true);
}

// ---- attributes ----

t_xmltree_attribute *xmltree_element_getattributenode(t_xmltree_element *x, t_symbol *name)
{
    // Stays null when x is null, has no attributes yet or holds none of that name.
    void *found = nullptr;
    if (x && x->attributes)
        linklist_findfirst(x->attributes, &found, xmltree_attr_symcompare, name);
    return static_cast<t_xmltree_attribute *>(found);
}

// On success the element owns attr, and an attribute of the same name is deleted, so names stay
// unique. On -1 attr is still the caller's.
long xmltree_element_setattributenode(t_xmltree_element *x, t_xmltree_attribute *attr)
{
    if (!x || !attr)
        return -1;
    if (!x->attributes && !(x->attributes = linklist_new()))
        return -1;
    t_xmltree_attribute *old = xmltree_element_getattributenode(x, attr->node.name);
    // Setting the attribute already held must stop here; going on would delete it and then append
    // the freed node.
    if (old == attr)
        return 0;
    if (old)
        linklist_deleteobject(x->attributes, old);
    linklist_append(x->attributes, attr);
    return 0;
}

long xmltree_element_removeattributenode(t_xmltree_element *x, t_xmltree_attribute *attr)
{
    if (!x || !attr)
        return -1;
    // Looks up by name, so the attribute deleted is the one x holds, even if attr is a different
    // node with that name. The result is 0 when none is held as well.
    if (t_xmltree_attribute *held = xmltree_element_getattributenode(x, attr->node.name))
        linklist_deleteobject(x->attributes, held);
    return 0;
}

// Deletes the attribute, so pointers from getattributenode are no longer valid. Unlike the call
// above, a missing name gives -1.
long xmltree_element_removeattribute(t_xmltree_element *x, t_symbol *name)
{
    t_xmltree_attribute *held = xmltree_element_getattributenode(x, name);
    if (!held)
        return -1;
    linklist_deleteobject(x->attributes, held);
    return 0;
}

long xmltree_element_getattribute(t_xmltree_element *x, t_symbol *name, long *ac, t_atom **av)
{
    t_xmltree_attribute *a = xmltree_element_getattributenode(x, name);
    if (!a)
        return -1;
    // The value travels through the nodevalue attribute, so it comes out in the same form as when
    // a caller asks the node itself.
    return long(object_attr_getvalueof(a, syms().nodevalue, ac, av));
}

long xmltree_element_setattribute(t_xmltree_element *x, t_symbol *name, long ac, t_atom *av)
{
    if (!x)
        return -1;
    // An existing attribute keeps its node, its place in the list and its specified mark; just the
    // value changes.
    if (t_xmltree_attribute *a = xmltree_element_getattributenode(x, name))
        return long(object_attr_setvalueof(a, syms().nodevalue, ac, av));
    auto *doc = reinterpret_cast<t_xmltree_document *>(x->ownerdocument);
    t_xmltree_attribute *a = xmltree_document_createattribute(doc, name);
    if (!a)
        return -1;
    // The value is set before the attribute joins the element, so it is not listed without one.
    xmltree_node_nodevalue(&a->node, nullptr, ac, av);
    xmltree_element_setattributenode(x, a);
    return 0;
}

// ---- reading ----

long xmltree_document_read(t_xmltree_document *x, t_symbol *, long ac, t_atom *av)
{
    // Reads a file named by a symbol, or one picked in a dialog when there is no symbol. The steps
    // are ordered so that a file that cannot be found or opened leaves the present tree and file
    // name as they are.
    if (!x)
        return -1;
    char name[MAX_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0;
    name[0] = 0;
    if (ac > 0 && av && atom_gettype(av) == A_SYM) {
        std::strncpy(name, atom_getsym(av)->name, sizeof name - 1);
        // strncpy writes no terminating zero when the name fills the buffer.
        name[sizeof name - 1] = 0;
        if (locatefile_extended(name, &path, &type, nullptr, 0) != 0)
            return -1;
    } else if (open_dialog(name, &path, &type, nullptr, 0) != 0) {
        return -1;
    }
    t_sysfile *f = nullptr;
    if (path_opensysfile(name, path, &f, PATH_READ_PERM) != 0 || !f)
        return -1;
    x->filename = gensym(name);
    x->path = path;
    char pathname[MAX_PATH_CHARS];
    // The full path is used in error messages alone, so the bare name will do when it cannot be
    // built.
    if (path_topathname(path, name, pathname) != 0)
        std::strcpy(pathname, name);
    // From here the old content is gone, even if reading or parsing fails afterwards.
    xmltree_node_removeallchildren(&x->node);
    t_handle h = sysmem_newhandle(0);
    if (!h) {
        sysfile_close(f);
        kiv_error("xmltree_document: could not allocate buffer for reading file");
        return -1;
    }
    // The bytes are not converted because expat decodes by the declared encoding itself; text
    // already turned into UTF-8 would contradict its declaration. A maximum of 0 means the whole
    // file.
    const short err = sysfile_readtextfile(f, h, 0, SYSFILE_TEXT_UNIX | SYSFILE_TEXT_NOCONVERT);
    sysfile_close(f);
    long result = -1;
    if (err == 0) {
        // The length is passed along because the handle holds no terminating zero.
        const long length = long(sysmem_handlesize(h));
        result = xmltree_document_parse(x, *h, length, pathname);
    }
    sysmem_freehandle(h);
    return result;
}

// Existing children stay and the new nodes are added after them; a caller who wants a fresh tree
// removes the children first.
long xmltree_document_read_frombuffer(t_xmltree_document *x, const char *text, long length)
{
    return xmltree_document_parse(x, text, length, nullptr);
}

// Returns 0, -1 for bad arguments or a failed parse, or -4 when no parser could be made. After a
// failed parse the nodes built up to the error remain in the tree.
long xmltree_document_parse(t_xmltree_document *x, const char *text, long length, const char *pathname)
{
    if (!x || (!text && length > 0) || length < 0)
        return -1;
    x->currentnode = &x->node;
    x->depth = 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) {
        kiv_error("xmltree_document: could not allocate memory for parser");
        return -4;
    }
    // Expat hands every name and text over as UTF-8, whatever the file's
    // declared encoding: nothing is decoded again here.
    ParseState st{x, parser, {}};
    // Remembered so that a parse started inside another on this thread can put the outer one back
    // when it ends.
    ParseState *outer = t_parse;
    t_parse = &st;
    XML_SetUserData(parser, x);
    XML_SetXmlDeclHandler(parser, onDecl);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onChars);
    XML_SetCommentHandler(parser, onComment);
    XML_SetCdataSectionHandler(parser, onCdataStart, onCdataEnd);
    XML_SetProcessingInstructionHandler(parser, onPI);
    XML_SetDoctypeDeclHandler(parser, onDoctypeStart, onDoctypeEnd);
    // The expanding form: the plain one would keep entity references unresolved.
    XML_SetDefaultHandlerExpand(parser, onDefault);

    bool ok = true;
    long done = 0;
    do {
        // XML_Parse takes an int length, so larger input is split: 3000000000 bytes go in as
        // 1073741823, 1073741823 and 852516354.
        const long piece = std::min<long>(length - done, INT_MAX / 2);
        // Expat needs the final mark to check that the document is complete. The loop runs once
        // for empty input too, so that it is reported as an error instead of passing silently.
        const bool last = done + piece >= length;
        if (XML_Parse(parser, text ? text + done : "", int(piece), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        done += piece;
    } while (done < length);
    // Has to come before t_parse is put back, because flushText finds the pending text through it.
    if (ok)
        flushText(x);
    else if (st.nomem)
        kiv_error("xmltree_document: out of memory while reading %s", pathname ? pathname : "buffer");
    else
        reportError(st, text ? text : "", length, pathname);
    XML_ParserFree(parser);
    t_parse = outer;
    // Back to the state between parses, where events add to the document itself.
    x->currentnode = nullptr;
    x->depth = 0;
    return ok ? 0 : -1;
}

// Replaces each character that has an entity. Null means there was nothing to replace or no input,
// and the caller goes on with its own text; otherwise the result is a new block.
char *xmltree_convert_entities(const char *text, long *length)
{
    if (!text || !length || *length <= 0)
        return nullptr;
    std::string out;
    bool any = false;
    for (long i = 0; i < *length; i++) {
        const char c = text[i];
        const char *e = kiv::xmltree::entityFor(c);
        if (e) {
            out += e;
            any = true;
        } else {
            out += c;
        }
    }
    if (!any)
        return nullptr;
    return kiv::xmltree::newText(out, length);
}

// The reverse, for four named entities; others, such as "&apos;" or "&#65;", are copied unchanged.
// Null again means nothing was replaced.
char *xmltree_unconvert_entities(const char *text, long *length)
{
    if (!text || !length || *length <= 0)
        return nullptr;
    static const struct {
        const char *entity;
        char c;
    } kEntities[] = {{"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    std::string out;
    bool any = false;
    for (long i = 0; i < *length;) {
        bool matched = false;
        if (text[i] == '&')
            for (const auto &e : kEntities) {
                const long n = long(std::strlen(e.entity));
                // The length test keeps the comparison inside the text: a trailing "&am" matches
                // nothing and is copied as it stands.
                if (i + n <= *length && std::memcmp(text + i, e.entity, size_t(n)) == 0) {
                    out += e.c;
                    // Steps past the whole entity, so its result is not looked at again:
                    // "&amp;lt;" becomes "&lt;" and not "<".
                    i += n;
                    matched = any = true;
                    break;
                }
            }
        if (!matched)
            out += text[i++];
    }
    if (!any)
        return nullptr;
    return kiv::xmltree::newText(out, length);
}

} // extern "C"
