// The object box's completion queries: the caret's token, candidate names in
// three sections (from the file database, or from the classes of the
// patcher's own namespace), names typed before first, and what the class
// documentation says about a candidate.
#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "kiv/refpage.h"
#include "jpatcherlib/model/constsym.h"
#include "jpatcherlib/model/objbox_query_internal.h"
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/ezquery.h"
#include "kiv/filekind.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obj.h"
#include "kiv/objboxquery.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/userhistory.h"

#include "core/kernel/objsys_internal.h"

using kiv::box::sym;
using kiv::objsys::as_method;

namespace {

// Room for names from a namespace; more that qualify are left out.
constexpr long kNamespaceRoom = 1024;

// While this is null, classInfo uses the reference-page lookup; once set, it replaces that lookup
// for every documentation query in this file, whichever box asks.
kiv::objboxquery::DocLookup s_docLookup = nullptr;

// The process's query object, made at the first database query and kept.
t_object *s_jnewobj_ezquery = nullptr;

// These four characters alone end a token. jnewobj_tokenmode and jnewobj_replacenametext both rely
// on this test, so they agree on where the typed name stops.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skipBlanks(const char *p)
{
    while (*p && isBlank(*p))
        ++p;
    return p;
}

// Null is an ordinary answer here, for a null name or a class without documentation. textOf and
// subdict accept a null dictionary, so callers nest the calls without a check in between.
t_dictionary *classInfo(symbol *ns, symbol *name)
{
    if (!name)
        return nullptr;
    return s_docLookup ? s_docLookup(ns, name) : object_refpage_get_class_info_fromclassname_ex(ns, name);
}

// A text entry of d, or null when d has no such key.
const char *textOf(t_dictionary *d, const char *key)
{
    const char *t = nullptr;
    if (!d || !dictionary_hasentry(d, gensym(key)) || dictionary_getstring(d, gensym(key), &t) != KERNEL_ERR_NONE)
        return nullptr;
    return t;
}

t_dictionary *subdict(t_dictionary *d, symbol *key)
{
    t_object *o = nullptr;
    if (!d || dictionary_getdictionary(d, key, &o) != KERNEL_ERR_NONE)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

// Tries the needle at each position of hay. The comparison stops at hay's terminator, so a needle
// longer than what remains cannot read past the end. With hay "cycle~" and needle "CLE" of length
// 3, the match comes at index 2. A needle of length 0 matches everything.
bool containsNoCase(const char *hay, const char *needle, size_t n)
{
    if (n == 0)
        return true;
    for (const char *p = hay; *p; ++p)
        if (strncasecmp(p, needle, n) == 0)
            return true;
    return false;
}

// Answers the pairs as two new arrays; nothing when empty or out of memory.
long answer(const std::vector<std::pair<symbol *, symbol *>> &found, long *count, symbol ***names,
            symbol ***kinds)
{
    // Returning here leaves count, names and kinds unwritten, so a return of 0 is what tells the
    // caller that there is nothing to read or free.
    if (found.empty() || !names || !kinds)
        return 0;
    auto *n = reinterpret_cast<symbol **>(sysmem_newptr(t_ptr_size(sizeof(symbol *) * found.size())));
    auto *k = reinterpret_cast<symbol **>(sysmem_newptr(t_ptr_size(sizeof(symbol *) * found.size())));
    // The two arrays are handed over together or not at all: if one allocation fails, the other is
    // released and the outputs stay untouched.
    if (!n || !k) {
        sysmem_freeptr(n);
        sysmem_freeptr(k);
        return 0;
    }
    for (size_t i = 0; i < found.size(); ++i) {
        n[i] = found[i].first;
        k[i] = found[i].second;
    }
    *names = n;
    *kinds = k;
    if (count)
        *count = long(found.size());
    return long(found.size());
}

// LIKE pattern text: the typed text with "%", "_" and the escape character
// "?" each escaped, so that all of it matches literally.
std::string likeEscaped(const char *text)
{
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '%' || *p == '_' || *p == '?')
            out += '?';
        out += *p;
    }
    return out;
}

