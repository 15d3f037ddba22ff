/* A small VST 2 plug-in for the hosting tests, built in variants:
   TESTVST_CHUNKS      keeps its programs as opaque data
   TESTVST_ACCUMULATE  has only the accumulating process function
   TESTVST_NOEDITOR    has no editor
   TESTVST_RECT        reports the editor rectangle (0, 0, 10, 400)
   TESTVST_SHELL       a shell naming three plug-ins, one of them twice
   TESTVST_BADMAGIC    its record has another magic
   TESTVST_NODISPATCHER  its record has no dispatcher
   TESTVST_ENTRY_MAIN  its entry is called main
   TESTVST_NOPARAMFUNCS  its record has no parameter functions
   TESTVST_MANYCHANNELS  its record claims 2^31 - 1 input channels
   Two channels in and out, three parameters (output = input × 2 × Gain),
   four programs; MIDI it receives is sent back to the host in the next
   processing call. Everything it is asked is noted in testvst_record. */
#include <stdlib.h>
#include <string.h>
#include <stdio.h>
#include <unistd.h>

#include "guilib-ext/hosting/VSTStructs.h"
#include "testvst_record.h"

/* Implements a gain effect whose functions note what the host asks of them in one exported global.
   The entry function fills an effect record and stores the plug-in in its object field, where the
   callbacks find it again. Parameter values belong to the current program, so switching programs
   also switches the gain. MIDI waits in the plug-in from effProcessEvents until the next
   processing call, which passes it to the host before computing audio. A test can park processing
   through the hold field and see from inProcess that it has got there. */
#define EXPORT __attribute__((visibility("default")))

EXPORT struct testvst_record testvst_record;

#define NPARAMS 3
#define NPROGRAMS 4

/* Doubles as the chunk format: effGetChunk and effSetChunk copy these structs whole, so a change
   of fields changes the chunk size. With 4-byte floats one program takes 32 + 3 × 4 = 44 bytes and
   the bank of four 176. */
typedef struct {
    char name[32];
    float values[NPARAMS];
} program;

typedef struct {
    AEffect effect;
    audioMasterCallback master;
    program programs[NPROGRAMS];
    int current;
    int nevents;
    unsigned char events[TESTVST_EVENTS][4];
    int offsets[TESTVST_EVENTS];
    /* Lives in the plug-in because effGetChunk hands out its address; the data stays readable
       until the next effGetChunk or the close. */
    unsigned char chunk[sizeof(program) * NPROGRAMS];
} plugin;

static const char *paramNames[NPARAMS] = {"Gain", "Pan", "Mix"};
static const int shellIds[] = {CCONST('K', 'v', 'S', 'a'), CCONST('K', 'v', 'S', 'b'), CCONST('K', 'v', 'S', 'a'),
                               CCONST('K', 'v', 'S', 'c')};
static const char *shellNames[] = {"Shell A", "Shell B", "Shell A again", "Shell C"};
/* Position in the shell list, shared by all instances from this library, not kept per plug-in. */
static int shellNext;

/* Appends one dispatcher call to the log. Once TESTVST_LOG entries are stored, later calls are
   dropped and nops stays at 1024. */
static void note(int op, int index, intptr_t value)
{
    int n = testvst_record.nops;
    if (n < TESTVST_LOG) {
        testvst_record.ops[n] = op;
        testvst_record.opIndex[n] = index;
        testvst_record.opValue[n] = value;
        testvst_record.nops = n + 1;
    }
}

/* Replaces the pending events with the MIDI events of this list; any not yet sent are lost. Null
   and non-MIDI entries take no slot and at most TESTVST_EVENTS are kept, so a list of three with
   one non-MIDI entry gives eventsIn 2. The bytes are copied, so nothing points into the host's
   list afterwards. */
static void takeEvents(plugin *p, const t_fstEvents *ev)
{
    p->nevents = 0;
    for (int i = 0; i < ev->numEvents && p->nevents < TESTVST_EVENTS; i++) {
        const t_fstMidiEvent *m = (const t_fstMidiEvent *)ev->events[i];
        if (!m || m->type != kVstMidiType)
            continue;
        memcpy(p->events[p->nevents], m->midiData, 4);
        memcpy(testvst_record.eventBytes[p->nevents], m->midiData, 4);
        p->offsets[p->nevents] = m->deltaFrames;
        testvst_record.eventOffsets[p->nevents] = m->deltaFrames;
        p->nevents++;
    }
    testvst_record.eventsIn = p->nevents;
}

