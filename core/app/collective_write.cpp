// Writing collectives: the chunk writer, entries added from memory, open
// files, plain files and external bundles, and bundles written back into
// folders (see collective.h and collectivewrite.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/app/bundles_internal.h"
#include "core/app/collectivewrite_internal.h"
#include "kiv/collectivewrite.h"
#include "kiv/fileformat.h"
#include "kiv/fileops.h"
#include "kiv/kivzlib.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "core/kernel/posting_internal.h"

namespace {

constexpr t_fourcc kBundle = KIV_FOURCC('i', 'L', 'a', 'X');
constexpr t_fourcc kResource = KIV_FOURCC('r', 's', 'r', 'c');
constexpr t_fourcc kWin64 = KIV_FOURCC('k', 'v', '6', '4');
constexpr t_fourcc kWin32 = KIV_FOURCC('x', 'd', 'l', 'l');
constexpr t_int64 kEntryLimit = 0x7fffffffLL; // entry data lies in the first 2 GiB

bool g_kivzlibHidden = false;

// Collectives written through a temporary file: the name it is renamed to
// when the directory is written.
struct PendingFile {
    std::string temp;
    std::string target;
};
std::map<t_xpcoll *, PendingFile> g_pending;

// ---- encryptor registry ----

struct Encryptor {
    t_fourcc type;
    t_symbol *classname;
    t_object *instance;
    t_symbol *decryptor;
};
std::vector<Encryptor> g_encryptors;

const Encryptor *encryptorFor(t_fourcc type)
{
    for (const Encryptor &r : g_encryptors)
        if (r.type == type)
            return &r;
    return nullptr;
}

// ---- raw writing ----

short writeBytes(t_xpcoll *x, const void *p, t_ptr_size n)
{
    if (!x || !x->file)
        return -1;
    t_ptr_size count = n;
    short err = sysfile_write(x->file, &count, p);
    return err ? err : (count == n ? short(0) : short(SYSFILE_ERR_DISKFULL));
}

short write32(t_xpcoll *x, t_uint32 v)
{
    unsigned char b[4] = {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8),
                          (unsigned char)v};
    return writeBytes(x, b, 4);
}

short position(t_xpcoll *x, t_int64 &pos)
{
    if (!x || !x->file)
        return -1;
    return sysfile_getpos(x->file, &pos);
}

bool nonEmpty(t_symbol *s) { return s && s->name[0]; }

// The base name of a bundle file name: without ".kvo" (any registered
// suffix of the bundle type).
std::string bundleBase(const char *filename)
{
    std::vector<char> b(filename, filename + std::strlen(filename) + 1);
    t_fourcc type = kBundle;
    fileformat_stripsuffix(b.data(), &type, 1);
    std::string base = b.data();
    if (base == filename && base.size() > 4 && !strcasecmp(base.c_str() + base.size() - 4, ".kvo"))
        base.resize(base.size() - 4);
    return base;
}

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// A name that may become an entry name: parts that stay inside a folder and
// no longer than a text field holds.
bool entryNameOK(const char *name)
{
    return name && std::strlen(name) <= XPCOLL_MAX_TEXT && kiv::bundles::safeRelative(name);
}

t_xpcentry *newEntry(t_xpcoll *x, const char *filename, t_fourcc type, long flags, t_atom_ulong date)
{
    t_xpcentry *e = xpcentry_new(x);
    if (!e)
        return nullptr;
    xpcentry_setname(e, filename);
    e->type = type;
    e->flags = flags;
    e->moddate = date;
    return e;
}

// Cuts the file back to `pos` after a failed entry, so that the next entry
// starts where this one would have.
void rewind(t_xpcoll *x, t_int64 pos)
{
    if (x && x->file) {
        sysfile_setpos(x->file, SYSFILE_POS_START, pos);
        sysfile_seteof(x->file, pos);
    }
}

// Appends the bytes of an open file from its position to its end; the count
// written in `size`.
short appendFile(t_xpcoll *x, t_sysfile *f, t_int64 start, t_int64 &size)
{
    std::vector<char> buf(1 << 16);
    size = 0;
    for (;;) {
        t_ptr_size n = buf.size();
        short err = sysfile_read(f, &n, buf.data());
        if (err && err != SYSFILE_ERR_EOF)
            return err;
        if (start + size + t_int64(n) > kEntryLimit)
            return SYSFILE_ERR_DISKFULL;
        if (n && (err = writeBytes(x, buf.data(), n)))
            return err;
        size += t_int64(n);
        if (n < buf.size())
            break; // a short read (with or without -39) is the end
    }
    return 0;
}

