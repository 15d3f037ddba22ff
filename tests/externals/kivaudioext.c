/* An external object that opens audio devices through "jaudiowrapper",
   driven by a script in its box text: commands separated by "|", run at
   loadbang, each posting what it found:
       types                 the device type names ("jaw_typelist")
       open TYPE             a wrapper for the type ("-" the first type)
       devices OUTPUT        the input (0) or output (1) device names
       device                channels, rates, sizes and defaults of the device
       create IN OUT         "createdevice", then the current device indexes
       run N SIZE RATE       starts at that size and rate, waits for N blocks
                             (at most 5 s), stops; posts the block sizes seen
                             and whether calls went on after "stop"
       free */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "kiv/atom.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#define KIVTEST_EXPORT __attribute__((visibility("default")))

typedef struct {
    /* Stays the first member, because the code casts between this struct and t_object pointers. */
    t_object ob;
    long argc;
    t_atom *argv;
    /* Null while no wrapper is open; run tests this before the commands that need one. */
    t_object *wrapper;
    int blocks;      /* io callbacks, read across threads with __atomic */
    int otherSize;   /* blocks whose size differed from the asked one */
    /* Set by cmdRun before it starts the device and compared in ioBlock with each block's sample
       count. */
    int wantSize;
} t_kivaudioext;

static t_class *s_class = 0;

static void *kivaudioext_new(t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    t_kivaudioext *x = (t_kivaudioext *)object_alloc(s_class);
    if (!x)
        return 0;
    /* The instance keeps its own copy of the box atoms, because loadbang reads them after this
       call has returned. At least one atom is requested, so the size is never zero for a box
       without arguments. */
    x->argv = (t_atom *)sysmem_newptr((t_ptr_size)(sizeof(t_atom) * (size_t)(argc > 0 ? argc : 1)));
    if (x->argv && argc > 0) {
        memcpy(x->argv, argv, sizeof(t_atom) * (size_t)argc);
        x->argc = argc;
    }
    return x;
}

/* Resetting the pointer makes repeated calls harmless: a "free" command followed by the object's
   own destruction frees the wrapper once. */
static void closeWrapper(t_kivaudioext *x)
{
    if (x->wrapper)
        object_free(x->wrapper);
    x->wrapper = 0;
}

static void kivaudioext_free(t_kivaudioext *x)
{
    closeWrapper(x);
    sysmem_freeptr(x->argv);
}

static const char *argText(long ac, t_atom *av, long i)
{
    if (i >= ac)
        return "";
    if (atom_gettype(av + i) == A_SYM)
        return atom_getsym(av + i)->name;
    /* Shared by all calls, so the text of one number lasts only until the next number is
       converted. */
    static char buf[64];
    snprintf(buf, sizeof buf, "%lld", (long long)atom_getlong(av + i));
    return buf;
}

/* Builds one line such as "types: [A] [B]". snprintf returns the length it wanted to write, so
   used can pass the end of the buffer; the loop condition then stops, before the remaining size
   could wrap around, and the line is posted cut to 1023 characters. */
static void postNames(t_kivaudioext *x, const char *what, t_symbol **names, long n)
{
    char line[1024];
    size_t used = (size_t)snprintf(line, sizeof line, "%s:", what);
    for (long i = 0; i < n && used < sizeof line; i++)
        used += (size_t)snprintf(line + used, sizeof line - used, " [%s]", names[i]->name);
    object_post((t_object *)x, "%s", line);
}

/* The callback that cmdRun installs. It outputs silence and counts. blocks is raised last, with
   release order, so that a reader who sees the new count through an acquire load also sees the
   otherSize update of that block. */
static void ioBlock(t_kivaudioext *x, const float **ins, int insCount, float **outs, int outsCount, int samples)
{
    (void)ins;
    (void)insCount;
    for (int c = 0; c < outsCount; c++)
        memset(outs[c], 0, sizeof(float) * (size_t)samples);
    if (samples != __atomic_load_n(&x->wantSize, __ATOMIC_RELAXED))
        __atomic_add_fetch(&x->otherSize, 1, __ATOMIC_RELAXED);
    __atomic_add_fetch(&x->blocks, 1, __ATOMIC_RELEASE);
}

static void sleepMs(long ms)
{
    /* Splits the time because tv_nsec must stay below one second: 1500 ms becomes 1 s and
       500000000 ns. */
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, 0);
}

static void cmdRun(t_kivaudioext *x, long ac, t_atom *av)
{
    const long n = atom_getlong(av + 1), size = atom_getlong(av + 2), rate = atom_getlong(av + 3);
    (void)ac;
    /* The counters and the wanted size are set before the callback is installed and the device
       started, so the first block is already judged against this run's values. */
    __atomic_store_n(&x->blocks, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&x->otherSize, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&x->wantSize, (int)size, __ATOMIC_RELAXED);
    object_method(x->wrapper, gensym("setiocallback"), (void *)ioBlock);
    object_method(x->wrapper, gensym("setvectorsize"), (void *)size);
    object_method(x->wrapper, gensym("setsamplerate"), (void *)rate);
    object_method(x->wrapper, gensym("start"));
    /* Polls about once per millisecond and ends as soon as n blocks have arrived, or after 5000
       sleeps if the device delivers too few. */
    for (int waited = 0; waited < 5000 && __atomic_load_n(&x->blocks, __ATOMIC_ACQUIRE) < n; waited++)
        sleepMs(1);
    object_method(x->wrapper, gensym("stop"));
    /* Two readings 20 ms apart show whether callbacks go on after "stop": 12 and 12 post "none",
       12 and 13 post "more". */
    const int seen = __atomic_load_n(&x->blocks, __ATOMIC_ACQUIRE);
    sleepMs(20);
    const int after = __atomic_load_n(&x->blocks, __ATOMIC_ACQUIRE);
    object_post((t_object *)x, "%s %ld blocks of %ld samples; %s after stop", seen >= n ? "at least" : "fewer than", n,
                size, after == seen ? "none" : "more");
    if (__atomic_load_n(&x->otherSize, __ATOMIC_RELAXED))
        object_post((t_object *)x, "%d blocks of another size", __atomic_load_n(&x->otherSize, __ATOMIC_RELAXED));
    object_method(x->wrapper, gensym("setiocallback"), (void *)0);
}

