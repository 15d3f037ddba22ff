// Reference-page generation: the skeleton of a class's page from what a live
// instance tells about itself (inlets, outlets, messages, attributes), merged
// with a hand-edited page of the same class so that writers only fill texts.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrattr.h"
#include "kiv/finder.h"
#include "kiv/hashtab.h"
#include "kiv/inout.h"
#include "kiv/jbox.h"
#include "kiv/jpatcherarrange.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/fileops.h"
#include "kiv/path.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/xmltree.h"

namespace {

using Node = t_xmltree_node;

bool isElement(const Node *n) { return n && n->type == gensym("element"); }
const char *tag(const Node *n) { return n && n->name ? n->name->name : ""; }

Node *el(t_xmltree_document *doc, Node *parent, const char *name)
{
    t_xmltree_element *e = xmltree_document_createelement(doc, gensym(name));
    if (e && parent && xmltree_node_appendchild(parent, e) != 0) {
        object_free(e);
        return nullptr;
    }
    return e;
}

void setAttr(t_xmltree_document *doc, Node *e, const char *name, const std::string &value)
{
    if (!e)
        return;
    t_xmltree_attribute *a = xmltree_document_createattribute(doc, gensym(name));
    if (!a)
        return;
    xmltree_node_setnodevalasstring(&a->node, value.c_str());
    a->specified = 1;
    xmltree_element_setattributenode(e, a);
}

void text(t_xmltree_document *doc, Node *parent, const std::string &t)
{
    if (!parent)
        return;
    if (t_xmltree_text *n = xmltree_document_createtextnode(doc, t.c_str()))
        if (xmltree_node_appendchild(parent, &n->node) != 0)
            object_free(n);
}

Node *textEl(t_xmltree_document *doc, Node *parent, const char *name, const std::string &t)
{
    Node *e = el(doc, parent, name);
    text(doc, e, t);
    return e;
}

void comment(t_xmltree_document *doc, Node *parent, const char *t)
{
    if (t_xmltree_comment *c = xmltree_document_createcomment(doc, t))
        if (xmltree_node_appendchild(parent, &c->node) != 0)
            object_free(c);
}

std::string attrText(Node *e, const char *name, bool *present = nullptr)
{
    t_xmltree_attribute *a = e ? xmltree_element_getattributenode(e, gensym(name)) : nullptr;
    if (present)
        *present = a != nullptr;
    if (!a)
        return {};
    long size = 0;
    char *t = nullptr;
    if (xmltree_node_getnodevalasstring(&a->node, &size, &t) != 0 || !t)
        return {};
    std::string out(t);
    sysmem_freeptr(t);
    return out;
}

std::string atomsText(long ac, t_atom *av)
{
    long size = 0;
    char *t = nullptr;
    if (ac <= 0 || !av || atom_gettext(ac, av, &size, &t, 2) != KERNEL_ERR_NONE || !t)
        return {};
    std::string out(t);
    sysmem_freeptr(t);
    return out;
}

// ---- the skeleton ----

struct Page {
    t_xmltree_document *doc;
    t_class *c;
    t_object *x;       // the instance (the box itself for a user-interface class)
    bool boxPage;      // the attributes shared by all boxes
    std::string name;  // the page's class name
};

void assistList(const Page &p, Node *root, long io, const char *list, const char *item, const char *placeholder)
{
    method assist = zgetfn(p.x, gensym("assist"));
    if (!assist)
        return;
    Node *l = el(p.doc, root, list);
    const long n = io == ASSIST_INLET ? inlet_count(p.x) : outlet_count(p.x);
    for (long i = 0; i < n; ++i) {
        char buf[ASSIST_STRING_MAX] = "";
        object_method(p.x, gensym("assist"), nullptr, reinterpret_cast<void *>(io), reinterpret_cast<void *>(i), buf);
        buf[sizeof buf - 1] = 0;
        std::string digest = buf, type = placeholder;
        // "(signal) Input" gives the type "signal" and the digest "Input".
        if (!digest.empty() && digest[0] == '(') {
            const size_t close = digest.find(')');
            if (close != std::string::npos) {
                type = digest.substr(1, close - 1);
                size_t rest = close + 1;
                while (rest < digest.size() && digest[rest] == ' ')
                    ++rest;
                digest = digest.substr(rest);
            }
        }
        Node *e = el(p.doc, l, item);
        setAttr(p.doc, e, "id", std::to_string(i));
        setAttr(p.doc, e, "type", type);
        textEl(p.doc, e, "digest", digest);
        textEl(p.doc, e, "description", "TEXT_HERE");
    }
}

void categoryTags(t_xmltree_document *doc, Node *list, const std::string &classname)
{
    long n = 0;
    t_symbol **cats = nullptr;
    finder_getcategories_forclassname(gensym(classname.c_str()), &n, &cats);
    for (long i = 0; i < n && cats; ++i) {
        Node *m = el(doc, list, "metadata");
        setAttr(doc, m, "name", "tag");
        text(doc, m, cats[i]->name);
    }
    if (cats)
        sysmem_freeptr(cats);
    if (n <= 0) {
        Node *m = el(doc, list, "metadata");
        setAttr(doc, m, "name", "tag");
        text(doc, m, "TEXT_HERE");
    }
}

void methodList(const Page &p, Node *root)
{
    long flags = REFPAGE_MESSLIST_INTERNAL;
    if (class_is_ui(p.c))
        flags |= REFPAGE_MESSLIST_NOHELP;
    t_linklist *list = nullptr;
    if (p.c->c_messlist)
        object_refpage_messlist(p.c, p.x, p.c->c_messlist - 1, long(p.c->c_messcount), &list, flags);
    Node *l = el(p.doc, root, "methodlist");
    if (!list)
        return;
    linklist_sort(list, object_refpage_messlist_sort);
    for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i) {
        auto *m = static_cast<messlist *>(linklist_getindex(list, i));
        symbol *display = object_refpage_mess2sym(m->m_sym);
        Node *e = el(p.doc, l, "method");
        setAttr(p.doc, e, "name", display->name);
        if (object_refpage_mess_can_have_args(display)) {
            Node *args = el(p.doc, e, "arglist");
            for (long k = 0; k < 7 && m->m_type[k]; ++k) {
                Node *a = el(p.doc, args, "arg");
                setAttr(p.doc, a, "name", "ARG_NAME_" + std::to_string(k));
                setAttr(p.doc, a, "type", object_refpage_argtype2sym(m->m_type[k])->name);
                setAttr(p.doc, a, "optional", "0");
            }
        }
        textEl(p.doc, e, "digest", "TEXT_HERE");
        textEl(p.doc, e, "description", "TEXT_HERE");
    }
    linklist_chuck(list);
}

