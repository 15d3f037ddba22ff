/* An external object that hosts a plug-in through "jpluginwrapper", driven
   by a script in its box text: commands separated by "|", run at loadbang,
   each posting what it found:
       open FORMAT FILE [PLUGINNAME [UNIQUEID]]   FILE absolute
       attrs                 the read-only attributes
       index NAME            "getparameterindex"
       param I               "getparameter"
       process IN OUT CHANNELS BLOCK RATE
                             raw 32-bit float files, interleaved: IN holds
                             CHANNELS channels, OUT gets the plug-in's outputs
       synth BLOCK RATE      peaks of 40 blocks without MIDI, then of 40
                             blocks after a note-on
       save NAME FOLDER BANK / load NAME FOLDER BANK
       free
   As owner it answers "parameterchanged" and "timeupdate" (no time). */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/pluginwrapper.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#define KIVTEST_EXPORT __attribute__((visibility("default")))

typedef struct {
    /* Stays the first member, because the code casts between this struct and t_object pointers. */
    t_object ob;
    long argc;
    /* A copy owned by the instance, since loadbang runs the script after the constructor has
       returned. */
    t_atom *argv;
    /* Null while no plug-in is open. The command handlers test it before they send messages, and
       attrLong, prepare and performBlock rely on that test. */
    t_object *wrapper;
} t_kivplugext;

static t_class *s_class = 0;

static void *kivplugext_new(t_symbol *s, long argc, t_atom *argv)
{
    (void)s;
    t_kivplugext *x = (t_kivplugext *)object_alloc(s_class);
    if (!x)
        return 0;
    /* Asks for at least one atom, so the size is never zero for a box without arguments. */
    x->argv = (t_atom *)sysmem_newptr((t_ptr_size)(sizeof(t_atom) * (size_t)(argc > 0 ? argc : 1)));
    if (x->argv && argc > 0) {
        memcpy(x->argv, argv, sizeof(t_atom) * (size_t)argc);
        x->argc = argc;
    }
    return x;
}

static void closeWrapper(t_kivplugext *x)
{
    if (x->wrapper)
        object_free(x->wrapper);
    /* Cleared so that a later close, from "open", "free" or the destructor, does not free the same
       wrapper again. */
    x->wrapper = 0;
}

static void kivplugext_free(t_kivplugext *x)
{
    /* The wrapper was given x as its owner, so it is freed while x is still intact. */
    closeWrapper(x);
    sysmem_freeptr(x->argv);
}

static const char *argText(long ac, t_atom *av, long i)
{
    if (i >= ac)
        return "";
    if (atom_gettype(av + i) == A_SYM)
        return atom_getsym(av + i)->name;
    /* Shared by all calls: the text of one number is overwritten when the next is converted, so
       callers that need it longer copy it. */
    static char buf[64];
    snprintf(buf, sizeof buf, "%lld", (long long)atom_getlong(av + i));
    return buf;
}

static void cmdOpen(t_kivplugext *x, long ac, t_atom *av)
{
    char folder[MAX_PATH_CHARS], name[MAX_FILENAME_CHARS];
    short path = 0;
    /* Closing comes before the arguments are checked, so a failed "open" leaves no wrapper, not
       the previous one. */
    closeWrapper(x);
    const char *file = argText(ac, av, 2);
    /* Splits at the last slash: "/a/b/c" gives folder "/a/b" and name "c". */
    const char *slash = strrchr(file, '/');
    if (!slash) {
        object_post((t_object *)x, "open: give an absolute file");
        return;
    }
    /* Both parts are copied out before argText is called again, since file may point into its
       static buffer. */
    snprintf(folder, sizeof folder, "%.*s", (int)(slash - file), file);
    snprintf(name, sizeof name, "%s", slash + 1);
    char inner[MAX_FILENAME_CHARS];
    if (path_frompathname(folder, &path, inner) != 0)
        path = 0;
    char pluginname[256];
    /* The plug-in name and the unique ID are optional; absent ones are passed as empty text and 0. */
    snprintf(pluginname, sizeof pluginname, "%s", ac > 3 ? argText(ac, av, 3) : "");
    long uid = ac > 4 ? (long)atom_getlong(av + 4) : 0;
    x->wrapper = (t_object *)object_new(gensym("nobox"), gensym("jpluginwrapper"), gensym(argText(ac, av, 1)), name,
                                        (void *)(long)path, x, pluginname, (void *)uid, (void *)0, (void *)0);
    object_post((t_object *)x, "open %s", x->wrapper ? "done" : "failed");
}

static long attrLong(t_kivplugext *x, const char *name) { return (long)object_attr_getlong(x->wrapper, gensym(name)); }

static void cmdAttrs(t_kivplugext *x)
{
    if (!x->wrapper)
        return;
    object_post((t_object *)x, "numinputs %ld numoutputs %ld issynth %ld haseditor %ld parametercount %ld",
                attrLong(x, "numinputs"), attrLong(x, "numoutputs"), attrLong(x, "issynth"),
                attrLong(x, "haseditor"), attrLong(x, "parametercount"));
}

