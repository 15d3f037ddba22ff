// The symbol table: compiled-in names in an open-addressed static table, all
// others in hash chains of records carved from large blocks. Symbols are
// never freed.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>

#include "core/kernel/symbol_internal.h"
#include "kiv/commonsyms.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

extern "C" {
long g_kiv_debug = 0;
symbol *g_kiv_ports[6] = {};
symbol *ps_int, *ps_float, *ps_list, *ps_bang, *ps_symbol, *ps_anything, *ps_set, *ps_assist, *ps_click,
    *ps_dblclick, *ps_enable, *ps_update, *ps_in1, *ps_in2, *ps_ft1, *ps_ft2, *ps_monitor, *ps_;
t_systhread_mutex g_symtab_critical = nullptr;
}

namespace {

using namespace kiv::symtab;

#define S(text) {const_cast<char *>(text), nullptr}
// Order matters: it decides where colliding names sit in the static table.
symbol s_mess_syms[] = {
    S("kiv"), S("new"), S("#N"), S("#P"), S("#T"), S("#K"), S("#L"), S("#X"), S("#B"), S("#C"), S("#I"),
    S("#BP"), S("patcher"), S("vpatcher"), S("vnewobj"), S("vnewex"), S("vmessage"), S("vcomment"),
    S("vbutton"), S("vtoggle"), S("vslider"), S("vnumber"), S("vflonum"), S("vinlet"), S("voutlet"),
    S("button"), S("toggle"), S("message"), S("slider"), S("preset"), S("_preset"), S("vpreset"),
    S("recall"), S("assign"), S("picture"), S("vpicture"), S("bpatcher"), S("replace"), S("newobj"),
    S("newex"), S("comment"), S("number"), S("flonum"), S("inlet"), S("outlet"), S("int"), S("float"),
    S("+"), S("-"), S("*"), S("/"), S("random"), S("bangbang"), S("delay"), S("gate"), S("metro"),
    S("switch"), S("line"), S("timer"), S("seq"), S("table"), S("sel"), S("select"), S("selected"), S(">"),
    S(">="), S("<"), S("<="), S("=="), S("!="), S("&"), S("|"), S("&&"), S("||"), S("%"), S("<<"), S(">>"),
    S("pipe"), S("makenote"), S("stripnote"), S("pgmin"), S("pgmout"), S("touchin"), S("touchout"),
    S("bendin"), S("bendout"), S("ctlin"), S("ctlout"), S("polyin"), S("polyout"), S("notein"),
    S("noteout"), S("midiin"), S("midiout"), S("tcin"), S("sysexin"), S("pack"), S("unpack"), S("swap"),
    S("fswap"), S("change"), S("midiparse"), S("midiformat"), S("key"), S("keyup"), S("send"), S("put"),
    S("s"), S("receive"), S("r"), S("value"), S("v"), S("through"), S("vtable"), S("follow"), S("del"),
    S("tabwind"), S("sustain"), S("expr"), S("bag"), S("trigger"), S("t"), S("i"), S("p"), S("rtin"),
    S("INT"), S("FLOAT"), S("lib"), S("if"), S("multi"), S("then"), S("else"), S("out2"), S("counter"),
    S("Counter"), S("grab"), S("pcontrol"), S("thispatcher"), S("bogus"), S("proxy"), S("port"),
    S("sprite"), S("sxformat"), S("bog"), S("setclock"), S("_clox"), S("comlet"), S("bang"), S("symbol"),
    S("list"), S("anything"), S("hook"), S("fasten"), S("connect"), S("checkin"), S("clear"), S("clr"),
    S("clearall"), S("print"), S("qelem"), S("color"), S("colorchanged"), S("wcolor"), S("install"),
    S("set"), S("locate"), S("goto"), S("start"), S("stop"), S("record"), S("save"), S("tick"), S("append"),
    S("prepend"), S("restore"), S("psave"), S("front"), S("window"), S("frontcoll"), S("setport"),
    S("dblclick"), S("end"), S("prestore"), S("store"), S("read"), S("write"), S("writeas"), S("eval"),
    S("flush"), S("inv"), S("res"), S("quantile"), S("writeold"), S("debug"), S("border"), S("next"),
    S("prev"), S("size"), S("range"), S("imbed"), S("embed"), S("undo"), S("undoitem"), S("zero"),
    S("const"), S("pop"), S("length"), S("getbits"), S("setbits"), S("get"), S("getwho"), S("load"),
    S("normal"), S("shroud"), S("checksum"), S("ext"), S("reset"), S("reduce"), S("loadbang"), S("active"),
    S("commit"), S("telnet"), S("offscreen"), S("mode"), S("nth"), S("refer"), S("up"), S("down"),
    S("updown"), S("min"), S("cancel"), S("channel"), S("and"), S("jump"), S("free"), S("remote"),
    S("retype"), S("preempt"), S("help"), S("assist"), S("click"), S("mouseup"), S("update"), S("paste"),
    S("dup"), S("wsize"), S("oksize"), S("idle"), S("close"), S("wclose"), S("pclose"), S("activate"),
    S("dialog"), S("scroll"), S("invis"), S("vis"), S("boxvis"), S("offset"), S("chkmenu"), S("saveto"),
    S("savecoll"), S("filename"), S("font"), S("bfont"), S("bsize"), S("btext"), S("bclick"), S("pupdate"),
    S("eachdo"), S("edit"), S("fixwidth"), S("lineup"), S("hide"), S("show"), S("lock"), S("rock"),
    S("dock"), S("setdiv"), S("open"), S("folder"), S("include"), S("hidden"), S("flags"), S("info"),
    S("enable"), S("setrock"), S("names"), S("selectall"), S("edclose"), S("edeval"), S("edsave"),
    S("text"), S("user"), S("enter"), S("closebang"), S("find"), S("repo"), S("controller"), S("okclose"),
    S("otclick"), S("clean"), S("dispose"), S("textport"), S("hit"), S("unset"), S("zoom"), S("frame"),
    S("exec"), S("pwrite"), S("search"), S("mute"), S("unmute"), S("menubar"), S("overdrive"), S("resume"),
    S("fixwind"), S("menutitle"), S("item"), S("checkitem"), S("markitem"), S("enableitem"), S("apple"),
    S("saveas"), S("file"), S("pname"), S("newitem"), S("closeitem"), S("#Palette"), S("subscribe"),
    S("egetfn"), S("linkThing"), S("timeline"), S("timelineTrack"), S("event"), S("marker"), S("messenger"),
    S("eventStart"), S("eventEnd"), S("inumber"), S("fnumber"), S("#TR"), S("#TL"), S("#TA"), S("timein"),
    S("timeout"), S("ignoreclick"), S("respondtoclick"), S("noclick"), S("notitle"), S("title"), S("in1"),
    S("in2"), S("in3"), S("in4"), S("in5"), S("in6"), S("in7"), S("in8"), S("in9"), S("ft1"), S("ft2"),
    S("ft3"), S("ft4"), S("ft5"), S("ft6"), S("ft7"), S("ft8"), S("ft9"), S("sm1"), S("sm2"), S("sm3"),
    S("sm4"), S("sm5"), S("sm6"), S("sm7"), S("sm8"), S("sm9"), S("zombie"), S("binop1"), S("binop2"),
    S("shift"), S("logic"), S("v2"), S("v3"), S("iaccum"), S("faccum"), S("abs"), S("cut"), S("copy"),
    S("accum"), S("dump"), S("obj"), S("matrix"), S("poly"), S("messfilt"), S("strip"), S("route"),
    S("defer"), S("schedule"), S("modem"), S("printer"), S("clock"), S("patchoutlet"), S("post"),
    S("graphic"), S("link"), S("unlink"), S("blkcopy"), S("myfiles"), S("finder"), S("patchline"), S("fix"),
    S("fixfix"), S("dll"), S("binbuf"), S("patchinlet"), S("toolfile"), S("linknote"), S("bfront"),
    S("back"), S("quit"), S("userconnect"), S("signal"), S("drawline"), S("opened"), S("bidle"),
    S("thisobject"), S("mult"), S("subpatcher"), S("error"), S("disconnect"), S("move"), S("script"),
    S("delete"), S("showbg"), S("showfg"), S("includebg"), S("excludebg"), S("lockbg"), S("background"),
    S("contextmenu"), S("lcolor"), S("origin"), S("setorigin"), S("restoreorigin"), S("patcherfile"),
    S("setbglock"), S("clipregion"), S("class"), S("objectname"), S("sendbox"), S("rebind"),
    S("wobjectname"), S("showconnections"), S("bcut"), S("bclr"), S("bcopy"), S("bpaste"), S("bpastepic"),
    S("bundo"), S("bselected"), S("findwindow"), S("freplace"), S("pstate"), S("boxclip"), S("frgb"),
    S("brgb"), S("bhilite"), S("onecopy"), S("connectcolor"), S("sendtoback"), S("bringtofront"),
    S("rawtitle"), S("global"), S("showpalette"), S("rgb2"), S("rgb3"), S("com"), S("offsetfrom"),
    S("pastereplace"), S("pvar"), S("modulo"), S("save2"), S("setfont"), S("macintosh"), S("windows"),
    S("cursor"), S("widle"), S("showimages"), S("wobjectimage"), S("objectimage"), S("imagefilename"),
    S("imagesettings"), S("redoitem"), S("redo"), S("getimage"), S("setimage"), S("bfixwidth"), S("input1"),
    S("input2"), S("bidleout"), S("cursorout"), S("encapsulate"), S("deencapsulate"), S("linecount"),
    S("poly~"), S("parentpatcher"), S("inletinfo"), S("monitor"), S("plus"), S("minus"), S("times"),
    S("div"), S("greaterthan"), S("greaterthaneq"), S("lessthan"), S("lessthaneq"), S("equals"),
    S("notequals"), S("bitand"), S("bitor"), S("logand"), S("logor"), S("shiftleft"), S("shiftright"),
    S("a"), S("b"), S("c"), S("d"), S("e"), S("f"), S(""),
};
#undef S
constexpr long kCompiledCount = sizeof s_mess_syms / sizeof s_mess_syms[0];

// A dynamic record: the symbol every caller sees, then its chain link.
struct DynRecord {
    symbol sym;
    DynRecord *next;
};
static_assert(offsetof(DynRecord, sym) == 0, "callers see the record as a symbol");
constexpr long kRecordsPerBlock = kRecordBlockBytes / long(sizeof(DynRecord));
static_assert(kRecordsPerBlock == 160, "160 records per block");

symbol *s_mess_sym_stat[kStaticSlots];
symbol **const s_mess_sym_estat = s_mess_sym_stat + kStaticSlots;
// The same slots with the full hash of each name beside it, so that a probe
// passes other names without reading them, in one cache line.
struct StaticSlot {
    std::uint64_t hash;
    symbol *sym;
};
StaticSlot s_statIndex[kStaticSlots];
// Chain heads are published with release stores once a record is complete,
// so lookups walk the chains without the lock; only creation takes it.
DynRecord **s_mess_sym_hash = nullptr;

BlockAllocator s_alloc = sysmem_newptr;
char *s_strNext = nullptr; // free part of the current string block
long s_strLeft = 0;
DynRecord *s_recBlock = nullptr;
long s_recUsed = kRecordsPerBlock; // a missing block counts as full
long s_dynCount = 0;
long s_recBlocks = 0;
long s_strBlocks = 0;

// Written by the kiv object's messages, read under the table lock.
std::atomic<short> s_mess_context_inuse{0};
char s_mess_context_sn[kStringBlockBytes] = "000";

std::atomic<t_int64> _object_uid{0};
// Released unique names, oldest first (becomes a linklist).
std::atomic<std::deque<symbol *> *> s_uniquePool{nullptr};
t_systhread_mutex _unique_symbol_lock = nullptr;
constexpr size_t kUniquePoolReuse = 10000;

// Unrecoverable failures go to the system log.
void hate(const char *text)
{
    cpost("%s\n", text);
}

symbol *compiled(const char *text)
{
    for (symbol &s : s_mess_syms)
        if (std::strcmp(s.name, text) == 0)
            return &s;
    return nullptr;
}

// name equals the first len characters of text and ends there.
inline bool sameName(const char *name, const char *text, size_t len)
{
    return name[0] == text[0] && std::strncmp(name, text, len) == 0 && name[len] == '\0';
}

// name is the symbol of text: the same text, or text cut to the longest
// name kept.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIV_SYMTAB_WORDWISE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KIV_SYMTAB_WORDWISE 0
#endif
#endif
#ifndef KIV_SYMTAB_WORDWISE
#define KIV_SYMTAB_WORDWISE 1
#endif

// strcmp(a, b) == 0 for the short texts of names, inline and eight bytes at
// a time. A word may reach past a text's end but never into the next page
// (bytes by themselves near a page end), so it reads only mapped memory;
// sanitizer builds, which would see those bytes, use strcmp.
inline bool sameText(const char *a, const char *b)
{
#if KIV_SYMTAB_WORDWISE
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    for (;;) {
        if (((reinterpret_cast<std::uintptr_t>(a) | reinterpret_cast<std::uintptr_t>(b)) & 4095) > 4088) {
            if (*a != *b)
                return false;
            if (!*a)
                return true;
            a++, b++;
            continue;
        }
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        const std::uint64_t diff = x ^ y;
        // The lowest flagged byte is the first NUL of a (little-endian).
        const std::uint64_t zero = (x - kOnes) & ~x & kHighs;
        if (zero) {
            const unsigned bits = unsigned(__builtin_ctzll(zero)) + 1; // through that NUL
            const std::uint64_t upTo = bits >= 64 ? ~0ull : (1ull << bits) - 1;
            return (diff & upTo) == 0;
        }
        if (diff)
            return false;
        a += 8, b += 8;
    }
#else
    return std::strcmp(a, b) == 0;
#endif
}

inline bool namesText(const char *name, const char *text)
{
    if (name[0] != text[0])
        return false;
    if (sameText(name, text))
        return true;
    return strnlen(name, kMaxNameLength + 1) == size_t(kMaxNameLength) &&
           std::strncmp(name, text, kMaxNameLength) == 0;
}

inline DynRecord *chainHead(DynRecord **head)
{
    return __atomic_load_n(head, __ATOMIC_ACQUIRE);
}

// The symbol of text when it exists already, read without the lock:
// compiled-in names and chain records never change once published.
inline symbol *findExisting(const char *text, std::uint64_t h)
{
    // The chain's first record and its name are fetched while the static
    // table is probed: most lookups end there.
    DynRecord *first = s_mess_sym_hash ? chainHead(s_mess_sym_hash + h % kChainModulus) : nullptr;
    if (first)
        __builtin_prefetch(first->sym.name);
    long i = long(h % kStaticSlots);
    for (;;) {
        const StaticSlot &slot = s_statIndex[i];
        symbol *s = slot.sym;
        if (!s)
            break;
        if (slot.hash == h && namesText(s->name, text))
            return s;
        if (++i == kStaticSlots)
            i = 0;
    }
    for (DynRecord *r = first; r; r = r->next)
        if (namesText(r->sym.name, text))
            return &r->sym;
    return nullptr;
}

void buildTables()
{
    s_strNext = s_alloc(kStringBlockBytes);
    if (s_strNext) {
        s_strLeft = kStringBlockBytes;
        s_strBlocks = 1;
    } else {
        hate("no space for symtab");
    }
    s_recBlock = reinterpret_cast<DynRecord *>(s_alloc(kRecordBlockBytes));
    if (s_recBlock) {
        s_recUsed = 0;
        s_recBlocks = 1;
    } else {
        hate("no space for symtab 2");
    }
    s_mess_sym_hash = reinterpret_cast<DynRecord **>(s_alloc(kChainHeads * sizeof(DynRecord *)));
    if (s_mess_sym_hash)
        std::memset(s_mess_sym_hash, 0, kChainHeads * sizeof(DynRecord *));
    else
        hate("no space for symtab 3");

    symbols_init();

    for (symbol &s : s_mess_syms) {
        std::uint64_t h = hash(s.name);
        long i = long(h % kStaticSlots);
        while (s_mess_sym_stat[i])
            i = (i + 1) % kStaticSlots;
        s_mess_sym_stat[i] = &s;
        s_statIndex[i] = {h, &s};
    }

    static const char *const ports[6] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < 6; i++)
        g_kiv_ports[i] = compiled(ports[i]);
}

