// Reference pages: which messages of a class are documented, their order,
// the undocumented and group-reference marks of method objects, page names,
// and the class-information lookups, which answer none in this program.
#include <cstring>
#include <iterator>

#include "jpatcherlib/documentation/refpage_internal.h"
#include "kiv/attr.h"
#include "kiv/externals.h"
#include "kiv/hashtab.h"
#include "kiv/obj.h"
#include "kiv/objsys.h"
#include "kiv/refpage.h"
#include "kiv/symbol.h"
#include "kiv/xmltree.h"

namespace {

// Argument code of a message callable from code only.
constexpr char kInternal = 9;

// While this is null, the class-information lookups below answer null instead of calling it.
t_refpage_info_source s_source = nullptr;
t_hashtab *s_classInfo = nullptr;

// Walks the array until its closing nullptr, so each table passed here has to end in one. kFirst
// does not and is read by its size instead.
bool nameIs(const symbol *s, const char *const *names)
{
    for (; *names; ++names)
        if (std::strcmp(s->name, *names) == 0)
            return true;
    return false;
}

const char *const kUserInput[] = {"input1",   "input",      "dblclick",  "mousedoubleclick",     "mousedown",
                                  "mousedrag", "mouseup",   "dropfiles", "acceptsdrag_unlocked", "acceptsdrag_locked",
                                  nullptr};
const char *const kNeverListed[] = {"assist", "preset", "userconnect", "enable", "sendbox", "stdargs", nullptr};
const char *const kHelpAndEditing[] = {"message",    "help",        "reference", "openquery",
                                       "subpatcher", "understands", "bfixwidth", nullptr};
const char *const kSpecial[] = {"getattributes", "getstate",      "summary",  "importattrs", "exportattrs",
                                "exportsummary", "register",      "rvx_matrix", "outputmatrix", nullptr};
const char *const kClearBang[] = {"clear", "bang", nullptr};
const char *const kDrawing[] = {"bang", "rebuild_geometry", "rvx_gl_texture", nullptr};
const char *const kFirst[] = {"bang", "int", "float", "list", "anything"};

t_object *methodObject(t_class *c, symbol *name)
{
    return c ? static_cast<t_object *>(class_getmethod_object(c, name)) : nullptr;
}

// The matrix extension's tests of a name on the object's matrix object.
long rvxTest(method test, t_object *x, symbol *name)
{
    // The extension's function pointers may be null; a test that is not there counts as "no", so
    // it never hides a message.
    if (!test || !x)
        return 0;
    t_object *inner = x;
    if (ptr_kiv_rvx_obex_rvxob_get)
        if (auto *o = static_cast<t_object *>(ptr_kiv_rvx_obex_rvxob_get(x)))
            inner = o;
    return test(inner, name) ? 1 : 0;
}

// Gives the position in kFirst, or its size for other names: "bang" is 0, "anything" is 4 and
// "size" is 5.
int firstRank(const symbol *s)
{
    for (int i = 0; i < int(std::size(kFirst)); ++i)
        if (std::strcmp(s->name, kFirst[i]) == 0)
            return i;
    return int(std::size(kFirst));
}

} // namespace

void refpage_setinfosource(t_refpage_info_source source) { s_source = source; }

// Nonzero means the message is left out. Mode counts only when it is exactly 1, so a caller that
// passes a masked flag needs that flag to be the lowest bit.
long object_refpage_filter_message(t_object *x, messlist *entry, long mode)
{
    if (!entry || !entry->m_sym)
        return 1;
    if (entry->m_type[0] == kInternal)
        return 1;
    symbol *s = entry->m_sym;
    // "signal" is kept only when the object has an nsiginlets method and that method answers
    // nonzero; without an object it is left out.
    if (std::strcmp(s->name, "signal") == 0) {
        symbol *nsig = gensym("nsiginlets");
        return !(x && zgetfn(x, nsig) && object_method(x, nsig));
    }
    if (nameIs(s, kNeverListed))
        return 1;
    return mode == 1 && nameIs(s, kHelpAndEditing);
}

// A method object can be marked for every class, or only for the help names listed in its
// undocumentedfor attribute. The second kind needs an object to ask for its help name, so without
// x only the general marks count.
long object_refpage_method_is_undocumented(t_object *x, t_object *mo)
{
    if (!mo)
        return 0;
    if (object_attr_getlong(mo, gensym("undocumented")) || object_attr_getlong(mo, gensym("obsolete")))
        return 1;
    symbol *forNames[32] = {};
    const long n = object_attr_getsym_array(mo, gensym("undocumentedfor"), 32, forNames);
    if (n <= 0 || !x)
        return 0;
    symbol *helpname = gensym("helpname");
    if (!zgetfn(x, helpname))
        return 0;
    char text[256] = "";
    object_method(x, helpname, text);
    // The last byte is forced to zero so that the comparisons below stay inside the buffer even if
    // helpname fills it.
    text[sizeof text - 1] = 0;
    if (!text[0])
        return 0;
    // The count is also held to 32, the size of forNames, whatever number the attribute call
    // returned.
    for (long i = 0; i < n && i < 32; ++i)
        if (forNames[i] && std::strcmp(forNames[i]->name, text) == 0)
            return 1;
    return 0;
}

long object_refpage_method_is_groupreference(t_object *, t_object *mo)
{
    return mo && object_attr_getlong(mo, gensym("groupreference")) ? 1 : 0;
}