/* The message takes the rate first and the block size second, the reverse of this function's
   parameters. */
static void prepare(t_kivplugext *x, long block, long rate)
{
    object_method(x->wrapper, gensym("setsamplerateandvectorsize"), (void *)rate, (void *)block);
}

/* The channel memory "perform" wants: max(inputs, outputs), at least one. */
static long channelsOf(t_kivplugext *x)
{
    /* With 2 inputs and 6 outputs this gives 6, with 2 and 0 it gives 2, and with none at all 1.
       Because the result is never below numoutputs, callers can index ch by output channel. */
    long n = attrLong(x, "numinputs"), o = attrLong(x, "numoutputs");
    return n > o ? n : (o > 0 ? o : 1);
}

/* Processing is in place: ch holds the input on entry and the plug-in's output on return, so
   callers must refill or clear it before each block. nch has to match the number of arrays in ch. */
static void performBlock(t_kivplugext *x, float **ch, long nch, long block, t_midieventbuf *in, t_midieventbuf *out)
{
    object_method(x->wrapper, gensym("perform"), ch, (void *)nch, (void *)block, in, out);
}

static void cmdProcess(t_kivplugext *x, long ac, t_atom *av)
{
    if (!x->wrapper || ac < 6)
        return;
    FILE *in = fopen(argText(ac, av, 1), "rb");
    FILE *out = fopen(argText(ac, av, 2), "wb");
    const long filech = (long)atom_getlong(av + 3), block = (long)atom_getlong(av + 4);
    const long rate = (long)atom_getlong(av + 5);
    if (!in || !out || filech < 1 || block < 1) {
        object_post((t_object *)x, "process: cannot open the files");
        /* One of the two may have opened although the other failed, so each is closed on its own. */
        if (in)
            fclose(in);
        if (out)
            fclose(out);
        return;
    }
    /* The rate and block size are set before the first block is performed, and each block then has
       exactly that size. */
    prepare(x, block, rate);
    const long nch = channelsOf(x), outs = attrLong(x, "numoutputs");
    float **ch = (float **)calloc((size_t)nch, sizeof(float *));
    float *frame = (float *)calloc((size_t)(block * (filech > nch ? filech : nch)), sizeof(float));
    for (long c = 0; c < nch; c++)
        ch[c] = (float *)calloc((size_t)block, sizeof(float));
    long blocks = 0;
    for (;;) {
        /* One fread item is a whole frame of all file channels, so got counts frames. With 1000
           frames and a block of 256 the reads give 256, 256, 256 and 232, then 0 ends the loop. */
        size_t got = fread(frame, sizeof(float) * (size_t)filech, (size_t)block, in);
        if (got == 0)
            break;
        /* Separates the interleaved frames into one array per channel. Plug-in channels the file
           lacks, and the frames after a short last read, become silence; file channels beyond nch
           are ignored. */
        for (long c = 0; c < nch; c++)
            for (long i = 0; i < block; i++)
                ch[c][i] = (c < filech && i < (long)got) ? frame[i * filech + c] : 0.f;
        performBlock(x, ch, nch, block, 0, 0);
        /* Only as many frames are written as were read, so the padding of the last block is left
           out and the output has as many frames as the input. Any tail the plug-in would still
           sound is not rendered. */
        for (long i = 0; i < (long)got; i++)
            for (long c = 0; c < outs; c++)
                fwrite(&ch[c][i], sizeof(float), 1, out);
        blocks++;
    }
    for (long c = 0; c < nch; c++)
        free(ch[c]);
    free(ch);
    free(frame);
    fclose(in);
    fclose(out);
    object_post((t_object *)x, "processed %ld blocks", blocks);
}

/* Returns the largest absolute sample over the output channels, or 0 if there are none. */
static double peakOf(float **ch, long outs, long block)
{
    double peak = 0;
    for (long c = 0; c < outs; c++)
        for (long i = 0; i < block; i++)
            if (fabs(ch[c][i]) > peak)
                peak = fabs(ch[c][i]);
    return peak;
}

static void cmdSynth(t_kivplugext *x, long ac, t_atom *av)
{
    if (!x->wrapper || ac < 3)
        return;
    const long block = (long)atom_getlong(av + 1), rate = (long)atom_getlong(av + 2);
    prepare(x, block, rate);
    const long nch = channelsOf(x), outs = attrLong(x, "numoutputs");
    float **ch = (float **)calloc((size_t)nch, sizeof(float *));
    for (long c = 0; c < nch; c++)
        ch[c] = (float *)calloc((size_t)block, sizeof(float));
    /* The four extra 4-byte units are the room for the events behind the header, and capacity
       states the same number. */
    t_midieventbuf *in = (t_midieventbuf *)calloc(1, sizeof(t_midieventbuf) + 4 * 4);
    in->capacity = 4;
    double before = 0, after = 0;
    for (int b = 0; b < 80; b++) {
        /* Clears what the previous block's output left behind, which would otherwise be fed back
           in as input. */
        for (long c = 0; c < nch; c++)
            memset(ch[c], 0, sizeof(float) * (size_t)block);
        /* Emptied for each block, so the note-on is sent once, in block 40, and not repeated in
           blocks 41 to 79. */
        in->count = 0;
        if (b == 40) {
            /* A MIDI note-on for channel 1, note 60 at velocity 100; the last byte fills up the
               four-byte event. */
            unsigned char on[4] = {0x90, 60, 100, 0};
            memcpy(in->events, on, 4);
            in->count = 1;
        }
        performBlock(x, ch, nch, block, in, 0);
        double p = peakOf(ch, outs, block);
        if (b < 40 && p > before)
            before = p;
        if (b >= 40 && p > after)
            after = p;
    }
    /* The two tests differ on purpose in strictness: before the note any nonzero sample counts as
       sounding, while after it the peak must exceed 0.001. A peak of 0.0005 is therefore
       "sounding" before and "silent" after. */
    object_post((t_object *)x, "before the note %s, after it %s", before == 0 ? "silent" : "sounding",
                after > 0.001 ? "sounding" : "silent");
    for (long c = 0; c < nch; c++)
        free(ch[c]);
    free(ch);
    free(in);
}

