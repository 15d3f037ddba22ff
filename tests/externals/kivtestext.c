/* A small external object for the tests: "kivtestext N" adds N to every int
   it receives, posts the sum and sends it out of its outlet. "msgfiles"
   writes message files into a folder on the search path and reads them back
   by its path ID, as external objects use the file API; "where" posts the
   file its code was loaded from. "ismember OBJECT CATEGORY" and "badge
   CATEGORY" call the object catalogue's hooks found by name, as external
   objects reach them; "catalogue" posts every key of the interfaces
   folder's object catalogue that names no registered box class. "fail"
   posts an error through the API's error, "later" ticks a clock 20 ms on,
   "deferlow" posts from the low-priority queue, "getoffset" posts the
   "offset" attribute, which ints also add. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dictfiles.h"
#include "kiv/dictionary.h"
#include "kiv/fileops.h"
#include "kiv/inout.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/prefsfolder.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translation.h"

#define KIVTEST_EXPORT __attribute__((visibility("default")))

/* API names that the C library declares with signatures of its own: taken
   under other names here, bound to the API's symbols. */
void kivtestext_error(const char *fmt, ...) __asm__("error") __attribute__((format(printf, 1, 2)));
double kivtestext_now(void) __asm__("clock_gettime");

/* Copies of the bundle register the class under their own name. */
#ifndef KIVTEST_CLASS
#define KIVTEST_CLASS "kivtestext"
#endif

typedef struct {
    t_object ob;
    t_atom_long addend;
    void *out;
    t_clock *clock;
    double started;
    t_atom_long offset;
} t_kivtestext;

static t_class *s_class = 0;

static void *kivtestext_new(t_atom_long addend)
{
    t_kivtestext *x = (t_kivtestext *)object_alloc(s_class);
    if (!x)
        return 0;
    x->addend = addend;
    x->out = outlet_new(x, 0);
    x->clock = 0;
    x->offset = 0;
    object_post((t_object *)x, "made with %lld", (long long)addend);
    return x;
}

static void kivtestext_free(t_kivtestext *x)
{
    if (x->clock)
        object_free(x->clock);
}

static void kivtestext_int(t_kivtestext *x, t_atom_long n)
{
    object_post((t_object *)x, "%lld", (long long)(n + x->addend + x->offset));
    outlet_int((t_outlet *)x->out, n + x->addend + x->offset);
}

/* "fail": an error of the API's own; the run goes on. */
static void kivtestext_fail(t_kivtestext *x)
{
    (void)x;
    kivtestext_error(KIVTEST_CLASS ": failing on purpose (%s)", gensym("fail")->name);
}

static void kivtestext_tick(t_kivtestext *x)
{
    post(KIVTEST_CLASS ": tick %s", kivtestext_now() - x->started >= 20 ? "after 20 ms" : "too early");
}

/* "later": a clock 20 ms ahead, timed by the scheduler's clock. */
static void kivtestext_later(t_kivtestext *x)
{
    if (!x->clock)
        x->clock = clock_new(x, (method)kivtestext_tick);
    x->started = kivtestext_now();
    clock_delay(x->clock, 20);
}

static void kivtestext_deferred(t_kivtestext *x, t_symbol *s, short argc, t_atom *argv)
{
    (void)x;
    (void)argc;
    (void)argv;
    post(KIVTEST_CLASS ": deferred %s", s ? s->name : "");
}

/* "deferlow": runs on the main thread's low-priority queue. */
static void kivtestext_deferlow(t_kivtestext *x)
{
    defer_low(x, (method)kivtestext_deferred, gensym("low"), 0, 0);
}

/* "offset": the attribute as the API reads it. */
static void kivtestext_getoffset(t_kivtestext *x)
{
    object_post((t_object *)x, "offset %lld", (long long)object_attr_getlong(x, gensym("offset")));
}

/* A patcher in the older message form: a loadbang into a print labelled
   with where it came from. */
static short kivtestext_writepatcher(void *b, const char *label, const char *name, short folder, short binary)
{
    char text[256];
    snprintf(text, sizeof text,
             "#N vpatcher 20 20 300 300; #P newex 10 10 50 196617 loadbang; #P newex 10 40 50 196617 print %s; "
             "#P connect 1 0 0 0; #P pop;",
             label);
    long length = (long)strlen(text);
    t_handle h = sysmem_newhandle(length);
    if (!h)
        return -1;
    memcpy(*h, text, length);
    short err = binbuf_text(b, h, length);
    sysmem_freehandle(h);
    return err ? err : binbuf_write(b, name, folder, binary);
}

static void kivtestext_readback(t_kivtestext *x, const char *name, short folder, short binary)
{
    char found[MAX_PATH_CHARS];
    short path = 0;
    t_fourcc type = 0;
    snprintf(found, sizeof found, "%s", name);
    if (locatefile_extended(found, &path, &type, 0, 0)) {
        object_error((t_object *)x, "%s: not on the search path", name);
        return;
    }
    object_post((t_object *)x, "%s found in the written folder: %s", name, path == folder ? "yes" : "no");
    void *b = binbuf_new();
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    if (b && h && binbuf_read(b, name, path, binary) == 0 && binbuf_totext(b, h, &size) == 0)
        object_post((t_object *)x, "read %s: %.*s", name, (int)size, *h);
    else
        object_error((t_object *)x, "%s: can't read back", name);
    if (h)
        sysmem_freehandle(h);
    if (b)
        freeobject((t_object *)b);
}