// Returns -1 on bad arguments or when no list can be made, otherwise 0. With 0, *list can still be
// null, because the list is created only for the first accepted message. The list is given
// pointers into table.
long object_refpage_messlist(t_class *c, t_object *x, messlist *table, long count, t_linklist **list, long flags)
{
    if (!table || !list || count <= 0)
        return -1;
    // Entry 0 is passed over, and the first entry without a symbol ends the table even before
    // count is reached.
    for (long i = 1; i < count; ++i) {
        messlist *m = table + i;
        symbol *s = m->m_sym;
        if (!s)
            break;
        t_object *mo = methodObject(c, s);
        // Code-only messages need their own rules here, since object_refpage_filter_message
        // rejects them all. User input names pass unless marked undocumented; other names need a
        // method object marked documentable.
        if (m->m_type[0] == kInternal) {
            if (!(flags & REFPAGE_MESSLIST_INTERNAL))
                continue;
            if (nameIs(s, kUserInput)) {
                if (mo && object_refpage_method_is_undocumented(x, mo))
                    continue;
            } else if (!mo || !object_attr_getlong(mo, gensym("documentable"))) {
                continue;
            }
        } else {
            // Without an object no ordinary message is listed.
            if (!x || object_refpage_filter_message(x, m, flags & REFPAGE_MESSLIST_NOHELP) ||
                (mo && object_refpage_method_is_undocumented(x, mo)))
                continue;
        }
        if (flags & REFPAGE_MESSLIST_MATRIX) {
            if (x && (rvxTest(ptr_kiv_rvx_method_is_attr, x, s) || rvxTest(ptr_kiv_rvx_method_is_undocumented, x, s)))
                continue;
            bool special = false, take = false;
            if (nameIs(s, kSpecial)) {
                if (!(flags & REFPAGE_MESSLIST_STATE))
                    continue;
                special = true;
            }
            // The rules add up. With CLEARRULE and DRAWRULE both set, "bang" is in both tables and
            // needs CLEARBANG as well as DRAWING to stay.
            if ((flags & REFPAGE_MESSLIST_CLEARRULE) && nameIs(s, kClearBang)) {
                if (!(flags & REFPAGE_MESSLIST_CLEARBANG))
                    continue;
                special = true;
            }
            if ((flags & REFPAGE_MESSLIST_DRAWRULE) &&
                (nameIs(s, kDrawing) || (x && rvxTest(ptr_kiv_rvx_method_is_groupreference, x, s)))) {
                if (!(flags & REFPAGE_MESSLIST_DRAWING))
                    continue;
                take = true;
            }
            // With SPECIALONLY, a message stays only if one of the three rules above has marked
            // it.
            if (!take && !special && (flags & REFPAGE_MESSLIST_SPECIALONLY))
                continue;
        }
        if (!*list)
            *list = linklist_new();
        if (!*list)
            return -1;
        // The same symbol is listed once, and the earliest entry wins. A list passed in already
        // filled is checked too.
        bool present = false;
        for (t_atom_long k = 0, n = linklist_getsize(*list); k < n && !present; ++k)
            present = static_cast<messlist *>(linklist_getindex(*list, k))->m_sym == s;
        if (!present)
            linklist_append(*list, m);
    }
    return 0;
}

// Nonzero when a may stand before b. "float" (2) goes before "size" (5), while "int" (1) against
// "bang" (0) gives 0. Names outside kFirst are ordered by strcmp.
long object_refpage_messlist_sort(void *a, void *b)
{
    const symbol *sa = static_cast<messlist *>(a)->m_sym;
    const symbol *sb = static_cast<messlist *>(b)->m_sym;
    const int ra = firstRank(sa), rb = firstRank(sb);
    if (ra != rb)
        return ra < rb;
    // Equal ranks below the table size mean the same name, so there is nothing left to compare.
    if (ra < int(std::size(kFirst)))
        return 1;
    return std::strcmp(sa->name, sb->name) <= 0;
}

// The name table's help name comes first, so the "jpatcher" rule applies only when the table has
// no entry for it. Null gives the empty symbol, so callers can read the result's name directly.
symbol *object_refpage_objname2objname(symbol *name)
{
    if (!name)
        return gensym("");
    char help[NAMETAB_NAME_CHARS] = "";
    if (nametab_helpname(help, name) && help[0])
        return gensym(help);
    if (std::strcmp(name->name, "jpatcher") == 0)
        return gensym("patcher");
    return name;
}

t_dictionary *object_refpage_get_class_info_fromclassname_ex(symbol *name_space, symbol *name)
{
    return s_source ? s_source(name_space, name) : nullptr;
}

t_dictionary *object_refpage_get_class_info_fromclassname(symbol *name)
{
    return s_source ? s_source(gensym("box"), name) : nullptr;
}

t_dictionary *object_refpage_get_class_info(t_class *c)
{
    return c && s_source ? s_source(class_namespace(c), c->c_sym) : nullptr;
}

t_dictionary *object_refpage_get_fallback_dictionary_item(t_object *, symbol *, symbol *) { return nullptr; }

void object_gethelpfilename(t_object *, char *) {}

// A second call keeps the existing table. The cache call only resets the group pages and does not
// free them, so this belongs before any page has been read.
void object_refpage_init()
{
    if (!s_classInfo)
        s_classInfo = hashtab_new(0);
    refpage_cache_clear();
}

void object_refpage_free()
{
    if (s_classInfo) {
        object_free(s_classInfo);
        // Cleared so that a later object_refpage_init makes a new table.
        s_classInfo = nullptr;
    }
    refpage_cache_free();
    if (t_object *kiv = gensym("kiv")->thing)
        object_method(kiv, gensym("killjargon"));
}
