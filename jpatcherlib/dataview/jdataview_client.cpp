// What a data view asks its client and tells it: cell contents, edits,
// events, clue texts, custom painting, text export of rows, sorting and
// type-ahead. Outputs are preset before a message goes out, so a client that
// writes nothing leaves the preset; nothing is sent to a client that has no
// method of that name.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "jpatcherlib/dataview/dataview_private.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/fontpanel.h"
#include "kiv/jclue.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::dataview::asColumn;
using kiv::dataview::asDataView;
using kiv::dataview::NavEntry;
using kiv::objsys::as_method;

namespace {

// The row predicates get two rows and nothing else, so the column, direction, client and view
// travel through this one record. jdataview_sort fills it before sorting, and it keeps its
// contents afterwards until the next sort overwrites it.
t_sortrec s_sortrec{};

t_jdataview *dvOf(t_object *x) { return x ? asDataView(x) : nullptr; }

// Widens a long to pointer size so that it can go through object_method among pointer arguments;
// the cast through t_ptr_int matters where long is narrower than a pointer.
void *P(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

method methodOf(t_object *o, symbol *msg)
{
    if (!o || !msg)
        return nullptr;
    // The lookup can yield method_false as well as null for a name the object does not answer.
    // Both become null here, so callers need one test before they send or call.
    method m = object_getmethod(o, msg);
    return m == as_method(method_false) ? nullptr : m;
}

bool answers(t_object *o, symbol *msg) { return methodOf(o, msg) != nullptr; }

// The common condition of the cell queries.
t_object *clientFor(t_object *dv, symbol *colname, t_rowref rr)
{
    // Returns null when the view, its client, the column name or the row is missing, so a caller
    // that gets a client back needs no further check of those four.
    t_jdataview *x = dvOf(dv);
    return x && x->client && colname && rr ? x->client : nullptr;
}

t_jcolumn *columnOf(t_object *dv, symbol *colname)
{
    t_object *c = jdataview_getnamedcolumn(dv, colname);
    return c ? asColumn(c) : nullptr;
}

void terminate(char *text, long size)
{
    // Overwrites the last byte of the buffer whatever the client wrote: with size 512 at most 511
    // characters remain. A shorter text keeps its own terminator and is unaffected.
    if (text && size > 0)
        text[size - 1] = 0;
}

// A cell's whole text, however long.
std::string cellText(t_object *dv, symbol *colname, t_rowref rr)
{
    long length = 0;
    // 512 bytes serve the usual cell. The buffer grows up front when the client reports a length
    // of 512 or more, and a client that cannot report a length is handled by the doubling below.
    std::vector<char> buf(512);
    if (jdataview_getcelltextlength(dv, colname, rr, &length) == 0 && length >= long(buf.size()))
        buf.resize(size_t(length) + 1);
    for (;;) {
        // The result is not checked because a refused query still leaves an empty string in the
        // buffer, which ends the loop with an empty text. A reported length of 600 gives a buffer
        // of 601; a text of exactly 600 fills it, so it is fetched once more with 1202 bytes.
        // Growth stops once the buffer has reached 2^26 bytes, and the text is then returned as it
        // is, possibly cut.
        jdataview_getcelltext(dv, colname, rr, buf.data(), long(buf.size()));
        const size_t n = strnlen(buf.data(), buf.size());
        // A text filling the buffer may have been cut: ask again with more room.
        if (n + 1 < buf.size() || buf.size() >= (size_t(1) << 26))
            return std::string(buf.data(), n);
        buf.assign(buf.size() * 2, 0);
    }
}

int caseBlindCompare(const char *a, const char *b)
{
    // Stops at the first difference or when both strings end together. "ab" against "ABC" agrees
    // twice, then gives 0 - 67, so the shorter string sorts first. The casts to unsigned char are
    // required: toupper is undefined for negative values other than EOF.
    for (;; ++a, ++b) {
        const int ca = std::toupper(static_cast<unsigned char>(*a));
        const int cb = std::toupper(static_cast<unsigned char>(*b));
        if (ca != cb || !ca)
            return ca - cb;
    }
}

// A sort predicate for indexmap_sort: nonzero means that a may stand before b in the direction
// held in s_sortrec. Cells are compared by at most their first 511 characters, and a cell the
// client gives no text for compares as empty.
long textualPredicate(void *a, void *b)
{
    char ta[512], tb[512];
    t_object *dv = s_sortrec.dv;
    symbol *name = s_sortrec.column ? s_sortrec.column->name : nullptr;
    jdataview_getcelltext(dv, name, a, ta, sizeof ta);
    jdataview_getcelltext(dv, name, b, tb, sizeof tb);
    const int cmp = caseBlindCompare(ta, tb);
    return s_sortrec.fwd ? cmp <= 0 : cmp >= 0;
}

double numericValue(void *row)
{
    t_atom a;
    atom_setlong(&a, 0);
    // Goes in as the capacity, one atom, and comes back as the number of atoms filled. The atom is
    // preset to 0, so a client that has the method but writes nothing yields 0, the same as a
    // failed query or an empty answer.
    long count = 1;
    symbol *name = s_sortrec.column ? s_sortrec.column->name : nullptr;
    if (jdataview_getcellvalue(s_sortrec.dv, name, row, &count, &a) != 0 || count < 1)
        return 0;
    return atom_getfloat(&a);
}

long numericPredicate(void *a, void *b)
{
    // Both values are fetched from the client again for each comparison, so the client's
    // "getcellvalue" has to answer consistently while a sort is running.
    const double va = numericValue(a), vb = numericValue(b);
    return s_sortrec.fwd ? vb > va : !(vb > va);
}

// Changes the ASCII letters a to z and leaves other bytes alone, independent of the locale. Cached
// texts and the typed string both pass through it, which lets navSearch compare plain bytes.
void upcase(char *s)
{
    for (; *s; ++s)
        if (*s >= 'a' && *s <= 'z')
            *s = char(*s - 'a' + 'A');
}

// Builds the sorted list that type-ahead searches. It needs a non-null searchcolumn and an unset
// navcache, since the pointer is overwritten at the end; the view owns the vector until
// jdataview_keynavigate deletes it.
void buildNavCache(t_jdataview *x)
{
    auto *cache = new std::vector<NavEntry>();
    symbol *name = x->searchcolumn->name;
    for (t_jdv_section *s : *x->sections) {
        // Rows in closed sections are left out, so type-ahead does not land on a row that is
        // folded away.
        if (!s->open)
            continue;
        const long n = indexmap_getsize(s->rows);
        for (long i = 0; i < n; ++i) {
            t_rowref rr = indexmap_datafromindex(s->rows, i);
            char text[512];
            jdataview_getcelltext(&x->ob, name, rr, text, sizeof text);
            NavEntry e{};
            // The entry was zeroed and at most one byte less than its size is copied, so the
            // shortened text stays terminated.
            std::memcpy(e.text, text, strnlen(text, sizeof e.text - 1));
            upcase(e.text);
            e.row = rr;
            cache->push_back(e);
        }
    }
    // navSearch relies on this order to stop early. The sort is stable, so rows with equal text
    // stay in the order of their sections and rows, and the first of them is the one found.
    std::stable_sort(cache->begin(), cache->end(),
                     [](const NavEntry &a, const NavEntry &b) { return caseBlindCompare(a.text, b.text) < 0; });
    x->navcache = cache;
}

// Finds the row whose text shares the longest prefix with the typed string, the earliest one on a
// tie. With APPLE, BANANA, BERRY and "be", BANANA matches one character and becomes best, then
// BERRY matches two and replaces it. The entries must be sorted and in upper case. Null comes back
// for an empty cache, or when none of the fallbacks applies.
t_rowref navSearch(const std::vector<NavEntry> &cache, const char *typed)
{
    if (cache.empty())
        return nullptr;
    char search[64] = {};
    // Copies at most 63 characters into the zeroed 64, so the last byte stays 0 and a longer typed
    // string is searched by its first 63.
    std::strncpy(search, typed, 63);
    upcase(search);
    const long len = long(std::strlen(search));
    const auto sc = [](char c) { return static_cast<signed char>(c); };
    long best = -1, bestlen = 0;
    signed char prev = 0;
    for (long i = 0; i < long(cache.size()); ++i) {
        const char *text = cache[size_t(i)].text;
        bool stop = false;
        for (long p = 0; p < len; ++p) {
            if (text[p] != search[p]) {
                // In sorted order, an entry that differs earlier than the best prefix length means
                // the matching group has been passed. With "ba", BANANA reaches length 2 and BERRY
                // differs at position 1, so the scan ends there.
                if (p < bestlen && best != -1 && best != i)
                    stop = true;
                break;
            }
            // A strictly longer prefix is needed to replace the best entry, which keeps the first
            // of several equal matches.
            if (p >= bestlen) {
                best = i;
                bestlen = p + 1;
            }
        }
        if (stop)
            break;
        // With no match so far, the typed first character may fall between two neighbours, and the
        // later one is taken. For APPLE, BANANA, DATE and "c", C lies between B and D, so DATE is
        // chosen. The length stays 0, so a real match further on could still replace it.
        if (best == -1 && i != 0 && prev <= sc(search[0]) && sc(search[0]) <= sc(text[0])) {
            best = i;
            bestlen = 0;
        }
        prev = sc(text[0]);
    }
    if (best != -1)
        return cache[size_t(best)].row;
    // Nothing matched and no gap was found, so a character at or before the first entry goes to
    // the first row, and one at or after the last entry goes to the last row.
    if (sc(search[0]) <= sc(cache.front().text[0]))
        return cache.front().row;
    if (sc(search[0]) >= sc(cache.back().text[0]))
        return cache.back().row;
    return nullptr;
}

// Runs later from the queue set up by jdataview_editcell. The column and row are turned into ids
// here and not when queued, so the ids are those in force when the notification goes out.
void editCellDeferred(t_jdataview *x, symbol *, short argc, t_atom *argv)
{
    if (argc < 2)
        return;
    symbol *colname = atom_getsym(argv);
    auto rr = static_cast<t_rowref>(atom_getobj(argv + 1));
    t_celldesc desc{-1, jdataview_colname2id(&x->ob, colname), nullptr, 0};
    // row2id returns the row id and also receives the address of the section field, so the
    // description is complete only after this call. It lives on the stack, so a receiver of the
    // notification must not keep its address.
    desc.row = jdataview_row2id(&x->ob, rr, &desc.section);
    jdataview_notify(x, gensym("editcell"), &desc);
}

void showClue(const char *headline, const char *text, char ismessage, long usertext)
{
    if (ismessage)
        jclue_writemessage(headline, text);
    else
        jclue_writetext(usertext, headline, text);
}

} // namespace

// Gives access to the shared record itself, not a copy. A client's own sort method, which like the
// built-in predicates is handed two rows, can read the column and direction from it during a sort.
t_sortrec *jdataview_getsortrec(void) { return &s_sortrec; }

KIV_BEGIN_C

long jdataview_getcelltext(t_object *dv, symbol *colname, t_rowref rr, char *text, long maxlen)
{
    // The text is emptied before the checks, so callers that ignore the result, such as the sort
    // predicates and the type-ahead cache, still read a valid empty string when the query is
    // refused.
    if (text && maxlen > 0)
        text[0] = 0;
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !text || maxlen <= 0 || !answers(client, gensym("getcelltext")))
        return -1;
    object_method(client, gensym("getcelltext"), colname, rr, text, P(maxlen));
    terminate(text, maxlen);
    return 0;
}

