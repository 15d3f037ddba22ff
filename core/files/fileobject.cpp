// The file object "obfile": finds or creates one file by name and reads and
// writes it as atoms, in a chosen byte order and line break.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/kernel/objsys_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/fileobject.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/locatefile.h"
#include "kiv/obj.h"
#include "kiv/path.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

// Reverses the four bytes in place: 44 33 22 11 becomes 11 22 33 44, and a second call restores
// it. Working byte by byte, it needs no alignment of p.
extern "C" void byteorder_swap_pointer_32(void *p)
{
    auto *b = static_cast<unsigned char *>(p);
    std::reverse(b, b + 4);
}

// The same for eight bytes; p must point to at least that many.
extern "C" void byteorder_swap_pointer_64(void *p)
{
    auto *b = static_cast<unsigned char *>(p);
    std::reverse(b, b + 8);
}

namespace {

t_class *s_class = nullptr;
// One symbol per byte value, filled once by obfile_init, so m_readchars indexes a table instead of
// making a symbol for each byte.
symbol *s_byteSym[256];
// Settings are compared with these by pointer, which works because gensym returns one symbol per
// spelling. They have to be set before the first object is made.
symbol *s_native, *s_big, *s_little, *s_mac, *s_dos, *s_unix, *s_read, *s_write, *s_readwrite, *s_empty;

// The longest name accepted when a file is created; buffers add one for the terminator.
constexpr long kMaxName = 2048;
constexpr long kDefaultLine = 512;

// The first four characters, padded with spaces, high byte first; the
// empty symbol gives 'TEXT'.
t_fourcc fourcc(symbol *s)
{
    if (!s || !s->name[0])
        return KIV_FOURCC('T', 'E', 'X', 'T');
    t_fourcc code = 0;
    // Once the end of the text is met, ended keeps the loop from reading past the terminator. "AB"
    // gives 0x41, 0x4142, then two spaces: 0x41422020.
    bool ended = false;
    for (int i = 0; i < 4; i++) {
        unsigned char c = ended ? ' ' : static_cast<unsigned char>(s->name[i]);
        if (!c) {
            ended = true;
            c = ' ';
        }
        code = (code << 8) | c;
    }
    return code;
}

// The reverse of fourcc. Zero bytes are skipped, so the text can't end early, but padding spaces
// stay: 0x41422020 gives "AB" followed by two spaces.
symbol *fourccSymbol(t_fourcc code)
{
    char text[5] = {};
    int n = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (char c = static_cast<char>((code >> shift) & 0xff))
            text[n++] = c;
    return gensym(text);
}

// Values are reversed for "big" alone; "little" and "native" both leave the bytes as they lie in
// memory.
bool bigEndian(const t_obfile *x) { return x->byteorder == s_big; }

const char *lineBreak(const t_obfile *x)
{
    if (x->linebreak == s_dos)
        return "\r\n";
    if (x->linebreak == s_mac)
        return "\r";
    // Covers "unix" and also "native".
    return "\n";
}

// Handle and flag are cleared together, so a second call finds nothing to close. The name and path
// stay, which lets a later open return to the same file.
void closeFile(t_obfile *x)
{
    if (x->fh)
        sysfile_close(x->fh);
    x->fh = nullptr;
    x->isopen = 0;
}

// Tells whether a whole part of the name is "..", with slash, colon and backslash all taken as
// separators. "a/../b" matches, "a..b/c" does not.
bool hasParentStep(const std::string &name)
{
    size_t start = 0;
    // Running up to and including size() lets the last part be compared too, also when it is
    // empty.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/:\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Opens the file the object names: finds it, opens it or, for the two writing modes, creates it
// when it is missing. Returns 0 or an error code. The fields are updated only at the end, so after
// a failure the object is closed but still has its old name, folder and type. An empty name
// returns 0 with nothing open.
short openFile(t_obfile *x)
{
    // Closed first, so an earlier handle is not lost when a new one is stored.
    closeFile(x);
    if (!x->filename || !x->filename->name[0])
        return 0;
    std::vector<t_fourcc> types;
    for (long i = 0; i < x->typecount; i++)
        types.push_back(fourcc(x->typelist[i]));
    const t_fourcc code = fourcc(x->filetype);
    // Defined as "not one of the writing modes", because obfile_new stores the access symbol
    // unchecked. An unknown word therefore reads and can't create or change a file.
    const bool reading = x->access != s_write && x->access != s_readwrite;

    char name[kMaxName + 1] = {};
    std::snprintf(name, sizeof name, "%s", x->filename->name);
    short path = x->path;
    t_fourcc foundType = 0;
    short lookup = 0;
    // Without a folder the file is searched for, limited to the listed types if there are some.
    // With a folder from an earlier open, only that folder is checked.
    if (path == 0)
        lookup = locatefile_extended(name, &path, &foundType, types.empty() ? nullptr : types.data(),
                                     static_cast<short>(types.size()));
    else if (!path_exists(path, name))
        lookup = SYSFILE_ERR_NOTFOUND;

    t_sysfile *fh = nullptr;
    short err;
    if (reading) {
        // Reading never creates: a missing file ends here with the error of the search.
        if (lookup)
            return lookup;
        err = path_opensysfile(name, path, &fh, PATH_READ_PERM);
    } else if (lookup) {
        // Created where the name says: its folder part, else the default
        // folder (or the folder of the last open).
        std::string full = x->filename->name;
        // A new file is refused if its name steps up with ".." or is longer than the name buffer,
        // which would have cut it short.
        if (hasParentStep(full) || std::strlen(x->filename->name) > kMaxName)
            return SYSFILE_ERR_GENERIC;
        // "data/out.txt" splits into the folder "data" and the file "out.txt"; a name without a
        // separator uses the object's present folder.
        size_t cut = full.find_last_of("/:\\");
        std::string file = cut == std::string::npos ? full : full.substr(cut + 1);
        short folder = x->path;
        if (cut != std::string::npos) {
            char rest[MAX_FILENAME_CHARS] = {};
            // A rest that is not empty means the folder part did not resolve fully to a folder.
            // Missing folders are not created.
            if (path_frompathname(full.substr(0, cut).c_str(), &folder, rest) != 0 || rest[0])
                return SYSFILE_ERR_NOTFOUND;
        }
        // Happens when the name ends in a separator, such as "data/".
        if (file.empty())
            return SYSFILE_ERR_GENERIC;
        std::snprintf(name, sizeof name, "%s", file.c_str());
        path = folder;
        foundType = 0;
        err = path_createsysfile(name, path, code, &fh);
        if (err == 0 && path == 0) {
            // The folder the default path stands for, so a reopen finds it.
            t_int32 fork = fh ? fh->sf_fork : -1;
            short p = 0;
            char used[MAX_FILENAME_CHARS] = {};
            if (fh && path_infoforopensysfile(&fork, used, &p) == 0)
                path = p;
        }
    } else {
        err = path_opensysfile(name, path, &fh, x->access == s_readwrite ? PATH_RW_PERM : PATH_WRITE_PERM);
    }
    if (err)
        return err;
    x->fh = fh;
    x->isopen = 1;
    // The type found by the search goes before the one asked for. With neither a found type nor a
    // set one, this becomes "TEXT", the result of fourcc for an empty symbol.
    x->filetype = fourccSymbol(foundType ? foundType : code);
    x->filename = gensym(name);
    // With a path other than 0 stored, the next open checks this folder directly instead of
    // searching again.
    x->path = path;
    return 0;
}

// ---- writing ----

long writeBytes(t_obfile *x, const void *p, size_t n)
{
    if (!x->isopen || !x->fh || !n)
        return 0;
    // count goes in as the bytes asked for and comes back as the bytes written. That number is the
    // result, so a caller sees a short write by comparing it with n.
    t_ptr_size count = n;
    sysfile_write(x->fh, &count, p);
    return static_cast<long>(count);
}

template <typename T>
long writeValues(t_obfile *x, long ac, const t_atom *av)
{
    if (!x->isopen || ac <= 0 || !av)
        return 0;
    std::vector<T> values(static_cast<size_t>(ac));
    for (long i = 0; i < ac; i++) {
        T v;
        // Integers wrap to the low bits of the target type instead of being limited to its range:
        // 70000 written as int16 becomes 4464, which is 70000 - 65536.
        if constexpr (std::is_floating_point_v<T>)
            v = static_cast<T>(atom_getfloat(av + i));
        else
            v = static_cast<T>(static_cast<uint64_t>(atom_getlong(av + i)));
        if (bigEndian(x))
            std::reverse(reinterpret_cast<unsigned char *>(&v), reinterpret_cast<unsigned char *>(&v) + sizeof v);
        values[static_cast<size_t>(i)] = v;
    }
    // Turns bytes into whole values: if only 10 bytes of 32-bit values got written, the answer is
    // 2.
    return writeBytes(x, values.data(), values.size() * sizeof(T)) / static_cast<long>(sizeof(T));
}

// Messages registered with A_GIMMEBACK give their result through rv; the function's own 0 only
// says that the call went well.
t_atom_long answer(t_atom *rv, long n)
{
    atom_setlong(rv, n);
    return 0;
}

t_atom_long m_writebytes(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    std::vector<unsigned char> b;
    // Only the low eight bits count: 256 is written as 0 and -1 as 255.
    for (long i = 0; i < ac && av; i++)
        b.push_back(static_cast<unsigned char>(atom_getlong(av + i) & 0xff));
    return answer(rv, writeBytes(x, b.data(), b.size()));
}

t_atom_long m_writechars(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    std::vector<char> b;
    // Each atom yields exactly one byte, the first of its symbol. Numbers and empty symbols yield
    // a zero byte, so the output stays as long as the argument list.
    for (long i = 0; i < ac && av; i++)
        b.push_back(atom_gettype(av + i) == A_SYM && av[i].a_w.w_sym ? av[i].a_w.w_sym->name[0] : 0);
    return answer(rv, writeBytes(x, b.data(), b.size()));
}

t_atom_long m_writestring(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !av || atom_gettype(av) != A_SYM || !av->a_w.w_sym)
        return answer(rv, 0);
    const char *s = av->a_w.w_sym->name;
    // The length is in bytes, and the terminating zero is not written.
    return answer(rv, writeBytes(x, s, std::strlen(s)));
}

t_atom_long m_writeline(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (!x->isopen || ac < 1 || !av || atom_gettype(av) != A_SYM || !av->a_w.w_sym)
        return answer(rv, 0);
    const char *s = av->a_w.w_sym->name;
    long n = writeBytes(x, s, std::strlen(s));
    // The break follows only when the whole text was written, and it is not part of the answer:
    // "abc" with "dos" puts five bytes in the file and answers 3. An empty text passes this test
    // as well, which gives an empty line.
    if (n == static_cast<long>(std::strlen(s))) {
        const char *br = lineBreak(x);
        writeBytes(x, br, std::strlen(br));
    }
    return answer(rv, n);
}

// The typed writers differ only in T. writeValues does the conversion, byte order and counting for
// each of them.
t_atom_long m_writeint16(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return answer(rv, writeValues<int16_t>(x, ac, av));
}
t_atom_long m_writeint32(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return answer(rv, writeValues<int32_t>(x, ac, av));
}
t_atom_long m_writefloat32(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return answer(rv, writeValues<float>(x, ac, av));
}
t_atom_long m_writefloat64(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return answer(rv, writeValues<double>(x, ac, av));
}

// ---- reading ----

// Up to n bytes from the current position; empty when closed or nothing read.
std::vector<unsigned char> readBytes(t_obfile *x, t_atom_long n)
{
    std::vector<unsigned char> b;
    if (!x->isopen || !x->fh || n <= 0)
        return b;
    // The buffer is made at full size before the read, which is why callers cap the count with
    // kMaxRead.
    b.resize(static_cast<size_t>(n));
    t_ptr_size count = b.size();
    sysfile_read(x->fh, &count, b.data());
    // Cut to what was really read, so near the end of the file the callers get fewer bytes and no
    // padding.
    b.resize(count);
    return b;
}

// Marks "no data" with an atom type of its own, so that the end of the file can't be mistaken for
// the number 0 or an empty symbol.
t_atom_long nothing(t_atom *rv)
{
    rv->a_type = A_NOTHING;
    rv->a_w.w_long = 0;
    return 0;
}

t_atom_long answerAtoms(t_atom *rv, std::vector<t_atom> &atoms)
{
    if (atoms.empty())
        return nothing(rv);
    t_atomarray *a = atomarray_new(static_cast<long>(atoms.size()), atoms.data());
    if (!a)
        return nothing(rv);
    atom_setobj(rv, a);
    return 0;
}

// A missing count reads as 0, for which readBytes returns nothing and leaves the position where it
// was.
t_atom_long countArg(long ac, t_atom *av) { return ac > 0 && av ? atom_getlong(av) : 0; }

// Guards the counts given by messages: no read asks more than this at once.
constexpr t_atom_long kMaxRead = 1 << 26;

t_atom_long m_readbytes(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    std::vector<unsigned char> b = readBytes(x, std::min(countArg(ac, av), kMaxRead));
    std::vector<t_atom> atoms(b.size());
    for (size_t i = 0; i < b.size(); i++)
        atom_setlong(&atoms[i], b[i]);
    return answerAtoms(rv, atoms);
}

// Gives one symbol per byte, not per character: a character of two UTF-8 bytes comes back as two
// symbols, and a zero byte as the empty symbol.
t_atom_long m_readchars(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    std::vector<unsigned char> b = readBytes(x, std::min(countArg(ac, av), kMaxRead));
    std::vector<t_atom> atoms(b.size());
    for (size_t i = 0; i < b.size(); i++)
        atom_setsym(&atoms[i], s_byteSym[b[i]]);
    return answerAtoms(rv, atoms);
}

t_atom_long m_readstring(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    std::vector<unsigned char> b = readBytes(x, std::min(countArg(ac, av), kMaxRead));
    if (b.empty())
        return nothing(rv);
    // The symbol ends at the first zero byte, but the position has moved past all the bytes read.
    atom_setsym(rv, gensym(std::string(b.begin(), b.end()).c_str()));
    return 0;
}

template <typename T>
t_atom_long readValues(t_obfile *x, long ac, t_atom *av, t_atom *rv)
{
    // The limit is in bytes, so it is divided by the size of a value before the count is compared.
    // For 64-bit floats that is 67108864 / 8 = 8388608 values, and the product below can't exceed
    // kMaxRead.
    t_atom_long n = std::min(countArg(ac, av), kMaxRead / static_cast<t_atom_long>(sizeof(T)));
    std::vector<unsigned char> b = readBytes(x, n * static_cast<t_atom_long>(sizeof(T)));
    // A partial value at the end is dropped: 10 bytes read as 32-bit values give 2 atoms, though
    // the position has moved by all 10.
    std::vector<t_atom> atoms(b.size() / sizeof(T));
    for (size_t i = 0; i < atoms.size(); i++) {
        unsigned char *p = b.data() + i * sizeof(T);
        if (bigEndian(x))
            std::reverse(p, p + sizeof(T));
        T v;
        // Copied instead of cast, because a byte buffer may not be read through a pointer to
        // another type.
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::is_floating_point_v<T>)
            atom_setfloat(&atoms[i], static_cast<double>(v));
        else
            atom_setlong(&atoms[i], static_cast<t_atom_long>(v));
    }
    return answerAtoms(rv, atoms);
}

