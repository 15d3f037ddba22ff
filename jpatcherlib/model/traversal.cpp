// Walking a patcher and its subpatchers (per box and per patcher), the
// walks built on them (find, nearest boxes, edit locks), and naming: unique
// scripting and global names, the rename log and name paths.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "kiv/atom.h"
#include "kiv/dictionary.h"
#include "kiv/globalsymbol.h"
#include "kiv/qelem.h"
#include "kiv/locatefile.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxports.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherreplace.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/patcheriter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/model/jbox_private.h"
#include "jpatcherlib/model/constsym.h"

using kiv::box::sym;

using kiv::box::asPatcher;

namespace {

// State handed unchanged down the recursion of walkBoxes. visited is null when a patcher may be
// met more than once; otherwise it is the caller's table of patchers already walked.
struct TravContext {
    t_jpatcher_travfn fn;
    void *data;
    long flags;
    t_hashtab *visited;
};

using kiv::box::asBox;

// A snapshot of the box list, so a callback that edits the patcher does not
// pull the list from under the walk.
std::vector<t_object *> boxesOf(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    // A pointer that is not a patcher gives a null list here.
    return kiv::box::snapshot(x ? x->boxlist : nullptr, true);
}

t_object *objectOf(t_object *box)
{
    if (t_jbox *b = asBox(box))
        return b->object;
    return nullptr;
}

t_atom_long pathidOf(t_object *p)
{
    t_jpatcher *x = asPatcher(p);
    return x ? x->pathid : 0;
}

// Step 2 of the walk: the subpatchers of every box. Answers 1 when ended.
long walkBoxes(t_object *patcher, TravContext &ctx)
{
    for (t_object *box : boxesOf(patcher)) {
        t_object *o = objectOf(box);
        if (!o)
            continue;
        long index = 0;
        // object_subpatcher is called with the same index until it returns null, so one object can
        // yield several subpatchers. The caller's data goes along as its last argument.
        while (auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, ctx.data))) {
            // A subpatcher with a path id is passed over along with everything inside it, as the
            // recursion below is not reached either.
            if ((ctx.flags & TRAVERSE_SKIP_FILES) && pathidOf(sub) != 0)
                continue;
            if (ctx.visited) {
                t_object *seen = nullptr;
                if (hashtab_lookup(ctx.visited, reinterpret_cast<symbol *>(sub), &seen) == KERNEL_ERR_NONE)
                    continue;
                // Recorded before the callback and the descent, so a patcher met again further
                // down is not entered a second time. The cast makes the patcher's address the key;
                // no symbol is looked up by name.
                hashtab_storeflags(ctx.visited, reinterpret_cast<symbol *>(sub), sub, OBJ_FLAG_REF);
            }
            if (!(ctx.flags & TRAVERSE_AFTER)) {
                // Parents come before their children here. A non-zero answer ends the whole walk,
                // unless TRAVERSE_PRUNE is set: then only this subpatcher's contents are skipped
                // and its siblings still follow.
                if (ctx.fn(sub, ctx.data)) {
                    if (ctx.flags & TRAVERSE_PRUNE)
                        continue;
                    return 1;
                }
            }
            if (walkBoxes(sub, ctx))
                return 1;
            // With TRAVERSE_AFTER the children have been walked by now, so there is nothing to
            // prune and a non-zero answer ends the walk whatever TRAVERSE_PRUNE says.
            if ((ctx.flags & TRAVERSE_AFTER) && ctx.fn(sub, ctx.data))
                return 1;
        }
    }
    return 0;
}

struct IterContext {
    t_jpatcher_iterfn fn;
    void *data;
    long flags;
};

