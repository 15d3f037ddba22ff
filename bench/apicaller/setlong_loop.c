/* The same loop of API calls twice: built into the benchmark it calls the
   kernel directly, built as a library against libKivAPI.so it calls through
   the framework's entries, as an external object does. */
#include "kiv/atom.h"

#ifndef KIVBENCH_LOOP
#define KIVBENCH_LOOP kivbench_setlong_loop
#endif

__attribute__((visibility("default"), noinline)) void KIVBENCH_LOOP(t_atom *a, long n)
{
    for (long i = 0; i < n; ++i)
        atom_setlong(a, i);
}
