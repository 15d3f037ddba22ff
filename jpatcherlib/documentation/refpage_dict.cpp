// The class-information dictionary of a class, built from its reference
// page: name, category, modules, digest and description texts, arguments,
// messages, attributes and see-also names, with the matrix extension's
// group pages filling in its shared messages and attributes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"

namespace {

using Node = t_xmltree_node;

// One group page of the matrix extension with its method and attribute
// elements, read once on first need.
struct GroupPage {
    // Also serves as the "already tried" mark: once set, loadGroup does not read the page again,
    // even if reading failed. The node pointers below point into this document's tree and are
    // valid only as long as it lives.
    t_xmltree_document *doc = nullptr;
    std::vector<Node *> methods;
    std::vector<Node *> attributes;
};

// Shared by all classes, so a page read for one class serves those built after it.
GroupPage s_mop, s_ob3d;

bool isElement(const Node *n) { return n && n->type == gensym("element"); }
bool isText(const Node *n) { return n && (n->type == gensym("text") || n->type == gensym("cdata")); }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Pre-order walk from n (itself included), elements only.
template <typename F> Node *findElement(Node *start, F &&match)
{
    // Walks by links instead of recursion. A start node that is not an element, such as a document
    // node, is not matched itself, but its children are still visited.
    Node *n = start;
    while (n) {
        if (isElement(n) && match(n))
            return n;
        if (n->firstchild) {
            n = n->firstchild;
            continue;
        }
        // Climbs to the nearest node that has a next sibling, but never past start, so the
        // siblings of start and the rest of the page are not searched.
        while (n && n != start && !n->nextsibling)
            n = n->parent;
        if (!n || n == start)
            return nullptr;
        n = n->nextsibling;
    }
    return nullptr;
}

// Searches the whole subtree in document order, not just the direct children, and returns null for
// a null start. Callers can therefore chain lookups without checking each one.
Node *first(Node *within, const char *name)
{
    if (!within)
        return nullptr;
    symbol *s = gensym(name);
    return findElement(within, [s](Node *n) { return n->name == s; });
}

// Looks at direct children only, unlike first, which keeps nested lists of the same element name
// out. A null parent means no calls. The callback must leave c linked, because its nextsibling is
// read afterwards.
template <typename F> void forEachChild(Node *parent, const char *name, F &&f)
{
    if (!parent)
        return;
    symbol *s = gensym(name);
    for (Node *c = parent->firstchild; c; c = c->nextsibling)
        if (isElement(c) && c->name == s)
            f(c);
}

// The text of an element's attribute; *present tells whether it has one.
std::string attrText(Node *e, const char *name, bool *present = nullptr)
{
    // A missing attribute and an empty one both give an empty string; only *present tells them
    // apart.
    t_xmltree_attribute *a = e ? xmltree_element_getattributenode(e, gensym(name)) : nullptr;
    if (present)
        *present = a != nullptr;
    if (!a)
        return {};
    if (a->node.valuekind == XMLTREE_VALUE_TEXT && a->node.v_text)
        return a->node.v_text;
    long size = 0;
    char *text = nullptr;
    // A value not held as text is converted into a buffer that belongs to this function, so it is
    // copied and freed here.
    if (xmltree_node_getnodevalasstring(&a->node, &size, &text) != 0 || !text)
        return {};
    std::string out(text);
    sysmem_freeptr(text);
    return out;
}

std::string charData(Node *n)
{
    // Takes the text by its stored length and does not count on a closing zero.
    auto *c = reinterpret_cast<t_xmltree_charnode *>(n);
    return c->data && c->length > 0 ? std::string(c->data, size_t(c->length)) : std::string();
}

// Appends readable text without markup. All levels share the one output string, so the blank
// checks also work across element borders.
void plainInto(Node *e, std::string &out)
{
    for (Node *c = e->firstchild; c; c = c->nextsibling) {
        if (isText(c)) {
            for (char ch : charData(c)) {
                // A run of blanks becomes one space, and none is added at the very start or after
                // a line break, since a newline counts as blank too.
                if (isBlank(ch)) {
                    if (!out.empty() && !isBlank(out.back()))
                        out += ' ';
                } else if (ch == ',' && !out.empty() && isBlank(out.back())) {
                    // Pulls a comma back onto the word before it. In "a , b" the space after "a"
                    // is already written when the comma arrives and is replaced by it, giving "a,
                    // b".
                    out.back() = ',';
                } else {
                    out += ch;
                }
            }
        } else if (isElement(c)) {
            const char *name = c->name ? c->name->name : "";
            if (std::strcmp(name, "br") == 0) {
                out += '\n';
            } else if (std::strcmp(name, "p") == 0) {
                plainInto(c, out);
                out += "\n\n";
            } else {
                // Keeps an inline element's text apart from the word before it: "the" followed by
                // an element holding "x" becomes "the x".
                if (!out.empty() && !isBlank(out.back()))
                    out += ' ';
                plainInto(c, out);
            }
        }
    }
}

// The markup of attribute values is escaped too: a quote in a value would
// otherwise end it early in the text readers parse as markup.
std::string escaped(const std::string &s, bool quotes)
{
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            // Character data keeps its plain quotes; only attribute values need them escaped.
            out += quotes ? "&quot;" : "\"";
            break;
        default: out += ch;
        }
    }
    return out;
}