// Answers the patcher when its own call stopped it, sets *stop on an end.
t_object *iterateOne(t_object *patcher, IterContext &ctx, long *stop)
{
    // A stop from the patcher's own call is reported by the return value and not through stop. For
    // a nested patcher the loop below looks only at substop, so such an answer skips that
    // subpatcher and the walk goes on.
    if ((ctx.flags & ITERATE_PATCHERS_TOO) && ctx.fn(ctx.data, patcher))
        return patcher;
    static symbol *boxS = sym<"box">();
    for (t_object *box : boxesOf(patcher)) {
        t_object *o = objectOf(box);
        t_object *item = box;
        // Picks what the callback sees. ITERATE_BOXES gives the box itself and makes
        // ITERATE_OBJECTS_ONLY irrelevant; otherwise it is the box's object. A box without an
        // object stands in for it, or is left out under ITERATE_OBJECTS_ONLY.
        if (!(ctx.flags & ITERATE_BOXES)) {
            if (o)
                item = o;
            else if (ctx.flags & ITERATE_OBJECTS_ONLY)
                continue;
        }
        if (ctx.fn(ctx.data, item)) {
            *stop = 1;
            return nullptr;
        }
        if ((ctx.flags & ITERATE_SUBPATCHERS) && o) {
            long index = 0;
            while (auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, ctx.data))) {
                t_jpatcher *sx = asPatcher(sub);
                // The test covers the whole branch: a subpatcher of another namespace is not
                // entered, so nothing nested in it is reached.
                if ((ctx.flags & ITERATE_BOX_NAMESPACE_ONLY) && (!sx || sx->classnamespace != boxS))
                    continue;
                long substop = 0;
                iterateOne(sub, ctx, &substop);
                if (substop) {
                    *stop = 1;
                    return nullptr;
                }
            }
        }
    }
    return nullptr;
}

void lowerInPlace(std::string &s)
{
    // Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined
    // for negative values other than EOF, which a plain char above 127 can be.
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
}

// Strings are held to 2,047 characters, as the find bar's buffers are.
std::string clip(const char *s)
{
    std::string out = s ? s : "";
    if (out.size() > 2047)
        out.resize(2047);
    return out;
}

// Shared by jpatcher_find and findIter. Hits directly in the searched patcher are kept as box ids;
// hits deeper down are only counted, one entry per patcher that holds them. text is already
// clipped, and lowered unless FIND_MATCHCASE is set.
struct FindState {
    t_object *patcher;
    std::string text;
    long flags;
    std::vector<symbol *> boxids;
    std::vector<std::pair<t_object *, long>> patchers;
};

// The candidate gets the same clipping and lowering as st.text, or the two could not be compared.
// FIND_WHOLE asks for equality with the whole string, not for a whole word within it: "met" is
// found in "Metro" without flags, but not with FIND_WHOLE.
bool findMatches(FindState &st, const char *candidate)
{
    std::string s = clip(candidate);
    if (!(st.flags & FIND_MATCHCASE))
        lowerInPlace(s);
    return (st.flags & FIND_WHOLE) ? s == st.text : s.find(st.text) != std::string::npos;
}

// Tries class, text and scripting name in that order and stops at the first hit, so a box that
// matches in several ways counts once. It returns 0 throughout, as any other answer would end the
// iteration early.
long findIter(void *data, t_object *item)
{
    auto &st = *static_cast<FindState *>(data);
    t_jbox *b = asBox(item);
    if (!b)
        return 0;
    bool hit = false;
    if (st.flags & FIND_CLASS)
        hit = findMatches(st, b->object ? object_classname(b->object)->name : "");
    if (!hit && (st.flags & FIND_TEXT) && b->textfield) {
        const char *text = static_cast<const char *>(object_method(b->textfield, sym<"getptr">()));
        hit = text && findMatches(st, text);
    }
    if (!hit && (st.flags & FIND_VARNAME) && b->varname && b->varname != sym<"">())
        hit = findMatches(st, b->varname->name);
    if (!hit)
        return 0;
    if (b->patcher == st.patcher) {
        st.boxids.push_back(b->id);
    } else {
        // A linear search keeps the patchers in the order in which they were first met.
        auto it = std::find_if(st.patchers.begin(), st.patchers.end(),
                               [&](const auto &e) { return e.first == b->patcher; });
        if (it != st.patchers.end())
            ++it->second;
        else
            st.patchers.emplace_back(b->patcher, 1);
    }
    return 0;
}

// Visits the patcher and everything below it, parents first, including subpatchers that come from
// files. A step that returns non-zero ends the walk, which is why the edit lock steps below return
// 0.
long allPatchers(t_object *patcher, long (*step)(t_object *, void *), void *arg)
{
    long result = 0;
    jpatcher_traverse_flags(patcher, step, arg, &result, 0);
    return result;
}