long jdataview_getcelltextlength(t_object *dv, symbol *colname, t_rowref rr, long *length)
{
    if (length)
        *length = 0;
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !length || !answers(client, gensym("getcelltextlength")))
        return -1;
    object_method(client, gensym("getcelltextlength"), colname, rr, length);
    return 0;
}

long jdataview_getcellvalue(t_object *dv, symbol *colname, t_rowref rr, long *count, t_atom *av)
{
    t_object *client = clientFor(dv, colname, rr);
    if (!count)
        return -1;
    // The count holds the capacity of av on entry and is about to be overwritten by the client, so
    // it is saved for the clamp below.
    const long capacity = *count;
    if (!client || !av || !answers(client, gensym("getcellvalue"))) {
        *count = 0;
        return -1;
    }
    // The client's count is then limited to the range from 0 to the capacity: with room for 1
    // atom, a reply of 3 becomes 1 and a reply of -2 becomes 0. Callers can loop up to the count
    // without leaving their array.
    object_method(client, gensym("getcellvalue"), colname, rr, count, av);
    *count = std::clamp(*count, 0L, std::max(capacity, 0L));
    return 0;
}

long jdataview_getcellunits(t_object *dv, symbol *colname, t_rowref rr, char *text, long maxlen)
{
    if (text && maxlen > 0)
        text[0] = 0;
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !text || maxlen <= 0 || !answers(client, gensym("getcellunits")))
        return -1;
    object_method(client, gensym("getcellunits"), colname, rr, text, P(maxlen));
    terminate(text, maxlen);
    return 0;
}