t_atom_long m_readint16(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return readValues<int16_t>(x, ac, av, rv);
}
t_atom_long m_readint32(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return readValues<int32_t>(x, ac, av, rv);
}
t_atom_long m_readfloat32(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return readValues<float>(x, ac, av, rv);
}
t_atom_long m_readfloat64(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    return readValues<double>(x, ac, av, rv);
}

// Reads a block, cuts it at the first CR, LF or CR LF and moves the position back to just after
// that break. If the block holds no break, all of it is returned and the next call continues the
// same line. An empty line gives the empty symbol, the end of the file gives nothing.
t_atom_long m_readline(t_obfile *x, symbol *, long ac, t_atom *av, t_atom *rv)
{
    // The optional argument limits the bytes read at once; missing, zero or negative values mean
    // kDefaultLine.
    t_atom_long max = ac > 0 && av ? atom_getlong(av) : kDefaultLine;
    if (max <= 0)
        max = kDefaultLine;
    max = std::min(max, kMaxRead);
    if (!x->isopen || !x->fh)
        return nothing(rv);
    // Noted before the read, because the new position is counted from the start of the line.
    t_int64 start = 0;
    if (sysfile_getpos(x->fh, &start) != 0)
        return nothing(rv);
    std::vector<unsigned char> b = readBytes(x, max);
    if (b.empty())
        return nothing(rv);
    size_t end = 0;
    while (end < b.size() && b[end] != '\r' && b[end] != '\n')
        end++;
    if (end < b.size()) {
        size_t brk = 1;
        if (b[end] == '\r') {
            // A CR ending the bytes read may still have its LF after it.
            if (end + 1 == b.size()) {
                std::vector<unsigned char> next = readBytes(x, 1);
                b.insert(b.end(), next.begin(), next.end());
            }
            // If the extra byte is no LF, brk stays 1 and the seek below puts that byte back for
            // the next read.
            if (end + 1 < b.size() && b[end + 1] == '\n')
                brk = 2;
        }
        // With start 100 and "ab", CR, LF, "cd" read, end is 2 and brk is 2, so the next read
        // begins at 104, on "cd".
        sysfile_setpos(x->fh, SYSFILE_POS_START, start + static_cast<t_int64>(end + brk));
    }
    atom_setsym(rv, gensym(std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(end)).c_str()));
    return 0;
}

