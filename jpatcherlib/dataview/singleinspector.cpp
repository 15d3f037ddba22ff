// Stand-in bodies until the inspector family's parts land (each file's owner replaces them).
#include "jpatcherlib/dataview/inspector_private.h"

void singleinspector_initclass() {}