// ---- entries read back ----

// Reads a whole entry into a new handle (null when it cannot be opened).
t_handle entryToHandle(t_xpcoll *x, t_xpcentry *e)
{
    kiv::collwrite::Hold hold(x);
    t_sysfile *f = nullptr;
    if (xpcoll_openentry(x, e, &f) || !f)
        return nullptr;
    t_handle h = nullptr;
    if (sysfile_readtohandle(f, &h))
        h = nullptr;
    sysfile_close(f);
    if (!h)
        h = sysmem_newhandle(0);
    return h;
}

t_xpcentry *findEntry(t_xpcoll *x, const std::string &name)
{
    return xpcoll_getnamedentry(x, name.c_str());
}

bool folderNative(short id, std::string &out) { return kiv::collwrite::nativePath(id, nullptr, out); }

} // namespace

// ---- shared helpers ----

namespace kiv::collwrite {

bool nativePath(short id, const char *name, std::string &out)
{
    char canonical[MAX_PATH_CHARS];
    char native[MAX_PATH_CHARS];
    if (path_topotentialname(id, name && *name ? name : nullptr, canonical, 0) ||
        path_nameconform(canonical, native, KIV_PATH_STYLE_NATIVE, KIV_PATH_TYPE_SYSTEM) || native[0] != '/')
        return false;
    out = native;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

short entryToNewFile(t_xpcoll *x, t_xpcentry *e, const std::string &path, bool executable)
{
    Hold hold(x);
    t_sysfile *in = nullptr;
    short err = xpcoll_openentry(x, e, &in);
    if (err || !in)
        return err ? err : short(-1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
    if (fd < 0) {
        err = sysfile_errorfromerrno(errno);
        sysfile_close(in);
        return err;
    }
    std::vector<char> buf(1 << 16);
    for (;;) {
        t_ptr_size n = buf.size();
        short rerr = sysfile_read(in, &n, buf.data());
        if (rerr && rerr != SYSFILE_ERR_EOF) {
            err = rerr;
            break;
        }
        for (t_ptr_size off = 0; off < n;) {
            ssize_t w = write(fd, buf.data() + off, n - off);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                err = sysfile_errorfromerrno(w < 0 ? errno : ENOSPC);
                break;
            }
            off += t_ptr_size(w);
        }
        if (err || n < buf.size())
            break;
    }
    sysfile_close(in);
    if (close(fd) != 0 && !err)
        err = sysfile_errorfromerrno(errno);
    if (err)
        unlink(path.c_str());
    return err;
}

short entryReplaceFile(t_xpcoll *x, t_xpcentry *e, short folder, const char *name)
{
    std::string dir;
    if (!name || !kiv::bundles::safeRelative(name, false) || !folderNative(folder, dir))
        return SYSFILE_ERR_GENERIC;
    std::string tmp = dir + "/." + name + ".XXXXXX";
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0)
        return sysfile_errorfromerrno(errno);
    close(fd);
    unlink(buf.data()); // the name is ours; entryToNewFile makes the file exclusively
    short err = entryToNewFile(x, e, buf.data(), false);
    if (!err && rename(buf.data(), (dir + "/" + name).c_str()) != 0) {
        err = sysfile_errorfromerrno(errno);
        unlink(buf.data());
    }
    if (err)
        return err;
    t_pathfileinfo info{};
    info.type = e->type;
    path_setfileinfo(name, folder, &info);
    if (e->moddate)
        path_setfilemoddate(name, folder, e->moddate);
    return 0;
}

bool isBundlePiece(const char *name)
{
    if (!name)
        return false;
    for (const char *piece : {"/zipfile", "/plist", "/resfile", "/resource", "/executable"})
        if (std::strstr(name, piece))
            return true;
    return false;
}

void setKivzlibHidden(bool hidden) { g_kivzlibHidden = hidden; }

} // namespace kiv::collwrite

using kiv::collwrite::nativePath;