static void cmdDevice(t_kivaudioext *x)
{
    t_symbol **names = 0;
    /* The -1 values for v and rate show up in the last line if the wrapper fills in nothing. */
    long n = 0, v = -1;
    double *rates = 0, rate = -1;
    long *sizes = 0;
    object_method(x->wrapper, gensym("getinputchannelnames"), &names, &n);
    postNames(x, "input channels", names, n);
    sysmem_freeptr(names);
    object_method(x->wrapper, gensym("getoutputchannelnames"), &names, &n);
    postNames(x, "output channels", names, n);
    sysmem_freeptr(names);
    /* Clears the channel count, so that a query that writes nothing leaves the loop below with no
       entries to read from a null array. */
    n = 0;
    object_method(x->wrapper, gensym("getsamplerates"), &rates, &n);
    for (long i = 0; i < n; i++)
        object_post((t_object *)x, "rate %g", rates[i]);
    sysmem_freeptr(rates);
    n = 0;
    object_method(x->wrapper, gensym("getvectorsizes"), &sizes, &n);
    for (long i = 0; i < n; i++)
        object_post((t_object *)x, "size %ld", sizes[i]);
    sysmem_freeptr(sizes);
    object_method(x->wrapper, gensym("getdefaultsamplerate"), &rate);
    object_method(x->wrapper, gensym("getdefaultvectorsize"), &v);
    object_post((t_object *)x, "default rate %g size %ld", rate, v);
}

/* Runs one command, given its atoms without the "|" separators. An empty command, as between two
   adjacent separators, does nothing. */
static void run(t_kivaudioext *x, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    const char *cmd = argText(ac, av, 0);
    if (!strcmp(cmd, "types")) {
        t_object *list = (t_object *)object_new(gensym("nobox"), gensym("jaw_typelist"));
        t_symbol **names = 0;
        long n = 0;
        object_method(list, gensym("gettypes"), &names, &n);
        postNames(x, "types", names, n);
        object_free(list);
    } else if (!strcmp(cmd, "open")) {
        /* The old wrapper goes first, so two are never held at once and a failed open leaves none. */
        closeWrapper(x);
        const char *type = argText(ac, av, 1);
        x->wrapper = (t_object *)object_new(gensym("nobox"), gensym("jaudiowrapper"), x,
                                            gensym(strcmp(type, "-") ? type : ""));
        object_post((t_object *)x, "open %s", x->wrapper ? "done" : "failed");
    } else if (!x->wrapper) {
        /* "types" and "open" are handled above because they work without a wrapper; the commands
           below are silently skipped until one is open. */
        return;
    } else if (!strcmp(cmd, "devices")) {
        t_symbol **names = 0;
        long n = 0;
        object_method(x->wrapper, gensym("getdevicenames"), (void *)atom_getlong(av + 1), &names, &n);
        postNames(x, atom_getlong(av + 1) ? "outputs" : "inputs", names, n);
        sysmem_freeptr(names);
    } else if (!strcmp(cmd, "device")) {
        cmdDevice(x);
    } else if (!strcmp(cmd, "create")) {
        /* Stay -1 in the posted line if the index queries write nothing. */
        long in = -1, out = -1;
        object_method(x->wrapper, gensym("createdevice"), gensym(argText(ac, av, 1)), gensym(argText(ac, av, 2)));
        object_method(x->wrapper, gensym("getcurrentinputdeviceindex"), &in);
        object_method(x->wrapper, gensym("getcurrentoutputdeviceindex"), &out);
        object_post((t_object *)x, "current input %ld output %ld", in, out);
    } else if (!strcmp(cmd, "run")) {
        cmdRun(x, ac, av);
    } else if (!strcmp(cmd, "free")) {
        closeWrapper(x);
    }
}

/* Cuts the atoms at each "|" and treats the end as a last separator. For "types | open -" (4
   atoms), i = 1 runs one atom from 0 and sets start to 2, then i = 4 runs two atoms from 2. The
   end test comes first, so the atom past the last is not read. */
static void kivaudioext_loadbang(t_kivaudioext *x)
{
    long start = 0;
    for (long i = 0; i <= x->argc; i++) {
        if (i == x->argc || (atom_gettype(x->argv + i) == A_SYM && !strcmp(atom_getsym(x->argv + i)->name, "|"))) {
            run(x, i - start, x->argv + start);
            start = i + 1;
        }
    }
}

KIVTEST_EXPORT void main(void *bundle)
{
    (void)bundle;
    /* A_GIMME hands the whole box text to kivaudioext_new as argc and argv, which the script needs
       because its length varies. */
    t_class *c = class_new("kivaudioext", (method)kivaudioext_new, (method)kivaudioext_free, sizeof(t_kivaudioext), 0,
                           A_GIMME, 0);
    class_addmethod(c, (method)kivaudioext_loadbang, "loadbang", 0);
    class_register(gensym("box"), c);
    /* kivaudioext_new allocates from this class, so it must be set before the first instance is
       made. */
    s_class = c;
}
