// Typed-text history by category, most recent first, kept in
// userhistory.kivpref as
//   { CATEGORY: [ { "kind": K, "othertext": O, "date": SECONDS, "text": T }, ... ], ... }
// ("othertext" only when there is one). Entries are objects of the nobox
// class "historyentry".
#include "kiv/userhistory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/datetime.h"
#include "kiv/dictionary.h"
#include "kiv/obj.h"
#include "kiv/preferences.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Remembers typed texts by category, in memory and in a preferences file. The first add or search
// loads the file into s_categories, and later calls work on that list alone. userhistory_save
// writes the whole list back and has to be called for additions to outlast the process, while
// userhistory_reset drops the list and lets the next add or search load the file again. A text
// occurs once per category, and texts and names are interned symbols, so they are compared by
// pointer.
constexpr const char *kFileName = "userhistory.kivpref";

// ob comes first so that the memory from object_alloc can be used as a HistoryEntry and passed to
// object_free.
struct HistoryEntry {
    t_object ob;
    symbol *text;
    symbol *kind;
    symbol *othertext; // the empty symbol when none
    t_int64 date;      // seconds since 1904-01-01, local time
};

// Owns its entries: code that takes one out of the vector also has to free it with object_free.
struct Category {
    symbol *name;
    std::vector<HistoryEntry *> entries; // most recent first
};

t_class *s_entryClass = nullptr;
// In the order categories first appeared, so a saved file is stable.
// Kept for the life of the process: entries stay reachable after exit begins.
std::vector<Category> &s_categories = *new std::vector<Category>();
// Set before the file is tried, so a missing or unreadable file is not tried again until
// userhistory_reset.
bool s_read = false;

symbol *S(const char *name) { return gensym(name); }
symbol *orEmpty(symbol *s) { return s ? s : S(""); }

void entryClass()
{
    // A failed registration leaves the pointer null, so the next add or search tries again.
    if (s_entryClass)
        return;
    t_class *c = class_new("historyentry", nullptr, nullptr, sizeof(HistoryEntry), nullptr, 0);
    if (c && class_register(CLASS_NOBOX, c) == KERNEL_ERR_NONE)
        s_entryClass = c;
}

// Gives null when the class is not registered or memory runs out; callers then insert nothing. A
// null kind or othertext becomes the empty symbol, so saving and searching need not handle null.
HistoryEntry *newEntry(symbol *text, symbol *kind, symbol *othertext, t_int64 date)
{
    auto *e = s_entryClass ? static_cast<HistoryEntry *>(object_alloc(s_entryClass)) : nullptr;
    if (!e)
        return nullptr;
    e->text = text;
    e->kind = orEmpty(kind);
    e->othertext = orEmpty(othertext);
    e->date = date;
    return e;
}

// The pointer goes into the vector, so it holds only until a category is added or the list is
// cleared.
Category *find(symbol *name)
{
    for (Category &c : s_categories)
        if (c.name == name)
            return &c;
    return nullptr;
}

Category &findOrAdd(symbol *name)
{
    if (Category *c = find(name))
        return *c;
    s_categories.push_back({name, {}});
    return s_categories.back();
}

bool holds(const Category &c, symbol *text)
{
    return std::any_of(c.entries.begin(), c.entries.end(), [text](HistoryEntry *e) { return e->text == text; });
}

// Type, pointer and class name are all checked before the cast, because an atom from the file may
// hold a number, a symbol or some other object.
t_dictionary *dictionaryIn(const t_atom &a)
{
    if (a.a_type != A_OBJ || !a.a_w.w_obj || object_classname(a.a_w.w_obj) != S("dictionary"))
        return nullptr;
    return reinterpret_cast<t_dictionary *>(a.a_w.w_obj);
}

// One entry of the file. Hand-edited files may hold anything: an entry that
// is not a dictionary or has no text is skipped, as is a second entry of a
// text already listed (the list holds one entry per text).
void readEntry(Category &c, const t_atom &a)
{
    t_dictionary *d = dictionaryIn(a);
    if (!d)
        return;
    symbol *text = nullptr;
    if (dictionary_getsym(d, S("text"), &text) != KERNEL_ERR_NONE || !text || !*text->name)
        return;
    if (holds(c, text))
        return;
    symbol *kind = nullptr, *othertext = nullptr;
    // Only the text is required. A missing kind or othertext becomes the empty symbol and a
    // missing date becomes 0.
    dictionary_getdefsym(d, S("kind"), &kind, S(""));
    dictionary_getdefsym(d, S("othertext"), &othertext, S(""));
    t_atom_long date = 0;
    dictionary_getdeflong(d, S("date"), &date, 0);
    // Appended, not put in front, because the file already lists the most recent entry first.
    if (HistoryEntry *e = newEntry(text, kind, othertext, date))
        c.entries.push_back(e);
}

