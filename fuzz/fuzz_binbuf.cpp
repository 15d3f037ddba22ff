// Message-buffer text -> atoms under either tokenizer rule set (first byte),
// by binbuf_text or binbuf_addtext; binbuf_totext of the result must read
// back (current rules) to a buffer that writes the same text again.
#include <string>

#include "fuzzsupport.h"
#include "kiv/binbuf.h"
#include "kiv/obj.h"
#include "kiv/sysmem.h"
#include "kiv/tokenizer.h"

namespace {

t_handle handleOf(const char *p, size_t n)
{
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(n ? n : 1));
    if (!h)
        kivfuzz::fail("no handle");
    if (n)
        sysmem_copyptr(p, *h, static_cast<t_ptr_size>(n));
    return h;
}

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
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    const long oldRules = cmdlex_setoldreadatom(mode & 1);
    void *b = binbuf_new();
    t_handle h = handleOf(text, length);
    short r = (mode & 2) ? binbuf_addtext(b, h, static_cast<long>(length)) : binbuf_text(b, h, static_cast<long>(length));
    sysmem_freehandle(h);
    cmdlex_setoldreadatom(0);
    if (r == 0) {
        binbuf_countatoms(b);
        const std::string first = textOf(b);
        void *again = binbuf_new();
        t_handle h2 = handleOf(first.data(), first.size());
        if (binbuf_text(again, h2, static_cast<long>(first.size())) != 0)
            kivfuzz::fail("the text form does not read back");
        sysmem_freehandle(h2);
        const std::string second = textOf(again);
        void *third = binbuf_new();
        t_handle h3 = handleOf(second.data(), second.size());
        if (binbuf_text(third, h3, static_cast<long>(second.size())) != 0)
            kivfuzz::fail("the text form does not read back twice");
        sysmem_freehandle(h3);
        if (textOf(third) != second)
            kivfuzz::fail("the text form reads back different");
        freeobject(third);
        freeobject(again);
    }
    freeobject(b);
    cmdlex_setoldreadatom(oldRules);
    return 0;
}
