// The kiv object's diagnostics and developer messages: counters and tables
// posted to the console, debugging switches, the glossary shown in the clue
// window, the support-information dictionary, the object server switch, test
// dialogs and the memory allocator benchmark.
#include "kiv/kivdiag.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "core/app/kivanswer_internal.h"
#include "core/app/kivdiag_internal.h"
#include "core/kernel/objsys_internal.h"
#include "core/kernel/sysmem_internal.h"
#include "kivremote/remote.h"
#include "kiv/jclue.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/cocoa_utils.h"
#include "kiv/collective.h"
#include "kiv/datetime.h"
#include "kiv/dialogfolders.h"
#include "kiv/dictionary.h"
#include "kiv/externals.h"
#include "kiv/fileformat.h"
#include "kiv/jdialog.h"
#include "kiv/filekind.h"
#include "kiv/fileops.h"
#include "kiv/kivobject.h"
#include "kiv/obj.h"
#include "kiv/objfree.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/sched.h"
#include "kiv/schedpoll.h"
#include "kiv/searchpath.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysinfo.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "kiv/timer.h"
#include "kiv/translation.h"

extern "C" {
// Has C linkage and is a plain char, so code that shares it with connection threads goes through
// the atomic builtins, as m_debugipc and reset do.
char g_kivremote_cpost_enable = 0;
}

using kiv::objsys::as_method;