static void sendEvents(plugin *p)
{
    if (p->nevents == 0)
        return;
    /* Laid out as a VST event list, a count, a pointer-sized word and then the event pointers, but
       with room for TESTVST_EVENTS of them. */
    struct {
        int numEvents;
        intptr_t pad;
        t_fstEvent *events[TESTVST_EVENTS];
    } list;
    t_fstMidiEvent records[TESTVST_EVENTS];
    /* The fields not set below reach the host as zero. */
    memset(&records, 0, sizeof records);
    list.numEvents = p->nevents;
    list.pad = 0;
    for (int i = 0; i < p->nevents; i++) {
        records[i].type = kVstMidiType;
        records[i].byteSize = sizeof(t_fstMidiEvent);
        records[i].deltaFrames = p->offsets[i];
        memcpy(records[i].midiData, p->events[i], 4);
        list.events[i] = (t_fstEvent *)&records[i];
    }
    /* Emptied before the host is called, so that events it delivers from within this call are kept
       for the next block and not wiped afterwards. The list and its records are on the stack and
       end with this function. */
    p->nevents = 0;
    p->master(&p->effect, audioMasterProcessEvents, 0, 0, &list, 0.0f);
}

static void beforeProcess(plugin *p, int frames)
{
    /* Raised before the wait on hold: a test that sets hold and then sees inProcess at 1 knows
       that processing is parked here, with the call not yet counted. */
    __atomic_store_n(&testvst_record.inProcess, 1, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&testvst_record.hold, __ATOMIC_SEQ_CST))
        usleep(100);
    testvst_record.processCalls++;
    testvst_record.lastSampleFrames = frames;
    /* The host may answer null, which leaves lastTime as it was. haveTime is not cleared here, so
       it tells that some call got a time, not that the latest one did. */
    const t_fstTimeInfo *t = (const t_fstTimeInfo *)p->master(&p->effect, audioMasterGetTime, 0, 0, 0, 0.0f);
    if (t) {
        struct testvst_time *r = &testvst_record.lastTime;
        r->samplePos = t->samplePos;
        r->sampleRate = t->sampleRate;
        r->nanoSeconds = t->nanoSeconds;
        r->ppqPos = t->ppqPos;
        r->tempo = t->tempo;
        r->barStartPos = t->barStartPos;
        r->cycleStartPos = t->cycleStartPos;
        r->cycleEndPos = t->cycleEndPos;
        r->timeSigNumerator = t->timeSigNumerator;
        r->timeSigDenominator = t->timeSigDenominator;
        r->flags = t->flags;
        r->smpteFrameRate = t->smpteFrameRate;
        r->smpteOffset = t->smpteOffset;
        testvst_record.haveTime = 1;
    }
    sendEvents(p);
}

static void afterProcess(void)
{
    __atomic_store_n(&testvst_record.inProcess, 0, __ATOMIC_SEQ_CST);
}

#ifndef TESTVST_ACCUMULATE
static void processReplacing(AEffect *e, float **in, float **out, int frames)
{
    plugin *p = (plugin *)e->object;
    beforeProcess(p, frames);
    /* The starting Gain of 0.5 gives a factor of 1, which passes the input unchanged; a Gain of 1
       doubles it. The gain is read once and holds for the whole block. */
    float g = 2.0f * p->programs[p->current].values[0];
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < frames; i++)
            out[c][i] = in[c][i] * g;
    afterProcess();
}
#endif

/* Adds to what the output buffers already hold, so a host wanting only this plug-in's signal has
   to clear them first. Every variant offers this function, next to processReplacing where that
   exists. */
static void processAccumulating(AEffect *e, float **in, float **out, int frames)
{
    plugin *p = (plugin *)e->object;
    beforeProcess(p, frames);
    float g = 2.0f * p->programs[p->current].values[0];
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < frames; i++)
            out[c][i] += in[c][i] * g;
    afterProcess();
}

/* Counts the call even when the index is out of range. The value is stored as given, without
   clamping to 0..1, and only in the current program. */
static void setParameter(AEffect *e, int index, float value)
{
    plugin *p = (plugin *)e->object;
    testvst_record.setParameterCalls++;
    if (index >= 0 && index < NPARAMS)
        p->programs[p->current].values[index] = value;
}

static float getParameter(AEffect *e, int index)
{
    plugin *p = (plugin *)e->object;
    return index >= 0 && index < NPARAMS ? p->programs[p->current].values[index] : 0.0f;
}

/* Notes the request before acting on it, so opcodes that fall to the default and answer 0 appear
   in the log as well. */
