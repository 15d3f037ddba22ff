// STAND-INS for the platform dialogs and image surfaces (see the header).
#include "core/standins/fileformat_standins.h"

extern "C" {

short jdialog_getfile(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *)
{
    return 1;
}

short jdialog_savefile(char *, short *, t_fourcc *, t_fourcc *, short, short, const char *, const char *,
                       const char *, short)
{
    return 1;
}

short jdialog_choosefolder(short *, short) { return 1; }

void *jgraphics_image_surface_create_referenced(const char *, short) { return nullptr; }

} // extern "C"