// The tables are built by mess_init, or by the first gensym that comes earlier.
inline void ensureTables()
{
    static const bool built = (buildTables(), true);
    (void)built;
}

void lockTable()
{
    systhread_mutex_newlock(&g_symtab_critical, SYSTHREAD_MUTEX_NORMAL);
}

void unlockTable()
{
    systhread_mutex_unlock(g_symtab_critical);
}

} // namespace

namespace kiv::symtab {

std::uint64_t hash(const char *text)
{
    return hashInline(text);
}

BlockAllocator setBlockAllocator(BlockAllocator alloc)
{
    ensureTables();
    lockTable();
    BlockAllocator old = s_alloc;
    s_alloc = alloc ? alloc : sysmem_newptr;
    unlockTable();
    return old;
}

Stats stats()
{
    ensureTables();
    lockTable();
    Stats st{kCompiledCount, s_dynCount, s_recBlocks, s_recUsed, s_strBlocks};
    unlockTable();
    return st;
}

bool isCompiledIn(const symbol *s)
{
    return s >= s_mess_syms && s < s_mess_syms + kCompiledCount;
}

long uniquePoolSize()
{
    std::deque<symbol *> *pool = s_uniquePool.load(std::memory_order_acquire);
    if (!pool)
        return 0;
    systhread_mutex_newlock(&_unique_symbol_lock, SYSTHREAD_MUTEX_NORMAL);
    long n = long(pool->size());
    systhread_mutex_unlock(_unique_symbol_lock);
    return n;
}

} // namespace kiv::symtab

