/* An external built for a later plug-in API than the framework offers.
   Built twice: with KIVTEST_STANDIN as a stand-in libKivAPI.so whose one
   entry carries the later version (kivtestfuture.map), and without it as the
   external that needs that entry, so that loading it fails on the version. */
#define KIVTEST_EXPORT __attribute__((visibility("default")))

#ifdef KIVTEST_STANDIN
KIVTEST_EXPORT int kivtestfuture_entry(void) { return 1; }
#else
int kivtestfuture_entry(void);
KIVTEST_EXPORT void main(void *r)
{
    (void)r;
    kivtestfuture_entry();
}
#endif