extern "C" {

// ---- the format ----

short xpcoll_writechunkheader(t_xpcoll *x, t_fourcc type, t_uint32 length)
{
    short err = write32(x, type);
    return err ? err : write32(x, length);
}

short xpcoll_write64bit(t_xpcoll *x, t_int64 value)
{
    short err = write32(x, t_uint32(uint64_t(value) >> 32));
    return err ? err : write32(x, t_uint32(uint64_t(value)));
}

short xpcoll_writeheader(t_xpcoll *x, t_int64 offset)
{
    short err = xpcoll_writechunkheader(x, XPCOLL_TYPE_COLLECTIVE, 16);
    return err ? err : xpcoll_write64bit(x, offset);
}

short xpcoll_writeu32bitchunk(t_xpcoll *x, t_fourcc type, t_uint32 value)
{
    short err = xpcoll_writechunkheader(x, type, 12);
    return err ? err : write32(x, value);
}

short xpcoll_write32bitchunk(t_xpcoll *x, t_fourcc type, t_int32 value)
{
    return xpcoll_writeu32bitchunk(x, type, t_uint32(value));
}

short xpcoll_writechunkstring(t_xpcoll *x, t_fourcc type, const char *text)
{
    if (!text)
        text = "";
    // Readers take at most 511 bytes of text.
    size_t n = std::min<size_t>(std::strlen(text), XPCOLL_MAX_TEXT);
    size_t padded = (n + 1 + 3) & ~size_t(3);
    std::vector<char> data(padded, 0);
    std::memcpy(data.data(), text, n);
    short err = xpcoll_writechunkheader(x, type, t_uint32(8 + padded));
    return err ? err : writeBytes(x, data.data(), padded);
}

short xpcoll_seek(t_xpcoll *x, t_int64 offset)
{
    if (!x || !x->file)
        return -1;
    return sysfile_setpos(x->file, SYSFILE_POS_CURRENT, offset) ? short(-1) : short(0);
}

short xpcoll_seekto(t_xpcoll *x, t_int64 pos)
{
    if (!x || !x->file || pos < 0)
        return -1;
    return sysfile_setpos(x->file, SYSFILE_POS_START, pos) ? short(-1) : short(0);
}

short xpcoll_writechunk(t_xpcoll *x, t_fourcc type, t_xpcoll_chunkwriter fn, void *arg)
{
    t_int64 start = 0, end = 0;
    short err = position(x, start);
    if (!err)
        err = xpcoll_writechunkheader(x, type, 0);
    if (!err && fn)
        err = fn(x, arg);
    if (!err)
        err = position(x, end);
    if (!err && end - start > t_int64(0xffffffffLL))
        err = -1;
    if (!err)
        err = xpcoll_seekto(x, start);
    if (!err)
        err = xpcoll_writechunkheader(x, type, t_uint32(end - start));
    if (!err)
        err = xpcoll_seekto(x, end);
    return err;
}

short xpcoll_writedirentry(t_xpcoll *x, t_xpcentry *e)
{
    if (!x || !e)
        return -1;
    short err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_TYPE, e->type);
    if (!err && nonEmpty(e->filename))
        err = xpcoll_writechunkstring(x, XPCOLL_FIELD_FILENAME, e->filename->name);
    if (!err)
        err = xpcoll_write32bitchunk(x, XPCOLL_FIELD_SIZE, e->size);
    if (!err)
        err = xpcoll_write32bitchunk(x, XPCOLL_FIELD_OFFSET, e->offset);
    if (!err)
        err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_VERSION, t_uint32(e->version));
    if (!err && e->type == kResource) {
        err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_RESTYPE, e->restype);
        if (!err)
            err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_RESID, t_uint32(e->resid));
        if (!err && nonEmpty(e->resname))
            err = xpcoll_writechunkstring(x, XPCOLL_FIELD_RESNAME, e->resname->name);
    }
    if (!err && nonEmpty(e->author))
        err = xpcoll_writechunkstring(x, XPCOLL_FIELD_AUTHOR, e->author->name);
    if (!err && e->creator)
        err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_CREATOR, e->creator);
    if (!err && e->creatorversion)
        err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_CREATORVERSION, t_uint32(e->creatorversion));
    if (!err && e->compression)
        err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_COMPRESSION, t_uint32(e->compression));
    if (!err && nonEmpty(e->decryptor))
        err = xpcoll_writechunkstring(x, XPCOLL_FIELD_DECRYPTOR, e->decryptor->name);
    if (!err)
        err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_FLAGS, t_uint32(e->flags));
    if (!err)
        err = xpcoll_writeu32bitchunk(x, XPCOLL_FIELD_MODDATE, t_uint32(e->moddate));
    return err;
}

short xpcoll_writeentry(t_xpcentry *e, t_xpcoll *x)
{
    return xpcoll_writechunk(
        x, XPCOLL_CHUNK_ENTRY,
        [](t_xpcoll *c, void *arg) -> short { return xpcoll_writedirentry(c, static_cast<t_xpcentry *>(arg)); }, e);
}

