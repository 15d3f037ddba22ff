// Stand-ins for services of parts not built yet (see the header).
#include "core/standins/binbuf_standins.h"

#include <atomic>

extern "C" {

long g_kiv_hidethisobject = 0;
long g_loader_inlowload = 0;

void argpad(long argc, const t_atom *argv, long *outc, t_atom *outv)
{
    static std::atomic<t_atom_long> serial{0};
    outv[0].a_type = A_LONG;
    outv[0].a_w.w_long = ++serial;
    for (long i = 1; i < 10; i++) {
        if (argv && i - 1 < argc) {
            outv[i] = argv[i - 1];
        } else {
            outv[i].a_type = A_LONG;
            outv[i].a_w.w_long = 0;
        }
    }
    if (outc)
        *outc = 10;
}

void *tabfromhandle(t_handle, long) { return nullptr; }
void loadbang_clearqueue(void) {}
void loadbang_dequeue(void) {}
void newobject_reset(void) {}
}
