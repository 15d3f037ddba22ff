// Binary message files: the atom encoding, the one reader and writer of the
// system (main thread, one file at a time) and the document loaders.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/fileops_internal.h"
#include "core/files/regularfile_internal.h"
#include "core/kernel/binfile_internal.h"
#include "kiv/loadbang.h"
#include "kiv/loader.h"
#include "kiv/sysmem.h"
#include "kiv/table.h"
#include "kiv/filehandle.h"
#include "kiv/binfile.h"
#include "kiv/boxtext.h"
#include "kiv/charset.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Lead-byte kinds.
enum : int {
    // A kind fills the high four bits of a lead byte. The low four hold a byte count, a small
    // value or zero: 0x57 is kSmallLong with the value 7. These numbers are part of the file
    // format, so changing one makes existing files unreadable.
    kLong = 1,
    kFloat = 2,
    kSym = 3,
    kSmallLong = 5,
    kSmallSym = 7,
    kSmallDollSym = 9,
    kSemi = 10,
    kComma = 11,
    kDollar = 12,
    kDollSym = 13,
};

// The one read or write in progress. Opening sets it up, bf_getatom or bf_putatom moves it along,
// and closing clears it. A second open would take over the same fields, so reads and writes cannot
// be nested.
struct State {
    t_toolfile *tf = nullptr;
    // Both bf_getatom and bf_putatom refuse to work while this is false.
    bool binary = false;
    // Reading: symbols in the order they were introduced.
    std::vector<symbol *> readSyms;
    // Writing: index of each symbol written so far.
    std::unordered_map<symbol *, long> writeSyms;
    // Index for the next new symbol, equal to the number of symbols written so far.
    long writeCount = 0;
    bool writing = false;
    std::string finalName; // file system path of the target; empty for a handle
    std::string tempName;
};

State s_bf;
// Last number used in a temporary name. It is raised before use, so the first name gets 61.
long long s_tempSeq = 60;

symbol *emptySym() { return gensym(""); }

// Symbol numbers start from 0 in each file, so the table of the last read must not carry over.
void resetRead()
{
    s_bf.readSyms.clear();
    s_bf.readSyms.reserve(1024);
}

// ---- writing ----

void putByte(int b) { toolfile_putc(s_bf.tf, b & 0xff); }

// Writes a number in the shortest form that holds it, low byte first. For a long, 7 is the byte
// 57, 200 is 11 C8, 300 is 12 2C 01 and 100000 is 14 A0 86 01 00 (all hex).
void putInt(int big, int small, int32_t v)
{
    if (v >= 0 && v <= 15) {
        putByte(small * 16 + v);
    } else if (v >= 16 && v <= 255) {
        // The one-byte form is unsigned, and getSized reads it that way. Small negative numbers
        // therefore take two bytes: -1 is 12 FF FF in hex.
        putByte(big * 16 + 1);
        putByte(v);
    } else if (v >= -32768 && v <= 32767) {
        putByte(big * 16 + 2);
        putByte(v & 0xff);
        putByte((v >> 8) & 0xff);
    } else {
        auto u = static_cast<uint32_t>(v);
        putByte(big * 16 + 4);
        for (int i = 0; i < 4; i++)
            putByte(static_cast<int>((u >> (8 * i)) & 0xff));
    }
}

// Writes a symbol as an index, with its text following the first time only. A first symbol foo
// gives the byte 70 hex, then foo and a NUL; when it comes again, 70 alone is enough. Plain and
// dollar symbols share one numbering.
void putSymbol(int big, int small, symbol *s)
{
    if (!s)
        s = emptySym();
    auto it = s_bf.writeSyms.find(s);
    if (it != s_bf.writeSyms.end()) {
        putInt(big, small, static_cast<int32_t>(it->second));
        return;
    }
    long index = s_bf.writeCount++;
    s_bf.writeSyms.emplace(s, index);
    putInt(big, small, static_cast<int32_t>(index));
    const char *t = s->name;
    // The count includes the NUL, which is where getSymbol stops reading the text.
    toolfile_fwrite(s_bf.tf, t, static_cast<long>(std::strlen(t)) + 1);
}