long jdataview_setcellunits(t_object *dv, symbol *colname, t_rowref rr, symbol *unit)
{
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !answers(client, gensym("setcellunits")))
        return -1;
    object_method(client, gensym("setcellunits"), colname, rr, unit);
    return 0;
}

long jdataview_getcellunitsyms(t_object *dv, symbol *colname, t_rowref rr, long *count, t_atom **av)
{
    if (count)
        *count = 0;
    if (av)
        *av = nullptr;
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !count || !av || !answers(client, gensym("getcellunitsyms")))
        return -1;
    object_method(client, gensym("getcellunitsyms"), colname, rr, count, av);
    // A client that sets a count but no array would make callers read through null, so the count
    // is forced back to 0.
    if (!*av)
        *count = 0;
    return 0;
}

long jdataview_getcellmenu(t_object *dv, symbol *colname, t_rowref rr, long *count, t_atom *av, char **enabled,
                           long *ticked)
{
    if (!count)
        return -1;
    // The count carries the capacity of the atoms in, the items out.
    const long capacity = *count;
    if (enabled)
        *enabled = nullptr;
    t_object *client = clientFor(dv, colname, rr);
    // On refusal the count must be cleared, because it still holds the caller's capacity and would
    // otherwise read as that many menu items.
    if (!client || !av || capacity <= 0 || !answers(client, gensym("getcellmenu"))) {
        *count = 0;
        return -1;
    }
    object_method(client, gensym("getcellmenu"), colname, rr, count, av, enabled, ticked);
    *count = std::clamp(*count, 0L, capacity);
    return 0;
}