// Writes the node back as markup, its own tag included, with blanks reduced and special characters
// escaped again. Nodes that are neither text nor elements are dropped.
void rawInto(Node *n, std::string &out)
{
    if (isText(n)) {
        std::string t;
        for (char ch : charData(n)) {
            if (isBlank(ch)) {
                // Blanks at the start of a text node are dropped, and a node of blanks alone
                // writes nothing. The space written after each closing or empty tag below keeps
                // the following word apart.
                if (!t.empty() && t.back() != ' ')
                    t += ' ';
            } else {
                t += ch;
            }
        }
        if (!t.empty())
            out += escaped(t, false);
        return;
    }
    if (!isElement(n))
        return;
    const std::string name = n->name ? n->name->name : "";
    const bool hasAttrs = n->attributes && linklist_getsize(n->attributes) > 0;
    // A bare, empty description must yield no text at all. Its tags alone would make the string
    // non-empty, and usable would accept it.
    if (name == "description" && !hasAttrs && !n->firstchild)
        return;
    out += "<" + name;
    if (hasAttrs)
        for (t_atom_long i = 0, k = linklist_getsize(n->attributes); i < k; ++i) {
            // The list entry is read only for its name; the value goes through attrText, so values
            // not stored as text are converted too.
            auto *a = static_cast<Node *>(linklist_getindex(n->attributes, i));
            const std::string an = a->name ? a->name->name : "";
            out += " " + an + "=\"" + escaped(attrText(n, an.c_str()), true) + "\"";
        }
    if (n->firstchild) {
        out += ">";
        for (Node *c = n->firstchild; c; c = c->nextsibling)
            rawInto(c, out);
        out += "</" + name + "> ";
    } else {
        out += " /> ";
    }
}

// Text that still holds the marker TEXT_HERE anywhere counts as not written, so it is refused
// whole.
bool usable(const std::string &s) { return !s.empty() && s.find("TEXT_HERE") == std::string::npos; }

// The key is added only when there is usable text, so readers of the dictionary must expect it to
// be absent. A null element is accepted and adds nothing.
void addText(t_dictionary *d, const char *key, Node *e, long markup)
{
    long length = 0;
    if (char *t = object_refpage_xmltree_text_fromelement(e, &length, markup)) {
        dictionary_appendstring(d, gensym(key), t);
        sysmem_freeptr(t);
    }
}

// "digest", "description" and "description_xml" from an element's own first
// digest and description.
void addTexts(t_dictionary *d, Node *e)
{
    addText(d, "digest", first(e, "digest"), 0);
    Node *desc = first(e, "description");
    addText(d, "description", desc, 0);
    addText(d, "description_xml", desc, 1);
}

// Parses the text into atoms, so a value such as "1 2" is stored as two numbers and not as one
// string. Text that yields no atoms leaves the key out.
void addAtoms(t_dictionary *d, const char *key, const std::string &text)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text.c_str()) == KERNEL_ERR_NONE && ac > 0)
        dictionary_appendatoms(d, gensym(key), ac, av);
    sysmem_freeptr(av);
}

// A missing or non-numeric attribute gives 0, because atol finds no digits to read.
long attrLong(Node *e, const char *name) { return std::atol(attrText(e, name).c_str()); }

