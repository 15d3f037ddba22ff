// Bounded strings, ASCII case, quoting, length-prefixed strings, four-character
// codes, rounding and the shared pseudo-random generators.
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kiv/strutil.h"
#include "kiv/sysmem.h"

namespace {

// Mostly stateless helpers that edit or copy C strings and length-prefixed strings in place or
// into a caller's buffer, plus a pseudo-random generator. Unless a function takes a size, the
// destination has to be big enough already, and case folding touches ASCII letters alone, whatever
// the locale. Results returned in a shared buffer last until the same thread's next call. Random
// draws go through one routine that works on a seed, a table and the previous output; the two
// built-in generators guard theirs with spin flags, while callers may also bring their own state.
constexpr size_t kQuoteBufferSize = QUOTESTRING_BUFSIZE;
// Room for two quotes and the terminator.
constexpr size_t kQuoteMaxText = kQuoteBufferSize - 3;
constexpr size_t kLowCompareSize = 2048;
// The longest text a single length byte can record.
constexpr size_t kDebugTextMax = 255;

// Shared result buffers: one per thread so concurrent callers cannot
// overwrite each other's result.
thread_local char t_quoteBuffer[kQuoteBufferSize];
thread_local char t_ostypeBuffer[5];

inline bool isAsciiUpper(long c) { return c >= 'A' && c <= 'Z'; }
inline bool isAsciiLower(long c) { return c >= 'a' && c <= 'z'; }
inline char lowerByte(char c) { return isAsciiUpper(static_cast<unsigned char>(c)) ? char(c - 'A' + 'a') : c; }
inline char upperByte(char c) { return isAsciiLower(static_cast<unsigned char>(c)) ? char(c - 'a' + 'A') : c; }

// The limit is tested before the byte is read, so s needs no terminator within limit bytes.
// Callers rule out null first.
bool hasWhiteSpace(const char *s, size_t limit)
{
    for (size_t i = 0; i < limit && s[i]; ++i)
        if (std::isspace(static_cast<unsigned char>(s[i])))
            return true;
    return false;
}

// Minimal standard generator with a Bays-Durham shuffle.
constexpr t_int32 kMultiplier = 16807;
constexpr t_int32 kModulus = 2147483647;
constexpr t_int32 kQuotient = 127773;
constexpr t_int32 kRemainder = 2836;
constexpr t_int32 kTableSize = RAND_TABLE_SIZE;
constexpr t_int32 kDivisor = 1 + (kModulus - 1) / kTableSize;
constexpr int kWarmup = 8;

// Computes s * 16807 modulo 2147483647 without leaving 32 bits, since 127773 * 16807 + 2836 is the
// modulus. For s = 127773, k is 1 and the product term 0, giving -2836; adding the modulus yields
// 2147480811.
inline t_int32 step(t_int32 s)
{
    t_int32 k = s / kQuotient;
    s = kMultiplier * (s - k * kQuotient) - kRemainder * k;
    if (s < 0)
        s += kModulus;
    return s;
}

// Refills the table when the seed is not positive or y is 0, then makes one step. The previous
// output picks the slot to hand out, and the new seed takes that slot's place, so results leave in
// a different order than they were generated.
t_int32 draw(t_int32 *seed, t_int32 *table, t_int32 *y)
{
    if (*seed <= 0 || *y == 0) {
        // Negate in 64 bits so the most negative seed cannot overflow; a seed
        // that is a multiple of the modulus would lock the generator at 0.
        int64_t s = *seed;
        if (s < 0)
            s = -s;
        s %= kModulus;
        *seed = s == 0 ? 1 : static_cast<t_int32>(s);
        // The first kWarmup values are stepped past without being stored; the rest fill the table
        // from its top slot down to 0.
        for (int j = kTableSize + kWarmup - 1; j >= 0; --j) {
            *seed = step(*seed);
            if (j < kTableSize)
                table[j] = *seed;
        }
        *y = table[0];
    } else if (*seed == kModulus) {
        *seed = 1;
    }
    *seed = step(*seed);
    // kDivisor maps 1 to kModulus - 1 onto the table's indexes; the check below covers a y
    // supplied from outside that range.
    t_int32 j = *y / kDivisor;
    if (j < 0 || j >= kTableSize)
        j = 0;
    t_int32 result = table[j];
    table[j] = *seed;
    *y = result;
    return result;
}

// A zero y marks the table as unfilled, so the first draw builds it.
struct Generator {
    t_int32 seed = 0;
    t_int32 table[kTableSize] = {};
    t_int32 y = 0;
};

Generator g_mainGenerator;
Generator g_secondGenerator;
// Sends a call that overlaps one in progress to the second generator.
std::atomic<bool> g_mainBusy{false};
// Overlapping calls share the second generator one at a time.
std::atomic<bool> g_secondBusy{false};

// Waits with plain loads and retries the exchange only once the flag looks free, which spares the
// cache line from constant writes. The acquire pairs with the release in unlockFlag, so the next
// holder sees the generator's latest state.
void lockFlag(std::atomic<bool> &flag)
{
    while (flag.exchange(true, std::memory_order_acquire))
        while (flag.load(std::memory_order_relaxed))
            ;
}

void unlockFlag(std::atomic<bool> &flag) { flag.store(false, std::memory_order_release); }

// Monotonic time in sixtieths of a second, cut to 32 bits: 2.5 s gives 120 + 30 = 150. The
// nanosecond product needs 64 bits, and the result may wrap to a negative number, which draw
// accepts as a seed.
t_int32 tickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ticks = static_cast<uint64_t>(ts.tv_sec) * 60u + static_cast<uint64_t>(ts.tv_nsec) * 60u / 1000000000u;
    return static_cast<t_int32>(static_cast<uint32_t>(ticks));
}

} // namespace