namespace {

// Names are interned, so the handlers below compare symbols by pointer: `== S("clear")` is a
// complete test and needs no string comparison.
symbol *S(const char *name) { return gensym(name); }

#ifdef KIV_DEVELOPER_BUILD
// A constant rather than an #ifdef around each handler: both branches of the developer messages
// are compiled in every build, and only the flag decides which one runs.
constexpr bool kDeveloperBuild = true;
#else
constexpr bool kDeveloperBuild = false;
#endif

// Made by the first successful "definejargon" and null again after "killjargon", so readers check
// it before each lookup.
t_dictionary *s_jargon = nullptr;
// Filled once by kiv_initsupportinfo and null until then; "copysupportinfotoclipboard" does
// nothing while it is null.
t_dictionary *s_supportinfo = nullptr;
// Set while the clock's benchmark run is still pending or in progress. That run clears it at its
// end, and reset clears it early.
t_clock *s_benchClock = nullptr;

// ---- developer aids ----

// A break into the debugger is only requested while one is attached: without
// one, SIGTRAP would end the process.
bool debuggerAttached()
{
    // The kernel lists the tracing process here as "TracerPid:" and a number. The prefix is 10
    // characters long, so the number is read from offset 10; atol skips the tab, and 0 means that
    // nobody traces. If the file cannot be opened, the loop reads nothing and the answer is false.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return std::atol(line.c_str() + 10) != 0;
    return false;
}

void m_crash(t_kivobject *)
{
    // Other builds only post what would happen and return, so the message cannot end a user's
    // session.
    if (!kDeveloperBuild) {
        post("crash: a developer build would crash here to test crash reports");
        return;
    }
    __builtin_trap();
}

void m_debugbreak(t_kivobject *)
{
    if (!kDeveloperBuild) {
        post("debugbreak: a developer build would break into an attached debugger here");
        return;
    }
    raise(SIGTRAP);
}

void m_mempagetest(t_kivobject *)
{
    if (!kDeveloperBuild) {
        post("mempagetest: a developer build would write past the end of a 74-byte block here to trip the "
             "guard of the page-aligned allocation mode");
        return;
    }
    // The volatile type keeps the compiler from dropping a store that nothing reads; without it
    // the test write could vanish.
    auto *block = static_cast<volatile char *>(static_cast<void *>(sysmem_newptr(74)));
    if (!block)
        return;
    // Valid indexes of the 74-byte block are 0 to 73, so index 74 is the first byte past its end.
    // The overrun is the purpose of this test.
    block[74] = 1;
    sysmem_freeptr(const_cast<char *>(block));
}

// ---- counters and tables ----

void m_debug(t_kivobject *, t_atom_long on)
{
    // The break comes before the switch changes, so a debugger stopping here still sees the old
    // g_kiv_debug. In other builds the first operand is false and the process status is not read.
    if (kDeveloperBuild && debuggerAttached())
        raise(SIGTRAP);
    g_kiv_debug = on != 0 ? 1 : 0;
    post(g_kiv_debug ? "turning on debugging" : "turning off debugging");
}

void m_size(t_kivobject *) { post("%lld symbols in memory", static_cast<long long>(symtab_total())); }
void m_counter(t_kivobject *) { utils_report(); }
void m_reset(t_kivobject *) { utils_resetcount(); }

// The arguments come in the order month, day, year: "goto 1 2 2000" is 2 January 2000. The time
// fields stay zero from the initialiser, and the seconds are posted in hexadecimal.
void m_goto(t_kivobject *, t_atom_long month, t_atom_long day, t_atom_long year)
{
    t_datetime d{};
    d.year = t_int32(year);
    d.month = t_int32(month);
    d.day = t_int32(day);
    post("%llx", static_cast<unsigned long long>(systime_datetoseconds(&d)));
}

void m_printsymvalue(t_kivobject *, symbol *s)
{
    if (!s)
        return;
    // Only the pointer bound to the symbol is shown, first in hexadecimal and then as a signed
    // decimal. It is not followed, so a symbol bound to nothing posts 0 (0).
    auto address = reinterpret_cast<t_ptr_uint>(s->thing);
    post("%s value %lx (%ld)", s->name, static_cast<unsigned long>(address), static_cast<long>(address));
}

void m_test2floats(t_kivobject *, double a, double b) { post("f1=%f, f2=%f", a, b); }
void m_test3floats(t_kivobject *, double a, double b, double c) { post("f1=%f, f2=%f, f3=%f", a, b, c); }
void m_test4floats(t_kivobject *, double a, double b, double c, double d)
{
    post("f1=%f, f2=%f, f3=%f, f4=%f", a, b, c, d);
}
// Five real arguments are more than the typed dispatch passes: the atoms
// are read here (a missing one counts as 0).
void m_test5floats(t_kivobject *, symbol *, long ac, t_atom *av)
{
    // Starts at zero so that unread places print as 0: "test5floats 1.5 2.5" posts 1.5, 2.5 and
    // three zeros. Atoms after the fifth are ignored.
    double f[5] = {};
    for (long i = 0; i < 5 && i < ac && av; ++i)
        f[i] = atom_getfloat(&av[i]);
    post("f1=%f, f2=%f, f3=%f, f4=%f, f5=%f", f[0], f[1], f[2], f[3], f[4]);
}

void m_takedump(t_kivobject *) { sched_takedump(); }
void m_printqueue(t_kivobject *) { sched_printqueue(); }
void m_printthreads(t_kivobject *) {}
void m_formats(t_kivobject *) { fileformat_printlist(); }
void m_dumpkinds(t_kivobject *) { filekind_dump(); }
void m_editmenustatus(t_kivobject *) { cocoa_utils_editmenustatus(); }
void m_dumpxpcolls(t_kivobject *, t_atom_long on) { xpcoll_setdebug(long(on)); }

// Folders nested deeper than this are not walked (a link cycle ends here).
constexpr int kMaxFolderDepth = 32;

// Walks one folder and calls itself for each subfolder, holding the parent open meanwhile. The
// start folder has depth 0, so up to 33 folders can be open at once at the limit of 32. A folder
// that cannot be opened is skipped silently.
void reportFolder(short path, int depth)
{
    t_pathfolder *folder = path_openfolder(path);
    if (!folder)
        return;
    t_fourcc externs[TYPELIST_MAX];
    short count = 0;
    // The list of external file types is rebuilt for each folder; count tells typelist_included
    // how many entries are filled.
    typelist_make(externs, TYPELIST_EXTERNS, &count);
    const t_fourcc fold = KIV_FOURCC('f', 'o', 'l', 'd');
    char name[MAX_PATH_CHARS];
    t_fourcc type = 0;
    while (path_foldernextfile(folder, &type, name, 0)) {
        if (type == fold) {
            short sub = 0;
            // The depth is tested first, so a folder at depth 32 still has its files checked but
            // its subfolders are not resolved. A subfolder whose path lookup fails or gives 0 is
            // passed over and the walk goes on.
            if (depth < kMaxFolderDepth && path_getpath(path, name, &sub) == 0 && sub)
                reportFolder(sub, depth + 1);
        } else if (typelist_included(type, externs, count)) {
            // The file of this folder, not the first of that name on the search path.
            if (classfilename_getproperty_forfile(S(name), path, S("ov9factoryexternal")) != S("yes"))
                post("%s: non-factory external\n", name);
        }
    }
    path_closefolder(folder);
}

void m_reportnonfactoryexternals(t_kivobject *) { kiv::diag::reportNonFactoryExternals(path_getsupportpath()); }

// ---- switches ----

// Connection threads read the switch while it changes.
void m_debugipc(t_kivobject *, t_atom_long on)
{
    // Relaxed order is enough because the switch stands alone: no other data is handed over with
    // it, and a thread that sees the change slightly late only prints a little more or less.
    __atomic_store_n(&g_kivremote_cpost_enable, char(on != 0 ? 1 : 0), __ATOMIC_RELAXED);
}
void m_mempagealign(t_kivobject *, t_atom_long on) { sysmem_mempagealign(on != 0 ? 1 : 0); }

// ---- glossary ----

bool isSym(const t_atom *a) { return a->a_type == A_SYM && a->a_w.w_sym; }

void m_definejargon(t_kivobject *, symbol *, long ac, t_atom *av)
{
    // A definition needs a term and at least one further atom. The term "clear" is refused because
    // m_jargon uses that word to empty the clue window, so such an entry could never be shown.
    if (ac < 2 || !av || !isSym(&av[0]) || av[0].a_w.w_sym == S("clear"))
        return;
    if (!s_jargon) {
        s_jargon = dictionary_new();
        if (!s_jargon) {
            kiv_error("could not initialize jargon dictionary");
            return;
        }
    }
    char *text = nullptr;
    long size = 0;
    // Everything after the term is joined into one text, allocated for this call and released
    // below. The dictionary must therefore hold its own copy rather than this pointer.
    if (atom_gettext(ac - 1, av + 1, &size, &text, 2) != 0 || !text)
        return;
    dictionary_appendstring(s_jargon, av[0].a_w.w_sym, text);
    sysmem_freeptr(text);
}

void m_jargon(t_kivobject *, symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return;
    // A first atom that is not a symbol empties the clue window just as "clear" does, whereas a
    // message without atoms changes nothing.
    if (!isSym(&av[0]) || av[0].a_w.w_sym == S("clear")) {
        jclue_writetext(0, "", "");
        return;
    }
    const char *text = nullptr;
    symbol *term = av[0].a_w.w_sym;
    // The text still belongs to the dictionary and is not freed here. A term without an entry
    // leaves the clue window as it was.
    if (s_jargon && dictionary_getstring(s_jargon, term, &text) == KERNEL_ERR_NONE && text)
        jclue_writetext(0, term->name, text);
}

void m_killjargon(t_kivobject *)
{
    if (s_jargon)
        object_free(s_jargon);
    // Reset to null so that the next "definejargon" makes a new dictionary and "jargon" does not
    // search the freed one.
    s_jargon = nullptr;
}

// ---- support information ----

void m_copysupportinfotoclipboard(t_kivobject *x)
{
    if (!s_supportinfo)
        return;
    auto *clip = static_cast<t_object *>(object_new(CLASS_NOBOX, S("clipboard")));
    if (!clip)
        return;
    t_dictionary *d = s_supportinfo;
    // These settings can change during a run, so they are written at each copy, while the version
    // and system entries stay from kiv_initsupportinfo. They go into the shared dictionary itself,
    // so whoever reaches it through its symbol sees them too.
    dictionary_appendlong(d, S("eventinterval"), x->eventinterval);
    dictionary_appendsym(d, S("overdrive"), S(g_kiv_wantpreempt ? "on" : "off"));
    dictionary_appendsym(d, S("mixerparallel"), S(x->mixerparallel ? "on" : "off"));
    dictionary_appendlong(d, S("mixercrossfade"), x->mixergbitmode);
    dictionary_appendfloat(d, S("mixerlatency"), x->mixerlatency);
    dictionary_appendfloat(d, S("mixerramptime"), x->mixerramptime);
    object_method(clip, S("fromdictionary"), d);
    // Frees only the clipboard object; the dictionary stays, as s_supportinfo and the bound symbol
    // still point to it.
    object_free(clip);
}

// ---- object server ----

// The process's one object server: made by the first "startkivserver" (or by
// whoever first asks for the peer's address), freed by "stopkivserver".
void m_startkivserver(t_kivobject *, symbol *, long argc, t_atom *argv)
{
    kivserver_startprocessserver(argc, argv);
}
void m_stopkivserver(t_kivobject *)
{
    // The server is looked up at each call instead of being remembered here, so one that was made
    // on another path is freed as well. Without a server nothing happens.
    if (t_object *server = kivserver_current())
        object_free(server);
}

// ---- dialogs ----

void m_testdialog(t_kivobject *, symbol *prompt, symbol *text)
{
    char *result = nullptr;
    // A missing prompt or text is shown as an empty string. The returned text belongs to this
    // function and may be null, in which case only the answer is posted.
    long answer = jdialog_showtext(prompt ? prompt->name : "", text ? text->name : "", 0, &result);
    post("result is %ld", answer);
    if (result) {
        post("and text is %s", result);
        sysmem_freeptr(result);
    }
}

void m_nameandpassword(t_kivobject *)
{
    char name[256] = "";
    char password[256] = "";
    jdialog_getnameandpassword(name, long(sizeof name), password, long(sizeof password));
    std::memset(password, 0, sizeof password);
}

// ---- memory benchmark ----

constexpr long kBenchCount = 10240;

// One timed block: its size in bytes, then how long taking and releasing it lasted, in
// milliseconds.
struct BenchRecord {
    double size;
    double alloctime;
    double freetime;
};
// Three doubles make 24 bytes, and 24 * 10240 = 245760. A changed field or count stops the build
// here.
static_assert(sizeof(BenchRecord) * kBenchCount == 245760, "benchmark table size");
long s_benchCount = kBenchCount; // at most kBenchCount

// Measures twice: directly within the message, and once more from a clock with delay 0. The thread
// name and suffix in the printed lines tell the two runs apart. While a clock is pending a further
// "membench" adds no second one, and if none can be made the direct run still takes place.
void m_membench(t_kivobject *x)
{
    rand_setseed(0);
    rerand();
    cpost(g_kiv_wantpreempt ? "membench: overdrive is on\n" : "membench: overdrive is off\n");
    if (!s_benchClock) {
        // The body gets the clock's owner (never null): it runs from the clock.
        s_benchClock = clock_new(x, as_method(kiv_membench_cfn));
        if (s_benchClock)
            clock_delay(s_benchClock, 0);
    }
    // The null argument marks the direct run, which must leave the pending clock alone.
    kiv_membench_cfn(nullptr);
}

// ---- the message table ----

using Message = kiv::KivMessage;
#define M(f) kiv::objsys::answering_method<&f>()
constexpr char L = A_LONG, F = A_FLOAT, Y = A_SYM, DL = A_DEFLONG, G = A_GIMME;

// The types in each row must match the handler's parameters after the object: {L, L, L} goes with
// the three integers of m_goto, and an empty list with a handler that takes the object alone. G
// handlers take the message symbol, a count and the atoms, and check these themselves.
const Message kMessages[] = {
    {"debug", M(m_debug), {DL}},
    {"size", M(m_size), {}},
    {"counter", M(m_counter), {}},
    {"reset", M(m_reset), {}},
    {"goto", M(m_goto), {L, L, L}},
    {"printsymvalue", M(m_printsymvalue), {Y}},
    {"test2floats", M(m_test2floats), {F, F}},
    {"test3floats", M(m_test3floats), {F, F, F}},
    {"test4floats", M(m_test4floats), {F, F, F, F}},
    {"test5floats", M(m_test5floats), {G}},
    {"crash", M(m_crash), {}},
    {"debugbreak", M(m_debugbreak), {}},
    {"membench", M(m_membench), {}},
    {"mempagetest", M(m_mempagetest), {}},
    {"mempagealign", M(m_mempagealign), {DL}},
    {"jargon", M(m_jargon), {G}},
    {"definejargon", M(m_definejargon), {G}},
    {"killjargon", M(m_killjargon), {}},
    {"reportnonfactoryexternals", M(m_reportnonfactoryexternals), {}},
    {"debugipc", M(m_debugipc), {L}},
    {"startkivserver", M(m_startkivserver), {G}},
    {"stopkivserver", M(m_stopkivserver), {}},
    {"testdialog", M(m_testdialog), {Y, Y}},
    {"nameandpassword", M(m_nameandpassword), {}},
    {"editmenustatus", M(m_editmenustatus), {}},
    {"dumpxpcolls", M(m_dumpxpcolls), {L}},
    {"formats", M(m_formats), {}},
    {"takedump", M(m_takedump), {}},
    {"printthreads", M(m_printthreads), {}},
    {"printqueue", M(m_printqueue), {}},
    {"dumpkinds", M(m_dumpkinds), {}},
};
#undef M

// "SYSMEM_MAX_GETBYTES" is the largest block of the small-block heap.
struct Phase {
    // Must keep exactly two %s, filled with the thread name and the poll suffix in that order.
    const char *heading;
    // Block sizes run from base to base + modulus - 1. The phases thus cover 0 to 32750, 32752 to
    // 65502, 1048576 to 2097151 and 20971521 to 22020096 bytes.
    long base;
    long modulus;
    // Chooses the closing report: average size in megabytes, or in bytes when false.
    bool megabytes;
};
constexpr Phase kPhases[] = {
    {"entering getbytes iteration in %s thread%s\n", 0, 32751, false},
    {"entering 1. > getbytes iteration in %s thread%s\n", 32752, 32751, true},
    {"entering 2. > getbytes iteration in %s thread%s\n", 1048576, 1048576, true},
    {"entering 3. > getbytes iteration in %s thread%s\n", 20971521, 1048576, true},
};

} // namespace