extern "C" {

void mess_init(void)
{
    ensureTables();
    common_symbols_init();
}

void symbols_init(void)
{
    ps_int = compiled("int");
    ps_float = compiled("float");
    ps_list = compiled("list");
    ps_bang = compiled("bang");
    ps_symbol = compiled("symbol");
    ps_anything = compiled("anything");
    ps_set = compiled("set");
    ps_assist = compiled("assist");
    ps_click = compiled("click");
    ps_dblclick = compiled("dblclick");
    ps_enable = compiled("enable");
    ps_update = compiled("update");
    ps_in1 = compiled("in1");
    ps_in2 = compiled("in2");
    ps_ft1 = compiled("ft1");
    ps_ft2 = compiled("ft2");
    ps_monitor = compiled("monitor");
    ps_ = compiled("");
}

symbol *gensym(const char *text)
{
    if (!text)
        return nullptr;
    ensureTables();
    // Names renamed by the context are looked up under the lock, which
    // guards the context buffer.
    const bool renamed = s_mess_context_inuse.load(std::memory_order_relaxed) && text[0] == '-' &&
                         text[1] == '-' && text[2] == '-' && text[3] != '-';
    if (!renamed)
        if (symbol *found = findExisting(text, hashInline(text)))
            return found;

    lockTable();
    if (s_mess_context_inuse.load(std::memory_order_relaxed) && text[0] == '-' && text[1] == '-' &&
        text[2] == '-' && text[3] != '-') {
        // The serial digits stay in front; the rest must leave room for the NUL.
        size_t n = strnlen(text + 3, kMaxNameLength - 3);
        std::memcpy(s_mess_context_sn + 3, text + 3, n);
        s_mess_context_sn[3 + n] = '\0';
        text = s_mess_context_sn;
    }
    // Longer texts are stored cut, so they are looked up cut as well.
    size_t len = strnlen(text, kMaxNameLength);
    std::uint64_t h = hash(text);

    for (symbol **slot = s_mess_sym_stat + h % kStaticSlots; *slot;) {
        if (sameName((*slot)->name, text, len)) {
            symbol *found = *slot;
            unlockTable();
            return found;
        }
        if (++slot == s_mess_sym_estat)
            slot = s_mess_sym_stat;
    }

    if (!s_mess_sym_hash) {
        unlockTable();
        return nullptr;
    }
    // Another thread may have made it since the look without the lock.
    DynRecord **head = s_mess_sym_hash + h % kChainModulus;
    for (DynRecord *r = *head; r; r = r->next) {
        if (sameName(r->sym.name, text, len)) {
            unlockTable();
            return &r->sym;
        }
    }

    if (s_recUsed >= kRecordsPerBlock) {
        auto *block = reinterpret_cast<DynRecord *>(s_alloc(kRecordBlockBytes));
        if (!block) {
            hate("no space for new symbol");
            unlockTable();
            return nullptr;
        }
        s_recBlock = block;
        s_recUsed = 0;
        s_recBlocks++;
    }
    // The text's room is had before the record is taken, so a failure leaves
    // no nameless record in the chain.
    long need = long(len) + 1;
    if (need > s_strLeft) {
        char *block = s_alloc(kStringBlockBytes);
        if (!block) {
            hate("no space for new string");
            unlockTable();
            return nullptr;
        }
        s_strNext = block;
        s_strLeft = kStringBlockBytes;
        s_strBlocks++;
    }
    char *name = s_strNext;
    std::memcpy(name, text, len);
    name[len] = '\0';
    s_strNext += need;
    s_strLeft -= need;

    DynRecord *r = &s_recBlock[s_recUsed++];
    r->sym.name = name;
    r->sym.thing = nullptr;
    r->next = *head;
    // Complete before it is seen.
    __atomic_store_n(head, r, __ATOMIC_RELEASE);
    s_dynCount++;

    unlockTable();
    return &r->sym;
}

t_int64 symtab_total(void)
{
    ensureTables();
    lockTable();
    t_int64 dynamic = s_dynCount;
    unlockTable();
    post("%lld static symbols", (long long)kCompiledCount);
    return kCompiledCount + dynamic;
}

void utils_setcontext(void *receiver, long n)
{
    long m = n % 1000;
    if (m < 0)
        m += 1000;
    ensureTables();
    lockTable();
    s_mess_context_sn[0] = char('0' + m / 100);
    s_mess_context_sn[1] = char('0' + m / 10 % 10);
    s_mess_context_sn[2] = char('0' + m % 10);
    unlockTable();
}

short utils_usecontext(short flag)
{
    return s_mess_context_inuse.exchange(flag ? 1 : 0);
}

symbol *symbol_unique(void)
{
    if (std::deque<symbol *> *pool = s_uniquePool.load(std::memory_order_acquire)) {
        symbol *reused = nullptr;
        systhread_mutex_newlock(&_unique_symbol_lock, SYSTHREAD_MUTEX_NORMAL);
        if (pool->size() > kUniquePoolReuse) {
            reused = pool->front();
            pool->pop_front();
        }
        systhread_mutex_unlock(_unique_symbol_lock);
        if (reused) {
            if (g_kiv_debug)
                post("symbol_unique: reusing %s", reused->name);
            return reused;
        }
    }
    t_int64 n = _object_uid.fetch_add(1, std::memory_order_relaxed) + 1;
    char text[32];
    std::snprintf(text, sizeof text, "u%03d%06d", int(rerand() % 1000), int(t_int32(n)));
    return gensym(text);
}

void symbol_unique_release(symbol *s)
{
    if (!symbol_is_unique(s))
        return;
    systhread_mutex_newlock(&_unique_symbol_lock, SYSTHREAD_MUTEX_NORMAL);
    try {
        std::deque<symbol *> *pool = s_uniquePool.load(std::memory_order_relaxed);
        if (!pool) {
            pool = new std::deque<symbol *>;
            s_uniquePool.store(pool, std::memory_order_release);
        }
        pool->push_back(s);
    } catch (const std::bad_alloc &) {
        // The name is simply not reused.
    }
    systhread_mutex_unlock(_unique_symbol_lock);
}

long symbol_is_unique(symbol *s)
{
    if (!s || !s->name || s->name[0] != 'u')
        return 0;
    for (int i = 1; i <= 9; i++)
        if (s->name[i] < '0' || s->name[i] > '9')
            return 0;
    return s->name[10] == '\0';
}

kernel_err symbolarray_sort(long n, symbol **symbols)
{
    if (n <= 1)
        return KERNEL_ERR_NONE;
    if (!symbols)
        return KERNEL_ERR_GENERIC;
    // strcmp orders by unsigned bytes.
    std::sort(symbols, symbols + n,
              [](const symbol *a, const symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return KERNEL_ERR_NONE;
}

} // extern "C"