long enableIter(void *value, t_object *object)
{
    object_method(object, sym<"enable">(), value);
    return 0;
}

// Asks for the method first, so objects that do not answer to notifypreview are left alone.
long notifyPreviewIter(void *name, t_object *object)
{
    if (my_object_getmethod(object, sym<"notifypreview">()))
        object_method(object, sym<"notifypreview">(), name);
    return 0;
}

// Returns name itself when it is free, else the first free numbered form, counting from 1: with
// "osc" and "osc[1]" taken the answer is "osc[2]". The name is not reserved, so the caller has to
// assign it before asking for another. A null name gives null.
symbol *uniqueName(symbol *name, bool (*taken)(t_object *, symbol *), t_object *patcher)
{
    if (!name)
        return nullptr;
    if (!taken(patcher, name))
        return name;
    char buf[512];
    for (int i = 1;; ++i) {
        snprintf(buf, sizeof buf, "%s[%d]", name->name, i);
        symbol *candidate = gensym(buf);
        if (!taken(patcher, candidate))
            return candidate;
    }
}

// The deferred reload of a patcher whose file moved.
void filechangedTask(t_object *patcher, symbol *, short, t_atom *) { jpatcher_filechanged(patcher); }

} // namespace

extern "C" {

// Calls fn for the patcher and, through walkBoxes, for each subpatcher below it. If the first call
// stops the walk, *result holds fn's own value; a stop further down is reported as 1.
void jpatcher_traverse_flags(t_object *patcher, t_jpatcher_travfn fn, void *data, long *result, long flags)
{
    long dummy = 0;
    // Binding to a local when result is null lets the code below write r without testing it each
    // time.
    long &r = result ? *result : dummy;
    if (!patcher || !fn)
        return;
    if (!(flags & TRAVERSE_AFTER)) {
        r = fn(patcher, data);
        if (r)
            return;
    }
    TravContext ctx{fn, data, flags, nullptr};
    r = walkBoxes(patcher, ctx);
    // Under TRAVERSE_AFTER the starting patcher comes last, and only if no subpatcher ended the
    // walk.
    if ((flags & TRAVERSE_AFTER) && !r)
        fn(patcher, data);
}

void jpatcher_traverse(t_object *patcher, t_jpatcher_travfn fn, void *data, long *result)
{
    jpatcher_traverse_flags(patcher, fn, data, result, 0);
}

// Calls fn at most once per patcher for as long as the caller keeps the table, so several starting
// points can share one. The return value is 0 in each case; a stop shows only in *result, which is
// left untouched when the starting patcher was already in the table.
long jpatcher_traverseunique(t_object *patcher, t_jpatcher_travfn fn, void *data, t_hashtab *table, long *result)
{
    long dummy = 0;
    long &r = result ? *result : dummy;
    if (!patcher || !fn || !table)
        return 0;
    t_object *seen = nullptr;
    if (hashtab_lookup(table, reinterpret_cast<symbol *>(patcher), &seen) == KERNEL_ERR_NONE)
        return 0;
    r = fn(patcher, data);
    hashtab_storeflags(table, reinterpret_cast<symbol *>(patcher), patcher, OBJ_FLAG_REF);
    if (r)
        return 0;
    TravContext ctx{fn, data, 0, table};
    r = walkBoxes(patcher, ctx);
    return 0;
}

// Walks only what lies below the patcher; fn is not called for the patcher itself. It returns 1 if
// fn ended the walk, and a null table means no check for repeats.
long jpatcher_subtraverse(t_object *patcher, t_jpatcher_travfn fn, void *data, long flags, t_hashtab *table)
{
    if (!patcher || !fn)
        return 0;
    TravContext ctx{fn, data, flags, table};
    return walkBoxes(patcher, ctx);
}

void jpatcher_traverseclear(t_object *patcher)
{
    allPatchers(patcher, [](t_object *p, void *) { return jpatcher_clearvisited(p); }, nullptr);
}

// Returns the patcher if its own call, made only with ITERATE_PATCHERS_TOO, stopped the walk;
// *stopped is not written then. In the other cases null comes back and *stopped tells whether an
// item ended the walk.
t_object *jpatcher_iterate(t_object *patcher, t_jpatcher_iterfn fn, void *data, long flags, long *stopped)
{
    if (!patcher || !fn)
        return nullptr;
    IterContext ctx{fn, data, flags};
    long stop = 0;
    if (t_object *self = iterateOne(patcher, ctx, &stop))
        return self;
    if (stopped)
        *stopped = stop;
    return nullptr;
}

// Returns hits in two arrays from sysmem_newptr that pass to the caller: box ids for the patcher
// itself, and pairs of patcher id and hit count for those below. No hits is a success, with zero
// counts and null arrays; -1 means a missing argument or a failure.
long jpatcher_find(t_object *patcher, const char *text, long flags, long *boxcount, t_atom **boxids,
                   long *patchercount, t_atom **patchercounts)
{
    if (!patcher || !text || !boxcount || !boxids || !patchercount || !patchercounts)
        return -1;
    *boxcount = *patchercount = 0;
    *boxids = *patchercounts = nullptr;
    // The callers are on the far side of a C interface, so an exception from the strings and
    // vectors is turned into -1 here.
    try {
        FindState st{patcher, clip(text), flags, {}, {}};
        if (!(flags & FIND_MATCHCASE))
            lowerInPlace(st.text);
        // std::string::find reports an empty text as present in any string, so without this exit
        // every box would match.
        if (st.text.empty())
            return 0;
        // findIter needs boxes, not their objects, for the id, text field and scripting name;
        // ITERATE_BOXES sees to that.
        jpatcher_iterate(patcher, findIter, &st, ITERATE_SUBPATCHERS | ITERATE_OBJECTS_ONLY | ITERATE_BOXES, nullptr);
        if (!st.boxids.empty()) {
            auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(long(st.boxids.size() * sizeof(t_atom))));
            if (!a)
                return -1;
            for (size_t i = 0; i < st.boxids.size(); ++i)
                atom_setsym(a + i, st.boxids[i]);
            *boxids = a;
            *boxcount = long(st.boxids.size());
        }
        if (!st.patchers.empty()) {
            // Two atoms per patcher, while *patchercount counts the patchers: hits of 3 and 1 in
            // two patchers give four atoms and a count of 2.
            auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(long(2 * st.patchers.size() * sizeof(t_atom))));
            if (!a)
                return -1;
            for (size_t i = 0; i < st.patchers.size(); ++i) {
                t_jpatcher *px = asPatcher(st.patchers[i].first);
                atom_setsym(a + 2 * i, px && px->patcherid ? px->patcherid : sym<"">());
                atom_setlong(a + 2 * i + 1, st.patchers[i].second);
            }
            *patchercounts = a;
            *patchercount = long(st.patchers.size());
        }
    } catch (...) {
        return -1;
    }
    return 0;
}

