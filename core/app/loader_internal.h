// The loader's internal entry for the command line: dropload that also says
// what came of it.
#pragma once

#include "kiv/loader.h"

namespace kiv::loader {

struct DropResult {
    short handled = 0;     // what dropload answers
    t_fourcc type = 0;     // the file's type, 0 when it could not be read
    void *object = nullptr; // the patcher opened, if any
    bool asText = false;    // no patcher: the text opened in the text editor
};

DropResult drop(const char *name, short path);

// True for the types a patcher can be read from ('JSON', 'TEXT', 'kivb').
bool isPatcherDocumentType(t_fourcc type);

// Names whose load is under way, outermost first (for tests).
long recurseDepth();

} // namespace kiv::loader