void jdataview_getcellicon(t_object *dv, symbol *colname, t_rowref rr, t_jsurface **surface)
{
    if (!surface)
        return;
    *surface = nullptr;
    t_object *client = clientFor(dv, colname, rr);
    if (client && answers(client, gensym("getcellicon")))
        object_method(client, gensym("getcellicon"), colname, rr, surface);
}

long jdataview_getcelltooltip(t_object *dv, symbol *colname, t_rowref rr, t_rect *cellrect, char *text, long maxlen)
{
    if (text && maxlen > 0)
        text[0] = 0;
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !text || maxlen <= 0 || !answers(client, gensym("getcelltooltip")))
        return -1;
    object_method(client, gensym("getcelltooltip"), colname, rr, cellrect, text, P(maxlen));
    terminate(text, maxlen);
    return 0;
}

long jdataview_getcelldescription(t_object *dv, symbol *colname, t_rowref rr, char *text, long size)
{
    if (!text || size <= 0)
        return 0;
    text[0] = 0;
    t_object *client = clientFor(dv, colname, rr);
    if (client && answers(client, gensym("getcelldescription"))) {
        // The capacity goes in and out as with "getcellvalue".
        long capacity = size;
        // The client gets the address of a local copy of the size and may change it. The
        // termination that follows uses the original size, so a changed capacity cannot move the
        // final zero outside the buffer.
        object_method(client, gensym("getcelldescription"), colname, rr, text, &capacity);
        terminate(text, size);
    }
    return 0;
}