// Flattens nested argument groups into one numbered sequence. The counter is shared through the
// pointer: an arg, then a group of two, then another arg get the keys "0", "1", "2" and "3".
void addArgs(Node *list, t_dictionary *args, long *number)
{
    for (Node *c = list->firstchild; c; c = c->nextsibling) {
        if (!isElement(c) || !c->name)
            continue;
        if (std::strcmp(c->name->name, "arggroup") == 0) {
            addArgs(c, args, number);
        } else if (std::strcmp(c->name->name, "arg") == 0) {
            t_dictionary *a = dictionary_new();
            if (!a)
                continue;
            dictionary_appendsym(a, gensym("name"), gensym(attrText(c, "name").c_str()));
            dictionary_appendsym(a, gensym("type"), gensym(attrText(c, "type").c_str()));
            dictionary_appendlong(a, gensym("optional"), attrLong(c, "optional") ? 1 : 0);
            const std::string key = std::to_string(*number);
            ++*number;
            dictionary_appenddictionary(args, gensym(key.c_str()), &a->d_obj);
        }
    }
}

// Returns the section under key, making it if needed. The result belongs to d, so callers must not
// free it. Null means it could not be made or added.
t_dictionary *subdict(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (dictionary_getdictionary(d, gensym(key), &o) == KERNEL_ERR_NONE && o)
        return reinterpret_cast<t_dictionary *>(o);
    t_dictionary *made = dictionary_new();
    if (made && dictionary_appenddictionary(d, gensym(key), &made->d_obj) != KERNEL_ERR_NONE) {
        object_free(made);
        return nullptr;
    }
    return made;
}