namespace kiv::diag {

void addMethods(t_class *c) { kiv::addKivMessages(c, kMessages, false); }

void addUnmarkedMethods(t_class *c)
{
    class_addmethod(c, as_method(m_copysupportinfotoclipboard), "copysupportinfotoclipboard", 0);
}

void reportNonFactoryExternals(short folder)
{
    // Folder 0 means that there is none, so a support folder that was not found reports nothing.
    if (folder)
        reportFolder(folder, 0);
}

void reset()
{
    // The pointer is cleared before the clock is freed, so s_benchClock does not refer to a freed
    // clock at any moment.
    if (t_clock *c = s_benchClock) {
        s_benchClock = nullptr;
        clock_free(c);
    }
    // The handler does not use its object, so null will do. The support dictionary and the
    // benchmark count are left as they are.
    m_killjargon(nullptr);
    __atomic_store_n(&g_kivremote_cpost_enable, char(0), __ATOMIC_RELAXED);
}

long setBenchCount(long count)
{
    long old = s_benchCount;
    // The upper bound protects the results table, which has room for kBenchCount records; the
    // lower one keeps the averages from dividing by zero. A request for 0 gives 1, and 20000 gives
    // 10240. Passing the returned count back restores the earlier state.
    s_benchCount = std::clamp(count, 1L, kBenchCount);
    return old;
}

} // namespace kiv::diag