short xpcoll_writedirchunk(t_xpcoll *x)
{
    if (!x)
        return -1;
    for (t_llelem *n = x->entries ? x->entries->head : nullptr; n; n = n->next)
        if (short err = xpcoll_writeentry(static_cast<t_xpcentry *>(n->thing), x))
            return err;
    return 0;
}

short xpcoll_writedirectory(t_xpcoll *x)
{
    t_int64 end = 0;
    short err = position(x, end);
    if (!err)
        err = xpcoll_seekto(x, 0);
    if (!err)
        err = xpcoll_writeheader(x, end);
    if (!err)
        err = xpcoll_seekto(x, end);
    if (!err)
        err = xpcoll_writechunk(
            x, XPCOLL_CHUNK_DIRECTORY, [](t_xpcoll *c, void *) -> short { return xpcoll_writedirchunk(c); },
            nullptr);
    return err;
}

short xpcoll_beginwritetofilehandle(const char *filename, short path, t_sysfile *file, t_xpcoll **out)
{
    if (out)
        *out = nullptr;
    if (!file || !out)
        return -1;
    if (sysfile_seteof(file, 0) || sysfile_setpos(file, SYSFILE_POS_START, 0))
        return -1;
    t_xpcoll *x = xpcoll_new(filename && *filename ? gensym(filename) : gensym(""), path, file, 0);
    if (!x)
        return -1;
    x->writing = 1;
    g_pending.erase(x); // a record left by a writer freed unfinished at this address
    if (xpcoll_writeheader(x, 0)) {
        x->file = nullptr; // the caller keeps its file
        xpcoll_free(x);
        return -1;
    }
    *out = x;
    return 0;
}

short xpcoll_beginwrite(const char *filename, short path, t_xpcoll **out)
{
    if (out)
        *out = nullptr;
    if (!out)
        return -1;
    // Written as a temporary file in the same folder and renamed over the
    // target when the directory is written: a failed write leaves an older
    // collective of that name whole.
    std::string target;
    short err = SYSFILE_ERR_GENERIC;
    if (filename && kiv::bundles::safeRelative(filename, false) && nativePath(path, filename, target)) {
        std::string tmp = kiv::bundles::parentOf(target) + "/." + filename + ".XXXXXX";
        std::vector<char> buf(tmp.begin(), tmp.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd >= 0) {
            // mkstemp makes the file private; a collective is an ordinary
            // document, readable as any file the user writes.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            t_sysfile *f = sysfile_fromfd(fd);
            if (!f)
                close(fd);
            else if (xpcoll_beginwritetofilehandle(filename, path, f, out) == 0) {
                g_pending[*out] = PendingFile{buf.data(), target};
                return 0;
            } else {
                sysfile_close(f);
            }
            unlink(buf.data());
        } else {
            err = sysfile_errorfromerrno(errno);
        }
    }
    kiv_error("%s: can't create file error %d", filename ? filename : "", err);
    return -1;
}

short xpcoll_endwrite(t_xpcoll *x)
{
    if (!x)
        return -1;
    short err = xpcoll_writedirectory(x);
    if (x->file) {
        short cerr = sysfile_close(x->file);
        x->file = nullptr;
        if (!err)
            err = cerr;
    }
    auto it = g_pending.find(x);
    if (it != g_pending.end()) {
        if (!err && rename(it->second.temp.c_str(), it->second.target.c_str()) != 0)
            err = sysfile_errorfromerrno(errno);
        if (err)
            unlink(it->second.temp.c_str());
        else {
            t_pathfileinfo info{};
            info.type = XPCOLL_TYPE_COLLECTIVE;
            path_setfileinfo(x->name->name, x->path, &info);
        }
        g_pending.erase(it);
    }
    return err;
}

// ---- adding entries ----

