/* A stand-in for KivAPI.framework that records the binding: each setter
   appends "NAME ADDRESS" and abi_set "abi_set VALUE" as a line to the file
   that the environment variable KIVAPI_RECORD names. */
#ifndef KIVAPI_RECORDER_H
#define KIVAPI_RECORDER_H

#define KIVREC_EXPORT __attribute__((visibility("default")))

void kivrec_abi(int version);
void kivrec_set(const char *name, void *address);

#define KIVREC_SETTER(n) \
    KIVREC_EXPORT void fset_##n(void *address) { kivrec_set(#n, address); }

#endif