extern "C" {

// Copies at most size - 1 bytes and terminates: "hello" with size 4 becomes "hel". Bad arguments
// return null, unlike strncat_zero, which returns dst. The buffers must not overlap.
char *strncpy_zero(char *dst, const char *src, long size)
{
    if (!dst || !src || size <= 0)
        return nullptr;
    size_t n = strnlen(src, static_cast<size_t>(size) - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
    return dst;
}

// Here size is the whole capacity of dst, not the room left: with size 8 and "abcde" in dst, two
// more bytes fit.
char *strncat_zero(char *dst, const char *src, long size)
{
    if (!dst || !src || size <= 0)
        return dst;
    size_t len = strnlen(dst, static_cast<size_t>(size));
    // Also catches a dst with no terminator within size, which is left untouched.
    if (len + 1 >= static_cast<size_t>(size))
        return dst;
    size_t room = static_cast<size_t>(size) - len - 1;
    size_t n = strnlen(src, room);
    std::memcpy(dst + len, src, n);
    dst[len + n] = 0;
    return dst;
}

// Returns the length the full text would have had, so a result of count or more means it was cut.
int vsnprintf_zero(char *buffer, size_t count, const char *format, va_list args)
{
    if (!buffer || count == 0 || !format)
        return 0;
    int result = std::vsnprintf(buffer, count, format, args);
    if (result < 0 || static_cast<size_t>(result) >= count)
        buffer[count - 1] = 0;
    return result;
}

int snprintf_zero(char *buffer, size_t count, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int result = vsnprintf_zero(buffer, count, format, ap);
    va_end(ap);
    return result;
}

// The copy belongs to the caller, who releases it with freestring; null comes back for a null s or
// when no memory is had.
char *newstr(const char *s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    char *p = sysmem_newptr(n);
    if (p)
        std::memcpy(p, s, n);
    return p;
}

void freestring(char *s)
{
    if (s)
        sysmem_freeptr(s);
}

void debug_printf(const char *fmt, ...)
{
    // The length-prefixed text would go to the platform's debugger-message
    // call; Linux has none, so it is formatted and dropped.
    unsigned char text[kDebugTextMax + 1];
    char buf[kDebugTextMax + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf_zero(buf, sizeof buf, fmt, ap);
    va_end(ap);
    ctopcpy(text, buf);
    (void)text;
}

long char_islower(long c) { return isAsciiLower(c) ? 1 : 0; }
long char_isupper(long c) { return isAsciiUpper(c) ? 1 : 0; }
long char_tolower(long c) { return isAsciiUpper(c) ? c - 'A' + 'a' : c; }
long char_toupper(long c) { return isAsciiLower(c) ? c - 'a' + 'A' : c; }

void lower_string(char *s)
{
    for (; s && *s; ++s)
        *s = lowerByte(*s);
}

void upper_string(char *s)
{
    for (; s && *s; ++s)
        *s = upperByte(*s);
}

// Folding in place (dst equal to src) works, because each byte is read before it is written.
char *lowstrcpy(char *dst, const char *src)
{
    if (!dst || !src)
        return dst;
    char *d = dst;
    while ((*d++ = lowerByte(*src++)))
        ;
    return dst;
}

// Null sorts before every string and equals another null. Bytes compare as unsigned, so those
// above 127 come after ASCII.
long stringcasecmp(const char *a, const char *b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(lowerByte(*a));
        unsigned char cb = static_cast<unsigned char>(lowerByte(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

// Works on lowered copies, so only the first kLowCompareSize - 1 bytes count; null compares as an
// empty string.
long lowstrcmp(const char *a, const char *b)
{
    char la[kLowCompareSize];
    char lb[kLowCompareSize];
    strncpy_zero(la, a ? a : "", sizeof la);
    strncpy_zero(lb, b ? b : "", sizeof lb);
    lower_string(la);
    lower_string(lb);
    return std::strcmp(la, lb);
}

void despace(char *s)
{
    if (!s)
        return;
    // The write position never passes the read position, so the text can be closed up in place.
    char *d = s;
    for (; *s; ++s)
        if (*s != ' ')
            *d++ = *s;
    *d = 0;
}

// Returns the index of the last character kept, not the length: "ab  " gives 1. The first
// character always stays, so a string of spaces shrinks to one space and gives 0.
long eattrailingspaces(char *s)
{
    if (!s || !*s)
        return 0;
    long i = static_cast<long>(std::strlen(s)) - 1;
    while (i > 0 && s[i] == ' ')
        s[i--] = 0;
    return i;
}

// Cuts trailing '0' characters but keeps the first character: "1.500" becomes "1.5" and "000"
// becomes "0". A decimal point stays, so "1.0" ends as "1.".
void truncate_zeros(char *s)
{
    if (!s || !*s)
        return;
    size_t i = std::strlen(s) - 1;
    while (i > 0 && s[i] == '0')
        s[i--] = 0;
}

void debracket(char *s)
{
    if (!s)
        return;
    // Each pass drops the first and last characters, so nested pairs go too: "[[a]]" becomes
    // "[a]", then "a". A lone "[" becomes empty.
    while (s[0] == '[') {
        size_t len = std::strlen(s);
        if (len < 2) {
            s[0] = 0;
            return;
        }
        std::memmove(s, s + 1, len - 2);
        s[len - 2] = 0;
    }
}

// Without white space the caller's own pointer comes back, not a copy; otherwise the result is the
// thread's buffer, with the text cut to kQuoteMaxText bytes.
char *quotestring(const char *s)
{
    if (!s || !hasWhiteSpace(s, kQuoteMaxText))
        return const_cast<char *>(s);
    size_t n = strnlen(s, kQuoteMaxText);
    t_quoteBuffer[0] = '"';
    std::memcpy(t_quoteBuffer + 1, s, n);
    t_quoteBuffer[n + 1] = '"';
    t_quoteBuffer[n + 2] = 0;
    return t_quoteBuffer;
}

// Unbounded: dst needs up to strlen(src) + 7 bytes, for three characters on each side and the
// terminator. A nested text without white space gets plain quotes, one with it gets escaped quotes
// inside plain ones.
void quotestring_copy(const char *src, char *dst, long nested)
{
    if (!src || !dst)
        return;
    const char *open = "";
    const char *close = "";
    if (hasWhiteSpace(src, SIZE_MAX)) {
        open = nested ? "\"\\\"" : "\"";
        close = nested ? "\\\"\"" : "\"";
    } else if (nested) {
        open = close = "\"";
    }
    // Lengths are taken and the text is moved before the opening quote is written, so src and dst
    // may be the same buffer.
    size_t lo = std::strlen(open), ls = std::strlen(src), lc = std::strlen(close);
    std::memmove(dst + lo, src, ls);
    std::memcpy(dst, open, lo);
    std::memcpy(dst + lo + ls, close, lc);
    dst[lo + ls + lc] = 0;
}

void ptoccpy(char *dst, const unsigned char *src)
{
    if (!dst || !src)
        return;
    // Read before the move, which overwrites the length byte when converting in place. At most 256
    // bytes of dst are written.
    size_t n = src[0];
    std::memmove(dst, src + 1, n);
    dst[n] = 0;
}

void ctopcpy(unsigned char *dst, const char *src)
{
    if (!dst || !src)
        return;
    size_t n = strnlen(src, 255);
    std::memmove(dst + 1, src, n);
    // Stored last: in place, this byte still held the first character until the move above.
    dst[0] = static_cast<unsigned char>(n);
}

void pstrcpy(const unsigned char *src, unsigned char *dst)
{
    if (!dst || !src)
        return;
    std::memmove(dst, src, static_cast<size_t>(src[0]) + 1);
}

// The sign is the reverse of strcmp's: -1 means a is the greater. "abc" against "ab" gives -1, and
// null counts as the smallest.
long pstrcmp(const unsigned char *a, const unsigned char *b)
{
    if (!a || !b)
        return a == b ? 0 : (a ? -1 : 1);
    size_t la = a[0], lb = b[0];
    size_t n = la < lb ? la : lb;
    for (size_t i = 1; i <= n; ++i) {
        if (a[i] != b[i])
            return a[i] > b[i] ? -1 : 1;
    }
    if (la == lb)
        return 0;
    return la > lb ? -1 : 1;
}

// Unpacks the high byte first, so 0x54455854 reads "TEXT" on any byte order. A zero byte ends the
// string early.
char *OSTypeString(t_fourcc code)
{
    t_ostypeBuffer[0] = static_cast<char>((code >> 24) & 0xFF);
    t_ostypeBuffer[1] = static_cast<char>((code >> 16) & 0xFF);
    t_ostypeBuffer[2] = static_cast<char>((code >> 8) & 0xFF);
    t_ostypeBuffer[3] = static_cast<char>(code & 0xFF);
    t_ostypeBuffer[4] = 0;
    return t_ostypeBuffer;
}

double kiv_trunc(double x) { return std::trunc(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double kiv_round(double x) { return std::round(x); }

// Uses the low 32 bits of the seed; if they are 0, the clock supplies one. The flags are taken one
// after the other, never together, so this cannot deadlock with rerand.
void rand_setseed(t_atom_ulong seed)
{
    t_int32 s = static_cast<t_int32>(static_cast<uint32_t>(seed));
    if (s == 0)
        s = tickCount();
    lockFlag(g_mainBusy);
    g_mainGenerator.seed = s;
    unlockFlag(g_mainBusy);
    lockFlag(g_secondBusy);
    g_secondGenerator.seed = s;
    unlockFlag(g_secondBusy);
}

long rerand(void)
{
    Generator *g = &g_mainGenerator;
    std::atomic<bool> *flag = &g_mainBusy;
    // A true result means another call holds the main generator, so this one moves to the second
    // and waits only there. The flag remembered here is the one released below.
    if (g_mainBusy.exchange(true, std::memory_order_acquire)) {
        g = &g_secondGenerator;
        flag = &g_secondBusy;
        lockFlag(g_secondBusy);
    }
    long v = draw(&g->seed, g->table, &g->y);
    unlockFlag(*flag);
    return v;
}

// The caller owns the state and any locking. The table needs RAND_TABLE_SIZE entries, and starting
// with y at 0 gets it filled.
t_int32 ran1s(t_int32 *seed, t_int32 *table, t_int32 *y)
{
    if (!seed || !table || !y)
        return 0;
    return draw(seed, table, y);
}

} // extern "C"
