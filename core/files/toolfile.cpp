// The tool file: a buffered byte stream over a file (stdio) or a memory
// handle, moving data in 512-byte blocks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "core/files/fileops_internal.h"
#include "core/files/regularfile_internal.h"
#include "core/kernel/binfile_internal.h"
#include "core/kernel/objsys_internal.h"
#include "kiv/filehandle.h"
#include "kiv/binfile.h"
#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

using kiv::objsys::as_method;

namespace {

// Null until toolfile_initclass has registered the class; make calls that on first use, so no
// start-up order matters.
t_class *s_toolfileClass = nullptr;
// Written by toolfile_new alone: the reason for a failed open, or 0 once the file is open. Streams
// made from handles leave it untouched.
short s_lastOpenError = 0;

// tf_hlock value of a handle made by toolfile_burp: ours, freed at close.
constexpr short kBurpHandle = -1;

FILE *fileOf(t_toolfile *x) { return static_cast<FILE *>(x->tf_file); }

// The class's free method, run by object_free. A handle being written stays with its owner and
// keeps the bytes; a handle being read is either freed (from toolfile_burp) or given back.
void toolfile_free(t_toolfile *x)
{
    // Flushing comes before fclose because it writes through tf_file; later the pending bytes
    // would have nowhere to go.
    if (x->tf_write)
        toolfile_flush(x);
    if (x->tf_file) {
        std::fclose(fileOf(x));
        x->tf_file = nullptr;
    }
    if (x->tf_handle && !x->tf_write) {
        if (x->tf_hlock == kBurpHandle) {
            toolfile_freedata(x);
        } else {
            // Puts back the lock state that toolfile_fromhandle noted when it locked the block.
            sysmem_lockhandle(x->tf_handle, x->tf_hlock);
        }
    }
    x->tf_handle = nullptr;
}

t_toolfile *make(short path, bool write)
{
    if (!s_toolfileClass)
        toolfile_initclass();
    if (!s_toolfileClass)
        return nullptr;
    auto *x = static_cast<t_toolfile *>(object_alloc(s_toolfileClass));
    if (!x)
        return nullptr;
    x->tf_file = nullptr;
    x->tf_eof = 0;
    x->tf_write = write ? 1 : 0;
    x->tf_path = path;
    // Equal pointers mean "nothing buffered" for both directions: the first toolfile_getc refills,
    // and a flush finds zero bytes pending.
    x->tf_pos = x->tf_end = x->tf_buf;
    x->tf_bufend = x->tf_buf + TOOLFILE_BUFSIZE;
    x->tf_werr = 0;
    x->tf_rerr = 0;
    x->tf_handle = nullptr;
    x->tf_hlock = 0;
    x->tf_owndata = 0;
    x->tf_header = 0;
    return x;
}

// Byte offset of the read position within the handle's block.
t_int64 memOffset(t_toolfile *x) { return x->tf_pos - *x->tf_handle; }

// Loads the next block of a file being read. False sets tf_eof, which then holds until a seek or
// toolfile_burp clears it.
bool refill(t_toolfile *x)
{
    if (x->tf_eof)
        return false;
    if (!x->tf_file || x->tf_rerr) {
        x->tf_eof = 1;
        return false;
    }
    // A short block is not the end. With 512-byte blocks a 700-byte file gives 512 bytes, then
    // 188, and only the third call gets 0 and ends the data.
    size_t n = std::fread(x->tf_buf, 1, TOOLFILE_BUFSIZE, fileOf(x));
    if (std::ferror(fileOf(x)))
        x->tf_rerr = 1; // bytes delivered are used; the next refill ends the data
    if (n == 0) {
        x->tf_eof = 1;
        return false;
    }
    x->tf_pos = x->tf_buf;
    x->tf_end = x->tf_buf + n;
    return true;
}

// Exchanges the byte order: 0x1234 becomes 0x3412. The unsigned casts keep the sign bit from being
// extended.
inline short byteswapped(short v) { return static_cast<short>(__builtin_bswap16(static_cast<uint16_t>(v))); }
inline t_int32 byteswapped(t_int32 v) { return static_cast<t_int32>(__builtin_bswap32(static_cast<uint32_t>(v))); }

// Reads up to n whole words; the file's bytes are little-endian unless bigendian.
template <typename T>
long readWords(t_toolfile *x, T *buf, long n, bool bigendian)
{
    if (n <= 0)
        return 0;
    // The division drops an incomplete word: asking for four shorts with 7 bytes left returns 3,
    // and the odd byte has been consumed.
    long got = toolfile_fread(x, buf, n * long(sizeof(T))) / long(sizeof(T));
    // Little-endian words are stored as read, which relies on a little-endian host; the big-endian
    // ones are swapped in place.
    if (bigendian)
        for (long i = 0; i < got; i++)
            buf[i] = byteswapped(buf[i]);
    return got;
}

} // namespace