// Collects up to maxcount boxes whose top centre lies closest to the bottom centre of the given
// box. Bit 1 of flags admits boxes without inlets, and excluded is a list of class names that ends
// at a null or empty symbol. The result is not sorted by distance.
long jpatcher_getneighbors(t_object *patcher, t_object *box, long flags, long maxcount, symbol **excluded,
                           long *count, t_atom **boxes)
{
    if (count)
        *count = 0;
    if (boxes)
        *boxes = nullptr;
    t_jbox *ref = asBox(box);
    if (!patcher || !ref || !count || !boxes || maxcount <= 0)
        return -1;
    double rx = ref->patching_rect.x + ref->patching_rect.width / 2;
    double ry = ref->patching_rect.y + ref->patching_rect.height;
    std::vector<std::pair<t_object *, double>> held;
    for (t_object *cand : boxesOf(patcher)) {
        t_jbox *c = asBox(cand);
        if (!c || cand == box)
            continue;
        if (!(flags & 1) && jbox_numinlets(cand) <= 0)
            continue;
        if (excluded && c->object) {
            symbol *cls = object_classname(c->object);
            bool skip = false;
            for (symbol **e = excluded; *e && *e != sym<"">(); ++e)
                skip = skip || *e == cls;
            if (skip)
                continue;
        }
        // Horizontal and vertical offsets are added, with no diagonal. A box at x 100, y 50, 60
        // wide and 22 high measures from (130, 72); a candidate at x 120, y 100 and 40 wide has
        // its top centre at (140, 100), so the distance is 28 + 10 = 38.
        double dist = std::abs(c->patching_rect.y - ry) + std::abs(c->patching_rect.x + c->patching_rect.width / 2 - rx);
        if (long(held.size()) < maxcount) {
            held.emplace_back(cand, dist);
            continue;
        }
        // With the list full, the candidate replaces the farthest held box that is farther than
        // itself. With 50 and 80 held, a 60 takes the place of the 80 and a 90 is dropped; at
        // equal distance the held box stays.
        long far = -1;
        for (size_t i = 0; i < held.size(); ++i)
            if (held[i].second > dist && (far < 0 || held[i].second > held[size_t(far)].second))
                far = long(i);
        if (far >= 0)
            held[size_t(far)] = {cand, dist};
    }
    if (held.empty())
        return 0;
    auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(long(held.size() * sizeof(t_atom))));
    if (!a)
        return -1;
    for (size_t i = 0; i < held.size(); ++i)
        atom_setobj(a + i, held[i].first);
    *boxes = a;
    *count = long(held.size());
    return 0;
}