static void kivtestext_msgfiles(t_kivtestext *x)
{
    short prefs = 0, folder = 0;
    /* A folder of the user's own: externals get no temporary folder. */
    if (preferences_path(0, 1, &prefs) || preferences_subpath("kivtestext_msgfiles", prefs, 1, &folder)) {
        object_error((t_object *)x, "msgfiles: no folder");
        return;
    }
    void *b = binbuf_new();
    if (!b)
        return;
    object_post((t_object *)x, "wrote msgchild.kivb: %d",
                kivtestext_writepatcher(b, "frombinary", "msgchild.kivb", folder, 1));
    object_post((t_object *)x, "wrote msgchild.txt: %d",
                kivtestext_writepatcher(b, "fromtext", "msgchild.txt", folder, 0));
    freeobject((t_object *)b);
    /* The search path's cache reads the folder as it is now. */
    path_addpath(folder, 0, 0);
    kivtestext_readback(x, "msgchild.kivb", folder, 1);
    kivtestext_readback(x, "msgchild.txt", folder, 0);
    t_handle h = 0;
    long size = 0;
    if (readtohandle("msgchild.txt", folder, &h, &size) == 0) {
        object_post((t_object *)x, "readtohandle msgchild.txt: %ld bytes", size);
        sysmem_freehandle(h);
    }
}

static void kivtestext_where(t_kivtestext *x)
{
    Dl_info info;
    if (dladdr((void *)kivtestext_where, &info) && info.dli_fname)
        object_post((t_object *)x, "loaded from %s", info.dli_fname);
    else
        object_error((t_object *)x, "where: unknown");
}

typedef long (*t_memberhook)(t_symbol *, t_symbol *);
typedef t_symbol *(*t_badgehook)(t_symbol *);

static void kivtestext_ismember(t_kivtestext *x, t_symbol *object, t_symbol *category)
{
    t_object *hook = gensym("objdata_ismemberofcategory")->thing;
    if (!hook) {
        object_error((t_object *)x, "ismember: no hook");
        return;
    }
    long answer = ((t_memberhook)(void *)hook)(object, category);
    object_post((t_object *)x, "ismember %s %s: %ld", object->name, category->name, answer);
}

static void kivtestext_badge(t_kivtestext *x, t_symbol *category)
{
    t_object *hook = gensym("objdata_getcategorybadge")->thing;
    if (!hook) {
        object_error((t_object *)x, "badge: no hook");
        return;
    }
    t_symbol *badge = ((t_badgehook)(void *)hook)(category);
    object_post((t_object *)x, "badge %s: %s", category->name, badge ? badge->name : "none");
}

static void kivtestext_catalogue(t_kivtestext *x)
{
    short path = 0;
    t_dictionary *d = 0;
    if (translation_getinterfacepath("obj-qlookup.json", &path) != 0 ||
        dictionary_read("obj-qlookup.json", path, &d) != 0 || !d) {
        object_error((t_object *)x, "catalogue: unreadable");
        return;
    }
    long n = 0, missing = 0;
    t_symbol **keys = 0;
    dictionary_getkeys(d, &n, &keys);
    // A box is made from a registered class, from a name the new-object table
    // answers itself, or (p, patcher) as a subpatcher by the class factory.
    t_object *table = gensym("#N")->thing;
    for (long i = 0; i < n; ++i)
        if (!class_findbyname(gensym("box"), keys[i]) && !(table && zgetfn(table, keys[i])) &&
            keys[i] != gensym("p") && keys[i] != gensym("patcher")) {
            object_post((t_object *)x, "catalogue: %s is no box class", keys[i]->name);
            ++missing;
        }
    object_post((t_object *)x, "catalogue: %ld classes, %ld unknown", n, missing);
    dictionary_freekeys(d, n, keys);
    object_free(d);
}

#ifndef KIVTEST_NOMAIN
KIVTEST_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c = class_new(KIVTEST_CLASS, (method)kivtestext_new, (method)kivtestext_free, sizeof(t_kivtestext), 0,
                           A_DEFLONG, 0);
    class_addmethod(c, (method)kivtestext_int, "int", A_LONG, 0);
    class_addmethod(c, (method)kivtestext_fail, "fail", 0);
    class_addmethod(c, (method)kivtestext_later, "later", 0);
    class_addmethod(c, (method)kivtestext_deferlow, "deferlow", 0);
    class_addmethod(c, (method)kivtestext_getoffset, "getoffset", 0);
    class_addattr(c, attr_offset_new("offset", gensym("long"), 0, 0, 0, offsetof(t_kivtestext, offset)));
    class_addmethod(c, (method)kivtestext_msgfiles, "msgfiles", 0);
    class_addmethod(c, (method)kivtestext_where, "where", 0);
    class_addmethod(c, (method)kivtestext_ismember, "ismember", A_SYM, A_SYM, 0);
    class_addmethod(c, (method)kivtestext_badge, "badge", A_SYM, 0);
    class_addmethod(c, (method)kivtestext_catalogue, "catalogue", 0);
    class_register(gensym("box"), c);
    s_class = c;
    post(KIVTEST_CLASS ": loaded");
}
#else
KIVTEST_EXPORT void kivtestext_setup(void)
{
    (void)kivtestext_new;
    (void)kivtestext_int;
    (void)kivtestext_free;
    (void)kivtestext_fail;
    (void)kivtestext_later;
    (void)kivtestext_deferlow;
    (void)kivtestext_getoffset;
    (void)kivtestext_msgfiles;
    (void)kivtestext_where;
    (void)kivtestext_ismember;
    (void)kivtestext_badge;
    (void)kivtestext_catalogue;
}
#endif