t_xpcentry *xpcoll_addhandle(t_xpcoll *x, t_handle h, const char *filename, t_fourcc type, t_fourcc restype,
                             short resid, long flags, t_atom_ulong date)
{
    if (!x || !x->file || !h || !entryNameOK(filename)) {
        if (filename && !entryNameOK(filename))
            kiv_error("%s: not a name for a collective entry", filename);
        return nullptr;
    }
    t_handle data = h;
    t_handle encrypted = nullptr;
    t_symbol *decryptor = nullptr;
    if (const Encryptor *r = encryptorFor(type)) {
        method encrypt = object_getmethod(r->instance, gensym("encrypt"));
        if (!encrypt) {
            kiv_error("xpcoll_addhandle: encryptor doesn't encrypt!");
            return nullptr;
        }
        encrypt(r->instance, h, &encrypted);
        if (!encrypted)
            return nullptr;
        data = encrypted;
        decryptor = r->decryptor;
    }
    t_int64 start = 0;
    const t_ptr_size size = sysmem_handlesize(data);
    short err = position(x, start);
    if (!err && start + t_int64(size) > kEntryLimit)
        err = SYSFILE_ERR_DISKFULL;
    if (!err)
        err = writeBytes(x, size ? *data : "", size);
    if (encrypted)
        sysmem_freehandle(encrypted);
    t_xpcentry *e = err ? nullptr : newEntry(x, filename, type, flags | (restype ? XPCENTRY_FLAG_RESOURCE : 0), date);
    if (!e) {
        rewind(x, start);
        return nullptr;
    }
    e->offset = t_int32(start);
    e->size = t_int32(size);
    e->restype = restype;
    e->resid = resid;
    if (decryptor)
        e->decryptor = decryptor;
    xpcoll_appendentry(x, e);
    return e;
}

t_xpcentry *xpcoll_addfilehandle(t_xpcoll *x, const char *filename, t_sysfile *f, t_fourcc type,
                                 t_atom_ulong date, long flags)
{
    if (!x || !x->file || !f || !entryNameOK(filename)) {
        if (filename && !entryNameOK(filename))
            kiv_error("%s: not a name for a collective entry", filename);
        return nullptr;
    }
    if (encryptorFor(type)) {
        t_handle h = nullptr;
        if (sysfile_readtohandle(f, &h) || !h)
            return nullptr;
        t_xpcentry *e = xpcoll_addhandle(x, h, filename, type, 0, 0, flags, date);
        sysmem_freehandle(h);
        return e;
    }
    t_int64 start = 0, size = 0;
    short err = position(x, start);
    if (!err)
        err = appendFile(x, f, start, size);
    t_xpcentry *e = err ? nullptr : newEntry(x, filename, type, flags, date);
    if (!e) {
        rewind(x, start);
        return nullptr;
    }
    e->offset = t_int32(start);
    e->size = t_int32(size);
    xpcoll_appendentry(x, e);
    return e;
}

t_xpcentry *xpcoll_addentry(t_xpcoll *x, const char *filename, t_fourcc type, t_sysfile *f, t_int32 offset)
{
    t_int64 length = 0;
    if (!x || !f || !filename || sysfile_geteof(f, &length) || length > kEntryLimit)
        return nullptr;
    t_xpcentry *e = newEntry(x, filename, type, XPCENTRY_FLAG_LOADATOPEN, 0);
    if (!e)
        return nullptr;
    e->offset = offset;
    e->size = t_int32(length);
    xpcoll_appendentry(x, e);
    return e;
}

short xpcoll_addresfile(t_xpcoll *, const char *filename, short, t_fourcc, t_atom_ulong)
{
    // No resource forks here: there is nothing to open.
    kiv_error("can't open %s", filename ? filename : "");
    return -1;
}

long xpcoll_zipmachoextern(t_xpcoll *x, const char *bundle, short path, t_atom_ulong date, long flags)
{
    if (!x || !bundle || g_kivzlibHidden)
        return 0;
    kivzlib_initclass();
    auto *z = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("kivzlib"), 0, nullptr));
    if (!z)
        return 0;
    long added = 0;
    char source[MAX_PATH_CHARS];
    std::string zipname = std::string(bundle) + ".zip";
    char zippath[MAX_PATH_CHARS];
    short temp = path_tempfolder();
    if (temp && path_topathname(path, bundle, source) == 0 &&
        path_topotentialname(temp, zipname.c_str(), zippath, 0) == 0 &&
        !object_method(z, gensym("zip"), source, zippath)) {
        t_sysfile *f = nullptr;
        if (path_opensysfile(zipname.c_str(), temp, &f, PATH_READ_PERM) == 0 && f) {
            std::string piece = bundleBase(bundle) + "/zipfile";
            added = xpcoll_addfilehandle(x, piece.c_str(), f, 0, date, flags) ? 1 : 0;
            sysfile_close(f);
        }
        path_deletefile(zipname.c_str(), temp);
    }
    object_free(z);
    return added;
}