// The three section queries; "?1" is the bound LIKE pattern.
const char *const kQueries[3] = {
    "SELECT DISTINCT name, rolename FROM metadata \t\t\tJOIN objects ON metadata.object_id_ext = objects.object_id "
    "\t\t\tJOIN files ON objects.file_id_ext = files.file_id \t\t\tJOIN roles ON objects.role_id_ext = "
    "roles.role_id \t\t\tWHERE name LIKE ?1 ESCAPE '?' AND flags < 8 AND \t\t\t(\t\t\t\t(( role_id_ext IN "
    "(SELECT role_id FROM roles WHERE rolename = 'object') AND (validity > -1) OR flags & 2)) OR \t\t\t\t( "
    "role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'patcher') AND typed_usage_count > 0 AND "
    "validity > -1) OR \t\t\t\t( role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'patcher') AND class "
    "= 'tag' AND data LIKE 'abstraction' AND (validity > -1 OR flags & 2)) \t\t\t) \t\t\tUNION SELECT DISTINCT "
    "name, rolename FROM objects JOIN files ON objects.file_id_ext = files.file_id JOIN roles ON "
    "objects.role_id_ext = roles.role_id WHERE name LIKE ?1 ESCAPE '?' AND rolename = 'object' AND flags < 8 "
    "\t\t\tORDER BY name ASC",
    "SELECT DISTINCT name, rolename FROM metadata \t\t\t\tJOIN objects ON metadata.object_id_ext = "
    "objects.object_id \t\t\t\tJOIN files ON objects.file_id_ext = files.file_id \t\t\t\tJOIN roles ON "
    "objects.role_id_ext = roles.role_id \t\t\t\tWHERE name LIKE ?1 ESCAPE '?' AND flags < 8 AND "
    "\t\t\t\t(\t\t\t\t\t(( role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'object') AND (validity "
    "> -1) OR flags & 2)) OR \t\t\t\t\t( role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'patcher') "
    "AND typed_usage_count > 0 AND validity > -1) OR \t\t\t\t\t( role_id_ext IN (SELECT role_id FROM roles "
    "WHERE rolename = 'patcher') AND class = 'tag' AND data LIKE 'abstraction' AND (validity > -1 OR flags & 2)) "
    "\t\t\t\t) \t\t\t\tORDER BY typed_usage_count DESC, name ASC",
    "SELECT DISTINCT name, rolename FROM metadata JOIN objects ON metadata.object_id_ext = objects.object_id JOIN "
    "files ON objects.file_id_ext = files.file_id JOIN roles ON objects.role_id_ext = roles.role_id WHERE ( class "
    "= 'description' OR class = 'tag' ) AND data LIKE ?1 ESCAPE '?' AND ( ( role_id_ext IN (SELECT role_id FROM "
    "roles WHERE rolename = 'patcher')) ) INTERSECT SELECT DISTINCT name, rolename FROM metadata JOIN objects ON "
    "metadata.object_id_ext = objects.object_id JOIN files ON objects.file_id_ext = files.file_id JOIN roles ON "
    "objects.role_id_ext = roles.role_id WHERE class = 'tag' AND data LIKE 'abstraction' UNION SELECT DISTINCT "
    "name, rolename FROM metadata JOIN objects ON metadata.object_id_ext = objects.object_id JOIN files ON "
    "objects.file_id_ext = files.file_id JOIN roles ON objects.role_id_ext = roles.role_id WHERE ( class = "
    "'description' OR class = 'tag' ) AND data LIKE ?1 ESCAPE '?' AND ( ( role_id_ext IN (SELECT role_id FROM "
    "roles WHERE rolename = 'object')) )",
};

// The cast takes the signature on trust, so F must match the way the named method was really
// defined. Callers test the result for null before calling through it.
template <typename F>
F methodOf(t_object *o, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(object_getmethod(o, gensym(name))));
}

