// Query kinds over the file database. Every value a statement needs (role
// names, tags, name patterns) is bound; the texts themselves are constant.
// The queries run on the file database's own connection rather than on a
// handle kept here: a handle kept for the life of the program would hold
// the connection open across a rebuild of the database, and the rebuilt
// one would then share the old file's connection.
#include "kiv/querykind.h"

#include <string>

#include "jpatcherlib/documentation/querykind_internal.h"
#include "kiv/atom.h"
#include "kiv/db.h"
#include "kiv/jdrag.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/pathcache_db.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

namespace {

// Set only once the class is registered. querykind_initclass uses it to return early, and
// querykind_new gives null while it is null.
t_class *s_class = nullptr;

template <typename F> method asMethod(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// Rows of one file-database query: name, then role name.
const std::string kTagged = "SELECT DISTINCT name, rolename FROM metadata JOIN objects ON metadata.object_id_ext = "
                            "objects.object_id JOIN files ON objects.file_id_ext = files.file_id JOIN roles ON "
                            "objects.role_id_ext = roles.role_id WHERE ";
// Like the other fragments ending in AND, this needs a condition after it; tagged leaves it out
// where a file of any role will do.
const std::string kPatcherRole = "role_id_ext IN (SELECT role_id FROM roles WHERE rolename = 'patcher') AND ";
// The outer parentheses keep the OR together. Without them AND would bind tighter, and a row with
// flag 2 would pass whatever its role or tag.
const std::string kValid = "((validity > -1) OR flags & 2)";
const std::string kObjects = "SELECT DISTINCT name, rolename FROM objects JOIN files ON objects.file_id_ext = "
                             "files.file_id JOIN roles ON objects.role_id_ext = roles.role_id WHERE flags < 8 AND ";

// Binds the values to the ? marks of sql in order and runs it. Without a database it returns -1
// and leaves *result null, so callers can test the result alone.
t_atom_long run(t_object **result, const std::string &sql, std::initializer_list<const char *> values)
{
    if (result)
        *result = nullptr;
    t_object *db = kiv::querykind::database();
    if (!db)
        return -1;
    // Room for four bound values; the callers here pass one or two.
    t_atom av[4];
    long ac = 0;
    for (const char *v : values)
        atom_setsym(av + ac++, gensym(v));
    return db_query_bound(db, result, sql.c_str(), ac, av);
}

// Patcher files carrying a tag; with also, only those also tagged so.
t_atom_long tagged(t_object **result, bool patcherRole, const char *tag, const char *also)
{
    static const std::string head = kTagged + "flags < 8 AND ";
    std::string sql = head + (patcherRole ? kPatcherRole : "") + "class = 'tag' AND data LIKE ? AND " + kValid;
    // INTERSECT compares whole rows of name and role name. The flags and validity tests need no
    // repeating here, since only rows of the first SELECT can remain.
    if (also)
        sql += " INTERSECT " + kTagged + "class = 'tag' AND data LIKE ?";
    // Has to come last, as it sorts the combined rows and not one SELECT.
    sql += " ORDER BY name ASC";
    if (also)
        return run(result, sql, {tag, also});
    return run(result, sql, {tag});
}

// The pattern is for LIKE, where % stands for any run of characters: "%~" finds names ending in a
// tilde, "host.%" names beginning with "host.".
t_atom_long objectsNamed(t_object **result, const char *pattern)
{
    static const std::string sql = kObjects + "role_id_ext IN (SELECT role_id FROM roles WHERE rolename = "
                                              "'object') AND name LIKE ? AND " + kValid + " ORDER BY name ASC";
    return run(result, sql, {pattern});
}

t_atom_long generic(t_object **result, const char *rolename)
{
    static const std::string sql =
        kObjects + "role_id_ext IN (SELECT role_id FROM roles WHERE rolename = ?) AND " + kValid + " ORDER BY name ASC";
    return run(result, sql, {rolename ? rolename : ""});
}

void kindFree(t_querykind *) {}

// Runs the kind's query and copies its rows into new arrays that the caller frees. *names and
// *rolenames are written only when *count ends above 0, so the caller goes by the count. With a
// null count or names no rows are handed out.
void kindExecute(t_querykind *x, long *count, symbol ***names, symbol ***rolenames)
{
    t_object *result = nullptr;
    t_atom_long err = x->query ? x->query(x, &result) : -1;
    if (count)
        *count = 0;
    if (err == 0 && count) {
        long n = db_result_numrecords(result);
        if (n > 0 && names) {
            auto *nv = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * size_t(n)));
            symbol **rv = rolenames ? reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * size_t(n))) : nullptr;
            // Both arrays or neither: if one asked for could not be made, the count stays 0.
            if (nv && (!rolenames || rv)) {
                for (long i = 0; i < n; ++i) {
                    const char *name = db_result_string(result, i, 0);
                    nv[i] = gensym(name ? name : "");
                    if (rv) {
                        const char *role = db_result_string(result, i, 1);
                        rv[i] = gensym(role ? role : "");
                    }
                }
                *names = nv;
                if (rolenames)
                    *rolenames = rv;
                *count = n;
            } else {
                sysmem_freeptr(nv);
                sysmem_freeptr(rv);
            }
        }
    }
    // The rows were turned into symbols above, so the arrays do not depend on the result.
    if (result)
        object_free(result);
}

