// Class categories, filled by the kiv object's "oblist" messages.
#include "kiv/finder.h"

#include <strings.h>

#include <vector>

#include "core/app/finder_internal.h"
#include "kiv/linklist.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Keeps a sorted list of categories, each with its own sorted list of class-name symbols, and
// answers queries with freshly allocated arrays. finder_symaddclass fills it, making the outer
// list and a category when first needed; the query functions walk the lists and copy symbol
// pointers out, so a caller's array is separate from them. Names are matched by symbol address but
// sorted by text. All of it hangs from s_finder_categories, which is null until the first
// finder_init.
struct FindCat {
    t_linklist *classes; // class-name symbols, sorted without regard to case
    t_symbol *name;
};

t_linklist *s_finder_categories = nullptr;

t_linklist *readonlyList()
{
    t_linklist *l = linklist_new();
    if (l) {
        // The elements are plain pointers, FindCat records or symbols, which are not the list's to
        // free; clearForTests deletes the records itself.
        linklist_flags(l, LINKLIST_DATA);
        linklist_readonly(l, 1);
    }
    return l;
}

long symbolBefore(void *a, void *b)
{
    // Strictly before: "abs" against "Cos" gives 1 although 'C' has the lower character code, and
    // "Abs" against "abs" gives 0 both ways.
    return strcasecmp(static_cast<t_symbol *>(a)->name, static_cast<t_symbol *>(b)->name) < 0;
}

long categoryBefore(void *a, void *b)
{
    return strcasecmp(static_cast<FindCat *>(a)->name->name, static_cast<FindCat *>(b)->name->name) < 0;
}

FindCat *findCategory(t_symbol *name)
{
    if (!s_finder_categories)
        return nullptr;
    // Comparing addresses makes two spellings that differ only in case separate categories, though
    // the sort treats them as equal.
    for (t_llelem *e = s_finder_categories->head; e; e = e->next)
        if (static_cast<FindCat *>(e->thing)->name == name)
            return static_cast<FindCat *>(e->thing);
    return nullptr;
}

template <typename T>
t_symbol **newArray(const std::vector<T> &items, t_symbol *(*nameOf)(T))
{
    // Room for the pointers alone: 3 names take 24 bytes where a pointer has 8. The result is null
    // when the allocation fails.
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(t_ptr_size(items.size() * sizeof(t_symbol *))));
    if (out)
        for (size_t i = 0; i < items.size(); i++)
            out[i] = nameOf(items[i]);
    return out;
}

} // namespace

namespace kiv::finder {

void clearForTests()
{
    if (!s_finder_categories)
        return;
    for (t_llelem *e = s_finder_categories->head; e; e = e->next) {
        auto *cat = static_cast<FindCat *>(e->thing);
        object_free(cat->classes);
        delete cat;
    }
    // The outer list goes last, since the walk above reads its elements; the null afterwards lets
    // finder_init build a new one.
    object_free(s_finder_categories);
    s_finder_categories = nullptr;
}

} // namespace kiv::finder

extern "C" {

void finder_init(void)
{
    if (!s_finder_categories)
        s_finder_categories = readonlyList();
}

void finder_addclass(void) {}

long finder_symaddclass(t_object *, t_symbol *category, t_symbol *classname)
{
    if (!category || !classname)
        return 0;
    finder_init();
    if (!s_finder_categories)
        return 0;
    FindCat *cat = findCategory(category);
    if (!cat) {
        // The class list is made before the record, so a failure here leaves no category without a
        // list for the walks to trip over.
        t_linklist *classes = readonlyList();
        if (!classes)
            return 0;
        cat = new FindCat{classes, category};
        linklist_insert_sorted(s_finder_categories, cat, categoryBefore);
    }
    linklist_insert_sorted(cat->classes, classname, symbolBefore);
    return 0;
}

void finder_getcategories(long *count, t_symbol ***names)
{
    if (!count)
        return;
    std::vector<FindCat *> cats;
    if (s_finder_categories)
        for (t_llelem *e = s_finder_categories->head; e; e = e->next)
            cats.push_back(static_cast<FindCat *>(e->thing));
    *count = long(cats.size());
    // A null names asks for the count alone; with no categories, *names is left untouched.
    if (*count > 0 && names)
        *names = newArray<FindCat *>(cats, [](FindCat *c) { return c->name; });
}

void finder_getclasses(t_symbol *category, long *count, t_symbol ***classes)
{
    if (!count)
        return;
    *count = 0;
    FindCat *cat = findCategory(category);
    if (!cat || !classes)
        return;
    std::vector<t_symbol *> names;
    for (t_llelem *e = cat->classes->head; e; e = e->next)
        names.push_back(static_cast<t_symbol *>(e->thing));
    if (names.empty())
        return;
    *classes = newArray<t_symbol *>(names, [](t_symbol *s) { return s; });
    // The count stays 0 until the array exists, so a failed allocation looks like an empty
    // category.
    if (*classes)
        *count = long(names.size());
}

long finder_getcategories_forclassname(t_symbol *classname, long *count, t_symbol ***names)
{
    if (!count || !names)
        return -1;
    *count = 0;
    *names = nullptr;
    if (!s_finder_categories)
        return 0;
    std::vector<t_symbol *> found;
    for (t_llelem *e = s_finder_categories->head; e; e = e->next) {
        auto *cat = static_cast<FindCat *>(e->thing);
        for (t_llelem *c = cat->classes->head; c; c = c->next)
            if (c->thing == classname) {
                found.push_back(cat->name);
                // One match is enough, and stopping here lists the category once even if the class
                // was added to it twice.
                break;
            }
    }
    if (found.empty())
        return 0;
    *names = newArray<t_symbol *>(found, [](t_symbol *s) { return s; });
    // -4 sets a failed allocation apart from a class found in no category, which returns 0 with a
    // count of 0.
    if (!*names)
        return -4;
    *count = long(found.size());
    return 0;
}

void finder_test(t_object *)
{
    if (!s_finder_categories)
        return;
    for (t_llelem *e = s_finder_categories->head; e; e = e->next) {
        auto *cat = static_cast<FindCat *>(e->thing);
        post("cat: %s", cat->name->name);
        for (t_llelem *c = cat->classes->head; c; c = c->next)
            post(" %s", static_cast<t_symbol *>(c->thing)->name);
    }
}

} // extern "C"
