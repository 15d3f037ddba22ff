// Offscreen GL contexts for the sketch object. Stub bodies first.
#include "kiv/cocoa_utils.h"

extern "C" {

void *sketch_nsglChoosePixelFormat(void *) { return nullptr; }
void sketch_nsglDestroyPixelFormat(void *) {}
void *sketch_nsglCreateContext(void *, void *) { return nullptr; }
long sketch_nsglSetOffscreen(void *, long, long, long, void *) { return -1; }
void sketch_nsglSetCurrentContext(void *) {}
void sketch_nsglUpdateContext(void *) {}
void sketch_nsglSwapBuffers(void *) {}
void sketch_nsglDestroyContext(void *) {}

} // extern "C"
