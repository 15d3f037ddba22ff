// Open-file records over file descriptors, handles and memory blocks.
#include "kiv/filehandle.h"

#include "kiv/obj.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most that one disk call moves. A larger request is cut to this without an error, so callers
// must look at the count they get back.
constexpr t_ptr_size kMaxDiskCount = 4294967295u;

bool isMemoryKind(const t_sysfile *f)
{
    return (f->sf_flags & (SYSFILE_HANDLE | SYSFILE_MEMORY)) != 0;
}

// Records whose positions are kept by the record itself or confined to a
// region.
bool isBounded(const t_sysfile *f)
{
    return isMemoryKind(f) || (f->sf_flags & SYSFILE_REGION);
}

// A memory record's data block: the address, then the size it was opened
// with (so its length can never be set past the memory).
struct MemBlock {
    // Belongs to whoever opened the record; closing frees this small block but not the memory it
    // points to.
    char *address;
    t_int64 capacity;
};

// A handle is followed afresh on each call because resizing may move its data; do not keep the
// result across a resize.
char *dataBase(const t_sysfile *f)
{
    if (!f->sf_data)
        return nullptr;
    if (f->sf_flags & SYSFILE_HANDLE)
        return *f->sf_data;
    return reinterpret_cast<MemBlock *>(f->sf_data)->address;
}

// Must run straight after the failed call, before anything else can change errno. It never returns
// 0, so a failure cannot pass for success.
short lastError()
{
    short e = sysfile_errorfromerrno(errno);
    return e ? e : static_cast<short>(SYSFILE_ERR_GENERIC);
}

// The position within the record (region-relative for regions).
short currentPos(t_sysfile *f, t_int64 *pos)
{
    if (isMemoryKind(f)) {
        *pos = f->sf_position;
        return 0;
    }
    // For a descriptor the system keeps the position, so sf_position is used by memory records
    // only.
    off_t p = lseek(f->sf_fork, 0, SEEK_CUR);
    if (p < 0) {
        *pos = 0;
        return lastError();
    }
    *pos = static_cast<t_int64>(p) - ((f->sf_flags & SYSFILE_REGION) ? f->sf_offset : 0);
    return 0;
}

// Repeats short reads until the request is filled. On return count holds the bytes delivered, also
// on an error: asking for 100 with 60 left gives 60 and SYSFILE_ERR_EOF, so an end-of-file result
// may still carry data.
short diskRead(int fd, t_ptr_size *count, void *buf, bool nocache)
{
    t_ptr_size want = std::min(*count, kMaxDiskCount);
    t_ptr_size got = 0;
    // Noted before reading so that exactly this range can be dropped from the cache afterwards. On
    // a descriptor that cannot seek it is negative, and the drop is skipped.
    off_t start = nocache ? lseek(fd, 0, SEEK_CUR) : 0;
    short err = 0;
    while (got < want) {
        ssize_t n = ::read(fd, static_cast<char *>(buf) + got, want - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = lastError();
            break;
        }
        if (n == 0) {
            err = SYSFILE_ERR_EOF;
            break;
        }
        got += static_cast<t_ptr_size>(n);
    }
    if (nocache && got && start >= 0)
        posix_fadvise(fd, start, static_cast<off_t>(got), POSIX_FADV_DONTNEED);
    *count = got;
    return err;
}

// Writes on until all is done or an error stops it; count then tells how much was written before
// the error.
short diskWrite(int fd, t_ptr_size *count, const void *buf, bool nocache)
{
    t_ptr_size want = std::min(*count, kMaxDiskCount);
    t_ptr_size done = 0;
    off_t start = nocache ? lseek(fd, 0, SEEK_CUR) : 0;
    short err = 0;
    while (done < want) {
        ssize_t n = ::write(fd, static_cast<const char *>(buf) + done, want - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = lastError();
            break;
        }
        done += static_cast<t_ptr_size>(n);
    }
    if (nocache && done && start >= 0) {
        // The bytes are only written once they reach the disk: a sync that
        // fails there fails the write (files that cannot be synced, such as
        // devices, are not failed by it).
        if (fdatasync(fd) != 0 && !err && errno != EINVAL && errno != EROFS)
            err = lastError();
        posix_fadvise(fd, start, static_cast<off_t>(done), POSIX_FADV_DONTNEED);
    }
    *count = done;
    return err;
}