// Rows of (name, role name) the query object answers; empty on any failure.
std::vector<std::pair<symbol *, symbol *>> databaseRows(t_object *query, const char *sql, const std::string &pattern)
{
    std::vector<std::pair<symbol *, symbol *>> rows;
    auto run = methodOf<t_atom_long (*)(t_object *, const char *, long, const t_atom *, t_atom *)>(query,
                                                                                                  "sqlstring_bound");
    if (!run)
        return rows;
    t_atom value, result;
    // The pattern travels as a bound value and is not pasted into the SQL, so a quote in the typed
    // text cannot end a string literal in the query.
    atom_setsym(&value, gensym(pattern.c_str()));
    // Preset so that a call which stores nothing still leaves a defined type; the test below then
    // finds no object and the function answers no rows.
    result.a_type = A_NOTHING;
    result.a_w.w_obj = nullptr;
    run(query, sql, 1, &value, &result);
    t_object *r = atom_gettype(&result) == A_OBJ ? static_cast<t_object *>(atom_getobj(&result)) : nullptr;
    if (!r)
        return rows;
    auto getsize = methodOf<t_atom_long (*)(t_object *)>(r, "getsize");
    auto getatoms = methodOf<t_atom_long (*)(t_object *, long *, t_atom **)>(r, "getatoms");
    long n = 0;
    t_atom *av = nullptr;
    // The checks run left to right: both methods must exist, the size must be above zero, and
    // getatoms must return 0 and supply an array before any atom is read.
    if (getsize && getatoms && getsize(r) > 0 && getatoms(r, &n, &av) == 0 && av) {
        for (long i = 0; i < n; ++i) {
            auto *row = static_cast<t_object *>(atom_getobj(av + i));
            auto getindex = row ? methodOf<t_atom_long (*)(t_object *, long, t_atom *)>(row, "getindex") : nullptr;
            t_atom name, role;
            // Columns follow the SELECT lists, name at 0 and rolename at 1. A row whose name is
            // not a symbol is dropped, while a role that is not a symbol is kept as null, which
            // jnewobj_boxclass_autocompletion_query later turns into "object".
            if (!getindex || getindex(row, 0, &name) != 0 || getindex(row, 1, &role) != 0 ||
                atom_gettype(&name) != A_SYM)
                continue;
            rows.emplace_back(atom_getsym(&name), atom_gettype(&role) == A_SYM ? atom_getsym(&role) : nullptr);
        }
    }
    // The result object belongs to this function and goes only after the loop, since the atoms and
    // row objects were obtained from it. The collected symbols are interned and outlive it.
    object_free(r);
    return rows;
}

} // namespace

namespace kiv::objboxquery {

// Passing null brings back the reference-page lookup.
void setDocLookup(DocLookup f) { s_docLookup = f; }

} // namespace kiv::objboxquery

