/* XML tree: a small document object model of "nobox" objects (document,
   element, attribute, text, comment, cdata), read with expat and written
   back in a plain indented style or the reference-page style. */
#ifndef KIV_XMLTREE_H
#define KIV_XMLTREE_H

#include "kiv/filehandle.h"
#include "kiv/linklist.h"
#include "kiv/types.h"

KIV_BEGIN_C

struct charset_converter;
struct kivclass;

/* Value kinds of a node. */
enum { XMLTREE_VALUE_NONE = 0, XMLTREE_VALUE_ATOMS = 1, XMLTREE_VALUE_TEXT = 2 };

/* Most atoms a value gives or takes. */
#define XMLTREE_MAX_ATOMS 2048

/* Deepest element nesting a parse accepts (deeper input is a parse error). */
#define XMLTREE_MAX_DEPTH 1024

/* The record every node class starts with. External objects read it: keep
   the field order. */
typedef struct _xmltree_node {
    t_object ob;
    t_symbol *name;
    t_atom *v_atoms;
    t_int64 v_count;
    char *v_text;
    t_symbol *type;
    struct _xmltree_node *parent;
    t_linklist *childnodes;
    struct _xmltree_node *firstchild;
    struct _xmltree_node *lastchild;
    struct _xmltree_node *previoussibling;
    struct _xmltree_node *nextsibling;
    t_linklist *attributes;
    struct _xmltree_node *ownerdocument;
    char valuekind;
} t_xmltree_node;

typedef t_xmltree_node t_xmltree_element;

/* Text, comment and CDATA nodes. */
typedef struct _xmltree_charnode {
    t_xmltree_node node;
    t_int64 length;
    char *data;
} t_xmltree_charnode;

typedef t_xmltree_charnode t_xmltree_text;
typedef t_xmltree_charnode t_xmltree_comment;
typedef t_xmltree_charnode t_xmltree_cdata;

typedef struct _xmltree_attribute {
    t_xmltree_node node;
    t_int64 specified;
} t_xmltree_attribute;

typedef struct _xmltree_document {
    t_xmltree_node node;
    t_symbol *filename;
    short path;
    t_xmltree_node *currentnode;
    long depth;
    char header;
    t_symbol *encoding;
    char pi;
    t_symbol *pitarget;
    t_symbol *pidata;
    struct charset_converter *converter;
} t_xmltree_document;

#ifdef KIV_INTERNAL
/* Registers the six classes in "nobox"; later calls change nothing. */
KIV_EXPORT void xmltree_init(void);
#endif

/* ---- The node record and the classes ---- */

/* The shared record in its first state: no value, links or lists; name and
   type the type symbol. */
KIV_EXPORT void xmltree_node_new(t_xmltree_node *x, t_symbol *type);
/* Frees the children, the attributes and the value, and clears the links. */
KIV_EXPORT void xmltree_node_free(t_xmltree_node *x);
KIV_EXPORT void xmltree_charnode_new(t_xmltree_charnode *x, t_symbol *type);
/* The data, then as xmltree_node_free. */
KIV_EXPORT void xmltree_charnode_free(t_xmltree_charnode *x);
/* Gives a class the messages and attributes every node has; the character
   form adds the character-data messages and "length". */
KIV_EXPORT void xmltree_node_addinterface(struct kivclass *c);
KIV_EXPORT void xmltree_charnode_addinterface(struct kivclass *c);

/* Constructors (the atoms are ignored) and destructors of the classes. */
KIV_EXPORT t_xmltree_element *xmltree_element_new(t_symbol *s, long ac, t_atom *av);
KIV_EXPORT void xmltree_element_free(t_xmltree_element *x);
KIV_EXPORT t_xmltree_attribute *xmltree_attribute_new(t_symbol *s, long ac, t_atom *av);
KIV_EXPORT void xmltree_attribute_free(t_xmltree_attribute *x);
KIV_EXPORT t_xmltree_text *xmltree_text_new(t_symbol *s, long ac, t_atom *av);
KIV_EXPORT void xmltree_text_free(t_xmltree_text *x);
KIV_EXPORT t_xmltree_comment *xmltree_comment_new(t_symbol *s, long ac, t_atom *av);
KIV_EXPORT void xmltree_comment_free(t_xmltree_comment *x);
KIV_EXPORT t_xmltree_cdata *xmltree_cdata_new(t_symbol *s, long ac, t_atom *av);
KIV_EXPORT void xmltree_cdata_free(t_xmltree_cdata *x);
KIV_EXPORT void xmltree_document_free(t_xmltree_document *x);

/* Setter of the document's "filename": the first atom's symbol, else the
   empty symbol. */