static void cmdPreset(t_kivplugext *x, long ac, t_atom *av, int save)
{
    if (!x->wrapper || ac < 4)
        return;
    short path = 0;
    char inner[MAX_FILENAME_CHARS];
    /* If the folder can't be resolved, path ID 0 is passed on. */
    if (path_frompathname(argText(ac, av, 2), &path, inner) != 0)
        path = 0;
    char name[MAX_FILENAME_CHARS];
    /* Copied because the later argText call for the folder or a number may reuse the static
       buffer. */
    snprintf(name, sizeof name, "%s", argText(ac, av, 1));
    object_method(x->wrapper, gensym(save ? "savepresetfile" : "loadpresetfile"), name, (void *)(long)path,
                  (void *)(long)atom_getlong(av + 3));
    object_post((t_object *)x, "%s %s", save ? "saved" : "loaded", name);
}

/* Runs one command, given its atoms without the separators. Unknown commands, and "index" or
   "param" without an open wrapper, match no branch and post nothing. */
static void run(t_kivplugext *x, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    const char *cmd = argText(ac, av, 0);
    if (!strcmp(cmd, "open"))
        cmdOpen(x, ac, av);
    else if (!strcmp(cmd, "attrs"))
        cmdAttrs(x);
    else if (!strcmp(cmd, "index") && x->wrapper)
        object_post((t_object *)x, "index of %s: %ld", argText(ac, av, 1),
                    (long)object_method(x->wrapper, gensym("getparameterindex"), gensym(argText(ac, av, 1))));
    else if (!strcmp(cmd, "param") && x->wrapper) {
        /* Stays 0 in the posted line if the wrapper writes no value. */
        double v = 0;
        object_method(x->wrapper, gensym("getparameter"), (void *)(long)atom_getlong(av + 1), &v);
        object_post((t_object *)x, "parameter %s: %g", argText(ac, av, 1), v);
    } else if (!strcmp(cmd, "process"))
        cmdProcess(x, ac, av);
    else if (!strcmp(cmd, "synth"))
        cmdSynth(x, ac, av);
    else if (!strcmp(cmd, "save"))
        cmdPreset(x, ac, av, 1);
    else if (!strcmp(cmd, "load"))
        cmdPreset(x, ac, av, 0);
    else if (!strcmp(cmd, "free"))
        closeWrapper(x);
}

/* Treats the end of the atoms as a last separator. For "open F /a/b | attrs" (5 atoms), i = 3 runs
   three atoms from 0 and sets start to 4, then i = 5 runs one atom from 4. Testing the end first
   keeps the atom past the last from being read. */
static void kivplugext_loadbang(t_kivplugext *x)
{
    long start = 0;
    for (long i = 0; i <= x->argc; i++) {
        if (i == x->argc || (atom_gettype(x->argv + i) == A_SYM && !strcmp(atom_getsym(x->argv + i)->name, "|"))) {
            run(x, i - start, x->argv + start);
            start = i + 1;
        }
    }
}

static void kivplugext_parameterchanged(t_kivplugext *x, int index, float value)
{
    object_post((t_object *)x, "parameterchanged %d %g", index, (double)value);
}

static void kivplugext_timeupdate(t_kivplugext *x, void **record)
{
    (void)x;
    (void)record;
}

KIVTEST_EXPORT void main(void *bundle)
{
    (void)bundle;
    t_class *c = class_new("kivplugext", (method)kivplugext_new, (method)kivplugext_free, sizeof(t_kivplugext), 0,
                           A_GIMME, 0);
    class_addmethod(c, (method)kivplugext_loadbang, "loadbang", 0);
    /* Both owner methods take plain C arguments, an int and a float or a pointer, not atoms, hence
       A_CANT. */
    class_addmethod(c, (method)kivplugext_parameterchanged, "parameterchanged", A_CANT, 0);
    class_addmethod(c, (method)kivplugext_timeupdate, "timeupdate", A_CANT, 0);
    class_register(gensym("box"), c);
    /* Must be set before the first instance, because kivplugext_new allocates from it. */
    s_class = c;
}