short xpcoll_addwinextern(t_xpcoll *x, const char *basename, long flags, t_fourcc type)
{
    if (!x || !basename || (type != kWin64 && type != kWin32))
        return -1;
    char name[MAX_PATH_CHARS];
    std::snprintf(name, sizeof name, "%s%s", basename, type == kWin64 ? ".kve64" : ".kve");
    short path = 0;
    t_fourcc found = 0;
    if (locatefile_extended_flags(name, &path, &found, nullptr, 0, LOCATEFILE_NOCOLLECTIVES))
        return -1;
    post("adding Windows %s external %s to collective", type == kWin64 ? "x64" : "x86", basename);
    t_atom_ulong date = 0;
    path_getfilemoddate(name, path, &date);
    t_sysfile *f = nullptr;
    short err = path_opensysfile(name, path, &f, PATH_READ_PERM);
    if (err || !f)
        return err ? err : short(-1);
    t_xpcentry *e = xpcoll_addfilehandle(x, name, f, type, date, flags);
    sysfile_close(f);
    return e ? 0 : -1;
}

short xpcoll_addmachoextern(t_xpcoll *x, const char *bundle, short path, t_atom_ulong date, long flags)
{
    if (!x || !bundle)
        return -1;
    const std::string base = bundleBase(bundle);
    t_handle placeholder = sysmem_newhandleclear(4);
    t_xpcentry *e = placeholder ? xpcoll_addhandle(x, placeholder, bundle, kBundle, 0, 0, flags, date) : nullptr;
    if (placeholder)
        sysmem_freehandle(placeholder);
    if (!e)
        return -1;
    xpcoll_zipmachoextern(x, bundle, path, date, flags);
    auto addPiece = [&](const char *name, short folder, const std::string &entry) {
        t_sysfile *f = nullptr;
        if (path_opensysfile(name, folder, &f, PATH_READ_PERM) == 0 && f) {
            xpcoll_addfilehandle(x, entry.c_str(), f, 0, date, flags);
            sysfile_close(f);
        }
    };
    char name[MAX_FILENAME_CHARS];
    short folder = 0;
    if (path_getbundleexecutable(bundle, path, name, &folder) == 0)
        addPiece(name, folder, base + "/executable");
    if (path_getbundleplist(bundle, path, name, &folder) == 0)
        addPiece(name, folder, base + "/plist");
    if (path_getbundleresfile(bundle, path, name, &folder) == 0 && path_exists(folder, name))
        addPiece(name, folder, base + "/resource");
    t_symbol **names = nullptr;
    long count = 0;
    if (path_getbundlenamedresfiles(bundle, path, &names, &count, &folder) == 0 && names) {
        for (long i = 0; i < count; ++i)
            if (names[i])
                addPiece(names[i]->name, folder, base + "/resfile/" + names[i]->name);
        sysmem_freeptr(names);
    }
    return 0;
}

short xpcoll_addfile(t_xpcoll *x, const char *srcname, const char *entryname, short path, t_fourcc type,
                     t_atom_ulong date, long flags)
{
    if (!x || !srcname)
        return -1;
    if (type == kResource)
        return xpcoll_addresfile(x, srcname, path, type, date);
    if (type == kBundle) {
        short err = xpcoll_addmachoextern(x, srcname, path, date, flags);
        const std::string base = bundleBase(srcname);
        xpcoll_addwinextern(x, base.c_str(), flags, kWin32);
        xpcoll_addwinextern(x, base.c_str(), flags, kWin64);
        return err;
    }
    t_sysfile *f = nullptr;
    short err = path_opensysfile(srcname, path, &f, PATH_READ_PERM);
    if (err || !f)
        return err ? err : short(-1);
    t_xpcentry *e = xpcoll_addfilehandle(x, entryname ? entryname : srcname, f, type, date, flags);
    sysfile_close(f);
    return e ? 0 : -1;
}

short xpcoll_copyentry(t_xpcentry *e, t_xpcoll *dst)
{
    if (!e || !e->owner || !dst || !nonEmpty(e->filename))
        return -1;
    kiv::collwrite::Hold hold(e->owner);
    t_xpcentry *made = nullptr;
    if (e->restype) {
        t_handle h = entryToHandle(e->owner, e);
        if (!h)
            return -1;
        made = xpcoll_addhandle(dst, h, e->filename->name, e->type, e->restype, short(e->resid), e->flags, e->moddate);
        sysmem_freehandle(h);
    } else {
        t_sysfile *f = nullptr;
        if (xpcoll_openentry(e->owner, e, &f) || !f)
            return -1;
        made = xpcoll_addfilehandle(dst, e->filename->name, f, e->type, e->moddate, e->flags);
        sysfile_close(f);
    }
    return made ? 0 : -1;
}