KIV_EXPORT t_atom_long xmltree_document_filename(t_xmltree_document *x, void *attr, long ac, t_atom *av);

/* List comparisons (linklist_findfirst): 1 when the node's name is the
   symbol given as data. */
KIV_EXPORT long xmltree_element_symcompare(void *x, void *name);
KIV_EXPORT long xmltree_attr_symcompare(void *x, void *name);

/* ---- Creation ---- */

KIV_EXPORT t_xmltree_document *xmltree_document_new(void);
KIV_EXPORT t_xmltree_element *xmltree_document_createelement(t_xmltree_document *x, t_symbol *name);
KIV_EXPORT t_xmltree_attribute *xmltree_document_createattribute(t_xmltree_document *x, t_symbol *name);
KIV_EXPORT t_xmltree_text *xmltree_document_createtextnode(t_xmltree_document *x, const char *text);
KIV_EXPORT t_xmltree_comment *xmltree_document_createcomment(t_xmltree_document *x, const char *text);
KIV_EXPORT t_xmltree_cdata *xmltree_document_createcdatasection(t_xmltree_document *x, const char *text);
/* "utf-8", "utf-16", "iso-8859-1", "us-ascii" set the header; any other
   symbol clears it (encoding "utf-8"). */
KIV_EXPORT void xmltree_document_createheader(t_xmltree_document *x, t_symbol *encoding);
KIV_EXPORT void xmltree_document_createprocessinginstruction(t_xmltree_document *x, t_symbol *target,
                                                             t_symbol *data);

/* ---- Children (every node) ---- */

/* -1 for a null child, a child that already has a parent, or a child that
   is the node or one of its ancestors (the trees would be corrupted). */
KIV_EXPORT long xmltree_node_appendchild(t_xmltree_node *x, t_xmltree_node *child);
KIV_EXPORT long xmltree_node_insertbefore(t_xmltree_node *x, t_xmltree_node *child, t_xmltree_node *reference);
/* The old child is freed. */
KIV_EXPORT long xmltree_node_replacechild(t_xmltree_node *x, t_xmltree_node *newchild, t_xmltree_node *oldchild);
/* The child is freed. */
KIV_EXPORT long xmltree_node_removechild(t_xmltree_node *x, t_xmltree_node *child);
KIV_EXPORT long xmltree_node_removeallchildren(t_xmltree_node *x);
KIV_EXPORT long xmltree_node_haschildnodes(t_xmltree_node *x);
#ifdef KIV_INTERNAL
KIV_EXPORT long xmltree_node_sortchildlist(t_xmltree_node *x, t_cmpfn compare);
#endif
/* Answer null and do nothing. */
KIV_EXPORT void *xmltree_node_clonenode(t_xmltree_node *x, long deep);
KIV_EXPORT void *xmltree_text_splittext(t_xmltree_charnode *x, long offset);
KIV_EXPORT void *xmltree_cdata_splittext(t_xmltree_charnode *x, long offset);

/* ---- Queries: new lists not owning their entries, or null ---- */

KIV_EXPORT t_linklist *xmltree_document_getelementsbytagname(t_xmltree_document *x, t_symbol *name);
KIV_EXPORT t_linklist *xmltree_element_getelementsbytagname(t_xmltree_node *x, t_symbol *name);
#ifdef KIV_INTERNAL
KIV_EXPORT t_linklist *xmltree_element_getchildrenbytagname(t_xmltree_node *x, t_symbol *name);
#endif

/* ---- Attributes (elements) ---- */

KIV_EXPORT t_xmltree_attribute *xmltree_element_getattributenode(t_xmltree_element *x, t_symbol *name);
KIV_EXPORT long xmltree_element_setattributenode(t_xmltree_element *x, t_xmltree_attribute *attr);
KIV_EXPORT long xmltree_element_removeattributenode(t_xmltree_element *x, t_xmltree_attribute *attr);
KIV_EXPORT long xmltree_element_removeattribute(t_xmltree_element *x, t_symbol *name);
/* *av is a new vector the caller frees (sysmem_freeptr). */
KIV_EXPORT long xmltree_element_getattribute(t_xmltree_element *x, t_symbol *name, long *ac, t_atom **av);
KIV_EXPORT long xmltree_element_setattribute(t_xmltree_element *x, t_symbol *name, long ac, t_atom *av);
KIV_EXPORT t_atom_long xmltree_element_getattribute_long(t_xmltree_element *x, t_symbol *name);
KIV_EXPORT t_symbol *xmltree_element_getattribute_sym(t_xmltree_element *x, t_symbol *name);
KIV_EXPORT double xmltree_element_getattribute_float(t_xmltree_element *x, t_symbol *name);
KIV_EXPORT long xmltree_element_getattribute_long_array(t_xmltree_element *x, t_symbol *name, long count,
                                                        t_atom_long *out);
