/* What the test plug-in saw, read by the tests through the symbol
   testvst_record of the loaded plug-in (the same library the host loaded,
   found again with RTLD_NOLOAD). Shared fields are read and written with
   the compilers' __atomic built-ins where threads meet. */
#ifndef TESTVST_RECORD_H
#define TESTVST_RECORD_H

#include <stdint.h>

#define TESTVST_LOG 1024
#define TESTVST_EVENTS 64
/* Length of the vendor text and of the last shell name. */
#define TESTVST_LONG_TEXT 120

typedef intptr_t (*testvst_master)(void *effect, int opcode, int index, intptr_t value, void *ptr, float opt);

struct testvst_time {
    double samplePos, sampleRate, nanoSeconds, ppqPos, tempo, barStartPos, cycleStartPos, cycleEndPos;
    int timeSigNumerator, timeSigDenominator;
    int flags, smpteFrameRate, smpteOffset;
};

struct testvst_record {
    int entries;              /* entry function calls */
    int live;                 /* effects not yet closed */
    intptr_t currentId;       /* the host's answer to opcode 2 at the last entry */
    char cwdAtEntry[1024];    /* working folder at the last entry */
    char directory[1024];     /* the host's answer to opcode 41 at the last open */
    intptr_t hostCanDo[4];    /* "sendVstTimeInfo", "receiveVstMidiEvent", "supportShell", "nonsense" */
    testvst_master master;    /* the host callback of the last entry */

    int nops;                 /* dispatcher calls, in order */
    int ops[TESTVST_LOG];
    int opIndex[TESTVST_LOG];
    intptr_t opValue[TESTVST_LOG];

    int setParameterCalls;
    int processCalls;         /* replacing or accumulating */
    int lastSampleFrames;
    int haveTime;
    struct testvst_time lastTime;

    int eventsIn;             /* events the last opcode 25 carried */
    unsigned char eventBytes[TESTVST_EVENTS][4];
    int eventOffsets[TESTVST_EVENTS];

    intptr_t editorParent;    /* the pointer opcode 14 carried */
    float sampleRate;         /* opcode 10 */
    intptr_t blockSize;       /* opcode 11 */

    int chunkSize;            /* when not 0, opcode 23 answers this size */
    int chunkSet;             /* bytes opcode 24 last took */

    int hold;                 /* processing waits while this is set */
    int inProcess;            /* set while processing */
};

#endif
