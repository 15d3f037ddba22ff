// Binary message files ('kivb' blocks) -> atoms through binbuf_newread; what
// was read is written back in the binary form and must read back the same.
#include <string>

#include "fuzzsupport.h"
#include "kiv/binbuf.h"
#include "kiv/binfile.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"

namespace {

std::string textOf(void *b)
{
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    if (binbuf_totext(b, h, &size) != 0)
        kivfuzz::fail("binbuf_totext failed");
    std::string s(*h, size);
    sysmem_freehandle(h);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kivfuzz::initKernel();
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(size ? size : 1));
    if (!h)
        kivfuzz::fail("no handle");
    if (size)
        sysmem_copyptr(data, *h, static_cast<t_ptr_size>(size));
    short newformat = 0;
    bin_chktype(h, &newformat);
    void *b = binbuf_new();
    if (binbuf_newread(b, "fuzz", h, static_cast<long>(size)) == 0) {
        const std::string first = textOf(b);
        // Back to the binary form through the writer's steps.
        t_handle out = sysmem_newhandle(0);
        if (bf_writetohandle(out) != 0)
            kivfuzz::fail("bf_writetohandle failed");
        long typeindex = 0, valueoffset = 0;
        t_atom a;
        while (binbuf_getatom(b, &typeindex, &valueoffset, &a) == 0)
            bf_putatom(&a, nullptr);
        if (bf_closewrite() != 0)
            kivfuzz::fail("bf_closewrite failed");
        void *again = binbuf_new();
        if (binbuf_newread(again, "fuzz", out, static_cast<long>(sysmem_handlesize(out))) != 0)
            kivfuzz::fail("the binary form does not read back");
        if (textOf(again) != first)
            kivfuzz::fail("the binary form reads back different");
        freeobject(again);
        sysmem_freehandle(out);
    }
    freeobject(b);
    sysmem_freehandle(h);
    return 0;
}