short readImpl(t_sysfile *f, t_ptr_size *count, void *buf, bool nocache)
{
    if (!f || !count)
        return SYSFILE_ERR_GENERIC;
    if (!buf && *count)
        return SYSFILE_ERR_GENERIC;
    if (isMemoryKind(f)) {
        // Reading at the end of a memory record gives a count of 0 and no error, where a disk file
        // gives SYSFILE_ERR_EOF. Callers that loop must test the count as well.
        t_int64 left = std::max<t_int64>(0, f->sf_length - f->sf_position);
        t_ptr_size n = std::min<t_ptr_size>(*count, static_cast<t_ptr_size>(left));
        char *base = dataBase(f);
        if (n && base)
            std::memcpy(buf, base + f->sf_offset + f->sf_position, n);
        else
            n = 0;
        f->sf_position += static_cast<t_int64>(n);
        *count = n;
        return 0;
    }
    if (f->sf_flags & SYSFILE_REGION) {
        off_t p = lseek(f->sf_fork, 0, SEEK_CUR);
        if (p < 0) {
            *count = 0;
            return lastError();
        }
        // The descriptor's position counts from the start of the file, so the end of the region is
        // taken from there too. For offset 100, length 50 and position 140, a request for 20 is
        // cut to 10; at 150 the result is end of file.
        t_int64 end = f->sf_offset + f->sf_length;
        if (p >= end) {
            *count = 0;
            return SYSFILE_ERR_EOF;
        }
        *count = std::min<t_ptr_size>(*count, static_cast<t_ptr_size>(end - p));
    }
    return diskRead(f->sf_fork, count, buf, nocache);
}

short writeImpl(t_sysfile *f, t_ptr_size *count, const void *buf, bool nocache)
{
    if (!f || !count)
        return SYSFILE_ERR_GENERIC;
    if (!buf && *count)
        return SYSFILE_ERR_GENERIC;
    if (isMemoryKind(f)) {
        if (!(f->sf_flags & SYSFILE_WRITABLE)) {
            *count = 0;
            return SYSFILE_ERR_GENERIC;
        }
        t_int64 pos = f->sf_position;
        t_int64 left = std::max<t_int64>(0, f->sf_length - pos);
        t_ptr_size n = *count;
        if (static_cast<t_int64>(n) > left) {
            // Only a growable handle is enlarged; in other memory records the write is cut to the
            // room left and still returns 0, with the smaller count as the only sign.
            if ((f->sf_flags & SYSFILE_GROWABLE) && (f->sf_flags & SYSFILE_HANDLE)) {
                t_int64 newlen = pos + static_cast<t_int64>(n);
                // Twice the need is allocated so that a run of small writes does not resize each
                // time. Length 10, position 8 and a write of 6 make a new length of 14 and a
                // handle of 28; sysfile_close trims it back to 14.
                t_ptr_size need = static_cast<t_ptr_size>(f->sf_offset + newlen);
                if (sysmem_handlesize(f->sf_data) < need &&
                    sysmem_resizehandle(f->sf_data, 2 * need) != 0) {
                    *count = 0;
                    return SYSFILE_ERR_GENERIC;
                }
                f->sf_length = newlen;
            } else {
                n = static_cast<t_ptr_size>(left);
            }
        }
        // Fetched after any resize, since the data may have moved.
        char *base = dataBase(f);
        if (n && base)
            std::memcpy(base + f->sf_offset + pos, buf, n);
        f->sf_position = pos + static_cast<t_int64>(n);
        *count = n;
        return 0;
    }
    // A region of a disk file is read-only: the write is refused whole and nothing reaches the
    // file.
    if (f->sf_flags & SYSFILE_REGION) {
        *count = 0;
        return SYSFILE_ERR_GENERIC;
    }
    return diskWrite(f->sf_fork, count, buf, nocache);
}

} // namespace