// ---- open and close ----

void *m_open(t_obfile *x, symbol *, long, t_atom *)
{
    // The error code of openFile travels as a pointer-sized value; 0 means success.
    return reinterpret_cast<void *>(static_cast<intptr_t>(openFile(x)));
}

void m_close(t_obfile *x) { closeFile(x); }

// ---- attributes ----

t_atom_long oneAtom(long *ac, t_atom **av)
{
    char alloc = 0;
    return atom_alloc(ac, av, &alloc);
}

t_atom_long getLong(long *ac, t_atom **av, t_atom_long v)
{
    if (t_atom_long err = oneAtom(ac, av))
        return err;
    atom_setlong(*av, v);
    return 0;
}

t_atom_long getSym(long *ac, t_atom **av, symbol *s)
{
    if (t_atom_long err = oneAtom(ac, av))
        return err;
    atom_setsym(*av, s ? s : s_empty);
    return 0;
}

// Null unless the first argument is a symbol. The setters below then fall through to their
// default, so a number or an empty list resets the setting.
symbol *argSym(long ac, t_atom *av) { return ac > 0 && av && atom_gettype(av) == A_SYM ? av->a_w.w_sym : nullptr; }

t_atom_long foldernameGet(t_obfile *x, void *, long *ac, t_atom **av)
{
    char out[MAX_PATH_CHARS] = {};
    symbol *s = path_topotentialname(x->path, nullptr, out, 0) == 0 ? gensym(out) : s_empty;
    return getSym(ac, av, s);
}

