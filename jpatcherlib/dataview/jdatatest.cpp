// The data view test boxes.
#include "kiv/jdatatree.h"

KIV_BEGIN_C

void jdatatest_initclass(void) {}

KIV_END_C