void jpatcher_notifypreview(t_object *patcher, symbol *name)
{
    jpatcher_iterate(patcher, notifyPreviewIter, name, ITERATE_SUBPATCHERS | ITERATE_OBJECTS_ONLY, nullptr);
}

// The first argument is the value sent with enable, 0 if absent; a non-zero second one extends it
// to the objects in subpatchers.
void jpatcher_setrock(t_object *patcher, symbol *, long argc, t_atom *argv)
{
    t_atom_long value = argc > 0 && argv ? atom_getlong(argv) : 0;
    t_atom_long deep = argc > 1 && argv ? atom_getlong(argv + 1) : 0;
    // The number itself travels in the data pointer and is not an address, so enableIter must pass
    // it on without dereferencing it.
    jpatcher_iterate(patcher, enableIter, reinterpret_cast<void *>(value),
                     deep ? ITERATE_SUBPATCHERS | ITERATE_OBJECTS_ONLY : ITERATE_OBJECTS_ONLY, nullptr);
}

// Edit locks.

long jpatcher_setabstraction_fun(t_object *patcher, void *flag)
{
    if (t_jpatcher *x = asPatcher(patcher))
        x->isabstraction = flag ? 1 : 0;
    return 0;
}

long jpatcher_noedit_fun(t_object *patcher, void *)
{
    if (t_jpatcher *x = asPatcher(patcher))
        x->noedit = 1;
    return 0;
}

long jpatcher_allowedit_fun(t_object *patcher, void *)
{
    if (t_jpatcher *x = asPatcher(patcher))
        x->noedit = 0;
    return 0;
}

long jpatcher_allowmod_fun(t_object *patcher, void *)
{
    // Patchers with a path id keep their setting, yet the walk still goes through them, so a
    // subpatcher without a file inside one is reached.
    if (t_jpatcher *x = asPatcher(patcher); x && x->pathid == 0)
        x->modificationallowed = 1;
    return 0;
}

void jpatcher_noedit(t_object *patcher) { allPatchers(patcher, jpatcher_noedit_fun, nullptr); }

// Only sets locks: a zero flag leaves them as they are, and jpatcher_allowedit is what clears
// them.
void jpatcher_setnoedit(t_object *patcher, long flag)
{
    if (flag)
        jpatcher_noedit(patcher);
}

// Any word but the expected one is ignored without a message, and the locks stay.
void jpatcher_allowedit(t_object *patcher, symbol *word)
{
    if (word == sym<"vorkit">())
        allPatchers(patcher, jpatcher_allowedit_fun, nullptr);
}

void jpatcher_setabstraction(t_object *patcher, long flag)
{
    // The flag is carried as a null or non-null pointer, the only thing
    // jpatcher_setabstraction_fun tests.
    allPatchers(patcher, jpatcher_setabstraction_fun, reinterpret_cast<void *>(flag ? 1L : 0L));
}

void jpatcher_applyedit(t_object *patcher)
{
    // The starting patcher always, its subpatchers only without a file.
    if (t_jpatcher *x = asPatcher(patcher))
        x->modificationallowed = 1;
    allPatchers(patcher, jpatcher_allowmod_fun, nullptr);
}

// Naming.

