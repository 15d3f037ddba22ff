// The symbol table: compiled-in names in an open-addressed static table, all
// others in hash chains of records carved from large blocks, and every name
// in a lookup index read without the lock. Symbols are never freed.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>

#include "core/kernel/smallheap_internal.h"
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
// Chain heads are published with release stores once a record is complete.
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
// name kept. The C library's compare, which memory checkers know: the
// caller's text may end at the end of its block.
inline bool sameText(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// ---- The lookup index ----
//
// Every symbol (compiled-in and dynamic) is also entered in one
// open-addressed index keyed by a hash of the whole text, so that an
// existing name is found without the lock and without the eight-character
// hash's long chain of multiplications: one hash over the text eight bytes
// at a time, then usually one slot. The static table and the chains stay
// the truth that creation consults under the lock; a name missing from the
// index (an index that could not grow, a reader still on the index it
// replaced) is simply looked up there.

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

inline std::uint64_t mixWord(std::uint64_t h, std::uint64_t w)
{
    h = (h ^ w) * kMul;
    return (h << 31) | (h >> 33); // the high bits, best mixed, feed the next word's low ones
}

// Both lanes folded together and mixed down to the low bits, which pick
// the slot.
inline std::uint64_t finishHash(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t h = a ^ ((b << 32) | (b >> 32));
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

constexpr std::uint64_t kSeedA = 0x243F6A8885A308D3ull, kSeedB = 0x13198A2E03707344ull;

inline std::uint64_t loadWord(const char *p)
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The last n bytes (n < 8) of a text of len bytes that end at end, as the
// low bytes of a word, read without reaching past them: the caller's text
// may end at the end of its block.
inline std::uint64_t lastBytes(const char *end, unsigned n, size_t len)
{
    if (n == 0)
        return 0;
    if (len >= 8) // the word that ends there lies within the text
        return loadWord(end - 8) >> (8 * (8 - n));
    // Two overlapping reads of the same width cover the bytes.
    if (n >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, end - n, 4);
        std::memcpy(&hi, end - 4, 4);
        return lo | std::uint64_t(hi) << (8 * (n - 4));
    }
    if (n >= 2) {
        std::uint16_t lo, hi;
        std::memcpy(&lo, end - n, 2);
        std::memcpy(&hi, end - 2, 2);
        return lo | std::uint64_t(hi) << (8 * (n - 2));
    }
    return static_cast<unsigned char>(end[-1]);
}

// Hash of the whole text, and its length: its words of eight bytes go
// alternately into two lanes, so that a long name is not one serial chain of
// multiplications; the last word holds the bytes before the NUL (possibly
// none). The length comes first, so that no word is read past the NUL.
__attribute__((always_inline)) inline std::uint64_t fullHash(const char *text, size_t &len)
{
    len = std::strlen(text);
    const char *const end = text + len;
    std::uint64_t a = kSeedA, b = kSeedB;
    const char *p = text;
    for (; end - p >= 16; p += 16) {
        a = mixWord(a, loadWord(p));
        b = mixWord(b, loadWord(p + 8));
    }
    const auto left = unsigned(end - p);
    if (left < 8)
        return finishHash(mixWord(a, lastBytes(end, left, len)), b);
    a = mixWord(a, loadWord(p));
    return finishHash(a, mixWord(b, lastBytes(end, left - 8, len)));
}

// A slot holds the name's address and the symbol. User-space addresses
// leave the top 16 bits of a word clear, so the name's word carries 16 bits
// of the hash there: a probe passes other names without reading them, and a
// hit reads only the slot and the text. An address that needs those bits is
// kept untagged (tag 0) and always compared by text.
struct IndexSlot {
    std::atomic<std::uintptr_t> name{0}; // tagged address of the name; 0 for an empty slot
    std::atomic<symbol *> sym{nullptr};
};
static_assert(sizeof(IndexSlot) == 16, "four slots to a cache line");

constexpr unsigned kTagShift = 48;
constexpr std::uintptr_t kAddressMask = (std::uintptr_t(1) << kTagShift) - 1;

inline std::uintptr_t tagOf(std::uint64_t h)
{
    return std::uintptr_t(h >> kTagShift) | 1; // never 0
}

struct Index {
    size_t mask; // capacity - 1, a power of two minus one
    size_t used;
    IndexSlot *slots;
    Index *replaced; // the smaller one this one replaced, kept for its readers
};

// The names a start-up makes (some 4,700) fit without growing: growing
// there would keep both the first index and its successor, four times its
// size, for good.
constexpr size_t kIndexFirstCapacity = 16384;

// Published with a release store once filled; replaced ones are kept (a
// reader may still be probing them) and never freed, like the symbols.
std::atomic<Index *> s_index{nullptr};

// Without the lock: the symbol of text (of length below the longest kept)
// when the index has it.
inline symbol *indexFind(const char *text, std::uint64_t h)
{
    const Index *ix = s_index.load(std::memory_order_acquire);
    if (!ix)
        return nullptr;
    const std::uintptr_t tag = tagOf(h);
    const size_t mask = ix->mask;
    const IndexSlot *const slots = ix->slots;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        const IndexSlot &slot = slots[i];
        const std::uintptr_t word = slot.name.load(std::memory_order_acquire);
        if (!word)
            return nullptr;
        const std::uintptr_t t = word >> kTagShift;
        if ((t == tag || t == 0) && sameText(reinterpret_cast<const char *>(word & kAddressMask), text))
            return slot.sym.load(std::memory_order_relaxed);
    }
}