void kindGetlabel(t_querykind *x, symbol **label)
{
    if (label)
        *label = x->label;
}

// One fixed kind: label is the text querykind_init translates for display, rolename the key
// querykind_dogeneric matches.
struct Kind {
    const char *label;
    const char *rolename;
    t_querykind_query query;
};

// The row order is the order of the list querykind_init makes. Only the "patcher" row searches by
// its rolename; the other queries ignore the kind passed and use tags of their own, so their keys
// need not be roles in the database.
const Kind kKinds[] = {
    {"Patchers", "patcher", querykind_generic},
    {"Bpatchers", "bpatchers", querykind_bpatchers},
    {"Abstractions", "abstractions", querykind_abstractions},
    {"pfft~ Abstractions", "pfft_abstractions", querykind_pfft},
    {"poly~ Abstractions", "poly_abstractions", querykind_poly},
    {"MIDI Abstractions", "midi_abstractions", querykind_midi},
    {"Audio Abstractions", "hux_abstractions", querykind_hux},
    {"Ravlix Abstractions", "rvx_abstractions", querykind_ravlix},
    {"zun~ Patchers", "dsp_zun", querykind_dspzun},
    {"rvx.zun Patchers", "rvx_zun", querykind_rvxzun},
};

} // namespace

namespace kiv::querykind {

t_object *database() { return pathcache_getdb(); }

} // namespace kiv::querykind