symbol *jpatcher_uniqueboxname(t_object *patcher, symbol *name)
{
    return uniqueName(name, [](t_object *p, symbol *s) { return jpatcher_getnamedbox(p, s) != nullptr; }, patcher);
}

// A name this patcher already holds does not count as taken, so asking again returns it unchanged.
// Without a name table nothing is taken.
symbol *jpatcher_uniqueglobalpatchername(t_object *patcher, symbol *name)
{
    return uniqueName(
        name,
        [](t_object *p, symbol *s) {
            auto *names = static_cast<t_hashtab *>(object_findregistered(sym<"nobox">(), sym<"__pattr_marker_tab">()));
            t_object *holder = nullptr;
            if (!names || hashtab_lookup(names, s, &holder) != KERNEL_ERR_NONE)
                return false;
            return holder != p;
        },
        patcher);
}

// A log already under way is kept, so calls do not nest: the first jpatcher_endlognamechanges
// frees it whatever the number of begins.
long jpatcher_beginlognamechanges(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (x && !x->namechanges)
        x->namechanges = dictionary_new();
    return 0;
}

void jpatcher_endlognamechanges(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (x && x->namechanges) {
        object_free(x->namechanges);
        x->namechanges = nullptr;
    }
}

// Splits a name path into symbols and returns their number; the array ends with a null entry and
// is released with jpatcher_namepath_symarray_free. "a::b" gives a and b, while "::a::b" gives
// global, a and b, so 3. An empty path succeeds with 0 and an array holding just the null.
long jpatcher_namepath_symarray_new(const char *path, symbol ***array)
{
    if (!array)
        return -1;
    *array = nullptr;
    if (!path)
        return -1;
    constexpr size_t kMaxElements = 255, kMaxChars = 511;
    const char sep = ':'; // first character of the "::" separator
    std::vector<symbol *> elements;
    const char *p = path;
    if (*p == sep)
        elements.push_back(sym<"global">());
    while (*p) {
        // A run of colons of any length is one separator, so empty elements do not arise, and a
        // trailing "::" adds nothing because p then equals start.
        while (*p == sep)
            ++p;
        const char *start = p;
        while (*p && *p != sep)
            ++p;
        // Elements beyond 255, a leading global included, are dropped and longer ones are cut to
        // 511 characters; neither counts as an error.
        if (p > start && elements.size() < kMaxElements)
            elements.push_back(gensym(std::string(start, std::min(size_t(p - start), kMaxChars)).c_str()));
    }
    auto **out = reinterpret_cast<symbol **>(sysmem_newptr(long((elements.size() + 1) * sizeof(symbol *))));
    if (!out)
        return -1;
    std::copy(elements.begin(), elements.end(), out);
    out[elements.size()] = nullptr;
    *array = out;
    return long(elements.size());
}

void jpatcher_namepath_symarray_free(symbol **array)
{
    if (array)
        sysmem_freeptr(array);
}

// Answers 1 when a sorts before b or equals it, else 0, so it is not a three-way comparison as
// strcmp is. A shorter string goes before a longer one that starts with it: "ab" and "abc" give 1,
// the reverse 0.
long jpatcher_string_cmpfn(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    size_t la = std::strlen(a), lb = std::strlen(b);
    // The casts to signed char fix the order whatever the platform's plain char is: bytes above
    // 127 are negative and sort before ASCII.
    for (size_t i = 0; i < std::min(la, lb); ++i)
        if (a[i] != b[i])
            return static_cast<signed char>(a[i]) < static_cast<signed char>(b[i]) ? 1 : 0;
    return la <= lb ? 1 : 0;
}

void jpatcher_extension(t_object *, char *buffer, long size)
{
    if (!buffer || size <= 0)
        return;
    const char *ext = ".kivpat";
    // The extension is written whole or not at all. Its 7 characters and the terminator need a
    // size of at least 8; below that the buffer becomes an empty string.
    if (long(std::strlen(ext)) < size)
        std::strcpy(buffer, ext);
    else
        buffer[0] = '\0';
}

// Paths and descriptions.

symbol *jpatcher_getpathname(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || x->pathid >= 0)
        return sym<"">();
    char buf[2048] = "";
    if (path_topathname(short(x->pathid), "", buf) != 0)
        return sym<"">();
    return gensym(buf);
}