symbol *jdataview_getcellfilterval(t_object *dv, symbol *colname, t_rowref rr)
{
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !answers(client, gensym("getcellfilterval")))
        return nullptr;
    return static_cast<symbol *>(object_method(client, gensym("getcellfilterval"), colname, rr));
}

long jdataview_getcellfiletypes(t_object *dv, symbol *colname, t_rowref rr, long *count, t_fourcc **types,
                                char *mustfree)
{
    if (count)
        *count = 0;
    if (types)
        *types = nullptr;
    if (mustfree)
        *mustfree = 0;
    t_object *client = clientFor(dv, colname, rr);
    // The client is asked only when the three outputs are all present. The function returns 0
    // either way, so a caller tells an unanswered query by the zero count and null types.
    if (client && count && types && mustfree && answers(client, gensym("getcellfiletypes")))
        object_method(client, gensym("getcellfiletypes"), colname, rr, count, types, mustfree);
    return 0;
}

void jdataview_getcellcolor(t_object *dv, symbol *colname, t_rowref rr, long odd, t_jrgba *c)
{
    t_jdataview *x = dvOf(dv);
    // The colour is not preset here: without an answer c keeps what the caller put in it. The
    // column name and row are passed on unchecked, so the client may receive null for them.
    if (x && x->client && c && answers(x->client, gensym("getcellcolor")))
        object_method(x->client, gensym("getcellcolor"), colname, rr, P(odd), c);
}

long jdataview_colorbycell(t_object *dv)
{
    t_jdataview *x = dvOf(dv);
    return x && answers(x->client, gensym("getcellcolor")) ? 1 : 0;
}

void jdataview_getrowcolor(t_object *dv, t_rowref rr, long odd, t_jrgba *c)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !c)
        return;
    *c = odd ? x->rowcolor2 : x->rowcolor1;
    // The view's own alternating colour is already in c, so the client may replace it or leave it
    // alone. A null row, as for blank space, gets the alternating colour without the client being
    // asked.
    if (rr && answers(x->client, gensym("getrowcolor")))
        object_method(x->client, gensym("getrowcolor"), rr, P(odd), c);
}

long jdataview_getcelleditable(t_object *dv, symbol *colname, t_rowref rr)
{
    t_object *client = clientFor(dv, colname, rr);
    // A cell counts as editable unless the client has a method that says otherwise. The method is
    // called through its exact type, so its long result comes back directly and not as a pointer.
    method m = client ? methodOf(client, gensym("getcelleditable")) : nullptr;
    if (!m)
        return 1;
    using Fn = long (*)(t_object *, symbol *, t_rowref);
    return reinterpret_cast<Fn>(m)(client, colname, rr);
}

double jdataview_getcellindent(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    // A column with no indent spacing gives 0 for whatever level, so the client is not asked.
    // Otherwise the result is level times spacing: level 2 with a spacing of 10 gives 20.
    if (!col || col->indentspacing == 0 || !client || !answers(client, gensym("getcellindentlevel")))
        return 0;
    const auto level = reinterpret_cast<t_ptr_int>(object_method(client, gensym("getcellindentlevel"), colname, rr));
    return double(level) * col->indentspacing;
}

void jdataview_getcelltextcolor(t_object *dv, symbol *colname, t_rowref rr, t_jrgba *color)
{
    if (!color)
        return;
    *color = t_jrgba{0, 0, 0, 1};
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    // The message name belongs to the column, so columns of one view can use different client
    // methods. A column with no such message set keeps the preset opaque black.
    if (col && client && answers(client, col->celltextcolormsg))
        object_method(client, col->celltextcolormsg, colname, rr, color);
}

