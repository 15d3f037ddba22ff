// STAND-INS for the platform dialogs (see the header).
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

} // extern "C"