// ---- reading ----

bool getByte(int &b)
{
    long c = toolfile_getc(s_bf.tf);
    if (c < 0)
        return false;
    b = static_cast<int>(c);
    return true;
}

// A number of size 1 (unsigned), 2 or 4 (signed), little-endian. False when
// the data ends inside it.
bool getSized(int size, t_atom_long &out)
{
    unsigned char b[4];
    switch (size) {
    case 1:
        if (toolfile_fread(s_bf.tf, b, 1) != 1)
            return false;
        out = b[0];
        return true;
    case 2:
        if (toolfile_fread(s_bf.tf, b, 2) != 2)
            return false;
        // The cast restores the sign: FF FF is first 65535 and then -1.
        out = static_cast<int16_t>(b[0] | (b[1] << 8));
        return true;
    case 4:
        if (toolfile_fread(s_bf.tf, b, 4) != 4)
            return false;
        out = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                   (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
        return true;
    default:
        kiv_error("bf_getlong: data size error %d", size);
        out = 0;
        return true;
    }
}

// The symbol of an index; a new one's text follows in the data.
symbol *getSymbol(t_atom_long index)
{
    auto count = static_cast<t_atom_long>(s_bf.readSyms.size());
    // An index equal to the number of known symbols announces a new one. This mirrors putSymbol,
    // so both sides must count alike; a symbol missed here would shift the ones after it.
    if (index == count) {
        std::string text;
        int b;
        // The text ends at its NUL or at the end of the data, whichever comes first.
        while (getByte(b) && b != 0)
            text.push_back(static_cast<char>(b));
        symbol *s = gensym(text.c_str());
        s_bf.readSyms.push_back(s);
        return s;
    }
    if (index >= 0 && index < count)
        return s_bf.readSyms[static_cast<size_t>(index)];
    // An index beyond the table falls back to the first symbol, or to the empty one if none is
    // known: with 3 symbols read, index 7 gives number 0.
    return count ? s_bf.readSyms[0] : emptySym();
}

// Leaves a defined, empty atom behind along with the failure result, so a caller never sees a
// half-filled one.
short noAtom(t_atom *a)
{
    a->a_type = A_NOTHING;
    a->a_w.w_long = 0;
    return -1;
}

// Decodes the rest of the data into atoms; false when memory ran out.
bool decodeAll(std::vector<t_atom> &atoms, bool convertSymbols)
{
    try {
        atoms.reserve(1024);
        t_atom a;
        // Needs an open read. It stops at the end of the data or at a byte bf_getatom cannot
        // decode, and the atoms before that point are kept.
        while (bf_getatom(&a) == 0) {
            // Grows by a fixed step, from 1024 to 3072 and so on, instead of leaving it to the
            // vector's own growth.
            if (atoms.size() == atoms.capacity())
                atoms.reserve(atoms.capacity() + 2048);
            // Conversion happens symbol by symbol after decoding, since lengths and indexes in the
            // raw data are not text. bf_fastload asks for it, bf_singlefast does not.
            if (convertSymbols && a.a_type == A_SYM && a.a_w.w_sym)
                a.a_w.w_sym = charset_macromantoutf8_sym(a.a_w.w_sym);
            atoms.push_back(a);
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// Splits a path into its folder (with the trailing '/', or empty) and name.
void splitPath(const std::string &path, std::string &folder, std::string &name)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    }
}

// Creates a new temporary file beside the target, never over an existing
// file. Null and *err set on failure.
FILE *createTemp(const std::string &target, std::string &tempName, short &err)
{
    std::string folder, name;
    splitPath(target, folder, name);
    // Keep the temporary name within the file system's name limit.
    constexpr size_t kMaxBase = 200;
    // Shortens the temporary name only; the target keeps its full name.
    if (name.size() > kMaxBase)
        name.resize(kMaxBase);
    struct stat targetStat;
    bool haveTarget = stat(target.c_str(), &targetStat) == 0;
    for (int attempt = 0; attempt < 1000; attempt++) {
        // The target /d/song first tries /d/song61. Staying in the same folder keeps both names on
        // one file system, which the rename in bf_closewrite needs.
        tempName = folder + name + std::to_string(++s_tempSeq);
        int fd = open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // With O_EXCL an existing file makes open fail instead of being reused. Only that
            // failure leads to the next number; any other one ends the attempt.
            if (errno == EEXIST)
                continue;
            err = sysfile_errorfromerrno(errno);
            return nullptr;
        }
        // The replacement keeps the permissions of the file it replaces.
        if (haveTarget)
            (void)fchmod(fd, targetStat.st_mode & 07777);
        FILE *f = fdopen(fd, "wb");
        if (!f) {
            // Read before close and unlink, which may change errno.
            err = sysfile_errorfromerrno(errno);
            close(fd);
            unlink(tempName.c_str());
            return nullptr;
        }
        err = 0;
        return f;
    }
    err = -48;
    return nullptr;
}

// Forgets the write but frees and deletes nothing; bf_closewrite takes what it needs beforehand.
void endWrite()
{
    s_bf.tf = nullptr;
    s_bf.writing = false;
    s_bf.writeSyms.clear();
    s_bf.writeCount = 0;
    s_bf.finalName.clear();
    s_bf.tempName.clear();
}

void startWriteTable()
{
    s_bf.writeSyms.clear();
    s_bf.writeCount = 0;
}

} // namespace