extern "C" {

// Several errno values share one result, and those not listed become SYSFILE_ERR_GENERIC.
short sysfile_errorfromerrno(int e)
{
    switch (e) {
    case 0: return SYSFILE_ERR_NONE;
    case ENOENT: return SYSFILE_ERR_NOTFOUND;
    case EEXIST: return SYSFILE_ERR_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS: return SYSFILE_ERR_PERMISSION;
    case ENOTDIR: return SYSFILE_ERR_NOTFOLDER;
    case ENOSPC: return SYSFILE_ERR_DISKFULL;
    case EIO: return SYSFILE_ERR_IO;
    case EMFILE: return SYSFILE_ERR_TOOMANY;
    default: return SYSFILE_ERR_GENERIC;
    }
}

// The handle's size now becomes the length. The handle stays the caller's unless SYSFILE_DISPOSE
// is set, in which case sysfile_close may free it.
short sysfile_openhandle(t_handle h, t_uint32 flags, t_sysfile **f)
{
    if (f)
        *f = nullptr;
    if (!h || !f)
        return SYSFILE_ERR_GENERIC;
    auto *r = reinterpret_cast<t_sysfile *>(sysmem_newptrclear(sizeof(t_sysfile)));
    if (!r)
        return SYSFILE_ERR_GENERIC;
    r->sf_fork = -1;
    // A record is either a handle or a memory block, never both, because sf_data is read
    // differently for each; the other flag is masked out.
    r->sf_flags = (flags & ~static_cast<t_uint32>(SYSFILE_MEMORY)) | SYSFILE_HANDLE;
    r->sf_length = static_cast<t_int64>(sysmem_handlesize(h));
    r->sf_data = h;
    *f = r;
    return 0;
}

short sysfile_openptrsize(char *p, t_ptr_size size, t_uint32 flags, t_sysfile **f)
{
    if (f)
        *f = nullptr;
    // Plain memory cannot be resized, so a growable record is refused. Null is accepted only with
    // a size of 0.
    if (!f || (!p && size) || (flags & SYSFILE_GROWABLE))
        return SYSFILE_ERR_GENERIC;
    auto *r = reinterpret_cast<t_sysfile *>(sysmem_newptrclear(sizeof(t_sysfile)));
    auto *block = reinterpret_cast<MemBlock *>(sysmem_newptrclear(sizeof(MemBlock)));
    if (!r || !block) {
        sysmem_freeptr(r);
        sysmem_freeptr(block);
        return SYSFILE_ERR_GENERIC;
    }
    block->address = p;
    block->capacity = static_cast<t_int64>(size);
    r->sf_fork = -1;
    r->sf_flags = (flags & ~static_cast<t_uint32>(SYSFILE_HANDLE)) | SYSFILE_MEMORY;
    r->sf_length = static_cast<t_int64>(size);
    r->sf_data = reinterpret_cast<t_handle>(block);
    *f = r;
    return 0;
}

// The cleared record has no flags, so sysfile_close will close the descriptor unless
// SYSFILE_BORROWED is set later. If null is returned, the descriptor is still open and still the
// caller's.
t_sysfile *sysfile_fromfd(int fd)
{
    auto *r = reinterpret_cast<t_sysfile *>(sysmem_newptrclear(sizeof(t_sysfile)));
    if (r)
        r->sf_fork = fd;
    return r;
}

// Only the pointer is kept; the owner must still exist when sysfile_close sends it "fclose".
void sysfile_setobject(t_sysfile *f, t_object *owner)
{
    if (f)
        f->sf_owner = owner;
}

// The record is freed even when closing the descriptor fails, so f must not be used again whatever
// the result.
short sysfile_close(t_sysfile *f)
{
    if (!f)
        return SYSFILE_ERR_GENERIC;
    short err = 0;
    if (isMemoryKind(f)) {
        bool handle = (f->sf_flags & SYSFILE_HANDLE) != 0;
        if (!(f->sf_flags & SYSFILE_KEEPDATA) && f->sf_data) {
            // Gives back the spare room that growing writes left behind, keeping what lies before
            // sf_offset.
            if (handle && (f->sf_flags & SYSFILE_GROWABLE))
                sysmem_resizehandle(f->sf_data, static_cast<t_ptr_size>(f->sf_offset + f->sf_length));
            // No resource manager here: a resource handle is left to its owner.
            if (handle && !(f->sf_flags & SYSFILE_RESHANDLE) && (f->sf_flags & SYSFILE_DISPOSE))
                sysmem_freehandle(f->sf_data);
        }
        // The address block is ours whatever the flags; the memory stays its owner's.
        if (!handle)
            sysmem_freeptr(f->sf_data);
    } else if (!(f->sf_flags & SYSFILE_BORROWED) && f->sf_fork >= 0) {
        if (::close(f->sf_fork) != 0)
            err = lastError();
    }
    // Told after the data or descriptor has been let go but before the record is freed.
    if (f->sf_owner) {
        method m = getfn(f->sf_owner, gensym("fclose"));
        if (m)
            m(f->sf_owner);
    }
    sysmem_freeptr(f);
    return err;
}

short sysfile_getpos(t_sysfile *f, t_int64 *pos)
{
    if (!f || !pos)
        return SYSFILE_ERR_GENERIC;
    return currentPos(f, pos);
}

// In memory records and regions the position is held between 0 and the length; in other files it
// goes to lseek as it is and may lie past the end.
short sysfile_setpos(t_sysfile *f, int mode, t_int64 offset)
{
    if (!f)
        return SYSFILE_ERR_GENERIC;
    if (mode == SYSFILE_POS_NONE)
        return 0;
    if (isBounded(f)) {
        if (mode != SYSFILE_POS_START && mode != SYSFILE_POS_END && mode != SYSFILE_POS_CURRENT)
            return 0;
        t_int64 len = f->sf_length;
        t_int64 cur = 0;
        short err = currentPos(f, &cur);
        if (err)
            return err;
        t_int64 target;
        if (mode == SYSFILE_POS_START)
            target = offset;
        else if (mode == SYSFILE_POS_END)
            target = offset < 0 ? len + offset : len;
        else
            target = cur + offset; // also backward from the end
        target = std::clamp<t_int64>(target, 0, len);
        if (isMemoryKind(f)) {
            f->sf_position = target;
            return 0;
        }
        // Target counts from the start of the region, while the descriptor counts from the start
        // of the file.
        if (lseek(f->sf_fork, static_cast<off_t>(f->sf_offset + target), SEEK_SET) < 0)
            return lastError();
        return 0;
    }
    int whence = mode == SYSFILE_POS_END ? SEEK_END : mode == SYSFILE_POS_CURRENT ? SEEK_CUR : SEEK_SET;
    if (lseek(f->sf_fork, static_cast<off_t>(offset), whence) < 0)
        return lastError();
    return 0;
}

short sysfile_geteof(t_sysfile *f, t_int64 *length)
{
    if (length)
        *length = 0;
    if (!f || !length)
        return SYSFILE_ERR_GENERIC;
    if (isBounded(f)) {
        *length = f->sf_length;
        return 0;
    }
    struct stat st;
    if (fstat(f->sf_fork, &st) != 0)
        return lastError();
    *length = static_cast<t_int64>(st.st_size);
    return 0;
}

// For memory records this moves only the recorded length, up or down within the memory that
// exists; nothing is allocated or cleared.
short sysfile_seteof(t_sysfile *f, t_int64 length)
{
    if (!f || length < 0)
        return SYSFILE_ERR_GENERIC;
    if (isMemoryKind(f)) {
        t_int64 room;
        // Both sizes count from the start of the data, so the part before sf_offset is taken off.
        if (f->sf_flags & SYSFILE_HANDLE)
            room = static_cast<t_int64>(sysmem_handlesize(f->sf_data)) - f->sf_offset;
        else
            room = reinterpret_cast<MemBlock *>(f->sf_data)->capacity - f->sf_offset;
        if (length > room)
            return SYSFILE_ERR_GENERIC;
        f->sf_length = length;
        // Keeps the position from lying past the new end, as reads and writes take the room left
        // from the difference.
        f->sf_position = std::min(f->sf_position, length);
        return 0;
    }
    if (ftruncate(f->sf_fork, static_cast<off_t>(length)) != 0)
        return lastError();
    return 0;
}

// Turns the record itself into a region rather than making a second one. The offset counts from
// the start of the data, so a second call replaces the first region and does not nest in it.
short sysfile_subfile(t_sysfile *f, t_int64 offset, t_int64 length)
{
    // Subtracting in the last test keeps the sum of offset and length, used from here on, from
    // overflowing.
    if (!f || offset < 0 || length < 0 || offset > INT64_MAX - length)
        return SYSFILE_ERR_GENERIC;
    // A region of a handle or memory record lies within its data: reads and
    // writes there go straight to the memory.
    if (isMemoryKind(f)) {
        t_int64 room = 0;
        if (f->sf_flags & SYSFILE_HANDLE)
            room = static_cast<t_int64>(sysmem_handlesize(f->sf_data));
        else if (f->sf_data)
            room = reinterpret_cast<MemBlock *>(f->sf_data)->capacity;
        if (offset + length > room)
            return SYSFILE_ERR_GENERIC;
    }
    f->sf_flags |= SYSFILE_REGION;
    f->sf_offset = offset;
    f->sf_length = length;
    f->sf_position = 0;
    if (!isMemoryKind(f) && lseek(f->sf_fork, static_cast<off_t>(offset), SEEK_SET) < 0)
        return lastError();
    return 0;
}

short sysfile_read(t_sysfile *f, t_ptr_size *count, void *buf)
{
    return readImpl(f, count, buf, false);
}

short sysfile_write(t_sysfile *f, t_ptr_size *count, const void *buf)
{
    return writeImpl(f, count, buf, false);
}

short sysfile_readnocache(t_sysfile *f, t_ptr_size *count, void *buf)
{
    return readImpl(f, count, buf, true);
}

short sysfile_writenocache(t_sysfile *f, t_ptr_size *count, const void *buf)
{
    return writeImpl(f, count, buf, true);
}

// Reads from the current position, though the block is sized for the whole length. No terminator
// is added.
short sysfile_readtoptr(t_sysfile *f, char **out)
{
    if (out)
        *out = nullptr;
    if (!f || !out)
        return SYSFILE_ERR_GENERIC;
    t_int64 len = 0;
    sysfile_geteof(f, &len);
    // At least one byte is asked for, so an empty file still gives a real block.
    char *p = sysmem_newptr(static_cast<t_ptr_size>(std::max<t_int64>(len, 1)));
    if (!p)
        return SYSFILE_ERR_GENERIC;
    t_ptr_size n = static_cast<t_ptr_size>(len);
    // The block is handed over even when the read fails, so the caller must free it whatever the
    // error.
    short err = sysfile_read(f, &n, p);
    *out = p;
    return err;
}

short sysfile_readtohandle(t_sysfile *f, t_handle *out)
{
    if (out)
        *out = nullptr;
    if (!f || !out)
        return SYSFILE_ERR_GENERIC;
    t_int64 len = 0;
    sysfile_geteof(f, &len);
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(len));
    if (!h)
        return SYSFILE_ERR_GENERIC;
    // Keeps the data in place while *h is used as the read buffer; the value returned is passed
    // back afterwards to restore the earlier state.
    long lock = sysmem_lockhandle(h, 1);
    t_ptr_size n = static_cast<t_ptr_size>(len);
    short err = sysfile_read(f, &n, *h);
    sysmem_lockhandle(h, lock);
    *out = h;
    return err;
}