// Only a negative path id is turned into a full path. With any other id the bare file name is
// returned.
symbol *jpatcher_getfilepath(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return sym<"">();
    bool hasFile = x->filename && x->filename != sym<"">();
    if (x->pathid < 0) {
        char buf[2048] = "";
        if (path_topathname(short(x->pathid), hasFile ? x->filename->name : "", buf) != 0)
            return sym<"">();
        return gensym(buf);
    }
    return hasFile ? x->filename : sym<"">();
}

symbol *jpatcher_getrealfilepath(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return sym<"">();
    // Falls back from the file name to the original file name and then to the title, so a patcher
    // without a file can still be named.
    symbol *file = x->filename && x->filename != sym<"">() ? x->filename
                   : x->originalfilename                     ? x->originalfilename
                                                             : x->title;
    std::string out = std::string(jpatcher_getpathname(patcher)->name) + "/" + (file ? file->name : "");
    return gensym(out.c_str());
}

// Describes the patcher by the box that holds it; with no such box the buffer receives an empty
// string. The text is cut to 511 characters and then to what fits in size, and it is always
// terminated.
void jpatcher_getdescription(t_object *patcher, char *buffer, long size)
{
    if (!buffer || size <= 0)
        return;
    std::string text;
    t_jpatcher *x = asPatcher(patcher);
    t_jbox *holder = x ? asBox(x->box) : nullptr;
    if (holder) {
        symbol *cls = object_classname(holder);
        bool hasFile = x->filename && x->filename != sym<"">();
        if (cls == sym<"newobj">()) {
            if (hasFile) {
                text = std::string("abstraction ") + x->filename->name;
            } else {
                text = "subpatcher ";
                if (char *t = kiv::box::boxtextToText(holder)) {
                    // Everything after the first blank is taken as the name, so a box reading "p
                    // voices" gives "subpatcher voices".
                    const char *blank = std::strchr(t, ' ');
                    if (blank)
                        text += blank + 1;
                    sysmem_freeptr(t);
                }
            }
        } else {
            text = std::string(cls->name) + " " + (x->filename ? x->filename->name : "");
        }
    }
    if (text.size() > 511)
        text.resize(511);
    std::snprintf(buffer, size_t(size), "%s", text.c_str());
}

// After an abstraction's file was reloaded: boxes holding a subpatcher from
// that file, not opened for editing, rebuild through "pupdate".
long jpatcher_classupdate(t_object *patcher, symbol *filename)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || x->collective || !filename)
        return 0;
    symbol *pupdate = sym<"pupdate">();
    for (t_object *box : boxesOf(patcher)) {
        t_object *o = objectOf(box);
        if (!o)
            continue;
        long index = 0;
        while (auto *sub = static_cast<t_object *>(object_subpatcher(o, &index, nullptr))) {
            t_jpatcher *sx = asPatcher(sub);
            // File names are compared as symbols, by address. Only boxes directly in this patcher
            // are looked at, so deeper ones need a call for their own patcher.
            if (sx && (sx->filename == filename || sx->originalfilename == filename) && !sx->modificationallowed &&
                my_object_getmethod(o, pupdate))
                object_method(o, pupdate, box, sub);
            // The update may have replaced the box's object.
            if (objectOf(box) != o)
                break;
        }
    }
    return 0;
}

// Looks up the patcher's file again by name. It returns 1 only when the file turned up under
// another path id and a reload is queued; no file name, a failed search or an unmoved file all
// give 0.
long jpatcher_resolvepath(t_object *patcher, short oldpath)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !x->filename || !x->filename->name[0])
        return 0;
    // The search gets a writable copy, as the characters of a symbol are shared by all its users.
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s", x->filename->name);
    short found = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &found, &type, nullptr, 0) != 0)
        return 0;
    // Named after the file where it is now, so its watcher follows it.
    jpatcher_filename(patcher, name, found);
    if (found == oldpath)
        return 0;
    // The file moved: the patcher is rebuilt from it once this walk is over.
    defer_low(patcher, kiv::objsys::as_method(filechangedTask), nullptr, 0, nullptr);
    return 1;
}