static intptr_t dispatcher(AEffect *e, int op, int index, intptr_t value, void *const ptr, float opt)
{
    plugin *p = (plugin *)e->object;
    note(op, index, value);
    switch (op) {
    case effOpen: {
        /* The answer to opcode 41 is taken as a text pointer; null is recorded as empty text. */
        const char *dir = (const char *)p->master(e, 41, 0, 0, 0, 0.0f);
        snprintf(testvst_record.directory, sizeof testvst_record.directory, "%s", dir ? dir : "");
        static const char *asks[4] = {"sendVstTimeInfo", "receiveVstMidiEvent", "supportShell", "nonsense"};
        for (int i = 0; i < 4; i++)
            testvst_record.hostCanDo[i] = p->master(e, audioMasterCanDo, 0, 0, (void *)asks[i], 0.0f);
        return 0;
    }
    /* The effect record e lies inside p, so the host must not touch it once this returns. */
    case effClose:
        testvst_record.live--;
        free(p);
        return 0;
    /* A number out of range leaves the current program as it is. */
    case effSetProgram:
        if (value >= 0 && value < NPROGRAMS)
            p->current = (int)value;
        return 0;
    case effGetProgram:
        return p->current;
    case effSetProgramName:
        /* Cuts the name to 31 characters and the terminator, which also bounds what
           effGetProgramName copies out. */
        snprintf(p->programs[p->current].name, sizeof p->programs[p->current].name, "%s", (const char *)ptr);
        return 0;
    case effGetProgramName:
        strcpy((char *)ptr, p->programs[p->current].name);
        return 0;
    case effGetParamDisplay:
        if (index >= 0 && index < NPARAMS)
            sprintf((char *)ptr, "%.2f", p->programs[p->current].values[index]);
        return 0;
    case effGetParamName:
        if (index >= 0 && index < NPARAMS)
            strcpy((char *)ptr, paramNames[index]);
        return 0;
    case effSetSampleRate:
        testvst_record.sampleRate = opt;
        return 0;
    case effSetBlockSize:
        testvst_record.blockSize = value;
        return 0;
    case effEditGetRect: {
#ifdef TESTVST_RECT
        /* Static because the host receives its address and reads it after this call has returned. */
        static ERect rect = {0, 0, 10, 400};
        *(ERect **)ptr = &rect;
        return 1;
#else
        return 0;
#endif
    }
    case effEditOpen:
        testvst_record.editorParent = (intptr_t)ptr;
        return 1;
    case effGetChunk: {
        /* A non-zero index means the current program alone, zero the whole bank; effSetChunk
           follows the same rule. */
        int n = index ? 1 : NPROGRAMS;
        const program *from = index ? &p->programs[p->current] : p->programs;
        memcpy(p->chunk, from, sizeof(program) * n);
        *(void **)ptr = p->chunk;
        /* A non-zero chunkSize in the record replaces only the size reported, not the bytes
           copied. */
        return testvst_record.chunkSize ? testvst_record.chunkSize : (intptr_t)(sizeof(program) * n);
    }
    case effSetChunk: {
        /* The size offered is noted before it is checked, so a refused chunk shows up too.
           Anything but the exact size of one program or of the bank leaves the programs unchanged
           and answers 0. */
        testvst_record.chunkSet = (int)value;
        int n = index ? 1 : NPROGRAMS;
        if (value != (intptr_t)(sizeof(program) * n))
            return 0;
        memcpy(index ? &p->programs[p->current] : p->programs, ptr, sizeof(program) * n);
        return 1;
    }
    case effProcessEvents:
        takeEvents(p, (const t_fstEvents *)ptr);
        return 1;
    case effCanBeAutomated:
        return 1;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= NPROGRAMS)
            return 0;
        strcpy((char *)ptr, p->programs[index].name);
        return 1;
    case effGetInputProperties:
    case effGetOutputProperties:
        if (index < 0 || index >= 2)
            return 0;
        sprintf((char *)ptr, "%s %d", op == effGetInputProperties ? "In" : "Out", index + 1);
        ((t_fstPinProperties *)ptr)->flags = 3;
        return 1;
    case effGetPlugCategory:
#ifdef TESTVST_SHELL
        /* Only the shell itself answers 10. When the host has named one of the inner plug-ins,
           entry gives the record that plug-in's id and the answer is 1, as for an ordinary effect. */
        if (e->uniqueID == CCONST('K', 'v', 'S', 'h'))
            return 10;
#endif
        return 1;
    case effGetEffectName:
        strcpy((char *)ptr, "Kiv Test Plug-in");
        return 1;
    case effGetVendorString:
        /* Longer than the 64 bytes hosts are told to expect. */
        memset(ptr, '-', TESTVST_LONG_TEXT);
        memcpy(ptr, "Kiv", 3);
        ((char *)ptr)[TESTVST_LONG_TEXT] = 0;
        return 1;
    case effGetVendorVersion:
        return 1100;
    case effCanDo:
        /* In VST 2, -1 is a definite no, whereas 0 would mean "don't know". */
        return strcmp((const char *)ptr, "receiveVstMidiEvent") == 0 || strcmp((const char *)ptr, "sendVstMidiEvent") == 0
                   ? 1
                   : -1;
    case effShellGetNextPlugin: {
        /* The 0 ends the list, and the rewind lets the next scan start from the first name again. */
        if (shellNext >= 4) {
            shellNext = 0;
            return 0;
        }
        /* The last name is longer than the 64 bytes hosts are told to expect. */
        memset(ptr, '.', TESTVST_LONG_TEXT);
        /* The name overwrites the start of the dots. For the first three the terminator comes
           right after the name; the fourth ends at TESTVST_LONG_TEXT, giving "Shell C" and 113
           dots. */
        memcpy(ptr, shellNames[shellNext], strlen(shellNames[shellNext]));
        ((char *)ptr)[shellNext == 3 ? TESTVST_LONG_TEXT : strlen(shellNames[shellNext])] = 0;
        return shellIds[shellNext++];
    }
    default:
        return 0;
    }
}