// Copies from the current position of src to that of dst. A count of 0 stands for the length of
// src, and a src that ends before count is reached is no error.
short sysfile_spoolcopy(t_sysfile *src, t_sysfile *dst, t_ptr_size count)
{
    if (!src || !dst)
        return SYSFILE_ERR_GENERIC;
    if (count == 0) {
        t_int64 len = 0;
        sysfile_geteof(src, &len);
        count = static_cast<t_ptr_size>(len);
    }
    char buf[4096];
    short werr = 0;
    while (count > 0) {
        // 10000 bytes go over in rounds of 4096, 4096 and 1808.
        t_ptr_size n = std::min<t_ptr_size>(count, sizeof buf);
        short rerr = sysfile_read(src, &n, buf);
        // The end of the source stops the copy; a source that cannot be read
        // fails it (what was read is still written).
        if (rerr == SYSFILE_ERR_EOF)
            rerr = 0;
        // Covers both kinds of end: a disk file's error was cleared above, and a memory record
        // reports none. A real read error is still in rerr and becomes the result.
        if (n == 0) {
            werr = rerr;
            break;
        }
        t_ptr_size w = n;
        werr = sysfile_write(dst, &w, buf);
        if (w != n) {
            // A short copy is a failed copy, not a shorter file.
            if (!werr)
                werr = SYSFILE_ERR_GENERIC;
            break;
        }
        if (!werr && rerr) {
            werr = rerr;
            break;
        }
        count -= n;
    }
    // Cuts off what dst held beyond the last byte written, so a shorter copy leaves no old tail.
    // It is done after a failed copy too, but the copy's own error is the one returned.
    t_int64 pos = 0;
    short err = sysfile_getpos(dst, &pos);
    if (!err)
        err = sysfile_seteof(dst, pos);
    return werr ? werr : err;
}

} // extern "C"