t_atom_long positionGet(t_obfile *x, void *, long *ac, t_atom **av)
{
    t_int64 pos = 0;
    // A closed file or a failed query reports 0 instead of an error.
    if (!x->isopen || !x->fh || sysfile_getpos(x->fh, &pos) != 0)
        pos = 0;
    return getLong(ac, av, pos);
}

t_atom_long positionSet(t_obfile *x, void *, long ac, t_atom *av)
{
    // On a closed file the set is ignored and still counts as done; no position is kept for a
    // later open.
    if (x->isopen && x->fh && ac > 0 && av)
        sysfile_setpos(x->fh, SYSFILE_POS_START, atom_getlong(av));
    return 0;
}

t_atom_long eofGet(t_obfile *x, void *, long *ac, t_atom **av)
{
    t_int64 len = 0;
    if (!x->isopen || !x->fh || sysfile_geteof(x->fh, &len) != 0)
        len = 0;
    return getLong(ac, av, len);
}

t_atom_long eofSet(t_obfile *x, void *, long ac, t_atom *av)
{
    // Negative lengths are ignored, as is a set on a closed file.
    if (x->isopen && x->fh && ac > 0 && av && atom_getlong(av) >= 0)
        sysfile_seteof(x->fh, atom_getlong(av));
    return 0;
}