long jpatcher_updateobjectpaths(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return 0;
    // With a reload queued the boxes are about to be replaced, so updating their paths is left out
    // and 1 tells the caller to go no deeper.
    if (jpatcher_resolvepath(patcher, short(x->pathid)))
        return 1;
    jpatcher_iterate(patcher, jpatcher_objbox_updatepath_iterfun, nullptr, ITERATE_BOXES, nullptr);
    return 0;
}

// Handles the patcher first and its subpatchers only if it is not to be reloaded. A non-zero
// answer from a subpatcher merely prunes its own branch, so the later walk itself returns 0.
long jpatcher_updatepathids(t_object *patcher)
{
    if (!asPatcher(patcher))
        return 0;
    if (long stop = jpatcher_updateobjectpaths(patcher))
        return stop;
    // A subpatcher that is to be reloaded takes its own subpatchers with it.
    return jpatcher_subtraverse(
        patcher, [](t_object *sub, void *) -> long { return jpatcher_updateobjectpaths(sub); }, nullptr,
        TRAVERSE_PRUNE, nullptr);
}

// Sends pupdate with the patcher's own folder as default path, so that files are looked for from
// there. Default path and recursive setting are read beforehand and put back afterwards. They and
// the event context flag are locals, so nothing is read from the patcher after the call, which may
// have replaced it.
void jpatcher_pupdate(t_object *patcher, t_object *object, t_object *arg)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x || !object)
        return;
    short saved = path_getdefault();
    short savedRecursive = path_getdefaultrecursive();
    path_setdefault(short(x->pathid), 0);
    t_object *top = jpatcher_gettoppatcher(patcher);
    bool ctx = eventcontext_begin(0, 0, nullptr, top) != nullptr;
    object_method(object, sym<"pupdate">(), object, arg);
    // Ended only if the begin call succeeded, so that begin and end stay paired.
    if (ctx)
        eventcontext_end();
    path_setdefault(saved, savedRecursive);
}

void jpatcher_filechanged(t_object *patcher)
{
    t_jpatcher *x = asPatcher(patcher);
    if (!x)
        return;
    // The holding box is preferred to the associated object; with neither there is nothing that
    // could rebuild the patcher, and the call does nothing.
    t_object *object = x->box ? x->box : x->assocobject;
    if (!object)
        return;
    // The update replaces this patcher: its top-level patcher is found first.
    t_object *top = jpatcher_gettoppatcher(patcher);
    jpatcher_pupdate(patcher, object, patcher);
    if (t_jpatcher *t = asPatcher(top)) {
        if (t->dependencylistobject) {
            t_object *list = t->dependencylistobject;
            // The field is cleared before the list is freed, so code run by the free cannot reach
            // the dying list through the top patcher.
            t->dependencylistobject = nullptr;
            object_free(list);
        }
        object_notify(top, sym<"pupdate">(), nullptr);
    }
}

// Searches the objects in the patcher and below it and returns the first patcher with that file
// name, or null. The starting patcher is not tested, as ITERATE_PATCHERS_TOO is not given.
t_object *jpatcher_findnamedsubpatcher(t_object *patcher, symbol *filename)
{
    struct Search {
        symbol *filename;
        t_object *found;
    } search{filename, nullptr};
    // The lambda reorders the arguments for jpatcher_findnamedsubpatcher_iterfun, whose answer of
    // 1 ends the iteration at the first match.
    jpatcher_iterate(
        patcher,
        [](void *data, t_object *o) -> long {
            auto &s = *static_cast<Search *>(data);
            return jpatcher_findnamedsubpatcher_iterfun(o, s.filename, &s.found);
        },
        &search, ITERATE_SUBPATCHERS | ITERATE_OBJECTS_ONLY, nullptr);
    return search.found;
}

long jpatcher_findnamedsubpatcher_iterfun(t_object *object, symbol *filename, t_object **found)
{
    // The iteration hands over objects of any class, so the class name is checked before the
    // object is used as a patcher.
    t_jpatcher *x = object && object_classname(object) == sym<"jpatcher">() ? asPatcher(object) : nullptr;
    if (!x || x->filename != filename)
        return 0;
    if (found)
        *found = object;
    return 1;
}

long jpatcher_setenable_iterfun(void *value, t_object *object) { return enableIter(value, object); }
long jpatcher_notifypreview_fun(void *name, t_object *object) { return notifyPreviewIter(name, object); }

} // extern "C"
