/* A bare VST 2 host for comparisons: opens a plug-in, switches it on and
   calls its processReplacing in place over a raw file of 32-bit floats.
       vstharness PLUGIN IN OUT CHANNELS BLOCK RATE [REPEAT]
   IN holds CHANNELS interleaved channels; OUT gets the plug-in's outputs,
   interleaved. REPEAT runs the whole file that many times (for timing),
   writing only the first pass. Prints the median time of a block in
   nanoseconds to standard error. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "guilib-ext/hosting/VSTStructs.h"

/* Runs one plug-in over a whole file and times every block. main loads the library, gets the
   effect from its entry function, opens and starts it, then pushes the file through in blocks,
   using the same buffers for input and output. The block size and rate are set from the command
   line before the entry function is called, because the plug-in may ask the host callback for them
   from that moment on. */
static int s_block = 512;
static float s_rate = 44100;

/* Requests not listed, the one for the time among them, get 0, so the plug-in sees no transport.
   The rate is returned as a whole number, its fraction cut off. */
static t_fstPtrInt host(AEffect *effect, int opcode, int index, t_fstPtrInt value, void *ptr, float opt)
{
    (void)effect;
    (void)index;
    (void)value;
    (void)opt;
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetSampleRate:
        return (t_fstPtrInt)s_rate;
    case audioMasterGetBlockSize:
        return s_block;
    case audioMasterGetVendorString:
    case audioMasterGetProductString:
        if (ptr)
            strcpy((char *)ptr, "vstharness");
        return 0;
    default:
        return 0;
    }
}

typedef AEffect *(*Entry)(t_fstPtrInt (*)(AEffect *, int, int, t_fstPtrInt, void *, float));

static int compareLong(const void *a, const void *b)
{
    long x = *(const long *)a, y = *(const long *)b;
    /* Yields -1, 0 or 1; a plain difference of two longs might not fit the int that qsort expects. */
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: vstharness PLUGIN IN OUT CHANNELS BLOCK RATE [REPEAT]\n");
        return 2;
    }
    const int filech = atoi(argv[4]);
    s_block = atoi(argv[5]);
    s_rate = (float)atof(argv[6]);
    const int repeat = argc > 7 ? atoi(argv[7]) : 1;
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "vstharness: %s\n", dlerror());
        return 1;
    }
    Entry entry = (Entry)dlsym(lib, "VSTPluginMain");
    /* Older VST 2 plug-ins export their entry function as "main". */
    if (!entry)
        entry = (Entry)dlsym(lib, "main");
    AEffect *e = entry ? entry(host) : NULL;
    if (!e || e->magic != 0x56737450 || !e->processReplacing) {
        fprintf(stderr, "vstharness: no plug-in that replaces\n");
        return 1;
    }
    /* Rate and block size are set while the plug-in is still off, since plug-ins commonly prepare
       their buffers when switched on. */
    e->dispatcher(e, effOpen, 0, 0, 0, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, 0, s_rate);
    e->dispatcher(e, effSetBlockSize, 0, s_block, 0, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, 0, 0);
    e->dispatcher(e, 71, 0, 0, 0, 0); /* start process */

    FILE *in = fopen(argv[2], "rb");
    if (!in) {
        fprintf(stderr, "vstharness: cannot read %s\n", argv[2]);
        return 1;
    }
    fseek(in, 0, SEEK_END);
    /* Counts whole frames only: with two channels a frame is 8 bytes, so a file of 100 bytes gives
       12 frames and the last 4 bytes are ignored. */
    const long frames = ftell(in) / (long)(sizeof(float) * (size_t)filech);
    fseek(in, 0, SEEK_SET);
    float *data = calloc((size_t)(frames * filech + 1), sizeof(float));
    if (fread(data, sizeof(float) * (size_t)filech, (size_t)frames, in) != (size_t)frames) {
        fprintf(stderr, "vstharness: short read\n");
        return 1;
    }
    fclose(in);
    const int outs = e->numOutputs;
    /* In-place processing needs one buffer for each input or output, whichever are more: one input
       and two outputs take two. */
    const int nch = e->numInputs > outs ? e->numInputs : (outs > 0 ? outs : 1);
    float **ch = calloc((size_t)nch, sizeof(float *));
    for (int c = 0; c < nch; c++)
        ch[c] = calloc((size_t)s_block, sizeof(float));
    FILE *out = fopen(argv[3], "wb");
    if (!out) {
        fprintf(stderr, "vstharness: cannot write %s\n", argv[3]);
        return 1;
    }
    /* Rounds up, so 1000 frames in blocks of 512 make two blocks, the second ending in 24 frames
       of silence. */
    const long blocks = (frames + s_block - 1) / s_block;
    long *times = calloc((size_t)(blocks * repeat + 1), sizeof(long));
    long timed = 0;
    for (int pass = 0; pass < repeat; pass++) {
        for (long b = 0; b < blocks; b++) {
            /* The buffers are refilled for every block because the previous call left its output
               in them. Inputs beyond the file's channels get silence. */
            const long start = b * s_block;
            for (int c = 0; c < nch; c++)
                for (int i = 0; i < s_block; i++)
                    ch[c][i] = (c < filech && start + i < frames) ? data[(start + i) * filech + c] : 0.f;
            struct timespec t0, t1;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            e->processReplacing(e, ch, ch, s_block);
            clock_gettime(CLOCK_MONOTONIC, &t1);
            times[timed++] = (t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec);
            /* Stops at the last real frame, so the padding is not written and OUT has as many
               frames as IN. */
            if (pass == 0)
                for (int i = 0; i < s_block && start + i < frames; i++)
                    for (int c = 0; c < outs; c++)
                        fwrite(&ch[c][i], sizeof(float), 1, out);
        }
    }
    fclose(out);
    qsort(times, (size_t)timed, sizeof(long), compareLong);
    /* With an even number of blocks this is the upper of the two middle times; with none it prints
       0. */
    fprintf(stderr, "vstharness: median block %ld ns\n", timed ? times[timed / 2] : 0L);
    /* Shuts down in the reverse order of the start. */
    e->dispatcher(e, 72, 0, 0, 0, 0); /* stop process */
    e->dispatcher(e, effMainsChanged, 0, 0, 0, 0);
    e->dispatcher(e, effClose, 0, 0, 0, 0);
    return 0;
}