short xpcoll_duplicate(t_xpcoll *src, t_xpcoll *dst)
{
    if (!src || !dst)
        return -1;
    short result = 0;
    for (t_llelem *n = src->entries ? src->entries->head : nullptr; n; n = n->next)
        if (xpcoll_copyentry(static_cast<t_xpcentry *>(n->thing), dst))
            result = -1;
    return result;
}

// ---- bundles back to disk ----

long xpcoll_unzipmachoextern(t_xpcoll *x, const char *filename, short destpath)
{
    if (!x || !filename || g_kivzlibHidden || !kiv::bundles::safeRelative(filename, false))
        return 0;
    t_xpcentry *piece = findEntry(x, bundleBase(filename) + "/zipfile");
    if (!piece)
        return 0;
    kivzlib_initclass();
    auto *z = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, gensym("kivzlib"), 0, nullptr));
    if (!z)
        return 0;
    long done = 0;
    std::string tempFolder, dest;
    short temp = path_tempfolder();
    const std::string zipname = std::string(filename) + ".zip";
    if (!temp || !folderNative(temp, tempFolder) || !folderNative(destpath, dest)) {
        object_free(z);
        return 0;
    }
    const std::string zippath = tempFolder + "/" + zipname;
    unlink(zippath.c_str());
    if (kiv::collwrite::entryToNewFile(x, piece, zippath, false)) {
        kiv::posting::cpostError("error creating file '%s' in temporary folder '%s'\n", zipname.c_str(), tempFolder.c_str());
        object_free(z);
        return 0;
    }
    // Unzipped into a fresh folder first: only the bundle folder itself is
    // taken from the archive, and it replaces an existing one whole.
    std::string staging;
    if (kiv::bundles::makeStaging(dest + "/" + filename, staging)) {
        if (!object_method(z, gensym("unzip"), (void *)zippath.c_str(), (void *)staging.c_str())) {
            struct stat st;
            const std::string unpacked = staging + "/" + filename;
            if (lstat(unpacked.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                kiv::bundles::swapIn(unpacked, dest + "/" + filename) == 0)
                done = 1;
        }
        kiv::bundles::removeTree(staging);
    }
    unlink(zippath.c_str());
    object_free(z);
    return done;
}