// Under the lock (or while the tables are built).
void indexPut(Index *ix, symbol *s, std::uint64_t h)
{
    size_t i = h & ix->mask;
    while (ix->slots[i].name.load(std::memory_order_relaxed))
        i = (i + 1) & ix->mask;
    const auto address = reinterpret_cast<std::uintptr_t>(s->name);
    const std::uintptr_t word = address & ~kAddressMask ? address : address | tagOf(h) << kTagShift;
    ix->slots[i].sym.store(s, std::memory_order_relaxed);
    ix->slots[i].name.store(word, std::memory_order_release); // complete before it is seen
    ix->used++;
}

// Room for a table that lives as long as the process and whose every page is
// written: a block of the main heap's huge-page pool, unless blocks come from
// a stand-in allocator; null when it does not fit one.
void *lastingTable(size_t bytes)
{
    return s_alloc == sysmem_newptr ? kiv::smallheap::lasting_block(bytes) : nullptr;
}

Index *indexNew(size_t capacity)
{
    auto *ix = new (std::nothrow) Index{capacity - 1, 0, nullptr, nullptr};
    if (!ix)
        return nullptr;
    // The first index fills a pool block, as the chain heads do.
    if (void *block = lastingTable(capacity * sizeof(IndexSlot))) {
        ix->slots = static_cast<IndexSlot *>(block);
        for (size_t i = 0; i < capacity; i++)
            new (&ix->slots[i]) IndexSlot();
        return ix;
    }
    ix->slots = new (std::nothrow) IndexSlot[capacity];
    if (!ix->slots) {
        delete ix;
        return nullptr;
    }
    return ix;
}

// Under the lock: enters s, first growing the index fourfold when it would
// be more than half full (fourfold: the names are entered again fewer times).
// Without the room the name stays out of the index and is found under the
// lock instead.
void indexAdd(symbol *s, std::uint64_t h)
{
    Index *ix = s_index.load(std::memory_order_relaxed);
    if (!ix || (ix->used + 1) * 2 > ix->mask + 1) {
        Index *grown = indexNew(ix ? (ix->mask + 1) * 4 : kIndexFirstCapacity);
        if (!grown)
            return;
        grown->replaced = ix;
        if (ix)
            for (size_t i = 0; i <= ix->mask; i++)
                if (symbol *old = ix->slots[i].sym.load(std::memory_order_relaxed)) {
                    size_t oldLen = 0;
                    indexPut(grown, old, fullHash(old->name, oldLen));
                }
        s_index.store(grown, std::memory_order_release);
        ix = grown;
    }
    indexPut(ix, s, h);
}

// Each thread remembers the symbols it was last given for a few text
// addresses: most names are asked for by the same literal again and again.
// A remembered symbol is answered only when its name is still the text at
// that address, so a reused buffer is looked up afresh; symbols never go.
struct RecentName {
    const char *text;
    const char *name; // sym's, kept here to compare without reading the record
    symbol *sym;
};
constexpr size_t kRecentNames = 256;
thread_local RecentName t_recent[kRecentNames];

inline RecentName &recentFor(const char *text)
{
    const auto a = reinterpret_cast<std::uintptr_t>(text);
    return t_recent[((a >> 3) ^ (a >> 11)) & (kRecentNames - 1)];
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
    // The chain heads fill one pool block.
    void *heads = lastingTable(kChainHeads * sizeof(DynRecord *));
    s_mess_sym_hash = reinterpret_cast<DynRecord **>(heads ? heads : s_alloc(kChainHeads * sizeof(DynRecord *)));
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
        size_t len = 0;
        indexAdd(&s, fullHash(s.name, len));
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

std::uint64_t indexHash(const char *text)
{
    size_t len = 0;
    return fullHash(text, len);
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

} // extern "C"

namespace {

// gensym of a text the index does not have (yet), or that the context
// renames or that is too long for it: under the lock.
__attribute__((noinline)) symbol *gensymLocked(const char *text, bool hashed, std::uint64_t askedHash)
{
    const char *const asked = text;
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
    // The hash of the text asked for is the stored name's unless the
    // context renamed it meanwhile.
    if (!hashed || text != asked) {
        size_t stored = 0;
        askedHash = fullHash(name, stored);
    }
    indexAdd(&r->sym, askedHash);

    unlockTable();
    return &r->sym;
}

} // namespace

extern "C" {

symbol *gensym(const char *text)
{
    if (!text)
        return nullptr;
    ensureTables();
    // Names renamed by the context are looked up under the lock, which
    // guards the context buffer.
    const bool renamed = s_mess_context_inuse.load(std::memory_order_relaxed) && text[0] == '-' &&
                         text[1] == '-' && text[2] == '-' && text[3] != '-';
    std::uint64_t askedHash = 0;
    bool hashed = false;
    if (!renamed) {
        RecentName &recent = recentFor(text);
        if (recent.text == text && sameText(recent.name, text))
            return recent.sym;
        size_t len;
        askedHash = fullHash(text, len);
        // Longer texts are looked up cut, under the lock.
        hashed = len < size_t(kMaxNameLength);
        if (hashed)
            if (symbol *found = indexFind(text, askedHash)) {
                recent = {text, found->name, found};
                return found;
            }
    }
    return gensymLocked(text, hashed, askedHash);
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