// Attributes that only report: a set changes nothing.
t_atom_long notSettable(t_obfile *, void *, long, t_atom *) { return KERNEL_ERR_GENERIC; }

t_atom_long isopenGet(t_obfile *x, void *, long *ac, t_atom **av) { return getLong(ac, av, x->isopen); }

// Only the symbol changes here; a file already open keeps the mode it was opened with until the
// next open. Unknown words become "read".
t_atom_long accessSet(t_obfile *x, void *, long ac, t_atom *av)
{
    symbol *s = argSym(ac, av);
    x->access = s == s_write || s == s_readwrite ? s : s_read;
    return 0;
}

// Takes effect with the next typed read or write, also on a file that is already open. Unknown
// words become "native".
t_atom_long byteorderSet(t_obfile *x, void *, long ac, t_atom *av)
{
    symbol *s = argSym(ac, av);
    x->byteorder = s == s_big || s == s_little ? s : s_native;
    return 0;
}

t_atom_long linebreakSet(t_obfile *x, void *, long ac, t_atom *av)
{
    symbol *s = argSym(ac, av);
    x->linebreak = s == s_dos || s == s_mac || s == s_unix ? s : s_native;
    return 0;
}

t_atom_long typelistGet(t_obfile *x, void *, long *ac, t_atom **av)
{
    long n = x->typecount;
    // An empty list is reported by its count alone, without asking for memory.
    if (n == 0) {
        *ac = 0;
        return 0;
    }
    char alloc = 0;
    if (kernel_err err = atom_alloc_array(n, ac, av, &alloc))
        return err;
    // Never copies more atoms than the array has room for according to *ac.
    n = std::min<long>(n, *ac);
    for (long i = 0; i < n; i++)
        atom_setsym(*av + i, x->typelist[i]);
    *ac = n;
    return 0;
}