extern "C" {

void querykind_initclass(void)
{
    if (s_class)
        return;
    t_class *c = class_new("querykind", asMethod(querykind_new), asMethod(kindFree), sizeof(t_querykind), nullptr,
                           A_CANT, 0);
    if (!c)
        return;
    class_addmethod(c, asMethod(kindExecute), "execute", A_CANT, 0);
    class_addmethod(c, asMethod(kindGetlabel), "getlabel", A_CANT, 0);
    class_register(CLASS_NOBOX, c);
    s_class = c;
}

// Null when the class could not be registered or the object not allocated.
t_querykind *querykind_new(symbol *rolename, symbol *label, t_querykind_query query)
{
    querykind_initclass();
    auto *x = s_class ? static_cast<t_querykind *>(object_alloc(s_class)) : nullptr;
    if (x) {
        x->rolename = rolename;
        x->label = label;
        x->query = query;
    }
    return x;
}

// Makes a new list at each call and overwrites *list, which is null if none could be made. A kind
// that cannot be created is left out.
void querykind_init(t_linklist **list)
{
    querykind_initclass();
    if (!list)
        return;
    *list = linklist_new();
    if (!*list)
        return;
    for (const Kind &k : kKinds)
        if (t_querykind *q = querykind_new(gensym(k.rolename), gensym_tr(k.label), k.query))
            linklist_append(*list, q);
}

long querykind_findbyname(t_querykind *kind, symbol *rolename)
{
    // Symbols are unique for their text, so comparing pointers compares names.
    return kind && kind->rolename == rolename ? 1 : 0;
}

t_atom_long querykind_generic(t_querykind *kind, t_object **result)
{
    // The 0 matters: with 1, the "patcher" key would find this function in the table again and
    // recurse without end.
    return querykind_dogeneric(result, kind && kind->rolename ? kind->rolename->name : "", 0);
}

t_atom_long querykind_bpatchers(t_querykind *, t_object **r) { return tagged(r, true, "bpatcher", nullptr); }
t_atom_long querykind_abstractions(t_querykind *, t_object **r) { return tagged(r, true, "abstraction", nullptr); }
t_atom_long querykind_pfft(t_querykind *, t_object **r) { return tagged(r, true, "pfft", nullptr); }
t_atom_long querykind_poly(t_querykind *, t_object **r) { return tagged(r, true, "poly", nullptr); }
t_atom_long querykind_midi(t_querykind *, t_object **r) { return tagged(r, true, "midi", "abstraction"); }
t_atom_long querykind_hux(t_querykind *, t_object **r) { return tagged(r, true, "hux", "abstraction"); }
t_atom_long querykind_ravlix(t_querykind *, t_object **r) { return tagged(r, true, "ravlix", "abstraction"); }
// With false the patcher role is not required, so a file of any role carrying both tags is found.
t_atom_long querykind_dspzun(t_querykind *, t_object **r) { return tagged(r, false, "dsp", "zun"); }
t_atom_long querykind_rvxzun(t_querykind *, t_object **r) { return tagged(r, false, "ravlix", "zun"); }
t_atom_long querykind_audio(t_querykind *, t_object **r) { return objectsNamed(r, "%~"); }
t_atom_long querykind_host(t_querykind *, t_object **r) { return objectsNamed(r, "host.%"); }

// With usekinds set, a key of the table runs that kind's query: "midi_abstractions" gives the
// patchers tagged both "midi" and "abstraction". With 0, or for a name not in the table, the text
// is looked up as a role name.
t_atom_long querykind_dogeneric(t_object **result, const char *rolename, long usekinds)
{
    if (result)
        *result = nullptr;
    if (!kiv::querykind::database())
        return -1;
    if (usekinds && rolename) {
        // The kinds are fixed: no list needs making to find one by key.
        for (const Kind &k : kKinds)
            if (std::string(k.rolename) == rolename) {
                // A bare struct on the stack, not an object from querykind_new: it lasts only for
                // this call, and only its rolename is filled in.
                t_querykind kind{};
                kind.rolename = gensym(k.rolename);
                return k.query(&kind, result);
            }
    }
    return generic(result, rolename);
}

// Collects the files for every role the box's inquiry lists. The two arrays run in parallel,
// messages[i] being the method for names[i], and a file found under two pairs appears twice. When
// there is no inquiry list the outputs are left untouched.
t_atom_long querykind_getdragfiles(t_object *box, void *, long *count, symbol ***names, symbol ***messages)
{
    t_linklist *pairs = nullptr;
    jdrag_inquire(box, &pairs);
    if (!pairs)
        return 0;
    long n = 0;
    symbol **nv = nullptr, **mv = nullptr;
    for (t_atom_long i = 0, size = linklist_getsize(pairs); i < size; ++i) {
        auto *pair = static_cast<t_jdrag_inquiry *>(linklist_getindex(pairs, i));
        if (!pair || !pair->role)
            continue;
        t_object *result = nullptr;
        querykind_dogeneric(&result, pair->role->name, 1);
        long rows = result ? db_result_numrecords(result) : 0;
        if (rows > 0) {
            // Grows by this pair's rows: 3 rows and then 2 make room for 3, then 5. Each pointer
            // is taken over as soon as its resize succeeds, because the old block may have moved.
            auto *nn = reinterpret_cast<symbol **>(sysmem_resizeptr(nv, sizeof(symbol *) * size_t(n + rows)));
            if (nn)
                nv = nn;
            auto *mm = reinterpret_cast<symbol **>(sysmem_resizeptr(mv, sizeof(symbol *) * size_t(n + rows)));
            if (mm)
                mv = mm;
            // If either resize failed, n stays as it was: this pair's rows are dropped and the
            // earlier ones kept.
            if (nn && mm)
                for (long r = 0; r < rows; ++r) {
                    const char *name = db_result_string(result, r, 0);
                    nv[n] = gensym(name ? name : "");
                    mv[n++] = pair->method;
                }
        }
        if (result)
            object_free(result);
    }
    // Freed only after the loop, which reads each pair's role and method.
    jdrag_freeinquirylist(pairs);
    if (count)
        *count = n;
    // An array the caller asked for becomes the caller's to free; one not asked for is freed here.
    if (names)
        *names = nv;
    else
        sysmem_freeptr(nv);
    if (messages)
        *messages = mv;
    else
        sysmem_freeptr(mv);
    return 0;
}

} // extern "C"