void jdataview_getcelltextstyle(t_object *dv, symbol *colname, t_rowref rr, long *style, long *second)
{
    // The client writes to locals and so gets valid addresses even when the caller passes null for
    // an output it does not want.
    long s = 0, v = 0;
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    if (col && client && answers(client, col->celltextstylemsg))
        object_method(client, col->celltextstylemsg, colname, rr, &s, &v);
    if (style)
        *style = s;
    if (second)
        *second = v;
}

long jdataview_getcellcomponent(t_object *dv, symbol *colname, t_rowref rr, long *options)
{
    long kind = 0, opts = 0;
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    if (col && client && answers(client, col->rowcomponentmsg))
        object_method(client, col->rowcomponentmsg, colname, rr, &kind, &opts);
    if (options)
        *options = opts;
    return kind;
}

t_object *jdataview_getrowobject(t_object *dv, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !answers(x->client, gensym("getrowobject")))
        return nullptr;
    return static_cast<t_object *>(object_method(x->client, gensym("getrowobject"), rr));
}

void jdataview_setcellvalue(t_object *dv, symbol *colname, t_rowref rr, long count, t_atom *av)
{
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    if (col && client && answers(client, col->valuemsg))
        object_method(client, col->valuemsg, colname, rr, P(count), av);
}

void jdataview_begincellchange(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jcolumn *col = columnOf(dv, colname);
    if (!col)
        return;
    // The client is told before the flag is raised, and in jdataview_endcellchange after it is
    // lowered, so inchange covers the span between the two messages. The flag changes even if the
    // client has no method for them.
    t_object *client = clientFor(dv, colname, rr);
    if (client && answers(client, col->beginchangemsg))
        object_method(client, col->beginchangemsg, colname, rr);
    dvOf(dv)->inchange = 1;
}

void jdataview_endcellchange(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jcolumn *col = columnOf(dv, colname);
    if (!col)
        return;
    dvOf(dv)->inchange = 0;
    t_object *client = clientFor(dv, colname, rr);
    if (client && answers(client, col->endchangemsg))
        object_method(client, col->endchangemsg, colname, rr);
}

void jdataview_editcell(t_object *dv, symbol *colname, t_rowref rr)
{
    if (!dvOf(dv))
        return;
    t_atom av[2];
    // A null column name is replaced, so the atom holds a real symbol when the deferred call reads
    // it back.
    atom_setsym(av, colname ? colname : gensym(""));
    atom_setobj(av + 1, rr);
    schedule_defer(dv, as_method(editCellDeferred), 300, gensym("editcell"), 2, av);
}

void jdataview_entermodalstate(t_object *dv, long flag)
{
    t_jdataview *x = dvOf(dv);
    if (x && x->client)
        object_attr_setchar(x->client, gensym("modal"), char(flag != 0));
}

void jdataview_selectedrow(t_object *dv, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (x && rr && answers(x->client, gensym("selectedrow")))
        object_method(x->client, gensym("selectedrow"), rr);
}

long jdataview_selected(t_object *dv, symbol *colname, t_rowref rr)
{
    t_object *client = clientFor(dv, colname, rr);
    if (!client || !answers(client, gensym("selected")))
        return 0;
    return long(reinterpret_cast<t_ptr_int>(object_method(client, gensym("selected"), colname, rr)));
}

void jdataview_doubleclick(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    // Unlike the cell queries this checks just the view and the client's method, so a null column
    // name or row is passed through and the client has to cope with it.
    if (x && answers(x->client, gensym("doubleclick")))
        object_method(x->client, gensym("doubleclick"), colname, rr);
}

void jdataview_contextualclick(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jdataview *x = dvOf(dv);
    if (x && answers(x->client, gensym("contextualclick")))
        object_method(x->client, gensym("contextualclick"), colname, rr);
}