KIV_EXPORT long xmltree_element_getattribute_sym_array(t_xmltree_element *x, t_symbol *name, long count,
                                                       t_symbol **out);
KIV_EXPORT long xmltree_element_getattribute_float_array(t_xmltree_element *x, t_symbol *name, long count,
                                                         double *out);
KIV_EXPORT long xmltree_element_setattribute_long(t_xmltree_element *x, t_symbol *name, t_atom_long value);
KIV_EXPORT long xmltree_element_setattribute_sym(t_xmltree_element *x, t_symbol *name, t_symbol *value);
KIV_EXPORT long xmltree_element_setattribute_float(t_xmltree_element *x, t_symbol *name, double value);
KIV_EXPORT long xmltree_element_setattribute_long_array(t_xmltree_element *x, t_symbol *name, long count,
                                                        const t_atom_long *values);
KIV_EXPORT long xmltree_element_setattribute_sym_array(t_xmltree_element *x, t_symbol *name, long count,
                                                       t_symbol *const *values);
KIV_EXPORT long xmltree_element_setattribute_float_array(t_xmltree_element *x, t_symbol *name, long count,
                                                         const double *values);

/* ---- Reading ---- */

/* The first atom, a symbol, names a file on the search path; without one
   an open dialog asks. 0 or -1. */
KIV_EXPORT long xmltree_document_read(t_xmltree_document *x, t_symbol *s, long ac, t_atom *av);
/* Expat's events, the document as user data. Inside a parse they build the
   tree (text is gathered until the next other event); called directly they
   add to the document at once. Document types and other markup are not
   kept. */
KIV_EXPORT void xmltree_document_xmlparse_element_start(t_xmltree_document *x, const char *name, const char **atts);
KIV_EXPORT void xmltree_document_xmlparse_element_end(t_xmltree_document *x, const char *name);
KIV_EXPORT void xmltree_document_xmlparse_default(t_xmltree_document *x, const char *text, int length);
KIV_EXPORT void xmltree_document_xmlparse_characterdata(t_xmltree_document *x, const char *text, int length);
KIV_EXPORT void xmltree_document_xmlparse_cdata_start(t_xmltree_document *x);
KIV_EXPORT void xmltree_document_xmlparse_cdata_end(t_xmltree_document *x);
KIV_EXPORT void xmltree_document_xmlparse_comment(t_xmltree_document *x, const char *data);
KIV_EXPORT void xmltree_document_xmlparse_doctype_start(t_xmltree_document *x, const char *name, const char *sysid,
                                                        const char *pubid, int internal);
KIV_EXPORT void xmltree_document_xmlparse_doctype_end(t_xmltree_document *x);
#ifdef KIV_INTERNAL
/* Parses a buffer, appending to the existing children. 0, -1 or -4. */
KIV_EXPORT long xmltree_document_read_frombuffer(t_xmltree_document *x, const char *text, long length);
/* pathname (or null for a buffer) is used in messages only. */
KIV_EXPORT long xmltree_document_parse(t_xmltree_document *x, const char *text, long length, const char *pathname);
/* New texts with the four characters " & < > turned into entities / back;
   null when there is nothing to turn. *length is updated. */
KIV_EXPORT char *xmltree_convert_entities(const char *text, long *length);
KIV_EXPORT char *xmltree_unconvert_entities(const char *text, long *length);
#endif

/* ---- Values ---- */