extern "C" {

// Falls back to the "box" namespace for a null box, a box without a patcher, or a patcher whose
// namespace is null or has an empty name. The answer is therefore never null and can be compared
// directly by pointer.
symbol *jnewobj_classnamespace(t_object *box)
{
    t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
    symbol *ns = patcher ? reinterpret_cast<t_jpatcher *>(patcher)->classnamespace : nullptr;
    return (ns && ns->name && ns->name[0]) ? ns : sym<"box">();
}

// Keeps the three sections from repeating one another. For "cyc", "cycle~" passes only in mode 0,
// "bicycle" only in mode 1, and a name without "cyc" passes mode 2. Mode 1 does not check that the
// text occurs in the name; it relies on the query having matched that.
long jnewobj_acceptableresult(const char *text, const char *name, long length, long mode)
{
    if (!text || !name)
        return 0;
    const size_t n = length > 0 ? size_t(length) : 0;
    // With length 0 this is true for any name, so empty text accepts everything in mode 0 and
    // nothing in modes 1 and 2.
    const bool begins = strncasecmp(name, text, n) == 0;
    switch (mode) {
    case 0: return begins;
    case 1: return !begins;
    case 2: return !begins && !containsNoCase(name, text, n);
    default: return 0;
    }
}

// Reorders both arrays in place, keeping each name beside its kind. Names found in the history
// come first, in the order the history search gives them; the others follow in their previous
// order. With cycle~, cycle, cyclone and a history of cyclone, cycle, the result is cyclone,
// cycle, cycle~.
void jnewobj_sort_results_with_history(const char *text, long count, symbol ***names, symbol ***kinds)
{
    if (count <= 0 || !names || !kinds || !*names || !*kinds)
        return;
    long hn = 0;
    symbol **htexts = nullptr, **hkinds = nullptr;
    userhistory_search(sym<"newobj">(), text ? text : "", &hn, &htexts, &hkinds);
    if (hn > 0 && htexts) {
        std::vector<std::pair<symbol *, symbol *>> order;
        // Each index is moved at most once, and the second pass adds the indices left over. The
        // order list thus ends with exactly count entries, which the copy back depends on.
        std::vector<bool> taken(size_t(count), false);
        for (long h = 0; h < hn; ++h)
            for (long i = 0; i < count; ++i)
                if (!taken[size_t(i)] && (*names)[i] == htexts[h]) {
                    taken[size_t(i)] = true;
                    order.emplace_back((*names)[i], (*kinds)[i]);
                    // One history entry claims one row. A name listed twice under different kinds
                    // has its second row moved up only if the history holds that name again.
                    break;
                }
        for (long i = 0; i < count; ++i)
            if (!taken[size_t(i)])
                order.emplace_back((*names)[i], (*kinds)[i]);
        for (long i = 0; i < count; ++i) {
            (*names)[i] = order[size_t(i)].first;
            (*kinds)[i] = order[size_t(i)].second;
        }
    }
    sysmem_freeptr(htexts);
    sysmem_freeptr(hkinds);
}

// Serves patchers outside the "box" namespace. Matching is case-sensitive here, unlike
// jnewobj_acceptableresult, and every hit is reported with the kind "object".
long jnewobj_patcherdomain_autocompletion_query(t_object *, symbol *name_space, const char *text, long mode,
                                                long *count, symbol ***names, symbol ***kinds)
{
    if (!text || mode < 0 || mode > 2)
        return 0;
    long kc = 0;
    symbol **kv = nullptr;
    if (class_namespace_getclassnames(name_space, &kc, &kv) != KERNEL_ERR_NONE || !kv || kc <= 0) {
        sysmem_freeptr(kv);
        return 0;
    }
    // Sorting comes before the scan because it decides both the order of the answer and which
    // names are left out once the room is used up.
    symbolarray_sort(kc, kv);
    const size_t len = strlen(text);
    std::vector<std::pair<symbol *, symbol *>> found;
    for (long i = 0; i < kc && long(found.size()) < kNamespaceRoom; ++i) {
        const char *name = kv[i]->name;
        const bool prefix = strncmp(name, text, len) == 0;
        // Text shorter than two characters yields only the prefix section. Empty text is a prefix
        // of every name, so mode 0 then lists the whole namespace up to the limit.
        const bool inside = !prefix && len >= 2 && strstr(name, text);
        bool qualifies = false;
        if (mode == 0)
            qualifies = prefix;
        else if (mode == 1)
            qualifies = inside;
        else if (!prefix && !inside && len >= 2) {
            // The documentation is consulted last, only for names that neither begin with nor
            // contain the text, so no name appears in two sections.
            const char *digest = textOf(classInfo(name_space, kv[i]), "digest");
            qualifies = digest && strstr(digest, text);
        }
        if (qualifies)
            found.emplace_back(kv[i], sym<"object">());
    }
    // Frees the array only; the class name symbols remain valid in the collected pairs.
    sysmem_freeptr(kv);
    return answer(found, count, names, kinds);
}

long jnewobj_boxclass_autocompletion_query(t_object *, const char *text, long mode, long *count, symbol ***names,
                                           symbol ***kinds)
{
    // Cleared before any early return, so each failure path below leaves a count of 0.
    if (count)
        *count = 0;
    if (!text || mode < 0 || mode > 2)
        return 0;
    // The class is set up before the object is created from it. If creation fails the pointer
    // stays null, and the next query tries again.
    if (!s_jnewobj_ezquery) {
        ezquery_initclass();
        s_jnewobj_ezquery = static_cast<t_object *>(object_new_typed(sym<"box">(), sym<"ezquery">(), 0, nullptr));
        if (!s_jnewobj_ezquery)
            return 0;
    }
    const std::string escaped = likeEscaped(text);
    // For "a_b" mode 0 searches for "a?_b%" and the other modes for "%a?_b%". The wildcards are
    // added after escaping, so they keep their special meaning.
    const std::string pattern = mode == 0 ? escaped + "%" : "%" + escaped + "%";
    std::vector<std::pair<symbol *, symbol *>> kept;
    const long length = long(strlen(text));
    // The mode was range-checked above, so it can index the three queries. The wider patterns also
    // match names from an earlier section, which jnewobj_acceptableresult removes. Mode 2 reports
    // every row as "object", whatever its role.
    for (auto &row : databaseRows(s_jnewobj_ezquery, kQueries[mode], pattern))
        if (jnewobj_acceptableresult(text, row.first->name, length, mode))
            kept.emplace_back(row.first, mode == 2 || !row.second ? sym<"object">() : row.second);
    long n = answer(kept, count, names, kinds);
    // A positive n also means that names and kinds are non-null and filled, since answer returns 0
    // otherwise.
    if (n > 0)
        jnewobj_sort_results_with_history(text, n, names, kinds);
    return n;
}

// The namespace alone chooses the source, and the same mode numbers go to either one. Comparing
// pointers is enough because symbols are interned.
long jnewobj_autocompletion_query(t_object *box, const char *text, long mode, long *count, symbol ***names,
                                  symbol ***kinds)
{
    symbol *ns = jnewobj_classnamespace(box);
    if (ns != sym<"box">())
        return jnewobj_patcherdomain_autocompletion_query(box, ns, text, mode, count, names, kinds);
    return jnewobj_boxclass_autocompletion_query(box, text, mode, count, names, kinds);
}

// Answers 0 for the name, 1 for arguments and 2 once an attribute is present. In "cycle~ 440" the
// name ends at offset 6: caret 5 gives 0 and caret 6 gives 1. With "@phase 0" appended, caret 6
// gives 2.
long jnewobj_tokenmode(t_object *, const char *text, long caret, const char **token)
{
    if (!text)
        text = "";
    const char *p = skipBlanks(text);
    // Points into the caller's text without copying, so it lasts only as long as that text does.
    if (token)
        *token = p;
    const char *q = p;
    while (*q && !isBlank(*q))
        ++q;
    // A name that runs to the end of the text answers 0 wherever the caret is. The offset is
    // measured from the start of the text, leading blanks included, to match the caret.
    if (!*q || caret < long(q - text))
        return 0;
    // Only the first character of each later token is tested, so an "@" inside a word does not
    // count as an attribute.
    while (*(q = skipBlanks(q))) {
        if (*q == '@')
            return 2;
        while (*q && !isBlank(*q))
            ++q;
    }
    return 1;
}

// Swaps the first token for name and drops the blanks before it; the remainder is kept from the
// blank after the old token. For "  cyc 440" and the name "cycle~" the result is "cycle~ 440",
// with both selection ends at 6.
long jnewobj_replacenametext(t_object *, const char *name, const char *text, void *, char **newtext,
                             long *selstart, long *selend)
{
    if (!name)
        name = "";
    const char *p = skipBlanks(text ? text : "");
    while (*p && !isBlank(*p))
        ++p;
    const long namelen = long(strlen(name));
    if (newtext) {
        const size_t restlen = strlen(p);
        // Room for the new name, the remainder and one terminator, which is 6 + 4 + 1 = 11 bytes
        // in that example. The second copy brings the terminator along. On failure *newtext
        // becomes null although the name length is still returned.
        char *out = reinterpret_cast<char *>(sysmem_newptr(t_ptr_size(size_t(namelen) + restlen + 1)));
        if (out) {
            memcpy(out, name, size_t(namelen));
            memcpy(out + namelen, p, restlen + 1);
        }
        *newtext = out;
    }
    // Start and end are equal, so nothing is selected and the caret sits directly behind the new
    // name.
    if (selstart)
        *selstart = namelen;
    if (selend)
        *selend = namelen;
    return namelen;
}

// The digest output is written only when the class has one, so the caller should set a default
// beforehand. The icon output is written in every case, with null when there is no kind.
void *jnewobj_getnametextandicon(t_object *box, symbol *name, symbol *kind, const char **digest, void **icon)
{
    if (const char *d = textOf(classInfo(jnewobj_classnamespace(box), name), "digest"))
        if (digest)
            *digest = d;
    void *image = kind ? filekind_nametoicon(kind) : nullptr;
    if (icon)
        *icon = image;
    return image;
}

long jnewobj_getdescription(t_object *box, symbol *name, void *, const char **text)
{
    t_dictionary *info = classInfo(jnewobj_classnamespace(box), name);
    if (!info)
        return 0;
    // The XML description is preferred over the plain one. If both are missing the function still
    // answers 1, with *text null: the return value says that the class is documented, not that a
    // text exists.
    const char *d = textOf(info, "description_xml");
    if (!d)
        d = textOf(info, "description");
    if (text)
        *text = d;
    return 1;
}

long jnewobj_getargumentinfo(t_object *box, symbol *name, long *count, t_jnewobj_argument **records)
{
    if (count)
        *count = 0;
    symbol *ns = jnewobj_classnamespace(box);
    t_class *c = name ? class_findbyname_casefree(ns, name) : nullptr;
    // User interface classes report no arguments, whatever their documentation holds. A name that
    // matches no class still goes on to the documentation.
    if (c && class_is_ui(c))
        return 0;
    t_dictionary *args = subdict(classInfo(ns, name), sym<"objargs">());
    long n = 0;
    symbol **keys = nullptr;
    if (!args || dictionary_getkeys_ordered(args, &n, &keys) != KERNEL_ERR_NONE || n <= 0 || !count || !records) {
        // The keys may already have been fetched when a later condition fails, for example a null
        // records pointer, so this exit has to release them too.
        if (keys)
            dictionary_freekeys(args, n, keys);
        return 0;
    }
    // Cleared memory matters here: a field without an entry stays null, and an argument without an
    // "optional" entry counts as required.
    auto *out = reinterpret_cast<t_jnewobj_argument *>(sysmem_newptrclear(t_ptr_size(sizeof(t_jnewobj_argument) * size_t(n))));
    if (out) {
        for (long i = 0; i < n; ++i) {
            t_jnewobj_argument &r = out[i];
            r.name = keys[i];
            if (t_dictionary *d = subdict(args, keys[i])) {
                // These fields hold the pointers textOf returns, not copies. Only the record array
                // is allocated here, and it passes to the caller.
                r.fullname = textOf(d, "fullname");
                r.type = textOf(d, "type");
                r.digest = textOf(d, "digest");
                r.description = textOf(d, "description");
                t_atom_long optional = 0;
                if (dictionary_getlong(d, sym<"optional">(), &optional) == KERNEL_ERR_NONE)
                    r.optional = optional != 0;
            } else {
                // An entry that is not a dictionary offers nothing but its key, so the argument is
                // listed by name and marked optional.
                r.optional = 1;
            }
        }
        *records = out;
        *count = n;
    }
    dictionary_freekeys(args, n, keys);
    return out ? n : 0;
}

long jnewobj_getattributeinfo(t_object *box, symbol *name, long *count, t_jnewobj_attribute **records)
{
    if (count)
        *count = 0;
    t_dictionary *attrs = subdict(classInfo(jnewobj_classnamespace(box), name), sym<"attributes">());
    long n = 0;
    symbol **keys = nullptr;
    if (!attrs || dictionary_getkeys_ordered(attrs, &n, &keys) != KERNEL_ERR_NONE || n <= 0 || !count ||
        !records) {
        if (keys)
            dictionary_freekeys(attrs, n, keys);
        return 0;
    }
    // Collected first because the number kept is known only after filtering; the array handed out
    // is then sized exactly.
    std::vector<t_jnewobj_attribute> kept;
    for (long i = 0; i < n; ++i) {
        // Zeroed so that an attribute whose entry is not a dictionary is still listed, with its
        // name set and the other fields empty.
        t_jnewobj_attribute r{};
        r.name = keys[i];
        if (t_dictionary *d = subdict(attrs, keys[i])) {
            // Starts at 1 so that a missing "set" entry means settable. Only an explicit 0 drops
            // the attribute from the list.
            t_atom_long settable = 1;
            if (dictionary_getlong(d, sym<"set">(), &settable) == KERNEL_ERR_NONE && settable == 0)
                continue;
            r.digest = textOf(d, "digest");
            r.description = textOf(d, "description");
            r.type = textOf(d, "type");
            t_atom_long size = 0;
            if (dictionary_getlong(d, sym<"size">(), &size) == KERNEL_ERR_NONE)
                r.size = long(size);
        }
        kept.push_back(r);
    }
    // Released before the returns below, so none of them has to do it; the kept records hold the
    // symbols, not the key array.
    dictionary_freekeys(attrs, n, keys);
    if (kept.empty())
        return 0;
    // No clearing is needed, since the copy below overwrites every element.
    auto *out = reinterpret_cast<t_jnewobj_attribute *>(sysmem_newptr(t_ptr_size(sizeof(t_jnewobj_attribute) * kept.size())));
    if (!out)
        return 0;
    std::copy(kept.begin(), kept.end(), out);
    *records = out;
    *count = long(kept.size());
    return *count;
}

// Registers the queries under the names by which the box's class is asked for them. A_CANT keeps
// them from being type-checked or sent as ordinary messages, so a caller must use the exact C
// signature. The two source-specific queries are not registered, being reached through
// jnewobj_autocompletion_query.
void jnewobj_addquerymethods(struct kivclass *c)
{
    class_addmethod(c, as_method(jnewobj_autocompletion_query), "autocompletion_query", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_tokenmode), "tokenmode", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_replacenametext), "replacenametext", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getnametextandicon), "getnametextandicon", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getdescription), "getdescription", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getargumentinfo), "getargumentinfo", A_CANT, 0);
    class_addmethod(c, as_method(jnewobj_getattributeinfo), "getattributeinfo", A_CANT, 0);
}

} // extern "C"