long attrattrLong(t_object *x, symbol *attr, const char *name) { return long(object_attr_attr_getlong(x, attr, gensym(name))); }

std::string attrattrText(t_object *x, symbol *attr, symbol *name)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_attr_getvalueof(x, attr, name, &ac, &av) != KERNEL_ERR_NONE)
        return {};
    std::string t = atomsText(ac, av);
    sysmem_freeptr(av);
    return t;
}

// The visible attributes of an attribute, with their values.
void attrattrList(const Page &p, Node *parent, symbol *attrname, t_object *attr)
{
    long n = 0;
    symbol **names = nullptr;
    object_attr_getnames(attr, &n, &names);
    if (n > 0 && names)
        std::sort(names, names + n, [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    Node *list = el(p.doc, parent, "attributelist");
    for (long i = 0; i < n && names; ++i) {
        t_object *aa = static_cast<t_object *>(object_attr_get(attr, names[i]));
        if (aa && object_attr_attr_getlong(attr, names[i], gensym("invisible")))
            continue;
        Node *e = el(p.doc, list, "attribute");
        setAttr(p.doc, e, "name", names[i]->name);
        setAttr(p.doc, e, "get", "1");
        setAttr(p.doc, e, "set", "1");
        auto *type = aa ? static_cast<symbol *>(object_method(aa, gensym("gettype"))) : nullptr;
        setAttr(p.doc, e, "type", object_refpage_attr2kivtype(type ? type : gensym(""))->name);
        setAttr(p.doc, e, "size", "1");
        std::string value = attrattrText(p.x, attrname, names[i]);
        if (std::strcmp(names[i]->name, "enumvals") == 0) {
            Node *enums = el(p.doc, e, "enumlist");
            long ac = 0;
            t_atom *av = nullptr;
            if (object_attr_attr_getvalueof(p.x, attrname, names[i], &ac, &av) == KERNEL_ERR_NONE)
                for (long k = 0; k < ac; ++k) {
                    t_atom one = av[k];
                    std::string v = atomsText(1, &one);
                    Node *en = el(p.doc, enums, "enum");
                    setAttr(p.doc, en, "name", v);
                    textEl(p.doc, en, "digest", "TEXT_HERE");
                    textEl(p.doc, en, "description", "TEXT_HERE");
                }
            sysmem_freeptr(av);
        } else {
            setAttr(p.doc, e, "value", value);
        }
    }
    if (names)
        sysmem_freeptr(names);
}

void attributeList(const Page &p, Node *root)
{
    Node *list = el(p.doc, root, "attributelist");
    std::vector<symbol *> names;
    if (p.c->c_attributes) {
        long n = 0;
        symbol **keys = nullptr;
        if (hashtab_getkeys(p.c->c_attributes, &n, &keys) == KERNEL_ERR_NONE && keys) {
            names.assign(keys, keys + n);
            sysmem_freeptr(keys);
        }
    }
    std::sort(names.begin(), names.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    for (symbol *name : names) {
        auto *attr = static_cast<t_object *>(object_attr_get(p.x, name));
        if (!attr)
            continue;
        const bool jboxattr = attrattrLong(p.x, name, "jboxattr") != 0;
        if (jboxattr != p.boxPage)
            continue;
        if ((!object_attr_usercanget(p.x, name) && !object_attr_usercanset(p.x, name)) ||
            attrattrLong(p.x, name, "invisible") || attrattrLong(p.x, name, "undocumented"))
            continue;
        long ac = 0;
        t_atom *av = nullptr;
        symbol *alias = nullptr;
        if (object_attr_attr_getvalueof(p.x, name, gensym("alias"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 &&
            atom_gettype(av) == A_SYM)
            alias = atom_getsym(av);
        sysmem_freeptr(av);
        if (alias) {
            symbol *style = nullptr;
            ac = 0;
            av = nullptr;
            if (object_attr_attr_getvalueof(p.x, alias, gensym("style"), &ac, &av) == KERNEL_ERR_NONE && ac > 0 &&
                atom_gettype(av) == A_SYM)
                style = atom_getsym(av);
            sysmem_freeptr(av);
            if (style != gensym("rgba"))
                continue;
            Node *e = el(p.doc, list, "attribute_rgb_legacy");
            setAttr(p.doc, e, "name", name->name);
            textEl(p.doc, e, "digest", "Legacy RGB alias");
            Node *d = el(p.doc, e, "description");
            textEl(p.doc, d, "at", name->name);
            text(p.doc, d, " is a legacy RGB alias for the ");
            textEl(p.doc, d, "at", alias->name);
            text(p.doc, d, " ");
            Node *link = textEl(p.doc, d, "link", "RGBA attribute");
            setAttr(p.doc, link, "type", "vignette");
            setAttr(p.doc, link, "module", "core");
            setAttr(p.doc, link, "name", "kivcolor");
            continue;
        }
        Node *e = el(p.doc, list, "attribute");
        setAttr(p.doc, e, "name", name->name);
        setAttr(p.doc, e, "get", object_attr_usercanget(p.x, name) ? "1" : "0");
        setAttr(p.doc, e, "set", object_attr_usercanset(p.x, name) ? "1" : "0");
        auto *type = static_cast<symbol *>(object_method(attr, gensym("gettype")));
        setAttr(p.doc, e, "type", object_refpage_attr2kivtype(type ? type : gensym(""))->name);
        const long size = long(reinterpret_cast<intptr_t>(object_method(attr, gensym("getsize"))));
        setAttr(p.doc, e, "size", std::to_string(size));
        const std::string label = attrattrText(p.x, name, gensym("label"));
        textEl(p.doc, e, "digest", label.empty() ? "TEXT_HERE" : label);
        textEl(p.doc, e, "description", "TEXT_HERE");
        attrattrList(p, e, name, attr);
    }
    xmltree_node_sortchildlist(list, [](void *a, void *b) -> long {
        return attrText(static_cast<Node *>(a), "name") <= attrText(static_cast<Node *>(b), "name");
    });
}

// ---- merging ----

struct Flat {
    std::vector<std::pair<std::string, Node *>> items;
    std::vector<size_t> end; // index after each item's subtree
};

void flatten(Node *n, const std::string &parentPath, Flat &out, bool root)
{
    if (!isElement(n))
        return;
    bool has = false;
    std::string key = attrText(n, "id", &has);
    if (!has || key.empty()) {
        key = attrText(n, "name", &has);
        if (has && !key.empty() && root)
            key = object_refpage_objname2objname(gensym(key.c_str()))->name;
        if (!has || key.empty())
            key = tag(n);
    }
    const std::string path = parentPath + "/" + key;
    const size_t at = out.items.size();
    out.items.emplace_back(path, n);
    out.end.push_back(0);
    for (Node *c = n->firstchild; c; c = c->nextsibling)
        flatten(c, path, out, false);
    out.end[at] = out.items.size();
}

Node *rootOf(t_xmltree_document *d)
{
    for (Node *c = d ? d->node.firstchild : nullptr; c; c = c->nextsibling)
        if (isElement(c))
            return c;
    return nullptr;
}

Node *copyNode(t_xmltree_document *doc, Node *src)
{
    if (isElement(src)) {
        Node *e = el(doc, nullptr, tag(src));
        if (!e)
            return nullptr;
        if (src->attributes)
            for (t_atom_long i = 0, n = linklist_getsize(src->attributes); i < n; ++i) {
                auto *a = static_cast<Node *>(linklist_getindex(src->attributes, i));
                setAttr(doc, e, tag(a), attrText(src, tag(a)));
            }
        for (Node *c = src->firstchild; c; c = c->nextsibling)
            if (Node *k = copyNode(doc, c))
                if (xmltree_node_appendchild(e, k) != 0)
                    object_free(k);
        return e;
    }
    auto *cn = reinterpret_cast<t_xmltree_charnode *>(src);
    const std::string data = cn->data && cn->length > 0 ? std::string(cn->data, size_t(cn->length)) : std::string();
    if (src->type == gensym("text"))
        return &xmltree_document_createtextnode(doc, data.c_str())->node;
    if (src->type == gensym("cdata"))
        return &xmltree_document_createcdatasection(doc, data.c_str())->node;
    if (src->type == gensym("comment"))
        return &xmltree_document_createcomment(doc, data.c_str())->node;
    return nullptr;
}

void replaceWith(t_xmltree_document *doc, Node *old, Node *src)
{
    if (!old || !old->parent)
        return;
    if (Node *k = copyNode(doc, src))
        if (xmltree_node_replacechild(old->parent, k, old) != 0)
            object_free(k);
}

Node *firstChild(Node *n, const char *name)
{
    for (Node *c = n ? n->firstchild : nullptr; c; c = c->nextsibling)
        if (isElement(c) && std::strcmp(tag(c), name) == 0)
            return c;
    return nullptr;
}

Node *firstAnywhere(Node *n, const char *name)
{
    if (!isElement(n))
        return nullptr;
    if (std::strcmp(tag(n), name) == 0)
        return n;
    for (Node *c = n->firstchild; c; c = c->nextsibling)
        if (Node *f = firstAnywhere(c, name))
            return f;
    return nullptr;
}

bool hasText(Node *n)
{
    long len = 0;
    char *t = object_refpage_xmltree_text_fromelement(n, &len, 0);
    sysmem_freeptr(t);
    return t != nullptr;
}

bool within(Node *n, const char *a, const char *b)
{
    for (Node *p = n ? n->parent : nullptr; p; p = p->parent)
        if (std::strcmp(tag(p), a) == 0 || (b && std::strcmp(tag(p), b) == 0))
            return true;
    return false;
}

void insertAfter(Node *parent, Node *child, Node *after)
{
    const long err = after && after->nextsibling ? xmltree_node_insertbefore(parent, child, after->nextsibling)
                                                 : xmltree_node_appendchild(parent, child);
    if (err != 0)
        object_free(child);
}

} // namespace

symbol *object_refpage_argtype2sym(long type)
{
    switch (type) {
    case A_LONG:
    case A_DEFLONG: return gensym("int");
    case A_FLOAT:
    case A_DEFFLOAT: return gensym("float");
    case A_SYM:
    case A_DEFSYM: return gensym("symbol");
    case A_GIMME: return gensym("list");
    default: return gensym("");
    }
}

symbol *object_refpage_attr2kivtype(symbol *type)
{
    if (!type)
        return gensym("");
    if (type == gensym("char") || type == gensym("long"))
        return gensym("int");
    if (type == gensym("float32") || type == gensym("float64"))
        return gensym("float");
    return type;
}

symbol *object_refpage_mess2sym(symbol *name)
{
    static const char *const midi[] = {"input1", "input"};
    static const char *const mouse[] = {"dblclick", "mousedown", "mousedrag", "mouseup", "mousedoubleclick"};
    static const char *const drag[] = {"dropfiles", "acceptsdrag_unlocked", "acceptsdrag_locked"};
    if (!name)
        return gensym("");
    for (const char *m : midi)
        if (std::strcmp(name->name, m) == 0)
            return gensym("(MIDI)");
    for (const char *m : mouse)
        if (std::strcmp(name->name, m) == 0)
            return gensym("(mouse)");
    for (const char *m : drag)
        if (std::strcmp(name->name, m) == 0)
            return gensym("(drag)");
    return name;
}

long object_refpage_mess_can_have_args(symbol *s)
{
    return s && s != gensym("(MIDI)") && s != gensym("(mouse)") && s != gensym("(drag)");
}

long object_refpage_generate(t_class *c, t_object *x, t_object *box, symbol *classname, t_xmltree_document *doc,
                             long merging)
{
    if (!c || !doc || !x)
        return -1;
    const std::string cname = classname ? classname->name : c->c_sym->name;
    // box: the instance's box; the skeleton reads all it needs from x.
    (void)box;
    Page p{doc, c, x, cname == "jbox", cname};
    if (cname == "jpatcher" || cname == "patcher")
        p.name = "patcher";
    xmltree_document_createheader(doc, gensym("utf-8"));
    xmltree_document_createprocessinginstruction(doc, gensym("xml-stylesheet"),
                                                 gensym("href=\"./_ov9_ref.xsl\" type=\"text/xsl\""));
    comment(doc, &doc->node,
            merging ? "This is an automatically generated file. DO NOT EDIT THIS FILE DIRECTLY. Rather, use the "
                      "_ref.xml files found in the 'edits' folder."
                    : "Data marked TEXT_HERE, INLET_TYPE, OUTLET_TYPE, ARG_NAME and ARG_TYPE need to be filled in");
    Node *root = el(doc, &doc->node, "ov9object");
    if (!root)
        return -1;
    setAttr(doc, root, "name", p.name);
    setAttr(doc, root, "module", "");
    setAttr(doc, root, "category", "");
    textEl(doc, root, "digest", "TEXT_HERE");
    textEl(doc, root, "description", "TEXT_HERE");
    comment(doc, root, "METADATA");
    Node *meta = el(doc, root, "metadatalist");
    Node *author = textEl(doc, meta, "metadata", "Orvanel");
    setAttr(doc, author, "name", "author");
    categoryTags(doc, meta, cname);
    if (!p.boxPage) {
        comment(doc, root, "INLETS");
        if (!c->c_noinlet)
            assistList(p, root, ASSIST_INLET, "inletlist", "inlet", "INLET_TYPE");
        comment(doc, root, "OUTLETS");
        assistList(p, root, ASSIST_OUTLET, "outletlist", "outlet", "OUTLET_TYPE");
        comment(doc, root, "ARGUMENTS");
        Node *args = el(doc, root, "objarglist");
        Node *arg = el(doc, args, "objarg");
        setAttr(doc, arg, "id", "");
        setAttr(doc, arg, "name", "OBJARG_NAME");
        setAttr(doc, arg, "type", "OBJARG_TYPE");
        setAttr(doc, arg, "optional", "0");
        textEl(doc, arg, "digest", "TEXT_HERE");
        textEl(doc, arg, "description", "TEXT_HERE");
    }
    if (object_attr_get(x, gensym("parameter_enable"))) {
        comment(doc, root, "parameter");
        el(doc, root, "parameter");
    }
    comment(doc, root, "MESSAGES");
    methodList(p, root);
    comment(doc, root, "ATTRIBUTES");
    attributeList(p, root);
    // The menu-item text is parsed into the document and moved under the root.
    if (class_is_ui(c) && attrattrLong(x, gensym("color"), "invisible")) {
        comment(doc, root, "MENU ITEMS");
        std::string tail = p.boxPage ? "selected object.</description></menuitem>"
                                     : "<o>" + p.name + "</o> object.</description></menuitem>";
        if (!p.boxPage && (p.name == "message" || p.name == "number" || p.name == "flonum"))
            tail = "<link type=\"refpage\" module=\"kiv\" name=\"" + p.name + "\">" + p.name +
                   "</link> object.</description></menuitem>";
        const std::string xml =
            "<menuitemlist><menuitem name=\"Color\"><digest>Color... menu item</digest><description>Choosing the "
            "<b>Color...</b> menu item from the <b>Object</b> menu when the object is selected opens a <link "
            "type=\"vignette\" module=\"core\" name=\"color_palette\">color picker</link>, permitting adjustment to "
            "the appearance of the " +
            tail + "</menuitemlist>";
        if (t_xmltree_document *tmp = xmltree_document_new()) {
            if (xmltree_document_read_frombuffer(tmp, xml.c_str(), long(xml.size())) == 0)
                if (Node *list = rootOf(tmp))
                    if (Node *k = copyNode(doc, list))
                        if (xmltree_node_appendchild(root, k) != 0)
                            object_free(k);
            object_free(tmp);
        }
    }
    if (!p.boxPage) {
        comment(doc, root, "EXAMPLE");
        Node *ex = el(doc, el(doc, root, "examplelist"), "example");
        setAttr(doc, ex, "caption", "");
        setAttr(doc, ex, "img", "");
        comment(doc, root, "SEEALSO");
        Node *see = el(doc, el(doc, root, "seealsolist"), "seealso");
        setAttr(doc, see, "name", "bogus");
        text(doc, see, "TEXT_HERE");
    }
    return 0;
}

long object_refpage_merge(t_xmltree_document *gen, t_xmltree_document *edit)
{
    Node *groot = rootOf(gen), *eroot = rootOf(edit);
    if (!groot || !eroot)
        return -1;
    const std::string gname = attrText(groot, "name");
    bool has = false;
    const std::string ename = attrText(eroot, "name", &has);
    // Set again, the attribute would move behind the others.
    if (has && ename != gname && object_refpage_objname2objname(gensym(ename.c_str()))->name == gname)
        setAttr(gen, groot, "name", ename);
    for (const char *k : {"module", "category", "title"}) {
        const std::string v = attrText(eroot, k, &has);
        if (has)
            setAttr(gen, groot, k, v);
    }
    attrText(eroot, "private", &has);
    if (has)
        setAttr(gen, groot, "private", "1");

    Flat g, e;
    flatten(groot, "", g, true);
    flatten(eroot, "", e, true);
    std::map<std::string, Node *> edited;
    for (auto &[path, n] : e.items)
        edited.emplace(path, n);
    bool listMatched = false;
    for (size_t i = 0; i < g.items.size();) {
        Node *n = g.items[i].second;
        auto it = edited.find(g.items[i].first);
        if (it == edited.end()) {
            ++i;
            continue;
        }
        Node *src = it->second;
        const std::string t = tag(n);
        if (t == "method" && attrText(n, "name") == "list")
            listMatched = true;
        if (t == "digest" || t == "description") {
            const bool keep = t == "digest" && within(n, "attributelist", nullptr) && hasText(n);
            if (!keep) {
                const size_t next = g.end[i];
                replaceWith(gen, n, src);
                i = next;
                continue;
            }
            ++i;
            continue;
        }
        bool hasId = false;
        attrText(src, "id", &hasId);
        const std::string newName = attrText(src, "name");
        if (!within(n, "inletlist", "outletlist") && hasId && !newName.empty() && t != "method")
            setAttr(gen, n, "name", newName);
        if (Node *d = firstChild(src, "discussion"))
            if (Node *k = copyNode(gen, d))
                if (xmltree_node_appendchild(n, k) != 0)
                    object_free(k);
        ++i;
    }
    if (!listMatched)
        if (Node *elist = firstAnywhere(eroot, "methodlist"))
            for (Node *m = elist->firstchild; m; m = m->nextsibling)
                if (isElement(m) && std::strcmp(tag(m), "method") == 0 && attrText(m, "name") == "list") {
                    if (Node *glist = firstAnywhere(groot, "methodlist"))
                        if (Node *k = copyNode(gen, m))
                            if (xmltree_node_appendchild(glist, k) != 0)
                                object_free(k);
                    break;
                }

    // Whole sections from the edit page.
    std::vector<Node *> sections;
    Flat e2;
    flatten(eroot, "", e2, true);
    for (auto &[path, n] : e2.items)
        if (std::strcmp(tag(n), "arglist") == 0 || std::strcmp(tag(n), "misc") == 0)
            sections.push_back(n);
    for (Node *s : sections) {
        const std::string parentName = attrText(s->parent, "name");
        Node *target = nullptr;
        Flat g2;
        flatten(groot, "", g2, true);
        for (auto &[path, n] : g2.items)
            if (std::strcmp(tag(n), tag(s)) == 0 && n->parent && attrText(n->parent, "name") == parentName) {
                target = n;
                break;
            }
        if (target)
            replaceWith(gen, target, s);
        else if (std::strcmp(tag(s), "misc") == 0)
            if (Node *k = copyNode(gen, s))
                if (xmltree_node_appendchild(groot, k) != 0)
                    object_free(k);
    }
    for (const char *name : {"metadatalist", "objarglist", "examplelist", "seealsolist", "palette"}) {
        Node *src = firstAnywhere(eroot, name);
        if (!src)
            continue;
        Node *target = firstAnywhere(groot, name);
        if (target) {
            replaceWith(gen, target, src);
        } else if (std::strcmp(name, "objarglist") == 0 || std::strcmp(name, "palette") == 0) {
            Node *after = firstAnywhere(groot, "outletlist");
            if (!after)
                after = firstAnywhere(groot, "inletlist");
            if (!after)
                after = firstAnywhere(groot, "metadatalist");
            if (!after)
                after = firstAnywhere(groot, "description");
            if (Node *k = copyNode(gen, src))
                insertAfter(after ? after->parent : groot, k, after);
        } else {
            continue;
        }
        if (std::strcmp(name, "metadatalist") == 0)
            if (Node *meta = firstAnywhere(groot, "metadatalist"))
                categoryTags(gen, meta, gname);
    }
    return 0;
}

namespace {

std::string readFile(const std::string &path, bool *ok)
{
    std::ifstream in(path, std::ios::binary);
    *ok = bool(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A page name that is a plain file name in its folder; refused with a post.
bool fileNameOk(const char *what, const char *name)
{
    if (!std::strchr(name, '/') && std::strcmp(name, "..") != 0 && std::strcmp(name, ".") != 0 && *name)
        return true;
    object_error(nullptr, "refgen: no page for %s: %s cannot be a file name", what, name);
    return false;
}

// A text put into a box as one quoted symbol: a quote or backslash in it
// would end or change that symbol, and what follows would be read as more
// of the box's attributes.
bool quotableBoxText(const std::string &text)
{
    if (text.find_first_of("\"\\") == std::string::npos)
        return true;
    object_error(nullptr, "refgen: no box of \"%s\": it holds a quote or backslash", text.c_str());
    return false;
}

// Takes a box out of the hidden patcher and frees it at once rather than
// at the next queue service, which a run without an event loop never
// reaches: a box left waiting would keep the names it binds (setclock a,
// value a) from the next boxes tried.
void removeBox(t_object *patcher, t_object *box)
{
    jpatcher_deleteobj(patcher, box);
    jpatcher_freeheldboxes(patcher);
}

// An instance of the class in the hidden patcher: its box, or null. A class
// that is not known by name yet (one the new-object table makes on first
// use) is tried as a box too; quiet leaves its failure to the caller.
t_object *instance(t_object *patcher, symbol *name, t_object **object, bool quiet = false)
{
    *object = nullptr;
    if (std::strcmp(name->name, "jbox") == 0) {
        t_object *b = newobject_sprintf(patcher, "@kivclass newobj @text newobj");
        *object = b;
        return b;
    }
    if (!quotableBoxText(name->name))
        return nullptr;
    t_class *c = class_findbyname(CLASS_BOX, name);
    t_object *b = nullptr;
    if (c && class_is_ui(c)) {
        b = newobject_sprintf(patcher, "@kivclass \"%s\"", name->name);
        *object = b;
        return b;
    }
    for (const char *suffix : {"", " a", " 1"}) {
        if (b)
            removeBox(patcher, b);
        b = newobject_sprintf(patcher, "@kivclass newobj @text \"%s%s\"", name->name, suffix);
        t_object *o = b ? jbox_getobject(b) : nullptr;
        if (o && object_classname(o) == name) {
            *object = o;
            return b;
        }
    }
    if (b && !quiet)
        object_post(patcher, "BOGUS: %s", name->name);
    return b;
}

// Generates the page of an instance (merged with its edit page when asked)
// and writes it into the output folder.
long writePage(symbol *classname, symbol *page, t_object *x, t_object *box, const char *edits, const char *output,
               long merging)
{
    long result = -1;
    if (zgetfn(x, gensym("undocumented"))) {
        result = 0; // skipped on purpose
    } else if (t_xmltree_document *doc = xmltree_document_new()) {
        if (object_refpage_generate(object_class(x), x, box, classname, doc, merging) != 0) {
            object_error(nullptr, "!doc for %s", classname->name);
        } else {
            std::string file = std::string(page->name) + (merging ? ".kivref.xml" : "_ref.xml");
            bool written = true;
            if (merging && edits) {
                bool ok = false;
                const std::string text = readFile(std::string(edits) + "/" + page->name + "_ref.xml", &ok);
                t_xmltree_document *edit = ok ? xmltree_document_new() : nullptr;
                if (edit && xmltree_document_read_frombuffer(edit, text.c_str(), long(text.size())) == 0)
                    written = object_refpage_merge(doc, edit) == 0;
                if (edit)
                    object_free(edit);
            }
            if (written) {
                t_atom a;
                atom_setsym(&a, gensym((std::string(output) + "/" + file).c_str()));
                result = xmltree_document_write_refpage(doc, nullptr, 1, &a) == 0 ? 0 : -1;
            }
        }
        object_free(doc);
    }
    return result;
}

} // namespace

long object_refpage_fromname(t_object *patcher, symbol *classname, const char *edits, const char *output,
                             long merging)
{
    if (!classname || !output)
        return -1;
    symbol *page = object_refpage_objname2objname(classname);
    // A page name is a file name: one holding a separator would be written
    // outside the output folder.
    if (!fileNameOk(classname->name, page->name))
        return -1;
    const bool ownPatcher = !patcher;
    if (ownPatcher)
        patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 0, nullptr));
    if (!patcher)
        return -1;
    long result = -1;
    t_object *box = nullptr, *x = nullptr;
    const bool isPatcher = std::strcmp(classname->name, "jpatcher") == 0 || std::strcmp(classname->name, "patcher") == 0;
    if (isPatcher) {
        x = patcher;
    } else if (std::strcmp(classname->name, "kiv") == 0 || std::strcmp(classname->name, "dsp") == 0 ||
               std::strcmp(classname->name, "rvx_kernel") == 0) {
        // These come into being with the first object that needs them.
        const bool dsp = std::strcmp(classname->name, "dsp") == 0;
        if (!classname->thing)
            box = newobject_sprintf(patcher, "@kivclass newobj @text %s", dsp ? "cycle~" : "rvx.3m");
        x = classname->thing;
        if (!x && std::strcmp(classname->name, "rvx_kernel") == 0)
            x = gensym("ravlix")->thing;
    } else if (std::strcmp(classname->name, "jbox") == 0) {
        box = instance(patcher, classname, &x);
    } else {
        cpost("  refgen: %s\n", classname->name);
        // Classes of the new-object table (select, float, seq and the like)
        // come into being with their first box: a box of the name is the
        // last way to find one.
        const bool known = class_findbyname(CLASS_BOX, classname) || class_findbyname(CLASS_NOBOX, classname) ||
                           class_load(classname) == 0;
        box = instance(patcher, classname, &x, !known);
        if (!known && !x) {
            if (box)
                removeBox(patcher, box);
            box = nullptr;
            object_post(nullptr, "no object %s, returning", classname->name);
        }
    }
    if (!x)
        object_post(nullptr, "refgen: could not instantiate %s", classname->name);
    else
        result = writePage(classname, page, x, box, edits, output, merging);
    if (box && !ownPatcher)
        removeBox(patcher, box);
    if (ownPatcher)
        object_free(patcher);
    return result;
}

long refpage_fromboxtext(t_object *patcher, symbol *classname, const char *boxtext, const char *edits,
                         const char *output, long merging)
{
    if (!patcher || !classname || !boxtext || !output)
        return -1;
    symbol *page = object_refpage_objname2objname(classname);
    if (!fileNameOk(classname->name, page->name) || !quotableBoxText(boxtext))
        return -1;
    t_object *box = newobject_sprintf(patcher, "@kivclass newobj @text \"%s\"", boxtext);
    t_object *x = box ? jbox_getobject(box) : nullptr;
    long result = -1;
    // The text must make the class itself, not another one or a placeholder.
    if (x && object_classname(x) == classname)
        result = writePage(classname, page, x, box, edits, output, merging);
    else
        object_post(nullptr, "refgen: \"%s\" makes no %s", boxtext, classname->name);
    if (box)
        removeBox(patcher, box);
    return result;
}

t_class *refpage_boxclass(t_object *patcher, symbol *name, const char *boxtext)
{
    if (!patcher || !name || !*name->name || !quotableBoxText(boxtext ? boxtext : name->name))
        return nullptr;
    // A user-interface class is its own box; a placeholder made in its
    // place (the class failed) holds no class.
    if (t_class *c = boxtext ? nullptr : class_findbyname(CLASS_BOX, name); c && class_is_ui(c)) {
        t_object *b = newobject_sprintf(patcher, "@kivclass \"%s\"", name->name);
        t_class *made = b ? object_class(b) : nullptr;
        if (made && made != c && jbox_get_bogus(b))
            made = nullptr;
        if (b)
            removeBox(patcher, b);
        return made;
    }
    std::vector<std::string> texts;
    if (boxtext)
        texts.emplace_back(boxtext);
    else
        for (const char *suffix : {"", " a", " 1"})
            texts.push_back(name->name + std::string(suffix));
    for (const std::string &text : texts) {
        t_object *b = newobject_sprintf(patcher, "@kivclass newobj @text \"%s\"", text.c_str());
        if (!b)
            continue;
        // A placeholder, or a box left without an object, holds no class.
        t_object *x = jbox_getobject(b);
        t_class *c = x && x != b && !jbox_get_bogus(b) ? object_class(x) : nullptr;
        removeBox(patcher, b);
        if (c)
            return c;
    }
    return nullptr;
}

std::vector<symbol *> refpage_boxclassnames()
{
    std::vector<symbol *> out;
    long n = 0;
    symbol **names = nullptr;
    if (class_namespace_getclassnames(CLASS_BOX, &n, &names) != KERNEL_ERR_NONE || !names)
        return out;
    out.assign(names, names + n);
    sysmem_freeptr(names);
    return out;
}

long object_refpage_manual_merge(const char *source, const char *destination, const char *source_name,
                                 const char *destination_name, long rewrite)
{
    if (!source || !destination || !source_name || !destination_name ||
        !fileNameOk(source_name, source_name) || !fileNameOk(destination_name, destination_name))
        return -1;
    bool ok = false;
    const std::string text = readFile(std::string(source) + "/" + source_name, &ok);
    if (!ok) {
        object_error(nullptr, "refgen: could not read %s", source_name);
        return -1;
    }
    const std::string target = std::string(destination) + "/" + destination_name;
    if (!rewrite) {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << text;
        return out ? 0 : -1;
    }
    t_xmltree_document *doc = xmltree_document_new();
    long result = -1;
    if (doc && xmltree_document_read_frombuffer(doc, text.c_str(), long(text.size())) == 0) {
        t_atom a;
        atom_setsym(&a, gensym(target.c_str()));
        result = xmltree_document_write_refpage(doc, nullptr, 1, &a) == 0 ? 0 : -1;
    }
    if (doc)
        object_free(doc);
    return result;
}

namespace {

// The built-in classes of a whole run: the operators, the core objects and
// the kernel's own objects.
const char *const kBuiltins[] = {
    "+", "-", "*", "/", ">", ">=", "<", "<=", "==", "!=", "&&", "&", "||", "|", "%", ">>", "<<",
    "abs", "accum", "active", "bag", "bangbang", "bendin", "bendout", "change", "closebang", "ctlin", "ctlout",
    "error", "expr", "follow", "freebang", "gate", "grab", "if", "int", "key", "keyup", "loadbang", "menubar",
    "midiformat", "midiin", "midiout", "midiparse", "notein", "noteout", "pack", "pcontrol", "pgmin", "pgmout",
    "polyin", "polyout", "print", "pvar", "random", "receive", "route", "rtin", "send", "stripnote", "switch",
    "sysexin", "thispatcher", "toolfile", "touchin", "touchout", "trigger", "unpack", "value",
    "jbox", "kiv", "dsp", "rvx_kernel"};

const char *const kExternalFolders[] = {"ov9:/kiv-externals", "ov9:/hux-externals", "ov9:/ravlix-externals",
                                        "ov9:/hostdev-externals"};

// Hand-made pages a merged run takes over: the groups rewritten, the
// workstation's copied.
const char *const kGroupPages[] = {"rvx.group-mop", "rvx.group-gl"};
const char *const kWorkstationPages[] = {"paraminspector", "parameters", "host.object",
                                         "host.observer", "host.path",  "host.remote~"};

// The absolute path of the folder named, when it is one; else empty.
std::string existingFolder(const char *given)
{
    if (!given || !*given)
        return {};
    std::error_code ec;
    if (given[0] == '/')
        return std::filesystem::is_directory(given, ec) ? given : std::string();
    char out[MAX_PATH_CHARS];
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    if (path_frompathname(given, &id, file) == 0 && !*file && path_toabsolutesystempath(id, "", out) == 0 &&
        std::filesystem::is_directory(out, ec))
        return out;
    return {};
}

// The folder named when it is one, else one chosen by dialog; empty when
// the dialog was cancelled.
std::string folderOrAsk(const char *given)
{
    std::string folder = existingFolder(given);
    if (!folder.empty())
        return folder;
    char out[MAX_PATH_CHARS];
    short id = 0;
    if (getfolder(&id) != 0 || path_toabsolutesystempath(id, "", out) != 0)
        return {};
    return out;
}

// The class names the name table lists for every external or patcher file
// of the folder, files in name order.
std::vector<symbol *> folderClasses(const std::string &folder)
{
    std::vector<symbol *> classes;
    short id = 0;
    char file[MAX_FILENAME_CHARS] = "";
    if (path_frompathname(folder.c_str(), &id, file) != 0 || *file)
        return classes;
    t_fourcc types[TYPELIST_MAX];
    short ntypes = 0;
    typelist_make(types, TYPELIST_KIVFILES | TYPELIST_EXTERNS, &ntypes);
    std::vector<std::string> files;
    if (t_pathfolder *f = path_openfolder(id)) {
        t_fourcc type = 0;
        char name[MAX_FILENAME_CHARS];
        while (path_foldernextfile(f, &type, name, 0))
            if (ntypes > 0 && typelist_included(type, types, ntypes))
                files.emplace_back(name);
        path_closefolder(f);
    }
    std::sort(files.begin(), files.end());
    for (const std::string &name : files) {
        symbol *s = gensym(name.c_str());
        // The file's own name (without suffix) comes after the listed ones.
        for (long i = 0, n = nametab_objectcount(s); i < n; ++i) {
            symbol *c = nullptr;
            nametab_objectname_index(s, i, &c);
            if (c && *c->name)
                classes.push_back(c);
        }
    }
    return classes;
}

// The workstation's user-interface classes, by name.
std::vector<symbol *> workstationClasses()
{
    std::vector<symbol *> out;
    for (symbol *name : refpage_boxclassnames())
        if (std::strncmp(name->name, "host.", 5) == 0)
            if (t_class *c = class_findbyname(CLASS_BOX, name); c && class_is_ui(c))
                out.push_back(name);
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return out;
}

struct Run {
    std::string edits, output;
    bool merging = false;
    bool ok = false;

    Run(bool merge, const char *editsFolder, const char *outputFolder) : merging(merge)
    {
        if (merging && (edits = folderOrAsk(editsFolder)).empty())
            return;
        ok = !(output = folderOrAsk(outputFolder)).empty();
    }

    long generate(const std::vector<symbol *> &classes) const
    {
        t_object *patcher = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("jpatcher"), 0, nullptr));
        if (!patcher)
            return -1;
        long done = 0;
        for (symbol *c : classes)
            if (object_refpage_fromname(patcher, c, merging ? edits.c_str() : nullptr, output.c_str(),
                                        merging ? 1 : 0) == 0)
                ++done;
        object_free(patcher);
        return done;
    }

    void copyPages(const char *const *names, size_t count, long rewrite) const
    {
        for (size_t i = 0; i < count; ++i)
            object_refpage_manual_merge(edits.c_str(), output.c_str(), (std::string(names[i]) + "_ref.xml").c_str(),
                                        (std::string(names[i]) + ".kivref.xml").c_str(), rewrite);
    }
};

} // namespace

long object_refpage_fromfolder(long kind, long merging, const char *edits, const char *output, const char *source)
{
    if (kind < 0 || kind > 5)
        return -1;
    std::vector<symbol *> classes;
    if (kind == 1) {
        for (const char *name : kBuiltins)
            classes.push_back(gensym(name));
    } else {
        std::string folder = kind >= 2 ? existingFolder(kExternalFolders[kind - 2]) : std::string();
        if (folder.empty() && (folder = folderOrAsk(source)).empty())
            return -1;
        classes = folderClasses(folder);
    }
    if (kind == 5)
        for (symbol *s : workstationClasses())
            classes.push_back(s);
    const Run run(merging != 0, edits, output);
    if (!run.ok)
        return -1;
    const long done = run.generate(classes);
    if (run.merging && kind == 4)
        run.copyPages(kGroupPages, std::size(kGroupPages), 1);
    if (run.merging && kind == 5)
        run.copyPages(kWorkstationPages, std::size(kWorkstationPages), 0);
    return done;
}

long object_refpage_fromlist(long argc, t_atom *argv, const char *edits, const char *output)
{
    if (argc <= 0 || !argv)
        return -1;
    std::vector<symbol *> classes;
    for (long i = 0; i < argc; ++i)
        if (atom_gettype(argv + i) == A_SYM)
            classes.push_back(atom_getsym(argv + i));
    const Run run(atom_gettype(argv + argc - 1) == A_LONG, edits, output);
    if (!run.ok)
        return -1;
    return run.generate(classes);
}
