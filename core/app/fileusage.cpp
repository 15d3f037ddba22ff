// File usage records: an object answering "fileusage" declares each file it
// uses by appending one "#CX" message to the buffer it is handed; whoever
// collects binds "#CX" to itself and evaluates the buffer.
#include <cstdio>
#include <cstring>

#include "kiv/binbuf.h"
#include "kiv/dependencylist.h"
#include "kiv/fileformat.h"
#include "kiv/locatefile.h"
#include "kiv/path.h"
#include "kiv/pathname.h"
#include "kiv/symbol.h"

namespace {

// Turns each kind of file use into one message in the caller's buffer: the "#CX" symbol, a
// selector, then the arguments, with names stored as symbols. The two calls that take a path id
// first run a bounded copy of the name through fileusage_preparefilename, which settles name and
// id together; the others record the name as given. Nothing is kept between calls.
symbol *cx() { return gensym("#CX"); }

symbol *typeSymbol(t_fourcc type)
{
    symbol *s = nullptr;
    fileformat_filetypetosym(type, &s);
    // When the lookup sets no symbol, an empty one stands in, so that the "addfiletype" message
    // keeps its six items.
    return s ? s : gensym("");
}

} // namespace

extern "C" {

void fileusage_preparefilename(char *name, short *path)
{
    if (!name || !path)
        return;
    // A nonzero id already says where the file is: only the last part of name is kept and the id
    // stays.
    if (*path) {
        char last[MAX_PATH_CHARS];
        path_lastname(name, last);
        size_t n = strnlen(last, MAX_FILENAME_CHARS - 1);
        std::memcpy(name, last, n);
        name[n] = 0;
        return;
    }
    // This writes at a fixed index whatever the length of name, so the caller's buffer must hold
    // at least MAX_FILENAME_CHARS characters.
    name[MAX_FILENAME_CHARS - 1] = 0;
    short found = 0;
    t_fourcc type = 0;
    char copy[MAX_PATH_CHARS];
    // The search works on a copy: when it fails, neither its changes nor its id reach the caller.
    std::snprintf(copy, sizeof copy, "%s", name);
    if (locatefile_extended(copy, &found, &type, nullptr, 0) == 0) {
        size_t n = strnlen(copy, MAX_FILENAME_CHARS - 1);
        std::memcpy(name, copy, n);
        name[n] = 0;
        *path = found;
    }
}

void fileusage_addfile(void *buffer, long flags, const char *name, short path)
{
    if (!buffer || !name)
        return;
    char prepared[MAX_PATH_CHARS];
    std::snprintf(prepared, MAX_FILENAME_CHARS, "%s", name);
    // path is this function's own copy, so the id found goes into the message and not back to the
    // caller.
    fileusage_preparefilename(prepared, &path);
    binbuf_vinsert(buffer, "sslsl", cx(), gensym("addfile"), int(flags), gensym(prepared), int(path));
}

void fileusage_addfiletype(void *buffer, long flags, const char *name, short path, t_fourcc type)
{
    if (!buffer || !name)
        return;
    char prepared[MAX_PATH_CHARS];
    std::snprintf(prepared, MAX_FILENAME_CHARS, "%s", name);
    fileusage_preparefilename(prepared, &path);
    binbuf_vinsert(buffer, "sslsls", cx(), gensym("addfiletype"), int(flags), gensym(prepared), int(path),
                   typeSymbol(type));
}

void fileusage_addfilename(void *buffer, long flags, const char *name)
{
    if (buffer && name)
        binbuf_vinsert(buffer, "ssls", cx(), gensym("addfilename"), int(flags), gensym(name));
}

void fileusage_addpathname(void *buffer, long flags, const char *name)
{
    if (buffer && name)
        binbuf_vinsert(buffer, "ssls", cx(), gensym("addpathname"), int(flags), gensym(name));
}

void fileusage_copyfolder(void *buffer, const char *name, long recursive)
{
    if (buffer && name)
        binbuf_vinsert(buffer, "sssl", cx(), gensym("copyfolder"), gensym(name), int(recursive));
}

void fileusage_makefolder(void *buffer, const char *name)
{
    if (buffer && name)
        binbuf_vinsert(buffer, "sss", cx(), gensym("makefolder"), gensym(name));
}

} // extern "C"