KIV_EXPORT long xmltree_node_setnodevalasstring(t_xmltree_node *x, const char *text);
/* Setter of "nodevalue": the node takes over objects held in object atoms. */
KIV_EXPORT t_atom_long xmltree_node_nodevalue(t_xmltree_node *x, void *attr, long ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT void xmltree_node_nodevalue_clear(t_xmltree_node *x);
#endif
/* Getter of "nodevalue" (count-and-pointer convention of attribute getters). */
KIV_EXPORT t_atom_long xmltree_node_getnodevalue(t_xmltree_node *x, void *attr, long *ac, t_atom **av);
/* *text a caller's buffer of *size bytes, or (null) a new block. */
KIV_EXPORT long xmltree_node_getnodevalasstring(t_xmltree_node *x, long *size, char **text);
KIV_EXPORT long xmltree_node_nodevalue_long(t_xmltree_node *x, t_atom_long value);
KIV_EXPORT long xmltree_node_nodevalue_sym(t_xmltree_node *x, t_symbol *value);
KIV_EXPORT long xmltree_node_nodevalue_float(t_xmltree_node *x, double value);
KIV_EXPORT long xmltree_node_nodevalue_long_array(t_xmltree_node *x, long count, const t_atom_long *values);
KIV_EXPORT long xmltree_node_nodevalue_sym_array(t_xmltree_node *x, long count, t_symbol *const *values);
KIV_EXPORT long xmltree_node_nodevalue_float_array(t_xmltree_node *x, long count, const double *values);
KIV_EXPORT t_atom_long xmltree_node_getnodevalue_long(t_xmltree_node *x);
KIV_EXPORT t_symbol *xmltree_node_getnodevalue_sym(t_xmltree_node *x);
KIV_EXPORT double xmltree_node_getnodevalue_float(t_xmltree_node *x);
KIV_EXPORT long xmltree_node_getnodevalue_long_array(t_xmltree_node *x, long count, t_atom_long *out);
KIV_EXPORT long xmltree_node_getnodevalue_sym_array(t_xmltree_node *x, long count, t_symbol **out);
KIV_EXPORT long xmltree_node_getnodevalue_float_array(t_xmltree_node *x, long count, double *out);
#ifdef KIV_INTERNAL
/* Splits a text into at most XMLTREE_MAX_ATOMS atoms (the text reader's
   rules). *ac in: room in av; out: atoms made. */
KIV_EXPORT long xmltree_text_toatoms(const char *text, long *ac, t_atom *av);
/* Atoms as text into a buffer of at least 8,192 bytes; the text is cut, on
   a character boundary, to what fits. */
KIV_EXPORT long xmltree_atoms_totext(char *buffer, long ac, t_atom *av);
#endif

/* ---- Character data (byte offsets) ---- */

KIV_EXPORT long xmltree_charnode_appenddata(t_xmltree_charnode *x, const char *text);
KIV_EXPORT long xmltree_charnode_insertdata(t_xmltree_charnode *x, long offset, const char *text);
KIV_EXPORT long xmltree_charnode_deletedata(t_xmltree_charnode *x, long offset, long count);
KIV_EXPORT long xmltree_charnode_replacedata(t_xmltree_charnode *x, long offset, long count, const char *text);
/* A new text the caller frees; null when the node has no data. */
KIV_EXPORT char *xmltree_charnode_substringdata(t_xmltree_charnode *x, long offset, long count);
#ifdef KIV_INTERNAL
/* First and last bytes that are not tab, LF, CR or space; *blank 1 when
   there is none. */
KIV_EXPORT void xmltree_charnode_analyze(t_xmltree_charnode *x, long *first, long *last, long *blank);
#endif

/* ---- Writing and printing ---- */

/* The first atom, a symbol, names the file (default folder); without one a
   save dialog asks. Both answer 0. */
KIV_EXPORT long xmltree_document_write(t_xmltree_document *x, t_symbol *s, long ac, t_atom *av);
#ifdef KIV_INTERNAL
KIV_EXPORT long xmltree_document_write_refpage(t_xmltree_document *x, t_symbol *s, long ac, t_atom *av);
#endif
KIV_EXPORT long xmltree_node_write(t_xmltree_node *x, t_sysfile *f, long depth);
#ifdef KIV_INTERNAL
KIV_EXPORT long xmltree_node_write_refpage(t_xmltree_node *x, t_sysfile *f, long depth);
/* Makes the document's converter from UTF-8 to its header encoding (none
   for "utf-8"); it lives while a write runs. */
KIV_EXPORT long xmltree_document_encode_converter_create(t_xmltree_document *x);
/* Writes *length bytes of UTF-8 text through the owner document's
   converter; characters its encoding lacks become numeric character
   references. *length receives the bytes written. 0 or -1. */
KIV_EXPORT long xmltree_node_encode_and_write(t_xmltree_node *x, t_sysfile *f, long *length, const char *text);
/* groups: 1 first inline group, 2 second. */
KIV_EXPORT long xml_tree_node_is_inline(t_xmltree_node *x, long groups);
#endif
KIV_EXPORT void xmltree_document_print(t_xmltree_document *x);
#ifdef KIV_INTERNAL
KIV_EXPORT void xmltree_node_print(t_xmltree_node *x, long depth);
#endif

/* Text collector of xml_textslurp: buf holds at least capacity + 1 bytes. */
typedef struct _xml_textcollector {
    char *buf;
    t_int64 capacity;
    t_int64 pos;
} t_xml_textcollector;

#ifdef KIV_INTERNAL
KIV_EXPORT void xml_textslurp(t_xmltree_node *x, t_xml_textcollector *c);
#endif

KIV_END_C

#endif
