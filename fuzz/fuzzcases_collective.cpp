// The collective case of the fuzz targets (see fuzzcases.h): the directory
// reader, lookups and entry opening over a file and over memory; the
// regression tests replay kept inputs through it too.
#include "fuzzcases.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/collective.h"
#include "kiv/fileops.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/sysmem.h"

namespace kivfuzz {

namespace case_collective {

short scratchId()
{
    static short id = [] {
        short i = 0;
        char file[MAX_FILENAME_CHARS] = "";
        if (path_frompathname(scratch().c_str(), &i, file) != 0)
            fail("no path ID for the scratch folder");
        return i;
    }();
    return id;
}

// Every entry: found again by its own name (an entry of the same key at
// worst), opened to exactly its size, or refused.
void walk(t_xpcoll *x)
{
    std::vector<t_xpcentry *> entries;
    for (t_llelem *n = x->entries ? x->entries->head : nullptr; n; n = n->next)
        entries.push_back(static_cast<t_xpcentry *>(n->thing));
    for (t_xpcentry *e : entries) {
        if (e->owner != x)
            fail("an entry of another collective");
        if (e->filename) {
            t_xpcentry *found = xpcoll_getnamedentry(x, e->filename->name);
            if (!(e->flags & XPCENTRY_FLAG_RESOURCE) && (!found || found->key != e->key))
                fail("an entry is not found by its own name");
        }
        t_sysfile *f = nullptr;
        if (xpcoll_openentry(x, e, &f) != 0) {
            if (f)
                fail("a refused entry gave a file");
            continue;
        }
        std::string buf(size_t(e->size) + 1, '\0');
        t_ptr_size n = buf.size();
        sysfile_read(f, &n, buf.data());
        if (n != t_ptr_size(e->size))
            fail("an entry file does not hold the entry's size");
        sysfile_close(f);
    }
    (void)xpcoll_getnamedentry(x, nullptr);
    t_xpcentry **hits = nullptr;
    long count = 0;
    if (xpcoll_getmatchingentries(x, "a", &hits, &count) == 0 && hits)
        sysmem_freeptr(hits);
    (void)xpcoll_haslowpriority(x);
}

int run(const uint8_t *data, size_t size)
{
    // Volume numbers are never reused in a run of the application; a long
    // fuzzing run starts them over now and then (nothing is open between inputs).
    static long inputs = 0;
    if (++inputs % 20000 == 1)
        xpcoll_init();
    static const std::string file = scratch() + "/fuzz.kvf";
    {
        FILE *f = std::fopen(file.c_str(), "wb");
        if (!f || (size && std::fwrite(data, 1, size, f) != size))
            fail("cannot write the input file");
        std::fclose(f);
    }
    // Each open entry holds the collective; the walk holds it too, so the
    // last entry closed does not free it.
    if (t_xpcoll *x = xpcoll_open("fuzz.kvf", scratchId(), XPCOLL_TYPE_COLLECTIVE, 0, 0, nullptr)) {
        xpcoll_reference(x);
        walk(x);
        if (x->refcount != 1)
            fail("closed entries still hold the collective");
        const short vol = x->volume;
        xpcoll_dereference(x);
        if (xpcoll_fromvolid(vol))
            fail("the last release did not free the collective");
    }
    // The same bytes as an in-memory collective.
    std::vector<char> copy(data, data + size);
    t_sysfile *mem = nullptr;
    if (sysfile_openptrsize(copy.data(), copy.size(), 0, &mem) == 0 && mem) {
        if (t_xpcoll *x = xpcoll_opensysfile("fuzz.kvf", XPCOLL_TYPE_COLLECTIVE, mem, 0, 0, nullptr)) {
            xpcoll_reference(x);
            walk(x);
            xpcoll_dereference(x); // frees it and closes mem
        } else {
            sysfile_close(mem);
        }
    }
    return 0;
}

} // namespace case_collective

int runCollective(const uint8_t *data, size_t size) { return case_collective::run(data, size); }

} // namespace kivfuzz