// Entries beyond OBFILE_MAX_TYPES are dropped without an error, which keeps typecount a valid
// bound for typelist.
void appendType(t_obfile *x, symbol *s)
{
    if (x->typecount < OBFILE_MAX_TYPES)
        x->typelist[x->typecount++] = s ? s : s_empty;
}

// Replaces the whole list, so a set without arguments clears it and the search accepts all types
// again.
t_atom_long typelistSet(t_obfile *x, void *, long ac, t_atom *av)
{
    x->typecount = 0;
    for (long i = 0; i < ac && av; i++)
        appendType(x, atom_getsym(av + i));
    return 0;
}

// ---- life ----

void *obfile_new(symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_obfile *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->filename = s_empty;
    x->path = 0;
    x->typecount = 0;
    x->filetype = s_empty;
    x->byteorder = s_native;
    x->linebreak = s_native;
    x->access = s_read;
    x->isopen = 0;
    // Must be null before openFile runs, since that starts by closing whatever handle is stored.
    x->fh = nullptr;
    // Arguments are the file name, the access mode and then types. The first type also becomes
    // filetype, the type given to a file that has to be created.
    if (ac > 0 && av) {
        x->filename = atom_getsym(av);
        if (ac > 1)
            x->access = atom_getsym(av + 1);
        for (long i = 2; i < ac; i++)
            appendType(x, atom_getsym(av + i));
        if (x->typecount)
            x->filetype = x->typelist[0];
    }
    // The result is not passed on: the object exists even if the file could not be opened, and
    // "isopen" tells which it is.
    openFile(x);
    return x;
}

void obfile_free(t_obfile *x) { closeFile(x); }

// An attribute that could not be made is skipped. The offset matters only where the getter or
// setter is null and the field is used directly; the others pass 0.
void addAttr(t_class *c, const char *name, const char *type, long flags, method get, method set, size_t offset)
{
    if (t_object *a = attr_offset_new(name, gensym(type), flags, get, set, static_cast<long>(offset)))
        class_addattr(c, a);
}

} // namespace