// Orders the entries by strcmp, so capitals come before small letters. Use it only on sections
// whose values are all dictionaries: any other value is taken out below and not put back.
void sortByKey(t_dictionary *d)
{
    long n = 0;
    symbol **keys = nullptr;
    if (!d || dictionary_getkeys_ordered(d, &n, &keys) != KERNEL_ERR_NONE || !keys)
        return;
    // The names are copied first, because the key array is given back before the dictionary is
    // changed.
    std::vector<symbol *> order(keys, keys + n);
    dictionary_freekeys(d, n, keys);
    std::stable_sort(order.begin(), order.end(),
                     [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    std::vector<t_object *> values;
    // Every entry is taken out before the first is put back, so that the new insertion order is
    // the sorted one. The values are held only in this vector meanwhile, which is why one that
    // cannot be added again is freed.
    for (symbol *k : order) {
        t_object *o = nullptr;
        dictionary_getdictionary(d, k, &o);
        values.push_back(o);
        dictionary_chuckentry(d, k);
    }
    for (size_t i = 0; i < order.size(); ++i)
        if (values[i] && dictionary_appenddictionary(d, order[i], values[i]) != KERNEL_ERR_NONE)
            object_free(values[i]);
}

void loadGroup(GroupPage &g, const char *file)
{
    if (g.doc)
        return;
    // Set before reading, so that a page that fails to read is not tried again for each class.
    g.doc = xmltree_document_new();
    if (!g.doc)
        return;
    t_atom a;
    atom_setsym(&a, gensym(file));
    if (xmltree_document_read(g.doc, nullptr, 1, &a) != 0)
        return; // kept empty: not read again
    Node *root = &g.doc->node;
    symbol *method = gensym("method"), *attribute = gensym("attribute");
    // The callback answers false for every element, which makes the search visit the whole page.
    // Elements are collected at any depth, in document order.
    findElement(root, [&](Node *n) {
        if (n->name == method)
            g.methods.push_back(n);
        else if (n->name == attribute)
            g.attributes.push_back(n);
        return false;
    });
}

// The first of several elements with the same name wins, which is the earliest on the page.
Node *byName(const std::vector<Node *> &list, const std::string &name)
{
    for (Node *n : list)
        if (attrText(n, "name") == name)
            return n;
    return nullptr;
}

// With no matching group element the entry is still added, but empty, so the name stays listed for
// the class.
void groupEntry(t_dictionary *section, const std::string &name, Node *from, bool attribute)
{
    t_dictionary *v = dictionary_new();
    if (!v)
        return;
    if (from) {
        addTexts(v, from);
        if (attribute) {
            dictionary_appendsym(v, gensym("type"), gensym(attrText(from, "type").c_str()));
            for (const char *k : {"size", "get", "set"})
                dictionary_appendlong(v, gensym(k), attrLong(from, k));
        }
    }
    if (dictionary_appenddictionary(section, gensym(name.c_str()), &v->d_obj) != KERNEL_ERR_NONE)
        object_free(v);
}

// The matrix group is asked first and the drawing group only if it has no answer. The first holds
// shared entries under names that begin with "[in/out]", so a specific name is rewritten to that
// form when no exact match exists.
Node *groupAttribute(const std::string &name, bool mop, bool ob3d)
{
    Node *found = nullptr;
    if (mop) {
        found = byName(s_mop.attributes, name);
        if (!found) {
            const bool io = name.rfind("in", 0) == 0 || name.rfind("out", 0) == 0;
            if (io) {
                // The part from the first underscore on is kept: "in1_type" and "out_type" both
                // look up "[in/out]_type". A name that starts with "in" or "out" but has no
                // underscore gets no second lookup.
                const size_t u = name.find('_');
                if (u != std::string::npos)
                    found = byName(s_mop.attributes, "[in/out]" + name.substr(u));
            } else {
                // Any other name gets the prefix put in front, so "type" also looks up
                // "[in/out]_type".
                found = byName(s_mop.attributes, "[in/out]_" + name);
            }
        }
    }
    if (!found && ob3d)
        found = byName(s_ob3d.attributes, name);
    return found;
}

// Returns a new dictionary that the caller must add or free, or null when the attribute is to be
// left out or memory runs out.
t_dictionary *attributeEntry(Node *a, bool jboxPage)
{
    // An attribute's settings are themselves attribute elements, in a list nested inside it.
    Node *nested = first(a, "attributelist");
    Node *def = nullptr, *style = nullptr, *enumvals = nullptr;
    bool leftOut = false;
    forEachChild(nested, "attribute", [&](Node *n) {
        const std::string name = attrText(n, "name");
        // The presence of the name alone decides; its value is not read. Attributes marked
        // jboxattr are left out on every page except that of jbox itself.
        if (name == "alias" || name == "invisible" || (name == "jboxattr" && !jboxPage))
            leftOut = true;
        else if (name == "default" || name == "defaultname")
            def = n;
        else if (name == "style")
            style = n;
        else if (name == "enumvals")
            enumvals = n;
    });
    if (leftOut)
        return nullptr;
    t_dictionary *v = dictionary_new();
    if (!v)
        return nullptr;
    addTexts(v, a);
    dictionary_appendsym(v, gensym("type"), gensym(attrText(a, "type").c_str()));
    for (const char *k : {"size", "get", "set"})
        dictionary_appendlong(v, gensym(k), attrLong(a, k));
    if (def)
        addAtoms(v, "default", attrText(def, "value"));
    if (style) {
        const std::string s = attrText(style, "value");
        if (!s.empty())
            dictionary_appendsym(v, gensym("style"), gensym(s.c_str()));
    }
    if (Node *list = first(enumvals, "enumlist")) {
        t_dictionary *enums = nullptr;
        forEachChild(list, "enum", [&](Node *e) {
            const std::string name = attrText(e, "name");
            // Made at the first enum element, so an attribute without any gets no "enums" key.
            if (!enums && !(enums = dictionary_new()))
                return;
            if (name.empty())
                return;
            t_dictionary *ev = dictionary_new();
            if (!ev)
                return;
            addTexts(ev, e);
            if (dictionary_appenddictionary(enums, gensym(name.c_str()), &ev->d_obj) != KERNEL_ERR_NONE)
                object_free(ev);
        });
        if (enums && dictionary_appenddictionary(v, gensym("enums"), &enums->d_obj) != KERNEL_ERR_NONE)
            object_free(enums);
    }
    return v;
}

// Adds the page's own methods first, then those the page only names and whose texts come from the
// group pages. The group pages must be loaded before this call.
void addMethods(t_dictionary *d, Node *root, bool mop, bool ob3d)
{
    t_dictionary *methods = nullptr;
    forEachChild(first(root, "methodlist"), "method", [&](Node *m) {
        const std::string name = attrText(m, "name");
        if (name.empty() || !(methods || (methods = subdict(d, "methods"))))
            return;
        t_dictionary *v = dictionary_new();
        if (!v)
            return;
        addTexts(v, m);
        // Inlet text is parsed, so it can name several inlets, as in "0 1". Only a page that gives
        // no inlet attribute gets the default 0.
        bool hasInlet = false;
        const std::string inlet = attrText(m, "inlet", &hasInlet);
        if (hasInlet)
            addAtoms(v, "inlet", inlet);
        else
            dictionary_appendlong(v, gensym("inlet"), 0);
        Node *arglist = first(m, "arglist");
        if (arglist && arglist->firstchild) {
            if (t_dictionary *args = dictionary_new()) {
                // Numbering starts again at 0 for each method.
                long number = 0;
                addArgs(arglist, args, &number);
                if (dictionary_appenddictionary(v, gensym("args"), &args->d_obj) != KERNEL_ERR_NONE)
                    object_free(args);
            }
        }
        if (dictionary_appenddictionary(methods, gensym(name.c_str()), &v->d_obj) != KERNEL_ERR_NONE)
            object_free(v);
    });
    // The group pages are shared, so one read for an earlier class is enough to pass this test. A
    // class without the mop or OB3D element then gets its group methods by name only, since no
    // page is searched for it.
    if (!s_mop.doc && !s_ob3d.doc)
        return;
    bool any = false;
    forEachChild(first(root, "ravlixmethodlist"), "ravlixmethod", [&](Node *m) {
        any = true;
        const std::string name = attrText(m, "name");
        if (!(methods || (methods = subdict(d, "methods"))))
            return;
        // When a class belongs to both groups, the matrix group's text is preferred.
        Node *from = mop ? byName(s_mop.methods, name) : nullptr;
        if (!from && ob3d)
            from = byName(s_ob3d.methods, name);
        groupEntry(methods, name, from, false);
    });
    // Group entries are appended after the page's own, so sorting mixes the two sets. Without any
    // group entry the page's order is kept.
    if (any)
        sortByKey(methods);
}

// Works like addMethods, with two differences: attributeEntry may leave an attribute out, and
// group names go through groupAttribute with its shared-name rule.
void addAttributes(t_dictionary *d, Node *root, bool jboxPage, bool mop, bool ob3d)
{
    t_dictionary *attributes = nullptr;
    forEachChild(first(root, "attributelist"), "attribute", [&](Node *a) {
        if (!(attributes || (attributes = subdict(d, "attributes"))))
            return;
        const std::string name = attrText(a, "name");
        if (name.empty())
            return;
        if (t_dictionary *v = attributeEntry(a, jboxPage))
            if (dictionary_appenddictionary(attributes, gensym(name.c_str()), &v->d_obj) != KERNEL_ERR_NONE)
                object_free(v);
    });
    if (!s_mop.doc && !s_ob3d.doc)
        return;
    bool any = false;
    forEachChild(first(root, "ravlixattributelist"), "ravlixattribute", [&](Node *a) {
        any = true;
        if (!(attributes || (attributes = subdict(d, "attributes"))))
            return;
        const std::string name = attrText(a, "name");
        groupEntry(attributes, name, groupAttribute(name, mop, ob3d), true);
    });
    if (any)
        sortByKey(attributes);
}

} // namespace

// Forgets the pages without freeing them, so it fits only a state where none is loaded;
// refpage_cache_free is the one that releases documents.
void refpage_cache_clear()
{
    s_mop = GroupPage{};
    s_ob3d = GroupPage{};
}

void refpage_cache_free()
{
    for (GroupPage *g : {&s_mop, &s_ob3d}) {
        // Freeing the document ends the life of the collected nodes, so the whole entry is reset
        // right after. That also lets loadGroup read the page again.
        if (g->doc)
            object_free(g->doc);
        *g = GroupPage{};
    }
}

// The caller frees the result with sysmem_freeptr. Null means no element, no usable text or no
// memory, and *length is then 0; otherwise *length counts the closing zero, so "abc" gives 4.
char *object_refpage_xmltree_text_fromelement(t_xmltree_node *x, long *length, long markup)
{
    if (length)
        *length = 0;
    if (!isElement(x))
        return nullptr;
    std::string text;
    if (markup)
        rawInto(x, text);
    else
        plainInto(x, text);
    if (!usable(text))
        return nullptr;
    char *out = static_cast<char *>(sysmem_newptr(t_ptr_size(text.size() + 1)));
    if (!out)
        return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    if (length)
        *length = long(text.size() + 1);
    return out;
}

long object_refpage_find_bynameattr(t_xmltree_node *x, symbol *name)
{
    return x && name && attrText(x, "name") == name->name ? 1 : 0;
}

// Returns a new dictionary that belongs to the caller, or null if the page has no ov9object
// element. The document stays the caller's.
t_dictionary *object_refpage_getdictionary_fromdocument(t_xmltree_document *doc, symbol *classname)
{
    Node *root = doc ? first(&doc->node, "ov9object") : nullptr;
    if (!root)
        return nullptr;
    t_dictionary *d = dictionary_new();
    if (!d)
        return nullptr;
    dictionary_appendsym(d, gensym("ov9object"), gensym(attrText(root, "name").c_str()));
    dictionary_appendsym(d, gensym("category"), gensym(attrText(root, "category").c_str()));
    bool hasModule = false;
    const std::string module = attrText(root, "module", &hasModule);
    if (hasModule) {
        std::vector<t_atom> mods;
        size_t start = 0;
        for (;;) {
            // Splits at commas and drops the spaces after each. For "a, b" the comma is at 1,
            // giving "a"; start moves to 2, then past the space to 3, and the last round gives
            // "b". An attribute that is present but empty yields one empty symbol.
            const size_t comma = module.find(',', start);
            t_atom a;
            atom_setsym(&a, gensym(module.substr(start, comma - start).c_str()));
            mods.push_back(a);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
            while (start < module.size() && module[start] == ' ')
                ++start;
        }
        dictionary_appendatoms(d, gensym("module"), long(mods.size()), mods.data());
    }
    addText(d, "digest", first(root, "digest"), 0);
    Node *desc = first(root, "description");
    addText(d, "description", desc, 0);
    addText(d, "description_xml", desc, 1);

    Node *objargs = first(root, "objarglist");
    t_dictionary *args = nullptr;
    forEachChild(objargs, "objarg", [&](Node *o) {
        if (!args && !(args = subdict(d, "objargs")))
            return;
        const std::string full = attrText(o, "name");
        // The key is the first word of the name and the whole text is kept as "fullname": "width
        // height" is stored under "width".
        const std::string word = full.substr(0, full.find_first_of(" \t\n\r"));
        if (word.empty() || std::strstr("OBJARG_NAME", full.c_str()))
            return;
        t_dictionary *v = dictionary_new();
        if (!v)
            return;
        dictionary_appendstring(v, gensym("fullname"), full.c_str());
        const std::string type = attrText(o, "type");
        dictionary_appendsym(v, gensym("type"),
                             gensym(type.empty() || std::strstr("OBJARG_TYPE", type.c_str()) ? "unknown" : type.c_str()));
        // Stores the number as written, unlike the method arguments, where it is reduced to 0 or
        // 1.
        dictionary_appendlong(v, gensym("optional"), attrLong(o, "optional"));
        addTexts(v, o);
        if (dictionary_appenddictionary(args, gensym(word.c_str()), &v->d_obj) != KERNEL_ERR_NONE)
            object_free(v);
    });

    // An element of this name anywhere on the page puts the class in the group.
    const bool mop = first(root, "mop") != nullptr;
    const bool ob3d = first(root, "OB3D") != nullptr;
    // Must come before addMethods and addAttributes, which skip the group entries while neither
    // page has been loaded.
    if (mop)
        loadGroup(s_mop, "rvx.group-mop.kivref.xml");
    if (ob3d)
        loadGroup(s_ob3d, "rvx.group-gl.kivref.xml");
    addMethods(d, root, mop, ob3d);
    addAttributes(d, root, classname && std::strcmp(classname->name, "jbox") == 0, mop, ob3d);

    t_dictionary *seealsos = nullptr;
    forEachChild(first(root, "seealsolist"), "seealso", [&](Node *s) {
        const std::string name = attrText(s, "name");
        if (!seealsos && !(seealsos = subdict(d, "seealsos")))
            return;
        // The names are the keys; the 0 is only there because an entry needs a value.
        if (!name.empty())
            dictionary_appendlong(seealsos, gensym(name.c_str()), 0);
    });
    return d;
}

// Builds the page name from the help name: "jpatcher" leads to "patcher.kivref.xml" unless the
// name table gives another. The result belongs to the caller, and is null when the page cannot be
// read.
t_dictionary *object_refpage_getdictionary(symbol *classname)
{
    if (!classname)
        return nullptr;
    const std::string page = std::string(object_refpage_objname2objname(classname)->name) + ".kivref.xml";
    t_xmltree_document *doc = xmltree_document_new();
    if (!doc)
        return nullptr;
    t_atom a;
    atom_setsym(&a, gensym(page.c_str()));
    t_dictionary *d = nullptr;
    if (xmltree_document_read(doc, nullptr, 1, &a) == 0)
        d = object_refpage_getdictionary_fromdocument(doc, classname);
    // The document can go before the dictionary is returned, because its texts were entered as
    // symbols, numbers and strings and none of its nodes.
    object_free(doc);
    return d;
}