void jdataview_cellenter(t_object *dv, symbol *colname, t_rowref rr)
{
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    if (!col || !client || !answers(client, col->cellcluemsg))
        return;
    const char *headline = nullptr, *text = nullptr;
    char ismessage = 0, usertext = 0;
    object_method(client, col->cellcluemsg, colname, rr, &headline, &text, &ismessage, &usertext);
    // Both strings are needed for a clue; if the client leaves either one null, whatever clue is
    // showing stays as it is.
    if (headline && text)
        showClue(headline, text, ismessage, usertext);
}

void jdataview_cellexit(t_object *, symbol *, t_rowref) { jclue_clear(); }

void jdataview_columnheadermouse(t_object *dv, t_object *col, long event)
{
    t_jdataview *x = dvOf(dv);
    // Event 2 takes the clue down, as does a missing view or column; other events put one up.
    if (!x || !col || event == 2) {
        jclue_clear();
        return;
    }
    if (x->client && answers(x->client, x->columnheadercluemsg)) {
        const char *headline = nullptr, *text = nullptr;
        char ismessage = 0;
        object_method(x->client, x->columnheadercluemsg, col, P(event), &headline, &text, &ismessage);
        // Here a headline alone is enough, and a missing text is replaced by an empty one. Without
        // a headline the general column header clue below is used.
        if (headline) {
            showClue(headline, text ? text : "", ismessage, 0);
            return;
        }
    }
    jclue_writemessage("jdataview", "columnheader");
}

void jdataview_clientpaintcell(t_object *dv, symbol *msg, t_object *pv, symbol *colname, t_rowref rr, double width,
                               double height, long selected)
{
    t_object *client = clientFor(dv, colname, rr);
    method m = client ? methodOf(client, msg) : nullptr;
    if (!m)
        return;
    using Fn = void (*)(t_object *, t_object *, symbol *, t_rowref, long, double, double);
    // The call goes through the exact function type so that width and height travel as doubles.
    // The order differs from this function's own: selected comes before width and height.
    reinterpret_cast<Fn>(m)(client, pv, colname, rr, selected, width, height);
}

// Exports the visible columns of a null-terminated list of rows, in column order, each row ending
// in a carriage return. The caller owns the returned text and releases it with sysmem_freeptr.
// When there is nothing to export or memory runs out, *text is left untouched, so the caller
// should set it to null first.
void jdataview_gettextinrows(t_object *dv, t_rowref *rows, const char *separator, char **text)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !rows || !text)
        return;
    const std::string sep = separator ? separator : "";
    std::string all;
    for (t_rowref *r = rows; *r; ++r) {
        bool any = false;
        for (long i = 0; i < x->numcolumns; ++i) {
            t_object *col = jdataview_getnthcolumn(dv, i);
            if (!col || asColumn(col)->hidden)
                continue;
            const std::string cell = cellText(dv, asColumn(col)->name, *r);
            // Empty cells are skipped together with their separator: cells "a", "" and "c" joined
            // by a comma give "a,c". A row whose cells are all empty adds no line.
            if (cell.empty())
                continue;
            if (any)
                all += sep;
            all += cell;
            any = true;
        }
        if (any)
            all += '\r';
    }
    if (all.empty())
        return;
    // One byte more than the length, because the copy below takes the terminating zero of c_str
    // along.
    auto *out = reinterpret_cast<char *>(sysmem_newptr(all.size() + 1));
    if (!out)
        return;
    std::memcpy(out, all.c_str(), all.size() + 1);
    *text = out;
}

void jdataview_updatefontpanelforclient(t_object *dv, long show)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !answers(x->client, gensym("getfonttarget")))
        return;
    long count = 0;
    t_atom *av = nullptr;
    t_object *view = nullptr;
    object_method(x->client, gensym("getfonttarget"), &count, &av, &view);
    if (count && av) {
        if (t_object *panel = fontpanel_getinstance()) {
            object_method(panel, gensym("set"), P(count), av, view);
            if (show)
                object_method(panel, gensym("show"));
        }
    }
    // The atoms the client returned are released here, whether or not there was a panel to receive
    // them. The panel's "set" must therefore have finished with them when it returns.
    if (av)
        sysmem_freeptr(av);
}