short xpcoll_writemachoextern(t_xpcoll *x, t_xpcentry *e, const char *lcname, const char *filename, short destpath,
                              long setdate)
{
    if (!x || !e || !filename)
        return -1;
    if (!kiv::bundles::safeRelative(filename, false)) {
        kiv_error("%s: not a name for a bundle folder", filename);
        return -1;
    }
    kiv::collwrite::Hold hold(x);
    t_sysfile *f = nullptr;
    short err = xpcoll_openentry(x, e, &f);
    if (err || !f)
        return err ? err : short(-1);
    sysfile_close(f);

    std::string dest;
    if (!folderNative(destpath, dest))
        return -1;
    const std::string target = dest + "/" + filename;
    if (xpcoll_unzipmachoextern(x, filename, destpath)) {
        if (setdate && e->moddate)
            path_setfilemoddate(filename, destpath, e->moddate);
        return 0;
    }

    // Rebuilt from its pieces.
    const std::string base = bundleBase(lcname && *lcname ? lcname : filename);
    const std::string exeName = bundleBase(filename) + ".so";
    t_xpcentry *exe = findEntry(x, base + "/executable");
    t_xpcentry *plist = findEntry(x, base + "/plist");
    t_xpcentry *resource = findEntry(x, base + "/resource");
    t_xpcentry **resfiles = nullptr;
    long nres = 0;
    const std::string resPrefix = lower(base) + "/resfile/";
    xpcoll_getmatchingentries(x, resPrefix.c_str(), &resfiles, &nres);
    if (!exe) {
        if (resfiles)
            sysmem_freeptr(resfiles);
        return -1;
    }
    std::string staging;
    if (!kiv::bundles::makeStaging(target, staging)) {
        if (resfiles)
            sysmem_freeptr(resfiles);
        return -1;
    }
    const std::string root = staging + "/" + filename;
    const std::string contents = root + "/Contents";
    bool ok = mkdir(root.c_str(), 0755) == 0 && mkdir(contents.c_str(), 0755) == 0 &&
              mkdir((contents + "/Linux-x86_64").c_str(), 0755) == 0;
    if (ok && kiv::collwrite::entryToNewFile(x, exe, contents + "/Linux-x86_64/" + exeName, true)) {
        kiv::posting::cpostError("error creating file '%s' in temporary folder '%s'\n", exeName.c_str(), contents.c_str());
        ok = false;
    }
    if (ok && plist) {
        if (kiv::collwrite::entryToNewFile(x, plist, contents + "/Info.plist", false))
            kiv_error("%s: error opening Info.plist in collective", filename);
        else {
            FILE *pk = std::fopen((contents + "/PkgInfo").c_str(), "wbx");
            if (pk) {
                std::fwrite("iLaX????", 1, 8, pk);
                std::fclose(pk);
            }
        }
    }
    if (ok && (resource || nres)) {
        const std::string resources = contents + "/Resources";
        ok = mkdir(resources.c_str(), 0755) == 0;
        if (ok && resource &&
            kiv::collwrite::entryToNewFile(x, resource, resources + "/" + bundleBase(filename) + ".rsrc", false))
            kiv_error("%s: error opening Resource file in collective", filename);
        for (long i = 0; ok && i < nres; ++i) {
            t_xpcentry *r = resfiles[i];
            const char *key = r && r->key ? r->key->name : "";
            const char *fname = r && r->filename ? r->filename->name : "";
            // Only this bundle's own pieces ("other" + "BASE/resfile/" also
            // contains the text); the file keeps the case of its entry name.
            const bool own = !std::strncmp(key, resPrefix.c_str(), resPrefix.size()) &&
                             std::strlen(fname) == std::strlen(key);
            if (!own)
                continue;
            const char *leaf = fname + resPrefix.size();
            if (!kiv::bundles::safeRelative(leaf, false)) {
                kiv_error("%s: not a name for a bundle resource", fname);
                continue;
            }
            if (kiv::collwrite::entryToNewFile(x, r, resources + "/" + leaf, false))
                kiv::posting::cpostError("error creating file '%s' in temporary folder '%s'\n", fname, resources.c_str());
        }
    }
    if (resfiles)
        sysmem_freeptr(resfiles);
    if (ok)
        ok = kiv::bundles::swapIn(root, target) == 0;
    kiv::bundles::removeTree(staging);
    if (!ok)
        return -1;
    if (setdate && e->moddate)
        path_setfilemoddate(filename, destpath, e->moddate);
    return 0;
}

short xpcoll_copymachoextern(void *, t_xpcentry *e, short destpath)
{
    if (!e || !nonEmpty(e->filename) || !kiv::bundles::safeRelative(e->filename->name, false))
        return -1;
    std::string from, dest;
    struct stat st;
    if (!e->diskpath || !nativePath(e->diskpath, e->filename->name, from) || lstat(from.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || !folderNative(destpath, dest))
        return -1;
    const std::string target = dest + "/" + e->filename->name;
    std::string staging;
    if (!kiv::bundles::makeStaging(target, staging))
        return -1;
    std::error_code ec;
    const std::string copy = staging + "/" + e->filename->name;
    std::filesystem::copy(from, copy,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                          ec);
    short err = ec ? short(-1) : kiv::bundles::swapIn(copy, target);
    kiv::bundles::removeTree(staging);
    return err ? short(-1) : short(0);
}

// ---- encryptors ----

long xpcoll_setencrypt(t_fourcc type, t_symbol *classname)
{
    for (auto it = g_encryptors.begin(); it != g_encryptors.end(); ++it) {
        if (it->type == type) {
            if (it->instance)
                object_free(it->instance);
            g_encryptors.erase(it);
            break;
        }
    }
    if (!nonEmpty(classname))
        return 0;
    auto *instance = static_cast<t_object *>(object_new_typed(CLASS_NOBOX, classname, 0, nullptr));
    if (!instance)
        return -1;
    t_symbol *decryptor = gensym("");
    if (method m = object_getmethod(instance, gensym("decryptor")))
        m(instance, &decryptor);
    g_encryptors.push_back(Encryptor{type, classname, instance, decryptor ? decryptor : gensym("")});
    return 0;
}

long xpcoll_decryptorregistered(t_symbol *classname)
{
    if (!nonEmpty(classname))
        return 0;
    for (const Encryptor &r : g_encryptors)
        if (r.decryptor == classname)
            return 1;
    return 0;
}

} // extern "C"
