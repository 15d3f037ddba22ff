// Collective files: the chunk reader, the directory, entries and the lookup
// index. Opening collectives as volumes is in collective_volumes.cpp.
#include "kiv/collective.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app/collective_internal.h"
#include "kiv/obj.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/unicode.h"

namespace {

// Reads a big-endian chunk file into a list of entries and finds those entries by lower-cased
// name. xpcoll_loaddirectory takes the directory's offset from the header chunk, loads the
// directory chunk whole, then walks it in memory: entry chunks inside it, field chunks inside
// those, each field handed to readField. A sub-chunk borrows its parent's bytes and moves the
// parent's readpos on, so the parent must outlive it. Lookups go through a hash index kept in
// x->index, built at the first lookup and rebuilt when its count differs from the list's; whatever
// changes a key must mark it stale.
template <typename F> method as_method(F *f) { return reinterpret_cast<method>(reinterpret_cast<void *>(f)); }

// Stays null until initEntryClass has registered the class; no entry can be allocated before that.
t_class *s_entryClass = nullptr;
long s_debug = 0;

constexpr t_fourcc kOldPatcherFormat = KIV_FOURCC('x', 'c', 'f', 'm');
constexpr t_fourcc kExternal = KIV_FOURCC('i', 'L', 'a', 'F');

// Needs four readable bytes at p, which the callers check first. Bytes 00 00 01 02 give 258.
t_uint32 be32(const unsigned char *p) { return (t_uint32(p[0]) << 24) | (t_uint32(p[1]) << 16) | (t_uint32(p[2]) << 8) | p[3]; }

std::string lowerAscii(std::string_view s)
{
    // Stored keys and looked-up names are cut at the same length, so an overlong name still finds
    // its entry. Two names that differ only past the cut share a key.
    std::string out(s.substr(0, XPCOLL_MAX_TEXT));
    // Only A to Z are folded; the bytes of other UTF-8 letters pass through unchanged, so accented
    // capitals stay distinct from their small forms.
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

symbol *emptySym() { return gensym(""); }

// Reads a chunk head and data from the file at its position. 1 at the end
// of the file, -1 for a head that cannot be read or claims more than the
// file holds.
short fileChunk(t_xpcoll *x, t_xpcchunk **out)
{
    *out = nullptr;
    if (!x || !x->file)
        return -1;
    t_int64 pos = 0, eof = 0;
    if (sysfile_getpos(x->file, &pos) || sysfile_geteof(x->file, &eof))
        return -1;
    // Standing exactly at the end is the normal finish, told apart from a damaged head by its own
    // result.
    if (pos >= eof)
        return 1;
    unsigned char head[8];
    t_ptr_size n = 8;
    if (sysfile_read(x->file, &n, head) || n != 8)
        return -1;
    t_uint32 length = be32(head + 4);
    // A length under 8 would never advance; one past the end of the file
    // would make us allocate and read what is not there.
    if (length < 8 || t_int64(length) > eof - pos)
        return -1;
    auto *c = reinterpret_cast<t_xpcchunk *>(sysmem_newptrclear(sizeof(t_xpcchunk)));
    if (!c)
        return -1;
    c->type = be32(head);
    c->length = length;
    c->filepos = pos + 8;
    // The length in the head counts the 8 bytes of the head too: 24 means 16 bytes of data, and 8
    // is a valid empty chunk.
    t_ptr_size size = length - 8;
    // An empty chunk still gets one byte, so that a null pointer here can mean just one thing, a
    // failed allocation.
    c->data = sysmem_newptr(size ? size : 1);
    if (!c->data) {
        sysmem_freeptr(c);
        return -1;
    }
    n = size;
    // n goes in as the bytes wanted and comes back as the bytes read; a short read counts as a
    // failure.
    if (size && (sysfile_read(x->file, &n, c->data) || n != size)) {
        xpcoll_freechunk(c);
        return -1;
    }
    *out = c;
    return 0;
}

// A chunk fresh from xpcoll_newchunk has length 0; without the test the unsigned subtraction would
// wrap to almost 4 GB.
t_uint32 dataLength(const t_xpcchunk *c) { return c->length >= 8 ? c->length - 8 : 0; }

// A sub-chunk of parent: 1 when the parent is used up, -1 when what is
// there is not a whole chunk inside the parent.
short subChunk(t_xpcchunk *parent, t_xpcchunk **out)
{
    *out = nullptr;
    // With 20 bytes of data, a sub-chunk of length 12 moves readpos to 12, one of length 8 moves
    // it to 20, and the next call returns 1.
    const t_uint32 avail = dataLength(parent);
    if (parent->readpos >= avail)
        return 1;
    const t_uint32 remains = avail - parent->readpos;
    if (remains < 8)
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(parent->data + parent->readpos);
    t_uint32 length = be32(p + 4);
    if (length < 8 || length > remains)
        return -1;
    auto *c = reinterpret_cast<t_xpcchunk *>(sysmem_newptrclear(sizeof(t_xpcchunk)));
    if (!c)
        return -1;
    // The parent link also tells xpcoll_freechunk that the data is borrowed and must not be freed
    // with this chunk.
    c->parent = parent;
    c->type = be32(p);
    c->length = length;
    c->data = parent->data + parent->readpos + 8;
    // The parent moves past the whole sub-chunk at once, so a caller may skip one without reading
    // its data.
    parent->readpos += length;
    *out = c;
    return 0;
}

// Frees the cursor on every path out of a scope.
struct Chunk {
    // Must not be copied, since both copies would free the same chunk. Null is fine: a read that
    // failed leaves nothing to free.
    t_xpcchunk *c = nullptr;
    ~Chunk() { xpcoll_freechunk(c); }
};

// The text of a field chunk. -1 when it has no NUL inside the chunk, is
// longer than 511 bytes, or holds bytes after its NUL other than padding
// zeros (a name with a NUL inside it).
short fieldText(t_xpcchunk *c, char *out)
{
    // Kept because xpcoll_getchunkstring moves readpos past the text and its padding.
    const t_uint32 start = c->readpos;
    if (xpcoll_getchunkstring(c, out))
        return -1;
    const t_uint32 avail = dataLength(c);
    // The text as stored (before it is composed) ends at its first 0 byte.
    const size_t n = start + std::strlen(c->data + start);
    // The bytes "abc", 0, "d", 0, 0, 0 fail here at the "d"; "abc" followed by zeros alone passes.
    for (t_uint32 i = t_uint32(n); i < avail; ++i)
        if (c->data[i] != 0)
            return -1;
    return 0;
}

// Each cpost may call xpcoll_debugtypestring once at most: its result sits in one shared buffer
// that the next call overwrites.
void debugEntry(const t_xpcentry *e)
{
    if (e->author)
        cpost("  author info: %s\n", e->author->name);
    if (e->checksum)
        cpost("  checksum: %ld\n", e->checksum);
    if (e->compression)
        cpost("  compression data: %lx\n", e->compression);
    if (e->creator)
        cpost("  creator type: %s\n", xpcoll_debugtypestring(e->creator));
    if (e->creatorversion)
        cpost("  creator version: %d\n", int(e->creatorversion));
    if (e->decryptor && e->decryptor->name[0])
        cpost("  decryptor name: %s\n", e->decryptor->name);
    if (e->flags)
        cpost("  item flags: %lx\n", e->flags);
    if (e->filename)
        cpost("  filename: %s\n", e->filename->name);
    if (e->moddate) {
        // Seconds since 1904 in local time, shown as they are stored.
        time_t t = time_t(t_int64(e->moddate) - 2082844800LL);
        struct tm tm {};
        // The stored time is already local, so gmtime_r is used to split it without a second zone
        // shift. A stored 2082844800 prints as 1/1/1970, 0:0:0.
        gmtime_r(&t, &tm);
        cpost("  file mod date: %d/%d/%d, %d:%d:%d\n", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
              tm.tm_min, tm.tm_sec);
    } else {
        cpost("  file mod date is zero\n");
    }
    cpost("  offset: %ld\n", long(e->offset));
    if (e->resname)
        cpost("  resource name: %s\n", e->resname->name);
    if (e->resid)
        cpost("  resource id: %d\n", int(e->resid));
    if (e->restype)
        cpost("  resource type: %s\n", xpcoll_debugtypestring(e->restype));
    cpost("  size: %ld\n", long(e->size));
    cpost("  filetype: %s\n", xpcoll_debugtypestring(e->type));
    if (e->version)
        cpost("  version: %ld\n", e->version);
}

// Decodes one field chunk into the entry; -1 for a malformed field.
short readField(t_xpcentry *e, t_xpcchunk *f)
{
    char text[XPCOLL_MAX_TEXT + 1];
    t_uint32 v = 0;
    switch (f->type) {
    case XPCOLL_FIELD_TYPE:
        if (xpcoll_getchunk32bit(f, &v))
            return -1;
        // The old code is replaced as it is read, so a lookup by type needs to ask for just the
        // one code.
        e->type = v == kOldPatcherFormat ? kExternal : v;
        return 0;
    case XPCOLL_FIELD_FILENAME:
        // The file name becomes the lookup key, so it gets the stricter check of fieldText; the
        // other texts below may have anything after their first NUL.
        if (fieldText(f, text))
            return -1;
        xpcentry_setname(e, text);
        return 0;
    case XPCOLL_FIELD_RESNAME:
    case XPCOLL_FIELD_AUTHOR:
    case XPCOLL_FIELD_DECRYPTOR:
        if (xpcoll_getchunkstring(f, text))
            return -1;
        (f->type == XPCOLL_FIELD_RESNAME ? e->resname : f->type == XPCOLL_FIELD_AUTHOR ? e->author : e->decryptor) =
            gensym(text);
        return 0;
    case XPCOLL_FIELD_SIZE:
    case XPCOLL_FIELD_OFFSET:
    case XPCOLL_FIELD_VERSION:
    case XPCOLL_FIELD_RESTYPE:
    case XPCOLL_FIELD_RESID:
    case XPCOLL_FIELD_CREATOR:
    case XPCOLL_FIELD_CREATORVERSION:
    case XPCOLL_FIELD_COMPRESSION:
    case XPCOLL_FIELD_FLAGS:
    case XPCOLL_FIELD_MODDATE:
    case XPCOLL_FIELD_CHECKSUM:
        // The numeric fields share this one read and are stored by the second switch; a new one
        // needs a case in both, or its value is read and dropped.
        if (xpcoll_getchunk32bit(f, &v))
            return -1;
        break;
    default:
        return 0; // unknown fields are skipped
    }
    switch (f->type) {
    // Size and offset are taken as signed: 0xFFFFFFFF becomes -1.
    case XPCOLL_FIELD_SIZE: e->size = t_int32(v); break;
    case XPCOLL_FIELD_OFFSET: e->offset = t_int32(v); break;
    case XPCOLL_FIELD_VERSION: e->version = long(v); break;
    case XPCOLL_FIELD_RESTYPE: e->restype = v; break;
    case XPCOLL_FIELD_RESID: e->resid = long(v); break;
    case XPCOLL_FIELD_CREATOR: e->creator = v; break;
    case XPCOLL_FIELD_CREATORVERSION: e->creatorversion = long(v); break;
    case XPCOLL_FIELD_COMPRESSION: e->compression = long(v); break;
    case XPCOLL_FIELD_FLAGS: e->flags = long(v); break;
    case XPCOLL_FIELD_MODDATE: e->moddate = v; break;
    case XPCOLL_FIELD_CHECKSUM: e->checksum = long(v); break;
    default: break;
    }
    return 0;
}

// ---- the lookup index: every entry by key, in directory order ----

struct Index {
    // Entries sharing a name stay in directory order, so the first that fits wins. The pointers
    // are borrowed from the collective's list.
    std::unordered_map<std::string, std::vector<t_xpcentry *>> byKey;
    t_atom_long indexed = 0; // how many list items the map covers
};

Index *indexOf(t_xpcoll *x) { return static_cast<Index *>(x->index); }

void indexAdd(Index *ix, t_xpcentry *e)
{
    if (e->key)
        ix->byKey[e->key->name].push_back(e);
    // Entries without a key are counted too, or the count could not match the list's: three
    // entries, one of them nameless, give 3 here and two in the map.
    ix->indexed += 1;
}

// The index, rebuilt when the list changed behind it (entries appended
// directly by a writer, a rename).
Index *freshIndex(t_xpcoll *x)
{
    if (!x || !x->entries)
        return nullptr;
    Index *ix = indexOf(x);
    if (!ix) {
        ix = new (std::nothrow) Index;
        if (!ix)
            return nullptr;
        x->index = ix;
        // No list has -1 items, so the test below sees a new index as out of step and fills it.
        ix->indexed = -1;
    }
    // Just the counts are compared. A change that leaves the count alone, such as a rename, goes
    // unseen unless staleIndex is called.
    if (ix->indexed != x->entries->count) {
        ix->byKey.clear();
        ix->indexed = 0;
        for (t_llelem *n = x->entries->head; n; n = n->next)
            indexAdd(ix, static_cast<t_xpcentry *>(n->thing));
    }
    return ix;
}

// The key must already be lower-cased and cut as lowerAscii does it. Type 0 accepts any type.
t_xpcentry *lookupKey(t_xpcoll *x, const std::string &key, t_fourcc type)
{
    Index *ix = freshIndex(x);
    if (!ix)
        return nullptr;
    auto it = ix->byKey.find(key);
    if (it == ix->byKey.end())
        return nullptr;
    for (t_xpcentry *e : it->second)
        if (!(e->flags & XPCENTRY_FLAG_RESOURCE) && (!type || e->type == type))
            return e;
    return nullptr;
}

// Walks the list itself, since the main entry is known by its flag and not by its key; the first
// one flagged wins.
t_xpcentry *mainEntry(t_xpcoll *x, t_fourcc type)
{
    for (t_llelem *n = x->entries ? x->entries->head : nullptr; n; n = n->next) {
        auto *e = static_cast<t_xpcentry *>(n->thing);
        if ((e->flags & XPCENTRY_FLAG_MAINPATCHER) && (!type || e->type == type))
            return e;
    }
    return nullptr;
}

void *entryNew() { return s_entryClass ? object_alloc(s_entryClass) : nullptr; }

} // namespace

namespace kiv::collective {

// Drops the map but none of the entries. With the pointer reset, the next lookup builds a new
// index.
void freeIndex(t_xpcoll *x)
{
    delete indexOf(x);
    x->index = nullptr;
}

// Marks without rebuilding, so many renames in a row cost one rebuild at the next lookup.
void staleIndex(t_xpcoll *x)
{
    if (Index *ix = indexOf(x))
        ix->indexed = -1;
}

void initEntryClass()
{
    if (s_entryClass)
        return;
    t_class *c = class_new("xpcentry", as_method(entryNew), nullptr, sizeof(t_xpcentry), nullptr, 0);
    // The class is kept only once registered, so after a failure the next call tries again.
    if (c && class_register(CLASS_NOBOX, c) == KERNEL_ERR_NONE)
        s_entryClass = c;
}

long debugOn() { return s_debug; }

} // namespace kiv::collective

extern "C" {

void xpcoll_setdebug(long on) { s_debug = on ? 1 : 0; }

const char *xpcoll_debugtypestring(t_fourcc code)
{
    static char buf[8];
    if (!code)
        return "<zero>";
    // The highest byte comes first: 0x41424344 gives "ABCD". A zero byte inside the code ends the
    // text early.
    for (int i = 0; i < 4; ++i)
        buf[i] = char((code >> (24 - 8 * i)) & 0xff);
    buf[4] = 0;
    return buf;
}

// The new entry knows its owner but is not in the owner's list; xpcoll_appendentry puts it there.
t_xpcentry *xpcentry_new(t_xpcoll *owner)
{
    kiv::collective::initEntryClass();
    auto *e = s_entryClass ? static_cast<t_xpcentry *>(object_alloc(s_entryClass)) : nullptr;
    if (!e)
        return nullptr;
    // Clears what follows the object header; clearing the header as well would wipe what
    // object_alloc set up. This relies on t_object standing first in t_xpcentry.
    std::memset(reinterpret_cast<char *>(e) + sizeof(t_object), 0, sizeof(t_xpcentry) - sizeof(t_object));
    e->owner = owner;
    e->decryptor = emptySym();
    e->mergeaction = XPCENTRY_MERGE_DEFAULT;
    return e;
}

// Touches neither the owner's list nor its index, so an entry still listed there must be taken out
// first.
void xpcentry_free(t_xpcentry *e)
{
    if (e)
        object_free(e);
}

void xpcentry_setname(t_xpcentry *e, const char *filename)
{
    if (!e || !filename)
        return;
    e->filename = gensym(filename);
    e->key = gensym(lowerAscii(filename).c_str());
    // The list's count does not change with a name, so the index has to be told, or it would go on
    // finding the entry under its old key.
    if (e->owner)
        kiv::collective::staleIndex(e->owner);
}

void xpcoll_appendentry(t_xpcoll *x, t_xpcentry *e)
{
    if (!x || !e || !x->entries)
        return;
    Index *ix = indexOf(x);
    // Asked before the append raises the count. An index covering 5 of 5 entries then takes the
    // new one and covers 6 of 6; one out of step is left for the next lookup to rebuild.
    const bool inStep = ix && ix->indexed == x->entries->count;
    linklist_append(x->entries, e);
    if (inStep)
        indexAdd(ix, e);
}

t_xpcchunk *xpcoll_newchunk(t_xpcchunk *parent)
{
    auto *c = reinterpret_cast<t_xpcchunk *>(sysmem_newptrclear(sizeof(t_xpcchunk)));
    if (c)
        c->parent = parent;
    return c;
}

void xpcoll_freechunk(t_xpcchunk *c)
{
    if (!c)
        return;
    // A top-level chunk owns its buffer, while a sub-chunk's data lies inside its parent's.
    if (!c->parent && c->data)
        sysmem_freeptr(c->data);
    sysmem_freeptr(c);
}

t_fourcc xpcoll_chunktype(t_xpcchunk *c) { return c ? c->type : 0; }

short xpcoll_getchunk(t_xpcoll *x, t_xpcchunk *parent, t_xpcchunk **out)
{
    if (!out)
        return -1;
    short r = parent ? subChunk(parent, out) : fileChunk(x, out);
    // The end of the data and a damaged chunk both come out as -1 here; xpcoll_loaddirectory calls
    // subChunk itself because it must tell them apart.
    return r == 0 ? 0 : -1;
}

short xpcoll_getchunk32bit(t_xpcchunk *c, t_uint32 *out)
{
    if (!c || !out)
        return -1;
    const t_uint32 avail = dataLength(c);
    // The first test keeps the unsigned subtraction from wrapping. On failure the cursor stays
    // where it was.
    if (c->readpos > avail || avail - c->readpos < 4)
        return -1;
    *out = be32(reinterpret_cast<const unsigned char *>(c->data + c->readpos));
    c->readpos += 4;
    return 0;
}

short xpcoll_getchunk64bit(t_xpcchunk *c, t_int64 *out)
{
    t_uint32 hi = 0, lo = 0;
    if (!out || !c)
        return -1;
    const t_uint32 avail = dataLength(c);
    // All 8 bytes are checked up front, so the two reads below cannot stop halfway with the cursor
    // moved by 4.
    if (c->readpos > avail || avail - c->readpos < 8)
        return -1;
    // The high half is stored first: 00 00 00 01 00 00 00 10 gives 4294967312.
    xpcoll_getchunk32bit(c, &hi);
    xpcoll_getchunk32bit(c, &lo);
    *out = t_int64((uint64_t(hi) << 32) | lo);
    return 0;
}

short xpcoll_get32bit(t_xpcoll *x, t_xpcchunk *c, t_uint32 *out)
{
    // Without a chunk the value comes from the file's current position, which moves on by 4.
    if (c)
        return xpcoll_getchunk32bit(c, out);
    if (!x || !x->file || !out)
        return -1;
    unsigned char b[4];
    t_ptr_size n = 4;
    if (sysfile_read(x->file, &n, b) || n != 4)
        return -1;
    *out = be32(b);
    return 0;
}

// out must have room for XPCOLL_MAX_TEXT bytes and a NUL; on failure it holds an empty string.
short xpcoll_getchunkstring(t_xpcchunk *c, char *out)
{
    if (!out)
        return -1;
    out[0] = 0;
    if (!c)
        return -1;
    const t_uint32 avail = dataLength(c);
    if (c->readpos >= avail)
        return -1;
    const char *p = c->data + c->readpos;
    const size_t room = avail - c->readpos;
    const void *nul = std::memchr(p, 0, room);
    if (!nul)
        return -1; // the text runs past its chunk
    const size_t n = size_t(static_cast<const char *>(nul) - p);
    if (n > XPCOLL_MAX_TEXT)
        return -1;
    std::memcpy(out, p, n);
    out[n] = 0;
    // Text and NUL together are padded to a multiple of four: "abc" takes 4 bytes, "abcd" takes 8.
    c->readpos += t_uint32((n + 1 + 3) & ~size_t(3));
    // The last text in a chunk may lack its padding; the cursor then stops at the end of the data.
    if (c->readpos > avail)
        c->readpos = avail;
    bool ascii = std::all_of(out, out + n, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (!ascii) {
        char *composed = nullptr;
        long size = 0;
        // The cursor has already moved by the stored length, so composing may change the text's
        // length freely. If it fails, the text stays as stored.
        if (kivstring_conform(out, long(n), &composed, &size) && composed) {
            size_t m = std::min(std::strlen(composed), size_t(XPCOLL_MAX_TEXT));
            std::memcpy(out, composed, m);
            out[m] = 0;
            sysmem_freeptr(composed);
        }
    }
    return 0;
}

short xpcoll_readheader(t_xpcoll *x, t_int64 *offset)
{
    if (!x || !x->file || !offset)
        return -1;
    if (sysfile_setpos(x->file, SYSFILE_POS_START, 0))
        return -1;
    Chunk head;
    if (fileChunk(x, &head.c) != 0)
        return -1;
    if (xpcoll_getchunk64bit(head.c, offset))
        return -1;
    return 0;
}

// Entries are added to those already listed. On -1 the ones read so far stay in the list, the last
// perhaps partly filled.
short xpcoll_loaddirectory(t_xpcoll *x)
{
    if (!x || !x->file || !x->entries)
        return -1;
    // Resource-fork collectives rest on legacy resource files, which do
    // not exist here.
    if (x->resfile)
        return -1;
    t_int64 offset = 0;
    short err = xpcoll_readheader(x, &offset);
    const char *name = x->name ? x->name->name : "";
    if (err) {
        if (s_debug)
            cpost("xpcoll %lx (%s) error %d getting header\n", (unsigned long)(uintptr_t)x, name, err);
        return err;
    }
    if (s_debug)
        cpost("xpcoll %lx (%s) reading directory: starts at offset %ld\n", (unsigned long)(uintptr_t)x, name,
              long(offset));
    t_int64 eof = 0;
    if (offset < 0 || sysfile_geteof(x->file, &eof) || offset >= eof ||
        sysfile_setpos(x->file, SYSFILE_POS_START, offset)) {
        if (s_debug)
            cpost("xpcoll %lx (%s) error %d seeking to %ld\n", (unsigned long)(uintptr_t)x, name, -1, long(offset));
        return -1;
    }
    Chunk dir;
    // Reaching the end of the file is an error here, as a directory must follow.
    if (fileChunk(x, &dir.c) != 0) {
        if (s_debug)
            cpost("xpcoll %lx (%s) error %d getting directory chunk\n", (unsigned long)(uintptr_t)x, name, -1);
        return -1;
    }
    if (dir.c->type != XPCOLL_CHUNK_DIRECTORY) {
        if (s_debug)
            cpost("the first chunk is %s, not dlst, bailing\n", xpcoll_debugtypestring(dir.c->type));
        return -1;
    }
    for (;;) {
        Chunk sub;
        short r = subChunk(dir.c, &sub.c);
        if (r == 1)
            break;
        if (r != 0)
            return -1;
        if (s_debug)
            cpost("--- chunk type %s:\n", xpcoll_debugtypestring(sub.c->type));
        // Other chunk types need no skipping: subChunk has already moved the directory's cursor
        // past them.
        if (sub.c->type != XPCOLL_CHUNK_ENTRY)
            continue;
        t_xpcentry *e = xpcentry_new(x);
        if (!e)
            return -1;
        // Appended before its fields are read, so an early return leaves the entry in the list and
        // not leaked.
        xpcoll_appendentry(x, e);
        for (;;) {
            Chunk field;
            r = subChunk(sub.c, &field.c);
            if (r == 1)
                break;
            // One malformed field ends the whole load, while a field of unknown type passes as
            // read.
            if (r != 0 || readField(e, field.c) != 0)
                return -1;
        }
        if (s_debug) {
            debugEntry(e);
            cpost("-------\n");
        }
    }
    if (s_debug)
        cpost("---- end of directory for %lx (%s)\n", (unsigned long)(uintptr_t)x, name);
    return 0;
}

// ---- lookups ----

t_xpcentry *xpcoll_gettypenamedentry(t_xpcoll *x, const char *name, t_fourcc type)
{
    if (!x)
        return nullptr;
    // No name asks for the main patcher, which xpcoll_hasname and xpcoll_getnamedentry pass on
    // too.
    if (!name)
        return mainEntry(x, type);
    return lookupKey(x, lowerAscii(name), type);
}

t_xpcentry *xpcoll_getnamedentry(t_xpcoll *x, const char *name) { return xpcoll_gettypenamedentry(x, name, 0); }

long xpcoll_hasname(t_xpcoll *x, const char *name, t_fourcc type)
{
    return xpcoll_gettypenamedentry(x, name, type) ? 1 : 0;
}

t_xpcentry *xpcoll_getnamedentry_lowercase(t_xpcoll *x, t_symbol *key)
{
    if (!x)
        return nullptr;
    if (!key)
        return mainEntry(x, 0);
    // The key is cut but not folded, so one holding capitals A to Z finds nothing.
    return lookupKey(x, std::string(key->name).substr(0, XPCOLL_MAX_TEXT), 0);
}

// Finds the text anywhere in a key, resource entries included: "syn" finds "mysynth". The caller
// frees the array with sysmem_freeptr, but not the entries in it. No match is a success with a
// null array and count 0.
short xpcoll_getmatchingentries(t_xpcoll *x, const char *text, t_xpcentry ***out, long *count)
{
    if (out)
        *out = nullptr;
    if (count)
        *count = 0;
    if (!x || !x->entries || !text || !out || !count)
        return -1;
    const std::string needle = lowerAscii(text);
    std::vector<t_xpcentry *> hits;
    for (t_llelem *n = x->entries->head; n; n = n->next) {
        auto *e = static_cast<t_xpcentry *>(n->thing);
        if (e->key && std::strstr(e->key->name, needle.c_str()))
            hits.push_back(e);
    }
    if (hits.empty())
        return 0;
    auto **a = reinterpret_cast<t_xpcentry **>(sysmem_newptr(hits.size() * sizeof(t_xpcentry *)));
    if (!a)
        return -1;
    std::copy(hits.begin(), hits.end(), a);
    *out = a;
    *count = long(hits.size());
    return 0;
}

long xpcoll_getentryflags(t_xpcoll *x, t_symbol *name)
{
    t_xpcentry *e = x && name ? xpcoll_getnamedentry(x, name->name) : nullptr;
    // An entry that is missing and one without flags both give 0.
    return e ? e->flags : 0;
}

void xpcoll_setentryflags(t_xpcoll *x, t_symbol *name, long flags)
{
    if (t_xpcentry *e = x && name ? xpcoll_getnamedentry(x, name->name) : nullptr)
        e->flags = flags;
}

void xpcoll_renameentry(t_xpcoll *x, t_symbol *oldname, t_symbol *newname)
{
    if (!x || !oldname || !newname)
        return;
    // Renames the first match only and does not check whether the new name is taken; of two
    // entries with one name, lookups prefer the earlier in the list.
    if (t_xpcentry *e = xpcoll_getnamedentry(x, oldname->name))
        xpcentry_setname(e, newname->name);
}

long xpcoll_haslowpriority(t_xpcoll *x)
{
    for (t_llelem *n = x && x->entries ? x->entries->head : nullptr; n; n = n->next)
        if (static_cast<t_xpcentry *>(n->thing)->flags & XPCENTRY_FLAG_LOWPRIORITY)
            return 1;
    return 0;
}

// Accepts one plain path part: "a..b" passes, while "a/b" and ".." do not.
long xpcoll_nameissafe(const char *name)
{
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    return std::strchr(name, '/') ? 0 : 1;
}

} // extern "C"