namespace kiv::binfile {
// The number the next temporary name will try first, without using it up.
long long next_temp_sequence() { return s_tempSeq + 1; }
} // namespace kiv::binfile

extern "C" {

// Result of the last bf_closewrite that had a target file, 0 when it succeeded. Writes to a handle
// do not change it.
short g_kiv_file_error = 0;

// Starts a write into a temporary file beside the target. The target stays as it is until
// bf_closewrite, and the shared state changes only once both the file and its tool file exist.
short bf_opentowrite(const char *name, short path, short binary)
{
    const char *shown = name ? name : "";
    std::string target;
    short err = kiv::fileops::file_system_path(name, path, target);
    FILE *f = nullptr;
    std::string temp;
    if (!err)
        f = createTemp(target, temp, err);
    if (!f) {
        kiv_error("%s: error %d creating file", shown, err);
        return 1;
    }
    t_toolfile *tf = kiv::binfile::toolfile_fromstdio(f, path, true);
    if (!tf) {
        unlink(temp.c_str());
        kiv_error("%s: error %d creating file", shown, -108);
        return 1;
    }
    s_bf.tf = tf;
    s_bf.writing = true;
    s_bf.binary = binary != 0;
    s_bf.finalName = target;
    s_bf.tempName = temp;
    if (binary) {
        // bf_openfromtoolfile reads these four bytes as one little-endian number. The fourth must
        // not be 1, which bf_chktype takes for the old format.
        static const unsigned char header[4] = {BINFILE_HEADER, 0, 0, 0};
        toolfile_fwrite(tf, header, 4);
    } else {
        bug("bf_opentowrite");
    }
    startWriteTable();
    return 0;
}

short bf_writetohandle(t_handle h)
{
    t_toolfile *tf = toolfile_tohandle(h);
    if (!tf)
        return 1;
    s_bf.tf = tf;
    s_bf.writing = true;
    s_bf.binary = true;
    // Without names, bf_closewrite knows that there is nothing to rename or delete.
    s_bf.finalName.clear();
    s_bf.tempName.clear();
    static const unsigned char header[4] = {BINFILE_HEADER, 0, 0, 0};
    toolfile_fwrite(tf, header, 4);
    startWriteTable();
    return 0;
}

void bf_putatom(const t_atom *a, long *)
{
    // A write must have been opened first; otherwise the atom is reported and dropped.
    if (!s_bf.binary || !s_bf.writing || !s_bf.tf) {
        bug("no text yet");
        return;
    }
    if (!a)
        return;
    switch (a->a_type) {
    case A_LONG: {
        t_atom_long v = a->a_w.w_long;
        if (v > std::numeric_limits<int32_t>::max())
            kiv_warn("bf_putatom: atom contains value too big for binbuf!");
        else if (v < std::numeric_limits<int32_t>::min())
            kiv_warn("bf_putatom: atom contains value too small for binbuf!");
        // Files hold 32-bit longs. A larger value keeps its low 32 bits, so 4294967301 is written
        // as 5, after the warning.
        putInt(kLong, kSmallLong, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
        break;
    }
    case A_FLOAT: {
        double d = a->a_w.w_float;
        // Floats are stored in single precision, so 0.1 comes back as about 0.1000000015. The
        // warning is for finite values that become infinite; an infinity passed in is written
        // without one.
        auto f = static_cast<float>(d);
        if (std::isfinite(d) && !std::isfinite(f))
            kiv_warn("bf_putatom: float %g too big for binbuf!", d);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        putByte(kFloat * 16 + 4);
        for (int i = 0; i < 4; i++)
            putByte(static_cast<int>((u >> (8 * i)) & 0xff));
        break;
    }
    case A_SYM:
        putSymbol(kSym, kSmallSym, a->a_w.w_sym);
        break;
    case A_DOLLSYM:
        putSymbol(kDollSym, kSmallDollSym, a->a_w.w_sym);
        break;
    case A_SEMI:
        putByte(kSemi * 16);
        break;
    case A_COMMA:
        putByte(kComma * 16);
        break;
    case A_DOLLAR:
        // The number has just the four low bits of the lead byte to live in: $17 is written as $1,
        // with a warning.
        if (a->a_w.w_long < 0 || a->a_w.w_long > 15)
            kiv_warn("bf_putatom: $%lld does not fit in binbuf, written as $%lld", (long long)a->a_w.w_long,
                     (long long)(a->a_w.w_long & 15));
        putByte(kDollar * 16 + static_cast<int>(a->a_w.w_long & 15));
        break;
    default:
        // Types without a binary form, such as A_OBJ, are reported and add no byte to the data.
        bug("bf_putatom");
        break;
    }
}

// Ends the write. With a target file, the temporary file is renamed over it if everything was
// written and deleted otherwise. For a handle, the tool file's error is the whole result.
short bf_closewrite(void)
{
    t_toolfile *tf = s_bf.tf;
    if (!s_bf.writing || !tf) {
        endWrite();
        return -1;
    }
    // Flush (and sync) before taking the error, so no failure is lost.
    kiv::binfile::toolfile_sync(tf);
    short err = toolfile_error(tf);
    freeobject(tf);
    // Copied because endWrite clears both names before they are used below.
    std::string temp = s_bf.tempName, target = s_bf.finalName;
    endWrite();
    if (temp.empty())
        return err;
    if (err) {
        unlink(temp.c_str()); // the target is left as it was
        g_kiv_file_error = err;
        return err;
    }
    short r = 0;
    // rename swaps the file in one step, so the target name refers to either the old contents or
    // the complete new ones.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        r = sysfile_errorfromerrno(errno);
        // A failed rename must not be reported as 0, which means success.
        if (r == 0)
            r = -1;
    }
    g_kiv_file_error = r;
    return r;
}

// Checks the header and makes tf the current read. The shared state changes only after the header
// has passed. On failure tf still belongs to the caller; on success bf_closeread frees it.
short bf_openfromtoolfile(t_toolfile *tf, short binary)
{
    if (!tf)
        return 1;
    t_int32 header = 0;
    if (toolfile_longfromlittleendian(tf, &header, 1) != 1)
        return 1;
    if (toolfile_check(tf, header) != 0)
        return 1;
    s_bf.tf = tf;
    s_bf.binary = binary != 0;
    s_bf.writing = false;
    resetRead();
    return 0;
}

short bf_opentoread(const char *name, short path, short binary)
{
    t_toolfile *tf = toolfile_new(name, path, 0);
    if (!tf)
        return 1;
    if (bf_openfromtoolfile(tf, binary) != 0) {
        freeobject(tf);
        return 1;
    }
    return 0;
}

// Decodes the next atom and returns 0. At the end of the data, inside a cut-off atom or at an
// unknown kind it returns -1 with an A_NOTHING atom.
short bf_getatom(t_atom *a)
{
    if (!a)
        return -1;
    if (!s_bf.binary || s_bf.writing || !s_bf.tf) {
        bug("no text yet");
        return noAtom(a);
    }
    int lead;
    if (!getByte(lead))
        return noAtom(a);
    // The lead byte 57 hex splits into kind 5 and low 7, a small long of value 7.
    int kind = lead >> 4, low = lead & 15;
    t_atom_long v = 0;
    switch (kind) {
    case kLong:
        if (!getSized(low, v))
            return noAtom(a);
        a->a_type = A_LONG;
        a->a_w.w_long = v;
        return 0;
    case kFloat: {
        if (low != 4)
            kiv_error("unknown floating-point size");
        unsigned char b[4];
        if (toolfile_fread(s_bf.tf, b, 4) != 4)
            return noAtom(a);
        uint32_t u = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                     (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
        float f;
        std::memcpy(&f, &u, 4);
        a->a_type = A_FLOAT;
        a->a_w.w_float = f;
        return 0;
    }
    case kSym:
    case kDollSym:
        if (!getSized(low, v))
            return noAtom(a);
        // The index is read first, because the text of a new symbol follows it directly and
        // getSymbol consumes that text.
        a->a_w.w_sym = getSymbol(v);
        a->a_type = kind == kSym ? A_SYM : A_DOLLSYM;
        return 0;
    case kSmallSym:
    case kSmallDollSym:
        // The low four bits are the index itself here, not a byte count.
        a->a_w.w_sym = getSymbol(low);
        a->a_type = kind == kSmallSym ? A_SYM : A_DOLLSYM;
        return 0;
    case kSmallLong:
        a->a_type = A_LONG;
        a->a_w.w_long = low;
        return 0;
    case kSemi:
        a->a_type = A_SEMI;
        a->a_w.w_long = 0;
        return 0;
    case kComma:
        a->a_type = A_COMMA;
        a->a_w.w_long = 0;
        return 0;
    case kDollar:
        a->a_type = A_DOLLAR;
        a->a_w.w_long = low;
        return 0;
    default:
        // Kinds 0, 4, 6, 8, 14 and 15 end up here. Their length is unknown, so the next lead byte
        // cannot be found and decoding stops.
        kiv_error("bad file byte %d", lead);
        return noAtom(a);
    }
}

void bf_closeread(void)
{
    // A write in progress keeps its tool file; only a read's is freed.
    if (s_bf.tf && !s_bf.writing)
        freeobject(s_bf.tf);
    if (!s_bf.writing)
        s_bf.tf = nullptr;
    s_bf.readSyms.clear();
    s_bf.readSyms.shrink_to_fit();
}

// Opens a file and tells its format without using the shared state. The returned tool file belongs
// to the caller.
t_toolfile *bf_chktype(const char *name, short path, short *newformat)
{
    const char *shown = name ? name : "";
    t_toolfile *tf = toolfile_new(name, path, 0);
    if (!tf) {
        if (!kiv::files::postRefusal(shown))
            kiv_error("%s: error %d opening file", shown, kiv::binfile::last_open_error());
        return nullptr;
    }
    unsigned char b[4];
    if (toolfile_fread(tf, b, 4) != 4) {
        // tf_rerr tells a failed read from a file that is simply shorter than four bytes.
        kiv_error("%s: error %d reading file", shown, tf->tf_rerr ? -36 : -39);
        freeobject(tf);
        return nullptr;
    }
    if (newformat)
        *newformat = b[3] != 1;
    // Back to the start, because bf_openfromtoolfile reads the header again.
    toolfile_seek(tf, 0);
    return tf;
}

short bf_newformat(const char *name, short path, short *newformat)
{
    const char *shown = name ? name : "";
    t_toolfile *tf = toolfile_new(name, path, 0);
    if (!tf) {
        if (!kiv::files::postRefusal(shown))
            kiv_error("%s: error %d opening file", shown, kiv::binfile::last_open_error());
        return 1;
    }
    // The zeros matter, since the read below is not checked: a file shorter than four bytes leaves
    // the last byte 0 and counts as new format.
    unsigned char b[4] = {0, 0, 0, 0};
    toolfile_fread(tf, b, 4);
    if (newformat)
        *newformat = b[3] != 1;
    freeobject(tf);
    return 0;
}

short bin_chktype(t_handle h, short *newformat)
{
    short flag = 1;
    // The fourth byte is looked at only if the handle holds one; anything smaller counts as new
    // format.
    if (h && *h && sysmem_handlesize(h) >= 4)
        flag = (*h)[3] != 1;
    if (newformat)
        *newformat = flag;
    return flag;
}

// Loads a binary document in one go: it opens the file, checks the header, decodes the atoms, then
// builds a table from them or evaluates them with the given arguments. Null means failure.
void *bf_fastload(const char *name, short path, short binary, short argc, t_atom *argv)
{
    const char *shown = name ? name : "";
    t_toolfile *tf = toolfile_new(name, path, 0);
    if (!tf) {
        if (!kiv::files::postRefusal(shown))
            kiv_error("%s: can't open, error %d", shown, kiv::binfile::last_open_error());
        return nullptr;
    }
    t_int32 header = 0;
    bool ok = toolfile_burp(tf) == 0 && toolfile_seek(tf, 0) == 0 &&
              toolfile_longfromlittleendian(tf, &header, 1) == 1 && toolfile_check(tf, header) == 0;
    if (!ok) {
        toolfile_freedata(tf);
        freeobject(tf);
        kiv_error("%s: can't open, bad header.", shown);
        return nullptr;
    }
    s_bf.tf = tf;
    s_bf.binary = binary != 0;
    s_bf.writing = false;
    resetRead();
    std::vector<t_atom> atoms;
    bool decoded = decodeAll(atoms, true);
    // Has to come before bf_closeread, which frees the tool file itself.
    toolfile_freedata(tf);
    // The atoms are in memory by now, so the shared reader is free again before they are
    // evaluated.
    bf_closeread();
    if (!decoded) {
        kiv_error("%s: can't read, out of memory", shown);
        return nullptr;
    }
    t_handle table = nullptr;
    long count = 0;
    short t = atombuf_gethandle(static_cast<long>(atoms.size()), atoms.data(), &table, &count, gensym("table"));
    // 0 means the atoms describe a table, now in a handle. A negative result ends the load, and a
    // positive one sends the atoms on to aeval.
    if (t == 0) {
        void *r = tabfromhandle(table, count);
        if (!r)
            sysmem_freehandle(table); // not taken over
        return r;
    }
    if (t < 0)
        return nullptr;
    return aeval(static_cast<long>(atoms.size()), atoms.data(), argc, argv, nullptr);
}

// Evaluates a binary document held in memory. It takes over the handle and frees it once on each
// path, so the caller must not use it afterwards.
void *bf_singlefast(t_handle h, long length, short argc, t_atom *argv)
{
    t_toolfile *tf = toolfile_fromhandle(h, length);
    if (!tf) {
        sysmem_freehandle(h);
        return nullptr;
    }
    if (bf_openfromtoolfile(tf, 1) != 0) {
        freeobject(tf);
        sysmem_freehandle(h);
        return nullptr;
    }
    std::vector<t_atom> atoms;
    bool decoded = decodeAll(atoms, false);
    // The read is closed before the handle is freed, as the tool file was made from that handle.
    bf_closeread();
    sysmem_freehandle(h);
    if (!decoded)
        return nullptr;
    return aeval(static_cast<long>(atoms.size()), atoms.data(), argc, argv, nullptr);
}

} // extern "C"