void readIfNeeded()
{
    entryClass();
    if (s_read)
        return;
    s_read = true;
    t_dictionary *d = nullptr;
    if (preferences_readdictionary(kFileName, &d) != 0 || !d) {
        if (d)
            object_free(d);
        return;
    }
    long count = 0;
    symbol **keys = nullptr;
    // Ordered keys keep the categories in file order, so loading and saving again does not
    // reshuffle them.
    if (dictionary_getkeys_ordered(d, &count, &keys) == KERNEL_ERR_NONE && keys) {
        for (long k = 0; k < count; ++k) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(d, keys[k], &ac, &av) != KERNEL_ERR_NONE || ac <= 0 || !av)
                continue;
            Category &c = findOrAdd(keys[k]);
            for (long i = 0; i < ac; ++i)
                readEntry(c, av[i]);
        }
        dictionary_freekeys(d, count, keys);
    }
    // The entries keep only symbols and a number, nothing that belongs to d, so it can be freed
    // here.
    object_free(d);
}

} // namespace

extern "C" {

void userhistory_add(symbol *category, symbol *text, symbol *kind, symbol *othertext)
{
    if (!category || !text)
        return;
    readIfNeeded();
    Category &c = findOrAdd(category);
    // A repeated text moves to the front with its new kind, othertext and date: adding b to a, b,
    // c gives b, a, c.
    auto old = std::find_if(c.entries.begin(), c.entries.end(), [text](HistoryEntry *e) { return e->text == text; });
    if (old != c.entries.end()) {
        object_free(*old);
        c.entries.erase(old);
    }
    if (HistoryEntry *e = newEntry(text, kind, othertext, t_int64(systime_seconds())))
        c.entries.insert(c.entries.begin(), e);
}

// Matches by case-sensitive substring; a null or empty text matches every entry of the category.
// texts and kinds are parallel arrays, most recent first, and belong to the caller afterwards.
void userhistory_search(symbol *category, const char *text, long *count, symbol ***texts, symbol ***kinds)
{
    readIfNeeded();
    Category *c = category ? find(category) : nullptr;
    if (!c)
        return;
    const char *needle = text ? text : "";
    std::vector<HistoryEntry *> found;
    for (HistoryEntry *e : c->entries)
        if (std::strstr(e->text->name, needle))
            found.push_back(e);
    symbol **t = nullptr, **k = nullptr;
    if (!found.empty()) {
        t = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * found.size()));
        k = reinterpret_cast<symbol **>(sysmem_newptr(sizeof(symbol *) * found.size()));
        // If either array is missing, both are given up and the search reports no matches, so the
        // count never exceeds what the arrays hold.
        if (!t || !k) {
            sysmem_freeptr(t);
            sysmem_freeptr(k);
            t = k = nullptr;
            found.clear();
        }
        for (size_t i = 0; i < found.size(); ++i) {
            t[i] = found[i]->text;
            k[i] = found[i]->kind;
        }
    }
    if (count)
        *count = long(found.size());
    // An array the caller did not ask for is freed here, as nothing else will hold a pointer to
    // it.
    if (texts)
        *texts = t;
    else
        sysmem_freeptr(t);
    if (kinds)
        *kinds = k;
    else
        sysmem_freeptr(k);
}

void userhistory_save(void)
{
    // The list is also empty when nothing has been loaded yet, and writing then would replace an
    // existing history with an empty one.
    if (s_categories.empty())
        return;
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    for (const Category &c : s_categories) {
        std::vector<t_atom> atoms;
        for (HistoryEntry *e : c.entries) {
            t_dictionary *entry = dictionary_new();
            if (!entry)
                continue;
            dictionary_appendsym(entry, S("kind"), e->kind);
            // Left out when empty. Loading supplies the empty symbol for a missing key, so the
            // entry comes back the same.
            if (e->othertext && *e->othertext->name)
                dictionary_appendsym(entry, S("othertext"), e->othertext);
            dictionary_appendlong(entry, S("date"), e->date);
            dictionary_appendsym(entry, S("text"), e->text);
            t_atom a;
            atom_setobj(&a, entry);
            atoms.push_back(a);
        }
        // The atom array owns the entry dictionaries from here on.
        dictionary_appendatoms(d, c.name, long(atoms.size()), atoms.data());
    }
    preferences_writedictionary(d, kFileName);
    object_free(d);
}

// The vectors hold plain pointers, so the entries are freed one by one before the list is cleared.
// Additions not yet saved are lost.
void userhistory_reset(void)
{
    for (Category &c : s_categories)
        for (HistoryEntry *e : c.entries)
            object_free(e);
    s_categories.clear();
    // Without this the next add or search would work on the empty list instead of loading the
    // file.
    s_read = false;
}

} // extern "C"