extern "C" {

long kiv_isdeveloperbuild(void) { return kDeveloperBuild ? 1 : 0; }

void kiv_initsupportinfo(void)
{
    // Later calls keep the first dictionary, so the pointer bound to the symbol stays valid. If
    // the dictionary cannot be made, s_supportinfo stays null and another call may try again.
    if (s_supportinfo)
        return;
    t_dictionary *d = dictionary_new();
    if (!d)
        return;
    // The version as the about box shows it: "Version major.minor.bugfix".
    const int v = g_kiv_version & 0xFFF;
    char version[64];
    // Each part is one hexadecimal digit of the low 12 bits, so 0x812 reads as 8.1.2 and no part
    // can exceed 15.
    std::snprintf(version, sizeof version, "%s %d.%d.%d", str_tr("Version"), (v >> 8) & 0xF, (v >> 4) & 0xF,
                  v & 0xF);
    dictionary_appendsym(d, S("version"), S(version));
    dictionary_appendsym(d, S("platform"), S("linux"));
    dictionary_appendsym(d, S("arch"), S("x64"));
    dictionary_appendsym(d, S("osversion"), S(sysinfo_getosversion()));
    s_supportinfo = d;
    // Other code finds the dictionary through this symbol. It is bound last, when the entries
    // above are in place.
    S("#kiv:supportinfo")->thing = reinterpret_cast<t_object *>(d);
}

// Takes and frees one block at a time in each phase, timing both steps, and prints the maxima and
// averages. The argument serves only as a flag: not null means that the clock made the call and is
// to be disposed of at the end.
void kiv_membench_cfn(void *clock)
{
    const char *thread = systhread_ismainthread() ? "main" : systhread_istimerthread() ? "timer" : "unknown";
    // Marks a main-thread run made while the scheduler is polling; on the other threads the suffix
    // is empty.
    const char *suffix = systhread_ismainthread() && sched_isinpoll() ? " (isinpoll)" : "";
    // Allocated before the timing starts and always at full size, whatever s_benchCount is, so
    // storing a result does not touch the allocator being measured.
    auto *table = static_cast<BenchRecord *>(static_cast<void *>(sysmem_newptrclear(sizeof(BenchRecord) * kBenchCount)));
    if (table) {
        for (const Phase &phase : kPhases) {
            cpost(phase.heading, thread, suffix);
            double maxAlloc = 0, maxFree = 0, sumAlloc = 0, sumFree = 0, sumSize = 0;
            long maxAllocSize = 0, maxFreeSize = 0;
            for (long i = 0; i < s_benchCount; ++i) {
                const long r = rerand();
                // The remainder is taken from the absolute value, since a negative one would put
                // the size below the phase's range. In the first phase the size can be 0.
                const long size = phase.base + (r < 0 ? -r : r) % phase.modulus;
                const double t0 = systimer_gettime();
                char *p = sysmem_newptr(size);
                const double t1 = systimer_gettime();
                sysmem_freeptr(p);
                // Read before the result is stored, so the bookkeeping below falls outside both
                // measured spans.
                const double t2 = systimer_gettime();
                table[i] = {double(size), t1 - t0, t2 - t1};
                // Strictly greater, so the first of several equally slow blocks gives the reported
                // size. If no step took measurable time, the size stays 0.
                if (t1 - t0 > maxAlloc) {
                    maxAlloc = t1 - t0;
                    maxAllocSize = size;
                }
                if (t2 - t1 > maxFree) {
                    maxFree = t2 - t1;
                    maxFreeSize = size;
                }
                sumAlloc += t1 - t0;
                sumFree += t2 - t1;
                sumSize += double(size);
            }
            const double n = double(s_benchCount);
            // Both reports share the same figures and differ in the average size: 1572864 bytes
            // would print as 1.5000 MB in the second form.
            if (!phase.megabytes)
                cpost("in %s thread%s; %s; size < SYSMEM_MAX_GETBYTES\n \t\t  max alloc time: %.3f ms for %ld "
                      "bytes; avg alloc time: %.3f ms (%lu bytes)\n \t\t  max delloc time: %.3f ms for %ld bytes; "
                      "avg dealloc time: %.3f ms\n",
                      thread, suffix, "SYSMEM_ONLY_MALLOC_POOL disabled", maxAlloc, maxAllocSize, sumAlloc / n,
                      static_cast<unsigned long>(sumSize / n), maxFree, maxFreeSize, sumFree / n);
            else
                cpost("in %s thread%s; %s; size > SYSMEM_MAX_GETBYTES\n \t\t  max alloc time: %.3f ms for %ld "
                      "bytes; avg alloc time: %.3f ms (%.4f MB)\n \t\t  max delloc time: %.3f ms for %ld bytes; "
                      "avg dealloc time: %.3f ms\n",
                      thread, suffix, "SYSMEM_ONLY_MALLOC_POOL disabled", maxAlloc, maxAllocSize, sumAlloc / n,
                      sumSize / n / 1048576.0, maxFree, maxFreeSize, sumFree / n);
            std::memset(static_cast<void *>(table), 0, sizeof(BenchRecord) * kBenchCount);
        }
        sysmem_freeptr(table);
    }
    // Only the clock's own run comes in here; the direct run passes null and leaves the clock to
    // fire later.
    if (clock && s_benchClock) {
        // A clock may be freed from inside its own call.
        t_clock *c = s_benchClock;
        // Cleared so that the next "membench" makes a new clock and reset does not free this one
        // again.
        s_benchClock = nullptr;
        clock_free(c);
    }
}

} // extern "C"