namespace kiv::binfile {

// Takes over f: it is closed here when no stream can be made, otherwise by toolfile_free. The
// caller must not close it in either case.
t_toolfile *toolfile_fromstdio(FILE *f, short path, bool write)
{
    t_toolfile *x = make(path, write);
    if (!x) {
        std::fclose(f);
        return nullptr;
    }
    // Our own buffer is the only one, so a failed write shows at the flush
    // that caused it.
    if (write)
        std::setvbuf(f, nullptr, _IONBF, 0);
    x->tf_file = f;
    return x;
}

short last_open_error() { return s_lastOpenError; }

// Pushes data down in three steps: own buffer to stdio, stdio to the system, system to the disk. A
// stream over a handle is done after the first.
long toolfile_sync(t_toolfile *x)
{
    if (!x)
        return -1;
    if (toolfile_flush(x) != 0)
        return -1;
    if (x->tf_file) {
        FILE *f = fileOf(x);
        if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) {
            x->tf_werr = -1;
            return -1;
        }
    }
    return 0;
}

} // namespace kiv::binfile

extern "C" {

// Repeated calls return at once. When the class cannot be made the pointer stays null, so a later
// call tries again.
void toolfile_initclass(void)
{
    if (s_toolfileClass)
        return;
    t_class *c = class_new("toolfile", nullptr, as_method(toolfile_free), sizeof(t_toolfile), nullptr, 0, 0);
    if (!c)
        return;
    class_register(gensym("box"), c);
    s_toolfileClass = c;
}

// Type 0 opens for reading; any other value opens for writing, which creates the file or empties
// an existing one. Null on failure.
t_toolfile *toolfile_new(const char *name, short path, t_fourcc type)
{
    kiv::files::clearRefusal();
    std::string full;
    short err = kiv::fileops::file_system_path(name, path, full);
    if (err) {
        s_lastOpenError = err;
        return nullptr;
    }
    FILE *f = nullptr;
    if (type == 0) {
        // Binary message files are named by documents: regular files of a
        // document's size only.
        int fd = kiv::files::openRegular(full.c_str(), kiv::files::kDocumentLimit, &err);
        if (fd < 0) {
            s_lastOpenError = err;
            return nullptr;
        }
        if (!(f = fdopen(fd, "rb")))
            ::close(fd);
    } else {
        f = std::fopen(full.c_str(), "wb");
    }
    if (!f) {
        s_lastOpenError = sysfile_errorfromerrno(errno);
        return nullptr;
    }
    s_lastOpenError = 0;
    return kiv::binfile::toolfile_fromstdio(f, path, type != 0);
}

// Reads the caller's block in place, without a copy, so the handle must outlive the stream. The
// length is brought into range: 100 over a 40-byte handle reads 40, and a negative one reads
// nothing.
t_toolfile *toolfile_fromhandle(t_handle h, long length)
{
    if (!h)
        return nullptr;
    t_toolfile *x = make(0, false);
    if (!x)
        return nullptr;
    t_ptr_size size = sysmem_handlesize(h);
    if (length < 0)
        length = 0;
    if (static_cast<t_ptr_size>(length) > size)
        length = static_cast<long>(size);
    x->tf_handle = h;
    // The lock comes before the pointers are taken, since tf_pos and tf_end point straight into
    // the block.
    x->tf_hlock = static_cast<short>(sysmem_lockhandle(h, 1) ? 1 : 0);
    x->tf_owndata = 1;
    x->tf_pos = *h;
    x->tf_end = *h + length;
    return x;
}

// The handle is emptied first, so its old bytes are gone even if the stream then cannot be made.
// Flushes append to it.
t_toolfile *toolfile_tohandle(t_handle h)
{
    if (!h)
        return nullptr;
    if (sysmem_resizehandle(h, 0) != 0)
        return nullptr;
    t_toolfile *x = make(0, true);
    if (!x)
        return nullptr;
    x->tf_handle = h;
    x->tf_owndata = 1;
    return x;
}

long toolfile_getc(t_toolfile *x)
{
    if (!x || x->tf_write)
        return -1;
    // With a handle, everything there is to read lies between tf_pos and tf_end, so reaching the
    // end is final; a file gets another block.
    if (x->tf_pos >= x->tf_end) {
        if (x->tf_handle) {
            x->tf_eof = 1;
            return -1;
        }
        if (!refill(x))
            return -1;
    }
    // The unsigned cast keeps a byte 0xFF at 255, distinct from the -1 that means no byte.
    return static_cast<unsigned char>(*x->tf_pos++);
}

// Hands the pending bytes to the file or handle. Null, a stream being read and an empty buffer
// count as success.
long toolfile_flush(t_toolfile *x)
{
    if (!x || !x->tf_write)
        return 0;
    size_t n = static_cast<size_t>(x->tf_pos - x->tf_buf);
    if (n == 0)
        return 0;
    long r = 0;
    if (x->tf_file) {
        if (std::fwrite(x->tf_buf, 1, n, fileOf(x)) != n)
            r = -1;
    } else if (x->tf_handle) {
        if (sysmem_ptrandhand(x->tf_buf, x->tf_handle, n) != 0)
            r = -1;
    } else {
        r = -1;
    }
    // The buffer is emptied after a failure too, so those bytes are not tried again; tf_werr keeps
    // the failure for toolfile_error.
    x->tf_pos = x->tf_buf;
    if (r)
        x->tf_werr = -1;
    return r;
}

long toolfile_putc(t_toolfile *x, long byte)
{
    if (!x || !x->tf_write)
        return -1;
    long r = 0;
    // A full block is flushed when the next byte arrives, and that byte is stored whatever the
    // outcome. A nonzero result therefore concerns the earlier block.
    if (x->tf_pos >= x->tf_bufend)
        r = toolfile_flush(x);
    *x->tf_pos++ = static_cast<char>(byte);
    return r;
}

long toolfile_fread(t_toolfile *x, void *buf, long n)
{
    auto *out = static_cast<unsigned char *>(buf);
    long i = 0;
    for (; i < n; i++) {
        long c = toolfile_getc(x);
        if (c < 0)
            break;
        out[i] = static_cast<unsigned char>(c);
    }
    return i;
}

// A full count says the bytes were taken, not that they arrived: up to a block may still wait for
// the next flush.
long toolfile_fwrite(t_toolfile *x, const void *buf, long n)
{
    const auto *in = static_cast<const unsigned char *>(buf);
    long i = 0;
    for (; i < n; i++) {
        if (toolfile_putc(x, in[i]) != 0)
            break;
    }
    return i;
}

long toolfile_shortfromlittleendian(t_toolfile *x, short *buf, long n) { return readWords(x, buf, n, false); }
long toolfile_shortfrombigendian(t_toolfile *x, short *buf, long n) { return readWords(x, buf, n, true); }
long toolfile_longfromlittleendian(t_toolfile *x, t_int32 *buf, long n) { return readWords(x, buf, n, false); }
long toolfile_longfrombigendian(t_toolfile *x, t_int32 *buf, long n) { return readWords(x, buf, n, true); }

long toolfile_seek(t_toolfile *x, t_int64 position)
{
    if (!x || position < 0)
        return -1;
    long r = 0;
    if (x->tf_write) {
        // Pending bytes belong to the old position, so they go out before the file position moves.
        if (toolfile_flush(x) != 0)
            r = -1;
        if (x->tf_file) {
            if (fseeko(fileOf(x), position, SEEK_SET) != 0)
                r = -1;
        } else if (static_cast<t_ptr_size>(position) != sysmem_handlesize(x->tf_handle)) {
            r = -1; // a handle is written by appending only
        }
    } else if (x->tf_handle) {
        t_int64 length = static_cast<t_int64>(sysmem_handlesize(x->tf_handle));
        // For example, 40 bytes given of a 100-byte handle: seeking to 60 stops at 40 and returns
        // -1.
        if (x->tf_owndata && x->tf_hlock != kBurpHandle)
            length = x->tf_end - *x->tf_handle; // a caller's handle: only the length given
        if (position > length) {
            position = length;
            r = -1;
        }
        x->tf_pos = *x->tf_handle + position;
    } else if (x->tf_file) {
        if (fseeko(fileOf(x), position, SEEK_SET) != 0)
            r = -1;
        // Clears stdio's own error flag as well; left set, it would make the next refill raise
        // tf_rerr again.
        std::clearerr(fileOf(x));
        // Drops the buffered block, so the next read fetches from the new position.
        x->tf_pos = x->tf_end = x->tf_buf;
    } else {
        r = -1;
    }
    x->tf_eof = 0;
    x->tf_rerr = 0;
    return r;
}

t_int64 toolfile_tell(t_toolfile *x)
{
    if (!x)
        return -1;
    if (x->tf_write) {
        // Bytes not yet flushed count as written: 512 in the file and 10 pending give 522.
        t_int64 pending = x->tf_pos - x->tf_buf;
        if (x->tf_file)
            return static_cast<t_int64>(ftello(fileOf(x))) + pending;
        return static_cast<t_int64>(sysmem_handlesize(x->tf_handle)) + pending;
    }
    if (x->tf_handle)
        return memOffset(x);
    if (x->tf_file)
        return static_cast<t_int64>(ftello(fileOf(x)));
    return -1;
}

t_int64 toolfile_length(t_toolfile *x)
{
    if (!x)
        return -1;
    if (x->tf_write)
        toolfile_flush(x);
    if (x->tf_handle)
        return static_cast<t_int64>(sysmem_handlesize(x->tf_handle));
    if (x->tf_file) {
        FILE *f = fileOf(x);
        std::fflush(f);
        struct stat st;
        if (fstat(fileno(f), &st) != 0)
            return -1;
        return static_cast<t_int64>(st.st_size);
    }
    return -1;
}

// Turns a file being read into a memory stream over what is left of it. Offset 0 is then the first
// unread byte: after 10 of 700 bytes, the handle holds 690.
long toolfile_burp(t_toolfile *x)
{
    if (!x || x->tf_write || !x->tf_file)
        return -1;
    FILE *f = fileOf(x);
    // The bytes buffered but not yet handed out come first.
    std::vector<char> data(x->tf_pos, x->tf_end);
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        data.insert(data.end(), block, block + n);
    if (std::ferror(f))
        return sysfile_errorfromerrno(EIO);
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(data.size()));
    if (!h)
        return -108;
    if (!data.empty())
        std::memcpy(*h, data.data(), data.size());
    // The file is given up only once the handle holds the data; from here toolfile_free has a
    // handle to free and no file to close.
    std::fclose(f);
    x->tf_file = nullptr;
    sysmem_lockhandle(h, 1);
    x->tf_handle = h;
    x->tf_hlock = kBurpHandle;
    x->tf_owndata = 1;
    x->tf_pos = *h;
    x->tf_end = *h + data.size();
    x->tf_eof = 0;
    x->tf_rerr = 0;
    return 0;
}

// Frees the held block whether toolfile_burp made it or a caller passed it to toolfile_fromhandle,
// so that caller must not use the handle afterwards.
void toolfile_freedata(t_toolfile *x)
{
    if (!x || !x->tf_handle || x->tf_write)
        return;
    sysmem_lockhandle(x->tf_handle, 0);
    sysmem_freehandle(x->tf_handle);
    x->tf_handle = nullptr;
    // The read pointers pointed into the freed block; back on the stream's own buffer they
    // describe an empty, ended stream.
    x->tf_pos = x->tf_end = x->tf_buf;
    x->tf_eof = 1;
}

// Reports write failures. The value sticks: neither a later good flush nor a seek resets it.
short toolfile_error(t_toolfile *x) { return x ? x->tf_werr : -1; }

long toolfile_check(t_toolfile *x, t_int64 header)
{
    if (!x)
        return -1;
    x->tf_header = header;
    return header == BINFILE_HEADER ? 0 : 1;
}

} // extern "C"