void jdataview_sort(t_object *dv, symbol *colname, long fwd)
{
    t_jdataview *x = dvOf(dv);
    t_jcolumn *col = x ? columnOf(dv, colname) : nullptr;
    if (!col || !col->sortable)
        return;
    // Must be filled before the first indexmap_sort below, since the predicates read the column,
    // direction and view from it. As the record is shared, two sorts must not overlap.
    s_sortrec = t_sortrec{col, char(fwd != 0), x->client, dv};
    // Each component's selection follows its rows to their new places.
    std::vector<std::pair<kiv::dataview::DataViewComponentHost *, void **>> selections;
    // The selections are taken before any row moves and put back after the last section is sorted.
    // The arrays from getSelection belong to this function, which frees them once reselect has
    // used them.
    if (x->components)
        for (auto *c : *x->components)
            if (void **rows = c->getSelection())
                selections.emplace_back(c, rows);
    // Works on a copy of the list, so a client that changes the view's sections while being called
    // does not upset the loop.
    const std::vector<t_jdv_section *> sections = *x->sections;
    for (t_jdv_section *s : sections) {
        if (col->customsort) {
            method m = methodOf(x->client, col->customsort);
            if (!m)
                continue;
            // The client sees the sort record before its rows are compared. With overridesort set
            // the rows are not sorted here, and their order is left to the client; otherwise its
            // method serves as the predicate.
            object_method(x->client, gensym("sortdata"), colname, &s_sortrec);
            if (!col->overridesort)
                indexmap_sort(s->rows, reinterpret_cast<long (*)(void *, void *)>(m));
        } else {
            indexmap_sort(s->rows, col->numeric ? numericPredicate : textualPredicate);
        }
    }
    col->sortdirection = fwd ? 1 : 0;
    for (auto &[c, rows] : selections) {
        c->reselect(rows);
        sysmem_freeptr(rows);
    }
    // Every header names the order the rows are now in, whoever sorted them.
    if (x->components)
        for (auto *c : std::vector<kiv::dataview::DataViewComponentHost *>(*x->components))
            c->showSortColumn(col->id, fwd != 0);
}

long jdataview_keynavigate(t_object *dv, const char *typed)
{
    t_jdataview *x = dvOf(dv);
    if (!x || !x->searchcolumn)
        return 0;
    // An empty string ends the search and drops the cache. Until then successive calls reuse the
    // cached texts, so changed rows or cells show up in the search only after this reset.
    if (!typed || !*typed) {
        delete x->navcache;
        x->navcache = nullptr;
        return 0;
    }
    if (!x->navcache)
        buildNavCache(x);
    // The typed string is searched as a whole, not as one more key, so the caller passes what has
    // been collected so far. When a row is found it is scrolled into view and selected; otherwise
    // the selection stays. The return value is 0 in both cases.
    t_rowref row = navSearch(*x->navcache, typed);
    if (row) {
        symbol *name = x->searchcolumn->name;
        jdataview_forcecellvisible(dv, name, row);
        jdataview_selectcell(dv, name, row);
    }
    return 0;
}

KIV_END_C

void jdataview_getcolumnmenuforcell(t_object *dv, t_symbol *colname, t_rowref rr, long *count, t_atom **items,
                                    char **enabled)
{
    if (count)
        *count = 0;
    if (items)
        *items = nullptr;
    if (enabled)
        *enabled = nullptr;
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    if (col && client && count && items && enabled && answers(client, col->custommenu_setmsg))
        object_method(client, col->custommenu_setmsg, colname, rr, count, items, enabled);
    // Covers a client that reports a count without supplying items, so the caller does not walk a
    // null array.
    if (count && items && !*items)
        *count = 0;
}

void jdataview_cellcolumnmenuresult(t_object *dv, t_symbol *colname, t_rowref rr, long result)
{
    t_jcolumn *col = columnOf(dv, colname);
    t_object *client = clientFor(dv, colname, rr);
    if (col && client && answers(client, col->custommenu_resultmsg))
        object_method(client, col->custommenu_resultmsg, colname, rr, P(result));
}