extern "C" void obfile_init(void)
{
    // Not a once-flag: making the attributes may start the object system,
    // whose start-up calls back in here.
    static std::atomic<bool> started{false};
    // The flag is set before the work begins, so a call made from inside the set-up returns here
    // at once. It is not reset if class_new fails, so there is no second try.
    if (started.exchange(true))
        return;
    {
        // The symbols come before the class, because obfile_new and the setters use them as soon
        // as an object can exist.
        s_empty = gensym("");
        s_byteSym[0] = s_empty;
        for (int b = 1; b < 256; b++) {
            const char text[2] = {static_cast<char>(b), 0};
            s_byteSym[b] = gensym(text);
        }
        s_native = gensym("native");
        s_big = gensym("big");
        s_little = gensym("little");
        s_mac = gensym("mac");
        s_dos = gensym("dos");
        s_unix = gensym("unix");
        s_read = gensym("read");
        s_write = gensym("write");
        s_readwrite = gensym("readwrite");

        t_class *c = class_new("obfile", as_method(obfile_new), as_method(obfile_free), sizeof(t_obfile), nullptr,
                               A_GIMME, 0);
        if (!c)
            return;
        // Tells the object system where in t_obfile it finds the obex field, so the offset has to
        // follow the struct.
        class_obexoffset_set(c, offsetof(t_obfile, obex));
        class_addmethod(c, as_method(m_open), "open", A_GIMME, 0);
        class_addmethod(c, as_method(m_close), "close", 0);
        // These all share the signature with a result atom that A_GIMMEBACK calls for. A function
        // of another shape must not join the table, as as_method would hide the mismatch.
        struct {
            const char *name;
            t_atom_long (*fn)(t_obfile *, symbol *, long, t_atom *, t_atom *);
        } const returning[] = {
            {"writebytes", m_writebytes},     {"writechars", m_writechars},     {"writestring", m_writestring},
            {"writeline", m_writeline},       {"writeint16", m_writeint16},     {"writeint32", m_writeint32},
            {"writefloat32", m_writefloat32}, {"writefloat64", m_writefloat64}, {"readbytes", m_readbytes},
            {"readchars", m_readchars},       {"readint16", m_readint16},       {"readint32", m_readint32},
            {"readfloat32", m_readfloat32},   {"readfloat64", m_readfloat64},   {"readstring", m_readstring},
            {"readline", m_readline},
        };
        for (const auto &r : returning)
            class_addmethod(c, as_method(r.fn), r.name, A_GIMMEBACK, 0);

        const long readOnly = attr_flag_set_opaque;
        // No setter: a new name is only stored, and the file changes at the next open.
        addAttr(c, "filename", "symbol", 0, nullptr, nullptr, offsetof(t_obfile, filename));
        addAttr(c, "foldername", "symbol", readOnly, as_method(foldernameGet), as_method(notSettable), 0);
        addAttr(c, "position", "long", 0, as_method(positionGet), as_method(positionSet), 0);
        addAttr(c, "eof", "long", 0, as_method(eofGet), as_method(eofSet), 0);
        addAttr(c, "isopen", "long", readOnly, as_method(isopenGet), as_method(notSettable), 0);
        // Read straight from the field but set through accessSet, which lets only known words in.
        // byteorder and linebreak work the same way.
        addAttr(c, "access", "symbol", 0, nullptr, as_method(accessSet), offsetof(t_obfile, access));
        addAttr(c, "byteorder", "symbol", 0, nullptr, as_method(byteorderSet), offsetof(t_obfile, byteorder));
        addAttr(c, "linebreak", "symbol", 0, nullptr, as_method(linebreakSet), offsetof(t_obfile, linebreak));
        addAttr(c, "filetype", "symbol", 0, nullptr, nullptr, offsetof(t_obfile, filetype));
        if (t_object *a = attr_offset_array_new("typelist", gensym("symbol"), OBFILE_MAX_TYPES, 0,
                                                as_method(typelistGet), as_method(typelistSet), 0,
                                                static_cast<long>(offsetof(t_obfile, typelist))))
            class_addattr(c, a);
        class_register(CLASS_NOBOX, c);
        // Set last, once the class is complete and registered.
        s_class = c;
    }
}