static AEffect *entry(audioMasterCallback master)
{
#if defined(TESTVST_BADMAGIC) || defined(TESTVST_NODISPATCHER)
    /* A host never closes a record it does not take: nothing to free. */
    static plugin kept;
    plugin *p = &kept;
    memset(p, 0, sizeof *p);
#else
    /* Zeroed, so that what a variant leaves out, such as processReplacing under
       TESTVST_ACCUMULATE, is null in the record. */
    plugin *p = calloc(1, sizeof *p);
#endif
    testvst_record.entries++;
    testvst_record.live++;
    testvst_record.master = (testvst_master)master;
    if (!getcwd(testvst_record.cwdAtEntry, sizeof testvst_record.cwdAtEntry))
        testvst_record.cwdAtEntry[0] = 0;
    /* Asked with a null effect, as the host has no record yet. The shell variant takes its id from
       this answer below. */
    testvst_record.currentId = master(0, audioMasterCurrentId, 0, 0, 0, 0.0f);
    p->master = master;
    for (int i = 0; i < NPROGRAMS; i++) {
        sprintf(p->programs[i].name, "Program %d", i + 1);
        p->programs[i].values[0] = 0.5f;
        /* Pan runs 0, 0.1, 0.2, 0.3 over the programs, so besides the name it is the value that
           tells them apart at the start. */
        p->programs[i].values[1] = 0.1f * (float)i;
        p->programs[i].values[2] = 1.0f;
    }
    AEffect *e = &p->effect;
#ifdef TESTVST_BADMAGIC
    e->magic = CCONST('V', 's', 't', 'Q');
#else
    e->magic = kEffectMagic;
#endif
    e->object = p;
#ifdef TESTVST_NODISPATCHER
    (void)dispatcher;
#else
    e->dispatcher = dispatcher;
#endif
    e->process = processAccumulating;
#ifdef TESTVST_NOPARAMFUNCS
    (void)setParameter;
    (void)getParameter;
#else
    e->setParameter = setParameter;
    e->getParameter = getParameter;
#endif
    e->numPrograms = NPROGRAMS;
    e->numParams = NPARAMS;
#ifdef TESTVST_MANYCHANNELS
    e->numInputs = 0x7fffffff;
#else
    e->numInputs = 2;
#endif
    e->numOutputs = 2;
    int flags = 0;
#ifndef TESTVST_NOEDITOR
    flags |= effFlagsHasEditor;
#endif
#ifndef TESTVST_ACCUMULATE
    flags |= effFlagsCanReplacing;
    e->processReplacing = processReplacing;
#endif
#ifdef TESTVST_CHUNKS
    flags |= effFlagsProgramChunks;
#endif
    /* A word of garbage above the flags: hosts read only the low 32 bits. */
    e->flags = (t_fstPtrInt)((uint64_t)0xA5A5A5A5u << 32 | (uint32_t)flags);
    e->uniqueID = CCONST('K', 'v', 'T', 's');
    e->version = 1100;
#ifdef TESTVST_SHELL
    /* Without an id from the host the record stands for the shell itself; with one, for the
       plug-in asked for. The id is not checked against shellIds. */
    e->uniqueID = testvst_record.currentId ? (int)testvst_record.currentId : CCONST('K', 'v', 'S', 'h');
#endif
    return e;
}

#ifdef TESTVST_ENTRY_MAIN
EXPORT AEffect *main(audioMasterCallback master)
{
    return entry(master);
}
#else
EXPORT AEffect *VSTPluginMain(audioMasterCallback master)
{
    return entry(master);
}
#endif
